// Index file format: key sizes, the entry order and the key values that read
// and write a key column in place in a page buffer. See zqbindexfile.h for
// the bytes.
#include "engine/local/files/zqbindexfile.h"

#include <algorithm>

#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbtype.h"
#include "engine/local/files/zqbindexpage.h"
#include "engine/values/zqbcolumns.h"
#include "engine/values/zqbdatatype.h"

namespace {

// Offsets inside a key column slot (the row slot's layout).
constexpr int32_t kDataOffset = 1;         // first data byte
constexpr int32_t kCountedDataOffset = 3;  // data of a variable column, after its UInt16 count

// Only character set 1 stores two-byte units; every other value counts one byte per character. Key
// sizes and the limits on stored counts both rest on this, so they must use the same answer.
int32_t CharSizeOf(int32_t CharacterSet) { return CharacterSet == 1 ? 2 : 1; }

// The stored value at DataOffset of a page's memory; none (Length 0) while
// the page has no memory.
const uint8_t* StoredData(const uint8_t* Memory, int32_t DataOffset, int32_t& Length) {
  // Length is zeroed along with the null result, so a caller that loops over Length bytes never
  // touches the null pointer.
  if (Memory == nullptr) {
    Length = 0;
    return nullptr;
  }
  return Memory + DataOffset;
}

// The page's stream at a stored text of Count characters, or none (Value
// cleared) when the text is empty.
template <class TText>
TZQBMemoryStream* TextAt(TZQBMemoryStream& Stream, int32_t DataOffset, int32_t Count,
                         TText& Value) {
  // The callers skip their read when they get null, so Value has to be cleared here or it would
  // keep the text of an earlier call.
  if (Count <= 0) {
    Value.clear();
    return nullptr;
  }
  Stream.Position(DataOffset);
  return &Stream;
}

}  // namespace

// ---- Sizes -----------------------------------------------------------------------------

int32_t CalculateIndexKeySize(const TZQBIndexDefinition& Index, int32_t CharacterSet) {
  // The extra 3 bytes are the presence byte and the two-byte count. With words of 10 characters in
  // character set 1 the key takes 10 * 2 + 3 = 23 bytes.
  if (Index.TextIndex()) return Index.TextWordLength() * CharSizeOf(CharacterSet) + 3;
  int32_t size = 0;
  // Each column adds one presence byte to its own size, so columns of 4 and 8 bytes give a key of
  // 5 + 9 = 14 bytes.
  for (int32_t i = 0; i < Index.IndexColumnCount(); ++i)
    size += Index.GetIndexColumn(i)->SourceColumn()->Size() + 1;
  return size;
}

int32_t CalculateRequiredIndexPageSize(int32_t KeySize) {
  // A key of 14 bytes gives 4 * 14 + 51 = 107, which rounds up to 112.
  return RoundUpToMultiple(4 * KeySize + 51, 8);
}

int32_t TZQBIndexDefinition::RequiredPageSize() const {
  return CalculateRequiredIndexPageSize(KeySize());
}

// A key of 14 bytes takes 18 bytes here in an index with unique keys and 16 in any other.
int32_t TZQBIndexDefinition::KeyStreamSize() const { return KeySize() + (UniqueKeys() ? 4 : 2); }

int32_t TZQBIndexDefinition::RowStreamSize() const {
  return UniqueKeys() ? 0 : ZQBIndexRowStreamSize;
}

int32_t CompareIndexEntries(TZQBKeyValues* A, TZQBKeyValues* B, bool CompareRowIDs) {
  // The key columns decide first; row IDs only break a tie, and only when the caller asks for it.
  // They are compared with < and > because a subtraction could overflow for IDs far apart.
  const int32_t result = A->Compare(B, 0, false);
  if (result != 0 || !CompareRowIDs) return result;
  const int32_t a = A->RowID();
  const int32_t b = B->RowID();
  return a < b ? -1 : (a > b ? 1 : 0);
}

