// Parameter values: the parameter's errors and stream form, and the
// parameter list's lookup by name and output-parameter streams. See
// zqbparams.h for the byte layout.
#include "engine/values/zqbparams.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/values/zqbdatatype.h"

namespace {

const char16_t kParameterKind[] = u"parameter";

[[noreturn]] void RaiseStreamReadError() { throw EZQBPlainException(u"Stream read error"); }

// A declared length of a character, byte or large-object parameter costs its
// storage when it is applied, before the value is loaded. Up to this many
// characters or bytes need nothing behind them in the stream (a NULL or short
// value of any column's length); a longer declared length must be matched by
// the value's own data that follows, less this allowance.
constexpr int64_t kUnbackedLength = 65536;

// The characters (type 1) or bytes (types 2 and 3) that the value stream form
// at Stream's position brings and the stream holds: 0 for NULL, for another
// type, or when the stream ends first. The position is left alone.
int64_t DataAhead(TZQBMemoryStream& Stream, int32_t DataType) {
  if (DataType != ZQB_DT_CHAR && DataType != ZQB_DT_BYTES && DataType != ZQB_DT_BLOB) return 0;
  if (Stream.Available() < 5) return 0;
  const int32_t start = Stream.Position();
  const bool isNull = Stream.ReadByte() != 0;
  const int32_t count = Stream.ReadInteger();
  const int64_t unit =
      DataType == ZQB_DT_CHAR && Stream.CharacterSet() == CharacterSetUnicode ? 2 : 1;
  const int64_t held = Stream.Available() / unit;
  Stream.Position(start);
  if (isNull || count <= 0) return 0;
  return std::min<int64_t>(count, held);
}

// Whether a declared length can be applied: its storage fits the type's
// 32-bit size and is backed by the stream as above.
bool DeclaredLengthFits(TZQBMemoryStream& Stream, int32_t CharacterSet, int32_t DataType,
                        int32_t SubType, int32_t Length) {
  if (DataType != ZQB_DT_CHAR && DataType != ZQB_DT_BYTES && DataType != ZQB_DT_BLOB) return true;
  const bool characters =
      DataType == ZQB_DT_CHAR || (DataType == ZQB_DT_BLOB && SubType == ZQB_ST_CLOB);
  const int64_t unit = characters ? GetCharSize(CharacterSet) : 1;
  if (int64_t(Length) * unit + ZQB_LENGTH_PREFIX > INT32_MAX) return false;
  return Length <= kUnbackedLength || Length - kUnbackedLength <= DataAhead(Stream, DataType);
}

// Little-endian Int32 at P.
inline void PutInt32(uint8_t* P, int32_t Value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(P, &Value, 4);
  } else {
    for (int i = 0; i < 4; ++i) P[i] = uint8_t(uint32_t(Value) >> (8 * i));
  }
}

inline int32_t GetInt32(const uint8_t* P) {
  if constexpr (std::endian::native == std::endian::little) {
    int32_t v;
    std::memcpy(&v, P, 4);
    return v;
  } else {
    return int32_t(uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 |
                   uint32_t(P[3]) << 24);
  }
}

// Count UTF-16 units at P as UTF-16LE. Names are a few units: copied in
// fixed-size pieces instead of through a library call sized at run time.
inline void PutUnits(uint8_t* P, const char16_t* Units, int32_t Count) {
  if constexpr (std::endian::native == std::endian::little) {
    if (Count > 4) {
      std::memcpy(P, Units, size_t(Count) * 2);
    } else if (Count >= 2) {
      std::memcpy(P, Units, 4);
      std::memcpy(P + 2 * Count - 4, Units + Count - 2, 4);
    } else if (Count == 1) {
      std::memcpy(P, Units, 2);
    }
  } else {
    for (int32_t i = 0; i < Count; ++i) {
      P[2 * i] = uint8_t(Units[i]);
      P[2 * i + 1] = uint8_t(Units[i] >> 8);
    }
  }
}

