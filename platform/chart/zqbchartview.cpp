// The chart control (see zqbchartview.h).
#include "platform/chart/zqbchartview.h"

#include "platform/gui/zqbmenus.h"

#include <QFontMetricsF>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QPrinter>
#include <QContextMenuEvent>
#include <QResizeEvent>

#include <cmath>
#include <vector>

namespace {

// Paints a chart from a plan of placed items and turns mouse input into zooming, panning and
// clicks. FModel holds the data and the window shown, FPlan the layout made from it for the
// present size. Changed and resizeEvent mark the plan stale, and Plan remakes it when painting, a
// hit test or a pixel conversion next asks for it. Zooming and panning write FModel.Window and
// call Changed, so the new picture comes with the next paint. The press, move and release handlers
// share the drag fields, which a press sets and a release clears.
QFont ChartFont(int32_t Size, bool Bold) {
  QFont f(QStringLiteral("Tahoma"));
  f.setPointSizeF(Size);
  f.setBold(Bold);
  return f;
}

QColor Colour(TColor C, int32_t Alpha = 255) {
  QColor q = ToQColor(C);
  q.setAlpha(Alpha);
  return q;
}

QRectF ToQ(const TPlanRect& R) { return QRectF(R.Left, R.Top, R.Width, R.Height); }

void Outline(QPainter& P, const TPlanItem& It) {
  if (It.Pen == clNone)
    P.setPen(Qt::NoPen);
  else
    P.setPen(QPen(Colour(It.Pen, It.Alpha), It.PenWidth));
}

void Fill(QPainter& P, const TPlanItem& It) {
  if (It.Fill == clNone)
    P.setBrush(Qt::NoBrush);
  else
    P.setBrush(Colour(It.Fill, It.Alpha));
}

// Draws a pie slice, or a ring segment when InnerRadius is above 0. InnerRadius is the horizontal
// radius of the hole; its vertical one shrinks with the outer ellipse, so a 200 x 100 Rect with
// InnerRadius 40 gets a hole of 80 x 40.
void PaintSlice(QPainter& P, const TPlanItem& It) {
  const QRectF outer = ToQ(It.Rect);
  QPainterPath path;
  if (It.InnerRadius > 0) {
    const double squash = It.Rect.Height / It.Rect.Width;
    const QRectF inner(outer.center().x() - It.InnerRadius, outer.center().y() - It.InnerRadius * squash,
                       2 * It.InnerRadius, 2 * It.InnerRadius * squash);
    path.arcMoveTo(outer, It.StartAngle);
    path.arcTo(outer, It.StartAngle, It.SpanAngle);
    // The negative span runs the inner arc backwards, so that the outline does not cross itself:
    // from 30 over 60 degrees the outer arc goes 30 to 90, the inner one 90 to 30. arcTo and
    // closeSubpath add the two straight edges.
    path.arcTo(inner, It.StartAngle + It.SpanAngle, -It.SpanAngle);
  } else {
    path.moveTo(outer.center());
    path.arcTo(outer, It.StartAngle, It.SpanAngle);
  }
  path.closeSubpath();
  P.drawPath(path);
}

// Points[0] is the tail, Points[1] the tip, and Rect.Width carries the length of the head, not a
// rectangle. From (0,0) to (30,40) with Width 10 the direction is (0.6, 0.8), the head's base
// (24,32) and its other corners (22,33.5) and (26,30.5).
void PaintArrow(QPainter& P, const TPlanItem& It) {
  if (It.Points.size() != 2) return;
  const QPointF a(It.Points[0].X, It.Points[0].Y), b(It.Points[1].X, It.Points[1].Y);
  const double dx = b.x() - a.x(), dy = b.y() - a.y();
  const double len = std::sqrt(dx * dx + dy * dy);
  P.drawLine(a, b);
  // Below one pixel there is no usable direction, and a length of 0 would divide by zero.
  if (len < 1) return;
  const double ux = dx / len, uy = dy / len;
  // The head is cut to the arrow's length, so that it does not reach back past the tail.
  const double head = std::min(It.Rect.Width, len), half = It.Rect.Width / 4;
  const QPointF base(b.x() - ux * head, b.y() - uy * head);
  const QPointF poly[3] = {b, QPointF(base.x() - uy * half, base.y() + ux * half),
                           QPointF(base.x() + uy * half, base.y() - ux * half)};
  P.drawPolygon(poly, 3);
}

// Sets its own pen and brush in place of those from Outline and Fill: here Pen is the text colour
// (clNone gives black) and Fill a box with a gray border behind the text.
void PaintText(QPainter& P, const TPlanItem& It) {
  const QRectF r = ToQ(It.Rect);
  if (It.Fill != clNone) {
    P.setPen(QPen(Colour(clGray), 1));
    P.setBrush(Colour(It.Fill));
    P.drawRect(r);
  }
  P.setFont(ChartFont(It.FontSize, It.Bold));
  P.setPen(Colour(It.Pen == clNone ? clBlack : It.Pen));
  // Text larger than its rectangle is drawn in full instead of being cut off.
  int flags = Qt::TextDontClip;
  switch (It.Align) {
    case ptaLeftTop: flags |= Qt::AlignLeft | Qt::AlignTop; break;
    case ptaCenter: flags |= Qt::AlignCenter; break;
    case ptaRightMiddle: flags |= Qt::AlignRight | Qt::AlignVCenter; break;
    case ptaLeftMiddle: flags |= Qt::AlignLeft | Qt::AlignVCenter; break;
    case ptaCenterTop: flags |= Qt::AlignHCenter | Qt::AlignTop; break;
  }
  P.drawText(r, flags, ToQString(It.Text));
}

}  // namespace

