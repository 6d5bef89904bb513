// Row values: a TZQBValue bound to one column of a row buffer. Reading a
// static row value decodes its slot in place, writing encodes into it, so a
// row is never copied into separate value objects. Large objects keep only a
// reference in the row; their bytes are loaded into a memory stream on first
// use (through the owning row values' ReadBlobStream) and stored back through
// WriteBlobStream. A computed column has no slot: its value evaluates the
// column's expression on first read and keeps the result until a column the
// expression names changes, the row is reset, or it is loaded from a stream.
// The list of one row's values, TZQBRowValues, is in zqbrowlist.h.
//
// Row buffer (all integers little-endian):
//
//   bytes      content
//   0-16       row header of the row file
//   17 ...     one slot per non-computed column, in column order, at the
//              column's RowOffset (layout: zqbcolumns.h)
//
// Slot of a column (byte 0 at RowOffset):
//
//   data type                      slot bytes
//   every type                     0: presence flag, 1 = not NULL, 0 = NULL
//                                  (the reverse of the stream form's null byte)
//   1 character, fixed (130, 140)  1..: exactly Length characters, space-
//                                  padded (1 byte each in character set 0,
//                                  UTF-16LE in character set 1)
//   1 character, variable          1-2: UInt16 character count; then the
//                                  characters; the rest has no meaning
//   2 bytes, fixed                 1..: exactly Length bytes, zero-padded
//   2 bytes, variable              1-2: UInt16 byte count; then the bytes
//   3 BLOB / CLOB                  1-4: Int32 first block in the BLOB file
//                                  (0 = none); 5-8: Int32 size as last stored
//                                  (compressed size when the column
//                                  compresses; string and byte setters write
//                                  the size in memory here)
//   4 Boolean                      1: 00 or 01
//   5 SmallInt                     1-2: Int16
//   6, 10, 11, 13                  1-4: Int32 (days, ms of the day, months)
//   7, 12, 14                      1-8: Int64 (ms)
//   8 Float                        1-8: IEEE double
//   9 Decimal                      1-8: Int64 ten-thousandths
//
// A value, its BLOB stream and its row belong to one session thread.
// Errors are EZQBException 1011 "An error occurred with the column <name>
// (<detail>)".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/zqbstream.h"
#include "engine/values/zqbvalue.h"

class TZQBExprToken;
class TZQBRowColumn;
class TZQBRowValues;
class TZQBStaticRowValue;
class TZQBComputedRowValue;

// A value bound to one column of the row values' buffer. Data type, subtype,
// scale and collation are the column's; the character set is the row's.
class TZQBRowValue : public TZQBValue {
 public:
  TZQBRowValue(TZQBRowValues* Owner, TZQBRowColumn* ColumnToUse);

  TZQBRowValues* RowValues() const { return FRowValues; }
  TZQBRowColumn* Column() const { return FColumn; }
  int32_t OriginalCollation() const { return FOriginalCollation; }
  bool Modified() const { return FModified; }
  // Modified before its last change.
  bool LastModified() const { return FLastModified; }
  TZQBMemoryStream* BlobStream() { return GetBlobStream(); }
  int32_t BlobBlockNumber() { return GetBlobBlockNumber(); }
  int32_t BlobSize() { return GetBlobSize(); }

  // Sets the collation back to the column's.
  void ResetCollation();
  // A value bound in place to its slot binds again to the row values'
  // buffer with the column's RowOffset and Length (the row values call it
  // when they are bound to another buffer).
  void RebindSlot();

  // Kind "column" and the column's name.
  [[noreturn]] void RaiseTruncationError(const std::u16string& ValueText,
                                         bool IncludeValue) override;
  [[noreturn]] void RaiseRangeError(const std::u16string& ValueText, bool IncludeValue) override;
  [[noreturn]] void RaiseConversionError(const std::u16string& ValueText,
                                         bool IncludeValue) override;

