// The procedure runners of the database object and the system database with
// their grid window, the system database's scratch query, the visual query
// builder's engine on a real local database, the report SQL of the PDF
// worker and the worker's time-out question.
#include <thread>

#include "framework/data/uDB.h"
#include "framework/data/uQueryBuilderEngine.h"
#include "framework/data/uSystemDB.h"
#include "framework/data/uThreads.h"
#include "platform/core/zqbapplication.h"
#include "platform/data/zqbdataset.h"
#include "tests/framework/data/ukvdataworld.h"
#include "tests/support/zqbthreadwait.h"

namespace {

using namespace kvtest;

// Records what the grid window was given; Close is the user closing it.
class TRecordingGridWindow : public TkvGridWindowService {
 public:
  void ShowGridWindow(const std::u16string& Name, const std::u16string& Caption, TDataSet* Data,
                      std::function<void()> OnCloseQuery) override {
    Names.push_back(Name);
    Captions.push_back(Caption);
    Shown = Data;
    Rows = 0;
    for (Data->First(); !Data->Eof(); Data->Next()) ++Rows;
    OnClose = std::move(OnCloseQuery);
  }
  void Close() {
    if (OnClose) OnClose();
  }
  std::vector<std::u16string> Names, Captions;
  TDataSet* Shown = nullptr;
  int32_t Rows = 0;
  std::function<void()> OnClose;
};

class TProcedureRunnerTest : public TDataWorldTest {
 protected:
  void SetUp() override {
    TDataWorldTest::SetUp();
    SetGridWindowService(&Grid);
  }
  void TearDown() override {
    SetGridWindowService(nullptr);
    SetQueryBuilderService(nullptr);
    TDataWorldTest::TearDown();
  }
  TRecordingGridWindow Grid;
};

constexpr char16_t kRowsProc[] =
    u"CREATE PROCEDURE ItemRows () BEGIN DECLARE c CURSOR WITH RETURN FOR s; PREPARE s FROM 'SELECT N, Name FROM "
    u"Items'; OPEN c; END";

TEST_F(TProcedureRunnerTest, ReturnedRowsStayOpenInTheGridWindowUntilItCloses) {
  TkvDBObject* db = ConnectLocal();
  ASSERT_EQ(db->ExecData(kRowsProc), u"SQL Executed OK");
  ASSERT_EQ(db->ExecData(u"INSERT INTO Items (N, Name) VALUES (1, 'one')"), u"SQL Executed OK, 1 rows affected.");
  EXPECT_EQ(db->ExecuteProcByName(u"ItemRows", u"Item rows", false, u""), u"");
  ASSERT_EQ(Grid.Names, std::vector<std::u16string>{u"DBProcGrid"});
  EXPECT_EQ(Grid.Captions.back(), u"Item rows");
  EXPECT_EQ(Grid.Rows, 2);
  EXPECT_EQ(Grid.Shown, db->GetStoredProc());
  EXPECT_TRUE(db->GetStoredProc()->Active());
  Grid.Close();
  EXPECT_FALSE(db->GetStoredProc()->Active());
  EXPECT_FALSE(db->GetStoredProc()->Prepared());

  // A procedure without rows leaves no window and nothing open; asked to
  // show a closed procedure, the grid refuses with its message.
  Dialogs.ProcedureAnswer = true;
  db->ExecuteProcByName(u"Twice", u"", false, u"");
  EXPECT_EQ(Grid.Names.size(), 1u);
  EXPECT_FALSE(db->GetStoredProc()->Active());
  db->ShowProcDataGrid(u"none");
  EXPECT_EQ(Dialogs.Messages.back(),
            u"Procedure returned no record, or procedure is not active, cannot show data-grid");
  EXPECT_EQ(Grid.Names.size(), 1u);
}

TEST_F(TProcedureRunnerTest, SystemDatabaseRunsItsProceduresAndItsScratchQuery) {
  ConnectLocal();
  TkvSystemDB* sys = SystemDatabase();
  sys->Execute(u"CREATE PROCEDURE Sums (IN X INTEGER, OUT result INTEGER, OUT UserMessage VARCHAR(20)) BEGIN SET "
               u"result = X; SET UserMessage = 'sum ' + CAST(X * 2 + 1 AS VARCHAR(10)); END",
               nullptr, nullptr);
  sys->Execute(u"CREATE PROCEDURE Settings () BEGIN DECLARE c CURSOR WITH RETURN FOR s; PREPARE s FROM 'SELECT "
               u"SectionName FROM ConfigurationSettings'; OPEN c; END",
               nullptr, nullptr);
  // Only the exact names answer ("result" does not); X is 21 from the
  // parameter window.
  EXPECT_EQ(sys->ExecuteProcByName(u"Sums", u"", false, u""), u"USERMESSAGE\rsum 43\r");
  EXPECT_EQ(Dialogs.Messages.back().rfind(u"Procedure \"Sums\" Completed: ", 0), 0u) << U8(Dialogs.Messages.back());
  Dialogs.Questions.push_back({u"Execute Procedure: \"Sums\"?", false});
  const size_t messages = Dialogs.Messages.size();
  EXPECT_EQ(sys->ExecuteProcByName(u"Sums", u"", true, u""), u"");
  EXPECT_EQ(Dialogs.Messages.size(), messages);
  Dialogs.ProcedureAnswer = false;
  EXPECT_EQ(sys->ExecuteProcByName(u"Sums", u"", false, u""), u"");
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Procedure cancelled");

  SystemIniFile()->WriteString(u"Grid", u"Key", u"v", false);
  sys->ExecuteProcByName(u"Settings", u"", false, u"");
  ASSERT_EQ(Grid.Captions, std::vector<std::u16string>{u"Running Procedure: Settings"});
  EXPECT_EQ(Grid.Rows, 1);
  Grid.Close();
  EXPECT_FALSE(sys->StoredProc()->Active());

  // The scratch query: -1 for an open query without rows, named fields,
  // the errors of a closed query and of a missing field.
  sys->RefreshData(u"SELECT SectionName, ElementName FROM ConfigurationSettings WHERE SectionName = '%s'", {u"None"});
  EXPECT_EQ(sys->RecordCount(), -1);
  sys->RefreshData(u"SELECT SectionName, ElementName FROM ConfigurationSettings");
  EXPECT_EQ(sys->RecordCount(), 1);
  EXPECT_EQ(sys->FieldByName(u"ElementName")->AsString(), u"Key");
  try {
    sys->FieldByName(u"Nope");
    ADD_FAILURE() << "a missing field was found";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"SystemDB LocalQ does not include the field: Nope");
  }
  sys->NextRecord();
  sys->CloseQuery();
  EXPECT_EQ(sys->RecordCount(), -1);
  try {
    sys->FieldByName(u"ElementName");
    ADD_FAILURE() << "a closed query answered";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"SystemDB LocalQ not yet open");
  }
}

