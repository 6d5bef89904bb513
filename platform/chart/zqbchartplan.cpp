// The chart's plan (see zqbchartplan.h and README.md).
#include "platform/chart/zqbchartplan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace {

// Turns a chart model and a size into a flat list of drawing items in pixels, and finds the series
// and point under a position in such a list. TPlanner works in a fixed order on a shared plan P
// and a shrinking rectangle Area: titles and legend take their room first, Ranges sets the data
// limits, Axes sets the plot rectangle, and only then can ToPixel place the series. A chart that
// begins with a pie skips ranges and axes. Items are listed from back to front, which is why
// HitTest searches from the end. Text sizes come from the caller's measuring function.
constexpr double kPi = 3.14159265358979323846;
constexpr double kGap = 6;  // blank between the plan's areas
constexpr TColor kAxisColor = 0x808080;
constexpr TColor kGridColor = 0xE0E0E0;

// The colour made darker (the faces of the 2.5-D view, outlines).
TColor Darker(TColor C, int32_t Percent) {
  // A negative value or clNone has no red, green and blue to scale, so gray stands in for it.
  if (C < 0 || C == clNone) return clGray;
  // Percent is the part taken away: with 40, a component of 200 becomes 120.
  auto part = [&](int32_t V) { return V * (100 - Percent) / 100; };
  return RGBToColor(part(ColorRed(C)), part(ColorGreen(C)), part(ColorBlue(C)));
}

std::u16string FirstLine(const std::u16string& Text) {
  const size_t end = Text.find_first_of(u"\r\n");
  return end == std::u16string::npos ? Text : Text.substr(0, end);
}

// Widens byte by byte, which is right for plain ASCII such as the digits ChartNumberText makes.
std::u16string Ascii(const std::string& Text) { return std::u16string(Text.begin(), Text.end()); }

// For these kinds X is a category number with a place one unit wide; the other kinds have a
// numeric x axis with rounded ticks.
bool IsCategoryKind(TChartSeriesKind Kind) {
  return Kind == ckArea || Kind == ckBar || Kind == ckHorizBar || Kind == ckLine;
}

TPlanItem Text(const std::u16string& Value, TPlanRect Rect, int32_t Size, bool Bold, TPlanTextAlign Align,
               TColor Color = clBlack) {
  TPlanItem t;
  t.Kind = pkText;
  t.Text = Value;
  t.Rect = Rect;
  t.FontSize = Size;
  t.Bold = Bold;
  t.Align = Align;
  // Pen carries the text's colour. Fill is left alone here; marks set it afterwards to get a
  // background.
  t.Pen = Color;
  return t;
}

TPlanItem Line(double X0, double Y0, double X1, double Y1, TColor Color, double Width = 1) {
  TPlanItem l;
  l.Kind = pkLine;
  l.Points = {{X0, Y0}, {X1, Y1}};
  l.Pen = Color;
  l.PenWidth = Width;
  return l;
}

// The slices of a pie: the points kept (by index) and the "other" slice's
// value, gathered from the points whose value is below the limit.
struct TSlices {
  std::vector<int32_t> Kept;
  double Other = 0;
  double Total = 0;
};
// Legend and Pies both divide a pie through this function, so their slices agree. Values 50, 3, 2
// and -1 with an OtherLimit of 5 give Kept {0}, Other 5 and Total 55. With a limit of 0 nothing is
// gathered.
TSlices SlicesOf(const TChartSeriesData& S) {
  TSlices r;
  for (int32_t i = 0; i < int32_t(S.Points.size()); ++i) {
    const double v = S.Points[size_t(i)].Y;
    // Written as a negation so that NaN is skipped together with zero and negative values.
    if (!(v > 0)) continue;
    r.Total += v;
    if (S.OtherLimit > 0 && v < S.OtherLimit)
      r.Other += v;
    else
      r.Kept.push_back(i);
  }
  return r;
}

class TPlanner {
 public:
  // Model and measuring function are held by reference and must outlive the planner; PlanChart
  // uses it within one expression.
  TPlanner(const TChartModel& M, double W, double H, const TTextMeasure& Measure) : M(M), Measure(Measure) {
    P.Width = W;
    P.Height = H;
  }
  TChartPlan Run();

 private:
  const TChartModel& M;
  const TTextMeasure& Measure;
  TChartPlan P;
  TPlanRect Area;  // what is left for the plot
  std::vector<int32_t> PieSeries;

  bool MarksOf(const TChartSeriesData& S) const { return S.ShowMarks || M.MarksVisible; }
  void Titles();
  void Legend();
  void Ranges();
  void Axes();
  void Cartesian();
  void Pies();
  void Bars(const std::vector<int32_t>& Group, bool Horizontal);
  void Mark(double Value, TPlanPoint At, bool Above);
};

void TPlanner::Titles() {
  Area = {kGap, kGap, std::max(0.0, P.Width - 2 * kGap), std::max(0.0, P.Height - 2 * kGap)};
  if (M.TitleVisible && !M.Title.empty()) {
    const std::u16string t = FirstLine(M.Title);
    const TTextSize s = Measure(t, 10, true);
    P.TitleRect = {Area.Left, Area.Top, Area.Width, s.Height};
    P.Items.push_back(Text(t, P.TitleRect, 10, true, ptaCenter));
    // Each strip is cut from Area together with a gap: a title 20 high moves the top down by 26
    // and takes 26 from the height. The footer takes from the height alone, as it stands at the
    // bottom.
    Area.Top += s.Height + kGap;
    Area.Height = std::max(0.0, Area.Height - s.Height - kGap);
  }
  if (M.FooterVisible && !M.Footer.empty()) {
    const std::u16string t = FirstLine(M.Footer);
    const TTextSize s = Measure(t, 8, true);
    P.FooterRect = {Area.Left, Area.Bottom() - s.Height, Area.Width, s.Height};
    P.Items.push_back(Text(t, P.FooterRect, 8, true, ptaCenter));
    Area.Height = std::max(0.0, Area.Height - s.Height - kGap);
  }
}

