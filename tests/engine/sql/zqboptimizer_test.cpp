// Filter normalization and the condition optimizer, run on compiled filter
// expressions whose owner is a double: it answers the table's figures and
// decides index use per condition from a table of column figures.
#include "engine/sql/zqboptimizer.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbparser.h"
#include "tests/engine/sql/sqltesthelpers.h"

namespace {

// The texts below need these options: CONTAINS conditions, qualified names such as `t.x`, and row
// values such as `(a, b) = (1, 2)`.
const TZQBParseOptions kFilter{poAllowContains, poAllowTableQualifier, poAllowRowValues};

// What the owner's index decision gives a condition on one column.
struct TIndexFigures {
  // In these tests 2 stands for a condition served wholly by an index, 1 for one served in part
  // and 0 for a row scan. A column listed in Indexes without a type of its own therefore counts as
  // fully indexed.
  int32_t Type = 2;
  int32_t Count = 0;
  int64_t Cost = 0;
  const char16_t* Name = u"";
  const char16_t* Hint = u"";
};

class TTestFilter : public TTestExpr {
 public:
  // The base receives the address of FParser before that member is constructed. Parsing therefore
  // has to wait for the constructor's body, where FParser exists.
  explicit TTestFilter(const std::string& Text) : TTestExpr(&FParser, kFilter) {
    SetExpression(U16(Text));
    Compile();
  }

  // A full scan costs RowSize times RowCount, here 4 * 1000 = 4000. Several expected costs below
  // follow from these two defaults.
  int64_t RowSize = 4;
  int64_t RowCount = 1000;
  // Index figures by the name of the condition's (first) column.
  std::map<std::u16string, TIndexFigures> Indexes;
  std::vector<const TZQBExprToken*> Asked;

  int64_t GetRowSize() override { return RowSize; }
  int64_t GetRowCount() override { return RowCount; }
  std::u16string GetScanTableName() override { return u"Customers"; }
  void OptimizeCondition(TZQBExprToken* Token) override {
    // The condition is recorded before any early return, so Asked also lists conditions that have
    // no index figures.
    Asked.push_back(Token);
    // A binary condition is looked up by its left operand, and other conditions, such as LIKE, IN
    // or BETWEEN, by their first argument. If neither gives a column listed in Indexes, the token
    // is left untouched and the condition remains a row scan.
    const TZQBExprToken* column = Token->TokenType == ttBINARY ? Token->LeftToken()
                                  : Token->NumArguments() > 0  ? Token->Argument(0)
                                                               : nullptr;
    if (column == nullptr) return;
    auto found = Indexes.find(column->Name);
    if (found == Indexes.end()) return;
    const TIndexFigures& f = found->second;
    Token->OptimizeType = f.Type;
    Token->OptimizeCount = f.Count;
    Token->OptimizeCost = f.Cost;
    Token->OptimizeName = f.Name;
    Token->OptimizeHintName = f.Hint;
    Token->OptimizeNumber = 1;
  }

  std::string Printed() const { return PrintTokenTreeUtf8(Tokens()); }

 private:
  TZQBExprParser FParser;
};

// Expected trees are made by the same parser from condition text, so the tests compare tree with
// tree and need no printed node form written out by hand.
std::string PrintedCondition(const std::string& Text) { return TTestFilter(Text).Printed(); }

}  // namespace

// ---- Normalize -------------------------------------------------------------------------

TEST(Optimizer, NormalizeTrees) {
  // Constants move to the right and the comparison is mirrored, so `5 < Name` becomes `Name > 5`.
  // NOT is pushed down to the comparisons: in `NOT (a = 1 AND NOT 2 > b)` the AND turns into OR,
  // `a = 1` into `a <> 1`, and the two NOTs around `2 > b` cancel, leaving `b < 2`. A pattern of
  // stars alone matches every value except NULL, hence IS NOT NULL, or IS NULL when negated.
  struct TCase {
    const char* Text;
    // True keeps a trailing star as part of the constant; with false, `'Sm*'` is turned into a
    // prefix comparison, as the next test shows.
    bool NoPartialMatch;
    const char* Expected;  // as a condition text
  };
  const TCase cases[] = {
      {"5 < Name", false, "Name > 5"},
      {"5 = a AND 'x' <= b", false, "a = 5 AND b >= 'x'"},
      {"a + 1 > b", false, "a + 1 > b"},
      {"NOT (a = 1)", false, "(a <> 1)"},
      {"NOT (a = 1 AND NOT 2 > b)", false, "(a <> 1 OR b < 2)"},
      {"Name = 'a*b*'", false, "Name = 'a*b*'"},
      {"Name = 'Sm*'", true, "Name = 'Sm*'"},
      {"Name = '*'", false, "Name IS NOT NULL"},
      {"'**' = Name", false, "Name IS NOT NULL"},
      {"Name <> '*'", false, "Name IS NULL"},
      {"NOT (Name = '*')", false, "(Name IS NULL)"},
  };
  for (const TCase& c : cases) {
    TTestFilter filter(c.Text);
    Normalize(filter, true, c.NoPartialMatch);
    EXPECT_EQ(filter.Printed(), PrintedCondition(c.Expected)) << c.Text;
    // Removing a NOT can lift a lower node to the root, and its link to the former parent has to
    // be cleared then.
    EXPECT_EQ(filter.Tokens()->UpperToken, nullptr) << c.Text;
  }
}

