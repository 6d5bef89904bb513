#include "framework/layouts/uDataLayoutsLogic.h"

#include "framework/layouts/uLayoutControllersLogic.h"

TkvDefaultEditorPlan DefaultEditorPlan(TFieldType aType, const std::u16string& aFieldName, bool aFieldReadOnly,
                                       bool aDatasetReadOnly, bool aUnicodeDatabase,
                                       const std::u16string& aCurrencyFormat, const std::u16string& aNumberFormat) {
  const bool readOnly = aFieldReadOnly || aDatasetReadOnly;
  TkvDefaultEditorPlan p;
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
      p.NumberFormat = aType == ftFloat ? aNumberFormat : aCurrencyFormat;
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
      p.Kind = aFieldName == u"SQLStr" && !aUnicodeDatabase && aType != ftFmtMemo ? lekSyntaxMemo : lekLongText;
      p.ClientAligned = true;
      if (p.Kind == lekLongText && readOnly) p.ReadOnlyGrey = true, p.TabStop = false;
      break;
    default:
      p.Kind = lekText;
      p.Width = 130;
      readOnlyText(readOnly);
      if (aFieldName == u"Name" || aFieldName == u"Title") p.Bold = true;
      break;
  }
  return p;
}

TkvSpecialField SpecialFieldOf(const std::u16string& aFieldName) {
  if (aFieldName == u"AuthorID") return sfAuthor;
  if (aFieldName == u"OID" || aFieldName == u"ID" || aFieldName == u"FMID") return sfTopID;
  if (aFieldName == u"DateCreated" || aFieldName == u"DateEdited") return sfStampDate;
  if (aFieldName == u"PercentUsed") return sfPercent;
  if (aFieldName == u"DayOfWeek") return sfDayOfWeek;
  return sfNone;
}

std::u16string SpecialControlName(TkvSpecialField aKind, const std::u16string& aFieldName) {
  switch (aKind) {
    case sfPercent: return u"PercentBar" + aFieldName;
    case sfDayOfWeek: return u"DOWCombo" + aFieldName;
    default: return aFieldName;
  }
}

TkvFieldPlacement FieldPlacementOf(TFieldType aType) {
  switch (aType) {
    case ftAutoInc: return fpTop;
    case ftBlob: case ftMemo: case ftFmtMemo: case ftWideMemo: return fpGrouped;
    default: return fpItem;
  }
}

std::u16string RecordPanelLayoutName(const std::u16string& aIniName) { return LayoutCleanName(aIniName + u"Layout"); }
