// Table file base: the paged file under every table file (rows, indexes,
// BLOBs, change log). A file is a header area followed by fixed-size numbered
// buffers; TZQBTableFileManager keeps an LRU cache of buffer objects
// (TZQBTableFileBuffer) with read-ahead and sorted write-back, a free list of
// buffers, per-buffer Blowfish encipherment, a Writing flag that marks an
// interrupted flush and change detection through the header's update counter.
// The kinds (row file: zqbrowfile.h) add header fields and buffer layouts.
//
// A manager belongs to one table manager and is used by that manager's one
// session thread; it has no locks of its own (see README, Table files).
//
// File layout (integers little-endian):
//
//   offset                                   size             content
//   0                                        ActualHeaderSize header (below);
//                                                             one CBC message
//                                                             when encrypted
//   ActualHeaderSize                         the rest of the  never written
//                                            header area
//   (N - 1) x BufferSize + AvailableHeaderSize BufferSize     buffer N (N >= 1)
//
// Common header, 54 bytes (the kinds append their fields at 54):
//
//   offset  width  field            meaning
//   0       4 u    CheckSum         structure checksum of the table definition
//   4       16     SignatureDigest  MD5 of the engine signature
//   20      4 s    CharacterSet     0 ANSI, 1 Unicode
//   24      1      Encrypted        0/1
//   25      16     PasswordDigest   MD5 of the encryption password when
//                                   Encrypted; 16 zero bytes otherwise
//   41      4 s    UpdateCounter    raised once per flush; 2147483647 -> 1
//   45      4 s    NextFreeNumber   head of the free list, 0 = empty
//   49      4 s    NextNumber       number of the next appended buffer
//   53      1      Writing          1 while a flush is in progress
//
// Every buffer begins with its own header: the base one is NextNumber (Int32
// at 0, the free-list link while the buffer is free).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/foundation/zqbcommon.h"
#include "engine/foundation/zqbstream.h"
#include "engine/local/files/zqbjournal.h"
#include "engine/services/zqbblockcache.h"
#include "engine/services/zqbfilemgr.h"
#include "engine/services/zqblockmgr.h"

class TZQBCompressionManager;
class TZQBDigest;
class TZQBEngineManagerSettings;
class TZQBExprToken;
class TZQBJournal;
struct TZQBJournalFilePlan;
struct TZQBJournalWrite;
class TZQBMemoryStream;
class TZQBRowColumns;
class TZQBRowValues;
class TZQBRowsetRow;
class TZQBSparseBitmap;
class TZQBTableFileManager;
class TZQBValue;
class TZQBValues;

// ---- Constants and texts --------------------------------------------------------
inline constexpr int32_t ZQBTableFileHeaderSize = 54;
// Offsets of the common header fields.
inline constexpr int32_t ZQBTableFileCheckSumOffset = 0;
inline constexpr int32_t ZQBTableFileSignatureDigestOffset = 4;
inline constexpr int32_t ZQBTableFileCharacterSetOffset = 20;
inline constexpr int32_t ZQBTableFileEncryptedOffset = 24;
inline constexpr int32_t ZQBTableFilePasswordDigestOffset = 25;
inline constexpr int32_t ZQBTableFileUpdateCounterOffset = 41;
inline constexpr int32_t ZQBTableFileNextFreeNumberOffset = 45;
inline constexpr int32_t ZQBTableFileNextNumberOffset = 49;
inline constexpr int32_t ZQBTableFileWritingOffset = 53;
// The extension of a table file's spill file (its deferred buffers past the
// engine's DeferredWriteLimit), after the file's name and the process ID.
inline constexpr std::u16string_view ZQBSpillFileExtension = u".ZQBSpl";
// A write run holds buffers while its size before the addition is at most this.
inline constexpr int32_t ZQBTableFileMaxWriteRunSize = 1048576;

inline constexpr int32_t ZQBTableFileCorruptErrorCode = 601;
inline constexpr int32_t ZQBTableFileFullErrorCode = 407;
inline constexpr int32_t ZQBTableMetadataErrorCode = 100;
inline constexpr std::u16string_view ZQBTableFileCorruptText = u"The %s %s is corrupt (%s)";
inline constexpr std::u16string_view ZQBTableFileFullText = u"The %s %s is full (%s)";
inline constexpr std::u16string_view ZQBTableMetadataErrorText =
    u"There is an error in the metadata for the %s %s (%s)";
inline constexpr std::u16string_view ZQBWriteNotCompletedText =
    u"A write operation did not complete and a repair is required";
// Detail of error 100 for a missing file of a table whose other files exist.
inline constexpr std::u16string_view ZQBTableFileMissingText =
    u"The table file %s is not present on disk and a repair is required";
inline constexpr int32_t ZQBRowDeletedErrorCode = 1007;
inline constexpr std::u16string_view ZQBRowDeletedText =
    u"The row has been deleted since last cached for the %s %s";
inline constexpr int32_t ZQBBackupErrorCode = 1300;
inline constexpr int32_t ZQBRestoreErrorCode = 1301;
inline constexpr std::u16string_view ZQBBackupErrorText = u"Error backing up the %s %s (%s)";
inline constexpr std::u16string_view ZQBRestoreErrorText = u"Error restoring the %s %s (%s)";
// Raw bytes of one backup chunk at most.
inline constexpr int32_t ZQBTableFileBackupChunkSize = 65536;

// ---- What a table file asks of its table manager ------------------------------
// The table manager (and, through it, the table definition, the session, the
// database and the engine) as its files see it. The table manager implements
// it; tests use a small double. The raisers have their standard forms here.
class TZQBTableFileOwner {
 public:
  virtual ~TZQBTableFileOwner() = default;

  // The table definition.
  virtual std::u16string TableName() = 0;      // the table's name
  virtual std::u16string TableTypeName() = 0;  // "table"
  virtual std::u16string InternalName() = 0;   // file name without extension
  virtual uint32_t TableCheckSum() = 0;
  virtual bool TableEncrypted() = 0;
  virtual bool SystemObject() = 0;
  virtual bool Temporary() = 0;
  virtual bool SessionTemporary() = 0;
  virtual bool Maintenance() = 0;
  virtual bool TemporaryMaintenance() = 0;
  virtual bool SuppressCreateWarning() = 0;
  virtual bool ReadOnly() = 0;
  virtual void SetReadOnly(bool Value) = 0;
  // A table of the database's Information schema.
  virtual bool InformationTable() = 0;
  // Object states osInRepair and osUpdatingCheckSum.
  virtual bool InRepair() = 0;
  virtual bool UpdatingCheckSum() = 0;
  // The table's object lock state in the lock file.
  virtual TZQBLockStates TableLockState() = 0;
  // Sizes of the row file (a multiple of 8) and of its cache.
  virtual int32_t RowsetRowSize() = 0;
  virtual int32_t MaxRowBufferSize() = 0;
  // Block sizes (multiples of 8) and cache sizes of the BLOB and change-log
  // files.
  virtual int32_t BlobBlockSize() = 0;
  virtual int32_t MaxBlobBufferSize() = 0;
  virtual int32_t PublishBlockSize() = 0;
  virtual int32_t MaxPublishBufferSize() = 0;
  // The columns, and the identity facts of column Index.
  virtual TZQBRowColumns* Columns() = 0;
  virtual bool ColumnIdentity(int32_t Index) = 0;
  virtual int32_t ColumnSeedValue(int32_t Index) = 0;
  virtual int32_t ColumnIncrementValue(int32_t Index) = 0;
  // Position of the column before an alteration (-1: new column).
  virtual int32_t ColumnOldPosition(int32_t Index) = 0;
  virtual bool ColumnAlterRestartIdentity(int32_t Index) = 0;

