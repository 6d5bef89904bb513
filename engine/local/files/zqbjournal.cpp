// The journal of a database's table files (see zqbjournal.h and README,
// Journal). The file is our own addition to the stored formats; the table
// files themselves keep theirs.
//
// File header, 64 bytes (integers little-endian):
//
//   offset  width  field            meaning
//   0       8      Magic            "ZQBJNL01"
//   8       4      Version          1
//   12      16     SignatureDigest  MD5 of the engine signature at creation
//   28      16     DatabaseDigest   MD5 of the upper-cased database name
//   44      4 s    Generation       raised at every restart (checkpoint)
//   48      8 u    CommitCount      raised before every record is appended
//                                   (files other processes open)
//   56      4      zero
//   60      4 u    CheckSum         CRC-32 of bytes 0..59, CommitCount taken
//                                   as zero
//
// Then the entries, each starting with Magic "ZJNL" (4 bytes), Kind (1 byte),
// 3 zero bytes, Generation (4 s) and Sequence (8 s):
//
//   images (Kind 1), 40 bytes, then the body:
//     20 4 s FileCount, 24 4 s WriteCount, 28 8 s BodySize,
//     36 4 u CRC-32 of bytes 0..35
//     body: FileCount x (UInt16 length, that many UTF-16 units: the table
//           file's name in the database folder), then WriteCount x
//           (UInt16 file index, byte kind 1 image / 2 size, byte 0,
//           Int64 offset (image) or new size (size), Int32 length, then
//           length bytes for an image)
//   commit record (Kind 2), 32 bytes, right after the body:
//     20 4 s Writer (the writer's session slot), 24 4 u CRC-32 of the body,
//     28 4 u CRC-32 of bytes 0..27
//   done mark (Kind 3), 24 bytes: 20 4 u CRC-32 of bytes 0..19; byte 5 is 1
//     in the done mark that ended a generation (rewritten by the checkpoint
//     just before the header gets the next generation), otherwise 0
//
// CommitCount lets a process that maps the header tell that nothing changed
// without a system call (see UnchangedSince): every writer raises it under
// the lock byte, a commit before it appends its record, the replay of a dead
// writer's record before its first write in place. It only grows while the
// file lives (a checkpoint keeps it), so a reader whose mark shows the count
// it sees again knows that no record was appended since and of every write
// in place. It is left out of the checksum: rewriting it never risks the
// rest of the header.
//
// States of a commit (sequence n):
//
//   (none) --append images + commit record [Commit]--> committed, undone
//   committed, undone --journal flush when durable [Commit]--> durable
//   committed --writes in place, done mark [Commit]--> done
//   committed, undone, lock free --[Recover]--> writes finished, done
//   images without a valid commit record --[Recover]--> cut off (warning)
//   done ... done --table files flushed, journal cut to its header,
//                   Generation + 1 [Checkpoint]--> (none)
//   any, no writer slot held --every record written again in order, then
//                   a checkpoint [Open]--> (none)
#include "engine/local/files/zqbjournal.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <exception>
#include <map>
#include <memory>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbstrlist.h"
#include "engine/local/files/zqbtablefile.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqblockmgr.h"
#include "platform/zqbplfile.h"

namespace {

constexpr uint8_t kHeaderMagic[8] = {'Z', 'Q', 'B', 'J', 'N', 'L', '0', '1'};
constexpr uint8_t kEntryMagic[4] = {'Z', 'J', 'N', 'L'};
constexpr int32_t kVersion = 1;
constexpr uint8_t kImagesKind = 1;
constexpr uint8_t kCommitKind = 2;
constexpr uint8_t kDoneKind = 3;
constexpr int32_t kImagesSize = 40;
constexpr int32_t kCommitSize = 32;
constexpr int32_t kDoneSize = 24;
constexpr uint8_t kImageWrite = 1;
constexpr uint8_t kSizeWrite = 2;
// A write descriptor in the body: file index, kind, pad, offset, length.
constexpr int32_t kWriteDescriptorSize = 2 + 1 + 1 + 8 + 4;
constexpr int64_t kGenerationOffset = 44;
constexpr int64_t kCommitCountOffset = 48;
// The bytes an entry's place shows of it: magic, kind, pad and generation.
constexpr int32_t kEntryStartSize = 12;
// Up to this many bytes from the generation to the end of the entry start at
// the scan end are read at once: one read costs less than two system calls.
constexpr int64_t kProbeReadLimit = 8192;

// An image write of at least this many bytes is journaled as the runs in
// which it differs from what its file holds there (see JournaledParts).
constexpr int32_t kNarrowImageSize = 512;
// Runs of changed bytes closer than this are journaled as one: each run
// costs a write descriptor.
constexpr int32_t kRunGap = 2 * kWriteDescriptorSize;
// A commit's record leaves in writes of about this size: smaller parts are
// gathered with the record's fields, larger images are written as they are.
constexpr int32_t kGatherSize = 65536;

TZQBJournalSyncPointHook GSyncPointHook = nullptr;

uint32_t Crc(const uint8_t* Data, size_t Length) {
  return UpdateCRC32(0xFFFFFFFFu, Data, Length) ^ 0xFFFFFFFFu;
}

void PutU16(std::vector<uint8_t>& B, uint16_t V) {
  B.push_back(uint8_t(V));
  B.push_back(uint8_t(V >> 8));
}
void PutU32(std::vector<uint8_t>& B, uint32_t V) {
  for (int i = 0; i < 4; ++i) B.push_back(uint8_t(V >> (8 * i)));
}
void PutU64(std::vector<uint8_t>& B, uint64_t V) {
  for (int i = 0; i < 8; ++i) B.push_back(uint8_t(V >> (8 * i)));
}
uint16_t GetU16(const uint8_t* P) { return uint16_t(P[0] | (P[1] << 8)); }
uint32_t GetU32(const uint8_t* P) {
  return uint32_t(P[0]) | (uint32_t(P[1]) << 8) | (uint32_t(P[2]) << 16) | (uint32_t(P[3]) << 24);
}
uint64_t GetU64(const uint8_t* P) { return uint64_t(GetU32(P)) | (uint64_t(GetU32(P + 4)) << 32); }

// The header's checksum: bytes 0..59 with the commit count taken as zero.
uint32_t HeaderCrc(const uint8_t* Header) {
  uint8_t h[60];
  std::memcpy(h, Header, sizeof h);
  std::memset(h + kCommitCountOffset, 0, 8);
  return Crc(h, sizeof h);
}

// Aligned little-endian fields of a mapped header, each read whole: another
// process may be rewriting them.
uint32_t LoadU32(const uint8_t* P) {
  const uint32_t v = __atomic_load_n(reinterpret_cast<const uint32_t*>(P), __ATOMIC_ACQUIRE);
  if constexpr (std::endian::native == std::endian::little) return v;
  return __builtin_bswap32(v);
}
uint64_t LoadU64(const uint8_t* P) {
  const uint64_t v = __atomic_load_n(reinterpret_cast<const uint64_t*>(P), __ATOMIC_ACQUIRE);
  if constexpr (std::endian::native == std::endian::little) return v;
  return __builtin_bswap64(v);
}

// The stamps of the journals' quiet views (TZQBJournal::FQuietStamp).
uint64_t NextQuietStamp() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The common start of every entry.
void PutEntryStart(std::vector<uint8_t>& B, uint8_t Kind, int32_t Generation, int64_t Sequence) {
  B.insert(B.end(), kEntryMagic, kEntryMagic + 4);
  B.push_back(Kind);
  B.push_back(0);
  B.push_back(0);
  B.push_back(0);
  PutU32(B, uint32_t(Generation));
  PutU64(B, uint64_t(Sequence));
}

// Closes the entry that starts at Start: the CRC of its bytes so far.
void PutEntryCrc(std::vector<uint8_t>& B, size_t Start) {
  PutU32(B, Crc(B.data() + Start, B.size() - Start));
}

// The bytes at an entry's place begin an entry of Generation: its magic and
// generation (12 bytes).
bool EntryStartsHere(const std::vector<uint8_t>& B, int32_t Generation) {
  return B.size() >= 12 && std::memcmp(B.data(), kEntryMagic, 4) == 0 &&
         int32_t(GetU32(B.data() + 8)) == Generation;
}

bool EntryValid(const uint8_t* P, int32_t Size) {
  return std::memcmp(P, kEntryMagic, 4) == 0 &&
         GetU32(P + Size - 4) == Crc(P, size_t(Size - 4));
}

// Whether the eight bytes of A and B at At agree.
bool SameWord(const uint8_t* A, const uint8_t* B, int32_t At) {
  uint64_t a, b;
  std::memcpy(&a, A + At, 8);
  std::memcpy(&b, B + At, 8);
  return a == b;
}

// The first place in From .. Count - 1 where A and B differ; Count when
// they agree there. Eight bytes at a time: most of a page is unchanged.
int32_t FirstDifference(const uint8_t* A, const uint8_t* B, int32_t From, int32_t Count) {
  int32_t i = From;
  // Thirty-two bytes a step over the long unchanged stretches, then a word
  // and a byte at a time to the first difference.
  while (i + 32 <= Count) {
    uint64_t a[4], b[4];
    std::memcpy(a, A + i, 32);
    std::memcpy(b, B + i, 32);
    if (((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3])) != 0) break;
    i += 32;
  }
  while (i + 8 <= Count && SameWord(A, B, i)) i += 8;
  while (i < Count && A[i] == B[i]) ++i;
  return i;
}

