// Validater frame: the texts of type sets and token kinds, the required type,
// dispatch, dynamic parameters, name resolution, Unlock after success and
// failure, nested validation and the redaction of PASSWORD operands, over
// real parser output bound by the test double.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/zqbvalidate.h"
#include "tests/engine/sql/zqbvalidatedouble.h"

using namespace zqbvalidatetest;

namespace {

// Each test sets up a TValidateDouble, gives it SQL text through Compile and then looks at the
// resulting token tree, the error texts or the hook counters. The first test differs: it calls the
// text functions directly and pins the wording that later error messages are built from. A double
// is often reused for several texts, so its settings and counters carry over until a test changes
// them. After a successful compile the catalogue reads stay open, which is why many tests call
// Unlock before the next text; after a failure the double has already released them.
TEST(ValidateTest, TypeSetTexts) {
  struct TCase {
    TZQBTypeSet Set;
    const char* Text;
  };
  // The wording rules are pinned here: two names are joined by "or" alone, three or more take
  // commas with one before the "or", and a set without a nameable type leaves just " expression".
  // ZQB_DT_NONE counts as a name, "NULL", and the Month interval alone has none. GUID is listed as
  // a type of its own in both the text and the byte sets.
  const TCase cases[] = {
      {TZQBTypeSet{ZQB_DT_BOOLEAN}, "Boolean expression"},
      {TZQBTypeSet{ZQB_DT_DATE, ZQB_DT_TIMESTAMP}, "Date or Timestamp expression"},
      {zqbtypes::Integer(), "SmallInt, Integer, or BigInt expression"},
      {TZQBTypeSet{}.Add(ZQB_DT_YEARMONTH_INTERVAL, {ZQB_ST_MONTH}), " expression"},
      {TZQBTypeSet{}, " expression"},
      {zqbtypes::Text(), "Char, GUID, VarChar, or CLOB expression"},
      {TZQBTypeSet{ZQB_DT_NONE, ZQB_DT_BYTES}, "NULL, Byte, GUID, or VarByte expression"},
      {zqbtypes::Intervals(),
       "Interval Year, Interval Year To Month, Interval Day, Interval Day To Hour, Interval Day "
       "To Minute, Interval Day To Second, Interval Day To MSecond, Interval Hour, Interval Hour "
       "To Minute, Interval Hour To Second, Interval Hour To MSecond, Interval Minute, Interval "
       "Minute To Second, Interval Minute To MSecond, Interval Second, Interval Second To "
       "MSecond, or Interval MSecond expression"},
  };
  for (const TCase& c : cases) EXPECT_EQ(U8(TypeSetText(c.Set)), c.Text);
  EXPECT_EQ(U8(TokenKindText({ttARRAYREF, ttARRAYELEMENTREF, ttVARIABLEREF})),
            "array variable name, array variable element name, or variable name expression");
  // ttNONE adds no text and no separator, so three kinds read as two joined by "or". This differs
  // from ZQB_DT_NONE in a type set, which is printed as NULL.
  EXPECT_EQ(U8(TokenKindText({ttCONST, ttNONE, ttUNARY})), "constant value or unary operator expression");
  EXPECT_EQ(U8(TokenKindText({ttCOLUMNREF})), "column name expression");
}

TEST(ValidateTest, RequiredType) {
  // An Integer column's default expression of type Date.
  TValidateDouble expr(nullptr, TValidateDouble::mExpression);
  expr.Options = {};
  expr.TypeNameText = u"a column default expression";
  // The message lists more than the integer types, because the check accepts each type that may
  // stand where an Integer is wanted, among them NULL, Float, Decimal and the single-field
  // intervals.
  expr.RequiredDataType = ZQB_DT_INTEGER;
  TOutcome out = Compile(expr, "\r\n  DATE '2024-01-01'");
  ASSERT_FALSE(out.Ok);
  EXPECT_EQ(out.Text,
            "An error was found in the a column default expression at line 2 and column 3 "
            "(Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval "
            "Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression "
            "but instead found DATE '2024-01-01')");
  EXPECT_TRUE(Compile(expr, "1 + 2").Ok);
  // Zero asks for no type at all: the same Date that was refused for an Integer now passes.
  expr.RequiredDataType = 0;
  EXPECT_TRUE(Compile(expr, "DATE '2024-01-01'").Ok);
  // The required type need not be met exactly, since a Date is accepted where a Timestamp is
  // wanted.
  expr.RequiredDataType = ZQB_DT_TIMESTAMP;
  EXPECT_TRUE(Compile(expr, "DATE '2024-01-01'").Ok);
  expr.RequiredDataType = ZQB_DT_BOOLEAN;
  EXPECT_EQ(Compile(expr, "'x'").Message,
            "Expected NULL, Boolean, SmallInt, Integer, or BigInt expression but instead found 'x'");
}

TEST(ValidateTest, FilterConditions) {
  // A filter sets TransformBooleans and requires a Boolean result.
  TValidateDouble filter(nullptr, TValidateDouble::mExpression);
  // Row values must be allowed for the "(b, a) = (TRUE, 1)" text below, and the default table lets
  // bare column names bind although no query surrounds them.
  filter.Options = {poAllowRowValues};
  filter.DefaultTable = u"t";
  filter.Filter = true;
  filter.RequiredDataType = ZQB_DT_BOOLEAN;
  ASSERT_TRUE(Compile(filter, "b").Ok);
  const TZQBExprToken* root = filter.Tokens();
  EXPECT_EQ(root->TokenType, ttBINARY);
  EXPECT_EQ(root->TokenOperator, toEQ);
  EXPECT_EQ(root->LeftToken()->TokenType, ttCOLUMNREF);
  EXPECT_EQ(U8(root->RightToken()->TokenConstant), "TRUE");
  // Both operands of the OR are wrapped one by one, and the wrap goes inside the NOT. Column a is
  // an Integer and still gets its "= TRUE", so the transform does not depend on the column being
  // Boolean.
  ASSERT_TRUE(Compile(filter, "NOT b OR a").Ok);
  root = filter.Tokens();
  EXPECT_EQ(root->LeftToken()->LeftToken()->TokenOperator, toEQ);  // NOT (b = TRUE)
  EXPECT_EQ(root->RightToken()->TokenOperator, toEQ);             // a = TRUE
  // Inside a row value it is left as it is.
  ASSERT_TRUE(Compile(filter, "(b, a) = (TRUE, 1)").Ok);
  EXPECT_EQ(filter.Tokens()->LeftToken()->Argument(0)->TokenType, ttCOLUMNREF);
  // Without the transform the required type alone is checked.
  filter.Filter = false;
  // Integer column a passes the Boolean requirement unchanged, as the integer types are in the
  // accepted set, while Char column c is refused.
  ASSERT_TRUE(Compile(filter, "a").Ok);
  EXPECT_EQ(filter.Tokens()->TokenType, ttCOLUMNREF);
  EXPECT_EQ(Compile(filter, "c").Message,
            "Expected NULL, Boolean, SmallInt, Integer, or BigInt expression but instead found \"c\"");
}

TEST(ValidateTest, DispatchAndHooks) {
  // A statement without a handler is not checked; functions without one are
  // still reported.
  TValidateDouble expr;
  EXPECT_TRUE(Compile(expr, "DROP TABLE nosuch").Ok);
  EXPECT_TRUE(Compile(expr, "SELECT CURRENT_DATE, UPPER(c) FROM t").Ok);
  // The counters run on from the DROP TABLE text because Compile does not reset them. One table in
  // total therefore also proves that the DROP reported none.
  EXPECT_EQ(expr.FunctionsFound, 2);
  EXPECT_EQ(expr.TablesFound, 1);
  EXPECT_EQ(expr.ColumnsFound, 1);
  EXPECT_EQ(FirstResult(expr)->DataType(), ZQB_DT_DATE);
  expr.Unlock();
}

TEST(ValidateTest, DynamicParameters) {
  TValidateDouble expr;
  ASSERT_TRUE(Compile(expr, "SELECT a FROM t WHERE a = ? AND c = ? AND d > ?").Ok);
  // In a query's tree argument 0 is the parameter list. Each "?" takes its type from the operand
  // it is compared with: a gives Integer, c Char and d Decimal.
  const TZQBExprToken* params = expr.Tokens()->Argument(0);
  ASSERT_EQ(params->NumArguments(), 3);
  const int32_t types[] = {ZQB_DT_INTEGER, ZQB_DT_CHAR, ZQB_DT_DECIMAL};
  for (int32_t i = 0; i < 3; ++i) {
    const TZQBExprToken* p = params->Argument(i);
    EXPECT_EQ(U8(p->Name), "Parameter" + std::to_string(i + 1));
    EXPECT_EQ(p->TokenType, ttDYNPARAM);
    EXPECT_EQ(p->TokenOperator, toINPUT);
    EXPECT_EQ(p->DataType(), types[i]);
  }
  EXPECT_EQ(params->Argument(1)->Length(), 0);  // VarChar of length 0
  // The scale of column d is taken over with its type, unlike the length 20 of column c, which
  // arrives as 0.
  EXPECT_EQ(params->Argument(2)->Scale(), 2);
  expr.Unlock();

  // A new Initialize numbers from 1 again; parameters of the select list
  // come before those of the FROM clause although they are met later.
  ASSERT_TRUE(Compile(expr,
                      "SELECT (SELECT k FROM u WHERE k = ?) FROM (SELECT k FROM v WHERE k > ?) AS dv "
                      "WHERE dv.k < ?")
                  .Ok);
  params = expr.Tokens()->Argument(0);
  ASSERT_EQ(params->NumArguments(), 3);
  // Names follow the order of validation and the list follows the order in the text. The derived
  // table in FROM is validated first and takes Parameter1, the select list's sub-query takes
  // Parameter2 and the outer WHERE Parameter3, so the list reads 2, 1, 3.
  EXPECT_EQ(U8(params->Argument(0)->Name), "Parameter2");
  EXPECT_EQ(U8(params->Argument(1)->Name), "Parameter1");
  EXPECT_EQ(U8(params->Argument(2)->Name), "Parameter3");
  expr.Unlock();

  // INTO items are OUT parameters of the select columns' types.
  ASSERT_TRUE(Compile(expr, "SELECT a, c INTO ?, ? FROM t").Ok);
  params = expr.Tokens()->Argument(0);
  ASSERT_EQ(params->NumArguments(), 2);
  EXPECT_EQ(params->Argument(0)->TokenOperator, toOUTPUT);
  EXPECT_EQ(params->Argument(0)->DataType(), ZQB_DT_INTEGER);
  EXPECT_EQ(params->Argument(1)->DataType(), ZQB_DT_CHAR);
  expr.Unlock();
  // One select column against two INTO items must fail. No Unlock follows, since a failed
  // validation releases its own reads.
  TOutcome out = Compile(expr, "SELECT a INTO ?, ? FROM t");
  EXPECT_NE(out.Message.find("found, the number of SELECT column must match the number of INTO "
                             "clause parameters"),
            std::string::npos)
      << out.Message;

  // INSERT VALUES gives IN OUT parameters; UPDATE's WHERE keeps IN.
  ASSERT_TRUE(Compile(expr, "INSERT INTO t (a, c) VALUES (?, ?)").Ok);
  // Here the root is a statement token around the INSERT, so the parameter list lies one level
  // deeper than in a query.
  params = expr.Tokens()->Argument(0)->Argument(0);
  ASSERT_EQ(params->NumArguments(), 2);
  EXPECT_EQ(params->Argument(0)->TokenOperator, toINPUTOUTPUT);
  EXPECT_EQ(params->Argument(1)->TokenOperator, toINPUTOUTPUT);
  EXPECT_EQ(params->Argument(1)->DataType(), ZQB_DT_CHAR);
  expr.Unlock();
  ASSERT_TRUE(Compile(expr, "UPDATE t SET a = ? WHERE c = ?").Ok);
  params = expr.Tokens()->Argument(0)->Argument(0);
  ASSERT_EQ(params->NumArguments(), 2);
  EXPECT_EQ(params->Argument(0)->TokenOperator, toINPUT);
  EXPECT_EQ(params->Argument(1)->TokenOperator, toINPUT);
  expr.Unlock();

  // RANGE bounds are Integer parameters.
  ASSERT_TRUE(Compile(expr, "SELECT a FROM t RANGE ? TO ?").Ok);
  params = expr.Tokens()->Argument(0);
  ASSERT_EQ(params->NumArguments(), 2);
  EXPECT_EQ(params->Argument(0)->DataType(), ZQB_DT_INTEGER);
  expr.Unlock();

  // A "?" outside any query has no parameter list.
  TValidateDouble bare(nullptr, TValidateDouble::mExpression);
  // The option lets the parser accept the "?", so the refusal checked here comes from the
  // validater, which finds no enclosing query to hold the parameter.
  bare.Options = {poAllowParameters};
  out = Compile(bare, "? = 1");
  EXPECT_EQ(out.Message, "Invalid expression ? found, the referenced dynamic parameter does not exist");
  EXPECT_EQ(out.Column, 1);
}

TEST(ValidateTest, CorrelatedSubqueries) {
  TValidateDouble expr;
  ASSERT_TRUE(Compile(expr, "SELECT a FROM t WHERE EXISTS (SELECT k FROM u WHERE u.k = t.a)").Ok);
  // EXISTS(query): the query is argument 0 of the EXISTS function.
  // A correlated condition stays in WHERE: EXISTS (...) = TRUE.
  const TZQBExprToken* condition = expr.Tokens()->Argument(7)->Argument(0);
  ASSERT_EQ(condition->TokenOperator, toEQ);
  EXPECT_EQ(condition->LeftToken()->Argument(0)->TokenOperator, toCORRELATED);
  expr.Unlock();
  ASSERT_TRUE(Compile(expr, "SELECT a FROM t WHERE a IN (SELECT k FROM u)").Ok);
  // The uncorrelated IN condition is no longer in WHERE (argument 7): it is found under the first
  // FROM item, t, in that item's argument 1. Its own argument 1 is the sub-query, which carries
  // the marker.
  condition = expr.Tokens()->Argument(6)->Argument(0)->Argument(1)->Argument(0);
  EXPECT_EQ(condition->Argument(1)->TokenOperator, toUNCORRELATED);
  expr.Unlock();
}

TEST(ValidateTest, UnlockReleasesWhatValidationOpened) {
  TValidateDouble expr;
  // Nothing to release without a tree.
  expr.Unlock();
  EXPECT_EQ(expr.Closes, 0);
  const char* const good[] = {
      "SELECT t.a, Twice(u.k) FROM t, u WHERE t.a = u.a",
      "SELECT a FROM t WHERE a IN (SELECT k FROM u WHERE k > Twice(2)) ORDER BY c",
      "SELECT dv.k FROM (SELECT k FROM v) AS dv UNION SELECT a FROM tmp",
      "INSERT INTO t (a) SELECT k FROM u WHERE k IN (SELECT k FROM v)",
      "UPDATE t SET a = Twice(1) WHERE a IN (SELECT k FROM u)",
      "DELETE FROM t WHERE a = 1 AND EXISTS (SELECT k FROM v)",
      "SELECT AVG(a), c FROM t GROUP BY c HAVING SUM(a) > (SELECT MIN(k) FROM u)",
      "SELECT a FROM t ORDER BY a IN (SELECT k FROM u)",
  };
  for (const char* sql : good) {
    SCOPED_TRACE(sql);
    // Both counters restart for each text, so a read left over from one text cannot hide a missing
    // close in the next.
    expr.Opens = expr.Closes = 0;
    const TOutcome out = Compile(expr, sql);
    ASSERT_TRUE(out.Ok) << out.Text;
    // Reads stay open after a successful validation (a sub-query replaced by
    // a hidden select column ends its own reads at once).
    EXPECT_GT(expr.Opens, expr.Closes);
    expr.Unlock();
    EXPECT_EQ(expr.Opens, expr.Closes);
  }
  // These texts name tables that exist, so reads have begun before the error is met; in the first
  // one, for example, t has no column q. The error sits in a different clause from text to text,
  // so that release is tested from several stages of validation.
  const char* const bad[] = {
      "SELECT t.a, Twice(u.k) FROM t, u WHERE t.q = u.a",
      "SELECT a FROM t WHERE a IN (SELECT k FROM u WHERE k > Twice('x'))",
      "INSERT INTO t (a) SELECT k, y FROM u",
      "UPDATE t SET a = 'x' WHERE a IN (SELECT k FROM u)",
      "DELETE FROM t WHERE EXISTS (SELECT k FROM v) AND c",
      "SELECT a FROM t, u, v WHERE t.a = u.k ORDER BY nosuch",
      "SELECT a FROM t ORDER BY c IN (SELECT k FROM u)",
      "SELECT a FROM t GROUP BY a HAVING c IN (SELECT k FROM u)",
      "SELECT a FROM t GROUP BY a IN (SELECT y FROM u), x",
  };
  for (const char* sql : bad) {
    SCOPED_TRACE(sql);
    expr.Opens = expr.Closes = 0;
    const TOutcome out = Compile(expr, sql);
    ASSERT_FALSE(out.Ok);
    // Without this check the equality below would also hold for a text that failed before it
    // opened anything. The test makes no Unlock call here, because the closes have to come from
    // the failure path itself.
    EXPECT_GT(expr.Opens, 0);
    EXPECT_EQ(expr.Opens, expr.Closes);
  }
}

TEST(ValidateTest, NestedValidationGetsItsExpressionBack) {
  TValidateDouble outer;
  TZQBCompiledExpr* seen = nullptr;
  bool innerOk = false;
  outer.OnNested = [&] {
    // The inner double borrows the outer one's validater and runs while the outer validation is
    // halfway through binding its table. The inner Unlock points that validater at the inner
    // expression once more, so Expr() is read after it to prove that both uses hand the outer
    // expression back.
    TValidateDouble inner(&outer.Validater());
    innerOk = Compile(inner, "SELECT a FROM t WHERE a = ?").Ok;
    inner.Unlock();
    seen = outer.Validater().Expr();
  };
  // The text selects only constants because no table "nested" exists to supply columns; its name
  // just triggers the callback.
  const TOutcome out = Compile(outer, "SELECT 1 FROM nested WHERE 2 = ?");
  ASSERT_TRUE(out.Ok) << out.Text;
  EXPECT_TRUE(innerOk);
  EXPECT_EQ(seen, &outer);
  // The outer numbering went on where it was.
  EXPECT_EQ(U8(outer.Tokens()->Argument(0)->Argument(0)->Name), "Parameter1");
  outer.Unlock();
}

TEST(ValidateTest, PasswordOperandsAreNeverQuoted) {
  TValidateDouble expr;
  // A number is refused as a password, and the message would normally quote the operand. The
  // placeholder must appear in its place, and the search below covers the whole error text as well
  // as the inner message.
  TOutcome out = Compile(expr, "CREATE USER joe PASSWORD 12345");
  ASSERT_FALSE(out.Ok);
  EXPECT_EQ(out.Message, "Expected Char, GUID, VarChar, or CLOB expression but instead found '<Password>'");
  EXPECT_EQ(out.Text.find("12345"), std::string::npos);
  EXPECT_TRUE(Compile(expr, "CREATE USER joe PASSWORD 'secret' DESCRIPTION 'x'").Ok);
  // An operand outside the PASSWORD clause is still quoted as written, even in a statement that
  // contains a password.
  out = Compile(expr, "CREATE USER joe PASSWORD 'secret' DESCRIPTION 12");
  EXPECT_EQ(out.Message, "Expected Char, GUID, VarChar, or CLOB expression but instead found 12");
}

}  // namespace
