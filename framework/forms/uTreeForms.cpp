// Tree windows and the tool pages (see uTreeForms.h).
#include "framework/forms/uTreeForms.h"

#include <QString>

#include <utility>

#include "framework/business/uBusinessActions.h"
#include "framework/business/uEntities.h"
#include "framework/business/uFrameworkFunctions.h"
#include "framework/business/uResources.h"
#include "framework/controls/uContentViews.h"
#include "framework/controls/uEditControls.h"
#include "framework/data/uDB.h"
#include "framework/data/uSystemDB.h"
#include "platform/core/zqbapplication.h"
#include "platform/data/zqbdataset.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"
#include "platform/html/zqbhtmlpanel.h"

namespace {

std::u16string FormsUpper(const std::u16string& aText) { return FromQString(ToQString(aText).toUpper()); }

bool FormsContains(const std::u16string& aText, const std::u16string& aPart) {
  return aText.find(aPart) != std::u16string::npos;
}

// The "Resources" business object's window when it is visible.
TkvBusinessObject* VisibleResourcesObject() {
  TkvBusinessObject* bo = BusinessObjectByName(u"Resources", false);
  if (bo == nullptr || bo->ExistingHolderForm() == nullptr || !bo->ExistingHolderForm()->Visible()) return nullptr;
  return bo;
}

bool Testing() { return DBObject()->TestingUnderway; }

}  // namespace

// The platform's read-only HTML view where the content views gave no panel.
class TPlainHtmlPanel : public IkvHtmlPanel {
 public:
  explicit TPlainHtmlPanel(TComponent* aOwner) : FPanel(new THtmlPanel(aOwner)) {}
  TControl* Control() override { return FPanel; }
  void SetContent(const std::u16string& Html) override { FPanel->SetHTML(Html); }
  std::u16string StyleSheet() override { return FPanel->StyleSheet(); }
  void SetStyleSheet(const std::u16string& Value) override { FPanel->SetStyleSheet(Value); }

 private:
  THtmlPanel* FPanel;
};

std::unique_ptr<IkvHtmlPanel> MakeReadOnlyHtmlPanel(TComponent* aOwner, const std::u16string& aIniName) {
  std::unique_ptr<IkvHtmlPanel> panel = MakeHtmlPanel(aOwner, aIniName);
  if (panel == nullptr) panel = std::make_unique<TPlainHtmlPanel>(aOwner);
  return panel;
}

// ---- TkvTreeForm ----

void TkvTreeForm::CreateGUI() {
  TkvForm::CreateGUI();
  Tree = new TkvVirtualTree(this, IniName + u"Tree", nullptr);
  Tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  if (MainToolbar != nullptr) MainToolbar->SetVisible(false);
  Tree->ToolBar->SetTextOptions(ttoSelectiveTextOnRight);
  tbCancel = Tree->ToolBar->AddButton(u"C&ancel", 8, [this](TObject*) { SetModalResult(mrCancel); },
                                      u"Cancel operation, close form");
  Tree->ToolBar->AddClose([this](TObject* Sender) { tbCloseClick(Sender); }, 0, u"&Close");
}

void TkvTreeForm::tbCloseClick(TObject* Sender) {
  SetModalResult(mrOk);
  TkvForm::tbCloseClick(Sender);
}

// ---- TkvPhotoDescriptionPanel ----

TkvPhotoDescriptionPanel::TkvPhotoDescriptionPanel(TControl* aOwner, const std::u16string& aDataField,
                                                   const std::u16string& aMemoFieldName, TAlign aAlign,
                                                   int32_t aSize)
    : TPanel(aOwner), MemoFieldName(aMemoFieldName) {
  SetConstraints({30, 10, 0, 0});
  SetParent(aOwner);
  SetAlign(aAlign);
  if (aAlign == alTop || aAlign == alBottom)
    SetHeight(aSize);
  else
    SetWidth(aSize);
  if (aAlign != alClient) {
    Splitter = new TkvSplitter(aOwner, aAlign);
    Splitter->SetParent(aOwner);
  }
  SetBevelOuter(bvNone);
  DBImage = new TkvDBImageWithSplitter(this, aDataField, alLeft, false);
  DBImage->SetWidth(150);
  Viewer = MakeReadOnlyHtmlPanel(this, u"PhotoPanel");
  Viewer->Control()->SetParent(this);
  Viewer->Control()->SetAlign(alClient);
  Viewer->SetStyleSheet(u"body { font-family: sans-serif; font-size: 9pt; } h2 { font-size: 11pt; }");
}

