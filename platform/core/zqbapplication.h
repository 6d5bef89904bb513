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
// A GUI installs a backend (SetBackend): Queue then wakes its event loop,
// ProcessMessages also runs its pending window events, and Run runs its
// loop. Headless, Run drains the queue until Terminate. While an engine call
// is on the stack (TEngineCallScope), ProcessMessages leaves user input
// waiting, so that no second request enters the session from a nested loop.
// The hint line (Hint, OnHint) and the replaceable hint handler
// (OnShowHint, asked before a control's tooltip shows) live here too.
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

// What a GUI gives the application object (see above).
class TApplicationBackend {
 public:
  virtual ~TApplicationBackend();
  // Called from any thread after a task was queued.
  virtual void Wake() = 0;
  // Runs the pending window events once (user input too unless excluded).
  virtual void ProcessEvents(bool ExcludeUserInput) = 0;
  // Runs the event loop until the application terminates.
  virtual void Run() = 0;
  virtual void Terminate() = 0;
};

// The facts of a hint about to show, as the hint handler may change them.
struct THintInfo {
  TObject* HintControl = nullptr;
  int32_t HintMaxWidth = 0;
};

class TApplication : public TComponent {
  ZQB_CLASS(TApplication, TComponent)
 public:
  using TTask = std::function<void()>;
  using TExceptionEvent = std::function<void(TObject* Sender, const Exception& E)>;

  TApplication() : TComponent(nullptr) {}

  const std::u16string& Title() const { return FTitle; }
  void SetTitle(const std::u16string& Value) { FTitle = Value; }
  bool Terminated() const { return FTerminated; }
  void Terminate();
  // Clears the flag for another run of the loop in the same process (test
  // programs run several windows' loops one after the other).
  void ResetTerminated() { FTerminated = false; }

  // The installed backend (nullptr: headless); the caller keeps ownership.
  void SetBackend(TApplicationBackend* Backend) { FBackend = Backend; }
  TApplicationBackend* Backend() const { return FBackend; }
  // The event loop (see above).
  void Run();
  // Engine calls on the main thread's stack (see TEngineCallScope).
  int32_t EngineCallDepth() const { return FEngineCallDepth; }
  void EnterEngineCall() { ++FEngineCallDepth; }
  void LeaveEngineCall() { --FEngineCallDepth; }

  // The hint line: setting it calls OnHint when the text changes.
  const std::u16string& Hint() const { return FHint; }
  void SetHint(const std::u16string& Value);
  TNotifyEvent OnHint;
  bool ShowHint = true;
  // Milliseconds the mouse rests before a hint shows.
  int32_t HintPause = 500;
  using TShowHintEvent = std::function<void(std::u16string& HintStr, bool& CanShow, THintInfo& HintInfo)>;
  TShowHintEvent OnShowHint;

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
  std::u16string FHint;
  bool FTerminated = false;
  TApplicationBackend* FBackend = nullptr;
  int32_t FEngineCallDepth = 0;
  std::mutex FQueueLock;
  std::vector<TTask> FQueue;  // guarded by FQueueLock
};

// Marks an engine call on the main thread's stack for its lifetime.
class TEngineCallScope {
 public:
  explicit TEngineCallScope(TApplication* App);
  ~TEngineCallScope();
  TEngineCallScope(const TEngineCallScope&) = delete;
  TEngineCallScope& operator=(const TEngineCallScope&) = delete;

 private:
  TApplication* FApp;
};

// The process's application object, made on first use.
TApplication* Application();

void TraceMessage(const std::u16string& Text);
// The last lines of the trace sink, oldest first.
std::vector<std::u16string> TraceLines();
void ClearTraceLines();
