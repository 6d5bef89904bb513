/*
 * Fills grids and their windows with rows from stored or given SQL texts. A text reaches
 * SetSQLStr, a run plan decides whether it runs now, and Load then runs the query and has the
 * in-memory dataset take the rows through the provider. The windows track unposted work only by
 * whether the post button is enabled: an edit, a fetch or a scroll switches it on, showing,
 * refreshing and posting switch it off, and both ways of closing read it. The report list and
 * script engine are plain pointers set from outside, so they are tested for null before use. The
 * window service keeps one window per name and binds new data to it at each call.
 */
#include "framework/layouts/uGridForms.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>

#include "framework/business/uResources.h"
#include "framework/controls/uContentViews.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbsysutils.h"
#include "platform/data/zqbdataset.h"
#include "platform/data/zqbmemdataset.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"
#include "platform/gui/zqbmenus.h"
#include "platform/gui/zqbtoolbars.h"

// ---- Hooks -------------------------------------------------------------------------------------------

namespace {

TkvGridResourceLookup& ResourceLookup() {
  static TkvGridResourceLookup* lookup = new TkvGridResourceLookup;  // lives to the end of the process
  return *lookup;
}
TkvGridReports* gReports = nullptr;
TkvGridScripts* gScripts = nullptr;

bool Connected() { return DBConnected && DBObject() != nullptr && DBObject()->Connected(); }

// A column the table lacks and a null both read as empty text, so a Resources table without one of
// these columns still gives a resource.
std::u16string TextOf(TDataSet* D, const char16_t* Name) {
  TField* f = D->FindField(Name);
  return f == nullptr || f->IsNull() ? std::u16string() : f->AsString();
}

// The Resources row chosen by Where (one bound parameter :P).
TkvGridResource ReadResource(const std::u16string& Where, const Variant& Value) {
  TkvGridResource r;
  if (!Connected()) return r;
  TkvQuery q(nullptr);
  // Where is joined into the text as it stands, so callers pass fixed conditions; only the value
  // varies, as the bound parameter.
  q.SQL()->SetText(u"SELECT * FROM Resources WHERE " + Where);
  q.ParamByName(u"P")->SetValue(Value);
  try {
    q.Open();
  } catch (const std::exception& e) {
    TraceMessage(u"Grid resource not read: " + ZQBFromUtf8(e.what()));
    return r;
  }
  // As the resources query does: a resource above the user's level is not
  // there for the user.
  TField* level = q.IsEmpty() ? nullptr : q.FindField(u"SecurityLevel");
  // A missing or null level lets any user read the row. With level 50 and a user of level 40
  // nothing is filled in, so the caller gets ID -1 and Populated false, the same as for no row.
  const bool allowed = level == nullptr || level->IsNull() || level->AsInteger() <= DBObject()->GetSecurityLevel();
  if (!q.IsEmpty() && allowed) {
    r.ID = q.FieldByName(u"ID")->AsInteger();
    r.ResName = TextOf(&q, u"Name");
    r.SQLStr = TextOf(&q, u"SQLStr");
    r.ObjectProperties = TextOf(&q, u"ObjectProperties");
    r.TargetTable = TextOf(&q, u"TargetTable");
    r.Populated = true;
  }
  q.CloseUnprepare();
  return r;
}

}  // namespace

void SetGridResourceLookup(TkvGridResourceLookup Lookup) { ResourceLookup() = std::move(Lookup); }

TkvGridResource CachedGridResource(int32_t aID) {
  TkvGridResource r;
  if (!Connected()) return r;
  try {
    const TkvResource* res = ResourceByID(aID);
    if (res->ID < 0) return r;
    r.ID = res->ID;
    r.ResName = res->ResName;
    r.SQLStr = res->SQLStr;
    r.ObjectProperties = res->ObjectProperties;
    r.TargetTable = res->TargetTable;
    r.ImageIndex = res->ImageIndex();
    r.Populated = true;
  } catch (const std::exception& e) {
    // No cache to be had (its query does not open): the row itself.
    TraceMessage(u"Grid resource not cached: " + ZQBFromUtf8(e.what()));
    return ReadResource(u"ID = :P", Variant(aID));
  }
  return r;
}

