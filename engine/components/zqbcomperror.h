// The component error and the translations every component uses: EZQBError
// (an EDatabaseError carrying the engine's code, bare message, line and
// column; 9999 for anything that is no engine error), the five ways a
// component operation handles a failure (ZQBHandle), the field type to
// engine type mapping both ways, the parameter exchange between TParams
// and the engine's TZQBParamValues, and TZQBStreamWrapper, an engine stream
// over a platform stream. See README.md, Errors.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "engine/foundation/zqbstream.h"
#include "platform/core/zqbsysutils.h"
#include "platform/data/zqbdb.h"

class TZQBParamValue;
class TZQBParamValues;
class TZQBValue;

class EZQBError : public EDatabaseError {
 public:
  // From a platform exception: code 9999, ErrorMsg its message, line and
  // column 0.
  explicit EZQBError(const Exception& E);
  // From an engine exception: its code, bare message, line and column, and
  // its full message. An abort or other engine exception gives 9999.
  explicit EZQBError(const std::exception& E);

  int32_t ErrorCode() const { return FErrorCode; }
  const std::u16string& ErrorMsg() const { return FErrorMsg; }
  int32_t ErrorLine() const { return FErrorLine; }
  int32_t ErrorColumn() const { return FErrorColumn; }

 private:
  int32_t FErrorCode = 9999;
  std::u16string FErrorMsg;
  int32_t FErrorLine = 0;
  int32_t FErrorColumn = 0;
};

// The ways of handling a failure (see README.md, Errors).
enum class TZQBErrorWay {
  Convert,              // abort -> EAbort, anything else -> EZQBError
  ConvertIgnoreAbort,   // as Convert, an abort ends without an exception
  ConvertAbortEmpty,    // as ConvertIgnoreAbort; the caller answers empty
  Pass,                 // unchanged
  Swallow               // dropped
};

// Runs Step under Way. True when Step ran to its end; False when an abort
// was ignored or a failure swallowed (the caller then gives its empty
// answer). Objects that are no std::exception always pass unchanged.
template <typename TStep>
bool ZQBHandle(TZQBErrorWay Way, TStep&& Step);
// The travelling exception converted under Way (called from a catch block):
// returns normally only when the abort is ignored or the failure swallowed.
void ZQBConvertCurrent(TZQBErrorWay Way);

template <typename TStep>
bool ZQBHandle(TZQBErrorWay Way, TStep&& Step) {
  if (Way == TZQBErrorWay::Pass) {
    Step();
    return true;
  }
  try {
    Step();
    return true;
  } catch (const std::exception&) {
    ZQBConvertCurrent(Way);
    return false;
  }
}

// Raises EConvertError with Msg.
[[noreturn]] void RaiseConvertError(const std::u16string& Msg);

// Field type to engine data type and subtype (0 for the types outside the
// table).
int32_t FieldTypeToDataType(TFieldType FieldType);
int32_t FieldTypeToSubType(TFieldType FieldType);
// Engine type to field type: for statements (character set 0 ANSI, 1
// Unicode) and for server procedures.
TFieldType DataTypeToFieldType(int32_t DataType, int32_t SubType, int32_t CharacterSet,
                               bool ServerProcedure);
TParamType ParamTypeFromEngine(int32_t Kind);
int32_t ParamTypeToEngine(TParamType Kind);

// The engine value's content as a platform variant, and back (conversion
// errors are the engine's).
Variant ZQBValueToVariant(TZQBValue& Value);
void ZQBVariantToValue(const Variant& Source, TZQBValue& Value);

void AssignParamDataType(TParam* Param, TZQBParamValue* Value);
void UpdateParamsFromValues(TParams* Params, TZQBParamValues* Values);
void AddParamFromValue(TParams* Params, TZQBParamValue* Value);
void LoadParamsFromValues(TParams* Params, TZQBParamValues* Values);
void CreateParamValuesFromParams(TParams* Params, TZQBParamValues* Values);
void AssignParamValuesFromParams(TParams* Params, TZQBParamValues* Values);
void AssignParamsFromParamValues(TParams* Params, TZQBParamValues* Values);
void SaveOutputParamsToValues(TParams* Params, TZQBParamValues* Values);
void DefaultParamTypesToInput(TParams* Params);

class TStream;

// An engine stream over a platform stream (not owned).
class TZQBStreamWrapper : public TZQBStream {
 public:
  explicit TZQBStreamWrapper(TStream* SourceStream) : FStream(SourceStream) {}

  int64_t GetPosition() const override;
  void SetPosition(int64_t Value) override;
  int64_t GetSize() const override;
  void SetSize(int64_t Value) override;
  // Another origin than the three gives 0 without seeking.
  int64_t Seek(int64_t Offset, TZQBStreamOrigin Origin) override;
  int32_t Read(TZQBBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const TZQBBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;

 private:
  TStream* FStream;
};
