// The chart's model and its plan, without Qt: a TChartModel (series of
// points, titles, legend, axes, the "3D" flag, the zoom window) and
// PlanChart, which turns it and a widget size into a TChartPlan, the list of
// primitives the view paints in order (rectangles, polygons, polylines,
// ellipses, pie slices, lines, arrows, texts), each tagged with the series
// and point it stands for (-1: none). HitTest answers the (series, index)
// under a point of the plan. Coordinates are pixels, y downwards; angles are
// degrees, counter-clockwise from three o'clock. See README.md.
//
// Threading: a plan is a value; planning touches nothing shared.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/zqbgraphics.h"

// A point takes its series' colour when its colour is this marker.
constexpr TColor clSeriesColor = clDefault;

enum TChartSeriesKind : int32_t {
  ckArea,
  ckArrow,
  ckBubble,
  ckHorizBar,
  ckBar,
  ckLine,
  ckPie,
  ckPoint,
};

// How bars (and areas) of several series share a category.
enum TChartStacking : int32_t { csSideBySide, csStacked, csStacked100 };

struct TChartPoint {
  double X = 0;   // the category's number for bars, lines and areas
  double Y = 0;   // the value (a slice's value for pies)
  double X1 = 0;  // arrows: the end
  double Y1 = 0;
  double Radius = 0;  // bubbles, in the units of the value axis
  std::u16string Label;
  TColor Color = clSeriesColor;
};

struct TChartSeriesData {
  TChartSeriesKind Kind = ckBar;
  std::u16string Title;
  TColor Color = clGreen;
  bool ShowMarks = false;
  TChartStacking Stacking = csSideBySide;  // bars and areas
  int32_t PenWidth = 1;                    // lines
  int32_t ArrowWidth = 20;                 // arrows: the head's width
  int32_t Transparency = 0;                // points: per cent
  // Pies: slices whose value lies below this are gathered into one "other"
  // slice (0: none); the biggest slice moved out by ExplodeBiggest per cent
  // of the radius; marks with the label and the per cent.
  double OtherLimit = 0;
  std::u16string OtherText = u"Other";
  int32_t ExplodeBiggest = 0;
  bool MarksLabelAndPercent = true;
  int32_t RotationAngle = 0;
  std::vector<TChartPoint> Points;
};

// The part of the data shown when zoomed (or panned): the axes' ranges.
struct TChartWindow {
  bool Active = false;
  double XMin = 0, XMax = 1, YMin = 0, YMax = 1;
};

struct TChartModel {
  std::vector<TChartSeriesData> Series;
  std::u16string Title;
  bool TitleVisible = true;
  std::u16string Footer;
  bool FooterVisible = false;
  bool LegendVisible = false;
  bool AxisVisible = true;
  bool MarksVisible = false;  // marks of every series
  bool View3D = false;
  int32_t Depth3D = 15;        // per cent of the plot's width
  bool MultiLineLabels = false;  // the category axis breaks its labels at blanks
  TColor BackColor = clWhite;
  TChartWindow Window;
};

enum TPlanItemKind : int32_t {
  pkRect,
  pkPolygon,
  pkPolyline,
  pkEllipse,
  pkSlice,
  pkLine,
  pkArrow,
  pkText,
};

struct TPlanPoint {
  double X = 0, Y = 0;
};

struct TPlanRect {
  double Left = 0, Top = 0, Width = 0, Height = 0;
  double Right() const { return Left + Width; }
  double Bottom() const { return Top + Height; }
  bool Contains(double X, double Y) const { return X >= Left && X <= Right() && Y >= Top && Y <= Bottom(); }
};

enum TPlanTextAlign : int32_t { ptaLeftTop, ptaCenter, ptaRightMiddle, ptaLeftMiddle, ptaCenterTop };

struct TPlanItem {
  TPlanItemKind Kind = pkRect;
  int32_t Series = -1;  // the series and point it stands for, -1: none
  int32_t Index = -1;
  TColor Fill = clNone;  // clNone: not filled
  TColor Pen = clBlack;  // clNone: no outline
  double PenWidth = 1;
  int32_t Alpha = 255;
  TPlanRect Rect;  // rectangles, ellipses, the slice's pie box, texts
  std::vector<TPlanPoint> Points;  // polygons, polylines, lines, arrows
  double StartAngle = 0, SpanAngle = 0;  // slices
  double InnerRadius = 0;                // slices of a ring
  std::u16string Text;
  int32_t FontSize = 8;
  bool Bold = false;
  TPlanTextAlign Align = ptaCenter;
  // The first HitPoints of Points stand for the series' points 0, 1, ...
  // (lines and areas).
  int32_t HitPoints = 0;
};

// A text's size in pixels in a font of that size.
struct TTextSize {
  double Width = 0, Height = 0;
};
using TTextMeasure = std::function<TTextSize(const std::u16string& Text, int32_t FontSize, bool Bold)>;
// An estimate without fonts: 0.6 of the size per character, lines of 1.5.
TTextSize EstimateTextSize(const std::u16string& Text, int32_t FontSize, bool Bold);

struct TChartPlan {
  double Width = 0, Height = 0;
  TPlanRect TitleRect, FooterRect, LegendRect, PlotRect;
  bool Cartesian = false;  // axes in use (no pie)
  bool Horizontal = false;  // the categories run down the vertical axis
  // The ranges the plot shows: x along the category (or x) axis, y along
  // the value axis.
  double XMin = 0, XMax = 1, YMin = 0, YMax = 1;
  double DepthX = 0, DepthY = 0;  // the 2.5-D offset
  std::vector<TPlanItem> Items;
  // The legend's entries (series or slices) in order.
  std::vector<std::u16string> LegendTexts;

  // Pixel of a value (x, y in data units) and back, in the plot.
  TPlanPoint ToPixel(double X, double Y) const;
  TPlanPoint ToData(double PX, double PY) const;
};

// The colour an item paints with: a point's own, else its series'.
TColor PointColor(const TChartSeriesData& Series, const TChartPoint& Point);
TChartPlan PlanChart(const TChartModel& Model, double Width, double Height,
                     const TTextMeasure& Measure = EstimateTextSize);

struct TChartHit {
  int32_t Series = -1;
  int32_t Index = -1;
};
// The topmost item of a series under (X, Y); Series -1 for none.
TChartHit HitTest(const TChartPlan& Plan, double X, double Y);

// Steps of 1, 2 or 5 times a power of ten giving about Count ticks over
// [Min, Max], the first at or above Min.
std::vector<double> NiceTicks(double Min, double Max, int32_t Count);
// A number as the axes and marks write it: no trailing zeros, at most
// four decimals.
std::u16string ChartNumberText(double Value);
