// Lock manager and lock file (see zqblockmgr.h and README, Lock file).
#include "engine/services/zqblockmgr.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/services/zqbfilemgr.h"

namespace {

constexpr int32_t ZQBMaxSessionsErrorCode = 504;

// The lock file is created empty and hidden; it is never read or written.
constexpr TZQBFileOptions LockFileOptions() { return TZQBFileOptions{foHidden}; }

// The calling thread's no-wait holders, and whether the lock asked for now
// is one of theirs (TryReadLockObject).
thread_local std::vector<TZQBNoWaitLockHolder*> NoWaitLockHolders;
thread_local bool TakingNoWaitLock = false;

}  // namespace

void ZQBReleaseNoWaitLocks() {
  if (TakingNoWaitLock || NoWaitLockHolders.empty()) return;
  const std::vector<TZQBNoWaitLockHolder*> holders = NoWaitLockHolders;
  for (TZQBNoWaitLockHolder* holder : holders) holder->ReleaseNoWaitLock();
}

// ---- TZQBNoWaitLockHolder ---------------------------------------------------------------

void TZQBNoWaitLockHolder::RegisterNoWaitLock() {
  if (std::find(NoWaitLockHolders.begin(), NoWaitLockHolders.end(), this) ==
      NoWaitLockHolders.end())
    NoWaitLockHolders.push_back(this);
}

void TZQBNoWaitLockHolder::UnregisterNoWaitLock() { std::erase(NoWaitLockHolders, this); }

// ---- TZQBLockManager -----------------------------------------------------------------

TZQBLockManager::TZQBLockManager(TZQBLockableConfigObject* ConfigObjectToManage,
                                 TZQBFileManager* FileManagerToUse)
    : FConfigObject(ConfigObjectToManage), FFileManager(FileManagerToUse) {}

TZQBLockManager::~TZQBLockManager() {
  // Close calls virtual operations of the derived manager, which is gone by
  // now (derived managers close in their own destructors). What this session
  // still holds is released here, since other sessions of the process may
  // keep the file open.
  try {
    if (FFileStream && FHeldSlot > 0) FFileStream->UnlockRegion(int64_t(FHeldSlot) - 1, 1);
    if (FFileStream && FCountedSession) FFileStream->ExclusiveDecSessionCount();
  } catch (...) {
  }
  FFileStream.reset();
  FOpened = false;
}

void TZQBLockManager::SetFileName(const std::u16string& Value) {
  if (!FOpened) FFileName = Value;
}

std::u16string TZQBLockManager::GetFullFileName() { return FFileName; }

void TZQBLockManager::RaiseMaxSessionsError(int32_t Count) {
  throw EZQBException(
      ZQBMaxSessionsErrorCode,
      FormatMessageText(u"The maximum number of concurrent sessions (%s) has been reached",
                        {IntToString(Count)}));
}

bool TZQBLockManager::SessionLocksInactive() const {
  return FConfigObject->ReadOnly() || FConfigObject->Temporary() || !FFileStream;
}

bool TZQBLockManager::LockSessionSlot(int32_t Slot) {
  if (SessionLocksInactive()) return true;
  if (!FFileStream->LockRegion(int64_t(ZQBLockMap::SessionSlotsOffset) + Slot - 1, 1)) return false;
  FHeldSlot = Slot;
  return true;
}

bool TZQBLockManager::UnlockSessionSlot(int32_t Slot) {
  if (SessionLocksInactive()) return true;
  if (!FFileStream->UnlockRegion(int64_t(ZQBLockMap::SessionSlotsOffset) + Slot - 1, 1))
    return false;
  if (FHeldSlot == Slot) FHeldSlot = 0;
  return true;
}

bool TZQBLockManager::ObjectLocksInactive(const TZQBLockableConfigObject* Object) const {
  return FConfigObject->ReadOnly() || FConfigObject->Temporary() || Object->Temporary() ||
         Object->TemporaryForSession() || !FFileStream;
}

void TZQBLockManager::AllocateSessionLockSlot() {
  const int32_t count = GetMaxSessionSlots() - GetReservedSessionSlots();
  for (int32_t slot = 1; slot <= count; ++slot) {
    if (LockSessionSlot(slot)) {
      SetSessionLockSlot(slot);
      return;
    }
  }
  RaiseMaxSessionsError(count);
}