void InstallResourceCacheLookup() { SetGridResourceLookup(CachedGridResource); }

// An installed lookup wins outright, even when it finds nothing; the cache and the direct read are
// not tried after it.
TkvGridResource GridResourceByID(int32_t aID) {
  if (ResourceLookup()) return ResourceLookup()(aID);
  // The business objects' cache, once they have made it.
  if (ResourcesQueryExists()) return CachedGridResource(aID);
  return ReadResource(u"ID = :P", Variant(aID));
}

TkvGridResource GridResourceByName(const std::u16string& aResName) {
  if (ResourceLookup() || ResourcesQueryExists()) {
    // The lookup goes by ID: the name's row gives it.
    const TkvGridResource named = ReadResource(u"Name = :P", Variant(aResName));
    // The name's own row serves only to find the ID; a name without a readable row returns as it
    // is, unpopulated, and the lookup is not asked.
    return named.Populated ? GridResourceByID(named.ID) : named;
  }
  return ReadResource(u"Name = :P", Variant(aResName));
}

TkvGridReports::~TkvGridReports() = default;
void SetGridReports(TkvGridReports* Reports) { gReports = Reports; }
TkvGridReports* GridReports() { return gReports; }
TkvGridScripts::~TkvGridScripts() = default;
void SetGridScripts(TkvGridScripts* Scripts) { gScripts = Scripts; }

// ---- The client-dataset grid -------------------------------------------------------------------------

TkvCDSGrid::TkvCDSGrid(TComponent* aOwner) : TkvDataGrid(aOwner) {
  // The columns come from the client dataset, not from the query.
  Q()->AfterOpen = nullptr;
  // Rows pass from the query through the provider into CDS and from there to the grid's data
  // source, so edits touch the in-memory copy and not the query.
  DSP = new TDataProvider(this);
  DSP->SetName(u"GridDatasetProvider");
  DSP->SetDataSet(Q());
  CDS = new TMemDataSet(this);
  CDS->SetProvider(DSP);
  CDS->AfterOpen = [this](TDataSet* D) { CDSAfterOpen(D); };
  DS()->SetDataSet(CDS);
  // The quick filter works on expression filters, which the in-memory rows
  // do not have.
  if (FilterEditPanel != nullptr) Toolbar->SetControlVisible(FilterEditPanel, false);
}

TkvCDSGrid::~TkvCDSGrid() {
  // These handlers capture the grid or its window. They go first, then the links to CDS, so that
  // nothing fired during destruction calls into an object already partly gone.
  CDS->AfterOpen = nullptr;
  CDS->AfterEdit = nullptr;
  CDS->AfterScroll = nullptr;
  DS()->SetDataSet(nullptr);
  CDS->SetProvider(nullptr);
}

void TkvCDSGrid::CDSAfterOpen(TDataSet* /*DataSet*/) {
  // Later opens keep the columns of the first one; a caller who wants them built anew clears
  // ColumnsCreated before the next open.
  if (!ColumnsCreated) CreateColumns();
  SQLChanged = false;
}

void TkvCDSGrid::Load(const std::u16string& aText, bool aWithID) {
  CDS->Close();
  if (aWithID)
    Q()->RefreshData(aText, {Variant(FParamID)});
  else
    Q()->RefreshData(aText);
  // A text that failed to run leaves the rows empty.
  if (Q()->Active()) CDS->Open();
}

void TkvCDSGrid::SetSQLStr(const std::u16string& Value) {
  SQLChanged = Value != FSQLStr;
  if (GridView() != nullptr) GridView()->SetQuickFilter(QString());
  // When the plan is none of the three handled below, the text is only stored and waits for
  // SetParamID to run it.
  const TCDSGridRun plan = CDSGridRunPlan(Value, FParamID, SimpleOpen);
  if (plan == cdsClear) {
    FSQLStr.clear();
    if (Q()->Active()) Q()->CloseUnprepare();
    return;
  }
  FSQLStr = Value;
  if (plan == cdsRunNow) {
    Load(FSQLStr, false);
  } else if (plan == cdsRunWithID) {
    Load(FSQLStr, true);
    Q()->CloseUnprepare();
  }
}

