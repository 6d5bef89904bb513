// The UID management dashboard (see uUIDDashboards.h).
#include "framework/views/uUIDDashboards.h"

#include <exception>

#include "framework/business/uEntities.h"
#include "framework/business/uFrameworkFunctions.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/forms/uFrameworkForms.h"
#include "framework/layouts/uDataLayouts.h"
#include "framework/layouts/uGridForms.h"
#include "framework/layouts/uGrids.h"
#include "framework/views/uCharts.h"
#include "platform/core/zqbsysutils.h"
#include "platform/data/zqbdataset.h"

// Builds an administrator's dashboard over the edit history and the generator row, with fixed SQL
// texts feeding grids, an editable row and two charts. The constructor does most of the work in a
// set order: it looks for two stored procedures, reads the highest ID, runs each procedure before
// loading the grid that goes with it, then adds the views and loads the stored settings. The short
// lookups share the query DBExecQ returns, so every use closes it before the next begins. The two
// extra windows are made on the first click and kept in fields for later clicks.
const char16_t* const TkvUIDDashboard::kUserRangesSQL =
    u" SELECT \r   AuthorID as ID, \r   P.FullName, \r   MIN(ID) as MinID, \r   MAX(ID) as MaxUID \r FROM EditHistory "
    u"EH \r LEFT JOIN People P ON P.ID = EH.AuthorID \r WHERE DateCreated > Current_Date - INTERVAL '1' YEAR \r AND "
    u"AuthorID > 0 \r GROUP BY AuthorID \r ORDER BY MinID, MaxUID \r";
const char16_t* const TkvUIDDashboard::kPublishedUpdatesSQL = u" SELECT * \r FROM UpdatesWaitingSummary \r";
const char16_t* const TkvUIDDashboard::kUIDGeneratorSQL =
    u" SELECT \r   ID, UID, NextMaxUID, \r   FewRecordsRemain, DateCreated \r FROM SystemDB.UIDGenerator";
// Value is 1 when more than 100 history rows fall in a block; exactly 100 rows give 0, the partly
// used colour. The ORDER BY is needed because TkvIDUsageChart::Execute walks the rows forwards
// once.
const char16_t* const TkvUIDDashboard::kBlocksSQL =
    u" SELECT \r   CAST(ID / 1000 AS INTEGER) as \"Range\",  \r   IF(COUNT(*) > 100 THEN 1 ELSE 0) as \"Value\"  \r "
    u"FROM EditHistory  \r GROUP BY \"Range\"  \r ORDER BY \"Range\"  ";
const char16_t* const TkvUIDDashboard::kEditsPerWeekSQL =
    u" SELECT \r   YearWeek(CAST(DateCreated as DATE)) as YYWW, \r   COUNT(*) as \"Count\" \r FROM EditHistory \r "
    u"WHERE DateCreated > Current_TimeStamp - INTERVAL '2' YEAR \r GROUP BY YYWW \r ORDER BY YYWW ";
const char16_t* const TkvUIDDashboard::kSavedUpdatesSQL = u" SELECT * FROM UpdatesSavedSummary ";
// Text is appended to the name of the session that runs this query, so users can tell their own
// row from the others before removing one.
const char16_t* const TkvUIDDashboard::kServerSessionsSQL =
    u" SELECT ID, Name + IF(ID = Current_SessionID THEN ' CURRENT SESSION' ELSE '') as Name,  Process, "
    u"CAST(Created as DATE) as DateCreated, CAST(Created as Time) as TimeCreated, IPAddress, User, Connected  FROM "
    u"Configuration.ServerSessions ";

// ---- TkvIDUsageChart ----------------------------------------------------------------------------