  // Engine, session and database.
  virtual TZQBEngineManagerSettings& Settings() = 0;
  virtual TZQBFileManager& FileManager() = 0;
  virtual std::u16string SessionProcessName() = 0;
  virtual int32_t SessionHandle() = 0;
  virtual std::u16string SessionName() = 0;
  virtual std::u16string DatabaseName() = 0;
  virtual std::u16string DatabasePath() = 0;
  virtual bool DatabaseSessionIsolated() = 0;
  // The session's LogEvent (category 0 information, 1 warning, 2 error).
  virtual void LogEvent(int32_t EventCategory, int32_t EventFunctionCode, int32_t EventErrorCode,
                        const std::u16string& EventDescription) = 0;
  // The session's LogMessage (verification findings).
  virtual void LogMessage(const std::u16string& Text) = 0;
  // The session's ReportVerifyStatus for this table (phase 0 start, 1 did
  // not complete, 2 done).
  virtual void ReportVerifyStatus(int32_t Phase, const std::u16string& Detail) = 0;
  // The session's progress bracket; CheckProgressInterval answers False when
  // the user asked to stop.
  virtual void StartProgress() = 0;
  virtual void EndProgress() = 0;
  virtual bool CheckProgressInterval(int32_t PercentDone) = 0;
  // The session's compression manager (backups).
  virtual TZQBCompressionManager& CompressionManager() = 0;
  // The engine's SetTimeStamp: raises the engine's last time stamp to Value.
  virtual void SetTimeStamp(int64_t Value) = 0;
  // The table's PublishCompression: change records are stored in the change
  // log compressed at this level when it is 1 or more.
  virtual int32_t PublishCompression() { return 0; }
  // Whether the table's files commit through the database's journal (see
  // README, Journal). Off unless the table manager takes it.
  virtual bool UseJournal() { return false; }
  // Whether an index of the table holds an entry for Row as the row file
  // stores it. A row the free list names was deleted with its entries, so
  // an entry shows a live row whose status says deleted: an insert there
  // would overwrite it. False where the owner keeps no indexes.
  virtual bool RowIndexed(TZQBRowsetRow* /*Row*/) { return false; }

  // The virtual table manager's change check over all of the table's files:
  // True when another session changed them (their caches are then dropped).
  virtual bool CheckForChanges(bool FoundChanges) = 0;

  // Large objects and computed columns of rows (the row file's values).
  virtual void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber,
                              TZQBMemoryStream* BlobStream, bool Decompress) = 0;
  virtual void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber,
                               TZQBMemoryStream* BlobStream, int32_t BlobCompression,
                               int32_t& CompressedSize) = 0;
  virtual void EvaluateExpr(TZQBRowValues* RowValues, TZQBExprToken* ExprTokens,
                            TZQBValue* ResultValue) = 0;

  // Error 100 "There is an error in the metadata for the %s %s (%s)".
  [[noreturn]] virtual void RaiseMetadataError(const std::u16string& Detail);
  // Error 100 with the detail "A write operation did not complete and a
  // repair is required".
  [[noreturn]] virtual void RaiseWriteNotCompletedError();
  // Error 1007 "The row has been deleted since last cached for the %s %s".
  [[noreturn]] virtual void RaiseRowDeletedError();
  // The database manager's errors 1300 "Error backing up the %s %s (%s)" and
  // 1301 "Error restoring the %s %s (%s)" (database type name and name).
  [[noreturn]] virtual void RaiseBackupError(const std::u16string& Message);
  [[noreturn]] virtual void RaiseRestoreError(const std::u16string& Message);
};

// ---- Write behaviour ----------------------------------------------------------------
// The file layer's write behaviours (zqbblockcache.h), as table files use them:
//   wbNormal    shared access: flushed at the end of each operation, header
//               checked for other writers first
//   wbWhenFull  exclusively locked: dirty buffers stay until the cache needs
//               room or the file closes
//   wbNever     inside a transaction: nothing is written until Commit
using TZQBWriteBehavior = TZQBFileWriteBehavior;

// ---- Buffer -------------------------------------------------------------------------
class TZQBTableFileBuffer : public TZQBBaseObject {
 public:
  explicit TZQBTableFileBuffer(TZQBTableFileManager* Owner);
  // The buffer's BufferStreamSize bytes at Bytes, not owned: the kind keeps
  // them as long as the buffer (beside the buffer object in one room), and
  // the stream never resizes (a kind whose buffer stays at its stored size).
  TZQBTableFileBuffer(TZQBTableFileManager* Owner, uint8_t* Bytes);
  // The buffer's memory allocated once with room for Capacity bytes (a kind
  // whose buffer grows past its stored size). Without ZeroFilled the bytes
  // of its stored size are not zeroed (the room past them is): only for a
  // buffer whose stored bytes are all copied in before anything reads or
  // writes them (a private copy, a buffer a read from the file fills).
  TZQBTableFileBuffer(TZQBTableFileManager* Owner, int32_t Capacity, bool ZeroFilled = true);
  ~TZQBTableFileBuffer() override;
  TZQBTableFileBuffer(const TZQBTableFileBuffer&) = delete;
  TZQBTableFileBuffer& operator=(const TZQBTableFileBuffer&) = delete;

  TZQBTableFileManager* TableFileManager() const { return FTableFileManager; }
  TZQBMemoryStream* BufferStream() const { return FBufferStream; }
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  int32_t UseCount() const { return FUseCount; }
  bool WriteFlag() const { return FWriteFlag; }
  void SetWriteFlag(bool Value) { FWriteFlag = Value; }
  bool ReadFlag() const { return FReadFlag; }
  void SetReadFlag(bool Value) { FReadFlag = Value; }
  bool LoadFlag() const { return FLoadFlag; }
  int32_t Number() const { return FNumber; }
  void SetNumber(int32_t Value) { FNumber = Value; }
  int32_t NextNumber() const { return FNextNumber; }
  // Marks the buffer modified when the value changes.
  void SetNextNumber(int32_t Value);
  TZQBTableFileBuffer* NextBuffer() const { return FNextBuffer; }
  TZQBTableFileBuffer* PrevBuffer() const { return FPrevBuffer; }
  int32_t HeaderSize() { return GetHeaderSize(); }

  // ---- Virtual operations -----------------------------------------------------
  virtual int32_t GetHeaderSize();  // 4
  // BufferSize bytes from Stream's position into the start of the buffer.
  virtual void ReadBytes(TZQBMemoryStream& Stream);
  // The first BufferSize bytes of the buffer appended to Stream.
  virtual void WriteBytes(TZQBMemoryStream& Stream);
  // Modified, Number, NextNumber and all bytes.
  virtual void Assign(TZQBTableFileBuffer* FromBuffer);
  // How many leading bytes of FromBuffer's stream Assign copies (all that
  // both streams hold, unless a kind copies fewer).
  virtual int32_t AssignedByteCount(TZQBTableFileBuffer* FromBuffer);
  // As Assign, but of the bytes only those from Offset on that Assign
  // copies: the kind's fields and the part of a buffer a change from Offset
  // on can reach (a statement savepoint's image of an index page changed
  // only there). A kind without its own form copies all of it.
  virtual void AssignFrom(TZQBTableFileBuffer* FromBuffer, int32_t Offset);
  // Number and NextNumber equal.
  virtual bool Compare(TZQBTableFileBuffer* BufferToCompare);
  // A buffer in use, modified or with ReadFlag skips BufferSize bytes of
  // Stream (ReadFlag is cleared); otherwise ReadBytes and LoadFlag := false.
  virtual void Read(TZQBMemoryStream& Stream);
  // Save into the first bytes, then WriteBytes; WriteFlag := false.
  virtual void Write(TZQBMemoryStream& Stream);
  // Write's first step alone: the buffer's stream then holds its image.
  void SaveInPlace();
  // The header fields at Stream's position; Modified := false.
  virtual void Save(TZQBMemoryStream& Stream);
  virtual void Load(TZQBMemoryStream& Stream);
  // NextNumber 0, ReadFlag false, LoadFlag true, Modified false (bytes kept).
  virtual void Initialize();

