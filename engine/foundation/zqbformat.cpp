// Date, time and number format strings (see zqbformat.h). Parsing walks the
// format once, collecting runs of one format letter; reading walks the
// pattern and the text together; writing substitutes the pattern's markers
// in one pass, so inserted texts are never scanned again.
#include "engine/foundation/zqbformat.h"

#include <limits>

#include "engine/foundation/zqbcalendar.h"
#include "engine/foundation/zqbcharset.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "platform/zqbpltime.h"

namespace {

constexpr std::u16string_view kFormatErrorTemplate = u"Error in the format string %s (%s)";

// Above this many significant digits no component can be valid; stopping
// there keeps the accumulation inside 64 bits.
constexpr size_t kMaxComponentDigits = 9;

// The current local year (the two-digit year window moves with it).
int64_t CurrentLocalYear() { return zqbpl::ReadWallClock(false).Year; }

// Shared walk of ParseDateFormat and ParseTimeFormat. Components has room
// for MaxComponents runs.
template <size_t MaxComponents>
void ParseFormat(std::u16string_view FormatText, const TZQBCharSet& Letters,
                 std::u16string_view TooManyDetail, std::array<std::u16string, MaxComponents>& Components,
                 std::u16string& Pattern, bool& HasSeparators) {
  for (std::u16string& c : Components) c.clear();
  Pattern.clear();
  HasSeparators = false;
  std::u16string run;
  size_t index = 0;  // 0-based component index
  auto closeRun = [&]() {
    if (index >= MaxComponents) RaiseFormatError(FormatText, TooManyDetail);
    Components[index] = TableUpperCase(run);
    Pattern.push_back(u'%');
    Pattern.push_back(Components[index][0]);
    ++index;
    run.clear();
  };
  for (char16_t c : FormatText) {
    if (Letters.CharInSet(c)) {
      if (!run.empty() && c != run.back()) closeRun();
      run.push_back(c);
    } else {
      if (!run.empty()) closeRun();
      Pattern.push_back(c);
      HasSeparators = true;
    }
  }
  if (!run.empty()) closeRun();
}

// A check looks at the component's first letter and length only (a run
// holds one letter); a component of another letter is accepted.
void CheckDateComponent(std::u16string_view FormatText, const std::u16string& Component,
                        bool AllowEmpty) {
  if (Component.empty()) {
    if (!AllowEmpty)
      RaiseFormatError(FormatText, u"Missing year (y), month (m), or day (d) component");
    return;
  }
  const size_t n = Component.size();
  switch (Component[0]) {
    case u'Y':
      if (n < 2 || n > 4) RaiseFormatError(FormatText, u"Invalid year (y) component");
      break;
    case u'M':
      if (n > 2) RaiseFormatError(FormatText, u"Invalid month (m) component");
      break;
    case u'D':
      if (n > 2) RaiseFormatError(FormatText, u"Invalid day (d) component");
      break;
    default:
      break;
  }
}

void CheckTimeComponent(std::u16string_view FormatText, const std::u16string& Component,
                        bool AllowEmpty) {
  if (Component.empty()) {
    if (!AllowEmpty) RaiseFormatError(FormatText, u"Missing hour (h) or minute (m) component");
    return;
  }
  const size_t n = Component.size();
  switch (Component[0]) {
    case u'H':
      if (n > 2) RaiseFormatError(FormatText, u"Invalid hour (h) component");
      break;
    case u'M':
      if (n > 2) RaiseFormatError(FormatText, u"Invalid minute (m) component");
      break;
    case u'S':
      if (n > 2) RaiseFormatError(FormatText, u"Invalid second (s) component");
      break;
    case u'Z':
      if (n != 1 && n != 3) RaiseFormatError(FormatText, u"Invalid millisecond (z) component");
      break;
    case u'N':
      if (n != 1) RaiseFormatError(FormatText, u"Invalid 12-hour (a) component");
      break;
    default:
      break;
  }
}

// Collects the digits of one component at Index (0-based) of Text: greedily
// with separators, else at most Width digits. False when there are none or
// too many to be any valid component.
bool ReadNumber(std::u16string_view Text, size_t& Index, bool HasSeparators, size_t Width,
                int64_t& Number) {
  std::u16string digits;
  while (Index < Text.size() && IsDigitChar(Text[Index]) &&
         (HasSeparators || digits.size() < Width)) {
    digits.push_back(Text[Index]);
    ++Index;
  }
  digits = TrimLeadingZeros(digits);
  if (digits.empty() || digits.size() > kMaxComponentDigits) return false;
  Number = 0;
  for (char16_t d : digits) Number = Number * 10 + (d - u'0');
  return true;
}

// The year of a two-digit number in the 100-year window that starts 50
// years before the current year.
int64_t WindowedYear(int64_t Number) {
  const int64_t window = CurrentLocalYear() - 50;
  int64_t year = (window / 100) * 100 + Number;
  if (year < window) year += 100;
  return year;
}

std::u16string PlainNumber(int64_t Value) { return LargeIntToString(Value); }

std::u16string PaddedNumber(int64_t Value, int32_t Width) {
  return PadWithZeros(LargeIntToString(Value), Width);
}

// Replaces each "%L" marker of Pattern by Replace(L); a marker for which
// Replace answers false stays as it is.
template <typename Replacer>
std::u16string SubstituteMarkers(const std::u16string& Pattern, Replacer Replace) {
  std::u16string result;
  result.reserve(Pattern.size() + 8);
  for (size_t i = 0; i < Pattern.size(); ++i) {
    if (Pattern[i] == u'%' && i + 1 < Pattern.size()) {
      std::u16string text;
      if (Replace(Pattern[i + 1], text)) {
        result.append(text);
        ++i;
        continue;
      }
    }
    result.push_back(Pattern[i]);
  }
  return result;
}

// Replaces each "%L" marker of Pattern by the text of the first component
// starting with L for which TextOf(Component, Text) gives one.
template <typename TComponents, typename TTextOf>
std::u16string SubstituteComponents(const std::u16string& Pattern, const TComponents& Components,
                                    TTextOf TextOf) {
  return SubstituteMarkers(Pattern, [&](char16_t Letter, std::u16string& Text) {
    for (const std::u16string& c : Components) {
      if (c.empty() || c[0] != Letter) continue;
      if (TextOf(c, Text)) return true;
    }
    return false;
  });
}

// Matches Text against Pattern: a literal character must stand as it is, a
// marker hands its component (the next one in order) to Read(Component,
// Index), which reads it from Text at Index. False on a literal that differs,
// a marker without a component or a component Read refuses.
template <typename TComponents, typename Reader>
bool ReadFormattedText(std::u16string_view Text, const std::u16string& Pattern,
                       const TComponents& Components, Reader Read) {
  size_t p = 0, t = 0, component = 0;
  while (p < Pattern.size() && t < Text.size()) {
    if (Pattern[p] != u'%') {
      if (Pattern[p] != Text[t]) return false;
      ++p;
      ++t;
      continue;
    }
    if (component >= Components.size()) return false;
    if (!Read(Components[component], t)) return false;
    p += 2;
    ++component;
  }
  return true;
}

}  // namespace

