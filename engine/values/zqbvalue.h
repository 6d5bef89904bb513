// Typed values: TZQBValue, the engine's one typed value (every column, key,
// parameter, variable, constant and intermediate result), and its two storage
// kinds of this folder: TZQBContainedValue, which owns its data in a memory
// stream, and TZQBReferenceValue, which has no storage and forwards every raw
// slot to the value it stands for. Row values and index key values implement
// the same raw slots over their own buffers.
//
// Layers: the upper layer (type attributes, errors, null state, conversions,
// comparison, assignment, stream form) is written once here on top of the
// abstract raw slots, which read and write the stored data in the value's own
// type without conversion and without looking at the null state.
//
// Null state: readers never look at it (callers test Null first); every
// writer clears it (SetNullFlag(false)) before it stores; SetNull(true)
// clears the data first. A value belongs to one session thread; the scratch
// fields make even a read not reentrant.
//
// Raw stream of a contained value (all data at offset 0, little-endian):
//
//   type                      content
//   1 variable (subtype 0)    Int32 character count, then the characters:
//                             UTF-16LE for character set 1, 8-bit text in
//                             the value's code page for character set 0
//   1 fixed (130, 140)        exactly Length characters, padded with spaces
//   2 variable                Int32 byte count, then the bytes
//   2 fixed                   exactly Length bytes, padded with 00
//   3 BLOB and CLOB           the whole stream is the data; a CLOB holds
//                             characters as type 1 does, without a count
//   4 / 5                     1 byte (0 or 1) / Int16
//   6, 10, 11, 13             Int32
//   7, 12, 14                 Int64
//   8                         IEEE double
//   9                         Int64 count of ten-thousandths
//
// Value stream form (Save / Load), at the stream's position, little-endian;
// it carries no type: the reader holds a value of the same type.
//
//   field       size     content
//   null flag   1        01 NULL (nothing follows), 00 not NULL
//   data        by type:
//     1         4 + n    Int32 character count, then the characters in the
//                        stream's character set (UTF-16LE, or 8-bit in the
//                        value's code page); a fixed value its padded text
//     2         4 + n    Int32 byte count, then the bytes
//     3         4 + n    Int32 byte count of the object, then its bytes
//     4 / 5     1 / 2    00 or 01 / Int16
//     6, 10, 11, 13  4   Int32
//     7, 12, 14      8   Int64
//     8 / 9     8 / 8    IEEE double / Int64 ten-thousandths
//   Integer 7 saves as 00 07 00 00 00; NULL as 01.
//
// Record-buffer form (SaveRaw / LoadRaw), one field at the buffer's start;
// VCLFormat changes three types:
//
//   type              VCLFormat false             VCLFormat true
//   1, set 0 / 1      the characters, then one 0 byte / 0 unit
//   2 variable        UInt16 byte count, then the bytes (length 0: nothing)
//   2 fixed           Length bytes
//   3                 nothing (large objects travel as streams)
//   4                 1 byte 00 / 01              UInt16 FFFF / 0000
//   5; 6, 10, 11, 13  Int16; Int32
//   7, 14; 8          Int64; double
//   9                 Int64 ten-thousandths       TZQBBcd, precision 32, the Scale
//   12                Int64 milliseconds          double of the milliseconds
//
// Errors: every truncation, range and conversion failure is EZQBException
// 1011 "An error occurred with the %s %s (%s)" (kind, name, detail); a plain
// value uses the kind "value", subclasses (parameters, row columns) replace
// kind and name by overriding the three raisers.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

#include "engine/foundation/zqbcommon.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbtype.h"

class TZQBStream;
class TZQBVariant;

// Code of every value error.
constexpr int32_t ZQB_VALUE_ERROR = 1011;

class TZQBValue : public TZQBBaseObject {
 private:
  // The in-place slot (BindSlot), first in the object so that what
  // CompareInPlace reads shares the object's first cache line. FSlotBuffer
  // nullptr: not bound. FSlotKey: for a bound value of a fixed-width type
  // (4 to 14) its data type in bits 8 and up, kSlotKeyDouble (bit 7) for
  // Float and its slot's span (the presence byte and the data bytes: 2, 3,
  // 5 or 9) in bits 0-6, else 0; derived from the binding and FDataType by
  // RefreshSlotKey. The low byte is 5 exactly for the Integer-wide types
  // and 9 exactly for the 64-bit integer types. FSlotTag: the buffer's
  // address in bits 16 and up and FSlotKey in bits 0-15 when FSlotKey is
  // not 0 and the address fits in 47 bits (user-space addresses do), else
  // the value's own address in bits 16 and up and 0 in bits 0-15. Two
  // values have one tag only when both are of one fixed-width type on one
  // buffer (or the low 16 bits are 0: one value, or addresses beyond 48
  // bits), so that one compare of the tags sends every other pair out of
  // line.
  const TZQBMemoryStream* FSlotBuffer = nullptr;
  uint64_t FSlotTag = 0;
  int32_t FSlotOffset = 0;
  int32_t FSlotKey = 0;
  int32_t FSlotLength = 0;

 public:
  // Stores the character set (0 ANSI, 1 Unicode); every attribute is 0.
  explicit TZQBValue(int32_t CharacterSetToUse);
  ~TZQBValue() override;
  TZQBValue(const TZQBValue&) = delete;
  TZQBValue& operator=(const TZQBValue&) = delete;

  // ---- Type attributes ----------------------------------------------------
  int32_t CharacterSet() const { return FCharacterSet; }
  int32_t DataType() const { return FDataType; }
  int32_t SubType() const { return FSubType; }
  int32_t Scale() const { return FScale; }
  int32_t Collation() const { return FCollation; }
  // ANSI code page of the collation's locale (0: the process code page).
  int32_t CodePage() const { return FCodePage; }

