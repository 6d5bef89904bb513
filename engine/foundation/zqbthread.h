// The engine's thread class with its message queue, thread lists and stacks,
// and the interval timer that runs on a low-priority thread.
//
// Thread states:  created+running [Create] -> terminated [Terminate] (flag
// set, may still run) -> finished (thread procedure done: Execute, then
// OnTerminate) -> freed (by its owner after WaitFor, or by itself when
// FreeOnTerminate). A thread is made with TZQBThread::Create<T>(args…): the
// subclass constructor sets every field Execute needs, then the OS thread is
// started with its priority applied. A subclass whose Execute uses its own
// fields calls TerminateAndWait() first thing in its destructor.
//
// Threading: PostMsg and Terminate may be called from any thread; GetMsg by
// the thread itself. OnTerminate and OnTimer run on the worker thread. A
// timer's setters must not be called from inside its own OnTimer handler.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/zqbcommon.h"
#include "engine/foundation/zqbsync.h"

namespace zqbpl {
struct TPlatformThread;
}

class TZQBThread;
class TZQBThreadTimer;

// Engine thread priorities, in order; each is given the operating-system
// priority number noted (see ThreadPriorityValue).
enum TZQBThreadPriority : uint8_t {
  tpIdle,          // -15 (idle)
  tpLowest,        // -2
  tpLower,         // -1
  tpNormal,        // 0
  tpHigher,        // 1
  tpHighest,       // 2
  tpTimeCritical,  // 15 (time critical)
};

// Operating-system priority number of an engine priority.
int32_t ThreadPriorityValue(TZQBThreadPriority Priority);

// Event handler with one argument, the sender; assigned when it holds a
// routine (the routine carries its context).
using TZQBNotifyEvent = std::function<void(TZQBBaseObject* Sender)>;

// A message between threads, copied by value. Data is not owned.
struct TZQBThreadMessage {
  TZQBThread* Thread = nullptr;  // the sender or subject
  int32_t ID = 0;                // the message kind
  std::u16string Name;
  TZQBBaseObject* Data = nullptr;
};

// FIFO of messages under a critical section. Storage grows in steps of
// GetCapacityIncrement() entries, is reused from the start only when the queue
// runs empty, and never shrinks.
class TZQBThreadMessageQueue : public TZQBHandleObject {
 public:
  TZQBThreadMessageQueue();
  ~TZQBThreadMessageQueue() override;

  virtual int32_t GetCapacityIncrement() const { return 32; }

  void Enqueue(const TZQBThreadMessage& Value);
  // Takes the oldest message into Value; false (Value untouched) when empty.
  bool Dequeue(TZQBThreadMessage& Value);
  int32_t Count();
  // Allocated entries; for tests.
  int32_t Capacity();

 private:
  TZQBCriticalSection FLockSection;
  // Guarded by FLockSection.
  int32_t FPosition = 0;  // index of the oldest message
  int32_t FCount = 0;     // messages waiting
  int32_t FCapacity = 0;  // allocated entries
  std::vector<TZQBThreadMessage> FMessages;
};

class TZQBThread : public TZQBHandleObject {
 public:
  ~TZQBThread() override;

  // Constructs T (a subclass) with Args, then starts its OS thread: created
  // held, FStarted set, priority applied, released. Creation or priority
  // failure raises EZQBPlainException "Thread error: %s (%s)" (OS text, code)
  // and frees the object. With FreeOnTerminate set by the constructor the
  // thread frees itself; call release() on the result then.
  template <typename T, typename... TArgs>
  static std::unique_ptr<T> Create(TArgs&&... Args) {
    std::unique_ptr<T> thread(new T(std::forward<TArgs>(Args)...));
    static_cast<TZQBThread*>(thread.get())->Start();
    return thread;
  }

  // Sets the terminated flag and signals the message event.
  virtual void Terminate();
  // Waits without limit for the OS thread's end; its exit code (the return
  // value), 0 when there is no OS thread.
  uint32_t WaitFor();
  // Ignored once terminated; otherwise queues a copy and signals.
  void PostMsg(const TZQBThreadMessage& AMessage);
  // Clears Thread, ID and Data of AMessage (Name keeps its text); false when
  // terminated. A message already queued is taken at once; otherwise waits up
  // to AInterval ms (0xFFFFFFFF: no limit) for one. False on time-out or when
  // terminated meanwhile.
  bool GetMsg(TZQBThreadMessage& AMessage, uint32_t AInterval);

