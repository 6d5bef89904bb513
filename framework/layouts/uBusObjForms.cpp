// The record windows of the business objects (see uBusObjForms.h).
#include "framework/layouts/uBusObjForms.h"

#include <QEvent>
#include <QTabWidget>
#include <algorithm>
#include <functional>
#include <utility>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/controls/uBusinessMenus.h"
#include "framework/controls/uContentViews.h"
#include "framework/controls/uFrameworkCombos.h"
#include "framework/data/uBusinessObjectsQ.h"
#include "framework/data/uDB.h"
#include "framework/data/uLinkTableQueries.h"
#include "framework/data/uSystemDB.h"
#include "framework/layouts/uBOGrids.h"
#include "framework/layouts/uDataLayouts.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbclassregistry.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbguiapp.h"

namespace {

// Calls Fit (queued, once the change is in) whenever the watched toolbar
// gains or changes a button or lays them out anew (a caption shown).
class TToolbarFit : public QObject {
 public:
  TToolbarFit(QObject* aParent, std::function<void()> aFit) : QObject(aParent), FFit(std::move(aFit)) {}
  // The filter only watches: the event goes on to the base class, so the toolbar still handles it.
  // The queued call is tied to this object, so Qt drops it if the object is destroyed before the
  // call runs.
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override {
    const QEvent::Type t = aEvent->type();
    if (t == QEvent::ActionAdded || t == QEvent::ActionChanged || t == QEvent::LayoutRequest)
      QMetaObject::invokeMethod(this, FFit, Qt::QueuedConnection);
    return QObject::eventFilter(aWatched, aEvent);
  }

 private:
  std::function<void()> FFit;
};

}  // namespace

namespace {

// Gives nullptr for a name no business object bears; callers test for that before using the
// result.
TkvBusinessObject* BOByName(const std::u16string& aName) { return BusinessObjectByName(aName, false); }

// A missing object or a dataset not yet made counts as not editing, so a window without data can
// close without a post.
bool Editing(TkvBusinessObject* aBO) {
  if (aBO == nullptr || aBO->ExistingDataset() == nullptr) return false;
  const TDataSetState s = aBO->ExistingDataset()->State();
  return s == dsEdit || s == dsInsert;
}

}  // namespace

// ---- The shortcut links bar -------------------------------------------------------------------------------

TkvShortcutLinksBarButton::TkvShortcutLinksBarButton(TkvShortcutLinksBar* aOwner, int32_t aID, int32_t aImageIndex,
                                                     const std::u16string& aCaption, TNotifyEvent aClick)
    : TToolButton(aOwner) {
  // The caption is more than a label: AddLink passes the linked table's name, and
  // ShortcutLinkClick finds the business object by it. A translated or shortened caption would
  // break the click.
  SetCaption(aCaption);
  SetImageIndex(aImageIndex);
  Tag = aID;
  OnClick = std::move(aClick);
  SetLeft(4);
  setCursor(Qt::PointingHandCursor);
  SetHint(ShortcutButtonHint(aCaption, aID));
  SetShowHint(true);
  aOwner->AddToolbarControl(this);
}

TkvShortcutLinksBar::TkvShortcutLinksBar(TControl* aOwner) : TToolBar(aOwner) {
  SetParent(aOwner);
  SetUpToolbar();
  SetShowHint(true);
}

void TkvShortcutLinksBar::SetUpToolbar() {
  SetAlign(alBottom);
  // The captions are hidden, not left out, because the click handler still reads them.
  SetTextOptions(ttoNoTextLabels);
  AutoSize = true;
  WrapControls = true;
  SetConstraints({30, 10, 0, 0});
}

TkvShortcutLinksBarButton* TkvShortcutLinksBar::AddLink(int32_t aID, int32_t aImageIndex,
                                                        const std::u16string& aLinkTable) {
  auto* b = new TkvShortcutLinksBarButton(this, aID, aImageIndex, aLinkTable,
                                          [this](TObject* s) { ShortcutLinkClick(s); });
  FButtons.push_back(b);
  return b;
}

// Deletes only the buttons AddLink recorded, from the last to the first, and takes each pointer
// out of the list right after its button is gone.
void TkvShortcutLinksBar::Clear() {
  while (!FButtons.empty()) {
    delete FButtons.back();
    FButtons.pop_back();
  }
}

// One viewer serves all bars, kept in a function-local static that the caller may assign through
// the returned reference. While it is empty, a click on an "Images" link does nothing.
std::function<void(const std::u16string&, const std::u16string&, int32_t)>& TkvShortcutLinksBar::ImageViewer() {
  static std::function<void(const std::u16string&, const std::u16string&, int32_t)> viewer;
  return viewer;
}

// The click works as a toggle. If the linked object is visible on record 12 and the link's ID is
// 12, its window closes; if the link's ID is 15, the object moves to record 15 and is shown.
// "Images" links never reach a business object but go to the viewer hook.
void TkvShortcutLinksBar::ShortcutLinkClick(TObject* Sender) {
  auto* b = dynamic_cast<TkvShortcutLinksBarButton*>(Sender);
  if (b == nullptr) return;
  if (b->Caption() == u"Images") {
    if (ImageViewer()) ImageViewer()(u"Images", u"Image", b->LinkID());
    return;
  }
  TkvBusinessObject* bo = BOByName(b->Caption());
  if (bo == nullptr) return;
  if (bo->Visible() && bo->GetID() == b->LinkID()) {
    bo->Close();
    return;
  }
  bo->SetID(b->LinkID());
  // Without a parent the record opens in a window of its own, even if it was last shown inside
  // another control.
  bo->SetParent(nullptr);
  bo->Show();
}

// ---- The business-object window ---------------------------------------------------------------------------

TkvBusObjForm::TkvBusObjForm(TComponent* aOwner, TkvBusinessObject* aBusinessObject)
    : TkvForm(aOwner, aBusinessObject->TableName + u"EF"), BusinessObject(aBusinessObject) {
  IniName = aBusinessObject->TableName + u"EF";
}

// The window only borrows the business object, so it drops the pointer and deletes nothing.
TkvBusObjForm::~TkvBusObjForm() { BusinessObject = nullptr; }

// Gives -1 without an object or with an inactive one. Callers that need a stored record test for
// an ID above 0.
int32_t TkvBusObjForm::RecordID() {
  if (BusinessObject == nullptr || !BusinessObject->Active()) return -1;
  return BusinessObject->GetID();
}

void TkvBusObjForm::SetHint(const std::u16string& aText) {
  LastHint = aText;
  Application()->SetHint(aText);
}

// Builds the toolbar, the menus' popup handlers and the pages once. The flag is set before the
// work starts, so a nested call returns at once. DoShow, LoadItems and ShowChildGrid each call
// this when it has not run yet, since any of them may be the first to need the pages.
void TkvBusObjForm::CreateGUI() {
  if (FGUIBuilt) return;
  FGUIBuilt = true;
  TkvForm::CreateGUI();
  TraceMessageFmt(u"\"%s\" %s: Start of BusObjForm CreateGUI", {ClassName(), IniName});
  MainToolbar->AddSpacer(8);
  tbDelete = MainToolbar->AddButton(u"&Delete", 2, [this](TObject* s) { tbDeleteClick(s); }, kDeleteHint);
  tbCancel = MainToolbar->AddButton(u"C&ancel", 8, [this](TObject* s) { tbCancelClick(s); }, kCancelHint);
  // Cancel and Post start disabled because nothing is being edited yet; SetDataButtons switches
  // them later.
  tbCancel->SetEnabled(false);
  MainToolbar->AddSpacer(8);
  tbPost = MainToolbar->AddButton(u"&Post", 6, [this](TObject* s) { tbPostClick(s); }, kPostHint);
  tbPost->SetEnabled(false);
  tbNew = MainToolbar->AddButton(u"&New", 4, [this](TObject* s) { tbNewClick(s); }, kNewHint);
  MainToolbar->AddSpacer(8);
  tbAuditTrail = MainToolbar->AddButton(u"&Audit Trail", 128, [this](TObject* s) { AuditTrailClick(s); },
                                        kAuditTrailHint);
  MainToolbar->SetTextOptions(ttoNoTextLabels);
  // This has to come before the wiring below, which reads the toolbar's menu pointers as they are
  // now and passes over those that are null.
  MainToolbar->CreateBusObjItems();
  auto wire = [](TkvPopupMenu* m, TNotifyEvent e) {
    if (m != nullptr) m->OnPopup = std::move(e);
  };
  // The menus are filled each time they drop down, not here, so they show the object's actions as
  // they stand at that moment.
  wire(MainToolbar->pmRecent, [this](TObject* s) { pmRecentPopup(s); });
  wire(MainToolbar->pmNewItems, [this](TObject* s) { pmNewItemsPopup(s); });
  wire(MainToolbar->pmGridItems, [this](TObject* s) { pmGridItemsPopup(s); });
  wire(MainToolbar->pmLinkTableItems, [this](TObject* s) { pmLinkTableItemsPopup(s); });
  wire(MainToolbar->pmActions, [this](TObject* s) { pmActionsPopup(s); });
  wire(MainToolbar->pmPrintReports, [this](TObject* s) { pmPrintReportsPopup(s); });
  wire(MainToolbar->pmDashboards, [this](TObject* s) { pmDashboardsPopup(s); });
  PageControl = new TkvPageControl(this, alClient, pcsNiceColor);
  PageControl->SetTabsMovable(false);
  TkvTabSheet* first = PageControl->AddTab(DataPageCaption(BusinessObject->TableName), nullptr,
                                           BusinessObject->ImageIndex, clNone, false);
  PageControl->SetActivePage(first);
  // Qt sends currentChanged after the page has changed, so a refusal can only be carried out by
  // going back to FPriorPage. FChanging is set around that step, as otherwise the switch back
  // would run this handler again.
  QObject::connect(PageControl, &QTabWidget::currentChanged, PageControl, [this](int Index) {
    if (FChanging) return;
    bool allow = true;
    // The index among the visible pages.
    int32_t visible = -1;
    // Index also counts hidden pages, while PageControlChanging expects a place among the visible
    // ones. With page 1 of three hidden, Index 2 becomes 1.
    for (int32_t i = 0; i <= Index && i < PageControl->PageCount(); ++i)
      if (PageControl->Pages(i)->TabVisible()) ++visible;
    DispatchEvent(this, [&] { PageControlChanging(PageControl, visible, allow); });
    if (!allow) {
      FChanging = true;
      PageControl->SetActivePageIndex(FPriorPage);
      FChanging = false;
      return;
    }
    // Reached only when the change was allowed, so FPriorPage holds the last page the user was let
    // into. It is a raw index that counts hidden pages, as SetActivePageIndex is given above.
    FPriorPage = Index;
  });
  AddDetailsPage(-1);
  first->SetTabVisible(true);
  TraceMessageFmt(u"\"%s\" %s: End of BusObjForm CreateGUI", {ClassName(), IniName});
}

