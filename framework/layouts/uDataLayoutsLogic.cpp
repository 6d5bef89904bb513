/*
 * Turns field metadata into plain decisions for data-bound layouts: editor plans, control and
 * resource names, placements, hint actions and catalogue queries. Nothing here creates a control
 * or runs a query; callers get values to carry out. The functions share no state, so only the
 * arguments decide a result. Names are built by joining strings, with the field stem as a common
 * building block. A column description is parsed into an ordered list of actions, while foreign
 * keys are sorted by the table they point to.
 */
#include "framework/layouts/uDataLayoutsLogic.h"

#include "framework/data/uColumnHints.h"
#include "framework/layouts/uLayoutControllersLogic.h"
#include "framework/data/uDB.h"
#include "platform/core/zqbsysutils.h"

// Starts from the struct's defaults and lets one case per type group change them, so a setting a
// case doesn't touch keeps its default. The two read-only flags are not interchangeable: some
// types react to either, others only to the field's own flag.
TkvDefaultEditorPlan DefaultEditorPlan(TFieldType aType, const std::u16string& aFieldName, bool aFieldReadOnly,
                                       bool aDatasetReadOnly, bool aUnicodeDatabase,
                                       const std::u16string& aCurrencyFormat, const std::u16string& aNumberFormat) {
  const bool readOnly = aFieldReadOnly || aDatasetReadOnly;
  TkvDefaultEditorPlan p;
  // Only ever switches the look on; a call with false leaves the plan as it is, so it can't undo a
  // Bold set elsewhere.
  auto readOnlyText = [&p](bool aOn) {
    if (!aOn) return;
    p.Bold = true;
    p.ReadOnlyText = true;
    p.TabStop = false;
  };
  switch (aType) {
    case ftSmallint: case ftInteger: case ftWord: case ftLargeint:
      p.Kind = lekSpin;
      // A writable field in a read-only query keeps the plain look.
      if (aFieldReadOnly) p.ReadOnlyGrey = true, p.TabStop = false;
      break;
    case ftBoolean:
      p.Kind = lekCheckBox;
      p.Width = 30;
      if (aFieldReadOnly) p.ReadOnlyGrey = true, p.TabStop = false;
      break;
    case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd:
      p.Kind = lekCalculator;
      // Only ftFloat takes the number pattern; currency and both BCD types take the currency
      // pattern, whatever the field is used for.
      p.NumberFormat = aType == ftFloat ? aNumberFormat : aCurrencyFormat;
      // Read-only numbers are wider (130 against 100) and keep the plan's defaults for the
      // separator and the layout font size.
      if (readOnly) {
        p.Width = 130;
        readOnlyText(true);
      } else {
        p.Width = 100;
        p.ThousandsSeparator = true;
        p.LayoutFontSize = true;
      }
      break;
    case ftDate:
      p.Kind = lekDate;
      p.Width = 100;
      readOnlyText(readOnly);
      break;
    case ftTime: case ftDateTime: case ftTimeStamp:
      p.Kind = lekDateTime;
      p.Width = 165;
      readOnlyText(readOnly);
      break;
    case ftBlob:
      p.Kind = lekImage;
      p.Height = 200;
      break;
    case ftMemo: case ftWideMemo: case ftFmtMemo:
      // The SQL editor needs all three conditions: the exact name SQLStr, a database that is not
      // Unicode, and a memo type other than ftFmtMemo. The same field in a Unicode database gets
      // the long-text editor.
      p.Kind = aFieldName == u"SQLStr" && !aUnicodeDatabase && aType != ftFmtMemo ? lekSyntaxMemo : lekLongText;
      p.ClientAligned = true;
      // The kind has to be settled first, because a read-only syntax memo gets neither the grey
      // background nor the lost tab stop.
      if (p.Kind == lekLongText && readOnly) p.ReadOnlyGrey = true, p.TabStop = false;
      break;
    default:
      p.Kind = lekText;
      p.Width = 130;
      readOnlyText(readOnly);
      // Name and Title are bold even when writable; read-only ones already became bold in the line
      // before.
      if (aFieldName == u"Name" || aFieldName == u"Title") p.Bold = true;
      break;
  }
  return p;
}

// The match is case-sensitive, so "authorid" gives sfNone and is treated as an ordinary field.
TkvSpecialField SpecialFieldOf(const std::u16string& aFieldName) {
  if (aFieldName == u"AuthorID") return sfAuthor;
  if (aFieldName == u"OID" || aFieldName == u"ID" || aFieldName == u"FMID") return sfTopID;
  if (aFieldName == u"DateCreated" || aFieldName == u"DateEdited") return sfStampDate;
  if (aFieldName == u"PercentUsed") return sfPercent;
  if (aFieldName == u"DayOfWeek") return sfDayOfWeek;
  return sfNone;
}

