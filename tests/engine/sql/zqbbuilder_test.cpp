// The SQL text builder over real parser output: one corpus of (SQL, built
// text) cases that covers every operator, predicate and built-in function
// the parser produces, queries and the data-changing statements, each built
// back and parsed again to an equal tree; the statements and procedural
// statements, whose expressions round-trip the same way; and the builder's
// exact forms (separators, literals, parameter values, secrets, plan
// annotations).
#include "engine/sql/zqbbuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqboptimizer.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbvalue.h"
#include "tests/engine/sql/buildroundtrip.h"
#include "tests/engine/sql/sqltesthelpers.h"

namespace {

// Checks the SQL text builder by parsing a text into TParsed, building the tree with
// TZQBExprBuilder and comparing the result character for character. Corpus cases are also parsed
// again and must give an equal tree, while the statement tables are walked node by node through
// CheckPartsBuildBack. Two coverage tests compare these tables with the parser's keyword tables,
// so a new keyword or function without a case fails. The plan tests write optimizer results onto
// the tokens by hand, or let Optimize fill them through the hooks of TPlannedFilter. Tokens taken
// from a TParsed are usable only while that object lives.
const TZQBParseOptions kExpr = kBuildExprOptions;
// Serves the control grammar as well; see OptionsOf.
const TZQBParseOptions kStatement = kBuildStatementOptions;

// Selects the parser's entry point. On the building side only Expr differs: Statement and Control
// both go through BuildStatement.
enum class TEntry { Expr, Statement, Control };

// One parse: the parser, the expression it reads and the tree (nil after
// an error, which is kept in Error).
struct TParsed {
  // Expr keeps the address of Parser, so a copied or moved TParsed would still point at the old
  // parser; create it in place. Members are destroyed in reverse order, so the tree goes before
  // the expression and the expression before the parser.
  TZQBExprParser Parser;
  TTestExpr Expr{&Parser};
  TZQBTokenPtr Tree;
  // Stays empty after a successful parse. It holds the message the ExpressionError hook recorded,
  // before any template is put around it.
  std::string Error;

