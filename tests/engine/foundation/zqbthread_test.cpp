// Threads, message queues, thread lists and stacks, and timers. Every wait is
// bounded; ordering between threads uses events, not sleeps.
#include "engine/foundation/zqbthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "platform/zqbpltext.h"
#include "platform/zqbplthread.h"
#include "platform/zqbpltime.h"
#include "tests/support/zqbthreadwait.h"

namespace {

constexpr uint32_t KBound = 5000;  // ms: upper bound of every wait here

std::atomic<int> GDestroyed{0};

// Returns a value, optionally raising afterwards; counts its destruction.
class TReturningThread : public TZQBThread {
 public:
  TReturningThread(int32_t Value, bool Raise, bool FreeItself, TZQBEvent* Gone = nullptr)
      : TZQBThread(tpNormal), FValue(Value), FRaise(Raise), FGone(Gone) {
    SetFreeOnTerminate(FreeItself);
  }
  ~TReturningThread() override {
    TerminateAndWait();
    GDestroyed.fetch_add(1);
    if (FGone != nullptr) FGone->Signal();
  }

 protected:
  void Execute() override {
    SetReturnValue(FValue);
    if (FRaise) throw EZQBPlainException(u"escapes Execute");
  }

 private:
  int32_t FValue;
  bool FRaise;
  TZQBEvent* FGone;
};

// Waits for a go signal, then takes messages with GetMsg(Interval) until
// Takes calls are done; records what each call gave.
class TReceiverThread : public TZQBThread {
 public:
  TReceiverThread(int Takes, uint32_t Interval, TZQBThreadPriority Priority = tpNormal)
      : TZQBThread(Priority), FTakes(Takes), FInterval(Interval) {}
  ~TReceiverThread() override { TerminateAndWait(); }

  // Waits on Go as well: wake that wait too.
  void Terminate() override {
    TZQBThread::Terminate();
    Go.Signal();
  }

  TZQBEvent Go;
  TZQBEvent Ready;
  std::vector<int32_t> Got;  // ID per successful GetMsg, -1 per false
  std::vector<std::u16string> Names;
  std::atomic<uint32_t> LastWait{0};
  std::atomic<int> Calls{0};  // GetMsg calls begun

 protected:
  void Execute() override {
    Ready.Signal();
    if (Go.WaitFor(KBound) == 0) return;
    for (int n = 0; n < FTakes; ++n) {
      TZQBThreadMessage message;
      message.ID = 99;
      message.Name = u"kept";
      const uint32_t start = zqbpl::GetTickCount();
      Calls.fetch_add(1);
      const bool got = GetMsg(message, FInterval);
      LastWait = zqbpl::GetTickCount() - start;
      Got.push_back(got ? message.ID : -1);
      Names.push_back(message.Name);
      if (!got) {
        EXPECT_EQ(message.ID, 0);  // cleared even without a message
        EXPECT_EQ(message.Thread, nullptr);
        EXPECT_EQ(message.Data, nullptr);
      }
    }
  }

 private:
  int FTakes;
  uint32_t FInterval;
};

TZQBThreadMessage Message(int32_t ID, const std::u16string& Name = u"") {
  TZQBThreadMessage message;
  message.ID = ID;
  message.Name = Name;
  return message;
}

// Waits until Thread is parked in its first GetMsg (bounded).
bool WaitUntilWaitingForAMessage(TReceiverThread& Thread) {
  return zqbtest::WaitUntil([&] { return Thread.Calls.load() > 0; }) &&
         zqbtest::WaitUntilSleeping(std::to_string(Thread.ThreadID()));
}

}  // namespace

TEST(Thread, PriorityTableGivesTheOperatingSystemNumbers) {
  const int32_t expected[] = {-15, -2, -1, 0, 1, 2, 15};
  for (int p = tpIdle; p <= tpTimeCritical; ++p) {
    EXPECT_EQ(ThreadPriorityValue(static_cast<TZQBThreadPriority>(p)), expected[p]);
  }
}