// The star is cut from the constant and the number of characters left to compare goes into
// PartialLength, so `'Sm*'` becomes `Sm` with length 2. The operator remains toEQ, which makes
// PartialLength the only mark that tells this node from a plain equality.
TEST(Optimizer, NormalizePrefixComparison) {
  TTestFilter filter("Name = 'Sm*'");
  Normalize(filter, true, false);
  const TZQBExprToken* root = filter.Tokens();
  ASSERT_EQ(root->TokenType, ttBINARY);
  EXPECT_EQ(root->TokenOperator, toEQ);
  EXPECT_EQ(root->PartialLength, 2);
  EXPECT_EQ(U8(root->RightToken()->TokenConstant), "Sm");
  EXPECT_TRUE(root->LeftToken()->IgnoreCase());
  // A second pass leaves the prefix comparison alone.
  Normalize(filter, true, false);
  EXPECT_EQ(root->PartialLength, 2);
  EXPECT_EQ(U8(root->RightToken()->TokenConstant), "Sm");
}

// The second argument of Normalize asks for the ignore-case flag on columns compared with text,
// including the first argument of LIKE; `Age > 5` is numeric and gets none. Passing false adds no
// flag but does not clear one either.
TEST(Optimizer, NormalizeCaseFlags) {
  TTestFilter exact("Name = 'Sm'");
  Normalize(exact, false, false);
  EXPECT_FALSE(exact.Tokens()->LeftToken()->IgnoreCase());
  TTestFilter pattern("Name = 'a*b*'");
  Normalize(pattern, true, false);
  EXPECT_TRUE(pattern.Tokens()->LeftToken()->IgnoreCase());
  EXPECT_EQ(pattern.Tokens()->PartialLength, 0);
  TTestFilter like("Name LIKE 'x%' OR Age > 5");
  Normalize(like, true, false);
  EXPECT_TRUE(like.Tokens()->LeftToken()->Argument(0)->IgnoreCase());
  EXPECT_FALSE(like.Tokens()->RightToken()->LeftToken()->IgnoreCase());
  // A flag set already stays set.
  TTestFilter set("Name = 'x'");
  set.Tokens()->LeftToken()->SetIgnoreCase(true);
  Normalize(set, false, false);
  EXPECT_TRUE(set.Tokens()->LeftToken()->IgnoreCase());
}

// Each of the four calls has to cope with an expression that has no tree. Asked staying empty
// shows that Optimize did not compile the filter by itself.
TEST(Optimizer, UncompiledExpressionsAreLeftAlone) {
  TTestFilter filter("5 < Name");
  filter.Indexes[u"Name"] = {2, 10, 40, u"IdxName"};
  filter.Decompile();
  Normalize(filter, true, false);
  SetupLinkedColumns(filter, nullptr);
  ResetBitmaps(filter);
  Optimize(filter);
  EXPECT_TRUE(filter.Asked.empty());
}

