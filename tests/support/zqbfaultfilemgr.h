// Fault-injecting file manager for tests: a file manager whose files live on
// a simulated disk in memory, which can fail the n-th write, flush or rename,
// run out of room, and crash (drop every write no finished flush covers).
//
// Contract of the simulated disk:
// - Every file has two images: its bytes (what reads see, like the
//   operating system's page cache) and its flushed bytes (what survives a
//   crash). A finished Flush of a file makes its flushed bytes equal to its
//   bytes; a failed flush changes nothing durable.
// - Names are durable at once: CreateFile makes a name (holding the flushed
//   bytes it had, none for a new name), RenameFile and DeleteFile move or
//   remove it. A name never replaces an existing one on rename (as the
//   operating system's manager). Names are compared with case.
// - Shared access, as the engine's plain operating-system manager: the table
//   keeps a file only while a stream uses it; FileExists, FileSize and
//   GetFileNames ask the disk. Byte-range locks are the in-process ones of
//   the file object.
// - Faults, counted over every file of the manager from the moment they are
//   set: FailAt(fkWrite, n) makes the n-th write return -1 without writing;
//   FailAt(fkFlush, n) makes the n-th flush raise EZQBPlainException;
//   FailAt(fkRename, n) and FailAt(fkCreate, n) make the n-th rename or
//   create raise the manager's error 600 (the name is left as it was).
//   Each fault fires once. SetCapacity(Bytes) bounds the bytes of all files
//   together: a write that does not fit writes what fits and returns that
//   count (-1 when nothing fits), as a full disk does. Size changes are
//   neither counted nor bounded.
// - CrashAt(n): at the n-th changing operation (create, write, size change,
//   flush, rename, delete) every file's bytes fall back to its flushed bytes
//   and the process counts as dead: that operation and every later one fails
//   (writes and reads -1, the rest raise), so the code under test unwinds
//   without touching the disk. Crash() does the same at once. Once every
//   stream is freed, Restart() brings the disk back for a new "process".
//
// - Events: every changing operation that reaches the disk (write, size
//   change, flush, create, rename, delete) and every flush of a folder is
//   recorded in order with the file's name, so that a test can check the
//   order of writes and flushes across files (Events, ClearEvents).
//
// Threading: the disk has one lock of its own, taken inside a file's file
// section; several threads may use the manager.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/services/zqbfilemgr.h"

namespace zqbtestsupport {

enum TZQBFaultKind : uint8_t { fkWrite, fkFlush, fkRename, fkCreate };

// What an event did.
enum TZQBFaultEventKind : uint8_t {
  feWrite,
  feSetSize,
  feFlush,
  feCreate,
  feRename,
  feDelete,
  feFlushPath
};

// One operation that reached the disk (failed ones are not recorded).
struct TZQBFaultEvent {
  TZQBFaultEventKind Kind;
  std::u16string Name;
  int64_t Offset = 0;  // write offset, or the new size
  int64_t Count = 0;   // bytes written
};

class TZQBFaultFileManager;

// One name's images on the simulated disk.
struct TZQBFaultImage {
  std::vector<uint8_t> Bytes;
  std::vector<uint8_t> Flushed;
};

class TZQBFaultFile : public TZQBFile {
 public:
  TZQBFaultFile(TZQBFaultFileManager* Owner, const std::u16string& AFileName,
                TZQBFileOptions AOptions);

  int64_t GetFileSize() override;
  void SetFileSize(int64_t Value) override;
  int64_t GetFileCreated() override { return 0; }
  int64_t GetFileModified() override { return 0; }
  std::unique_ptr<TZQBFileStream> CreateNew() override;
  std::unique_ptr<TZQBFileStream> Open() override;
  // Opens the name, making it empty when the disk does not have it (a
  // counted create).
  std::unique_ptr<TZQBFileStream> OpenOrCreate() override;
  void Rename(const std::u16string& NewFileName) override;
  void Delete() override;
  void Flush(bool CheckAge) override;
  using TZQBFile::Read;
  using TZQBFile::Write;
  int32_t Read(int64_t Offset, int32_t Count, void* Buffer) override;
  int32_t Write(int64_t Offset, int32_t Count, const void* Buffer) override;

 private:
  TZQBFaultFileManager* FOwner;
  // The image this object works on (kept after a delete, like an unlinked
  // open file); guarded by the disk lock.
  std::shared_ptr<TZQBFaultImage> FImage;
};

class TZQBFaultFileManager : public TZQBFileManager {
 public:
  TZQBFaultFileManager() { Initialize(); }
  ~TZQBFaultFileManager() override;

  bool GetExclusiveFileAccess() override { return false; }
  bool GetVirtualOnly() override { return false; }
  bool GetCaseInsensitive() override { return false; }
  std::unique_ptr<TZQBFile> CreateFileObject(const std::u16string& FileName,
                                             TZQBFileOptions Options) override;
  void GetFileNames(const std::u16string& Mask, bool IncludeExtensions,
                    TZQBStringsList& FileNames) override;
  bool FileExists(const std::u16string& Value, TZQBFileOptions AOptions) override;
  int64_t FileSize(const std::u16string& Value, TZQBFileOptions AOptions) override;
  // Recorded as an event (names are durable at once on this disk).
  void FlushPath(const std::u16string& FileName) override;

  // ---- faults ----
  // The N-th operation of Kind from now fails (1-based); 0 clears it.
  void FailAt(TZQBFaultKind Kind, int64_t N);
  // Bytes all files may hold together; -1 for no bound.
  void SetCapacity(int64_t Bytes);
  // The N-th changing operation from now crashes the disk (1-based); 0
  // clears it.
  void CrashAt(int64_t N);
  void Crash();
  // After a crash, with every stream freed: the disk works again.
  void Restart();
  bool Crashed();

  // ---- what the disk holds and counts ----
  // Operations of Kind and changing operations since the manager was made.
  int64_t Count(TZQBFaultKind Kind);
  int64_t ChangeCount();
  // The bytes (or flushed bytes) of Name; empty when the name does not exist.
  bool Exists(const std::u16string& Name);
  std::vector<uint8_t> Bytes(const std::u16string& Name);
  std::vector<uint8_t> FlushedBytes(const std::u16string& Name);
  // Puts Bytes under Name as written and flushed.
  void Store(const std::u16string& Name, const std::vector<uint8_t>& Bytes);
  // The operations recorded since the manager was made or last cleared.
  std::vector<TZQBFaultEvent> Events();
  void ClearEvents();

 private:
  friend class TZQBFaultFile;
  // Inside the disk lock: counts one changing operation (and Kind when it
  // is a counted one); true when the operation is to fail. A crash reached
  // here leaves the disk dead.
  bool CountChange(int Kind);
  int64_t UsedBytes() const;
  void CrashDisk();
  // Inside the disk lock.
  void Record(TZQBFaultEventKind Kind, const std::u16string& Name, int64_t Offset = 0,
              int64_t Count = 0);

  std::mutex FDiskLock;
  // Guarded by FDiskLock.
  std::map<std::u16string, std::shared_ptr<TZQBFaultImage>> FDisk;
  int64_t FCounts[4] = {0, 0, 0, 0};
  int64_t FFailAt[4] = {0, 0, 0, 0};  // absolute counts at which to fail
  int64_t FChanges = 0;
  int64_t FCrashAt = 0;  // absolute change count at which to crash
  int64_t FCapacity = -1;
  bool FCrashed = false;
  std::vector<TZQBFaultEvent> FEvents;
};

}  // namespace zqbtestsupport
