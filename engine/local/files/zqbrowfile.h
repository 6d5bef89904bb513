// Row file: the rows of one table, one row per buffer of the table file base
// (zqbtablefile.h). TZQBRowsetManager adds the row-file header fields, hands
// out and takes back row buffers (TZQBRowsetRow), keeps deleted rows on the
// free list for reuse (last deleted first) and locks single rows by locking
// one byte beyond the file's end: the byte at the file manager's
// MaximumLockedFileSize + row number (128,000,000,000 + n for shared OS
// files). CheckMaxFileSize keeps the file below that offset, so a lock byte
// never covers data. Used by one session thread (see README, Row file).
//
// Row-file header (behind the 54 common bytes; rounded up to 8):
//
//   offset  width     field        meaning
//   54      4 s       RowCount     live rows
//   58      4 s       LastRowID    highest row ID handed out
//   62      4 s       LastVersion  highest row version handed out
//   66      1         Status       0 in new files; carried over by AssignHeader
//   67      8 s       Updated      local engine time stamp of the header write
//   75      4 x cols  LastValues   per column: last identity value, or the
//                                  column's seed value
//
// Row buffer (RowsetRowSize bytes), the 17-byte row header then the slots:
//
//   offset  width  field            meaning
//   0       4 s    NextNumber       free-list link while deleted; 0 when live
//   4       1      Status           0 live, 1 deleted; 4 only in memory (a
//                                   deleted row taken for reuse)
//   5       4 s    Version          given at insert into this place
//   9       4 s    UpdateCounter    raised by every insert, update, delete
//   13     4 s    InternalCounter  kept, copied and compared only
//   17      1+4    RowID slot       presence byte, Int32 row ID at 18
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>
#include <string>

#include "engine/foundation/zqbtype.h"
#include "engine/local/files/zqbtablefile.h"
#include "engine/values/zqbrowlist.h"

class TZQBRowsetManager;

inline constexpr int32_t ZQBRowsetHeaderSize = 17;
inline constexpr int32_t ZQBRowsetRowIDOffset = 18;
inline constexpr int32_t ZQBRowStatusLive = 0;
inline constexpr int32_t ZQBRowStatusDeleted = 1;
inline constexpr int32_t ZQBRowStatusReused = 4;
// Offsets of the row-file header fields.
inline constexpr int32_t ZQBRowsetRowCountOffset = 54;
inline constexpr int32_t ZQBRowsetLastRowIDOffset = 58;
inline constexpr int32_t ZQBRowsetLastVersionOffset = 62;
inline constexpr int32_t ZQBRowsetStatusOffset = 66;
inline constexpr int32_t ZQBRowsetUpdatedOffset = 67;
inline constexpr int32_t ZQBRowsetLastValuesOffset = 75;
inline constexpr int32_t ZQBRowsetAvailableHeaderSize = 16384;
inline constexpr int32_t ZQBRowsetSystemAvailableHeaderSize = 1024;

// ---- Room for row objects ----------------------------------------------------------
// New rows made many to one allocation (a chunk), each row object with its
// bytes beside it in one room: a transaction's new rows cost no allocation
// of their own, and a row's object and bytes are touched together. A chunk
// holds rooms of one size (a row size changed by a restructure begins a new
// one); it goes when its last row has gone and no more are made in it; the
// room of a row that went is not used again until then. Used by the one
// thread of the row file's session.
class TZQBRowsetRowChunks {
 public:
  TZQBRowsetRowChunks() = default;
  ~TZQBRowsetRowChunks();
  TZQBRowsetRowChunks(const TZQBRowsetRowChunks&) = delete;
  TZQBRowsetRowChunks& operator=(const TZQBRowsetRowChunks&) = delete;

  // Room for one row object of Size bytes (at most sizeof(TZQBRowsetRow))
  // and ByteCount bytes of the row beside it (Bytes, not zeroed).
  void* Take(std::size_t Size, int32_t ByteCount, uint8_t*& Bytes);

 private:
  struct TChunk;
  friend class TZQBRowsetRow;
  // The room at Memory handed back (the chunk freed when it was the last
  // row of a chunk no longer taken from).
  static void Give(void* Memory);

