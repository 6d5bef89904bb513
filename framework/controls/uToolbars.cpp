// The framework's menus and toolbars (see uToolbars.h).
#include "framework/controls/uToolbars.h"

#include <QTimer>

#include <QFontMetrics>
#include <QTextCursor>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/controls/uContentViews.h"
#include "framework/controls/uEditControls.h"
#include "framework/controls/uEditControlsLogic.h"
#include "framework/controls/uLongTextEdits.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uLiveQuery.h"
#include "platform/core/zqbinifiles.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbguiservices.h"
#include "platform/gui/zqbqtconvert.h"

// Drops each ampersand, doubled ones included, so captions can be compared without their
// accelerator marks: "P&rint" becomes "Print".
std::u16string WithoutAmpersands(const std::u16string& Text) {
  std::u16string r;
  for (char16_t c : Text)
    if (c != u'&') r += c;
  return r;
}

namespace {

const std::u16string kCloseHint = u"Click here to close this window (short-cut ALT + \"C\")";
const std::u16string kExitHint = u"Click here to exit the program (short-cut ALT+\"X\")";

}  // namespace

// Climbs the class chain and compares names, so a descendant of TkvForm counts as well as TkvForm
// itself. Null gives false, which lets SetUpToolbar pass a parent that may be missing.
bool IsFrameworkWindow(const TObject* Object) {
  if (Object == nullptr) return false;
  for (const TClassInfo* c = Object->ClassInfo(); c != nullptr; c = c->Parent)
    if (std::u16string(c->Name) == u"TkvForm") return true;
  return false;
}

// ---- Popup menus -------------------------------------------------------------------------------

TkvPopupMenu::TkvPopupMenu(TComponent* aOwner) : TPopupMenu(aOwner) { Images = SharedToolbarImages(); }

TMenuItem* TkvPopupMenu::AddItem(const std::u16string& aCaption, TNotifyEvent aOnClick, const std::u16string& aHint,
                                 int32_t aImageIndex, bool aEnabled) {
  auto* item = new TMenuItem(this);
  item->SetCaption(aCaption);
  item->OnClick = std::move(aOnClick);
  item->Hint = aHint;
  // An index of -1 means no picture; the item then keeps its default.
  if (aImageIndex != -1) item->ImageIndex = aImageIndex;
  item->Enabled = aEnabled;
  Items()->Add(item);
  return item;
}

TMenuItem* TkvPopupMenu::AddActionItem(const std::u16string& aCaption, TNotifyEvent aOnExecute,
                                       const std::u16string& aHint, int32_t aImageIndex, bool aEnabled) {
  // The action is owned by the menu, not by the item, so it lives until the menu goes.
  auto* action = new TAction(this);
  action->SetCaption(aCaption);
  action->SetHint(aHint);
  if (aImageIndex != -1) action->ImageIndex = aImageIndex;
  action->SetEnabled(aEnabled);
  action->OnExecute = std::move(aOnExecute);
  auto* item = new TMenuItem(this);
  item->Action = action;
  item->SetCaption(aCaption);
  item->Hint = aHint;
  item->Enabled = aEnabled;
  Items()->Add(item);
  return item;
}

// Shows an action that belongs to someone else. Caption, hint, short-cut and enabled state are
// copied here once; a null action gives a blank item.
TMenuItem* TkvPopupMenu::AddActionItem(TAction* aAction) {
  auto* item = new TMenuItem(this);
  item->Action = aAction;
  if (aAction != nullptr) {
    item->SetCaption(aAction->Caption());
    item->Hint = aAction->Hint();
    item->ShortCut = aAction->ShortCut();
    item->Enabled = aAction->Enabled();
  }
  Items()->Add(item);
  return item;
}

// A caption of "-" is the menu convention for a separator line.
void TkvPopupMenu::AddSpacer() { AddItem(u"-", nullptr, u"", -1, true); }

// Ampersands are stripped from the items only, so aCaption must be passed without them: "&Copy" as
// an argument finds nothing, "Copy" finds an item captioned "&Copy". The first match wins, and
// null means none.
TMenuItem* TkvPopupMenu::ItemByCaption(const std::u16string& aCaption) const {
  for (int32_t i = 0; i < Items()->Count(); ++i)
    if (WithoutAmpersands(Items()->Items(i)->Caption()) == aCaption) return Items()->Items(i);
  return nullptr;
}

TROMenuItem::TROMenuItem(TComponent* aOwner, const std::u16string& aResStrName)
    : TMenuItem(aOwner), SQLStr(ResourceSQL(aResStrName)) {}

