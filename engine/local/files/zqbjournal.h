// The journal of a database's table files: an append-only file of the new
// images a commit will write, kept beside the catalogue as CatalogName +
// ".ZQBJnl" ("ZQBDatabase.ZQBJnl"). A commit covers a group of table files
// (the present files of one table, or every table of a database
// transaction): it appends the very bytes each file will get (enciphered
// stays enciphered) and a commit record, then writes them in place and
// appends a done mark. A process killed at any point leaves every file of
// the group as before the commit or, once the commit record is in, as after
// it: the next process that takes the journal finishes the record.
//
// Lock rule (see README, Journal): one commit at a time per database. A
// writer holds the journal's lock byte from its first append to its done
// mark, and every holder first finishes a committed record it finds undone;
// so an undone record whose lock is free belongs to a dead writer, and at
// most one record of the journal is ever undone.
//
// Threading: one TZQBJournal per file manager and journal file in a process,
// shared by every table file of that database (TZQBJournal::ForFile); its
// in-process mutex is taken before the lock byte. See zqbjournal.cpp for the
// byte table of the file.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/services/zqbfilemgr.h"

class TZQBTableFileBuffer;
class TZQBTableFileManager;
class TZQBTableFileOwner;

// ---- Constants ----------------------------------------------------------------
inline constexpr std::u16string_view ZQBJournalExtension = u".ZQBJnl";
// File header: 64 bytes (see zqbjournal.cpp).
inline constexpr int32_t ZQBJournalHeaderSize = 64;
// The lock byte that serialises commits, far beyond any journal's end.
inline constexpr int64_t ZQBJournalLockOffset = 1000000000000;
// The writer slots: each process (each file manager) that has the journal
// open holds one of these bytes for as long as it does. An opener that
// finds none held is the first after every earlier user ended (also after
// a power loss).
inline constexpr int64_t ZQBJournalSlotOffset = ZQBJournalLockOffset + 16;
inline constexpr int32_t ZQBJournalSlotCount = 256;
// A checkpoint (table files flushed, journal restarted) follows the commit
// that takes the journal past this size.
inline constexpr int64_t ZQBJournalDefaultCheckpointSize = 4194304;
// How long a commit waits for the lock byte, in milliseconds.
inline constexpr int32_t ZQBJournalLockTimeout = 60000;

// ---- One file's part of a commit ----------------------------------------------
// The bytes of an image: sized without zeroing them first, since a flush
// fills every byte it sizes.
template <typename T>
struct TZQBUnfilledAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = TZQBUnfilledAllocator<U>;
  };
  TZQBUnfilledAllocator() = default;
  template <typename U>
  TZQBUnfilledAllocator(const TZQBUnfilledAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* P) noexcept {
    ::new (static_cast<void*>(P)) U;
  }
  template <typename U, typename... TArgs>
  void construct(U* P, TArgs&&... Args) {
    ::new (static_cast<void*>(P)) U(std::forward<TArgs>(Args)...);
  }
};
using TZQBJournalImage = std::vector<uint8_t, TZQBUnfilledAllocator<uint8_t>>;

// The writes a flush makes, in order: images at offsets and size changes.
// An image of SpillLength bytes that lie in the spill file of SpillOf at
// SpillAt (buffers a transaction moved out of memory) has no Bytes: they are
// read from there, a piece at a time, as they go to the journal and in place.
// Neither has an image of a run of buffers appended past the file's end
// (RunOf's buffers, numbers consecutive, RunLength bytes): each buffer
// already holds its image, which stays as it is until the commit wrote it in
// place, so the journal and the write in place gather the bytes from the
// buffers into a buffer of the commit's, one run at a time, and a commit of
// many new rows holds no copy of them all.
struct TZQBJournalWrite {
  int64_t Offset = 0;
  int64_t Size = -1;  // >= 0: the file is cut (or extended) to Size; no bytes
  TZQBJournalImage Bytes;
  TZQBTableFileManager* SpillOf = nullptr;
  int64_t SpillAt = 0;
  int32_t SpillLength = 0;
  TZQBTableFileManager* RunOf = nullptr;
  std::vector<TZQBTableFileBuffer*> RunBuffers;
  int32_t RunLength = 0;
  // The image lies somewhere else than in Bytes.
  bool Elsewhere() const { return SpillOf != nullptr || RunOf != nullptr; }
  size_t Length() const {
    return SpillOf ? size_t(SpillLength) : RunOf ? size_t(RunLength) : Bytes.size();
  }
};