// The first place in From .. Count - 1 from which eight bytes of A and B
// agree, stepping by eight, or in the last bytes the first that agrees
// (Count when there is none): the end of a stretch of changed bytes, taking
// in up to seven unchanged ones. A page whose keys moved differs almost
// everywhere, and a word at a time is what keeps its comparison cheap.
int32_t ChangedUntil(const uint8_t* A, const uint8_t* B, int32_t From, int32_t Count) {
  int32_t i = From;
  for (; i + 8 <= Count; i += 8)
    if (SameWord(A, B, i)) return i;
  // The last few bytes one by one: a run reaches Count only when they all
  // changed.
  while (i < Count && A[i] != B[i]) ++i;
  return i;
}

// A part of a plan's write as the journal keeps it: the bytes From ..
// From + Length of its image, at Offset of the file (a size write: Length 0).
struct TJournaledPart {
  const TZQBJournalWrite* Write;
  int64_t Offset;
  int32_t From;
  int32_t Length;
};

// What the journal keeps of Plan's writes. An image write of
// kNarrowImageSize bytes or more that no other write of the plan overlaps,
// in a plan that changes no file size, is kept as the runs in which it
// differs from what the file holds there now, under the journal's lock
// (bytes past the file's end count as changed). Every earlier record is
// done then, so the bytes outside the runs are already in the file and stay
// there. A replay of every record in order still leaves each byte as the
// last record that changed it wrote it, whichever of its versions the disk
// held; and Replay's skipping of what later records write again is per
// byte. The writes in place stay whole.
std::vector<TJournaledPart> JournaledParts(const TZQBJournalFilePlan& Plan, TZQBFileStream* File) {
  std::vector<TJournaledPart> parts;
  const std::vector<TZQBJournalWrite>& writes = Plan.Writes;
  parts.reserve(writes.size());
  const bool sized = std::any_of(writes.begin(), writes.end(),
                                 [](const TZQBJournalWrite& W) { return W.Size >= 0; });
  // The writes another write of the plan overlaps, by one pass in the order
  // of their offsets (an empty write next to one counts too).
  const size_t n = writes.size();
  std::vector<bool> overlapped(n, false);
  // Only a write that may be narrowed asks whether it is overlapped: a plan
  // of small writes alone (a row file's rows) needs no order.
  const bool narrowable =
      std::any_of(writes.begin(), writes.end(), [](const TZQBJournalWrite& W) {
        return !W.Elsewhere() && W.Bytes.size() >= size_t(kNarrowImageSize);
      });
  if (!sized && File != nullptr && narrowable) {
    std::vector<size_t> order(n);
    for (size_t k = 0; k < n; ++k) order[k] = k;
    std::sort(order.begin(), order.end(),
              [&](size_t A, size_t B) { return writes[A].Offset < writes[B].Offset; });
    auto endOf = [&](size_t K) { return writes[K].Offset + int64_t(writes[K].Length()); };
    int64_t reach = INT64_MIN;  // the furthest end of the writes before
    for (size_t k = 0; k < n; ++k) {
      const size_t at = order[k];
      if (writes[at].Offset < reach || (k + 1 < n && writes[order[k + 1]].Offset < endOf(at)))
        overlapped[at] = true;
      reach = std::max(reach, endOf(at));
    }
  }
  // What the file holds under a write; not cleared first, the read fills
  // what is compared (got bytes).
  std::unique_ptr<uint8_t[]> held;
  size_t heldSize = 0;
  for (size_t k = 0; k < n; ++k) {
    const TZQBJournalWrite& w = writes[k];
    const int32_t length = int32_t(w.Length());
    // A spilled image is kept whole: its bytes are not in memory to compare.
    // So is a run of buffers appended past the file's end: nothing there to
    // compare it with.
    if (w.Size >= 0 || sized || File == nullptr || length < kNarrowImageSize || w.Elsewhere()) {
      parts.push_back({&w, w.Size >= 0 ? 0 : w.Offset, 0, w.Size >= 0 ? 0 : length});
      continue;
    }
    int32_t got = -1;
    if (!overlapped[k]) {
      if (heldSize < size_t(length)) {
        held.reset(new uint8_t[size_t(length)]);
        heldSize = size_t(length);
      }
      try {
        File->Seek(w.Offset, orBeginning);
        got = File->Read(held.get(), length);
      } catch (const EZQBBaseException&) {
        got = -1;  // the whole image is kept
      }
    }
    if (got < 0) {
      parts.push_back({&w, w.Offset, 0, length});
      continue;
    }
    // Runs of changed bytes, those less than kRunGap apart joined; the
    // bytes past what the file holds (got) are all changed.
    const uint8_t* now = held.get();
    const uint8_t* next = w.Bytes.data();
    auto changeFrom = [&](int32_t From) {
      return From >= got ? From : FirstDifference(now, next, From, got);
    };
    int32_t i = changeFrom(0);
    while (i < length) {
      const int32_t start = i;
      // One past the last byte of the run.
      int32_t end = ChangedUntil(now, next, i + 1, got);
      for (;;) {
        if (end >= got) {
          end = length;
          i = length;
          break;
        }
        const int32_t d = changeFrom(end);
        if (d < length && d - end < kRunGap) {
          end = ChangedUntil(now, next, d + 1, got);
          continue;
        }
        i = d;
        break;
      }
      // The run ends with its last changed byte (a word's unchanged tail is
      // left out again).
      if (end <= got)
        while (end > start + 1 && now[end - 1] == next[end - 1]) --end;
      parts.push_back({&w, w.Offset + start, start, end - start});
    }
  }
  return parts;
}

// The journal is as its holder last saw or wrote it: the header's generation
// is still Generation and no entry of it begins at ScanEnd. LastDone > 0:
// the holder's last entry is the done mark of that sequence, ending at
// ScanEnd. No size call (a short read answers it), and one read when ScanEnd
// lies near the header or that done mark is still there byte for byte (a
// checkpoint rewrites it before the generation moves, see Checkpoint; later
// generations write from the header on, so none reaches ScanEnd without
// covering it).
bool NothingNew(TZQBFileStream& Stream, int32_t Generation, int64_t ScanEnd, int64_t LastDone) {
  uint8_t probe[kProbeReadLimit];
  auto noEntryAt = [&](const uint8_t* E) {
    return std::memcmp(E, kEntryMagic, 4) != 0 || int32_t(GetU32(E + 8)) != Generation;
  };
  const int64_t span = ScanEnd + kEntryStartSize - kGenerationOffset;
  if (span > kProbeReadLimit) {
    if (LastDone > 0) {
      std::vector<uint8_t> done;
      PutEntryStart(done, kDoneKind, Generation, LastDone);
      PutEntryCrc(done, 0);
      Stream.Seek(ScanEnd - kDoneSize, orBeginning);
      const int32_t got = Stream.Read(probe, kDoneSize + kEntryStartSize);
      if (got >= kDoneSize && std::memcmp(probe, done.data(), size_t(kDoneSize)) == 0)
        return got < kDoneSize + kEntryStartSize || noEntryAt(probe + kDoneSize);
    }
    Stream.Seek(kGenerationOffset, orBeginning);
    if (Stream.Read(probe, 4) < 4 || int32_t(GetU32(probe)) != Generation) return false;
    Stream.Seek(ScanEnd, orBeginning);
    if (Stream.Read(probe, kEntryStartSize) < kEntryStartSize) return true;
    return noEntryAt(probe);
  }
  Stream.Seek(kGenerationOffset, orBeginning);
  const int32_t got = Stream.Read(probe, int32_t(span));
  if (got < 4 || int32_t(GetU32(probe)) != Generation) return false;
  // Fewer bytes than an entry's start at ScanEnd: no entry begins there.
  if (got < span) return true;
  return noEntryAt(probe + (span - kEntryStartSize));
}