  uintptr_t ThreadHandle() const { return reinterpret_cast<uintptr_t>(FThreadHandle); }
  uint32_t ThreadID() const { return FThreadID; }
  TZQBThreadPriority Priority() const { return FPriority; }
  // Stores the priority and, once started, applies it (failure raises).
  void SetPriority(TZQBThreadPriority Value);
  bool FreeOnTerminate() const { return FFreeOnTerminate.load(); }
  void SetFreeOnTerminate(bool Value) { FFreeOnTerminate.store(Value); }
  const TZQBNotifyEvent& OnTerminate() const { return FOnTerminate; }
  void SetOnTerminate(TZQBNotifyEvent Value) { FOnTerminate = std::move(Value); }
  bool Terminated() const { return FTerminated.load(); }
  bool Started() const { return FStarted; }
  bool Finished() const { return FFinished.load(); }
  int32_t ReturnValue() const { return FReturnValue; }
  TZQBThreadMessageQueue& MessageQueue() { return FMessageQueue; }

 protected:
  explicit TZQBThread(TZQBThreadPriority ThreadPriority);

  // Calls OnTerminate(this) when assigned; runs on the thread at its end.
  virtual void DoTerminate();
  // The thread's work; every subclass supplies it.
  virtual void Execute() = 0;
  // When started and not finished: Terminate, then WaitFor.
  void TerminateAndWait();
  void SetReturnValue(int32_t Value) { FReturnValue = Value; }
  TZQBEvent& MessageEvent() { return FMessageEvent; }

 private:
  void Start();
  static uint32_t ThreadProc(void* Arg);
  [[noreturn]] static void RaiseThreadError(int32_t ErrorCode);

  zqbpl::TPlatformThread* FThreadHandle = nullptr;
  uint32_t FThreadID = 0;
  TZQBThreadPriority FPriority;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFreeOnTerminate{false};
  bool FStarted = false;
  std::atomic<bool> FFinished{false};
  int32_t FReturnValue = 0;  // written by the thread; read after WaitFor
  TZQBNotifyEvent FOnTerminate;
  TZQBThreadMessageQueue FMessageQueue;
  TZQBEvent FMessageEvent;  // signalled by PostMsg and Terminate
};

// Owning list of threads under a critical section. Removing or clearing stops
// each thread (FreeOnTerminate cleared, Terminate, WaitFor) and frees it.
class TZQBThreadList : public TZQBBaseObject {
 public:
  TZQBThreadList();
  ~TZQBThreadList() override;
  TZQBThreadList(const TZQBThreadList&) = delete;
  TZQBThreadList& operator=(const TZQBThreadList&) = delete;

  void Lock() { FSection.Enter(); }
  void Unlock() { FSection.Leave(); }
  int32_t Count();
  // An index outside 0..Count - 1 (0..Count for Insert) raises
  // std::out_of_range, as the engine's object lists do.
  TZQBThread* GetThread(int32_t Index);
  void Add(std::unique_ptr<TZQBThread> Value);
  void Insert(int32_t Index, std::unique_ptr<TZQBThread> Value);
  // False (thread untouched) when Value is not in the list.
  bool Remove(TZQBThread* Value);
  void Clear();

 private:
  TZQBCriticalSection FSection;
  std::vector<std::unique_ptr<TZQBThread>> FList;  // guarded by FSection
};

// Owning stack of threads under a critical section; Clear stops and frees.
class TZQBThreadStack : public TZQBBaseObject {
 public:
  TZQBThreadStack();
  ~TZQBThreadStack() override;
  TZQBThreadStack(const TZQBThreadStack&) = delete;
  TZQBThreadStack& operator=(const TZQBThreadStack&) = delete;

  int32_t Count();
  void Push(std::unique_ptr<TZQBThread> Value);
  // nullptr when empty.
  std::unique_ptr<TZQBThread> Pop();
  void Clear();

