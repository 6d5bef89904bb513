// Variant: a tagged value of the data-access layer. Kinds (VarType): empty
// (unassigned), null, the integers by width and sign, single, double,
// currency (a 64-bit count of ten-thousandths), date-time (days since
// 1899-12-30 as a double, with the day's fraction), Boolean, Unicode text,
// ANSI text (8-bit, kept as given) and an array of variants. The As…
// readers convert between the scalar kinds; a conversion that cannot be
// made raises EVariantError (the kinds do not fit) or EConvertError (text
// that is not a number, date or Boolean).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

enum TVarType : int32_t {
  varEmpty,
  varNull,
  varShortInt,
  varByte,
  varSmallint,
  varWord,
  varInteger,
  varLongWord,
  varInt64,
  varUInt64,
  varSingle,
  varDouble,
  varCurrency,
  varDate,
  varBoolean,
  varUString,
  varString,
  varArray
};

class Variant {
 public:
  Variant() = default;
  Variant(int32_t Value) : FType(varInteger), FData(int64_t(Value)) {}
  Variant(int64_t Value) : FType(varInt64), FData(Value) {}
  Variant(double Value) : FType(varDouble), FData(Value) {}
  Variant(bool Value) : FType(varBoolean), FData(Value) {}
  Variant(const char16_t* Value) : FType(varUString), FData(std::u16string(Value)) {}
  Variant(std::u16string Value) : FType(varUString), FData(std::move(Value)) {}

  static Variant Null();
  // Integers of a given kind (varShortInt .. varInt64); out-of-range values
  // are cut to the kind's width.
  static Variant FromInt(TVarType Type, int64_t Value);
  static Variant FromUInt64(uint64_t Value);
  static Variant FromSingle(float Value);
  static Variant FromCurrency(int64_t TenThousandths);
  static Variant FromDateTime(double Value);
  static Variant FromAnsiString(std::string Value);
  static Variant FromArray(std::vector<Variant> Items);

  TVarType VarType() const { return FType; }
  bool IsEmpty() const { return FType == varEmpty; }
  bool IsNull() const { return FType == varNull; }
  bool IsEmptyOrNull() const { return FType == varEmpty || FType == varNull; }
  bool IsArray() const { return FType == varArray; }
  bool IsText() const { return FType == varUString || FType == varString; }

  int64_t AsInt64() const;
  int32_t AsInteger() const;
  uint64_t AsUInt64() const;
  double AsDouble() const;
  int64_t AsCurrency() const;
  double AsDateTime() const;
  bool AsBoolean() const;
  std::u16string AsString() const;
  // The ANSI text's bytes as stored (varString only; others raise).
  const std::string& AsAnsiString() const;
  // The text of a varUString value in place (others raise).
  const std::u16string& AsUStringRef() const;
  const std::vector<Variant>& AsArray() const;

  // Same kind and same content (arrays item by item).
  bool operator==(const Variant& Other) const;

 private:
  template <typename T>
  static Variant Make(TVarType Type, T Value) {
    Variant v;
    v.FType = Type;
    v.FData.template emplace<T>(std::move(Value));
    return v;
  }
  [[noreturn]] void RaiseCast(const char16_t* To) const;

  TVarType FType = varEmpty;
  // An array is shared between copies (it never changes once made).
  std::variant<std::monostate, int64_t, uint64_t, double, bool, std::u16string, std::string,
               std::shared_ptr<const std::vector<Variant>>>
      FData;
};

// The name of a kind ("Integer", "UnicodeString", ...), for messages.
std::u16string VarTypeName(TVarType Type);
