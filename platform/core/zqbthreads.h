// Worker threads of the framework. A TThread is made suspended and runs its
// Execute on a thread of its own after Start. An exception that leaves
// Execute is kept as the thread's fatal exception (its message). When
// Execute has returned, the end is handed to the main thread through the
// application's queue (TApplication::Queue): there OnTerminate runs and,
// with FreeOnTerminate, the object is deleted. Synchronize runs a call on
// the main thread and waits for it; called on the main thread it runs at
// once. WaitFor on the main thread keeps draining the queue, so it cannot
// deadlock against Synchronize.
//
// States: suspended --Start--> running --Execute returned--> finished
//         --(main thread) OnTerminate [, delete]--> ended.
//
// Threading: Start, WaitFor and the destructor on the creating (main)
// thread; Synchronize and Terminated on the worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class TThread {
 public:
  using TThreadEvent = std::function<void(TThread* Sender)>;

  TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  // Waits for a running thread's end first.
  virtual ~TThread();

  // Starts Execute; a second call does nothing.
  void Start();
  // Asks Execute to end at its next check.
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }
  // Execute has returned.
  bool Finished() const { return FFinished; }
  // OnTerminate has run (on the main thread).
  bool Ended() const { return FEnded; }
  bool HasFatalException() const { return FHasFatal; }
  // The message of the exception that left Execute ("" when none).
  const std::u16string& FatalExceptionMessage() const { return FFatalMessage; }
  const std::u16string& ThreadName() const { return FThreadName; }
  // On the main thread: runs queued tasks until OnTerminate has run. Only
  // for a thread without FreeOnTerminate (that one is gone at its end).
  void WaitFor();

  // Runs Method on the main thread and waits for it; an exception of
  // Method is raised again here.
  static void Synchronize(const std::function<void()>& Method);
  static bool IsMainThread();

  bool FreeOnTerminate = false;
  TThreadEvent OnTerminate;

 protected:
  virtual void Execute() = 0;
  void NameThreadForDebugging(const std::u16string& Name);

 private:
  void Run();
  void Finish();

  std::thread FThread;
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FEnded{false};
  bool FHasFatal = false;
  std::u16string FFatalMessage;
  std::u16string FThreadName;
};
