// Native threads on pthreads; see zqbplthread.h.
//
// A thread's state is shared between its handle and the running thread, so a
// thread that frees its own engine object (and so closes its handle) can
// still finish its tail safely. The new thread records its id, tells the
// creator, then waits at the gate; a cancelled gate ends it without calling
// the entry.
#include "platform/zqbplthread.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace zqbpl {

namespace {

// Runs each thread through a handshake on a state guarded by one mutex and signalled by one
// condition variable. The creator waits until the new thread has published its id; the thread then
// stays at the gate until it is resumed or cancelled, runs its entry and publishes the exit code
// to the waiters. A handle must end in exactly one AbandonThread or CloseThread, since both free
// it. Separate helpers map priorities, measure the calling thread's stack and sleep.
struct TThreadState {
  TThreadEntry Entry = nullptr;
  void* Arg = nullptr;
  std::mutex Lock;
  std::condition_variable Changed;
  // Guarded by Lock.
  bool IdKnown = false;
  bool GateOpen = false;
  // Set only while the gate is still closed, so a thread that was already resumed is not
  // cancelled.
  bool Cancelled = false;
  bool Done = false;
  uint32_t ExitCode = 0;
  // Written before IdKnown is published, read-only afterwards.
  uint32_t Tid = 0;
};

// Holds a TThreadFault as a number; 0, the value of tfNone, means that nothing is pending.
std::atomic<int> GFaultKind{0};
std::atomic<int32_t> GFaultCode{0};

// The exchange clears the fault in the same step that matches it, so only one of several competing
// threads fails with it; a fault of the other kind stays pending.
bool TakeFault(TThreadFault Kind, int32_t& ErrorCode) {
  int expected = static_cast<int>(Kind);
  if (GFaultKind.compare_exchange_strong(expected, 0)) {
    ErrorCode = GFaultCode.load();
    return true;
  }
  return false;
}

uint32_t GetTid() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

// Raw is a heap-allocated shared_ptr that this thread owns. It copies the reference and frees the
// box first, so the state outlives a handle closed by the entry.
void* ThreadMain(void* Raw) {
  std::unique_ptr<std::shared_ptr<TThreadState>> holder(
      static_cast<std::shared_ptr<TThreadState>*>(Raw));
  std::shared_ptr<TThreadState> state = *holder;
  holder.reset();
  bool run = false;
  {
    std::unique_lock<std::mutex> lock(state->Lock);
    state->Tid = GetTid();
    state->IdKnown = true;
    state->Changed.notify_all();
    state->Changed.wait(lock, [&] { return state->GateOpen || state->Cancelled; });
    run = !state->Cancelled;
  }
  uint32_t code = 0;
  if (run) code = state->Entry(state->Arg);
  {
    // The entry may have closed its own handle by now; the local reference keeps Lock and Changed
    // alive for these last steps.
    std::lock_guard<std::mutex> lock(state->Lock);
    state->ExitCode = code;
    state->Done = true;
  }
  state->Changed.notify_all();
  return nullptr;
}

}  // namespace

struct TPlatformThread {
  pthread_t Native{};
  std::shared_ptr<TThreadState> State;
};

TPlatformThread* CreateSuspendedThread(TThreadEntry Entry, void* Arg, int32_t& ErrorCode) {
  ErrorCode = 0;
  if (TakeFault(TThreadFault::tfCreate, ErrorCode)) return nullptr;
  auto thread = std::make_unique<TPlatformThread>();
  thread->State = std::make_shared<TThreadState>();
  thread->State->Entry = Entry;
  thread->State->Arg = Arg;
  // The new thread frees this box; when pthread_create fails there is no thread to do so, hence
  // the delete below.
  auto* arg = new std::shared_ptr<TThreadState>(thread->State);
  const int rc = pthread_create(&thread->Native, nullptr, ThreadMain, arg);
  if (rc != 0) {
    delete arg;
    ErrorCode = rc;
    return nullptr;
  }
  std::unique_lock<std::mutex> lock(thread->State->Lock);
  // After this wait Tid no longer changes, which is why ThreadId can read it without the lock.
  thread->State->Changed.wait(lock, [&] { return thread->State->IdKnown; });
  return thread.release();
}

void ResumeThread(TPlatformThread* Thread) {
  {
    std::lock_guard<std::mutex> lock(Thread->State->Lock);
    Thread->State->GateOpen = true;
  }
  Thread->State->Changed.notify_all();
}

void AbandonThread(TPlatformThread* Thread) {
  {
    std::lock_guard<std::mutex> lock(Thread->State->Lock);
    // With the gate already open nothing is cancelled, and the join below waits for the entry to
    // finish.
    if (!Thread->State->GateOpen) Thread->State->Cancelled = true;
  }
  Thread->State->Changed.notify_all();
  pthread_join(Thread->Native, nullptr);
  delete Thread;
}