void RaiseFormatError(std::u16string_view FormatText, std::u16string_view Detail) {
  throw EZQBException(FormatStringErrorCode,
                      FormatMessageText(kFormatErrorTemplate, {FormatText, Detail}));
}

// ---- Parsing ----------------------------------------------------------------

void ParseDateFormat(TZQBDateFormat& DateFormat, std::u16string_view FormatText) {
  ParseFormat(FormatText, DateFormatChars(), u"Too many date components", DateFormat.Components,
              DateFormat.Pattern, DateFormat.HasSeparators);
  for (const std::u16string& c : DateFormat.Components) CheckDateComponent(FormatText, c, false);
}

void ParseTimeFormat(TZQBTimeFormat& TimeFormat, std::u16string_view FormatText,
                     std::u16string_view AMText, std::u16string_view PMText) {
  TimeFormat.AMText = AMText;
  TimeFormat.PMText = PMText;
  ParseFormat(FormatText, TimeFormatChars(), u"Too many time components", TimeFormat.Components,
              TimeFormat.Pattern, TimeFormat.HasSeparators);
  for (size_t i = 0; i < TimeFormat.Components.size(); ++i)
    CheckTimeComponent(FormatText, TimeFormat.Components[i], i >= 2);
}

// ---- Reading ----------------------------------------------------------------