TkvIDUsageChart::TkvIDUsageChart(TComponent* aOwner) : TChartView(aOwner) {
  if (auto* c = dynamic_cast<TControl*>(aOwner)) SetParent(c);
  SetHint(u"Click and drag to Zoom, Escape to zoom back out");
  SetAlign(alClient);
  TChartModel& m = Model();
  m.Title = u"Value Ranges that have been used by the system";
  m.TitleVisible = true;
  m.LegendVisible = false;
  m.View3D = false;
  m.AxisVisible = false;
  // Execute fills Series.at(0), which would throw without this one empty series.
  TChartSeriesData s;
  s.Kind = ckBar;
  s.Title = u"Bar";
  m.Series.push_back(s);
  AllowZoom = true;
  AllowPan = true;
  pm = new TkvPopupMenu(this);
  pm->AddItem(u"UnZoom", [this](TObject*) { UndoZoom(); }, u"Click to un-zoom", -1, true);
  PopupMenu = pm;
  // The model was edited in place through a reference, so the view is told of it here; Execute
  // ends the same way.
  Changed();
}

// Merges the ordered rows with a counter over the blocks. With rows for 0 and 2 and aMaxValue 3,
// bars 0 and 2 take a colour from their Value and bars 1 and 3 are white. A negative aMaxValue
// leaves the series empty.
void TkvIDUsageChart::Execute(TDataSet* aDataset, int32_t aMaxValue) {
  std::vector<TChartPoint>& bars = Model().Series.at(0).Points;
  bars.clear();
  if (aMaxValue >= 0 && aDataset != nullptr && aDataset->Active()) {
    aDataset->First();
    // The cursor moves forwards only: rows below i are skipped, and the row equal to i stays
    // current until the next pass steps over it.
    for (int32_t i = 0; i <= aMaxValue; ++i) {
      while (!aDataset->Eof() && aDataset->FieldByName(u"Range")->AsInteger() < i) aDataset->Next();
      TChartPoint p;
      p.X = i;
      p.Y = 10;
      p.Label = Format(u"%d", {i});
      // Eof is tested before the field is read, so the blocks after the last row turn white.
      if (!aDataset->Eof() && aDataset->FieldByName(u"Range")->AsInteger() == i)
        p.Color = aDataset->FieldByName(u"Value")->AsInteger() > 0 ? FullColor : PartFullColor;
      else
        p.Color = TColor(0xFFFFFF);
      bars.push_back(p);
    }
  } else if (aMaxValue >= 0) {
    // Without an open dataset the chart still gets its full count of bars, all white.
    for (int32_t i = 0; i <= aMaxValue; ++i) {
      TChartPoint p;
      p.X = i;
      p.Y = 10;
      p.Label = Format(u"%d", {i});
      p.Color = TColor(0xFFFFFF);
      bars.push_back(p);
    }
  }
  Changed();
}

// ---- TkvUIDDashboard ----------------------------------------------------------------------------

namespace {

// Looks the name up in the engine's catalogue. A query that does not open counts as not found, and
// the answer is taken before the shared query is closed.
bool ProcedureExists(const char16_t* aName) {
  TkvQuery* q = DBExecQ();
  q->RefreshData(Format(u" SELECT Name FROM Information.Procedures WHERE Name = '%s' ", {aName}));
  const bool found = q->Active() && !q->Eof();
  q->CloseUnprepare();
  return found;
}

// Runs the application's procedure on the database object's component.
void RunProcedure(const char16_t* aName) {
  TZQBStoredProc* sp = DBObject()->GetStoredProc();
  // The component may still be prepared for another procedure, so it is closed and unprepared
  // before its name changes. If Prepare or ExecProc raises, the cleanup at the end is skipped, and
  // these two calls make up for it on the next run.
  sp->Close();
  sp->UnPrepare();
  sp->SetStoredProcName(aName);
  sp->Prepare();
  sp->ExecProc();
  sp->Close();
  sp->UnPrepare();
}

}  // namespace

// The connection is tested first, so the database object is not asked while disconnected. Level
// 100 itself is refused; 101 is the lowest that passes.
bool TkvUIDDashboard::MayRemoveSessions() { return DBConnected && DBObject()->GetSecurityLevel() > 100; }

