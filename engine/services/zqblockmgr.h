// Lock manager and lock file. Every configuration and every database has a
// lock file that holds no data: sessions of all processes meet in it through
// byte-range locks. TZQBLockManager opens the file, gives its session one of
// 4,096 slot bytes (locked for as long as the session uses the file) and grants
// shared, exclusive, read, write and transaction locks on lockable
// configuration objects as locks on the regions each object names (see README,
// Lock file). Under exclusive file access the file stream's in-process session
// count and numbered read/write locks take the place of the byte ranges.
//
// The lockable configuration objects the managers work on (TZQBConfigObject,
// TZQBLockableConfigObject, the lock types and their time-outs) are the
// catalogue's, engine/catalog/zqblockable.h.
//
// A refused lock is tried again after a yield (at once when another session
// of this process holds it: its release wakes the waiter), then its session
// sleeps until a release can hand it the range (a session of this process),
// or waits in the operating system's blocking lock wait (another process),
// trying again after 5 ms to 20 ms whatever happened (100 ms for a sleeper
// behind an earlier waiter of an overlapping range), until the time-out;
// every lock is tried at least once, also with a time-out of 0 or less. A
// manager serves one session at a time (the session's lock).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/catalog/zqblockable.h"
#include "engine/foundation/zqbcommon.h"

class TZQBFileManager;
class TZQBFileStream;
class TZQBMemoryStream;

// ---- Lock-file byte map -----------------------------------------------------------
// The regions every lockable object answers (offset, range, lock index; k is
// the object's lock slot, 1 to 4,096, modules 1 to 1,024). A shared or read
// lock takes the one byte at offset + session slot - 1, an exclusive, write or
// transaction lock the whole region. The table is in README, Lock file.
namespace ZQBLockMap {
inline constexpr int32_t SessionSlotsOffset = 0;
inline constexpr int32_t MaxSessionSlots = 4096;
inline constexpr int32_t RegionRange = 4096;  // one byte per session slot
// Configuration lock file.
inline constexpr int32_t ConfigTransactionOffset = 4096;  // range 1, index 0
inline constexpr int32_t ConfigTransactionIndex = 0;
inline constexpr int32_t ConfigReadWriteOffset = 4097;  // range 4,096, index 1
inline constexpr int32_t ConfigReadWriteIndex = 1;
inline constexpr int32_t LogTransactionOffset = 8193;  // range 1, index 2
inline constexpr int32_t LogTransactionIndex = 2;
inline constexpr int32_t LogReadWriteOffset = 8194;  // range 4,096, index 3
inline constexpr int32_t LogReadWriteIndex = 3;
constexpr int32_t UserOffset(int32_t k) { return 8194 + k * 4096; }  // shared, exclusive
constexpr int32_t UserIndex(int32_t k) { return k + 3; }
constexpr int32_t JobOffset(int32_t k) { return 16785410 + k * 4096; }
constexpr int32_t JobIndex(int32_t k) { return k + 4099; }
constexpr int32_t StoreOffset(int32_t k) { return 33562626 + k * 4096; }
constexpr int32_t StoreIndex(int32_t k) { return k + 8195; }
constexpr int32_t ModuleOffset(int32_t k) { return 50339842 + k * 4096; }
constexpr int32_t ModuleIndex(int32_t k) { return k + 12291; }
inline constexpr int32_t ConfigReadWriteLockCount = 13316;  // indices 0 to 13,315
// The regions of an object that is locked for transactions (one byte) and
// for reading and writing (one byte per session slot): the configuration
// and the log. Other lock types have no region (offset 0, range 0, index -1).
struct TTransactionSpace {
  int32_t TransactionOffset;
  int32_t TransactionIndex;
  int32_t ReadWriteOffset;
  int32_t ReadWriteIndex;

