// The server's job scheduler against a real server process: a job run at
// server start runs once per start; a job whose body raises is run again at
// once and disabled after JobRunRetries + 1 failed runs, with its count
// started again when it is enabled; a job runs as its run user; each failure
// is an error event of function 94. Every wait is for the job's effect, read
// through a remote session, and bounded.
#include <chrono>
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
  // A once job that ran has its last run and is not due again.
  EXPECT_FALSE(Value(u"Configuration", u"SELECT \"LastRun\" FROM \"Jobs\" WHERE \"Name\" = 'once'").empty());
  EXPECT_EQ(Lines("Error 94"), 0);
}

}  // namespace