void TPlanner::Legend() {
  if (!M.LegendVisible) return;
  std::vector<TColor> colours;
  // With several pies, the legend lists the slices of the first one, the gathered slice last and
  // in gray, which is the order Pies draws them in. Other charts get one entry per series.
  if (!PieSeries.empty()) {
    const TChartSeriesData& s = M.Series[size_t(PieSeries.front())];
    const TSlices slices = SlicesOf(s);
    for (int32_t i : slices.Kept) {
      P.LegendTexts.push_back(s.Points[size_t(i)].Label);
      colours.push_back(PointColor(s, s.Points[size_t(i)]));
    }
    if (slices.Other > 0) {
      P.LegendTexts.push_back(s.OtherText);
      colours.push_back(clGray);
    }
  } else {
    for (const TChartSeriesData& s : M.Series) {
      P.LegendTexts.push_back(s.Title);
      colours.push_back(s.Color);
    }
  }
  if (P.LegendTexts.empty()) return;
  double w = 0, h = 0;
  for (const std::u16string& t : P.LegendTexts) {
    const TTextSize s = Measure(t, 8, false);
    w = std::max(w, s.Width);
    h = std::max(h, s.Height);
  }
  // A row is at least 14 high, to hold the swatch of 10. Four texts 15 high give rows of 17 and a
  // box of 74, unless Area is lower.
  const double row = std::max(h, 12.0) + 2;
  // The extra 28 covers the swatch and the blanks around it. Long titles may take at most half of
  // Area, so the plot keeps the rest.
  const double lw = std::min(w + 28, Area.Width / 2);
  const double lh = std::min(row * double(P.LegendTexts.size()) + 6, Area.Height);
  P.LegendRect = {Area.Right() - lw, Area.Top + (Area.Height - lh) / 2, lw, lh};
  TPlanItem frame;
  frame.Kind = pkRect;
  frame.Rect = P.LegendRect;
  frame.Fill = clWhite;
  frame.Pen = kAxisColor;
  P.Items.push_back(frame);
  for (size_t i = 0; i < P.LegendTexts.size(); ++i) {
    const double top = P.LegendRect.Top + 3 + row * double(i);
    // Rows that no longer fit in the box are not drawn, though LegendTexts still holds them.
    if (top + row > P.LegendRect.Bottom() + 1) break;
    TPlanItem swatch;
    swatch.Kind = pkRect;
    swatch.Rect = {P.LegendRect.Left + 5, top + (row - 10) / 2, 14, 10};
    swatch.Fill = colours[i];
    swatch.Pen = Darker(colours[i], 40);
    P.Items.push_back(swatch);
    P.Items.push_back(Text(P.LegendTexts[i], {P.LegendRect.Left + 23, top, lw - 25, row}, 8, false, ptaLeftMiddle));
  }
  Area.Width = std::max(0.0, Area.Width - lw - kGap);
}

void TPlanner::Ranges() {
  // The limits start inside out, so a chart without points is recognised below by a minimum above
  // its maximum and gets 0 to 1.
  double xmin = 1e300, xmax = -1e300, ymin = 1e300, ymax = -1e300;
  bool category = false, zeroBased = false;
  // Stacked sums per kind and category.
  std::map<std::pair<int32_t, double>, double> stackedPos, stackedNeg;
  for (const TChartSeriesData& s : M.Series) {
    if (s.Kind == ckPie) continue;
    if (IsCategoryKind(s.Kind)) category = true;
    if (s.Kind == ckBar || s.Kind == ckHorizBar || s.Kind == ckArea) zeroBased = true;
    const bool stacked = s.Stacking != csSideBySide && s.Kind != ckLine;
    for (const TChartPoint& p : s.Points) {
      xmin = std::min(xmin, p.X);
      xmax = std::max(xmax, p.X);
      double y = p.Y;
      // An arrow's far end counts as well, or it could point out of the plot.
      if (s.Kind == ckArrow) {
        xmin = std::min(xmin, p.X1);
        xmax = std::max(xmax, p.X1);
        ymin = std::min(ymin, p.Y1);
        ymax = std::max(ymax, p.Y1);
      }
      // Radius is measured in units of the value axis, so it widens the y limits and not the x
      // limits.
      if (s.Kind == ckBubble) {
        ymin = std::min(ymin, p.Y - p.Radius);
        ymax = std::max(ymax, p.Y + p.Radius);
      }
      if (s.Kind == ckArea) {
        // Areas stack on every area before them, as they are drawn.
        double& base = stackedPos[{s.Kind, p.X}];
        // An unstacked area also leaves its top in base: 3 unstacked followed by 4 stacked reaches
        // 7. Cartesian does the same with areaBase, and the two must stay alike for the areas to
        // fit the axis.
        y = stacked ? base + y : y;
        base = stacked ? y : p.Y;
      } else if (stacked) {
        // Positive and negative values are summed apart, since Bars stacks them away from zero on
        // both sides: 3, -2 and 4 reach up to 7 and down to -2.
        auto& sums = y >= 0 ? stackedPos : stackedNeg;
        y = sums[{s.Kind, p.X}] += y;
        // Shares of a whole fill the axis to 100 or -100, whatever the sums are.
        if (s.Stacking == csStacked100) y = y >= 0 ? 100 : -100;
      }
      ymin = std::min(ymin, y);
      ymax = std::max(ymax, y);
    }
  }
  if (xmin > xmax) xmin = 0, xmax = 1;
  if (ymin > ymax) ymin = 0, ymax = 1;
  // Bars and areas are drawn from zero, so zero must lie within the limits.
  if (zeroBased) ymin = std::min(ymin, 0.0), ymax = std::max(ymax, 0.0);
  // Half a category is added at each end so the outer bars fit: categories 0 to 4 give limits of
  // -0.5 and 4.5.
  if (category) {
    xmin -= 0.5;
    xmax += 0.5;
  } else if (xmax - xmin <= 0) {
    xmin -= 1, xmax += 1;
  } else {
    const double pad = (xmax - xmin) * 0.05;
    xmin -= pad, xmax += pad;
  }
  // Equal limits would make ToPixel divide by zero.
  if (ymax - ymin <= 0) ymax = ymin + 1;
  const double pad = (ymax - ymin) * 0.05;
  // Five per cent of air is added, but not on the side where a zero-based chart ends at zero, so
  // its bars stand on the axis: 0 to 100 becomes 0 to 105.
  if (!(zeroBased && ymax <= 0)) ymax += pad;
  if (!(zeroBased && ymin >= 0)) ymin -= pad;
  P.XMin = xmin, P.XMax = xmax, P.YMin = ymin, P.YMax = ymax;
  // The zoom window replaces the computed limits. One without width or height is ignored, as
  // ToPixel divides by both.
  if (M.Window.Active && M.Window.XMax > M.Window.XMin && M.Window.YMax > M.Window.YMin) {
    P.XMin = M.Window.XMin, P.XMax = M.Window.XMax, P.YMin = M.Window.YMin, P.YMax = M.Window.YMax;
  }
}