TEST(Thread, WaitForGivesTheReturnValueAndOnTerminateRunsOnceOnTheThread) {
  std::atomic<int> calls{0};
  std::atomic<uint32_t> handlerTid{0};
  TZQBBaseObject* sender = nullptr;
  // OnTerminate must be in place before the thread starts: set it through a
  // subclass that assigns it in its constructor.
  class TWithHandler : public TReturningThread {
   public:
    TWithHandler(TZQBNotifyEvent Handler) : TReturningThread(7, false, false) {
      SetOnTerminate(std::move(Handler));
    }
  };
  auto thread = TZQBThread::Create<TWithHandler>([&](TZQBBaseObject* Sender) {
    calls.fetch_add(1);
    handlerTid = zqbpl::CurrentThreadId();
    sender = Sender;
  });
  EXPECT_TRUE(thread->Started());
  EXPECT_NE(thread->ThreadID(), 0u);
  EXPECT_NE(thread->ThreadHandle(), 0u);
  EXPECT_EQ(thread->WaitFor(), 7u);
  EXPECT_EQ(thread->WaitFor(), 7u);
  EXPECT_TRUE(thread->Finished());
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(handlerTid.load(), thread->ThreadID());
  EXPECT_NE(handlerTid.load(), zqbpl::CurrentThreadId());
  EXPECT_EQ(sender, thread.get());
  thread.reset();
  EXPECT_EQ(calls.load(), 1);
}

TEST(Thread, AnExceptionEscapingExecuteEndsTheThreadQuietly) {
  auto thread = TZQBThread::Create<TReturningThread>(-3, true, false);
  EXPECT_EQ(thread->WaitFor(), static_cast<uint32_t>(-3));
  EXPECT_TRUE(thread->Finished());
}

TEST(Thread, FreeOnTerminateThreadFreesItself) {
  TZQBEvent gone;
  const int before = GDestroyed.load();
  TZQBThread::Create<TReturningThread>(7, false, true, &gone).release();
  ASSERT_EQ(gone.WaitFor(KBound), 1);
  EXPECT_EQ(GDestroyed.load(), before + 1);
}

TEST(Thread, TerminateWakesAnUnlimitedGetMsgPromptly) {
  auto thread = TZQBThread::Create<TReceiverThread>(1, ZQBInfiniteWait);
  ASSERT_EQ(thread->Ready.WaitFor(KBound), 1);
  thread->Go.Signal();
  EXPECT_TRUE(WaitUntilWaitingForAMessage(*thread));
  const uint32_t start = zqbpl::GetTickCount();
  thread->Terminate();
  thread->WaitFor();
  EXPECT_LT(zqbpl::GetTickCount() - start, KBound);  // unwoken, it would wait for ever
  ASSERT_EQ(thread->Got.size(), 1u);
  EXPECT_EQ(thread->Got[0], -1);
  EXPECT_EQ(thread->Names[0], u"kept");  // Name keeps what it held
}

TEST(Thread, GetMsgTakesQueuedMessagesBeforeWaiting) {
  // Three posts leave one signal behind; each GetMsg still takes the next
  // message at once, in order, and only the fourth call waits and times out.
  auto thread = TZQBThread::Create<TReceiverThread>(4, 50);
  ASSERT_EQ(thread->Ready.WaitFor(KBound), 1);
  thread->PostMsg(Message(1, u"one"));
  thread->PostMsg(Message(2, u"two"));
  thread->PostMsg(Message(3, u"three"));
  thread->Go.Signal();
  thread->WaitFor();
  ASSERT_EQ(thread->Got.size(), 4u);
  EXPECT_EQ(thread->Got[0], 1);
  EXPECT_EQ(thread->Got[1], 2);
  EXPECT_EQ(thread->Got[2], 3);
  EXPECT_EQ(thread->Got[3], -1);
  EXPECT_EQ(thread->Names[2], u"three");
  EXPECT_GE(thread->LastWait.load(), 45u);  // the last call waited its interval
  EXPECT_EQ(thread->MessageQueue().Count(), 0);
}

TEST(Thread, GetMsgWakesForAMessagePostedWhileWaiting) {
  auto thread = TZQBThread::Create<TReceiverThread>(1, ZQBInfiniteWait);
  ASSERT_EQ(thread->Ready.WaitFor(KBound), 1);
  thread->Go.Signal();
  EXPECT_TRUE(WaitUntilWaitingForAMessage(*thread));
  EXPECT_TRUE(thread->Got.empty());
  TZQBThreadMessage message = Message(100, u"job");
  message.Thread = thread.get();
  thread->PostMsg(message);
  thread->WaitFor();
  ASSERT_EQ(thread->Got.size(), 1u);
  EXPECT_EQ(thread->Got[0], 100);
  EXPECT_EQ(thread->Names[0], u"job");
}

