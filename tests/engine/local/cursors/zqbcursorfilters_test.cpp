// Cursor filters over the People table: user filters combined by AND in
// their layer, dropped and deactivated with the later ones re-evaluated in
// their place, kept current row by row through Insert, Update and Delete
// without evaluating the conditions again, the key range that a very
// selective filter becomes on an indexed cursor, query filters, and the
// errors of bad expressions and unknown handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqbbitmap.h"
#include "engine/local/cursors/zqbfilterexpr.h"
#include "engine/local/cursors/zqblocalfilter.h"
#include "engine/local/files/zqbindexfile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "tests/engine/local/cursors/zqbcursorworld.h"

namespace {

using namespace zqbcursortest;

// Counts every evaluation of a token tree, so a test can tell whether a
// change re-evaluated a filter's condition.
class TCountingEvaluator : public TTestEvaluator {
 public:
  using TTestEvaluator::TTestEvaluator;
  void Evaluate(TZQBExprToken* Token) override {
    ++Evaluations;
    TTestEvaluator::Evaluate(Token);
  }
  int64_t Evaluations = 0;
};

class TFilterSession : public TCursorSession {
 public:
  TFilterSession(TZQBFileManager& Files, const std::u16string& Folder)
      : TCursorSession(Files, Folder), Counting(*this, 1) {}
  TZQBExprEvaluator& Evaluator() override { return Counting; }
  TCountingEvaluator Counting;
};

struct TPerson {
  int32_t ID;
  const char16_t* Name;
  const char16_t* City;
};

// IDs out of name order, so index order and row order differ.
const std::vector<TPerson> kPeople = {
    {1, u"Stone", u"Lyon"},  {2, u"D", u"Paris"},     {3, u"Brown", u"Lyon"},
    {4, u"Adams", u"Paris"}, {5, u"Smythe", u"Lyon"}, {6, u"B", u"Nice"},
    {7, u"Davis", u"Paris"}, {8, u"Clark", u"Nice"},  {9, u"Snow", u"Lyon"},
    {10, u"Baker", u"Nice"}, {11, u"Evans", u"Lyon"}, {12, u"Smith", u"Paris"}};

class CursorFilters : public TCursorWorld {
 protected:
  TFilterSession& Filters() {
    if (FSessions.empty()) {
      FSessions.push_back(std::make_unique<TFilterSession>(Files, Folder.Path()));
      FSessions.back()->BuildTables();
      FSessions.back()->BuildPeople();
    }
    return static_cast<TFilterSession&>(*FSessions.front());
  }
  int64_t Evaluations() { return Filters().Counting.Evaluations; }

  std::unique_ptr<TZQBLocalCursor> People(bool Indexed = false, bool Fill = true) {
    auto cursor = Filters().Cursor(u"People", Indexed);
    // Each cursor starts from the twelve people (or none).
    if (cursor->TotalRowCount() > 0) cursor->Empty(false);
    if (Fill)
      for (const TPerson& p : kPeople) Add(cursor.get(), p.ID, p.Name, p.City);
    return cursor;
  }
  // The IDs the cursor shows, in its order.
  static std::vector<int32_t> IDs(TZQBCursor* Cursor) {
    std::vector<int32_t> ids;
    TRow row(Cursor);
    for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) {
      Cursor->GetCurrentRow(row.get(), false);
      ids.push_back(row[u"ID"]->AsInteger());
    }
    return ids;
  }
  static std::vector<int32_t> Sorted(std::vector<int32_t> Values) {
    std::sort(Values.begin(), Values.end());
    return Values;
  }
  // Positions the cursor on the row with ID and reads it into Row.
  static void Seek(TZQBCursor* Cursor, int32_t ID, TRow& Row) {
    for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) {
      Cursor->GetCurrentRow(Row.get(), false);
      if (Row[u"ID"]->AsInteger() == ID) return;
    }
    FAIL() << "no row " << ID;
  }
};

TEST_F(CursorFilters, TwoActiveFiltersShowTheRowsThatSatisfyBoth) {
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "plain");
    auto cursor = People(indexed);
    const int32_t later = cursor->CreateFilter(u"\"ID\" > 4", false, false, false);
    const int32_t lyon = cursor->CreateFilter(u"\"City\" = 'Lyon'", false, false, false);
    EXPECT_EQ(cursor->RowCount(), 12);  // created inactive
    cursor->ActivateFilter(later);
    EXPECT_EQ(cursor->RowCount(), 8);
    cursor->ActivateFilter(lyon);
    EXPECT_TRUE(cursor->FiltersInEffect());
    EXPECT_EQ(cursor->RowCount(), 3);
    EXPECT_EQ(Sorted(IDs(cursor.get())), (std::vector<int32_t>{5, 9, 11}));
    EXPECT_EQ(cursor->TotalRowCount(), 12);
  }
}

