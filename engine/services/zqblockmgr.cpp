// Lock manager and lock file (see zqblockmgr.h and README, Lock file).
#include "engine/services/zqblockmgr.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/services/zqbfilemgr.h"
#include "platform/zqbpltime.h"

namespace {

constexpr int32_t ZQBMaxSessionsErrorCode = 504;

// The lock file is created empty and hidden; it is never read or written.
constexpr TZQBFileOptions LockFileOptions() { return TZQBFileOptions{foHidden}; }

// The calling thread's no-wait holders, and whether the lock asked for now
// is one of theirs (TryReadLockObject).
thread_local std::vector<TZQBNoWaitLockHolder*> NoWaitLockHolders;
thread_local bool TakingNoWaitLock = false;

}  // namespace

// The lock ranges this process's sessions hold and wait for, per lock file.
// A release wakes only the sessions waiting for a range it overlaps. A
// session whose range a session of this process holds sleeps until that
// release; one whose range only another process holds (whose release wakes
// nobody here) tries again after a short sleep.
struct TZQBLockFileWaits {
  struct TRange {
    int64_t First;
    int64_t Last;
    bool Overlaps(int64_t OtherFirst, int64_t OtherLast) const { return First <= OtherLast && OtherFirst <= Last; }
  };
  struct TWaiter {
    TRange Range;
    bool Released = false;
    std::condition_variable Wake;
  };
  struct THeld {
    TRange Range;
    const void* Owner;
  };
  std::vector<THeld> Held;
  std::vector<TWaiter*> Waiters;
};

namespace {

struct TLockWaits {
  std::mutex Mutex;
  // One entry per lock file the process opened, never removed (so a
  // manager's pointer to its entry stays valid).
  std::unordered_map<std::u16string, std::unique_ptr<TZQBLockFileWaits>> Files;
};

// Kept to the process's end: a session may release a lock while statics go.
TLockWaits& LockWaits() {
  static TLockWaits* waits = new TLockWaits;
  return *waits;
}

// The entry of a lock file: its name, and its file manager (two managers
// may each keep a file of one name, in memory).
TZQBLockFileWaits* LockFileWaits(const TZQBFileManager* Manager, const std::u16string& FileName) {
  TLockWaits& waits = LockWaits();
  std::lock_guard<std::mutex> guard(waits.Mutex);
  std::u16string key = FileName;
  key += u'\0';
  const auto address = reinterpret_cast<uintptr_t>(Manager);
  for (size_t shift = 0; shift < sizeof address * 8; shift += 16) key += char16_t((address >> shift) & 0xFFFF);
  std::unique_ptr<TZQBLockFileWaits>& entry = waits.Files[key];
  if (!entry) entry = std::make_unique<TZQBLockFileWaits>();
  return entry.get();
}

void RecordHeld(TZQBLockFileWaits* Waits, const void* Owner, int64_t Offset, int64_t Length) {
  if (Waits == nullptr) return;
  std::lock_guard<std::mutex> guard(LockWaits().Mutex);
  Waits->Held.push_back({{Offset, Offset + Length - 1}, Owner});
}

void WakeWaiters(TZQBLockFileWaits* Waits, const TZQBLockFileWaits::TRange& Range) {
  for (TZQBLockFileWaits::TWaiter* waiter : Waits->Waiters) {
    if (waiter->Range.Overlaps(Range.First, Range.Last)) {
      waiter->Released = true;
      waiter->Wake.notify_one();
    }
  }
}

// Forgets the range and wakes the sessions waiting for a range it overlaps.
void RecordReleased(TZQBLockFileWaits* Waits, const void* Owner, int64_t Offset, int64_t Length) {
  if (Waits == nullptr) return;
  const TZQBLockFileWaits::TRange range{Offset, Offset + Length - 1};
  std::lock_guard<std::mutex> guard(LockWaits().Mutex);
  for (auto it = Waits->Held.begin(); it != Waits->Held.end(); ++it) {
    if (it->Owner == Owner && it->Range.First == range.First && it->Range.Last == range.Last) {
      Waits->Held.erase(it);
      break;
    }
  }
  WakeWaiters(Waits, range);
}

// Closing a lock file releases what its owner still held: its ranges are
// unlocked on its stream first (the file, and with it every byte lock taken
// through it, stays open while another session of the process uses it),
// then the waiters for them are woken.
void RecordClosed(TZQBLockFileWaits* Waits, const void* Owner, TZQBFileStream* Stream) {
  if (Waits == nullptr) return;
  if (Stream != nullptr) {
    std::vector<TZQBLockFileWaits::TRange> ranges;
    {
      std::lock_guard<std::mutex> guard(LockWaits().Mutex);
      for (const TZQBLockFileWaits::THeld& held : Waits->Held)
        if (held.Owner == Owner) ranges.push_back(held.Range);
    }
    for (const TZQBLockFileWaits::TRange& range : ranges) {
      try {
        Stream->UnlockRegion(range.First, range.Last - range.First + 1);
      } catch (...) {
      }
    }
  }
  std::lock_guard<std::mutex> guard(LockWaits().Mutex);
  for (auto it = Waits->Held.begin(); it != Waits->Held.end();) {
    if (it->Owner != Owner) {
      ++it;
      continue;
    }
    WakeWaiters(Waits, it->Range);
    it = Waits->Held.erase(it);
  }
}

// The sleep between two tries while another process holds the range (its
// release wakes nobody here), and while a session of this process holds it:
// that release wakes the waiter at once, so this only bounds a wake that
// went astray.
constexpr int64_t kLockPollMicroseconds = 1000;
constexpr int64_t kLockHeldHereMicroseconds = 5000;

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
  RecordClosed(FWaits, this, FFileStream.get());
  FFileStream.reset();
  FWaits = nullptr;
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
  } else if (FFileStream) {
    FWaits = LockFileWaits(FFileManager, name);
  }
}