// The two prefixes must stay equal to those of PercentBarName and DOWComboName, or the same
// control would go by two names. For example, sfPercent with "PercentUsed" gives
// "PercentBarPercentUsed".
std::u16string SpecialControlName(TkvSpecialField aKind, const std::u16string& aFieldName) {
  switch (aKind) {
    case sfPercent: return u"PercentBar" + aFieldName;
    case sfDayOfWeek: return u"DOWCombo" + aFieldName;
    default: return aFieldName;
  }
}

// The grouped types are the ones DefaultEditorPlan makes tall or client-aligned; a client-aligned
// memo needs a group of its own to fill.
TkvFieldPlacement FieldPlacementOf(TFieldType aType) {
  switch (aType) {
    case ftAutoInc: return fpTop;
    case ftBlob: case ftMemo: case ftFmtMemo: case ftWideMemo: return fpGrouped;
    default: return fpItem;
  }
}

// The suffix is added before cleaning, so LayoutCleanName sees the whole name.
std::u16string RecordPanelLayoutName(const std::u16string& aIniName) { return LayoutCleanName(aIniName + u"Layout"); }

// ---- Specialised editors --------------------------------------------------------------------

std::u16string FieldStem(const std::u16string& aFieldName) {
  // The size test comes first because size() is unsigned: for a one-letter name the subtraction
  // would wrap to a huge length. The ending itself is not checked, so "Status" gives "Stat".
  return aFieldName.size() > 2 ? aFieldName.substr(0, aFieldName.size() - 2) : std::u16string();
}

std::u16string LookupResourceName(const std::u16string& aFieldName) { return FieldStem(aFieldName) + u"LU"; }

std::u16string LookupListResourceName(const std::u16string& aResourceName) { return aResourceName + u"List"; }

std::u16string ParentLookupResourceName(const std::u16string& aTableName, const std::u16string& aFieldName) {
  return aTableName + FieldStem(aFieldName) + u"LU";
}

std::u16string BusObjLookupName(const std::u16string& aTableName, const std::u16string& aFieldName) {
  return aTableName + aFieldName + u"BOLU";
}

std::u16string BusObjPopupName(const std::u16string& aTableName, const std::u16string& aFieldName) {
  return aTableName + aFieldName + u"Popup";
}

std::u16string FileListName(const std::u16string& aTableName, const std::u16string& aFieldName) {
  return u"FileList" + (aTableName.empty() ? aFieldName : aTableName);
}

std::u16string FileListHint(const std::u16string& aFieldName) {
  return u"shows file names stored in \"" + aFieldName + u"\" datafield";
}

std::u16string PercentBarName(const std::u16string& aFieldName) { return u"PercentBar" + aFieldName; }
std::u16string DOWComboName(const std::u16string& aFieldName) { return u"DOWCombo" + aFieldName; }
std::u16string SyntaxMemoName(const std::u16string& aFieldName) { return u"SQLMemo" + aFieldName; }

std::u16string LinkTableItemName(const std::u16string& aTableName, const std::u16string& aTableFieldName) {
  return aTableName.empty() ? std::u16string(u"ItemLinkTableLabelLookUp")
                            : u"ItemLinkTableLabelLookUp" + aTableName + aTableFieldName;
}

// ---- Column-description hints ---------------------------------------------------------------

