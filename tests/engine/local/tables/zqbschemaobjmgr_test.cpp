// Schema object managers and their pools: shared use, the idle kept-open
// state, exclusive use over a kept shared lock, nested opens and closes, and
// failed opens that leave no manager and no lock behind. The managers are
// recording doubles; the object locks are real ones in a lock file that two
// sessions share.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogtables.h"
#include "engine/foundation/zqberror.h"
#include "engine/local/tables/zqbschemaobjmgr.h"
#include "tests/engine/services/zqblocksupport.h"

namespace {

using zqblocktest::TTestLockManager;
using zqblocktest::TTestObject;

// A table of lock slot 1 with short lock time-outs.
class TTestSchemaObject : public TZQBPrivilegedSchemaObject {
 public:
  // The table stands alone, without the two objects its base class could be given. The managers
  // are tested with nothing but its name, its type and its lock regions.
  TTestSchemaObject() : TZQBPrivilegedSchemaObject(nullptr, nullptr) { SetName(u"T"); }
  std::u16string GetTypeName() const override { return u"table"; }
  // Shared and exclusive locks of the table use one region, so they exclude each other between
  // sessions. For other lock types, offset 0, range 0 and index -1 together say that the table has
  // no such region.
  int32_t GetLockSpaceOffset(TZQBLockType T) const override {
    return T == ltShared || T == ltExclusive ? ZQBLockMap::TableOffset(1) : 0;
  }
  int32_t GetLockSpaceRange(TZQBLockType T) const override {
    return T == ltShared || T == ltExclusive ? ZQBLockMap::RegionRange : 0;
  }
  int32_t GetLockIndex(TZQBLockType T) const override {
    return T == ltShared || T == ltExclusive ? ZQBLockMap::TableIndex(1) : -1;
  }
  int32_t GetLockTimeout(TZQBLockType) const override { return 20; }
};

// The manager refers to the pool and the recorder, and the pool creates managers. Declaring both
// names first breaks the circle; the manager's bodies that need the full types follow after the
// pool.
class TTestPool;
struct TRecorder;

// Records every operation; Fail names the operation that raises.
class TTestManager : public TZQBSchemaObjectManager {
 public:
  TTestManager(TZQBSchemaObjectManagerOwner* Owner, TZQBPrivilegedSchemaObject* Object,
               TTestPool& APool);
  ~TTestManager() override;
  // The argument is ignored: the recorder's flag decides, so a test sets the default for all
  // managers of a pool in one place.
  bool GetDefaultKeepOpen(bool) override { return DefaultKeepOpen(); }
  void OpenObject() override { Step("OpenObject"); }
  void ReopenObject(bool) override { Step("ReopenObject"); }
  void OpenReferencedObjects() override;
  void InitializeObject() override { Step("InitializeObject"); }
  void UninitializeObject() override { Step("UninitializeObject"); }
  void CloseReferencedObjects() override;
  void CloseObject() override { Step("CloseObject"); }
  void ReleaseParkedParts() override;

 private:
  bool DefaultKeepOpen() const;
  void Step(const std::string& Name);
  // Kept so that a self-referencing object can be opened again through the pool from within its
  // own opening.
  TTestPool& FPool;
  TRecorder& FRec;
};

// What the managers of one pool did; it outlives the pool, whose end closes
// the managers still opened.
struct TRecorder {
  std::vector<std::string> Log;
  // Empty means that no step fails, since no step has an empty name. The setting stays in force
  // until a test changes it, and it applies to every manager of the pool.
  std::string Fail;
  bool DefaultKeepOpen = false;
  // The object refers to itself: its referenced objects open it again.
  bool SelfReferencing = false;
  // Counted in the manager's destructor, so the recorder must still exist when the last manager
  // goes.
  int Destroyed = 0;
  // The managers told to give up what they kept, in order.
  std::vector<const TZQBSchemaObjectManager*> Released;
  int Count(const std::string& Name) const {
    int n = 0;
    for (const std::string& s : Log) n += s == Name;
    return n;
  }
};

class TTestPool : public TZQBSchemaObjectManagers {
 public:
  // The recorder is passed in and not owned. It has to be built before the pool and destroyed
  // after it.
  TTestPool(TZQBSchemaObjectManagerOwner* Owner, TRecorder& ARec)
      : TZQBSchemaObjectManagers(Owner), Rec(ARec) {}
  TRecorder& Rec;

