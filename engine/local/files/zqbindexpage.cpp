// Index pages and keys: the page header, the derived figures, key moves and
// the page operations (searches, insert, delete, split, merge, read-ahead).
// See zqbindexpage.h for the invariants and zqbindexfile.h for the bytes.
#include "engine/local/files/zqbindexpage.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbtype.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/values/zqbcolumns.h"
#include "engine/values/zqbdatatype.h"

namespace {

using namespace zqbindexbytes;

int32_t Sign(int32_t Value) { return Value < 0 ? -1 : (Value > 0 ? 1 : 0); }

}  // namespace

// ---- TZQBIndexKey --------------------------------------------------------------------

TZQBIndexKey::TZQBIndexKey(int32_t CharacterSetToUse, TZQBIndexDefinition* Owner)
    : TZQBKeyValues(CharacterSetToUse), FOwnerIndex(Owner) {
  FOwnsValues = true;
  const int32_t count = Owner->TextIndex() ? 1 : Owner->IndexColumnCount();
  SetCapacity(count);
  for (int32_t i = 0; i < count; ++i) Add(CreateValue(i));
  FKeyOffset = Owner->KeySize();
  const int32_t columns = std::max(Owner->IndexColumnCount(), 0);
  FColumnCollations.resize(size_t(columns));
  FColumnDescending.resize(size_t(columns));
  for (int32_t i = 0; i < columns; ++i) {
    TZQBIndexColumnDefinition* column = Owner->GetIndexColumn(i);
    FColumnCollations[size_t(i)] = column->Collation();
    FColumnDescending[size_t(i)] = column->Descending();
  }
}

TZQBIndexKey::~TZQBIndexKey() = default;

TZQBValue* TZQBIndexKey::CreateValue(int32_t Index) {
  int32_t offset = 0;
  if (!FOwnerIndex->TextIndex())
    for (int32_t i = 0; i < Index; ++i)
      offset += FOwnerIndex->GetIndexColumn(i)->SourceColumn()->Size() + 1;
  return new TZQBIndexKeyValue(this, Index, offset);
}

TZQBIndexKeyValue* TZQBIndexKey::KeyValue(int32_t Index) const {
  return static_cast<TZQBIndexKeyValue*>(FItems[static_cast<size_t>(Index)]);
}

void TZQBIndexKey::SetIndexPage(TZQBIndexPage* Value) {
  FIndexPage = Value;
  CalculateOffsets();
}

void TZQBIndexKey::SetIndexPageFirst(TZQBIndexPage* Value) {
  FIndexPage = Value;
  FKeyIndex = 0;
  FRowIndex = 0;
  CalculateOffsets();
}

void TZQBIndexKey::SetIndexPageAt(TZQBIndexPage* Value, int32_t KeyIndex) {
  FIndexPage = Value;
  FKeyIndex = Value != nullptr && KeyIndex >= 0 && KeyIndex < Value->KeyCount() ? KeyIndex : 0;
  FRowIndex = 0;
  CalculateOffsets();
}

void TZQBIndexKey::CalculateOffsets() {
  if (FIndexPage == nullptr) {
    FPageOffset = 0;
    FRowIDPageOffset = 0;
  } else {
    TZQBIndexPage& page = *FIndexPage;
    FPageOffset = page.GetHeaderSize() + FKeyIndex * page.KeyStreamSize();
    if (page.UniqueKeys() || page.KeyCount() == 0 || FKeyIndex > page.KeyCount())
      FRowIDPageOffset = 0;
    else
      FRowIDPageOffset = page.GetHeaderSize() + page.KeyCount() * page.KeyStreamSize() +
                         (page.KeyRowCount(FKeyIndex) + FRowIndex) * page.RowStreamSize();
  }
  for (int32_t i = 0; i < FCount; ++i) KeyValue(i)->Rebind();
}

int32_t TZQBIndexKey::Number() {
  if (FIndexPage == nullptr) return 0;
  TZQBMemoryStream& stream = *FIndexPage->BufferStream();
  const int32_t offset = FIndexPage->UniqueKeys() ? FPageOffset + FKeyOffset : FRowIDPageOffset + 4;
  if (offset + 4 > stream.Size() || (!FIndexPage->UniqueKeys() && FRowIDPageOffset == 0)) return 0;
  return LoadInteger(stream.Memory() + offset);
}

void TZQBIndexKey::SetNumber(int32_t Value) {
  if (FIndexPage == nullptr) return;
  TZQBMemoryStream& stream = *FIndexPage->BufferStream();
  const int32_t offset = FIndexPage->UniqueKeys() ? FPageOffset + FKeyOffset : FRowIDPageOffset + 4;
  if (offset + 4 > stream.Size() || (!FIndexPage->UniqueKeys() && FRowIDPageOffset == 0)) return;
  StoreInteger(stream.Memory() + offset, Value);
}

int32_t TZQBIndexKey::RowCount() {
  if (FIndexPage == nullptr || FIndexPage->UniqueKeys()) return 1;
  TZQBMemoryStream& stream = *FIndexPage->BufferStream();
  const int32_t offset = FPageOffset + FKeyOffset;
  if (offset + 2 > stream.Size()) return 0;
  return LoadWord(stream.Memory() + offset);
}

void TZQBIndexKey::SetRowCount(int32_t Value) {
  if (FIndexPage == nullptr || FIndexPage->UniqueKeys()) return;
  TZQBMemoryStream& stream = *FIndexPage->BufferStream();
  const int32_t offset = FPageOffset + FKeyOffset;
  if (offset + 2 > stream.Size()) return;
  StoreWord(stream.Memory() + offset, Value);
}

int32_t TZQBIndexKey::GetRowID() {
  if (FIndexPage == nullptr || FIndexPage->UniqueKeys() || FRowIDPageOffset == 0) return 0;
  TZQBMemoryStream& stream = *FIndexPage->BufferStream();
  if (FRowIDPageOffset + 4 > stream.Size()) return 0;
  return LoadInteger(stream.Memory() + FRowIDPageOffset);
}

void TZQBIndexKey::SetRowID(int32_t Value) {
  if (FIndexPage == nullptr || FIndexPage->UniqueKeys() || FRowIDPageOffset == 0) return;
  TZQBMemoryStream& stream = *FIndexPage->BufferStream();
  if (FRowIDPageOffset + 4 > stream.Size()) return;
  StoreInteger(stream.Memory() + FRowIDPageOffset, Value);
}

int32_t TZQBIndexKey::GetColumnCollation(int32_t Index) {
  if (Index < 0 || size_t(Index) >= FColumnCollations.size()) return 0;
  return FColumnCollations[size_t(Index)];
}

bool TZQBIndexKey::GetColumnDescending(int32_t Index) {
  if (Index < 0 || size_t(Index) >= FColumnDescending.size()) return false;
  return FColumnDescending[size_t(Index)];
}

void TZQBIndexKey::Clear() {
  if (FIndexPage == nullptr) return;
  TZQBMemoryStream& stream = *FIndexPage->BufferStream();
  if (FPageOffset + FKeyOffset <= stream.Size())
    std::memset(stream.Memory() + FPageOffset, 0, size_t(FKeyOffset));
  SetRowID(0);
}

void TZQBIndexKey::First() {
  FKeyIndex = 0;
  FRowIndex = 0;
  CalculateOffsets();
}

void TZQBIndexKey::Last() {
  if (FIndexPage == nullptr || FIndexPage->KeyCount() == 0) {
    First();
    return;
  }
  FKeyIndex = FIndexPage->KeyCount() - 1;
  FRowIndex = 0;
  // The key's last row (a unique key has one), the offsets computed once:
  // the row count is read at the key entry's offset.
  if (!FIndexPage->UniqueKeys()) {
    FPageOffset = FIndexPage->GetHeaderSize() + FKeyIndex * FIndexPage->KeyStreamSize();
    FRowIndex = std::max(RowCount() - 1, 0);
  }
  CalculateOffsets();
}

bool TZQBIndexKey::Next() {
  if (FIndexPage == nullptr) return false;
  if (!FIndexPage->UniqueKeys() && FRowIndex + 1 < RowCount()) {
    ++FRowIndex;
  } else if (FKeyIndex + 1 < FIndexPage->KeyCount()) {
    ++FKeyIndex;
    FRowIndex = 0;
  } else {
    return false;
  }
  CalculateOffsets();
  return true;
}

