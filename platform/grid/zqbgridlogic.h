// The grid's rules that need no window: the quick filter's condition text,
// summary texts, the sort a header click gives, the width a column opens
// with, and the saved view as a text of our own.
//
// The view text is an INI text (TMemIniFile's form): a section [GridView]
// with Version=1, Footer, GroupBox, Sort, SortDescending and GroupBy1..n,
// then one section [Column<n>] per column in the order shown, with Field,
// Caption, Width, Visible, Summary (None, Count or Sum) and Format. Values
// keep backslashes, line ends and edge blanks escaped, so a text read and
// written again comes back unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The quick filter's condition: Template formatted with the typed text as
// its one argument, each single quote of the text doubled (a stray "%" in
// Template raises EConvertError).
std::u16string QuickFilterCondition(const std::u16string& Template, const std::u16string& Typed);
std::u16string DoubleQuotes(const std::u16string& Text);

enum TGridSummaryKind : int32_t { gskNone, gskCount, gskSum };

// The text of a summary: the count as a number; the sum by Format
// (FormatFloat's patterns) or as a plain number when Format is empty.
std::u16string GridSummaryText(TGridSummaryKind Kind, int64_t Count, double Sum,
                               const std::u16string& Format);

struct TGridColumnState {
  std::u16string Field;
  std::u16string Caption;
  int32_t Width = 0;
  bool Visible = true;
  TGridSummaryKind Summary = gskNone;
  std::u16string Format;
  bool operator==(const TGridColumnState&) const = default;
};

struct TGridViewState {
  std::vector<TGridColumnState> Columns;  // in the order shown
  std::vector<std::u16string> GroupBy;    // field names, outermost first
  std::u16string Sort;                    // field name, empty for none
  bool SortDescending = false;
  bool Footer = true;
  bool GroupBox = true;
  bool operator==(const TGridViewState&) const = default;
};

std::u16string GridViewText(const TGridViewState& State);
// EConvertError for a text that is not a view of ours (no [GridView]
// section, another version, a bad number or summary kind, a column
// without a field).
TGridViewState ParseGridViewText(const std::u16string& Text);

// The sort of the rows: a source column (-1: the dataset's own order) and
// its direction.
struct TGridSortState {
  int32_t Column = -1;
  bool Descending = false;
  bool operator==(const TGridSortState&) const = default;
};

// A click on Column's header: the sorted column flips its direction, any
// other column sorts ascending.
TGridSortState GridHeaderClickSort(const TGridSortState& Current, int32_t Column);

// The room a header's caption needs beside its text (the margins and the
// sort arrow), and a cell's text.
inline constexpr int32_t kGridHeaderTextRoom = 28;
inline constexpr int32_t kGridCellTextRoom = 12;
// At least this many rows are measured for a column's first width, even
// while the grid is not laid out yet.
inline constexpr int32_t kGridFirstScreenMinRows = 25;

// The width a column opens with: as wide as its caption (HeaderText, the
// text's width in pixels) and the widest of the first screen's values
// (ValueText) need, at most a third of GridWidth (no limit while
// GridWidth is 0 or less), and never below PlanWidth, the width its kind
// of field asks for. MaxWidth above 0 keeps a column within it (a memo
// column's best fit), PlanWidth still first.
int32_t GridOpenColumnWidth(int32_t PlanWidth, int32_t HeaderText, int32_t ValueText, int32_t GridWidth,
                            int32_t MaxWidth = 0);
// How many rows make the grid's first screen: the rows that fit in
// GridHeight, kGridFirstScreenMinRows at least.
int32_t GridFirstScreenRows(int32_t GridHeight, int32_t RowHeight);
