// Critical section, event, semaphore, readers/writer lock, spin lock and
// atomics; see zqbsync.h. The critical section is a recursive mutex; the
// event and the semaphore are a mutex, a condition variable and a flag or a
// count, waited on with the steady clock; the readers/writer lock is an
// atomic word with a mutex and a condition variable for its waiters.
#include "engine/foundation/zqbsync.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>

#include "platform/zqbplthread.h"
#include "platform/zqbpltime.h"

namespace {

// Waits on Changed until Ready() holds or Timeout ms passed; true when ready.
template <typename TPredicate>
bool TimedWait(std::unique_lock<std::mutex>& Lock, std::condition_variable& Changed,
               uint32_t Timeout, TPredicate Ready) {
  if (Timeout == ZQBInfiniteWait) {
    Changed.wait(Lock, Ready);
    return true;
  }
  return Changed.wait_for(Lock, std::chrono::milliseconds(Timeout), Ready);
}

}  // namespace

// ---------------------------------------------------------------------------
// TZQBCriticalSection

struct TZQBCriticalSection::TImpl {
  std::recursive_mutex Mutex;
};

TZQBCriticalSection::TZQBCriticalSection() : FHandle(std::make_unique<TImpl>()) {}
TZQBCriticalSection::~TZQBCriticalSection() = default;

void TZQBCriticalSection::Enter() { FHandle->Mutex.lock(); }
void TZQBCriticalSection::Leave() { FHandle->Mutex.unlock(); }

// ---------------------------------------------------------------------------
// TZQBEvent

struct TZQBEvent::TImpl {
  std::mutex Mutex;
  std::condition_variable Changed;
  bool Signalled = false;  // guarded by Mutex
};

TZQBEvent::TZQBEvent() : FHandle(std::make_unique<TImpl>()) {}
TZQBEvent::~TZQBEvent() = default;

void TZQBEvent::Signal() {
  // Notified under the lock: a woken waiter may free the event at once.
  std::lock_guard<std::mutex> lock(FHandle->Mutex);
  FHandle->Signalled = true;
  FHandle->Changed.notify_one();
}

int32_t TZQBEvent::WaitFor(uint32_t Timeout) {
  std::unique_lock<std::mutex> lock(FHandle->Mutex);
  if (!TimedWait(lock, FHandle->Changed, Timeout, [this] { return FHandle->Signalled; })) {
    return 0;
  }
  FHandle->Signalled = false;  // auto-reset: this wait consumes the signal
  return 1;
}

// ---------------------------------------------------------------------------
// TZQBSemaphore

struct TZQBSemaphore::TImpl {
  std::mutex Mutex;
  std::condition_variable Changed;
  int32_t Count = 0;  // guarded by Mutex
  int32_t MaxCount = 0;
};

TZQBSemaphore::TZQBSemaphore(int32_t AInitialCount, int32_t AMaxCount) {
  if (AMaxCount >= 1 && AInitialCount >= 0 && AInitialCount <= AMaxCount) {
    FHandle = std::make_unique<TImpl>();
    FHandle->Count = AInitialCount;
    FHandle->MaxCount = AMaxCount;
  }
}

TZQBSemaphore::~TZQBSemaphore() = default;

void TZQBSemaphore::Release() {
  if (!FHandle) return;
  std::lock_guard<std::mutex> lock(FHandle->Mutex);  // see TZQBEvent::Signal
  if (FHandle->Count >= FHandle->MaxCount) return;
  ++FHandle->Count;
  FHandle->Changed.notify_one();
}

int32_t TZQBSemaphore::WaitFor(uint32_t Timeout) {
  if (!FHandle) return 0;
  std::unique_lock<std::mutex> lock(FHandle->Mutex);
  if (!TimedWait(lock, FHandle->Changed, Timeout, [this] { return FHandle->Count > 0; })) {
    return 0;
  }
  --FHandle->Count;
  return 1;
}

// ---------------------------------------------------------------------------
// TZQBReadWriteLock
//
// A leave changes the word first and then looks at the count of waiters; a
// waiter counts itself in first and then tries the word. Both are
// sequentially consistent, so either the leave sees the waiter (and wakes it
// under the room's mutex, which the waiter holds from its try to its sleep)
// or the waiter's try sees the leave. The waits are bounded all the same: a
// wake that went astray costs at most one re-check interval.

namespace {

// Longest sleep of a waiting thread before it tries the lock again.
constexpr uint32_t KRecheckMs = 10;

}  // namespace

struct TZQBReadWriteLock::TWaitRoom {
  std::mutex Mutex;
  std::condition_variable Changed;
};

TZQBReadWriteLock::TZQBReadWriteLock() : FRoom(std::make_unique<TWaitRoom>()) {}
TZQBReadWriteLock::~TZQBReadWriteLock() = default;

