// COUNT(*), MIN and MAX of one table whose condition one index seek answers:
// the rows are counted (the ends found) on the index walk, the plan says so, and the count is the one a
// filter gives: the session's own uncommitted changes are in it, another
// process's only once committed. One-row results keep their files in memory,
// larger ones write theirs to the temporary tables' folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalog/zqbcursor.h"
#include "engine/local/execution/zqbquerymgr.h"
#include "engine/services/zqbenginemgr.h"
#include "engine/services/zqbenginesettings.h"
#include "tests/engine/local/execution/zqbstmtworld.h"
#include "tests/support/zqbforkedchild.h"

namespace {

using zqbstmttest::U16;
using zqbstmttest::U8;

class IndexCounts : public zqbstmttest::TStatementWorld {
 protected:
  // "t": ids 1..20, b = id mod 10 (b 3 and 4 twice each), an index on b.
  void CreateNumbers() {
    CreateTable("CREATE TABLE \"t\" (\"id\" INTEGER, \"b\" INTEGER, PRIMARY KEY (\"id\"))");
    Run("CREATE INDEX \"ib\" ON \"t\" (\"b\")");
    std::string values;
    for (int32_t id = 1; id <= 20; ++id)
      values += (id > 1 ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(id % 10) + ")";
    Run("INSERT INTO \"t\" VALUES " + values);
  }
  // The one value of a one-row result.
  static std::string CountOf(TZQBLocalStatementManager& Statement, int32_t Low, int32_t High) {
    SetParams(Statement, {Low, High});
    std::unique_ptr<TZQBCursor> result(Statement.Execute());
    if (result == nullptr) return "no result";
    const std::vector<std::string> values = CursorColumn(*result, result->CursorColumns()
                                                                     ->GetCursorColumn(0)
                                                                     ->Name());
    return values.size() == 1 ? values[0] : "rows: " + std::to_string(values.size());
  }
  // The files of the temporary tables' folder.
  std::vector<std::string> TemporaryFiles() {
    std::vector<std::string> names;
    const std::filesystem::path folder(U8(Engine->Settings().TempTablesPath()));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
      names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST_F(IndexCounts, ThePlanSaysWhatTheIndexAnswered) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateNumbers();
    struct TCase {
      const char* Select;
      const char* Where;
      const char* Count;
      const char* Line;  // the plan's line, nullptr: none
    };
    const char* const counted = "The rows were counted on the index t.";
    const char* const min = "The MIN was found on the index t.ib";
    const char* const max = "The MAX was found on the index t.ib";
    const TCase cases[] = {
        {"COUNT(*)", "\"b\" BETWEEN 3 AND 4", "4", counted},
        {"COUNT(*)", "\"b\" = 7", "2", counted},
        {"COUNT(*)", "\"b\" IN (1, 2, 11)", "4", counted},
        {"COUNT(*)", "\"id\" > 15", "5", counted},
        {"MIN(\"b\")", "\"b\" BETWEEN 3 AND 6", "3", min},
        {"MAX(\"b\")", "\"b\" BETWEEN 3 AND 6", "6", max},
        {"MAX(\"b\")", "\"b\" < 5", "4", max},
        {"MIN(\"b\")", "\"b\" > 20", "NULL", min},
        // Two conditions, one no index serves, several walks, another
        // column: the filter decides.
        {"COUNT(*)", "\"b\" = 3 AND \"id\" > 10", "1", nullptr},
        {"COUNT(*)", "\"b\" + 1 = 4", "2", nullptr},
        {"MIN(\"b\")", "\"b\" IN (4, 2)", "2", nullptr},
        {"MAX(\"id\")", "\"b\" = 3", "13", nullptr},
    };
    for (const TCase& c : cases) {
      auto statement = Prepare(std::string("SELECT ") + c.Select + " FROM \"t\" WHERE " + c.Where);
      statement->SetWantExecutionPlan(true);
      std::unique_ptr<TZQBCursor> result(statement->Execute());
      ASSERT_NE(result, nullptr) << c.Where;
      EXPECT_EQ(CursorColumn(*result, result->CursorColumns()->GetCursorColumn(0)->Name()),
                (std::vector<std::string>{c.Count}))
          << c.Where;
      const std::string plan = U8(statement->ExecutionPlan());
      for (const char* line : {counted, min, max})
        EXPECT_EQ(plan.find(line) != std::string::npos, c.Line == line)
            << c.Select << " " << c.Where << "\n"
            << plan;
    }
  });
}

TEST_F(IndexCounts, TheCountSeesTheSessionsUncommittedChangesAndAnotherProcesssOnceCommitted) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateNumbers();
    auto count = Prepare("SELECT COUNT(*) FROM \"t\" WHERE \"b\" BETWEEN ? AND ?");
    EXPECT_EQ(CountOf(*count, 3, 4), "4");
    EXPECT_EQ(CountOf(*count, 5, 4), "0");