TkvChartMenu::TkvChartMenu(TComponent* aOwner, IkvChart* aChart) : TkvPopupMenu(aOwner), Chart(aChart) {
  // Makes a click handler from a toggle method of the chart. The method pointer is copied into the
  // inner lambda, which outlives this constructor, and Chart is looked up at each click, so a null
  // chart just makes the click do nothing.
  auto toggle = [this](void (IkvChart::*Toggle)()) {
    return [this, Toggle](TObject*) {
      if (Chart != nullptr) (Chart->*Toggle)();
    };
  };
  miAxisVisible = AddItem(u"Show / Hide Axis", toggle(&IkvChart::ToggleAxisVisible),
                          u"Show the X and Y Axis on line and bar graphs", -1, true);
  miShowHideLegend = AddItem(u"Show / Hide Legend", toggle(&IkvChart::ToggleLegend),
                             u"Show / hide the box of values on the right of the chart", 180, true);
  miShowHideMarks = AddItem(u"Show / Hide Marks", toggle(&IkvChart::ToggleMarks),
                            u"Show / hide writing values beside the points on the chart", 109, true);
  miSetTitle = AddItem(u"Set Title Text", [this](TObject* S) { SetChartTitleClick(S); },
                       u"Add or alter the title of the chart", 72, true);
  miSetFooterText = AddItem(u"Set Footer Text", [this](TObject* S) { SetFooterTextClick(S); }, u"", -1, true);
  mi3D = AddItem(u"Toggle 3D view", toggle(&IkvChart::Toggle3D), u"Set the 3D appearance of the chart", -1, true);
  miInsignificantLimit = AddItem(
      u"&Minimum Pie Slice", [this](TObject* S) { InsignificantLimitClick(S); },
      u"Set the size of the smallest \"slice\" of a pie chart, use to remove insignificant values", -1, false);
  miRotatePie = AddItem(u"&Rotate Pie", [this](TObject* S) { RotatePieClick(S); },
                        u"Rotate the pie chart to improve visibility of captions, or presentation of data", 206, false);
  AddSpacer();
  const std::u16string exportHint =
      u"Click here to create a file on disk of the current chart which can be inserted into other documents and "
      u"reports";
  miToBMP = AddItem(u"Export Chart to a BMP file on disk", [this](TObject*) { ExportClick(false); }, exportHint, 60,
                    true);
  miToJPEG = AddItem(u"Export Chart to a JPEG file on disk", [this](TObject*) { ExportClick(true); }, exportHint, 60,
                     true);
  OnPopup = [this](TObject* S) { MenuPopup(S); };
}

// Sets the enabled states afresh each time the menu opens, since the chart and its series may have
// changed since the last time.
void TkvChartMenu::MenuPopup(TObject*) {
  TMenuItem* all[] = {miAxisVisible, miShowHideLegend, miShowHideMarks, miSetTitle, miSetFooterText,
                      mi3D,          miInsignificantLimit, miRotatePie, miToBMP, miToJPEG};
  if (Chart == nullptr) {
    for (TMenuItem* item : all) item->Enabled = false;
    return;
  }
  const int32_t series = Chart->SeriesCount();
  // The count is tested first, so SeriesIsPie(0) is asked only when there is a first series. The
  // pie items depend on that first series alone.
  miInsignificantLimit->Enabled = series > 0 && Chart->SeriesIsPie(0);
  miRotatePie->Enabled = miInsignificantLimit->Enabled;
  mi3D->Enabled = series > 0;
  for (TMenuItem* item : {miAxisVisible, miSetTitle, miSetFooterText, miShowHideLegend, miToBMP, miToJPEG})
    item->Enabled = mi3D->Enabled;
}

void TkvChartMenu::SetChartTitleClick(TObject*) {
  if (Chart == nullptr) return;
  std::u16string text = Chart->Title();
  if (InputQuery(u"Set Title Text", u"Enter text for the chart title", text)) Chart->SetTitle(text);
}

void TkvChartMenu::SetFooterTextClick(TObject*) {
  if (Chart == nullptr) return;
  std::u16string text = Chart->FooterText();
  if (InputQuery(u"Set Footer Text", u"Enter text for the chart footer", text)) Chart->SetFooterText(text);
}

void TkvChartMenu::InsignificantLimitClick(TObject*) {
  if (Chart != nullptr) Chart->SetPieOtherLimit(AskInteger(u"Lower Limit", 2, 1000000, 0));
}

void TkvChartMenu::RotatePieClick(TObject*) {
  if (Chart != nullptr) Chart->RotatePies(AskInteger(u"Degrees to Rotate", 45, 1000000, 0));
}

