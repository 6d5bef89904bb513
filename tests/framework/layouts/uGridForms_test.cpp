// The client-dataset grid and the grid windows on the shared fixture
// database, offscreen: when the client-dataset grid runs its text, its rows
// edited in memory (modified, inserted, all cancelled), the refresh
// question, the list window over an SQL text, the close check of unposted
// rows, the rapid-entry window over a stored resource ("Fetch", "&Post" and
// its script, the show-record button and its record table) and the
// grid-window service. The Screenshot suite runs under Xvfb.
#include <gtest/gtest.h>

#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include <string>
#include <vector>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/controls/uContentViews.h"
#include "framework/data/uDB.h"
#include "framework/layouts/uGridForms.h"
#include "framework/layouts/uGridFormsLogic.h"
#include "platform/data/zqbmemdataset.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbguiservices.h"
#include "platform/gui/zqbqtconvert.h"
#include "platform/gui/zqbtoolbars.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using kvtest::U16;
using kvtest::U8;

// Each case pairs a text and an ID with two expected plans. Only the plan for setting a text takes
// SimpleOpen, so the refresh column must hold whatever that flag is.
TEST(GridFormsLogic, WhenTheClientDatasetGridRunsItsText) {
  struct TCase {
    const char16_t* Text;
    int32_t ParamID;
    bool SimpleOpen;
    TCDSGridRun Set, Refresh;
  } cases[] = {
      {u"SELECT ID FROM T", 0, false, cdsRunNow, cdsRunNow},
      {u"SELECT ID FROM T WHERE ID = %d", 0, false, cdsWait, cdsWait},
      {u"SELECT ID FROM T WHERE ID = %d", 12, false, cdsRunWithID, cdsRunWithID},
      {u"SELECT ID FROM T WHERE Name = [STR Name]", 0, false, cdsWait, cdsRunNow},
      {u"SELECT ID FROM T WHERE Name = [STR Name]", 0, true, cdsRunNow, cdsRunNow},
      {u"SELECT ID FROM T WHERE ID = %d", 0, true, cdsRunNow, cdsWait},
      {u"SELECT ID FROM T", 5, false, cdsRunNow, cdsRunWithID},
      {u"select ID FROM T", 0, false, cdsClear, cdsRunNow},
      {u"", 3, false, cdsClear, cdsWait},
  };
  // With ID 0 a "%d" text waits in both plans, while a text holding " [" waits when set and runs
  // on refresh. An ID of 5 with a plain text runs at once when set but runs with the ID on
  // refresh. The lower-case "select" is cleared when set, yet the refresh plan still runs it.
  for (const TCase& c : cases) {
    EXPECT_EQ(CDSGridRunPlan(c.Text, c.ParamID, c.SimpleOpen), c.Set) << U8(c.Text) << " " << c.ParamID;
    EXPECT_EQ(CDSGridRefreshPlan(c.Text, c.ParamID), c.Refresh) << U8(c.Text) << " " << c.ParamID;
  }
}

// Covers the plain functions behind the rapid-entry window and the grid-window service, which need
// neither a database nor a window.
TEST(GridFormsLogic, RecordTableScriptAndNames) {
  EXPECT_EQ(RapidEntryRecordTable(true, u"Orders", true, u"People", u"T"), u"Orders");
  // A link-table column that is present but empty gives an empty name. It does not fall through to
  // the table name or the target table, unlike the cases below where the column is absent.
  EXPECT_EQ(RapidEntryRecordTable(true, u"", true, u"People", u"T"), u"");
  EXPECT_EQ(RapidEntryRecordTable(false, u"", true, u"People", u"T"), u"People");
  EXPECT_EQ(RapidEntryRecordTable(false, u"", false, u"", u"T"), u"T");
  // The boundary lies between eight and nine characters: a script of eight is too short to offer
  // "&Post", one of nine is enough.
  EXPECT_FALSE(RapidEntryPostOffered(u"12345678"));
  EXPECT_TRUE(RapidEntryPostOffered(u"123456789"));
  EXPECT_FALSE(RapidEntryPostOffered(u""));
  EXPECT_EQ(RapidEntryWindowName(42), u"RapidEntryGridForm42");
  EXPECT_EQ(RapidEntryShowRecordCaption(u"Orders"), u"Show Orders record");
  int32_t w = 0, h = 0;
  // The raw-data grid gets two thirds of each side of the screen: 1920 * 2 / 3 = 1280 and 1080 * 2
  // / 3 = 720. The procedure grid below gets half the width, 960, and the full height.
  GridWindowSize(u"SyntaxRawDataGrid", 1920, 1080, w, h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);
  GridWindowSize(u"DBProcGrid", 1920, 1080, w, h);
  EXPECT_EQ(w, 960);
  EXPECT_EQ(h, 1080);
}

// SELECT must stay in upper case, as a lower-case text shows nothing. The column order matters
// too: the tests address Name as column 1 and Amount as column 3.
constexpr char16_t kWindowTSQL[] = u"SELECT ID, Name, Color, Amount FROM T";
// Longer than eight characters, so a rapid-entry window over it offers "&Post". The recording
// engine below stores the text and does not run it.
constexpr char16_t kPostScript[] = u"begin RunSQL('UPDATE T SET Name = Name'); end";

