// SELECT, INSERT, UPDATE and DELETE statements and DELETE FILE, reached
// through the statement keyword table: the positional query layouts, the
// statement tokens' positions, and syntax errors with their positions.
#include <gtest/gtest.h>

#include <random>

#include "engine/sql/zqbparser.h"
#include "tests/engine/sql/clausetesthelpers.h"

namespace {

// With no option set, a query expression or a schema qualifier is refused; the error table uses
// this set for `SELECT`, `TABLE` and `INSERT INTO x.t`.
const TZQBParseOptions kNone{};
const TZQBParseOptions kDml{poAllowQueries, poAllowSchemaQualifier, poAllowDatabaseQualifier,
                            poAllowTableQualifier};

// The statement routine of the current keyword, as the statement entry calls it.
auto Statement(TZQBParseOptions O) {
  // O is captured by value because the callable runs after this function has returned.
  return [O](TZQBExprParser& P) {
    // The lookup works on the parser's current token, so the parser must already be initialized
    // and standing on the first word of the statement.
    const TZQBExprParser::TZQBParseRoutine routine = P.StatementRoutine(P.FindStatementKeyword());
    // The routine is called without a null test, so the text has to begin with a statement
    // keyword. The randomized test, whose texts need not, tests for null itself.
    return (P.*routine)(O);
  };
}

// Parses one statement that must reach the end of the text and keeps the tree.
struct TStatement {
  // Declared before Tree, so it is destroyed after it: the tree goes first, then the expression it
  // was parsed for.
  TTestExpr Expr;
  TZQBTokenPtr Tree;
};

// Returns void and fills Out because a fatal gtest assertion can only be used in a function
// returning void. Such a failure leaves this helper but does not stop the calling test.
void ParseStatementInto(TZQBExprParser& Parser, const std::u16string& Text, TZQBParseOptions O,
                        TStatement& Out) {
  Out.Expr.SetExpression(Text);
  // The text must be set before this call, which loads the first token; Statement picks its
  // routine from that token.
  Parser.Initialize(&Out.Expr);
  Out.Tree = Statement(O)(Parser);
  // A returned tree does not prove that the whole text was read, so a leftover token fails here.
  ASSERT_EQ(Parser.Token(), ZQB_TOKEN_END);
}

struct TTreeCase {
  const char* Text;
  // In the printed form braces hold attributes, square brackets hold positional arguments with nil
  // for an absent one, and round brackets hold the operands of an operator.
  const char* Tree;
};

using TErrorCase = TSyntaxErrorCase;

// The argument is turned into text, so COL(a) yields `COLUMNREF{n=a}[nil, nil]`. Adjacent literals
// then join into one expected string.
#define COL(n) "COLUMNREF{n=" #n "}[nil, nil]"
#define INT(v) "CONST{'" #v "' dt=6}"
#define TARGET(n) "CLAUSE[TABLEREF{n=" #n "}[nil, CLAUSE, CLAUSE]]"
// Spells out all twelve query arguments, with the FROM table at index 6, the index that also holds
// the target of INSERT, UPDATE and DELETE. Commas in cols lie inside string literals, so the
// preprocessor still sees one argument.
#define QUERY_U(cols)                      \
  "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[" cols \
  "], nil, nil, nil, " TARGET(u) ", nil, nil, nil, nil, nil]"

// The inner QUERY is positional: index 2 holds the columns, 3 the values, 4 the source query of an
// INSERT, 6 the target table and 7 the WHERE clause. An INSERT without a column list has an empty
// CLAUSE at index 2, whereas DELETE has nil there. The text in SELECTCOLUMN runs up to the next
// token: in `SELECT x, y FROM u` it is 'x' before the comma but 'y ' with the blank before FROM.
const TTreeCase kStatementTrees[] = {
    {"INSERT INTO t VALUES (1, 'a')",
     "DYNSTATEMENT.INSERT[QUERY[CLAUSE, CLAUSE, CLAUSE, "
     "CLAUSE[ROWVALUE[" INT(1) ", CONST{'a' dt=1 len=1}]], nil, nil, " TARGET(t) "]]"},
    {"insert into t values (1), (?, 2)",
     "DYNSTATEMENT.INSERT[QUERY[CLAUSE, CLAUSE, CLAUSE, "
     "CLAUSE[ROWVALUE[" INT(1) "], ROWVALUE[DYNPARAMREF, " INT(2) "]], nil, nil, " TARGET(t) "]]"},
    {"INSERT INTO t (a, t.b) SELECT x, y FROM u",
     "DYNSTATEMENT.INSERT[QUERY[CLAUSE, CLAUSE, CLAUSE[" COL(
         a) ", COLUMNREF{n=b s=t}[nil, nil]], "
            "CLAUSE, " QUERY_U("SELECTCOLUMN{'x'}[" COL(x) "], SELECTCOLUMN{'y '}[" COL(
                y) "]") ", nil, " TARGET(t) "]]"},
    {"INSERT INTO t (a) (SELECT x FROM u)",
     "DYNSTATEMENT.INSERT[QUERY[CLAUSE, CLAUSE, CLAUSE[" COL(
         a) "], CLAUSE, "
            "QUERY{paren}[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN{'x '}[" COL(
                x) "]], nil, nil, nil, " TARGET(u) ", nil, nil, nil, nil, nil], "
                                                   "nil, " TARGET(t) "]]"},
    {"INSERT INTO x.t VALUES (1)",
     "DYNSTATEMENT.INSERT[QUERY[CLAUSE, CLAUSE, CLAUSE, CLAUSE[ROWVALUE[" INT(
         1) "]], nil, nil, "
            "CLAUSE[TABLEREF{n=t db=x}[nil, CLAUSE, CLAUSE]]]]"},
    {"UPDATE t x SET x.a = 1, b = b + 1 WHERE c = 2",
     "DYNSTATEMENT.UPDATE[QUERY[CLAUSE, CLAUSE, CLAUSE[COLUMNREF{n=a s=x}[nil, nil], " COL(
         b) "], "
            "CLAUSE[" INT(1) ", BINARY.ADD(" COL(b) ", " INT(1) ")], nil, nil, " TARGET(
                t) ", "
                   "CLAUSE[BINARY.EQ{dt=4}(" COL(c) ", " INT(2) ")]]]"},
    {"UPDATE t SET a = 1", "DYNSTATEMENT.UPDATE[QUERY[CLAUSE, CLAUSE, CLAUSE[" COL(
                               a) "], CLAUSE[" INT(1) "], nil, nil, " TARGET(t) ", nil]]"},
    {"UPDATE t SET (a, b) = (1, ?)",
     "DYNSTATEMENT.UPDATE[QUERY[CLAUSE, CLAUSE, CLAUSE[ROWVALUE[" COL(a) ", " COL(
         b) "]], "
            "CLAUSE[ROWVALUE[" INT(1) ", DYNPARAMREF]], nil, nil, " TARGET(t) ", nil]]"},
    {"DELETE FROM t",
     "DYNSTATEMENT.DELETE[QUERY[CLAUSE, CLAUSE, nil, nil, nil, nil, " TARGET(t) ", nil]]"},
    {"DELETE FROM t AS x WHERE x.a CONTAINS 'w'",
     "DYNSTATEMENT.DELETE[QUERY[CLAUSE, CLAUSE, nil, nil, nil, nil, " TARGET(
         t) ", "
            "CLAUSE[EXTBINARY.CONTAINS{dt=4}[COLUMNREF{n=a s=x}[nil, nil], CONST{'w' dt=1 "
            "len=1}]]]]"},
    {"DELETE FILE \"a.txt\" FROM STORE s", "DYNSTATEMENT.DELETEFILE[FILE{n=a.txt}, STORE{n=s}]"},
    {"SELECT a FROM u", QUERY_U("SELECTCOLUMN{'a '}[" COL(a) "]")},
    {"TABLE u",
     "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN[COLUMNREF{n=*}[nil, nil]]], nil, nil, "
     "nil, " TARGET(u) ", nil, nil, nil, nil, nil]"},
};

class StatementTrees : public ::testing::TestWithParam<TTreeCase> {};

TEST_P(StatementTrees, PrintsExpectedTree) {
  TZQBExprParser parser;
  const TTreeCase& c = GetParam();
  // Every row runs under kDml, so a row that needs another option belongs in a different table.
  TParseOutcome r = ParseWithRoutine(parser, c.Text, Statement(kDml));
  ASSERT_TRUE(r.Ok) << c.Text << ": " << r.Message;
  EXPECT_EQ(r.Tree, c.Tree) << c.Text;
}
INSTANTIATE_TEST_SUITE_P(Table, StatementTrees, ::testing::ValuesIn(kStatementTrees));

// Lines and columns count from 1. An "Expected" error points at the start of the offending token,
// a "Missing" error at the last character: `DELETE` gives column 6. After the table name a
// parenthesis opens a column list, so in `INSERT INTO t (SELECT x FROM u)` SELECT is taken as a
// column and the error falls on x. The INTO row passes only poAllowInto: INSERT admits the SELECT
// by itself, but still refuses its INTO.
const TErrorCase kStatementErrors[] = {
    {"INSERT INTO t TABLE u", kDml, "Expected VALUES, SELECT but instead found TABLE", 1, 15},
    {"INSERT INTO t", kDml, "Missing VALUES, SELECT", 1, 13},
    {"INSERT INTO t (SELECT x FROM u)", kDml, "Expected ) but instead found x", 1, 23},
    {"INSERT INTO t (a VALUES (1)", kDml, "Expected ) but instead found VALUES", 1, 18},
    {"INSERT INTO t (a) (SELECT x FROM u", kDml, "Missing )", 1, 34},
    {"INSERT t VALUES (1)", kDml, "Expected INTO but instead found t", 1, 8},
    {"INSERT INTO 't' VALUES (1)", kDml, "Expected table name but instead found 't'", 1, 13},
    {"INSERT INTO x.t VALUES (1)", kNone,
     "Invalid expression . found, schema qualifier not allowed", 1, 14},
    {"INSERT INTO t x VALUES (1)", kDml, "Expected VALUES, SELECT but instead found x", 1, 15},
    {"INSERT INTO t SELECT a INTO v FROM u", TZQBParseOptions{poAllowInto},
     "Invalid expression INTO found, INTO clause not allowed", 1, 24},
    {"UPDATE t x a = 1", kDml, "Expected SET but instead found a", 1, 12},
    {"UPDATE t SET a 1", kDml, "Expected = but instead found 1", 1, 16},
    {"UPDATE t SET a = 1,", kDml, "Missing expression", 1, 19},
    {"UPDATE t SET a = 1 WHERE b = ?", kDml,
     "Invalid expression ? found, dynamic parameter references not allowed", 1, 30},
    {"UPDATE t SET a = 1 WHERE b CONTAINS 'x' z", kDml,
     "Expected end of statement but instead found z", 1, 41},
    {"UPDATE t SET a = SUM(b)", kDml,
     "Invalid expression SUM found, aggregate functions not allowed", 1, 18},
    {"DELETE t", kDml, "Expected FROM, FILE but instead found t", 1, 8},
    {"DELETE", kDml, "Missing FROM, FILE", 1, 6},
    {"DELETE FROM t x y", kDml, "Expected end of statement but instead found y", 1, 17},
    {"DELETE FILE f STORE s", kDml, "Expected FROM but instead found STORE", 1, 15},
    {"DELETE FILE f FROM s", kDml, "Expected STORE but instead found s", 1, 20},
    {"DELETE FILE 'f' FROM STORE s", kDml, "Expected file name but instead found 'f'", 1, 13},
    {"DELETE FILE f FROM STORE", kDml, "Missing store name", 1, 24},
    {"SELECT a FROM t", kNone, "Invalid expression SELECT found, query expression not allowed", 1,
     1},
    {"TABLE t", kNone, "Invalid expression TABLE found, query expression not allowed", 1, 1},
};

class StatementErrors : public ::testing::TestWithParam<TErrorCase> {};

TEST_P(StatementErrors, ReportsSyntaxError) {
  TZQBExprParser parser;
  const TErrorCase& c = GetParam();
  TParseOutcome r = ParseWithRoutine(parser, c.Text, Statement(c.Options));
  ExpectSyntaxError(r, c.Text, c.Message, c.Line, c.Column);
}
INSTANTIATE_TEST_SUITE_P(Table, StatementErrors, ::testing::ValuesIn(kStatementErrors));

// Reads the nodes directly because the printed tree does not show everything: `UPDATE t x` prints
// the same table node as `UPDATE t`, without the correlation name.
TEST(DmlLayouts, QueryArgumentCountsAndCorrelationNames) {
  TZQBExprParser parser;
  TStatement insert;
  ParseStatementInto(parser, u"INSERT INTO t VALUES (1)", kDml, insert);
  EXPECT_EQ(insert.Tree->NumArguments(), 1);
  // INSERT stops at the target table, index 6; UPDATE and DELETE have one more argument for WHERE.
  EXPECT_EQ(insert.Tree->Argument(0)->NumArguments(), 7);

  TStatement update;
  ParseStatementInto(parser, u"UPDATE t x SET x.a = 1, b = b + 1 WHERE c = 2", kDml, update);
  const TZQBExprToken* query = update.Tree->Argument(0);
  // Fatal, because indexes 6 and 7 are read below.
  ASSERT_EQ(query->NumArguments(), 8);
  // Index 6 is a clause wrapping the table reference, hence the second step down.
  const TZQBExprToken* table = query->Argument(6)->Argument(0);
  EXPECT_EQ(table->Name, u"t");
  EXPECT_EQ(table->CorrelationName, u"x");
  // Columns and values sit in two parallel lists matched by index: x.a goes with 1, and b with b +
  // 1.
  EXPECT_EQ(query->Argument(2)->NumArguments(), 2);
  EXPECT_EQ(query->Argument(3)->NumArguments(), 2);
  ASSERT_NE(query->Argument(7), nullptr);
  EXPECT_EQ(query->Argument(7)->NumArguments(), 1);
  // The child's link to its parent must point at the very node that the returned tree owns.
  EXPECT_EQ(query->UpperToken, update.Tree.get());

  TStatement remove;
  ParseStatementInto(parser, u"DELETE FROM t \"the t\"", kDml, remove);
  // There is no WHERE here, yet the count is still 8: the slot stays and holds nil.
  ASSERT_EQ(remove.Tree->Argument(0)->NumArguments(), 8);
  EXPECT_EQ(remove.Tree->Argument(0)->Argument(6)->Argument(0)->CorrelationName, u"the t");
  // SET is never a correlation name.
  TStatement plain;
  // If SET were taken as the alias, the parser would next want SET and stop at a, as it does for
  // `UPDATE t x a = 1`.
  ParseStatementInto(parser, u"UPDATE t SET a = 1", kDml, plain);
  EXPECT_EQ(plain.Tree->Argument(0)->Argument(6)->Argument(0)->CorrelationName, u"");
}

TEST(DmlLayouts, StatementTokenPositions) {
  TZQBExprParser parser;
  struct TCase {
    const char16_t* Text;
    int32_t Line;
    int32_t Col;
  };
  const TCase cases[] = {
      {u"  INSERT INTO t VALUES (1)", 1, 3},
      {u"\nUPDATE t SET a = 1", 2, 1},
      {u"DELETE FROM\n   t", 2, 4},
      {u"DELETE FILE  f FROM STORE s", 1, 14},
  };
  for (const TCase& c : cases) {
    TStatement s;
    ParseStatementInto(parser, c.Text, kDml, s);
    EXPECT_EQ(s.Tree->Line, c.Line) << U8(c.Text);
    EXPECT_EQ(s.Tree->Col, c.Col) << U8(c.Text);
  }
}

// Mutates valid statements and function calls at random (fixed seed) and
// parses them with random options: the only exception allowed out is engine
// error 700, and LeakSanitizer checks that every partial tree was freed.
TEST(DmlLayouts, RandomInputsRaiseOnlyError700) {
  // The last three texts are plain expressions, which go through ParseExpr instead of a statement
  // routine.
  const char* corpus[] = {
      "INSERT INTO t (a, b) VALUES (1, 'x'), (?, CAST(b AS VARCHAR(3) COLLATE c))",
      "INSERT INTO d.t (a) (SELECT SUBSTRING(s FROM 2 FOR 3) FROM u WHERE x IN (1, 2))",
      "UPDATE t x SET x.a = CASE x.b WHEN 1 THEN 'a' ELSE 'b' END, (c, d) = (1, 2) WHERE e = 2",
      "DELETE FROM t AS y WHERE y.a CONTAINS 'w' AND TRIM(BOTH ' ' FROM y.b) = ''",
      "DELETE FILE \"f\" FROM STORE s",
      "SELECT LIST(DISTINCT ORDERED a USING ','), COUNT(*) FROM t GROUP BY b",
      ("CAST(x AS TIME TIME FORMAT 'hh' AM LITERAL 'a' PM LITERAL 'p' BOOLEAN TRUE LITERAL 'Y' "
       "FALSE LITERAL 'N') || EXTRACT(YEAR FROM d)"),
      "IF(a THEN ROUND(x TO 2) ELSE COALESCE(b, c)) + RAND(RANGE 10) * ROWCOUNT(cur)",
      "CAST(x AS INTERVAL DAY TO MSECOND) = CURRENT_TIMESTAMP(UTC)",
  };
  // Single quotes and brackets unbalance a text, while most keywords carry blanks so that they
  // stay separate words wherever they land.
  const char* pieces[] = {"(",          ")",       ",",          "'",         "\"",     "*",
                          "?",          ".",       " AS ",       " FROM ",    " FOR ",  " WHEN ",
                          " THEN ",     " ELSE ",  " END ",      " TO ",      " SET ",  " VALUES ",
                          " SELECT ",   " WHERE ", " DISTINCT ", " COLLATE ", " CHAR ", " LARGE ",
                          " INTERVAL ", " USING ", "=",          "-",         "1"};
  const TTextMutation mutation{pieces, std::size(pieces), 3, 4, false};
  // The fixed seed repeats the same sequence on each run, so a failing text can be reproduced.
  std::mt19937 rng(20261216);
  // One parser serves all rounds, so a round after an error also checks that Initialize recovers
  // from the state left behind.
  TZQBExprParser parser;
  int32_t parsed = 0;
  int32_t failed = 0;
  for (int32_t round = 0; round < 3000; ++round) {
    const std::string text = MutatedText(corpus[rng() % std::size(corpus)], rng, mutation);
    // The generator's result type may be wider than 32 bits, hence the cast. Random bits also
    // produce option combinations that no table lists.
    const TZQBParseOptions options = TZQBParseOptions::FromBits(static_cast<uint32_t>(rng()));
    TTestExpr expr(&parser, options);
    expr.SetExpression(U16(text));
    try {
      parser.Initialize(&expr);
      // The keyword lookup is made only on a name. A text that starts with, say, a parenthesis, or
      // with a name that is no statement keyword, leaves the routine null.
      const TZQBExprParser::TZQBParseRoutine routine =
          parser.Token() == ZQB_TOKEN_NAME ? parser.StatementRoutine(parser.FindStatementKeyword())
                                           : nullptr;
      // Nothing here asks for the end of the text, so a tree for just the leading part counts as
      // parsed.
      TZQBTokenPtr tree =
          routine != nullptr ? (parser.*routine)(options) : parser.ParseExpr(options);
      ++parsed;
    } catch (const EZQBException& err) {
      // Stops at the first wrong code and prints the mutated text that caused it.
      ASSERT_EQ(err.ErrorCode(), 700) << text;
      ++failed;
    } catch (...) {
      FAIL() << "an exception other than error 700 for: " << text;
    }
  }
  // Both counters must move; otherwise the mutations were too harsh or too mild to reach both
  // outcomes.
  EXPECT_GT(parsed, 0);
  EXPECT_GT(failed, 0);
}

}  // namespace
