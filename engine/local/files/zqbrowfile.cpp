// Row file: row buffers, the row-file header, the free list, counters and
// one-byte row locks. See zqbrowfile.h and README, Row file.
#include "engine/local/files/zqbrowfile.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <typeinfo>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZQB_ROWFILE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZQB_ROWFILE_ASAN 1
#endif
#ifdef ZQB_ROWFILE_ASAN
#include <sanitizer/asan_interface.h>
#define ZQB_ASAN_POISON(Address, Size) ASAN_POISON_MEMORY_REGION(Address, Size)
#define ZQB_ASAN_UNPOISON(Address, Size) ASAN_UNPOISON_MEMORY_REGION(Address, Size)
#else
#define ZQB_ASAN_POISON(Address, Size) ((void)(Address), (void)(Size))
#define ZQB_ASAN_UNPOISON(Address, Size) ((void)(Address), (void)(Size))
#endif

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbmath.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbfilemgr.h"
#include "engine/values/zqbcolumns.h"
#include "engine/values/zqbdatetime.h"
#include "engine/values/zqbrow.h"
#include "engine/values/zqbvalue.h"

// ---- Room for row objects ------------------------------------------------------------

namespace {

// The word before a row object: its chunk, nullptr for a row allocated on
// its own. The rooms keep the row object's own alignment (a word), not the
// allocator's: a transaction keeps one room per new row.
constexpr std::size_t kRowAlignment = std::max(alignof(TZQBRowsetRow), sizeof(void*));
constexpr std::size_t kRowPrefix = sizeof(void*);
static_assert(kRowPrefix % kRowAlignment == 0 && alignof(std::max_align_t) % kRowAlignment == 0);
constexpr std::size_t RoundToAlignment(std::size_t Size) {
  return (Size + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}
// The object's part of a room; the row's bytes follow it.
constexpr std::size_t kRowObjectRoom = RoundToAlignment(sizeof(TZQBRowsetRow));
// About 16 KiB at most a chunk, the first of a file two rows (a small
// table needs no more), each further one twice as many.
constexpr std::size_t kChunkBytes = 16384;

void*& PrefixOf(void* Memory) {
  return *reinterpret_cast<void**>(static_cast<unsigned char*>(Memory) - kRowPrefix);
}

}  // namespace

struct TZQBRowsetRowChunks::TChunk {
  int32_t Rows = 0;     // rooms in the chunk
  int32_t Live = 0;     // rows made in it and not yet gone
  bool Taking = true;   // rows are still made in it
  std::size_t RoomSize = 0;  // the prefix, the object and the row's bytes
  alignas(std::max_align_t) unsigned char Room[1];