TEST_F(TProcedureRunnerTest, StoredProcedureOfADisconnectedSystemDatabaseIsRefused) {
  ConnectLocal();
  TkvSystemDB* sys = SystemDatabase();
  sys->SetConnected(false);
  try {
    sys->StoredProc();
    ADD_FAILURE() << "a disconnected database gave its procedure";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Database is not yet connected, cannot access Stored Procedure Object.");
  }
}

// ---- The query builder's engine -------------------------------------------------------------

class TRecordingQueryBuilder : public TkvQueryBuilderService {
 public:
  bool Execute(TQueryBuilderEngine* Engine, bool SchemaInsideSQL, std::u16string& SQL) override {
    Schema = SchemaInsideSQL;
    Engine->ReadTableList(&Tables);
    Engine->ReadFieldList(u"Items", Fields);
    SQL = Answer;
    return Accept;
  }
  TStringList Tables;
  TQueryBuilderFieldList Fields;
  bool Schema = true;
  bool Accept = true;
  std::u16string Answer = u"SELECT N FROM Items";
};

TEST_F(TProcedureRunnerTest, QueryBuilderEngineListsTablesAndTypedFields) {
  TkvDBObject* db = ConnectLocal();
  TfqbZQBEngine adapter(nullptr);
  adapter.SetDatabase(db->Database());
  TStringList tables;
  adapter.ReadTableList(&tables);
  for (const char16_t* name : {u"Items", u"People", u"EditHistory"})
    EXPECT_GE(tables.IndexOf(name), 0) << U8(name) << " in " << U8(tables.CommaText());
  TQueryBuilderFieldList fields;
  adapter.ReadFieldList(u"Items", fields);
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].FieldName, u"*");
  EXPECT_EQ(fields[1].FieldName, u"N");
  EXPECT_EQ(fields[1].FieldType, int32_t(ftInteger));
  EXPECT_EQ(fields[2].FieldName, u"Name");
  EXPECT_EQ(fields[2].FieldType, int32_t(ftWideString));  // a Unicode session
  // A missing table: its error in the message box, nothing added.
  adapter.ReadFieldList(u"NoSuchTable", fields);
  EXPECT_EQ(fields.size(), 3u);
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_NE(Dialogs.Messages.back().find(u"ZorbricDB Error #"), std::u16string::npos) << U8(Dialogs.Messages.back());

  // SetSQL replaces the text; another database closes an open result.
  adapter.SetSQL(u"SELECT 1 FROM Items");
  adapter.SetSQL(u"SELECT Name FROM Items");
  TDataSet* result = adapter.ResultDataSet();
  result->Open();
  EXPECT_EQ(result->Fields(0)->AsString(), u"zero");
  EXPECT_EQ(static_cast<TZQBQuery*>(result)->SQL()->Text(), u"SELECT Name FROM Items\r\n");
  adapter.SetDatabase(db->Database());
  EXPECT_FALSE(result->Active());

  // The database object's builder: the dialog's text, or "Nothing added".
  TRecordingQueryBuilder builder;
  SetQueryBuilderService(&builder);
  EXPECT_EQ(db->GetSQLScript(), u"SELECT N FROM Items");
  EXPECT_FALSE(builder.Schema);
  EXPECT_EQ(builder.Fields.size(), 3u);
  builder.Accept = false;
  EXPECT_EQ(db->GetSQLScript(), u"");
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Nothing added");
}

