// SQL literal conversions and interval arithmetic of the engine component:
// thin adapters over the engine's own text forms (zqbconv.h) and date
// arithmetic (zqbdatetime.h). Reading failures raise EConvertError with
// the texts of README.md, SQL literals.
#include <cmath>

#include "engine/components/zqbcompengine.h"
#include "engine/components/zqbcomperror.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstring.h"
#include "engine/values/zqbdatetime.h"

namespace {

// Days and milliseconds of a platform date-time, and back.
int32_t DateOf(double Value) { return DateTimeToDateValue(Value); }
int32_t TimeOf(double Value) { return DateTimeToTimeValue(Value); }
// The stamp holds date and time in one 64-bit integer, where DateOf and TimeOf each keep one part
// in 32 bits. The interval methods below differ mainly in which of the three they choose, and that
// decides which part of the value survives.
int64_t StampOf(double Value) { return DateTimeToTimeStampValue(Value); }

}  // namespace

std::u16string TZQBEngine::QuotedSQLStr(const std::u16string& Value) const {
  return QuoteSQLString(Value);
}

// Only the date part reaches the text, so the time of day in Value is dropped.
std::u16string TZQBEngine::DateToSQLStr(double Value) const { return DateToText(DateOf(Value)); }

double TZQBEngine::SQLStrToDate(const std::u16string& Value) const {
  int32_t date = 0;
  // RaiseConvertError does not return, so the initial 0 can never pass for a date that was read.
  if (!TryTextToDate(Value, date)) RaiseConvertError(u"Invalid SQL-formatted date string");
  return DateValueToDateTime(date);
}

// The counterpart of DateToSQLStr: the date part of Value has no influence on the text.
std::u16string TZQBEngine::TimeToSQLStr(double Value, bool MilitaryTime) const {
  return TimeToText(TimeOf(Value), MilitaryTime);
}

double TZQBEngine::SQLStrToTime(const std::u16string& Value) const {
  int32_t time = 0;
  if (!TryTextToTime(Value, time)) RaiseConvertError(u"Invalid SQL-formatted time string");
  return TimeValueToDateTime(time);
}

std::u16string TZQBEngine::DateTimeToSQLStr(double Value, bool MilitaryTime) const {
  return TimeStampToText(StampOf(Value), MilitaryTime);
}

double TZQBEngine::SQLStrToDateTime(const std::u16string& Value) const {
  int64_t stamp = 0;
  // The stamp is read as one 64-bit value, so date and time are accepted or refused together.
  if (!TryTextToTimeStamp(Value, stamp)) RaiseConvertError(u"Invalid SQL date/time values");
  return TimeStampValueToDateTime(stamp);
}

// Without an interval type there is no subtype to format by, so the answer is empty text, and
// SQLStrToYearMonthInterval answers 0 in the same case. The arithmetic methods further down have
// no such exit and hand Type straight to the subtype mapping.
std::u16string TZQBEngine::YearMonthIntervalToSQLStr(int32_t Value,
                                                     TZQBYearMonthIntervalType Type) const {
  if (Type == ymUnknown) return u"";
  return YearMonthIntervalToText(Value, YearMonthIntervalSubType(Type));
}

int32_t TZQBEngine::SQLStrToYearMonthInterval(const std::u16string& Value,
                                              TZQBYearMonthIntervalType Type) const {
  // This exit comes before the text is looked at, so with ymUnknown even malformed text gives 0
  // instead of an exception.
  if (Type == ymUnknown) return 0;
  int32_t months = 0;
  if (!TryTextToYearMonthInterval(Value, YearMonthIntervalSubType(Type), months))
    RaiseConvertError(u"Invalid SQL-formatted year-month interval string");
  return months;
}

// The interval is a count of milliseconds and needs 64 bits: 30 days are 2,592,000,000 ms, more
// than an int32_t can hold.
std::u16string TZQBEngine::DayTimeIntervalToSQLStr(int64_t Value,
                                                   TZQBDayTimeIntervalType Type) const {
  if (Type == dtUnknown) return u"";
  return DayTimeIntervalToText(Value, DayTimeIntervalSubType(Type));
}

int64_t TZQBEngine::SQLStrToDayTimeInterval(const std::u16string& Value,
                                            TZQBDayTimeIntervalType Type) const {
  // As with year-month intervals, an unknown type gives 0 without reading Value, so a 0 can mean
  // either no type or an interval of zero length.
  if (Type == dtUnknown) return 0;
  int64_t ms = 0;
  if (!TryTextToDayTimeInterval(Value, DayTimeIntervalSubType(Type), ms))
    RaiseConvertError(u"Invalid SQL-formatted day-time interval string");
  return ms;
}

std::u16string TZQBEngine::BooleanToSQLStr(bool Value) const { return BooleanToText(Value); }

// Success and value are kept apart because false is itself a valid reading. Only a failed reading
// raises.
bool TZQBEngine::SQLStrToBoolean(const std::u16string& Value) const {
  bool result = false;
  if (!TryTextToBoolean(Value, result)) RaiseConvertError(u"Invalid SQL-formatted boolean string");
  return result;
}

std::u16string TZQBEngine::FloatToSQLStr(double Value) const { return FloatToText(Value); }

double TZQBEngine::SQLStrToFloat(const std::u16string& Value) const {
  double result = 0;
  if (!TryTextToFloat(Value, result)) RaiseConvertError(u"Invalid SQL-formatted float string");
  return result;
}

// Currency stays an integer in both directions and never passes through a double, so no binary
// rounding enters.
std::u16string TZQBEngine::CurrToSQLStr(int64_t Value, int32_t Scale) const {
  return CurrencyToText(Value, Scale);
}

