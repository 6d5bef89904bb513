// The chart's plan without pixels: what each kind of series plans, the
// stacking of bars and areas, pies with their rings, other slice and
// explosion, titles, legend and axes, the 2.5-D offset, the zoom window and
// the hit test.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/chart/zqbchartplan.h"

namespace {

TChartSeriesData Series(TChartSeriesKind Kind, std::vector<double> Values, TColor Colour = clRed) {
  TChartSeriesData s;
  s.Kind = Kind;
  s.Color = Colour;
  s.Title = u"S";
  for (size_t i = 0; i < Values.size(); ++i) {
    TChartPoint p;
    p.X = double(i);
    p.Y = Values[i];
    p.Label = u"L" + std::u16string(1, char16_t(u'0' + i % 10));
    s.Points.push_back(p);
  }
  return s;
}

std::vector<const TPlanItem*> ItemsOf(const TChartPlan& Plan, int32_t Series, TPlanItemKind Kind) {
  std::vector<const TPlanItem*> r;
  for (const TPlanItem& it : Plan.Items)
    if (it.Series == Series && it.Kind == Kind) r.push_back(&it);
  return r;
}

bool HasText(const TChartPlan& Plan, const std::u16string& Text) {
  for (const TPlanItem& it : Plan.Items)
    if (it.Kind == pkText && it.Text == Text) return true;
  return false;
}

TEST(ChartPlan, EachKindPlansItsPrimitives) {
  struct TCase {
    TChartSeriesKind Kind;
    TPlanItemKind Item;
    size_t Count;  // items of the series
  } cases[] = {
      {ckBar, pkRect, 3},     {ckHorizBar, pkRect, 3}, {ckLine, pkPolyline, 1}, {ckArea, pkPolygon, 1},
      {ckPoint, pkEllipse, 3}, {ckBubble, pkEllipse, 3}, {ckArrow, pkArrow, 3},  {ckPie, pkSlice, 3},
  };
  for (const TCase& c : cases) {
    TChartModel m;
    TChartSeriesData s = Series(c.Kind, {1, 2, 3});
    for (TChartPoint& p : s.Points) p.Radius = 0.5, p.X1 = p.X + 1, p.Y1 = p.Y + 1;
    m.Series.push_back(s);
    const TChartPlan plan = PlanChart(m, 400, 300);
    EXPECT_EQ(ItemsOf(plan, 0, c.Item).size(), c.Count) << int(c.Kind);
    EXPECT_EQ(plan.Cartesian, c.Kind != ckPie) << int(c.Kind);
  }
}

TEST(ChartPlan, BarsSideBySideStackedAndHundredPercent) {
  TChartModel m;
  m.Series = {Series(ckBar, {2, 4}, clRed), Series(ckBar, {2, 4}, clBlue)};
  // Side by side: the two bars of a category do not overlap and are as high.
  TChartPlan plan = PlanChart(m, 400, 300);
  const TPlanItem* a = ItemsOf(plan, 0, pkRect)[1];
  const TPlanItem* b = ItemsOf(plan, 1, pkRect)[1];
  EXPECT_LE(a->Rect.Right(), b->Rect.Left + 0.01);
  EXPECT_NEAR(a->Rect.Height, b->Rect.Height, 0.01);
  EXPECT_EQ(a->Fill, clRed);
  // Stacked: the second sits on the first, the axis reaching their sum.
  for (TChartSeriesData& s : m.Series) s.Stacking = csStacked;
  plan = PlanChart(m, 400, 300);
  a = ItemsOf(plan, 0, pkRect)[1];
  b = ItemsOf(plan, 1, pkRect)[1];
  EXPECT_NEAR(b->Rect.Bottom(), a->Rect.Top, 0.01);
  EXPECT_GE(plan.YMax, 8);
  // To 100 per cent: each category's stack fills the same height.
  for (TChartSeriesData& s : m.Series) s.Stacking = csStacked100;
  m.Series[1].Points[0].Y = 6;
  plan = PlanChart(m, 400, 300);
  const double first = ItemsOf(plan, 0, pkRect)[0]->Rect.Height + ItemsOf(plan, 1, pkRect)[0]->Rect.Height;
  const double second = ItemsOf(plan, 0, pkRect)[1]->Rect.Height + ItemsOf(plan, 1, pkRect)[1]->Rect.Height;
  EXPECT_NEAR(first, second, 0.01);
  EXPECT_NEAR(plan.ToPixel(0, 100).Y, ItemsOf(plan, 1, pkRect)[0]->Rect.Top, 0.01);
}

TEST(ChartPlan, StackedAreaSitsOnThePreviousOne) {
  TChartModel m;
  m.Series = {Series(ckArea, {1, 1, 1}), Series(ckArea, {2, 2, 2})};
  m.Series[1].Stacking = csStacked;  // the first stays unstacked
  const TChartPlan plan = PlanChart(m, 400, 300);
  const TPlanItem* top = ItemsOf(plan, 1, pkPolygon)[0];
  ASSERT_EQ(top->HitPoints, 3);
  EXPECT_NEAR(top->Points[0].Y, plan.ToPixel(0, 3).Y, 0.01);
  // Its base is the first area's top.
  EXPECT_NEAR(top->Points.back().Y, plan.ToPixel(0, 1).Y, 0.01);
}

TEST(ChartPlan, PiesRingsOtherSliceExplosionAndMarks) {
  TChartModel m;
  TChartSeriesData s = Series(ckPie, {50, 30, 1, 19});
  s.Points[0].Color = 0x112233;
  m.Series.push_back(s);
  TChartPlan plan = PlanChart(m, 400, 300);
  auto slices = ItemsOf(plan, 0, pkSlice);
  ASSERT_EQ(slices.size(), 4u);
  EXPECT_EQ(slices[0]->Fill, 0x112233);
  EXPECT_EQ(slices[1]->Fill, clRed);  // the series' colour for the marker
  EXPECT_NEAR(slices[0]->SpanAngle, 180, 0.01);
  // The other slice gathers what lies below the limit.
  m.Series[0].OtherLimit = 2;
  m.Series[0].ExplodeBiggest = 10;
  m.Series[0].ShowMarks = true;
  plan = PlanChart(m, 400, 300);
  slices = ItemsOf(plan, 0, pkSlice);
  ASSERT_EQ(slices.size(), 4u);
  EXPECT_EQ(slices[3]->Index, -1);
  EXPECT_NEAR(slices[3]->SpanAngle, 3.6, 0.01);
  // The biggest moves out along its middle (to the right of the centre
  // for a slice from 0 to 180 degrees: upwards).
  EXPECT_LT(slices[0]->Rect.Top, slices[1]->Rect.Top);
  EXPECT_TRUE(HasText(plan, u"L0 50 %"));
  EXPECT_TRUE(HasText(plan, u"Other 1 %"));
  // Two pies are concentric rings.
  m.Series.push_back(Series(ckPie, {1, 1}));
  plan = PlanChart(m, 400, 300);
  const TPlanItem* outer = ItemsOf(plan, 0, pkSlice)[1];
  const TPlanItem* inner = ItemsOf(plan, 1, pkSlice)[0];
  EXPECT_EQ(outer->InnerRadius, inner->Rect.Width / 2);
  EXPECT_EQ(inner->InnerRadius, 0);
}

TEST(ChartPlan, TitleFooterLegendAndAxes) {
  TChartModel m;
  m.Series = {Series(ckBar, {1, 2, 3})};
  m.Series[0].Title = u"Amounts";
  m.Title = u"Sales\rsecond line";
  m.Footer = u"Foot";
  m.FooterVisible = true;
  m.LegendVisible = true;
  const TChartPlan plan = PlanChart(m, 500, 300);
  EXPECT_TRUE(HasText(plan, u"Sales"));
  EXPECT_TRUE(HasText(plan, u"Foot"));
  ASSERT_EQ(plan.LegendTexts.size(), 1u);
  EXPECT_EQ(plan.LegendTexts[0], u"Amounts");
  EXPECT_GT(plan.PlotRect.Top, plan.TitleRect.Bottom());
  EXPECT_LT(plan.PlotRect.Right(), plan.LegendRect.Left);
  EXPECT_LT(plan.PlotRect.Bottom(), plan.FooterRect.Top);
  EXPECT_TRUE(HasText(plan, u"L1"));  // a category label
  EXPECT_TRUE(HasText(plan, u"2"));   // a value tick
  // Without axes and legend the plot takes the room.
  m.AxisVisible = false;
  m.LegendVisible = false;
  const TChartPlan bare = PlanChart(m, 500, 300);
  EXPECT_FALSE(HasText(bare, u"L1"));
  EXPECT_GT(bare.PlotRect.Width, plan.PlotRect.Width);
  EXPECT_TRUE(bare.LegendTexts.empty());
  // A pie's legend lists its slices.
  m.Series = {Series(ckPie, {1, 2})};
  m.LegendVisible = true;
  EXPECT_EQ(PlanChart(m, 500, 300).LegendTexts, (std::vector<std::u16string>{u"L0", u"L1"}));
}

TEST(ChartPlan, ThreeDOffsetsBarsAndSquashesPies) {
  TChartModel m;
  m.Series = {Series(ckBar, {1, 2})};
  const TChartPlan flat = PlanChart(m, 400, 300);
  m.View3D = true;
  const TChartPlan deep = PlanChart(m, 400, 300);
  EXPECT_EQ(flat.DepthX, 0);
  EXPECT_GT(deep.DepthX, 0);
  EXPECT_EQ(ItemsOf(flat, 0, pkPolygon).size(), 0u);
  EXPECT_EQ(ItemsOf(deep, 0, pkPolygon).size(), 4u);  // a top and a side per bar
  m.Series = {Series(ckPie, {1, 2})};
  const TChartPlan pie = PlanChart(m, 400, 300);
  const TPlanItem* slice = ItemsOf(pie, 0, pkSlice)[0];
  EXPECT_LT(slice->Rect.Height, slice->Rect.Width);
}

TEST(ChartPlan, ZoomWindowAndHitTest) {
  TChartModel m;
  m.Series = {Series(ckBar, {1, 2, 3, 4})};
  TChartPlan plan = PlanChart(m, 400, 300);
  const TPlanItem* bar = ItemsOf(plan, 0, pkRect)[2];
  const TChartHit hit = HitTest(plan, bar->Rect.Left + 2, bar->Rect.Bottom() - 2);
  EXPECT_EQ(hit.Series, 0);
  EXPECT_EQ(hit.Index, 2);
  EXPECT_EQ(HitTest(plan, 1, 1).Series, -1);
  // Pixels and data map both ways.
  const TPlanPoint d = plan.ToData(plan.ToPixel(1.5, 2.5).X, plan.ToPixel(1.5, 2.5).Y);
  EXPECT_NEAR(d.X, 1.5, 1e-9);
  EXPECT_NEAR(d.Y, 2.5, 1e-9);
  m.Window = {true, 1.5, 3.5, 0, 5};
  plan = PlanChart(m, 400, 300);
  EXPECT_EQ(plan.XMin, 1.5);
  EXPECT_EQ(plan.XMax, 3.5);
  // A line's points and a slice are hit too.
  m.Window = {};
  m.Series = {Series(ckLine, {1, 5, 2})};
  plan = PlanChart(m, 400, 300);
  const TPlanPoint p = plan.ToPixel(1, 5);
  EXPECT_EQ(HitTest(plan, p.X + 2, p.Y + 1).Index, 1);
  m.Series = {Series(ckPie, {1, 3})};  // slice 1 from 90 to 360 degrees
  plan = PlanChart(m, 400, 300);
  const TPlanItem* s = ItemsOf(plan, 0, pkSlice)[1];
  const double cx = s->Rect.Left + s->Rect.Width / 2, cy = s->Rect.Top + s->Rect.Height / 2;
  EXPECT_EQ(HitTest(plan, cx - 20, cy + 20).Index, 1);
  EXPECT_EQ(HitTest(plan, cx + 20, cy - 20).Index, 0);
}

TEST(ChartPlan, BubbleRadiusInValueUnitsAndArrowEnds) {
  TChartModel m;
  TChartSeriesData b = Series(ckBubble, {10});
  b.Points[0].X = 40;
  b.Points[0].Radius = 2;
  m.Series = {b};
  TChartPlan plan = PlanChart(m, 400, 300);
  const TPlanItem* e = ItemsOf(plan, 0, pkEllipse)[0];
  EXPECT_NEAR(e->Rect.Height / 2, std::fabs(plan.ToPixel(40, 12).Y - plan.ToPixel(40, 10).Y), 0.01);
  EXPECT_NEAR(e->Rect.Left + e->Rect.Width / 2, plan.ToPixel(40, 10).X, 0.01);
  TChartSeriesData a = Series(ckArrow, {1});
  a.Points[0].X = a.Points[0].X1 = 1;
  a.Points[0].Y1 = 5;
  m.Series = {a};
  plan = PlanChart(m, 400, 300);
  const TPlanItem* arrow = ItemsOf(plan, 0, pkArrow)[0];
  EXPECT_NEAR(arrow->Points[1].Y, plan.ToPixel(1, 5).Y, 0.01);
  EXPECT_EQ(arrow->Rect.Width, 20);
}

TEST(ChartPlan, EmptyModelsAndBadNumbersPlanSafely) {
  TChartModel m;
  EXPECT_TRUE(PlanChart(m, 0, 0).Cartesian);
  m.Series = {Series(ckPie, {0, -1})};
  EXPECT_TRUE(ItemsOf(PlanChart(m, 300, 200), 0, pkSlice).empty());
  m.Series = {Series(ckLine, {NAN, 1})};
  (void)PlanChart(m, 300, 200);
  EXPECT_TRUE(NiceTicks(1, 1, 5).empty());
  EXPECT_EQ(NiceTicks(0, 10, 5), (std::vector<double>{0, 2, 4, 6, 8, 10}));
  EXPECT_EQ(ChartNumberText(2.5), u"2.5");
  EXPECT_EQ(ChartNumberText(-0.0), u"0");
  EXPECT_EQ(ChartNumberText(1e6), u"1000000");
}

}  // namespace
