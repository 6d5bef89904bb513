// The database management utility's main window, TfrmDBManagementUtility.
// At the left a panel 255 wide: the session picker with "Connect" and the
// session-settings button, the database tree (13 fixed nodes, cream, read
// only, disabled until connected) and the list of the selected node's
// objects; at the right the page control: "System Information" (the detail
// layouts), the hidden "SQL Editor" (shown once connected), "[ + ]" for new
// SQL editor pages, the grid pages of opened tables and views. A toolbar
// with the drop menus Files, Actions and Help sits above the tree.
//
// Start-up: the first show fills the picker from the current user's
// registry key SOFTWARE\Ulmex\ (stand-alone: the application's main window
// is this window), or, hosted, hides the picker and fills the tree from the
// open database. "Connect" reads the picked session's values and connects
// the data layer (in the process when its RemoteIP is empty, else through
// the server), asks the application user to log on where People and
// BusinessObjects exist, and fills the tree from the catalogue. The
// session's own Signature is used (empty: the engine's default); when its
// stored password is empty, or the engine refuses it, the engine user and
// password are asked for in the engine log-on window (never stored). The
// window caption gains the session title. Closing while connected with a
// session picked stores it as "SelectedSession" of section "UlmDBUtil" in
// the shared settings.
//
// The SQL editors of the pages are TkvSyntaxEdit, made and driven through
// the few functions of the sqleditor namespace below.
//
// Threading: main thread only.
#pragma once

#include <QPointer>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/forms/uEngineLogOnForm.h"
#include "framework/forms/uForms.h"
#include "platform/gui/zqbcontrols.h"
#include "utility/uDBUtilityLogic.h"
#include "utility/uUtilityWindow.h"

class QObject;
class TButton;
class TComboBox;
class TCreateBusinessObjectForm;
class TfrmReverseEngineer;
class TDatabaseLayout;
class TFunctionsLayout;
class TkvBaseSyntaxEdit;
class TkvCompareDatabasesForm;
class TkvDialogService;
class TkvDisconnSyntaxEditForm;
class TImageList;
class TkvDataGrid;
class TkvSyntaxEdit;
class TkvPageControl;
class TMonitoringDashboard;
class TkvPopupMenu;
class TkvQuery;
class TkvToolbar;
class TListBox;
class TMenuItem;
class TNodeTree;
class TSpeedButton;
class TSplitter;
class TTabSheet;
class TTableDetailsLayout;
class TTreeNode;
class TZQBQuery;

// What a tree node or a listed object stands for.
class TDBSchemaElement : public TComponent {
  ZQB_CLASS(TDBSchemaElement, TComponent)
 public:
  explicit TDBSchemaElement(TComponent* aOwner) : TComponent(aOwner) {}
  std::u16string Name;
  std::u16string DatabaseName;
  TDBUtilTreeNodeType TreeNodeType = trtRoot;
};

// The SQL editor of the editor pages (TkvSyntaxEdit): its result grid
// shows inside its own page.
namespace sqleditor {
// A new editor owned by aOwner, placed on aPage (aligned client), with its
// execute and save items.
TkvSyntaxEdit* Make(TComponent* aOwner, TControl* aPage);
std::u16string Text(TControl* aEditor);
void SetText(TControl* aEditor, const std::u16string& aText);
bool Modified(TControl* aEditor);
// Puts a text in, asking before it replaces one there.
void AddTextToEditor(TControl* aEditor, const std::u16string& aText);
void SetEditable(TControl* aEditor, bool aEditable);
// The editor's query (closed and unprepared by the window before its
// session or database changes).
TZQBQuery* Query(TControl* aEditor);
void SetSessionName(TControl* aEditor, const std::u16string& aName);
void SetDatabaseName(TControl* aEditor, const std::u16string& aName);
// Closes the query and the result grid.
void CloseQueryAndGrid(TControl* aEditor);
// Runs the text (or its selection) as "Show raw data in Grid" does: the
// rows show in the grid docked under the editor.
void Execute(TControl* aEditor);
// The result grid (nullptr before a first run).
TkvDataGrid* ResultGrid(TControl* aEditor);
}  // namespace sqleditor

class TfrmDBManagementUtility : public TForm, public IkvUtilityWindow {
  ZQB_CLASS(TfrmDBManagementUtility, TForm)
 public:
  // RegistryFile: the registry stand-in's file ("" = the user's).
  explicit TfrmDBManagementUtility(TComponent* aOwner, std::string RegistryFile = {});
  ~TfrmDBManagementUtility() override;

  // ---- The form's controls
  TImageList* TreeImages = nullptr;
  TPanel* pnlTree = nullptr;
  TListBox* lbDBItems = nullptr;
  TNodeTree* DBTree = nullptr;
  TSplitter* Splitter2 = nullptr;
  TSplitter* Splitter1 = nullptr;
  TPanel* pnlDBPicker = nullptr;
  TComboBox* cmbSessionsList = nullptr;
  TButton* btnConnect = nullptr;
  TSpeedButton* sbRegistrySettings = nullptr;

