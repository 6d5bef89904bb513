// Query grammar: the positional trees of SELECT and TABLE queries (through
// the test printer and by structure), source-text capture, syntax errors
// with their positions, and a randomized run asserting that only engine
// error 700 leaves the query parser.
#include <gtest/gtest.h>

#include <random>

#include "engine/sql/zqbparser.h"
#include "tests/engine/sql/clausetesthelpers.h"

namespace {

// Parses Text as one query that must reach the end of the text.
struct TQueryParse {
  // Parser.Initialize receives the address of this member, so it has to stay in place while the
  // parse runs. ParseQueryInto therefore fills an object that the caller owns.
  TTestExpr Expr;
  // Owns the tokens. Raw pointers taken from it are valid only while this object lives and is not
  // filled again; after a failed parse it is null.
  TZQBTokenPtr Tree;
  // On success holds Ok and the printed tree, on failure the error code, message and position.
  TParseOutcome Outcome;
};

// Use this form when a test walks the tree, and ParseQueryText when the printout or the error is
// enough. Out should be fresh, because fields of an earlier outcome are not cleared first.
void ParseQueryInto(TZQBExprParser& Parser, const std::string& Text, TZQBParseOptions Options,
                    TQueryParse& Out) {
  Out.Expr.SetExpression(U16(Text));
  // Initialize stands inside the try as well, so an error raised there is recorded like one from
  // ParseQuery. Only EZQBException is caught; any other exception escapes and fails the test.
  try {
    Parser.Initialize(&Out.Expr);
    Out.Tree = Parser.ParseQuery(Options);
    // ParseQuery may return with tokens left over. Without this check "SELECT a FROM t GROUP BY a
    // DESC" would pass with DESC unread; with it the row expects "Expected end of statement but
    // instead found DESC".
    if (Parser.Token() != ZQB_TOKEN_END) Parser.ExpectedError(u"end of statement");
    Out.Outcome.Ok = true;
    Out.Outcome.Tree = PrintTokenTreeUtf8(Out.Tree.get());
  } catch (const EZQBException& e) {
    // The tree may already be complete when the end-of-text check raises, so it is dropped here to
    // keep a failed outcome from carrying one.
    Out.Tree.reset();
    Out.Outcome.Code = e.ErrorCode();
    // The text comes from the expression object, which keeps the last message, while code, line
    // and column come from the exception.
    Out.Outcome.Message = U8(Out.Expr.LastMessage);
    Out.Outcome.Line = e.ErrorLine();
    Out.Outcome.Column = e.ErrorColumn();
  }
}

// The tree dies with the local p on return. Only the copied outcome survives, which includes the
// printout.
TParseOutcome ParseQueryText(TZQBExprParser& Parser, const std::string& Text,
                             TZQBParseOptions Options) {
  TQueryParse p;
  ParseQueryInto(Parser, Text, Options, p);
  return p.Outcome;
}

// Leaves out poAllowInto and poAllowParameters, and the error table relies on that: with this set
// both an INTO clause and WHERE a = ? must be refused.
const TZQBParseOptions kQuery{poAllowQueries, poAllowTableQualifier, poAllowSchemaQualifier,
                              poAllowDatabaseQualifier};

}  // namespace

// Pieces of printed query trees.
#define COL(n) "COLUMNREF{n=" #n "}[nil, nil]"
// The # operator quotes the argument, so INT(5) becomes the literal CONST{'5' dt=6}. Adjacent
// literals are joined by the compiler, which is how these pieces build one string.
#define INT(v) "CONST{'" #v "' dt=6}"
// The text is the captured source of the column and includes the blank before the next token.
// Hence "a " in front of FROM, but "a" in front of a comma.
#define SEL(text, expr) "SELECTCOLUMN{'" text "'}[" expr "]"
// A table item has three arguments: the query of a derived table or nil, a clause that is empty in
// all rows here, and the list of joins that start from this item.
#define ITEM(n) "TABLEREF{n=" #n "}[nil, CLAUSE, CLAUSE]"
#define ITEMJ(n, joins) "TABLEREF{n=" #n "}[nil, CLAUSE, CLAUSE[" joins "]]"
// Covers the first six arguments of a query and ends in a comma, so the FROM list or a nil must
// follow at index 6. Index 5 is the INTO list, so the row with INTO has to spell out its head.
#define HEAD(list) "CLAUSE, CLAUSE, CLAUSE.ALL[" list "], nil, nil, nil, "
// The set operator sits at index 1 of the query to its right, not in the query to its left. The
// first query of a chain therefore uses HEAD and the later ones SETHEAD.
#define SETHEAD(op, list) "CLAUSE, CLAUSE." op ", CLAUSE.ALL[" list "], nil, nil, nil, "
#define FROM(items) "CLAUSE[" items "]"