  // The text is set before Initialize, which is handed the expression to read from. Syntax errors
  // end up in Error; an exception of another type leaves the constructor and fails the test.
  TParsed(TEntry Entry, const std::u16string& Text, TZQBParseOptions Options) {
    Expr.SetExpression(Text);
    try {
      Parser.Initialize(&Expr);
      switch (Entry) {
        case TEntry::Expr: Tree = Parser.ParseExpr(Options); break;
        case TEntry::Statement: Tree = Parser.ParseStatement(Options); break;
        case TEntry::Control: Tree = Parser.ParseControl(Options, u""); break;
      }
    } catch (const EZQBException& e) {
      // Tree is assigned only after the parser has returned, so it is still null here. Tests
      // assert on Tree and print Error as the reason.
      Error = U8(Expr.LastMessage);
    }
  }
};

// Uses a new builder for each call, since texts of one builder add up.
std::u16string Build(const TZQBExprToken* Tree, TEntry Entry) {
  TZQBExprBuilder builder;
  if (Entry == TEntry::Expr)
    builder.BuildExpr(Tree);
  else
    builder.BuildStatement(Tree);
  return builder.ExpressionLiteral();
}

// Builds Tree, parses the text again through Entry and expects an equal
// tree, whose text is the same again. Answers the text.
std::u16string ExpectRoundTrip(const TZQBExprToken* Tree, TEntry Entry, TZQBParseOptions Options) {
  // The round-trip helper knows two entries, so anything other than Expr is treated as a
  // statement.
  const TBuildEntry entry = Entry == TEntry::Expr ? TBuildEntry::Expr : TBuildEntry::Statement;
  // An empty answer means that the rebuilt text parsed to an equal tree. This is EXPECT and not
  // ASSERT, so the text is still returned and the caller's own comparison runs as well.
  EXPECT_EQ(CheckBuildsBack(Tree, entry, Options), "") << PrintTokenTreeUtf8(Tree);
  return BuildBack(Tree, entry);
}

// Built is the exact expected text, not just an equivalent one. That is why the data-changing
// cases start with a blank, where the builder writes its separator, and why CASE is followed by
// two blanks.
struct TCorpusCase {
  TEntry Entry;
  const char* Text;
  const char* Built;
};

// Short forms for the table rows; the later tests use them too.
constexpr TEntry E = TEntry::Expr;
constexpr TEntry S = TEntry::Statement;

// Every operator, predicate and built-in function the parser knows, literal
// forms, queries and the data-changing statements.
const TCorpusCase kCorpus[] = {
    // Operators.
    {E, "a + 1", R"("a" + 1)"},
    {E, "a - b * c / d MOD 2", R"("a" - "b" * "c" / "d" MOD 2)"},
    {E, "a || 'x'", R"("a" + 'x')"},
    {E, "-a", R"(- "a")"},
    {E, "-(a + 1)", R"(- ("a" + 1))"},
    {E, "-5 + - 2.5E3", "-5 + -2.5E3"},
    {E, "-(-5)", "(5)"},
    {E, "NOT a = 1", R"(NOT "a" = 1)"},
    {E, "NOT (a = 1 OR b = 2)", R"(NOT ("a" = 1 OR "b" = 2))"},
    {E, "+NOT (b IS NULL)", R"(NOT ("b" IS NULL))"},
    {E, "-NOT (b IS NULL)", R"(- (NOT ("b" IS NULL)))"},
    {E, "a * -NOT b", R"("a" * - (NOT "b"))"},
    {E, "a = 1 AND b <> 2 OR c < 3", R"("a" = 1 AND "b" <> 2 OR "c" < 3)"},
    {E, "a >= 1 AND a <= 2 AND a > 0 AND a >< 4", R"("a" >= 1 AND "a" <= 2 AND "a" > 0 AND "a" <> 4)"},
    {E, "(a + b) * c", R"(("a" + "b") * "c")"},
    {E, "(d1 - d2) DAY TO SECOND", R"(("d1" - "d2") DAY TO SECOND)"},
    {E, "(d1 - d2) YEAR", R"(("d1" - "d2") YEAR)"},
    // Predicates.
    {E, "a BETWEEN 1 AND 2", R"("a" BETWEEN 1 AND 2)"},
    {E, "a NOT BETWEEN b AND c + 1", R"("a" NOT BETWEEN "b" AND "c" + 1)"},
    {E, "a IN (1, 2)", R"("a" IN (1, 2))"},
    {E, "a NOT IN (1, 2)", R"("a" NOT IN (1, 2))"},
    {E, "a IN (SELECT b FROM t)", R"("a" IN (SELECT ALL "b" FROM "t"))"},
    {E, "a LIKE 'a%' ESCAPE '!'", R"("a" LIKE 'a%' ESCAPE '!')"},
    {E, "a NOT LIKE 'x'", R"("a" NOT LIKE 'x')"},
    {E, "a IS NULL OR b IS NOT NULL", R"("a" IS NULL OR "b" IS NOT NULL)"},
    {E, "a CONTAINS 'w'", R"("a" CONTAINS 'w')"},
    {E, "a CONTAINS ANY 'w v'", R"("a" CONTAINS ANY 'w v')"},
    {E, "a DOES NOT CONTAIN 'w'", R"("a" DOES NOT CONTAIN 'w')"},
    {E, "a DOES NOT CONTAIN ANY 'w'", R"("a" DOES NOT CONTAIN ANY 'w')"},
    {E, "(a, b) = (1, 2)", R"(("a", "b") = (1, 2))"},
    // Literals and names.
    {E, "'O''Brien'", "'O''Brien'"},
    {E, "X'0aFF'", "X'0aFF'"},
    {E, "DATE '2024-01-31'", "DATE '2024-01-31'"},
    {E, "TIME '10:11:12'", "TIME '10:11:12'"},
    {E, "TIMESTAMP '2024-01-31 10:11:12'", "TIMESTAMP '2024-01-31 10:11:12'"},
    {E, "INTERVAL '1-2' YEAR TO MONTH", "INTERVAL '1-2' YEAR TO MONTH"},
    {E, "INTERVAL '5' MONTH + INTERVAL '1' YEAR", "INTERVAL '5' MONTH + INTERVAL '1' YEAR"},
    {E, "INTERVAL '1 2:3:4' DAY TO SECOND", "INTERVAL '1 2:3:4' DAY TO SECOND"},
    {E, "INTERVAL '3' day", "INTERVAL '3' DAY"},
    {E, "INTERVAL '5' MSECOND", "INTERVAL '5' MSECOND"},
    {E, "INTERVAL '2:3' HOUR TO MINUTE", "INTERVAL '2:3' HOUR TO MINUTE"},
    {E, "#65", "'A'"},
    {E, "TRUE AND NOT FALSE", "TRUE AND NOT FALSE"},
    {E, "NULL", "NULL"},
    {E, "1.5 + NAN", "1.5 + NAN"},
    {E, "? + 1", "? + 1"},
    {E, "t.a + \"my \"\"col\"\"\"", R"("t"."a" + "my ""col""")"},
    {E, "a [1] COLLATE ANSI", R"("a" [1] COLLATE "ANSI")"},
    // Built-in functions.
    {E, "ABORTED", "ABORTED()"},
    {E, "ABS(a) + ACOS(a) + ASIN(a) + ATAN(a) + ATAN2(a, b)",
     R"(ABS("a") + ACOS("a") + ASIN("a") + ATAN("a") + ATAN2("a", "b"))"},
    {E, "COS(a) + COT(a) + DEGREES(a) + EXP(a) + LOG(a) + LN(a) + LOG10(a)",
     R"(COS("a") + COT("a") + DEGREES("a") + EXP("a") + LOG("a") + LOG("a") + LOG10("a"))"},
    {E, "RADIANS(a) + SIN(a) + SQRT(a) + TAN(a) + CEIL(a) + FLOOR(a) + SIGN(a) + PI + RAND",
     R"(RADIANS("a") + SIN("a") + SQRT("a") + TAN("a") + CEILING("a") + FLOOR("a") + SIGN("a") + PI() + RAND())"},
    {E, "RAND(10) + RAND(RANGE 5)", "RAND(10) + RAND(5)"},
    {E, "LENGTH(a) + CHAR_LENGTH(b)", R"(LENGTH("a") + LENGTH("b"))"},
    {E, "LOWER(a) || UCASE(b) || UPPER(c)", R"(LOWER("a") + UPPER("b") + UPPER("c"))"},
    {E, "CARDINALITY(a)", R"(CARDINALITY("a"))"},
    {E, "AVG(a) + SUM(a) + MIN(a) + MAX(a) + STDDEV(a) + RUNSUM(a)",
     R"(AVG("a") + SUM("a") + MIN("a") + MAX("a") + STDDEV("a") + RUNSUM("a"))"},
    {E, "COUNT(*) + COUNT(DISTINCT a)", R"(COUNT(*) + COUNT(DISTINCT "a"))"},
    {E, "LIST(a USING ';') || LIST(DISTINCT ORDERED b)",
     R"(LIST("a", ';') + LIST(DISTINCT ORDERED "b"))"},
    {E, "LIST(ORDERED a)", R"(LIST(ORDERED "a"))"},
    {E, "BOF(c) AND EOF(c) AND SENSITIVE(c)", "BOF(c) AND EOF(c) AND SENSITIVE(c)"},
    {E, "ROWCOUNT(c) + COLUMNCOUNT(c) + ROWSAFFECTED(s)",
     "ROWCOUNT(c) + COLUMNCOUNT(c) + ROWSAFFECTED(s)"},
    {E, "COLUMNNAME(\"my c\", 1) || STMTRESULT(s)", R"(COLUMNNAME("my c", 1) + STMTRESULT(s))"},
    {E, "CAST(a AS VARCHAR(10))", R"(CAST("a", VARCHAR(10)))"},
    {E, "CAST(a AS INTEGER) + CAST(b, BIGINT)", R"(CAST("a", INTEGER) + CAST("b", BIGINT))"},
    {E, "CAST(a AS DECIMAL(10, 2)) + CAST(a AS NUMERIC)",
     R"(CAST("a", DECIMAL(10, 2)) + CAST("a", DECIMAL))"},
    {E, "CAST(a AS FLOAT(8))", R"(CAST("a", FLOAT(8)))"},
    {E, "CAST(a AS CHAR(5) COLLATE ANSI_CI)", R"(CAST("a", CHAR(5) COLLATE "ANSI_CI"))"},
    {E, "CAST(a AS CHAR)", R"(CAST("a", CHAR(1)))"},
    {E, "CAST(a AS GUID) || CAST(b AS CLOB)", R"(CAST("a", GUID) + CAST("b", CLOB))"},
    {E, "CAST(a AS VARBYTE(4)) || CAST(b AS BLOB)", R"(CAST("a", VARBYTE(4)) + CAST("b", BLOB))"},
    {E, "CAST(a AS BOOLEAN) AND CAST(b AS BOOL)", R"(CAST("a", BOOLEAN) AND CAST("b", BOOLEAN))"},
    {E, "CAST(a AS SMALLINT) + CAST(b AS INT)", R"(CAST("a", SMALLINT) + CAST("b", INTEGER))"},
    {E, "CAST(a AS DATE) + CAST(b AS INTERVAL DAY TO SECOND)",
     R"(CAST("a", DATE) + CAST("b", INTERVAL DAY TO SECOND))"},
    {E, "CAST(a AS TIME) || CAST(b AS TIMESTAMP)", R"(CAST("a", TIME) + CAST("b", TIMESTAMP))"},
    {E,
     "CAST(a AS VARCHAR(20) DATE FORMAT 'yyyy-mm-dd' TIME FORMAT 'hh:mm' AM LITERAL 'a' PM "
     "LITERAL 'p' DECIMAL CHAR ',' BOOLEAN TRUE LITERAL 'y' FALSE LITERAL 'n')",
     R"(CAST("a", VARCHAR(20) DATE FORMAT 'yyyy-mm-dd' TIME FORMAT 'hh:mm' AM LITERAL 'a' PM LITERAL 'p' DECIMAL CHAR ',' BOOLEAN TRUE LITERAL 'y' FALSE LITERAL 'n'))"},
    {E, "CAST(a AS VARCHAR(9) TIME FORMAT 'hh')", R"(CAST("a", VARCHAR(9) TIME FORMAT 'hh'))"},
    {E, "COALESCE(a, b, 1)", R"(COALESCE("a", "b", 1))"},
    {E, "CONCAT(a WITH b)", R"(CONCAT("a", "b"))"},
    {E, "CURRENT_COMPUTER || CURRENT_DATABASE || CURRENT_GUID || CURRENT_USER",
     "CURRENT_COMPUTER() + CURRENT_DATABASE() + CURRENT_GUID() + CURRENT_USER()"},
    {E, "CURRENT_DATE + CURRENT_TIME() + CURRENT_TIMESTAMP(UTC)",
     "CURRENT_DATE() + CURRENT_TIME() + CURRENT_TIMESTAMP(UTC)"},
    {E, "CURRENT_SESSIONID + CURRENT_VERSION", "CURRENT_SESSIONID() + CURRENT_VERSION()"},
    {E, "ERRORCODE + LENGTH(ERRORMSG)", "ERRORCODE() + LENGTH(ERRORMSG())"},
    {E, "EXISTS(SELECT a FROM t)", R"(EXISTS (SELECT ALL "a" FROM "t"))"},
    {E, "EXTRACT(YEAR FROM d) + EXTRACT(MONTH, d) + EXTRACT(WEEK FROM d)",
     R"(EXTRACT(YEAR, "d") + EXTRACT(MONTH, "d") + EXTRACT(WEEK, "d"))"},
    {E, "EXTRACT(DAY FROM d) + EXTRACT(DAYOFWEEK FROM d) + EXTRACT(DAYOFYEAR FROM d)",
     R"(EXTRACT(DAY, "d") + EXTRACT(DAYOFWEEK, "d") + EXTRACT(DAYOFYEAR, "d"))"},
    {E,
     "EXTRACT(HOUR FROM d) + EXTRACT(MINUTE FROM d) + EXTRACT(SECOND FROM d) + EXTRACT(MSECOND "
     "FROM d)",
     R"(EXTRACT(HOUR, "d") + EXTRACT(MINUTE, "d") + EXTRACT(SECOND, "d") + EXTRACT(MSECOND, "d"))"},
    {E, "CASE WHEN a = 1 THEN 'x' ELSE 'y' END", R"(CASE  WHEN "a" = 1 THEN 'x' ELSE 'y' END)"},
    {E, "CASE a WHEN 1 THEN 'x' WHEN 2 THEN 'y' END",
     R"(CASE  WHEN "a" = 1 THEN 'x' WHEN "a" = 2 THEN 'y' ELSE NULL END)"},
    {E, "CASE a > 1 WHEN TRUE THEN 'x' END",
     R"(CASE  WHEN ("a" > 1) = TRUE THEN 'x' ELSE NULL END)"},
    {E, "CASE a WHEN b LIKE 'x' THEN 1 WHEN c OR d THEN 2 END",
     R"(CASE  WHEN "a" = ("b" LIKE 'x') THEN 1 WHEN "a" = ("c" OR "d") THEN 2 ELSE NULL END)"},
    {E, "IF(a = 1 THEN 2 ELSE 3) + IFNULL(a THEN 1 ELSE 2)", R"(IF("a" = 1, 2, 3) + IFNULL("a", 1, 2))"},
    {E, "INTRANSACTION AND INTRANSACTION(d)", R"(INTRANSACTION AND INTRANSACTION("d"))"},
    {E, "LASTIDENTITY(t, c) + POS(a IN b) + POSITION(a, b) + OCCURS(a IN b)",
     R"(LASTIDENTITY("t", "c") + POS("a", "b") + POS("a", "b") + OCCURS("a", "b"))"},
    {E, "LEFT(a FOR 2) || RIGHT(a, 2) || REPEAT(a FOR 3)",
     R"(LEFT("a", 2) + RIGHT("a", 2) + REPEAT("a", 3))"},
    {E, "POWER(a TO 2) + NULLIF(a = 1, b)", R"(POWER("a", 2) + NULLIF("a" = 1, "b"))"},
    {E, "LOADINGUPDATES AND OPERATION = 'x'", "LOADINGUPDATES() AND OPERATION() = 'x'"},
    {E, "ROUND(a TO 2) + TRUNCATE(a) + TRUNC(a, 1)", R"(ROUND("a", 2) + TRUNCATE("a") + TRUNCATE("a", 1))"},
    {E, "QUOTEDSTR(a) || QUOTEDSTR(a USING '\"')", R"(QUOTEDSTR("a") + QUOTEDSTR("a", '"'))"},
    {E, "SUBSTRING(a FROM 1 FOR 2) || SUBSTR(a, 3)", R"(SUBSTRING("a", 1, 2) + SUBSTRING("a", 3))"},
    {E, "REPLACE(a WITH b IN c)", R"(REPLACE("a", "b", "c"))"},
    {E, "TRIM(LEADING ' ' FROM a) || TRIM(TRAILING 'x', a) || TRIM(BOTH '-' FROM a)",
     R"(TRIM(LEADING ' ', "a") + TRIM(TRAILING 'x', "a") + TRIM(BOTH '-', "a"))"},
    {E, "ALLTRIM(a) || LTRIM(a) || RTRIM(a)",
     R"(TRIM(BOTH ' ', "a") + TRIM(LEADING ' ', "a") + TRIM(TRAILING ' ', "a"))"},
    {E, "f(a, 1) + g()", R"(f("a", 1) + g())"},
    // Queries.
    {S, "SELECT a AS x FROM t", R"(SELECT ALL "a" AS "x" FROM "t")"},
    {S, "SELECT DISTINCT a, b x FROM t", R"(SELECT DISTINCT "a", "b" AS "x" FROM "t")"},
    {S, "SELECT ALL * FROM t", R"(SELECT ALL * FROM "t")"},
    {S, "SELECT t.*, 1 FROM t", R"(SELECT ALL "t".*, 1 FROM "t")"},
    {S, "TABLE u", R"(SELECT ALL * FROM "u")"},
    {S, "SELECT 1", "SELECT ALL 1"},
    {S, "SELECT a INTO x, ? FROM t", R"(SELECT ALL "a" INTO "x", ? FROM "t")"},
    {S, "SELECT a FROM t AS x, u y WHERE x.a = y.b",
     R"(SELECT ALL "a" FROM "t" AS "x", "u" AS "y" WHERE "x"."a" = "y"."b")"},
    {S, "SELECT a FROM t JOIN u ON t.a = u.a LEFT OUTER JOIN v ON u.b = v.b AND v.c = 1, w",
     R"(SELECT ALL "a" FROM "t" INNER JOIN "u" ON "t"."a" = "u"."a" LEFT OUTER JOIN "v" ON "u"."b" = "v"."b" AND "v"."c" = 1, "w")"},
    {S, "SELECT a FROM t, u RIGHT JOIN v ON u.a = v.a INNER JOIN w ON w.a = t.a",
     R"(SELECT ALL "a" FROM "t", "u" RIGHT OUTER JOIN "v" ON "u"."a" = "v"."a" INNER JOIN "w" ON "w"."a" = "t"."a")"},
    {S, "SELECT x.a FROM (SELECT a FROM t WHERE b = 1) AS x",
     R"(SELECT ALL "x"."a" FROM (SELECT ALL "a" FROM "t" WHERE "b" = 1) AS "x")"},
    {S, "SELECT a FROM Information.Tables, db.t, Default.u",
     R"(SELECT ALL "a" FROM "Information"."Tables", "db"."t", "Default"."u")"},
    {S, "SELECT a, COUNT(*) FROM t GROUP BY a COLLATE ANSI, b HAVING COUNT(*) > 1 ORDER BY a DESC, 2 ASC, c",
     R"(SELECT ALL "a", COUNT(*) FROM "t" GROUP BY "a" COLLATE "ANSI", "b" HAVING COUNT(*) > 1 ORDER BY "a" DESC, 2 ASC, "c")"},
    {S, "SELECT a FROM t ORDER BY a COLLATE ANSI DESCENDING",
     R"(SELECT ALL "a" FROM "t" ORDER BY "a" COLLATE "ANSI" DESC)"},
    {S, "SELECT a FROM t UNION SELECT b FROM u UNION ALL SELECT c FROM v ORDER BY 1",
     R"(SELECT ALL "a" FROM "t" UNION SELECT ALL "b" FROM "u" UNION ALL SELECT ALL "c" FROM "v" ORDER BY 1)"},
    {S, "SELECT a FROM t EXCEPT SELECT b FROM u EXCEPT ALL SELECT c FROM v",
     R"(SELECT ALL "a" FROM "t" EXCEPT SELECT ALL "b" FROM "u" EXCEPT ALL SELECT ALL "c" FROM "v")"},
    {S, "SELECT a FROM t INTERSECT (SELECT b FROM u INTERSECT ALL SELECT c FROM v)",
     R"(SELECT ALL "a" FROM "t" INTERSECT (SELECT ALL "b" FROM "u" INTERSECT ALL SELECT ALL "c" FROM "v"))"},
    {S, "SELECT a FROM t RANGE 1 TO ? NOJOINOPTIMIZE JOINOPTIMIZECOSTS JOININDEXTHRESHHOLD 5",
     R"(SELECT ALL "a" FROM "t" RANGE 1 TO ? NOJOINOPTIMIZE JOINOPTIMIZECOSTS JOININDEXTHRESHHOLD 5)"},
    {S, "SELECT a FROM t RANGE 10", R"(SELECT ALL "a" FROM "t" RANGE 10)"},
    {S, "SELECT (SELECT MAX(b) FROM u), c FROM t WHERE EXISTS (SELECT * FROM v)",
     R"(SELECT ALL (SELECT ALL MAX("b") FROM "u"), "c" FROM "t" WHERE EXISTS (SELECT ALL * FROM "v"))"},
    // Data-changing statements.
    {S, "INSERT INTO t VALUES (1, 'a')", R"( INSERT INTO "t" VALUES (1, 'a'))"},
    {S, "INSERT INTO t (a, t.b) SELECT x, y FROM u",
     R"( INSERT INTO "t" ("a", "t"."b") SELECT ALL "x", "y" FROM "u")"},
    {S, "INSERT INTO t (a) (SELECT x FROM u)", R"( INSERT INTO "t" ("a") (SELECT ALL "x" FROM "u"))"},
    {S, "INSERT INTO db.t (a, b) VALUES (?, 2), (3, (4))",
     R"( INSERT INTO "db"."t" ("a", "b") VALUES (?, 2), (3, (4)))"},
    {S, "UPDATE t x SET x.a = 1, b = b + 1 WHERE c = 2",
     R"( UPDATE "t" AS "x" SET "x"."a" = 1, "b" = "b" + 1 WHERE "c" = 2)"},
    {S, "UPDATE t SET (a, b) = (1, 2)", R"( UPDATE "t" SET ("a", "b") = (1, 2))"},
    {S, "DELETE FROM t AS x WHERE x.a CONTAINS 'w'",
     R"( DELETE FROM "t" AS "x" WHERE "x"."a" CONTAINS 'w')"},
    {S, "DELETE FROM Information.Tables", R"( DELETE FROM "Information"."Tables")"},
};

// Control texts share the statement options.
TZQBParseOptions OptionsOf(TEntry Entry) { return Entry == TEntry::Expr ? kExpr : kStatement; }

// Gathers the operators of expression nodes. An operator set on a node of another kind is passed
// over, so it cannot count as covered by the corpus. The set drops repeats, and a null token ends
// the recursion.
void CollectOperators(const TZQBExprToken* Token, std::set<TZQBTokenOperator>& Met) {
  if (Token == nullptr) return;
  if (Token->TokenType == ttBINARY || Token->TokenType == ttUNARY ||
      Token->TokenType == ttEXTBINARY || Token->TokenType == ttFUNCREF)
    Met.insert(Token->TokenOperator);
  CollectOperators(Token->LeftToken(), Met);
  CollectOperators(Token->RightToken(), Met);
  for (int32_t i = 0; i < Token->NumArguments(); ++i) CollectOperators(Token->Argument(i), Met);
}

}  // namespace

// The built text is a normal form and may differ from the input: a || 'x' comes back as "a" + 'x',
// and LN(a) as LOG("a"). What has to survive is the tree.
TEST(Builder, CorpusBuildsAndReadsBack) {
  for (const TCorpusCase& c : kCorpus) {
    SCOPED_TRACE(c.Text);
    TParsed parsed(c.Entry, U16(c.Text), OptionsOf(c.Entry));
    // Ends the whole test at the first text that does not parse, because the lines below need a
    // tree. A wrong text or tree only marks its own case as failed.
    ASSERT_TRUE(parsed.Tree != nullptr) << parsed.Error;
    // Two checks in one line: the round trip inside the call, then the exact text it returns.
    EXPECT_EQ(U8(ExpectRoundTrip(parsed.Tree.get(), c.Entry, OptionsOf(c.Entry))), c.Built);
  }
}

// Every operator, predicate and function the grammar can produce (found from
// the parser's own keyword and dispatch tables) has a text and appears in the
// corpus above.
TEST(Builder, CorpusCoversEveryOperatorTheParserProduces) {
  // Compares two sets: the operators met in the corpus trees, and those the grammar can produce
  // according to the ranges and keyword tables. The second set must lie within the first.
  std::set<TZQBTokenOperator> met;
  for (const TCorpusCase& c : kCorpus) {
    // A text that fails to parse adds nothing here, as CollectOperators accepts a null tree; the
    // test above reports it.
    TParsed parsed(c.Entry, U16(c.Text), OptionsOf(c.Entry));
    CollectOperators(parsed.Tree.get(), met);
  }
  std::set<TZQBTokenOperator> producible;
  // Starts at toADD to leave out toNONE. Both loops rely on operators and predicates being
  // unbroken ranges of the enumeration, so a member put inside a range is expected in the corpus
  // at once.
  for (int op = toADD; op <= ZQB_LAST_OPERATOR; ++op)
    producible.insert(static_cast<TZQBTokenOperator>(op));
  for (int op = ZQB_FIRST_PREDICATE; op <= ZQB_LAST_PREDICATE; ++op)
    producible.insert(static_cast<TZQBTokenOperator>(op));
  // Needs no expression or text: it is asked only which functions have a parse routine.
  TZQBExprParser parser;
  for (const TZQBKeyword& k : ZQBFunctionKeywords) {
    // The keyword table may hold words whose operator is not a function; these are not expected
    // here.
    if (k.Operator < ZQB_FIRST_FUNCTION || k.Operator > ZQB_LAST_FUNCTION) continue;
    // A function without a routine cannot come out of the parser, so asking for a corpus case
    // would be wrong.
    if (parser.FunctionRoutine(k.Operator) == nullptr) continue;
    // The keyword's own operator does not appear in the tree. The parser puts the one for the
    // field in its place: EXTRACT(YEAR FROM d) becomes toEXTRACTYEAR. So each field from DAY to
    // YEAR needs a case, not EXTRACT itself.
    if (k.Operator == toEXTRACT) {
      for (int op = toEXTRACTDAY; op <= toEXTRACTYEAR; ++op)
        producible.insert(static_cast<TZQBTokenOperator>(op));
    } else if (k.Operator == toTRIM) {
      // TRIM is split in the same way by its side. ALLTRIM, LTRIM and RTRIM lead to these three
      // operators too, as their corpus texts show.
      producible.insert({toTRIMBOTH, toTRIMLEADING, toTRIMTRAILING});
    } else {
      producible.insert(k.Operator);
    }
  }
  // A user function such as f(a, 1) is called by its own name and has no keyword, so the loop
  // above cannot find it.
  producible.insert(toUDF);
  for (TZQBTokenOperator op : producible) {
    SCOPED_TRACE(U8(TokenOperatorName(op)));
    // Reports a missing case by the operator's name and goes on, so one run lists each gap.
    EXPECT_TRUE(met.count(op) == 1) << "no corpus case";
    // Decides which text table to ask. The set holds only operators, functions and predicates, so
    // once functions are ruled out, a value from ZQB_FIRST_PREDICATE on is a predicate and a lower
    // one an operator.
    const bool function = op >= ZQB_FIRST_FUNCTION && op <= ZQB_LAST_FUNCTION;
    const std::u16string text = function  ? TZQBExprBuilder::FunctionKeyword(op)
                                : op >= ZQB_FIRST_PREDICATE ? TZQBExprBuilder::PredicateText(op)
                                                            : TZQBExprBuilder::OperatorText(op);
    // A user function is written with its own name, as in f("a", 1), so no keyword text is
    // expected for toUDF.
    if (op != toUDF) {
      EXPECT_FALSE(text.empty());
    }
  }
}

// ---- Statements and procedural statements ------------------------------------------------

namespace {

// The kinds the builder writes nothing for by themselves.
bool HasNoText(TZQBTokenType Type) {
  // A kind that is not listed falls to the default and must produce text. A new token kind is
  // therefore checked until it is entered here on purpose.
  switch (Type) {
    case ttBLOCK:
    case ttBLOCKCLAUSE:
    case ttCLAUSE:
    case ttCONTROL:
    case ttDYNPARAM:
    case ttDYNSTATEMENT:
    case ttFILE:
    case ttJOIN:
    case ttPRIVILEGE:
    case ttROWVARIABLE:
    case ttSCRIPT:
    case ttSTORE:
    case ttTRIGGER:
    case ttUPDATES:
    case ttVIEW:
      return true;
    default:
      return false;
  }
}

// Every node has its kind's text form; every expression and data-changing
// statement inside reads back to an equal tree.
void WalkStatement(const TZQBExprToken* Tree, TBuildBackWalk& Walk) {
  // The callback sees the nodes of the tree one at a time and builds each in a new builder. With a
  // shared one, text left from an earlier node would hide a node that writes nothing.
  CheckPartsBuildBack(Tree, Walk, [](const TZQBExprToken* Token) {
    if (HasNoText(Token->TokenType)) return;
    TZQBExprBuilder builder;
    builder.BuildExpr(Token);
    EXPECT_FALSE(builder.ExpressionLiteral().empty()) << U8(TokenTypeName(Token->TokenType));
  });
  // Failure is cleared after the check so that a fault in one text is not reported again for the
  // next. The counters in Walk are left alone, because the caller looks at their totals.
  EXPECT_EQ(Walk.Failure, "");
  Walk.Failure.clear();
}

// One text (at least) per statement keyword and per control keyword.
const char* const kStatements[] = {
    "ALTER TEXT FILTER f DESCRIPTION 'x'",
    "ALTER TABLE t ADD COLUMN c INTEGER DEFAULT 1 + 2",
    "BACKUP DATABASE d AS b TO STORE s",
    "COMPARE DATABASE a TO b",
    "COPY FILE f IN STORE a TO g",
    "CREATE DATABASE d PATH 'p' ENCRYPTED CATALOG DESCRIPTION 'x' ATTRIBUTES 'a'",
    "CREATE USER u PASSWORD 'pw' DESCRIPTION 'd'",
    "CREATE STORE s AS REMOTE ADDRESS '1.2.3.4' PORT 12010 USER u PASSWORD 'pw' STORE r",
    "CREATE TABLE t (a INTEGER DEFAULT 5 NOT NULL, b VARCHAR(10) COLLATE ANSI DEFAULT 'x', "
    "c DECIMAL(10, 2) COMPUTED ALWAYS AS a * 2, CONSTRAINT k CHECK (a > 0 AND b <> ''))",
    "CREATE TABLE t AS SELECT a FROM u WITH DATA DESCRIPTION 'd'",
    "CREATE INDEX i ON t (a, b COLLATE ANSI DESC) DESCRIPTION 'd' NO BACKUP FILES",
    "CREATE VIEW v AS SELECT a, b + 1 FROM t WHERE a = 1",
    "CREATE FUNCTION f(a INTEGER) RETURNS INTEGER BEGIN RETURN a + 1; END",
    "CREATE PROCEDURE p(IN a INTEGER, OUT b INTEGER) BEGIN DECLARE c INTEGER DEFAULT 0; "
    "SET b = a * CASE WHEN a > 1 THEN 2 ELSE 3 END; INSERT INTO c (x) VALUES (b); "
    "UPDATE c SET x = x + 1; DELETE FROM c; END",
    "DELETE FILE f FROM STORE s",
    "DELETE FROM t WHERE a IN (SELECT b FROM u)",
    "INSERT INTO t (a) SELECT b FROM u WHERE c > ?",
    "UPDATE t SET a = CAST(b AS VARCHAR(3)) WHERE d BETWEEN 1 AND 2",
    "GRANT r1, r2 TO u",
    "REVOKE r1 FROM u",
    "DISABLE TRIGGER tr ON t",
    "DISCONNECT SERVER SESSION 7",
    "DROP DATABASE d",
    "EMPTY TABLE t",
    "ENABLE TRIGGERS ON t",
    "EXPORT TABLE t TO f IN STORE s",
    "GRANT SELECT, insert, UPDATE ON VIEW v TO u, r",
    "IMPORT TABLE t FROM f IN STORE s",
    "LOAD UPDATES FOR DATABASE d FROM u IN STORE s",
    "MIGRATE DATABASE FROM m USING p1 = 'a', p2 = 2 WITH DATA START AT TABLE t",
    "OPTIMIZE TABLE t",
    "PUBLISH DATABASE d TABLES a, b BY COLUMN",
    "REMOVE SERVER SESSION (1 + 2)",
    "RENAME DATABASE a TO b",
    "REPAIR TABLE t",
    "RESET JOB j",
    "RESTORE DATABASE d FROM b IN STORE s",
    "REVOKE DELETE ON TABLE t FROM u",
    "SAVE UPDATES FOR DATABASE d AS u TO STORE s",
    "SELECT a INTO x FROM t WHERE b = LENGTH(c)",
    "SET BACKUPS STORE TO s",
    "TABLE u",
    "UNPUBLISH DATABASE d",
    "VERIFY TABLE t",
};

// Each entry must begin with its keyword in upper case, followed by a blank or the end of the
// text, because the coverage test below compares the start exactly. The texts go through
// ParseControl, so INSERT, UPDATE and DELETE here are the forms that the control grammar reads.
const char* const kControls[] = {
    "ABORT",
    "CALL \"p\"(1, a + 1)",
    "CASE WHEN a = 1 THEN SET b = 1; ELSE SET b = 2; END CASE",
    "CLOSE c",
    "COMMIT WORK NO FLUSH",
    "DECLARE a VARCHAR(20) DEFAULT 'x'",
    "DECLARE c CURSOR FOR s",
    "DELETE FROM c",
    "EXECUTE s USING a, t.b",
    "EXECUTE IMMEDIATE 'select ' || t.x USING ?",
    "FETCH ABSOLUTE 5 FROM c (x, y, z) INTO a, b",
    "IF a = 1 THEN SET b = 1; ELSEIF a = 2 THEN SET b = 2; ELSE SET b = 3; END IF",
    "INSERT INTO c (x) VALUES (a)",
    "ITERATE lab",
    "LEAVE \"Lab\"",
    "LOG WARNING EVENT 'x' || a",
    "LOOP SET a = 1; END LOOP",
    "OPEN c USING 1, 2",
    "PREPARE s FROM 'select ' || t.x",
    "RAISE ERROR CODE 1 + 2 MESSAGE 'm'",
    "REFRESH c",
    "REPEAT SET a = a + 1; UNTIL a > 1 END REPEAT",
    "RETRY",
    "ROLLBACK WORK",
    "SET STATEMENT CACHE TO 10",
    "SET a = (SELECT MAX(b) FROM t)",
    "START TRANSACTION ON TABLES Customers, 'Orders' TIMEOUT 100",
    "UNPREPARE s",
    "UPDATE c SET x = 1, y = x + 1",
    "USE db",
    "WHILE a < 1 DO SET a = a + 1; END WHILE",
};

}  // namespace

TEST(Builder, StatementsBuildTheirExpressionsBack) {
  // One walk serves both loops, so the counts at the end cover statements and control texts
  // together.
  TBuildBackWalk walk;
  for (const char* text : kStatements) {
    SCOPED_TRACE(text);
    TParsed parsed(TEntry::Statement, U16(text), kStatement);
    // A null tree would be dereferenced in the next condition, so the test stops here.
    ASSERT_TRUE(parsed.Tree != nullptr) << parsed.Error;
    // Only queries and the data-changing statements have a statement text.
    if (parsed.Tree->TokenType == ttDYNSTATEMENT && !IsDataChangeToken(parsed.Tree.get())) {
      // Calling BuildStatement on such a tree must give an empty text rather than a partial one.
      // The expressions inside it are still checked by the walk below.
      EXPECT_EQ(U8(Build(parsed.Tree.get(), TEntry::Statement)), "");
    }
    WalkStatement(parsed.Tree.get(), walk);
  }
  for (const char* text : kControls) {
    SCOPED_TRACE(text);
    TParsed parsed(TEntry::Control, U16(text), kStatement);
    ASSERT_TRUE(parsed.Tree != nullptr) << parsed.Error;
    WalkStatement(parsed.Tree.get(), walk);
  }
  // The walk met expressions and data-changing statements at all.
  EXPECT_GT(walk.Expressions, 0);
  // Guards against a walk that visits nothing: the loops above would then pass without having
  // compared a single expression or statement.
  EXPECT_GT(walk.DataChanges, 0);
}

// Every statement and control keyword begins a text of the tables above.
TEST(Builder, StatementTablesCoverEveryKeyword) {
  // Compares case-sensitively and needs a word boundary after the keyword, so IN would not be
  // found in INSERT INTO t. A text equal to the keyword, such as RETRY, counts as well. If the
  // text is shorter than the keyword, compare gives a non-zero result and the second half is not
  // evaluated.
  auto starts = [](const char* Text, const char16_t* Keyword) {
    const std::u16string text = U16(Text);
    const std::u16string keyword = Keyword;
    return text.compare(0, keyword.size(), keyword) == 0 &&
           (text.size() == keyword.size() || text[keyword.size()] == u' ');
  };
  for (const TZQBKeyword& k : ZQBStatementKeywords) {
    SCOPED_TRACE(U8(k.Name));
    bool found = false;
    for (const char* text : kStatements) found = found || starts(text, k.Name);
    // SELECT and TABLE pass with or without an entry in this table; the corpus has query texts
    // beginning with both.
    EXPECT_TRUE(found || EqualsIgnoreCase(k.Name, u"SELECT") || EqualsIgnoreCase(k.Name, u"TABLE"));
  }
  // There is no exception for control keywords: each one needs its own text in kControls.
  for (const TZQBKeyword& k : ZQBControlKeywords) {
    SCOPED_TRACE(U8(k.Name));
    bool found = false;
    for (const char* text : kControls) found = found || starts(text, k.Name);
    EXPECT_TRUE(found);
  }
}

// ---- Exact forms ------------------------------------------------------------------------------

namespace {

// Parses Text and builds it once with a builder that Setup has configured. Setup runs before
// building because the options act while the text is written.
std::string BuildWith(const char* Text, TEntry Entry, const std::function<void(TZQBExprBuilder&)>& Setup) {
  TParsed parsed(Entry, U16(Text), OptionsOf(Entry));
  // ASSERT cannot be used in a function that returns a value. After a failed parse the null tree
  // reaches BuildExpr or BuildStatement, which write nothing for it, so the caller's comparison
  // fails as well.
  EXPECT_TRUE(parsed.Tree != nullptr) << parsed.Error;
  TZQBExprBuilder builder;
  Setup(builder);
  // A query as the execution plan writes it; BuildExpr writes a query on one line.
  if (parsed.Tree != nullptr && parsed.Tree->TokenType == ttQUERY)
    builder.BuildQuery(parsed.Tree.get(), false);
  else if (Entry == TEntry::Expr)
    builder.BuildExpr(parsed.Tree.get());
  else
    builder.BuildStatement(parsed.Tree.get());
  return U8(builder.ExpressionLiteral());
}

// Leaves the indentation level as it is; the texts expected with this setup have no leading
// blanks.
void LineBreaks(TZQBExprBuilder& B) { B.SetIncludeLineBreaks(true); }

}  // namespace

TEST(Builder, SeparatorsAndIndentation) {
  // Each select item and each clause starts a new line, and a comma stays at the end of the line
  // before.
  EXPECT_EQ(BuildWith("SELECT a AS x, b FROM t WHERE a = 1 ORDER BY b", S, LineBreaks),
            "SELECT ALL\r\n\"a\" AS \"x\",\r\n\"b\"\r\nFROM \"t\"\r\nWHERE \"a\" = 1\r\nORDER BY \"b\"");
  EXPECT_EQ(BuildWith("SELECT a FROM t", S,
                      [](TZQBExprBuilder& B) {
                        B.SetIncludeLineBreaks(true);
                        // Each line after the first is indented by three blanks for every level
                        // counted from -1: level 1 gives (1 + 1) * 3 = 6 blanks, level 0 gives 3,
                        // and level -1 gives none.
                        B.SetIndentationLevel(1);
                      }),
            "SELECT ALL\r\n      \"a\"\r\n      FROM \"t\"");
  // A sub-query is written on one line, and the indentation is dropped
  // after it.
  EXPECT_EQ(BuildWith("SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE c = 1) GROUP BY a", S,
                      [](TZQBExprBuilder& B) {
                        B.SetIncludeLineBreaks(true);
                        // At level 0 the lines up to WHERE carry three blanks. GROUP BY comes
                        // after the sub-query and carries none, because building the sub-query
                        // leaves the level at -1.
                        B.SetIndentationLevel(0);
                      }),
            "SELECT ALL\r\n   \"a\"\r\n   FROM \"t\"\r\n   WHERE \"a\" IN (SELECT ALL \"b\" FROM \"u\" "
            "WHERE \"c\" = 1)\r\nGROUP BY \"a\"");
  // BuildExpr writes a query on one line.
  {
    TParsed parsed(S, u"SELECT a FROM t", kStatement);
    TZQBExprBuilder builder;
    builder.SetIncludeLineBreaks(true);
    // Set to a value other than -1 so that the check below can tell whether BuildExpr changed it.
    builder.SetIndentationLevel(2);
    builder.BuildExpr(parsed.Tree.get());
    EXPECT_EQ(U8(builder.ExpressionLiteral()), R"(SELECT ALL "a" FROM "t")");
    // The two settings are treated differently: the level of 2 is not restored and ends at -1,
    // while the line break flag is on again after the call. A caller that wants indentation after
    // BuildExpr has to set the level again.
    EXPECT_EQ(builder.IndentationLevel(), -1);
    EXPECT_TRUE(builder.IncludeLineBreaks());
  }
  // Joins and comma items after them.
  EXPECT_EQ(BuildWith("SELECT a FROM t JOIN u ON t.a = u.a, v", S, LineBreaks),
            "SELECT ALL\r\n\"a\"\r\nFROM \"t\" INNER JOIN \"u\" ON \"t\".\"a\" = \"u\".\"a\",\r\n\"v\"");
  // A data-changing statement begins with its separator.
  EXPECT_EQ(BuildWith("INSERT INTO t (a) VALUES (1)", S, LineBreaks),
            "\r\nINSERT INTO \"t\"\r\n(\"a\")\r\nVALUES (1)");
  // Assignments are separated like select items: the comma ends the line and the next column
  // starts a new one. The leading line break is part of the text.
  EXPECT_EQ(BuildWith("UPDATE t SET a = 1, b = 2 WHERE c = 3", S, LineBreaks),
            "\r\nUPDATE \"t\"\r\nSET \"a\" = 1,\r\n\"b\" = 2\r\nWHERE \"c\" = 3");
  EXPECT_EQ(BuildWith("DELETE FROM t WHERE c = 3", S, LineBreaks),
            "\r\nDELETE FROM \"t\"\r\nWHERE \"c\" = 3");
  // A searched CASE with line breaks.
  EXPECT_EQ(BuildWith("CASE WHEN a THEN 1 END", E, LineBreaks),
            "CASE \r\nWHEN \"a\" THEN 1\r\nELSE NULL\r\nEND");
  // The set-operation chain follows the separator rules of each query.
  EXPECT_EQ(BuildWith("SELECT a FROM t UNION SELECT b FROM u", S, LineBreaks),
            "SELECT ALL\r\n\"a\"\r\nFROM \"t\"\r\nUNION\r\nSELECT ALL\r\n\"b\"\r\nFROM \"u\"");
}

// Shows that one builder can put several trees into one text. The caller supplies any separators
// and calls ClearExpr to start anew.
TEST(Builder, TextsAppendUntilCleared) {
  TParsed a(E, u"a + 1", kExpr);
  TParsed b(E, u"b", kExpr);
  TZQBExprBuilder builder;
  builder.BuildExpr(a.Tree.get());
  // A null tree adds nothing and does not disturb the text already written; BuildWith depends on
  // this.
  builder.BuildStatement(nullptr);
  builder.BuildExpr(nullptr);
  builder.BuildExpr(b.Tree.get());
  // The second text follows directly on the first, without a blank: "a" + 1 and then "b".
  EXPECT_EQ(U8(builder.ExpressionLiteral()), R"("a" + 1"b")");
  builder.ClearExpr();
  EXPECT_EQ(U8(builder.ExpressionLiteral()), "");
}

TEST(Builder, ParameterValuesWhenAsked) {
  TParsed parsed(E, u"a = ? AND b = ? AND c = ? AND d = ?", kExpr);
  ASSERT_TRUE(parsed.Tree != nullptr);
  // The left-first walk meets the markers in the order of the text, so params[0] belongs to a and
  // params[3] to d.
  const std::vector<TZQBExprToken*> params = DynamicParameters(parsed.Tree.get());
  // The indexes 0 to 3 are used below, so a wrong count has to end the test here.
  ASSERT_EQ(params.size(), 4u);
  // Gives a marker a type and a value as if it had been bound. A null Text stands for SQL NULL,
  // which still needs a value object, since a marker without one is written as a question mark.
  auto attach = [](TZQBExprToken* T, int32_t DataType, int32_t SubType, const std::u16string* Text) {
    T->SetDataType(DataType);
    T->SetSubType(SubType);
    auto value = std::make_unique<TZQBContainedValue>(CharacterSetUnicode);
    // The type is set before the text, so that the text is stored as a value of that type.
    value->SetDataType(DataType);
    // The subtype is passed on to the value only for a day-time interval. The four calls below use
    // other types and pass 0.
    if (DataType == ZQB_DT_DAYTIME_INTERVAL) value->SetSubType(SubType);
    if (Text != nullptr)
      value->SetAsString(*Text);
    else
      value->SetNull(true);
    // From here the token owns the value; resetting T->Value later turns it back into a bare
    // marker.
    T->Value = std::move(value);
  };
  const std::u16string quote = u"O'Brien";
  const std::u16string date = u"2024-02-29";
  const std::u16string number = u"42";
  attach(params[0], ZQB_DT_CHAR, 0, &quote);
  attach(params[1], ZQB_DT_DATE, 0, &date);
  attach(params[2], ZQB_DT_INTEGER, 0, &number);
  attach(params[3], ZQB_DT_INTEGER, 0, nullptr);
  TZQBExprBuilder builder;
  builder.BuildExpr(parsed.Tree.get());
  // Values are attached by now, but the flag is off, so the markers stay.
  EXPECT_EQ(U8(builder.ExpressionLiteral()), R"("a" = ? AND "b" = ? AND "c" = ? AND "d" = ?)");
  builder.ClearExpr();
  // The flag outlives ClearExpr: the later builds in this test clear the text and still write
  // values without setting it again.
  builder.SetIncludeParameterValues(true);
  builder.BuildExpr(parsed.Tree.get());
  EXPECT_EQ(U8(builder.ExpressionLiteral()),
            R"("a" = 'O''Brien' AND "b" = DATE '2024-02-29' AND "c" = 42 AND "d" = NULL)");
  // An untyped parameter is written by its value's type.
  params[1]->SetDataType(ZQB_DT_NONE);
  // The token now has type ZQB_DT_NONE while its value is still a date. The unchanged DATE literal
  // for b proves that the value's type is used.
  builder.ClearExpr();
  builder.BuildExpr(parsed.Tree.get());
  EXPECT_EQ(U8(builder.ExpressionLiteral()),
            R"("a" = 'O''Brien' AND "b" = DATE '2024-02-29' AND "c" = 42 AND "d" = NULL)");
  // A parameter without a value stays a marker.
  params[2]->Value.reset();
  // Only c changes to a question mark. d keeps NULL because it still has a value object, one that
  // is null.
  builder.ClearExpr();
  builder.BuildExpr(parsed.Tree.get());
  EXPECT_EQ(U8(builder.ExpressionLiteral()),
            R"("a" = 'O''Brien' AND "b" = DATE '2024-02-29' AND "c" = ? AND "d" = NULL)");
}

// The operand of a PASSWORD clause is written '<Password>' when the builder
// knows the parser's secret ranges (text for logs and messages).
TEST(Builder, PasswordOperandsAreRedacted) {
  // The password value is pw'x, with an inner quote, so that the plain form checked at the end
  // also shows the doubling.
  TParsed parsed(S, u"CREATE USER u PASSWORD 'pw''x' DESCRIPTION 'd'", kStatement);
  ASSERT_TRUE(parsed.Tree != nullptr) << parsed.Error;
  std::vector<const TZQBExprToken*> constants;
  // A std::function is used because the lambda has to call itself. It follows arguments only, not
  // left and right operands, which is enough to reach both constants of this statement.
  std::function<void(const TZQBExprToken*)> collect = [&](const TZQBExprToken* T) {
    if (T == nullptr) return;
    if (T->TokenType == ttCONST) constants.push_back(T);
    for (int32_t i = 0; i < T->NumArguments(); ++i) collect(T->Argument(i));
  };
  collect(parsed.Tree.get());
  // The order matters below: constants[0] is the password and constants[1] the description.
  ASSERT_EQ(constants.size(), 2u);
  TZQBExprBuilder builder;
  // The ranges come from the parser that read this very text; those of another parse would not
  // match the tokens.
  builder.SetSecretRanges(parsed.Parser.SecretRanges());
  builder.BuildExpr(constants[0]);
  builder.BuildExpr(constants[1]);
  // These are two literals side by side, '<Password>' and 'd', not one with a doubled quote. The
  // description is written in full, so only the constant in the secret range is replaced.
  EXPECT_EQ(U8(builder.ExpressionLiteral()), "'<Password>''d'");
  builder.ClearExpr();
  // With no ranges the same token is written in full, so hiding depends on the builder's setting
  // and not on a mark in the tree.
  builder.SetSecretRanges({});
  builder.BuildExpr(constants[0]);
  EXPECT_EQ(U8(builder.ExpressionLiteral()), "'pw''x'");
}

// Names are written through QuoteString: inner double quotes are doubled,
// also in correlation names and select column aliases.
TEST(Builder, NamesAreQuoted) {
  // Filled by hand, so the names reach the builder exactly as given here, without the parser's own
  // handling of quotes.
  TZQBExprToken column;
  column.TokenType = ttCOLUMNREF;
  column.Name = u"a\"b";
  column.SourceName = u"t\"";
  TZQBExprBuilder builder;
  builder.BuildExpr(&column);
  // The source name t" is written with three quotes at its end: the inner one doubled, then the
  // closing one. Likewise a"b becomes "a""b".
  EXPECT_EQ(U8(builder.ExpressionLiteral()), R"("t"""."a""b")");
}

// A rewritten tree may hold an operand that binds more loosely than its
// operator without parentheses; it is written in them.
TEST(Builder, OperandsBindingLooselyGetParentheses) {
  // Answers a bare pointer meant to be hung into a larger tree; the test itself holds only the
  // outermost token in a TZQBTokenPtr.
  auto column = [](const char16_t* Name) {
    auto* c = new TZQBExprToken();
    c->TokenType = ttCOLUMNREF;
    c->Name = Name;
    return c;
  };
  // Also used for arithmetic operators, despite the name of the function it calls.
  auto binary = [](TZQBTokenOperator Op, TZQBExprToken* L, TZQBExprToken* R) {
    TZQBExprToken* b = CreateBooleanBinaryToken(Op, L, R);
    return b;
  };
  auto text = [](const TZQBExprToken* T) {
    TZQBExprBuilder builder;
    builder.BuildExpr(T);
    return U8(builder.ExpressionLiteral());
  };
  // AND binds more tightly than OR. Without parentheses the text would read as a OR (b AND c),
  // which is a different condition.
  TZQBTokenPtr andOfOr(binary(toAND, binary(toOR, column(u"a"), column(u"b")), column(u"c")));
  EXPECT_EQ(text(andOfOr.get()), R"(("a" OR "b") AND "c")");
  // The operators are equally strong here, so the side decides. With 10, 4 and 3, 10 - (4 - 3) is
  // 9, but 10 - 4 - 3 reads as 3, so the right operand needs parentheses.
  TZQBTokenPtr rightSub(binary(toSUB, column(u"a"), binary(toSUB, column(u"b"), column(u"c"))));
  EXPECT_EQ(text(rightSub.get()), R"("a" - ("b" - "c"))");
  // The counterpart: a text without parentheses is read from the left, which is already the shape
  // of this tree, so none are added.
  TZQBTokenPtr leftSub(binary(toSUB, binary(toSUB, column(u"a"), column(u"b")), column(u"c")));
  EXPECT_EQ(text(leftSub.get()), R"("a" - "b" - "c")");
  // With 2, 3 and 4 the tree means (2 + 3) * 4 = 20; without parentheses the text would give 2 + 3
  // * 4 = 14.
  TZQBTokenPtr product(binary(toMUL, binary(toADD, column(u"a"), column(u"b")), column(u"c")));
  EXPECT_EQ(text(product.get()), R"(("a" + "b") * "c")");
  // The unary node is put together by hand and keeps its operand on the left. Without parentheses
  // NOT would take a alone: (NOT a) AND b.
  TZQBTokenPtr notOfAnd(new TZQBExprToken());
  notOfAnd->TokenType = ttUNARY;
  notOfAnd->TokenOperator = toNOT;
  notOfAnd->SetLeftToken(binary(toAND, column(u"a"), column(u"b")));
  EXPECT_EQ(text(notOfAnd.get()), R"(NOT ("a" AND "b"))");
  // Conditions of a WHERE list are joined by AND: an OR among them is kept
  // together.
  TParsed query(S, u"SELECT a FROM t WHERE a = 1", kStatement);
  // Argument 7 of a query token is its WHERE clause, whose own arguments are the conditions. The
  // index is tied to the layout of the query token and has to follow if that changes.
  TZQBExprToken* where = query.Tree->Argument(7);
  where->AddArgument(binary(toOR, column(u"b"), column(u"c")));
  TZQBExprBuilder builder;
  builder.BuildExpr(query.Tree.get());
  EXPECT_EQ(U8(builder.ExpressionLiteral()),
            R"(SELECT ALL "a" FROM "t" WHERE "a" = 1 AND ("b" OR "c"))");
}

// ---- Plan annotations --------------------------------------------------------------------------

namespace {

// What the optimizer leaves on a condition (the local engine's optimizer
// fills the same fields through the expression's OptimizeCondition hook).
struct TDecision {
  // As the builder writes it: 2 is an index scan, 0 a row scan, and 1 gets no scan text.
  int32_t Type;
  // A value of 2 here together with Type 0 selects the wording about index scans eliminated due to
  // cost.
  int32_t LastType;
  // Written as keys for an index scan and as rows for a row scan.
  int32_t Count;
  // In bytes. Values from 1024 up are shown in KB in these tests: 512 gives 512B, 1536 gives 1.5KB
  // and 2048 gives 2KB.
  int64_t Cost;
  // The index for an index scan, the table for a row scan.
  const char16_t* Name;
  // Names the column for the index creation hint; when it is empty no hint is written.
  const char16_t* Hint;
  // Number of characters for the partial length match; 0 leaves that phrase out.
  int32_t PartialLength = 0;
};

// Sets each of the seven fields on every call, so a token can be decided again without anything
// left over from the case before.
void Decide(TZQBExprToken* Token, const TDecision& D) {
  Token->OptimizeType = D.Type;
  Token->LastOptimizeType = D.LastType;
  Token->OptimizeCount = D.Count;
  Token->OptimizeCost = D.Cost;
  Token->OptimizeName = D.Name;
  Token->OptimizeHintName = D.Hint;
  Token->PartialLength = D.PartialLength;
}

// Line breaks are not switched on here: those in the expected texts come from the plan annotations
// themselves.
std::string Plan(const TZQBExprToken* Tree, bool Costs) {
  TZQBExprBuilder builder;
  builder.SetIncludePlan(true);
  builder.SetIncludePlanCosts(Costs);
  builder.BuildExpr(Tree);
  return U8(builder.ExpressionLiteral());
}

}  // namespace

TEST(Builder, PlanAnnotationsOfComparisons) {
  TParsed parsed(E, u"a = 1", kExpr);
  TZQBExprToken* eq = parsed.Tree.get();
  // 2048 / 1024 is written as 2KB, without a decimal part.
  Decide(eq, {2, 0, 5, 2048, u"IdxA", u""});
  EXPECT_EQ(Plan(eq, true), "\"a\" = 1\r\n\r\nIndex scan (IdxA): 5 keys, 2KB estimated cost");
  // Turning costs off removes the whole part after the colon, the key count included, and keeps
  // only the scan and its name.
  EXPECT_EQ(Plan(eq, false), "\"a\" = 1\r\n\r\nIndex scan (IdxA)");
  // Less than 1024, so the cost stays in bytes. The hint combines the table from Name with the
  // column from Hint.
  Decide(eq, {0, 0, 1000, 512, u"Customers", u"a"});
  EXPECT_EQ(Plan(eq, true),
            "\"a\" = 1\r\n\r\nRow scan (Customers): 1000 rows, 512B estimated cost\r\n\r\nHint: "
            "Create index(es) (Customers) on column(s) a for possible better performance");
  // The earlier type 2 with a current type 0 changes the wording. 1536 / 1024 gives 1.5KB.
  Decide(eq, {0, 2, 7, 1536, u"Customers", u""});
  EXPECT_EQ(Plan(eq, true),
            "\"a\" = 1\r\n\r\nRow scan with one or more index scans eliminated due to cost "
            "(Customers): 7 rows, 1.5KB estimated cost");
  EXPECT_EQ(Plan(eq, false),
            "\"a\" = 1\r\n\r\nRow scan with one or more index scans eliminated due to cost "
            "(Customers)");
  // The phrase about the partial match comes before the scan text, on the same line.
  Decide(eq, {2, 0, 3, 10, u"IdxA", u"", 4});
  EXPECT_EQ(Plan(eq, false), "\"a\" = 1\r\n\r\nPartial length match on 4 char(s) Index scan (IdxA)");
  // A partly optimized condition has no scan text; an unoptimized one none at all.
  Decide(eq, {1, 0, 3, 10, u"IdxA", u""});
  // The blank line that would precede the annotation is still written, so the text ends in two
  // line breaks.
  EXPECT_EQ(Plan(eq, false), "\"a\" = 1\r\n\r\n");
  // Nothing but the hint column is set, and that alone does not bring out an annotation or a hint.
  Decide(eq, {0, 0, 0, 0, u"", u"a"});
  EXPECT_EQ(Plan(eq, false), "\"a\" = 1");
  // Without a column reference there is nothing to annotate.
  TParsed constant(E, u"1 = 1", kExpr);
  // The decision is the same kind that gives an index scan line for a = 1, so the missing
  // annotation is due to the operands.
  Decide(constant.Tree.get(), {2, 0, 3, 10, u"IdxA", u""});
  EXPECT_EQ(Plan(constant.Tree.get(), false), "1 = 1");
}

TEST(Builder, PlanAnnotationsOfConditionChains) {
  TParsed parsed(E, u"a = 1 AND b LIKE 'x%'", kExpr);
  TZQBExprToken* both = parsed.Tree.get();
  // Decisions are placed on the two operands and not on the AND itself, which makes the builder
  // annotate each operand separately.
  Decide(both->LeftToken(), {2, 0, 5, 2048, u"IdxA", u""});
  Decide(both->RightToken(), {0, 0, 100, 4096, u"Customers", u"b"});
  // Each operand annotated on its own, the operator between blank lines;
  // the line breaks stay on only while the condition is written.
  EXPECT_EQ(Plan(both, true),
            "\"a\" = 1\r\n\r\nIndex scan (IdxA): 5 keys, 2KB estimated cost\r\n\r\nAND\r\n\r\n"
            "\"b\" LIKE 'x%'\r\n\r\nRow scan (Customers): 100 rows, 4KB estimated cost\r\n\r\n"
            "Hint: Create index(es) (Customers) on column(s) b for possible better performance");
  // Optimized as one condition: the whole on one line, then its annotation
  // and the hints of operands that differ.
  Decide(both, {0, 0, 100, 4096, u"Customers", u""});
  // The index scan of the left operand is no longer mentioned: the decision on the AND replaces
  // both scan texts, and only the hint for b remains. Costs are off here, so the 100 rows do not
  // appear.
  EXPECT_EQ(Plan(both, false),
            "\"a\" = 1 AND \"b\" LIKE 'x%'\r\n\r\nRow scan (Customers)\r\n\r\nHint: Create "
            "index(es) (Customers) on column(s) b for possible better performance");
  // In a query written without line breaks the annotations still break lines.
  TParsed query(S, u"SELECT a FROM t WHERE a = 1", kStatement);
  // The first condition of the WHERE clause; argument 7 is the same position as in the test of
  // loosely binding operands.
  const TZQBExprToken* where = query.Tree->Argument(7)->Argument(0);
  // The cast only undoes the const of the local pointer; the token belongs to a tree that this
  // test may change.
  Decide(const_cast<TZQBExprToken*>(where), {2, 0, 5, 2048, u"IdxA", u""});
  TZQBExprBuilder builder;
  // Costs are not asked for, so the expected text has no key count or size.
  builder.SetIncludePlan(true);
  builder.BuildQuery(query.Tree.get(), false);
  EXPECT_EQ(U8(builder.ExpressionLiteral()),
            "SELECT ALL \"a\" FROM \"t\" WHERE \"a\" = 1\r\n\r\nIndex scan (IdxA)");
  // The annotation needed line breaks for itself, but the builder's own setting must still be off
  // afterwards, or the next text would be broken into lines.
  EXPECT_FALSE(builder.IncludeLineBreaks());
}

namespace {

// The owner of a filter as the local engine will be: it answers the table's
// figures and the index decision per condition through the expression's
// hooks, which the optimizer asks.
class TPlannedFilter : public TTestExpr {
 public:
  // The figures OptimizeCondition reports for a condition on one column, in the order in which the
  // test's braces list them.
  struct TIndex {
    int32_t Count;
    int64_t Cost;
    const char16_t* Name;
  };
  // The base class is constructed before FParser, so it receives the address of a parser that does
  // not exist yet. That works because TTestExpr only stores the pointer; the parser is first used
  // by Compile in the body, when it is complete.
  explicit TPlannedFilter(const char16_t* Text) : TTestExpr(&FParser, {poAllowContains}) {
    SetExpression(Text);
    // Text and cost settings are in place before Compile, so the compiled expression is ready for
    // Optimize as soon as the constructor returns.
    SetCostOptimization(true);
    SetNoIndexThreshhold(1);
    Compile();
  }
  // Filled by the test after construction and before Optimize. The first entry whose column name
  // matches exactly is used.
  std::vector<std::pair<std::u16string, TIndex>> Indexes;