    // This session's transaction: its rows count before the commit, and
    // no more after a rollback.
    Db().StartTransaction({}, 1000);
    Run("INSERT INTO \"t\" VALUES (21, 3), (22, 4), (23, 9)");
    Run("DELETE FROM \"t\" WHERE \"id\" = 3");
    EXPECT_EQ(CountOf(*count, 3, 4), "5");
    Db().Rollback();
    EXPECT_EQ(CountOf(*count, 3, 4), "4");

    // Another process: rows inserted in its open transaction do not count
    // until it commits.
    const std::string folder = Path("");
    zqbtest::TForkedChild writer;
    ASSERT_TRUE(writer.Start([&]() -> int {
      writer.CloseInheritedFiles();
      std::unique_ptr<TZQBEngineManager> engine;
      std::unique_ptr<zqbsessiondbtest::TSessionDb> world = OpenWorld(engine, folder, u"Writer");
      world->Database->StartTransaction({}, 1000);
      TZQBLocalStatementManager insert(world->Database);
      insert.Prepare(u"INSERT INTO \"t\" VALUES (31, 3), (32, 3), (33, 8)");
      delete insert.Execute();
      if (insert.AffectedRowCount() != 3) return 2;
      writer.Report('i');
      if (writer.Listen() != 'c') return 3;
      world->Database->Commit(false, false);
      writer.Report('d');
      return 0;
    }));
    ASSERT_EQ(writer.Answer(), 'i');
    EXPECT_EQ(CountOf(*count, 3, 4), "4");
    ASSERT_TRUE(writer.Tell('c'));
    ASSERT_EQ(writer.Answer(), 'd');
    ASSERT_EQ(writer.Wait(), 0);
    EXPECT_EQ(CountOf(*count, 3, 4), "6");
    EXPECT_EQ(CountOf(*count, 8, 8), "3");
  });
}

// Keys of a thousand rows each run over several leaves: the walk takes the
// rows of a key entry at once. Every condition counts what the same
// condition counts row by row (b + 0 is no seek), also with NULL keys, rows
// deleted and rows added in an open transaction.
TEST_F(IndexCounts, KeysOverManyLeavesCountAsTheirRowsDo) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateTable("CREATE TABLE \"m\" (\"id\" INTEGER, \"b\" INTEGER, PRIMARY KEY (\"id\"))");
    Run("CREATE INDEX \"mb\" ON \"m\" (\"b\")");
    auto insert = Prepare("INSERT INTO \"m\" VALUES (?, ?)");
    auto insertNull = Prepare("INSERT INTO \"m\" (\"id\") VALUES (?)");
    Db().StartTransaction({}, 1000);
    for (int32_t id = 1; id <= 3200; ++id) {
      if (id % 16 == 0) {
        SetParams(*insertNull, {id});
        Run(*insertNull);
      } else {
        SetParams(*insert, {id, id % 3});
        Run(*insert);
      }
    }
    Db().Commit(false, false);
    // The condition on the index, and the same one that no index serves.
    const std::pair<const char*, const char*> conditions[] = {
        {"\"b\" BETWEEN 0 AND 1", "\"b\" + 0 BETWEEN 0 AND 1"},
        {"\"b\" BETWEEN 1 AND 1", "\"b\" + 0 BETWEEN 1 AND 1"},
        {"\"b\" BETWEEN 2 AND 0", "\"b\" + 0 BETWEEN 2 AND 0"},
        {"\"b\" = 2", "\"b\" + 0 = 2"},
        {"\"b\" < 2", "\"b\" + 0 < 2"},
        {"\"b\" <= 1", "\"b\" + 0 <= 1"},
        {"\"b\" > 0", "\"b\" + 0 > 0"},
        {"\"b\" >= 2", "\"b\" + 0 >= 2"},
        {"\"b\" <> 1", "\"b\" + 0 <> 1"},
        {"\"b\" NOT BETWEEN 1 AND 1", "\"b\" + 0 NOT BETWEEN 1 AND 1"},
        {"\"b\" IN (0, 2)", "\"b\" + 0 IN (0, 2)"},
        {"\"b\" IS NULL", "\"b\" + 0 IS NULL"},
        {"\"b\" IS NOT NULL", "\"b\" + 0 IS NOT NULL"},
    };
    auto same = [&](const char* Step) {
      for (const auto& [seek, scan] : conditions) {
        auto counted = Prepare(std::string("SELECT COUNT(*) FROM \"m\" WHERE ") + seek);
        counted->SetWantExecutionPlan(true);
        std::unique_ptr<TZQBCursor> result(counted->Execute());
        ASSERT_NE(result, nullptr);
        const std::vector<std::string> byIndex =
            CursorColumn(*result, result->CursorColumns()->GetCursorColumn(0)->Name());
        EXPECT_NE(U8(counted->ExecutionPlan()).find("The rows were counted on the index m.mb"),
                  std::string::npos)
            << Step << ": " << seek;
        EXPECT_EQ(byIndex,
                  Query(std::string("SELECT COUNT(*) AS \"n\" FROM \"m\" WHERE ") + scan, u"n"))
            << Step << ": " << seek;
      }
    };
    same("stored");
    Run("DELETE FROM \"m\" WHERE \"id\" BETWEEN 700 AND 1500");
    same("after a delete");
    Db().StartTransaction({}, 1000);
    Run("UPDATE \"m\" SET \"b\" = 1 WHERE \"id\" BETWEEN 2000 AND 2600");
    Run("DELETE FROM \"m\" WHERE \"id\" > 3000");
    same("inside a transaction");
    Db().Rollback();
    same("after the rollback");
  });
}