// The process's journals: one per file manager and journal file.
std::mutex GRegistryLock;
std::map<std::pair<TZQBFileManager*, std::u16string>, std::weak_ptr<TZQBJournal>> GRegistry;

}  // namespace

void SetJournalSyncPointHook(TZQBJournalSyncPointHook Hook) { GSyncPointHook = Hook; }

void JournalSyncPoint([[maybe_unused]] const char* Name) {
#ifndef NDEBUG
  if (GSyncPointHook) GSyncPointHook(Name);
#endif
}

// ---- What a scan keeps of a record ------------------------------------------------

struct TZQBJournal::TRecordFile {
  std::u16string Name;
  // The file's update counter before and after the record's writes, known
  // for the records this process wrote only.
  bool Counted = false;
  int32_t CounterBefore = 0;
  int32_t CounterAfter = 0;
  // The file's writes in the record's list, where they follow each other
  // (a record this process wrote): from FirstWrite, WriteCount of them. -1
  // when not known (a scanned record): the whole list is searched.
  int32_t FirstWrite = -1;
  int32_t WriteCount = 0;
};

struct TZQBJournal::TRecord {
  struct TWrite {
    int32_t File = 0;
    int64_t Offset = 0;
    int64_t Size = -1;      // a size write
    int32_t Length = 0;     // image bytes
    int64_t Position = 0;   // of the image bytes in the journal
  };
  int64_t Sequence = 0;
  int64_t Start = 0;
  bool Done = false;
  std::vector<TRecordFile> Files;
  std::vector<TWrite> Writes;
};

// The mutex and the lock byte, as one guard.
class TZQBJournal::TLockHold {
 public:
  explicit TLockHold(TZQBJournal& Journal) : FJournal(Journal) {
    FJournal.FMutex.lock();
    FJournal.FQuietStamp.store(0, std::memory_order_seq_cst);
    if (FJournal.FDepth == 0) {
      try {
        FJournal.LockByte();
      } catch (...) {
        FJournal.FMutex.unlock();
        throw;
      }
      FJournal.FOwner = std::this_thread::get_id();
    }
    ++FJournal.FDepth;
  }
  ~TLockHold() {
    if (--FJournal.FDepth == 0) {
      FJournal.UnlockByte();
      FJournal.FOwner = std::thread::id();
    }
    FJournal.FMutex.unlock();
  }
  TLockHold(const TLockHold&) = delete;
  TLockHold& operator=(const TLockHold&) = delete;

 private:
  TZQBJournal& FJournal;
};

// ---- Construction and the registry ----------------------------------------------------

TZQBJournal::TZQBJournal(TZQBFileManager& Files, const std::u16string& Path,
                         const std::u16string& Name)
    : FFiles(Files), FFileName(Path + Name), FPath(Path) {}

TZQBJournal::~TZQBJournal() {
  if (FStream && FSlot >= 0) {
    try {
      CheckpointAtClose();
    } catch (...) {
      // The records stay: the next first user writes them again.
    }
    FStream->UnlockRegion(ZQBJournalSlotOffset + FSlot, 1);
  }
  std::lock_guard<std::mutex> guard(GRegistryLock);
  auto it = GRegistry.find({&FFiles, FFileName});
  if (it != GRegistry.end() && it->second.expired()) GRegistry.erase(it);
}

namespace {

bool TakesJournal(TZQBTableFileOwner& T) {
  return T.UseJournal() && !T.FileManager().VirtualOnly() && !T.Temporary() &&
         !T.SessionTemporary() && !T.InformationTable();
}

std::u16string JournalFileName(TZQBTableFileManager* File) {
  return File->Path() + File->TableManager()->Settings().CatalogName() +
         std::u16string(ZQBJournalExtension);
}

}  // namespace

void TZQBJournal::CheckpointFor(TZQBTableFileManager* File) {
  TZQBTableFileOwner& t = *File->TableManager();
  if (!TakesJournal(t)) return;
  TZQBFileManager& files = t.FileManager();
  const std::u16string name = JournalFileName(File);
  bool held = false;
  {
    std::lock_guard<std::mutex> guard(GRegistryLock);
    auto it = GRegistry.find({&files, name});
    held = it != GRegistry.end() && !it->second.expired();
  }
  // Nobody here holds it: a journal of no record names no file.
  if (!held && (!files.FileExists(name, TZQBFileOptions()) ||
                files.FileSize(name, TZQBFileOptions()) <= ZQBJournalHeaderSize))
    return;
  if (std::shared_ptr<TZQBJournal> journal = ForFile(File)) journal->CheckpointNow();
}

