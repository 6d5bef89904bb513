// Row values: static values decoded and encoded in place in the row buffer,
// their large-object streams loaded on first use, and computed values that
// evaluate their column's expression once per change. See zqbrow.h for the
// slot layout.
#include "engine/values/zqbrow.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/values/zqbcolumns.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbrowlist.h"

namespace {

const char16_t kColumnKind[] = u"column";

// Offsets inside a slot.
constexpr int32_t kDataOffset = 1;       // first data byte
// A variable slot is one flag byte, a two-byte count at offset 1, then the data. Three UTF-16
// units therefore fill bytes 3 to 8 of the slot.
constexpr int32_t kCountedDataOffset = 3; // data of a variable column, after its UInt16 count
constexpr int32_t kBlobBlockOffset = 1;  // Int32 first block of a large object
constexpr int32_t kBlobSizeOffset = 5;   // Int32 stored size of a large object

// Keeps a BLOB stream's Loading flag set while the stream is filled or
// emptied on the value's own account.
class TLoadingGuard {
 public:
  // The destructor clears the flag instead of restoring its earlier state, so two guards on one
  // stream must not nest: the end of the inner one would also end the outer one's protection.
  explicit TLoadingGuard(TZQBStaticRowValueBlobMemoryStream& Stream) : FStream(Stream) {
    FStream.SetLoading(true);
  }
  ~TLoadingGuard() { FStream.SetLoading(false); }
  TLoadingGuard(const TLoadingGuard&) = delete;
  TLoadingGuard& operator=(const TLoadingGuard&) = delete;

 private:
  TZQBStaticRowValueBlobMemoryStream& FStream;
};

// Puts a stream's position back, within its size, when the scope ends.
class TPositionKeeper {
 public:
  explicit TPositionKeeper(TZQBMemoryStream& Stream)
      : FStream(Stream), FPosition(Stream.Position()) {}
  // The position is cut to the new size, since the content may have shrunk meanwhile. A reader at
  // position 10 ends at 4 when the stream now holds 4 bytes.
  ~TPositionKeeper() { FStream.Position(std::min(FPosition, FStream.Size())); }
  TPositionKeeper(const TPositionKeeper&) = delete;
  TPositionKeeper& operator=(const TPositionKeeper&) = delete;

 private:
  TZQBMemoryStream& FStream;
  int32_t FPosition;
};

[[noreturn]] void RaiseNoBuffer() {
  throw EZQBPlainException(u"The row values have no row buffer");
}

}  // namespace

// ---- TZQBRowValue ---------------------------------------------------------------

TZQBRowValue::TZQBRowValue(TZQBRowValues* Owner, TZQBRowColumn* ColumnToUse)
    : TZQBValue(Owner->CharacterSet()), FRowValues(Owner), FColumn(ColumnToUse) {
  // The type is copied from the column once, here, while the offset and length are asked of the
  // column again at each access to the slot.
  SetDataType(ColumnToUse->DataType());
  SetSubType(ColumnToUse->SubType());
  SetScale(ColumnToUse->Scale());
  SetCollation(ColumnToUse->Collation());
  // Taken after SetCollation, so ResetCollation returns to the column's collation whatever has
  // been set in between.
  FOriginalCollation = Collation();
}

void TZQBRowValue::ResetCollation() { SetCollation(FOriginalCollation); }

// Hands the current buffer stream, offset and length to BindSlot. The flag records that this value
// lives in a slot, and RebindSlot repeats the binding only for such values.
void TZQBRowValue::BindRowSlot() {
  FBindsSlot = true;
  BindSlot(FRowValues->FBufferStream, FColumn->RowOffset(), FColumn->Length());
}

void TZQBRowValue::RebindSlot() {
  if (FBindsSlot) BindRowSlot();
}

const std::u16string& TZQBRowValue::ColumnName() const { return FColumn->Name(); }

void TZQBRowValue::RaiseTruncationError(const std::u16string& ValueText, bool IncludeValue) {
  RaiseValueError(kColumnKind, ColumnName(), TruncationErrorDetail(ValueText, IncludeValue));
}

void TZQBRowValue::RaiseRangeError(const std::u16string& ValueText, bool IncludeValue) {
  RaiseValueError(kColumnKind, ColumnName(), RangeErrorDetail(ValueText, IncludeValue));
}

void TZQBRowValue::RaiseConversionError(const std::u16string& ValueText, bool IncludeValue) {
  RaiseValueError(kColumnKind, ColumnName(), ConversionErrorDetail(ValueText, IncludeValue));
}

void TZQBRowValue::RaiseReadOnlyError() {
  RaiseValueError(kColumnKind, ColumnName(), u"The assignment target is read-only");
}

void TZQBRowValue::CheckReadOnly() {
  if (FColumn->ReadOnly()) RaiseReadOnlyError();
}

// Gives nullptr for a position outside the row, which SetModified relies on when it follows column
// references. The cast requires that the list holds nothing but row values.
TZQBRowValue* TZQBRowValue::RowValueAt(int32_t Position) const {
  if (Position < 0 || Position >= FRowValues->Count()) return nullptr;
  return static_cast<TZQBRowValue*>(FRowValues->Items(Position));
}

// Marks the value and, when it is set, passes the mark on to the values of the columns that
// reference this one. Clearing stops at this value: neither the referencing values nor the row's
// own flag are cleared here.
void TZQBRowValue::SetModified(bool Value) {
  // Columns may reference each other in a circle. A value that is already being marked returns at
  // once, which ends the recursion.
  if (FSettingModified) return;
  TZQBFlagScope guard(FSettingModified);
  // The previous state moves to FLastModified on each call. On a clean value the first
  // SetModified(true) leaves it false and the second makes it true, so the number of calls
  // matters; EndCopy depends on this.
  FLastModified = FModified;
  FModified = Value;
  if (!Value) return;
  FRowValues->NoteResetWork();
  if (TZQBRowColumnList* referencing = FColumn->ReferencingColumns()) {
    for (int32_t i = 0; i < referencing->Count(); ++i)
      if (TZQBRowValue* value = RowValueAt(referencing->GetColumn(i)->Position()))
        value->SetModified(true);
  }
  FRowValues->FModified = true;
}

