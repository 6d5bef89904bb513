// Comma joins of many tables: the WHERE equalities between two tables join
// them whatever order the FROM clause names them in, so a chain of 17 small
// tables is read in a few hundred row combinations, not in their product.
// The plan shows every equality as a join and no condition left for the
// joined rows. A statement whose prepared joins still cross more tables
// than the test allows would run far too long: it is not run (the test
// fails and ends), and a run is stopped through the session's progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/local/execution/zqbquerymgr.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "engine/sql/zqbtoken.h"
#include "tests/engine/local/execution/zqbstmtworld.h"

namespace {

using zqbstmttest::U8;
using Strings = std::vector<std::string>;
using TClock = std::chrono::steady_clock;

constexpr int32_t kTables = 17;
constexpr int32_t kRows = 10;
// A sanitised debug build joins the 17 tables in 70 to 150 ms on a busy
// machine (a release build in far less); the bound keeps ten times that.
constexpr auto kBound = std::chrono::milliseconds(1500);
// A run that has gone on this long is stopped: the test fails, it never hangs.
constexpr auto kGiveUp = std::chrono::seconds(10);

std::string TableName(int32_t I) { return "t" + std::to_string(I + 1); }

class CommaJoins : public zqbstmttest::TStatementWorld {
 protected:
  // t1 .. t17, each with k = 1 .. 10 and v = 100 k + the table's number.
  void CreateTables() {
    for (int32_t t = 0; t < kTables; ++t) {
      CreateTable("CREATE TABLE \"" + TableName(t) + "\" (\"k\" INTEGER, \"v\" INTEGER)");
      std::string insert = "INSERT INTO \"" + TableName(t) + "\" VALUES ";
      for (int32_t r = 1; r <= kRows; ++r) {
        if (r > 1) insert += ", ";
        insert += "(" + std::to_string(r) + ", " + std::to_string(100 * r + t + 1) + ")";
      }
      Run(insert);
    }
  }
  // The session's progress stops a statement once kGiveUp has passed.
  void StopAfter(TClock::time_point Start) {
    auto stop = [Start](bool& Continue) {
      if (TClock::now() - Start > kGiveUp) Continue = false;
    };
    Session().SetOnProgress([stop](int32_t, bool& Continue) { stop(Continue); });
    Session().SetOnAbortCheck([stop](bool& Continue) { stop(Continue); });
  }
  void TearDown() override {
    Session().SetOnProgress(nullptr);
    Session().SetOnAbortCheck(nullptr);
    zqbstmttest::TStatementWorld::TearDown();
  }

  struct TRun {
    Strings Rows;
    std::string Plan;
    TClock::duration Time{};
  };
  // The cross joins of a prepared query: tables no condition joins.
  static int32_t CrossJoins(TZQBLocalStatementManager& Statement) {
    TZQBQueryManager* query = Statement.QueryManager();
    TZQBExprToken* tokens = query != nullptr ? query->Tokens() : nullptr;
    TZQBExprToken* from = tokens != nullptr && tokens->NumArguments() > ZQBQueryFromArg
                              ? tokens->Argument(ZQBQueryFromArg)
                              : nullptr;
    int32_t crosses = 0;
    for (int32_t i = 0; from != nullptr && i < from->NumArguments(); ++i) {
      TZQBExprToken* item = from->Argument(i);
      TZQBExprToken* joins = item != nullptr && item->NumArguments() > ZQBTableJoinsArg
                                 ? item->Argument(ZQBTableJoinsArg)
                                 : nullptr;
      for (int32_t j = 0; joins != nullptr && j < joins->NumArguments(); ++j)
        if (joins->Argument(j) != nullptr && joins->Argument(j)->TokenOperator == toCROSSJOIN)
          ++crosses;
    }
    return crosses;
  }
  // Runs Text when its prepared joins cross at most MaxCrossJoins tables.
  TRun Execute(const std::string& Text, int32_t MaxCrossJoins = 0) {
    TRun run;
    auto statement = Prepare(Text);
    const int32_t crosses = CrossJoins(*statement);
    if (crosses > MaxCrossJoins) {
      ADD_FAILURE() << crosses << " tables are crossed, not joined: not run";
      return run;
    }
    statement->SetWantExecutionPlan(true);
    const TClock::time_point start = TClock::now();
    StopAfter(start);
    std::unique_ptr<TZQBCursor> result(statement->Execute());
    run.Time = TClock::now() - start;
    if (result != nullptr) run.Rows = CursorColumn(*result, u"v");
    run.Plan = U8(statement->ExecutionPlan());
    // The plan's lines joined again where they were wrapped.
    for (size_t at = run.Plan.find("\r\n"); at != std::string::npos; at = run.Plan.find("\r\n", at))
      run.Plan.replace(at, 2, " ");
    return run;
  }
};

size_t Occurrences(const std::string& Text, const std::string& Part) {
  size_t count = 0;
  for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1)) ++count;
  return count;
}