// Tree can be a plain pointer because the macros produce one string literal with static lifetime;
// nothing has to be built or freed.
struct TQueryCase {
  const char* Text;
  TZQBParseOptions Options;
  const char* Tree;
};

class ParseQueryTrees : public ::testing::TestWithParam<TQueryCase> {};

// Every row gets its own parser, so no state can pass from one row to another. The fatal check on
// Ok shows the parser's message in place of a comparison with an empty tree.
TEST_P(ParseQueryTrees, PrintsExpectedTree) {
  TZQBExprParser parser;
  const TQueryCase& c = GetParam();
  TParseOutcome r = ParseQueryText(parser, c.Text, c.Options);
  ASSERT_TRUE(r.Ok) << c.Text << ": " << r.Message;
  EXPECT_EQ(r.Tree, c.Tree) << c.Text;
}

// After the six arguments of HEAD come FROM, WHERE, GROUP BY, HAVING, the next query of a set
// operation and ORDER BY, at indexes 6 to 11. RANGE and the join hints are appended from index 12
// on and only when written. RANGE ? TO ? parses with kQuery although that set does not allow
// parameters.
const TQueryCase kQueryTrees[] = {
    {"SELECT 1", kQuery, "QUERY[" HEAD(SEL("1", INT(1))) "nil, nil, nil, nil, nil, nil]"},
    {"SELECT DISTINCT a FROM t", kQuery,
     "QUERY[CLAUSE, CLAUSE, CLAUSE.DISTINCT[" SEL(
         "a ", COL(a)) "], nil, nil, nil, " FROM(ITEM(t)) ", nil, nil, nil, nil, nil]"},
    {"SELECT * FROM t", kQuery,
     "QUERY[" HEAD(SEL("*", "COLUMNREF{n=*}[nil, nil]"))
         FROM(ITEM(t)) ", nil, nil, nil, nil, nil]"},
    // TABLE t: the positions of SELECT * FROM t, the column's text empty.
    {"TABLE t", kQuery,
     "QUERY[" HEAD("SELECTCOLUMN[COLUMNREF{n=*}[nil, nil]]")
         FROM(ITEM(t)) ", nil, nil, nil, nil, nil]"},
    {"SELECT ALL a FROM t WHERE a > 1 AND b CONTAINS 'x'", kQuery,
     "QUERY[" HEAD(SEL("a ", COL(a)))
         FROM(ITEM(t)) ", CLAUSE[BINARY.AND{dt=4}(BINARY.GT{dt=4}(" COL(a) ", " INT(
             1) "), EXTBINARY.CONTAINS{dt=4}[" COL(b) ", CONST{'x' dt=1 len=1}])], nil, nil, nil, "
                                                      "nil]"},
    // Each join of a chain sits in the join list of the item before it.
    {"SELECT a FROM t1 LEFT OUTER JOIN t2 ON t1.x = t2.x RIGHT JOIN t3 ON d INNER JOIN t4 ON e",
     kQuery,
     "QUERY[" HEAD(SEL("a ", COL(a))) FROM(ITEMJ(
         t1,
         "JOIN.LEFTOUTERJOIN[BINARY.EQ{dt=4}(COLUMNREF{n=x s=t1}[nil, nil], "
         "COLUMNREF{n=x s=t2}[nil, nil])]") ", " ITEMJ(t2,
                                                       "JOIN.RIGHTOUTERJOIN[" COL(
                                                           d) "]") ", " ITEMJ(t3,
                                                                              "JOIN.INNERJOIN[" COL(
                                                                                  e) "]") ", " ITEM(t4)) ", nil, nil, nil, nil, nil]"},
    {"SELECT a FROM t1 LEFT JOIN t2 ON (c, d) = (1, 2)", kQuery,
     "QUERY[" HEAD(SEL("a ", COL(a))) FROM(ITEMJ(
         t1, "JOIN.LEFTOUTERJOIN[BINARY.EQ{dt=4}(ROWVALUE[" COL(c) ", " COL(d) "], ROWVALUE[" INT(
                 1) ", " INT(2) "])]") ", " ITEM(t2)) ", nil, nil, nil, nil, nil]"},
    // Set operations nest to the right; a parenthesized query keeps its text
    // without the parentheses.
    {"SELECT a FROM t UNION ALL SELECT b FROM u EXCEPT SELECT c FROM v INTERSECT ALL (SELECT d "
     "FROM w)",
     kQuery,
     "QUERY[" HEAD(SEL("a ", COL(a))) FROM(ITEM(
         t)) ", nil, nil, nil, "
             "QUERY{'SELECT b FROM u EXCEPT SELECT c FROM v INTERSECT ALL (SELECT d FROM "
             "w)'}[" SETHEAD("UNIONALL", SEL("b ", COL(b))) FROM(ITEM(
                 u)) ", nil, nil, nil, "
                     "QUERY{'SELECT c FROM v INTERSECT ALL (SELECT d FROM w)'}[" SETHEAD(
                         "EXCEPT", SEL("c ", COL(c)))
                         FROM(ITEM(v)) ", nil, nil, nil, "
                                       "QUERY{'SELECT d FROM w' paren}[" SETHEAD("INTERSECTALL",
                                                                                 SEL("d ", COL(d)))
                                           FROM(ITEM(
                                               w)) ", nil, nil, nil, nil, nil], nil], nil], nil]"},
    // ORDER BY after a chain belongs to the first query ...
    {"SELECT a FROM t UNION SELECT a FROM u ORDER BY a", kQuery,
     "QUERY[" HEAD(SEL("a ", COL(a))) FROM(
         ITEM(t)) ", nil, nil, nil, QUERY{'SELECT a FROM u '}[" SETHEAD("UNION", SEL("a ", COL(a)))
         FROM(ITEM(u)) ", nil, nil, nil, nil, nil], "
                       "CLAUSE[SELECTCOLUMNREF[" COL(a) ", nil, nil]]]"},
    // ... RANGE after a chain without ORDER BY to the last one.
    {"SELECT a FROM t UNION SELECT a FROM u RANGE 1 TO 10", kQuery,
     "QUERY[" HEAD(SEL("a ", COL(a))) FROM(ITEM(
         t)) ", nil, nil, nil, QUERY{'SELECT a FROM u RANGE 1 TO 10'}[" SETHEAD("UNION",
                                                                                SEL("a ", COL(a)))
         FROM(ITEM(u)) ", nil, nil, nil, nil, nil, CLAUSE.RANGE[" INT(1) ", " INT(10) "]], nil]"},
    {"SELECT 1 UNION SELECT 2", kQuery,
     "QUERY[" HEAD(SEL("1 ", INT(1))) "nil, nil, nil, nil, QUERY{'SELECT 2'}[" SETHEAD(
         "UNION", SEL("2", INT(2))) "nil, nil, nil, nil, nil, nil], nil]"},
    {"SELECT a FROM t ORDER BY a RANGE 5 NOJOINOPTIMIZE JOINOPTIMIZECOSTS JOININDEXTHRESHHOLD 50",
     kQuery,
     "QUERY[" HEAD(SEL("a ", COL(a)))
         FROM(ITEM(t)) ", nil, nil, nil, nil, CLAUSE[SELECTCOLUMNREF[" COL(
             a) ", nil, nil]], CLAUSE.RANGE[" INT(5) ", nil], CLAUSE.NOJOINOPTIMIZE, "
                                                     "CLAUSE.JOINOPTIMIZECOSTS, "
                                                     "CLAUSE.JOININDEXTHRESHHOLD[" INT(50) "]]"},
    {"SELECT a FROM t RANGE ? TO ?", kQuery,
     "QUERY[" HEAD(SEL("a ", COL(a)))
         FROM(ITEM(t)) ", nil, nil, nil, nil, nil, CLAUSE.RANGE[DYNPARAMREF, DYNPARAMREF]]"},
    // A derived table may have ORDER BY.
    {"SELECT a FROM (SELECT b FROM t ORDER BY b) AS d", kQuery,
     "QUERY[" HEAD(SEL("a ", COL(a))) FROM(
         "TABLEREF.DERIVED{'SELECT b FROM t ORDER BY b' n=d paren}[QUERY[" HEAD(SEL("b ", COL(b)))
             FROM(ITEM(t)) ", nil, nil, nil, nil, CLAUSE[SELECTCOLUMNREF[" COL(
                 b) ", nil, nil]]], CLAUSE, CLAUSE]") ", nil, nil, nil, nil, nil]"},
    {"SELECT a FROM t WHERE b IN (SELECT c FROM u WHERE u.c = t.b)", kQuery,
     "QUERY[" HEAD(SEL("a ", COL(a))) FROM(ITEM(t)) ", CLAUSE[EXTBINARY.IN{dt=4}[" COL(
         b) ", QUERY{'SELECT c FROM u WHERE u.c = t.b'}[" HEAD(SEL("c ", COL(c)))
         FROM(ITEM(u)) ", CLAUSE[BINARY.EQ{dt=4}(COLUMNREF{n=c s=u}[nil, nil], COLUMNREF{n=b "
                       "s=t}[nil, nil])], "
                       "nil, nil, nil, nil]]], nil, nil, nil, nil]"},
    // GROUP BY items take COLLATE but no direction; ORDER BY items both.
    {"SELECT a, b FROM t GROUP BY a, b COLLATE ANSI_CI HAVING a > 1", kQuery,
     "QUERY[" HEAD(SEL("a", COL(a)) ", " SEL("b ", COL(b)))
         FROM(ITEM(t)) ", nil, CLAUSE[SELECTCOLUMNREF[" COL(
             a) ", nil], SELECTCOLUMNREF[" COL(b) ", CLAUSE.COLLATE[COLLATIONREF{n=ANSI_CI}]]], "
                                                  "BINARY.GT{dt=4}(" COL(a) ", " INT(1) "), nil, "
                                                                                        "nil]"},
    {"SELECT a FROM t ORDER BY a DESC, b COLLATE ANSI ASCENDING, c DESCENDING, d + 1", kQuery,
     "QUERY[" HEAD(SEL("a ", COL(a)))
         FROM(ITEM(t)) ", nil, nil, nil, nil, CLAUSE[SELECTCOLUMNREF[" COL(
             a) ", nil, CLAUSE.DESC], SELECTCOLUMNREF[" COL(b) ", "
                                                               "CLAUSE.COLLATE[COLLATIONREF{n=ANSI}"
                                                               "], CLAUSE.ASC], "
                                                               "SELECTCOLUMNREF[" COL(c) ", nil, "
                                                                                         "CLAUSE."
                                                                                         "DESC], "
                                                                                         "SELECTCOL"
                                                                                         "UMNREF["
                                                                                         "BINARY."
                                                                                         "ADD(" COL(d) ", " INT(1) "), nil, nil]]]"},
    // Two parts name a database unless the first is Information or Default.
    {"SELECT t.* FROM x.t, Information.t2, default.t3, d.s.t4", kQuery,
     "QUERY[" HEAD(SEL("*", "COLUMNREF{n=* s=t}[nil, nil]"))
         FROM("TABLEREF{n=t db=x}[nil, CLAUSE, CLAUSE[JOIN.CROSSJOIN]], "
              "TABLEREF{n=t2 s=Information}[nil, CLAUSE, CLAUSE[JOIN.CROSSJOIN]], "
              "TABLEREF{n=t3 s=default}[nil, CLAUSE, CLAUSE[JOIN.CROSSJOIN]], "
              "TABLEREF{n=t4 s=s db=d}[nil, CLAUSE, CLAUSE]") ", nil, nil, nil, nil, nil]"},
    {"SELECT a INTO v, ? FROM t", TZQBParseOptions{poAllowInto},
     "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[" SEL("a ", COL(a)) "], nil, nil, CLAUSE[" COL(
         v) ", DYNPARAMREF], " FROM(ITEM(t)) ", nil, nil, nil, nil, nil]"},
};

