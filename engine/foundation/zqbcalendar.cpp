// Calendar arithmetic: day numbers, millisecond counts and interval splitting.
// All intermediate sums are 64-bit (or checked), so no input overflows.
#include "engine/foundation/zqbcalendar.h"

namespace {

// 400 * 365 plus 97 leap days gives 146097, and this cycle repeats exactly. The two shorter ones,
// 100 * 365 + 24 and 4 * 365 + 1, do not always fit, which is why DateOfDayNumber corrects its
// quotients.
constexpr int64_t kDaysPer400Years = 146097;
constexpr int64_t kDaysPer100Years = 36524;
constexpr int64_t kDaysPer4Years = 1461;

// Rounds toward minus infinity, where C++ division truncates toward zero: FloorDiv(-1, 4) is -1,
// not 0. Years and day numbers below 1 depend on this. B must not be 0.
int64_t FloorDiv(int64_t A, int64_t B) {
  int64_t q = A / B;
  if ((A % B != 0) && ((A < 0) != (B < 0))) --q;
  return q;
}

// A Month of 1 or less gives 0 and one above 12 gives the whole year, so the table is never read
// outside its row. March of a leap year gives 31 + 29 = 60.
int64_t DaysBeforeMonth(int64_t Year, int64_t Month) {
  const int32_t* row = MonthDays[IsLeapYear(Year) ? 1 : 0];
  int64_t days = 0;
  for (int64_t m = 1; m < Month && m <= 12; ++m) days += row[m - 1];
  return days;
}

// Unit of the leading field of a day-time subtype, and the fields in order.
struct DayTimeField {
  int32_t Bit;
  int64_t Unit;
};
// The order matters twice: EncodeDayTimeInterval and DecodeDayTimeInterval pair these entries with
// their fields by index, and decoding needs the units to run from largest to smallest.
constexpr DayTimeField kDayTimeFields[5] = {{kIntervalDay, kMSecsPerDay},
                                            {kIntervalHour, kMSecsPerHour},
                                            {kIntervalMinute, kMSecsPerMinute},
                                            {kIntervalSecond, kMSecsPerSecond},
                                            {kIntervalMSecond, 1}};

}  // namespace

const int32_t MonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                  {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

bool IsLeapYear(int64_t Year) {
  return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0);
}

int32_t GetMonthDays(int64_t Year, int64_t Month) {
  if (Month < 1 || Month > 12) return 0;
  return MonthDays[IsLeapYear(Year) ? 1 : 0][Month - 1];
}

// Counts 365 days for each of the y full years before Year, adds their leap days, then the days
// within Year. For 2000-03-01, y is 1999: 729635 + 499 - 19 + 4 + 60 + 1 = 730180. Day is added
// unchecked, so Day 0 means the last day of the previous month.
int64_t DayNumberOfDate(int64_t Year, int64_t Month, int64_t Day) {
  const int64_t y = Year - 1;
  return y * 365 + FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400) +
         DaysBeforeMonth(Year, Month) + Day;
}

TZQBDateParts DateOfDayNumber(int64_t DayNumber) {
  // Shift whole 400-year cycles so that T starts at 0 or above; then split by
  // the 400-, 100- and 4-year cycles and the month table.
  int64_t t = DayNumber - 1;
  int64_t year = 1;
  // Flooring keeps the remainder in 0..146096 for negative input too. Day 0 has t = -1, so cycles
  // is -1 and t becomes 146096, which ends up as 31 December of year 0.
  const int64_t cycles = FloorDiv(t, kDaysPer400Years);
  year += cycles * 400;
  t -= cycles * kDaysPer400Years;
  int64_t c = t / kDaysPer100Years;
  // Only t = 146096 gives 4 here, because the fourth century has one day more than 36524. Day
  // 146097 then continues with year 301 and t = 36524 and ends as 0400-12-31.
  if (c == 4) c = 3;  // the last day of a leap century
  year += 100 * c;
  t -= kDaysPer100Years * c;
  const int64_t q = t / kDaysPer4Years;
  year += 4 * q;
  t %= kDaysPer4Years;
  int64_t n = t / 365;
  // A 4-year cycle holds 1461 days, so its last one, t = 1460, divides to 4. It belongs to the
  // fourth year, as day index 365.
  if (n == 4) n = 3;  // the last day of a leap year
  year += n;
  t -= 365 * n;
  const int32_t* row = MonthDays[IsLeapYear(year) ? 1 : 0];
  int64_t month = 1;
  while (month < 12 && t >= row[month - 1]) {
    t -= row[month - 1];
    ++month;
  }
  return TZQBDateParts{year, month, t + 1};
}