void TkvCDSGrid::SetParamID(int32_t Value) {
  // Stored before the check, so the ID stays set even when the call raises for want of a text, and
  // counts in the plan of a text set later.
  FParamID = Value;
  if (FSQLStr.empty()) throw Exception(kCDSGridNoSQLMessage);
  Load(FSQLStr, true);
}

void TkvCDSGrid::SetResourceName(const std::u16string& Value) {
  FResourceName = Value;
  SetSQLStr(GridResourceByName(Value).SQLStr);
}

void TkvCDSGrid::RefreshData() {
  const TCDSGridRun plan = CDSGridRefreshPlan(FSQLStr, FParamID);
  if (plan == cdsRunNow)
    Load(FSQLStr, false);
  else if (plan == cdsRunWithID)
    Load(FSQLStr, true);
}

void TkvCDSGrid::RefreshClick(TObject* /*Sender*/) {
  if (CDS->Active() && CDS->HasUpdates()) {
    if (!SimpleCheck(kCDSGridRefreshQuestion)) return;
    CDS->CancelUpdates();
  }
  RefreshData();
}

// ---- The grid windows ----------------------------------------------------------------------------------

void TkvGridForm::SetUpGrid(TkvDataGrid* aGrid) {
  aGrid->SetAlign(alClient);
  aGrid->Toolbar->SetVisible(false);
  TGridView* v = aGrid->GridView();
  v->SetGroupBoxVisible(false);
  if (const TkvGridStyle* even = GridStyles()->Style(u"GridEven")) v->EvenColor = ToQColor(even->Background);
  if (const TkvGridStyle* odd = GridStyles()->Style(u"GridOdd")) aGrid->SetContentColor(odd->Background);
  // Editing on: a key starts it (a double click opens the record).
  v->DataModel()->SetEditingEnabled(true);
  v->Table()->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
  // Incremental search off, automatic column widths on.
  v->SearchBox()->hide();
  v->Table()->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
}

TkvGridForm::TkvGridForm(TComponent* AOwner, const std::u16string& aInputString) : TkvForm(AOwner, aInputString) {
  Grid = new TkvDataGrid(this);
  SetUpGrid(Grid);
  if (TForm* main = MainForm()) PopupParent = main;
}

namespace {

// The report item of aID in the toolbar's print-reports menu, running the
// report over aData.
void AddReportItem(TkvToolbar* aToolbar, int32_t aID, TDataSet* aData) {
  if (gReports == nullptr || !gReports->IsReportPresent(aID)) throw Exception(kGridFormNoReportMessage);
  const std::u16string name = gReports->ReportName(aID);
  if (name.empty()) return;
  if (aToolbar->pmPrintReports == nullptr) aToolbar->AddPrintingToolbutton();
  TMenuItem* item = aToolbar->pmPrintReports->AddItem(name, [aID, aData](TObject*) {
    // Read at the click and not when the item is made, so the ID is that of the row current then.
    // The item holds aData by pointer, so the dataset has to live as long as the menu.
    TField* id = aData->Active() ? aData->FindField(u"ID") : nullptr;
    if (gReports != nullptr) gReports->Execute(aID, aData, id != nullptr ? id->AsInteger() : -1);
  }, u"", -1, true);
  item->Tag = aID;
}

}  // namespace

void TkvGridForm::AddReport(int32_t aID) { AddReportItem(MainToolbar, aID, Grid->Q()); }

TkvListGridForm::TkvListGridForm(TComponent* AOwner, const std::u16string& aInputString)
    : TkvGridForm(AOwner, aInputString) {
  Grid->GridView()->SearchBox()->show();
  Grid->GridView()->Table()->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  RefreshOnOpen = false;
}

void TkvListGridForm::SetSQLStr(const std::u16string& Value) {
  Grid->ColumnsCreated = false;
  Grid->SQLChanged = true;
  FSQLStr = Value;
  if (RefreshOnOpen) Grid->SetSQLStr(u"");
  // The same text would only refresh: the columns are built again all the same.
  if (Value == Grid->SQLStr() && Grid->Q()->Active()) Grid->Q()->CloseUnprepare();
  Grid->SetSQLStr(Value);
}

