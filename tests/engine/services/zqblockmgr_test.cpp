// Lock manager: session slots, the 4,096 limit, the lock rules, conflicts at
// the lock-file map's offsets between sessions of one process and of two
// processes, waits that end when the holder (of this process or another)
// lets go, time-outs, and the in-process form under exclusive file access.
#include "engine/services/zqblockmgr.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "engine/services/zqbmemfilemgr.h"
#include "platform/zqbpltime.h"
#include "tests/support/zqbforkedchild.h"
#include "zqblocksupport.h"

using namespace zqblocktest;

namespace {

// A second handle on the lock file, to probe which bytes are locked.
class TProbe {
 public:
  explicit TProbe(const std::u16string& FileName)
      : FStream(FFiles.OpenFile(FileName, TZQBFileOptions{foHidden})) {}
  // Whether the range is free: locked and released again at once.
  bool Free(int64_t Offset, int64_t Length) {
    if (!FStream->LockRegion(Offset, Length)) return false;
    EXPECT_TRUE(FStream->UnlockRegion(Offset, Length));
    return true;
  }

 private:
  TSharedOSFileManager FFiles;
  std::unique_ptr<TZQBFileStream> FStream;
};

struct TSession {
  TTestObject Object;
  std::unique_ptr<TTestLockManager> Locks;
  TSession(TZQBFileManager& Files, const std::u16string& Folder) {
    UseConfigRegions(Object);
    Locks = std::make_unique<TTestLockManager>(&Object, &Files, Folder);
  }
};

// Starts Child, whose own session on Folder's lock file takes Object's
// transaction lock and reports 'k' (or 'x' when it could not); told 'r' it
// lets the lock go and reports 'u'; it lives until killed or until this
// process closes its end.
bool StartTransactionLockHolder(zqbtest::TForkedChild& Child, const std::u16string& Folder) {
  return Child.Start([&] {
    TSharedOSFileManager childFiles;
    TSession session(childFiles, Folder);
    session.Locks->Open();
    Child.Report(session.Locks->LockObject(&session.Object, ltTransaction, 0) ? 'k' : 'x');
    if (Child.Listen() == 'r') {
      session.Locks->UnlockObject(&session.Object, ltTransaction);
      Child.Report('u');
    }
    Child.Hold();
    return 0;
  });
}

// 100 ms per look at the clock: a wait of 90 s takes some 900 looks, each a
// yield of the processor, which on a loaded machine may last milliseconds.
constexpr uint32_t kFakeTickStep = 100;
std::atomic<uint32_t> GFakeTicks{0};
uint32_t FakeTicks() { return GFakeTicks.fetch_add(kFakeTickStep) + kFakeTickStep; }

// The real clock, counting the looks at it.
std::atomic<int32_t> GClockLooks{0};
uint32_t CountedTicks() {
  ++GClockLooks;
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// Takes Object's lock on a thread of its own with a long time-out; Let (on
// this thread) runs once the waiter has looked at the clock often enough to
// be past its first tries, then the waiter's result: 1 locked, 0 not.
int32_t LockAfterAWait(TTestLockManager& Locks, TTestObject& Object, TZQBLockType Type,
                       const std::function<void()>& Let) {
  GClockLooks = 0;
  zqbpl::SetTickSourceForTest(&CountedTicks);
  std::atomic<int32_t> result{-1};
  std::thread waiter([&] {
    try {
      result = Locks.LockObject(&Object, Type, 60000) ? 1 : 0;
    } catch (...) {
      result = 0;
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (GClockLooks.load() < 40 && result.load() < 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool waited = GClockLooks.load() >= 40 && result.load() < 0;
  Let();
  waiter.join();
  zqbpl::SetTickSourceForTest(nullptr);
  EXPECT_TRUE(waited);
  return result.load();
}

}  // namespace

TEST(LockManagerTest, AWaiterTakesTheLockOnceASessionOfTheProcessLetsGo) {
  TScratchFolder folder;
  TSharedOSFileManager files;
  TSession holder(files, folder.Path()), waiter(files, folder.Path());
  holder.Locks->Open();
  waiter.Locks->Open();
  ASSERT_TRUE(holder.Locks->LockObject(&holder.Object, ltTransaction, 0));
  EXPECT_EQ(LockAfterAWait(*waiter.Locks, waiter.Object, ltTransaction,
                           [&] { holder.Locks->UnlockObject(&holder.Object, ltTransaction); }),
            1);
  EXPECT_TRUE(waiter.Object.LockState().Contains(lsTransactionLocked));
  waiter.Locks->UnlockObject(&waiter.Object, ltTransaction);
}

// On the system's clock a waiter whose range a session of this process
// holds sleeps until that session lets go: it gets the lock then, long
// before its time-out.
TEST(LockManagerTest, AWaiterOnTheSystemClockTakesTheLockOnceTheHolderLetsGo) {
  struct TCase {
    const char* Name;
    TZQBLockType Held;
    TZQBLockType Wanted;
  };
  const TCase cases[] = {
      {"transaction lock let go", ltTransaction, ltTransaction},
      {"write lock let go, read wanted", ltWrite, ltRead},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScratchFolder folder;
    TSharedOSFileManager files;
    TSession holder(files, folder.Path()), waiter(files, folder.Path());
    holder.Locks->Open();
    waiter.Locks->Open();
    // A write lock is taken under the transaction lock.
    if (c.Held == ltWrite) ASSERT_TRUE(holder.Locks->LockObject(&holder.Object, ltTransaction, 0));
    ASSERT_TRUE(holder.Locks->LockObject(&holder.Object, c.Held, 0));
    std::atomic<int32_t> result{-1};
    const auto start = std::chrono::steady_clock::now();
    std::thread thread([&] {
      try {
        // Its time-out ends the wait (and the test) should no wake come.
        result = waiter.Locks->LockObject(&waiter.Object, c.Wanted, 20000) ? 1 : 0;
      } catch (...) {
        result = 0;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(result.load(), -1);
    holder.Locks->UnlockObject(&holder.Object, c.Held);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (result.load() < 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(result.load(), 1);
    thread.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    if (result.load() == 1) waiter.Locks->UnlockObject(&waiter.Object, c.Wanted);
  }
}

// A release whose wake goes astray (here: the holder lets the bytes go
// through its stream, so nothing of the process hears of it) still hands
// the range on within a few of the waiter's re-checks, not at its time-out.
TEST(LockManagerTest, AWaiterWhoseWakeWentAstrayTakesTheLockLongBeforeItsTimeout) {
  struct TCase {
    const char* Name;
    TZQBLockType Held;
    TZQBLockType Wanted;
    int64_t Offset, Length;
  };
  const TCase cases[] = {
      {"transaction lock", ltTransaction, ltTransaction, ZQBLockMap::ConfigTransactionOffset, 1},
      {"write lock, read wanted", ltWrite, ltRead, ZQBLockMap::ConfigReadWriteOffset,
       ZQBLockMap::RegionRange},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScratchFolder folder;
    TSharedOSFileManager files;
    TSession holder(files, folder.Path()), waiter(files, folder.Path());
    holder.Locks->Open();
    waiter.Locks->Open();
    if (c.Held == ltWrite) ASSERT_TRUE(holder.Locks->LockObject(&holder.Object, ltTransaction, 0));
    ASSERT_TRUE(holder.Locks->LockObject(&holder.Object, c.Held, 0));
    std::atomic<int32_t> result{-1};
    std::thread thread([&] {
      try {
        result = waiter.Locks->LockObject(&waiter.Object, c.Wanted, 30000) ? 1 : 0;
      } catch (...) {
        result = 0;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(result.load(), -1);
    const auto released = std::chrono::steady_clock::now();
    ASSERT_TRUE(holder.Locks->FileStream()->UnlockRegion(c.Offset, c.Length));
    const auto deadline = released + std::chrono::seconds(40);
    while (result.load() < 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto took = std::chrono::steady_clock::now() - released;
    thread.join();
    EXPECT_EQ(result.load(), 1);
    // The time-out is 30 s; a re-check every few ms finds the range free at
    // once (the bound is loose for a loaded machine).
    EXPECT_LT(took, std::chrono::seconds(5));
    if (result.load() == 1) waiter.Locks->UnlockObject(&waiter.Object, c.Wanted);
    // The holder takes its bytes back, so that its record and the file agree
    // again, and lets go as usual.
    ASSERT_TRUE(holder.Locks->FileStream()->LockRegion(c.Offset, c.Length));
    holder.Locks->UnlockObject(&holder.Object, c.Held);
    if (c.Held == ltWrite) holder.Locks->UnlockObject(&holder.Object, ltTransaction);
  }
}

// A session that closes its lock manager while it still holds locks gives
// them up, though the file stays open for the other sessions of the process
// on the same file manager: a waiter gets the lock, a later session too, and
// another handle finds the range free.
TEST(LockManagerTest, ClosingAHolderReleasesItsLocksForTheOtherSessionsOfTheFile) {
  struct TCase {
    const char* Name;
    TZQBLockType Held;
    TZQBLockType Wanted;
  };
  const TCase cases[] = {
      {"transaction lock held at the close", ltTransaction, ltTransaction},
      {"write lock held at the close, read wanted", ltWrite, ltRead},
      {"transaction lock held at the close, write wanted", ltTransaction, ltWrite},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScratchFolder folder;
    TSharedOSFileManager files;
    TSession holder(files, folder.Path()), waiter(files, folder.Path());
    holder.Locks->Open();
    waiter.Locks->Open();
    ASSERT_TRUE(holder.Locks->LockObject(&holder.Object, ltTransaction, 0));
    if (c.Held == ltWrite) ASSERT_TRUE(holder.Locks->LockObject(&holder.Object, ltWrite, 0));
    // The waiter's write lock is taken under its own transaction lock,
    // which the holder's transaction lock keeps it from: it waits for that.
    const TZQBLockType first = c.Wanted == ltWrite ? ltTransaction : c.Wanted;
    std::atomic<int32_t> result{-1};
    std::thread thread([&] {
      try {
        // Its time-out ends the wait (and the test) should the lock stay.
        result = waiter.Locks->LockObject(&waiter.Object, first, 15000) ? 1 : 0;
      } catch (...) {
        result = 0;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(result.load(), -1);
    holder.Locks->Close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (result.load() < 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    thread.join();
    ASSERT_EQ(result.load(), 1);
    if (c.Wanted == ltWrite) {
      EXPECT_TRUE(waiter.Locks->LockObject(&waiter.Object, ltWrite, 0));
      waiter.Locks->UnlockObject(&waiter.Object, ltWrite);
    }
    waiter.Locks->UnlockObject(&waiter.Object, first);
    // Nothing of the closed session's is left behind: a new session of
    // the file takes the whole region, and so does another handle.
    TSession later(files, folder.Path());
    later.Locks->Open();
    EXPECT_TRUE(later.Locks->LockObject(&later.Object, ltTransaction, 0));
    EXPECT_TRUE(later.Locks->LockObject(&later.Object, ltWrite, 0));
    later.Locks->UnlockObject(&later.Object, ltWrite);
    later.Locks->UnlockObject(&later.Object, ltTransaction);
    TProbe probe(folder.Path() + u"Test.ZQBLck");
    EXPECT_TRUE(probe.Free(ZQBLockMap::ConfigTransactionOffset, 1));
    EXPECT_TRUE(probe.Free(ZQBLockMap::ConfigReadWriteOffset, ZQBLockMap::RegionRange));
  }
}

TEST(LockManagerTest, AWaiterTakesTheLockOnceAnotherProcessLetsGo) {
  TScratchFolder folder;
  TSharedOSFileManager files;
  TSession parent(files, folder.Path());
  parent.Locks->Open();
  zqbtest::TForkedChild child;
  ASSERT_TRUE(StartTransactionLockHolder(child, folder.Path()));
  ASSERT_EQ(child.Answer(), 'k');
  // Nothing in this process tells the waiter of the child's end: it finds
  // the bytes free at one of its later tries.
  EXPECT_EQ(LockAfterAWait(*parent.Locks, parent.Object, ltTransaction, [&] { ASSERT_TRUE(child.Kill()); }), 1);
  parent.Locks->UnlockObject(&parent.Object, ltTransaction);
}

// A session waiting for a lock another process holds waits in the system:
// it takes the lock as soon as the other process lets go (an unlock, or its
// death by kill -9), after a handful of tries however long it waited, and a
// wait that nobody ends fails at its time-out, not before and not much after.
TEST(LockManagerTest, AWaiterOnAnotherProcesssLockWaitsInTheSystem) {
  using Clock = std::chrono::steady_clock;
  enum TEnd { eUnlocked, eKilled, eTimeOut };
  struct TCase {
    const char* Name;
    TEnd End;
  };
  const TCase cases[] = {{"the other process unlocks", eUnlocked},
                         {"the other process is killed", eKilled},
                         {"nobody lets go before the time-out", eTimeOut}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScratchFolder folder;
    TSharedOSFileManager files;
    TSession parent(files, folder.Path());
    parent.Locks->Open();
    zqbtest::TForkedChild child;
    ASSERT_TRUE(StartTransactionLockHolder(child, folder.Path()));
    ASSERT_EQ(child.Answer(), 'k');
    const int32_t timeout = c.End == eTimeOut ? 400 : 20000;
    const TZQBLockWaitCounts before = ZQBLockWaitCounts();
    std::atomic<int32_t> result{-1};
    std::atomic<int64_t> spent{-1};
    std::thread thread([&] {
      const auto start = Clock::now();
      int32_t got = 0;
      try {
        got = parent.Locks->LockObject(&parent.Object, ltTransaction, timeout) ? 1 : 0;
      } catch (const EZQBException& E) {
        got = E.ErrorCode() == 300 ? 2 : 0;
      }
      spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      result = got;
    });
    if (c.End != eTimeOut) {
      // Held for a while: the waiter blocks meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(result.load(), -1);
      if (c.End == eUnlocked) {
        ASSERT_TRUE(child.Tell('r'));
        EXPECT_EQ(child.Answer(), 'u');
      } else {
        ASSERT_TRUE(child.Kill());
      }
    }
    thread.join();
    const TZQBLockWaitCounts after = ZQBLockWaitCounts();
    if (c.End == eTimeOut) {
      EXPECT_EQ(result.load(), 2);
      EXPECT_GE(spent.load(), timeout);
      EXPECT_LT(spent.load(), timeout + 3000);
      EXPECT_FALSE(parent.Object.LockState().Contains(lsTransactionLocked));
    } else {
      EXPECT_EQ(result.load(), 1);
      EXPECT_LT(spent.load(), 10000);
      EXPECT_TRUE(parent.Object.LockState().Contains(lsTransactionLocked));
      parent.Locks->UnlockObject(&parent.Object, ltTransaction);
    }
    // The try after the yield, and one after each end of a wait in the
    // system (a signal of the host's may end one early): never a poll.
    EXPECT_GE(after.SystemWaits - before.SystemWaits, 1);
    EXPECT_LE(after.SystemWaits - before.SystemWaits, 4);
    EXPECT_LE(after.Retries - before.Retries, 5);
    EXPECT_EQ(after.Sleeps - before.Sleeps, 0);
    // Beside those, a re-check when a wait reaches its 5 ms bound, and
    // never more often.
    EXPECT_GE(after.Rechecks - before.Rechecks, 1);
    EXPECT_LE(after.Rechecks - before.Rechecks, spent.load() / 5 + 2);
  }
}

// A release of this process wakes only the waiters that can take their
// lock then: one of the seven waiting for a transaction lock (the next when
// that one lets go, and so on), every one of four readers waiting for a
// writer. Each waiter tries after the yield and once more when it is woken.
TEST(LockManagerTest, AReleaseWakesOnlyTheWaitersThatCanTakeTheLock) {
  struct TCase {
    const char* Name;
    TZQBLockType Wanted;
    int32_t Waiters;
    int32_t Together;  // waiters that hold the lock at once
  };
  const TCase cases[] = {{"seven waiters for a transaction lock", ltTransaction, 7, 1},
                         {"four readers waiting for a writer", ltRead, 4, 4}};
  // No re-check on the bound meanwhile: every try counted follows a wake.
  ZQBSetLockRecheckForTest(int64_t(60) * 1000 * 1000);
  struct TRestore {
    ~TRestore() { ZQBSetLockRecheckForTest(0); }
  } restore;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScratchFolder folder;
    TSharedOSFileManager files;
    TSession holder(files, folder.Path());
    holder.Locks->Open();
    const TZQBLockType held = c.Wanted == ltRead ? ltWrite : ltTransaction;
    ASSERT_TRUE(holder.Locks->LockObject(&holder.Object, ltTransaction, 0));
    if (held == ltWrite) ASSERT_TRUE(holder.Locks->LockObject(&holder.Object, ltWrite, 0));
    std::vector<std::unique_ptr<TSession>> sessions;
    for (int32_t i = 0; i < c.Waiters; ++i) {
      sessions.push_back(std::make_unique<TSession>(files, folder.Path()));
      sessions.back()->Locks->Open();
    }
    const TZQBLockWaitCounts before = ZQBLockWaitCounts();
    std::atomic<int32_t> holding{0}, mostAtOnce{0}, got{0}, failed{0};
    std::vector<std::thread> threads;
    for (int32_t i = 0; i < c.Waiters; ++i) {
      threads.emplace_back([&, i] {
        TSession& s = *sessions[size_t(i)];
        try {
          if (!s.Locks->LockObject(&s.Object, c.Wanted, 20000)) {
            ++failed;
            return;
          }
        } catch (...) {
          ++failed;
          return;
        }
        const int32_t now = ++holding;
        for (int32_t most = mostAtOnce.load(); now > most && !mostAtOnce.compare_exchange_weak(most, now);) {
        }
        ++got;
        // Readers hold until all of them have the lock (bounded); a
        // transaction lock is held for a moment.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        if (c.Together > 1) {
          while (got.load() < c.Together && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        --holding;
        s.Locks->UnlockObject(&s.Object, c.Wanted);
      });
    }
    // Every waiter asleep before the holder lets go (bounded).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ZQBLockWaitCounts().Sleeps - before.Sleeps < c.Waiters && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const TZQBLockWaitCounts asleep = ZQBLockWaitCounts();
    EXPECT_EQ(asleep.Sleeps - before.Sleeps, c.Waiters);
    holder.Locks->UnlockObject(&holder.Object, held);
    for (std::thread& thread : threads) thread.join();
    const TZQBLockWaitCounts after = ZQBLockWaitCounts();
    EXPECT_EQ(got.load(), c.Waiters);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(mostAtOnce.load(), c.Together);
    // One wake per waiter, each turned into its lock, and no sleep again.
    EXPECT_EQ(after.Wakes - asleep.Wakes, c.Waiters);
    EXPECT_EQ(after.Sleeps - asleep.Sleeps, 0);
    EXPECT_EQ(after.Retries - asleep.Retries, c.Waiters);
    EXPECT_EQ(after.SystemWaits - before.SystemWaits, 0);
    if (held == ltWrite) holder.Locks->UnlockObject(&holder.Object, ltTransaction);
  }
}

// Waiters queued behind an earlier one for the same transaction lock do not
// wake every few milliseconds while the holder keeps it: only the first in
// line re-checks on the short bound; a release still hands the lock to each
// in turn.
TEST(LockManagerTest, WaitersBehindAnEarlierOneSleepUntilTheirTurn) {
  constexpr int32_t kQueued = 4;
  TScratchFolder folder;
  TSharedOSFileManager files;
  TSession holder(files, folder.Path());
  holder.Locks->Open();
  ASSERT_TRUE(holder.Locks->LockObject(&holder.Object, ltTransaction, 0));
  std::vector<std::unique_ptr<TSession>> sessions;
  for (int32_t i = 0; i <= kQueued; ++i) {
    sessions.push_back(std::make_unique<TSession>(files, folder.Path()));
    sessions.back()->Locks->Open();
  }
  const TZQBLockWaitCounts before = ZQBLockWaitCounts();
  std::atomic<int32_t> got{0}, failed{0};
  std::vector<std::thread> threads;
  // One at a time, each asleep before the next comes (bounded), so that the
  // first stays first.
  for (int32_t i = 0; i <= kQueued; ++i) {
    threads.emplace_back([&, i] {
      TSession& s = *sessions[size_t(i)];
      try {
        if (!s.Locks->LockObject(&s.Object, ltTransaction, 20000)) {
          ++failed;
          return;
        }
      } catch (...) {
        ++failed;
        return;
      }
      ++got;
      s.Locks->UnlockObject(&s.Object, ltTransaction);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ZQBLockWaitCounts().Sleeps - before.Sleeps < i + 1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const TZQBLockWaitCounts asleep = ZQBLockWaitCounts();
  EXPECT_EQ(asleep.Sleeps - before.Sleeps, kQueued + 1);
  const auto from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const TZQBLockWaitCounts held = ZQBLockWaitCounts();
  const int64_t spent =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from).count();
  // The first re-checks after 5, 10 and then every 20 ms; each queued one at
  // most once per 100 ms (every 20 ms each, were they all on the short bound).
  EXPECT_LE(held.Rechecks - asleep.Rechecks, spent / 20 + 3 + kQueued * (spent / 100 + 1));
  holder.Locks->UnlockObject(&holder.Object, ltTransaction);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(got.load(), kQueued + 1);
  EXPECT_EQ(failed.load(), 0);
}

TEST(LockManagerTest, FirstSessionTakesByteZeroAndLowestFreeSlotIsReused) {
  TScratchFolder folder;
  TSharedOSFileManager files;
  std::vector<std::unique_ptr<TSession>> sessions;
  for (int i = 0; i < 3; ++i) {
    sessions.push_back(std::make_unique<TSession>(files, folder.Path()));
    sessions.back()->Locks->Open();
    EXPECT_EQ(sessions.back()->Locks->SessionLockSlot(), i + 1);
  }
  TProbe probe(sessions[0]->Locks->FullFileName());
  EXPECT_FALSE(probe.Free(0, 1));  // slot 1 is byte 0
  EXPECT_FALSE(probe.Free(2, 1));
  EXPECT_TRUE(probe.Free(3, 1));

  sessions[1]->Locks->Close();
  EXPECT_EQ(sessions[1]->Locks->SessionLockSlot(), 2);  // the number stays with the session
  EXPECT_TRUE(probe.Free(1, 1));
  TSession fourth(files, folder.Path());
  fourth.Locks->Open();
  EXPECT_EQ(fourth.Locks->SessionLockSlot(), 2);
}

TEST(LockManagerTest, KeptSlotTakenByAnotherSessionGivesAFreshSlot) {
  TScratchFolder folder;
  TSharedOSFileManager files;
  TSession a(files, folder.Path()), b(files, folder.Path());
  a.Locks->Open();
  a.Locks->Close();
  b.Locks->Open();
  EXPECT_EQ(b.Locks->SessionLockSlot(), 1);
  a.Locks->Open();  // slot 1 is b's now
  EXPECT_EQ(a.Locks->SessionLockSlot(), 2);
  a.Locks->Close();
  a.Locks->Open();  // slot 2 is free again: kept
  EXPECT_EQ(a.Locks->SessionLockSlot(), 2);
}

struct TMaxSessionsCase {
  const char* Name;
  bool Exclusive;
};

class LockManagerMaxSessionsTest : public ::testing::TestWithParam<TMaxSessionsCase> {};

TEST_P(LockManagerMaxSessionsTest, The4097thSessionIsRefusedAndLeavesTheFileClosed) {
  TScratchFolder folder;
  std::unique_ptr<TZQBFileManager> files;
  if (GetParam().Exclusive) {
    files = std::make_unique<TZQBMemoryFileManager>();
    files->Initialize();
  } else {
    files = std::make_unique<TSharedOSFileManager>();
  }
  const std::u16string path = GetParam().Exclusive ? u"" : folder.Path();
  std::vector<std::unique_ptr<TSession>> sessions;
  for (int i = 0; i < 4096; ++i) {
    sessions.push_back(std::make_unique<TSession>(*files, path));
    sessions.back()->Locks->Open();
  }
  TSession last(*files, path);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { last.Locks->Open(); }, &message), 504);
  EXPECT_EQ(
      U8(message),
      "ZorbricDB Error #504 The maximum number of concurrent sessions (4096) has been reached");
  EXPECT_FALSE(last.Locks->Opened());
  EXPECT_EQ(last.Locks->FileStream(), nullptr);
  sessions[100]->Locks->Close();
  last.Locks->Open();
  if (!GetParam().Exclusive) {
    EXPECT_EQ(last.Locks->SessionLockSlot(), 101);
  }
  sessions.clear();  // every manager is freed before its file manager
  last.Locks.reset();
}

INSTANTIATE_TEST_SUITE_P(Access, LockManagerMaxSessionsTest,
                         ::testing::Values(TMaxSessionsCase{"SharedFiles", false},
                                           TMaxSessionsCase{"ExclusiveFiles", true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(LockManagerTest, NestedTransactionLockCountsAndOnlyTheLastUnlockReleases) {
  TScratchFolder folder;
  TSharedOSFileManager files;
  TSession s(files, folder.Path());
  s.Locks->Open();
  TProbe probe(s.Locks->FullFileName());
  EXPECT_TRUE(s.Locks->LockObject(&s.Object, ltTransaction));
  EXPECT_FALSE(s.Locks->LockObject(&s.Object, ltTransaction));
  EXPECT_EQ(s.Object.TransactionLockCount(), 2);
  EXPECT_FALSE(probe.Free(ZQBLockMap::ConfigTransactionOffset, 1));
  s.Locks->UnlockObject(&s.Object, ltTransaction);
  EXPECT_EQ(s.Object.TransactionLockCount(), 1);
  EXPECT_TRUE(s.Object.LockState().Contains(lsTransactionLocked));
  EXPECT_FALSE(probe.Free(ZQBLockMap::ConfigTransactionOffset, 1));
  s.Locks->UnlockObject(&s.Object, ltTransaction);
  EXPECT_EQ(s.Object.TransactionLockCount(), 0);
  EXPECT_FALSE(s.Object.LockState().Contains(lsTransactionLocked));
  EXPECT_TRUE(probe.Free(ZQBLockMap::ConfigTransactionOffset, 1));
}

TEST(LockManagerTest, LockRulesAnswerFalseWhenNothingHasToBeDone) {
  TScratchFolder folder;
  TSharedOSFileManager files;
  TSession s(files, folder.Path());
  s.Object.Regions[ltShared] = {ZQBLockMap::UserOffset(1), ZQBLockMap::RegionRange,
                                ZQBLockMap::UserIndex(1)};
  s.Object.Regions[ltExclusive] = s.Object.Regions[ltShared];
  s.Locks->Open();
  TProbe probe(s.Locks->FullFileName());

  // ltWrite without a transaction lock locks nothing.
  EXPECT_FALSE(s.Locks->LockObject(&s.Object, ltWrite));
  EXPECT_TRUE(probe.Free(ZQBLockMap::ConfigReadWriteOffset, ZQBLockMap::RegionRange));
  EXPECT_FALSE(s.Locks->LockObject(&s.Object, ltNone));

  // A read lock is the session's byte of the region.
  EXPECT_TRUE(s.Locks->LockObject(&s.Object, ltRead));
  EXPECT_FALSE(probe.Free(ZQBLockMap::ConfigReadWriteOffset, 1));
  EXPECT_TRUE(probe.Free(ZQBLockMap::ConfigReadWriteOffset + 1, 1));
  EXPECT_FALSE(s.Locks->LockObject(&s.Object, ltRead));
  s.Locks->UnlockObject(&s.Object, ltRead);
  EXPECT_TRUE(probe.Free(ZQBLockMap::ConfigReadWriteOffset, 1));

  // Transaction, then write (the whole region); a read lock now answers false.
  EXPECT_TRUE(s.Locks->LockObject(&s.Object, ltTransaction));
  EXPECT_TRUE(s.Locks->LockObject(&s.Object, ltWrite));
  EXPECT_FALSE(probe.Free(ZQBLockMap::ConfigReadWriteOffset + 4095, 1));
  EXPECT_FALSE(s.Locks->LockObject(&s.Object, ltRead));
  EXPECT_FALSE(s.Locks->LockObject(&s.Object, ltWrite));
  s.Locks->UnlockObject(&s.Object, ltWrite);
  s.Locks->UnlockObject(&s.Object, ltTransaction);
  EXPECT_TRUE(probe.Free(ZQBLockMap::ConfigTransactionOffset, 4097));

  // Shared twice answers false; exclusive over shared is refused with 300.
  EXPECT_TRUE(s.Locks->LockObject(&s.Object, ltShared));
  EXPECT_FALSE(s.Locks->LockObject(&s.Object, ltShared));
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { s.Locks->LockObject(&s.Object, ltExclusive); }, &message), 300);
  EXPECT_EQ(U8(message),
            "ZorbricDB Error #300 Cannot lock the configuration Test for exclusive access");
  s.Locks->UnlockObject(&s.Object, ltShared);
  EXPECT_TRUE(probe.Free(ZQBLockMap::UserOffset(1), ZQBLockMap::RegionRange));
}

TEST(LockManagerTest, ErrorsNameTheParentWhenThereIsOne) {
  class TTable : public TTestObject {
   public:
    std::u16string GetParentTypeName() const override { return u"database"; }
    std::u16string GetParentName() const override { return u"Sales"; }
  } table;
  table.TypeName = u"table";
  table.SetName(u"Orders");
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { table.LockError(ltRead); }, &message), 300);
  EXPECT_EQ(
      U8(message),
      "ZorbricDB Error #300 Cannot lock the table Orders in the database Sales for read access");
  EXPECT_EQ(ErrorCodeOf([&] { table.UnlockError(ltTransaction); }, &message), 301);
  EXPECT_EQ(U8(message),
            "ZorbricDB Error #301 Cannot unlock the table Orders in the database Sales for "
            "transaction access");
}

TEST(LockManagerTest, MapOffsetsConflictBetweenSessionsOnOneAndOnTwoHandles) {
  TScratchFolder folder;
  TSharedOSFileManager filesA, filesB;
  for (TZQBFileManager* other :
       {static_cast<TZQBFileManager*>(&filesA), static_cast<TZQBFileManager*>(&filesB)}) {
    SCOPED_TRACE(other == &filesA ? "one handle" : "two handles");
    TSession a(filesA, folder.Path()), b(*other, folder.Path());
    a.Locks->Open();
    b.Locks->Open();
    ASSERT_EQ(b.Locks->SessionLockSlot(), 2);
    // Readers of the configuration take different bytes and do not meet.
    EXPECT_TRUE(a.Locks->LockObject(&a.Object, ltRead, 0));
    EXPECT_TRUE(b.Locks->LockObject(&b.Object, ltRead, 0));
    b.Locks->UnlockObject(&b.Object, ltRead);
    // A writer waits for every reader's byte.
    EXPECT_TRUE(b.Locks->LockObject(&b.Object, ltTransaction, 0));
    EXPECT_EQ(ErrorCodeOf([&] { b.Locks->LockObject(&b.Object, ltWrite, 0); }), 300);
    a.Locks->UnlockObject(&a.Object, ltRead);
    EXPECT_TRUE(b.Locks->LockObject(&b.Object, ltWrite, 0));
    // Transaction locks exclude each other only.
    EXPECT_EQ(ErrorCodeOf([&] { a.Locks->LockObject(&a.Object, ltTransaction, 0); }), 300);
    EXPECT_EQ(a.Object.TransactionLockCount(), 0);
    EXPECT_EQ(ErrorCodeOf([&] { a.Locks->LockObject(&a.Object, ltRead, 0); }), 300);
    b.Locks->UnlockObject(&b.Object, ltWrite);
    b.Locks->UnlockObject(&b.Object, ltTransaction);
    EXPECT_TRUE(a.Locks->LockObject(&a.Object, ltTransaction, 0));  // time-out 0 still tries once
    a.Locks->UnlockObject(&a.Object, ltTransaction);
  }
}

// A no-wait holder of the thread gives its lock back before the thread asks
// for any lock that the file must grant, and only then: not for a lock held
// already, nor for its own TryReadLockObject, which takes no LockState.
TEST(LockManagerTest, NoWaitHoldersGiveTheirLocksBackBeforeTheThreadAsksForALock) {
  TScratchFolder folder;
  TSharedOSFileManager files;
  TSession s(files, folder.Path());
  s.Locks->Open();
  TProbe probe(s.Locks->FullFileName());
  struct THolder : TZQBNoWaitLockHolder {
    TSession& S;
    int Releases = 0;
    explicit THolder(TSession& Session) : S(Session) {}
    void ReleaseNoWaitLock() noexcept override {
      ++Releases;
      S.Locks->ReadUnlockObject(&S.Object, ltRead);
      UnregisterNoWaitLock();
    }
  } holder(s);

  ASSERT_TRUE(s.Locks->TryReadLockObject(&s.Object, ltRead));
  EXPECT_FALSE(s.Object.LockState().Contains(lsReadLocked));
  EXPECT_FALSE(probe.Free(ZQBLockMap::ConfigReadWriteOffset, 1));
  holder.RegisterNoWaitLock();
  holder.RegisterNoWaitLock();  // once only
  // The transaction lock is the file's to grant: the holder goes first.
  EXPECT_TRUE(s.Locks->LockObject(&s.Object, ltTransaction, 0));
  EXPECT_EQ(holder.Releases, 1);
  EXPECT_TRUE(probe.Free(ZQBLockMap::ConfigReadWriteOffset, 1));
  // A nested transaction lock only counts: the holder keeps its lock.
  ASSERT_TRUE(s.Locks->TryReadLockObject(&s.Object, ltRead));
  holder.RegisterNoWaitLock();
  EXPECT_FALSE(s.Locks->LockObject(&s.Object, ltTransaction, 0));
  EXPECT_EQ(holder.Releases, 1);
  EXPECT_FALSE(probe.Free(ZQBLockMap::ConfigReadWriteOffset, 1));
  s.Locks->UnlockObject(&s.Object, ltTransaction);
  // The write lock over every reader's byte: the holder goes first.
  EXPECT_TRUE(s.Locks->LockObject(&s.Object, ltWrite, 0));
  EXPECT_EQ(holder.Releases, 2);
  s.Locks->UnlockObject(&s.Object, ltWrite);
  s.Locks->UnlockObject(&s.Object, ltTransaction);
  EXPECT_TRUE(probe.Free(ZQBLockMap::ConfigTransactionOffset, 4097));

  // ReadLockCovered answers what LockObject(ltRead) would take nothing for.
  EXPECT_FALSE(TZQBLockManager::ReadLockCovered(s.Object));
  EXPECT_TRUE(s.Locks->LockObject(&s.Object, ltRead, 0));
  EXPECT_TRUE(TZQBLockManager::ReadLockCovered(s.Object));
  s.Locks->UnlockObject(&s.Object, ltRead);
  EXPECT_TRUE(s.Locks->LockObject(&s.Object, ltTransaction, 0));
  EXPECT_TRUE(TZQBLockManager::ReadLockCovered(s.Object));
  s.Locks->UnlockObject(&s.Object, ltTransaction);
  EXPECT_FALSE(TZQBLockManager::ReadLockCovered(s.Object));
}

TEST(LockManagerTest, LockWaitEndsWithError300AfterTheObjectsTimeout) {
  TScratchFolder folder;
  TSharedOSFileManager files;
  TSession writer(files, folder.Path()), reader(files, folder.Path());
  writer.Locks->Open();
  reader.Locks->Open();
  ASSERT_TRUE(writer.Locks->LockObject(&writer.Object, ltTransaction));
  ASSERT_TRUE(writer.Locks->LockObject(&writer.Object, ltWrite));
  GFakeTicks = 0;
  zqbpl::SetTickSourceForTest(&FakeTicks);
  std::u16string message;
  const int32_t code =
      ErrorCodeOf([&] { reader.Locks->LockObject(&reader.Object, ltRead); }, &message);
  const uint32_t spent = GFakeTicks.load();
  zqbpl::SetTickSourceForTest(nullptr);
  EXPECT_EQ(code, 300);
  EXPECT_EQ(U8(message), "ZorbricDB Error #300 Cannot lock the configuration Test for read access");
  // The default read time-out is 90,000 ms: the wait ends within a few looks
  // after it.
  EXPECT_GE(spent, 90000u);
  EXPECT_LE(spent, 90000u + 10 * kFakeTickStep);
  EXPECT_FALSE(reader.Object.LockState().Contains(lsReadLocked));
}

TEST(LockManagerTest, ChildProcessHoldsItsSlotAndLocksUntilKilled) {
  TScratchFolder folder;
  TSharedOSFileManager files;
  TSession parent(files, folder.Path());
  parent.Locks->Open();
  zqbtest::TForkedChild child;
  ASSERT_TRUE(child.Start([&] {
    TSharedOSFileManager childFiles;
    TSession session(childFiles, folder.Path());
    session.Locks->Open();
    const bool held = session.Locks->SessionLockSlot() == 2 &&
                      session.Locks->LockObject(&session.Object, ltRead, 0);
    child.Report(held ? 'k' : 'x');
    child.Hold();
    return 0;
  }));
  ASSERT_EQ(child.Answer(), 'k');
  TProbe probe(parent.Locks->FullFileName());
  EXPECT_FALSE(probe.Free(1, 1));  // the child's slot byte
  EXPECT_TRUE(parent.Locks->LockObject(&parent.Object, ltTransaction, 0));
  EXPECT_EQ(ErrorCodeOf([&] { parent.Locks->LockObject(&parent.Object, ltWrite, 0); }), 300);
  ASSERT_TRUE(child.Kill());
  EXPECT_TRUE(probe.Free(1, 1));
  EXPECT_TRUE(parent.Locks->LockObject(&parent.Object, ltWrite, 0));
  parent.Locks->UnlockObject(&parent.Object, ltWrite);
  parent.Locks->UnlockObject(&parent.Object, ltTransaction);
}

TEST(LockManagerTest, ExclusiveFileAccessUsesTheInProcessLocks) {
  TZQBMemoryFileManager files;
  files.Initialize();
  TSession a(files, u""), b(files, u"");
  a.Locks->Open();
  b.Locks->Open();
  EXPECT_TRUE(a.Locks->SessionChecked());
  EXPECT_EQ(a.Locks->FileStream()->FileObject()->SessionCount(), 2);
  EXPECT_TRUE(a.Locks->LockObject(&a.Object, ltRead, 0));
  EXPECT_TRUE(b.Locks->LockObject(&b.Object, ltRead, 0));  // readers share
  EXPECT_TRUE(b.Locks->LockObject(&b.Object, ltTransaction, 0));
  b.Locks->UnlockObject(&b.Object, ltRead);
  EXPECT_EQ(ErrorCodeOf([&] { b.Locks->LockObject(&b.Object, ltWrite, 0); }), 300);
  a.Locks->UnlockObject(&a.Object, ltRead);
  EXPECT_TRUE(b.Locks->LockObject(&b.Object, ltWrite, 0));
  EXPECT_EQ(ErrorCodeOf([&] { a.Locks->LockObject(&a.Object, ltTransaction, 0); }), 300);
  b.Locks->UnlockObject(&b.Object, ltWrite);
  b.Locks->UnlockObject(&b.Object, ltTransaction);
  a.Locks->Close();
  EXPECT_EQ(b.Locks->FileStream()->FileObject()->SessionCount(), 1);
  a.Locks->Open();  // checked before: counted again
  EXPECT_EQ(b.Locks->FileStream()->FileObject()->SessionCount(), 2);
}

TEST(LockManagerTest, FolderWithoutALockFileMakesTheOwnerReadOnly) {
  TScratchFolder folder;
  TSharedOSFileManager files;
  TSession s(files, folder.Path() + u"missing/");
  s.Locks->Open();
  EXPECT_TRUE(s.Locks->Opened());
  EXPECT_TRUE(s.Object.ReadOnly());
  EXPECT_EQ(s.Locks->FileStream(), nullptr);
  EXPECT_EQ(s.Locks->SessionLockSlot(), 1);
  EXPECT_FALSE(s.Locks->LockObject(&s.Object, ltRead));
  EXPECT_TRUE(s.Locks->LockObject(&s.Object, ltShared));  // granted without locking
  s.Locks->UnlockObject(&s.Object, ltShared);
}

TEST(LockManagerTest, TemporaryObjectsAreNeverLockedInTheFile) {
  TScratchFolder folder;
  TSharedOSFileManager files;
  TSession s(files, folder.Path());
  s.Locks->Open();
  TTestObject temp;
  UseConfigRegions(temp);
  temp.SetTemporaryForSession(true);
  TProbe probe(s.Locks->FullFileName());
  EXPECT_TRUE(s.Locks->LockObject(&temp, ltTransaction));
  EXPECT_TRUE(probe.Free(ZQBLockMap::ConfigTransactionOffset, 1));
  s.Locks->UnlockObject(&temp, ltTransaction);
}

TEST(LockManagerTest, DropDeletesTheFileAndReportsAFailureInsteadOfRaising) {
  TScratchFolder folder;
  TSharedOSFileManager files;
  TSession a(files, folder.Path()), b(files, folder.Path());
  a.Locks->Open();
  b.Locks->Open();
  a.Locks->Drop();  // b still uses the file
  EXPECT_FALSE(a.Locks->Opened());
  EXPECT_NE(U8(a.Locks->DropError).find("Access denied"), std::string::npos)
      << U8(a.Locks->DropError);
  b.Locks->Drop();
  EXPECT_TRUE(b.Locks->DropError.empty());
  EXPECT_FALSE(files.FileExists(b.Locks->FullFileName(), TZQBFileOptions{}));
}