  // Hands the pool itself to the new manager, which takes its recorder from there.
  std::unique_ptr<TZQBSchemaObjectManager> CreateManager(
      TZQBSchemaObjectManagerOwner* Owner, TZQBPrivilegedSchemaObject* Object) override {
    return std::make_unique<TTestManager>(Owner, Object, *this);
  }
  // Walks the pool from handle 0; NextManager moves handle and manager on and returns false at the
  // end. Closed managers that are still in the pool are counted too.
  int Managers() const {
    int n = 0;
    int32_t handle = 0;
    TZQBSchemaObjectManager* manager = nullptr;
    while (NextManager(handle, manager)) ++n;
    return n;
  }
};

TTestManager::TTestManager(TZQBSchemaObjectManagerOwner* Owner, TZQBPrivilegedSchemaObject* Object,
                           TTestPool& APool)
    : TZQBSchemaObjectManager(Owner, Object), FPool(APool), FRec(APool.Rec) {}
TTestManager::~TTestManager() { ++FRec.Destroyed; }
bool TTestManager::DefaultKeepOpen() const { return FRec.DefaultKeepOpen; }
// The name is logged before the throw, so a failed step is itself part of the log. With Fail set
// to OpenObject the log begins with OpenObject and goes on with the steps that clean up after it.
void TTestManager::Step(const std::string& Name) {
  FRec.Log.push_back(Name);
  if (FRec.Fail == Name) throw EZQBException(601, u"failed step");
}
void TTestManager::ReleaseParkedParts() {
  // Notes which manager was asked, then has the owner take it off its list. Doing so for a manager
  // that is not on the list has no effect.
  FRec.Released.push_back(this);
  DatabaseManager()->ForgetParked(this);
}
void TTestManager::OpenReferencedObjects() {
  // The step comes first, so a failure set for it strikes before the nested open has counted a
  // use. The nested open arrives while the outer one is still running.
  Step("OpenReferencedObjects");
  if (FRec.SelfReferencing) FPool.Open(SchemaObject(), ltShared);
}
void TTestManager::CloseReferencedObjects() {
  Step("CloseReferencedObjects");
  // The counterpart of the nested open: it gives back the one use counted there. Without it a
  // self-referencing object would be left with a use that nobody closes.
  if (FRec.SelfReferencing) Close(false, true, true);
}

// One session's open database: its lock file and a pool.
class TTestDatabase : public TZQBSchemaObjectManagerOwner {
 public:
  // Folder leads to the lock file, so two databases built on the same folder compete for the same
  // locks. The entry must have its regions before the lock file is opened.
  TTestDatabase(TZQBFileManager& Files, const std::u16string& Folder)
      : Locks(&Entry, &Files, Folder), Pool(this, Rec) {
    zqblocktest::UseConfigRegions(Entry);
    Locks.Open();
  }
  TZQBLockManager& DatabaseLockManager() override { return Locks; }
  void RequirePrivilege(TZQBPrivilegedSchemaObject*, int32_t Privilege,
                        const std::u16string& OperationText) override {
    // 99 stands in these tests for a privilege the user does not have; every other number is
    // granted. The operation's text becomes the text of the error.
    if (Privilege == 99) throw EZQBException(503, OperationText);
  }
  bool SetProgress(int32_t PercentDone) override {
    // Records the last digit of the percentage and returns false from 50 on, which asks the caller
    // to stop. 10 is recorded as "progress 0" and returns true; 60 is also recorded as "progress
    // 0" but returns false.
    Messages.push_back(u"progress " + std::u16string(1, char16_t(u'0' + PercentDone % 10)));
    return PercentDone < 50;
  }
  void StatusMessage(const std::u16string& Msg) override { Messages.push_back(u"status " + Msg); }
  void LogMessage(const std::u16string& Msg) override { Messages.push_back(u"log " + Msg); }

