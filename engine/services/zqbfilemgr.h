// File managers and files: the one door through which engine code creates,
// opens, renames, deletes, reads, writes, locks and flushes its files.
// TZQBFileManager keeps a table of the files it knows, sorted by name; a
// create or open hands out a TZQBFileStream, and freeing that stream ends that
// use of the file (TZQBFile counts its streams). Concrete managers (operating
// system, buffered, memory) subclass TZQBFileManager and TZQBFile; a test can
// put its own pair in place (a fault-injecting manager). Also here: the
// in-process locks that stand in for operating-system locks when one process
// owns the files, the I/O statistics record and the path helpers.
//
// Threading and lock order (see README, Lock order): the table lock, then a
// file's file section, then its lock section. Every error is EZQBException 600
// "File manager error (%s)"; reads and writes report failures as -1.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/zqbcommon.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbtype.h"

class TZQBCriticalSection;
class TZQBReadWriteLock;
class TZQBSparseBitmap;
class TZQBStringsList;
class TZQBFile;
class TZQBFileManager;
class TZQBFileStream;
namespace zqbpl {
class TPlFileView;
class TPlRangeWaiter;
}

// ---- Options --------------------------------------------------------------
// One byte, bit 0 for the first member:
//   bit 0 foReadOnly     opened for reading only
//   bit 1 foExclusive    no other use may share the file
//   bit 2 foHidden       created hidden
//   bit 3 foTemporary    deleted when its last stream is freed
//   bit 4 foCreate       create or truncate (set by the OS layer only)
//   bit 5 foNoBuffering  unbuffered OS I/O
//   bit 6 foLockable     takes part in engine locking
//   bit 7 foNoFollow     a symbolic link as the name's last part is refused
enum TZQBFileOption : uint8_t {
  foReadOnly,
  foExclusive,
  foHidden,
  foTemporary,
  foCreate,
  foNoBuffering,
  foLockable,
  foNoFollow
};

class TZQBFileOptions {
 public:
  constexpr TZQBFileOptions() = default;
  constexpr TZQBFileOptions(std::initializer_list<TZQBFileOption> Members) {
    for (TZQBFileOption m : Members) FBits = uint8_t(FBits | (1u << m));
  }
  static constexpr TZQBFileOptions FromByte(uint8_t Value) {
    TZQBFileOptions r;
    r.FBits = Value;
    return r;
  }
  constexpr uint8_t ToByte() const { return FBits; }
  constexpr bool Contains(TZQBFileOption Member) const { return (FBits >> Member) & 1u; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr void Include(TZQBFileOption Member) { FBits = uint8_t(FBits | (1u << Member)); }
  constexpr void Exclude(TZQBFileOption Member) { FBits = uint8_t(FBits & ~(1u << Member)); }
  // Set union, as in Options + [foReadOnly].
  constexpr TZQBFileOptions operator+(TZQBFileOptions Other) const {
    return FromByte(uint8_t(FBits | Other.FBits));
  }
  constexpr TZQBFileOptions operator+(TZQBFileOption Member) const {
    return FromByte(uint8_t(FBits | (1u << Member)));
  }
  constexpr bool operator==(const TZQBFileOptions&) const = default;

 private:
  uint8_t FBits = 0;
};

// ---- I/O statistics ---------------------------------------------------------
// Fixed-point fields are 64-bit counts of ten-thousandths (Currency form).
struct TZQBIOStatistics {
  std::u16string FileName;  // the file's name; for a sum, the mask
  int64_t MaxSize = 0;      // capacity of the file's cache in bytes
  int32_t BlockSize = 0;    // cache block size in bytes
  int64_t Hits = 0;         // block requests served without a disk read
  int64_t Misses = 0;       // block requests that needed a disk read
  int64_t HitRatio = 0;     // CalculateHitRatio(Hits, Misses)
  int64_t Reads = 0;        // disk reads made by the cache
  int64_t BytesRead = 0;
  int64_t AvgRead = 0;  // CalculateAverage(Reads, BytesRead)
  int64_t Writes = 0;   // disk writes made by the cache
  int64_t BytesWritten = 0;
  int64_t AvgWrite = 0;        // CalculateAverage(Writes, BytesWritten)
  int64_t TotalAllocated = 0;  // bytes of cache blocks allocated
  int64_t TotalDirty = 0;      // bytes of cache blocks waiting to be written
  int64_t TotalFlushes = 0;    // flushes that wrote at least one block
};
using TZQBIOStatisticsArray = std::vector<TZQBIOStatistics>;

// 0 when Hits + Misses < 1; else the fraction Hits / (Hits + Misses) in
// ten-thousandths, rounded to 2 decimals (RoundCurrency).
int64_t CalculateHitRatio(int64_t Hits, int64_t Misses);
// 0 when Count < 1; else Total / Count in ten-thousandths, rounded to 2
// decimals (saturating at the 64-bit range).
int64_t CalculateAverage(int64_t Count, int64_t Total);

// ---- Error texts (the detail of error 600) ---------------------------------
inline constexpr int32_t ZQBFileManagerErrorCode = 600;
inline constexpr std::u16string_view ZQBFileManagerErrorText = u"File manager error (%s)";
inline constexpr std::u16string_view ZQBFileCreateErrorText =
    u"Cannot create file %s (OS Error: %s)";
inline constexpr std::u16string_view ZQBFileOpenErrorText = u"Cannot open file %s (OS Error: %s)";
inline constexpr std::u16string_view ZQBFileAccessDeniedText = u"Access denied to the file %s";
inline constexpr std::u16string_view ZQBFileNotFoundText = u"File %s not found";
inline constexpr std::u16string_view ZQBFileRenameErrorText =
    u"Cannot rename the file %s to %s (OS Error: %s)";
inline constexpr std::u16string_view ZQBFileDeleteErrorText =
    u"Cannot delete the file %s (OS Error: %s)";

// ---- In-process byte-range lock ---------------------------------------------
class TZQBFileLock : public TZQBBaseObject {
 public:
  // End = BeginOffset + ByteLength - 1, saturated at the 64-bit range.
  TZQBFileLock(int64_t BeginOffset, int64_t ByteLength);
  int64_t BeginOffset() const { return FBeginOffset; }
  int64_t EndOffset() const { return FEndOffset; }  // inclusive
  int64_t ByteLength() const { return FByteLength; }