// The page shows the viewer's control when MakeDataviewer delivers one. Otherwise an empty panel
// takes its place, so the page exists either way and the methods that fill it need only test
// Dataviewer.
void TkvBusObjForm::AddDetailsPage(int32_t aImageIndex) {
  Dataviewer = MakeDataviewer(this, u"");
  TControl* content = Dataviewer != nullptr ? Dataviewer->Control() : nullptr;
  if (Dataviewer != nullptr) {
    TkvMemIni theme;
    Dataviewer->SetStyleSheet(Dataviewer->StyleSheet());
  }
  // Covers both cases: no viewer at all, and a viewer that has no control.
  if (content == nullptr) {
    auto* panel = new TPanel(this);
    panel->SetCaption(u"");
    panel->SetBevelOuter(TPanel::bvNone);
    content = panel;
  }
  PageControl->AddTab(kDetailsPage, content, aImageIndex, clWhite, true);
}

// The data page is added before any other and so keeps index 0. The result is nullptr until
// CreateGUI has made the page control.
TTabSheet* TkvBusObjForm::FirstPage() const { return PageControl != nullptr ? PageControl->Pages(0) : nullptr; }

// When no page with the caption is found, it is added again together with a new viewer. Callers
// therefore run this first and read Dataviewer afterwards, since the pointer may have been
// replaced.
TTabSheet* TkvBusObjForm::DetailsPage() {
  if (PageControl->PageByCaption(kDetailsPage) == nullptr) AddDetailsPage(33);
  PageControl->SendFocusToPage(kDetailsPage);
  return PageControl->PageByCaption(kDetailsPage);
}

void TkvBusObjForm::DoShow() {
  TkvForm::DoShow();
  if (!FGUIBuilt) CreateGUI();
  // tbDeleteClick leaves the button disabled when it closes the window, so each new show has to
  // enable it again.
  if (tbDelete != nullptr) tbDelete->SetEnabled(true);
}

// The buttons work in opposed pairs: with true, Cancel and Post are on while New and Delete are
// off, and with false the reverse. The null tests are needed because a call may come before
// CreateGUI has made the buttons.
void TkvBusObjForm::SetDataButtons(bool aEnabled) {
  if (tbCancel != nullptr) tbCancel->SetEnabled(aEnabled);
  if (tbPost != nullptr) tbPost->SetEnabled(aEnabled);
  if (tbNew != nullptr) tbNew->SetEnabled(!aEnabled);
  if (tbDelete != nullptr) tbDelete->SetEnabled(!aEnabled);
}

// True means the window may close. With nothing being edited that is so at once; otherwise the
// record is posted and the state read again, so a post that raised nothing but left the dataset in
// edit still keeps the window open.
bool TkvBusObjForm::PostBeforeClose() {
  if (!Editing(BusinessObject)) return true;
  try {
    BusinessObject->Post();
    return !Editing(BusinessObject);
  } catch (const std::exception& e) {
    // A failed post tells the user why and keeps the window open, so the entries are not lost.
    ShowMessage(kUnableToClose + ZQBFromUtf8(e.what()));
    return false;
  }
}

void TkvBusObjForm::tbCloseClick(TObject* Sender) {
  if (PostBeforeClose()) TkvForm::tbCloseClick(Sender);
}

// If the object's Delete returns false, the buttons and the window stay as they were. After a
// deletion only New stays enabled, because no record is left for the other buttons to work on.
void TkvBusObjForm::tbDeleteClick(TObject* /*Sender*/) {
  if (BusinessObject == nullptr || !BusinessObject->Delete()) return;
  tbCancel->SetEnabled(false);
  tbDelete->SetEnabled(false);
  tbPost->SetEnabled(false);
  tbNew->SetEnabled(true);
  Close();
}

void TkvBusObjForm::tbCancelClick(TObject* /*Sender*/) {
  if (!DBObject()->TestingUnderway && SimpleCheck(kCancelQuestion)) BusinessObject->Cancel();
  tbCancel->SetEnabled(false);
  tbPost->SetEnabled(false);
  tbDelete->SetEnabled(true);
  tbNew->SetEnabled(true);
}

void TkvBusObjForm::tbNewClick(TObject* /*Sender*/) {
  // The insert comes first, as the hint below names the new record's ID.
  BusinessObject->Insert();
  SetDataButtons(true);
  SetHint(Format(kNewRecordHint, {Variant(BusinessObject->GetID()), Variant(BusinessObject->TableName)}));
}

void TkvBusObjForm::tbPostClick(TObject* /*Sender*/) {
  // If this raises, the lines below are skipped, so Post and Cancel stay enabled for another try.
  BusinessObject->Post();
  SetDataButtons(false);
  SetHint(kRecordPostedHint);
}

void TkvBusObjForm::ShowMapClick(TObject* /*Sender*/) { ShowMessage(u"Reinstate mapping elements: ShowMapClick uFF 2950"); }

// aNewIndex counts visible pages only. The page's caption leads to the business object; pages
// without one, such as the details page, leave aAllowChange as it came. A user whose level equals
// the object's is let in here, unlike ViewGridRefuses, which turns equal levels away.
void TkvBusObjForm::PageControlChanging(TObject* /*Sender*/, int32_t aNewIndex, bool& aAllowChange) {
  TTabSheet* page = PageControl->GetVisiblePages(aNewIndex);
  if (page == nullptr) return;
  TkvBusinessObject* bo = BOByName(PageObjectName(page->Caption()));
  if (bo == nullptr) return;
  aAllowChange = UserSecurityLevel() >= bo->SecurityLevel;
}

namespace {
// Empties the menu and fills it with the object's record actions, type after type in the order
// given. The old items are deleted from the last one until the count reaches 0, which relies on
// each deleted item leaving the menu's list.
void Refill(TkvBusinessObject* aBO, TkvPopupMenu* aMenu, std::initializer_list<TkvActionType> aTypes) {
  if (aMenu == nullptr || aBO == nullptr) return;
  while (aMenu->Items()->Count() > 0) delete aMenu->Items()->Items(aMenu->Items()->Count() - 1);
  bool first = true;
  for (TkvActionType t : aTypes) {
    // The new-items menu holds two types, and this divides the child records from the link-table
    // items. The test on first keeps the menu from opening with a separator.
    if (!first && t == atNewLinkTableItem) aMenu->AddSpacer();
    first = false;
    AssignBusinessObjectActions(aBO, aMenu, t, atRecord);
  }
}
}  // namespace

void TkvBusObjForm::pmActionsPopup(TObject*) { Refill(BusinessObject, MainToolbar->pmActions, {atAction}); }
void TkvBusObjForm::pmDashboardsPopup(TObject*) {
  Refill(BusinessObject, MainToolbar->pmDashboards, {atDashboard, atWorkSurface});
}
void TkvBusObjForm::pmGridItemsPopup(TObject*) { Refill(BusinessObject, MainToolbar->pmGridItems, {atChildGrid}); }
void TkvBusObjForm::pmLinkTableItemsPopup(TObject*) {
  Refill(BusinessObject, MainToolbar->pmLinkTableItems, {atLinkTableGrid});
}
void TkvBusObjForm::pmNewItemsPopup(TObject*) {
  Refill(BusinessObject, MainToolbar->pmNewItems, {atNewChild, atNewLinkTableItem});
}
void TkvBusObjForm::pmPrintReportsPopup(TObject*) {
  Refill(BusinessObject, MainToolbar->pmPrintReports, {atReport});
}

// The recent records come first, then a separator and the search item. That item asks for the
// runner when clicked, so a runner installed after the menu was filled is still used, and without
// one the click does nothing.
void TkvBusObjForm::pmRecentPopup(TObject*) {
  TkvPopupMenu* m = MainToolbar->pmRecent;
  if (m == nullptr) return;
  AssignRecentList(BusinessObject->RecentList, m, true);
  m->AddSpacer();
  TkvBusinessObject* bo = BusinessObject;
  m->AddItem(Format(u" Search: %s", {Variant(bo->TableName)}),
             [bo](TObject*) {
               if (RecordSearchRunner()) RecordSearchRunner()(bo);
             },
             u"", 177, true);
}

