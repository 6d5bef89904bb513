// Value conversions: the typed accessors of TZQBValue (readers As…, writers
// SetAs…, the interval accessors with a subtype, AsVariant), the mixed-type
// half of Assign, and the variant and binary-coded decimal forms of
// zqbconvert.h. Everything works through the raw slots, so every storage
// kind converts the same way.
//
// Shared rules: a character value or CLOB is read by parsing its own text; a
// fixed byte value whose Length is the accessor's width is read and written
// raw; a character or CLOB target stores the incoming value's text; any
// other pair is a conversion error. No arithmetic overflows: a product or a
// double beyond the target's range is a range error, a NaN one too.
#include "engine/values/zqbconvert.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbmath.h"
#include "engine/foundation/zqbstream.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbdatetime.h"
#include "engine/values/zqbvalue.h"
#include "platform/zqbpllocale.h"

namespace {

// A decimal is held as a 64-bit count of ten-thousandths, so 12.5 is 125000 and the whole part is
// the count divided by this constant.
constexpr int64_t kCurrencyScale = 10000;
// The limits are 64-bit so that a number is compared with them before it is narrowed; after the
// cast the lost bits could no longer be seen.
constexpr int64_t kSmallIntMin = -32768;
constexpr int64_t kSmallIntMax = 32767;
constexpr int64_t kIntegerMin = INT32_MIN;
constexpr int64_t kIntegerMax = INT32_MAX;
// Day To MSecond: the form of AsDayTimeInterval's text.
constexpr int32_t kDayToMSecond = 248;

// 2^63 as a double: the first value beyond the 64-bit range.
constexpr double kTwo63 = 9223372036854775808.0;

// Truncation toward zero into 64 bits; false for NaN and beyond the range.
bool TruncToInt64(double Value, int64_t& Result) {
  // NaN has to go first: every ordered comparison with it is false, so it would slip through the
  // range test below and reach a cast whose result is undefined.
  if (std::isnan(Value)) return false;
  const double t = std::trunc(Value);
  // The two bounds differ on purpose. -2^63 is a valid 64-bit integer and passes, while +2^63 is
  // one more than the largest and fails. Result is left untouched on failure.
  if (t < -kTwo63 || t >= kTwo63) return false;
  Result = static_cast<int64_t>(t);
  return true;
}

// Rounding to the nearest integer, ties to even, into 64 bits.
bool RoundEvenToInt64(double Value, int64_t& Result) {
  if (std::isnan(Value)) return false;
  // The ties go to even under the default floating-point rounding mode, which nearbyint follows:
  // 2.5 gives 2 and 3.5 gives 4.
  const double r = std::nearbyint(Value);
  if (r < -kTwo63 || r >= kTwo63) return false;
  Result = static_cast<int64_t>(r);
  return true;
}

// The raisers are virtual: a subclass that returned from one would leave a
// result unwritten, so the caller stops here instead.
[[noreturn]] void RaiseRaiserReturned() {
  // Reaching this line means that an overridden raiser came back. Throwing here keeps the callers'
  // promise not to return, which several readers rely on by having no return statement after the
  // call.
  throw EZQBPlainException(u"A value error raiser returned");
}

// Both ends are included, so -32768 and 32767 each pass the small integer test.
bool InRange(int64_t Value, int64_t Min, int64_t Max) { return Value >= Min && Value <= Max; }

// Little-endian bytes of an n-byte number, and back.
TZQBBytes NumberBytes(uint64_t Value, int32_t Width) {
  TZQBBytes b(static_cast<size_t>(Width));
  // Shifting fixes the byte order whatever the machine's own order is: the 2-byte number 258
  // (0x0102) becomes 02 01.
  for (int32_t i = 0; i < Width; ++i) b[size_t(i)] = uint8_t(Value >> (8 * i));
  return b;
}

// Bytes must hold at least Width elements, which SetAsBytes checks before it calls; further bytes
// are ignored. The result is not sign-extended: FF FF with Width 2 gives 65535, and the caller's
// cast to int16_t turns that into -1.
uint64_t BytesNumber(const TZQBBytes& Bytes, int32_t Width) {
  uint64_t v = 0;
  for (int32_t i = 0; i < Width; ++i) v |= uint64_t(Bytes[size_t(i)]) << (8 * i);
  return v;
}

// Gives the milliseconds in one unit of a single-field interval. Callers divide by the result, so
// they have to test for 0 before using it.
int64_t DayTimeFieldUnit(int32_t SubType) {
  switch (SubType) {
    case ZQB_ST_MSECOND:
      return 1;
    case ZQB_ST_SECOND:
      return kMSecsPerSecond;
    case ZQB_ST_MINUTE:
      return kMSecsPerMinute;
    case ZQB_ST_HOUR:
      return kMSecsPerHour;
    case ZQB_ST_DAY:
      return kMSecsPerDay;
    default:
      return 0;  // compound or invalid: no single field
  }
}

}  // namespace

// ---- Binary-coded decimal ---------------------------------------------------

TZQBBcd CurrencyToBcd(int64_t Value, int32_t Places) {
  // A currency has four decimals, so Places is forced into 0 to 4 rather than refused.
  if (Places < 0) Places = 0;
  if (Places > 4) Places = 4;
  TZQBBcd bcd;
  bcd.Precision = uint8_t(ZQB_BCD_PRECISION);
  // The low six bits carry the number of decimals and the top bit the sign: -1.25 with two places
  // gives 0x82. The digits themselves are stored without a sign.
  bcd.SignSpecialPlaces = uint8_t(Places) | (Value < 0 ? 0x80 : 0);
  // Magnitude without overflow, then the digits below Places dropped.
  uint64_t magnitude = Value < 0 ? uint64_t(0) - uint64_t(Value) : uint64_t(Value);
  // Each division drops one decimal without rounding: 1.2345 is 12345, and with Places 2 it
  // becomes 123, read as 1.23.
  for (int32_t i = Places; i < 4; ++i) magnitude /= 10;
  // Digits are written from the last position to the first, so the number ends up right-aligned
  // and the positions in front of it are filled with zeros.
  for (int32_t digit = ZQB_BCD_PRECISION - 1; digit >= 0; --digit) {
    const uint8_t d = uint8_t(magnitude % 10);
    magnitude /= 10;
    uint8_t& byte = bcd.Fraction[digit / 2];
    // Two digits share a byte, the even position in the high half. The mask keeps the half that
    // belongs to the neighbouring digit.
    byte = (digit % 2 == 0) ? uint8_t((byte & 0x0F) | (d << 4)) : uint8_t((byte & 0xF0) | d);
  }
  return bcd;
}

