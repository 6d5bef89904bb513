// Test doubles for rows: a column list laid out like the catalogue's (row
// header of 17 bytes, one slot per non-computed column), a row values
// object with a row buffer of its own, an in-memory "BLOB file" and an
// expression hook for computed columns, values bound in place to slots (a
// column reference's, and one moved over a buffer of slots), and the
// unbound raw-slot oracle they are compared against.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/values/zqbcolumns.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbrow.h"
#include "engine/values/zqbrowlist.h"
#include "engine/values/zqbvalue.h"

namespace zqbtest {

class TTestColumnList : public TZQBRowColumnList {
 public:
  int32_t Count() const override { return static_cast<int32_t>(FColumns.size()); }
  TZQBRowColumn* GetColumn(int32_t Index) const override {
    return FColumns[static_cast<size_t>(Index)];
  }
  std::vector<TZQBRowColumn*> FColumns;
};

class TTestColumn : public TZQBRowColumn {
 public:
  int32_t ID() const override { return FID; }
  const std::u16string& Name() const override { return FName; }
  int32_t Position() const override { return FPosition; }
  int32_t DataType() const override { return FDataType; }
  int32_t SubType() const override { return FSubType; }
  int32_t Length() const override { return FLength; }
  int32_t Size() const override { return FSize; }
  int32_t Scale() const override { return FScale; }
  int32_t Collation() const override { return FCollation; }
  int32_t RowOffset() const override { return FRowOffset; }
  bool Hidden() const override { return FHidden; }
  bool ReadOnly() const override { return FComputed || FGenerated; }
  bool Computed() const override { return FComputed; }
  bool Generated() const override { return FGenerated; }
  int32_t BlobCompression() const override { return FBlobCompression; }
  TZQBRowColumnList* ReferencingColumns() override {
    return FReferencing.FColumns.empty() ? nullptr : &FReferencing;
  }
  TZQBExprToken* ComputeExprTokens() override { return FComputed ? FTokens : nullptr; }
  std::u16string ComputeExprTypeName() const override { return u"computed column expression"; }

  int32_t FID = 1;
  std::u16string FName;
  int32_t FPosition = 0;
  int32_t FDataType = 0;
  int32_t FSubType = 0;
  int32_t FLength = 0;
  int32_t FSize = 0;
  int32_t FScale = 0;
  int32_t FCollation = 0;
  int32_t FRowOffset = 0;
  bool FHidden = false;
  bool FComputed = false;
  bool FGenerated = false;
  int32_t FBlobCompression = 0;
  TZQBExprToken* FTokens = nullptr;
  TTestColumnList FReferencing;
};

// Columns typed with the value layer's normalisers (small length prefix,
// as catalogue columns do) and laid out by Layout.
class TTestColumns : public TZQBRowColumns {
 public:
  explicit TTestColumns(int32_t CharacterSet) : FCharacterSet(CharacterSet) {}

  TTestColumn& Add(const std::u16string& Name, int32_t DataType, int32_t SubType = 0,
                   int32_t Length = 0, int32_t Scale = 0) {
    auto column = std::make_unique<TTestColumn>();
    column->FName = Name;
    column->FID = static_cast<int32_t>(FColumns.size()) + 1;
    column->FPosition = static_cast<int32_t>(FColumns.size());
    int32_t collation = 0;
    ApplyDataType(FCharacterSet, DataType, column->FDataType, column->FSubType, column->FLength,
                  column->FSize, column->FScale, collation);
    ApplySubType(FCharacterSet, column->FDataType, SubType, column->FSubType, column->FLength,
                 column->FSize, column->FScale, collation);
    if (Length > 0)
      ApplyLength(FCharacterSet, column->FDataType, column->FSubType, Length, column->FLength,
                  column->FSize, true);
    ApplyScale(column->FDataType, column->FSubType, Scale, column->FScale);
    FColumns.push_back(std::move(column));
    return *FColumns.back();
  }

  // The catalogue's layout pass.
  void Layout() {
    int32_t size = ZQB_ROW_HEADER_SIZE;
    FBlobColumns.FColumns.clear();
    for (auto& column : FColumns) {
      column->FRowOffset = size;
      if (!column->FComputed) size += column->GetRowsetSize();
      if (column->FDataType == ZQB_DT_BLOB) FBlobColumns.FColumns.push_back(column.get());
    }
    FRowSize = size;
  }

