// The database management utility's main window (see uDBManagementUtility.h).
#include "utility/uDBManagementUtility.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QTabBar>
#include <QTreeView>

#include <algorithm>
#include <filesystem>

#include "framework/business/uEntities.h"
#include "framework/controls/uEditControls.h"
#include "framework/controls/uGUISubClasses.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uStatementRun.h"
#include "framework/data/uSysRegSettings.h"
#include "framework/data/uSystemDB.h"
#include "framework/forms/uFindDialogs.h"
#include "framework/forms/uForms.h"
#include "framework/forms/uFrameworkForms.h"
#include "framework/forms/uGlobalDialogs.h"
#include "framework/forms/uHelpSystem.h"
#include "framework/forms/uInputForms.h"
#include "framework/forms/uMessageLog.h"
#include "framework/layouts/uBusObjForms.h"
#include "framework/layouts/uGridForms.h"
#include "framework/layouts/uGrids.h"
#include "framework/layouts/uSyntaxGrids.h"
#include "framework/modeller/uZQBModelling.h"
#include "framework/views/uBusinessObjectViews.h"
#include "framework/views/uFrameworkStartup.h"
#include "framework/views/uDashboards.h"
#include "framework/views/uImageResources.h"
#include "platform/core/zqbinifiles.h"
#include "platform/core/zqbshell.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbguiservices.h"
#include "platform/gui/zqblistboxes.h"
#include "platform/gui/zqbmenus.h"
#include "platform/gui/zqbnodetree.h"
#include "platform/gui/zqbpagecontrol.h"
#include "platform/gui/zqbstdctrls.h"
#include "utility/frmAboutUpdateSystem.h"
#include "utility/frmCSVImportUtility.h"
#include "utility/frmCreateBusinessObject.h"
#include "utility/frmDataExporter.h"
#include "utility/uDBDetailsLayouts.h"
#include "utility/uDBToolsLogic.h"
#include "utility/uMonitoringDashboard.h"
#include "utility/uReverseEngineerForm.h"
#include "utility/uSysRegSettingsForm.h"

using namespace dbutil;

namespace {

// TColor keeps red in its lowest byte, so 0xF0FBFF reads backwards: FF is red 255, FB green 251
// and F0 blue 240. BuildForm writes the same colour again as QColor(255, 251, 240) for the
// palette, so a change here needs the same change there.
constexpr TColor kTreeColor = 0xF0FBFF;  // red 255, green 251, blue 240
// In hexadecimal this is 0xC0DCC0: 192 * 65536 + 220 * 256 + 192 = 12639424. Red and blue are
// equal, so the byte order makes no difference to the colour.
constexpr TColor kNewEditorColor = 12639424;  // red 192, green 220, blue 192
// 0xFFFFFF, plain white: each of the three colour bytes is 255.
constexpr TColor kTablePageColor = 16777215;
const char16_t* const kTreeHint =
    u"Display showing contents of the database in \"tree view\". \rClick on any item to see its details.";
const char16_t* const kEditorHint =
    u"Database SQL Code Editor window.\rRight click on this window for actions including \"Execute\" / \"Show "
    u"Data\" etc.";

// Brings a query to the state in which its session, database or SQL text may be replaced. The
// result set is closed before the statement is released, and a null query is accepted, so callers
// can pass pointers they have not tested.
void CloseUnprepare(TZQBQuery* aQuery) {
  if (aQuery == nullptr) return;
  if (aQuery->Active()) aQuery->Close();
  aQuery->UnPrepare();
}

// Pictures of the tree and the picker's buttons, from the icon theme.
TImageList* MakeTreeImages(TComponent* aOwner) {
  auto* images = new TImageList(aOwner);
  FillImageList(images, TImageListKind::Tree);
  return images;
}

// The database tree: no expand buttons (every node stays expanded).
class TDBTreeView : public TNodeTree {
 public:
  explicit TDBTreeView(TComponent* aOwner) : TNodeTree(aOwner) {}

 protected:
  // The empty body keeps the style from painting arrows or lines in the indentation. Since nodes
  // cannot be expanded by hand either, code that adds nodes has to call FullExpand afterwards or
  // the new ones stay hidden.
  void drawBranches(QPainter*, const QRect&, const QModelIndex&) const override {}
};

// Right presses and clicks on the page control's tabs reach the window.
class TTabMouseFilter : public QObject {
 public:
  TTabMouseFilter(TfrmDBManagementUtility* aWindow, QObject* aParent) : QObject(aParent), FWindow(aWindow) {}
  // The tab menu takes two events: the press tells the window whether it was the right button, and
  // the release lets PageControlTabClick decide whether to show the menu. Both are passed on, so
  // the tab bar still switches pages as usual; only the context-menu event is swallowed.
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override {
    if (aEvent->type() == QEvent::MouseButtonPress) {
      auto* e = static_cast<QMouseEvent*>(aEvent);
      FWindow->PageControlMouseDown(e->button() == Qt::RightButton);
    } else if (aEvent->type() == QEvent::MouseButtonRelease) {
      DispatchEvent(FWindow, [&] { FWindow->PageControlTabClick(); });
    } else if (aEvent->type() == QEvent::ContextMenu) {
      return true;  // the tab menu shows on the release instead
    }
    return QObject::eventFilter(aWatched, aEvent);
  }

 private:
  TfrmDBManagementUtility* FWindow;
};

// The dialog service while the window exists: the data layer's
// AddToSQLEditor lands in the window's SQL editor; every other dialog goes
// to the service installed before.
class TUtilityDialogService : public TkvDialogService {
 public:
  // The earlier service is borrowed, not owned, and is used without a null test. The window's
  // constructor therefore makes this object only when a service is already installed.
  explicit TUtilityDialogService(TkvDialogService* aPrevious) : FPrevious(aPrevious) {}
  void ShowTimedMessage(const std::u16string& Text, int32_t Duration) override {
    FPrevious->ShowTimedMessage(Text, Duration);
  }
  void ShowMessage(const std::u16string& Text) override { FPrevious->ShowMessage(Text); }
  bool SimpleCheck(const std::u16string& Text, bool NoFirst) override { return FPrevious->SimpleCheck(Text, NoFirst); }
  bool InputQuery(const std::u16string& Caption, const std::u16string& Prompt, std::u16string& Value) override {
    return FPrevious->InputQuery(Caption, Prompt, Value);
  }
  int32_t SelectItemFromList(const std::vector<std::u16string>& Items, int32_t DefaultItem,
                             const std::u16string& Caption) override {
    return FPrevious->SelectItemFromList(Items, DefaultItem, Caption);
  }
  TkvLogOnResult ShowLogOnForm() override { return FPrevious->ShowLogOnForm(); }
  void ShowDatabasePicker(TkvDatabasePick& Pick) override { FPrevious->ShowDatabasePicker(Pick); }
  std::u16string ExpandWhereMacros(const std::u16string& SQL, std::vector<std::u16string>& Names,
                                   std::vector<std::u16string>& Values) override {
    return FPrevious->ExpandWhereMacros(SQL, Names, Values);
  }
  bool ShowProcedureParams(TZQBStoredProc* Proc, const std::u16string& Title, const std::u16string& Message) override {
    return FPrevious->ShowProcedureParams(Proc, Title, Message);
  }
  void ShowException(const std::u16string& Message) override { FPrevious->ShowException(Message); }
  std::u16string PickTypesTexts(const std::u16string& aLinkTable, const std::u16string& aLinkField) override {
    return FPrevious->PickTypesTexts(aLinkTable, aLinkField);
  }
  void ShowSQLWindow(const std::u16string& Text) override { FPrevious->ShowSQLWindow(Text); }
  void ShowDataViewer(const std::u16string& Caption, const std::u16string& SQL) override {
    FPrevious->ShowDataViewer(Caption, SQL);
  }
  void ShowLinkTableList(const std::u16string& Kind, const std::u16string& LinkTableName) override {
    FPrevious->ShowLinkTableList(Kind, LinkTableName);
  }
  bool AddToSQLEditor(const std::u16string& Text) override {
    // The window is looked up at each call and not stored, so the text goes to whichever utility
    // window is current. Once that window has cleared MainUtilityWindow, the request falls back to
    // the earlier service.
    if (MainUtilityWindow == nullptr) return FPrevious->AddToSQLEditor(Text);
    MainUtilityWindow->AddToSQLEdit(Text);
    return true;
  }
  bool ShowBusObjExportOptions(TkvBusObjExportOptions& Options) override {
    return FPrevious->ShowBusObjExportOptions(Options);
  }

 private:
  TkvDialogService* FPrevious;
};

// Shows aMenu at the cursor when aWidget asks for a context menu.
void AttachPopup(QWidget* aWidget, TPopupMenu* aMenu, TObject* aSender) {
  aWidget->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(aWidget, &QWidget::customContextMenuRequested, aWidget, [aMenu, aSender](const QPoint&) {
    DispatchEvent(aSender, [&] {
      if (aMenu->OnPopup) aMenu->OnPopup(aMenu);
      const QPoint at = QCursor::pos();
      aMenu->Popup(at.x(), at.y());
    });
  });
}

// The message log's viewer; nullptr while there is no main window to hold it.
TkvMessageLogViewer* LogViewer() {
  if (MainForm() == nullptr) return nullptr;
  try {
    return GetMessageLogViewer();
  } catch (const Exception&) {
    return nullptr;
  }
}

}  // namespace

// ---- The SQL editor of the pages --------------------------------------------------------------

namespace sqleditor {

namespace {

// The pages hold their editor as a plain TControl. A null pointer or a control of another class
// gives nullptr, and the functions below then do nothing or return an empty text, false or
// nullptr, so their callers need no test of their own.
TkvSyntaxEdit* EditOf(TControl* aEditor) { return dynamic_cast<TkvSyntaxEdit*>(aEditor); }

}  // namespace

// aOwner decides the editor's lifetime as a component and aPage where it is shown; the two differ
// for the window's pages. The fixed SQL page and each new editor tab are built through here, so a
// change of set-up reaches both.
TkvSyntaxEdit* Make(TComponent* aOwner, TControl* aPage) {
  auto* edit = new TkvSyntaxEdit(aOwner, stSQL);
  edit->ShowGridInParent = true;
  edit->SetParent(aPage);
  edit->SetAlign(alClient);
  edit->AddExecuteAndSave();
  return edit;
}

std::u16string Text(TControl* aEditor) {
  TkvSyntaxEdit* e = EditOf(aEditor);
  return e != nullptr ? e->Text() : u"";
}

void SetText(TControl* aEditor, const std::u16string& aText) {
  if (TkvSyntaxEdit* e = EditOf(aEditor)) e->SetText(aText);
}

bool Modified(TControl* aEditor) {
  TkvSyntaxEdit* e = EditOf(aEditor);
  return e != nullptr && e->Modified();
}

void AddTextToEditor(TControl* aEditor, const std::u16string& aText) {
  if (TkvSyntaxEdit* e = EditOf(aEditor)) e->AddTextToEditor(aText);
}

// Enabled and read-only are moved together as opposites. FormCreate locks the main editor this way
// until FillDatabaseTree has a database for its statements.
void SetEditable(TControl* aEditor, bool aEditable) {
  TkvSyntaxEdit* e = EditOf(aEditor);
  if (e == nullptr) return;
  e->SetEnabled(aEditable);
  e->SetReadOnly(!aEditable);
}

// Hands out the editor's own query, not a copy. SetSessionName and SetDatabaseName of the window
// close and unprepare it through this pointer before they change its names.
TZQBQuery* Query(TControl* aEditor) {
  TkvSyntaxEdit* e = EditOf(aEditor);
  return e != nullptr ? e->LocalQ : nullptr;
}

void SetSessionName(TControl* aEditor, const std::u16string& aName) {
  if (TkvSyntaxEdit* e = EditOf(aEditor)) e->SetSessionName(aName);
}

void SetDatabaseName(TControl* aEditor, const std::u16string& aName) {
  if (TkvSyntaxEdit* e = EditOf(aEditor)) e->SetDatabaseName(aName);
}

void CloseQueryAndGrid(TControl* aEditor) {
  if (TkvSyntaxEdit* e = EditOf(aEditor)) e->CloseQueryAndGrid();
}

// Runs the same handler as the editor's own command to show data, with the editor itself given as
// the sender.
void Execute(TControl* aEditor) {
  if (TkvSyntaxEdit* e = EditOf(aEditor)) e->ShowDataGridClick(e);
}

// Gives nullptr in three cases: the control is no editor, nothing is docked, or what is docked is
// not a data grid.
TkvDataGrid* ResultGrid(TControl* aEditor) {
  TkvSyntaxEdit* e = EditOf(aEditor);
  return e != nullptr && e->DockedGrid ? dynamic_cast<TkvDataGrid*>(e->DockedGrid->Control()) : nullptr;
}

}  // namespace sqleditor

