// The framework's self tests over a small framework database: the run of
// the selected tests with its HTML log, the display-script check, resources,
// searches, views, stored routines, the data linkages, the main window's
// tool openers and their "not found" branches, the tester's life.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/data/uDB.h"
#include "framework/data/uDBTester.h"
#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbprogram.h"
#include "tests/framework/data/ukvdataworld.h"

namespace {

using namespace kvtest;

// The message log's paragraphs in the order they were added.
class TSelfTestLog : public TkvMessageLog {
 public:
  // HiddenText is not kept, so the tests can check an entry's class, text and link target but not
  // its hidden part.
  struct TEntry {
    std::u16string Class, Text, Href;
  };
  std::vector<TEntry> Entries;
  // Records the entry and then forwards it to the base class, which still builds the HTML that
  // LogText returns. Entries is oldest first while the HTML is newest first, so indexes here
  // follow the order of the run.
  void AddToMessageLog(const std::u16string& Class, const std::u16string& Text, const std::u16string& Href,
                       const std::u16string& HiddenText, bool Prepend, bool AutoClose) override {
    EXPECT_TRUE(Prepend && AutoClose) << U8(Text);
    Entries.push_back({Class, Text, Href});
    TkvMessageLog::AddToMessageLog(Class, Text, Href, HiddenText, Prepend, AutoClose);
  }
  // The index of the first entry from From on of that class holding Part (-1: none).
  int Find(const std::u16string& Class, const std::u16string& Part, int From = 0) const {
    // An empty Part matches any text of the class, and a From at or past the end gives -1. The
    // class must match exactly: an empty Class means entries logged without one, not entries of
    // any class.
    for (int i = From; i < int(Entries.size()); ++i)
      if (Entries[size_t(i)].Class == Class && Entries[size_t(i)].Text.find(Part) != std::u16string::npos) return i;
    return -1;
  }
  int Count(const std::u16string& Class, const std::u16string& Part) const {
    int n = 0;
    for (const TEntry& e : Entries)
      if (e.Class == Class && e.Text.find(Part) != std::u16string::npos) ++n;
    return n;
  }
};

// A business object whose scripts and results are set by the test. It counts its opens and records
// its grids, so the tests can check what the tester asked of it as well as what it logged.
class TRecordingBO : public TkvTestedBusinessObject {
 public:
  int32_t ID = 1;
  std::u16string Display, List, View, Summary, Diary;
  bool OpenWorks = true;
  bool EditWorks = true;
  int32_t FailingDashboards = 0, FailingReports = 0;
  std::vector<std::u16string> Grids;  // view name + "|" + filter
  int32_t Opens = 0;
  bool GridRaises = false;

  int32_t BOID() override { return ID; }
  std::u16string DisplayScript() override { return Display; }
  std::u16string ListScript() override { return List; }
  std::u16string ViewScript() override { return View; }
  std::u16string SummaryScript() override { return Summary; }
  std::u16string DiaryScript() override { return Diary; }
  bool TestOpen() override {
    ++Opens;
    return OpenWorks;
  }
  bool TestEdit() override { return EditWorks; }
  bool TestInsert() override { return true; }
  // Any action type other than atDashboard reports FailingReports. The return value is a number of
  // failures, which the tester adds to its totals.
  int32_t TestActions(TActionType aType) override { return aType == atDashboard ? FailingDashboards : FailingReports; }
  void ShowGrid(const std::u16string& aViewName, const std::u16string& aWhere, const std::u16string&,
                int32_t aSaveID) override {
    EXPECT_EQ(aSaveID, ID);
    // Throws before the grid is recorded, so a raising object keeps an empty Grids list.
    if (GridRaises) throw Exception(u"grid broke");
    Grids.push_back(aViewName + u"|" + aWhere);
  }
};

class TScriptedServices : public TkvSelfTestServices {
 public:
  // A map keeps its elements in place when others are added, so SetUp can hold a reference to
  // People while it creates Items, and the pointers handed to the tester stay valid. A vector
  // would not allow this.
  std::map<std::u16string, TRecordingBO> Objects;
  std::vector<TkvTestedResource> Resources;
  std::vector<std::u16string> Executed;  // name + "|" + VariableID + "|" + MinDate + "|" + MaxDate
  int32_t Refreshes = 0;