bool TZQBIndexKey::Prior() {
  if (FIndexPage == nullptr) return false;
  if (FRowIndex > 0) {
    --FRowIndex;
    CalculateOffsets();
    return true;
  }
  if (FKeyIndex <= 0) return false;
  // The previous key's last row, the offsets computed once (as Last).
  --FKeyIndex;
  if (!FIndexPage->UniqueKeys()) {
    FPageOffset = FIndexPage->GetHeaderSize() + FKeyIndex * FIndexPage->KeyStreamSize();
    FRowIndex = std::max(RowCount() - 1, 0);
  }
  CalculateOffsets();
  return true;
}

void TZQBIndexKey::MoveTo(int32_t NewKeyIndex) {
  FKeyIndex = NewKeyIndex;
  FRowIndex = 0;
  CalculateOffsets();
}

void TZQBIndexKey::MoveToRow(int32_t NewRowIndex) {
  FRowIndex = NewRowIndex;
  CalculateOffsets();
}

void TZQBIndexKey::FirstRow() { MoveToRow(0); }

void TZQBIndexKey::LastRow() {
  const int32_t rows = (FIndexPage == nullptr || FIndexPage->UniqueKeys()) ? 1 : RowCount();
  MoveToRow(std::max(rows - 1, 0));
}

void TZQBIndexKey::MoveToKey(TZQBIndexKey* KeyToUse) {
  FKeyIndex = KeyToUse->FKeyIndex;
  FRowIndex = KeyToUse->FRowIndex;
  FPageOffset = KeyToUse->FPageOffset;
  FRowIDPageOffset = KeyToUse->FRowIDPageOffset;
  if (FIndexPage != KeyToUse->FIndexPage) FIndexPage = KeyToUse->FIndexPage;
  for (int32_t i = 0; i < FCount; ++i) KeyValue(i)->Rebind();
}

bool TZQBIndexKey::OnLastEntry() {
  if (FIndexPage == nullptr || FIndexPage->KeyCount() == 0) return true;
  if (FKeyIndex < FIndexPage->KeyCount() - 1) return false;
  return FIndexPage->UniqueKeys() || FRowIndex >= RowCount() - 1;
}

int32_t TZQBIndexKey::SearchRow(int32_t SearchRowID) {
  if (FIndexPage == nullptr || FIndexPage->UniqueKeys()) return 0;
  const int32_t rows = RowCount();
  if (rows <= 0) return 1;
  int32_t low = 0;
  int32_t high = rows - 1;
  int32_t result = 1;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    MoveToRow(middle);
    const int32_t id = GetRowID();
    result = id < SearchRowID ? -1 : (id > SearchRowID ? 1 : 0);
    if (result == 0) break;
    if (result < 0)
      low = middle + 1;
    else
      high = middle - 1;
  }
  return result;
}

int32_t TZQBIndexKey::SearchRowForInsert(int32_t SearchRowID) {
  if (FIndexPage == nullptr || FIndexPage->UniqueKeys()) return 0;
  const int32_t result = SearchRow(SearchRowID);
  if (result == -1) MoveToRow(FRowIndex + 1);
  return result;
}

void TZQBIndexKey::IncRowCount(int32_t IncrementBy) { SetRowCount(RowCount() + IncrementBy); }

void TZQBIndexKey::DecRowCount(int32_t IncrementBy) {
  SetRowCount(std::max(RowCount() - IncrementBy, 0));
}

bool TZQBIndexKey::AnyNull(int32_t NumKeyValues) {
  const int32_t n = std::min(NumKeyValues, FCount);
  for (int32_t i = 0; i < n; ++i)
    if (KeyValue(i)->GetNull()) return true;
  return false;
}

bool TZQBIndexKey::AllNull(int32_t NumKeyValues) {
  const int32_t n = std::min(NumKeyValues, FCount);
  for (int32_t i = 0; i < n; ++i)
    if (!KeyValue(i)->GetNull()) return false;
  return true;
}

void TZQBIndexKey::SetNextBitmapValue(TZQBSparseBitmap* Bitmap) {
  const int32_t rows = (FIndexPage == nullptr || FIndexPage->UniqueKeys()) ? 1 : RowCount();
  for (;;) {
    const int32_t number = Number();
    if (number >= 1 && number <= Bitmap->BitCount()) Bitmap->SetBit(number);
    if (FRowIndex + 1 >= rows) break;
    MoveToRow(FRowIndex + 1);
  }
}

void TZQBIndexKey::SetPriorBitmapValue(TZQBSparseBitmap* Bitmap) {
  for (;;) {
    const int32_t number = Number();
    if (number >= 1 && number <= Bitmap->BitCount()) Bitmap->SetBit(number);
    if (FRowIndex <= 0) break;
    MoveToRow(FRowIndex - 1);
  }
}

int32_t TZQBIndexKey::CountKeyRows(bool Forward, int32_t MaxNumber) {
  if (FIndexPage == nullptr) return 0;
  if (FIndexPage->UniqueKeys() || FRowIDPageOffset == 0) {
    const int32_t number = Number();
    return number >= 1 && number <= MaxNumber ? 1 : 0;
  }
  const int32_t rows = RowCount();
  const int32_t stride = FIndexPage->RowStreamSize();
  TZQBMemoryStream& stream = *FIndexPage->BufferStream();
  const uint8_t* memory = stream.Memory();
  const int64_t size = stream.Size();
  int32_t count = 0;
  int32_t row = FRowIndex;
  int64_t offset = int64_t(FRowIDPageOffset) + 4;
  for (;;) {
    if (offset + 4 > size) break;
    const int32_t number = LoadInteger(memory + offset);
    if (number < 1) break;
    if (number <= MaxNumber) ++count;
    if (Forward ? row + 1 >= rows : row <= 0) break;
    row += Forward ? 1 : -1;
    offset += Forward ? stride : -stride;
  }
  if (row != FRowIndex) MoveToRow(row);
  return count;
}

// ---- TZQBIndexPage: figures ----------------------------------------------------------

TZQBIndexPage::TZQBIndexPage(TZQBIndexManager* Owner, bool ZeroFilled)
    : TZQBTableFileBuffer(Owner, StreamCapacity(Owner), ZeroFilled), FIndexManager(Owner) {
  FOwnerIndex = Owner->ActiveIndex();
  CalculateSizes();
  GrowKeyRowCounts(1);
  FKeyRowCounts[0] = 0;
}

int32_t TZQBIndexPage::KeyStreamSizeOf(TZQBIndexDefinition* Index) {
  const bool unique = Index == nullptr || Index->UniqueKeys();
  return (Index == nullptr ? 0 : Index->KeySize()) + (unique ? 4 : 2);
}

int32_t TZQBIndexPage::RowStreamSizeOf(TZQBIndexDefinition* Index) {
  return Index == nullptr || Index->UniqueKeys() ? 0 : ZQBIndexRowStreamSize;
}

int32_t TZQBIndexPage::StreamCapacity(TZQBIndexManager* Owner) {
  TZQBIndexDefinition* index = Owner->ActiveIndex();
  return Owner->BufferSize() + 2 * (KeyStreamSizeOf(index) + RowStreamSizeOf(index));
}

TZQBIndexPage::~TZQBIndexPage() = default;

void TZQBIndexPage::CalculateSizes() {
  FUniqueKeys = FOwnerIndex == nullptr || FOwnerIndex->UniqueKeys();
  FTextIndex = FOwnerIndex != nullptr && FOwnerIndex->TextIndex();
  FHeaderSize =
      FPageType >= ZQBIndexExternalPage ? ZQBIndexExternalHeaderSize : ZQBIndexInternalHeaderSize;
  FKeyStreamSize = KeyStreamSizeOf(FOwnerIndex);
  FRowStreamSize = RowStreamSizeOf(FOwnerIndex);
}

int32_t TZQBIndexPage::PageSize() const { return FIndexManager->BufferSize(); }

int32_t TZQBIndexPage::MaxKeyCount() const {
  return (PageSize() - FHeaderSize) / std::max(FKeyStreamSize + FRowStreamSize, 1);
}

void TZQBIndexPage::SetPageType(int32_t Value) {
  if (FPageType == Value) return;
  FPageType = Value;
  CalculateSizes();
  FTotalPageSize = FHeaderSize + FKeyCount * FKeyStreamSize + FRowCount * FRowStreamSize;
  FModified = true;
}

void TZQBIndexPage::SetPriorNumber(int32_t Value) {
  if (FPriorNumber == Value) return;
  FPriorNumber = Value;
  FModified = true;
}

void TZQBIndexPage::GrowKeyRowCounts(int32_t Needed) {
  if (Needed <= FKeyRowCountsCapacity) return;
  FKeyRowCountsCapacity = RoundUpToMultiple(Needed, 64);
  FKeyRowCounts.resize(size_t(FKeyRowCountsCapacity), 0);
}