// ---- The window ------------------------------------------------------------------------------

TfrmDBManagementUtility::TfrmDBManagementUtility(TComponent* aOwner, std::string RegistryFile)
    : TForm(aOwner), FRegistryFile(std::move(RegistryFile)) {
  SetName(u"frmDBManagementUtility");
  SetCaption(kWindowCaption);
  if (DialogService() != nullptr) {
    // The earlier service is kept both for forwarding and for the destructor, which puts it back.
    FPreviousDialogService = DialogService();
    FDialogService = std::make_unique<TUtilityDialogService>(FPreviousDialogService);
    SetDialogService(FDialogService.get());
  }
  SetClientWidth(1077);
  SetClientHeight(649);
  TFont f = Font();
  f.Name = u"Tahoma";
  SetFont(f);
  // This has to come before FormCreate, which expands the tree, attaches menus to the tree and the
  // list, pairs elements with the fixed nodes and puts the toolbar on the tree's panel.
  BuildForm();
  OnShow = [this](TObject*) { FormShow(); };
  OnClose = [this](TObject*, TCloseAction& Action) { FormClose(Action); };
  // A table page's row not posted is asked about before the window goes.
  OnCloseQuery = [this](TObject*, bool& CanClose) { CanClose = TablePagesMayClose(); };
  FormCreate();
}

TfrmDBManagementUtility::~TfrmDBManagementUtility() {
  // Another utility window may have taken over the global pointer since this one was made, so it
  // is cleared only when it still points here.
  if (MainUtilityWindow == this) MainUtilityWindow = nullptr;
  StopBusinessObjects();
  // The earlier service returns only if this window's service is still the installed one. A
  // service set later is left alone, since replacing it would undo another owner's work.
  if (FDialogService && DialogService() == FDialogService.get()) SetDialogService(FPreviousDialogService);
  // The controls go with the base window: none of their events may reach
  // this part of it again.
  PageControl->OnChange = nullptr;
  delete FTabFilter;
  DBTree->OnChange = nullptr;
  lbDBItems->OnClick = nullptr;
  lbDBItems->OnKeyUp = nullptr;
  cmbSessionsList->OnChange = nullptr;
  OnShow = nullptr;
  OnClose = nullptr;
  // The nodes hold plain pointers to elements they do not own. Clearing them first means that
  // nothing reached through a node can lead to an element once the elements go.
  for (TTreeNode* n : DBTree->AllNodes()) n->Data = nullptr;
  DBObjectDetails.reset();
}

// Builds the left side only: the session picker, the tree and the object list. The page control,
// the menus and the toolbar follow in FormCreate. Handlers are attached here, before the page
// control and the layouts exist, so nothing in this method may select a node or a list entry.
void TfrmDBManagementUtility::BuildForm() {
  TreeImages = MakeTreeImages(this);
  pnlTree = new TPanel(this);
  pnlTree->SetName(u"pnlTree");
  pnlTree->SetParent(this);
  pnlTree->SetBevelOuter(TPanel::bvNone);
  pnlTree->SetWidth(250);
  pnlTree->SetAlign(alLeft);
  Splitter1 = new TSplitter(this);
  Splitter1->SetParent(this);
  Splitter1->SetLeft(250);
  Splitter1->SetWidth(6);
  Splitter1->SetAlign(alLeft);

  pnlDBPicker = new TPanel(this);
  pnlDBPicker->SetParent(pnlTree);
  pnlDBPicker->SetBevelOuter(TPanel::bvNone);
  pnlDBPicker->SetHeight(35);
  pnlDBPicker->SetAlign(alTop);
  cmbSessionsList = new TComboBox(this);
  cmbSessionsList->SetParent(pnlDBPicker);
  cmbSessionsList->SetBounds(8, 6, 121, 24);
  cmbSessionsList->SetAnchors(akLeft | akTop | akRight);
  cmbSessionsList->OnChange = [this](TObject*) { cmbSessionsListChange(); };
  sbRegistrySettings = new TSpeedButton(this);
  sbRegistrySettings->SetParent(pnlDBPicker);
  sbRegistrySettings->SetBounds(135, 5, 26, 25);
  sbRegistrySettings->SetAnchors(akTop | akRight);
  sbRegistrySettings->SetGlyph(TreeImages->Icons(12).pixmap(16, 16).toImage());
  sbRegistrySettings->SetHint(u"Show Registry Settings Utility");
  sbRegistrySettings->OnClick = [this](TObject*) { ShowRegSettingsClick(); };
  btnConnect = new TButton(this);
  btnConnect->SetParent(pnlDBPicker);
  btnConnect->SetCaption(u"Connect");
  btnConnect->SetBounds(167, 5, 75, 25);
  btnConnect->setIcon(TreeImages->Icons(13));
  btnConnect->SetAnchors(akTop | akRight);
  // Stays disabled until cmbSessionsListChange sees a name that is not empty.
  btnConnect->SetEnabled(false);
  btnConnect->OnClick = [this](TObject*) { btnConnectClick(); };

  DBTree = new TDBTreeView(this);
  DBTree->SetName(u"DBTree");
  DBTree->SetParent(pnlTree);
  // The tops in this panel add up: the picker is 35 high, the tree starts at 35 and with a height
  // of 271 ends at 306, where the 6 pixel splitter begins, and the list follows at 312. A changed
  // height has to be carried through the ones below it.
  DBTree->SetTop(35);
  DBTree->SetHeight(271);
  DBTree->SetAlign(alTop);
  DBTree->SetImages(TreeImages);
  DBTree->setHeaderHidden(true);
  DBTree->setRootIsDecorated(false);
  DBTree->setItemsExpandable(false);
  DBTree->setMouseTracking(true);
  DBTree->setSelectionBehavior(QAbstractItemView::SelectRows);
  DBTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  DBTree->setFocusPolicy(Qt::ClickFocus);
  DBTree->SetColor(kTreeColor);
  {
    // The cream is the view's base, enabled or not.
    QPalette p = DBTree->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
      p.setColor(g, QPalette::Base, QColor(255, 251, 240));
    DBTree->setPalette(p);
  }
  TFont tf = DBTree->Font();
  tf.Name = u"Tahoma";
  tf.Size = 10;  // 13 pixels at 96 dpi
  DBTree->SetFont(tf);
  DBTree->SetHint(kTreeHint);
  DBTree->SetShowHint(true);
  // The tree has nothing to show before a connection; FillDatabaseTree enables it and
  // DisconnectAllClick disables it again.
  DBTree->SetEnabled(false);
  DBTree->OnChange = [this](TObject*, TTreeNode*) { DBTreeChange(); };
  Splitter2 = new TSplitter(this);
  Splitter2->SetParent(pnlTree);
  Splitter2->SetAlign(alTop);
  Splitter2->SetBounds(0, 306, 250, 6);
  Splitter2->setCursor(Qt::SizeVerCursor);
  lbDBItems = new TListBox(this);
  lbDBItems->SetName(u"lbDBItems");
  lbDBItems->SetParent(pnlTree);
  lbDBItems->SetTop(312);
  lbDBItems->SetHeight(300);
  lbDBItems->SetAlign(alClient);
  lbDBItems->OnClick = [this](TObject*) { lbDBItemsClick(); };
  // Moving through the list with the keyboard is handled when the key is released, so holding an
  // arrow key down does not read the details of each entry it passes.
  lbDBItems->OnKeyUp = [this](TObject*, uint16_t&, TShiftState) { lbDBItemsKeyUp(); };
  AddFixedNodes();
}

// Parent is an index into the nodes made so far, and below 0 it means a top node. A parent
// therefore has to stand before its children in kFixedNodes: an entry with Parent 1 uses the node
// made from entry 1. FormCreate and ConnectSession later pair AllNodes() with the table by index,
// so the two orders must agree.
void TfrmDBManagementUtility::AddFixedNodes() {
  std::vector<TTreeNode*> nodes;
  for (const TFixedNode& n : kFixedNodes) {
    TTreeNode* parent = n.Parent < 0 ? nullptr : nodes[size_t(n.Parent)];
    nodes.push_back(DBTree->AddChild(parent, n.Caption, n.ImageIndex));
  }
}

void TfrmDBManagementUtility::FormCreate() {
  TPaintLock lock(this);
  DependenciesAvailable = true;
  PageControl = new TkvPageControl(this, alClient, pcsNiceColor);
  PageControl->SetImages(ImageResources()->ToolbarImages);
  PageControl->AddTab(kSystemInformationPage, nullptr, 319, clNone, false);
  PageControl->OnChange = [this](TObject*) {
    // The flag is set while code adds, removes or selects pages. Without it such a change could
    // land on the new-editor tab and open an editor nobody asked for.
    if (FChangingPage) return;
    bool allow = true;
    PageControlChanging(PageControl->ActivePageIndex(), allow);
  };
  FTabFilter = new TTabMouseFilter(this, PageControl->tabBar());
  PageControl->tabBar()->installEventFilter(FTabFilter);
  DBTree->FullExpand();
  // The menus must exist before the toolbar at the end of this method, whose three drop buttons
  // are given them.
  BuildMenus();
  PageControl->SetActivePageIndex(0);
  MainUtilityWindow = this;
  // Dashboards opened by name (a record's Dashboards item, a "Resource="
  // link) go to this window's pages when no main window has any.
  SetDashboardHost([]() -> TControl* {
    return MainUtilityWindow != nullptr ? MainUtilityWindow->GetPageControl() : nullptr;
  });
  // The elements of the fixed nodes (node 12 shares node 1's).
  const std::vector<TTreeNode*> nodes = DBTree->AllNodes();
  for (size_t i = 0; i < kFixedNodes.size(); ++i) {
    if (i == 12) {
      nodes[i]->Data = nodes[1]->Data;
      continue;
    }
    auto* e = new TDBSchemaElement(this);
    // The application nodes take the database name as it stands now, which may be before any
    // connection. ConnectSession writes the real name into the same elements later; the other
    // nodes keep the name from the table.
    e->DatabaseName = IsApplicationNode(int32_t(i)) ? DBObject()->DatabaseName() : kFixedNodes[i].DatabaseName;
    e->TreeNodeType = kFixedNodes[i].Type;
    nodes[i]->Data = e;
    FFixedElements.push_back(e);
  }
  FirstSchemaElement = ElementOf(nodes[0]);
  TTabSheet* first = PageControl->Pages(0);
  DatabaseLayout = new TDatabaseLayout(first, first);
  FunctionsLayout = new TFunctionsLayout(first, first);
  TableDetailsLayout = new TTableDetailsLayout(this, first);
  // The three layouts share the first page and fill it completely, so at most one may be visible.
  // They start hidden, and ShowSelectedDetails picks the one that suits the selected node.
  for (TControl* l : std::initializer_list<TControl*>{DatabaseLayout, FunctionsLayout, TableDetailsLayout}) {
    l->SetAlign(alClient);
    l->SetVisible(false);
  }
  pMenuTabs = new TkvPopupMenu(this);
  pMenuTabs->AddItem(u"Close tab", [this](TObject*) { CloseTabClick(); }, u"", 223, true);
  // One query serves the catalogue reads, the list of other databases and the table commands. Each
  // user closes and unprepares it first, and none may rely on its database name or its rows after
  // calling another of them.
  LocalQ = new TZQBQuery(this);
  auto* editorPage = PageControl->AddTab(kSQLEditorPage, nullptr, 318, clNone, false);
  SQLEdit = sqleditor::Make(this, editorPage);
  // The page exists from the start, so code can use SQLEdit without a null test, but its tab is
  // shown only once FillDatabaseTree has run.
  editorPage->SetTabVisible(false);
  SQLEdit->SetHint(kEditorHint);
  SQLEdit->SetShowHint(true);
  sqleditor::SetEditable(SQLEdit, false);
  Toolbar = new TkvToolbar(pnlTree);
  Toolbar->AddDropButton(u"Files", 58, pmFiles, u"");
  Toolbar->AddDropButton(u"Actions", 32, pmActions, u"");
  Toolbar->AddDropButton(u"Help", 46, pmHelp, u"");
}

