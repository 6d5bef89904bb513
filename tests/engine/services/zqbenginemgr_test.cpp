// The engine manager: version constants, open and close, settings locked
// while open, unique time stamps across threads, the session registry (find
// with lock, identity and cancel, loops over user sessions, capacity), the
// choice of file manager for databases, stores and configurations, and the
// engine variants of the OS file managers. Sessions are small doubles of the
// engine session manager; threads meet by handshakes, never by sleeps.
#include "engine/services/zqbenginemgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbloggedstmts.h"
#include "engine/services/zqbmemfilemgr.h"
#include "engine/values/zqbdatetime.h"
#include "tests/engine/services/zqbstubsession.h"
#include "tests/support/zqbthreadwait.h"

namespace {

class TestSession : public zqbtest::TStubSession<TZQBEngineSessionManager> {
 public:
  TestSession(TZQBEngineManager* Engine, bool AcquireLock, bool UserSession = true,
              int32_t ThreadID = 0, int32_t* DestroyedCount = nullptr)
      : TStubSession(Engine, AcquireLock),
        FUserSession(UserSession),
        FThreadID(ThreadID),
        FDestroyedCount(DestroyedCount) {}
  ~TestSession() override {
    // The counter must outlive the session. A test that uses a local counter with the fixture's
    // engine therefore has to close that engine before it returns, because the engine frees its
    // remaining sessions later than the local dies.
    if (FDestroyedCount != nullptr) ++*FDestroyedCount;
  }

  int32_t GetThreadID() override { return FThreadID; }
  bool IsUserSession() override { return FUserSession; }

 private:
  bool FUserSession;
  int32_t FThreadID;
  int32_t* FDestroyedCount;
};

// A database entry as far as the engine manager reads it.
struct TestDatabase {
  // Has no base class: the engine manager can use it only through the two member functions below.
  bool FInMemory;
  bool FSystemObject;
  bool InMemory() const { return FInMemory; }
  bool SystemObject() const { return FSystemObject; }
};

// Atomic because several threads may read the clock while they ask for time stamps.
std::atomic<int64_t> gFrozenStamp{0};
int64_t FrozenStamp() { return gFrozenStamp.load(); }

// Holds a session's lock from another thread (the lock stays held after the
// thread ends: session locks are not bound to a thread).
void LockFromOtherThread(TZQBEngineSessionManager& Session) {
  // The join guarantees that the lock is already held on return, so callers need no further
  // waiting. The lock must be free beforehand: an exception that left the thread function would
  // end the process.
  std::thread([&Session] { Session.Lock(0); }).join();
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { Engine.Open(); }
  // Each test gets a new fixture and so a new engine, which is why the tests can rely on handles
  // that start at 1.
  TZQBEngineManager Engine;
};

}  // namespace

TEST(EngineManager, VersionNumbersAndCreatedClosed) {
  TZQBEngineManager engine;
  // Currency keeps four decimal places in an integer, so 2.36 is 23600 and 2.05 is 20500.
  EXPECT_EQ(engine.Version(), 23600);  // 2.36 as Currency
  EXPECT_EQ(engine.BuildNumber(), 1);
  EXPECT_EQ(engine.CatalogVersion(), 20500);  // 2.05
  EXPECT_FALSE(engine.Opened());
  EXPECT_EQ(engine.LoggedStatements().MaxCount(), 128);
  // The settings refer to the engine's own list rather than to a second one.
  EXPECT_EQ(engine.Settings().LoggedStatements(), &engine.LoggedStatements());
  EXPECT_FALSE(engine.JobEnabled(u"Nightly"));
}

TEST(EngineManager, OpenTwiceOpensOnceAndCloseWhenClosedDoesNothing) {
  struct CountingEngine : TZQBEngineManager {
    int32_t Opens = 0, Closes = 0;
    void DoOpen() override {
      ++Opens;
      TZQBEngineManager::DoOpen();
    }
    void DoClose() override {
      ++Closes;
      TZQBEngineManager::DoClose();
    }
  } engine;
  // Closing an engine that was never opened must not reach DoClose.
  engine.Close();
  EXPECT_EQ(engine.Closes, 0);
  engine.Open();
  engine.Open();
  EXPECT_TRUE(engine.Opened());
  EXPECT_EQ(engine.Opens, 1);
  engine.Close();
  engine.Close();
  EXPECT_FALSE(engine.Opened());
  EXPECT_EQ(engine.Closes, 1);
}

