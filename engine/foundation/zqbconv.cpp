// Number, date and time text. The readers are written as plain scanners over
// the UTF-16 text; no reader raises. The float and currency parsers are shared
// by the strict StringTo… routines, which turn their false into
// EZQBConvertError.
#include "engine/foundation/zqbconv.h"

#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>

#include "engine/foundation/zqbcalendar.h"
#include "engine/foundation/zqbcharset.h"
#include "engine/foundation/zqbmath.h"
#include "engine/foundation/zqbstring.h"

// Converts numbers, dates, times and intervals to fixed UTF-16 texts and back. Integer text goes
// through ParseInteger and SignedText, float and currency text through one parser each, which take
// the separator as an argument. The strict routines pass the locale's separator and raise on
// failure, while the Try routines check the characters first, pass '.' and return false. Date,
// time and interval readers cut the text into parts, read each as a 32-bit integer and leave the
// encoding to the calendar routines. The only shared mutable state is the two separators below,
// which hold '.' until the first refresh.
std::atomic<char16_t> CurrencyDecimalSeparator{u'.'};
std::atomic<char16_t> FloatDecimalSeparator{u'.'};

namespace {

std::u16string FromAscii(std::string_view S) { return std::u16string(S.begin(), S.end()); }

bool IsDigit(char16_t C) { return C >= u'0' && C <= u'9'; }

// Text equals the upper-case ASCII Word, ignoring case only (no trimming).
bool SameAsciiWord(std::u16string_view Text, std::string_view Word) {
  if (Text.size() != Word.size()) return false;
  for (size_t i = 0; i < Text.size(); ++i) {
    char16_t c = Text[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if (c != static_cast<char16_t>(Word[i])) return false;
  }
  return true;
}

// Gives 0 to 15 for a hexadecimal digit of either case and -1 for any other character, so callers
// must test for a negative result before combining digits.
int HexValue(char16_t C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  return -1;
}

// Decimal digits of a magnitude, at least MinDigits of them.
std::u16string UnsignedText(uint64_t Value, int MinDigits) {
  // A 64-bit magnitude has at most 20 digits, so the buffer cannot overflow. to_chars writes no
  // terminating zero, hence the length is taken from the returned pointer.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, Value);
  std::u16string digits = FromAscii(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
  // Pads on the left only and never cuts: 5 with MinDigits 2 gives "05", 123 stays "123".
  if (static_cast<int>(digits.size()) < MinDigits)
    digits.insert(0, static_cast<size_t>(MinDigits) - digits.size(), u'0');
  return digits;
}

// Subtracting in unsigned arithmetic also covers INT64_MIN, whose positive counterpart does not
// fit in int64_t; negating the signed value there would be undefined.
uint64_t Magnitude(int64_t Value) {
  return Value < 0 ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
}

// The sign is added after padding and does not count towards MinDigits: -5 with MinDigits 2 gives
// "-05".
std::u16string SignedText(int64_t Value, int MinDigits) {
  std::u16string s = UnsignedText(Magnitude(Value), MinDigits);
  if (Value < 0) s.insert(0, 1, u'-');
  return s;
}

// Declared noreturn so that a caller such as StringToBoolean can end with this call and needs no
// return value after it.
[[noreturn]] void RaiseConvertError(std::u16string_view Text, const char16_t* Kind) {
  throw EZQBConvertError(u"'" + std::u16string(Text) + u"' is not a valid " + Kind + u" value");
}

// Optional sign, then decimal digits only, within [Min, Max].
bool ParseInteger(std::u16string_view Text, bool AllowPlus, int64_t Min, int64_t Max,
                  int64_t& Value) {
  size_t i = 0;
  bool negative = false;
  if (i < Text.size() && (Text[i] == u'-' || (AllowPlus && Text[i] == u'+'))) {
    negative = Text[i] == u'-';
    ++i;
  }
  // Rejects empty text and a lone sign; at least one digit must follow.
  if (i == Text.size()) return false;
  uint64_t magnitude = 0;
  // The negative range reaches one further than the positive one, so the limit for the magnitude
  // depends on the sign: 2147483648 for Min = INT32_MIN, 2147483647 for Max = INT32_MAX.
  const uint64_t limit = negative ? Magnitude(Min) : static_cast<uint64_t>(Max);
  for (; i < Text.size(); ++i) {
    if (!IsDigit(Text[i])) return false;
    const uint64_t digit = static_cast<uint64_t>(Text[i] - u'0');
    // Tests before multiplying, so magnitude never passes the limit or wraps. With limit
    // 2147483647 and magnitude 214748364, digit 7 gives (2147483640) / 10 = 214748364 and passes,
    // while digit 8 gives 214748363 and fails. The subtraction needs a limit of at least 9, which
    // the callers' 32-bit and 64-bit ranges meet.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  // Negating in unsigned arithmetic before the cast lets the magnitude 2^63 become INT64_MIN
  // without signed overflow.
  Value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// [+-] (digits [Sep digits] | Sep digits) [(E|e) [+-] digits], the whole text.
bool ParseFloatText(std::u16string_view Text, char16_t Separator, double& Value) {
  // The number is rebuilt in the form std::from_chars reads: no leading '+', and '.' as the
  // separator whatever Separator is. The counters gathered on the way serve the range decision
  // further down.
  std::string ascii;
  ascii.reserve(Text.size());
  size_t i = 0;
  bool negative = false;
  if (i < Text.size() && (Text[i] == u'+' || Text[i] == u'-')) {
    negative = Text[i] == u'-';
    ++i;
  }
  size_t int_digits = 0, frac_digits = 0, leading_zeros = 0, int_significant = 0;
  for (; i < Text.size() && IsDigit(Text[i]); ++i, ++int_digits) {
    // Leading zeros are counted as digits by the loop header but not copied, so int_significant is
    // the length of the integer part proper: "007" copies "7" and counts 3 digits, 1 of them
    // significant.
    if (int_significant == 0 && Text[i] == u'0') continue;
    ++int_significant;
    ascii.push_back(static_cast<char>(Text[i]));
  }
  // Restores one zero when the integer part was missing or all zeros, so ".5" and "000.5" both
  // become "0.5".
  if (ascii.empty()) ascii.push_back('0');
  bool frac_nonzero = false;
  if (i < Text.size() && Text[i] == Separator) {
    ascii.push_back('.');
    for (++i; i < Text.size() && IsDigit(Text[i]); ++i, ++frac_digits) {
      // Counts the zeros between the separator and the first other digit, which give the decimal
      // exponent of a number below 1: "0.001" has two, hence exponent -3.
      if (!frac_nonzero && Text[i] == u'0') ++leading_zeros;
      if (Text[i] != u'0') frac_nonzero = true;
      ascii.push_back(static_cast<char>(Text[i]));
    }
  }
  // A digit is needed on at least one side of the separator: "1." and ".5" pass, "." and "-" fail.
  if (int_digits + frac_digits == 0) return false;
  int64_t exponent = 0;
  if (i < Text.size() && (Text[i] == u'E' || Text[i] == u'e')) {
    ++i;
    bool exp_negative = false;
    if (i < Text.size() && (Text[i] == u'+' || Text[i] == u'-')) {
      exp_negative = Text[i] == u'-';
      ++i;
    }
    if (i == Text.size()) return false;
    for (; i < Text.size(); ++i) {
      if (!IsDigit(Text[i])) return false;
      // Stops growing once the exponent has six digits, so an endless digit string cannot overflow
      // it. The value kept is at most 999999, far beyond the range of a double, and the remaining
      // characters are still checked to be digits.
      if (exponent < 100000) exponent = exponent * 10 + (Text[i] - u'0');
    }
    if (exp_negative) exponent = -exponent;
    ascii += 'e';
    ascii += std::to_string(exponent);
  }
  // Anything left over, such as a blank or a second separator, makes the whole text invalid.
  if (i != Text.size()) return false;
  double v = 0;
  const auto r = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the double range: a tiny magnitude reads as 0, a huge one fails.
    int64_t magnitude_exp = 0;
    // from_chars reports too large and too small with the same code, so the decimal exponent of
    // the first significant digit tells them apart. "1E-400" gives 0 + -400, below 0, and reads as
    // 0; "1E400" gives 400 and fails; "0.001E-400" gives -3 + -400 and reads as 0.
    if (int_significant > 0)
      magnitude_exp = static_cast<int64_t>(int_significant) - 1;
    else if (frac_nonzero)
      magnitude_exp = -static_cast<int64_t>(leading_zeros) - 1;
    if (magnitude_exp + exponent >= 0) return false;
    v = 0;
  } else if (r.ec != std::errc() || r.ptr != ascii.data() + ascii.size()) {
    return false;
  }
  // The sign is applied last, so it also holds for zero: "-0" gives negative zero.
  Value = negative ? -v : v;
  return true;
}

// [+-] (digits [Sep digits] | Sep digits), the whole text, to ten-thousandths;
// a fifth decimal rounds half away from zero.
bool ParseCurrencyText(std::u16string_view Text, char16_t Separator, int64_t& Value) {
  size_t i = 0;
  bool negative = false;
  if (i < Text.size() && (Text[i] == u'+' || Text[i] == u'-')) {
    negative = Text[i] == u'-';
    ++i;
  }
  // 128 bits leave room for the scaling by 10000 and the rounding step; the real 64-bit range is
  // checked once at the end.
  __int128 units = 0;
  size_t digits = 0;
  for (; i < Text.size() && IsDigit(Text[i]); ++i, ++digits) {
    units = units * 10 + (Text[i] - u'0');
    // Bounds the integer part while it is read, so a long digit string cannot overflow even 128
    // bits. The bound is deliberately loose, as the exact test follows after scaling.
    if (units > (static_cast<__int128>(1) << 64)) return false;
  }
  units *= 10000;
  bool round_up = false;
  if (i < Text.size() && Text[i] == Separator) {
    // Weight of the next decimal in ten-thousandths: 1000, 100, 10, 1. "1.25" gives 10000 + 2*1000
    // + 5*100 = 12500.
    __int128 scale = 1000;
    size_t decimals = 0;
    for (++i; i < Text.size() && IsDigit(Text[i]); ++i, ++digits, ++decimals) {
      const int d = Text[i] - u'0';
      if (decimals < 4) {
        units += d * scale;
        scale /= 10;
      } else if (decimals == 4) {
        // Only the fifth decimal decides the rounding and later ones are merely checked to be
        // digits: "1.00005" gives 10001, "1.000049" gives 10000.
        round_up = d >= 5;
      }
    }
  }
  if (digits == 0 || i != Text.size()) return false;
  // Rounding works on the magnitude and must come before the sign is applied; that is what makes
  // it go away from zero, so "-1.00005" gives -10001.
  if (round_up) ++units;
  if (negative) units = -units;
  // Checked after negation so that INT64_MIN, the text "-922337203685477.5808", is still accepted.
  if (units > INT64_MAX || units < INT64_MIN) return false;
  Value = static_cast<int64_t>(units);
  return true;
}

// Falls back to '.' when the locale names no decimal point. The byte goes through unsigned char so
// that a value above 127 is not sign-extended.
char16_t LocaleDecimalPoint() {
  const std::lconv* conv = std::localeconv();
  if (conv == nullptr || conv->decimal_point == nullptr || conv->decimal_point[0] == '\0')
    return u'.';
  return static_cast<char16_t>(static_cast<unsigned char>(conv->decimal_point[0]));
}

std::u16string ReplaceChar(std::u16string S, char16_t From, char16_t To) {
  if (From != To)
    for (char16_t& c : S)
      if (c == From) c = To;
  return S;
}

// An empty part counts as 0; otherwise it must be a 32-bit integer.
bool ReadPart(const std::u16string& Part, bool AllowNegative, int64_t& Value) {
  Value = 0;
  if (Part.empty()) return true;
  if (!IsIntegerText(Part, AllowNegative)) return false;
  TryTextToLargeInt(Part, Value);
  return true;
}

// A present 32-bit integer part (an empty one fails).
bool ReadRequiredPart(const std::u16string& Part, bool AllowNegative, int64_t& Value) {
  Value = 0;
  if (!IsIntegerText(Part, AllowNegative)) return false;
  TryTextToLargeInt(Part, Value);
  return true;
}

}  // namespace

// Reads the locale once and stores the same character in both atomics. Relaxed order is enough
// because each is a character on its own that guards no other data.
void RefreshDecimalSeparators() {
  const char16_t sep = LocaleDecimalPoint();
  CurrencyDecimalSeparator.store(sep, std::memory_order_relaxed);
  FloatDecimalSeparator.store(sep, std::memory_order_relaxed);
}

// ---- Numbers and Booleans -------------------------------------------------

std::u16string IntToString(int32_t Value) { return SignedText(Value, 1); }

std::u16string LargeIntToString(int64_t Value) { return SignedText(Value, 1); }

std::u16string ByteToHex(uint8_t Value) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  return std::u16string{kDigits[Value >> 4], kDigits[Value & 15]};
}

// Writes the highest byte first. Going through uint32_t gives two's complement digits: -1 is
// "FFFFFFFF", 255 is "000000FF".
std::u16string IntegerToHex(int32_t Value) {
  const uint32_t v = static_cast<uint32_t>(Value);
  std::u16string s;
  for (int shift = 24; shift >= 0; shift -= 8) s += ByteToHex(static_cast<uint8_t>(v >> shift));
  return s;
}

std::u16string BytesToHex(const TZQBBytes& Bytes) {
  std::u16string s;
  s.reserve(Bytes.size() * 2);
  for (uint8_t b : Bytes) s += ByteToHex(b);
  return s;
}

// Takes two characters per byte, the high digit first: "1F" gives 1*16 + 15 = 31. Bytes is
// assigned only after the whole text has been read, so a failure leaves it unchanged. Empty text
// succeeds with no bytes.
bool TryHexToBytes(std::u16string_view Text, TZQBBytes& Bytes) {
  if (Text.size() % 2 != 0) return false;
  TZQBBytes result;
  result.reserve(Text.size() / 2);
  const TZQBCharSet& alnum = AlphaNumericChars();
  for (size_t i = 0; i < Text.size(); i += 2) {
    if (!alnum.CharInSet(Text[i]) || !alnum.CharInSet(Text[i + 1])) return false;
    const int high = HexValue(Text[i]);
    const int low = HexValue(Text[i + 1]);
    if (high < 0 || low < 0) return false;  // a letter beyond F
    result.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  Bytes = std::move(result);
  return true;
}

// Value counts ten-thousandths. 12500 splits into 1 and 2500, and dropping the trailing zeros
// gives "1.25". The fraction must be padded to four digits first: 10005 leaves 5, which has to
// read "0005" to give "1.0005". A whole amount gets no separator.
std::u16string CurrencyToString(int64_t Value) {
  RefreshDecimalSeparators();
  const uint64_t magnitude = Magnitude(Value);
  std::u16string s = UnsignedText(magnitude / 10000, 1);
  std::u16string fraction = UnsignedText(magnitude % 10000, 4);
  while (!fraction.empty() && fraction.back() == u'0') fraction.pop_back();
  if (!fraction.empty()) s += CurrencyDecimalSeparator.load(std::memory_order_relaxed) + fraction;
  if (Value < 0) s.insert(0, 1, u'-');
  return s;
}

// Refreshes the separators because snprintf writes the locale's decimal point, and FloatToText
// later looks for that character. NaN and the infinities are handled before snprintf, which would
// spell them its own way.
std::u16string FloatToString(double Value) {
  RefreshDecimalSeparators();
  if (std::isnan(Value)) return u"NAN";
  if (std::isinf(Value)) return Value > 0 ? u"INF" : u"-INF";
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.15g", Value);
  std::string s(buf, n > 0 ? static_cast<size_t>(n) : 0);
  // Exponent as 'E', a '-' only for negative exponents, no leading zeros.
  const size_t e = s.find('e');
  if (e != std::string::npos) {
    std::string mantissa = s.substr(0, e);
    size_t p = e + 1;
    bool negative = false;
    // Skips the sign and then the zeros but keeps at least one digit: "1e+20" becomes "1E20" and
    // "1e-07" becomes "1E-7".
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
    while (p + 1 < s.size() && s[p] == '0') ++p;
    s = mantissa + "E" + (negative ? "-" : "") + s.substr(p);
  }
  return FromAscii(s);
}

// Tries the two words first, then an integer, where any value but 0 is true. Blanks are not
// trimmed, so " TRUE" raises.
bool StringToBoolean(std::u16string_view Text) {
  if (SameAsciiWord(Text, "TRUE")) return true;
  if (SameAsciiWord(Text, "FALSE")) return false;
  int64_t v = 0;
  if (ParseInteger(Text, true, INT64_MIN, INT64_MAX, v)) return v != 0;
  RaiseConvertError(Text, u"boolean");
}

// ParseInteger has already held the value to the 32-bit range, so the cast loses nothing. A
// leading '+' is accepted here, unlike in TryTextToLargeInt.
int32_t StringToInteger(std::u16string_view Text) {
  int64_t v = 0;
  if (!ParseInteger(Text, true, INT32_MIN, INT32_MAX, v)) RaiseConvertError(Text, u"integer");
  return static_cast<int32_t>(v);
}

int64_t StringToLargeInt(std::u16string_view Text) {
  int64_t v = 0;
  if (!ParseInteger(Text, true, INT64_MIN, INT64_MAX, v)) RaiseConvertError(Text, u"integer");
  return v;
}

// The refresh must come before the separator is loaded, otherwise a locale changed since the last
// conversion would be read with the old character.
int64_t StringToCurrency(std::u16string_view Text) {
  RefreshDecimalSeparators();
  int64_t v = 0;
  if (!ParseCurrencyText(Text, CurrencyDecimalSeparator.load(std::memory_order_relaxed), v))
    RaiseConvertError(Text, u"currency");
  return v;
}

double StringToFloat(std::u16string_view Text) {
  RefreshDecimalSeparators();
  double v = 0;
  if (!ParseFloatText(Text, FloatDecimalSeparator.load(std::memory_order_relaxed), v))
    RaiseConvertError(Text, u"floating point");
  return v;
}

std::u16string BooleanToText(bool Value) { return Value ? u"TRUE" : u"FALSE"; }

bool TryTextToBoolean(std::u16string_view Text, bool& Value) {
  if (EqualsIgnoreCase(Text, u"TRUE")) {
    Value = true;
    return true;
  }
  if (EqualsIgnoreCase(Text, u"FALSE")) {
    Value = false;
    return true;
  }
  return false;
}

// Converts with the locale's separator and then swaps that character for '.', so the text does not
// depend on the locale.
std::u16string FloatToText(double Value) {
  std::u16string s = FloatToString(Value);
  return ReplaceChar(std::move(s), FloatDecimalSeparator.load(std::memory_order_relaxed), u'.');
}

bool TryTextToFloat(std::u16string_view Text, double& Value) {
  const std::u16string s = TrimBlanks(Text);
  if (EqualsIgnoreCase(s, u"NAN")) {
    // A fixed bit pattern makes every NAN text give the same bits.
    Value = std::bit_cast<double>(uint64_t{0xFFF8000000000000});
    return true;
  }
  if (EqualsIgnoreCase(s, u"INF") || EqualsIgnoreCase(s, u"+INF")) {
    Value = std::numeric_limits<double>::infinity();
    return true;
  }
  if (EqualsIgnoreCase(s, u"-INF")) {
    Value = -std::numeric_limits<double>::infinity();
    return true;
  }
  if (s.empty()) return false;
  // This scan is narrower than ParseFloatText, which also takes a leading '+': here '-' may stand
  // only at the front, and a further sign only after the exponent letter. "+1" is therefore
  // refused, though "+INF" was accepted above.
  bool dot = false, exponent = false, exponent_sign = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (IsDigit(c) || (c == u'-' && i == 0)) continue;
    if (c == u'.' && !dot) {
      dot = true;
    } else if ((c == u'E' || c == u'e') && !exponent) {
      exponent = true;
    } else if ((c == u'+' || c == u'-') && exponent && !exponent_sign) {
      exponent_sign = true;
    } else {
      return false;
    }
  }
  // The checked text is a number only if the parser reads all of it ('-',
  // '.', '1E' and '1E5.2' pass the scan but are not numbers).
  double v = 0;
  // Also fails for magnitudes beyond the double range, such as "1E400". The local v keeps Value
  // unchanged in that case.
  if (!ParseFloatText(s, u'.', v)) return false;
  Value = v;
  return true;
}

std::u16string CurrencyToText(int64_t Value, int32_t Decimals) {
  std::u16string s = CurrencyToString(Value);
  s = ReplaceChar(std::move(s), CurrencyDecimalSeparator.load(std::memory_order_relaxed), u'.');
  if (Decimals > 0) s = PadDecimals(s, Decimals, u'.');
  return s;
}

bool TryTextToCurrency(std::u16string_view Text, int64_t& Value) {
  if (Text.empty()) return false;
  bool dot = false;
  // Refuses the leading '+' that ParseCurrencyText itself would take. No separator refresh is
  // needed, since '.' is passed directly.
  for (size_t i = 0; i < Text.size(); ++i) {
    const char16_t c = Text[i];
    if (IsDigit(c) || (c == u'-' && i == 0)) continue;
    if (c == u'.' && !dot) {
      dot = true;
      continue;
    }
    return false;
  }
  int64_t v = 0;
  if (!ParseCurrencyText(Text, u'.', v)) return false;  // '-', '.', beyond 64 bits
  Value = v;
  return true;
}

bool TryTextToLargeInt(std::u16string_view Text, int64_t& Value) {
  // Cleared first so that Value is 0 after a failure. Callers must therefore not rely on an
  // earlier content.
  Value = 0;
  int64_t v = 0;
  if (!ParseInteger(Text, false, INT64_MIN, INT64_MAX, v)) return false;
  Value = v;
  return true;
}

bool TryTextToCharCode(std::u16string_view Text, char16_t& Char) {
  if (Text.empty() || Text[0] != u'#') return false;
  int64_t v = 0;
  if (!TryTextToLargeInt(Text.substr(1), v)) return false;
  // Codes above 65535 wrap instead of failing: "#65601" is 65536 + 65 and gives 'A'. A negative
  // number wraps the same way, "#-1" giving 0xFFFF.
  Char = static_cast<char16_t>(static_cast<uint64_t>(v) & 0xFFFF);
  return true;
}

std::u16string FormatByteSize(int64_t Count) {
  // Negative counts also take this branch and are written as plain bytes.
  if (Count <= 1023) return LargeIntToString(Count) + u"B";
  static constexpr struct {
    int64_t Limit;
    int64_t Unit;
    const char16_t* Name;
  } kUnits[] = {{1048575, int64_t{1} << 10, u"KB"},
                {1073741823, int64_t{1} << 20, u"MB"},
                {1099511627775, int64_t{1} << 30, u"GB"},
                {INT64_MAX, int64_t{1} << 40, u"TB"}};
  // The limits are inclusive and ascending, so the first match is the right unit, and INT64_MAX in
  // the last row catches the rest. The unit is chosen before rounding: 1048575 stays in KB with a
  // scaled value of 10239990, that is 1023.9990.
  for (const auto& u : kUnits) {
    if (Count > u.Limit) continue;
    // Count / Unit as a currency value (ten-thousandths, rounded), then to 2
    // decimals, written as a currency: the locale's separator, no trailing
    // zeros (1536 is 1.5KB, 1024 is 1KB).
    const __int128 scaled = (static_cast<__int128>(Count) * 10000 + u.Unit / 2) / u.Unit;
    const int64_t rounded = RoundCurrency(static_cast<int64_t>(scaled), 2);
    return CurrencyToString(rounded) + u.Name;
  }
  return LargeIntToString(Count) + u"B";  // not reached
}

// ---- Validity tests -------------------------------------------------------

bool IsIntegerText(std::u16string_view Text, bool AllowNegative) {
  int64_t v = 0;
  if (!TryTextToLargeInt(Text, v)) return false;
  if (v < 0 && !AllowNegative) return false;
  return v >= INT32_MIN && v <= INT32_MAX;
}

bool IsLargeIntText(std::u16string_view Text) {
  int64_t v = 0;
  return TryTextToLargeInt(Text, v);
}

// The '#' is optional here but required by TryTextToCharCode, and the range is checked here but
// wrapped there, so the two do not accept the same texts.
bool IsCharCodeText(std::u16string_view Text) {
  if (!Text.empty() && Text[0] == u'#') Text.remove_prefix(1);
  int64_t v = 0;
  return TryTextToLargeInt(Text, v) && v >= 0 && v <= 65535;
}

bool IsFloatText(std::u16string_view Text) {
  double v = 0;
  return TryTextToFloat(Text, v);
}

bool IsDateText(std::u16string_view Text) {
  int32_t v = 0;
  return TryTextToDate(Text, v);
}

bool IsTimeText(std::u16string_view Text) {
  int32_t v = 0;
  return TryTextToTime(Text, v);
}

bool IsTimeStampText(std::u16string_view Text) {
  int64_t v = 0;
  return TryTextToTimeStamp(Text, v);
}

bool IsYearMonthIntervalText(std::u16string_view Text, int32_t SubType) {
  int32_t v = 0;
  return TryTextToYearMonthInterval(Text, SubType, v);
}

bool IsDayTimeIntervalText(std::u16string_view Text, int32_t SubType) {
  int64_t v = 0;
  return TryTextToDayTimeInterval(Text, SubType, v);
}

// ---- Dates, times, timestamps and intervals -------------------------------

std::u16string DateToText(int32_t Date) {
  // Dates of 0 or below are given a fixed text and never reach the decoder.
  if (Date <= 0) return u"0000-00-00";
  const TZQBDateParts d = DecodeDateValue(Date);
  return SignedText(d.Year, 4) + u"-" + SignedText(d.Month, 2) + u"-" + SignedText(d.Day, 2);
}

bool TryTextToDate(std::u16string_view Text, int32_t& Date) {
  Date = 0;
  std::u16string s = TrimBlanks(Text);
  const std::u16string year = TrimLeadingZeros(ExtractToken(s, u"-"));
  const std::u16string month = TrimLeadingZeros(ExtractToken(s, u"-"));
  const std::u16string day = TrimLeadingZeros(s);
  int64_t y = 0, m = 0, d = 0;
  // All three parts must be present 32-bit integers; the check of the date as a whole is left to
  // EncodeDateValue, whose result is returned.
  if (!ReadRequiredPart(year, true, y) || !ReadRequiredPart(month, true, m) ||
      !ReadRequiredPart(day, true, d))
    return false;
  return EncodeDateValue(y, m, d, Date, false);
}

std::u16string TimeToText(int32_t Time, bool Use24Hour) {
  const TZQBTimeParts t = DecodeTimeValue(Time);
  int64_t hour = t.Hour;
  // Maps 0 to 12 and 13..23 to 1..11, leaving 12 as it is: 0:05 is "12:05 AM" and 13:05 is "01:05
  // PM".
  if (!Use24Hour) {
    if (hour == 0)
      hour = 12;
    else if (hour > 12)
      hour -= 12;
  }
  std::u16string s = SignedText(hour, 2);
  s += u':';
  s += SignedText(t.Minute, 2);
  // Milliseconds force the seconds out even when those are 0, as in "10:00:00.250"; without them
  // the fraction would follow the minutes.
  if (t.Second != 0 || t.MSecond != 0) {
    s += u':';
    s += SignedText(t.Second, 2);
  }
  if (t.MSecond != 0) {
    s += u'.';
    s += SignedText(t.MSecond, 3);
  }
  // Decided from the decoded t.Hour, not from hour, which has already been folded to 1..12.
  if (!Use24Hour) s += t.Hour >= 12 ? u" PM" : u" AM";
  return s;
}

bool TryTextToTime(std::u16string_view Text, int32_t& Time) {
  Time = 0;
  std::u16string s = TrimBlanks(Text);
  std::u16string hour = ExtractToken(s, u":");
  std::u16string minute, second, msecond;
  // A second colon tells whether seconds follow. In "10:30 PM" the rest after the hour has none,
  // so the minute ends at the blank; in "10:30:15.250 PM" the minute ends at the colon, and the
  // '.' then separates seconds from milliseconds.
  if (s.find(u':') == std::u16string::npos) {
    minute = ExtractToken(s, u" ");
  } else {
    minute = ExtractToken(s, u":");
    if (s.find(u'.') != std::u16string::npos) {
      second = ExtractToken(s, u".");
      msecond = ExtractToken(s, u" ");
    } else {
      second = ExtractToken(s, u" ");
    }
  }
  // What is left is the AM/PM marker.
  bool am = false, pm = false;
  if (!s.empty()) {
    am = EqualsIgnoreCase(s, u"AM");
    pm = EqualsIgnoreCase(s, u"PM");
    if (!am && !pm) return false;
  }
  int64_t h = 0, m = 0, sec = 0, ms = 0;
  if (!ReadPart(TrimLeadingZeros(hour), true, h) || !ReadPart(TrimLeadingZeros(minute), true, m) ||
      !ReadPart(TrimLeadingZeros(second), true, sec) ||
      !ReadPart(TrimLeadingZeros(msecond), true, ms))
    return false;
  // In 12-hour text 12 AM is hour 0 and 12 PM stays 12; other PM hours gain 12, so "1:05 PM" gives
  // 13. An hour such as 15 with PM becomes 27 and is passed on to EncodeTimeValue, whose result
  // decides.
  if (am && h == 12) h = 0;
  if (pm && h != 12) h += 12;
  return EncodeTimeValue(h, m, sec, ms, Time);
}

std::u16string TimeStampToText(int64_t TimeStamp, bool Use24Hour) {
  return DateToText(TimeStampToDate(TimeStamp)) + u" " +
         TimeToText(TimeStampToTime(TimeStamp), Use24Hour);
}

bool TryTextToTimeStamp(std::u16string_view Text, int64_t& TimeStamp) {
  TimeStamp = 0;
  std::u16string s = TrimBlanks(Text);
  const std::u16string date_text = ExtractToken(s, u" ");
  int32_t date = 0;
  int32_t time = 0;
  if (date_text.empty() || !TryTextToDate(date_text, date)) return false;
  // The time is optional: with a date alone, time stays 0. Text that is present but malformed
  // fails the whole timestamp, and TimeStamp keeps the 0 set at the start.
  if (!s.empty() && !TryTextToTime(s, time)) return false;
  TimeStamp = DateToTimeStamp(date, false) + time;
  return true;
}

// SubType 2 writes all months, 4 whole years and 6 both. Division truncates towards zero, so 14
// months give "14", "1" and "1-02"; with 4 the remaining 2 months are dropped. Any other subtype
// gives empty text.
std::u16string YearMonthIntervalToText(int32_t Months, int32_t SubType) {
  switch (SubType) {
    case 2:
      return IntToString(Months);
    case 4:
      return IntToString(Months / 12);
    case 6:
      return IntToString(Months / 12) + u"-" + UnsignedText(Magnitude(Months % 12), 2);
    default:
      return std::u16string();
  }
}

bool TryTextToYearMonthInterval(std::u16string_view Text, int32_t SubType, int32_t& Months) {
  Months = 0;
  std::u16string s = TrimBlanks(Text);
  int64_t years = 0, months = 0;
  switch (SubType) {
    case 2:
      if (!ReadRequiredPart(s, true, months)) return false;
      break;
    case 4:
      if (!ReadRequiredPart(s, true, years)) return false;
      break;
    case 6: {
      const bool negative = !s.empty() && s[0] == u'-';
      // The leading '-' is taken off before splitting because '-' is also the separator, and put
      // back on the year afterwards. "-1-02" is split as "1-02", giving years -1 and months 2,
      // which are then negated to match: -12 - 2 = -14.
      if (negative) s.erase(0, 1);
      std::u16string year_text = ExtractToken(s, u"-");
      if (negative) year_text.insert(0, 1, u'-');
      if (!ReadRequiredPart(year_text, true, years) ||
          !ReadRequiredPart(TrimLeadingZeros(s), false, months))
        return false;
      if (years < 0) months = -months;
      break;
    }
    default:
      return false;
  }
  // Computed in 64 bits and range-checked before encoding, because two valid 32-bit parts can
  // still give a total that does not fit in Months.
  const int64_t total = years * 12 + months;  // 32-bit parts: no 64-bit overflow
  if (total < INT32_MIN || total > INT32_MAX) return false;
  Months = EncodeYearMonthInterval(years, months);
  return true;
}

namespace {

// The fields of a day-time subtype in order, with the separator after each.
struct DayTimeFieldText {
  int32_t Bit;
  char16_t Separator;  // after this field, before the next one
  int MinDigits;       // when not the leading field
};
// The order matches the values arrays of both day-time routines, which index by row. The last
// row's separator is never written or searched for, since no field follows it.
constexpr DayTimeFieldText kDayTimeText[5] = {{kIntervalDay, u' ', 1},
                                              {kIntervalHour, u':', 1},
                                              {kIntervalMinute, u':', 2},
                                              {kIntervalSecond, u'.', 2},
                                              {kIntervalMSecond, 0, 3}};

}  // namespace

std::u16string DayTimeIntervalToText(int64_t Milliseconds, int32_t SubType) {
  if (!IsDayTimeSubType(SubType)) return std::u16string();
  const TZQBDayTimeParts p = DecodeDayTimeInterval(Milliseconds, SubType);
  const int64_t values[5] = {p.Days, p.Hours, p.Minutes, p.Seconds, p.MSeconds};
  std::u16string s;
  bool leading = true;
  char16_t pending = 0;
  for (int i = 0; i < 5; ++i) {
    if ((SubType & kDayTimeText[i].Bit) == 0) continue;
    if (leading) {
      s = SignedText(values[i], 1);
      leading = false;
    } else {
      // A separator is written only once a further field follows, and it is the one of the field
      // before. For hour to minute with values 2 and 15 this gives "2:15", with nothing after the
      // minutes.
      s += pending;
      s += UnsignedText(Magnitude(values[i]), kDayTimeText[i].MinDigits);
    }
    pending = kDayTimeText[i].Separator;
  }
  return s;
}

bool TryTextToDayTimeInterval(std::u16string_view Text, int32_t SubType, int64_t& Milliseconds) {
  Milliseconds = 0;
  if (!IsDayTimeSubType(SubType)) return false;
  std::u16string s = TrimBlanks(Text);
  // Collects the rows present in the subtype, so that the loop below knows which field is the last
  // one.
  int idx[5];
  int count = 0;
  for (int i = 0; i < 5; ++i)
    if ((SubType & kDayTimeText[i].Bit) != 0) idx[count++] = i;
  int64_t values[5] = {0, 0, 0, 0, 0};
  bool negative = false;
  for (int k = 0; k < count; ++k) {
    const int field = idx[k];
    std::u16string part;
    if (k + 1 < count) {
      const char16_t sep[2] = {kDayTimeText[field].Separator, 0};
      part = ExtractToken(s, sep);
    } else {
      // The last field takes all the remaining text, so surplus parts end up in it and fail the
      // integer check.
      part = s;
    }
    int64_t v = 0;
    if (k == 0) {
      if (!ReadRequiredPart(part, true, v)) return false;
      negative = v < 0;
    } else {
      if (!ReadRequiredPart(TrimLeadingZeros(part), false, v)) return false;
      // The sign stands only in front of the first part but applies to the whole interval: "-1:15"
      // as hour to minute gives -1 and -15, that is 75 minutes back.
      if (negative) v = -v;
    }
    values[field] = v;
  }
  // Fields outside the subtype are still 0 here and add nothing.
  Milliseconds = EncodeDayTimeInterval(values[0], values[1], values[2], values[3], values[4]);
  return true;
}
