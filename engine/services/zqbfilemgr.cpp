// File managers and files: the sorted file table, the use counts, the
// in-process locks, the file stream and the path helpers (see zqbfilemgr.h;
// lock order in README, Lock order).
#include "engine/services/zqbfilemgr.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>

#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbmath.h"
#include "engine/foundation/zqbpattern.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbstrlist.h"
#include "engine/foundation/zqbsync.h"
#include "platform/zqbplfile.h"

namespace {

// Room reserved when a manager is constructed, so the table does not reallocate before it holds
// more than 512 files.
constexpr size_t kFilesCapacity = 512;
// Step for a full table: at 512 entries GrowToMultiple reserves (512 / 128 + 1) * 128 = 640.
constexpr size_t kFilesGrowth = 128;
// Up to this many files a file is found in the registry by its pointer.
constexpr int32_t kFilesScanned = 32;
// Closed file objects a manager keeps for the next opens.
constexpr size_t kSpareFiles = 8;
// A file's in-process byte locks: most files hold a few at a time, so the
// list starts small and grows by whole steps once it is long.
constexpr size_t kLocksFirstCapacity = 16;
// With the first capacity above, a lock list goes from no room to 16 entries, then to 1024, 2048
// and so on.
constexpr size_t kLocksGrowth = 1024;

// Adds two offsets and stops at the ends of the 64-bit range instead of wrapping, so a lock range
// or seek near INT64_MAX stays ordered.
int64_t SaturatingAdd(int64_t A, int64_t B) {
  int64_t r;
  // A sum can overflow only when both operands have the same sign, so the sign of B alone tells
  // which end was passed.
  if (__builtin_add_overflow(A, B, &r)) return B > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// Grows a vector's capacity to the next multiple of Step when it is full
// (an empty one without capacity to First first).
template <typename V>
void GrowToMultiple(V& Vec, size_t Step, size_t First = 0) {
  // Room for one more element is all the callers need; with any left, the vector stays where it
  // is.
  if (Vec.size() < Vec.capacity()) return;
  if (Vec.capacity() < First) {
    Vec.reserve(First);
    return;
  }
  // Size / Step + 1 is the next whole step even when the size is already a multiple: size 16 with
  // step 1024 gives 1024, and size 1024 gives 2048.
  Vec.reserve((Vec.size() / Step + 1) * Step);
}

// Nearest integer of Num / Den (Den > 0), halves to even, as a Double
// becomes a Currency.
__int128 DivRoundHalfEven(__int128 Num, __int128 Den) {
  // Integer division truncates toward zero and the remainder takes the sign of Num, so the two
  // signs are rounded apart below, each away from zero when it has to move.
  __int128 q = Num / Den;
  __int128 r = Num % Den;
  if (r < 0) {
    r = -r;
    __int128 twice = 2 * r;
    // Only an exact tie looks at whether q is odd: -7 / 2 gives q = -3 with a tie and becomes -4,
    // while -5 / 2 gives q = -2 and stays.
    if (twice > Den || (twice == Den && (q & 1) != 0)) --q;
    return q;
  }
  __int128 twice = 2 * r;
  // The same rule upwards: 7 / 2 gives q = 3 with a tie and becomes 4, while 5 / 2 stays at 2.
  if (twice > Den || (twice == Den && (q & 1) != 0)) ++q;
  return q;
}

// Num comes in already multiplied by 10000, so the quotient is a fixed-point number with four
// decimals; the last step rounds it to two.
int64_t FixedPointRounded(__int128 Num, __int128 Den) {
  __int128 q = DivRoundHalfEven(Num, Den);
  // Keep clear of the ends so that rounding to 2 decimals cannot overflow.
  constexpr __int128 kLimit = INT64_MAX - 100;
  // The clamp is done while the value is still 128 bits wide; the cast below would otherwise cut
  // off the high bits of a large quotient.
  if (q > kLimit) q = kLimit;
  if (q < -kLimit) q = -kLimit;
  return RoundCurrency(static_cast<int64_t>(q), 2);
}

// Both separators count on every platform, so names written in either style are split the same
// way.
bool IsSeparator(char16_t C) { return C == u'\\' || C == u'/'; }

// The units A and B share from their start, eight bytes at a time first.
size_t CommonPrefix(std::u16string_view A, std::u16string_view B) {
  const size_t n = std::min(A.size(), B.size());
  // Four UTF-16 units fill one 64-bit word.
  constexpr size_t kStep = sizeof(uint64_t) / sizeof(char16_t);
  size_t i = 0;
  // The bound is tested on the whole block, so the reads never run past the shorter of the two
  // strings.
  for (; i + kStep <= n; i += kStep) {
    uint64_t a = 0;
    uint64_t b = 0;
    // Copying through memcpy allows any alignment of the text, which a cast to a uint64_t pointer
    // would not.
    std::memcpy(&a, A.data() + i, sizeof a);
    std::memcpy(&b, B.data() + i, sizeof b);
    // A block that differs may still start with equal units; leaving i at its start lets the loop
    // below find the exact place.
    if (a != b) break;
  }
  while (i < n && A[i] == B[i]) ++i;
  return i;
}

// Index of the last separator, or npos.
size_t LastSeparator(std::u16string_view Path) {
  // The index runs from the size down to 1 and looks at i - 1, because an unsigned counter could
  // not go below zero to end the loop.
  for (size_t i = Path.size(); i > 0; --i)
    if (IsSeparator(Path[i - 1])) return i - 1;
  return std::u16string_view::npos;
}

}  // namespace

// ---- statistics ------------------------------------------------------------

int64_t CalculateHitRatio(int64_t Hits, int64_t Misses) {
  // The sum is taken in 128 bits, so two large counters cannot overflow; without any access the
  // ratio is 0 rather than a division by zero.
  __int128 total = __int128(Hits) + Misses;
  if (total < 1) return 0;
  // One hit and two misses give 10000 / 3 = 3333, that is 0.3333, before the rounding to two
  // decimals.
  return FixedPointRounded(__int128(Hits) * 10000, total);
}

int64_t CalculateAverage(int64_t Count, int64_t Total) {
  // No operations means an average of 0, which also keeps the divisor positive as DivRoundHalfEven
  // requires.
  if (Count < 1) return 0;
  return FixedPointRounded(__int128(Total) * 10000, Count);
}

// ---- TZQBFileLock ----------------------------------------------------------

TZQBFileLock::TZQBFileLock(int64_t BeginOffset, int64_t ByteLength)
    : FBeginOffset(BeginOffset),
      FEndOffset(SaturatingAdd(BeginOffset, SaturatingAdd(ByteLength, -1))),
      FByteLength(ByteLength) {}

// ---- TZQBFile ----------------------------------------------------------------

TZQBFile::TZQBFile(TZQBFileManager* Owner, const std::u16string& AFileName,
                   TZQBFileOptions AOptions)
    : FFileManager(Owner),
      FFileSection(std::make_unique<TZQBCriticalSection>()),
      FSessionSection(std::make_unique<TZQBCriticalSection>()),
      FLockSection(std::make_unique<TZQBCriticalSection>()),
      FFileOptions(AOptions),
      FFileName(AFileName),
      FRowLocks(std::make_unique<TZQBSparseBitmap>(false, true, 0)) {
}

// The close asks the manager for its access mode through ReleaseLocks, so a file's manager has to
// be alive when the file is destroyed.
TZQBFile::~TZQBFile() {
  try {
    TZQBFile::Close(true);
  } catch (...) {
  }
  // ReleaseLocks frees these objects only under exclusive access; whatever is left goes here.
  // Entries that were never used hold null, which delete accepts.
  for (auto& entry : FReadWriteLocks) delete entry.exchange(nullptr);
}

// Returns a copy made under the section, because SetFileName may change the string as soon as the
// section is left.
std::u16string TZQBFile::FileName() const {
  TZQBCriticalSectionGuard guard(*FFileSection);
  return FFileName;
}

void TZQBFile::SetFileName(const std::u16string& Value) {
  TZQBCriticalSectionGuard guard(*FFileSection);
  FFileName = Value;
}

int32_t TZQBFile::UseCount() const {
  TZQBCriticalSectionGuard guard(*FFileSection);
  return FUseCount;
}

// Only the name is known at this level; the counters keep their default values.
void TZQBFile::GetStatistics(TZQBIOStatistics& Statistics) {
  Statistics = TZQBIOStatistics{};
  Statistics.FileName = FileName();
}

int64_t TZQBFile::GetFileFlushed() {
  TZQBCriticalSectionGuard guard(*FFileSection);
  return FFlushed;
}

void TZQBFile::SetFileFlushed(int64_t Value) {
  TZQBCriticalSectionGuard guard(*FFileSection);
  FFlushed = Value;
}

int32_t TZQBFile::GetFileFlushAge() { return 120; }

bool TZQBFile::GetFileFlushDisk() { return false; }

std::unique_ptr<TZQBFileStream> TZQBFile::CreateNew() {
  TZQBCriticalSectionGuard guard(*FFileSection);
  // The stream is made before the count goes up, so a failure here leaves the file with the use
  // count it had.
  auto stream = FFileManager->CreateFileStream(this);
  ++FUseCount;
  return stream;
}

// Each call hands out a stream of its own and counts one use for it. The stream's destructor gives
// that use back through the manager's CloseFile.
std::unique_ptr<TZQBFileStream> TZQBFile::Open() {
  TZQBCriticalSectionGuard guard(*FFileSection);
  auto stream = FFileManager->CreateFileStream(this);
  ++FUseCount;
  return stream;
}

std::unique_ptr<TZQBFileStream> TZQBFile::OpenOrCreate() { return Open(); }

// An ordinary close gives back one use and does not go below zero; a forced one drops all uses at
// once, however many streams were opened.
void TZQBFile::Close(bool ForceClose) {
  TZQBCriticalSectionGuard guard(*FFileSection);
  if (ForceClose)
    FUseCount = 0;
  else if (FUseCount > 0)
    --FUseCount;
  // The byte locks belong to the file and not to a stream, so they last until the final use ends.
  // FLockSection is taken here while FFileSection is held, and code added later must keep that
  // order.
  if (FUseCount == 0) ReleaseLocks();
}

// False tells TakeFileObject that this object cannot serve another file; it is then freed and the
// next spare is tried.
bool TZQBFile::Recycle(const std::u16string&, TZQBFileOptions) { return false; }

// The object is in no manager's table: no other thread reaches it, so its
// sections are not taken.
void TZQBFile::ResetForFile(const std::u16string& AFileName, TZQBFileOptions AOptions) {
  FFileName = AFileName;
  FFileOptions = AOptions;
  FUseCount = 0;
  FFlushed = 0;
  FSessionCount = 0;
  FLocks.clear();
  // The container holds plain pointers in atomics, so clearing it does not free the locks; they
  // are deleted first.
  for (auto& entry : FReadWriteLocks) delete entry.exchange(nullptr);
  FReadWriteLocks.clear();
  FRowLocks->ClearBits();
}

void TZQBFile::Rename(const std::u16string& NewFileName) { SetFileName(NewFileName); }

// Does nothing at this level; the entry in the manager's table is removed by the manager itself.
void TZQBFile::Delete() {}

void TZQBFile::Flush(bool /*CheckAge*/) {}

// Cuts Count down to what fits in Buffer behind BufferOffset, then hands over to the overload that
// takes a raw pointer.
int32_t TZQBFile::Read(int64_t Offset, int32_t Count, TZQBBytes& Buffer, int32_t BufferOffset) {
  if (BufferOffset < 0) return 0;
  int64_t room = int64_t(Buffer.size()) - BufferOffset;
  // With 100 bytes in Buffer, BufferOffset 90 and Count 20 the room is 10, so 10 bytes are asked
  // for. An offset past the end gives negative room, which becomes a count of 0.
  if (room < Count) Count = static_cast<int32_t>(std::max<int64_t>(room, 0));
  // BufferOffset may lie beyond the buffer here, so no address is formed from it. The raw overload
  // must therefore accept null together with a count of zero or less.
  if (Count <= 0) return Read(Offset, Count, static_cast<void*>(nullptr));
  return Read(Offset, Count, Buffer.data() + BufferOffset);
}

// Limits the count in the same way as Read, so a write takes no bytes from beyond the end of
// Buffer.
int32_t TZQBFile::Write(int64_t Offset, int32_t Count, const TZQBBytes& Buffer,
                        int32_t BufferOffset) {
  if (BufferOffset < 0) return 0;
  int64_t room = int64_t(Buffer.size()) - BufferOffset;
  if (room < Count) Count = static_cast<int32_t>(std::max<int64_t>(room, 0));
  if (Count <= 0) return Write(Offset, Count, static_cast<const void*>(nullptr));
  return Write(Offset, Count, Buffer.data() + BufferOffset);
}

// At this level a lock is known only inside this process, in the sorted list FLocks.
bool TZQBFile::Lock(int64_t Offset, int64_t LockLength) {
  return LockInProcess(Offset, LockLength);
}

bool TZQBFile::Unlock(int64_t Offset, int64_t LockLength) {
  return UnlockInProcess(Offset, LockLength);
}

// Releases locks that were taken byte by byte. It goes on after a miss, so one byte that was not
// locked does not leave the rest held; the result is true only if each one was released.
bool TZQBFile::UnlockBytes(int64_t Offset, int64_t Count) {
  bool released = true;
  for (int64_t i = 0; i < Count; ++i)
    if (!Unlock(Offset + i, 1)) released = false;
  return released;
}

// Like UnlockBytes, but for scattered offsets; an empty list counts as success.
bool TZQBFile::UnlockByteList(const std::vector<int64_t>& Offsets) {
  bool released = true;
  for (int64_t offset : Offsets)
    if (!Unlock(offset, 1)) released = false;
  return released;
}

bool TZQBFile::UnlockPart(int64_t Offset, int64_t LockLength) {
  return UnlockPartInProcess(Offset, LockLength);
}

// Null means that no view is available, so callers need another way to read.
std::unique_ptr<zqbpl::TPlFileView> TZQBFile::MapForReading(int64_t /*Length*/) { return nullptr; }

std::unique_ptr<zqbpl::TPlRangeWaiter> TZQBFile::OpenRangeWaiter() { return nullptr; }

// Binary search by first byte; the caller must hold FLockSection. On a miss IndexPos is where a
// lock at Offset belongs: with locks beginning at 10, 20 and 30, offset 25 gives 2.
bool TZQBFile::FindLock(int64_t Offset, int32_t& IndexPos) const {
  int32_t lo = 0;
  int32_t hi = static_cast<int32_t>(FLocks.size()) - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int64_t begin = FLocks[size_t(mid)]->BeginOffset();
    if (begin < Offset)
      lo = mid + 1;
    else if (begin > Offset)
      hi = mid - 1;
    else {
      IndexPos = mid;
      return true;
    }
  }
  IndexPos = lo;
  return false;
}

