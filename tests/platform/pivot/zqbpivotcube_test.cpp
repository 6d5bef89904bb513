// The pivot engine without a window: sums by region and year against the
// same sums worked out by hand, dates split, counts and averages, empty
// slices, transposing, and the slice's text read back (another form read
// as none).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/data/zqbmemdataset.h"
#include "platform/pivot/zqbpivotcube.h"

namespace {

std::unique_ptr<TMemDataSet> Orders() {
  auto d = std::make_unique<TMemDataSet>(nullptr);
  d->FieldDefs()->Add(u"Region", ftWideString, 20);
  d->FieldDefs()->Add(u"OrderDate", ftDate);
  d->FieldDefs()->Add(u"Amount", ftFloat);
  d->CreateDataSet();
  struct TRow {
    const char16_t* Region;
    double Date;  // days since 1899-12-30
    double Amount;
  } rows[] = {
      {u"South", 45352, 100},  // 2024-03-01
      {u"South", 45778, 50},   // 2025-05-01
      {u"West", 45474, 70},    // 2024-07-01
      {u"North", 45672, 30},   // 2025-01-15
      {u"South", 45353, 5},    // 2024-03-02
  };
  for (const TRow& r : rows) {
    d->Append();
    d->Fields(0)->SetAsString(r.Region);
    d->Fields(1)->SetAsDateTime(r.Date);
    d->Fields(2)->SetAsFloat(r.Amount);
    d->Post();
  }
  return d;
}

TEST(PivotCube, RegionByYearSums) {
  auto d = Orders();
  TPivotCube cube;
  cube.Load(*d);
  EXPECT_EQ(cube.RowCount(), 5u);
  EXPECT_EQ(cube.FieldNames(), (std::vector<std::u16string>{u"Region", u"OrderDate", u"OrderDate Year",
                                                              u"OrderDate Quarter", u"OrderDate Month", u"Amount"}));
  TPivotSlice s;
  s.Rows = {u"Region"};
  s.Columns = {u"OrderDate Year"};
  s.Measures = {{u"Amount", paSum}};
  const TPivotResult r = cube.Compute(s);
  ASSERT_EQ(r.RowKeys.size(), 3u);
  EXPECT_EQ(r.RowKeys[0][0], u"North");
  EXPECT_EQ(r.RowKeys[1][0], u"South");
  ASSERT_EQ(r.ColumnKeys.size(), 2u);
  EXPECT_EQ(r.ColumnKeys[0][0], u"2024");
  EXPECT_EQ(r.Cell(1, 0), 105);
  EXPECT_EQ(r.Cell(1, 1), 50);
  EXPECT_TRUE(std::isnan(r.Cell(0, 0)));  // no northern order in 2024
  EXPECT_EQ(r.RowTotals[1], 155);
  EXPECT_EQ(r.ColumnTotals[1], 80);
  EXPECT_EQ(r.GrandTotals[0], 255);
}

TEST(PivotCube, DateSplitsAggregatesAndMissingFields) {
  auto d = Orders();
  TPivotCube cube;
  cube.Load(*d);
  TPivotSlice s;
  s.Rows = {u"OrderDate Quarter", u"OrderDate Month"};
  s.Measures = {{u"Amount", paCount}, {u"Amount", paAverage}, {u"Amount", paMax}, {u"Nope", paSum}};
  const TPivotResult r = cube.Compute(s);
  ASSERT_EQ(r.Measures, 3u);
  ASSERT_EQ(r.RowKeys.size(), 4u);  // Q1 01, Q1 03, Q2 05, Q3 07
  EXPECT_EQ(r.RowKeys[1], (std::vector<std::u16string>{u"Q1", u"03"}));
  EXPECT_EQ(r.Cell(1, 0, 0), 2);
  EXPECT_EQ(r.Cell(1, 0, 1), 52.5);
  EXPECT_EQ(r.Cell(1, 0, 2), 100);
  // A count of a text field counts rows; no slice gives one cell of all.
  s.Measures = {{u"Region", paCount}};
  s.Rows.clear();
  const TPivotResult all = cube.Compute(s);
  ASSERT_EQ(all.RowKeys.size(), 1u);
  EXPECT_EQ(all.Cell(0, 0), 5);
  TPivotCube empty;
  EXPECT_TRUE(empty.Compute(s).RowKeys.empty());
}

TEST(PivotCube, SliceTextAndTranspose) {
  TPivotSlice s;
  s.Rows = {u"City"};
  s.Columns = {u"Item", u"OrderDate Year"};
  s.Measures = {{u"Amount", paSum}, {u"Qty", paAverage}};
  const std::u16string text = SliceToText(s);
  EXPECT_EQ(text, u"PivotSlice 1\r\nRows=City\r\nColumns=Item,OrderDate Year\r\nMeasures=Amount:Sum;Qty:Average\r\n");
  TPivotSlice back;
  ASSERT_TRUE(SliceFromText(text, back));
  EXPECT_EQ(back, s);
  TransposeSlice(back);
  EXPECT_EQ(back.Rows, s.Columns);
  EXPECT_EQ(back.Columns, s.Rows);
  // Another form, a bad aggregation or a damaged line: no slice.
  for (const char16_t* bad : {u"<slice/>", u"PivotSlice 2\r\nRows=\r\nColumns=\r\nMeasures=\r\n",
                              u"PivotSlice 1\r\nRows=A\r\nColumns=\r\nMeasures=X:Median\r\n",
                              u"PivotSlice 1\r\nColumns=\r\nRows=\r\nMeasures=\r\n", u""}) {
    TPivotSlice t = s;
    EXPECT_FALSE(SliceFromText(bad, t));
    EXPECT_EQ(t, s);
  }
  TPivotSlice none;
  ASSERT_TRUE(SliceFromText(u"PivotSlice 1\nRows=\nColumns=\nMeasures=\n", none));
  EXPECT_TRUE(none.Empty());
}

}  // namespace