  // The order of these members matters. Locks needs Entry, and Pool needs Rec. In reverse, the
  // pool is destroyed before the recorder, the table and the locks, so managers still open can be
  // closed and can unlock.
  TTestObject Entry;
  TTestLockManager Locks;
  TTestSchemaObject Table;
  TRecorder Rec;
  TTestPool Pool;
  std::vector<std::u16string> Messages;
};

class SchemaObjectManagers : public ::testing::Test {
 protected:
  zqblocktest::TScratchFolder Folder;
  zqblocktest::TSharedOSFileManager Files;
  // Both databases stand for sessions on one lock file. First is the one under test. Second serves
  // as the other session, and takes its locks directly, without opening anything through its pool.
  TTestDatabase First{Files, Folder.Path()};
  TTestDatabase Second{Files, Folder.Path()};

  // Whether the other session can take the shared lock on the table now.
  bool OtherCanShare() {
    try {
      // A successful try is undone at once, so the question leaves no lock behind. A refusal must
      // carry error 300; another code is reported as a failure of the test but still counts as a
      // no.
      Second.Locks.LockObject(&Second.Table, ltShared, 0);
    } catch (const EZQBException& e) {
      EXPECT_EQ(e.ErrorCode(), 300);
      return false;
    }
    Second.Locks.UnlockObject(&Second.Table, ltShared);
    return true;
  }
  bool OtherCanHaveExclusive() {
    try {
      // Succeeds only if the first session holds no lock on the table at all, since even a shared
      // one keeps an exclusive lock out. The tests use it to see that a lock is really gone from
      // the file.
      Second.Locks.LockObject(&Second.Table, ltExclusive, 0);
    } catch (const EZQBException& e) {
      EXPECT_EQ(e.ErrorCode(), 300);
      return false;
    }
    Second.Locks.UnlockObject(&Second.Table, ltExclusive);
    return true;
  }
};

TEST_F(SchemaObjectManagers, TwoUsersShareOneManager) {
  TZQBSchemaObjectManager* first = First.Pool.Open(&First.Table, ltShared);
  TZQBSchemaObjectManager* second = First.Pool.Open(&First.Table, ltShared);
  EXPECT_EQ(first, second);
  // Each of the two opens counts as a use and as an open of its own. Compare a nested open, which
  // raises the use count alone.
  EXPECT_EQ(first->UseCount(), 2);
  EXPECT_EQ(first->RefOpenCount(), 2);
  EXPECT_EQ(First.Table.ManagerHandle(), first->Handle());
  EXPECT_EQ(First.Rec.Count("OpenObject"), 1);
  EXPECT_EQ(First.Rec.Count("InitializeObject"), 1);
  EXPECT_TRUE(First.Table.LockState().Contains(lsSharedLocked));
  EXPECT_FALSE(OtherCanHaveExclusive());

  // The first Close gives back one use and leaves the object built, initialised and locked for the
  // other user. The second one brings the count to 0, and that is when the object is closed and
  // unlocked.
  first->Close(false, true, true);
  EXPECT_TRUE(first->Opened());
  EXPECT_EQ(first->UseCount(), 1);
  EXPECT_EQ(First.Rec.Count("CloseObject"), 0);
  first->Close(false, true, true);
  EXPECT_FALSE(first->Opened());
  EXPECT_FALSE(first->Initialized());
  EXPECT_EQ(first->RefOpenCount(), 0);
  EXPECT_EQ(First.Rec.Count("CloseObject"), 1);
  EXPECT_EQ(First.Table.LockState(), TZQBLockStates());
  EXPECT_TRUE(OtherCanHaveExclusive());
  // Closed but still in the pool; a closed manager's Close does nothing.
  first->Close(false, true, true);
  EXPECT_EQ(First.Pool.Get(&First.Table, false), first);
  // This destroys the closed manager, so the pointers first and second must not be used from here
  // on. The table's handle goes back to 0, which means that it has no manager.
  First.Pool.RemoveAllUnused();
  EXPECT_EQ(First.Pool.Managers(), 0);
  EXPECT_EQ(First.Table.ManagerHandle(), 0);
  EXPECT_EQ(First.Rec.Destroyed, 1);
}

TEST_F(SchemaObjectManagers, KeptOpenObjectStaysIdleWithItsSharedLock) {
  First.Rec.DefaultKeepOpen = true;
  TZQBSchemaObjectManager* manager = First.Pool.Open(&First.Table, ltShared);
  // The last user's Close stops half-way here: the object is no longer initialised and has no
  // users, yet it remains open and keeps its shared lock. Other sessions can still read the table
  // but cannot have it exclusively.
  manager->Close(false, true, true);
  EXPECT_TRUE(manager->Opened());
  EXPECT_FALSE(manager->Initialized());
  EXPECT_EQ(manager->UseCount(), 0);
  EXPECT_TRUE(First.Table.LockState().Contains(lsSharedLocked));
  EXPECT_TRUE(OtherCanShare());
  EXPECT_FALSE(OtherCanHaveExclusive());

  // The next user reopens and initialises it again; nothing is built anew.
  First.Rec.Log.clear();
  EXPECT_EQ(First.Pool.Open(&First.Table, ltShared), manager);
  // ReopenObject takes the place of OpenObject for an idle object. The log was cleared before this
  // open, so it shows the steps of the second use only.
  EXPECT_EQ(First.Rec.Log, (std::vector<std::string>{"ReopenObject", "InitializeObject",
                                                      "OpenReferencedObjects"}));
  manager->Close(false, true, true);

  // An idle object that is kept open is spared by CloseAllUnused although it has no users.
  // CloseAll closes it and gives its shared lock back.
  First.Pool.CloseAllUnused();
  EXPECT_TRUE(manager->Opened());
  EXPECT_EQ(First.Rec.Count("CloseObject"), 0);
  First.Pool.CloseAll();
  EXPECT_FALSE(manager->Opened());
  EXPECT_EQ(First.Rec.Count("CloseObject"), 1);
  EXPECT_EQ(First.Table.LockState(), TZQBLockStates());
  EXPECT_TRUE(OtherCanHaveExclusive());
}

TEST_F(SchemaObjectManagers, ExclusiveOpenGivesUpTheKeptSharedLock) {
  First.Rec.DefaultKeepOpen = true;
  TZQBSchemaObjectManager* manager = First.Pool.Open(&First.Table, ltShared);
  manager->Close(false, true, true);
  ASSERT_TRUE(First.Table.LockState().Contains(lsSharedLocked));

  // The idle manager is used again, but its shared lock is replaced by the exclusive one and not
  // held beside it.
  EXPECT_EQ(First.Pool.Open(&First.Table, ltExclusive), manager);
  EXPECT_TRUE(First.Table.LockState().Contains(lsExclusiveLocked));
  EXPECT_FALSE(First.Table.LockState().Contains(lsSharedLocked));
  // An exclusively locked object is not kept open.
  EXPECT_FALSE(manager->KeepOpen());
  EXPECT_FALSE(OtherCanShare());
  // A cursor of the same session on it needs no lock of its own.
  EXPECT_FALSE(manager->LockObject(ltShared));
  manager->Close(false, true, true);
  // With a shared lock this Close would have left the object open, as the default is still to keep
  // it. After exclusive use it is closed for real, so the other session gets in at once.
  EXPECT_FALSE(manager->Opened());
  EXPECT_EQ(First.Table.LockState(), TZQBLockStates());
  EXPECT_TRUE(OtherCanShare());
}

TEST_F(SchemaObjectManagers, ExclusiveOpenWaitsForNoOtherSession) {
  Second.Locks.LockObject(&Second.Table, ltShared, 0);
  // One shared lock of the other session is enough to refuse the exclusive open. The failed
  // attempt leaves no manager in the pool, and the same call succeeds once that lock is gone.
  EXPECT_THROW(First.Pool.Open(&First.Table, ltExclusive), EZQBException);
  EXPECT_EQ(First.Pool.Managers(), 0);
  Second.Locks.UnlockObject(&Second.Table, ltShared);
  TZQBSchemaObjectManager* manager = First.Pool.Open(&First.Table, ltExclusive);
  EXPECT_EQ(manager->UseCount(), 1);
  // Closes the object although its one use has not been given back, and releases the exclusive
  // lock with it.
  manager->ForceClose();
  EXPECT_EQ(First.Table.LockState(), TZQBLockStates());
}

TEST_F(SchemaObjectManagers, NestedOpenAndCloseOnlyCountUses) {
  First.Rec.SelfReferencing = true;
  // Opening the object reaches OpenReferencedObjects, which opens the same object again before the
  // first open has finished.
  TZQBSchemaObjectManager* manager = First.Pool.Open(&First.Table, ltShared);
  // The nested open took no lock, did not build the object again and
  // counted one use.
  EXPECT_EQ(First.Rec.Count("OpenObject"), 1);
  EXPECT_EQ(First.Rec.Count("OpenReferencedObjects"), 1);
  // The outer and the nested open make two uses, but only the outer one counts as an open. The
  // single Close below therefore brings the use count from 2 to 0, the nested Close giving back
  // the other use.
  EXPECT_EQ(manager->UseCount(), 2);
  EXPECT_EQ(manager->RefOpenCount(), 1);
  EXPECT_FALSE(manager->Opening());

  manager->Close(false, true, true);
  EXPECT_FALSE(manager->Closing());
  EXPECT_FALSE(manager->Opened());
  EXPECT_EQ(manager->UseCount(), 0);
  EXPECT_EQ(First.Rec.Count("CloseReferencedObjects"), 1);
  EXPECT_EQ(First.Rec.Count("CloseObject"), 1);
  EXPECT_EQ(First.Table.LockState(), TZQBLockStates());
}

TEST_F(SchemaObjectManagers, FailedOpenLeavesNoManagerAndNoLock) {
  // Each case names the step that fails and the steps expected in all. A step that failed is still
  // undone by its counterpart: CloseObject follows a failed OpenObject, and UninitializeObject a
  // failed InitializeObject. CloseReferencedObjects is not called when the references failed to
  // open.
  struct TCase {
    std::string Fail;
    std::vector<std::string> Log;
  } cases[] = {
      {"OpenObject", {"OpenObject", "CloseObject"}},
      {"InitializeObject", {"OpenObject", "InitializeObject", "UninitializeObject", "CloseObject"}},
      {"OpenReferencedObjects",
       {"OpenObject", "InitializeObject", "OpenReferencedObjects", "UninitializeObject",
        "CloseObject"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Fail);
    First.Rec.Log.clear();
    First.Rec.Fail = c.Fail;
    // Destroyed goes on counting through the cases, so each case compares with the number before
    // its own open.
    const int destroyed = First.Rec.Destroyed;
    EXPECT_THROW(First.Pool.Open(&First.Table, ltShared), EZQBException);
    EXPECT_EQ(First.Rec.Log, c.Log);
    EXPECT_EQ(First.Pool.Managers(), 0);
    EXPECT_EQ(First.Rec.Destroyed, destroyed + 1);
    EXPECT_EQ(First.Table.ManagerHandle(), 0);
    EXPECT_EQ(First.Table.LockState(), TZQBLockStates());
    // Asked from the other session as well, since the lock has to be gone from the file and not
    // just from the table's own state.
    EXPECT_TRUE(OtherCanHaveExclusive());
  }
}

TEST_F(SchemaObjectManagers, LockTimeoutLeavesNoManager) {
  Second.Locks.LockObject(&Second.Table, ltExclusive, 0);
  try {
    // The lock is requested before any step of the manager is run. When it times out with error
    // 300 the log is empty, so there is nothing to undo but the manager itself, which leaves the
    // pool.
    First.Pool.Open(&First.Table, ltShared);
    FAIL() << "opened under another session's exclusive lock";
  } catch (const EZQBException& e) {
    EXPECT_EQ(e.ErrorCode(), 300);
  }
  EXPECT_EQ(First.Pool.Managers(), 0);
  EXPECT_EQ(First.Table.ManagerHandle(), 0);
  EXPECT_TRUE(First.Rec.Log.empty());
  Second.Locks.UnlockObject(&Second.Table, ltExclusive);
}

// A second user's failed open leaves the first user's manager and lock.
TEST_F(SchemaObjectManagers, FailedSecondOpenKeepsTheFirstUsersLock) {
  TZQBSchemaObjectManager* manager = First.Pool.Open(&First.Table, ltShared);
  // The object is already built and initialised for the first user, so the second open does not
  // repeat those steps. Opening the referenced objects is a step it does run, and so the one that
  // can fail here.
  First.Rec.Fail = "OpenReferencedObjects";
  EXPECT_THROW(First.Pool.Open(&First.Table, ltShared), EZQBException);
  EXPECT_EQ(First.Pool.Get(&First.Table, false), manager);
  // The use that the failed open had begun is taken back, and no more than that: the first user
  // can go on and later close as usual.
  EXPECT_EQ(manager->UseCount(), 1);
  EXPECT_TRUE(First.Table.LockState().Contains(lsSharedLocked));
  EXPECT_FALSE(OtherCanHaveExclusive());
  First.Rec.Fail.clear();
  manager->Close(false, true, true);
  EXPECT_TRUE(OtherCanHaveExclusive());
}

TEST_F(SchemaObjectManagers, FailedCloseStillUnlocks) {
  TZQBSchemaObjectManager* manager = First.Pool.Open(&First.Table, ltShared);
  First.Rec.Fail = "CloseObject";
  // The error reaches the caller, but the manager has finished closing by then: it is not opened,
  // has no uses and holds no lock. The table is not left locked because of a failed step.
  EXPECT_THROW(manager->Close(false, true, true), EZQBException);
  EXPECT_FALSE(manager->Opened());
  EXPECT_EQ(manager->UseCount(), 0);
  EXPECT_EQ(First.Table.LockState(), TZQBLockStates());
}

TEST_F(SchemaObjectManagers, RemoveAndPoolEndCloseTheObject) {
  First.Rec.DefaultKeepOpen = true;
  TZQBSchemaObjectManager* manager = First.Pool.Open(&First.Table, ltShared);
  manager->Close(false, true, true);
  First.Pool.RemoveAllUnused();  // an idle kept-open object is opened
  EXPECT_EQ(First.Pool.Managers(), 1);
  // Remove closes an idle object that is still open and takes its manager out of the pool, so
  // manager must not be used after this.
  First.Pool.Remove(&First.Table);
  EXPECT_EQ(First.Pool.Managers(), 0);
  EXPECT_EQ(First.Table.ManagerHandle(), 0);
  EXPECT_EQ(First.Rec.Count("CloseObject"), 1);
  EXPECT_EQ(First.Table.LockState(), TZQBLockStates());

  {
    TTestDatabase third(Files, Folder.Path());
    // This open is not closed by its user. The end of the pool has to do it when third leaves the
    // scope, and the other session can share the table again only if the exclusive lock went with
    // it.
    third.Pool.Open(&third.Table, ltExclusive);
    EXPECT_FALSE(OtherCanShare());
  }
  EXPECT_TRUE(OtherCanShare());
}

TEST_F(SchemaObjectManagers, KeepOpenIsSavedAndRestored) {
  TZQBSchemaObjectManager* manager = First.Pool.Open(&First.Table, ltShared);
  // Saves the current setting, which is false. The true set next decides how Close behaves, so the
  // object stays open; restoring brings back false without closing it.
  manager->SaveKeepOpen();
  manager->SetKeepOpen(true);
  manager->Close(false, true, true);
  EXPECT_TRUE(manager->Opened());
  manager->RestoreKeepOpen();
  EXPECT_FALSE(manager->KeepOpen());
  EXPECT_THROW(manager->CheckPrivilege(99, u"SELECT"), EZQBException);
  manager->CheckPrivilege(1, u"SELECT");
  EXPECT_TRUE(manager->ContextProgress(10));
  EXPECT_FALSE(manager->ContextProgress(60));
  manager->ContextStatusMessage(u"s");
  manager->ContextLogMessage(u"l");
  EXPECT_EQ(First.Messages.back(), u"log l");
  // Four messages were recorded: two of progress at 0 and 1, the status message at 2 and the log
  // message last.
  EXPECT_EQ(First.Messages[2], u"status s");
}

// The owner's list of managers that keep parts of a closed object: the
// oldest beyond the limit gives its parts up, a manager noted again becomes
// the most recent, and a forgotten one leaves the list.
TEST_F(SchemaObjectManagers, TheOwnerKeepsTheMostRecentParkedManagersOnly) {
  constexpr size_t limit = TZQBSchemaObjectManagerOwner::ParkedLimit;
  std::vector<std::unique_ptr<TTestManager>> managers;
  // Made directly and not through the pool, so the pool does not count them; none of them is
  // opened. Four more than the limit are enough to overflow the list twice and to leave room in
  // between.
  for (size_t i = 0; i < limit + 4; ++i)
    managers.push_back(std::make_unique<TTestManager>(&First, &First.Table, First.Pool));
  for (size_t i = 0; i < limit; ++i) First.NoteParked(managers[i].get());
  EXPECT_EQ(First.ParkedCount(), limit);
  EXPECT_TRUE(First.Rec.Released.empty());
  // Noted again: the first is the most recent now, the second the oldest.
  First.NoteParked(managers[0].get());
  // Noting a manager again moves it and does not add it twice, so the count stays at the limit.
  // The order from the oldest is now 1, 2, 3 and so on, with 0 at the end.
  EXPECT_EQ(First.ParkedCount(), limit);
  First.NoteParked(managers[limit].get());
  // The newcomer is one too many, so the oldest, managers[1], gives up its parts. managers[0]
  // would have been the one if it had not been noted again.
  ASSERT_EQ(First.Rec.Released.size(), 1u);
  EXPECT_EQ(First.Rec.Released[0], managers[1].get());
  // Forgotten ones leave room: nobody gives anything up for the next two.
  First.ForgetParked(managers[2].get());
  First.ForgetParked(managers[3].get());
  First.ForgetParked(managers[limit + 3].get());  // never noted: nothing
  // Two of the three calls found something to forget. The next two managers fill the list up to
  // the limit again without pushing anyone out.
  EXPECT_EQ(First.ParkedCount(), limit - 2);
  First.NoteParked(managers[limit + 1].get());
  First.NoteParked(managers[limit + 2].get());
  EXPECT_EQ(First.Rec.Released.size(), 1u);
  First.NoteParked(managers[limit + 3].get());
  ASSERT_EQ(First.Rec.Released.size(), 2u);
  // 1 was released and 2 and 3 were forgotten, which leaves 4 as the oldest when the list
  // overflows again.
  EXPECT_EQ(First.Rec.Released[1], managers[4].get());
  EXPECT_EQ(First.ParkedCount(), limit);
  // The managers are destroyed at the end of this test, before the owner is. Forgetting them first
  // leaves no pointer to a destroyed manager in the owner's list.
  for (auto& manager : managers) First.ForgetParked(manager.get());
  EXPECT_EQ(First.ParkedCount(), 0u);
}

}  // namespace