// The plain cursor's moves go from one filtered row straight to the next:
// gaps at the start, in the middle and at the end of the table, both ways.
TEST_F(CursorFilters, MovesOverAFilterWithGapsStopOnItsRowsAndEndAtItsEdges) {
  auto cursor = People();
  const int32_t some = cursor->CreateFilter(u"\"ID\" IN (3, 4, 9)", false, false, false);
  cursor->ActivateFilter(some);
  EXPECT_EQ(IDs(cursor.get()), (std::vector<int32_t>{3, 4, 9}));
  TRow row(cursor.get());
  std::vector<int32_t> backward;
  for (cursor->Last(); !cursor->BoF(); cursor->Prior()) {
    cursor->GetCurrentRow(row.get(), false);
    backward.push_back(row[u"ID"]->AsInteger());
  }
  EXPECT_EQ(backward, (std::vector<int32_t>{9, 4, 3}));
  // Past the last row: EOF on the last filtered row, and back again.
  cursor->Last();
  cursor->Next();
  EXPECT_TRUE(cursor->EoF());
  cursor->Prior();
  ASSERT_FALSE(cursor->BoF());
  cursor->GetCurrentRow(row.get(), false);
  EXPECT_EQ(row[u"ID"]->AsInteger(), 4);
  // Before the first row: BOF, then forward onto the first filtered row.
  cursor->First();
  cursor->Prior();
  EXPECT_TRUE(cursor->BoF());
  cursor->Next();
  ASSERT_FALSE(cursor->EoF());
  cursor->GetCurrentRow(row.get(), false);
  EXPECT_EQ(row[u"ID"]->AsInteger(), 4);
  // A single filtered row in the middle of the table.
  cursor->DeactivateFilter(some);
  const int32_t one = cursor->CreateFilter(u"\"ID\" = 7", false, false, false);
  cursor->ActivateFilter(one);
  EXPECT_EQ(IDs(cursor.get()), (std::vector<int32_t>{7}));
  cursor->First();
  cursor->Next();
  EXPECT_TRUE(cursor->EoF());
}

// Moves under a filter (row N holds ID N): First and Last stand on its
// first and last row and, from an empty cache, read ahead no further than
// the filter's farthest row in reach; the walks from there read nothing
// more, also for the move past the end. A filter of no rows gives BOF and
// EOF without a read. Rows deleted under the filter are passed over.
TEST_F(CursorFilters, MovesUnderAFilterStandOnItsRowsAndReadNoFurtherThanThem) {
  struct TEdgeCase {
    const char16_t* Filter;
    std::vector<int32_t> IDs;
    int32_t FirstReads;  // rows First reads
    int32_t LastReads;   // rows Last reads
  };
  const TEdgeCase cases[] = {
      {u"\"ID\" IN (3, 4, 9)", {3, 4, 9}, 7, 7},
      {u"\"ID\" = 7", {7}, 1, 1},
      {u"\"ID\" = 1", {1}, 1, 1},
      {u"\"ID\" = 12", {12}, 1, 1},
      {u"\"ID\" IN (1, 2, 11, 12)", {1, 2, 11, 12}, 12, 12},
      {u"\"ID\" > 100", {}, 0, 0},
  };
  for (const TEdgeCase& c : cases) {
    SCOPED_TRACE(zqbtabletest::U8(c.Filter));
    auto cursor = People();
    const int32_t handle = cursor->CreateFilter(c.Filter, false, false, false);
    cursor->ActivateFilter(handle);
    TZQBRowsetManager* rows = cursor->TableManager()->RowsetManager();
    TRow row(cursor.get());
    auto current = [&] {
      cursor->GetCurrentRow(row.get(), false);
      return row[u"ID"]->AsInteger();
    };
    // The rows a move reads from the file (from an empty cache when Empty).
    auto rowsRead = [&](bool Empty, const std::function<void()>& Move) {
      if (Empty) {
        rows->FlushFile(false);
        rows->ClearCache(false);
      }
      const int64_t bytes = rows->BytesRead();
      Move();
      return int32_t((rows->BytesRead() - bytes) / rows->BufferSize());
    };
    EXPECT_EQ(rowsRead(true, [&] { cursor->First(); }), c.FirstReads);
    std::vector<int32_t> seen;
    EXPECT_EQ(rowsRead(false,
                       [&] {
                         for (; !cursor->EoF(); cursor->Next()) seen.push_back(current());
                       }),
              0);
    EXPECT_EQ(seen, c.IDs);
    EXPECT_TRUE(cursor->EoF());
    EXPECT_EQ(rowsRead(true, [&] { cursor->Last(); }), c.LastReads);
    seen.clear();
    EXPECT_EQ(rowsRead(false,
                       [&] {
                         for (; !cursor->BoF(); cursor->Prior())
                           seen.insert(seen.begin(), current());
                       }),
              0);
    EXPECT_EQ(seen, c.IDs);
    EXPECT_TRUE(cursor->BoF());
    if (c.IDs.empty()) {
      EXPECT_TRUE(cursor->EoF());
      continue;
    }
    // The edge rows deleted: the moves stop on the rows next to them.
    std::vector<int32_t> left = c.IDs;
    for (int32_t id : {c.IDs.front(), c.IDs.back()}) {
      if (std::find(left.begin(), left.end(), id) == left.end()) continue;
      Seek(cursor.get(), id, row);
      cursor->GetCurrentRow(row.get(), true);
      ASSERT_TRUE(cursor->Delete(row.get()));
      std::erase(left, id);
    }
    EXPECT_EQ(IDs(cursor.get()), left);
    cursor->First();
    if (left.empty()) {
      EXPECT_TRUE(cursor->BoF() && cursor->EoF());
      cursor->Last();
      EXPECT_TRUE(cursor->BoF() && cursor->EoF());
      continue;
    }
    ASSERT_FALSE(cursor->EoF());
    EXPECT_EQ(current(), left.front());
    cursor->Last();
    ASSERT_FALSE(cursor->BoF());
    EXPECT_EQ(current(), left.back());
  }
}

