// TChartView: the chart control. It holds a TChartModel (zqbchartplan.h),
// plans it for its size whenever the model or the size changed, and paints
// the plan with QPainter. The mouse: a click on a drawn value reports
// (series, index) through OnClickSeries; with AllowZoom a left drag to the
// right and down zooms to the rectangle dragged, a drag to the left or up
// undoes the zoom; with AllowPan a drag with the middle button moves the
// window shown. Print paints the chart on a printer's page (landscape);
// SaveToImage writes it as a picture file (its format by the extension:
// .bmp, .jpg, .png). PopupMenu is the context menu.
//
// Threading: main thread only.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/chart/zqbchartplan.h"
#include "platform/gui/zqbcontrols.h"

class QContextMenuEvent;
class QPainter;
class TPopupMenu;
class QPrinter;

using TChartClickEvent = std::function<void(TObject* Sender, int32_t Series, int32_t Index)>;
using TChartMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int32_t X, int32_t Y)>;

class TChartView : public TWidgetControl<QWidget> {
  ZQB_CLASS(TChartView, TControl)
 public:
  explicit TChartView(TComponent* AOwner);

  // The model; call Changed after editing it.
  TChartModel& Model() { return FModel; }
  const TChartModel& Model() const { return FModel; }
  void Changed();
  // The plan for the control's present size.
  const TChartPlan& Plan();

  bool AllowZoom = true;
  bool AllowPan = true;
  bool Zoomed() const { return FModel.Window.Active; }
  // Shows the data of the plot rectangle between the two pixels.
  void ZoomToPixels(double X0, double Y0, double X1, double Y1);
  void UndoZoom();
  // Moves the window shown by (DX, DY) pixels.
  void PanPixels(double DX, double DY);

  // The context menu (its OnPopup runs before it shows).
  TPopupMenu* PopupMenu = nullptr;
  TChartClickEvent OnClickSeries;
  TChartMoveEvent OnMouseMove;

  // The plan painted (also for the printer and pictures).
  static void PaintPlan(QPainter& Painter, const TChartPlan& Plan);
  // A text measure in the chart's fonts.
  static TTextSize MeasureText(const std::u16string& Text, int32_t FontSize, bool Bold);
  // The chart painted at that size (the control's own size when 0).
  QImage Render(int32_t Width = 0, int32_t Height = 0);
  // False when the file could not be written.
  bool SaveToImage(const std::u16string& FileName);
  void Print(QPrinter& Printer);

 protected:
  void paintEvent(QPaintEvent* E) override;
  void resizeEvent(QResizeEvent* E) override;
  void mousePressEvent(QMouseEvent* E) override;
  void mouseMoveEvent(QMouseEvent* E) override;
  void mouseReleaseEvent(QMouseEvent* E) override;
  void ApplyColor() override;
  void contextMenuEvent(QContextMenuEvent* E) override;

 private:
  TChartModel FModel;
  TChartPlan FPlan;
  bool FPlanned = false;
  // The drag in progress: its button, start and present point.
  Qt::MouseButton FDragButton = Qt::NoButton;
  QPointF FDragStart, FDragNow;
  bool FDragged = false;
};