// The script engine's calls.
struct TRecordingScripts : TkvGridScripts {
  std::vector<std::u16string> Runs;
  int32_t Rows = -1;
  bool Fail = false;
  // The call is recorded before the failure is thrown, so a failed run also leaves an entry in
  // Runs. Rows stays -1 until a script has been run.
  void RunScript(const std::u16string& aScript, TDataSet* aData) override {
    Runs.push_back(aScript);
    Rows = aData->RecordCount();
    if (Fail) throw Exception(u"SCRIPT DID NOT COMPILE");
  }
  bool EditScript(int32_t, std::u16string&, TDataSet*) override { return false; }
};

class GridForms : public kvtest::TFrameworkFixture {
 protected:
  // The rows of T carry the numbers the tests count on: four rows with IDs 1 to 4, and only ID 2
  // has a Color other than 0, which makes it the coloured row. L has a LinkTable value that
  // differs per row. The two ALTER statements need the Resources table to exist already and add
  // columns that NewResource fills.
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE T (ID INTEGER, Name VARCHAR(10), Color INTEGER, Amount DECIMAL(12,2), PRIMARY KEY (ID))",
            u"INSERT INTO T VALUES (1, 'Alpha', 0, 10.50)",
            u"INSERT INTO T VALUES (2, 'Bravo', 3, 1000.25)",
            u"INSERT INTO T VALUES (3, 'Charlie', 0, 1.25)",
            u"INSERT INTO T VALUES (4, 'Delta', 0, 2.00)",
            u"CREATE TABLE L (ID INTEGER, Name VARCHAR(10), LinkTable VARCHAR(40), PRIMARY KEY (ID))",
            u"INSERT INTO L VALUES (7, 'Order', 'Orders')",
            u"INSERT INTO L VALUES (8, 'Person', 'People')",
            u"ALTER TABLE Resources ADD COLUMN SQLStr CLOB",
            u"ALTER TABLE Resources ADD COLUMN TargetTable VARCHAR(60)"};
  }
  // The dialog records are emptied after the base set-up, so a test that compares the whole list
  // of messages sees only its own.
  void SetUp() override {
    TFrameworkFixture::SetUp();
    Dialogs.TimedMessages.clear();
    Dialogs.Messages.clear();
  }
  // The script engine is a local of the test body and is gone by now, so its pointer is dropped
  // first. The kept windows and the service go next, while the base fixture is still up; its own
  // tear-down has to come last.
  void TearDown() override {
    SetGridScripts(nullptr);
    GridWindows()->Clear();
    SetGridWindowService(nullptr);
    TFrameworkFixture::TearDown();
  }
  // Inserts a resource and returns its ID, or -1 when the name does not match exactly one row.
  // Names must therefore be unique within a test, and free of quotes because the look-up puts the
  // name into its SQL text.
  int32_t NewResource(const std::u16string& Name, const std::u16string& SQL, const std::u16string& Script,
                      const std::u16string& Target) {
    TkvQuery* q = DBExecQ();
    q->CloseUnprepare();
    // The values go in as parameters because a script such as kPostScript holds single quotes
    // itself, which would end a literal early.
    q->SQL()->SetText(u"INSERT INTO Resources (Name, SQLStr, ObjectProperties, TargetTable) VALUES (:N, :S, :O, :T)");
    q->ParamByName(u"N")->SetValue(Variant(Name));
    q->ParamByName(u"S")->SetValue(Variant(SQL));
    q->ParamByName(u"O")->SetValue(Variant(Script));
    q->ParamByName(u"T")->SetValue(Variant(Target));
    q->ExecSQL();
    q->CloseUnprepare();
    const std::vector<std::u16string> ids = Rows(u"SELECT ID FROM Resources WHERE Name = '" + Name + u"'");
    return ids.size() == 1 ? std::stoi(U8(ids[0])) : -1;
  }
  // Counts the rows of the view's model, not of the dataset, so comparing it with RecordCount
  // shows whether the view has followed the data.
  static int GridRows(TkvDataGrid* G) { return G->GridView()->GroupModel()->rowCount(); }
  static std::u16string Cell(TkvDataGrid* G, int Row, int Column) {
    return FromQString(G->GridView()->GroupModel()->index(Row, Column).data().toString());
  }
  TForm Form{nullptr};
};