TEST(EngineManager, FailedOpenClosesAgainAndStaysClosed) {
  struct FailingEngine : TZQBEngineManager {
    int32_t Closes = 0;
    void DoOpen() override {
      TZQBEngineManager::DoOpen();
      // Thrown after the inherited DoOpen has finished, so there is real state to undo. Open has
      // to call DoClose before it passes the exception on, which the checks on the settings and on
      // Closes prove.
      throw EZQBException(600, u"cannot open");
    }
    void DoClose() override {
      ++Closes;
      TZQBEngineManager::DoClose();
    }
  } engine;
  EXPECT_THROW(engine.Open(), EZQBException);
  EXPECT_FALSE(engine.Opened());
  EXPECT_FALSE(engine.Settings().Opened());
  EXPECT_EQ(engine.Closes, 1);
}

TEST(EngineManager, SettingsChangeOnlyWhileClosed) {
  TZQBEngineManager engine;
  engine.Settings().SetConfigName(u"First");
  engine.Open();
  // An equal name counts as no change: it raises nothing, and the stored spelling stays "First".
  engine.Settings().SetConfigName(u"first ");  // equal ignoring case and trailing spaces
  try {
    engine.Settings().SetConfigName(u"Other");
    // Unlike FAIL, this records the failure and goes on, so the checks after the catch still run.
    ADD_FAILURE() << "no exception";
  } catch (const EZQBException& e) {
    EXPECT_EQ(e.ErrorCode(), 408);
    EXPECT_EQ(std::u16string(e.Message()),
              u"ZorbricDB Error #408 The ZorbricDB engine cannot be open when performing this "
              u"operation (MODIFY ENGINE)");
  }
  EXPECT_EQ(engine.Settings().ConfigName(), u"First");
  engine.Close();
  engine.Settings().SetConfigName(u"Other");
  EXPECT_EQ(engine.Settings().ConfigName(), u"Other");
}

TEST(EngineManager, TwoThreadsInTheSameMillisecondGetValuesOneApart) {
  TZQBEngineManager engine;
  // Lies ten seconds ahead of the real clock, above earlier stamps. The first caller then gets
  // exactly this value and the second has to take the next one.
  gFrozenStamp = CurrentTimeStamp(false) + 10000;  // the clock stands still there
  engine.SetTimeStampSourceForTest(FrozenStamp);
  int64_t first = 0, second = 0;
  std::atomic<int32_t> ready{0};
  auto run = [&](int64_t& Result) {
    // Acts as a barrier: neither thread asks for its stamp before both are running, so that the
    // calls can really meet.
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    Result = engine.GetNextTimeStamp();
  };
  std::thread a(run, std::ref(first));
  std::thread b(run, std::ref(second));
  a.join();
  b.join();
  // Either thread may win, so the results are compared by size and not by thread.
  EXPECT_EQ(std::min(first, second), gFrozenStamp.load());
  EXPECT_EQ(std::max(first, second) - std::min(first, second), 1);
}

TEST(EngineManager, TimeStampsStayIncreasingWhenTheClockGoesBack) {
  TZQBEngineManager engine;
  gFrozenStamp = CurrentTimeStamp(false) + 5000;
  engine.SetTimeStampSourceForTest(FrozenStamp);
  const int64_t a = engine.GetNextTimeStamp();
  gFrozenStamp = gFrozenStamp.load() - 3000;
  // The clock now shows a - 3000, which is below the last stamp, so the last stamp plus one is
  // given instead.
  EXPECT_EQ(engine.GetNextTimeStamp(), a + 1);
  gFrozenStamp = a + 100;
  // Once the clock has passed the last stamp, a + 1, its own value is used again.
  EXPECT_EQ(engine.GetNextTimeStamp(), a + 100);
}

