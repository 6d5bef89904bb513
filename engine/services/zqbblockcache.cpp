// Block cache with write-behind (see zqbblockcache.h and README, Cached
// blocks). Runs inside its file's file section only.
#include "engine/services/zqbblockcache.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"

namespace {

// Keeps fixed-size blocks of a file in memory, numbered from 1, and turns reads and writes at byte
// offsets into transfers on those blocks. Initialize sets the block and file sizes the arithmetic
// rests on, so it comes before any transfer. TransferBlocks gets each block held by GetBuffer or
// GetBufferToOverwrite, and PutBuffer releases it, onto the recency list if clean or the write
// queue if modified. WriteBuffers sorts that queue, writes neighbouring blocks together and
// relists them as clean. When the cache is full, ObtainBuffer reuses the block at the list's tail.
constexpr int32_t kNoCharacterSet = -1;
constexpr size_t kWriteListGrowth = 4096;

constexpr std::u16string_view kCorruptText = u"The %s %s is corrupt (%s)";
constexpr std::u16string_view kEjectionText = u"Cannot find %s during ejection from cache";
constexpr std::u16string_view kInvalidNumberText =
    u"Invalid %s number specified for retrieval from cache";
constexpr std::u16string_view kRetrievalText = u"Cannot find %s during retrieval from cache";
// The s after %s makes a plural, so GetBufferName has to return a singular: "file block" becomes
// "file blocks".
constexpr std::u16string_view kReadIntoCacheText =
    u"Error reading %ss into cache - Size: %s Offset: %s Requested: %s Actual: %s";
constexpr std::u16string_view kAdjustmentText =
    u"Internal error handling %ss in cache - Adjustment: %s";
constexpr std::u16string_view kOverflowText = u"Internal error - stream size overflow for %s";
constexpr std::u16string_view kInUseText =
    u"Attempted to flush a %s from the cache while it is in use";
constexpr std::u16string_view kFlushText =
    u"Error flushing %ss from cache to disk - Offset: %s Requested: %s Actual: %s";
constexpr std::u16string_view kReadErrorText =
    u"Error reading from cached %s - Number: %s Offset: %s Requested: %s Actual: %s";
constexpr std::u16string_view kWriteErrorText =
    u"Error writing to cached %s - Number: %s Offset: %s Requested: %s Actual: %s";

std::u16string Num(int64_t Value) { return LargeIntToString(Value); }

[[noreturn]] void ThrowCorrupt(const std::u16string& FileName, const std::u16string& Message) {
  throw EZQBException(ZQBFileCorruptErrorCode,
                      FormatMessageText(kCorruptText, {u"file", FileName, Message}));
}

// Gives a block back on every path out of a transfer.
class TBufferPin {
 public:
  // Takes over the use count that GetBuffer or GetBufferToOverwrite has already raised. It raises
  // none itself, so one pin matches one such call.
  TBufferPin(TZQBFileBufferManager& Manager, TZQBFileBuffer* Buffer)
      : FManager(Manager), FBuffer(Buffer) {}
  ~TBufferPin() { FManager.PutBuffer(FBuffer); }
  // A copy would call PutBuffer twice for one hold and could make a block replaceable while
  // another holder still uses it.
  TBufferPin(const TBufferPin&) = delete;
  TBufferPin& operator=(const TBufferPin&) = delete;

 private:
  TZQBFileBufferManager& FManager;
  TZQBFileBuffer* FBuffer;
};

}  // namespace

// ---- TZQBFileBuffer ----------------------------------------------------------

TZQBFileBuffer::TZQBFileBuffer(TZQBFileBufferManager* BufferManagerToUse)
    : FBufferManager(BufferManagerToUse),
      FBufferStream(std::make_unique<TZQBMemoryStream>(kNoCharacterSet)) {
  // The stream is sized here from the manager, so BufferSize must be settled before a block is
  // made.
  FBufferStream->SetSize(FBufferManager->BufferSize());
}

TZQBFileBuffer::~TZQBFileBuffer() = default;

// NextNumber is one past the highest block: with three blocks it is 4, and block 3 is the last.
bool TZQBFileBuffer::IsLastBuffer() const { return FNumber + 1 == FBufferManager->NextNumber(); }

// Keeps the file from being padded to a whole block. With 4096-byte blocks and a 10000-byte file,
// blocks 1 and 2 write 4096 bytes each and block 3 writes 1808.
int32_t TZQBFileBuffer::WriteSize() const {
  return IsLastBuffer() ? FBufferStreamUsed : FBufferManager->BufferSize();
}

void TZQBFileBuffer::Assign(const TZQBFileBuffer& FromBuffer) {
  FModified = FromBuffer.FModified;
  FNumber = FromBuffer.FNumber;
  // The smaller of the two sizes keeps the copy inside both streams.
  int32_t n = std::min(FBufferStream->Size(), FromBuffer.FBufferStream->Size());
  if (n > 0) std::memcpy(FBufferStream->Memory(), FromBuffer.FBufferStream->Memory(), size_t(n));
}