// Made on first use and kept, so its SetUpDone state lasts from one LoadItems to the next.
TkvHelpContext* TkvBusObjForm::GetHelpContext() {
  if (FHelpContext == nullptr) FHelpContext = new TkvHelpContext(this);
  return FHelpContext;
}

// LoadItems calls this for every record, and the SetUpDone test stops a context that is already
// set up from adding its items a second time. Nothing is added either when there is no popup menu
// or no "HelpItems" object.
void TkvBusObjForm::AddHelpItems() {
  if (BusinessObject == nullptr || PopupMenu == nullptr || BOByName(u"HelpItems") == nullptr) return;
  if (GetHelpContext()->SetUpDone) return;
  TkvHelpMenu help;
  GetHelpContext()->AddHelpForObject(&help, BusinessObject->TableName);
  for (const auto& entry : help.Items) {
    if (entry->Separator) {
      PopupMenu->AddSpacer();
      continue;
    }
    // The handler is copied out because the help menu is a local object that is gone by the time
    // the user clicks the item.
    std::function<void()> click = entry->OnClick;
    PopupMenu->AddItem(entry->Caption, [click](TObject*) { if (click) click(); }, u"", entry->ImageIndex,
                       entry->Enabled);
  }
}

// Brings the window in line with the object's current record: back to the first page, the other
// pages hidden, and the toolbar's menus shown only where the object has actions of their kind. It
// builds the GUI first if needed, so it can be called before the first show.
void TkvBusObjForm::LoadItems() {
  if (!FGUIBuilt) CreateGUI();
  AddHelpItems();
  TraceMessageFmt(u"\"%s\" %s: Start of BusObjForm LoadItems", {ClassName(), IniName});
  // With FChanging set, the page handler ignores the switching below. It therefore does not record
  // the new page either, and FPriorPage is set to 0 by hand afterwards.
  FChanging = true;
  PageControl->SetActivePageIndex(0);
  // The loop stops at 1, so the data page stays visible. Pages belonging to the previous record
  // are hidden, not deleted.
  for (int32_t i = PageControl->PageCount() - 1; i >= 1; --i) PageControl->Pages(i)->SetTabVisible(false);
  FChanging = false;
  FPriorPage = 0;
  TkvBusinessObject* bo = BusinessObject;
  TkvToolbar* tb = MainToolbar;
  if (tb->tbRecent != nullptr)
    tb->tbRecent->SetEnabled(bo->RecentList != nullptr && bo->RecentList->Count() > 0);
  auto show = [&](TToolButton* b, bool v) {
    if (b != nullptr) tb->SetControlVisible(b, v);
  };
  show(tb->tbNewItems, bo->ActionsPresent(atRecord, atNewChild) || bo->ActionsPresent(atRecord, atNewLinkTableItem));
  show(tb->tbLinkTableItems, bo->ActionsPresent(atRecord, atLinkTableGrid));
  show(tb->tbActions, bo->ActionsPresent(atRecord, atAction));
  show(tb->tbGridItems, bo->ActionsPresent(atRecord, atChildGrid));
  show(tb->tbDashboards, bo->ActionsPresent(atRecord, atDashboard));
  show(tb->tbPrintReports, bo->ActionsPresent(atRecord, atReport));
  // Only a master object has extension pages. Each is shown or hidden by whether the extension
  // holds data for this record.
  if (auto* master = dynamic_cast<TkvMasterBO*>(bo)) {
    for (int32_t i = 0; i < master->ExtensionCount(); ++i) {
      TkvBusinessObject* ext = master->GetExtensionBO(i);
      const std::u16string caption = DataPageCaption(ext->TableName);
      if (ext->DataPresent())
        PageControl->ShowPage(caption, false);
      else
        PageControl->HidePage(caption);
    }
    // Ends on the master's data page whatever showing and hiding the extension pages did to the
    // selection, again without running the page handler.
    FChanging = true;
    FirstPage()->SetTabVisible(true);
    PageControl->SetActivePageIndex(0);
    FChanging = false;
  }
  // The hook runs last, so its code finds the pages and buttons already set for the record.
  if (OnLoadItems) OnLoadItems(this);
  TraceMessageFmt(u"\"%s\" %s: End of BusObjForm LoadItems", {ClassName(), IniName});
}

// DetailsPage has to run first, since it may make the viewer used below. The title, table and SQL
// are kept in fields as well, so they are set even when there is no viewer to run them.
void TkvBusObjForm::AuditTrailClick(TObject* /*Sender*/) {
  DetailsPage();
  DetailsTitle = AuditTrailTitle(BusinessObject->FullName());
  DetailsTableName = u"EditHistory";
  DetailsSQL = AuditTrailSQL(BusinessObject->GetTableNamesSQLStr(), RecordID());
  if (Dataviewer != nullptr) {
    Dataviewer->SetTableName(DetailsTableName);
    Dataviewer->Execute(DetailsSQL);
  }
  FirstPage()->SetTabVisible(true);
}

// Looks the name up with find, not with the index operator, so asking for an unknown table adds no
// empty entry to the map.
TkvChildDataGrid* TkvBusObjForm::ChildGrid(const std::u16string& aChildTableName) const {
  auto it = FChildGrids.find(aChildTableName);
  return it == FChildGrids.end() ? nullptr : it->second;
}

// Opens the child table's page for the current record, making the grid and its page on first use.
// On a later call aSQLStr is not used: the grid keeps the text it was made with and only runs it
// again with the current ID.
void TkvBusObjForm::ShowChildGrid(const std::u16string& aSendingTableName, const std::u16string& aChildTableName,
                                  const std::u16string& aSQLStr) {
  if (!FGUIBuilt) CreateGUI();
  const std::u16string caption = ChildPageCaption(aChildTableName);
  TkvChildDataGrid* grid = ChildGrid(aChildTableName);
  // A map entry alone does not prove that the grid still has its page. If the page is gone, a new
  // grid is made and takes over the entry.
  if (grid != nullptr && PageControl->PageByCaption(caption) != nullptr) {
    PageControl->SendFocusToPage(caption);
    grid->Execute(RecordID());
  } else {
    grid = new TkvChildDataGrid(this, u"");
    grid->SetSQLStr(aSQLStr);
    // The settings name joins both tables, so the same child table keeps a separate layout under
    // each master: "Clients" and "Orders" give "ClientsOrdersChildGrid".
    grid->SetIniName(aSendingTableName + aChildTableName + u"ChildGrid");
    grid->SetTableName(aChildTableName);
    FChildGrids[aChildTableName] = grid;
    TkvBusinessObject* child = BOByName(aChildTableName);
    TkvTabSheet* page =
        PageControl->AddTab(caption, grid, child != nullptr ? child->ImageIndex : -1, clNone, false);
    if (child != nullptr) page->SetColor(TColor(child->Color));
    PageControl->SendFocusToPage(caption);
    // Runs last, because it is what executes the SQL text set above; an empty text would raise.
    grid->Execute(RecordID());
  }
  FirstPage()->SetTabVisible(true);
}

void TkvBusObjForm::ShowLinkTableChildRecordsDetails(const std::u16string& aTableName, const std::u16string& aTitle,
                                                     const std::u16string& aSQLStr) {
  DetailsPage();
  if (BOByName(aTableName) != nullptr) {
    DetailsTableName = aTableName;
    DetailsLinkTable = BusinessObject->TableName;
  }
  DetailsTitle = aTitle;
  DetailsLinkID = RecordID();
  // aSQLStr is a Format pattern that receives the record's ID, so a percent sign meant literally
  // has to be doubled in it.
  DetailsSQL = Format(aSQLStr, {Variant(RecordID())});
  if (Dataviewer != nullptr) {
    Dataviewer->SetTableName(DetailsTableName);
    Dataviewer->Execute(DetailsSQL);
  }
  FirstPage()->SetTabVisible(true);
}

void TkvBusObjForm::ShowCommentsFileNotes(const std::u16string& aTitle) {
  DetailsPage();
  DetailsTitle = aTitle;
  DetailsSQL = CommentsFileNotesSQL(RecordID());
  if (Dataviewer != nullptr) Dataviewer->Execute(DetailsSQL);
  FirstPage()->SetTabVisible(true);
}

// An empty text still opens the page and sets the title but runs nothing. ViewLinkedRecordsClick
// relies on this when no source for the links SQL is installed.
void TkvBusObjForm::ShowLinks(const std::u16string& aTitle, const std::u16string& aSQLStr) {
  DetailsPage();
  DetailsLinkID = -1;
  DetailsTitle = aTitle;
  DetailsSQL = aSQLStr.empty() ? u"" : Format(aSQLStr, {Variant(RecordID())});
  if (Dataviewer != nullptr && !DetailsSQL.empty()) Dataviewer->Execute(DetailsSQL);
  FirstPage()->SetTabVisible(true);
}

// The page is already in front when the focus is set, so an exception from that last step is
// swallowed and costs only the focus.
void TkvBusObjForm::FocusOnFirstPage() {
  FirstPage()->SetTabVisible(true);
  PageControl->SetActivePageIndex(0);
  try {
    FirstPage()->setFocus();
  } catch (...) {
  }
}