// Columns whose SourceToken is the given table are plain references, and those of other tables
// become linked ones. The change works both ways, so one tree can be set up for `t`, then for `b`,
// and a null table makes the references plain again. The column inside `f(b.y)` checks that
// function arguments are visited too.
TEST(Optimizer, SetupLinkedColumns) {
  TTestFilter filter("t.x = b.x AND f(b.y)");
  TZQBExprToken t;
  TZQBExprToken b;
  TZQBExprToken* tx = filter.Tokens()->LeftToken()->LeftToken();
  TZQBExprToken* bx = filter.Tokens()->LeftToken()->RightToken();
  TZQBExprToken* by = filter.Tokens()->RightToken()->Argument(0);
  tx->SourceToken = &t;
  bx->SourceToken = &b;
  by->SourceToken = &b;
  SetupLinkedColumns(filter, &t);
  EXPECT_EQ(tx->TokenType, ttCOLUMNREF);
  EXPECT_EQ(bx->TokenType, ttLINKEDCOLUMNREF);
  EXPECT_EQ(by->TokenType, ttLINKEDCOLUMNREF);
  SetupLinkedColumns(filter, &b);
  EXPECT_EQ(tx->TokenType, ttLINKEDCOLUMNREF);
  EXPECT_EQ(bx->TokenType, ttCOLUMNREF);
  EXPECT_EQ(by->TokenType, ttCOLUMNREF);
  SetupLinkedColumns(filter, nullptr);
  EXPECT_EQ(tx->TokenType, ttCOLUMNREF);
  EXPECT_EQ(bx->TokenType, ttCOLUMNREF);
}

TEST(Optimizer, ResetBitmapsFreesEveryBitmap) {
  TTestFilter filter("a = 1 AND NOT b IN (1, 2)");
  // The nodes are the root, a comparison, its constant and an argument of the IN below the NOT, so
  // a walk that skips operands, arguments or the child of a NOT would leave a bitmap behind.
  std::vector<TZQBExprToken*> nodes = {filter.Tokens(), filter.Tokens()->LeftToken(),
                                       filter.Tokens()->LeftToken()->RightToken(),
                                       filter.Tokens()->RightToken()->LeftToken()->Argument(2)};
  for (TZQBExprToken* n : nodes) EXPECT_TRUE(n->CheckBitmap());
  ResetBitmaps(filter);
  for (TZQBExprToken* n : nodes) EXPECT_EQ(n->Bitmap(), nullptr);
}

// ---- Optimize ----------------------------------------------------------------------------

TEST(Optimizer, IndexThresholdDropsToARowScan) {
  // With 1000 rows and a threshold of 0.75, a count of 800 is above the limit and falls back to a
  // scan, while 750 is exactly at the limit and keeps its index.
  for (int32_t count : {800, 750}) {
    TTestFilter filter("a = 1");
    filter.SetCostOptimization(true);
    filter.SetNoIndexThreshhold(0.75);
    filter.Indexes[u"a"] = {2, count, 10, u"IdxA", u"h"};
    Optimize(filter);
    const TZQBExprToken* root = filter.Tokens();
    if (count == 800) {
      EXPECT_EQ(root->OptimizeType, 0);
      // The type decided before the fallback is kept in LastOptimizeType, while the other fields
      // are overwritten with the figures of the scan: 1000 rows at a cost of 1000 * 4 = 4000, the
      // table's name, no hint and number -1.
      EXPECT_EQ(root->LastOptimizeType, 2);
      EXPECT_EQ(root->OptimizeCount, 1000);
      EXPECT_EQ(root->OptimizeCost, 4000);
      EXPECT_EQ(U8(root->OptimizeName), "Customers");
      EXPECT_EQ(U8(root->OptimizeHintName), "");
      EXPECT_EQ(root->OptimizeNumber, -1);
    } else {
      EXPECT_EQ(root->OptimizeType, 2);
      EXPECT_EQ(root->LastOptimizeType, 0);
      EXPECT_EQ(root->OptimizeCount, 750);
      EXPECT_EQ(U8(root->OptimizeName), "IdxA");
    }
  }
}

TEST(Optimizer, CheapIndexConditionMakesTheOtherAScanOfItsRows) {
  TTestFilter filter("a = 1 AND b = 2");
  filter.SetCostOptimization(true);
  // A threshold of 1 keeps the row counts from ruling out either index, so costs alone decide.
  filter.SetNoIndexThreshhold(1);
  filter.Indexes[u"a"] = {2, 5, 10, u"IdxA"};
  filter.Indexes[u"b"] = {2, 50, 100, u"IdxB"};
  Optimize(filter);
  const TZQBExprToken* root = filter.Tokens();
  const TZQBExprToken* b = root->RightToken();
  EXPECT_EQ(U8(root->LeftToken()->LeftToken()->Name), "a");
  // Reading b through its index costs 100, but checking it on the 5 rows that a leaves costs only
  // 5 * 4 = 20. It becomes a scan of those rows, and the AND costs 10 + 20 = 30. One indexed side
  // and one scanned side combine to type 1, with no common index name.
  EXPECT_EQ(b->OptimizeType, 0);
  EXPECT_EQ(b->LastOptimizeType, 2);
  EXPECT_EQ(b->OptimizeCount, 5);
  EXPECT_EQ(b->OptimizeCost, 20);
  EXPECT_EQ(U8(b->OptimizeName), "Customers");
  EXPECT_EQ(root->OptimizeCount, 5);
  EXPECT_EQ(root->OptimizeCost, 30);
  EXPECT_EQ(root->OptimizeType, 1);
  EXPECT_EQ(U8(root->OptimizeName), "");
}