TEST_F(GridForms, TheClientDatasetGridEditsRowsInMemory) {
  auto* g = new TkvCDSGrid(&Form);
  EXPECT_EQ(g->DSP->Name(), u"GridDatasetProvider");
  EXPECT_EQ(g->DS()->DataSet(), g->CDS);
  g->SetSQLStr(u"SELECT ID, Name FROM T");
  ASSERT_TRUE(g->CDS->Active());
  EXPECT_EQ(GridRows(g), 4);
  EXPECT_EQ(g->FieldList, (std::vector<std::u16string>{u"ID", u"Name"}));
  TMemDataSet* cds = g->CDS;
  // A changed row and a new one, kept in memory only.
  ASSERT_TRUE(cds->Locate(u"ID", Variant(2), 0));
  // Edits Bravo in memory. The status reads modified only because the row came from the query; the
  // appended row below is inserted both before and after its Post.
  cds->Edit();
  cds->FieldByName(u"Name")->SetAsString(u"Zulu");
  cds->Post();
  EXPECT_EQ(cds->UpdateStatus(), usModified);
  cds->Append();
  cds->FieldByName(u"ID")->SetAsInteger(9);
  cds->FieldByName(u"Name")->SetAsString(u"New");
  EXPECT_EQ(cds->UpdateStatus(), usInserted);
  cds->Post();
  EXPECT_EQ(cds->UpdateStatus(), usInserted);
  EXPECT_EQ(cds->RecordCount(), 5);
  EXPECT_EQ(GridRows(g), 5);
  // The client dataset now holds five rows with "Zulu" in one of them, while the table still has
  // four rows and "Bravo": Post on the dataset writes nothing to the database.
  EXPECT_EQ(Rows(u"SELECT Name FROM T WHERE ID = 2"), std::vector<std::u16string>{u"Bravo"});
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM T"), std::vector<std::u16string>{u"4"});
  // Refresh with changes asks; No keeps them.
  Dialogs.Questions.push_back({u"Dataset is modified, ignore these changes, and refresh?", false});
  g->RefreshClick(nullptr);
  EXPECT_EQ(cds->RecordCount(), 5);
  // Yes cancels every change and runs again.
  Dialogs.Questions.push_back({u"Dataset is modified", true});
  // The count falls from 5 to 4 as the appended row goes, and ID 2 reads "Bravo" again, so both
  // kinds of change are undone.
  g->RefreshClick(nullptr);
  EXPECT_EQ(cds->RecordCount(), 4);
  ASSERT_TRUE(cds->Locate(u"ID", Variant(2), 0));
  EXPECT_EQ(cds->FieldByName(u"Name")->AsString(), u"Bravo");
  EXPECT_FALSE(cds->HasUpdates());
  // Without changes a refresh runs at once and asks nothing.
  Exec(u"INSERT INTO T VALUES (5, 'Echo', 0, 3.00)");
  g->RefreshClick(nullptr);
  EXPECT_EQ(cds->RecordCount(), 5);
  // CancelUpdates undoes what was changed, removed and added.
  cds->First();
  // One row removed and one added leave the count at 5, the same as after the cancel. HasUpdates
  // before and after is what shows that changes existed and were dropped.
  cds->Delete();
  cds->Insert();
  cds->FieldByName(u"ID")->SetAsInteger(10);
  cds->Post();
  EXPECT_TRUE(cds->HasUpdates());
  cds->CancelUpdates();
  EXPECT_EQ(cds->RecordCount(), 5);
  EXPECT_FALSE(cds->HasUpdates());
  EXPECT_EQ(GridRows(g), 5);
}

TEST_F(GridForms, TheClientDatasetGridWaitsForItsParameterID) {
  auto* g = new TkvCDSGrid(&Form);
  // ParamID without a text raises.
  try {
    // The ID is stored before the check raises, which is why ParamID reads 1 afterwards.
    g->SetParamID(1);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"No SQL Resources supplied to activate data of this grid with the ID you have clicked.");
  }
  EXPECT_EQ(g->ParamID(), 1);
  // A fresh grid is needed: the first one keeps ID 1, and with an ID set the "%d" text would run
  // at once instead of waiting.
  g = new TkvCDSGrid(&Form);
  g->SetSQLStr(u"SELECT ID, Name FROM T WHERE ID = %d");
  EXPECT_FALSE(g->CDS->Active());
  EXPECT_EQ(GridRows(g), 0);
  g->SetParamID(3);
  ASSERT_TRUE(g->CDS->Active());
  EXPECT_EQ(g->CDS->RecordCount(), 1);
  EXPECT_EQ(g->CDS->FieldByName(u"Name")->AsString(), u"Charlie");
  // A new text with the ID set runs at once and closes the query after.
  g->SetSQLStr(u"SELECT ID, Name FROM T WHERE ID > %d");
  // The ID is still 3, so the text becomes "ID > 3" and only Delta, row 4, is left.
  EXPECT_EQ(g->CDS->RecordCount(), 1);
  EXPECT_FALSE(g->Q()->Active());
  EXPECT_EQ(GridRows(g), 1);
  // The columns were built once, at the first open.
  EXPECT_EQ(g->FieldList, (std::vector<std::u16string>{u"ID", u"Name"}));
  // A stray "%" raises only the format error.
  EXPECT_THROW(g->SetSQLStr(u"SELECT ID, Name FROM T WHERE Name LIKE 'A%' AND ID > %d"), EConvertError);
  // The text with the stray "%" stays set after its failure, so setting another ID formats it
  // again and raises again.
  EXPECT_THROW(g->SetParamID(1), EConvertError);
  // SimpleOpen runs a text holding " [" at once; lower case runs nothing.
  auto* simple = new TkvCDSGrid(&Form);
  // Must be set before the text, because SetSQLStr decides on the spot whether to run. Without it
  // the " [" in the text below would make the grid wait.
  simple->SimpleOpen = true;
  simple->SetSQLStr(u"SELECT ID, Name FROM T WHERE Name <> ' [none]'");
  ASSERT_TRUE(simple->CDS->Active());
  EXPECT_EQ(simple->CDS->RecordCount(), 4);
  // The lower-case text is not kept either: SQLStr comes back empty, replacing the text that ran
  // before.
  simple->SetSQLStr(u"select ID FROM T");
  EXPECT_EQ(simple->SQLStr(), u"");
  EXPECT_FALSE(simple->Q()->Active());
}

