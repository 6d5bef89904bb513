// The framework's worker threads: the end told on the main thread through
// the application's queue, a fatal exception kept, Synchronize running on
// the main thread while the worker waits.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/core/zqbapplication.h"
#include "platform/core/zqbsysutils.h"
#include "platform/core/zqbthreads.h"
#include "tests/support/zqbthreadwait.h"

namespace {

// Tests worker threads through a descendant whose Execute notes the thread it runs on and then
// calls a replaceable Body. The tests compare thread ids to see where Body, Synchronize's function
// and OnTerminate run.
class TSampleThread : public TThread {
 public:
  std::function<void()> Body;
  std::thread::id RanOn;

 protected:
  void Execute() override {
    RanOn = std::this_thread::get_id();
    if (Body) Body();
  }
};

TEST(WorkerThread, EndsOnTheMainThreadAndKeepsItsFatalException) {
  TSampleThread t;
  std::thread::id terminatedOn;
  t.OnTerminate = [&](TThread*) { terminatedOn = std::this_thread::get_id(); };
  t.Body = [] { throw Exception(u"worker failed"); };
  t.Start();
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
  EXPECT_TRUE(t.Ended());
  EXPECT_NE(t.RanOn, std::this_thread::get_id());
  // The id names no thread until the handler sets it, so equality shows that it ran, and ran here.
  EXPECT_EQ(terminatedOn, std::this_thread::get_id());
  ASSERT_TRUE(t.HasFatalException());
  EXPECT_EQ(t.FatalExceptionMessage(), u"worker failed");
}

TEST(WorkerThread, SynchronizeRunsOnTheMainThreadAndAFreeOnTerminateThreadFreesItself) {
  auto* t = new TSampleThread;
  std::thread::id syncOn;
  std::atomic<bool> ended{false};
  int answer = 0;
  t->Body = [&] { TThread::Synchronize([&] { syncOn = std::this_thread::get_id(); answer = 42; }); };
  t->OnTerminate = [&](TThread* Sender) {
    // Checked inside the handler because the object frees itself afterwards and t must not be used
    // then.
    EXPECT_FALSE(static_cast<TSampleThread*>(Sender)->HasFatalException());
    ended = true;
  };
  t->FreeOnTerminate = true;
  t->Start();
  // The main thread has to process messages: Synchronize keeps the worker waiting until its
  // function has run here.
  ASSERT_TRUE(zqbtest::WaitUntil([&] {
    Application()->ProcessMessages();
    return ended.load();
  }));
  EXPECT_EQ(syncOn, std::this_thread::get_id());
  EXPECT_EQ(answer, 42);
  // On the main thread Synchronize runs at once.
  bool ran = false;
  // No messages are processed in between; queueing the call would leave ran false.
  TThread::Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(WorkerThread, ANeverStartedThreadIsFreedWithoutRunning) {
  auto* t = new TSampleThread;
  bool ran = false;
  t->Body = [&] { ran = true; };
  delete t;
  EXPECT_FALSE(ran);
}

}  // namespace