 private:
  int64_t FBeginOffset;
  int64_t FEndOffset;
  int64_t FByteLength;
};
using TZQBFileLocks = std::vector<std::unique_ptr<TZQBFileLock>>;
// Entries are created on first use and read without the lock section, hence
// atomic; owned (freed by ReleaseLocks and the destructor).
using TZQBReadWriteFileLocks = std::vector<std::atomic<TZQBReadWriteLock*>>;

// ---- File -------------------------------------------------------------------
// One known file. Reads and writes take Offset (Int64) and Count (32-bit) and
// return the bytes moved, or -1 for an operating-system failure. The byte-
// array forms never touch bytes outside Buffer (Count is clipped to it) and
// by default go through the pointer forms, which subclasses must supply.
class TZQBFile : public TZQBBaseObject {
 public:
  TZQBFile(TZQBFileManager* Owner, const std::u16string& AFileName, TZQBFileOptions AOptions);
  // Closes forcibly (this class's Close). A subclass whose Close does more
  // calls Close(true) in its own destructor, catching failures: a destructor
  // never raises. The manager's Reset calls Close(true) before freeing, so
  // failures of a reset reach its caller.
  ~TZQBFile() override;
  TZQBFile(const TZQBFile&) = delete;
  TZQBFile& operator=(const TZQBFile&) = delete;

  TZQBFileManager* FileManager() const { return FFileManager; }
  TZQBFileOptions FileOptions() const { return FFileOptions; }
  void SetFileOptions(TZQBFileOptions Value) { FFileOptions = Value; }
  std::u16string FileName() const;
  // A file in its manager's table is renamed only under the table's
  // exclusive lock, so the manager reads the name of a file in its table
  // under either side of that lock alone (no copy, no file section).
  const std::u16string& FileNameInTable() const { return FFileName; }
  void SetFileName(const std::u16string& Value);
  int32_t UseCount() const;

