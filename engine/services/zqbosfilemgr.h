// Operating-system files and buffered files. TZQBOSFileManager keeps
// TZQBOSFile objects, each owning one open file of the platform layer
// (zqbpl::TPlFile, nullptr while closed): reads and writes go straight to
// it, and byte-range locks are operating-system locks unless the manager
// owns its files exclusively (then the in-process locks of TZQBFile).
// TZQBBufferedOSFileManager keeps TZQBBufferedOSFile objects, which put the
// block cache (zqbblockcache.h) between callers and the file, and runs a
// flush timer that writes modified blocks back once a file's last flush is
// older than its flush age.
//
// The OS primitives below are the whole contract with the platform. Names
// are UTF-16 here and UTF-8 at the platform; "\" is taken as a separator
// like "/", and the platform finds names ignoring case and trailing spaces.
// Errors: create, open, rename and delete failures become error 600 of the
// manager with the system's text; a refused lock is False; reads and writes
// return -1; every other failure raises EZQBPlainException with the system's
// text (OSRaiseError, the one mapping of a general failure).
//
// States of an OS file (every transition inside the file section):
//
//   closed (no handle) --CreateNew / Open / OpenOrCreate--> open, use count n >= 1
//   open --Close, last use--> closed   (shared manager, or file not lockable,
//                                       or forced)
//   open --Close, last use--> kept open, use count 0  (exclusive manager and
//                                       foLockable: the handle and, when
//                                       buffered, the cache stay)
//   kept open --Close(true) / Rename / Delete--> closed
//
// Threading: every call on a file's handle runs inside its file section; the
// flush timer's thread takes the manager's shared table lock, then each file's
// section (see README, Lock order).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include "engine/services/zqbblockcache.h"
#include "engine/services/zqbfilemgr.h"

namespace zqbpl {
class TPlFile;
}
class TZQBStringsList;
class TZQBThreadTimer;
class TZQBBufferedOSFile;

// ---- OS primitives ------------------------------------------------------------

// The platform's name of an engine file name (UTF-8, "\" turned into "/").
std::string OSFileName(const std::u16string& FileName);
// The system's text of an error number.
std::u16string OSErrorMessage(int32_t ErrorCode);
// Raises EZQBPlainException with the system's text of ErrorCode (and leaves
// it as the thread's last error).
[[noreturn]] void OSRaiseError(int32_t ErrorCode);
// Local wall-clock time as an engine time stamp (milliseconds, day 1 =
// 0001-01-01), the form of file times.
int64_t OSLocalTimeStamp();
// An engine time stamp of local milliseconds since 1970 (file times).
int64_t OSTimeStampFromLocalMilliseconds(int64_t Milliseconds);

// Opens FileName: reading only with foReadOnly, exclusive share mode with
// foExclusive, created or truncated with foCreate; foHidden, foTemporary and
// foNoBuffering have no meaning here. 0 or the error number.
int32_t OSTryOpenFile(const std::u16string& FileName, TZQBFileOptions Options,
                      std::unique_ptr<zqbpl::TPlFile>& Handle);
// As OSTryOpenFile without foCreate, but a missing file is created in the
// same step (never truncating one that exists): two processes opening a
// new name this way share one file. 0 or the error number.
int32_t OSTryOpenOrCreateFile(const std::u16string& FileName, TZQBFileOptions Options,
                              std::unique_ptr<zqbpl::TPlFile>& Handle);