void TZQBIndexPage::SetKeyCount(int32_t Value) {
  if (!FUniqueKeys) GrowKeyRowCounts(Value + 1);
  if (FKeyCount == Value) return;
  FKeyCount = Value;
  FModified = true;
}

void TZQBIndexPage::EnsureStreamSize(int32_t Size) {
  if (FBufferStream->Size() < Size) FBufferStream->SetSize(Size);
}

int32_t TZQBIndexPage::StoredRowCount(int32_t Index) const {
  const int32_t offset = KeyEntryOffset(Index) + FKeyStreamSize - 2;
  if (offset + 2 > FBufferStream->Size()) return 0;
  return LoadWord(FBufferStream->Memory() + offset);
}

void TZQBIndexPage::WriteStoredRowCount(int32_t Index, int32_t Value) {
  const int32_t offset = KeyEntryOffset(Index) + FKeyStreamSize - 2;
  if (offset + 2 > FBufferStream->Size()) return;
  StoreWord(FBufferStream->Memory() + offset, Value);
}

void TZQBIndexPage::CalculateFigures() {
  if (FUniqueKeys) {
    FRowCount = FKeyCount;
  } else {
    GrowKeyRowCounts(FKeyCount + 1);
    int32_t rows = 0;
    for (int32_t i = 0; i < FKeyCount; ++i) {
      FKeyRowCounts[size_t(i)] = rows;
      rows += StoredRowCount(i);
    }
    FKeyRowCounts[size_t(FKeyCount)] = rows;
    FRowCount = rows;
  }
  FTotalPageSize = FHeaderSize + FKeyCount * FKeyStreamSize + FRowCount * FRowStreamSize;
}

bool TZQBIndexPage::CheckInvariants() const {
  if (FTotalPageSize != FHeaderSize + FKeyCount * FKeyStreamSize + FRowCount * FRowStreamSize ||
      FTotalPageSize > FBufferStream->Size())
    return false;
  if (FUniqueKeys) return FRowCount == FKeyCount;
  int32_t rows = 0;
  for (int32_t i = 0; i < FKeyCount; ++i) {
    if (FKeyRowCounts[size_t(i)] != rows) return false;
    const int32_t count = StoredRowCount(i);
    if (count < 1) return false;
    rows += count;
  }
  return FKeyRowCounts[size_t(FKeyCount)] == rows && rows == FRowCount;
}

std::u16string TZQBIndexPage::InvalidText() {
  return FormatMessageText(ZQBIndexInvalidPageText,
                           {FIndexManager->BufferName(), IntToString(FNumber),
                            IntToString(FLoadedType), IntToString(FLoadedKeyCount)});
}

// ---- TZQBIndexPage: buffer overrides ---------------------------------------------------

int32_t TZQBIndexPage::GetHeaderSize() { return FHeaderSize; }

void TZQBIndexPage::Save(TZQBMemoryStream& Stream) {
  if (FZeroTailWhenSaved) {
    // The page's first save: its bytes past the entries are zero in the
    // file, as those of a page made zero-filled.
    FZeroTailWhenSaved = false;
    const int32_t size = FBufferStream->Size();
    const int32_t used = std::clamp(FTotalPageSize, 0, size);
    if (size > used) std::memset(FBufferStream->Memory() + used, 0, size_t(size - used));
  }
  TZQBTableFileBuffer::Save(Stream);
  Stream.WriteByte(uint8_t(FPageType));
  if (FPageType >= ZQBIndexExternalPage) Stream.WriteInteger(FPriorNumber);
  Stream.WriteWord(uint16_t(FKeyCount));
}

void TZQBIndexPage::Load(TZQBMemoryStream& Stream) {
  TZQBTableFileBuffer::Load(Stream);
  FValid = true;
  const int32_t type = Stream.ReadByte();
  FLoadedType = type;
  FPageType = type <= ZQBIndexRootExternalPage ? type : ZQBIndexRootExternalPage;
  CalculateSizes();
  FPriorNumber = FPageType >= ZQBIndexExternalPage ? Stream.ReadInteger() : 0;
  FKeyCount = Stream.ReadWord();
  FLoadedKeyCount = FKeyCount;
  // A header that cannot describe a page of this index leaves the page
  // without entries, so nothing beyond the page is ever read.
  const int32_t limit = std::min(PageSize(), FBufferStream->Size());
  const int64_t minimum =
      int64_t(FHeaderSize) + int64_t(FKeyCount) * (FKeyStreamSize + FRowStreamSize);
  if (type > ZQBIndexRootExternalPage || minimum > limit) {
    FValid = false;
    FKeyCount = 0;
  }
  CalculateFigures();
  bool valid = FValid && FTotalPageSize <= limit;
  // Every key of a non-unique index has at least one row.
  for (int32_t i = 0; valid && !FUniqueKeys && i < FKeyCount; ++i)
    if (StoredRowCount(i) < 1) valid = false;
  if (FValid && !valid) {
    FValid = false;
    FKeyCount = 0;
    CalculateFigures();
  }
  FModified = false;
}

void TZQBIndexPage::Initialize() {
  TZQBTableFileBuffer::Initialize();
  FOwnerIndex = FIndexManager->ActiveIndex();
  FPageType = ZQBIndexRootExternalPage;
  CalculateSizes();
  FPriorNumber = 0;
  FKeyCount = 0;
  FRowCount = 0;
  GrowKeyRowCounts(1);
  FKeyRowCounts[0] = 0;
  FTotalPageSize = FHeaderSize;
  FValid = true;
}

void TZQBIndexPage::Assign(TZQBTableFileBuffer* FromBuffer) { AssignFrom(FromBuffer, 0); }

void TZQBIndexPage::AssignFrom(TZQBTableFileBuffer* FromBuffer, int32_t Offset) {
  auto* from = static_cast<TZQBIndexPage*>(FromBuffer);
  EnsureStreamSize(from->FBufferStream->Size());
  // The buffer's fields and the bytes in use (header and entries): nothing
  // is read past TotalPageSize, and a navigator copies its leaf this way on
  // every move to another page. The header bytes are the fields' (Save
  // writes them), so a part from an entry's offset on is all a change
  // there touched.
  FModified = from->FModified;
  FNumber = from->FNumber;
  FNextNumber = from->FNextNumber;
  // Bytes of either page past its entries may be unzeroed.
  FZeroTailWhenSaved = FZeroTailWhenSaved || from->FZeroTailWhenSaved;
  const int32_t used = std::clamp(from->FTotalPageSize, 0, from->FBufferStream->Size());
  const int32_t start = std::clamp(Offset, 0, used);
  if (used > start)
    std::memcpy(FBufferStream->Memory() + start, from->FBufferStream->Memory() + start,
                size_t(used - start));
  FLoadFlag = true;
  FOwnerIndex = from->FOwnerIndex;
  FUniqueKeys = from->FUniqueKeys;
  FTextIndex = from->FTextIndex;
  FPageType = from->FPageType;
  FHeaderSize = from->FHeaderSize;
  FKeyStreamSize = from->FKeyStreamSize;
  FRowStreamSize = from->FRowStreamSize;
  FPriorNumber = from->FPriorNumber;
  FKeyCount = from->FKeyCount;
  FRowCount = from->FRowCount;
  FTotalPageSize = from->FTotalPageSize;
  FValid = from->FValid;
  FLoadedType = from->FLoadedType;
  FLoadedKeyCount = from->FLoadedKeyCount;
  if (!FUniqueKeys) {
    GrowKeyRowCounts(FKeyCount + 1);
    std::copy(from->FKeyRowCounts.begin(), from->FKeyRowCounts.begin() + (FKeyCount + 1),
              FKeyRowCounts.begin());
  }
}

int32_t TZQBIndexPage::AssignedByteCount(TZQBTableFileBuffer* FromBuffer) {
  auto* from = static_cast<TZQBIndexPage*>(FromBuffer);
  return std::clamp(from->FTotalPageSize, 0, from->FBufferStream->Size());
}

bool TZQBIndexPage::Compare(TZQBTableFileBuffer* BufferToCompare) {
  auto* other = static_cast<TZQBIndexPage*>(BufferToCompare);
  return TZQBTableFileBuffer::Compare(BufferToCompare) && FPageType == other->FPageType &&
         FPriorNumber == other->FPriorNumber && FKeyCount == other->FKeyCount &&
         FRowCount == other->FRowCount;
}

// ---- TZQBIndexPage: page operations ------------------------------------------------------

