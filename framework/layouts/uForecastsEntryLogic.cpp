// The forecast batch entry's rules (see uForecastsEntryLogic.h).
#include "framework/layouts/uForecastsEntryLogic.h"

#include <cmath>

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at its very end, where it shifts no later month.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of that year, from 0 on 1 March: 31 January has month index 10, (153 * 10 + 2) / 5 = 306,
  // plus 30 gives 336.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  y += m <= 2;
}

constexpr int64_t kDelphiEpoch = 25569;  // 1970-01-01 as a day from 1899-12-30

int64_t DaysInMonth(int64_t y, int64_t m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

}  // namespace

TDateIncrementPeriod PeriodOfName(const std::u16string& aName) {
  if (aName == u"Weekly") return dipWeekly;
  if (aName == u"Monthly") return dipMonthly;
  if (aName == u"Annual") return dipAnnual;
  return dipCustom;
}

double ForecastDate(int32_t aYear, int32_t aMonth, int32_t aDay) {
  return double(DaysFromCivil(aYear, aMonth, aDay) + kDelphiEpoch);
}

double NextForecastDate(double aDate, TDateIncrementPeriod aPeriod, int32_t aDaysIncrement) {
  const double whole = std::floor(aDate);
  switch (aPeriod) {
    case dipWeekly:
    // Both take their step from the caller; weekly does not assume 7 here.
    case dipCustom: return aDate + aDaysIncrement;
    case dipMonthly:
    case dipAnnual: {
      int64_t y = 0, m = 0, d = 0;
      CivilFromDays(int64_t(whole) - kDelphiEpoch, y, m, d);
      if (aPeriod == dipMonthly) {
        if (++m > 12) {
          m = 1;
          ++y;
        }
      } else {
        ++y;
      }
      // Needed once the month or year has moved: 29 February 2024 plus a year is 28 February 2025,
      // and 31 January 2023 plus a month is 28 February.
      d = std::min(d, DaysInMonth(y, m));
      // The calendar works on whole days; the fraction of aDate, its time of day, is added back.
      return double(DaysFromCivil(y, m, d) + kDelphiEpoch) + (aDate - whole);
    }
    default: return aDate;
  }
}

std::u16string ForecastComplaints(const TkvForecastInput& aInput) {
  std::u16string out;
  if (aInput.Name.empty()) out += u"No Entry added in the \"Name\" field.";
  if (aInput.ValueStart == u"0" && aInput.ValueEnd == u"0" && aInput.QtyStart == u"0" && aInput.QtyEnd == u"0")
    out += u"\r\"Value\" and \"Quantity\" start and end values are still zero.";
  if (aInput.Count == u"0") out += u"\r\"Count Entries\" is zero, it should be a positive, whole number.";
  if (aInput.PeriodText.empty())
    out += u"\r\"Period\" has not been set, it should be something like \"Monthly\" or \"Weekly\".";
  return out;
}

std::vector<TkvForecastRow> ForecastSeries(double aStartDate, TDateIncrementPeriod aPeriod, int32_t aDaysIncrement,
                                           int32_t aCount, double aValueStart, double aValueEnd, double aQtyStart,
                                           double aQtyEnd) {
  std::vector<TkvForecastRow> rows;
  if (aCount < 1) return rows;
  // Four rows from 100 to 400 step by 300 / 3 = 100 and give 100, 200, 300, 400; a single row
  // takes step 0, which avoids dividing by zero.
  const double valueStep = aCount > 1 ? (aValueEnd - aValueStart) / (aCount - 1) : 0.0;
  const double qtyStep = aCount > 1 ? (aQtyEnd - aQtyStart) / (aCount - 1) : 0.0;
  double date = aStartDate;
  for (int32_t i = 0; i < aCount; ++i) {
    rows.push_back({date, aValueStart + valueStep * i, aQtyStart + qtyStep * i});
    // Each date steps from the one before, so after 31 January and 28 February a monthly series
    // goes on with 28 March.
    date = NextForecastDate(date, aPeriod, aDaysIncrement);
  }
  return rows;
}
