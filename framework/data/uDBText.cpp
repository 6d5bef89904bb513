#include "framework/data/uDBText.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/core/zqbstrings.h"
#include "platform/core/zqbsysutils.h"

namespace kvtext {

std::u16string UpperText(std::u16string S) {
  for (auto& c : S)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return S;
}

std::u16string Replaced(std::u16string S, const std::u16string& From, const std::u16string& To) {
  if (From.empty()) return S;
  for (size_t at = S.find(From); at != std::u16string::npos; at = S.find(From, at + To.size()))
    S.replace(at, From.size(), To);
  return S;
}

std::u16string ReplacedNoCase(const std::u16string& S, const std::u16string& From, const std::u16string& To) {
  if (From.empty()) return S;
  const std::u16string upper = UpperText(S), from = UpperText(From);
  std::u16string out;
  size_t last = 0;
  for (size_t at = upper.find(from); at != std::u16string::npos; at = upper.find(from, at + from.size())) {
    out += S.substr(last, at - last) + To;
    last = at + from.size();
  }
  return out + S.substr(last);
}

std::u16string ShortDateText(double DateTime) {
  // Days since 1899-12-30; 1970-01-01 is day 25569.
  const TCivilDate date = CivilDateOfDay(int64_t(std::floor(DateTime)) - 25569);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lld", static_cast<long long>(date.Year),
                static_cast<long long>(date.Month), static_cast<long long>(date.Day));
  return std::u16string(buffer, buffer + std::strlen(buffer));
}

std::u16string ShortTimeText(double DateTime) {
  const double fraction = DateTime - std::floor(DateTime);
  int64_t seconds = int64_t(std::llround(fraction * 86400.0));
  if (seconds >= 86400) seconds = 86399;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return std::u16string(buffer, buffer + std::strlen(buffer));
}

}  // namespace kvtext

// ---- TkvStringStore ----------------------------------------------------------------------------

namespace {
std::u16string EscapedHTML(const std::u16string& S) {
  std::u16string out;
  for (char16_t c : S) {
    if (c == u'<') out += u"&lt;";
    else if (c == u'>') out += u"&gt;";
    else if (c == u'&') out += u"&amp;";
    else out += c;
  }
  return out;
}
}  // namespace

void TkvStringStore::AddStringPair(const std::u16string& aIndexString, const std::u16string& aStoredString) {
  const std::u16string key = kvtext::UpperText(aIndexString);
  auto it = FItems.begin();
  for (; it != FItems.end(); ++it) {
    const std::u16string other = kvtext::UpperText(it->first);
    if (other == key) return;
    if (other > key) break;
  }
  FItems.insert(it, {aIndexString, aStoredString});
}

std::u16string TkvStringStore::ReturnContent(const std::u16string& aIndexString) const {
  const std::u16string key = kvtext::UpperText(aIndexString);
  for (const auto& item : FItems)
    if (kvtext::UpperText(item.first) == key) return item.second;
  return u"";
}

std::u16string TkvStringStore::CommaText() const {
  TStringList list;
  for (const auto& item : FItems) list.Add(item.first);
  return list.CommaText();
}

std::u16string TkvStringStore::AllResources() const {
  std::u16string page = u"<html><body><h1>Resources used by the system</h1>";
  for (const auto& item : FItems)
    page += u"<h3>" + EscapedHTML(item.first) + u"</h3><p class=\"SQL\">" + EscapedHTML(item.second) + u"</p>";
  return page + u"</body></html>";
}