TEST(EngineManager, SetTimeStampAnHourAheadThenPlusOnePlusTwo) {
  TZQBEngineManager engine;
  const int64_t ahead = CurrentTimeStamp(false) + 3600000;
  engine.SetTimeStamp(ahead);
  engine.SetTimeStamp(ahead - 5);  // never lowers it
  // The real clock is an hour behind, so counting goes on from the stored value. Had the second
  // call lowered it, the result would be ahead - 4.
  EXPECT_EQ(engine.GetNextTimeStamp(), ahead + 1);
  EXPECT_EQ(engine.GetNextTimeStamp(), ahead + 2);
}

TEST(EngineManager, TimeStampsAreUniqueAcrossThreads) {
  TZQBEngineManager engine;
  constexpr int32_t kThreads = 4, kCalls = 2000;
  // Sized before the threads start: each thread appends only to its own inner vector and the outer
  // one never moves, so no lock is needed.
  std::vector<std::vector<int64_t>> stamps(kThreads);
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t) {
    // The index is captured by value, because the loop changes t while the threads are running.
    threads.emplace_back([&, t] {
      for (int32_t i = 0; i < kCalls; ++i) stamps[t].push_back(engine.GetNextTimeStamp());
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<int64_t> all;
  for (const std::vector<int64_t>& s : stamps) {
    EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
    all.insert(s.begin(), s.end());
  }
  // A set drops duplicates, so 4 * 2000 = 8000 entries mean that no stamp was given twice.
  EXPECT_EQ(all.size(), size_t{kThreads * kCalls});
}

TEST_F(EngineTest, SessionsRegisterAndCloseFreesThem) {
  int32_t destroyed = 0;
  auto* a = new TestSession(&Engine, false, true, 0, &destroyed);
  auto* b = new TestSession(&Engine, false, true, 0, &destroyed);
  EXPECT_EQ(a->Handle(), 1);
  EXPECT_EQ(b->Handle(), 2);
  EXPECT_EQ(a->EngineManager(), &Engine);
  EXPECT_TRUE(Engine.SessionManagerExists(2));
  delete a;  // unregisters itself
  EXPECT_FALSE(Engine.SessionManagerExists(1));
  auto* c = new TestSession(&Engine, false, true, 0, &destroyed);
  EXPECT_EQ(c->Handle(), 1);  // the lowest free handle
  Engine.Close();
  // One was deleted by hand and two were freed by Close; a session that had stayed registered
  // after its delete would be freed twice.
  EXPECT_EQ(destroyed, 3);
  EXPECT_FALSE(Engine.SessionManagerExists(1));
  EXPECT_FALSE(Engine.SessionManagerExists(2));
}

TEST_F(EngineTest, SessionCreatedWithAcquireLockIsHeldByItsCreator) {
  auto* s = new TestSession(&Engine, true);
  // Fails even on the thread that created the session, so the lock cannot be taken again by its
  // holder.
  EXPECT_FALSE(s->TryLock(0));
  s->Unlock();
  EXPECT_TRUE(s->TryLock(0));
  s->Unlock();
  delete s;
}

TEST_F(EngineTest, ReleaseLockOnFreeFreesTheHandleForTheNextSession) {
  auto* s = new TestSession(&Engine, true);
  // Without this the lock of handle 1 would stay taken after the delete, and the next session with
  // that handle could not be created locked.
  s->SetReleaseLockOnFree(true);
  delete s;
  auto* next = new TestSession(&Engine, true);  // same handle, its lock free again
  EXPECT_EQ(next->Handle(), 1);
  delete next;
}

TEST_F(EngineTest, FailedLockAtCreationLeavesNoRegistration) {
  auto* held = new TestSession(&Engine, true);
  delete held;  // freed while held, ReleaseLockOnFree not set: handle 1's lock stays taken
  try {
    // The constructor throws, so there is no pointer to delete; the language releases the memory
    // itself. The registration is made before the lock is tried and has to be taken back.
    new TestSession(&Engine, true);
    ADD_FAILURE() << "no exception";
  } catch (const EZQBPlainException& e) {
    EXPECT_EQ(e.Message(), u"Cannot lock new handle object (1)");
  }
  EXPECT_FALSE(Engine.SessionManagerExists(1));
}

TEST_F(EngineTest, LockTimesOutWith506) {
  auto* s = new TestSession(&Engine, false);
  LockFromOtherThread(*s);
  try {
    s->Lock(0);
    ADD_FAILURE() << "no exception";
  } catch (const EZQBException& e) {
    EXPECT_EQ(e.ErrorCode(), 506);
    EXPECT_EQ(e.ErrorMsg(), u"Cannot lock the session manager (ID: 1)");
  }
  s->Unlock();
  delete s;
}

TEST_F(EngineTest, FindUnregisteredHandleAnswersFalseAtOnce) {
  TZQBEngineSessionManager* found = nullptr;
  // The time-out is the largest possible value, so a look-up that waited for the missing handle
  // would hang here instead of failing.
  EXPECT_FALSE(Engine.FindSessionManager(7, found, true, 0xFFFFFFFF, true, {}, {}, {}, 0));
  EXPECT_EQ(found, nullptr);
}

TEST_F(EngineTest, FindWithoutAcquireLockLeavesTheSessionFree) {
  auto* s = new TestSession(&Engine, false);
  TZQBEngineSessionManager* found = nullptr;
  EXPECT_TRUE(Engine.FindSessionManager(1, found, false, 0, false, {}, {}, {}, 0));
  EXPECT_EQ(found, s);
  // Succeeds only if the look-up left the lock alone; a successful try takes the lock, hence the
  // Unlock after it.
  EXPECT_TRUE(s->TryLock(0));
  s->Unlock();
  delete s;
}

TEST_F(EngineTest, FindHeldSessionWithZeroWaitRaises506) {
  auto* s = new TestSession(&Engine, false);
  LockFromOtherThread(*s);
  TZQBEngineSessionManager* found = nullptr;
  try {
    Engine.FindSessionManager(1, found, true, 0, false, {}, {}, {}, 0);
    ADD_FAILURE() << "no exception";
  } catch (const EZQBException& e) {
    EXPECT_EQ(std::u16string(e.Message()),
              u"ZorbricDB Error #506 Cannot lock the session manager (ID: 1)");
  }
  EXPECT_FALSE(s->ProgressAborted());
  // Another identity: not cancelled.
  EXPECT_THROW(Engine.FindSessionManager(1, found, true, 0, true,
                                         u"{00000000-0000-0000-0000-000000000000}", {}, {}, 0),
               EZQBException);
  EXPECT_FALSE(s->ProgressAborted());
  // With CancelSessionProgress the held session is asked to stop first.
  EXPECT_THROW(Engine.FindSessionManager(1, found, true, 0, true, s->UniqueID(), {}, {}, 0),
               EZQBException);
  EXPECT_TRUE(s->ProgressAborted());
  // Ending the update clears the cancel request, so it does not carry over to the holder's next
  // operation.
  s->EndProgressUpdate();
  EXPECT_FALSE(s->ProgressAborted());
  s->Unlock();
  delete s;
}

TEST_F(EngineTest, FindChecksIdentityOfAFreeSession) {
  auto* s = new TestSession(&Engine, false, true, 42);
  // Sets the process name and the session name that the cases below compare; the thread ID 42
  // comes from the double.
  s->Open(u"Client.exe", u"Main", u"");
  std::u16string lowerID = s->UniqueID();
  // Lowers only the hexadecimal letters, 'A' (65) to 'a' (97); digits, hyphens and braces stay as
  // they are.
  for (char16_t& c : lowerID) c = (c >= u'A' && c <= u'F') ? char16_t(c + 32) : c;
  struct Case {
    std::u16string UniqueID, ProcessName, Name;
    int32_t ThreadID;
    bool Found;
  };
  const Case cases[] = {
      {{}, {}, {}, 0, true},                                          // no identity: no check
      {s->UniqueID(), {}, {}, 0, true},                               // its unique ID
      {lowerID, u"Other.exe", u"x", 1, true},                         // ID wins, case ignored
      {u"{11111111-2222-3333-4444-555555555555}", {}, {}, 0, false},  // another session's ID
      {{}, u"client.exe", u"MAIN ", 42, true},                        // process, name, thread
      {{}, u"Client.exe", u"Main", 41, false},
      {{}, u"Client.exe", u"Other", 42, false},
      {{}, u"Other.exe", u"Main", 42, false},
  };
  for (const Case& c : cases) {
    TZQBEngineSessionManager* found = nullptr;
    // A mismatch answers at once, whatever the time-out.
    const bool result = Engine.FindSessionManager(1, found, true, 0xFFFFFFFF, false, c.UniqueID,
                                                  c.ProcessName, c.Name, c.ThreadID);
    EXPECT_EQ(result, c.Found);
    EXPECT_EQ(found, c.Found ? s : nullptr);
    if (c.Found) {
      EXPECT_FALSE(s->TryLock(0));  // held by the finder
      // Gives back the lock that the look-up took, so that the next case starts with a free
      // session.
      s->Unlock();
    }
    EXPECT_TRUE(s->TryLock(0));  // otherwise left unlocked
    s->Unlock();
  }
  delete s;
}

TEST_F(EngineTest, FindDoesNotTakeASessionDuringAProgressUpdate) {
  auto* s = new TestSession(&Engine, false);
  s->BeginProgressUpdate();
  TZQBEngineSessionManager* found = nullptr;
  // The lock itself is free here. The look-up takes it, sees the running update and treats the
  // session as busy, so the zero wait ends in the time-out error.
  EXPECT_THROW(Engine.FindSessionManager(1, found, true, 0, false, {}, {}, {}, 0), EZQBException);
  EXPECT_TRUE(s->TryLock(0));  // the look-up released it again
  s->Unlock();
  s->EndProgressUpdate();
  // The same call succeeds once the update has ended, and it leaves the session locked for the
  // caller.
  EXPECT_TRUE(Engine.FindSessionManager(1, found, true, 0, false, {}, {}, {}, 0));
  s->Unlock();
  delete s;
}

TEST_F(EngineTest, FindWaitsUntilTheHolderReleases) {
  auto* s = new TestSession(&Engine, false);
  s->Lock(0);
  bool result = false;
  TZQBEngineSessionManager* found = nullptr;
  // The finder writes result and found, and this thread reads them only after the join, so they
  // need no atomics. The empty identity matches the session, so cancelling is allowed; the wait is
  // limited to ten seconds.
  std::thread finder(
      [&] { result = Engine.FindSessionManager(1, found, true, 10000, true, {}, {}, {}, 0); });
  // The finder's first failed try cancels the holder's progress: then release.
  // Released either way, so that the finder (bounded itself) ends.
  EXPECT_TRUE(zqbtest::WaitUntil([&] { return s->ProgressAborted(); }));
  s->Unlock();
  finder.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(found, s);
  s->Unlock();
  delete s;
}

TEST_F(EngineTest, LoopVisitsUserSessionsInHandleOrder) {
  auto* u1 = new TestSession(&Engine, false, true);
  auto* sys = new TestSession(&Engine, false, false);
  auto* u3 = new TestSession(&Engine, false, true);
  auto* u4 = new TestSession(&Engine, false, true);
  std::vector<int32_t> visited;
  Engine.BeginSessionManagerLoop();
  // The loop goes on from the handle passed in and stores the one it found, so 0 starts before the
  // first session.
  int32_t handle = 0;
  TZQBEngineSessionManager* session = nullptr;
  // The third argument names the caller's own session. It is visited like the others but not
  // locked, since the caller would otherwise wait for itself.
  while (Engine.NextSessionManager(handle, session, u3->Handle(), true, 0)) {
    visited.push_back(handle);
    if (session != u3) session->Unlock();  // locked by the loop, except the caller's own
  }
  Engine.EndSessionManagerLoop();
  // Handle 2 belongs to the system session and is skipped.
  EXPECT_EQ(visited, (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(sys->Handle(), 2);
  // Every visited session must be free again, which shows that each lock taken by the loop was
  // returned once.
  for (TestSession* s : {u1, u3, u4}) {
    EXPECT_TRUE(s->TryLock(0));
    s->Unlock();
  }
  delete u1;
  delete sys;
  delete u3;
  delete u4;
}

TEST_F(EngineTest, LoopRaises506ForAHeldUserSession) {
  auto* u1 = new TestSession(&Engine, false, true);
  auto* u2 = new TestSession(&Engine, false, true);
  LockFromOtherThread(*u2);
  int32_t handle = 0;
  TZQBEngineSessionManager* session = nullptr;
  Engine.BeginSessionManagerLoop();
  try {
    // The first step finds and locks session 1, so the failure below can only come from session 2.
    EXPECT_TRUE(Engine.NextSessionManager(handle, session, 0, true, 0));
    EXPECT_EQ(session, u1);
    session->Unlock();
    Engine.NextSessionManager(handle, session, 0, true, 0);
    ADD_FAILURE() << "no exception";
  } catch (const EZQBException& e) {
    EXPECT_EQ(e.ErrorMsg(), u"Cannot lock the session manager (ID: 2)");
  }
  // Placed after the catch so that the loop is also ended when a step raises.
  Engine.EndSessionManagerLoop();
  // Without AcquireLock a held session is visited.
  handle = 1;
  // Starting from handle 1, the next user session is 2, the one still held by the other thread's
  // lock.
  EXPECT_TRUE(Engine.NextSessionManager(handle, session, 0, false, 0));
  EXPECT_EQ(session, u2);
  u2->Unlock();
  delete u1;
  delete u2;
}

TEST_F(EngineTest, FullRegistryRaisesTheCapacityError) {
  std::vector<TestSession*> sessions;
  // Handles are given out from 1 without gaps, so the last session created gets the capacity
  // itself as its handle.
  for (int32_t i = 0; i < ZQBMaxSessionManagers; ++i)
    sessions.push_back(new TestSession(&Engine, false));
  EXPECT_EQ(sessions.back()->Handle(), 4098);
  try {
    new TestSession(&Engine, false);
    ADD_FAILURE() << "no exception";
  } catch (const EZQBPlainException& e) {
    EXPECT_EQ(e.Message(), u"Handle objects container capacity (4098) exceeded");
  }
  // From here on the pointers in the vector are dangling and must not be used.
  Engine.Close();  // frees all 4098
  EXPECT_FALSE(Engine.SessionManagerExists(4098));
}

TEST(EngineManager, DestroyFreesSessionsMadeWhileClosed) {
  // Declared outside the inner scope because the engine's destructor, which frees the session,
  // still writes to it.
  int32_t destroyed = 0;
  {
    TZQBEngineManager engine;
    new TestSession(&engine, false, true, 0, &destroyed);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(EngineManager, FileManagerForDatabasesStoresAndConfigurations) {
  TZQBEngineManager engine;
  TZQBFileManager* memoryDatabase = &engine.MemoryDatabaseFileManager();
  TZQBFileManager* memory = &engine.MemoryFileManager();
  TZQBFileManager* os = &engine.OSFileManager();
  TZQBFileManager* buffered = &engine.BufferedOSFileManager();
  struct Case {
    TestDatabase Database;
    bool Buffered;
    TZQBFileManager* Expected;
  };
  const Case cases[] = {
      {{true, false}, false, memoryDatabase},  // in memory
      {{true, true}, false, memoryDatabase},   // in memory wins over the system entry
      {{false, true}, false, memory},          // the Configuration database, the cursor cache
      {{false, true}, true, memory},
      {{false, false}, false, os},  // a user database, whatever its name ("Configuration" too)
      {{false, false}, true, buffered},
  };
  for (const Case& c : cases) {
    engine.Settings().SetBufferedFileIO(c.Buffered);
    // Compares addresses: the very same manager object is expected, not just one of the right
    // type.
    EXPECT_EQ(&engine.GetFileManagerForDatabase(c.Database), c.Expected);
  }
  // Buffering is switched on first; with it off, the OS manager would be the answer for stores
  // anyway.
  engine.Settings().SetBufferedFileIO(true);
  EXPECT_EQ(&engine.GetFileManagerForStore(nullptr), os);  // stores are never buffered
  EXPECT_EQ(&engine.GetConfigFileManager(true), memory);
  EXPECT_EQ(&engine.GetConfigFileManager(false), buffered);
  engine.Settings().SetBufferedFileIO(false);
  EXPECT_EQ(&engine.GetConfigFileManager(false), os);
}

TEST(EngineManager, EngineOSFileManagersAnswerTheEngineLimits) {
  TZQBEngineManager engine;
  constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
  TZQBOSFileManager& os = engine.OSFileManager();
  // The accessor returns a reference to the general class, so the cast checks that the object
  // behind it is the engine's own variant.
  EXPECT_NE(dynamic_cast<TZQBEngineOSFileManager*>(&os), nullptr);
  EXPECT_FALSE(os.GetExclusiveFileAccess());
  EXPECT_EQ(os.GetMaximumLockedFileSize(), 128000000000);
  EXPECT_EQ(os.GetMaximumFileSize(), kLargest);
  TZQBBufferedOSFileManager& buffered = engine.BufferedOSFileManager();
  EXPECT_NE(dynamic_cast<TZQBEngineBufferedOSFileManager*>(&buffered), nullptr);
  EXPECT_TRUE(buffered.GetExclusiveFileAccess());
  EXPECT_EQ(buffered.GetMaximumLockedFileSize(), kLargest);
  EXPECT_EQ(buffered.GetMaximumFileSize(), kLargest);
  // Set after the reference was obtained: the manager asks the settings for the interval on each
  // call and keeps no early copy.
  engine.Settings().SetBufferedFileIOFlushInterval(15);
  EXPECT_EQ(buffered.GetFlushInterval(), 15);
}

TEST(EngineManager, BufferedFileSettingsOverridePerFile) {
  TZQBEngineManager engine;
  TZQBBufferedOSFileManager& buffered = engine.BufferedOSFileManager();
  // The inherited values are read before an entry is added, so that the later comparison shows
  // they were left alone.
  const int32_t defaultBlock = buffered.GetFileBufferBlockSize(u"T.ZQBTbl");
  const int64_t defaultSize = buffered.GetMaximumFileBufferSize(u"T.ZQBTbl");
  const int32_t defaultAge = buffered.GetFileBufferFlushAge(u"T.ZQBTbl");
  const bool defaultDisk = buffered.GetFileBufferFlushDisk(u"T.ZQBTbl");
  // The block size is given in KB and the buffer size in MB: 8 * 1024 = 8192 bytes and 2 * 1048576
  // = 2097152 bytes.
  engine.Settings().BufferedFileIOSettings().Add(u"*.ZQBIdx", 8, 2, 30, true);
  // The pattern must match a full path as well as a bare name, and without regard to case.
  EXPECT_EQ(buffered.GetFileBufferBlockSize(u"c:\\data\\orders.zqbidx"), 8192);
  EXPECT_EQ(buffered.GetMaximumFileBufferSize(u"orders.ZQBIdx"), 2097152);
  EXPECT_EQ(buffered.GetFileBufferFlushAge(u"orders.ZQBIdx"), 30);
  EXPECT_TRUE(buffered.GetFileBufferFlushDisk(u"orders.ZQBIdx"));
  // Files without a matching entry keep the inherited values.
  EXPECT_EQ(buffered.GetFileBufferBlockSize(u"T.ZQBTbl"), defaultBlock);
  EXPECT_EQ(buffered.GetMaximumFileBufferSize(u"T.ZQBTbl"), defaultSize);
  EXPECT_EQ(buffered.GetFileBufferFlushAge(u"T.ZQBTbl"), defaultAge);
  EXPECT_EQ(buffered.GetFileBufferFlushDisk(u"T.ZQBTbl"), defaultDisk);
  EXPECT_EQ(defaultBlock, 4096);
  EXPECT_EQ(defaultSize, 8388608);
}

TEST(EngineManager, OpenWithBufferedFileIOStartsTheBufferedManager) {
  TZQBEngineManager engine;
  engine.Settings().SetBufferedFileIO(true);
  // Both settings are made before Open, which hands the interval on to the buffered manager as it
  // starts it.
  engine.Settings().SetBufferedFileIOFlushInterval(7);
  engine.Open();
  EXPECT_EQ(engine.BufferedOSFileManager().FlushInterval(), 7);
  TZQBIOStatisticsArray statistics;
  engine.GetAllBufferedFileIOStatistics(statistics);
  // No file has been opened through the buffered manager, so there is nothing to report.
  EXPECT_TRUE(statistics.empty());
  engine.Close();
}