  // ---- Error raisers: always throw EZQBException 1011 ----------------------
  // IncludeValue true: ValueText is the incoming value (writers); false: it
  // is the stored value's text (readers).
  [[noreturn]] virtual void RaiseTruncationError(const std::u16string& ValueText,
                                                 bool IncludeValue);
  [[noreturn]] virtual void RaiseRangeError(const std::u16string& ValueText, bool IncludeValue);
  [[noreturn]] virtual void RaiseConversionError(const std::u16string& ValueText,
                                                 bool IncludeValue);

  // ---- Writers of the type attributes -------------------------------------
  // The base stores the field only; SetCollation also derives CodePage.
  virtual void SetDataType(int32_t Value);
  virtual void SetSubType(int32_t Value);
  virtual void SetScale(int32_t Value);
  virtual void SetCollation(int32_t Value);

  // ---- Raw slots (abstract here) --------------------------------------------
  virtual bool GetNull() = 0;
  // Stores the null state without touching the data.
  virtual void SetNullFlag(bool Value) = 0;
  // GetNull; values made of several elements answer true when any is NULL.
  virtual bool GetAnyNull();
  // Bytes of stored data.
  virtual int32_t GetSize() = 0;
  virtual void SetSize(int32_t Value) = 0;
  // Length in characters or bytes.
  virtual int32_t GetLength() = 0;
  virtual void SetLength(int32_t Value) = 0;
  // The stream that holds a large object.
  virtual TZQBMemoryStream* GetBlob() = 0;
  // Character data (types 1 and 3); other types leave Value untouched.
  virtual void GetString(std::u16string& Value) = 0;
  virtual void GetAnsiString(std::string& Value) = 0;
  virtual void GetUnicodeString(std::u16string& Value) = 0;
  // The stored characters in place and their count; nullptr and 0 for types
  // without characters.
  virtual const char* GetAnsiStringBuffer(int32_t& Length) = 0;
  virtual const char16_t* GetUnicodeStringBuffer(int32_t& Length) = 0;
  // Character, byte or large-object data as bytes.
  virtual void GetBytes(TZQBBytes& Value) = 0;
  // The stored bytes in place and their count in bytes.
  virtual const uint8_t* GetBytesBuffer(int32_t& Length) = 0;
  // 1, 2, 4, 8, 8 and 8 bytes at offset 0, whatever the data type.
  virtual bool GetBoolean() = 0;
  virtual int16_t GetSmallInt() = 0;
  virtual int32_t GetInteger() = 0;
  virtual int64_t GetLargeInt() = 0;
  virtual int64_t GetCurrency() = 0;  // ten-thousandths
  virtual double GetDouble() = 0;
  virtual void SetString(const std::u16string& Value) = 0;
  virtual void SetAnsiString(const std::string& Value) = 0;
  virtual void SetUnicodeString(const std::u16string& Value) = 0;
  virtual void SetBytes(const TZQBBytes& Value) = 0;
  // Size bytes from Stream (Size 0: all of Stream from its start); a null
  // Stream only sizes the object.
  virtual void SetBlob(TZQBStream* Stream, int32_t Size) = 0;
  virtual void SetBoolean(bool Value) = 0;
  virtual void SetSmallInt(int16_t Value) = 0;
  virtual void SetInteger(int32_t Value) = 0;
  virtual void SetLargeInt(int64_t Value) = 0;
  virtual void SetCurrency(int64_t Value) = 0;
  virtual void SetDouble(double Value) = 0;

  // Bytes used: the instance and the two scratch strings.
  virtual int32_t GetMemorySize();

  // The value whose raw slots this value's raw slots are (a reference's
  // referenced value), for readers that read a value in place; nullptr for
  // a value that holds its own data.
  virtual TZQBValue* ForwardedValue() { return nullptr; }

  // ---- Clearing, assignment, comparison, stream forms ----------------------
  // Sets the data to the type's zero; the null state is untouched.
  virtual void Clear();
  // Takes over FromValue's null state and content: the same data type
  // through the raw slots (declared lengths truncate or raise), another type
  // through the typed writers (AssignOtherType).
  virtual void Assign(TZQBValue* FromValue);
  // -1, 0 or 1. NULL sorts first; the same data type compares the stored
  // data in place (text under CompareCollation, bytes unsigned, NaN equal
  // to NaN and after every number); another type reads ValueToCompare with
  // this value's reader (CompareOtherType), which may raise 1011.
  virtual int32_t Compare(TZQBValue* ValueToCompare, int32_t PartialLength, bool CaseInsensitive,
                          int32_t CompareCollation);
  // The value stream form (see the table below the class). Load refuses a
  // stream that ends before the value does: it raises EZQBPlainException
  // "Stream read error" and leaves the value and the stream's position as
  // they were.
  virtual void Save(TZQBMemoryStream& Stream);
  virtual void Load(TZQBMemoryStream& Stream);
  // The record-buffer form of one field at Buffer (table below the class).
  // SaveRaw writes nothing for NULL or a nullptr Buffer and answers whether
  // the value is not NULL; LoadRaw with a nullptr Buffer sets NULL. The
  // caller's buffer holds the field's full width (text: Length characters
  // and the terminator).
  virtual bool SaveRaw(void* Buffer, bool VCLFormat);
  virtual void LoadRaw(const void* Buffer, bool VCLFormat);

