// Files and folders at the operating system's edge: the only unit that makes
// file calls (<fcntl.h>, <unistd.h>, <sys/file.h>, directory listing). Names
// are UTF-8 as the kernel takes them. Every call reports failure as the
// system's error number (errno), 0 meaning success; reads and writes return
// -1 and leave the number in errno (LastErrorCode of zqbplenv.h).
//
// The engine's file semantics are built here on POSIX:
// - Share modes: every open takes flock(LOCK_SH | LOCK_NB), or LOCK_EX | LOCK_NB
//   for an exclusive open; a conflict fails the open with EBUSY and leaves the
//   file untouched (a create truncates only after its share lock is granted).
// - Byte-range locks are open-file-description locks (F_OFD_SETLK): they
//   conflict between processes and between two opens in one process, and end
//   with the descriptor or the process (also on kill -9). Each TPlFile keeps
//   a table of the ranges it holds: a lock overlapping one of them is refused
//   and an unlock must name a held range exactly, as the engine's lock
//   manager expects of every file. A write lock needs a writable
//   descriptor, so a read-only open is made read-write when the system
//   allows it and writes are refused here; a descriptor the system gives
//   only for reading takes read locks, which conflict with the write locks
//   of writable holders only.
// - Names: trailing spaces of each part are dropped, and a part that does not
//   exist exactly is looked up ignoring case (a unique match is taken), so
//   "Customers.ZQBTbl" finds "customers.zqbtbl".
// - Rename never overwrites (renameat2 RENAME_NOREPLACE; across file systems
//   copy, fsync, unlink); rename and delete are refused with EBUSY while any
//   other open holds the file.
// - The read-only attribute is the absence of every write bit in the mode,
//   tested explicitly (root ignores permission bits). New files get mode 0660
//   and new folders 0770 (less the umask).
// Thread safety: the name functions are re-entrant; one TPlFile must be used
// by one thread at a time (the engine calls it inside the file's section).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zqbpl {

// A read-only view of a file's first bytes, shared with every process that
// has the file open (MAP_SHARED): its bytes are what a read of the file would
// give at that moment, writes of other processes included, without a system
// call. Only bytes inside the file may be read through it (a page wholly past
// the file's end faults). It outlives the descriptor it was made from.
class TPlFileView {
 public:
  TPlFileView(const uint8_t* Data, int64_t Length) : FData(Data), FLength(Length) {}
  ~TPlFileView();
  TPlFileView(const TPlFileView&) = delete;
  TPlFileView& operator=(const TPlFileView&) = delete;

  const uint8_t* Data() const { return FData; }
  int64_t Length() const { return FLength; }

 private:
  const uint8_t* FData;
  int64_t FLength;
};

// Open flags.
constexpr uint32_t PL_FILE_READ_ONLY = 1;  // reads only
constexpr uint32_t PL_FILE_EXCLUSIVE = 2;  // exclusive share mode
constexpr uint32_t PL_FILE_CREATE = 4;     // create, or truncate an existing file
// Create when absent, else open the file as it is (never truncated): one
// step of the system, so that two processes opening a name that nobody has
// made yet share one new file and neither truncates what the other wrote.
constexpr uint32_t PL_FILE_OPEN_ALWAYS = 8;
// A symbolic link as the name's last part is refused (ELOOP): files of a
// folder that others can write, read or written only as what they are.
constexpr uint32_t PL_FILE_NO_FOLLOW = 16;
// A new file of exactly the name given (O_CREAT | O_EXCL): the name is not
// resolved, and the open fails with EEXIST when the name exists. For names
// the caller has made unique, which need no look-up in their folder.
constexpr uint32_t PL_FILE_CREATE_NEW = 32;

// What the system knows of a name. Times are local wall-clock milliseconds
// since 1970-01-01 00:00 (the UTC instant plus the local offset in force at
// that instant); Created is the birth time where the file system keeps one,
// else the modification time.
struct TPlFileStatus {
  bool IsDirectory = false;
  bool ReadOnly = false;  // no write bit in the mode
  int64_t Size = 0;
  int64_t Created = 0;
  int64_t Modified = 0;
};