std::vector<TkvHintAction> ColumnHintActions(const std::u16string& aColumnName, const std::u16string& aDescription,
                                             int32_t aUserLevel) {
  // A description comes in two forms: a keyword followed by comma-separated items, or a block of
  // named values. Several tests below depend on which form is present. The tests are independent,
  // so one description can yield several actions.
  TkvColumnHints h(aDescription);
  std::vector<TkvHintAction> out;
  // Arguments left out become empty, 0 or false, so the action lists can be compared member by
  // member.
  auto add = [&out](TkvHintKind aKind, std::u16string aA = u"", std::u16string aB = u"", std::u16string aC = u"",
                    int32_t aLevel = 0, bool aFlag = false) {
    TkvHintAction a;
    a.Kind = aKind;
    a.A = std::move(aA);
    a.B = std::move(aB);
    a.C = std::move(aC);
    a.Level = aLevel;
    a.Flag = aFlag;
    out.push_back(std::move(a));
  };
  const bool block = h.HasBlock();
  // The bare keyword, with neither block nor comma, means the Types table with no link field and
  // no WHERE text.
  if (h.Has(u"IDList") && !block && !h.Has(u",")) add(hkIDList, u"Types");
  if (h.Has(u"IDList, ")) add(hkIDList, h.ListItem(u"IDList, ", 1), h.ListItem(u"IDList, ", 2));
  if (h.Has(u"IDList") && block)
    add(hkIDList, h.ReadString(u"IDListTableName", u"Types"), h.ReadString(u"IDListLinkField", u""),
        h.ReadString(u"IDListWHERESQL", u""));
  if (h.Has(u"ColorCombo")) add(hkColourCombo);
  if (h.Has(u"Dependent") && !block) {
    const std::u16string resource = h.ListItem(u"Dependent, ", 1);
    const std::u16string master = h.ListItem(u"Dependent, ", 2);
    std::u16string target = h.ListItem(u"Dependent, ", 3);
    // With an empty third item the target comes from the column: "RegionID" gives "Region". The
    // action is added only when resource and master are both filled.
    if (target.empty()) target = FieldStem(aColumnName);
    if (!resource.empty() && !master.empty()) add(hkDependentLookup, target, resource, master);
  }
  // In a block the keyword alone is not enough; Dependent must also read as true, and a missing
  // value counts as false.
  if (h.Has(u"Dependent") && block && h.ReadBool(u"Dependent", false))
    add(hkDependentLookup, h.ReadString(u"TargetTable", u""), h.ReadString(u"ResourceName", u""),
        h.ReadString(u"TargetField", u""));
  // Custom takes precedence over Types when both are present. An empty second item falls back to
  // the column's own name as link field.
  if (h.Has(u"Types, ") && !h.Has(u"Custom, ")) {
    const std::u16string table = h.ListItem(u"Types, ", 1);
    std::u16string field = h.ListItem(u"Types, ", 2);
    if (field.empty()) field = aColumnName;
    if (!table.empty() && !field.empty()) add(hkTypesLink, table, field);
  }
  if (h.Has(u"Custom, ")) add(hkCustomLookup, h.ListItem(u"Custom, ", 1), h.ListItem(u"Custom, ", 2));
  if (h.Has(u"Distinct")) add(hkDistinct);
  if (h.Has(u"FilenameCombo")) add(hkFileNameCombo);
  if (h.Has(u"URL")) add(hkURLCombo);
  // A missing SecurityLevelEdit counts as 100 here but as 0 in the security test below, so an HTML
  // column without it gets level 100 and no hkReadOnly.
  if (h.Has(u"Content=Html") || h.Has(u"DisplayFormat=Html"))
    add(hkHtmlEditor, u"", u"", u"", h.ReadInteger(u"SecurityLevelEdit", 100), h.ReadBool(u"UseDBImages", false));
  // PercentUsed is left out because SpecialFieldOf already gives that name a progress bar.
  if (h.Has(u"PercentBar") && aColumnName != u"PercentUsed") add(hkPercentBar);
  if (h.Has(u"SecurityLevel")) {
    const int32_t visible = h.ReadInteger(u"SecurityLevelVisible", 0);
    const int32_t edit = h.ReadInteger(u"SecurityLevelEdit", 0);
    // A user exactly at the level passes. Level 40 against visible 50 and edit 60 gives both
    // hkHide with 50 and hkReadOnly with 60.
    if (aUserLevel < visible) add(hkHide, u"", u"", u"", visible);
    if (aUserLevel < edit) add(hkReadOnly, u"", u"", u"", edit);
  }
  if (h.Has(u"DayOfWeek")) add(hkDOWCombo);
  if (h.Has(u"TagSearching=1")) add(hkTagSearching);
  return out;
}

std::u16string BusObjForeignKeysSQL(const std::u16string& aTableName) {
  // AuthorID is left out because it has a fixed control of its own, and so are keys enforced by
  // the ID index. The table name goes through QuoteLiteral since it stands between single quotes.
  return u" SELECT Name, TargetTable  FROM Information.Constraints C  WHERE C.\"Type\" = 'Foreign Key'  AND NOT "
         u"C.EnforcingIndex = 'ID'  AND C.TableName = '" +
         QuoteLiteral(aTableName) + u"' " + u" AND NOT C.Name = 'ID' " + u" AND NOT C.Name = 'AuthorID' ";
}

std::u16string BusObjColumnHintsSQL(const std::u16string& aTableName) {
  // Columns without a description drop out, NULL ones included, since a comparison with NULL is
  // never true.
  return u" SELECT Name, \"Description\"  FROM Information.TableColumns WHERE Description <> ''  AND TableName = '" +
         QuoteLiteral(aTableName) + u"' ";
}

TkvForeignKeyEditor ForeignKeyEditorOf(const std::u16string& aTargetTable) {
  // Compared as the upper-cased names.
  if (SameText(aTargetTable, u"Types")) return fkeTypes;
  if (SameText(aTargetTable, u"Status")) return fkeStatus;
  if (SameText(aTargetTable, u"BusinessObjects")) return fkeBusinessObjects;
  return fkeLookup;
}
