// The application object and the trace sink. TApplication keeps the
// program's title and terminated flag, and a queue of tasks that other
// threads hand to the main thread (Queue); ProcessMessages runs the queued
// tasks on the calling thread, which must be the main one. HandleException
// is where every escaping exception ends: EAbort is silent, anything else
// goes to OnException when set, else to ShowException (the trace sink).
//
// The trace sink takes debugger lines (TraceMessage): they go to standard
// error when the environment variable ZQB_TRACE is set, and always into a
// ring of the last 256 lines that tests read (TraceLines).
//
// Threading: Queue and the trace sink may be called from any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/zqbclasses.h"

class Exception;

class TApplication : public TComponent {
  ZQB_CLASS(TApplication, TComponent)
 public:
  using TTask = std::function<void()>;
  using TExceptionEvent = std::function<void(TObject* Sender, const Exception& E)>;

  TApplication() : TComponent(nullptr) {}

  const std::u16string& Title() const { return FTitle; }
  void SetTitle(const std::u16string& Value) { FTitle = Value; }
  bool Terminated() const { return FTerminated; }
  void Terminate() { FTerminated = true; }

  // Appends a task for the main thread (any thread may call it).
  void Queue(TTask Task);
  // Runs the tasks queued so far, in order; an escaping exception goes to
  // HandleException and the next task runs. The number of tasks run.
  int32_t ProcessMessages();
  // The exception that is travelling (call from a catch block).
  void HandleException(TObject* Sender);
  void ShowException(const Exception& E);

  TExceptionEvent OnException;

 private:
  std::u16string FTitle;
  bool FTerminated = false;
  std::mutex FQueueLock;
  std::vector<TTask> FQueue;  // guarded by FQueueLock
};

// The process's application object, made on first use.
TApplication* Application();

void TraceMessage(const std::u16string& Text);
// The last lines of the trace sink, oldest first.
std::vector<std::u16string> TraceLines();
void ClearTraceLines();