// The wall clock in the form of file times: local milliseconds since 1970.
int64_t LocalTimeMilliseconds();

// A second open of a file (its own open file description) through which a
// thread waits in the system for a byte range that other holders keep: the
// system wakes it when they let go (another process's release, one of this
// process's other descriptions, a holder's death), never a poll. Used by one
// thread at a time; any number of waiters may wait on one file at once, each
// on its own. It locks nothing it keeps: a range found free is let go at
// once, to be taken through the file itself.
class TPlRangeWaiter {
 public:
  TPlRangeWaiter(int Descriptor, bool ReadLock) : FDescriptor(Descriptor), FReadLock(ReadLock) {}
  ~TPlRangeWaiter();
  TPlRangeWaiter(const TPlRangeWaiter&) = delete;
  TPlRangeWaiter& operator=(const TPlRangeWaiter&) = delete;

  // Blocks until no other holder keeps a lock that conflicts with the range
  // (Free true) or MaxMicroseconds have passed (Free false, never before
  // that time; at most about a millisecond after it). Every lock of every
  // other description counts, the file's own included. ENOSYS when the
  // process has no signal to end a wait with (every real-time signal has a
  // handler or a disposition of the host program's); other failures return
  // their error number.
  int WaitUntilFree(int64_t Offset, int64_t Length, int64_t MaxMicroseconds, bool& Free);

 private:
  int FDescriptor;
  bool FReadLock;
};

// The real-time signal that ends a thread's range waits (a handler that does
// nothing, installed without SA_RESTART the first time a wait needs it, and
// only on a signal whose disposition is still the default); 0 when none is
// free. For tests.
int RangeWaitSignal();

// One open file.
class TPlFile {
 public:
  TPlFile() = default;
  ~TPlFile();
  TPlFile(const TPlFile&) = delete;
  TPlFile& operator=(const TPlFile&) = delete;

  // Opens FileName (resolved as above) with the flags; fails with EISDIR for
  // a folder and EBUSY when the share lock conflicts. Only on a closed file.
  int Open(const std::string& FileName, uint32_t Flags);
  // Closes the descriptor (releasing its share lock and byte-range locks);
  // the file is closed afterwards in every case.
  int Close();
  bool IsOpen() const { return FDescriptor >= 0; }
  bool ReadOnly() const { return FReadOnly; }
  // The file's permission bits at the open gave no one write access.
  bool ModeReadOnly() const { return FModeReadOnly; }
  // The name the system opened, after resolution.
  const std::string& FileName() const { return FFileName; }

  // Reads up to Count bytes at Offset: the bytes read (fewer only at the end
  // of the file or when a failure follows some bytes), or -1.
  int32_t Read(int64_t Offset, void* Buffer, int32_t Count);
  // Writes Count bytes at Offset: the bytes written (fewer only when a
  // failure follows some bytes), or -1 (EBADF on a read-only file).
  int32_t Write(int64_t Offset, const void* Buffer, int32_t Count);
  int GetSize(int64_t& Size);
  // Cuts or extends the file to Size bytes (EBADF on a read-only file).
  int SetSize(int64_t Size);
  // fdatasync: the bytes and what reading them needs (the size) reach
  // stable storage; times of the file may follow later.
  int Flush();
  int GetStatus(TPlFileStatus& Status);
  // A view of the first Length bytes of the open file (see TPlFileView).
  int MapForReading(int64_t Length, std::unique_ptr<TPlFileView>& View);