// ---- TZQBIndexKeyValue ---------------------------------------------------------------

TZQBIndexKeyValue::TZQBIndexKeyValue(TZQBIndexKey* Owner, int32_t BindPosition, int32_t BindOffset)
    : TZQBValue(Owner->CharacterSet()),
      FIndexKey(Owner),
      FKeyPosition(BindPosition),
      FKeyOffset(BindOffset) {
  TZQBIndexDefinition* index = Owner->OwnerIndex();
  TZQBIndexColumnDefinition* indexColumn = index->GetIndexColumn(BindPosition);
  FColumn = indexColumn->SourceColumn();
  // A text index stores words, so the slot is a variable character column of the index's word
  // length, whatever the type of the source column. FColumnSize leaves out the presence byte: it
  // is one less than the key size CalculateIndexKeySize returns for such an index.
  if (index->TextIndex()) {
    SetDataType(ZQB_DT_CHAR);
    SetSubType(ZQB_ST_VARIABLE);
    FColumnLength = index->TextWordLength();
    FColumnSize = FColumnLength * CharSizeOf(FCharacterSet) + 2;
  } else {
    SetDataType(FColumn->DataType());
    SetSubType(FColumn->SubType());
    SetScale(FColumn->Scale());
    FColumnLength = FColumn->Length();
    FColumnSize = FColumn->Size();
  }
  // The collation comes from the index column, not the source column, so an index can order text
  // differently from its table.
  SetCollation(indexColumn->Collation());
}

bool TZQBIndexKeyValue::IsCharacter() const { return FDataType == ZQB_DT_CHAR; }
bool TZQBIndexKeyValue::IsBytes() const { return FDataType == ZQB_DT_BYTES; }
bool TZQBIndexKeyValue::IsVariable() const { return FSubType == ZQB_ST_VARIABLE; }
int32_t TZQBIndexKeyValue::CharSize() const { return CharSizeOf(FCharacterSet); }

int32_t TZQBIndexKeyValue::SlotOffset() const { return FIndexKey->PageOffset() + FKeyOffset; }

// The offset handed to BindSlot is the one at the moment of this call, so a key that moves to
// another page or page offset has to be rebound. The accessors that go through BufferAt work out
// the offset anew each time.
void TZQBIndexKeyValue::Rebind() {
  TZQBIndexPage* page = FIndexKey->IndexPage();
  if (page == nullptr)
    UnbindSlot();
  else
    BindSlot(page->BufferStream(), SlotOffset(), FColumnLength);
}

// Returns the page's own stream, positioned Delta bytes into the slot. That position is shared by
// every value on the page, so the read or write must follow before anything else moves the stream.
TZQBMemoryStream& TZQBIndexKeyValue::BufferAt(int32_t Delta) const {
  TZQBIndexPage* page = FIndexKey->IndexPage();
  if (page == nullptr) throw EZQBPlainException(u"The index key is not on an index page");
  TZQBMemoryStream& stream = *page->BufferStream();
  stream.Position(SlotOffset() + Delta);
  return stream;
}

// Returns how many units of UnitSize bytes can be read from the slot and sets DataOffset to their
// start, counted from the start of the page's stream. The stored count is not taken at its word:
// it is limited by the column length and by what is left of the page.
int32_t TZQBIndexKeyValue::StoredCount(int32_t& DataOffset, int32_t UnitSize) const {
  const int32_t length = std::max(FColumnLength, 0);
  int32_t count;
  if (IsVariable()) {
    DataOffset = SlotOffset() + kCountedDataOffset;
    // A stored count of 500 in a column of length 20 is read as 20.
    count = std::min<int32_t>(BufferAt(kDataOffset).ReadWord(), length);
  } else {
    DataOffset = SlotOffset() + kDataOffset;
    count = length;
  }
  // The division drops a unit cut off by the page's end: 31 bytes left with two-byte units allow
  // 15. A DataOffset past the end counts as no bytes.
  const int32_t available =
      std::max(FIndexKey->IndexPage()->BufferStream()->Size() - DataOffset, 0) / UnitSize;
  return std::max(std::min(count, available), 0);
}