// The flag must be cleared first, because UnloadBlobStream keeps the stream of a value that is
// still modified.
void TZQBRowValue::Reset() {
  FModified = false;
  UnloadBlobStream();
}

// ---- TZQBStaticRowValueBlobMemoryStream -------------------------------------------

TZQBStaticRowValueBlobMemoryStream::TZQBStaticRowValueBlobMemoryStream(TZQBStaticRowValue* Owner)
    : TZQBMemoryStream(Owner->CharacterSet()), FRowValue(Owner) {}

// Called after content was changed through the stream by anyone other than the value's own loading
// code. Such a change makes the value modified and no longer null.
void TZQBStaticRowValueBlobMemoryStream::Touched() {
  FRowValue->SetModified(true);
  FRowValue->SetNull(false);
}

void TZQBStaticRowValueBlobMemoryStream::SetSize(int64_t Value) {
  TZQBMemoryStream::SetSize(Value);
  // Under a TLoadingGuard the size change is only bookkeeping. Without this test, merely reading a
  // large object would mark its row as modified.
  if (!FLoading) Touched();
}

int32_t TZQBStaticRowValueBlobMemoryStream::Write(const TZQBBytes& Buffer, int32_t Offset,
                                                  int32_t Count) {
  const int32_t result = TZQBMemoryStream::Write(Buffer, Offset, Count);
  if (!FLoading) Touched();
  return result;
}

int32_t TZQBStaticRowValueBlobMemoryStream::Write(const void* Buffer, int32_t Count) {
  const int32_t result = TZQBMemoryStream::Write(Buffer, Count);
  // A write from a null buffer is not counted as a change, so it leaves the modified mark and the
  // null flag alone.
  if (!FLoading && Buffer != nullptr) Touched();
  return result;
}

// ---- TZQBStaticRowValue -------------------------------------------------------------

TZQBStaticRowValue::TZQBStaticRowValue(TZQBRowValues* Owner, TZQBRowColumn* ColumnToUse)
    : TZQBRowValue(Owner, ColumnToUse) {
  BindRowSlot();
  // Character and byte values also get a stream, which LoadBlobStream fills with a copy of their
  // slot. For the remaining types FBlobStream stays null, and GetBlob returns nullptr.
  if (IsCharacter() || IsBytes() || IsLargeObject())
    FBlobStream = std::make_unique<TZQBStaticRowValueBlobMemoryStream>(this);
}

TZQBStaticRowValue::~TZQBStaticRowValue() = default;

bool TZQBStaticRowValue::IsLargeObject() const { return FDataType == ZQB_DT_BLOB; }
bool TZQBStaticRowValue::IsCharacter() const { return FDataType == ZQB_DT_CHAR; }
bool TZQBStaticRowValue::IsBytes() const { return FDataType == ZQB_DT_BYTES; }
bool TZQBStaticRowValue::IsVariable() const { return FSubType == ZQB_ST_VARIABLE; }
int32_t TZQBStaticRowValue::CharSize() const { return FCharacterSet == CharacterSetUnicode ? 2 : 1; }

// Raises when the row has no buffer. CopySlot makes the same test but returns nullptr, so that its
// callers can fall back to the general path.
TZQBMemoryStream& TZQBStaticRowValue::Buffer() const {
  TZQBMemoryStream* stream = FRowValues->BufferStream();
  if (stream == nullptr) RaiseNoBuffer();
  return *stream;
}

int32_t TZQBStaticRowValue::Offset() const { return FColumn->RowOffset(); }

// The row's values share one stream and one position, so the position is set anew before each
// access and must not be relied on after another value has been read.
TZQBMemoryStream& TZQBStaticRowValue::BufferAt(int32_t Delta) const {
  TZQBMemoryStream& stream = Buffer();
  stream.Position(Offset() + Delta);
  return stream;
}

// Returns the number of units, not bytes, and sets DataOffset to the absolute start of the data in
// the buffer. With a column length of 10, a stored count of 200 gives 10; if only 12 bytes remain
// and a unit takes 2, the result is 6.
int32_t TZQBStaticRowValue::InRowCount(int32_t& DataOffset, int32_t UnitSize) const {
  const int32_t length = std::max(FColumn->Length(), 0);
  int32_t count;
  if (IsVariable()) {
    DataOffset = Offset() + kCountedDataOffset;
    count = std::min<int32_t>(BufferAt(kDataOffset).ReadWord(), length);
  } else {
    DataOffset = Offset() + kDataOffset;
    count = length;
  }
  // Never reach past the buffer, whatever the count says.
  const int32_t available = std::max(Buffer().Size() - DataOffset, 0) / UnitSize;
  return std::min(count, available);
}

int32_t TZQBStaticRowValue::ReadSlotInteger(int32_t Delta) const {
  return BufferAt(Delta).ReadInteger();
}

void TZQBStaticRowValue::WriteSlotInteger(int32_t Delta, int32_t Value) {
  BufferAt(Delta).WriteInteger(Value);
}

// Byte 0 of the slot is 0 for null and anything else for a present value; SetNullFlag and EndCopy
// write 1.
bool TZQBStaticRowValue::GetNull() { return BufferAt(0).ReadByte() == 0; }

void TZQBStaticRowValue::SetNullFlag(bool Value) {
  BufferAt(0).WriteByte(Value ? 0 : 1);
  SetModified(true);
}

