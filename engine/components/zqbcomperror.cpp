// The component error, the type mappings, the parameter exchange and the
// stream wrapper (see zqbcomperror.h).
#include "engine/components/zqbcomperror.h"

#include "engine/foundation/zqberror.h"
#include "engine/values/zqbconvert.h"
#include "engine/values/zqbparams.h"
#include "engine/values/zqbvalue.h"
#include "platform/core/zqbstreams.h"

namespace {

// This is the same number as the default of FErrorCode in the header, so the constructor from a
// platform exception, which leaves the field alone, and the one from a std::exception agree.
// Change both together.
constexpr int32_t kNonEngineError = 9999;

// The static type offers only what(), so the dynamic type is tested first: engine and platform
// exceptions hold UTF-16 text that can be taken as it is, and only the rest goes through the
// conversion from UTF-8.
std::u16string MessageOf(const std::exception& E) {
  if (const auto* engine = dynamic_cast<const EZQBBaseException*>(&E)) return engine->Message();
  if (const auto* platform = dynamic_cast<const Exception*>(&E)) return platform->Message();
  return ZQBFromUtf8(E.what());
}

}  // namespace

// The base class gets the full message while FErrorMsg may be the shorter bare one. When E is in
// fact an EZQBError, its four fields are copied, so that wrapping an error again does not turn its
// code into 9999.
EZQBError::EZQBError(const Exception& E) : EDatabaseError(E.Message()), FErrorMsg(E.Message()) {
  if (const auto* error = dynamic_cast<const EZQBError*>(&E)) {
    FErrorCode = error->FErrorCode;
    FErrorMsg = error->FErrorMsg;
    FErrorLine = error->FErrorLine;
    FErrorColumn = error->FErrorColumn;
  }
}

// FErrorMsg starts as the full message and is replaced by the bare one when the exception carries
// it. In the last branch line and column keep their 0 and both texts stay the same.
EZQBError::EZQBError(const std::exception& E) : EDatabaseError(MessageOf(E)), FErrorMsg(MessageOf(E)) {
  if (const auto* engine = dynamic_cast<const EZQBException*>(&E)) {
    FErrorCode = engine->ErrorCode();
    FErrorMsg = engine->ErrorMsg();
    FErrorLine = engine->ErrorLine();
    FErrorColumn = engine->ErrorColumn();
  } else if (const auto* error = dynamic_cast<const EZQBError*>(&E)) {
    FErrorCode = error->FErrorCode;
    FErrorMsg = error->FErrorMsg;
    FErrorLine = error->FErrorLine;
    FErrorColumn = error->FErrorColumn;
  } else {
    FErrorCode = kNonEngineError;
  }
}

// The bare rethrow makes the current exception pass the handlers below, which sort it by its
// dynamic type. With no exception being handled, a bare throw ends the program through
// std::terminate, so call this only from within a catch block. The abort handlers must stay above
// the one for std::exception, because the first handler that matches wins.
void ZQBConvertCurrent(TZQBErrorWay Way) {
  try {
    throw;
  } catch (const EZQBAbortException&) {
    // ConvertIgnoreAbort, ConvertAbortEmpty and Swallow fall to the default and return normally,
    // which ZQBHandle turns into False.
    switch (Way) {
      case TZQBErrorWay::Convert: throw EAbort();
      case TZQBErrorWay::Pass: throw;
      default: return;
    }
  } catch (const EAbort&) {
    // An abort that is already in platform form is dropped under Swallow only. The two ways that
    // ignore an engine abort let this one travel on.
    if (Way == TZQBErrorWay::Swallow) return;
    throw;
  } catch (const std::exception& e) {
    // Convert, ConvertIgnoreAbort and ConvertAbortEmpty differ only for engine aborts, so here
    // they share the default. An EZQBError arriving again is wrapped anew, and the constructor
    // carries its code and position over.
    switch (Way) {
      case TZQBErrorWay::Pass: throw;
      case TZQBErrorWay::Swallow: return;
      default: throw EZQBError(e);
    }
  }
}

void RaiseConvertError(const std::u16string& Msg) { throw EConvertError(Msg); }