  void FreeWhenDone() {
    if (Live == 0 && !Taking) std::free(this);
  }
};

TZQBRowsetRowChunks::~TZQBRowsetRowChunks() {
  if (FChunk == nullptr) return;
  FChunk->Taking = false;
  FChunk->FreeWhenDone();
}

void* TZQBRowsetRowChunks::Take(std::size_t Size, int32_t ByteCount, uint8_t*& Bytes) {
  if (Size > kRowObjectRoom || ByteCount < 0) throw std::bad_alloc();
  const std::size_t room = kRowPrefix + kRowObjectRoom + RoundToAlignment(std::size_t(ByteCount));
  if (FChunk == nullptr || FNext >= FChunk->Rows || FChunk->RoomSize != room) {
    const int32_t most = int32_t(std::max<std::size_t>(1, kChunkBytes / room));
    const int32_t rows = FChunk != nullptr && FChunk->RoomSize == room
                             ? std::min(most, FChunk->Rows * 2)
                             : std::min(most, 2);
    void* memory = std::malloc(offsetof(TChunk, Room) + size_t(rows) * room);
    if (memory == nullptr) throw std::bad_alloc();
    auto* chunk = ::new (memory) TChunk;
    chunk->Rows = rows;
    chunk->RoomSize = room;
    ZQB_ASAN_POISON(chunk->Room, size_t(rows) * room);
    if (FChunk != nullptr) {
      FChunk->Taking = false;
      FChunk->FreeWhenDone();
    }
    FChunk = chunk;
    FNext = 0;
  }
  unsigned char* at = FChunk->Room + size_t(FNext) * room;
  ++FNext;
  ++FChunk->Live;
  ZQB_ASAN_UNPOISON(at, room);
  void* memory = at + kRowPrefix;
  PrefixOf(memory) = FChunk;
  Bytes = static_cast<uint8_t*>(memory) + kRowObjectRoom;
  return memory;
}

void TZQBRowsetRowChunks::Give(void* Memory) {
  auto* chunk = static_cast<TChunk*>(PrefixOf(Memory));
  // The room is not used again: poisoned, a use after the row's end is found.
  ZQB_ASAN_POISON(static_cast<unsigned char*>(Memory) - kRowPrefix, chunk->RoomSize);
  --chunk->Live;
  chunk->FreeWhenDone();
}

// ---- Row buffer ------------------------------------------------------------------

// Not inlined: a compiler that sees the global allocation inside it would
// take the class's delete for a mismatched one.
[[gnu::noinline]] void* TZQBRowsetRow::operator new(std::size_t Size) {
  void* memory = static_cast<unsigned char*>(::operator new(kRowPrefix + Size)) + kRowPrefix;
  PrefixOf(memory) = nullptr;
  return memory;
}

void TZQBRowsetRow::operator delete(void* Memory) {
  if (Memory == nullptr) return;
  if (PrefixOf(Memory) != nullptr)
    TZQBRowsetRowChunks::Give(Memory);
  else
    ::operator delete(static_cast<unsigned char*>(Memory) - kRowPrefix);
}

TZQBRowsetRow::TZQBRowsetRow(TZQBRowsetManager* Owner) : TZQBTableFileBuffer(Owner) {}

TZQBRowsetRow::TZQBRowsetRow(TZQBRowsetManager* Owner, uint8_t* Bytes)
    : TZQBTableFileBuffer(Owner, Bytes), FInRoom(true) {}

uint8_t* TZQBRowsetRow::BytesBeside(TZQBRowsetRow* Row) {
  return reinterpret_cast<uint8_t*>(Row) + kRowObjectRoom;
}

bool TZQBRowsetRow::HoldsBytesBeside() const {
  return FInRoom &&
         FBufferStream->Memory() == BytesBeside(const_cast<TZQBRowsetRow*>(this));
}

int32_t TZQBRowsetRow::RowID() const {
  if (FBufferStream->Size() < ZQBRowsetRowIDOffset + 4) return 0;
  const uint8_t* p = FBufferStream->Memory() + ZQBRowsetRowIDOffset;
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                 uint32_t(p[3]) << 24);
}

void TZQBRowsetRow::SetRowID(int32_t Value) {
  if (FBufferStream->Size() < ZQBRowsetRowIDOffset + 4) return;
  uint8_t* p = FBufferStream->Memory() + ZQBRowsetHeaderSize;
  p[0] = 1;
  const uint32_t v = uint32_t(Value);
  for (int i = 0; i < 4; ++i) p[1 + i] = uint8_t(v >> (8 * i));
  FModified = true;
}

void TZQBRowsetRow::SetStatus(uint8_t Value) {
  if (FStatus != Value) {
    FStatus = Value;
    FModified = true;
  }
}

void TZQBRowsetRow::SetVersion(int32_t Value) {
  if (FVersion != Value) {
    FVersion = Value;
    FModified = true;
  }
}

void TZQBRowsetRow::SetUpdateCounter(int32_t Value) {
  if (FUpdateCounter != Value) {
    FUpdateCounter = Value;
    FModified = true;
  }
}

void TZQBRowsetRow::SetInternalCounter(int32_t Value) {
  if (FInternalCounter != Value) {
    FInternalCounter = Value;
    FModified = true;
  }
}

int32_t TZQBRowsetRow::GetHeaderSize() { return ZQBRowsetHeaderSize; }

void TZQBRowsetRow::Save(TZQBMemoryStream& Stream) {
  Stream.WriteInteger(FNextNumber);
  Stream.WriteByte(FStatus);
  Stream.WriteInteger(FVersion);
  Stream.WriteInteger(FUpdateCounter);
  Stream.WriteInteger(FInternalCounter);
  FModified = false;
}

void TZQBRowsetRow::Load(TZQBMemoryStream& Stream) {
  FNextNumber = Stream.ReadInteger();
  FStatus = Stream.ReadByte();
  FVersion = Stream.ReadInteger();
  FUpdateCounter = Stream.ReadInteger();
  FInternalCounter = Stream.ReadInteger();
  FModified = false;
}

void TZQBRowsetRow::Initialize() {
  TZQBTableFileBuffer::Initialize();
  FVersion = 0;
  FUpdateCounter = 0;
  FInternalCounter = 0;
  FStatus = FStatus == ZQBRowStatusDeleted ? ZQBRowStatusReused : ZQBRowStatusLive;
}