  // Load from the buffer stream when LoadFlag is false.
  void CheckLoad();
  void IncUseCount() { ++FUseCount; }
  void DecUseCount() {
    if (FUseCount > 0) --FUseCount;
  }

 protected:
  friend class TZQBTableFileManager;

  TZQBTableFileManager* FTableFileManager;
  // The buffer's bytes. The stream lives inside the buffer, so that a
  // buffer taken from the cache brings its stream's fields along instead of
  // costing another wait for memory.
  TZQBMemoryStream FStream;
  TZQBMemoryStream* const FBufferStream = &FStream;
  bool FModified = false;
  int32_t FUseCount = 0;
  bool FWriteFlag = false;
  bool FReadFlag = false;
  bool FLoadFlag = true;
  // Retrieved since the last sweep for a buffer to eject passed it (see
  // TZQBTableFileManager's cache).
  bool FReferenced = false;
  int32_t FNumber = 0;
  int32_t FNextNumber = 0;
  // The statement savepoint that last saw the buffer (see the manager's
  // statement savepoints); 0 none. Within that level the buffer's bytes
  // below FSavepointFrom are still those the level began with (0: its
  // record covers the whole buffer). (The fields are ordered so that the
  // object has no gaps: a transaction keeps one per new row.)
  int32_t FSavepointFrom = 0;
  uint64_t FSavepointMark = 0;
  TZQBTableFileBuffer* FNextBuffer = nullptr;
  TZQBTableFileBuffer* FPrevBuffer = nullptr;
};
using TZQBTableFileBuffers = std::vector<TZQBTableFileBuffer*>;

// Number -> cached buffer, owning the buffers. The buffers lie in leaves of
// kLeafSize consecutive numbers (a leaf holds a pointer for each, 0 where no
// buffer is mapped, and is freed with its last buffer); the leaves are found
// by their first number in a small table, open addressing with linear
// probing over a power of two kept at most half full. Rows appended or read
// in order fill one leaf after another: a leaf of 16 numbers takes 136 bytes
// where a table of number and buffer slots at most half full took 512 and
// touched as much again for each growth (a transaction's 100,000 new rows
// wrote 8 MiB of table before, about 1.4 MiB now), and the leaf last used is
// kept, so that the next number of a run is mapped without a search. A buffer
// alone in its leaf costs the leaf (the buffers themselves are larger). The
// slots of a run of the leaf table stay ordered by how far each lies from its
// home (an entry moves on for one that lies further from its own): a search
// ends at the first slot nearer its home than the search has come, and a
// removal shifts the slots behind it back only up to the first one at its
// home (no tombstones).
class TZQBTableFileBufferMap {
 public:
  TZQBTableFileBufferMap() = default;
  ~TZQBTableFileBufferMap();
  TZQBTableFileBufferMap(const TZQBTableFileBufferMap&) = delete;
  TZQBTableFileBufferMap& operator=(const TZQBTableFileBufferMap&) = delete;

  size_t size() const { return FCount; }
  TZQBTableFileBuffer* Find(int32_t Number) const {
    const TLeaf* leaf = FindLeaf(LeafKey(Number));
    return leaf == nullptr ? nullptr : leaf->Slots[LeafIndex(Number)];
  }
  // Maps Buffer under Number (not mapped yet) and takes it over.
  void Add(int32_t Number, std::unique_ptr<TZQBTableFileBuffer> Buffer);
  // The buffer mapped under Number, if any; otherwise maps Buffer under it,
  // takes it over and returns nullptr (one search either way).
  TZQBTableFileBuffer* FindOrAdd(int32_t Number, TZQBTableFileBuffer* Buffer);
  // Maps the buffer of OldNumber under NewNumber; false (nothing changed)
  // when OldNumber is not mapped or NewNumber is.
  bool Rekey(int32_t OldNumber, int32_t NewNumber);
  // Unmaps and destroys the buffer of Number, if any.
  void Erase(int32_t Number);
  // Unmaps the buffer of Number and hands it over (nullptr when none).
  std::unique_ptr<TZQBTableFileBuffer> Take(int32_t Number);
  // Unmaps and destroys every buffer.
  void Clear();

 private:
  static constexpr int32_t kLeafBits = 4;
  static constexpr uint32_t kLeafSize = 1u << kLeafBits;
  struct TLeaf {
    uint32_t Count = 0;  // buffers mapped in the leaf
    TZQBTableFileBuffer* Slots[kLeafSize] = {};
  };
  struct TSlot {
    TLeaf* Leaf = nullptr;  // nullptr: the slot is free
    uint32_t Key = 0;       // the leaf's numbers shifted right by kLeafBits
    // Home(Key), kept in the room the slot has anyway: the distance from
    // its home without hashing the key again.
    uint32_t Home = 0;
  };
  static constexpr size_t kAbsent = ~size_t(0);
  static uint32_t LeafKey(int32_t Number) { return uint32_t(Number) >> kLeafBits; }
  static uint32_t LeafIndex(int32_t Number) { return uint32_t(Number) & (kLeafSize - 1); }
  // Fibonacci hashing: neighbouring leaves spread over the table.
  size_t Home(uint32_t Key) const {
    return size_t((uint64_t(Key) * 0x9E3779B97F4A7C15ull) >> FShift);
  }
  // The slot of the leaf of Key, kAbsent when there is none.
  size_t Locate(uint32_t Key) const {
    if (FSlots.empty()) return kAbsent;
    size_t i = Home(Key);
    for (size_t distance = 0;; i = (i + 1) & FMask, ++distance) {
      const TSlot& slot = FSlots[i];
      if (slot.Leaf == nullptr) return kAbsent;
      if (slot.Key == Key) return i;
      // Key would lie before a slot nearer its own home.
      if (((i - slot.Home) & FMask) < distance) return kAbsent;
    }
  }
  TLeaf* FindLeaf(uint32_t Key) const {
    if (FLastLeaf != nullptr && FLastKey == Key) return FLastLeaf;
    const size_t i = Locate(Key);
    return i == kAbsent ? nullptr : FSlots[i].Leaf;
  }
  // The leaf of Key, made (empty) when there is none; it becomes the last one.
  TLeaf* TakeLeaf(uint32_t Key);
  // Maps Buffer under Number, which is free; the leaf, if known, is Number's.
  void Map(int32_t Number, TZQBTableFileBuffer* Buffer, TLeaf* Leaf);
  // Unmaps slot Index of Leaf (Key's), freeing the leaf when it empties.
  TZQBTableFileBuffer* Unmap(uint32_t Key, TLeaf* Leaf, uint32_t Index);
  // Maps Leaf under Key (not mapped, room left).
  void Put(uint32_t Key, TLeaf* Leaf);
  void Grow();

  std::vector<TSlot> FSlots;
  size_t FMask = 0;
  int32_t FShift = 64;  // 64 less the bits of a slot's index
  size_t FLeafCount = 0;
  size_t FCount = 0;
  // The leaf the last change used (nullptr: none): Find reads it, only the
  // changes set it.
  TLeaf* FLastLeaf = nullptr;
  uint32_t FLastKey = 0;
};

// ---- Manager ------------------------------------------------------------------------
// States of the file and its Writing flag (see README, Writing flag):
//
//   closed --CreateAndOpen / Open--> open, clean (Writing 0 on disk)
//   open, clean --FlushFile step 2--> Writing 1 on disk, buffers being written
//   Writing 1 --FlushFile step 4--> open, clean, UpdateCounter + 1
//   Writing 1 --crash or failed write--> interrupted: every header read
//                                        raises 100 until a repair
class TZQBTableFileManager : public TZQBBaseObject {
  friend class TZQBStoredEndChecksOff;