// For a large object this loads the whole stream to learn its size, as the size in the slot may be
// the compressed one. Other types answer with the column's size.
int32_t TZQBStaticRowValue::GetSize() {
  if (IsLargeObject()) {
    LoadBlobStream();
    return FBlobStream->Size();
  }
  return FColumn->Size();
}

// A fixed column reports its declared length whatever text it holds, a variable one its stored
// count. Types without a length give 0.
int32_t TZQBStaticRowValue::GetLength() {
  if (IsCharacter() || IsBytes()) {
    if (!IsVariable()) return FColumn->Length();
    int32_t dataOffset = 0;
    return InRowCount(dataOffset, IsCharacter() ? CharSize() : 1);
  }
  if (IsLargeObject()) {
    LoadBlobStream();
    const int32_t size = FBlobStream->Size();
    // A Unicode CLOB counts two-byte units, so a stream of 10 bytes has length 5. Other large
    // objects count bytes.
    return FSubType == ZQB_ST_CLOB && FCharacterSet == CharacterSetUnicode ? size / 2 : size;
  }
  return 0;
}

TZQBMemoryStream* TZQBStaticRowValue::GetBlob() {
  if (!FBlobStream) return nullptr;
  LoadBlobStream();
  return FBlobStream.get();
}

TZQBMemoryStream* TZQBStaticRowValue::GetBlobStream() { return GetBlob(); }

void TZQBStaticRowValue::GetString(std::u16string& Value) { GetUnicodeString(Value); }

// Finds the stored text, positions the stream on it and lets Read fetch it as Count units. Empty
// text clears Value, while a type that is neither character nor large object leaves Value as the
// caller passed it.
template <typename TText, typename TRead>
void TZQBStaticRowValue::ReadStoredText(TText& Value, TRead Read) {
  if (IsCharacter()) {
    int32_t dataOffset = 0;
    const int32_t count = InRowCount(dataOffset, CharSize());
    if (count <= 0) {
      Value.clear();
      return;
    }
    TZQBMemoryStream& stream = Buffer();
    stream.Position(dataOffset);
    Read(stream, count);
  } else if (IsLargeObject()) {
    LoadBlobStream();
    TZQBMemoryStream& stream = *FBlobStream;
    const int32_t count = FCharacterSet == CharacterSetUnicode ? stream.Size() / 2 : stream.Size();
    if (count <= 0) {
      Value.clear();
      return;
    }
    // The caller may be partway through this same stream by way of GetBlob, so reading the text
    // must not move its position.
    TPositionKeeper keep(stream);
    stream.Position(0);
    Read(stream, count);
  }
}

void TZQBStaticRowValue::GetUnicodeString(std::u16string& Value) {
  ReadStoredText(Value, [&](TZQBMemoryStream& Stream, int32_t Count) {
    Stream.ReadFixedString(Value, Count, FCodePage);
  });
}

void TZQBStaticRowValue::GetAnsiString(std::string& Value) {
  ReadStoredText(Value, [&](TZQBMemoryStream& Stream, int32_t Count) {
    Stream.ReadFixedAnsiString(Value, Count, FCodePage);
  });
}

// Returns a pointer straight into the row buffer or the object's stream, without a copy, so it
// holds only until that memory is changed or reallocated. UnitSize comes from the caller and not
// from the column, so it has to match the stored character set.
const uint8_t* TZQBStaticRowValue::StoredTextBuffer(int32_t UnitSize, int32_t& Length) {
  Length = 0;
  if (IsCharacter()) {
    int32_t dataOffset = 0;
    Length = InRowCount(dataOffset, UnitSize);
    const uint8_t* memory = Buffer().Memory();
    if (memory == nullptr) Length = 0;
    return memory ? memory + dataOffset : nullptr;
  }
  if (IsLargeObject()) {
    LoadBlobStream();
    Length = FBlobStream->Size() / UnitSize;
    return FBlobStream->Memory();
  }
  return nullptr;
}

const char* TZQBStaticRowValue::GetAnsiStringBuffer(int32_t& Length) {
  return reinterpret_cast<const char*>(StoredTextBuffer(1, Length));
}

const char16_t* TZQBStaticRowValue::GetUnicodeStringBuffer(int32_t& Length) {
  return reinterpret_cast<const char16_t*>(StoredTextBuffer(2, Length));
}

// Works like StoredTextBuffer, but Length is in bytes and the unit follows the column's character
// set: three stored UTF-16 units give 6.
const uint8_t* TZQBStaticRowValue::GetBytesBuffer(int32_t& Length) {
  Length = 0;
  if (IsCharacter() || IsBytes()) {
    const int32_t unit = IsCharacter() ? CharSize() : 1;
    int32_t dataOffset = 0;
    const uint8_t* memory = Buffer().Memory();
    if (memory == nullptr) return nullptr;
    Length = InRowCount(dataOffset, unit) * unit;
    return memory + dataOffset;
  }
  if (IsLargeObject()) {
    LoadBlobStream();
    Length = FBlobStream->Size();
    return FBlobStream->Memory();
  }
  return nullptr;
}

// Other types leave Value untouched, whereas missing or empty data clears it.
void TZQBStaticRowValue::GetBytes(TZQBBytes& Value) {
  if (!IsCharacter() && !IsBytes() && !IsLargeObject()) return;
  int32_t length = 0;
  const uint8_t* data = GetBytesBuffer(length);
  if (data == nullptr || length <= 0)
    Value.clear();
  else
    Value.assign(data, data + length);
}