// Adds a range if it overlaps no held one, and does not wait. The list stays sorted and free of
// overlaps, so only the two neighbours of the insert position need a look.
bool TZQBFile::LockInProcess(int64_t Offset, int64_t LockLength) {
  TZQBCriticalSectionGuard guard(*FLockSection);
  int32_t pos = 0;
  // A second lock at the same start is refused whoever asks, since the list records no owner.
  if (FindLock(Offset, pos)) return false;
  auto lock = std::make_unique<TZQBFileLock>(Offset, LockLength);
  // End offsets are inclusive: a held lock of 10 bytes at 100 ends at 109, so a request at 105 is
  // refused here and one at 110 passes.
  if (pos > 0 && FLocks[size_t(pos) - 1]->EndOffset() >= Offset) return false;
  // The following lock must begin after the last byte of the new one.
  if (size_t(pos) < FLocks.size() && FLocks[size_t(pos)]->BeginOffset() <= lock->EndOffset())
    return false;
  GrowToMultiple(FLocks, kLocksGrowth, kLocksFirstCapacity);
  FLocks.insert(FLocks.begin() + pos, std::move(lock));
  return true;
}

// Releases the whole lock that begins at Offset; the length plays no part, and an offset in the
// middle of a lock is not found. UnlockPartInProcess handles that case.
bool TZQBFile::UnlockInProcess(int64_t Offset, int64_t /*LockLength*/) {
  TZQBCriticalSectionGuard guard(*FLockSection);
  int32_t pos = 0;
  if (!FindLock(Offset, pos)) return false;
  FLocks.erase(FLocks.begin() + pos);
  return true;
}