  // ---- Virtual operations of row values ------------------------------------
  // Error 1011 "The assignment target is read-only".
  [[noreturn]] virtual void RaiseReadOnlyError();
  // Raises the read-only error when the column is read-only (computed and
  // generated columns are).
  virtual void CheckReadOnly();
  virtual TZQBMemoryStream* GetBlobStream() = 0;
  // Ignored while already inside SetModified. Otherwise LastModified := the
  // old Modified, Modified := Value; True also marks every referencing
  // (computed or generated) column's value modified and sets the owning
  // row's Modified flag.
  virtual void SetModified(bool Value);
  // Base: 0, and writes are ignored.
  virtual int32_t GetBlobBlockNumber() { return 0; }
  virtual void SetBlobBlockNumber(int32_t /*Value*/) {}
  virtual int32_t GetBlobSize() { return 0; }
  virtual void SetBlobSize(int32_t /*Value*/) {}
  // Modified := False, then UnloadBlobStream.
  virtual void Reset();
  // Base: nothing.
  virtual void LoadBlobStream() {}
  virtual void SaveBlobStream(int32_t /*RowVersion*/) {}
  virtual void UnloadBlobStream() {}

 protected:
  // Binds the value in place to its column's slot of the row buffer.
  void BindRowSlot();
  // The referencing column's value in the same row.
  TZQBRowValue* RowValueAt(int32_t Position) const;
  const std::u16string& ColumnName() const;

  // Set at construction.
  TZQBRowValues* FRowValues;
  TZQBRowColumn* FColumn;
  int32_t FOriginalCollation;

  bool FModified = false;
  bool FLastModified = false;
  // Re-entry guard of SetModified.
  bool FSettingModified = false;
  // Bound in place to its slot (BindRowSlot).
  bool FBindsSlot = false;
};

// The large-object stream of a static row value: its own size changes and
// writes mark the value modified and not NULL, except while it is loading.
class TZQBStaticRowValueBlobMemoryStream : public TZQBMemoryStream {
 public:
  explicit TZQBStaticRowValueBlobMemoryStream(TZQBStaticRowValue* Owner);

  bool Loading() const { return FLoading; }
  void SetLoading(bool Value) { FLoading = Value; }

  void SetSize(int64_t Value) override;
  int32_t Write(const TZQBBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;

 private:
  void Touched();

  TZQBStaticRowValue* FRowValue;
  bool FLoading = false;
};

// A value stored in its slot of the row buffer, bound to it in place (see
// TZQBValue::InPlaceSlot): Compare against another bound value of its type
// reads both slots directly.
class TZQBStaticRowValue : public TZQBRowValue {
 public:
  TZQBStaticRowValue(TZQBRowValues* Owner, TZQBRowColumn* ColumnToUse);
  ~TZQBStaticRowValue() override;

  bool BlobStreamLoaded() const { return FBlobStreamLoaded; }

  bool GetNull() override;
  // Writes the presence flag (not Value) and marks the value modified.
  void SetNullFlag(bool Value) override;
  // Large objects: the loaded stream's size; others: the column's Size.
  int32_t GetSize() override;
  void SetSize(int32_t /*Value*/) override {}
  // Character and byte columns: Length when fixed, else the stored count;
  // large objects: the loaded stream's size (halved for a CLOB in character
  // set 1); other types 0.
  int32_t GetLength() override;
  void SetLength(int32_t /*Value*/) override {}
  // LoadBlobStream, then the stream (nullptr for types without one).
  TZQBMemoryStream* GetBlob() override;
  TZQBMemoryStream* GetBlobStream() override;
  void GetString(std::u16string& Value) override;
  void GetAnsiString(std::string& Value) override;
  void GetUnicodeString(std::u16string& Value) override;
  // Pointers into the row buffer (or the loaded stream), valid until it is
  // next resized.
  const char* GetAnsiStringBuffer(int32_t& Length) override;
  const char16_t* GetUnicodeStringBuffer(int32_t& Length) override;
  void GetBytes(TZQBBytes& Value) override;
  const uint8_t* GetBytesBuffer(int32_t& Length) override;
  bool GetBoolean() override;
  int16_t GetSmallInt() override;
  int32_t GetInteger() override;
  int64_t GetLargeInt() override;
  int64_t GetCurrency() override;
  double GetDouble() override;
  // Every write ends with SetModified(True).
  void SetString(const std::u16string& Value) override;
  void SetAnsiString(const std::string& Value) override;
  void SetUnicodeString(const std::u16string& Value) override;
  void SetBytes(const TZQBBytes& Value) override;
  // Loads the stream, sizes it to Size and copies Size bytes from Stream
  // when given (Size 0: all of Stream from its start).
  void SetBlob(TZQBStream* Stream, int32_t Size) override;
  void SetBoolean(bool Value) override;
  void SetSmallInt(int16_t Value) override;
  void SetInteger(int32_t Value) override;
  void SetLargeInt(int64_t Value) override;
  void SetCurrency(int64_t Value) override;
  void SetDouble(double Value) override;