namespace {

// One runner for all windows, empty until SetRecordImagesRunner is called. The menu items read it
// when clicked, so it may be installed or replaced after the menus are made.
TkvRecordImagesRunner& RecordImagesRunner() {
  static TkvRecordImagesRunner runner;
  return runner;
}

}  // namespace

void SetRecordImagesRunner(TkvRecordImagesRunner aRunner) { RecordImagesRunner() = std::move(aRunner); }

// The menu pointer doubles as the mark that the button exists, so repeated calls add no second
// one.
void TkvBusObjForm::AddImagesViewerButton() {
  if (pmImages != nullptr) return;
  pmImages = new TkvPopupMenu(this);
  // Makes one click handler per action. The action is captured by value because the handler runs
  // long after this method has returned.
  const auto run = [this](TkvRecordImagesAction aAction) {
    return [this, aAction](TObject*) {
      if (RecordImagesRunner()) RecordImagesRunner()(*this, aAction);
    };
  };
  pmImages->AddItem(u"Add One or More Images from disk", run(TkvRecordImagesAction::ImportFromDisk), u"", 58, true);
  pmImages->AddItem(u"Show Images Grid", run(TkvRecordImagesAction::ShowImagesGrid), u"", 24, true);
  pmImages->AddItem(u"Paste Current Clipboard-content into a New Image", run(TkvRecordImagesAction::PasteFromClipboard),
                    u"", 12, true);
  MainToolbar->AddDropButton(u"Images", 56, pmImages, kImagesHint);
}

// ---- The layout window ------------------------------------------------------------------------------------

TkvBusObjDBLayoutForm::TkvBusObjDBLayoutForm(TkvBusinessObject* aBusinessObject)
    : TkvBusObjForm(aBusinessObject, aBusinessObject) {
  ShowShortcutLinksBar = aBusinessObject->ShowShortcutLinksBar;
  MainToolbar->OnRequestPopOut = [this](TObject* s) { PopOutRequest(s); };
}

TkvBusObjDBLayoutForm::~TkvBusObjDBLayoutForm() = default;

// A window without a parent control stands on its own. Only then is its size fitted or saved,
// since a docked form is sized by the control that holds it.
bool TkvBusObjDBLayoutForm::Floating() const { return Parent() == nullptr; }

void TkvBusObjDBLayoutForm::SetWindowColor(TColor Value) { SetColor(Value); }

// The index follows the master's extension order, as CreateExtensionPages appends the layouts in
// that order. An index outside the range gives nullptr.
TkvDBLayout* TkvBusObjDBLayoutForm::DetailsLayout(int32_t aIndex) const {
  return aIndex >= 0 && aIndex < DetailsLayoutCount() ? FDetailsLayouts[size_t(aIndex)].second : nullptr;
}

// Made on first use and kept hidden, so a record without links shows no empty bar.
TkvShortcutLinksBar* TkvBusObjDBLayoutForm::ShortcutLinksBar() {
  if (FShortcutLinksBar == nullptr) {
    FShortcutLinksBar = new TkvShortcutLinksBar(this);
    FShortcutLinksBar->SetVisible(false);
  }
  return FShortcutLinksBar;
}

// Replaces the bar's buttons with those for the current record. The old ones go first, even when
// the SQL is empty and the bar is then hidden.
void TkvBusObjDBLayoutForm::RefreshShortcutLinks(const std::u16string& aAllLinksSQL) {
  TkvShortcutLinksBar* bar = ShortcutLinksBar();
  bar->Clear();
  if (aAllLinksSQL.empty()) {
    bar->SetVisible(false);
    return;
  }
  TkvQuery* q = DBExecQ();
  // Whatever statement was left in the query is dropped before the new one is set.
  q->CloseUnprepare();
  q->RefreshData(aAllLinksSQL, {Variant(RecordID())});
  // The rows are copied and the query closed before the first button is made, so building the bar
  // does not depend on the query staying open.
  std::vector<std::tuple<int32_t, int32_t, std::u16string>> rows;
  if (q->Active())
    for (q->First(); !q->Eof(); q->Next())
      rows.emplace_back(q->FieldByName(u"ID")->AsInteger(), q->FieldByName(u"ImageIndex")->AsInteger(),
                        q->FieldByName(u"TableName")->AsString());
  q->CloseUnprepare();
  bar->SetVisible(!rows.empty());
  for (const auto& [id, image, table] : rows) bar->AddLink(id, image, table);
}

// DataLayout is this class's own mark for a finished build, because the base class's flag is
// already set by the time the steps below run. The base goes first, as it makes the toolbar and
// the page that the layout is put on.
void TkvBusObjDBLayoutForm::CreateGUI() {
  if (DataLayout != nullptr) return;
  TkvBusObjForm::CreateGUI();
  TkvBusinessObject* bo = BusinessObject;
  TTabSheet* first = FirstPage();
  DataLayout = new TkvDBLayout(this, bo->Dataset(), bo->TableName);
  DataLayout->SetParent(first);
  DataLayout->SetAlign(alClient);
  // A color of 0 counts as none set, and the page keeps its own.
  if (bo->Color != 0) first->SetColor(TColor(bo->Color));
  // The master's summary goes on the first page; CreateExtensionPages makes the extensions'
  // summaries on their own pages.
  CreateSummaryPanel(bo->TableName, bo->SummaryScript(), first, bo->Dataset());
  if (auto* master = dynamic_cast<TkvMasterBO*>(bo); master != nullptr && master->ExtensionCount() > 0)
    CreateExtensionPages();
  CreateLinksMenu();
}

// Puts a read-only layout below the data of a page, driven by the summary script; without a script
// the page has none. It serves the master and each extension, but the macro always names the
// master's table, so an extension's script is also given the master's ID.
void TkvBusObjDBLayoutForm::CreateSummaryPanel(const std::u16string& aTableName, const std::u16string& aSummaryScript,
                                               TControl* aPage, TDataSet* aMaster) {
  if (aSummaryScript.empty()) return;
  // Every "[BO <this table>]" takes the record's ID.
  std::u16string script = aSummaryScript;
  const std::u16string macro = u"[BO " + BusinessObject->TableName + u"]";
  for (size_t at = 0;;) {
    size_t found = std::u16string::npos;
    // Compares at every position without regard to letter case, so "[bo clients]" is found as well
    // as "[BO Clients]".
    for (size_t i = at; i + macro.size() <= script.size(); ++i)
      if (CompareText(script.substr(i, macro.size()), macro) == 0) {
        found = i;
        break;
      }
    if (found == std::u16string::npos) break;
    // The "0:" makes every placeholder take the first argument, so a script that names the table
    // three times still needs just one ID.
    script.replace(found, macro.size(), u" %0:d ");
    // The inserted text is 6 characters long, so the search goes on right behind it.
    at = found + 6;
  }
  auto* layout = new TkvReadOnlyDBLayout(this, aTableName + u"RO", script, u"ID");
  // Owned by the layout, so the data source is freed together with it.
  auto* master = new TDataSource(layout);
  master->SetDataSet(aMaster);
  layout->SetMasterDatasource(master);
  layout->SetParent(aPage);
  layout->SetAlign(alBottom);
  layout->SetHeight(200);
  new TkvSplitter(aPage, alBottom);
  // If the record is already open, its ID is handed over at once, so the summary does not wait for
  // the next change of record.
  if (aMaster != nullptr && aMaster->Active())
    if (TField* f = aMaster->FindField(u"ID")) layout->SetID(f->AsInteger());
  // Only the master's panel is remembered here; those of the extensions are reached through their
  // pages.
  if (aTableName == BusinessObject->TableName) SummaryLayout = layout;
}