bool TZQBFileBuffer::Compare(const TZQBFileBuffer& BufferToCompare) const {
  return FNumber == BufferToCompare.FNumber;
}

void TZQBFileBuffer::Read(TZQBMemoryStream& Stream) {
  const int32_t size = FBufferManager->BufferSize();
  // A block that is held, modified or just written out is newer than the stream's bytes and keeps
  // its own. The stream still moves on by one block, capped at the 32-bit limit, and FReadFlag is
  // used up by one skip.
  if (FUseCount > 0 || FModified || FReadFlag) {
    FReadFlag = false;
    Stream.Position(int32_t(std::min<int64_t>(int64_t(Stream.Position()) + size, INT32_MAX)));
    return;
  }
  FBufferStream->Position(0);
  int32_t got = Stream.Read(FBufferStream->Memory(), size);
  // A short or failed read leaves zeros in the rest, because a reused block object may still hold
  // another block's bytes.
  if (got < size)
    std::memset(FBufferStream->Memory() + std::max(got, 0), 0, size_t(size - std::max(got, 0)));
  FModified = false;
}

void TZQBFileBuffer::Write(TZQBMemoryStream& Stream) {
  Stream.Write(FBufferStream->Memory(), WriteSize());
}

void TZQBFileBuffer::WriteCompleted() {
  // Both flags go together, so no clean block stays marked as queued. The block is not yet back on
  // the recency list; WriteBuffers sees to that through RelistWritten.
  FWriteFlag = false;
  FModified = false;
  FBufferManager->SetMaxNumberWritten(FNumber);
}

// Leaves the bytes, number, use count and list links alone, so whoever reuses the block must set
// its number and fill or zero its bytes.
void TZQBFileBuffer::Initialize() {
  FBufferStreamUsed = 0;
  FReadFlag = false;
  FWriteFlag = false;
  FModified = false;
}

// ---- TZQBFileBufferManager: set-up --------------------------------------------

TZQBFileBufferManager::TZQBFileBufferManager()
    : FReadStream(std::make_unique<TZQBMemoryStream>(kNoCharacterSet)),
      FWriteStream(std::make_unique<TZQBMemoryStream>(kNoCharacterSet)),
      FBuffers(std::make_unique<TZQBSparseBitmap>(true, false, 0)) {}

TZQBFileBufferManager::~TZQBFileBufferManager() { DropBuffers(); }

// Tries the slot picked by the number's remainder first, then the bitmap, and remembers a bitmap
// hit in that slot. Numbers that differ by kRecentSlots share a slot, so FNumber is compared
// before the slot is believed. The lookup neither holds the block nor changes its place in the
// recency list.
TZQBFileBuffer* TZQBFileBufferManager::FindBuffer(int32_t Number) const {
  if (Number <= 0) return nullptr;
  TZQBFileBuffer*& recent = FRecent[size_t(Number) % kRecentSlots];
  if (recent != nullptr && recent->FNumber == Number) return recent;
  TZQBBaseObject* stored = nullptr;
  if (!FBuffers->BitSet(Number, stored)) return nullptr;
  recent = static_cast<TZQBFileBuffer*>(stored);
  return recent;
}

int32_t TZQBFileBufferManager::ReadFile(int64_t Offset, int32_t Count, TZQBBytes& Buffer,
                                        int32_t BufferOffset) {
  if (BufferOffset < 0) return 0;
  int64_t room = int64_t(Buffer.size()) - BufferOffset;
  // Cuts the request to the space after BufferOffset: 100 bytes asked for at offset 20 of a
  // 50-byte buffer become 30, and an offset past the end gives 0.
  if (room < Count) Count = static_cast<int32_t>(std::max<int64_t>(room, 0));
  if (Count <= 0) return 0;
  return ReadFile(Offset, Count, Buffer.data() + BufferOffset);
}

int32_t TZQBFileBufferManager::WriteFile(int64_t Offset, int32_t Count, const TZQBBytes& Buffer,
                                         int32_t BufferOffset) {
  if (BufferOffset < 0) return 0;
  int64_t room = int64_t(Buffer.size()) - BufferOffset;
  if (room < Count) Count = static_cast<int32_t>(std::max<int64_t>(room, 0));
  if (Count <= 0) return 0;
  return WriteFile(Offset, Count, Buffer.data() + BufferOffset);
}

void TZQBFileBufferManager::IncNextNumber() {
  // The size is first set to the start of the new block, and TransferBlocks then adds the bytes it
  // puts there. For new block 4 with 4096-byte blocks, FFileSize becomes 12288 and FNextNumber 5.
  FFileSize = int64_t(FNextNumber - 1) * FBufferSize;
  ++FNextNumber;
}

void TZQBFileBufferManager::SetMaxNumberWritten(int32_t Number) {
  // Writing a lower block must not pull the mark back, as GetBuffer cuts read-ahead off at it.
  // TakeSizesFromDisk sets it afresh.
  FMaxNumberWritten = std::max(FMaxNumberWritten, Number);
}

std::u16string TZQBFileBufferManager::GetBufferName() { return u"file block"; }

std::unique_ptr<TZQBFileBuffer> TZQBFileBufferManager::CreateBuffer() {
  return std::make_unique<TZQBFileBuffer>(this);
}

