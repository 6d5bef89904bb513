// Native threads for the engine's thread class: a thread is created held at
// a start gate, so that its creator can read its id and apply its priority
// before it runs; its entry's result is its exit code, which any number of
// waiters may read after it ended.
// Priorities are the engine's operating-system priority numbers (-15 idle,
// -2 … 2, 15 time critical) applied as the thread's nice value with
// setpriority on its thread id. Also yielding and sleeping.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zqbpl {

// Entry of a new thread; its result becomes the thread's exit code.
using TThreadEntry = uint32_t (*)(void* Arg);

// Handle of one native thread; owned by whoever created it until CloseThread.
struct TPlatformThread;

// Creates a thread held at its start gate; it calls Entry(Arg) after
// ResumeThread. nullptr with ErrorCode (an errno value) on failure.
TPlatformThread* CreateSuspendedThread(TThreadEntry Entry, void* Arg, int32_t& ErrorCode);
// Opens the start gate.
void ResumeThread(TPlatformThread* Thread);
// Ends a thread that was never resumed without calling its entry, waits for
// it and frees the handle.
void AbandonThread(TPlatformThread* Thread);
// Waits without limit for the thread's end and gives its exit code; false
// with ErrorCode when the exit code cannot be read.
bool WaitForThread(TPlatformThread* Thread, uint32_t& ExitCode, int32_t& ErrorCode);
// Frees the handle. A resumed thread must have ended already, or CloseThread
// must be called on that thread itself (it then ends on its own).
void CloseThread(TPlatformThread* Thread);

// Kernel thread id (gettid) of the thread and of the calling thread.
uint32_t ThreadId(const TPlatformThread* Thread);
uint32_t CurrentThreadId();

// Engine priority number → nice value: -15 → 19, -2 → 10, -1 → 5, 0 → 0,
// 1 → -5, 2 → -10, 15 → -20 (other numbers: the nearest of these).
int32_t PriorityToNice(int32_t Priority);
// Applies PriorityToNice(Priority) to the thread; false with ErrorCode.
bool SetThreadPriority(TPlatformThread* Thread, int32_t Priority, int32_t& ErrorCode);
// Nice value of a thread by id; false with ErrorCode when it cannot be read.
bool GetThreadNice(uint32_t ThreadId, int32_t& Nice, int32_t& ErrorCode);

// Bytes of the calling thread's stack below the caller's frame, down to the
// lowest usable address (the guard page excluded); SIZE_MAX when the bounds
// cannot be read. The bounds are read once per thread.
size_t StackSpaceLeft();
// The usable size of the calling thread's stack; SIZE_MAX when unknown.
size_t StackSize();

// Gives the processor to another ready thread (sched_yield).
void YieldThread();
// Sleeps Milliseconds (0: only yields the rest of the time slice).
void SleepMilliseconds(uint32_t Milliseconds);

// Test hook: the next CreateSuspendedThread (tfCreate) or SetThreadPriority
// (tfPriority) fails once with ErrorCode. tfNone clears a pending fault.
enum class TThreadFault { tfNone, tfCreate, tfPriority };
void SetThreadFaultForTest(TThreadFault Fault, int32_t ErrorCode);

}  // namespace zqbpl