TkvUIDDashboard::TkvUIDDashboard(TControl* aOwner) : TkvBaseDashboard(aOwner) {
  // This return, and the one for missing procedures, leave every view pointer null. That is why
  // the settings methods test UIDGeneratorDataLayout before using it.
  if (!DBConnected) return;
  // Both procedures are looked up before anything is reported, so one message names both when both
  // are missing.
  if (!ProcedureExists(u"Updates_LogUpdatesWaiting"))
    MissingProcedures += u"Procedure \"Updates_LogUpdatesWaiting\" does not exist ... exiting";
  if (!ProcedureExists(u"Updates_LatestTiming"))
    MissingProcedures += u"\rProcedure \"Updates_LatestTiming\" does not exist ... exiting";
  if (!MissingProcedures.empty()) {
    ShowTimedMessage(u"Unable to show UID Dashboard: \r" + MissingProcedures, 1000);
    AddToMessageLog(u"Error", u"Unable to show UID Dashboard: <br>" + MissingProcedures, u"", u"", true, true);
    return;
  }
  {
    TkvQuery* q = DBExecQ();
    q->RefreshData(u" SELECT MAX(ID) FROM EditHistory ");
    // MAX over an empty table gives one row holding null, so the null test is needed besides Eof;
    // MaxUID is then 0.
    MaxUID = q->Active() && !q->Eof() && !q->Fields(0)->IsNull() ? q->Fields(0)->AsInteger() : 0;
    q->CloseUnprepare();
  }
  SetName(u"UIDManagementDashboard");

  // The ranges per user (the latest-timing procedure run first).
  UserRangesGrid = new TkvCDSGrid(this);
  UserRangesGrid->SetName(u"UserRangesGrid");
  try {
    // A failure here is shown and construction goes on; the grid below is loaded all the same.
    RunProcedure(u"Updates_LatestTiming");
  } catch (const std::exception& e) {
    ShowMessage(ZQBFromUtf8(e.what()));
  }
  UserRangesGrid->SetSQLStr(kUserRangesSQL);
  // The row's ID is the AuthorID, renamed in kUserRangesSQL, so a double click moves the People
  // object to that author. Nothing happens without that object or a positive ID.
  UserRangesGrid->OnDblClick = [this](TObject*) {
    TkvBusinessObject* people = BusinessObjectByName(u"People", false);
    const int32_t id = UserRangesGrid->GetID();
    if (people != nullptr && id > 0) people->SetID(id);
  };

  // The published updates waiting.
  try {
    ShowTimedMessage(u"Compiling list of updated records on this machine ...");
    // The procedure runs before the grid is made, inside the same try. If it raises,
    // PublishedUpdatesGrid stays null and the loop that adds the views skips it.
    RunProcedure(u"Updates_LogUpdatesWaiting");
    PublishedUpdatesGrid = new TkvCDSGrid(this);
    PublishedUpdatesGrid->SetName(u"PublishedUpdatesGrid");
    PublishedUpdatesGrid->Toolbar->SetTitle(u"Published updates waiting to be processed ...");
    PublishedUpdatesGrid->SetSQLStr(kPublishedUpdatesSQL);
  } catch (const std::exception& e) {
    ShowMessage(ZQBFromUtf8(e.what()));
  }

  // The UIDGenerator row and its toolbar.
  Q = new TkvSensitiveQuery(this);
  Q->RefreshData(kUIDGeneratorSQL);
  // The layout and its toolbar share a panel, the dashboard's item.
  auto* generatorPanel = new TPanel(this);
  generatorPanel->SetName(u"UIDGeneratorPanel");
  generatorPanel->SetBevelOuter(TPanel::bvNone);
  generatorPanel->SetBounds(0, 0, 600, 220);
  Toolbar = new TkvToolbar(generatorPanel);
  UIDGeneratorDataLayout = new TkvDBLayout(generatorPanel, Q, u"UIDGeneratorLayout");
  UIDGeneratorDataLayout->SetName(u"UIDGeneratorDataLayout");
  UIDGeneratorDataLayout->SetParent(generatorPanel);
  UIDGeneratorDataLayout->SetAlign(alClient);
  Toolbar->AddButton(u"Back", 117, [this](TObject*) { if (Q->Active()) Q->Prior(); }, u"");
  Toolbar->AddButton(u"Forward", 119, [this](TObject*) { if (Q->Active()) Q->Next(); }, u"");
  Toolbar->AddButton(u"Insert", 4, [this](TObject*) {
    if (!Q->Active()) return;
    Q->Edit();
    Q->Insert();
  }, u"");
  Toolbar->AddButton(u"Post", 6, [this](TObject*) {
    if (!Q->Active()) return;
    Q->Post();
    ShowTimedMessage(u"Done, record posted");
  }, u"");
  Toolbar->AddButton(u"Show Pending Updates", 265, [this](TObject* S) { ShowPendingUpdatesClick(S); },
                     u"Show Pending Updates");
  Toolbar->AddButton(u"Show Server Sessions Grid", 204, [this](TObject* S) { ShowServerSessionsClick(S); },
                     u"Show Server Sessions Grid");
  Toolbar->SetTitle(u"UID Generator Data, MaxUID: " + FormatFloat(u"#,###", MaxUID));
  Toolbar->SetShowHint(true);

  // The blocks of 1000 IDs.
  {
    TkvQuery* q = DBExecQ();
    q->RefreshData(kBlocksSQL);
    IDUsageChart = new TkvIDUsageChart(this);
    IDUsageChart->SetName(u"IDUsageChart");
    // Integer division gives the last block: a MaxUID of 12345 makes blocks 0 to 12, so 13 bars.
    // The chart copies what it needs into its points, so the query can be closed straight after.
    IDUsageChart->Execute(q, MaxUID / 1000);
    q->CloseUnprepare();
  }

  // Edits per week.
  EHUsageChart = new TkvChartPanel(this, u"EHUsageChart");
  EHUsageChart->SetName(u"EHUsageChart");
  EHUsageChart->Chart->SetName(u"EHUsageChart");
  EHUsageChart->Chart->SetSQLStr(kEditsPerWeekSQL);

  // Where the views stand until an arrangement is stored: the generator
  // row, the ranges, the updates, the blocks and the edits, one under the other.
  for (TControl* c : std::initializer_list<TControl*>{generatorPanel, UserRangesGrid, PublishedUpdatesGrid,
                                                      IDUsageChart, EHUsageChart})
    if (c != nullptr) {
      // IDUsageChart aligned itself to alClient in its constructor; that is undone before the
      // dashboard takes the control.
      c->SetAlign(alNone);
      AddControl(c);
    }
  for (TLayoutItemBase* item : AbsoluteItems())
    if (item->Kind() == likItem) item->SetAlignVert(avClient);
  // Comes last, when the views exist and have been added, so that stored settings find them.
  LoadSettings();
}