void TZQBFileBufferManager::RaiseCorruptError(const std::u16string& Message) {
  ThrowCorrupt(GetFileName(), Message);
}

// Callers count on this not returning: GetBuffer, for one, goes on to use a pointer that it has
// just tested for null.
void TZQBFileBufferManager::RaiseDetail(std::u16string_view Template,
                                        std::initializer_list<std::u16string_view> Args) {
  std::u16string message = FormatMessageText(Template, Args);
  RaiseCorruptError(message);
  ThrowCorrupt(GetFileName(), message);  // should an override return
}

void TZQBFileBufferManager::RaiseReadError(int32_t Number, int64_t Offset, int64_t Requested,
                                           int64_t Actual) {
  RaiseDetail(kReadErrorText,
              {GetBufferName(), Num(Number), Num(Offset), Num(Requested), Num(Actual)});
}

void TZQBFileBufferManager::RaiseWriteError(int32_t Number, int64_t Offset, int64_t Requested,
                                            int64_t Actual) {
  RaiseDetail(kWriteErrorText,
              {GetBufferName(), Num(Number), Num(Offset), Num(Requested), Num(Actual)});
}

void TZQBFileBufferManager::GetStatistics(TZQBIOStatistics& Statistics) {
  Statistics = FStatistics;
  // The derived figures are worked out in the caller's copy; the running counters in FStatistics
  // are left as they are.
  Statistics.TotalAllocated = int64_t(FBufferCount) * FBufferSize;
  Statistics.TotalDirty = int64_t(WriteBufferCount()) * FBufferSize;
  Statistics.HitRatio = CalculateHitRatio(Statistics.Hits, Statistics.Misses);
  Statistics.AvgRead = CalculateAverage(Statistics.Reads, Statistics.BytesRead);
  Statistics.AvgWrite = CalculateAverage(Statistics.Writes, Statistics.BytesWritten);
}

// A second call does nothing until Reset has cleared FInitialized.
void TZQBFileBufferManager::Initialize() {
  if (FInitialized) return;
  FWriteBehavior = wbWhenFull;
  // Existing blocks go before the size changes, since their streams were sized from the former
  // FBufferSize.
  DropBuffers();
  // At least 1, because offsets and file sizes are divided by it.
  FBufferSize = std::max(GetBufferSize(), 1);
  FMaxBufferSize = GetMaxBufferSize();
  FBufferFlushAge = GetBufferFlushAge();
  FBufferFlushDisk = GetBufferFlushDisk();
  // A maximum of 1048576 bytes with 4096-byte blocks gives 256 blocks, and a maximum smaller than
  // one block still gives 1.
  int64_t count = FMaxBufferSize / FBufferSize;
  FMaxBufferCount = static_cast<int32_t>(std::clamp<int64_t>(count, 1, INT32_MAX));
  TakeSizesFromDisk();
  ResetStatistics();
  FInitialized = true;
}

void TZQBFileBufferManager::Reset() { FInitialized = false; }

// Forgets every cached block, including modified ones still queued, so Flush has to come first if
// their changes are to reach the disk.
void TZQBFileBufferManager::UpdateFileSize() {
  DropBuffers();
  TakeSizesFromDisk();
}

void TZQBFileBufferManager::DropBuffers() {
  FBuffers = std::make_unique<TZQBSparseBitmap>(true, false, 0);
  // The slots, the queue and the list ends are plain pointers to blocks that FAllBuffers owns, so
  // they are emptied along with it.
  std::fill(FRecent.begin(), FRecent.end(), nullptr);
  FUseClock = 0;
  FBuffersToWrite.clear();
  FFirstBuffer = nullptr;
  FLastBuffer = nullptr;
  FAllBuffers.clear();
  FBufferCount = 0;
}

void TZQBFileBufferManager::TakeSizesFromDisk() {
  FFileSize = std::max<int64_t>(GetFileSize(), 0);
  // One past the last block, counting a partial one. With 4096-byte blocks, 10000 bytes give 2 + 2
  // = 4, 8192 bytes give 2 + 1 = 3, and an empty file gives 1.
  int64_t next = FFileSize / FBufferSize + (FFileSize % FBufferSize != 0 ? 2 : 1);
  FNextNumber = static_cast<int32_t>(std::clamp<int64_t>(next, 1, INT32_MAX));
  FMaxNumberWritten = FNextNumber - 1;
}

void TZQBFileBufferManager::ResetStatistics() {
  FStatistics = TZQBIOStatistics{};
  FStatistics.FileName = GetFileName();
  FStatistics.BlockSize = FBufferSize;
  FStatistics.MaxSize = int64_t(FBufferSize) * FMaxBufferCount;
}

// ---- recency list and replacement ------------------------------------------------
// The list holds exactly the replaceable blocks (see README, Cached blocks), so
// every step here is O(1): replacement takes the tail.