int64_t TZQBEngine::SQLStrToCurr(const std::u16string& Value) const {
  int64_t result = 0;
  if (!TryTextToCurrency(Value, result)) RaiseConvertError(u"Invalid SQL-formatted currency string");
  return result;
}

std::u16string TZQBEngine::BinaryToSQLStr(const TZQBBytes& Value) const { return BytesToHex(Value); }

TZQBBytes TZQBEngine::SQLStrToBinary(const std::u16string& Value) const {
  TZQBBytes bytes;
  bool ok = false;
  try {
    // The reader can fail in two ways, by returning false or by throwing. Both end in the same
    // EConvertError, and bytes gathered before the failure are not handed out.
    ok = TryHexToBytes(Value, bytes);
  } catch (const std::exception&) {
    ok = false;  // a letter that is no hexadecimal digit
  }
  if (!ok) RaiseConvertError(u"Invalid SQL-formatted binary string");
  return bytes;
}

// Value is reduced to its date before the interval is added, so a time of day does not come back
// in the result. Use AddYearMonthToDateTime where it has to be kept.
double TZQBEngine::AddYearMonthToDate(double Value, int32_t Interval,
                                      TZQBYearMonthIntervalType Type) const {
  return DateValueToDateTime(
      AddYearMonthIntervalToDate(DateOf(Value), Interval, YearMonthIntervalSubType(Type)));
}
double TZQBEngine::AddYearMonthToDateTime(double Value, int32_t Interval,
                                          TZQBYearMonthIntervalType Type) const {
  // Working on the stamp instead of the date is what carries the time of day through.
  return TimeStampValueToDateTime(
      AddYearMonthIntervalToTimeStamp(StampOf(Value), Interval, YearMonthIntervalSubType(Type)));
}
// Interval is passed on with its sign unchanged. The direction comes from the engine function
// called, so callers should not negate it first.
double TZQBEngine::SubtractYearMonthFromDate(double Value, int32_t Interval,
                                             TZQBYearMonthIntervalType Type) const {
  return DateValueToDateTime(
      SubtractYearMonthIntervalFromDate(DateOf(Value), Interval, YearMonthIntervalSubType(Type)));
}
double TZQBEngine::SubtractYearMonthFromDateTime(double Value, int32_t Interval,
                                                 TZQBYearMonthIntervalType Type) const {
  return TimeStampValueToDateTime(SubtractYearMonthIntervalFromTimeStamp(
      StampOf(Value), Interval, YearMonthIntervalSubType(Type)));
}
// Only the time of day takes part: the date in Value is dropped before the addition and is not
// restored in the result.
double TZQBEngine::AddDayTimeToTime(double Value, int64_t Interval,
                                    TZQBDayTimeIntervalType Type) const {
  return TimeValueToDateTime(
      AddDayTimeIntervalToTime(TimeOf(Value), Interval, DayTimeIntervalSubType(Type)));
}
// The stamp includes the date, so an addition can run past midnight into another day, which
// AddDayTimeToTime has no date to show.
double TZQBEngine::AddDayTimeToDateTime(double Value, int64_t Interval,
                                        TZQBDayTimeIntervalType Type) const {
  return TimeStampValueToDateTime(
      AddDayTimeIntervalToTimeStamp(StampOf(Value), Interval, DayTimeIntervalSubType(Type)));
}
double TZQBEngine::SubtractDayTimeFromTime(double Value, int64_t Interval,
                                           TZQBDayTimeIntervalType Type) const {
  return TimeValueToDateTime(
      SubtractDayTimeIntervalFromTime(TimeOf(Value), Interval, DayTimeIntervalSubType(Type)));
}
// This is the subtraction to use when the result may fall on an earlier day, since the date is
// part of the stamp.
double TZQBEngine::SubtractDayTimeFromDateTime(double Value, int64_t Interval,
                                               TZQBDayTimeIntervalType Type) const {
  return TimeStampValueToDateTime(
      SubtractDayTimeIntervalFromTimeStamp(StampOf(Value), Interval, DayTimeIntervalSubType(Type)));
}
// The second value is taken from the first, so the order of the arguments decides the sign. Times
// of day are removed from both before the comparison.
int32_t TZQBEngine::SubtractDateFromDateAsYearMonth(double FirstValue, double SecondValue,
                                                    TZQBYearMonthIntervalType Type) const {
  return SubtractDatesAsYearMonthInterval(DateOf(FirstValue), DateOf(SecondValue),
                                          YearMonthIntervalSubType(Type));
}
// Whole dates are compared: 23:00 on one day and 01:00 on the next count as one day apart,
// although only two hours lie between them. SubtractDateTimeFromDateTimeAsDayTime sees the two
// hours.
int64_t TZQBEngine::SubtractDateFromDateAsDayTime(double FirstValue, double SecondValue,
                                                  TZQBDayTimeIntervalType Type) const {
  return SubtractDatesAsDayTimeInterval(DateOf(FirstValue), DateOf(SecondValue),
                                        DayTimeIntervalSubType(Type));
}
// Both dates are ignored, so times from different days are compared as if they belonged to the
// same one.
int64_t TZQBEngine::SubtractTimeFromTimeAsDayTime(double FirstValue, double SecondValue,
                                                  TZQBDayTimeIntervalType Type) const {
  return SubtractTimesAsDayTimeInterval(TimeOf(FirstValue), TimeOf(SecondValue),
                                        DayTimeIntervalSubType(Type));
}
int64_t TZQBEngine::SubtractDateTimeFromDateTimeAsDayTime(double FirstValue, double SecondValue,
                                                          TZQBDayTimeIntervalType Type) const {
  return SubtractTimeStampsAsDayTimeInterval(StampOf(FirstValue), StampOf(SecondValue),
                                             DayTimeIntervalSubType(Type));
}
