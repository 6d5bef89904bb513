// The work surface's rules that need no window: the block and line kinds
// of its "Workflow" palette (class name, caption, registration group), the
// zoom steps of its menus and the zoom dialog's limits, and the geometry of
// the two shapes with an extra handle (the flexible T's shaft limits and
// drag, the flexible polygon's length).
//
// Threading: any thread; no state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kvsurface {

// The registration operations, in the order the business-object surface
// calls them.
enum class TKindGroup : int32_t { Basic, Line, Arrow, Machine, Warehouse };

struct TWorkSurfaceKind {
  std::u16string ClassName;
  std::u16string Caption;
  TKindGroup Group = TKindGroup::Basic;
  bool IsLine = false;
};
// The 28 kinds of category "Workflow", group by group in the table's order.
const std::vector<TWorkSurfaceKind>& WorkSurfaceKinds();
inline constexpr const char16_t* kWorkflowCategory = u"Workflow";
// The five item kinds registered under "Unused", captions their class names.
const std::vector<std::u16string>& ItemBlockClassNames();

// Zoom: the step of "Zoom In" / "Zoom Out" (+-10 viewing, +-20 editing),
// the zoom after a step (kept within the dialog's 10 to 800) and the
// caption of "Pick Zoom Percentage" before a menu opens.
inline constexpr int32_t kMinZoom = 10;
inline constexpr int32_t kMaxZoom = 800;
int32_t ZoomStep(bool aEditing, bool aZoomIn);
int32_t SteppedZoom(int32_t aZoom, int32_t aStep);
std::u16string PickZoomCaption(int32_t aZoom);

// "Edit Text": a shape's text, whose lines end in CR, as the text box
// shows it (CR LF), and the box's answer back (CR LF, LF or CR: CR).
std::u16string BlockTextForEditing(const std::u16string& aText);
std::u16string BlockTextFromEditing(const std::u16string& aText);

// A line's widths after "Line Width": the selection pen stays as much
// wider than the pen as it was.
struct TLineWidths {
  int32_t Pen = 1;
  int32_t Selected = 1;
};
TLineWidths NewLineWidths(int32_t aPen, int32_t aSelected, int32_t aNewWidth);

// The flexible T's shaft: length and width with their limits, in the
// block's 100 x 100 frame.
struct TFlexibleShaft {
  double Length = 60, MinLength = 0, MaxLength = 95;
  double Width = 40, MinWidth = 5, MaxWidth = 100;
  int32_t LengthDeltaFactor = 1, WidthDeltaFactor = -2;

  // Limited to the maximum, then raised to the minimum; false when the
  // value was the stored one (nothing to redraw).
  bool SetLength(double aValue);
  bool SetWidth(double aValue);
  // A changed limit moves a current value beyond it onto it.
  void SetMaxLength(double aValue);
  void SetMinLength(double aValue);
  void SetMaxWidth(double aValue);
  void SetMinWidth(double aValue);
  // The preview of a handle drag by (dx, dy) in the unturned frame:
  // raised to the minimum, then limited to the maximum.
  double PreviewLength(double aDx) const;
  double PreviewWidth(double aDy) const;
};
struct TFramePoint {
  double X = 0, Y = 0;
  bool operator==(const TFramePoint&) const = default;
};
// The closed outline for length L and width W; the handle at (L, 50 - W/2).
std::vector<TFramePoint> FlexibleTOutline(double aLength, double aWidth);
TFramePoint FlexibleTHandle(double aLength, double aWidth);

// The flexible polygon: (0,0) (100,0) (100-P,90) (P,90); a drag of its
// handle by (dx, dy) gives 50 - (dx + dy)/2, kept within 0 to 50.
inline constexpr double kDefaultPolyLen = 20;
std::vector<TFramePoint> FlexiblePolygonOutline(double aPolyLen);
double DraggedPolyLen(double aDx, double aDy);

// The placement settings of one kind of item on a business-object surface,
// stored as "[Properties]" text: the bounds area (BoundsHeight is its
// bottom edge), the stack step and the size of one item; Top and Left are
// where the next item goes.
struct TItemPlacement {
  double BoundsTop = 100, BoundsLeft = 100, BoundsHeight = 1000, BoundsWidth = 1000;
  double StackXShift = 30, StackYShift = 0;
  double Height = 120, Width = 80;
  double Top = 100, Left = 100;