// Cuts a range out of one held lock and keeps what lies on either side. From a lock on 100 to 199,
// releasing 10 bytes at 120 leaves 100 to 119 and 130 to 199.
bool TZQBFile::UnlockPartInProcess(int64_t Offset, int64_t LockLength) {
  if (Offset < 0 || LockLength < 1) return false;
  TZQBCriticalSectionGuard guard(*FLockSection);
  // Last byte of the range, inclusive like EndOffset; 10 bytes at 120 end at 129.
  const int64_t last = SaturatingAdd(Offset, LockLength - 1);
  // The lock that begins at Offset, else the one before it.
  int32_t pos = 0;
  // Ranges do not overlap, so the nearest lock that begins at or before Offset is the only one
  // that can contain it.
  if (!FindLock(Offset, pos)) --pos;
  if (pos < 0) return false;
  const int64_t begin = FLocks[size_t(pos)]->BeginOffset();
  const int64_t end = FLocks[size_t(pos)]->EndOffset();
  // The range must lie inside a single lock; two locks that merely touch are not treated as one.
  // This also catches a lock that ends before Offset, as last is never below Offset.
  if (end < last) return false;
  // The pieces are made before the lock is replaced, so that a failure
  // leaves it as it was.
  std::unique_ptr<TZQBFileLock> before =
      begin < Offset ? std::make_unique<TZQBFileLock>(begin, Offset - begin) : nullptr;
  std::unique_ptr<TZQBFileLock> after =
      last < end ? std::make_unique<TZQBFileLock>(last + 1, end - last) : nullptr;
  // Room for one more: the inserts cannot fail.
  GrowToMultiple(FLocks, kLocksGrowth, kLocksFirstCapacity);
  FLocks.erase(FLocks.begin() + pos);
  // Both pieces go in at the same index, the later one first; inserting the earlier one then
  // pushes it to the right and the list stays sorted.
  if (after) FLocks.insert(FLocks.begin() + pos, std::move(after));
  if (before) FLocks.insert(FLocks.begin() + pos, std::move(before));
  return true;
}

int32_t TZQBFile::NumLocks() {
  TZQBCriticalSectionGuard guard(*FLockSection);
  return static_cast<int32_t>(FLocks.size());
}

// Byte ranges are dropped in either access mode, but the read/write locks and row bits only when
// the manager reports exclusive file access.
void TZQBFile::ReleaseLocks() {
  TZQBCriticalSectionGuard guard(*FLockSection);
  if (FFileManager != nullptr && FFileManager->ExclusiveFileAccess()) {
    // These objects are freed, not just unlocked, so no thread may still be using a pointer from
    // ReadWriteLockEntry when the last use ends.
    for (auto& entry : FReadWriteLocks) delete entry.exchange(nullptr);
    FReadWriteLocks.clear();
    FRowLocks->ClearBits();
  }
  FLocks.clear();
}

// Returns the count after the increase, so a caller that gets 1 knows it is the first session.
int32_t TZQBFile::ExclusiveIncSessionCount() {
  TZQBCriticalSectionGuard guard(*FSessionSection);
  return ++FSessionCount;
}

void TZQBFile::ExclusiveDecSessionCount() {
  TZQBCriticalSectionGuard guard(*FSessionSection);
  // A surplus call leaves the count at zero instead of making it negative.
  if (FSessionCount > 0) --FSessionCount;
}

int32_t TZQBFile::SessionCount() {
  TZQBCriticalSectionGuard guard(*FSessionSection);
  return FSessionCount;
}

// The first positive count decides the number of locks; later calls change nothing until the set
// has been cleared by ReleaseLocks or ResetForFile.
void TZQBFile::ExclusiveSetReadWriteLockCount(int32_t Count) {
  TZQBCriticalSectionGuard guard(*FLockSection);
  if (FReadWriteLocks.empty() && Count > 0) FReadWriteLocks = TZQBReadWriteFileLocks(size_t(Count));
}