  // Properties served by the virtual operations.
  int64_t FileSize() { return GetFileSize(); }
  int64_t FileCreated() { return GetFileCreated(); }
  int64_t FileModified() { return GetFileModified(); }
  int64_t FileFlushed() { return GetFileFlushed(); }
  int32_t FileFlushAge() { return GetFileFlushAge(); }
  bool FileFlushDisk() { return GetFileFlushDisk(); }

  // Name and zeros (files without a cache).
  virtual void GetStatistics(TZQBIOStatistics& Statistics);
  virtual int64_t GetFileSize() = 0;
  virtual void SetFileSize(int64_t Value) = 0;
  virtual int64_t GetFileCreated() = 0;
  virtual int64_t GetFileModified() = 0;
  virtual int64_t GetFileFlushed();
  virtual void SetFileFlushed(int64_t Value);
  virtual int32_t GetFileFlushAge();  // 120 seconds
  virtual bool GetFileFlushDisk();    // false
  // Inside the file section: use count + 1 and a new stream of the manager.
  virtual std::unique_ptr<TZQBFileStream> CreateNew();
  virtual std::unique_ptr<TZQBFileStream> Open();
  // As Open, but a file missing from the manager's storage is made empty in
  // the same step, and one that exists is never truncated: two processes
  // opening a new name this way share one file. The base serves files that
  // exist only as objects (a new object is an empty file): Open.
  virtual std::unique_ptr<TZQBFileStream> OpenOrCreate();
  // Use count - 1 (0 when ForceClose); at 0 the locks are released.
  virtual void Close(bool ForceClose);
  // A closed object (use count 0, out of its manager's table) made to stand
  // for another file as a new object of its manager would: its name and
  // options, no locks, no counts. False, changing nothing, when the object
  // holds more than its class can put back (the base: always false); the
  // manager then makes a new object.
  virtual bool Recycle(const std::u16string& AFileName, TZQBFileOptions AOptions);
  virtual void Rename(const std::u16string& NewFileName);
  virtual void Delete();
  virtual void Flush(bool CheckAge);
  virtual int32_t Read(int64_t Offset, int32_t Count, TZQBBytes& Buffer, int32_t BufferOffset);
  virtual int32_t Read(int64_t Offset, int32_t Count, void* Buffer) = 0;
  virtual int32_t Write(int64_t Offset, int32_t Count, const TZQBBytes& Buffer,
                        int32_t BufferOffset);
  virtual int32_t Write(int64_t Offset, int32_t Count, const void* Buffer) = 0;
  // The in-process byte-range locks (LockInProcess / UnlockInProcess).
  virtual bool Lock(int64_t Offset, int64_t LockLength);
  virtual bool Unlock(int64_t Offset, int64_t LockLength);
  // Releases Count one-byte locks at Offset .. Offset + Count - 1, each taken
  // on its own; false when one of them was not held. The base unlocks them
  // one by one; a file of the system releases them with one call.
  virtual bool UnlockBytes(int64_t Offset, int64_t Count);
  // Releases the one-byte locks at Offsets (ascending, no repeats), each
  // taken on its own; false when one of them was not held. The base unlocks
  // them one by one; a file of the system releases stretches of them that
  // hold no other lock of the process with one call each.
  virtual bool UnlockByteList(const std::vector<int64_t>& Offsets);
  // Releases Offset .. Offset + LockLength - 1 out of the one lock that
  // contains them; the bytes before and after stay locked without a gap, as
  // locks of their own. False, releasing nothing, when no lock contains them.
  virtual bool UnlockPart(int64_t Offset, int64_t LockLength);
  // A view of the file's first Length bytes that shows every process's
  // writes as they land (zqbpl::TPlFileView), or nullptr: the base, memory
  // files and files whose writes wait in a cache of this process.
  virtual std::unique_ptr<zqbpl::TPlFileView> MapForReading(int64_t Length);
  // Other processes open the same file (operating-system files).
  virtual bool SharedWithProcesses() const { return false; }
  // A waiter that blocks in the system until a byte range other holders
  // lock is free (zqbpl::TPlRangeWaiter), or nullptr: the base, memory
  // files and files whose locks are the in-process ones. It may wait while
  // the file is used by others (it holds no section).
  virtual std::unique_ptr<zqbpl::TPlRangeWaiter> OpenRangeWaiter();

