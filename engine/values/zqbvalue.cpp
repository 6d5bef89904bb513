// Typed values: the base TZQBValue (errors, null state, attribute writers,
// clearing, text form) and the contained and reference storage kinds. See
// zqbvalue.h for the raw stream layout and the null-state contract.
#include "engine/values/zqbvalue.h"

#include <algorithm>
#include <string>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/values/zqbdatatype.h"
// Code-page conversion as the memory stream does it (NUL characters kept).
#include "platform/zqbpllocale.h"

namespace {

const char16_t kValueErrorTemplate[] = u"An error occurred with the %s %s (%s)";

bool IsVariableCharOrBytes(int32_t DataType, int32_t SubType) {
  return (DataType == ZQB_DT_CHAR || DataType == ZQB_DT_BYTES) && SubType == ZQB_ST_VARIABLE;
}

// ANSI code page of a collation's locale (flag bits 20..23 cleared).
int32_t CollationCodePage(int32_t Collation) {
  uint32_t locale = static_cast<uint32_t>(Collation);
  ClearCollationFlags(locale);
  return static_cast<int32_t>(TZQBEnvironment::LocaleToCodePage(locale));
}

// Text form of the types 4 to 14: Decimal without fixed decimals, Time and
// Timestamp in the 24-hour form, intervals in the value's own subtype.
std::u16string NumberText(TZQBValue& Value) {
  switch (Value.DataType()) {
    case ZQB_DT_BOOLEAN:
      return BooleanToText(Value.GetBoolean());
    case ZQB_DT_SMALLINT:
      return IntToString(Value.GetSmallInt());
    case ZQB_DT_INTEGER:
      return IntToString(Value.GetInteger());
    case ZQB_DT_BIGINT:
      return LargeIntToString(Value.GetLargeInt());
    case ZQB_DT_FLOAT:
      return FloatToText(Value.GetDouble());
    case ZQB_DT_DECIMAL:
      return CurrencyToText(Value.GetCurrency(), 0);
    case ZQB_DT_DATE:
      return DateToText(Value.GetInteger());
    case ZQB_DT_TIME:
      return TimeToText(Value.GetInteger(), true);
    case ZQB_DT_TIMESTAMP:
      return TimeStampToText(Value.GetLargeInt(), true);
    case ZQB_DT_YEARMONTH_INTERVAL:
      return YearMonthIntervalToText(Value.GetInteger(), Value.SubType());
    case ZQB_DT_DAYTIME_INTERVAL:
      return DayTimeIntervalToText(Value.GetLargeInt(), Value.SubType());
    default:
      break;
  }
  Value.RaiseConversionError(std::u16string(), false);
  return std::u16string();  // not reached: the raisers always throw
}

[[noreturn]] void RaiseNotAvailable(const char16_t* Operation) {
  throw EZQBPlainException(std::u16string(Operation) + u" is not available");
}

// Restores a stream's position when a large-object slot is done with it.
class TStreamPositionKeeper {
 public:
  explicit TStreamPositionKeeper(TZQBMemoryStream& Stream)
      : FStream(Stream), FPosition(Stream.Position()) {}
  ~TStreamPositionKeeper() { FStream.SetPosition(std::min(FPosition, FStream.Size())); }
  TStreamPositionKeeper(const TStreamPositionKeeper&) = delete;
  TStreamPositionKeeper& operator=(const TStreamPositionKeeper&) = delete;

 private:
  TZQBMemoryStream& FStream;
  int32_t FPosition;
};

}  // namespace

// ---- TZQBValue --------------------------------------------------------------

TZQBValue::TZQBValue(int32_t CharacterSetToUse) : FCharacterSet(CharacterSetToUse) {}

TZQBValue::~TZQBValue() = default;

void TZQBValue::RaiseTruncationError(const std::u16string& ValueText, bool IncludeValue) {
  if (IncludeValue)
    throw EZQBException(
        ZQB_VALUE_ERROR,
        FormatMessageText(kValueErrorTemplate,
                          {u"value", AsString(),
                           FormatMessageText(u"The value %s would result in truncation",
                                             {ValueText})}));
  throw EZQBException(ZQB_VALUE_ERROR,
                      FormatMessageText(kValueErrorTemplate,
                                        {u"value", ValueText,
                                         u"The value would result in truncation"}));
}