void TkvUIDDashboard::ControlsLoadSettings() {
  TkvBaseDashboard::ControlsLoadSettings();
  if (UIDGeneratorDataLayout != nullptr) UIDGeneratorDataLayout->LoadSettings();
}

void TkvUIDDashboard::ControlsSaveSettings() {
  TkvBaseDashboard::ControlsSaveSettings();
  if (UIDGeneratorDataLayout == nullptr) return;
  // The base has saved by now, so the layout's ini first takes over the dashboard's text and the
  // layout then writes its own settings. In the other order the copy would replace what the layout
  // wrote.
  if (UIDGeneratorDataLayout->GetIni() != nullptr) UIDGeneratorDataLayout->GetIni()->SetAsString(GetIni()->AsString());
  UIDGeneratorDataLayout->SaveSettings();
}

void TkvUIDDashboard::ShowPendingUpdatesClick(TObject*) {
  if (!SimpleCheck(u"Open grid showing \"Pending updates\" in the Uploads and Downloads folders?")) {
    ShowTimedMessage(u"Cancelled");
    return;
  }
  if (SavedUpdatesGridForm == nullptr) SavedUpdatesGridForm = new TkvListGridForm(this, u"SavedUpdatesGridForm");
  // The window is reused, so the result of an earlier click is closed before the procedure runs
  // again.
  SavedUpdatesGridForm->Grid->CloseQuery();
  try {
    RunProcedure(u"Updates_LogUpdatesSaved");
  } catch (const std::exception& e) {
    ShowMessage(ZQBFromUtf8(e.what()));
  }
  SavedUpdatesGridForm->SetSQLStr(kSavedUpdatesSQL);
  TkvQuery* q = SavedUpdatesGridForm->Grid->Q();
  // The window appears only when there are rows. After a failed procedure the query still runs, so
  // rows from the summary are shown if it has some.
  if (q != nullptr && q->Active() && !q->IsEmpty())
    SavedUpdatesGridForm->Show();
  else
    ShowMessage(u"No Records to display ... all files are up to date!");
}

