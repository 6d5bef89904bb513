// Lock manager and lock file (see zqblockmgr.h and README, Lock file).
#include "engine/services/zqblockmgr.h"

#include <algorithm>
#include <atomic>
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
#include "platform/zqbplfile.h"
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
// A session whose range a session of this process holds sleeps until a
// release picks it; one whose range only another process holds (whose
// release wakes nobody here) waits in the system (zqbpl::TPlRangeWaiter),
// which wakes it when the range is let go. A release picks, in the order the
// waiters came, those of an overlapping range that can take their range now:
// none whose range another session of the process still holds, and of
// waiters whose ranges overlap each other only the first (one transaction
// lock, one waiter woken). A waiter that was picked and did not get its range
// passes the wake on to the next.
struct TZQBLockFileWaits {
  struct TRange {
    int64_t First;
    int64_t Last;
    bool Overlaps(const TRange& Other) const { return First <= Other.Last && Other.First <= Last; }
  };
  struct TWaiter {
    TRange Range;
    const void* Owner;
    // Picked by a release: its next try may get the range.
    bool Woken = false;
    // Waiting in the system, which ends the wait on any release (a release
    // here passes it by).
    bool InSystem = false;
    std::condition_variable Wake;
  };
  struct THeld {
    TRange Range;
    const void* Owner;
  };
  std::vector<THeld> Held;
  std::vector<TWaiter*> Waiters;  // in the order they came
};

namespace {

struct TLockWaits {
  std::mutex Mutex;
  // One entry per lock file the process opened, never removed (so a
  // manager's pointer to its entry stays valid).
  std::unordered_map<std::u16string, std::unique_ptr<TZQBLockFileWaits>> Files;
  // For tests (ZQBLockWaitCounts), under Mutex.
  TZQBLockWaitCounts Counts;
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

// Under the mutex: picks the waiters of Range that can take their ranges
// now (see TZQBLockFileWaits) and wakes them. Skip (the waiter passing its
// wake on) is left out.
void WakeWaiters(TZQBLockFileWaits* Waits, const TZQBLockFileWaits::TRange& Range,
                 const TZQBLockFileWaits::TWaiter* Skip) {
  for (TZQBLockFileWaits::TWaiter* waiter : Waits->Waiters) {
    if (waiter == Skip || waiter->Woken || waiter->InSystem || !waiter->Range.Overlaps(Range)) continue;
    bool blocked = false;
    // A waiter picked before (by this release or an earlier one) tries
    // these bytes first.
    for (const TZQBLockFileWaits::TWaiter* other : Waits->Waiters) {
      if (other != waiter && other->Woken && other->Range.Overlaps(waiter->Range)) {
        blocked = true;
        break;
      }
    }
    // Another session of the process holds some of them: its release
    // picks again.
    for (size_t i = 0; !blocked && i < Waits->Held.size(); ++i) {
      const TZQBLockFileWaits::THeld& held = Waits->Held[i];
      blocked = held.Owner != waiter->Owner && held.Range.Overlaps(waiter->Range);
    }
    if (blocked) continue;
    waiter->Woken = true;
    ++LockWaits().Counts.Wakes;
    waiter->Wake.notify_one();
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
  if (!Waits->Waiters.empty()) WakeWaiters(Waits, range, nullptr);
}

// Closing a lock file releases what its owner still held: its ranges are
// unlocked on its stream first (the file, and with it every byte lock taken
// through it, stays open while another session of the process uses it),
// then the waiters for them are woken.
void RecordClosed(TZQBLockFileWaits* Waits, const void* Owner, TZQBFileStream* Stream) {
  if (Waits == nullptr) return;
  std::vector<TZQBLockFileWaits::TRange> ranges;
  {
    std::lock_guard<std::mutex> guard(LockWaits().Mutex);
    for (const TZQBLockFileWaits::THeld& held : Waits->Held)
      if (held.Owner == Owner) ranges.push_back(held.Range);
  }
  if (ranges.empty()) return;
  if (Stream != nullptr) {
    for (const TZQBLockFileWaits::TRange& range : ranges) {
      try {
        Stream->UnlockRegion(range.First, range.Last - range.First + 1);
      } catch (...) {
      }
    }
  }
  std::lock_guard<std::mutex> guard(LockWaits().Mutex);
  std::erase_if(Waits->Held, [Owner](const TZQBLockFileWaits::THeld& held) { return held.Owner == Owner; });
  // Every range is let go before any waiter is picked: a waiter of two of
  // them is not passed by for the one still listed.
  for (const TZQBLockFileWaits::TRange& range : ranges) WakeWaiters(Waits, range, nullptr);
}

// The sleep between two tries when the system cannot wait for the range
// (a file without such waits, no signal to end a wait with), and the
// longest wait at once with a test's clock in place, since a look at such a
// clock may stand for any time.
constexpr int64_t kLockPollMicroseconds = 1000;
// The longest a waiter sleeps or waits in the system before it tries the
// range again, whatever woke it or did not: a release whose wake went astray
// (a holder that let the range go without a record here, a pick passed on
// to a waiter that left) costs at most this long, never the rest of the
// time-out. Each re-check that finds the range still taken doubles the next
// bound, up to kLockRecheckGrowth times the first: a long wait behind busy
// holders re-checks less often, a wake starts again at the first bound.
constexpr int64_t kLockRecheckMicroseconds = 5000;
constexpr int64_t kLockRecheckGrowth = 4;
// A sleeper with an earlier waiter for an overlapping range in front of it
// is picked only after that one (a release picks in the order they came):
// the short bound would only bring it back to the same refusal every few
// milliseconds, a timer and two context switches each, while the holder
// runs. It re-checks after this many times the first bound; the first in
// line keeps the short bound against a wake gone astray, and its own
// release picks the next.
constexpr int64_t kLockQueuedRecheckFactor = 20;
std::atomic<int64_t> GLockRecheckMicroseconds{kLockRecheckMicroseconds};

}  // namespace

void ZQBSetLockRecheckForTest(int64_t Microseconds) {
  GLockRecheckMicroseconds = Microseconds > 0 ? Microseconds : kLockRecheckMicroseconds;
}

TZQBLockWaitCounts ZQBLockWaitCounts() {
  std::lock_guard<std::mutex> guard(LockWaits().Mutex);
  return LockWaits().Counts;
}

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

namespace {

// A waiter's place among the waiters of its lock file, left under the mutex
// when the range is taken or the wait ends (also by an exception).
struct TWaitRegistration {
  TZQBLockFileWaits& Waits;
  TZQBLockFileWaits::TWaiter& Me;
  // A wake taken (a release picked this waiter) and not yet turned into the
  // range: passed on when the waiter waits again or leaves without it.
  bool OwesWake = false;
  bool Left = false;

