#include "framework/data/uDBText.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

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
  // Days since 1899-12-30 to a civil date (the days-from-civil inverse).
  int64_t z = int64_t(std::floor(DateTime)) - 25569 + 719468;  // 1970-01-01 is day 25569
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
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
