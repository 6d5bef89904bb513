// Query result rows: one table of queries with their expected rows over the
// execution world (zqbexecworld.h) and a fixed data set: joins of every kind,
// GROUP BY, HAVING, DISTINCT, ORDER BY (ascending, descending, by position),
// the set operations with and without ALL, RANGE, and the one-row results.
// Every query runs into a result table (no live result).
//
//   c  (1, Anna, Paris) (2, Bert, Lyon) (3, Cleo, Paris)
//   d  (1, 1) (2, 1) (3, 1) (4, 2) (5, 9) (6, NULL)      d.a refers to c.id
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqbconv.h"
#include "engine/local/execution/zqbquerymgr.h"
#include "tests/engine/local/execution/zqbexecworld.h"

namespace zqbexectest {
namespace {

// One query with the rows it must give. Name doubles as the trace text and as the suffix of the
// generated test name, so it must be unique and hold only letters, digits and underscores.
struct TRowsCase {
  const char* Name;
  const char16_t* Text;
  // One string per row, its columns joined by commas and a null written as NULL: "Cleo,NULL" is a
  // row of two columns. An empty list means that the query must give no rows.
  std::vector<std::string> Rows;
  // The rows come in this order (ORDER BY, GROUP BY); else any order.
  bool Ordered;
};

// The table is a local static because INSTANTIATE_TEST_SUITE_P below calls this function while
// static objects are being initialised; building it on first use makes it independent of that
// order.
const std::vector<TRowsCase>& Cases() {
  // Most expected rows follow from d.a = {1, 1, 1, 2, 9, NULL}. EXCEPT ALL with c.id {1, 2, 3}
  // takes away one 1 and the 2 and leaves 1, 1, 9, NULL, while plain EXCEPT drops every 1 and
  // leaves 9, NULL. In GroupBySum the group of a = 1 holds the ids 1, 2 and 3, hence "1,3,6", and
  // the NULL group comes first. Changing a row in InsertData means working out these lists again.
  static const std::vector<TRowsCase> cases = {
      {"InnerJoin",
       u"SELECT \"c\".\"name\", \"d\".\"id\" FROM \"c\" INNER JOIN \"d\" ON \"d\".\"a\" = "
       u"\"c\".\"id\" ORDER BY 2",
       {"Anna,1", "Anna,2", "Anna,3", "Bert,4"},
       true},
      {"LeftOuterJoinKeepsUnmatchedRowWithNulls",
       u"SELECT \"c\".\"name\", \"d\".\"id\" FROM \"c\" LEFT OUTER JOIN \"d\" ON \"d\".\"a\" = "
       u"\"c\".\"id\"",
       {"Anna,1", "Anna,2", "Anna,3", "Bert,4", "Cleo,NULL"},
       false},
      {"RightOuterJoinKeepsUnmatchedRowWithNulls",
       u"SELECT \"c\".\"name\", \"d\".\"id\" FROM \"c\" RIGHT OUTER JOIN \"d\" ON \"d\".\"a\" = "
       u"\"c\".\"id\"",
       {"Anna,1", "Anna,2", "Anna,3", "Bert,4", "NULL,5", "NULL,6"},
       false},
      {"CrossJoinGivesEveryCombination",
       u"SELECT \"c\".\"id\", \"d\".\"id\" FROM \"c\", \"d\" WHERE \"d\".\"id\" < 3",
       {"1,1", "1,2", "2,1", "2,2", "3,1", "3,2"},
       false},
      {"CommaJoinWithConditionOnOneTable",
       u"SELECT \"c\".\"id\", \"d\".\"id\" FROM \"c\", \"d\" WHERE \"c\".\"id\" = 2 AND "
       u"\"d\".\"a\" = 1",
       {"2,1", "2,2", "2,3"},
       false},
      {"WhereOverJoinedColumns",
       u"SELECT \"d\".\"id\" FROM \"c\" INNER JOIN \"d\" ON \"d\".\"a\" = \"c\".\"id\" WHERE "
       u"\"c\".\"city\" = 'Paris' AND \"d\".\"id\" > 1",
       {"2", "3"},
       false},
      {"GroupByOrdersByTheGroups", u"SELECT \"city\" FROM \"c\" GROUP BY \"city\"",
       {"Lyon", "Paris"}, true},
      {"HavingDropsFailingGroups",
       u"SELECT \"city\" FROM \"c\" GROUP BY \"city\" HAVING \"city\" <> 'Lyon'", {"Paris"}, true},
      {"Distinct", u"SELECT DISTINCT \"city\" FROM \"c\"", {"Lyon", "Paris"}, false},
      {"DistinctOverJoin",
       u"SELECT DISTINCT \"c\".\"name\" FROM \"c\" INNER JOIN \"d\" ON \"d\".\"a\" = \"c\".\"id\"",
       {"Anna", "Bert"}, false},
      {"OrderByAscending", u"SELECT \"name\" FROM \"c\" ORDER BY \"name\" ASC",
       {"Anna", "Bert", "Cleo"}, true},
      {"OrderByDescending", u"SELECT \"name\" FROM \"c\" ORDER BY \"name\" DESC",
       {"Cleo", "Bert", "Anna"}, true},
      {"OrderByTwoColumns", u"SELECT \"name\", \"city\" FROM \"c\" ORDER BY \"city\", \"name\" DESC",
       {"Bert,Lyon", "Cleo,Paris", "Anna,Paris"}, true},
      {"OrderByAHiddenColumn", u"SELECT \"name\" FROM \"c\" ORDER BY \"id\" DESC",
       {"Cleo", "Bert", "Anna"}, true},
      {"Union",
       u"SELECT \"a\" FROM \"d\" WHERE \"a\" < 3 UNION SELECT \"id\" FROM \"c\" WHERE \"id\" = 1",
       {"1", "2"}, false},
      {"UnionAll",
       u"SELECT \"a\" FROM \"d\" WHERE \"a\" < 3 UNION ALL SELECT \"id\" FROM \"c\" WHERE "
       u"\"id\" = 1",
       {"1", "1", "1", "1", "2"}, false},
      {"Intersect",
       u"SELECT \"a\" FROM \"d\" WHERE \"a\" < 3 INTERSECT SELECT \"id\" FROM \"c\" WHERE "
       u"\"id\" = 1",
       {"1"}, false},
      // Each input row keeps at most one equal row: {1,1,1,2} and {1} give {1}.
      {"IntersectAllMatchesEachInputRowOnce",
       u"SELECT \"a\" FROM \"d\" WHERE \"a\" < 3 INTERSECT ALL SELECT \"id\" FROM \"c\" WHERE "
       u"\"id\" = 1",
       {"1"}, false},
      {"IntersectAllKeepsAsManyAsBothHave",
       u"SELECT \"a\" FROM \"d\" WHERE \"a\" < 3 INTERSECT ALL SELECT \"a\" FROM \"d\" WHERE "
       u"\"id\" < 3",
       {"1", "1"}, false},
      {"Except",
       u"SELECT \"a\" FROM \"d\" WHERE \"a\" < 3 EXCEPT SELECT \"id\" FROM \"c\" WHERE \"id\" = 1",
       {"2"}, false},
      {"ExceptAllRemovesOneOccurrencePerInputRow",
       u"SELECT \"a\" FROM \"d\" WHERE \"a\" < 3 EXCEPT ALL SELECT \"id\" FROM \"c\" WHERE "
       u"\"id\" = 1",
       {"1", "1", "2"}, false},
      // d.a is {1, 1, 1, 2, 9, NULL}, c.id {1, 2, 3}.
      {"UnionOfWholeTables", u"SELECT \"a\" FROM \"d\" UNION SELECT \"id\" FROM \"c\"",
       {"1", "2", "3", "9", "NULL"}, false},
      {"UnionAllOfWholeTables", u"SELECT \"a\" FROM \"d\" UNION ALL SELECT \"id\" FROM \"c\"",
       {"1", "1", "1", "2", "9", "NULL", "1", "2", "3"}, false},
      {"IntersectAllOfWholeTables",
       u"SELECT \"a\" FROM \"d\" INTERSECT ALL SELECT \"id\" FROM \"c\"", {"1", "2"}, false},
      {"IntersectOfWholeTables", u"SELECT \"a\" FROM \"d\" INTERSECT SELECT \"id\" FROM \"c\"",
       {"1", "2"}, false},
      {"ExceptAllOfWholeTables", u"SELECT \"a\" FROM \"d\" EXCEPT ALL SELECT \"id\" FROM \"c\"",
       {"1", "1", "9", "NULL"}, false},
      {"ExceptOfWholeTables", u"SELECT \"a\" FROM \"d\" EXCEPT SELECT \"id\" FROM \"c\"",
       {"9", "NULL"}, false},
      {"RangeLimitsAnUnorderedResult", u"SELECT \"id\" FROM \"d\" RANGE 1 TO 2", {"1", "2"},
       false},
      {"CountStarReadsTheFilteredRowCount", u"SELECT COUNT(*) FROM \"d\" WHERE \"id\" > 2", {"4"},
       false},
      // No row combination: COUNT gives 0, SUM and MAX NULL.
      {"AggregatesOverNoRowsGiveCountZeroAndNulls",
       u"SELECT COUNT(*), SUM(\"a\"), MAX(\"a\") FROM \"d\" WHERE \"id\" > 100", {"0,NULL,NULL"},
       false},
      // MAX of an indexed column read from the index.
      {"MaxOfIndexedColumn", u"SELECT MAX(\"id\") FROM \"d\"", {"6"}, false},
      {"EmptyJoinGivesNoRows",
       u"SELECT \"c\".\"id\" FROM \"c\" INNER JOIN \"d\" ON \"d\".\"a\" = \"c\".\"id\" WHERE "
       u"\"d\".\"id\" > 100",
       {}, false},
      {"AggregatesOverAllNullGroup",
       u"SELECT \"a\", COUNT(\"a\"), SUM(\"a\"), MAX(\"a\") FROM \"d\" WHERE \"a\" IS NULL GROUP "
       u"BY \"a\"",
       {"NULL,0,NULL,NULL"}, true},
      {"GroupBySum",
       u"SELECT \"a\", COUNT(*), SUM(\"id\") FROM \"d\" GROUP BY \"a\"",
       {"NULL,1,6", "1,3,6", "2,1,4", "9,1,5"}, true},
      {"HavingOverAnAggregate",
       u"SELECT \"a\" FROM \"d\" GROUP BY \"a\" HAVING COUNT(*) > 1", {"1"}, true},
      // An ordered result holds every row; the result cursor's sequence
      // range shows rows 2 to 3.
      {"RangeOfAnOrderedResult", u"SELECT \"id\" FROM \"d\" ORDER BY \"id\" DESC RANGE 2 TO 3",
       {"5", "4"}, true},
  };
  return cases;
}

// Fixture of the row tests. Check calls Run and compares; a query that cannot run yet leaves its
// message in Skipped, which the test body turns into a skip.
class TQueryRowsTest : public TExecWorld {
 protected:
  // Customer 3 has no row in d, and row 5 of d names a customer 9 that is not in c, so the left
  // and the right outer join each have an unmatched row to keep.
  void InsertData() {
    InsertCustomers();
    Insert(u"d", {u"1", u"1"});
    Insert(u"d", {u"2", u"1"});
    Insert(u"d", {u"3", u"1"});
    Insert(u"d", {u"4", u"2"});
    Insert(u"d", {u"5", u"9"});
    Insert(u"d", {u"6", u""});
  }

