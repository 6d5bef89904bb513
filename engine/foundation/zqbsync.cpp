// Critical section, event, semaphore, readers/writer lock, spin lock and
// atomics; see zqbsync.h. The critical section is a recursive mutex; the
// event and the semaphore are a mutex, a condition variable and a flag or a
// count, waited on with the steady clock.
#include "engine/foundation/zqbsync.h"

#include <atomic>
#include <chrono>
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

TZQBReadWriteLock::TZQBReadWriteLock() : FReadSemaphore(1, 1), FWriteSemaphore(1, 1) {}
TZQBReadWriteLock::~TZQBReadWriteLock() = default;

bool TZQBReadWriteLock::EnterRead(uint32_t WaitTimeout) {
  if (FReadSemaphore.WaitFor(WaitTimeout) == 0) return false;
  bool result = true;
  ++FReaderCount;
  if (FReaderCount == 1) {
    // The first reader takes the writer's semaphore for the group of readers;
    // later readers queue behind it on the reader semaphore meanwhile.
    if (FWriteSemaphore.WaitFor(WaitTimeout) == 0) {
      --FReaderCount;
      result = false;
    }
  }
  FReadSemaphore.Release();
  return result;
}

bool TZQBReadWriteLock::LeaveRead() {
  FReadSemaphore.WaitFor(ZQBInfiniteWait);
  --FReaderCount;
  if (FReaderCount == 0) FWriteSemaphore.Release();
  FReadSemaphore.Release();
  return true;
}

bool TZQBReadWriteLock::EnterWrite(uint32_t WaitTimeout) {
  return FWriteSemaphore.WaitFor(WaitTimeout) != 0;
}

bool TZQBReadWriteLock::LeaveWrite() {
  FWriteSemaphore.Release();
  return true;
}

int32_t TZQBReadWriteLock::ReaderCount() {
  FReadSemaphore.WaitFor(ZQBInfiniteWait);
  const int32_t count = FReaderCount;
  FReadSemaphore.Release();
  return count;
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