  // The inherited assignment, then SetModified(True). A value of the same
  // type that is not NULL and fits its slot as it is (the integer types,
  // dates and times, variable UTF-16 text within the column's length) is
  // copied straight into the row buffer, with the same result.
  void Assign(TZQBValue* FromValue) override;

  // Bytes 1-4 and 5-8 of a large object's slot; 0 and no effect otherwise.
  int32_t GetBlobBlockNumber() override;
  void SetBlobBlockNumber(int32_t Value) override;
  int32_t GetBlobSize() override;
  void SetBlobSize(int32_t Value) override;

  // Nothing when loaded. Character and byte columns copy their data in;
  // a large object with presence 1, a block number above 0 and a stored
  // size above 0 is read through the row values' ReadBlobStream into an
  // empty stream (the slot's size is never allocated on trust); anything
  // else gives an empty stream. Marks nothing; position 0 afterwards.
  void LoadBlobStream() override;
  // A loaded, modified large object goes to the row values'
  // WriteBlobStream; the new block number and stored size are written into
  // the slot only when that succeeded.
  void SaveBlobStream(int32_t RowVersion) override;
  // Drops a loaded stream that is not modified, unless the column's ID is 0.
  void UnloadBlobStream() override;
  // The base Reset; a value that never made a large-object stream (every
  // ordinary column) has nothing to unload.
  void Reset() override {
    FModified = false;
    if (FBlobStream) UnloadBlobStream();
  }
  // The stream receives Count bytes with its Loading flag set (so nothing is
  // marked modified), is rewound and counts as loaded; used when a row comes
  // with its large objects from a stream.
  void LoadBlobStreamBytes(const uint8_t* Bytes, int32_t Count);
  // Assign, answering whether From went into the slot by the direct copy
  // (the slot then holds From's data as it is: the same type, bytes and
  // length, not NULL).
  bool AssignCopying(TZQBValue* FromValue);
  // Assign's direct copies of a value of the column's own type that is not
  // NULL, given as its data: a SMALLINT; an INTEGER, DATE or TIME; a BIGINT
  // or TIMESTAMP; the UTF-16 units of a text for a variable UTF-16 column
  // they fit. False (nothing written) where the copy does not apply: the
  // caller then assigns the value.
  bool CopySmallInt(int16_t Value);
  bool CopyInteger(int32_t Value);
  bool CopyLargeInt(int64_t Value);
  bool CopyUnits(const char16_t* Units, int32_t Count);

 private:
  friend class TZQBStaticRowValueBlobMemoryStream;

  // Assign's direct copy; false (nothing written) where it does not apply.
  bool AssignInPlace(TZQBValue& From);
  // The slot of a direct copy of DataBytes at DataOffset within it (nullptr
  // when the row buffer does not hold it), and End, the position after the
  // copied data; EndCopy marks the slot present and the value modified.
  uint8_t* CopySlot(int32_t DataBytes, int32_t DataOffset, int32_t& End);
  void EndCopy(uint8_t* Slot, int32_t End);
  bool IsLargeObject() const;
  bool IsCharacter() const;
  bool IsBytes() const;
  bool IsVariable() const;
  int32_t CharSize() const;
  TZQBMemoryStream& Buffer() const;
  int32_t Offset() const;
  // The buffer positioned at RowOffset + Delta.
  TZQBMemoryStream& BufferAt(int32_t Delta) const;
  // In-row data of a character or byte column: where it starts and its
  // count (characters or bytes), never reaching past the buffer.
  int32_t InRowCount(int32_t& DataOffset, int32_t UnitSize) const;
  // Slot integer at RowOffset + Delta without marking anything.
  int32_t ReadSlotInteger(int32_t Delta) const;
  void WriteSlotInteger(int32_t Delta, int32_t Value);
  // Readies the stream for a write that replaces all of it: a stream that
  // is not loaded becomes loaded and empty without reading the BLOB file.
  void PrepareBlobReplace();
  // Bytes 5-8 := the stream's size.
  void StoreBlobStreamSize();
  // Readers of the stored text of a character column (in the row) or a
  // large object (its stream, whose position is kept): ReadStoredText
  // clears an empty Value, else lets Read(Stream, Count) take the Count
  // characters at the stream's position; StoredTextBuffer gives the text's
  // memory and its length in units of UnitSize bytes. Either leaves the
  // other types alone.
  template <typename TText, typename TRead>
  void ReadStoredText(TText& Value, TRead Read);
  const uint8_t* StoredTextBuffer(int32_t UnitSize, int32_t& Length);
  // In-row writers of a character or byte column.
  void StoreText(const std::u16string& Value);
  void StoreAnsiText(const std::string& Value);

