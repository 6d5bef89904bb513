// Filter navigators: every condition's rows against a brute-force count over
// the Vals rows, once on the column with an ascending index, once with a
// descending index and once without an index; the estimates; the row scan
// that lets another process write while it runs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/foundation/zqbconv.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbindexpage.h"
#include "tests/engine/local/cursors/zqbfilterworld.h"
#include "tests/support/zqbforkedchild.h"

namespace {

using namespace zqbfiltertest;

using TMatch = std::function<bool(const TVals&)>;

// One condition: "{c}" stands for the column of a family (x, s, d or t),
// which the case runs as c (ascending index), cd (descending) and cn (no
// index); a condition without "{c}" runs once. Level: the filter's level
// with an index on the column (-1: not checked); without it a condition on
// one column is a row scan.
struct TCase {
  char Family;
  std::string Condition;
  TMatch Match;
  int32_t Level = 2;
  // Only the indexed columns: row by row the evaluator's LIKE decides, for
  // which an empty pattern matches nothing.
  bool IndexedOnly = false;
};

template <typename T>
bool Is(const std::optional<T>& V, const std::function<bool(const T&)>& P) {
  return V.has_value() && P(*V);
}

std::vector<TCase> Cases() {
  auto x = [](std::function<bool(int32_t)> P) {
    return [P](const TVals& v) { return v.X.has_value() && P(*v.X); };
  };
  auto s = [](std::function<bool(const std::u16string&)> P) {
    return [P](const TVals& v) { return v.S.has_value() && P(*v.S); };
  };
  auto d = [](std::function<bool(int32_t)> P) {
    return [P](const TVals& v) { return v.Cents.has_value() && P(*v.Cents); };
  };
  auto t = [](std::function<bool(int32_t)> P) {
    return [P](const TVals& v) { return v.Day.has_value() && P(*v.Day); };
  };
  auto startsWith = [](const std::u16string& S, const std::u16string& P) {
    return S.compare(0, P.size(), P) == 0;
  };
  return {
      // Integers.
      {'x', "{c} = 7", x([](int32_t v) { return v == 7; })},
      {'x', "{c} < 5", x([](int32_t v) { return v < 5; })},
      {'x', "{c} <= 5", x([](int32_t v) { return v <= 5; })},
      {'x', "{c} > 80", x([](int32_t v) { return v > 80; })},
      {'x', "{c} >= 80", x([](int32_t v) { return v >= 80; })},
      {'x', "{c} <> 7", x([](int32_t v) { return v != 7; })},
      {'x', "5 > {c}", x([](int32_t v) { return v < 5; })},
      {'x', "{c} = CAST(NULL AS INTEGER)", [](const TVals&) { return false; }},
      {'x', "{c} BETWEEN 10 AND 20", x([](int32_t v) { return v >= 10 && v <= 20; })},
      {'x', "{c} BETWEEN 10 AND 5", [](const TVals&) { return false; }},
      {'x', "{c} NOT BETWEEN 10 AND 80", x([](int32_t v) { return v < 10 || v > 80; })},
      {'x', "{c} IN (1, CAST(NULL AS INTEGER), 3)", x([](int32_t v) { return v == 1 || v == 3; })},
      {'x', "{c} IN (-10, 89, 200)", x([](int32_t v) { return v == -10 || v == 89; })},
      {'x', "{c} NOT IN (1, 2, 3)", x([](int32_t v) { return v < 1 || v > 3; })},
      {'x', "{c} IS NULL", [](const TVals& v) { return !v.X.has_value(); }},
      {'x', "{c} IS NOT NULL", [](const TVals& v) { return v.X.has_value(); }},
      {'x', "{c} < 5 AND 1 = 0", [](const TVals&) { return false; }, -1},
      // Text (binary collation: "B" sorts before "a").
      {'s', "{c} = 'abc3'", s([](const std::u16string& v) { return v == u"abc3"; })},
      {'s', "{c} < 'b'", s([](const std::u16string& v) { return v < u"b"; })},
      {'s', "{c} >= 'b'", s([](const std::u16string& v) { return v >= u"b"; })},
      {'s', "{c} LIKE '%'", s([](const std::u16string&) { return true; })},
      {'s', "{c} NOT LIKE '%'", [](const TVals&) { return false; }},
      {'s', "{c} LIKE ''", s([](const std::u16string& v) { return v.empty(); }), 2, true},
      {'s', "{c} LIKE 'ab%'", s([=](const std::u16string& v) { return startsWith(v, u"ab"); })},
      {'s', "{c} NOT LIKE 'ab%'", s([=](const std::u16string& v) { return !startsWith(v, u"ab"); })},
      {'s', "{c} LIKE 'a_c%'",
       s([](const std::u16string& v) { return v.size() >= 3 && v[0] == u'a' && v[2] == u'c'; })},
      {'s', "{c} LIKE '%c%'",
       s([](const std::u16string& v) { return v.find(u'c') != std::u16string::npos; })},
      {'s', "{c} = 'ab*'", s([=](const std::u16string& v) { return startsWith(v, u"ab"); })},
      {'s', "{c} IN ('b1', 'B2', '')",
       s([](const std::u16string& v) { return v == u"b1" || v == u"B2" || v.empty(); })},
      // Decimals.
      {'d', "{c} = 3.5", d([](int32_t v) { return v == 350; })},
      {'d', "{c} < 1.25", d([](int32_t v) { return v < 125; })},
      {'d', "{c} > 10.3", d([](int32_t v) { return v > 1030; })},
      {'d', "{c} BETWEEN -2.5 AND 7.75", d([](int32_t v) { return v >= -250 && v <= 775; })},
      // Timestamps.
      {'t', "{c} < TIMESTAMP '2024-01-10 00:00:00'", t([](int32_t v) { return v < 9; })},
      {'t', "{c} >= TIMESTAMP '2024-02-01 00:00:00'", t([](int32_t v) { return v >= 31; })},
      {'t', "{c} BETWEEN TIMESTAMP '2024-01-05 00:00:00' AND TIMESTAMP '2024-01-06 00:00:00'",
       t([](int32_t v) { return v == 4 || v == 5; })},
      {'t', "{c} IS NULL", [](const TVals& v) { return !v.Day.has_value(); }},
      // Two conditions: an OR is a row scan unless both sides have an index.
      {'-', "a = 1 OR b = 2", [](const TVals& v) { return v.A == 1 || v.B == 2; }, 0},
      {'-', "a = 1 OR x = 5", [](const TVals& v) { return v.A == 1 || v.X == 5; }, 2},
      {'-', "x = 5 AND b = 2", [](const TVals& v) { return v.X == 5 && v.B == 2; }, 1},
      {'-', "a = 3 AND x < 20", [](const TVals& v) { return v.A == 3 && v.X && *v.X < 20; }, 2},
      {'-', "(a = 3 OR a = 4) AND xn > 0",
       [](const TVals& v) { return (v.A == 3 || v.A == 4) && v.X > 0; }, 1},
      {'-', "1 = 1", [](const TVals&) { return true; }, -1},
  };
}

std::string Replace(std::string Text, const std::string& Column) {
  const size_t at = Text.find("{c}");
  if (at == std::string::npos) return Text;
  Text.replace(at, 3, Column);
  return Replace(Text, Column);
}

class FilterCounts : public TFilterWorld {};

TEST_F(FilterCounts, EveryConditionMarksTheRowsABruteForceCountFinds) {
  const std::vector<TCase> cases = Cases();
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    const bool family = c.Condition.find("{c}") != std::string::npos;
    const std::string base(1, c.Family);
    const std::vector<std::string> columns =
        family ? std::vector<std::string>{base, base + "d", base + "n"}
               : std::vector<std::string>{""};
    const int32_t expected = Expected(c.Match);
    for (const std::string& column : columns) {
      if (c.IndexedOnly && column.back() == 'n') continue;
      const std::string condition = Replace(c.Condition, column);
      SCOPED_TRACE(condition);
      TZQBExprFilter* filter = nullptr;
      try {
        filter = AddFilter(condition);
      } catch (const EZQBException& E) {
        ADD_FAILURE() << U8(E.ErrorMsg());
        continue;
      }
      EXPECT_EQ(Count(filter), expected);
      const bool indexed = !(family && column.back() == 'n');
      if (c.Level >= 0) {
        EXPECT_EQ(filter->OptimizeType(), indexed ? c.Level : 0);
      }
      // Built again from the cached token bitmaps and from scratch.
      EXPECT_EQ(Count(filter), expected);
      EXPECT_EQ(Count(filter, true), expected);
      // Counted by the seek's walk alone, where the condition is one seek
      // of an index: every integer condition on an indexed column but NOT
      // IN and the AND.
      const int32_t counted = filter->CountIndexedRows(PhysicalRows());
      if (counted >= 0) EXPECT_EQ(counted, expected);
      if (c.Family == 'x' && indexed && c.Condition.find("NOT IN") == std::string::npos &&
          c.Condition.find(" AND ") == std::string::npos)
        EXPECT_GE(counted, 0);
      Filters->Delete(filter);
    }
  }
}