void TZQBValue::RaiseRangeError(const std::u16string& ValueText, bool IncludeValue) {
  const std::u16string typeName = GetDataTypeName(FDataType, FSubType);
  if (IncludeValue)
    throw EZQBException(
        ZQB_VALUE_ERROR,
        FormatMessageText(
            kValueErrorTemplate,
            {u"value", AsString(),
             FormatMessageText(
                 u"The value %s is out of the range of permissible values for the %s type",
                 {ValueText, typeName})}));
  throw EZQBException(
      ZQB_VALUE_ERROR,
      FormatMessageText(
          kValueErrorTemplate,
          {u"value", ValueText,
           FormatMessageText(u"The value is out of the range of permissible values for the %s type",
                             {typeName})}));
}

void TZQBValue::RaiseConversionError(const std::u16string& ValueText, bool IncludeValue) {
  if (IncludeValue)
    throw EZQBException(
        ZQB_VALUE_ERROR,
        FormatMessageText(kValueErrorTemplate,
                          {u"value", ValueText,
                           FormatMessageText(u"A conversion error occurred with the value %s",
                                             {ValueText})}));
  throw EZQBException(ZQB_VALUE_ERROR,
                      FormatMessageText(kValueErrorTemplate,
                                        {u"value", ValueText,
                                         u"A conversion error occurred with the value"}));
}

void TZQBValue::SetDataType(int32_t Value) { FDataType = Value; }

void TZQBValue::SetSubType(int32_t Value) { FSubType = Value; }

void TZQBValue::SetScale(int32_t Value) { FScale = Value; }

void TZQBValue::SetCollation(int32_t Value) {
  FCollation = Value;
  FCodePage = CollationCodePage(Value);
}

bool TZQBValue::GetAnyNull() { return GetNull(); }

int32_t TZQBValue::GetMemorySize() {
  return static_cast<int32_t>(sizeof(TZQBValue)) + StringByteSize(FString1) +
         StringByteSize(FString2);
}

void TZQBValue::SetNull(bool Value) {
  if (Value == GetNull()) return;
  if (Value) Clear();
  SetNullFlag(Value);
}

void TZQBValue::Clear() {
  switch (FDataType) {
    case ZQB_DT_CHAR:
      SetString(std::u16string());
      break;
    case ZQB_DT_BLOB:
      if (FSubType == ZQB_ST_CLOB)
        SetString(std::u16string());
      else
        SetBytes(TZQBBytes());
      break;
    case ZQB_DT_BYTES:
      SetBytes(TZQBBytes());
      break;
    case ZQB_DT_BOOLEAN:
      SetBoolean(false);
      break;
    case ZQB_DT_SMALLINT:
      SetSmallInt(0);
      break;
    case ZQB_DT_INTEGER:
    case ZQB_DT_DATE:
    case ZQB_DT_TIME:
    case ZQB_DT_YEARMONTH_INTERVAL:
      SetInteger(0);
      break;
    case ZQB_DT_BIGINT:
    case ZQB_DT_TIMESTAMP:
    case ZQB_DT_DAYTIME_INTERVAL:
      SetLargeInt(0);
      break;
    case ZQB_DT_FLOAT:
      SetDouble(0.0);
      break;
    case ZQB_DT_DECIMAL:
      SetCurrency(0);
      break;
    default:
      break;
  }
}

bool TZQBValue::GetEmpty() {
  int32_t length = 0;
  switch (FDataType) {
    case ZQB_DT_CHAR:
      return GetLength() == 0;
    case ZQB_DT_BLOB:
      if (FSubType == ZQB_ST_CLOB) return GetLength() == 0;
      GetBytesBuffer(length);
      return length == 0;
    case ZQB_DT_BYTES:
      GetBytesBuffer(length);
      return length == 0;
    case ZQB_DT_BOOLEAN:
      return false;
    case ZQB_DT_SMALLINT:
      return GetSmallInt() == 0;
    case ZQB_DT_INTEGER:
    case ZQB_DT_DATE:
    case ZQB_DT_TIME:
    case ZQB_DT_YEARMONTH_INTERVAL:
      return GetInteger() == 0;
    case ZQB_DT_BIGINT:
    case ZQB_DT_TIMESTAMP:
    case ZQB_DT_DAYTIME_INTERVAL:
      return GetLargeInt() == 0;
    case ZQB_DT_FLOAT:
      return GetDouble() == 0.0;
    case ZQB_DT_DECIMAL:
      return GetCurrency() == 0;
    default:
      return false;
  }
}

