// Aggregates of integer columns that the index of the query's one condition
// holds (SUM, COUNT, MIN, MAX and AVG, several at once, COUNT(*) among them,
// expressions and DISTINCT over those columns): the values are read from the
// index keys the condition's seek walks, the plan says so, and each answer
// is the one the same condition gives row by row (the column plus 0 is no
// seek): with NULL
// values, conditions whose walks meet twice on a row, a descending composite
// index, BIGINT and SMALLINT columns, parameters across executions, the
// session's own uncommitted changes and another process's commit.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcursor.h"
#include "engine/local/execution/zqbquerymgr.h"
#include "engine/services/zqbenginemgr.h"
#include "tests/engine/local/execution/zqbstmtworld.h"
#include "tests/support/zqbforkedchild.h"

namespace {

using zqbstmttest::U8;

constexpr const char* kComputed = " was computed on the index ";
constexpr const char* kAllComputed = "The aggregates were computed on the index ";

class IndexSums : public zqbstmttest::TStatementWorld {
 protected:
  // "m": ids 1..2400; b = id mod 7 (NULL every 16th row), c = id x
  // 1,000,000,007 (past 32 bits), s = id mod 100 - 50; an index on b and one
  // on (c DESC, s).
  void CreateRows() {
    CreateTable(
        "CREATE TABLE \"m\" (\"id\" INTEGER, \"b\" INTEGER, \"c\" BIGINT, \"s\" SMALLINT, "
        "PRIMARY KEY (\"id\"))");
    Run("CREATE INDEX \"mb\" ON \"m\" (\"b\")");
    Run("CREATE INDEX \"mcs\" ON \"m\" (\"c\" DESC, \"s\")");
    Db().StartTransaction({}, 1000);
    auto insert = Prepare("INSERT INTO \"m\" VALUES (?, ?, ? * CAST(1000000007 AS BIGINT), ?)");
    auto insertNull = Prepare(
        "INSERT INTO \"m\" (\"id\", \"c\", \"s\") VALUES (?, ? * CAST(1000000007 AS BIGINT), ?)");
    for (int32_t id = 1; id <= 2400; ++id) {
      if (id % 16 == 0) {
        SetParams(*insertNull, {id, id, id % 100 - 50});
        Run(*insertNull);
      } else {
        SetParams(*insert, {id, id % 7, id, id % 100 - 50});
        Run(*insert);
      }
    }
    Db().Commit(false, false);
  }
  // The one value of the query's one-row result, and whether its plan says
  // the value came from an index without reading the rows (the MIN and
  // MAX of an index's leading column: reading the one row of the answer).
  std::string ValueOf(const std::string& Sql, bool& FromIndex) {
    auto statement = Prepare(Sql);
    statement->SetWantExecutionPlan(true);
    std::unique_ptr<TZQBCursor> result(statement->Execute());
    if (result == nullptr) return "no result";
    // The row's values, " | " between them.
    std::string row;
    size_t rows = 0;
    for (int32_t i = 0; i < result->CursorColumns()->Count(); ++i) {
      const std::vector<std::string> values =
          CursorColumn(*result, result->CursorColumns()->GetCursorColumn(i)->Name());
      rows = values.size();
      if (values.size() != 1) break;
      row += (i > 0 ? " | " : "") + values[0];
    }
    const std::string plan = U8(statement->ExecutionPlan());
    FromIndex = plan.find(kComputed) != std::string::npos ||
                plan.find(kAllComputed) != std::string::npos ||
                plan.find(" was found on the index ") != std::string::npos;
    return rows == 1 ? row : "rows: " + std::to_string(rows);
  }
  // Every aggregate of Column under Seek (through the index) against Scan
  // (row by row), alone and all of them at once.
  void ExpectSame(const std::string& Step, const std::string& Column, const std::string& Seek,
                  const std::string& Scan) {
    const std::string c = "\"" + Column + "\"";
    const std::string all = "COUNT(*), COUNT(" + c + "), SUM(" + c + "), MIN(" + c + "), MAX(" + c +
                            "), AVG(" + c + ")";
    for (const std::string& of : {"SUM(" + c + ")", "COUNT(" + c + ")", "MIN(" + c + ")",
                                  "MAX(" + c + ")", "AVG(" + c + ")", all}) {
      bool seekFromIndex = false;
      bool scanFromIndex = false;
      const std::string byIndex = ValueOf("SELECT " + of + " FROM \"m\" WHERE " + Seek, seekFromIndex);
      const std::string byRows = ValueOf("SELECT " + of + " FROM \"m\" WHERE " + Scan, scanFromIndex);
      EXPECT_EQ(byIndex, byRows) << Step << ": " << of << " " << Seek;
      EXPECT_TRUE(seekFromIndex) << Step << ": " << of << " " << Seek;
      EXPECT_FALSE(scanFromIndex) << Step << ": " << of << " " << Scan;
    }
  }
  void ExpectAllSame(const std::string& Step) {
    const std::pair<const char*, const char*> onB[] = {
        {"\"b\" BETWEEN 2 AND 4", "\"b\" + 0 BETWEEN 2 AND 4"},
        {"\"b\" BETWEEN 4 AND 2", "\"b\" + 0 BETWEEN 4 AND 2"},
        {"\"b\" = 3", "\"b\" + 0 = 3"},
        {"\"b\" = 9", "\"b\" + 0 = 9"},
        {"\"b\" < 2", "\"b\" + 0 < 2"},
        {"\"b\" >= 5", "\"b\" + 0 >= 5"},
        {"\"b\" <> 3", "\"b\" + 0 <> 3"},
        // Walks that meet on the same rows count each row once.
        {"\"b\" IN (1, 5, 1)", "\"b\" + 0 IN (1, 5, 1)"},
        {"\"b\" NOT BETWEEN 5 AND 2", "\"b\" + 0 NOT BETWEEN 5 AND 2"},
        {"\"b\" IS NULL", "\"b\" + 0 IS NULL"},
        {"\"b\" IS NOT NULL", "\"b\" + 0 IS NOT NULL"},
    };
    for (const auto& [seek, scan] : onB) ExpectSame(Step, "b", seek, scan);
    const std::string low = "CAST(500 AS BIGINT) * 1000000007";
    const std::string high = "CAST(1700 AS BIGINT) * 1000000007";
    ExpectSame(Step, "c", "\"c\" BETWEEN " + low + " AND " + high,
               "\"c\" + 0 BETWEEN " + low + " AND " + high);
    ExpectSame(Step, "s", "\"c\" > " + high, "\"c\" + 0 > " + high);
    ExpectSame(Step, "s", "\"c\" <= " + low, "\"c\" + 0 <= " + low);
  }
};

TEST_F(IndexSums, AggregatesOfAnIndexedColumnAreReadFromItsKeys) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateRows();
    ExpectAllSame("stored");
    Run("DELETE FROM \"m\" WHERE \"id\" BETWEEN 700 AND 1100");
    ExpectAllSame("after a delete");
    Db().StartTransaction({}, 1000);
    Run("UPDATE \"m\" SET \"b\" = 3, \"s\" = 7 WHERE \"id\" BETWEEN 1500 AND 1900");
    Run("DELETE FROM \"m\" WHERE \"id\" > 2300");
    Run("INSERT INTO \"m\" (\"id\", \"b\", \"c\", \"s\") VALUES (5000, 3, 5, 32000)");
    ExpectAllSame("inside a transaction");
    Db().Rollback();
    ExpectAllSame("after the rollback");
  });
}