  int32_t Count() const override { return static_cast<int32_t>(FColumns.size()); }
  TZQBRowColumn* GetColumn(int32_t Index) const override {
    return FColumns[static_cast<size_t>(Index)].get();
  }
  TZQBRowColumnList* BlobColumns() override {
    return FBlobColumns.FColumns.empty() ? nullptr : &FBlobColumns;
  }
  int32_t RowsetRowSize() const override { return FRowSize; }
  TTestColumn& Column(int32_t Index) { return *FColumns[static_cast<size_t>(Index)]; }

  int32_t FCharacterSet;
  std::vector<std::unique_ptr<TTestColumn>> FColumns;
  TTestColumnList FBlobColumns;
  int32_t FRowSize = ZQB_ROW_HEADER_SIZE;
};

// A row with its own buffer of the row size. The BLOB file maps a first
// block number to the stored bytes.
class TTestRowValues : public TZQBRowValues {
 public:
  TTestRowValues(int32_t CharacterSet, TTestColumns& Columns, bool CreateComputed = true)
      : TZQBRowValues(CharacterSet, &Columns, CreateComputed), FBuffer(CharacterSet) {
    FBuffer.SetSize(Columns.RowsetRowSize());
    SetBufferStream(&FBuffer);
  }

  void ReadBlobStream(int32_t BlockNumber, TZQBMemoryStream* BlobStream,
                      bool Decompress) override {
    ++FBlobReads;
    FLastDecompress = Decompress;
    const TZQBBytes& data = FBlobFile.at(BlockNumber);
    BlobStream->Position(0);
    BlobStream->Write(data.data(), static_cast<int32_t>(data.size()));
  }

  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TZQBMemoryStream* BlobStream,
                       int32_t /*BlobCompression*/, int32_t& CompressedSize) override {
    if (FFailBlobWrites) throw EZQBException(601, u"The BLOB file is corrupt");
    ++FBlobWrites;
    FLastRowVersion = RowVersion;
    if (BlockNumber == 0) BlockNumber = FNextBlock++;
    TZQBBytes data(BlobStream->Memory(), BlobStream->Memory() + BlobStream->Size());
    FBlobFile[BlockNumber] = data;
    CompressedSize = static_cast<int32_t>(data.size());
  }

  void EvaluateExpr(TZQBExprToken* ExprTokens, TZQBValue* ResultValue) override {
    ++FEvaluations;
    if (FEvaluate) FEvaluate(ExprTokens, ResultValue);
  }

  TZQBMemoryStream FBuffer;
  std::map<int32_t, TZQBBytes> FBlobFile;
  int32_t FNextBlock = 100;
  int32_t FBlobReads = 0;
  int32_t FBlobWrites = 0;
  int32_t FLastRowVersion = 0;
  bool FLastDecompress = false;
  bool FFailBlobWrites = false;
  int32_t FEvaluations = 0;
  std::function<void(TZQBExprToken*, TZQBValue*)> FEvaluate;
};

// A column reference's value bound in place to its column's slot of the row
// buffer, as the row value it stands for is (how the session's evaluator
// binds column references).
class TBoundColumnValue : public TZQBReferenceValue {
 public:
  TBoundColumnValue(TZQBRowValue* Column, const TZQBMemoryStream* Buffer)
      : TZQBReferenceValue(Column->CharacterSet()), FColumn(Column) {
    SetDataType(Column->DataType());
    SetSubType(Column->SubType());
    SetScale(Column->Scale());
    SetCollation(Column->Collation());
    BindSlot(Buffer, Column->Column()->RowOffset(), Column->Column()->Length());
  }
  TZQBValue* GetReferencedValue() override { return FColumn; }

 private:
  TZQBRowValue* FColumn;
};

// An unbound stand-in for a value of the same type attributes: a reference
// is never bound, so every raw slot goes to the referenced value and Compare
// takes the raw-slot (general) path. The oracle of the in-place paths, and
// the value of a column reference in the evaluator's tests.
class TValueReference : public TZQBReferenceValue {
 public:
  explicit TValueReference(TZQBValue* Value)
      : TZQBReferenceValue(Value->CharacterSet()), FValue(Value) {
    SetDataType(Value->DataType());
    SetSubType(Value->SubType());
    SetScale(Value->Scale());
    SetCollation(Value->Collation());
  }
  TZQBValue* GetReferencedValue() override { return FValue; }

