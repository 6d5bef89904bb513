// Parameter values: TZQBParamValue, a contained value with a name and a
// direction that holds text and bytes to its declared length, and
// TZQBParamValues, the named parameters of one statement, procedure,
// function or script, found by name (ignoring case and trailing spaces).
// TZQBReferencedParamValues lists parameters owned by another list.
//
// Parameter stream form with type information (Save(Stream, True), which
// the one-argument Save uses), little-endian, at the stream's position:
//
//   field      size       content
//   ParamType  4          Int32 0 unknown, 1 input, 2 output, 3 input/output,
//                         4 result
//   Name       4 + n      Int32 character count, then the characters in the
//                         stream's character set (UTF-16LE, or 8-bit)
//   DataType   4          Int32 data type code
//   SubType    4          Int32
//   Length     4          Int32 declared length (DefinedLength)
//   Scale      4          Int32
//   Collation  4          Int32
//   value      ...        the value stream form (zqbvalue.h)
//
// Without type information only the value stream form is written. The list
// form is the value list form (zqbvaluelist.h): an Int32 count, then every
// parameter with its type information. The output-parameter form is the
// value stream form of each parameter of type 2, 3 or 4, in list order.
//
// Load refuses a stream that ends before the parameter does ("Stream read
// error", EZQBPlainException) and puts the stream's position back; a header
// that could be read completely is applied before the value is read. A
// declared length of a character, byte or large-object type above 65,536 is
// refused the same way, before anything is applied, unless the value that
// follows brings at least that length less 65,536 characters or bytes (its
// storage is allocated when the length is applied).
#pragma once

#include <cstdint>
#include <string>

#include "engine/values/zqbvalue.h"
#include "engine/values/zqbvaluelist.h"

// Parameter directions.
constexpr int32_t ZQB_PARAM_UNKNOWN = 0;
constexpr int32_t ZQB_PARAM_INPUT = 1;
constexpr int32_t ZQB_PARAM_OUTPUT = 2;
constexpr int32_t ZQB_PARAM_INPUT_OUTPUT = 3;
constexpr int32_t ZQB_PARAM_RESULT = 4;

// Final: its own storage answers its value's slots, so that the routine-call
// paths read and write the parameter block without a virtual call per field.
class TZQBParamValue final : public TZQBContainedValue {
 public:
  // NULL, untyped, nameless, direction 0; uses its declared length.
  explicit TZQBParamValue(int32_t CharacterSetToUse);

  int32_t ParamType() const { return FParamType; }
  void SetParamType(int32_t Value) { FParamType = Value; }
  const std::u16string& Name() const { return FName; }
  void SetName(const std::u16string& Value) { FName = Value; }

  // Error 1011 "An error occurred with the parameter <Name> (<detail>)".
  [[noreturn]] void RaiseTruncationError(const std::u16string& ValueText,
                                         bool IncludeValue) override;
  [[noreturn]] void RaiseRangeError(const std::u16string& ValueText, bool IncludeValue) override;
  [[noreturn]] void RaiseConversionError(const std::u16string& ValueText,
                                         bool IncludeValue) override;

  // With type information.
  void Save(TZQBMemoryStream& Stream) override { Save(Stream, true); }
  void Load(TZQBMemoryStream& Stream) override { Load(Stream, true); }
  virtual void Save(TZQBMemoryStream& Stream, bool SaveTypeInfo);
  // With LoadTypeInfo: ParamType and Name into the fields, then DataType,
  // SubType, Length, Scale and Collation through the value's setters in
  // that order, so that size and code page follow; then the value.
  virtual void Load(TZQBMemoryStream& Stream, bool LoadTypeInfo);

 protected:
  bool GetDefaultUseDefinedLength() const override { return true; }

 private:
  // The value stream form of a 4-byte type (Integer, Date, Time, year-month
  // interval): a value that is not NULL is written as its null flag and
  // datum in one piece, and read in place when the stream holds both; the
  // answer is False for every other case, which the value's own stream form
  // handles.
  bool SaveFixedValue(TZQBMemoryStream& Stream);
  bool LoadFixedValue(TZQBMemoryStream& Stream);

  int32_t FParamType = ZQB_PARAM_UNKNOWN;
  std::u16string FName;
};

// The parameters of one statement or routine; owns them.
class TZQBParamValues : public TZQBValues {
 public:
  explicit TZQBParamValues(int32_t CharacterSetToUse);

  TZQBParamValue* Params(int32_t Index) const { return static_cast<TZQBParamValue*>(Items(Index)); }

  // A new TZQBParamValue with the list's character set.
  TZQBValue* CreateValue(int32_t Index) override;
  // Error 401 "The parameter <ParamName> does not exist".
  [[noreturn]] virtual void RaiseParamNotFoundError(const std::u16string& ParamName);
  // The value stream form of every parameter of type 2, 3 or 4, in order.
  virtual void SaveOutputParams(TZQBMemoryStream& Stream);
  // Reads the same parameters in the same order (both sides hold the same
  // list). A failure puts the stream's position back.
  virtual void LoadOutputParams(TZQBMemoryStream& Stream);

  // The first parameter whose name equals ParamName ignoring case and
  // trailing spaces; error 401 when there is none.
  TZQBParamValue* FindByName(const std::u16string& ParamName);
  // A new parameter made by the factory for position Count and appended.
  TZQBParamValue* CreateNew();
  // An owning list frees every parameter and becomes empty; a referencing
  // list does nothing.
  void RemoveAll();

 protected:
  TZQBParamValues(int32_t CharacterSetToUse, bool DefaultOwnsValues);
};

// Parameters that belong to another list (does not own them).
class TZQBReferencedParamValues : public TZQBParamValues {
 public:
  explicit TZQBReferencedParamValues(int32_t CharacterSetToUse);
  bool GetDefaultOwnsValues() const override { return false; }
};