void TkvChartMenu::ExportClick(bool aJPEG) {
  if (Chart == nullptr) return;
  // Goes in as the suggested name and comes back as the chosen one.
  std::u16string name = u"ChartExport";
  // A cancelled choice exports nothing.
  if (!SaveFileDialog(u"", aJPEG ? u"JPEG File|*.jpg" : u"Bitmap File|*.bmp", aJPEG ? u"jpg" : u"bmp", name)) return;
  if (aJPEG)
    Chart->SaveToJPEGFile(name);
  else
    Chart->SaveToBitmapFile(name);
}

// ---- Tool buttons ------------------------------------------------------------------------------

TkvToolButton::TkvToolButton(TkvToolbar* aOwner, const std::u16string& aCaption, int32_t aImageIndex,
                             TNotifyEvent aClick)
    : TToolButton(aOwner) {
  SetCaption(aCaption);
  SetImageIndex(aImageIndex);
  // The image list holds pictures in pairs, the disabled one right after the normal one: image 10
  // is shown as 11 when the button is disabled.
  SetDisabledIndex(aImageIndex + 1);
  OnClick = std::move(aClick);
  setCursor(Qt::PointingHandCursor);
}

TkvDropToolbutton::TkvDropToolbutton(TkvToolbar* aOwner, const std::u16string& aCaption, TPopupMenu* aMenu,
                                     int32_t aImageIndex)
    : TkvToolButton(aOwner, aCaption, aImageIndex, nullptr) {
  SetDropDown(true);
  SetDropDownMenu(aMenu);
  PopupMenu = aMenu;
  // The button's face opens the menu as its arrow does (unless a caller
  // gives it an action of its own); shown once the click has returned.
  OnClick = [this](TObject*) {
    // The button is the timer's context object, so the call is dropped if the button is destroyed
    // before it runs. Visibility and enabled state are tested again because they may have changed
    // in between.
    QTimer::singleShot(0, this, [this] {
      if (isVisible() && isEnabled()) showMenu();
    });
  };
}

// The menu itself is not freed here; only its OnPopup handler is cleared, whoever set it.
TkvDropToolbutton::~TkvDropToolbutton() {
  if (DropDownMenu() != nullptr) DropDownMenu()->OnPopup = nullptr;
}

// ---- The toolbar -------------------------------------------------------------------------------

std::u16string TkvToolbar::ButtonName(const std::u16string& aCaption) {
  // Without the shared functions object a temporary one does the same conversion, so component
  // names do not depend on whether the framework has started.
  if (TkvFrameworkFunctions* f = FrameworkFunctions()) return f->RemoveSpacesCommasStops(aCaption);
  TkvFrameworkFunctions local(nullptr);
  return local.RemoveSpacesCommasStops(aCaption);
}

TkvToolbar::TkvToolbar(TComponent* aOwner, TImageList* aImages) : TToolBar(aOwner) {
  std::u16string unique;
  if (TkvFrameworkFunctions* f = FrameworkFunctions()) unique = f->GetUniqueName();
  SetName(u"kvToolbar" + unique);
  SetImages(aImages != nullptr ? aImages : SharedToolbarImages());
  SetAlign(alTop);
  // The parent has to be set before SetUpToolbar, which looks at Parent() to decide which menu
  // items to offer.
  if (auto* parent = dynamic_cast<TControl*>(aOwner)) SetParent(parent);
  SetUpToolbar();
}

void TkvToolbar::SetUpToolbar() {
  SetTextOptions(ttoSelectiveTextOnRight);
  SetBorderWidth(0);
  SetConstraints({30, 10, 0, 0});
  WrapControls = true;
  const std::u16string title = Application() != nullptr ? Application()->Title() : u"";
  // The name is built from the application title alone, so toolbars of one application share this
  // file.
  IniFileName = ZQBFromUtf8(ConfigDirectory()) + u"/" + title + u"-Toolbars.ini";
  auto* menu = new TkvPopupMenu(this);
  menu->AddItem(u"&Customize Toolbar", [this](TObject* S) { CustomizeClick(S); }, u"", 171, true);
  // Height and pop-out make sense only for a toolbar placed directly on a framework window;
  // elsewhere the menu has just the customize item.
  if (IsFrameworkWindow(Parent())) {
    menu->AddSpacer();
    menu->AddItem(u"&Set Window Height", [this](TObject* S) { SetWindowHeightClick(S); }, u"", 167, true);
    menu->AddItem(u"&Pop out", [this](TObject* S) { PopOutClick(S); }, u"", 327, true);
  }
  PopupMenu = menu;
}