TkvCDSGridForm::TkvCDSGridForm(TComponent* AOwner, const std::u16string& aInputString,
                               const std::u16string& aCaption)
    : TkvForm(AOwner, aInputString) {
  Grid = new TkvCDSGrid(this);
  TkvGridForm::SetUpGrid(Grid);
  if (TForm* main = MainForm()) PopupParent = main;
  SetCaption(aCaption);
  Grid->GridView()->Table()->setFocus();
  tbPost = MainToolbar->AddButton(kGridFormPostCaption, kGridFormPostImage, [this](TObject* s) { tbPostClick(s); },
                                  kGridFormPostHint);
  MainToolbar->AddClose([this](TObject* s) { tbCloseClick(s); }, 0, u"&Close");
  Position = poMainFormCenter;
  Grid->CDS->AfterEdit = [this](TDataSet* D) { CDSAfterEdit(D); };
}

void TkvCDSGridForm::AddReport(int32_t aID) { AddReportItem(MainToolbar, aID, Grid->Q()); }

void TkvCDSGridForm::CDSAfterEdit(TDataSet* /*DataSet*/) {
  if (tbPost != nullptr) tbPost->SetEnabled(true);
}

void TkvCDSGridForm::RefreshData(TObject* /*Sender*/) {
  Grid->RefreshData();
  tbPost->SetEnabled(false);
}

// Writes nothing itself: it only disables the button and tells the user. An override that saves
// the rows calls this after saving, so that a failed save leaves the button enabled.
void TkvCDSGridForm::tbPostClick(TObject* /*Sender*/) {
  tbPost->SetEnabled(false);
  ShowTimedMessageFmt(kGridFormPostedNotice, {Variant(Caption())});
}

void TkvCDSGridForm::tbCloseClick(TObject* Sender) {
  if (!tbPost->Enabled() || !Grid->CDS->Active())
    ShowTimedMessage(kGridFormClosedNotice);
  else if (!SimpleCheck(kGridFormCloseQuestion))
    return;
  Grid->Q()->CloseUnprepare();
  // Tells DoCloseQuery that the user has already answered, so the question is not put twice. It is
  // reset afterwards, so a later close through the frame asks again.
  FCloseChecked = true;
  TkvForm::tbCloseClick(Sender);
  FCloseChecked = false;
}

void TkvCDSGridForm::DoCloseQuery(TObject* Sender, bool& CanClose) {
  if (!FCloseChecked && tbPost->Enabled() && Grid->CDS->Active() && !SimpleCheck(kGridFormCloseQuestion)) {
    CanClose = false;
    return;
  }
  TkvForm::DoCloseQuery(Sender, CanClose);
}

void TkvCDSGridForm::DoShow() {
  // Filling the rows before the window shows can have enabled the button: a rapid-entry window's
  // constructor fetches, and FetchClick enables it.
  tbPost->SetEnabled(false);
  TkvForm::DoShow();
}

// ---- The rapid-entry window ------------------------------------------------------------------------------

TkvRapidEntryGridForm::TkvRapidEntryGridForm(TComponent* AOwner, int32_t aResourceID)
    : TkvCDSGridForm(AOwner, RapidEntryWindowName(aResourceID), GridResourceByID(aResourceID).ResName) {
  FResource = GridResourceByID(aResourceID);
  // Set before SetResourceID makes the first fetch, so that a text with a parameter mark runs at
  // once and does not wait for an ID.
  Grid->SimpleOpen = true;
  if (TImageList* images = SharedFrameworkImages()) MainToolbar->SetImages(images);
  tbPost->SetImageIndex(kRapidEntryPostImage);
  tbFetch = MainToolbar->AddButton(kRapidEntryFetchCaption, kRapidEntryFetchImage,
                                   [this](TObject* s) { FetchClick(s); }, kRapidEntryFetchHint);
  if (MainToolbar->tbClose != nullptr) MainToolbar->tbClose->SetImageIndex(kRapidEntryCloseImage);
  SetResourceID(aResourceID);
  // Editing the stored script is for the highest levels only.
  if (Connected() && DBObject()->GetSecurityLevel() > 100)
    tbEditScript = MainToolbar->AddButton(kRapidEntryEditScriptCaption, kRapidEntryEditScriptImage,
                                          [this](TObject* s) { EditScriptClick(s); }, u"");
  MainToolbar->SetControlVisible(tbPost, RapidEntryPostOffered(FResource.ObjectProperties));
  Grid->CDS->AfterScroll = [this](TDataSet* D) { CDSAfterScroll(D); };
  Grid->OnDblClick = [this](TObject* s) { ShowRecordClick(s); };
}

