// The rules of the data-bound layouts that need no window: which default
// editor a field gets by its type (with its width and its read-only look),
// the framework field names that get fixed controls of their own, where a
// field's editor is placed, the texts of the layouts, and when the
// read-only record panel shows its layout or its grid.
//
// Threading: re-entrant.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/zqbgraphics.h"
#include "platform/data/zqbdb.h"

// Background of read-only number, check-box and long-text editors.
constexpr TColor kDataLayoutReadOnlyGrey = 0xC0C0C0;
// Text of read-only dates, times, numbers and texts (red 146, green 118,
// blue 90).
constexpr TColor kDataLayoutReadOnlyText = 0x5A7692;
// The reset item is enabled above this security level.
constexpr int32_t kDataLayoutResetLevel = 40;
constexpr int32_t kDataLayoutResetImage = 103;
constexpr int32_t kDataLayoutWidth = 300;
constexpr int32_t kDataLayoutImageHeight = 200;

inline constexpr char16_t kDataLayoutResetCaption[] = u"Reset configuration-settings for this Edit Window";
inline constexpr char16_t kDataLayoutResetQuestion[] =
    u"Reset Configuration Settings for the layout of this window so that it returns to the default. \r\nAre you "
    u"sure?";
inline constexpr char16_t kDataLayoutResetDone[] =
    u"Done, Fields should restore to default settings the next time the system is opened";
inline constexpr char16_t kDataLayoutPostMemoFirst[] = u"Please post record before editing memo field";
inline constexpr char16_t kDataLayoutNoImage[] = u"- no image present -";

// The default editor of a field.
enum TkvDefaultEditorKind : int32_t {
  lekSpin,        // TkvDBSpinEdit
  lekCheckBox,    // TkvDBCheckBox
  lekCalculator,  // TkvDBCalculatorEdit
  lekDate,        // TkvDBDateEdit
  lekDateTime,    // TkvDateTimePicker
  lekImage,       // TkvDBImage
  lekSyntaxMemo,  // TkvDBSyntaxEdit with SQL highlighting
  lekLongText,    // TkvDBCLOBEditor
  lekText         // TkvDBTextEdit
};

struct TkvDefaultEditorPlan {
  TkvDefaultEditorKind Kind = lekText;
  int32_t Width = 0;              // 0: as the editor is created
  int32_t Height = 0;             // 0: as the editor is created
  bool ClientAligned = false;     // fills its group
  bool Bold = false;
  bool ReadOnlyText = false;      // text in kDataLayoutReadOnlyText
  bool ReadOnlyGrey = false;      // background kDataLayoutReadOnlyGrey
  bool TabStop = true;
  bool ThousandsSeparator = false;
  bool LayoutFontSize = false;    // takes the layout's font size
  // The pattern the calculator shows its value in ("" for other editors).
  std::u16string NumberFormat;
};

// The editor of a field of type aType named aFieldName; aFieldReadOnly for
// a read-only field, aDatasetReadOnly for a read-only framework query,
// aUnicodeDatabase whether the database's character set is Unicode, and
// the system settings' currency and number patterns.
TkvDefaultEditorPlan DefaultEditorPlan(TFieldType aType, const std::u16string& aFieldName, bool aFieldReadOnly,
                                       bool aDatasetReadOnly, bool aUnicodeDatabase,
                                       const std::u16string& aCurrencyFormat, const std::u16string& aNumberFormat);

// The framework field names with fixed controls (compared exactly).
enum TkvSpecialField : int32_t {
  sfNone,
  sfAuthor,      // "AuthorID": the author's name, read-only
  sfTopID,       // "OID", "ID", "FMID": the ID label at the top
  sfStampDate,   // "DateCreated", "DateEdited": a read-only date
  sfPercent,     // "PercentUsed": a progress bar
  sfDayOfWeek    // "DayOfWeek": the day-of-week combo
};
TkvSpecialField SpecialFieldOf(const std::u16string& aFieldName);
// The component name of the fixed control (its item is "Item" + it).
std::u16string SpecialControlName(TkvSpecialField aKind, const std::u16string& aFieldName);

// Where the default editor of a field that is no special field goes.
enum TkvFieldPlacement : int32_t {
  fpTop,      // the ID label at the top (auto-increment fields)
  fpGrouped,  // a group "Group" + field name (BLOB and memo fields)
  fpItem      // an item of the root group
};
TkvFieldPlacement FieldPlacementOf(TFieldType aType);

// The read-only record panel: its layout for fewer than 2 rows, its grid
// for more than 1.
constexpr bool RecordPanelShowsLayout(int32_t aRecordCount) { return aRecordCount < 2; }
constexpr bool RecordPanelShowsGrid(int32_t aRecordCount) { return aRecordCount > 1; }
// The settings name of the panel's layout.
std::u16string RecordPanelLayoutName(const std::u16string& aIniName);
