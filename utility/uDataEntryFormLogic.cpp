// The data-entry dialog's rules without a window (see uDataEntryFormLogic.h).
#include "utility/uDataEntryFormLogic.h"

namespace dataentry {

namespace {

// Turns entry values into the text of one UPDATE and finds values by name, keeping no state
// between calls. AsSQLString renders one entry by its kind, AssignmentList joins those that take
// part, and ResultSQL adds table and WHERE clause. Text values are quoted here, so it's becomes
// 'it''s', while table and field names go in unchanged and must already be valid SQL. WhereWithID
// has to be applied to the clause before ResultSQL, or a "%d" typed into a value could be taken
// for the placeholder.
std::u16string Quoted(const std::u16string& aText) {
  std::u16string out = u"'";
  for (char16_t c : aText) {
    out += c;
    if (c == u'\'') out += u'\'';
  }
  return out + u"'";
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

const char16_t kFormCaption[] = u"Data Entry Form";
const char16_t kPanelHeading[] = u"Please pick values for required fields:";
const char16_t kChangeQuestion[] = u"Change selected records so fields match new values?";

TkvDataEntryType KindOfField(TFieldType aType) {
  switch (aType) {
    case ftString:
    case ftWideString:
      return detString;
    case ftInteger:
      return detInteger;
    case ftBoolean:
      return detBoolean;
    case ftFloat:
      return detFloat;
    case ftCurrency:
      return detCurrency;
    case ftDate:
    case ftDateTime:
      return detDate;
    case ftMemo:
    case ftWideMemo:
      return detMemo;
    // Other field types get a plain edit and are written as quoted text.
    default:
      return detAuto;
  }
}

bool IsSQLNumber(const std::u16string& aText) {
  size_t i = 0;
  if (i < aText.size() && (aText[i] == u'+' || aText[i] == u'-')) ++i;
  // Counts digits on both sides of the point, so "5." and ".5" pass while "." and "-" do not.
  size_t digits = 0;
  while (i < aText.size() && IsDigit(aText[i])) ++i, ++digits;
  if (i < aText.size() && aText[i] == u'.') {
    ++i;
    while (i < aText.size() && IsDigit(aText[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < aText.size() && (aText[i] == u'e' || aText[i] == u'E')) {
    ++i;
    if (i < aText.size() && (aText[i] == u'+' || aText[i] == u'-')) ++i;
    size_t exponent = 0;
    while (i < aText.size() && IsDigit(aText[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  // Anything left over fails the whole text: "12 kg" stops at the space, at position 2 of 5.
  return i == aText.size();
}

std::u16string AsSQLString(const TEntryValue& aEntry) {
  switch (aEntry.DataType) {
    case detMemo:
      return u"";
    case detFloat:
    case detCurrency:
    case detInteger:
      // Numbers go in unquoted, hence the check. A text that fails it leaves the column unchanged
      // and raises no error.
      if (!IsSQLNumber(aEntry.Text)) return u"";
      return aEntry.FieldName + u" = " + aEntry.Text;
    default:
      return aEntry.FieldName + u" = " + Quoted(aEntry.Text);
  }
}

std::u16string AssignmentList(const std::vector<TEntryValue>& aEntries) {
  std::u16string list;
  for (const TEntryValue& e : aEntries) {
    // Without this a blank text entry would become Name = '' and wipe that column in the selected
    // records.
    if (e.Text.empty()) continue;
    const std::u16string part = AsSQLString(e);
    if (part.empty()) continue;
    if (!list.empty()) list += u", ";
    list += part;
  }
  return list;
}

std::u16string ResultSQL(const std::u16string& aTableName, const std::vector<TEntryValue>& aEntries,
                         const std::u16string& aWhereClause) {
  const std::u16string list = AssignmentList(aEntries);
  // An UPDATE without a WHERE clause would change every row, so a missing clause yields no
  // statement.
  if (aTableName.empty() || list.empty() || aWhereClause.empty()) return u"";
  return u"UPDATE " + aTableName + u" SET " + list + u" " + aWhereClause;
}

std::u16string WhereWithID(const std::u16string& aWhereClause, int32_t aID) {
  // "%d" is preferred even when a "%s" stands before it, and one placeholder at most is replaced:
  // "WHERE ID = %d" with 42 gives "WHERE ID = 42".
  size_t at = aWhereClause.find(u"%d");
  if (at == std::u16string::npos) at = aWhereClause.find(u"%s");
  if (at == std::u16string::npos) return aWhereClause;
  const std::string digits = std::to_string(aID);
  std::u16string out = aWhereClause;
  out.replace(at, 2, std::u16string(digits.begin(), digits.end()));
  return out;
}

std::u16string ItemValue(const std::vector<TEntryValue>& aEntries, const std::u16string& aName) {
  // Searching from the back makes the last duplicate win. If that one is blank the result is "-1",
  // even when an earlier one has text.
  for (auto it = aEntries.rbegin(); it != aEntries.rend(); ++it)
    if (it->FieldName == aName) return it->Text.empty() ? u"-1" : it->Text;
  return u"-1";
}

}  // namespace dataentry
