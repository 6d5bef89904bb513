// Critical section, event, semaphore, readers/writer lock, spin lock and
// atomics, alone and under contention from several threads.
#include "engine/foundation/zqbsync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/zqbplthread.h"
#include "platform/zqbpltime.h"
#include "tests/support/zqbthreadwait.h"

namespace {

// Several expected totals depend on this being 6. The readers/writer test has writers 0 and 1, the
// spin lock test has writers 0 and 3, and the last atomics test needs an even number, half adding
// and half subtracting.
constexpr int KThreads = 6;
constexpr uint32_t KBoundMs = 5000;  // upper bound of every wait here

// Runs Body(i) on Count threads at once and joins them.
template <typename TBody>
void RunThreads(int Count, TBody Body) {
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(Count));
  // The index is captured by value because the loop variable moves on. Body can be captured by
  // reference because the joins below finish before it goes out of scope.
  for (int i = 0; i < Count; ++i) threads.emplace_back([&Body, i] { Body(i); });
  for (std::thread& t : threads) t.join();
}

// Tracks how many threads are inside a region and the most seen at once.
struct TOccupancy {
  std::atomic<int> Inside{0};
  std::atomic<int> Most{0};
  void Enter() {
    const int now = Inside.fetch_add(1) + 1;
    int most = Most.load();
    // Raises Most to now unless another thread has already recorded as much. A failed exchange
    // reloads most: with now 3 and most 2, if another thread stores 4 first, most becomes 4 and
    // the loop ends without lowering the record.
    while (now > most && !Most.compare_exchange_weak(most, now)) {
    }
  }
  void Leave() { Inside.fetch_sub(1); }
};

// Unsigned subtraction stays right across the wrap of the tick count: from 0xFFFFFFF0 to 0x10 it
// gives 32.
uint32_t ElapsedSince(uint32_t Start) { return zqbpl::GetTickCount() - Start; }

// A tick source that advances 10 ms per reading.
constexpr uint32_t KFakeStep = 10;
std::atomic<uint32_t> GFakeTick{0};
// Returns the value before the step, so the first reading after a TFakeClock is set up is exactly
// its Start.
uint32_t FakeTick() { return GFakeTick.fetch_add(KFakeStep); }

// Replaces the tick source for its own lifetime. The tick lives in a global because the source is
// a plain function without context, so two of these clocks must not overlap.
struct TFakeClock {
  explicit TFakeClock(uint32_t Start) : FStart(Start) {
    GFakeTick = Start;
    zqbpl::SetTickSourceForTest(&FakeTick);
  }
  ~TFakeClock() { zqbpl::SetTickSourceForTest(nullptr); }
  // Fake milliseconds from the first reading to the last one.
  uint32_t Elapsed() const { return GFakeTick.load() - KFakeStep - FStart; }

 private:
  uint32_t FStart;
};

}  // namespace

// --- critical section ------------------------------------------------------

TEST(CriticalSection, IsReentrantAndSerialisesThreads) {
  TZQBCriticalSection section;
  section.Enter();
  section.Enter();  // re-entrant for its owner
  // Each Enter needs its own Leave. If this thread still held the section, the workers below would
  // block and their joins would not return.
  section.Leave();
  section.Leave();

  int64_t counter = 0;  // plain: only the section protects it
  TOccupancy occupancy;
  RunThreads(KThreads, [&](int) {
    for (int n = 0; n < 2000; ++n) {
      TZQBCriticalSectionGuard guard(section);
      occupancy.Enter();
      ++counter;
      occupancy.Leave();
    }
  });
  // An increment lost to two threads overlapping would leave the total below 6 * 2000 = 12000.
  EXPECT_EQ(counter, int64_t{KThreads} * 2000);
  EXPECT_EQ(occupancy.Most.load(), 1);
}

// --- event -----------------------------------------------------------------

TEST(Event, StartsNonSignalledAndTwoSignalsWakeOneWait) {
  TZQBEvent event;
  EXPECT_EQ(event.WaitFor(0), 0);
  event.Signal();
  event.Signal();
  EXPECT_EQ(event.WaitFor(0), 1);
  EXPECT_EQ(event.WaitFor(0), 0);  // auto-reset: the second signal collapsed

  const uint32_t start = zqbpl::GetTickCount();
  EXPECT_EQ(event.WaitFor(50), 0);
  // Allows the measured time to fall 5 ms short of the requested 50, since tick readings can be
  // coarse.
  EXPECT_GE(ElapsedSince(start), 45u);
}