// Copies integer-like values of the same type straight into the slot; nulls, other types, a null
// pointer and self-assignment all go to the base class.
void TZQBIndexKeyValue::Assign(TZQBValue* FromValue) {
  const int32_t type = FDataType;
  const bool number = type == ZQB_DT_SMALLINT || type == ZQB_DT_INTEGER || type == ZQB_DT_DATE ||
                      type == ZQB_DT_TIME || type == ZQB_DT_BIGINT || type == ZQB_DT_TIMESTAMP;
  if (!number || FromValue == nullptr || FromValue == this || FromValue->DataType() != type ||
      FromValue->GetNull()) {
    TZQBValue::Assign(FromValue);
    return;
  }
  // The source read before the slot is positioned: a source on the same
  // page reads through the same stream.
  int64_t value = 0;
  // The 64-bit holder fits all six types, so the narrowing casts at the write give back exactly
  // the value read.
  if (type == ZQB_DT_SMALLINT)
    value = FromValue->GetSmallInt();
  else if (type == ZQB_DT_BIGINT || type == ZQB_DT_TIMESTAMP)
    value = FromValue->GetLargeInt();
  else
    value = FromValue->GetInteger();
  TZQBMemoryStream& stream = BufferAt(0);
  // Reading the presence byte leaves the stream on the first data byte. When the slot was null,
  // the step back and the write of 1 end at that same place, so the value below lands correctly
  // either way.
  if (stream.ReadByte() == 0) {
    stream.Position(stream.Position() - 1);
    stream.WriteByte(1);
  }
  if (type == ZQB_DT_SMALLINT)
    stream.WriteSmallInt(int16_t(value));
  else if (type == ZQB_DT_BIGINT || type == ZQB_DT_TIMESTAMP)
    stream.WriteLargeInt(value);
  else
    stream.WriteInteger(int32_t(value));
}

bool TZQBIndexKeyValue::GetNull() { return BufferAt(0).ReadByte() == 0; }

// Only the presence byte changes; the data bytes keep what they held before.
void TZQBIndexKeyValue::SetNullFlag(bool Value) { BufferAt(0).WriteByte(Value ? 0 : 1); }

int32_t TZQBIndexKeyValue::GetSize() { return FColumnSize; }

// A slot's width is fixed by the index definition, so a request for another size is ignored, as
// SetLength ignores another length.
void TZQBIndexKeyValue::SetSize(int32_t /*Value*/) {}

// Variable columns report the count stored in the slot, in characters or bytes; fixed ones report
// the full column length however short the text is. Numbers report 0.
int32_t TZQBIndexKeyValue::GetLength() {
  if (!IsCharacter() && !IsBytes()) return 0;
  if (!IsVariable()) return FColumnLength;
  int32_t dataOffset = 0;
  return StoredCount(dataOffset, IsCharacter() ? CharSize() : 1);
}

void TZQBIndexKeyValue::SetLength(int32_t /*Value*/) {}

TZQBMemoryStream* TZQBIndexKeyValue::GetBlob() { return nullptr; }

void TZQBIndexKeyValue::GetString(std::u16string& Value) { GetUnicodeString(Value); }

// A value that is not a character column leaves Value untouched, while an empty text clears it.
// StoredCount may move the stream to read the count, so TextAt positions it at the data
// afterwards.
void TZQBIndexKeyValue::GetUnicodeString(std::u16string& Value) {
  if (!IsCharacter()) return;
  int32_t dataOffset = 0;
  const int32_t count = StoredCount(dataOffset, CharSize());
  if (TZQBMemoryStream* stream =
          TextAt(*FIndexKey->IndexPage()->BufferStream(), dataOffset, count, Value))
    stream->ReadFixedString(Value, count, FCodePage);
}