std::shared_ptr<TZQBJournal> TZQBJournal::ForFile(TZQBTableFileManager* File) {
  TZQBTableFileOwner& t = *File->TableManager();
  TZQBFileManager& files = t.FileManager();
  if (!TakesJournal(t)) return nullptr;
  // An open file's journal is the one it took at its open: the registry
  // holds it under the same folder and name while the file holds it.
  if (const std::shared_ptr<TZQBJournal>& held = File->SharedJournal()) return held;
  const std::u16string path = File->Path();
  const std::u16string& catalog = t.Settings().CatalogName();
  // The files of one table ask one after the other for the same journal: the
  // thread's last answer serves while that journal lives (a living journal
  // stays registered under its name). The journal's name is kept with the
  // folder and catalogue it was made of, so that a file of the same folder
  // compares those and builds no name.
  struct TLastFound {
    TZQBFileManager* Files = nullptr;
    std::u16string Path;
    std::u16string Catalog;
    std::u16string Name;
    std::weak_ptr<TZQBJournal> Journal;
  };
  thread_local TLastFound last;
  const bool sameFolder = last.Files == &files && last.Path == path && last.Catalog == catalog;
  if (sameFolder)
    if (std::shared_ptr<TZQBJournal> found = last.Journal.lock()) return found;
  if (!sameFolder) {
    // Forget the old folder first: a failing build leaves no half-kept entry.
    last.Files = nullptr;
    last.Journal.reset();
    last.Name = path + catalog + std::u16string(ZQBJournalExtension);
    last.Path = path;
    last.Catalog = catalog;
    last.Files = &files;
  }
  // Read before the journal's open only (an open reaching here for another
  // folder would replace it).
  const std::u16string& name = last.Name;
  auto remember = [&](const std::shared_ptr<TZQBJournal>& Found) { last.Journal = Found; };
  std::shared_ptr<TZQBJournal> journal;
  std::exception_ptr failure;
  {
    std::lock_guard<std::mutex> guard(GRegistryLock);
    std::weak_ptr<TZQBJournal>& entry = GRegistry[{&files, name}];
    if (std::shared_ptr<TZQBJournal> found = entry.lock()) {
      remember(found);
      return found;
    }
    journal =
        std::make_shared<TZQBJournal>(files, path, catalog + std::u16string(ZQBJournalExtension));
    try {
      journal->Open(&t);
      entry = journal;
      remember(journal);
      return journal;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // The journal that failed goes outside the registry's lock (its
  // destructor takes it).
  journal.reset();
  try {
    std::rethrow_exception(failure);
  } catch (const EZQBException& E) {
    // A read-only table in a folder where no journal can be kept has
    // nothing to finish and writes nothing.
    if (t.ReadOnly() && E.ErrorCode() == ZQBFileManagerErrorCode) return nullptr;
    throw;
  }
}

// ---- Header -----------------------------------------------------------------------------

void TZQBJournal::Open(TZQBTableFileOwner* Reporter) {
  TZQBDigest database;
  database.SetAsString(UpperCaseString(Reporter->DatabaseName()));
  FDatabaseDigest.assign(16, 0);
  database.Write(FDatabaseDigest.data());
  FSignatureDigest.assign(16, 0);
  Reporter->Settings().SignatureDigest().Write(FSignatureDigest.data());
  FStream = FFiles.OpenOrCreateFile(FFileName, {foLockable, foNoFollow});
  TLockHold hold(*this);
  const int64_t size = FStream->GetSize();
  if (size < ZQBJournalHeaderSize) {
    // A new journal (or one whose creation was cut short: no entry can
    // follow a header that is not complete).
    WriteNewHeader(1, true);
    FStream->Flush();
    FFiles.FlushPath(FFileName);
  } else {
    std::vector<uint8_t> header(ZQBJournalHeaderSize);
    FStream->Seek(0, orBeginning);
    if (FStream->Read(header.data(), ZQBJournalHeaderSize) < ZQBJournalHeaderSize) RaiseWriteError();
    CheckHeader(header, Reporter);
  }
  // The header is whole from here on (the file is never cut below it).
  FShared = FStream->SharedWithProcesses();
  if (FShared) FView = FStream->MapForReading(ZQBJournalHeaderSize);
  // The slots: any held by another user means it is alive; this user takes
  // the first free one. With the first slot taken, one lock of the other
  // slots as a whole asks whether any of them is held (and is given back at
  // once); a first slot held elsewhere already says that another user is
  // alive, and the rest are tried one by one for a free slot.
  bool others = false;
  if (FStream->LockRegion(ZQBJournalSlotOffset, 1)) {
    FSlot = 0;
    constexpr int64_t rest = ZQBJournalSlotCount - 1;
    if (FStream->LockRegion(ZQBJournalSlotOffset + 1, rest))
      FStream->UnlockRegion(ZQBJournalSlotOffset + 1, rest);
    else
      others = true;
  } else {
    others = true;
    for (int32_t i = 1; i < ZQBJournalSlotCount && FSlot < 0; ++i)
      if (FStream->LockRegion(ZQBJournalSlotOffset + i, 1)) FSlot = i;
  }
  if (!others) RemoveLeftoverSpillFiles();
  Recover(Reporter, !others);
}

void TZQBJournal::RemoveLeftoverSpillFiles() {
  // No other user holds the database: every spill file in its folder is
  // what a killed process left (a live one's is open and deleted with it).
  // They are never read; a name that cannot be removed is left alone.
  TZQBStringsList names;
  try {
    FFiles.GetFileNames(FPath + u"*" + std::u16string(ZQBSpillFileExtension), true, names);
  } catch (const EZQBBaseException&) {
    return;
  }
  for (int32_t i = 0; i < names.Count(); ++i) {
    const std::u16string full = FPath + names.Strings()[size_t(i)];
    try {
      if (!FFiles.IsSymbolicLink(full)) FFiles.DeleteFile(full);
    } catch (const EZQBBaseException&) {
    }
  }
}

void TZQBJournal::WriteNewHeader(int32_t Generation, bool Cut) {
  std::vector<uint8_t> h(kHeaderMagic, kHeaderMagic + 8);
  PutU32(h, uint32_t(kVersion));
  h.insert(h.end(), FSignatureDigest.begin(), FSignatureDigest.end());
  h.insert(h.end(), FDatabaseDigest.begin(), FDatabaseDigest.end());
  PutU32(h, uint32_t(Generation));
  // The count only grows while the file lives: the restart keeps it.
  if (FShared) FCommitCount = std::max(FCommitCount, ReadCommitCount());
  PutU64(h, uint64_t(FCommitCount));
  h.resize(60, 0);
  PutU32(h, HeaderCrc(h.data()));
  if (Cut) FStream->SetSize(0);
  FStream->Seek(0, orBeginning);
  if (FStream->Write(h.data(), ZQBJournalHeaderSize) < ZQBJournalHeaderSize) RaiseWriteError();
  FGeneration = Generation;
  FScanEnd = ZQBJournalHeaderSize;
  FRecords.clear();
  FNames.clear();
}

void TZQBJournal::CheckHeader(const std::vector<uint8_t>& H, TZQBTableFileOwner* Reporter) {
  auto refuse = [&](const char16_t* Why) {
    Reporter->RaiseMetadataError(FormatMessageText(
        u"The journal file %s %s and is not used", {FFileName, std::u16string(Why)}));
  };
  if (std::memcmp(H.data(), kHeaderMagic, 8) != 0 || GetU32(H.data() + 60) != HeaderCrc(H.data()) ||
      GetU32(H.data() + 8) != uint32_t(kVersion))
    refuse(u"is not a journal of this engine");
  if (std::memcmp(H.data() + 28, FDatabaseDigest.data(), 16) != 0)
    refuse(u"belongs to another database");
  TZQBDigest signature;
  signature.Read(H.data() + 12);
  if (!Reporter->Settings().ValidateSignature(signature))
    refuse(u"does not match the default or current engine signature");
  // Later records are written under the signature this journal was made with.
  std::memcpy(FSignatureDigest.data(), H.data() + 12, 16);
}

bool TZQBJournal::EntryAt(int64_t Offset) {
  std::vector<uint8_t> start(12);
  FStream->Seek(Offset, orBeginning);
  if (FStream->Read(start.data(), 12) < 12) return false;
  return EntryStartsHere(start, FGeneration);
}

int64_t TZQBJournal::ReadCommitCount() {
  if (FView) return int64_t(LoadU64(FView->Data() + kCommitCountOffset));
  uint8_t c[8] = {};
  FStream->Seek(kCommitCountOffset, orBeginning);
  if (FStream->Read(c, 8) < 8) return 0;
  return int64_t(GetU64(c));
}

void TZQBJournal::RaiseCommitCount() {
  if (!FShared) return;
  const int64_t count = std::max(FCommitCount, ReadCommitCount()) + 1;
  uint8_t c[8];
  for (int i = 0; i < 8; ++i) c[i] = uint8_t(uint64_t(count) >> (8 * i));
  FStream->Seek(kCommitCountOffset, orBeginning);
  if (FStream->Write(c, 8) != 8) RaiseWriteError();
  FCommitCount = count;
}

bool TZQBJournal::Unchanged(int32_t Generation, int64_t ScanEnd, int64_t LastDone,
                            int64_t CommitCount) {
  if (!FView) return NothingNew(*FStream, Generation, ScanEnd, LastDone);
  // A commit count unchanged means no record appended and no write in
  // place since the mark.
  const uint8_t* h = FView->Data();
  return int32_t(LoadU32(h + kGenerationOffset)) == Generation &&
         int64_t(LoadU64(h + kCommitCountOffset)) == CommitCount;
}

int32_t TZQBJournal::ReadGeneration() {
  uint8_t g[4] = {};
  FStream->Seek(kGenerationOffset, orBeginning);
  if (FStream->Read(g, 4) < 4) return 0;
  return int32_t(GetU32(g));
}

std::u16string TZQBJournal::FullTableFileName(const std::u16string& Name) const {
  return FPath + Name;
}

void TZQBJournal::RaiseWriteError() {
  throw EZQBException(ZQBFileManagerErrorCode,
                      FormatMessageText(ZQBFileManagerErrorText,
                                        {FormatMessageText(u"Error writing to the journal file %s",
                                                           {FFileName})}));
}

// ---- Lock byte --------------------------------------------------------------------------

bool TZQBJournal::TryLockByte() { return FStream->LockRegion(ZQBJournalLockOffset, 1); }

void TZQBJournal::LockByte() {
  if (TryLockByte()) return;
  // No lock taken without waiting stays held while this thread waits.
  ZQBReleaseNoWaitLocks();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ZQBJournalLockTimeout);
  auto pause = std::chrono::microseconds(20);
  while (!TryLockByte()) {
    if (std::chrono::steady_clock::now() > deadline)
      throw EZQBException(ZQBFileManagerErrorCode,
                          FormatMessageText(ZQBFileManagerErrorText,
                                            {FormatMessageText(u"Cannot lock the journal file %s",
                                                               {FFileName})}));
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
}

void TZQBJournal::UnlockByte() { FStream->UnlockRegion(ZQBJournalLockOffset, 1); }

// ---- Scan and recovery ---------------------------------------------------------------

bool TZQBJournal::Scan(std::u16string& Problem) {
  // Inside the lock: no writer raises the count while the scan runs.
  if (FShared) FCommitCount = ReadCommitCount();
  const int64_t size = FStream->GetSize();
  int64_t p = FScanEnd;
  std::vector<uint8_t> buffer;
  auto read = [&](int64_t At, int64_t Count) {
    if (Count < 0 || At + Count > size) return false;
    buffer.resize(size_t(Count));
    FStream->Seek(At, orBeginning);
    return Count == 0 || FStream->Read(buffer.data(), int32_t(Count)) == int32_t(Count);
  };
  auto stop = [&](const char16_t* Why) {
    Problem = FormatMessageText(u"%s at offset %s", {std::u16string(Why), LargeIntToString(p)});
    FScanEnd = p;
    return false;
  };
  while (p < size) {
    // What follows the last entry of this generation is the space of earlier
    // ones, kept for reuse: an entry starts with its magic and the current
    // generation, and anything else ends the journal cleanly.
    if (!read(p, std::min<int64_t>(kImagesSize, size - p)) || !EntryStartsHere(buffer, FGeneration))
      break;
    if (buffer.size() < size_t(kDoneSize)) return stop(u"Torn journal entry");
    const uint8_t* e = buffer.data();
    const uint8_t kind = e[4];
    const int64_t sequence = int64_t(GetU64(e + 12));
    if (kind == kDoneKind) {
      if (!EntryValid(e, kDoneSize)) return stop(u"Invalid journal done mark");
      for (TRecord& r : FRecords)
        if (r.Sequence == sequence) r.Done = true;
      p += kDoneSize;
      continue;
    }
    if (kind != kImagesKind) return stop(u"Invalid journal entry");
    if (buffer.size() < size_t(kImagesSize)) return stop(u"Torn journal entry");
    if (!EntryValid(e, kImagesSize)) return stop(u"Invalid journal images header");
    const int32_t fileCount = int32_t(GetU32(e + 20));
    const int32_t writeCount = int32_t(GetU32(e + 24));
    const int64_t bodySize = int64_t(GetU64(e + 28));
    if (fileCount < 0 || writeCount < 0 || bodySize < 0 ||
        bodySize > size - p - kImagesSize - kCommitSize)
      return stop(u"Images without their commit record");
    // The commit record first: without it the images are dropped.
    if (!read(p + kImagesSize + bodySize, kCommitSize)) return stop(u"Torn commit record");
    const uint8_t* c = buffer.data();
    if (!EntryValid(c, kCommitSize) || c[4] != kCommitKind ||
        int32_t(GetU32(c + 8)) != FGeneration || int64_t(GetU64(c + 12)) != sequence)
      return stop(u"Images without their commit record");
    const uint32_t bodyCrc = GetU32(c + 24);
    if (!read(p + kImagesSize, bodySize)) return stop(u"Torn journal images");
    if (Crc(buffer.data(), buffer.size()) != bodyCrc) return stop(u"Bad checksum of journal images");
    // The body is whole: every length in it is still checked before use.
    TRecord record;
    record.Sequence = sequence;
    record.Start = p;
    const uint8_t* b = buffer.data();
    const int64_t n = bodySize;
    int64_t q = 0;
    bool bad = false;
    for (int32_t i = 0; i < fileCount && !bad; ++i) {
      if (q + 2 > n) {
        bad = true;
        break;
      }
      const int32_t length = GetU16(b + q);
      q += 2;
      if (q + 2 * int64_t(length) > n) {
        bad = true;
        break;
      }
      std::u16string name(size_t(length), u'\0');
      for (int32_t k = 0; k < length; ++k) name[size_t(k)] = char16_t(GetU16(b + q + 2 * k));
      q += 2 * int64_t(length);
      record.Files.push_back({name});
    }
    for (int32_t i = 0; i < writeCount && !bad; ++i) {
      if (q + kWriteDescriptorSize > n) {
        bad = true;
        break;
      }
      TRecord::TWrite w;
      w.File = GetU16(b + q);
      const uint8_t wkind = b[q + 2];
      const int64_t value = int64_t(GetU64(b + q + 4));
      w.Length = int32_t(GetU32(b + q + 12));
      q += kWriteDescriptorSize;
      if (w.File >= fileCount || value < 0 || w.Length < 0 ||
          (wkind != kImageWrite && wkind != kSizeWrite)) {
        bad = true;
        break;
      }
      if (wkind == kSizeWrite) {
        w.Size = value;
        w.Length = 0;
      } else {
        w.Offset = value;
        if (q + w.Length > n) {
          bad = true;
          break;
        }
        w.Position = p + kImagesSize + q;
        q += w.Length;
      }
      record.Writes.push_back(w);
    }
    if (bad || q != n) return stop(u"Invalid journal images");
    // A whole record whose checksums hold but which names a file outside
    // the database folder, or sizes or writes a file beyond the largest
    // size a table file may have, was not written by this engine: nothing
    // of the journal is replayed, and the opener gets the error.
    auto refuse = [&](const std::u16string& Detail) { Refuse(Detail); };
    for (const TRecordFile& f : record.Files)
      if (!IsPlainFileName(f.Name))
        refuse(FormatMessageText(u"The journal names the file %s, which is not a plain file "
                                 u"name inside the database folder",
                                 {f.Name}));
    const int64_t largest = FFiles.MaximumFileSize();
    for (const TRecord::TWrite& w : record.Writes)
      if (largest > 0 && (w.Size > largest || (w.Size < 0 && w.Offset > largest - w.Length)))
        refuse(FormatMessageText(u"The journal writes the file %s beyond the largest size of a "
                                 u"table file",
                                 {record.Files[size_t(w.File)].Name}));
    for (const TRecordFile& f : record.Files) FNames.insert(f.Name);
    FNextSequence = std::max(FNextSequence, sequence + 1);
    FRecords.push_back(std::move(record));
    p += kImagesSize + bodySize + kCommitSize;
  }
  FScanEnd = p;
  return true;
}

void TZQBJournal::Recover(TZQBTableFileOwner* Reporter, bool All) {
  const int32_t generation = ReadGeneration();
  if (generation != FGeneration) {
    FGeneration = generation;
    FScanEnd = ZQBJournalHeaderSize;
    FRecords.clear();
    FNames.clear();
  }
  std::u16string problem;
  const bool whole = Scan(problem);
  if (!whole) {
    // A torn tail, images a dead writer left without their commit record, or
    // a bad checksum: the replay ends here and the rest is cut off, so that
    // the next commit follows the last good entry and no part of the bad
    // one is ever read as an entry again.
    FStream->SetSize(FScanEnd);
    if (Reporter)
      Reporter->LogEvent(1, 123, 0,
                         FormatMessageText(u"The journal file %s ended in a damaged or incomplete "
                                           u"entry (%s); the entry was dropped",
                                           {FFileName, problem}));
  }
  // Every file the replay would write is a file of the folder itself.
  std::set<std::u16string> names;
  for (const TRecord& record : FRecords)
    if (All || !record.Done)
      for (const TRecordFile& f : record.Files) names.insert(f.Name);
  RefuseLinks(names);
  Replay(Reporter, All);
  if (All && !FRecords.empty()) Checkpoint();
}

void TZQBJournal::Refuse(const std::u16string& Detail) {
  throw EZQBException(ZQBTableMetadataErrorCode,
                      FormatMessageText(ZQBTableMetadataErrorText,
                                        {u"journal file", FFileName, Detail}));
}

void TZQBJournal::RefuseLinks(const std::set<std::u16string>& Names) {
  for (const std::u16string& name : Names)
    if (FFiles.IsSymbolicLink(FullTableFileName(name)))
      Refuse(FormatMessageText(u"The journal names the file %s, which is a symbolic link",
                               {name}));
}

std::unique_ptr<TZQBFileStream> TZQBJournal::OpenTableFile(const std::u16string& FullName) {
  // Not through a link put there since the check (RefuseLinks).
  return FFiles.OpenFile(FullName, {foLockable, foNoFollow});
}

namespace {

// Byte ranges [first, second) of one file, disjoint and apart, by start.
using TCoveredRanges = std::map<int64_t, int64_t>;

// Adds [From, To) to Ranges, joining what it touches.
void Cover(TCoveredRanges& Ranges, int64_t From, int64_t To) {
  if (From >= To) return;
  auto it = Ranges.upper_bound(From);
  if (it != Ranges.begin() && std::prev(it)->second >= From) --it;
  while (it != Ranges.end() && it->first <= To) {
    From = std::min(From, it->first);
    To = std::max(To, it->second);
    it = Ranges.erase(it);
  }
  Ranges.emplace(From, To);
}

// The parts of [From, To) that Ranges leaves uncovered, in order.
std::vector<std::pair<int64_t, int64_t>> Uncovered(const TCoveredRanges& Ranges, int64_t From,
                                                   int64_t To) {
  std::vector<std::pair<int64_t, int64_t>> parts;
  auto it = Ranges.upper_bound(From);
  if (it != Ranges.begin() && std::prev(it)->second > From) --it;
  for (; From < To && it != Ranges.end() && it->first < To; ++it) {
    if (it->first > From) parts.push_back({From, it->first});
    From = std::max(From, it->second);
  }
  if (From < To) parts.push_back({From, To});
  return parts;
}

}  // namespace

void TZQBJournal::Replay(TZQBTableFileOwner* Reporter, bool All) {
  const size_t count = FRecords.size();
  auto wanted = [&](size_t R) { return All || !FRecords[R].Done; };
  bool any = false;
  for (size_t r = 0; r < count && !any; ++r) any = wanted(r);
  if (!any) return;
  RaiseCommitCount();
  // Byte ranges of each file that later records write again: those parts
  // of a record are never put back. Found from the last record backwards,
  // so that each write is compared with the union of what follows it.
  // A size write is always made, in its place in the order: a file cut
  // there loses what earlier records wrote past the cut, as it did when
  // the records were first written, and the later records write their
  // bytes again after it.
  std::vector<std::vector<std::vector<std::pair<int64_t, int64_t>>>> parts(count);
  {
    std::map<std::u16string, TCoveredRanges> covered;
    for (size_t r = count; r-- > 0;) {
      const TRecord& record = FRecords[r];
      if (wanted(r)) {
        parts[r].resize(record.Writes.size());
        for (size_t i = 0; i < record.Writes.size(); ++i) {
          const TRecord::TWrite& w = record.Writes[i];
          if (w.Size >= 0) continue;
          parts[r][i] = Uncovered(covered[record.Files[size_t(w.File)].Name], w.Offset,
                                  w.Offset + w.Length);
        }
      }
      for (const TRecord::TWrite& w : record.Writes)
        if (w.Size < 0) Cover(covered[record.Files[size_t(w.File)].Name], w.Offset, w.Offset + w.Length);
    }
  }
  // The table files by name, each opened once for the whole replay.
  std::map<std::u16string, std::unique_ptr<TZQBFileStream>> streams;
  auto streamOf = [&](const std::u16string& Name) -> TZQBFileStream* {
    auto it = streams.find(Name);
    if (it != streams.end()) return it->second.get();
    const std::u16string full = FullTableFileName(Name);
    std::unique_ptr<TZQBFileStream> s;
    if (FFiles.FileExists(full, TZQBFileOptions())) s = OpenTableFile(full);
    else if (Reporter)
      Reporter->LogEvent(1, 123, 0,
                         FormatMessageText(u"The table file %s named in the journal file %s is "
                                           u"not present; its images were not written",
                                           {full, FFileName}));
    TZQBFileStream* raw = s.get();
    streams[Name] = std::move(s);
    return raw;
  };
  auto finish = [&](TRecord& Record) {
    if (Record.Done) return;
    AppendDone(Record.Sequence);
    Record.Done = true;
    ++FRecovered;
    if (Reporter)
      Reporter->LogEvent(0, 123, 0,
                         FormatMessageText(u"The journal file %s finished commit %s of a writer "
                                           u"that did not complete it",
                                           {FFileName, LargeIntToString(Record.Sequence)}));
  };
  std::vector<uint8_t> bytes;
  for (size_t r = 0; r < count; ++r) {
    if (!wanted(r)) continue;
    TRecord& record = FRecords[r];
    std::set<TZQBFileStream*> touched;
    for (size_t i = 0; i < record.Writes.size(); ++i) {
      const TRecord::TWrite& w = record.Writes[i];
      TZQBFileStream* s = streamOf(record.Files[size_t(w.File)].Name);
      if (!s) continue;
      touched.insert(s);
      if (w.Size >= 0) {
        s->SetSize(w.Size);
        continue;
      }
      if (parts[r][i].empty()) continue;
      bytes.resize(size_t(w.Length));
      FStream->Seek(w.Position, orBeginning);
      if (w.Length > 0 && FStream->Read(bytes.data(), w.Length) != w.Length) RaiseWriteError();
      for (const auto& part : parts[r][i]) {
        const int32_t n = int32_t(part.second - part.first);
        s->Seek(part.first, orBeginning);
        if (s->Write(bytes.data() + (part.first - w.Offset), n) != n)
          throw EZQBException(
              ZQBFileManagerErrorCode,
              FormatMessageText(ZQBFileManagerErrorText,
                                {FormatMessageText(u"Error writing the journal's images to %s",
                                                   {s->FileName()})}));
      }
    }
    if (All) continue;
    // The finished writes are made durable before the record counts as done.
    for (TZQBFileStream* s : touched) s->Flush();
    finish(record);
  }
  if (!All) return;
  // Every record written again: the files are flushed once, then the
  // records left undone count as done (the checkpoint that follows restarts
  // the journal).
  for (auto& entry : streams)
    if (entry.second) entry.second->Flush();
  for (size_t r = 0; r < count; ++r) finish(FRecords[r]);
}

bool TZQBJournal::AppendDone(int64_t Sequence) {
  std::vector<uint8_t> done;
  PutEntryStart(done, kDoneKind, FGeneration, Sequence);
  PutEntryCrc(done, 0);
  FStream->Seek(FScanEnd, orBeginning);
  if (FStream->Write(done.data(), kDoneSize) != kDoneSize) {
    // The record stays undone: the next holder writes its images again,
    // which changes nothing. Cut what may have reached the file.
    FStream->SetSize(FScanEnd);
    return false;
  }
  FScanEnd += kDoneSize;
  return true;
}

void TZQBJournal::CheckRecovery(TZQBTableFileOwner* Reporter) {
  std::unique_lock<std::recursive_mutex> mutex(FMutex, std::try_to_lock);
  if (!mutex.owns_lock()) return;  // a commit of this process is running
  if (FDepth > 0) return;          // this thread is inside the journal
  const bool undone = !FRecords.empty() && !FRecords.back().Done;
  // Every writer raises the mapped commit count before it appends its
  // record, so a count and generation as this process last saw them mean
  // that no record lies past the scan end.
  if (!undone && FView && int32_t(LoadU32(FView->Data() + kGenerationOffset)) == FGeneration &&
      int64_t(LoadU64(FView->Data() + kCommitCountOffset)) == FCommitCount)
    return;
  if (!undone &&
      NothingNew(*FStream, FGeneration, FScanEnd, FRecords.empty() ? 0 : FRecords.back().Sequence))
    return;
  if (!TryLockByte()) return;  // a writer is at work
  FQuietStamp.store(0, std::memory_order_seq_cst);
  FOwner = std::this_thread::get_id();
  ++FDepth;
  struct TRelease {
    TZQBJournal& J;
    ~TRelease() {
      --J.FDepth;
      J.UnlockByte();
      J.FOwner = std::thread::id();
    }
  } release{*this};
  Recover(Reporter);
}

bool TZQBJournal::ChangeMark(TZQBJournalMark& Mark) {
  std::unique_lock<std::recursive_mutex> mutex(FMutex, std::try_to_lock);
  if (!mutex.owns_lock() || FDepth > 0 || !FStream) return false;
  // Every record up to the scan end is done: its writes in place were
  // finished before this process scanned or wrote its done mark.
  if (!FRecords.empty() && !FRecords.back().Done) return false;
  Mark.Generation = FGeneration;
  Mark.ScanEnd = FScanEnd;
  Mark.LastSequence = FRecords.empty() ? 0 : FRecords.back().Sequence;
  Mark.CommitCount = FCommitCount;
  Mark.Stamp = 0;
  if (FView) {
    if (FQuietStamp.load(std::memory_order_relaxed) == 0) {
      FLastStamp = NextQuietStamp();
      FQuietStamp.store(FLastStamp, std::memory_order_seq_cst);
    }
    Mark.Stamp = FLastStamp;
  }
  return true;
}

bool TZQBJournal::UnchangedSince(const TZQBJournalMark& Mark) {
  // The view still stamped as at the mark: nobody of this process entered
  // since, so only the mapped header can tell of another process's commit.
  // Whoever enters clears the stamp before anything moves; a stamp seen
  // before that answers as the mutex would have just before the entry.
  if (Mark.Stamp != 0 && FQuietStamp.load(std::memory_order_seq_cst) == Mark.Stamp) {
    const uint8_t* h = FView->Data();
    return int32_t(LoadU32(h + kGenerationOffset)) == Mark.Generation &&
           int64_t(LoadU64(h + kCommitCountOffset)) == Mark.CommitCount;
  }
  std::unique_lock<std::recursive_mutex> mutex(FMutex, std::try_to_lock);
  if (!mutex.owns_lock() || FDepth > 0 || !FStream) return false;
  // A commit, scan or checkpoint of this process moved its view.
  if (FGeneration != Mark.Generation || FScanEnd != Mark.ScanEnd) return false;
  if ((FRecords.empty() ? 0 : FRecords.back().Sequence) != Mark.LastSequence) return false;
  if (!FRecords.empty() && !FRecords.back().Done) return false;
  // Another process's commit appends its images at the scan end before it
  // writes in place, and a checkpoint moves the generation.
  if (!Unchanged(Mark.Generation, Mark.ScanEnd, Mark.LastSequence, Mark.CommitCount)) return false;
  // An entry that changed nothing cleared the stamp: the view is that of
  // this journal's last stamp again.
  if (Mark.Stamp != 0 && Mark.Stamp == FLastStamp)
    FQuietStamp.store(Mark.Stamp, std::memory_order_seq_cst);
  return true;
}

void TZQBJournal::AwaitWriter(TZQBTableFileOwner* Reporter) {
  if (FDepth > 0 && FOwner == std::this_thread::get_id()) return;
  TLockHold hold(*this);
  Recover(Reporter);
}

bool TZQBJournal::CommittedRanges(const std::u16string& Name, int32_t From, int32_t To,
                                  std::vector<std::pair<int64_t, int64_t>>& Ranges) {
  std::unique_lock<std::recursive_mutex> mutex(FMutex, std::try_to_lock);
  // An unchanged counter over a moved one in memory is no commit's work.
  if (From == To || !mutex.owns_lock() || FDepth > 0 || !FStream) return false;
  // The last records only: a chain longer than that costs more to follow
  // than the cache it keeps.
  constexpr size_t kMostRecords = 64;
  int32_t counter = To;
  size_t looked = 0;
  for (auto record = FRecords.rbegin(); record != FRecords.rend(); ++record) {
    if (counter == From) return true;
    if (++looked > kMostRecords || !record->Done) return false;
    for (size_t f = 0; f < record->Files.size(); ++f) {
      const TRecordFile& file = record->Files[f];
      if (file.Name != Name) continue;
      if (!file.Counted || file.CounterAfter != counter) return false;
      const bool spanned = file.FirstWrite >= 0;
      const size_t first = spanned ? size_t(file.FirstWrite) : 0;
      const size_t end = spanned ? first + size_t(file.WriteCount) : record->Writes.size();
      for (size_t i = first; i < end; ++i) {
        const TRecord::TWrite& w = record->Writes[i];
        if (w.File != int32_t(f)) continue;
        if (w.Size >= 0) return false;  // the file's size changed
        Ranges.emplace_back(w.Offset, int64_t(w.Length));
      }
      counter = file.CounterBefore;
      break;
    }
  }
  return counter == From;
}

// ---- Commit -------------------------------------------------------------------------------

void TZQBJournal::CommitFiles(const std::vector<TZQBTableFileManager*>& Files, bool Durable) {
  // Files grouped by journal, in their order; files without one flush alone.
  std::vector<std::pair<TZQBJournal*, std::vector<TZQBTableFileManager*>>> groups;
  for (TZQBTableFileManager* file : Files) {
    // A file with nothing to write (PrepareJournalWrite would say so) costs
    // no lock: the files of a database transaction's tables are committed
    // again by their tables once the transaction's commit wrote them.
    if (!file || (!file->Modified() && file->WriteBufferCount() == 0)) continue;
    TZQBJournal* journal = file->Journal();
    if (!journal) {
      file->FlushFile(Durable);
      continue;
    }
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const auto& G) { return G.first == journal; });
    if (it == groups.end()) groups.push_back({journal, {file}});
    else it->second.push_back(file);
  }
  for (auto& group : groups) group.first->Commit(group.second, Durable);
}

