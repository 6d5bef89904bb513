// The filter dialog's conditions without a window (see frmFilterDialogLogic.h).
#include "framework/views/frmFilterDialogLogic.h"

namespace kvfilter {

// Turns a filter dialog's inputs into text for a filter expression. The field's type decides the
// kind of filter offered, and BuildCondition then writes the condition for the chosen page,
// passing the field name through FieldReference and the bounds of a numeric range through Number,
// which throws EFilterInput on text that is not a plain decimal. AppendCondition joins the result
// to the conditions already collected. The functions keep no state, and an empty string stands for
// no condition.
TFilterKind FilterKindOf(TFieldType aType) {
  switch (aType) {
    case ftString: case ftMemo: case ftFixedChar: case ftWideString: case ftWideMemo: return fkText;
    case ftInteger: case ftFloat: case ftCurrency: case ftBCD: case ftAutoInc: case ftLargeint: return fkNumber;
    case ftBoolean: return fkBoolean;
    case ftDate: case ftDateTime: case ftTimeStamp: return fkDate;
    default: return fkNone;
  }
}

// A name that is empty, starts with a digit or holds something other than ASCII letters, digits
// and underscores is quoted, with inner quotes doubled: a"b becomes "a""b".
std::u16string FieldReference(const std::u16string& aField) {
  bool plain = !aField.empty() && !(aField[0] >= u'0' && aField[0] <= u'9');
  for (char16_t c : aField)
    if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_')) plain = false;
  if (plain) return aField;
  std::u16string q = u"\"";
  for (char16_t c : aField) {
    if (c == u'"') q += u'"';
    q += c;
  }
  return q + u"\"";
}

namespace {

// Accepts an optional sign, digits and at most one dot, so -1.5 passes while 1e5, 1.2.3 and a lone
// minus throw. Empty text counts as 0.
std::u16string Number(std::u16string aText, const char16_t* aWhich) {
  if (aText.empty()) aText = u"0";
  size_t i = 0;
  if (aText[i] == u'-' || aText[i] == u'+') ++i;
  bool digits = false, dot = false;
  for (; i < aText.size(); ++i) {
    if (aText[i] >= u'0' && aText[i] <= u'9')
      digits = true;
    else if (aText[i] == u'.' && !dot)
      dot = true;
    else
      digits = false, i = aText.size();
  }
  if (!digits) throw EFilterInput(Format(u"The %s of the range must be a number", {std::u16string(aWhich)}));
  return aText;
}

}  // namespace

std::u16string BuildCondition(const TFilterInputs& In) {
  if (In.Field.empty()) return u"";
  const std::u16string F = FieldReference(In.Field);
  switch (In.Page) {
    case fpRanges:
      if (In.Dates)
        return Format(u" %s BETWEEN CAST('%s' AS DATE) AND CAST('%s' AS DATE) ", {F, In.StartDate, In.EndDate});
      return Format(u" %s BETWEEN %s AND %s ",
                    {F, Number(In.MinText, u"starting value"), Number(In.MaxText, u"ending value")});
    case fpValue: {
      const std::u16string& T = In.SearchText;
      if (T.find(u'\'') != std::u16string::npos)
        throw EFilterInput(u"A search value cannot hold a single quote (')");
      std::u16string field, value;
      // For the text abc the pattern is abc, abc% or %abc%. A percent sign typed by the user stays
      // a wildcard under LIKE.
      const std::u16string pattern =
          In.Match == mtExact ? T : In.Match == mtBeginning ? T + u"%" : u"%" + T + u"%";
      if (In.CaseSensitive) {
        field = F;
        value = u" '" + pattern + u"' ";
      } else {
        // Both sides are upper-cased so that the comparison ignores case.
        field = u" UPPER(" + F + u") ";
        value = u" UPPER('" + pattern + u"') ";
      }
      return (In.NonMatching ? u" NOT " : u"") + field + (In.Match == mtExact ? u" = " : u" LIKE ") + value;
    }
    case fpYesNo:
      if (In.YesNo == 0) return Format(u" %s = true ", {F});
      if (In.YesNo == 1) return Format(u" %s = false ", {F});
      return u"";
    case fpSearchScript:
      return u"";
  }
  return u"";
}

std::u16string AppendCondition(const std::u16string& aMemo, const std::u16string& aCondition) {
  if (aCondition.empty()) return aMemo;
  if (aMemo.empty()) return aCondition;
  std::u16string m = aMemo;
  if (m.back() != u'\n') m += u"\n";
  return m + u" AND " + aCondition;
}

}  // namespace kvfilter