  // Uses find and not the index operator, which would create an empty object for an unknown name.
  // "Ghost" has a row in BusinessObjects but no entry here, so it takes the nullptr path.
  TkvTestedBusinessObject* BusinessObjectByName(const std::u16string& aName) override {
    auto it = Objects.find(aName);
    return it == Objects.end() ? nullptr : &it->second;
  }
  void RefreshResources() override { ++Refreshes; }
  int32_t ResourceCount() override { return int32_t(Resources.size()); }
  // The pointer refers into the vector and holds until Resources is changed. A bad index throws
  // through at().
  TkvTestedResource* Resource(int32_t Index) override { return &Resources.at(size_t(Index)); }
  void ExecuteResource(TkvTestedResource& R) override {
    Executed.push_back(R.ResName + u"|" + kvtest::U16(std::to_string(R.VariableID)) + u"|" + R.MinDate + u"|" +
                       R.MaxDate);
  }
};

class TRecordingMainApp : public TkvMainAppForm {
 public:
  std::vector<std::u16string> Calls;
  std::u16string Raising;
  // The name is recorded before the exception, so a tool that fails still shows up in Calls.
  void Call(const std::u16string& Name) {
    Calls.push_back(Name);
    if (Name == Raising) throw Exception(u"tool broke");
  }
  void ShowImagesGrid() override { Call(u"Images"); }
  void ShowUIDManagement() override { Call(u"UID"); }
  void ShowCSVImportUtility() override { Call(u"CSV"); }
  void ShowDBUtility(bool aValue) override {
    EXPECT_FALSE(aValue);
    Call(u"DBUtility");
  }
  void ShowDBModeller() override { Call(u"Modeller"); }
  void ShowResourcesTree() override { Call(u"Tree"); }
  void ShowDataUpdateSystem() override { Call(u"DataUpdate"); }
  void ShowToolsPage(int32_t aPage) override { Call(u"Page" + kvtest::U16(std::to_string(aPage))); }
};

class SelfTests : public kvtest::TDataWorldTest {
 protected:
  void SetUp() override {
    TDataWorldTest::SetUp();
    // The log and the services are in place before the connection is made, so whatever the tester
    // reports or asks for later reaches the recording objects.
    SetMessageLog(&Entries);
    SetSelfTestServices(&Services);
    Db = ConnectLocal();
    // The statements run in this order because the inserts and views need their tables. Four
    // business objects result, of which Ghost has no table. Of the four searches three are
    // current: a good and a broken one for People, and one for Nobody, which has no business
    // object.
    for (const char16_t* sql :
         {u"DROP TABLE BusinessObjects",
          u"CREATE TABLE BusinessObjects (ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1), "
          u"Name VARCHAR(60), BusObjType VARCHAR(2), ViewScript CLOB, AcceptsLinks BOOLEAN, PRIMARY KEY (ID))",
          u"CREATE TABLE Searches (ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1), LinkTable "
          u"VARCHAR(60), SQLStr CLOB, Name VARCHAR(60), Current BOOLEAN, PRIMARY KEY (ID))",
          u"INSERT INTO BusinessObjects (Name, BusObjType, ViewScript) VALUES ('People', 'N', 'SELECT ID, FullName "
          u"FROM People')",
          u"INSERT INTO BusinessObjects (Name, BusObjType) VALUES ('Items', 'N')",
          u"INSERT INTO BusinessObjects (Name, BusObjType) VALUES ('EditHistory', 'H')",
          u"INSERT INTO BusinessObjects (Name, BusObjType) VALUES ('Ghost', 'N')",
          u"INSERT INTO Searches (LinkTable, SQLStr, Name, Current) VALUES ('People', 'WHERE ID > 0', 'Everybody', "
          u"true)",
          u"INSERT INTO Searches (LinkTable, SQLStr, Name, Current) VALUES ('People', 'WHERE NoSuchColumn = 1', "
          u"'Broken', true)",
          u"INSERT INTO Searches (LinkTable, SQLStr, Name, Current) VALUES ('Nobody', 'WHERE ID = 1', 'Orphan', true)",
          u"INSERT INTO Searches (LinkTable, SQLStr, Name, Current) VALUES ('People', 'WHERE ID = 2', 'Old', false)",
          u"CREATE VIEW PeopleNames AS SELECT ID, FullName FROM People",
          u"CREATE VIEW BrokenLater AS SELECT ID, Name FROM Types",
          u"CREATE FUNCTION Thrice (IN X INTEGER) RETURNS INTEGER BEGIN RETURN X * 3; END"}) {
      const std::u16string outcome = Db->ExecData(sql);
      // Compares the start of the text only, because an insert adds its row count after "SQL
      // Executed OK". A fatal failure here in SetUp also keeps the test body from running.
      ASSERT_EQ(outcome.rfind(u"SQL Executed OK", 0), 0u) << U8(sql) << ": " << U8(outcome);
    }
    TRecordingBO& people = Services.Objects[u"People"];
    people.ID = 1;
    // The display script takes a record's ID at %d, and the view script takes a WHERE clause at
    // %s. The list script has no placeholder.
    people.Display = u"SELECT ID, FullName FROM People WHERE ID = %d";
    people.List = u"SELECT ID, FullName FROM People";
    people.View = u"SELECT ID, FullName FROM People %s";
    TRecordingBO& items = Services.Objects[u"Items"];
    items.ID = 2;
    items.Display = u"SELECT N, Name, N + 1 AS Other FROM Items WHERE N = %d";  // three columns, no ID: 2 faults
    items.List = u"SELECT Nonsense FROM Items";                                  // fails
    // This view already has a WHERE clause, unlike the one of People, which decides whether the
    // grid test adds its own ID filter.
    items.View = u"SELECT N AS ID, Name FROM Items WHERE N >= 0 %s";
  }
  void TearDown() override {
    // The main window is a local variable of a test and is already gone when TearDown runs. The
    // pointers to it and to the services are cleared before the base class shuts down, so that
    // nothing can reach them from there.
    SetMainApp(nullptr);
    SetSelfTestServices(nullptr);
    TDataWorldTest::TearDown();
  }