  // ---- In-place slot ----------------------------------------------------------
  // A value stored in a slot of a buffer (a row buffer, an index key) is
  // bound to that slot: byte 0 the presence flag (1 = not NULL), the data
  // from byte 1 as a row slot lays it out (zqbrow.h). Compare reads two
  // bound values of the same data type straight from their slots, without
  // the raw slots; every other pair goes through the raw slots. A class
  // that binds promises that its raw slots read exactly that slot, and
  // binds again whenever its buffer's stream changes.
  bool SlotBound() const { return FSlotBuffer != nullptr; }
  // The slot's first byte when the value is bound and its buffer holds the
  // presence byte and the DataBytes bytes after it; nullptr otherwise.
  const uint8_t* InPlaceSlot(int32_t DataBytes) const {
    if (FSlotBuffer == nullptr || DataBytes < 0) return nullptr;
    return SlotIn(*FSlotBuffer, FSlotOffset, DataBytes);
  }
  // The units of a bound character or byte value (types 1 and 2) in place,
  // as its raw slots read them: nullptr when the value is of another type
  // or character set, is not bound, or its buffer does not hold the slot's
  // presence byte; else the first unit (text in a row slot may sit at an odd
  // address) with Count units of UnitSize bytes (2: UTF-16LE text of
  // character set 1; 1: bytes, or text of set 0) and Present the presence
  // flag (Count 0 when it is clear).
  const uint8_t* InPlaceUnits(bool& Present, int32_t& Count, int32_t& UnitSize) const;
  // InPlaceUnits of a variable-length UTF-16 character value (type 1,
  // subtype 0, character set 1; UnitSize 2), inline; nullptr for every
  // other value and where InPlaceUnits gives nullptr.
  const uint8_t* InPlaceVarUnits16(bool& Present, int32_t& Count) const {
    if (FDataType != 1 || FSubType != 0 || FCharacterSet != 1 || FSlotBuffer == nullptr)
      return nullptr;
    const int32_t size = FSlotBuffer->Size();
    if (static_cast<uint32_t>(FSlotOffset) >= static_cast<uint32_t>(size)) return nullptr;
    const uint8_t* memory = FSlotBuffer->Memory();
    Present = memory[FSlotOffset] != 0;
    if (!Present) {
      Count = 0;
      return memory + FSlotOffset;
    }
    return SlotUnits(memory, size, FSlotOffset, FSlotLength, true, 2, Count);
  }
  // Compare, with the same-type comparison of two values bound in place
  // done at the caller: two present Integer-wide (6, 10, 11, 13) or 64-bit
  // integer (7, 9, 12, 14) slots of one data type on one buffer compare
  // here, inline, with one check of the pair (FSlotTag, kept by the binding
  // and the data type writers), one test of the kind and one bounds check
  // of both slots (CompareOnOneBuffer); every other pair goes out of line
  // to CompareBoundValues (NULLs, the other fixed-width types and two
  // buffers from the slots, then character and byte slots, then Compare).
  // The loops under index searches, sorts and key and row comparisons call
  // it; the results are those of Compare.
  int32_t CompareInPlace(TZQBValue* ValueToCompare, int32_t PartialLength, bool CaseInsensitive,
                         int32_t CompareCollation) {
    const TZQBValue& b = *ValueToCompare;
    // One tag: one buffer and one fixed-width type (or a low byte 0, which
    // is neither kind below).
    const uint64_t tag = FSlotTag;
    int32_t result;
    if (tag == b.FSlotTag) [[likely]] {
      switch (static_cast<uint8_t>(tag)) {
        case 5:
          if (CompareOnOneBuffer<int32_t>(b, result)) [[likely]]
            return result;
          break;
        case 9:
          if (CompareOnOneBuffer<int64_t>(b, result)) [[likely]]
            return result;
          break;
        default:
          break;
      }
    }
    return CompareBoundValues(ValueToCompare, PartialLength, CaseInsensitive, CompareCollation);
  }

  // ---- Properties ------------------------------------------------------------
  bool Null() { return GetNull(); }
  // Nothing when Value equals the null state; setting NULL clears the data
  // first.
  void SetNull(bool Value);
  bool AnyNull() { return GetAnyNull(); }
  int32_t Length() { return GetLength(); }
  int32_t Size() { return GetSize(); }
  int32_t MemorySize() { return GetMemorySize(); }
  // The data is the type's zero (text of length 0, no bytes, 0, False).
  bool Empty() { return GetEmpty(); }
  bool GetEmpty();

  // ---- Typed accessors ----------------------------------------------------
  // AsString reads the value as text: characters as stored, bytes and BLOBs
  // as upper-case hexadecimal, every other type in its text form; a type
  // outside 1..14 raises a conversion error with an empty text.
  std::u16string AsString();

  // Readers do not look at the null state (callers test Null first; AsVariant
  // gives a null variant); writers clear it (SetNullFlag(false)) before they
  // convert, also when they then raise. Every failure is 1011: a reader
  // passes the stored value's text (IncludeValue false), a writer the
  // incoming value's text (IncludeValue true); a range error names the type
  // converted into. Units: Date a day number (day 1 = 0001-01-01), Time
  // milliseconds of the day, Timestamp and day-time intervals 64-bit
  // milliseconds, year-month intervals months, Currency ten-thousandths,
  // DateTime the floating-point date-time counted from 1899-12-30.
  void SetAsString(const std::u16string& Value);
  std::string AsAnsiString();
  void SetAsAnsiString(const std::string& Value);
  std::u16string AsUnicodeString();
  void SetAsUnicodeString(const std::u16string& Value);
  TZQBBytes AsBytes();
  void SetAsBytes(const TZQBBytes& Value);
  TZQBMemoryStream* AsBlob();
  void SetAsBlob(TZQBStream* Value);
  bool AsBoolean();
  void SetAsBoolean(bool Value);
  int16_t AsSmallInt();
  void SetAsSmallInt(int16_t Value);
  int32_t AsInteger();
  void SetAsInteger(int32_t Value);
  int64_t AsLargeInt();
  void SetAsLargeInt(int64_t Value);
  int64_t AsCurrency();
  void SetAsCurrency(int64_t Value);
  double AsDouble();
  void SetAsDouble(double Value);
  int32_t AsDate();
  void SetAsDate(int32_t Value);
  int32_t AsTime();
  void SetAsTime(int32_t Value);
  int64_t AsTimeStamp();
  void SetAsTimeStamp(int64_t Value);
  double AsDateTime();
  void SetAsDateTime(double Value);
  int32_t AsYearMonthInterval();
  void SetAsYearMonthInterval(int32_t Value);
  int64_t AsDayTimeInterval();
  void SetAsDayTimeInterval(int64_t Value);
  // The value read or written as an interval of the given subtype.
  int32_t GetYearMonthInterval(int32_t YearMonthIntervalType);
  int64_t GetDayTimeInterval(int32_t DayTimeIntervalType);
  void SetYearMonthInterval(int32_t Value, int32_t YearMonthIntervalType);
  void SetDayTimeInterval(int64_t Value, int32_t DayTimeIntervalType);
  TZQBVariant AsVariant();
  // An empty or null variant sets the value NULL.
  void SetAsVariant(const TZQBVariant& Value);