  // In-process session count, read/write locks and row locks.
  int32_t ExclusiveIncSessionCount();
  void ExclusiveDecSessionCount();
  int32_t SessionCount();
  void ExclusiveSetReadWriteLockCount(int32_t Count);
  bool ExclusiveReadLock(int32_t LockIndex, uint32_t WaitTimeout);
  bool ExclusiveReadUnlock(int32_t LockIndex);
  bool ExclusiveWriteLock(int32_t LockIndex, uint32_t WaitTimeout);
  bool ExclusiveWriteUnlock(int32_t LockIndex);
  bool ExclusiveLockRow(int32_t RowNumber);
  bool ExclusiveUnlockRow(int32_t RowNumber);

  // The in-process byte-range locks, inside the lock section only (they do
  // not take the file section). Sorted by begin offset; overlaps refused.
  bool LockInProcess(int64_t Offset, int64_t LockLength);
  bool UnlockInProcess(int64_t Offset, int64_t LockLength);
  bool UnlockPartInProcess(int64_t Offset, int64_t LockLength);
  int32_t NumLocks();

 protected:
  TZQBCriticalSection& FileSection() { return *FFileSection; }
  // Inside the lock section: frees the byte-range locks and, under exclusive
  // access, the read/write locks and the row locks. The session count stays.
  void ReleaseLocks();
  // For Recycle, on an object in no manager's table (its sections are not
  // taken): the state of a new object of AFileName and AOptions (the
  // sections and the row bitmap's object stay).
  void ResetForFile(const std::u16string& AFileName, TZQBFileOptions AOptions);

 private:
  TZQBReadWriteLock* ReadWriteLockEntry(int32_t LockIndex);
  bool FindLock(int64_t Offset, int32_t& IndexPos) const;

  // Set at construction.
  TZQBFileManager* FFileManager;
  std::unique_ptr<TZQBCriticalSection> FFileSection;
  std::unique_ptr<TZQBCriticalSection> FSessionSection;
  std::unique_ptr<TZQBCriticalSection> FLockSection;
  TZQBFileOptions FFileOptions;
  // Guarded by FFileSection.
  std::u16string FFileName;
  int32_t FUseCount = 0;
  int64_t FFlushed = 0;
  // Guarded by FSessionSection.
  int32_t FSessionCount = 0;
  // Guarded by FLockSection (entries of FReadWriteLocks are read without it
  // once created; the array's length is fixed by the first caller).
  TZQBFileLocks FLocks;
  TZQBReadWriteFileLocks FReadWriteLocks;
  std::unique_ptr<TZQBSparseBitmap> FRowLocks;
};
using TZQBFiles = std::vector<std::unique_ptr<TZQBFile>>;

// ---- File stream --------------------------------------------------------------
// A use of a file. Made only by TZQBFileManager::CreateFileStream; freeing it
// ends the use (the manager's CloseFile). Position is the stream's own.
class TZQBFileStream : public TZQBStream {
 public:
  explicit TZQBFileStream(TZQBFile* FileToUse) : FFileObject(FileToUse) {}
  ~TZQBFileStream() override;

  TZQBFile* FileObject() const { return FFileObject; }
  std::u16string FileName() const;
  TZQBFileOptions Options() const;
  int64_t Created() const;
  int64_t Modified() const;

