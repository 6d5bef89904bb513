// Calendar arithmetic of the engine's date, time, timestamp and interval
// encodings: one proleptic Gregorian calendar, no time zones. The text forms
// (zqbconv) and the value layer's date arithmetic (engine/values/zqbdatetime,
// which includes this header) both build on these routines; nothing here
// raises and nothing holds state.
//
//   kind                 encoding                          range
//   Date                 int32 day number, day 1 = 0001-01-01   1 .. 36524250 (100000-12-31)
//   Time                 int32 milliseconds since midnight      0 .. 86399999
//   TimeStamp            int64 Date * 86400000 + Time
//   year-month interval  int32 signed count of months, subtype 2 month, 4 year, 6 year to month
//   day-time interval    int64 signed count of milliseconds, subtype = contiguous run of the
//                        field bits 128 day, 64 hour, 32 minute, 16 second, 8 millisecond
//
// Day 1 is a Monday. Part structures hold 64-bit fields so that arithmetic on
// them never overflows; the encoders check every field before they use it.
#pragma once

#include <cstdint>

constexpr int64_t kMSecsPerDay = 86400000;
constexpr int64_t kMSecsPerHour = 3600000;
constexpr int64_t kMSecsPerMinute = 60000;
constexpr int64_t kMSecsPerSecond = 1000;
constexpr int32_t kMaxDateValue = 36524250;  // 100000-12-31
constexpr int32_t kMaxYear = 100000;

// Interval subtypes: field bits.
constexpr int32_t kIntervalMonth = 2;
constexpr int32_t kIntervalYear = 4;
constexpr int32_t kIntervalDay = 128;
constexpr int32_t kIntervalHour = 64;
constexpr int32_t kIntervalMinute = 32;
constexpr int32_t kIntervalSecond = 16;
constexpr int32_t kIntervalMSecond = 8;

// Month lengths, one row per leap flag: MonthDays[IsLeapYear(y)][month - 1].
extern const int32_t MonthDays[2][12];

struct TZQBDateParts {
  int64_t Year = 0;
  int64_t Month = 0;
  int64_t Day = 0;
};

struct TZQBTimeParts {
  int64_t Hour = 0;
  int64_t Minute = 0;
  int64_t Second = 0;
  int64_t MSecond = 0;
};

struct TZQBTimeStampParts {
  int64_t Year = 0;
  int64_t Month = 0;
  int64_t Day = 0;
  int64_t Hour = 0;
  int64_t Minute = 0;
  int64_t Second = 0;
  int64_t MSecond = 0;
};

struct TZQBYearMonthParts {
  int64_t Years = 0;
  int64_t Months = 0;
};

struct TZQBDayTimeParts {
  int64_t Days = 0;
  int64_t Hours = 0;
  int64_t Minutes = 0;
  int64_t Seconds = 0;
  int64_t MSeconds = 0;
};

// Divisible by 4 and not by 100 unless by 400; also for years outside 1..100000.
bool IsLeapYear(int64_t Year);
// Length of Month (1..12) in Year.
int32_t GetMonthDays(int64_t Year, int64_t Month);

// Day number of any proleptic date (Month 1..12, any Day and Year; day 1 =
// 0001-01-01), and its inverse by the 400-, 100- and 4-year cycles. Used by the
// encoders and decoders below and by the normalisation of field sets.
int64_t DayNumberOfDate(int64_t Year, int64_t Month, int64_t Day);
TZQBDateParts DateOfDayNumber(int64_t DayNumber);
// Weekday of any day number, 1 Monday .. 7 Sunday.
int32_t DayOfWeekOfDayNumber(int64_t DayNumber);

// False and Date 0 when Day, Month or Year is below 1, Year above 100000,
// Month above 12, or Day beyond the month (unless ClampDay: then the last day).
bool EncodeDateValue(int64_t Year, int64_t Month, int64_t Day, int32_t& Date, bool ClampDay);
// A Date of 0 or below gives 0-0-0; a Date of 251 * 146097 or more is taken as
// 100000-12-31.
TZQBDateParts DecodeDateValue(int32_t Date);
// False and Time 0 unless 0 <= Hour < 24, 0 <= Minute, Second < 60, 0 <= MSecond < 1000.
bool EncodeTimeValue(int64_t Hour, int64_t Minute, int64_t Second, int64_t MSecond, int32_t& Time);
// No range check: the parts of a negative Time are negative.
TZQBTimeParts DecodeTimeValue(int32_t Time);
bool EncodeTimeStampValue(const TZQBTimeStampParts& Parts, int64_t& TimeStamp, bool ClampDay);
TZQBTimeStampParts DecodeTimeStampValue(int64_t TimeStamp);

int64_t DateToTimeStamp(int32_t Date, bool EndOfDay);
int32_t TimeStampToDate(int64_t TimeStamp);
int32_t TimeStampToTime(int64_t TimeStamp);
int64_t TimeToTimeStamp(int32_t Time);

bool IsYearMonthSubType(int32_t SubType);
// One of 8, 16, 24, 32, 48, 56, 64, 96, 112, 120, 128, 192, 224, 240, 248.
bool IsDayTimeSubType(int32_t SubType);

// Years * 12 + Months; 0 when that leaves the 32-bit range.
int32_t EncodeYearMonthInterval(int64_t Years, int64_t Months);
// 2: (0, all months); 4: (months div 12, 0); 6: (div 12, mod 12); other (0, 0).
// Divisions truncate toward zero, so both parts carry the sign.
TZQBYearMonthParts DecodeYearMonthInterval(int32_t Interval, int32_t SubType);
// The sum of the fields times their units; 0 when that leaves the 64-bit range.
int64_t EncodeDayTimeInterval(int64_t Days, int64_t Hours, int64_t Minutes, int64_t Seconds,
                              int64_t MSeconds);
int64_t EncodeDayTimeInterval(const TZQBDayTimeParts& Parts);
// The leading field of the subtype takes the whole quotient, each lower field
// of the subtype the remainder by the next unit, fields outside it are 0; an
// invalid subtype gives all 0. Truncation toward zero.
TZQBDayTimeParts DecodeDayTimeInterval(int64_t Interval, int32_t SubType);