TEST_F(GridForms, TheListWindowListsAnSQLText) {
  // The caption doubles as the source of IniName, which loses the comma, the blank and the full
  // stop: "Orders, list." becomes "Orderslist".
  TkvListGridForm form(nullptr, u"Orders, list.");
  EXPECT_EQ(form.IniName, u"Orderslist");
  EXPECT_EQ(form.Grid->Parent(), &form);
  EXPECT_FALSE(form.Grid->Toolbar->Visible());
  EXPECT_FALSE(form.Grid->GridView()->GroupBoxVisible());
  EXPECT_FALSE(form.RefreshOnOpen);
  form.SetSQLStr(kWindowTSQL);
  EXPECT_EQ(form.SQLStr(), kWindowTSQL);
  EXPECT_EQ(GridRows(form.Grid), 4);
  EXPECT_EQ(Cell(form.Grid, 2, 1), u"Charlie");
  // The columns' styles: ID in maroon, Amount on green, Name as the rows.
  EXPECT_EQ(form.Grid->GridView()->ColumnStyle(0).Text, QColor(128, 0, 0));
  EXPECT_EQ(form.Grid->GridView()->ColumnStyle(3).Background, QColor(192, 220, 192));
  EXPECT_FALSE(form.Grid->GridView()->ColumnStyle(1).Background.isValid());
  // The same text again rebuilds the columns.
  TGridView* v = form.Grid->GridView();
  // A width other than the built one is set first, so that 55 afterwards can only come from the
  // columns having been built anew.
  v->SetColumnWidth(0, 120);
  form.SetSQLStr(kWindowTSQL);
  EXPECT_EQ(v->ColumnWidth(0), 55);
  EXPECT_TRUE(form.Grid->ColumnsCreated);
  // RefreshOnOpen empties the grid first; a lower-case text shows nothing.
  form.RefreshOnOpen = true;
  form.SetSQLStr(u"select ID FROM T");
  EXPECT_EQ(GridRows(form.Grid), 0);
  EXPECT_EQ(form.Grid->SQLStr(), u"");
  // Reports: without a reports list every ID is refused.
  try {
    form.AddReport(5);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Unable to find report being added to the Grid-form, exiting. ERR uGridForms 284");
  }
}

// The reports list: report 5 "Order sheet", report 6 without a name.
struct TRecordingReports : TkvGridReports {
  std::vector<std::u16string> Runs;
  bool IsReportPresent(int32_t aID) override { return aID == 5 || aID == 6; }
  std::u16string ReportName(int32_t aID) override { return aID == 5 ? u"Order sheet" : u""; }
  // Each run is kept as "report, record count, variable ID", so one string comparison checks the
  // report, its data and the row it was started on.
  void Execute(int32_t aID, TDataSet* aData, int32_t aVariableID) override {
    Runs.push_back(U16(std::to_string(aID)) + u" " + U16(std::to_string(aData->RecordCount())) + u" " +
                   U16(std::to_string(aVariableID)));
  }
};

TEST_F(GridForms, ReportsGoIntoThePrintMenu) {
  TRecordingReports reports;
  SetGridReports(&reports);
  TkvListGridForm form(nullptr, u"Orders");
  form.SetSQLStr(kWindowTSQL);
  // Report 6 is present but has no name. It is accepted without an exception and adds nothing, and
  // the print menu is not created until report 5 arrives with a caption.
  form.AddReport(6);
  EXPECT_EQ(form.MainToolbar->pmPrintReports, nullptr);
  form.AddReport(5);
  ASSERT_NE(form.MainToolbar->pmPrintReports, nullptr);
  TMenuItem* item = form.MainToolbar->pmPrintReports->ItemByCaption(u"Order sheet");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Tag, 5);
  // The current row supplies the variable ID: with the query on ID 3 the run reads "5 4 3",
  // meaning report 5, four records, ID 3.
  ASSERT_TRUE(form.Grid->Q()->Locate(u"ID", Variant(3), 0));
  item->Click();
  EXPECT_EQ(reports.Runs, std::vector<std::u16string>{u"5 4 3"});
  EXPECT_THROW(form.AddReport(7), Exception);
  // The client-dataset window runs its reports over the grid's query.
  TkvCDSGridForm cds(nullptr, u"Batch", u"Batch");
  cds.Grid->SetSQLStr(u"SELECT ID FROM T WHERE ID < 3");
  cds.AddReport(5);
  cds.MainToolbar->pmPrintReports->ItemByCaption(u"Order sheet")->Click();
  // "ID < 3" leaves two records and the query stands on the first, hence two records and ID 1.
  EXPECT_EQ(reports.Runs.back(), u"5 2 1");
  // The reports list is a local of this test and TearDown does not reset it, so it has to be
  // unhooked here before it goes out of scope.
  SetGridReports(nullptr);
}

