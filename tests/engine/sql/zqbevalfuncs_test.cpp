// Built-in scalar functions, conditional functions, CAST and aggregate
// results over parsed expressions typed by the validater's stand-in
// (evaltesthelpers.h); the virtual operations of the base over hand-built
// function references.
#include <gtest/gtest.h>

#include "engine/values/zqbdatetime.h"
#include "tests/engine/sql/evaltesthelpers.h"

namespace {

// Short names for the result types given to Fn, whose tokens are built by hand.
constexpr int32_t INT = ZQB_DT_INTEGER, FLT = ZQB_DT_FLOAT, BOOL = ZQB_DT_BOOLEAN;

class EvalFunctions : public ::testing::Test {
 protected:
  void SetUp() override { FillStandardRow(Row); }
  // Parses an operand against the fixture's row, so it may name the row's columns.
  TZQBExprToken* Q(const char* Text) { return P(Text, &Row); }
  // Runs a table of texts, with a new evaluator and tree for each. Errors raised during evaluation
  // come back from Outcome as !code, while parsing and typing run outside Outcome and need the
  // catch below.
  void RunText(const std::vector<std::pair<const char*, const char*>>& Cases) {
    for (const auto& [text, expected] : Cases) {
      TTestEvaluator evaluator(&Row);
      std::string outcome;
      try {
        TZQBTokenPtr tree = ParseTyped(text, &Row);
        outcome = Outcome(evaluator, tree.get());
      } catch (const EZQBException& e) {
        // Turning the exception into a text makes it an ordinary mismatch that names the case, and
        // the remaining cases still run.
        outcome = "parse error " + U8(e.ErrorMsg());
      }
      EXPECT_EQ(outcome, expected) << text;
    }
  }
  TTestRow Row;
};

// A start below 1 counts as 1 and keeps the full length, so FROM 0 FOR 2 gives ab. A start past
// the end or a negative length gives an empty text, not NULL. LENGTH, POSITION and OCCURS give 0
// for NULL, while functions that return text give NULL. OCCURS does not count overlaps: aa is
// found twice in aaaaa, not four times. Trimming xy from xyxabcxxy takes one pair off each end and
// stops, because xa and cx do not match.
TEST_F(EvalFunctions, StringFunctions) {
  RunText({
      {"SUBSTRING('abcde' FROM 0 FOR 2)", "ab"},
      {"SUBSTRING('abcde' FROM 4)", "de"},
      {"SUBSTRING('abcde', 9)", ""},
      {"SUBSTR('abcde', 2, -1)", ""},
      {"SUBSTRING('abcde' FROM 2 FOR 100)", "bcde"},
      {"SUBSTRING(S FROM I - 5 FOR 1)", "b"},
      {"SUBSTRING(NULL FROM 1 FOR 2)", "NULL"},
      {"SUBSTRING('abc' FROM N)", "NULL"},
      {"LENGTH(NULL)", "0"},
      {"CHAR_LENGTH(N)", "0"},
      {"LENGTH(S)", "3"},
      {"LENGTH(X'0102')", "2"},
      {"POSITION('c' IN NULL)", "0"},
      {"POSITION('c' IN S)", "3"},
      {"POS('z', S)", "0"},
      {"OCCURS('a' IN NULL)", "0"},
      {"OCCURS('aa' IN 'aaaaa')", "2"},
      {"LEFT('abc' FOR -3)", ""},
      {"LEFT('abc', 5)", "abc"},
      {"LEFT(S, 2)", "ab"},
      {"RIGHT('abcde' FOR 2)", "de"},
      {"RIGHT(NULL, 2)", "NULL"},
      {"REPEAT('ab' FOR 0)", ""},
      {"REPEAT('ab', 3)", "ababab"},
      {"REPLACE('a' WITH 'x' IN 'banana')", "bxnxnx"},
      {"REPLACE('a', 'A', 'bAnana')", "bAnAnA"},
      {"REPLACE('a' WITH NULL IN 'banana')", "NULL"},
      {"QUOTEDSTR('it''s')", "'it''s'"},
      {"QUOTEDSTR('a\"b' USING '\"')", "\"a\"\"b\""},
      {"QUOTEDSTR('x', '')", "'x'"},
      {"QUOTEDSTR(NULL)", "NULL"},
      {"CONCAT('abc' WITH 'de')", "abcde"},
      {"CONCAT('abc', NULL)", "NULL"},
      {"UPPER(S)", "ABC"},
      {"LCASE('AbC')", "abc"},
      {"UPPER(NULL)", "NULL"},
      // TRIM of one character removes runs; of several, whole repetitions.
      {"TRIM(BOTH 'x' FROM 'xxabcxx')", "abc"},
      {"TRIM(LEADING 'x' FROM 'xxabcxx')", "abcxx"},
      {"TRIM(TRAILING 'x', 'xxabcxx')", "xxabc"},
      {"TRIM(BOTH 'xy' FROM 'xyxyabcxy')", "abc"},
      {"TRIM(BOTH 'xy' FROM 'xyxabcxxy')", "xabcx"},
      {"TRIM(LEADING 'xy' FROM 'xyabcxy')", "abcxy"},
      {"TRIM(TRAILING 'xy' FROM 'xyabcxyxy')", "xyabc"},
      {"TRIM(BOTH NULL FROM 'abc')", "NULL"},
      {"ALLTRIM('  a b  ')", "a b"},
      {"LTRIM('  a b  ')", "a b  "},
      {"RTRIM('  a b  ')", "  a b"},
      {"ALLTRIM(NULL)", "NULL"},
  });
}

// ROUND takes halves away from zero, so 2.5 gives 3 and the Decimal -1.25 gives -1.3 at one place,
// where Decimal arithmetic would go to the even digit. Arguments outside a function's domain, such
// as ACOS(2) or LN(0), give NULL, and so does the overflow in EXP(1000000). Overflow in CEILING
// and ABS raises instead: -B - 1 is the lowest 64-bit integer, and its absolute value is one too
// large. RAND(1) can only be 0, which makes it testable here.
TEST_F(EvalFunctions, NumericFunctions) {
  RunText({
      {"ROUND(2.5)", "3"},
      {"ROUND(-2.5)", "-3"},
      {"ROUND(7 TO 2)", "7"},
      {"ROUND(B, 2)", "9223372036854775807"},
      {"ROUND(2.567, 2)", "2.57"},
      {"ROUND(-DN TO 1)", "1.3"},
      {"ROUND(DN, 1)", "-1.3"},
      {"ROUND(DN, 0)", "-1"},
      {"ROUND(DN, 4)", "-1.25"},
      {"TRUNC(DN, 1)", "-1.2"},
      {"TRUNCATE(2.7)", "2"},
      {"TRUNC(-2.7)", "-2"},
      {"ROUND(2.5, N)", "NULL"},
      {"ROUND(N)", "NULL"},
      {"ABS(-5)", "5"},
      {"ABS(DN)", "1.25"},
      {"ABS(-2.5)", "2.5"},
      {"ABS(-INTERVAL '3' DAY)", "3"},
      {"ABS(-INTERVAL '4' MONTH)", "4"},
      {"ABS(-B - 1)", "!1011"},
      {"SIGN(-3.2)", "-1"},
      {"SIGN(0)", "0"},
      {"SIGN(D15)", "1"},
      {"CEILING(2.1)", "3"},
      {"CEIL(-2.1)", "-2"},
      {"FLOOR(-2.1)", "-3"},
      {"FLOOR(D15)", "1"},
      {"CEILING(1e300)", "!1011"},
      {"ACOS(2)", "NULL"},
      {"ACOS(1)", "0"},
      {"ASIN(-2)", "NULL"},
      {"LN(0)", "NULL"},
      {"LOG(1)", "0"},
      {"LOG10(100)", "2"},
      {"LOG10(-1)", "NULL"},
      {"EXP(1000000)", "NULL"},
      {"EXP(0)", "1"},
      {"COT(0)", "NULL"},
      {"SQRT(16)", "4"},
      {"SQRT(-1)", "NULL"},
      {"SQRT(N)", "NULL"},
      {"POWER(2 TO 10)", "1024"},
      {"POWER(2, NULL)", "NULL"},
      {"ATAN2(0, 1)", "0"},
      {"DEGREES(3.141592653589793)", "180"},
      {"RADIANS(180)", "3.14159265358979"},
      {"SIN(0)", "0"},
      {"COS(0)", "1"},
      {"TAN(0)", "0"},
      {"ATAN(0)", "0"},
      {"PI", "3.14159265358979"},
      {"RAND(1)", "0"},
      {"RAND(RANGE 1)", "0"},
  });
}

TEST_F(EvalFunctions, RandStaysInItsRange) {
  TTestEvaluator evaluator(&Row);
  TZQBTokenPtr bounded = Fn(toRAND, FLT, {Q("10")});
  TZQBTokenPtr unit = Fn(toRAND, FLT, {});
  // The same two tokens are evaluated 200 times, so this also covers drawing again into a value
  // that already exists.
  for (int i = 0; i < 200; ++i) {
    evaluator.Evaluate(bounded.get());
    const double n = bounded->Value->AsDouble();
    // The upper limit is exclusive: RAND(10) gives whole numbers from 0 to 9. The range is tested
    // first, so the conversion to int sees only values that fit, and the last term checks that
    // there is no fraction.
    EXPECT_TRUE(n >= 0 && n <= 9 && n == static_cast<int>(n)) << n;
    evaluator.Evaluate(unit.get());
    const double u = unit->Value->AsDouble();
    EXPECT_TRUE(u >= 0 && u < 1) << u;
  }
}

// 31 January 2024 is a Wednesday and gives 3, so Monday is day 1. Weeks follow ISO 8601: 3 January
// 2021 is a Sunday that still belongs to week 53 of the year before. 1 March 2024 is day 31 + 29 +
// 1 = 61. An interval of 14 months stays 14 and is not split into a year and two months. The clock
// functions have no fixed result, so only their being set, a lower limit or the length is checked.
TEST_F(EvalFunctions, DateAndTimeFunctions) {
  RunText({
      {"EXTRACT(YEAR FROM DATE '2024-01-31')", "2024"},
      {"EXTRACT(MONTH FROM DATE '2024-01-31')", "1"},
      {"EXTRACT(DAY FROM TIMESTAMP '2024-01-31 10:20:30')", "31"},
      {"EXTRACT(DAYOFWEEK FROM DATE '2024-01-31')", "3"},
      {"EXTRACT(DAYOFYEAR FROM DATE '2024-03-01')", "61"},
      {"EXTRACT(WEEK FROM DATE '2024-01-01')", "1"},
      {"EXTRACT(WEEK FROM DATE '2021-01-03')", "53"},
      {"EXTRACT(HOUR FROM TIME '10:20:30.456')", "10"},
      {"EXTRACT(MINUTE FROM TIMESTAMP '2024-01-31 10:20:30')", "20"},
      {"EXTRACT(SECOND FROM TIME '10:20:30.456')", "30"},
      {"EXTRACT(MSECOND FROM TIME '10:20:30.456')", "456"},
      {"EXTRACT(MONTH FROM INTERVAL '14' MONTH)", "14"},
      {"EXTRACT(DAY FROM INTERVAL '3' DAY)", "3"},
      {"EXTRACT(HOUR FROM INTERVAL '5' HOUR)", "5"},
      {"EXTRACT(YEAR FROM NULL)", "NULL"},
      // A source type without that part raises instead of keeping a result.
      {"EXTRACT(YEAR FROM TIME '10:00:00')", "!1011"},
      {"EXTRACT(HOUR FROM DATE '2024-01-31')", "!1011"},
      {"EXTRACT(DAY FROM INTERVAL '3' MONTH)", "!1011"},
      {"CURRENT_DATE IS NULL", "FALSE"},
      {"CURRENT_TIMESTAMP(UTC) > TIMESTAMP '2020-01-01 00:00:00'", "TRUE"},
      {"CURRENT_TIME IS NOT NULL", "TRUE"},
      {"LENGTH(CURRENT_GUID)", "38"},
  });
}

// A NULL condition counts as not true and goes to the ELSE branch, or gives NULL when there is
// none. IFNULL takes three arguments here and does not return the tested one: IFNULL(5, 1, 2) is
// 2. NULLIF(1, NULL) stays 1, because a comparison with NULL is not TRUE. The two cases that do
// reach B + 1 and expect !1011 show that the skipped branches would have raised.
TEST_F(EvalFunctions, ConditionalFunctionsAreLazy) {
  // B + 1 raises (64-bit overflow) whenever it is evaluated.
  RunText({
      {"CASE WHEN I > 10 THEN 'a' WHEN I > 1 THEN 'b' ELSE 'c' END", "b"},
      {"CASE WHEN Z > 1 THEN 'a' END", "NULL"},
      {"CASE WHEN NB THEN B + 1 ELSE 7 END", "7"},
      {"CASE WHEN TRUE THEN N ELSE 1 END", "NULL"},
      {"CASE I WHEN 1 THEN 'one' WHEN 7 THEN 'seven' END", "seven"},
      {"CASE I WHEN 1 THEN 'one' END", "NULL"},
      {"CASE WHEN I = 7 THEN B + 1 END", "!1011"},
      {"IF(I = 7 THEN 1 ELSE B + 1)", "1"},
      {"IF(NB, B + 1, 2)", "2"},
      {"IF(FALSE, 1, 2)", "2"},
      {"IFNULL(NULL THEN 1 ELSE 2)", "1"},
      {"IFNULL(5, 1, 2)", "2"},
      {"IFNULL(N, 1, B + 1)", "1"},
      {"COALESCE(NULL, 2, B + 1)", "2"},
      {"COALESCE(NULL, N)", "NULL"},
      {"COALESCE(I)", "7"},
      {"COALESCE(N, B + 1)", "!1011"},
      {"NULLIF(1, 1)", "NULL"},
      {"NULLIF(1, 2)", "1"},
      {"NULLIF(1, NULL)", "1"},
      {"NULLIF(S, 'x')", "abc"},
  });
}

// A single format clause changes the whole conversion: a TIME cast with only DECIMAL CHAR prints
// its seconds and milliseconds through the default format. The same holds for reading, so the text
// with DATE FORMAT 'dd.mm.yyyy' still gives its time as 10:20:00.000. In a time format, n marks
// the place of the AM or PM literal and makes the hour run to 12, so 15:05 prints as 03:05 pm.
// Boolean literals are read without regard to case: 'yes' matches 'Yes'.
TEST_F(EvalFunctions, CastDefaultsAndFormats) {
  RunText({
      {"CAST(TRUE AS VARCHAR(10) BOOLEAN TRUE LITERAL 'Yes' FALSE LITERAL 'No')", "Yes"},
      {"CAST(1 = 2 AS VARCHAR(10) BOOLEAN TRUE LITERAL 'Yes' FALSE LITERAL 'No')", "No"},
      // Without format clauses: the value layer's conversion.
      {"CAST(DATE '2024-01-31' AS VARCHAR(20))", "2024-01-31"},
      {"CAST('42' AS INTEGER)", "42"},
      {"CAST('4x2' AS INTEGER)", "!1011"},
      {"CAST(1.5 AS DECIMAL(10,2))", "1.5"},
      {"CAST(NULL AS INTEGER BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N')", "NULL"},
      // A length holds the text to it.
      {"CAST('abcdef' AS VARCHAR(3))", "abc"},
      {"CAST('abcdef' AS CHAR(3))", "abc"},
      // One clause given: the others take their defaults.
      {"CAST(TIMESTAMP '2024-01-31 10:20:30' AS VARCHAR(40) DECIMAL CHAR ',')",
       "2024-01-31 10:20:30.000"},
      {"CAST(TIME '10:20:30' AS VARCHAR(40) DECIMAL CHAR ',')", "10:20:30.000"},
      {"CAST(TRUE AS VARCHAR(10) DECIMAL CHAR ',')", "TRUE"},
      {"CAST(1.5 AS VARCHAR(10) DECIMAL CHAR ',')", "1,5"},
      {"CAST(D15 AS VARCHAR(10) DECIMAL CHAR ',')", "1,5"},
      {"CAST(1.5 AS VARCHAR(10) DECIMAL CHAR '')", "1.5"},
      {"CAST(DATE '2024-01-31' AS VARCHAR(20) DATE FORMAT 'dd.mm.yyyy')", "31.01.2024"},
      {"CAST(TIME '15:05:00' AS VARCHAR(20) TIME FORMAT 'hh:mm n' AM LITERAL 'am' PM LITERAL 'pm')",
       "03:05 pm"},
      {"CAST('31.01.2024' AS DATE DATE FORMAT 'dd.mm.yyyy')", "2024-01-31"},
      {"CAST('10.20' AS TIME TIME FORMAT 'hh.mm')", "10:20"},
      {"CAST('31.01.2024 10:20:00.000' AS TIMESTAMP DATE FORMAT 'dd.mm.yyyy')", "2024-01-31 10:20"},
      {"CAST('2,5' AS FLOAT DECIMAL CHAR ',')", "2.5"},
      {"CAST('2,5' AS DECIMAL(10,2) DECIMAL CHAR ',')", "2.5"},
      {"CAST('yes' AS BOOLEAN BOOLEAN TRUE LITERAL 'Yes' FALSE LITERAL 'No')", "TRUE"},
      // Text that cannot be read in the format raises a conversion error.
      {"CAST('garbage' AS DATE DATE FORMAT 'dd.mm.yyyy')", "!1011"},
      {"CAST('maybe' AS BOOLEAN BOOLEAN TRUE LITERAL 'Yes' FALSE LITERAL 'No')", "!1011"},
      {"CAST('2x5' AS FLOAT DECIMAL CHAR ',')", "!1011"},
      {"CAST('25:99' AS TIME TIME FORMAT 'hh:mm')", "!1011"},
      // A malformed format is the format reader's error.
      {"CAST(DATE '2024-01-31' AS VARCHAR(20) DATE FORMAT 'dd')", "!1400"},
  });
}

// The parser's argument layout of CAST, used by the evaluator: value, type,
// then the four clauses (nil when missing).
TEST_F(EvalFunctions, CastArgumentLayout) {
  TZQBTokenPtr tree = ParseTyped(
      "CAST('1' AS VARCHAR(5) DATE FORMAT 'dd.mm.yyyy' TIME FORMAT 'hh:mm n' AM LITERAL 'a' "
      "PM LITERAL 'p' "
      "DECIMAL CHAR ',' BOOLEAN TRUE LITERAL 'T' FALSE LITERAL 'F')",
      &Row);
  // The lines below index up to argument 5, so a different count has to stop the test here.
  ASSERT_EQ(tree->NumArguments(), 6);
  EXPECT_EQ(tree->Argument(1)->TokenType, ttDATATYPE);
  EXPECT_EQ(tree->Argument(2)->TokenConstant, u"dd.mm.yyyy");
  // The TIME FORMAT clause carries its format as its own constant and the AM and PM literals as
  // arguments 0 and 1.
  EXPECT_EQ(tree->Argument(3)->Argument(1)->TokenConstant, u"p");
  EXPECT_EQ(tree->Argument(4)->TokenConstant, u",");
  // The BOOLEAN clause keeps its TRUE literal as argument 0.
  EXPECT_EQ(tree->Argument(5)->Argument(0)->TokenConstant, u"T");
  // The length in VARCHAR(5) is also available on the CAST token itself, not only on its type
  // argument.
  EXPECT_EQ(tree->Length(), 5);
  EXPECT_TRUE(tree->Argument(5) != nullptr);
  TTestEvaluator evaluator(&Row);
  evaluator.Evaluate(tree.get());
  // With format clauses present the value is of the cast class, not a plain contained value.
  EXPECT_NE(dynamic_cast<TZQBCastContainedValue*>(tree->Value.get()), nullptr);
}

// AVG, STDDEV and RUNSUM read the auxiliary SUM, SUMSQUARE and COUNT
// arguments the validater appends to the parsed function; constants stand
// in for the aggregate steps here.
TZQBTokenPtr Aggregate(const char* Text, std::vector<const char*> Auxiliary, TTestRow* Row) {
  // This types the tree before the auxiliary arguments exist, so the function has to be typed
  // again once they are in place.
  TZQBTokenPtr tree = ParseTyped(Text, Row);
  // The order is fixed by position: SUM then COUNT for AVG, and SUM, SUMSQUARE, COUNT for STDDEV.
  for (const char* a : Auxiliary) tree->AddArgument(P(a, Row));
  // Must come after the loop, so that the type is settled with the appended arguments in view.
  TypeFunction(tree.get());
  return tree;
}

TEST_F(EvalFunctions, AggregateResults) {
  struct TAggCase {
    const char* Text;
    std::vector<const char*> Auxiliary;
    const char* Expected;
  };
  // The average follows the type of its sum: integers drop the fraction, so 3 / 2 gives 1 and -3 /
  // 2 gives -1, while 3.0 / 2 gives 1.5. A zero count with sum 0 gives 0, and a NULL sum gives
  // NULL. STDDEV is the sample form: for 2 and 4 the sum is 6 and the squares add up to 20, so (20
  // - 36 / 2) / (2 - 1) = 2 and the root is 1.414. A single row gives 0 and does not divide by
  // zero.
  const TAggCase cases[] = {
      {"AVG(I)", {"3", "2"}, "1"},  // the average of the integers 1 and 2
      {"AVG(I)", {"-3", "2"}, "-1"},
      {"AVG(F)", {"3.0", "2"}, "1.5"},
      {"AVG(I)", {"0", "0"}, "0"},
      {"AVG(I)", {"NULL", "0"}, "NULL"},
      {"AVG(D15)", {"D15", "3"}, "0.5"},
      {"AVG(DA)", {"DA * 20000", "3"}, "0.6667"},
      {"AVG(I)", {"INTERVAL '7' MONTH", "2"}, "3"},
      {"AVG(I)", {"INTERVAL '7' DAY", "2"}, "3"},
      {"STDDEV(I)", {"7", "49", "1"}, "0"},
      {"STDDEV(I)", {"6", "20", "2"}, "1.4142135623731"},
      {"STDDEV(I)", {"0.3", "0.03", "3"}, "0"},  // clamped: never NaN
      {"STDDEV(I)", {"NULL", "20", "2"}, "NULL"},
      {"AVG(I)", {}, "!1011"},  // no auxiliary arguments to read
  };
  for (const TAggCase& c : cases) {
    TTestEvaluator evaluator(&Row);
    TZQBTokenPtr tree = Aggregate(c.Text, c.Auxiliary, &Row);
    // Several cases share the text AVG(I), so the number of auxiliary arguments is added to the
    // message to help tell them apart.
    EXPECT_EQ(Outcome(evaluator, tree.get()), c.Expected) << c.Text << " " << c.Auxiliary.size();
  }
}

TEST_F(EvalFunctions, RunSumKeepsItsTotalFromRowToRow) {
  // A row of its own, because the test changes the column as it goes.
  TTestRow row;
  TZQBContainedValue* sum = row.Add("SUMV", ZQB_DT_INTEGER, "2");
  TTestEvaluator evaluator(&row);
  // SUMV serves both as the argument and as the auxiliary sum. Changing the column therefore plays
  // the part of moving to the next group.
  TZQBTokenPtr runsum = Aggregate("RUNSUM(SUMV)", {"SUMV"}, &row);
  EXPECT_EQ(Outcome(evaluator, runsum.get()), "2");
  sum->SetAsInteger(5);
  // 2 + 5 = 7. The total lives in the function token's value between evaluations, so the same
  // evaluator and tree must be used for all rows.
  EXPECT_EQ(Outcome(evaluator, runsum.get()), "7");
  sum->SetNull(true);
  EXPECT_EQ(Outcome(evaluator, runsum.get()), "7");  // a NULL group sum changes nothing
  sum->SetAsInteger(-10);
  EXPECT_EQ(Outcome(evaluator, runsum.get()), "-3");
  // Reset drops the running total along with the value. Without it the next result would be -3 + 1
  // = -2, so Reset belongs between result sets and not between rows.
  evaluator.Reset(runsum.get());
  sum->SetAsInteger(1);
  EXPECT_EQ(Outcome(evaluator, runsum.get()), "1");
}

TEST_F(EvalFunctions, VirtualOperationsOfTheBase) {
  TZQBExprEvaluator base(1);
  TZQBTokenPtr aborted = Fn(toABORTED, BOOL, {});
  // ABORTED is the exception among these operations: the base answers FALSE, where the others
  // leave NULL.
  EXPECT_EQ(Outcome(base, aborted.get()), "FALSE");
  for (TZQBTokenOperator op : {toCURUSER, toERRORCODE, toBOF, toROWSAFFECTED, toSTMTRESULT,
                               toINTRANS, toLASTIDENTITY, toOPERATION, toSUM, toMAX}) {
    // The tokens have no arguments, so these operations must give NULL in the base without reading
    // one.
    TZQBTokenPtr token = Fn(op, INT, {});
    EXPECT_EQ(Outcome(base, token.get()), "NULL") << op;
  }
  // EXISTS does get an argument, a constant that is not NULL, and the base still leaves the result
  // NULL.
  TZQBTokenPtr exists = Fn(toEXISTS, BOOL, {P("1")});
  EXPECT_EQ(Outcome(base, exists.get()), "NULL");
}

}  // namespace