struct TZQBJournalFilePlan {
  TZQBTableFileManager* File = nullptr;
  std::vector<TZQBJournalWrite> Writes;
  bool Result = false;  // what FlushFile returns: WriteBuffers wrote a run
  // The file's update counter before and after the writes (its header
  // holds After once they are in place).
  bool Counted = false;  // both known (see PrepareJournalWrite)
  int32_t CounterBefore = 0;
  int32_t CounterAfter = 0;
  // Where the writes in place gather a run's bytes, kept from run to run.
  mutable TZQBJournalImage Gathered;
};

// ---- Sync points ------------------------------------------------------------------
// Named points of a commit that tests can stop at ("journal:appended",
// "journal:synced", "journal:between-files", "journal:between-tables",
// "journal:in-place", "journal:done", "journal:checkpoint"). A no-op in
// release builds.
using TZQBJournalSyncPointHook = void (*)(const char* Name);
void SetJournalSyncPointHook(TZQBJournalSyncPointHook Hook);
void JournalSyncPoint(const char* Name);

// ---- What a reader saw of the journal ------------------------------------------------
// The journal's generation, the end of its last scan, the sequence of its
// last record and the header's commit count at one moment
// (TZQBJournal::ChangeMark): a reader that read the table files' headers
// after taking it knows every commit up to it.
struct TZQBJournalMark {
  int32_t Generation = 0;
  int64_t ScanEnd = 0;
  int64_t LastSequence = 0;
  int64_t CommitCount = 0;
};

// ---- Journal ------------------------------------------------------------------------
class TZQBJournal {
 public:
  // The journal of File's database, opened (and recovered) on first use in
  // the process; nullptr for files that take no journal: temporary and
  // session-temporary tables, Information tables and memory (virtual-only)
  // file managers. A journal of another database or engine signature
  // raises 100 through File's table manager.
  static std::shared_ptr<TZQBJournal> ForFile(TZQBTableFileManager* File);

  // One journal commit over Files (nullptr entries and files with nothing
  // to write are skipped; files without a journal are flushed on their own).
  // Durable: one flush of the journal makes the commit survive a power loss;
  // otherwise it survives the death of the process. A failure before the
  // commit record is in the journal leaves every file as it was (its
  // buffers stay queued); a failure after it leaves the commit to be
  // finished by the next holder of the journal.
  static void CommitFiles(const std::vector<TZQBTableFileManager*>& Files, bool Durable);

  // Before File is renamed, exchanged, restored or dropped: checkpoints
  // the journal of File's database (see CheckpointNow). A journal no user
  // of this process holds and that holds no record is left alone.
  static void CheckpointFor(TZQBTableFileManager* File);

  // The journal Name in the folder Path (with its trailing separator),
  // where the table files it names lie.
  TZQBJournal(TZQBFileManager& Files, const std::u16string& Path, const std::u16string& Name);
  ~TZQBJournal();
  TZQBJournal(const TZQBJournal&) = delete;
  TZQBJournal& operator=(const TZQBJournal&) = delete;

  const std::u16string& FileName() const { return FFileName; }
  // The journal's group commit: see CommitFiles (all Files have this journal).
  // Returns the FlushFile result of each file, in order.
  std::vector<bool> Commit(const std::vector<TZQBTableFileManager*>& Files, bool Durable);
  // Before File's header is read: when the journal holds records this
  // process has not looked at and no writer holds it, finish a dead
  // writer's record. Cheap when nothing changed.
  void CheckRecovery(TZQBTableFileOwner* Reporter);
  // The journal as this process knows it now, every record of it done, for
  // a later UnchangedSince. False when that cannot be told: a commit or a
  // recovery of this process is running, or a record is undone.
  bool ChangeMark(TZQBJournalMark& Mark);
  // True only when no commit, recovery or checkpoint of any process reached
  // the journal since Mark was taken: this process's view of it is still
  // Mark and the file shows no entry past it (no lock byte; no system call
  // where the header is mapped, else one read). False also when that cannot
  // be told without waiting.
  bool UnchangedSince(const TZQBJournalMark& Mark);
  // A header showed Writing: waits for the writer that holds the journal,
  // then finishes what a dead one left.
  void AwaitWriter(TZQBTableFileOwner* Reporter);
  // The byte ranges (offset, length) of the file Name that the commits
  // taking its update counter from From to To wrote, added to Ranges. True
  // only when this process made every one of those commits through this
  // journal, they are done and each took the counter on from where the one
  // before left it: then nothing else changed the file between From and To
  // (every change of a file moves its counter). False when that cannot be
  // told (a record of another process, a size change, a checkpoint since,
  // a commit running now).
  bool CommittedRanges(const std::u16string& Name, int32_t From, int32_t To,
                       std::vector<std::pair<int64_t, int64_t>>& Ranges);