TChartView::TChartView(TComponent* AOwner) : TWidgetControl<QWidget>(AOwner) {
  // Without tracking Qt sends moves only while a button is down, and OnMouseMove would miss the
  // hovering mouse.
  setMouseTracking(true);
  // Qt does not erase the widget before paintEvent, so the painted plan has to cover it.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// Has to follow an edit of the model. Planning waits for the next Plan call, so several edits in a
// row cost one plan.
void TChartView::Changed() {
  FPlanned = false;
  update();
}

// The reference is to FPlan itself, whose contents the next replanning overwrites; read what you
// need before calling Changed and Plan again.
const TChartPlan& TChartView::Plan() {
  if (!FPlanned) {
    FPlan = PlanChart(FModel, width(), height(), MeasureText);
    FPlanned = true;
  }
  return FPlan;
}

void TChartView::ZoomToPixels(double X0, double Y0, double X1, double Y1) {
  const TChartPlan& p = Plan();
  if (!p.Cartesian) return;
  const TPlanPoint a = p.ToData(X0, Y0), b = p.ToData(X1, Y1);
  TChartWindow w;
  w.Active = true;
  // The pixels may come in any order, and a data axis may run against the pixel axis, so the
  // bounds are sorted here.
  w.XMin = std::min(a.X, b.X), w.XMax = std::max(a.X, b.X);
  w.YMin = std::min(a.Y, b.Y), w.YMax = std::max(a.Y, b.Y);
  // Refuses an empty range; written as a negation, the test also refuses NaN.
  if (!(w.XMax > w.XMin) || !(w.YMax > w.YMin)) return;
  FModel.Window = w;
  Changed();
}

// Goes back to the default window in one step. Pans are undone with it, as they are kept in the
// same window.
void TChartView::UndoZoom() {
  if (!FModel.Window.Active) return;
  FModel.Window = TChartWindow();
  Changed();
}

// Shifts the window against the drag so that the picture follows the mouse. On a linear axis
// showing 0 to 100 over 200 pixels, DX = 20 gives a shift of -10 and the window -10 to 90. The
// window becomes active, so Zoomed is true after a pan too.
void TChartView::PanPixels(double DX, double DY) {
  const TChartPlan& p = Plan();
  if (!p.Cartesian) return;
  const TPlanPoint o = p.ToData(p.PlotRect.Left, p.PlotRect.Top), d = p.ToData(p.PlotRect.Left - DX, p.PlotRect.Top - DY);
  TChartWindow w;
  w.Active = true;
  w.XMin = p.XMin + (d.X - o.X), w.XMax = p.XMax + (d.X - o.X);
  w.YMin = p.YMin + (d.Y - o.Y), w.YMax = p.YMax + (d.Y - o.Y);
  FModel.Window = w;
  Changed();
}

TTextSize TChartView::MeasureText(const std::u16string& Text, int32_t FontSize, bool Bold) {
  // PaintText takes its font from ChartFont as well; the two must agree, or the planned room would
  // not fit the drawn text.
  const QFontMetricsF m(ChartFont(FontSize, Bold));
  if (Text.find(u'\n') == std::u16string::npos)
    return {m.horizontalAdvance(ToQString(Text)), m.height()};
  // Text with line breaks needs a layout. The large rectangle just gives it room; the size of the
  // result is what counts.
  const QRectF r = m.boundingRect(QRectF(0, 0, 10000, 10000), Qt::AlignLeft | Qt::AlignTop, ToQString(Text));
  return {r.width(), r.height()};
}

void TChartView::PaintPlan(QPainter& P, const TChartPlan& Plan) {
  P.setRenderHint(QPainter::Antialiasing, true);
  // The plot rectangle widened up and to the right by the depth, with a pixel to spare: a plot at
  // (40,50) of 300 x 200 with both depths 10 gives x 40 to 351 and y 39 to 251.
  const QRectF clip(Plan.PlotRect.Left, Plan.PlotRect.Top - Plan.DepthY - 1, Plan.PlotRect.Width + Plan.DepthX + 1,
                    Plan.PlotRect.Height + Plan.DepthY + 2);
  std::vector<QPointF> pts;
  // Items are painted in plan order, so later ones cover earlier ones.
  for (const TPlanItem& it : Plan.Items) {
    // Items of a series can reach outside the plot when a window is set; those with a negative
    // Series are painted unclipped.
    const bool clipped = Plan.Cartesian && it.Series >= 0;
    if (clipped) P.setClipRect(clip);
    Outline(P, it);
    Fill(P, it);
    switch (it.Kind) {
      case pkRect:
        P.drawRect(ToQ(it.Rect));
        break;
      case pkEllipse:
        P.drawEllipse(ToQ(it.Rect));
        break;
      case pkPolygon:
      case pkPolyline:
      case pkLine:
        pts.resize(it.Points.size());
        for (size_t i = 0; i < it.Points.size(); ++i) pts[i] = QPointF(it.Points[i].X, it.Points[i].Y);
        if (it.Kind == pkPolygon)
          P.drawPolygon(pts.data(), int(pts.size()));
        else
          P.drawPolyline(pts.data(), int(pts.size()));
        break;
      case pkSlice:
        PaintSlice(P, it);
        break;
      case pkArrow:
        PaintArrow(P, it);
        break;
      case pkText:
        PaintText(P, it);
        break;
    }
    // Ends the clip here, or it would cut the following item too.
    if (clipped) P.setClipping(false);
  }
}

void TChartView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintPlan(p, Plan());
  // The zoom rectangle is drawn over the plan and is not part of it, so pictures and prints do not
  // show it.
  if (FDragButton == Qt::LeftButton && FDragged && AllowZoom) {
    p.setPen(QPen(Qt::black, 1, Qt::DashLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(FDragStart, FDragNow).normalized());
  }
}

void TChartView::resizeEvent(QResizeEvent* E) {
  // Qt repaints a resized widget by itself, so dropping the plan is enough.
  FPlanned = false;
  TWidgetControl<QWidget>::resizeEvent(E);
}

void TChartView::ApplyColor() {
  // clDefault and negative colour values leave the model's background as it is.
  if (Color() != clDefault && Color() >= 0) FModel.BackColor = Color();
  Changed();
}

void TChartView::contextMenuEvent(QContextMenuEvent* E) {
  if (PopupMenu == nullptr) return TWidgetControl<QWidget>::contextMenuEvent(E);
  DispatchEvent(this, [&] {
    // OnPopup runs first, so that it can still change the menu about to show.
    if (PopupMenu->OnPopup) PopupMenu->OnPopup(PopupMenu);
    PopupMenu->Popup(E->globalPos().x(), E->globalPos().y());
  });
  E->accept();
}

void TChartView::mousePressEvent(QMouseEvent* E) {
  TWidgetControl<QWidget>::mousePressEvent(E);
  if (E->button() == Qt::LeftButton || E->button() == Qt::MiddleButton) {
    FDragButton = E->button();
    // A press of the other drag button during a drag starts over from the new point.
    FDragStart = FDragNow = E->position();
    FDragged = false;
  }
}

void TChartView::mouseMoveEvent(QMouseEvent* E) {
  if (OnMouseMove) {
    const QPointF at = E->position();
    DispatchEvent(this, [&] { OnMouseMove(this, ShiftStateOf(E->modifiers(), E->buttons()), int32_t(at.x()), int32_t(at.y())); });
  }
  if (FDragButton == Qt::NoButton) return;
  // PanPixels gets the step since the last move, not the whole way, because the window has already
  // followed the earlier steps: moves from 0 to 10 to 25 pan by 10, then by 15.
  const QPointF was = FDragNow;
  FDragNow = E->position();
  // A small tremble still counts as a click: (2,2) gives 4 and is no drag, (3,2) gives 5 and is
  // one. Once set, the flag stays until the release, even if the mouse comes back.
  if ((FDragNow - FDragStart).manhattanLength() > 4) FDragged = true;
  if (FDragButton == Qt::MiddleButton && FDragged && AllowPan) {
    PanPixels(FDragNow.x() - was.x(), FDragNow.y() - was.y());
  } else if (FDragged && AllowZoom) {
    update();
  }
}

void TChartView::mouseReleaseEvent(QMouseEvent* E) {
  // The drag state is copied and cleared before anything else runs, so a click handler finds no
  // drag in progress and the next paint leaves out the rectangle.
  const Qt::MouseButton button = FDragButton;
  const bool dragged = FDragged;
  FDragButton = Qt::NoButton;
  FDragged = false;
  if (button == Qt::LeftButton && E->button() == Qt::LeftButton) {
    const QPointF end = E->position();
    if (dragged && AllowZoom) {
      // Both directions must be right and down; an exactly level or upright drag falls to
      // UndoZoom.
      if (end.x() > FDragStart.x() && end.y() > FDragStart.y())
        ZoomToPixels(FDragStart.x(), FDragStart.y(), end.x(), end.y());
      else
        UndoZoom();
      // ZoomToPixels and UndoZoom may return without a change, and the dashed rectangle must still
      // vanish.
      update();
    } else if (!dragged) {
      const TChartHit hit = HitTest(Plan(), end.x(), end.y());
      if (hit.Series >= 0 && OnClickSeries) DispatchEvent(this, [&] { OnClickSeries(this, hit.Series, hit.Index); });
    }
  }
  TWidgetControl<QWidget>::mouseReleaseEvent(E);
}

QImage TChartView::Render(int32_t Width, int32_t Height) {
  // If either size is not positive, both are replaced by the control's own.
  if (Width <= 0 || Height <= 0) Width = width(), Height = height();
  QImage image(std::max(1, Width), std::max(1, Height), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  // Another size gets a temporary plan, so the one cached for the screen stays valid.
  if (Width == width() && Height == height())
    PaintPlan(p, Plan());
  else
    PaintPlan(p, PlanChart(FModel, Width, Height, MeasureText));
  return image;
}

bool TChartView::SaveToImage(const std::u16string& FileName) {
  const QString name = ToQString(FileName);
  QImageWriter writer(name);
  if (name.endsWith(QStringLiteral(".jpg"), Qt::CaseInsensitive) || name.endsWith(QStringLiteral(".jpeg"), Qt::CaseInsensitive))
    writer.setFormat("jpg");
  else if (name.endsWith(QStringLiteral(".bmp"), Qt::CaseInsensitive))
    writer.setFormat("bmp");
  else
    writer.setFormat("png");
  return writer.write(Render());
}

void TChartView::Print(QPrinter& Printer) {
  // Set before the painter begins, so that it holds for the first page.
  Printer.setPageOrientation(QPageLayout::Landscape);
  QPainter p(&Printer);
  if (!p.isActive()) return;
  const QRect page = p.viewport();
  // The chart as it shows (800 x 500 while it has no size), as a picture
  // scaled to the page, so that the fonts keep their proportions.
  const int32_t w = width() > 10 ? width() : 800, h = height() > 10 ? height() : 500;
  const QImage image = Render(w, h);
  // The smaller ratio keeps the whole chart on the page: 800 x 500 on 3200 x 2400 gives 4 and 4.8,
  // so the picture is 3200 x 2000.
  const double scale = std::min(double(page.width()) / w, double(page.height()) / h);
  p.drawImage(QRectF(0, 0, w * scale, h * scale), image);
}