bool TryFormattedTextToDate(std::u16string_view Text, const TZQBDateFormat& DateFormat,
                            int32_t& Date) {
  Date = 0;
  int64_t year = 0, month = 0, day = 0;
  auto read = [&](const std::u16string& c, size_t& t) {
    int64_t number = 0;
    if (!ReadNumber(Text, t, DateFormat.HasSeparators, c.size(), number)) return false;
    if (c == u"YYYY")
      year = number;
    else if (c == u"YY")
      year = WindowedYear(number);
    else if (c == u"MM" || c == u"M")
      month = number;
    else if (c == u"DD" || c == u"D")
      day = number;
    return true;
  };
  if (!ReadFormattedText(Text, DateFormat.Pattern, DateFormat.Components, read)) return false;
  return EncodeDateValue(year, month, day, Date, false);
}

bool TryFormattedTextToTime(std::u16string_view Text, const TZQBTimeFormat& TimeFormat,
                            int32_t& Time) {
  Time = 0;
  int64_t hour = 0, minute = 0, second = 0, msecond = 0;
  auto read = [&](const std::u16string& c, size_t& t) {
    if (c == u"N") {
      const size_t start = t;
      while (t < Text.size() && AMPMChars().CharInSet(Text[t])) ++t;
      const std::u16string_view ampm = Text.substr(start, t - start);
      if (EqualsIgnoreCase(ampm, TimeFormat.AMText)) {
        if (hour == 12) hour = 0;
      } else if (EqualsIgnoreCase(ampm, TimeFormat.PMText)) {
        if (hour < 12) hour += 12;
      } else {
        return false;
      }
      return true;
    }
    int64_t number = 0;
    if (!ReadNumber(Text, t, TimeFormat.HasSeparators, c.size(), number)) return false;
    if (c == u"HH" || c == u"H")
      hour = number;
    else if (c == u"MM" || c == u"M")
      minute = number;
    else if (c == u"SS" || c == u"S")
      second = number;
    else if (c == u"ZZZ" || c == u"Z")
      msecond = number;
    return true;
  };
  if (!ReadFormattedText(Text, TimeFormat.Pattern, TimeFormat.Components, read)) return false;
  return EncodeTimeValue(hour, minute, second, msecond, Time);
}

bool TryFormattedTextToTimeStamp(std::u16string_view Text, const TZQBDateFormat& DateFormat,
                                 const TZQBTimeFormat& TimeFormat, int64_t& TimeStamp) {
  TimeStamp = 0;
  const size_t space = Text.find(u' ');
  if (space == std::u16string_view::npos) return false;
  int32_t date = 0, time = 0;
  if (!TryFormattedTextToDate(Text.substr(0, space), DateFormat, date)) return false;
  if (!TryFormattedTextToTime(Text.substr(space + 1), TimeFormat, time)) return false;
  TimeStamp = DateToTimeStamp(date, false) + time;
  return true;
}

// ---- Writing ----------------------------------------------------------------

std::u16string DateToFormattedText(int32_t Date, const TZQBDateFormat& DateFormat) {
  const TZQBDateParts parts = DecodeDateValue(Date);
  // The first component of a marker's letter that has a text form gives it.
  auto textOf = [&](const std::u16string& c, std::u16string& Text) {
    if (c == u"YYYY") {
      Text = PlainNumber(parts.Year);
    } else if (c == u"YY") {
      Text = RightString(PaddedNumber(parts.Year, 2), 2);
    } else if (c == u"MM") {
      Text = PaddedNumber(parts.Month, 2);
    } else if (c == u"M") {
      Text = PlainNumber(parts.Month);
    } else if (c == u"DD") {
      Text = PaddedNumber(parts.Day, 2);
    } else if (c == u"D") {
      Text = PlainNumber(parts.Day);
    } else {
      return false;
    }
    return true;
  };
  return SubstituteComponents(DateFormat.Pattern, DateFormat.Components, textOf);
}