  // ---- The window's fields
  bool CanShowTabMenu = false;
  int32_t CurrentlbIndex = -2;
  bool FirstOpenDone = false;
  TFunctionsLayout* FunctionsLayout = nullptr;
  TTableDetailsLayout* TableDetailsLayout = nullptr;
  TDatabaseLayout* DatabaseLayout = nullptr;
  TZQBQuery* LocalQ = nullptr;
  // The listed objects, each with its element (nullptr before the first fill).
  using TObjectDetails = std::vector<std::pair<std::u16string, std::unique_ptr<TDBSchemaElement>>>;
  std::unique_ptr<TObjectDetails> DBObjectDetails;
  TkvPopupMenu *pMenuTree = nullptr, *pMenuTabs = nullptr, *pMenuList = nullptr, *pmActions = nullptr,
               *pmFiles = nullptr, *pmHelp = nullptr;
  TDBSchemaElement* FirstSchemaElement = nullptr;
  TkvToolbar* Toolbar = nullptr;
  TkvPageControl* PageControl = nullptr;
  TkvSyntaxEdit* SQLEdit = nullptr;
  // The "Monitoring" page's dashboard, made on first use (gone with its page).
  QPointer<TMonitoringDashboard> MonitoringDashboard;

  // ---- Properties
  const std::u16string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::u16string& Value);
  const std::u16string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::u16string& Value);
  const std::u16string& SessionTitle() const { return FSessionTitle; }
  void SetSessionTitle(const std::u16string& Value);
  TDBSchemaElement* SelectedDBSchemaElement() const { return FSelectedDBSchemaElement; }
  void SetSelectedDBSchemaElement(TDBSchemaElement* Value);
  void SetMenuItemsActive(bool Value);
  // Actions, "Show Monitoring Charts": the page "Monitoring" (made on the
  // first use in the second place, not brought forward; brought forward
  // later), its panels read again.
  void ShowMonitoringChartsClick();
  // Whether the window is a hosted one (decided at the first show).
  bool Hosted() const { return FHosted; }

  // ---- Start-up and shut-down (form events)
  void FormCreate();
  void FormShow();
  void FormClose(TCloseAction& Action);
  std::u16string SelectedTableName() const;
  void ShowRegSettingsClick();
  void ExitClick();
  void ShowHideMessagesClick();

  // ---- Connecting
  void cmbSessionsListChange();
  void btnConnectClick();
  // Raises "Unable to find registry details at: SOFTWARE\Ulmex\<name>" for
  // a session without a registry key.
  void ConnectSession(const std::u16string& aSessionName);
  void DisconnectAllClick();
  // The business objects of the logged-on user, with their windows; Stop
  // frees both.
  void StartBusinessObjects();
  void StopBusinessObjects();

  // ---- The tree and the object list
  void FillDatabaseTree();
  void LoadSchemaElements(const std::u16string& aDatabaseName, const std::u16string& aSQLStr);
  void AddSchemaElement(const std::u16string& aName, const std::u16string& aKind, const std::u16string& aDatabaseName);
  void DBTreeChange();
  void lbDBItemsClick();
  void lbDBItemsKeyUp();
  void ShowSelectedDetails();
  void RefreshTreeClick();
  TTreeNode* OtherDatabasesNode() const;
  // The element a tree node carries (nullptr: none).
  TDBSchemaElement* ElementOf(TTreeNode* aNode) const;

  // ---- Pages and object commands
  void AddToSQLEdit(const std::u16string& aSQLStr) override;
  TkvPageControl* GetPageControl() override { return PageControl; }
  TControl* GetSQLEdit() override;
  void NewSQLEditorTab(const std::u16string& aText);
  void PageControlChanging(int32_t aNewIndex, bool& aAllowChange);
  void PageControlMouseDown(bool aRightButton) { CanShowTabMenu = aRightButton; }
  void PageControlTabClick();
  void CloseTabClick();
  void CloseOpenTabsClick();
  void LoadSQLFileClick();
  void OpenTableViewClick();
  void pMenuListPopup();
  void DropTableClick();
  void RepairTableClick();
  void OptimizeTableClick();
  void ReverseEngineerBusinessObjectClick();
  void GenerateInsertSQLClick();
  void OpenBusinessObjectsEditFormClick();

  // ---- Tools: a new business object's script and the whole database's
  // Each window is made at its first use (owned by this window) and keeps
  // its options; what it makes goes into the SQL editor.
  void CreateBusinessObjectClick();
  void ReverseEngineerDatabaseClick();
  TCreateBusinessObjectForm* CreateBusinessObjectForm = nullptr;
  TfrmReverseEngineer* ReverseEngineerForm = nullptr;
  // Before the window closes: every table page's row not posted is posted
  // or dropped as the user answers; false when a post was refused (that
  // page comes to the front with its row).
  bool TablePagesMayClose();
  // The grid of a table, view or result page (nullptr: none).
  static TkvDataGrid* GridOfPage(TTabSheet* aPage);
  // The SQL editor of an editor page (nullptr: none).
  static TkvSyntaxEdit* EditorOfPage(TTabSheet* aPage);

  // The items of the drop menus and the tree's menu, found by caption.
  TMenuItem* ActionItem(const std::u16string& aCaption) const;

  // ---- The database tools (the Files, Actions and Help menus)
  // The change-script editor and the compare window: made at first use,
  // kept for the rest of the run.
  TkvDisconnSyntaxEditForm* SQLChangeForm = nullptr;
  TkvCompareDatabasesForm* SourceTargetDatabaseForm = nullptr;
  // Backs the session's databases up into the store "BackUp".
  void BackupDatabaseClick();
  // Restores the application database from a backup named exactly as
  // typed; the session is reconnected, the database component left closed.
  void RestoreDatabaseClick();
  // The change-script editor, shown modally when at most one server
  // session is connected; from a menu item (aMenuItem set) after a
  // question, without one (the tree fill) at once.
  void RunDatabaseChangeScriptClick(TMenuItem* aMenuItem);
  void CreateChangeScriptEditor();
  // The editor's close: a changed text may be saved first (the editor
  // then stays); then the session reconnects and the tree refills when
  // the user wants.
  void CloseAndReconnectClick();
  void ShowCompareDatabasesClick();
  // The ALTER script turning the compare window's target database into its
  // source, put into the SQL editor.
  void CreateCompareAlterSQLClick();
  void RunSystemTestsClick();
  // A new window of the engine's server settings at every use.
  void ShowServerSettingsClick();
  // The help site's pages through the shell opener.
  void ShowHelpIndexClick();
  void SearchHelpClick();
  void AboutClick();

 private:
  void BuildForm();
  void BuildMenus();
  void AddFixedNodes();
  // Runs the engine log-on window; False when cancelled.
  bool AskEngineLogOn(const std::u16string& aSessionName, std::u16string& aUser, std::u16string& aPassword);
  void RunOnLocalQ(const std::u16string& aSQL);
  // The selected tree node's database (FirstSchemaElement's without one).
  std::u16string SelectedNodeDatabase() const;
  std::u16string SelectedNodeCaption() const;
  std::vector<std::u16string> ListItems() const;
  std::string FRegistryFile;
  std::u16string FDatabaseName, FSessionName, FSessionTitle;
  TDBSchemaElement* FSelectedDBSchemaElement = nullptr;
  std::vector<TDBSchemaElement*> FFixedElements;
  bool FHosted = false;
  bool FChangingPage = false;
  QObject* FTabFilter = nullptr;
  // Answers the data layer's AddToSQLEditor with this window's SQL editor
  // while the window exists; everything else goes to the service before.
  std::unique_ptr<TkvDialogService> FDialogService;
  TkvDialogService* FPreviousDialogService = nullptr;
  // Opens a page of the help site.
  void OpenHelpPage(const std::u16string& aPage);
};