// Builds the magnitude digit by digit, scales it to four decimals, rounds, and applies the sign
// last. It returns false for a malformed or too large number and then leaves Value as it was.
bool TryBcdToCurrency(const TZQBBcd& Bcd, int64_t& Value) {
  const int32_t precision = Bcd.Precision;
  // The mask takes the decimal count without the sign bit 0x80 and the bit 0x40; a number with the
  // latter set is refused on the next line.
  const int32_t places = Bcd.SignSpecialPlaces & 0x3F;
  if (precision < 1 || precision > 64 || places > precision || (Bcd.SignSpecialPlaces & 0x40))
    return false;
  // Ten-thousandths, then one more digit for the rounding, in 128 bits.
  __int128 scaled = 0;
  int32_t roundDigit = 0;
  // An early stop that keeps the running number far from the end of 128 bits. It lies above the
  // 64-bit signed range, so nothing valid is refused here; the exact test follows after rounding
  // and sign.
  const __int128 limit = (__int128(1) << 64);
  for (int32_t i = 0; i < precision; ++i) {
    const uint8_t byte = Bcd.Fraction[i / 2];
    const int32_t d = (i % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
    // Every digit is checked, including those past the fifth decimal, which otherwise have no
    // influence on the result.
    if (d > 9) return false;
    // With precision 5 and 2 places there are three integer digits: index 2 gives 0, the last
    // integer digit, and index 3 gives 1, the first decimal. Integer digits get 0 or less and so
    // pass the test for the first four decimals.
    const int32_t placeOfDigit = i - (precision - places) + 1;  // 1 = first decimal
    if (placeOfDigit <= 4) {
      scaled = scaled * 10 + d;
      if (scaled >= limit) return false;
    } else if (placeOfDigit == 5) {
      roundDigit = d;
    }
  }
  // Fills up missing decimals. The digits 12345 with two places mean 123.45; two rounds turn 12345
  // into 1234500 ten-thousandths.
  for (int32_t p = places; p < 4; ++p) {
    scaled *= 10;
    if (scaled >= limit) return false;
  }
  // Rounding works on the magnitude, before the sign is set, so a half moves away from zero:
  // 1.00005 gives 10001 and -1.00005 gives -10001.
  if (roundDigit >= 5) scaled += 1;
  if (Bcd.SignSpecialPlaces & 0x80) scaled = -scaled;
  // The test comes after the sign because the negative side reaches one further: a magnitude of
  // 2^63 is valid only for a negative number.
  if (scaled < INT64_MIN || scaled > INT64_MAX) return false;
  Value = static_cast<int64_t>(scaled);
  return true;
}

// ---- Variant ------------------------------------------------------------------

TZQBVariant TZQBVariant::Null() {
  TZQBVariant v;
  v.FKind = TZQBVariantKind::vkNull;
  return v;
}

// Kind records the width the number came from, while the number is always kept as int64_t.
// SetAsVariant later picks the setter by the kind alone.
TZQBVariant TZQBVariant::FromInt(TZQBVariantKind Kind, int64_t Value) {
  TZQBVariant v;
  v.FKind = Kind;
  v.FData = Value;
  return v;
}

// Unsigned numbers have their own form because values above INT64_MAX would turn negative in
// FromInt.
TZQBVariant TZQBVariant::FromUInt64(uint64_t Value) {
  TZQBVariant v;
  v.FKind = TZQBVariantKind::vkUInt64;
  v.FData = Value;
  return v;
}

TZQBVariant TZQBVariant::FromFloat(TZQBVariantKind Kind, double Value) {
  TZQBVariant v;
  v.FKind = Kind;
  v.FData = Value;
  return v;
}

// Value is already in ten-thousandths. SetAsVariant takes it back with AsInt and passes it to
// SetAsCurrency without scaling it again.
TZQBVariant TZQBVariant::FromCurrency(int64_t Value) {
  return FromInt(TZQBVariantKind::vkCurrency, Value);
}

TZQBVariant TZQBVariant::FromDateTime(double Value) {
  return FromFloat(TZQBVariantKind::vkDate, Value);
}

TZQBVariant TZQBVariant::FromBoolean(bool Value) {
  TZQBVariant v;
  v.FKind = TZQBVariantKind::vkBoolean;
  v.FData = Value;
  return v;
}

// The text is taken by value and moved on, so a caller that passes a temporary or a moved string
// pays for no copy.
TZQBVariant TZQBVariant::FromText(TZQBVariantKind Kind, std::u16string Value) {
  TZQBVariant v;
  v.FKind = Kind;
  v.FData = std::move(Value);
  return v;
}

TZQBVariant TZQBVariant::FromAnsiText(std::string Value) {
  TZQBVariant v;
  v.FKind = TZQBVariantKind::vkString;
  v.FData = std::move(Value);
  return v;
}

TZQBVariant TZQBVariant::FromBytes(TZQBBytes Value) {
  TZQBVariant v;
  v.FKind = TZQBVariantKind::vkByteArray;
  v.FData = std::move(Value);
  return v;
}

// No data goes with this kind, and SetAsVariant has no case that would store it.
TZQBVariant TZQBVariant::FromUnknown() {
  TZQBVariant v;
  v.FKind = TZQBVariantKind::vkUnknown;
  return v;
}

// ---- Shared helpers of the accessors ----------------------------------------------

std::u16string TZQBValue::RangeTypeName() const {
  // A nonzero FRangeDataType means that a reader is reporting a range error. The type that was
  // asked for is then named instead of the value's own type, which did hold the number.
  if (FRangeDataType != 0) return GetDataTypeName(FRangeDataType, FRangeSubType);
  return GetDataTypeName(FDataType, FSubType);
}

void TZQBValue::RaiseReaderRangeError(const std::u16string& ValueText, int32_t AccessorType,
                                      int32_t AccessorSubType) {
  // The raiser normally leaves by an exception, so the two fields are cleared in a destructor. If
  // they stayed set, a later range error from a writer would name this accessor's type.
  struct TReset {
    int32_t& Type;
    int32_t& SubType;
    ~TReset() { Type = SubType = 0; }
  } reset{FRangeDataType, FRangeSubType};
  FRangeDataType = AccessorType;
  FRangeSubType = AccessorSubType;
  RaiseRangeError(ValueText, false);
  RaiseRaiserReturned();
}

// The result refers to the shared buffer FString1, not to a copy. It holds only until the buffer
// is filled again, so callers parse and report the text before they read another one.
std::u16string& TZQBValue::ReadOwnText() {
  FString1.clear();
  GetString(FString1);
  return FString1;
}

bool TZQBValue::IsTextValue() const {
  // The subtype decides for large objects: a CLOB counts as text, and any other subtype is handled
  // as bytes.
  return FDataType == ZQB_DT_CHAR || (FDataType == ZQB_DT_BLOB && FSubType == ZQB_ST_CLOB);
}

bool TZQBValue::IsFixedBytesOfWidth(int32_t Width) {
  // A variable byte column does not qualify even when its present content has the right length.
  // The bytes carry no mark of their meaning: eight bytes can be read as a bigint, a decimal, a
  // double or a timestamp, so the reader has to match the writer.
  return FDataType == ZQB_DT_BYTES && FSubType == ZQB_ST_FIXED && GetLength() == Width;
}

void TZQBValue::RaiseReaderConversionError() {
  // The message carries the value's own text. This method does not return normally, and callers
  // therefore place it where a result would otherwise be needed.
  RaiseConversionError(AsString(), false);
  RaiseRaiserReturned();
}

int64_t TZQBValue::RoundToScale(int64_t Value, const std::u16string& ValueText) {
  try {
    // Rounding up can leave the 64-bit range. The general exception of the rounding routine is
    // caught and raised again through the value's raiser, which has the original text.
    return RoundCurrency(Value, FScale);
  } catch (const EZQBRangeError&) {
    RaiseRangeError(ValueText, true);
  }
  RaiseRaiserReturned();
}

// The stored number is a count of months. A Year interval gives whole years, truncated toward
// zero, so 30 months read as 2. A compound interval has no single number and is a conversion
// error.
int32_t TZQBValue::GetYearMonthIntervalNumber() {
  switch (FSubType) {
    case ZQB_ST_MONTH:
      return GetInteger();
    case ZQB_ST_YEAR:
      return GetInteger() / 12;
    default:
      RaiseReaderConversionError();
  }
}

int64_t TZQBValue::GetDayTimeIntervalNumber() {
  const int64_t unit = DayTimeFieldUnit(FSubType);
  // This test must precede the division, since a compound interval yields a unit of 0. For an Hour
  // interval, 5400000 milliseconds read as 1.
  if (unit == 0) RaiseReaderConversionError();
  return GetLargeInt() / unit;
}

// The inverse of GetYearMonthIntervalNumber: Value counts units of the column's subtype, and
// months are stored. ValueText serves only the error messages.
void TZQBValue::SetYearMonthIntervalNumber(int64_t Value, const std::u16string& ValueText) {
  int64_t months = 0;
  switch (FSubType) {
    case ZQB_ST_MONTH:
      months = Value;
      break;
    case ZQB_ST_YEAR:
      if (__builtin_mul_overflow(Value, int64_t(12), &months)) RaiseRangeError(ValueText, true);
      break;
    default:
      RaiseConversionError(ValueText, true);
  }
  // Catches products that fit in 64 bits but not in the 32-bit slot: 200000000 years are
  // 2400000000 months, above 2147483647.
  if (!InRange(months, kIntegerMin, kIntegerMax)) RaiseRangeError(ValueText, true);
  SetInteger(static_cast<int32_t>(months));
}

void TZQBValue::SetDayTimeIntervalNumber(int64_t Value, const std::u16string& ValueText) {
  const int64_t unit = DayTimeFieldUnit(FSubType);
  if (unit == 0) RaiseConversionError(ValueText, true);
  int64_t ms = 0;
  // The multiplication itself reports the overflow; a test of the product afterwards would come
  // too late. Three units of an Hour interval are stored as 10800000.
  if (__builtin_mul_overflow(Value, unit, &ms)) RaiseRangeError(ValueText, true);
  SetLargeInt(ms);
}

// ---- Readers ------------------------------------------------------------------------

std::string TZQBValue::AsAnsiString() {
  if (IsTextValue()) {
    std::string text;
    GetAnsiString(text);
    return text;
  }
  // Other types are turned into Unicode text first and then encoded in the value's own code page,
  // so their text form is made in one place.
  return zqbpl::WideToMultiByte(static_cast<uint32_t>(FCodePage), AsString());
}

std::u16string TZQBValue::AsUnicodeString() {
  if (IsTextValue()) {
    std::u16string text;
    GetUnicodeString(text);
    return text;
  }
  return AsString();
}

// Gives the bytes of the type's slot, low byte first and without the presence byte. SetAsBytes
// reads the same form, so the two must change together.
TZQBBytes TZQBValue::AsBytes() {
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BYTES:
    case ZQB_DT_BLOB: {
      TZQBBytes bytes;
      GetBytes(bytes);
      return bytes;
    }
    case ZQB_DT_BOOLEAN:
      return NumberBytes(GetBoolean() ? 1 : 0, 1);
    case ZQB_DT_SMALLINT:
      // The cast to the unsigned type of the same width keeps the bit pattern: -2 gives FE FF.
      return NumberBytes(uint16_t(GetSmallInt()), 2);
    case ZQB_DT_INTEGER:
    case ZQB_DT_DATE:
    case ZQB_DT_TIME:
    case ZQB_DT_YEARMONTH_INTERVAL:
      return NumberBytes(uint32_t(GetInteger()), 4);
    case ZQB_DT_BIGINT:
    case ZQB_DT_TIMESTAMP:
    case ZQB_DT_DAYTIME_INTERVAL:
      return NumberBytes(uint64_t(GetLargeInt()), 8);
    case ZQB_DT_FLOAT: {
      const double d = GetDouble();
      uint64_t bits = 0;
      // Copying the memory takes the bit pattern of the double. A plain cast would convert the
      // number instead and lose its fraction.
      std::memcpy(&bits, &d, sizeof bits);
      return NumberBytes(bits, 8);
    }
    case ZQB_DT_DECIMAL:
      // These are the raw ten-thousandths: 1.0 is 10000 and begins with the bytes 10 27.
      return NumberBytes(uint64_t(GetCurrency()), 8);
    default:
      RaiseConversionError(std::u16string(), false);
      RaiseRaiserReturned();
  }
}

