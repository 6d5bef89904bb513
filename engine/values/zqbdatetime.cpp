// Date, time and interval arithmetic over the encodings of zqbcalendar.
// Field sets are normalised through day numbers, so a carry across many
// months or years costs no loop; fields far beyond any encodable value are
// limited (the result then fails to encode and gives 0). Sums of fields
// saturate instead of overflowing.
#include "engine/values/zqbdatetime.h"
#include "platform/zqbpltime.h"

#include <cmath>

namespace {

using Int128 = __int128;

// Far beyond every encodable year or day count, small enough that day-number
// arithmetic on it stays inside 64 bits.
constexpr int64_t kFieldLimit = 1000000000000000;  // 1e15

// C++ division truncates toward zero, which would make borrows wrong for negative fields. The
// quotient is lowered by one when there is a remainder and the signs differ: -1 / 1000 gives -1
// here, not 0.
Int128 FloorDiv(Int128 A, Int128 B) {
  Int128 q = A / B;
  if ((A % B != 0) && ((A < 0) != (B < 0))) --q;
  return q;
}

// With a positive B the result lies in 0 to B - 1, which makes it usable as a field value: -1
// modulo 1000 is 999.
Int128 FloorMod(Int128 A, Int128 B) { return A - FloorDiv(A, B) * B; }

int64_t Limit(Int128 Value, int64_t Bound) {
  if (Value > Bound) return Bound;
  if (Value < -Bound) return -Bound;
  return static_cast<int64_t>(Value);
}

int64_t SaturateToInt64(Int128 Value) {
  if (Value > INT64_MAX) return INT64_MAX;
  if (Value < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(Value);
}

int64_t AddField(int64_t A, int64_t B) { return SaturateToInt64(static_cast<Int128>(A) + B); }

int64_t SubtractField(int64_t A, int64_t B) {
  return SaturateToInt64(static_cast<Int128>(A) - B);
}

// Brings Month into 1..12 by moving whole years.
void MonthIntoRange(Int128& Year, Int128& Month) {
  // Works on a zero-based month so that division by 12 splits it cleanly. Month 14 becomes month 2
  // of the next year; month 0 has m0 = -1 and becomes month 12 of the year before.
  const Int128 m0 = Month - 1;
  Year += FloorDiv(m0, 12);
  Month = FloorMod(m0, 12) + 1;
}

// The calendar date Day - 1 days after the first of (Year, Month 1..12):
// borrows from earlier months for Day < 1, carries into later ones beyond the
// month's end.
TZQBDateParts ResolveDay(Int128 Year, Int128 Month, Int128 Day) {
  // Starts from day 1 of the month and adds the offset as a day count, so month lengths and leap
  // years need no handling here. Day 0 of March 2024 is one day before 1 March and resolves to 29
  // February.
  const int64_t first = DayNumberOfDate(Limit(Year, kFieldLimit), static_cast<int64_t>(Month), 1);
  return DateOfDayNumber(Limit(first + Day - 1, kFieldLimit * 366));
}

// Year and Month into range, then the day borrowed, clamped or carried. When
// ForceResolve is set, the day is carried even under ClampDay (a carry that
// came from the hour).
void NormalizeDate(Int128 Year, Int128 Month, Int128 Day, bool ClampDay, bool ForceResolve,
                   int64_t& OutYear, int64_t& OutMonth, int64_t& OutDay) {
  // The inputs are taken by value, so the outputs may be the same variables, as they are in
  // NormalizeDateParts. The month must be in range before GetMonthDays is asked for its length.
  MonthIntoRange(Year, Month);
  Year = Limit(Year, kFieldLimit);
  const int32_t last = GetMonthDays(static_cast<int64_t>(Year), static_cast<int64_t>(Month));
  // 31 January 2023 plus one month arrives as 31 February: with ClampDay it skips this branch and
  // ends as 28 February, without it the day is carried to 3 March. A day below 1 is borrowed in
  // either mode.
  if (Day < 1 || ForceResolve || (Day > last && !ClampDay)) {
    const TZQBDateParts p = ResolveDay(Year, Month, Day);
    OutYear = p.Year;
    OutMonth = p.Month;
    OutDay = p.Day;
    return;
  }
  OutYear = static_cast<int64_t>(Year);
  OutMonth = static_cast<int64_t>(Month);
  // Day is at least 1 here and passes the month's end only under ClampDay, so this line does the
  // clamping.
  OutDay = Day > last ? last : static_cast<int64_t>(Day);
}

// Carries milliseconds, seconds and minutes; returns the hour unbounded.
Int128 CarryTime(int64_t& Minute, int64_t& Second, int64_t& MSecond, int64_t Hour) {
  // Goes from the smallest field up, since each carry must be included before the next field is
  // split. With all fields 0 but MSecond -1, the result is 59 minutes, 59 seconds, 999
  // milliseconds and hour -1. The hour is returned wide because callers treat it differently.
  Int128 ms = MSecond;
  Int128 s = static_cast<Int128>(Second) + FloorDiv(ms, 1000);
  ms = FloorMod(ms, 1000);
  Int128 m = static_cast<Int128>(Minute) + FloorDiv(s, 60);
  s = FloorMod(s, 60);
  const Int128 h = static_cast<Int128>(Hour) + FloorDiv(m, 60);
  m = FloorMod(m, 60);
  Minute = static_cast<int64_t>(m);
  Second = static_cast<int64_t>(s);
  MSecond = static_cast<int64_t>(ms);
  return h;
}

// Finds the Monday that opens week 1 under the ISO 8601 rule, by which week 1 contains 4 January.
// 1 January 2025 is a Wednesday (3), so the next Monday is (8 - 3) % 7 = 5 days on; that is more
// than 3, so the Monday a week earlier, 30 December 2024, is taken.
int64_t FirstDayOfWeekYear(int64_t Year) {
  const int64_t jan1 = DayNumberOfDate(Year, 1, 1);
  const int64_t monday = jan1 + (8 - DayOfWeekOfDayNumber(jan1)) % 7;
  return monday > jan1 + 3 ? monday - 7 : monday;
}

bool IsSingleDayTimeField(int32_t SubType) {
  return SubType == 8 || SubType == 16 || SubType == 32 || SubType == 64 || SubType == 128;
}

// The one field of a single-field day-time subtype.
int64_t* SingleField(TZQBDayTimeParts& Parts, int32_t SubType) {
  // The pointer refers into Parts, so writing through it changes the caller's fields. Check
  // IsSingleDayTimeField first, because every subtype not listed falls through to Days.
  switch (SubType) {
    case 8: return &Parts.MSeconds;
    case 16: return &Parts.Seconds;
    case 32: return &Parts.Minutes;
    case 64: return &Parts.Hours;
    default: return &Parts.Days;
  }
}

int32_t ShiftDateByMonths(int32_t Date, int32_t Interval, int32_t SubType, bool Subtract) {
  TZQBDateParts p = DecodeDateValue(Date);
  const TZQBYearMonthParts i = DecodeYearMonthInterval(Interval, SubType);
  p.Year = Subtract ? p.Year - i.Years : p.Year + i.Years;
  p.Month = Subtract ? p.Month - i.Months : p.Month + i.Months;
  // ClampDay is set, so a month shift stays in the target month: 31 January 2024 plus one month
  // gives 29 February. This means adding and then subtracting the same interval need not return
  // the starting date.
  NormalizeDateParts(p, true);
  int32_t result = 0;
  EncodeDateValue(p.Year, p.Month, p.Day, result, true);
  return result;
}

int64_t ShiftTimeStampByMonths(int64_t TimeStamp, int32_t Interval, int32_t SubType,
                               bool Subtract) {
  TZQBTimeStampParts p = DecodeTimeStampValue(TimeStamp);
  const TZQBYearMonthParts i = DecodeYearMonthInterval(Interval, SubType);
  p.Year = Subtract ? p.Year - i.Years : p.Year + i.Years;
  p.Month = Subtract ? p.Month - i.Months : p.Month + i.Months;
  // Follows the same clamping rule as the date version, with the time of day going through the
  // normaliser alongside the date.
  NormalizeTimeStampParts(p, true);
  int64_t result = 0;
  EncodeTimeStampValue(p, result, true);
  return result;
}

// Both directions saturate at the 64-bit limits, so an extreme interval field cannot wrap round to
// the opposite sign.
int64_t Combine(int64_t A, int64_t B, bool Subtract) {
  return Subtract ? SubtractField(A, B) : AddField(A, B);
}

// The Days field of the interval is not used, since a time has no date to move. The hour may leave
// the range of one day after normalising and goes to EncodeTimeValue as it is.
int32_t ShiftTime(int32_t Time, int64_t Interval, int32_t SubType, bool Subtract) {
  TZQBTimeParts t = DecodeTimeValue(Time);
  const TZQBDayTimeParts i = DecodeDayTimeInterval(Interval, SubType);
  t.Hour = Combine(t.Hour, i.Hours, Subtract);
  t.Minute = Combine(t.Minute, i.Minutes, Subtract);
  t.Second = Combine(t.Second, i.Seconds, Subtract);
  t.MSecond = Combine(t.MSecond, i.MSeconds, Subtract);
  NormalizeTimeParts(t);
  int32_t result = 0;
  EncodeTimeValue(t.Hour, t.Minute, t.Second, t.MSecond, result);
  return result;
}

int64_t ShiftTimeStamp(int64_t TimeStamp, int64_t Interval, int32_t SubType, bool Subtract) {
  TZQBTimeStampParts p = DecodeTimeStampValue(TimeStamp);
  const TZQBDayTimeParts i = DecodeDayTimeInterval(Interval, SubType);
  p.Day = Combine(p.Day, i.Days, Subtract);
  p.Hour = Combine(p.Hour, i.Hours, Subtract);
  p.Minute = Combine(p.Minute, i.Minutes, Subtract);
  p.Second = Combine(p.Second, i.Seconds, Subtract);
  p.MSecond = Combine(p.MSecond, i.MSeconds, Subtract);
  // Here ClampDay is off, so extra days run on into the next month. Adding 45 minutes to 31
  // January 23:30 makes minute 75, then hour 24, then day 32, and ends at 1 February 00:15.
  NormalizeTimeStampParts(p, false);
  int64_t result = 0;
  EncodeTimeStampValue(p, result, false);
  return result;
}

// Decoding under SubType and encoding the fields again leaves just what the decoded fields can
// express; the difference routines use it to fit a raw millisecond count to the requested subtype.
int64_t TruncateDayTime(int64_t Interval, int32_t SubType) {
  return EncodeDayTimeInterval(DecodeDayTimeInterval(Interval, SubType));
}

int64_t ClockTimeStamp(bool UTC) {
  // The clock is read once, so all fields belong to the same moment. CurrentDate and CurrentTime
  // each take their own reading and can fall on different sides of midnight; use CurrentTimeStamp
  // when both parts must agree.
  const zqbpl::TPlClockFields clock = zqbpl::ReadWallClock(UTC);
  TZQBTimeStampParts p;
  p.Year = clock.Year;
  p.Month = clock.Month;
  p.Day = clock.Day;
  p.Hour = clock.Hour;
  p.Minute = clock.Minute;
  p.Second = clock.Second;
  p.MSecond = clock.MSecond;
  int64_t result = 0;
  EncodeTimeStampValue(p, result, false);
  return result;
}

}  // namespace

int32_t MonthsOfDate(int32_t Date) {
  const TZQBDateParts p = DecodeDateValue(Date);
  // Counts months on one continuous scale, so differences across years need no borrowing: March
  // 2024 is 2024 * 12 + 2 = 24290.
  return static_cast<int32_t>(p.Year * 12 + p.Month - 1);
}

void NormalizeDateParts(TZQBDateParts& Parts, bool ClampDay) {
  NormalizeDate(Parts.Year, Parts.Month, Parts.Day, ClampDay, false, Parts.Year, Parts.Month,
                Parts.Day);
}

void NormalizeTimeParts(TZQBTimeParts& Parts) {
  // There is no day to carry into, so the hour is left outside 0 to 23 where needed: 23 hours 90
  // minutes becomes 24 hours 30 minutes.
  Parts.Hour = SaturateToInt64(CarryTime(Parts.Minute, Parts.Second, Parts.MSecond, Parts.Hour));
}

void NormalizeTimeStampParts(TZQBTimeStampParts& Parts, bool ClampDay) {
  const Int128 hour = CarryTime(Parts.Minute, Parts.Second, Parts.MSecond, Parts.Hour);
  const Int128 day_carry = FloorDiv(hour, 24);
  Parts.Hour = static_cast<int64_t>(FloorMod(hour, 24));
  // A nonzero day carry forces the day to be resolved even under ClampDay. Otherwise 31 January
  // with hour 25 would be clamped back to 31 January instead of reaching 1 February.
  NormalizeDate(Parts.Year, Parts.Month, static_cast<Int128>(Parts.Day) + day_carry, ClampDay,
                day_carry != 0, Parts.Year, Parts.Month, Parts.Day);
}

int32_t AddYearMonthIntervalToDate(int32_t Date, int32_t Interval, int32_t SubType) {
  return ShiftDateByMonths(Date, Interval, SubType, false);
}

int32_t SubtractYearMonthIntervalFromDate(int32_t Date, int32_t Interval, int32_t SubType) {
  return ShiftDateByMonths(Date, Interval, SubType, true);
}

int64_t AddYearMonthIntervalToTimeStamp(int64_t TimeStamp, int32_t Interval, int32_t SubType) {
  return ShiftTimeStampByMonths(TimeStamp, Interval, SubType, false);
}

int64_t SubtractYearMonthIntervalFromTimeStamp(int64_t TimeStamp, int32_t Interval,
                                               int32_t SubType) {
  return ShiftTimeStampByMonths(TimeStamp, Interval, SubType, true);
}

int32_t AddDayTimeIntervalToTime(int32_t Time, int64_t Interval, int32_t SubType) {
  return ShiftTime(Time, Interval, SubType, false);
}

int32_t SubtractDayTimeIntervalFromTime(int32_t Time, int64_t Interval, int32_t SubType) {
  return ShiftTime(Time, Interval, SubType, true);
}

int64_t AddDayTimeIntervalToTimeStamp(int64_t TimeStamp, int64_t Interval, int32_t SubType) {
  return ShiftTimeStamp(TimeStamp, Interval, SubType, false);
}

int64_t SubtractDayTimeIntervalFromTimeStamp(int64_t TimeStamp, int64_t Interval,
                                             int32_t SubType) {
  return ShiftTimeStamp(TimeStamp, Interval, SubType, true);
}

int64_t SubtractDatesAsDayTimeInterval(int32_t Date1, int32_t Date2, int32_t SubType) {
  // Widened before subtracting, because the difference of two 32-bit day numbers can need 33 bits;
  // the millisecond product still fits 64 bits.
  const int64_t days = static_cast<int64_t>(Date1) - Date2;
  return TruncateDayTime(days * kMSecsPerDay, SubType);
}

int32_t SubtractDatesAsYearMonthInterval(int32_t Date1, int32_t Date2, int32_t SubType) {
  // Compares year and month only and ignores the day, so 1 February minus 31 January counts as one
  // month.
  const int64_t months = static_cast<int64_t>(MonthsOfDate(Date1)) - MonthsOfDate(Date2);
  const TZQBYearMonthParts p = DecodeYearMonthInterval(static_cast<int32_t>(months), SubType);
  return EncodeYearMonthInterval(p.Years, p.Months);
}

int64_t SubtractTimesAsDayTimeInterval(int32_t Time1, int32_t Time2, int32_t SubType) {
  return TruncateDayTime(static_cast<int64_t>(Time1) - Time2, SubType);
}

int64_t SubtractTimeStampsAsDayTimeInterval(int64_t TimeStamp1, int64_t TimeStamp2,
                                            int32_t SubType) {
  int64_t difference = 0;
  // A difference beyond 64 bits gives 0, which a caller cannot tell from two equal timestamps.
  if (__builtin_sub_overflow(TimeStamp1, TimeStamp2, &difference)) return 0;
  return TruncateDayTime(difference, SubType);
}

int32_t MultiplyYearMonthInterval(int64_t Factor, int32_t Interval, int32_t SubType) {
  TZQBYearMonthParts p = DecodeYearMonthInterval(Interval, SubType);
  // The factor applies to single-field intervals; a year-to-month interval is encoded again with
  // its fields unscaled. The builtin stores a wrapped product on overflow, so the routine must
  // return before that value is encoded.
  if (SubType == kIntervalMonth && __builtin_mul_overflow(p.Months, Factor, &p.Months)) return 0;
  if (SubType == kIntervalYear && __builtin_mul_overflow(p.Years, Factor, &p.Years)) return 0;
  return EncodeYearMonthInterval(p.Years, p.Months);
}

int64_t MultiplyDayTimeInterval(int64_t Factor, int64_t Interval, int32_t SubType) {
  TZQBDayTimeParts p = DecodeDayTimeInterval(Interval, SubType);
  if (IsSingleDayTimeField(SubType)) {
    int64_t* field = SingleField(p, SubType);
    // The product is written back through the pointer into p, which is what the final encode
    // reads. Intervals that span several fields skip this step.
    if (__builtin_mul_overflow(*field, Factor, field)) return 0;
  }
  return EncodeDayTimeInterval(p);
}

int32_t DivideYearMonthInterval(int64_t Divisor, int32_t Interval, int32_t SubType) {
  // Division by zero is answered with 0 rather than an error.
  if (Divisor == 0) return 0;
  TZQBYearMonthParts p = DecodeYearMonthInterval(Interval, SubType);
  // Fields come from a 32-bit interval, so no quotient overflows 64 bits.
  if (SubType == kIntervalMonth) p.Months /= Divisor;
  // Integer division drops the remainder: 5 years divided by 2 gives 2 years, and the odd year is
  // not turned into months.
  if (SubType == kIntervalYear) p.Years /= Divisor;
  return EncodeYearMonthInterval(p.Years, p.Months);
}

int64_t DivideDayTimeInterval(int64_t Divisor, int64_t Interval, int32_t SubType) {
  if (Divisor == 0) return 0;
  TZQBDayTimeParts p = DecodeDayTimeInterval(Interval, SubType);
  if (IsSingleDayTimeField(SubType)) {
    int64_t* field = SingleField(p, SubType);
    // This one quotient does not fit 64 bits, and computing it would be undefined behaviour.
    if (*field == INT64_MIN && Divisor == -1) return 0;
    *field /= Divisor;
  }
  return EncodeDayTimeInterval(p);
}

int32_t GetDayOfWeek(int32_t Date) {
  // The shift by one maps day numbers onto 1 to 7: day 7 gives 7, day 8 gives 1 again. Date 0
  // gives 0, since -1 % 7 is -1.
  return static_cast<int32_t>((static_cast<int64_t>(Date) - 1) % 7 + 1);
}

int32_t GetDayOfYear(int32_t Date) {
  const TZQBDateParts p = DecodeDateValue(Date);
  if (p.Year == 0) return 0;
  // Both operands are day numbers, so the added 1 makes 1 January day 1; 1 February is 31 days
  // later and gives 32.
  return static_cast<int32_t>(Date - DayNumberOfDate(p.Year, 1, 1) + 1);
}

int32_t GetLastDayOfMonth(int32_t Date) {
  const TZQBDateParts p = DecodeDateValue(Date);
  if (p.Year == 0) return 0;
  // The last day is found as the day before the next month's first, which settles leap years
  // without a table. December has to step to January of the next year so that month 13 is never
  // asked for.
  const int64_t next = p.Month == 12 ? DayNumberOfDate(p.Year + 1, 1, 1)
                                     : DayNumberOfDate(p.Year, p.Month + 1, 1);
  return static_cast<int32_t>(next - 1);
}

bool IsNthDayOfWeekInMonth(int32_t Date, int32_t Which, int32_t DayOfWeek) {
  const TZQBDateParts p = DecodeDateValue(Date);
  if (p.Year == 0 || GetDayOfWeek(Date) != DayOfWeek) return false;
  // Days 1 to 7 hold the first occurrence of each weekday, 8 to 14 the second, and so on: day 15
  // gives 14 / 7 + 1 = 3.
  if (Which >= 1 && Which <= 4) return (p.Day - 1) / 7 + 1 == Which;
  // Which 5 means the last occurrence, not strictly a fifth one: it holds when a week later lies
  // beyond the month. In a 30-day month day 24 qualifies, and it also counts as the fourth.
  if (Which == 5) return p.Day + 7 > GetMonthDays(p.Year, p.Month);
  return false;
}

int32_t GetFirstDayOfWeekYear(int32_t Year) {
  return static_cast<int32_t>(FirstDayOfWeekYear(Year));
}

int32_t GetWeekOfYear(int32_t Date) {
  const TZQBDateParts p = DecodeDateValue(Date);
  if (p.Year == 0) return 0;
  const int64_t next = FirstDayOfWeekYear(p.Year + 1);
  const int64_t current = FirstDayOfWeekYear(p.Year);
  // The days around New Year may belong to a neighbouring week year, so the next year's start is
  // tested first and the previous year's is the fallback. 31 December 2024 falls after the start
  // on 30 December, so n is 2 and the week is 1.
  const int64_t start =
      Date >= next ? next : (Date >= current ? current : FirstDayOfWeekYear(p.Year - 1));
  const int64_t n = Date - start + 1;
  return static_cast<int32_t>(n / 7 + (n % 7 != 0 ? 1 : 0));
}

void SetTimeMSecond(int32_t& Time, int32_t MSecond) {
  const TZQBTimeParts t = DecodeTimeValue(Time);
  EncodeTimeValue(t.Hour, t.Minute, t.Second, MSecond, Time);
}

int64_t SecondsBetweenTimeStamps(int64_t StartTimeStamp, int64_t EndTimeStamp) {
  // Subtracts in 128 bits, so timestamps at opposite extremes do not overflow. Part seconds are
  // dropped toward zero: 1999 ms gives 1 and -1999 ms gives -1.
  return static_cast<int64_t>((static_cast<Int128>(EndTimeStamp) - StartTimeStamp) / 1000);
}

int32_t CurrentDate(bool UTC) { return TimeStampToDate(ClockTimeStamp(UTC)); }

int32_t CurrentTime(bool UTC) { return TimeStampToTime(ClockTimeStamp(UTC)); }

int64_t CurrentTimeStamp(bool UTC) { return ClockTimeStamp(UTC); }

int32_t GetCurrentYear() { return static_cast<int32_t>(DecodeDateValue(CurrentDate(false)).Year); }

int64_t DateTimeToTimeStampValue(TZQBDateTime DateTime) {
  // Beyond this no engine date exists and the integer step would overflow.
  if (!std::isfinite(DateTime) || std::fabs(DateTime) > 1e9) return 0;
  // Splits toward zero, so -1.25 becomes day -1 and a fraction of 0.25, meaning 06:00 on the day
  // before the base date rather than 18:00 two days before it.
  const double whole = std::trunc(DateTime);
  const int64_t days = static_cast<int64_t>(whole) + kDateTimeDayOffset;
  // The fraction is the time of day, also for days before 1899-12-30.
  const int64_t ms = std::llround(std::fabs(DateTime - whole) * kMSecsPerDay);
  // A fraction close to 1 can round to a full day of milliseconds; adding it to the day count then
  // simply lands on the next midnight.
  return days * kMSecsPerDay + ms;
}

int32_t DateTimeToDateValue(TZQBDateTime DateTime) {
  return TimeStampToDate(DateTimeToTimeStampValue(DateTime));
}

int32_t DateTimeToTimeValue(TZQBDateTime DateTime) {
  return TimeStampToTime(DateTimeToTimeStampValue(DateTime));
}

TZQBDateTime TimeStampValueToDateTime(int64_t TimeStamp) {
  int32_t date = TimeStampToDate(TimeStamp);
  // A timestamp without a date takes the base day, so days becomes 0 and only the time of day is
  // left in the result.
  if (date == 0) date = kDateTimeDayOffset;
  const double days = static_cast<double>(static_cast<int64_t>(date) - kDateTimeDayOffset);
  const double fraction = static_cast<double>(TimeStampToTime(TimeStamp)) / kMSecsPerDay;
  // Mirrors the split in DateTimeToTimeStampValue: before the base date the fraction is
  // subtracted, so day -1 at 06:00 gives -1.25. Adding it would give -0.75, which reads back as
  // 18:00 on the base day.
  return days >= 0 ? days + fraction : days - fraction;
}

TZQBDateTime DateValueToDateTime(int32_t Date) {
  return static_cast<double>(static_cast<int64_t>(Date) - kDateTimeDayOffset);
}

TZQBDateTime TimeValueToDateTime(int32_t Time) {
  return static_cast<double>(Time) / kMSecsPerDay;
}
