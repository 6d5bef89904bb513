// The find and replace dialogs of the framework's text editors, and the
// confirmation the replace run shows at each occurrence. An editor makes one
// find and one replace dialog on first use, fills the search text, shows
// the dialog (Execute) and reads the search text, the replacement, the
// direction and the case option through the accessors of
// TkvTextFindDialog; the search itself is the editor's. After OK each combo
// box keeps its text first in its list (at most 20 entries, the oldest
// last) for as long as the dialog lives.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "framework/forms/uForms.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbstdctrls.h"

class TStrings;

// The history rule of a combo box closed by OK: a text not yet in the list
// (exact comparison) goes first, and the entry then at index 20 (the
// twenty-first) is dropped; a text already there stays where it is.
void AddToTextHistory(TStrings& aList, const std::u16string& aText);

// Where the confirmation (aWidth x aHeight) goes for the found text whose
// line runs from Y1 to Y2, with X the proposed left edge, over the editor
// at aEditorRect (screen coordinates): centred on an editor no wider than
// the dialog, else at X kept inside the editor's right edge; above the
// line when it lies below two thirds of the editor's height, else below.
TRect ConfirmReplaceBounds(const TRect& aEditorRect, int32_t X, int32_t Y1, int32_t Y2, int32_t aWidth,
                           int32_t aHeight);

// The common accessors; the base reads False or "" and ignores writes.
class TkvTextFindDialog : public TkvDialogForm {
  ZQB_CLASS(TkvTextFindDialog, TkvDialogForm)
 public:
  explicit TkvTextFindDialog(TComponent* aOwner, const char16_t* aClassName = u"TkvTextFindDialog");
  virtual bool GetCaseSensitive() { return false; }
  virtual std::u16string GetReplaceText() { return u""; }
  virtual bool GetSearchBackwards() { return false; }
  virtual std::u16string GetSearchText() { return u""; }
  virtual void SetCaseSensitive(bool /*Value*/) {}
  virtual void SetReplaceText(const std::u16string& /*Value*/) {}
  virtual void SetSearchBackwards(bool /*Value*/) {}
  virtual void SetSearchText(const std::u16string& /*Value*/) {}
  // Shown modally: True when closed by OK (the histories then updated).
  bool Execute();

 protected:
  // The histories of a close by OK.
  virtual void KeepHistory() {}
  // OK enabled exactly while the search text is not empty.
  virtual void UpdateOK() {}
  // OK (default, result OK, disabled at first) and Cancel (Esc, result
  // Cancel) at those bounds.
  void AddButtons(TButton*& aOK, TButton*& aCancel, const TRect& aOKBounds, const TRect& aCancelBounds);
  TButton* FOk = nullptr;
  TButton* FCancel = nullptr;
};

class TkvFindDialog : public TkvTextFindDialog {
  ZQB_CLASS(TkvFindDialog, TkvTextFindDialog)
 public:
  explicit TkvFindDialog(TComponent* aOwner);
  bool GetCaseSensitive() override { return CaseSensitiveCheckBox->Checked(); }
  bool GetSearchBackwards() override { return rgSearchDirection->ItemIndex() == 1; }
  std::u16string GetSearchText() override { return TextComboBox->Text(); }
  void SetCaseSensitive(bool Value) override { CaseSensitiveCheckBox->SetChecked(Value); }
  void SetSearchBackwards(bool Value) override { rgSearchDirection->SetItemIndex(Value ? 1 : 0); }
  void SetSearchText(const std::u16string& Value) override;

  TButton* OkButton = nullptr;
  TButton* CancelButton = nullptr;
  TPanel* AboutBox = nullptr;
  TImage* FindImage = nullptr;
  TLabel* InformationLabel = nullptr;
  TLabel* TextToFindLabel = nullptr;
  TCheckBox* CaseSensitiveCheckBox = nullptr;
  TCheckBox* RegularExpressionCheckBox = nullptr;
  TComboBox* TextComboBox = nullptr;
  TRadioGroup* rgSearchDirection = nullptr;

 protected:
  void KeepHistory() override;
  void UpdateOK() override;
};

class TkvReplaceDialog : public TkvTextFindDialog {
  ZQB_CLASS(TkvReplaceDialog, TkvTextFindDialog)
 public:
  explicit TkvReplaceDialog(TComponent* aOwner);
  bool GetCaseSensitive() override { return CaseSensitiveCheckBox->Checked(); }
  std::u16string GetReplaceText() override { return ReplaceComboBox->Text(); }
  bool GetSearchBackwards() override { return rgSearchDirection->ItemIndex() == 1; }
  std::u16string GetSearchText() override { return SearchComboBox->Text(); }
  void SetCaseSensitive(bool Value) override { CaseSensitiveCheckBox->SetChecked(Value); }
  void SetReplaceText(const std::u16string& Value) override { ReplaceComboBox->SetText(Value); }
  void SetSearchBackwards(bool Value) override { rgSearchDirection->SetItemIndex(Value ? 1 : 0); }
  void SetSearchText(const std::u16string& Value) override;

  TButton* OkButton = nullptr;
  TButton* CancelButton = nullptr;
  TPanel* AboutBox = nullptr;
  TImage* ReplaceImage = nullptr;
  TLabel* InformationLabel = nullptr;
  TLabel* TextToFind = nullptr;
  TLabel* ReplaceLabel = nullptr;
  TCheckBox* CaseSensitiveCheckBox = nullptr;
  TCheckBox* ReplaceAllCheckBox = nullptr;
  TCheckBox* PromptOnReplaceCheckBox = nullptr;
  TRadioGroup* rgSearchDirection = nullptr;
  TComboBox* SearchComboBox = nullptr;
  TComboBox* ReplaceComboBox = nullptr;

 protected:
  void KeepHistory() override;
  void UpdateOK() override;
};

// The question at each occurrence: Yes (replace it), No (skip it), Cancel
// (stop), Yes to all (replace it and every further one without asking).
class TkvConfirmReplaceDialog : public TkvDialogForm {
  ZQB_CLASS(TkvConfirmReplaceDialog, TkvDialogForm)
 public:
  explicit TkvConfirmReplaceDialog(TComponent* aOwner);
  // Sets the question "Replace this occurence of "<text>"?" and places the
  // dialog next to the occurrence (ConfirmReplaceBounds).
  void PrepareShow(const TRect& AEditorRect, int32_t X, int32_t Y1, int32_t Y2, const std::u16string& AReplaceText);

  TLabel* lblConfirmation = nullptr;
  TImage* Image1 = nullptr;
  TButton* btnReplace = nullptr;
  TButton* btnSkip = nullptr;
  TButton* btnCancel = nullptr;
  TButton* btnReplaceAll = nullptr;
};

// Installs these dialogs as the syntax editors' find and replace dialogs
// and replace confirmation (uEditControls.h); InstallGlobalDialogService
// calls it.
void InstallEditorSearchDialogs();