// The numeric getters read from the first data byte and test neither the null flag nor the
// column's type, so the caller has to know both, as AssignInPlace does before it reads.
bool TZQBStaticRowValue::GetBoolean() { return BufferAt(kDataOffset).ReadBoolean(); }
int16_t TZQBStaticRowValue::GetSmallInt() { return BufferAt(kDataOffset).ReadSmallInt(); }
int32_t TZQBStaticRowValue::GetInteger() { return BufferAt(kDataOffset).ReadInteger(); }
int64_t TZQBStaticRowValue::GetLargeInt() { return BufferAt(kDataOffset).ReadLargeInt(); }
int64_t TZQBStaticRowValue::GetCurrency() { return BufferAt(kDataOffset).ReadCurrency(); }
double TZQBStaticRowValue::GetDouble() { return BufferAt(kDataOffset).ReadDouble(); }

// Writes the text into the slot without marking the value; SetUnicodeString and SetAnsiString do
// that afterwards. A fixed column is always written at its full length, a variable one with its
// count in front.
void TZQBStaticRowValue::StoreText(const std::u16string& Value) {
  const int32_t length = std::max(FColumn->Length(), 0);
  if (!IsVariable()) {
    BufferAt(kDataOffset).WriteFixedString(Value, length, FCodePage);
    return;
  }
  // The trimmed length decides, so text that is too long only by what trimming removes is cut
  // without an error. For a column of 5, text of 8 units that trims to 5 is stored as its first 5
  // units.
  if (FRowValues->RaiseTruncationErrors() && TrimmedLength(Value) > length)
    RaiseTruncationError(Value, true);
  const int32_t count = std::min(length, static_cast<int32_t>(Value.size()));
  TZQBMemoryStream& stream = BufferAt(kDataOffset);
  // The count goes first and moves the stream on by two bytes, which puts the text at
  // kCountedDataOffset, where InRowCount looks for it.
  stream.WriteWord(static_cast<uint16_t>(count));
  stream.WriteFixedString(Value, count, FCodePage);
}

// The counterpart of StoreText for columns that are not Unicode, where a unit is one byte. The
// text is converted only for the error message, which takes UTF-16.
void TZQBStaticRowValue::StoreAnsiText(const std::string& Value) {
  const int32_t length = std::max(FColumn->Length(), 0);
  if (!IsVariable()) {
    BufferAt(kDataOffset).WriteFixedAnsiString(Value, length, FCodePage);
    return;
  }
  const int32_t textLength = static_cast<int32_t>(Value.size());
  if (FRowValues->RaiseTruncationErrors() &&
      AnsiBufferTrimmedLength(Value.data(), textLength) > length)
    RaiseTruncationError(
        TZQBEnvironment::MapStringToUnicode(Value, static_cast<uint32_t>(FCodePage)), true);
  const int32_t count = std::min(length, textLength);
  TZQBMemoryStream& stream = BufferAt(kDataOffset);
  stream.WriteWord(static_cast<uint16_t>(count));
  stream.WriteFixedAnsiString(Value, count, FCodePage);
}

// Readies the stream for new content without reading the stored object. Emptying it is guarded and
// marks nothing; the caller's own writes come after the guard has ended and so set the value
// modified and not null.
void TZQBStaticRowValue::PrepareBlobReplace() {
  if (FBlobStreamLoaded) return;
  TLoadingGuard loading(*FBlobStream);
  FBlobStream->SetSize(0);
  FBlobStream->Position(0);
  // Without this the next read would call LoadBlobStream, which would put the old stored object
  // over the new content.
  FBlobStreamLoaded = true;
  FRowValues->NoteResetWork();
}

// Until the object is saved the slot holds the plain stream size; SaveBlobStream then replaces it
// with the size that WriteBlobStream reports.
void TZQBStaticRowValue::StoreBlobStreamSize() {
  WriteSlotInteger(kBlobSizeOffset, FBlobStream->Size());
}

void TZQBStaticRowValue::SetString(const std::u16string& Value) { SetUnicodeString(Value); }

void TZQBStaticRowValue::SetUnicodeString(const std::u16string& Value) {
  if (IsCharacter()) {
    StoreText(Value);
  } else if (IsLargeObject()) {
    // The whole object is replaced, so the stored one is not read first.
    PrepareBlobReplace();
    TZQBMemoryStream& stream = *FBlobStream;
    {
      TPositionKeeper keep(stream);
      // Emptied first, so that a shorter text leaves no tail of the previous one behind.
      stream.SetSize(0);
      stream.Position(0);
      if (FCharacterSet == CharacterSetUnicode) {
        stream.WriteFixedString(Value, static_cast<int32_t>(Value.size()), FCodePage);
      } else {
        const std::string bytes =
            TZQBEnvironment::MapStringToAnsi(Value, static_cast<uint32_t>(FCodePage));
        // The count is taken after conversion, since a multi-byte code page can need more bytes
        // than the text has UTF-16 units.
        stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
      }
    }
    StoreBlobStreamSize();
  } else {
    // A type that cannot hold text ignores the call and is not marked as modified.
    return;
  }
  SetModified(true);
}

void TZQBStaticRowValue::SetAnsiString(const std::string& Value) {
  if (IsCharacter()) {
    // Text for a Unicode column is converted before it is stored, so length and truncation are
    // judged in UTF-16 units and not in the bytes passed in.
    if (FCharacterSet == CharacterSetUnicode)
      StoreText(TZQBEnvironment::MapStringToUnicode(Value, static_cast<uint32_t>(FCodePage)));
    else
      StoreAnsiText(Value);
  } else if (IsLargeObject()) {
    PrepareBlobReplace();
    TZQBMemoryStream& stream = *FBlobStream;
    {
      TPositionKeeper keep(stream);
      stream.SetSize(0);
      stream.Position(0);
      if (FCharacterSet == CharacterSetUnicode) {
        const std::u16string text =
            TZQBEnvironment::MapStringToUnicode(Value, static_cast<uint32_t>(FCodePage));
        stream.WriteFixedString(text, static_cast<int32_t>(text.size()), FCodePage);
      } else {
        stream.Write(Value.data(), static_cast<int32_t>(Value.size()));
      }
    }
    StoreBlobStreamSize();
  } else {
    return;
  }
  SetModified(true);
}

