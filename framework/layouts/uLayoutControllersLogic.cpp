#include "framework/layouts/uLayoutControllersLogic.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/business/uFrameworkFunctions.h"
#include "platform/core/zqbsysutils.h"

namespace {
// Days from 30 December 1899 (the date values' day 0) to 1 January 1970.
constexpr int64_t kLayoutDaysTo1970 = 25569;
}  // namespace

std::u16string LayoutCleanName(const std::u16string& aName) {
  // The shared cleaning turns line breaks into blanks after it removed the
  // blanks; a settings name has none of either.
  TkvFrameworkFunctions functions(nullptr);
  std::u16string s;
  for (char16_t c : functions.RemoveSpacesCommasStops(aName))
    if (c != u' ') s += c;
  return s;
}

std::u16string LayoutSectionName(const std::u16string& aIniName) { return u"DataLayout" + aIniName; }

std::u16string LayoutFileName(const std::u16string& aIniName) { return aIniName + u".ini"; }

std::u16string LayoutItemName(const std::u16string& aName) { return u"Item" + aName; }

std::u16string LayoutShortDate(double aDate) {
  const TCivilDate d = CivilDateOfDay(int64_t(std::floor(aDate)) - kLayoutDaysTo1970);
  char text[16];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d", int(d.Day), int(d.Month), int(d.Year));
  return std::u16string(text, text + std::strlen(text));
}

bool LayoutParseShortDate(const std::u16string& aText, double& aDate) {
  int day = 0, month = 0, year = 0;
  const std::string text(aText.begin(), aText.end());
  char tail = 0;
  if (std::sscanf(text.c_str(), "%d/%d/%d%c", &day, &month, &year, &tail) != 3) return false;
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1) return false;
  // Days from the civil date (proleptic Gregorian), then to the day count
  // of the date values (day 0 is 30 December 1899).
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days1970 = int64_t(era) * 146097 + doe - 719468;
  const TCivilDate back = CivilDateOfDay(days1970);
  if (int(back.Day) != day || int(back.Month) != month) return false;
  aDate = double(days1970 + kLayoutDaysTo1970);
  return true;
}

std::u16string LayoutFloatText(double aValue) {
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, aValue);
  return std::u16string(text, r.ptr);
}

std::u16string LayoutItemKey(const std::u16string& aItemName) {
  return aItemName.rfind(u"Item", 0) == 0 ? aItemName.substr(4) : std::u16string();
}