// Names up to this many units go into a Unicode stream's header piece; a
// longer one is written field by field.
constexpr size_t kHeaderNameUnits = 4096;
// ParamType, the name's count and the five Int32 type fields.
constexpr int32_t kHeaderFixedBytes = 28;

bool IsFourByteType(int32_t DataType) {
  return DataType == ZQB_DT_INTEGER || DataType == ZQB_DT_DATE || DataType == ZQB_DT_TIME ||
         DataType == ZQB_DT_YEARMONTH_INTERVAL;
}

}  // namespace

// ---- TZQBParamValue -------------------------------------------------------------

TZQBParamValue::TZQBParamValue(int32_t CharacterSetToUse)
    : TZQBContainedValue(CharacterSetToUse, true) {}

void TZQBParamValue::RaiseTruncationError(const std::u16string& ValueText, bool IncludeValue) {
  RaiseValueError(kParameterKind, FName, TruncationErrorDetail(ValueText, IncludeValue));
}

void TZQBParamValue::RaiseRangeError(const std::u16string& ValueText, bool IncludeValue) {
  RaiseValueError(kParameterKind, FName, RangeErrorDetail(ValueText, IncludeValue));
}

void TZQBParamValue::RaiseConversionError(const std::u16string& ValueText, bool IncludeValue) {
  RaiseValueError(kParameterKind, FName, ConversionErrorDetail(ValueText, IncludeValue));
}

void TZQBParamValue::Save(TZQBMemoryStream& Stream, bool SaveTypeInfo) {
  if (SaveTypeInfo) {
    if (Stream.CharacterSet() == CharacterSetUnicode && FName.size() <= kHeaderNameUnits) {
      // In a Unicode stream the header is one piece of known size.
      const int32_t n = int32_t(FName.size());
      uint8_t* p = Stream.WriteSpace(kHeaderFixedBytes + 2 * n);
      PutInt32(p, FParamType);
      PutInt32(p + 4, n);
      PutUnits(p + 8, FName.data(), n);
      p += 8 + 2 * n;
      PutInt32(p, DataType());
      PutInt32(p + 4, SubType());
      PutInt32(p + 8, GetDefinedLength());
      PutInt32(p + 12, Scale());
      PutInt32(p + 16, Collation());
    } else {
      Stream.WriteInteger(FParamType);
      Stream.WriteString(FName);
      Stream.WriteInteger(DataType());
      Stream.WriteInteger(SubType());
      Stream.WriteInteger(GetDefinedLength());
      Stream.WriteInteger(Scale());
      Stream.WriteInteger(Collation());
    }
  }
  if (!SaveFixedValue(Stream)) TZQBContainedValue::Save(Stream);
}

bool TZQBParamValue::SaveFixedValue(TZQBMemoryStream& Stream) {
  if (GetNull() || !IsFourByteType(FDataType)) return false;
  const int32_t value = GetInteger();
  uint8_t* p = Stream.WriteSpace(5);
  p[0] = 0;
  PutInt32(p + 1, value);
  return true;
}

bool TZQBParamValue::LoadFixedValue(TZQBMemoryStream& Stream) {
  if (!IsFourByteType(FDataType)) return false;
  const uint8_t* p = Stream.ReadPointer(5);
  if (p == nullptr || p[0] != 0) return false;
  const int32_t value = GetInt32(p + 1);
  Stream.Position(Stream.Position() + 5);
  SetNullFlag(false);
  SetInteger(value);
  return true;
}

