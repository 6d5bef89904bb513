// The dialog base and the self-closing notice. TkvDialogForm gives the
// framework's small modal dialogs one look: the GUI font of the settings, a
// fixed dialog frame without title-bar buttons, centred on the main window,
// colour $E7E0D3, border width 4, client area 420 x 335. TkvTimedMessage is
// the program's one notice window: borderless, translucent while it passes,
// sized and timed by its text (uFormsLogic.h); a click holds it (opaque,
// shown modally) until a click or a key, Enter or Esc closes it.
//
// The notice waits on the GUI's clock (WaitClock, zqbguiapp.h); tests set
// NoticeSettings().WaitLimit to 0 and read what was shown from
// NoticeSettings().Shown. InstallFormsServices puts the forms layer behind
// the data layer's dialog service (so the data layer's ShowTimedMessage
// shows this notice), the text measurer and the save-file question of the
// framework functions, and the explain-once pause.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "framework/business/uFrameworkStores.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/forms/uFormsLogic.h"
#include "platform/core/zqbvariant.h"
#include "platform/gui/zqbcontrols.h"

class TkvMemIni;

// A window or control that keeps its settings in an INI text: the object
// owns its Ini (SetIni frees the one held so far); LoadSettings reads its
// own sections from it and applies them, SaveSettings writes its own
// sections into it, leaving the others in place, and stores the text
// (a control held by a persisting container leaves the storing to the
// container, which copies the text in and takes it back). The owner frees
// the object; the interface counts no references.
class ISaveable {
 public:
  virtual void SetIni(TkvMemIni* aValue) = 0;
  virtual TkvMemIni* GetIni() = 0;
  virtual void LoadSettings() = 0;
  virtual void SaveSettings() = 0;

 protected:
  ~ISaveable() = default;
};

class TkvDialogForm : public TForm {
  ZQB_CLASS(TkvDialogForm, TForm)
 public:
  explicit TkvDialogForm(TComponent* aOwner, const char16_t* aClassName = u"TkvDialogForm");
  ~TkvDialogForm() override;

 private:
  std::u16string FTraceName;
};

struct TkvShownNotice {
  std::u16string Text;
  int32_t Height;
  int32_t Wait;  // the wait the text asked for
};

struct TkvNoticeSettings {
  // The longest wait a notice really waits (-1: as asked); tests set 0.
  int32_t WaitLimit = -1;
  std::vector<TkvShownNotice> Shown;
};
TkvNoticeSettings& NoticeSettings();

class TkvTimedMessage : public TkvDialogForm {
  ZQB_CLASS(TkvTimedMessage, TkvDialogForm)
 public:
  explicit TkvTimedMessage(TComponent* aOwner);

  bool SemiTransparent() const { return FSemiTransparent; }
  void SetSemiTransparent(bool Value);
  bool CloseAfterInterval = true;
  TPanel* BottomPanel;
  TMemo* MessageMemo;
  std::unique_ptr<TkvHistoryList> HistoryList;

  void CloseClick(TObject* Sender);
  void MessageClick(TObject* Sender);
  void FormKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
  void FormCloseQuery(TObject* Sender, bool& CanClose);

  // The notice (see ShowTimedMessage).
  static void ShowNotice(const std::u16string& aText, int32_t aDuration);
  // The one window (nullptr before the first notice).
  static TkvTimedMessage* Instance();

 private:
  bool FSemiTransparent = false;
};

// The formatted text as a notice with the automatic wait.
void ShowTimedMessageFmt(const std::u16string& aFormat, std::initializer_list<Variant> aArgs);

// The forms layer's answers to the data layer's dialog calls; the rest of
// the dialog service comes with the global dialogs.
class TkvFormsDialogService : public TkvDialogService {
 public:
  void ShowTimedMessage(const std::u16string& Text, int32_t Duration) override;
  void ShowMessage(const std::u16string& Text) override;
  bool SimpleCheck(const std::u16string& Text, bool NoFirst) override;
  bool InputQuery(const std::u16string& Caption, const std::u16string& Prompt, std::u16string& Value) override;
  int32_t SelectItemFromList(const std::vector<std::u16string>& Items, int32_t DefaultItem,
                             const std::u16string& Caption) override;
  TkvLogOnResult ShowLogOnForm() override;
  void ShowDatabasePicker(TkvDatabasePick& Pick) override;
  std::u16string ExpandWhereMacros(const std::u16string& SQL, std::vector<std::u16string>& Names,
                                   std::vector<std::u16string>& Values) override;
  bool ShowProcedureParams(TZQBStoredProc* Proc, const std::u16string& Title, const std::u16string& Message) override;
  void ShowException(const std::u16string& Message) override;
};

// Installs the forms layer's services (see above); idempotent.
void InstallFormsServices();

// Turns the hints of chosen controls into the text of a target control
// (a help line) while active.
class TkvHintManager : public TComponent {
  ZQB_CLASS(TkvHintManager, TComponent)
 public:
  TkvHintManager(TComponent* aOwner, TControl* aHintTargetControl, const std::u16string& aGeneralHint);
  ~TkvHintManager() override;
  bool Active() const { return FActive; }
  void SetActive(bool Value);
  TControl* HintTargetControl() const { return FHintTargetControl; }
  void SetHintTargetControl(TControl* Value);
  void AddHintLink(TControl* aControl, const std::u16string& aHint);
  void AddHintLink(std::initializer_list<TControl*> aControls, const std::u16string& aHint);
  void DoShowHint(std::u16string& HintStr, bool& CanShow, THintInfo& HintInfo);
  std::u16string GeneralHint;

 private:
  TApplication::TShowHintEvent DummyShowHint;
  bool FKept = false;
  bool FActive = false;
  TControl* FHintTargetControl = nullptr;
};

// The files of one drop on a window.
class TkvFileCatcher : public TObject {
  ZQB_CLASS(TkvFileCatcher, TObject)
 public:
  explicit TkvFileCatcher(TFileDrop aDrop) : FDrop(std::move(aDrop)) {}
  int32_t FileCount() const { return int32_t(FDrop.Files.size()); }
  // The full name of file Idx (from 0); "" outside the drop.
  std::u16string GetFile(int32_t Idx) const;
  TPoint DropPoint() const { return FDrop.Point; }

 private:
  TFileDrop FDrop;
};