// x < 5 on the descending index walks from the end of the index and stops
// at the first key of 5 or more: it reads far fewer keys than the index has.
TEST_F(FilterCounts, ARangeOnADescendingIndexReadsOnlyItsEnd) {
  TZQBExprFilter* filter = AddFilter("xd < -5");
  EXPECT_EQ(Count(filter), Expected([](const TVals& v) { return v.X && *v.X < -5; }));
  EXPECT_EQ(filter->OptimizeType(), 2);
  // Its estimate counts the same end of the index (nulls included).
  TZQBExprToken* root = filter->Expr()->Tokens();
  TZQBFilterIndexNavigator* navigator = filter->GetIndexNavigator(root->OptimizeNumber);
  EXPECT_NEAR(navigator->CountOptimized(root), Count(filter),
              Expected([](const TVals& v) { return !v.X; }) + PhysicalRows() / 8);
}

// The estimates come from the index's pages (entries before a key, up to
// it, in all): they count null keys among the keys below a value and are
// near the rows, not exact.
TEST_F(FilterCounts, EstimatesOfSeekableConditionsAreNearTheirRows) {
  const int32_t nulls = Expected([](const TVals& v) { return !v.X || !v.S; });
  for (const char* condition : {"x = 7", "x < 5", "xd < 5", "x >= 80", "xd >= 80", "x <> 7",
                                "x BETWEEN 10 AND 20", "xd BETWEEN 10 AND 20",
                                "x IN (1, CAST(NULL AS INTEGER), 3)", "x IS NULL",
                                "xd IS NOT NULL", "s LIKE 'ab%'", "sd LIKE '%'",
                                "s NOT LIKE 'ab%'"}) {
    SCOPED_TRACE(condition);
    TZQBExprFilter* filter = AddFilter(condition);
    const int32_t rows = Count(filter);
    TZQBExprToken* root = filter->Expr()->Tokens();
    ASSERT_GE(root->OptimizeNumber, 0);
    EXPECT_NEAR(filter->GetIndexNavigator(root->OptimizeNumber)->CountOptimized(root), rows,
                nulls + PhysicalRows() / 8);
    Filters->Delete(filter);
  }
  // A comparison with a null selects nothing; so does an empty range.
  TZQBExprFilter* filter = AddFilter("x = CAST(NULL AS INTEGER)");
  TZQBExprToken* root = filter->Expr()->Tokens();
  EXPECT_EQ(filter->GetIndexNavigator(root->OptimizeNumber)->CountOptimized(root), 0);
}

