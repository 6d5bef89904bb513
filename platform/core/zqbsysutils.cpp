// The platform's exceptions and Format / FormatFloat (see zqbsysutils.h).
#include "platform/core/zqbsysutils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/core/zqbvariant.h"
#include "platform/zqbpltext.h"

// Builds the text of messages and numbers: printf-like formatting, number patterns, comparison
// without case, and calendar dates from day numbers. Format walks its pattern once, converts each
// argument through its Variant type and raises EConvertError on a mismatch. Format and FormatFloat
// let snprintf produce plain digits, then do signs, zero filling and grouping on those digits
// themselves. No function here keeps state between calls; only an Exception object holds data, its
// message in two encodings.
std::string ZQBToUtf8(const std::u16string& Text) { return zqbpl::Utf16ToUtf8(Text); }
std::u16string ZQBFromUtf8(const std::string& Text) { return zqbpl::Utf8ToUtf16(Text); }

Exception::Exception(std::u16string Message) { SetMessage(std::move(Message)); }
Exception::~Exception() = default;

void Exception::SetMessage(std::u16string Value) {
  FMessage = std::move(Value);
  // Converted now because what() must not throw and returns a pointer into stored text. That
  // pointer is good only until the next SetMessage.
  FMessageUtf8 = ZQBToUtf8(FMessage);
}

namespace {

[[noreturn]] void RaiseFormatError(const std::u16string& Pattern) {
  throw EConvertError(u"Format '" + Pattern + u"' invalid or incompatible with argument");
}

// Widens each char as it stands, which is right for ASCII only, such as the digits and signs
// passed here.
std::u16string Ascii(const std::string& Text) { return std::u16string(Text.begin(), Text.end()); }

// A range test, so it depends on the order of TVarType: a type placed between these two would pass
// as an integer.
bool IsIntegerKind(TVarType Type) { return Type >= varShortInt && Type <= varUInt64; }
bool IsFloatKind(TVarType Type) {
  return Type == varSingle || Type == varDouble || Type == varCurrency || Type == varDate;
}

// Digits of |Value| with thousands separators every three digits.
std::string Grouped(const std::string& Digits) {
  std::string out;
  const size_t n = Digits.size();
  for (size_t i = 0; i < n; ++i) {
    // A comma goes in wherever a multiple of three digits is left: 1234567 gets one at i = 1 and i
    // = 4, giving 1,234,567. The text must hold digits only, since a sign would count as one and
    // -123 would become -,123.
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += Digits[i];
  }
  return out;
}

}  // namespace

std::u16string Format(const std::u16string& Pattern, std::initializer_list<Variant> Args) {
  return Format(Pattern, std::vector<Variant>(Args));
}