 protected:
  // Whether this value and Other both hold text as bytes of the process
  // ANSI code page (the one-byte code page 0 stands for).
  bool SameAnsiCodePage(TZQBValue& Other) const;
  // Name of the type a range error is about, for the raisers: the type a
  // reader converts into while it raises, else the value's own type.
  std::u16string RangeTypeName() const;
  // A reader's range error: the stored text and the accessor's type.
  [[noreturn]] void RaiseReaderRangeError(const std::u16string& ValueText, int32_t AccessorType,
                                          int32_t AccessorSubType = 0);
  // The raisers' EZQBException 1011 about the value of Kind named Name,
  // with one of the details below; the overrides pass their own kind and
  // name.
  [[noreturn]] static void RaiseValueError(std::u16string_view Kind, std::u16string_view Name,
                                           std::u16string_view Detail);
  // The three raisers' details, naming ValueText when IncludeValue.
  static std::u16string TruncationErrorDetail(const std::u16string& ValueText, bool IncludeValue);
  std::u16string RangeErrorDetail(const std::u16string& ValueText, bool IncludeValue) const;
  static std::u16string ConversionErrorDetail(const std::u16string& ValueText, bool IncludeValue);
  // The stored text (GetString) in FString1.
  std::u16string& ReadOwnText();
  // Character or CLOB.
  bool IsTextValue() const;
  // A fixed byte value (subtype 130) whose Length is Width: read and written
  // raw through the numeric slots.
  bool IsFixedBytesOfWidth(int32_t Width);
  // R3: the stored value cannot be read as the accessor's type.
  [[noreturn]] void RaiseReaderConversionError();
  // Decimal targets: rounded half away from zero to the Scale; a result
  // beyond 64 bits is a range error with ValueText.
  int64_t RoundToScale(int64_t Value, const std::u16string& ValueText);
  // Writers of a 64-bit integer number (AsSmallInt, AsInteger, AsLargeInt);
  // AccessorType says which.
  void SetIntegerNumber(int64_t Value, int32_t AccessorType);
  // Single-field interval numbers of the value's own subtype (conversion
  // error for a compound subtype).
  int32_t GetYearMonthIntervalNumber();
  int64_t GetDayTimeIntervalNumber();
  void SetYearMonthIntervalNumber(int64_t Value, const std::u16string& ValueText);
  void SetDayTimeIntervalNumber(int64_t Value, const std::u16string& ValueText);

  // Binds the value to its slot: Buffer is the stream that holds it
  // (nullptr unbinds; its memory may move as it is resized), Offset the
  // slot's byte offset in it, Length the declared length of a character or
  // byte slot (characters or bytes).
  void BindSlot(const TZQBMemoryStream* Buffer, int32_t Offset, int32_t Length);
  // Moves a bound value to another slot of the same buffer.
  void SetSlotOffset(int32_t Offset) { FSlotOffset = Offset; }
  void UnbindSlot() {
    FSlotBuffer = nullptr;
    RefreshSlotKey();
  }
  // Brings FSlotKey and FSlotTag up to date with the binding and the data
  // type; every writer of either calls it.
  void RefreshSlotKey() {
    const int32_t width = FixedSlotWidth(FDataType);
    FSlotKey = FSlotBuffer != nullptr && width != 0
                   ? (FDataType << 8) | (FDataType == 8 ? kSlotKeyDouble : 0) | (width + 1)
                   : 0;
    const uint64_t address = reinterpret_cast<uintptr_t>(FSlotBuffer);
    FSlotTag = FSlotKey != 0 && address >> 47 == 0
                   ? (address << 16) | static_cast<uint32_t>(FSlotKey)
                   : uint64_t{reinterpret_cast<uintptr_t>(this)} << 16;
  }

  // Mixed-type halves of Compare and Assign (conversion layer).
  int32_t CompareOtherType(TZQBValue* ValueToCompare, int32_t PartialLength, bool CaseInsensitive,
                           int32_t CompareCollation);
  void AssignOtherType(TZQBValue* FromValue);

  // Set at construction.
  int32_t FCharacterSet;
  // Type attributes.
  int32_t FDataType = 0;
  int32_t FSubType = 0;
  int32_t FScale = 0;
  int32_t FCollation = 0;
  int32_t FCodePage = 0;
  // Data type a reader's range error names (0: the value's own).
  int32_t FRangeDataType = 0;
  int32_t FRangeSubType = 0;
  // Scratch texts and bytes reused by conversions and comparisons; they keep
  // nothing between calls.
  std::u16string FString1;
  std::u16string FString2;
  TZQBBytes FBytes1;
  TZQBBytes FBytes2;