TEST_F(GridForms, TheCloseCheckOfUnpostedRows) {
  TkvCDSGridForm form(nullptr, u"Batch entry", u"Batch entry");
  EXPECT_EQ(form.Caption(), u"Batch entry");
  EXPECT_EQ(form.tbPost->Caption(), u"&Post");
  EXPECT_EQ(form.tbPost->ImageIndex(), 6);
  EXPECT_EQ(form.tbPost->Hint(), u"Click to post data changes to the database.");
  EXPECT_EQ(form.Position, poMainFormCenter);
  form.Grid->SetSQLStr(u"SELECT ID, Name FROM T");
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_FALSE(form.tbPost->Enabled());
  // An edit enables "&Post".
  TMemDataSet* cds = form.Grid->CDS;
  // Changes the row the dataset stands on after opening. The Post here is the dataset's own, into
  // memory; only the window's "&Post" counts as posting for the close check.
  cds->Edit();
  cds->FieldByName(u"Name")->SetAsString(u"Zulu");
  cds->Post();
  EXPECT_TRUE(form.tbPost->Enabled());
  // No keeps the window and its rows.
  Dialogs.Questions.push_back({u"Data not posted, close anyway?", false});
  form.tbCloseClick(nullptr);
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(cds->FieldByName(u"Name")->AsString(), u"Zulu");
  EXPECT_EQ(cds->UpdateStatus(), usModified);
  // The window frame asks the same.
  Dialogs.Questions.push_back({u"Data not posted, close anyway?", false});
  form.Close();
  EXPECT_TRUE(form.isVisible());
  // Posting disables "&Post" and tells so; closing then asks nothing.
  form.tbPostClick(nullptr);
  EXPECT_FALSE(form.tbPost->Enabled());
  EXPECT_EQ(Dialogs.TimedMessages, std::vector<std::u16string>{u"action complete for \"Batch entry\""});
  form.tbCloseClick(nullptr);
  EXPECT_FALSE(form.isVisible());
  // Closing adds a notice of its own, without the caption that the posting notice carries, and
  // closes the grid's query.
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"action complete");
  EXPECT_FALSE(form.Grid->Q()->Active());
  // A refresh disables "&Post".
  form.Show();
  // The rows outlive the closed query, since the client dataset holds them itself, so the reopened
  // window can edit them straight away.
  cds->Edit();
  cds->FieldByName(u"Name")->SetAsString(u"Yankee");
  cds->Post();
  EXPECT_TRUE(form.tbPost->Enabled());
  Dialogs.Questions.push_back({u"Dataset is modified", true});
  // The grid's refresh uses up the queued Yes and drops the change. RefreshData is then called
  // with no further question queued, and "&Post" must end up disabled.
  form.Grid->RefreshClick(nullptr);
  form.RefreshData(nullptr);
  EXPECT_FALSE(form.tbPost->Enabled());
  // Yes closes.
  cds->Edit();
  cds->Post();
  Dialogs.Questions.push_back({u"Data not posted, close anyway?", true});
  form.tbCloseClick(nullptr);
  EXPECT_FALSE(form.isVisible());
}

TEST_F(GridForms, TheRapidEntryWindowOverItsResource) {
  const int32_t id = NewResource(u"Quick names", u"SELECT ID, Name FROM T", kPostScript, u"T");
  ASSERT_GT(id, 0);
  // The constructor does all the work: it reads the resource, sets SimpleOpen and the text, opens
  // the rows and builds the buttons, so everything below can be checked before the window is
  // shown.
  TkvRapidEntryGridForm form(nullptr, id);
  EXPECT_EQ(form.Name(), RapidEntryWindowName(id));
  EXPECT_EQ(form.Caption(), u"Quick names");
  EXPECT_TRUE(form.Grid->SimpleOpen);
  EXPECT_EQ(form.Grid->SQLStr(), u"SELECT ID, Name FROM T");
  ASSERT_TRUE(form.Grid->CDS->Active());
  EXPECT_EQ(form.Grid->CDS->RecordCount(), 4);
  TkvToolbar* bar = form.MainToolbar;
  ASSERT_NE(form.tbFetch, nullptr);
  EXPECT_EQ(bar->ControlByCaption(u"Fetch"), form.tbFetch);
  EXPECT_EQ(form.tbFetch->ImageIndex(), 164);
  EXPECT_EQ(form.tbFetch->Hint(), u"Click to refresh data");
  EXPECT_EQ(form.tbPost->ImageIndex(), 158);
  EXPECT_TRUE(bar->ControlVisible(form.tbPost));
  EXPECT_EQ(bar->tbClose->ImageIndex(), 148);
  // Level 3: no script editing.
  EXPECT_EQ(form.tbEditScript, nullptr);
  // The record table is the target table; the button opens the current row.
  EXPECT_EQ(form.RecordTable(), u"T");
  ASSERT_NE(form.tbShowRecord, nullptr);
  EXPECT_EQ(form.tbShowRecord->Caption(), u"Show T record");
  EXPECT_EQ(form.tbShowRecord->Tag, 101);
  // The button takes its ID from the client dataset's current row, so the row is chosen first; the
  // hook then records table T with ID 3.
  ASSERT_TRUE(form.Grid->CDS->Locate(u"ID", Variant(3), 0));
  form.tbShowRecord->Click();
  EXPECT_EQ(Hooks.Calls, std::vector<std::u16string>{u"OpenRecord T 3"});
  // "&Post" without a script engine: an error, nothing posted, still enabled.
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // Fetching enables "&Post", so the failing attempts that follow start from an enabled button.
  form.FetchClick(nullptr);
  EXPECT_TRUE(form.tbPost->Enabled());
  EXPECT_THROW(form.tbPostClick(nullptr), Exception);
  EXPECT_TRUE(form.tbPost->Enabled());
  EXPECT_TRUE(Dialogs.TimedMessages.empty());
  // With one: the script over the rows, then the notice.
  TRecordingScripts scripts;
  SetGridScripts(&scripts);
  // A failing script must leave "&Post" enabled and all four rows in place, so the user can try
  // again.
  scripts.Fail = true;
  EXPECT_THROW(form.tbPostClick(nullptr), Exception);
  EXPECT_TRUE(form.tbPost->Enabled());
  EXPECT_EQ(form.Grid->CDS->RecordCount(), 4);
  scripts.Fail = false;
  form.tbPostClick(nullptr);
  // Two entries, as the failed run was recorded before it threw. The single notice below shows
  // that only the run that succeeded reported completion.
  EXPECT_EQ(scripts.Runs, (std::vector<std::u16string>{kPostScript, kPostScript}));
  EXPECT_EQ(scripts.Rows, 4);
  EXPECT_FALSE(form.tbPost->Enabled());
  EXPECT_EQ(Dialogs.TimedMessages, std::vector<std::u16string>{u"action complete for \"Quick names\""});
  // Scrolling enables "&Post" again.
  form.Grid->CDS->Next();
  EXPECT_TRUE(form.tbPost->Enabled());
  // Scrolling enabled "&Post" again, so it is posted once more before closing; no answer is queued
  // for the close question in this test.
  form.tbPostClick(nullptr);
  form.tbCloseClick(nullptr);
}

