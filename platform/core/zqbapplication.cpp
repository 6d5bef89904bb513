// The application object and the trace sink (see zqbapplication.h).
#include "platform/core/zqbapplication.h"

#include <cstdio>
#include <cstdlib>
#include <deque>

#include "platform/core/zqbsysutils.h"

namespace {

// Runs work handed over from other threads, sorts escaped exceptions and keeps recent trace lines.
// Queue and ProcessMessages meet in FQueue under its lock; the trace functions share one sink with
// a lock of its own.
constexpr size_t kTraceRing = 256;

struct TTraceSink {
  std::mutex Lock;
  std::deque<std::u16string> Lines;
};

TTraceSink& Sink() {
  // Not freed, so code running during process exit can still trace.
  static TTraceSink* sink = new TTraceSink;  // lives to the end of the process
  return *sink;
}

}  // namespace

void TraceMessage(const std::u16string& Text) {
  {
    // The block ends the lock before the slower write to standard error.
    std::lock_guard<std::mutex> guard(Sink().Lock);
    Sink().Lines.push_back(Text);
    while (Sink().Lines.size() > kTraceRing) Sink().Lines.pop_front();
  }
  if (std::getenv("ZQB_TRACE") != nullptr) std::fprintf(stderr, "%s\n", ZQBToUtf8(Text).c_str());
}

std::vector<std::u16string> TraceLines() {
  std::lock_guard<std::mutex> guard(Sink().Lock);
  return {Sink().Lines.begin(), Sink().Lines.end()};
}

void ClearTraceLines() {
  std::lock_guard<std::mutex> guard(Sink().Lock);
  Sink().Lines.clear();
}

TApplicationBackend::~TApplicationBackend() = default;

void TApplication::Queue(TTask Task) {
  {
    std::lock_guard<std::mutex> guard(FQueueLock);
    FQueue.push_back(std::move(Task));
  }
  // Woken after the lock is released, so the loop can take the queue at once.
  if (FBackend != nullptr) FBackend->Wake();
}

void TApplication::Terminate() {
  FTerminated = true;
  if (FBackend != nullptr) FBackend->Terminate();
}

void TApplication::Run() {
  if (FBackend != nullptr) {
    FBackend->Run();
    return;
  }
  // Without a backend the loop does not wait: it also ends when a pass finds no task.
  while (!FTerminated && ProcessMessages() > 0) {
  }
}

void TApplication::SetHint(const std::u16string& Value) {
  if (Value == FHint) return;
  FHint = Value;
  if (OnHint) OnHint(this);
}

TEngineCallScope::TEngineCallScope(TApplication* App) : FApp(App) { FApp->EnterEngineCall(); }
TEngineCallScope::~TEngineCallScope() { FApp->LeaveEngineCall(); }

int32_t TApplication::ProcessMessages() {
  if (FBackend != nullptr) FBackend->ProcessEvents(FEngineCallDepth > 0);
  std::vector<TTask> tasks;
  {
    std::lock_guard<std::mutex> guard(FQueueLock);
    // Tasks run outside the lock and may call Queue themselves. What they add waits for the next
    // call: three tasks that queue a fourth still return 3.
    tasks.swap(FQueue);
  }
  for (auto& task : tasks) {
    try {
      task();
    } catch (...) {
      HandleException(this);
    }
  }
  return int32_t(tasks.size());
}

void TApplication::HandleException(TObject* Sender) {
  try {
    // Rethrows the current exception to sort it by type, so one must be in flight; otherwise the
    // program terminates.
    throw;
  } catch (const EAbort&) {
    // Silent by design.
  } catch (const Exception& e) {
    if (OnException)
      OnException(Sender, e);
    else
      ShowException(e);
  } catch (const std::exception& e) {
    const Exception wrapped(ZQBFromUtf8(e.what()));
    if (OnException)
      OnException(Sender, wrapped);
    else
      ShowException(wrapped);
  }
}

void TApplication::ShowException(const Exception& E) { TraceMessage(E.Message()); }

TApplication* Application() {
  static TApplication* application = new TApplication;  // lives to the end of the process
  return application;
}