// Turns each row into a test of its own, numbered by its place in the table. A row put in the
// middle shifts the numbers of those after it.
INSTANTIATE_TEST_SUITE_P(Table, ParseQueryTrees, ::testing::ValuesIn(kQueryTrees));

// Guards the fixed part of the layout: absent clauses count as nil arguments, so readers may index
// up to 11 without asking for the count. A missing RANGE or hint must not add a nil at the end.
TEST(ParseQuery, QueryWithoutFromHasExactlyTwelveArguments) {
  TZQBExprParser parser;
  TQueryParse p;
  ParseQueryInto(parser, "SELECT 1", kQuery, p);
  ASSERT_TRUE(p.Outcome.Ok) << p.Outcome.Message;
  EXPECT_EQ(p.Tree->TokenType, ttQUERY);
  EXPECT_EQ(p.Tree->TokenOperator, toNONE);
  EXPECT_EQ(p.Tree->NumArguments(), 12);
}

// Checks what the printed trees do not show: which table a join leads to. For t1, t2 JOIN t3 ON c
// the joins are t1 to t2 (cross) and t2 to t3 (inner).
TEST(ParseQuery, CommaItemsAreCrossJoinedAndChainedJoinsGoToTheItemBefore) {
  TZQBExprParser parser;
  TQueryParse p;
  ParseQueryInto(parser, "SELECT a FROM t1, t2 JOIN t3 ON c", kQuery, p);
  ASSERT_TRUE(p.Outcome.Ok) << p.Outcome.Message;
  // Index 6 is the FROM list. Joined tables are not nested; they stand beside the comma items in
  // the order of the text, which gives three entries here.
  const TZQBExprToken* from = p.Tree->Argument(6);
  ASSERT_EQ(from->NumArguments(), 3);
  const TZQBExprToken* t1 = from->Argument(0);
  const TZQBExprToken* t2 = from->Argument(1);
  const TZQBExprToken* t3 = from->Argument(2);
  EXPECT_EQ(U8(t1->Name), "t1");
  EXPECT_EQ(U8(t2->Name), "t2");
  EXPECT_EQ(U8(t3->Name), "t3");
  // An item that is no derived table has nil at index 0, and each of the three has the FROM list
  // itself as its parent, joined or not.
  for (const TZQBExprToken* item : {t1, t2, t3}) {
    ASSERT_EQ(item->NumArguments(), 3);
    EXPECT_EQ(item->Argument(0), nullptr);
    EXPECT_EQ(item->Argument(1)->NumArguments(), 0);
    EXPECT_EQ(item->UpperToken, from);
  }
  const TZQBExprToken* t1Joins = t1->Argument(2);
  ASSERT_EQ(t1Joins->NumArguments(), 1);
  EXPECT_EQ(t1Joins->Argument(0)->TokenType, ttJOIN);
  EXPECT_EQ(t1Joins->Argument(0)->TokenOperator, toCROSSJOIN);
  // TargetToken points to the item in the FROM list itself, not to a copy, so the test compares
  // addresses.
  EXPECT_EQ(t1Joins->Argument(0)->TargetToken, t2);
  // A comma has no condition, so the cross join has no arguments, while the inner join below
  // carries its ON expression as its only one.
  EXPECT_EQ(t1Joins->Argument(0)->NumArguments(), 0);
  const TZQBExprToken* t2Joins = t2->Argument(2);
  ASSERT_EQ(t2Joins->NumArguments(), 1);
  EXPECT_EQ(t2Joins->Argument(0)->TokenOperator, toINNERJOIN);
  EXPECT_EQ(t2Joins->Argument(0)->TargetToken, t3);
  ASSERT_EQ(t2Joins->Argument(0)->NumArguments(), 1);
  EXPECT_EQ(U8(t2Joins->Argument(0)->Argument(0)->Name), "c");
  // The last table starts no join, yet its join list is there and empty.
  EXPECT_EQ(t3->Argument(2)->NumArguments(), 0);
}

