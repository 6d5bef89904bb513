#include "framework/modeller/uWorkSurfacesLogic.h"

#include <algorithm>
#include <string>

namespace kvsurface {

const std::vector<TWorkSurfaceKind>& WorkSurfaceKinds() {
  using G = TKindGroup;
  static const std::vector<TWorkSurfaceKind> kinds = {
      {u"TkvRectangleBlock", u"Block", G::Basic},
      {u"TkvEllipseBlock", u"Elipse", G::Basic},
      {u"TkvTextBlock", u"Text", G::Basic},
      {u"TkvNoteBlock", u"Note", G::Basic},
      {u"TkvCircleEndsBlock", u"Circle Ends", G::Basic},
      {u"TkvFlowDataBlock", u"Data", G::Basic},
      {u"TkvFlowDocumentBlock", u"Document", G::Basic},
      {u"TkvCubeBlock", u"Cube", G::Basic},
      {u"TkvCylinderBlock", u"Cylinder", G::Basic},
      {u"TkvSimpleLine", u"Line", G::Line, true},
      {u"TkvBezierLine", u"Bezier-Arc", G::Line, true},
      {u"TkvArcLine", u"Arc", G::Line, true},
      {u"TkvRightAngleLine", u"Right-Angle-Line", G::Line, true},
      {u"TkvPersonBlock", u"Person", G::Line},
      {u"TkvStandardArrowBlock", u"StandardArrow", G::Arrow},
      {u"TkvDoubleArrowBlock", u"DoubleArrow", G::Arrow},
      {u"TkvCornerSingleArrowBlock", u"CornerArrow", G::Arrow},
      {u"TkvCornerDoubleArrowBlock", u"CornerDoubleArrow", G::Arrow},
      {u"TkvBlockSingleArrowBlock", u"BlockSingleArrow", G::Arrow},
      {u"TkvBlockDoubleArrowBlock", u"BlockDoubleArrow", G::Arrow},
      {u"TkvControlPointBlock", u"Control Point", G::Warehouse},
      {u"TkvAirBlock", u"Air", G::Warehouse},
      {u"TkvWaterBlock", u"Water", G::Warehouse},
      {u"TkvElectricityBlock", u"Electricity", G::Warehouse},
      {u"TkvNamedAreaBlock", u"Named Area", G::Warehouse},
      {u"TkvFlexibleTBlock", u"Flexible \"T\"", G::Machine},
      {u"TkvFlexiblePolygonBlock", u"Flexible Polygon", G::Machine},
      {u"TkvProcessingBlock", u"Processing", G::Machine},
  };
  return kinds;
}

const std::vector<std::u16string>& ItemBlockClassNames() {
  static const std::vector<std::u16string> names = {u"TkvCommentBlock", u"TkvItemBlock", u"TkvLinkLine",
                                                    u"TkvGroupingBlock", u"TkvImageBlock"};
  return names;
}

int32_t ZoomStep(bool aEditing, bool aZoomIn) {
  const int32_t step = aEditing ? 20 : 10;
  return aZoomIn ? step : -step;
}

int32_t SteppedZoom(int32_t aZoom, int32_t aStep) { return std::clamp(aZoom + aStep, kMinZoom, kMaxZoom); }

std::u16string PickZoomCaption(int32_t aZoom) {
  const std::string n = std::to_string(aZoom);
  std::u16string out = u"Pick Zoom Percentage (";
  out.append(n.begin(), n.end());
  out += u"%)";
  return out;
}

TLineWidths NewLineWidths(int32_t aPen, int32_t aSelected, int32_t aNewWidth) {
  const int32_t difference = aSelected - aPen;
  TLineWidths w;
  w.Pen = aNewWidth == 0 ? 1 : aNewWidth;
  w.Selected = aNewWidth + difference;
  return w;
}

namespace {
double Limited(double aValue, double aMin, double aMax) { return std::max(std::min(aValue, aMax), aMin); }
}  // namespace

bool TFlexibleShaft::SetLength(double aValue) {
  if (aValue == Length) return false;
  Length = Limited(aValue, MinLength, MaxLength);
  return true;
}

bool TFlexibleShaft::SetWidth(double aValue) {
  if (aValue == Width) return false;
  Width = Limited(aValue, MinWidth, MaxWidth);
  return true;
}

void TFlexibleShaft::SetMaxLength(double aValue) {
  MaxLength = aValue;
  if (Length > aValue) Length = aValue;
}
void TFlexibleShaft::SetMinLength(double aValue) {
  MinLength = aValue;
  if (Length < aValue) Length = aValue;
}
void TFlexibleShaft::SetMaxWidth(double aValue) {
  MaxWidth = aValue;
  if (Width > aValue) Width = aValue;
}
void TFlexibleShaft::SetMinWidth(double aValue) {
  MinWidth = aValue;
  if (Width < aValue) Width = aValue;
}

double TFlexibleShaft::PreviewLength(double aDx) const {
  return std::min(std::max(Length + LengthDeltaFactor * aDx, MinLength), MaxLength);
}
double TFlexibleShaft::PreviewWidth(double aDy) const {
  return std::min(std::max(Width + WidthDeltaFactor * aDy, MinWidth), MaxWidth);
}

std::vector<TFramePoint> FlexibleTOutline(double aLength, double aWidth) {
  const double half = aWidth / 2;
  return {{0, 50 - half}, {aLength, 50 - half}, {aLength, 0}, {100, 0},
          {100, 100},     {aLength, 100},       {aLength, 50 + half}, {0, 50 + half}};
}

TFramePoint FlexibleTHandle(double aLength, double aWidth) { return {aLength, 50 - aWidth / 2}; }

std::vector<TFramePoint> FlexiblePolygonOutline(double aPolyLen) {
  return {{0, 0}, {100, 0}, {100 - aPolyLen, 90}, {aPolyLen, 90}};
}

double DraggedPolyLen(double aDx, double aDy) { return std::clamp(50 - (aDx + aDy) / 2, 0.0, 50.0); }

}  // namespace kvsurface