TEST_F(CursorFilters, DroppingTheFirstFilterKeepsTheSecondInItsPlaceOverEveryRow) {
  auto cursor = People();
  const int32_t first = cursor->CreateFilter(u"\"ID\" > 4", false, false, false);
  const int32_t second = cursor->CreateFilter(u"\"City\" = 'Lyon'", false, false, false);
  cursor->ActivateFilter(first);
  cursor->ActivateFilter(second);
  ASSERT_EQ(cursor->RowCount(), 3);
  const int32_t before = cursor->UserFilters()->Validate(second)->Position();

  cursor->DropFilter(first);
  // The second filter was built over the first one's rows: now it shows
  // every Lyon row, from the first one's position.
  EXPECT_EQ(cursor->RowCount(), 5);
  EXPECT_EQ(Sorted(IDs(cursor.get())), (std::vector<int32_t>{1, 3, 5, 9, 11}));
  EXPECT_EQ(cursor->UserFilters()->Validate(second)->Position(), before - 1);
  EXPECT_EQ(zqbtabletest::ErrorCodeOf([&] { cursor->ActivateFilter(first); }), ZQB_FILTER_ERROR);
}

TEST_F(CursorFilters, DeactivatingTheOnlyFilterRestoresTheTablesRowCount) {
  auto cursor = People(true);
  const int32_t none = cursor->CreateFilter(u"\"City\" = 'Rome'", false, false, false);
  cursor->ActivateFilter(none);
  EXPECT_EQ(cursor->RowCount(), 0);
  cursor->First();
  EXPECT_TRUE(cursor->BoF());
  EXPECT_TRUE(cursor->EoF());

  cursor->DeactivateFilter(none);
  EXPECT_FALSE(cursor->FiltersInEffect());
  EXPECT_EQ(cursor->RowCount(), 12);
  EXPECT_EQ(cursor->RowCount(), cursor->TotalRowCount());
  EXPECT_EQ(IDs(cursor.get()).size(), 12u);
  // Deactivating it again changes nothing; activating it again filters.
  cursor->DeactivateFilter(none);
  EXPECT_EQ(cursor->RowCount(), 12);
  cursor->ActivateFilter(none);
  EXPECT_EQ(cursor->RowCount(), 0);
}