TEST(Event, EachSignalWakesExactlyOneOfSeveralWaiters) {
  // Waiters compete for the signals; each woken waiter acknowledges, and the
  // producer signals again only after the acknowledgement.
  TZQBEvent event;
  TZQBSemaphore ack(0, 1);
  std::atomic<bool> stop{false};
  std::atomic<int> wakes{0};
  std::atomic<int> exited{0};
  constexpr int KSignals = 300;
  std::vector<std::thread> waiters;
  for (int i = 0; i < KThreads; ++i) {
    waiters.emplace_back([&] {
      while (!stop.load()) {
        if (event.WaitFor(ZQBInfiniteWait) == 1) {
          // Wakes during shutdown are not counted. The count goes up before the acknowledgement,
          // so once the producer has its ack, the total already includes this wake.
          if (!stop.load()) wakes.fetch_add(1);
          ack.Release();
        }
      }
      exited.fetch_add(1);
    });
  }
  for (int n = 0; n < KSignals; ++n) {
    // Signals do not add up in an auto-reset event, so a second one sent before the first was
    // consumed would be lost and the total would fall short of KSignals.
    event.Signal();
    ASSERT_EQ(ack.WaitFor(KBoundMs), 1);
  }
  EXPECT_EQ(wakes.load(), KSignals);  // one wake per signal, none lost or doubled
  stop = true;
  const uint32_t start = zqbpl::GetTickCount();
  // Waiters block without a time limit and a signal releases one of them, so setting stop is not
  // enough: signals continue until all have left their loops. The short wait for ack paces the
  // loop and drains the acknowledgements of leaving waiters.
  while (exited.load() < KThreads && ElapsedSince(start) < KBoundMs) {
    event.Signal();
    ack.WaitFor(20);
  }
  EXPECT_EQ(exited.load(), KThreads);
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(wakes.load(), KSignals);
}

// --- semaphore -------------------------------------------------------------

TEST(Semaphore, ReleaseBeyondTheMaximumChangesNothing) {
  TZQBSemaphore semaphore(0, 2);
  EXPECT_EQ(semaphore.WaitFor(0), 0);
  semaphore.Release();
  semaphore.Release();
  semaphore.Release();  // beyond the maximum: ignored
  EXPECT_EQ(semaphore.WaitFor(0), 1);
  EXPECT_EQ(semaphore.WaitFor(0), 1);
  EXPECT_EQ(semaphore.WaitFor(0), 0);
  const uint32_t start = zqbpl::GetTickCount();
  EXPECT_EQ(semaphore.WaitFor(40), 0);
  EXPECT_GE(ElapsedSince(start), 35u);
}

TEST(Semaphore, InvalidCountsGiveASemaphoreWhoseWaitsFail) {
  struct TCase {
    int32_t Initial, Max;
  };
  // A maximum of zero, a negative initial count, and an initial count above the maximum. The
  // Release before the wait shows that such a semaphore cannot be given a unit later either.
  for (const TCase& c : {TCase{0, 0}, TCase{-1, 1}, TCase{3, 2}}) {
    TZQBSemaphore semaphore(c.Initial, c.Max);
    semaphore.Release();
    EXPECT_EQ(semaphore.WaitFor(0), 0) << c.Initial << "/" << c.Max;
  }
}

TEST(Semaphore, AtMostMaxCountThreadsInsideUnderContention) {
  TZQBSemaphore semaphore(3, 3);
  TOccupancy occupancy;
  std::atomic<int> passes{0};
  RunThreads(KThreads * 2, [&](int) {
    for (int n = 0; n < 300; ++n) {
      ASSERT_EQ(semaphore.WaitFor(ZQBInfiniteWait), 1);
      occupancy.Enter();
      // Giving up the processor while holding a unit makes it likelier that several threads are
      // inside together.
      zqbpl::YieldThread();
      // Must come before Release. Otherwise the next thread could enter while this one was still
      // counted, and Most could exceed 3 with a correct semaphore.
      occupancy.Leave();
      passes.fetch_add(1);
      semaphore.Release();
    }
  });
  EXPECT_EQ(passes.load(), KThreads * 2 * 300);
  EXPECT_LE(occupancy.Most.load(), 3);
  // How far the threads overlap is up to the scheduler, so no more than one inside can be
  // demanded.
  EXPECT_GE(occupancy.Most.load(), 1);
  // All units are back: exactly three can be taken.
  for (int n = 0; n < 3; ++n) EXPECT_EQ(semaphore.WaitFor(0), 1);
  EXPECT_EQ(semaphore.WaitFor(0), 0);
}