// For t1 JOIN t2 ON c, t3 the comma goes back to t1, the item that opened the previous comma
// group, and not to t2, the table just before it. A chained JOIN differs: it attaches to the table
// directly before it.
TEST(ParseQuery, CrossJoinComesFromThePreviousCommaItemNotItsJoinedTables) {
  TZQBExprParser parser;
  TQueryParse p;
  ParseQueryInto(parser, "SELECT a FROM t1 JOIN t2 ON c, t3", kQuery, p);
  ASSERT_TRUE(p.Outcome.Ok) << p.Outcome.Message;
  const TZQBExprToken* from = p.Tree->Argument(6);
  const TZQBExprToken* t1Joins = from->Argument(0)->Argument(2);
  // t1 holds both joins in the order of the text, first the inner join to t2, then the cross join
  // to t3.
  ASSERT_EQ(t1Joins->NumArguments(), 2);
  EXPECT_EQ(t1Joins->Argument(0)->TokenOperator, toINNERJOIN);
  EXPECT_EQ(t1Joins->Argument(1)->TokenOperator, toCROSSJOIN);
  EXPECT_EQ(t1Joins->Argument(1)->TargetToken, from->Argument(2));
  // t2 must stay without joins; a cross join found here would mean that the comma had taken the
  // nearest table.
  EXPECT_EQ(from->Argument(1)->Argument(2)->NumArguments(), 0);
}