TEST_F(CursorFilters, DeleteLowersTheCountByOneWithoutEvaluatingTheCondition) {
  auto cursor = People();
  const int32_t lyon = cursor->CreateFilter(u"\"City\" = 'Lyon'", false, false, false);
  const int64_t before = Evaluations();
  cursor->ActivateFilter(lyon);
  ASSERT_GT(Evaluations(), before);  // a row scan: the condition is evaluated
  ASSERT_EQ(cursor->RowCount(), 5);
  TRow row(cursor.get());
  Seek(cursor.get(), 9, row);
  cursor->GetCurrentRow(row.get(), true);
  const int64_t evaluations = Evaluations();
  ASSERT_TRUE(cursor->Delete(row.get()));
  EXPECT_EQ(Evaluations(), evaluations);
  EXPECT_EQ(cursor->RowCount(), 4);
  EXPECT_EQ(Sorted(IDs(cursor.get())), (std::vector<int32_t>{1, 3, 5, 11}));
}

TEST_F(CursorFilters, UpdateDropsARowThatNoLongerMatchesAndInsertAddsOneThatDoes) {
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "plain");
    auto cursor = People(indexed);
    const int32_t lyon = cursor->CreateFilter(u"\"City\" = 'Lyon'", false, false, false);
    cursor->ActivateFilter(lyon);
    ASSERT_EQ(cursor->RowCount(), 5);

    TRow row(cursor.get());
    Seek(cursor.get(), 3, row);
    cursor->GetCurrentRow(row.get(), true);
    row[u"City"]->SetAsString(u"Nice");
    ASSERT_TRUE(cursor->Update(row.get()));
    EXPECT_EQ(cursor->RowCount(), 4);
    EXPECT_EQ(Sorted(IDs(cursor.get())), (std::vector<int32_t>{1, 5, 9, 11}));

    // A row changed to match is not among the cursor's rows before (it was
    // filtered out), so it comes in through an insert: and is counted.
    Add(cursor.get(), 13, u"Moreau", u"Lyon");
    Add(cursor.get(), 14, u"Weber", u"Paris");
    EXPECT_EQ(cursor->RowCount(), 5);
    EXPECT_EQ(Sorted(IDs(cursor.get())), (std::vector<int32_t>{1, 5, 9, 11, 13}));
    cursor->DeactivateFilter(lyon);
    EXPECT_EQ(cursor->RowCount(), 14);
  }
}

TEST_F(CursorFilters, AConstrainedCursorRefusesARowOutsideItsFilters) {
  auto cursor = People();
  const int32_t lyon = cursor->CreateFilter(u"\"City\" = 'Lyon'", false, false, false);
  cursor->ActivateFilter(lyon);
  cursor->SetConstrained(true);
  TRow row(cursor.get());
  cursor->InitializeRow(row.get());
  row[u"ID"]->SetAsInteger(20);
  row[u"Name"]->SetAsString(u"Outsider");
  row[u"City"]->SetAsString(u"Paris");
  EXPECT_EQ(zqbtabletest::ErrorCodeOf([&] { cursor->Insert(row.get()); }), ZQB_CURSOR_CONSTRAINT_ERROR);
  EXPECT_EQ(cursor->TotalRowCount(), 12);
  row[u"City"]->SetAsString(u"Lyon");
  EXPECT_TRUE(cursor->Insert(row.get()));
  EXPECT_EQ(cursor->RowCount(), 6);
}

// ---- The key range of a very selective filter --------------------------------------------------

struct TRangeCase {
  const char16_t* Condition;
  bool Indexed;
  int32_t Rows;
  bool BecomesRange;  // Trunc(100 x rows / 200) <= 1
  int32_t Start;
  int32_t End;
};

TEST_F(CursorFilters, AFilterPassingUnderTwoPercentOfAnIndexedCursorsRowsBecomesAKeyRange) {
  const std::vector<TRangeCase> cases = {
      {u"\"ID\" = 150", true, 1, true, 150, 150},
      {u"\"ID\" <= 3", true, 3, true, 1, 3},  // 1.5 %
      {u"\"ID\" >= 40 AND \"ID\" <= 43", true, 4, false, 0, 0},  // 2 %
      {u"\"ID\" > 100", true, 100, false, 0, 0},
      {u"\"ID\" <= 3", false, 3, false, 0, 0},  // no active index
  };
  {
    auto writer = Filters().Cursor(u"People", true);
    for (int32_t i = 1; i <= 200; ++i)
      Add(writer.get(), i, u"N" + zqbtabletest::U16(std::to_string(i)),
          i % 2 == 0 ? u"Lyon" : u"Paris");
  }
  for (const TRangeCase& c : cases) {
    SCOPED_TRACE(zqbtabletest::U8(c.Condition) + (c.Indexed ? " indexed" : " plain"));
    auto cursor = Filters().Cursor(u"People", c.Indexed);
    const int32_t handle = cursor->CreateFilter(c.Condition, false, false, false);
    cursor->ActivateFilter(handle);
    EXPECT_EQ(cursor->RowCount(), c.Rows);
    TZQBCursorFilterLayer& layer = cursor->CurrentLayer();
    EXPECT_EQ(layer.ExprRangeFilter->Active(), c.BecomesRange);
    EXPECT_EQ(layer.BoundRangeFilter->Active(), c.BecomesRange);
    if (c.BecomesRange) {
      ASSERT_NE(layer.BoundRangeFilter->StartKeyValues(), nullptr);
      EXPECT_EQ(layer.BoundRangeFilter->StartKeyValues()->Items(0)->AsInteger(), c.Start);
      EXPECT_EQ(layer.BoundRangeFilter->EndKeyValues()->Items(0)->AsInteger(), c.End);
    }
    const std::vector<int32_t> ids = IDs(cursor.get());
    EXPECT_EQ(int32_t(ids.size()), c.Rows);
    // Deactivated, the ranges go with the filter.
    cursor->DeactivateFilter(handle);
    EXPECT_FALSE(layer.ExprRangeFilter->Active());
    EXPECT_EQ(cursor->RowCount(), 200);
  }
}

