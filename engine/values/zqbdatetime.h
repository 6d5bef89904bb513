// Date, time and interval arithmetic of the value layer: normalising field
// sets, adding and subtracting intervals, differences, multiplying and
// dividing intervals, week and weekday functions, the current date and time,
// and the conversion to and from the platform date-time (a double counting
// days from 1899-12-30, engine day 693594, with the time of day as fraction).
// The encodings, their building and splitting routines and the constants live
// in engine/foundation/zqbcalendar.h, included here.
//
// No routine raises and none holds state. Building routines report failure
// with false and a 0 result; arithmetic whose result leaves the valid range,
// overflows 64 bits or divides by 0 yields 0.
#pragma once

#include <cstdint>

#include "engine/foundation/zqbcalendar.h"

// Platform date-time: days since 1899-12-30 with the time of day as fraction.
using TZQBDateTime = double;
constexpr int32_t kDateTimeDayOffset = 693594;  // engine day of 1899-12-30

// Year * 12 + Month - 1 of the decoded date.
int32_t MonthsOfDate(int32_t Date);

// While Day < 1 borrow months, bring Month into 1..12 by whole years, then a
// Day beyond its month is cut to the month's end (ClampDay) or carried on.
void NormalizeDateParts(TZQBDateParts& Parts, bool ClampDay);
// Milliseconds, seconds and minutes borrow from and carry into the next larger
// field; the hour is neither wrapped nor limited.
void NormalizeTimeParts(TZQBTimeParts& Parts);
// As both: the hour also carries into (and borrows from) the day, which
// carries across months; a day beyond its month left by a change of year or
// month is clamped (ClampDay) or carried.
void NormalizeTimeStampParts(TZQBTimeStampParts& Parts, bool ClampDay);

// Year-month arithmetic cuts the day to the end of a shorter month.
int32_t AddYearMonthIntervalToDate(int32_t Date, int32_t Interval, int32_t SubType);
int32_t SubtractYearMonthIntervalFromDate(int32_t Date, int32_t Interval, int32_t SubType);
int64_t AddYearMonthIntervalToTimeStamp(int64_t TimeStamp, int32_t Interval, int32_t SubType);
int64_t SubtractYearMonthIntervalFromTimeStamp(int64_t TimeStamp, int32_t Interval,
                                               int32_t SubType);
// The days field is ignored; an hour leaving 0..23 gives 0.
int32_t AddDayTimeIntervalToTime(int32_t Time, int64_t Interval, int32_t SubType);
int32_t SubtractDayTimeIntervalFromTime(int32_t Time, int64_t Interval, int32_t SubType);
int64_t AddDayTimeIntervalToTimeStamp(int64_t TimeStamp, int64_t Interval, int32_t SubType);
int64_t SubtractDayTimeIntervalFromTimeStamp(int64_t TimeStamp, int64_t Interval,
                                             int32_t SubType);

// Differences, truncated to the subtype's fields.
int64_t SubtractDatesAsDayTimeInterval(int32_t Date1, int32_t Date2, int32_t SubType);
int32_t SubtractDatesAsYearMonthInterval(int32_t Date1, int32_t Date2, int32_t SubType);
int64_t SubtractTimesAsDayTimeInterval(int32_t Time1, int32_t Time2, int32_t SubType);
int64_t SubtractTimeStampsAsDayTimeInterval(int64_t TimeStamp1, int64_t TimeStamp2,
                                            int32_t SubType);

// Single-field subtypes (Month, Year; MSecond, Second, Minute, Hour, Day)
// multiply or divide that field; other subtypes only truncate to their fields.
// Division truncates toward zero; a Divisor of 0 and any overflow give 0.
int32_t MultiplyYearMonthInterval(int64_t Factor, int32_t Interval, int32_t SubType);
int64_t MultiplyDayTimeInterval(int64_t Factor, int64_t Interval, int32_t SubType);
int32_t DivideYearMonthInterval(int64_t Divisor, int32_t Interval, int32_t SubType);
int64_t DivideDayTimeInterval(int64_t Divisor, int64_t Interval, int32_t SubType);

// Calendar functions. Weekdays run 1 Monday .. 7 Sunday; an invalid Date
// (0 or below) gives 0 from the day-of-year, last-day and week functions.
int32_t GetDayOfWeek(int32_t Date);
int32_t GetDayOfYear(int32_t Date);
int32_t GetLastDayOfMonth(int32_t Date);
// Which 1..4: Date is the Which-th DayOfWeek of its month; 5: the last one.
bool IsNthDayOfWeekInMonth(int32_t Date, int32_t Which, int32_t DayOfWeek);
// The Monday of the week that holds January 4 of Year.
int32_t GetFirstDayOfWeekYear(int32_t Year);
int32_t GetWeekOfYear(int32_t Date);
// Replaces the millisecond of Time (Time 0 when MSecond is outside 0..999).
void SetTimeMSecond(int32_t& Time, int32_t MSecond);
int64_t SecondsBetweenTimeStamps(int64_t StartTimeStamp, int64_t EndTimeStamp);

// The system clock, with milliseconds, in UTC or in local time.
int32_t CurrentDate(bool UTC);
int32_t CurrentTime(bool UTC);
int64_t CurrentTimeStamp(bool UTC);
int32_t GetCurrentYear();

// Platform date-time conversion. A NaN, an infinity or a date-time beyond
// 1e9 days (far outside the Date range) converts to 0.
int64_t DateTimeToTimeStampValue(TZQBDateTime DateTime);
int32_t DateTimeToDateValue(TZQBDateTime DateTime);
int32_t DateTimeToTimeValue(TZQBDateTime DateTime);
// A Date part of 0 is taken as 1899-12-30.
TZQBDateTime TimeStampValueToDateTime(int64_t TimeStamp);
TZQBDateTime DateValueToDateTime(int32_t Date);
TZQBDateTime TimeValueToDateTime(int32_t Time);