// Several field types share one engine type, so the way back is not exact: ftWord gives 6, which
// DataTypeToFieldType reads as ftInteger, and ftCurrency gives 8, which comes back as ftFloat. The
// result 0 maps back to ftUnknown.
int32_t FieldTypeToDataType(TFieldType FieldType) {
  switch (FieldType) {
    case ftString: case ftWideString: case ftFixedChar: case ftFixedWideChar: case ftGuid: return 1;
    case ftBytes: case ftVarBytes: return 2;
    case ftBlob: case ftGraphic: case ftTypedBinary: case ftMemo: case ftWideMemo: return 3;
    case ftBoolean: return 4;
    case ftSmallint: return 5;
    case ftInteger: case ftWord: case ftAutoInc: return 6;
    case ftLargeint: return 7;
    case ftFloat: case ftCurrency: return 8;
    case ftBCD: return 9;
    case ftDate: return 10;
    case ftTime: return 11;
    case ftDateTime: return 12;
    default: return 0;
  }
}

// The subtype keeps apart what FieldTypeToDataType merges: ftBytes is 2 with 130 and ftVarBytes is
// 2 with 0. An ftGuid is 1 with 140, which a Unicode statement gets back as ftWideString.
int32_t FieldTypeToSubType(TFieldType FieldType) {
  switch (FieldType) {
    case ftFixedChar: case ftFixedWideChar: case ftBytes: return 130;
    case ftGuid: return 140;
    case ftMemo: case ftWideMemo: return 150;
    default: return 0;
  }
}

// ServerProcedure selects the narrow field types for fixed text, GUIDs and memos even in Unicode:
// type 1 with subtype 130 and character set 1 is ftFixedWideChar for a statement but ftFixedChar
// for a server procedure. Plain text ignores the flag and stays ftWideString.
TFieldType DataTypeToFieldType(int32_t DataType, int32_t SubType, int32_t CharacterSet,
                               bool ServerProcedure) {
  // This check also bounds the switch: after it the default label can be reached by 14 alone, so a
  // new engine type needs both a wider range here and its own case.
  if ((CharacterSet != 0 && CharacterSet != 1) || DataType < 1 || DataType > 14) return ftUnknown;
  const bool unicode = CharacterSet == 1;
  switch (DataType) {
    case 1:
      if (SubType == 130) return ServerProcedure || !unicode ? ftFixedChar : ftFixedWideChar;
      if (SubType == 140) return ServerProcedure || !unicode ? ftGuid : ftWideString;
      return unicode ? ftWideString : ftString;
    case 2:
      if (SubType == 130) return ftBytes;
      if (SubType == 140) return ftGuid;
      return ftVarBytes;
    case 3:
      if (SubType == 150) return ServerProcedure || !unicode ? ftMemo : ftWideMemo;
      return ftBlob;
    case 4: return ftBoolean;
    case 5: return ftSmallint;
    case 6: return ftInteger;
    case 7: return ftLargeint;
    case 8: return ftFloat;
    case 9: return ftBCD;
    case 10: return ftDate;
    case 11: return ftTime;
    case 12: return ftDateTime;
    case 13: return ftInteger;
    default: return ftLargeint;
  }
}

// The cast relies on TParamType numbering its kinds 1 to 4 as the engine does. Any other number, 0
// included, becomes ptUnknown.
TParamType ParamTypeFromEngine(int32_t Kind) {
  return Kind >= 1 && Kind <= 4 ? TParamType(Kind) : ptUnknown;
}

// This is the inverse of ParamTypeFromEngine and relies on ptInput to ptResult being consecutive.
// The 0 for other kinds reads back as ptUnknown.
int32_t ParamTypeToEngine(TParamType Kind) {
  return Kind >= ptInput && Kind <= ptResult ? int32_t(Kind) : 0;
}