void TZQBRowsetRow::Assign(TZQBTableFileBuffer* FromBuffer) {
  TZQBTableFileBuffer::Assign(FromBuffer);
  // Every buffer of a row file is a row: the cast is checked only for a
  // buffer of another file (this runs for every row a navigator moves to).
  auto* row = FromBuffer->TableFileManager() == FTableFileManager
                  ? static_cast<TZQBRowsetRow*>(FromBuffer)
                  : dynamic_cast<TZQBRowsetRow*>(FromBuffer);
  if (row) {
    FStatus = row->FStatus;
    FVersion = row->FVersion;
    FUpdateCounter = row->FUpdateCounter;
    FInternalCounter = row->FInternalCounter;
  }
}

bool TZQBRowsetRow::Compare(TZQBTableFileBuffer* BufferToCompare) {
  auto* row = dynamic_cast<TZQBRowsetRow*>(BufferToCompare);
  return row && TZQBTableFileBuffer::Compare(BufferToCompare) && FStatus == row->FStatus &&
         FVersion == row->FVersion && FUpdateCounter == row->FUpdateCounter &&
         FInternalCounter == row->FInternalCounter;
}

void TZQBRowsetRow::IncVersion() {
  IncrementCounter(FVersion, 1);
  FModified = true;
}

void TZQBRowsetRow::IncUpdateCounter() {
  IncrementCounter(FUpdateCounter, 1);
  FModified = true;
}

void TZQBRowsetRow::ShowStoredImage(uint8_t* Bytes, int32_t Size) {
  FStream.SetMemory(Bytes, Size);
  auto int32At = [&](int32_t At) {
    const uint8_t* p = Bytes + At;
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                   uint32_t(p[3]) << 24);
  };
  if (Size >= ZQBRowsetHeaderSize) {
    FNextNumber = int32At(0);
    FStatus = Bytes[4];
    FVersion = int32At(5);
    FUpdateCounter = int32At(9);
    FInternalCounter = int32At(13);
  } else {
    FNextNumber = FVersion = FUpdateCounter = FInternalCounter = 0;
    FStatus = ZQBRowStatusLive;
  }
  FModified = false;
  FReadFlag = false;
  FLoadFlag = true;
}

// ---- Row values ---------------------------------------------------------------------

TZQBRowsetRowValues::TZQBRowsetRowValues(TZQBRowsetManager* Owner, bool CreateComputed)
    : TZQBRowValues(Owner->TableManager()->Settings().CharacterSet(),
                    Owner->TableManager()->Columns(), CreateComputed),
      FRowsetManager(Owner) {}

void TZQBRowsetRowValues::SetRow(TZQBRowsetRow* Value) {
  FRow = Value;
  SetBufferStream(Value ? Value->BufferStream() : nullptr);
}

void TZQBRowsetRowValues::CopyRow(TZQBRowsetRow* Value, TZQBMemoryStream* Scratch) {
  const TZQBMemoryStream* source = Value->BufferStream();
  const int32_t size = source->Size();
  if (Scratch->Size() != size) Scratch->SetSize(size);
  if (size > 0) std::memcpy(Scratch->Memory(), source->Memory(), size_t(size));
  FRow = Value;
  if (BufferStream() != Scratch)
    SetBufferStream(Scratch);
  else
    Reset();
}

void TZQBRowsetRowValues::ReadBlobStream(int32_t BlockNumber, TZQBMemoryStream* BlobStream,
                                         bool Decompress) {
  FRowsetManager->TableManager()->ReadBlobStream(FRow ? FRow->Version() : 0, BlockNumber,
                                                 BlobStream, Decompress);
  if (Decompress) return;
  // The slot's stored size is the chain's: a slot that claims another size
  // belongs to a damaged row.
  for (int32_t i = 0; i < Count(); ++i) {
    TZQBRowValue* value = RowValue(i);
    if (!value || value->BlobBlockNumber() != BlockNumber) continue;
    if (value->BlobSize() != BlobStream->Size()) {
      const int32_t stored = value->BlobSize();
      BlobStream->SetSize(0);
      FRowsetManager->RaiseCorruptError(FormatMessageText(
          u"Invalid total size (%s) for start %s %s",
          {IntToString(stored), u"BLOB block", IntToString(BlockNumber)}));
    }
    return;
  }
}

void TZQBRowsetRowValues::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber,
                                          TZQBMemoryStream* BlobStream, int32_t BlobCompression,
                                          int32_t& CompressedSize) {
  FRowsetManager->TableManager()->WriteBlobStream(RowVersion, BlockNumber, BlobStream,
                                                  BlobCompression, CompressedSize);
}

void TZQBRowsetRowValues::EvaluateExpr(TZQBExprToken* ExprTokens, TZQBValue* ResultValue) {
  FRowsetManager->TableManager()->EvaluateExpr(this, ExprTokens, ResultValue);
}

// ---- Walk over rows past the cache -------------------------------------------------------

