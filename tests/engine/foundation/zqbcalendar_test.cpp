// Calendar arithmetic: day numbers, leap years, month ends, time and interval
// splitting.
#include "engine/foundation/zqbcalendar.h"

#include <gtest/gtest.h>

namespace {

// Day 1 is 0001-01-01 and the last accepted date is 100000-12-31. Clamping only pulls a day past
// the month's end back to that end; month 0 and day 0 fail even with clamp set.
TEST(ZQBCalendar, EncodeDateValue) {
  struct Case {
    int64_t y, m, d;
    bool clamp;
    bool ok;
    int32_t date;
  } cases[] = {{1, 1, 1, false, true, 1},
               {100000, 12, 31, false, true, 36524250},
               {2024, 2, 29, false, true, 738945},
               {2024, 1, 31, false, true, 738916},
               {1970, 1, 1, false, true, 719163},
               {1899, 12, 30, false, true, 693594},
               {2000, 2, 30, false, false, 0},
               {2000, 2, 30, true, true, 730179},  // 2000-02-29
               {1900, 2, 29, false, false, 0},    // 1900 is not a leap year
               {100001, 1, 1, false, false, 0},
               {0, 1, 1, false, false, 0},
               {2024, 13, 1, false, false, 0},
               {2024, 0, 1, true, false, 0},
               {2024, 1, 0, true, false, 0}};
  for (const Case& c : cases) {
    // Starting at -1, which no case expects, proves that a failed call writes 0 instead of leaving
    // the output alone.
    int32_t date = -1;
    EXPECT_EQ(EncodeDateValue(c.y, c.m, c.d, date, c.clamp), c.ok) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(date, c.date) << c.y << "-" << c.m << "-" << c.d;
  }
}

// Inputs below 1 decode to zeros and inputs past 36524250 stay at 100000-12-31. Several others sit
// on cycle edges, where plain division goes one too far: for day 146097 the zero-based index
// 146096 divided by 36524 days per century gives 4, though a 400-year cycle has only centuries 0
// to 3.
TEST(ZQBCalendar, DecodeDateValue) {
  struct Case {
    int32_t date;
    int64_t y, m, d;
  } cases[] = {{1, 1, 1, 1},           {0, 0, 0, 0},           {-5, 0, 0, 0},
               {738945, 2024, 2, 29},  {730179, 2000, 2, 29},  {693594, 1899, 12, 30},
               {146097, 400, 12, 31},  {146097 * 4, 1600, 12, 31}, {36524250, 100000, 12, 31},
               {251 * 146097, 100000, 12, 31}, {INT32_MAX, 100000, 12, 31},
               {365, 1, 12, 31},       {366, 2, 1, 1},         {1461, 4, 12, 31}};
  for (const Case& c : cases) {
    const TZQBDateParts p = DecodeDateValue(c.date);
    EXPECT_EQ(p.Year, c.y) << c.date;
    EXPECT_EQ(p.Month, c.m) << c.date;
    EXPECT_EQ(p.Day, c.d) << c.date;
  }
}

TEST(ZQBCalendar, EveryDayRoundTripsAcrossFourCenturies) {
  // 1600-01-01 .. 2400-12-31: encode(decode(d)) == d and days follow each other.
  int32_t first = 0, last = 0;
  ASSERT_TRUE(EncodeDateValue(1600, 1, 1, first, false));
  ASSERT_TRUE(EncodeDateValue(2400, 12, 31, last, false));
  TZQBDateParts previous = DecodeDateValue(first - 1);
  for (int32_t d = first; d <= last; ++d) {
    const TZQBDateParts p = DecodeDateValue(d);
    int32_t again = 0;
    ASSERT_TRUE(EncodeDateValue(p.Year, p.Month, p.Day, again, false)) << d;
    ASSERT_EQ(again, d);
    // The round trip alone would accept encode and decode functions that share a mistake, so the
    // day must also rise by one, or restart at 1 right after the previous month's full length.
    if (p.Day == 1) {
      ASSERT_EQ(previous.Day, GetMonthDays(previous.Year, previous.Month)) << d;
    } else {
      ASSERT_EQ(p.Day, previous.Day + 1) << d;
    }
    previous = p;
  }
}

TEST(ZQBCalendar, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2023));
  // Year 0 is divisible by 400 and so counts as leap, even though EncodeDateValue rejects it.
  EXPECT_TRUE(IsLeapYear(0));
  EXPECT_EQ(GetMonthDays(2024, 2), 29);
  EXPECT_EQ(GetMonthDays(2100, 2), 28);
  EXPECT_EQ(GetMonthDays(2023, 4), 30);
  EXPECT_EQ(GetMonthDays(2023, 12), 31);
  EXPECT_EQ(GetMonthDays(2023, 13), 0);
  EXPECT_EQ(DayOfWeekOfDayNumber(1), 1);  // 0001-01-01 is a Monday
  // Weekdays run from 1 for Monday to 7 for Sunday, so a remainder of 0 must come out as 7.
  EXPECT_EQ(DayOfWeekOfDayNumber(0), 7);
  EXPECT_EQ(DayOfWeekOfDayNumber(738945), 4);  // 2024-02-29, a Thursday
}