// The same two conditions written the other way round: a, at cost 10, changes places with b, so b
// is again the side reduced to a scan.
TEST(Optimizer, CheapConditionMovesFirst) {
  TTestFilter filter("b = 2 AND a = 1");
  filter.SetCostOptimization(true);
  filter.SetNoIndexThreshhold(1);
  filter.Indexes[u"a"] = {2, 5, 10, u"IdxA"};
  filter.Indexes[u"b"] = {2, 50, 100, u"IdxB"};
  Optimize(filter);
  EXPECT_EQ(filter.Printed(), PrintedCondition("a = 1 AND b = 2"));
  EXPECT_EQ(filter.Tokens()->RightToken()->OptimizeType, 0);
  EXPECT_EQ(filter.Tokens()->OptimizeCount, 5);
}

// The costs are a 10, c 50 and b 100. Condition a leaves the inner AND for the left side of the
// root, and c moves down to its place beside b, giving `a AND (c AND b)`. The UpperToken checks
// matter because every node that moves also needs its parent link updated.
TEST(Optimizer, BestConditionOfAChainMovesToTheShallowestLeftPlace) {
  TTestFilter filter("c = 3 AND (b = 2 AND a = 1)");
  filter.Indexes[u"a"] = {2, 5, 10, u"IdxA"};
  filter.Indexes[u"b"] = {2, 50, 100, u"IdxB"};
  filter.Indexes[u"c"] = {2, 20, 50, u"IdxC"};
  filter.SetCostOptimization(true);
  filter.SetNoIndexThreshhold(1);
  Optimize(filter);
  const TZQBExprToken* root = filter.Tokens();
  EXPECT_EQ(U8(root->LeftToken()->LeftToken()->Name), "a");
  const TZQBExprToken* rest = root->RightToken();
  EXPECT_EQ(U8(rest->LeftToken()->LeftToken()->Name), "c");
  EXPECT_EQ(U8(rest->RightToken()->LeftToken()->Name), "b");
  EXPECT_EQ(rest->UpperToken, root);
  EXPECT_EQ(root->LeftToken()->UpperToken, root);
}

// Equal figures are enough for a swap, so the written order comes out reversed. A pass that went
// on swapping equal neighbours until nothing changed would not end.
TEST(Optimizer, EqualConditionsChangePlacesOnce) {
  TTestFilter filter("a = 1 AND b = 2");
  filter.Indexes[u"a"] = {2, 5, 10, u"Idx"};
  filter.Indexes[u"b"] = {2, 5, 10, u"Idx"};
  Optimize(filter);
  EXPECT_EQ(filter.Printed(), PrintedCondition("b = 2 AND a = 1"));
}

