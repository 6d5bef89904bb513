// Parameter values: the parameter's errors and stream form, and the
// parameter list's lookup by name and output-parameter streams. See
// zqbparams.h for the byte layout.
#include "engine/values/zqbparams.h"

#include <algorithm>
#include <cstdint>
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
    Stream.WriteInteger(FParamType);
    Stream.WriteString(FName);
    Stream.WriteInteger(DataType());
    Stream.WriteInteger(SubType());
    Stream.WriteInteger(GetDefinedLength());
    Stream.WriteInteger(Scale());
    Stream.WriteInteger(Collation());
  }
  TZQBContainedValue::Save(Stream);
}

void TZQBParamValue::Load(TZQBMemoryStream& Stream, bool LoadTypeInfo) {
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
  TZQBContainedValue::Load(Stream);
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
    TZQBParamValue* param = Params(i);
    const int32_t type = param->ParamType();
    if (type == ZQB_PARAM_OUTPUT || type == ZQB_PARAM_INPUT_OUTPUT || type == ZQB_PARAM_RESULT)
      param->Save(Stream, false);
  }
}

void TZQBParamValues::LoadOutputParams(TZQBMemoryStream& Stream) {
  TZQBStreamRewind rewind(Stream);
  for (int32_t i = 0; i < FCount; ++i) {
    TZQBParamValue* param = Params(i);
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