// The category labels by their number (the first series that has them).
std::u16string CategoryLabel(const TChartModel& M, double X) {
  for (const TChartSeriesData& s : M.Series) {
    if (!IsCategoryKind(s.Kind) || s.Points.empty()) continue;
    // When points are numbered 0, 1, 2 and so on, the category is also the index and no search is
    // needed; the comparison of X confirms it. Otherwise the points are searched. A category this
    // series lacks gets an empty label, even if a later series has one.
    const auto k = int64_t(std::llround(X));
    if (k >= 0 && k < int64_t(s.Points.size()) && s.Points[size_t(k)].X == double(k))
      return s.Points[size_t(k)].Label;
    for (const TChartPoint& p : s.Points)
      if (p.X == X) return p.Label;
    return u"";
  }
  return ChartNumberText(X);
}

std::u16string Broken(std::u16string Text, bool MultiLine) {
  // Every space becomes a line break, so each word stands on its own line.
  if (MultiLine) std::replace(Text.begin(), Text.end(), u' ', u'\n');
  return Text;
}

void TPlanner::Axes() {
  // The value ticks decide the left margin, the category labels the bottom.
  const bool h = P.Horizontal;
  const std::vector<double> valueTicks = NiceTicks(P.YMin, P.YMax, 6);
  double labelW = 0;
  const TTextSize one = Measure(u"0", 8, false);
  if (M.AxisVisible) {
    if (!h) {
      for (double t : valueTicks) labelW = std::max(labelW, Measure(ChartNumberText(t), 8, false).Width);
    } else {
      // With horizontal bars the categories stand on the left, so their labels set the margin.
      // Measuring stops after some 200 categories to bound the work, and a third of Area is the
      // most they may take.
      for (double k = std::ceil(P.XMin); k <= P.XMax; k += 1) {
        labelW = std::max(labelW, Measure(CategoryLabel(M, k), 8, false).Width);
        if (k - std::ceil(P.XMin) > 200) break;
      }
      labelW = std::min(labelW, Area.Width / 3);
    }
  }
  // Room for two lines is kept when labels may break, however many words they have.
  const double lines = M.MultiLineLabels && !h ? 2 : 1;
  const double bottom = M.AxisVisible ? one.Height * lines + 6 : 0;
  const double left = M.AxisVisible ? labelW + 8 : 0;
  // The plot keeps at least one pixel each way, because ToData divides by its width and height.
  P.PlotRect = {Area.Left + left, Area.Top, std::max(1.0, Area.Width - left - 4),
                std::max(1.0, Area.Height - bottom)};
  if (M.View3D) {
    // The depth is taken from the plot's top and right, where the bars' faces go. A plot of 400 by
    // 300 with Depth3D 10 has a depth of 30, so DepthX is 24, DepthY 18 and the front becomes 376
    // by 282. This has to precede the first ToPixel call, which reads PlotRect.
    const double depth = std::min(P.PlotRect.Width, P.PlotRect.Height) * M.Depth3D / 100.0;
    P.DepthX = depth * 0.8, P.DepthY = depth * 0.6;
    P.PlotRect.Width = std::max(1.0, P.PlotRect.Width - P.DepthX);
    P.PlotRect.Top += P.DepthY;
    P.PlotRect.Height = std::max(1.0, P.PlotRect.Height - P.DepthY);
    TPlanItem wall;
    wall.Kind = pkRect;
    wall.Rect = {P.PlotRect.Left + P.DepthX, P.PlotRect.Top - P.DepthY, P.PlotRect.Width, P.PlotRect.Height};
    wall.Fill = clNone;
    wall.Pen = kGridColor;
    P.Items.push_back(wall);
  }
  if (!M.AxisVisible) return;
  const TPlanRect& r = P.PlotRect;
  // Value grid lines and their labels.
  for (double t : valueTicks) {
    if (!h) {
      const double y = P.ToPixel(P.XMin, t).Y;
      P.Items.push_back(Line(r.Left, y, r.Right(), y, kGridColor));
      P.Items.push_back(Text(ChartNumberText(t), {Area.Left, y - one.Height / 2, labelW + 4, one.Height}, 8, false,
                             ptaRightMiddle));
    } else {
      const double x = P.ToPixel(P.XMin, t).X;
      P.Items.push_back(Line(x, r.Top, x, r.Bottom(), kGridColor));
      const TTextSize s = Measure(ChartNumberText(t), 8, false);
      P.Items.push_back(Text(ChartNumberText(t), {x - s.Width / 2, r.Bottom() + 3, s.Width, s.Height}, 8, false,
                             ptaCenterTop));
    }
  }
  // Category (or x) labels, thinned so that they do not overlap.
  std::vector<double> xs;
  bool category = false;
  for (const TChartSeriesData& s : M.Series)
    if (IsCategoryKind(s.Kind)) category = true;
  if (category) {
    // Rounding inwards drops the half categories at the ends: -0.5 to 4.5 gives labels 0 to 4.
    const double first = std::ceil(P.XMin), last = std::floor(P.XMax);
    const double count = std::max(1.0, last - first + 1);
    const double span = h ? r.Height : r.Width;
    // The first label stands for all of them when the spacing is worked out.
    const TTextSize sample = Measure(Broken(CategoryLabel(M, first), M.MultiLineLabels), 8, false);
    const double each = (h ? sample.Height : std::max(sample.Width, one.Width * 3)) + 6;
    // Thirty categories needing 40 pixels each want 1200; over a span of 400 every third one is
    // labelled.
    const double step = std::max(1.0, std::ceil(count * each / std::max(1.0, span)));
    for (double k = first; k <= last; k += step) xs.push_back(k);
  } else {
    xs = NiceTicks(P.XMin, P.XMax, 6);
  }
  for (double k : xs) {
    const std::u16string label = Broken(category ? CategoryLabel(M, k) : ChartNumberText(k), M.MultiLineLabels && !h);
    const TTextSize s = Measure(label, 8, false);
    if (!h) {
      const double x = P.ToPixel(k, P.YMin).X;
      P.Items.push_back(Line(x, r.Bottom(), x, r.Bottom() + 3, kAxisColor));
      P.Items.push_back(Text(label, {x - s.Width / 2, r.Bottom() + 3, s.Width, s.Height}, 8, false, ptaCenterTop));
    } else {
      const double y = P.ToPixel(k, P.YMin).Y;
      P.Items.push_back(Line(r.Left - 3, y, r.Left, y, kAxisColor));
      P.Items.push_back(Text(label, {Area.Left, y - s.Height / 2, labelW + 4, s.Height}, 8, false, ptaRightMiddle));
    }
  }
  // The axis lines follow the grid lines in the list, so they are drawn over them.
  P.Items.push_back(Line(r.Left, r.Top, r.Left, r.Bottom(), kAxisColor));
  P.Items.push_back(Line(r.Left, r.Bottom(), r.Right(), r.Bottom(), kAxisColor));
}