int32_t DayOfWeekOfDayNumber(int64_t DayNumber) {
  // Day 1 gives remainder 0 and so weekday 1. Day 0 gives -1, which is lifted to 6 and becomes 7,
  // the day before a Monday.
  const int64_t r = (DayNumber - 1) % 7;
  return static_cast<int32_t>((r < 0 ? r + 7 : r) + 1);
}

bool EncodeDateValue(int64_t Year, int64_t Month, int64_t Day, int32_t& Date, bool ClampDay) {
  Date = 0;
  if (Day < 1 || Month < 1 || Year < 1 || Year > kMaxYear || Month > 12) return false;
  // Month is already known to be 1..12, so last is never the 0 that GetMonthDays returns for a bad
  // month. With ClampDay, 30 February 2023 becomes the 28th.
  const int32_t last = GetMonthDays(Year, Month);
  if (Day > last) {
    if (!ClampDay) return false;
    Day = last;
  }
  Date = static_cast<int32_t>(DayNumberOfDate(Year, Month, Day));
  return true;
}

TZQBDateParts DecodeDateValue(int32_t Date) {
  if (Date <= 0) return TZQBDateParts{};
  // Compares whole 400-year cycles: kMaxDateValue / 146097 is exactly 250, and 250 * 400 equals
  // kMaxYear, so the greatest date itself passes unchanged.
  if ((Date / kDaysPer400Years) * 400 > kMaxYear) Date = kMaxDateValue;
  return DateOfDayNumber(Date);
}

bool EncodeTimeValue(int64_t Hour, int64_t Minute, int64_t Second, int64_t MSecond,
                     int32_t& Time) {
  Time = 0;
  if (Hour < 0 || Hour >= 24 || Minute < 0 || Minute >= 60 || Second < 0 || Second >= 60 ||
      MSecond < 0 || MSecond >= 1000)
    return false;
  Time = static_cast<int32_t>(Hour * kMSecsPerHour + Minute * kMSecsPerMinute +
                              Second * kMSecsPerSecond + MSecond);
  return true;
}

TZQBTimeParts DecodeTimeValue(int32_t Time) {
  // The operators group from the left. For 45296789 the results are 12, then 754 % 60 = 34, then
  // 56789 / 1000 = 56, then 789.
  return TZQBTimeParts{Time / kMSecsPerHour, Time / kMSecsPerMinute % 60,
                       Time % kMSecsPerMinute / kMSecsPerSecond, Time % kMSecsPerSecond};
}

bool EncodeTimeStampValue(const TZQBTimeStampParts& Parts, int64_t& TimeStamp, bool ClampDay) {
  TimeStamp = 0;
  int32_t date = 0;
  int32_t time = 0;
  if (!EncodeDateValue(Parts.Year, Parts.Month, Parts.Day, date, ClampDay)) return false;
  if (!EncodeTimeValue(Parts.Hour, Parts.Minute, Parts.Second, Parts.MSecond, time)) return false;
  // kMSecsPerDay is 64-bit, so the product is widened before it is formed.
  TimeStamp = date * kMSecsPerDay + time;
  return true;
}

TZQBTimeStampParts DecodeTimeStampValue(int64_t TimeStamp) {
  const TZQBDateParts d = DecodeDateValue(TimeStampToDate(TimeStamp));
  const TZQBTimeParts t = DecodeTimeValue(TimeStampToTime(TimeStamp));
  return TZQBTimeStampParts{d.Year, d.Month, d.Day, t.Hour, t.Minute, t.Second, t.MSecond};
}

