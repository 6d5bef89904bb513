// Built-in function arguments: every name of the function keyword table in
// its own syntax (printed trees), CASE, the option checks, and syntax errors
// with their positions.
#include <gtest/gtest.h>

#include "engine/sql/zqbparser.h"
#include "tests/engine/sql/clausetesthelpers.h"

namespace zqbparsefuncs_test {

namespace {

// The empty option set. Error rows that expect "aggregate functions not allowed" or "exception
// handling ... not allowed" depend on it granting nothing, so an option added here would change
// what they test.
const TZQBParseOptions kNone{};
// Aggregates and exception-handling functions allowed.
const TZQBParseOptions kFunc{poAllowAggregates, poAllowExceptionHandling};

// One row of the printed-tree table. In the notation, braces hold a node's attributes, square
// brackets its arguments, round brackets the operands of an operator, and nil marks an argument
// slot that is present but unfilled.
struct TTreeCase {
  // Narrow text, widened with U16 before it reaches the parser.
  const char* Text;
  // Built by joining adjacent string literals with the macros below, so quotes, commas and spaces
  // around a macro belong to the expected text.
  const char* Tree;
};

using TErrorCase = TSyntaxErrorCase;

// These one-letter macros expand to string literals that splice into the neighbouring ones. Macros
// ignore namespaces and stay defined to the end of the file, so no identifier below can be called
// A, B, D, S, T, X, Y or I, and a header using such a name, say a template parameter T, must be
// included above this point.
#define A "COLUMNREF{n=a}[nil, nil]"
#define B "COLUMNREF{n=b}[nil, nil]"
#define D "COLUMNREF{n=d}[nil, nil]"
#define S "COLUMNREF{n=s}[nil, nil]"
#define T "COLUMNREF{n=t}[nil, nil]"
#define X "COLUMNREF{n=x}[nil, nil]"
#define Y "COLUMNREF{n=y}[nil, nil]"
// Cursor functions yield this reference instead of a COLUMNREF, although the argument is written
// as a bare name just like a column.
#define CUR "CURSORREF{n=c}"
// The expected node is the same for a bare name in ROWSAFFECTED(st) and a quoted one in
// STMTRESULT("st").
#define STMT "STATEMENTREF{n=st}"
// The # operator turns the argument into text without expanding it first, so I(10) gives
// CONST{'10' dt=6}, while a macro name passed here would appear as its own name. Pass plain
// literals.
#define I(v) "CONST{'" #v "' dt=6}"
// The character argument that ALLTRIM, LTRIM and RTRIM gain in the tree although their syntax has
// no place for it. TRIM(BOTH #32 FROM s) must produce the identical node from a character code.
#define SPACE "CONST{' ' dt=1 len=1}"

// One call per name of the function keyword table, in the table's order.
const TTreeCase kFunctionTrees[] = {
    {"ABORTED", "FUNCREF.ABORTED{dt=4}"},
    {"ABORTED()", "FUNCREF.ABORTED{dt=4}"},
    {"ABS(-x)", "FUNCREF.ABS[UNARY.NEGATE(" X ")]"},
    {"ACOS(x)", "FUNCREF.ACOS{dt=8}[" X "]"},
    {"ALLTRIM(s)", "FUNCREF.TRIMBOTH{dt=1}[" SPACE ", " S "]"},
    {"ASIN(x)", "FUNCREF.ASIN{dt=8}[" X "]"},
    {"ATAN(x)", "FUNCREF.ATAN{dt=8}[" X "]"},
    {"ATAN2(y, x)", "FUNCREF.ATAN2{dt=8}[" Y ", " X "]"},
    {"AVG(DISTINCT x + 1)", "FUNCREF.AVG{id=1}[BINARY.ADD(" X ", " I(1) ")]"},
    {"BITCLEAR(a, 1)", "FUNCREF.UDF{n=BITCLEAR}[" A ", " I(1) "]"},
    {"BITSET(1, 2)", "FUNCREF.UDF{n=BITSET}[" I(1) ", " I(2) "]"},
    {"BITTEST(a)", "FUNCREF.UDF{n=BITTEST}[" A "]"},
    {"BOF(c)", "FUNCREF.BOF{dt=4}[" CUR "]"},
    {"CARDINALITY(a = 1)", "FUNCREF.CARDINALITY[BINARY.EQ{dt=4}(" A ", " I(1) ")]"},
    {"CASE WHEN a THEN 1 END",
     "FUNCREF.ICASE[FUNCREF.CASEOPTION[" A ", CONST.DEFAULT{'TRUE' dt=4}], "
     "FUNCREF.CASERESULT[" I(1) ", CONST{'NULL'}]]"},
    {"CAST(x AS INTEGER)", "FUNCREF.CAST[" X ", DATATYPE{'INTEGER' dt=6}, nil, nil, nil, nil]"},
    {"CEIL(x)", "FUNCREF.CEILING{dt=7}[" X "]"},
    {"CEILING(x)", "FUNCREF.CEILING{dt=7}[" X "]"},
    {"CHARACTER_LENGTH(s)", "FUNCREF.LENGTH{dt=6}[" S "]"},
    {"CHAR_LENGTH(s)", "FUNCREF.LENGTH{dt=6}[" S "]"},
    {"COALESCE(a, b = 1, 2)",
     "FUNCREF.COALESCE[" A ", BINARY.EQ{dt=4}(" B ", " I(1) "), " I(2) "]"},
    {"COLUMNCOUNT(c)", "FUNCREF.COLCOUNT{dt=6}[" CUR "]"},
    {"COLUMNNAME(c, 1 + 1)",
     "FUNCREF.COLNAME{dt=1}[" CUR ", BINARY.ADD{dt=6}(" I(1) ", " I(1) ")]"},
    {"CONCAT(a WITH b)", "FUNCREF.CONCAT{dt=1}[" A ", " B "]"},
    {"COS(x)", "FUNCREF.COS{dt=8}[" X "]"},
    {"COT(x)", "FUNCREF.COT{dt=8}[" X "]"},
    {"COUNT(*)", "FUNCREF.COUNT[COLUMNREF{n=*}[nil, nil]]"},
    {"CURRENT_COMPUTER", "FUNCREF.CURCOMPUTER{dt=1}"},
    {"CURRENT_DATABASE()", "FUNCREF.CURDATABASE{dt=1}"},
    {"CURRENT_DATE", "FUNCREF.CURDATE{dt=10}"},
    {"CURRENT_GUID", "FUNCREF.CURGUID{dt=1 st=140 len=38}"},
    {"CURRENT_SESSIONID", "FUNCREF.CURSESSIONID{dt=6}"},
    {"CURRENT_TIME()", "FUNCREF.CURTIME{dt=11}"},
    {"CURRENT_TIMESTAMP(utc)", "FUNCREF.CURTIMESTAMP{dt=12}[CONST{'UTC'}]"},
    {"CURRENT_USER", "FUNCREF.CURUSER{dt=1}"},
    {"CURRENT_VERSION", "FUNCREF.CURVERSION{dt=9 sc=2}"},
    {"DEGREES(x)", "FUNCREF.DEGREES{dt=8}[" X "]"},
    {"EOF(c)", "FUNCREF.EOF{dt=4}[" CUR "]"},
    {"ERRORCODE", "FUNCREF.ERRORCODE{dt=6}"},
    {"ERRORMSG()", "FUNCREF.ERRORMSG{dt=1}"},
    {"EXISTS(x)", "FUNCREF.EXISTS{dt=4}[" X "]"},
    {"EXP(x)", "FUNCREF.EXP{dt=8}[" X "]"},
    {"EXTRACT(YEAR FROM d)", "FUNCREF.EXTRACTYEAR{dt=6}[" D "]"},
    {"FLOOR(x)", "FUNCREF.FLOOR{dt=7}[" X "]"},
    {"IF(a = 1 THEN b ELSE 2)", "FUNCREF.IIF[BINARY.EQ{dt=4}(" A ", " I(1) "), " B ", " I(2) "]"},
    {"IFNULL(a THEN b ELSE 2)", "FUNCREF.IFNULL[" A ", " B ", " I(2) "]"},
    {"INTRANSACTION", "FUNCREF.INTRANS{dt=4}"},
    {"LASTIDENTITY(t, x)", "FUNCREF.LASTIDENTITY{dt=6}[" T ", " X "]"},
    {"LCASE(s)", "FUNCREF.LOWER{dt=1}[" S "]"},
    {"LEFT(s FOR 2)", "FUNCREF.LEFT{dt=1}[" S ", " I(2) "]"},
    {"LENGTH(s)", "FUNCREF.LENGTH{dt=6}[" S "]"},
    {"LIST(DISTINCT ORDERED a USING ';')", "FUNCREF.LIST{id=3}[" A ", CONST{';' dt=1 len=1}]"},
    {"LN(x)", "FUNCREF.LOG{dt=8}[" X "]"},
    {"LOADINGUPDATES", "FUNCREF.LOADINGUPDATES{dt=4}"},
    {"LOG(x)", "FUNCREF.LOG{dt=8}[" X "]"},
    {"LOG10(x)", "FUNCREF.LOG10{dt=8}[" X "]"},
    {"LOWER(s)", "FUNCREF.LOWER{dt=1}[" S "]"},
    {"LTRIM(s)", "FUNCREF.TRIMLEADING{dt=1}[" SPACE ", " S "]"},
    {"MAX(x)", "FUNCREF.MAX[" X "]"},
    {"MIN(x)", "FUNCREF.MIN[" X "]"},
    {"NULLIF(a = 1, b)", "FUNCREF.NULLIF[BINARY.EQ{dt=4}(" A ", " I(1) "), " B "]"},
    {"OCCURS(a IN s)", "FUNCREF.OCCURS{dt=6}[" A ", " S "]"},
    {"OPERATION", "FUNCREF.OPERATION{dt=1}"},
    {"PI()", "FUNCREF.PI{dt=8}"},
    {"POS(a IN s)", "FUNCREF.POS{dt=6}[" A ", " S "]"},
    {"POSITION(a, s)", "FUNCREF.POS{dt=6}[" A ", " S "]"},
    {"POWER(x TO 2)", "FUNCREF.POWER{dt=8}[" X ", " I(2) "]"},
    {"QUOTEDSTR(s USING '\"')", "FUNCREF.QUOTEDSTR{dt=1}[" S ", CONST{'\"' dt=1 len=1}]"},
    {"RADIANS(x)", "FUNCREF.RADIANS{dt=8}[" X "]"},
    {"RAND", "FUNCREF.RAND{dt=8}"},
    {"REPEAT(s FOR 3)", "FUNCREF.REPEATSTR{dt=1}[" S ", " I(3) "]"},
    {"REPLACE(a WITH b IN s)", "FUNCREF.REPLACE{dt=1}[" A ", " B ", " S "]"},
    {"RIGHT(s, 2)", "FUNCREF.RIGHT{dt=1}[" S ", " I(2) "]"},
    {"ROUND(x TO 2)", "FUNCREF.ROUND[" X ", " I(2) "]"},
    {"ROWCOUNT(c)", "FUNCREF.ROWCOUNT{dt=6}[" CUR "]"},
    {"ROWSAFFECTED(st)", "FUNCREF.ROWSAFFECTED{dt=6}[" STMT "]"},
    {"RTRIM(s || 'x')",
     "FUNCREF.TRIMTRAILING{dt=1}[" SPACE ", BINARY.ADD(" S ", CONST{'x' dt=1 len=1})]"},
    {"RUNSUM(x)", "FUNCREF.RUNSUM[" X "]"},
    {"SENSITIVE(c)", "FUNCREF.SENSITIVE{dt=4}[" CUR "]"},
    {"SIGN(x)", "FUNCREF.SIGN{dt=6}[" X "]"},
    {"SIN(x)", "FUNCREF.SIN{dt=8}[" X "]"},
    {"SQRT(x)", "FUNCREF.SQRT{dt=8}[" X "]"},
    {"STDDEV(DISTINCT x)", "FUNCREF.STDDEV{id=1}[" X "]"},
    {"STMTRESULT(\"st\")", "FUNCREF.STMTRESULT{dt=4}[" STMT "]"},
    {"SUBSTR(s, 2, 3)", "FUNCREF.SUBSTRING{dt=1}[" S ", " I(2) ", " I(3) "]"},
    {"SUBSTRING(s FROM 2 FOR 3)", "FUNCREF.SUBSTRING{dt=1}[" S ", " I(2) ", " I(3) "]"},
    {"SUM(x)", "FUNCREF.SUM[" X "]"},
    {"TAN(x)", "FUNCREF.TAN{dt=8}[" X "]"},
    {"TRIM(LEADING 'x' FROM s)", "FUNCREF.TRIMLEADING{dt=1}[CONST{'x' dt=1 len=1}, " S "]"},
    {"TRUNC(x, 1)", "FUNCREF.TRUNCATE[" X ", " I(1) "]"},
    {"TRUNCATE(x)", "FUNCREF.TRUNCATE[" X "]"},
    {"UCASE(s)", "FUNCREF.UPPER{dt=1}[" S "]"},
    {"UPPER(s)", "FUNCREF.UPPER{dt=1}[" S "]"},
    // Further forms of the families.
    {"SUM(DISTINCT x)", "FUNCREF.SUM{id=1}[" X "]"},
    {"COUNT(DISTINCT x)", "FUNCREF.COUNT{id=1}[" X "]"},
    {"LIST(ORDERED a, ',')", "FUNCREF.LIST{id=2}[" A ", CONST{',' dt=1 len=1}]"},
    {"LIST(DISTINCT a)", "FUNCREF.LIST{id=1}[" A "]"},
    {"LIST(a)", "FUNCREF.LIST[" A "]"},
    {"SUBSTRING(s FROM 2)", "FUNCREF.SUBSTRING{dt=1}[" S ", " I(2) "]"},
    {"IF(a, b, 2)", "FUNCREF.IIF[" A ", " B ", " I(2) "]"},
    {"IFNULL(a, b, 2)", "FUNCREF.IFNULL[" A ", " B ", " I(2) "]"},
    {"ROUND(x)", "FUNCREF.ROUND[" X "]"},
    {"ROUND(x, 2)", "FUNCREF.ROUND[" X ", " I(2) "]"},
    {"QUOTEDSTR(s)", "FUNCREF.QUOTEDSTR{dt=1}[" S "]"},
    {"QUOTEDSTR(s, '''')", "FUNCREF.QUOTEDSTR{dt=1}[" S ", CONST{'''' dt=1 len=1}]"},
    {"CURRENT_DATE(UTC)", "FUNCREF.CURDATE{dt=10}[CONST{'UTC'}]"},
    {"CURRENT_DATE()", "FUNCREF.CURDATE{dt=10}"},
    {"CURRENT_TIME(UTC)", "FUNCREF.CURTIME{dt=11}[CONST{'UTC'}]"},
    {"INTRANSACTION(1 + 1)", "FUNCREF.INTRANS{dt=4}[BINARY.ADD{dt=6}(" I(1) ", " I(1) ")]"},
    {"RAND()", "FUNCREF.RAND{dt=8}"},
    {"RAND(10)", "FUNCREF.RAND{dt=8}[" I(10) "]"},
    {"RAND(RANGE 10)", "FUNCREF.RAND{dt=8}[" I(10) "]"},
    {"EXTRACT(MONTH, d)", "FUNCREF.EXTRACTMONTH{dt=6}[" D "]"},
    {"EXTRACT(WEEK FROM d)", "FUNCREF.EXTRACTWEEK{dt=6}[" D "]"},
    {"EXTRACT(DAY FROM d)", "FUNCREF.EXTRACTDAY{dt=6}[" D "]"},
    {"EXTRACT(DAYOFWEEK FROM d)", "FUNCREF.EXTRACTDAYOFWEEK{dt=6}[" D "]"},
    {"EXTRACT(DAYOFYEAR FROM d)", "FUNCREF.EXTRACTDAYOFYEAR{dt=6}[" D "]"},
    {"EXTRACT(HOUR FROM d)", "FUNCREF.EXTRACTHOUR{dt=6}[" D "]"},
    {"EXTRACT(MINUTE FROM d)", "FUNCREF.EXTRACTMINUTE{dt=6}[" D "]"},
    {"EXTRACT(SECOND FROM d)", "FUNCREF.EXTRACTSECOND{dt=6}[" D "]"},
    {"EXTRACT(msecond FROM d)", "FUNCREF.EXTRACTMSECOND{dt=6}[" D "]"},
    {"TRIM(TRAILING 'x', s)", "FUNCREF.TRIMTRAILING{dt=1}[CONST{'x' dt=1 len=1}, " S "]"},
    {"TRIM(BOTH #32 FROM s)", "FUNCREF.TRIMBOTH{dt=1}[" SPACE ", " S "]"},
    {"CAST(x, VARCHAR)",
     "FUNCREF.CAST[" X ", DATATYPE{'VARCHAR' dt=1}[nil, nil], nil, nil, nil, nil]"},
    {"CAST(x AS DATE DATE FORMAT 'yyyy')",
     "FUNCREF.CAST[" X ", DATATYPE{'DATE' dt=10}, CONST{'yyyy' dt=1 len=4}, nil, nil, nil]"},
    {"CAST(x AS BOOLEAN BOOLEAN TRUE LITERAL 'J' FALSE LITERAL 'N')",
     "FUNCREF.CAST[" X ", DATATYPE{'BOOLEAN' dt=4}, nil, nil, nil, "
     "CLAUSE[CONST{'J' dt=1 len=1}, CONST{'N' dt=1 len=1}]]"},
    {"CASE x WHEN 1 THEN 'a' ELSE 'b' END",
     "FUNCREF.ICASE[FUNCREF.CASEOPTION[BINARY.EQ{dt=4}(" X
     ", " I(1) "), "
               "CONST.DEFAULT{'TRUE' dt=4}], "
               "FUNCREF.CASERESULT[CONST{'a' dt=1 len=1}, CONST{'b' dt=1 len=1}]]"},
    {"CASE WHEN a THEN 1 WHEN b THEN 2 ELSE 3 END",
     "FUNCREF.ICASE[FUNCREF.CASEOPTION[" A ", " B ", CONST.DEFAULT{'TRUE' dt=4}], "
     "FUNCREF.CASERESULT[" I(1) ", " I(2) ", " I(3) "]]"},
    // A function is a primary: it takes part in expressions.
    {"UPPER(s) || LOWER(s)",
     "BINARY.ADD{dt=1}(FUNCREF.UPPER{dt=1}[" S "], FUNCREF.LOWER{dt=1}[" S "])"},
};

// Empty fixture that just carries the row. Googletest builds a new fixture for each parameter, so
// no state passes from one row to the next.
class FunctionTrees : public ::testing::TestWithParam<TTreeCase> {};

// Rows parse under kFunc because the table mixes aggregates and ERRORCODE with plain functions.
// Two patterns help when adding rows. A dt is printed where the type is known, so 1 + 1 gives
// BINARY.ADD{dt=6} but x + 1 gives BINARY.ADD without one. The id attribute combines modifiers:
// for LIST, DISTINCT gives 1, ORDERED gives 2 and both together give 3, while a plain LIST(a)
// prints no id.
TEST_P(FunctionTrees, PrintsExpectedTree) {
  TZQBExprParser parser;
  const TTreeCase& c = GetParam();
  TParseOutcome r = ParseText(parser, U16(c.Text), kFunc);
  // A failed parse ends the row here with the parser's message, so the comparison below does not
  // add a second, less useful failure.
  ASSERT_TRUE(r.Ok) << c.Text << ": " << r.Message;
  // The whole string must match, so a changed attribute, a different argument order or an extra
  // nil slot fails the row.
  EXPECT_EQ(r.Tree, c.Tree) << c.Text;
}
// Rows are numbered by position in the generated test names, so inserting one in the middle
// renumbers those after it. The failure output includes the row's text for that reason as well.
INSTANTIATE_TEST_SUITE_P(Table, FunctionTrees, ::testing::ValuesIn(kFunctionTrees));

// Rows give the text, options, message, line and column. Columns count from 1 and point at the
// first character of the offending token: in "1 + COUNT(*)" the C is character 5. When the text
// ends too early there is no such token, and the position is the last character, so "COUNT"
// reports column 5 and not 1. Several rows fix how much an argument may hold: UPPER(a = 1) stops
// at the equals sign, whereas NULLIF(a = 1, b) in the tree table parses. CAST(x AS DATE FORMAT
// 'y') fails because the format clause itself starts with a second DATE.
const TErrorCase kFunctionErrors[] = {
    {"SUM(x)", kNone, "Invalid expression SUM found, aggregate functions not allowed", 1, 1},
    {"1 + COUNT(*)", kNone, "Invalid expression COUNT found, aggregate functions not allowed", 1,
     5},
    {"SUM(*)", kFunc, "Invalid expression * found, columns wildcard (*) not allowed", 1, 5},
    {"COUNT(DISTINCT *)", kFunc, "Invalid expression * found, columns wildcard (*) not allowed", 1,
     16},
    {"MIN(DISTINCT x)", kFunc, "Expected ) but instead found x", 1, 14},
    {"LIST(a USING)", kFunc, "Expected expression but instead found )", 1, 13},
    {"ERRORCODE", kNone,
     "Invalid expression ERRORCODE found, exception handling statements and functions not allowed",
     1, 1},
    {"ERRORMSG()", kNone,
     "Invalid expression ERRORMSG found, exception handling statements and functions not allowed",
     1, 1},
    {"ABS x", kNone, "Expected ( but instead found x", 1, 5},
    {"COUNT", kFunc, "Missing (", 1, 5},
    {"ABS(x, y)", kNone, "Expected ) but instead found ,", 1, 6},
    {"UPPER(a = 1)", kNone, "Expected ) but instead found =", 1, 9},
    {"EXISTS(1 + 2)", kNone, "Expected ) but instead found +", 1, 10},
    {"LEFT(s 2)", kNone, "Expected FOR or , but instead found 2", 1, 8},
    {"CONCAT(a b)", kNone, "Expected WITH or , but instead found b", 1, 10},
    {"POS(a b)", kNone, "Expected IN or , but instead found b", 1, 7},
    {"POWER(a b)", kNone, "Expected TO or , but instead found b", 1, 9},
    {"ATAN2(a b)", kNone, "Expected , but instead found b", 1, 9},
    {"NULLIF(a)", kNone, "Expected , but instead found )", 1, 9},
    {"SUBSTRING(s 2)", kNone, "Expected FROM or , but instead found 2", 1, 13},
    {"SUBSTRING(s FROM 2 3)", kNone, "Expected ) but instead found 3", 1, 20},
    {"REPLACE(a WITH b s)", kNone, "Expected IN or , but instead found s", 1, 18},
    {"IF(a 1)", kNone, "Expected THEN or , but instead found 1", 1, 6},
    {"IFNULL(a THEN 1 2)", kNone, "Expected ELSE or , but instead found 2", 1, 17},
    {"ROUND(x 2)", kNone, "Expected ) but instead found 2", 1, 9},
    {"CAST(x INTEGER)", kNone, "Expected AS or , but instead found INTEGER", 1, 8},
    {"CAST(x AS NUMBER)", kNone, "Expected data type but instead found NUMBER", 1, 11},
    {"CAST(x AS DATE FORMAT 'y')", kNone, "Expected ) but instead found FORMAT", 1, 16},
    {"EXTRACT(YEAR d)", kNone, "Expected FROM or , but instead found d", 1, 14},
    {"EXTRACT(CENTURY FROM d)", kNone,
     "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, MSECOND but "
     "instead found CENTURY",
     1, 9},
    {"TRIM(s)", kNone, "Expected LEADING, TRAILING, BOTH but instead found s", 1, 6},
    {"TRIM(BOTH 'x' s)", kNone, "Expected FROM or , but instead found s", 1, 15},
    {"CASE a THEN 1 END", kNone, "Expected WHEN but instead found THEN", 1, 8},
    {"CASE WHEN a 1 END", kNone, "Expected THEN but instead found 1", 1, 13},
    {"CASE WHEN a THEN 1", kNone, "Missing END", 1, 18},
    {"CASE x WHEN 1 THEN 2 ELSE 3", kNone, "Missing END", 1, 27},
    {"BOF('c')", kNone, "Expected cursor name but instead found 'c'", 1, 5},
    {"COLUMNNAME(c)", kNone, "Expected , but instead found )", 1, 13},
    {"ROWSAFFECTED(1)", kNone, "Expected statement name but instead found 1", 1, 14},
    {"INTRANSACTION()", kNone, "Expected expression but instead found )", 1, 15},
    {"PI(1)", kNone, "Expected ) but instead found 1", 1, 4},
    {"CURRENT_DATE(LOCAL)", kNone, "Expected ) but instead found LOCAL", 1, 14},
    {"RAND(RANGE)", kNone, "Expected expression but instead found )", 1, 11},
    {"COALESCE()", kNone, "Expected expression but instead found )", 1, 10},
    {"UPPER(?)", kNone, "Invalid expression ? found, dynamic parameter references not allowed", 1,
     7},
};

// A separate fixture from FunctionTrees because the row type differs. That also keeps the two
// instantiations apart, since both use the prefix Table.
class FunctionErrors : public ::testing::TestWithParam<TErrorCase> {};

// Options come from the row, not from a shared constant, because the same function may be refused
// by an option check or by its syntax: SUM(x) under kNone fails on permission, SUM(*) under kFunc
// on the wildcard.
TEST_P(FunctionErrors, ReportsSyntaxError) {
  TZQBExprParser parser;
  const TErrorCase& c = GetParam();
  TParseOutcome r = ParseText(parser, U16(c.Text), c.Options);
  ExpectSyntaxError(r, c.Text, c.Message, c.Line, c.Column);
}
INSTANTIATE_TEST_SUITE_P(Table, FunctionErrors, ::testing::ValuesIn(kFunctionErrors));

// Checks the keyword table against the parser's routine lookup, so a function name added to the
// table without an argument routine is caught even if nobody writes a tree row for it.
TEST(FunctionTable, EveryNamedOperatorHasAnArgumentParser) {
  TZQBExprParser parser;
  for (const TZQBKeyword& k : ZQBFunctionKeywords) {
    // Entries with toNONE name no operator, so there is nothing to look up for them.
    if (k.Operator != toNONE) {
      // EXPECT rather than ASSERT lets the loop go on and report all names that lack a routine in
      // one run.
      EXPECT_NE(parser.FunctionRoutine(k.Operator), nullptr) << U8(k.Name);
    }
  }
  // These operators must have no routine of their own. CASEOPTION and CASERESULT are inner nodes
  // that parsing CASE creates, and UDF is the operator under which BITSET and its relatives
  // appear, with the written name kept in n.
  for (TZQBTokenOperator op : {toCASEOPTION, toCASERESULT, toSUMSQUARE, toUDF})
    EXPECT_EQ(parser.FunctionRoutine(op), nullptr) << U8(TokenOperatorName(op));
  // The extract operators are chosen by the field word inside EXTRACT(...), so they are not looked
  // up by themselves. The loop relies on the enum keeping them contiguous from toEXTRACTDAY to
  // toEXTRACTYEAR: an operator with a routine placed between them fails the test, and if the two
  // ends swapped order the loop would run zero times and check nothing.
  for (int32_t op = toEXTRACTDAY; op <= toEXTRACTYEAR; ++op)
    EXPECT_EQ(parser.FunctionRoutine(static_cast<TZQBTokenOperator>(op)), nullptr);
}

// Shows that permission for aggregates depends on the clause being parsed and not just on the
// caller's options.
TEST(Aggregates, AllowedInSelectListAndHavingOnly) {
  TZQBExprParser parser;
  // poAllowAggregates is deliberately absent, so the success below can't come from the options.
  const TZQBParseOptions query{poAllowQueries};
  // Adapter that lets ParseWithRoutine run ParseQuery in place of the plain expression entry
  // point. It captures query by reference, so it must not outlive this test body.
  auto parse = [&](TZQBExprParser& P) { return P.ParseQuery(query); };
  // One query covers both permitted places, with SUM and COUNT in the select list and SUM again
  // after HAVING.
  EXPECT_TRUE(
      ParseWithRoutine(parser, "SELECT SUM(x), COUNT(*) FROM t GROUP BY a HAVING SUM(x) > 1", parse)
          .Ok);
  // The same parser object is used again, so this also requires that the permission given to the
  // previous query's clauses does not linger.
  TParseOutcome where = ParseWithRoutine(parser, "SELECT a FROM t WHERE SUM(x) > 1", parse);
  EXPECT_EQ(where.Message, "Invalid expression SUM found, aggregate functions not allowed");
  // WHERE fills columns 17 to 21 and a space follows, so SUM begins at 23. The error points at the
  // function name, not at the clause.
  EXPECT_EQ(where.Column, 23);
}

// The subquery takes the place of the single primary that EXISTS accepts, and the EXISTS brackets
// also serve as the subquery's brackets.
TEST(Exists, SubQueryIsThePrimary) {
  TZQBExprParser parser;
  TParseOutcome r = ParseText(parser, u"EXISTS(SELECT a FROM t)", TZQBParseOptions{poAllowQueries});
  ASSERT_TRUE(r.Ok) << r.Message;
  // The QUERY node keeps its source text without the closing bracket of EXISTS, while the select
  // column's text runs up to FROM and so keeps its trailing space: 'a '.
  EXPECT_EQ(r.Tree,
            "FUNCREF.EXISTS{dt=4}[QUERY{'SELECT a FROM t'}[CLAUSE, CLAUSE, "
            "CLAUSE.ALL[SELECTCOLUMN{'a '}[" A
            "]], nil, nil, nil, "
            "CLAUSE[TABLEREF{n=t}[nil, CLAUSE, CLAUSE]], nil, nil, nil, nil, nil]]");
  // The same text without poAllowQueries must be refused at SELECT, which shows that EXISTS does
  // not grant the permission itself.
  EXPECT_EQ(ParseText(parser, u"EXISTS(SELECT a FROM t)").Message,
            "Invalid expression SELECT found, query expression not allowed");
}

// For CASE with an operand, the parser rewrites each WHEN value as an equality against that
// operand. The test drives the parser by hand because it needs the live nodes, not just the
// printed tree.
TEST(Case, OperandIsCopiedIntoEachCondition) {
  TZQBExprParser parser;
  TTestExpr expr(&parser, kNone);
  expr.SetExpression(u"CASE x + 1 WHEN 1 THEN 'a' WHEN 2 THEN 'b' END");
  // The text must be set on the expression before this call, and the call must come before
  // ParseExpr, since it hands the parser the expression to read.
  parser.Initialize(&expr);
  // The returned pointer owns the tree. The raw pointers taken from it below are valid only while
  // it lives.
  TZQBTokenPtr tree = parser.ParseExpr(kNone);
  // Conditions and results pair up by position: (x + 1) = 1 with 'a', (x + 1) = 2 with 'b', and
  // the closing TRUE default with NULL, which is supplied because the text has no ELSE.
  EXPECT_EQ(PrintTokenTreeUtf8(tree.get()),
            "FUNCREF.ICASE[FUNCREF.CASEOPTION[BINARY.EQ{dt=4}(BINARY.ADD(" X ", " I(1) "), " I(1)
            "), BINARY.EQ{dt=4}(BINARY.ADD(" X ", " I(1) "), " I(2)
            "), CONST.DEFAULT{'TRUE' dt=4}], "
            "FUNCREF.CASERESULT[CONST{'a' dt=1 len=1}, CONST{'b' dt=1 len=1}, CONST{'NULL'}]]");
  // Argument 0 of the ICASE node is the CASEOPTION list; the left side of each equality in it is a
  // copy of x + 1.
  const TZQBExprToken* conditions = tree->Argument(0);
  const TZQBExprToken* first = conditions->Argument(0)->LeftToken();
  const TZQBExprToken* second = conditions->Argument(1)->LeftToken();
  // The printed tree would look the same if both equalities shared one operand node, so the
  // pointers have to be compared.
  EXPECT_NE(first, second);
  // A node has a single UpperToken and can name just one parent. A shared operand would therefore
  // hold the wrong parent for one of the two conditions.
  EXPECT_EQ(first->UpperToken, conditions->Argument(0));
  EXPECT_EQ(second->UpperToken, conditions->Argument(1));
  EXPECT_EQ(conditions->UpperToken, tree.get());
}

// A function name counts as a column when it is quoted, and the quoted spelling keeps its case, as
// n=Count shows.
TEST(Case, FunctionNamesNeedQuotesAsColumns) {
  TZQBExprParser parser;
  EXPECT_EQ(ParseText(parser, u"\"Count\" + 1").Tree,
            "BINARY.ADD(COLUMNREF{n=Count}[nil, nil], " I(1) ")");
  // Unquoted, the name is matched without regard to case and must be followed by a bracket. kFunc
  // allows aggregates, so the message concerns the missing bracket and not the permission. Here a
  // + follows and is named in the message, unlike the bare "COUNT" row, which ends there and
  // reports "Missing (".
  EXPECT_EQ(ParseText(parser, u"Count + 1", kFunc).Message, "Expected ( but instead found +");
}

}  // namespace

}  // namespace zqbparsefuncs_test