void TkvUIDDashboard::ShowServerSessionsClick(TObject*) {
  if (ServerSessionGrid == nullptr) {
    ServerSessionGrid = new TkvCDSGridForm(this, u"ServerSessionsGrid", u"View and manage Server Sessions");
    // Sessions are not edited here: no "Post" (a bar's button is hidden through its bar).
    if (ServerSessionGrid->tbPost != nullptr)
      ServerSessionGrid->MainToolbar->SetControlVisible(ServerSessionGrid->tbPost, false);
    ServerSessionGrid->Grid->SetSQLStr(kServerSessionsSQL);
    TToolButton* remove = ServerSessionGrid->MainToolbar->AddButton(
        u"Stop/Remove Selected Server-Session", 220, [this](TObject* S) { RemoveServerSessionClick(S); }, u"");
    // The button's state is fixed when the window is first made; RemoveServerSessionClick
    // therefore tests the right again on each click.
    remove->SetEnabled(MayRemoveSessions());
    ServerSessionGrid->SetBounds(ServerSessionGrid->Left(), ServerSessionGrid->Top(), 800,
                                 ServerSessionGrid->Height());
  }
  ServerSessionGrid->Show();
}

void TkvUIDDashboard::RemoveServerSessionClick(TObject*) {
  if (ServerSessionGrid == nullptr) return;
  const int32_t id = ServerSessionGrid->Grid->GetID();
  // An ID below 1 is taken as no selected row.
  if (id < 1) {
    ShowMessage(u"No Session seems to be selected, please click on a row in the grid to select one to remove");
    return;
  }
  if (!MayRemoveSessions()) {
    ShowMessage(u"Only users above security level 100 may remove server sessions.");
  } else if (SimpleCheck(Format(u"REMOVE SERVER SESSION %d. Are you sure? \rRemoving sessions can result in serious "
                                u"data issues! \rOnly remove if you are sure the session is \"dead\".",
                                {id}))) {
    // The outcome comes back as text. Searching backwards from position 0 is a prefix test, so
    // anything that does not begin with the OK text is shown to the user as it stands.
    const std::u16string outcome = RunSQLFmt(u"REMOVE SERVER SESSION %d ", {id});
    if (outcome.rfind(u"SQL Executed OK", 0) == 0)
      ShowMessage(Format(u"Done. Serever Session %d removed.", {id}));
    else
      ShowMessage(outcome);
  }
  // Runs after a refusal or a cancelled question too, so the grid shows the current sessions in
  // each case.
  ServerSessionGrid->Grid->RefreshData();
}

void InstallUIDDashboards() {
  // A maker is registered, not a dashboard, so the constructor's procedures and queries run when
  // the page is asked for and not at start-up.
  NeighbourWindows().UIDDashboard = [](TComponent* aOwner) -> TControl* {
    return new TkvUIDDashboard(dynamic_cast<TControl*>(aOwner));
  };
}