TEST(Thread, PostToATerminatedThreadIsDropped) {
  auto thread = TZQBThread::Create<TReceiverThread>(1, 10);
  ASSERT_EQ(thread->Ready.WaitFor(KBound), 1);
  thread->Terminate();
  thread->PostMsg(Message(1));
  EXPECT_EQ(thread->MessageQueue().Count(), 0);
  thread->Go.Signal();
  thread->WaitFor();
  ASSERT_EQ(thread->Got.size(), 1u);
  EXPECT_EQ(thread->Got[0], -1);
}

TEST(Thread, FreeingARunningThreadTerminatesAndWaits) {
  auto thread = TZQBThread::Create<TReceiverThread>(1000, ZQBInfiniteWait);
  ASSERT_EQ(thread->Ready.WaitFor(KBound), 1);
  thread->Go.Signal();
  const uint32_t start = zqbpl::GetTickCount();
  thread.reset();
  EXPECT_LT(zqbpl::GetTickCount() - start, KBound);  // unwoken, it would wait for ever
}

TEST(Thread, PriorityIsAppliedAtStartAndWhenChanged) {
  auto thread = TZQBThread::Create<TReceiverThread>(1, ZQBInfiniteWait, tpLower);
  ASSERT_EQ(thread->Ready.WaitFor(KBound), 1);
  int32_t nice = 0;
  int32_t error = 0;
  ASSERT_TRUE(zqbpl::GetThreadNice(thread->ThreadID(), nice, error));
  EXPECT_EQ(nice, 5);
  thread->SetPriority(tpLowest);
  EXPECT_EQ(thread->Priority(), tpLowest);
  ASSERT_TRUE(zqbpl::GetThreadNice(thread->ThreadID(), nice, error));
  EXPECT_EQ(nice, 10);
}

TEST(Thread, CreationAndPriorityFailuresRaiseTheThreadError) {
  struct TCase {
    zqbpl::TThreadFault Fault;
    int32_t Code;
  };
  for (const TCase& c : {TCase{zqbpl::TThreadFault::tfCreate, 11},
                         TCase{zqbpl::TThreadFault::tfPriority, 1}}) {
    const int before = GDestroyed.load();
    zqbpl::SetThreadFaultForTest(c.Fault, c.Code);
    const std::u16string expected =
        u"Thread error: " + TZQBEnvironment::ErrorMessage(c.Code) + u" (" +
        zqbpl::Utf8ToUtf16(std::to_string(c.Code)) + u")";
    try {
      TZQBThread::Create<TReturningThread>(1, false, false);
      ADD_FAILURE() << "no exception";
    } catch (const EZQBPlainException& e) {
      EXPECT_EQ(e.Message(), expected);
    }
    EXPECT_EQ(GDestroyed.load(), before + 1);  // the object was freed, nothing hangs
  }
  EXPECT_EQ(TZQBEnvironment::ErrorMessage(11), u"Resource temporarily unavailable");
}

// --- message queue -----------------------------------------------------------

TEST(ThreadMessageQueue, GrowsInStepsOf32AndReusesStorageWhenEmpty) {
  TZQBThreadMessageQueue queue;
  TZQBThreadMessage out;
  EXPECT_FALSE(queue.Dequeue(out));
  for (int i = 0; i < 33; ++i) queue.Enqueue(Message(i));
  EXPECT_EQ(queue.Count(), 33);
  EXPECT_EQ(queue.Capacity(), 64);
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(queue.Dequeue(out));
    EXPECT_EQ(out.ID, i);
  }
  // The oldest message stays at index 20 until the queue is empty: the
  // entries up to index 63 still fit, the next one grows the storage.
  for (int i = 33; i < 64; ++i) queue.Enqueue(Message(i));
  EXPECT_EQ(queue.Capacity(), 64);
  queue.Enqueue(Message(64));
  EXPECT_EQ(queue.Capacity(), 96);
  for (int i = 20; i < 65; ++i) {
    ASSERT_TRUE(queue.Dequeue(out));
    EXPECT_EQ(out.ID, i);
  }
  EXPECT_EQ(queue.Count(), 0);
  for (int i = 0; i < 96; ++i) queue.Enqueue(Message(i));  // reused from the start
  EXPECT_EQ(queue.Capacity(), 96);
}