// Gives each extension a page, a layout, an "Add data" item and a "Delete" item. The extension's
// index ties them together: the items carry it in Tag and the handlers use it to fetch the object.
// The caller has made sure that the object is a master with at least one extension.
void TkvBusObjDBLayoutForm::CreateExtensionPages() {
  auto* master = dynamic_cast<TkvMasterBO*>(BusinessObject);
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < master->ExtensionCount(); ++i) names.push_back(master->GetExtensionBO(i)->TableName);
  pmDetailLayouts = new TkvPopupMenu(this);
  tbDetailData = MainToolbar->AddDropButton(u"Detail data", 40, pmDetailLayouts, DetailDataHint(names));
  MainToolbar->MoveTo(u"Detail data", 1);
  pmDelete = new TkvPopupMenu(this);
  for (int32_t i = 0; i < master->ExtensionCount(); ++i) {
    TkvBusinessObject* ext = master->GetExtensionBO(i);
    TMenuItem* add = pmDetailLayouts->AddItem(
        u"Add data for: " + ext->TableName,
        [this, master, i](TObject*) {
          // The page appears only if the detail record was really inserted.
          if (master->InsertDetailRecord(i, RecordID()))
            PageControl->ShowPage(DataPageCaption(master->GetExtensionBO(i)->TableName), false);
        },
        u"", ext->ImageIndex, true);
    // The popup handler reads this index back to find the item's extension.
    add->Tag = i;
    TkvTabSheet* page = PageControl->AddTab(DataPageCaption(ext->TableName), nullptr, ext->ImageIndex,
                                            ext->Color != 0 ? TColor(ext->Color) : clNone, false);
    page->SetName(ext->TableName + u"EF");
    auto* layout = new TkvDBLayout(this, ext->Dataset(), u"DataLayout" + ext->TableName);
    layout->SetParent(page);
    layout->SetAlign(alClient);
    FDetailsLayouts.emplace_back(ext->TableName, layout);
    CreateSummaryPanel(ext->TableName, ext->SummaryScript(), page, ext->Dataset());
    TMenuItem* del = pmDelete->AddItem(
        u"Delete: " + ext->TableName,
        [this, ext](TObject*) {
          if (ext->Delete()) PageControl->HidePage(DataPageCaption(ext->TableName));
        },
        u"", ext->ImageIndex, true);
    del->Tag = i;
  }
  // Shared by both menus. An item is enabled when the master has a stored record and the
  // extension's data is present or absent as aWhenData asks. For an extension that has data, "Add
  // data" (false) is off and "Delete" (true) is on. Without a master record all items are off and
  // the user is told to post it first.
  auto enable = [this, master](TkvPopupMenu* aMenu, bool aWhenData) {
    const bool record = RecordID() > 0;
    if (!record) ShowMessage(kPostMasterFirst);
    for (int32_t i = 0; i < aMenu->Items()->Count(); ++i) {
      TMenuItem* item = aMenu->Items()->Items(i);
      item->Enabled = record && master->GetExtensionBO(int32_t(item->Tag))->DataPresent() == aWhenData;
    }
  };
  pmDetailLayouts->OnPopup = [this, enable](TObject*) { enable(pmDetailLayouts, false); };
  pmDelete->OnPopup = [this, enable](TObject*) { enable(pmDelete, true); };
  // The Delete button's main part deletes the master; its menu the extensions.
  tbDelete->SetDropDownMenu(pmDelete);
  tbDelete->SetDropDown(true);
}

// Offers, for each object that accepts links, a new linked record and a link to the record open
// there. The captions carry the table names and the handlers read them back, so their wording has
// to match the functions that take the table out again.
void TkvBusObjDBLayoutForm::CreateLinksMenu() {
  if (!BusinessObject->CreatesLinks) return;
  pmLinks = new TkvPopupMenu(this);
  std::vector<TkvBusinessObject*> accepting;
  // The added comma ends the last name too, so the loop needs no special case after it. "Clients,
  // Orders" becomes "Clients, Orders," and yields "Clients" and " Orders".
  const std::u16string list = DBObject()->BOsAcceptingLinksList() + u",";
  for (size_t from = 0, comma = list.find(u','); comma != std::u16string::npos;
       from = comma + 1, comma = list.find(u',', from)) {
    std::u16string name = list.substr(from, comma - from);
    // Trims both ends. For a piece of blanks only, this empties the string and the next line
    // erases from position 0, so nothing is out of range.
    name.erase(0, name.find_first_not_of(u" \r\n\t"));
    name.erase(name.find_last_not_of(u" \r\n\t") + 1);
    // Names without a business object are dropped, so a stale entry in the list makes no menu
    // item.
    if (TkvBusinessObject* bo = BOByName(name)) accepting.push_back(bo);
  }
  if (!accepting.empty()) {
    for (TkvBusinessObject* bo : accepting)
      pmLinks->AddItem(AddNewLinkedCaption(bo->TableName), [this](TObject* s) { AddNewLinkedRecordClick(s); }, u"",
                       bo->ImageIndex, true);
    pmLinks->AddSpacer();
    // The object's own table is left out here, because its open record is the very one in this
    // window and the link would lead back to it.
    for (TkvBusinessObject* bo : accepting)
      if (bo->TableName != BusinessObject->TableName)
        pmLinks->AddItem(AddLinkToOpenCaption(bo->TableName), [this](TObject* s) { AddLinkToOpenRecordClick(s); },
                         u"", bo->ImageIndex, true);
    pmLinks->AddSpacer();
    pmLinks->AddItem(kViewLinkedRecords, [this](TObject* s) { ViewLinkedRecordsClick(s); }, u"", 144, true);
  }
  pmLinks->OnPopup = [this](TObject* s) { LinksPopup(s); };
  tbLinks = MainToolbar->AddDropButton(u"Links", 294, pmLinks, kLinksHint);
}

// Only the items that link to an open record give a table name here; the others are skipped and
// stay as they are. Such an item is enabled when the other object is active on a record with an ID
// above 0.
void TkvBusObjDBLayoutForm::LinksPopup(TObject* /*Sender*/) {
  for (int32_t i = 0; i < pmLinks->Items()->Count(); ++i) {
    TMenuItem* item = pmLinks->Items()->Items(i);
    const std::u16string table = TableOfAddLinkToOpenCaption(item->Caption());
    if (table.empty()) continue;
    TkvBusinessObject* other = BOByName(table);
    item->Enabled = other != nullptr && other->Active() && other->GetID() > 0;
  }
}

void TkvBusObjDBLayoutForm::AddLinkRow(const std::u16string& aEndTable, int32_t aEndID) {
  // The row is written with bound values, whatever the Links object's level.
  TkvQuery* q = DBExecQ();
  q->CloseUnprepare();
  q->SQL()->SetText(
      u" INSERT INTO Links (StartTable, StartID, EndTable, EndID) VALUES (:StartTable, :StartID, :EndTable, :EndID) ");
  q->Prepare();
  q->ParamByName(u"StartTable")->SetValue(Variant(BusinessObject->TableName));
  q->ParamByName(u"StartID")->SetValue(Variant(RecordID()));
  q->ParamByName(u"EndTable")->SetValue(Variant(aEndTable));
  q->ParamByName(u"EndID")->SetValue(Variant(aEndID));
  try {
    q->ExecSQL();
  } catch (const std::exception& e) {
    // The query is released before the message is shown, so it is not held while the user reads.
    q->CloseUnprepare();
    ShowMessage(ZQBFromUtf8(e.what()));
    return;
  }
  q->CloseUnprepare();
  // An open Links object is read again so that it shows the new row; a closed one is left closed.
  if (TkvBusinessObject* links = BOByName(u"Links"); links != nullptr && links->Active()) links->Refresh();
}

// The table comes from the clicked item's caption. Nothing is inserted if the sender is no menu
// item or the caption leads to no object.
void TkvBusObjDBLayoutForm::AddNewLinkedRecordClick(TObject* Sender) {
  auto* item = dynamic_cast<TMenuItem*>(Sender);
  if (item == nullptr) return;
  TkvBusinessObject* other = BOByName(TableOfAddNewLinkedCaption(item->Caption()));
  if (other == nullptr) return;
  other->Insert();
  other->StartEditing();
  // The new record is posted so that the link names an ID that stays.
  other->Post();
  AddLinkRow(other->TableName, other->GetID());
}

// Looks for an existing link before adding one. Without one the row is written at once; with one
// the user chooses between opening it, adding a second and doing nothing.
void TkvBusObjDBLayoutForm::AddLinkToOpenRecordClick(TObject* Sender) {
  auto* item = dynamic_cast<TMenuItem*>(Sender);
  if (item == nullptr) return;
  TkvBusinessObject* other = BOByName(TableOfAddLinkToOpenCaption(item->Caption()));
  // Tested again although LinksPopup does so too, because the other object's record is what the
  // link will name.
  if (other == nullptr || !other->Active() || other->GetID() <= 0) return;
  const int32_t otherID = other->GetID();
  TkvQuery* q = DBExecQ();
  q->CloseUnprepare();
  q->RefreshData(DuplicateLinkSQL(RecordID(), otherID));
  // Stays -1 when the query is inactive or returns no row, and that means no link exists.
  int32_t existing = -1;
  if (q->Active() && !q->Eof()) existing = q->FieldByName(u"ID")->AsInteger();
  q->CloseUnprepare();
  if (existing < 0) {
    AddLinkRow(other->TableName, otherID);
    return;
  }
  TkvDialogService* dialogs = DialogService();
  // The choice is the position in the list: 0 shows the existing link, 1 adds another, 2 does
  // nothing. Without a dialog service the choice is 2, so no second link is written unasked.
  const int32_t choice =
      dialogs == nullptr
          ? 2
          : dialogs->SelectItemFromList({kShowExistingLink, kAddNewLink, kExitNoAction}, 0,
                                        Format(kLinkExistsCaption, {Variant(BusinessObject->TableName),
                                                                    Variant(other->TableName)}));
  if (choice == 0) {
    if (TkvBusinessObject* links = BOByName(u"Links")) links->SetID(existing);
  } else if (choice == 1) {
    AddLinkRow(other->TableName, otherID);
  }
}

// The hook through which the recent menu starts a search; empty until InstallBusObjForms sets it,
// and emptied again by ReleaseBusObjForms.
std::function<void(TkvBusinessObject*)>& RecordSearchRunner() {
  static std::function<void(TkvBusinessObject*)> runner;
  return runner;
}

// Supplies the links SQL for a business object. It is set and cleared together with the search
// runner, so users have to test it before calling.
std::function<std::u16string(TkvBusinessObject*)>& LinksListSQLSource() {
  static std::function<std::u16string(TkvBusinessObject*)> source;
  return source;
}

void TkvBusObjDBLayoutForm::ViewLinkedRecordsClick(TObject* /*Sender*/) {
  const std::u16string sql = LinksListSQLSource() ? LinksListSQLSource()(BusinessObject) : u"";
  ShowLinks(u"Links data for " + BusinessObject->FullName(), sql);
}

