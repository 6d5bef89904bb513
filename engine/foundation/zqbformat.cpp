// Date, time and number format strings (see zqbformat.h). Parsing walks the
// format once, collecting runs of one format letter; reading walks the
// pattern and the text together; writing substitutes the pattern's markers
// in one pass, so inserted texts are never scanned again.
#include "engine/foundation/zqbformat.h"

#include <iterator>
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
  size_t count = 0;        // digits taken
  size_t significant = 0;  // digits after the leading zeros
  int64_t value = 0;
  while (Index < Text.size() && IsDigitChar(Text[Index]) && (HasSeparators || count < Width)) {
    const char16_t d = Text[Index];
    ++Index;
    ++count;
    if (significant == 0 && d == u'0') continue;
    if (++significant <= kMaxComponentDigits) value = value * 10 + (d - u'0');
  }
  if (count == 0 || significant > kMaxComponentDigits) return false;
  Number = value;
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

std::u16string PaddedNumber(int64_t Value, int32_t Width) {
  return PadWithZeros(LargeIntToString(Value), Width);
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
// The Append forms write into the caller's text, which keeps its capacity from
// value to value: no text is made per component. Numbers of zero and above
// are written digit by digit; a negative one (no decoded date or time part
// is) takes the general path, so the text is the same either way.

namespace {

// Value in decimal, at least Width digits (leading zeros): the text of
// PadWithZeros(LargeIntToString(Value), Width).
void AppendNumber(std::u16string& Out, int64_t Value, int32_t Width) {
  if (Value < 0) {
    Out.append(PadWithZeros(LargeIntToString(Value), Width));
    return;
  }
  char16_t digits[24];
  int32_t n = 0;
  uint64_t v = uint64_t(Value);
  do {
    digits[n++] = char16_t(u'0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int32_t i = n; i < Width; ++i) Out.push_back(u'0');
  while (n > 0) Out.push_back(digits[--n]);
}

// Writes Pattern with each "%L" marker replaced through Write(Component),
// tried on the components starting with L in order until one writes; a
// marker none writes for stays as it is.
template <typename TComponents, typename TWriter>
void AppendComponents(std::u16string& Out, const std::u16string& Pattern,
                      const TComponents& Components, TWriter Write) {
  const size_t size = Pattern.size();
  for (size_t i = 0; i < size; ++i) {
    const char16_t c = Pattern[i];
    if (c == u'%' && i + 1 < size) {
      const char16_t letter = Pattern[i + 1];
      bool written = false;
      for (const std::u16string& component : Components) {
        if (component.empty() || component[0] != letter) continue;
        if (Write(component)) {
          written = true;
          break;
        }
      }
      if (written) {
        ++i;
        continue;
      }
    }
    Out.push_back(c);
  }
}

}  // namespace

void AppendDateFormattedText(std::u16string& Out, int32_t Date, const TZQBDateFormat& DateFormat) {
  const TZQBDateParts parts = DecodeDateValue(Date);
  // The first component of a marker's letter that has a text form gives it.
  AppendComponents(Out, DateFormat.Pattern, DateFormat.Components, [&](const std::u16string& c) {
    const size_t n = c.size();
    switch (c[0]) {
      case u'Y':
        if (n == 4) {
          AppendNumber(Out, parts.Year, 1);
        } else if (n == 2) {
          if (parts.Year >= 0)
            AppendNumber(Out, parts.Year % 100, 2);
          else
            Out.append(RightString(PaddedNumber(parts.Year, 2), 2));
        } else {
          return false;
        }
        return true;
      case u'M':
        if (n > 2) return false;
        AppendNumber(Out, parts.Month, int32_t(n));
        return true;
      case u'D':
        if (n > 2) return false;
        AppendNumber(Out, parts.Day, int32_t(n));
        return true;
      default:
        return false;
    }
  });
}

void AppendTimeFormattedText(std::u16string& Out, int32_t Time, const TZQBTimeFormat& TimeFormat) {
  const TZQBTimeParts parts = DecodeTimeValue(Time);
  bool twelveHour = false;
  for (const std::u16string& c : TimeFormat.Components)
    if (c.size() == 1 && c[0] == u'N') twelveHour = true;
  int64_t hour = parts.Hour;
  const bool pm = hour >= 12;
  if (twelveHour) {
    if (hour == 0)
      hour = 12;
    else if (hour > 12)
      hour -= 12;
  }
  AppendComponents(Out, TimeFormat.Pattern, TimeFormat.Components, [&](const std::u16string& c) {
    const size_t n = c.size();
    switch (c[0]) {
      case u'H':
        if (n > 2) return false;
        AppendNumber(Out, hour, int32_t(n));
        return true;
      case u'M':
        if (n > 2) return false;
        AppendNumber(Out, parts.Minute, int32_t(n));
        return true;
      case u'S':
        if (n > 2) return false;
        AppendNumber(Out, parts.Second, int32_t(n));
        return true;
      case u'Z':
        if (n != 1 && n != 3) return false;
        AppendNumber(Out, parts.MSecond, int32_t(n));
        return true;
      case u'N':
        if (n != 1) return false;
        Out.append(pm ? TimeFormat.PMText : TimeFormat.AMText);
        return true;
      default:
        return false;
    }
  });
}

void AppendTimeStampFormattedText(std::u16string& Out, int64_t TimeStamp,
                                  const TZQBDateFormat& DateFormat,
                                  const TZQBTimeFormat& TimeFormat) {
  AppendDateFormattedText(Out, TimeStampToDate(TimeStamp), DateFormat);
  Out.push_back(u' ');
  AppendTimeFormattedText(Out, TimeStampToTime(TimeStamp), TimeFormat);
}

std::u16string DateToFormattedText(int32_t Date, const TZQBDateFormat& DateFormat) {
  std::u16string result;
  AppendDateFormattedText(result, Date, DateFormat);
  return result;
}

std::u16string TimeToFormattedText(int32_t Time, const TZQBTimeFormat& TimeFormat) {
  std::u16string result;
  AppendTimeFormattedText(result, Time, TimeFormat);
  return result;
}

std::u16string TimeStampToFormattedText(int64_t TimeStamp, const TZQBDateFormat& DateFormat,
                                        const TZQBTimeFormat& TimeFormat) {
  std::u16string result;
  AppendTimeStampFormattedText(result, TimeStamp, DateFormat, TimeFormat);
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
  const char16_t separator = CurrencyDecimalSeparator.load();
  // A number's text is short: it is rewritten on the stack.
  char16_t buffer[64];
  std::u16string longText;
  char16_t* text = buffer;
  if (Text.size() > std::size(buffer)) {
    longText.resize(Text.size());
    text = longText.data();
  }
  for (size_t i = 0; i < Text.size(); ++i) text[i] = Text[i] == DecimalChar ? separator : Text[i];
  try {
    Value = StringToCurrency(std::u16string_view(text, Text.size()));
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

// CurrencyToString's text (sign, whole part, the separator and the fraction
// without its trailing zeros) with each separator character made DecimalChar.
void AppendCurrencyFormattedText(std::u16string& Out, int64_t Value, char16_t DecimalChar) {
  RefreshDecimalSeparators();
  const char16_t separator = CurrencyDecimalSeparator.load();
  const uint64_t magnitude = Value < 0 ? uint64_t(0) - uint64_t(Value) : uint64_t(Value);
  // At most a sign, 15 whole digits, the separator and 4 fraction digits.
  char16_t text[32];
  int32_t n = 0;
  if (Value < 0) text[n++] = u'-';
  char16_t digits[24];
  int32_t d = 0;
  uint64_t whole = magnitude / 10000;
  do {
    digits[d++] = char16_t(u'0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  while (d > 0) text[n++] = digits[--d];
  uint32_t fraction = uint32_t(magnitude % 10000);
  if (fraction != 0) {
    int32_t places = 4;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --places;
    }
    text[n++] = separator;
    for (int32_t i = places - 1; i >= 0; --i) {
      text[n + i] = char16_t(u'0' + fraction % 10);
      fraction /= 10;
    }
    n += places;
  }
  for (int32_t i = 0; i < n; ++i) Out.push_back(text[i] == separator ? DecimalChar : text[i]);
}

std::u16string CurrencyToFormattedText(int64_t Value, char16_t DecimalChar) {
  std::u16string text;
  AppendCurrencyFormattedText(text, Value, DecimalChar);
  return text;
}

std::u16string BooleanToFormattedText(bool Value, std::u16string_view TrueText,
                                      std::u16string_view FalseText) {
  return std::u16string(Value ? TrueText : FalseText);
}