// Null is answered before the content is read. The integer width is kept through the matching
// variant type, and currency crosses in its integer form instead of as a double.
Variant ZQBValueToVariant(TZQBValue& Value) {
  if (Value.Null()) return Variant::Null();
  const TZQBVariant v = Value.AsVariant();
  switch (v.Kind()) {
    case TZQBVariantKind::vkEmpty: return Variant();
    case TZQBVariantKind::vkNull: return Variant::Null();
    case TZQBVariantKind::vkShortInt: return Variant::FromInt(varShortInt, v.AsInt());
    case TZQBVariantKind::vkByte: return Variant::FromInt(varByte, v.AsInt());
    case TZQBVariantKind::vkSmallInt: return Variant::FromInt(varSmallint, v.AsInt());
    case TZQBVariantKind::vkWord: return Variant::FromInt(varWord, v.AsInt());
    case TZQBVariantKind::vkInteger: return Variant::FromInt(varInteger, v.AsInt());
    case TZQBVariantKind::vkLongWord: return Variant::FromInt(varLongWord, v.AsInt());
    case TZQBVariantKind::vkInt64: return Variant::FromInt(varInt64, v.AsInt());
    case TZQBVariantKind::vkUInt64: return Variant::FromUInt64(v.AsUInt64());
    case TZQBVariantKind::vkSingle: return Variant::FromSingle(float(v.AsFloat()));
    case TZQBVariantKind::vkDouble: return Variant(v.AsFloat());
    case TZQBVariantKind::vkCurrency: return Variant::FromCurrency(v.AsInt());
    case TZQBVariantKind::vkDate: return Variant::FromDateTime(v.AsFloat());
    case TZQBVariantKind::vkBoolean: return Variant(v.AsBoolean());
    // Both wide text kinds give the same platform variant, so a vkOleStr value sent back by
    // ZQBVariantToValue arrives as vkUString.
    case TZQBVariantKind::vkOleStr:
    case TZQBVariantKind::vkUString: return Variant(v.AsText());
    case TZQBVariantKind::vkString: return Variant::FromAnsiString(v.AsAnsiText());
    case TZQBVariantKind::vkByteArray: {
      std::vector<Variant> bytes;
      // Each byte becomes a varByte element of its own, the form that the varArray case of
      // ZQBVariantToValue reads back.
      for (uint8_t b : v.AsBytes()) bytes.push_back(Variant::FromInt(varByte, b));
      return Variant::FromArray(std::move(bytes));
    }
    default: throw EVariantError(u"Invalid variant type");
  }
}

// The switch builds an engine variant of the matching kind, and the single SetAsVariant at the end
// stores it, so an exception during the translation leaves Value untouched.
void ZQBVariantToValue(const Variant& Source, TZQBValue& Value) {
  TZQBVariant v;
  switch (Source.VarType()) {
    case varEmpty: v = TZQBVariant(); break;
    case varNull: v = TZQBVariant::Null(); break;
    case varShortInt: v = TZQBVariant::FromInt(TZQBVariantKind::vkShortInt, Source.AsInt64()); break;
    case varByte: v = TZQBVariant::FromInt(TZQBVariantKind::vkByte, Source.AsInt64()); break;
    case varSmallint: v = TZQBVariant::FromInt(TZQBVariantKind::vkSmallInt, Source.AsInt64()); break;
    case varWord: v = TZQBVariant::FromInt(TZQBVariantKind::vkWord, Source.AsInt64()); break;
    case varInteger: v = TZQBVariant::FromInt(TZQBVariantKind::vkInteger, Source.AsInt64()); break;
    case varLongWord: v = TZQBVariant::FromInt(TZQBVariantKind::vkLongWord, Source.AsInt64()); break;
    case varInt64: v = TZQBVariant::FromInt(TZQBVariantKind::vkInt64, Source.AsInt64()); break;
    case varUInt64: v = TZQBVariant::FromUInt64(Source.AsUInt64()); break;
    case varSingle: v = TZQBVariant::FromFloat(TZQBVariantKind::vkSingle, Source.AsDouble()); break;
    case varDouble: v = TZQBVariant::FromFloat(TZQBVariantKind::vkDouble, Source.AsDouble()); break;
    case varCurrency: v = TZQBVariant::FromCurrency(Source.AsCurrency()); break;
    case varDate: v = TZQBVariant::FromDateTime(Source.AsDouble()); break;
    case varBoolean: v = TZQBVariant::FromBoolean(Source.AsBoolean()); break;
    case varUString: v = TZQBVariant::FromText(TZQBVariantKind::vkUString, Source.AsString()); break;
    case varString: v = TZQBVariant::FromAnsiText(Source.AsAnsiString()); break;
    case varArray: {
      TZQBBytes bytes;
      for (const Variant& item : Source.AsArray()) {
        const int64_t b = item.AsInt64();
        // The range is checked before the cast, which would otherwise wrap silently: 256 would be
        // stored as 0 and -1 as 255.
        if (b < 0 || b > 255) throw EVariantError(u"Invalid variant type");
        bytes.push_back(uint8_t(b));
      }
      v = TZQBVariant::FromBytes(std::move(bytes));
      break;
    }
  }
  Value.SetAsVariant(v);
}

