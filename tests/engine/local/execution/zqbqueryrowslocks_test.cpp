// Query result rows and the source tables' read lock: the walk holds each
// stored source table's read lock across its moves (the table manager's read
// window), gives it up every 250 ms so that another process's writer gets in
// during a long walk, and never keeps it past the statement, also when the
// walk ends with an error.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine/foundation/zqberror.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "tests/engine/local/execution/zqbstmtworld.h"
#include "tests/support/zqbforkedchild.h"

namespace {

using zqbstmttest::ErrorCodeOf;
using Clock = std::chrono::steady_clock;

class QueryRowsLocks : public zqbstmttest::TStatementWorld {
 protected:
  static constexpr int32_t kRows = 400;

  // t holds ids 1 .. kRows.
  TZQBBaseTable* CreateNumbers() {
    TZQBBaseTable* table =
        CreateTable("CREATE TABLE \"t\" (\"id\" INTEGER, \"v\" INTEGER, PRIMARY KEY (\"id\"))");
    std::string values;
    for (int32_t i = 1; i <= kRows; ++i) {
      if (i > 1) values += ", ";
      values += "(" + std::to_string(i) + ", " + std::to_string(i % 7) + ")";
    }
    Run("INSERT INTO \"t\" VALUES " + values);
    return table;
  }

  // A child process with its own session on the same folder: on 'w' it
  // inserts one row into t and answers 'd'; 'R' once it is ready.
  void StartWriter(zqbtest::TForkedChild& Child) {
    const std::string folder = Path("");
    ASSERT_TRUE(Child.Start([&Child, folder]() -> int {
      Child.CloseInheritedFiles();
      std::unique_ptr<TZQBEngineManager> engine;
      std::unique_ptr<zqbsessiondbtest::TSessionDb> world = OpenWorld(engine, folder, u"Writer");
      TZQBLocalStatementManager statement(world->Database);
      statement.Prepare(u"INSERT INTO \"t\" VALUES (100000, 1)");
      Child.Report('R');
      if (Child.Listen() != 'w') return 2;
      delete statement.Execute();
      if (statement.AffectedRowCount() != 1) return 3;
      Child.Report('d');
      return 0;
    }));
    ASSERT_EQ(Child.Answer(), 'R');
  }
};

// Each row of the walk takes a millisecond or two (the session's progress,
// asked for every row), so the walk runs well past the 250 ms interval.
// The writer asks for the table once the walk has run for a while and gets
// in while the walk still goes on; the walk's own result is complete.
TEST_F(QueryRowsLocks, WriterOfAnotherProcessGetsInDuringALongWalk) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateNumbers();
    zqbtest::TForkedChild writer;
    StartWriter(writer);
    if (HasFatalFailure()) return;

    auto statement = Prepare("SELECT \"v\", COUNT(*) FROM \"t\" GROUP BY \"v\"");
    bool asked = false;
    bool done = false;
    int32_t rowsAtAsk = 0, rowsAtDone = 0, rows = 0;
    Clock::time_point askedAt, doneAt;
    const Clock::time_point started = Clock::now();
    Session().SetProgressInterval(0);
    // Until the writer is in, each row waits up to 40 ms for its answer, so
    // that the walk outlasts a writer slowed down by a loaded machine (some
    // 14 s over the rows left) while the read lock goes every 250 ms.
    Session().SetOnProgress([&](int32_t, bool&) {
      ++rows;
      if (!asked || done) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (!asked && Clock::now() - started >= std::chrono::milliseconds(50)) {
        asked = true;
        askedAt = Clock::now();
        rowsAtAsk = rows;
        EXPECT_TRUE(writer.Tell('w'));
      } else if (asked && !done && writer.Answer(40) == 'd') {
        done = true;
        doneAt = Clock::now();
        rowsAtDone = rows;
      }
    });
    std::unique_ptr<TZQBCursor> result(statement->Execute());
    Session().SetOnProgress(nullptr);
    ASSERT_TRUE(asked);
    EXPECT_EQ(writer.Wait(), 0);
    // The writer got in before the walk ended, within a few intervals.
    ASSERT_TRUE(done) << "the writer got in only after the walk";
    EXPECT_GT(rows, rowsAtDone) << "the walk ended before the writer got in";
    EXPECT_GT(rowsAtDone, rowsAtAsk);
    EXPECT_LT(doneAt - askedAt, std::chrono::seconds(12));
    // Seven groups; the walk saw the original rows, perhaps also the new one.
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(CursorColumn(*result, u"v").size(), 7u);
    EXPECT_EQ(Query("SELECT COUNT(*) AS \"n\" FROM \"t\"", u"n"),
              (std::vector<std::string>{std::to_string(kRows + 1)}));
  });
}

// A walk that ends with an error gives the read lock back with it: the
// table shows no read lock of the session, and another process writes at
// once.
TEST_F(QueryRowsLocks, ErrorInsideTheWalkReleasesTheReadLock) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    TZQBBaseTable* table = CreateNumbers();
    zqbtest::TForkedChild writer;
    StartWriter(writer);
    if (HasFatalFailure()) return;

    auto statement = Prepare("SELECT \"v\", SUM(\"id\") FROM \"t\" GROUP BY \"v\"");
    int32_t rows = 0;
    bool lockedInWalk = false;
    Session().SetProgressInterval(0);
    Session().SetOnProgress([&](int32_t, bool&) {
      if (table->LockState().Contains(lsReadLocked)) lockedInWalk = true;
      if (++rows == kRows / 2) throw EZQBException(11949, u"stopped inside the walk");
    });
    EXPECT_EQ(ErrorCodeOf([&] { std::unique_ptr<TZQBCursor> result(statement->Execute()); }),
              11949);
    Session().SetOnProgress(nullptr);
    EXPECT_TRUE(lockedInWalk);
    EXPECT_FALSE(table->LockState().Contains(lsReadLocked));
    // The writer's lock time-out is far longer than this wait.
    ASSERT_TRUE(writer.Tell('w'));
    EXPECT_EQ(writer.Answer(5000), 'd');
    EXPECT_EQ(writer.Wait(), 0);
  });
}

}  // namespace