TEST(ZQBCalendar, TimeValues) {
  int32_t t = -1;
  EXPECT_TRUE(EncodeTimeValue(23, 59, 59, 999, t));
  EXPECT_EQ(t, 86399999);
  const int64_t bad[][4] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000},
                            {-1, 0, 0, 0}, {0, 0, 0, -1}};
  for (const auto& b : bad) {
    t = -1;
    EXPECT_FALSE(EncodeTimeValue(b[0], b[1], b[2], b[3], t));
    EXPECT_EQ(t, 0);
  }
  const TZQBTimeParts p = DecodeTimeValue(45296007);  // 12:34:56.007
  EXPECT_EQ(p.Hour, 12);
  EXPECT_EQ(p.Minute, 34);
  EXPECT_EQ(p.Second, 56);
  EXPECT_EQ(p.MSecond, 7);
}

// A timestamp is the day number times 86400000 plus the milliseconds since midnight: 738916 *
// 86400000 = 63842342400000, and 10:00 adds 36000000. A bare time therefore falls on day 0.
TEST(ZQBCalendar, TimeStamps) {
  EXPECT_EQ(DateToTimeStamp(738916, false), 63842342400000);
  EXPECT_EQ(DateToTimeStamp(738916, true), 63842342400000 + 86399999);
  EXPECT_EQ(TimeStampToDate(63842378400000), 738916);
  EXPECT_EQ(TimeStampToTime(63842378400000), 36000000);
  EXPECT_EQ(TimeToTimeStamp(5), 5);
  int64_t ts = -1;
  EXPECT_TRUE(EncodeTimeStampValue({2024, 1, 31, 10, 0, 0, 0}, ts, false));
  EXPECT_EQ(ts, 63842378400000);
  EXPECT_FALSE(EncodeTimeStampValue({2024, 2, 31, 10, 0, 0, 0}, ts, false));
  EXPECT_EQ(ts, 0);
  EXPECT_TRUE(EncodeTimeStampValue({2024, 2, 31, 10, 0, 0, 0}, ts, true));
  EXPECT_EQ(TimeStampToDate(ts), 738945);
  const TZQBTimeStampParts p = DecodeTimeStampValue(63842378400000 + 1);
  EXPECT_EQ(p.Year, 2024);
  EXPECT_EQ(p.Day, 31);
  EXPECT_EQ(p.Hour, 10);
  EXPECT_EQ(p.MSecond, 1);
}

// Subtype 2 selects months, 4 years and 6 both; 3 and 0 give zeros. With 4 the leftover months are
// dropped. Division truncates toward zero, so -14 splits into -1 and -2, both carrying the sign.
TEST(ZQBCalendar, YearMonthIntervals) {
  struct Case {
    int32_t interval, subtype;
    int64_t years, months;
  } cases[] = {{30, 2, 0, 30}, {30, 4, 2, 0},  {30, 6, 2, 6},  {-14, 6, -1, -2},
               {-14, 4, -1, 0}, {14, 3, 0, 0}, {14, 0, 0, 0}};
  for (const Case& c : cases) {
    const TZQBYearMonthParts p = DecodeYearMonthInterval(c.interval, c.subtype);
    EXPECT_EQ(p.Years, c.years) << c.interval << "/" << c.subtype;
    EXPECT_EQ(p.Months, c.months) << c.interval << "/" << c.subtype;
  }
  EXPECT_EQ(EncodeYearMonthInterval(1, 2), 14);
  EXPECT_EQ(EncodeYearMonthInterval(-1, -2), -14);
  // 178956971 * 12 = 2147483652, five more than INT32_MAX, and must give 0 rather than a wrapped
  // number.
  EXPECT_EQ(EncodeYearMonthInterval(178956971, 0), 0);  // beyond 32 bits
}

// The subtype is a mask: 128 days, 64 hours, 32 minutes, 16 seconds, 8 milliseconds. The largest
// selected unit absorbs everything above it, so 120 turns a day and an hour into 25 hours. What is
// smaller than the last unit is dropped, as 96 loses 1.001 seconds. A mask with a gap, such as 40
// (32 + 8), yields zeros.
TEST(ZQBCalendar, DayTimeIntervals) {
  const int64_t v = 90061001;  // 1 day 1:01:01.001
  struct Case {
    int32_t subtype;
    int64_t d, h, m, s, ms;
  } cases[] = {{248, 1, 1, 1, 1, 1},       {120, 0, 25, 1, 1, 1},  {8, 0, 0, 0, 0, 90061001},
               {128, 1, 0, 0, 0, 0},       {96, 0, 25, 1, 0, 0},   {24, 0, 0, 0, 90061, 1},
               {48, 0, 0, 1501, 1, 0},     {40, 0, 0, 0, 0, 0},    {0, 0, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    const TZQBDayTimeParts p = DecodeDayTimeInterval(v, c.subtype);
    EXPECT_EQ(p.Days, c.d) << c.subtype;
    EXPECT_EQ(p.Hours, c.h) << c.subtype;
    EXPECT_EQ(p.Minutes, c.m) << c.subtype;
    EXPECT_EQ(p.Seconds, c.s) << c.subtype;
    EXPECT_EQ(p.MSeconds, c.ms) << c.subtype;
  }
  const TZQBDayTimeParts n = DecodeDayTimeInterval(-90000, 48);
  EXPECT_EQ(n.Minutes, -1);
  EXPECT_EQ(n.Seconds, -30);
  EXPECT_EQ(EncodeDayTimeInterval(1, 1, 1, 1, 1), 90061001);
  EXPECT_EQ(EncodeDayTimeInterval(0, INT64_MAX, 0, 0, 0), 0);  // overflow
  int valid = 0;
  for (int32_t s = 0; s < 256; ++s) valid += IsDayTimeSubType(s) ? 1 : 0;
  // Five unit bits allow 5 + 4 + 3 + 2 + 1 = 15 unbroken runs; masks with gaps must not count.
  EXPECT_EQ(valid, 15);
}

}  // namespace