TEST_F(GridForms, AShortScriptGivesNoPostAndALinkTableNamesTheRecord) {
  // The script has eight characters, one short of what "&Post" needs. The target table T is given
  // on purpose, to show that the LinkTable column wins over it.
  const int32_t id = NewResource(u"Links", u"SELECT ID, Name, LinkTable FROM L", u"12345678", u"T");
  TkvRapidEntryGridForm form(nullptr, id);
  EXPECT_FALSE(form.MainToolbar->ControlVisible(form.tbPost));
  // Fetch enables "&Post" in the other window, so it is run here to check that it does not bring
  // the hidden button back.
  form.FetchClick(nullptr);
  EXPECT_FALSE(form.MainToolbar->ControlVisible(form.tbPost));
  TMemDataSet* cds = form.Grid->CDS;
  cds->First();
  EXPECT_EQ(form.RecordTable(), u"Orders");
  ASSERT_NE(form.tbShowRecord, nullptr);
  EXPECT_EQ(form.tbShowRecord->Caption(), u"Show Orders record");
  // The record table is read from the current row, so the button's caption follows a scroll: row 7
  // links to Orders, row 8 to People.
  cds->Next();
  EXPECT_EQ(form.tbShowRecord->Caption(), u"Show People record");
  form.Grid->DoubleClickCell(0, 1);
  EXPECT_EQ(Hooks.Calls, std::vector<std::u16string>{u"OpenRecord People 8"});
  // TableName stands in when there is no LinkTable; then the target table.
  const int32_t named = NewResource(u"Named", u"SELECT ID, 'Staff' AS TableName FROM T", u"", u"T");
  TkvRapidEntryGridForm byName(nullptr, named);
  EXPECT_EQ(byName.RecordTable(), u"Staff");
  // No link column, no table name and no target table leave nothing to open, so the show-record
  // button is not created.
  const int32_t none = NewResource(u"Plain", u"SELECT Name FROM T", u"", u"");
  TkvRapidEntryGridForm plain(nullptr, none);
  EXPECT_EQ(plain.tbShowRecord, nullptr);
  // A resource that is not there: an empty window.
  TkvRapidEntryGridForm missing(nullptr, 9999);
  EXPECT_EQ(missing.Name(), u"RapidEntryGridForm9999");
  EXPECT_FALSE(missing.Grid->CDS->Active());
  // Nor is one above the user's level (Ada has 3).
  Exec(u"ALTER TABLE Resources ADD COLUMN SecurityLevel INTEGER");
  // The level column is added only now, so the windows above also cover a Resources table without
  // it. Level 4 is refused for a user at 3, and an equal level is accepted.
  const int32_t high = NewResource(u"High", u"SELECT ID, Name FROM T", kPostScript, u"T");
  Exec(u"UPDATE Resources SET SecurityLevel = 4 WHERE Name = 'High'");
  EXPECT_FALSE(GridResourceByID(high).Populated);
  TkvRapidEntryGridForm refused(nullptr, high);
  EXPECT_FALSE(refused.Grid->CDS->Active());
  Exec(u"UPDATE Resources SET SecurityLevel = 3 WHERE Name = 'High'");
  EXPECT_TRUE(GridResourceByID(high).Populated);
}