 private:
  TZQBCriticalSection FSection;
  std::vector<std::unique_ptr<TZQBThread>> FStack;  // guarded by FSection
};

// Thread of a TZQBThreadTimer: waits FInterval ms on its own event, calls the
// timer's OnTimer on each time-out, ends when stopped.
class TZQBTimerThread : public TZQBThread {
 public:
  TZQBTimerThread(TZQBThreadTimer* ATimer, uint32_t IntervalToUse);
  ~TZQBTimerThread() override;

  // Terminate, then signal the timer event.
  void Stop();
  TZQBThreadTimer* Timer() const { return FTimer; }
  uint32_t Interval() const { return FInterval; }

 protected:
  void Execute() override;

 private:
  TZQBEvent FEvent;
  TZQBThreadTimer* FTimer;
  uint32_t FInterval;
};

// Calls OnTimer every Interval ms (plus the handler's running time) on a
// timer thread of priority tpLower, while enabled with an interval above 0 and
// a handler. Each effective setter call stops the thread and starts a new one.
class TZQBThreadTimer : public TZQBBaseObject {
 public:
  TZQBThreadTimer();
  ~TZQBThreadTimer() override;
  TZQBThreadTimer(const TZQBThreadTimer&) = delete;
  TZQBThreadTimer& operator=(const TZQBThreadTimer&) = delete;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t Value);
  const TZQBNotifyEvent& OnTimer() const { return FOnTimer; }
  void SetOnTimer(TZQBNotifyEvent Value);
  // The running timer thread, or nullptr.
  TZQBTimerThread* Thread() const { return FThread.get(); }

 private:
  void Restart();

  uint32_t FInterval = 1000;
  std::unique_ptr<TZQBTimerThread> FThread;
  TZQBNotifyEvent FOnTimer;
  bool FEnabled = false;
};

// ---- Nesting of statements and routines ----------------------------------------
// Runs that nest on one thread (routine and trigger bodies, EXECUTE
// IMMEDIATE, prepared statements run from a routine) each hold a level while
// they run. A level beyond ZQBMaxNestingLevels, or one that would start with
// less than ZQBNestingStackReserve bytes of the thread's stack left (a
// quarter of a smaller stack), raises
// ErrorCode "The statements and routines are nested too deeply (N levels)"
// instead of running, so that deep recursion ends in an error and the
// statement that started it is undone as any failed statement is.
inline constexpr int32_t ZQBMaxNestingLevels = 1000;
#if defined(__SANITIZE_ADDRESS__)
#define ZQB_NESTING_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZQB_NESTING_SANITIZED 1
#endif
#endif
// What a level may use between two levels (a statement's parse and
// validation, a query inside it) and what the error's unwinding takes.
// Measured under the sanitizers: 2.3 to 4.3 KB of stack per level of a
// routine, EXECUTE IMMEDIATE or trigger body calling itself.
#ifdef ZQB_NESTING_SANITIZED
// The sanitizer's frames are several times larger.
inline constexpr size_t ZQBNestingStackReserve = size_t(2) << 20;
#else
inline constexpr size_t ZQBNestingStackReserve = size_t(512) << 10;
#endif
inline constexpr std::u16string_view ZQBNestedTooDeeplyText =
    u"The statements and routines are nested too deeply (%s levels)";

// The text of an error that passes out of one nesting level: Template's
// frame (its last "%s" the inner text, the others Args) around Inner. A
// frame already said inside Inner (a routine or statement that nests itself,
// directly or through others) is not said again, so a recursion names each
// of its places once; past ZQBNestedErrorTextLimit code units the inner
// text, which tells where the error arose, is kept as it is.
inline constexpr size_t ZQBNestedErrorTextLimit = 4096;
std::u16string ZQBNestedErrorText(std::u16string_view Template,
                                  std::initializer_list<std::u16string_view> Args,
                                  const std::u16string& Inner);

class TZQBNestingLevel {
 public:
  explicit TZQBNestingLevel(int32_t ErrorCode);
  ~TZQBNestingLevel();
  TZQBNestingLevel(const TZQBNestingLevel&) = delete;
  TZQBNestingLevel& operator=(const TZQBNestingLevel&) = delete;

  // Levels the calling thread holds.
  static int32_t Depth();
};