// As OSTryOpenFile; a failure raises.
std::unique_ptr<zqbpl::TPlFile> OSOpenFile(const std::u16string& FileName, TZQBFileOptions Options);
// Closes and frees Handle when set (a failure raises); Handle is nullptr after.
void OSCloseFile(std::unique_ptr<zqbpl::TPlFile>& Handle);
// Positional transfers: the bytes moved, or -1 on failure (also without a
// handle). A read returns fewer bytes only at the end of the file.
int32_t OSReadFile(zqbpl::TPlFile* Handle, int64_t Offset, int32_t Count, void* Buffer);
int32_t OSWriteFile(zqbpl::TPlFile* Handle, int64_t Offset, int32_t Count, const void* Buffer);
// Failures raise.
int64_t OSGetFileSize(zqbpl::TPlFile* Handle);
// Cuts or extends the file to Size bytes in one call (no seek needed
// first); failures raise.
void OSSetFileSize(zqbpl::TPlFile* Handle, int64_t Size);
// fsync; failures raise.
void OSFlushFile(zqbpl::TPlFile* Handle);
// True when granted; False when the range is held (through this handle or by
// another); other failures raise.
bool OSLockFile(zqbpl::TPlFile* Handle, int64_t Offset, int64_t Length);
// True when released; False unless the range is held through this handle
// exactly; other failures raise.
bool OSUnlockFile(zqbpl::TPlFile* Handle, int64_t Offset, int64_t Length);
// True when Count one-byte ranges held through this handle from Offset on
// were released with one call; False, releasing nothing, when one of them is
// not held as a range of its own; other failures raise.
bool OSUnlockFileBytes(zqbpl::TPlFile* Handle, int64_t Offset, int64_t Count);
// True when the one-byte ranges held through this handle at Offsets were
// released, a stretch of them holding no other range of the handle with one
// call; False, releasing nothing, when one of them is not held as a range
// of its own; other failures raise.
bool OSUnlockFileByteList(zqbpl::TPlFile* Handle, const std::vector<int64_t>& Offsets);
// True when the range was released out of the one range held through this
// handle that contains it, the rest staying held without a gap; False,
// releasing nothing, when no held range contains it; other failures raise.
bool OSUnlockFilePart(zqbpl::TPlFile* Handle, int64_t Offset, int64_t Length);
// Creation (birth, else modification) and modification times; 0 on failure.
int64_t OSGetFileCreated(zqbpl::TPlFile* Handle);
int64_t OSGetFileModified(zqbpl::TPlFile* Handle);
// 0 or the error number: never replaces an existing name, refused while the
// file is open elsewhere.
int32_t OSMoveFile(const std::u16string& FileName, const std::u16string& NewFileName);
int32_t OSDeleteFile(const std::u16string& FileName);
// No write bit in the file's mode; False when the name does not exist.
bool OSFileReadOnly(const std::u16string& FileName);
// A file or a folder.
bool OSFileExists(const std::u16string& FileName);
// For a file: its times or size; 0 for a folder or a missing name.
int64_t OSFileCreation(const std::u16string& FileName);
int64_t OSFileModification(const std::u16string& FileName);
int64_t OSFileSize(const std::u16string& FileName);
bool OSDirectoryExists(const std::u16string& Path);
bool OSCreateDirectory(const std::u16string& Path);
// Removes an empty folder only.
bool OSRemoveDirectory(const std::u16string& Path);
// Appends the bare names of the files (not folders) matching Mask, in name
// order, without their extensions unless IncludeExtensions.
void OSGetFileNames(const std::u16string& Mask, bool IncludeExtensions, TZQBStringsList& FileNames);

// ---- Operating-system file ------------------------------------------------------

class TZQBOSFile : public TZQBFile {
 public:
  TZQBOSFile(TZQBFileManager* Owner, const std::u16string& AFileName, TZQBFileOptions AOptions);
  // Closes forcibly.
  ~TZQBOSFile() override;

  // The open file, or nullptr; read inside the file section.
  zqbpl::TPlFile* Handle() const { return FHandle.get(); }

  int64_t GetFileSize() override;
  void SetFileSize(int64_t Value) override;
  int64_t GetFileCreated() override;
  int64_t GetFileModified() override;
  std::unique_ptr<TZQBFileStream> CreateNew() override;
  std::unique_ptr<TZQBFileStream> Open() override;
  std::unique_ptr<TZQBFileStream> OpenOrCreate() override;
  void Close(bool ForceClose) override;
  // A closed object without a handle stands for another file.
  bool Recycle(const std::u16string& AFileName, TZQBFileOptions AOptions) override;
  void Rename(const std::u16string& NewFileName) override;
  void Delete() override;
  // fsync (when the file is open); CheckAge does not matter.
  void Flush(bool CheckAge) override;
  using TZQBFile::Read;
  using TZQBFile::Write;
  int32_t Read(int64_t Offset, int32_t Count, void* Buffer) override;
  int32_t Write(int64_t Offset, int32_t Count, const void* Buffer) override;
  bool Lock(int64_t Offset, int64_t LockLength) override;
  bool Unlock(int64_t Offset, int64_t LockLength) override;
  bool UnlockBytes(int64_t Offset, int64_t Count) override;
  bool UnlockByteList(const std::vector<int64_t>& Offsets) override;
  bool UnlockPart(int64_t Offset, int64_t LockLength) override;
  std::unique_ptr<zqbpl::TPlFileView> MapForReading(int64_t Length) override;
  bool SharedWithProcesses() const override;
  // A second open of the file for lock waits; nullptr under exclusive file
  // access, while closed, or when the system refuses the open.
  std::unique_ptr<zqbpl::TPlRangeWaiter> OpenRangeWaiter() override;