TEST_F(IndexSums, ColumnsOutsideTheIndexReadTheRows) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateRows();
    struct TCase {
      const char* Sql;
      const char* Value;
      bool FromIndex;
    };
    const TCase cases[] = {
        {"SELECT SUM(DISTINCT \"b\") FROM \"m\" WHERE \"b\" > 3", "15", true},
        {"SELECT SUM(\"b\" + 1) FROM \"m\" WHERE \"b\" = 6", "2247", true},
        {"SELECT SUM(\"b\"), COUNT(*) FROM \"m\" WHERE \"b\" = 6", "1926 | 321", true},
        {"SELECT COUNT(*) * 2, MAX(\"b\") - MIN(\"b\") FROM \"m\" WHERE \"b\" >= 5", "1286 | 1",
         true},
        {"SELECT COUNT(*), SUM(\"s\") FROM \"m\" WHERE \"c\" <= CAST(20 AS BIGINT) * 1000000007",
         "20 | -790", true},
        {"SELECT SUM(\"b\"), COUNT(*) FROM \"m\" WHERE \"b\" = 6 HAVING COUNT(*) > 300",
         "1926 | 321", true},
        // A column or a condition outside the index.
        {"SELECT SUM(\"id\") FROM \"m\" WHERE \"b\" = 0 AND \"id\" < 30", "70", false},
        {"SELECT SUM(\"s\") FROM \"m\" WHERE \"b\" = 6", "-249", false},
        {"SELECT COUNT(*), SUM(\"id\") FROM \"m\" WHERE \"b\" = 6", "321 | 385701", false},
        {"SELECT COUNT(*), MAX(\"c\") FROM \"m\" WHERE \"b\" = 6 OR \"b\" = 5", "643 | 2399000016793", false},
    };
    for (const TCase& c : cases) {
      bool fromIndex = !c.FromIndex;
      EXPECT_EQ(ValueOf(c.Sql, fromIndex), c.Value) << c.Sql;
      EXPECT_EQ(fromIndex, c.FromIndex) << c.Sql;
    }
  });
}