  TChunk* FChunk = nullptr;
  int32_t FNext = 0;
};

// ---- Row buffer ------------------------------------------------------------------
class TZQBRowsetRow : public TZQBTableFileBuffer {
 public:
  // The memory of every row carries a word before it that names its chunk
  // (none: an allocation of its own), so that either is freed by delete.
  static void* operator new(std::size_t Size);
  static void operator delete(void* Memory);

  // Its bytes owned by its stream (a free-standing row).
  explicit TZQBRowsetRow(TZQBRowsetManager* Owner);
  // Its bytes beside it in its room of a chunk (TZQBRowsetRowChunks::Take),
  // zeroed by the caller.
  TZQBRowsetRow(TZQBRowsetManager* Owner, uint8_t* Bytes);

  TZQBRowsetManager* RowsetManager() const;
  // Its bytes are those beside it in its room (BytesBeside).
  bool HoldsBytesBeside() const;
  // Where the bytes beside a row object in a room lie.
  static uint8_t* BytesBeside(TZQBRowsetRow* Row);
  // Integer at byte 18; the setter writes presence 1 at 17 and marks modified.
  int32_t RowID() const;
  void SetRowID(int32_t Value);
  uint8_t Status() const { return FStatus; }
  void SetStatus(uint8_t Value);
  int32_t Version() const { return FVersion; }
  void SetVersion(int32_t Value);
  int32_t UpdateCounter() const { return FUpdateCounter; }
  void SetUpdateCounter(int32_t Value);
  int32_t InternalCounter() const { return FInternalCounter; }
  void SetInternalCounter(int32_t Value);

  int32_t GetHeaderSize() override;  // 17
  void Save(TZQBMemoryStream& Stream) override;
  void Load(TZQBMemoryStream& Stream) override;
  // Base; Version, UpdateCounter, InternalCounter 0; Status 4 when it was 1.
  void Initialize() override;
  // Base Assign plus the four fields (FromBuffer must be a row).
  void Assign(TZQBTableFileBuffer* FromBuffer) override;
  bool Compare(TZQBTableFileBuffer* BufferToCompare) override;

  void IncVersion();
  void IncUpdateCounter();
  // Shows Size bytes of a stored row image in place, not owned (a walk's
  // row over its run): the stream reads them, the header fields are
  // decoded from them, nothing is modified. The row must not be written.
  void ShowStoredImage(uint8_t* Bytes, int32_t Size);

 private:
  uint8_t FStatus = 0;
  // Made with its bytes beside it in its room.
  bool FInRoom = false;
  int32_t FVersion = 0;
  int32_t FUpdateCounter = 0;
  int32_t FInternalCounter = 0;
};

// ---- Row values over a row buffer ------------------------------------------------
class TZQBRowsetRowValues : public TZQBRowValues {
 public:
  TZQBRowsetRowValues(TZQBRowsetManager* Owner, bool CreateComputed);

  TZQBRowsetRow* Row() const { return FRow; }
  // Binds the values to Value's buffer stream and resets them (nullptr:
  // unbound).
  void SetRow(TZQBRowsetRow* Value);
  // Copies Value's bytes into Scratch, to which the values stay bound from
  // one row to the next (bound on the first call), and resets them: a walk
  // over many rows reads each one without binding every value again.
  void CopyRow(TZQBRowsetRow* Value, TZQBMemoryStream* Scratch);

  void ReadBlobStream(int32_t BlockNumber, TZQBMemoryStream* BlobStream, bool Decompress) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TZQBMemoryStream* BlobStream,
                       int32_t BlobCompression, int32_t& CompressedSize) override;
  void EvaluateExpr(TZQBExprToken* ExprTokens, TZQBValue* ResultValue) override;

 private:
  TZQBRowsetManager* FRowsetManager;
  TZQBRowsetRow* FRow = nullptr;
};

