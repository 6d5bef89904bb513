// The script editor window: the Pascal script of a resource (its
// ObjectProperties), a compile test through the script tester the caller
// supplies (the script data module, which lives above the forms), and
// saving back to the resource. Owned by its caller; "&Save" is enabled by
// editing and disabled by saving. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "framework/forms/uInputForms.h"

class TButton;
class TSyntaxEditor;
class TkvBaseSyntaxEdit;

// What "&Test" runs: the script data module with the editor attached, so
// that a compile error moves its caret. The answer is shown as it is.
class TkvScriptTester {
 public:
  virtual ~TkvScriptTester();
  virtual std::u16string TestScriptOf(const std::u16string& aScript, TSyntaxEditor* aEditor) = 0;
};

inline constexpr const char16_t* kScriptNoResourceID = u"Unable to save Script, no ResourceID provided";

class TkvScriptEditorForm : public TkvBaseInputForm {
  ZQB_CLASS(TkvScriptEditorForm, TkvBaseInputForm)
 public:
  explicit TkvScriptEditorForm(TComponent* aOwner);
  void CreateGUI() override;

  int32_t ResourceID() const { return FResourceID; }
  // Also takes the cached resource's ObjectProperties as the script.
  void SetResourceID(int32_t Value);
  const std::u16string& ScriptContent() const { return FScriptContent; }
  void SetScriptContent(const std::u16string& Value);
  // The editor's text.
  std::u16string EditedScript() const;

  void btnTestClick(TObject* Sender);
  // Raises kScriptNoResourceID without a resource.
  void btnSaveClick(TObject* Sender);
  void btnCloseClick(TObject* Sender);

  TButton* btnClose = nullptr;
  TButton* btnTest = nullptr;
  TkvBaseSyntaxEdit* ScriptEdit = nullptr;
  TButton* btnSave = nullptr;
  // The tester, supplied by the caller before the window shows (not owned).
  TkvScriptTester* DM = nullptr;

 private:
  int32_t FResourceID = 0;
  std::u16string FScriptContent;
};