// Runs the custom set-up once per window and needs an open dataset. The returns end only this
// class's part: the derived versions continue with their own steps on every call and need their
// own guards against doing things twice.
void TkvBusObjDBLayoutForm::LoadCustomControlsAndRTTIMethods() {
  TkvLiveQuery* d = BusinessObject->Dataset();
  if (d == nullptr || !d->Active()) {
    ShowTimedMessage(kQueryNotActive);
    return;
  }
  if (LUsLoaded) return;
  // Set only after the test for an active dataset, so a call that came too early does not use up
  // the single run.
  LUsLoaded = true;
  AfterCreate();
  if (OnLoadCustomControlsAndRTTIMethods) OnLoadCustomControlsAndRTTIMethods(this);
}

// The custom controls are added before the layouts load their settings, so the saved arrangement
// can take them into account. The extensions' layouts load theirs after the master's.
void TkvBusObjDBLayoutForm::LoadSettings() {
  TkvBusObjForm::LoadSettings();
  LoadCustomControlsAndRTTIMethods();
  if (DataLayout != nullptr) DataLayout->LoadSettings();
  for (auto& [name, layout] : FDetailsLayouts) layout->LoadSettings();
  TkvMemIni* ini = Ini();
  // Without a saved height the default is the layout's height plus 150: a layout of 400 gives 550.
  UnparentedHeight = ini->ReadInteger(u"FormSettings", u"UnparentedHeight",
                                      (DataLayout != nullptr ? DataLayout->Height() : Height()) + 150);
  UnparentedTop = ini->ReadInteger(u"FormSettings", u"UnparentedTop", Top());
  UnparentedLeft = ini->ReadInteger(u"FormSettings", u"UnparentedLeft", Left());
  UnparentedWidth = ini->ReadInteger(u"FormSettings", u"UnparentedWidth", Width());
  // A stored width is the sign that the user's size was saved before. The two fitting methods then
  // leave the window alone.
  UnparentedSizeSaved = ini->ValueExists(u"FormSettings", u"UnparentedWidth");
}

// The window's bounds are written only while it floats, as those of a docked form belong to its
// parent. SettingsLoaded is asked first, so a window that never read its settings does not
// overwrite the stored ones.
void TkvBusObjDBLayoutForm::SaveSettings() {
  if (SettingsLoaded && Floating()) {
    TkvMemIni* ini = Ini();
    ini->WriteInteger(u"FormSettings", u"UnparentedHeight", Height());
    ini->WriteInteger(u"FormSettings", u"UnparentedTop", Top());
    ini->WriteInteger(u"FormSettings", u"UnparentedLeft", Left());
    ini->WriteInteger(u"FormSettings", u"UnparentedWidth", Width());
  }
  TkvBusObjForm::SaveSettings();
}

// Widens a floating window until every toolbar button shows; it never narrows one. Runs on the
// first floating show and again, through the toolbar's event filter, whenever the buttons change.
void TkvBusObjDBLayoutForm::FitToToolbar() {
  if (UnparentedSizeSaved || MainToolbar == nullptr || !Floating()) return;
  // Sized by the user since the last fit: theirs.
  if (FFittedWidth > 0 && Width() != FFittedWidth) return;
  const int32_t sw = Screen()->Width();
  // Four fifths of the screen: 1920 gives 1920 - 384 = 1536.
  const int32_t widest = sw - sw / 5;
  // The bar's layout asks for the room of every button shown.
  const int32_t wanted = MainToolbar->sizeHint().width() + (Width() - MainToolbar->width());
  if (Width() < wanted && Width() < widest) {
    SetWidth(std::min(wanted, widest));
    // Wider, it stays inside the screen's available area.
    KeepInScreenArea(*this);
  }
  // Recorded even when nothing was widened, because the next call compares with it to see whether
  // the user has changed the width.
  FFittedWidth = Width();
}

// Only ever adds height. If the layout asks for 500 and has 420, the window grows by 80 and is
// then kept within the screen.
void TkvBusObjDBLayoutForm::FitToDataLayout() {
  if (UnparentedSizeSaved || DataLayout == nullptr || !Floating()) return;
  const int32_t missing = DataLayout->sizeHint().height() - DataLayout->height();
  if (missing <= 0) return;
  SetHeight(Height() + missing);
  KeepInScreenArea(*this);
}

void TkvBusObjDBLayoutForm::DoShow() {
  TkvBusObjForm::DoShow();
  // A docked show returns before SizeSetUp is set, so the sizing still takes place the first time
  // the window floats.
  if (SizeSetUp || !Floating()) return;
  const int32_t sw = Screen()->Width(), sh = Screen()->Height();
  // A height of 0 or one that does not fit the screen sets the whole saved position aside, not
  // just the height.
  if (UnparentedHeight > 0 && UnparentedHeight < sh) {
    int32_t top = Top(), left = Left(), width = Width();
    if (UnparentedTop > 0) top = UnparentedTop;
    // A window saved below the present screen is brought back: with a height of 1080, a top of
    // 1300 becomes 100. The left edge is treated in the same way.
    if (UnparentedTop > sh) top = 100;
    if (UnparentedLeft > 0) left = UnparentedLeft;
    if (UnparentedLeft > sw) left = 100;
    if (UnparentedWidth > sw) width = sw - sw / 5;
    SetBounds(left, top, width, UnparentedHeight);
  }
  FitToDataLayout();
  // A first show without a saved size: as wide as the toolbar, so that
  // none of its buttons hides behind its overflow button (at most four
  // fifths of the screen); the record's actions add buttons after the
  // show, each measured again until the user sizes the window.
  if (!UnparentedSizeSaved && MainToolbar != nullptr) {
    FitToToolbar();
    // One filter per window; a second would run each fit twice.
    if (FToolbarFit == nullptr) {
      FToolbarFit = new TToolbarFit(this, [this] { FitToToolbar(); });
      MainToolbar->installEventFilter(FToolbarFit);
    }
  }
  SizeSetUp = true;
}

void TkvBusObjDBLayoutForm::tbCloseClick(TObject* Sender) {
  if (!Editing(BusinessObject) && Floating()) {
    UnparentedHeight = Height();
    UnparentedTop = Top();
    UnparentedLeft = Left();
  }
  TkvBusObjForm::tbCloseClick(Sender);
}

void TkvBusObjDBLayoutForm::tbDeleteClick(TObject* Sender) {
  // A record marked complete is not deleted. A table without that field, an empty value or an
  // inactive object does not stop the deletion.
  TField* complete = BusinessObject->Active() ? BusinessObject->FindField(u"Complete") : nullptr;
  if (complete != nullptr && !complete->IsNull() && complete->AsBoolean()) {
    ShowTimedMessage(kMarkedComplete);
    return;
  }
  TkvBusObjForm::tbDeleteClick(Sender);
  // If the window is still on screen after the base class's work, its pages and buttons are set
  // anew for the record now current.
  if (isVisible()) LoadItems();
}

// The base class inserts the record, then the pages are loaded for it. An exception from loading
// or focusing is swallowed, since the record has already been inserted and the user can go on with
// it.
void TkvBusObjDBLayoutForm::tbNewClick(TObject* Sender) {
  TkvBusObjForm::tbNewClick(Sender);
  JustBeforeShow();
  try {
    LoadItems();
    if (DataLayout != nullptr) DataLayout->setFocus();
  } catch (...) {
  }
}

void TkvBusObjDBLayoutForm::tbPostClick(TObject* Sender) { TkvBusObjForm::tbPostClick(Sender); }

void TkvBusObjDBLayoutForm::AddNewMenuItem(const std::u16string& aChildTableName, TNotifyEvent aOnClick) {
  TkvBusinessObject* child = BOByName(aChildTableName);
  BusinessObject->AddNewItemAction(aChildTableName, child != nullptr ? child->ImageIndex : -1, false,
                                   std::move(aOnClick));
}

void TkvBusObjDBLayoutForm::PopOutRequest(TObject* /*Sender*/) {
  if (BusinessObject->Parent() != nullptr)
    BusinessObject->SetParent(nullptr);
  else
    ShowMessage(kAlreadyFloating);
}

// ---- Per-table actions ------------------------------------------------------------------------------------

void TkvFrameworkForm::LoadCustomControlsAndRTTIMethods() {
  // The base version runs its set-up only once, but the steps below run on every call. The images
  // button and the table actions therefore check for themselves whether they are already there.
  TkvBusObjDBLayoutForm::LoadCustomControlsAndRTTIMethods();
  TraceMessageFmt(u"\"%s\" %s: Start of LiveForm LoadCustomControlsAndRTTIMethods", {ClassName(), IniName});
  if (BusinessObject->LinkToImages) AddImagesViewerButton();
  // The tag tells whose action it is: 0 for the master, 1 for the first extension, 2 for the
  // second. InvokeRTTIAction subtracts 1 to get back to the extension's index.
  AddTableActions(BusinessObject->TableName, 0);
  if (auto* master = dynamic_cast<TkvMasterBO*>(BusinessObject))
    for (int32_t i = 0; i < master->ExtensionCount(); ++i)
      AddTableActions(master->GetExtensionBO(i)->TableName, i + 1);
  TraceMessageFmt(u"\"%s\" %s: End of FrameworkForm LoadItems", {ClassName(), IniName});
}