void TkvRapidEntryGridForm::FetchClick(TObject* /*Sender*/) {
  TMemDataSet* cds = Grid->CDS;
  // Taken off for the reload and put back at the end: opening the rows can move the cursor, and
  // CDSAfterScroll would then run in the middle of it.
  TDataSetNotifyEvent scrolled = std::move(cds->AfterScroll);
  cds->AfterScroll = nullptr;
  cds->Close();
  Grid->SetSQLStr(FResource.SQLStr);
  if (Grid->Q()->Active() && !cds->Active()) cds->Open();
  tbPost->SetEnabled(true);
  cds->AfterScroll = std::move(scrolled);
  MainToolbar->SetControlVisible(tbPost, RapidEntryPostOffered(FResource.ObjectProperties));
}

void TkvRapidEntryGridForm::SetResourceID(int32_t Value) {
  FResourceID = Value;
  if (FResource.ID != Value) FResource = GridResourceByID(Value);
  FetchClick(this);
  const std::u16string table = RecordTable();
  // The button is added once at most. Without open rows, an ID column or a table name it is left
  // out for now, and a later SetResourceID tries again.
  if (tbShowRecord != nullptr || !Grid->CDS->Active() || Grid->CDS->FindField(u"ID") == nullptr || table.empty())
    return;
  tbShowRecord = MainToolbar->AddButton(RapidEntryShowRecordCaption(table), FResource.ImageIndex,
                                        [this](TObject* s) { ShowRecordClick(s); }, u"");
  if (tbShowRecord != nullptr) tbShowRecord->Tag = kRapidEntryShowRecordTag;
}

std::u16string TkvRapidEntryGridForm::RecordTable() {
  TMemDataSet* cds = Grid->CDS;
  const bool open = cds->Active() && !cds->IsEmpty();
  TField* link = cds->Active() ? cds->FindField(u"LinkTable") : nullptr;
  TField* name = cds->Active() ? cds->FindField(u"TableName") : nullptr;
  // Whether a column exists is passed apart from its text, so an empty LinkTable in an open row
  // can be told from a missing column.
  return RapidEntryRecordTable(link != nullptr, link != nullptr && open ? link->AsString() : u"", name != nullptr,
                               name != nullptr && open ? name->AsString() : u"", FResource.TargetTable);
}

void TkvRapidEntryGridForm::ShowRecordClick(TObject* /*Sender*/) {
  TMemDataSet* cds = Grid->CDS;
  if (!cds->Active() || cds->IsEmpty()) return;
  TField* id = cds->FindField(u"ID");
  const std::u16string table = RecordTable();
  if (id == nullptr || table.empty()) return;
  if (TkvBusinessObjectHooks* hooks = BusinessObjectHooks()) hooks->OpenRecord(table, id->AsInteger());
}

void TkvRapidEntryGridForm::CDSAfterScroll(TDataSet* /*DataSet*/) {
  const std::u16string table = RecordTable();
  TkvBusinessObjectHooks* hooks = BusinessObjectHooks();
  // The record table can differ from row to row, so the caption and image follow the current row.
  // With no table the caption is still set but the former image stays.
  for (int32_t i = 0; i < MainToolbar->ControlCount(); ++i) {
    auto* button = dynamic_cast<TToolButton*>(MainToolbar->Controls(i));
    if (button == nullptr || button->Tag != kRapidEntryShowRecordTag) continue;
    button->SetCaption(RapidEntryShowRecordCaption(table));
    if (hooks != nullptr && !table.empty()) button->SetImageIndex(hooks->ImageIndex(table));
  }
  // Merely moving to another row enables the button again, so the close question can come up
  // without an edit.
  tbPost->SetEnabled(true);
}