  // The row scan figures follow from this: 5 remaining rows of 4 bytes each cost the 20B expected
  // below.
  int64_t GetRowSize() override { return 4; }
  int64_t GetRowCount() override { return 1000; }
  // Appears in brackets in the row scan annotation.
  std::u16string GetScanTableName() override { return u"Customers"; }
  void OptimizeCondition(TZQBExprToken* Token) override {
    // The hook looks for a column on the left of a binary condition; other kinds of token are
    // treated as having no index.
    const TZQBExprToken* column = Token->TokenType == ttBINARY ? Token->LeftToken() : nullptr;
    for (const auto& [name, index] : Indexes) {
      if (column == nullptr || column->Name != name) continue;
      // Marks an index scan, the type that the annotations above write as Index scan.
      Token->OptimizeType = 2;
      Token->OptimizeCount = index.Count;
      Token->OptimizeCost = index.Cost;
      Token->OptimizeName = index.Name;
      Token->OptimizeNumber = 1;
      return;
    }
    // No index: the optimizer's row scan, with the index to create.
    Token->OptimizeHintName = column != nullptr ? column->Name : u"";
  }

 private:
  // The filter's own parser, a separate member from the private pointer of the same name in
  // TTestExpr, which points to it.
  TZQBExprParser FParser;
};

}  // namespace

// The annotations of what the optimizer decided through the owner's hooks.
TEST(Builder, PlanOfAnOptimizedFilter) {
  // The condition on a stands in the middle, so its move to the front in the expected text must
  // come from the optimizer.
  TPlannedFilter filter(u"b = 2 AND a = 1 AND c = 3");
  // The index on a yields 5 keys at cost 10, the one on b 50 keys at cost 100, and c has no index.
  filter.Indexes = {{u"a", {5, 10, u"IdxA"}}, {u"b", {50, 100, u"IdxB"}}};
  // Index a is the cheaper one and goes first, leaving 5 rows. Reading those for the rest costs 5
  // * 4 = 20, less than the 100 of index b, so b is tested by a row scan together with c and its
  // index scan is reported as eliminated.
  Optimize(filter);
  // The cheap index condition first; the rest scans the rows it found, as
  // one condition.
  EXPECT_EQ(Plan(filter.Tokens(), true),
            "\"a\" = 1\r\n\r\nIndex scan (IdxA): 5 keys, 10B estimated cost\r\n\r\nAND\r\n\r\n"
            "(\"b\" = 2 AND \"c\" = 3)\r\n\r\nRow scan with one or more index scans eliminated "
            "due to cost (Customers): 5 rows, 20B estimated cost");
  // The same tree is written a second time, now without figures: building does not use up the
  // optimizer's results.
  EXPECT_EQ(Plan(filter.Tokens(), false),
            "\"a\" = 1\r\n\r\nIndex scan (IdxA)\r\n\r\nAND\r\n\r\n(\"b\" = 2 AND \"c\" = 3)"
            "\r\n\r\nRow scan with one or more index scans eliminated due to cost (Customers)");
  // Without plan annotations the optimized tree reads back.
  EXPECT_EQ(CheckBuildsBack(filter.Tokens(), TBuildEntry::Expr, kExpr), "");
}