void TZQBIndexKeyValue::GetAnsiString(std::string& Value) {
  if (!IsCharacter()) return;
  int32_t dataOffset = 0;
  const int32_t count = StoredCount(dataOffset, CharSize());
  if (TZQBMemoryStream* stream =
          TextAt(*FIndexKey->IndexPage()->BufferStream(), dataOffset, count, Value))
    stream->ReadFixedAnsiString(Value, count, FCodePage);
}

// The result points into the page's memory and is not a copy: it holds only while that memory
// stays in place and the slot is unchanged. Length marks the end of the text, since the slot
// stores no terminator.
const char* TZQBIndexKeyValue::GetAnsiStringBuffer(int32_t& Length) {
  Length = 0;
  if (!IsCharacter()) return nullptr;
  int32_t dataOffset = 0;
  Length = StoredCount(dataOffset, 1);
  return reinterpret_cast<const char*>(
      StoredData(FIndexKey->IndexPage()->BufferStream()->Memory(), dataOffset, Length));
}

const char16_t* TZQBIndexKeyValue::GetUnicodeStringBuffer(int32_t& Length) {
  Length = 0;
  if (!IsCharacter()) return nullptr;
  int32_t dataOffset = 0;
  Length = StoredCount(dataOffset, 2);
  return reinterpret_cast<const char16_t*>(
      StoredData(FIndexKey->IndexPage()->BufferStream()->Memory(), dataOffset, Length));
}

// Length is in bytes here, not characters: five characters in character set 1 give 10.
const uint8_t* TZQBIndexKeyValue::GetBytesBuffer(int32_t& Length) {
  Length = 0;
  if (!IsCharacter() && !IsBytes()) return nullptr;
  const int32_t unit = IsCharacter() ? CharSize() : 1;
  int32_t dataOffset = 0;
  Length = StoredCount(dataOffset, unit) * unit;
  return StoredData(FIndexKey->IndexPage()->BufferStream()->Memory(), dataOffset, Length);
}

// Value gets its own copy, so it outlives later changes to the page, unlike the pointer from
// GetBytesBuffer.
void TZQBIndexKeyValue::GetBytes(TZQBBytes& Value) {
  if (!IsCharacter() && !IsBytes()) return;
  int32_t length = 0;
  const uint8_t* data = GetBytesBuffer(length);
  if (data == nullptr || length <= 0)
    Value.clear();
  else
    Value.assign(data, data + length);
}

// These getters read past the presence byte without checking it and convert nothing, so the caller
// asks GetNull first and picks the getter that fits the column's type.
bool TZQBIndexKeyValue::GetBoolean() { return BufferAt(kDataOffset).ReadBoolean(); }
int16_t TZQBIndexKeyValue::GetSmallInt() { return BufferAt(kDataOffset).ReadSmallInt(); }
int32_t TZQBIndexKeyValue::GetInteger() { return BufferAt(kDataOffset).ReadInteger(); }
int64_t TZQBIndexKeyValue::GetLargeInt() { return BufferAt(kDataOffset).ReadLargeInt(); }
int64_t TZQBIndexKeyValue::GetCurrency() { return BufferAt(kDataOffset).ReadCurrency(); }
double TZQBIndexKeyValue::GetDouble() { return BufferAt(kDataOffset).ReadDouble(); }

void TZQBIndexKeyValue::StoreText(const std::u16string& Value) {
  const int32_t length = std::max(FColumnLength, 0);
  if (!IsVariable()) {
    BufferAt(kDataOffset).WriteFixedString(Value, length, FCodePage);
    return;
  }
  // Longer text is cut to the column without an error: 14 units in a column of length 10 store a
  // count of 10 and the first 10 units.
  const int32_t count = std::min(length, static_cast<int32_t>(Value.size()));
  TZQBMemoryStream& stream = BufferAt(kDataOffset);
  // The count goes first because writing it moves the stream on to kCountedDataOffset, where
  // StoredCount expects the text.
  stream.WriteWord(static_cast<uint16_t>(count));
  stream.WriteFixedString(Value, count, FCodePage);
}