// ---- Walk over rows past the cache ------------------------------------------------
// Visits rows in ascending number order, each read at most once: a row not
// in the last run read comes with a run of rows read from the file into the
// walk's own memory, and is handed out through one row object of the walk,
// so that a scan of a table larger than the cache neither ejects nor places
// a buffer per row. Where the cache may hold what the file does not (this
// session's unwritten changes, appended rows), a cached row wins over the
// run's bytes, as it does for RetrieveBuffer. Another session's changes are
// found as by RetrieveBuffer: before every run read (the cache is dropped
// and the read repeated once). The row Take answers stays valid until the
// next Take, Release or the walk's end; a cached row stays in use until
// then.
class TZQBRowsetWalk {
 public:
  explicit TZQBRowsetWalk(TZQBRowsetManager* Manager);
  ~TZQBRowsetWalk();
  TZQBRowsetWalk(const TZQBRowsetWalk&) = delete;
  TZQBRowsetWalk& operator=(const TZQBRowsetWalk&) = delete;

  // Row Number (1 .. LastNumber, above the row of the last Take); a run of
  // up to ReadAhead rows is read when the row is neither cached nor in the
  // last run. 601 for a status outside the defined values.
  TZQBRowsetRow* Take(int32_t Number, int32_t ReadAhead);
  // Hands back a cached row Take answered (before the table's locks are
  // given up, so that no buffer stays in use across them).
  void Release();

 private:

  TZQBRowsetManager* FManager;  // not owned
  std::unique_ptr<TZQBRowsetRow> FRow;
  std::unique_ptr<TZQBMemoryStream> FRun;
  int32_t FBufferSize;
  int32_t FRunStart = 0;  // rows FRunStart .. FRunEnd - 1 are in FRun
  int32_t FRunEnd = 0;
  TZQBRowsetRow* FCached = nullptr;  // in use until the next Take
};

// ---- Row file manager --------------------------------------------------------------
class TZQBRowsetManager : public TZQBTableFileManager {
 public:
  explicit TZQBRowsetManager(TZQBTableFileOwner* Owner);

  int32_t RowCount() const { return FRowCount; }
  int32_t LastRowID() const { return FLastRowID; }
  void SetLastRowID(int32_t Value);
  int32_t LastVersion() const { return FLastVersion; }
  void SetLastVersion(int32_t Value);
  uint8_t Status() const { return FStatus; }
  void SetStatus(uint8_t Value);
  int64_t Updated() const { return FUpdated; }
  const TZQBIntegers& LastValues() const { return FLastValues; }

  // ---- Overrides of the base ---------------------------------------------------
  std::u16string GetDefaultFileExtension() override;
  // 407 against MaximumLockedFileSize, so lock bytes stay beyond the file.
  void CheckMaxFileSize() override;
  int32_t GetAvailableHeaderSize() override;
  int32_t GetActualHeaderSize() override;
  void InitializeHeader() override;
  void LoadHeader() override;
  void SaveHeader(bool IncUpdateCounter) override;
  void CopyHeaderFields(std::vector<int32_t>& Fields) override;
  void RestoreHeaderFields(const std::vector<int32_t>& Fields) override;
  void AssignHeader(TZQBTableFileManager* Source) override;
  std::u16string GetBufferName() override;  // "row"
  // A row made again of a kept one when there is one (see DiscardBuffer).
  std::unique_ptr<TZQBTableFileBuffer> CreateBuffer() override;
  // Keeps a trimmed row whose bytes lie in a block of the current row size,
  // up to kSpareRowBytes of them: a statement that reads and changes
  // thousands of rows makes the next one's rows of them.
  void DiscardBuffer(std::unique_ptr<TZQBTableFileBuffer> Buffer) override;
  int32_t CalculateMaxBufferCount() override;
  int32_t CalculateMaxReadAheadBufferCount() override;  // 64
  int32_t GetBufferSize() override;
  int32_t GetBufferStreamSize() override;
  // Base Empty, keeping LastVersion.
  void Empty() override;
  // Free list, row headers, row IDs and header counters (zqbtablefilebackup.cpp).
  bool VerifyBuffers(bool& FoundErrors, bool RepairErrors) override;