bool TZQBIndexPage::HasRoomFor(TZQBIndexPage* Page) {
  return PageSize() - FTotalPageSize >= Page->FTotalPageSize;
}

int32_t TZQBIndexPage::GetSequencePosition(TZQBIndexKey* Key) {
  if (FUniqueKeys) return Key->KeyIndex();
  return KeyRowCount(Key->KeyIndex()) + Key->RowIndex();
}

namespace {

// The manager's corrupt error; should an override return, the error still
// leaves.
[[noreturn]] void RaiseCorrupt(TZQBIndexManager& Manager, const std::u16string& Detail) {
  Manager.RaiseCorruptError(Detail);
  throw EZQBException(ZQBTableFileCorruptErrorCode, Detail);
}

}  // namespace

void TZQBIndexPage::RaiseEmptyError() {
  RaiseCorrupt(*FIndexManager,
               FormatMessageText(ZQBIndexPageEmptyText, {FIndexManager->BufferName()}));
}

void TZQBIndexPage::RaiseDuplicateError() {
  RaiseCorrupt(*FIndexManager, FormatMessageText(ZQBIndexDuplicateKeysText,
                                                 {FOwnerIndex == nullptr ? std::u16string()
                                                                         : FOwnerIndex->Name()}));
}

void TZQBIndexPage::CheckKeys() {
  if (FKeyCount == 0) RaiseEmptyError();
}

void TZQBIndexPage::OpenSpace(int32_t Offset, int32_t Count, int32_t UsedSize) {
  if (Count <= 0 || UsedSize <= Offset) return;
  uint8_t* memory = FBufferStream->Memory();
  std::memmove(memory + Offset + Count, memory + Offset, size_t(UsedSize - Offset));
}

void TZQBIndexPage::CloseSpace(int32_t Offset, int32_t Count, int32_t UsedSize) {
  if (Count <= 0 || UsedSize <= Offset + Count) return;
  uint8_t* memory = FBufferStream->Memory();
  std::memmove(memory + Offset, memory + Offset + Count, size_t(UsedSize - Offset - Count));
}

namespace {

// The search values of a binary search, prepared once so that every probe
// reads the key entry's bytes in the page instead of binding the key's
// values to it, and compares them as TZQBKeyValues::Compare compares the
// values (column by column, NULL first, a descending column negated):
// - a column of fixed width (TZQBSlotComparator's types, the search value
//   of the same type) compares its slot with the search value written once
//   as a slot (presence byte, then the little-endian data);
// - a text column (ANSI or UTF-16, the search value of the same type and
//   character set) compares its stored units, found as the key value finds
//   them, with the search value's text under the column's collation, as
//   TZQBValue::Compare does.
// Any other column (large objects, bytes, other types) leaves the search
// to the values.
class TPreparedSearch {
 public:
  static constexpr int32_t kMaxColumns = 8;

  bool Prepare(TZQBIndexKey* Key, TZQBValues* SearchValues, int32_t PartialLength,
               bool CaseInsensitive, int32_t KeyStreamSize) {
    FCount = std::min(Key->Count(), SearchValues->Count());
    if (FCount <= 0 || FCount > kMaxColumns) return false;
    const int32_t otherCount = SearchValues->Count();
    for (int32_t i = 0; i < FCount; ++i) {
      TZQBValue* a = Key->Items(i);
      TZQBValue* b = SearchValues->Items(i);
      if (a == nullptr || b == nullptr) return false;
      TColumn& column = FColumns[i];
      column.Offset = static_cast<TZQBIndexKeyValue*>(a)->KeyOffset();
      column.Descending = Key->GetColumnDescending(i);
      if (column.Offset < 0) return false;
      if (a->DataType() == ZQB_DT_CHAR) {
        if (!PrepareText(column, static_cast<TZQBIndexKeyValue*>(a), b, KeyStreamSize)) return false;
        column.Collation = uint32_t(Key->GetColumnCollation(i));
        column.PartialLength = i + 1 == otherCount ? PartialLength : 0;
        column.CaseInsensitive = CaseInsensitive;
        continue;
      }
      column.Text = false;
      column.Float = a->DataType() == ZQB_DT_FLOAT;
      column.Comparator.Prepare(*a, *b);
      if (!column.Comparator.Covered()) return false;
      if (column.Offset + 1 + column.Comparator.Width() > KeyStreamSize) return false;
      if (!WriteImage(b, column.Comparator.Width(), column.Image)) return false;
    }
    return true;
  }

  // The comparison of the key entry at Offset of the page's memory (Size
  // bytes) with the search values.
  int32_t Compare(const uint8_t* Memory, int32_t Size, int32_t Offset) {
    for (int32_t i = 0; i < FCount; ++i) {
      TColumn& column = FColumns[i];
      const int32_t r = column.Text ? CompareText(column, Memory, Size, Offset + column.Offset)
                                    : column.Comparator.Compare(Memory + Offset + column.Offset,
                                                                column.Image);
      if (r != 0) return column.Descending ? -r : r;
    }
    return 0;
  }

  // A search of one column of 32-bit (Width 4) or 64-bit (Width 8) signed
  // numbers by a value that is not NULL: the width, and the column's
  // offset in the key entry, its direction and the search value; 0 for
  // every other search. Its probes compare the slot's number alone.
  int32_t SingleNumber(int32_t& Offset, bool& Descending, int64_t& Value) const {
    if (FCount != 1) return 0;
    const TColumn& column = FColumns[0];
    if (column.Text || column.Float || column.Image[0] == 0) return 0;
    const int32_t width = column.Comparator.Width();
    if (width != 4 && width != 8) return 0;
    Offset = column.Offset;
    Descending = column.Descending;
    Value = width == 4 ? LoadLE<int32_t>(column.Image + 1) : LoadLE<int64_t>(column.Image + 1);
    return width;
  }