void TfrmDBManagementUtility::BuildMenus() {
  pMenuTree = new TkvPopupMenu(this);
  pMenuTree->AddItem(u"Refresh Tree", [this](TObject*) { RefreshTreeClick(); }, u"", 48, true);
  pMenuTree->AddSpacer();
  pMenuTree->AddItem(u"Close open Tables, Views and \"New SQL Edits\"", [this](TObject*) { CloseOpenTabsClick(); },
                     u"", 223, true);
  pMenuTree->AddItem(u"Show/Hide System Messages", [this](TObject*) { ShowHideMessagesClick(); }, u"", 19, true);
  AttachPopup(DBTree, pMenuTree, this);

  pMenuList = new TkvPopupMenu(this);
  using TClick = void (TfrmDBManagementUtility::*)();
  // The position in this array is also the index into kListMenuCaptions and kListMenuImages and
  // the place in the finished menu. The two nullptr entries, at 1 and 5, become separators, and
  // pMenuListPopup skips the same two numbers. A command added here has to be matched in all of
  // these.
  const std::array<TClick, 9> clicks = {&TfrmDBManagementUtility::OpenTableViewClick,
                                        nullptr,
                                        &TfrmDBManagementUtility::DropTableClick,
                                        &TfrmDBManagementUtility::RepairTableClick,
                                        &TfrmDBManagementUtility::OptimizeTableClick,
                                        nullptr,
                                        &TfrmDBManagementUtility::ReverseEngineerBusinessObjectClick,
                                        &TfrmDBManagementUtility::GenerateInsertSQLClick,
                                        &TfrmDBManagementUtility::OpenBusinessObjectsEditFormClick};
  for (size_t i = 0; i < clicks.size(); ++i) {
    if (clicks[i] == nullptr) {
      pMenuList->AddSpacer();
      continue;
    }
    // A copy made in each round, so each menu item calls its own method and does not depend on the
    // loop after it ends.
    const TClick c = clicks[i];
    pMenuList->AddItem(kListMenuCaptions[i], [this, c](TObject*) { (this->*c)(); }, u"", kListMenuImages[i], true);
  }
  pMenuList->OnPopup = [this](TObject*) { pMenuListPopup(); };
  AttachPopup(lbDBItems, pMenuList, this);

  pmFiles = new TkvPopupMenu(this);
  pmFiles->AddItem(u"Load SQL File From Disk", [this](TObject*) { LoadSQLFileClick(); }, u"", 58, true);
  pmFiles->AddItem(u"Show Registry Settings Utility", [this](TObject*) { ShowRegSettingsClick(); }, u"", 290, true);
  pmFiles->AddItem(u"Show/Hide System Messages", [this](TObject*) { ShowHideMessagesClick(); }, u"", 19, true);
  pmFiles->AddItem(u"Show Server Settings", [this](TObject*) { ShowServerSettingsClick(); }, u"", 198, true);
  pmFiles->AddSpacer();
  pmFiles->AddItem(u"Exit", [this](TObject*) { ExitClick(); }, u"", 10, true);

  pmActions = new TkvPopupMenu(this);
  // SetMenuItemsActive finds these items by their exact caption and silently passes over one it
  // cannot find. A caption changed here and not there would leave its item out of the switching at
  // connect and disconnect.
  pmActions->AddItem(u"Refresh Database-treeview", [this](TObject*) { RefreshTreeClick(); }, u"", 48, false);
  pmActions->AddItem(u"Show Monitoring Charts", [this](TObject*) { ShowMonitoringChartsClick(); }, u"", 219,
                     false);
  pmActions->AddItem(u"Disconnect All", [this](TObject*) { DisconnectAllClick(); }, u"", 177, false);
  pmActions->AddSpacer();
  pmActions->AddItem(u"Backup Database", [this](TObject*) { BackupDatabaseClick(); }, u"", 299, false);
  pmActions->AddItem(u"Restore Database", [this](TObject*) { RestoreDatabaseClick(); }, u"", 301, false);
  pmActions->AddSpacer();
  pmActions->AddItem(u"Reverse Engineer Database", [this](TObject*) { ReverseEngineerDatabaseClick(); }, u"", 319,
                     false);
  pmActions->AddItem(u"Create Business Object", [this](TObject*) { CreateBusinessObjectClick(); }, u"", 137, false);
  // The sender is passed on as a menu item because RunDatabaseChangeScriptClick reads it as a
  // sign: with an item it asks the user first, and with nullptr, as FillDatabaseTree calls it, it
  // does not.
  pmActions->AddItem(u"Run Database-Change Script",
                     [this](TObject* aSender) { RunDatabaseChangeScriptClick(dynamic_cast<TMenuItem*>(aSender)); },
                     u"", 221, false);
  pmActions->AddItem(u"Create \"AlterSQL\" to reverse engineer changes from one DB into another",
                     [this](TObject*) { ShowCompareDatabasesClick(); }, u"", 352, false);
  pmActions->AddSpacer();
  pmActions->AddItem(u"Run System Tests", [this](TObject*) { RunSystemTestsClick(); }, u"", 195, false);

  pmHelp = new TkvPopupMenu(this);
  pmHelp->AddItem(u"Show Main Help Index (on-line)", [this](TObject*) { ShowHelpIndexClick(); }, u"", -1, true);
  pmHelp->AddItem(u"Search Help (on-line)", [this](TObject*) { SearchHelpClick(); }, u"", -1, true);
  pmHelp->AddSpacer();
  pmHelp->AddItem(u"About", [this](TObject*) { AboutClick(); }, u"", -1, true);
}

// The menus are searched in the order listed and the first match wins. "Show/Hide System Messages"
// stands in both the files menu and the tree menu, so asking for it gives the files menu's item.
// An unknown caption gives nullptr.
TMenuItem* TfrmDBManagementUtility::ActionItem(const std::u16string& aCaption) const {
  for (TkvPopupMenu* m : {pmActions, pmFiles, pmHelp, pMenuTree, pMenuTabs, pMenuList})
    if (TMenuItem* i = m->ItemByCaption(aCaption)) return i;
  return nullptr;
}

// The first group needs a connected database and follows Value. The second is enabled whichever
// value is passed: the tests command looks at the connection itself when it is clicked.
void TfrmDBManagementUtility::SetMenuItemsActive(bool Value) {
  for (const char16_t* c : {u"Disconnect All", u"Refresh Database-treeview", u"Backup Database", u"Restore Database",
                            u"Reverse Engineer Database", u"Create Business Object", u"Run Database-Change Script",
                            u"Create \"AlterSQL\" to reverse engineer changes from one DB into another"})
    if (TMenuItem* i = pmActions->ItemByCaption(c)) i->Enabled = Value;
  for (const char16_t* c : {u"Show Monitoring Charts", u"Run System Tests"})
    if (TMenuItem* i = pmActions->ItemByCaption(c)) i->Enabled = true;
}

// The dashboard is made at the first click and reused while its page exists. Both ways end in the
// same Refresh, so a page that is already open is read again as well as brought to the front.
void TfrmDBManagementUtility::ShowMonitoringChartsClick() {
  if (PageControl->PageByCaption(kMonitoringPage) != nullptr) {
    PageControl->SendFocusToPage(kMonitoringPage);
  } else {
    TTabSheet* active = PageControl->ActivePage();
    MonitoringDashboard = new TMonitoringDashboard(this);
    // The panels read through this window's session and database.
    for (const TkvDashboard::TPanelQuery& p : MonitoringDashboard->QList) {
      // A query has to be closed and unprepared before its session or database name changes, so
      // this comes first for each panel.
      CloseUnprepare(p.Q);
      p.Q->SetSessionName(FSessionName);
      p.Q->SetDatabaseName(FDatabaseName);
    }
    TkvTabSheet* sheet = PageControl->AddTab(kMonitoringPage, MonitoringDashboard, 320, clNone, false);
    // Index 1 places the charts straight after the system information page. The page that was
    // active before is then made active again, so adding the charts does not take the user away
    // from it.
    sheet->SetPageIndex(1);
    if (active != nullptr) PageControl->SetActivePage(active);
  }
  MonitoringDashboard->Refresh();
}

void TfrmDBManagementUtility::ShowRegSettingsClick() {
  // A session's settings live under its name: without one there is no key.
  if (cmbSessionsList->Text().empty()) {
    ShowMessage(u"Type the name of a session in the list first.");
    return;
  }
  TkvSysRegSettings settings(nullptr, cmbSessionsList->Text(), FRegistryFile);
  settings.ConfirmSettings();
}

void TfrmDBManagementUtility::ExitClick() {
  if (SimpleCheck(u"Exit application? \rUnsaved work may be lost.")) Close();
}

void TfrmDBManagementUtility::ShowHideMessagesClick() {
  TkvMessageLogViewer* log = LogViewer();
  if (log == nullptr) return;
  if (log->Visible())
    log->CloseViewer(nullptr);
  else
    log->ShowViewer(nullptr);
}

void TfrmDBManagementUtility::FormShow() {
  // Showing the window again must not refill the session list or the tree, so the rest runs for
  // the first showing only.
  if (FirstOpenDone) return;
  FirstOpenDone = true;
  // The window counts as hosted when the main form is of another class or there is none, as a cast
  // of nullptr gives nullptr too. RunMainWindow therefore sets the main form before it calls Show.
  // A hosted window uses the connection its host already has; one of its own offers the registry's
  // sessions.
  FHosted = dynamic_cast<TfrmDBManagementUtility*>(MainForm()) == nullptr;
  if (!FHosted) {
    TRegistryStore reg(FRegistryFile);
    if (reg.OpenKey(kUlmexRegistryKey, false)) {
      TStringList names;
      // Each subkey of this registry key is one session, and ConnectSession later opens the subkey
      // with the name picked here.
      reg.GetKeyNames(&names);
      cmbSessionsList->Items().Assign(&names);
      reg.CloseKey();
    }
  } else {
    pnlDBPicker->SetVisible(false);
    if (TMenuItem* exit = pmFiles->ItemByCaption(u"Exit")) exit->Visible = false;
    // There is no Connect button to wait for when hosted, so the tree is filled at once from the
    // existing connection.
    FillDatabaseTree();
    if (DBObject()->Connected())
      cmbSessionsList->SetText(SystemIniFile()->ReadString(kSettingsSection, kSelectedSessionKey, u"", false));
  }
  lbDBItems->SetAlign(alClient);
  pnlTree->SetWidth(255);
  TAlignLayout::AlignControls(pnlTree);
  ShowSelectedDetails();
}

void TfrmDBManagementUtility::FormClose(TCloseAction&) {
  // Remembering the session is a convenience: a database without the system
  // settings (a server or folder without SystemDB) must not keep the window
  // from closing.
  if (!cmbSessionsList->Text().empty() && DBObject()->Connected()) {
    try {
      SystemIniFile()->WriteString(kSettingsSection, kSelectedSessionKey, cmbSessionsList->Text(), false);
    } catch (const std::exception& e) {
      TraceMessage(u"The selected session was not stored: " + ZQBFromUtf8(e.what()));
    }
  }
  // From here on a node yields no element, so a late look-up falls back to FirstSchemaElement or
  // finds nothing.
  for (TTreeNode* n : DBTree->AllNodes()) n->Data = nullptr;
}

std::u16string TfrmDBManagementUtility::SelectedTableName() const {
  // The dbutil qualifier is needed: inside the class the plain name finds this member, which takes
  // no arguments and hides the function it passes the work to.
  return dbutil::SelectedTableName(ListItems(), lbDBItems->ItemIndex());
}

std::vector<std::u16string> TfrmDBManagementUtility::ListItems() const {
  std::vector<std::u16string> items;
  for (int32_t i = 0; i < lbDBItems->Count(); ++i) items.push_back(lbDBItems->Strings(i));
  return items;
}

// Passes the session to whatever reads through it: the chart panels, the editor's query, LocalQ
// and the three layouts. Queries are closed and unprepared before they get the new name, so
// results on show are lost. An empty name is passed along in the same way at disconnect.
void TfrmDBManagementUtility::SetSessionName(const std::u16string& Value) {
  FSessionName = Value;
  if (MonitoringDashboard != nullptr)
    for (const TkvDashboard::TPanelQuery& p : MonitoringDashboard->QList) {
      CloseUnprepare(p.Q);
      p.Q->SetSessionName(Value);
    }
  for (TZQBQuery* q : {sqleditor::Query(SQLEdit), LocalQ}) {
    // The editor's query is nullptr if the control is not the expected editor.
    if (q == nullptr) continue;
    CloseUnprepare(q);
    q->SetSessionName(Value);
  }
  sqleditor::SetSessionName(SQLEdit, Value);
  DatabaseLayout->SetSessionName(Value);
  FunctionsLayout->SetSessionName(Value);
  TableDetailsLayout->SetSessionName(Value);
}

