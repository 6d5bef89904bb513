// Threads, message queues, thread lists and stacks, and timers; see
// zqbthread.h.
#include "engine/foundation/zqbthread.h"

#include <algorithm>
#include <stdexcept>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbtype.h"
#include "platform/zqbplthread.h"
#include "platform/zqbpltime.h"

namespace {

// "Thread error: %s (%s)" filled with the OS text and the code in decimal.
std::u16string ThreadErrorMessage(int32_t ErrorCode) {
  return FormatMessageText(u"Thread error: %s (%s)",
                           {TZQBEnvironment::ErrorMessage(ErrorCode), IntToString(ErrorCode)});
}

}  // namespace

int32_t ThreadPriorityValue(TZQBThreadPriority Priority) {
  // Indexed by the enum's own value, so the entries must keep the enum's order: tpLower is 2 and
  // gives -1.
  static constexpr int32_t KPriorities[] = {-15, -2, -1, 0, 1, 2, 15};
  return KPriorities[static_cast<int>(Priority)];
}

// ---------------------------------------------------------------------------
// TZQBThreadMessageQueue

TZQBThreadMessageQueue::TZQBThreadMessageQueue() = default;

TZQBThreadMessageQueue::~TZQBThreadMessageQueue() {
  TZQBCriticalSectionGuard guard(FLockSection);
  FCount = 0;
  FPosition = 0;
}

void TZQBThreadMessageQueue::Enqueue(const TZQBThreadMessage& Value) {
  TZQBCriticalSectionGuard guard(FLockSection);
  // Waiting messages fill FPosition to FPosition + FCount - 1, and slots before FPosition stay
  // unused until the queue runs empty. With FPosition 30, FCount 2 and capacity 32, the index is
  // 32 and the storage grows to 64, though 30 slots lie free in front.
  const int32_t index = FPosition + FCount;
  if (index >= FCapacity) {
    FCapacity = RoundUpToMultiple(index + 1, GetCapacityIncrement());
    FMessages.resize(static_cast<size_t>(FCapacity));
  }
  FMessages[static_cast<size_t>(index)] = Value;
  ++FCount;
}

bool TZQBThreadMessageQueue::Dequeue(TZQBThreadMessage& Value) {
  TZQBCriticalSectionGuard guard(FLockSection);
  if (FCount == 0) return false;
  TZQBThreadMessage& entry = FMessages[static_cast<size_t>(FPosition)];
  Value = entry;
  // The slot stays allocated, so it is blanked here to let go of its name text and pointers.
  entry = TZQBThreadMessage();
  --FCount;
  if (FCount == 0) {
    FPosition = 0;
  } else {
    ++FPosition;
  }
  return true;
}

int32_t TZQBThreadMessageQueue::Count() {
  TZQBCriticalSectionGuard guard(FLockSection);
  return FCount;
}

int32_t TZQBThreadMessageQueue::Capacity() {
  TZQBCriticalSectionGuard guard(FLockSection);
  return FCapacity;
}

// ---------------------------------------------------------------------------
// TZQBThread

TZQBThread::TZQBThread(TZQBThreadPriority ThreadPriority) : FPriority(ThreadPriority) {}

TZQBThread::~TZQBThread() {
  // The subclass part is already destroyed here, so this wait is too late for an Execute that uses
  // subclass fields. A thread that deletes itself has set FFinished before, and so does not wait
  // for itself.
  TerminateAndWait();
  zqbpl::TPlatformThread* handle = FThreadHandle;
  FThreadHandle = nullptr;
  FThreadID = 0;
  zqbpl::CloseThread(handle);
}

void TZQBThread::RaiseThreadError(int32_t ErrorCode) {
  throw EZQBPlainException(ThreadErrorMessage(ErrorCode));
}

// Runs after the whole constructor chain, so Execute already resolves to the subclass. The OS
// thread is held until handle, id and priority are in place.
void TZQBThread::Start() {
  int32_t error = 0;
  FThreadHandle = zqbpl::CreateSuspendedThread(&TZQBThread::ThreadProc, this, error);
  if (FThreadHandle == nullptr) RaiseThreadError(error);
  FThreadID = zqbpl::ThreadId(FThreadHandle);
  if (!zqbpl::SetThreadPriority(FThreadHandle, ThreadPriorityValue(FPriority), error)) {
    // The thread never ran: end it without Execute, so that the object can
    // be freed without waiting for a thread that would never be released.
    zqbpl::AbandonThread(FThreadHandle);
    // With a null handle and FStarted still false, the destructor neither waits for the abandoned
    // thread nor closes it again.
    FThreadHandle = nullptr;
    FThreadID = 0;
    RaiseThreadError(error);
  }
  // Set before the release: once running, a thread with FreeOnTerminate may delete this object at
  // any moment, so no field may be touched after ResumeThread.
  FStarted = true;
  zqbpl::ResumeThread(FThreadHandle);
}

