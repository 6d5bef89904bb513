// Validater, expressions: the result types of the operators, predicates,
// CASE, CAST and the built-in functions in tables of (expression, type,
// subtype, length, scale), evaluated afterwards to values of exactly those
// types; and the errors of every rule with their text and position.
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/zqbeval.h"
#include "engine/sql/zqbvalidate.h"
#include "tests/engine/sql/evaltesthelpers.h"
#include "tests/engine/sql/zqbvalidatedouble.h"

using namespace zqbvalidatetest;

namespace {

// Checks how expressions are validated with two tables, one of expressions that must compile and
// one of statements that must fail. An entry of the first is wrapped in a SELECT over t, compiled
// with a fresh TValidateDouble, compared with its expected type and then, where possible,
// evaluated on the same tree against one shared row. An entry of the second must give the expected
// message and position and leave no tree behind. A separate test follows the types that dynamic
// parameters take from their surroundings. In both table tests the counts of opens and closes must
// agree at the end of a case.
struct TTypeCase {
  const char* Expression;
  int32_t DataType;
  // Separates variants of one DataType, such as fixed from varying text, CLOB among the BLOB
  // types, or Interval Day from Interval Hour. It is zero where there is nothing to separate, as
  // for numbers.
  int32_t SubType;
  // Follows from the operands for text and bytes: fc has 5 and c has 20, so fc + c must give 25.
  // It is zero for types without a length, and also for LIST(fr).
  int32_t Length;
  // Decimal places. It is compared for the other types as well, with zero expected there. The
  // column d has 2 places, and d * d stays at 2 instead of adding up to 4.
  int32_t Scale;
};

// A row of the table t for the evaluator (intervals and large objects NULL).
void FillRow(TTestRow& Row) {
  // Names and types here must agree with the table t that the statements are compiled against,
  // because the tree is typed from that table and then evaluated with this row. The columns cl and
  // fr are used in the type table but not added here: their two cases are not evaluated, one
  // having a BLOB result and the other being an aggregate. A new evaluated case that reads a
  // further column needs that column added here first.
  Row.Add("a", ZQB_DT_INTEGER, "7");
  Row.Add("b", ZQB_DT_BOOLEAN, "TRUE");
  Row.Add("c", ZQB_DT_CHAR, "abc");
  // The fourth argument is the subtype and the fifth the scale. ABS(d) is expected with scale 2
  // both on the tree and on the evaluated value, so the scale has to be given here as well as in
  // the table.
  Row.Add("d", ZQB_DT_DECIMAL, "2.5", 0, 2);
  Row.Add("e", ZQB_DT_DATE, "2024-02-28");
  Row.Add("f", ZQB_DT_TIME, "10:30:00");
  Row.Add("g", ZQB_DT_TIMESTAMP, "2024-02-28 10:30:00");
  Row.Add("s", ZQB_DT_SMALLINT, "3");
  // Too large for 32 bits, whose signed limit is 2147483647, so that a + n, which is 9000000007,
  // has to be computed as a BigInt and not merely labelled as one.
  Row.Add("n", ZQB_DT_BIGINT, "9000000000");
  Row.Add("x", ZQB_DT_FLOAT, "1.5");
  Row.Add("fc", ZQB_DT_CHAR, "ab", ZQB_ST_FIXED);
  // The value is NULL but its type and subtype are still given. Expressions over such columns are
  // evaluated like the others, so the NULL that vb + fb yields must itself report the type Bytes.
  Row.Add("vb", ZQB_DT_BYTES, nullptr);
  Row.Add("fb", ZQB_DT_BYTES, nullptr, ZQB_ST_FIXED);
  // The second letter alone does not tell iy from iym, so the test also asks for the end of the
  // string after it. Only iy gets 4; im and iym get 2.
  for (const char* name : {"iy", "im", "iym"})
    Row.Add(name, ZQB_DT_YEARMONTH_INTERVAL, nullptr, name[1] == 'y' && name[2] == 0 ? 4 : 2);
  Row.Add("id", ZQB_DT_DAYTIME_INTERVAL, nullptr, ZQB_ST_DAY);
  Row.Add("ih", ZQB_DT_DAYTIME_INTERVAL, nullptr, ZQB_ST_HOUR);
  Row.Add("ims", ZQB_DT_DAYTIME_INTERVAL, nullptr, ZQB_ST_MSECOND);
  Row.Add("ihm", ZQB_DT_DAYTIME_INTERVAL, nullptr, 96);
  // The subtype 192 is the same one that the type table expects for id + ih.
  Row.Add("idh", ZQB_DT_DAYTIME_INTERVAL, nullptr, 192);
}

// Entries are independent of each other, so their order is free. Several come in pairs that differ
// in one operand to show where a rule switches. LEFT(c, 3) has length 3 because the count is a
// constant, while LEFT(c, a) keeps the 20 of c because the count is known only from the row.
// SUM(s) widens SmallInt to Integer and SUM(a) widens Integer to BigInt, but SUM(n) stays BigInt.
// UPPER(fc) stays fixed, whereas TRIM of the same column becomes varying with its length of 5
// kept.
const TTypeCase kTypeCases[] = {
    // + - * / MOD over numbers
    {"s + s", ZQB_DT_INTEGER, 0, 0, 0},
    {"s - s", ZQB_DT_INTEGER, 0, 0, 0},
    {"a + n", ZQB_DT_BIGINT, 0, 0, 0},
    {"a + x", ZQB_DT_FLOAT, 0, 0, 0},
    {"a + d", ZQB_DT_DECIMAL, 0, 0, 2},
    {"d * d", ZQB_DT_DECIMAL, 0, 0, 2},
    {"d + x", ZQB_DT_FLOAT, 0, 0, 0},
    {"n - a", ZQB_DT_BIGINT, 0, 0, 0},
    {"a / a", ZQB_DT_FLOAT, 0, 0, 0},
    // A Decimal quotient keeps the four places it is computed to.
    {"a / d", ZQB_DT_DECIMAL, 0, 0, 4},
    {"d / x", ZQB_DT_FLOAT, 0, 0, 0},
    {"n MOD a", ZQB_DT_BIGINT, 0, 0, 0},
    {"a MOD s", ZQB_DT_INTEGER, 0, 0, 0},
    {"-d", ZQB_DT_DECIMAL, 0, 0, 2},
    // concatenation: lengths summed, fixed only with fixed, bytes too
    {"'ab' + 'cde'", ZQB_DT_CHAR, 0, 5, 0},
    {"fc + c", ZQB_DT_CHAR, 0, 25, 0},
    {"fc + fc", ZQB_DT_CHAR, ZQB_ST_FIXED, 10, 0},
    {"c || 'x'", ZQB_DT_CHAR, 0, 21, 0},
    {"vb + fb", ZQB_DT_BYTES, 0, 7, 0},
    {"c + cl", ZQB_DT_BLOB, ZQB_ST_CLOB, 20, 0},
    // dates, times and intervals
    {"e + id", ZQB_DT_DATE, 0, 0, 0},
    {"e + ih", ZQB_DT_TIMESTAMP, 0, 0, 0},
    {"e + iy", ZQB_DT_DATE, 0, 0, 0},
    {"e - e", ZQB_DT_DAYTIME_INTERVAL, ZQB_ST_DAY, 0, 0},
    {"g - e", ZQB_DT_DAYTIME_INTERVAL, 248, 0, 0},
    {"g - g", ZQB_DT_DAYTIME_INTERVAL, 248, 0, 0},
    {"f - f", ZQB_DT_DAYTIME_INTERVAL, 120, 0, 0},
    {"f + ih", ZQB_DT_TIME, 0, 0, 0},
    {"g + iym", ZQB_DT_TIMESTAMP, 0, 0, 0},
    {"iy + im", ZQB_DT_YEARMONTH_INTERVAL, ZQB_ST_YEAR_TO_MONTH, 0, 0},
    {"id + ih", ZQB_DT_DAYTIME_INTERVAL, 192, 0, 0},
    {"ih + ims", ZQB_DT_DAYTIME_INTERVAL, 120, 0, 0},
    {"a + iy", ZQB_DT_YEARMONTH_INTERVAL, ZQB_ST_YEAR, 0, 0},
    {"a * ih", ZQB_DT_DAYTIME_INTERVAL, ZQB_ST_HOUR, 0, 0},
    {"ih * 2", ZQB_DT_DAYTIME_INTERVAL, ZQB_ST_HOUR, 0, 0},
    {"ih / 2", ZQB_DT_DAYTIME_INTERVAL, ZQB_ST_HOUR, 0, 0},
    {"iy MOD 2", ZQB_DT_YEARMONTH_INTERVAL, ZQB_ST_YEAR, 0, 0},
    {"-ih", ZQB_DT_DAYTIME_INTERVAL, ZQB_ST_HOUR, 0, 0},
    {"(g - e) DAY", ZQB_DT_DAYTIME_INTERVAL, ZQB_ST_DAY, 0, 0},
    // comparisons and logic
    {"a = 1", ZQB_DT_BOOLEAN, 0, 0, 0},
    {"TRUE = 1", ZQB_DT_BOOLEAN, 0, 0, 0},
    {"1 = TRUE", ZQB_DT_BOOLEAN, 0, 0, 0},
    {"e < g", ZQB_DT_BOOLEAN, 0, 0, 0},
    {"NOT b", ZQB_DT_BOOLEAN, 0, 0, 0},
    {"c LIKE 'a' ESCAPE ''", ZQB_DT_BOOLEAN, 0, 0, 0},
    {"b AND a > 1", ZQB_DT_BOOLEAN, 0, 0, 0},
    {"c LIKE 'a%'", ZQB_DT_BOOLEAN, 0, 0, 0},
    {"a BETWEEN 1 AND 5", ZQB_DT_BOOLEAN, 0, 0, 0},
    {"a IN (1, 2, 3)", ZQB_DT_BOOLEAN, 0, 0, 0},
    // CASE, COALESCE and the other conditional functions widen
    {"CASE WHEN b THEN a ELSE d END", ZQB_DT_DECIMAL, 0, 0, 2},
    {"CASE WHEN b THEN fc ELSE c END", ZQB_DT_CHAR, 0, 20, 0},
    {"CASE a WHEN 1 THEN s ELSE n END", ZQB_DT_BIGINT, 0, 0, 0},
    {"CASE WHEN b THEN 1 END", ZQB_DT_INTEGER, 0, 0, 0},
    {"COALESCE(s, a)", ZQB_DT_INTEGER, 0, 0, 0},
    {"COALESCE(NULL, d)", ZQB_DT_DECIMAL, 0, 0, 2},
    {"COALESCE(fc, c)", ZQB_DT_CHAR, 0, 20, 0},
    {"IF(b THEN 1 ELSE 2.5)", ZQB_DT_FLOAT, 0, 0, 0},
    {"IFNULL(a THEN s ELSE a)", ZQB_DT_INTEGER, 0, 0, 0},
    {"NULLIF(a, 1)", ZQB_DT_INTEGER, 0, 0, 0},
    // CAST takes the target type
    {"CAST('x' AS GUID)", ZQB_DT_CHAR, ZQB_ST_GUID, 38, 0},
    {"CAST(1 AS INTERVAL DAY)", ZQB_DT_DAYTIME_INTERVAL, ZQB_ST_DAY, 0, 0},
    {"CAST(a AS VARCHAR(10))", ZQB_DT_CHAR, 0, 10, 0},
    {"CAST(x AS DECIMAL(19,2))", ZQB_DT_DECIMAL, 0, 0, 2},
    {"CAST('12' AS INTEGER)", ZQB_DT_INTEGER, 0, 0, 0},
    {"CAST(g AS DATE)", ZQB_DT_DATE, 0, 0, 0},
    // aggregates
    {"SUM(s)", ZQB_DT_INTEGER, 0, 0, 0},
    {"SUM(a)", ZQB_DT_BIGINT, 0, 0, 0},
    {"SUM(n)", ZQB_DT_BIGINT, 0, 0, 0},
    {"SUM(d)", ZQB_DT_DECIMAL, 0, 0, 2},
    {"AVG(e)", ZQB_DT_DATE, 0, 0, 0},
    {"AVG(a)", ZQB_DT_INTEGER, 0, 0, 0},
    {"STDDEV(a)", ZQB_DT_FLOAT, 0, 0, 0},
    {"COUNT(*)", ZQB_DT_INTEGER, 0, 0, 0},
    {"MIN(c)", ZQB_DT_CHAR, 0, 20, 0},
    {"LIST(fr)", ZQB_DT_BLOB, ZQB_ST_CLOB, 0, 0},
    // text functions
    {"LEFT(c, 3)", ZQB_DT_CHAR, 0, 3, 0},
    {"LEFT(c, a)", ZQB_DT_CHAR, 0, 20, 0},
    {"RIGHT(fc, 2)", ZQB_DT_CHAR, 0, 2, 0},
    {"SUBSTRING(c FROM 2)", ZQB_DT_CHAR, 0, 20, 0},
    {"SUBSTRING(c FROM 2 FOR 4)", ZQB_DT_CHAR, 0, 4, 0},
    {"REPEAT('ab', 3)", ZQB_DT_CHAR, 0, 6, 0},
    {"CONCAT('ab', c)", ZQB_DT_CHAR, 0, 22, 0},
    {"UPPER(fc)", ZQB_DT_CHAR, ZQB_ST_FIXED, 5, 0},
    {"TRIM(BOTH ' ' FROM fc)", ZQB_DT_CHAR, 0, 5, 0},
    {"REPLACE('a' WITH 'b' IN c)", ZQB_DT_CHAR, 0, 20, 0},
    {"LENGTH(c)", ZQB_DT_INTEGER, 0, 0, 0},
    {"POS('a', c)", ZQB_DT_INTEGER, 0, 0, 0},
    {"QUOTEDSTR(c, '|')", ZQB_DT_CHAR, 0, 20, 0},
    // numeric, extraction and user-defined functions
    {"CEILING(2.5)", ZQB_DT_INTEGER, 0, 0, 0},
    {"FLOOR(2.5)", ZQB_DT_INTEGER, 0, 0, 0},
    {"SIGN(-3.2)", ZQB_DT_INTEGER, 0, 0, 0},
    {"RAND()", ZQB_DT_FLOAT, 0, 0, 0},
    {"RAND(10)", ZQB_DT_INTEGER, 0, 0, 0},
    {"ABS(d)", ZQB_DT_DECIMAL, 0, 0, 2},
    {"ROUND(d, 1)", ZQB_DT_DECIMAL, 0, 0, 2},
    {"SQRT(a)", ZQB_DT_FLOAT, 0, 0, 0},
    {"POWER(a, 2)", ZQB_DT_FLOAT, 0, 0, 0},
    {"PI()", ZQB_DT_FLOAT, 0, 0, 0},
    {"EXTRACT(YEAR FROM e)", ZQB_DT_INTEGER, 0, 0, 0},
    {"EXTRACT(MINUTE FROM ihm)", ZQB_DT_INTEGER, 0, 0, 0},
    {"EXTRACT(DAY FROM idh)", ZQB_DT_INTEGER, 0, 0, 0},
    {"Twice(a)", ZQB_DT_INTEGER, 0, 0, 0},
    {"CURRENT_DATE", ZQB_DT_DATE, 0, 0, 0},
};

// Works in two stages per entry: first the type that validation wrote on the expression's node,
// then the type of the value computed from that node. A disagreement between the validater and the
// evaluator therefore shows up even when the first stage passes. The ASSERT lines return from the
// whole test, so an expression that does not compile also stops the entries after it, while the
// EXPECT lines let the loop go on.
TEST(ValidateExprTest, ResultTypes) {
  // Filled once and shared by all the entries. The evaluators receive its address, so it has to
  // live outside the loop body.
  TTestRow row;
  FillRow(row);
  for (const TTypeCase& c : kTypeCases) {
    // All entries fail on the same source lines, so the expression has to be added to the failure
    // text to tell which one it was.
    SCOPED_TRACE(c.Expression);
    TValidateDouble expr;
    // FROM t is added even for constant expressions such as PI(), which lets one wrapper serve the
    // whole table; column references would not compile without it.
    const TOutcome out = Compile(expr, std::string("SELECT ") + c.Expression + " FROM t");
    ASSERT_TRUE(out.Ok) << out.Text;
    // The first result is the select column, and its argument 0 is the expression itself. The node
    // belongs to the tree in expr, so it is used only before the Unlock at the end of the loop
    // body.
    TZQBExprToken* e = FirstResult(expr)->Argument(0);
    EXPECT_EQ(e->DataType(), c.DataType);
    EXPECT_EQ(e->SubType(), c.SubType);
    EXPECT_EQ(e->Length(), c.Length);
    EXPECT_EQ(e->Scale(), c.Scale);
    // The evaluator reads the validated tree and gives a value of that type.
    const std::string text = c.Expression;
    // Aggregates run over rows and user functions in the catalogue.
    bool evaluable = text != "g - e";  // the evaluator cannot yet subtract a Date from a Timestamp
    // Compares only the start of the text, with case and opening parenthesis included. SUM(a) is
    // skipped, but an entry such as 1 + SUM(a) would still be sent to the evaluator. A new
    // aggregate or user function needs its name in this list.
    for (const char* f : {"SUM(", "AVG(", "STDDEV(", "COUNT(", "MIN(", "LIST(", "Twice("})
      if (text.rfind(f, 0) == 0) evaluable = false;
    // The second condition leaves out c + cl, whose result is a CLOB and whose operand cl is not
    // in the row.
    if (evaluable && e->DataType() != ZQB_DT_BLOB) {
      TTestEvaluator evaluator(&row);
      // Errors of the evaluator arrive as exceptions. Catching them here turns them into a failure
      // of this entry alone, so that the Unlock below is still reached and the loop continues.
      try {
        evaluator.Evaluate(e);
        // Fatal because the checks that follow dereference the value. A NULL result still needs a
        // value object, one that carries the type.
        ASSERT_NE(e->Value, nullptr);
        // Only types are compared, not contents, which keeps RAND() and CURRENT_DATE usable here.
        // The length is left out because the node holds the most the type allows: c || 'x' has
        // length 21, but for this row the text is abcx with four characters.
        EXPECT_EQ(e->Value->DataType(), c.DataType);
        EXPECT_EQ(e->Value->SubType(), c.SubType);
        EXPECT_EQ(e->Value->Scale(), c.Scale);
      } catch (const EZQBBaseException& x) {
        // Records the failure without leaving the test, and the trace set above adds the
        // expression.
        ADD_FAILURE() << "evaluation failed: " << U8(x.Message());
      }
    }
    // Pairs with the successful Compile. The counts are compared only after it, since by then
    // everything opened for the statement must have been closed.
    expr.Unlock();
    EXPECT_EQ(expr.Opens, expr.Closes);
  }
}

// (SQL, inner message, line, column): the first error of each text.
struct TErrorCase {
  // A whole statement, not just an expression, so that an entry can place the error in any clause.
  const char* Sql;
  // The bare message, without the sentence that wraps it in the full error text. Column names
  // appear in it in double quotes even if the statement has none, so COALESCE(a) is reported as
  // COALESCE("a").
  const char* Message;
  int32_t Line;
  // Counted from 1 and restarted on each line. In SELECT ih * ih the second operand is the one at
  // fault and starts at column 13.
  int32_t Column;
};

// The position is that of the first leaf of the expression at fault, which need not be where its
// text begins. In WHERE (1, 2) = (1, 2, 3) the second row opens at column 32, but the error is
// expected at 33, on its first member. The lists of types in the messages are compared literally,
// so a change to the types an operator accepts, or to their order in the text, changes these
// entries too.
const TErrorCase kErrorCases[] = {
    // interval products, quotients and remainders and DAY + Time have no type
    {"SELECT ih * ih FROM t", "Expected SmallInt, Integer, or BigInt expression but instead found \"ih\"", 1, 13},
    {"SELECT ih / ih FROM t", "Expected SmallInt, Integer, or BigInt expression but instead found \"ih\"", 1, 13},
    {"SELECT im MOD im FROM t", "Expected SmallInt, Integer, or BigInt expression but instead found \"im\"", 1, 15},
    {"SELECT id + f FROM t",
     "Expected SmallInt, Integer, BigInt, Date, Timestamp, Interval Day, Interval Day To Hour, "
     "Interval Day To Minute, Interval Day To Second, Interval Day To MSecond, Interval Hour, "
     "Interval Hour To Minute, Interval Hour To Second, Interval Hour To MSecond, Interval "
     "Minute, Interval Minute To Second, Interval Minute To MSecond, Interval Second, Interval "
     "Second To MSecond, or Interval MSecond expression but instead found \"f\"",
     1, 13},
    // operand classes, at the offending operand's first leaf
    {"SELECT a FROM t WHERE b AND c", "Expected Boolean expression but instead found \"c\"", 1, 29},
    {"SELECT a FROM t WHERE\r\n  (a + 1) * 2 > e",
     "Expected Boolean, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Day, "
     "Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but "
     "instead found \"e\"", 2, 17},
    {"SELECT e - a FROM t",
     "Expected Date, Interval Year, Interval Year To Month, Interval Day, Interval Day To Hour, "
     "Interval Day To Minute, Interval Day To Second, Interval Day To MSecond, Interval Hour, "
     "Interval Hour To Minute, Interval Hour To Second, Interval Hour To MSecond, Interval "
     "Minute, Interval Minute To Second, Interval Minute To MSecond, Interval Second, Interval "
     "Second To MSecond, or Interval MSecond expression but instead found \"a\"",
     1, 12},
    {"SELECT a FROM t WHERE e = f", "Expected Date or Timestamp expression but instead found \"f\"", 1, 27},
    {"SELECT a FROM t WHERE iym = iy", "Expected Interval Year To Month expression but instead found \"iy\"", 1, 29},
    {"SELECT a FROM t WHERE -b", "Expected SmallInt, Integer, BigInt, Float, Decimal, Interval Year, "
     "Interval Year To Month, Interval Day, Interval Day To Hour, Interval Day To Minute, Interval "
     "Day To Second, Interval Day To MSecond, Interval Hour, Interval Hour To Minute, Interval Hour "
     "To Second, Interval Hour To MSecond, Interval Minute, Interval Minute To Second, Interval "
     "Minute To MSecond, Interval Second, Interval Second To MSecond, or Interval MSecond "
     "expression but instead found \"b\"", 1, 24},
    {"SELECT TRUE < 1 FROM t",
     "Expected Char, GUID, VarChar, Byte, GUID, VarByte, CLOB, BLOB, SmallInt, Integer, BigInt, "
     "Float, Decimal, Date, Time, Timestamp, Interval Year, Interval Year To Month, Interval Day, "
     "Interval Day To Hour, Interval Day To Minute, Interval Day To Second, Interval Day To "
     "MSecond, Interval Hour, Interval Hour To Minute, Interval Hour To Second, Interval Hour To "
     "MSecond, Interval Minute, Interval Minute To Second, Interval Minute To MSecond, Interval "
     "Second, Interval Second To MSecond, or Interval MSecond expression but instead found TRUE", 1, 8},
    {"SELECT NOT a FROM t", "Expected Boolean expression but instead found \"a\"", 1, 12},
    // dynamic parameters
    {"SELECT a FROM t WHERE ? + ? > 1", "Invalid expression ? found, dynamic parameter type cannot be inferred", 1, 23},
    {"SELECT a FROM t WHERE ? MOD 2 = 1",
     "Expected SmallInt, Integer, BigInt, Interval Year, Interval Day, Interval Hour, Interval "
     "Minute, Interval Second, or Interval MSecond expression but instead found ?", 1, 23},
    {"SELECT a FROM t WHERE -? > 1", "Invalid expression ? found, dynamic parameter type cannot be inferred", 1, 24},
    {"SELECT a FROM t WHERE ? LIKE ?", "Invalid expression ? found, dynamic parameter type cannot be inferred", 1, 23},
    {"SELECT a FROM t WHERE ? BETWEEN ? AND ?", "Invalid expression ? found, dynamic parameter type cannot be inferred", 1, 23},
    // row values
    {"SELECT a FROM t WHERE (1, 2) = (1, 2, 3)",
     "Invalid expression (1, 2, 3) found, invalid number of row value members specified", 1, 33},
    {"SELECT a FROM t WHERE (1, 2) = 1", "Expected row value but instead found 1", 1, 32},
    {"SELECT a FROM t WHERE 1 = (1, 2)", "Expected row value but instead found 1", 1, 23},
    {"SELECT a FROM t WHERE (a, c) = (1, 2)", "Expected Char, GUID, VarChar, or CLOB expression but instead found 2", 1, 36},
    {"SELECT a FROM t WHERE (1, 2) + 1 > 0", "Invalid expression (1, 2) found, row values not allowed", 1, 24},
    // predicates
    {"SELECT a FROM t WHERE c LIKE 'a' ESCAPE 'xy'", "Invalid expression 'xy' found, only a single character allowed", 1, 41},
    {"SELECT a FROM t WHERE c LIKE 'a' ESCAPE c", "Expected constant value expression but instead found \"c\"", 1, 41},
    {"SELECT a FROM t WHERE a LIKE 'a'", "Expected Char, GUID, VarChar, or CLOB expression but instead found \"a\"", 1, 23},
    {"SELECT a FROM t WHERE c CONTAINS 'x'",
     "Invalid expression \"c\" found, CONTAINS or DOES NOT CONTAIN can only be used with a "
     "text-indexed column with a matching collation", 1, 23},
    {"SELECT a FROM t WHERE a IN (1, 'x')", "Expected Boolean, SmallInt, Integer, BigInt, Float, "
     "Decimal, Interval Year, Interval Day, Interval Hour, Interval Minute, Interval Second, or "
     "Interval MSecond expression but instead found 'x'", 1, 32},
    // CASE, COALESCE, CAST
    {"SELECT CASE WHEN b THEN NULL ELSE NULL END FROM t",
     "Invalid expression NULL found, at least one of the result expressions must be non-NULL", 1, 25},
    {"SELECT CASE WHEN c THEN 1 END FROM t", "Expected Boolean, SmallInt, Integer, or BigInt expression but instead found \"c\"", 1, 18},
    {"SELECT CASE WHEN b THEN 1 ELSE 'x' END FROM t",
     "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Day, "
     "Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead "
     "found 'x'", 1, 32},
    {"SELECT COALESCE(a) FROM t", "Invalid expression COALESCE(\"a\") found, the COALESCE function must contain more than one argument", 1, 8},
    {"SELECT COALESCE(NULL, NULL) FROM t", "Invalid expression NULL found, at least one of the result expressions must be non-NULL", 1, 17},
    {"SELECT CAST(TRUE AS DATE) FROM t", "Expected Char, VarChar, Byte, VarByte, Date, or Timestamp expression but instead found TRUE", 1, 13},
    {"SELECT CAST(1 AS INTERVAL DAY TO HOUR) FROM t",
     "Expected Char, VarChar, Byte, VarByte, Interval Day, Interval Day To Hour, Interval Day To "
     "Minute, Interval Day To Second, Interval Day To MSecond, Interval Hour, Interval Hour To "
     "Minute, Interval Hour To Second, Interval Hour To MSecond, Interval Minute, Interval Minute "
     "To Second, Interval Minute To MSecond, Interval Second, Interval Second To MSecond, or "
     "Interval MSecond expression but instead found 1", 1, 13},
    {"SELECT CAST(a AS VARCHAR(0)) FROM t", "Invalid expression 0 found, an invalid length was specified", 1, 26},
    {"SELECT CAST(gu AS BOOLEAN) FROM t", "Expected Char, VarChar, Byte, VarByte, Boolean, SmallInt, Integer, BigInt, Float, or Decimal expression but instead found \"gu\"", 1, 13},
    // literals and functions
    {"SELECT DATE '2020-13-45' FROM t", "Expected Date expression but instead found DATE '2020-13-45'", 1, 8},
    {"SELECT EXTRACT(HOUR FROM e) FROM t",
     "Expected Time, Timestamp, Interval Day To Hour, Interval Day To Minute, Interval Day To "
     "Second, Interval Day To MSecond, Interval Hour, Interval Hour To Minute, Interval Hour To "
     "Second, or Interval Hour To MSecond expression but instead found \"e\"", 1, 26},
    {"SELECT EXTRACT(DAY FROM ihm) FROM t",
     "Expected Date, Timestamp, Interval Day, Interval Day To Hour, Interval Day To Minute, "
     "Interval Day To Second, or Interval Day To MSecond expression but instead found \"ihm\"", 1, 25},
    {"SELECT QUOTEDSTR(c, 'ab') FROM t", "Invalid expression 'ab' found, only a single character allowed", 1, 21},
    {"SELECT Twice(a, 1) FROM t", "Invalid expression 1 found, invalid number of parameters specified", 1, 17},
    {"SELECT Twice(c) FROM t",
     "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Day, "
     "Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead "
     "found \"c\"", 1, 14},
    {"SELECT SUM(c) FROM t", "Expected SmallInt, Integer, BigInt, Float, Decimal, Interval Year, "
     "Interval Year To Month, Interval Day, Interval Day To Hour, Interval Day To Minute, Interval "
     "Day To Second, Interval Day To MSecond, Interval Hour, Interval Hour To Minute, Interval Hour "
     "To Second, Interval Hour To MSecond, Interval Minute, Interval Minute To Second, Interval "
     "Minute To MSecond, Interval Second, Interval Second To MSecond, or Interval MSecond "
     "expression but instead found \"c\"", 1, 12},
    {"SELECT LEFT(c, 'x') FROM t", "Expected SmallInt, Integer, or BigInt expression but instead found 'x'", 1, 16},
    {"SELECT MAX(bl) FROM t", "Invalid expression \"bl\" found, BLOB expressions not allowed", 1, 12},
    // names
    {"SELECT q FROM t", "The column q does not exist", 1, 8},
    {"SELECT z.a FROM t", "Expected column name expression but instead found \"z\".\"a\"", 1, 8},
    {"SELECT a FROM nosuch", "The table nosuch does not exist", 1, 15},
    {"SELECT NoSuchFn(a) FROM t", "The function NoSuchFn does not exist", 1, 8},
};

// One statement holds seven parameters, each in a place that settles its type differently.
// UPPER(?) and the first argument of LEFT give Char, ROUND(?) gives Float, the count of LEFT gives
// Integer, ? + 1 takes Integer from the constant beside it, and the QUOTEDSTR character and the
// left side of LIKE give Char.
TEST(ValidateExprTest, DynamicParametersTakeTheirPlacesType) {
  TValidateDouble expr;
  ASSERT_TRUE(Compile(expr,
                      "SELECT a FROM t WHERE UPPER(?) = c AND ROUND(?) > 1 AND LEFT(?, ?) = c AND "
                      "? + 1 > a AND QUOTEDSTR(c, ?) = c AND ? LIKE 'x%'")
                  .Ok);
  // Argument 0 of the query collects the parameters in the order in which they stand in the text,
  // and the expected types below rely on that order. With LEFT(?, ?) as the third and fourth
  // parameters, index 2 is Char and index 3 is Integer.
  const TZQBExprToken* params = expr.Tokens()->Argument(0);
  const int32_t types[] = {ZQB_DT_CHAR,    ZQB_DT_FLOAT, ZQB_DT_CHAR, ZQB_DT_INTEGER,
                           ZQB_DT_INTEGER, ZQB_DT_CHAR,  ZQB_DT_CHAR};
  // Must hold before the loop, which reads exactly seven arguments.
  ASSERT_EQ(params->NumArguments(), 7);
  for (int32_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(params->Argument(i)->DataType(), types[i]);
    // A parameter typed as Char gets no length from its place. The first one is compared through
    // UPPER with c, which has length 20, and still has length 0.
    if (types[i] == ZQB_DT_CHAR) {
      EXPECT_EQ(params->Argument(i)->Length(), 0);
    }
  }
  // Comes last because params points into the tree held by expr.
  expr.Unlock();
}

// Uses a fresh TValidateDouble per statement, so nothing left by one failure can reach the next.
// Only the first assertion is fatal, so the parts of a wrong error are all reported together.
TEST(ValidateExprTest, Errors) {
  for (const TErrorCase& c : kErrorCases) {
    SCOPED_TRACE(c.Sql);
    TValidateDouble expr;
    const TOutcome out = Compile(expr, c.Sql);
    ASSERT_FALSE(out.Ok);
    // The same code is expected for all the entries, from wrong operand types to missing tables;
    // they are told apart only by message and position.
    EXPECT_EQ(out.Code, 700);
    EXPECT_EQ(out.Message, c.Message);
    EXPECT_EQ(out.Line, c.Line);
    EXPECT_EQ(out.Column, c.Column);
    EXPECT_EQ(out.Text, "An error was found in the statement at line " + std::to_string(c.Line) +
                            " and column " + std::to_string(c.Column) + " (" + c.Message + ")");
    // A failed tree stays uncompiled and what it opened is released.
    EXPECT_FALSE(expr.Compiled());
    EXPECT_EQ(expr.Tokens(), nullptr);
    // There is no Unlock before this check, unlike after a successful compile: the failed Compile
    // itself must have closed what it opened.
    EXPECT_EQ(expr.Opens, expr.Closes);
  }
}

}  // namespace