TZQBRowsetWalk::TZQBRowsetWalk(TZQBRowsetManager* Manager)
    : FManager(Manager),
      FRow(Manager->CreateNewRow()),
      FRun(std::make_unique<TZQBMemoryStream>(Manager->TableManager()->Settings().CharacterSet())),
      FBufferSize(Manager->BufferSize()) {}

TZQBRowsetWalk::~TZQBRowsetWalk() { Release(); }

void TZQBRowsetWalk::Release() {
  if (FCached == nullptr) return;
  TZQBRowsetRow* row = FCached;
  FCached = nullptr;
  FManager->PutRow(row);
}

TZQBRowsetRow* TZQBRowsetWalk::Take(int32_t Number, int32_t ReadAhead) {
  Release();
  if (FManager->HoldsUnwrittenChanges()) {
    // Changed and appended rows live in the cache (or the spill file) only;
    // every such row is taken from there, as a retrieval would.
    if (FManager->FindCachedBuffer(Number) != nullptr || FManager->Spilled(Number)) {
      FCached = FManager->GetRow(Number, false, 0, 1);
      return FCached;
    }
  }
  if (Number < FRunStart || Number >= FRunEnd) {
    FRunStart = FRunEnd = 0;
    bool changes = false;
    int32_t whole = FManager->ReadRunPastCache(Number, ReadAhead, FRun.get(), changes);
    if (changes) whole = FManager->ReadRunPastCache(Number, ReadAhead, FRun.get(), changes);
    if (changes || whole < 1)
      FManager->RaiseCorruptError(FormatMessageText(u"Cannot find %s during retrieval from cache",
                                                    {FManager->GetBufferName()}));
    FRunStart = Number;
    FRunEnd = Number + whole;
  }
  // The row's bytes stay in the run (a row buffer is BufferSize bytes).
  FRow->SetNumber(Number);
  FRow->ShowStoredImage(FRun->Memory() + size_t(Number - FRunStart) * size_t(FBufferSize),
                        FBufferSize);
  const uint8_t status = FRow->Status();
  if (status != ZQBRowStatusLive && status != ZQBRowStatusDeleted &&
      status != ZQBRowStatusReused)
    FManager->RaiseCorruptError(FormatMessageText(
        u"Invalid %s %s status (%s)",
        {FManager->GetBufferName(), IntToString(Number), IntToString(status)}));
  return FRow.get();
}

// ---- Row file manager ------------------------------------------------------------------

TZQBRowsetManager::TZQBRowsetManager(TZQBTableFileOwner* Owner) : TZQBTableFileManager(Owner) {}

void TZQBRowsetManager::SetLastRowID(int32_t Value) {
  if (FLastRowID != Value) {
    FLastRowID = Value;
    FModified = true;
  }
}

void TZQBRowsetManager::SetLastVersion(int32_t Value) {
  if (FLastVersion != Value) {
    FLastVersion = Value;
    FModified = true;
  }
}

void TZQBRowsetManager::SetStatus(uint8_t Value) {
  if (FStatus != Value) {
    FStatus = Value;
    FModified = true;
  }
}

std::u16string TZQBRowsetManager::GetDefaultFileExtension() {
  return FTableManager->Settings().RowExtension();
}

void TZQBRowsetManager::RaiseFullError() {
  throw EZQBException(ZQBTableFileFullErrorCode,
                      FormatMessageText(ZQBTableFileFullText,
                                        {FTableManager->TableTypeName(),
                                         FTableManager->TableName(), FullFileName()}));
}

void TZQBRowsetManager::CheckMaxFileSize() {
  const int64_t end = int64_t(FNextNumber) * int64_t(GetBufferSize()) + GetAvailableHeaderSize();
  if (end > FTableManager->FileManager().MaximumLockedFileSize()) RaiseFullError();
}

int32_t TZQBRowsetManager::GetAvailableHeaderSize() {
  return FTableManager->SystemObject() ? ZQBRowsetSystemAvailableHeaderSize
                                       : ZQBRowsetAvailableHeaderSize;
}

int32_t TZQBRowsetManager::GetActualHeaderSize() {
  TZQBRowColumns* columns = FTableManager->Columns();
  const int32_t count = columns ? columns->Count() : 0;
  return RoundUpToMultiple(ZQBTableFileHeaderSize + 21 + 4 * count, 8);
}

void TZQBRowsetManager::InitializeHeader() {
  TZQBTableFileManager::InitializeHeader();
  FRowCount = 0;
  FLastRowID = 0;
  FLastVersion = 0;
  FStatus = 0;
  // A header about to be read brings its own stamp.
  FUpdated = HeaderReadFollows() ? 0 : CurrentTimeStamp(false);
  TZQBRowColumns* columns = FTableManager->Columns();
  const int32_t count = columns ? columns->Count() : 0;
  FLastValues.assign(size_t(count), 0);
  for (int32_t i = 0; i < count; ++i) FLastValues[size_t(i)] = FTableManager->ColumnSeedValue(i);
}