// Turns the methods registered for a table's classes into record actions of its business object.
// One dataset class is used, the first that exists, followed by every window class that exists.
void TkvFrameworkForm::AddTableActions(const std::u16string& aTableName, int32_t aTag) {
  TkvBusinessObject* bo = BOByName(aTableName);
  if (bo == nullptr) return;
  std::vector<std::u16string> classes;
  if (const std::u16string d = FirstExistingClass(DatasetClassNames(aTableName)); !d.empty()) classes.push_back(d);
  for (const std::u16string& w : WindowClassNames(aTableName))
    if (ClassExists(w)) classes.push_back(w);
  for (const std::u16string& c : classes) {
    for (const std::u16string& method : ClassOwnMethods(c)) {
      if (!IsActionMethod(method)) continue;
      // The caption is made from the method's name and is turned back into it on the click, so the
      // two conversions have to stay each other's inverse.
      const std::u16string caption = MethodCaption(method);
      // An action already there (a reload) is not added twice.
      bool present = false;
      for (int32_t i = 0; i < bo->ActionsList->Count(); ++i)
        if (TkvAction* a = bo->ActionsList->KvAction(i);
            a != nullptr && a->ActionType == atAction && a->Caption() == caption && a->LinkTable == aTableName &&
            a->ActionTarget == atRecord && a->Tag == aTag && a->Description == c)
          present = true;
      if (present) continue;
      // A failure is traced and costs only this one action; the remaining methods are still added.
      try {
        TkvAction* a = bo->AddAction(caption, [this](TObject* s) { InvokeRTTIAction(s); }, atAction, atRecord, 0, -1);
        a->LinkTable = aTableName;
        a->Tag = aTag;
        // Holds the class name, which the test above compares, so methods of the same name in two
        // classes count as different actions.
        a->Description = c;
      } catch (const std::exception& e) {
        TraceMessage(u"Per-table action not added: " + ZQBFromUtf8(e.what()));
      }
    }
  }
}

// Finds the object by the action's tag and the method by its caption, then looks in the dataset
// class before the window class. A name found in both therefore runs on the dataset. If neither
// has it, the user is told.
void TkvFrameworkForm::InvokeRTTIAction(TObject* Sender) {
  auto* action = dynamic_cast<TkvAction*>(Sender);
  if (action == nullptr) return;
  // Tag 0 gives -1 and means the master itself; tag 2 gives 1, the second extension.
  const int32_t index = int32_t(action->Tag) - 1;
  TkvBusinessObject* bo = BusinessObject;
  if (index >= 0) {
    auto* master = dynamic_cast<TkvMasterBO*>(BusinessObject);
    if (master == nullptr || index >= master->ExtensionCount()) return;
    bo = master->GetExtensionBO(index);
  }
  const std::u16string method = CaptionMethod(action->Caption());
  const std::u16string datasetClass = FirstExistingClass(DatasetClassNames(bo->TableName));
  if (!datasetClass.empty() && ClassHasMethod(datasetClass, method)) {
    // The instance must suit the class: a method of a dataset class is run on the object's
    // dataset, one of a window class on this window.
    InvokeClassMethod(datasetClass, method, bo->Dataset());
    return;
  }
  const std::u16string windowClass = FirstExistingClass(WindowClassNames(bo->TableName));
  if (!windowClass.empty() && ClassHasMethod(windowClass, method)) {
    // An extension's operations run on the master's window.
    InvokeClassMethod(windowClass, method, this);
    return;
  }
  ShowMessage(Format(kUnableToFindMethod, {Variant(method)}));
}

void TkvLinkTableForm::LoadCustomControlsAndRTTIMethods() {
  TkvFrameworkForm::LoadCustomControlsAndRTTIMethods();
  AddLinkTableCombo();
}

// Does nothing unless the dataset has both link columns. It may be called repeatedly: the columns
// are hidden each time, but the combo is made only once.
void TkvLinkTableForm::AddLinkTableCombo() {
  if (DataLayout == nullptr) return;
  TkvLiveQuery* d = BusinessObject->Dataset();
  if (d == nullptr || d->FindField(u"LinkTable") == nullptr || d->FindField(u"LinkID") == nullptr) return;
  // The two link columns give way to one combo naming the linked record
  // (hidden again once the layout's own editors and arrangement are in).
  DataLayout->HideItemByFieldName(u"LinkTable");
  DataLayout->HideItemByFieldName(u"LinkID");
  if (LinkTableCombo != nullptr) return;
  LinkTableCombo = new TkvLinkTableCombo(DataLayout, true, u"LinkTable", u"LinkID");
  LinkTableCombo->SetName(u"LinkTableCombo");
  LinkTableCombo->SetDataSource(DataLayout->Datasource);
  DataLayout->AddControl(LinkTableCombo, true, false);
}

// The base class loads the layouts' saved settings, which may bring the link columns back, so the
// combo's method runs again afterwards to hide them.
void TkvLinkTableForm::LoadSettings() {
  TkvFrameworkForm::LoadSettings();
  AddLinkTableCombo();
}

// The window's caption names the linked record, so it is set anew for each record. With an
// inactive object or a missing column it is built from "" and 0.
void TkvLinkTableForm::LoadItems() {
  TkvFrameworkForm::LoadItems();
  TField* table = BusinessObject->Active() ? BusinessObject->FindField(u"LinkTable") : nullptr;
  TField* id = BusinessObject->Active() ? BusinessObject->FindField(u"LinkID") : nullptr;
  SetCaption(LinkTableWindowCaption(BusinessObject->TableName, table != nullptr ? table->AsString() : u"",
                                    id != nullptr ? id->AsInteger() : 0));
}

// ---- The holder -------------------------------------------------------------------------------------------

TkvBusObjWindowHolder::TkvBusObjWindowHolder(TComponent* aOwner, TkvBusObjFormMaker aMaker)
    : TkvHolderWindow(aOwner), FMaker(std::move(aMaker)) {}

// The holder stops listening before it deletes the form, so the deletion does not call back into a
// holder that is itself being destroyed.
TkvBusObjWindowHolder::~TkvBusObjWindowHolder() {
  if (FForm != nullptr) {
    FForm->RemoveFreeNotification(this);
    delete FForm;
  }
}

// If the form is freed by someone else, the pointer is cleared here. The next Form call then makes
// a new one instead of using a dead pointer.
void TkvBusObjWindowHolder::Notification(TComponent* AComponent, TOperation Operation) {
  TkvHolderWindow::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FForm) FForm = nullptr;
}

// Makes the form when it is first needed and asks to be told when it is freed. Methods that must
// not create a window, such as Visible and Close, read FForm directly. Without a business object
// the result is nullptr.
TkvBusObjDBLayoutForm* TkvBusObjWindowHolder::Form() {
  if (FForm == nullptr && BusinessObject != nullptr) {
    FForm = FMaker(BusinessObject);
    FForm->FreeNotification(this);
  }
  return FForm;
}

void TkvBusObjWindowHolder::Show() {
  TkvHolderWindow::Show();
  if (TkvBusObjDBLayoutForm* f = Form()) {
    // An empty caption leaves the form with its own.
    if (!Caption.empty()) f->SetCaption(Caption);
    f->Show();
  }
}

// Asks the form itself, not FVisible, so a window the user has closed counts as hidden.
bool TkvBusObjWindowHolder::Visible() const { return FForm != nullptr && FForm->isVisible(); }

// Showing goes through Show and may make the form; hiding touches only a form that already exists.
void TkvBusObjWindowHolder::SetVisible(bool Value) {
  FVisible = Value;
  if (Value)
    Show();
  else if (FForm != nullptr)
    FForm->SetVisible(false);
}

bool TkvBusObjWindowHolder::CanFocus() const { return Visible(); }

void TkvBusObjWindowHolder::Close() {
  TkvHolderWindow::Close();
  if (FForm != nullptr) FForm->Close();
}

void TkvBusObjWindowHolder::LoadItems() {
  if (TkvBusObjDBLayoutForm* f = Form()) f->LoadItems();
}

// A null parent makes the form float. Only a docked form is aligned to fill its parent, as a
// floating one keeps its own bounds.
void TkvBusObjWindowHolder::SetParentControl(TObject* Parent) {
  TkvHolderWindow::SetParentControl(Parent);
  if (TkvBusObjDBLayoutForm* f = Form()) {
    f->SetParent(dynamic_cast<TControl*>(Parent));
    if (Parent != nullptr) f->SetAlign(alClient);
  }
}

// Like the two methods after it, this makes the form if needed and returns false only when there
// is none to show the data in.
bool TkvBusObjWindowHolder::ShowLinkTableChildRecordsDetails(const std::u16string& aLinkTable,
                                                            const std::u16string& aTitle, const std::u16string& aSQL) {
  TkvBusObjDBLayoutForm* f = Form();
  if (f == nullptr) return false;
  f->ShowLinkTableChildRecordsDetails(aLinkTable, aTitle, aSQL);
  return true;
}

bool TkvBusObjWindowHolder::ShowChildGrid(const std::u16string& aTable, const std::u16string& aLinkTable,
                                          const std::u16string& aSQL) {
  TkvBusObjDBLayoutForm* f = Form();
  if (f == nullptr) return false;
  f->ShowChildGrid(aTable, aLinkTable, aSQL);
  return true;
}

bool TkvBusObjWindowHolder::ShowCommentsFileNotes(const std::u16string& aTitle) {
  TkvBusObjDBLayoutForm* f = Form();
  if (f == nullptr) return false;
  f->ShowCommentsFileNotes(aTitle);
  return true;
}