TEST_F(IndexCounts, ASmallResultWritesNoFileOnePastTheMemoryBoundDoes) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    // A folder of this test's own: no other test's files come and go in it.
    // (set before the engine opens).
    const std::string folder = Path("temporary");
    std::filesystem::create_directories(folder);
    World.reset();
    Engine.reset();
    Engine = std::make_unique<TZQBEngineManager>();
    Engine->Settings().SetConfigPath(U16(Path("")));
    Engine->Settings().SetTempTablesPath(U16(folder));
    Engine->Open();
    World = std::make_unique<zqbsessiondbtest::TSessionDb>(*Engine);
    CreateNumbers();
    const std::vector<std::string> before = TemporaryFiles();
    auto newFiles = [&] {
      std::vector<std::string> now = TemporaryFiles();
      std::vector<std::string> added;
      for (const std::string& name : now)
        if (std::find(before.begin(), before.end(), name) == before.end()) added.push_back(name);
      return added;
    };
    {
      auto one = Prepare("SELECT COUNT(*), MAX(\"b\") FROM \"t\" WHERE \"id\" > 5");
      std::unique_ptr<TZQBCursor> result(one->Execute());
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(result->GetRowCount(), 1);
      EXPECT_EQ(CursorColumn(*result, result->CursorColumns()->GetCursorColumn(0)->Name()),
                (std::vector<std::string>{"15"}));
      EXPECT_EQ(newFiles(), std::vector<std::string>{});
    }
    {
      auto many = Prepare("SELECT \"id\" * 2 AS \"d\" FROM \"t\" WHERE \"b\" < 5");
      std::unique_ptr<TZQBCursor> result(many->Execute());
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(result->GetRowCount(), 10);
      std::vector<std::string> doubled = CursorColumn(*result, u"d");
      std::sort(doubled.begin(), doubled.end());
      EXPECT_EQ(doubled,
                (std::vector<std::string>{"2", "20", "22", "24", "26", "28", "4", "40", "6", "8"}));
      EXPECT_EQ(newFiles(), std::vector<std::string>{});
    }
    {
      // 8,000 rows of 1,000 characters: past what a result keeps in memory,
      // so its rows go to a file of the folder, with the same rows read back,
      // and the file goes with the result.
      auto large = Prepare(
          "SELECT \"a\".\"id\" AS \"i\", CAST(\"b\".\"id\" AS VARCHAR(1000)) AS \"w\" "
          "FROM \"t\" \"a\", \"t\" \"b\", \"t\" \"c\" ORDER BY 1, 2");
      std::unique_ptr<TZQBCursor> result(large->Execute());
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(result->GetRowCount(), 8000);
      EXPECT_FALSE(newFiles().empty());
      const std::vector<std::string> ids = CursorColumn(*result, u"i");
      ASSERT_EQ(ids.size(), 8000u);
      EXPECT_EQ(ids.front(), "1");
      EXPECT_EQ(ids[399], "1");
      EXPECT_EQ(ids[400], "2");
      EXPECT_EQ(ids.back(), "20");
    }
    EXPECT_EQ(newFiles(), std::vector<std::string>{});
  });
}

}  // namespace