TEST_F(GridForms, TheGridWindowServiceShowsRowsInKeptWindows) {
  InstallGridWindows();
  ASSERT_EQ(GridWindowService(), GridWindows());
  TkvQuery q(nullptr);
  q.RefreshData(u"SELECT ID, Name FROM T");
  int closed = 0;
  // The callback belongs to this showing of the rows. It counts the close and also releases the
  // query, so whether q stays active later tells whether it ran.
  GridWindowService()->ShowGridWindow(u"DBProcGrid", u"Procedure rows", &q, [&] {
    ++closed;
    q.CloseUnprepare();
  });
  TkvGridForm* w = GridWindows()->Window(u"DBProcGrid");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Name(), u"DBProcGrid");
  EXPECT_EQ(w->Caption(), u"Procedure rows");
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->Width(), Screen()->Width() / 2);
  EXPECT_EQ(GridRows(w->Grid), 4);
  EXPECT_EQ(w->Grid->FieldList, (std::vector<std::u16string>{u"ID", u"Name"}));
  // The same name again: the same window, the columns of the new rows.
  TkvQuery other(nullptr);
  other.RefreshData(u"SELECT Name, Amount FROM T WHERE ID < 3");
  GridWindowService()->ShowGridWindow(u"DBProcGrid", u"Other rows", &other, [&] { closed += 10; });
  EXPECT_EQ(GridWindows()->Window(u"DBProcGrid"), w);
  // Showing other rows under a kept name rebuilds the field list, where the client-dataset grid
  // keeps the columns of its first open.
  EXPECT_EQ(w->Grid->FieldList, (std::vector<std::u16string>{u"Name", u"Amount"}));
  EXPECT_EQ(GridRows(w->Grid), 2);
  w->Close();
  // The second callback has replaced the first, so closing gives 10 and not 11. The first never
  // ran, which is why q is still active and can be shown again below.
  EXPECT_EQ(closed, 10);
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(q.Active());
  // The raw-data grid is a list window with its grid's toolbar.
  GridWindowService()->ShowGridWindow(u"SyntaxRawDataGrid", u"Raw", &q, [&] { ++closed; });
  auto* raw = dynamic_cast<TkvListGridForm*>(GridWindows()->Window(u"SyntaxRawDataGrid"));
  ASSERT_NE(raw, nullptr);
  EXPECT_TRUE(raw->Grid->Toolbar->Visible());
  EXPECT_EQ(raw->Width(), Screen()->Width() * 2 / 3);
  EXPECT_EQ(GridRows(raw->Grid), 4);
  raw->Close();
  // The raw-data window has its own callback: 10 from the procedure grid plus 1.
  EXPECT_EQ(closed, 11);
}

// ---- Screenshots --------------------------------------------------------------------------------------

// The framework icons: solid colours for the pictures the probes look for.
struct TSolidImages : IkvImageResources {
  // Index 158 is red, 164 blue and the others grey, so a button's picture can be told from its
  // pixels. Both lists get the same pictures, and 200 entries cover the highest index probed.
  TSolidImages() {
    for (int i = 0; i < 200; ++i) {
      QPixmap p(16, 16);
      p.fill(i == 158 ? QColor(255, 0, 0) : i == 164 ? QColor(0, 0, 255) : QColor(200, 200, 200));
      Framework.Add(QIcon(p));
      Toolbar.Add(QIcon(p));
    }
  }
  TImageList* ToolbarImages() override { return &Toolbar; }
  TImageList* FrameworkImageList() override { return &Framework; }
  TImageList Framework{nullptr}, Toolbar{nullptr};
};

// A suite name of its own lets these tests be selected apart from the others while they share the
// same fixture.
class ScreenshotGridForms : public GridForms {};