void TPlanner::Mark(double Value, TPlanPoint At, bool Above) {
  const std::u16string t = ChartNumberText(Value);
  const TTextSize s = Measure(t, 8, false);
  // The box is centred on At.X with 2 pixels of blank at each side, and ends 2 pixels above the
  // point or begins 2 below it.
  TPlanItem m = Text(t, {At.X - s.Width / 2 - 2, Above ? At.Y - s.Height - 4 : At.Y + 2, s.Width + 4, s.Height + 2}, 8,
                     false, ptaCenter);
  m.Fill = 0xC0FFFF;  // a pale yellow label, as marks are shown
  P.Items.push_back(m);
}

// Bars of one orientation: side by side, stacked or stacked to 100 per
// cent, by the first series' stacking.
void TPlanner::Bars(const std::vector<int32_t>& Group, bool Horizontal) {
  if (Group.empty()) return;
  const TChartStacking stacking = M.Series[size_t(Group.front())].Stacking;
  // Bars fill 0.7 of a category, leaving 0.3 blank between neighbours.
  const double slot = 0.7;
  std::map<double, double> totals, pos, neg;
  // Totals use absolute values and must be complete before the first bar is placed, as each share
  // depends on every series.
  if (stacking == csStacked100)
    for (int32_t si : Group)
      for (const TChartPoint& p : M.Series[size_t(si)].Points) totals[p.X] += std::fabs(p.Y);
  const int32_t n = int32_t(Group.size());
  for (int32_t g = 0; g < n; ++g) {
    const int32_t si = Group[size_t(g)];
    const TChartSeriesData& s = M.Series[size_t(si)];
    for (int32_t i = 0; i < int32_t(s.Points.size()); ++i) {
      const TChartPoint& p = s.Points[size_t(i)];
      double lo = 0, hi = p.Y, c0 = p.X - slot / 2, c1 = p.X + slot / 2;
      if (stacking == csSideBySide) {
        // The slot is split evenly by the series' place in the group: of two series at category 3,
        // the first runs from 2.65 to 3.00 and the second from 3.00 to 3.35.
        c0 = p.X - slot / 2 + slot * g / n;
        c1 = c0 + slot / n;
      } else {
        double v = p.Y;
        // Values 30 and 10 become 75 and 25. A category whose values are all zero gets 0 instead
        // of a division by zero.
        if (stacking == csStacked100) v = totals[p.X] > 0 ? 100 * p.Y / totals[p.X] : 0;
        // The reference lets this bar leave its end as the start of the next one with the same
        // sign.
        double& base = v >= 0 ? pos[p.X] : neg[p.X];
        lo = base;
        hi = base + v;
        base = hi;
      }
      const TPlanPoint a = P.ToPixel(c0, lo);
      const TPlanPoint b = P.ToPixel(c1, hi);
      TPlanItem bar;
      bar.Kind = pkRect;
      bar.Series = si;
      bar.Index = i;
      // The corners may come in either order, for negative values and because pixel y grows
      // downwards, so the rectangle is put in order here.
      bar.Rect = {std::min(a.X, b.X), std::min(a.Y, b.Y), std::fabs(b.X - a.X), std::fabs(b.Y - a.Y)};
      bar.Fill = PointColor(s, p);
      bar.Pen = Darker(bar.Fill, 40);
      if (M.View3D) {
        const TPlanRect& q = bar.Rect;
        TPlanItem top, side;
        top.Kind = side.Kind = pkPolygon;
        // The faces carry the bar's series and index, so HitTest finds the bar through them. They
        // go into the list before the front, which then covers their shared edges.
        top.Series = side.Series = si;
        top.Index = side.Index = i;
        top.Points = {{q.Left, q.Top}, {q.Left + P.DepthX, q.Top - P.DepthY}, {q.Right() + P.DepthX, q.Top - P.DepthY},
                      {q.Right(), q.Top}};
        side.Points = {{q.Right(), q.Top}, {q.Right() + P.DepthX, q.Top - P.DepthY},
                       {q.Right() + P.DepthX, q.Bottom() - P.DepthY}, {q.Right(), q.Bottom()}};
        top.Fill = Darker(bar.Fill, 10);
        side.Fill = Darker(bar.Fill, 30);
        top.Pen = side.Pen = bar.Pen;
        P.Items.push_back(side);
        P.Items.push_back(top);
      }
      P.Items.push_back(bar);
      if (MarksOf(s)) {
        const TPlanPoint at = Horizontal ? TPlanPoint{bar.Rect.Right() + 14, bar.Rect.Top + bar.Rect.Height / 2 - 6}
                                         : TPlanPoint{bar.Rect.Left + bar.Rect.Width / 2, bar.Rect.Top};
        // The mark shows the point's own value, also when the bar stands for a share or on top of
        // others.
        Mark(p.Y, at, true);
      }
    }
  }
}