// Stores raw bytes as whole units of the column. The stored count is in units while the write is
// in bytes, and the truncation test uses the plain length with no trimming.
void TZQBStaticRowValue::SetBytes(const TZQBBytes& Value) {
  const int32_t dataLength = static_cast<int32_t>(Value.size());
  const int32_t length = std::max(FColumn->Length(), 0);
  const bool raise = FRowValues->RaiseTruncationErrors();
  if (IsCharacter() || IsBytes()) {
    const int32_t unit = IsCharacter() ? CharSize() : 1;
    if (!IsVariable()) {
      BufferAt(kDataOffset).WriteFixedBytes(Value, length * unit);
    } else {
      // An incomplete last unit is dropped: 7 bytes for a UTF-16 column make 3 units, and 6 bytes
      // are written.
      const int32_t units = dataLength / unit;
      if (raise && units > length) RaiseTruncationError(BytesToHex(Value), true);
      const int32_t count = std::min(units, length);
      TZQBMemoryStream& stream = BufferAt(kDataOffset);
      stream.WriteWord(static_cast<uint16_t>(count));
      if (count > 0) stream.Write(Value.data(), count * unit);
    }
  } else if (IsLargeObject()) {
    PrepareBlobReplace();
    TZQBMemoryStream& stream = *FBlobStream;
    {
      TPositionKeeper keep(stream);
      stream.SetSize(dataLength);
      stream.Position(0);
      if (dataLength > 0) stream.Write(Value.data(), dataLength);
    }
    StoreBlobStreamSize();
  } else {
    return;
  }
  SetModified(true);
}

// Replaces a large object from another stream. The resize runs without a TLoadingGuard, so it
// marks the value modified and not null even when Stream is null, in which case the object just
// takes the requested size.
void TZQBStaticRowValue::SetBlob(TZQBStream* Stream, int32_t Size) {
  if (!IsLargeObject()) return;
  LoadBlobStream();
  TPositionKeeper keep(*FBlobStream);
  FBlobStream->SetSize(std::max(Size, 0));
  if (Stream != nullptr) FBlobStream->LoadFromStream(*Stream, Size);
}

// The numeric setters write at the first data byte without checking the column's type, then mark
// the value, which also makes the computed values that depend on it evaluate again.
void TZQBStaticRowValue::SetBoolean(bool Value) {
  BufferAt(kDataOffset).WriteBoolean(Value);
  SetModified(true);
}

void TZQBStaticRowValue::SetSmallInt(int16_t Value) {
  BufferAt(kDataOffset).WriteSmallInt(Value);
  SetModified(true);
}

void TZQBStaticRowValue::SetInteger(int32_t Value) {
  BufferAt(kDataOffset).WriteInteger(Value);
  SetModified(true);
}

void TZQBStaticRowValue::SetLargeInt(int64_t Value) {
  BufferAt(kDataOffset).WriteLargeInt(Value);
  SetModified(true);
}

void TZQBStaticRowValue::SetCurrency(int64_t Value) {
  BufferAt(kDataOffset).WriteCurrency(Value);
  SetModified(true);
}

void TZQBStaticRowValue::SetDouble(double Value) {
  BufferAt(kDataOffset).WriteDouble(Value);
  SetModified(true);
}

// The row buffer is little-endian, as the host's numbers are.
static_assert(std::endian::native == std::endian::little);

// Returns the slot's start for a direct copy, or nullptr if there is no buffer or the data would
// run past its end. For a slot at 20, an integer ends at 20 + 1 + 4 = 25, so a buffer of 24 bytes
// is refused. Nothing is moved or written here.
uint8_t* TZQBStaticRowValue::CopySlot(int32_t DataBytes, int32_t DataOffset, int32_t& End) {
  TZQBMemoryStream* stream = FRowValues->BufferStream();
  if (stream == nullptr) return nullptr;
  uint8_t* memory = stream->Memory();
  const int32_t offset = Offset();
  if (memory == nullptr || offset < 0) return nullptr;
  End = offset + DataOffset + DataBytes;
  if (End > stream->Size()) return nullptr;
  return memory + offset;
}

// Completes a direct copy: the value becomes present and the shared position stands behind the
// data, as it would after writing through the stream.
void TZQBStaticRowValue::EndCopy(uint8_t* Slot, int32_t End) {
  Slot[0] = 1;
  FRowValues->BufferStream()->Position(End);
  // As the general path, whose writes and assignment mark the value at
  // least twice: Modified and LastModified read as set afterwards, and so
  // do the referencing columns' (marked twice too).
  SetModified(true);
  TZQBRowColumnList* referencing = FColumn->ReferencingColumns();
  if (referencing != nullptr && referencing->Count() > 0)
    SetModified(true);
  else if (!FSettingModified)
    FLastModified = true;
}

// The Copy methods make all their checks before the first byte is written. A false result
// therefore means an untouched slot, and the caller can still take the general path.
bool TZQBStaticRowValue::CopySmallInt(int16_t Value) {
  if (FDataType != ZQB_DT_SMALLINT) return false;
  int32_t end = 0;
  uint8_t* slot = CopySlot(2, kDataOffset, end);
  if (slot == nullptr) return false;
  std::memcpy(slot + kDataOffset, &Value, 2);
  EndCopy(slot, end);
  return true;
}