 public:
  explicit TZQBTableFileManager(TZQBTableFileOwner* Owner);
  // Close (failures swallowed), then ClearCache(False).
  ~TZQBTableFileManager() override;
  TZQBTableFileManager(const TZQBTableFileManager&) = delete;
  TZQBTableFileManager& operator=(const TZQBTableFileManager&) = delete;

  // ---- Properties ---------------------------------------------------------------
  TZQBTableFileOwner* TableManager() const { return FTableManager; }
  TZQBFileStream* FileStream() const { return FFileStream.get(); }
  const std::u16string& FileName() const { return FFileName; }
  void SetFileName(const std::u16string& Value) { FFileName = Value; }
  const std::u16string& FileExtension() const { return FFileExtension; }
  // Only while no file is open: FileName's extension is replaced.
  void SetFileExtension(const std::u16string& Value);
  bool FileExists();
  std::u16string Path() { return GetPath(); }
  std::u16string FullFileName() { return GetPath() + FFileName; }
  std::u16string FullBackupCopyFileName();
  // The table checksum in the header of the file at Path, read without
  // opening the file for use (the header stream is reused, so only while no
  // file is open). False when there is no such file or its header is short.
  bool ReadHeaderCheckSum(const std::u16string& Path, uint32_t& CheckSum);
  TZQBMemoryStream* HeaderStream() const { return FHeaderStream.get(); }
  int32_t AvailableHeaderSize() { return GetAvailableHeaderSize(); }
  int32_t ActualHeaderSize() { return GetActualHeaderSize(); }
  uint32_t CheckSum() const { return FCheckSum; }
  const TZQBDigest& SignatureDigest() const { return *FSignatureDigest; }
  int32_t CharacterSet() const { return FCharacterSet; }
  bool Encrypted() const { return FEncrypted; }
  const TZQBDigest& PasswordDigest() const { return *FPasswordDigest; }
  // 0 also for a damaged NextNumber below 1 (no buffers).
  int32_t LastNumber() const { return std::max(FNextNumber, 1) - 1; }
  int32_t NextNumber() const { return FNextNumber; }
  int32_t NextFreeNumber() const { return FNextFreeNumber; }
  int32_t UpdateCounter() const { return FUpdateCounter; }
  bool Writing() const { return FWriting; }
  int32_t BufferSize() { return GetBufferSize(); }
  int32_t BufferStreamSize() { return GetBufferStreamSize(); }
  int32_t BufferCount() const { return FBufferCount; }
  int32_t MaxBufferCount() const { return FMaxBufferCount; }
  int32_t MaxReadAheadBufferCount() const { return FMaxReadAheadBufferCount; }
  // The changed buffers waiting to be written: those queued in memory and
  // those moved to the spill file.
  int32_t WriteBufferCount() const { return FWriteBufferCount + FSpilledCount; }
  int32_t MaxWriteBufferCount() const { return FMaxWriteBufferCount; }
  int64_t Hits() const { return FHits; }
  int64_t Misses() const { return FMisses; }
  int64_t Reads() const { return FReads; }
  int64_t BytesRead() const { return FBytesRead; }
  int64_t Writes() const { return FWrites; }
  int64_t BytesWritten() const { return FBytesWritten; }
  TZQBWriteBehavior WriteBehavior() const { return FWriteBehavior; }
  void SetWriteBehavior(TZQBWriteBehavior Value) { FWriteBehavior = Value; }
  std::u16string BufferName() { return GetBufferName(); }
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  bool Emptied() const { return FEmptied; }

  // ---- Virtual operations ---------------------------------------------------------
  virtual std::u16string GetDefaultFileExtension() = 0;
  // 407 when NextNumber x BufferSize + AvailableHeaderSize exceeds the file
  // manager's MaximumFileSize.
  virtual void CheckMaxFileSize();
  void CheckPlainFileName();
  void CheckAppendPoint();
  // The file's size for CheckStoredEnd, taken before a change check; -1 where
  // no check applies (no file, emptied, a temporary table).
  int64_t StoredEndSize();
  // 601 "Invalid total ... count" when the file held a whole buffer at
  // NextNumber when StoredSize was taken (not within a
  // TZQBStoredEndChecksOff scope).
  void CheckStoredEnd(int64_t StoredSize);
  virtual int32_t GetAvailableHeaderSize() = 0;
  virtual int32_t GetActualHeaderSize();  // 54
  virtual void ReadFileHeader(bool Validate);
  // The header's bytes from disk into the header stream, deciphered, without
  // loading them into the fields.
  void ReadHeaderBytes();
  // One read of the header bytes, without the journal's checks.
  void ReadHeaderBytesOnce(int32_t Size);
  // Whether WriteBuffers wrote anything.
  virtual bool FlushFile(bool Flush);
  // ReadFileHeader(False), then ClearCache(True).
  virtual void AbortWrite();
  virtual void InitializeHeader();
  virtual void LoadHeader();
  virtual void ValidateHeader();
  virtual void SaveHeader(bool IncUpdateCounter);
  // While SaveHeader writes the header that ends a flush whose first header
  // (Writing set) it saved already: a field that stamps the write keeps
  // what that first header gave it.
  bool SavingClosingHeader() const { return FSavingClosingHeader; }
  // While InitializeHeader runs just before the file's header is read into
  // the fields (Open): a field that the read overwrites in any case (a
  // stamp taken from the clock) need not be computed.
  bool HeaderReadFollows() const { return FHeaderReadFollows; }
  // A statement savepoint's copy of the kind's own header fields (those its
  // SaveHeader writes after the common ones), as plain values, and their
  // return at the level's rollback: the fields as LoadHeader would read them
  // from the header SaveHeader wrote when the level began (a field the copy
  // lacks, the header having grown since, reads 0). A kind that writes
  // fields of its own overrides both. Fields becomes the copy, sized to it:
  // a level's earlier copy of the same size is written over in place.
  virtual void CopyHeaderFields(std::vector<int32_t>& Fields);
  virtual void RestoreHeaderFields(const std::vector<int32_t>& Fields);
  virtual void AssignHeader(TZQBTableFileManager* Source);
  // When Modified or buffers are queued: UpdateCounter + 1 (wrapping).
  virtual void IncUpdateCounter();
  virtual void IncNextNumber();
  virtual bool WriteBuffers();
  virtual std::u16string GetBufferName() = 0;
  virtual std::unique_ptr<TZQBTableFileBuffer> CreateBuffer() = 0;
  // A buffer whose BufferSize bytes a read from the file or the spill file
  // replaces at once (as it replaces those of a reused buffer): a kind may
  // leave its memory as the allocator gives it. Never written before that.
  virtual std::unique_ptr<TZQBTableFileBuffer> CreateBufferToRead() { return CreateBuffer(); }
  // A buffer the cache trims away (unmapped, unlinked, not modified, not in
  // use): destroyed, unless the kind keeps it to make a new buffer of it.
  virtual void DiscardBuffer(std::unique_ptr<TZQBTableFileBuffer> Buffer);
  // Error 601 "The %s %s is corrupt (%s)".
  [[noreturn]] virtual void RaiseCorruptError(const std::u16string& Detail);
  virtual int32_t CalculateMaxBufferCount() = 0;
  virtual int32_t CalculateMaxReadAheadBufferCount() = 0;
  virtual int32_t GetBufferSize() = 0;
  virtual int32_t GetBufferStreamSize() = 0;
  virtual void CreateAndOpen();
  virtual void Open();
  virtual void Reopen();
  virtual bool CheckForChanges();
  // A file closed with a clean cache under a journal keeps the cached
  // buffers for its next open, which keeps them only while nothing can have
  // changed the file since (KeptCacheHolds); otherwise the cache goes.
  virtual void Close();
  virtual void StartWriting();
  // The file defers its writes until the commit: a file that writes when
  // its cache is full flushes first, one that writes at once checks its
  // header for changes first, unless HeaderCurrent (the caller knows that
  // nobody wrote the file since this manager last read or wrote its header).
  virtual void StartTransaction(bool HeaderCurrent = false);
  virtual void Commit(bool FlushAfterCommit, bool AdjustBuffersAfterCommit);
  virtual void Rollback();
  virtual void Rename(const std::u16string& NewName);
  virtual void CreateBackupCopy(bool UseRename);
  virtual void RestoreBackupCopy(bool UseRename);
  virtual void DropBackupCopy();
  virtual void Drop();
  virtual void Empty();

