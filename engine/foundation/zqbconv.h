// The engine's fixed text forms of numbers, Booleans, bytes, dates, times,
// timestamps and intervals, and their readers. Float and currency text always
// uses '.' as decimal separator: values are converted with the process
// locale's separator and the separator is swapped afterwards.
//
//   Date       'YYYY-MM-DD' (year padded to at least 4 digits; Date <= 0 gives '0000-00-00')
//   Time       'HH:MM', then ':SS' when seconds or milliseconds are not 0, then '.ZZZ'
//              when milliseconds are not 0; 12-hour form adds ' AM' / ' PM'
//   TimeStamp  date text, a space, time text
//   year-month 2 '14' (months), 4 '1' (years), 6 '1-02' (years, '-', two-digit months)
//   day-time   'D H:MM:SS.ZZZ' cut to the subtype's fields; the leading field carries
//              the sign and its whole count; minutes and seconds below it have 2 digits,
//              milliseconds 3, hours after days are not padded
//
// Readers (Try…, Is…) return false for malformed text and never raise, also
// for numbers beyond 64 bits or text such as '-', '.' or '1E' that passes the
// character scan; the date, time, timestamp and interval readers then set
// their out value to 0, TryTextToLargeInt too, the others leave it as it was.
// The strict StringTo… routines raise EZQBConvertError for any bad text.
// Everything is re-entrant; the two separator characters are atomics that
// every float and currency conversion refreshes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbtype.h"

// The platform's conversion error: text that is not a number of the kind asked for.
class EZQBConvertError : public EZQBBaseException {
 public:
  explicit EZQBConvertError(const std::u16string& Msg) : EZQBBaseException(Msg) {}
};

// The process locale's decimal separator, copied by RefreshDecimalSeparators.
extern std::atomic<char16_t> CurrencyDecimalSeparator;
extern std::atomic<char16_t> FloatDecimalSeparator;
void RefreshDecimalSeparators();

// ---- Numbers and Booleans -------------------------------------------------
std::u16string IntToString(int32_t Value);
std::u16string LargeIntToString(int64_t Value);
std::u16string ByteToHex(uint8_t Value);
// Eight upper-case digits, two's complement for negatives.
std::u16string IntegerToHex(int32_t Value);
std::u16string BytesToHex(const TZQBBytes& Bytes);
// False for an odd length or a pair that is not two hexadecimal digits.
bool TryHexToBytes(std::u16string_view Text, TZQBBytes& Bytes);

// Locale separator; currency: up to four decimals without trailing zeros;
// float: up to 15 significant digits, exponent form 'dE[-]n' for very large or
// small values, "NAN", "INF", "-INF".
std::u16string CurrencyToString(int64_t Value);
std::u16string FloatToString(double Value);

// Strict conversions (locale separator for currency and float): the whole
// text must be the number; EZQBConvertError otherwise. StringToBoolean takes
// "TRUE" / "FALSE" in any case, or an integer (0 is false).
bool StringToBoolean(std::u16string_view Text);
int32_t StringToInteger(std::u16string_view Text);
int64_t StringToLargeInt(std::u16string_view Text);
// More than four decimals are rounded half away from zero.
int64_t StringToCurrency(std::u16string_view Text);
double StringToFloat(std::u16string_view Text);

std::u16string BooleanToText(bool Value);
bool TryTextToBoolean(std::u16string_view Text, bool& Value);
std::u16string FloatToText(double Value);
// Trimmed; NAN, INF, +INF, -INF; else optional leading '-', digits, one '.',
// one 'E'/'e' and after it one sign.
bool TryTextToFloat(std::u16string_view Text, double& Value);
// Decimals > 0 pads the decimals with zeros to that count.
std::u16string CurrencyToText(int64_t Value, int32_t Decimals);
// Not trimmed; optional leading '-', digits and at most one '.'.
bool TryTextToCurrency(std::u16string_view Text, int64_t& Value);
// Optional '-' and at least one digit, nothing else, within 64 bits.
bool TryTextToLargeInt(std::u16string_view Text, int64_t& Value);
// '#' and a number; Char is its low 16 bits.
bool TryTextToCharCode(std::u16string_view Text, char16_t& Char);
// '512B', '1.50KB', 'MB', 'GB', 'TB' (powers of 1024, always two decimals
// after a '.', whatever the locale's separator is).
std::u16string FormatByteSize(int64_t Count);

// ---- Validity tests -------------------------------------------------------
bool IsIntegerText(std::u16string_view Text, bool AllowNegative);
bool IsLargeIntText(std::u16string_view Text);
bool IsCharCodeText(std::u16string_view Text);
bool IsFloatText(std::u16string_view Text);
bool IsDateText(std::u16string_view Text);
bool IsTimeText(std::u16string_view Text);
bool IsTimeStampText(std::u16string_view Text);
bool IsYearMonthIntervalText(std::u16string_view Text, int32_t SubType);
bool IsDayTimeIntervalText(std::u16string_view Text, int32_t SubType);

// ---- Dates, times, timestamps and intervals -------------------------------
std::u16string DateToText(int32_t Date);
bool TryTextToDate(std::u16string_view Text, int32_t& Date);
std::u16string TimeToText(int32_t Time, bool Use24Hour);
// 'H:M[:S[.Z]]' with an optional ' AM' / ' PM'; Z counts milliseconds.
bool TryTextToTime(std::u16string_view Text, int32_t& Time);
std::u16string TimeStampToText(int64_t TimeStamp, bool Use24Hour);
bool TryTextToTimeStamp(std::u16string_view Text, int64_t& TimeStamp);
std::u16string YearMonthIntervalToText(int32_t Months, int32_t SubType);
bool TryTextToYearMonthInterval(std::u16string_view Text, int32_t SubType, int32_t& Months);
std::u16string DayTimeIntervalToText(int64_t Milliseconds, int32_t SubType);
// Parts are not range-checked ('1:75' as hour to minute is 2:15); each part
// must fit in 32 bits; a negative leading part makes the others negative.
bool TryTextToDayTimeInterval(std::u16string_view Text, int32_t SubType, int64_t& Milliseconds);