bool TZQBStaticRowValue::CopyInteger(int32_t Value) {
  // Dates and times are stored as four-byte integers, so they share this copy; CopyLargeInt does
  // the same for timestamps with eight bytes.
  if (FDataType != ZQB_DT_INTEGER && FDataType != ZQB_DT_DATE && FDataType != ZQB_DT_TIME)
    return false;
  int32_t end = 0;
  uint8_t* slot = CopySlot(4, kDataOffset, end);
  if (slot == nullptr) return false;
  std::memcpy(slot + kDataOffset, &Value, 4);
  EndCopy(slot, end);
  return true;
}

bool TZQBStaticRowValue::CopyLargeInt(int64_t Value) {
  if (FDataType != ZQB_DT_BIGINT && FDataType != ZQB_DT_TIMESTAMP) return false;
  int32_t end = 0;
  uint8_t* slot = CopySlot(8, kDataOffset, end);
  if (slot == nullptr) return false;
  std::memcpy(slot + kDataOffset, &Value, 8);
  EndCopy(slot, end);
  return true;
}

bool TZQBStaticRowValue::CopyUnits(const char16_t* Units, int32_t Count) {
  // Variable UTF-16 text that fits the column: its units move as they are;
  // anything to truncate, pad or convert takes the general path.
  if (FDataType != ZQB_DT_CHAR || !IsVariable() || FCharacterSet != CharacterSetUnicode)
    return false;
  TZQBMemoryStream* stream = FRowValues->BufferStream();
  if (stream == nullptr || stream->CharacterSet() != 1) return false;
  // The length test must precede CopySlot, as it also bounds 2 * Count. A null pointer with a
  // count of 0 is accepted and stores an empty text that is not null.
  if (Count < 0 || Count > std::max(FColumn->Length(), 0) || (Units == nullptr && Count > 0))
    return false;
  int32_t end = 0;
  uint8_t* slot = CopySlot(2 * Count, kCountedDataOffset, end);
  if (slot == nullptr) return false;
  const uint16_t word = static_cast<uint16_t>(Count);
  std::memcpy(slot + kDataOffset, &word, 2);
  if (Count > 0) std::memcpy(slot + kCountedDataOffset, Units, size_t(Count) * 2);
  EndCopy(slot, end);
  return true;
}

// Tries to move the value directly between two values of the same type. Nulls, self-assignment and
// any type or character set that would need conversion return false and are left to the general
// assignment.
bool TZQBStaticRowValue::AssignInPlace(TZQBValue& From) {
  if (&From == this || From.DataType() != FDataType || From.GetNull()) return false;
  switch (FDataType) {
    case ZQB_DT_SMALLINT:
      return CopySmallInt(From.GetSmallInt());
    case ZQB_DT_INTEGER:
    case ZQB_DT_DATE:
    case ZQB_DT_TIME:
      return CopyInteger(From.GetInteger());
    case ZQB_DT_BIGINT:
    case ZQB_DT_TIMESTAMP:
      return CopyLargeInt(From.GetLargeInt());
    case ZQB_DT_CHAR: {
      if (!IsVariable() || FCharacterSet != CharacterSetUnicode ||
          From.CharacterSet() != CharacterSetUnicode)
        return false;
      TZQBMemoryStream* stream = FRowValues->BufferStream();
      // CopyUnits makes this test again. Doing it here first avoids fetching the source's text,
      // which may load a large object's stream or evaluate an expression, only to have it refused.
      if (stream == nullptr || stream->CharacterSet() != 1) return false;
      int32_t count = 0;
      const char16_t* units = From.GetUnicodeStringBuffer(count);
      return CopyUnits(units, count);
    }
    default:
      return false;
  }
}

// FromValue is dereferenced at once, so it must not be null. The direct path has already marked
// the value in EndCopy; the general one is marked here.
void TZQBStaticRowValue::Assign(TZQBValue* FromValue) {
  if (AssignInPlace(*FromValue)) return;
  TZQBRowValue::Assign(FromValue);
  SetModified(true);
}

// Has the same effect on the value as Assign, and tells the caller whether the direct copy was
// used.
bool TZQBStaticRowValue::AssignCopying(TZQBValue* FromValue) {
  if (AssignInPlace(*FromValue)) return true;
  TZQBRowValue::Assign(FromValue);
  SetModified(true);
  return false;
}

int32_t TZQBStaticRowValue::GetBlobBlockNumber() {
  return IsLargeObject() ? ReadSlotInteger(kBlobBlockOffset) : 0;
}

// Writes only the slot and does not mark the value as modified. Values that are not large objects
// ignore it, and GetBlobBlockNumber returns 0 for them.
void TZQBStaticRowValue::SetBlobBlockNumber(int32_t Value) {
  if (IsLargeObject()) WriteSlotInteger(kBlobBlockOffset, Value);
}

int32_t TZQBStaticRowValue::GetBlobSize() {
  return IsLargeObject() ? ReadSlotInteger(kBlobSizeOffset) : 0;
}

void TZQBStaticRowValue::SetBlobSize(int32_t Value) {
  if (IsLargeObject()) WriteSlotInteger(kBlobSizeOffset, Value);
}