// Read from the tokens because the expected printouts show no separate correlation name. Select
// columns and tables both take a name with or without AS, and a missing one is an empty string.
TEST(ParseQuery, CorrelationNames) {
  TZQBExprParser parser;
  TQueryParse p;
  ParseQueryInto(parser, "SELECT a AS x, b y, c FROM t u, v AS w, \"z\" \"JOIN\", q", kQuery, p);
  ASSERT_TRUE(p.Outcome.Ok) << p.Outcome.Message;
  const TZQBExprToken* list = p.Tree->Argument(2);
  EXPECT_EQ(U8(list->Argument(0)->CorrelationName), "x");
  EXPECT_EQ(U8(list->Argument(1)->CorrelationName), "y");
  EXPECT_EQ(U8(list->Argument(2)->CorrelationName), "");
  const TZQBExprToken* from = p.Tree->Argument(6);
  EXPECT_EQ(U8(from->Argument(0)->CorrelationName), "u");
  EXPECT_EQ(U8(from->Argument(1)->CorrelationName), "w");
  // A quoted identifier is a name even when it spells a keyword.
  EXPECT_EQ(U8(from->Argument(2)->CorrelationName), "JOIN");
  EXPECT_EQ(U8(from->Argument(3)->CorrelationName), "");
  // A derived table is named by its correlation name.
  TQueryParse d;
  // Reuses the parser after the first query, with a second result object so that the tree in p
  // stays valid.
  ParseQueryInto(parser, "SELECT a FROM (SELECT b FROM t) d", kQuery, d);
  ASSERT_TRUE(d.Outcome.Ok) << d.Outcome.Message;
  const TZQBExprToken* derived = d.Tree->Argument(6)->Argument(0);
  EXPECT_EQ(U8(derived->CorrelationName), "d");
  // A derived table has no table name of its own, so Name and CorrelationName both hold d. The
  // printed rows show it as n=d.
  EXPECT_EQ(U8(derived->Name), "d");
  // The query inside the parentheses must lead back to the derived table item, so a walk upward
  // from the inner query reaches the FROM list.
  EXPECT_EQ(derived->Argument(0)->UpperToken, derived);
}