void TZQBFileBufferManager::Unlink(TZQBFileBuffer* Buffer) {
  // Held and modified blocks are already off the list, so callers such as Pin need not test before
  // calling.
  if (!Buffer->FListed) return;
  if (Buffer->FPrevBuffer != nullptr)
    Buffer->FPrevBuffer->FNextBuffer = Buffer->FNextBuffer;
  else
    FFirstBuffer = Buffer->FNextBuffer;
  if (Buffer->FNextBuffer != nullptr)
    Buffer->FNextBuffer->FPrevBuffer = Buffer->FPrevBuffer;
  else
    FLastBuffer = Buffer->FPrevBuffer;
  Buffer->FPrevBuffer = nullptr;
  Buffer->FNextBuffer = nullptr;
  Buffer->FListed = false;
}

void TZQBFileBufferManager::MoveToHead(TZQBFileBuffer* Buffer) {
  // A block elsewhere in the list is unlinked first, which closes the gap it leaves; one that is
  // not listed is simply added.
  if (FFirstBuffer == Buffer) return;
  Unlink(Buffer);
  Buffer->FNextBuffer = FFirstBuffer;
  if (FFirstBuffer != nullptr) FFirstBuffer->FPrevBuffer = Buffer;
  FFirstBuffer = Buffer;
  // In an empty list the new block is both head and tail.
  if (FLastBuffer == nullptr) FLastBuffer = Buffer;
  Buffer->FListed = true;
}

void TZQBFileBufferManager::ListIfReplaceable(TZQBFileBuffer* Buffer) {
  // This test decides list membership: a modified block must not be replaced before it is written,
  // nor a held one while a caller uses its bytes.
  if (Buffer->FUseCount == 0 && !Buffer->FModified) MoveToHead(Buffer);
}

TZQBFileBuffer* TZQBFileBufferManager::AllocateBuffer(int32_t Number) {
  std::unique_ptr<TZQBFileBuffer> owned = CreateBuffer();
  TZQBFileBuffer* buffer = owned.get();
  buffer->Initialize();
  buffer->FNumber = Number;
  buffer->FLastUse = ++FUseClock;
  // Growing FAllBuffers moves only the unique_ptrs, so the plain pointers kept elsewhere stay
  // good.
  FAllBuffers.push_back(std::move(owned));
  MoveToHead(buffer);
  ++FBufferCount;
  return buffer;
}

TZQBFileBuffer* TZQBFileBufferManager::FindReplaceableBuffer() const { return FLastBuffer; }

// Returns a block that is indexed under Number but not held, and whose bytes may be left over from
// another block. The caller must load, zero or overwrite them.
TZQBFileBuffer* TZQBFileBufferManager::ObtainBuffer(int32_t Number) {
  TZQBFileBuffer* buffer = nullptr;
  if (FBufferCount < FMaxBufferCount) {
    buffer = AllocateBuffer(Number);
  } else {
    TZQBFileBuffer* found = nullptr;
    if (FWriteBehavior == wbWhenFull) {
      found = FindReplaceableBuffer();
      // Clean blocks are taken first. Only when none is left is the queue written, which puts the
      // blocks nobody holds back on the list.
      if (found == nullptr && WriteBuffers()) found = FindReplaceableBuffer();
    } else if (FBufferCount > WriteBufferCount() + MaxReadAheadBuffers()) {
      // Under the other behaviours a block is replaced only while the cache holds more than the
      // queued blocks plus the read-ahead allowance. Otherwise the cache grows, and nothing is
      // written from here.
      found = FindReplaceableBuffer();
    }
    if (found != nullptr) {
      // The index must still lead to this very block, or clearing the bit would remove an entry
      // that belongs to another.
      if (FindBuffer(found->FNumber) != found) RaiseDetail(kEjectionText, {GetBufferName()});
      // The old number has to leave the index before FNumber changes, since both entries are found
      // through it.
      FBuffers->ClearBit(found->FNumber, false);
      FRecent[size_t(found->FNumber) % kRecentSlots] = nullptr;
      MoveToHead(found);
      found->Initialize();
      found->FNumber = Number;
      found->FLastUse = ++FUseClock;
      buffer = found;
    } else {
      buffer = AllocateBuffer(Number);  // grow rather than fail
    }
  }
  FBuffers->SetBit(Number, buffer, false);
  FRecent[size_t(Number) % kRecentSlots] = buffer;
  return buffer;
}

// ---- taking and giving back blocks --------------------------------------------------

