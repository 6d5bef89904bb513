// A transaction's changed pages past the engine's DeferredWriteLimit (set to
// a few pages here) move to the table files' spill files: the transaction
// reads its own rows as before, a failed statement leaves them as they were
// before it, the commit puts them in the table through the journal and a
// rollback forgets them; no spill file outlives its transaction's process.
// A child killed in the middle of a large spilled transaction (or of its
// commit) leaves the table as before the transaction, or as after a commit
// whose record the journal holds, and verification finds nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/local/files/zqbjournal.h"
#include "engine/local/files/zqbtablefile.h"
#include "tests/engine/local/execution/zqbkillpoint.h"
#include "tests/engine/local/execution/zqbstmtworld.h"
#include "tests/support/zqbforkedchild.h"

namespace zqbspill_test {

namespace {

using Strings = std::vector<std::string>;
using zqbstmttest::U16;
using zqbstmttest::U8;

using namespace zqbkilltest;

// A few row buffers and index pages.
constexpr int64_t kSmallLimit = 8192;
constexpr int32_t kRowsBefore = 600;

// The spill files in Folder.
int32_t SpillFiles(const std::string& Folder) {
  int32_t count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(Folder, ec))
    count += entry.path().extension() == ".ZQBSpl";
  return count;
}

// "INSERT INTO t VALUES ..." of the rows First .. Last (v = id, name from id).
std::string InsertRows(int32_t First, int32_t Last) {
  std::string values;
  for (int32_t k = First; k <= Last; ++k)
    values += (k > First ? ", (" : "(") + std::to_string(k) + ", " + std::to_string(k) +
              ", 'name" + std::to_string(k) + "')";
  return "INSERT INTO \"t\" VALUES " + values;
}

class Spill : public zqbstmttest::TStatementWorld {
 protected:
  void SetUp() override {
    zqbstmttest::TStatementWorld::SetUp();
    Session().Settings().SetDeferredWriteLimit(kSmallLimit);
    CreateTable(
        "CREATE TABLE \"t\" (\"id\" INTEGER, \"v\" INTEGER, \"name\" VARCHAR(30), "
        "PRIMARY KEY (\"id\"), UNIQUE (\"v\"))");
    for (int32_t i = 1; i <= kRowsBefore; i += 200) Run(InsertRows(i, i + 199));
  }
  std::string Folder() { return Path("db"); }
  // The findings of a verification of Table; empty when it found nothing.
  std::string Findings(const std::u16string& Table) {
    std::string lines;
    Session().SetOnLogMessage([&](const std::u16string& Line) {
      if (Line.find(u"Verification error") != std::u16string::npos) lines += U8(Line) + "\n";
    });
    const bool damaged = Db().VerifyTable(Table, false);
    Session().SetOnLogMessage(nullptr);
    return damaged && lines.empty() ? "damaged" : lines;
  }
  std::string One(const std::string& Text) {
    const Strings rows = zqbsessiondbtest::QueryRows(Db(), U16(Text));
    return rows.size() == 1 ? rows[0] : "rows: " + std::to_string(rows.size());
  }
  // COUNT, SUM(v), the name of id 7 and of the last id, by key and by scan.
  std::string Summary(int32_t LastId) {
    return One("SELECT COUNT(*) FROM \"t\"") + " " +
           One("SELECT SUM(\"v\") FROM \"t\"") + " " +
           One("SELECT \"name\" FROM \"t\" WHERE \"id\" = 7") + " " +
           One("SELECT \"name\" FROM \"t\" WHERE \"id\" = " + std::to_string(LastId)) +
           " " + One("SELECT COUNT(*) FROM \"t\" WHERE \"name\" LIKE 'changed%'");
  }
};

struct TEndCase {
  const char* Name;
  bool Commit;
};

class SpillEnd : public Spill, public ::testing::WithParamInterface<TEndCase> {};

// Inserts, updates (of rows on disk and of rows spilled) and deletes in one
// transaction, read back inside it; then the commit keeps them all and a
// rollback none, in this session and the next.
TEST_P(SpillEnd, TheTransactionReadsItsOwnSpilledRowsAndItsEndKeepsOrForgetsThem) {
  const std::string before = Summary(kRowsBefore);
  EXPECT_EQ(before, "600 180300 name7 name600 0");
  Db().StartTransaction({}, 1000);
  for (int32_t i = kRowsBefore + 1; i <= 4000; i += 200) Run(InsertRows(i, i + 199));
  EXPECT_GE(SpillFiles(Folder()), 1) << "nothing was spilled";
  // Rows on disk and rows spilled, changed and read again.
  EXPECT_EQ(Run("UPDATE \"t\" SET \"name\" = 'changed' || \"name\" WHERE \"id\" BETWEEN 5 AND 9 "
                "OR \"id\" BETWEEN 1000 AND 1009"),
            15);
  EXPECT_EQ(Run("DELETE FROM \"t\" WHERE \"id\" BETWEEN 2001 AND 2100"), 100);
  const std::string inside = Summary(4000);
  // 3900 rows; the sum of 1..4000 less that of 2001..2100.
  EXPECT_EQ(inside, "3900 7796950 changedname7 name4000 15");
  // In key order and by the unique index, every row of a range.
  EXPECT_EQ(zqbsessiondbtest::QueryRows(Db(), u"SELECT \"id\" FROM \"t\" WHERE \"v\" BETWEEN 1995 AND 2105"),
            (Strings{"1995", "1996", "1997", "1998", "1999", "2000", "2101", "2102", "2103",
                     "2104", "2105"}));
  if (GetParam().Commit)
    Db().Commit(false, false);
  else
    Db().Rollback();
  const std::string expected = GetParam().Commit ? inside : before;
  EXPECT_EQ(SpillFiles(Folder()), 0) << "the spill outlived its transaction";
  EXPECT_EQ(Summary(GetParam().Commit ? 4000 : kRowsBefore), expected);
  EXPECT_EQ(Findings(u"t"), "");
  Reopen();
  EXPECT_EQ(Summary(GetParam().Commit ? 4000 : kRowsBefore), expected);
  EXPECT_EQ(Findings(u"t"), "");
}

INSTANTIATE_TEST_SUITE_P(Ends, SpillEnd,
                         ::testing::Values(TEndCase{"Commit", true}, TEndCase{"Rollback", false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Statements that fail after they changed many rows (spilled within the
// statement and before it) leave the transaction's rows as they were before
// the statement; the transaction goes on and commits them.
TEST_F(Spill, AFailedStatementPutsBackItsSpilledChangesAndTheTransactionCommitsTheRest) {
  Db().StartTransaction({}, 1000);
  for (int32_t i = kRowsBefore + 1; i <= 3000; i += 200) Run(InsertRows(i, i + 199));
  ASSERT_GE(SpillFiles(Folder()), 1);
  const std::string before = Summary(3000);
  EXPECT_EQ(before, "3000 4501500 name7 name3000 0");
  // 500 new rows, the last of them a duplicate key: none stays.
  EXPECT_ANY_THROW(Run(InsertRows(3001, 3499) + ", (17, 99999, 'again')"));
  // Every row's v moved, until two rows meet on one value: none moved.
  EXPECT_ANY_THROW(Run("UPDATE \"t\" SET \"name\" = 'changed', \"v\" = CASE WHEN \"id\" = 3000 "
                       "THEN 1000001 ELSE \"v\" + 1000000 END"));
  EXPECT_EQ(Summary(3000), before);
  EXPECT_EQ(One("SELECT COUNT(*) FROM \"t\" WHERE \"id\" > 3000"), "0");
  // The transaction goes on from there.
  Run(InsertRows(3001, 3100));
  Db().Commit(false, false);
  EXPECT_EQ(Summary(3100), "3100 4806550 name7 name3100 0");
  EXPECT_EQ(Findings(u"t"), "");
  Reopen();
  EXPECT_EQ(Summary(3100), "3100 4806550 name7 name3100 0");
  EXPECT_EQ(Findings(u"t"), "");
}

// ---- kill -9 ------------------------------------------------------------------------

struct TKillCase {
  const char* Name;
  // The named point of the commit the child stops at; empty: it is killed
  // in the middle of its inserts, spilled.
  const char* Point;
  // Whether the table then holds the transaction (the commit's record is
  // whole in the journal).
  bool Committed;
};

class SpillKill : public Spill, public ::testing::WithParamInterface<TKillCase> {
 protected:
  void SetUp() override {
#ifdef NDEBUG
    GTEST_SKIP() << "the named points these rounds stop at are compiled out of a release build";
#endif
    Spill::SetUp();
  }
};

constexpr int32_t kKillRows = 12000;

TEST_P(SpillKill, TheTableIsAsBeforeTheTransactionOrAsAfterItsCommit) {
  const TKillCase& c = GetParam();
  const std::string before = Summary(kRowsBefore);
  World.reset();
  const std::string folder = Path("");
  const std::string point = c.Point;
  zqbtest::TForkedChild child;
  ASSERT_TRUE(child.Start([&] {
    child.CloseInheritedFiles();
    std::unique_ptr<TZQBEngineManager> engine;
    std::unique_ptr<zqbsessiondbtest::TSessionDb> world = OpenWorld(engine, folder, u"Spiller");
    world->Session->Settings().SetDeferredWriteLimit(kSmallLimit);
    GChild = &child;
    GPoint = point;
    GOccurrence = 1;
    GSeen = 0;
    SetJournalSyncPointHook(StopAt);
    world->Database->StartTransaction({}, 1000);
    for (int32_t i = kRowsBefore + 1; i <= kKillRows; i += 200) {
      TZQBLocalStatementManager insert(world->Database);
      insert.Prepare(U16(InsertRows(i, i + 199)));
      delete insert.Execute();
      // Half way, with pages spilled: the parent may kill now.
      if (point.empty() && i > kKillRows / 2 && SpillFiles(folder + "db") > 0) {
        child.Report('S');
        child.Hold();
      }
    }
    world->Database->Commit(false, false);
    child.Report('D');
    return 0;
  }));
  const char answer = child.Answer(120000);
  ASSERT_EQ(answer, 'S') << "the child never reached its stop";
  child.Kill();
  child.Wait();

  SCOPED_TRACE(Listing(folder + "db"));
  World = std::make_unique<zqbsessiondbtest::TSessionDb>(*Engine);
  // The killed process's spill files are never read: the table is as its
  // files and the journal say.
  if (c.Committed) {
    const int64_t n = kKillRows;
    EXPECT_EQ(Summary(kKillRows), std::to_string(n) + " " + std::to_string(n * (n + 1) / 2) +
                                      " name7 name" + std::to_string(n) + " 0");
  } else {
    EXPECT_EQ(Summary(kRowsBefore), before);
  }
  EXPECT_EQ(Findings(u"t"), "");
  // The table takes a transaction again.
  Db().StartTransaction({}, 1000);
  Run(InsertRows(50001, 50100));
  Db().Commit(false, false);
  EXPECT_EQ(One("SELECT COUNT(*) FROM \"t\" WHERE \"id\" > 50000"), "100");
  EXPECT_EQ(Findings(u"t"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Points, SpillKill,
    ::testing::Values(TKillCase{"InTheInserts", "", false},
                      TKillCase{"RecordAppended", "journal:appended", true},
                      TKillCase{"BetweenFiles", "journal:between-files", true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace

}  // namespace zqbspill_test