  // A little-endian number as StoreLE writes it and a page holds it.
  template <typename T>
  static T LoadLE(const uint8_t* P) {
    T value;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&value, P, sizeof(T));
    } else {
      uint64_t bits = 0;
      for (size_t k = 0; k < sizeof(T); ++k) bits |= uint64_t(P[k]) << (8 * k);
      value = T(bits);
    }
    return value;
  }

 private:
  // Prepare sets every field a column's comparison reads (the fixed-width
  // ones or the text ones): a search prepares its columns only, not all of
  // kMaxColumns at every probe of every page.
  struct TColumn {
    int32_t Offset;
    bool Descending;
    bool Text;
    // Fixed width.
    TZQBSlotComparator Comparator;
    bool Float;
    uint8_t Image[9];
    // Text.
    uint32_t Collation;
    int32_t PartialLength;
    bool CaseInsensitive;
    int32_t Unit;
    bool Variable;
    int32_t Length;
    bool SearchNull;
    // The search value's ANSI text, read in place: nothing changes the
    // search values during the search. Its UTF-16 text is copied (a value
    // bound to a page need not be aligned) into the search's FWide, at
    // SearchWideStart. A column holds no string of its own, so that
    // preparing a search builds nothing per column.
    const char* SearchAnsi;
    int32_t SearchAnsiLength;
    size_t SearchWideStart;
    int32_t SearchWideLength;
  };

  bool PrepareText(TColumn& Column, TZQBIndexKeyValue* A, TZQBValue* B, int32_t KeyStreamSize) {
    if (B->DataType() != ZQB_DT_CHAR || A->CharacterSet() != B->CharacterSet()) return false;
    if (A->CharacterSet() != 0 && A->CharacterSet() != 1) return false;
    Column.Text = true;
    Column.Unit = A->CharacterSet() == 1 ? 2 : 1;
    Column.Variable = A->SubType() == ZQB_ST_VARIABLE;
    Column.Length = std::max(A->ColumnLength(), 0);
    if (Column.Offset + 1 > KeyStreamSize) return false;
    Column.SearchNull = B->GetNull();
    if (Column.SearchNull) return true;
    int32_t length = 0;
    if (Column.Unit == 1) {
      const char* p = B->GetAnsiStringBuffer(length);
      const bool empty = p == nullptr || length <= 0;
      Column.SearchAnsi = empty ? "" : p;
      Column.SearchAnsiLength = empty ? 0 : length;
    } else {
      const char16_t* p = B->GetUnicodeStringBuffer(length);
      Column.SearchWideStart = FWide.size();
      Column.SearchWideLength = 0;
      if (p != nullptr && length > 0) {
        FWide.resize(Column.SearchWideStart + size_t(length));
        std::memcpy(FWide.data() + Column.SearchWideStart, p, size_t(length) * 2);
        Column.SearchWideLength = length;
      }
    }
    return true;
  }

  // The stored text of the slot at Slot, counted as the key value counts
  // it (never past the buffer), against the search text.
  int32_t CompareText(TColumn& Column, const uint8_t* Memory, int32_t Size, int32_t Slot) {
    const bool present = Memory[Slot] != 0;
    if (!present || Column.SearchNull)
      return present == !Column.SearchNull ? 0 : (present ? 1 : -1);
    int32_t dataOffset;
    int32_t count;
    if (Column.Variable) {
      dataOffset = Slot + 3;
      count = Slot + 3 <= Size ? std::min<int32_t>(LoadWord(Memory + Slot + 1), Column.Length) : 0;
    } else {
      dataOffset = Slot + 1;
      count = Column.Length;
    }
    const int32_t available = std::max(Size - dataOffset, 0) / Column.Unit;
    count = std::max(std::min(count, available), 0);
    if (Column.Unit == 1)
      return CompareCollatedAnsiBuffers(Column.Collation,
                                        reinterpret_cast<const char*>(Memory + dataOffset), count,
                                        Column.SearchAnsi, Column.SearchAnsiLength,
                                        Column.PartialLength, Column.CaseInsensitive);
    FUnits.resize(size_t(count));
    if (count > 0) std::memcpy(FUnits.data(), Memory + dataOffset, size_t(count) * 2);
    return CompareCollatedBuffers(Column.Collation, FUnits.data(), count,
                                  FWide.data() + Column.SearchWideStart, Column.SearchWideLength,
                                  Column.PartialLength, Column.CaseInsensitive);
  }

  static void StoreLE(uint8_t* P, uint64_t Value, int32_t Width) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(P, &Value, size_t(std::clamp(Width, 0, 8)));
    } else {
      for (int32_t k = 0; k < Width; ++k) P[k] = uint8_t(Value >> (8 * k));
    }
  }

  // The value's slot as a row holds it; false for a type without one.
  static bool WriteImage(TZQBValue* Value, int32_t Width, uint8_t* Image) {
    std::memset(Image, 0, 9);
    if (Value->GetNull()) return true;
    Image[0] = 1;
    uint64_t bits = 0;
    switch (Value->DataType()) {
      case ZQB_DT_BOOLEAN:
        bits = Value->GetBoolean() ? 1 : 0;
        break;
      case ZQB_DT_SMALLINT:
        bits = uint64_t(int64_t(Value->GetSmallInt()));
        break;
      case ZQB_DT_INTEGER:
      case ZQB_DT_DATE:
      case ZQB_DT_TIME:
      case ZQB_DT_YEARMONTH_INTERVAL:
        bits = uint64_t(int64_t(Value->GetInteger()));
        break;
      case ZQB_DT_BIGINT:
      case ZQB_DT_TIMESTAMP:
      case ZQB_DT_DAYTIME_INTERVAL:
        bits = uint64_t(Value->GetLargeInt());
        break;
      case ZQB_DT_DECIMAL:
        bits = uint64_t(Value->GetCurrency());
        break;
      case ZQB_DT_FLOAT: {
        const double d = Value->GetDouble();
        std::memcpy(&bits, &d, sizeof(bits));
        break;
      }
      default:
        return false;
    }
    StoreLE(Image + 1, bits, Width);
    return true;
  }

  int32_t FCount = 0;
  TColumn FColumns[kMaxColumns];
  // The UTF-16 search texts of the text columns, one after the other.
  std::u16string FWide;
  // The probed entry's UTF-16 units, aligned (every text column in turn).
  std::u16string FUnits;
};

}  // namespace

namespace {

constexpr int32_t kCacheLine = 64;

// Asks the processor for the lines of the Count key entries of Stride bytes
// at Start that a binary search over them probes first (the middle, then
// the quarters and so on, four levels deep), and with AllEntries then for
// every line of the entries. The probes of a page that is not in the
// processor's caches then wait for memory about once instead of once each;
// a leaf's entries are read whole after its search anyway (the navigator
// copies the leaf, an insertion moves the entries behind the new one).
void PrefetchKeyEntries(const uint8_t* Memory, int32_t Start, int32_t Count, int32_t Stride,
                        bool AllEntries) {
  if (Count <= 0 || Stride <= 0) return;
  // The k-th of 2^(depth+1) parts by a shift: a division per probe line
  // cost more than the probes it prepares.
  for (int32_t depth = 0; depth < 4; ++depth) {
    const int32_t parts = 2 << depth;
    for (int32_t k = 1; k < parts; k += 2)
      __builtin_prefetch(Memory + Start + ((int64_t(Count) * k) >> (depth + 1)) * Stride);
  }
  if (!AllEntries) return;
  const int32_t end = Start + Count * Stride;
  for (int32_t offset = Start; offset < end; offset += kCacheLine)
    __builtin_prefetch(Memory + offset);
  __builtin_prefetch(Memory + end - 1);
}

// Binary search over Count keys for the first one not smaller
// (FirstGreater: greater) than the values; Compare(Index) is the sign of the
// comparison of key Index with them. Low ends on the first such key (Count
// if none), RLow and RHigh with the results of the last probes that moved
// the low and the high end.
template <typename TCompare>
inline void BisectKeys(int32_t Count, bool FirstGreater, int32_t& Low, int32_t& RLow,
                       int32_t& RHigh, TCompare&& Compare) {
  int32_t high = Count - 1;
  while (Low <= high) {
    const int32_t middle = (Low + high) / 2;
    const int32_t r = Compare(middle);
    if (r < 0 || (FirstGreater && r == 0)) {
      Low = middle + 1;
      RLow = r;
    } else {
      high = middle - 1;
      RHigh = r;
    }
  }
}

}  // namespace

bool TZQBIndexPage::BinarySearchPrepared(TZQBValues* SearchValues, int32_t PartialLength,
                                         bool CaseInsensitive, bool FirstGreater,
                                         TZQBIndexKey* Key, int32_t& Result) {
  int32_t index = 0;
  if (!BinarySearchPreparedAt(SearchValues, PartialLength, CaseInsensitive, FirstGreater, Key,
                              index, Result))
    return false;
  Key->MoveTo(index);
  return true;
}

bool TZQBIndexPage::SearchUniquePrepared(TZQBValues* SearchValues, bool CaseInsensitive,
                                         TZQBIndexKey* Key, int32_t& Result,
                                         const TNumberSearch* Number) {
  int32_t index = 0;
  if (!FUniqueKeys ||
      !BinarySearchPreparedAt(SearchValues, 0, CaseInsensitive, false, Key, index, Result, Number))
    return false;
  // A key of one row: before the values only when it is the last key (no
  // entry follows it on the page); a page with children goes down the
  // separator before the greater key (the first, when it is the first).
  if (Result > 0 && !IsLeaf() && index > 0) --index;
  Key->MoveTo(index);
  return true;
}

bool TZQBIndexPage::PrepareNumberSearch(TZQBIndexKey* Key, TZQBValues* SearchValues,
                                        TNumberSearch& Search) {
  // INTEGER and BIGINT keys only: the searches TPreparedSearch::SingleNumber
  // answers for them, read here without preparing a whole search. Every
  // other search is prepared by each page's search. The entry's size is
  // checked by each page's search too.
  Search = {};
  if (Key == nullptr || SearchValues == nullptr || SearchValues == Key ||
      std::min(Key->Count(), SearchValues->Count()) != 1)
    return false;
  TZQBValue* key = Key->Items(0);
  TZQBValue* value = SearchValues->Items(0);
  if (key == nullptr || value == nullptr || key->DataType() != value->DataType()) return false;
  const int32_t offset = static_cast<TZQBIndexKeyValue*>(key)->KeyOffset();
  if (offset < 0 || value->GetNull()) return false;
  if (key->DataType() == ZQB_DT_INTEGER) {
    Search.Width = 4;
    Search.Value = value->GetInteger();
  } else if (key->DataType() == ZQB_DT_BIGINT) {
    Search.Width = 8;
    Search.Value = value->GetLargeInt();
  } else {
    return false;
  }
  Search.Offset = offset;
  Search.Descending = Key->GetColumnDescending(0);
  return true;
}

