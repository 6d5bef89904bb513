// Filter expressions: what the optimisation leaves on a cursor filter's
// condition tokens (level, index, TokenID, prefix length, hint, count and
// cost) over one table of cases, the no-index threshold's strict bound, and
// the compile errors that name the "filter expression". The cursor world's
// Goods table of 128 rows:
//
//   Goods  ID INTEGER primary key, Name VARCHAR(20), Price INTEGER,
//          Loc VARCHAR(20) on a locale collation, Note VARCHAR(20)
//     ByPriceName (Price, Name), ByPrice (Price), ByName (Name),
//     ByName2 (Name), ByLoc (Loc), ByNameCI (Name ignoring case); Note has
//     no index.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/local/cursors/zqbfilterexpr.h"
#include "engine/local/cursors/zqblocalfilter.h"
#include "engine/sql/zqboptimizer.h"
#include "tests/engine/local/cursors/zqbcursorworld.h"

namespace zqbfilterexpr_test {

namespace {

using namespace zqbcursortest;

// SetUp inserts IDs 1 to kRows, and the figure checks use the same constant as the count of a full
// row scan. A power of two lets the threshold test divide by it without rounding.
constexpr int32_t kRows = 128;
constexpr int32_t kLocale = 1033;

// Tests get raw token pointers that belong to the fixture's current Filter. A further call to
// Optimized replaces that Filter, so tokens from an earlier call must not be read afterwards.
class FilterExpressions : public TCursorWorld {
 protected:
  void SetUp() override {
    TZQBBaseTable* goods = Session().World.CreateTable(
        "CREATE TABLE \"Goods\" (ID INTEGER, Name VARCHAR(20), Price INTEGER, Loc VARCHAR(20), "
        "Note VARCHAR(20), CONSTRAINT pk_goods PRIMARY KEY (ID))");
    // People, built in the same session, already has lock slot 3.
    goods->SetLockSlot(4);
    goods->Columns()->FindColumn(u"Loc", true)->SetCollation(kLocale);
    // The order of creation matters to the tests. ByPriceName comes before ByPrice, so a choice of
    // ByPrice shows that the smaller key won and not the first index; ByName and ByName2 have
    // equal keys, so there the first must win.
    TCursorSession::AddIndex(goods, u"ByPriceName", {u"Price", u"Name"}, 0);
    TCursorSession::AddIndex(goods, u"ByPrice", {u"Price"}, 0);
    TCursorSession::AddIndex(goods, u"ByName", {u"Name"}, 0);
    TCursorSession::AddIndex(goods, u"ByName2", {u"Name"}, 0);
    TCursorSession::AddIndex(goods, u"ByLoc", {u"Loc"}, kLocale);
    TCursorSession::AddIndex(goods, u"ByNameCI", {u"Name"}, 1 << CollationIgnoreCaseBit);
    Cursor = Session().Cursor(u"Goods", true);
    TRow row(Cursor.get());
    for (int32_t i = 1; i <= kRows; ++i) {
      Cursor->InitializeRow(row.get());
      row[u"ID"]->SetAsInteger(i);
      // Names starting with xy are the 16 rows whose ID divides by 8 (xy8, xy16 up to xy128); the
      // other 112 start with ab, as ab5 does.
      row[u"Name"]->SetAsString((i % 8 == 0 ? u"xy" : u"ab") + IntToString(i));
      row[u"Price"]->SetAsInteger(i);
      row[u"Loc"]->SetAsString(u"loc" + IntToString(i));
      row[u"Note"]->SetAsString(u"n" + IntToString(i));
      ASSERT_TRUE(Cursor->Insert(row.get()));
    }
  }
  // Releases in reverse order of creation: the filter was built on the cursor, and the cursor came
  // from a session that the base class then clears.
  void TearDown() override {
    Filter.reset();
    Cursor.reset();
    TCursorWorld::TearDown();
  }