// Waits on Done instead of joining, because a pthread may be joined only once: several callers can
// wait, and the join is left to CloseThread. Done stays set, so a late call returns at once.
bool WaitForThread(TPlatformThread* Thread, uint32_t& ExitCode, int32_t& ErrorCode) {
  ErrorCode = 0;
  std::unique_lock<std::mutex> lock(Thread->State->Lock);
  Thread->State->Changed.wait(lock, [&] { return Thread->State->Done; });
  ExitCode = Thread->State->ExitCode;
  return true;
}

void CloseThread(TPlatformThread* Thread) {
  if (Thread == nullptr) return;
  // A thread cannot join itself; detaching lets the system reclaim it when it ends.
  if (pthread_equal(Thread->Native, pthread_self())) {
    pthread_detach(Thread->Native);
  } else {
    pthread_join(Thread->Native, nullptr);
  }
  delete Thread;
}

uint32_t ThreadId(const TPlatformThread* Thread) { return Thread->State->Tid; }

uint32_t CurrentThreadId() { return GetTid(); }

// Numbers from -14 to -2 fall out of the switch and give 10, those from 2 to 14 give -10.
int32_t PriorityToNice(int32_t Priority) {
  if (Priority <= -15) return 19;
  if (Priority >= 15) return -20;
  switch (Priority) {
    case -1: return 5;
    case 0: return 0;
    case 1: return -5;
    default: break;
  }
  return Priority < 0 ? 10 : -10;
}

bool SetThreadPriority(TPlatformThread* Thread, int32_t Priority, int32_t& ErrorCode) {
  ErrorCode = 0;
  if (TakeFault(TThreadFault::tfPriority, ErrorCode)) return false;
  // On Linux, PRIO_PROCESS with a kernel thread id affects that one thread. Lowering the nice
  // value usually needs extra privilege, without which this call fails.
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(Thread->State->Tid), PriorityToNice(Priority)) !=
      0) {
    ErrorCode = errno;
    return false;
  }
  return true;
}

bool GetThreadNice(uint32_t ThreadId, int32_t& Nice, int32_t& ErrorCode) {
  ErrorCode = 0;
  // -1 is also a valid nice value, so only errno, cleared beforehand, tells it from a failure.
  errno = 0;
  const int value = getpriority(PRIO_PROCESS, static_cast<id_t>(ThreadId));
  if (value == -1 && errno != 0) {
    ErrorCode = errno;
    return false;
  }
  Nice = value;
  return true;
}

namespace {

// The calling thread's stack: its lowest usable address (0 when unknown)
// and its usable size.
struct TStackBounds {
  uintptr_t Low = 0;
  size_t Size = 0;
};

TStackBounds ReadStackBounds() {
  TStackBounds bounds;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return bounds;
  void* base = nullptr;
  size_t size = 0;
  size_t guard = 0;
  const bool ok = pthread_attr_getstack(&attr, &base, &size) == 0;
  pthread_attr_getguardsize(&attr, &guard);
  pthread_attr_destroy(&attr);
  // Also keeps size - guard from wrapping around; the zero bounds returned here mean "unknown" to
  // the callers.
  if (!ok || base == nullptr || size <= guard) return bounds;
  bounds.Low = reinterpret_cast<uintptr_t>(base) + guard;
  bounds.Size = size - guard;
  return bounds;
}

const TStackBounds& StackBounds() {
  thread_local const TStackBounds bounds = ReadStackBounds();
  return bounds;
}

}  // namespace

size_t StackSpaceLeft() {
  const uintptr_t low = StackBounds().Low;
  // The frame's own address: a sanitizer may keep locals on a heap stack.
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (low == 0) return SIZE_MAX;
  // An address at or below the bound gives 0, because the unsigned difference would wrap to a huge
  // number.
  return here > low ? size_t(here - low) : 0;
}

size_t StackSize() {
  const size_t size = StackBounds().Size;
  return size == 0 ? SIZE_MAX : size;
}

void YieldThread() { sched_yield(); }

void SleepMilliseconds(uint32_t Milliseconds) {
  if (Milliseconds == 0) {
    sched_yield();
    return;
  }
  timespec request{static_cast<time_t>(Milliseconds / 1000u),
                   static_cast<long>(Milliseconds % 1000u) * 1000000L};
  // nanosleep writes the unslept time back into request, so a signal does not restart the full
  // wait: 2500 ms interrupted after 1000 ms goes on with about 1500 ms.
  while (nanosleep(&request, &request) != 0 && errno == EINTR) {
  }
}

void SetThreadFaultForTest(TThreadFault Fault, int32_t ErrorCode) {
  // The code is stored before the kind, so a caller that claims the fault finds its code in place.
  GFaultCode.store(ErrorCode);
  GFaultKind.store(static_cast<int>(Fault));
}

}  // namespace zqbpl