std::u16string Format(const std::u16string& Pattern, const std::vector<Variant>& Args) {
  std::u16string out;
  size_t next = 0;  // the argument an unindexed specifier takes
  const size_t n = Pattern.size();
  auto takeArg = [&](size_t Index) -> const Variant& {
    if (Index >= Args.size()) RaiseFormatError(Pattern);
    return Args[Index];
  };
  // Reads a width, precision or index at At and moves At past it; False leaves both parameters
  // untouched. A star takes the next argument instead, so in "%*d" the width comes before the
  // number in the argument list.
  auto readNumber = [&](size_t& At, int& Value) -> bool {
    if (At < n && Pattern[At] == u'*') {
      Value = takeArg(next++).AsInteger();
      ++At;
      return true;
    }
    if (At >= n || Pattern[At] < u'0' || Pattern[At] > u'9') return false;
    Value = 0;
    while (At < n && Pattern[At] >= u'0' && Pattern[At] <= u'9') {
      // Tested before each further digit, so Value stays at or below 1000009 and cannot overflow
      // an int.
      if (Value > 100000) RaiseFormatError(Pattern);
      Value = Value * 10 + (Pattern[At++] - u'0');
    }
    return true;
  };
  for (size_t i = 0; i < n; ++i) {
    if (Pattern[i] != u'%') {
      out += Pattern[i];
      continue;
    }
    size_t at = i + 1;
    if (at < n && Pattern[at] == u'%') {
      out += u'%';
      i = at;
      continue;
    }
    // [index ":"] ["-"] [width] ["." prec] type
    int index = -1, width = -1, precision = -1;
    {
      // Digits here may be an index or a width, and only a colon after them tells. The probe works
      // on a copy of the position, so the 10 of "%10d" is read again below as the width. A star is
      // ruled out first, as reading it would use up an argument.
      size_t probe = at;
      int value = 0;
      if (probe < n && Pattern[probe] >= u'0' && Pattern[probe] <= u'9' &&
          readNumber(probe, value) && probe < n && Pattern[probe] == u':') {
        index = value;
        at = probe + 1;
      }
    }
    const bool left = at < n && Pattern[at] == u'-';
    if (left) ++at;
    readNumber(at, width);
    if (at < n && Pattern[at] == u'.') {
      ++at;
      if (!readNumber(at, precision)) precision = 0;
    }
    if (at >= n) RaiseFormatError(Pattern);
    const char16_t type = Pattern[at] | 0x20;  // lower case
    // An index also moves the running position: after "%1:s" a plain "%s" takes argument 2.
    if (index >= 0) next = size_t(index);
    const Variant& arg = takeArg(next++);
    std::u16string text;
    switch (type) {
      case u's':
        if (!arg.IsText()) RaiseFormatError(Pattern);
        text = arg.AsString();
        if (precision >= 0 && text.size() > size_t(precision)) text.resize(size_t(precision));
        break;
      case u'd':
      case u'u':
      case u'x': {
        if (!IsIntegerKind(arg.VarType())) RaiseFormatError(Pattern);
        char buffer[64];
        if (type == u'x')
          std::snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(arg.AsInt64()));
        else if (type == u'u')
          std::snprintf(buffer, sizeof buffer, "%llu",
                        static_cast<unsigned long long>(static_cast<uint32_t>(arg.AsInt64())));
        else
          std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(arg.AsInt64()));
        std::string digits = buffer;
        const bool negative = !digits.empty() && digits[0] == '-';
        // The sign comes off before the zeros go in, so "%.5d" of -42 gives -00042. Precision here
        // is the least number of digits and never cuts any.
        if (negative) digits.erase(0, 1);
        if (precision > 0 && digits.size() < size_t(precision))
          digits.insert(0, size_t(precision) - digits.size(), '0');
        text = Ascii((negative ? "-" : "") + digits);
        break;
      }
      case u'f':
      case u'e':
      case u'g':
      case u'n':
      case u'm': {
        if (!IsFloatKind(arg.VarType()) && !IsIntegerKind(arg.VarType())) RaiseFormatError(Pattern);
        const double value = arg.AsDouble();
        // These texts skip precision and grouping but are still padded to the width below.
        if (!std::isfinite(value)) {
          text = std::isnan(value) ? u"NAN" : (value < 0 ? u"-INF" : u"INF");
          break;
        }
        const int digits = precision >= 0 ? precision : (type == u'g' ? 15 : 2);
        char buffer[400];
        if (type == u'e') {
          std::snprintf(buffer, sizeof buffer, "%.*E", precision >= 0 ? precision : 15, value);
          text = Ascii(buffer);
        } else if (type == u'g') {
          std::snprintf(buffer, sizeof buffer, "%.*G", digits == 0 ? 15 : digits, value);
          text = Ascii(buffer);
        } else {
          // Very large values switch to exponent form, and the break leaves the switch, so "%n"
          // does not group them.
          if (std::fabs(value) >= 1e18) {
            std::snprintf(buffer, sizeof buffer, "%.*E", digits, value);
            text = Ascii(buffer);
            break;
          }
          std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
          std::string number = buffer;
          if (type == u'n' || type == u'm') {
            // Grouped takes bare integer digits, so the sign and the fraction are set aside and
            // joined again: -1234.5 under "%n" gives -1,234.50.
            const bool negative = number[0] == '-';
            if (negative) number.erase(0, 1);
            const size_t point = number.find('.');
            std::string whole = number.substr(0, point);
            std::string fraction = point == std::string::npos ? "" : number.substr(point);
            number = (negative ? "-" : "") + Grouped(whole) + fraction;
          }
          text = Ascii(number);
        }
        break;
      }
      default:
        RaiseFormatError(Pattern);
    }
    // Width only pads and never cuts: 42 under "%5d" gets three blanks in front, under "%-5d"
    // three behind.
    if (width > 0 && text.size() < size_t(width)) {
      const std::u16string pad(size_t(width) - text.size(), u' ');
      text = left ? text + pad : pad + text;
    }
    out += text;
    i = at;
  }
  return out;
}