void TZQBRowsetManager::LoadHeader() {
  TZQBTableFileManager::LoadHeader();
  TZQBMemoryStream& s = *FHeaderStream;
  s.Position(ZQBRowsetRowCountOffset);
  FRowCount = s.ReadInteger();
  FLastRowID = s.ReadInteger();
  FLastVersion = s.ReadInteger();
  FStatus = s.ReadByte();
  FUpdated = s.ReadLargeInt();
  for (int32_t& value : FLastValues) value = s.ReadInteger();
}

void TZQBRowsetManager::SaveHeader(bool IncUpdateCounter) {
  TZQBTableFileManager::SaveHeader(IncUpdateCounter);
  // The stamp of the write: one per flush, taken for its first header.
  if (!SavingClosingHeader()) FUpdated = CurrentTimeStamp(false);
  TZQBMemoryStream& s = *FHeaderStream;
  s.Position(ZQBRowsetRowCountOffset);
  s.WriteInteger(FRowCount);
  s.WriteInteger(FLastRowID);
  s.WriteInteger(FLastVersion);
  s.WriteByte(FStatus);
  s.WriteLargeInt(FUpdated);
  for (int32_t value : FLastValues) s.WriteInteger(value);
}

// Row count, last row ID, last version, status, the stamp of the last write
// (two halves) and the last values, in that order.
void TZQBRowsetManager::CopyHeaderFields(std::vector<int32_t>& Fields) {
  // Written in place: a level's copy keeps its size from level to level.
  const size_t count = 6 + FLastValues.size();
  if (Fields.size() != count) Fields.resize(count);
  int32_t* field = Fields.data();
  field[0] = FRowCount;
  field[1] = FLastRowID;
  field[2] = FLastVersion;
  field[3] = FStatus;
  field[4] = int32_t(uint64_t(FUpdated) & 0xFFFFFFFFu);
  field[5] = int32_t(uint64_t(FUpdated) >> 32);
  for (size_t i = 0; i < FLastValues.size(); ++i) field[6 + i] = FLastValues[i];
}

void TZQBRowsetManager::RestoreHeaderFields(const std::vector<int32_t>& Fields) {
  auto field = [&](size_t Index) { return Index < Fields.size() ? Fields[Index] : 0; };
  FRowCount = field(0);
  FLastRowID = field(1);
  FLastVersion = field(2);
  FStatus = uint8_t(field(3));
  FUpdated = int64_t(uint64_t(uint32_t(field(4))) | (uint64_t(uint32_t(field(5))) << 32));
  for (size_t i = 0; i < FLastValues.size(); ++i) FLastValues[i] = field(6 + i);
}

void TZQBRowsetManager::AssignHeader(TZQBTableFileManager* Source) {
  auto* source = dynamic_cast<TZQBRowsetManager*>(Source);
  if (!source) return;
  FLastRowID = source->FLastRowID;
  FLastVersion = source->FLastVersion;
  FStatus = source->FStatus;
  TZQBTableFileOwner& t = *FTableManager;
  TZQBTableFileOwner& s = *source->FTableManager;
  for (int32_t i = 0; i < int32_t(FLastValues.size()); ++i) {
    const int32_t old = t.ColumnOldPosition(i);
    if (old < 0 || old >= int32_t(source->FLastValues.size())) continue;
    if (t.ColumnIdentity(i) && !t.ColumnAlterRestartIdentity(i) && s.ColumnIdentity(old))
      FLastValues[size_t(i)] = source->FLastValues[size_t(old)];
  }
  FModified = true;
}

std::u16string TZQBRowsetManager::GetBufferName() { return u"row"; }

std::unique_ptr<TZQBTableFileBuffer> TZQBRowsetManager::CreateBuffer() {
  const int32_t size = BufferStreamSize();
  while (!FSpareRows.empty()) {
    std::unique_ptr<TZQBRowsetRow> kept = std::move(FSpareRows.back());
    FSpareRows.pop_back();
    // Kept under another row size (a restructure since): freed.
    if (kept->BufferStream()->Size() != size) continue;
    TZQBRowsetRow* row = kept.release();
    uint8_t* bytes = TZQBRowsetRow::BytesBeside(row);
    row->~TZQBRowsetRow();
    std::memset(bytes, 0, size_t(size));
    try {
      ::new (static_cast<void*>(row)) TZQBRowsetRow(this, bytes);
    } catch (...) {
      TZQBRowsetRow::operator delete(static_cast<void*>(row));
      throw;
    }
    return std::unique_ptr<TZQBTableFileBuffer>(row);
  }
  // A row never changes its size: its bytes lie beside it in its room, so
  // that a transaction's new rows do not cost an allocation each.
  uint8_t* bytes = nullptr;
  void* memory = FRowChunks.Take(sizeof(TZQBRowsetRow), size, bytes);
  std::memset(bytes, 0, size_t(size));
  try {
    return std::unique_ptr<TZQBTableFileBuffer>(::new (memory) TZQBRowsetRow(this, bytes));
  } catch (...) {
    TZQBRowsetRow::operator delete(memory);
    throw;
  }
}