void TZQBIndexKeyValue::StoreAnsiText(const std::string& Value) {
  const int32_t length = std::max(FColumnLength, 0);
  if (!IsVariable()) {
    BufferAt(kDataOffset).WriteFixedAnsiString(Value, length, FCodePage);
    return;
  }
  const int32_t count = std::min(length, static_cast<int32_t>(Value.size()));
  TZQBMemoryStream& stream = BufferAt(kDataOffset);
  stream.WriteWord(static_cast<uint16_t>(count));
  stream.WriteFixedAnsiString(Value, count, FCodePage);
}

void TZQBIndexKeyValue::SetString(const std::u16string& Value) { SetUnicodeString(Value); }

void TZQBIndexKeyValue::SetUnicodeString(const std::u16string& Value) {
  if (IsCharacter()) StoreText(Value);
}

void TZQBIndexKeyValue::SetAnsiString(const std::string& Value) {
  if (!IsCharacter()) return;
  // Slots of character set 1 hold two-byte units, so the text is converted before it is stored,
  // and the cut to the column length then counts converted units.
  if (FCharacterSet == 1)
    StoreText(TZQBEnvironment::MapStringToUnicode(Value, static_cast<uint32_t>(FCodePage)));
  else
    StoreAnsiText(Value);
}

void TZQBIndexKeyValue::SetBytes(const TZQBBytes& Value) {
  if (!IsCharacter() && !IsBytes()) return;
  const int32_t unit = IsCharacter() ? CharSize() : 1;
  const int32_t length = std::max(FColumnLength, 0);
  if (!IsVariable()) {
    BufferAt(kDataOffset).WriteFixedBytes(Value, length * unit);
    return;
  }
  // The count is in characters, so a trailing half character is dropped: 7 bytes with two-byte
  // units store a count of 3 and write 6 bytes.
  const int32_t count = std::min(static_cast<int32_t>(Value.size()) / unit, length);
  TZQBMemoryStream& stream = BufferAt(kDataOffset);
  stream.WriteWord(static_cast<uint16_t>(count));
  if (count > 0) stream.Write(Value.data(), count * unit);
}

void TZQBIndexKeyValue::SetBlob(TZQBStream* /*Stream*/, int32_t /*Size*/) {}

// Like the text and byte setters, these write data only and leave the presence byte alone; a slot
// marked null stays null until SetNullFlag or Assign changes it.
void TZQBIndexKeyValue::SetBoolean(bool Value) { BufferAt(kDataOffset).WriteBoolean(Value); }
void TZQBIndexKeyValue::SetSmallInt(int16_t Value) { BufferAt(kDataOffset).WriteSmallInt(Value); }
void TZQBIndexKeyValue::SetInteger(int32_t Value) { BufferAt(kDataOffset).WriteInteger(Value); }
void TZQBIndexKeyValue::SetLargeInt(int64_t Value) { BufferAt(kDataOffset).WriteLargeInt(Value); }
void TZQBIndexKeyValue::SetCurrency(int64_t Value) { BufferAt(kDataOffset).WriteCurrency(Value); }
void TZQBIndexKeyValue::SetDouble(double Value) { BufferAt(kDataOffset).WriteDouble(Value); }

// ---- TZQBIndexKeyValues ----------------------------------------------------------------

TZQBIndexKeyValues::TZQBIndexKeyValues(int32_t CharacterSetToUse, TZQBIndexDefinition* Owner)
    : TZQBKeyValues(CharacterSetToUse), FOwnerIndex(Owner) {}