  bool FBlobStreamLoaded = false;
  std::unique_ptr<TZQBStaticRowValueBlobMemoryStream> FBlobStream;
};

// The result holder of a computed value: strings held to the column's
// defined length, never raising truncation errors.
class TZQBContainedRowExprValue : public TZQBContainedValue {
 public:
  explicit TZQBContainedRowExprValue(int32_t CharacterSetToUse)
      : TZQBContainedValue(CharacterSetToUse, true) {}

 protected:
  bool GetDefaultUseDefinedLength() const override { return true; }
};

// The compute expression of a computed value: the column's token tree,
// which it does not own.
class TZQBComputedRowValueExpr : public TZQBBaseObject {
 public:
  explicit TZQBComputedRowValueExpr(TZQBComputedRowValue* OwnerRowValue);
  TZQBComputedRowValueExpr(const TZQBComputedRowValueExpr&) = delete;
  TZQBComputedRowValueExpr& operator=(const TZQBComputedRowValueExpr&) = delete;

  // Takes the column's expression tree (a reference).
  void AssignColumnExpr(TZQBRowColumn* Column);
  TZQBExprToken* Tokens() const { return FTokens; }
  // The type name of the column's compute expression.
  std::u16string GetTypeName() const;
  bool GetOwnsTokens() const { return false; }

 private:
  TZQBComputedRowValue* FRowValue;
  TZQBExprToken* FTokens = nullptr;
};

// A computed column's value: reads evaluate (once) and forward to the
// result holder; writes reach the holder only while loading from a stream.
class TZQBComputedRowValue : public TZQBRowValue {
 public:
  TZQBComputedRowValue(TZQBRowValues* Owner, TZQBRowColumn* ColumnToUse);
  ~TZQBComputedRowValue() override;

  bool Evaluated() const { return FEvaluated; }
  // Ignored while evaluating or loading. True evaluates the expression into
  // the result holder through the row values' EvaluateExpr when it was not
  // evaluated; False only forgets the result.
  void SetEvaluated(bool Value);
  void Evaluate() { SetEvaluated(true); }
  TZQBContainedRowExprValue* ResultValue() const { return FValue.get(); }
  TZQBComputedRowValueExpr* Expr() const { return FExpr.get(); }

  bool GetNull() override;
  void SetNullFlag(bool Value) override;
  int32_t GetSize() override;
  void SetSize(int32_t Value) override;
  int32_t GetLength() override;
  void SetLength(int32_t Value) override;
  TZQBMemoryStream* GetBlob() override;
  TZQBMemoryStream* GetBlobStream() override;
  void GetString(std::u16string& Value) override;
  void GetAnsiString(std::string& Value) override;
  void GetUnicodeString(std::u16string& Value) override;
  const char* GetAnsiStringBuffer(int32_t& Length) override;
  const char16_t* GetUnicodeStringBuffer(int32_t& Length) override;
  void GetBytes(TZQBBytes& Value) override;
  const uint8_t* GetBytesBuffer(int32_t& Length) override;
  bool GetBoolean() override;
  int16_t GetSmallInt() override;
  int32_t GetInteger() override;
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
  void SetInteger(int32_t Value) override;
  void SetLargeInt(int64_t Value) override;
  void SetCurrency(int64_t Value) override;
  void SetDouble(double Value) override;

  // Does nothing: a computed value is read-only.
  void Assign(TZQBValue* FromValue) override;
  // The value stream form: Load fills the result holder and marks it
  // evaluated; Save evaluates first through the reads.
  void Load(TZQBMemoryStream& Stream) override;

  // SetEvaluated(False), then the base SetModified.
  void SetModified(bool Value) override;
  // SetEvaluated(False), then the base Reset.
  void Reset() override;

 private:
  // The result holder after SetEvaluated(True).
  TZQBContainedRowExprValue& Result();

  bool FEvaluating = false;
  bool FEvaluated = false;
  bool FLoading = false;
  bool FBlobPositioned = false;
  std::unique_ptr<TZQBComputedRowValueExpr> FExpr;
  std::unique_ptr<TZQBContainedRowExprValue> FValue;
};