void TZQBValue::Assign(TZQBValue* /*FromValue*/) { RaiseNotAvailable(u"TZQBValue.Assign"); }

int32_t TZQBValue::Compare(TZQBValue* /*ValueToCompare*/, int32_t /*PartialLength*/,
                           bool /*CaseInsensitive*/, int32_t /*CompareCollation*/) {
  RaiseNotAvailable(u"TZQBValue.Compare");
}

void TZQBValue::Save(TZQBMemoryStream& /*Stream*/) { RaiseNotAvailable(u"TZQBValue.Save"); }

void TZQBValue::Load(TZQBMemoryStream& /*Stream*/) { RaiseNotAvailable(u"TZQBValue.Load"); }

bool TZQBValue::SaveRaw(void* /*Buffer*/, bool /*VCLFormat*/) {
  RaiseNotAvailable(u"TZQBValue.SaveRaw");
}

void TZQBValue::LoadRaw(const void* /*Buffer*/, bool /*VCLFormat*/) {
  RaiseNotAvailable(u"TZQBValue.LoadRaw");
}

// Works on locals, not on the scratch fields: the raisers call it while a
// caller's argument may still be one of them.
std::u16string TZQBValue::AsString() {
  switch (FDataType) {
    case ZQB_DT_CHAR: {
      std::u16string text;
      GetString(text);
      return text;
    }
    case ZQB_DT_BLOB:
      if (FSubType == ZQB_ST_CLOB) {
        std::u16string text;
        GetString(text);
        return text;
      }
      [[fallthrough]];
    case ZQB_DT_BYTES: {
      TZQBBytes bytes;
      GetBytes(bytes);
      return BytesToHex(bytes);
    }
    default:
      return NumberText(*this);
  }
}

// ---- TZQBContainedValue -------------------------------------------------------

TZQBContainedValue::TZQBContainedValue(int32_t CharacterSetToUse)
    : TZQBContainedValue(CharacterSetToUse, false) {}

TZQBContainedValue::TZQBContainedValue(int32_t CharacterSetToUse, bool DefaultUseDefinedLength)
    : TZQBValue(CharacterSetToUse),
      FNull(true),
      FUseDefinedLength(DefaultUseDefinedLength),
      FRaiseTruncationErrors(true),
      FRawStream(std::make_unique<TZQBMemoryStream>(CharacterSetToUse)) {}

TZQBContainedValue::~TZQBContainedValue() = default;

int32_t TZQBContainedValue::CharSize() const { return GetCharSize(FCharacterSet); }

int32_t TZQBContainedValue::StoredCount() {
  FRawStream->SetPosition(0);
  return FRawStream->ReadInteger();
}

void TZQBContainedValue::AddLengthPrefix(int32_t& Size) const {
  if (IsVariableCharOrBytes(FDataType, FSubType)) Size += ZQB_LENGTH_PREFIX;
}

int32_t TZQBContainedValue::GetSize() { return FRawStream->Size(); }

void TZQBContainedValue::SetSize(int32_t Value) { FRawStream->SetSize(Value); }

int32_t TZQBContainedValue::GetLength() {
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BYTES:
      return FSubType == ZQB_ST_VARIABLE ? StoredCount() : FLength;
    case ZQB_DT_BLOB:
      if (FSubType == ZQB_ST_CLOB && FCharacterSet == 1) return FRawStream->Size() / 2;
      return FRawStream->Size();
    default:
      return 0;
  }
}

void TZQBContainedValue::SetLength(int32_t Value) {
  int32_t size = FRawStream->Size();
  ApplyLength(FCharacterSet, FDataType, FSubType, Value, FLength, size, false);
  if (size < 0) size = 0;  // a negative declared length stores nothing
  if (size != FRawStream->Size()) FRawStream->SetSize(size);
}

void TZQBContainedValue::SetDataType(int32_t Value) {
  if (Value == FDataType) return;
  const int32_t oldLength = GetLength();
  int32_t size = GetSize();
  ApplyDataType(FCharacterSet, Value, FDataType, FSubType, FLength, size, FScale, FCollation);
  if (GetLength() == oldLength) {
    AddLengthPrefix(size);
    FRawStream->SetSize(size);
  } else {
    SetLength(oldLength);
  }
}