// Works as SetSessionName does but leaves the three layouts out: ShowSelectedDetails gives a
// layout its database when it shows it. Setting the same name again is not skipped here, which
// RefreshTreeClick relies on to make the editor read its names anew.
void TfrmDBManagementUtility::SetDatabaseName(const std::u16string& Value) {
  FDatabaseName = Value;
  if (MonitoringDashboard != nullptr)
    for (const TkvDashboard::TPanelQuery& p : MonitoringDashboard->QList) {
      CloseUnprepare(p.Q);
      p.Q->SetDatabaseName(Value);
    }
  for (TZQBQuery* q : {sqleditor::Query(SQLEdit), LocalQ}) {
    if (q == nullptr) continue;
    CloseUnprepare(q);
    q->SetDatabaseName(Value);
  }
  sqleditor::SetDatabaseName(SQLEdit, Value);
}

void TfrmDBManagementUtility::SetSessionTitle(const std::u16string& Value) {
  FSessionTitle = Value;
  // A hosted window keeps its caption; the title is still remembered.
  if (!FHosted) SetCaption(WindowCaptionOf(Value));
}

TDBSchemaElement* TfrmDBManagementUtility::ElementOf(TTreeNode* aNode) const {
  // Data is untyped, so the cast is right only while nothing but a TDBSchemaElement is stored in
  // the nodes of this tree.
  return aNode != nullptr ? static_cast<TDBSchemaElement*>(aNode->Data) : nullptr;
}

// ---- Connecting ------------------------------------------------------------------------------

void TfrmDBManagementUtility::cmbSessionsListChange() {
  const std::u16string text = cmbSessionsList->Text();
  if (text.empty()) return;
  btnConnect->SetEnabled(true);
  // The tree shows the session in FSessionName. Picking another name locks it until Connect is
  // pressed, and going back to the connected name unlocks it without a new connection.
  const bool same = text == FSessionName;
  DBTree->SetEnabled(same);
  DBTree->setFocusPolicy(same ? Qt::StrongFocus : Qt::ClickFocus);
}

void TfrmDBManagementUtility::btnConnectClick() {
  {
    TPaintLock lock(this);
    if (DBConnected) DisconnectAllClick();
  }
  // The window paints while the session connects: the log-on window and
  // the notices leave no picture of themselves on it.
  ConnectSession(cmbSessionsList->Text());
  TPaintLock lock(this);
  // Taken before the log-on and tested together with DBConnected below, so the tree is filled only
  // if the connection was made and still stands afterwards.
  bool fill = DBConnected;
  bool loggedOn = false;
  if (DBConnected && DBObject()->TableExists(u"People", false) && DBObject()->TableExists(u"BusinessObjects", false)) {
    // Only a database holding both tables asks for this second log-on. When it is refused the
    // method ends here, with the tree not filled and no business objects made.
    if (!DBObject()->LogOn()) return;
    loggedOn = true;
  }
  if (fill && DBConnected) FillDatabaseTree();
  // The session is closed and opened again; a database that was connected
  // is connected again with it (closing the session closes it).
  // A session that never connected is left as it is: opening it again
  // would only repeat the refusal already shown.
  if (TZQBSession* s = DBObject()->Session(); s != nullptr && s->Connected()) {
    // Read before Close, since closing the session closes the database too and the answer would
    // then be lost.
    const bool connected = DBObject()->Connected();
    s->Close();
    s->Open();
    if (connected) DBObject()->SetConnected(true);
    DBConnected = DBObject()->Connected();
    // Closing the session closed the queries of the details on show (the
    // node and entry still selected from before the connect): they are
    // read again from this connection.
    if (fill && DBConnected && DBTree->Enabled()) ShowSelectedDetails();
  }
  // Without a framework log-on no business objects are made, though the rest of the window still
  // works.
  if (loggedOn && DBConnected) StartBusinessObjects();
}

// ---- The business objects ----------------------------------------------------------------------
// Made after a log-on on an application database (its tables and the
// user's level known), behind the data layer's hooks, with their windows;
// freed at the disconnect and when the window goes.

void TfrmDBManagementUtility::StartBusinessObjects() {
  // A database without the framework's tables is worked on without them.
  if (!BusinessObjectTablesPresent()) return;
  InstallBusinessObjectViews();
  InstallBusinessObjects();
  // Their record windows: the business-object and link-table windows.
  InstallBusObjForms();
  // Reading the definitions comes last, once the hooks and the record windows are in place. If it
  // raises, StopBusinessObjects takes back what was installed, so nothing half made stays behind.
  try {
    BusinessObjects()->CreateBOsFromDB();
  } catch (const std::exception& e) {
    // A database whose framework tables are not complete: the utility works
    // on it without business objects.
    TraceMessage(u"Business objects not made: " + ZQBFromUtf8(e.what()));
    StopBusinessObjects();
  }
}

// Undoes StartBusinessObjects in reverse: the windows go before the objects they show. The
// destructor calls this whether or not any were started, so both releases have to accept finding
// nothing to release.
void TfrmDBManagementUtility::StopBusinessObjects() {
  ReleaseBusObjForms();
  ReleaseBusinessObjects();
}

// aUser is both the name offered and the name returned. On cancel neither argument is touched, so
// the caller keeps what it had and only needs to test the result.
bool TfrmDBManagementUtility::AskEngineLogOn(const std::u16string& aSessionName, std::u16string& aUser,
                                             std::u16string& aPassword) {
  TEngineLogOnForm form(nullptr);
  form.SetCaption(u"Engine Log-On: \"" + aSessionName + u"\"");
  form.edtUser->SetText(aUser);
  if (form.ShowModal() != mrOk) return false;
  aUser = form.edtUser->Text();
  aPassword = form.edtPassword->Text();
  // The password is taken out of the edit box as soon as it has been copied, so the form does not
  // go on holding it.
  form.edtPassword->SetText(u"");
  PaintWhereModalWas(this, &form);
  return true;
}

namespace {

// The Administrator's password of a new database in aFolder, typed twice
// in the engine log-on window; False when cancelled. An empty password or
// two that differ are said so and asked again.
bool AskNewDatabasePassword(QWidget* aWindow, const std::u16string& aSessionName, const std::u16string& aFolder,
                            std::u16string& aPassword) {
  // Each round makes a new form, so the fields start empty after a mistake. The loop ends in two
  // ways only: the user cancels, or gives two equal passwords that are not empty.
  for (;;) {
    TEngineLogOnForm form(nullptr);
    form.SetCaption(u"New Database: \"" + aSessionName + u"\"");
    form.AskForNewDatabase(aFolder);
    form.edtUser->SetText(u"Administrator");
    if (form.ShowModal() != mrOk) return false;
    std::u16string first = form.edtPassword->Text();
    std::u16string again = form.edtConfirm->Text();
    form.edtPassword->SetText(u"");
    form.edtConfirm->SetText(u"");
    // The comparison must come before the second text is overwritten with zeros. With "abc" and
    // "abd" it is false, so the first text is wiped too and the question returns. Two empty fields
    // compare equal, which is why emptiness is tested before the difference.
    const bool same = first == again;
    again.assign(again.size(), u'\0');
    if (first.empty()) {
      ShowMessage(u"The new database needs a password for its Administrator.");
    } else if (!same) {
      first.assign(first.size(), u'\0');
      ShowMessage(u"The two passwords differ, please type them again.");
    } else {
      // The caller now holds the copy that counts; ConnectSession overwrites it with zeros when it
      // ends.
      aPassword = first;
      first.assign(first.size(), u'\0');
      PaintWhereModalWas(aWindow, &form);
      return true;
    }
  }
}

// The engine's code for a refused user name or password.
constexpr int32_t kLogOnRefused = 501;

}  // namespace

// Reads the session's settings, finds a password, connects, and on success sets the title and the
// application nodes' database. The password comes from the registry, from the user when none is
// stored, or from the new-database window. Returning without DBConnected set means cancelled or
// refused; only a missing registry key raises.
void TfrmDBManagementUtility::ConnectSession(const std::u16string& aSessionName) {
  const std::u16string key = std::u16string(kUlmexRegistryKey) + u"\\" + aSessionName;
  TRegistryStore reg(FRegistryFile);
  // The empty name is tested first because the path would otherwise end in a bare separator and
  // name no session. The false asks for an existing key only, so a mistyped name does not create
  // one.
  if (aSessionName.empty() || !reg.OpenKey(key, false))
    throw Exception(u"Unable to find registry details at: SOFTWARE\\Ulmex\\" + aSessionName);
  const std::u16string remoteIP = reg.ReadString(u"RemoteIP");
  const std::u16string databaseName = reg.ReadString(u"DatabaseName");
  const std::u16string databasePath = reg.ReadString(u"DatabasePath");
  const int32_t port = reg.ValueExists(u"Port") ? reg.ReadInteger(u"Port") : kDefaultSessionPort;
  const std::u16string signature = reg.ValueExists(u"Signature") ? reg.ReadString(u"Signature") : u"";
  std::u16string user = reg.ValueExists(u"LoginUser") ? reg.ReadString(u"LoginUser") : u"";
  // A value that is missing and one stored empty both end up as the engine's default account.
  if (user.empty()) user = u"Administrator";
  bool rewrite = false;
  std::u16string password = TkvSysRegSettings::StoredPassword(reg.ReadString(u"DBP"), aSessionName, rewrite);
  // StoredPassword reports through this flag that the stored text should be written again in its
  // present form. Failing to write it is ignored, because the password is already in hand and the
  // connection can go on.
  if (rewrite) {
    try {
      reg.WriteString(u"DBP", TkvSysRegSettings::StoredFormOf(password));
    } catch (const Exception&) {
    }
  }
  reg.CloseKey();
  // Overwrites the password however the method is left, including the early returns and
  // exceptions. It holds a reference, so it must be declared after password: locals are destroyed
  // in reverse order, and the text still exists when it is wiped.
  struct TWipe {
    std::u16string& Text;
    ~TWipe() { Text.assign(Text.size(), u'\0'); }
  } wipe{password};
  bool asked = false;
  // A database is made only for a local session with a folder that holds no configuration. A
  // remote address rules it out, as does an empty path, which would leave nowhere to create it.
  if (remoteIP.empty() && !databasePath.empty() && !TkvDBObject::ConfigurationExists(databasePath)) {
    // A folder without a database (or no folder yet): the database is made
    // there with the Administrator's password the user gives now.
    if (!AskNewDatabasePassword(this, aSessionName, databasePath, password)) return;
    if (!DBObject()->CreateLocalDatabase(databasePath, databaseName, password, signature)) return;
    user = u"Administrator";
    // Records that the user has typed the password just now, so a refusal below does not ask a
    // second time.
    asked = true;
  } else if (password.empty()) {
    if (!AskEngineLogOn(aSessionName, user, password)) return;
    asked = true;
  }
  DBObject()->Connect(remoteIP, databaseName, aSessionName, password, databasePath, port, user, signature);
  // Only a stored password the engine refused is asked for; any other
  // refusal (no server, no folder) the data layer has shown.
  if (!DBConnected && !asked && DBObject()->LastConnectErrorCode() == kLogOnRefused) {
    // One more attempt and no loop: if this password is refused too, the user has to press Connect
    // again.
    if (AskEngineLogOn(aSessionName, user, password))
      DBObject()->Connect(remoteIP, databaseName, aSessionName, password, databasePath, port, user, signature);
  }
  // A refused session leaves the caption as it was.
  if (!DBConnected) return;
  if (TZQBSession* s = DBObject()->Session())
    SetSessionTitle(SessionTitleOf(aSessionName, s->SessionType() == stRemote ? s->RemoteAddress() : u"",
                                   s->RemotePort(), s->LocalConfigPath()));
  // Entry i of kFixedNodes is taken to be node i, as in FormCreate. Only the application nodes are
  // changed, since their database was unknown until the connection was made.
  const std::vector<TTreeNode*> nodes = DBTree->AllNodes();
  for (size_t i = 0; i < kFixedNodes.size(); ++i)
    if (IsApplicationNode(int32_t(i)) && ElementOf(nodes[i]) != nullptr)
      ElementOf(nodes[i])->DatabaseName = DBObject()->DatabaseName();
}