void TPlanner::Cartesian() {
  // Bars are collected first because a bar's width depends on how many series share the slot. They
  // are planned after the loop and so lie over lines and areas.
  std::vector<int32_t> vbars, hbars;
  std::map<double, double> areaBase;
  for (int32_t si = 0; si < int32_t(M.Series.size()); ++si) {
    const TChartSeriesData& s = M.Series[size_t(si)];
    switch (s.Kind) {
      case ckBar:
        vbars.push_back(si);
        break;
      case ckHorizBar:
        hbars.push_back(si);
        break;
      case ckArea: {
        TPlanItem a;
        a.Kind = pkPolygon;
        a.Series = si;
        a.Fill = s.Color;
        a.Pen = Darker(s.Color, 40);
        std::vector<TPlanPoint> base;
        for (const TChartPoint& p : s.Points) {
          // Every area leaves its top for a stacked one after it.
          const double lo = s.Stacking != csSideBySide ? areaBase[p.X] : 0;
          const double hi = lo + p.Y;
          areaBase[p.X] = hi;
          a.Points.push_back(P.ToPixel(p.X, hi));
          base.push_back(P.ToPixel(p.X, lo));
        }
        // The outline is the top edge forwards and then the base backwards. Only the top is
        // counted for hits, so an index found by HitTest is also the index of the data point.
        a.HitPoints = int32_t(a.Points.size());
        a.Points.insert(a.Points.end(), base.rbegin(), base.rend());
        P.Items.push_back(a);
        break;
      }
      case ckLine: {
        TPlanItem l;
        l.Kind = pkPolyline;
        l.Series = si;
        l.Pen = s.Color;
        l.PenWidth = s.PenWidth;
        l.Points.reserve(s.Points.size());
        for (const TChartPoint& p : s.Points) l.Points.push_back(P.ToPixel(p.X, p.Y));
        // The line is one item for the whole series; HitTest uses this count to find the single
        // point.
        l.HitPoints = int32_t(l.Points.size());
        P.Items.push_back(std::move(l));
        break;
      }
      case ckPoint:
        for (int32_t i = 0; i < int32_t(s.Points.size()); ++i) {
          const TChartPoint& p = s.Points[size_t(i)];
          const TPlanPoint c = P.ToPixel(p.X, p.Y);
          TPlanItem e;
          e.Kind = pkEllipse;
          e.Series = si;
          e.Index = i;
          e.Rect = {c.X - 5, c.Y - 5, 10, 10};
          e.Fill = PointColor(s, p);
          e.Pen = Darker(e.Fill, 40);
          // Transparency is a percentage, held to 0 to 100: 0 gives an alpha of 255, 25 gives 191
          // and 100 gives 0.
          e.Alpha = 255 * (100 - std::clamp(s.Transparency, 0, 100)) / 100;
          P.Items.push_back(e);
        }
        break;
      case ckBubble:
        for (int32_t i = 0; i < int32_t(s.Points.size()); ++i) {
          const TChartPoint& p = s.Points[size_t(i)];
          const TPlanPoint c = P.ToPixel(p.X, p.Y);
          // The radius is turned into pixels by mapping a second point that lies one Radius higher
          // and measuring the distance.
          const double r = std::fabs(P.ToPixel(p.X, p.Y + p.Radius).Y - c.Y);
          TPlanItem e;
          e.Kind = pkEllipse;
          e.Series = si;
          e.Index = i;
          e.Rect = {c.X - r, c.Y - r, 2 * r, 2 * r};
          e.Fill = PointColor(s, p);
          e.Pen = Darker(e.Fill, 40);
          P.Items.push_back(e);
        }
        break;
      case ckArrow:
        for (int32_t i = 0; i < int32_t(s.Points.size()); ++i) {
          const TChartPoint& p = s.Points[size_t(i)];
          TPlanItem a;
          a.Kind = pkArrow;
          a.Series = si;
          a.Index = i;
          a.Points = {P.ToPixel(p.X, p.Y), P.ToPixel(p.X1, p.Y1)};
          a.Fill = a.Pen = PointColor(s, p);
          a.PenWidth = 2;
          // This rectangle carries the size of the arrow, not a place; the ends are in Points.
          a.Rect = {0, 0, double(s.ArrowWidth), double(s.ArrowWidth)};
          P.Items.push_back(a);
        }
        break;
      // Reached when the first series is not a pie; such a later pie is left out, as Run has
      // emptied PieSeries.
      case ckPie:
        break;
    }
    // Marks of the kinds drawn point by point.
    if (MarksOf(s) && (s.Kind == ckLine || s.Kind == ckArea || s.Kind == ckPoint || s.Kind == ckBubble))
      for (const TChartPoint& p : s.Points) Mark(p.Y, P.ToPixel(p.X, p.Y), true);
  }
  Bars(vbars, false);
  Bars(hbars, true);
}