// ---- The workers' pieces that need no server ----------------------------------------------

TEST(ThreadCallerReportSQL, MacrosAndPlaceholdersTakeTheID) {
  struct TCase {
    const char16_t* SQL;
    int32_t ID;
    const char16_t* Expected;
  };
  const TCase cases[] = {
      {u"SELECT * FROM T WHERE ID = [BO Orders]", 42, u"SELECT * FROM T WHERE ID =  42 "},
      {u"WHERE A = [EO x] OR B = [EO y]", 42, u"WHERE A =  42  OR B =  42 "},
      {u"WHERE A = %d AND B = %1:d", 7, u"WHERE A = 7 AND B = 7"},
      {u"WHERE A = [BO x] AND B = %0:d AND C LIKE 'a%%'", 3, u"WHERE A =  3  AND B = 3 AND C LIKE 'a%'"},
      {u"WHERE A = [BO x] AND %d", 0, u"WHERE A = [BO x] AND %d"},
      {u"WHERE A = [BO x] AND %d", -5, u"WHERE A = [BO x] AND %d"},
      {u"WHERE A = [EO unclosed", 9, u"WHERE A = [EO unclosed"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TkvThreadCaller::PrepareReportSQL(c.SQL, c.ID), c.Expected) << U8(c.SQL);
}

// The 30th time-out stays connected without a question; the 31st asks on
// the main thread (the worker waits for the answer) and counting restarts.
TEST_F(TProcedureRunnerTest, TheThirtyFirstWorkerTimeoutAsksOnTheMainThread) {
  TkvDataUpdateThread worker;
  Dialogs.Questions.push_back({u"Process is taking longer than expected, stay connected?", false});
  std::atomic<int> asked{-1};
  std::atomic<bool> done{false};
  bool lastAnswer = true;
  std::thread t([&] {
    bool stay = false;
    for (int i = 1; i <= 30; ++i) {
      worker.SessRemoteTimeout(stay);
      if (!stay) asked = i;
    }
    worker.SessRemoteTimeout(stay);
    lastAnswer = stay;
    done = true;
  });
  ASSERT_TRUE(zqbtest::WaitUntil([&] {
    Application()->ProcessMessages();
    return done.load();
  }));
  t.join();
  EXPECT_EQ(asked.load(), -1);
  EXPECT_FALSE(lastAnswer);
  EXPECT_EQ(worker.TimeoutErrors, 0);
  EXPECT_EQ(Dialogs.AskedQuestions.size(), 1u);
}

// Without a connection the worker writes its error lines, makes nothing,
// and its handler shows the whole text; no crash.
TEST_F(TProcedureRunnerTest, AWorkerWithoutSettingsLogsItsErrorLines) {
  TkvDBObject* db = DBObject();
  std::vector<bool> notified;
  db->OnNotifyUpdateEvent = [&](bool Value) { notified.push_back(Value); };
  db->RunThreadedDataUpdate();
  ASSERT_TRUE(zqbtest::WaitUntil([&] {
    Application()->ProcessMessages();
    return !db->UpdateInProgress();
  }));
  const std::u16string& log = Log.LogText();
  EXPECT_NE(log.find(u"<p class=\"Error\">ERROR:<br> Unable to find system database settings.</p>"),
            std::u16string::npos)
      << U8(log);
  EXPECT_NE(log.find(u"<p class=\"MajorError\">Error during update process "), std::u16string::npos);
  EXPECT_EQ(log.find(u"Update process completed"), std::u16string::npos);
  EXPECT_TRUE(Dialogs.Exceptions.empty());
  EXPECT_EQ(notified, (std::vector<bool>{true, false}));
}

// Inline (not threaded): the start line, and the update itself on this
// thread; without a connection it says so.
TEST_F(TProcedureRunnerTest, AnInlineCallerRunsTheUpdateOnTheCallingThread) {
  TkvThreadCaller caller(DBObject());
  caller.Threaded = false;
  caller.ExecuteDataUpdates();
  EXPECT_EQ(caller.UpdateThread, nullptr);
  EXPECT_NE(Log.LogText().find(u"<p class=\"SectionStart\">Starting data update with server: "), std::u16string::npos);
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(), u"Not connected to database, unable to run query");
}

}  // namespace