void TZQBRowsetManager::DiscardBuffer(std::unique_ptr<TZQBTableFileBuffer> Buffer) {
  if (!Buffer) return;
  const int32_t size = BufferStreamSize();
  if (int64_t(FSpareRows.size() + 1) * size > kSpareRowBytes) return;
  const TZQBTableFileBuffer& buffer = *Buffer;
  if (typeid(buffer) != typeid(TZQBRowsetRow) || buffer.BufferStream()->Size() != size) return;
  auto* row = static_cast<TZQBRowsetRow*>(Buffer.get());
  if (!row->HoldsBytesBeside()) return;
  if (FSpareRows.empty()) FSpareRows.reserve(size_t(kSpareRowBytes / std::max(size, 1)) + 1);
  Buffer.release();
  FSpareRows.emplace_back(row);
}

int32_t TZQBRowsetManager::CalculateMaxBufferCount() {
  const int32_t size = std::max(1, GetBufferSize());
  return std::max(FTableManager->MaxRowBufferSize() / size, 64);
}

// Half the cache, at least 64 and at most 256 rows: a walk in the order the
// rows are stored reads (and locks for) one run of that many at a time,
// and one run never pushes the rest of the cache out.
int32_t TZQBRowsetManager::CalculateMaxReadAheadBufferCount() {
  return std::clamp(MaxBufferCount() / 2, 64, 256);
}

int32_t TZQBRowsetManager::GetBufferSize() { return FTableManager->RowsetRowSize(); }

int32_t TZQBRowsetManager::GetBufferStreamSize() { return FTableManager->RowsetRowSize(); }

void TZQBRowsetManager::Empty() {
  const int32_t version = FLastVersion;
  TZQBTableFileManager::Empty();
  // The base Empty ran InitializeHeader; versions never repeat in a file.
  FLastVersion = version;
}

std::unique_ptr<TZQBRowsetRow> TZQBRowsetManager::CreateNewRow() {
  return std::make_unique<TZQBRowsetRow>(this);
}

TZQBRowsetRow* TZQBRowsetManager::GetRow(int32_t RowNumber, bool ReadAhead, int32_t Direction,
                                         int32_t ReadAheadRows) {
  bool changes = false;
  TZQBRowsetRow* row = GetRow(RowNumber, ReadAhead, Direction, ReadAheadRows, changes);
  if (changes) row = GetRow(RowNumber, ReadAhead, Direction, ReadAheadRows, changes);
  if (!row)
    RaiseCorruptError(FormatMessageText(u"Cannot find %s during retrieval from cache",
                                        {GetBufferName()}));
  return row;
}

TZQBRowsetRow* TZQBRowsetManager::GetRow(int32_t RowNumber, bool ReadAhead, int32_t Direction,
                                         int32_t ReadAheadRows, bool& FoundChanges) {
  // A row that is read lies below NextNumber: only an insert appends one. A
  // number at NextNumber comes from a damaged index or header, and reading
  // it would hand out an empty new row or let an insert overwrite it.
  if (RowNumber == FNextNumber && !FAppending)
    RaiseCorruptError(FormatMessageText(u"Invalid %s number (%s) beyond the last %s (%s)",
                                        {GetBufferName(), IntToString(RowNumber),
                                         GetBufferName(), IntToString(LastNumber())}));
  TZQBRowsetRow* row = static_cast<TZQBRowsetRow*>(
      RetrieveBuffer(RowNumber, ReadAhead, Direction, ReadAheadRows, FoundChanges));
  // A deleted row is on the free list: with the list empty, a row whose
  // status says deleted is a live row damaged (only rows that are not live
  // pay for the test).
  if (row && !FUncheckedStatus && row->Status() != ZQBRowStatusLive &&
      ((row->Status() != ZQBRowStatusDeleted && row->Status() != ZQBRowStatusReused) ||
       (row->Status() == ZQBRowStatusDeleted && FNextFreeNumber == 0))) {
    const uint8_t status = row->Status();
    PutRow(row);
    RaiseCorruptError(FormatMessageText(u"Invalid %s %s status (%s)",
                                        {GetBufferName(), IntToString(RowNumber),
                                         IntToString(status)}));
  }
  return row;
}