bool TZQBIndexPage::BinarySearchPreparedAt(TZQBValues* SearchValues, int32_t PartialLength,
                                           bool CaseInsensitive, bool FirstGreater,
                                           TZQBIndexKey* Key, int32_t& KeyIndex,
                                           int32_t& Result, const TNumberSearch* Number) {
  // A key searched with its own values moves them with every probe.
  const int32_t size = FBufferStream->Size();
  if (FKeyCount <= 0 || SearchValues == Key || KeyEntryOffset(FKeyCount - 1) + FKeyStreamSize > size)
    return false;
  const uint8_t* memory = FBufferStream->Memory();
  int32_t low = 0;
  int32_t rLow = 0;
  int32_t rHigh = 0;
  // Compare: the sign of the comparison of the key entry at an offset with
  // the search values.
  auto run = [&](auto Compare) {
    BisectKeys(FKeyCount, FirstGreater, low, rLow, rHigh,
               [&](int32_t Middle) { return Compare(KeyEntryOffset(Middle)); });
  };
  // A key of one integer column compares the slot's number in place: a
  // stored NULL sorts first, a descending column the other way.
  auto runNumbers = [&](auto Zero, const TNumberSearch& Search) {
    using T = decltype(Zero);
    const T value = T(Search.Value);
    const bool descending = Search.Descending;
    const uint8_t* slots = memory + Search.Offset;
    run([&](int32_t EntryOffset) {
      const uint8_t* slot = slots + EntryOffset;
      const T stored = TPreparedSearch::LoadLE<T>(slot + 1);
      const int32_t r = slot[0] == 0 ? -1 : (stored < value ? -1 : int32_t(stored > value));
      return descending ? -r : r;
    });
  };
  auto runNumberSearch = [&](const TNumberSearch& Search) {
    if (Search.Width == 4)
      runNumbers(int32_t(0), Search);
    else
      runNumbers(int64_t(0), Search);
  };
  // A number search prepared for the descent: every page of the index
  // lays its entries out alike, so only the entry's size is checked here.
  if (Number != nullptr && (Number->Width == 4 || Number->Width == 8) && Number->Offset >= 0 &&
      Number->Offset + 1 + Number->Width <= FKeyStreamSize) {
    PrefetchKeyEntries(memory, KeyEntryOffset(0), FKeyCount, FKeyStreamSize, IsLeaf());
    runNumberSearch(*Number);
  } else {
    TPreparedSearch search;
    if (!search.Prepare(Key, SearchValues, PartialLength, CaseInsensitive, FKeyStreamSize))
      return false;
    PrefetchKeyEntries(memory, KeyEntryOffset(0), FKeyCount, FKeyStreamSize, IsLeaf());
    TNumberSearch prepared;
    prepared.Width = search.SingleNumber(prepared.Offset, prepared.Descending, prepared.Value);
    if (prepared.Width != 0)
      runNumberSearch(prepared);
    else
      run([&](int32_t EntryOffset) { return Sign(search.Compare(memory, size, EntryOffset)); });
  }
  // The last probe that moved high was at low; the one that moved low at
  // low - 1.
  if (low < FKeyCount) {
    KeyIndex = low;
    Result = rHigh;
  } else {
    KeyIndex = FKeyCount - 1;
    Result = rLow;
  }
  return true;
}

// Binary search for the first key not smaller (FirstGreater: greater) than
// the values. Key ends on that key with the result of its comparison, or on
// the last key with its result when there is none.
int32_t TZQBIndexPage::BinarySearch(TZQBValues* SearchValues, int32_t PartialLength,
                                    bool CaseInsensitive, bool FirstGreater, TZQBIndexKey* Key) {
  int32_t result = 0;
  if (BinarySearchPrepared(SearchValues, PartialLength, CaseInsensitive, FirstGreater, Key, result))
    return result;
  int32_t low = 0;
  int32_t rLow = 0;
  int32_t rHigh = 0;
  BisectKeys(FKeyCount, FirstGreater, low, rLow, rHigh, [&](int32_t Middle) {
    Key->MoveTo(Middle);
    return Sign(Key->Compare(SearchValues, PartialLength, CaseInsensitive));
  });
  if (FKeyCount <= 0) {
    Key->MoveTo(std::min(low, FKeyCount - 1));
    return Sign(Key->Compare(SearchValues, PartialLength, CaseInsensitive));
  }
  // The last probe that moved high was at low; the one that moved low at
  // low - 1: their results are known.
  if (low < FKeyCount) {
    Key->MoveTo(low);
    return rHigh;
  }
  Key->MoveTo(FKeyCount - 1);
  return rLow;
}

int32_t TZQBIndexPage::SequentialSearch(TZQBValues* SearchValues, int32_t PartialLength,
                                        bool CaseInsensitive, bool FirstGreater,
                                        TZQBIndexKey* Key) {
  int32_t r = -1;
  for (int32_t i = 0; i < FKeyCount; ++i) {
    Key->MoveTo(i);
    r = Sign(Key->Compare(SearchValues, PartialLength, CaseInsensitive));
    if (r > 0 || (!FirstGreater && r == 0)) break;
  }
  return r;
}

int32_t TZQBIndexPage::Search(TZQBValues* SearchValues, bool CaseInsensitive, TZQBIndexKey* Key,
                              const TNumberSearch* Number) {
  CheckKeys();
  int32_t r = 0;
  if (SearchUniquePrepared(SearchValues, CaseInsensitive, Key, r, Number)) return r;
  r = BinarySearch(SearchValues, 0, CaseInsensitive, false, Key);
  if (r < 0) {
    Key->LastRow();
    if (IsLeaf() && Key->Next()) r = Sign(Key->Compare(SearchValues, 0, CaseInsensitive));
  } else if (r > 0 && !IsLeaf()) {
    Key->Prior();
  }
  return r;
}

int32_t TZQBIndexPage::SearchPartial(TZQBValues* SearchValues, int32_t PartialLength,
                                     bool CaseInsensitive, bool UseSequentialSearch,
                                     TZQBIndexKey* Key) {
  CheckKeys();
  int32_t r = UseSequentialSearch
                  ? SequentialSearch(SearchValues, PartialLength, CaseInsensitive, false, Key)
                  : BinarySearch(SearchValues, PartialLength, CaseInsensitive, false, Key);
  if (r < 0) {
    Key->LastRow();
    if (IsLeaf() && Key->Next())
      r = Sign(Key->Compare(SearchValues, PartialLength, CaseInsensitive));
  } else if (!IsLeaf()) {
    Key->Prior();
  }
  return r;
}

int32_t TZQBIndexPage::SearchNext(TZQBValues* SearchValues, bool CaseInsensitive,
                                  TZQBIndexKey* Key) {
  CheckKeys();
  int32_t r = BinarySearch(SearchValues, 0, CaseInsensitive, true, Key);
  if (r <= 0) {
    Key->LastRow();
    if (IsLeaf() && Key->Next()) r = Sign(Key->Compare(SearchValues, 0, CaseInsensitive));
  } else if (!IsLeaf()) {
    Key->Prior();
  }
  return r;
}

int32_t TZQBIndexPage::SearchNextPartial(TZQBValues* SearchValues, int32_t PartialLength,
                                         bool CaseInsensitive, bool UseSequentialSearch,
                                         TZQBIndexKey* Key) {
  CheckKeys();
  int32_t r = UseSequentialSearch
                  ? SequentialSearch(SearchValues, PartialLength, CaseInsensitive, true, Key)
                  : BinarySearch(SearchValues, PartialLength, CaseInsensitive, true, Key);
  if (r <= 0) {
    Key->LastRow();
    if (IsLeaf() && Key->Next()) r = Sign(Key->Compare(SearchValues, 0, CaseInsensitive));
  } else if (!IsLeaf()) {
    Key->Prior();
  }
  return r;
}

int32_t TZQBIndexPage::SearchRangeStartKey(TZQBValues* SearchKeyValues, TZQBIndexKey* Key) {
  return SearchPartial(SearchKeyValues, 0, false, false, Key);
}

int32_t TZQBIndexPage::SearchRangeEndKey(TZQBValues* SearchKeyValues, TZQBIndexKey* Key) {
  CheckKeys();
  int32_t r = BinarySearch(SearchKeyValues, 0, false, true, Key);
  if (r <= 0)
    Key->LastRow();
  else if (Key->Prior())
    r = Sign(Key->Compare(SearchKeyValues, 0, false));
  return r;
}