TZQBMemoryStream* TZQBValue::AsBlob() {
  // Only the data type is tested, so CLOBs and binary objects both pass.
  if (FDataType != ZQB_DT_BLOB) RaiseReaderConversionError();
  return GetBlob();
}

bool TZQBValue::AsBoolean() {
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BLOB: {
      // In this reader a break leads to the conversion error at the end, so a binary large object
      // ends up there.
      if (!IsTextValue()) break;
      bool b = false;
      const std::u16string& text = ReadOwnText();
      if (!TryTextToBoolean(text, b)) RaiseConversionError(text, false);
      return b;
    }
    case ZQB_DT_BYTES:
      if (IsFixedBytesOfWidth(1)) return GetBoolean();
      break;
    case ZQB_DT_BOOLEAN:
      return GetBoolean();
    case ZQB_DT_SMALLINT:
      // Any number other than zero reads as true, negative ones included. The number setters use a
      // different rule for a boolean target and store true only above zero.
      return GetSmallInt() != 0;
    case ZQB_DT_INTEGER:
      return GetInteger() != 0;
    case ZQB_DT_BIGINT:
      return GetLargeInt() != 0;
    case ZQB_DT_FLOAT:
      return GetDouble() != 0.0;
    case ZQB_DT_DECIMAL:
      return GetCurrency() != 0;
    default:
      break;
  }
  RaiseReaderConversionError();
}

// Numeric sources are first widened into v and share one range test at the end. The text branch
// tests for itself so that the error shows the text that was parsed.
int16_t TZQBValue::AsSmallInt() {
  int64_t v = 0;
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BLOB: {
      if (!IsTextValue()) RaiseReaderConversionError();
      const std::u16string& text = ReadOwnText();
      if (!TryTextToLargeInt(text, v)) RaiseConversionError(text, false);
      if (!InRange(v, kSmallIntMin, kSmallIntMax))
        RaiseReaderRangeError(text, ZQB_DT_SMALLINT);
      return static_cast<int16_t>(v);
    }
    case ZQB_DT_BYTES:
      // The two bytes are taken as they are; no digits are parsed.
      if (IsFixedBytesOfWidth(2)) return GetSmallInt();
      RaiseReaderConversionError();
    case ZQB_DT_BOOLEAN:
      return GetBoolean() ? 1 : 0;
    case ZQB_DT_SMALLINT:
      return GetSmallInt();
    case ZQB_DT_INTEGER:
      v = GetInteger();
      break;
    case ZQB_DT_BIGINT:
      v = GetLargeInt();
      break;
    case ZQB_DT_FLOAT:
      // This fails only for NaN and numbers beyond 64 bits. Truncation comes before the small
      // integer test, so -32768.9 becomes -32768 and is accepted.
      if (!TruncToInt64(GetDouble(), v)) RaiseReaderRangeError(AsString(), ZQB_DT_SMALLINT);
      break;
    case ZQB_DT_DECIMAL:
      // Integer division drops the decimals toward zero: -1.9999 is -19999 and gives -1.
      v = GetCurrency() / kCurrencyScale;
      break;
    case ZQB_DT_YEARMONTH_INTERVAL:
      v = GetYearMonthIntervalNumber();
      break;
    case ZQB_DT_DAYTIME_INTERVAL:
      v = GetDayTimeIntervalNumber();
      break;
    default:
      RaiseReaderConversionError();
  }
  // The text for the message is built only when the test fails, so a normal read does not pay for
  // it.
  if (!InRange(v, kSmallIntMin, kSmallIntMax)) RaiseReaderRangeError(AsString(), ZQB_DT_SMALLINT);
  return static_cast<int16_t>(v);
}

int32_t TZQBValue::AsInteger() {
  int64_t v = 0;
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BLOB: {
      if (!IsTextValue()) RaiseReaderConversionError();
      const std::u16string& text = ReadOwnText();
      if (!TryTextToLargeInt(text, v)) RaiseConversionError(text, false);
      // Text that parses as a number but is too large for the type is a range error, while text
      // that does not parse was a conversion error one step earlier.
      if (!InRange(v, kIntegerMin, kIntegerMax)) RaiseReaderRangeError(text, ZQB_DT_INTEGER);
      return static_cast<int32_t>(v);
    }
    case ZQB_DT_BYTES:
      if (IsFixedBytesOfWidth(4)) return GetInteger();
      RaiseReaderConversionError();
    case ZQB_DT_BOOLEAN:
      return GetBoolean() ? 1 : 0;
    case ZQB_DT_SMALLINT:
      return GetSmallInt();
    // Dates and times share the 32-bit slot of an integer and give their raw number here, a count
    // of days or of milliseconds.
    case ZQB_DT_INTEGER:
    case ZQB_DT_DATE:
    case ZQB_DT_TIME:
      return GetInteger();
    case ZQB_DT_BIGINT:
      v = GetLargeInt();
      break;
    case ZQB_DT_FLOAT:
      if (!TruncToInt64(GetDouble(), v)) RaiseReaderRangeError(AsString(), ZQB_DT_INTEGER);
      break;
    case ZQB_DT_DECIMAL:
      v = GetCurrency() / kCurrencyScale;
      break;
    case ZQB_DT_YEARMONTH_INTERVAL:
      // Returned at once because the slot is 32 bits wide and taking whole years from it only
      // makes the number smaller. The day-time case below starts from 64 bits and needs the range
      // test.
      return GetYearMonthIntervalNumber();
    case ZQB_DT_DAYTIME_INTERVAL:
      v = GetDayTimeIntervalNumber();
      break;
    default:
      RaiseReaderConversionError();
  }
  if (!InRange(v, kIntegerMin, kIntegerMax)) RaiseReaderRangeError(AsString(), ZQB_DT_INTEGER);
  return static_cast<int32_t>(v);
}

int64_t TZQBValue::AsLargeInt() {
  int64_t v = 0;
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BLOB: {
      if (!IsTextValue()) break;
      const std::u16string& text = ReadOwnText();
      if (!TryTextToLargeInt(text, v)) RaiseConversionError(text, false);
      return v;
    }
    case ZQB_DT_BYTES:
      if (IsFixedBytesOfWidth(8)) return GetLargeInt();
      break;
    case ZQB_DT_BOOLEAN:
      return GetBoolean() ? 1 : 0;
    case ZQB_DT_SMALLINT:
      return GetSmallInt();
    case ZQB_DT_INTEGER:
      return GetInteger();
    case ZQB_DT_BIGINT:
    // A timestamp gives its raw count of milliseconds.
    case ZQB_DT_TIMESTAMP:
      return GetLargeInt();
    case ZQB_DT_FLOAT:
      if (!TruncToInt64(GetDouble(), v)) RaiseReaderRangeError(AsString(), ZQB_DT_BIGINT);
      return v;
    case ZQB_DT_DECIMAL:
      // No range test is needed, since dividing a 64-bit count by 10000 always fits.
      return GetCurrency() / kCurrencyScale;
    case ZQB_DT_YEARMONTH_INTERVAL:
      return GetYearMonthIntervalNumber();
    case ZQB_DT_DAYTIME_INTERVAL:
      return GetDayTimeIntervalNumber();
    default:
      break;
  }
  RaiseReaderConversionError();
}