  // ---- Direct writes (bulk builds; see README, Index builds) ------------------------
  // A structure written whole past the cache, as an index build writes its
  // tree. BeginDirectWrites writes what is queued, checkpoints the journal
  // (no record may name a buffer written past it, or a replay would put an
  // older image back) and puts the Writing flag on disk. WriteDirectBuffers writes buffers built outside the cache at their
  // numbers (runs of consecutive numbers of about 1 MB, enciphered when the
  // table is); a cached copy of one is dropped (it must be clean and not in
  // use). EndDirectWrites flushes the buffers (Durable) and commits the header
  // (Writing cleared, the update counter raised once). A process killed in
  // between leaves the Writing flag on disk: the file is torn until it is put
  // back from its backup copy or repaired.
  // ReadDirectBuffers reads Count buffers from Number on straight from the
  // file, deciphered, past the cache (a build's pass over every row): the
  // bytes stay good until the next read. A file shorter than the header
  // says raises the read error. The caller makes sure the cache holds
  // nothing newer than the file (nothing queued).
  const uint8_t* ReadDirectBuffers(int32_t Number, int32_t Count);
  void BeginDirectWrites();
  void WriteDirectBuffers(TZQBTableFileBuffer* const* Buffers, int32_t Count);
  void EndDirectWrites(bool Durable);

  // ---- Backup, restore and verification (zqbtablefilebackup.cpp) ------------------
  // Backup form of one file, at the target's position (integers LE):
  //   Int32 L, then L bytes: the next up to 65536 bytes of the file, raw or as
  //   one zlib stream (BackupCompression >= 1); ... ; Int32 0 ends the file.
  // False when the progress asked to stop (the end marker is still written).
  virtual bool Backup(TZQBFileStream& TargetFileStream, int64_t TotalBackupSize,
                      int64_t& CurrentSize, int32_t BackupCompression, bool WriteEmpty);
  virtual bool Restore(TZQBFileStream& SourceFileStream, int64_t TotalBackupSize,
                       int64_t& CurrentSize, int32_t BackupCompression);
  // VerifyFile, then (when it answered True) VerifyBuffers; False = cancelled.
  virtual bool Verify(bool& FoundErrors, bool RepairErrors);
  virtual bool VerifyFile(bool& FoundErrors, bool RepairErrors);
  // The kinds' structure checks; the base finds nothing.
  virtual bool VerifyBuffers(bool& FoundErrors, bool RepairErrors);
  // Logs one finding through the session's LogMessage. ObjTypeName empty:
  // the finding concerns the file itself.
  virtual void ReportVerifyError(const std::u16string& Message, const std::u16string& ObjTypeName,
                                 const std::u16string& ObjName, bool Repaired);
  [[noreturn]] virtual void RaiseBackupReadError();
  [[noreturn]] virtual void RaiseBackupWriteError();
  [[noreturn]] virtual void RaiseBackupError(const std::u16string& Detail);
  [[noreturn]] virtual void RaiseRestoreReadError();
  [[noreturn]] virtual void RaiseRestoreWriteError();
  [[noreturn]] virtual void RaiseRestoreError(const std::u16string& Detail);

  // ---- Non-virtual operations -------------------------------------------------------
  // The file set of one table before its missing files are created (see
  // README, Missing files). Files lists the table's present kinds (nullptr
  // entries are skipped). True when none of the files exists (a new table),
  // False when all exist. When some exist and others are missing, raises 100
  // naming the first missing file, unless that file is in MayBeNew (the
  // change log that publishing adds to an existing table, a file that a
  // repair recreates).
  static bool CheckTableFiles(const std::vector<TZQBTableFileManager*>& Files,
                              const std::vector<TZQBTableFileManager*>& MayBeNew = {});
  // One commit over Files (see README, Journal): through the journal for the
  // files that take it, as one all-or-nothing write; the others are flushed
  // one by one. Durable: FlushFile(True).
  static void FlushTableFiles(const std::vector<TZQBTableFileManager*>& Files, bool Durable);
  // CheckTableFiles, then CreateAndOpen of each file in order: a missing file
  // of an existing table is never recreated empty.
  static void CreateAndOpenTableFiles(const std::vector<TZQBTableFileManager*>& Files,
                                      const std::vector<TZQBTableFileManager*>& MayBeNew = {});
  // The folder of the file: while the file is open, the one it was opened
  // in (its table's names and settings are not asked again); otherwise
  // made from them (ComputePath).
  std::u16string GetPath();
  std::u16string ComputePath();
  // The free-list head, or NextNumber when the list is empty.
  int32_t GetNextFreeNumber() const { return FNextFreeNumber == 0 ? FNextNumber : FNextFreeNumber; }
  void SetNextFreeNumber(int32_t Value);
  int32_t GetLastNumber() const { return LastNumber(); }
  // The highest buffer number that can hold data: LastNumber, bounded by the
  // whole buffers stored in the file and the appended ones cached behind them.
  // Readers and checks size their work by it, so a damaged NextNumber in the
  // header cannot make them allocate or walk beyond the file.
  int32_t GetReachableLastNumber();
  void ResetWriteBehavior();
  // Direction 0 none, 1 forward, 2 backward. Returns the buffer with its use
  // count raised, or nullptr with FoundChanges when another session changed
  // the file. Every buffer returned goes back through ReleaseBuffer.
  TZQBTableFileBuffer* RetrieveBuffer(int32_t Number, bool ReadAhead, int32_t Direction,
                                      int32_t ReadAheadCount, bool& FoundChanges);
  void ReleaseBuffer(TZQBTableFileBuffer* Buffer);
  // A forward read of up to Count buffers from Number into Run past the
  // cache, for walks that visit every buffer once: the checks, the change
  // check and the decryption of RetrieveBuffer's read ahead, but no buffer
  // is placed in (or ejected from) the cache. Answers the whole buffers
  // read (a short read only where the file's end is deferred, as in
  // RetrieveBuffer), or 0 with FoundChanges when another session changed
  // the file (its cache is dropped then). Run stays the caller's: a walk
  // nested in another keeps its own.
  int32_t ReadRunPastCache(int32_t Number, int32_t Count, TZQBMemoryStream* Run,
                           bool& FoundChanges);
  // Whether the cache may hold bytes the file does not: queued buffers,
  // changed header fields. A walk past the cache then takes each cached
  // buffer over the file's bytes.
  bool HoldsUnwrittenChanges() const {
    return FWriteBufferCount > 0 || FSpilledCount > 0 || FModified || FEmptied;
  }
  void TrimCache(bool ToWriteMaximum);
  void ClearCache(bool QueuedOnly);
  // A closed file's cache kept for its next open (see Close): dropped here
  // before anything works on the file while it is closed (a rename, drop,
  // restore or a new file in its place).
  void DropKeptCache();
  // After a header load that found the update counter moved from From to
  // To: drops only the cached buffers the journal's commits of this
  // process between the two wrote (see TZQBJournal::CommittedRanges). False,
  // with the cache perhaps partly dropped, where that cannot be told; the
  // caller then drops it all. HeaderSize and BufferSize are the layout the
  // cache was read with.
  bool DropCommittedBuffers(int32_t From, int32_t To, int64_t HeaderSize, int32_t BufferSize);
  void ClearStatistics();
  // The AsString text of each value joined by ",".
  static std::u16string ValuesToCommaText(TZQBValues* Values);
  // The cached buffer of Number, or nullptr (no LRU move, no statistics).
  TZQBTableFileBuffer* FindCachedBuffer(int32_t Number) const;
  // A buffer FindCachedBuffer answered, met again as a retrieval meets it in
  // the cache (marked referenced, counted as a hit, loaded, recorded for the
  // top savepoint unless SavepointReads), without taking it into use.
  void RevisitCachedBuffer(TZQBTableFileBuffer* Buffer);
  // Debug check of the cache's invariants (LRU list, map and counts agree).
  bool CheckInvariants() const;