// Takes the window back to its state before a connection. Queries, pages and nodes are let go
// first and the data layer is disconnected last, so nothing on show still reads through a session
// that has gone.
void TfrmDBManagementUtility::DisconnectAllClick() {
  ShowTimedMessage(u"Disconnecting ...");
  CloseUnprepare(LocalQ);
  sqleditor::CloseQueryAndGrid(SQLEdit);
  // Deleting pages moves the active page, which might come to rest on the new-editor tab and open
  // an editor in the middle of the clean-up.
  FChangingPage = true;
  // Counted downwards because a deletion shifts the later pages: with page 3 of 0 to 4 removed,
  // the old page 4 becomes 3, which has already been dealt with. Counting upwards would skip it.
  for (int32_t i = PageControl->PageCount() - 1; i >= 0; --i) {
    TTabSheet* page = PageControl->Pages(i);
    if (DisconnectClosesPage(page->Caption())) delete page;
  }
  FChangingPage = false;
  // The run-time nodes are the children of "Other Databases"; the one
  // selected may be among them, and the list it filled goes too.
  FSelectedDBSchemaElement = nullptr;
  if (TTreeNode* other = OtherDatabasesNode()) DBTree->DeleteChildren(other);
  DBTree->SetEnabled(false);
  SetMenuItemsActive(false);
  SetDatabaseName(u"");
  SetSessionName(u"");
  // The list is emptied but kept. FillDatabaseTree takes a null pointer as the sign that the
  // new-editor tab still has to be added, so releasing it here would add that tab again at the
  // next connect.
  if (DBObjectDetails) DBObjectDetails->clear();
  lbDBItems->Clear();
  btnConnect->SetEnabled(true);
  PageControl->SetActivePageIndex(0);
  if (DBObject()->Connected()) {
    // The business objects on a record close first (their unposted changes
    // asked about), then go: they are made again after the next log-on.
    if (BusinessObjects()->Count() > 0) BusinessObjects()->CloseOpenRecords();
    StopBusinessObjects();
    DBObject()->Disconnect();
    if (TkvMessageLogViewer* log = LogViewer()) log->CloseViewer(nullptr);
  }
}

// ---- The tree and the object list ---------------------------------------------------------------

TTreeNode* TfrmDBManagementUtility::OtherDatabasesNode() const {
  // Found by caption, so the entry in kFixedNodes must keep exactly this text. Otherwise the
  // result is nullptr and the callers skip removing the old nodes.
  for (TTreeNode* n : DBTree->AllNodes())
    if (n->Caption() == u"Other Databases") return n;
  return nullptr;
}

// Runs after a connect, on refresh, after the change-script editor reconnects, and when a hosted
// window is first shown. It replaces the list of schema elements and the nodes below "Other
// Databases", while the fixed nodes stay as they are.
void TfrmDBManagementUtility::FillDatabaseTree() {
  btnConnect->SetEnabled(false);
  SetSessionName(DBObject()->SessionName());
  // The editors reload the catalogue's names when their database changes;
  // a refill of the same database leaves them (the Refresh command reloads).
  if (FDatabaseName != DBObject()->DatabaseName()) SetDatabaseName(DBObject()->DatabaseName());
  SetMenuItemsActive(true);
  sqleditor::SetEditable(SQLEdit, true);
  if (TTabSheet* editor = PageControl->PageByCaption(kSQLEditorPage)) editor->SetTabVisible(true);
  PageControl->SetActivePageIndex(0);
  // This one table stands for the whole framework. Without it the user gets the script editor
  // instead of a filled tree, and the method stops before any catalogue is read.
  if (!DBObject()->TableExists(u"EditHistory", false)) {
    ShowMessage(
        u"Framework tables have not yet been set up, so the database tree is empty.\rYou will have to run a creation "
        u"script and refresh the data-tree to see any contents.\rSystem will show the SQL Editor, open and run a SQL "
        u"Script to create your App-database");
    PageControl->SendFocusToPage(kSQLEditorPage);
    // With nullptr no question is asked, as the message above has just explained the step. Close
    // and Reconnect in that editor calls this method again, and that call finds the tables the
    // script has made.
    RunDatabaseChangeScriptClick(nullptr);
    return;
  }
  if (!DBObjectDetails) {
    DBObjectDetails = std::make_unique<TObjectDetails>();
    // Adding the new-editor tab must not count as choosing it. The flag holds until the first page
    // is active again.
    FChangingPage = true;
    PageControl->AddTab(kNewEditorTab, nullptr, 318, clNone, false);
    PageControl->SetActivePageIndex(0);
    FChangingPage = false;
    if (TkvMessageLogViewer* log = LogViewer()) log->AutoClose = false;
  }
  if (TTreeNode* other = OtherDatabasesNode()) DBTree->DeleteChildren(other);
  DBTree->SetEnabled(true);
  DBTree->setFocusPolicy(Qt::StrongFocus);
  // LoadSchemaElements and AddSchemaElement only append, so the old entries must go first or a
  // refresh would list each object twice.
  DBObjectDetails->clear();
  lbDBItems->Clear();
  LoadSchemaElements(DBObject()->DatabaseName(), kApplicationCatalogueSQL);
  LoadSchemaElements(u"SystemDB", kDatabaseCatalogueSQL);
  // The Configuration tables come from a fixed list and not from a catalogue query, but are
  // entered like the rest, so the object list treats them the same way.
  for (const char16_t* name : kConfigurationTables) AddSchemaElement(name, u"Tables", u"Configuration");
  CloseUnprepare(LocalQ);
  LocalQ->SetDatabaseName(DBObject()->DatabaseName());
  LocalQ->SQL()->SetText(kOtherDatabasesSQL);
  LocalQ->Open();
  // The names are copied out before any is worked on, because LoadSchemaElements uses the same
  // LocalQ. Calling it inside the loop would close the rows being read.
  std::vector<std::u16string> others;
  // The application database is listed under "Data" already.
  for (LocalQ->First(); !LocalQ->Eof(); LocalQ->Next()) {
    const std::u16string name = LocalQ->FieldByName(u"Name")->AsString();
    if (name != DBObject()->DatabaseName()) others.push_back(name);
  }
  CloseUnprepare(LocalQ);
  for (const std::u16string& name : others) {
    // Each node gets an element of its own, since the object list is chosen by the pair of type
    // and database. The window owns the elements; the node keeps a plain pointer.
    auto element = [this, &name](TDBUtilTreeNodeType aType) {
      auto* e = new TDBSchemaElement(this);
      e->DatabaseName = name;
      e->TreeNodeType = aType;
      return e;
    };
    TTreeNode* db = DBTree->AddChild(OtherDatabasesNode(), name, 1, element(trtDatabase));
    DBTree->AddChild(db, u"Tables", 4, element(trtTable));
    DBTree->AddChild(db, u"Functions/Procedures", 3, element(trtFuncProc));
    DBTree->AddChild(db, u"Views", 6, element(trtView));
    LoadSchemaElements(name, kDatabaseCatalogueSQL);
  }
  DBTree->FullExpand();
  CloseUnprepare(LocalQ);
  // The last LoadSchemaElements left the query on another database, so it is pointed back at the
  // application's.
  LocalQ->SetDatabaseName(DBObject()->DatabaseName());
  // Called directly because refilling the details does not by itself change the selection, and the
  // object list was emptied above.
  DBTreeChange();
}

void TfrmDBManagementUtility::LoadSchemaElements(const std::u16string& aDatabaseName, const std::u16string& aSQLStr) {
  CloseUnprepare(LocalQ);
  LocalQ->SetDatabaseName(aDatabaseName);
  LocalQ->SQL()->SetText(aSQLStr);
  LocalQ->Open();
  // The fields are looked up once, after Open, and read anew on each row. The SQL passed in
  // therefore has to return columns called Name and SchemaElement, and the pointers must not be
  // used after the query is closed.
  TField* name = LocalQ->FieldByName(u"Name");
  TField* kind = LocalQ->FieldByName(u"SchemaElement");
  if (!DBObjectDetails) DBObjectDetails = std::make_unique<TObjectDetails>();
  // Only saves reallocations. A negative record count is raised to 0 first: turned into size_t, -1
  // would become the largest possible number and the reservation would fail.
  DBObjectDetails->reserve(DBObjectDetails->size() + size_t(std::max(0, LocalQ->RecordCount())));
  for (LocalQ->First(); !LocalQ->Eof(); LocalQ->Next()) AddSchemaElement(name->AsString(), kind->AsString(), aDatabaseName);
  CloseUnprepare(LocalQ);
}

void TfrmDBManagementUtility::AddSchemaElement(const std::u16string& aName, const std::u16string& aKind,
                                               const std::u16string& aDatabaseName) {
  // Made without an owner because the unique_ptr in the list owns it. A component owner as well
  // would delete it a second time.
  auto e = std::make_unique<TDBSchemaElement>(nullptr);
  e->Name = aName;
  e->DatabaseName = aDatabaseName;
  e->TreeNodeType = SchemaKindType(aKind);
  if (!DBObjectDetails) DBObjectDetails = std::make_unique<TObjectDetails>();
  DBObjectDetails->emplace_back(aName, std::move(e));
}

void TfrmDBManagementUtility::DBTreeChange() {
  TDBSchemaElement* e = ElementOf(DBTree->Selected());
  SetSelectedDBSchemaElement(e != nullptr ? e : FirstSchemaElement);
}

// The step from a tree node to what the window shows: it fills the object list with the entries of
// the same type and database, moves the queries to that database, selects the first entry and
// shows its details. The entry has to be selected before ShowSelectedDetails, which reads the
// selected name.
void TfrmDBManagementUtility::SetSelectedDBSchemaElement(TDBSchemaElement* Value) {
  FSelectedDBSchemaElement = Value;
  lbDBItems->Clear();
  if (Value == nullptr) return;
  if (DBObjectDetails) {
    lbDBItems->BeginUpdate();
    for (const auto& entry : *DBObjectDetails)
      if (entry.second->TreeNodeType == Value->TreeNodeType && entry.second->DatabaseName == Value->DatabaseName)
        lbDBItems->Add(entry.first);
    lbDBItems->EndUpdate();
  }
  // Compared first because changing the database closes the queries and makes the editor read its
  // names again, which moving between nodes of one database does not need.
  if (FDatabaseName != Value->DatabaseName) SetDatabaseName(Value->DatabaseName);
  PageControl->SetActivePageIndex(0);
  // No list index is ever -2, not even the -1 for no selection, so the next click counts as a
  // change. Clicking entry 0, already selected below, reads its details once more and stores 0;
  // another click on it then reads nothing.
  CurrentlbIndex = -2;
  if (lbDBItems->Count() > 0) lbDBItems->SetItemIndex(0);
  ShowSelectedDetails();
}

void TfrmDBManagementUtility::lbDBItemsClick() {
  // Details are read only when the entry differs from the last one handled here. Going to the
  // first page stands outside the test, so clicking the same entry brings its details back to the
  // front.
  if (lbDBItems->ItemIndex() != CurrentlbIndex) {
    ShowSelectedDetails();
    CurrentlbIndex = lbDBItems->ItemIndex();
  }
  PageControl->SetActivePageIndex(0);
}

void TfrmDBManagementUtility::lbDBItemsKeyUp() {
  // As for a click, but the active page is left alone, since moving through the list with the keys
  // is no request to change pages.
  if (lbDBItems->ItemIndex() != CurrentlbIndex) {
    ShowSelectedDetails();
    CurrentlbIndex = lbDBItems->ItemIndex();
  }
}

std::u16string TfrmDBManagementUtility::SelectedNodeDatabase() const {
  TDBSchemaElement* e = ElementOf(DBTree->Selected());
  // The same fallback as in DBTreeChange, so the database named here matches the elements listed.
  if (e == nullptr) e = FirstSchemaElement;
  return e != nullptr ? e->DatabaseName : u"";
}

std::u16string TfrmDBManagementUtility::SelectedNodeCaption() const {
  return DBTree->Selected() != nullptr ? DBTree->Selected()->Caption() : u"";
}

void TfrmDBManagementUtility::ShowSelectedDetails() {
  // Hiding the three layouts first means each branch below only has to show its own, and the early
  // return leaves the page blank instead of showing an earlier object's details.
  DatabaseLayout->SetVisible(false);
  FunctionsLayout->SetVisible(false);
  TableDetailsLayout->SetVisible(false);
  if (DBTree->Selected() == nullptr && FSelectedDBSchemaElement == nullptr) return;
  const std::u16string db = SelectedNodeDatabase();
  // Without a chosen element the type counts as the root, which leads to the database layout.
  const TDBUtilTreeNodeType type =
      FSelectedDBSchemaElement != nullptr ? FSelectedDBSchemaElement->TreeNodeType : trtRoot;
  switch (type) {
    case trtRoot:
    case trtDatabase:
      DatabaseLayout->SetVisible(true);
      DatabaseLayout->SetDatabaseName(db);
      break;
    case trtFuncProc:
      FunctionsLayout->SetVisible(true);
      FunctionsLayout->SetTitle(Format(u"%s for \"%s\" Database", {SelectedNodeCaption(), db}));
      FunctionsLayout->SetDatabaseName(db);
      break;
    // Tables and views share this layout and differ by IsView. The name is set last, when the
    // layout already knows the database and which of the two kinds it is about.
    default:
      TableDetailsLayout->SetVisible(true);
      TableDetailsLayout->SetTitle(Format(u"\"%s\" Database %s details", {db, SelectedNodeCaption()}));
      TableDetailsLayout->SetDatabaseName(db);
      TableDetailsLayout->IsView = type == trtView;
      TableDetailsLayout->SetDBObjectName(SelectedTableName());
      break;
  }
}