// --- thread lists and stacks -------------------------------------------------

TEST(ThreadList, RemoveAndClearStopAndFreeTheirThreads) {
  TZQBThreadList list;
  TReceiverThread* kept[3];
  for (TReceiverThread*& t : kept) {
    auto thread = TZQBThread::Create<TReceiverThread>(1000, ZQBInfiniteWait);
    t = thread.get();
    list.Add(std::move(thread));
  }
  auto outsider = TZQBThread::Create<TReceiverThread>(1, ZQBInfiniteWait);
  ASSERT_EQ(outsider->Ready.WaitFor(KBound), 1);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetThread(1), kept[1]);

  EXPECT_FALSE(list.Remove(outsider.get()));
  EXPECT_FALSE(outsider->Terminated());
  EXPECT_FALSE(outsider->Finished());

  EXPECT_TRUE(list.Remove(kept[1]));
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetThread(1), kept[2]);

  list.Insert(0, TZQBThread::Create<TReceiverThread>(1000, ZQBInfiniteWait));
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetThread(1), kept[0]);
  EXPECT_THROW(list.GetThread(3), std::out_of_range);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(ThreadStack, PopGivesTheLastAndClearStopsTheRest) {
  TZQBThreadStack stack;
  EXPECT_EQ(stack.Pop(), nullptr);
  auto first = TZQBThread::Create<TReceiverThread>(1000, ZQBInfiniteWait);
  auto second = TZQBThread::Create<TReceiverThread>(1000, ZQBInfiniteWait);
  TZQBThread* secondRaw = second.get();
  stack.Push(std::move(first));
  stack.Push(std::move(second));
  EXPECT_EQ(stack.Count(), 2);
  std::unique_ptr<TZQBThread> popped = stack.Pop();
  EXPECT_EQ(popped.get(), secondRaw);
  EXPECT_EQ(stack.Count(), 1);
  stack.Clear();
  EXPECT_EQ(stack.Count(), 0);
}

// --- timers --------------------------------------------------------------------

TEST(ThreadTimer, FiresOnItsThreadUntilDisabled) {
  TZQBThreadTimer timer;
  TZQBSemaphore fired(0, 1000);
  std::atomic<int> count{0};
  std::atomic<TZQBBaseObject*> sender{nullptr};
  std::atomic<uint32_t> tid{0};
  timer.SetInterval(10);
  timer.SetOnTimer([&](TZQBBaseObject* Sender) {
    sender = Sender;
    tid = zqbpl::CurrentThreadId();
    count.fetch_add(1);
    fired.Release();
  });
  EXPECT_EQ(timer.Thread(), nullptr);  // not enabled yet
  timer.SetEnabled(true);
  ASSERT_NE(timer.Thread(), nullptr);
  EXPECT_EQ(timer.Thread()->Priority(), tpLower);
  EXPECT_EQ(timer.Thread()->Interval(), 10u);
  for (int n = 0; n < 3; ++n) ASSERT_EQ(fired.WaitFor(KBound), 1);
  EXPECT_EQ(sender.load(), &timer);
  EXPECT_EQ(tid.load(), timer.Thread()->ThreadID());
  timer.SetEnabled(false);
  EXPECT_EQ(timer.Thread(), nullptr);
  // The thread is gone: no more calls over several intervals.
  const int after = count.load();
  zqbpl::SleepMilliseconds(50);
  EXPECT_EQ(count.load(), after);
}