int64_t TZQBValue::AsCurrency() {
  int64_t v = 0;
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BLOB: {
      if (!IsTextValue()) break;
      const std::u16string& text = ReadOwnText();
      if (!TryTextToCurrency(text, v)) RaiseConversionError(text, false);
      return v;
    }
    case ZQB_DT_BYTES:
      // The eight bytes must already be a count of ten-thousandths; nothing is scaled.
      if (IsFixedBytesOfWidth(8)) return GetCurrency();
      break;
    case ZQB_DT_BOOLEAN:
      return GetBoolean() ? kCurrencyScale : 0;
    case ZQB_DT_SMALLINT:
      return int64_t(GetSmallInt()) * kCurrencyScale;
    case ZQB_DT_INTEGER:
      // Widening before the multiplication is what prevents an overflow: 2147483647 times 10000
      // needs far more than 32 bits but fits easily in 64.
      return int64_t(GetInteger()) * kCurrencyScale;
    case ZQB_DT_BIGINT:
      // A bigint has more whole digits than a decimal can hold. The largest that fits is
      // 922337203685477.
      if (__builtin_mul_overflow(GetLargeInt(), kCurrencyScale, &v))
        RaiseReaderRangeError(AsString(), ZQB_DT_DECIMAL);
      return v;
    case ZQB_DT_FLOAT:
      // Scaling comes before rounding, so the fifth decimal decides: 1.23456 becomes 12345.6 and
      // then 12346. An infinite product fails the range test.
      if (!RoundEvenToInt64(GetDouble() * double(kCurrencyScale), v))
        RaiseReaderRangeError(AsString(), ZQB_DT_DECIMAL);
      return v;
    case ZQB_DT_DECIMAL:
      return GetCurrency();
    default:
      break;
  }
  RaiseReaderConversionError();
}

double TZQBValue::AsDouble() {
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BLOB: {
      if (!IsTextValue()) break;
      double d = 0.0;
      const std::u16string& text = ReadOwnText();
      if (!TryTextToFloat(text, d)) RaiseConversionError(text, false);
      return d;
    }
    case ZQB_DT_BYTES:
      if (IsFixedBytesOfWidth(8)) return GetDouble();
      break;
    case ZQB_DT_BOOLEAN:
      return GetBoolean() ? 1.0 : 0.0;
    case ZQB_DT_SMALLINT:
      return GetSmallInt();
    case ZQB_DT_INTEGER:
      return GetInteger();
    case ZQB_DT_BIGINT:
      // A double has 53 significant bits, so whole numbers beyond 2^53 may come out rounded to a
      // neighbour.
      return static_cast<double>(GetLargeInt());
    case ZQB_DT_FLOAT:
      return GetDouble();
    case ZQB_DT_DECIMAL:
      return static_cast<double>(GetCurrency()) / double(kCurrencyScale);
    default:
      break;
  }
  RaiseReaderConversionError();
}

int32_t TZQBValue::AsDate() {
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BLOB: {
      if (!IsTextValue()) break;
      int32_t date = 0;
      const std::u16string& text = ReadOwnText();
      if (!TryTextToDate(text, date)) RaiseConversionError(text, false);
      return date;
    }
    case ZQB_DT_BYTES:
      if (IsFixedBytesOfWidth(4)) return GetInteger();
      break;
    case ZQB_DT_DATE:
      return GetInteger();
    case ZQB_DT_TIMESTAMP:
      // A timestamp counts milliseconds, so the quotient is the day and the time of day is
      // dropped. AsTime takes the remainder of the same division.
      return static_cast<int32_t>(GetLargeInt() / kMSecsPerDay);
    default:
      break;
  }
  RaiseReaderConversionError();
}

int32_t TZQBValue::AsTime() {
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BLOB: {
      if (!IsTextValue()) break;
      int32_t time = 0;
      const std::u16string& text = ReadOwnText();
      if (!TryTextToTime(text, time)) RaiseConversionError(text, false);
      return time;
    }
    case ZQB_DT_BYTES:
      if (IsFixedBytesOfWidth(4)) return GetInteger();
      break;
    case ZQB_DT_TIME:
      return GetInteger();
    case ZQB_DT_TIMESTAMP:
      return static_cast<int32_t>(GetLargeInt() % kMSecsPerDay);
    default:
      break;
  }
  RaiseReaderConversionError();
}

int64_t TZQBValue::AsTimeStamp() {
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BLOB: {
      if (!IsTextValue()) break;
      int64_t ts = 0;
      const std::u16string& text = ReadOwnText();
      if (!TryTextToTimeStamp(text, ts)) RaiseConversionError(text, false);
      return ts;
    }
    case ZQB_DT_BYTES:
      if (IsFixedBytesOfWidth(8)) return GetLargeInt();
      break;
    case ZQB_DT_DATE:
      // The day count is widened first: from 25 days on, the milliseconds no longer fit in 32
      // bits.
      return int64_t(GetInteger()) * kMSecsPerDay;
    case ZQB_DT_TIME:
      // A time becomes a timestamp within day 0. SetAsTime differs: it adds the current date when
      // the target is a timestamp.
      return GetInteger();
    case ZQB_DT_TIMESTAMP:
      return GetLargeInt();
    default:
      break;
  }
  RaiseReaderConversionError();
}

double TZQBValue::AsDateTime() {
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BLOB: {
      if (!IsTextValue()) break;
      int64_t ts = 0;
      const std::u16string& text = ReadOwnText();
      // Text is parsed as a timestamp here and converted afterwards, so it has to satisfy the
      // timestamp parser even where only a date or a time is wanted.
      if (!TryTextToTimeStamp(text, ts)) RaiseConversionError(text, false);
      return TimeStampValueToDateTime(ts);
    }
    case ZQB_DT_BYTES:
      if (IsFixedBytesOfWidth(8)) return TimeStampValueToDateTime(GetLargeInt());
      break;
    case ZQB_DT_DATE:
      return DateValueToDateTime(GetInteger());
    case ZQB_DT_TIME:
      return TimeValueToDateTime(GetInteger());
    case ZQB_DT_TIMESTAMP:
      return TimeStampValueToDateTime(GetLargeInt());
    default:
      break;
  }
  RaiseReaderConversionError();
}

int32_t TZQBValue::AsYearMonthInterval() {
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BLOB: {
      if (!IsTextValue()) break;
      int32_t months = 0;
      const std::u16string& text = ReadOwnText();
      // Text is expected in the Year To Month form. GetYearMonthInterval is the reader for a form
      // that the caller chooses.
      if (!TryTextToYearMonthInterval(text, ZQB_ST_YEAR_TO_MONTH, months))
        RaiseConversionError(text, false);
      return months;
    }
    case ZQB_DT_BYTES:
      if (IsFixedBytesOfWidth(4)) return GetInteger();
      break;
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER:
    case ZQB_DT_BIGINT:
    case ZQB_DT_FLOAT:
    case ZQB_DT_DECIMAL:
      // A plain number counts as months and follows the rules of AsInteger, including its
      // truncation and range error.
      return AsInteger();
    case ZQB_DT_YEARMONTH_INTERVAL:
      return GetInteger();
    default:
      break;
  }
  RaiseReaderConversionError();
}

int64_t TZQBValue::AsDayTimeInterval() {
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BLOB: {
      if (!IsTextValue()) break;
      int64_t ms = 0;
      const std::u16string& text = ReadOwnText();
      if (!TryTextToDayTimeInterval(text, kDayToMSecond, ms)) RaiseConversionError(text, false);
      return ms;
    }
    case ZQB_DT_BYTES:
      if (IsFixedBytesOfWidth(8)) return GetLargeInt();
      break;
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER:
    case ZQB_DT_BIGINT:
    case ZQB_DT_FLOAT:
    case ZQB_DT_DECIMAL:
      // A plain number counts as days. AsInteger limits it to 32 bits, so the product stays within
      // 64 bits and needs no overflow test.
      return int64_t(AsInteger()) * kMSecsPerDay;
    case ZQB_DT_DAYTIME_INTERVAL:
      return GetLargeInt();
    default:
      break;
  }
  RaiseReaderConversionError();
}

