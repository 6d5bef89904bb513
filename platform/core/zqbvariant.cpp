// Variant (see zqbvariant.h).
#include "platform/core/zqbvariant.h"

#include <cmath>
#include <limits>

#include "platform/core/zqbsysutils.h"

namespace {

// Reads and builds tagged values whose kind sits in FType and whose content sits in FData. The
// factories choose which FData alternative a kind uses, and each reader must fetch that same
// alternative: the signed and narrow integers and currency share int64_t, while single, double and
// date share double. Text is converted by the two parsers here. Several readers build on others:
// AsInteger and AsUInt64 go through AsInt64, and AsDateTime through AsDouble. Kinds that do not
// fit end in RaiseCast, and unreadable text raises EConvertError.
bool ParseInt(const std::u16string& Text, int64_t& Value) {
  size_t i = 0;
  while (i < Text.size() && Text[i] == u' ') ++i;
  bool negative = false;
  if (i < Text.size() && (Text[i] == u'-' || Text[i] == u'+')) negative = Text[i++] == u'-';
  if (i >= Text.size()) return false;
  uint64_t magnitude = 0;
  for (; i < Text.size(); ++i) {
    if (Text[i] < u'0' || Text[i] > u'9') break;
    magnitude = magnitude * 10 + uint64_t(Text[i] - u'0');
    if (magnitude > uint64_t(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0)) return false;
  }
  while (i < Text.size() && Text[i] == u' ') ++i;
  // Anything left after the digits and trailing blanks refuses the text, so "12x" and "1.5" fail
  // here. AsInt64 then gives such text a second try as a float.
  if (i != Text.size()) return false;
  // The subtraction is unsigned because 9223372036854775808 has no positive int64_t form, while 0
  // - magnitude yields exactly the bit pattern of -9223372036854775808.
  Value = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
  return true;
}

bool ParseFloat(const std::u16string& Text, double& Value) {
  const std::string s = ZQBToUtf8(Text);
  if (s.empty()) return false;
  // strtod by itself would also take "inf", "nan" and hexadecimal text such as "0x1F". This filter
  // refuses them before it runs.
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E' ||
          c == ' '))
      return false;
  char* end = nullptr;
  Value = std::strtod(s.c_str(), &end);
  while (end && *end == ' ') ++end;
  return end != nullptr && *end == '\0' && end != s.c_str();
}

}  // namespace

std::u16string VarTypeName(TVarType Type) {
  // Indexed by the enum value, so the order must stay that of TVarType. A kind added there needs
  // its name at the same place here.
  static const char16_t* const kNames[] = {
      u"Empty",  u"Null",     u"ShortInt", u"Byte",     u"Smallint", u"Word",
      u"Integer", u"LongWord", u"Int64",   u"UInt64",   u"Single",   u"Double",
      u"Currency", u"Date",   u"Boolean",  u"UnicodeString", u"String", u"Array"};
  return Type >= varEmpty && Type <= varArray ? kNames[Type] : u"Unknown";
}

Variant Variant::Null() {
  Variant v;
  // FData stays monostate, so only FType tells null from empty.
  v.FType = varNull;
  return v;
}

Variant Variant::FromInt(TVarType Type, int64_t Value) {
  // The inner cast cuts to the width and the outer one widens again for storage: 300 as varByte
  // becomes 44, and 200 as varShortInt becomes -56. A Type outside the listed ones is stored as
  // varInt64 with the full value.
  switch (Type) {
    case varShortInt: return Make<int64_t>(Type, int64_t(int8_t(Value)));
    case varByte: return Make<int64_t>(Type, int64_t(uint8_t(Value)));
    case varSmallint: return Make<int64_t>(Type, int64_t(int16_t(Value)));
    case varWord: return Make<int64_t>(Type, int64_t(uint16_t(Value)));
    case varInteger: return Make<int64_t>(Type, int64_t(int32_t(Value)));
    case varLongWord: return Make<int64_t>(Type, int64_t(uint32_t(Value)));
    default: return Make<int64_t>(varInt64, Value);
  }
}
Variant Variant::FromUInt64(uint64_t Value) { return Make<uint64_t>(varUInt64, Value); }
Variant Variant::FromSingle(float Value) { return Make<double>(varSingle, double(Value)); }
// The argument is already scaled: 12500 means 1.25.
Variant Variant::FromCurrency(int64_t TenThousandths) { return Make<int64_t>(varCurrency, TenThousandths); }
Variant Variant::FromDateTime(double Value) { return Make<double>(varDate, Value); }
Variant Variant::FromAnsiString(std::string Value) { return Make<std::string>(varString, std::move(Value)); }
Variant Variant::FromArray(std::vector<Variant> Items) {
  return Make<std::shared_ptr<const std::vector<Variant>>>(
      varArray, std::make_shared<const std::vector<Variant>>(std::move(Items)));
}