int32_t TZQBRowsetManager::CheckedRowCount() {
  // A delete puts its row on the free list and an insert takes the head
  // first: while the list is empty, every stored row is live.
  if (FRowCount < 0 || FRowCount > LastNumber() ||
      (FNextFreeNumber == 0 && FRowCount != LastNumber()))
    RaiseCorruptError(
        FormatMessageText(u"Invalid %s count (%s)", {GetBufferName(), IntToString(FRowCount)}));
  return FRowCount;
}

TZQBRowsetRow* TZQBRowsetManager::GetNextFreeRow() {
  const bool fromFreeList = FNextFreeNumber != 0;
  const int32_t number = GetNextFreeNumber();
  TZQBRowsetRow* row = nullptr;
  FAppending = !fromFreeList;
  try {
    row = GetRow(number, false, 0, 1);
  } catch (...) {
    FAppending = false;
    throw;
  }
  FAppending = false;
  if (fromFreeList) {
    // The list is trusted only as far as it names deleted rows: a head or
    // link that names a live row (a damaged header, a loop in the list)
    // would hand that row to an insert and overwrite it.
    // The list holds the rows that are not live: a head with no room for
    // a deleted row, or a link on from the last of that room, names a live
    // row. A row the indexes still name is live whatever its status says.
    const int32_t next = row->NextNumber();
    const int64_t free = int64_t(LastNumber()) - FRowCount;
    if (row->Status() != ZQBRowStatusDeleted || next < 0 || next > LastNumber() ||
        next == number || free < 1 || (next != 0 && free < 2) || FTableManager->RowIndexed(row)) {
      PutRow(row);
      RaiseCorruptError(FormatMessageText(u"Invalid next free %s pointer (%s)",
                                          {GetBufferName(), IntToString(number)}));
    }
  }
  SetNextFreeNumber(row->NextNumber());
  row->Initialize();
  return row;
}

void TZQBRowsetManager::SetNextFreeRow(TZQBRowsetRow* FreeRow) {
  FreeRow->SetNextNumber(FNextFreeNumber);
  SetNextFreeNumber(FreeRow->Number());
}

void TZQBRowsetManager::PutRow(TZQBRowsetRow* Row) { ReleaseBuffer(Row); }

int32_t TZQBRowsetManager::GetLastRowID() {
  if (FLastRowID == std::numeric_limits<int32_t>::max()) RaiseFullError();
  return ++FLastRowID;
}

int32_t TZQBRowsetManager::GetLastVersion() {
  if (FLastVersion == std::numeric_limits<int32_t>::max()) RaiseFullError();
  return ++FLastVersion;
}

int32_t TZQBRowsetManager::GetLastValue(int32_t Index) {
  int32_t& value = FLastValues.at(size_t(Index));
  const int64_t next = int64_t(value) + FTableManager->ColumnIncrementValue(Index);
  if (next > std::numeric_limits<int32_t>::max() || next < std::numeric_limits<int32_t>::min()) {
    TZQBRowColumns* columns = FTableManager->Columns();
    const std::u16string name = columns ? columns->GetColumn(Index)->Name() : std::u16string();
    throw EZQBException(
        1011, FormatMessageText(
                  u"An error occurred with the %s %s (%s)",
                  {u"column", name,
                   FormatMessageText(
                       u"The value %s is out of the range of permissible values for the %s type",
                       {LargeIntToString(next), u"Integer"})}));
  }
  value = int32_t(next);
  return value;
}

void TZQBRowsetManager::SetLastValue(int32_t Index, int32_t Value) {
  FLastValues.at(size_t(Index)) = Value;
  FModified = true;
}

void TZQBRowsetManager::SetRowCount(int32_t Value) {
  FRowCount = Value;
  FModified = true;
}

// RowCount comes from the header: a damaged one must not overflow here.
void TZQBRowsetManager::IncRowCount() {
  FRowCount = int32_t(uint32_t(FRowCount) + 1u);
  FModified = true;
}

void TZQBRowsetManager::DecRowCount() {
  FRowCount = int32_t(uint32_t(FRowCount) - 1u);
  FModified = true;
}

void TZQBRowsetManager::UpdateLastValues(TZQBRowValues* RowValues) {
  const int32_t count = std::min(int32_t(FLastValues.size()), RowValues->Count());
  for (int32_t i = 0; i < count; ++i) {
    if (!FTableManager->ColumnIdentity(i)) continue;
    TZQBValue* value = RowValues->Items(i);
    if (value->GetNull()) continue;
    FLastValues[size_t(i)] = std::max(FLastValues[size_t(i)], value->GetInteger());
  }
}