uint32_t TZQBThread::ThreadProc(void* Arg) {
  auto* self = static_cast<TZQBThread*>(Arg);
  // A thread terminated before it got going skips Execute but still passes through DoTerminate and
  // FFinished.
  if (!self->FTerminated.load()) {
    try {
      self->Execute();
    } catch (...) {
      // An exception that escapes Execute ends the thread; it is not reported.
    }
  }
  // Both values are copied before DoTerminate, so an OnTerminate handler can no longer change the
  // exit code or whether the thread frees itself.
  const bool freeIt = self->FFreeOnTerminate.load();
  const int32_t returnValue = self->FReturnValue;
  try {
    self->DoTerminate();
  } catch (...) {
  }
  // From here on an owner that sees Finished may free the object without waiting. Only the local
  // copies are used below, apart from the delete when the thread owns itself.
  self->FFinished.store(true);
  if (freeIt) delete self;
  return static_cast<uint32_t>(returnValue);
}

void TZQBThread::Terminate() {
  // The flag goes first: the event resets on waking, so a GetMsg woken before the flag was set
  // would use up the signal, find no message and wait on. Nothing is forced; Execute has to look
  // at Terminated itself.
  FTerminated.store(true);
  FMessageEvent.Signal();
}

void TZQBThread::TerminateAndWait() {
  if (FStarted && !FFinished.load()) {
    Terminate();
    WaitFor();
  }
}

uint32_t TZQBThread::WaitFor() {
  if (FThreadHandle == nullptr) return 0;
  uint32_t exitCode = 0;
  int32_t error = 0;
  // Waiting leaves the handle open, so WaitFor can be called again. A negative return value comes
  // back unsigned, -1 as 4294967295.
  if (!zqbpl::WaitForThread(FThreadHandle, exitCode, error)) RaiseThreadError(error);
  return exitCode;
}

void TZQBThread::PostMsg(const TZQBThreadMessage& AMessage) {
  if (FTerminated.load()) return;
  // Queued before the signal, so that the woken GetMsg finds the message.
  FMessageQueue.Enqueue(AMessage);
  FMessageEvent.Signal();
}

bool TZQBThread::GetMsg(TZQBThreadMessage& AMessage, uint32_t AInterval) {
  AMessage.Thread = nullptr;
  AMessage.ID = 0;
  AMessage.Data = nullptr;
  if (FTerminated.load()) return false;
  // A message already queued is taken before any wait: several posts made
  // before a wait leave only one signal behind, so waiting first would leave
  // messages stuck in the queue until the next post.
  if (FMessageQueue.Dequeue(AMessage)) return true;
  const uint32_t start = zqbpl::GetTickCount();
  for (;;) {
    uint32_t wait = AInterval;
    if (AInterval != ZQBInfiniteWait) {
      // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
      // gives 32 ms. An interval of 0 returns here at once, which makes GetMsg a plain poll of the
      // queue.
      const uint32_t elapsed = zqbpl::GetTickCount() - start;
      if (elapsed >= AInterval) return false;
      wait = AInterval - elapsed;
    }
    const bool signalled = FMessageEvent.WaitFor(wait) != 0;
    // Termination wins over messages still queued. A message that arrives just as the wait times
    // out stays queued, and the next call takes it before waiting.
    if (FTerminated.load() || !signalled) return false;
    if (FMessageQueue.Dequeue(AMessage)) return true;
    // The signal of a message taken earlier without waiting: wait on for the
    // rest of the interval.
  }
}

void TZQBThread::SetPriority(TZQBThreadPriority Value) {
  // Stored first: before the start this is all that happens and Start applies it; afterwards the
  // new value stays even when applying it raises.
  FPriority = Value;
  if (FStarted && FThreadHandle != nullptr) {
    int32_t error = 0;
    if (!zqbpl::SetThreadPriority(FThreadHandle, ThreadPriorityValue(Value), error)) {
      RaiseThreadError(error);
    }
  }
}

