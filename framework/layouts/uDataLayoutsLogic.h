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
#include <vector>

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

// ---- Specialised editors --------------------------------------------------------------------

// Business-object lookups.
constexpr TColor kDataLayoutLookupTint = 0xA7D6EF;
// Dependent lookups and dependent text combos.
constexpr TColor kDataLayoutDependentTint = 0xB4D9E2;
constexpr int32_t kDataLayoutLookupWidth = 170;
constexpr int32_t kDataLayoutFileListHeight = 180;
constexpr int32_t kDataLayoutIDListHeight = 50;
constexpr int32_t kDataLayoutHtmlEditorHeight = 50;

// A field name without its last two characters ("CountryID" gives
// "Country"; a name of two characters or fewer gives "").
std::u16string FieldStem(const std::u16string& aFieldName);
// The lookup resource of a field: its stem + "LU"; its list resource that
// name + "List".
std::u16string LookupResourceName(const std::u16string& aFieldName);
std::u16string LookupListResourceName(const std::u16string& aResourceName);
// The parent lookup's resource: the table, the field's stem, "LU" (ParentID
// of Regions gives "RegionsParentLU").
std::u16string ParentLookupResourceName(const std::u16string& aTableName, const std::u16string& aFieldName);
// Table + field + "BOLU" (the lookup) and + "Popup" (its combo).
std::u16string BusObjLookupName(const std::u16string& aTableName, const std::u16string& aFieldName);
std::u16string BusObjPopupName(const std::u16string& aTableName, const std::u16string& aFieldName);
// "FileList" + the live query's table name, else + the field name.
std::u16string FileListName(const std::u16string& aTableName, const std::u16string& aFieldName);
std::u16string FileListHint(const std::u16string& aFieldName);
std::u16string PercentBarName(const std::u16string& aFieldName);
std::u16string DOWComboName(const std::u16string& aFieldName);
std::u16string SyntaxMemoName(const std::u16string& aFieldName);
// "ItemLinkTableLabelLookUp" + the live query's table name + the table
// field (only "ItemLinkTableLabelLookUp" without a table name).
std::u16string LinkTableItemName(const std::u16string& aTableName, const std::u16string& aTableFieldName);
// Whether a field's editor is made read-only for a user of aUserLevel by a
// rule of level aSecurityLevel: below it, or always for a level below 1.
constexpr bool ReadOnlyForLevel(int32_t aUserLevel, int32_t aSecurityLevel) {
  return aUserLevel < aSecurityLevel || aSecurityLevel < 1;
}

inline constexpr char16_t kDataLayoutNoControl[] = u"Unable to find control: ";
inline constexpr char16_t kDataLayoutNoLookup[] = u"Unable to create DB-Lookup editor for: ";
inline constexpr char16_t kDataLayoutDistinctNotLive[] =
    u"Unable to create distinct combo, field: \"%s\"  not linked to LiveQuery: ";
inline constexpr char16_t kDataLayoutNoROLabel[] = u"Unable to create LUROLabel field for: ";
inline constexpr char16_t kDataLayoutNoIDList[] = u"Unable to create IDList Panel";
inline constexpr char16_t kDataLayoutNoStatusCombo[] = u"Unable to create StatusCombo field editor for: ";
inline constexpr char16_t kDataLayoutNoSyntaxMemo[] = u"Unable to create Syntax Memo";
inline constexpr char16_t kDataLayoutTypeComboNoLink[] =
    u"Unable to create TypeID field editor for: \"%s\", no \"LinkTable\" provided or \"LinkField\" incorrect ...";
inline constexpr char16_t kDataLayoutNoTypeCombo[] = u"Unable to create TypeID field editor for: ";
inline constexpr char16_t kDataLayoutNoHtmlEditor[] = u"Unable to create Viewer / Editor for HTML-formatted content.";
inline constexpr char16_t kDataLayoutNoPercentBar[] = u"Unable to create Percent Bar";
inline constexpr char16_t kDataLayoutNoBusObjCombo[] =
    u"Unable to field editor between: \"%s\" and the BusinessObjects data-table";
inline constexpr char16_t kDataLayoutWrongDataset[] =
    u"Attempt to add DB-Constraint-based Lookups to Business-Object-Layout with dataset of the incorrect class "
    u"[Err: uLayoutControllers 371]";
inline constexpr char16_t kDataLayoutNoTableName[] = u"Layout dataset does not include TableName";

// ---- Column-description hints of the business-object layout ---------------------------------

// What one hint does to a column's editor, in the order the hints apply.
enum TkvHintKind : int32_t {
  hkIDList,           // a list of linked records: table A, linked field B, WHERE text C
  hkColourCombo,      // a colour picker
  hkDependentLookup,  // a lookup of table A over resource B, narrowed by the master field C
  hkTypesLink,        // the types combo of the column lists link table A, link field B
  hkCustomLookup,     // the lookup shows business object A's display script, lists resource B
  hkDistinct,         // a combo of the column's distinct values
  hkFileNameCombo,    // a file-name editor
  hkURLCombo,         // a web-link editor
  hkHtmlEditor,       // an HTML editor, editable from level Level, database images when Flag
  hkPercentBar,       // a progress bar
  hkHide,             // the column's item hidden
  hkReadOnly,         // the column's editor read-only (rule level Level)
  hkDOWCombo,         // a day-of-week combo beside the editor
  hkTagSearching      // the long-text editor searches its tags
};

struct TkvHintAction {
  TkvHintKind Kind = hkIDList;
  std::u16string A, B, C;
  int32_t Level = 0;
  bool Flag = false;
  bool operator==(const TkvHintAction&) const = default;
};

// The hints of one column's description for a user of aUserLevel, in the
// order they apply (several keywords: several actions).
std::vector<TkvHintAction> ColumnHintActions(const std::u16string& aColumnName, const std::u16string& aDescription,
                                             int32_t aUserLevel);

// The catalogue texts the business-object layout reads: the foreign keys
// of a table (constraint name = its column, target table) and the
// described columns (name, description); the table name as a literal.
std::u16string BusObjForeignKeysSQL(const std::u16string& aTableName);
std::u16string BusObjColumnHintsSQL(const std::u16string& aTableName);
// What a foreign key to that target table becomes.
enum TkvForeignKeyEditor : int32_t { fkeTypes, fkeStatus, fkeBusinessObjects, fkeLookup };
TkvForeignKeyEditor ForeignKeyEditorOf(const std::u16string& aTargetTable);