 private:
  // The rest of CompareInPlace: two bound values of one type from their
  // slots (CompareSlots), every other pair with Compare.
  int32_t CompareBoundValues(TZQBValue* ValueToCompare, int32_t PartialLength,
                             bool CaseInsensitive, int32_t CompareCollation);
  // Compare of two bound values of the same data type from their slots;
  // false when a slot cannot be read in place (the raw slots decide then).
  bool CompareSlots(const TZQBValue& Other, int32_t PartialLength, bool CaseInsensitive,
                    int32_t CompareCollation, int32_t& Result);
  // For this value and Other of one FSlotTag whose key is of the data
  // width of T (4 or 8 bytes of a signed integer): false when the buffer
  // does not hold both slots (one check of the farther one; a negative
  // offset never fits) or when either is NULL; else true and Result their
  // order.
  template <typename T>
  bool CompareOnOneBuffer(const TZQBValue& Other, int32_t& Result) const {
    constexpr uint32_t span = 1 + sizeof(T);
    const TZQBMemoryStream* buffer = FSlotBuffer;
    const uint32_t offsetA = static_cast<uint32_t>(FSlotOffset);
    const uint32_t offsetB = static_cast<uint32_t>(Other.FSlotOffset);
    const uint32_t farther = offsetA > offsetB ? offsetA : offsetB;
    if (uint64_t{farther} + span > static_cast<uint32_t>(buffer->Size())) [[unlikely]]
      return false;
    const uint8_t* memory = buffer->Memory();
    const uint8_t* slotA = memory + offsetA;
    const uint8_t* slotB = memory + offsetB;
    if (slotA[0] == 0 || slotB[0] == 0) [[unlikely]]
      return false;
    const T x = LoadSlot<T>(slotA + 1);
    const T y = LoadSlot<T>(slotB + 1);
    Result = x < y ? -1 : int32_t{x > y};
    return true;
  }
  // The units of a character or byte slot at Offset of Memory (Size bytes)
  // and their count, as the row values' raw slots find them.
  [[gnu::always_inline]] static const uint8_t* SlotUnits(const uint8_t* Memory, int32_t Size,
                                                       int32_t Offset, int32_t Length,
                                                       bool Variable, int32_t UnitSize,
                                                       int32_t& Count) {
    Length = Length > 0 ? Length : 0;
    int64_t dataOffset;
    if (Variable) {
      dataOffset = int64_t{Offset} + 3;
      const int32_t stored =
          dataOffset <= Size ? (Memory[Offset + 1] | (Memory[Offset + 2] << 8)) : 0;
      Count = stored < Length ? stored : Length;
    } else {
      dataOffset = int64_t{Offset} + 1;
      Count = Length;
    }
    // UnitSize is 1 or 2 (no division on this path).
    const int64_t rest = Size - dataOffset;
    const int64_t available = (rest > 0 ? rest : 0) >> (UnitSize == 2 ? 1 : 0);
    Count = static_cast<int32_t>(Count < available ? Count : available);
    return Memory + dataOffset;
  }
  // FSlotKey flag of Float; the span is the key's bits 0-6.
  static constexpr int32_t kSlotKeyDouble = 0x80;
  static constexpr uint32_t SlotKeySpan(int32_t Key) { return static_cast<uint32_t>(Key) & 0x7F; }
  // For this value and Other of one FSlotKey (not 0, so both bound) whose
  // span is Span: whether their buffers hold all of both slots (Span bytes
  // from each offset; a negative offset never fits), and then the two
  // slots. A buffer whose size reaches a slot's end holds memory (a memory
  // stream of a size above 0 always does). Both on one buffer (the pairs of
  // a sort, of a key moved over a page, of a row's columns): one check of
  // the farther slot.
  bool FixedSlotPair(const TZQBValue& Other, uint32_t Span, const uint8_t*& SlotA,
                     const uint8_t*& SlotB) const {
    const TZQBMemoryStream* buffer = FSlotBuffer;
    const TZQBMemoryStream* otherBuffer = Other.FSlotBuffer;
    const uint32_t offsetA = static_cast<uint32_t>(FSlotOffset);
    const uint32_t offsetB = static_cast<uint32_t>(Other.FSlotOffset);
    const uint32_t span = Span;
    const uint32_t size = static_cast<uint32_t>(buffer->Size());
    if (buffer == otherBuffer) [[likely]] {
      const uint32_t farther = offsetA > offsetB ? offsetA : offsetB;
      if (uint64_t{farther} + span > size) [[unlikely]]
        return false;
      const uint8_t* memory = buffer->Memory();
      SlotA = memory + offsetA;
      SlotB = memory + offsetB;
      return true;
    }
    if (uint64_t{offsetA} + span > size ||
        uint64_t{offsetB} + span > static_cast<uint32_t>(otherBuffer->Size()))
      return false;
    SlotA = buffer->Memory() + offsetA;
    SlotB = otherBuffer->Memory() + offsetB;
    return true;
  }
  // Two fixed-width slots of the FSlotKey Key, each holding its presence
  // byte and the data after it: NULL first, then the data's order.
  static int32_t CompareFixedSlotData(int32_t Key, const uint8_t* A, const uint8_t* B) {
    if ((A[0] == 0) | (B[0] == 0)) return int32_t{A[0] != 0} - int32_t{B[0] != 0};
    const uint32_t span = SlotKeySpan(Key);
    if (span == 5)  // 6 Integer, 10 Date, 11 Time, 13 year-month interval
      return CompareSlotNumbers(LoadSlot<int32_t>(A + 1), LoadSlot<int32_t>(B + 1));
    if (span == 9) {
      if ((Key & kSlotKeyDouble) != 0)
        return CompareSlotDoubles(LoadSlot<double>(A + 1), LoadSlot<double>(B + 1));
      // 7 BigInt, 9 Decimal, 12 Timestamp, 14 day-time interval
      return CompareSlotNumbers(LoadSlot<int64_t>(A + 1), LoadSlot<int64_t>(B + 1));
    }
    if (span == 3)  // 5 SmallInt
      return CompareSlotNumbers(LoadSlot<int16_t>(A + 1), LoadSlot<int16_t>(B + 1));
    return int32_t{A[1] != 0} - int32_t{B[1] != 0};  // 4 Boolean: False before True
  }