void TZQBLockManager::CloseLockFile() {
  RecordClosed(FWaits, this, FFileStream.get());
  FFileStream.reset();
  FWaits = nullptr;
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

bool TZQBLockManager::RetryLockRegion(int64_t Offset, int64_t Length, int32_t WaitTimeout) {
  const uint32_t start = TZQBEnvironment::GetTickCount();
  TZQBLockFileWaits::TWaiter me;
  me.Range = {Offset, Offset + Length - 1};
  std::mutex& mutex = LockWaits().Mutex;
  if (FWaits != nullptr) {
    std::lock_guard<std::mutex> guard(mutex);
    FWaits->Waiters.push_back(&me);
  }
  struct TUnregister {
    TZQBLockFileWaits* Waits;
    TZQBLockFileWaits::TWaiter* Me;
    std::mutex& Mutex;
    ~TUnregister() {
      if (Waits == nullptr) return;
      std::lock_guard<std::mutex> guard(Mutex);
      std::erase(Waits->Waiters, Me);
    }
  } unregister{FWaits, &me, mutex};
  for (int32_t attempt = 0;; ++attempt) {
    {
      std::lock_guard<std::mutex> guard(mutex);
      me.Released = false;
    }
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
    std::unique_lock<std::mutex> lock(mutex);
    bool heldHere = false;
    if (FWaits != nullptr) {
      for (const TZQBLockFileWaits::THeld& held : FWaits->Held) {
        if (held.Owner != this && held.Range.Overlaps(me.Range.First, me.Range.Last)) {
          heldHere = true;
          break;
        }
      }
    }
    // With a replaced clock (a test's) a look at it may stand for any time:
    // the waiter looks as often as it polls.
    const bool longSleep = heldHere && zqbpl::TickSourceIsTheSystemClock();
    const int64_t sleep = std::min(longSleep ? kLockHeldHereMicroseconds : kLockPollMicroseconds, left);
    me.Wake.wait_for(lock, std::chrono::microseconds(sleep), [&] { return me.Released; });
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
  const int64_t offset = int64_t(Object->GetLockSpaceOffset(LockType)) + GetSessionLockSlot() - 1;
  if (!RetryLockRegion(offset, 1, WaitTimeout)) return false;
  RecordHeld(FWaits, this, offset, 1);
  return true;
}

bool TZQBLockManager::ReadUnlockObject(TZQBLockableConfigObject* Object, TZQBLockType LockType) {
  if (ObjectLocksInactive(Object)) return true;
  if (FFileManager->ExclusiveFileAccess())
    return FFileStream->ExclusiveReadUnlock(Object->GetLockIndex(LockType));
  const int64_t offset = int64_t(Object->GetLockSpaceOffset(LockType)) + GetSessionLockSlot() - 1;
  const bool released = FFileStream->UnlockRegion(offset, 1);
  if (released) RecordReleased(FWaits, this, offset, 1);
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
  const int64_t offset = Object->GetLockSpaceOffset(LockType);
  const int64_t length = Object->GetLockSpaceRange(LockType);
  if (!RetryLockRegion(offset, length, WaitTimeout)) return false;
  RecordHeld(FWaits, this, offset, length);
  return true;
}

bool TZQBLockManager::WriteUnlockObject(TZQBLockableConfigObject* Object, TZQBLockType LockType) {
  if (ObjectLocksInactive(Object)) return true;
  if (FFileManager->ExclusiveFileAccess())
    return FFileStream->ExclusiveWriteUnlock(Object->GetLockIndex(LockType));
  const int64_t offset = Object->GetLockSpaceOffset(LockType);
  const int64_t length = Object->GetLockSpaceRange(LockType);
  const bool released = FFileStream->UnlockRegion(offset, length);
  if (released) RecordReleased(FWaits, this, offset, length);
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