  // Runs Text into a result table; a part of the execution road that is not
  // built yet is reported in Skipped.
  std::vector<std::string> Run(const std::u16string& Text, bool& Completed) {
    // Stays empty when the execution throws a "not built" error or hands out no cursor. Callers
    // must therefore look at Skipped before they read an empty list as the query's answer.
    std::vector<std::string> rows;
    try {
      // Declared before the manager that takes its tokens, and the manager before the cursor, so
      // they are destroyed in the order cursor, manager, statement.
      TCompiledStatement statement(Db(), Text);
      TZQBQueryManager manager(&Session.LocalEvaluator, statement.Tokens());
      manager.SetWantLiveResult(false);
      manager.Prepare();
      std::unique_ptr<TZQBCursor> cursor;
      bool foundChanges = false;
      Completed = manager.Execute(true, u"Query", false, true, cursor, foundChanges, true);
      if (cursor != nullptr) rows = zqbexectest::Rows(cursor.get());
    } catch (const std::logic_error& E) {
      // rfind with position 0 can match only at the start of the message, so this is a prefix
      // test. Any other logic_error is a real failure and goes on unchanged.
      if (std::string(E.what()).rfind("not built", 0) != 0) throw;
      Skipped = E.what();
    }
    return rows;
  }

  // Compares the rows one by one in order, or as a multiset when the case promises no order.
  void Check(const TRowsCase& Case) {
    SCOPED_TRACE(Case.Name);
    bool completed = false;
    std::vector<std::string> rows = Run(Case.Text, completed);
    // Returns before any expectation, since Completed and the rows mean nothing after an unbuilt
    // step. The test body does the skipping.
    if (!Skipped.empty()) return;
    EXPECT_TRUE(completed);
    std::vector<std::string> expected = Case.Rows;
    // Both sides are sorted, not made unique, so duplicates still count: UNION ALL must give four
    // rows "1", and three would fail.
    if (!Case.Ordered) {
      std::sort(rows.begin(), rows.end());
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(rows, expected);
  }

  // Empty as long as nothing was skipped. GoogleTest makes a new fixture object for each test, so
  // a message never carries over to the next case.
  std::string Skipped;
};

// Adds the parameter by a mixin, so that TQueryRowsTest itself stays usable for the plain TEST_F
// tests below.
class TQueryRowsCaseTest : public TQueryRowsTest,
                           public ::testing::WithParamInterface<TRowsCase> {};

// The data is inserted anew for every case, and the skip comes after Check because only running
// the query shows whether it is needed.
TEST_P(TQueryRowsCaseTest, GivesItsRows) {
  InsertData();
  Check(GetParam());
  if (!Skipped.empty()) GTEST_SKIP() << Skipped;
}

std::string CaseName(const ::testing::TestParamInfo<TRowsCase>& Info) { return Info.param.Name; }

// Makes one test per table entry, so a failing or skipped query does not hide the others.
INSTANTIATE_TEST_SUITE_P(Queries, TQueryRowsCaseTest, ::testing::ValuesIn(Cases()), CaseName);

// Executes one prepared manager three times: to build the result, with nothing changed, and after
// an insert into d only. As c stays untouched, a change test that looked only at the first query's
// table would miss the insert.
TEST_F(TQueryRowsTest, MergedResultIsRebuiltWhenOnlyTheSecondQuerysTableChanges) {
  InsertData();
  try {
    TCompiledStatement statement(Db(), u"SELECT \"id\" FROM \"c\" UNION SELECT \"id\" FROM \"d\"");
    TZQBQueryManager manager(&Session.LocalEvaluator, statement.Tokens());
    manager.SetWantLiveResult(false);
    manager.Prepare();
    std::unique_ptr<TZQBCursor> cursor;
    bool foundChanges = false;
    ASSERT_TRUE(manager.Execute(true, u"Query", false, true, cursor, foundChanges, false));
    // The ids 1 to 3 of c are also ids of d, so UNION leaves the six ids of d.
    EXPECT_EQ(Rows(cursor.get()).size(), 6u);
    cursor.reset();
    ASSERT_TRUE(manager.Execute(true, u"Query", false, true, cursor, foundChanges, false));
    // Nothing was written since the first execution, so no change may be reported.
    EXPECT_FALSE(foundChanges);
    cursor.reset();
    // The id 8 is in neither table, so the union must grow by exactly one row, from 6 to 7.
    Insert(u"d", {u"8", u"1"});
    ASSERT_TRUE(manager.Execute(true, u"Query", false, true, cursor, foundChanges, false));
    EXPECT_TRUE(foundChanges);
    EXPECT_EQ(Rows(cursor.get()).size(), 7u);
  } catch (const std::logic_error& E) {
    if (std::string(E.what()).rfind("not built", 0) != 0) throw;
    GTEST_SKIP() << E.what();
  }
}

// The "__OrderBy" index of a result is built from its rows after they are
// generated: over many rows with equal keys, in every plan that orders by
// it, and again after a change of the source rebuilds the result.
TEST_F(TQueryRowsTest, OrderedResultsOfManyRowsComeInOrderAndAfterARebuild) {
  // 600 rows over 50 keys give 12 rows for each key, so equal keys are plentiful.
  constexpr int32_t kRows = 600;
  // 37 and 50 have no common factor, so any 50 ids in a row take each key 0 to 49 once, in mixed
  // order: ids 1, 2, 3 get the keys 37, 24, 11.
  auto keyOf = [](int32_t I) { return (I * 37) % 50; };
  for (int32_t i = 1; i <= kRows; ++i)
    Insert(u"d", {IntToString(i), IntToString(keyOf(i))});
  struct TOrderedCase {
    const char* Name;
    const char16_t* Text;
    // The expected rows of ids 1 .. Rows.
    std::function<std::vector<std::string>(int32_t Rows)> Expected;
  };
  // Expected rows of ORDER BY a DESC, id. The key is stored negated, so the ascending order of
  // pairs gives falling keys and, within a key, rising ids: the list starts with "27,49", "77,49".
  auto plain = [&](int32_t Rows) {
    std::vector<std::pair<int32_t, int32_t>> keys;
    for (int32_t i = 1; i <= Rows; ++i) keys.emplace_back(-keyOf(i), i);
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> out;
    for (const auto& [key, id] : keys) out.push_back(std::to_string(id) + "," + std::to_string(-key));
    return out;
  };
  // Expected rows of the queries that show each key once. Sorting first is needed because
  // std::unique drops only neighbouring duplicates; 600 ids shrink to the 50 values 0 to 49.
  auto keys = [&](int32_t Rows, bool Descending) {
    std::vector<int32_t> values;
    for (int32_t i = 1; i <= Rows; ++i) values.push_back(keyOf(i));
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    if (Descending) std::reverse(values.begin(), values.end());
    std::vector<std::string> out;
    for (int32_t value : values) out.push_back(std::to_string(value));
    return out;
  };
  const std::vector<TOrderedCase> cases = {
      {"Plain", u"SELECT \"id\", \"a\" FROM \"d\" ORDER BY \"a\" DESC, \"id\"", plain},
      {"Distinct", u"SELECT DISTINCT \"a\" FROM \"d\" ORDER BY \"a\"",
       [&](int32_t Rows) { return keys(Rows, false); }},
      {"Grouped", u"SELECT \"a\" FROM \"d\" GROUP BY \"a\" ORDER BY \"a\" DESC",
       [&](int32_t Rows) { return keys(Rows, true); }},
  };
  // The last id in use; the inserts of the second round count it up to 601 and 602.
  int32_t rows = kRows;
  // Held by pointer, so a statement keeps its address while the vector grows, and declared before
  // the managers, so that it outlives the manager working on its tokens.
  std::vector<std::unique_ptr<TCompiledStatement>> statements;
  std::vector<std::unique_ptr<TZQBQueryManager>> managers;
  for (const TOrderedCase& c : cases) {
    statements.push_back(std::make_unique<TCompiledStatement>(Db(), c.Text));
    managers.push_back(
        std::make_unique<TZQBQueryManager>(&Session.LocalEvaluator, statements.back()->Tokens()));
    managers.back()->SetWantLiveResult(false);
    managers.back()->Prepare();
  }
  // Both rounds use the same managers, so round 1 goes through a result that already exists rather
  // than through a first build.
  for (int32_t round = 0; round < 2; ++round) {
    if (round == 1) {
      // A new key at the front and one between: the next execution rebuilds.
      Insert(u"d", {IntToString(++rows), u"49"});
      // Key 49 is already there and 51 is not, so the DISTINCT and GROUP BY results gain one row
      // while the plain one gains two.
      Insert(u"d", {IntToString(++rows), u"51"});
    }
    for (size_t k = 0; k < cases.size(); ++k) {
      SCOPED_TRACE(std::string(cases[k].Name) + " round " + std::to_string(round));
      std::unique_ptr<TZQBCursor> cursor;
      bool foundChanges = false;
      ASSERT_TRUE(managers[k]->Execute(true, u"Query", false, true, cursor, foundChanges, true));
      // Always computed for the first 600 ids. The two later rows do not follow keyOf (it would
      // give id 601 the key 37, not 49), so they are added by hand below.
      std::vector<std::string> expected = cases[k].Expected(kRows);
      if (round == 1 && k == 0) {
        // Ids kRows + 1 (key 49) and kRows + 2 (key 51) join the rows.
        expected = plain(kRows);
        // 51 is above every other key, so "602,51" leads the descending order.
        expected.insert(expected.begin(), std::to_string(kRows + 2) + ",51");
        // Finds the first row with a key below 49. Inserting there puts id 601 behind "577,49", at
        // the end of the rows with key 49, as its id is the highest of them.
        auto at = std::find_if(expected.begin(), expected.end(),
                               [](const std::string& R) { return R.substr(R.find(',')) != ",51" &&
                                                                 R.substr(R.find(',')) != ",49"; });
        expected.insert(at, std::to_string(kRows + 1) + ",49");
      } else if (round == 1) {
        expected.push_back("51");
        // Compares as numbers, because as text "10" would come before "9". Case 1 is the ascending
        // DISTINCT query, case 2 the descending GROUP BY.
        std::sort(expected.begin(), expected.end(), [&](const std::string& A, const std::string& B) {
          return k == 1 ? std::stoi(A) < std::stoi(B) : std::stoi(A) > std::stoi(B);
        });
      }
      // Compared without sorting, as the order itself is under test here.
      EXPECT_EQ(Rows(cursor.get()), expected);
      EXPECT_EQ(cursor->GetRowCount(), int32_t(expected.size()));
    }
  }
}

// A result filled by its own query: a join result used again by the next
// execution while its tables stay as they are, a fill that fails on a row in
// the middle (the execution after it, with nothing changed, does not take
// the half result for a whole one), and a result too large to stay in memory.
TEST_F(TQueryRowsTest, FilledResultsAreReusedLeaveNothingOfAFailedFillAndSpill) {
  // The three blocks below share these tables and build on each other: the customer added in the
  // second block is part of the expected rows of the third.
  InsertCustomers();
  constexpr int32_t kRows = 400;
  const std::string names[] = {"Anna", "Bert", "Cleo"};
  // Row i refers to customer i % 3 + 1, whose name is names[i % 3]; row 300 has a = 1 and so joins
  // Anna.
  for (int32_t i = 1; i <= kRows; ++i) Insert(u"d", {IntToString(i), IntToString(i % 3 + 1)});
  // The manager works on the tokens of Statement, so the caller must keep the statement alive
  // longer than the returned manager.
  auto prepared = [&](TCompiledStatement& Statement) {
    auto manager = std::make_unique<TZQBQueryManager>(&Session.LocalEvaluator, Statement.Tokens());
    manager->SetWantLiveResult(false);
    manager->Prepare();
    return manager;
  };
  // Every row of the result (more than the shared helper reads), bounded.
  auto execute = [&](TZQBQueryManager& Manager, bool& FoundChanges) {
    std::unique_ptr<TZQBCursor> cursor;
    // Cleared on every call, so the flag speaks for this execution alone.
    FoundChanges = false;
    std::vector<std::string> rows;
    // Not an ASSERT, which returns without a value and would not compile in a lambda that returns
    // rows.
    EXPECT_TRUE(Manager.Execute(true, u"Query", false, true, cursor, FoundChanges, false));
    if (cursor == nullptr) return rows;
    std::unique_ptr<TZQBCursorRow> row(cursor->CreateRow(true));
    TZQBCursorColumns* columns = cursor->CursorColumns();
    cursor->First();
    // The guard ends the loop if the cursor never reaches its end. The largest result here has
    // 192480 rows, well below it.
    for (int32_t guard = 0; !cursor->IsEOF() && guard < 1000000; ++guard) {
      cursor->GetCurrentRow(row.get(), false);
      std::string text;
      for (int32_t i = 0; i < columns->Count(); ++i) {
        // The value is looked up by the position of the cursor column's source column, not by i,
        // so the text follows the cursor's own column order.
        TZQBValue* value =
            row->Values()->Items(columns->GetCursorColumn(i)->SourceColumn()->Position());
        if (i > 0) text += ",";
        text += value->Null() ? "NULL" : U8(value->AsString());
      }
      rows.push_back(std::move(text));
      cursor->Next();
    }
    // The count that the cursor reports must agree with the rows really walked through.
    EXPECT_EQ(cursor->GetRowCount(), int32_t(rows.size()));
    return rows;
  };
  {
    SCOPED_TRACE("reused join result");
    TCompiledStatement statement(
        Db(), u"SELECT \"d\".\"id\", \"c\".\"name\" FROM \"d\" INNER JOIN \"c\" ON \"c\".\"id\" = "
              u"\"d\".\"a\" WHERE \"d\".\"id\" BETWEEN 101 AND 300 ORDER BY 1 DESC");
    auto manager = prepared(statement);
    std::vector<std::string> expected;
    // Ids 300 down to 101, starting with "300,Anna". Each has a partner in c, so the join drops
    // none of them.
    for (int32_t i = 300; i >= 101; --i) expected.push_back(std::to_string(i) + "," + names[i % 3]);
    bool foundChanges = false;
    EXPECT_EQ(execute(*manager, foundChanges), expected);
    // The second execution must give the same 200 rows and report no change.
    EXPECT_EQ(execute(*manager, foundChanges), expected);
    EXPECT_FALSE(foundChanges);
  }
  {
    SCOPED_TRACE("failure in the middle of the fill");
    // Only the ids 1 to 3 have a partner, giving 2147483601 to 2147483603, which still fit into 32
    // bits; a row without a partner adds to NULL and stays NULL.
    TCompiledStatement statement(
        Db(), u"SELECT \"d\".\"id\", \"c\".\"id\" + 2147483600 FROM \"d\" LEFT OUTER JOIN \"c\" ON "
              u"\"c\".\"id\" = \"d\".\"id\"");
    auto manager = prepared(statement);
    std::vector<std::string> expected;
    for (int32_t i = 1; i <= kRows; ++i)
      expected.push_back(std::to_string(i) + "," +
                         (i <= 3 ? std::to_string(2147483600 + i) : std::string("NULL")));
    bool foundChanges = false;
    std::vector<std::string> rows = execute(*manager, foundChanges);
    // The query has no ORDER BY, so both lists are sorted before they are compared.
    std::sort(rows.begin(), rows.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
    // The customer 200 joins the row 200, whose sum passes the integer range.
    Insert(u"c", {u"200", u"Dora", u"Rome"});
    // The first attempt fails at 200 + 2147483600 = 2147483800, above the limit of 2147483647.
    // Nothing changes before the second one, so it would succeed with too few rows if the first
    // had left its part marked as complete.
    for (int32_t attempt = 0; attempt < 2; ++attempt) {
      std::unique_ptr<TZQBCursor> cursor;
      EXPECT_ANY_THROW(manager->Execute(true, u"Query", false, true, cursor, foundChanges, false));
      EXPECT_EQ(cursor, nullptr);
    }
  }
  {
    SCOPED_TRACE("result past the memory bound of a result file");
    // 400 rows of x, 120 of y and 4 customers make 192000 rows.
    TCompiledStatement statement(
        Db(), u"SELECT \"x\".\"id\", \"y\".\"id\", \"c\".\"name\" FROM \"d\" \"x\", \"d\" \"y\", "
              u"\"c\" WHERE \"y\".\"id\" <= 120 ORDER BY 1, 2, 3");
    auto manager = prepared(statement);
    // Includes Dora from the block before, and is in alphabetical order because the name is the
    // last sort key.
    const char* all[] = {"Anna", "Bert", "Cleo", "Dora"};
    std::vector<std::string> expected;
    // Appends the 480 rows of one x in the order of the query, so calling it with rising x keeps
    // the whole list sorted.
    auto add = [&](int32_t X) {
      for (int32_t y = 1; y <= 120; ++y)
        for (const char* name : all)
          expected.push_back(std::to_string(X) + "," + std::to_string(y) + "," + name);
    };
    for (int32_t x = 1; x <= kRows; ++x) add(x);
    bool foundChanges = false;
    EXPECT_EQ(execute(*manager, foundChanges), expected);
    // Emptied and filled again after a change of a source.
    Insert(u"d", {IntToString(kRows + 1), u"1"});
    // The new id 401 is above the limit of 120 for y, so it adds rows only as x, and as the
    // highest x they all come last.
    add(kRows + 1);
    EXPECT_EQ(execute(*manager, foundChanges), expected);
  }
}

}  // namespace
}  // namespace zqbexectest
