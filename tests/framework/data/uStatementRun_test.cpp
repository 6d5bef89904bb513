// Statements run with the window kept alive, on the framework world's local
// database: a slow cross join steps the run watcher about every 100 ms, a
// Cancel stops it within a second and reports it (no partial result), the
// run after it works, a run during a run is refused, the outcome texts and
// the engine's error position, and the classifier of queries.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/data/uStatementRun.h"
#include "tests/framework/data/ukvframeworkworld.h"

namespace {

using kvtest::U16;
using kvtest::U8;

// Records every step; answers False from the first step at or after
// CancelAt ms (0: never).
class TRecordingWatcher : public TkvRunWatcher {
 public:
  struct TLog {
    std::vector<std::u16string> Started;
    std::vector<uint32_t> Steps;
    int32_t Ended = 0;
    uint32_t CancelAt = 0;
    std::function<void()> OnStep;
  };
  explicit TRecordingWatcher(TLog& aLog) : Log(aLog) {}
  void RunStarted(const std::u16string& aCaption) override { Log.Started.push_back(aCaption); }
  bool RunStep(int32_t, uint32_t aElapsedMs) override {
    Log.Steps.push_back(aElapsedMs);
    if (Log.OnStep) Log.OnStep();
    return Log.CancelAt == 0 || aElapsedMs < Log.CancelAt;
  }
  void RunEnded() override { ++Log.Ended; }
  TLog& Log;
};

class StatementRun : public kvtest::TFrameworkWorldTest {
 protected:
  std::vector<std::u16string> Extra() override {
    // 400 rows: three of them joined make 64 million combinations.
    std::vector<std::u16string> script = {u"CREATE TABLE N (X INTEGER)"};
    for (int i = 0; i < 400; ++i) script.push_back(u"INSERT INTO N (X) VALUES (" + U16(std::to_string(i)) + u")");
    script.push_back(u"CREATE VIEW Slow AS SELECT a.X FROM N a, N b, N c WHERE a.X + b.X + c.X = -1");
    return script;
  }
  void SetUp() override {
    kvtest::TFrameworkWorldTest::SetUp();
    SetRunWatcher(std::make_unique<TRecordingWatcher>(Watch));
  }
  void TearDown() override {
    SetRunWatcher(nullptr);
    kvtest::TFrameworkWorldTest::TearDown();
  }
  TRecordingWatcher::TLog Watch;
};

constexpr char16_t kCrossJoin[] = u"SELECT COUNT(*) FROM N a, N b, N c WHERE a.X + b.X + c.X = -1";

TEST_F(StatementRun, ASlowStatementStepsTheWatcherAndStopsAtItsCancel) {
  struct TCase {
    const char16_t* SQL;
    const char16_t* Check;  // a query that shows nothing of the statement was kept
    const char16_t* Kept;
  } cases[] = {
      {kCrossJoin, u"SELECT COUNT(*) FROM N", u"400"},
      {u"INSERT INTO N (X) SELECT a.X FROM N a, N b, N c WHERE a.X + b.X + c.X = -1 OR b.X = 1",
       u"SELECT COUNT(*) FROM N", u"400"},
      // The slow part inside a view, a derived table and a sub-query.
      {u"SELECT COUNT(*) FROM Slow", u"SELECT COUNT(*) FROM N", u"400"},
      {u"SELECT COUNT(*) FROM (SELECT a.X FROM N a, N b, N c WHERE a.X + b.X + c.X = -1) d", u"SELECT COUNT(*) FROM N",
       u"400"},
      {u"SELECT COUNT(*) FROM N WHERE X IN (SELECT a.X FROM N a, N b, N c WHERE a.X + b.X + c.X = -1)",
       u"SELECT COUNT(*) FROM N", u"400"},
      {u"UPDATE N SET X = 0 WHERE X IN (SELECT a.X FROM N a, N b, N c WHERE a.X + b.X + c.X = -1 OR b.X = 1)",
       u"SELECT COUNT(*) FROM N WHERE X = 0", u"1"},
  };
  for (const TCase& c : cases) {
    Watch = {};
    Watch.CancelAt = 600;
    const auto start = std::chrono::steady_clock::now();
    const TkvRunOutcome o = RunStatement(c.SQL, nullptr, u"Counting");
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const std::string what = U8(c.SQL);
    EXPECT_EQ(Watch.Started, std::vector<std::u16string>{u"Counting"}) << what;
    EXPECT_EQ(Watch.Ended, 1) << what;
    // About every 100 ms, from the start.
    ASSERT_GE(Watch.Steps.size(), 5u) << what;
    EXPECT_LT(Watch.Steps.front(), 150u) << what;
    for (size_t i = 1; i < Watch.Steps.size(); ++i) EXPECT_LT(Watch.Steps[i] - Watch.Steps[i - 1], 400u) << what;
    // Stopped within a second of the Cancel.
    EXPECT_GE(ms, 600) << what;
    EXPECT_LT(ms, 1600) << what;
    EXPECT_TRUE(o.Cancelled) << what;
    EXPECT_TRUE(o.Failed) << what;
    EXPECT_EQ(o.Text.rfind(u"ExecSQL execution raised an error: The statement was cancelled by the user after ", 0), 0u)
        << U8(o.Text);
    EXPECT_EQ(o.RowsAffected, 0) << what;
    EXPECT_FALSE(StatementRunning());
    EXPECT_EQ(Rows(c.Check), std::vector<std::u16string>{c.Kept}) << what;
  }
  // The next run goes to its end, the watcher asked only about its steps.
  Watch = {};
  const TkvRunOutcome o = RunStatement(u"UPDATE N SET X = X WHERE X < 3");
  EXPECT_EQ(o.Text, u"SQL Executed OK, 3 rows affected.");
  EXPECT_FALSE(o.Cancelled);
  EXPECT_EQ(Watch.Ended, 1);
}

TEST_F(StatementRun, OutcomesNameTheirKindAndTheEnginesPlace) {
  const struct {
    const char16_t* SQL;
    const char16_t* Text;  // the outcome, or its start for a failure
    bool Failed;
    int32_t Line, Column;
  } cases[] = {
      {u"", u"No SQL Passed in", false, 0, 0},
      {u" \r\n\t", u"No SQL Passed in", false, 0, 0},
      {u"UPDATE N SET X = X WHERE X < 2", u"SQL Executed OK, 2 rows affected.", false, 0, 0},
      {u"UPDATE N SET X = X WHERE X < 0", u"SQL Executed OK", false, 0, 0},
      // A query's rows are returned, never "affected".
      {u"select * from \"N\" where X < 5", u"SQL Executed OK, 5 rows returned.", false, 0, 0},
      {u"-- the first\r\n/* two */ SELECT X FROM N WHERE X = 0", u"SQL Executed OK, 1 rows returned.", false, 0, 0},
      {u"SELECT *\r\n\r\n  FROM N WHERE Y = 1", u"ExecSQL execution raised an error: ZorbricDB Error #700 ", true, 3,
       16},
      {u"SELEC * FROM N", u"ExecSQL execution raised an error: ZorbricDB Error #700 ", true, 1, 1},
  };
  for (const auto& c : cases) {
    const TkvRunOutcome o = RunStatement(c.SQL);
    const std::string what = U8(c.SQL);
    if (c.Failed)
      EXPECT_EQ(o.Text.rfind(c.Text, 0), 0u) << what << ": " << U8(o.Text);
    else
      EXPECT_EQ(o.Text, c.Text) << what;
    EXPECT_EQ(o.Failed, c.Failed) << what;
    EXPECT_EQ(o.ErrorLine, c.Line) << what;
    EXPECT_EQ(o.ErrorColumn, c.Column) << what;
  }
  // A query opened in a run.
  TkvQuery q(nullptr);
  TkvRunOutcome o = OpenQuery(&q, u"select X from N where X < 3 order by X");
  EXPECT_EQ(o.Text, u"SQL Executed OK");
  ASSERT_TRUE(q.Active());
  EXPECT_EQ(q.RecordCount(), 3);
  o = OpenQuery(&q, u"select Nope from N");
  EXPECT_TRUE(o.Failed);
  EXPECT_EQ(o.ErrorLine, 1);
  EXPECT_EQ(o.ErrorColumn, 8);
  EXPECT_FALSE(q.Active());
  q.CloseUnprepare();
}

TEST_F(StatementRun, ARunDuringARunIsRefusedAndTheHandlersComeBack) {
  TkvQuery q(nullptr);
  int32_t own = 0;
  q.OnProgress = [&own](TObject*, int32_t, bool&) { ++own; };
  std::vector<TkvRunOutcome> nested;
  Watch.OnStep = [&] {
    if (nested.empty()) {
      nested.push_back(RunStatement(u"UPDATE N SET X = X"));
      nested.push_back(OpenQuery(&q, u"SELECT X FROM N"));
    }
  };
  Watch.CancelAt = 300;
  const TkvRunOutcome outer = RunStatement(kCrossJoin);
  EXPECT_TRUE(outer.Cancelled);
  ASSERT_EQ(nested.size(), 2u);
  for (const TkvRunOutcome& o : nested) {
    EXPECT_TRUE(o.Failed);
    EXPECT_EQ(o.Text, std::u16string(u"ExecSQL execution raised an error: ") + kRunBusyText);
  }
  EXPECT_FALSE(q.Active());
  // The query's own handler is back after a run that watched it.
  Watch = {};
  {
    TkvStatementRun run(u"Watching");
    ASSERT_TRUE(run.Started());
    EXPECT_TRUE(StatementRunning());
    run.Watch(&q);
    bool go = true;
    q.OnProgress(&q, 0, go);
    EXPECT_EQ(own, 0);
  }
  bool go = true;
  q.OnProgress(&q, 0, go);
  EXPECT_EQ(own, 1);
  EXPECT_FALSE(StatementRunning());
  // Without a watcher a run only runs.
  SetRunWatcher(nullptr);
  EXPECT_EQ(RunStatement(u"UPDATE N SET X = X WHERE X = 1").Text, u"SQL Executed OK, 1 rows affected.");
}

TEST_F(StatementRun, TheFrameworkQueryOpensInARun) {
  TkvQuery q(nullptr);
  // A slow one: cancelled, closed, the cancel an error of the log.
  Watch.CancelAt = 400;
  Log.Clear();
  q.RefreshData(kCrossJoin);
  EXPECT_FALSE(q.Active());
  EXPECT_GE(Watch.Steps.size(), 3u);
  EXPECT_EQ(Watch.Started, std::vector<std::u16string>{u"Running SQL Statement"});
  EXPECT_EQ(Watch.Ended, 1);
  EXPECT_NE(Log.LogText().find(u"<p class=\"Error\">The statement was cancelled by the user after "),
            std::u16string::npos)
      << U8(Log.LogText());
  // Within another run it runs as part of it, and to its end.
  Watch = {};
  std::vector<std::u16string> inner;
  {
    TkvStatementRun outer(u"Outer");
    ASSERT_TRUE(outer.Started());
    q.RefreshData(u"SELECT X FROM N WHERE X < 4");
    for (q.First(); !q.Eof(); q.Next()) inner.push_back(q.Fields(0)->AsString());
  }
  EXPECT_EQ(inner, (std::vector<std::u16string>{u"0", u"1", u"2", u"3"}));
  EXPECT_EQ(Watch.Started, std::vector<std::u16string>{u"Outer"});
  q.CloseUnprepare();
}

// Through a real server process on 127.0.0.1: the server's progress steps
// reach the watcher, a Cancel stops the statement on the server within a
// second, and the session goes on.
class StatementRunRemote : public kvtest::TDataWorldTest {
 protected:
  void SetUp() override {
    kvtest::TDataWorldTest::SetUp();
    std::vector<std::u16string> script = {u"CREATE TABLE N (X INTEGER)"};
    for (int i = 0; i < 400; ++i) script.push_back(u"INSERT INTO N (X) VALUES (" + U16(std::to_string(i)) + u")");
    kvtest::RunOnApp(Path("config"), script, WorldCharacterSet);
    Port = zqbremotetest::FreePort();
    Server = std::make_unique<zqbremotetest::TServerProcess>();
    ASSERT_TRUE(Server->Start(ZQB_TEST_SERVER_PROGRAM, {"--config", Path("config"), "--port", std::to_string(Port)}))
        << Server->Lines();
    std::filesystem::create_directories(Path("client"));
    TkvDBObject* db = DBObject();
    db->ConnectPauseMs = 0;
    db->SetCharacterSet(csUnicode);
    db->Connect(u"127.0.0.1", u"app", u"app", kvtest::kAdmin, U16(Path("client")), Port, u"Administrator", u"");
    ASSERT_TRUE(DBConnected);
    SetRunWatcher(std::make_unique<TRecordingWatcher>(Watch));
  }
  void TearDown() override {
    SetRunWatcher(nullptr);
    ReleaseDBObject();
    Server.reset();
    kvtest::TDataWorldTest::TearDown();
  }
  TRecordingWatcher::TLog Watch;
  std::unique_ptr<zqbremotetest::TServerProcess> Server;
  int Port = 0;
};

TEST_F(StatementRunRemote, TheServersStepsReachTheWatcherAndCancelStopsTheStatement) {
  Watch.CancelAt = 600;
  const auto start = std::chrono::steady_clock::now();
  const TkvRunOutcome o = RunStatement(kCrossJoin);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(o.Cancelled) << U8(o.Text);
  ASSERT_GE(Watch.Steps.size(), 4u);
  for (size_t i = 1; i < Watch.Steps.size(); ++i) EXPECT_LT(Watch.Steps[i] - Watch.Steps[i - 1], 400u);
  EXPECT_GE(ms, 600);
  EXPECT_LT(ms, 1600);
  // The session goes on.
  Watch = {};
  EXPECT_EQ(RunStatement(u"UPDATE N SET X = X WHERE X < 2").Text, u"SQL Executed OK, 2 rows affected.");
  EXPECT_EQ(RunStatement(u"select X from N where X = 7").Text, u"SQL Executed OK, 1 rows returned.");
}

}  // namespace
