// The engine's synchronisation objects: a re-entrant critical section, an
// auto-reset event, a counting semaphore with a maximum, a readers/writer lock
// on one atomic word with wait time-outs, a readers/writer spin lock on one
// integer, and the atomic counters behind it. Every operation may be called
// from any thread. Waits are in milliseconds; ZQBInfiniteWait (0xFFFFFFFF)
// waits without limit. Nothing here raises: a failed wait reads as a time-out.
// The readers/writer lock is not bound to a thread: a lock entered on one
// thread may be left on another (see README, Lock order).
//
// These classes stand below the handle objects (zqbcommon.h includes this
// header), so they carry no base class of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// Wait without limit.
inline constexpr uint32_t ZQBInfiniteWait = 0xFFFFFFFF;

// Re-entrant for the thread that holds it; Enter waits without limit.
class TZQBCriticalSection {
 public:
  TZQBCriticalSection();
  ~TZQBCriticalSection();
  TZQBCriticalSection(const TZQBCriticalSection&) = delete;
  TZQBCriticalSection& operator=(const TZQBCriticalSection&) = delete;

  void Enter();
  void Leave();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FHandle;
};

// RAII guard: Enter in the constructor, Leave in the destructor.
class TZQBCriticalSectionGuard {
 public:
  explicit TZQBCriticalSectionGuard(TZQBCriticalSection& Section) : FSection(Section) {
    FSection.Enter();
  }
  ~TZQBCriticalSectionGuard() { FSection.Leave(); }
  TZQBCriticalSectionGuard(const TZQBCriticalSectionGuard&) = delete;
  TZQBCriticalSectionGuard& operator=(const TZQBCriticalSectionGuard&) = delete;

 private:
  TZQBCriticalSection& FSection;
};

// Unnamed auto-reset event, created non-signalled. Signals do not count: two
// signals before one wait wake that one wait only.
class TZQBEvent {
 public:
  TZQBEvent();
  ~TZQBEvent();
  TZQBEvent(const TZQBEvent&) = delete;
  TZQBEvent& operator=(const TZQBEvent&) = delete;

  void Signal();
  // 1 when signalled within Timeout ms (waking resets the event), else 0.
  int32_t WaitFor(uint32_t Timeout);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FHandle;
};

// Unnamed counting semaphore. A release beyond the maximum changes nothing.
// Parameters the operating system would refuse (maximum below 1, initial
// count outside 0..maximum) leave the semaphore without an object: every wait
// then fails (0) and releases do nothing.
class TZQBSemaphore {
 public:
  TZQBSemaphore(int32_t AInitialCount, int32_t AMaxCount);
  ~TZQBSemaphore();
  TZQBSemaphore(const TZQBSemaphore&) = delete;
  TZQBSemaphore& operator=(const TZQBSemaphore&) = delete;

  void Release();
  // 1 when one unit was taken within Timeout ms, else 0.
  int32_t WaitFor(uint32_t Timeout);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FHandle;
};

// Readers/writer lock on one atomic word: 0 free, n > 0 held by n readers,
// -1 held by one writer. Entering and leaving without contention is one
// compare-and-swap; a thread that has to wait sleeps on a condition variable,
// woken by the leave that may let it in and re-checking the word at least
// every few milliseconds whatever woke it, up to its time-out. Readers win
// over waiting writers: a reader enters while any reader is inside, so a
// reader may enter again while it is inside itself; a writer enters when the
// last reader has left. Not re-entrant for a writer; not bound to a thread
// (Leave… may run on another thread than Enter…). Leave… of a side that is
// not held changes nothing (and, as every Leave…, returns true: the lock
// manager's callers read false as an unlock error). The lock may be
// destroyed only when no thread is inside one of its calls.
class TZQBReadWriteLock {
 public:
  TZQBReadWriteLock();
  ~TZQBReadWriteLock();
  TZQBReadWriteLock(const TZQBReadWriteLock&) = delete;
  TZQBReadWriteLock& operator=(const TZQBReadWriteLock&) = delete;

  bool EnterRead(uint32_t WaitTimeout);
  bool LeaveRead();
  bool EnterWrite(uint32_t WaitTimeout);
  bool LeaveWrite();

  // Number of threads inside as readers.
  int32_t ReaderCount();

 private:
  struct TWaitRoom;
  bool TryRead();
  bool TryWrite();
  bool WaitToEnter(uint32_t WaitTimeout, bool Write);
  void WakeWaiters();

  std::atomic<int32_t> FState{0};    // 0 free, n readers, -1 a writer
  std::atomic<int32_t> FWaiters{0};  // threads in WaitToEnter
  std::unique_ptr<TWaitRoom> FRoom;  // where waiting threads sleep
};

// RAII guards of the two sides of a readers/writer lock, entered without
// time-out in the constructor and left in the destructor.
class TZQBReadGuard {
 public:
  explicit TZQBReadGuard(TZQBReadWriteLock& Lock) : FLock(Lock) { FLock.EnterRead(ZQBInfiniteWait); }
  ~TZQBReadGuard() { FLock.LeaveRead(); }
  TZQBReadGuard(const TZQBReadGuard&) = delete;
  TZQBReadGuard& operator=(const TZQBReadGuard&) = delete;

 private:
  TZQBReadWriteLock& FLock;
};

class TZQBWriteGuard {
 public:
  explicit TZQBWriteGuard(TZQBReadWriteLock& Lock) : FLock(Lock) {
    FLock.EnterWrite(ZQBInfiniteWait);
  }
  ~TZQBWriteGuard() { FLock.LeaveWrite(); }
  TZQBWriteGuard(const TZQBWriteGuard&) = delete;
  TZQBWriteGuard& operator=(const TZQBWriteGuard&) = delete;

 private:
  TZQBReadWriteLock& FLock;
};

// Free routines of the spin lock on one 32-bit value: 0 free, n > 0 held by n
// readers, -1 held by one writer. The value changes only by compare-and-swap.
// Time-outs are measured with the tick count from the call's start, compared
// unsigned; a time-out of 0 makes no attempt.
bool SpinBeginRead(int32_t& Value, uint32_t Timeout);
bool SpinEndRead(int32_t& Value);
bool SpinBeginWrite(int32_t& Value, uint32_t Timeout);
bool SpinEndWrite(int32_t& Value);

// Readers/writer spin lock; the methods wait without limit.
class TZQBReadWriteSpinLock {
 public:
  TZQBReadWriteSpinLock() = default;
  TZQBReadWriteSpinLock(const TZQBReadWriteSpinLock&) = delete;
  TZQBReadWriteSpinLock& operator=(const TZQBReadWriteSpinLock&) = delete;

  bool BeginRead() { return SpinBeginRead(FValue, ZQBInfiniteWait); }
  bool EndRead() { return SpinEndRead(FValue); }
  bool BeginWrite() { return SpinBeginWrite(FValue, ZQBInfiniteWait); }
  bool EndWrite() { return SpinEndWrite(FValue); }

  // Current value (0 free, n readers, -1 writer); for diagnostics and tests.
  int32_t Value() const;

 private:
  int32_t FValue = 0;
};

// One locked processor operation each. Increment and decrement return the
// value before the change (and wrap at the 32-bit range); compare-exchange
// stores NewValue when Target equals Comparand and returns Target's old value.
int32_t AtomicIncrement(int32_t& Value);
int32_t AtomicDecrement(int32_t& Value);
int32_t AtomicCompareExchange(int32_t& Target, int32_t NewValue, int32_t Comparand);