TZQBIndexKeyValues::TZQBIndexKeyValues(int32_t CharacterSetToUse, TZQBIndexDefinition* Owner,
                                       bool DefaultOwnsValues)
    : TZQBKeyValues(CharacterSetToUse), FOwnerIndex(Owner) {
  FOwnsValues = DefaultOwnsValues;
}

void TZQBIndexKeyValues::Clear() {
  // The row ID is reset with the values, since CompareIndexEntries could otherwise break a tie
  // with the ID of an earlier entry.
  TZQBKeyValues::Clear();
  FRowID = 0;
}

// Without an owner index, or for a position outside its columns, the collation is 0;
// GetColumnDescending answers ascending in the same cases.
int32_t TZQBIndexKeyValues::GetColumnCollation(int32_t Index) {
  if (FOwnerIndex == nullptr || Index < 0 || Index >= FOwnerIndex->IndexColumnCount()) return 0;
  return FOwnerIndex->GetIndexColumn(Index)->Collation();
}

bool TZQBIndexKeyValues::GetColumnDescending(int32_t Index) {
  if (FOwnerIndex == nullptr || Index < 0 || Index >= FOwnerIndex->IndexColumnCount()) return false;
  return FOwnerIndex->GetIndexColumn(Index)->Descending();
}

// ---- TZQBContainedIndexKeyValues -------------------------------------------------------

TZQBContainedIndexKeyValue::TZQBContainedIndexKeyValue(int32_t CharacterSetToUse)
    : TZQBContainedValue(CharacterSetToUse, true) {
  // Values that do not fit raise no truncation error here, in line with the page slots, whose
  // setters cut text silently.
  SetRaiseTruncationErrors(false);
}

TZQBContainedIndexKeyValues::TZQBContainedIndexKeyValues(int32_t CharacterSetToUse,
                                                         TZQBIndexDefinition* Owner)
    : TZQBIndexKeyValues(CharacterSetToUse, Owner, true) {
  // A text index has a single word as its key, so one value is made however many columns it
  // defines.
  const int32_t count = Owner->TextIndex() ? 1 : Owner->IndexColumnCount();
  SetCapacity(count);
  // Value i belongs to key column i. The values are allocated with new and owned by this list,
  // which is why the constructor passes true to its base.
  for (int32_t i = 0; i < count; ++i) Add(CreateValue(i));
}

TZQBContainedIndexKeyValues::~TZQBContainedIndexKeyValues() = default;

// Takes type, length, scale and collation from the same sources as the TZQBIndexKeyValue
// constructor. The two must stay in step, or a key held in memory would be described differently
// from the same key on a page.
TZQBValue* TZQBContainedIndexKeyValues::CreateValue(int32_t Index) {
  auto* value = new TZQBContainedIndexKeyValue(FCharacterSet);
  TZQBIndexColumnDefinition* indexColumn = FOwnerIndex->GetIndexColumn(Index);
  if (FOwnerIndex->TextIndex()) {
    value->SetDataType(ZQB_DT_CHAR);
    value->SetSubType(ZQB_ST_VARIABLE);
    value->SetLength(FOwnerIndex->TextWordLength());
  } else {
    TZQBRowColumn* column = indexColumn->SourceColumn();
    value->SetDataType(column->DataType());
    value->SetSubType(column->SubType());
    value->SetLength(column->Length());
    value->SetScale(column->Scale());
  }
  value->SetCollation(indexColumn->Collation());
  return value;
}

void TZQBContainedIndexKeyValues::Assign(TZQBValues* FromValues) {
  if (FromValues == nullptr || FromValues == this) return;
  const int32_t columns = FOwnerIndex->TextIndex() ? 1 : FOwnerIndex->IndexColumnCount();
  // The count follows the source, capped at the key's columns: two values for a three-column index
  // leave a partial key of two, and five values are cut to three. It is set before the base class
  // copies the values.
  SetCount(std::min(FromValues->Count(), columns));
  TZQBKeyValues::Assign(FromValues);
}
