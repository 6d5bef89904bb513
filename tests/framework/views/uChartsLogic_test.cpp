// The charts' rules without a window: the chart series text (the
// monitoring dashboard's built-in text, defaults, round trip), the colour
// cycles, and the points each kind of definition draws from rows.
#include "framework/views/uChartsLogic.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/zqbsysutils.h"
#include "platform/data/zqbmemdataset.h"

namespace uChartsLogic_test {

namespace {

// Rows of (Name text, Value number, Size number, ID, TableName).
std::unique_ptr<TMemDataSet> Rows(const std::vector<std::pair<std::u16string, double>>& aRows, bool aLinks = false,
                                  TFieldType aNameType = ftWideString) {
  auto d = std::make_unique<TMemDataSet>(nullptr);
  d->FieldDefs()->Add(u"Name", aNameType, aNameType == ftWideString ? 20 : 0);
  d->FieldDefs()->Add(u"Value", ftFloat);
  d->FieldDefs()->Add(u"Size", ftFloat);
  if (aLinks) {
    d->FieldDefs()->Add(u"ID", ftInteger);
    d->FieldDefs()->Add(u"TableName", ftWideString, 20);
  }
  d->CreateDataSet();
  int id = 10;
  for (const auto& r : aRows) {
    d->Append();
    if (aNameType == ftWideString) d->Fields(0)->SetAsString(r.first);
    else d->Fields(0)->SetAsFloat(std::stod(std::string(r.first.begin(), r.first.end())));
    d->Fields(1)->SetAsFloat(r.second);
    d->Fields(2)->SetAsFloat(r.second * 2);
    if (aLinks) {
      d->Fields(3)->SetAsInteger(id++);
      d->Fields(4)->SetAsString(u"Orders");
    }
    d->Post();
  }
  d->First();
  return d;
}

std::unique_ptr<TkvChartSeries> Def(int32_t aKind, int32_t aCalc = stSeries) {
  auto s = std::make_unique<TkvChartSeries>();
  s->SeriesType = aKind;
  s->CalcOption = aCalc;
  s->XAxisFieldName = u"Name";
  s->YAxisFieldName = u"Value";
  s->ArrowAxisFieldName = u"Name";
  s->Title = u"T";
  return s;
}

struct TBuilt {
  bool Made = false;
  TChartSeriesData Series;
  TkvIDTableNameResStrStore Links;
  bool MultiLine = false;
};

std::unique_ptr<TBuilt> Build(const TkvChartSeries& aDef, TDataSet& aRows, TkvChartColors& aColors,
                              bool aStacked = false) {
  auto b = std::make_unique<TBuilt>();
  b->Made = BuildChartSeries(aDef, aRows, aColors, aStacked, u"", b->Series, b->Links, b->MultiLine);
  return b;
}

// The monitoring dashboard's chart 1, as it is stored: lines ended by a
// carriage return alone, blanks after values, a key the reader ignores.
const char16_t kMonitoringChart1[] =
    u"[General]\rDateSaved=17/08/2020\rSeriesCount=1\rTitle=Memory Use Per User\rFooterText=\rView3D=0\r"
    u"LegendVisible=0\rAxisVisible=1\r[Series0]\rArrowAxisFieldName=\rXAxisFieldName=User\r"
    u"YAxisFieldName=MemoryUse\rCalcOption=0\rSeriesType=6\rTitle=User Mem Use\rColor=32768 \rShowDataPoints=0 ";

TEST(ChartSeriesText, MonitoringChartOneParsesAndWritesBack) {
  TkvChartSeriesList list;
  list.SetObjectProperties(kMonitoringChart1);
  ASSERT_EQ(list.Count(), 1);
  const TkvChartSeries& s = *list.GetChartSeries(0);
  EXPECT_EQ(s.SeriesType, cstMultiPie);
  EXPECT_EQ(s.XAxisFieldName, u"User");
  EXPECT_EQ(s.YAxisFieldName, u"MemoryUse");
  EXPECT_EQ(s.Color, 32768);
  EXPECT_EQ(s.Title, u"User Mem Use");
  EXPECT_EQ(list.Strings(0), u"User Mem Use");
  EXPECT_EQ(list.Title, u"Memory Use Per User");
  EXPECT_FALSE(list.View3D);
  EXPECT_FALSE(list.LegendVisible);
  EXPECT_TRUE(list.AxisVisible);
  // Written, read and written again: the same bytes.
  list.DateSaved = u"25/12/2026";
  const std::u16string written = list.GetObjectProperties();
  TkvChartSeriesList again;
  again.SetObjectProperties(written);
  again.DateSaved = u"25/12/2026";
  EXPECT_EQ(again.GetObjectProperties(), written);
  EXPECT_EQ(written,
            u"[General]\r\nDateSaved=25/12/2026\r\nSeriesCount=1\r\nTitle=Memory Use Per User\r\nFooterText=\r\n"
            u"View3D=0\r\nLegendVisible=0\r\nAxisVisible=1\r\n\r\n[Series0]\r\nArrowAxisFieldName=\r\n"
            u"XAxisFieldName=User\r\nYAxisFieldName=MemoryUse\r\nCalcOption=0\r\nSeriesType=6\r\n"
            u"Title=User Mem Use\r\nColor=32768\r\nShowMarks=0\r\n\r\n");
}

TEST(ChartSeriesText, ReadDefaultsAndTolerantReading) {
  TkvChartSeriesList list;
  // Two series counted, one there; blanks around "=", comments, blank lines.
  list.SetObjectProperties(
      u"; a comment\n[General]\n\nSeriesCount = 2\nTitle =  Sales \n[Series0]\n XAxisFieldName = City\n"
      u"SeriesType=8\n");
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Title, u"Sales");
  EXPECT_TRUE(list.View3D);
  EXPECT_TRUE(list.LegendVisible);
  EXPECT_TRUE(list.AxisVisible);
  EXPECT_EQ(list.GetChartSeries(0)->XAxisFieldName, u"City");
  EXPECT_EQ(list.GetChartSeries(0)->SeriesType, cstVertBar);
  const TkvChartSeries& second = *list.GetChartSeries(1);
  EXPECT_EQ(second.XAxisFieldName, u"");
  EXPECT_EQ(second.SeriesType, cstArea);
  EXPECT_EQ(second.CalcOption, stSeries);
  EXPECT_EQ(second.Title, u"Sales");
  EXPECT_EQ(second.Color, 0xF0CAA6);
  EXPECT_FALSE(second.ShowMarks);
  // An empty text leaves the cleared values.
  list.SetObjectProperties(u"");
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(list.View3D);
  EXPECT_FALSE(list.LegendVisible);
  EXPECT_TRUE(list.AxisVisible);
  // A damaged count reads what is there, never more than the text holds.
  list.SetObjectProperties(u"[General]\rSeriesCount=2000000000\r");
  EXPECT_LT(list.Count(), 10);
  // A new definition's values.
  TkvChartSeries* fresh = list.AddChartSeries();
  EXPECT_EQ(fresh->Title, u"-unnamed-");
  EXPECT_EQ(fresh->Color, 0x008000);
  EXPECT_EQ(list.Strings(list.Count() - 1), u"-unnamed-");
}

TEST(ChartColors, BothCyclesStartAtEntryOneAndWrap) {
  TkvChartColors c;
  EXPECT_EQ(c.NextNiceColor(), 0xDCCFD7);
  EXPECT_EQ(c.NextStrongColor(), 0x008000);
  for (int i = 0; i < 22; ++i) c.NextNiceColor();
  EXPECT_EQ(c.NextNiceColor(), 0xF1D5C6);  // entry 0 after 23
  for (int i = 0; i < 7; ++i) c.NextStrongColor();
  EXPECT_EQ(c.NextStrongColor(), 0x004477);
}

TEST(ChartSeriesBuild, EveryKindFromOneTable) {
  struct TCase {
    int32_t Kind;
    TChartSeriesKind Platform;
    TChartStacking Stacking;
  } cases[] = {
      {cstArea, ckArea, csSideBySide},        {cstArrow, ckArrow, csSideBySide},  {cstBubble, ckBubble, csSideBySide},
      {cstHorizBar, ckHorizBar, csSideBySide}, {cstHorizMultibar, ckHorizBar, csStacked},
      {cstLine, ckLine, csSideBySide},        {cstMultiPie, ckPie, csSideBySide}, {cstPie, ckPie, csSideBySide},
      {cstVertBar, ckBar, csSideBySide},      {cstVertMultibar, ckBar, csStacked}, {cstXY, ckPoint, csSideBySide},
  };
  for (const TCase& c : cases) {
    auto rows = Rows({{u"A", 1}, {u"B", 2}, {u"C", 3}});
    TkvChartColors colours;
    auto def = Def(c.Kind);
    if (c.Kind == cstArrow || c.Kind == cstBubble) def->XAxisFieldName = u"Size";  // numbers there
    const auto b = Build(*def, *rows, colours);
    ASSERT_TRUE(b->Made) << c.Kind;
    EXPECT_EQ(b->Series.Kind, c.Platform) << c.Kind;
    EXPECT_EQ(b->Series.Stacking, c.Stacking) << c.Kind;
    EXPECT_EQ(b->Series.Points.size(), 3u) << c.Kind;
    // And the plan draws it.
    TChartModel m;
    m.Series = {b->Series};
    const TChartPlan plan = PlanChart(m, 400, 300);
    EXPECT_EQ(HitTest(plan, -5, -5).Series, -1);
    int drawn = 0;
    for (const TPlanItem& it : plan.Items) drawn += it.Series == 0;
    EXPECT_GT(drawn, 0) << c.Kind;
  }
  TkvChartColors colours;
  EXPECT_EQ(Build(*Def(cstLine), *Rows({{u"A", 1}}), colours)->Series.PenWidth, 4);
  // A second area stacks on the first.
  EXPECT_EQ(Build(*Def(cstArea), *Rows({{u"A", 1}}), colours, true)->Series.Stacking, csStacked);
}

TEST(ChartSeriesBuild, BadKindCalcOptionAndMissingField) {
  auto rows = Rows({{u"A", 1}, {u"B", 2}});
  TkvChartColors colours;
  EXPECT_FALSE(Build(*Def(11), *rows, colours)->Made);
  EXPECT_FALSE(Build(*Def(-1), *rows, colours)->Made);
  const auto none = Build(*Def(cstVertBar, 2), *rows, colours);
  EXPECT_TRUE(none->Made);
  EXPECT_TRUE(none->Series.Points.empty());
  EXPECT_TRUE(Build(*Def(cstLine, 7), *rows, colours)->Series.Points.empty());
  auto missing = Def(cstLine);
  missing->YAxisFieldName = u"Nope";
  EXPECT_THROW(Build(*missing, *rows, colours), Exception);
}

TEST(ChartSeriesBuild, RollingAverageOfFiveRows) {
  TkvChartColors colours;
  auto seven = Rows({{u"r1", 1}, {u"r2", 2}, {u"r3", 3}, {u"r4", 4}, {u"r5", 5}, {u"r6", 6}, {u"r7", 10}});
  const auto b = Build(*Def(cstLine, stAVGSeries), *seven, colours);
  ASSERT_EQ(b->Series.Points.size(), 3u);
  EXPECT_EQ(b->Series.Points[0].Label, u"r5");
  EXPECT_DOUBLE_EQ(b->Series.Points[0].Y, 3);
  EXPECT_EQ(b->Series.Points[2].Label, u"r7");
  EXPECT_DOUBLE_EQ(b->Series.Points[2].Y, (3 + 4 + 5 + 6 + 10) / 5.0);
  EXPECT_EQ(b->Links.Count(), 0);
  // Fewer than 5 rows: one mean of the rows there are, by the last label.
  const auto few = Build(*Def(cstLine, stAVGSeries), *Rows({{u"a", 2}, {u"b", 4}, {u"c", 9}}), colours);
  ASSERT_EQ(few->Series.Points.size(), 1u);
  EXPECT_DOUBLE_EQ(few->Series.Points[0].Y, 5);
  EXPECT_EQ(few->Series.Points[0].Label, u"c");
  EXPECT_TRUE(Build(*Def(cstLine, stAVGSeries), *Rows({}), colours)->Series.Points.empty());
}

TEST(ChartSeriesBuild, XYBubblePieColoursAndLinks) {
  TkvChartColors colours;
  // XY over a text X: a running number growing with each new text.
  const auto xy = Build(*Def(cstXY), *Rows({{u"A", 1}, {u"A", 2}, {u"B", 3}, {u"B", 4}, {u"C", 5}}), colours);
  std::vector<double> xs;
  for (const TChartPoint& p : xy->Series.Points) xs.push_back(p.X);
  EXPECT_EQ(xs, (std::vector<double>{1, 1, 2, 2, 3}));
  // XY over a number X: x and y as they are, the label field's text.
  auto numeric = Def(cstXY);
  numeric->XAxisFieldName = u"Size";
  const auto n = Build(*numeric, *Rows({{u"A", 3}}), colours);
  EXPECT_EQ(n->Series.Points[0].X, 6);
  EXPECT_EQ(n->Series.Points[0].Label, u"A");
  // A bubble row with X 10 and Y 40: drawn at x 40, y 10, radius 2.
  auto bubble = Def(cstBubble);
  bubble->XAxisFieldName = u"Value";
  bubble->YAxisFieldName = u"Size";
  const auto b = Build(*bubble, *Rows({{u"A", 10}, {u"B", 20}}), colours);
  EXPECT_EQ(b->Series.Points[0].X, 20);
  EXPECT_EQ(b->Series.Points[0].Y, 10);
  EXPECT_EQ(b->Series.Points[0].Radius, 1);
  // A pie of 3 rows takes the next three nice colours, again the next three.
  TkvChartColors fresh;
  const auto pie = Build(*Def(cstPie), *Rows({{u"A", 1}, {u"B", 2}, {u"C", 3}}, true), fresh);
  EXPECT_EQ(pie->Series.Points[0].Color, 0xDCCFD7);
  EXPECT_EQ(pie->Series.Points[2].Color, 0xDED3EB);
  EXPECT_EQ(pie->Series.Points[1].Label, u"B");
  EXPECT_EQ(pie->Links.Count(), 3);
  EXPECT_EQ(pie->Links.GetID(1), 11);
  EXPECT_EQ(pie->Links.GetTableName(1), u"Orders");
  const auto pie2 = Build(*Def(cstPie), *Rows({{u"A", 1}, {u"B", 2}, {u"C", 3}}), fresh);
  EXPECT_EQ(pie2->Series.Points[0].Color, 0xCAF3D8);
  EXPECT_EQ(pie2->Links.Count(), 0);
  // The default-colour marker takes the next strong colour for a series.
  auto line = Def(cstLine);
  line->Color = kChartDefaultColor;
  TkvChartColors strong;
  EXPECT_EQ(Build(*line, *Rows({{u"A", 1}}), strong)->Series.Color, 0x008000);
}

TEST(ChartSeriesBuild, KindCaptions) {
  EXPECT_EQ(ChartSeriesTypeCaption(cstPie), u"Pie");
  EXPECT_EQ(ChartSeriesTypeCaption(cstMultiPie), u"Stacked Pie");
  EXPECT_EQ(ChartSeriesTypeOfCaption(u"Stacked Pie"), cstMultiPie);
  EXPECT_EQ(ChartSeriesTypeOfCaption(u"Pie"), cstPie);
  EXPECT_EQ(ChartSeriesTypeCaption(11), u"");
  EXPECT_EQ(ChartSeriesTypeOfCaption(u"Donut"), -1);
}

}  // namespace

}  // namespace uChartsLogic_test