// The result is a number of months whatever interval type is asked for. The type controls how text
// is parsed, which fields are taken from a stored interval and what unit a plain number has.
int32_t TZQBValue::GetYearMonthInterval(int32_t YearMonthIntervalType) {
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BLOB: {
      if (!IsTextValue()) break;
      int32_t months = 0;
      const std::u16string& text = ReadOwnText();
      if (!TryTextToYearMonthInterval(text, YearMonthIntervalType, months))
        RaiseConversionError(text, false);
      return months;
    }
    case ZQB_DT_BYTES:
      if (!IsFixedBytesOfWidth(4)) break;
      [[fallthrough]];
    case ZQB_DT_YEARMONTH_INTERVAL: {
      // The stored months are split into the fields of the requested type and joined again, so the
      // result holds what those fields can express.
      const TZQBYearMonthParts parts =
          DecodeYearMonthInterval(GetInteger(), YearMonthIntervalType);
      return EncodeYearMonthInterval(parts.Years, parts.Months);
    }
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER:
    case ZQB_DT_BIGINT:
    case ZQB_DT_FLOAT:
    case ZQB_DT_DECIMAL: {
      // The number 5 gives 5 months as Month and 60 as Year. A compound type gives a plain number
      // no unit and ends in the conversion error.
      if (YearMonthIntervalType == ZQB_ST_MONTH) return AsInteger();
      if (YearMonthIntervalType != ZQB_ST_YEAR) break;
      int64_t months = 0;
      // A 32-bit number times 12 fits in 64 bits, so it is the range test that finds results too
      // large for the 32-bit interval.
      if (__builtin_mul_overflow(int64_t(AsInteger()), int64_t(12), &months) ||
          !InRange(months, kIntegerMin, kIntegerMax))
        RaiseReaderRangeError(AsString(), ZQB_DT_YEARMONTH_INTERVAL, YearMonthIntervalType);
      return static_cast<int32_t>(months);
    }
    default:
      break;
  }
  RaiseReaderConversionError();
}

int64_t TZQBValue::GetDayTimeInterval(int32_t DayTimeIntervalType) {
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BLOB: {
      if (!IsTextValue()) break;
      int64_t ms = 0;
      const std::u16string& text = ReadOwnText();
      if (!TryTextToDayTimeInterval(text, DayTimeIntervalType, ms))
        RaiseConversionError(text, false);
      return ms;
    }
    case ZQB_DT_BYTES:
      if (!IsFixedBytesOfWidth(8)) break;
      [[fallthrough]];
    case ZQB_DT_DAYTIME_INTERVAL:
      // As with the year-month form, decoding and encoding bring the stored milliseconds to the
      // fields of the requested type.
      return EncodeDayTimeInterval(DecodeDayTimeInterval(GetLargeInt(), DayTimeIntervalType));
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER:
    case ZQB_DT_BIGINT:
    case ZQB_DT_FLOAT:
    case ZQB_DT_DECIMAL: {
      // A single field gives the unit of a plain number: 5 as Minute is 300000 milliseconds. A
      // unit of 0 means a compound type and is refused.
      const int64_t unit = DayTimeFieldUnit(DayTimeIntervalType);
      if (unit == 0) break;
      const int64_t count =
          DayTimeIntervalType == ZQB_ST_DAY ? int64_t(AsInteger()) : AsLargeInt();
      int64_t ms = 0;
      if (__builtin_mul_overflow(count, unit, &ms))
        RaiseReaderRangeError(AsString(), ZQB_DT_DAYTIME_INTERVAL, DayTimeIntervalType);
      return ms;
    }
    default:
      break;
  }
  RaiseReaderConversionError();
}

TZQBVariant TZQBValue::AsVariant() {
  // Null is settled first, because the getters below would read a slot that holds no value.
  if (GetNull()) return TZQBVariant::Null();
  switch (FDataType) {
    case ZQB_DT_CHAR:
      return TZQBVariant::FromText(TZQBVariantKind::vkUString, AsString());
    case ZQB_DT_BLOB:
      if (FSubType == ZQB_ST_CLOB)
        return TZQBVariant::FromText(TZQBVariantKind::vkUString, AsString());
      [[fallthrough]];
    case ZQB_DT_BYTES:
      return TZQBVariant::FromBytes(AsBytes());
    case ZQB_DT_BOOLEAN:
      return TZQBVariant::FromBoolean(GetBoolean());
    case ZQB_DT_SMALLINT:
      return TZQBVariant::FromInt(TZQBVariantKind::vkSmallInt, GetSmallInt());
    case ZQB_DT_INTEGER:
    // An interval leaves as a plain number of months, and the day-time one below as milliseconds.
    // The variant does not record that it was an interval.
    case ZQB_DT_YEARMONTH_INTERVAL:
      return TZQBVariant::FromInt(TZQBVariantKind::vkInteger, GetInteger());
    case ZQB_DT_BIGINT:
    case ZQB_DT_DAYTIME_INTERVAL:
      return TZQBVariant::FromInt(TZQBVariantKind::vkInt64, GetLargeInt());
    case ZQB_DT_FLOAT:
      return TZQBVariant::FromFloat(TZQBVariantKind::vkDouble, GetDouble());
    case ZQB_DT_DECIMAL:
      return TZQBVariant::FromCurrency(GetCurrency());
    case ZQB_DT_DATE:
    case ZQB_DT_TIME:
    case ZQB_DT_TIMESTAMP:
      // All three types go through the floating date-time form, which SetAsVariant accepts again
      // as vkDate.
      return TZQBVariant::FromDateTime(AsDateTime());
    default:
      // A data type without a variant form gives Null here, not an error.
      return TZQBVariant::Null();
  }
}

// ---- Writers ------------------------------------------------------------------------

void TZQBValue::SetAsString(const std::u16string& Value) {
  // The flag is cleared before the text is parsed, so it is already clear when a raiser runs.
  SetNullFlag(false);
  switch (FDataType) {
    case ZQB_DT_CHAR:
      SetString(Value);
      return;
    case ZQB_DT_BLOB:
      if (FSubType == ZQB_ST_CLOB) {
        SetString(Value);
        return;
      }
      [[fallthrough]];
    case ZQB_DT_BYTES:
      // For a byte target the text is read as hexadecimal digits, not stored as characters.
      // FBytes1 is a shared buffer that is overwritten on each such call.
      if (!TryHexToBytes(Value, FBytes1)) RaiseConversionError(Value, true);
      SetBytes(FBytes1);
      return;
    case ZQB_DT_BOOLEAN: {
      bool b = false;
      if (!TryTextToBoolean(Value, b)) RaiseConversionError(Value, true);
      SetBoolean(b);
      return;
    }
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER:
    case ZQB_DT_BIGINT: {
      int64_t v = 0;
      if (!TryTextToLargeInt(Value, v)) RaiseConversionError(Value, true);
      if (FDataType == ZQB_DT_SMALLINT) {
        // The text is parsed into 64 bits for all three integer types, and the narrower ones are
        // tested before the cast. For a small integer, 70000 is therefore a range error.
        if (!InRange(v, kSmallIntMin, kSmallIntMax)) RaiseRangeError(Value, true);
        SetSmallInt(static_cast<int16_t>(v));
      } else if (FDataType == ZQB_DT_INTEGER) {
        if (!InRange(v, kIntegerMin, kIntegerMax)) RaiseRangeError(Value, true);
        SetInteger(static_cast<int32_t>(v));
      } else {
        SetLargeInt(v);
      }
      return;
    }
    case ZQB_DT_FLOAT: {
      double d = 0.0;
      if (!TryTextToFloat(Value, d)) RaiseConversionError(Value, true);
      SetDouble(d);
      return;
    }
    case ZQB_DT_DECIMAL: {
      int64_t c = 0;
      if (!TryTextToCurrency(Value, c)) RaiseConversionError(Value, true);
      // The parser yields four decimals, which are then rounded to the column's scale: 1.2345 at
      // scale 2 is stored as 12300.
      SetCurrency(RoundToScale(c, Value));
      return;
    }
    case ZQB_DT_DATE: {
      int32_t date = 0;
      if (!TryTextToDate(Value, date)) RaiseConversionError(Value, true);
      SetInteger(date);
      return;
    }
    case ZQB_DT_TIME: {
      int32_t time = 0;
      if (!TryTextToTime(Value, time)) RaiseConversionError(Value, true);
      SetInteger(time);
      return;
    }
    case ZQB_DT_TIMESTAMP: {
      int64_t ts = 0;
      if (!TryTextToTimeStamp(Value, ts)) RaiseConversionError(Value, true);
      SetLargeInt(ts);
      return;
    }
    case ZQB_DT_YEARMONTH_INTERVAL: {
      int32_t months = 0;
      // The text has to match the column's own interval subtype, which can be narrower than the
      // Year To Month form used by AsYearMonthInterval.
      if (!TryTextToYearMonthInterval(Value, FSubType, months)) RaiseConversionError(Value, true);
      SetInteger(months);
      return;
    }
    case ZQB_DT_DAYTIME_INTERVAL: {
      int64_t ms = 0;
      if (!TryTextToDayTimeInterval(Value, FSubType, ms)) RaiseConversionError(Value, true);
      SetLargeInt(ms);
      return;
    }
    default:
      RaiseConversionError(Value, true);
  }
}