// The first call builds the label with a spacer before and after it; later calls reuse it. Each
// call also moves the label to the last place, so buttons added since then come before it.
void TkvToolbar::SetTitle(const std::u16string& Value) {
  if (TitleLabel == nullptr) {
    AddSpacer(20);
    TitleLabel = new TLabel(this);
    TitleLabel->SetName(u"TitleLabel");
    TFont font = TitleLabel->Font();
    font.Size = 10;
    font.Style = fsBold;
    font.Color = clBlack;
    TitleLabel->SetFont(font);
    TitleLabel->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    TitleLabel->SetAutoSize(true);
    TitleLabel->SetBounds(4, 4, TitleLabel->Width(), TitleLabel->Height());
    AddToolbarControl(TitleLabel);
    AddSpacer(20);
  }
  if (Value != FTitle) {
    // Line breaks become spaces in the shown copy only: "Job", CR, LF, "12" is shown with two
    // spaces between. FTitle keeps the raw value, so the comparison above recognises the same
    // title when it is passed again.
    std::u16string shown = Value;
    for (char16_t& c : shown)
      if (c == u'\r' || c == u'\n') c = u' ';
    TitleLabel->SetCaption(u"  " + shown + u"  ");
    SetControlVisible(TitleLabel, true);
    FTitle = Value;
  }
  MoveControl(IndexOfControl(TitleLabel), ToolbarControlCount() - 1);
}

// Searches the components the toolbar owns, which include menus and menu items as well as buttons.
// The comparison ignores case. aExcept leaves out the component about to be named, and an empty
// name never counts as taken.
bool TkvToolbar::NameInUse(const std::u16string& aName, const TComponent* aExcept) const {
  if (aName.empty()) return false;
  for (int32_t i = 0; i < ComponentCount(); ++i)
    if (Components(i) != aExcept && SameText(Components(i)->Name(), aName)) return true;
  return false;
}

// Names the button after its caption and puts it on the bar. If another component already has that
// name, the new button is deleted and null returned, so callers must go on with the result and not
// with the pointer they passed in.
TToolButton* TkvToolbar::PlaceButton(TToolButton* aButton) {
  const std::u16string name = ButtonName(aButton->Caption());
  if (NameInUse(name, aButton)) {
    delete aButton;
    return nullptr;
  }
  aButton->SetName(name);
  AddToolbarControl(aButton);
  aButton->SetLeft(4);
  return aButton;
}

TToolButton* TkvToolbar::AddButton(const std::u16string& aCaption, int32_t aImageIndex, TNotifyEvent aClick,
                                   const std::u16string& aHint) {
  // Built without the handler, which is attached only after the button has been accepted. For a
  // duplicate caption the result is null, and the existing button keeps its own hint and click.
  TToolButton* b = PlaceButton(new TkvToolButton(this, aCaption, aImageIndex, nullptr));
  if (b == nullptr) return nullptr;
  b->SetHint(aHint);
  if (!b->OnClick) b->OnClick = std::move(aClick);
  return b;
}

TToolButton* TkvToolbar::AddButton(TAction* aAction) {
  if (aAction == nullptr) return nullptr;
  TToolButton* b = PlaceButton(new TkvToolButton(this, aAction->Caption(), aAction->ImageIndex, nullptr));
  if (b == nullptr) return nullptr;
  b->SetHint(aAction->Hint());
  // The lambda holds the bare action pointer, so the action must live as long as the button can be
  // clicked. Caption, image and hint are copied once and do not follow later changes of the
  // action.
  b->OnClick = [aAction](TObject*) { aAction->Execute(); };
  return b;
}

// Takes a ready-made button as it is: unlike the other overloads it sets no name and does not
// check for duplicates.
void TkvToolbar::AddButton(TToolButton* aButton) { AddToolbarControl(aButton); }

TToolButton* TkvToolbar::AddButtonWithWideCaption(const std::u16string& aCaption, int32_t aImageIndex,
                                                  TNotifyEvent aClick, const std::u16string& aHint) {
  TToolButton* b = PlaceButton(new TkvToolButton(this, aCaption, aImageIndex, nullptr));
  if (b == nullptr) return nullptr;
  // The width of the caption in the button's own font, plus 30 pixels for the rest of the button:
  // a text of 100 pixels gives 130. Ampersands are measured too.
  const int32_t width = QFontMetrics(b->font()).horizontalAdvance(ToQString(aCaption)) + 30;
  b->setFixedWidth(width);
  b->SetHint(aHint);
  if (aClick) b->OnClick = std::move(aClick);
  return b;
}

void TkvToolbar::AddControl(TControl* aControl) {
  if (aControl == nullptr) return;
  AddToolbarControl(aControl);
  aControl->SetLeft(4);
}

// A spacer is a borderless panel of fixed width. It has no name, so any number of them can be
// added.
void TkvToolbar::AddSpacer(int32_t aWidth) {
  auto* spacer = new TPanel(this);
  spacer->SetBevelOuter(TPanel::bvNone);
  spacer->setFixedWidth(aWidth);
  AddToolbarControl(spacer);
}