void TZQBThread::DoTerminate() {
  if (FOnTerminate) FOnTerminate(this);
}

// ---------------------------------------------------------------------------
// Thread lists and stacks

namespace {

// Stops a thread that its container owns and frees it, also when the wait
// raised (the exception then passes on).
void StopAndFree(std::unique_ptr<TZQBThread> Thread) {
  // Must come before Terminate, or the ending thread could delete the object that Thread also
  // owns.
  Thread->SetFreeOnTerminate(false);
  Thread->Terminate();
  Thread->WaitFor();
}

}  // namespace

TZQBThreadList::TZQBThreadList() = default;

TZQBThreadList::~TZQBThreadList() { Clear(); }

int32_t TZQBThreadList::Count() {
  TZQBCriticalSectionGuard guard(FSection);
  return static_cast<int32_t>(FList.size());
}

TZQBThread* TZQBThreadList::GetThread(int32_t Index) {
  TZQBCriticalSectionGuard guard(FSection);
  if (Index < 0 || static_cast<size_t>(Index) >= FList.size()) {
    throw std::out_of_range("Thread list index out of bounds");
  }
  // The section is left on return, so the pointer holds only while no one removes the thread.
  // Callers can keep Lock() around the call and the use, since the section is re-entrant.
  return FList[static_cast<size_t>(Index)].get();
}

void TZQBThreadList::Add(std::unique_ptr<TZQBThread> Value) {
  TZQBCriticalSectionGuard guard(FSection);
  FList.push_back(std::move(Value));
}

void TZQBThreadList::Insert(int32_t Index, std::unique_ptr<TZQBThread> Value) {
  TZQBCriticalSectionGuard guard(FSection);
  if (Index < 0 || static_cast<size_t>(Index) > FList.size()) {
    throw std::out_of_range("Thread list index out of bounds");
  }
  FList.insert(FList.begin() + Index, std::move(Value));
}

bool TZQBThreadList::Remove(TZQBThread* Value) {
  TZQBCriticalSectionGuard guard(FSection);
  auto it = std::find_if(FList.begin(), FList.end(),
                         [Value](const std::unique_ptr<TZQBThread>& p) { return p.get() == Value; });
  if (it == FList.end()) return false;
  // Taken out of the list before the stop, so a wait that raises leaves no empty entry behind. The
  // section stays held during the wait, so the thread must not need this list in order to end.
  std::unique_ptr<TZQBThread> thread = std::move(*it);
  FList.erase(it);
  StopAndFree(std::move(thread));
  return true;
}

void TZQBThreadList::Clear() {
  TZQBCriticalSectionGuard guard(FSection);
  // Stops one thread at a time, the last first, so the waits add up. If one raises, the threads
  // before it remain listed.
  while (!FList.empty()) {
    std::unique_ptr<TZQBThread> thread = std::move(FList.back());
    FList.pop_back();
    StopAndFree(std::move(thread));
  }
}

TZQBThreadStack::TZQBThreadStack() = default;

TZQBThreadStack::~TZQBThreadStack() { Clear(); }

int32_t TZQBThreadStack::Count() {
  TZQBCriticalSectionGuard guard(FSection);
  return static_cast<int32_t>(FStack.size());
}

void TZQBThreadStack::Push(std::unique_ptr<TZQBThread> Value) {
  TZQBCriticalSectionGuard guard(FSection);
  FStack.push_back(std::move(Value));
}

// The thread is handed over as it is, still running if it was; stopping it passes to the caller.
std::unique_ptr<TZQBThread> TZQBThreadStack::Pop() {
  TZQBCriticalSectionGuard guard(FSection);
  if (FStack.empty()) return nullptr;
  std::unique_ptr<TZQBThread> thread = std::move(FStack.back());
  FStack.pop_back();
  return thread;
}

void TZQBThreadStack::Clear() {
  TZQBCriticalSectionGuard guard(FSection);
  while (!FStack.empty()) {
    std::unique_ptr<TZQBThread> thread = std::move(FStack.back());
    FStack.pop_back();
    StopAndFree(std::move(thread));
  }
}

// ---------------------------------------------------------------------------
// Timers

TZQBTimerThread::TZQBTimerThread(TZQBThreadTimer* ATimer, uint32_t IntervalToUse)
    : TZQBThread(tpLower), FTimer(ATimer), FInterval(IntervalToUse) {}