int32_t TZQBIndexPage::SearchKey(TZQBKeyValues* SearchKeyValues, TZQBIndexKey* Key,
                                 const TNumberSearch* Number) {
  CheckKeys();
  int32_t r = 0;
  // A unique key's one row needs no search by its RowID.
  if (SearchUniquePrepared(SearchKeyValues, false, Key, r, Number)) return r;
  r = BinarySearch(SearchKeyValues, 0, false, false, Key);
  if (r < 0) {
    Key->LastRow();
    if (IsLeaf() && Key->Next()) r = Sign(Key->Compare(SearchKeyValues, 0, false));
  } else if (r == 0) {
    r = Key->SearchRow(SearchKeyValues->RowID());
    if (r < 0 && IsLeaf())
      Key->Next();
    else if (r > 0 && !IsLeaf())
      Key->Prior();
  } else if (!IsLeaf()) {
    Key->Prior();
  }
  return r;
}

int32_t TZQBIndexPage::SearchKeyForInsert(TZQBKeyValues* SearchKeyValues, TZQBIndexKey* Key) {
  if (FKeyCount == 0) {
    Key->First();
    return 1;
  }
  int32_t r = BinarySearch(SearchKeyValues, 0, false, false, Key);
  if (r < 0) {
    Key->MoveTo(FKeyCount);
  } else if (r == 0) {
    Key->SearchRowForInsert(SearchKeyValues->RowID());
  }
  return r;
}

int32_t TZQBIndexPage::SearchLast(TZQBIndexKey* Key) {
  CheckKeys();
  Key->MoveTo(FKeyCount - 1);
  return 0;
}

void TZQBIndexPage::InsertKey(TZQBKeyValues* NewValues, int32_t NewNumber, TZQBIndexKey* NewKey) {
  int32_t r;
  if (FKeyCount > 0) {
    r = SearchKeyForInsert(NewValues, NewKey);
  } else {
    NewKey->First();
    r = 1;
  }
  InsertAt(NewValues, NewNumber, NewKey, r);
}

void TZQBIndexPage::InsertKeyAfterSearch(TZQBKeyValues* NewValues, int32_t NewNumber,
                                         TZQBIndexKey* NewKey, int32_t SearchResult) {
  if (!FUniqueKeys || FKeyCount == 0 || NewKey->IndexPage() != this) {
    InsertKey(NewValues, NewNumber, NewKey);
    return;
  }
  // SearchKey leaves a unique key on the first entry not smaller than the
  // values, or on the last entry (-1) when all are smaller: the insertion
  // point is then past it, as SearchKeyForInsert puts it.
  // The key moves onto the new entry once, after the page has room for it.
  const int32_t r = SearchResult < 0 ? -1 : (SearchResult > 0 ? 1 : 0);
  InsertAt(NewValues, NewNumber, NewKey, r, r < 0 ? FKeyCount : -1);
}

void TZQBIndexPage::InsertKeyAfterInsertSearch(TZQBKeyValues* NewValues, int32_t NewNumber,
                                               TZQBIndexKey* NewKey, int32_t SearchResult) {
  if (FKeyCount == 0 || NewKey->IndexPage() != this) {
    InsertKey(NewValues, NewNumber, NewKey);
    return;
  }
  InsertAt(NewValues, NewNumber, NewKey, SearchResult < 0 ? -1 : (SearchResult > 0 ? 1 : 0));
}

void TZQBIndexPage::InsertAt(TZQBKeyValues* NewValues, int32_t NewNumber, TZQBIndexKey* NewKey,
                             int32_t r, int32_t KeyIndex) {
  // Every branch changes the page from key entry k on: the statement's
  // savepoint takes the entries from there, not the page.
  if (FUniqueKeys) {
    if (r == 0) RaiseDuplicateError();
    const int32_t k = KeyIndex >= 0 ? KeyIndex : NewKey->KeyIndex();
    FIndexManager->EnsureSavepointRecord(this, KeyEntryOffset(k));
    EnsureStreamSize(FTotalPageSize + FKeyStreamSize);
    OpenSpace(KeyEntryOffset(k), FKeyStreamSize, FTotalPageSize);
    SetKeyCount(FKeyCount + 1);
    ++FRowCount;
    FTotalPageSize += FKeyStreamSize;
    NewKey->MoveTo(k);
    NewKey->Clear();
    // A unique key entry holds no row ID: the values alone.
    NewKey->TZQBValues::Assign(NewValues);
    NewKey->SetNumber(NewNumber);
  } else if (r != 0) {
    const int32_t k = NewKey->KeyIndex();
    FIndexManager->EnsureSavepointRecord(this, KeyEntryOffset(k));
    const int32_t rowPosition = FKeyRowCounts[size_t(k)];
    EnsureStreamSize(FTotalPageSize + FKeyStreamSize + FRowStreamSize);
    OpenSpace(KeyEntryOffset(k), FKeyStreamSize, FTotalPageSize);
    const int32_t rowOffset =
        FHeaderSize + (FKeyCount + 1) * FKeyStreamSize + rowPosition * FRowStreamSize;
    OpenSpace(rowOffset, FRowStreamSize, FTotalPageSize + FKeyStreamSize);
    GrowKeyRowCounts(FKeyCount + 2);
    for (int32_t j = FKeyCount + 1; j > k; --j)
      FKeyRowCounts[size_t(j)] = FKeyRowCounts[size_t(j - 1)] + 1;
    FKeyRowCounts[size_t(k)] = rowPosition;
    SetKeyCount(FKeyCount + 1);
    ++FRowCount;
    FTotalPageSize += FKeyStreamSize + FRowStreamSize;
    NewKey->MoveTo(k);
    NewKey->Clear();
    // The row ID is set just below.
    NewKey->TZQBValues::Assign(NewValues);
    NewKey->SetRowID(NewValues->RowID());
    NewKey->SetNumber(NewNumber);
    NewKey->SetRowCount(1);
  } else {
    const int32_t k = NewKey->KeyIndex();
    const int32_t rowIndex = NewKey->RowIndex();
    const int32_t rows = NewKey->RowCount();
    if (rowIndex < rows &&
        (NewKey->GetRowID() == NewValues->RowID() || NewKey->Number() == NewNumber)) {
      if (FTextIndex) return;
      RaiseDuplicateError();
    }
    FIndexManager->EnsureSavepointRecord(this, KeyEntryOffset(k));
    const int32_t rowOffset = RowEntryOffset(FKeyRowCounts[size_t(k)] + rowIndex);
    EnsureStreamSize(FTotalPageSize + FRowStreamSize);
    OpenSpace(rowOffset, FRowStreamSize, FTotalPageSize);
    for (int32_t j = k + 1; j <= FKeyCount; ++j) ++FKeyRowCounts[size_t(j)];
    ++FRowCount;
    FTotalPageSize += FRowStreamSize;
    NewKey->MoveToRow(rowIndex);
    NewKey->SetRowID(NewValues->RowID());
    NewKey->SetNumber(NewNumber);
    NewKey->SetRowCount(rows + 1);
  }
  if (IsLeaf())
    FIndexManager->IncExternalKeys();
  else if (FPageType == ZQBIndexInternalPage)
    FIndexManager->IncInternalKeys();
  FModified = true;
  assert(CheckInvariants());
}

void TZQBIndexPage::DeleteKey(TZQBIndexKey* ExistingKey) {
  const int32_t k = ExistingKey->KeyIndex();
  if (k < 0 || k >= FKeyCount) return;
  // Every branch changes the page from key entry k on.
  FIndexManager->EnsureSavepointRecord(this, KeyEntryOffset(k));
  if (FUniqueKeys) {
    CloseSpace(KeyEntryOffset(k), FKeyStreamSize, FTotalPageSize);
    SetKeyCount(FKeyCount - 1);
    FTotalPageSize -= FKeyStreamSize;
  } else {
    const int32_t rowIndex = ExistingKey->RowIndex();
    const int32_t rows = ExistingKey->RowCount();
    if (rowIndex < 0 || rowIndex >= rows) return;
    const int32_t rowOffset = RowEntryOffset(FKeyRowCounts[size_t(k)] + rowIndex);
    // The row entry first (the deleted last entry of the page simply falls
    // outside TotalPageSize), then the key entry when it had one row.
    CloseSpace(rowOffset, FRowStreamSize, FTotalPageSize);
    FTotalPageSize -= FRowStreamSize;
    if (rows == 1) {
      CloseSpace(KeyEntryOffset(k), FKeyStreamSize, FTotalPageSize);
      FTotalPageSize -= FKeyStreamSize;
      for (int32_t j = k; j < FKeyCount; ++j)
        FKeyRowCounts[size_t(j)] = FKeyRowCounts[size_t(j + 1)] - 1;
      SetKeyCount(FKeyCount - 1);
    } else {
      ExistingKey->SetRowCount(rows - 1);
      for (int32_t j = k + 1; j <= FKeyCount; ++j) --FKeyRowCounts[size_t(j)];
    }
  }
  --FRowCount;
  if (IsLeaf())
    FIndexManager->DecExternalKeys();
  else if (FPageType == ZQBIndexInternalPage)
    FIndexManager->DecInternalKeys();
  FModified = true;
  ExistingKey->CalculateOffsets();
  assert(CheckInvariants());
}