TZQBFileBuffer* TZQBFileBufferManager::GetBuffer(int32_t BufferNum, bool Writing, bool ReadAhead,
                                                 int32_t ReadAheadBuffers) {
  if (BufferNum <= 0) RaiseDetail(kInvalidNumberText, {GetBufferName()});
  TZQBFileBuffer* buffer = nullptr;
  if (Writing && BufferNum >= FNextNumber) {
    // Beyond the file's end. The blocks skipped on the way are not made: a
    // later read or write of one finds it on neither the cache nor the disk
    // and gets zeros (see ReadBuffers), and the disk leaves the gap to the
    // operating system. The new block gets zeros first: a reused block
    // object still holds another region's bytes.
    if (FNextNumber < BufferNum) FNextNumber = BufferNum;
    // FNextNumber still equals BufferNum here. If making room writes the queue, block BufferNum -
    // 1 therefore still counts as the last and goes out at its used size.
    buffer = ObtainBuffer(BufferNum);
    std::memset(buffer->FBufferStream->Memory(), 0, size_t(FBufferSize));
    IncNextNumber();
    ++FStatistics.Hits;
  } else {
    buffer = FindBuffer(BufferNum);
    if (buffer != nullptr) {
      ++FStatistics.Hits;
    } else {
      int64_t count = 1;
      // Read-ahead stops at the highest block written: with FMaxNumberWritten 10, block 8 and 5
      // blocks asked for, min(5, 3) loads blocks 8 to 10. A block beyond the mark gives zero or
      // less, which the clamp turns into 1.
      if (ReadAhead)
        count = std::min<int64_t>(ReadAheadBuffers, int64_t(FMaxNumberWritten) - BufferNum + 1);
      // The staging stream holds at most 2 GiB.
      count = std::clamp<int64_t>(count, 1, std::max<int64_t>(INT32_MAX / FBufferSize, 1));
      buffer = ReadBuffers(BufferNum, static_cast<int32_t>(count));
    }
  }
  if (buffer == nullptr || buffer->FNumber != BufferNum)
    RaiseDetail(kRetrievalText, {GetBufferName()});
  return Pin(buffer);
}

TZQBFileBuffer* TZQBFileBufferManager::Pin(TZQBFileBuffer* Buffer) {
  // Held blocks are not replaceable: off the list until given back.
  Unlink(Buffer);
  // The list position is lost while a block is held or modified, so this stamp is what
  // RelistWritten uses to restore the order.
  Buffer->FLastUse = ++FUseClock;
  ++Buffer->FUseCount;
  return Buffer;
}

TZQBFileBuffer* TZQBFileBufferManager::GetBufferToOverwrite(int32_t BufferNum,
                                                            int32_t ReadAheadBuffers) {
  // Bad numbers and new blocks are left to GetBuffer, which raises the error or extends the file,
  // and which counts its own hit.
  if (BufferNum <= 0 || BufferNum >= FNextNumber)
    return GetBuffer(BufferNum, true, true, ReadAheadBuffers);
  TZQBFileBuffer* buffer = FindBuffer(BufferNum);
  if (buffer == nullptr) {
    // Every byte is about to be replaced: the disk's bytes are not read.
    buffer = ObtainBuffer(BufferNum);
    // The used size must be right before the write, because TransferBlocks grows the file by the
    // difference. In a 10000-byte file of 4096-byte blocks, block 3 starts at 1808, so a full
    // overwrite adds 2288 and gives 12288; starting from 0 would add 4096.
    buffer->FBufferStreamUsed =
        BufferNum + 1 == FNextNumber
            ? static_cast<int32_t>(FFileSize - int64_t(BufferNum - 1) * FBufferSize)
            : FBufferSize;
  }
  // Counted as a hit even when the block was not cached, as no disk read takes place.
  ++FStatistics.Hits;
  return Pin(buffer);
}

void TZQBFileBufferManager::PutBuffer(TZQBFileBuffer* BufferToRelease) {
  if (BufferToRelease == nullptr) return;
  if (BufferToRelease->FUseCount > 0) --BufferToRelease->FUseCount;
  // A modified block, or one with another holder, fails the test inside and stays off the list.
  ListIfReplaceable(BufferToRelease);
  if (BufferToRelease->FModified && !BufferToRelease->FWriteFlag) {
    // Room grows in steps of 4096 entries: a full queue of 4096 reserves 8192.
    if (FBuffersToWrite.size() == FBuffersToWrite.capacity())
      FBuffersToWrite.reserve((FBuffersToWrite.size() / kWriteListGrowth + 1) * kWriteListGrowth);
    // The flag keeps a block from being queued twice when it is changed again before it is
    // written.
    BufferToRelease->FWriteFlag = true;
    FBuffersToWrite.push_back(BufferToRelease);
  }
}

// ---- read-ahead --------------------------------------------------------------------

bool TZQBFileBufferManager::WrittenDuringReadAhead(int32_t Number) const {
  return std::find(FReadAheadWritten.begin(), FReadAheadWritten.end(), Number) !=
         FReadAheadWritten.end();
}