TZQBTimerThread::~TZQBTimerThread() {
  // Execute waits on FEvent: stop through it before the event goes away.
  if (Started() && !Finished()) {
    Stop();
    WaitFor();
  }
}

void TZQBTimerThread::Stop() {
  // Terminate signals only the message event, while Execute sleeps on FEvent, so both are needed.
  // The flag is set first so that the woken loop sees it.
  Terminate();
  FEvent.Signal();
}

void TZQBTimerThread::Execute() {
  while (!Terminated()) {
    // A time-out is the tick. An interval of 0xFFFFFFFF equals ZQBInfiniteWait and so never ticks.
    const bool signalled = FEvent.WaitFor(FInterval) != 0;
    if (Terminated()) break;
    if (signalled) {
      Terminate();
    } else if (FTimer->OnTimer()) {
      // The next wait starts after the handler returns: 1000 ms with a 200 ms handler ticks about
      // every 1200 ms. An exception from the handler ends the thread in ThreadProc, and ticks
      // resume only with the next Restart.
      FTimer->OnTimer()(FTimer);
    }
  }
}

TZQBThreadTimer::TZQBThreadTimer() = default;

TZQBThreadTimer::~TZQBThreadTimer() {
  // With the timer disabled, Restart only stops the thread and starts none.
  FEnabled = false;
  Restart();
}

void TZQBThreadTimer::SetEnabled(bool Value) {
  // An unchanged value must not restart, as that would begin the running interval anew.
  if (Value == FEnabled) return;
  FEnabled = Value;
  Restart();
}

void TZQBThreadTimer::SetInterval(uint32_t Value) {
  if (Value == FInterval) return;
  FInterval = Value;
  Restart();
}

void TZQBThreadTimer::SetOnTimer(TZQBNotifyEvent Value) {
  // The running thread reads the handler: stop it before the handler changes.
  if (FThread) {
    FThread->Stop();
    FThread->WaitFor();
    FThread.reset();
  }
  FOnTimer = std::move(Value);
  Restart();
}

void TZQBThreadTimer::Restart() {
  if (FThread) {
    FThread->Stop();
    // Waits for a handler in progress to return, so the old thread never overlaps the new one.
    FThread->WaitFor();
    FThread.reset();
  }
  if (FInterval > 0 && FEnabled && FOnTimer) {
    FThread = TZQBThread::Create<TZQBTimerThread>(this, FInterval);
  }
}

// ---- TZQBNestingLevel -----------------------------------------------------------

namespace {
// Counted per thread, so a level has to be released on the thread that took it.
thread_local int32_t GNestingDepth = 0;
}  // namespace

TZQBNestingLevel::TZQBNestingLevel(int32_t ErrorCode) {
  // A thread with a small stack keeps a quarter of it.
  thread_local const size_t reserve = std::min(ZQBNestingStackReserve, zqbpl::StackSize() / 4);
  // Tested before the increment, because the destructor does not run when the constructor throws.
  // With 1000 levels held, the next one raises and reports 1000. A 1 MB stack has a reserve of 256
  // KB, an 8 MB stack the full ZQBNestingStackReserve of 512 KB in a build without the sanitizer.
  if (GNestingDepth >= ZQBMaxNestingLevels || zqbpl::StackSpaceLeft() < reserve)
    throw EZQBException(ErrorCode,
                        FormatMessageText(ZQBNestedTooDeeplyText, {IntToString(GNestingDepth)}));
  ++GNestingDepth;
}

TZQBNestingLevel::~TZQBNestingLevel() { --GNestingDepth; }

int32_t TZQBNestingLevel::Depth() { return GNestingDepth; }

std::u16string ZQBNestedErrorText(std::u16string_view Template,
                                  std::initializer_list<std::u16string_view> Args,
                                  const std::u16string& Inner) {
  std::vector<std::u16string_view> args(Args);
  args.push_back(std::u16string_view());
  std::u16string frame = FormatMessageText(Template, TZQBStringsArray(args.begin(), args.end()));
  // The frame up to its opening parenthesis: "... at line 3 and column 6 (".
  if (!frame.empty() && frame.back() == u')') frame.pop_back();
  if (Inner.find(frame) != std::u16string::npos) return Inner;
  // The 1 is the closing parenthesis added below; a result of exactly 4096 code units is still
  // framed.
  if (frame.size() + Inner.size() + 1 > ZQBNestedErrorTextLimit) return Inner;
  return frame + Inner + u")";
}