int64_t DateToTimeStamp(int32_t Date, bool EndOfDay) {
  // The start of the next day less one millisecond: Date 1 gives 172799999. Date is widened before
  // the addition so that the greatest int32 does not overflow.
  if (EndOfDay) return (static_cast<int64_t>(Date) + 1) * kMSecsPerDay - 1;
  return Date * kMSecsPerDay;
}

// Day numbers beyond 32 bits cannot come from a valid timestamp; they are cut
// to the low 32 bits (defined in C++20) rather than overflowing.
int32_t TimeStampToDate(int64_t TimeStamp) {
  return static_cast<int32_t>(TimeStamp / kMSecsPerDay);
}

int32_t TimeStampToTime(int64_t TimeStamp) {
  return static_cast<int32_t>(TimeStamp % kMSecsPerDay);
}

int64_t TimeToTimeStamp(int32_t Time) { return Time; }

bool IsYearMonthSubType(int32_t SubType) {
  return SubType == 2 || SubType == 4 || SubType == 6;
}

bool IsDayTimeSubType(int32_t SubType) {
  // These are the fifteen unbroken runs of the five field bits. A value such as 80 (64 + 16) is
  // refused because it skips the minute bit 32.
  switch (SubType) {
    case 8: case 16: case 24: case 32: case 48: case 56: case 64: case 96:
    case 112: case 120: case 128: case 192: case 224: case 240: case 248:
      return true;
    default:
      return false;
  }
}

int32_t EncodeYearMonthInterval(int64_t Years, int64_t Months) {
  int64_t v = 0;
  if (__builtin_mul_overflow(Years, int64_t{12}, &v) || __builtin_add_overflow(v, Months, &v) ||
      v < INT32_MIN || v > INT32_MAX)
    return 0;
  return static_cast<int32_t>(v);
}

TZQBYearMonthParts DecodeYearMonthInterval(int32_t Interval, int32_t SubType) {
  switch (SubType) {
    case 2:
      return TZQBYearMonthParts{0, Interval};
    case 4:
      // The months beyond whole years are dropped: 29 gives 2 years here, while subtype 6 gives 2
      // and 5, and -29 gives -2 and -5.
      return TZQBYearMonthParts{Interval / 12, 0};
    case 6:
      return TZQBYearMonthParts{Interval / 12, Interval % 12};
    default:
      return TZQBYearMonthParts{};
  }
}

int64_t EncodeDayTimeInterval(int64_t Days, int64_t Hours, int64_t Minutes, int64_t Seconds,
                              int64_t MSeconds) {
  const int64_t fields[5] = {Days, Hours, Minutes, Seconds, MSeconds};
  int64_t total = 0;
  for (int i = 0; i < 5; ++i) {
    int64_t part = 0;
    // Each partial sum is checked, so an overflow on the way gives 0 even if a later field of
    // opposite sign would bring the total back into range.
    if (__builtin_mul_overflow(fields[i], kDayTimeFields[i].Unit, &part) ||
        __builtin_add_overflow(total, part, &total))
      return 0;
  }
  return total;
}

int64_t EncodeDayTimeInterval(const TZQBDayTimeParts& Parts) {
  return EncodeDayTimeInterval(Parts.Days, Parts.Hours, Parts.Minutes, Parts.Seconds,
                               Parts.MSeconds);
}

TZQBDayTimeParts DecodeDayTimeInterval(int64_t Interval, int32_t SubType) {
  TZQBDayTimeParts parts;
  if (!IsDayTimeSubType(SubType)) return parts;
  int64_t* out[5] = {&parts.Days, &parts.Hours, &parts.Minutes, &parts.Seconds, &parts.MSeconds};
  // The leading field takes the whole quotient; each lower one the remainder
  // left by the field above it, divided by its own unit.
  int64_t rest = Interval;
  // With subtype 96 (hour to minute), 90061001 gives 25 hours, leaving 61001, then 1 minute. The
  // last 1001 milliseconds are dropped because no lower field is selected.
  for (int i = 0; i < 5; ++i) {
    if ((SubType & kDayTimeFields[i].Bit) == 0) continue;
    *out[i] = rest / kDayTimeFields[i].Unit;
    rest = rest % kDayTimeFields[i].Unit;
  }
  return parts;
}