TEST_F(FilterCounts, AConditionOnAnEmptyInListMarksNothing) {
  // "x IN ()" is no SQL the parser reads; the tokens of an IN without
  // elements come from a query's rewriting.
  TZQBExprFilter* filter = AddFilter("x IN (1)");
  TZQBExprToken* root = filter->Expr()->Tokens();
  while (root->NumArguments() > 1) {
    TZQBExprToken* element = root->Argument(1);
    root->DeleteArgument(1);
    FreeTokenTree(element);
  }
  EXPECT_EQ(Count(filter, true), 0);
}

TEST_F(FilterCounts, ARowScanStopsWhenTheSessionCancels) {
  TZQBExprFilter* filter = AddFilter("b = 2");
  ASSERT_EQ(filter->OptimizeType(), 0);
  Session().CancelAtPercent = 50;
  EXPECT_FALSE(Filters->Evaluate(filter, PhysicalRows(), -1, true, true));
  Session().CancelAtPercent = -1;
  EXPECT_LT(filter->Bitmap()->TotalBitsSet(), Expected([](const TVals& v) { return v.B == 2; }));
}

// ---- Two processes ---------------------------------------------------------------------

class FilterProcesses : public TFilterWorld {
 protected:
  int32_t RowCount() override { return 400; }
};