void TZQBValue::SetAsAnsiString(const std::string& Value) {
  if (IsTextValue()) {
    SetNullFlag(false);
    SetAnsiString(Value);
    return;
  }
  // The bytes are decoded with the value's code page, and the Unicode text then follows the same
  // parsing rules as in SetAsString.
  SetAsString(zqbpl::MultiByteToWide(static_cast<uint32_t>(FCodePage), Value));
}

void TZQBValue::SetAsUnicodeString(const std::u16string& Value) {
  if (IsTextValue()) {
    SetNullFlag(false);
    SetUnicodeString(Value);
    return;
  }
  SetAsString(Value);
}

void TZQBValue::SetAsBytes(const TZQBBytes& Value) {
  SetNullFlag(false);
  // These types take the array as it is, without the fixed width that the number types need below.
  if (FDataType == ZQB_DT_CHAR || FDataType == ZQB_DT_BYTES || FDataType == ZQB_DT_BLOB) {
    SetBytes(Value);
    return;
  }
  // The other types take the bytes of their slot. A type without one, or a
  // shorter array, does not hold the value: refused, never read past.
  const int32_t width = FixedSlotWidth(FDataType);
  // Extra bytes are accepted: an integer given six bytes uses the first four. The test must come
  // before BytesNumber, which indexes the array without checking.
  if (width == 0 || static_cast<int32_t>(Value.size()) < width)
    RaiseConversionError(BytesToHex(Value), true);
  const uint64_t v = BytesNumber(Value, width);
  switch (FDataType) {
    case ZQB_DT_BOOLEAN:
      SetBoolean(v != 0);
      break;
    case ZQB_DT_SMALLINT:
      SetSmallInt(static_cast<int16_t>(v));
      break;
    case ZQB_DT_FLOAT: {
      double d = 0.0;
      std::memcpy(&d, &v, sizeof d);
      SetDouble(d);
      break;
    }
    case ZQB_DT_DECIMAL:
      // Raw bytes can hold more decimals than the column allows, so they are rounded to its scale
      // like any other input.
      SetCurrency(RoundToScale(static_cast<int64_t>(v), BytesToHex(Value)));
      break;
    case ZQB_DT_BIGINT:
    case ZQB_DT_TIMESTAMP:
    case ZQB_DT_DAYTIME_INTERVAL:
      SetLargeInt(static_cast<int64_t>(v));
      break;
    default:
      // The step through uint32_t keeps exactly the low 32 bits, whose top bit then becomes the
      // sign: FF FF FF FF gives -1.
      SetInteger(static_cast<int32_t>(static_cast<uint32_t>(v)));
      break;
  }
}

void TZQBValue::SetAsBlob(TZQBStream* Value) {
  SetNullFlag(false);
  if (FDataType != ZQB_DT_BLOB) RaiseConversionError(AsString(), true);
  SetBlob(Value, 0);
}

void TZQBValue::SetAsBoolean(bool Value) {
  SetNullFlag(false);
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BLOB:
      // Cases that leave the switch by break end in the conversion error after it, so a binary
      // large object refuses a boolean.
      if (!IsTextValue()) break;
      SetString(BooleanToText(Value));
      return;
    case ZQB_DT_BYTES:
      if (!IsFixedBytesOfWidth(1)) break;
      [[fallthrough]];
    case ZQB_DT_BOOLEAN:
      SetBoolean(Value);
      return;
    case ZQB_DT_SMALLINT:
      SetSmallInt(Value ? 1 : 0);
      return;
    case ZQB_DT_INTEGER:
      SetInteger(Value ? 1 : 0);
      return;
    case ZQB_DT_BIGINT:
      SetLargeInt(Value ? 1 : 0);
      return;
    case ZQB_DT_FLOAT:
      SetDouble(Value ? 1.0 : 0.0);
      return;
    case ZQB_DT_DECIMAL:
      SetCurrency(Value ? kCurrencyScale : 0);
      return;
    default:
      break;
  }
  RaiseConversionError(BooleanToText(Value), true);
}

// Serves the three integer setters. Value is always widened to 64 bits, and AccessorType tells
// which setter was called. That matters for fixed bytes, dates, times, timestamps and year-month
// intervals, which do not accept every width.
void TZQBValue::SetIntegerNumber(int64_t Value, int32_t AccessorType) {
  SetNullFlag(false);
  // The value's text is made only where it is stored or reported.
  const auto text = [Value] { return LargeIntToString(Value); };
  // The width follows the setter, not the size of the number: SetAsInteger(5) needs a byte column
  // of length 4 and is refused by one of length 2 or 8.
  const int32_t width = AccessorType == ZQB_DT_SMALLINT ? 2 : AccessorType == ZQB_DT_INTEGER ? 4 : 8;
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BLOB:
      if (!IsTextValue()) break;
      SetString(text());
      return;
    case ZQB_DT_BYTES:
      if (!IsFixedBytesOfWidth(width)) break;
      if (width == 2)
        SetSmallInt(static_cast<int16_t>(Value));
      else if (width == 4)
        SetInteger(static_cast<int32_t>(Value));
      else
        SetLargeInt(Value);
      return;
    case ZQB_DT_BOOLEAN:
      // Only numbers above zero give true, so -1 is stored as false.
      SetBoolean(Value > 0);
      return;
    case ZQB_DT_SMALLINT:
      if (!InRange(Value, kSmallIntMin, kSmallIntMax)) RaiseRangeError(text(), true);
      SetSmallInt(static_cast<int16_t>(Value));
      return;
    case ZQB_DT_INTEGER:
      if (!InRange(Value, kIntegerMin, kIntegerMax)) RaiseRangeError(text(), true);
      SetInteger(static_cast<int32_t>(Value));
      return;
    case ZQB_DT_BIGINT:
      SetLargeInt(Value);
      return;
    case ZQB_DT_FLOAT:
      SetDouble(static_cast<double>(Value));
      return;
    case ZQB_DT_DECIMAL: {
      int64_t c = 0;
      // The scale of the column plays no part here, since a whole number has only zeros as
      // decimals.
      if (__builtin_mul_overflow(Value, kCurrencyScale, &c)) RaiseRangeError(text(), true);
      SetCurrency(c);
      return;
    }
    case ZQB_DT_DATE:
    case ZQB_DT_TIME:
      // The slot takes a raw count of days or milliseconds, accepted only from SetAsInteger and
      // only if not negative. SetAsLargeInt(100) on a date is a conversion error. Because of the
      // accessor test, the cast below loses nothing.
      if (AccessorType != ZQB_DT_INTEGER || Value < 0) break;
      SetInteger(static_cast<int32_t>(Value));
      return;
    case ZQB_DT_TIMESTAMP:
      // As with dates, only the setter with the width of the slot may write the raw number.
      if (AccessorType != ZQB_DT_BIGINT || Value < 0) break;
      SetLargeInt(Value);
      return;
    case ZQB_DT_YEARMONTH_INTERVAL:
      // This tests the number before the unit is applied. A bigint beyond 32 bits is thus a range
      // error even where the compound subtype would have made it a conversion error.
      if (AccessorType == ZQB_DT_BIGINT && !InRange(Value, kIntegerMin, kIntegerMax))
        RaiseRangeError(text(), true);
      SetYearMonthIntervalNumber(Value, text());
      return;
    case ZQB_DT_DAYTIME_INTERVAL:
      SetDayTimeIntervalNumber(Value, text());
      return;
    default:
      break;
  }
  RaiseConversionError(text(), true);
}

void TZQBValue::SetAsSmallInt(int16_t Value) { SetIntegerNumber(Value, ZQB_DT_SMALLINT); }

void TZQBValue::SetAsInteger(int32_t Value) { SetIntegerNumber(Value, ZQB_DT_INTEGER); }

void TZQBValue::SetAsLargeInt(int64_t Value) { SetIntegerNumber(Value, ZQB_DT_BIGINT); }

