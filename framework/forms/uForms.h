// The dialog base and the self-closing notice. TkvDialogForm gives the
// framework's small modal dialogs one look: the GUI font of the settings, a
// fixed dialog frame without title-bar buttons, centred on the main window,
// colour $E7E0D3, border width 4, client area 420 x 335, kept above the
// main window (its transient parent). TkvTimedMessage is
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
// TkvNamedForm and TkvForm are the base of the framework's code-built
// windows. A window's settings name (IniName) is the name its creator
// passes without blanks, commas and stops, and also its component name.
// TkvForm builds its controls at the first show (CreateGUI, then
// LoadSettings when the database is connected; neither runs again), puts
// itself back on the screen at every show, carries the main toolbar with
// its Close button, and keeps its colour, position and size as INI text in
// the ConfigurationSettings row (SectionName IniName, ElementName
// "FormSettings", StaffID 0) with the keys Color, Top, Left, Height and
// Width in section IniName. Closing saves (connected only; a failure is
// swallowed and the window still closes). A window whose first show found
// the database disconnected never loads, and its INI has no storage target,
// so it never stores either. Calling order: constructor, first show
// (CreateGUI, LoadSettings), later shows (placement only), close
// (DoCloseQuery, SaveSettings), destruction.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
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
class TkvPopupMenu;
class TkvToolbar;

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

// The placement rule of a show on a screen of ScreenWidth x ScreenHeight:
// a Top above the height or below 0 becomes 100, a Left beyond the width
// becomes 100, a Left below 0 becomes 0 (strict comparisons).
void PlaceOnScreen(int32_t& aTop, int32_t& aLeft, int32_t aScreenWidth, int32_t aScreenHeight);

// A top-level window in its normal state kept inside its screen's available
// area, frame included (FitInArea); a docked, maximized or full-screen
// window is left where it is.
void KeepInScreenArea(TForm& aForm);

// The window's saved colour, position and size: read from the settings row
// of aIniName (the list-forms colour when none is stored) and applied, or
// written from the window and stored.
void LoadWindowSettings(TForm& aForm, TkvMemIni& aIni, const std::u16string& aIniName);
void StoreWindowSettings(TForm& aForm, TkvMemIni& aIni, const std::u16string& aIniName);

class TkvNamedForm : public TForm {
  ZQB_CLASS(TkvNamedForm, TForm)
 public:
  TkvNamedForm(TComponent* AOwner, const std::u16string& aInputString);
  ~TkvNamedForm() override;
  // Called with the window after each show, once the show's events ran.
  TNotifyEvent OnJustBeforeShow;
  std::u16string IniName;

 protected:
  // The show notification (posts the after-show call, then OnShow).
  virtual void DoShow();
  void showEvent(QShowEvent* E) override;

 private:
  void WMJustBeforeShow();
};

class TkvForm : public TkvNamedForm, public ISaveable {
  ZQB_CLASS(TkvForm, TkvNamedForm)
 public:
  TkvForm(TComponent* AOwner, const std::u16string& aInputString);
  ~TkvForm() override;

  TkvMemIni* GetIni() override { return FIni; }
  void SetIni(TkvMemIni* Value) override;
  TkvMemIni* Ini() { return FIni; }
  void LoadSettings() override;
  void SaveSettings() override;

  virtual void CreateGUI();
  virtual void DoCloseQuery(TObject* Sender, bool& CanClose);
  virtual void tbCloseClick(TObject* Sender);
  void MainToolBarClick(TObject* Sender);
  // The window closes as soon as another window is activated.
  void AddDeActivation();
  void SetPosition(int32_t ATop, int32_t ALeft, int32_t AHeight, int32_t AWidth);

  bool SettingsLoaded = false;
  TkvToolbar* MainToolbar = nullptr;
  // The window's context menu (made by CreateGUI).
  TkvPopupMenu* PopupMenu = nullptr;

 protected:
  void DoShow() override;
  bool event(QEvent* E) override;
  void contextMenuEvent(QContextMenuEvent* E) override;

 private:
  std::u16string Traced(const std::u16string& aStep) const;
  TkvMemIni* FIni;
  bool FCloseOnDeactivate = false;
};

class TkvDialogForm : public TForm {
  ZQB_CLASS(TkvDialogForm, TForm)
 public:
  explicit TkvDialogForm(TComponent* aOwner, const char16_t* aClassName = u"TkvDialogForm");
  ~TkvDialogForm() override;

 protected:
  // Shown as a window that stays over its popup parent (the main window
  // when none is set), so a window manager keeps it above that window.
  void showEvent(QShowEvent* E) override;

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
  // The procedure window the layouts install (ProcedureParamsWindow);
  // False without one.
  bool ShowProcedureParams(TZQBStoredProc* Proc, const std::u16string& Title, const std::u16string& Message) override;
  void ShowException(const std::u16string& Message) override;
  // The text in a new SQL syntax memo window, shown without waiting.
  void ShowSQLWindow(const std::u16string& Text) override;
  // The export-options window (made once and kept): True with the checked
  // sections when OK closed it.
  bool ShowBusObjExportOptions(TkvBusObjExportOptions& Options) override;
  // The Types pick list and the Status and Types editors (uTextLists.h).
  std::u16string PickTypesTexts(const std::u16string& aLinkTable, const std::u16string& aLinkField) override;
  void ShowLinkTableList(const std::u16string& Kind, const std::u16string& LinkTableName) override;
};

// The procedure-parameter window (set by the layouts, which hold it).
using TkvProcedureParamsWindow =
    std::function<bool(TZQBStoredProc* Proc, const std::u16string& Title, const std::u16string& Message)>;
TkvProcedureParamsWindow& ProcedureParamsWindow();

// Installs the forms layer's services (see above) and the self tests'
// selection window; idempotent.
void InstallFormsServices();

// Turns the hints of chosen controls into the text of a target control
// (a help line) while active; a hint's line breaks ("\r") are breaks there
// (LabelLineBreaks).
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