  // Reads the keys of section "Properties" (missing or unreadable: the
  // default) and puts the placement at the bounds area's origin; false
  // when an item is wider than its bounds area (kept as read).
  bool SetObjectProperties(const std::u16string& aText);
  // "[Properties]" and one "key=value" line per key, each ended by CR.
  std::u16string ObjectProperties() const;
  void ResetPlacement();
  // The next item's left: past the bounds area's right edge it wraps to a
  // new row 10 below the last.
  void SetLeft(double aLeft);
  // The settings from a bounds area and its sample item (and the sample
  // shadow's offset, 0 and 0 without one); sizes at least 40.
  void FromBounds(double aLeft, double aTop, double aWidth, double aHeight, double aItemWidth, double aItemHeight,
                  double aShiftX, double aShiftY);
};
inline constexpr const char16_t* kItemWiderThanBounds =
    u"Block has been set with Boundary-Area narrower than itself, please change";
inline constexpr double kMinItemSize = 40;

// An item's text after its memo is set: the memo alone on an empty text,
// else after a CR; an empty memo gives the title back.
std::u16string ItemTextWithMemo(const std::u16string& aText, const std::u16string& aTitle,
                                const std::u16string& aMemo);

// Where the attachments of one item go: each steps 40 right and 20 down
// from the last (the first 50 right of the item's right edge and 50 below
// its top), tied to a link point 8 further down the item's right edge
// (16, 24, 32 ...).
struct TAttachmentPlacer {
  int32_t XOffset = 50, YOffset = 50, LinkOffset = 8;
  void Reset() { *this = TAttachmentPlacer(); }
  struct TPlace {
    double Left = 0, Top = 0;
    double LinkY = 0;  // per cent of the item's height
  };
  TPlace Next(double aItemLeft, double aItemTop, double aItemWidth);
};
// A file note: "SYSTEM FILE: " and the file name, the memo after two CRs;
// 300 wide, 80 high without a memo and 160 with one; colour 1 (none)
// gives 14540287.
inline constexpr int32_t kFileNoteWidth = 300;
std::u16string FileNoteText(const std::u16string& aFileName, const std::u16string& aMemo);
int32_t FileNoteHeight(const std::u16string& aMemo);
int32_t FileNoteColor(int32_t aStatusColor);


// The business-object surface. A row that stands for aCount records (its
// Count column) gets stacked shadows: none below 2, else min(C - 2, 50) + 1.
int32_t StackShadowCount(int32_t aCount);
// Whether a result row is shown: a row without a table always; a row whose
// table has a business object when the user's level is at least the
// object's; a row whose table names no business object of this user is
// left out (the user's objects leave out those above the user's level, so
// such a row may be one the user must not see).
bool ItemRowShown(bool aHasTable, bool aHasObject, int32_t aObjectLevel, int32_t aUserLevel);
// The texts of the surface's opening and loading.
std::u16string WorksurfaceLoadProblem(int32_t aResourceID);
std::u16string WorksurfaceLoadFailed(const std::u16string& aName, const std::u16string& aReason);
std::u16string ManyItemsWarning(int32_t aRows);
inline constexpr int32_t kManyItems = 500;
inline constexpr const char16_t* kItemSQLFormatError =
    u"\"Worksurface\" failed to load due to incorrect Database SQL.\rPlease rewrite the SQL in the resources "
    u"data-table";
inline constexpr const char16_t* kItemKindComponent = u"WorkSurface Item";
// The "What To Show" panel: 40 pixels plus 20 per entry, never below 60.
int32_t WhatToShowHeight(int32_t aEntries);

// The calendar surface. The date field a move changes: DateDone, else
// DateStart (DateEnd moving with it when the table has one), else
// DatePlanned, else DateWanted; empty when the table has none of them.
using THasField = std::function<bool(const std::u16string& aField)>;
struct TCalendarDateField {
  std::u16string Field;
  bool MovesEnd = false;
};
TCalendarDateField ChooseDateField(const THasField& aHas);
// The whole days from the record's field to the new date (aDateText the
// engine's SQL text of the date, already a literal's inside), and the
// UPDATE that moves the field (and DateEnd) by them. Names are quoted.
std::u16string DaysToNewDateSQL(const std::u16string& aDateText, const TCalendarDateField& aField,
                                const std::u16string& aTable, int32_t aID);
std::u16string MoveDatesSQL(const TCalendarDateField& aField, const std::u16string& aTable, int32_t aDays,
                            int32_t aID);
// The date fields of a record added on the surface's day (a date-time in
// days): DateDone, DateStart, DatePlanned and DateWanted the day, DateEnd
// an hour later; only those the table has.
std::vector<std::pair<std::u16string, double>> NewRecordDates(const THasField& aHas, double aSelectedDate);
// What a date move reports: an item already on the new date is passed
// over; when none moved, the notice that nothing changed.
inline constexpr const char16_t* kSameDateNotice = u"New date is the same as the current date, no changes made";
std::u16string DateMoveReport(int32_t aUpdated);

}  // namespace kvsurface