  TScriptedServices Services;
  TSelfTestLog Entries;
  TkvDBObject* Db = nullptr;
};

TEST_F(SelfTests, RunOverASmallDatabaseWritesTheSectionsAndCountsWithoutAMainWindow) {
  TkvFrameworkTestSelectionForm* form = DBTester()->TestingSelectionForm();
  EXPECT_EQ(form->BOList(), u"Ghost,Items,People");  // EditHistory never listed
  // The names are given unsorted and with EditHistory among them. The run sorts them and leaves
  // EditHistory out, which gives the 3 objects in the note and puts Items before People in the
  // steps below.
  form->SetBOList(u"People,EditHistory,Items,Ghost");
  for (bool* box : {&form->TestDisplayScripts, &form->TestListScripts, &form->TestViewScripts, &form->TestAppGrids,
                    &form->TestSearches, &form->TestDatabaseViews, &form->TestDatabaseFunctions,
                    &form->TestDatabaseProcedures, &form->TestRelationships, &form->TestImagesGrid,
                    &form->TestUIDDashboard, &form->TestCSVImportUtil, &form->TestDBMgtUtil, &form->TestDBModeller,
                    &form->TestResourcesTree, &form->TestDataUpdateForm})
    *box = true;
  bool underway = false;
  Services.Objects[u"People"].OpenWorks = true;
  // This handler takes the place of the form's own, so it has to start RunSelectedTests itself.
  // The other tests leave OnExecute alone and Execute runs the tests directly.
  form->OnExecute = [&](TObject* Sender) {
    underway = true;
    DBTester()->RunSelectedTests(Sender);
  };
  form->Execute();
  ASSERT_TRUE(underway);
  // After the run the form can be used again, the database object is no longer in test mode and
  // the list of objects under test is gone.
  EXPECT_TRUE(form->ExecuteEnabled());
  EXPECT_FALSE(Db->TestingUnderway);
  EXPECT_EQ(DBTester()->BOsToTest(), nullptr);
  EXPECT_EQ(form->BringToFrontCount, 1);

  // The sections in their order, with their counts.
  struct TStep {
    const char16_t* Class;
    const char16_t* Text;
  };
  // Each step is a class and a part of the text, and other entries may stand between two steps.
  // The 3 script errors are the two faults in the display script of Items plus its failing list
  // script. The "Tested OK" line for that display script still follows, because the statement
  // itself runs and just returns the wrong fields.
  const TStep steps[] = {
      {u"SectionStart", u"STARTING MAJOR SYSTEM TESTS "},
      {u"Note", u"Starting System Tests for 3 Business Objects."},
      // People's display script passes, Items' has 2 faults and its list fails.
      {u"Error", u"DisplayScript returns 3 fields, it should return 2.<br/>"},
      {u"", u"Business Objects \"DisplayScript\" for Tested OK. \"Items\""},
      {u"Error", u"Error in Business Objects \"ListScript\" for: \"Items\""},
      {u"", u"Business Objects \"DisplayScript\" for Tested OK. \"People\""},
      {u"SectionEnd", u"Tested Business Object Scripts with 3 Errors</b></p>"},
      {u"Trying", u"Opening Test Grid-views for up to 10 business objects"},
      {u"SectionStart", u"Testing All Searches-SQL statements. Total of 2 records"},
      {u"Error", u"Searches-SQL testing complete. 1 error(s) detected."},
      {u"SectionEnd", u"Searches testing complete."},
      {u"", u"Testing All Database Views. Total of 2 records <br>"},
      {u"SectionEnd", u"Views Test: Process complete. 0 error(s)"},
      {u"Trying", u"Testing 1 database functions, \"PREPARE\" only"},
      {u"", u"Function <b>\"Thrice\"</b> tested OK"},
      {u"SectionEnd", u"Testing database functions completed 0 error(s)"},
      {u"Trying", u"Testing 2 database Procedures, \"PREPARE\" only"},
      {u"SectionEnd", u"Testing database Procedures completed 0 error(s) </h2>"},
      {u"SectionStart", u"Testing data linkages, and other framework items"},
      {u"Error", u"The table(s): \"Ghost\" are in the BusinessObjects table, but not present in the database"},
      {u"Error", u"Error: The \"SystemDB.ConfigurationSettings\" Business object has not been created."},
      {u"SectionEnd", u"End of data linkage tests"},
      {u"", u"\"MainApp\" not found in this system."},
      {u"", u"\"MainApp\" not found in the current system, cannot open UID Management Dashboard."},
      {u"", u"\"MainApp\" variable not found in the current system, cannot open CSV Import Utility."},
      {u"Error", u"\"MainApp\" variable not found in the current system, cannot open DB Management Utility."},
      {u"Error", u"\"MainApp\" variable not found in the current system, cannot open Database Modeller."},
      {u"Error", u"\"MainApp\" variable not found in the current system, cannot open Report Treeview."},
      {u"Error", u"\"MainApp\" variable not found in the current system, cannot open Data Update / System Information "
                 u"Form."},
      {u"SectionEnd", u"System Tests Completed "},
  };
  int at = 0;
  for (const TStep& step : steps) {
    // The search starts behind the previous match, so a text that exists but comes too early
    // counts as missing. For example, after a match at entry 4 the next step is looked for from
    // entry 5 on.
    const int found = Entries.Find(step.Class, step.Text, at);
    ASSERT_GE(found, 0) << "missing after entry " << at << ": [" << U8(step.Class) << "] " << U8(step.Text);
    at = found + 1;
  }
  // The last step was found at index at - 1, so equality with the size means that nothing was
  // logged after it.
  EXPECT_EQ(at, int(Entries.Entries.size())) << "the completion is the last entry";
  // The searches: the broken one fails, the orphan has no business object;
  // the current ones of the run's names only (the orphan's table is not one).
  EXPECT_EQ(Entries.Find(u"Error", u"Table \"Nobody\" has no BusinessObject"), -1);
  EXPECT_GE(Entries.Find(u"Error", u"Error in \"People\" Search WHERE Script : \"Broken\""), 0);
  EXPECT_GE(Entries.Find(u"", u"\"People\" Search WHERE Script  Tested OK. \"Everybody\""), 0);
  // The search named Old is stored with Current false, so it must not be run or mentioned.
  EXPECT_EQ(Entries.Count(u"", u"\"Old\""), 0);
  // The grids: People's view has no WHERE (the filter holds its highest ID), Items' has one.
  TkvQuery* q = DBExecQ();
  // The highest ID is read from the database rather than written into the test, so the expected
  // filter follows whatever rows the test database holds.
  q->RefreshData(u"SELECT MAX(ID) FROM People");
  const std::string maxID = std::to_string(q->Fields(0)->AsInteger());
  q->CloseUnprepare();
  ASSERT_EQ(Services.Objects[u"People"].Grids.size(), 1u);
  EXPECT_EQ(Services.Objects[u"People"].Grids[0], kvtest::U16("All Records|WHERE ID > (" + maxID + " - 1000) "));
  ASSERT_EQ(Services.Objects[u"Items"].Grids.size(), 1u);
  EXPECT_EQ(Services.Objects[u"Items"].Grids[0], u"All Records|");
  // The whole run is the HTML log, newest first.
  const std::u16string& html = Entries.LogText();
  // The log is newest first, so the closing entry must stand at the very start of the HTML. An
  // entry logged with an empty class is written with the class "Standard".
  EXPECT_EQ(html.rfind(u"<p class=\"SectionEnd\">System Tests Completed ", 0), 0u) << U8(html.substr(0, 200));
  EXPECT_NE(html.find(u"<p class=\"Standard\">\"MainApp\" not found in this system.</p>\r"), std::u16string::npos);
}

TEST_F(SelfTests, DisplayScriptFaults) {
  struct TCase {
    const char16_t* SQL;
    int32_t Faults;
    const char16_t* Message;  // part of the logged error ("" none)
  };
  // The return value and the log are separate results: a missing WHERE clause is logged as an
  // error but counts 0 faults. A script that returns just FullName has 2 faults, one for the
  // number of fields and one for the missing ID. An empty script gives no fault and no entry.
  const TCase cases[] = {
      {u"SELECT ID, FullName FROM People WHERE ID = %d", 0, u""},
      {u"SELECT ID, FullName, SecurityLevelID FROM People WHERE ID = %d", 1,
       u"DisplayScript returns 3 fields, it should return 2.<br/>"},
      {u"SELECT ID, FullName FROM People", 0, u" DisplayScript lacks \"WHERE\" clause.<br/>"},
      {u"SELECT FullName FROM People WHERE ID = %d", 2,
       u"DisplayScript does not seem to contain an \"ID\" field, actual fields returned are \"FullName, \""},
      {u"SELECT ID, Password FROM People WHERE ID = %d", 1,
       u"contain an \"Name\" or \"FullName\" field, actual fields returned are \"ID, Password, \""},
      {u"", 0, u""},
  };
  for (const TCase& c : cases) {
    // Cleared for each case, because the counts below would otherwise include errors logged by
    // earlier scripts.
    Entries.Entries.clear();
    EXPECT_EQ(DBTester()->TestDisplayScript(c.SQL), c.Faults) << U8(c.SQL);
    if (*c.Message == 0) {
      // The empty part matches any text, so this demands that no error at all was logged.
      EXPECT_EQ(Entries.Count(u"Error", u""), 0) << U8(c.SQL);
    } else {
      EXPECT_EQ(Entries.Count(u"Error", c.Message), 1) << U8(c.SQL);
    }
  }
}

TEST_F(SelfTests, ResourcesTestedAndShown) {
  // Ten resources: two without SELECT, one failing.
  for (int32_t i = 1; i <= 10; ++i) {
    TkvTestedResource r;
    r.ID = i;
    r.ResName = u"Res" + kvtest::U16(std::to_string(i));
    r.Component = u"Report";
    // Numbers 3 and 7 have no SELECT and are skipped with a note, while number 5 names a missing
    // column and fails. The closing line therefore says 10 statements and 1 error: skipped
    // resources are part of the total but are not errors.
    r.SQLStr = i == 3 ? u"UPDATE People SET FullName = FullName" : i == 7 ? u"" : u"SELECT ID FROM People";
    if (i == 5) r.SQLStr = u"SELECT Missing FROM People";
    Services.Resources.push_back(r);
  }
  Dialogs.Questions = {{u"Test All the SQLStr in Resources. Total of 10 ...", true}};
  DBTester()->TestAllResources(true);
  EXPECT_EQ(Services.Refreshes, 1);
  EXPECT_GE(Entries.Find(u"SectionEnd", u"Process Complete: 10 Resource-SQL statements tested, with 1 error(s)."), 0);
  const int noSelect = Entries.Find(u"", u"No SELECT Statement present in Res3 \"SQLStr\", not tested");
  ASSERT_GE(noSelect, 0);
  // The link target is the table name and the record's ID, joined by a comma without a space.
  EXPECT_EQ(Entries.Entries[size_t(noSelect)].Href, u"Resources,3");
  EXPECT_EQ(Entries.Count(u"", u"No SELECT Statement present in"), 2);

  // Declined: nothing more is logged.
  Entries.Entries.clear();
  Dialogs.Questions = {{u"Test All the SQLStr in Resources.", false}};
  DBTester()->TestAllResources(true);
  EXPECT_TRUE(Entries.Entries.empty());

  // Viewers are opened (an empty Component counts as one), others tested.
  Services.Resources.clear();
  // Plain is a Report and is tested as SQL. Blank, ForPeople and Lost count as viewers and are
  // executed, so three calls are expected from four resources.
  const struct {
    const char16_t* Name;
    const char16_t* Component;
    TkvTestedResource::TActionTarget Target;
    const char16_t* TargetTable;
    const char16_t* SQL;
  } shown[] = {
      {u"Plain", u"Report", TkvTestedResource::atOther, u"", u"SELECT ID FROM People"},
      {u"Blank", u"", TkvTestedResource::atOther, u"", u"SELECT ID FROM People WHERE DateCreated > %s"},
      {u"ForPeople", u"Grid", TkvTestedResource::atRecord, u"People", u"SELECT ID FROM People"},
      {u"Lost", u"Chart", TkvTestedResource::atEntity, u"", u"SELECT %0:s, %1:s"},
  };
  // The IDs run from 20 in table order, which makes Lost number 23, the ID in the link checked
  // below.
  int32_t id = 20;
  for (const auto& s : shown) {
    TkvTestedResource r;
    r.ID = id++;
    r.ResName = s.Name;
    r.Component = s.Component;
    r.ActionTarget = s.Target;
    r.TargetTable = s.TargetTable;
    r.SQLStr = s.SQL;
    Services.Resources.push_back(r);
  }
  Entries.Entries.clear();
  DBTester()->ShowAllResources(false);
  ASSERT_EQ(Services.Executed.size(), 3u);
  // The whole part of the date value is the day, so floor drops the time and subtracting 14 goes
  // back two weeks.
  const std::u16string today = Db->Engine()->DateToSQLStr(std::floor(LocalNow()));
  const std::u16string before = Db->Engine()->DateToSQLStr(std::floor(LocalNow()) - 14);
  // One %s in the SQL gets today's date and leaves the second date empty. ForPeople has no
  // placeholder and thus no dates, but as a record resource it gets the highest ID of its target
  // table. Lost names no target table, so it gets the fixed ID 1234, and its two placeholders
  // bring both dates.
  EXPECT_EQ(Services.Executed[0], u"Blank|0|" + today + u"|");
  EXPECT_EQ(Services.Executed[1], u"ForPeople|" + kvtest::U16(std::to_string(Db->MaxID(u"People"))) + u"||");
  EXPECT_EQ(Services.Executed[2], u"Lost|1234|" + today + u"|" + before);
  EXPECT_GE(Entries.Find(u"", u"Possible Error. \"Record\" Resource <a href=\"Resources,23\">Lost</a> does not have"), 0);
  EXPECT_GE(Entries.Find(u"", u"SQLStr Tested OK. \"Plain\""), 0);
  EXPECT_GE(Entries.Find(u"Error", u"Process Complete: 4 Resource-SQL statements tested, with 1 error(s)"), 0);
}

TEST_F(SelfTests, InternalStatementsAreTestedInRegistryOrderAndCounted) {
  // The added statement is part of the 33 in the question and in the log, and it uses a table that
  // exists here, so it has to pass.
  DBTester()->AddInternalSQLForTesting(u"Added Later SQL", u"SELECT ID FROM People");
  Dialogs.Questions = {{u"Test All the SQLStr in Resources. Total of 33 ...", true}};
  DBTester()->TestAllInternalSQL(true);
  ASSERT_GE(Entries.Find(u"Trying", u"Testing All Internal Framework-SQL statements. Total of 33 records"), 0);
  // One outcome per entry, in the registry's order; the count of failures
  // is the one reported.
  int at = 0, errors = 0;
  for (int32_t i = 0; i < DBTester()->InternalSQLCount(); ++i) {
    const std::u16string name = u"\"" + DBTester()->InternalSQLName(i) + u"\"";
    const int ok = Entries.Find(u"", u"Internal Resources Tested OK. " + name, at);
    const int bad = Entries.Find(u"Error", u"Error in Internal Resources: " + name, at);
    ASSERT_TRUE(ok >= 0 || bad >= 0) << U8(name);
    // Takes the earlier of the two matches, where -1 means none: with ok at -1 and bad at 7 the
    // result is 7, with ok at 9 and bad at 7 it is also 7. Both can be found when the same name
    // appears again later in the log.
    const int next = ok < 0 ? bad : bad < 0 ? ok : std::min(ok, bad);
    if (next == bad) ++errors;
    // Moving past the match ties each registry entry to its own outcome and proves the order at
    // the same time.
    at = next + 1;
  }
  EXPECT_GT(errors, 0);  // this database lacks most framework tables
  EXPECT_GE(Entries.Find(u"", u"Internal Resources Tested OK. \"Added Later SQL\""), 0);
  EXPECT_GE(Entries.Find(u"Error", kvtest::U16("Process Complete: 33 Resource-SQL statements tested, with " +
                                                std::to_string(errors) + " error(s).")),
            0);
}

TEST_F(SelfTests, SearchesOutsideARunAndForOneObject) {
  // Before any run: every current search, the question first.
  Dialogs.Questions = {{u"TEST ALL SEARCHES This may take some time as it involves actually running SQL for 3 records.",
                        true}};
  // Outside a run there is no list of names to limit the searches, so the one for Nobody is
  // included. Three are current, and two of them fail: Broken for its column and Orphan for its
  // missing business object.
  DBTester()->TestSearches(true);
  const int orphan = Entries.Find(u"Error", u"Searches test error: Table \"Nobody\" has no BusinessObject");
  ASSERT_GE(orphan, 0);
  TkvQuery* q = DBExecQ();
  q->RefreshData(u"SELECT ID FROM Searches WHERE Name = 'Orphan'");
  // The ID is generated by the database, so it is looked up by name before it is compared with the
  // error text and the link.
  const std::string id = std::to_string(q->Fields(0)->AsInteger());
  q->CloseUnprepare();
  EXPECT_EQ(Entries.Entries[size_t(orphan)].Text.rfind(kvtest::U16("Error for RecordID: " + id + " <br>"), 0), 0u);
  EXPECT_EQ(Entries.Entries[size_t(orphan)].Href, kvtest::U16("Searches, " + id));
  EXPECT_GE(Entries.Find(u"Error", u"Searches-SQL testing complete. 2 error(s) detected."), 0);
  EXPECT_FALSE(Dialogs.TimedMessages.empty());

  // One object against a new view script; a table name with a quote stays a literal.
  Entries.Entries.clear();
  // This form tests the stored searches of one table against a view script passed in, as when a
  // script is about to be changed. Here the link to Nobody plays no part, so the total is 2 and
  // the one error is Broken.
  DBTester()->TestSearches(u"People", u"SELECT ID FROM People %s");
  EXPECT_GE(Entries.Find(u"SectionStart", u"Testing Searches-SQL statements for \"People\". Total of 2 records"), 0);
  EXPECT_GE(Entries.Find(u"Error", u"Searches-SQL testing complete. 1 error(s) detected."), 0);
  Entries.Entries.clear();
  // Unless the quote is doubled it would end the SQL literal and the lookup would fail. Finding 0
  // records without an error shows that the name was passed as plain data.
  DBTester()->TestSearches(u"Peo'ple", u"SELECT ID FROM People %s");
  EXPECT_GE(Entries.Find(u"SectionStart", u"for \"Peo'ple\". Total of 0 records"), 0);
  EXPECT_GE(Entries.Find(u"MajorSuccess", u"Well done no errors"), 0);
}

TEST_F(SelfTests, OnlyTheCheckedFormLinesAndTheFirstTenGrids) {
  // Twelve business objects, each with a table; only the first ten of the
  // sorted list get a grid. Only the dashboards box: only its line.
  for (int i = 0; i < 12; ++i) {
    // The leading zero makes the text order equal to the number order, so that the first ten
    // sorted names are T00 to T09.
    const std::u16string name = kvtest::U16("T" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    ASSERT_EQ(Db->ExecData(u"CREATE TABLE " + name + u" (ID INTEGER, PRIMARY KEY (ID))"), u"SQL Executed OK");
    TRecordingBO& bo = Services.Objects[name];
    bo.ID = 100 + i;
    bo.View = u"SELECT ID FROM " + name + u" %s";
    // The odd numbers fail one dashboard each, which gives the 6 errors expected for 12 forms.
    bo.FailingDashboards = i % 2;
  }
  ASSERT_EQ(Db->ExecData(u"INSERT INTO T03 (ID) VALUES (5000)"), u"SQL Executed OK, 1 rows affected.");
  Services.Objects[u"T05"].GridRaises = true;
  Services.Objects[u"T07"].View = u"";
  TkvFrameworkTestSelectionForm* form = DBTester()->TestingSelectionForm();
  // The names are given in reverse, so the first ten can come out as T00 to T09 only if the tester
  // sorts them.
  form->SetBOList(u"T11,T10,T09,T08,T07,T06,T05,T04,T03,T02,T01,T00,EditHistory");
  form->TestEditformsDashboards = true;
  form->TestAppGrids = true;
  form->Execute();
  EXPECT_GE(Entries.Find(u"", u"Testing 12 Framework Forms. 6 errors showing Dashboards."), 0);
  EXPECT_EQ(Entries.Count(u"", u"errors Opening."), 0);
  EXPECT_EQ(Entries.Count(u"", u"errors Running Reports."), 0);
  // Failed grids are logged as errors but are not added to this count. The section is closed with
  // its line even though no script box is checked.
  EXPECT_EQ(Entries.Count(u"SectionEnd", u"Tested Business Object Scripts with 0 Errors"), 1);
  for (int i = 0; i < 12; ++i) {
    const std::u16string name = kvtest::U16("T" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    // T05 raises and T07 has no view script, so neither records a grid. Both still use up their
    // places among the first ten: T10 and T11 do not move up, and eight grids remain.
    const size_t expected = (i < 10 && i != 5 && i != 7) ? 1u : 0u;
    EXPECT_EQ(Services.Objects[name].Grids.size(), expected) << U8(name);
  }
  EXPECT_EQ(Services.Objects[u"T03"].Grids[0], u"All Records|WHERE ID > (5000 - 1000) ");
  EXPECT_GE(Entries.Find(u"Error", u"Opening Test Grid-view \"T05\" failed with error: grid broke."), 0);
  EXPECT_GE(Entries.Find(u"Error", u"No View-script found to test grid for \"T07\""), 0);

  // Only the reports box: only its line, with the report count.
  for (auto& entry : Services.Objects) entry.second.FailingReports = 2;
  form->TestEditformsDashboards = false;
  form->TestAppGrids = false;
  form->TestEditformsReports = true;
  Entries.Entries.clear();
  form->Execute();
  EXPECT_GE(Entries.Find(u"", u"Testing 12 Framework Forms. 24 errors Running Reports."), 0);
  EXPECT_EQ(Entries.Count(u"", u"errors showing Dashboards."), 0);
  EXPECT_EQ(Entries.Count(u"", u"errors Opening."), 0);
}

TEST_F(SelfTests, EditsInsertsAndActionsAskForABackupFirstAndCountTheirFailures) {
  Services.Objects[u"People"].OpenWorks = false;
  Services.Objects[u"People"].FailingReports = 2;
  Services.Objects[u"Items"].EditWorks = false;
  TkvFrameworkTestSelectionForm* form = DBTester()->TestingSelectionForm();
  form->TestEditFormsOpen = form->TestEditFormsEdit = form->TestEditFormsInsert = form->TestEditFormsActions = true;
  // Yes to the backup, then No to the backup's own question: no backup, the tests run.
  Dialogs.Questions = {
      {u"Tests involve \"Actions\" Edits and Inserts which will change data, backup the database first?", true},
      {u"Backup database now?", false}};
  form->Execute();
  EXPECT_GE(Entries.Find(u"", u"Testing 3 Framework Forms. 1 errors Opening."), 0);
  EXPECT_GE(Entries.Find(u"SectionStart", u"Testing EditForm Edit/Insert/Actions"), 0);
  // The 4 errors are the failed open of People, the failed edit of Items and the two failed
  // reports of People. The open is tried again in this section, so it counts here as well as in
  // the line above.
  EXPECT_GE(Entries.Find(u"SectionEnd", u"EditForm Edit/Insert/Actions showed 4 Errors</b></p>"), 0);
  EXPECT_EQ(Services.Objects[u"People"].Opens, 2);  // once per section
  // Declined: no backup question of the database object.
  Dialogs.Questions = {
      {u"Tests involve \"Actions\" Edits and Inserts which will change data, backup the database first?", false}};
  Entries.Entries.clear();
  form->Execute();
  // The total is 4 again and not 8, so the count starts afresh with each run.
  EXPECT_GE(Entries.Find(u"SectionEnd", u"EditForm Edit/Insert/Actions showed 4 Errors</b></p>"), 0);
}

TEST_F(SelfTests, MainWindowToolsOpenAndTheirFailuresAreLogged) {
  TRecordingMainApp app;
  app.Raising = u"CSV";
  SetMainApp(&app);
  TkvFrameworkTestSelectionForm* form = DBTester()->TestingSelectionForm();
  // Without business objects the run comes down to the main window's tools.
  form->SetBOList(u"");
  for (bool* box : {&form->TestImagesGrid, &form->TestUIDDashboard, &form->TestCSVImportUtil, &form->TestDBMgtUtil,
                    &form->TestDBModeller, &form->TestResourcesTree, &form->TestDataUpdateForm})
    *box = true;
  form->Execute();
  // No Images table: its grid is not opened.
  EXPECT_GE(Entries.Find(u"", u"\"Images\" table not found in the database"), 0);
  // The CSV tool raised and the tools after it were still opened, so a failure ends just its own
  // step. Page1 is the call of ShowToolsPage that closes both runs of this test, whichever tools
  // were chosen.
  EXPECT_EQ(app.Calls, (std::vector<std::u16string>{u"UID", u"CSV", u"DBUtility", u"Modeller", u"Tree", u"DataUpdate",
                                                    u"Page1"}));
  EXPECT_GE(Entries.Find(u"", u"Showing the Main Application \"Data Update / System Information Form\""), 0);
  EXPECT_GE(Entries.Find(u"Error", u"Cannot open CSV Import Utility, error: <br>tool broke"), 0);

  ASSERT_EQ(Db->ExecData(u"CREATE TABLE Images (ID INTEGER, Name VARCHAR(60), Image BLOB, PRIMARY KEY (ID))"),
            u"SQL Executed OK");
  // The table was created by a plain statement, so the list of tables is read again before the run
  // looks for Images in it.
  Db->RefreshTablesList();
  app.Calls.clear();
  app.Raising = u"Images";
  Entries.Entries.clear();
  // TestImagesGrid is left out on purpose: it stays true from the first run and is the one tool
  // tested here.
  form->TestUIDDashboard = form->TestCSVImportUtil = form->TestDBMgtUtil = form->TestDBModeller =
      form->TestResourcesTree = form->TestDataUpdateForm = false;
  form->Execute();
  EXPECT_EQ(app.Calls, (std::vector<std::u16string>{u"Images", u"Page1"}));
  EXPECT_GE(Entries.Find(u"Error", u"Main Application \"Images Grid\" failed with error:<br>tool broke"), 0);
}

TEST_F(SelfTests, AFailureOutsideTheGuardedStepsEndsTheRunThroughItsEnd) {
  // Disconnecting first makes the script test fail where the tester fetches its query, before any
  // step that would catch the error and log it.
  Db->Disconnect();
  TkvFrameworkTestSelectionForm* form = DBTester()->TestingSelectionForm();
  EXPECT_EQ(form->BOList(), u"");
  form->SetBOList(u"People");
  form->TestDisplayScripts = true;
  try {
    form->Execute();
    ADD_FAILURE() << "the run raised nothing";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Cannot access \"Execution Query\" Object as the database is not connected");
  }
  // The exception leaves Execute, yet the cleanup has run: the button is enabled, the test mode is
  // off and the list is released. Without this a failed run would block the next one.
  EXPECT_TRUE(form->ExecuteEnabled());
  EXPECT_FALSE(DBObject()->TestingUnderway);
  EXPECT_EQ(DBTester()->BOsToTest(), nullptr);
  ASSERT_FALSE(Entries.Entries.empty());
  // The closing entry is written on the way out as well, so the log of a failed run ends like that
  // of a complete one.
  EXPECT_EQ(Entries.Entries.back().Class, u"SectionEnd");
  EXPECT_EQ(Entries.Entries.back().Text.rfind(u"System Tests Completed ", 0), 0u);
}

TEST_F(SelfTests, ToolWindowTestsNeedNoDatabase) {
  Db->Disconnect();
  TkvFrameworkTestSelectionForm* form = DBTester()->TestingSelectionForm();
  form->SetBOList(u"People");
  form->TestUIDDashboard = true;
  // Nothing is thrown here although an object is listed, because no checked box needs the
  // database. Compare the test above, where the display scripts do.
  form->Execute();
  EXPECT_GE(Entries.Find(u"", u"\"MainApp\" not found in the current system, cannot open UID Management Dashboard."), 0);
  EXPECT_GE(Entries.Find(u"SectionEnd", u"Tested Business Object Scripts with 0 Errors</b></p>"), 0);
  EXPECT_TRUE(form->ExecuteEnabled());
}

TEST_F(SelfTests, TheTesterLivesUntilTheDisconnect) {
  // The tester and its form are created once and then handed out again, so settings made on the
  // form last from one run to the next.
  TkvDBTester* tester = DBTester();
  EXPECT_EQ(DBTester(), tester);
  EXPECT_EQ(tester->Owner(), Application());
  TkvFrameworkTestSelectionForm* form = tester->TestingSelectionForm();
  EXPECT_EQ(tester->TestingSelectionForm(), form);
  // The pointers tester and form belong to the connection that ends here and must not be used
  // below this line.
  Db->Disconnect();
  EXPECT_FALSE(DBConnected);
  // A new connection gets a new tester, whose window lists that database's objects.
  Db = ConnectLocal();
  // Ghost is listed although it has no table, since the names come from the rows of
  // BusinessObjects.
  EXPECT_EQ(DBTester()->TestingSelectionForm()->BOList(), u"Ghost,Items,People");
}

}  // namespace
