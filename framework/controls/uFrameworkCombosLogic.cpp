// The rules of the popup combos, lookups and labels (see uFrameworkCombosLogic.h).
#include "framework/controls/uFrameworkCombosLogic.h"

#include "framework/data/uDBText.h"
#include "platform/core/zqbsysutils.h"

// Apart from the quotes, the text is copied unchanged, so an empty text gives '' and O'Brien gives
// 'O''Brien'.
std::u16string QuotedLiteral(const std::u16string& aText) {
  std::u16string s = u"'";
  for (char16_t c : aText) {
    s += c;
    if (c == u'\'') s += c;
  }
  return s + u"'";
}

std::u16string DistinctValuesSQL(const std::u16string& aFieldName, const std::u16string& aTableName,
                                 TkvDistinctType aDistinctType) {
  std::u16string filter;
  if (aDistinctType == TkvDistinctType::dtComplete) filter = u" WHERE Complete = true ";
  if (aDistinctType == TkvDistinctType::dtNotComplete) filter = u" WHERE Complete = false ";
  // The quoted name serves both the select list and ORDER BY, because many databases sort a SELECT
  // DISTINCT only by a column it selects.
  const std::u16string field = kvtext::SQLIdentifier(aFieldName);
  return u"SELECT DISTINCT " + field + u" FROM " + kvtext::SQLIdentifier(aTableName) + u" " + filter + u" ORDER BY " +
         field + u" ";
}

// The rows are found with "=", which in SQL is not true for NULL, so rows without a value stay as
// they are even when aOldValue is empty.
std::u16string BatchChangeSQL(const std::u16string& aTableName, const std::u16string& aFieldName,
                              const std::u16string& aOldValue, const std::u16string& aNewValue) {
  const std::u16string field = kvtext::SQLIdentifier(aFieldName);
  return u"UPDATE " + kvtext::SQLIdentifier(aTableName) + u" SET " + field + u" = " + QuotedLiteral(aNewValue) +
         u" WHERE " + field + u" = " + QuotedLiteral(aOldValue);
}

bool CommaTextHolds(const std::u16string& aCommaText, const std::u16string& aValue) {
  // The commas around the value let only whole entries match: in "10,20" the value "1" is sought
  // as ",1," and not found, while "20" is found through the comma added at the end. Case and
  // blanks count.
  return (u" ," + aCommaText + u",").find(u"," + aValue + u",") != std::u16string::npos;
}

std::u16string BusinessObjectNamesSQL() {
  return u" SELECT Name FROM BusinessObjects WHERE NOT BusObjType = 'U' ORDER BY Name ";
}

std::u16string TableLookupDisplaySQL(const std::u16string& aLUTableName) {
  // The text is a format ("%d" takes the ID): a "%" of the name is doubled.
  std::u16string table;
  // The doubling runs over the quoted name, so a table Rate% stands here as Rate%% and formatting
  // brings it back to one "%".
  for (char16_t c : kvtext::SQLIdentifier(aLUTableName)) {
    table += c;
    if (c == u'%') table += c;
  }
  return u" SELECT Name, ID FROM " + table + u" WHERE ID = %d ";
}

// Unlike the display text this one has no "%d" to fill in, so a "%" in the name stays single.
std::u16string TableLookupListSQL(const std::u16string& aLUTableName) {
  return u" SELECT Name, ID FROM " + kvtext::SQLIdentifier(aLUTableName) + u" ORDER BY Name ";
}

std::u16string ThousandsText(int64_t aValue) {
  if (aValue == 0) return u"";
  const bool negative = aValue < 0;
  // The sign is dropped in unsigned arithmetic, because the lowest int64_t has no positive
  // counterpart and negating it as signed would overflow.
  uint64_t v = negative ? uint64_t(0) - uint64_t(aValue) : uint64_t(aValue);
  std::u16string digits = ZQBFromUtf8(std::to_string(v));
  std::u16string s;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, this one included, are a multiple of
    // three: 1234567 gets them at i = 1 (6 left) and i = 4 (3 left), giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) s += u',';
    s += digits[i];
  }
  return negative ? u"-" + s : s;
}

// A value of 0 leaves the label ending after the colon and blank, as ThousandsText gives no digits
// for it.
std::u16string IDLabelText(const std::u16string& aTableName, const std::u16string& aFieldName, int64_t aValue) {
  if (!aTableName.empty()) return aTableName + u": data " + aFieldName + u": " + ThousandsText(aValue);
  return aFieldName + u": " + ThousandsText(aValue);
}

std::u16string AuthorLookupSQL() { return u" SELECT \r   FullName, \r   ID \r FROM People \r WHERE ID = %d"; }

std::u16string LinkTableNoDisplayText(const std::u16string& aTableName, const std::u16string& aIDText) {
  return aTableName + u" (ID:" + aIDText + u")";
}

std::u16string LinkTableViewFailedText(const std::u16string& aTableName, int32_t aID) {
  return u"Unable to find BusinessObject for table " + aTableName + u" or ID " + ZQBFromUtf8(std::to_string(aID)) +
         u". \ryou may not have the security-rights needed to see this record.";
}

std::u16string NoRecordChosenText(const std::u16string& aDataField) {
  return u"No record chosen for data-field: \"" + aDataField +
         u"\", (or value may not have been \"posted\" to the database) cannot show edit-window.";
}