TEST_F(CursorFilters, AKeyRangeAndAFilterOfTheSameLayerNarrowEachOther) {
  auto cursor = People(true);
  cursor->SetActiveIndexName(u"ByName");
  auto start = std::make_unique<TZQBContainedCursorKeyValues>(cursor.get());
  auto end = std::make_unique<TZQBContainedCursorKeyValues>(cursor.get());
  start->SetCount(1);
  end->SetCount(1);
  start->Items(0)->SetAsString(u"B");
  end->Items(0)->SetAsString(u"D");
  cursor->SetRange(start.get(), end.get());
  ASSERT_EQ(cursor->RowCount(), 5);  // B, Baker, Brown, Clark, D
  const int32_t lyon = cursor->CreateFilter(u"\"City\" = 'Lyon'", false, false, false);
  cursor->ActivateFilter(lyon);
  EXPECT_EQ(IDs(cursor.get()), (std::vector<int32_t>{3}));  // Brown
  cursor->CancelRange();
  EXPECT_EQ(cursor->RowCount(), 5);  // every Lyon row
  cursor->DeactivateFilter(lyon);
  EXPECT_EQ(cursor->RowCount(), 12);
}

TEST_F(CursorFilters, ASecondLayersFiltersNarrowTheFirstsAndOnlyItsOwnHandlesAreFound) {
  auto cursor = People(true);
  const int32_t lyon = cursor->CreateFilter(u"\"City\" = 'Lyon'", false, false, false);
  cursor->ActivateFilter(lyon);
  cursor->AddFilterLayer();
  EXPECT_EQ(cursor->FilterLayer(), 2);
  EXPECT_EQ(cursor->RowCount(), 5);
  const int32_t later = cursor->CreateFilter(u"\"ID\" > 4", false, false, false);
  cursor->ActivateFilter(later);
  EXPECT_EQ(Sorted(IDs(cursor.get())), (std::vector<int32_t>{5, 9, 11}));
  // Handles are given per layer (each list starts with its range filter):
  // both filters have handle 2, and 3 names no filter of the current layer.
  EXPECT_EQ(later, lyon);
  EXPECT_EQ(zqbtabletest::ErrorCodeOf([&] { cursor->DropFilter(later + 1); }), ZQB_FILTER_ERROR);
  cursor->DeactivateFilter(later);
  EXPECT_EQ(cursor->RowCount(), 5);  // the first layer still filters
  EXPECT_TRUE(cursor->Layer(0).UserFilters->Active());
}

TEST_F(CursorFilters, ASequenceRangeTakesTheRowsAtItsSequenceNumbersAndTheUserFiltersApplyInIt) {
  auto cursor = People(true);  // primary key order: sequence number n is ID n
  TZQBCursorFilterLayer& layer = cursor->CurrentLayer();
  layer.SeqRange = true;
  layer.SeqRangeFilter->SetStartSequenceNumber(3);
  layer.SeqRangeFilter->SetEndSequenceNumber(6);
  EXPECT_EQ(cursor->BuildFilters(), 4);
  EXPECT_EQ(IDs(cursor.get()), (std::vector<int32_t>{3, 4, 5, 6}));
  EXPECT_TRUE(layer.BoundRangeFilter->Active());
  EXPECT_EQ(layer.BoundRangeFilter->StartKeyValues()->Items(0)->AsInteger(), 3);
  EXPECT_EQ(layer.BoundRangeFilter->EndKeyValues()->Items(0)->AsInteger(), 6);

  // A user filter narrows the rows inside the sequence range.
  const int32_t lyon = cursor->CreateFilter(u"\"City\" = 'Lyon'", false, false, false);
  cursor->ActivateFilter(lyon);
  EXPECT_EQ(IDs(cursor.get()), (std::vector<int32_t>{3, 5}));
  // The count is the rows left, not the range's.
  EXPECT_EQ(cursor->RowCount(), 2);

  layer.SeqRange = false;
  cursor->DeactivateFilter(lyon);
  EXPECT_FALSE(cursor->FiltersInEffect());
  EXPECT_EQ(cursor->RowCount(), 12);
}