// --- readers/writer lock ---------------------------------------------------

TEST(ReadWriteLock, WriterTimesOutWhileReadersAreInsideThenEntersAtOnce) {
  TZQBReadWriteLock lock;
  // Two readers on two threads.
  RunThreads(2, [&](int) { EXPECT_TRUE(lock.EnterRead(1000)); });
  EXPECT_EQ(lock.ReaderCount(), 2);

  // Starts with the value the test does not want, so the check below passes only if EnterWrite
  // really returned false. The join makes the plain variables readable here.
  bool writeResult = true;
  uint32_t waited = 0;
  std::thread writer([&] {
    const uint32_t start = zqbpl::GetTickCount();
    writeResult = lock.EnterWrite(100);
    waited = ElapsedSince(start);
  });
  writer.join();
  EXPECT_FALSE(writeResult);
  EXPECT_GE(waited, 95u);
  EXPECT_LT(waited, KBoundMs);

  EXPECT_FALSE(lock.EnterWrite(0));  // immediately false with a reader inside
  EXPECT_TRUE(lock.LeaveRead());
  EXPECT_TRUE(lock.LeaveRead());
  EXPECT_TRUE(lock.EnterWrite(0));
  EXPECT_TRUE(lock.LeaveWrite());
}

TEST(ReadWriteLock, ReadRefusedWhileWriterInsideLeavesCountUnchanged) {
  TZQBReadWriteLock lock;
  ASSERT_TRUE(lock.EnterWrite(0));
  EXPECT_FALSE(lock.EnterRead(0));
  // The refused reader must not stay in the count, or a later writer would be kept out by nobody.
  EXPECT_EQ(lock.ReaderCount(), 0);
  EXPECT_FALSE(lock.EnterWrite(0));  // not re-entrant
  EXPECT_TRUE(lock.LeaveWrite());
  EXPECT_TRUE(lock.EnterRead(0));
  EXPECT_EQ(lock.ReaderCount(), 1);
  EXPECT_TRUE(lock.LeaveRead());
}

TEST(ReadWriteLock, WriteLockEnteredOnOneThreadIsReleasedOnAnother) {
  TZQBReadWriteLock lock;
  std::thread([&] { EXPECT_TRUE(lock.EnterWrite(1000)); }).join();
  EXPECT_FALSE(lock.EnterWrite(0));
  EXPECT_FALSE(lock.EnterRead(0));
  std::thread([&] { EXPECT_TRUE(lock.LeaveWrite()); }).join();
  EXPECT_TRUE(lock.EnterWrite(0));
  EXPECT_TRUE(lock.LeaveWrite());
}

TEST(ReadWriteLock, LastReaderLeavingLetsAWaitingWriterProceed) {
  TZQBReadWriteLock lock;
  ASSERT_TRUE(lock.EnterRead(0));
  ASSERT_TRUE(lock.EnterRead(0));
  std::promise<std::string> taskId;
  std::atomic<bool> returned{false};
  std::atomic<bool> entered{false};
  std::thread writer([&] {
    taskId.set_value(zqbtest::CurrentTaskId());
    // The id is published before this call, so the test can wait for the thread to sleep. While
    // returned is still false, the call has not come back, whatever its result.
    entered = lock.EnterWrite(KBoundMs);
    returned = true;
  });
  // The writer is parked in EnterWrite before the readers leave.
  EXPECT_TRUE(zqbtest::WaitUntilSleeping(taskId.get_future().get()));
  EXPECT_FALSE(returned.load());
  EXPECT_TRUE(lock.LeaveRead());
  EXPECT_FALSE(returned.load());  // one reader is still inside
  EXPECT_TRUE(lock.LeaveRead());
  writer.join();
  EXPECT_TRUE(entered.load());
  EXPECT_TRUE(lock.LeaveWrite());
}

