// The rules of the framework's data grid that need no window: which SQL
// texts it runs, how Execute formats its text, the plan of a column by its
// field's type and name, the texts of the selected rows, the hint of a
// column caption, and the grid's texts.
//
// Threading: re-entrant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/data/zqbdb.h"
#include "platform/grid/zqbgridlogic.h"

inline constexpr char16_t kGridNoSQLMessage[] = u"No SQLStr or TableName provided for Grid";
inline constexpr char16_t kGridNoRecordIDNotice[] =
    u"Unable to locate a Record-ID in this Grid, cannot open an individual record.";
inline constexpr char16_t kGridSumFormulasQuestion[] = u"Preserve \"SUM\" Formulas in resulting Excel File?";
inline constexpr char16_t kGridSavedNotice[] = u"Done";
inline constexpr char16_t kGridNotSavedMessage[] = u"The view of grid \"%s\" was not saved: %s";
inline constexpr char16_t kGridNavigatorInfo[] = u" [RecordIndex] of [RecordCount]";
inline constexpr char16_t kFilterPlaceholder[] = u"type to search";
inline constexpr char16_t kFilterHint[] = u"press enter to run search, escape to clear search";

// Whether the grid runs Text: " " + Text holds "SELECT" (upper case only).
bool GridRunsSQL(const std::u16string& Text);
// Whether Execute runs Text: it holds "ELECT".
bool GridExecutesSQL(const std::u16string& Text);

// How a column is set up from its field.
struct TGridColumnPlan {
  int32_t Width = 0;  // 0: the platform's default
  bool Visible = true;
  bool ColorColumn = false;  // the row colours' column
  TGridSummaryKind Summary = gskNone;
  std::u16string DisplayFormat;  // numbers: the display and summary format
  std::u16string Style;          // the style sheet's entry, empty for none
  bool operator==(const TGridColumnPlan&) const = default;
};
// NumberFormat and CurrencyFormat are the settings' GUINumberFormat and
// GUICurrencyFormat.
TGridColumnPlan GridColumnPlan(TFieldType DataType, const std::u16string& FieldName, int32_t DataSize,
                               const std::u16string& NumberFormat, const std::u16string& CurrencyFormat);

// The widest a column of this field type opens with (0: a third of the
// grid): memo columns 200, their best fit's maximum.
int32_t GridColumnFitMaximum(TFieldType DataType);

// Each row's values, each but the last followed by ", ", the last by
// CR LF.
std::u16string GridSelectedText(const std::vector<std::vector<std::u16string>>& Rows);
// The first value of each row joined by ", ".
std::u16string GridIDsText(const std::vector<std::vector<std::u16string>>& Rows);

// The quick filter's condition: each text placeholder of Template ("%s",
// "%0:s", "%:0s", with or without a width) becomes Typed with its single
// quotes doubled, "%%" becomes "%". Any other placeholder raises
// EConvertError. The text is put in place, never formatted itself.
std::u16string GridFilterCondition(const std::u16string& Template, const std::u16string& Typed);

// The hint of the cell under the mouse by its column's caption ("" for most).
std::u16string GridCellHint(const std::u16string& Caption);