void TZQBValue::SetAsCurrency(int64_t Value) {
  SetNullFlag(false);
  // The value's text, made for a text target or an error only.
  auto text = [&] { return CurrencyToText(Value, 0); };
  // The decimals are cut toward zero, not rounded: -1.5 is -15000 and gives -1.
  const int64_t integerPart = Value / kCurrencyScale;
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BLOB:
      if (!IsTextValue()) break;
      SetString(text());
      return;
    case ZQB_DT_BYTES:
      if (!IsFixedBytesOfWidth(8)) break;
      SetCurrency(Value);
      return;
    case ZQB_DT_BOOLEAN:
      // The whole value is compared, not its integer part: 0.5 stores true here, while an integer
      // target would get 0.
      SetBoolean(Value > 0);
      return;
    case ZQB_DT_SMALLINT:
      if (!InRange(integerPart, kSmallIntMin, kSmallIntMax))
        RaiseRangeError(LargeIntToString(integerPart), true);
      SetSmallInt(static_cast<int16_t>(integerPart));
      return;
    case ZQB_DT_INTEGER:
      if (!InRange(integerPart, kIntegerMin, kIntegerMax))
        RaiseRangeError(LargeIntToString(integerPart), true);
      SetInteger(static_cast<int32_t>(integerPart));
      return;
    case ZQB_DT_BIGINT:
      SetLargeInt(integerPart);
      return;
    case ZQB_DT_FLOAT:
      SetDouble(static_cast<double>(Value) / double(kCurrencyScale));
      return;
    case ZQB_DT_DECIMAL: {
      int64_t rounded = 0;
      try {
        // The same work as RoundToScale, which needs the text as an argument. Written out here,
        // the text is made only when the rounding fails.
        rounded = RoundCurrency(Value, FScale);
      } catch (const EZQBRangeError&) {
        RaiseRangeError(text(), true);
      }
      SetCurrency(rounded);
      return;
    }
    default:
      break;
  }
  RaiseConversionError(text(), true);
}

void TZQBValue::SetAsDouble(double Value) {
  SetNullFlag(false);
  const std::u16string text = FloatToText(Value);
  int64_t integerPart = 0;
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BLOB:
      if (!IsTextValue()) break;
      SetString(text);
      return;
    case ZQB_DT_BYTES:
      if (!IsFixedBytesOfWidth(8)) break;
      SetDouble(Value);
      return;
    case ZQB_DT_BOOLEAN:
      // A NaN compares false and is stored as false.
      SetBoolean(Value > 0);
      return;
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER:
    case ZQB_DT_BIGINT: {
      // For NaN or a number beyond 64 bits integerPart stays 0, which would pass the range test.
      // The flag fits therefore has to be tested as well.
      const bool fits = TruncToInt64(Value, integerPart);
      const int64_t min = FDataType == ZQB_DT_SMALLINT ? kSmallIntMin
                          : FDataType == ZQB_DT_INTEGER ? kIntegerMin
                                                        : INT64_MIN;
      const int64_t max = FDataType == ZQB_DT_SMALLINT ? kSmallIntMax
                          : FDataType == ZQB_DT_INTEGER ? kIntegerMax
                                                        : INT64_MAX;
      if (!fits || !InRange(integerPart, min, max))
        RaiseRangeError(FloatToText(std::trunc(Value)), true);
      if (FDataType == ZQB_DT_SMALLINT)
        SetSmallInt(static_cast<int16_t>(integerPart));
      else if (FDataType == ZQB_DT_INTEGER)
        SetInteger(static_cast<int32_t>(integerPart));
      else
        SetLargeInt(integerPart);
      return;
    }
    case ZQB_DT_FLOAT:
      SetDouble(Value);
      return;
    case ZQB_DT_DECIMAL: {
      int64_t c = 0;
      // The number is rounded twice: first to the column's scale, then to a whole count of
      // ten-thousandths, which removes the small binary remainder. At scale 2, 1.239 becomes 1.24
      // and is stored as 12400.
      if (!RoundEvenToInt64(RoundFloat(Value, FScale) * double(kCurrencyScale), c))
        RaiseRangeError(text, true);
      SetCurrency(c);
      return;
    }
    default:
      break;
  }
  RaiseConversionError(text, true);
}

void TZQBValue::SetAsDate(int32_t Value) {
  SetNullFlag(false);
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BLOB:
      if (!IsTextValue()) break;
      SetString(DateToText(Value));
      return;
    case ZQB_DT_BYTES:
      if (!IsFixedBytesOfWidth(4)) break;
      [[fallthrough]];
    case ZQB_DT_DATE:
      SetInteger(Value);
      return;
    case ZQB_DT_TIMESTAMP:
      // A date becomes the timestamp of its midnight; AsDate gets the same day back by division.
      SetLargeInt(int64_t(Value) * kMSecsPerDay);
      return;
    default:
      break;
  }
  RaiseConversionError(DateToText(Value), true);
}

void TZQBValue::SetAsTime(int32_t Value) {
  SetNullFlag(false);
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BLOB:
      if (!IsTextValue()) break;
      SetString(TimeToText(Value, true));
      return;
    case ZQB_DT_BYTES:
      if (!IsFixedBytesOfWidth(4)) break;
      [[fallthrough]];
    case ZQB_DT_TIME:
      SetInteger(Value);
      return;
    case ZQB_DT_TIMESTAMP:
      // A timestamp needs a day, so the time is placed on the current date. The stored value
      // therefore depends on the day of the call.
      SetLargeInt(int64_t(CurrentDate(false)) * kMSecsPerDay + Value);
      return;
    default:
      break;
  }
  RaiseConversionError(TimeToText(Value, true), true);
}

void TZQBValue::SetAsTimeStamp(int64_t Value) {
  SetNullFlag(false);
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BLOB:
      if (!IsTextValue()) break;
      SetString(TimeStampToText(Value, true));
      return;
    case ZQB_DT_BYTES:
      if (!IsFixedBytesOfWidth(8)) break;
      SetLargeInt(Value);
      return;
    case ZQB_DT_DATE:
      // A date target keeps the day and a time target the rest of the day; the other half of the
      // timestamp is dropped without an error.
      SetInteger(static_cast<int32_t>(Value / kMSecsPerDay));
      return;
    case ZQB_DT_TIME:
      SetInteger(static_cast<int32_t>(Value % kMSecsPerDay));
      return;
    case ZQB_DT_TIMESTAMP:
      SetLargeInt(Value);
      return;
    default:
      break;
  }
  RaiseConversionError(TimeStampToText(Value, true), true);
}

void TZQBValue::SetAsDateTime(double Value) {
  SetNullFlag(false);
  switch (FDataType) {
    case ZQB_DT_DATE:
      SetInteger(DateTimeToDateValue(Value));
      return;
    case ZQB_DT_TIME:
      SetInteger(DateTimeToTimeValue(Value));
      return;
    default:
      // The remaining types share the timestamp rules. Text, fixed bytes of width 8 and timestamps
      // are stored there, and what that setter does not take, such as an integer column, is a
      // conversion error.
      SetAsTimeStamp(DateTimeToTimeStampValue(Value));
      return;
  }
}

void TZQBValue::SetAsYearMonthInterval(int32_t Value) {
  SetNullFlag(false);
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BLOB:
      if (!IsTextValue()) break;
      SetString(YearMonthIntervalToText(Value, ZQB_ST_YEAR_TO_MONTH));
      return;
    case ZQB_DT_BYTES:
      if (!IsFixedBytesOfWidth(4)) break;
      [[fallthrough]];
    case ZQB_DT_YEARMONTH_INTERVAL:
      // The months are stored as given; the column's own subtype is not consulted.
      SetInteger(Value);
      return;
    default:
      break;
  }
  RaiseConversionError(YearMonthIntervalToText(Value, ZQB_ST_YEAR_TO_MONTH), true);
}

void TZQBValue::SetAsDayTimeInterval(int64_t Value) {
  SetNullFlag(false);
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BLOB:
      if (!IsTextValue()) break;
      SetString(DayTimeIntervalToText(Value, kDayToMSecond));
      return;
    case ZQB_DT_BYTES:
      if (!IsFixedBytesOfWidth(8)) break;
      [[fallthrough]];
    case ZQB_DT_DAYTIME_INTERVAL:
      SetLargeInt(Value);
      return;
    default:
      break;
  }
  RaiseConversionError(DayTimeIntervalToText(Value, kDayToMSecond), true);
}

void TZQBValue::SetYearMonthInterval(int32_t Value, int32_t YearMonthIntervalType) {
  SetNullFlag(false);
  // The text uses the form of the type that was passed in, not that of the column, and serves both
  // a text target and the error.
  const std::u16string text = YearMonthIntervalToText(Value, YearMonthIntervalType);
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BLOB:
      if (!IsTextValue()) break;
      SetString(text);
      return;
    case ZQB_DT_BYTES:
      if (!IsFixedBytesOfWidth(4)) break;
      [[fallthrough]];
    case ZQB_DT_YEARMONTH_INTERVAL:
      SetInteger(Value);
      return;
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER:
    case ZQB_DT_BIGINT:
    case ZQB_DT_FLOAT:
    case ZQB_DT_DECIMAL:
      // Going through SetAsInteger applies the range rules of the number type. A Month interval
      // passes its count on; a Year interval passes whole years, so 30 months are stored as 2.
      if (YearMonthIntervalType == ZQB_ST_MONTH) {
        SetAsInteger(Value);
        return;
      }
      if (YearMonthIntervalType == ZQB_ST_YEAR) {
        SetAsInteger(Value / 12);
        return;
      }
      break;
    default:
      break;
  }
  RaiseConversionError(text, true);
}

