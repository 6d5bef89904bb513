// The data-access layer's value forms that typed values convert to and from:
// the tagged variant (TZQBVariant, read and written by TZQBValue::AsVariant)
// and the binary-coded decimal record of the record-buffer form
// (TZQBValue::SaveRaw / LoadRaw with VCLFormat). No outside peer reads
// either form; both are this system's own and plain data.
//
// Binary-coded decimal record (34 bytes):
//
//   offset  size  field
//   0       1     Precision: digits in Fraction that count (1..64)
//   1       1     SignSpecialPlaces: bit 7 negative, bit 6 special (never
//                 set here), bits 0..5 the decimal places (0..63)
//   2       32    Fraction: Precision decimal digits, most significant
//                 first, two per byte with the high nibble first; the last
//                 Places digits are the fraction
//
// CurrencyToBcd writes precision 32: 32 - Places integer digits, zero padded
// on the left. 1.5 with 2 places is 20 02 00 .. 00 01 50.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "engine/foundation/zqbtype.h"

struct TZQBBcd {
  uint8_t Precision = 0;
  uint8_t SignSpecialPlaces = 0;
  uint8_t Fraction[32] = {};
};
static_assert(sizeof(TZQBBcd) == 34, "the record is 34 bytes without padding");

// Precision of the records the record-buffer form writes.
constexpr int32_t ZQB_BCD_PRECISION = 32;

// A scaled integer of ten-thousandths as a record of precision 32 with
// Places (0..4) decimal places; digits below Places are dropped (the value
// is rounded to its scale before it is stored).
TZQBBcd CurrencyToBcd(int64_t Value, int32_t Places);
// False for a record that does not hold a decimal number (precision 0 or
// above 64, places above the precision, a special value, a nibble above 9)
// or whose value leaves the 64-bit range of ten-thousandths. Digits below
// the fourth decimal place round half away from zero.
bool TryBcdToCurrency(const TZQBBcd& Bcd, int64_t& Value);

// The tagged variant. Kinds follow the data-access layer's variant types:
// integers by width and sign, two floating kinds, currency (ten-thousandths),
// date-time (days from 1899-12-30 as a double), Boolean, three text kinds
// and the byte array.
enum class TZQBVariantKind : int32_t {
  vkEmpty,
  vkNull,
  vkShortInt,   // signed 8-bit
  vkByte,       // unsigned 8-bit
  vkSmallInt,   // signed 16-bit
  vkWord,       // unsigned 16-bit
  vkInteger,    // signed 32-bit
  vkLongWord,   // unsigned 32-bit
  vkInt64,      // signed 64-bit
  vkUInt64,     // unsigned 64-bit
  vkSingle,
  vkDouble,
  vkCurrency,   // 64-bit count of ten-thousandths
  vkDate,       // date-time double
  vkBoolean,
  vkOleStr,     // wide text
  vkUString,    // Unicode text
  vkString,     // 8-bit text
  vkByteArray,
  vkUnknown     // any kind a value cannot take (objects, dispatch, arrays)
};

class TZQBVariant {
 public:
  TZQBVariant() = default;
  static TZQBVariant Null();
  static TZQBVariant FromInt(TZQBVariantKind Kind, int64_t Value);
  static TZQBVariant FromUInt64(uint64_t Value);
  static TZQBVariant FromFloat(TZQBVariantKind Kind, double Value);
  static TZQBVariant FromCurrency(int64_t Value);
  static TZQBVariant FromDateTime(double Value);
  static TZQBVariant FromBoolean(bool Value);
  static TZQBVariant FromText(TZQBVariantKind Kind, std::u16string Value);
  static TZQBVariant FromAnsiText(std::string Value);
  static TZQBVariant FromBytes(TZQBBytes Value);
  static TZQBVariant FromUnknown();

  TZQBVariantKind Kind() const { return FKind; }
  bool IsEmptyOrNull() const {
    return FKind == TZQBVariantKind::vkEmpty || FKind == TZQBVariantKind::vkNull;
  }
  // The payload of each kind; reading another kind's payload raises
  // std::bad_variant_access.
  int64_t AsInt() const { return std::get<int64_t>(FData); }
  uint64_t AsUInt64() const { return std::get<uint64_t>(FData); }
  double AsFloat() const { return std::get<double>(FData); }
  bool AsBoolean() const { return std::get<bool>(FData); }
  const std::u16string& AsText() const { return std::get<std::u16string>(FData); }
  const std::string& AsAnsiText() const { return std::get<std::string>(FData); }
  const TZQBBytes& AsBytes() const { return std::get<TZQBBytes>(FData); }

  bool operator==(const TZQBVariant&) const = default;

 private:
  TZQBVariantKind FKind = TZQBVariantKind::vkEmpty;
  std::variant<std::monostate, int64_t, uint64_t, double, bool, std::u16string, std::string,
               TZQBBytes>
      FData;
};