// Returns the lock for an index and creates it on first use, so indexes nobody touches cost only a
// pointer. Null means the index is out of range, as every index is before the count has been set.
TZQBReadWriteLock* TZQBFile::ReadWriteLockEntry(int32_t LockIndex) {
  if (LockIndex < 0 || size_t(LockIndex) >= FReadWriteLocks.size()) return nullptr;
  auto& entry = FReadWriteLocks[size_t(LockIndex)];
  // The usual case needs no section: the acquire load pairs with the release store below, so a
  // pointer seen here leads to a fully constructed lock.
  TZQBReadWriteLock* lock = entry.load(std::memory_order_acquire);
  if (lock != nullptr) return lock;
  TZQBCriticalSectionGuard guard(*FLockSection);
  // Another thread may have created the lock while this one waited for the section; without the
  // second look two threads could hold different locks for one index.
  lock = entry.load(std::memory_order_acquire);
  if (lock == nullptr) {
    lock = new TZQBReadWriteLock();
    // Stored only after construction, with release order, so that readers outside the section
    // never see a half-built object.
    entry.store(lock, std::memory_order_release);
  }
  return lock;
}

// FLockSection is already released when the wait begins, so a thread waiting here does not keep
// others from the byte and row locks.
bool TZQBFile::ExclusiveReadLock(int32_t LockIndex, uint32_t WaitTimeout) {
  TZQBReadWriteLock* lock = ReadWriteLockEntry(LockIndex);
  return lock != nullptr && lock->EnterRead(WaitTimeout);
}

bool TZQBFile::ExclusiveWriteLock(int32_t LockIndex, uint32_t WaitTimeout) {
  TZQBReadWriteLock* lock = ReadWriteLockEntry(LockIndex);
  return lock != nullptr && lock->EnterWrite(WaitTimeout);
}

bool TZQBFile::ExclusiveReadUnlock(int32_t LockIndex) {
  TZQBReadWriteLock* lock = ReadWriteLockEntry(LockIndex);
  return lock != nullptr && lock->LeaveRead();
}

bool TZQBFile::ExclusiveWriteUnlock(int32_t LockIndex) {
  TZQBReadWriteLock* lock = ReadWriteLockEntry(LockIndex);
  return lock != nullptr && lock->LeaveWrite();
}

// Tries once and returns false if the row is already locked. Row numbers start at 1, and one bit
// per row is the whole state, without an owner.
bool TZQBFile::ExclusiveLockRow(int32_t RowNumber) {
  TZQBCriticalSectionGuard guard(*FLockSection);
  if (RowNumber <= 0 || FRowLocks->BitSet(RowNumber)) return false;
  FRowLocks->SetBit(RowNumber);
  return true;
}

// False means the row was not locked; since no owner is kept, the caller must release only rows it
// locked itself.
bool TZQBFile::ExclusiveUnlockRow(int32_t RowNumber) {
  TZQBCriticalSectionGuard guard(*FLockSection);
  if (RowNumber <= 0 || !FRowLocks->BitSet(RowNumber)) return false;
  FRowLocks->ClearBit(RowNumber, true);
  return true;
}

// ---- TZQBFileStream ------------------------------------------------------------

TZQBFileStream::~TZQBFileStream() {
  // CloseFile takes the pointer by reference and may set it to null, so it is given this local
  // copy.
  TZQBFile* file = FFileObject;
  FFileObject = nullptr;
  if (file == nullptr) return;
  // A destructor cannot raise: a failing close (its final flush) is dropped
  // here; the file then stays in its manager's table with its state.
  try {
    file->FileManager()->CloseFile(file);
  } catch (...) {
  }
}

std::u16string TZQBFileStream::FileName() const { return FFileObject->FileName(); }

TZQBFileOptions TZQBFileStream::Options() const { return FFileObject->FileOptions(); }

int64_t TZQBFileStream::Created() const { return FFileObject->GetFileCreated(); }

int64_t TZQBFileStream::Modified() const { return FFileObject->GetFileModified(); }

int64_t TZQBFileStream::GetSize() const { return FFileObject->GetFileSize(); }

// Sets the size first, so a failure leaves the position alone. After shrinking, a position beyond
// the new end is pulled back to it; growing does not move it.
void TZQBFileStream::SetSize(int64_t Value) {
  FFileObject->SetFileSize(Value);
  if (FPosition > Value) FPosition = Value;
}

// Only the position changes; no data is touched and the file does not grow.
int64_t TZQBFileStream::Seek(int64_t Offset, TZQBStreamOrigin Origin) {
  switch (Origin) {
    case orBeginning:
      FPosition = Offset;
      break;
    case orCurrent:
      FPosition = SaturatingAdd(FPosition, Offset);
      break;
    case orEnd:
      // The offset is added to the size, so going back from the end needs a negative one: size
      // 1000 and offset -10 give 990.
      FPosition = SaturatingAdd(FFileObject->GetFileSize(), Offset);
      break;
  }
  return FPosition;
}

// Reads at this stream's own position, so two streams on one file advance independently.
int32_t TZQBFileStream::Read(TZQBBytes& Buffer, int32_t Offset, int32_t Count) {
  int32_t result = FFileObject->Read(FPosition, Count, Buffer, Offset);
  // The position moves by what was really read, which may be less than Count; zero or a negative
  // result leaves it in place.
  if (result > 0) FPosition += result;
  return result;
}

int32_t TZQBFileStream::Read(void* Buffer, int32_t Count) {
  int32_t result = FFileObject->Read(FPosition, Count, Buffer);
  if (result > 0) FPosition += result;
  return result;
}

int32_t TZQBFileStream::Write(const TZQBBytes& Buffer, int32_t Offset, int32_t Count) {
  int32_t result = FFileObject->Write(FPosition, Count, Buffer, Offset);
  // After a short write the position stands behind the last byte written, so the caller can go on
  // with the rest from there.
  if (result > 0) FPosition += result;
  return result;
}

int32_t TZQBFileStream::Write(const void* Buffer, int32_t Count) {
  int32_t result = FFileObject->Write(FPosition, Count, Buffer);
  if (result > 0) FPosition += result;
  return result;
}

void TZQBFileStream::Flush() { FFileObject->Flush(false); }

// Offsets count from the start of the file and ignore the stream's position. The lock is held by
// the file object, so destroying this stream does not release it while other streams keep the file
// in use.
bool TZQBFileStream::LockRegion(int64_t Offset, int64_t LockLength) {
  return FFileObject->Lock(Offset, LockLength);
}

bool TZQBFileStream::UnlockRegion(int64_t Offset, int64_t LockLength) {
  return FFileObject->Unlock(Offset, LockLength);
}

