/*
 * Decides how the grid treats SQL text, columns, selected rows, cell hints and the quick filter,
 * without touching a grid or dataset. Each function works from its arguments alone and keeps no
 * state, so they can be called in any order. A column's plan comes from its field type first, then
 * for some types from the field name or size. The text builders join rows already read out as
 * strings.
 */
#include "framework/layouts/uGridsLogic.h"

#include "platform/core/zqbsysutils.h"

bool GridRunsSQL(const std::u16string& Text) { return (u" " + Text).find(u"SELECT") != std::u16string::npos; }

// Looser than GridRunsSQL: a text that passes there passes here too, since "SELECT" contains
// "ELECT". Both tests are case-sensitive.
bool GridExecutesSQL(const std::u16string& Text) { return Text.find(u"ELECT") != std::u16string::npos; }

namespace {

bool OneOf(const std::u16string& Name, std::initializer_list<const char16_t*> Names) {
  for (const char16_t* n : Names)
    if (Name == n) return true;
  return false;
}

}  // namespace

// Whatever a case leaves unset keeps the default of TGridColumnPlan, as does a type without a
// case.
TGridColumnPlan GridColumnPlan(TFieldType DataType, const std::u16string& FieldName, int32_t DataSize,
                               const std::u16string& NumberFormat, const std::u16string& CurrencyFormat) {
  TGridColumnPlan p;
  switch (DataType) {
    case ftString:
    case ftWideString:
      // A size of 25 gives 75, 26 gives 150.
      p.Width = DataSize < 26 ? 75 : 150;
      break;
    case ftInteger:
      if (FieldName == u"ID") {
        p.Summary = gskCount;
        p.Width = 55;
        p.Style = u"IDColumn";
      } else if (OneOf(FieldName, {u"ColourID", u"Color", u"ColorID"})) {
        p.Width = 55;
        p.Style = u"ColorColumn";
        // Hidden, yet flagged as the column that carries the row's colour.
        p.Visible = false;
        p.ColorColumn = true;
      }
      break;
    case ftFloat:
      p.Summary = gskSum;
      p.DisplayFormat = NumberFormat;
      p.Style = u"FloatColumn";
      break;
    case ftBCD:
      p.Summary = gskSum;
      p.DisplayFormat = CurrencyFormat;
      p.Style = u"MoneyColumn";
      break;
    case ftDateTime:
      p.Width = 85;
      break;
    case ftMemo:
    case ftWideMemo:
      p.Width = 200;
      p.Style = OneOf(FieldName, {u"SQLStr", u"ViewScript", u"DisplayScript", u"DiaryScript", u"ListScript",
                                  u"SummaryScript"})
                    ? u"SQLColumn"
                    : u"MemoColumn";
      break;
    case ftGuid:
      p.Visible = false;
      break;
    case ftTimeStamp:
      p.Width = 135;
      break;
    default:
      break;
  }
  return p;
}

int32_t GridColumnFitMaximum(TFieldType DataType) {
  // The same 200 that GridColumnPlan gives memo columns as their width.
  return DataType == ftMemo || DataType == ftWideMemo ? 200 : 0;
}

std::u16string GridSelectedText(const std::vector<std::vector<std::u16string>>& Rows) {
  std::u16string r;
  for (const std::vector<std::u16string>& row : Rows) {
    // {"7", "Bolt"} becomes "7, Bolt" and a line break; a row without cells adds nothing.
    for (size_t i = 0; i < row.size(); ++i) r += row[i] + (i + 1 < row.size() ? u", " : u"\r\n");
  }
  return r;
}

std::u16string GridIDsText(const std::vector<std::vector<std::u16string>>& Rows) {
  std::u16string r;
  // Takes the first cell of each row as its ID, so the result depends on column order.
  for (size_t i = 0; i < Rows.size(); ++i) r += (i ? u", " : u"") + (Rows[i].empty() ? u"" : Rows[i][0]);
  return r;
}

std::u16string GridCellHint(const std::u16string& Caption) {
  if (Caption == u"Product") return u"Double click to view PRODUCT data";
  if (Caption == u"Supplier") return u"Double click to view SUPPLIER data";
  if (Caption == u"Needed" || Caption == u"ProductionFMIDs") return u"Double click to view REQUIRED PRODUCTION data";
  if (Caption == u"OnOrder") return u"Double click to view STOCK PURCHASE data";
  return u"";
}

// Puts the same text at every placeholder: "%%%0:s%%" with bolt typed gives "%bolt%". Typed text
// is not scanned again, so a percent sign in it stays as it is.
std::u16string GridFilterCondition(const std::u16string& Template, const std::u16string& Typed) {
  const std::u16string text = DoubleQuotes(Typed);
  std::u16string r;
  for (size_t i = 0; i < Template.size(); ++i) {
    if (Template[i] != u'%') {
      r += Template[i];
      continue;
    }
    if (i + 1 < Template.size() && Template[i + 1] == u'%') {
      r += u'%';
      ++i;
      continue;
    }
    // An index (digits and ":"), a width, then the type.
    size_t j = i + 1;
    // Index and width are skipped, not applied.
    while (j < Template.size() && ((Template[j] >= u'0' && Template[j] <= u'9') || Template[j] == u':' ||
                                   Template[j] == u'-' || Template[j] == u'.'))
      ++j;
    if (j >= Template.size() || (Template[j] != u's' && Template[j] != u'S'))
      throw EConvertError(u"Format '" + Template + u"' invalid or incompatible with argument");
    r += text;
    // Resumes after the type letter.
    i = j;
  }
  return r;
}