// The change-script editor: an SQL editor filling the window, with its
// execute and save items, on a window 900 wide and three quarters of the
// screen high, an eighth of the screen from the top. The main window adds
// its toolbar's buttons and turns its Close into "Close and Reconnect".
class TkvDisconnSyntaxEditForm : public TkvForm {
  ZQB_CLASS(TkvDisconnSyntaxEditForm, TkvForm)
 public:
  explicit TkvDisconnSyntaxEditForm(TComponent* aOwner);
  // The first show: the "SQL" drop button with the editor's menu and the
  // buttons making the editor's font a point larger or smaller.
  void CreateGUI() override;
  TkvBaseSyntaxEdit* SyntaxMemo = nullptr;
};

// The program's start-up (the UlmDBUtil program's main block): the
// application and the framework's services, then RunMainWindow. Returns
// the exit status.
int RunDBManagementUtility(int& argc, char** argv);
// Makes this window the framework's "DB Utility" tool window (the neighbour
// windows' UtilityWindow maker, hosted on a main window's tool page); the
// other utility kinds stay with the maker installed before.
void InstallUtilityWindows();
// The program's run on an application already made: the main window made
// (on RegistryFile's sessions; empty: the user's registry), set as the
// application's main window, maximized and shown; the message loop until
// the window closes (its close ends the loop); then the window and the
// framework's singletons freed: the data layer's database object closes
// its queries, database, session and engine, so the database's files are
// unlocked when this returns. The exit status (0).
int RunMainWindow(std::string RegistryFile = {});