  // Settings and counters (tests and benchmarks).
  void SetCheckpointSize(int64_t Value) { FCheckpointSize = Value; }
  // Flushes every table file the journal names and restarts it; before a
  // file is renamed, exchanged, restored or dropped, so that no record can
  // later be written into another file of the same name.
  void CheckpointNow();
  // This user's writer slot (-1: every slot was taken).
  int32_t Slot() const { return FSlot; }
  int64_t JournalFlushes() const { return FJournalFlushes; }
  int64_t Checkpoints() const { return FCheckpoints; }
  int64_t Recovered() const { return FRecovered; }

 private:
  struct TRecordFile;
  struct TRecord;
  class TLockHold;

  // Opens or creates the file; checks the header (100 through Reporter).
  void Open(TZQBTableFileOwner* Reporter);
  // Cut: the file is emptied first (a new journal); otherwise the space of
  // the earlier generation's entries stays for reuse.
  void WriteNewHeader(int32_t Generation, bool Cut);
  // At the open of the first user after every other one ended: the spill
  // files of the table files in the database's folder are a killed
  // process's leftovers, and are removed unread.
  void RemoveLeftoverSpillFiles();
  // Inside the mutex: takes the lock byte (waiting up to the time-out).
  void LockByte();
  bool TryLockByte();
  void UnlockByte();
  // Inside the lock: reads what was appended since the last scan, drops a
  // torn tail, finishes undone records.
  // All: the first user since every earlier one ended: done marks may have
  // reached the disk before the writes they stand for (a power loss), so
  // every record is written again, in order, and the journal restarts.
  void Recover(TZQBTableFileOwner* Reporter, bool All = false);
  // Reads the records from FScanEnd to the end; false when the tail is torn
  // or a checksum fails (the scan ends at the last good entry).
  bool Scan(std::u16string& Problem);
  void Replay(TZQBTableFileOwner* Reporter, bool All);
  // False when the mark did not reach the file (the record stays undone).
  bool AppendDone(int64_t Sequence);
  void Checkpoint();
  // At the end of the last user of the process: when no other user holds
  // a slot and no commit is running, the journal is checkpointed, so that
  // the next first user finds nothing to write again.
  void CheckpointAtClose();
  int32_t ReadGeneration();
  // The header's commit count: from the view, else read (0 when short).
  int64_t ReadCommitCount();
  // Inside the lock, before a commit appends its record and before a replay
  // writes in place: the header's commit count goes up by one, so that
  // mapped readers see a commit (see zqbjournal.cpp). Nothing for files no
  // other process opens.
  void RaiseCommitCount();
  // Nothing reached the journal since this view of it: told by the header's
  // generation and commit count through the view, else by NothingNew.
  bool Unchanged(int32_t Generation, int64_t ScanEnd, int64_t LastDone, int64_t CommitCount);
  // An entry of the current generation begins at Offset.
  bool EntryAt(int64_t Offset);
  void CheckHeader(const std::vector<uint8_t>& Header, TZQBTableFileOwner* Reporter);
  std::u16string FullTableFileName(const std::u16string& Name) const;
  // The journal's error 100 with Detail: the journal is not used.
  [[noreturn]] void Refuse(const std::u16string& Detail);
  // Refuses the journal when a name it gives is a symbolic link in the
  // folder: its images are never written through one, to whatever file it
  // names.
  void RefuseLinks(const std::set<std::u16string>& Names);
  // A table file the journal writes or flushes, opened without following a
  // link.
  std::unique_ptr<TZQBFileStream> OpenTableFile(const std::u16string& FullName);
  [[noreturn]] void RaiseWriteError();

  // Set at construction.
  TZQBFileManager& FFiles;
  const std::u16string FFileName;
  const std::u16string FPath;  // the folder, with its trailing separator
  std::unique_ptr<TZQBFileStream> FStream;
  std::vector<uint8_t> FDatabaseDigest;   // 16 bytes
  std::vector<uint8_t> FSignatureDigest;  // 16 bytes
  int64_t FCheckpointSize = ZQBJournalDefaultCheckpointSize;
  int32_t FSlot = -1;
  // Other processes open the file: every commit raises the commit count.
  bool FShared = false;
  // The mapped header (nullptr: probes read the file).
  std::unique_ptr<zqbpl::TPlFileView> FView;

  // The in-process mutex; FOwner is the thread inside it.
  std::recursive_mutex FMutex;
  std::thread::id FOwner;
  int32_t FDepth = 0;
  // Guarded by FMutex: what the last scan saw.
  int32_t FGeneration = 0;
  int64_t FScanEnd = ZQBJournalHeaderSize;
  int64_t FNextSequence = 1;
  int64_t FCommitCount = 0;  // the header's, as the last scan or commit saw it
  std::vector<TRecord> FRecords;
  std::set<std::u16string> FNames;  // table files the journal names
  int64_t FJournalFlushes = 0;
  int64_t FCheckpoints = 0;
  int64_t FRecovered = 0;
};
