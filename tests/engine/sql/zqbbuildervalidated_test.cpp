// The builder over validated trees: a text compiled through the validater's
// catalogue double (bound, typed and rewritten), built back, and compiled
// again gives an equal tree that builds to the same text: the built text is
// the normal form that stored SQL keeps.
#include <gtest/gtest.h>

#include "engine/sql/zqbbuilder.h"
#include "engine/values/zqbvalue.h"
#include "tests/engine/sql/zqbvalidatedouble.h"

using namespace zqbvalidatetest;

// A case passes only if four things hold: both compilations succeed, the first build equals the
// expected text, the two token trees match, and the second build repeats the first. Comparing the
// text alone would miss a difference between the trees that the builder happens to print the same
// way.
TEST(BuilderValidated, BuiltTextIsANormalForm) {
  struct TCase {
    const char* Text;
    const char* Built;
  };
  // The expected texts show the rewrites that the normal form includes. The RIGHT OUTER JOIN case
  // comes out as a LEFT OUTER JOIN with its tables and the two sides of its condition swapped, a
  // bare boolean column becomes a comparison with TRUE, and || becomes +. Column qualifiers stay
  // as the source wrote them. The match is exact, so the blank before INSERT and the double blank
  // after CASE count as well.
  const TCase cases[] = {
      {"SELECT a AS x FROM t", R"(SELECT ALL "a" AS "x" FROM "t")"},
      {"SELECT a, b FROM t WHERE b", R"(SELECT ALL "a" AS "a", "b" AS "b" FROM "t" WHERE "b" = TRUE)"},
      {"SELECT AVG(a), COUNT(*) FROM t GROUP BY c",
       R"(SELECT ALL AVG("a") AS "AVG of a", COUNT(*) AS "COUNT of ALL" FROM "t" GROUP BY "c")"},
      {"SELECT STDDEV(a), RUNSUM(a), COUNT(DISTINCT a), LIST(c, ';') FROM t",
       R"(SELECT ALL STDDEV("a") AS "STDDEV of a", RUNSUM("a") AS "RUNSUM of a", COUNT(DISTINCT "a") AS "COUNT of a", LIST("c", ';') AS "LIST of c" FROM "t")"},
      {"SELECT t.a, u.y FROM t JOIN u ON t.a = u.a WHERE t.a > 1 AND u.k = 2",
       R"(SELECT ALL "t"."a" AS "a", "u"."y" AS "y" FROM "t" INNER JOIN "u" ON "t"."a" = "u"."a" WHERE "t"."a" > 1 AND "u"."k" = 2)"},
      {"SELECT a FROM u RIGHT OUTER JOIN t ON t.a = u.a",
       R"(SELECT ALL "a" AS "a" FROM "t" LEFT OUTER JOIN "u" ON "u"."a" = "t"."a")"},
      {"SELECT a FROM t WHERE a IN (SELECT k FROM v)",
       R"(SELECT ALL "a" AS "a" FROM "t" WHERE "a" IN (SELECT ALL "k" AS "k" FROM "v" ORDER BY "k"))"},
      {"SELECT a FROM t UNION SELECT k FROM v ORDER BY 1",
       R"(SELECT ALL "a" AS "a" FROM "t" UNION SELECT ALL "k" AS "k" FROM "v" ORDER BY 1)"},
      {"SELECT x.a FROM (SELECT a FROM t) AS x",
       R"(SELECT ALL "x"."a" AS "a" FROM (SELECT ALL "a" AS "a" FROM "t") AS "x")"},
      {"SELECT CAST(a AS VARCHAR(10)), c || 'x', e + INTERVAL '1' DAY, (e - e) DAY FROM t",
       R"(SELECT ALL CAST("a", VARCHAR(10)) AS "Expression", "c" + 'x' AS "Expression1", "e" + INTERVAL '1' DAY AS "Expression2", ("e" - "e") DAY AS "Expression3" FROM "t")"},
      {"SELECT CASE WHEN a = 1 THEN 'x' ELSE 'y' END FROM t",
       R"(SELECT ALL CASE  WHEN "a" = 1 THEN 'x' ELSE 'y' END AS "Expression" FROM "t")"},
      {"SELECT a, c FROM t GROUP BY a, c HAVING COUNT(*) > 1",
       R"(SELECT ALL "a" AS "a", "c" AS "c" FROM "t" GROUP BY "a", "c" HAVING COUNT(*) > 1)"},
      {"SELECT * FROM u", R"(SELECT ALL "a" AS "a", "k" AS "k", "y" AS "y" FROM "u")"},
      {"SELECT a FROM t WHERE a = ? AND c = ?", R"(SELECT ALL "a" AS "a" FROM "t" WHERE "a" = ? AND "c" = ?)"},
      {"INSERT INTO t (a, c) VALUES (?, 'x')", R"( INSERT INTO "t" ("a", "c") VALUES (?, 'x'))"},
      {"INSERT INTO u SELECT k, a, y FROM u",
       R"( INSERT INTO "u" ("a", "k", "y") SELECT ALL "k" AS "k", "a" AS "a", "y" AS "y" FROM "u")"},
      {"UPDATE t SET a = a + 1 WHERE b", R"( UPDATE "t" SET "a" = "a" + 1 WHERE "b" = TRUE)"},
      {"DELETE FROM t WHERE a = 1", R"( DELETE FROM "t" WHERE "a" = 1)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TValidateDouble first;
    const TOutcome compiled = Compile(first, c.Text);
    // A failed ASSERT ends the whole test, so the cases after this one do not run; the EXPECT
    // checks further down let the loop go on.
    ASSERT_TRUE(compiled.Ok) << compiled.Text;
    const std::u16string built = first.Build(first.Tokens(), false, false, false);
    EXPECT_EQ(U8(built), c.Built);
    // The second compilation gets its own double, because the tokens of the first are still needed
    // for the tree comparison below.
    TValidateDouble again;
    const TOutcome recompiled = Compile(again, U8(built));
    ASSERT_TRUE(recompiled.Ok) << recompiled.Text;
    EXPECT_TRUE(SameTokenTree(first.Tokens(), again.Tokens()))
        << PrintTokenTreeUtf8(first.Tokens()) << "\n" << PrintTokenTreeUtf8(again.Tokens());
    EXPECT_EQ(U8(again.Build(again.Tokens(), false, false, false)), U8(built));
  }
}

// With parameter values a validated statement shows the values its
// parameters hold, as literals of their validated types.
TEST(BuilderValidated, ParameterValuesOfValidatedParameters) {
  TValidateDouble expr;
  ASSERT_TRUE(Compile(expr, "SELECT a FROM t WHERE c = ? AND e > ?").Ok);
  const std::vector<TZQBExprToken*> params = DynamicParameters(expr.Tokens());
  // Stops here if the count differs, since the loop below indexes both parameters without checking
  // again.
  ASSERT_EQ(params.size(), 2u);
  // The first text holds a quote so that the builder has to double it in the literal: it's becomes
  // 'it''s'.
  const std::u16string texts[] = {u"it's", u"2024-02-29"};
  for (int i = 0; i < 2; ++i) {
    auto value = std::make_unique<TZQBContainedValue>(CharacterSetUnicode);
    // The value takes the type the validater gave the parameter before it receives its text. That
    // type is why the second value prints as DATE '2024-02-29' and not as a plain string.
    value->SetDataType(params[i]->DataType());
    value->SetAsString(texts[i]);
    // The token owns the value from here on; the builder reads it from there.
    params[i]->Value = std::move(value);
  }
  TZQBExprBuilder builder;
  builder.SetIncludeParameterValues(true);
  builder.BuildExpr(expr.Tokens());
  EXPECT_EQ(U8(builder.ExpressionLiteral()),
            R"(SELECT ALL "a" AS "a" FROM "t" WHERE "c" = 'it''s' AND "e" > DATE '2024-02-29')");
}