void TPlanner::Pies() {
  const TPlanRect& r = P.PlotRect;
  bool marks = false;
  for (int32_t si : PieSeries) marks = marks || MarksOf(M.Series[size_t(si)]);
  // Marks stand outside the pie on short lines, so the radius leaves more room when a pie shows
  // them.
  const double margin = marks ? 34 : 4;
  const double radius = std::max(4.0, std::min(r.Width, r.Height) / 2 - margin);
  const double cx = r.Left + r.Width / 2, cy = r.Top + r.Height / 2;
  const double squash = M.View3D ? 0.65 : 1.0;
  const double thick = M.View3D ? std::max(4.0, radius * M.Depth3D / 100.0) : 0;
  const auto rings = double(PieSeries.size());
  for (size_t ring = 0; ring < PieSeries.size(); ++ring) {
    const int32_t si = PieSeries[ring];
    const TChartSeriesData& s = M.Series[size_t(si)];
    const TSlices slices = SlicesOf(s);
    if (slices.Total <= 0) continue;
    // Several pies become rings around one centre, the first outermost: three pies in a radius of
    // 90 cover 90 to 60, 60 to 30 and 30 to 0.
    const double outer = radius * (rings - double(ring)) / rings;
    const double inner = radius * (rings - double(ring) - 1) / rings;
    int32_t biggest = -1;
    // The gathered slice is not considered, and among equal values the first wins.
    for (int32_t i : slices.Kept)
      if (biggest < 0 || s.Points[size_t(i)].Y > s.Points[size_t(biggest)].Y) biggest = i;
    double angle = s.RotationAngle;
    // Each call starts at the angle the last one ended at, so the calls must follow the slices'
    // order. Values 1 and 3 span 90 and 270 degrees. Sines are subtracted because pixel y grows
    // downwards, which makes the angles run counter-clockwise.
    auto slice = [&](int32_t Index, double Value, TColor Colour, const std::u16string& Label) {
      const double span = 360.0 * Value / slices.Total;
      const double mid = (angle + span / 2) * kPi / 180;
      double ox = 0, oy = 0;
      // Only a slice that reaches the centre can be pulled out; one from an outer ring would lose
      // its place in the ring.
      if (Index >= 0 && Index == biggest && s.ExplodeBiggest > 0 && inner == 0) {
        ox = std::cos(mid) * outer * s.ExplodeBiggest / 100;
        oy = -std::sin(mid) * outer * s.ExplodeBiggest / 100 * squash;
      }
      TPlanItem it;
      it.Kind = pkSlice;
      it.Series = si;
      it.Index = Index;
      it.Rect = {cx + ox - outer, cy + oy - outer * squash, 2 * outer, 2 * outer * squash};
      it.InnerRadius = inner;
      it.StartAngle = angle;
      it.SpanAngle = span;
      it.Fill = Colour;
      it.Pen = Darker(Colour, 40);
      // The thickness is a darker copy shifted down behind the slice, made for the outermost ring.
      // Its series of -1 keeps HitTest from finding it.
      if (thick > 0 && ring == 0) {
        TPlanItem side = it;
        side.Rect.Top += thick;
        side.Fill = Darker(Colour, 30);
        side.Series = -1;
        P.Items.push_back(side);
      }
      P.Items.push_back(it);
      if (MarksOf(s)) {
        const double pct = 100.0 * Value / slices.Total;
        const std::u16string t = s.MarksLabelAndPercent ? Label + u" " + ChartNumberText(std::round(pct)) + u" %"
                                                        : ChartNumberText(Value);
        const double ex = cx + ox + std::cos(mid) * (outer + 8), ey = cy + oy - std::sin(mid) * (outer + 8) * squash;
        P.Items.push_back(Line(cx + ox + std::cos(mid) * outer, cy + oy - std::sin(mid) * outer * squash, ex, ey, clBlack));
        const TTextSize ts = Measure(t, 8, false);
        // On the right half the label starts at the end of its line, on the left half it ends
        // there, so neither covers the pie.
        const double left = std::cos(mid) >= 0 ? ex : ex - ts.Width - 4;
        TPlanItem m = Text(t, {left, ey - ts.Height / 2, ts.Width + 4, ts.Height}, 8, false, ptaCenter);
        m.Fill = 0xC0FFFF;
        P.Items.push_back(m);
      }
      angle += span;
    };
    for (int32_t i : slices.Kept) slice(i, s.Points[size_t(i)].Y, PointColor(s, s.Points[size_t(i)]), s.Points[size_t(i)].Label);
    // The gathered slice has index -1, since it stands for no single point.
    if (slices.Other > 0) slice(-1, slices.Other, clGray, s.OtherText);
  }
}