TEST(ThreadTimer, HasAThreadOnlyWhenEnabledWithIntervalAndHandler) {
  TZQBThreadTimer timer;
  EXPECT_EQ(timer.Interval(), 1000u);
  EXPECT_FALSE(timer.Enabled());
  timer.SetEnabled(true);
  EXPECT_EQ(timer.Thread(), nullptr);  // no handler
  timer.SetOnTimer([](TZQBBaseObject*) {});
  ASSERT_NE(timer.Thread(), nullptr);
  const uint32_t firstTid = timer.Thread()->ThreadID();
  timer.SetInterval(1000);  // same value: no restart
  EXPECT_EQ(timer.Thread()->ThreadID(), firstTid);
  timer.SetInterval(2000);  // a real change restarts
  ASSERT_NE(timer.Thread(), nullptr);
  EXPECT_NE(timer.Thread()->ThreadID(), firstTid);
  EXPECT_EQ(timer.Thread()->Interval(), 2000u);
  timer.SetInterval(0);
  EXPECT_EQ(timer.Thread(), nullptr);
  timer.SetInterval(500);
  EXPECT_NE(timer.Thread(), nullptr);
  timer.SetOnTimer(nullptr);
  EXPECT_EQ(timer.Thread(), nullptr);
}

TEST(ThreadTimer, FreeingTheTimerWaitsForARunningHandler) {
  auto timer = std::make_unique<TZQBThreadTimer>();
  TZQBEvent entered;
  TZQBEvent release;
  std::atomic<bool> handlerDone{false};
  std::atomic<bool> once{false};
  timer->SetInterval(5);
  timer->SetOnTimer([&](TZQBBaseObject*) {
    if (once.exchange(true)) return;
    entered.Signal();
    release.WaitFor(KBound);
    handlerDone = true;
  });
  timer->SetEnabled(true);
  ASSERT_EQ(entered.WaitFor(KBound), 1);
  std::atomic<bool> freed{false};
  bool doneWhenFreed = false;
  std::promise<std::string> freerTask;
  std::thread freer([&] {
    freerTask.set_value(zqbtest::CurrentTaskId());
    timer.reset();
    doneWhenFreed = handlerDone.load();
    freed = true;
  });
  // The freer is parked in the destructor: the handler is blocked, so
  // freeing cannot end.
  EXPECT_TRUE(zqbtest::WaitUntilSleeping(freerTask.get_future().get()));
  EXPECT_FALSE(freed.load());
  release.Signal();
  freer.join();
  EXPECT_TRUE(freed.load());
  EXPECT_TRUE(doneWhenFreed);
}

// The text of an error passing out of nested levels: a place is said once
// however often the error passed it, distinct places nest, and past the
// bound the inner text (where the error arose) is kept.
TEST(NestedErrorText, EachPlaceIsSaidOnceAndTheTextStaysBounded) {
  constexpr char16_t kFrame[] = u"An error occurred with the %s routine at line %s and column %s (%s)";
  // One routine calling itself at one place, 1000 levels deep.
  std::u16string text = u"bottom";
  for (int i = 0; i < 1000; ++i) text = ZQBNestedErrorText(kFrame, {u"down", u"3", u"20"}, text);
  text = ZQBNestedErrorText(kFrame, {u"down", u"1", u"19"}, text);
  EXPECT_EQ(text,
            u"An error occurred with the down routine at line 1 and column 19 (An error occurred "
            u"with the down routine at line 3 and column 20 (bottom))");
  // Two routines calling each other: each of the two places once.
  text = u"bottom";
  for (int i = 0; i < 500; ++i) {
    text = ZQBNestedErrorText(kFrame, {u"b", u"2", u"5"}, text);
    text = ZQBNestedErrorText(kFrame, {u"a", u"4", u"7"}, text);
  }
  EXPECT_EQ(text,
            u"An error occurred with the a routine at line 4 and column 7 (An error occurred with "
            u"the b routine at line 2 and column 5 (bottom))");
  // A chain of 1000 distinct routines: the innermost places are kept, the
  // text never passes the bound.
  text = u"bottom";
  std::u16string innermost;
  for (int i = 0; i < 1000; ++i) {
    const std::u16string name = u"r" + std::u16string(1, char16_t(u'0' + i % 10)) +
                                std::u16string(1, char16_t(u'a' + i / 10 % 26)) +
                                std::u16string(1, char16_t(u'a' + i / 260));
    text = ZQBNestedErrorText(kFrame, {name, u"1", u"1"}, text);
    if (i == 0) innermost = text;
    EXPECT_LE(text.size(), ZQBNestedErrorTextLimit);
  }
  EXPECT_GT(text.size(), ZQBNestedErrorTextLimit / 2);
  EXPECT_NE(text.find(innermost), std::u16string::npos);
}