  // A cursor filter's expression: compiled, normalised and optimised as the
  // cursor does it.
  TZQBFilterExpr* Optimized(const std::u16string& Condition, bool NoPartialMatch = false,
                            double Threshold = 2.0, bool CaseInsensitiveMatch = false,
                            TZQBLocalCursor* On = nullptr) {
    // A null On means the Goods cursor.
    Filter = std::make_unique<TZQBExprFilter>(On != nullptr ? On : Cursor.get(), &Context);
    TZQBFilterExpr* expr = Filter->Expr();
    expr->SetExpression(Condition);
    expr->Compile();
    expr->SetCostOptimization(true);
    // The default of 2.0 gives a limit of 256 for 128 rows, more than a condition can match, so an
    // index condition is demoted only when a test passes a lower threshold.
    expr->SetNoIndexThreshhold(Threshold);
    // Normalize takes the two flags in the opposite order to this helper's parameters.
    Normalize(*expr, CaseInsensitiveMatch, NoPartialMatch);
    expr->Optimize();
    return expr;
  }
  // Looks the number up in the Goods cursor's indexes, so it doesn't suit tokens optimised on
  // another cursor; the Items test compares OptimizeName instead.
  std::u16string IndexName(int32_t Number) {
    return Number < 0 ? u"" : Cursor->Indexes()->GetIndex(Number)->Name();
  }