TChartPlan TPlanner::Run() {
  // The background has to be the first item, as everything later is painted over it.
  TPlanItem back;
  back.Kind = pkRect;
  back.Rect = {0, 0, P.Width, P.Height};
  back.Fill = M.BackColor;
  back.Pen = clNone;
  P.Items.push_back(back);
  for (int32_t i = 0; i < int32_t(M.Series.size()); ++i)
    if (M.Series[size_t(i)].Kind == ckPie) PieSeries.push_back(i);
  // A chart whose first series is a pie shows its pies only.
  if (!M.Series.empty() && M.Series.front().Kind != ckPie) PieSeries.clear();
  Titles();
  Legend();
  if (!PieSeries.empty()) {
    P.PlotRect = Area;
    Pies();
    // P is a member, so returning it without the move would copy the whole plan. The planner is
    // spent afterwards.
    return std::move(P);
  }
  P.Cartesian = true;
  // One series of horizontal bars turns the whole chart. The flag is needed before Axes, because
  // ToPixel reads it.
  for (const TChartSeriesData& s : M.Series)
    if (s.Kind == ckHorizBar) P.Horizontal = true;
  Ranges();
  Axes();
  Cartesian();
  return std::move(P);
}

}  // namespace

// Estimates a size from the longest line and the number of lines, without a font. At 96 dots per
// inch 9 points are 12 pixels, so five plain characters are about 36 wide and 18 high, and 39 wide
// in bold.
TTextSize EstimateTextSize(const std::u16string& Text, int32_t FontSize, bool Bold) {
  size_t lines = 1, longest = 0, current = 0;
  for (char16_t c : Text) {
    if (c == u'\n') {
      ++lines;
      current = 0;
    } else {
      longest = std::max(longest, ++current);
    }
  }
  const double px = FontSize * 96.0 / 72.0;
  return {double(longest) * px * (Bold ? 0.65 : 0.6), double(lines) * px * 1.5};
}

// Maps a value by its share of the limits: X 5 between 0 and 10, in a plot 200 wide starting at
// 50, lands at 150. The limits must differ, which Ranges ensures. Upright charts subtract from the
// bottom because pixel y grows downwards.
TPlanPoint TChartPlan::ToPixel(double X, double Y) const {
  const double fx = (X - XMin) / (XMax - XMin), fy = (Y - YMin) / (YMax - YMin);
  if (Horizontal)  // categories down the vertical axis, first at the top
    return {PlotRect.Left + fy * PlotRect.Width, PlotRect.Top + fx * PlotRect.Height};
  return {PlotRect.Left + fx * PlotRect.Width, PlotRect.Bottom() - fy * PlotRect.Height};
}

// The inverse of ToPixel; a change to one has to be made in the other. When Horizontal, the
// vertical pixel gives the category.
TPlanPoint TChartPlan::ToData(double PX, double PY) const {
  if (Horizontal)
    return {XMin + (PY - PlotRect.Top) / PlotRect.Height * (XMax - XMin),
            YMin + (PX - PlotRect.Left) / PlotRect.Width * (YMax - YMin)};
  return {XMin + (PX - PlotRect.Left) / PlotRect.Width * (XMax - XMin),
          YMin + (PlotRect.Bottom() - PY) / PlotRect.Height * (YMax - YMin)};
}

TColor PointColor(const TChartSeriesData& Series, const TChartPoint& Point) {
  return Point.Color == clSeriesColor || Point.Color == clNone ? Series.Color : Point.Color;
}

TChartPlan PlanChart(const TChartModel& Model, double Width, double Height, const TTextMeasure& Measure) {
  return TPlanner(Model, Width, Height, Measure).Run();
}