bool TZQBIndexPage::ReplaceKey(TZQBIndexKey* ExistingKey, TZQBIndexKey* NewValues) {
  const int32_t k = ExistingKey->KeyIndex();
  if (k < 0 || k >= FKeyCount) return false;
  FIndexManager->EnsureSavepointRecord(this);
  if (FUniqueKeys) {
    // An entry of a page of the same index has the same key bytes: they are
    // copied as they are, the Number after them stays.
    TZQBIndexPage* from = NewValues->IndexPage();
    const int32_t size = ExistingKey->KeyOffset();
    if (from != nullptr && from->OwnerIndex() == OwnerIndex() && NewValues->KeyOffset() == size &&
        NewValues->PageOffset() + size <= from->BufferStream()->Size() &&
        ExistingKey->PageOffset() + size <= FBufferStream->Size()) {
      std::memmove(FBufferStream->Memory() + ExistingKey->PageOffset(),
                   from->BufferStream()->Memory() + NewValues->PageOffset(), size_t(size));
    } else {
      const int32_t number = ExistingKey->Number();
      ExistingKey->Clear();
      ExistingKey->Assign(NewValues);
      ExistingKey->SetNumber(number);
    }
  } else {
    const int32_t rowIndex = ExistingKey->RowIndex();
    if (rowIndex < 0 || rowIndex >= ExistingKey->RowCount()) return false;
    if (ExistingKey->Compare(NewValues, 0, false) != 0) return false;
    ExistingKey->SetRowID(NewValues->RowID());
  }
  FModified = true;
  assert(CheckInvariants());
  return true;
}

void TZQBIndexPage::Split(TZQBIndexPage* NewPage) {
  // Both pages whole (a page recorded from an entry on is completed).
  FIndexManager->EnsureSavepointRecord(this);
  FIndexManager->EnsureSavepointRecord(NewPage);
  const uint8_t* memory = FBufferStream->Memory();
  if (FUniqueKeys) {
    const int32_t kept = FKeyCount - FKeyCount / 2;
    const int32_t moved = FKeyCount - kept;
    NewPage->EnsureStreamSize(NewPage->FHeaderSize + moved * FKeyStreamSize);
    std::memcpy(NewPage->FBufferStream->Memory() + NewPage->FHeaderSize,
                memory + KeyEntryOffset(kept), size_t(moved * FKeyStreamSize));
    NewPage->SetKeyCount(moved);
    NewPage->CalculateFigures();
    NewPage->FModified = true;
    SetKeyCount(kept);
    CalculateFigures();
    FModified = true;
    return;
  }
  const int32_t pageSize = PageSize();
  int32_t s = FRowCount - FRowCount / 2;
  int32_t K = 0;
  int32_t R = 0;
  int32_t keptKeys = 0;
  // Each step moves the split point towards the half that does not fit; a
  // point that moves back and forth cannot be satisfied.
  int32_t lastStep = 0;
  for (int32_t attempts = 0;; ++attempts) {
    s = std::clamp(s, 1, std::max(FRowCount - 1, 1));
    K = 0;
    while (K + 1 < FKeyCount && FKeyRowCounts[size_t(K + 1)] <= s) ++K;
    R = s - FKeyRowCounts[size_t(K)];
    keptKeys = K + (R > 0 ? 1 : 0);
    const int32_t newSize =
        NewPage->FHeaderSize + (FKeyCount - K) * FKeyStreamSize + (FRowCount - s) * FRowStreamSize;
    const int32_t thisSize = FHeaderSize + keptKeys * FKeyStreamSize + s * FRowStreamSize;
    int32_t step = 0;
    if (newSize > pageSize)
      step = 1;
    else if (thisSize > pageSize)
      step = -1;
    if (step == 0) break;
    if ((lastStep != 0 && step != lastStep) || attempts > FRowCount || s + step < 1 ||
        s + step > FRowCount - 1)
      RaiseCorrupt(*FIndexManager,
                   FormatMessageText(u"Cannot split %s %s",
                                     {FIndexManager->BufferName(), IntToString(FNumber)}));
    lastStep = step;
    s += step;
  }
  const int32_t movedKeys = FKeyCount - K;
  const int32_t movedRows = FRowCount - s;
  const int32_t keyRows = StoredRowCount(K);
  const int32_t newRowArea = NewPage->FHeaderSize + movedKeys * FKeyStreamSize;
  NewPage->EnsureStreamSize(newRowArea + movedRows * FRowStreamSize);
  uint8_t* target = NewPage->FBufferStream->Memory();
  std::memcpy(target + NewPage->FHeaderSize, memory + KeyEntryOffset(K),
              size_t(movedKeys * FKeyStreamSize));
  std::memcpy(target + newRowArea, memory + RowEntryOffset(s), size_t(movedRows * FRowStreamSize));
  NewPage->SetKeyCount(movedKeys);
  StoreWord(target + NewPage->FHeaderSize + FKeyStreamSize - 2, keyRows - R);
  NewPage->CalculateFigures();
  NewPage->FModified = true;
  // This page: key K keeps R rows; its rows before s move down behind the
  // kept key entries.
  if (R > 0) WriteStoredRowCount(K, R);
  uint8_t* own = FBufferStream->Memory();
  std::memmove(own + FHeaderSize + keptKeys * FKeyStreamSize, own + RowEntryOffset(0),
               size_t(s * FRowStreamSize));
  SetKeyCount(keptKeys);
  CalculateFigures();
  FModified = true;
  assert(CheckInvariants() && NewPage->CheckInvariants());
}

void TZQBIndexPage::Merge(TZQBIndexPage* MergePage, int32_t MergeAdjustKeyCount) {
  FIndexManager->EnsureSavepointRecord(this);
  FIndexManager->EnsureSavepointRecord(MergePage);
  TZQBIndexPage& left = *MergePage;
  const uint8_t* memory = FBufferStream->Memory();
  if (FUniqueKeys) {
    left.EnsureStreamSize(left.FTotalPageSize + FKeyCount * FKeyStreamSize);
    std::memcpy(left.FBufferStream->Memory() + left.KeyEntryOffset(left.FKeyCount),
                memory + KeyEntryOffset(0), size_t(FKeyCount * FKeyStreamSize));
    left.SetKeyCount(left.FKeyCount + FKeyCount);
  } else {
    const int32_t adjust = std::clamp(MergeAdjustKeyCount, 0, FKeyCount);
    const int32_t keys = FKeyCount - adjust;
    left.EnsureStreamSize(left.FTotalPageSize + keys * FKeyStreamSize + FRowCount * FRowStreamSize);
    const int32_t keyEnd = left.KeyEntryOffset(left.FKeyCount);
    left.OpenSpace(keyEnd, keys * FKeyStreamSize, left.FTotalPageSize);
    uint8_t* target = left.FBufferStream->Memory();
    std::memcpy(target + keyEnd, memory + KeyEntryOffset(adjust), size_t(keys * FKeyStreamSize));
    const int32_t rowEnd = left.FTotalPageSize + keys * FKeyStreamSize;
    std::memcpy(target + rowEnd, memory + RowEntryOffset(0), size_t(FRowCount * FRowStreamSize));
    left.SetKeyCount(left.FKeyCount + keys);
  }
  left.CalculateFigures();
  left.FModified = true;
  SetKeyCount(0);
  CalculateFigures();
  FModified = true;
  assert(left.CheckInvariants());
}

int32_t TZQBIndexPage::GetReadAhead(TZQBIndexKey* Key, int32_t Direction, int32_t MaxReadAhead) {
  CheckKeys();
  const int32_t first = Key->Number();
  int32_t count = 1;
  while (count < MaxReadAhead) {
    const bool moved = Direction == 1 ? Key->Next() : Key->Prior();
    // Every key to the page's end names the next row: the rows of the next
    // page most likely go on in the same order, and the read takes them too
    // (the file manager ends the run at the last row). The page's last key
    // alone shows no run: reading a whole run of rows stored after it would
    // mostly push rows still wanted out of the cache.
    if (!moved) return count > 1 ? MaxReadAhead : count;
    const int64_t expected = Direction == 1 ? int64_t(first) + count : int64_t(first) - count;
    if (Key->Number() != expected) break;
    ++count;
  }
  return count;
}