  static constexpr bool ReadWrite(TZQBLockType LockType) {
    return LockType == ltRead || LockType == ltWrite;
  }
  constexpr int32_t Offset(TZQBLockType LockType) const {
    return LockType == ltTransaction ? TransactionOffset : ReadWrite(LockType) ? ReadWriteOffset : 0;
  }
  constexpr int32_t Range(TZQBLockType LockType) const {
    return LockType == ltTransaction ? 1 : ReadWrite(LockType) ? RegionRange : 0;
  }
  constexpr int32_t Index(TZQBLockType LockType) const {
    return LockType == ltTransaction ? TransactionIndex : ReadWrite(LockType) ? ReadWriteIndex : -1;
  }
};
inline constexpr TTransactionSpace ConfigSpace{ConfigTransactionOffset, ConfigTransactionIndex,
                                               ConfigReadWriteOffset, ConfigReadWriteIndex};
inline constexpr TTransactionSpace LogSpace{LogTransactionOffset, LogTransactionIndex,
                                            LogReadWriteOffset, LogReadWriteIndex};
// Database lock file.
inline constexpr int32_t DatabaseOffset = 4096;  // shared, exclusive; range 4,096, index 0
inline constexpr int32_t DatabaseIndex = 0;
inline constexpr int32_t CatalogTransactionOffset = 8192;  // range 1, index 1
inline constexpr int32_t CatalogTransactionIndex = 1;
inline constexpr int32_t CatalogReadWriteOffset = 8193;  // range 4,096, index 2
inline constexpr int32_t CatalogReadWriteIndex = 2;
constexpr int32_t TableOffset(int32_t k) { return 8193 + k * 4096; }  // shared, exclusive
constexpr int32_t TableIndex(int32_t k) { return k + 2; }
constexpr int32_t TableTransactionOffset(int32_t k) { return 16789504 + k; }  // range 1
constexpr int32_t TableTransactionIndex(int32_t k) { return k + 4098; }
constexpr int32_t TableReadWriteOffset(int32_t k) { return 16789505 + k * 4096; }
constexpr int32_t TableReadWriteIndex(int32_t k) { return k + 8194; }
// The database's transaction region covers every table's transaction byte,
// its read/write region every table's read/write region. Their in-process
// indexes come after every table's and routine's, so that under exclusive
// file access a database-wide lock is never table slot 1's lock.
inline constexpr int32_t DatabaseTransactionOffset = 16789505;  // range 4,096, index 16,387
inline constexpr int32_t DatabaseTransactionRange = 4096;
inline constexpr int32_t DatabaseTransactionIndex = 16387;
inline constexpr int32_t DatabaseReadWriteOffset = 16793601;  // index 16,388
inline constexpr int32_t DatabaseReadWriteRange = 16777216;
inline constexpr int32_t DatabaseReadWriteIndex = 16388;
constexpr int32_t RoutineOffset(int32_t k) { return 33566721 + k * 4096; }  // shared, exclusive
constexpr int32_t RoutineIndex(int32_t k) { return k + 12290; }
inline constexpr int32_t DatabaseReadWriteLockCount = 16389;  // indices 0 to 16,388
}  // namespace ZQBLockMap

// ---- No-wait lock holders ------------------------------------------------------------
// A lock taken without waiting and held across many calls (a table manager's
// read window) must never be held while its thread waits for another lock,
// nor while its own session converts it into a write lock. Such a holder
// registers with its thread; every lock manager asks the thread's holders to
// give their locks back before it asks the operating system for any lock.
class TZQBNoWaitLockHolder {
 public:
  TZQBNoWaitLockHolder() = default;
  virtual ~TZQBNoWaitLockHolder() = default;
  TZQBNoWaitLockHolder(const TZQBNoWaitLockHolder&) = delete;
  TZQBNoWaitLockHolder& operator=(const TZQBNoWaitLockHolder&) = delete;

  // Gives the held lock back; must not raise.
  virtual void ReleaseNoWaitLock() noexcept = 0;
  // Adds or removes the holder from the calling thread's list.
  void RegisterNoWaitLock();
  void UnregisterNoWaitLock();
};