void TfrmDBManagementUtility::RefreshTreeClick() {
  if (!SimpleCheck(u"Refill items in tree-view with up-to-date information from database?")) return;
  FillDatabaseTree();
  // FillDatabaseTree leaves the editors alone when the database is unchanged. Setting the same
  // name again makes them read the catalogue's names, which is the point of a refresh.
  SetDatabaseName(FDatabaseName);
  DatabaseLayout->FillStoreLists();
  FunctionsLayout->FillLists();
  ShowTimedMessage(u"Done");
}

// ---- Pages and object commands --------------------------------------------------------------------

void TfrmDBManagementUtility::AddToSQLEdit(const std::u16string& aSQLStr) {
  sqleditor::CloseQueryAndGrid(SQLEdit);
  const std::u16string old = sqleditor::Text(SQLEdit);
  // With an empty editor the question is skipped and the text simply goes in. Answering no passes
  // false, and AddedSQLText then gets the old text to keep.
  const bool overwrite =
      old.empty() ||
      SimpleCheck(u"Overwrite SQL in the SQL-Edit Window?\r\r(If you click \"No\" the SQL will be added to the end of "
                  u"the existing script.)");
  sqleditor::SetText(SQLEdit, AddedSQLText(old, aSQLStr, overwrite));
  PageControl->SendFocusToPage(kSQLEditorPage);
}

// Treats the new-editor tab as a button: reaching it while connected opens a fresh editor instead
// of showing an empty page. An index outside the pages gives no page and changes nothing.
void TfrmDBManagementUtility::PageControlChanging(int32_t aNewIndex, bool& aAllowChange) {
  TTabSheet* page = aNewIndex >= 0 && aNewIndex < PageControl->PageCount() ? PageControl->Pages(aNewIndex) : nullptr;
  if (page != nullptr && page->Caption() == kNewEditorTab && DBConnected) {
    aAllowChange = false;
    NewSQLEditorTab(u"");
  }
}

// The page is built completely before it joins the page control. If making the editor raises, the
// user sees a message and no half-made tab, and deleting the page takes along the editor placed on
// it.
void TfrmDBManagementUtility::NewSQLEditorTab(const std::u16string& aText) {
  auto* page = new TkvTabSheet(this);
  TkvSyntaxEdit* editor = nullptr;
  try {
    editor = sqleditor::Make(this, page);
    sqleditor::SetText(editor, aText);
    sqleditor::SetSessionName(editor, DBObject()->Session() != nullptr ? DBObject()->Session()->SessionName() : u"");
    sqleditor::SetDatabaseName(editor, FDatabaseName);
  } catch (const Exception& e) {
    delete page;
    ShowMessage(u"Creating SQL Window Generated Error\r\r" + e.Message());
    return;
  }
  FChangingPage = true;
  page->SetCaption(NewSQLEditorCaption(FDatabaseName));
  page->Closeable = true;
  page->SetColor(kNewEditorColor);
  page->SetPageControl(PageControl);
  if (TTabSheet* plus = PageControl->PageByCaption(kNewEditorTab)) {
    // Keeps the new-editor tab at the far right. With pages A, B and that tab, the new page
    // arrives fourth; moving the tab to index 3 leaves the new page at index 2, directly before
    // it.
    plus->SetPageIndex(PageControl->PageCount() - 1);
    PageControl->SetActivePage(page);
  } else {
    PageControl->SetActivePageIndex(PageControl->PageCount() - 1);
  }
  // Tab from the page tabs goes into the page: the new editor comes next
  // in the focus chain (a widget made later would come after the window's
  // toolbar).
  QWidget::setTabOrder(PageControl->tabBar(), editor);
  FChangingPage = false;
}

void TfrmDBManagementUtility::PageControlTabClick() {
  // The flag allows one menu for one press and is cleared before anything else is tested, so a
  // later release without a right press shows nothing.
  if (!CanShowTabMenu) return;
  CanShowTabMenu = false;
  TTabSheet* page = PageControl->ActivePage();
  if (page == nullptr || !OffersTabMenu(page->Caption())) return;
  const QPoint at = QCursor::pos();
  pMenuTabs->Popup(at.x(), at.y());
}

// Looks at direct children only and returns the first grid. An editor page may have a result grid
// on it as well, so CloseTabClick looks for an editor before it looks for a grid.
TkvDataGrid* TfrmDBManagementUtility::GridOfPage(TTabSheet* aPage) {
  if (aPage == nullptr) return nullptr;
  for (QObject* child : aPage->children())
    if (auto* grid = dynamic_cast<TkvDataGrid*>(child)) return grid;
  return nullptr;
}

TkvSyntaxEdit* TfrmDBManagementUtility::EditorOfPage(TTabSheet* aPage) {
  if (aPage == nullptr) return nullptr;
  for (QObject* child : aPage->children())
    if (auto* edit = dynamic_cast<TkvSyntaxEdit*>(child)) return edit;
  return nullptr;
}