bool TZQBFileStream::UnlockBytes(int64_t Offset, int64_t Count) {
  return FFileObject->UnlockBytes(Offset, Count);
}

bool TZQBFileStream::UnlockByteList(const std::vector<int64_t>& Offsets) {
  return FFileObject->UnlockByteList(Offsets);
}

bool TZQBFileStream::UnlockPart(int64_t Offset, int64_t LockLength) {
  return FFileObject->UnlockPart(Offset, LockLength);
}

std::unique_ptr<zqbpl::TPlFileView> TZQBFileStream::MapForReading(int64_t Length) {
  return FFileObject->MapForReading(Length);
}

bool TZQBFileStream::SharedWithProcesses() const { return FFileObject->SharedWithProcesses(); }

std::unique_ptr<zqbpl::TPlRangeWaiter> TZQBFileStream::OpenRangeWaiter() {
  return FFileObject->OpenRangeWaiter();
}

// The session count lives in the file object and so covers all of its streams.
int32_t TZQBFileStream::ExclusiveIncSessionCount() {
  return FFileObject->ExclusiveIncSessionCount();
}

void TZQBFileStream::ExclusiveDecSessionCount() { FFileObject->ExclusiveDecSessionCount(); }

void TZQBFileStream::ExclusiveSetReadWriteLockCount(int32_t Count) {
  FFileObject->ExclusiveSetReadWriteLockCount(Count);
}

bool TZQBFileStream::ExclusiveReadLock(int32_t LockIndex, uint32_t WaitTimeout) {
  return FFileObject->ExclusiveReadLock(LockIndex, WaitTimeout);
}

bool TZQBFileStream::ExclusiveReadUnlock(int32_t LockIndex) {
  return FFileObject->ExclusiveReadUnlock(LockIndex);
}

bool TZQBFileStream::ExclusiveWriteLock(int32_t LockIndex, uint32_t WaitTimeout) {
  return FFileObject->ExclusiveWriteLock(LockIndex, WaitTimeout);
}

bool TZQBFileStream::ExclusiveWriteUnlock(int32_t LockIndex) {
  return FFileObject->ExclusiveWriteUnlock(LockIndex);
}

bool TZQBFileStream::ExclusiveLockRow(int32_t RowNumber) {
  return FFileObject->ExclusiveLockRow(RowNumber);
}

bool TZQBFileStream::ExclusiveUnlockRow(int32_t RowNumber) {
  return FFileObject->ExclusiveUnlockRow(RowNumber);
}

// ---- TZQBFileManager -------------------------------------------------------------

TZQBFileManager::TZQBFileManager() : FFilesLock(std::make_unique<TZQBReadWriteLock>()) {
  FFiles.reserve(kFilesCapacity);
  FSpareFiles.reserve(kSpareFiles);
}

TZQBFileManager::~TZQBFileManager() {
  try {
    // The derived part of a manager is gone by now, so only this class's Reset can run here; a
    // failure is dropped because a destructor must not raise.
    TZQBFileManager::Reset();
  } catch (...) {
  }
}

bool TZQBFileManager::GetExclusiveFileAccess() { return true; }
// While this is true the table is the whole store: OpenFile, RenameFile and DeleteFile raise not
// found for a name that is not in it.
bool TZQBFileManager::GetVirtualOnly() { return true; }
bool TZQBFileManager::GetCaseInsensitive() { return true; }
int64_t TZQBFileManager::GetMaximumLockedFileSize() { return 2000000000; }
int64_t TZQBFileManager::GetMaximumFileSize() { return 2000000000; }
int32_t TZQBFileManager::GetFileBufferBlockSize(const std::u16string&) { return 4096; }
// 8 MiB, or 2048 blocks of the 4096 bytes given above.
int64_t TZQBFileManager::GetMaximumFileBufferSize(const std::u16string&) { return 8388608; }
int32_t TZQBFileManager::GetFileBufferFlushAge(const std::u16string&) { return 120; }
bool TZQBFileManager::GetFileBufferFlushDisk(const std::u16string&) { return false; }

// The one place where this class makes a stream; TZQBFile's CreateNew and Open both come through
// here.
std::unique_ptr<TZQBFileStream> TZQBFileManager::CreateFileStream(TZQBFile* File) {
  return std::make_unique<TZQBFileStream>(File);
}

namespace {
[[noreturn]] void ThrowFileManagerError(const std::u16string& Message) {
  throw EZQBException(ZQBFileManagerErrorCode,
                      FormatMessageText(ZQBFileManagerErrorText, {Message}));
}
// Raises through the (virtual) RaiseError; should an override return, the
// plain error 600 is raised all the same.
[[noreturn]] void RaiseThrough(TZQBFileManager& Manager, const std::u16string& Message) {
  Manager.RaiseError(Message);
  ThrowFileManagerError(Message);
}
}  // namespace

void TZQBFileManager::RaiseError(const std::u16string& Message) { ThrowFileManagerError(Message); }

void TZQBFileManager::RaiseCreateError(const std::u16string& FileName,
                                       const std::u16string& OSError) {
  // Two texts are nested: the specific message is filled in first and then becomes the argument of
  // the general file manager message.
  RaiseThrough(*this, FormatMessageText(ZQBFileCreateErrorText, {FileName, OSError}));
}

void TZQBFileManager::RaiseOpenError(const std::u16string& FileName,
                                     const std::u16string& OSError) {
  RaiseThrough(*this, FormatMessageText(ZQBFileOpenErrorText, {FileName, OSError}));
}

void TZQBFileManager::RaiseAccessDeniedError(const std::u16string& FileName) {
  RaiseThrough(*this, FormatMessageText(ZQBFileAccessDeniedText, {FileName}));
}

void TZQBFileManager::RaiseNotFoundError(const std::u16string& FileName) {
  RaiseThrough(*this, FormatMessageText(ZQBFileNotFoundText, {FileName}));
}

void TZQBFileManager::RaiseRenameError(const std::u16string& FileName,
                                       const std::u16string& NewFileName,
                                       const std::u16string& OSError) {
  RaiseThrough(*this, FormatMessageText(ZQBFileRenameErrorText, {FileName, NewFileName, OSError}));
}

void TZQBFileManager::RaiseDeleteError(const std::u16string& FileName,
                                       const std::u16string& OSError) {
  RaiseThrough(*this, FormatMessageText(ZQBFileDeleteErrorText, {FileName, OSError}));
}

// Reads the settings once into fields. This cannot be done in the constructor, where virtual calls
// would not reach a derived manager. FCaseInsensitive decides the order of the table, so it must
// not change while files are listed.
void TZQBFileManager::Initialize() {
  FExclusiveFileAccess = GetExclusiveFileAccess();
  FVirtualOnly = GetVirtualOnly();
  FCaseInsensitive = GetCaseInsensitive();
  FMaximumLockedFileSize = GetMaximumLockedFileSize();
  FMaximumFileSize = GetMaximumFileSize();
}