TkvPhotoDescriptionPanel::~TkvPhotoDescriptionPanel() = default;

void TkvPhotoDescriptionPanel::SetSQLStr(const std::u16string& Value) {
  FSQLStr = Value;
  if (Value.find(u'%') == std::u16string::npos) Execute(0);
}

void TkvPhotoDescriptionPanel::Execute(int32_t aID) {
  if (aID == FID) return;
  FID = aID;
  if (FSQLStr.empty()) {
    ShowTimedMessage(u"No SQL Script provided, cannot execute");
    return;
  }
  TkvQuery* q = DBExecQ();
  ++QueriesRun;
  q->RefreshData(FSQLStr, {Variant(aID)});
  std::u16string memo;
  if (q->Active() && !q->Eof() && q->FindField(MemoFieldName) != nullptr) memo = q->FieldByName(MemoFieldName)->AsString();
  q->CloseUnprepare();
  FShownHTML = u"<html><body>" + memo + u"</body></html>";
  Viewer->SetContent(FShownHTML);
  DBImage->Execute(aID);
}

void TkvPhotoDescriptionPanel::Clear() {
  DBImage->ClearImage();
  FShownHTML.clear();
  Viewer->SetContent(u"");
}

void TkvPhotoDescriptionPanel::ShowHide() {
  SetVisible(!Visible());
  if (Splitter != nullptr) {
    Splitter->SetVisible(Visible());
    Splitter->SetTop(300);
  }
}

// ---- TkvResourcesTreeForm ----

TkvResourcesTreeForm::TkvResourcesTreeForm(TComponent* aOwner) : TkvTreeForm(aOwner, u"PrintTreeForm") {
  SetCaption(u"Report, Chart, Grid and Data-Cube Design, Editing & Generation");
  PopupParent = MainForm();
  Scroll = true;
  TkvBusinessObjectHooks* hooks = BusinessObjectHooks();
  if (DBConnected && hooks != nullptr && hooks->Exists(u"HelpItems") && !GetHelpContext()->SetUpDone) {
    TkvHelpMenu help;
    GetHelpContext()->AddHelp(this, &help);
  }
}

TkvHelpContext* TkvResourcesTreeForm::GetHelpContext() {
  if (FHelpContext == nullptr) FHelpContext = new TkvHelpContext(this);
  return FHelpContext;
}