TEST_F(CursorFilters, AKeyRangeInsideASequenceRangeBoundsTheWalkAtBothEnds) {
  auto cursor = People(true);  // primary key order: sequence number n is ID n
  TZQBCursorFilterLayer& layer = cursor->CurrentLayer();
  layer.SeqRange = true;
  layer.SeqRangeFilter->SetStartSequenceNumber(3);
  layer.SeqRangeFilter->SetEndSequenceNumber(9);
  EXPECT_EQ(cursor->BuildFilters(), 7);
  auto start = std::make_unique<TZQBContainedCursorKeyValues>(cursor.get());
  auto end = std::make_unique<TZQBContainedCursorKeyValues>(cursor.get());
  start->SetCount(1);
  end->SetCount(1);
  start->Items(0)->SetAsInteger(5);
  end->Items(0)->SetAsInteger(12);
  cursor->SetRange(start.get(), end.get());
  EXPECT_EQ(IDs(cursor.get()), (std::vector<int32_t>{5, 6, 7, 8, 9}));
  // The merged bounds span both ranges; the rows are those common to both.
  EXPECT_EQ(layer.BoundRangeFilter->StartKeyValues()->Items(0)->AsInteger(), 3);
  EXPECT_EQ(layer.BoundRangeFilter->EndKeyValues()->Items(0)->AsInteger(), 12);
  EXPECT_EQ(cursor->RowCount(), 5);
  // Backwards from the last row the walk stops at the range's first.
  std::vector<int32_t> back;
  TRow row(cursor.get());
  for (cursor->Last(); !cursor->BoF(); cursor->Prior()) {
    cursor->GetCurrentRow(row.get(), false);
    back.push_back(row[u"ID"]->AsInteger());
  }
  EXPECT_EQ(back, (std::vector<int32_t>{9, 8, 7, 6, 5}));
  // The sequence range alone again: its own rows, built anew.
  cursor->CancelRange();
  EXPECT_EQ(IDs(cursor.get()), (std::vector<int32_t>{3, 4, 5, 6, 7, 8, 9}));
  layer.SeqRange = false;
  EXPECT_EQ(cursor->BuildFilters(), 0);
  EXPECT_EQ(cursor->RowCount(), 12);
}

// ---- Query filters ------------------------------------------------------------------------------

TEST_F(CursorFilters, AQueryFilterOnTheQuerysTokensKeepsItsBitmapUntilItsInputsChange) {
  auto cursor = People();
  // The condition tokens as a query would hold them: compiled once, owned
  // elsewhere (here by an inactive user filter).
  const int32_t source = cursor->CreateFilter(u"\"City\" = 'Paris'", false, false, false);
  TZQBExprToken* tokens =
      static_cast<TZQBExprFilter*>(cursor->UserFilters()->Validate(source))->Expr()->Tokens();
  TZQBLocalFilter* filter = cursor->CreateQueryFilter(&cursor->TableManager()->Context(), tokens,
                                                      false, false, false, 0.75, nullptr, true);
  ASSERT_NE(filter, nullptr);
  EXPECT_FALSE(filter->Active());
  EXPECT_EQ(cursor->RowCount(), 12);
  const int64_t before = Evaluations();
  EXPECT_TRUE(cursor->ActivateQueryFilter(filter->Handle(), false));
  EXPECT_GT(Evaluations(), before);
  EXPECT_EQ(cursor->RowCount(), 4);
  EXPECT_EQ(Sorted(IDs(cursor.get())), (std::vector<int32_t>{2, 4, 7, 12}));

  // Activating it again without a change reuses the bitmap of its condition.
  const int64_t evaluations = Evaluations();
  EXPECT_TRUE(cursor->ActivateQueryFilter(filter->Handle(), false));
  EXPECT_EQ(Evaluations(), evaluations);
  EXPECT_EQ(cursor->RowCount(), 4);

  // Another cursor's change makes the next move build it again.
  {
    auto other = Filters().Cursor(u"People", false);
    Add(other.get(), 30, u"Petit", u"Paris");
  }
  EXPECT_EQ(IDs(cursor.get()).size(), 5u);
  EXPECT_EQ(cursor->RowCount(), 5);

  const int32_t handle = filter->Handle();
  cursor->DropQueryFilter(handle);
  EXPECT_FALSE(cursor->FiltersInEffect());
  EXPECT_EQ(cursor->RowCount(), 13);
  // The query's tokens are left to their owner.
  EXPECT_EQ(static_cast<TZQBExprFilter*>(cursor->UserFilters()->Validate(source))->Expr()->Tokens(),
            tokens);
  EXPECT_EQ(zqbtabletest::ErrorCodeOf([&] { cursor->DropQueryFilter(handle); }), ZQB_FILTER_ERROR);
}