std::u16string TimeToFormattedText(int32_t Time, const TZQBTimeFormat& TimeFormat) {
  const TZQBTimeParts parts = DecodeTimeValue(Time);
  bool twelveHour = false;
  for (const std::u16string& c : TimeFormat.Components)
    if (c == u"N") twelveHour = true;
  int64_t hour = parts.Hour;
  const bool pm = hour >= 12;
  if (twelveHour) {
    if (hour == 0)
      hour = 12;
    else if (hour > 12)
      hour -= 12;
  }
  auto textOf = [&](const std::u16string& c, std::u16string& Text) {
    if (c == u"HH") {
      Text = PaddedNumber(hour, 2);
    } else if (c == u"H") {
      Text = PlainNumber(hour);
    } else if (c == u"MM") {
      Text = PaddedNumber(parts.Minute, 2);
    } else if (c == u"M") {
      Text = PlainNumber(parts.Minute);
    } else if (c == u"SS") {
      Text = PaddedNumber(parts.Second, 2);
    } else if (c == u"S") {
      Text = PlainNumber(parts.Second);
    } else if (c == u"ZZZ") {
      Text = PaddedNumber(parts.MSecond, 3);
    } else if (c == u"Z") {
      Text = PlainNumber(parts.MSecond);
    } else if (c == u"N") {
      Text = pm ? TimeFormat.PMText : TimeFormat.AMText;
    } else {
      return false;
    }
    return true;
  };
  return SubstituteComponents(TimeFormat.Pattern, TimeFormat.Components, textOf);
}

std::u16string TimeStampToFormattedText(int64_t TimeStamp, const TZQBDateFormat& DateFormat,
                                        const TZQBTimeFormat& TimeFormat) {
  std::u16string result = DateToFormattedText(TimeStampToDate(TimeStamp), DateFormat);
  result.push_back(u' ');
  result.append(TimeToFormattedText(TimeStampToTime(TimeStamp), TimeFormat));
  return result;
}

// ---- Numbers and Booleans ---------------------------------------------------

bool TryFormattedTextToFloat(std::u16string_view Text, char16_t DecimalChar, double& Value) {
  RefreshDecimalSeparators();
  std::u16string text = TrimBlanks(Text);
  const char16_t separator = FloatDecimalSeparator.load();
  for (char16_t& c : text)
    if (c == DecimalChar) c = separator;
  if (EqualsIgnoreCase(text, u"NAN")) {
    Value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (EqualsIgnoreCase(text, u"INF") || EqualsIgnoreCase(text, u"+INF")) {
    Value = std::numeric_limits<double>::infinity();
    return true;
  }
  if (EqualsIgnoreCase(text, u"-INF")) {
    Value = -std::numeric_limits<double>::infinity();
    return true;
  }
  try {
    Value = StringToFloat(text);
    return true;
  } catch (const EZQBConvertError&) {
    return false;
  }
}

bool TryFormattedTextToCurrency(std::u16string_view Text, char16_t DecimalChar, int64_t& Value) {
  RefreshDecimalSeparators();
  std::u16string text(Text);
  const char16_t separator = CurrencyDecimalSeparator.load();
  for (char16_t& c : text)
    if (c == DecimalChar) c = separator;
  try {
    Value = StringToCurrency(text);
    return true;
  } catch (const EZQBConvertError&) {
    Value = 0;
    return false;
  }
}

bool TryFormattedTextToBoolean(std::u16string_view Text, std::u16string_view TrueText,
                               std::u16string_view FalseText, bool& Value) {
  if (EqualsIgnoreCase(Text, TrueText)) {
    Value = true;
    return true;
  }
  if (EqualsIgnoreCase(Text, FalseText)) {
    Value = false;
    return true;
  }
  return false;
}

std::u16string FloatToFormattedText(double Value, char16_t DecimalChar) {
  std::u16string text = FloatToString(Value);
  const char16_t separator = FloatDecimalSeparator.load();
  for (char16_t& c : text)
    if (c == separator) c = DecimalChar;
  return text;
}

std::u16string CurrencyToFormattedText(int64_t Value, char16_t DecimalChar) {
  std::u16string text = CurrencyToString(Value);
  const char16_t separator = CurrencyDecimalSeparator.load();
  for (char16_t& c : text)
    if (c == separator) c = DecimalChar;
  return text;
}

std::u16string BooleanToFormattedText(bool Value, std::u16string_view TrueText,
                                      std::u16string_view FalseText) {
  return std::u16string(Value ? TrueText : FalseText);
}