std::vector<bool> TZQBJournal::Commit(const std::vector<TZQBTableFileManager*>& Files,
                                      bool Durable) {
  std::vector<bool> results(Files.size(), false);
  if (Files.empty()) return results;
  TZQBTableFileOwner* reporter = Files.front()->TableManager();
  TLockHold hold(*this);
  // With the lock byte held, a journal that shows nothing past what this
  // process last read or wrote and no record of it undone has nothing to
  // recover (Recover would scan no entry and replay none). Where the header
  // is mapped, its generation and commit count tell it without a system
  // call: every writer of another process raises the count before it
  // appends a record or replays one, and a checkpoint moves the generation.
  if ((!FRecords.empty() && !FRecords.back().Done) ||
      !Unchanged(FGeneration, FScanEnd, FRecords.empty() ? 0 : FRecords.back().Sequence,
                 FCommitCount))
    Recover(reporter);
  std::vector<TZQBJournalFilePlan> plans;
  std::vector<size_t> planOf;  // plan index -> file index
  plans.reserve(Files.size());
  planOf.reserve(Files.size());
  auto undoAll = [&] {
    for (TZQBJournalFilePlan& plan : plans) plan.File->UndoJournalWrite();
  };
  try {
    for (size_t i = 0; i < Files.size(); ++i) {
      TZQBJournalFilePlan plan;
      if (Files[i]->PrepareJournalWrite(plan, Durable)) {
        plans.push_back(std::move(plan));
        planOf.push_back(i);
      }
    }
  } catch (...) {
    undoAll();
    throw;
  }
  if (plans.empty()) return results;

  // The record: images, then the commit record. Its counts and sizes are
  // known before its body, so it goes out in order: the small fields
  // gathered in one buffer, the large images written from the plans'
  // bytes themselves (no copy of a commit's images in memory).
  const int64_t sequence = FNextSequence;
  // The files' own names, not copies: the files outlive the commit.
  std::vector<const std::u16string*> names;
  names.reserve(plans.size());
  for (const TZQBJournalFilePlan& plan : plans) names.push_back(&plan.File->FileName());
  std::vector<std::vector<TJournaledPart>> parts;
  parts.reserve(plans.size());
  size_t bodySize = 0;
  int32_t writeCount = 0;
  for (const std::u16string* name : names) bodySize += 2 + 2 * name->size();
  for (const TZQBJournalFilePlan& plan : plans) {
    parts.push_back(JournaledParts(plan, plan.File->FileStream()));
    for (const TJournaledPart& part : parts.back()) {
      bodySize += size_t(kWriteDescriptorSize) + size_t(part.Length);
      ++writeCount;
    }
  }
  // What a scan would keep of the record, for a replay by this process.
  const int64_t start = FScanEnd;
  TRecord kept;
  kept.Sequence = sequence;
  kept.Start = start;
  kept.Files.reserve(names.size());
  kept.Writes.reserve(size_t(writeCount));
  int64_t recordSize = 0;

  // Into the journal first: a failure here leaves every table file as it was.
  auto cutBack = [&] {
    try {
      FStream->SetSize(start);
    } catch (...) {
      // The next holder cuts the torn tail when it scans.
    }
    undoAll();
  };
  try {
    std::vector<uint8_t> gathered;  // bytes not written yet, from recordSize on
    TZQBJournalImage spilled;       // a spilled piece or a run gathered
    gathered.reserve(size_t(kGatherSize) + size_t(kWriteDescriptorSize));
    int64_t written = 0;
    auto put = [&](const uint8_t* Bytes, size_t Count) {
      const int32_t done = FStream->Write(Bytes, int32_t(Count));
      if (done != int32_t(Count)) RaiseWriteError();
      written += int64_t(Count);
    };
    auto flushGathered = [&] {
      if (gathered.empty()) return;
      put(gathered.data(), gathered.size());
      gathered.clear();
    };
    // The count goes up before the record is appended, not only before its
    // writes in place: a writer that dies with its record whole in the
    // journal and no table file touched yet still leaves a moved count, so
    // every other process's next look (CheckRecovery, UnchangedSince) finds
    // the record and finishes it before it reads a header. A count as a
    // process last saw it therefore means that no record was appended
    // since; otherwise a writer whose view of the files was taken before
    // the record would have it finished under its own commit, and write its
    // stale headers and pages over it.
    RaiseCommitCount();
    FStream->Seek(start, orBeginning);
    PutEntryStart(gathered, kImagesKind, FGeneration, sequence);
    PutU32(gathered, uint32_t(names.size()));
    PutU32(gathered, uint32_t(writeCount));
    PutU64(gathered, uint64_t(bodySize));
    PutU32(gathered, Crc(gathered.data(), gathered.size()));
    const size_t bodyStart = gathered.size();
    uint32_t bodyCrc = 0xFFFFFFFFu;
    // The body's checksum runs over what is gathered as it leaves.
    auto gatheredBody = [&](size_t From) {
      bodyCrc = UpdateCRC32(bodyCrc, gathered.data() + From, gathered.size() - From);
    };
    for (size_t f = 0; f < names.size(); ++f) {
      const std::u16string* name = names[f];
      PutU16(gathered, uint16_t(name->size()));
      for (char16_t c : *name) PutU16(gathered, uint16_t(c));
      kept.Files.push_back(
          {*name, plans[f].Counted, plans[f].CounterBefore, plans[f].CounterAfter});
    }
    gatheredBody(bodyStart);
    for (size_t f = 0; f < plans.size(); ++f) {
      kept.Files[f].FirstWrite = int32_t(kept.Writes.size());
      kept.Files[f].WriteCount = int32_t(parts[f].size());
      for (const TJournaledPart& part : parts[f]) {
        const TZQBJournalWrite& w = *part.Write;
        const size_t descriptorAt = gathered.size();
        // The descriptor (file, kind, pad, offset or size, length), little
        // endian, in one piece.
        uint8_t descriptor[kWriteDescriptorSize];
        const uint64_t where = uint64_t(w.Size >= 0 ? w.Size : part.Offset);
        descriptor[0] = uint8_t(f);
        descriptor[1] = uint8_t(f >> 8);
        descriptor[2] = w.Size >= 0 ? kSizeWrite : kImageWrite;
        descriptor[3] = 0;
        for (int b = 0; b < 8; ++b) descriptor[4 + b] = uint8_t(where >> (8 * b));
        for (int b = 0; b < 4; ++b) descriptor[12 + b] = uint8_t(uint32_t(part.Length) >> (8 * b));
        gathered.insert(gathered.end(), descriptor, descriptor + kWriteDescriptorSize);
        TRecord::TWrite kw;
        kw.File = int32_t(f);
        kw.Offset = w.Size >= 0 ? 0 : part.Offset;
        kw.Size = w.Size;
        kw.Length = part.Length;
        kw.Position = start + written + int64_t(gathered.size());
        kept.Writes.push_back(kw);
        const size_t length = size_t(part.Length);
        const uint8_t* bytes = nullptr;
        if (!w.Elsewhere()) {
          bytes = w.Bytes.data() + part.From;
        } else if (w.SpillOf) {
          // A piece of at most a write run: read from the spill file here.
          spilled.resize(length);
          w.SpillOf->ReadSpill(w.SpillAt + part.From, spilled.data(), int32_t(length));
          bytes = spilled.data();
        } else if (w.RunOf) {
          // A run of buffers: gathered here, into the same buffer.
          spilled.resize(length);
          w.RunOf->GatherRun(w, size_t(part.From), spilled.data(), length);
          bytes = spilled.data();
        }
        if (length >= size_t(kGatherSize)) {
          gatheredBody(descriptorAt);
          bodyCrc = UpdateCRC32(bodyCrc, bytes, length);
          flushGathered();
          put(bytes, length);
        } else {
          // Descriptor and bytes go into the checksum in one pass.
          gathered.insert(gathered.end(), bytes, bytes + length);
          gatheredBody(descriptorAt);
          if (gathered.size() >= size_t(kGatherSize)) flushGathered();
        }
      }
    }
    parts.clear();
    bodyCrc ^= 0xFFFFFFFFu;
    const size_t commitStart = gathered.size();
    PutEntryStart(gathered, kCommitKind, FGeneration, sequence);
    PutU32(gathered, uint32_t(FSlot));
    PutU32(gathered, bodyCrc);
    PutEntryCrc(gathered, commitStart);
    flushGathered();
    recordSize = written;
  } catch (...) {
    cutBack();
    throw;
  }
  JournalSyncPoint("journal:appended");
  if (Durable) {
    // A flush that fails leaves nothing promised: the record goes again.
    try {
      FStream->Flush();
    } catch (...) {
      cutBack();
      throw;
    }
    ++FJournalFlushes;
    JournalSyncPoint("journal:synced");
  }
  FRecords.push_back(std::move(kept));
  for (const std::u16string* name : names) FNames.insert(*name);
  FNextSequence = sequence + 1;
  FScanEnd = start + recordSize;

  // In place, then the done mark. A failure leaves the committed record for
  // the next holder of the journal to finish. Either way the spilled
  // buffers are the record's now: the files forget them.
  struct TDropSpills {
    std::vector<TZQBJournalFilePlan>& Plans;
    ~TDropSpills() {
      for (TZQBJournalFilePlan& plan : Plans) plan.File->DropSpill();
    }
  } dropSpills{plans};
  try {
    // Every file of the commit is marked Writing before the first is
    // finished, so that a reader meeting any of them waits for the commit.
    for (TZQBJournalFilePlan& plan : plans) plan.File->ApplyJournalWrite(plan, 0, 1);
    for (size_t f = 0; f < plans.size(); ++f) {
      if (f > 0)
        JournalSyncPoint(plans[f].File->TableManager() == plans[f - 1].File->TableManager()
                             ? "journal:between-files"
                             : "journal:between-tables");
      plans[f].File->ApplyJournalWrite(plans[f], 1);
    }
  } catch (const EZQBBaseException&) {
    // The commit stands: its writes go again from the journal. When that
    // fails too, the error leaves and the record stays for the next holder.
    const std::exception_ptr failure = std::current_exception();
    try {
      Replay(reporter, false);
    } catch (...) {
      std::rethrow_exception(failure);
    }
  }
  for (size_t f = 0; f < plans.size(); ++f) results[planOf[f]] = plans[f].Result;
  JournalSyncPoint("journal:in-place");
  if (!FRecords.back().Done && AppendDone(sequence)) FRecords.back().Done = true;
  JournalSyncPoint("journal:done");
  if (FScanEnd > FCheckpointSize) {
    try {
      Checkpoint();
    } catch (...) {
      // The journal keeps its records until a checkpoint succeeds.
    }
  }
  return results;
}