// A column's text runs from its first token to the start of the token that follows it, so
// everything between them is kept, down to both blanks before FROM.
TEST(ParseQuery, SourceTextCaptureKeepsTrailingWhitespaceAndComments) {
  TZQBExprParser parser;
  TQueryParse p;
  ParseQueryInto(parser, "SELECT a + b  FROM t", kQuery, p);
  ASSERT_TRUE(p.Outcome.Ok) << p.Outcome.Message;
  EXPECT_EQ(U8(p.Tree->Argument(2)->Argument(0)->TokenConstant), "a + b  ");
  TQueryParse q;
  ParseQueryInto(parser, "SELECT (SELECT b /* c */ FROM t) x FROM u", kQuery, q);
  ASSERT_TRUE(q.Outcome.Ok) << q.Outcome.Message;
  const TZQBExprToken* column = q.Tree->Argument(2)->Argument(0);
  // The column keeps its parentheses and the blank before x, but not x itself, since the text
  // stops where the correlation name starts.
  EXPECT_EQ(U8(column->TokenConstant), "(SELECT b /* c */ FROM t) ");
  EXPECT_EQ(U8(column->CorrelationName), "x");
  // The query inside the same column is captured without the parentheses; the Parentheses flag
  // checked below is what remains of them.
  EXPECT_EQ(U8(column->Argument(0)->TokenConstant), "SELECT b /* c */ FROM t");
  EXPECT_TRUE(column->Argument(0)->Parentheses);
}

// The table is put on the third line so that line, column and absolute position all differ and
// cannot be mistaken for one another.
TEST(ParseQuery, NodesAreStampedWithTheirLines) {
  TZQBExprParser parser;
  TQueryParse p;
  ParseQueryInto(parser, "SELECT a\nFROM t1\n  JOIN t2 ON c", kQuery, p);
  ASSERT_TRUE(p.Outcome.Ok) << p.Outcome.Message;
  const TZQBExprToken* t2 = p.Tree->Argument(6)->Argument(1);
  EXPECT_EQ(t2->Line, 3);
  EXPECT_EQ(t2->Col, 8);
  // The first line takes 9 characters and the second 8, both counted with their line break, so the
  // third starts at 18. Column 8 of that line is position 18 + 7 = 25.
  EXPECT_EQ(t2->ExprPos, 25);
}

using TQueryErrorCase = TSyntaxErrorCase;

class ParseQueryErrors : public ::testing::TestWithParam<TQueryErrorCase> {};

// Compares message and position together, since the same message at another token would mean that
// the parser stopped elsewhere.
TEST_P(ParseQueryErrors, RaisesError700AtPosition) {
  TZQBExprParser parser;
  const TQueryErrorCase& c = GetParam();
  TParseOutcome r = ParseQueryText(parser, c.Text, c.Options);
  ExpectSyntaxError(r, c.Text, c.Message, c.Line, c.Column);
}

// poNoRange works the other way round from the poAllow options: setting it forbids the RANGE
// clause, which kQuery accepts without naming it.
const TZQBParseOptions kNoRange{poAllowQueries, poNoRange};
// INTO is allowed here for the outer query, so the rows that use this set show that derived tables
// and queries after a set operator still refuse it.
const TZQBParseOptions kInto{poAllowQueries, poAllowInto};