  // ---- Introduced ----------------------------------------------------------------
  // A free-standing row buffer (not cached).
  virtual std::unique_ptr<TZQBRowsetRow> CreateNewRow();
  // The form with FoundChanges, tried once more when it reported changes.
  virtual TZQBRowsetRow* GetRow(int32_t RowNumber, bool ReadAhead, int32_t Direction,
                                int32_t ReadAheadRows);
  // A row below NextNumber (an insert's new row only through
  // GetNextFreeRow) whose status is one of the defined values; else 601.
  virtual TZQBRowsetRow* GetRow(int32_t RowNumber, bool ReadAhead, int32_t Direction,
                                int32_t ReadAheadRows, bool& FoundChanges);
  // While set, GetRow hands out rows whatever their status (a verification
  // that reports the status reads every row).
  void SetUncheckedStatus(bool Value) { FUncheckedStatus = Value; }
  // RowCount, 601 when it is negative, above the rows the file holds, or
  // not every row while the free list is empty (every row that is not live
  // is on the list).
  int32_t CheckedRowCount();
  // A row for an insert: the free-list head, or a new row at the end; still
  // in use. The head must be a deleted row whose link stays in the file and
  // does not name the row itself; otherwise (a damaged header, a loop in the
  // list) 601 "Invalid next free row pointer (n)" and nothing changes, so a
  // live row is never handed to an insert.
  virtual TZQBRowsetRow* GetNextFreeRow();
  virtual void SetNextFreeRow(TZQBRowsetRow* FreeRow);
  virtual void PutRow(TZQBRowsetRow* Row);

  // The next row ID / version; 407 instead of wrapping past 2147483647.
  int32_t GetLastRowID();
  int32_t GetLastVersion();
  // The next identity value of column Index; 1011 instead of overflowing.
  int32_t GetLastValue(int32_t Index);
  void SetLastValue(int32_t Index, int32_t Value);
  void SetRowCount(int32_t Value);
  void IncRowCount();
  void DecRowCount();
  // For each identity column: LastValues := Max(LastValues, the row's value).
  void UpdateLastValues(TZQBRowValues* RowValues);
  // One-byte row locks; never raise; False below row 1 or when refused.
  bool LockRow(int32_t RowNumber);
  bool UnlockRow(int32_t RowNumber);
  // The row locks of Count consecutive rows from FirstRowNumber in one
  // operating-system call (all or none); a session with exclusive file
  // access takes them one by one.
  bool LockRows(int32_t FirstRowNumber, int32_t Count);
  bool UnlockRows(int32_t FirstRowNumber, int32_t Count);
  // The row locks of Count consecutive rows from FirstRowNumber, each taken
  // on its own (LockRow), released together; False when one was not held.
  bool UnlockEachRow(int32_t FirstRowNumber, int32_t Count);
  // The row locks of RowNumbers (ascending, no repeats), each taken on its
  // own, released together: every stretch of them that holds no other lock
  // of the process on the file with one call. False when one was not held.
  bool UnlockRowList(const std::vector<int32_t>& RowNumbers);
  // Releases the row locks of Count consecutive rows from FirstRowNumber out
  // of a range taken at once (LockRows) in one call that leaves the rest of
  // the range locked throughout, as ranges of their own; False, releasing
  // nothing, when no range taken at once holds them all.
  bool UnlockRowsOfRange(int32_t FirstRowNumber, int32_t Count);

 private:
  [[noreturn]] void RaiseFullError();

  int32_t FRowCount = 0;
  // GetNextFreeRow appends a row at NextNumber; verification reads rows
  // whatever their status, to report it.
  bool FAppending = false;
  bool FUncheckedStatus = false;
  // Trimmed rows kept for CreateBuffer, each destroyed and built again in
  // its own memory with its bytes zeroed when taken: a kept row brings back
  // nothing of the row it was.
  static constexpr int64_t kSpareRowBytes = 2 << 20;
  std::vector<std::unique_ptr<TZQBRowsetRow>> FSpareRows;
  // Where CreateBuffer makes new rows (the manager's own rows, freed by the
  // base's destructor after this member, keep their chunk alive).
  TZQBRowsetRowChunks FRowChunks;
  int32_t FLastRowID = 0;
  int32_t FLastVersion = 0;
  uint8_t FStatus = 0;
  int64_t FUpdated = 0;
  TZQBIntegers FLastValues;
};

inline TZQBRowsetManager* TZQBRowsetRow::RowsetManager() const {
  return static_cast<TZQBRowsetManager*>(FTableFileManager);
}