TEST(ReadWriteLock, ReadersShareAndWritersExcludeUnderContention) {
  TZQBReadWriteLock lock;
  std::atomic<int> readersInside{0};
  std::atomic<int> writersInside{0};
  std::atomic<int> mostReaders{0};
  std::atomic<int> violations{0};
  std::atomic<int> writes{0};
  int64_t shared = 0;  // written only under the write lock
  RunThreads(KThreads, [&](int i) {
    // Threads 0 and 1 write and the other four read, which gives 2 * 400 = 800 writes.
    const bool isWriter = i < 2;
    for (int n = 0; n < 400; ++n) {
      if (isWriter) {
        ASSERT_TRUE(lock.EnterWrite(ZQBInfiniteWait));
        if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0) violations.fetch_add(1);
        ++shared;
        writes.fetch_add(1);
        // The inside counters drop before the lock is left. In the other order the next holder
        // could see this thread still counted and record a violation that never happened.
        writersInside.fetch_sub(1);
        ASSERT_TRUE(lock.LeaveWrite());
      } else {
        ASSERT_TRUE(lock.EnterRead(ZQBInfiniteWait));
        const int now = readersInside.fetch_add(1) + 1;
        int most = mostReaders.load();
        while (now > most && !mostReaders.compare_exchange_weak(most, now)) {
        }
        if (writersInside.load() != 0) violations.fetch_add(1);
        // The volatile copy keeps the compiler from dropping the read of shared, so it really
        // takes place under the read lock.
        volatile int64_t seen = shared;
        (void)seen;
        zqbpl::YieldThread();
        readersInside.fetch_sub(1);
        ASSERT_TRUE(lock.LeaveRead());
      }
    }
  });
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(shared, 800);
  EXPECT_EQ(writes.load(), 800);
  EXPECT_EQ(lock.ReaderCount(), 0);
  EXPECT_TRUE(lock.EnterWrite(0));
  EXPECT_TRUE(lock.LeaveWrite());
}

TEST(ReadWriteLock, ALeaveOfASideNotHeldChangesNothing) {
  struct TCase {
    const char* Name;
    bool WriterInside;
    int Readers;
  };
  const TCase cases[] = {{"free", false, 0}, {"writer inside", true, 0}, {"two readers", false, 2}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZQBReadWriteLock lock;
    if (c.WriterInside) ASSERT_TRUE(lock.EnterWrite(0));
    for (int n = 0; n < c.Readers; ++n) ASSERT_TRUE(lock.EnterRead(0));
    // The free case receives both wrong leaves, the other two receive the one for the side that is
    // not held. Their results are not checked, only the state they leave.
    if (c.Readers > 0 || !c.WriterInside) lock.LeaveWrite();  // no writer inside
    if (c.Readers == 0) lock.LeaveRead();                     // no reader inside
    EXPECT_EQ(lock.ReaderCount(), c.Readers);
    // The holders hold what they held: a writer still excludes, readers
    // still keep a writer out.
    EXPECT_FALSE(c.WriterInside && lock.EnterRead(0));
    // In the free case this succeeds and takes the lock, which is why the branch below calls
    // LeaveWrite for that case as well as for the writer's.
    EXPECT_EQ(lock.EnterWrite(0), !c.WriterInside && c.Readers == 0);
    if (c.WriterInside || c.Readers == 0) {
      EXPECT_TRUE(lock.LeaveWrite());
    } else {
      for (int n = 0; n < c.Readers; ++n) EXPECT_TRUE(lock.LeaveRead());
    }
    // Free again: each side enters and leaves once.
    EXPECT_TRUE(lock.EnterRead(0));
    EXPECT_TRUE(lock.LeaveRead());
    EXPECT_TRUE(lock.EnterWrite(0));
    EXPECT_TRUE(lock.LeaveWrite());
    EXPECT_EQ(lock.ReaderCount(), 0);
  }
}