  // Granted is false when the range overlaps a range held through this file
  // or the system refuses it (another holder); other failures return their
  // error number. Length must be at least 1 and the range must fit Int64.
  int Lock(int64_t Offset, int64_t Length, bool& Granted);
  // Released is false unless (Offset, Length) is a range held exactly.
  int Unlock(int64_t Offset, int64_t Length, bool& Released);
  // Releases the bytes Offset .. Offset + Length - 1 out of the one held
  // range that contains them, with one call of the system: the system
  // splits its lock in place, so the rest of the range never stops being
  // held. What remains before and after them is held as ranges of their own
  // (an exact range is released as by Unlock). Released is false, and
  // nothing is released, unless one held range contains all of the bytes.
  int UnlockPart(int64_t Offset, int64_t Length, bool& Released);
  // Releases Count one-byte ranges held at Offset .. Offset + Count - 1 with
  // one call of the system. Released is false, and nothing is released,
  // unless each of those bytes is a range of its own held through this file.
  int UnlockBytes(int64_t Offset, int64_t Count, bool& Released);
  // Releases the Count one-byte ranges held at Offsets (ascending, no
  // repeats) with as few calls of the system as the file's other held
  // ranges allow: one call covers a stretch from one of the bytes to a later
  // one when no other range held through this file lies between them (the
  // bytes in between are held by no one through this file, and a release
  // leaves every other file's locks alone). Released is false, and nothing
  // is released, unless each offset is a range of its own held through this
  // file. A failure of the system returns its error number; the stretches
  // released before it have left the table.
  int UnlockByteList(const int64_t* Offsets, size_t Count, bool& Released);
  // A waiter on a second open of this file (see TPlRangeWaiter), which
  // takes the lock type this file takes; the file may be used and closed
  // while the waiter waits.
  int OpenRangeWaiter(std::unique_ptr<TPlRangeWaiter>& Waiter);
  int32_t NumLocks() const;
  // Successful Flush calls since the open; for tests.
  int64_t Flushes() const { return FFlushes; }
  // Successful Flush calls of every file of the process (benchmarks).
  static int64_t ProcessFlushes();

 private:
  int FDescriptor = -1;
  bool FReadOnly = false;       // writes refused
  bool FReadLocksOnly = false;  // the descriptor was only given for reading
  bool FModeReadOnly = false;
  std::string FFileName;
  // Begin offset -> length. The threads of a process lock and unlock ranges
  // of one file at once: the table is kept under FLocksGuard, the system's
  // lock calls are made outside it. A range is entered before its lock call
  // and left after its unlock call, so no other thread of the process takes
  // an overlapping range while the system's lock is being changed.
  std::map<int64_t, int64_t> FLocks;
  mutable std::mutex FLocksGuard;
  int64_t FFlushes = 0;
};

// The name the system would use for FileName: trailing spaces of each part
// dropped and absent parts matched ignoring case. A part with no match (or
// several) stays as given, and so does everything after it.
std::string ResolveFileName(const std::string& FileName);

// False (errno ENOENT) when the name does not exist.
bool GetFileStatus(const std::string& FileName, TPlFileStatus& Status);
// A file or a folder of that name exists.
bool FileExists(const std::string& FileName);
// The name (found as by GetFileStatus) is a symbolic link itself.
bool IsSymbolicLink(const std::string& FileName);
bool DirectoryExists(const std::string& Path);
int CreateDirectory(const std::string& Path);
// Removes an empty folder only.
int RemoveDirectory(const std::string& Path);
// Renames a file; EEXIST when NewFileName exists (also in other case, unless
// it is the same file), EBUSY while the file is open elsewhere.
int RenameFile(const std::string& FileName, const std::string& NewFileName);
// Deletes a file; EBUSY while it is open elsewhere.
int DeleteFile(const std::string& FileName);
// Makes the folder that holds FileName durable (fsync of the folder), so
// that a name just created, renamed or deleted there survives a power loss.
int SyncParentFolder(const std::string& FileName);
// The bare names of the entries of Mask's folder that are not folders and
// whose names match Mask's last part ('*' and '?' wildcards, ignoring case;
// "*.*" matches every name). Nothing when the folder cannot be read.
void ListFiles(const std::string& Mask, std::vector<std::string>& Names);

}  // namespace zqbpl