// Loads Count neighbouring blocks with a single disk read into FReadStream, then hands them out to
// cache blocks. Making room for them can itself write queued blocks, so each staged copy is
// checked against what the cache or the disk has received since.
TZQBFileBuffer* TZQBFileBufferManager::ReadBuffers(int32_t First, int32_t Count) {
  ++FStatistics.Misses;
  const int64_t offset = int64_t(First - 1) * FBufferSize;
  int64_t length = int64_t(Count) * FBufferSize;
  FReadStream->SetSize(length);
  std::memset(FReadStream->Memory(), 0, size_t(length));
  // The disk can lag behind FFileSize while blocks wait in the queue. With 4096-byte blocks and
  // 10000 bytes on disk, block 5 starts at 16384, so length becomes 0 and no read is made.
  const int64_t diskSize = GetFileSize();
  // Blocks past the disk's end (skipped by a write beyond the end, not yet
  // written) read as zeros.
  if (offset + length > diskSize) length = std::max<int64_t>(diskSize - offset, 0);

  // The range is cleared and the staging stream emptied on every way out.
  struct TRangeGuard {
    TZQBFileBufferManager& M;
    ~TRangeGuard() {
      M.FReadBufferStart = 0;
      M.FReadBufferEnd = 0;
      M.FReadAheadWritten.clear();
      M.FReadStream->SetSize(0);
    }
  } rangeGuard{*this};
  // While this range is set, WriteBuffers records the blocks it writes inside it, and the loop
  // below depends on those records.
  FReadBufferStart = First;
  FReadBufferEnd = First + Count - 1;
  FReadAheadWritten.clear();

  int32_t actual = 0;
  if (length > 0) actual = ReadFile(offset, static_cast<int32_t>(length), FReadStream->Memory());
  // The length was already cut to the disk's size, so a smaller count here is an error and not the
  // end of the file.
  if (actual != length)
    RaiseDetail(kReadIntoCacheText,
                {GetBufferName(), Num(diskSize), Num(offset), Num(length), Num(actual)});
  ++FStatistics.Reads;
  FStatistics.BytesRead += actual;

  TZQBFileBuffer* result = nullptr;
  // Going downwards loads First last. It therefore ends nearest the head of the list, and no later
  // load in this loop can replace it before GetBuffer holds it.
  for (int32_t number = First + Count - 1; number >= First; --number) {
    int32_t used = FBufferSize;
    if (number + 1 == FNextNumber) {
      // For the last block, the part beyond the file's end. Block 3 of a 10000-byte file with
      // 4096-byte blocks gives 12288 - 10000 = 2288, leaving 1808 used.
      int64_t shortfall = int64_t(number) * FBufferSize - FFileSize;
      if (shortfall < 0 || shortfall > FBufferSize)
        RaiseDetail(kAdjustmentText, {GetBufferName(), Num(shortfall)});
      used = static_cast<int32_t>(FBufferSize - shortfall);
    }
    FReadStream->Position(static_cast<int32_t>(int64_t(number - First) * FBufferSize));
    // Looked up afresh in each round, because making room for an earlier block may have replaced
    // this one.
    TZQBFileBuffer* buffer = FindBuffer(number);
    if (buffer == nullptr) {
      // Written out (to make room) after the bytes were staged: the staged
      // copy is older than the disk, so the block is not loaded from it.
      if (WrittenDuringReadAhead(number)) continue;
      buffer = ObtainBuffer(number);
      buffer->Read(*FReadStream);
      buffer->FBufferStreamUsed = used;
    } else if (buffer->FUseCount > 0 || buffer->FModified) {
      // The cache's copy is newer.
    } else if (buffer->FReadFlag) {
      // The block was written out after staging, so its own bytes are the newer ones; the flag has
      // done its work and is cleared.
      buffer->FReadFlag = false;
    } else {
      buffer->Read(*FReadStream);
      buffer->FBufferStreamUsed = used;
    }
    if (number == First) result = buffer;
  }
  return result;
}

// ---- reads and writes -----------------------------------------------------------------

int32_t TZQBFileBufferManager::TransferBlocks(int64_t Offset, int32_t Count, uint8_t* Data,
                                              bool Writing) {
  if (Offset < 0) return 0;
  // Reads stop at the logical end, which includes data not yet on disk: 5000 bytes asked for at
  // 9000 in a 10000-byte file become 1000. Writes are not cut, since they may extend the file.
  if (!Writing && Offset + Count > FFileSize)
    Count = static_cast<int32_t>(std::max<int64_t>(FFileSize - Offset, 0));
  if (Count < 1) return 0;
  int64_t blockNum = Offset / FBufferSize + 1;
  // Makes sure the highest block number reached, and the increment after it, still fit in 32 bits.
  if (blockNum + int64_t(Count) / FBufferSize + 1 > INT32_MAX)
    RaiseDetail(kInvalidNumberText, {GetBufferName()});
  int32_t bufferNum = static_cast<int32_t>(blockNum);
  int32_t inBlock = static_cast<int32_t>(Offset % FBufferSize);
  int32_t readAhead = Count / FBufferSize + (Count % FBufferSize != 0 ? 1 : 0);
  int32_t done = 0;
  // With 4096-byte blocks, writing 5000 bytes at the end of a 10000-byte file starts in block 3 at
  // 1808. The first round puts 2288 bytes there and raises FFileSize to 12288; the second puts
  // 2712 into new block 4, giving 15000.
  while (done < Count) {
    int32_t n = std::min(Count - done, FBufferSize - inBlock);
    // A partial write needs the block's present contents, because the bytes around it must
    // survive. A full-block write replaces them all and can skip the load.
    TZQBFileBuffer* buffer = Writing && n == FBufferSize
                                 ? GetBufferToOverwrite(bufferNum, readAhead)
                                 : GetBuffer(bufferNum, Writing, true, readAhead);
    // Released at the end of each round, so a transfer holds one block at a time and the next
    // round may reuse it.
    TBufferPin pin(*this, buffer);
    TZQBMemoryStream& stream = *buffer->FBufferStream;
    stream.Position(inBlock);
    if (!Writing) {
      int32_t got = stream.Read(Data + done, n);
      if (got != n) RaiseReadError(bufferNum, done, Count - done, got);
    } else {
      // A write that would pass the end of the stream is not tried; put stays 0 and the error is
      // raised.
      int32_t put = stream.Size() - inBlock >= n ? stream.Write(Data + done, n) : 0;
      if (put != n) RaiseWriteError(bufferNum, done, Count - done, put);
      int32_t end = inBlock + n;
      if (end > buffer->FBufferStreamUsed) {
        int32_t grow = end - buffer->FBufferStreamUsed;
        buffer->FBufferStreamUsed = end;
        // Only the last block decides the file's length. An earlier one may have a used size below
        // a full block from when it was last, and filling it must not add to FFileSize.
        if (buffer->IsLastBuffer()) FFileSize += grow;
        if (buffer->FBufferStreamUsed > FBufferSize) RaiseDetail(kOverflowText, {GetBufferName()});
      }
      // Has to be set before the pin gives the block back, since PutBuffer queues only modified
      // blocks.
      buffer->FModified = true;
    }
    done += n;
    ++bufferNum;
    inBlock = 0;
  }
  return done;
}