TToolButton* TkvToolbar::AddDropButton(const std::u16string& aCaption, int32_t aImageIndex, TPopupMenu* aPopUpMenu,
                                       const std::u16string& aHint) {
  TToolButton* b = PlaceButton(new TkvDropToolbutton(this, aCaption, aPopUpMenu, aImageIndex));
  if (b != nullptr) b->SetHint(aHint);
  return b;
}

// Shares tbClose with AddExit, so the bar has one such button. When it exists already, a further
// call moves it to the front and replaces its handler; aImageIndex and aCaption are then ignored.
void TkvToolbar::AddClose(TNotifyEvent aClickEvent, int32_t aImageIndex, const std::u16string& aCaption) {
  if (tbClose == nullptr) {
    tbClose = PlaceButton(new TkvToolButton(this, aCaption, aImageIndex, nullptr));
    // Null here means the caption's name was taken by another component; a later call tries again.
    if (tbClose == nullptr) return;
    tbClose->SetHint(kCloseHint);
    SetControlVisible(tbClose, true);
  }
  MoveControl(IndexOfControl(tbClose), 0);
  tbClose->OnClick = std::move(aClickEvent);
}

// Makes the exit button or turns an existing close button into one. That is why image, caption,
// hint and name are set after the creation branch: they must also replace what AddClose put there.
void TkvToolbar::AddExit(TNotifyEvent aNotifyEvent) {
  if (tbClose == nullptr) {
    tbClose = PlaceButton(new TkvToolButton(this, u"E&xit", 10, nullptr));
    if (tbClose == nullptr) return;
  }
  if (aNotifyEvent)
    tbClose->OnClick = std::move(aNotifyEvent);
  else
    tbClose->OnClick = [](TObject*) {
      if (TForm* main = MainForm()) main->Close();
    };
  MoveControl(IndexOfControl(tbClose), 0);
  tbClose->SetImageIndex(10);
  tbClose->SetDisabledIndex(11);
  tbClose->SetCaption(u"E&xit");
  tbClose->SetHint(kExitHint);
  SetControlVisible(tbClose, true);
  tbClose->SetName(u"Exit");
}

// Creates the menu and its button on first use and stores both through the references, so repeated
// calls return the same pair. aVisible applies only when the button is created; callers that need
// an existing button shown must do that themselves. The button can stay null if its name is taken,
// while the menu exists in any case.
TToolButton* TkvToolbar::MakeDropButton(TkvPopupMenu*& aMenu, TToolButton*& aButton, const std::u16string& aCaption,
                                        int32_t aImageIndex, const std::u16string& aHint, bool aVisible) {
  if (aMenu == nullptr) {
    aMenu = new TkvPopupMenu(this);
    aMenu->Images = SharedFrameworkImages();
  }
  if (aButton == nullptr) {
    aButton = AddDropButton(aCaption, aImageIndex, aMenu, aHint);
    if (aButton != nullptr) SetControlVisible(aButton, aVisible);
  }
  return aButton;
}

void TkvToolbar::AddPrintingToolbutton() {
  MakeDropButton(pmPrintReports, tbPrintReports, u"P&rint / Export", 26,
                 u"Click to run reports linked to this record (short-cut ALT + \"R\")", true);
}

void TkvToolbar::CreateRecentListButton() {
  MakeDropButton(pmRecent, tbRecent, u"Recent &Items", 206,
                 u"Click to view list of recently viewed records (short-cut ALT+\"R\")", true);
}

// Makes the standard set of drop buttons up front. All but the recent list start hidden; methods
// such as AddAction show their button once it has something to offer.
void TkvToolbar::CreateBusObjItems() {
  CreateRecentListButton();
  MakeDropButton(pmNewItems, tbNewItems, u"&New Items", 105,
                 u"Click to add new data linked to this record (short-cut ALT+\"N\")", false);
  MakeDropButton(pmGridItems, tbGridItems, u"&Grid Items", 36,
                 u"Click to view grid data linked to this record (short-cut ALT+\"G\")", false);
  MakeDropButton(pmLinkTableItems, tbLinkTableItems, u"Data &Lists", 71,
                 u"Click to view list data linked to this record (short-cut ALT+\"L\")", false);
  MakeDropButton(pmActions, tbActions, u"Act&ions", 30,
                 u"Show list of actions associated with this window (short-cut ALT+\"i\")", false);
  AddPrintingToolbutton();
  // AddPrintingToolbutton creates its button visible, so it is hidden again here to start like the
  // others. This also hides one that was already showing.
  if (tbPrintReports != nullptr) SetControlVisible(tbPrintReports, false);
  MakeDropButton(pmDashboards, tbDashboards, u"&Dashboards", 219,
                 u"Click to run reports linked to this record (short-cut ALT+\"D\")", false);
}