std::u16string FormatFloat(const std::u16string& Pattern, double Value) {
  // The placeholders before and after the point.
  const size_t point = Pattern.find(u'.');
  const std::u16string whole = Pattern.substr(0, point);
  const std::u16string fraction = point == std::u16string::npos ? u"" : Pattern.substr(point + 1);
  int minWhole = 0, minFraction = 0, maxFraction = 0;
  bool grouping = false;
  for (char16_t c : whole) {
    if (c == u'0') ++minWhole;
    if (c == u',') grouping = true;
  }
  for (char16_t c : fraction) {
    if (c == u'0') {
      ++maxFraction;
      // A 0 makes every place up to it compulsory, even those written as #. So "0.0#" shows one or
      // two decimals, while "0.#0" always shows two.
      minFraction = maxFraction;
    } else if (c == u'#') {
      ++maxFraction;
    }
  }
  if (!std::isfinite(Value)) return std::isnan(Value) ? u"NAN" : (Value < 0 ? u"-INF" : u"INF");
  // Half away from zero at the last placeholder.
  const double scale = std::pow(10.0, maxFraction);
  // Rounding is done on the magnitude, before snprintf can apply its own rule to a tie: -2.5 under
  // "0" becomes 3 here and -3 once the sign is back.
  const double magnitude = std::round(std::fabs(Value) * scale) / scale;
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.*f", maxFraction, magnitude);
  std::string number = buffer;
  const size_t dot = number.find('.');
  std::string integer = number.substr(0, dot);
  std::string decimals = dot == std::string::npos ? "" : number.substr(dot + 1);
  while (int(decimals.size()) > minFraction && !decimals.empty() && decimals.back() == '0')
    decimals.pop_back();
  // Without a 0 before the point a lone zero is dropped, so 0.5 under "#.##" gives .5; if nothing
  // at all is left, a single 0 is written below.
  if (integer == "0" && minWhole == 0) integer.clear();
  // Zeros go in before grouping so that they are grouped too: 5 under "0,000" becomes 0005 and
  // then 0,005.
  if (int(integer.size()) < minWhole) integer.insert(0, size_t(minWhole) - integer.size(), '0');
  if (grouping) integer = Grouped(integer);
  std::string out = integer;
  if (!decimals.empty()) out += "." + decimals;
  if (out.empty()) out = "0";
  const bool zero = magnitude == 0.0;
  // A value that rounds to zero loses its sign: -0.001 under "0.00" gives 0.00.
  if (Value < 0 && !zero) out.insert(0, 1, '-');
  return Ascii(out);
}

int CompareText(const std::u16string& A, const std::u16string& B) {
  // Folding goes up, not down, which places the characters between Z and a, such as the
  // underscore, after the letters. Changing the direction would change the order of sorted lists.
  auto upper = [](char16_t C) { return (C >= u'a' && C <= u'z') ? char16_t(C - 32) : C; };
  const size_t n = std::min(A.size(), B.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t a = upper(A[i]), b = upper(B[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

bool SameText(const std::u16string& A, const std::u16string& B) {
  return A.size() == B.size() && CompareText(A, B) == 0;
}

// Years are counted from March, so the leap day falls at the end of a year. Day 0 gives z 719468,
// era 4, doe 135080, yoe 369, doy 306 and mp 10, which is 1 January 1970.
TCivilDate CivilDateOfDay(int64_t DaysSince1970) {
  // Days counted from 0000-03-01, as the calendar's 400-year eras run.
  const int64_t z = DaysSince1970 + 719468;
  // Division truncates towards zero, so negative values are shifted to round down: z = -1 gives
  // era -1 and doe 146096, the last day of that era.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days so that 365 divides evenly. The last term matters only for doe 146096,
  // which would otherwise give year 400 instead of 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // Month 0 is March, so 10 and 11 are January and February, which belong to the next calendar
  // year.
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}