void TZQBLockManager::ReleaseSessionLockSlot() {
  const int32_t slot = GetSessionLockSlot();
  if (slot > 0) UnlockSessionSlot(slot);
}

void TZQBLockManager::CheckSessionCount() {
  if (SessionLocksInactive()) {
    SetSessionChecked(true);
    return;
  }
  const int32_t limit = GetMaxSessionSlots() - GetReservedSessionSlots();
  if (FFileStream->ExclusiveIncSessionCount() > limit) {
    FFileStream->ExclusiveDecSessionCount();
    RaiseMaxSessionsError(limit);
  }
  FCountedSession = true;
  SetSessionChecked(true);
}

void TZQBLockManager::ReleaseSessionCount() {
  if (SessionLocksInactive()) return;
  if (GetSessionChecked() && FCountedSession) {
    FFileStream->ExclusiveDecSessionCount();
    FCountedSession = false;
  }
}

void TZQBLockManager::AcquireSession() {
  if (FFileManager->ExclusiveFileAccess()) {
    if (GetSessionChecked()) {
      if (!SessionLocksInactive()) {
        FFileStream->ExclusiveIncSessionCount();
        FCountedSession = true;
      }
    } else {
      CheckSessionCount();
    }
    return;
  }
  const int32_t slot = GetSessionLockSlot();
  // A kept slot whose byte another session took meanwhile is given up: two
  // sessions on one slot would collide on every read byte.
  if (slot > 0 && LockSessionSlot(slot)) return;
  AllocateSessionLockSlot();
}

void TZQBLockManager::ReleaseSession() {
  if (FFileManager->ExclusiveFileAccess()) {
    ReleaseSessionCount();
  } else {
    ReleaseSessionLockSlot();
  }
}

void TZQBLockManager::OpenLockFile() {
  if (FConfigObject->Temporary()) return;
  const std::u16string name = GetFullFileName();
  if (FFileManager->FileExists(name, LockFileOptions())) {
    FFileStream = FFileManager->OpenFile(name, LockFileOptions());
    if (!FConfigObject->ReadOnly() && FFileStream->Options().Contains(foReadOnly)) {
      FConfigObject->SetReadOnly(true);
    }
  } else {
    try {
      FFileStream = FFileManager->CreateFile(name, LockFileOptions());
    } catch (const EZQBBaseException&) {
      // A folder where no lock file can be made is a read-only one.
      FFileStream.reset();
      FConfigObject->SetReadOnly(true);
    }
  }
  if (FFileStream && FFileManager->ExclusiveFileAccess()) {
    FFileStream->ExclusiveSetReadWriteLockCount(GetReadWriteLockCount());
  }
}

void TZQBLockManager::CloseLockFile() {
  FFileStream.reset();
  FHeldSlot = 0;
  FCountedSession = false;
}

void TZQBLockManager::Open() {
  if (FOpened) return;
  OpenLockFile();
  try {
    AcquireSession();
  } catch (...) {
    CloseLockFile();
    throw;
  }
  FOpened = true;
}

void TZQBLockManager::Close() {
  if (!FOpened) return;
  ReleaseSession();
  CloseLockFile();
  FOpened = false;
}

void TZQBLockManager::DoDropError(const std::u16string&) {}

void TZQBLockManager::Drop() {
  if (FConfigObject->Temporary()) return;
  try {
    Close();
    FFileManager->DeleteFile(GetFullFileName());
  } catch (const EZQBBaseException& E) {
    DoDropError(E.Message());
  }
}

namespace {

// The releases of locks of this process's sessions: a session waiting for a
// lock sleeps until one of them, or for a short interval (another process's
// release wakes nobody here), instead of trying again at once.
struct TLockReleases {
  std::mutex Mutex;
  std::condition_variable Released;
  uint64_t Count = 0;
  int32_t Waiters = 0;
};

TLockReleases& LockReleases() {
  static TLockReleases releases;
  return releases;
}

uint64_t LockReleaseCount() {
  TLockReleases& releases = LockReleases();
  std::lock_guard<std::mutex> guard(releases.Mutex);
  return releases.Count;
}

// Every release wakes the waiters of the process: each tries its own lock
// again.
void NotifyLockReleased() {
  TLockReleases& releases = LockReleases();
  {
    std::lock_guard<std::mutex> guard(releases.Mutex);
    ++releases.Count;
    if (releases.Waiters == 0) return;
  }
  releases.Released.notify_all();
}

// The longest sleep between two tries: what another process's release may
// wait to be seen.
constexpr int32_t kLockPollMicroseconds = 1000;

// Sleeps until a release after Seen or Microseconds at most.
void WaitForLockRelease(uint64_t Seen, int32_t Microseconds) {
  TLockReleases& releases = LockReleases();
  std::unique_lock<std::mutex> lock(releases.Mutex);
  if (releases.Count != Seen) return;
  ++releases.Waiters;
  releases.Released.wait_for(lock, std::chrono::microseconds(Microseconds),
                             [&] { return releases.Count != Seen; });
  --releases.Waiters;
}

}  // namespace

