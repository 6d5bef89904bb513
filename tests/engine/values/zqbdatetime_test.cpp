// Date, time and interval arithmetic: month ends, carries, differences,
// interval products, week numbering, the clock and the platform date-time.
#include "engine/values/zqbdatetime.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Checks date, time, timestamp and interval arithmetic against results built from calendar fields.
// D, TS and T do the encoding and expect it to succeed, so a wrong operand fails in the helper
// itself. A date is a day number with 1 for 1 January of year 1, a time counts milliseconds since
// midnight, and a timestamp is the day number times the milliseconds of a day plus the time.
// Intervals are counts of months or of milliseconds, and the subtype passed beside them says which
// units take part.
int32_t D(int64_t Y, int64_t M, int64_t Dd) {
  int32_t date = 0;
  EXPECT_TRUE(EncodeDateValue(Y, M, Dd, date, false)) << Y << "-" << M << "-" << Dd;
  return date;
}

int64_t TS(int64_t Y, int64_t M, int64_t Dd, int64_t H, int64_t Mi, int64_t S = 0, int64_t Ms = 0) {
  int64_t ts = 0;
  EXPECT_TRUE(EncodeTimeStampValue({Y, M, Dd, H, Mi, S, Ms}, ts, false));
  return ts;
}

int32_t T(int64_t H, int64_t M, int64_t S = 0, int64_t Ms = 0) {
  int32_t t = 0;
  EXPECT_TRUE(EncodeTimeValue(H, M, S, Ms, t));
  return t;
}