TEST_F(IndexSums, ParametersAndAnotherProcesssCommit) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateRows();
    auto sum = Prepare("SELECT SUM(\"b\") AS \"v\" FROM \"m\" WHERE \"b\" BETWEEN ? AND ?");
    auto scan = Prepare("SELECT SUM(\"b\") AS \"v\" FROM \"m\" WHERE \"b\" + 0 BETWEEN ? AND ?");
    auto both = [&](int32_t Low, int32_t High) {
      SetParams(*sum, {Low, High});
      SetParams(*scan, {Low, High});
      std::unique_ptr<TZQBCursor> a(sum->Execute());
      std::unique_ptr<TZQBCursor> b(scan->Execute());
      const std::vector<std::string> byIndex = CursorColumn(*a, u"v");
      EXPECT_EQ(byIndex, CursorColumn(*b, u"v")) << Low << ".." << High;
      return byIndex.size() == 1 ? byIndex[0] : std::string("?");
    };
    for (const auto& [low, high] : {std::pair{0, 6}, {3, 3}, {6, 0}, {5, 6}, {7, 9}, {1, 2}})
      both(low, high);
    EXPECT_EQ(both(6, 6), "1926");

    const std::string folder = Path("");
    zqbtest::TForkedChild writer;
    ASSERT_TRUE(writer.Start([&]() -> int {
      writer.CloseInheritedFiles();
      std::unique_ptr<TZQBEngineManager> engine;
      std::unique_ptr<zqbsessiondbtest::TSessionDb> world = OpenWorld(engine, folder, u"Writer");
      world->Database->StartTransaction({}, 1000);
      TZQBLocalStatementManager insert(world->Database);
      insert.Prepare(u"INSERT INTO \"m\" (\"id\", \"b\") VALUES (9001, 6), (9002, 6), (9003, 2)");
      delete insert.Execute();
      if (insert.AffectedRowCount() != 3) return 2;
      writer.Report('i');
      if (writer.Listen() != 'c') return 3;
      world->Database->Commit(false, false);
      writer.Report('d');
      return 0;
    }));
    ASSERT_EQ(writer.Answer(), 'i');
    EXPECT_EQ(both(6, 6), "1926");
    ASSERT_TRUE(writer.Tell('c'));
    ASSERT_EQ(writer.Answer(), 'd');
    ASSERT_EQ(writer.Wait(), 0);
    EXPECT_EQ(both(6, 6), "1938");
    both(2, 2);
  });
}

}  // namespace