TEST_F(CursorFilters, QueryFiltersComeBeforeUserFiltersAndBothNarrowTheRows) {
  auto cursor = People(true);
  const int32_t source = cursor->CreateFilter(u"\"ID\" <= 6", false, false, false);
  TZQBExprToken* tokens =
      static_cast<TZQBExprFilter*>(cursor->UserFilters()->Validate(source))->Expr()->Tokens();
  TZQBLocalFilter* query = cursor->CreateQueryFilter(&cursor->TableManager()->Context(), tokens,
                                                     false, false, true, 0.75, nullptr, false);
  ASSERT_TRUE(cursor->ActivateQueryFilter(query->Handle(), false));
  const int32_t paris = cursor->CreateFilter(u"\"City\" = 'Paris'", false, false, false);
  cursor->ActivateFilter(paris);
  EXPECT_EQ(Sorted(IDs(cursor.get())), (std::vector<int32_t>{2, 4}));
  TRow probe(cursor.get());
  cursor->InitializeRow(probe.get());
  probe[u"ID"]->SetAsInteger(4);
  probe[u"City"]->SetAsString(u"Paris");
  EXPECT_TRUE(cursor->RowMatchesFilters(probe->Values()));
  probe[u"ID"]->SetAsInteger(12);  // fails the query filter
  EXPECT_FALSE(cursor->RowMatchesFilters(probe->Values()));
  probe[u"ID"]->SetAsInteger(3);
  probe[u"City"]->SetAsString(u"Lyon");  // fails the user filter
  EXPECT_FALSE(cursor->RowMatchesFilters(probe->Values()));
  cursor->DeactivateFilter(paris);
  EXPECT_EQ(cursor->RowCount(), 6);
  // The query's tokens belong to the user filter: the query filter goes first.
  cursor->DropQueryFilter(query->Handle());
  EXPECT_EQ(cursor->RowCount(), 12);
}

TEST_F(CursorFilters, AStaticCursorKeepsItsRowsWhileItsTableGrows) {
  auto cursor = People();
  cursor->SetStatic(true);
  EXPECT_TRUE(cursor->FiltersInEffect());
  EXPECT_EQ(cursor->RowCount(), 12);
  Add(cursor.get(), 13, u"Moreau", u"Lyon");
  {
    auto other = Filters().Cursor(u"People", false);
    Add(other.get(), 14, u"Weber", u"Paris");
  }
  EXPECT_EQ(cursor->RowCount(), 12);
  EXPECT_EQ(IDs(cursor.get()).size(), 12u);
  EXPECT_EQ(cursor->TotalRowCount(), 14);
  cursor->SetStatic(false);
  EXPECT_FALSE(cursor->FiltersInEffect());
  EXPECT_EQ(cursor->RowCount(), 14);
}

TEST_F(CursorFilters, RowsWrittenWhileStaticJoinTheFiltersWhenTheCursorIsNoLongerStatic) {
  auto cursor = People();
  const int32_t lyon = cursor->CreateFilter(u"\"City\" = 'Lyon'", false, false, false);
  cursor->ActivateFilter(lyon);
  cursor->SetStatic(true);
  Add(cursor.get(), 13, u"Moreau", u"Lyon");
  EXPECT_EQ(cursor->RowCount(), 5);
  cursor->SetStatic(false);
  EXPECT_EQ(Sorted(IDs(cursor.get())), (std::vector<int32_t>{1, 3, 5, 9, 11, 13}));
  EXPECT_EQ(cursor->RowCount(), 6);
}

// ---- Bad input ----------------------------------------------------------------------------------