 private:
  TZQBValue* FValue;
};

// A value bound in place to a slot of a buffer and moved from slot to slot
// (as index keys move over a page), of Unicode character set. It reads its
// slot raw, laid out as zqbrow.h has it: the presence byte, then the data of
// a fixed-width type, or for a character value a UInt16 count and the
// UTF-16 units (Length is the declared length the binding carries). A slot
// the buffer does not hold reads as NULL; the writers do nothing.
class TMovingSlotValue final : public TZQBValue {
 public:
  TMovingSlotValue(int32_t DataType, const TZQBMemoryStream* Buffer, int32_t Length = 0)
      : TZQBValue(1), FLength(Length) {
    SetDataType(DataType);
    FWidth = TZQBSlotComparator(*this, *this).Width();
    BindSlot(Buffer, 0, Length);
  }
  void Move(int32_t Offset) { SetSlotOffset(Offset); }
  void Rebind(const TZQBMemoryStream* Buffer, int32_t Offset) {
    BindSlot(Buffer, Offset, FLength);
  }

  bool GetNull() override {
    const uint8_t* slot = InPlaceSlot(FWidth != 0 ? FWidth : 2);
    return slot == nullptr || slot[0] == 0;
  }
  void SetNullFlag(bool) override {}
  int32_t GetSize() override { return 0; }
  void SetSize(int32_t) override {}
  int32_t GetLength() override {
    int32_t count = 0;
    Units(count);
    return count;
  }
  void SetLength(int32_t) override {}
  TZQBMemoryStream* GetBlob() override { return nullptr; }
  void GetString(std::u16string& Value) override {
    int32_t count = 0;
    const uint8_t* units = Units(count);
    Value.assign(reinterpret_cast<const char16_t*>(units), size_t(count));
  }
  void GetAnsiString(std::string&) override {}
  void GetUnicodeString(std::u16string& Value) override { GetString(Value); }
  const char* GetAnsiStringBuffer(int32_t& Length) override {
    Length = 0;
    return nullptr;
  }
  const char16_t* GetUnicodeStringBuffer(int32_t& Length) override {
    return reinterpret_cast<const char16_t*>(Units(Length));
  }
  void GetBytes(TZQBBytes&) override {}
  const uint8_t* GetBytesBuffer(int32_t& Length) override {
    const uint8_t* units = Units(Length);
    Length *= 2;
    return units;
  }
  bool GetBoolean() override { return Load<uint8_t>() != 0; }
  int16_t GetSmallInt() override { return Load<int16_t>(); }
  int32_t GetInteger() override { return Load<int32_t>(); }
  int64_t GetLargeInt() override { return Load<int64_t>(); }
  int64_t GetCurrency() override { return Load<int64_t>(); }
  double GetDouble() override { return Load<double>(); }
  void SetString(const std::u16string&) override {}
  void SetAnsiString(const std::string&) override {}
  void SetUnicodeString(const std::u16string&) override {}
  void SetBytes(const TZQBBytes&) override {}
  void SetBlob(TZQBStream*, int32_t) override {}
  void SetBoolean(bool) override {}
  void SetSmallInt(int16_t) override {}
  void SetInteger(int32_t) override {}
  void SetLargeInt(int64_t) override {}
  void SetCurrency(int64_t) override {}
  void SetDouble(double) override {}

 private:
  // The data of the slot as a T (0 when the buffer does not hold it).
  template <typename T>
  T Load() const {
    T value{};
    if (const uint8_t* slot = InPlaceSlot(int32_t(sizeof(T))))
      std::memcpy(&value, slot + 1, sizeof(T));
    return value;
  }
  // The units of a character slot and their Count (nullptr and 0 for
  // another type or a slot the buffer does not hold).
  const uint8_t* Units(int32_t& Count) const {
    Count = 0;
    if (DataType() != ZQB_DT_CHAR) return nullptr;
    const uint16_t n = Load<uint16_t>();
    const uint8_t* slot = InPlaceSlot(2 + 2 * int32_t(n));
    if (slot == nullptr) return nullptr;
    Count = n;
    return slot + 3;
  }

  int32_t FLength;
  int32_t FWidth;
};

}  // namespace zqbtest
