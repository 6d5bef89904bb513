// User-named format strings for dates and times, and numbers and Booleans
// with a caller-chosen decimal character and True/False texts. A format
// string is parsed once into a TZQBDateFormat or TZQBTimeFormat; a malformed
// format raises engine error 1400 "Error in the format string %s (%s)" with
// the format text and one detail. Readers (Try…) return false for text they
// cannot read and never raise; writers do not fail. Everything is re-entrant.
//
//   format        components        pattern        HasSeparators
//   'DD.MM.YYYY'  DD, MM, YYYY      '%D.%M.%Y'     true
//   'YYYYMMDD'    YYYY, MM, DD      '%Y%M%D'       false (digits read by length)
//   'hh:mm:ss n'  HH, MM, SS, N     '%H:%M:%S %N'  true  (M is minutes; N is AM/PM)
//
// Dates, times and timestamps are the engine's encodings (zqbcalendar.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int32_t FormatStringErrorCode = 1400;

struct TZQBDateFormat {
  // Date components in order of appearance, each a run of one format letter
  // upper-cased ('YYYY', 'YY', 'MM', 'M', 'DD', 'D'); empty when missing.
  std::array<std::u16string, 3> Components;
  // The format with each component replaced by '%' and its upper-case letter.
  std::u16string Pattern;
  // The format holds a character that is not a date format letter.
  bool HasSeparators = false;
};

struct TZQBTimeFormat {
  // 'HH', 'H', 'MM', 'M', 'SS', 'S', 'ZZZ', 'Z', 'N'; empty when missing.
  std::array<std::u16string, 5> Components;
  std::u16string Pattern;
  std::u16string AMText;
  std::u16string PMText;
  bool HasSeparators = false;
};

// Raises EZQBException 1400 for FormatText with Detail.
[[noreturn]] void RaiseFormatError(std::u16string_view FormatText, std::u16string_view Detail);

void ParseDateFormat(TZQBDateFormat& DateFormat, std::u16string_view FormatText);
void ParseTimeFormat(TZQBTimeFormat& TimeFormat, std::u16string_view FormatText,
                     std::u16string_view AMText, std::u16string_view PMText);

// The date, time and timestamp readers set their out value to 0 on failure.
bool TryFormattedTextToDate(std::u16string_view Text, const TZQBDateFormat& DateFormat,
                            int32_t& Date);
bool TryFormattedTextToTime(std::u16string_view Text, const TZQBTimeFormat& TimeFormat,
                            int32_t& Time);
// The text before the first space is the date, the text after it the time.
bool TryFormattedTextToTimeStamp(std::u16string_view Text, const TZQBDateFormat& DateFormat,
                                 const TZQBTimeFormat& TimeFormat, int64_t& TimeStamp);

std::u16string DateToFormattedText(int32_t Date, const TZQBDateFormat& DateFormat);
std::u16string TimeToFormattedText(int32_t Time, const TZQBTimeFormat& TimeFormat);
std::u16string TimeStampToFormattedText(int64_t TimeStamp, const TZQBDateFormat& DateFormat,
                                        const TZQBTimeFormat& TimeFormat);
// The same texts appended to Out.
void AppendDateFormattedText(std::u16string& Out, int32_t Date, const TZQBDateFormat& DateFormat);
void AppendTimeFormattedText(std::u16string& Out, int32_t Time, const TZQBTimeFormat& TimeFormat);
void AppendTimeStampFormattedText(std::u16string& Out, int64_t TimeStamp,
                                  const TZQBDateFormat& DateFormat,
                                  const TZQBTimeFormat& TimeFormat);

// Value is left as it was on failure.
bool TryFormattedTextToFloat(std::u16string_view Text, char16_t DecimalChar, double& Value);
// Value is 0 on failure. Currency is a signed count of ten-thousandths.
bool TryFormattedTextToCurrency(std::u16string_view Text, char16_t DecimalChar, int64_t& Value);
// Case and trailing spaces ignored; Value is left as it was on failure.
bool TryFormattedTextToBoolean(std::u16string_view Text, std::u16string_view TrueText,
                               std::u16string_view FalseText, bool& Value);

std::u16string FloatToFormattedText(double Value, char16_t DecimalChar);
std::u16string CurrencyToFormattedText(int64_t Value, char16_t DecimalChar);
void AppendCurrencyFormattedText(std::u16string& Out, int64_t Value, char16_t DecimalChar);
std::u16string BooleanToFormattedText(bool Value, std::u16string_view TrueText,
                                      std::u16string_view FalseText);