// "Expected" and "Invalid expression" errors point to the first character of the offending token.
// "Missing" errors have no such token and point to the last character of the text: "SELECT a FROM
// s." gives column 16, its final dot, and the empty text gives 1, 1. For a renamed wildcard the
// position is that of the name x, not of the star.
const TQueryErrorCase kQueryErrors[] = {
    {"UPDATE t", kQuery, "Expected SELECT, TABLE but instead found UPDATE", 1, 1},
    {"", kQuery, "Missing SELECT, TABLE", 1, 1},
    {"SELECT * AS x FROM t", kQuery, "Invalid expression x found, columns wildcard (*) not allowed",
     1, 13},
    {"SELECT t.* AS x FROM t", kQuery,
     "Invalid expression x found, columns wildcard (*) not allowed", 1, 15},
    {"SELECT * x FROM t", kQuery, "Invalid expression x found, columns wildcard (*) not allowed",
     1, 10},
    {"SELECT a AS 5 FROM t", kQuery, "Expected column correlation name but instead found 5", 1, 13},
    {"SELECT a FROM t1 x FULL OUTER JOIN t2 ON c", kQuery,
     "Invalid expression FULL found, FULL OUTER JOINs not supported", 1, 20},
    // Without a correlation name FULL names t1, and the query ends at OUTER.
    {"SELECT a FROM t1 FULL OUTER JOIN t2 ON c", kQuery,
     "Expected end of statement but instead found OUTER", 1, 23},
    {"SELECT a FROM (SELECT b FROM t)", kQuery, "Missing table or query correlation name", 1, 31},
    {"SELECT a FROM (SELECT b FROM t) AS", kQuery, "Missing table or query correlation name", 1,
     34},
    {"SELECT a FROM (SELECT b FROM t) WHERE", kQuery,
     "Expected table or query correlation name but instead found WHERE", 1, 33},
    {"SELECT a FROM (5) x", kQuery, "Expected SELECT but instead found 5", 1, 16},
    {"SELECT a FROM (SELECT b FROM t) x", TZQBParseOptions{},
     "Invalid expression SELECT found, query expression not allowed", 1, 16},
    {"SELECT a FROM (SELECT b INTO v FROM t) x", kInto,
     "Invalid expression INTO found, INTO clause not allowed", 1, 25},
    {"SELECT a INTO v FROM t", kQuery, "Invalid expression INTO found, INTO clause not allowed", 1,
     10},
    // A query after a set operator never allows INTO.
    {"SELECT a FROM t UNION SELECT a INTO v FROM u", kInto,
     "Invalid expression INTO found, INTO clause not allowed", 1, 32},
    // ORDER BY inside a parenthesized query of a chain is not taken.
    {"SELECT a FROM t UNION (SELECT a FROM u ORDER BY a)", kQuery,
     "Expected ) but instead found ORDER", 1, 40},
    {"SELECT a FROM 5", kQuery, "Expected table name but instead found 5", 1, 15},
    {"SELECT a FROM s.t", TZQBParseOptions{},
     "Invalid expression . found, schema qualifier not allowed", 1, 16},
    {"SELECT a FROM d.s.t", TZQBParseOptions{poAllowSchemaQualifier},
     "Invalid expression . found, database qualifier not allowed", 1, 18},
    {"SELECT a FROM s.", kQuery, "Missing table name", 1, 16},
    {"SELECT a FROM t1 JOIN t2 c", kQuery, "Missing ON", 1, 26},
    {"SELECT a FROM t1 INNER t2 ON c", kQuery, "Expected JOIN but instead found t2", 1, 24},
    {"SELECT a FROM t1 LEFT OUTER t2 ON c", kQuery, "Expected JOIN but instead found t2", 1, 29},
    {"SELECT a FROM t ORDER a", kQuery, "Expected BY but instead found a", 1, 23},
    {"SELECT a FROM t GROUP a", kQuery, "Expected BY but instead found a", 1, 23},
    {"SELECT a FROM t ORDER BY a COLLATE 5", kQuery, "Expected collation name but instead found 5",
     1, 36},
    // GROUP BY and ORDER BY items take no parameters and no direction for GROUP.
    {"SELECT a FROM t GROUP BY ?", TZQBParseOptions{poAllowQueries, poAllowParameters},
     "Invalid expression ? found, dynamic parameter references not allowed", 1, 26},
    {"SELECT a FROM t GROUP BY a DESC", kQuery, "Expected end of statement but instead found DESC",
     1, 28},
    {"SELECT a FROM t RANGE 1 TO 5", kNoRange,
     "Invalid expression RANGE found, RANGE clause not allowed", 1, 17},
    // Select columns take no dynamic parameters ...
    {"SELECT ? FROM t", TZQBParseOptions{poAllowParameters},
     "Invalid expression ? found, dynamic parameter references not allowed", 1, 8},
    // ... while WHERE conditions take them when the query does.
    {"SELECT a FROM t WHERE a = ?", kQuery,
     "Invalid expression ? found, dynamic parameter references not allowed", 1, 27},
    {"SELECT a FROM t WHERE\n  b =", kQuery, "Missing expression", 2, 5},
    {"SELECT a FROM t UNION", kQuery, "Missing SELECT, TABLE", 1, 21},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseQueryErrors, ::testing::ValuesIn(kQueryErrors));