TEST(ReadWriteLock, AReaderEntersAgainWhileAWriterWaits) {
  // Readers win over a waiting writer, so a thread inside as a reader may
  // enter again (a loop over the sessions looks each one up under the lock
  // it holds) without waiting for the writer behind it.
  TZQBReadWriteLock lock;
  ASSERT_TRUE(lock.EnterRead(0));
  std::promise<std::string> taskId;
  std::atomic<bool> entered{false};
  std::thread writer([&] {
    taskId.set_value(zqbtest::CurrentTaskId());
    entered = lock.EnterWrite(KBoundMs);
  });
  EXPECT_TRUE(zqbtest::WaitUntilSleeping(taskId.get_future().get()));
  // A time-out of 0 shows that entry is immediate. If a waiting writer held new readers back, this
  // thread would wait for a writer that is itself waiting for this thread to leave.
  EXPECT_TRUE(lock.EnterRead(0));
  EXPECT_EQ(lock.ReaderCount(), 2);
  EXPECT_TRUE(lock.LeaveRead());
  EXPECT_TRUE(lock.LeaveRead());
  writer.join();
  EXPECT_TRUE(entered.load());
  // The writer's thread has ended but its entry still excludes readers until this thread releases
  // it.
  EXPECT_FALSE(lock.EnterRead(0));
  EXPECT_TRUE(lock.LeaveWrite());
}

TEST(ReadWriteLock, ReadersWaitingForAWriterAllEnterWhenItLeaves) {
  TZQBReadWriteLock lock;
  ASSERT_TRUE(lock.EnterWrite(0));
  constexpr int KReaders = 3;
  std::vector<std::promise<std::string>> taskIds(KReaders);
  std::atomic<int> entered{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < KReaders; ++i) {
    readers.emplace_back([&, i] {
      taskIds[size_t(i)].set_value(zqbtest::CurrentTaskId());
      if (lock.EnterRead(KBoundMs)) entered.fetch_add(1);
    });
  }
  // Each reader must be asleep before the writer leaves; a late one would find the lock free and
  // would not test the wake-up. If the leave woke just one, the others would time out and entered
  // would fall short.
  for (auto& id : taskIds) EXPECT_TRUE(zqbtest::WaitUntilSleeping(id.get_future().get()));
  EXPECT_EQ(entered.load(), 0);
  EXPECT_TRUE(lock.LeaveWrite());
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(entered.load(), KReaders);  // all inside at once: readers share
  EXPECT_EQ(lock.ReaderCount(), KReaders);
  for (int i = 0; i < KReaders; ++i) EXPECT_TRUE(lock.LeaveRead());
  EXPECT_TRUE(lock.EnterWrite(0));
  EXPECT_TRUE(lock.LeaveWrite());
}

// --- spin lock -------------------------------------------------------------

TEST(SpinLock, EndsThatDoNotMatchTheHolderChangeNothing) {
  // The lock is this plain integer: 0 is free, a positive number counts the readers, and -1 is a
  // writer. Unlike EnterRead and EnterWrite of TZQBReadWriteLock, a time-out of 0 here makes no
  // attempt at all.
  int32_t value = 0;
  EXPECT_FALSE(SpinEndRead(value));  // free
  EXPECT_EQ(value, 0);
  EXPECT_FALSE(SpinEndWrite(value));
  EXPECT_EQ(value, 0);
  EXPECT_FALSE(SpinBeginWrite(value, 0));  // time-out 0: no attempt, even when free
  EXPECT_FALSE(SpinBeginRead(value, 0));
  EXPECT_EQ(value, 0);

  ASSERT_TRUE(SpinBeginRead(value, 1000));
  ASSERT_TRUE(SpinBeginRead(value, 1000));
  EXPECT_EQ(value, 2);
  EXPECT_FALSE(SpinEndWrite(value));  // held by readers: nothing changes
  EXPECT_EQ(value, 2);
  EXPECT_TRUE(SpinEndRead(value));
  EXPECT_TRUE(SpinEndRead(value));
  EXPECT_EQ(value, 0);

  ASSERT_TRUE(SpinBeginWrite(value, 1000));
  EXPECT_EQ(value, -1);
  EXPECT_FALSE(SpinEndRead(value));
  EXPECT_EQ(value, -1);
  EXPECT_TRUE(SpinEndWrite(value));
  EXPECT_EQ(value, 0);
}