void TkvRapidEntryGridForm::tbPostClick(TObject* Sender) {
  // Both this and a script error leave before the base click, so the button stays enabled, no
  // notice shows and the user can try again.
  if (gScripts == nullptr) throw Exception(kRapidEntryNoScriptEngine);
  // The script writes the rows; its error ends the click, the rows stay.
  gScripts->RunScript(FResource.ObjectProperties, Grid->CDS);
  TkvCDSGridForm::tbPostClick(Sender);
}

void TkvRapidEntryGridForm::EditScriptClick(TObject* /*Sender*/) {
  if (gScripts == nullptr) return;
  // The editor works on a copy; the resource held here keeps its former script unless the editor
  // reports a save. A saved script also decides anew whether the post button is offered.
  std::u16string script = FResource.ObjectProperties;
  if (gScripts->EditScript(FResourceID, script, Grid->CDS)) {
    FResource.ObjectProperties = script;
    MainToolbar->SetControlVisible(tbPost, RapidEntryPostOffered(script));
  }
}

// ---- The grid-window service ------------------------------------------------------------------------------

TkvGridWindows::~TkvGridWindows() { Clear(); }

TkvGridForm* TkvGridWindows::Window(const std::u16string& Name) const {
  auto it = FWindows.find(Name);
  return it == FWindows.end() ? nullptr : it->second.Form;
}

void TkvGridWindows::Clear() {
  // The map is emptied before the windows are deleted, so a close handler that runs meanwhile
  // finds no entry and touches nothing. The callers' close callbacks are not run here.
  std::map<std::u16string, TEntry> windows = std::move(FWindows);
  FWindows.clear();
  for (auto& [name, entry] : windows) {
    entry.Source->SetDataSet(nullptr);
    delete entry.Form;
  }
}

void TkvGridWindows::ShowGridWindow(const std::u16string& Name, const std::u16string& Caption, TDataSet* Data,
                                    std::function<void()> OnCloseQuery) {
  // Makes an empty entry at the first use of a name. A std::map keeps its nodes in place, so the
  // reference stays good when other windows are added.
  TEntry& entry = FWindows[Name];
  if (entry.Form == nullptr) {
    const bool raw = Name == kRawDataGridName;
    entry.Form = raw ? new TkvListGridForm(nullptr, Name) : new TkvGridForm(nullptr, Name);
    if (raw) entry.Form->Grid->Toolbar->SetVisible(true);
    int32_t width = 0, height = 0;
    GridWindowSize(Name, Screen()->Width(), Screen()->Height(), width, height);
    entry.Form->SetBounds(entry.Form->Left(), entry.Form->Top(), width, height);
    // Owned by the grid, which lets it go before it is freed.
    entry.Source = new TDataSource(entry.Form->Grid);
    // The handler already on the form is kept and asked first; if it refuses, the data stays bound
    // and the caller's callback waits for the next try.
    TCloseQueryEvent own = entry.Form->OnCloseQuery;
    entry.Form->OnCloseQuery = [this, Name, own](TObject* Sender, bool& CanClose) {
      if (own) own(Sender, CanClose);
      if (!CanClose) return;
      // Found by name at closing time, since Clear may have taken the entry away.
      auto it = FWindows.find(Name);
      if (it == FWindows.end()) return;
      // Moved out before the call, so it runs once per showing, and a callback that shows the
      // window again can set a new one without losing it.
      std::function<void()> closed = std::move(it->second.OnCloseQuery);
      it->second.OnCloseQuery = nullptr;
      // The rows go before what showed them is closed.
      it->second.Source->SetDataSet(nullptr);
      if (closed) closed();
    };
  }
  entry.OnCloseQuery = std::move(OnCloseQuery);
  entry.Form->SetCaption(Caption);
  TkvDataGrid* grid = entry.Form->Grid;
  // Bound anew, so that the model reads the new rows.
  grid->GridView()->SetDataSource(nullptr);
  entry.Source->SetDataSet(Data);
  // Without this the grid would keep the columns of the dataset shown before under the same name.
  grid->ColumnsCreated = false;
  grid->SetDS(entry.Source);
  entry.Form->Show();
}

TkvGridWindows* GridWindows() {
  static TkvGridWindows* windows = new TkvGridWindows;  // lives to the end of the process
  return windows;
}

void InstallGridWindows() { SetGridWindowService(GridWindows()); }
