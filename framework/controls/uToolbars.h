// The framework's menus and toolbars. TkvPopupMenu is every context and
// drop-down menu built in code: the shared toolbar images, one-call items,
// action items and separators, and ItemByCaption, which ignores the "&" of
// the items' captions (not of the text looked for). TLinkTableMenuItem and
// TROMenuItem carry a linked record and a resource's SQL to their click
// handlers; TkvChartMenu is the options menu of a chart (uContentViews.h).
//
// TkvToolbar is the toolbar of every framework window, on the platform's
// toolbar (zqbtoolbars.h), whose ordered control list decides placement.
// Every button it makes is named after its caption without blanks, commas
// and stops; names are unique among the toolbar's components, so a second
// button whose caption reduces to a name in use is not made (the Add
// operation gives nullptr). Buttons are found by caption with "&" ignored
// on both sides, labels by their exact caption, then any control by name.
// Its context menu customises the bar (saved in "<application title>-
// Toolbars.ini" of the configuration folder, our format: zqbtoolbars.h),
// sets the height of the framework window it sits on and asks that window
// to pop out.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gui/zqbmenus.h"
#include "platform/gui/zqbtoolbars.h"

class IkvChart;
class TDBMemo;
class TImageList;

// The program's find, find-next and replace actions, in that order (the
// forms layer installs its system actions; none before).
using TkvSearchActionsProvider = std::function<std::vector<TAction*>()>;
void SetSearchActionsProvider(TkvSearchActionsProvider aProvider);
std::vector<TAction*> SystemSearchActions();
class TkvToolbar;

// A caption as it reads, without its "&" short-cut marks.
std::u16string WithoutAmpersands(const std::u16string& Text);

class TkvPopupMenu : public TPopupMenu {
  ZQB_CLASS(TkvPopupMenu, TPopupMenu)
 public:
  explicit TkvPopupMenu(TComponent* aOwner);
  // A new item owned by the menu; the image unless aImageIndex is -1.
  TMenuItem* AddItem(const std::u16string& aCaption, TNotifyEvent aOnClick, const std::u16string& aHint,
                     int32_t aImageIndex, bool aEnabled);
  // A new item bound to a new action (owned by the menu) with that caption,
  // hint, image and state; aOnExecute is the action's handler.
  TMenuItem* AddActionItem(const std::u16string& aCaption, TNotifyEvent aOnExecute, const std::u16string& aHint,
                           int32_t aImageIndex, bool aEnabled);
  // A new item bound to an existing action, with its caption, hint,
  // shortcut and state.
  TMenuItem* AddActionItem(TAction* aAction);
  void AddSpacer();
  // The first item whose caption without "&" equals aCaption exactly.
  TMenuItem* ItemByCaption(const std::u16string& aCaption) const;
};

// The record an item stands for.
class TLinkTableMenuItem : public TMenuItem {
  ZQB_CLASS(TLinkTableMenuItem, TMenuItem)
 public:
  explicit TLinkTableMenuItem(TComponent* aOwner) : TMenuItem(aOwner) {}
  int32_t ID = 0;
  std::u16string LinkTable;
};

// An item carrying the SQL text of the resource named at creation.
class TROMenuItem : public TMenuItem {
  ZQB_CLASS(TROMenuItem, TMenuItem)
 public:
  TROMenuItem(TComponent* aOwner, const std::u16string& aResStrName);
  std::u16string SQLStr;
  int32_t ViewerOrientation = 0;
};

// The options menu of a chart: every item is disabled without a chart; the
// pie items need a first series that is a pie, the others a series.
class TkvChartMenu : public TkvPopupMenu {
  ZQB_CLASS(TkvChartMenu, TkvPopupMenu)
 public:
  TkvChartMenu(TComponent* aOwner, IkvChart* aChart);
  IkvChart* Chart;
  TMenuItem *miAxisVisible, *miShowHideLegend, *miShowHideMarks, *miSetTitle, *miSetFooterText, *mi3D,
      *miInsignificantLimit, *miRotatePie, *miToBMP, *miToJPEG;
  // The enabling of the items (what the menu does as it opens).
  void MenuPopup(TObject* Sender);

 private:
  void SetChartTitleClick(TObject* Sender);
  void SetFooterTextClick(TObject* Sender);
  void InsignificantLimitClick(TObject* Sender);
  void RotatePieClick(TObject* Sender);
  void ExportClick(bool aJPEG);
};

class TkvToolButton : public TToolButton {
  ZQB_CLASS(TkvToolButton, TToolButton)
 public:
  // Not named yet: the toolbar names it (TkvToolbar::NewButton).
  TkvToolButton(TkvToolbar* aOwner, const std::u16string& aCaption, int32_t aImageIndex, TNotifyEvent aClick);
};

class TkvDropToolbutton : public TkvToolButton {
  ZQB_CLASS(TkvDropToolbutton, TkvToolButton)
 public:
  TkvDropToolbutton(TkvToolbar* aOwner, const std::u16string& aCaption, TPopupMenu* aMenu, int32_t aImageIndex = -1);
  ~TkvDropToolbutton() override;
};

