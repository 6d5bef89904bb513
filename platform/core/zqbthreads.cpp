// Worker threads of the framework (see zqbthreads.h).
#include "platform/core/zqbthreads.h"

#include <exception>

#include "platform/core/zqbapplication.h"
#include "platform/core/zqbsysutils.h"

namespace {

// Static initialisation runs on the main thread.
const std::thread::id GMainThread = std::this_thread::get_id();

}  // namespace

// Runs Execute on a worker thread and reports its end on the main thread. Start launches Run once;
// Run stores an escaping error as text and queues Finish, which joins the worker, calls
// OnTerminate and may delete the object. Both Finish and Synchronize depend on the application's
// queue being served.
TThread::TThread() = default;

TThread::~TThread() {
  if (FThread.joinable()) {
    // A thread cannot join itself, so an object destroyed on its own worker lets go of it instead.
    if (FThread.get_id() == std::this_thread::get_id())
      FThread.detach();
    else
      FThread.join();
  }
}

bool TThread::IsMainThread() { return std::this_thread::get_id() == GMainThread; }

void TThread::Start() {
  if (FStarted.exchange(true)) return;
  FThread = std::thread([this] { Run(); });
}

void TThread::NameThreadForDebugging(const std::u16string& Name) { FThreadName = Name; }

void TThread::Run() {
  try {
    Execute();
  } catch (const Exception& e) {
    FHasFatal = true;
    FFatalMessage = e.Message();
  } catch (const std::exception& e) {
    FHasFatal = true;
    FFatalMessage = ZQBFromUtf8(e.what());
  } catch (...) {
    FHasFatal = true;
    FFatalMessage = u"Unknown exception in thread";
  }
  FFinished = true;
  // The end is told on the main thread; the object may be gone after this.
  Application()->Queue([this] { Finish(); });
}

void TThread::Finish() {
  if (FThread.joinable()) FThread.join();
  try {
    if (OnTerminate) OnTerminate(this);
  } catch (...) {
    FEnded = true;
    if (FreeOnTerminate) delete this;
    throw;
  }
  FEnded = true;
  if (FreeOnTerminate) delete this;
}

void TThread::WaitFor() {
  // Serves the queue while waiting, because Finish, the only place that sets FEnded, arrives
  // through it. A plain join would also leave the worker's Synchronize calls unanswered.
  while (!FEnded) {
    if (Application()->ProcessMessages() == 0) std::this_thread::yield();
  }
}

void TThread::Synchronize(const std::function<void()>& Method) {
  if (IsMainThread()) {
    Method();
    return;
  }
  struct TCall {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    std::exception_ptr Error;
  };
  // Shared, so the lock and condition outlive a caller that wakes and returns while the queued
  // call is still notifying. Method can go by reference because the caller waits until it has run.
  auto call = std::make_shared<TCall>();
  Application()->Queue([call, &Method] {
    try {
      Method();
    } catch (...) {
      call->Error = std::current_exception();
    }
    std::lock_guard<std::mutex> guard(call->Lock);
    call->Finished = true;
    call->Done.notify_all();
  });
  std::unique_lock<std::mutex> guard(call->Lock);
  call->Done.wait(guard, [&] { return call->Finished; });
  if (call->Error) std::rethrow_exception(call->Error);
}