 protected:
  // The options of an open: the file's, plus foExclusive for a lockable file
  // of an exclusive manager.
  TZQBFileOptions OpenOptions();
  // Inside the file section, when no handle is open: creates (truncates) the
  // file; a failure raises the manager's create error.
  void OpenHandleForCreate();
  // Inside the file section, when the use count is 0 and no handle is open:
  // opens the file, read-only when its mode says so or when the read-write
  // open fails; a failure raises the manager's open error.
  void OpenHandleForOpen();
  // As OpenHandleForOpen, but a missing file is created in the same system
  // call (OSTryOpenOrCreateFile); a failure to make it raises the manager's
  // create error.
  void OpenHandleForOpenOrCreate();
  void CloseHandle();

 private:
  // Changed inside the file section and with FHandleGuard held exclusively.
  // Read, Write and the byte-range lock calls hold the guard shared only:
  // the sessions of a process read, write and lock one file at once (the
  // handle keeps its own table of held ranges), and a handle is never
  // closed or replaced under them.
  std::unique_ptr<zqbpl::TPlFile> FHandle;
  std::shared_mutex FHandleGuard;
  // Inside the file section. The handle object of the last close, opened
  // again by the next open; and the system's form of the name last opened,
  // made again only for another name.
  std::unique_ptr<zqbpl::TPlFile> FClosedHandle;
  std::u16string FOSNameOf;
  std::string FOSName;
  // Inside the file section with FHandleGuard held exclusively: opens Name
  // with the platform's Flags into FHandle; 0 or the system's error.
  int32_t TryOpenHandle(const std::u16string& Name, uint32_t Flags);
};

// ---- Operating-system file manager ---------------------------------------------

class TZQBOSFileManager : public TZQBFileManager {
 public:
  TZQBOSFileManager() = default;

  bool GetVirtualOnly() override { return false; }
  bool GetCaseInsensitive() override { return true; }
  std::unique_ptr<TZQBFile> CreateFileObject(const std::u16string& FileName,
                                             TZQBFileOptions Options) override;
  // The disk, not the table: files never opened are listed too.
  void GetFileNames(const std::u16string& Mask, bool IncludeExtensions,
                    TZQBStringsList& FileNames) override;
  // Asked of the disk; AOptions are ignored.
  bool FileExists(const std::u16string& Value, TZQBFileOptions AOptions) override;
  bool IsSymbolicLink(const std::u16string& Value) override;
  int64_t FileCreation(const std::u16string& Value, TZQBFileOptions AOptions) override;
  int64_t FileModification(const std::u16string& Value, TZQBFileOptions AOptions) override;
  int64_t FileSize(const std::u16string& Value, TZQBFileOptions AOptions) override;
  bool PathExists(const std::u16string& Value) override;
  // Creates the folder and its missing parents; an empty Path or a name
  // without a separator gives True without creating anything.
  bool CreatePath(const std::u16string& Value) override;
  // Removes an empty folder only.
  bool DeletePath(const std::u16string& Value) override;
  // fsync of the folder; failures raise.
  void FlushPath(const std::u16string& FileName) override;
};

// ---- Cache of one buffered file -----------------------------------------------

class TZQBOSFileBufferManager : public TZQBFileBufferManager {
 public:
  explicit TZQBOSFileBufferManager(TZQBBufferedOSFile* OSFile) : FOSFile(OSFile) {}