bool TZQBReadWriteLock::TryRead() {
  int32_t state = FState.load(std::memory_order_relaxed);
  while (state >= 0 && state < INT32_MAX) {
    if (FState.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

bool TZQBReadWriteLock::TryWrite() {
  int32_t expected = 0;
  return FState.compare_exchange_strong(expected, -1, std::memory_order_acquire,
                                        std::memory_order_relaxed);
}

bool TZQBReadWriteLock::WaitToEnter(uint32_t WaitTimeout, bool Write) {
  using TClock = std::chrono::steady_clock;
  const TClock::time_point start = TClock::now();
  std::unique_lock<std::mutex> lock(FRoom->Mutex);
  FWaiters.fetch_add(1, std::memory_order_seq_cst);
  std::atomic_thread_fence(std::memory_order_seq_cst);  // the tries below read after it
  bool entered = false;
  for (;;) {
    if (Write ? TryWrite() : TryRead()) {
      entered = true;
      break;
    }
    std::chrono::milliseconds slice(KRecheckMs);
    if (WaitTimeout != ZQBInfiniteWait) {
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start);
      const std::chrono::milliseconds limit(WaitTimeout);
      if (waited >= limit) break;
      slice = std::min(slice, limit - waited);
    }
    FRoom->Changed.wait_for(lock, slice);
  }
  FWaiters.fetch_sub(1, std::memory_order_relaxed);
  return entered;
}

void TZQBReadWriteLock::WakeWaiters() {
  if (FWaiters.load(std::memory_order_seq_cst) == 0) return;
  // Notified under the mutex: a waiter is either before its try (and sees
  // the new word) or asleep.
  std::lock_guard<std::mutex> lock(FRoom->Mutex);
  FRoom->Changed.notify_all();
}

bool TZQBReadWriteLock::EnterRead(uint32_t WaitTimeout) {
  if (TryRead()) return true;
  if (WaitTimeout == 0) return false;
  return WaitToEnter(WaitTimeout, false);
}

bool TZQBReadWriteLock::LeaveRead() {
  int32_t state = FState.load(std::memory_order_relaxed);
  for (;;) {
    if (state <= 0) return true;  // no reader inside: nothing to leave (see zqbsync.h)
    if (FState.compare_exchange_weak(state, state - 1, std::memory_order_seq_cst,
                                     std::memory_order_relaxed)) {
      break;
    }
  }
  if (state == 1) WakeWaiters();  // the last reader left: a writer may enter
  return true;
}

bool TZQBReadWriteLock::EnterWrite(uint32_t WaitTimeout) {
  if (TryWrite()) return true;
  if (WaitTimeout == 0) return false;
  return WaitToEnter(WaitTimeout, true);
}

bool TZQBReadWriteLock::LeaveWrite() {
  int32_t expected = -1;
  if (!FState.compare_exchange_strong(expected, 0, std::memory_order_seq_cst,
                                      std::memory_order_relaxed)) {
    return true;  // no writer inside: nothing to leave (see zqbsync.h)
  }
  WakeWaiters();
  return true;
}

int32_t TZQBReadWriteLock::ReaderCount() {
  const int32_t state = FState.load(std::memory_order_acquire);
  return state > 0 ? state : 0;
}

// ---------------------------------------------------------------------------
// Spin lock and atomics

namespace {

int32_t LoadValue(int32_t& Value) {
  return std::atomic_ref<int32_t>(Value).load(std::memory_order_relaxed);
}

bool SwapValue(int32_t& Value, int32_t Expected, int32_t Desired) {
  return std::atomic_ref<int32_t>(Value).compare_exchange_strong(Expected, Desired,
                                                                 std::memory_order_acq_rel);
}

}  // namespace

bool SpinBeginRead(int32_t& Value, uint32_t Timeout) {
  const uint32_t start = zqbpl::GetTickCount();
  uint32_t elapsed = 0;
  while (elapsed < Timeout) {
    const int32_t v = LoadValue(Value);
    if (v < 0) {
      zqbpl::YieldThread();
      elapsed = zqbpl::GetTickCount() - start;  // unsigned: survives the wrap
    } else if (v < INT32_MAX && SwapValue(Value, v, v + 1)) {
      return true;
    }
  }
  return false;
}

bool SpinEndRead(int32_t& Value) {
  for (;;) {
    const int32_t v = LoadValue(Value);
    if (v <= 0) return false;
    if (SwapValue(Value, v, v - 1)) return true;
  }
}

bool SpinBeginWrite(int32_t& Value, uint32_t Timeout) {
  const uint32_t start = zqbpl::GetTickCount();
  uint32_t elapsed = 0;
  while (elapsed < Timeout) {
    if (LoadValue(Value) != 0) {
      zqbpl::YieldThread();
      elapsed = zqbpl::GetTickCount() - start;
    } else if (SwapValue(Value, 0, -1)) {
      return true;
    }
  }
  return false;
}

bool SpinEndWrite(int32_t& Value) { return SwapValue(Value, -1, 0); }

int32_t TZQBReadWriteSpinLock::Value() const {
  return std::atomic_ref<const int32_t>(FValue).load(std::memory_order_relaxed);
}

int32_t AtomicIncrement(int32_t& Value) {
  return std::atomic_ref<int32_t>(Value).fetch_add(1, std::memory_order_seq_cst);
}

int32_t AtomicDecrement(int32_t& Value) {
  return std::atomic_ref<int32_t>(Value).fetch_sub(1, std::memory_order_seq_cst);
}

int32_t AtomicCompareExchange(int32_t& Target, int32_t NewValue, int32_t Comparand) {
  std::atomic_ref<int32_t>(Target).compare_exchange_strong(Comparand, NewValue,
                                                           std::memory_order_seq_cst);
  return Comparand;  // holds the old value on failure, the comparand (= old) on success
}