  // ---- Journal (zqbjournal.h; see README, Journal) ------------------------------------
  // The database's journal, or nullptr for a file that takes none
  // (temporary tables, memory files). Attached when the file is opened.
  TZQBJournal* Journal() const { return FJournal.get(); }
  const std::shared_ptr<TZQBJournal>& SharedJournal() const { return FJournal; }
  // The first part of a journal commit: runs the flush's steps with every
  // write captured in Plan instead of reaching the file. False (Plan empty)
  // when there is nothing to write. The file's state then is as after the
  // flush, until Apply or Undo.
  bool PrepareJournalWrite(TZQBJournalFilePlan& Plan, bool Flush);
  // Writes Plan's writes From .. To - 1 in place (the flush's write errors).
  void ApplyJournalWrite(const TZQBJournalFilePlan& Plan, size_t From = 0,
                         size_t To = SIZE_MAX);
  // Back to the state before PrepareJournalWrite: buffers queued and
  // modified, header fields and counters as they were.
  void UndoJournalWrite();

  // ---- Spill of deferred buffers (see README, Spill file) ------------------------------
  // While the writes are deferred (wbNever) and the file takes the journal,
  // the changed buffers past the engine's DeferredWriteLimit move from the
  // cache to a spill file of this file manager; a retrieval takes a spilled
  // buffer back (changed and queued again), and the commit's flush writes
  // them from the spill file through the journal.
  int32_t SpilledBufferCount() const { return FSpilledCount; }
  // Buffer Number is in the spill file (and so not in the cache).
  bool Spilled(int32_t Number) const;
  // Writes the write stream's first Length bytes at Offset and empties the
  // stream; a short write is the file's corruption error.
  void WriteRunAt(int64_t Offset, int32_t Length);
  // Count bytes of the spill file from At into Into (a commit's images).
  void ReadSpill(int64_t At, uint8_t* Into, int32_t Count);
  // Count bytes of the image of Write's run of buffers (RunOf this file)
  // from its byte From into Into: each buffer's bytes, zeros past a shorter
  // buffer's end.
  void GatherRun(const TZQBJournalWrite& Write, size_t From, uint8_t* Into, size_t Count);
  // Forgets every spilled buffer: written by a commit, or dropped with the
  // cache. The spill file stays open, empty, for the next transaction.
  void DropSpill();
  // The name of this file's spill file: the file's name, the process and
  // the spill extension.
  std::u16string SpillFileName();
  // What a buffer's bytes do not say of it but its loading needs (an index
  // page's index), kept with a spilled buffer: BufferShape answers it, and
  // SetBufferShape makes it the file's current one for the buffer's load
  // and answers the one before. A kind of one shape keeps the defaults.
  virtual int32_t BufferShape(TZQBTableFileBuffer* /*Buffer*/) { return 0; }
  virtual int32_t SetBufferShape(int32_t /*Shape*/) { return 0; }

  // ---- Statement savepoints (see README, Statement savepoints) ---------------------
  // Inside a transaction (wbNever) a statement that fails leaves the file as
  // it was before the statement. BeginSavepoint takes a level: the header
  // fields now, and from then on the first retrieval of each buffer records
  // it (a copy when it holds changes not written yet, else only its number:
  // the disk holds its image). ReleaseSavepoint ends the level Id: its
  // records go to the level ParentId below it (those the parent has already
  // win), or the level becomes ParentId when the file has none of that
  // level, or it is dropped (ParentId 0). RollbackSavepoint puts the header
  // and every recorded buffer back, drops the buffers first changed or
  // appended within the level, and ends it; the update counter moves on.
  // Levels other than the top one's Id are left alone.
  void BeginSavepoint(uint64_t Id);
  void ReleaseSavepoint(uint64_t Id, uint64_t ParentId);
  void RollbackSavepoint(uint64_t Id);
  void DropSavepoints();
  bool InSavepoint(uint64_t Id) const {
    return FSavepointDepth > 0 && TopSavepoint().Id == Id;
  }
  int32_t SavepointDepth() const { return FSavepointDepth; }
  // While set, RetrieveBuffer hands out buffers that are only read: the
  // top savepoint records none of them. A buffer taken so is recorded with
  // EnsureSavepointRecord before its first change.
  bool SavepointReads() const { return FSavepointReads; }
  void SetSavepointReads(bool Value) { FSavepointReads = Value; }
  // Before a change of Buffer that leaves its bytes below FromOffset as they
  // are: the top level records what the change takes. A buffer with changes
  // not written yet is recorded as its fields and its bytes from FromOffset
  // on (an index entry inserted or deleted: the entries from it to the
  // page's end), not as a copy of the page; a later change further down
  // adds the bytes between.
  void EnsureSavepointRecord(TZQBTableFileBuffer* Buffer, int32_t FromOffset = 0) {
    if (FSavepointDepth > 0 &&
        (Buffer->FSavepointMark != TopSavepoint().Id || FromOffset < Buffer->FSavepointFrom))
      RecordForSavepoint(Buffer, FromOffset);
  }

 protected:
  // The buffer's state for the top savepoint from FromOffset on, when its
  // record does not reach that far down yet.
  void RecordForSavepoint(TZQBTableFileBuffer* Buffer, int32_t FromOffset = 0);
  // A buffer of this file outside the cache with Buffer's fields and bytes
  // (those from FromOffset on).
  std::unique_ptr<TZQBTableFileBuffer> CopyBuffer(TZQBTableFileBuffer* Buffer,
                                                  int32_t FromOffset = 0);
  // A buffer's state before a savepoint level: Buffer nullptr, as on disk;
  // else its fields and its bytes from From on (those below From are still
  // the level's first).
  struct TSavepointImage {
    std::unique_ptr<TZQBTableFileBuffer> Buffer;
    int32_t From = 0;
  };
  // Buffer number -> its state before a level. A level mostly records a
  // buffer or two (a statement of one row): the entries are a vector
  // searched in order, with an index beside it once it holds more than a
  // few. Erasing moves the last entry into the gap; the order of a walk is
  // none in particular.
  class TSavepointImages {
   public:
    using TEntry = std::pair<int32_t, TSavepointImage>;
    using iterator = std::vector<TEntry>::iterator;
    iterator begin() { return FEntries.begin(); }
    iterator end() { return FEntries.end(); }
    bool empty() const { return FEntries.empty(); }
    size_t size() const { return FEntries.size(); }
    iterator find(int32_t Number);
    // As the map's: the entry of Number, added from Image when new.
    std::pair<iterator, bool> try_emplace(int32_t Number, TSavepointImage&& Image);
    // The entry of Number added from Image: Number has none (find said so).
    iterator add(int32_t Number, TSavepointImage&& Image);
    void erase(iterator At);
    // No entry left; storage a large statement grew is given back.
    void clear();