  int64_t GetPosition() const override { return FPosition; }
  void SetPosition(int64_t Value) override { Seek(Value, orBeginning); }
  int64_t GetSize() const override;
  void SetSize(int64_t Value) override;
  int64_t Seek(int64_t Offset, TZQBStreamOrigin Origin) override;
  int32_t Read(TZQBBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const TZQBBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;

  // The file's Flush(false): ignores the flush age.
  void Flush();
  bool LockRegion(int64_t Offset, int64_t LockLength);
  bool UnlockRegion(int64_t Offset, int64_t LockLength);
  bool UnlockBytes(int64_t Offset, int64_t Count);
  bool UnlockByteList(const std::vector<int64_t>& Offsets);
  bool UnlockPart(int64_t Offset, int64_t LockLength);
  // The file's MapForReading and SharedWithProcesses.
  std::unique_ptr<zqbpl::TPlFileView> MapForReading(int64_t Length);
  bool SharedWithProcesses() const;
  // The file's OpenRangeWaiter.
  std::unique_ptr<zqbpl::TPlRangeWaiter> OpenRangeWaiter();
  int32_t ExclusiveIncSessionCount();
  void ExclusiveDecSessionCount();
  void ExclusiveSetReadWriteLockCount(int32_t Count);
  bool ExclusiveReadLock(int32_t LockIndex, uint32_t WaitTimeout);
  bool ExclusiveReadUnlock(int32_t LockIndex);
  bool ExclusiveWriteLock(int32_t LockIndex, uint32_t WaitTimeout);
  bool ExclusiveWriteUnlock(int32_t LockIndex);
  bool ExclusiveLockRow(int32_t RowNumber);
  bool ExclusiveUnlockRow(int32_t RowNumber);

 private:
  TZQBFile* FFileObject;
  int64_t FPosition = 0;
};

// ---- File manager ---------------------------------------------------------------
class TZQBFileManager : public TZQBBaseObject {
 public:
  TZQBFileManager();
  // Reset, then the table lock goes. Every stream must be freed before.
  ~TZQBFileManager() override;
  TZQBFileManager(const TZQBFileManager&) = delete;
  TZQBFileManager& operator=(const TZQBFileManager&) = delete;

  bool ExclusiveFileAccess() const { return FExclusiveFileAccess; }
  bool VirtualOnly() const { return FVirtualOnly; }
  bool CaseInsensitive() const { return FCaseInsensitive; }
  int64_t MaximumLockedFileSize() const { return FMaximumLockedFileSize; }
  int64_t MaximumFileSize() const { return FMaximumFileSize; }
  // The table; read under the table lock (or while no other thread runs).
  int32_t NumFiles() const { return static_cast<int32_t>(FFiles.size()); }
  TZQBFile* Files(int32_t Index) const { return FFiles[size_t(Index)].get(); }

  // Capabilities and settings (base answers in brackets).
  virtual bool GetExclusiveFileAccess();                                     // true
  virtual bool GetVirtualOnly();                                             // true
  virtual bool GetCaseInsensitive();                                         // true
  virtual int64_t GetMaximumLockedFileSize();                                // 2000000000
  virtual int64_t GetMaximumFileSize();                                      // 2000000000
  virtual int32_t GetFileBufferBlockSize(const std::u16string& FileName);    // 4096
  virtual int64_t GetMaximumFileBufferSize(const std::u16string& FileName);  // 8388608
  virtual int32_t GetFileBufferFlushAge(const std::u16string& FileName);     // 120 s
  virtual bool GetFileBufferFlushDisk(const std::u16string& FileName);       // false
  virtual std::unique_ptr<TZQBFile> CreateFileObject(const std::u16string& FileName,
                                                     TZQBFileOptions Options) = 0;
  virtual std::unique_ptr<TZQBFileStream> CreateFileStream(TZQBFile* File);

  // Error 600 with the detail text.
  [[noreturn]] virtual void RaiseError(const std::u16string& Message);
  [[noreturn]] virtual void RaiseCreateError(const std::u16string& FileName,
                                             const std::u16string& OSError);
  [[noreturn]] virtual void RaiseOpenError(const std::u16string& FileName,
                                           const std::u16string& OSError);
  [[noreturn]] virtual void RaiseAccessDeniedError(const std::u16string& FileName);
  [[noreturn]] virtual void RaiseNotFoundError(const std::u16string& FileName);
  [[noreturn]] virtual void RaiseRenameError(const std::u16string& FileName,
                                             const std::u16string& NewFileName,
                                             const std::u16string& OSError);
  [[noreturn]] virtual void RaiseDeleteError(const std::u16string& FileName,
                                             const std::u16string& OSError);