void TZQBContainedValue::SetSubType(int32_t Value) {
  if (Value == FSubType) return;
  const int32_t oldLength = GetLength();
  int32_t size = GetSize();
  const int32_t oldDeclaredLength = FLength;
  ApplySubType(FCharacterSet, FDataType, Value, FSubType, FLength, size, FScale, FCollation);
  if (FSubType == ZQB_ST_GUID && FLength != oldDeclaredLength) {
    // The GUID subtype fixes the length (38 characters or 16 bytes); going
    // back to the previous length would leave a GUID that holds nothing.
    FRawStream->SetSize(size);
  } else if (FDataType == ZQB_DT_BLOB) {
    // BLOB and CLOB share one stream; only the unit of the length changes,
    // so the stored bytes stay as they are (cutting a Unicode CLOB to its
    // character count would drop half of it).
  } else if (GetLength() == oldLength) {
    AddLengthPrefix(size);
    FRawStream->SetSize(size);
  } else {
    SetLength(oldLength);
  }
}

void TZQBContainedValue::SetScale(int32_t Value) {
  if (Value != FScale) ApplyScale(FDataType, FSubType, Value, FScale);
}

void TZQBContainedValue::SetCollation(int32_t Value) {
  int32_t collation = FCollation;
  if (Value != FCollation) ApplyCollation(FDataType, FSubType, Value, collation);
  TZQBValue::SetCollation(collation);
}

void TZQBContainedValue::GetString(std::u16string& Value) {
  GetUnicodeString(Value);
}

void TZQBContainedValue::GetUnicodeString(std::u16string& Value) {
  TZQBMemoryStream& s = *FRawStream;
  switch (FDataType) {
    case ZQB_DT_CHAR:
      s.SetPosition(0);
      if (FSubType == ZQB_ST_VARIABLE)
        s.ReadString(Value, false, FCodePage);
      else
        s.ReadFixedString(Value, FLength, FCodePage);
      break;
    case ZQB_DT_BLOB: {
      TStreamPositionKeeper keep(s);
      s.SetPosition(0);
      s.ReadFixedString(Value, FCharacterSet == 1 ? s.Size() / 2 : s.Size(), FCodePage);
      break;
    }
    default:
      break;
  }
}

void TZQBContainedValue::GetAnsiString(std::string& Value) {
  TZQBMemoryStream& s = *FRawStream;
  switch (FDataType) {
    case ZQB_DT_CHAR:
      s.SetPosition(0);
      if (FSubType == ZQB_ST_VARIABLE)
        s.ReadAnsiString(Value, false, FCodePage);
      else
        s.ReadFixedAnsiString(Value, FLength, FCodePage);
      break;
    case ZQB_DT_BLOB: {
      TStreamPositionKeeper keep(s);
      s.SetPosition(0);
      s.ReadFixedAnsiString(Value, FCharacterSet == 1 ? s.Size() / 2 : s.Size(), FCodePage);
      break;
    }
    default:
      break;
  }
}

int32_t TZQBContainedValue::CharBufferCount(int32_t UnitSize, const uint8_t*& Data) {
  TZQBMemoryStream& s = *FRawStream;
  int64_t offset = 0;
  int64_t count = 0;
  switch (FDataType) {
    case ZQB_DT_CHAR:
      if (FSubType == ZQB_ST_VARIABLE) {
        offset = ZQB_LENGTH_PREFIX;
        count = StoredCount();
      } else {
        count = FLength;
      }
      break;
    case ZQB_DT_BLOB:
      count = s.Size() / UnitSize;
      break;
    default:
      Data = nullptr;
      return 0;
  }
  // Never reach past the stored data, whatever the count says.
  count = std::max<int64_t>(0, std::min(count, (s.Size() - offset) / UnitSize));
  Data = s.Memory() ? s.Memory() + offset : nullptr;
  return Data ? static_cast<int32_t>(count) : 0;
}

const char* TZQBContainedValue::GetAnsiStringBuffer(int32_t& Length) {
  const uint8_t* p = nullptr;
  Length = CharBufferCount(1, p);
  return reinterpret_cast<const char*>(p);
}

const char16_t* TZQBContainedValue::GetUnicodeStringBuffer(int32_t& Length) {
  const uint8_t* p = nullptr;
  Length = CharBufferCount(2, p);
  return reinterpret_cast<const char16_t*>(p);
}