// Closes and frees all files under the write lock, whatever their use counts. A failing close does
// not stop the loop, and the first failure is raised once the table is empty.
void TZQBFileManager::Reset() {
  TZQBWriteGuard guard(*FFilesLock);
  std::exception_ptr failure;
  // Spare objects are closed: freeing them cannot fail.
  FSpareFiles.clear();
  // Taking entries from the back shifts nothing, and each file is out of the table before its
  // close can fail.
  while (!FFiles.empty()) {
    std::unique_ptr<TZQBFile> file = std::move(FFiles.back());
    FFiles.pop_back();
    // The forced close runs here, where the subclass's Close is reached and
    // a failure can travel on; the destructor then has nothing left to do.
    try {
      file->Close(true);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    file.reset();
  }
  if (failure) std::rethrow_exception(failure);
}

// Binary search in the table; the caller holds FFilesLock. A miss gives the position where Value
// has to be inserted to keep the order.
bool TZQBFileManager::FindFile(std::u16string_view Value, int32_t& IndexPos) const {
  IndexPos = 0;
  int32_t lo = 0;
  int32_t hi = NumFiles() - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    // The names of a folder share a long start: the comparison begins where
    // they first differ (both compare unit by unit and trim trailing blanks
    // alike, so the order is the same).
    const std::u16string_view name = FFiles[size_t(mid)]->FileNameInTable();
    // For data\orders.dat and data\items.dat the shared start is 5 units, so only orders.dat and
    // items.dat are compared.
    const size_t shared = CommonPrefix(name, Value);
    const std::u16string_view rest = name.substr(shared);
    const std::u16string_view valueRest = Value.substr(shared);
    int32_t c = FCaseInsensitive ? CompareIgnoreCase(rest, valueRest)
                                 : CompareCaseSensitive(rest, valueRest);
    if (c < 0)
      lo = mid + 1;
    else if (c > 0)
      hi = mid - 1;
    else {
      IndexPos = mid;
      return true;
    }
  }
  IndexPos = lo;
  return false;
}

// Reuses a closed file object if one accepts the new name, and creates one otherwise. Spares that
// refuse are freed on the way, so a search may use up the whole store. The caller must hold the
// write lock.
std::unique_ptr<TZQBFile> TZQBFileManager::TakeFileObject(const std::u16string& Value,
                                                          TZQBFileOptions AOptions) {
  // The object of the same name first: it keeps what it made for the name.
  for (size_t i = 0; i < FSpareFiles.size(); ++i) {
    const std::u16string& name = FSpareFiles[i]->FileNameInTable();
    if (name.size() == Value.size() &&
        std::memcmp(name.data(), Value.data(), name.size() * sizeof(char16_t)) == 0) {
      // The loop below takes from the back, so the match is moved there to be tried first.
      std::swap(FSpareFiles[i], FSpareFiles.back());
      break;
    }
  }
  while (!FSpareFiles.empty()) {
    std::unique_ptr<TZQBFile> file = std::move(FSpareFiles.back());
    FSpareFiles.pop_back();
    if (file->Recycle(Value, AOptions)) return file;
  }
  return CreateFileObject(Value, AOptions);
}

// A name that is listed but not in use is taken over with the new options; one in use is refused.
// Otherwise a new entry is made at the position FindFile returned, which stays valid because the
// write lock is held throughout.
std::unique_ptr<TZQBFileStream> TZQBFileManager::CreateFile(const std::u16string& Value,
                                                            TZQBFileOptions AOptions) {
  TZQBWriteGuard guard(*FFilesLock);
  int32_t pos = 0;
  if (FindFile(Value, pos)) {
    TZQBFile* file = Files(pos);
    if (file->UseCount() >= 1) RaiseAccessDeniedError(Value);
    file->SetFileOptions(AOptions);
    return file->CreateNew();
  }
  std::unique_ptr<TZQBFile> file = TakeFileObject(Value, AOptions);
  GrowToMultiple(FFiles, kFilesGrowth);  // the insertion below cannot fail
  // The file is created before it is listed, so a failure here frees the object and leaves no
  // entry behind.
  std::unique_ptr<TZQBFileStream> stream = file->CreateNew();
  FFiles.insert(FFiles.begin() + pos, std::move(file));
  return stream;
}

// A listed file that is closed takes the new options; one in use is shared and keeps the options
// of its first opener. Names not in the table are tried only if the manager is not virtual.
std::unique_ptr<TZQBFileStream> TZQBFileManager::OpenFile(const std::u16string& Value,
                                                          TZQBFileOptions AOptions) {
  TZQBWriteGuard guard(*FFilesLock);
  int32_t pos = 0;
  if (FindFile(Value, pos)) {
    TZQBFile* file = Files(pos);
    if (file->UseCount() < 1) {
      file->SetFileOptions(AOptions);
      return file->Open();
    }
    // Exclusive use is refused from both sides: the present user may have asked for it, or the new
    // one may.
    if (file->FileOptions().Contains(foExclusive) || AOptions.Contains(foExclusive))
      RaiseAccessDeniedError(Value);
    return file->Open();
  }
  if (FVirtualOnly) RaiseNotFoundError(Value);
  std::unique_ptr<TZQBFile> file = TakeFileObject(Value, AOptions);
  GrowToMultiple(FFiles, kFilesGrowth);
  std::unique_ptr<TZQBFileStream> stream = file->Open();
  FFiles.insert(FFiles.begin() + pos, std::move(file));
  return stream;
}

std::unique_ptr<TZQBFileStream> TZQBFileManager::OpenOrCreateFile(const std::u16string& Value,
                                                                  TZQBFileOptions AOptions) {
  TZQBWriteGuard guard(*FFilesLock);
  int32_t pos = 0;
  if (FindFile(Value, pos)) {
    TZQBFile* file = Files(pos);
    if (file->UseCount() < 1) {
      file->SetFileOptions(AOptions);
      return file->OpenOrCreate();
    }
    if (file->FileOptions().Contains(foExclusive) || AOptions.Contains(foExclusive))
      RaiseAccessDeniedError(Value);
    // A file in use already exists, so a plain open is enough.
    return file->Open();
  }
  std::unique_ptr<TZQBFile> file = TakeFileObject(Value, AOptions);
  GrowToMultiple(FFiles, kFilesGrowth);
  // A virtual manager has nothing outside its table, so an unlisted name can only be created.
  std::unique_ptr<TZQBFileStream> stream =
      FVirtualOnly ? file->CreateNew() : file->OpenOrCreate();
  FFiles.insert(FFiles.begin() + pos, std::move(file));
  return stream;
}