void TkvToolbar::AddAction(const std::u16string& aMenuItemCaption, TNotifyEvent aClickEvent, const std::u16string&,
                           int64_t aTag, int32_t aImageIndex) {
  MakeDropButton(pmActions, tbActions, u"Act&ions", 30,
                 u"Show list of actions associated with this window (short-cut ALT+\"i\")", true);
  // Needed although true was passed above: the button may have been created hidden by
  // CreateBusObjItems, and MakeDropButton leaves an existing one as it is.
  if (tbActions != nullptr) SetControlVisible(tbActions, true);
  for (int32_t i = 0; i < pmActions->Items()->Count(); ++i) {
    TMenuItem* item = pmActions->Items()->Items(i);
    // Captions are compared exactly, ampersands included. A match is only made visible again; it
    // keeps its first handler, tag and image, and the new ones are dropped.
    if (item->Caption() == aMenuItemCaption) {
      item->Visible = true;
      return;
    }
  }
  // The "mi" prefix keeps the item's name apart from that of a button with the same caption, as
  // both are owned by the toolbar.
  const std::u16string name = u"mi" + ButtonName(aMenuItemCaption);
  auto* item = new TMenuItem(this);
  // A taken name does not stop the item: it is traced and added without a name.
  if (NameInUse(name, item))
    TraceMessageFmt(u"Attempt to re-create previously created menu item \"%s\"", {aMenuItemCaption});
  else
    item->SetName(name);
  item->SetCaption(aMenuItemCaption);
  item->OnClick = std::move(aClickEvent);
  item->Tag = aTag;
  item->ImageIndex = aImageIndex;
  pmActions->Items()->Add(item);
}

// Adds a button for each action of the category, or of the whole list when aCategory is empty.
// Actions whose caption gives a name already in use are skipped by AddButton.
void TkvToolbar::AddActionList(TActionList* aActionList, const std::u16string& aCategory) {
  if (aActionList == nullptr) return;
  // Action image indexes refer to the list's own images, so these replace the toolbar's, for
  // buttons already there too.
  if (aActionList->Images != nullptr) SetImages(aActionList->Images);
  for (int32_t i = 0; i < aActionList->ActionCount(); ++i) {
    TAction* a = aActionList->Actions(i);
    if (!aCategory.empty() && a->Category != aCategory) continue;
    AddButton(a);
  }
}

void TkvToolbar::AddCommentsFileNotesROMenuItem(TNotifyEvent aClickEvent) {
  MakeDropButton(pmLinkTableItems, tbLinkTableItems, u"Data &Lists", 71,
                 u"Click to view list data linked to this record (short-cut ALT+\"L\")", true);
  if (tbLinkTableItems != nullptr) SetControlVisible(tbLinkTableItems, true);
  const std::u16string caption = u"Show &Comments and FileNotes data";
  // ItemByCaption wants plain text, so the ampersand is taken out of the caption first. An item
  // found this way is shown again and aClickEvent is not used.
  if (TMenuItem* existing = pmLinkTableItems->ItemByCaption(WithoutAmpersands(caption))) {
    existing->Visible = true;
    return;
  }
  auto* item = new TROMenuItem(this, u"CommentsFileNotesViewer");
  item->SetCaption(caption);
  item->ViewerOrientation = 1;
  if (TkvBusinessObjectHooks* hooks = BusinessObjectHooks(); hooks != nullptr && hooks->Exists(u"Comments")) {
    const int32_t image = hooks->ImageIndex(u"Comments");
    // Zero or less is treated as no picture, and the item keeps its default.
    if (image > 0) item->ImageIndex = image;
  }
  item->OnClick = std::move(aClickEvent);
  pmLinkTableItems->Items()->Add(item);
}

// Searches in two passes, captions before names, so a caption match further along beats a name
// match at the front. Buttons are compared without ampersands on either side, while labels must
// match exactly. Within a pass the first control wins; null means none.
TControl* TkvToolbar::ControlByCaption(const std::u16string& aCaption) const {
  const std::u16string plain = WithoutAmpersands(aCaption);
  for (int32_t i = 0; i < ToolbarControlCount(); ++i) {
    TControl* c = ToolbarControls(i);
    if (dynamic_cast<TToolButton*>(c) != nullptr && WithoutAmpersands(c->Caption()) == plain) return c;
    if (dynamic_cast<TLabel*>(c) != nullptr && c->Caption() == aCaption) return c;
  }
  for (int32_t i = 0; i < ToolbarControlCount(); ++i)
    if (ToolbarControls(i)->Name() == aCaption) return ToolbarControls(i);
  return nullptr;
}

bool TkvToolbar::ButtonByCaptionExists(const std::u16string& aCaption) const {
  // False also when the first match is a label, because only the control ControlByCaption returns
  // is tested. The cast passes null through, so an unknown caption is false too.
  return dynamic_cast<TToolButton*>(ControlByCaption(aCaption)) != nullptr;
}