TEST(SpinLock, TimeOutIsMeasuredWithTheTickCountAcrossItsWrap) {
  // The fake clock starts just before the wrap: a wait that ends neither at
  // once nor never gives up on the first reading that reaches its time-out.
  struct TCase {
    bool Write;
    int32_t Held;  // -1 a writer, 1 a reader
    uint32_t Start, Timeout;
  };
  // The read case starts 20 ms before the wrap and reads -20, -10, 0, 10, 20, 30 relative to it,
  // giving up at 50 elapsed. Comparing against a deadline instead would fail at once, because
  // Start + 50 wraps to 30, far below Start.
  for (const TCase& c : {TCase{false, -1, 0xFFFFFFECu, 50}, TCase{true, 1, 0xFFFFFFF6u, 30}}) {
    SCOPED_TRACE(c.Write ? "write" : "read");
    int32_t value = c.Held;
    TFakeClock clock(c.Start);
    EXPECT_FALSE(c.Write ? SpinBeginWrite(value, c.Timeout) : SpinBeginRead(value, c.Timeout));
    // Fake time moves in tens and both time-outs are multiples of ten, so the two bounds together
    // admit just the exact time-out.
    EXPECT_GE(clock.Elapsed(), c.Timeout);
    EXPECT_LT(clock.Elapsed(), c.Timeout + KFakeStep);
    EXPECT_EQ(value, c.Held);
  }
}

TEST(SpinLock, ReadersShareAndWritersExcludeUnderContention) {
  TZQBReadWriteSpinLock lock;
  std::atomic<int> readersInside{0};
  std::atomic<int> writersInside{0};
  std::atomic<int> violations{0};
  int64_t shared = 0;
  RunThreads(KThreads, [&](int i) {
    // Threads 0 and 3 write, the other four read, hence the 2 * 2000 expected below.
    const bool isWriter = i % 3 == 0;
    for (int n = 0; n < 2000; ++n) {
      if (isWriter) {
        ASSERT_TRUE(lock.BeginWrite());
        if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0) violations.fetch_add(1);
        ++shared;
        writersInside.fetch_sub(1);
        ASSERT_TRUE(lock.EndWrite());
      } else {
        ASSERT_TRUE(lock.BeginRead());
        readersInside.fetch_add(1);
        if (writersInside.load() != 0) violations.fetch_add(1);
        readersInside.fetch_sub(1);
        ASSERT_TRUE(lock.EndRead());
      }
    }
  });
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(shared, int64_t{2} * 2000);
  EXPECT_EQ(lock.Value(), 0);
}

// --- atomics ---------------------------------------------------------------

TEST(Atomics, ReturnTheValueBeforeTheChange) {
  int32_t value = 5;
  EXPECT_EQ(AtomicIncrement(value), 5);
  EXPECT_EQ(value, 6);
  EXPECT_EQ(AtomicDecrement(value), 6);
  EXPECT_EQ(value, 5);

  int32_t target = 7;
  // The new value comes second and the comparand third: 7 is not 3, so 9 is not stored. The return
  // value is the old content either way, so a caller learns of success by comparing it with the
  // comparand.
  EXPECT_EQ(AtomicCompareExchange(target, 9, 3), 7);  // comparand differs
  EXPECT_EQ(target, 7);
  EXPECT_EQ(AtomicCompareExchange(target, 9, 7), 7);
  EXPECT_EQ(target, 9);

  int32_t top = INT32_MAX;  // wraps, without undefined behaviour
  EXPECT_EQ(AtomicIncrement(top), INT32_MAX);
  EXPECT_EQ(top, INT32_MIN);
}

TEST(Atomics, CountersAreExactUnderContention) {
  int32_t counter = 0;
  RunThreads(KThreads, [&](int i) {
    for (int n = 0; n < 5000; ++n) {
      if (i % 2 == 0) {
        AtomicIncrement(counter);
        AtomicIncrement(counter);
      } else {
        AtomicDecrement(counter);
      }
    }
  });
  // Threads 0, 2 and 4 add 10000 each and threads 1, 3 and 5 take away 5000 each: 30000 - 15000 =
  // 15000.
  EXPECT_EQ(counter, (KThreads / 2) * 5000);
}