  // Data bytes of a fixed-width slot by data type (4 Boolean 1, 5 SmallInt
  // 2, 6, 10, 11, 13 four, 7, 8, 9, 12, 14 eight); 0 for the others. The
  // stream form (Load) and the byte form (SetAsBytes) use the same widths.
  static constexpr int32_t FixedSlotWidth(int32_t DataType) {
    // One nibble per type code 0..14.
    return static_cast<uint32_t>(DataType) < 15
               ? static_cast<int32_t>((UINT64_C(0x848448884210000) >> (4 * DataType)) & 0xF)
               : 0;
  }
  // The slot at Offset of Buffer when the buffer holds its presence byte and
  // DataBytes (>= 0) bytes after it; a negative offset never fits.
  static const uint8_t* SlotIn(const TZQBMemoryStream& Buffer, int32_t Offset,
                               int32_t DataBytes) {
    const uint8_t* memory = Buffer.Memory();
    if (memory == nullptr || uint64_t{static_cast<uint32_t>(Offset)} + 1 +
                                     static_cast<uint32_t>(DataBytes) >
                                 uint64_t{static_cast<uint32_t>(Buffer.Size())})
      return nullptr;
    return memory + Offset;
  }
  // A little-endian number of a slot.
  template <typename T>
  static T LoadSlot(const uint8_t* P) {
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, P, sizeof(T));
    if constexpr (std::endian::native != std::endian::little)
      for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }
  template <typename T>
  static int32_t CompareSlotNumbers(T A, T B) {
    return int32_t{A > B} - int32_t{A < B};
  }
  // NaN equals NaN and sorts after every number (the order of Compare).
  static int32_t CompareSlotDoubles(double A, double B) {
    if (A != A) return B != B ? 0 : 1;
    if (B != B) return -1;
    return int32_t{A > B} - int32_t{A < B};
  }

  // Reads the slots with the helpers above.
  friend class TZQBSlotComparator;
};

// A comparison prepared once for one pair of column types, for loops whose
// columns are fixed (a row list against a row of the same columns, an
// index's key columns): Prepare looks at the two values' type attributes
// (data type, subtype, scale, collation, character set) once, and Compare
// then reads two row slots (presence byte, then the fixed-width data as
// zqbrow.h lays it out) with nothing checked per pair. It covers a pair of
// one fixed-width data type (4 to 14; subtype, scale and character set do
// not change their stored order): NULL first; Boolean False < True; the
// integer types, Decimal (Int64 ten-thousandths at every scale), Date,
// Time, Timestamp (Int64 milliseconds) and intervals as signed numbers;
// Float in the total order of TZQBValue::Compare (NaN = NaN, after every
// number; -0 = +0). Every other pair (text and large objects, which
// compare under a collation, bytes, different types) is not covered: the
// caller compares it with TZQBValue::Compare, as CompareValues does. The
// results are those of TZQBValue::Compare for the same values. Plain data;
// nothing allocates.
class TZQBSlotComparator {
 public:
  // Covers nothing until prepared.
  TZQBSlotComparator() = default;
  TZQBSlotComparator(const TZQBValue& A, const TZQBValue& B) { Prepare(A, B); }

  void Prepare(const TZQBValue& A, const TZQBValue& B) {
    const int32_t width = TZQBValue::FixedSlotWidth(A.DataType());
    FWidth = width != 0 && A.DataType() == B.DataType() ? width : 0;
    if (FWidth == 0)
      FKind = TKind::None;
    else if (A.DataType() == 8)
      FKind = TKind::Double;
    else if (FWidth == 8)
      FKind = TKind::Int64;
    else if (FWidth == 4)
      FKind = TKind::Int32;
    else if (FWidth == 2)
      FKind = TKind::Int16;
    else
      FKind = TKind::Boolean;
  }
  // Compare takes the pair.
  bool Covered() const { return FKind != TKind::None; }
  // Data bytes of a covered slot after its presence byte (0: not covered).
  int32_t Width() const { return FWidth; }

  // -1, 0 or 1 for two slots of a covered pair, each holding its presence
  // byte and Width() bytes after it.
  int32_t Compare(const uint8_t* SlotA, const uint8_t* SlotB) const {
    // The two integer kinds first, with one test each.
    if (SlotA[0] != 0 && SlotB[0] != 0) [[likely]] {
      if (FKind == TKind::Int32)
        return TZQBValue::CompareSlotNumbers(TZQBValue::LoadSlot<int32_t>(SlotA + 1),
                                             TZQBValue::LoadSlot<int32_t>(SlotB + 1));
      if (FKind == TKind::Int64)
        return TZQBValue::CompareSlotNumbers(TZQBValue::LoadSlot<int64_t>(SlotA + 1),
                                             TZQBValue::LoadSlot<int64_t>(SlotB + 1));
    }
    return CompareOtherKinds(SlotA, SlotB);
  }

  // Count consecutive pairs of covered slots, SlotA and SlotB the first of
  // each side and Stride bytes from one slot to the next (both sides hold
  // every slot): the first non-zero result, else 0. The kind is looked at
  // once for the whole run.
  int32_t CompareRun(const uint8_t* SlotA, const uint8_t* SlotB, int32_t Count,
                     int32_t Stride) const {
    switch (FKind) {
      case TKind::Int32:
        return CompareNumberRun<int32_t>(SlotA, SlotB, Count, Stride);
      case TKind::Int64:
        return CompareNumberRun<int64_t>(SlotA, SlotB, Count, Stride);
      case TKind::Int16:
        return CompareNumberRun<int16_t>(SlotA, SlotB, Count, Stride);
      case TKind::Double:
      case TKind::Boolean:
        for (int32_t i = 0; i < Count; ++i, SlotA += Stride, SlotB += Stride)
          if (const int32_t r = Compare(SlotA, SlotB); r != 0) return r;
        return 0;
      case TKind::None:
        break;
    }
    return 0;
  }