int32_t TZQBFileBufferManager::Read(int64_t Offset, int32_t Count, TZQBBytes& Buffer,
                                    int32_t BufferOffset) {
  if (BufferOffset < 0) return 0;
  int64_t room = int64_t(Buffer.size()) - BufferOffset;
  if (room < Count) Count = static_cast<int32_t>(std::max<int64_t>(room, 0));
  if (Count <= 0) return 0;
  return TransferBlocks(Offset, Count, Buffer.data() + BufferOffset, false);
}

int32_t TZQBFileBufferManager::Read(int64_t Offset, int32_t Count, void* Buffer) {
  return TransferBlocks(Offset, Count, static_cast<uint8_t*>(Buffer), false);
}

int32_t TZQBFileBufferManager::Write(int64_t Offset, int32_t Count, const TZQBBytes& Buffer,
                                     int32_t BufferOffset) {
  if (BufferOffset < 0) return 0;
  int64_t room = int64_t(Buffer.size()) - BufferOffset;
  if (room < Count) Count = static_cast<int32_t>(std::max<int64_t>(room, 0));
  if (Count <= 0) return 0;
  return TransferBlocks(Offset, Count, const_cast<uint8_t*>(Buffer.data() + BufferOffset), true);
}

int32_t TZQBFileBufferManager::Write(int64_t Offset, int32_t Count, const void* Buffer) {
  // Writing only reads from Data.
  return TransferBlocks(Offset, Count, static_cast<uint8_t*>(const_cast<void*>(Buffer)), true);
}

// ---- write-behind -----------------------------------------------------------------------

bool TZQBFileBufferManager::Flush() {
  bool wrote = WriteBuffers();
  // An empty queue, or one in which every block is held, does not count as a flush.
  if (wrote) ++FStatistics.TotalFlushes;
  return wrote;
}