void TZQBJournal::CheckpointAtClose() {
  std::lock_guard<std::recursive_mutex> mutex(FMutex);
  if (FDepth > 0 || !TryLockByte()) return;  // a commit is running: its writer lives
  FQuietStamp.store(0, std::memory_order_seq_cst);
  FOwner = std::this_thread::get_id();
  ++FDepth;
  struct TRelease {
    TZQBJournal& J;
    ~TRelease() {
      --J.FDepth;
      J.UnlockByte();
      J.FOwner = std::thread::id();
    }
  } release{*this};
  // Every other slot free: no other user is left.
  auto free = [&](int64_t From, int64_t Count) {
    if (Count <= 0) return true;
    if (!FStream->LockRegion(ZQBJournalSlotOffset + From, Count)) return false;
    FStream->UnlockRegion(ZQBJournalSlotOffset + From, Count);
    return true;
  };
  if (!free(0, FSlot) || !free(FSlot + 1, ZQBJournalSlotCount - FSlot - 1)) return;
  const int32_t generation = ReadGeneration();
  if (generation != FGeneration) {
    FGeneration = generation;
    FScanEnd = ZQBJournalHeaderSize;
    FRecords.clear();
    FNames.clear();
  }
  // A damaged tail or a commit left undone is not finished here: the next
  // first user does that, with its events.
  std::u16string problem;
  if (!Scan(problem)) return;
  for (const TRecord& record : FRecords)
    if (!record.Done) return;
  if (FScanEnd > ZQBJournalHeaderSize) Checkpoint();
}