bool TZQBRowsetManager::LockRow(int32_t RowNumber) {
  if (RowNumber < 1 || !FFileStream) return false;
  try {
    TZQBFileManager& files = FTableManager->FileManager();
    if (files.ExclusiveFileAccess()) return FFileStream->ExclusiveLockRow(RowNumber);
    return FFileStream->LockRegion(files.MaximumLockedFileSize() + RowNumber, 1);
  } catch (...) {
    return false;
  }
}

bool TZQBRowsetManager::LockRows(int32_t FirstRowNumber, int32_t Count) {
  if (Count == 1) return LockRow(FirstRowNumber);
  if (FirstRowNumber < 1 || Count < 1 || !FFileStream) return false;
  try {
    TZQBFileManager& files = FTableManager->FileManager();
    if (!files.ExclusiveFileAccess())
      return FFileStream->LockRegion(files.MaximumLockedFileSize() + FirstRowNumber, Count);
    for (int32_t i = 0; i < Count; ++i) {
      if (FFileStream->ExclusiveLockRow(FirstRowNumber + i)) continue;
      for (int32_t j = 0; j < i; ++j) FFileStream->ExclusiveUnlockRow(FirstRowNumber + j);
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

// The lock bytes of Count rows from FirstRowNumber: through Unlock on the
// lock file, or row by row under exclusive access, where every row has a lock
// of its own.
static bool UnlockRowBytes(TZQBFileManager& Files, TZQBFileStream* Stream, int32_t FirstRowNumber,
                           int32_t Count, bool (TZQBFileStream::*Unlock)(int64_t, int64_t)) {
  if (FirstRowNumber < 1 || Count < 1 || Stream == nullptr) return false;
  try {
    if (!Files.ExclusiveFileAccess())
      return (Stream->*Unlock)(Files.MaximumLockedFileSize() + FirstRowNumber, Count);
    bool released = true;
    for (int32_t i = 0; i < Count; ++i)
      if (!Stream->ExclusiveUnlockRow(FirstRowNumber + i)) released = false;
    return released;
  } catch (...) {
    return false;
  }
}

bool TZQBRowsetManager::UnlockRows(int32_t FirstRowNumber, int32_t Count) {
  if (Count == 1) return UnlockRow(FirstRowNumber);
  if (!FFileStream) return false;
  return UnlockRowBytes(FTableManager->FileManager(), FFileStream.get(), FirstRowNumber, Count,
                        &TZQBFileStream::UnlockRegion);
}

bool TZQBRowsetManager::UnlockEachRow(int32_t FirstRowNumber, int32_t Count) {
  if (Count == 1) return UnlockRow(FirstRowNumber);
  if (!FFileStream) return false;
  return UnlockRowBytes(FTableManager->FileManager(), FFileStream.get(), FirstRowNumber, Count,
                        &TZQBFileStream::UnlockBytes);
}

bool TZQBRowsetManager::UnlockRowList(const std::vector<int32_t>& RowNumbers) {
  if (RowNumbers.empty()) return true;
  if (RowNumbers.size() == 1) return UnlockRow(RowNumbers.front());
  if (!FFileStream || RowNumbers.front() < 1) return false;
  try {
    TZQBFileManager& files = FTableManager->FileManager();
    if (files.ExclusiveFileAccess()) {
      bool released = true;
      for (int32_t row : RowNumbers)
        if (!FFileStream->ExclusiveUnlockRow(row)) released = false;
      return released;
    }
    const int64_t base = files.MaximumLockedFileSize();
    std::vector<int64_t> offsets;
    offsets.reserve(RowNumbers.size());
    for (int32_t row : RowNumbers) offsets.push_back(base + row);
    return FFileStream->UnlockByteList(offsets);
  } catch (...) {
    return false;
  }
}

bool TZQBRowsetManager::UnlockRowsOfRange(int32_t FirstRowNumber, int32_t Count) {
  if (!FFileStream) return false;
  return UnlockRowBytes(FTableManager->FileManager(), FFileStream.get(), FirstRowNumber, Count,
                        &TZQBFileStream::UnlockPart);
}

bool TZQBRowsetManager::UnlockRow(int32_t RowNumber) {
  if (RowNumber < 1 || !FFileStream) return false;
  try {
    TZQBFileManager& files = FTableManager->FileManager();
    if (files.ExclusiveFileAccess()) return FFileStream->ExclusiveUnlockRow(RowNumber);
    return FFileStream->UnlockRegion(files.MaximumLockedFileSize() + RowNumber, 1);
  } catch (...) {
    return false;
  }
}