  // Reads the five capabilities into the fields; the owner calls it once
  // after creation, before any file is used.
  virtual void Initialize();
  // Frees every file, last entry first; NumFiles is 0 afterwards.
  virtual void Reset();
  virtual void GetFileNames(const std::u16string& Mask, bool IncludeExtensions,
                            TZQBStringsList& FileNames);
  virtual void GetAllFileIOStatistics(TZQBIOStatisticsArray& Statistics);
  virtual void GetFileIOStatistics(const std::u16string& Mask, TZQBIOStatistics& Statistics);
  virtual bool FileExists(const std::u16string& Value, TZQBFileOptions AOptions);
  // Value is a symbolic link (the link itself, not what it names); false
  // where the storage has none.
  virtual bool IsSymbolicLink(const std::u16string& Value);
  virtual int64_t FileCreation(const std::u16string& Value, TZQBFileOptions AOptions);
  virtual int64_t FileModification(const std::u16string& Value, TZQBFileOptions AOptions);
  virtual int64_t FileSize(const std::u16string& Value, TZQBFileOptions AOptions);
  virtual bool PathExists(const std::u16string& Value);
  virtual bool CreatePath(const std::u16string& Value);
  virtual bool DeletePath(const std::u16string& Value);
  // Makes the names of the folder that holds FileName durable (a new file
  // created there survives a power loss); the base has nothing to do.
  virtual void FlushPath(const std::u16string& FileName);

  // Binary search of the table (caller holds the table lock).
  bool FindFile(std::u16string_view Value, int32_t& IndexPos) const;
  std::unique_ptr<TZQBFileStream> CreateFile(const std::u16string& Value, TZQBFileOptions AOptions);
  std::unique_ptr<TZQBFileStream> OpenFile(const std::u16string& Value, TZQBFileOptions AOptions);
  // Opens Value, creating it empty when it does not exist, in one step of the
  // storage (TZQBFile::OpenOrCreate): unlike FileExists followed by
  // CreateFile, a file another process makes meanwhile is opened, never
  // truncated. Sharing is checked as by OpenFile.
  std::unique_ptr<TZQBFileStream> OpenOrCreateFile(const std::u16string& Value,
                                                   TZQBFileOptions AOptions);
  void RenameFile(const std::u16string& Value, const std::u16string& NewFileName);
  void DeleteFile(const std::u16string& Value);
  void FlushFiles(bool CheckAge);
  // Only the stream's destructor calls it. File is cleared when the object
  // was freed.
  void CloseFile(TZQBFile*& File);

 protected:
  // Whether Name matches Mask as GetFileNames matches.
  bool MatchesMask(std::u16string_view Name, std::u16string_view Mask) const;

 private:
  bool FExclusiveFileAccess = false;
  bool FVirtualOnly = false;
  bool FCaseInsensitive = false;
  int64_t FMaximumLockedFileSize = 0;
  int64_t FMaximumFileSize = 0;
  // Guarded by FFilesLock.
  TZQBFiles FFiles;
  // Objects of closed files that left the table, taken again (Recycle) for
  // files opened or made next instead of new ones: a one-shot statement's
  // tables close and open their files again and again.
  TZQBFiles FSpareFiles;
  std::unique_ptr<TZQBReadWriteLock> FFilesLock;

  // Inside the table lock: a spare object recycled for Value, else a new one.
  std::unique_ptr<TZQBFile> TakeFileObject(const std::u16string& Value, TZQBFileOptions AOptions);
};

// ---- Path helpers ---------------------------------------------------------------
// The engine writes paths with "\" and "X:\"; "/" is accepted as a separator
// too, and a leading "/" makes a path absolute, so native paths work.
bool IsRelativePath(std::u16string_view Path);
std::u16string ExtractFileDirectory(std::u16string_view Path);
std::u16string ExtractFileName(std::u16string_view Path);
// Extension empty: any extension after the last separator is removed.
std::u16string RemoveFileExtension(std::u16string_view FileName,
                                   std::u16string_view Extension = {});
std::u16string ExtractFileExtension(std::u16string_view FileName);
std::u16string ReplaceFileExtension(std::u16string_view FileName, std::u16string_view NewExtension);
std::u16string ChangeFileExtension(std::u16string_view FileName, std::u16string_view OldExtension,
                                   std::u16string_view NewExtension);
std::u16string IncludeTrailingBackslash(std::u16string_view Path);
std::u16string ExcludeTrailingBackslash(std::u16string_view Path);