std::u16string TkvResourcesTreeForm::ResourceTreeSQL(const std::u16string& aApplicationTitle) {
  // The image of a kind (T1, the component's Types row).
  const std::u16string kindImage =
      u"CASE T1.Name WHEN 'Grid' THEN 31 WHEN 'Cube' THEN 42 WHEN 'Chart' THEN 40 WHEN 'PDF' THEN 143 "
      u"WHEN 'Report' THEN 29 WHEN 'Treeview' THEN 48 WHEN 'Kanban Board' THEN 145 WHEN 'Dataviewer' THEN 33 "
      u"ELSE 135 END";
  const std::u16string kind = u"COALESCE(T1.Name, '')";
  const std::u16string linked = u"COALESCE(R.LinkTable, '') <> ''";
  const std::u16string from =
      u" FROM Resources R JOIN Types T ON T.ID = R.LocationID LEFT JOIN Types T1 ON T1.ID = R.ComponentID ";
  const std::u16string title =
      u"R.Name + IF(COALESCE(R.Description, '') <> '' THEN ': ' + SUBSTRING(R.Description FROM 1 FOR 30) + '...' "
      u"ELSE '')";
  std::u16string sql =
      // 1. the locations (StateID -1: a node with no picture)
      u" SELECT DISTINCT '' AS ParentID, T.Name AS PositionID, T.Name AS Title, TRUE AS ReadOnly, 0 AS ID, "
      u"'' AS LinkTable, -1 AS StateID" +
      from +
      u"\r UNION SELECT DISTINCT T.Name, 'xx' + R.LinkTable + T.Name, R.LinkTable, TRUE, 0, '', COALESCE(B.Icon, -1)" +
      from + u"LEFT JOIN BusinessObjects B ON B.Name = R.LinkTable WHERE " + linked +
      // 3. the kinds under a linked table
      u"\r UNION SELECT DISTINCT 'xx' + R.LinkTable + T.Name, 'xxx' + R.LinkTable + T.Name + " + kind +
      u", COALESCE(T1.Name, '-unknown-'), TRUE, 0, '', " + kindImage + from + u"WHERE " + linked +
      // 4. the resources under it
      u"\r UNION SELECT 'xxx' + R.LinkTable + T.Name + " + kind + u", 'xxxx' + CAST(R.ID AS VARCHAR(20)), " + title +
      u", FALSE, R.ID, 'Resources', " + kindImage + from + u"WHERE " + linked +
      // 5. without a linked table: the kinds under the location, the resources under them
      u"\r UNION SELECT DISTINCT T.Name, 'x' + T.Name + " + kind + u", COALESCE(T1.Name, '-unknown-'), TRUE, 0, '', " +
      kindImage + from + u"WHERE NOT " + linked + u"\r UNION SELECT 'x' + T.Name + " + kind +
      u", 'xxxx' + CAST(R.ID AS VARCHAR(20)), " + title + u", FALSE, R.ID, 'Resources', " + kindImage + from +
      u"WHERE NOT " + linked;
  if (FormsUpper(aApplicationTitle) == u"QUADRIX") {
    sql +=
        u"\r UNION SELECT '', '1StaffReports', 'Staff Reports', TRUE, 0, '', -1 FROM Resources "
        u"WHERE ID = (SELECT MIN(ID) FROM Resources)"
        u"\r UNION SELECT '1StaffReports', 'Staff' + CAST(S.ID AS VARCHAR(20)), S.FullName, TRUE, 0, '', -1 "
        u"FROM Staff S WHERE S.Current = TRUE AND S.StaffTypeID IN (207, 208, 325, 502, 14, 395, 4684477)"
        u"\r UNION SELECT DISTINCT 'Staff' + CAST(E.AuthorID AS VARCHAR(20)), 'xxxx' + CAST(R.ID AS VARCHAR(20)), "
        u"R.Name, FALSE, R.ID, 'Resources', 135 FROM EditHistory E JOIN Resources R ON R.ID = E.LinkID "
        u"WHERE E.LinkTable = 'Resources' AND E.DateCreated > CURRENT_DATE - 90";
  }
  return sql + u"\r ORDER BY 1, 2, 3 ";
}

namespace {

// An SQL text expression as the HTML panel shows it: its "&", "<", ">" and
// double quotes as entities, so a stored name or description reads as text
// and never as markup. NULL stays NULL.
std::u16string HtmlTextSQL(const std::u16string& aExpression) {
  std::u16string sql = u"REPLACE('\"' WITH '&quot;' IN REPLACE('>' WITH '&gt;' IN REPLACE('<' WITH '&lt;' IN "
                       u"REPLACE('&' WITH '&amp;' IN ";
  sql += aExpression;
  sql += u"))))";
  return sql;
}

}  // namespace

