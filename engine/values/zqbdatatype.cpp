// Data type descriptors: names, SQL text, sizes and the attribute normalisers.
// See zqbdatatype.h for the codes and the invariants the normalisers keep.
#include "engine/values/zqbdatatype.h"

#include <cstdint>
#include <limits>
#include <string>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstring.h"

namespace {

// Sizes are 32-bit; a product or sum beyond the range saturates instead of
// overflowing.
int32_t ClampSize(int64_t Value) {
  if (Value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (Value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(Value);
}

// The product is formed in 64 bits before clamping, so a huge length cannot wrap: at two bytes per
// character, 1,500,000,000 characters would need 3,000,000,000 bytes and give 2,147,483,647
// instead.
int32_t CharBytes(int32_t CharacterSet, int32_t Length) {
  return ClampSize(static_cast<int64_t>(Length) * GetCharSize(CharacterSet));
}

struct TypeNameEntry {
  int32_t DataType;
  int32_t SubType;
  const char16_t* Name;
};

// Display names; GetDataTypeFromName searches the same table in this order,
// so "GUID" reads as the character form.
constexpr TypeNameEntry kTypeNames[] = {
    {ZQB_DT_CHAR, ZQB_ST_VARIABLE, u"VarChar"},
    {ZQB_DT_CHAR, ZQB_ST_FIXED, u"Char"},
    {ZQB_DT_CHAR, ZQB_ST_GUID, u"GUID"},
    {ZQB_DT_BYTES, ZQB_ST_VARIABLE, u"VarByte"},
    {ZQB_DT_BYTES, ZQB_ST_FIXED, u"Byte"},
    {ZQB_DT_BYTES, ZQB_ST_GUID, u"GUID"},
    {ZQB_DT_BLOB, 0, u"BLOB"},
    {ZQB_DT_BLOB, ZQB_ST_CLOB, u"CLOB"},
    {ZQB_DT_BOOLEAN, 0, u"Boolean"},
    {ZQB_DT_SMALLINT, 0, u"SmallInt"},
    {ZQB_DT_INTEGER, 0, u"Integer"},
    {ZQB_DT_BIGINT, 0, u"BigInt"},
    {ZQB_DT_FLOAT, 0, u"Float"},
    {ZQB_DT_DECIMAL, 0, u"Decimal"},
    {ZQB_DT_DATE, 0, u"Date"},
    {ZQB_DT_TIME, 0, u"Time"},
    {ZQB_DT_TIMESTAMP, 0, u"Timestamp"},
    {ZQB_DT_YEARMONTH_INTERVAL, 2, u"Interval Month"},
    {ZQB_DT_YEARMONTH_INTERVAL, 4, u"Interval Year"},
    {ZQB_DT_YEARMONTH_INTERVAL, 6, u"Interval Year To Month"},
    {ZQB_DT_DAYTIME_INTERVAL, 8, u"Interval MSecond"},
    {ZQB_DT_DAYTIME_INTERVAL, 16, u"Interval Second"},
    {ZQB_DT_DAYTIME_INTERVAL, 24, u"Interval Second To MSecond"},
    {ZQB_DT_DAYTIME_INTERVAL, 32, u"Interval Minute"},
    {ZQB_DT_DAYTIME_INTERVAL, 48, u"Interval Minute To Second"},
    {ZQB_DT_DAYTIME_INTERVAL, 56, u"Interval Minute To MSecond"},
    {ZQB_DT_DAYTIME_INTERVAL, 64, u"Interval Hour"},
    {ZQB_DT_DAYTIME_INTERVAL, 96, u"Interval Hour To Minute"},
    {ZQB_DT_DAYTIME_INTERVAL, 112, u"Interval Hour To Second"},
    {ZQB_DT_DAYTIME_INTERVAL, 120, u"Interval Hour To MSecond"},
    {ZQB_DT_DAYTIME_INTERVAL, 128, u"Interval Day"},
    {ZQB_DT_DAYTIME_INTERVAL, 192, u"Interval Day To Hour"},
    {ZQB_DT_DAYTIME_INTERVAL, 224, u"Interval Day To Minute"},
    {ZQB_DT_DAYTIME_INTERVAL, 240, u"Interval Day To Second"},
    {ZQB_DT_DAYTIME_INTERVAL, 248, u"Interval Day To MSecond"},
};

// Matches the exact pair, so the scalar types, which are stored with subtype 0, are found only
// when the caller passes 0. An interval type with subtype 0 has no entry and gives nullptr, which
// callers have to test for.
const char16_t* FindTypeName(int32_t DataType, int32_t SubType) {
  for (const TypeNameEntry& e : kTypeNames)
    if (e.DataType == DataType && e.SubType == SubType) return e.Name;
  return nullptr;
}

// Fixed size of types 4 to 14; 0 for the others.
int32_t FixedSizeOf(int32_t DataType) {
  switch (DataType) {
    case ZQB_DT_BOOLEAN:
      return 1;
    case ZQB_DT_SMALLINT:
      return 2;
    case ZQB_DT_INTEGER:
    case ZQB_DT_DATE:
    case ZQB_DT_TIME:
    case ZQB_DT_YEARMONTH_INTERVAL:
      return 4;
    case ZQB_DT_BIGINT:
    case ZQB_DT_FLOAT:
    case ZQB_DT_DECIMAL:
    case ZQB_DT_TIMESTAMP:
    case ZQB_DT_DAYTIME_INTERVAL:
      return 8;
    // Character, byte and large-object values have no fixed size, so they fall here together with
    // unknown codes.
    default:
      return 0;
  }
}

// CLOB (150) is left out on purpose of the test: it belongs to large objects alone, and
// ApplySubType refuses it for character and byte values.
bool IsCharOrByteSubType(int32_t SubType) {
  return SubType == ZQB_ST_VARIABLE || SubType == ZQB_ST_FIXED || SubType == ZQB_ST_GUID;
}

}  // namespace

bool IsValidYearMonthSubType(int32_t SubType) {
  return SubType == ZQB_ST_MONTH || SubType == ZQB_ST_YEAR || SubType == ZQB_ST_YEAR_TO_MONTH;
}

bool IsValidDayTimeSubType(int32_t SubType) {
  // The field bits add up to a run without gaps: 56 is minute, second and millisecond (32 + 16 +
  // 8). A sum such as 40 (32 + 8) skips the seconds and is refused.
  switch (SubType) {
    case 8: case 16: case 24: case 32: case 48: case 56: case 64: case 96:
    case 112: case 120: case 128: case 192: case 224: case 240: case 248:
      return true;
    default:
      return false;
  }
}

// A scalar type given with a nonzero subtype also reads as "Unknown", because the lookup compares
// both codes.
std::u16string GetDataTypeName(int32_t DataType, int32_t SubType) {
  const char16_t* name = FindTypeName(DataType, SubType);
  return name ? std::u16string(name) : std::u16string(u"Unknown");
}

std::u16string GetIntervalSubTypeName(int32_t DataType, int32_t SubType) {
  // This test must come before the lookup: the substr(9) below relies on an interval name, and on
  // a shorter name such as "Date" it would throw std::out_of_range.
  if (DataType != ZQB_DT_YEARMONTH_INTERVAL && DataType != ZQB_DT_DAYTIME_INTERVAL) return {};
  const char16_t* name = FindTypeName(DataType, SubType);
  if (!name) return {};
  // Every interval name starts with "Interval ".
  return UpperCaseString(std::u16string_view(name).substr(9));
}

// Builds the text in mixed case and upper-cases it once at the end. Unlike GetDataTypeName it
// tolerates odd subtypes: a character or byte subtype that is neither GUID nor fixed reads as
// variable.
std::u16string GetDataTypeSQL(int32_t DataType, int32_t SubType, int32_t Length, int32_t Scale) {
  std::u16string text;
  switch (DataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BYTES: {
      const bool chars = DataType == ZQB_DT_CHAR;
      // A GUID has an implied length, so it leaves before the length suffix is added.
      if (SubType == ZQB_ST_GUID) {
        text = u"GUID";
        break;
      }
      if (SubType == ZQB_ST_FIXED)
        text = chars ? u"Char" : u"Byte";
      else
        text = chars ? u"VarChar" : u"VarByte";
      // Length 0 stands for an undeclared length and prints no parentheses: 40 gives
      // "VARCHAR(40)", 0 gives plain "VARCHAR".
      if (Length != 0) text += u"(" + IntToString(Length) + u")";
      break;
    }
    case ZQB_DT_BLOB:
      text = SubType == ZQB_ST_CLOB ? u"CLOB" : u"BLOB";
      break;
    case ZQB_DT_DECIMAL:
      text = u"Decimal";
      // The precision is always written as 19 and only the scale varies. Scale 0 prints plain
      // "DECIMAL".
      if (Scale != 0) text += u"(19," + IntToString(Scale) + u")";
      break;
    case ZQB_DT_BOOLEAN:
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER:
    case ZQB_DT_BIGINT:
    case ZQB_DT_FLOAT:
    case ZQB_DT_DATE:
    case ZQB_DT_TIME:
    case ZQB_DT_TIMESTAMP:
      // The subtype passed is a literal 0, not SubType, because the table holds these types under
      // 0. That also guarantees a match, which matters since assigning a null pointer to the
      // string would be undefined behaviour.
      text = FindTypeName(DataType, 0);
      break;
    case ZQB_DT_YEARMONTH_INTERVAL:
    case ZQB_DT_DAYTIME_INTERVAL:
      // An invalid interval subtype finds no name and leaves the text empty, the same result as an
      // unknown type code.
      if (const char16_t* name = FindTypeName(DataType, SubType)) text = name;
      break;
    default:
      break;
  }
  return UpperCaseString(text);
}

void GetDataTypeFromName(const std::u16string& Name, int32_t& DataType, int32_t& SubType) {
  // Both outputs are cleared first, so a name that matches nothing leaves 0/0 rather than the
  // caller's old values.
  DataType = 0;
  SubType = 0;
  for (const TypeNameEntry& e : kTypeNames) {
    if (EqualsIgnoreCase(Name, e.Name)) {
      DataType = e.DataType;
      SubType = e.SubType;
      return;
    }
  }
}

int32_t GetDataTypeSize(int32_t CharacterSet, int32_t DataType, int32_t Length) {
  switch (DataType) {
    case ZQB_DT_CHAR:
      return CharBytes(CharacterSet, Length);
    case ZQB_DT_BYTES:
    case ZQB_DT_BLOB:
      return Length;
    default:
      return FixedSizeOf(DataType);
  }
}

// Stores the new type first, then repairs the attributes that no longer fit it. The incoming
// values are those of the previous type, so each branch decides what may survive the change.
void ApplyDataType(int32_t /*CharacterSet*/, int32_t NewDataType, int32_t& DataType,
                   int32_t& SubType, int32_t& Length, int32_t& Size, int32_t& Scale,
                   int32_t& Collation) {
  DataType = NewDataType;
  switch (DataType) {
    case ZQB_DT_CHAR:
      // Fixed and GUID survive a switch between character and byte types; anything else, such as
      // an interval or CLOB subtype, becomes variable. Length and Size are left as passed.
      if (SubType != ZQB_ST_FIXED && SubType != ZQB_ST_GUID) SubType = ZQB_ST_VARIABLE;
      Scale = 0;
      break;
    case ZQB_DT_BYTES:
      if (SubType != ZQB_ST_FIXED && SubType != ZQB_ST_GUID) SubType = ZQB_ST_VARIABLE;
      Scale = 0;
      Collation = 0;
      break;
    case ZQB_DT_BLOB:
      // An existing CLOB subtype keeps its collation, since CLOBs hold text. Any other subtype
      // turns into a plain BLOB, which has none.
      if (SubType != ZQB_ST_CLOB) {
        SubType = 0;
        Collation = 0;
      }
      Length = 0;
      Size = 0;
      Scale = 0;
      break;
    case ZQB_DT_BOOLEAN:
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER:
    case ZQB_DT_BIGINT:
    case ZQB_DT_FLOAT:
    case ZQB_DT_DECIMAL:
    case ZQB_DT_DATE:
    case ZQB_DT_TIME:
    case ZQB_DT_TIMESTAMP:
      SubType = 0;
      Length = 0;
      Scale = 0;
      Collation = 0;
      Size = FixedSizeOf(DataType);
      break;
    case ZQB_DT_YEARMONTH_INTERVAL:
    case ZQB_DT_DAYTIME_INTERVAL: {
      const bool valid = DataType == ZQB_DT_YEARMONTH_INTERVAL ? IsValidYearMonthSubType(SubType)
                                                               : IsValidDayTimeSubType(SubType);
      // Field sets do not carry over between the two interval types: moving from year-month with
      // subtype 4 to day-time finds 4 invalid and stores 0. That names no field set, so
      // ApplySubType has to supply a valid one afterwards.
      if (!valid) SubType = 0;
      Length = 0;
      Scale = 0;
      Collation = 0;
      Size = FixedSizeOf(DataType);
      break;
    }
    // An unknown code is still stored in DataType, but the other attributes stay untouched.
    default:
      break;
  }
}

// A subtype that does not suit the data type is ignored and the old one stays, so callers get no
// error signal and must read SubType back if they need to know.
void ApplySubType(int32_t CharacterSet, int32_t DataType, int32_t NewSubType, int32_t& SubType,
                  int32_t& Length, int32_t& Size, int32_t& /*Scale*/, int32_t& Collation) {
  switch (DataType) {
    case ZQB_DT_CHAR:
      if (!IsCharOrByteSubType(NewSubType)) return;
      SubType = NewSubType;
      // Only the GUID dictates a length here, and its Size carries no length prefix: 38 characters
      // at two bytes each make 76. For variable and fixed subtypes Length and Size stay as they
      // are; ApplyLength computes those.
      if (SubType == ZQB_ST_GUID) {
        Length = ZQB_GUID_CHAR_LENGTH;
        Size = CharBytes(CharacterSet, ZQB_GUID_CHAR_LENGTH);
      }
      break;
    case ZQB_DT_BYTES:
      if (!IsCharOrByteSubType(NewSubType)) return;
      SubType = NewSubType;
      if (SubType == ZQB_ST_GUID) {
        Length = ZQB_GUID_BYTE_LENGTH;
        Size = ZQB_GUID_BYTE_LENGTH;
      }
      break;
    case ZQB_DT_BLOB:
      if (NewSubType == ZQB_ST_CLOB) {
        SubType = ZQB_ST_CLOB;
      } else if (NewSubType == 0) {
        SubType = 0;
        // Without the CLOB subtype the content is plain bytes, so a collation left over from
        // before must go.
        Collation = 0;
      }
      break;
    case ZQB_DT_YEARMONTH_INTERVAL:
      if (IsValidYearMonthSubType(NewSubType)) SubType = NewSubType;
      break;
    case ZQB_DT_DAYTIME_INTERVAL:
      if (IsValidDayTimeSubType(NewSubType)) SubType = NewSubType;
      break;
    default:
      // The remaining types have no subtypes, so whatever is requested becomes 0.
      SubType = 0;
      break;
  }
}

// Length counts characters for character values and CLOBs and bytes otherwise, while Size is in
// bytes. With two-byte characters, VarChar(40) takes 80 + 4 = 84 bytes, or 82 with the small
// prefix; Char(40) takes 80.
void ApplyLength(int32_t CharacterSet, int32_t DataType, int32_t SubType, int32_t NewLength,
                 int32_t& Length, int32_t& Size, bool SmallPrefix) {
  const int32_t prefix = SmallPrefix ? ZQB_SMALL_LENGTH_PREFIX : ZQB_LENGTH_PREFIX;
  switch (DataType) {
    case ZQB_DT_CHAR:
      Length = NewLength;
      Size = CharBytes(CharacterSet, Length);
      // The sum is widened again because CharBytes may already have returned the 32-bit maximum,
      // where adding the prefix would overflow.
      if (SubType == ZQB_ST_VARIABLE) Size = ClampSize(static_cast<int64_t>(Size) + prefix);
      break;
    case ZQB_DT_BYTES:
      Length = NewLength;
      Size = Length;
      if (SubType == ZQB_ST_VARIABLE) Size = ClampSize(static_cast<int64_t>(Size) + prefix);
      break;
    case ZQB_DT_BLOB:
      Length = NewLength;
      Size = SubType == ZQB_ST_CLOB ? CharBytes(CharacterSet, Length) : NewLength;
      break;
    default:
      // Fixed-size types have no length; their Size is set by ApplyDataType and is not touched
      // here.
      Length = 0;
      break;
  }
}

// A scale outside 0 to 4 is ignored and the previous one kept. Four digits are the most a count of
// ten-thousandths can hold.
void ApplyScale(int32_t DataType, int32_t /*SubType*/, int32_t NewScale, int32_t& Scale) {
  if (DataType != ZQB_DT_DECIMAL)
    Scale = 0;
  else if (NewScale >= 0 && NewScale <= 4)
    Scale = NewScale;
}

// The answer depends on the type and subtype passed in, so both must already be updated when this
// runs; otherwise a collation is judged against the old type.
void ApplyCollation(int32_t DataType, int32_t SubType, int32_t NewCollation, int32_t& Collation) {
  if (DataType == ZQB_DT_CHAR || (DataType == ZQB_DT_BLOB && SubType == ZQB_ST_CLOB))
    Collation = NewCollation;
  else
    Collation = 0;
}