  // A and B of the prepared types: a covered pair compares with
  // A->CompareInPlace (which reads two bound values straight from their
  // slots), every other pair with A->Compare(B, PartialLength,
  // CaseInsensitive, CompareCollation); the results are those of Compare.
  int32_t CompareValues(TZQBValue* A, TZQBValue* B, int32_t PartialLength, bool CaseInsensitive,
                        int32_t CompareCollation) const {
    if (FKind != TKind::None)
      return A->CompareInPlace(B, PartialLength, CaseInsensitive, CompareCollation);
    return A->Compare(B, PartialLength, CaseInsensitive, CompareCollation);
  }

 private:
  enum class TKind : uint8_t { None, Boolean, Int16, Int32, Int64, Double };
  // Compare for a NULL on either side and for the kinds other than Int32
  // and Int64.
  int32_t CompareOtherKinds(const uint8_t* SlotA, const uint8_t* SlotB) const {
    if (SlotA[0] == 0 || SlotB[0] == 0) return int32_t{SlotA[0] != 0} - int32_t{SlotB[0] != 0};
    switch (FKind) {
      case TKind::Int32:
        return TZQBValue::CompareSlotNumbers(TZQBValue::LoadSlot<int32_t>(SlotA + 1),
                                             TZQBValue::LoadSlot<int32_t>(SlotB + 1));
      case TKind::Int64:
        return TZQBValue::CompareSlotNumbers(TZQBValue::LoadSlot<int64_t>(SlotA + 1),
                                             TZQBValue::LoadSlot<int64_t>(SlotB + 1));
      case TKind::Double:
        return TZQBValue::CompareSlotDoubles(TZQBValue::LoadSlot<double>(SlotA + 1),
                                             TZQBValue::LoadSlot<double>(SlotB + 1));
      case TKind::Int16:
        return TZQBValue::CompareSlotNumbers(TZQBValue::LoadSlot<int16_t>(SlotA + 1),
                                             TZQBValue::LoadSlot<int16_t>(SlotB + 1));
      case TKind::Boolean:
        return int32_t{SlotA[1] != 0} - int32_t{SlotB[1] != 0};
      case TKind::None:
        break;
    }
    return 0;
  }
  template <typename T>
  static int32_t CompareNumberRun(const uint8_t* A, const uint8_t* B, int32_t Count,
                                  int32_t Stride) {
    const ptrdiff_t stride = Stride;
    for (int32_t left = Count; left > 0; --left, A += stride, B += stride) {
      if (A[0] == 0 || B[0] == 0) {
        if (A[0] != B[0]) return A[0] == 0 ? -1 : 1;
        continue;
      }
      const T x = TZQBValue::LoadSlot<T>(A + 1);
      const T y = TZQBValue::LoadSlot<T>(B + 1);
      if (x != y) return x < y ? -1 : 1;
    }
    return 0;
  }
  TKind FKind = TKind::None;
  int32_t FWidth = 0;
};

// A value that owns its data in a memory stream (layout: see the top of
// this file). NULL from construction until something is stored.
class TZQBContainedValue : public TZQBValue {
 public:
  explicit TZQBContainedValue(int32_t CharacterSetToUse);
  ~TZQBContainedValue() override;

  // Declared length when the value uses it, else 0.
  int32_t DefinedLength() { return GetDefinedLength(); }
  int32_t GetDefinedLength() const { return FUseDefinedLength ? FLength : 0; }
  bool UseDefinedLength() const { return FUseDefinedLength; }
  bool RaiseTruncationErrors() const { return FRaiseTruncationErrors; }
  void SetRaiseTruncationErrors(bool Value) { FRaiseTruncationErrors = Value; }

  void SetDataType(int32_t Value) override;
  void SetSubType(int32_t Value) override;
  void SetScale(int32_t Value) override;
  void SetCollation(int32_t Value) override;

  bool GetNull() override { return FNull; }
  void SetNullFlag(bool Value) override { FNull = Value; }
  int32_t GetSize() override;
  void SetSize(int32_t Value) override;
  int32_t GetLength() override;
  void SetLength(int32_t Value) override;
  TZQBMemoryStream* GetBlob() override { return &FRawStream; }
  void GetString(std::u16string& Value) override;
  void GetAnsiString(std::string& Value) override;
  void GetUnicodeString(std::u16string& Value) override;
  const char* GetAnsiStringBuffer(int32_t& Length) override;
  const char16_t* GetUnicodeStringBuffer(int32_t& Length) override;
  void GetBytes(TZQBBytes& Value) override;
  const uint8_t* GetBytesBuffer(int32_t& Length) override;
  bool GetBoolean() override;
  int16_t GetSmallInt() override;
  // The 4-byte datum at the start of the raw stream (0 when it holds none),
  // in place: the routine and row paths read and store it per call.
  int32_t GetInteger() override {
    FRawStream.Position(0);
    return FRawStream.ReadInteger();
  }
  int64_t GetLargeInt() override;
  int64_t GetCurrency() override;
  double GetDouble() override;
  void SetString(const std::u16string& Value) override;
  void SetAnsiString(const std::string& Value) override;
  void SetUnicodeString(const std::u16string& Value) override;
  void SetBytes(const TZQBBytes& Value) override;
  void SetBlob(TZQBStream* Stream, int32_t Size) override;
  void SetBoolean(bool Value) override;
  void SetSmallInt(int16_t Value) override;
  void SetInteger(int32_t Value) override {
    FRawStream.Position(0);
    FRawStream.WriteInteger(Value);
  }
  void SetLargeInt(int64_t Value) override;
  void SetCurrency(int64_t Value) override;
  void SetDouble(double Value) override;

  // Adds the raw stream's capacity.
  int32_t GetMemorySize() override;

 protected:
  // Class constant read once by the constructor: False here; parameters
  // answer True. Called from the constructor, so a subclass makes its
  // choice through the protected constructor below.
  virtual bool GetDefaultUseDefinedLength() const { return false; }
  TZQBContainedValue(int32_t CharacterSetToUse, bool DefaultUseDefinedLength);