// Fills the stream once, from the stored block chain for a large object or from the slot for
// character and byte values. A null value, a block number of 0 or a stored size of 0 gives an
// empty stream.
void TZQBStaticRowValue::LoadBlobStream() {
  if (!FBlobStream || FBlobStreamLoaded) return;
  TZQBStaticRowValueBlobMemoryStream& stream = *FBlobStream;
  // Held for the whole load, so filling the stream neither marks the value as modified nor changes
  // its null flag.
  TLoadingGuard loading(stream);
  const bool present = !GetNull();
  if (IsLargeObject()) {
    const int32_t blockNumber = ReadSlotInteger(kBlobBlockOffset);
    // The slot's size is not trusted with an allocation: the reader sizes
    // the stream from the stored chain, which it bounds by its file, and
    // checks the slot's size against it.
    stream.SetSize(0);
    stream.Position(0);
    if (present && blockNumber > 0) {
      if (ReadSlotInteger(kBlobSizeOffset) > 0)
        FRowValues->ReadBlobStream(blockNumber, &stream, FColumn->BlobCompression() > 0);
    } else {
      stream.SetSize(0);
    }
  } else {
    stream.SetSize(0);
    if (present) {
      const int32_t unit = IsCharacter() ? CharSize() : 1;
      int32_t dataOffset = 0;
      const int32_t bytes = InRowCount(dataOffset, unit) * unit;
      const uint8_t* memory = Buffer().Memory();
      stream.Position(0);
      if (bytes > 0 && memory != nullptr) stream.Write(memory + dataOffset, bytes);
    }
  }
  // Set only after everything has been read. If the read raises, the stream still counts as not
  // loaded and the next access tries again.
  FBlobStreamLoaded = true;
  FRowValues->NoteResetWork();
  stream.Position(0);
}

void TZQBStaticRowValue::SaveBlobStream(int32_t RowVersion) {
  // A stream that was never loaded or a value that was not modified still matches the stored
  // object, so there is nothing to write.
  if (!IsLargeObject() || !FBlobStreamLoaded || !FModified) return;
  // The current first block goes in and WriteBlobStream may change it, which is why the slot is
  // written again afterwards.
  int32_t blockNumber = ReadSlotInteger(kBlobBlockOffset);
  int32_t compressedSize = 0;
  FRowValues->WriteBlobStream(RowVersion, blockNumber, FBlobStream.get(),
                              FColumn->BlobCompression(), compressedSize);
  // Only a stored object changes the slot.
  WriteSlotInteger(kBlobBlockOffset, blockNumber);
  WriteSlotInteger(kBlobSizeOffset, compressedSize);
}

// Fills the stream from memory in place of the stored chain. The slot, the null flag and the
// modified mark stay as they are, and LoadBlobStream will not read over the bytes. A null pointer
// or a count of 0 gives an empty stream that counts as loaded.
void TZQBStaticRowValue::LoadBlobStreamBytes(const uint8_t* Bytes, int32_t Count) {
  if (!FBlobStream) return;
  TLoadingGuard loading(*FBlobStream);
  FBlobStream->SetSize(0);
  FBlobStream->Position(0);
  if (Count > 0 && Bytes != nullptr) FBlobStream->Write(Bytes, Count);
  FBlobStream->Position(0);
  FBlobStreamLoaded = true;
  FRowValues->NoteResetWork();
}

void TZQBStaticRowValue::UnloadBlobStream() {
  if (!FBlobStream || !FBlobStreamLoaded) return;
  // Unsaved content exists only in the stream, so emptying it would lose the change. Reset has
  // already cleared FModified when it comes here, which leaves just the test on the column's ID to
  // keep the stream.
  if (FModified || FColumn->ID() <= 0) {
    // The stream stays loaded: a later Reset must see it again.
    FRowValues->NoteResetWork();
    return;
  }
  FBlobStreamLoaded = false;
  // Emptying the stream without the guard would mark the value as modified and not null, just as
  // its content is being released.
  TLoadingGuard loading(*FBlobStream);
  FBlobStream->SetSize(0);
}

// ---- TZQBComputedRowValueExpr ----------------------------------------------------------

TZQBComputedRowValueExpr::TZQBComputedRowValueExpr(TZQBComputedRowValue* OwnerRowValue)
    : FRowValue(OwnerRowValue) {}

void TZQBComputedRowValueExpr::AssignColumnExpr(TZQBRowColumn* Column) {
  FTokens = Column ? Column->ComputeExprTokens() : nullptr;
}

std::u16string TZQBComputedRowValueExpr::GetTypeName() const {
  return FRowValue->Column()->ComputeExprTypeName();
}

// ---- TZQBComputedRowValue ------------------------------------------------------------

TZQBComputedRowValue::TZQBComputedRowValue(TZQBRowValues* Owner, TZQBRowColumn* ColumnToUse)
    : TZQBRowValue(Owner, ColumnToUse),
      FExpr(std::make_unique<TZQBComputedRowValueExpr>(this)),
      FValue(std::make_unique<TZQBContainedRowExprValue>(Owner->CharacterSet())) {
  FExpr->AssignColumnExpr(ColumnToUse);
  // Set up before any evaluation can run: the result holder takes the column's type, length, scale
  // and collation, and does not raise on truncation.
  FValue->SetRaiseTruncationErrors(false);
  FValue->SetDataType(ColumnToUse->DataType());
  FValue->SetSubType(ColumnToUse->SubType());
  FValue->SetLength(ColumnToUse->Length());
  FValue->SetScale(ColumnToUse->Scale());
  FValue->SetCollation(Collation());
  SetEvaluated(false);
}

TZQBComputedRowValue::~TZQBComputedRowValue() = default;

// Setting it true evaluates the expression if no current result exists; setting it false only
// drops the mark and leaves the old result in the holder until the next evaluation.
void TZQBComputedRowValue::SetEvaluated(bool Value) {
  // An expression that reads its own value comes back here through Result. It then gets the holder
  // as it stands instead of recursing without end.
  if (FEvaluating || FLoading) {
    // Ignored: a result kept through a Reset leaves that Reset to do again.
    if (FEvaluated) FRowValues->NoteResetWork();
    return;
  }
  TZQBFlagScope evaluating(FEvaluating);
  if (Value != FEvaluated && Value) {
    // If the evaluation raises, FEvaluated is still false, so the next read evaluates again.
    FRowValues->EvaluateExpr(FExpr->Tokens(), FValue.get());
    FBlobPositioned = false;
  }
  FEvaluated = Value;
  if (Value) FRowValues->NoteResetWork();
}