TEST_F(ScreenshotGridForms, TheGridWindowOverT) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TkvListGridForm form(nullptr, u"Orders");
  form.SetCaption(u"Orders");
  form.SetBounds(100, 100, 640, 320);
  form.SetSQLStr(kWindowTSQL);
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  TGridView* v = form.Grid->GridView();
  // The selection and the current cell are cleared because their highlight would be painted over
  // the row colours being probed. The short wait lets the repaint happen before the grab.
  v->Table()->selectionModel()->clear();
  v->Table()->setCurrentIndex(QModelIndex());
  QTest::qWait(50);
  const QImage image = form.grab().toImage();
  ASSERT_TRUE(image.save(QString(ZQB_SCREENSHOT_DIR) + "/grid-window.png"));
  QTableView* table = v->Table();
  // Takes the pixel near the right edge at half height of a cell. The cell's place is relative to
  // the table's viewport, so it is mapped to the form, whose picture was taken. The result is used
  // directly as an image pixel, which holds at a device pixel ratio of 1.
  auto at = [&](int Row, int Column) {
    const QRect r = table->visualRect(v->GroupModel()->index(Row, Column));
    return image.pixelColor(table->viewport()->mapTo(&form, QPoint(r.right() - 4, r.center().y())));
  };
  // Rows 0 and 2 are light blue and row 3 is white. Row 1 is ID 2 with Color 3, whose framework
  // colour replaces the alternating one.
  EXPECT_EQ(at(0, 1), QColor(211, 228, 248));
  EXPECT_EQ(at(1, 1), ToQColor(FrameworkFunctions()->FrameworkColor(3)));
  EXPECT_EQ(at(2, 1), QColor(211, 228, 248));
  EXPECT_EQ(at(3, 1), QColor(255, 255, 255));
  // Amount on its column's green, except in the coloured row; the ID's
  // digits in maroon.
  auto left = [&](int Row, int Column) {
    const QRect r = table->visualRect(v->GroupModel()->index(Row, Column));
    return image.pixelColor(table->viewport()->mapTo(&form, QPoint(r.left() + 3, r.center().y())));
  };
  EXPECT_EQ(left(0, 3), QColor(192, 220, 192));
  EXPECT_EQ(left(1, 3), ToQColor(FrameworkFunctions()->FrameworkColor(3)));
  const QRect id = table->visualRect(v->GroupModel()->index(2, 0));
  // Text edges are blended with the background, so the test accepts a range around maroon (128, 0,
  // 0) and asks for more than three such pixels instead of an exact colour.
  int maroon = 0;
  for (int y = id.top(); y <= id.bottom(); ++y)
    for (int x = id.left(); x <= id.right(); ++x) {
      const QColor p = image.pixelColor(table->viewport()->mapTo(&form, QPoint(x, y)));
      if (p.red() > 100 && p.green() < 80 && p.blue() < 80) ++maroon;
    }
  EXPECT_GT(maroon, 3);
  // The footer row under the table, each cell under its column.
  TGridFooter* footer = v->Footer();
  EXPECT_TRUE(footer->isVisible());
  // One pixel of overlap is allowed, so a shared border line between table and footer still
  // passes.
  EXPECT_GE(footer->mapTo(&form, QPoint(0, 0)).y(), table->mapTo(&form, QPoint(0, table->height())).y() - 1);
  QHeaderView* header = table->horizontalHeader();
  for (int c : {0, 1, 3}) {
    const QRect f = footer->CellRect(c);
    EXPECT_EQ(footer->mapTo(&form, f.topLeft()).x(),
              header->mapTo(&form, QPoint(header->sectionViewportPosition(c), 0)).x())
        << c;
    EXPECT_EQ(f.width(), header->sectionSize(c)) << c;
  }
  EXPECT_EQ(v->FooterText(0), "4");
  // The grey "type to search" of the window's search box.
  QLineEdit* search = v->SearchBox();
  ASSERT_TRUE(search->isVisible());
  EXPECT_EQ(search->placeholderText(), "type to search");
  const QRect box(search->mapTo(&form, QPoint(0, 0)), search->size());
  int grey = 0;
  // The margin of three pixels keeps the box's frame out, and only the left half is searched. Grey
  // means channels less than 8 apart with red between 90 and 200, which leaves out a white
  // background and black text.
  for (int y = box.top() + 3; y < box.bottom() - 3; ++y)
    for (int x = box.left() + 3; x < box.left() + box.width() / 2; ++x) {
      const QColor p = image.pixelColor(x, y);
      if (std::abs(p.red() - p.green()) < 8 && std::abs(p.green() - p.blue()) < 8 && p.red() > 90 && p.red() < 200)
        ++grey;
    }
  EXPECT_GT(grey, 10);
}

TEST_F(ScreenshotGridForms, TheRapidEntryWindowsButtons) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TSolidImages images;
  // The pictures are installed before the window is built. The inner block then destroys the
  // window before they are taken away again and before the local images go out of scope.
  SetImageResources(&images);
  const int32_t id = NewResource(u"Quick names", u"SELECT ID, Name FROM T", kPostScript, u"T");
  {
    TkvRapidEntryGridForm form(nullptr, id);
    form.SetBounds(100, 100, 640, 320);
    form.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.FetchClick(nullptr);
    QTest::qWait(50);
    const QImage image = form.grab().toImage();
    ASSERT_TRUE(image.save(QString(ZQB_SCREENSHOT_DIR) + "/rapid-entry-window.png"));
    // Counts exact matches of a colour inside a button's rectangle on the form. A full 16 by 16
    // picture has 256 pixels, so asking for 100 leaves room for scaling or blending.
    auto count = [&](QWidget* Button, const QColor& Colour) {
      const QRect r(Button->mapTo(&form, QPoint(0, 0)), Button->size());
      int n = 0;
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
          if (image.pixelColor(x, y) == Colour) ++n;
      return n;
    };
    // "&Post" with picture 158, "Fetch" with 164, both on the toolbar.
    ASSERT_TRUE(form.tbPost->isVisible());
    ASSERT_TRUE(form.tbFetch->isVisible());
    EXPECT_GE(count(form.tbPost, QColor(255, 0, 0)), 100);
    EXPECT_GE(count(form.tbFetch, QColor(0, 0, 255)), 100);
    EXPECT_EQ(count(form.tbFetch, QColor(255, 0, 0)), 0);
    const QRect bar(form.MainToolbar->mapTo(&form, QPoint(0, 0)), form.MainToolbar->size());
    // The show-record button exists here because the resource names T as its target table; without
    // one the pointer would be null.
    for (TToolButton* b : {form.tbPost, form.tbFetch, form.tbShowRecord})
      EXPECT_TRUE(bar.contains(QRect(b->mapTo(&form, QPoint(0, 0)), b->size()))) << U8(b->Caption());
    // The rows under the toolbar.
    QTableView* table = form.Grid->GridView()->Table();
    EXPECT_GE(table->mapTo(&form, QPoint(0, 0)).y(), bar.bottom());
    EXPECT_EQ(form.Grid->GridView()->GroupModel()->rowCount(), 4);
    // Fetch has enabled "&Post" and nothing was posted, so a Yes is queued for the close question.
    Dialogs.Questions.push_back({u"Data not posted, close anyway?", true});
    form.tbCloseClick(nullptr);
  }
  SetImageResources(nullptr);
}

}  // namespace