TEST(Optimizer, AndOrCombineTypesNamesAndHints) {
  // Both sides use the same index with the same hint, so the AND keeps type 2 and the hint stays
  // `h1` and is not joined to `h1,h1`.
  TTestFilter same("a = 1 AND a = 2");
  same.Indexes[u"a"] = {2, 5, 10, u"IdxA", u"h1"};
  Optimize(same);
  EXPECT_EQ(same.Tokens()->OptimizeType, 2);
  EXPECT_EQ(U8(same.Tokens()->OptimizeName), "IdxA");
  EXPECT_EQ(U8(same.Tokens()->OptimizeHintName), "h1");

  // One index serving both sides: the hints are joined, an empty one adds nothing.
  TTestFilter hints("a = 1 OR b = 2 OR c = 3");
  hints.Indexes[u"a"] = {2, 5, 10, u"IdxABC", u"h1"};
  // This name differs from the others only in case and still counts as the same index.
  hints.Indexes[u"b"] = {2, 5, 10, u"idxabc", u"h2"};
  hints.Indexes[u"c"] = {2, 5, 10, u"IdxABC", u""};
  Optimize(hints);
  EXPECT_EQ(U8(hints.Tokens()->LeftToken()->OptimizeHintName), "h1,h2");
  EXPECT_EQ(U8(hints.Tokens()->OptimizeHintName), "h1,h2");
  EXPECT_EQ(U8(hints.Tokens()->OptimizeName), "IdxABC");
  EXPECT_EQ(hints.Tokens()->OptimizeType, 2);

  // No figures exist for b, so that side reads the whole table. An OR then gains nothing from the
  // index on a, and the result is a scan without an index name.
  TTestFilter mixed("a = 1 OR b = 2");
  mixed.Indexes[u"a"] = {2, 5, 10, u"IdxA"};
  Optimize(mixed);
  EXPECT_EQ(mixed.Tokens()->OptimizeType, 0);
  EXPECT_EQ(U8(mixed.Tokens()->OptimizeName), "");

  // A CONTAINS side is the exception: its index still counts when the other side of the OR is
  // scanned, so the result is 1 and not 0.
  TTestFilter contains("a CONTAINS 'x' OR b = 2");
  contains.Indexes[u"a"] = {2, 5, 10, u"TextA"};
  Optimize(contains);
  EXPECT_EQ(contains.Tokens()->OptimizeType, 1);
}

TEST(Optimizer, WhichConditionsAreOfferedToTheOwner) {
  // A condition is offered if its column stands first and no further column appears among the
  // other operands: `a IN (1, 2)` is offered, `a IN (1, b)` is not. Arithmetic on the column also
  // rules it out.
  struct TCase {
    const char* Text;
    bool Offered;
  };
  const TCase cases[] = {
      {"a = 1", true},
      {"1 = a", false},  // Optimize does not normalize
      {"a = b", false},
      {"a + 1 = 2", false},
      {"(a, b) = (1, 2)", true},
      {"a BETWEEN 1 AND 2", true},
      {"a BETWEEN b AND 2", false},
      {"a IN (1, 2)", true},
      {"a IN (1, b)", false},
      {"a IS NULL", true},
      {"a LIKE 'x%'", true},
      {"a CONTAINS b", false},
      {"a CONTAINS 'x'", true},
      {"f(a)", true},
      {"NOT a", true},
      {"1 = 1", true},
  };
  for (const TCase& c : cases) {
    TTestFilter filter(c.Text);
    Optimize(filter);
    // Comparing with the root leaves out cases where only a node below it was offered, and the
    // test for an empty list has to come first because front() needs an element.
    const bool offered = !filter.Asked.empty() && filter.Asked.front() == filter.Tokens();
    EXPECT_EQ(offered, c.Offered) << c.Text;
    EXPECT_EQ(U8(filter.Tokens()->OptimizeName), "Customers") << c.Text;
    EXPECT_EQ(filter.Tokens()->OptimizeNumber, -1) << c.Text;
  }
}

TEST(Optimizer, RowScanFiguresWithCostOptimization) {
  TTestFilter filter("a + 1 = 2");
  filter.SetCostOptimization(true);
  filter.RowSize = 100;
  filter.RowCount = 3000000000;  // beyond a 32-bit count: clamped
  Optimize(filter);
  // The count is clamped to the largest 32-bit value first and the cost is computed from the
  // clamped count, in 64 bits: 2147483647 * 100 = 214748364700.
  EXPECT_EQ(filter.Tokens()->OptimizeCount, 2147483647);
  EXPECT_EQ(filter.Tokens()->OptimizeCost, int64_t{2147483647} * 100);
}

TEST(Optimizer, CombineOptimizeTypes) {
  EXPECT_EQ(CombineAndOptimizeType(2, 2), 2);
  EXPECT_EQ(CombineAndOptimizeType(2, 0), 1);
  EXPECT_EQ(CombineAndOptimizeType(0, 0), 0);
  // Each flag belongs to the type before it. An index on one side and a scan on the other give 0,
  // unless the indexed side is flagged, as for CONTAINS, which gives 1 in either order. The last
  // case shows that a flag does not help a type 1 beside an unflagged 2.
  EXPECT_EQ(CombineOrOptimizeType(2, false, 0, false), 0);
  EXPECT_EQ(CombineOrOptimizeType(2, true, 0, false), 1);
  EXPECT_EQ(CombineOrOptimizeType(0, false, 2, true), 1);
  EXPECT_EQ(CombineOrOptimizeType(1, false, 1, false), 1);
  EXPECT_EQ(CombineOrOptimizeType(1, true, 2, false), 0);
}