void TZQBJournal::CheckpointNow() {
  TLockHold hold(*this);
  Recover(nullptr);
  if (FScanEnd > ZQBJournalHeaderSize) Checkpoint();
}

void TZQBJournal::Checkpoint() {
  // Every table file the journal names is flushed before the journal
  // restarts: the flush of the journal covered their commits until now.
  RefuseLinks(FNames);
  for (const std::u16string& name : FNames) {
    const std::u16string full = FullTableFileName(name);
    if (!FFiles.FileExists(full, TZQBFileOptions())) continue;
    OpenTableFile(full)->Flush();
  }
  JournalSyncPoint("journal:checkpoint");
  // A user whose scan ended at the done mark that ends the journal takes it
  // as unchanged while that mark stands (see NothingNew): the mark is
  // rewritten before the generation moves, a pad byte set, so that it stays
  // the done mark of its record for a scan.
  if (FScanEnd - kDoneSize >= ZQBJournalHeaderSize) {
    uint8_t mark[kDoneSize];
    FStream->Seek(FScanEnd - kDoneSize, orBeginning);
    if (FStream->Read(mark, kDoneSize) == kDoneSize && mark[4] == kDoneKind &&
        int32_t(GetU32(mark + 8)) == FGeneration && EntryValid(mark, kDoneSize)) {
      mark[5] = 1;
      const uint32_t crc = Crc(mark, size_t(kDoneSize - 4));
      for (int i = 0; i < 4; ++i) mark[kDoneSize - 4 + i] = uint8_t(crc >> (8 * i));
      FStream->Seek(FScanEnd - kDoneSize, orBeginning);
      if (FStream->Write(mark, kDoneSize) != kDoneSize) RaiseWriteError();
    }
  }
  // The journal keeps its size: the next commits write over the space of
  // this generation's entries, so that their flushes need not record a new
  // file size.
  WriteNewHeader(FGeneration + 1, false);
  FStream->Flush();
  ++FJournalFlushes;
  ++FCheckpoints;
}
