// The ID-list viewers' rules (see uIDListViewersLogic.h).
#include "framework/views/uIDListViewersLogic.h"

#include <climits>

const char16_t kIDListProblemContent[] = u"<h3>Some problem loading content ... </h3>";
const char16_t kIDListNoRecordsContent[] = u"<a HREF = \"No Records\">No records ... click to add</a>";
const char16_t kIDListNoRecordsHref[] = u"No Records";
const char16_t kIDListWhereText[] = u" WHERE ID IN (%s) ";

namespace {

bool IDListBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Digits come out lowest first and each is put in front, so 37 builds "7" and then "37". The do
// loop runs at least once, which makes 0 give "0" and not an empty text. The callers pass 32-bit
// IDs, so the negation cannot overflow.
std::u16string IDListDecimal(int64_t aValue) {
  std::u16string s;
  const bool negative = aValue < 0;
  uint64_t v = negative ? uint64_t(-aValue) : uint64_t(aValue);
  do {
    s.insert(s.begin(), char16_t(u'0' + v % 10));
    v /= 10;
  } while (v != 0);
  return negative ? u"-" + s : s;
}

}  // namespace

bool ParseIDList(const std::u16string& aText, std::vector<int32_t>& aIDs) {
  aIDs.clear();
  size_t start = 0;
  // The bound is inclusive: an empty text, or the end of "3,", still gets one pass, which sees an
  // empty item, adds nothing and ends with True.
  while (start <= aText.size()) {
    size_t end = aText.find(u',', start);
    if (end == std::u16string::npos) end = aText.size();
    size_t a = start, b = end;
    while (a < b && IDListBlank(aText[a])) ++a;
    while (b > a && IDListBlank(aText[b - 1])) --b;
    if (a < b) {
      bool negative = false;
      // The sign must touch its digits: "- 3" and a lone "-" are refused, and so is "+3".
      if (aText[a] == u'-') {
        negative = true;
        ++a;
      }
      if (a == b) {
        aIDs.clear();
        return false;
      }
      int64_t v = 0;
      for (size_t i = a; i < b; ++i) {
        const char16_t c = aText[i];
        // The limit is tested before the next digit is added, so v never passes INT32_MAX * 10 + 9
        // and a long run of digits cannot overflow 64 bits.
        if (c < u'0' || c > u'9' || v > int64_t(INT32_MAX)) {
          aIDs.clear();
          return false;
        }
        v = v * 10 + (c - u'0');
      }
      if (negative) v = -v;
      // Tested once the sign is applied, because the range is not symmetric: "-2147483648" is
      // taken, "2147483648" refuses the whole list.
      if (v > INT32_MAX || v < INT32_MIN) {
        aIDs.clear();
        return false;
      }
      aIDs.push_back(int32_t(v));
    }
    start = end + 1;
  }
  return true;
}

std::u16string IDsInList(const std::vector<int32_t>& aIDs) {
  std::u16string s;
  for (size_t i = 0; i < aIDs.size(); ++i) {
    if (i != 0) s += u',';
    s += IDListDecimal(aIDs[i]);
  }
  return s;
}

// An empty list gives two blanks, which ParseIDList reads back as no ID.
std::u16string IDListFieldText(const std::vector<int32_t>& aIDs) {
  std::u16string s = u" ";
  for (size_t i = 0; i < aIDs.size(); ++i) {
    if (i != 0) s += u", ";
    s += IDListDecimal(aIDs[i]);
  }
  return s + u" ";
}

// The search is case-sensitive and needs one blank on each side of BY, so a script with "order by"
// gets aText at its end.
std::u16string InsertBeforeOrderBy(const std::u16string& aScript, const std::u16string& aText) {
  const size_t at = aScript.find(u"ORDER BY ");
  if (at != std::u16string::npos && at > 0) return aScript.substr(0, at) + aText + aScript.substr(at);
  return aScript + aText;
}

// The blanks around the WHERE part keep it apart from the script's words on both sides.
std::u16string IDListContentSQL(const std::u16string& aListScript, const std::vector<int32_t>& aIDs) {
  return InsertBeforeOrderBy(aListScript, u" WHERE ID IN (" + IDsInList(aIDs) + u") ");
}

std::u16string IDListStyleSheet() {
  return u"<!-- ID List Style Sheet -->\r\n"
         u"<style type=\"text/css\"><!--\r\n"
         u"@font-face {font-family:Wingdings; panose-1:5 0 0 0 0 0 0 0 0 0;}\r\n"
         u"@font-face {font-family:\"Cambria Math\"; panose-1:2 4 5 3 5 4 6 3 2 4;}\r\n"
         u"@font-face {font-family:Calibri; panose-1:2 15 5 2 2 2 4 3 2 4;}\r\n"
         u"* {font-family: Calibri; background-color: #EEEECC; line-height: 120%; font-size: 14px; margin: 4px; "
         u"padding: 2px;}\r\n"
         u"a {padding: 0px; margin: -2px;}\r\n"
         u"b {padding: -2px; margin: 0px;}\r\n"
         u"h1 {font-size: 24px; font-weight: bold; margin-top: 10px;}\r\n"
         u"h2 {font-size: 22px; font-weight: bold; margin-top: 4px;}\r\n"
         u"--></style>";
}