// Does not return, which is why the readers may end in a call to it without a return value.
void Variant::RaiseCast(const char16_t* To) const {
  throw EVariantError(u"Could not convert variant of type (" + VarTypeName(FType) +
                      u") into type (" + To + u")");
}

int64_t Variant::AsInt64() const {
  switch (FType) {
    case varShortInt: case varByte: case varSmallint: case varWord: case varInteger:
    case varLongWord: case varInt64:
      return std::get<int64_t>(FData);
    case varUInt64: {
      const uint64_t v = std::get<uint64_t>(FData);
      // The upper half of the uint64_t range has no int64_t counterpart, and a plain cast would
      // turn it negative.
      if (v > uint64_t(std::numeric_limits<int64_t>::max())) RaiseCast(u"Int64");
      return int64_t(v);
    }
    case varCurrency: {
      // Banker's rounding of the ten-thousandths, as the currency type does.
      const double v = std::nearbyint(double(std::get<int64_t>(FData)) / 10000.0);
      return int64_t(v);
    }
    case varSingle: case varDouble: case varDate: {
      const double v = std::nearbyint(std::get<double>(FData));
      // Written as a negated range so that NaN, which fails both comparisons, raises as well. The
      // upper bound is exclusive because 2^63 itself does not fit.
      if (!(v >= -9.2233720368547758e18 && v < 9.2233720368547758e18)) RaiseCast(u"Int64");
      return int64_t(v);
    }
    // True is -1, the same value AsDouble gives.
    case varBoolean: return std::get<bool>(FData) ? -1 : 0;
    case varUString: case varString: {
      int64_t v = 0;
      if (!ParseInt(AsString(), v)) {
        double d = 0;
        if (!ParseFloat(AsString(), d))
          throw EConvertError(u"'" + AsString() + u"' is not a valid integer value");
        // Text such as "2.5" or "1e3" takes the varDouble path above, with its rounding and range
        // check, giving 2 and 1000.
        return Variant(d).AsInt64();
      }
      return v;
    }
    default: RaiseCast(u"Int64");
  }
}

int32_t Variant::AsInteger() const {
  const int64_t v = AsInt64();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    RaiseCast(u"Integer");
  return int32_t(v);
}

uint64_t Variant::AsUInt64() const {
  // Returned directly, since values above the int64_t maximum would raise in AsInt64.
  if (FType == varUInt64) return std::get<uint64_t>(FData);
  const int64_t v = AsInt64();
  if (v < 0) RaiseCast(u"UInt64");
  return uint64_t(v);
}

double Variant::AsDouble() const {
  switch (FType) {
    case varSingle: case varDouble: case varDate: return std::get<double>(FData);
    case varCurrency: return double(std::get<int64_t>(FData)) / 10000.0;
    case varUInt64: return double(std::get<uint64_t>(FData));
    case varBoolean: return std::get<bool>(FData) ? -1.0 : 0.0;
    case varUString: case varString: {
      double v = 0;
      if (!ParseFloat(AsString(), v))
        throw EConvertError(u"'" + AsString() + u"' is not a valid floating point value");
      return v;
    }
    default:
      // Relies on varShortInt to varInt64 being consecutive in TVarType. varUInt64 lies outside
      // this range and has its own case because it uses another FData alternative.
      if (FType >= varShortInt && FType <= varInt64) return double(std::get<int64_t>(FData));
      RaiseCast(u"Double");
  }
}

