// Validater, queries: select column names, the GROUP BY and ORDER BY limits,
// hidden select columns, partial aggregates, conditions moved onto their
// tables, join rewrites, the implicit ORDER BY of IN, set operations and the
// Boolean rewrite of conditions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/zqbvalidate.h"
#include "tests/engine/sql/zqbvalidatedouble.h"

using namespace zqbvalidatetest;

namespace {

// Compiles whole queries and inspects the rewritten trees, or the errors, that come back.
// TCompiled runs the compile in its constructor and does the release and the check of opens
// against closes in its destructor, so a test only has to walk the tree while the object lives.
// The helpers reach the select list and the FROM items by fixed argument positions, and the tests
// follow SourceToken and TargetToken links from there to see which column or table a rewritten
// node refers to. A change to the argument layout of query tokens affects nearly all of the tests
// here.
const TZQBExprToken* SelectList(const TZQBExprToken* Query) { return Query->Argument(2); }
// Further positions used below are 7 for the WHERE conditions, 10 for the next query of a set
// operation and 11 for ORDER BY. Within a FROM item, argument 1 lists the conditions moved onto
// that table and argument 2 its joins.
const TZQBExprToken* FromItem(const TZQBExprToken* Query, int32_t I) { return Query->Argument(6)->Argument(I); }

// Returns either the visible or the hidden names, never both, in select list order. Comparing the
// whole vector therefore checks the number and order of the columns as well as their names.
std::vector<std::string> ColumnNames(const TZQBExprToken* Query, bool Hidden) {
  std::vector<std::string> names;
  const TZQBExprToken* list = SelectList(Query);
  for (int32_t i = 0; i < list->NumArguments(); ++i)
    if (list->Argument(i)->Hidden == Hidden) names.push_back(U8(list->Argument(i)->CorrelationName));
  return names;
}

// Ties the release to the scope, so that an ASSERT that leaves a test early still unlocks the
// tree.
struct TCompiled {
  TValidateDouble Expr;
  TOutcome Out;
  explicit TCompiled(const std::string& Sql) { Out = Compile(Expr, Sql); }
  // Only a successful compile is unlocked; a failed one has to have closed its tables already. The
  // counts are compared after that, in both cases.
  ~TCompiled() {
    if (Out.Ok) Expr.Unlock();
    EXPECT_EQ(Expr.Opens, Expr.Closes);
  }
  // The tokens belong to Expr, so pointers taken from here must not be used after this object is
  // gone.
  const TZQBExprToken* Query() { return Expr.Tokens(); }
};

// A name that is already taken gets a number appended, starting with 1: a, a becomes a, a1. This
// holds for given aliases too, so x, x becomes x, x1. The alias __RowID is numbered at its first
// use, as if it were taken from the start. Expressions that are neither a plain column nor an
// aggregate share the name Expression, and u.* joined by v.k gives k and k1.
TEST(ValidateQueryTest, SelectColumnNames) {
  struct TCase {
    const char* Sql;
    std::vector<std::string> Names;
  };
  const TCase cases[] = {
      {"SELECT a, a, 1, 2 FROM t", {"a", "a1", "Expression", "Expression1"}},
      {"SELECT a AS \"__RowID\", a AS x, c AS x FROM t", {"__RowID1", "x", "x1"}},
      {"SELECT COUNT(*), SUM(a), MAX(a + 1), UPPER(c), a + 1 FROM t GROUP BY a",
       {"COUNT of ALL", "SUM of a", "MAX of Expression", "Expression", "Expression1"}},
      {"SELECT * FROM u", {"a", "k", "y"}},
      {"SELECT u.*, v.k FROM u, v", {"a", "k", "y", "k1"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    TCompiled q(c.Sql);
    ASSERT_TRUE(q.Out.Ok) << q.Out.Text;
    // Hidden columns are filtered out, because a grouped query with aggregates can gain some that
    // the statement does not list.
    EXPECT_EQ(ColumnNames(q.Query(), false), c.Names);
  }
}

TEST(ValidateQueryTest, Errors) {
  struct TCase {
    const char* Sql;
    const char* Message;
    int32_t Column;
  };
  // In a set operation the column can lie in either query. A differing column count is reported in
  // the later one, at the k in column 33, but a BLOB column already in the first, at column 8.
  const TCase cases[] = {
      {"SELECT NULL FROM t", "Invalid expression NULL found, a constant NULL value is not allowed as a SELECT expression", 8},
      {"SELECT a, SUM(d) FROM t", "Invalid expression \"a\" found, GROUP BY clause required for any column references", 8},
      {"SELECT a + 1", "Expected column name expression but instead found \"a\"", 8},
      {"SELECT * ", "Invalid expression * found, FROM clause required for any column references", 8},
      {"SELECT SUM(d) FROM t ORDER BY a", "Invalid expression \"a\" found, ORDER BY clause not allowed", 31},
      {"SELECT a FROM t HAVING a > 1", "Invalid expression \"a\" > 1 found, GROUP BY clause required for any column references", 24},
      {"SELECT a FROM t, t", "Invalid expression \"t\" found, duplicate table or table correlation name found", 18},
      {"SELECT a, c FROM t UNION SELECT k FROM u", "Invalid expression \"k\" found, column counts do not match", 33},
      {"SELECT bl FROM t UNION SELECT bl FROM t", "Invalid expression \"bl\" found, BLOB expressions not allowed", 8},
      {"SELECT DISTINCT bl FROM t", "Invalid expression \"bl\" found, BLOB expressions not allowed", 17},
      {"SELECT a FROM t UNION SELECT c FROM t",
       "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Day, "
       "Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead "
       "found \"c\"", 30},
      {"SELECT a FROM t WHERE a + 1", "Expected Boolean expression but instead found \"a\" + 1", 23},
      {"SELECT a FROM t WHERE 1", "Expected Boolean expression but instead found 1", 23},
      {"SELECT a FROM t JOIN u ON u.y", "Expected Boolean expression but instead found \"u\".\"y\"", 27},
      {"SELECT a FROM t RANGE 'x'", "Expected SmallInt, Integer, or BigInt expression but instead found 'x'", 23},
      {"SELECT a FROM t RANGE a", "Expected constant value expression but instead found \"a\"", 23},
      {"SELECT a FROM t JOININDEXTHRESHHOLD a", "Expected constant value expression but instead found \"a\"", 37},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    TCompiled q(c.Sql);
    ASSERT_FALSE(q.Out.Ok);
    EXPECT_EQ(q.Out.Message, c.Message);
    EXPECT_EQ(q.Out.Column, c.Column);
  }
  // The counterpart of the duplicate table error above: the same table may appear twice once a
  // correlation name tells the two apart.
  TCompiled ok("SELECT a FROM t, t AS w");
  EXPECT_TRUE(ok.Out.Ok) << ok.Out.Text;
}

TEST(ValidateQueryTest, GroupAndOrderLimits) {
  for (const char* clause : {" GROUP BY ", " ORDER BY "}) {
    // The last count allowed and the first one rejected.
    for (int32_t n : {256, 257}) {
      std::string sql = std::string("SELECT a FROM t") + clause;
      // Repeats the same column, which shows that the limit counts the entries of the clause and
      // not distinct columns.
      for (int32_t i = 0; i < n; ++i) sql += i == 0 ? "a" : ", a";
      SCOPED_TRACE(std::string(clause) + std::to_string(n));
      TCompiled q(sql);
      if (n == 256) {
        EXPECT_TRUE(q.Out.Ok) << q.Out.Text;
      } else {
        // Index 1 is the first letter of the clause, since the string begins with a space.
        const std::string kind = clause[1] == 'G' ? "GROUP BY" : "ORDER BY";
        EXPECT_EQ(q.Out.Message, "Invalid expression \"a\" found, the maximum number of " + kind +
                                     " columns (256) exceeded");
        // The error is placed on the first entry, not on the 257th: SELECT a FROM t has 15
        // characters and either clause adds 10, so the list starts at column 26.
        EXPECT_EQ(q.Out.Column, 26);
      }
    }
  }
}

TEST(ValidateQueryTest, HiddenColumnsAndPartialAggregates) {
  {
    // The sort column c is missing from the select list and is appended as a hidden one, while a
    // is already there and is reused.
    TCompiled q("SELECT a FROM t ORDER BY c, a");
    ASSERT_TRUE(q.Out.Ok) << q.Out.Text;
    EXPECT_EQ(ColumnNames(q.Query(), false), std::vector<std::string>({"a"}));
    EXPECT_EQ(ColumnNames(q.Query(), true), std::vector<std::string>({"c"}));
    const TZQBExprToken* order = q.Query()->Argument(11);
    EXPECT_EQ(order->Argument(0)->Argument(0)->TokenType, ttSELECTCOLUMNREF);
    // The order entries point to select columns by identity, in ORDER BY order: the first to the
    // hidden c at index 1, the second to the visible a at index 0.
    EXPECT_EQ(order->Argument(0)->Argument(0)->SourceToken, SelectList(q.Query())->Argument(1));
    EXPECT_EQ(order->Argument(1)->Argument(0)->SourceToken, SelectList(q.Query())->Argument(0));
  }
  struct TCase {
    const char* Sql;
    std::vector<std::string> Hidden;
    int32_t Partials;
  };
  // Hidden lists only the columns that had to be added, Partials all those the aggregate refers
  // to. The two differ in the last case: AVG(x) needs a sum and a count, but SUM(x) is already
  // selected, so only the count is added.
  const TCase cases[] = {
      {"SELECT AVG(x) FROM t", {"SUM of x", "COUNT of x"}, 2},
      {"SELECT RUNSUM(a) FROM t", {"SUM of a"}, 1},
      {"SELECT STDDEV(d) FROM t", {"SUM of d", "SUM SQUARES of d", "COUNT of d"}, 3},
      {"SELECT AVG(e) FROM t", {"SUM of e", "COUNT of e"}, 2},
      {"SELECT SUM(x), AVG(x) FROM t", {"COUNT of x"}, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    TCompiled q(c.Sql);
    ASSERT_TRUE(q.Out.Ok) << q.Out.Text;
    EXPECT_EQ(ColumnNames(q.Query(), true), c.Hidden);
    const TZQBExprToken* list = SelectList(q.Query());
    // Hidden columns follow the visible ones, so this finds the last visible column. For SUM(x),
    // AVG(x) the list has three columns, one of them hidden, and 3 - 1 - 1 gives index 1, the AVG.
    const TZQBExprToken* aggregate = list->Argument(list->NumArguments() - 1 - static_cast<int32_t>(c.Hidden.size()))->Argument(0);
    // Argument 0 is the aggregate's own operand and the partial aggregates follow from 1, so
    // AVG(x) has three arguments.
    ASSERT_EQ(aggregate->NumArguments(), 1 + c.Partials);
    for (int32_t i = 1; i <= c.Partials; ++i) {
      EXPECT_EQ(aggregate->Argument(i)->TokenType, ttSELECTCOLUMNREF);
      EXPECT_EQ(aggregate->Argument(i)->SourceToken->TokenType, ttSELECTCOLUMN);
    }
  }
  // Column references outside aggregates and aggregates inside expressions
  // become references to (hidden) select columns.
  TCompiled q("SELECT a + SUM(d) FROM t GROUP BY a");
  ASSERT_TRUE(q.Out.Ok) << q.Out.Text;
  EXPECT_EQ(ColumnNames(q.Query(), true), std::vector<std::string>({"a", "SUM of d"}));
  const TZQBExprToken* sum = SelectList(q.Query())->Argument(0)->Argument(0);
  EXPECT_EQ(sum->LeftToken()->TokenType, ttSELECTCOLUMNREF);
  EXPECT_EQ(sum->RightToken()->TokenType, ttSELECTCOLUMNREF);
  // The sum keeps the type it would have with its original operands, Integer and Decimal, although
  // both are now references.
  EXPECT_EQ(sum->DataType(), ZQB_DT_DECIMAL);
}

// A condition may move onto a table only if filtering that table early gives the same rows as
// filtering after the joins. The cases go from plain inner joins to outer joins, where the NULL
// rows decide.
TEST(ValidateQueryTest, ConditionsMoveOntoTheirTables) {
  {
    TCompiled q("SELECT t.a FROM t INNER JOIN u ON t.a = u.a WHERE u.k = 1 AND t.c = 'x' AND t.a > u.k");
    ASSERT_TRUE(q.Out.Ok) << q.Out.Text;
    const TZQBExprToken* t = FromItem(q.Query(), 0);
    const TZQBExprToken* u = FromItem(q.Query(), 1);
    ASSERT_EQ(u->Argument(1)->NumArguments(), 1);
    EXPECT_EQ(U8(u->Argument(1)->Argument(0)->LeftToken()->Name), "k");
    ASSERT_EQ(t->Argument(1)->NumArguments(), 1);
    EXPECT_EQ(U8(t->Argument(1)->Argument(0)->LeftToken()->Name), "c");
    // The comparison of two tables stays in WHERE.
    ASSERT_EQ(q.Query()->Argument(7)->NumArguments(), 1);
    EXPECT_EQ(q.Query()->Argument(7)->Argument(0)->TokenOperator, toGT);
  }
  {
    // A condition on the inner side of a left outer join stays in WHERE.
    TCompiled q("SELECT t.a FROM t LEFT OUTER JOIN u ON t.a = u.a WHERE u.k = 1");
    ASSERT_TRUE(q.Out.Ok) << q.Out.Text;
    // If u were filtered first, a row of t whose only match has k = 2 would come out with NULLs
    // instead of being dropped by WHERE.
    EXPECT_EQ(q.Query()->Argument(7)->NumArguments(), 1);
    EXPECT_EQ(FromItem(q.Query(), 1)->Argument(1)->NumArguments(), 0);
  }
  {
    // An inner join's condition on a left-outer-joined table goes to WHERE.
    TCompiled q(
        "SELECT t.a FROM t LEFT JOIN u ON t.a = u.a JOIN v ON v.k = t.a AND COALESCE(u.y, 'x') = 'x'");
    ASSERT_TRUE(q.Out.Ok) << q.Out.Text;
    // The statement has no WHERE of its own, so this argument exists only because the condition
    // was moved there. COALESCE(u.y, 'x') = 'x' is true for a NULL row, which is why the outer
    // join has to stay and the condition cannot go onto u.
    ASSERT_NE(q.Query()->Argument(7), nullptr);
    ASSERT_EQ(q.Query()->Argument(7)->NumArguments(), 1);
    EXPECT_EQ(q.Query()->Argument(7)->Argument(0)->LeftToken()->TokenOperator, toCOALESCE);
  }
  {
    // Conditions of a later inner join that are false for the NULL rows of
    // the left outer join make it an inner join: its table's own condition
    // goes onto the table.
    TCompiled q("SELECT t.a FROM t LEFT JOIN u ON t.a = u.a JOIN v ON v.k = u.k AND u.y = 'x'");
    ASSERT_TRUE(q.Out.Ok) << q.Out.Text;
    // Without a WHERE and with nothing moved there, the argument is null and not an empty list.
    EXPECT_EQ(q.Query()->Argument(7), nullptr);
    const TZQBExprToken* join = FromItem(q.Query(), 0)->Argument(2)->Argument(0);
    EXPECT_EQ(join->TokenOperator, toINNERJOIN);
    ASSERT_EQ(FromItem(q.Query(), 1)->Argument(1)->NumArguments(), 1);
    EXPECT_EQ(U8(FromItem(q.Query(), 1)->Argument(1)->Argument(0)->LeftToken()->Name), "y");
  }
  {
    // An inner join whose only condition concerns one table becomes a cross
    // join with the condition on that table.
    TCompiled q("SELECT t.a FROM t INNER JOIN u ON u.k = 1");
    ASSERT_TRUE(q.Out.Ok) << q.Out.Text;
    const TZQBExprToken* join = FromItem(q.Query(), 0)->Argument(2)->Argument(0);
    EXPECT_EQ(join->TokenOperator, toCROSSJOIN);
    EXPECT_EQ(FromItem(q.Query(), 1)->Argument(1)->NumArguments(), 1);
  }
  {
    // Several conditions of one table are folded into one AND.
    TCompiled q("SELECT a FROM t WHERE b AND a > 1 AND c = 'x'");
    ASSERT_TRUE(q.Out.Ok) << q.Out.Text;
    const TZQBExprToken* list = FromItem(q.Query(), 0)->Argument(1);
    ASSERT_EQ(list->NumArguments(), 1);
    EXPECT_EQ(list->Argument(0)->TokenOperator, toAND);
    // Folding nests to the left, so three conditions become ((first AND second) AND third).
    EXPECT_EQ(list->Argument(0)->LeftToken()->TokenOperator, toAND);
  }
}

// t RIGHT OUTER JOIN u must become u LEFT OUTER JOIN t, with the join held by u and its target
// being t. The loops search all FROM items, so the test does not depend on where the reversal puts
// them.
TEST(ValidateQueryTest, RightOuterJoinsAreReversed) {
  TCompiled q("SELECT t.a FROM t RIGHT OUTER JOIN u ON t.a = u.a");
  ASSERT_TRUE(q.Out.Ok) << q.Out.Text;
  const TZQBExprToken* from = q.Query()->Argument(6);
  int32_t left = 0;
  for (int32_t i = 0; i < from->NumArguments(); ++i) {
    const TZQBExprToken* joins = from->Argument(i)->Argument(2);
    for (int32_t j = 0; j < joins->NumArguments(); ++j) {
      EXPECT_NE(joins->Argument(j)->TokenOperator, toRIGHTOUTERJOIN);
      if (joins->Argument(j)->TokenOperator == toLEFTOUTERJOIN) {
        ++left;
        EXPECT_EQ(U8(from->Argument(i)->Name), "u");
        EXPECT_EQ(U8(joins->Argument(j)->TargetToken->Name), "t");
      }
    }
  }
  // Needed because the loops would also pass if the join had been lost altogether.
  EXPECT_EQ(left, 1);
}

TEST(ValidateQueryTest, ImplicitOrderByUnderIn) {
  TCompiled q("SELECT a FROM t WHERE a IN (SELECT k AS kk FROM u) AND a NOT IN (SELECT COUNT(*) FROM v)");
  ASSERT_TRUE(q.Out.Ok) << q.Out.Text;
  // Both predicates read only columns of t outside their sub-queries, so they have been moved onto
  // t and folded into one AND, with IN on the left and NOT IN on the right.
  const TZQBExprToken* condition = FromItem(q.Query(), 0)->Argument(1)->Argument(0);
  ASSERT_EQ(condition->TokenOperator, toAND);
  const TZQBExprToken* in = condition->LeftToken()->Argument(1);
  ASSERT_EQ(in->TokenType, ttQUERY);
  // The sub-query has no ORDER BY in the text, so whatever stands here was added by validation.
  const TZQBExprToken* order = in->Argument(11);
  ASSERT_NE(order, nullptr);
  ASSERT_EQ(order->NumArguments(), 1);
  EXPECT_EQ(order->Argument(0)->TokenType, ttSELECTCOLUMNREF);
  EXPECT_EQ(order->Argument(0)->Argument(0)->TokenType, ttSELECTCOLUMNREF);
  // The added order refers to the sub-query's own select column, the one named kk, and not
  // directly to the column k of u.
  EXPECT_EQ(order->Argument(0)->Argument(0)->SourceToken, in->Argument(2)->Argument(0));
  // An aggregate without column references needs no order.
  EXPECT_EQ(condition->RightToken()->Argument(1)->Argument(11), nullptr);
}

TEST(ValidateQueryTest, SetOperations) {
  {
    TCompiled q("SELECT a, s FROM t UNION SELECT n, a FROM t ORDER BY a");
    ASSERT_TRUE(q.Out.Ok) << q.Out.Text;
    // The first query's columns are widened by the next query's.
    EXPECT_EQ(SelectList(q.Query())->Argument(0)->DataType(), ZQB_DT_BIGINT);
    // SmallInt in the first query and Integer in the second give Integer; in the other column
    // Integer and BigInt give BigInt.
    EXPECT_EQ(SelectList(q.Query())->Argument(1)->DataType(), ZQB_DT_INTEGER);
    // The ORDER BY expression is provided by the second query by name of its own.
    const TZQBExprToken* next = q.Query()->Argument(10);
    EXPECT_EQ(ColumnNames(next, true), std::vector<std::string>({}));
  }
  {
    TCompiled q("SELECT a FROM t UNION ALL SELECT k FROM u ORDER BY c");
    ASSERT_TRUE(q.Out.Ok) << q.Out.Text;
    // The first query does not select c, so the column that ORDER BY needs is added to it as a
    // hidden one.
    EXPECT_EQ(ColumnNames(q.Query(), true), std::vector<std::string>({"c"}));
  }
}

// A Boolean value that stands alone as a condition is rewritten into a comparison with TRUE, so
// that b becomes b = TRUE. The rewrite applies to the leaves under AND, OR and NOT, not to Boolean
// values used as operands.
TEST(ValidateQueryTest, BooleanLeavesOfConditions) {
  {
    TCompiled q("SELECT a FROM t WHERE b OR NOT b");
    ASSERT_TRUE(q.Out.Ok) << q.Out.Text;
    const TZQBExprToken* c = FromItem(q.Query(), 0)->Argument(1)->Argument(0);
    ASSERT_EQ(c->TokenOperator, toOR);
    EXPECT_EQ(c->LeftToken()->TokenOperator, toEQ);
    EXPECT_EQ(c->LeftToken()->LeftToken()->TokenType, ttCOLUMNREF);
    EXPECT_EQ(U8(c->LeftToken()->RightToken()->TokenConstant), "TRUE");
  }
  {
    // Operands of comparisons, function arguments and row members stay.
    TCompiled q("SELECT a FROM t WHERE b = FALSE AND COALESCE(b, FALSE) AND (b, a) = (TRUE, 1)");
    ASSERT_TRUE(q.Out.Ok) << q.Out.Text;
    const TZQBExprToken* c = FromItem(q.Query(), 0)->Argument(1)->Argument(0);
    ASSERT_EQ(c->TokenOperator, toAND);
    // The tree is ((b = FALSE AND COALESCE) AND row comparison), so the first condition is two
    // steps to the left. Its left operand must still be the bare column and not a nested b = TRUE.
    const TZQBExprToken* first = c->LeftToken()->LeftToken();
    EXPECT_EQ(first->LeftToken()->TokenType, ttCOLUMNREF);
    const TZQBExprToken* coalesce = c->LeftToken()->RightToken();
    // The function call as a whole is a leaf and gets the comparison, while the b inside its
    // arguments is left alone.
    ASSERT_EQ(coalesce->TokenOperator, toEQ);
    EXPECT_EQ(coalesce->LeftToken()->TokenOperator, toCOALESCE);
    EXPECT_EQ(coalesce->LeftToken()->Argument(0)->TokenType, ttCOLUMNREF);
    EXPECT_EQ(c->RightToken()->LeftToken()->Argument(0)->TokenType, ttCOLUMNREF);
  }
  {
    // Integer leaves too, in join conditions and in sub-query values.
    TCompiled q("SELECT a FROM t JOIN v ON v.w WHERE (SELECT MAX(b) FROM t)");
    ASSERT_TRUE(q.Out.Ok) << q.Out.Text;
  }
}

}  // namespace