  TWaitRegistration(TZQBLockFileWaits& AWaits, TZQBLockFileWaits::TWaiter& AMe) : Waits(AWaits), Me(AMe) {
    std::lock_guard<std::mutex> guard(LockWaits().Mutex);
    Waits.Waiters.push_back(&Me);
  }
  ~TWaitRegistration() {
    if (Left) return;
    std::lock_guard<std::mutex> guard(LockWaits().Mutex);
    Leave(false);
  }
  TWaitRegistration(const TWaitRegistration&) = delete;
  TWaitRegistration& operator=(const TWaitRegistration&) = delete;

  // Under the mutex.
  void Leave(bool Taken) {
    std::erase(Waits.Waiters, &Me);
    Left = true;
    if (Taken) {
      Waits.Held.push_back({Me.Range, Me.Owner});
    } else if (OwesWake || Me.Woken) {
      WakeWaiters(&Waits, Me.Range, nullptr);
    }
  }
};

}  // namespace

bool TZQBLockManager::RetryLockRegion(int64_t Offset, int64_t Length, int32_t WaitTimeout) {
  // A lock that is free is taken without a look at the waiters.
  if (FFileStream->LockRegion(Offset, Length)) {
    RecordHeld(FWaits, this, Offset, Length);
    return true;
  }
  if (WaitTimeout <= 0) return false;
  const uint32_t start = TZQBEnvironment::GetTickCount();
  TLockWaits& all = LockWaits();
  // Without a record of the file (never while opened) the waiter waits alone.
  TZQBLockFileWaits alone;
  TZQBLockFileWaits::TWaiter me;
  me.Range = {Offset, Offset + Length - 1};
  me.Owner = this;
  // Registered before the second try: a release after it picks this waiter.
  TWaitRegistration place(FWaits != nullptr ? *FWaits : alone, me);
  TZQBLockFileWaits& waits = place.Waits;
  std::unique_ptr<zqbpl::TPlRangeWaiter> systemWait;
  bool systemWaitOpened = false;
  // With a replaced clock (a test's) a look at it may stand for any time:
  // no wait lasts longer than a poll.
  const bool systemClock = zqbpl::TickSourceIsTheSystemClock();
  // The last wait, and whether it ended on the re-check bound (nothing woke
  // it, the system did not find the range free): the counts tell such a
  // re-check apart from the tries and waits it continues.
  enum TWait { wNone, wSleep, wSystem } lastWait = wNone;
  bool bounded = false;
  const int64_t firstBound = GLockRecheckMicroseconds.load(std::memory_order_relaxed);
  int64_t bound = firstBound;
  // A lock held for a moment is taken at the next try, after a yield. Not
  // so one that another session of this process holds: it is recorded as
  // held until its release, which picks this waiter (registered above), so
  // the try goes at once and the waiter sleeps until then; a yield would
  // only let the next thread run and come back to the same refusal.
  bool heldAtStart = false;
  {
    std::lock_guard<std::mutex> guard(all.Mutex);
    for (const TZQBLockFileWaits::THeld& held : waits.Held)
      if (held.Owner != this && held.Range.Overlaps(me.Range)) {
        heldAtStart = true;
        break;
      }
  }
  if (!heldAtStart) TZQBEnvironment::YieldThread();
  for (;;) {
    std::unique_lock<std::mutex> lock(all.Mutex);
    const bool recheck = bounded && !me.Woken;
    bounded = false;
    bound = recheck ? std::min(bound * 2, firstBound * kLockRecheckGrowth) : firstBound;
    place.OwesWake = place.OwesWake || me.Woken;
    me.Woken = false;
    if (recheck)
      ++all.Counts.Rechecks;
    else
      ++all.Counts.Retries;
    lock.unlock();
    const bool taken = FFileStream->LockRegion(Offset, Length);
    lock.lock();
    if (taken) {
      place.Leave(true);
      return true;
    }
    const uint32_t elapsed =
        TZQBEnvironment::CalcElapsedTime(start, TZQBEnvironment::GetTickCount());
    // The clock counts whole milliseconds: a count of WaitTimeout may stand
    // for a little less time since the start, one more never does.
    if (elapsed > uint32_t(WaitTimeout)) {
      place.Leave(false);
      return false;
    }
    // A release since the try: try again at once.
    if (me.Woken) continue;
    if (place.OwesWake) {
      WakeWaiters(&waits, me.Range, &me);
      place.OwesWake = false;
    }
    const int64_t left = (int64_t(WaitTimeout) + 1 - int64_t(elapsed)) * 1000;
    const int64_t wait =
        std::min(systemClock ? bound : kLockPollMicroseconds, left);
    bool heldHere = false;
    for (const TZQBLockFileWaits::THeld& held : waits.Held) {
      if (held.Owner != this && held.Range.Overlaps(me.Range)) {
        heldHere = true;
        break;
      }
    }
    if (heldHere) {
      // That session's release (or a later holder's) picks this waiter.
      if (!(recheck && lastWait == wSleep)) ++all.Counts.Sleeps;
      lastWait = wSleep;
      bool queued = false;
      for (const TZQBLockFileWaits::TWaiter* other : waits.Waiters) {
        if (other == &me) break;
        if (other->Range.Overlaps(me.Range)) {
          queued = true;
          break;
        }
      }
      const int64_t sleep =
          queued && systemClock ? std::min(firstBound * kLockQueuedRecheckFactor, left) : wait;
      bounded = !me.Wake.wait_for(lock, std::chrono::microseconds(sleep), [&] { return me.Woken; });
      continue;
    }
    // Another process holds the range (or a session of this one that has
    // not recorded it yet): the system ends the wait when it is let go.
    if (!systemWaitOpened) {
      systemWaitOpened = true;
      lock.unlock();
      systemWait = FFileStream->OpenRangeWaiter();
      lock.lock();
      if (me.Woken) continue;
    }
    if (systemWait) {
      me.InSystem = true;
      if (!(recheck && lastWait == wSystem)) ++all.Counts.SystemWaits;
      lastWait = wSystem;
      lock.unlock();
      bool free = false;
      const int error = systemWait->WaitUntilFree(Offset, Length, wait, free);
      lock.lock();
      me.InSystem = false;
      if (error == 0) {
        bounded = !free;
        continue;
      }
      // The system cannot wait for it: polls from now on.
      systemWait.reset();
    }
    lastWait = wNone;
    me.Wake.wait_for(lock, std::chrono::microseconds(std::min(kLockPollMicroseconds, wait)),
                     [&] { return me.Woken; });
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
  return RetryLockRegion(offset, 1, WaitTimeout);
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
  return RetryLockRegion(offset, length, WaitTimeout);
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