   private:
    std::vector<TEntry> FEntries;
    std::unordered_map<int32_t, size_t> FIndex;  // number -> entry, once past the few
  };
  // The bytes of Source from FromOffset up to Image.From join Image, which
  // then holds the bytes from FromOffset on.
  static void ExtendImage(TSavepointImage& Image, TZQBTableFileBuffer* Source, int32_t FromOffset);
  // Target := Source: the kind's fields and every byte both streams hold.
  static void AssignWholeBuffer(TZQBTableFileBuffer* Target, TZQBTableFileBuffer* Source);
  // Erases a cached buffer not in use (queued or in the LRU list).
  void DropCachedBuffer(TZQBTableFileBuffer* Buffer);
  void InitializeBufferCounts();
  // Header stream sized to ActualHeaderSize, rewound, SaveHeader.
  void WriteHeaderStream(bool IncUpdateCounter);
  // Enciphers the header stream when the table is encrypted and writes it at 0.
  void WriteHeaderToDisk();
  // ToRead: the buffer is read into at once (CreateBufferToRead). Mapped,
  // when given, tells whether the buffer is mapped under Number already (a
  // buffer of the cache taken again); otherwise AddToMap maps it.
  TZQBTableFileBuffer* AllocateBuffer(int32_t Number, bool ToRead = false,
                                      bool* Mapped = nullptr);
  // For a read, a buffer TrimCache kept, made ready as an ejected one is
  // (see FKeptBuffers); nullptr when none of the current size is left.
  // Asked only with FKeptBuffers not empty (out of AllocateBuffer's line).
  [[gnu::noinline]] std::unique_ptr<TZQBTableFileBuffer> TakeKeptBuffer();
  TZQBTableFileBuffer* ReuseBuffer(int32_t Number);
  // The buffer to eject: from the tail, the first one that is clean and
  // unused and has not been retrieved since the last sweep; one retrieved
  // since is moved to the head with its mark cleared on the way (a second
  // chance). Each buffer of the list is looked at once; queued buffers are
  // not in the list, so a sweep costs what it moves plus the buffers in use.
  TZQBTableFileBuffer* FindEjectableBuffer();
  // Whether Number lies in the run being placed by a read (ReadBuffers): a
  // sweep for a buffer to eject passes its buffers over, so that a run never
  // ejects its own buffers (unmarked, not used yet) before the walk that
  // asked for it reaches them, when the rows the walk passed are marked.
  bool InPlacedRun(int32_t Number) const {
    return FReadBufferStart > 0 && Number >= FReadBufferStart && Number <= FReadBufferEnd;
  }
  TZQBTableFileBuffer* ReadBuffers(int32_t Number, int32_t Count, int32_t Direction);
  // ReadBuffers of the one buffer Number, not cached: read from the file
  // straight into the buffer's own bytes (no run stream, no copy). Answers
  // nullptr when the read brought no whole buffer; a buffer whose bytes are
  // not one buffer's size is left to ReadBuffers (Placed set).
  TZQBTableFileBuffer* ReadBufferInPlace(int32_t Number, bool& Placed);
  // The disk part of a read: Count buffers ending (Direction 2) or starting
  // at Number into Into, sized to them; the short-read check, statistics
  // and decryption. Answers the whole buffers read.
  int32_t ReadRunBytes(int32_t Number, int32_t Count, int32_t Direction, TZQBMemoryStream* Into);
  void AddToMap(TZQBTableFileBuffer* Buffer);
  void LinkAtHead(TZQBTableFileBuffer* Buffer);
  void Unlink(TZQBTableFileBuffer* Buffer);
  void MoveToHead(TZQBTableFileBuffer* Buffer);
  void QueueBuffer(TZQBTableFileBuffer* Buffer);
  void TruncateToHeaderArea();
  int64_t BufferOffset(int32_t Number);
  bool TableIsTemporary();
  bool TableLockHolds(TZQBLockState State);
  // Looks up the journal for this file (after its stream is open).
  void AttachJournal();
  // Before the file is renamed, exchanged, restored or dropped: the journal
  // is checkpointed, so that none of its records names this file any more.
  void CheckpointJournal();
  // Before a header is read from disk: lets the journal finish a dead
  // writer's commit first.
  void CheckJournal();
  // The write path's three ways to the file; captured while a plan is made.
  void PutSize(int64_t Size);
  void PutRun(int64_t Offset, int32_t Count, const uint8_t* Bytes);
  // The unjournaled flush (steps 2-5 of FlushFile).
  bool FlushFileInPlace(bool Flush);
  // Spill: a run of buffers with consecutive numbers written together at At
  // of the spill file; Live marks those still there (a buffer taken back,
  // dropped by a rollback or past a restored end is not).
  struct TSpillRun {
    int32_t First = 0;
    int32_t Count = 0;
    int64_t At = 0;
    std::vector<bool> Live;
    int32_t LiveCount = 0;
    // Each buffer's BufferShape, when any is not 0.
    std::vector<int32_t> Shapes;
  };
  // After a buffer was queued: the queued buffers not in use go to the spill
  // file when the queue holds DeferredWriteLimit bytes or more.
  void SpillIfPastLimit();
  void SpillQueued();
  // The run that holds buffer Number live, or the end.
  std::map<int64_t, TSpillRun>::iterator FindSpillRun(int32_t Number);
  // Erases a run that holds no live buffer any more.
  void EraseSpillRun(std::map<int64_t, TSpillRun>::iterator Run);
  void ForgetSpilled(int32_t Number);
  // Forgets every spilled buffer from Number on.
  void ForgetSpilledFrom(int32_t Number);
  // Buffer Number from the spill file into the cache, changed and queued;
  // nullptr when it is not spilled.
  TZQBTableFileBuffer* LoadSpilled(int32_t Number);
  // The flush's writes of the spilled buffers (captured in the plan, or in
  // place).
  void WriteSpilledBuffers();