namespace {

// The question before a page with a row not posted goes.
std::u16string PendingRowQuestion(const std::u16string& aCaption) {
  return u"The page " + aCaption +
         u" has a row that is not posted.\rPost it now?\r(If you click \"No\" the row's changes are discarded.)";
}

// A page's grid made ready to go: a pending row posted or dropped as the
// user answers, then its dataset closed. False when the post was refused
// (the engine's message shown, the row kept): the page stays.
bool PostAndClose(TkvDataGrid* aGrid, const std::u16string& aCaption) {
  if (!aGrid->ResolvePendingRow(PendingRowQuestion(aCaption))) return false;
  TDataSet* d = aGrid->DataSet();
  if (d == nullptr) return true;
  d->Close();
  // The dataset type has no UnPrepare of its own here, so the statement is released only when the
  // dataset turns out to be a query.
  if (auto* q = dynamic_cast<TZQBQuery*>(d)) q->UnPrepare();
  return true;
}

// Sets a flag for the length of a scope, whatever way it ends.
class TFlagScope {
 public:
  // The earlier value is kept and put back instead of false, so a scope inside another does not
  // switch the flag off too soon. Copying is ruled out because a second destructor would restore
  // the value again.
  explicit TFlagScope(bool& aFlag) : FFlag(aFlag), FBefore(aFlag) { FFlag = true; }
  ~TFlagScope() { FFlag = FBefore; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& FFlag;
  bool FBefore;
};

}  // namespace

// Goes through the pages in order and stops at the first refused post, showing that page. Rows
// settled before it stay posted or discarded. Unlike PostAndClose it closes no dataset, because
// the window may still stay open.
bool TfrmDBManagementUtility::TablePagesMayClose() {
  if (PageControl == nullptr) return true;
  for (int32_t i = 0; i < PageControl->PageCount(); ++i) {
    TTabSheet* page = PageControl->Pages(i);
    TkvDataGrid* grid = GridOfPage(page);
    if (grid == nullptr || !grid->HasPendingRow()) continue;
    if (!grid->ResolvePendingRow(PendingRowQuestion(page->Caption()))) {
      PageControl->SetActivePage(page);
      return false;
    }
  }
  return true;
}

void TfrmDBManagementUtility::CloseTabClick() {
  TTabSheet* page = PageControl->ActivePage();
  // An editor page (its result grid docked on it too) asks before its text
  // is lost.
  if (TkvSyntaxEdit* editor = EditorOfPage(page)) {
    // The question appears only when EditorCloseAsks finds the text worth asking about; otherwise
    // the page goes at once.
    if (EditorCloseAsks(sqleditor::Text(editor), sqleditor::Modified(editor)) &&
        !SimpleCheck(u"Close this page?\rUNSAVED DATA WILL BE LOST"))
      return;
    delete page;
    PageControl->SetActivePageIndex(0);
    return;
  }
  if (TkvDataGrid* grid = GridOfPage(page)) {
    // A row not posted is posted or dropped as the user answers; a refused
    // post keeps the page and its row.
    if (!PostAndClose(grid, page->Caption())) return;
    // The grid goes before its page, and only after PostAndClose has closed its dataset. A page
    // with neither an editor nor a grid is left open.
    delete grid;
    delete page;
    PageControl->SetActivePageIndex(0);
  }
}

void TfrmDBManagementUtility::CloseOpenTabsClick() {
  TTabSheet* kept = nullptr;
  {
    TFlagScope changing(FChangingPage);
    // From the last page to the first, so that a deletion does not shift the pages still to be
    // visited.
    for (int32_t i = PageControl->PageCount() - 1; i >= 0; --i) {
      TTabSheet* page = PageControl->Pages(i);
      if (!CloseOpenTabsClosesPage(page->Caption())) continue;
      // A row not posted on an opened table: asked as "Close tab" asks; a
      // refused post keeps that page.
      if (TkvDataGrid* grid = GridOfPage(page)) {
        if (!PostAndClose(grid, page->Caption())) {
          // Overwritten by each further refusal, and the loop runs backwards, so the leftmost page
          // wins: with refusals on pages 5 and 3, page 3 is shown in the end.
          kept = page;
          continue;
        }
      }
      delete page;
    }
    if (kept == nullptr) PageControl->SetActivePageIndex(0);
  }
  // Done after the scope above has ended, so the page control's change handler is active again for
  // this selection. "Done" is not shown, since something was kept.
  if (kept != nullptr) {
    PageControl->SetActivePage(kept);
    return;
  }
  ShowTimedMessage(u"Done");
}

void TfrmDBManagementUtility::LoadSQLFileClick() {
  const std::u16string name = GetGlobalDialogs()->GetFileName(u"SQL");
  // An empty name means no file was chosen; a name typed for a file that does not exist is passed
  // over in the same quiet way.
  if (name.empty() || !std::filesystem::exists(ZQBToUtf8(name))) return;
  sqleditor::AddTextToEditor(SQLEdit, GetGlobalDialogs()->LoadTextFile(name));
}

void TfrmDBManagementUtility::OpenTableViewClick() {
  const std::u16string name = SelectedTableName();
  if (name.empty()) return;
  const bool isView = SelectedNodeCaption().find(u"Views") != std::u16string::npos;
  // The caption serves as the key of an opened object. It is made from the database, the name and
  // the kind, so opening the same table again finds its page and runs the query anew instead of
  // adding a second one.
  const std::u16string caption = ObjectPageCaption(FDatabaseName, name, isView);
  const std::u16string sql = OpenObjectSQL(SelectedNodeDatabase(), name);
  if (TTabSheet* page = PageControl->PageByCaption(caption)) {
    PageControl->SetActivePage(page);
    if (TkvDataGrid* grid = GridOfPage(page)) grid->SetSQLStr(sql);
    return;
  }
  auto* page = new TkvTabSheet(this);
  auto* grid = new TkvDataGrid(this);
  grid->SetParent(page);
  grid->SetAlign(alClient);
  TkvQuery* q = grid->Q();
  // Asks the engine for a result whose rows can be changed, which editing in the grid needs. Views
  // are read only and do not ask for it.
  q->SetRequestSensitive(!isView);
  q->SetSessionName(FSessionName);
  q->SetDatabaseName(FDatabaseName);
  // A table's rows are edited in the grid (Insert, Delete, Edit, Post,
  // Cancel and the cell editors); a view's are read only.
  if (!isView) grid->SetEditing(true);
  // The query runs before the page joins the page control. If it fails, grid and page are deleted
  // and the error goes on, so no empty tab is left.
  try {
    grid->SetSQLStr(sql);
  } catch (...) {
    delete grid;
    delete page;
    throw;
  }
  TFlagScope changing(FChangingPage);
  page->SetCaption(caption);
  page->SetImageIndex(36);
  page->SetColor(kTablePageColor);
  page->Closeable = true;
  page->SetPageControl(PageControl);
  PageControl->SetActivePage(page);
}

void TfrmDBManagementUtility::pMenuListPopup() {
  const TDBUtilTreeNodeType type =
      FSelectedDBSchemaElement != nullptr ? FSelectedDBSchemaElement->TreeNodeType : trtRoot;
  const int32_t sel = lbDBItems->ItemIndex();
  // An index outside the list, or a selected entry with an empty text, counts as nothing selected.
  const bool hasSelected = lbDBItems->Count() > 0 && sel >= 0 && !lbDBItems->Strings(sel).empty();
  const TListMenuState s = ListMenuState(SelectedTableName(), type, hasSelected, BusinessObjectHooks() != nullptr);
  TMenuItem* root = pMenuList->Items();
  // Nine is the number of places BuildMenus filled, separators included. Places 1 and 5 are the
  // separators and have no caption or state to set.
  for (int32_t i = 0; i < root->Count() && i < 9; ++i) {
    if (i == 1 || i == 5) continue;
    root->Items(i)->SetCaption(s.Captions[size_t(i)]);
    root->Items(i)->Enabled = s.Enabled[size_t(i)];
  }
}

void TfrmDBManagementUtility::RunOnLocalQ(const std::u16string& aSQL) {
  // A long repair or optimisation keeps the window alive behind the
  // progress window; a refused or cancelled run raises, so that the caller
  // changes nothing and says why.
  TkvStatementRun run(u"Running SQL Statement");
  // Raised before LocalQ is touched, so a run that could not start leaves the query as it was.
  if (!run.Started()) throw Exception(kRunBusyText);
  CloseUnprepare(LocalQ);
  // Commands act on the database of the selected node, which need not be the application's own.
  LocalQ->SetDatabaseName(SelectedNodeDatabase());
  LocalQ->SQL()->SetText(aSQL);
  run.Watch(LocalQ);
  try {
    LocalQ->ExecSQL();
  } catch (...) {
    LocalQ->UnPrepare();
    throw;
  }
  LocalQ->UnPrepare();
  // ExecSQL may come back normally after the user has cancelled, so this is asked separately. The
  // cancellation is logged with its statement and then raised, which keeps callers from reporting
  // success.
  if (run.Cancelled()) {
    AddSQLErrorToMessageLog(aSQL, run.CancelText(), true, true);
    throw Exception(run.CancelText());
  }
}

void TfrmDBManagementUtility::DropTableClick() {
  const std::u16string name = SelectedTableName();
  if (name.empty()) return;
  if (!SimpleCheck(Format(u"DROP Table/View \"%s\". Are You Sure?\rOperation cannot be reversed. If the table has any "
                          u"dependencies the deletion will fail with an error message.",
                          {name})))
    return;
  // Raises when the engine refuses or the user cancels, so the lines below run only for an object
  // that is really gone. It then has to leave both the element list and the list box, or it would
  // come back when the node is selected again.
  RunOnLocalQ(DropObjectSQL(name, SelectedNodeCaption() == u"Views"));
  if (DBObjectDetails) {
    auto it = std::find_if(DBObjectDetails->begin(), DBObjectDetails->end(),
                           [&](const auto& entry) { return entry.first == name; });
    if (it != DBObjectDetails->end()) DBObjectDetails->erase(it);
  }
  const int32_t sel = lbDBItems->ItemIndex();
  if (sel >= 0)
    lbDBItems->Delete(sel);
  else if (lbDBItems->Count() > 0)
    lbDBItems->Delete(0);
  ShowTimedMessage(u"Done");
}

void TfrmDBManagementUtility::RepairTableClick() {
  // A real selection is required: with no entry chosen the command does nothing, not even ask.
  if (lbDBItems->Count() == 0 || lbDBItems->ItemIndex() < 0) return;
  const std::u16string name = SelectedTableName();
  if (!SimpleCheck(Format(u"Repair Table \"%s\". Are You Sure?\r\nProcess may take some time", {name}))) return;
  RunOnLocalQ(RepairTableSQL(name));
  ShowTimedMessage(u"Done");
}

void TfrmDBManagementUtility::OptimizeTableClick() {
  if (lbDBItems->Count() == 0 || lbDBItems->ItemIndex() < 0) return;
  const std::u16string name = SelectedTableName();
  if (!SimpleCheck(Format(u"OPTIMIZE Table \"%s\". Are You Sure?\r\nProcess may take some time", {name}))) return;
  RunOnLocalQ(OptimizeTableSQL(name));
  ShowTimedMessage(u"Done");
}

void TfrmDBManagementUtility::ReverseEngineerBusinessObjectClick() {
  const std::u16string name = SelectedTableName();
  if (name.empty()) {
    ShowMessage(u"Please select a table-name from the list before clicking this item");
    return;
  }
  sqleditor::AddTextToEditor(SQLEdit, DBObject()->ReverseEngineerBusinessObjectToSQL(name));
}

void TfrmDBManagementUtility::GenerateInsertSQLClick() {
  const int32_t sel = lbDBItems->ItemIndex();
  // The selected entry's text is taken as it stands; without a selection the general rule for the
  // table name decides.
  const std::u16string name = sel >= 0 ? lbDBItems->Strings(sel) : SelectedTableName();
  if (!SimpleCheck(Format(u"Create SQL Script to generate INSERT SQL for row-data of table \"%s\"?\r\rCAUTION IF TABLE "
                          u"IS LARGE THIS MAY TAKE SOME TIME.",
                          {name})))
    return;
  AddToSQLEdit(DBObject()->GenerateInsertRowSQLFromTableName(name, u"", true));
}

void TfrmDBManagementUtility::OpenBusinessObjectsEditFormClick() {
  const std::u16string name = SelectedTableName();
  TkvBusinessObjectHooks* hooks = BusinessObjectHooks();
  // Two objects are needed: the one for the chosen table, and the one called BusinessObjects whose
  // window shows the definition. If either is missing, or no hooks are installed, the message
  // below is shown.
  if (hooks != nullptr && hooks->Exists(name) && hooks->Exists(u"BusinessObjects")) {
    TkvQuery* q = DBExecQ();
    q->CloseUnprepare();
    q->SQL()->SetText(u"SELECT ID FROM BusinessObjects WHERE Name = :N");
    q->ParamByName(u"N")->SetValue(Variant(name));
    q->Open();
    // -1 is passed on when no definition has that name. The value is read before the query is
    // closed, and the query is closed before OpenRecord because DBExecQ is shared with other code
    // that may need it.
    const int32_t id = q->IsEmpty() ? -1 : q->Fields(0)->AsInteger();
    q->CloseUnprepare();
    hooks->OpenRecord(u"BusinessObjects", id);
    return;
  }
  ShowMessage(Format(u"Cannot Show Business Objects Edit Form.\rEither Business Object %s has not yet been created or "
                     u"Business Objects are not set up.\rThis can happen if you are working in development-mode, not "
                     u"connected to the App",
                     {name}));
}

// ---- Tools: new business objects and reverse engineering ----------------------------------

void TfrmDBManagementUtility::CreateBusinessObjectClick() {
  // Made at the first use and then kept; the window owns it.
  if (CreateBusinessObjectForm == nullptr) CreateBusinessObjectForm = new TCreateBusinessObjectForm(this);
  if (!SimpleCheck(u"Open window to design SQL Script to create a new BusinessObject?\rResulting Script will be added "
                   u"to the main SQL Editor window"))
    return;
  CreateBusinessObjectForm->ShowModal();
  sqleditor::SetText(SQLEdit, sqleditor::Text(SQLEdit) + u"\r\r--NEW BUSINESS OBJECT SCRIPT--\r" +
                                  CreateBusinessObjectForm->GeneratedScript());
  PageControl->SendFocusToPage(kSQLEditorPage);
}

void TfrmDBManagementUtility::ReverseEngineerDatabaseClick() {
  if (!SimpleCheck(u"Create SQL Generation script for the whole of the existing system?\r\nResulting SQL will be "
                   u"added to the SQL window."))
    return;
  if (ReverseEngineerForm == nullptr) ReverseEngineerForm = new TfrmReverseEngineer(this);
  ReverseEngineerForm->ShowModal();
  // The form is kept between uses, so what the user did is read from its flag and not from its
  // mere closing.
  if (!ReverseEngineerForm->ExecuteClicked) {
    ShowTimedMessage(u"Cancelled ...");
    return;
  }
  const std::u16string script = ReverseEngineerForm->CreationScript();
  if (script.empty())
    ShowTimedMessage(u"No items selected from reverse engineer form, no script to add.");
  else
    AddToSQLEdit(script);
}

// ---- Start-up --------------------------------------------------------------------------------

void InstallUtilityWindows() {
  // A second call wraps the first: the same window, one maker deeper.
  auto before = NeighbourWindows().UtilityWindow;
  // The earlier maker is copied into the function, so a kind of window not known here is passed on
  // to it. With no earlier maker the answer is nullptr and the caller gets no window.
  NeighbourWindows().UtilityWindow = [before](TComponent* aOwner, TkvUtilityWindow aKind) -> TForm* {
    if (aKind == TkvUtilityWindow::DBManagementUtility) return new TfrmDBManagementUtility(aOwner);
    if (aKind == TkvUtilityWindow::DataUpdateSystem) return new TDataUpdateSystemForm(aOwner);
    if (aKind == TkvUtilityWindow::CSVImportUtility) return new TfrmCSVImportUtility(aOwner);
    return before ? before(aOwner, aKind) : nullptr;
  };
  // The modeller's "Create SQL Script for a new Entity": the new-business-object window.
  NeighbourWindows().NewEntityScript = [](TComponent* aOwner, std::u16string& aObjectName, std::u16string& aScript) {
    // The form lives only for this call, so the name and the script are copied out before it goes.
    // An empty name gives an empty script, and the result is true either way, so the caller has to
    // look at the name to see whether anything was made.
    TCreateBusinessObjectForm form(aOwner);
    form.ShowModal();
    aObjectName = form.ObjectName();
    aScript = aObjectName.empty() ? std::u16string() : form.ResultScript();
    return true;
  };
}

// The application object comes first, because Qt allows no widget before it exists, and as a local
// here it outlives the window that RunMainWindow makes and frees. The install calls register the
// window makers before the main window can ask for one.
int RunDBManagementUtility(int& argc, char** argv) {
  TGuiApplication app(argc, argv);
  Application()->SetTitle(u"UlmDBUtil");
  InstallFrameworkWindows();
  InstallSysRegSettingsEditor();
  InstallDataExporter();
  InstallUtilityWindows();
  InstallModeller();
  return RunMainWindow();
}

int RunMainWindow(std::string RegistryFile) {
  {
    auto window = std::make_unique<TfrmDBManagementUtility>(nullptr, std::move(RegistryFile));
    // Must come before Show: FormShow compares the main form with this class to tell whether the
    // window runs on its own or inside another program.
    SetMainForm(window.get());
    window->SetWindowState(wsMaximized);
    // The main window's close (Files, Exit, or the window manager's close
    // button) ends the loop.
    window->OnClose = [w = window.get(), formClose = window->OnClose](TObject* Sender, TCloseAction& Action) {
      if (formClose) formClose(Sender, Action);
      if (Action != caNone && MainForm() == w) Application()->Terminate();
    };
    window->Show();
    Application()->Run();
    // The program ends: nothing makes windows or waits on notices now.
    ApplicationExiting = true;
    // Cleared before the window is destroyed, so code run by its destructor finds no main form
    // instead of one half taken down. LogViewer, for instance, then returns nullptr.
    SetMainForm(nullptr);
    window.reset();
  }
  // The shared dialogs and the data layer's object go after the window, which still uses the data
  // layer while it is being destroyed.
  FreeGlobalDialogs();
  ReleaseDBObject();
  TraceMessage(u"frmDBManagementUtility Finalization");
  return 0;
}

TControl* TfrmDBManagementUtility::GetSQLEdit() { return SQLEdit; }

// ---- The database tools ---------------------------------------------------------------------------

namespace {

// The rows of aSQLStr's first column on the data layer's execution query
// (closed and unprepared afterwards).
std::vector<std::u16string> FirstColumnRows(const std::u16string& aSQLStr) {
  TkvQuery* q = DBExecQ();
  q->CloseUnprepare();
  q->SQL()->SetText(aSQLStr);
  std::vector<std::u16string> rows;
  try {
    q->Open();
    for (q->First(); !q->Eof(); q->Next()) rows.push_back(q->Fields(0)->AsString());
  } catch (...) {
    // The query is shared by the data layer, so it is released even when reading fails; the next
    // user must not find it open.
    q->CloseUnprepare();
    throw;
  }
  q->CloseUnprepare();
  return rows;
}

}  // namespace

void TfrmDBManagementUtility::BackupDatabaseClick() { DBObject()->BackupDatabase(); }

void TfrmDBManagementUtility::RestoreDatabaseClick() {
  if (!SimpleCheck(dbtools::kRestoreQuestion)) return;
  RunSQL(dbtools::kSetBackupStoreSQL);
  // The backup names are read before the prompt, after the store has been set, so the typed name
  // can be checked while nothing has been closed yet. A wrong name costs no more than a message.
  const std::vector<std::u16string> names = FirstColumnRows(dbtools::kBackupNamesSQL);
  std::u16string name;
  if (!InputQuery(dbtools::kRestoreInputCaption, dbtools::kRestoreInputPrompt, name)) return;
  const std::u16string db = DBObject()->DatabaseName();
  if (!dbtools::HasBackupNamed(names, name)) {
    ShowMessage(dbtools::BackupNotFound(name, db));
    return;
  }
  // What reads from the database is let go step by step: the window's query, the editor's query
  // and grid, the database component, and then the session.
  CloseUnprepare(LocalQ);
  sqleditor::CloseQueryAndGrid(SQLEdit);
  TkvSession* session = DBObject()->Session();
  if (TZQBDatabase* database = DBObject()->Database()) database->Close();
  session->Close();
  // A refused restore leaves the database as it was, connected again; the
  // engine's error goes on to the application's error message.
  try {
    session->Execute(dbtools::RestoreSQL(db, name), nullptr, nullptr);
  } catch (...) {
    // A failed reconnect is traced and goes no further. The inner handler has ended by the time of
    // the throw below, which therefore passes on the restore's own error, the one the user needs
    // to see.
    try {
      session->Open();
      if (TZQBDatabase* database = DBObject()->Database()) database->Open();
    } catch (const std::exception& e) {
      TraceMessage(u"Reconnecting after a refused restore: " + ZQBFromUtf8(e.what()));
    }
    throw;
  }
  session->Open();
  // The data layer works on its database component: opened again, the
  // window's commands go on on the restored database.
  if (TZQBDatabase* database = DBObject()->Database()) database->Open();
  // The details page's jobs, closed with the session, read again from the
  // restored database.
  DatabaseLayout->SetDatabaseName(DatabaseLayout->DatabaseName());
  ShowTimedMessage(dbtools::kRestoreDone);
}

void TfrmDBManagementUtility::RunDatabaseChangeScriptClick(TMenuItem* aMenuItem) {
  const std::vector<std::u16string> lines = FirstColumnRows(dbtools::kServerSessionsSQL);
  const std::vector<std::u16string> counted =
      FirstColumnRows(u" SELECT COUNT(*) FROM Configuration.ServerSessions ");
  // An empty result counts as 0 sessions. Otherwise the first row's text, such as "2", is turned
  // into the number that ChangeScriptAllowed decides on.
  const int32_t count = counted.empty() ? 0 : int32_t(std::stol(ZQBToUtf8(counted.front())));
  if (!dbtools::ChangeScriptAllowed(count)) {
    ShowMessage(dbtools::TooManySessions(count, lines.empty() ? u"" : lines.front()));
    return;
  }
  // nullptr means the call came from FillDatabaseTree, which has already told the user what is
  // about to open.
  if (aMenuItem != nullptr && !SimpleCheck(dbtools::kChangeScriptQuestion)) return;
  CreateChangeScriptEditor();
  SQLChangeForm->ShowModal();
}

void TfrmDBManagementUtility::CreateChangeScriptEditor() {
  // Built once and kept, so buttons are not added again and the text survives closing the form.
  // The button handlers hold the memo's plain pointer, which is valid as long as this form is.
  if (SQLChangeForm != nullptr) return;
  SQLChangeForm = new TkvDisconnSyntaxEditForm(this);
  TkvBaseSyntaxEdit* memo = SQLChangeForm->SyntaxMemo;
  TkvToolbar* bar = SQLChangeForm->MainToolbar;
  bar->AddButtonWithWideCaption(u"Load from Disk", 58, [memo](TObject* S) { memo->LoadSQLToEdit(S); }, u"");
  bar->AddButtonWithWideCaption(u"Save to Disk", 60, [memo](TObject* S) { memo->SaveSQLFromEdit(S); }, u"");
  bar->AddSpacer(20);
  bar->AddButtonWithWideCaption(u"Execute SQL Statement(s)", 30,
                                [memo](TObject* S) { memo->ExecSQLStatementsClick(S); }, u"");
  bar->AddClose([this](TObject*) { CloseAndReconnectClick(); }, 0, u"Close and Reconnect");
  if (bar->tbClose != nullptr) bar->tbClose->SetCaption(u"Close and Reconnect");
}

void TfrmDBManagementUtility::CloseAndReconnectClick() {
  if (SQLChangeForm == nullptr) return;
  TkvBaseSyntaxEdit* memo = SQLChangeForm->SyntaxMemo;
  // An unchanged text closes without a question, because the second test is reached only when
  // something was modified.
  if (!memo->Modified() || !SimpleCheck(dbtools::kChangesSaveQuestion))
    SQLChangeForm->Close();
  else
    memo->SaveSQLFromEdit(memo);
  if (!SimpleCheck(dbtools::kReloadTreeQuestion)) return;
  // The queries are closed before the session drops, and the tree is filled only after it is back,
  // so the refill reads the structure as the script left it.
  CloseUnprepare(LocalQ);
  sqleditor::CloseQueryAndGrid(SQLEdit);
  TkvSession* session = DBObject()->Session();
  session->SetConnected(false);
  session->SetConnected(true);
  FillDatabaseTree();
}

void TfrmDBManagementUtility::ShowCompareDatabasesClick() {
  if (SourceTargetDatabaseForm == nullptr) {
    SourceTargetDatabaseForm = new TkvCompareDatabasesForm(this, u"CompareDBForm");
    // Attached once, when the form is made. The form is shown without waiting, so the comparison
    // starts from this handler and not from the code after Show.
    SourceTargetDatabaseForm->OnCreateScript = [this](TObject*) { CreateCompareAlterSQLClick(); };
  }
  const std::vector<std::u16string> names = FirstColumnRows(dbtools::kDatabaseNamesSQL);
  // The query is expected to give the names as one comma text in its first row; further rows are
  // not read, and no row gives an empty list.
  SourceTargetDatabaseForm->SetDatabaseNamesCommaText(names.empty() ? u"" : names.front());
  SourceTargetDatabaseForm->Show();
}

// Opens the target database, runs the comparison there and reads the resulting script with a query
// of its own. The script is added to the editor, or a message says that there was none. The
// database opened here is closed on the failing path as well as on the normal one.
void TfrmDBManagementUtility::CreateCompareAlterSQLClick() {
  if (SourceTargetDatabaseForm == nullptr) return;
  const std::u16string source = SourceTargetDatabaseForm->SourceDBName();
  const std::u16string target = SourceTargetDatabaseForm->TargetDBName();
  if (source.empty() || target.empty()) {
    ShowMessage(dbtools::kCompareNamesMissing);
    return;
  }
  TraceMessage(dbtools::CompareTrace(target, source));
  TkvSession* session = DBObject()->Session();
  TZQBDatabase* database = session->OpenDatabase(target);
  std::u16string alter;
  try {
    database->Execute(dbtools::CompareSQL(target, source), nullptr, nullptr);
    auto q = std::make_unique<TZQBQuery>(nullptr);
    q->SetSessionName(session->SessionName());
    q->SetDatabaseName(database->DatabaseName());
    q->SQL()->SetText(dbtools::kSchemaDifferenceSQL);
    try {
      q->Open();
      // No row, no column and a null value each leave the text empty, which leads to the message
      // that the comparison gave nothing.
      if (!q->Eof() && q->FieldCount() > 0 && !q->Fields(0)->IsNull()) alter = q->Fields(0)->AsString();
    } catch (...) {
      // The query is closed here before the outer handler closes the database it reads from; the
      // error then travels on to the caller.
      CloseUnprepare(q.get());
      throw;
    }
    CloseUnprepare(q.get());
  } catch (...) {
    session->CloseDatabase(database);
    throw;
  }
  session->CloseDatabase(database);
  if (!alter.empty())
    sqleditor::AddTextToEditor(SQLEdit, dbtools::CompareScript(target, source, alter));
  else
    ShowMessage(dbtools::CompareGaveNothing(source, target));
}

void TfrmDBManagementUtility::RunSystemTestsClick() {
  // The menu item stays enabled without a connection, so the test has to be made here.
  if (!DBObject()->Connected()) {
    ShowTimedMessage(dbtools::kTestsNotConnected);
    return;
  }
  if (DBObject()->TableExists(u"BusinessObjects", true))
    DBObject()->ShowTestSelectionFormAndRunTests();
  else
    ShowTimedMessage(dbtools::kTestsNoBusinessObjects);
}

void TfrmDBManagementUtility::ShowServerSettingsClick() {
  // A new form at each click, unlike the forms kept elsewhere in this window, so it shows the
  // engine's settings as they are now. The window owns it.
  auto* form = new TkvIniSettingsForm(this, u"ServerSettingForm");
  form->SetIniString(DBObject()->Engine()->IniString());
  form->Show();
}

void TfrmDBManagementUtility::OpenHelpPage(const std::u16string& aPage) {
  // The built-in address is also the default given to ReadString, so a missing setting, a failed
  // read and a missing connection all lead to it.
  std::u16string base = dbtools::kHelpBaseDefault;
  try {
    if (DBObject()->Connected())
      base = SystemIniFile()->ReadString(dbtools::kHelpSection, dbtools::kHelpBaseKey, base, false);
  } catch (const std::exception& e) {
    // An unreadable setting leaves the built-in address.
    TraceMessage(u"Help site address: " + ZQBFromUtf8(e.what()));
  }
  std::u16string address, error;
  // ShellOpen is tried only if HelpAddress could form an address. Both report through the same
  // error text, so one message serves either failure.
  if (!dbtools::HelpAddress(base, aPage, address, error) || !ShellOpen(address, error)) ShowMessage(error);
}

void TfrmDBManagementUtility::ShowHelpIndexClick() { OpenHelpPage(dbtools::kHelpIndexPage); }

void TfrmDBManagementUtility::SearchHelpClick() {
  std::u16string text;
  // Cancelling the prompt does not stop the command: the help is still opened, with an empty text
  // in place of the search words.
  if (!InputQuery(dbtools::kSearchHelpCaption, dbtools::kSearchHelpPrompt, text)) text.clear();
  OpenHelpPage(text);
}

void TfrmDBManagementUtility::AboutClick() { TkvAboutForm::ShowAbout(dbtools::kAboutText); }

// ---- The change-script editor ---------------------------------------------------------------------

TkvDisconnSyntaxEditForm::TkvDisconnSyntaxEditForm(TComponent* aOwner) : TkvForm(aOwner, u"SyntaxEditingForm") {
  SetCaption(u"Changes Editor");
  SyntaxMemo = new TkvBaseSyntaxEdit(this, stSQL);
  SyntaxMemo->SetParent(this);
  SyntaxMemo->SetAlign(alClient);
  SyntaxMemo->SetReadOnly(false);
  SyntaxMemo->AddExecuteAndSave();
  // The form's size and top are worked out from the screen's height, so it is placed anew for the
  // screen in use when it is made.
  const dbtools::TChangeEditorPlace place = dbtools::ChangeEditorPlace(Screen()->Height());
  SetWidth(place.Width);
  SetHeight(place.Height);
  SetTop(place.Top);
  MainToolbar->AddClose([this](TObject* S) { tbCloseClick(S); }, 0, u"&Close");
}

void TkvDisconnSyntaxEditForm::CreateGUI() {
  // The base class's part runs first, and the buttons of this form are added to the toolbar after
  // it.
  TkvForm::CreateGUI();
  if (SyntaxMemo->SyntaxType() == stSQL) MainToolbar->AddDropButton(u"SQL", 32, SyntaxMemo->PopupMenu, u"");
  // Both size buttons share this step. The result is kept at 1 or more: size 9 with step -1 gives
  // 8, while size 1 with step -1 would give 0 and stays 1. Each button's handler holds its own
  // copy, so it still works after this method has ended.
  auto resize = [this](int32_t aStep) {
    TFont f = SyntaxMemo->Font();
    f.Size = std::max(1, f.Size + aStep);
    SyntaxMemo->SetFont(f);
  };
  MainToolbar->AddButton(u"", 178, [resize](TObject*) { resize(1); }, u"");
  MainToolbar->AddButton(u"", 179, [resize](TObject*) { resize(-1); }, u"");
}
