// Query result rows and the source tables' read lock: the walk holds each
// stored source table's read lock across its moves (the table manager's read
// window), gives it up every 250 ms so that another process's writer gets in
// during a long walk, and never keeps it past the statement, also when the
// walk ends with an error. A result that is not live keeps the rows its
// execution found while its reader moves, whoever changes the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/foundation/zqberror.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "tests/engine/local/execution/zqbstmtworld.h"
#include "tests/support/zqbforkedchild.h"

namespace {

using zqbstmttest::ErrorCodeOf;
using zqbstmttest::U16;
using zqbstmttest::U8;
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

  // o holds ids 1 .. kRows, its text c ordered otherwise than the ids, with
  // an index on c. The ids in the order of c.
  std::vector<std::string> CreateOrdered() {
    CreateTable(
        "CREATE TABLE \"o\" (\"id\" INTEGER, \"c\" VARCHAR(20), PRIMARY KEY (\"id\"))");
    Run("CREATE INDEX \"oc\" ON \"o\" (\"c\")");
    std::string values;
    std::vector<std::pair<std::string, int32_t>> byText;
    for (int32_t i = 1; i <= kRows; ++i) {
      std::string text = std::to_string(1000 + (i * 37) % kRows);
      byText.emplace_back(text, i);
      if (i > 1) values += ", ";
      values += "(" + std::to_string(i) + ", 'k" + text + "')";
    }
    Run("INSERT INTO \"o\" VALUES " + values);
    std::sort(byText.begin(), byText.end());
    std::vector<std::string> ids;
    for (const auto& entry : byText) ids.push_back(std::to_string(entry.second));
    return ids;
  }

  // The ids of a result cursor from its current row on, up to Count rows.
  static std::vector<std::string> ReadOn(TZQBCursor& Cursor, size_t Count) {
    std::vector<std::string> ids;
    zqbsessiondbtest::TCursorRow row(&Cursor);
    while (ids.size() < Count && !Cursor.IsEOF()) {
      Cursor.GetCurrentRow(row.get(), false);
      ids.push_back(U8(row[u"id"]->AsString()));
      Cursor.Next();
    }
    return ids;
  }

  // A child process with its own session on the same folder: on 'w' it
  // inserts one row into t and answers 'd'; 'R' once it is ready.
  void StartWriter(zqbtest::TForkedChild& Child) {
    ASSERT_TRUE(zqbstmttest::StartOneRowWriter(Child, Path(""), u"INSERT INTO \"t\" VALUES (100000, 1)"));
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

// An ordered result that is not live, read a few rows at a time: another
// process writes the table between two moves (a row that sorts first, a
// deleted row the reader has not reached, a changed key) and gets in at once,
// since no lock of the reader outlives its execution; the reader still reads
// exactly the rows its execution found, in their order, to the last one.
TEST_F(QueryRowsLocks, AnotherProcessCommitsBetweenTheMovesOfAnOrderedResult) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    const std::vector<std::string> expected = CreateOrdered();
    zqbtest::TForkedChild writer;
    const std::string folder = Path("");
    const std::string late = expected[size_t(kRows) - 10];
    const std::string middle = expected[size_t(kRows) / 2];
    ASSERT_TRUE(writer.Start([&writer, folder, late, middle]() -> int {
      writer.CloseInheritedFiles();
      std::unique_ptr<TZQBEngineManager> engine;
      std::unique_ptr<zqbsessiondbtest::TSessionDb> world = OpenWorld(engine, folder, u"Writer");
      TZQBLocalStatementManager insert(world->Database);
      insert.Prepare(u"INSERT INTO \"o\" VALUES (100000, 'a')");
      TZQBLocalStatementManager remove(world->Database);
      remove.Prepare(U16("DELETE FROM \"o\" WHERE \"id\" = " + late));
      TZQBLocalStatementManager update(world->Database);
      update.Prepare(U16("UPDATE \"o\" SET \"c\" = 'z' WHERE \"id\" = " + middle));
      writer.Report('R');
      if (writer.Listen() != 'w') return 2;
      delete insert.Execute();
      delete remove.Execute();
      delete update.Execute();
      if (insert.AffectedRowCount() != 1 || remove.AffectedRowCount() != 1 ||
          update.AffectedRowCount() != 1)
        return 3;
      writer.Report('d');
      return 0;
    }));
    ASSERT_EQ(writer.Answer(), 'R');

    auto statement = Prepare("SELECT \"id\", \"c\" FROM \"o\" ORDER BY \"c\"");
    statement->SetWantLiveResult(false);
    std::unique_ptr<TZQBCursor> result(statement->Execute());
    ASSERT_NE(result, nullptr);
    ASSERT_FALSE(statement->GetLiveResult());
    result->First();
    std::vector<std::string> read = ReadOn(*result, 3);
    // The writer's lock time-out is far longer than this wait.
    ASSERT_TRUE(writer.Tell('w'));
    EXPECT_EQ(writer.Answer(5000), 'd') << "the writer waited for the reader";
    EXPECT_EQ(writer.Wait(), 0);
    const std::vector<std::string> rest = ReadOn(*result, size_t(kRows));
    read.insert(read.end(), rest.begin(), rest.end());
    EXPECT_EQ(read, expected);
    result->Last();
    zqbsessiondbtest::TCursorRow row(result.get());
    result->GetCurrentRow(row.get(), false);
    EXPECT_EQ(U8(row[u"id"]->AsString()), expected.back());
    EXPECT_EQ(result->GetRowCount(), kRows);
    // The table itself did change: a new execution shows it.
    EXPECT_EQ(Query("SELECT \"id\" FROM \"o\" ORDER BY \"c\"", u"id").front(), "100000");
  });
}

// The same reader's own session changes the table between two moves, outside
// and inside a transaction: the result it is reading stays as it was.
TEST_F(QueryRowsLocks, TheReadersOwnChangesBetweenMovesLeaveItsResultAlone) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    const std::vector<std::string> expected = CreateOrdered();
    auto statement = Prepare("SELECT \"id\", \"c\" FROM \"o\" ORDER BY \"c\"");
    statement->SetWantLiveResult(false);
    std::unique_ptr<TZQBCursor> result(statement->Execute());
    ASSERT_NE(result, nullptr);
    ASSERT_FALSE(statement->GetLiveResult());
    result->First();
    std::vector<std::string> read = ReadOn(*result, 3);
    Run("INSERT INTO \"o\" VALUES (100000, 'a')");
    Run("DELETE FROM \"o\" WHERE \"id\" = " + expected[size_t(kRows) - 5]);
    std::vector<std::string> more = ReadOn(*result, 100);
    read.insert(read.end(), more.begin(), more.end());
    Db().StartTransaction({u"o"}, 1000);
    Run("UPDATE \"o\" SET \"c\" = 'z' WHERE \"id\" = " + expected[size_t(kRows) - 50]);
    more = ReadOn(*result, 100);
    read.insert(read.end(), more.begin(), more.end());
    Db().Rollback();
    more = ReadOn(*result, size_t(kRows));
    read.insert(read.end(), more.begin(), more.end());
    EXPECT_EQ(read, expected);
    EXPECT_EQ(result->GetRowCount(), kRows);
  });
}

}  // namespace
