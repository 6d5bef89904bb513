// The forecast batch entry's rules without widgets: the next date of a
// period, the complaints about the input, and the series of rows a start
// and an end give. Dates are day numbers counted from 1899-12-30.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum TDateIncrementPeriod : int32_t { dipUnKnown, dipWeekly, dipMonthly, dipAnnual, dipCustom };

// The period of a Types name ("Weekly", "Monthly", "Annual", else custom).
TDateIncrementPeriod PeriodOfName(const std::u16string& aName);
// The date after aDate: weekly and custom add aDaysIncrement days; monthly
// the same day of the next month, annual of the next year, the last day of
// that month when it has no such day (31 January to 28 or 29 February);
// unknown leaves the date.
double NextForecastDate(double aDate, TDateIncrementPeriod aPeriod, int32_t aDaysIncrement);
double ForecastDate(int32_t aYear, int32_t aMonth, int32_t aDay);

struct TkvForecastInput {
  std::u16string Name;
  std::u16string ValueStart, ValueEnd, QtyStart, QtyEnd, Count;  // the boxes' texts
  std::u16string PeriodText;
};
// The complaints of the input ("" none), as one message's text.
std::u16string ForecastComplaints(const TkvForecastInput& aInput);

struct TkvForecastRow {
  double DateStart;
  double Value;
  double Quantity;
};
// Count rows from the start date: value and quantity go evenly from start
// to end over count - 1 steps, rising or falling (one row: the start).
std::vector<TkvForecastRow> ForecastSeries(double aStartDate, TDateIncrementPeriod aPeriod, int32_t aDaysIncrement,
                                           int32_t aCount, double aValueStart, double aValueEnd, double aQtyStart,
                                           double aQtyEnd);