int32_t TkvToolbar::IndexByCaption(const std::u16string& aCaption) const {
  TControl* c = ControlByCaption(aCaption);
  return c != nullptr ? IndexOfControl(c) : -1;
}

void TkvToolbar::MoveTo(const std::u16string& aCaption, int32_t aIndex) {
  const int32_t from = IndexByCaption(aCaption);
  // An unknown caption gives -1 and leaves the order unchanged.
  if (from >= 0) MoveControl(from, aIndex);
}

// An empty caption stands for the last control, so calling this right after adding a control
// brings that one to the front.
void TkvToolbar::MoveToStart(const std::u16string& aCaption) {
  if (aCaption.empty())
    MoveControl(ToolbarControlCount() - 1, 0);
  else
    MoveTo(aCaption, 0);
}

// The mirror of MoveToStart: an empty caption sends the first control to the end.
void TkvToolbar::MoveToEnd(const std::u16string& aCaption) {
  if (aCaption.empty())
    MoveControl(0, ToolbarControlCount() - 1);
  else
    MoveTo(aCaption, ToolbarControlCount() - 1);
}

// Adds 2 pixels to each control's width and 20 for the bar: widths of 50 and 30 give 20 + 52 + 32
// = 104. There is no test for visibility in the sum.
int32_t TkvToolbar::TotalWidth() const {
  int32_t total = 20;
  for (int32_t i = 0; i < ToolbarControlCount(); ++i) total += ToolbarControls(i)->Width() + 2;
  return total;
}

void TkvToolbar::CustomizeClick(TObject*) {
  // The layout is written only when Customize() reports true.
  if (Customize()) SaveLayout(IniFileName);
}

void TkvToolbar::SetWindowHeightClick(TObject*) {
  // Works only when the toolbar sits directly on a form; on a panel inside one the cast gives null
  // and the user is told.
  auto* window = dynamic_cast<TForm*>(Parent());
  if (window == nullptr) {
    ShowMessage(u"Unable to set height of the window, toolbar is not linked to it, sorry. [ERR: uToolbars 900]");
    return;
  }
  int32_t height = AskInteger(u"Pick a height for the current window", window->Height(), Screen()->Height(), 0);
  if (height < 50) height = 50;
  // Repeats until the window reports the wanted height. The limit of 30 tries ends the loop for a
  // window that cannot take that height, for example because of its size limits.
  for (int32_t attempt = 0; attempt < 30 && window->Height() != height; ++attempt) window->SetHeight(height);
}

void TkvToolbar::PopOutClick(TObject* Sender) {
  // The toolbar does not pop anything out itself; whoever set OnRequestPopOut does it, and without
  // a handler the click has no effect.
  if (OnRequestPopOut) OnRequestPopOut(Sender);
}

// ---- The text controls ----------------------------------------------------------------------

namespace {
TkvSearchActionsProvider& SearchActionsProvider() {
  // Allocated once and never deleted, so it stays valid for code that still runs while static
  // objects are destroyed at exit. The reference lets SetSearchActionsProvider replace the
  // content.
  static TkvSearchActionsProvider* provider = new TkvSearchActionsProvider;  // lives to the end of the process
  return *provider;
}

// The memo's text replaced as the user's change (the record into edit);
// an unbound memo just takes it. False when the record cannot be edited.
bool PutMemoText(TDBMemo* aMemo, const std::u16string& aText) {
  if (aMemo->DataSource() == nullptr || aMemo->Field() == nullptr) {
    aMemo->SetText(aText);
    return true;
  }
  if (aMemo->ReplaceTextAsUser(aText)) return true;
  ShowTimedMessage(u"Data is read-only");
  return false;
}
}  // namespace

void SetSearchActionsProvider(TkvSearchActionsProvider aProvider) { SearchActionsProvider() = std::move(aProvider); }

std::vector<TAction*> SystemSearchActions() {
  // The provider is asked on each call, so menus built later see its current actions. Before one
  // is installed the list is empty and the menus simply have no search items.
  return SearchActionsProvider() ? SearchActionsProvider()() : std::vector<TAction*>();
}