// The getters below go through here, so the expression runs on the first read after a change and
// later reads use the kept result.
TZQBContainedRowExprValue& TZQBComputedRowValue::Result() {
  SetEvaluated(true);
  return *FValue;
}

bool TZQBComputedRowValue::GetNull() { return Result().GetNull(); }
int32_t TZQBComputedRowValue::GetSize() { return Result().GetSize(); }
int32_t TZQBComputedRowValue::GetLength() { return Result().GetLength(); }

TZQBMemoryStream* TZQBComputedRowValue::GetBlob() {
  TZQBMemoryStream* stream = Result().GetBlob();
  // The stream is rewound once per result, not on each call, so a caller that reads it in pieces
  // and asks for it again keeps its place.
  if (!FBlobPositioned && stream != nullptr) {
    stream->Position(0);
    FBlobPositioned = true;
  }
  return stream;
}

TZQBMemoryStream* TZQBComputedRowValue::GetBlobStream() { return GetBlob(); }
void TZQBComputedRowValue::GetString(std::u16string& Value) { Result().GetString(Value); }
void TZQBComputedRowValue::GetAnsiString(std::string& Value) { Result().GetAnsiString(Value); }
void TZQBComputedRowValue::GetUnicodeString(std::u16string& Value) {
  Result().GetUnicodeString(Value);
}
const char* TZQBComputedRowValue::GetAnsiStringBuffer(int32_t& Length) {
  return Result().GetAnsiStringBuffer(Length);
}
const char16_t* TZQBComputedRowValue::GetUnicodeStringBuffer(int32_t& Length) {
  return Result().GetUnicodeStringBuffer(Length);
}
void TZQBComputedRowValue::GetBytes(TZQBBytes& Value) { Result().GetBytes(Value); }
const uint8_t* TZQBComputedRowValue::GetBytesBuffer(int32_t& Length) {
  return Result().GetBytesBuffer(Length);
}
bool TZQBComputedRowValue::GetBoolean() { return Result().GetBoolean(); }
int16_t TZQBComputedRowValue::GetSmallInt() { return Result().GetSmallInt(); }
int32_t TZQBComputedRowValue::GetInteger() { return Result().GetInteger(); }
int64_t TZQBComputedRowValue::GetLargeInt() { return Result().GetLargeInt(); }
int64_t TZQBComputedRowValue::GetCurrency() { return Result().GetCurrency(); }
double TZQBComputedRowValue::GetDouble() { return Result().GetDouble(); }

// Writes reach the result holder only while the value loads from a stream.
void TZQBComputedRowValue::SetNullFlag(bool Value) {
  if (FLoading) FValue->SetNullFlag(Value);
}
void TZQBComputedRowValue::SetSize(int32_t Value) {
  if (FLoading) FValue->SetSize(Value);
}
void TZQBComputedRowValue::SetLength(int32_t Value) {
  if (FLoading) FValue->SetLength(Value);
}
void TZQBComputedRowValue::SetString(const std::u16string& Value) {
  if (FLoading) FValue->SetString(Value);
}
void TZQBComputedRowValue::SetAnsiString(const std::string& Value) {
  if (FLoading) FValue->SetAnsiString(Value);
}
void TZQBComputedRowValue::SetUnicodeString(const std::u16string& Value) {
  if (FLoading) FValue->SetUnicodeString(Value);
}
void TZQBComputedRowValue::SetBytes(const TZQBBytes& Value) {
  if (FLoading) FValue->SetBytes(Value);
}
void TZQBComputedRowValue::SetBlob(TZQBStream* Stream, int32_t Size) {
  if (FLoading) FValue->SetBlob(Stream, Size);
}
void TZQBComputedRowValue::SetBoolean(bool Value) {
  if (FLoading) FValue->SetBoolean(Value);
}
void TZQBComputedRowValue::SetSmallInt(int16_t Value) {
  if (FLoading) FValue->SetSmallInt(Value);
}
void TZQBComputedRowValue::SetInteger(int32_t Value) {
  if (FLoading) FValue->SetInteger(Value);
}
void TZQBComputedRowValue::SetLargeInt(int64_t Value) {
  if (FLoading) FValue->SetLargeInt(Value);
}
void TZQBComputedRowValue::SetCurrency(int64_t Value) {
  if (FLoading) FValue->SetCurrency(Value);
}
void TZQBComputedRowValue::SetDouble(double Value) {
  if (FLoading) FValue->SetDouble(Value);
}

// Assigning to a computed value has no effect and raises no error, and this holds during Load too.
void TZQBComputedRowValue::Assign(TZQBValue* /*FromValue*/) {}

void TZQBComputedRowValue::Load(TZQBMemoryStream& Stream) {
  {
    // While this is set the setters reach the result holder, and SetEvaluated is ignored, so reads
    // made during the load do not start an evaluation.
    TZQBFlagScope loading(FLoading);
    TZQBRowValue::Load(Stream);
  }
  // A failed load leaves the value not evaluated, so the next read computes
  // it anew instead of showing a half-loaded result.
  FEvaluated = true;
  FRowValues->NoteResetWork();
  FBlobPositioned = false;
}

// A change in a referenced column arrives here through the loop in TZQBRowValue::SetModified. The
// result is dropped for either value of the argument, and before the base method, which may return
// early.
void TZQBComputedRowValue::SetModified(bool Value) {
  SetEvaluated(false);
  TZQBRowValue::SetModified(Value);
}

// The result belongs to the row being left, so it is dropped and the next read evaluates against
// the row's new contents.
void TZQBComputedRowValue::Reset() {
  SetEvaluated(false);
  TZQBRowValue::Reset();
}