// A chain t1.k = t2.k = ... = t17.k, its equalities written in several
// orders, the tables named in several FROM orders: written order, reversed,
// odd tables before even ones (no two neighbours of the chain next to each
// other), and a scattered one.
TEST_F(CommaJoins, EveryWhereEqualityDrivesAJoinWhateverTheFromOrder) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateTables();
    std::vector<std::vector<int32_t>> orders;
    std::vector<int32_t> order(kTables);
    for (int32_t i = 0; i < kTables; ++i) order[size_t(i)] = i;
    orders.push_back(order);
    std::reverse(order.begin(), order.end());
    orders.push_back(order);
    order.clear();
    for (int32_t i = 0; i < kTables; i += 2) order.push_back(i);
    for (int32_t i = 1; i < kTables; i += 2) order.push_back(i);
    orders.push_back(order);
    order.clear();
    for (int32_t i = 0; i < kTables; ++i) order.push_back((i * 7 + 3) % kTables);
    orders.push_back(order);

    Strings expected;
    for (int32_t r = 1; r <= kRows; ++r) expected.push_back(std::to_string(100 * r + kTables));
    for (size_t o = 0; o < orders.size(); ++o) {
      const std::vector<int32_t>& from = orders[o];
      std::string text = "SELECT \"" + TableName(kTables - 1) + "\".\"v\" FROM ";
      for (size_t i = 0; i < from.size(); ++i)
        text += (i > 0 ? ", \"" : "\"") + TableName(from[i]) + "\"";
      text += " WHERE ";
      // The equalities t(a).k = t(a + 1).k in the order the FROM clause
      // names t(a), or the reverse, the later table on the left every
      // other time.
      std::vector<int32_t> lower;
      for (int32_t table : from)
        if (table + 1 < kTables) lower.push_back(table);
      if (o % 2 == 1) std::reverse(lower.begin(), lower.end());
      for (size_t i = 0; i < lower.size(); ++i) {
        std::string left = TableName(lower[i]);
        std::string right = TableName(lower[i] + 1);
        if (i % 2 == 1) std::swap(left, right);
        if (i > 0) text += " AND ";
        text += "\"" + left + "\".\"k\" = \"" + right + "\".\"k\"";
      }
      text += " ORDER BY 1";
      SCOPED_TRACE(text);
      const TRun run = Execute(text);
      EXPECT_EQ(run.Rows, expected);
      EXPECT_LT(run.Time, kBound)
          << std::chrono::duration_cast<std::chrono::milliseconds>(run.Time).count() << " ms";
      // Every table but the driver is joined by an equality of the WHERE
      // clause (twice: the declared order and the optimiser's verdict may
      // list the joins again), and no condition is left for the joined rows.
      EXPECT_GE(Occurrences(run.Plan, "with the inner join expression that the WHERE clause gave:"),
                size_t(kTables - 1))
          << run.Plan;
      EXPECT_EQ(Occurrences(run.Plan, "joined to the "),
                Occurrences(run.Plan, "with the inner join expression that the WHERE clause gave:"))
          << run.Plan;
      EXPECT_EQ(run.Plan.find("as they were generated"), std::string::npos) << run.Plan;
    }
  });
}

// Equalities that join the tables in two groups, named in an order where
// each group's tables come before the tables they are related to: each
// group is joined inside, the groups are crossed once (the rows are those of
// the product of the two joined groups).
TEST_F(CommaJoins, TwoGroupsOfJoinedTablesAreCrossedOnce) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateTables();
    // t1 = t7 = t3 = t5 and t2 = t6 = t4 on k, t2 keeping k < 3.
    const std::string text =
        "SELECT \"t7\".\"v\" FROM \"t1\", \"t2\", \"t3\", \"t4\", \"t5\", \"t6\", \"t7\" WHERE "
        "\"t1\".\"k\" = \"t7\".\"k\" AND \"t2\".\"k\" = \"t6\".\"k\" AND \"t7\".\"k\" = "
        "\"t3\".\"k\" AND \"t6\".\"k\" = \"t4\".\"k\" AND \"t3\".\"k\" = \"t5\".\"k\" AND "
        "\"t2\".\"k\" < 3 ORDER BY 1";
    const TRun run = Execute(text, 1);
    Strings expected;
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t twice = 0; twice < 2; ++twice) expected.push_back(std::to_string(100 * r + 7));
    EXPECT_EQ(run.Rows, expected);
    EXPECT_LT(run.Time, kBound);
    EXPECT_EQ(run.Plan.find("as they were generated"), std::string::npos) << run.Plan;
  });
}

}  // namespace