const uint8_t* TZQBContainedValue::GetBytesBuffer(int32_t& Length) {
  TZQBMemoryStream& s = *FRawStream;
  const int64_t size = s.Size();
  int64_t offset = 0;
  int64_t bytes = 0;
  switch (FDataType) {
    case ZQB_DT_CHAR:
      if (FSubType == ZQB_ST_VARIABLE) {
        offset = ZQB_LENGTH_PREFIX;
        bytes = static_cast<int64_t>(std::max(StoredCount(), 0)) * CharSize();
      } else {
        bytes = static_cast<int64_t>(std::max(FLength, 0)) * CharSize();
      }
      break;
    case ZQB_DT_BYTES:
      if (FSubType == ZQB_ST_VARIABLE) {
        offset = ZQB_LENGTH_PREFIX;
        bytes = std::max(StoredCount(), 0);
      } else {
        bytes = std::max(FLength, 0);
      }
      break;
    case ZQB_DT_BLOB:
      bytes = size;
      break;
    default:
      Length = 0;
      return nullptr;
  }
  // Never point past the stored data.
  bytes = std::max<int64_t>(0, std::min(bytes, size - offset));
  Length = static_cast<int32_t>(bytes);
  if (!s.Memory()) return nullptr;
  return s.Memory() + offset;
}

void TZQBContainedValue::GetBytes(TZQBBytes& Value) {
  if (FDataType != ZQB_DT_CHAR && FDataType != ZQB_DT_BYTES && FDataType != ZQB_DT_BLOB) return;
  int32_t length = 0;
  const uint8_t* p = GetBytesBuffer(length);
  Value.assign(p, p ? p + length : p);
}

bool TZQBContainedValue::GetBoolean() {
  FRawStream->SetPosition(0);
  return FRawStream->ReadBoolean();
}

int16_t TZQBContainedValue::GetSmallInt() {
  FRawStream->SetPosition(0);
  return FRawStream->ReadSmallInt();
}

int32_t TZQBContainedValue::GetInteger() {
  FRawStream->SetPosition(0);
  return FRawStream->ReadInteger();
}

int64_t TZQBContainedValue::GetLargeInt() {
  FRawStream->SetPosition(0);
  return FRawStream->ReadLargeInt();
}

int64_t TZQBContainedValue::GetCurrency() {
  FRawStream->SetPosition(0);
  return FRawStream->ReadCurrency();
}

double TZQBContainedValue::GetDouble() {
  FRawStream->SetPosition(0);
  return FRawStream->ReadDouble();
}

void TZQBContainedValue::StoreText(const std::u16string& Value) {
  TZQBMemoryStream& s = *FRawStream;
  switch (FDataType) {
    case ZQB_DT_CHAR:
      if (FSubType != ZQB_ST_VARIABLE) {
        s.SetPosition(0);
        s.WriteFixedString(Value, FLength, FCodePage);
      } else {
        const int32_t textLength = static_cast<int32_t>(Value.size());
        int32_t count = textLength;
        if (FUseDefinedLength && FLength > 0) {
          if (FRaiseTruncationErrors && TrimmedLength(Value) > FLength)
            RaiseTruncationError(Value, true);
          count = std::min(FLength, textLength);
        }
        s.SetPosition(0);
        if (count == textLength)
          s.WriteString(Value, 0, false, FCodePage);
        else
          s.WriteString(Value.substr(0, static_cast<size_t>(count)), 0, false, FCodePage);
      }
      s.SetSize(s.Position());
      break;
    case ZQB_DT_BLOB: {
      TStreamPositionKeeper keep(s);
      s.SetPosition(0);
      if (FCharacterSet == 1) {
        s.WriteFixedString(Value, static_cast<int32_t>(Value.size()), FCodePage);
      } else {
        const std::string bytes = zqbpl::WideToMultiByte(static_cast<uint32_t>(FCodePage), Value);
        s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
      }
      s.SetSize(s.Position());
      break;
    }
    default:
      break;
  }
}