bool TZQBFileBufferManager::WriteBuffers() {
  if (FBuffersToWrite.empty()) return false;
  // Measured before the swap below empties the queue.
  FMaxWriteBufferCount = std::max(FMaxWriteBufferCount, WriteBufferCount());
  TZQBFileBuffers list;
  list.swap(FBuffersToWrite);
  // Ascending numbers bring neighbouring blocks together, which the search for runs below relies
  // on.
  std::sort(list.begin(), list.end(), [](const TZQBFileBuffer* A, const TZQBFileBuffer* B) {
    return A->FNumber < B->FNumber;
  });
  TZQBFileBuffers kept;
  TZQBFileBuffers completed;
  bool wrote = false;
  size_t i = 0;
  const size_t n = list.size();
  try {
    while (i < n) {
      TZQBFileBuffer* first = list[i];
      if (first->FUseCount > 0) {
        // When the cache is full, a held block is passed over and stays queued for a later write.
        // Under the other behaviours it is an error.
        if (FWriteBehavior != wbWhenFull) RaiseDetail(kInUseText, {GetBufferName()});
        kept.push_back(first);
        ++i;
        continue;
      }
      // One run of consecutive blocks; the size test comes before a block
      // is added, so a run may pass 16 MiB by one block.
      size_t j = i;
      // Queued blocks 3, 4, 5 and 9 make two runs: 3 to 5 are staged and written together, and 9
      // is written alone.
      int64_t runBytes = 0;
      while (j < n && list[j]->FUseCount == 0 &&
             (j == i || list[j]->FNumber == list[j - 1]->FNumber + 1) &&
             runBytes <= ZQBMaxWriteRunSize) {
        // Only the file's last block can be short, and no block follows it in a run, so the joined
        // bytes match their places on disk.
        runBytes += list[j]->WriteSize();
        ++j;
      }
      // A run of one block goes to the disk from the block itself; a longer
      // one is staged so that it takes one disk write.
      const uint8_t* bytes = first->FBufferStream->Memory();
      if (j - i > 1) {
        FWriteStream->SetSize(runBytes);
        FWriteStream->Position(0);
        for (size_t k = i; k < j; ++k) list[k]->Write(*FWriteStream);
        bytes = FWriteStream->Memory();
      }
      const int64_t offset = int64_t(first->FNumber - 1) * FBufferSize;
      int32_t actual = runBytes > 0 ? WriteFile(offset, static_cast<int32_t>(runBytes), bytes) : 0;
      // A short write goes to the handler below, and none of this run's blocks is marked clean.
      if (actual != runBytes)
        RaiseDetail(kFlushText, {GetBufferName(), Num(offset), Num(runBytes), Num(actual)});
      ++FStatistics.Writes;
      FStatistics.BytesWritten += runBytes;
      // Only now, with the whole run on disk, are the blocks clean.
      for (size_t k = i; k < j; ++k) {
        TZQBFileBuffer* b = list[k];
        if (FReadBufferStart != 0 && b->FNumber >= FReadBufferStart &&
            b->FNumber <= FReadBufferEnd) {
          // ReadBuffers staged its bytes before this write. The flag protects a block that stays
          // cached, and the recorded number covers one that is replaced before its turn comes.
          b->FReadFlag = true;
          FReadAheadWritten.push_back(b->FNumber);
        }
        b->WriteCompleted();
        completed.push_back(b);
      }
      wrote = true;
      // Moved only after the whole run is finished, so that in the handler list[i] is still the
      // first block of the failed run.
      i = j;
    }
  } catch (...) {
    // The failed run and everything after it stay modified and queued.
    kept.insert(kept.end(), list.begin() + std::ptrdiff_t(i), list.end());
    // The blocks put back still carry FWriteFlag, so PutBuffer does not queue them a second time.
    FBuffersToWrite.swap(kept);
    FWriteStream->SetSize(0);
    // Runs finished before the failure are clean and off the list, so they are relisted on this
    // path too; otherwise they could not be replaced.
    RelistWritten(completed);
    throw;
  }
  FBuffersToWrite.swap(kept);
  FWriteStream->SetSize(0);
  RelistWritten(completed);
  return wrote;
}

void TZQBFileBufferManager::RelistWritten(TZQBFileBuffers& Written) {
  // Clean again, they join the list at the head in the order they were last
  // used, so the least recently used of them is replaced first.
  std::sort(Written.begin(), Written.end(), [](const TZQBFileBuffer* A, const TZQBFileBuffer* B) {
    return A->FLastUse < B->FLastUse;
  });
  // Each block goes in at the head, so stamps 5, 9 and 7 are added as 5, 7, 9, and 9 ends up
  // first. They also land ahead of the blocks that were already listed.
  for (TZQBFileBuffer* b : Written) ListIfReplaceable(b);
}

#ifndef NDEBUG
// Holds between operations, not inside them: WriteBuffers, for example, has clean blocks that are
// not yet relisted. Call it only when no transfer or flush is under way.
bool TZQBFileBufferManager::CheckInvariants() const {
  int32_t listed = 0;
  for (TZQBFileBuffer* b = FFirstBuffer; b != nullptr; b = b->FNextBuffer) {
    ++listed;
    // Checks the links in both directions, and that the walk ends at FLastBuffer, the block
    // replacement takes.
    if (b->FNextBuffer != nullptr && b->FNextBuffer->FPrevBuffer != b) return false;
    if (b->FNextBuffer == nullptr && FLastBuffer != b) return false;
    if (!b->FListed || b->FUseCount != 0 || b->FModified) return false;
  }
  int32_t replaceable = 0;
  for (const auto& b : FAllBuffers) {
    if (b->FNumber < 1 || b->FNumber >= FNextNumber) return false;
    // Tests the recent slot as well as the bitmap, and may refill that slot as it does so.
    if (FindBuffer(b->FNumber) != b.get()) return false;
    TZQBBaseObject* stored = nullptr;
    if (!FBuffers->BitSet(b->FNumber, stored) || stored != b.get()) return false;
    if (b->FBufferStreamUsed < 0 || b->FBufferStreamUsed > FBufferSize) return false;
    if (b->FWriteFlag && !b->FModified) return false;
    // Works both ways: a clean block that nobody holds must be listed, and a held or modified one
    // must not be.
    if (b->FListed != (b->FUseCount == 0 && !b->FModified)) return false;
    replaceable += b->FListed ? 1 : 0;
  }
  // Equal counts show that the walk from the head reached every block marked as listed.
  if (listed != replaceable || size_t(FBufferCount) != FAllBuffers.size()) return false;
  for (TZQBFileBuffer* b : FBuffersToWrite)
    if (!b->FWriteFlag || !b->FModified) return false;
  int32_t flagged = 0;
  for (auto& b : FAllBuffers) flagged += b->FWriteFlag ? 1 : 0;
  // With the flag test on the queue above, equal counts catch a flagged block that is missing from
  // the queue.
  return flagged == WriteBufferCount();
}
#endif