bool TZQBLockManager::RetryLockRegion(int64_t Offset, int64_t Length, int32_t WaitTimeout) {
  const uint32_t start = TZQBEnvironment::GetTickCount();
  for (int32_t attempt = 0;; ++attempt) {
    const uint64_t seen = LockReleaseCount();
    if (FFileStream->LockRegion(Offset, Length)) return true;
    const uint32_t elapsed =
        TZQBEnvironment::CalcElapsedTime(start, TZQBEnvironment::GetTickCount());
    if (WaitTimeout <= 0 || elapsed >= uint32_t(WaitTimeout)) return false;
    // A lock held for a moment is taken at the next try; a longer wait
    // sleeps, never spins.
    if (attempt == 0) {
      TZQBEnvironment::YieldThread();
      continue;
    }
    const int64_t left = (int64_t(WaitTimeout) - int64_t(elapsed)) * 1000;
    WaitForLockRelease(seen, int32_t(std::min<int64_t>(left, kLockPollMicroseconds)));
  }
}

bool TZQBLockManager::ReadLockObject(TZQBLockableConfigObject* Object, TZQBLockType LockType,
                                     int32_t WaitTimeout) {
  if (ObjectLocksInactive(Object)) return true;
  ZQBReleaseNoWaitLocks();
  if (WaitTimeout == -1) WaitTimeout = Object->GetLockTimeout(LockType);
  if (FFileManager->ExclusiveFileAccess()) {
    return FFileStream->ExclusiveReadLock(Object->GetLockIndex(LockType),
                                          WaitTimeout < 0 ? 0u : uint32_t(WaitTimeout));
  }
  return RetryLockRegion(int64_t(Object->GetLockSpaceOffset(LockType)) + GetSessionLockSlot() - 1,
                         1, WaitTimeout);
}

bool TZQBLockManager::ReadUnlockObject(TZQBLockableConfigObject* Object, TZQBLockType LockType) {
  if (ObjectLocksInactive(Object)) return true;
  if (FFileManager->ExclusiveFileAccess())
    return FFileStream->ExclusiveReadUnlock(Object->GetLockIndex(LockType));
  const bool released = FFileStream->UnlockRegion(
      int64_t(Object->GetLockSpaceOffset(LockType)) + GetSessionLockSlot() - 1, 1);
  NotifyLockReleased();
  return released;
}

bool TZQBLockManager::WriteLockObject(TZQBLockableConfigObject* Object, TZQBLockType LockType,
                                      int32_t WaitTimeout) {
  if (ObjectLocksInactive(Object)) return true;
  ZQBReleaseNoWaitLocks();
  if (WaitTimeout == -1) WaitTimeout = Object->GetLockTimeout(LockType);
  if (FFileManager->ExclusiveFileAccess()) {
    return FFileStream->ExclusiveWriteLock(Object->GetLockIndex(LockType),
                                           WaitTimeout < 0 ? 0u : uint32_t(WaitTimeout));
  }
  return RetryLockRegion(Object->GetLockSpaceOffset(LockType), Object->GetLockSpaceRange(LockType),
                         WaitTimeout);
}

bool TZQBLockManager::WriteUnlockObject(TZQBLockableConfigObject* Object, TZQBLockType LockType) {
  if (ObjectLocksInactive(Object)) return true;
  if (FFileManager->ExclusiveFileAccess())
    return FFileStream->ExclusiveWriteUnlock(Object->GetLockIndex(LockType));
  const bool released = FFileStream->UnlockRegion(Object->GetLockSpaceOffset(LockType),
                                                  Object->GetLockSpaceRange(LockType));
  NotifyLockReleased();
  return released;
}