// The state is passed on only to an existing form; a change of edit state is no reason to make a
// window.
void TkvBusObjWindowHolder::SetDataButtons(bool aEnabled) {
  TkvHolderWindow::SetDataButtons(aEnabled);
  if (FForm != nullptr) FForm->SetDataButtons(aEnabled);
}

// Reaches the form through the object's holder and makes it if it does not exist yet. The result
// is nullptr for a holder of another class.
TkvBusObjDBLayoutForm* BusObjFormOf(TkvBusinessObject* aBusinessObject) {
  if (aBusinessObject == nullptr) return nullptr;
  auto* holder = dynamic_cast<TkvBusObjWindowHolder*>(aBusinessObject->HolderForm());
  return holder != nullptr ? holder->Form() : nullptr;
}

// ---- Installing -------------------------------------------------------------------------------------------

namespace {

// The record-opening hooks in front of the business objects' own.
class TFormsBOHooks : public TkvBusinessObjectHooks {
 public:
  // The hooks that were in place before. Everything except opening and inserting a record is
  // passed on to them; without them the answers are neutral: false, -1, an empty text or an empty
  // list.
  TkvBusinessObjectHooks* Inner = nullptr;
  bool Exists(const std::u16string& T) override { return Inner != nullptr && Inner->Exists(T); }
  int32_t ImageIndex(const std::u16string& T) override { return Inner != nullptr ? Inner->ImageIndex(T) : -1; }
  bool IsExtension(const std::u16string& T) override { return Inner != nullptr && Inner->IsExtension(T); }
  void PostIfCurrent(const std::u16string& T, int32_t ID) override {
    if (Inner != nullptr) Inner->PostIfCurrent(T, ID);
  }
  void CheckPostEverything() override {
    if (Inner != nullptr) Inner->CheckPostEverything();
  }
  int32_t CurrentID(const std::u16string& T) override { return Inner != nullptr ? Inner->CurrentID(T) : -1; }
  void AddToRecentList(const std::u16string& T, const std::u16string& N, int32_t ID, bool C) override {
    if (Inner != nullptr) Inner->AddToRecentList(T, N, ID, C);
  }
  void PreviewReport(const std::u16string& R, const std::u16string& L, int32_t V) override {
    if (Inner != nullptr) Inner->PreviewReport(R, L, V);
  }
  std::u16string ObjectText(const std::u16string& T, const std::u16string& W) override {
    return Inner != nullptr ? Inner->ObjectText(T, W) : u"";
  }
  void RefreshSearches(const std::u16string& T) override {
    if (Inner != nullptr) Inner->RefreshSearches(T);
  }
  void PopulateSearches() override {
    if (Inner != nullptr) Inner->PopulateSearches();
  }
  // The record in its window.
  void OpenRecord(const std::u16string& T, int32_t ID) override {
    TkvBusinessObject* bo = BOByName(T);
    if (bo == nullptr) return;
    // The object is moved to the record before it is shown, so the window comes up with the right
    // data.
    bo->SetID(ID);
    bo->Show();
  }
  void InsertRecord(const std::u16string& T) override {
    TkvBusinessObject* bo = BOByName(T);
    // The object's insert shows its window.
    if (bo != nullptr) bo->Insert();
  }
  std::vector<TkvResourceEntry> CachedResources(bool R) override {
    return Inner != nullptr ? Inner->CachedResources(R) : std::vector<TkvResourceEntry>{};
  }
};

// A static object, so the pointer given to SetBusinessObjectHooks stays valid, and installing and
// releasing can recognise it by its address.
TFormsBOHooks& FormsHooks() {
  static TFormsBOHooks hooks;
  return hooks;
}

// Each request for the class makes a new holder with its own copy of the form maker. The form
// itself is made later, when the holder first needs it.
void RegisterHolder(const std::u16string& aName, TkvBusObjFormMaker aMaker) {
  RegisterClassMaker(aName, [aMaker](TComponent* Owner, const std::u16string&) -> TComponent* {
    return new TkvBusObjWindowHolder(Owner, aMaker);
  });
}

// Registers a query class under its name together with the methods that may be called by name.
// Each call casts the instance to Q first, so an object of another class is ignored.
template <class Q>
void RegisterQueryMethods(const std::u16string& aClass, std::initializer_list<std::pair<const char16_t*, void (Q::*)()>> aMethods) {
  RegisterClassMaker(aClass, [](TComponent* Owner, const std::u16string& Table) -> TComponent* {
    return new Q(Owner, Table);
  });
  // The method pointer is copied into each handler by name, because C++ before C++20 does not let
  // a lambda capture a structured binding directly.
  for (const auto& [name, method] : aMethods)
    RegisterClassMethod(aClass, name, [method = method](TObject* Instance) {
      if (auto* q = dynamic_cast<Q*>(Instance)) (q->*method)();
    });
}

}  // namespace

// The class name is built from the table's: "Clients" is registered as
// "uFrameworkForms.TClientsFF", the name under which a table's own window is then looked up.
void RegisterTableWindow(const std::u16string& aTableName, TkvBusObjFormMaker aMaker) {
  RegisterHolder(u"uFrameworkForms.T" + aTableName + u"FF", std::move(aMaker));
}

// Makes the windows and query classes known by name and puts the record-opening hooks in front of
// the present ones. ReleaseBusObjForms undoes these steps.
void InstallBusObjForms() {
  RegisterHolder(u"uFrameworkForms.TkvFrameworkForm",
                 [](TkvBusinessObject* bo) -> TkvBusObjDBLayoutForm* { return new TkvFrameworkForm(bo); });
  RegisterHolder(u"uFrameworkForms.TkvLinkTableForm",
                 [](TkvBusinessObject* bo) -> TkvBusObjDBLayoutForm* { return new TkvLinkTableForm(bo); });
  using B = TBusinessObjectsQ;
  // The strings are the names the per-table actions search for and build their captions from, so
  // each has to be kept in step with the method beside it.
  RegisterQueryMethods<B>(u"uDB.TBusinessObjectsQ",
                          {{u"Add_Status_Records", &B::Add_Status_Records},
                           {u"Add_Types_Records", &B::Add_Types_Records},
                           {u"Generate_Default_Scripts", &B::Generate_Default_Scripts},
                           {u"Generate_Default_Searches", &B::Generate_Default_Searches},
                           {u"Generate_Default_Database_Views", &B::Generate_Default_Database_Views},
                           {u"Generate_Default_Diary_Script", &B::Generate_Default_Diary_Script},
                           {u"List_Business_Object_Contents", &B::List_Business_Object_Contents},
                           {u"Reverse_Engineer_Business_Object_To_SQL", &B::Reverse_Engineer_Business_Object_To_SQL},
                           {u"Show_Edit_Form", &B::Show_Edit_Form},
                           {u"Show_All_SQL_Scripts", &B::Show_All_SQL_Scripts},
                           {u"Test_All_SQL_Scripts", &B::Test_All_SQL_Scripts}});
  using S = TSearchesQ;
  RegisterQueryMethods<S>(u"uDB.TSearchesQ",
                          {{u"Refresh_Searches", &S::Refresh_Searches},
                           {u"Show_BusinessObjects_View_Script", &S::Show_BusinessObjects_View_Script},
                           {u"Test_All_Searches_For_This_LinkTable", &S::Test_All_Searches_For_This_LinkTable},
                           {u"Test_ALL_Searches_Whole_DB", &S::Test_ALL_Searches_Whole_DB},
                           {u"Test_SQLStr_WHERE_Script", &S::Test_SQLStr_WHERE_Script}});
  TFormsBOHooks& hooks = FormsHooks();
  // On a second call the hooks are already in front. Without this test they would take themselves
  // as Inner and every forwarded call would recurse without end.
  if (BusinessObjectHooks() != &hooks) {
    // The old hooks are stored before the new ones take over, so no call finds Inner still empty.
    hooks.Inner = BusinessObjectHooks();
    SetBusinessObjectHooks(&hooks);
  }
  // The windows' links list and record search are the objects' own.
  LinksListSQLSource() = [](TkvBusinessObject* aBO) { return aBO->LinksListSQL(); };
  RecordSearchRunner() = [](TkvBusinessObject* aBO) { aBO->RecordSearch(nullptr); };
}

void ReleaseBusObjForms() {
  for (const char16_t* n : {u"uFrameworkForms.TkvFrameworkForm", u"uFrameworkForms.TkvLinkTableForm",
                            u"uDB.TBusinessObjectsQ", u"uDB.TSearchesQ"})
    UnregisterClassMaker(n);
  // The methods are registered apart from the class makers and have to be removed apart from them
  // too.
  UnregisterClassMethods(u"uDB.TBusinessObjectsQ");
  UnregisterClassMethods(u"uDB.TSearchesQ");
  TFormsBOHooks& hooks = FormsHooks();
  // The earlier hooks are put back only if ours are still the current ones; hooks set by others
  // since then are left in place.
  if (BusinessObjectHooks() == &hooks) SetBusinessObjectHooks(hooks.Inner);
  hooks.Inner = nullptr;
  // Both hooks are emptied, which their users take as "nothing to run", so a window still open
  // does not call into a released module.
  LinksListSQLSource() = nullptr;
  RecordSearchRunner() = nullptr;
}
