// Expression grammar: trees of whole expressions (through the test printer),
// literal typing, syntax errors with their positions, and a randomized run
// asserting that only engine error 700 leaves the parser.
#include <gtest/gtest.h>

#include <random>

#include "engine/sql/zqbparser.h"
#include "tests/engine/sql/clausetesthelpers.h"

namespace zqbparseexpr_test {

namespace {

// The five sets below each switch on one construct that this empty set refuses, so a row shows
// which option it depends on.
const TZQBParseOptions kNone{};
// Lets a parenthesized list such as (1, 2) become a ROWVALUE; under kNone the comma is the error.
const TZQBParseOptions kRows{poAllowRowValues};
// Admits * only as a whole operand: even with this set `* + 1` fails at the + and `1 + *` at the
// *.
const TZQBParseOptions kAll{poAllowAllColumns};
const TZQBParseOptions kParams{poAllowParameters};
const TZQBParseOptions kContains{poAllowContains};
const TZQBParseOptions kQualified{poAllowTableQualifier};

struct TTreeCase {
  const char* Text;
  // Each row carries its own options, since the same text can be a tree under one set and an error
  // under another, as `t.a` is.
  TZQBParseOptions Options;
  const char* Tree;
};

class ParseExprTrees : public ::testing::TestWithParam<TTreeCase> {};

TEST_P(ParseExprTrees, PrintsExpectedTree) {
  TZQBExprParser parser;
  const TTreeCase& c = GetParam();
  // The text is converted to UTF-16 before parsing, so columns count UTF-16 units and not the
  // bytes of the literal in the table.
  TParseOutcome r = ParseText(parser, U16(c.Text), c.Options);
  ASSERT_TRUE(r.Ok) << c.Text << ": " << r.Message;
  EXPECT_EQ(r.Tree, c.Tree) << c.Text;
}

// These one-letter macros must stay below the includes, where they would otherwise replace equally
// named identifiers in the headers. They are undefined again at the end for the same reason.
#define A "COLUMNREF{n=a}[nil, nil]"
#define B "COLUMNREF{n=b}[nil, nil]"
#define C "COLUMNREF{n=c}[nil, nil]"
#define X "COLUMNREF{n=x}[nil, nil]"
// dt=6 is the type of a whole number up to 2147483647. From 2147483648 on it is dt=7, and from
// 9223372036854775808 on, or with a fraction or exponent, dt=8.
#define I(v) "CONST{'" #v "' dt=6}"

// A number is typed before its sign is joined, so -2147483648 keeps dt=7 although the negative
// value would fit 32 bits. A sign on a parenthesized constant still folds, and `-(-5)` gives '5'.
// In intervals st is the sum of one bit per field covered: DAY alone is 128, DAY TO HOUR is 128 +
// 64 = 192, and DAY TO MSECOND is 128 + 64 + 32 + 16 + 8 = 248. Operators spelled in two ways
// share a node: both >< and <> print NE, and || prints ADD.
const TTreeCase kTreeCases[] = {
    // Precedence and associativity.
    {"1 + 2 * 3", kNone, "BINARY.ADD{dt=6}(" I(1) ", BINARY.MUL{dt=6}(" I(2) ", " I(3) "))"},
    {"1 - 2 - 3", kNone, "BINARY.SUB{dt=6}(BINARY.SUB{dt=6}(" I(1) ", " I(2) "), " I(3) ")"},
    {"a OR b AND c", kNone, "BINARY.OR{dt=4}(" A ", BINARY.AND{dt=4}(" B ", " C "))"},
    {"NOT a = 1", kNone, "UNARY.NOT{dt=4}(BINARY.EQ{dt=4}(" A ", " I(1) "))"},
    {"a / b MOD c", kNone, "BINARY.MOD(BINARY.DIV(" A ", " B "), " C ")"},
    {"-a * b", kNone, "BINARY.MUL(UNARY.NEGATE(" A "), " B ")"},
    {"'xy' || 'zw'", kNone, "BINARY.ADD{dt=1}(CONST{'xy' dt=1 len=2}, CONST{'zw' dt=1 len=2})"},
    // Comparisons.
    {"x >< 1", kNone, "BINARY.NE{dt=4}(" X ", " I(1) ")"},
    {"x <> 1", kNone, "BINARY.NE{dt=4}(" X ", " I(1) ")"},
    {"x < = 1", kNone, "BINARY.LE{dt=4}(" X ", " I(1) ")"},
    {"x >= 1", kNone, "BINARY.GE{dt=4}(" X ", " I(1) ")"},
    {"x < 1", kNone, "BINARY.LT{dt=4}(" X ", " I(1) ")"},
    {"x > 1", kNone, "BINARY.GT{dt=4}(" X ", " I(1) ")"},
    // Predicates.
    {"x BETWEEN 1 AND 5", kNone, "EXTBINARY.BETWEEN{dt=4}[" X ", " I(1) ", " I(5) "]"},
    {"x NOT BETWEEN 1 AND 5", kNone, "EXTBINARY.NOTBETWEEN{dt=4}[" X ", " I(1) ", " I(5) "]"},
    {"x NOT IN (1, 2)", kNone, "EXTBINARY.NOTIN{dt=4}[" X ", " I(1) ", " I(2) "]"},
    {"x IN ()", kNone, "EXTBINARY.IN{dt=4}[" X "]"},
    {"x LIKE 'a%' ESCAPE '!'", kNone,
     "EXTBINARY.LIKE{dt=4}[" X ", CONST{'a%' dt=1 len=2}, CONST{'!' dt=1 len=1}]"},
    {"x NOT LIKE 'a'", kNone, "EXTBINARY.NOTLIKE{dt=4}[" X ", CONST{'a' dt=1 len=1}]"},
    {"x IS NULL", kNone, "EXTBINARY.ISNULL{dt=4}[" X ", CONST{'NULL'}]"},
    {"x IS NOT NULL", kNone, "EXTBINARY.ISNOTNULL{dt=4}[" X ", CONST{'NULL'}]"},
    {"x CONTAINS 'a'", kContains, "EXTBINARY.CONTAINS{dt=4}[" X ", CONST{'a' dt=1 len=1}]"},
    {"x CONTAINS ANY 'a b'", kContains,
     "EXTBINARY.CONTAINSANY{dt=4}[" X ", CONST{'a b' dt=1 len=3}]"},
    {"x DOES NOT CONTAIN 'a'", kContains,
     "EXTBINARY.NOTCONTAINS{dt=4}[" X ", CONST{'a' dt=1 len=1}]"},
    {"x does not contain any 'a'", kContains,
     "EXTBINARY.NOTCONTAINSANY{dt=4}[" X ", CONST{'a' dt=1 len=1}]"},
    // Signs and constants.
    {"-5", kNone, "CONST{'-5' dt=6}"},
    {"-(5)", kNone, "CONST{'-5' dt=6 paren}"},
    {"-(-5)", kNone, "CONST{'5' dt=6 paren}"},
    {"-2147483648", kNone, "CONST{'-2147483648' dt=7}"},
    {"+7", kNone, I(7)},
    {"-(a + 1)", kNone, "UNARY.NEGATE(BINARY.ADD{paren}(" A ", " I(1) "))"},
    // A sign joins only a number's or an interval's text: before any other
    // literal it is an operator, so that the tree reads back as written.
    {"-'abc'", kNone, "UNARY.NEGATE(CONST{'abc' dt=1 len=3})"},
    {"-X'0A'", kNone, "UNARY.NEGATE(CONST{'0A' dt=2 len=1})"},
    {"-DATE '2024-02-29'", kNone, "UNARY.NEGATE(CONST{'2024-02-29' dt=10})"},
    {"-INTERVAL '2' DAY", kNone, "CONST{'-2' dt=14 st=128}"},
    {"TRUE", kNone, "CONST{'TRUE' dt=4}"},
    {"false", kNone, "CONST{'false' dt=4}"},
    {"null", kNone, "CONST{'null'}"},
    {"NaN", kNone, "CONST{'NaN' dt=8}"},
    {"'it''s'", kNone, "CONST{'it''s' dt=1 len=4}"},
    {"#13", kNone, "CONST{'\r' dt=1 len=1}"},
    {"X'0A1B'", kNone, "CONST{'0A1B' dt=2 len=2}"},
    {"x'ABC'", kNone, "CONST{'ABC' dt=2 len=1}"},
    {"DATE '2024-02-29'", kNone, "CONST{'2024-02-29' dt=10}"},
    {"TIME '10:00'", kNone, "CONST{'10:00' dt=11}"},
    {"TIMESTAMP '2024-01-01 10:00'", kNone, "CONST{'2024-01-01 10:00' dt=12}"},
    // Intervals.
    {"INTERVAL '3' DAY TO HOUR", kNone, "CONST{'3' dt=14 st=192}"},
    {"INTERVAL '1-2' YEAR TO MONTH", kNone, "CONST{'1-2' dt=13 st=6}"},
    {"INTERVAL '2' YEAR", kNone, "CONST{'2' dt=13 st=4}"},
    {"INTERVAL '2' MONTH", kNone, "CONST{'2' dt=13 st=2}"},
    {"INTERVAL '2' DAY TO MSECOND", kNone, "CONST{'2' dt=14 st=248}"},
    {"INTERVAL '2' HOUR TO MINUTE", kNone, "CONST{'2' dt=14 st=96}"},
    {"INTERVAL '2' HOUR TO MSECOND", kNone, "CONST{'2' dt=14 st=120}"},
    {"INTERVAL '2' MINUTE TO SECOND", kNone, "CONST{'2' dt=14 st=48}"},
    {"INTERVAL '2' SECOND TO MSECOND", kNone, "CONST{'2' dt=14 st=24}"},
    {"INTERVAL '2' MSECOND", kNone, "CONST{'2' dt=14 st=8}"},
    {"(d1 - d2) DAY", kNone,
     "BINARY.SUBINTERVAL{dt=14 st=128 paren}(COLUMNREF{n=d1}[nil, nil], COLUMNREF{n=d2}[nil, nil])"},
    {"(d1 - d2)", kNone,
     "BINARY.SUB{paren}(COLUMNREF{n=d1}[nil, nil], COLUMNREF{n=d2}[nil, nil])"},
    // Row values, wildcard, parameters, names.
    {"(1, 2)", kRows, "ROWVALUE[" I(1) ", " I(2) "]"},
    {"((1, 2), (3))", kRows, "ROWVALUE[ROWVALUE[" I(1) ", " I(2) "], CONST{'3' dt=6 paren}]"},
    {"(1)", TZQBParseOptions{poAllowRowValues, poForceRowValues}, "ROWVALUE[" I(1) "]"},
    {"*", kAll, "COLUMNREF{n=*}[nil, nil]"},
    {"?", kParams, "DYNPARAMREF"},
    {"? = 1", kParams, "BINARY.EQ{dt=4}(DYNPARAMREF, " I(1) ")"},
    {"\"Count\"", kNone, "COLUMNREF{n=Count}[nil, nil]"},
    {"\"a\"\"b\"", kNone, "COLUMNREF{n=a\"b}[nil, nil]"},
    {"t.a", kQualified, "COLUMNREF{n=a s=t}[nil, nil]"},
    {"\"T\".\"c d\"", kQualified, "COLUMNREF{n=c d s=T}[nil, nil]"},
    {"t.*", TZQBParseOptions{poAllowTableQualifier, poAllowAllColumns},
     "COLUMNREF{n=* s=t}[nil, nil]"},
    {"a[1 + 2]", kNone, "COLUMNREF{n=a}[CLAUSE[BINARY.ADD{dt=6}(" I(1) ", " I(2) ")], nil]"},
    {"a", TZQBParseOptions{poAllowDirection}, "COLUMNREF{n=a}[nil, nil, nil]"},
    {"BITSET(1, 2)", kNone, "FUNCREF.UDF{n=BITSET}[" I(1) ", " I(2) "]"},
    {"f()", kNone, "FUNCREF.UDF{n=f}"},
    // A quoted name calls a function too: one with a space, a doubled
    // quote, or a built-in function's name.
    {"\"Dou ble\"(1)", kNone, "FUNCREF.UDF{n=Dou ble}[" I(1) "]"},
    {"\"a\"\"b\"()", kNone, "FUNCREF.UDF{n=a\"b}"},
    {"\"Count\"(a, 2)", kNone, "FUNCREF.UDF{n=Count}[COLUMNREF{n=a}[nil, nil], " I(2) "]"},
    {"NOT NOT", kNone, "UNARY.NOT{dt=4}(COLUMNREF{n=NOT}[nil, nil])"},
    // After a sign NOT stays the operator, over a comparison as at the NOT level.
    {"+NOT (b IS NULL)", kNone,
     "UNARY.NOT{dt=4}(EXTBINARY.ISNULL{dt=4 paren}[" B ", CONST{'NULL'}])"},
    {"-NOT(b IS NULL)", kNone,
     "UNARY.NEGATE(UNARY.NOT{dt=4}(EXTBINARY.ISNULL{dt=4 paren}[" B ", CONST{'NULL'}]))"},
    {"+NOT a = 1", kNone, "UNARY.NOT{dt=4}(BINARY.EQ{dt=4}(" A ", " I(1) "))"},
    {"1 + -NOT b", kNone, "BINARY.ADD{dt=6}(" I(1) ", UNARY.NEGATE(UNARY.NOT{dt=4}(" B ")))"},
    {"a * +NOT b", kNone, "BINARY.MUL(" A ", UNARY.NOT{dt=4}(" B "))"},
    {"+NOT NOT", kNone, "UNARY.NOT{dt=4}(COLUMNREF{n=NOT}[nil, nil])"},
    {"-\"NOT\"", kNone, "UNARY.NEGATE(COLUMNREF{n=NOT}[nil, nil])"},
    {"a --x\r\n + b", kNone, "BINARY.ADD(" A ", " B ")"},
    {"a /* c\n */ + b", kNone, "BINARY.ADD(" A ", " B ")"},
    // Literal typing (numbers beyond 64 bits are FLOAT; the readers never raise).
    {"2147483647", kNone, "CONST{'2147483647' dt=6}"},
    {"2147483648", kNone, "CONST{'2147483648' dt=7}"},
    {"9223372036854775807", kNone, "CONST{'9223372036854775807' dt=7}"},
    {"9223372036854775808", kNone, "CONST{'9223372036854775808' dt=8}"},
    {"-9223372036854775808", kNone, "CONST{'-9223372036854775808' dt=8}"},
    {"1.5", kNone, "CONST{'1.5' dt=8}"},
    {".5", kNone, "CONST{'.5' dt=8}"},
    {"1e3", kNone, "CONST{'1e3' dt=8}"},
    {"10.5e-3", kNone, "CONST{'10.5e-3' dt=8}"},
    {"-(-2147483648)", kNone, "CONST{'2147483648' dt=7 paren}"},
};

// gtest names each case by its index in the table, so inserting a row renumbers the cases after
// it.
INSTANTIATE_TEST_SUITE_P(Table, ParseExprTrees, ::testing::ValuesIn(kTreeCases));

using TErrorCase = TSyntaxErrorCase;

class ParseExprErrors : public ::testing::TestWithParam<TErrorCase> {};

TEST_P(ParseExprErrors, RaisesError700AtPosition) {
  TZQBExprParser parser;
  const TErrorCase& c = GetParam();
  // The options come from the row, because many of these errors exist only while an option is off.
  TParseOutcome r = ParseText(parser, U16(c.Text), c.Options);
  ExpectSyntaxError(r, c.Text, c.Message, c.Line, c.Column);
}

const TErrorCase kErrorCases[] = {
    {"a + b)", kNone, "Expected end of expression but instead found )", 1, 6},
    {"a + b c", kNone, "Expected end of expression but instead found c", 1, 7},
    {"a = b = c", kNone, "Expected end of expression but instead found =", 1, 7},
    {"abc$", kNone, "Expected end of expression but instead found $", 1, 4},
    {"a \xe4\xb8\xad", kNone, "Expected end of expression but instead found \xe4\xb8\xad", 1, 3},
    {"12e", kNone, "Expected numeric constant but instead found 12e", 1, 1},
    {"1 + 1..2", kNone, "Expected numeric constant but instead found 1..2", 1, 5},
    {"x IS 5", kNone, "Expected NULL, NOT but instead found 5", 1, 6},
    {"x IS NOT 5", kNone, "Expected NULL but instead found 5", 1, 10},
    {"x NOT 5", kNone, "Expected BETWEEN, LIKE, IN but instead found 5", 1, 7},
    {"x BETWEEN 1 5", kNone, "Expected AND but instead found 5", 1, 13},
    {"x IN 1", kNone, "Expected ( but instead found 1", 1, 6},
    {"x IN (1", kNone, "Missing )", 1, 7},
    {"'a' | 'b'", kNone, "Expected | but instead found 'b'", 1, 7},
    {"DATE 5", kNone, "Expected date constant but instead found 5", 1, 6},
    {"TIME", kNone, "Missing time constant", 1, 4},
    {"TIMESTAMP x", kNone, "Expected timestamp constant but instead found x", 1, 11},
    {"INTERVAL 3 DAY", kNone, "Expected interval constant but instead found 3", 1, 10},
    {"INTERVAL '3'", kNone, "Missing YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND", 1, 12},
    {"INTERVAL '3' WEEK", kNone,
     "Expected YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND but instead found WEEK", 1, 14},
    {"INTERVAL '3' YEAR TO DAY", kNone, "Expected MONTH but instead found DAY", 1, 22},
    {"INTERVAL '3' DAY TO YEAR", kNone,
     "Expected HOUR, MINUTE, SECOND, MSECOND but instead found YEAR", 1, 21},
    {"INTERVAL '3' HOUR TO DAY", kNone, "Expected MINUTE, SECOND, MSECOND but instead found DAY",
     1, 22},
    {"INTERVAL '3' MINUTE TO HOUR", kNone, "Expected SECOND, MSECOND but instead found HOUR", 1,
     24},
    {"INTERVAL '3' SECOND TO", kNone, "Missing MSECOND", 1, 22},
    {"(1, 2)", kNone, "Invalid expression , found, row values not allowed", 1, 3},
    {"*", kNone, "Invalid expression * found, columns wildcard (*) not allowed", 1, 1},
    {"* + 1", kAll, "Invalid expression + found, columns wildcard (*) not allowed", 1, 3},
    {"1 + *", kAll, "Invalid expression * found, columns wildcard (*) not allowed", 1, 5},
    {"?", kNone, "Invalid expression ? found, dynamic parameter references not allowed", 1, 1},
    {"x CONTAINS 'a'", kNone,
     "Invalid expression CONTAINS found, CONTAINS and DOES NOT CONTAIN operators not allowed", 1,
     3},
    {"x DOES NOT CONTAIN 'a'", kNone,
     "Invalid expression DOES found, CONTAINS and DOES NOT CONTAIN operators not allowed", 1, 3},
    {"x DOES CONTAIN 'a'", kContains, "Expected NOT but instead found CONTAIN", 1, 8},
    {"SELECT 1", kNone, "Invalid expression SELECT found, query expression not allowed", 1, 1},
    {"t.a", kNone, "Invalid expression . found, table qualifier not allowed", 1, 2},
    {"t.5", kQualified, "Expected end of expression but instead found .5", 1, 2},
    {"t.+", kQualified, "Expected column name but instead found +", 1, 3},
    {"t.*", kQualified, "Invalid expression * found, columns wildcard (*) not allowed", 1, 3},
    {"a[1", kNone, "Missing ]", 1, 3},
    {"BITSET(1)", TZQBParseOptions{poNoUDFs},
     "Invalid expression BITSET found, user-defined function references not allowed", 1, 1},
    {"f(1", kNone, "Missing )", 1, 3},
    {"\"my f\"(1)", TZQBParseOptions{poNoUDFs},
     "Invalid expression \"my f\" found, user-defined function references not allowed", 1, 1},
    {"\"my f\"(1", kNone, "Missing )", 1, 8},
    {"- -5", kNone, "Expected expression but instead found -", 1, 3},
    {"-NOT", kNone, "Missing expression", 1, 4},
    {"a = = b", kNone, "Expected expression but instead found =", 1, 5},
    {"#", kNone, "Expected character constant but instead found #", 1, 1},
    {"#70000", kNone, "Expected character constant but instead found #70000", 1, 1},
    {"(a", kNone, "Missing )", 1, 2},
    {"(a b", kNone, "Expected ) but instead found b", 1, 4},
    // End of text and line breaks.
    {"", kNone, "Missing expression", 1, 1},
    {"a +", kNone, "Missing expression", 1, 3},
    {"a +\r\n", kNone, "Missing expression", 2, 1},
    {"a +\n-- note", kNone, "Missing expression", 2, 7},
    {"a +\n  b c", kNone, "Expected end of expression but instead found c", 2, 5},
    {"a +\r\n\r\n  b\r\n)", kNone, "Expected end of expression but instead found )", 4, 1},
    // Unterminated tokens.
    {"'abc", kNone, "Missing '", 1, 4},
    {"'ab\ncd", kNone, "Missing '", 2, 2},
    {"\"ab\ncd\"", kNone, "Missing \"", 1, 4},
    {"X'0A", kNone, "Missing '", 1, 4},
    {"'ab\r\ncd", kNone, "Missing '", 2, 2},
    {"'ab\rcd", kNone, "Missing '", 2, 2},
    {"'ab\r", kNone, "Missing '", 2, 1},
    {"'it''", kNone, "Missing '", 1, 5},
    {"\"ab", kNone, "Missing \"", 1, 3},
    {"\"a\"\"", kNone, "Missing \"", 1, 4},
    {"\"ab\r\ncd\"", kNone, "Missing \"", 1, 4},
    {"a /* x", kNone, "Missing /", 1, 6},
    {"a /* x *", kNone, "Missing /", 1, 8},
    {"a /* x\n */ /*", kNone, "Missing /", 2, 6},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseExprErrors, ::testing::ValuesIn(kErrorCases));

TEST(ParseExpr, ErrorTextCarriesTheTemplate) {
  TZQBExprParser parser;
  TTestExpr expr(&parser);
  // This text is put into the message where it names the kind of expression, so the expected
  // string below depends on it.
  expr.TypeNameText = u"filter expression";
  // The parenthesis at column 6 was never opened, so a + b is complete and the parser wants the
  // end there.
  expr.SetExpression(u"a + b)");
  try {
    expr.Compile();
    FAIL() << "no error";
  } catch (const EZQBException& e) {
    EXPECT_EQ(e.ErrorCode(), 700);
    // Of the two closing parentheses at the end of the expected text, the first is the token found
    // and the second closes the bracket around the detail.
    EXPECT_EQ(U8(e.ErrorMsg()),
              "An error was found in the filter expression at line 1 and column 6 (Expected end "
              "of expression but instead found ))");
    EXPECT_EQ(e.ErrorLine(), 1);
    EXPECT_EQ(e.ErrorColumn(), 6);
  }
  // A failed compile must leave the expression without a tree, not with the part that was already
  // read.
  EXPECT_FALSE(expr.Compiled());
  EXPECT_EQ(expr.Tokens(), nullptr);
}

// A sub-query's source text is captured into its TokenConstant, from SELECT
// up to the token after the query. Until the query grammar is part of the
// build, its stand-in answers error 700.
TEST(ParseExpr, SubQueryTextIsCapturedOrTheStandInRaises700) {
  TZQBExprParser parser;
  TZQBParseOptions options{poAllowQueries};
  TTestExpr expr(&parser, options);
  // The blanks and the comment before the closing parenthesis are there on purpose: they show how
  // far the captured text reaches.
  expr.SetExpression(u"1 + (SELECT a FROM t  /* c */ ) * 2");
  try {
    expr.Compile();
    // Multiplication binds tighter, so the root is the +, its right operand is the * and the
    // sub-query is the left operand of that.
    const TZQBExprToken* query = expr.Tokens()->RightToken()->LeftToken();
    // Fatal, because the checks below only make sense on a query node.
    ASSERT_EQ(query->TokenType, ttQUERY);
    // The copy ends where the closing parenthesis starts, so it keeps the two blanks, the comment
    // and the blank after it.
    EXPECT_EQ(query->TokenConstant, u"SELECT a FROM t  /* c */ ");
    // The enclosing parentheses are not in the captured text; only this flag records them.
    EXPECT_TRUE(query->Parentheses);
  } catch (const EZQBException& e) {
    EXPECT_EQ(e.ErrorCode(), 700);
    // Pins the message as well, so that some other syntax error does not pass for the expected
    // refusal.
    EXPECT_EQ(expr.LastMessage, u"Invalid expression SELECT found, query expression not supported");
  }
}

TEST(ParseExpr, NodesAreStampedWhereTheirOperatorIsConsumed) {
  TZQBExprParser parser;
  struct {
    const char* Text;
    TZQBParseOptions Options;
    const char* Tree;
  } cases[] = {
      {"a + b * c", kNone,
       "BINARY.ADD{@1:5:5}(COLUMNREF{n=a @1:1:1}[nil, nil], BINARY.MUL{@1:9:9}(COLUMNREF{n=b "
       "@1:5:5}[nil, nil], COLUMNREF{n=c @1:9:9}[nil, nil]))"},
      {"x <> 1", kNone,
       "BINARY.NE{dt=4 @1:4:4}(COLUMNREF{n=x @1:1:1}[nil, nil], CONST{'1' dt=6 @1:6:6})"},
      {"x || y", kNone,
       "BINARY.ADD{@1:4:4}(COLUMNREF{n=x @1:1:1}[nil, nil], COLUMNREF{n=y @1:6:6}[nil, nil])"},
      {"-a", kNone, "UNARY.NEGATE{@1:2:3}(COLUMNREF{n=a @1:2:2}[nil, nil])"},
      {"x NOT IN (1)", kNone,
       "EXTBINARY.NOTIN{dt=4 @1:7:7}[COLUMNREF{n=x @1:1:1}[nil, nil], CONST{'1' dt=6 @1:11:11}]"},
      {"x IS NULL\n", kNone,
       "EXTBINARY.ISNULL{dt=4 @2:1:11}[COLUMNREF{n=x @1:1:1}[nil, nil], CONST{'NULL' @2:1:11}]"},
      {" (1,\n 2)", kRows,
       "ROWVALUE{@1:3:3}[CONST{'1' dt=6 @1:3:3}, CONST{'2' dt=6 @2:2:7}]"},
  };
  for (const auto& c : cases) {
    // The last argument makes the printer add the stamps, which the tables of trees above leave
    // out.
    TParseOutcome r = ParseText(parser, U16(c.Text), c.Options, true);
    ASSERT_TRUE(r.Ok) << c.Text << ": " << r.Message;
    EXPECT_EQ(r.Tree, c.Tree) << c.Text;
  }
}

// The root is the + node, so the walk has to follow left operands down to a rather than return the
// root or the b below the *.
TEST(ParseExpr, FirstTokenOfAnExpressionIsItsLeftmostLeaf) {
  TZQBExprParser parser;
  TTestExpr expr(&parser);
  expr.SetExpression(u"a + b * c");
  expr.Compile();
  // Fatal, because the next line goes through this pointer.
  ASSERT_NE(expr.Tokens(), nullptr);
  TZQBExprToken* first = expr.Tokens()->GetFirstToken();
  EXPECT_EQ(first->Name, u"a");
}

// A constant directly before a ',' or a ')' is read as the whole operand;
// the same text with a comment before the ',' or ')' goes down through every
// operator level. Both read the same tree or fail with the same message
// (where the nodes are stamped: NodesAreStampedWhereTheirOperatorIsConsumed).
TEST(ParseExpr, ConstantBeforeACommaOrParenthesisReadsAsThroughTheOperatorLevels) {
  // The cases mix constants that end at a comma or parenthesis, constants followed by an operator,
  // and broken lists, so that both successful and failing reads are compared.
  struct {
    const char* Text;
    TZQBParseOptions Options;
  } cases[] = {
      {"(1, 'a', 2.5, 1e3, 'it''s', -3, +4)", kRows},
      {"(1 + 2, 'x' || 'y', 6 * 7, 8 IS NULL, 9 = 9, 10 BETWEEN 1 AND 20, 'a' LIKE 'b')", kRows},
      {"( 1 ,\n  'b'\t)", kRows},
      {"((1, 2), (3), 4)", kRows},
      {"ABS(-1) + COALESCE(NULL, 2, 3) + POSITION('a' IN 'abc')", kNone},
      {"x IN (1, 2, 'c')", kNone},
      {"(99999999999999999999999999999, 1)", kRows},
      {"(1, 2", kRows},
      {"(1, 2 3)", kRows},
      {"('a' 'b', 1)", kRows},
      {"(1.2.3, 1)", kRows},
  };
  for (const auto& c : cases) {
    std::string commented;
    for (const char* p = c.Text; *p != 0; ++p) {
      // The scan does not recognize string constants. A case must not have a comma or closing
      // parenthesis inside quotes, or the inserted comment would become part of the constant and
      // the trees would differ.
      if (*p == ',' || *p == ')') commented += "/**/";
      commented += *p;
    }
    // Both texts go through the same parser, one after the other, also when the first one fails.
    TZQBExprParser parser;
    const TParseOutcome plain = ParseText(parser, U16(c.Text), c.Options);
    const TParseOutcome walked = ParseText(parser, U16(commented), c.Options);
    // Line and column are not compared, because the inserted comments shift the columns of
    // whatever follows them.
    EXPECT_EQ(plain.Ok, walked.Ok) << c.Text;
    EXPECT_EQ(plain.Tree, walked.Tree) << c.Text;
    // The message names the token found but no position, so it must agree even where the columns
    // do not.
    EXPECT_EQ(plain.Message, walked.Message) << c.Text;
    EXPECT_EQ(plain.Code, walked.Code) << c.Text;
  }
}

TEST(ParseExpr, NotNullAfterAnOperandIsLeftToTheCaller) {
  TZQBExprParser parser;
  TTestExpr expr(&parser);
  expr.SetExpression(u"x NOT NULL");
  // Calls the parser directly instead of Compile, so that the token it stops on can still be
  // examined afterwards.
  parser.Initialize(&expr);
  // With poCheckForNotNull a NOT followed by NULL ends the operand instead of starting a
  // predicate.
  TZQBTokenPtr tree = parser.ParseCompareExpr(TZQBParseOptions{poCheckForNotNull});
  EXPECT_EQ(PrintTokenTreeUtf8(tree.get()), "COLUMNREF{n=x}[nil, nil]");
  // NOT must remain the current token, unconsumed, so that the caller can read NOT NULL itself.
  EXPECT_TRUE(parser.TokenIsKeyword(u"NOT"));
  // Without the option NOT starts a predicate and NULL is no predicate.
  TParseOutcome r = ParseText(parser, u"x NOT NULL");
  // The same text now fails at NULL, which shows that the option alone makes the difference.
  EXPECT_EQ(r.Message, "Expected BETWEEN, LIKE, IN but instead found NULL");
}

TEST(ParseExpr, TableQualifierHookDecidesWithoutTheOption) {
  TZQBExprParser parser;
  TTestExpr expr(&parser);
  // No options are passed, so without this flag the text would fail at the dot with "table
  // qualifier not allowed".
  expr.QualifierAllowed = true;
  expr.SetExpression(u"t.a + 1");
  expr.Compile();
  // The column prints without s=t, unlike `t.a` under poAllowTableQualifier, so this route accepts
  // the qualifier without showing it in the tree.
  EXPECT_EQ(PrintTokenTreeUtf8(expr.Tokens()),
            "BINARY.ADD(COLUMNREF{n=a}[nil, nil], CONST{'1' dt=6})");
}

// Nesting deeper than the limit is a syntax error, not a stack overflow.
TEST(ParseExpr, DeepNestingIsBounded) {
  TZQBExprParser parser;
  // Wraps the constant 1 in Depth pairs: a depth of 2 with `f(` and `)` gives `f(f(1))`.
  auto nested = [](int32_t Depth, const std::u16string& Open, const std::u16string& Close) {
    std::u16string t;
    for (int32_t i = 0; i < Depth; ++i) t += Open;
    t += u"1";
    for (int32_t i = 0; i < Depth; ++i) t += Close;
    return t;
  };
  // One level below the limit must still parse, which keeps the check from being too strict.
  EXPECT_TRUE(ParseText(parser, nested(ZQB_MAX_NESTING_DEPTH - 1, u"(", u")")).Ok);
  // Parentheses, function arguments, column indexes and signed groups reach the nested expression
  // in different ways, and each has to count its depth. The repeat counts must stay above
  // ZQB_MAX_NESTING_DEPTH, or the texts would simply parse.
  for (const auto& text : {nested(100000, u"(", u")"), nested(5000, u"f(", u")"),
                           nested(5000, u"a[", u"]"), nested(5000, u"-(", u")")}) {
    TParseOutcome r = ParseText(parser, text);
    EXPECT_EQ(r.Code, 700);
    // Searches for part of the message only, since the token named in it depends on where the
    // limit was hit.
    EXPECT_NE(r.Message.find("expression nested too deeply"), std::string::npos) << r.Message;
  }
}

// A chain of operators as long as the depth limit allows is parsed in a loop
// and freed without recursion (longer ones: zqbtreedepth_test.cpp).
TEST(ParseExpr, LongOperatorChainsAreParsedAndFreed) {
  TZQBExprParser parser;
  std::u16string text = u"a";
  // Adds one OR fewer than the limit, which gives as many operands as the limit and so the longest
  // chain allowed.
  for (int32_t i = 0; i < ZQB_MAX_NESTING_DEPTH - 1; ++i) text += u" OR a";
  TTestExpr expr(&parser);
  expr.SetExpression(text);
  expr.Compile();
  // All operators are OR, so the root must be one as well.
  EXPECT_EQ(expr.Tokens()->TokenOperator, toOR);
  // Hands back the whole tree; the nodes given up are collected in Released, which is counted
  // next.
  expr.Decompile();
  // With N the limit, the tree has N column references and N - 1 OR nodes, together 2N - 1. For N
  // = 3, `a OR a OR a` has 3 + 2 = 5 nodes. A smaller count would mean that part of the tree was
  // not released.
  EXPECT_EQ(expr.Released.size(), size_t{ZQB_MAX_NESTING_DEPTH} * 2 - 1);
}

// Mutates valid expressions at random (fixed seed) and parses them with
// random options: the only exception allowed out is engine error 700, and
// LeakSanitizer checks that every partial tree was freed.
TEST(ParseExpr, RandomInputsRaiseOnlyError700) {
  // The texts cover the operator levels, intervals, escaped quotes, both comment forms and a
  // query, so that mutations start close to valid input in each area.
  const char* corpus[] = {
      "a + b * c",
      "x BETWEEN 1 AND 5 OR y NOT IN (1, 2, 'a')",
      "(d1 - d2) DAY TO SECOND",
      "INTERVAL '3' HOUR TO MSECOND + TIMESTAMP '2020-01-01 00:00'",
      "x IS NOT NULL AND NOT y LIKE 'a%' ESCAPE '!'",
      "-(-5) * #13 || X'0A1B' || \"q\"\"n\".c",
      "f(a, (1, 2), ?, *) >< 12.5e-3",
      "t.a[1 + 2] <= 9223372036854775808 -- c\r\n /* b */",
      "x CONTAINS ANY 'a' OR x DOES NOT CONTAIN 'b'",
      "SELECT a FROM t",
      "COUNT(*) + CASE WHEN a THEN 1 END",
  };
  const char* pieces[] = {"(", ")", ",", "'", "\"", "#", "X'", "--", "/*", "*/", "*", "|",
                          "<", ">", "=", "-", "+", ".", "?", "[", "]", "\r\n", "\n", "\r",
                          " NOT ", " AND ", " OR ", " IS ", " NULL ", " IN ", " LIKE ",
                          " BETWEEN ", " DAY ", " TO ", " INTERVAL ", " DATE ", "1e", "9",
                          ".5", "\xc3\xa4", "\xe4\xb8\xad", " MOD ", " ESCAPE ", " DOES "};
  const TTextMutation mutation{pieces, std::size(pieces), 4, 3, true};
  std::mt19937 rng(20261215);
  // Shared by all rounds, so whatever a failed parse leaves in the parser meets the next text.
  TZQBExprParser parser;
  int32_t parsed = 0;
  int32_t failed = 0;
  for (int32_t round = 0; round < 4000; ++round) {
    const std::string text = MutatedText(corpus[rng() % std::size(corpus)], rng, mutation);
    const TZQBParseOptions options = TZQBParseOptions::FromBits(static_cast<uint32_t>(rng()));
    // A new expression per round, so the checks after a failure cannot see a tree from an earlier
    // round.
    TTestExpr expr(&parser, options);
    expr.SetExpression(U16(text));
    try {
      // Compile insists on the end of the text, so a valid beginning with leftover tokens counts
      // as failed here.
      expr.Compile();
      ++parsed;
    } catch (const EZQBException& err) {
      ASSERT_EQ(err.ErrorCode(), 700) << text;
      // Checked after every error, wherever in the text it occurred: the expression must not be
      // marked compiled or hold a partial tree.
      ASSERT_FALSE(expr.Compiled());
      ASSERT_EQ(expr.Tokens(), nullptr);
      ++failed;
    } catch (...) {
      // Catches anything else, such as a standard library exception, and reports the text instead
      // of letting the test program handle it without one.
      FAIL() << "an exception other than error 700 for: " << text;
    }
  }
  // A run in which every text parsed, or none did, would prove little, so both outcomes are
  // required.
  EXPECT_GT(parsed, 0);
  EXPECT_GT(failed, 0);
}

#undef A
#undef B
#undef C
#undef X
#undef I

}  // namespace

}  // namespace zqbparseexpr_test
