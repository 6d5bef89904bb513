// The server's job scheduler against a real server process: a job run at
// server start runs once per start; a job whose body raises is run again at
// once and disabled after JobRunRetries + 1 failed runs, with its count
// started again when it is enabled; a job runs as its run user; each failure
// is an error event of function 94. Every wait is for the job's effect, read
// through a remote session, and bounded.
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/services/zqbstmtmgr.h"
#include "tests/engine/remote/zqbremoteworld.h"

namespace {

using namespace zqbremotetest;

constexpr char kWindow[] =
    " FROM DATE '2025-01-01' TO DATE '2030-12-31' %s BETWEEN TIME '00:00:00' AND TIME '23:59:59' ";

// A body that adds a row for Tag to "runs" of "db" (prepared when it runs:
// a job's body is checked against the Configuration database), then Rest.
std::string Body(const std::string& Tag, const std::string& Rest = "") {
  return "BEGIN DECLARE s STATEMENT; USE \"db\"; PREPARE s FROM 'INSERT INTO \"runs\" VALUES (''" + Tag +
         "'')'; EXECUTE s; " + Rest + " END";
}

std::string Job(const std::string& Name, const std::string& User, const std::string& Schedule,
                const std::string& Body) {
  char window[256];
  std::snprintf(window, sizeof window, kWindow, Schedule.c_str());
  return "CREATE JOB \"" + Name + "\" RUN AS \"" + User + "\"" + window + Body;
}

// Statements run in "db" of the folder by a local session, before the
// server starts.
void RunLocally(const std::string& Folder, const std::vector<std::string>& Texts) {
  TZQBEngineManager engine;
  engine.Settings().SetConfigPath(U16(Folder));
  engine.Open();
  {
    TZQBLocalSessionManager session(&engine, false, true);
    session.SetManagerFactory(nullptr);
    session.Open(u"host:1", u"setup", u"setup");
    session.Login(u"Administrator", kAdminPassword);
    TZQBDatabaseManager* db = session.OpenDatabase(u"db", ltShared);
    for (const auto& text : Texts) {
      TZQBStatementManager* statement = db->PrepareStatement(U16(text));
      std::unique_ptr<TZQBCursor>(statement->Execute());
      db->FreeStatementManager(statement);
    }
    session.CloseDatabase(db);
    session.Close();
  }
  engine.Close();
}

class ServerJobs : public TRemoteTest {
 protected:
  void TearDown() override {
    if (HasFailure() && Server) std::fprintf(stderr, "server:\n%s\n", Server->Lines().c_str());
    TRemoteTest::TearDown();
  }
  // The first column of the first row of Query in Database (empty without rows).
  std::u16string Value(const std::u16string& Database, const std::u16string& Query) {
    TZQBRemoteSessionManager& session = Sessions.empty() ? LoggedIn() : *Sessions.front();
    TZQBDatabaseManager* db = session.OpenDatabase(Database, ltShared);
    std::u16string result;
    TZQBStatementManager* statement = db->PrepareStatement(Query);
    {
      std::unique_ptr<TZQBCursor> cursor(statement->Execute());
      if (cursor) {
        std::unique_ptr<TZQBCursorRow> row(cursor->CreateRow(true));
        cursor->First();
        if (!cursor->EoF()) {
          cursor->GetCurrentRow(row.get(), false);
          result = row->Values()->Items(cursor->CursorColumns()->GetCursorColumn(0)->SourceColumn()->Position())
                       ->AsString();
        }
      }
    }
    db->FreeStatementManager(statement);
    session.CloseDatabase(db);
    return result;
  }
  std::u16string Runs(const std::string& Job) {
    return Value(u"db", U16("SELECT COUNT(*) FROM \"runs\" WHERE \"job\" = '" + Job + "'"));
  }
  bool Enabled(const std::string& Job) {
    return Value(u"Configuration", U16("SELECT \"Enabled\" FROM \"Jobs\" WHERE \"Name\" = '" + Job + "'")) != u"FALSE";
  }
  // True once Done holds, looked at every 20 ms for at most TimeoutMs.
  static bool WaitUntil(const std::function<bool()>& Done, int TimeoutMs = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (!Done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  int Lines(const std::string& Text) {
    const std::string all = Server->Lines();
    int count = 0;
    for (size_t at = all.find(Text); at != std::string::npos; at = all.find(Text, at + 1)) ++count;
    return count;
  }
};

TEST_F(ServerJobs, AStartJobRunsOncePerStartAndAFailingJobIsDisabledAfterItsRetries) {
  RunLocally(ConfigFolder(),
             {"CREATE TABLE \"runs\" (\"job\" VARCHAR(20))",
              Job("atstart", "Administrator", "AT SERVER START",
                  Body("atstart")),
              Job("fails", "Administrator", "EVERY 1 MINUTES",
                  Body("fails", "RAISE ERROR CODE 10001 MESSAGE 'job failed';"))});
  StartServer();
  // JobRunRetries 10: the eleventh failure in a row disables the job.
  ASSERT_TRUE(WaitUntil([&] { return !Enabled("fails"); })) << U8(Runs("fails"));
  EXPECT_EQ(Runs("fails"), u"11");
  EXPECT_EQ(Runs("atstart"), u"1");
  EXPECT_TRUE(Server->WaitForLine("Error 94 10001"));
  EXPECT_EQ(Lines("Error 94 10001"), 11);
  // Disabling cleared its count: enabled again it has eleven runs again.
  TZQBRemoteSessionManager& admin = *Sessions.front();
  TZQBDatabaseManager* db = admin.OpenDatabase(u"db", ltShared);
  TZQBStatementManager* enable = db->PrepareStatement(u"ENABLE JOB \"fails\"");
  std::unique_ptr<TZQBCursor>(enable->Execute());
  db->FreeStatementManager(enable);
  admin.CloseDatabase(db);
  ASSERT_TRUE(WaitUntil([&] { return Runs("fails") == u"22" && !Enabled("fails"); }))
      << U8(Runs("fails"));
  // Later passes never run the start job again; the next start does.
  EXPECT_EQ(Runs("atstart"), u"1");
  Sessions.clear();
  ASSERT_EQ(Server->Stop(), 0);
  StartServer();
  ASSERT_TRUE(WaitUntil([&] { return Runs("atstart") == u"2"; }));
}

TEST_F(ServerJobs, AJobRunsAsItsRunUserAndAOnceJobRunsOnce) {
  RunLocally(ConfigFolder(),
             {"CREATE TABLE \"runs\" (\"job\" VARCHAR(20))", Job("once", "Administrator", "ONCE", Body("once")),
              // The row names the user the body ran as.
              Job("asalice", "alice", "ONCE",
                  "BEGIN DECLARE s STATEMENT; USE \"db\"; "
                  "PREPARE s FROM 'INSERT INTO \"runs\" VALUES (CURRENT_USER)'; EXECUTE s; END")});
  StartServer();
  ASSERT_TRUE(WaitUntil([&] { return Runs("once") == u"1" && Runs("alice") == u"1"; }))
      << U8(Runs("once")) << " " << U8(Runs("alice"));
  EXPECT_EQ(Runs("Administrator"), u"0");
  EXPECT_EQ(Runs("System"), u"0");
  // A once job that ran has its last run and is not due again (the server
  // records it after the body's own commit).
  EXPECT_TRUE(WaitUntil([&] {
    return Value(u"Configuration",
                 u"SELECT COUNT(*) FROM \"Jobs\" WHERE \"Name\" = 'once' AND \"LastRun\" IS NOT NULL") == u"1";
  }));
  EXPECT_EQ(Lines("Error 94"), 0);
}

}  // namespace

namespace {

// The first column of the first row of Query in Database of the folder,
// read by a local session while no server runs (empty without rows).
std::u16string StoppedServerValue(const std::string& Folder, const std::u16string& Database,
                                  const std::u16string& Query) {
  TZQBEngineManager engine;
  engine.Settings().SetConfigPath(U16(Folder));
  engine.Open();
  std::u16string result;
  {
    TZQBLocalSessionManager session(&engine, false, true);
    session.SetManagerFactory(nullptr);
    session.Open(u"host:1", u"check", u"check");
    session.Login(u"Administrator", kAdminPassword);
    TZQBDatabaseManager* db = session.OpenDatabase(Database, ltShared);
    TZQBStatementManager* statement = db->PrepareStatement(Query);
    {
      std::unique_ptr<TZQBCursor> cursor(statement->Execute());
      std::unique_ptr<TZQBCursorRow> row(cursor->CreateRow(true));
      cursor->First();
      if (!cursor->EoF()) {
        cursor->GetCurrentRow(row.get(), false);
        result = row->Values()->Items(cursor->CursorColumns()->GetCursorColumn(0)->SourceColumn()->Position())
                     ->AsString();
      }
    }
    db->FreeStatementManager(statement);
    session.CloseDatabase(db);
    session.Close();
  }
  engine.Close();
  return result;
}

TEST_F(ServerJobs, OnlyJobsOfTheServersRunCategoryAreRunAndWithoutOneEveryJobIs) {
  RunLocally(ConfigFolder(), {"CREATE TABLE \"runs\" (\"job\" VARCHAR(20))",
                              Job("night", "Administrator", "ONCE", "CATEGORY 'Night' " + Body("night")),
                              Job("day", "Administrator", "ONCE", "CATEGORY 'Day' " + Body("day")),
                              Job("plain", "Administrator", "ONCE", Body("plain"))});
  StartTestServer({"--job-run-category", "Night"});
  ASSERT_TRUE(WaitUntil([&] { return Runs("night") == u"1"; })) << U8(Runs("night"));
  // After a clean stop every run the server started has its end recorded (a
  // row, a last run or an error event): the other jobs were never started.
  Sessions.clear();
  ASSERT_EQ(Server->Stop(), 0);
  EXPECT_EQ(Lines("Error 94"), 0);
  for (const char16_t* job : {u"day", u"plain"}) {
    EXPECT_EQ(StoppedServerValue(ConfigFolder(), u"db",
                                 u"SELECT COUNT(*) FROM \"runs\" WHERE \"job\" = '" + std::u16string(job) + u"'"),
              u"0")
        << U8(job);
    EXPECT_EQ(StoppedServerValue(ConfigFolder(), u"Configuration",
                                 u"SELECT COUNT(*) FROM \"Jobs\" WHERE \"Name\" = '" + std::u16string(job) +
                                     u"' AND \"LastRun\" IS NULL"),
              u"1")
        << U8(job);
  }
  // Without a category every job is the server's.
  StartTestServer();
  ASSERT_TRUE(WaitUntil([&] { return Runs("day") == u"1" && Runs("plain") == u"1"; }));
  EXPECT_EQ(Runs("night"), u"1");
}

TEST_F(ServerJobs, AJobCreatedWhileTheServerRunsIsRunAtItsTime) {
  RunLocally(ConfigFolder(), {"CREATE TABLE \"stamps\" (\"job\" VARCHAR(20), \"at\" TIMESTAMP)"});
  StartServer();
  // Its time is the next whole minute of the server's clock (this one's).
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  if (local.tm_hour == 23 && local.tm_min >= 58) GTEST_SKIP() << "the next minute is on another day";
  std::tm start = local;
  start.tm_sec = 0;
  start.tm_min += 1;
  const std::time_t startTime = std::mktime(&start);
  localtime_r(&startTime, &start);
  char day[16];
  char time[16];
  char limit[32];
  std::strftime(day, sizeof day, "%Y-%m-%d", &start);
  std::strftime(time, sizeof time, "%H:%M:%S", &start);
  const std::time_t lateTime = startTime + 50;
  std::tm late{};
  localtime_r(&lateTime, &late);
  std::strftime(limit, sizeof limit, "%Y-%m-%d %H:%M:%S", &late);

  TZQBRemoteSessionManager& admin = LoggedIn();
  TZQBDatabaseManager* config = admin.OpenDatabase(u"Configuration", ltShared);
  TZQBStatementManager* create = config->PrepareStatement(U16(
      "CREATE JOB \"later\" RUN AS \"Administrator\" FROM DATE '" + std::string(day) +
      "' TO DATE '2030-12-31' ONCE BETWEEN TIME '" + time +
      "' AND TIME '23:59:59' BEGIN DECLARE s STATEMENT; USE \"db\"; "
      "PREPARE s FROM 'INSERT INTO \"stamps\" VALUES (''later'', CURRENT_TIMESTAMP)'; EXECUTE s; END"));
  std::unique_ptr<TZQBCursor>(create->Execute());
  config->FreeStatementManager(create);
  admin.CloseDatabase(config);

  // Seen at the latest at the minute, where every due test may change.
  ASSERT_TRUE(WaitUntil([&] { return Value(u"db", u"SELECT COUNT(*) FROM \"stamps\"") == u"1"; }, 150000));
  const std::string at = "TIMESTAMP '" + std::string(day) + " " + time + "'";
  EXPECT_EQ(Value(u"db", U16("SELECT COUNT(*) FROM \"stamps\" WHERE \"at\" >= " + at + " AND \"at\" < TIMESTAMP '" +
                             limit + "'")),
            u"1")
      << U8(Value(u"db", u"SELECT CAST(\"at\" AS VARCHAR(30)) FROM \"stamps\""));
  EXPECT_EQ(Lines("Error 94"), 0);
}

TEST_F(ServerJobs, AnExceptionThatIsNoEngineErrorIsLoggedWith9999AndTheSchedulerGoesOn) {
  RunLocally(ConfigFolder(), {"CREATE TABLE \"runs\" (\"job\" VARCHAR(20))",
                              // The test server's session event fails at the
                              // login of a session of this name.
                              Job("hostfails", "Administrator", "ONCE", Body("hostfails")),
                              Job("after", "Administrator", "EVERY 1 MINUTES", Body("after"))});
  StartTestServer();
  ASSERT_TRUE(Server->WaitForLine("Error 94 9999"));
  EXPECT_TRUE(Server->HasLine("Error 94 9999 Execute Job: the host's session event failed")) << Server->Lines();
  // A failed run like any other: retried until disabled.
  ASSERT_TRUE(WaitUntil([&] { return !Enabled("hostfails"); }));
  EXPECT_EQ(Lines("Error 94 9999"), 11);
  EXPECT_EQ(Runs("hostfails"), u"0");
  ASSERT_TRUE(WaitUntil([&] { return Runs("after") != u"0"; }));
}

}  // namespace