// Gives back one use. File is set to null when the object leaves the table, because it may then be
// freed; otherwise the pointer stays valid.
void TZQBFileManager::CloseFile(TZQBFile*& File) {
  if (File == nullptr) return;
  TZQBWriteGuard guard(*FFilesLock);
  // The registry's entry of File: a short registry is walked for the
  // pointer, a long one searched by File's name as the registry has it.
  int32_t pos = -1;
  if (NumFiles() <= kFilesScanned) {
    for (int32_t i = 0; i < NumFiles(); ++i)
      if (Files(i) == File) {
        pos = i;
        break;
      }
  } else if (!FindFile(File->FileNameInTable(), pos) || Files(pos) != File) {
    pos = -1;
  }
  // A file that is not in this table, or has no use left, is passed over without an error.
  if (pos < 0 || File->UseCount() <= 0) return;
  File->Close(false);
  // Other streams still use the file. After the last use a file that is not temporary stays listed
  // in a virtual or exclusive manager, with a count of zero, and the next open finds it there.
  if (File->UseCount() != 0) return;
  if (File->FileOptions().Contains(foTemporary)) {
    // A temporary file leaves the table before it is deleted, so even a failing delete leaves no
    // entry for it.
    std::unique_ptr<TZQBFile> owned = std::move(FFiles[size_t(pos)]);
    FFiles.erase(FFiles.begin() + pos);
    File = nullptr;
    owned->Delete();  // a failure still frees the object (owned)
  } else if (!FVirtualOnly && !FExclusiveFileAccess) {
    // In this mode a closed file is not listed, so the next open goes through TakeFileObject,
    // which may pick this very object from the spares.
    std::unique_ptr<TZQBFile> owned = std::move(FFiles[size_t(pos)]);
    FFiles.erase(FFiles.begin() + pos);
    File = nullptr;
    // Kept for a later open; freed here otherwise (a failure to keep it
    // frees it all the same).
    if (FSpareFiles.size() < kSpareFiles) {
      try {
        FSpareFiles.push_back(std::move(owned));
      } catch (...) {
      }
    }
  }
}

void TZQBFileManager::RenameFile(const std::u16string& Value, const std::u16string& NewFileName) {
  TZQBWriteGuard guard(*FFilesLock);
  int32_t pos = 0;
  // The target is checked first and must not be listed at all, even if that file is closed; two
  // entries with one name would break the search.
  if (FindFile(NewFileName, pos)) RaiseAccessDeniedError(NewFileName);
  if (FindFile(Value, pos)) {
    TZQBFile* file = Files(pos);
    if (file->UseCount() != 0) RaiseAccessDeniedError(Value);
    // The rename comes before any change to the table, so if it fails the entry is still in its
    // old place.
    file->Rename(NewFileName);
    std::unique_ptr<TZQBFile> owned = std::move(FFiles[size_t(pos)]);
    FFiles.erase(FFiles.begin() + pos);
    // Only the position matters here, as the name is known to be free. It is looked up after the
    // removal because that shifts entries: in a, c, e, renaming a to d belongs at 1, not 2.
    FindFile(NewFileName, pos);
    FFiles.insert(FFiles.begin() + pos, std::move(owned));
    return;
  }
  if (FVirtualOnly) RaiseNotFoundError(Value);
  // An unlisted file gets a short-lived object just to carry out the rename; it never enters the
  // table.
  std::unique_ptr<TZQBFile> transient = CreateFileObject(Value, TZQBFileOptions{});
  transient->Rename(NewFileName);
}

void TZQBFileManager::DeleteFile(const std::u16string& Value) {
  TZQBWriteGuard guard(*FFilesLock);
  int32_t pos = 0;
  if (FindFile(Value, pos)) {
    TZQBFile* file = Files(pos);
    if (file->UseCount() != 0) RaiseAccessDeniedError(Value);
    // Deleted before it is taken out, so a file that could not be deleted remains listed.
    file->Delete();
    std::unique_ptr<TZQBFile> owned = std::move(FFiles[size_t(pos)]);
    FFiles.erase(FFiles.begin() + pos);
    return;
  }
  if (FVirtualOnly) RaiseNotFoundError(Value);
  std::unique_ptr<TZQBFile> transient = CreateFileObject(Value, TZQBFileOptions{});
  transient->Delete();
}