void TZQBParamValue::Load(TZQBMemoryStream& Stream, bool LoadTypeInfo) {
  if (!LoadTypeInfo && LoadFixedValue(Stream)) return;
  TZQBStreamRewind rewind(Stream);
  if (LoadTypeInfo) {
    // ParamType and the name's count, the name, then five Int32 fields; all
    // of it must be there before anything is applied.
    if (Stream.Available() < 8) RaiseStreamReadError();
    const int32_t paramType = Stream.ReadInteger();
    const int32_t nameStart = Stream.Position();
    const int32_t nameCount = Stream.ReadInteger();
    const int64_t nameBytes =
        static_cast<int64_t>(nameCount) * (Stream.CharacterSet() == CharacterSetUnicode ? 2 : 1);
    if (nameCount < 0 || nameBytes + 20 > Stream.Available()) RaiseStreamReadError();
    Stream.Position(nameStart);
    std::u16string name;
    Stream.ReadString(name);
    const int32_t dataType = Stream.ReadInteger();
    const int32_t subType = Stream.ReadInteger();
    const int32_t length = Stream.ReadInteger();
    const int32_t scale = Stream.ReadInteger();
    const int32_t collation = Stream.ReadInteger();
    // A damaged length would allocate its storage before anything could
    // refuse it.
    if (!DeclaredLengthFits(Stream, FCharacterSet, dataType, subType, length))
      RaiseStreamReadError();
    FParamType = paramType;
    FName = std::move(name);
    SetDataType(dataType);
    SetSubType(subType);
    SetLength(length);
    SetScale(scale);
    SetCollation(collation);
  }
  if (!LoadFixedValue(Stream)) TZQBContainedValue::Load(Stream);
  rewind.Done();
}

// ---- TZQBParamValues ------------------------------------------------------------

TZQBParamValues::TZQBParamValues(int32_t CharacterSetToUse)
    : TZQBParamValues(CharacterSetToUse, true) {}

TZQBParamValues::TZQBParamValues(int32_t CharacterSetToUse, bool DefaultOwnsValues)
    : TZQBValues(CharacterSetToUse, DefaultOwnsValues) {}

TZQBValue* TZQBParamValues::CreateValue(int32_t /*Index*/) {
  return new TZQBParamValue(FCharacterSet);
}

void TZQBParamValues::RaiseParamNotFoundError(const std::u16string& ParamName) {
  throw EZQBException(401,
                      FormatMessageText(u"The %s %s does not exist", {kParameterKind, ParamName}));
}

void TZQBParamValues::SaveOutputParams(TZQBMemoryStream& Stream) {
  for (int32_t i = 0; i < FCount; ++i) {
    // i < Count: the slot without Items' range check.
    TZQBParamValue* param = static_cast<TZQBParamValue*>(FItems[size_t(i)]);
    const int32_t type = param->ParamType();
    if (type == ZQB_PARAM_OUTPUT || type == ZQB_PARAM_INPUT_OUTPUT || type == ZQB_PARAM_RESULT)
      param->Save(Stream, false);
  }
}

void TZQBParamValues::LoadOutputParams(TZQBMemoryStream& Stream) {
  TZQBStreamRewind rewind(Stream);
  for (int32_t i = 0; i < FCount; ++i) {
    // i < Count: the slot without Items' range check.
    TZQBParamValue* param = static_cast<TZQBParamValue*>(FItems[size_t(i)]);
    const int32_t type = param->ParamType();
    if (type == ZQB_PARAM_OUTPUT || type == ZQB_PARAM_INPUT_OUTPUT || type == ZQB_PARAM_RESULT)
      param->Load(Stream, false);
  }
  rewind.Done();
}

TZQBParamValue* TZQBParamValues::FindByName(const std::u16string& ParamName) {
  for (int32_t i = 0; i < FCount; ++i) {
    TZQBParamValue* param = Params(i);
    if (param != nullptr && EqualsIgnoreCase(param->Name(), ParamName)) return param;
  }
  RaiseParamNotFoundError(ParamName);
  return nullptr;  // not reached: the raiser always throws
}

TZQBParamValue* TZQBParamValues::CreateNew() {
  std::unique_ptr<TZQBValue> param(CreateValue(FCount));
  Add(param.get());
  return static_cast<TZQBParamValue*>(param.release());
}

void TZQBParamValues::RemoveAll() {
  if (!FOwnsValues) return;
  FreeValues();
  FCount = 0;
}

// ---- TZQBReferencedParamValues ----------------------------------------------------

TZQBReferencedParamValues::TZQBReferencedParamValues(int32_t CharacterSetToUse)
    : TZQBParamValues(CharacterSetToUse, false) {}
