// The rules of the stored reports that need no window (see uReportsLogic.h).
#include "framework/views/uReportsLogic.h"

namespace kvreports {

// Separators are replaced before the dots are tested, so "../x" becomes ".._x" and stays, while
// ".." alone becomes "_". An empty name stays empty.
std::u16string PlainNameComponent(const std::u16string& aName) {
  std::u16string out = aName;
  for (char16_t& c : out)
    if (c == u'/' || c == u'\\' || c == 0) c = u'_';
  if (!out.empty() && out.find_first_not_of(u'.') == std::u16string::npos) out = u"_";
  return out;
}

std::u16string OutputBaseName(const std::u16string& aLinkTable, const std::u16string& aReportName,
                              int32_t aVariableID) {
  std::u16string name = PlainNameComponent(aReportName);
  for (char16_t& c : name)
    if (c == u' ') c = u'_';
  const std::u16string id = [&] {
    // The digits and the minus sign are ASCII, so widening them one by one to char16_t is exact.
    std::string n = std::to_string(aVariableID);
    return std::u16string(n.begin(), n.end());
  }();
  // With no table the ID is always appended, even 0 or -1: "Pick List" and -1 give "Pick_List_-1".
  // With table "Orders", ID 7 gives "Orders_Pick_List_7" and ID 0 "Orders_Pick_List".
  if (aLinkTable.empty()) return name + u"_" + id;
  std::u16string base = PlainNameComponent(aLinkTable) + u"_" + name;
  if (aVariableID >= 1) base += u"_" + id;
  return base;
}

std::u16string WithTrailingSeparator(const std::u16string& aPath) {
  // An empty path must not become "/", which would turn a relative folder into one at the root.
  if (aPath.empty() || aPath.back() == u'/') return aPath;
  return aPath + u"/";
}

std::u16string OutputFolder(const std::u16string& aReportPath, const std::u16string& aKind,
                            const std::u16string& aLinkTable, const std::u16string& aYearMonth) {
  return WithTrailingSeparator(aReportPath) + aKind + u"/" + PlainNameComponent(aLinkTable) + u"/" +
         PlainNameComponent(aYearMonth) + u"/";
}

std::u16string ChangeLogText(const std::u16string& aTemplate, const std::u16string& aSQLStr) {
  return aTemplate + u"<SQLStr>" + u"\r\n" + aSQLStr + u"\r\n" + u"</SQLStr>" + u"\r\n";
}

std::u16string TitleOfName(const std::u16string& aName) {
  const size_t slash = aName.find_last_of(u"/\\");
  std::u16string n = slash == std::u16string::npos ? aName : aName.substr(slash + 1);
  const size_t dot = n.find_last_of(u'.');
  // A leading dot is kept as part of the name: ".fr3" stays whole, while "a.b/c.d.fr3" gives
  // "c.d".
  if (dot != std::u16string::npos && dot > 0) n.resize(dot);
  return n;
}

}  // namespace kvreports