// What the lock waits of the process did so far (tests): the tries after a
// lock's first, the sleeps until a release of this process, the waits in the
// operating system, and the waiters a release (or a waiter that did not get
// its range) woke. A wait that ends on the re-check bound (5 ms to 20 ms;
// nothing woke it) is followed by a re-check: a try counted in Rechecks alone, and
// the same sleep or system wait again, not counted anew.
struct TZQBLockWaitCounts {
  int64_t Retries = 0;
  int64_t Sleeps = 0;
  int64_t SystemWaits = 0;
  int64_t Wakes = 0;
  int64_t Rechecks = 0;
};
TZQBLockWaitCounts ZQBLockWaitCounts();
// Sets the first re-check bound of every lock wait of the process (tests,
// which count the wakes of a release alone); 0 or less restores 5 ms.
void ZQBSetLockRecheckForTest(int64_t Microseconds);

// The calling thread's no-wait holders give their locks back: what every
// lock manager does before it asks for a lock, and what any other wait for
// a lock (the journal's lock byte) does before it waits.
void ZQBReleaseNoWaitLocks();

// ---- Lock manager ------------------------------------------------------------------
//
//   closed --Open [OpenLockFile, AcquireSession]--> opened
//   opened --Close [ReleaseSession, CloseLockFile]--> closed
//   closed <--Open fails (504: the file is closed again)
//
// Invariant: while opened without exclusive file access, the session's slot
// byte SessionLockSlot - 1 is locked through FileStream (unless the owner is
// read-only or temporary, when nothing is locked at all).
struct TZQBLockFileWaits;

class TZQBLockManager : public TZQBBaseObject {
 public:
  TZQBLockManager(TZQBLockableConfigObject* ConfigObjectToManage,
                  TZQBFileManager* FileManagerToUse);
  // Closes; a destructor never raises.
  ~TZQBLockManager() override;
  TZQBLockManager(const TZQBLockManager&) = delete;
  TZQBLockManager& operator=(const TZQBLockManager&) = delete;

  TZQBLockableConfigObject* ConfigObject() const { return FConfigObject; }
  TZQBFileManager* FileManager() const { return FFileManager; }
  const std::u16string& FileName() const { return FFileName; }
  // Ignored while opened.
  void SetFileName(const std::u16string& Value);
  TZQBFileStream* FileStream() const { return FFileStream.get(); }
  bool Opened() const { return FOpened; }
  std::u16string FullFileName() { return GetFullFileName(); }
  int32_t SessionLockSlot() { return GetSessionLockSlot(); }
  bool SessionChecked() { return GetSessionChecked(); }

  // FileName here; the derived managers put the folder in front.
  virtual std::u16string GetFullFileName();
  // Kept by the derived manager for its session (across reopenings).
  virtual int32_t GetSessionLockSlot() = 0;
  virtual void SetSessionLockSlot(int32_t Value) = 0;
  virtual bool GetSessionChecked() = 0;
  virtual void SetSessionChecked(bool Value) = 0;
  // The number of lock indices the file needs under exclusive file access.
  virtual int32_t GetReadWriteLockCount() = 0;
  // EZQBException 504 "The maximum number of concurrent sessions (%s) has
  // been reached".
  [[noreturn]] virtual void RaiseMaxSessionsError(int32_t Count);
  virtual int32_t GetMaxSessionSlots() { return ZQBLockMap::MaxSessionSlots; }
  virtual int32_t GetReservedSessionSlots() { return 0; }
  // Locks the first free slot byte of 1 .. max - reserved; 504 when none.
  virtual void AllocateSessionLockSlot();
  // Unlocks the slot byte; the slot number stays with the session.
  virtual void ReleaseSessionLockSlot();
  virtual void CheckSessionCount();
  virtual void ReleaseSessionCount();
  // A kept slot is locked again; when another session holds its byte now, a
  // fresh slot is allocated and kept instead.
  virtual void AcquireSession();
  virtual void ReleaseSession();
  virtual void OpenLockFile();
  virtual void CloseLockFile();
  // WaitTimeout -1: the object's GetLockTimeout(LockType). At least one
  // attempt is made; false when the time-out passed without the lock.
  virtual bool ReadLockObject(TZQBLockableConfigObject* Object, TZQBLockType LockType,
                              int32_t WaitTimeout);
  virtual bool ReadUnlockObject(TZQBLockableConfigObject* Object, TZQBLockType LockType);
  virtual bool WriteLockObject(TZQBLockableConfigObject* Object, TZQBLockType LockType,
                               int32_t WaitTimeout);
  virtual bool WriteUnlockObject(TZQBLockableConfigObject* Object, TZQBLockType LockType);
  // A failed drop (the file stays): nothing here; the derived managers log a
  // warning event with the system's text.
  virtual void DoDropError(const std::u16string& ErrorMessage);