std::u16string TkvResourcesTreeForm::DescriptionSQL() {
  std::u16string sql = u" SELECT '<h2>' + ";
  sql += HtmlTextSQL(u"R.Name");
  sql += u" + IF(T.Name IS NULL OR T1.Name IS NULL THEN '<hr>' ELSE ' (' + ";
  sql += HtmlTextSQL(u"T.Name");
  sql += u" + ', ' + ";
  sql += HtmlTextSQL(u"T1.Name");
  sql += u" + ')</h2>') + '<p>' + IF(COALESCE(R.LinkTable, '') <> '' THEN '<b>Linked to Entity: ' + ";
  sql += HtmlTextSQL(u"R.LinkTable");
  sql += u" + '</b> ' ELSE '') + ";
  sql += HtmlTextSQL(u"COALESCE(R.Description, '')");
  sql += u" + '</p>' + IF(COALESCE(P.FullName, 'zzz/') = 'zzz/' THEN '' ELSE '<p> Written by: ' + ";
  sql += HtmlTextSQL(u"P.FullName");
  sql += u" + '</p>') + "
         u"IF(COALESCE(R.SQLStr, '') <> '' THEN '<p>This record has SQL</p>' ELSE '<p>No SQL for this record ' + "
         u"IF(COALESCE(R.ObjectProperties, '') <> '' THEN '.</p>' ELSE ', resource has not yet been designed.</p>')) "
         u"AS Memo FROM Resources R LEFT JOIN Types T ON T.ID = R.LocationID LEFT JOIN Types T1 ON T1.ID = "
         u"R.ComponentID LEFT JOIN People P ON P.ID = R.AuthorID WHERE R.ID = %d ";
  return sql;
}

void TkvResourcesTreeForm::CreateGUI() {
  TkvTreeForm::CreateGUI();
  delete tbCancel;
  tbCancel = nullptr;
  pmOutput = new TkvPopupMenu(this);
  pmOutput->Images = SharedFrameworkImages();
  pmOutput->AddItem(u"Printer &Setting", [this](TObject* s) { PrinterSettingClick(s); },
                    u"Choose which printer to use, paper sizes etc.", 123, true);
  miEditRecord = pmOutput->AddItem(u"&Edit Record", [this](TObject* s) { EditRecordClick(s); },
                                   u"View Details of this record, for editing", 147, false);
  pmOutput->AddSpacer();
  miShowReport = pmOutput->AddItem(u"&Show Report / Dashboard", [this](TObject* s) { ShowReportClick(s); },
                                   u"Run the program to create the current report & view it on screen", -1, false);
  miShowGrid = new TMenuItem(this);
  miShowGrid->SetCaption(u"Show &Data in grid");
  miShowGrid->Hint = u"show standard data grid with data from the resource";
  pmOutput->OnPopup = [this](TObject* s) { OutputMenuPopup(s); };
  tbOutput = Tree->ToolBar->AddDropButton(u"&Activate", 26, pmOutput, u"");
  Tree->PopupMenu = pmOutput;
  Tree->AddFiltering();
  Tree->OnNodeChange = [this](TObject* s) { TreeChange(s); };
  Tree->Tag = 1;
  Tree->SetHint(u"Double-Click on any report to run and show");
  Tree->SetTitle(u"Resources Tree-view");
  Tree->SetImages(SharedFrameworkImages());
  Tree->ToolBar->MoveToStart(u"&Close");
  Tree->AddSQLStr(u"Resources Treeview", ResourceTreeSQL(Application()->Title()));
  Tree->Refresh();
  Tree->MinimumFilterNodeLevel = 1;
  PhotoDescriptionPanel = new TkvPhotoDescriptionPanel(this, u"ThumbImage", u"Memo", alBottom, 250);
  PhotoDescriptionPanel->SetSQLStr(DescriptionSQL());
  if (tbOutput != nullptr) tbOutput->SetEnabled(false);
}

void TkvResourcesTreeForm::LoadSettings() {
  TkvTreeForm::LoadSettings();
  if (PhotoDescriptionPanel != nullptr && Ini() != nullptr)
    PhotoDescriptionPanel->SetHeight(Ini()->ReadInteger(u"PrintTreeDescriptionPanel", u"PanelHeight", 250));
}

void TkvResourcesTreeForm::SaveSettings() {
  if (PhotoDescriptionPanel != nullptr && Ini() != nullptr)
    Ini()->WriteInteger(u"PrintTreeDescriptionPanel", u"PanelHeight", PhotoDescriptionPanel->Height());
  TkvTreeForm::SaveSettings();
}

