// Local filters and their lists: order, handles, dependencies, evaluation
// over the earlier filters' rows, row maintenance, range merging.
#include <gtest/gtest.h>

#include <climits>

#include "engine/foundation/zqberror.h"
#include "tests/engine/local/cursors/zqbfilterworld.h"

namespace {

using namespace zqbfiltertest;

// The fixture adds ways to get filters without the optimizer's help: Plain for one whose level is
// set by hand, AddRange for one built on an index. RowsOfX counts the matching rows independently
// of any bitmap.
class LocalFilters : public TFilterWorld {
 protected:
  int32_t RowCount() override { return 200; }

  int32_t IndexNumber(const std::u16string& Name) {
    for (int32_t i = 0; i < Cursor->Indexes()->Count(); ++i)
      if (Cursor->Indexes()->GetIndex(i)->Name() == Name) return i;
    // ADD_FAILURE marks the test as failed but does not stop it, so the caller goes on with -1.
    ADD_FAILURE() << "no index";
    return -1;
  }
  // An expression filter that is never compiled, at level Level.
  std::unique_ptr<TZQBLocalFilter> Plain(int32_t Level) {
    auto filter = std::make_unique<TZQBExprFilter>(Cursor.get(), &Manager()->Context());
    // Setting the level by hand lets the order of the list be tested without an expression that
    // would really lead to it.
    filter->SetOptimizeType(Level);
    return filter;
  }
  // A range filter over the x keys Low..High, built.
  TZQBRangeFilter* AddRange(int32_t Low, int32_t High) {
    auto filter = std::make_unique<TZQBRangeFilter>(Cursor.get());
    // The pointer is taken before the move. From Add on the list owns the filter, and the pointer
    // is good only while the filter stays in it.
    TZQBRangeFilter* range = filter.get();
    range->Prepare(IndexNumber(u"Ix"));
    range->StartKeyValues()->Items(0)->SetAsInteger(Low);
    range->EndKeyValues()->Items(0)->SetAsInteger(High);
    Filters->Add(std::move(filter), false);
    range->SetActive(true);
    EXPECT_TRUE(Filters->Evaluate(range, PhysicalRows(), range->IndexNumber(), false, true));
    return range;
  }
  int32_t RowsOfX(int32_t Low, int32_t High) {
    // Rows with a NULL x are left out, since no key range holds them.
    return Expected([&](const TVals& v) { return v.X && *v.X >= Low && *v.X <= High; });
  }
};

TEST_F(LocalFilters, TheListIsSortedByExecutionTypeThenLevelAndKeepsTheOrderOfAdding) {
  TZQBLocalFilters list(Cursor.get());
  auto add = [&](std::unique_ptr<TZQBLocalFilter> Filter, bool OptimizationOrder) {
    // Filter is empty after the move, so its address must be kept first.
    TZQBLocalFilter* raw = Filter.get();
    list.Add(std::move(Filter), OptimizationOrder);
    return raw;
  };
  TZQBLocalFilter* row1 = add(Plain(0), true);
  TZQBLocalFilter* row2 = add(Plain(0), true);
  TZQBLocalFilter* seq = add(std::make_unique<TZQBSeqRangeFilter>(Cursor.get()), true);
  TZQBLocalFilter* indexed = add(Plain(2), true);
  TZQBLocalFilter* exprRange = add(std::make_unique<TZQBExprRangeFilter>(Cursor.get()), true);
  TZQBLocalFilter* range = add(std::make_unique<TZQBRangeFilter>(Cursor.get()), true);
  TZQBLocalFilter* partly = add(Plain(1), false);
  // The range filter comes first although it was added after five others. Level 2 goes before
  // level 0, and the two of level 0 keep their order. The level 1 filter was added without
  // optimization order, so it stands behind them at the end of its type.
  const std::vector<TZQBLocalFilter*> expected = {range, indexed, row1, row2, partly, exprRange, seq};
  ASSERT_EQ(list.Count(), 7);
  for (int32_t i = 0; i < list.Count(); ++i) EXPECT_EQ(list.Filters(i), expected[size_t(i)]) << i;
  // Handles in the order of adding.
  EXPECT_EQ(row1->Handle(), 1);
  EXPECT_EQ(partly->Handle(), 7);
  EXPECT_FALSE(list.Active());
  partly->SetActive(true);
  EXPECT_TRUE(list.Active());
  // Delete by identity; an unknown filter is ignored.
  list.Delete(indexed);
  EXPECT_EQ(list.Count(), 6);
  // The filters behind the deleted one move up by one position.
  EXPECT_EQ(list.Filters(1), row1);
  TZQBRangeFilter stranger(Cursor.get());
  // The filter lives on the stack and was never added, so the list must neither remove nor destroy
  // anything.
  list.Delete(&stranger);
  EXPECT_EQ(list.Count(), 6);
  list.DeleteAll();
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(LocalFilters, TheHandleCounterStartsAgainAtOneAfterTheLargestInteger) {
  // Starting one below the limit, the next handle is INT_MAX and the one after it would overflow.
  // It becomes 1 instead.
  Filters->SetLastHandle(INT_MAX - 1);
  Filters->Add(Plain(0), false);
  EXPECT_EQ(Filters->Filters(0)->Handle(), INT_MAX);
  Filters->Add(Plain(0), false);
  EXPECT_EQ(Filters->Filters(1)->Handle(), 1);
  EXPECT_EQ(Filters->Validate(1), Filters->Filters(1));
  // Position counts from 0, so the second filter has position 1, which here happens to equal its
  // handle.
  EXPECT_EQ(Filters->Filters(1)->Position(), 1);
}

TEST_F(LocalFilters, AnUnknownHandleIsAFilterError) {
  Filters->Add(Plain(0), false);
  try {
    Filters->Validate(42);
    FAIL() << "no error";
  } catch (const EZQBException& E) {
    EXPECT_EQ(E.ErrorCode(), 1001);
    EXPECT_EQ(E.ErrorMsg(), u"A filter error occurred (Filter not found)");
  }
  // A failed lookup leaves the list as it was.
  EXPECT_EQ(Filters->Count(), 1);
}

TEST_F(LocalFilters, ARowScanAfterAnIndexedFilterEvaluatesOnlyItsRowsAndMakesItDependent) {
  TZQBExprFilter* indexed = AddFilter("x < 20");
  TZQBExprFilter* scan = AddFilter("b = 3");
  // These are assertions because the rest of the test makes sense only if the first filter uses an
  // index and the second scans rows.
  ASSERT_EQ(indexed->OptimizeType(), 2);
  ASSERT_EQ(scan->OptimizeType(), 0);
  ASSERT_EQ(Filters->Filters(0), indexed);
  EXPECT_TRUE(Filters->EvaluateFrom(0, PhysicalRows(), -1, true, true));
  EXPECT_EQ(indexed->Bitmap()->TotalBitsSet(), Expected([](const TVals& v) { return v.X && *v.X < 20; }));
  // The scan's bitmap holds only rows of both.
  EXPECT_EQ(scan->Bitmap()->TotalBitsSet(),
            Expected([](const TVals& v) { return v.X && *v.X < 20 && v.B == 3; }));
  // The mark is on the filter whose rows were used, not on the one that used them.
  EXPECT_TRUE(Filters->Validate(indexed->Handle())->Dependencies());
  EXPECT_FALSE(Filters->Validate(scan->Handle())->Dependencies());
  scan->SetActive(false);
  // Switching the scan off clears its bitmap and with it the reason for the mark on the indexed
  // filter.
  EXPECT_EQ(scan->Bitmap()->TotalBitsSet(), 0);
  EXPECT_FALSE(Filters->Validate(indexed->Handle())->Dependencies());
  // Built over all rows once the indexed filter no longer counts.
  indexed->SetActive(false);
  scan->SetActive(true);
  // The count now takes in rows whose x is 20 or more, or NULL, which the first evaluation never
  // looked at.
  EXPECT_EQ(Count(scan, true), Expected([](const TVals& v) { return v.B == 3; }));
}

TEST_F(LocalFilters, AnEmptyTableChangesNothingAndSucceeds) {
  TZQBExprFilter* filter = AddFilter("b = 3");
  EXPECT_TRUE(Filters->Evaluate(filter, 0, -1, true, true));
  EXPECT_EQ(filter->Bitmap()->TotalBitsSet(), 0);
  // The start position lies behind the one filter added here, and with no rows that is still a
  // success.
  EXPECT_TRUE(Filters->EvaluateFrom(5, 0, -1, true, true));
}

TEST_F(LocalFilters, RowChangesUpdateOneBitWithoutEvaluatingAgain) {
  TZQBExprFilter* filter = AddFilter("a = 4");
  const int32_t before = Count(filter);
  TRow row(Cursor.get());
  Cursor->InitializeRow(row.get());
  row[u"a"]->SetAsInteger(4);
  EXPECT_TRUE(Filters->CheckRow(row->Values()));
  // The row number lies three past the end, so the bitmap has to grow. Its bit count then equals
  // the row number, which shows that rows are counted from 1.
  Filters->ValidateRow(PhysicalRows() + 3, row->Values());
  EXPECT_EQ(filter->Bitmap()->TotalBitsSet(), before + 1);
  EXPECT_EQ(filter->Bitmap()->BitCount(), PhysicalRows() + 3);
  row[u"a"]->SetAsInteger(5);
  EXPECT_FALSE(Filters->CheckRow(row->Values()));
  // The row no longer matches with a = 5, so its bit is cleared and the count returns to where it
  // was.
  filter->UpdateRow(PhysicalRows() + 3, row->Values());
  EXPECT_EQ(filter->Bitmap()->TotalBitsSet(), before);
  Filters->DeleteRow(4);  // row 4 has a = 4
  EXPECT_EQ(filter->Bitmap()->TotalBitsSet(), before - 1);
}

TEST_F(LocalFilters, MergedRangesSpanBothWithTheRowsCommonToBoth) {
  TZQBRangeFilter* upper = AddRange(5, 9);
  TZQBRangeFilter* lower = AddRange(1, 3);
  EXPECT_EQ(upper->Bitmap()->TotalBitsSet(), RowsOfX(5, 9));
  EXPECT_EQ(lower->Bitmap()->TotalBitsSet(), RowsOfX(1, 3));
  TZQBRangeFilter bounding(Cursor.get());
  TZQBSparseBitmap filterBitmap(true, true, 0);
  // Build reports through these three: whether it met an expression filter, a range filter and an
  // active one. Only ranges were added, so foundExpr stays false.
  bool foundExpr = false, foundRange = false, foundActive = false;
  Filters->Build(&filterBitmap, &bounding, foundExpr, foundRange, foundActive);
  EXPECT_TRUE(foundRange);
  EXPECT_FALSE(foundExpr);
  EXPECT_TRUE(foundActive);
  EXPECT_TRUE(bounding.Assigned());
  EXPECT_EQ(bounding.StartKeyValues()->Items(0)->AsInteger(), 1);
  EXPECT_EQ(bounding.EndKeyValues()->Items(0)->AsInteger(), 9);
  // No x lies in both 1 to 3 and 5 to 9, so the common rows are none although the bounds span 1 to
  // 9.
  EXPECT_EQ(bounding.Bitmap()->TotalBitsSet(), 0);
  EXPECT_EQ(filterBitmap.TotalBitsSet(), 0);
  // The bounding range built as a range of its own.
  bounding.SetActive(true);
  // Update fills the bitmap from the bounds alone, so rows with x = 4, which neither range holds,
  // are now included.
  EXPECT_TRUE(bounding.Update(toNONE, bounding.IndexNumber(), false, true));
  EXPECT_EQ(bounding.Bitmap()->TotalBitsSet(), RowsOfX(1, 9));
  bounding.SetActive(false);
  EXPECT_FALSE(bounding.Assigned());
  // A row inside the range passes, one outside fails.
  TRow row(Cursor.get());
  Cursor->InitializeRow(row.get());
  row[u"x"]->SetAsInteger(7);
  EXPECT_TRUE(upper->CheckRow(row->Values()));
  row[u"x"]->SetAsInteger(10);
  EXPECT_FALSE(upper->CheckRow(row->Values()));
}

TEST_F(LocalFilters, AnExpressionRangeEnclosesTheRowsOfItsBitmap) {
  TZQBExprFilter* filter = AddFilter("b = 3 AND a = 2 AND x IS NOT NULL");
  Count(filter);
  TZQBExprRangeFilter range(Cursor.get());
  range.SetActive(true);
  // The bitmap must be there before Update, which derives the start and end keys from its rows.
  range.Bitmap()->Assign(*filter->Bitmap());
  EXPECT_TRUE(range.Update(toNONE, IndexNumber(u"Ix"), false, true));
  // The extremes are reversed on purpose, so the first matching row replaces both.
  int32_t low = INT_MAX, high = INT_MIN;
  for (const TVals& v : Rows)
    if (!v.Deleted && v.B == 3 && v.A == 2 && v.X) {
      low = std::min(low, *v.X);
      high = std::max(high, *v.X);
    }
  EXPECT_EQ(range.StartKeyValues()->Items(0)->AsInteger(), low);
  EXPECT_EQ(range.EndKeyValues()->Items(0)->AsInteger(), high);
  // The range keeps the rows of the filter. Others whose x merely lies between low and high are
  // not added.
  EXPECT_EQ(range.Bitmap()->TotalBitsSet(), filter->Bitmap()->TotalBitsSet());
}

}  // namespace
