/*
 * Works out everything a work surface can decide without a window: kind lists, zoom steps, block
 * text, shape geometry, item placement, message texts and the calendar's SQL. Most functions are
 * pure, taking values and returning a result; state lives in TFlexibleShaft, TItemPlacement and
 * TAttachmentPlacer. A placement is read from its "[Properties]" text, moved along by SetLeft as
 * items are laid out, refreshed from a drawn area by FromBounds and written back as text. For the
 * calendar, ChooseDateField picks the column, DaysToNewDateSQL asks how far a record must move and
 * MoveDatesSQL moves it by that many days.
 */
#include "framework/modeller/uWorkSurfacesLogic.h"

#include "framework/modeller/uZQBModellingLogic.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <utility>
#include <string>

namespace kvsurface {

// The fourth value marks the true line kinds. The group alone does not tell them apart, since
// TkvPersonBlock sits in the Line group without that mark. The list is built on the first call and
// the same one is returned afterwards.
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

// The step is added first and the sum limited after, so a step that would overshoot lands exactly
// on kMinZoom or kMaxZoom.
int32_t SteppedZoom(int32_t aZoom, int32_t aStep) { return std::clamp(aZoom + aStep, kMinZoom, kMaxZoom); }

std::u16string PickZoomCaption(int32_t aZoom) {
  const std::string n = std::to_string(aZoom);
  std::u16string out = u"Pick Zoom Percentage (";
  out.append(n.begin(), n.end());
  out += u"%)";
  return out;
}

// CR, LF and CR LF each become one CR LF: "a\rb" gives "a\r\nb", and an existing "\r\n" is not
// doubled because its CR is skipped and the LF writes the pair.
std::u16string BlockTextForEditing(const std::u16string& aText) {
  std::u16string out;
  out.reserve(aText.size() + 8);
  for (size_t i = 0; i < aText.size(); ++i) {
    const char16_t c = aText[i];
    if (c == u'\r' && i + 1 < aText.size() && aText[i + 1] == u'\n') continue;  // CR LF: the LF writes it
    if (c == u'\r' || c == u'\n') {
      out += u"\r\n";
      continue;
    }
    out += c;
  }
  return out;
}

// The way back: CR LF and a lone LF both end as a single CR, while a lone CR passes through
// unchanged.
std::u16string BlockTextFromEditing(const std::u16string& aText) {
  std::u16string out;
  out.reserve(aText.size());
  for (size_t i = 0; i < aText.size(); ++i) {
    const char16_t c = aText[i];
    if (c == u'\r' && i + 1 < aText.size() && aText[i + 1] == u'\n') continue;
    out += c == u'\n' ? u'\r' : c;
  }
  return out;
}

// Keeps the gap between the normal and the selected width: pen 2 and selected 4 with a new width
// of 5 give 5 and 7. A new width of 0 is stored as a pen of 1.
TLineWidths NewLineWidths(int32_t aPen, int32_t aSelected, int32_t aNewWidth) {
  const int32_t difference = aSelected - aPen;
  TLineWidths w;
  w.Pen = aNewWidth == 0 ? 1 : aNewWidth;
  w.Selected = aNewWidth + difference;
  return w;
}

namespace {
// The minimum is applied last, so it wins if the limits ever cross; std::clamp would be undefined
// there.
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

// A changed limit pulls the stored length along, so it cannot stay outside the new limit. The
// opposite limit is left as it is.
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

// Leaves the stored length alone. aDx must be the whole distance since the drag began, not the
// last mouse step, because it is added to the unchanged Length each time.
double TFlexibleShaft::PreviewLength(double aDx) const {
  return std::min(std::max(Length + LengthDeltaFactor * aDx, MinLength), MaxLength);
}
double TFlexibleShaft::PreviewWidth(double aDy) const {
  return std::min(std::max(Width + WidthDeltaFactor * aDy, MinWidth), MaxWidth);
}

// In the 100-unit frame the shaft runs from the left edge to aLength, centred on y = 50, and the
// crossbar fills the rest at full height. Length 60 and width 20 give a shaft from y 40 to 60 and
// a bar from x 60 to 100.
std::vector<TFramePoint> FlexibleTOutline(double aLength, double aWidth) {
  const double half = aWidth / 2;
  return {{0, 50 - half}, {aLength, 50 - half}, {aLength, 0}, {100, 0},
          {100, 100},     {aLength, 100},       {aLength, 50 + half}, {0, 50 + half}};
}

// The upper corner where shaft meets bar, so one handle can change both measures: with length 60
// and width 20 it lies at (60, 40).
TFramePoint FlexibleTHandle(double aLength, double aWidth) { return {aLength, 50 - aWidth / 2}; }

// aPolyLen is how far each bottom corner is drawn in: 0 gives a rectangle, and at 50 both corners
// meet in a point.
std::vector<TFramePoint> FlexiblePolygonOutline(double aPolyLen) {
  return {{0, 0}, {100, 0}, {100 - aPolyLen, 90}, {aPolyLen, 90}};
}

// A drag of (20, 10) gives 50 - 15 = 35. The range 0 to 50 keeps the bottom corners from crossing
// or leaving the frame.
double DraggedPolyLen(double aDx, double aDy) { return std::clamp(50 - (aDx + aDy) / 2, 0.0, 50.0); }

namespace {

// One row ties a key to its field and default. Defaults, reading and writing all loop over the
// same table, so a key added there takes part in all three.
struct TPlacementKey {
  const char16_t* Key;
  double TItemPlacement::*Field;
  double Default;
};
// The keys in the order they are written.
constexpr TPlacementKey kPlacementKeys[] = {
    {u"BoundsTop", &TItemPlacement::BoundsTop, 100},       {u"BoundsLeft", &TItemPlacement::BoundsLeft, 100},
    {u"BoundsHeight", &TItemPlacement::BoundsHeight, 1000}, {u"BoundsWidth", &TItemPlacement::BoundsWidth, 1000},
    {u"StackXShift", &TItemPlacement::StackXShift, 30},    {u"StackYShift", &TItemPlacement::StackYShift, 0},
    {u"Height", &TItemPlacement::Height, 120},              {u"Width", &TItemPlacement::Width, 80},
};

std::u16string Trimmed(const std::u16string& aText) {
  size_t b = 0, e = aText.size();
  while (b < e && (aText[b] == u' ' || aText[b] == u'\t')) ++b;
  while (e > b && (aText[e - 1] == u' ' || aText[e - 1] == u'\t')) --e;
  return aText.substr(b, e - b);
}

// Folds only the letters a to z; other characters must match exactly.
bool SameText(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
    if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The whole text must be one finite number: "12px", an empty text or any non-ASCII character gives
// false, and aValue is then left untouched.
bool ParseNumber(const std::u16string& aText, double& aValue) {
  std::string t;
  for (char16_t c : aText) {
    if (c > 127) return false;
    t += char(c);
  }
  if (t.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || !std::isfinite(v)) return false;
  aValue = v;
  return true;
}

std::u16string NumberText(double aValue) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15g", aValue);
  std::u16string out;
  for (const char* p = buffer; *p != 0; ++p) out += char16_t(*p);
  return out;
}

}  // namespace

bool TItemPlacement::SetObjectProperties(const std::u16string& aText) {
  // Defaults go in first, so a key that is missing or has an unreadable number does not keep a
  // value from an earlier text.
  for (const TPlacementKey& k : kPlacementKeys) this->*k.Field = k.Default;
  bool inSection = false;
  size_t start = 0;
  // The test is <= so that a text ending in a line break, or an empty one, finishes with one empty
  // line. CR LF also yields an empty line between its two characters, which is skipped.
  while (start <= aText.size()) {
    size_t end = aText.find_first_of(u"\r\n", start);
    if (end == std::u16string::npos) end = aText.size();
    const std::u16string line = Trimmed(aText.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (line.front() == u'[') {
      inSection = SameText(line, u"[Properties]");
      continue;
    }
    const size_t eq = line.find(u'=');
    if (!inSection || eq == std::u16string::npos) continue;
    const std::u16string key = Trimmed(line.substr(0, eq));
    for (const TPlacementKey& k : kPlacementKeys)
      if (SameText(key, k.Key)) {
        double v = 0;
        if (ParseNumber(Trimmed(line.substr(eq + 1)), v)) this->*k.Field = v;
      }
  }
  // Must follow the reading, because the first place depends on the bounds and sizes just read.
  ResetPlacement();
  // False reports an item wider than its area; the values read are kept all the same.
  return Width <= BoundsWidth;
}

std::u16string TItemPlacement::ObjectProperties() const {
  std::u16string out = u"[Properties]\r";
  for (const TPlacementKey& k : kPlacementKeys) {
    out += k.Key;
    out += u'=';
    out += NumberText(this->*k.Field);
    out += u'\r';
  }
  return out;
}

void TItemPlacement::ResetPlacement() {
  Top = BoundsTop;
  Left = BoundsLeft;
  SetLeft(BoundsLeft);
}

// Moves to a new row when the item would pass the right edge. With the defaults (left 100, width
// 1000, item 80 by 120), 1020 still fits exactly, while 1021 wraps to left 100 and 130 further
// down. BoundsHeight is not consulted, so rows can run below the area.
void TItemPlacement::SetLeft(double aLeft) {
  Left = aLeft;
  if (aLeft + Width > BoundsLeft + BoundsWidth) {
    Top = Top + Height + 10;
    Left = BoundsLeft;
  }
}

void TItemPlacement::FromBounds(double aLeft, double aTop, double aWidth, double aHeight, double aItemWidth,
                                double aItemHeight, double aShiftX, double aShiftY) {
  Height = std::max(aItemHeight, kMinItemSize);
  Width = std::max(aItemWidth, kMinItemSize);
  StackXShift = aShiftX;
  StackYShift = aShiftY;
  BoundsTop = aTop;
  BoundsLeft = aLeft;
  BoundsHeight = std::max(aTop + aHeight, kMinItemSize);
  BoundsWidth = std::max(aWidth, kMinItemSize);
  Top = aTop;
  Left = aLeft;
  // Comes last because the wrap test uses the Width, Height, bounds and Top set above.
  SetLeft(aLeft);
}

// Without a memo the result is the title alone and aText is dropped. With one, the memo is added
// to aText, or stands alone if that is empty, and the title is not used.
std::u16string ItemTextWithMemo(const std::u16string& aText, const std::u16string& aTitle,
                                const std::u16string& aMemo) {
  if (aMemo.empty()) return aTitle;
  if (aText.empty()) return aMemo;
  std::u16string text = aText;
  text += u'\r';
  text += aMemo;
  return text;
}

// Each call moves the offsets on, so successive attachments step 40 right and 20 down instead of
// covering each other, and their link points lie 8 apart. The offsets carry over from item to item
// unless the caller resets them.
TAttachmentPlacer::TPlace TAttachmentPlacer::Next(double aItemLeft, double aItemTop, double aItemWidth) {
  TPlace p;
  p.Left = aItemLeft + aItemWidth + XOffset;
  p.Top = aItemTop + YOffset;
  XOffset += 40;
  YOffset += 20;
  p.LinkY = LinkOffset + 8;
  LinkOffset += 8;
  return p;
}

std::u16string FileNoteText(const std::u16string& aFileName, const std::u16string& aMemo) {
  std::u16string text = u"SYSTEM FILE: ";
  text += aFileName;
  if (!aMemo.empty()) {
    text += u"\r\r";
    text += aMemo;
  }
  return text;
}

int32_t FileNoteHeight(const std::u16string& aMemo) { return aMemo.empty() ? 80 : 160; }

int32_t FileNoteColor(int32_t aStatusColor) { return aStatusColor == 1 ? 14540287 : aStatusColor; }

namespace {
std::u16string IntText(int64_t aValue) {
  const std::string t = std::to_string(aValue);
  return std::u16string(t.begin(), t.end());
}
}  // namespace

// One shadow fewer than the records, at most 51: 2 records give 1, 10 give 9, and 1000 give
// min(998, 50) + 1 = 51.
int32_t StackShadowCount(int32_t aCount) { return aCount < 2 ? 0 : std::min(aCount - 2, 50) + 1; }

// A row without a table is shown to everyone. A row with one needs a known object, and a user
// level equal to the object's is enough.
bool ItemRowShown(bool aHasTable, bool aHasObject, int32_t aObjectLevel, int32_t aUserLevel) {
  if (!aHasTable) return true;
  return aHasObject && aUserLevel >= aObjectLevel;
}

std::u16string WorksurfaceLoadProblem(int32_t aResourceID) {
  std::u16string text = u"Problem loading Worksurface from ResourceID ";
  text += IntText(aResourceID);
  text += u"\rIt is possible the Resource ObjectProperties are faulty.\r[ERR: uWorksurfaces 2927]";
  return text;
}

std::u16string WorksurfaceLoadFailed(const std::u16string& aName, const std::u16string& aReason) {
  std::u16string text = u"Failed to load \"";
  text += aName;
  text += u"\" Worksurface ... \r";
  text += aReason;
  return text;
}

std::u16string ManyItemsWarning(int32_t aRows) {
  std::u16string text = u"There are ";
  text += IntText(aRows);
  text += u" items to display ... adding them all may take some time!";
  return text;
}

// One entry or none gives the minimum of 60; five give 140.
int32_t WhatToShowHeight(int32_t aEntries) { return std::max(60, 40 + 20 * aEntries); }

// The first match wins, so a table with both DateDone and DateStart moves only DateDone. DateEnd
// follows only when DateStart is the chosen field; with no match the default value is returned.
TCalendarDateField ChooseDateField(const THasField& aHas) {
  if (aHas(u"DateDone")) return {u"DateDone", false};
  if (aHas(u"DateStart")) return {u"DateStart", aHas(u"DateEnd")};
  if (aHas(u"DatePlanned")) return {u"DatePlanned", false};
  if (aHas(u"DateWanted")) return {u"DateWanted", false};
  return {};
}

// Both sides are cast to dates, so the time of day does not count and the result is whole days,
// positive for a later day. Day 3 to day 10 gives 7, the aDays of MoveDatesSQL.
std::u16string DaysToNewDateSQL(const std::u16string& aDateText, const TCalendarDateField& aField,
                                const std::u16string& aTable, int32_t aID) {
  std::u16string sql = u" SELECT \r CAST(CAST('";
  sql += kvmodel::sqlLiteral(aDateText);
  sql += u"' as Date) - CAST(";
  sql += kvmodel::sqlIdent(aField.Field);
  sql += u" as DATE) as INTEGER) \r FROM ";
  sql += kvmodel::sqlIdent(aTable);
  sql += u"  WHERE ID = ";
  sql += IntText(aID);
  return sql;
}

// Adds days rather than writing the new date, which keeps each record's time of day. DateEnd moves
// by the same amount, so the record's duration stays the same. A negative aDays moves it back.
std::u16string MoveDatesSQL(const TCalendarDateField& aField, const std::u16string& aTable, int32_t aDays,
                            int32_t aID) {
  const std::u16string field = kvmodel::sqlIdent(aField.Field);
  std::u16string sql = u" UPDATE ";
  sql += kvmodel::sqlIdent(aTable);
  sql += u" SET ";
  sql += field;
  sql += u" = ";
  sql += field;
  sql += u" + INTERVAL '";
  sql += IntText(aDays);
  sql += u"' DAY";
  if (aField.MovesEnd) {
    sql += u", \r DateEnd = DateEnd + INTERVAL '";
    sql += IntText(aDays);
    sql += u"' DAY";
  }
  sql += u" \r WHERE ID = ";
  sql += IntText(aID);
  sql += u' ';
  return sql;
}

// Unlike ChooseDateField, this fills every one of these fields the table has, not just the first.
std::vector<std::pair<std::u16string, double>> NewRecordDates(const THasField& aHas, double aSelectedDate) {
  std::vector<std::pair<std::u16string, double>> out;
  for (const char16_t* f : {u"DateDone", u"DateStart", u"DatePlanned", u"DateWanted"})
    if (aHas(f)) out.emplace_back(f, aSelectedDate);
  // Dates count in days, so 1/24 puts the end one hour after the selected time.
  if (aHas(u"DateEnd")) out.emplace_back(u"DateEnd", aSelectedDate + 1.0 / 24.0);
  return out;
}

std::u16string DateMoveReport(int32_t aUpdated) {
  if (aUpdated == 0) return kSameDateNotice;
  std::u16string text = IntText(aUpdated);
  text += u" records updated";
  return text;
}

}  // namespace kvsurface