  virtual void Open();
  virtual void Close();
  // For an owner that is not temporary: Close and delete the file; failures
  // are reported to DoDropError, not raised.
  virtual void Drop();

  // True when the lock was taken now; false when nothing had to be done;
  // the object's LockError (300) when it cannot be had. LockTimeout -1: the
  // object's own time-out.
  bool LockObject(TZQBLockableConfigObject* ObjectToLock, TZQBLockType LockType,
                  int32_t LockTimeout = -1);
  // The object's UnlockError (301) when an unlock fails.
  void UnlockObject(TZQBLockableConfigObject* ObjectToUnlock, TZQBLockType UnlockType);
  // Whether LockObject(ltRead) has nothing to take: the object is read-only
  // or this session holds it exclusively or has its read, write or
  // transaction lock, so no other session can write it. Memory only.
  static bool ReadLockCovered(const TZQBLockableConfigObject& Object);
  // One attempt at Object's read lock (ReadLockObject with time-out 0) that
  // leaves the thread's no-wait holders (TZQBNoWaitLockHolder) alone; false
  // when another session holds a conflicting lock. Nothing is recorded in the
  // object's LockState.
  bool TryReadLockObject(TZQBLockableConfigObject* Object, TZQBLockType LockType);

 protected:
  // Slot bytes and the in-process session count do nothing (and succeed)
  // when the owner is read-only or temporary or there is no file stream.
  bool SessionLocksInactive() const;
  bool LockSessionSlot(int32_t Slot);
  bool UnlockSessionSlot(int32_t Slot);
  // The read/write operations succeed at once for a read-only or temporary
  // owner, a temporary object or one temporary for its session.
  bool ObjectLocksInactive(const TZQBLockableConfigObject* Object) const;

 private:
  // One attempt, a second after a yield (none when a session of this
  // process holds the range), then a try each time a release by a session
  // of this process picks this waiter, or the system's wait finds
  // the range free while only another process holds it, and after 5 ms to
  // 20 ms whatever happened, until WaitTimeout ms have passed. A range taken
  // is recorded as held.
  bool RetryLockRegion(int64_t Offset, int64_t Length, int32_t WaitTimeout);

  // Set at construction.
  TZQBLockableConfigObject* FConfigObject;  // not owned
  TZQBFileManager* FFileManager;            // not owned
  // Used by one session at a time.
  std::u16string FFileName = u"zqb.lock";
  std::unique_ptr<TZQBFileStream> FFileStream;
  // The process's record of the lock file's held and awaited ranges (nil
  // while closed or with exclusive file access).
  TZQBLockFileWaits* FWaits = nullptr;
  bool FOpened = false;
  // What this session holds through FFileStream: its slot byte (0 = none)
  // and its share of the in-process session count.
  int32_t FHeldSlot = 0;
  bool FCountedSession = false;
};