  // Size plus the 4-byte count of a variable character or byte value.
  void AddLengthPrefix(int32_t& Size) const;
  // Stored count of a variable value, 0 when the stream holds none.
  int32_t StoredCount();
  int32_t CharSize() const;
  // Characters in place for the buffer readers: UnitSize 1 (8-bit) or 2
  // (UTF-16); Data is where they start (nullptr and 0 for other types).
  int32_t CharBufferCount(int32_t UnitSize, const uint8_t*& Data);
  // The shared writers of character data, by the type of the input.
  void StoreText(const std::u16string& Value);
  void StoreAnsiText(const std::string& Value);

  bool FNull = true;
  bool FUseDefinedLength = false;
  // Declared length in characters or bytes.
  int32_t FLength = 0;
  bool FRaiseTruncationErrors = true;
  // The raw stream; a value whose data fits in kInlineBytes bytes (every
  // fixed-width type, a text of up to 14 UTF-16 characters) keeps them in
  // the object and allocates nothing.
  static constexpr int32_t kInlineBytes = 32;
  TZQBInlineMemoryStream<kInlineBytes> FRawStream;
};

// A value without storage: every raw slot goes to GetReferencedValue with
// the same arguments. The error raisers, the attribute writers, GetAnyNull
// and the operations from GetMemorySize on are the base ones and act on the
// reference's own type attributes, which its creator sets to those of the
// referenced value.
class TZQBReferenceValue : public TZQBValue {
 public:
  explicit TZQBReferenceValue(int32_t CharacterSetToUse) : TZQBValue(CharacterSetToUse) {}

  // The value this one stands for.
  virtual TZQBValue* GetReferencedValue() = 0;
  TZQBValue* ForwardedValue() override { return GetReferencedValue(); }

  bool GetNull() override { return GetReferencedValue()->GetNull(); }
  void SetNullFlag(bool Value) override { GetReferencedValue()->SetNullFlag(Value); }
  int32_t GetSize() override { return GetReferencedValue()->GetSize(); }
  void SetSize(int32_t Value) override { GetReferencedValue()->SetSize(Value); }
  int32_t GetLength() override { return GetReferencedValue()->GetLength(); }
  void SetLength(int32_t Value) override { GetReferencedValue()->SetLength(Value); }
  TZQBMemoryStream* GetBlob() override { return GetReferencedValue()->GetBlob(); }
  void GetString(std::u16string& Value) override { GetReferencedValue()->GetString(Value); }
  void GetAnsiString(std::string& Value) override { GetReferencedValue()->GetAnsiString(Value); }
  void GetUnicodeString(std::u16string& Value) override {
    GetReferencedValue()->GetUnicodeString(Value);
  }
  const char* GetAnsiStringBuffer(int32_t& Length) override {
    return GetReferencedValue()->GetAnsiStringBuffer(Length);
  }
  const char16_t* GetUnicodeStringBuffer(int32_t& Length) override {
    return GetReferencedValue()->GetUnicodeStringBuffer(Length);
  }
  void GetBytes(TZQBBytes& Value) override { GetReferencedValue()->GetBytes(Value); }
  const uint8_t* GetBytesBuffer(int32_t& Length) override {
    return GetReferencedValue()->GetBytesBuffer(Length);
  }
  bool GetBoolean() override { return GetReferencedValue()->GetBoolean(); }
  int16_t GetSmallInt() override { return GetReferencedValue()->GetSmallInt(); }
  int32_t GetInteger() override { return GetReferencedValue()->GetInteger(); }
  int64_t GetLargeInt() override { return GetReferencedValue()->GetLargeInt(); }
  int64_t GetCurrency() override { return GetReferencedValue()->GetCurrency(); }
  double GetDouble() override { return GetReferencedValue()->GetDouble(); }
  void SetString(const std::u16string& Value) override { GetReferencedValue()->SetString(Value); }
  void SetAnsiString(const std::string& Value) override {
    GetReferencedValue()->SetAnsiString(Value);
  }
  void SetUnicodeString(const std::u16string& Value) override {
    GetReferencedValue()->SetUnicodeString(Value);
  }
  void SetBytes(const TZQBBytes& Value) override { GetReferencedValue()->SetBytes(Value); }
  void SetBlob(TZQBStream* Stream, int32_t Size) override {
    GetReferencedValue()->SetBlob(Stream, Size);
  }
  void SetBoolean(bool Value) override { GetReferencedValue()->SetBoolean(Value); }
  void SetSmallInt(int16_t Value) override { GetReferencedValue()->SetSmallInt(Value); }
  void SetInteger(int32_t Value) override { GetReferencedValue()->SetInteger(Value); }
  void SetLargeInt(int64_t Value) override { GetReferencedValue()->SetLargeInt(Value); }
  void SetCurrency(int64_t Value) override { GetReferencedValue()->SetCurrency(Value); }
  void SetDouble(double Value) override { GetReferencedValue()->SetDouble(Value); }
};

// A dynamic_cast of values that keeps its last answer for the class it was
// asked about: asked again about an object of the same most-derived class,
// it answers from one compare of the type information's addresses and the
// kept offset, without the run-time search. For casts made at every
// execution or row on the same few objects; an object of another class
// (or one whose type information sits elsewhere) takes the full cast.
template <class T>
class TZQBValueCast {
 public:
  T* operator()(TZQBValue* Value) {
    if (Value == nullptr) return nullptr;
    const std::type_info* type = &typeid(*Value);
    char* top = static_cast<char*>(dynamic_cast<void*>(Value));
    if (type == FType) return FFound ? reinterpret_cast<T*>(top + FOffset) : nullptr;
    T* result = dynamic_cast<T*>(Value);
    FType = type;
    FFound = result != nullptr;
    FOffset = FFound ? reinterpret_cast<char*>(result) - top : 0;
    return result;
  }

 private:
  const std::type_info* FType = nullptr;
  std::ptrdiff_t FOffset = 0;
  bool FFound = false;
};