// Holds the read lock during the whole flush: other readers go on, while opening and closing files
// wait until it ends.
void TZQBFileManager::FlushFiles(bool CheckAge) {
  TZQBReadGuard guard(*FFilesLock);
  // One failing file does not keep the others' data from the disk; the
  // first failure travels on afterwards.
  std::exception_ptr failure;
  for (auto& file : FFiles) {
    try {
      file->Flush(CheckAge);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

bool TZQBFileManager::MatchesMask(std::u16string_view Name, std::u16string_view Mask) const {
  return MatchWildcard(Name, Mask, 0, !FCaseInsensitive);
}

// The mask is matched against the full name as listed, folder included, but only the bare file
// name is added. The list is not emptied first.
void TZQBFileManager::GetFileNames(const std::u16string& Mask, bool IncludeExtensions,
                                   TZQBStringsList& FileNames) {
  TZQBReadGuard guard(*FFilesLock);
  for (auto& file : FFiles) {
    std::u16string name = file->FileName();
    if (!MatchesMask(name, Mask)) continue;
    std::u16string bare = ExtractFileName(name);
    if (!IncludeExtensions) bare = RemoveFileExtension(bare);
    FileNames.Add(bare);
  }
}

// One entry for each listed file, in table order; the read lock keeps the table from changing
// between sizing the array and filling it.
void TZQBFileManager::GetAllFileIOStatistics(TZQBIOStatisticsArray& Statistics) {
  TZQBReadGuard guard(*FFilesLock);
  Statistics.assign(FFiles.size(), TZQBIOStatistics{});
  for (size_t i = 0; i < FFiles.size(); ++i) FFiles[i]->GetStatistics(Statistics[i]);
}

// Adds up the counters of all files that match. If none does, everything but the name, which is
// the mask itself, keeps its default.
void TZQBFileManager::GetFileIOStatistics(const std::u16string& Mask,
                                          TZQBIOStatistics& Statistics) {
  TZQBReadGuard guard(*FFilesLock);
  Statistics = TZQBIOStatistics{};
  Statistics.FileName = Mask;
  for (auto& file : FFiles) {
    if (!MatchesMask(file->FileName(), Mask)) continue;
    TZQBIOStatistics one;
    file->GetStatistics(one);
    Statistics.MaxSize += one.MaxSize;
    Statistics.Hits += one.Hits;
    Statistics.Misses += one.Misses;
    Statistics.Reads += one.Reads;
    Statistics.BytesRead += one.BytesRead;
    Statistics.Writes += one.Writes;
    Statistics.BytesWritten += one.BytesWritten;
    Statistics.TotalAllocated += one.TotalAllocated;
    Statistics.TotalDirty += one.TotalDirty;
    Statistics.TotalFlushes += one.TotalFlushes;
    // Ratios come from the sums, not from the files' own ratios: 1 hit in 2 accesses and 98 hits
    // in 98 make 99 of 100, not the mean of 0.5 and 1.
    Statistics.HitRatio = CalculateHitRatio(Statistics.Hits, Statistics.Misses);
    Statistics.AvgRead = CalculateAverage(Statistics.Reads, Statistics.BytesRead);
    Statistics.AvgWrite = CalculateAverage(Statistics.Writes, Statistics.BytesWritten);
  }
}

// Here a file exists when it is in the table, whether it is open or not.
bool TZQBFileManager::FileExists(const std::u16string& Value, TZQBFileOptions) {
  TZQBReadGuard guard(*FFilesLock);
  int32_t pos = 0;
  return FindFile(Value, pos);
}

bool TZQBFileManager::IsSymbolicLink(const std::u16string&) { return false; }

// A result of 0 stands for a name that is not listed; FileModification and FileSize answer the
// same way.
int64_t TZQBFileManager::FileCreation(const std::u16string& Value, TZQBFileOptions) {
  TZQBReadGuard guard(*FFilesLock);
  int32_t pos = 0;
  return FindFile(Value, pos) ? Files(pos)->GetFileCreated() : 0;
}

int64_t TZQBFileManager::FileModification(const std::u16string& Value, TZQBFileOptions) {
  TZQBReadGuard guard(*FFilesLock);
  int32_t pos = 0;
  return FindFile(Value, pos) ? Files(pos)->GetFileModified() : 0;
}

int64_t TZQBFileManager::FileSize(const std::u16string& Value, TZQBFileOptions) {
  TZQBReadGuard guard(*FFilesLock);
  int32_t pos = 0;
  return FindFile(Value, pos) ? Files(pos)->GetFileSize() : 0;
}

// This class keeps no folders, so each path is reported as present and can be created or deleted
// without effect.
bool TZQBFileManager::PathExists(const std::u16string&) { return true; }
bool TZQBFileManager::CreatePath(const std::u16string&) { return true; }
bool TZQBFileManager::DeletePath(const std::u16string&) { return true; }

void TZQBFileManager::FlushPath(const std::u16string&) {}

// ---- path helpers -------------------------------------------------------------------

bool IsRelativePath(std::u16string_view Path) {
  if (!Path.empty() && IsSeparator(Path[0])) return false;
  // A drive needs the separator after the colon to be absolute: C:\data is, while C:data is still
  // relative.
  if (Path.size() >= 3 && Path[1] == u':' && IsSeparator(Path[2])) return false;
  return true;
}

std::u16string ExtractFileDirectory(std::u16string_view Path) {
  size_t sep = LastSeparator(Path);
  if (sep == std::u16string_view::npos) return std::u16string(Path);
  // The separator itself is left out: data\db\a.dat gives data\db.
  return std::u16string(Path.substr(0, sep));
}

std::u16string ExtractFileName(std::u16string_view Path) {
  size_t sep = LastSeparator(Path);
  if (sep == std::u16string_view::npos) return std::u16string(Path);
  // A path that ends in a separator has an empty file name; the start then equals the size, which
  // substr allows.
  return std::u16string(Path.substr(sep + 1));
}

// Extension includes its dot. If one is given, only that extension is removed, in any case; an
// empty one removes whatever follows the last dot.
std::u16string RemoveFileExtension(std::u16string_view FileName, std::u16string_view Extension) {
  size_t dot = FileName.rfind(u'.');
  size_t sep = LastSeparator(FileName);
  // A dot before the last separator belongs to a folder, so v1.2\orders keeps its full name.
  if (dot == std::u16string_view::npos || (sep != std::u16string_view::npos && dot < sep))
    return std::u16string(FileName);
  if (!Extension.empty() && !EqualsIgnoreCase(FileName.substr(dot), Extension))
    return std::u16string(FileName);
  return std::u16string(FileName.substr(0, dot));
}

std::u16string ExtractFileExtension(std::u16string_view FileName) {
  size_t dot = FileName.rfind(u'.');
  if (dot == std::u16string_view::npos) return std::u16string();
  // The dot is part of the result, as RemoveFileExtension and ChangeFileExtension expect it.
  return std::u16string(FileName.substr(dot));
}

// NewExtension has to bring its own dot. A name without an extension simply gets it appended.
std::u16string ReplaceFileExtension(std::u16string_view FileName,
                                    std::u16string_view NewExtension) {
  size_t dot = FileName.rfind(u'.');
  std::u16string result(dot == std::u16string_view::npos ? FileName : FileName.substr(0, dot));
  result.append(NewExtension);
  return result;
}

// Replaces the extension only if it is the expected one and appends otherwise: orders.dat with old
// .dat and new .bak gives orders.bak, but with old .idx it gives orders.dat.bak. An empty old
// extension always appends.
std::u16string ChangeFileExtension(std::u16string_view FileName, std::u16string_view OldExtension,
                                   std::u16string_view NewExtension) {
  if (!OldExtension.empty() && EqualsIgnoreCase(ExtractFileExtension(FileName), OldExtension))
    return ReplaceFileExtension(TrimBlanks(FileName), NewExtension);
  std::u16string result = TrimBlanks(FileName);
  result.append(NewExtension);
  return result;
}

std::u16string IncludeTrailingBackslash(std::u16string_view Path) {
  // Blanks at either end are trimmed first (TrimBlanks); the usual path has
  // none and is read in place.
  std::u16string trimmed;
  if (!Path.empty() && (Path.front() == u' ' || Path.front() == u'\r' || Path.back() == u' ' ||
                        Path.back() == u'\n')) {
    trimmed = TrimBlanks(Path);
    // The view now points into the local string, which therefore has to live until the end of the
    // function.
    Path = trimmed;
  }
  // An empty path stays empty; a separator added to it would turn it into the root.
  if (Path.empty() || IsSeparator(Path.back())) return std::u16string(Path);
  // A native path ("/data/db") keeps its own separator.
  bool slash = false;
  bool backslash = false;
  for (char16_t c : Path) {
    slash |= c == u'/';
    backslash |= c == u'\\';
  }
  std::u16string result;
  result.reserve(Path.size() + 1);
  result.append(Path);
  // A slash is added only if the path uses nothing but slashes; a path with both kinds or with
  // none gets a backslash.
  result.push_back(slash && !backslash ? u'/' : u'\\');
  return result;
}

std::u16string ExcludeTrailingBackslash(std::u16string_view Path) {
  std::u16string result = TrimBlanks(Path);
  // At most one separator is removed, so a path ending in two keeps one.
  if (!result.empty() && IsSeparator(result.back())) result.pop_back();
  return result;
}