void TZQBContainedValue::StoreAnsiText(const std::string& Value) {
  TZQBMemoryStream& s = *FRawStream;
  switch (FDataType) {
    case ZQB_DT_CHAR:
      if (FSubType != ZQB_ST_VARIABLE) {
        s.SetPosition(0);
        s.WriteFixedAnsiString(Value, FLength, FCodePage);
      } else {
        const int32_t textLength = static_cast<int32_t>(Value.size());
        int32_t count = textLength;
        if (FUseDefinedLength && FLength > 0) {
          if (FRaiseTruncationErrors && AnsiBufferTrimmedLength(Value.data(), textLength) > FLength)
            RaiseTruncationError(
                zqbpl::MultiByteToWide(static_cast<uint32_t>(FCodePage), Value), true);
          count = std::min(FLength, textLength);
        }
        s.SetPosition(0);
        if (count == textLength)
          s.WriteAnsiString(Value, 0, false, FCodePage);
        else
          s.WriteAnsiString(Value.substr(0, static_cast<size_t>(count)), 0, false, FCodePage);
      }
      s.SetSize(s.Position());
      break;
    case ZQB_DT_BLOB: {
      TStreamPositionKeeper keep(s);
      s.SetPosition(0);
      if (FCharacterSet == 1) {
        const std::u16string text =
            zqbpl::MultiByteToWide(static_cast<uint32_t>(FCodePage), Value);
        s.WriteFixedString(text, static_cast<int32_t>(text.size()), FCodePage);
      } else {
        s.Write(Value.data(), static_cast<int32_t>(Value.size()));
      }
      s.SetSize(s.Position());
      break;
    }
    default:
      break;
  }
}

void TZQBContainedValue::SetString(const std::u16string& Value) { StoreText(Value); }

void TZQBContainedValue::SetUnicodeString(const std::u16string& Value) { StoreText(Value); }

void TZQBContainedValue::SetAnsiString(const std::string& Value) { StoreAnsiText(Value); }

void TZQBContainedValue::SetBytes(const TZQBBytes& Value) {
  TZQBMemoryStream& s = *FRawStream;
  const int32_t dataLength = static_cast<int32_t>(Value.size());
  const bool checkLength = FUseDefinedLength && FRaiseTruncationErrors && FLength != 0;
  switch (FDataType) {
    case ZQB_DT_CHAR:
      s.SetPosition(0);
      if (FSubType != ZQB_ST_VARIABLE) {
        s.WriteFixedBytes(Value, static_cast<int32_t>(
                                     std::min<int64_t>(static_cast<int64_t>(FLength) * CharSize(),
                                                       INT32_MAX)));
      } else {
        const int32_t charSize = CharSize();
        const int32_t count = charSize > 0 ? dataLength / charSize : 0;
        if (checkLength && count > FLength) RaiseTruncationError(BytesToHex(Value), true);
        s.WriteInteger(count);
        s.Write(Value.data(), dataLength);
      }
      s.SetSize(s.Position());
      break;
    case ZQB_DT_BYTES:
      s.SetPosition(0);
      if (FSubType != ZQB_ST_VARIABLE) {
        s.WriteFixedBytes(Value, FLength);
      } else {
        if (checkLength && dataLength > FLength) RaiseTruncationError(BytesToHex(Value), true);
        s.WriteBytes(Value, 0, false);
      }
      s.SetSize(s.Position());
      break;
    case ZQB_DT_BLOB: {
      TStreamPositionKeeper keep(s);
      s.SetSize(dataLength);
      s.SetPosition(0);
      s.Write(Value.data(), dataLength);
      break;
    }
    default:
      break;
  }
}

void TZQBContainedValue::SetBlob(TZQBStream* Stream, int32_t Size) {
  TStreamPositionKeeper keep(*FRawStream);
  FRawStream->SetSize(Size);
  if (Stream) FRawStream->LoadFromStream(*Stream, Size);
}

void TZQBContainedValue::SetBoolean(bool Value) {
  FRawStream->SetPosition(0);
  FRawStream->WriteBoolean(Value);
}

void TZQBContainedValue::SetSmallInt(int16_t Value) {
  FRawStream->SetPosition(0);
  FRawStream->WriteSmallInt(Value);
}

void TZQBContainedValue::SetInteger(int32_t Value) {
  FRawStream->SetPosition(0);
  FRawStream->WriteInteger(Value);
}

void TZQBContainedValue::SetLargeInt(int64_t Value) {
  FRawStream->SetPosition(0);
  FRawStream->WriteLargeInt(Value);
}

void TZQBContainedValue::SetCurrency(int64_t Value) {
  FRawStream->SetPosition(0);
  FRawStream->WriteCurrency(Value);
}

void TZQBContainedValue::SetDouble(double Value) {
  FRawStream->SetPosition(0);
  FRawStream->WriteDouble(Value);
}

int32_t TZQBContainedValue::GetMemorySize() {
  return TZQBValue::GetMemorySize() - static_cast<int32_t>(sizeof(TZQBValue)) +
         static_cast<int32_t>(sizeof(TZQBContainedValue)) + FRawStream->Capacity();
}