// Turns the bar into a text editor's toolbar. aDBMemo may be null: the buttons are still made, and
// their handlers test DBMemo at each click. The pointer is kept, not owned.
void TkvToolbar::AddTextControls(TDBMemo* aDBMemo) {
  DBMemo = aDBMemo;
  WrapControls = true;
  FileType = u"TXT files (*.txt|*.txt|All files (*.*)|*.*)";
  SetTextOptions(ttoNoTextLabels);
  // The toolbar must not take the focus from the memo, since the search actions are meant for the
  // text being edited.
  setFocusPolicy(Qt::NoFocus);
  FontMenu = new TkvPopupMenu(this);
  FontMenu->AddItem(u"Choose a font for this window", [this](TObject* s) { ChooseFontClick(s); }, u"", 82, true);
  AddDropButton(u"Font", 82, FontMenu, u"Choose font & view options for this window");
  AddButton(u"&Open", 58, [this](TObject* s) { OpenTextFileClick(s); }, u"Open a file on disk for editing");
  AddButton(u"&Save", 60, [this](TObject* s) { SaveTextFileClick(s); }, u"Save text you have written to a file on disk");
  if (auto* clob = dynamic_cast<TkvDBCLOBEditor*>(aDBMemo)) {
    clob->SetTagSearching(true);
    // The button shares the editor's own menu, so button and right click show the same items,
    // rebuilt by the handler SetTagSearching has just installed. No separate SearchMenu is made in
    // this case.
    AddDropButton(u"Find/Replace/Tags", 28, clob->Menu, u"Search, find and replace text ... ");
    return;
  }
  SearchMenu = new TkvPopupMenu(this);
  for (TAction* a : SystemSearchActions()) SearchMenu->AddActionItem(a);
  AddDropButton(u"Find/Replace", 28, SearchMenu, u"Search, find and replace text ... ");
  // A popup menu the memo already has is left alone. The new one is owned by the memo, not the
  // toolbar, so it lasts as long as the memo that shows it.
  if (aDBMemo != nullptr && aDBMemo->PopupMenu == nullptr) {
    auto* menu = new TkvPopupMenu(aDBMemo);
    for (TAction* a : SystemSearchActions()) menu->AddActionItem(a);
    aDBMemo->PopupMenu = menu;
  }
}

void TkvToolbar::ChooseFontClick(TObject*) {
  if (DBMemo == nullptr) return;
  DBMemo->SetFont(EditorDialogs().GetFont(DBMemo->Font()));
}

void TkvToolbar::OpenTextFileClick(TObject*) {
  if (DBMemo == nullptr) return;
  const std::u16string name = EditorDialogs().GetFileName(FileType);
  if (name.empty()) return;
  // Opened in binary mode so that the bytes arrive unchanged, without line-end translation, for
  // TextOfFileBytes to decode.
  std::ifstream in(ZQBToUtf8(name), std::ios::binary);
  if (!in) {
    ShowMessage(Format(u"Unable to open the file \"%s\"", {name}));
    return;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A zero byte marks the file as not text, and it is refused before the memo is touched. This
  // also refuses UTF-16 files with Latin text, where every such letter carries a zero byte.
  if (bytes.find('\0') != std::string::npos) {
    ShowMessage(Format(u"The file \"%s\" is not a text file, it was not opened", {name}));
    return;
  }
  PutMemoText(DBMemo, TextOfFileBytes(bytes));
}

void TkvToolbar::SaveTextFileClick(TObject*) {
  if (DBMemo == nullptr) return;
  const std::u16string name = EditorDialogs().GetSaveFileName(FileType, u"Text File Export");
  if (name.empty()) {
    ShowMessage(u"User cancelled, file not saved");
    return;
  }
  FrameworkFunctions()->SaveTextFile(DBMemo->Text(), u"txt", name, true);
}

// Inserts a picked template text at the caret. The templates are chosen by table, so the memo must
// be bound to a TkvLiveQuery with a table name; any other source ends in the message below.
void TkvToolbar::tbAddTextClick(TObject*) {
  if (DBMemo == nullptr) return;
  auto* live = dynamic_cast<TkvLiveQuery*>(DBMemo->DataSource() != nullptr ? DBMemo->DataSource()->DataSet() : nullptr);
  const std::u16string table = live != nullptr ? live->TableName() : std::u16string();
  if (table.empty()) {
    ShowTimedMessage(u"No Tablename, cannot add from template");
    return;
  }
  const std::u16string picked = DBObject()->PickCommentsLinkedToTable(table);
  if (picked.empty()) return;
  const std::u16string text = DBMemo->Text();
  // The caret is held within the text, because substr throws when its start lies past the end.
  const size_t at = std::min<size_t>(size_t(std::max(0, DBMemo->textCursor().position())), text.size());
  const std::u16string next = text.substr(0, at) + picked + text.substr(at);
  if (!PutMemoText(DBMemo, next)) return;
  QTextCursor c = DBMemo->textCursor();
  // Replacing the whole text loses the old caret, so it is set again, just after the insertion.
  // With "ab", the caret at 1 and "XY" picked, the text is "aXYb" and the caret goes to 3.
  c.setPosition(int(at + picked.size()));
  DBMemo->setTextCursor(c);
}