// The size of a parameter means the scale for type 9 and is set to 0 for the others. The false
// selects the mapping for statements, which keeps the wide field types.
void AssignParamDataType(TParam* Param, TZQBParamValue* Value) {
  Param->SetSize(Value->DataType() == 9 ? Value->Scale() : 0);
  const TFieldType type =
      DataTypeToFieldType(Value->DataType(), Value->SubType(), Value->CharacterSet(), false);
  if (type != Param->DataType()) Param->SetDataType(type);
}

// Entries are matched by position, not by name. Existing parameters get a new size and type but
// keep their names, missing ones are appended, and parameters beyond the end of Values stay as
// they are.
void UpdateParamsFromValues(TParams* Params, TZQBParamValues* Values) {
  for (int32_t i = 0; i < Values->Count(); ++i) {
    if (i < Params->Count())
      AssignParamDataType(Params->Items(i), Values->Params(i));
    else
      AddParamFromValue(Params, Values->Params(i));
  }
}

void AddParamFromValue(TParams* Params, TZQBParamValue* Value) {
  // A value of no kind becomes a parameter of kind ptUnknown.
  Params->BeginUpdate();
  try {
    // The parameter is set up completely before it joins the list, and the unique_ptr frees it if
    // a step before that throws.
    std::unique_ptr<TParam> param = Params->NewParam(ParamTypeFromEngine(Value->ParamType()));
    param->SetName(Value->Name());
    AssignParamDataType(param.get(), Value);
    Params->AddParam(std::move(param));
  } catch (...) {
    // EndUpdate has to run on failure too, or the BeginUpdate above would stay unbalanced.
    Params->EndUpdate();
    throw;
  }
  Params->EndUpdate();
}

// The list is rebuilt from nothing with the server procedure mapping, and values are copied for
// parameters of each kind, output included.
void LoadParamsFromValues(TParams* Params, TZQBParamValues* Values) {
  Params->Clear();
  for (int32_t i = 0; i < Values->Count(); ++i) {
    TZQBParamValue* value = Values->Params(i);
    TParam* param = Params->AddParam();
    param->SetDataType(
        DataTypeToFieldType(value->DataType(), value->SubType(), value->CharacterSet(), true));
    param->SetName(value->Name());
    param->SetParamType(ParamTypeFromEngine(value->ParamType()));
    param->SetValue(ZQBValueToVariant(*value));
  }
}

namespace {

// Size is stored as the scale for type 9 and as the length otherwise: an ftBCD of size 4 gives
// scale 4, an ftString of size 20 gives length 20.
void TypeValueFromParam(TParam* Param, TZQBParamValue* Value) {
  const int32_t type = FieldTypeToDataType(Param->DataType());
  Value->SetDataType(type);
  Value->SetSubType(FieldTypeToSubType(Param->DataType()));
  if (type == 9)
    Value->SetScale(Param->Size());
  else
    Value->SetLength(Param->Size());
}

}  // namespace

// The engine list is emptied and rebuilt, so names, kinds and types come from Params alone, and
// values are copied whatever the kind. AssignParamValuesFromParams instead fills the entries a
// prepared statement already has.
void CreateParamValuesFromParams(TParams* Params, TZQBParamValues* Values) {
  Values->RemoveAll();
  for (int32_t i = 0; i < Params->Count(); ++i) {
    TParam* param = Params->Items(i);
    TZQBParamValue* value = Values->CreateNew();
    value->SetName(param->Name());
    value->SetParamType(ParamTypeToEngine(param->ParamType()));
    TypeValueFromParam(param, value);
    ZQBVariantToValue(param->Value(), *value);
  }
}