void TkvResourcesTreeForm::tbCloseClick(TObject* Sender) {
  SaveSettings();
  if (TkvBusinessObject* bo = VisibleResourcesObject()) bo->ExistingHolderForm()->Close();
  TkvTreeForm::tbCloseClick(Sender);
}

void TkvResourcesTreeForm::OutputMenuPopup(TObject*) {
  const int32_t id = Tree->NodeBOID();
  miEditRecord->Enabled = DBObject()->GetSecurityLevel() >= 51 && id > 1;
  TkvResource* res = id > 0 ? ResourceByID(id) : nullptr;
  if (res == nullptr || res->ID <= 0) {
    miShowReport->Enabled = false;
    miShowReport->SetCaption(u"Show Item");
    miShowGrid->Enabled = false;
    return;
  }
  miShowReport->ImageIndex = res->ImageIndex();
  miShowReport->SetCaption(u"Show " + res->Component);
  const bool query = FormsContains(FormsUpper(res->SQLStr), u"SELECT");
  miShowReport->Enabled = query;
  miShowGrid->Enabled = query;
}

void TkvResourcesTreeForm::ShowReportClick(TObject*) {
  int32_t id = Tree->NodeBOID();
  if (TkvBusinessObject* bo = VisibleResourcesObject()) id = bo->ID();
  if (id <= 0) return;
  TkvResource* res = ResourceByID(id);
  if (res != nullptr && res->ID > 0) res->Execute();
}

void TkvResourcesTreeForm::EditRecordClick(TObject* Sender) { Tree->ExecuteNode(Sender); }

std::function<void()>& PrinterSettingRunner() {
  static std::function<void()> runner;
  return runner;
}

void TkvResourcesTreeForm::PrinterSettingClick(TObject*) {
  if (PrinterSettingRunner())
    PrinterSettingRunner()();
  else
    PrintDialog(u"Printer Setting");
}

void TkvResourcesTreeForm::TreeChange(TObject*) {
  const int32_t id = Tree->NodeBOID();
  TkvResource* res = id > 0 ? ResourceByID(id) : nullptr;
  if (res == nullptr || res->ID <= 0) {
    PhotoDescriptionPanel->Clear();
    if (tbOutput != nullptr) tbOutput->SetEnabled(false);
    return;
  }
  if (tbOutput != nullptr) {
    tbOutput->SetEnabled(true);
    tbOutput->SetCaption(u"&Activate");
  }
  if (TkvBusinessObject* bo = VisibleResourcesObject()) {
    bo->SetID(id);
    bo->SetParent(nullptr);
    Tree->setFocus();
  }
  PhotoDescriptionPanel->Execute(id);
}

// ---- TkvMainAppToolsForm ----

TkvMainAppToolsForm::TkvMainAppToolsForm(TComponent* aOwner) : TForm(aOwner) {
  PageControl = new TkvPageControl(this, alClient, pcsNiceColor);
}

TkvMainAppToolsForm::~TkvMainAppToolsForm() {
  if (MainApp() == this) SetMainApp(nullptr);
}

void TkvMainAppToolsForm::AddFormPage(const std::u16string& aCaption, TForm* aForm, int32_t aImageIndex,
                                      TColor aColor, TAlign aAlign) {
  aForm->SetBorderStyle(bsNone);
  TkvTabSheet* sheet = PageControl->AddTab(aCaption, aForm, aImageIndex, aColor, true);
  aForm->SetAlign(aAlign);
  aForm->Show();
  PageControl->SetActivePage(sheet);
}

namespace {

TkvImagesGridMaker& ImagesGridMaker() {
  static TkvImagesGridMaker maker;
  return maker;
}

}  // namespace

void SetImagesGridMaker(TkvImagesGridMaker aMaker) { ImagesGridMaker() = std::move(aMaker); }