TEST_F(CursorFilters, AnExpressionWithASyntaxErrorIs1001CarryingTheParsersTextAndAddsNothing) {
  auto cursor = People();
  const int32_t count = cursor->UserFilters()->Count();
  const int32_t last = cursor->UserFilters()->LastHandle();
  std::u16string message;
  EXPECT_EQ(zqbtabletest::ErrorCodeOf([&] { cursor->CreateFilter(u"\"City\" = ", false, false, false); },
                        &message),
            ZQB_FILTER_ERROR);
  EXPECT_EQ(message.rfind(u"A filter error occurred (", 0), 0u) << zqbtabletest::U8(message);
  EXPECT_NE(message.find(u"#700"), std::u16string::npos) << zqbtabletest::U8(message);
  EXPECT_NE(message.find(u"filter expression"), std::u16string::npos)
      << zqbtabletest::U8(message);
  EXPECT_EQ(cursor->UserFilters()->Count(), count);
  EXPECT_EQ(cursor->UserFilters()->LastHandle(), last);
  EXPECT_EQ(Filters().LoggedExceptions.back(), "222 700");
  EXPECT_EQ(cursor->RowCount(), 12);
}

TEST_F(CursorFilters, AnUnknownHandleIs1001FilterNotFoundForEveryOperation) {
  auto cursor = People();
  const int32_t lyon = cursor->CreateFilter(u"\"City\" = 'Lyon'", false, false, false);
  cursor->ActivateFilter(lyon);
  struct TCase {
    const char* Name;
    std::function<void()> Action;
    const char* Logged;
  };
  const std::vector<TCase> cases = {
      {"drop", [&] { cursor->DropFilter(lyon + 100); }, "223 1001"},
      {"activate", [&] { cursor->ActivateFilter(-1); }, "224 1001"},
      {"deactivate", [&] { cursor->DeactivateFilter(0); }, "225 1001"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::u16string message;
    EXPECT_EQ(zqbtabletest::ErrorCodeOf(c.Action, &message), ZQB_FILTER_ERROR);
    EXPECT_EQ(message, u"A filter error occurred (Filter not found)");
    EXPECT_EQ(Filters().LoggedExceptions.back(), c.Logged);
    EXPECT_EQ(cursor->RowCount(), 5);
  }
}

TEST_F(CursorFilters, AFailingActivationIs1001WithItsTimeAndLeavesTheRowsAsTheyWere) {
  auto cursor = People();
  const int32_t lyon = cursor->CreateFilter(u"\"City\" = 'Lyon'", false, false, false);
  cursor->ActivateFilter(lyon);
  const int32_t bad = cursor->CreateFilter(u"CAST(\"Name\" AS INTEGER) = 1", false, false, false);
  std::u16string message;
  EXPECT_EQ(zqbtabletest::ErrorCodeOf([&] { cursor->ActivateFilter(bad); }, &message),
            ZQB_FILTER_ERROR);
  EXPECT_EQ(message.rfind(u"A filter error occurred (", 0), 0u) << zqbtabletest::U8(message);
  EXPECT_EQ(Filters().LoggedExceptions.back().rfind("224 ", 0), 0u);
  EXPECT_GE(cursor->GetFilterExecutionTime(), 0.0);
  EXPECT_EQ(cursor->RowCount(), 5);
  EXPECT_EQ(Sorted(IDs(cursor.get())), (std::vector<int32_t>{1, 3, 5, 9, 11}));
  EXPECT_EQ(Filters().ProgressDepth, 0);
  // The failed filter is not in effect: without the first, every row shows.
  cursor->DeactivateFilter(lyon);
  EXPECT_FALSE(cursor->FiltersInEffect());
  EXPECT_EQ(cursor->RowCount(), 12);
}

TEST_F(CursorFilters, AnEmptyTableSucceedsWithNoWork) {
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "plain");
    auto cursor = People(indexed, false);
    const int64_t evaluations = Evaluations();
    const int32_t handle = cursor->CreateFilter(u"\"City\" = 'Lyon'", false, false, true);
    cursor->ActivateFilter(handle);
    EXPECT_EQ(cursor->RowCount(), 0);
    EXPECT_GE(cursor->GetFilterExecutionTime(), 0.0);
    cursor->First();
    EXPECT_TRUE(cursor->BoF() && cursor->EoF());
    cursor->DeactivateFilter(handle);
    cursor->DropFilter(handle);
    EXPECT_EQ(Evaluations(), evaluations);
    EXPECT_EQ(cursor->RowCount(), 0);
  }
}

}  // namespace