  // The spill file, its runs by first number, the live buffers in them and
  // the end of the file's bytes. A spill that fails (a full disk) leaves
  // the buffers in memory and is not tried again until the writes end.
  std::unique_ptr<TZQBFileStream> FSpillStream;
  // Runs by their place in the spill file; their first numbers beside (runs
  // of later spills may begin at, or lie within, the range of an earlier
  // run whose buffers there were taken back: a live buffer is in one run
  // only, and it lies at most FSpillRunMost - 1 after its run's first).
  std::map<int64_t, TSpillRun> FSpillRuns;
  std::multimap<int32_t, int64_t> FSpillStarts;
  int32_t FSpillRunMost = 0;
  int32_t FSpilledCount = 0;
  int64_t FSpillEnd = 0;
  bool FSpillFailed = false;
  // Set at construction.
  TZQBTableFileOwner* FTableManager;
  std::u16string FFileName;
  std::u16string FFileExtension;
  std::unique_ptr<TZQBFileStream> FFileStream;
  // The folder FFileStream was opened in, while FOpenPathStream is it.
  std::u16string FOpenPath;
  const TZQBFileStream* FOpenPathStream = nullptr;
  std::unique_ptr<TZQBMemoryStream> FHeaderStream;
  // Header fields.
  uint32_t FCheckSum = 0;
  std::unique_ptr<TZQBDigest> FSignatureDigest;
  int32_t FCharacterSet = 0;
  bool FEncrypted = false;
  std::unique_ptr<TZQBDigest> FPasswordDigest;
  // The digest the header, read and write streams are keyed with (keying
  // Blowfish is costly, so it is done again only when the digest changes).
  std::unique_ptr<TZQBDigest> FStreamKeyDigest;
  int32_t FNextNumber = 1;
  int32_t FNextFreeNumber = 0;
  // CheckAppendPoint ran since the header was last loaded.
  bool FAppendPointChecked = false;
  // The file's size as this manager last asked or made it by a journaled
  // run, -1 when unknown; dropped when a header is loaded and when the file
  // is cut. A guess only: a run taken for appended past it or for one inside
  // the file is written right either way (its image kept whole, or compared
  // with what the file holds), so no other process's change makes it wrong.
  int64_t FKnownEnd = -1;
  // Open TZQBStoredEndChecksOff scopes: verification reads what the file
  // holds and reports a NextNumber below it as a finding.
  int32_t FStoredEndChecksOff = 0;
  int32_t FUpdateCounter = 0;
  // The update counter the file holds as this manager last read or wrote
  // its header (FUpdateCounter runs ahead of it while changes wait), and
  // the one the header stream was last saved with.
  int32_t FStoredCounter = 0;
  bool FStoredCounterKnown = false;
  int32_t FHeaderStreamCounter = 0;
  bool FWriting = false;
  bool FSavingClosingHeader = false;  // see SavingClosingHeader
  bool FHeaderReadFollows = false;    // see HeaderReadFollows
  // Staging of read and write runs.
  std::unique_ptr<TZQBMemoryStream> FReadStream;
  int32_t FReadBufferStart = 0;
  int32_t FReadBufferEnd = 0;
  std::unique_ptr<TZQBMemoryStream> FWriteStream;
  // The memory of a plain write run in place (no journal, no cipher), kept
  // between flushes up to 64 KiB so that each flush neither
  // allocates nor zeroes it again.
  std::vector<uint8_t> FRunBytes;
  // Cache: LRU list, map and write queue. A buffer enters the list at its
  // head; a retrieval of a cached buffer only marks it (FReferenced), so
  // that a hit touches no neighbour in the list, and the sweep for a buffer
  // to eject moves the marked ones it meets to the head: the list is in
  // order of entry or last sweep, an approximation of least recent use.
  // Every cached buffer is either in the list or queued (WriteFlag, in
  // FBuffersToWrite), never both: QueueBuffer takes a buffer out of the
  // list, WriteBuffers puts each written one back at the head, ClearCache
  // drops queued ones from the queue alone. FBufferCount counts both.
  TZQBTableFileBuffer* FFirstBuffer = nullptr;
  TZQBTableFileBuffer* FLastBuffer = nullptr;
  int32_t FBufferCount = 0;
  int32_t FMaxBufferCount = 0;
  int32_t FMaxReadAheadBufferCount = 0;
  // Number -> buffer; owns the buffers.
  TZQBTableFileBufferMap FBuffers;
  // Clean buffers TrimCache took out of the cache, up to kKeptBufferBytes of
  // them: a read takes one as it would take a buffer ejected from a full
  // cache (Initialize, its number, no savepoint's), where a new one cost
  // its construction and the trim its destruction. A batch whose changes
  // fill the cache makes a buffer for each row it reads, and its end trims
  // them all. What the bound leaves goes to DiscardBuffer (a kind's spares
  // for its new buffers, which are made zeroed); ClearCache frees them.
  static constexpr int64_t kKeptBufferBytes = 2 << 20;
  std::vector<std::unique_ptr<TZQBTableFileBuffer>> FKeptBuffers;
  int32_t FWriteBufferCount = 0;
  int32_t FMaxWriteBufferCount = 0;
  int32_t FWriteBufferCapacity = 0;
  TZQBTableFileBuffers FBuffersToWrite;
  TZQBWriteBehavior FWriteBehavior = wbNormal;
  int64_t FHits = 0;
  int64_t FMisses = 0;
  int64_t FReads = 0;
  int64_t FBytesRead = 0;
  int64_t FWrites = 0;
  int64_t FBytesWritten = 0;
  bool FModified = false;
  bool FEmptied = false;
  // The journal (shared by the database's files) and the plan being made.
  std::shared_ptr<TZQBJournal> FJournal;
  // What a close that kept the clean cache saw: the journal and its mark,
  // the update counter the buffers were read at and the sizes that place
  // them. The next open keeps the buffers only when the journal is the same
  // one, unchanged since the mark, and the file's counter is still Counter.
  struct TKeptCache {
    bool Valid = false;
    std::weak_ptr<TZQBJournal> Journal;
    TZQBJournalMark Mark;
    int32_t Counter = 0;
    int64_t HeaderSize = 0;
    int32_t BufferSize = 0;
  } FKeptCache;
  bool FDestroying = false;
  // At Close, the file still open and flushed: whether the cache is clean
  // (nothing queued, spilled, changed or in use) and the journal's mark
  // could be taken; FKeptCache is set then.
  bool KeepCacheAtClose();
  // At Open, the header just read: whether the kept cache still holds what
  // the file holds.
  bool KeptCacheHolds();
  TZQBJournalFilePlan* FPlan = nullptr;
  bool FSavepointReads = false;
  // What UndoJournalWrite restores.
  struct TJournalUndo {
    int32_t UpdateCounter = 0;
    int32_t StoredCounter = 0;
    bool StoredCounterKnown = false;
    bool Writing = false;
    bool Modified = false;
    bool Emptied = false;
    int64_t Writes = 0;
    int64_t BytesWritten = 0;
    int32_t MaxWriteBufferCount = 0;
    TZQBTableFileBuffers Queue;
  } FJournalUndo;
  // Statement savepoints, innermost last.
  struct TSavepoint {
    uint64_t Id = 0;
    // The header fields when the level began (the next number is NextNumber
    // below; the update counter moves on at a rollback).
    uint32_t CheckSum = 0;
    int32_t CharacterSet = 0;
    int32_t NextFreeNumber = 0;
    bool Encrypted = false;
    bool Writing = false;
    uint8_t SignatureDigest[16] = {};
    uint8_t PasswordDigest[16] = {};
    std::vector<int32_t> KindFields;  // CopyHeaderFields
    bool Modified = false;
    bool Emptied = false;
    // Buffers from here on were appended within the level: never recorded.
    int32_t NextNumber = 1;
    // Buffer number -> its state before the level.
    TSavepointImages Images;
  };
  // The levels stay in place: the first FSavepointDepth are open, those
  // above are ended ones whose storage (field copies, image map) the next
  // levels take again, emptied (a level is never moved to begin or end).
  std::vector<TSavepoint> FSavepoints;
  int32_t FSavepointDepth = 0;
  TSavepoint& TopSavepoint() { return FSavepoints[size_t(FSavepointDepth - 1)]; }
  const TSavepoint& TopSavepoint() const { return FSavepoints[size_t(FSavepointDepth - 1)]; }
  // Ends the top level: its images are dropped (those without a parent to
  // take them go to the spares) and its map is kept only while small.
  void EndTopSavepoint(bool SpareImages);
  // Images of released levels, kept for the next levels' copies (a statement
  // of one row records a buffer or two: their copies need no allocation).
  std::vector<std::unique_ptr<TZQBTableFileBuffer>> FSpareImages;
};

// While it lives, reads of Files do not check that the file holds no
// buffer beyond NextNumber (CheckStoredEnd): verification walks the buffers
// the file holds and reports such a header as its finding instead of ending
// in the error.
class TZQBStoredEndChecksOff {
 public:
  explicit TZQBStoredEndChecksOff(std::vector<TZQBTableFileManager*> Files);
  ~TZQBStoredEndChecksOff();
  TZQBStoredEndChecksOff(const TZQBStoredEndChecksOff&) = delete;
  TZQBStoredEndChecksOff& operator=(const TZQBStoredEndChecksOff&) = delete;

 private:
  std::vector<TZQBTableFileManager*> FFiles;
};