void TkvMainAppToolsForm::ShowImagesGrid() {
  // Focusing shows a page hidden by the grid's Close, without a new search.
  if (PageControl->SendFocusToPage(u"Images Grid")) return;
  if (ImagesGridForm != nullptr || !ImagesGridMaker()) return;
  const bool testing = Testing();
  if (!testing && !SimpleCheck(u"Load Grid showing all database images. Are you sure?")) return;
  std::u16string search = u"s";
  if (!testing) {
    search.clear();
    if (!InputQuery(u"SYSTEM IMAGES SEARCH", u"Search for name: ", search)) return;
    if (search.empty()) ShowMessage(u"A blank search will return all the images in the database, this may take some time");
  }
  ImagesGridForm = ImagesGridMaker()(this, search, [this]() {
    PageControl->HidePage(u"Images Grid");
    if (!PageControl->SendFocusToPage(u"System Entities")) PageControl->SetActivePageIndex(0);
  });
  if (ImagesGridForm == nullptr) return;
  AddFormPage(u"Images Grid", ImagesGridForm, 88, clWhite, alClient);
}

void TkvMainAppToolsForm::ShowUIDManagement() {
  if (PageControl->SendFocusToPage(u"UID Management")) return;
  if (!Testing() &&
      !SimpleCheck(u"Load UID Management dashboard?\rThis will be slow to load. Please do not edit \"UID\" and "
                   u"\"MaxUID\" values unless you understand what you are doing."))
    return;
  TControl* dashboard = MakeUIDDashboard(this);
  if (dashboard == nullptr) {
    TraceMessage(u"ShowUIDManagement: no UID dashboard in this program");
    return;
  }
  PageControl->AddTab(u"UID Management", dashboard, 115, clWhite, true);
  PageControl->SendFocusToPage(u"UID Management");
}

void TkvMainAppToolsForm::ShowDBModeller() {
  if (!PageControl->SendFocusToPage(u"DB Modeller")) {
    if (!Testing() &&
        !SimpleCheck(u"Load model showing all database table-objects, views, procedures, functions, indexes and "
                     u"triggers. Are you sure?"))
      return;
    IkvDBModeller* modeller = MakeDBModeller(this);
    if (modeller == nullptr) return;
    DBModeller = modeller;
    modeller->SetDatabase(DBObject()->DatabaseName());
    AddFormPage(u"DB Modeller", modeller->Form(), 90, clWhite, alClient);
  }
  PageControl->SendFocusToPage(u"DB Modeller");
}

void TkvMainAppToolsForm::ShowDBUtility(bool) {
  if (DBUtilityForm == nullptr) {
    DBUtilityForm = MakeUtilityWindow(this, TkvUtilityWindow::DBManagementUtility);
    if (DBUtilityForm == nullptr) return;
    AddFormPage(u"DB Utility", DBUtilityForm, 135, TColor(0xC0DCC0), alClient);
  }
  PageControl->SendFocusToPage(u"DB Utility");
}

void TkvMainAppToolsForm::ShowCSVImportUtility() {
  if (!Testing() &&
      !SimpleCheck(u"Open utility allowing data to be imported into the database from CSV Files.\rAre you sure?"))
    return;
  if (CSVImportForm == nullptr) CSVImportForm = MakeUtilityWindow(this, TkvUtilityWindow::CSVImportUtility);
  if (CSVImportForm == nullptr) return;
  if (PageControl->SendFocusToPage(u"CSV Import Utility")) return;
  AddFormPage(u"CSV Import Utility", CSVImportForm, 321, clWhite, alClient);
  PageControl->SendFocusToPage(u"CSV Import Utility");
}

void TkvMainAppToolsForm::ShowResourcesTree() {
  if (ResourcesTree == nullptr) ResourcesTree = new TkvResourcesTreeForm(this);
  ResourcesTree->Show();
}

void TkvMainAppToolsForm::ShowDataUpdateSystem() {
  if (DataUpdateForm == nullptr) DataUpdateForm = MakeUtilityWindow(this, TkvUtilityWindow::DataUpdateSystem);
  if (DataUpdateForm == nullptr) return;
  DBObject()->TestForUpgrades();
  DataUpdateForm->Show();
}

void TkvMainAppToolsForm::ShowToolsPage(int32_t aPageIndex) { PageControl->SetActivePageIndex(aPageIndex); }