class TkvToolbar : public TToolBar {
  ZQB_CLASS(TkvToolbar, TToolBar)
 public:
  // On aOwner (also its parent when it is a control), aligned at the top;
  // aImages, or the shared toolbar images when nullptr.
  TkvToolbar(TComponent* aOwner, TImageList* aImages = nullptr);

  TkvPopupMenu* FontMenu = nullptr;
  TkvPopupMenu* SearchMenu = nullptr;
  std::u16string FileType;
  TLabel* TitleLabel = nullptr;
  std::u16string IniFileName;
  TkvPopupMenu *pmActions = nullptr, *pmDashboards = nullptr, *pmGridItems = nullptr, *pmLinkTableItems = nullptr,
               *pmNewItems = nullptr, *pmPrintReports = nullptr, *pmRecent = nullptr;
  TToolButton *tbActions = nullptr, *tbClose = nullptr, *tbDashboards = nullptr, *tbGridItems = nullptr,
              *tbLinkTableItems = nullptr, *tbNewItems = nullptr, *tbPrintReports = nullptr, *tbRecent = nullptr;
  TNotifyEvent OnRequestPopOut;

  virtual void SetUpToolbar();
  const std::u16string& Title() const { return FTitle; }
  virtual void SetTitle(const std::u16string& Value);
  // The text controls over aDBMemo: "Font", "&Open", "&Save" and the
  // search button ("Find/Replace/Tags" with the long-text editor's own
  // menu, else "Find/Replace" with the system search actions).
  virtual void AddTextControls(TDBMemo* aDBMemo);
  // A comment template of the memo's table inserted at the caret (the
  // record goes into edit); without a table name a notice.
  void tbAddTextClick(TObject* Sender);
  // "&Open": a text file chosen by the user into the memo (a file that is
  // not text, holding NUL bytes, is refused and the memo keeps its text).
  void OpenTextFileClick(TObject* Sender);
  // "&Save": the memo's text into a file named in the save dialog.
  void SaveTextFileClick(TObject* Sender);
  void ChooseFontClick(TObject* Sender);
  TDBMemo* DBMemo = nullptr;

  void CreateBusObjItems();
  TToolButton* AddButton(const std::u16string& aCaption, int32_t aImageIndex, TNotifyEvent aClick,
                         const std::u16string& aHint);
  TToolButton* AddButton(TAction* aAction);
  void AddButton(TToolButton* aButton);
  TToolButton* AddButtonWithWideCaption(const std::u16string& aCaption, int32_t aImageIndex, TNotifyEvent aClick,
                                        const std::u16string& aHint);
  void AddControl(TControl* aControl);
  void AddSpacer(int32_t aWidth);
  TToolButton* AddDropButton(const std::u16string& aCaption, int32_t aImageIndex, TPopupMenu* aPopUpMenu,
                             const std::u16string& aHint);
  void AddClose(TNotifyEvent aClickEvent, int32_t aImageIndex, const std::u16string& aCaption);
  void AddExit(TNotifyEvent aNotifyEvent);
  void AddPrintingToolbutton();
  void CreateRecentListButton();
  void AddAction(const std::u16string& aMenuItemCaption, TNotifyEvent aClickEvent, const std::u16string& aHint,
                 int64_t aTag, int32_t aImageIndex);
  void AddActionList(TActionList* aActionList, const std::u16string& aCategory);
  void AddCommentsFileNotesROMenuItem(TNotifyEvent aClickEvent);

  TControl* ControlByCaption(const std::u16string& aCaption) const;
  bool ButtonByCaptionExists(const std::u16string& aCaption) const;
  int32_t IndexByCaption(const std::u16string& aCaption) const;
  void MoveTo(const std::u16string& aCaption, int32_t aIndex);
  void MoveToStart(const std::u16string& aCaption);
  void MoveToEnd(const std::u16string& aCaption);
  int32_t TotalWidth() const;

  // The context menu's handlers.
  void CustomizeClick(TObject* Sender);
  void SetWindowHeightClick(TObject* Sender);
  void PopOutClick(TObject* Sender);

  // The name a caption gives a button (blanks, commas and stops removed).
  static std::u16string ButtonName(const std::u16string& aCaption);

 private:
  friend class TkvToolButton;
  // Names aButton after its caption and puts it on the bar; frees it and
  // gives nullptr when the name is in use.
  TToolButton* PlaceButton(TToolButton* aButton);
  bool NameInUse(const std::u16string& aName, const TComponent* aExcept) const;
  TToolButton* MakeDropButton(TkvPopupMenu*& aMenu, TToolButton*& aButton, const std::u16string& aCaption,
                              int32_t aImageIndex, const std::u16string& aHint, bool aVisible);
  std::u16string FTitle;
};

// Whether Object is a framework window (a TkvForm or one derived from it).
bool IsFrameworkWindow(const TObject* Object);