  TZQBEvaluatorContext Context;
  std::unique_ptr<TZQBLocalCursor> Cursor;
  std::unique_ptr<TZQBExprFilter> Filter;
};

struct TOptimizeCase {
  const char16_t* Condition;
  bool NoPartialMatch;
  int32_t Level;              // OptimizeType of the condition token
  const char16_t* Index;      // the index it uses, "" for a row scan
  int32_t TokenID;            // -1: not looked at
  // For 'xy*' the trailing star is dropped from the constant and 2, the length of xy, is kept
  // here. With NoPartialMatch the star stays in the constant and the length is 0.
  int32_t PartialLength;
  const char16_t* Constant;   // the comparison's constant after Normalize, or nil
  const char16_t* Hint;       // OptimizeHintName
};

TEST_F(FilterExpressions, EachConditionGetsItsLevelIndexAndFigures) {
  const TOptimizeCase cases[] = {
      {u"Name LIKE 'xy%'", false, 2, u"ByName", 1, 0, nullptr, u""},
      {u"Name LIKE 'xy'", false, 2, u"ByName", 1, 0, nullptr, u""},
      {u"Name LIKE 'x_z%'", false, 2, u"ByName", 0, 0, nullptr, u""},
      {u"Name LIKE '%yz'", false, 2, u"ByName", 0, 0, nullptr, u""},
      {u"Loc LIKE 'lo%'", false, 2, u"ByLoc", 0, 0, nullptr, u""},
      {u"Name NOT LIKE 'xy%'", false, 2, u"ByName", 1, 0, nullptr, u""},
      {u"Name = 'xy*'", false, 2, u"ByName", -1, 2, u"xy", u""},
      {u"Name = 'xy*'", true, 2, u"ByName", -1, 0, u"xy*", u""},
      // Of two indexes led by Price the smaller key wins; of equal keys the
      // first.
      {u"Price > 10", false, 2, u"ByPrice", -1, 0, nullptr, u""},
      {u"Name = 'ab5'", false, 2, u"ByName", -1, 0, nullptr, u""},
      {u"Price BETWEEN 3 AND 9", false, 2, u"ByPrice", -1, 0, nullptr, u""},
      {u"Price IN (1, 2, 3)", false, 2, u"ByPrice", -1, 0, nullptr, u""},
      {u"Price IS NULL", false, 2, u"ByPrice", -1, 0, nullptr, u""},
      {u"Note = 'n1'", false, 0, u"", -1, 0, nullptr, u"\"Note\""},
      {u"Note IS NOT NULL", false, 0, u"", -1, 0, nullptr, u"\"Note\""},
  };
  for (const TOptimizeCase& c : cases) {
    SCOPED_TRACE(zqbtabletest::U8(c.Condition));
    TZQBExprToken* t = Optimized(c.Condition, c.NoPartialMatch)->Tokens();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->OptimizeType, c.Level);
    EXPECT_EQ(Filter->OptimizeType(), c.Level) << "the filter takes the root's level";
    EXPECT_EQ(IndexName(t->OptimizeNumber), c.Index);
    // A row scan carries the bare table name, an index condition the table and index joined by a
    // dot.
    EXPECT_EQ(t->OptimizeName, c.Index[0] == 0 ? u"Goods" : u"Goods." + std::u16string(c.Index));
    if (c.TokenID >= 0) {
      EXPECT_EQ(t->TokenID, c.TokenID);
    }
    EXPECT_EQ(t->PartialLength, c.PartialLength);
    if (c.Constant != nullptr) {
      EXPECT_EQ(t->RightToken()->TokenConstant, c.Constant);
    }
    EXPECT_EQ(t->OptimizeHintName, c.Hint);
    if (c.Level == 2) {
      // Index counts are checked only against their bounds, so the cases don't depend on the exact
      // estimate. A row scan has exact figures: no index and all 128 rows.
      EXPECT_GE(t->OptimizeCount, 0);
      EXPECT_LE(t->OptimizeCount, kRows);
      EXPECT_GT(t->OptimizeCost, 0);
    } else {
      EXPECT_EQ(t->OptimizeNumber, -1);
      EXPECT_EQ(t->OptimizeCount, kRows);
    }
  }
}

TEST_F(FilterExpressions, AFalseConstantUnderAnAndCostsNothingAndScansNoIndex) {
  // The constant is written on the right on purpose: finding it as the left token below shows that
  // the sides were reordered.
  TZQBExprToken* root = Optimized(u"Price > 10 AND 1 = 0")->Tokens();
  ASSERT_EQ(root->TokenOperator, toAND);
  EXPECT_EQ(root->OptimizeCost, 0);
  EXPECT_EQ(root->OptimizeCount, 0);
  // The constant side comes first; the Price side scans the rows it left
  // (none) instead of its index.
  TZQBExprToken* constant = root->LeftToken();
  TZQBExprToken* price = root->RightToken();
  EXPECT_FALSE(constant->ContainsColumnRef());
  EXPECT_EQ(constant->OptimizeCost, 0);
  EXPECT_EQ(price->OptimizeType, 0);
  // LastOptimizeType keeps the level from before the demotion, which shows that the index was
  // considered first.
  EXPECT_EQ(price->LastOptimizeType, 2);
  EXPECT_EQ(price->OptimizeCost, 0);
  EXPECT_EQ(root->OptimizeType, 0);
  // A True constant keeps the row-scan figures.
  root = Optimized(u"Price > 10 AND 1 = 1")->Tokens();
  EXPECT_GT(root->OptimizeCost, 0);
}

TEST_F(FilterExpressions, AnIndexConditionIsDemotedOnlyAboveRowsTimesTheThreshold) {
  // The count is copied out before the next call frees its token. The thresholds are derived from
  // it, so the test holds whatever the estimate is. If it were 89, 89/128 would give a limit of 89
  // and keep the index, while 88/128 would give 88 and demote it.
  const int32_t count = Optimized(u"Price >= 40")->Tokens()->OptimizeCount;
  // With a count of 1 the second threshold below would be zero.
  ASSERT_GT(count, 1);
  // 128 rows: count / 128 is exact, so rows x threshold is exactly count.
  TZQBExprToken* t = Optimized(u"Price >= 40", false, count / double(kRows))->Tokens();
  EXPECT_EQ(t->OptimizeType, 2) << "equal to rows x threshold stays";
  EXPECT_EQ(IndexName(t->OptimizeNumber), u"ByPrice");
  t = Optimized(u"Price >= 40", false, (count - 1) / double(kRows))->Tokens();
  EXPECT_EQ(t->OptimizeType, 0);
  EXPECT_EQ(t->LastOptimizeType, 2);
  EXPECT_EQ(t->OptimizeNumber, -1);
  EXPECT_EQ(t->OptimizeName, u"Goods");
  // The hint stays empty because a usable index exists; conditions on Note, which has none, name
  // their column here.
  EXPECT_EQ(t->OptimizeHintName, u"");
  EXPECT_EQ(t->OptimizeCount, kRows);
}

TEST_F(FilterExpressions, ACaseInsensitiveMatchUsesOnlyAnIndexThatIgnoresCase) {
  TZQBExprToken* t = Optimized(u"Name = 'AB5'", false, 2.0, true)->Tokens();
  EXPECT_TRUE(t->LeftToken()->IgnoreCase());
  EXPECT_EQ(t->OptimizeType, 2);
  // ByName was created earlier but is passed over, as its collation lacks the ignore-case bit.
  EXPECT_EQ(t->OptimizeName, u"Goods.ByNameCI");
  t = Optimized(u"Name = 'AB5'")->Tokens();
  EXPECT_EQ(t->OptimizeName, u"Goods.ByName") << "a case-sensitive match";
  // ByLoc does not ignore case.
  t = Optimized(u"Loc = 'LOC5'", false, 2.0, true)->Tokens();
  EXPECT_EQ(t->OptimizeType, 0);
  EXPECT_EQ(t->OptimizeNumber, -1);
  // An index that can't serve the match gives the same hint as having no index.
  EXPECT_EQ(t->OptimizeHintName, u"\"Loc\"");
}

TEST_F(FilterExpressions, ContainsConditionsSeekTheirWordsUnlessAWordHasAnInnerWildcard) {
  // Items: Notes has the text index tx_notes.
  std::unique_ptr<TZQBLocalCursor> items = Session().Cursor(u"Items", true);
  struct {
    const char16_t* Condition;
    int32_t TokenID;
  } cases[] = {{u"Notes CONTAINS 'red green'", 1},
               {u"Notes CONTAINS 'gr*'", 1},
               {u"Notes CONTAINS 'g*n'", 0},
               {u"Notes DOES NOT CONTAIN 'red'", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(zqbtabletest::U8(c.Condition));
    TZQBExprToken* t = Optimized(c.Condition, false, 2.0, false, items.get())->Tokens();
    EXPECT_EQ(t->OptimizeType, 2);
    EXPECT_EQ(t->OptimizeName, u"Items.tx_notes");
    EXPECT_EQ(t->TokenID, c.TokenID);
  }
  // Filter outlives the local items cursor it was built on, so it must go before items is
  // destroyed at the end of this scope.
  Filter.reset();
}

TEST_F(FilterExpressions, WithoutCostsOnlyTheLevelsAndIndexesAreSet) {
  // Built by hand because Optimized turns cost optimisation on.
  Filter = std::make_unique<TZQBExprFilter>(Cursor.get(), &Context);
  TZQBFilterExpr* expr = Filter->Expr();
  expr->SetExpression(u"Name LIKE 'xy%' AND Note = 'n1'");
  expr->Compile();
  Normalize(*expr, false, false);
  expr->Optimize();
  TZQBExprToken* root = expr->Tokens();
  // One side uses an index (2) and the Note side needs a row scan (0), which leaves the AND at the
  // level in between.
  EXPECT_EQ(root->OptimizeType, 1);
  EXPECT_EQ(Filter->OptimizeType(), 1);
  // The AND's sides may have been reordered, so the LIKE is looked for on both.
  TZQBExprToken* like = root->LeftToken()->TokenOperator == toLIKE ? root->LeftToken()
                                                                    : root->RightToken();
  EXPECT_EQ(like->OptimizeType, 2);
  // With costs on, the same pattern gets 1 in the table of cases above.
  EXPECT_EQ(like->TokenID, 0) << "a whole-index match without costs";
  EXPECT_EQ(like->OptimizeCount, 0);
}

TEST_F(FilterExpressions, CompileErrorsNameTheFilterExpression) {
  Filter = std::make_unique<TZQBExprFilter>(Cursor.get(), &Context);
  TZQBFilterExpr* expr = Filter->Expr();
  EXPECT_EQ(expr->TypeName(), u"filter expression");
  // City is a column of People, not of Goods, and its comparison also lacks a right side; Nope is
  // an unknown column; the last text stops after the operator.
  for (const char16_t* text : {u"\"City\" = ", u"Nope = 1", u"Price >"}) {
    SCOPED_TRACE(zqbtabletest::U8(text));
    expr->SetExpression(text);
    try {
      expr->Compile();
      FAIL() << "compiled";
    } catch (const EZQBException& e) {
      EXPECT_EQ(e.ErrorCode(), 700);
      // Searching backwards from position 0 can match only at the start, so this is a prefix test;
      // the text after "line" is left open.
      EXPECT_EQ(e.ErrorMsg().rfind(u"An error was found in the filter expression at line ", 0), 0u)
          << zqbtabletest::U8(e.ErrorMsg());
    }
    EXPECT_FALSE(expr->Compiled());
  }
  // A changed text decompiles without marking the table modified.
  expr->SetExpression(u"Price > 1");
  expr->Compile();
  ASSERT_TRUE(expr->Compiled());
  expr->SetExpression(u"Price > 2");
  EXPECT_FALSE(expr->Compiled());
}

TEST_F(FilterExpressions, AQueryFilterExpressionKeepsTheQuerysTokens) {
  TZQBQueryFilter filter(Cursor.get(), &Context);
  // The cast gives null if the filter built another kind of expression, which the assertion
  // catches before it is used.
  auto* expr = dynamic_cast<TZQBQueryFilterExpr*>(filter.Expr());
  ASSERT_NE(expr, nullptr);
  EXPECT_FALSE(expr->CopyTokens());
  EXPECT_FALSE(expr->OwnsTokens());
  expr->SetCopyTokens(true);
  // Ownership follows copying: an expression that shares the query's tokens doesn't own them, one
  // that copies them does.
  EXPECT_TRUE(expr->OwnsTokens());
}

}  // namespace

}  // namespace zqbfilterexpr_test