void AssignParamValuesFromParams(TParams* Params, TZQBParamValues* Values) {
  // The entries themselves must survive Clear, since the loop below goes by their count.
  Values->Clear();
  const int32_t n = std::min(Params->Count(), Values->Count());
  for (int32_t i = 0; i < n; ++i) {
    TParam* param = Params->Items(i);
    TZQBParamValue* value = Values->Params(i);
    value->SetName(param->Name());
    // A type the engine has already settled wins. The type of the parameter is used only where the
    // engine has 0.
    if (value->DataType() == 0) TypeValueFromParam(param, value);
    // A parameter of kind ptUnknown sends no value, so its kind has to be set before this call, by
    // preparing or by DefaultParamTypesToInput.
    if (param->ParamType() == ptInput || param->ParamType() == ptInputOutput)
      ZQBVariantToValue(param->Value(), *value);
  }
}

// This is the way back after execution. Pairs are formed by position up to the shorter list, and
// ptInput and ptUnknown parameters keep the value they had.
void AssignParamsFromParamValues(TParams* Params, TZQBParamValues* Values) {
  const int32_t n = std::min(Params->Count(), Values->Count());
  for (int32_t i = 0; i < n; ++i) {
    TParam* param = Params->Items(i);
    const TParamType kind = param->ParamType();
    if (kind == ptOutput || kind == ptInputOutput || kind == ptResult)
      param->SetValue(ZQBValueToVariant(*Values->Params(i)));
  }
}

// Output values travel the opposite way to AssignParamsFromParamValues here, from the parameters
// into the engine's list, and inputs are left alone.
void SaveOutputParamsToValues(TParams* Params, TZQBParamValues* Values) {
  for (int32_t i = 0; i < Params->Count() && i < Values->Count(); ++i) {
    TParam* param = Params->Items(i);
    if (param->ParamType() != ptUnknown && param->ParamType() != ptInput)
      ZQBVariantToValue(param->Value(), *Values->Params(i));
  }
}

void DefaultParamTypesToInput(TParams* Params) {
  for (int32_t i = 0; i < Params->Count(); ++i)
    if (Params->Items(i)->ParamType() == ptUnknown) Params->Items(i)->SetParamType(ptInput);
}

// The position is held by the platform stream alone, so reading through the wrapper also moves it
// for other users of that stream.
int64_t TZQBStreamWrapper::GetPosition() const { return FStream->Position(); }
void TZQBStreamWrapper::SetPosition(int64_t Value) { FStream->SetPosition(Value); }
int64_t TZQBStreamWrapper::GetSize() const { return FStream->Size(); }
void TZQBStreamWrapper::SetSize(int64_t Value) { FStream->SetSize(Value); }

// The origins are translated by name, so the two enumerations need not share their numbering.
int64_t TZQBStreamWrapper::Seek(int64_t Offset, TZQBStreamOrigin Origin) {
  switch (Origin) {
    case orBeginning: return FStream->Seek(Offset, soBeginning);
    case orCurrent: return FStream->Seek(Offset, soCurrent);
    case orEnd: return FStream->Seek(Offset, soEnd);
    default: return 0;
  }
}

int32_t TZQBStreamWrapper::Read(TZQBBytes& Buffer, int32_t Offset, int32_t Count) {
  // The signs are tested before the casts, and the sum is formed in size_t, where two int32_t
  // values cannot overflow. With a 10-byte buffer, offset 8 and count 3 make 11, so the result is
  // 0 and the stream does not move.
  if (Offset < 0 || Count < 0 || size_t(Offset) + size_t(Count) > Buffer.size()) return 0;
  return FStream->Read(Buffer.data() + Offset, Count);
}
// The raw form has no size to check against, so the caller must provide room for Count bytes.
int32_t TZQBStreamWrapper::Read(void* Buffer, int32_t Count) { return FStream->Read(Buffer, Count); }
int32_t TZQBStreamWrapper::Write(const TZQBBytes& Buffer, int32_t Offset, int32_t Count) {
  // A range outside the buffer writes nothing and returns 0 without an exception, so callers have
  // to compare the result with Count.
  if (Offset < 0 || Count < 0 || size_t(Offset) + size_t(Count) > Buffer.size()) return 0;
  return FStream->Write(Buffer.data() + Offset, Count);
}
int32_t TZQBStreamWrapper::Write(const void* Buffer, int32_t Count) {
  return FStream->Write(Buffer, Count);
}