namespace {

bool InSlice(const TPlanItem& It, double X, double Y) {
  const double rx = It.Rect.Width / 2, ry = It.Rect.Height / 2;
  if (rx <= 0 || ry <= 0) return false;
  // Dividing by the two radii turns the flattened ellipse of the 2.5-D view into a unit circle, so
  // one distance test serves both views.
  const double dx = (X - (It.Rect.Left + rx)) / rx, dy = (Y - (It.Rect.Top + ry)) / ry;
  const double d = std::sqrt(dx * dx + dy * dy);
  if (d > 1 || d * rx < It.InnerRadius) return false;
  // The sign of dy is turned to match the counter-clockwise angles Pies stores.
  double a = std::atan2(-dy, dx) * 180 / kPi;
  double from = std::fmod(It.StartAngle, 360.0);
  if (from < 0) from += 360;
  // Adding 720 keeps the remainder from going negative, so slices across 0 degrees work: for a
  // start of 350 and a span of 30, an angle of 10 gives 20 and is inside.
  double rel = std::fmod(a - from + 720.0, 360.0);
  return rel <= It.SpanAngle;
}

double SegmentDistance(TPlanPoint A, TPlanPoint B, double X, double Y) {
  const double vx = B.X - A.X, vy = B.Y - A.Y;
  const double len = vx * vx + vy * vy;
  // The nearest place on the line is limited to the segment between A and B; for a segment without
  // length it is A.
  double t = len > 0 ? ((X - A.X) * vx + (Y - A.Y) * vy) / len : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double px = A.X + t * vx - X, py = A.Y + t * vy - Y;
  return std::sqrt(px * px + py * py);
}

}  // namespace

TChartHit HitTest(const TChartPlan& Plan, double X, double Y) {
  // Goes backwards because the last item is drawn on top, so the visible one wins where items
  // overlap. An item that misses lets the search go on to those beneath.
  for (auto it = Plan.Items.rbegin(); it != Plan.Items.rend(); ++it) {
    // A negative series marks decoration, such as the side of a pie.
    if (it->Series < 0) continue;
    switch (it->Kind) {
      case pkRect:
        if (it->Rect.Contains(X, Y)) return {it->Series, it->Index};
        break;
      case pkEllipse: {
        // Very small bubbles are treated as having a radius of 3 pixels, so they can still be hit.
        const double rx = std::max(it->Rect.Width / 2, 3.0), ry = std::max(it->Rect.Height / 2, 3.0);
        const double dx = (X - it->Rect.Left - it->Rect.Width / 2) / rx, dy = (Y - it->Rect.Top - it->Rect.Height / 2) / ry;
        if (dx * dx + dy * dy <= 1) return {it->Series, it->Index};
        break;
      }
      case pkSlice:
        if (InSlice(*it, X, Y)) return {it->Series, it->Index};
        break;
      case pkArrow:
        // An arrow is thin, so a position up to 4 pixels from its shaft counts.
        if (it->Points.size() == 2 && SegmentDistance(it->Points[0], it->Points[1], X, Y) <= 4)
          return {it->Series, it->Index};
        break;
      case pkPolyline:
      case pkPolygon: {
        // Without hit points the item has no data points of its own to search; of these, only
        // polygons with an index are tested.
        if (it->HitPoints == 0) {
          if (it->Kind == pkPolygon && it->Index >= 0) {
            // The faces of a 2.5-D bar: their bounding box.
            double l = 1e300, t = 1e300, r = -1e300, b = -1e300;
            for (const TPlanPoint& p : it->Points) l = std::min(l, p.X), t = std::min(t, p.Y), r = std::max(r, p.X), b = std::max(b, p.Y);
            if (X >= l && X <= r && Y >= t && Y <= b) return {it->Series, it->Index};
          }
          break;
        }
        int32_t best = -1;
        // The nearest point within 6 pixels is taken; of two equally near, the later one.
        double bestD = 6;
        for (int32_t i = 0; i < it->HitPoints; ++i) {
          const double dx = it->Points[size_t(i)].X - X, dy = it->Points[size_t(i)].Y - Y;
          const double d = std::sqrt(dx * dx + dy * dy);
          if (d <= bestD) bestD = d, best = i;
        }
        if (best >= 0) return {it->Series, best};
        break;
      }
      default:
        break;
    }
  }
  return {};
}

std::vector<double> NiceTicks(double Min, double Max, int32_t Count) {
  std::vector<double> r;
  // The negated comparison also rejects NaN. Callers get an empty list, so no ticks are drawn.
  if (!(Max > Min) || Count < 1 || !std::isfinite(Min) || !std::isfinite(Max)) return r;
  const double raw = (Max - Min) / Count;
  // The step is the smallest of 1, 2, 5 or 10 times a power of ten that is not below the raw step.
  // From 0 to 105 with Count 6 the raw step is 17.5 and the power 10, so the step is 20 and the
  // ticks run from 0 to 100.
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = mag;
  for (double f : {1.0, 2.0, 5.0, 10.0})
    if (f * mag >= raw) {
      step = f * mag;
      break;
    }
  // The small tolerance keeps a tick that rounding puts just below Min; the test against Max
  // allows the same.
  const double first = std::ceil(Min / step - 1e-9) * step;
  for (int32_t i = 0; i < 1000; ++i) {
    // Each tick is computed from the first one, so rounding errors do not add up along the axis.
    const double v = first + step * i;
    if (v > Max + step * 1e-9) break;
    // A tick that should be zero may come out as a tiny remainder and is set to exactly zero.
    r.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
  }
  return r;
}

std::u16string ChartNumberText(double Value) {
  if (!std::isfinite(Value)) return u"";
  char buf[64];
  // Four decimals are written, and zeros are then cut from the end: 2.5000 becomes 2.5. For
  // 100.0000 the cutting stops at the decimal point, so the zeros of 100 remain, and the point
  // goes next.
  std::snprintf(buf, sizeof buf, "%.4f", Value);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  // A tiny negative value such as -0.00001 is rounded to -0.0000 and would otherwise read as -0.
  if (s == "-0") s = "0";
  return Ascii(s);
}