int64_t Variant::AsCurrency() const {
  if (FType == varCurrency) return std::get<int64_t>(FData);
  if (FType >= varShortInt && FType <= varInt64) {
    const int64_t v = std::get<int64_t>(FData);
    // Tested before the multiplication, which could otherwise overflow. Scaling integers without
    // going through double keeps all their digits.
    if (v > std::numeric_limits<int64_t>::max() / 10000 || v < std::numeric_limits<int64_t>::min() / 10000)
      RaiseCast(u"Currency");
    return v * 10000;
  }
  // Halves of a ten-thousandth round away from zero here, unlike the rounding in AsInt64. The text
  // "1.25" gives 12500.
  const double v = std::round(AsDouble() * 10000.0);
  if (!(v >= -9.2233720368547758e18 && v < 9.2233720368547758e18)) RaiseCast(u"Currency");
  return int64_t(v);
}

double Variant::AsDateTime() const {
  // AsDouble would accept numeric text as a day count, so text is turned away first.
  if (FType == varUString || FType == varString) RaiseCast(u"Date");
  return AsDouble();
}

bool Variant::AsBoolean() const {
  switch (FType) {
    case varBoolean: return std::get<bool>(FData);
    case varUString: case varString: {
      const std::u16string text = AsString();
      std::u16string upper;
      for (char16_t c : text) upper += (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
      if (upper == u"TRUE") return true;
      if (upper == u"FALSE") return false;
      int64_t v = 0;
      // Only whole-number text counts as a number here: "12" is true and "0" is false, but "1.5"
      // raises.
      if (ParseInt(text, v)) return v != 0;
      throw EConvertError(u"'" + text + u"' is not a valid boolean value");
    }
    // Raised here so that the message names Boolean. AsDouble would refuse these kinds too, but
    // name Double.
    case varEmpty: case varNull: case varArray: RaiseCast(u"Boolean");
    default: return AsDouble() != 0.0;
  }
}

const std::u16string& Variant::AsUStringRef() const {
  if (FType != varUString) RaiseCast(u"UnicodeString");
  return std::get<std::u16string>(FData);
}

std::u16string Variant::AsString() const {
  switch (FType) {
    case varEmpty: return u"";
    case varUString: return std::get<std::u16string>(FData);
    case varString: {
      // ANSI text: its bytes as Latin-1 characters.
      const std::string& bytes = std::get<std::string>(FData);
      std::u16string out;
      for (unsigned char c : bytes) out += char16_t(c);
      return out;
    }
    case varBoolean: return std::get<bool>(FData) ? u"True" : u"False";
    case varUInt64: return ZQBFromUtf8(std::to_string(std::get<uint64_t>(FData)));
    case varSingle: case varDouble: case varDate:
      return Format(u"%g", {Variant(std::get<double>(FData))});
    case varCurrency: {
      const int64_t v = std::get<int64_t>(FData);
      // Four decimals are written and then trimmed: 12500 goes from "1.2500" to "1.25", and 20000
      // from "2.0000" through "2." to "2". The point stops the loop, so the zeros of 100 survive.
      std::u16string text = Format(u"%.4f", {Variant(double(v) / 10000.0)});
      while (!text.empty() && text.back() == u'0') text.pop_back();
      if (!text.empty() && text.back() == u'.') text.pop_back();
      return text;
    }
    // Null raises, whereas empty reads as "".
    case varNull: case varArray: RaiseCast(u"UnicodeString");
    default: return ZQBFromUtf8(std::to_string(std::get<int64_t>(FData)));
  }
}

const std::string& Variant::AsAnsiString() const {
  if (FType != varString) RaiseCast(u"String");
  return std::get<std::string>(FData);
}

const std::vector<Variant>& Variant::AsArray() const {
  if (FType != varArray) RaiseCast(u"Array");
  return *std::get<std::shared_ptr<const std::vector<Variant>>>(FData);
}

bool Variant::operator==(const Variant& Other) const {
  if (FType != Other.FType) return false;
  // Comparing FData would compare the shared pointers, so two arrays with equal items but separate
  // storage would differ.
  if (FType == varArray) return AsArray() == Other.AsArray();
  return FData == Other.FData;
}