bool TZQBLockManager::ReadLockCovered(const TZQBLockableConfigObject& Object) {
  const TZQBLockStates state = Object.LockState();
  return Object.ReadOnly() || state.Contains(lsExclusiveLocked) || state.Contains(lsReadLocked) ||
         state.Contains(lsWriteLocked) || state.Contains(lsTransactionLocked);
}

bool TZQBLockManager::TryReadLockObject(TZQBLockableConfigObject* Object, TZQBLockType LockType) {
  struct TTaking {
    TTaking() { TakingNoWaitLock = true; }
    ~TTaking() { TakingNoWaitLock = false; }
  } taking;
  return ReadLockObject(Object, LockType, 0);
}

bool TZQBLockManager::LockObject(TZQBLockableConfigObject* ObjectToLock, TZQBLockType LockType,
                                 int32_t LockTimeout) {
  TZQBLockableConfigObject& obj = *ObjectToLock;
  const TZQBLockStates state = obj.LockState();
  if (LockTimeout == -1) LockTimeout = obj.GetLockTimeout(LockType);
  switch (LockType) {
    case ltShared:
      if (state.Contains(lsSharedLocked)) return false;
      if (state.Contains(lsExclusiveLocked) ||
          !ReadLockObject(ObjectToLock, LockType, LockTimeout)) {
        obj.LockError(LockType);
      }
      break;
    case ltExclusive:
      if (state.Contains(lsExclusiveLocked) || state.Contains(lsSharedLocked) ||
          !WriteLockObject(ObjectToLock, LockType, LockTimeout)) {
        obj.LockError(LockType);
      }
      break;
    case ltRead:
      if (ReadLockCovered(obj)) return false;
      if (!ReadLockObject(ObjectToLock, LockType, LockTimeout)) obj.LockError(LockType);
      break;
    case ltWrite:
      if (obj.ReadOnly() || state.Contains(lsExclusiveLocked) || obj.TransactionLockCount() != 1 ||
          state.Contains(lsWriteLocked)) {
        return false;
      }
      if (!WriteLockObject(ObjectToLock, LockType, LockTimeout)) obj.LockError(LockType);
      break;
    case ltTransaction:
      if (obj.ReadOnly() || state.Contains(lsExclusiveLocked)) return false;
      obj.IncTransactionLockCount();
      // A nested transaction lock only counts.
      if (state.Contains(lsTransactionLocked)) return false;
      if (!WriteLockObject(ObjectToLock, LockType, LockTimeout)) {
        obj.DecTransactionLockCount();
        obj.LockError(LockType);
      }
      break;
    case ltNone:
      return false;
  }
  obj.Lock(LockType);
  return true;
}

void TZQBLockManager::UnlockObject(TZQBLockableConfigObject* ObjectToUnlock,
                                   TZQBLockType UnlockType) {
  TZQBLockableConfigObject& obj = *ObjectToUnlock;
  const TZQBLockStates state = obj.LockState();
  switch (UnlockType) {
    case ltShared:
      if (!state.Contains(lsSharedLocked)) return;
      if (!ReadUnlockObject(ObjectToUnlock, UnlockType)) obj.UnlockError(UnlockType);
      break;
    case ltExclusive:
      if (!state.Contains(lsExclusiveLocked)) return;
      if (!WriteUnlockObject(ObjectToUnlock, UnlockType)) obj.UnlockError(UnlockType);
      break;
    case ltRead:
      if (obj.ReadOnly() || state.Contains(lsExclusiveLocked) || !state.Contains(lsReadLocked))
        return;
      if (!ReadUnlockObject(ObjectToUnlock, UnlockType)) obj.UnlockError(UnlockType);
      break;
    case ltWrite:
      if (obj.ReadOnly() || state.Contains(lsExclusiveLocked) || !state.Contains(lsWriteLocked))
        return;
      if (!WriteUnlockObject(ObjectToUnlock, UnlockType)) obj.UnlockError(UnlockType);
      break;
    case ltTransaction:
      if (obj.ReadOnly() || state.Contains(lsExclusiveLocked)) return;
      if (state.Contains(lsTransactionLocked) && obj.TransactionLockCount() == 1) {
        if (!WriteUnlockObject(ObjectToUnlock, UnlockType)) {
          obj.DecTransactionLockCount();
          obj.UnlockError(UnlockType);
        }
        obj.Unlock(UnlockType);
      }
      obj.DecTransactionLockCount();
      return;
    case ltNone:
      return;
  }
  obj.Unlock(UnlockType);
}