void TZQBValue::SetDayTimeInterval(int64_t Value, int32_t DayTimeIntervalType) {
  SetNullFlag(false);
  const std::u16string text = DayTimeIntervalToText(Value, DayTimeIntervalType);
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BLOB:
      if (!IsTextValue()) break;
      SetString(text);
      return;
    case ZQB_DT_BYTES:
      if (!IsFixedBytesOfWidth(8)) break;
      [[fallthrough]];
    case ZQB_DT_DAYTIME_INTERVAL:
      SetLargeInt(Value);
      return;
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER:
    case ZQB_DT_BIGINT:
    case ZQB_DT_FLOAT:
    case ZQB_DT_DECIMAL: {
      const int64_t unit = DayTimeFieldUnit(DayTimeIntervalType);
      // A compound interval cannot be expressed as one number, and leaving here also avoids a
      // division by zero.
      if (unit == 0) break;
      const int64_t count = Value / unit;
      if (DayTimeIntervalType == ZQB_ST_DAY) {
        // A number of days must fit in 32 bits even when the target is a bigint, which matches how
        // GetDayTimeInterval reads days. Hours and smaller units may use 64 bits.
        if (!InRange(count, kIntegerMin, kIntegerMax)) RaiseRangeError(text, true);
        SetAsInteger(static_cast<int32_t>(count));
      } else {
        SetAsLargeInt(count);
      }
      return;
    }
    default:
      break;
  }
  RaiseConversionError(text, true);
}

void TZQBValue::SetAsVariant(const TZQBVariant& Value) {
  // A variant without a value is handled before the null flag is cleared, so the target ends up
  // null and no conversion is tried.
  if (Value.IsEmptyOrNull()) {
    SetNull(true);
    return;
  }
  SetNullFlag(false);
  const bool byteTarget = FDataType == ZQB_DT_BYTES || FDataType == ZQB_DT_BLOB;
  using K = TZQBVariantKind;
  switch (Value.Kind()) {
    case K::vkByteArray:
      // Bytes are accepted only by byte and large-object columns. A character column is refused
      // here, although SetAsBytes itself would take them.
      if (!byteTarget) RaiseConversionError(BytesToHex(Value.AsBytes()), false);
      SetAsBytes(Value.AsBytes());
      return;
    case K::vkShortInt:
    case K::vkByte:
    case K::vkSmallInt:
      // The kinds are grouped by the smallest signed setter that holds their whole range. A byte
      // fits in 16 bits, but an unsigned word reaches 65535 and so belongs to the integer group
      // below.
      SetAsSmallInt(static_cast<int16_t>(Value.AsInt()));
      return;
    case K::vkInteger:
    case K::vkWord:
      SetAsInteger(static_cast<int32_t>(Value.AsInt()));
      return;
    case K::vkLongWord:
    case K::vkInt64:
      SetAsLargeInt(Value.AsInt());
      return;
    case K::vkUInt64: {
      const uint64_t v = Value.AsUInt64();
      // The comparison is made unsigned and before the cast, since 2^63 and above would become
      // negative numbers.
      if (v > uint64_t(INT64_MAX)) RaiseRangeError(LargeIntToString(INT64_MAX), true);
      SetAsLargeInt(static_cast<int64_t>(v));
      return;
    }
    case K::vkSingle:
    case K::vkDouble:
      // For a date, time or timestamp the number is read as a floating date-time. SetAsDouble has
      // no case for these targets and would refuse it.
      if (FDataType == ZQB_DT_DATE || FDataType == ZQB_DT_TIME || FDataType == ZQB_DT_TIMESTAMP)
        SetAsDateTime(Value.AsFloat());
      else
        SetAsDouble(Value.AsFloat());
      return;
    case K::vkCurrency:
      SetAsCurrency(Value.AsInt());
      return;
    case K::vkDate:
      SetAsDateTime(Value.AsFloat());
      return;
    case K::vkBoolean:
      SetAsBoolean(Value.AsBoolean());
      return;
    case K::vkOleStr:
    case K::vkUString:
      if (byteTarget) {
        // Two bytes per UTF-16 code unit, little-endian.
        const std::u16string& text = Value.AsText();
        // The character A, code 0x41, becomes the bytes 41 00.
        TZQBBytes bytes(text.size() * 2);
        for (size_t i = 0; i < text.size(); ++i) {
          bytes[2 * i] = uint8_t(text[i]);
          bytes[2 * i + 1] = uint8_t(text[i] >> 8);
        }
        SetAsBytes(bytes);
      } else {
        SetAsString(Value.AsText());
      }
      return;
    case K::vkString:
      if (byteTarget) {
        const std::string& text = Value.AsAnsiText();
        // The characters are copied byte for byte; no code page is applied, in contrast to
        // SetAsAnsiString.
        SetAsBytes(TZQBBytes(text.begin(), text.end()));
      } else {
        SetAsAnsiString(Value.AsAnsiText());
      }
      return;
    default:
      RaiseConversionError(std::u16string(), true);
  }
}

// ---- Assignment between types ---------------------------------------------------------

void TZQBValue::AssignOtherType(TZQBValue* FromValue) {
  // Reads the source with the getter of its own type and hands the result to the matching setter,
  // so assignment follows the setters' rules. The source's null flag is not looked at, and the
  // setters mark the target as not null; a null source has to be dealt with before the call.
  TZQBValue& from = *FromValue;
  switch (from.DataType()) {
    case ZQB_DT_BOOLEAN:
      SetAsBoolean(from.GetBoolean());
      return;
    case ZQB_DT_SMALLINT:
      SetAsSmallInt(from.GetSmallInt());
      return;
    case ZQB_DT_INTEGER:
      SetAsInteger(from.GetInteger());
      return;
    case ZQB_DT_BIGINT:
      SetAsLargeInt(from.GetLargeInt());
      return;
    case ZQB_DT_FLOAT:
      SetAsDouble(from.GetDouble());
      return;
    case ZQB_DT_DECIMAL:
      SetAsCurrency(from.GetCurrency());
      return;
    case ZQB_DT_DATE:
      SetAsDate(from.GetInteger());
      return;
    case ZQB_DT_TIME:
      SetAsTime(from.GetInteger());
      return;
    case ZQB_DT_TIMESTAMP:
      SetAsTimeStamp(from.GetLargeInt());
      return;
    case ZQB_DT_YEARMONTH_INTERVAL:
      // The source's subtype goes along because it gives the unit: 24 months from a Year interval
      // arrive in an integer column as 2.
      SetYearMonthInterval(from.GetInteger(), from.SubType());
      return;
    case ZQB_DT_DAYTIME_INTERVAL:
      SetDayTimeInterval(from.GetLargeInt(), from.SubType());
      return;
    case ZQB_DT_CHAR:
      // FString2 and FBytes2 hold the source's data while the setters run. They are kept apart
      // from FString1 and FBytes1, which the accessors of this value may fill in the meantime.
      FString2.clear();
      from.GetString(FString2);
      // Character data goes into a binary object as text through SetString. SetAsString would try
      // to read it as hexadecimal digits.
      if (FDataType == ZQB_DT_BLOB && FSubType != ZQB_ST_CLOB) {
        SetNullFlag(false);
        SetString(FString2);
      } else if (FDataType == ZQB_DT_BYTES) {
        // Here too the source's bytes are copied as they are and not parsed as hexadecimal.
        from.GetBytes(FBytes2);
        SetAsBytes(FBytes2);
      } else {
        SetAsString(FString2);
      }
      return;
    case ZQB_DT_BYTES:
      from.GetBytes(FBytes2);
      SetAsBytes(FBytes2);
      return;
    case ZQB_DT_BLOB:
      // A character target takes the text form of any large object. For other targets except
      // bytes, a CLOB is parsed as text would be, so one that contains a number can be assigned to
      // an integer.
      if (FDataType == ZQB_DT_CHAR ||
          (from.SubType() == ZQB_ST_CLOB && FDataType != ZQB_DT_BYTES)) {
        FString2.clear();
        from.GetString(FString2);
        SetAsString(FString2);
      } else if (FDataType == ZQB_DT_BYTES) {
        from.GetBytes(FBytes2);
        SetAsBytes(FBytes2);
      } else {
        SetNullFlag(false);
        RaiseConversionError(AsString(), false);
      }
      return;
    default:
      SetNullFlag(false);
      RaiseConversionError(std::u16string(), true);
  }
}