  std::u16string GetFileName() override;
  // The size on disk (not the cache's).
  int64_t GetFileSize() override;
  using TZQBFileBufferManager::ReadFile;
  using TZQBFileBufferManager::WriteFile;
  int32_t ReadFile(int64_t Offset, int32_t Count, void* Buffer) override;
  int32_t WriteFile(int64_t Offset, int32_t Count, const void* Buffer) override;
  // The file manager's settings, asked with the file's name.
  int32_t GetBufferSize() override;
  int64_t GetMaxBufferSize() override;
  int32_t GetBufferFlushAge() override;
  bool GetBufferFlushDisk() override;

 private:
  TZQBBufferedOSFile* FOSFile;  // not owned
};

// ---- Buffered operating-system file ---------------------------------------------

class TZQBBufferedOSFile : public TZQBOSFile {
 public:
  TZQBBufferedOSFile(TZQBFileManager* Owner, const std::u16string& AFileName,
                     TZQBFileOptions AOptions);
  // Closes forcibly (writing modified blocks), then frees the cache.
  ~TZQBBufferedOSFile() override;

  TZQBOSFileBufferManager& BufferManager() const { return *FBufferManager; }

  void GetStatistics(TZQBIOStatistics& Statistics) override;
  // The cache's size, counting blocks not yet written.
  int64_t GetFileSize() override;
  void SetFileSize(int64_t Value) override;
  int32_t GetFileFlushAge() override;
  bool GetFileFlushDisk() override;
  std::unique_ptr<TZQBFileStream> CreateNew() override;
  std::unique_ptr<TZQBFileStream> Open() override;
  std::unique_ptr<TZQBFileStream> OpenOrCreate() override;
  // Never: the cache belongs to its file.
  bool Recycle(const std::u16string& AFileName, TZQBFileOptions AOptions) override;
  void Close(bool ForceClose) override;
  // With CheckAge, nothing until the last flush lies the flush age ago;
  // otherwise writes the modified blocks, fsyncs when that wrote and
  // FileFlushDisk is set, and restarts the age.
  void Flush(bool CheckAge) override;
  using TZQBOSFile::Read;
  using TZQBOSFile::Write;
  int32_t Read(int64_t Offset, int32_t Count, void* Buffer) override;
  int32_t Write(int64_t Offset, int32_t Count, const void* Buffer) override;
  // The cache holds writes the file does not show yet: no view.
  std::unique_ptr<zqbpl::TPlFileView> MapForReading(int64_t Length) override;

 private:
  friend class TZQBOSFileBufferManager;
  // The file's own time source: the buffered manager's clock.
  int64_t CurrentTimeStamp();

  std::unique_ptr<TZQBOSFileBufferManager> FBufferManager;
};

// ---- Buffered operating-system file manager -------------------------------------

class TZQBBufferedOSFileManager : public TZQBOSFileManager {
 public:
  // The time source of flush ages: local engine time stamps.
  using TZQBTimeStampSource = int64_t (*)();

  TZQBBufferedOSFileManager();
  // Stops the timer, writes every file's modified blocks and frees the files.
  ~TZQBBufferedOSFileManager() override;

  std::unique_ptr<TZQBFile> CreateFileObject(const std::u16string& FileName,
                                             TZQBFileOptions Options) override;
  int32_t GetFileBufferBlockSize(const std::u16string& FileName) override;    // 4096
  int64_t GetMaximumFileBufferSize(const std::u16string& FileName) override;  // 8388608
  // Seconds between two visits of the flush timer: 60.
  virtual int32_t GetFlushInterval();

  // The base Initialize, then the timer: every FlushInterval seconds it calls
  // FlushFiles(True).
  void Initialize() override;
  // Stops the timer, FlushFiles(False), then frees every file.
  void Reset() override;

  int32_t FlushInterval() const { return FFlushInterval; }
  TZQBThreadTimer& FlushTimer() const { return *FFlushTimer; }
  // The current local time stamp of the time source.
  int64_t CurrentTimeStamp() const;
  // Test hook: flush ages are measured with Source (nullptr: the wall clock).
  void SetTimeStampSourceForTest(TZQBTimeStampSource Source) { FTimeStampSource.store(Source); }

 private:
  // One visit of the timer: FlushFiles(True); a failure leaves the blocks
  // modified for the next visit.
  void FlushTimerVisit();

  std::unique_ptr<TZQBThreadTimer> FFlushTimer;
  int32_t FFlushInterval = 0;
  std::atomic<TZQBTimeStampSource> FTimeStampSource{nullptr};
};