TEST_F(FilterProcesses, ARowScanGivesUpTheReadLockSoThatAWriterGetsIn) {
  const std::u16string folder = Folder.Path();
  TZQBExprFilter* filter = AddFilter("b = 7");
  ASSERT_EQ(filter->OptimizeType(), 0);
  const int32_t last = Rows.back().ID;

  zqbtest::TForkedChild child;
  ASSERT_TRUE(child.Start([&]() -> int {
    child.CloseInheritedFiles();
    try {
    zqblocktest::TSharedOSFileManager files;
    TCursorSession other(files, folder);
    other.BuildTables();
    other.BuildPeople();
    BuildVals(other);
    std::unique_ptr<TZQBLocalCursor> cursor = other.Cursor(u"Vals", false);
    child.Report('r');
    if (child.Listen() != 'w') return 2;
    // The last row gets b = 7 while the reader scans the first rows.
    cursor->Last();
    TRow row(cursor.get());
    cursor->GetCurrentRow(row.get(), true);
    row[u"b"]->SetAsInteger(7);
    if (!cursor->Update(row.get())) return 3;
    cursor.reset();
    child.Report('d');
    return 0;
    } catch (const std::exception& E) {
      fprintf(stderr, "child: %s\n", E.what());
      return 98;
    }
  }));

  // Each row of the scan takes a few milliseconds, so that the 250 ms
  // interval passes within it; once the scan gave up its read lock, the
  // writer updates and the scan goes on.
  ASSERT_EQ(child.Answer(), 'r');
  bool writerDone = false;
  TZQBBaseTable* vals = Session().Table(u"Vals");
  int32_t rowsSeen = 0;
  int32_t rowsAtWrite = 0;
  const auto started = std::chrono::steady_clock::now();
  FilterSession().OnProgressCheck = [&] {
    ++rowsSeen;
    if (writerDone) return;
    if (!vals->LockState().Contains(lsReadLocked) &&
        std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(250)) {
      writerDone = true;
      rowsAtWrite = rowsSeen;
      EXPECT_TRUE(child.Tell('w'));
      EXPECT_EQ(child.Answer(), 'd');
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  const int32_t count = Count(filter, true);
  FilterSession().OnProgressCheck = nullptr;
  EXPECT_TRUE(writerDone);
  EXPECT_EQ(child.Wait(), 0);
  // The writer got in while the scan ran, before it reached the last row.
  EXPECT_GT(rowsAtWrite, 0);
  EXPECT_LT(rowsAtWrite, PhysicalRows());
  // The writer's row counts: the scan read it after the update.
  Rows[size_t(last - 1)].B = 7;
  EXPECT_EQ(count, Expected([](const TVals& v) { return v.B == 7; }));
}

}  // namespace

namespace {

using namespace zqbfiltertest;

// A filter whose expression finds text-indexed columns among the cursor's
// own indexes (the validater asks before it accepts CONTAINS).
class TTextFilterExpr : public TZQBFilterExpr {
 public:
  explicit TTextFilterExpr(TZQBExprFilter* Owner) : TZQBFilterExpr(Owner) {}
  bool IsTextIndexedColumn(TZQBExprToken* Token) override {
    return Filter()->GetTextIndexNumberForToken(Token) >= 0;
  }
};
class TTextFilter : public TZQBExprFilter {
 public:
  TTextFilter(TZQBLocalCursor* Cursor, const TZQBEvaluatorContext* Context)
      : TZQBExprFilter(Cursor, Context, false) {
    FinishCreate();
  }
  std::unique_ptr<TZQBFilterExpr> CreateExpr() override {
    return std::make_unique<TTextFilterExpr>(this);
  }
};

class TextFilters : public TFilterWorld {
 protected:
  TZQBExprFilter* AddTextFilter(const std::string& Condition, bool CostOptimization) {
    auto filter = std::make_unique<TTextFilter>(Cursor.get(), &Manager()->Context());
    TZQBFilterExpr* expr = filter->Expr();
    expr->SetExpression(U16Text(Condition));
    expr->SetCostOptimization(CostOptimization);
    expr->SetNoIndexThreshhold(2.0);
    expr->Compile();
    Normalize(*expr, false, false);
    filter->Optimize();
    filter->Prepare(-1);
    TZQBExprFilter* result = filter.get();
    Filters->Add(std::move(filter), true);
    result->SetActive(true);
    return result;
  }
};

bool Holds(const TVals& V, const char16_t* Word) {
  return V.W && V.W->find(Word) != std::u16string::npos;
}

// Seeking the words (costs on) and matching them against every key (costs
// off) find the same rows; the NOT forms take the rows whose column is
// null, never a deleted one.
TEST_F(TextFilters, ContainsConditionsMarkTheRowsOfTheirWords) {
  struct TTextCase {
    std::string Condition;
    TMatch Match;
  };
  const std::vector<TTextCase> cases = {
      {"w CONTAINS 'alpha'", [](const TVals& v) { return Holds(v, u"alpha"); }},
      {"w CONTAINS 'alpha beta'",
       [](const TVals& v) { return Holds(v, u"alpha") && Holds(v, u"beta"); }},
      {"w CONTAINS ANY 'alpha beta'",
       [](const TVals& v) { return Holds(v, u"alpha") || Holds(v, u"beta"); }},
      {"w CONTAINS 'al*'", [](const TVals& v) { return Holds(v, u"alpha"); }},
      {"w DOES NOT CONTAIN 'alpha'", [](const TVals& v) { return !Holds(v, u"alpha"); }},
      {"w DOES NOT CONTAIN ANY 'alpha beta'",
       [](const TVals& v) { return !Holds(v, u"alpha") && !Holds(v, u"beta"); }},
      {"w CONTAINS 'delta'", [](const TVals&) { return false; }},
  };
  for (const TTextCase& c : cases) {
    for (bool costs : {true, false}) {
      SCOPED_TRACE(c.Condition + (costs ? " (seek)" : " (match)"));
      TZQBExprFilter* filter = AddTextFilter(c.Condition, costs);
      EXPECT_EQ(filter->Expr()->Tokens()->TokenID, costs ? 1 : 0);
      EXPECT_EQ(Count(filter), Expected(c.Match));
      EXPECT_EQ(Count(filter, true), Expected(c.Match));
      Filters->Delete(filter);
    }
  }
  // A search text without words selects nothing; its NOT form every row.
  EXPECT_EQ(Count(AddTextFilter("w CONTAINS ''", true)), 0);
  EXPECT_EQ(Count(AddTextFilter("w DOES NOT CONTAIN ''", true)),
            Expected([](const TVals&) { return true; }));
}

// ---- Collated text -----------------------------------------------------------------------

// Towns.City sorts by a locale; its index ByCity also ignores case. A
// case-insensitive filter on City uses the index, a case-sensitive one
// scans the rows.
class CollatedFilters : public TFilterWorld {};

TEST_F(CollatedFilters, ACaseInsensitiveConditionFindsEveryCaseThroughItsIndex) {
  constexpr int32_t kLocale = 1033;
  TZQBBaseTable* towns = Session().World.CreateTable(
      "CREATE TABLE \"Towns\" (ID INTEGER, City VARCHAR(20), CONSTRAINT pk_towns PRIMARY KEY (ID))");
  towns->SetLockSlot(6);
  towns->Columns()->FindColumn(u"City", true)->SetCollation(kLocale);
  TCursorSession::AddIndex(towns, u"ByCity", {u"City"}, kCICollation);
  std::unique_ptr<TZQBLocalCursor> cursor = Session().Cursor(u"Towns", false);
  const std::u16string cities[] = {u"Paris", u"PARIS", u"paris", u"Lyon", u"Pau", u"parma"};
  for (int32_t i = 0; i < 60; ++i) {
    TRow row(cursor.get());
    cursor->InitializeRow(row.get());
    row[u"ID"]->SetAsInteger(i + 1);
    row[u"City"]->SetAsString(cities[i % 6]);
    ASSERT_TRUE(cursor->Insert(row.get()));
  }
  TZQBLocalFilters list(cursor.get());
  auto count = [&](const char16_t* Condition, bool CaseInsensitive, int32_t Level) {
    auto filter =
        std::make_unique<TZQBExprFilter>(cursor.get(), &cursor->TableManager()->Context());
    TZQBFilterExpr* expr = filter->Expr();
    expr->SetExpression(Condition);
    expr->SetCostOptimization(true);
    expr->SetNoIndexThreshhold(2.0);
    expr->Compile();
    Normalize(*expr, CaseInsensitive, false);
    filter->Optimize();
    filter->Prepare(-1);
    TZQBExprFilter* f = filter.get();
    list.Add(std::move(filter), true);
    f->SetActive(true);
    EXPECT_EQ(f->OptimizeType(), Level) << zqbtabletest::U8(Condition);
    EXPECT_TRUE(list.Evaluate(f, cursor->TableManager()->PhysicalRowCount(), -1, true, true));
    const int32_t n = f->Bitmap()->TotalBitsSet();
    list.Delete(f);
    return n;
  };
  EXPECT_EQ(count(u"City = 'paris'", true, 2), 30);
  EXPECT_EQ(count(u"City = 'paris'", false, 0), 10);
  EXPECT_EQ(count(u"City = 'pa*'", true, 2), 50);
  EXPECT_EQ(count(u"City = 'pa*'", false, 0), 20);
  EXPECT_EQ(count(u"City IN ('lyon', 'PAU')", true, 2), 20);
}

}  // namespace