// The interval counts months whatever its subtype; subtype 4 cuts it to whole years first, so 30
// becomes 24. If the target month is shorter, the day falls back to its last day, as from 31
// January to 28 February.
TEST(ZQBDateTime, AddYearMonthIntervalToDate) {
  struct Case {
    int32_t date, interval, subtype, result;
  } cases[] = {{D(2021, 1, 31), 1, 2, D(2021, 2, 28)},
               {D(2020, 2, 29), 12, 4, D(2021, 2, 28)},
               {D(2024, 1, 31), 1, 2, D(2024, 2, 29)},
               {D(2021, 11, 15), 14, 6, D(2023, 1, 15)},
               {D(2021, 3, 31), -1, 2, D(2021, 2, 28)},
               {D(2021, 1, 15), -13, 2, D(2019, 12, 15)},
               {D(2021, 1, 15), 30, 4, D(2023, 1, 15)},  // Interval Year of 30 months: 2 years
               {D(100000, 12, 1), 1, 2, 0},               // out of range gives 0
               {D(1, 1, 1), -1, 2, 0},
               {0, 1, 2, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(AddYearMonthIntervalToDate(c.date, c.interval, c.subtype), c.result)
        << c.date << " + " << c.interval << "/" << c.subtype;
  EXPECT_EQ(SubtractYearMonthIntervalFromDate(D(2021, 3, 31), 1, 2), D(2021, 2, 28));
  EXPECT_EQ(SubtractYearMonthIntervalFromDate(D(2021, 3, 31), 14, 6), D(2020, 1, 31));
}

TEST(ZQBDateTime, YearMonthIntervalOnTimeStamps) {
  EXPECT_EQ(AddYearMonthIntervalToTimeStamp(TS(2021, 1, 31, 13, 45, 10, 5), 1, 2),
            TS(2021, 2, 28, 13, 45, 10, 5));
  EXPECT_EQ(SubtractYearMonthIntervalFromTimeStamp(TS(2020, 2, 29, 23, 59), 12, 4),
            TS(2019, 2, 28, 23, 59));
  // When the date leaves the range the whole result is 0; the time of day is not kept.
  EXPECT_EQ(AddYearMonthIntervalToTimeStamp(TS(100000, 12, 31, 1, 0), 1, 2), 0);
}

// Leaving the day gives 0 rather than wrapping round. Subtype 192 first drops whole days, so 25
// hours count as 1 and 10:00 becomes 11:00.
TEST(ZQBDateTime, DayTimeIntervalOnTimes) {
  EXPECT_EQ(AddDayTimeIntervalToTime(T(23, 0), 2 * kMSecsPerHour, 64), 0);  // 25:00 is no time
  EXPECT_EQ(AddDayTimeIntervalToTime(T(10, 0), 90 * kMSecsPerMinute, 32), T(11, 30));
  EXPECT_EQ(AddDayTimeIntervalToTime(T(10, 0), kMSecsPerDay + kMSecsPerHour, 192), T(11, 0));  // days ignored
  EXPECT_EQ(AddDayTimeIntervalToTime(T(10, 0, 59, 999), 1, 8), T(10, 1));
  EXPECT_EQ(SubtractDayTimeIntervalFromTime(T(10, 0), 1, 8), T(9, 59, 59, 999));
  EXPECT_EQ(SubtractDayTimeIntervalFromTime(T(0, 30), kMSecsPerHour, 64), 0);
  EXPECT_EQ(AddDayTimeIntervalToTime(T(0, 0), INT64_MAX, 8), 0);
  EXPECT_EQ(SubtractDayTimeIntervalFromTime(T(0, 0), INT64_MIN, 8), 0);
}

TEST(ZQBDateTime, DayTimeIntervalOnTimeStamps) {
  const int64_t later = AddDayTimeIntervalToTimeStamp(TS(2021, 12, 31, 23, 0), 90 * kMSecsPerMinute, 32);
  // Written as a number, this pins the encoding itself, which a comparison of two TS results would
  // not: 738156 days * 86400000 + 1800000 for 00:30.
  EXPECT_EQ(later, 63776680200000);
  EXPECT_EQ(later, TS(2022, 1, 1, 0, 30));
  EXPECT_EQ(AddDayTimeIntervalToTimeStamp(TS(2024, 2, 28, 12, 0), 2 * kMSecsPerDay, 128),
            TS(2024, 3, 1, 12, 0));
  EXPECT_EQ(AddDayTimeIntervalToTimeStamp(TS(2021, 1, 31, 0, 0), 400 * kMSecsPerDay, 128),
            TS(2022, 3, 7, 0, 0));
  EXPECT_EQ(SubtractDayTimeIntervalFromTimeStamp(TS(2022, 1, 1, 0, 30), 90 * kMSecsPerMinute, 32),
            TS(2021, 12, 31, 23, 0));
  EXPECT_EQ(SubtractDayTimeIntervalFromTimeStamp(TS(2021, 3, 1, 0, 0), 1, 8),
            TS(2021, 2, 28, 23, 59, 59, 999));
  EXPECT_EQ(AddDayTimeIntervalToTimeStamp(TS(2021, 1, 1, 0, 0), INT64_MAX, 8), 0);
  EXPECT_EQ(SubtractDayTimeIntervalFromTimeStamp(TS(1, 1, 1, 0, 0), 1, 8), 0);
}

TEST(ZQBDateTime, Normalization) {
  // Month 14 becomes February 2022, and day 0 is the day before its first, 31 January. The flag
  // picks what happens to a day that is too large: true cuts it to the month's end, false carries
  // the rest, so 31 February 2021 is 28 February or 3 March.
  TZQBDateParts d{2021, 14, 0};
  NormalizeDateParts(d, false);
  EXPECT_EQ(d.Year, 2022);
  EXPECT_EQ(d.Month, 1);
  EXPECT_EQ(d.Day, 31);
  d = {2021, 2, 31};
  NormalizeDateParts(d, true);
  EXPECT_EQ(d.Month, 2);
  EXPECT_EQ(d.Day, 28);
  d = {2021, 2, 31};
  NormalizeDateParts(d, false);
  EXPECT_EQ(d.Month, 3);
  EXPECT_EQ(d.Day, 3);
  d = {2021, -1, 1};
  NormalizeDateParts(d, false);
  EXPECT_EQ(d.Year, 2020);
  EXPECT_EQ(d.Month, 11);

  TZQBTimeParts t{1, -1, 61, 1500};
  NormalizeTimeParts(t);
  EXPECT_EQ(t.Hour, 1);
  EXPECT_EQ(t.Minute, 0);  // -1 minute plus the carried one
  EXPECT_EQ(t.Second, 2);
  EXPECT_EQ(t.MSecond, 500);
  t = {0, 0, -1, -1};  // borrows: -1 ms is 23:59:58.999 of the hour before
  NormalizeTimeParts(t);
  EXPECT_EQ(t.Hour, -1);
  EXPECT_EQ(t.Minute, 59);
  EXPECT_EQ(t.Second, 58);
  EXPECT_EQ(t.MSecond, 999);
  t = {23, 59, 59, 1000};
  NormalizeTimeParts(t);
  EXPECT_EQ(t.Hour, 24);  // the hour is not wrapped
  EXPECT_EQ(t.Minute, 0);

  TZQBTimeStampParts p{2021, 12, 31, 23, 59, 59, 1000};
  NormalizeTimeStampParts(p, false);
  EXPECT_EQ(p.Year, 2022);
  EXPECT_EQ(p.Month, 1);
  EXPECT_EQ(p.Day, 1);
  EXPECT_EQ(p.Hour, 0);
  // Hour -1 borrows a day, and day 0 of March becomes 28 February even with the flag set, which
  // cuts days that are too large.
  p = {2021, 3, 1, -1, 0, 0, 0};
  NormalizeTimeStampParts(p, true);
  EXPECT_EQ(p.Month, 2);
  EXPECT_EQ(p.Day, 28);
  EXPECT_EQ(p.Hour, 23);
  p = {2021, 13, 31, 5, 0, 0, 0};  // a month change: clamped
  NormalizeTimeStampParts(p, true);
  EXPECT_EQ(p.Year, 2022);
  EXPECT_EQ(p.Month, 1);
  EXPECT_EQ(p.Day, 31);
  // These milliseconds are about 292 million years, so the encoder has to refuse the year that the
  // carry produces.
  p = {2021, 0, 0, 0, 0, 0, INT64_MAX};  // absurd fields stay defined
  NormalizeTimeStampParts(p, false);
  int64_t ts = 1;
  EXPECT_FALSE(EncodeTimeStampValue(p, ts, false));
}

TEST(ZQBDateTime, Differences) {
  // The month difference compares calendar months, not elapsed days, so one day across a month end
  // counts as 1. Subtype 4 keeps whole years, 24 of the 25 months.
  EXPECT_EQ(SubtractDatesAsYearMonthInterval(D(2021, 3, 1), D(2021, 2, 28), 2), 1);
  EXPECT_EQ(SubtractDatesAsYearMonthInterval(D(2023, 3, 1), D(2021, 2, 28), 4), 24);
  EXPECT_EQ(SubtractDatesAsYearMonthInterval(D(2023, 3, 1), D(2021, 2, 28), 6), 25);
  EXPECT_EQ(SubtractDatesAsYearMonthInterval(D(2021, 2, 28), D(2023, 3, 1), 6), -25);
  EXPECT_EQ(SubtractDatesAsDayTimeInterval(D(2021, 3, 1), D(2021, 2, 28), 128), kMSecsPerDay);
  EXPECT_EQ(SubtractDatesAsDayTimeInterval(D(2021, 3, 1), D(2021, 2, 28), 64), kMSecsPerDay);
  EXPECT_EQ(SubtractDatesAsDayTimeInterval(D(2021, 3, 1), D(2021, 2, 28), 3), 0);
  // Subtype 96 ends at minutes, so the 15.5 seconds are cut off; subtype 120 keeps them: 1800000 +
  // 15500 = 1815500.
  EXPECT_EQ(SubtractTimesAsDayTimeInterval(T(10, 30, 15, 500), T(10, 0), 96), 30 * kMSecsPerMinute);
  EXPECT_EQ(SubtractTimesAsDayTimeInterval(T(10, 0), T(10, 30, 15, 500), 120), -1815500);
  EXPECT_EQ(SubtractTimeStampsAsDayTimeInterval(TS(2022, 1, 1, 0, 30), TS(2021, 12, 31, 23, 0), 248),
            90 * kMSecsPerMinute);
  EXPECT_EQ(SubtractTimeStampsAsDayTimeInterval(INT64_MAX, -1, 8), 0);  // overflow
  // Here the earlier value comes first, unlike in the subtractions above, and the part second is
  // dropped: 61.999 gives 61. The second span is 2^64 - 1 milliseconds, more than int64_t holds,
  // though its seconds fit.
  EXPECT_EQ(SecondsBetweenTimeStamps(TS(2022, 1, 1, 0, 0), TS(2022, 1, 1, 0, 1, 1, 999)), 61);
  EXPECT_EQ(SecondsBetweenTimeStamps(INT64_MIN, INT64_MAX), 18446744073709551);
}

TEST(ZQBDateTime, MultiplyAndDivideIntervals) {
  // The factor or divisor comes first. The interval is cut to its subtype before the arithmetic:
  // 30 months as years are 24, giving 48 and 12, not 60 and 15.
  EXPECT_EQ(MultiplyYearMonthInterval(2, 30, 4), 48);
  EXPECT_EQ(DivideYearMonthInterval(2, 30, 4), 12);
  EXPECT_EQ(MultiplyYearMonthInterval(3, 7, 2), 21);
  EXPECT_EQ(DivideYearMonthInterval(2, -7, 2), -3);
  EXPECT_EQ(MultiplyYearMonthInterval(2, 14, 6), 14);  // multi-field: only truncated
  EXPECT_EQ(MultiplyDayTimeInterval(3, 90 * kMSecsPerMinute, 32), 270 * kMSecsPerMinute);
  // 90061001 is one day, one hour, one minute, one second and one millisecond, so each subtype
  // visibly keeps a different part of it.
  EXPECT_EQ(MultiplyDayTimeInterval(2, 90061001, 128), 2 * kMSecsPerDay);
  EXPECT_EQ(DivideDayTimeInterval(4, 7, 8), 1);
  EXPECT_EQ(DivideDayTimeInterval(-2, 5 * kMSecsPerSecond, 16), -2 * kMSecsPerSecond);
  EXPECT_EQ(MultiplyDayTimeInterval(2, 90061001, 248), 90061001);
  EXPECT_EQ(DivideDayTimeInterval(2, 90061001, 96), 25 * kMSecsPerHour + kMSecsPerMinute);
  // Division by 0 and overflow give 0 instead of undefined behaviour.
  EXPECT_EQ(DivideYearMonthInterval(0, 30, 2), 0);
  EXPECT_EQ(DivideDayTimeInterval(0, 30, 8), 0);
  // INT64_MIN / -1 would be 2^63, one more than int64_t holds. The month product 2 * 2147483647
  // further down already fails at 32 bits.
  EXPECT_EQ(DivideDayTimeInterval(-1, INT64_MIN, 8), 0);
  EXPECT_EQ(MultiplyYearMonthInterval(INT64_MAX, 30, 2), 0);
  EXPECT_EQ(MultiplyYearMonthInterval(2, 2147483647, 2), 0);
  EXPECT_EQ(MultiplyDayTimeInterval(INT64_MAX, 2, 8), 0);
  EXPECT_EQ(MultiplyDayTimeInterval(1000000000000, kMSecsPerDay, 128), 0);
}

TEST(ZQBDateTime, CalendarFunctions) {
  EXPECT_EQ(GetDayOfWeek(1), 1);
  EXPECT_EQ(GetDayOfWeek(D(2024, 2, 29)), 4);
  EXPECT_EQ(GetDayOfWeek(D(2021, 1, 3)), 7);
  EXPECT_EQ(GetDayOfYear(D(2024, 12, 31)), 366);
  EXPECT_EQ(GetDayOfYear(D(2023, 12, 31)), 365);
  EXPECT_EQ(GetDayOfYear(D(2023, 1, 1)), 1);
  EXPECT_EQ(GetDayOfYear(0), 0);
  EXPECT_EQ(GetLastDayOfMonth(D(2024, 2, 10)), D(2024, 2, 29));
  EXPECT_EQ(GetLastDayOfMonth(D(1900, 2, 10)), D(1900, 2, 28));
  EXPECT_EQ(GetLastDayOfMonth(D(2023, 12, 5)), D(2023, 12, 31));
  // The next month lies beyond the largest date, so the result cannot be found by encoding its
  // first day and stepping back.
  EXPECT_EQ(GetLastDayOfMonth(D(100000, 12, 5)), kMaxDateValue);
  EXPECT_EQ(GetLastDayOfMonth(0), 0);
}

TEST(ZQBDateTime, NthDayOfWeekInMonth) {
  // March 2021: Mondays on the 1st, 8th, 15th, 22nd and 29th.
  EXPECT_TRUE(IsNthDayOfWeekInMonth(D(2021, 3, 1), 1, 1));
  EXPECT_FALSE(IsNthDayOfWeekInMonth(D(2021, 3, 8), 1, 1));
  EXPECT_TRUE(IsNthDayOfWeekInMonth(D(2021, 3, 8), 2, 1));
  EXPECT_TRUE(IsNthDayOfWeekInMonth(D(2021, 3, 22), 4, 1));
  EXPECT_TRUE(IsNthDayOfWeekInMonth(D(2021, 3, 29), 5, 1));
  // Days 22 to 28 are the fourth occurrence and 29 to 31 the fifth, so a date matches one ordinal
  // only.
  EXPECT_FALSE(IsNthDayOfWeekInMonth(D(2021, 3, 22), 5, 1));
  EXPECT_FALSE(IsNthDayOfWeekInMonth(D(2021, 3, 29), 4, 1));
  EXPECT_FALSE(IsNthDayOfWeekInMonth(D(2021, 3, 8), 2, 2));  // not a Tuesday
  EXPECT_FALSE(IsNthDayOfWeekInMonth(D(2021, 3, 8), 6, 1));
  EXPECT_FALSE(IsNthDayOfWeekInMonth(D(2021, 3, 8), 0, 1));
}

TEST(ZQBDateTime, WeekNumbering) {
  // Weeks follow ISO 8601: they start on Monday, and week 1 holds the year's first Thursday. 1
  // January 2021 was a Friday, so week 1 began on the 4th and the 3rd still belongs to week 53 of
  // 2020; 30 December 2024 is already in week 1 of 2025.
  EXPECT_EQ(GetFirstDayOfWeekYear(2021), D(2021, 1, 4));
  EXPECT_EQ(GetFirstDayOfWeekYear(2020), D(2019, 12, 30));
  EXPECT_EQ(GetFirstDayOfWeekYear(2015), D(2014, 12, 29));
  EXPECT_EQ(GetFirstDayOfWeekYear(1), 1);
  struct Case {
    int32_t date, week;
  } cases[] = {{D(2021, 1, 3), 53}, {D(2021, 1, 4), 1},   {D(2021, 1, 10), 1},
               {D(2021, 1, 11), 2}, {D(2019, 12, 30), 1}, {D(2020, 12, 31), 53},
               {D(2024, 12, 30), 1}, {D(2024, 12, 29), 52}, {D(2026, 1, 1), 1},
               {1, 1},              {kMaxDateValue, 52},  {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(GetWeekOfYear(c.date), c.week) << c.date;
}

TEST(ZQBDateTime, TimeStampHelpers) {
  EXPECT_EQ(DateToTimeStamp(D(2024, 1, 31), true), TS(2024, 1, 31, 23, 59, 59, 999));
  EXPECT_EQ(MonthsOfDate(D(2024, 3, 5)), 2024 * 12 + 2);
  int32_t t = T(10, 20, 30, 40);
  SetTimeMSecond(t, 999);
  EXPECT_EQ(t, T(10, 20, 30, 999));
  // 1000 is out of range and resets the whole time to 0 instead of carrying a second.
  SetTimeMSecond(t, 1000);
  EXPECT_EQ(t, 0);
}

TEST(ZQBDateTime, ClockIsCurrentAndConsistent) {
  const int64_t utc = CurrentTimeStamp(true);
  const int64_t local = CurrentTimeStamp(false);
  EXPECT_GT(utc, TS(2024, 1, 1, 0, 0));
  // Local time lies within a day of UTC (time zones span at most 26 hours).
  EXPECT_LT(std::llabs(local - utc), 27 * kMSecsPerHour);
  // Midnight may pass between the two clock reads, so the date may be one day later than the first
  // timestamp.
  const int32_t date = CurrentDate(true);
  EXPECT_GE(date, TimeStampToDate(utc));
  EXPECT_LE(date, TimeStampToDate(utc) + 1);
  const int32_t time = CurrentTime(false);
  EXPECT_GE(time, 0);
  EXPECT_LT(time, kMSecsPerDay);
  EXPECT_GE(GetCurrentYear(), 2024);
}

TEST(ZQBDateTime, PlatformDateTime) {
  // The platform value counts days from 30 December 1899, which is day number 693594, with the
  // time as fraction. The fraction is positive even in negative values: -1.25 is 29 December at
  // 06:00, not 28 December at 18:00.
  EXPECT_EQ(DateTimeToTimeStampValue(0), int64_t{693594} * kMSecsPerDay);
  EXPECT_EQ(DateTimeToTimeStampValue(1.5), int64_t{693595} * kMSecsPerDay + 12 * kMSecsPerHour);
  EXPECT_EQ(DateTimeToTimeStampValue(-1.25), int64_t{693593} * kMSecsPerDay + 6 * kMSecsPerHour);
  EXPECT_EQ(DateTimeToDateValue(45000.75), 693594 + 45000);
  EXPECT_EQ(DateTimeToTimeValue(45000.75), 18 * kMSecsPerHour);
  // Converting NaN or 1e300 to an integer is undefined in C++, so such values must be caught
  // before the cast.
  EXPECT_EQ(DateTimeToTimeStampValue(NAN), 0);
  EXPECT_EQ(DateTimeToTimeStampValue(1e300), 0);
  EXPECT_DOUBLE_EQ(TimeStampValueToDateTime(12 * kMSecsPerHour), 0.5);  // pure time: 1899-12-30
  EXPECT_DOUBLE_EQ(TimeStampValueToDateTime(int64_t{693593} * kMSecsPerDay + 6 * kMSecsPerHour), -1.25);
  EXPECT_DOUBLE_EQ(DateValueToDateTime(693595), 1);
  EXPECT_DOUBLE_EQ(TimeValueToDateTime(6 * kMSecsPerHour), 0.25);
  const int64_t ts = TS(2024, 1, 31, 10, 0, 0, 123);
  // Most milliseconds are no exact binary fraction of a day, so the way back has to round; cutting
  // off could lose one.
  EXPECT_EQ(DateTimeToTimeStampValue(TimeStampValueToDateTime(ts)), ts);
}

}  // namespace