// Enters through ParseText and not through ParseQueryText, so the query is reached as an operand.
// It must come out like a query parsed directly, with its text captured without the parentheses
// and the printout marking them.
TEST(ParseQuery, SubQueryOfAnExpressionParsesThroughParseExpr) {
  TZQBExprParser parser;
  TParseOutcome r = ParseText(parser, u"1 + (SELECT a FROM t)", TZQBParseOptions{poAllowQueries});
  ASSERT_TRUE(r.Ok) << r.Message;
  EXPECT_EQ(r.Tree, "BINARY.ADD{dt=6}(" INT(1) ", QUERY{'SELECT a FROM t' paren}[" HEAD(
                        SEL("a ", COL(a))) FROM(ITEM(t)) ", nil, nil, nil, nil, nil])");
}

// Random token soup: the parser either builds a tree or raises error 700,
// and never leaks what it built (checked by the sanitizer).
TEST(ParseQuery, RandomInputsRaiseOnlyError700) {
  // Keywords, names, literals and punctuation are mixed, so the texts get past the first clause
  // often enough to break off in the middle of a list, a join or a parenthesis.
  static const char* const words[] = {"SELECT",
                                      "DISTINCT",
                                      "ALL",
                                      "FROM",
                                      "WHERE",
                                      "GROUP",
                                      "BY",
                                      "HAVING",
                                      "ORDER",
                                      "UNION",
                                      "EXCEPT",
                                      "INTERSECT",
                                      "JOIN",
                                      "LEFT",
                                      "RIGHT",
                                      "INNER",
                                      "OUTER",
                                      "FULL",
                                      "ON",
                                      "AS",
                                      "INTO",
                                      "RANGE",
                                      "TO",
                                      "TABLE",
                                      "COLLATE",
                                      "ASC",
                                      "DESC",
                                      "NOJOINOPTIMIZE",
                                      "JOININDEXTHRESHHOLD",
                                      "a",
                                      "t",
                                      "x",
                                      "1",
                                      "'s'",
                                      "(",
                                      ")",
                                      ",",
                                      ".",
                                      "*",
                                      "=",
                                      "?",
                                      "AND",
                                      "NOT",
                                      "IN",
                                      "+"};
  // The fixed seed makes the engine's numbers the same in every run. The distributions may map
  // them differently in another standard library, so the failure message prints the text itself.
  std::mt19937 random(20261215);
  // The upper bound is inclusive, hence the - 1; without it the pick could read one past the end
  // of words.
  std::uniform_int_distribution<size_t> pick(0, std::size(words) - 1);
  std::uniform_int_distribution<int> length(1, 14);
  // One parser serves all 3000 texts, so anything a failed parse left behind in it would show up
  // in the parses that follow.
  TZQBExprParser parser;
  // Parameters and INTO are allowed here, unlike in kQuery, so that ? and INTO lead further into
  // the grammar and are not refused at once.
  const TZQBParseOptions options{poAllowQueries, poAllowParameters, poAllowInto,
                                 poAllowTableQualifier, poAllowSchemaQualifier};
  int parsed = 0;
  for (int i = 0; i < 3000; ++i) {
    // Every text starts with SELECT and gets 1 to 14 more words. With a random first word most
    // texts would already fail at the first token.
    std::string text = "SELECT";
    for (int n = length(random); n > 0; --n) {
      text += ' ';
      text += words[pick(random)];
    }
    TParseOutcome r = ParseQueryText(parser, text, options);
    // Both outcomes are fine, but a failure must carry code 700. The first other code ends the
    // test, and an exception of another type is not caught in ParseQueryInto and fails it too.
    if (r.Ok)
      ++parsed;
    else
      ASSERT_EQ(r.Code, 700) << text;
  }
  // Makes sure that the run reached the success path at least once. If every text were refused,
  // the checks for code 700 would pass and say nothing about trees that are built.
  EXPECT_GT(parsed, 0);
}
