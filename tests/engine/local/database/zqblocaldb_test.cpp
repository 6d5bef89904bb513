// Local database manager: data model, open and close. A missing folder is
// made and logged once, looked for by the first of nested opens only; a folder that cannot be made is 401 with nothing
// left open; open and close count their uses; exclusive opens meet this
// session's and another session's locks; a read-only catalogue file makes a
// read-only database; a catalogue file lost next to table files is refused;
// the guard checks' texts; where the files lie; the catalogue's version and
// character set read while closed. Real lock and catalogue files in a
// scratch folder; the session is a recording double.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/foundation/zqberror.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/services/zqbmemfilemgr.h"
#include "engine/values/zqbdatatype.h"
#include "platform/zqbpltext.h"
#include "tests/engine/catalog/zqbschemaworld.h"
#include "tests/support/zqbforkedchild.h"
#include "tests/engine/local/database/zqblocaldbworld.h"

namespace {

using zqblocaldbtest::TDatabaseSession;
using zqblocaldbtest::TDatabaseWorld;
using zqblocktest::U8;

// Code stays 0 when nothing was raised, so a check against a code such as 401 also fails when the
// action simply succeeds.
struct TRaised {
  int32_t Code = 0;
  std::string Message;
};

// Runs the action and turns an engine exception into its code and UTF-8 text. Another kind of
// exception is not caught here and goes on to the test framework, which fails the test.
TRaised Raised(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EZQBException& e) {
    return {e.ErrorCode(), U8(e.ErrorMsg())};
  }
  return {};
}

// The engine's paths are UTF-16, while the standard library and chmod calls in these tests get
// narrow strings, so paths are converted here first.
std::string Native(const std::u16string& Path) { return zqbpl::Utf16ToUtf8(Path); }

// World is declared before First because First is built from it. Members are destroyed in reverse
// order, so the session goes before the world it uses. The framework builds a new fixture for each
// test, so no state passes from one test to the next.
class LocalDatabase : public ::testing::Test {
 protected:
  TDatabaseWorld World;
  TDatabaseSession First{World};

  // Fetches the manager from First at each call, so a test that calls First.Remake() goes on with
  // whatever manager First holds then. A reference kept across such a call could be stale.
  TZQBLocalDatabaseManager& Db() { return *First.Manager; }
  // Looks on the real disk, so it does not serve for the in-memory file manager, which is asked
  // through its own FileExists.
  bool Exists(const std::string& Name) {
    return std::filesystem::exists(Native(World.DatabasePath()) + "/" + Name);
  }
};

TEST_F(LocalDatabase, AMissingFolderIsMadeAndLoggedOnce) {
  // The two events expected below depend on the folder being absent at the start, hence an
  // assertion that stops the test.
  ASSERT_FALSE(std::filesystem::exists(Native(World.DatabasePath())));
  Db().Open(ltShared);
  EXPECT_TRUE(Db().Opened());
  EXPECT_EQ(Db().UseCount(), 1);
  EXPECT_TRUE(Exists("ZQBDatabase.ZQBCat"));
  EXPECT_TRUE(Exists("ZQBDatabase.ZQBLck"));
  EXPECT_TRUE(First.Entry.LockState().Contains(lsSharedLocked));
  // The folder and the catalogue, each logged once as a warning of "Open
  // Database".
  ASSERT_EQ(First.Session.Events.size(), 2u);
  EXPECT_EQ(First.Session.Events[0].Category, 1);
  EXPECT_EQ(First.Session.Events[0].FunctionCode, 33);
  EXPECT_EQ(U8(First.Session.Events[0].Text),
            "The database path " + Native(World.DatabasePath()) +
                " was not present on disk and was automatically created");
  EXPECT_EQ(First.Session.Events[1].FunctionCode, 33);
  EXPECT_EQ(First.Session.CountEvents(33), 2);

  Db().Close(false);
  EXPECT_FALSE(Db().Opened());
  EXPECT_FALSE(Db().LockManager()->Opened());
  EXPECT_FALSE(Db().CatalogManager()->Opened());
  // An empty set of states: neither the shared nor an exclusive lock is left on the entry.
  EXPECT_EQ(First.Entry.LockState(), TZQBLockStates());
  // The folder and the catalogue file are on disk by now, so this open has nothing to make and the
  // event count stays at 2.
  Db().Open(ltShared);
  EXPECT_EQ(First.Session.Events.size(), 2u);
}

// Counts the folder look-ups of the database opens.
class TFolderCountingFiles : public zqblocktest::TSharedOSFileManager {
 public:
  // Forwards to the real look-up after counting, so an open behaves as it does with the plain file
  // manager.
  bool PathExists(const std::u16string& Value) override {
    ++Looks;
    return zqblocktest::TSharedOSFileManager::PathExists(Value);
  }
  int Looks = 0;
};

// The number of looks of the first open is not pinned, just required to be at least 1. It is then
// the baseline: equal after two nested opens, greater after a reopen.
TEST_F(LocalDatabase, OnlyTheFirstOfNestedOpensLooksForTheFolder) {
  TFolderCountingFiles files;
  TDatabaseSession session(World, files);
  session.Manager->Open(ltShared);
  const int first = files.Looks;
  EXPECT_GE(first, 1);
  session.Manager->Open(ltShared);
  session.Manager->Open(ltShared);
  EXPECT_EQ(files.Looks, first);
  EXPECT_EQ(session.Manager->UseCount(), 3);
  // Three opens need three closes. The use count goes 3, 2, 1, 0, and the manager is closed at 0.
  for (int i = 0; i < 3; ++i) session.Manager->Close(false);
  EXPECT_FALSE(session.Manager->Opened());
  // Closed, the folder goes: the next first open makes it again and says so.
  std::filesystem::remove_all(Native(World.DatabasePath()));
  // Drops the two events of the first creation, so the count of 2 below belongs to the reopen
  // alone.
  session.Session.Events.clear();
  session.Manager->Open(ltShared);
  EXPECT_GT(files.Looks, first);
  EXPECT_TRUE(std::filesystem::exists(Native(World.DatabasePath())));
  EXPECT_EQ(session.Session.CountEvents(33), 2);
  session.Manager->Close(false);
}

// The path runs through "plain", a regular file, so no folder can be made below it. The error must
// name both the database and the full path, and the failed open must undo whatever it had begun,
// the lock manager included.
TEST_F(LocalDatabase, AFolderThatCannotBeMadeIs401AndLeavesNothingOpen) {
  // A plain file where a folder of the path should be.
  std::ofstream(World.Folder.NativePath("plain")) << "x";
  TDatabaseSession session(World, World.Folder.Path() + u"plain/DB");
  const TRaised raised = Raised([&] { session.Manager->Open(ltShared); });
  EXPECT_EQ(raised.Code, 401);
  EXPECT_EQ(raised.Message, "The path specified for the database DB does not exist (" +
                                World.Folder.NativePath("plain") + "/DB)");
  EXPECT_FALSE(session.Manager->Opened());
  EXPECT_EQ(session.Manager->UseCount(), 0);
  EXPECT_FALSE(session.Manager->LockManager()->Opened());
  // The creation warning belongs to a folder that was really made. Here none was, so nothing may
  // be logged.
  EXPECT_TRUE(session.Session.Events.empty());
}

// Opens and closes in order, and the state after them.
struct TUseCase {
  const char* Name;
  std::vector<int> Steps;  // 1 Open(ltShared), 0 Close(false), 2 Close(true)
  // Also the expected state of the lock manager and of the shared lock on the entry, since the
  // three must agree after any sequence.
  bool Opened;
  int32_t UseCount;
};

// An unforced close takes one use off and closes at zero, while a forced one closes whatever the
// count: three opens and one Close(true) give 0. The count never goes below zero: open, close,
// close ends at 0 and not at -1, so a later open starts again from 1.
TEST_F(LocalDatabase, OpensAndClosesCountTheirUses) {
  const TUseCase cases[] = {
      {"two opens, one close", {1, 1, 0}, true, 1},
      {"two opens, two closes", {1, 1, 0, 0}, false, 0},
      {"a forced close", {1, 1, 1, 2}, false, 0},
      {"a close of a closed manager", {0, 0}, false, 0},
      {"a close too many", {1, 0, 0}, false, 0},
      {"reopened after a close", {1, 0, 1}, true, 1},
  };
  for (const TUseCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new session for each case starts the count at 0. A case that ends open, such as the first
    // with one use left, is closed when its session is destroyed.
    TDatabaseSession session(World);
    for (int step : c.Steps) {
      if (step == 1)
        session.Manager->Open(ltShared);
      else
        session.Manager->Close(step == 2);
    }
    EXPECT_EQ(session.Manager->Opened(), c.Opened);
    EXPECT_EQ(session.Manager->UseCount(), c.UseCount);
    EXPECT_EQ(session.Manager->LockManager()->Opened(), c.Opened);
    EXPECT_EQ(session.Entry.LockState().Contains(lsSharedLocked), c.Opened);
    // A close with nothing open is accepted quietly, so no case may leave a logged exception.
    EXPECT_TRUE(session.Session.LoggedExceptions.empty());
  }
}

// A session's own hold cannot go away while it waits for itself, so the refusal has to come
// without the lock wait. It applies whether the first open was shared or exclusive.
TEST_F(LocalDatabase, AnExclusiveOpenOverThisSessionsOwnOpenIs300AtOnce) {
  for (TZQBLockType held : {ltShared, ltExclusive}) {
    SCOPED_TRACE(held);
    TDatabaseSession session(World);
    session.Manager->Open(held);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Raised([&] { session.Manager->Open(ltExclusive); }).Code, 300);
    // Half a second lies well below the 900 milliseconds that a refusal caused by another session
    // has to take at least, so the two paths cannot be confused.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_TRUE(session.Manager->Opened());
    // The refused open must not count as a use. If it did, the single Close below would leave the
    // database open.
    EXPECT_EQ(session.Manager->UseCount(), 1);
    EXPECT_TRUE(session.Manager->LockManager()->Opened());
    session.Manager->Close(false);
    EXPECT_FALSE(session.Manager->Opened());
  }
}

TEST_F(LocalDatabase, AnExclusiveOpenWhileAnotherSessionHoldsTheDatabaseWaitsThenIs300) {
  Db().Open(ltShared);
  TDatabaseSession other(World);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Raised([&] { other.Manager->Open(ltExclusive); }).Code, 300);
  // The lower bound shows that the open waited for the other session to let go before giving up,
  // unlike the immediate refusal within one session.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_FALSE(other.Manager->Opened());
  EXPECT_EQ(other.Manager->UseCount(), 0);
  EXPECT_FALSE(other.Manager->LockManager()->Opened());
  // The failed exclusive open has to take back its lock and catalogue managers as well, otherwise
  // the shared open that follows would start from a half-open state.
  EXPECT_FALSE(other.Manager->CatalogManager()->Opened());
  // A shared open goes on beside the first session's.
  other.Manager->Open(ltShared);
  EXPECT_TRUE(other.Manager->Opened());
  other.Manager->Close(false);
  Db().Close(false);
  // With nobody left, the exclusive open is had.
  other.Manager->Open(ltExclusive);
  EXPECT_TRUE(other.Entry.LockState().Contains(lsExclusiveLocked));
  other.Manager->Close(false);
  EXPECT_EQ(other.Entry.LockState(), TZQBLockStates());
}

TEST_F(LocalDatabase, AnotherProcessHoldingTheDatabaseKeepsAnExclusiveOpenOut) {
  // Makes the folder, lock file and catalogue before the fork, so that parent and child meet on
  // files that already exist.
  Db().Open(ltShared);
  Db().Close(false);
  zqbtest::TForkedChild child;
  ASSERT_TRUE(child.Start([&]() -> int {
    // A forked child inherits the parent's open files. It gives them up first, so the locks it
    // holds belong to files it opened itself.
    child.CloseInheritedFiles();
    zqblocktest::TSharedOSFileManager files;
    TDatabaseSession other(World, files, World.DatabasePath());
    other.Manager->Open(ltShared);
    // Reported after the open has returned, so the parent, which waits for this answer, cannot try
    // its exclusive open before the child holds the lock. Hold then keeps the child and its locks
    // alive.
    child.Report('o');
    child.Hold();
    return 0;
  }));
  ASSERT_EQ(child.Answer(), 'o');
  const auto start = std::chrono::steady_clock::now();
  const TRaised raised = Raised([&] { Db().Open(ltExclusive); });
  EXPECT_EQ(raised.Code, 300);
  EXPECT_EQ(raised.Message, "Cannot lock the database DB for exclusive access");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_FALSE(Db().Opened());
  EXPECT_FALSE(Db().LockManager()->Opened());
  EXPECT_FALSE(Db().CatalogManager()->Opened());
  // Shared use goes on beside the other process.
  Db().Open(ltShared);
  EXPECT_TRUE(Db().Opened());
  Db().Close(false);
  child.Kill();
  // With the other process gone, its locks went with it.
  Db().Open(ltExclusive);
  EXPECT_TRUE(First.Entry.LockState().Contains(lsExclusiveLocked));
  Db().Close(false);
}

TEST_F(LocalDatabase, AReadOnlyCatalogueFileMakesAReadOnlyDatabase) {
  // The catalogue file must exist before its permissions can be changed, and this first open makes
  // it.
  Db().Open(ltShared);
  Db().Close(false);
  const std::string catalogue = Native(World.DatabasePath()) + "/ZQBDatabase.ZQBCat";
  ASSERT_EQ(chmod(catalogue.c_str(), 0444), 0);
  TDatabaseSession reader(World);
  reader.Manager->Open(ltShared);
  // The state is found at open from the file's permissions. Nothing in the test sets it on the
  // entry.
  EXPECT_TRUE(reader.Entry.ReadOnly());
  const TRaised raised =
      Raised([&] { reader.Manager->CheckDatabaseNotReadOnly(u"CREATE TABLE T"); });
  EXPECT_EQ(raised.Code, 403);
  EXPECT_EQ(raised.Message,
            "The database DB is read-only and this operation cannot be performed (CREATE TABLE T)");
  reader.Manager->Close(false);
  chmod(catalogue.c_str(), 0644);
}

TEST_F(LocalDatabase, ALostCatalogueFileNextToTableFilesIsRefused) {
  Db().Open(ltShared);
  Db().Close(false);
  const std::string folder = Native(World.DatabasePath());
  // The content is no real table data. The file's name beside a missing catalogue is enough for
  // the refusal.
  std::ofstream(folder + "/T.ZQBTbl") << "rows";
  std::filesystem::remove(folder + "/ZQBDatabase.ZQBCat");
  TDatabaseSession session(World);
  const TRaised raised = Raised([&] { session.Manager->Open(ltShared); });
  EXPECT_EQ(raised.Code, 100);
  EXPECT_NE(raised.Message.find("ZQBDatabase.ZQBCat"), std::string::npos) << raised.Message;
  EXPECT_FALSE(session.Manager->Opened());
  EXPECT_FALSE(session.Manager->LockManager()->Opened());
  // A new, empty catalogue must not be written in place of the lost one, as it would know nothing
  // of the table files beside it.
  EXPECT_FALSE(std::filesystem::exists(folder + "/ZQBDatabase.ZQBCat"));
}

TEST_F(LocalDatabase, GuardChecksRaiseTheirTexts) {
  struct TCase {
    std::function<void()> Check;
    int32_t Code;
    std::string Message;
  };
  TZQBLocalDatabaseManager& db = Db();
  // These run on a database that is closed and has no transaction, the state in which the first
  // two checks must raise. The last two raise unconditionally, and their texts are composed by the
  // manager.
  const TCase closed[] = {
      {[&] { db.CheckDatabaseOpen(u"OPEN TABLE T"); }, 402,
       "The database DB must be open in order to perform this operation (OPEN TABLE T)"},
      {[&] { db.CheckActiveTransaction(u"COMMIT ON DB"); }, 404,
       "Transaction error: This operation cannot be performed without an active transaction on "
       "the database DB (COMMIT ON DB)"},
      {[&] { db.RaiseTransactionError(u"Deadlock"); }, 404, "Transaction error: Deadlock"},
      {[&] { db.RaisePathNotFoundError(u"/x"); }, 401,
       "The path specified for the database DB does not exist (/x)"},
  };
  for (const TCase& c : closed) {
    const TRaised raised = Raised(c.Check);
    EXPECT_EQ(raised.Code, c.Code);
    EXPECT_EQ(raised.Message, c.Message);
  }
  // Called bare: an exception here would fail the test. Neither check needs the database to be
  // open.
  db.CheckNoActiveTransaction(u"RENAME TABLE A TO B");
  db.CheckDatabaseNotReadOnly(u"CREATE TABLE T");
  // The transaction is marked on the entry directly, without an open, which is enough to turn both
  // transaction checks round: the one that passed now raises, and the one that raised now passes.
  First.Entry.StartTransaction();
  const TRaised active = Raised([&] { db.CheckNoActiveTransaction(u"RENAME TABLE A TO B"); });
  EXPECT_EQ(active.Code, 404);
  EXPECT_EQ(active.Message,
            "Transaction error: This operation cannot be performed while the database DB has an "
            "active transaction (RENAME TABLE A TO B)");
  db.CheckActiveTransaction(u"COMMIT ON DB");
  EXPECT_TRUE(db.InTransaction());
  First.Entry.EndTransaction();
  db.Open(ltShared);
  // The same call that raised 402 in the table above now passes.
  db.CheckDatabaseOpen(u"OPEN TABLE T");
}

// An entry path that starts with a slash, a backslash or a drive is taken whole. Another one is
// joined to the configuration path, trimmed of outer blanks, with the separator that path uses:
// "C:\cfg" and "db" give "C:\cfg\db", "/cfg" and "db" give "/cfg/db".
TEST_F(LocalDatabase, TheFolderIsTheEntrysPathOrItInTheConfigurationPath) {
  struct TCase {
    std::u16string ConfigPath;
    std::u16string Path;
    std::u16string Expected;
  };
  const TCase cases[] = {
      {u"/cfg", u"/data/db", u"/data/db"},
      {u"/cfg", u"\\data\\db", u"\\data\\db"},
      {u"/cfg", u"C:\\db", u"C:\\db"},
      {u"/cfg", u"db", u"/cfg/db"},
      {u"C:\\cfg", u"db", u"C:\\cfg\\db"},
      {u"  /cfg/  ", u"db", u"/cfg/db"},
      // Asked again after only one of the two texts changed.
      {u"/cfg", u"db", u"/cfg/db"},
      {u"/cfg", u"db2", u"/cfg/db2"},
      {u"/cfg2", u"db2", u"/cfg2/db2"},
      {u"/cfg2", u"db2", u"/cfg2/db2"},
      {u"/cfg2", u"/abs/db2", u"/abs/db2"},
      {u"/cfg2", u"db2", u"/cfg2/db2"},
  };
  // One manager answers the rows in turn, so their order matters: a folder remembered from an
  // earlier row and not renewed would show up as a wrong answer in a later one.
  for (const TCase& c : cases) {
    First.Session.Settings.SetConfigPath(c.ConfigPath);
    First.Entry.SetPath(c.Path);
    EXPECT_EQ(U8(Db().GetDatabasePath()), U8(c.Expected));
  }
}

TEST_F(LocalDatabase, TheCataloguesVersionAndCharacterSetAreReadOpenOrClosed) {
  EXPECT_EQ(Db().GetCatalogVersion(), 0);  // no folder yet
  EXPECT_EQ(Db().GetCatalogCharacterSet(), 0);
  // Asking for the version must not make the folder as an open would. With no catalogue to read,
  // the answers above are 0.
  EXPECT_FALSE(std::filesystem::exists(Native(World.DatabasePath())));
  Db().Open(ltShared);
  // Every save stamps the engine's catalogue version.
  Db().CatalogManager()->BeginUpdate();
  // This number must not survive: the save at EndUpdate replaces it, and the current version is
  // what is read back below.
  Db().Catalog()->SetVersion(20300);
  Db().Catalog()->SetModified(true);
  Db().CatalogManager()->EndUpdate();
  EXPECT_EQ(Db().CatalogVersion(), ZQBCurrentConfigVersion);
  EXPECT_EQ(Db().CatalogCharacterSet(), 1);
  Db().Close(false);

  // This session never opens the database, so its answers have to come from the catalogue file.
  // The read must also leave its lock and catalogue managers closed.
  TDatabaseSession reader(World);
  EXPECT_EQ(reader.Manager->CatalogVersion(), ZQBCurrentConfigVersion);
  EXPECT_EQ(reader.Manager->CatalogCharacterSet(), 1);
  EXPECT_FALSE(reader.Manager->Opened());
  EXPECT_FALSE(reader.Manager->LockManager()->Opened());
  EXPECT_FALSE(reader.Manager->CatalogManager()->Opened());
}

TEST_F(LocalDatabase, SchemasAndTheirFileManagers) {
  // An empty name stands for the Default schema. These look-ups work while the database is closed.
  EXPECT_EQ(Db().GetSchema(u""), Db().Catalog()->DefaultSchema());
  EXPECT_EQ(Db().GetSchema(u"Information"), Db().Catalog()->InformationSchema());
  EXPECT_EQ(Raised([&] { Db().GetSchema(u"Nowhere"); }).Code, 401);
  EXPECT_EQ(Db().GetSchemaFileManager(u""), &World.Files);
  // Schema names match without regard to case, as "default" and "INFORMATION" show. The
  // Information schema takes the session's configuration file manager, not the database's own.
  EXPECT_EQ(Db().GetSchemaFileManager(u"default"), &World.Files);
  EXPECT_EQ(Db().GetSchemaFileManager(u"INFORMATION"), &First.Session.ConfigurationFileManager());
  // An unknown name gives null here, where GetSchema raises 401 for one, so a caller has to test
  // the result.
  EXPECT_EQ(Db().GetSchemaFileManager(u"Other"), nullptr);
}

TEST_F(LocalDatabase, TheManagerOwnsTheCatalogueOfItsEntry) {
  TDatabaseSession session(World);
  TZQBCatalog* catalog = session.Manager->Catalog();
  EXPECT_EQ(session.Entry.Catalog(), catalog);
  EXPECT_EQ(catalog->Name(), u"DB");
  EXPECT_EQ(catalog->Parent(), &session.Entry);
  session.Manager->Open(ltShared);
  session.Manager.reset();  // closes first
  // The entry's pointer is cleared along with the catalogue, so that the entry, which outlives the
  // manager here, is not left pointing at a destroyed object.
  EXPECT_EQ(session.Entry.Catalog(), nullptr);
  EXPECT_EQ(session.Entry.LockState(), TZQBLockStates());
}

TEST_F(LocalDatabase, ClosingResetsThePreparedObjectsScriptsFirst) {
  Db().Open(ltShared);
  auto statement = std::make_unique<TZQBHandleObject>();
  auto script = std::make_unique<TZQBHandleObject>();
  Db().StatementManagers().AddObject(statement.get(), false);
  Db().ScriptManagers().AddObject(script.get(), false);
  // Ownership is given up before the close. From here the test uses the two addresses for
  // comparison and neither reads nor deletes the objects.
  TZQBHandleObject* s = statement.release();
  TZQBHandleObject* sc = script.release();
  Db().Close(false);
  // The statement was added first, yet the script is expected first: the order comes from the kind
  // of pool, not from the order of adding.
  EXPECT_EQ(First.Session.Resets, (std::vector<TZQBHandleObject*>{sc, s}));
  EXPECT_FALSE(Db().Opened());
}

TEST_F(LocalDatabase, AFailedCloseIsLoggedAndStillLeavesTheDatabaseClosed) {
  Db().Open(ltShared);
  Db().StatementManagers().AddObject(new TZQBHandleObject, false);
  // Makes the session's reset raise during the close. The close has to finish its work all the
  // same and report the error afterwards.
  First.Session.FailReset = true;
  EXPECT_EQ(Raised([&] { Db().Close(false); }).Code, 601);
  EXPECT_EQ(First.Session.LoggedExceptions, std::vector<int32_t>{34});
  EXPECT_FALSE(Db().Opened());
  EXPECT_EQ(Db().UseCount(), 0);
  int32_t handle = 0;
  TZQBHandleObject* left = nullptr;
  // Starting from handle 0, the pool yields nothing: the object whose reset failed was still taken
  // out.
  EXPECT_FALSE(Db().StatementManagers().NextObject(handle, left));
  EXPECT_FALSE(Db().LockManager()->Opened());
  EXPECT_FALSE(Db().CatalogManager()->Opened());
  EXPECT_EQ(First.Entry.LockState(), TZQBLockStates());
}

TEST_F(LocalDatabase, TheLockFileTakesTheSessionsSlotUnlessTheConfigurationIsSharedInMemory) {
  // Set before Remake, because the lock manager has its slot as soon as it is made: 7 is expected
  // even before the first open.
  First.Session.ConfigLocks.Slot = 7;
  First.Session.ConfigLocks.Checked = true;
  First.Remake();
  EXPECT_EQ(Db().LockManager()->SessionLockSlot(), 7);
  EXPECT_TRUE(Db().LockManager()->SessionChecked());
  Db().Open(ltShared);
  Db().Close(false);
  // A slot taken over from the session outlasts the close. In the second half, with the
  // configuration in memory, the slot is gained at open and goes back to 0 at close.
  EXPECT_EQ(Db().LockManager()->SessionLockSlot(), 7);

  First.Session.Settings.SetConfigMemory(true);
  First.Remake();
  EXPECT_EQ(Db().LockManager()->SessionLockSlot(), 0);
  Db().Open(ltShared);
  EXPECT_NE(Db().LockManager()->SessionLockSlot(), 0);
  Db().Close(false);
  EXPECT_EQ(Db().LockManager()->SessionLockSlot(), 0);
  EXPECT_FALSE(Db().LockManager()->SessionChecked());
}

TEST_F(LocalDatabase, AnIsolatedMemoryDatabaseDropsItsLockFileAtClose) {
  TZQBMemoryFileManager files;
  files.Initialize();
  // Both passes share one file manager but not a folder: "DB\" without isolation, "proc\1\S\DB\"
  // with it. Files left by the first pass therefore cannot satisfy the checks of the second.
  for (bool isolation : {false, true}) {
    SCOPED_TRACE(isolation);
    TDatabaseSession session(World, files, u"DB");
    session.Entry.SetInMemory(true);
    session.Entry.SetSessionIsolation(isolation);
    const std::u16string folder = isolation ? u"proc\\1\\S\\DB\\" : u"DB\\";
    session.Manager->Open(ltShared);
    EXPECT_TRUE(files.FileExists(folder + u"ZQBDatabase.ZQBLck", {}));
    EXPECT_TRUE(files.FileExists(folder + u"ZQBDatabase.ZQBCat", {}));
    // A memory folder always exists: nothing is logged about it.
    EXPECT_EQ(session.Session.CountEvents(33), 0);
    session.Manager->Close(false);
    // Without isolation the lock file stays after the close, with isolation it goes. The catalogue
    // file stays in both cases, as the next line checks.
    EXPECT_EQ(files.FileExists(folder + u"ZQBDatabase.ZQBLck", {}), !isolation);
    EXPECT_TRUE(files.FileExists(folder + u"ZQBDatabase.ZQBCat", {}));
  }
}

// ---- The pools of an open database --------------------------------------------------------

// A table "Name" (ID INTEGER) of the catalogue's Default schema, stored with
// the catalogue.
TZQBBaseTable* AddTable(TZQBLocalDatabaseManager& Db, const std::u16string& Name,
                        int32_t LockSlot) {
  // Call this between BeginUpdate and EndUpdate of the catalogue manager, so that the new table is
  // stored and other sessions can find it. The test below gives its tables different lock slots, 1
  // to 3.
  TZQBSchema* schema = Db.Catalog()->DefaultSchema();
  auto* table = static_cast<TZQBBaseTable*>(schema->Tables()->GetNewObject());
  table->SetName(Name);
  table->CreateSystemColumns();
  schema->Tables()->Add(table);
  zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"ID", ZQB_DT_INTEGER);
  table->CheckForPrimaryKeyConstraint();
  table->SetLockSlot(LockSlot);
  return table;
}

// Searches the catalogue of the given manager, so two sessions get their own table objects for one
// name. The result is not checked, so the table has to exist.
TZQBBaseTable* FindTable(TZQBLocalDatabaseManager& Db, const std::u16string& Name) {
  return static_cast<TZQBBaseTable*>(
      Db.Catalog()->DefaultSchema()->Tables()->FindByName(Name, true));
}

void InsertRow(TZQBTableManager* Manager, int32_t ID) {
  std::unique_ptr<TZQBRowsetRow> row = Manager->GetRowsetManager()->CreateNewRow();
  TZQBRowsetRowValues values(Manager->GetRowsetManager(), true);
  // The row is bound before Clear and the assignment, since both work on the row that the values
  // are set to.
  values.SetRow(row.get());
  values.Clear();
  values.Items(1)->SetAsInteger(ID);
  int32_t number = 0, version = 0, counter = 0;
  // A fatal assertion needs a function returning void, and it leaves just this helper: the calling
  // test goes on after a failed insert.
  ASSERT_TRUE(Manager->Insert(&values, number, version, counter, false));
}

TEST_F(LocalDatabase, ADatabaseTransactionReachesEveryOpenedTableOfThePool) {
  Db().Open(ltShared);
  // The three tables are added within one update, so they reach the stored catalogue together.
  Db().CatalogManager()->BeginUpdate();
  AddTable(Db(), u"A", 1);
  AddTable(Db(), u"B", 2);
  AddTable(Db(), u"C", 3);
  Db().CatalogManager()->EndUpdate();
  TZQBTableManagers& pool = *Db().TableManagers();
  auto* a = static_cast<TZQBTableManager*>(pool.Open(FindTable(Db(), u"A"), ltShared));
  auto* b = static_cast<TZQBTableManager*>(pool.Open(FindTable(Db(), u"B"), ltShared));
  // In the pool but never opened.
  auto* c = static_cast<TZQBTableManager*>(pool.Get(FindTable(Db(), u"C"), true));
  EXPECT_TRUE(Exists("A.ZQBTbl"));
  // Get puts a manager into the pool without opening the table, so no file is made. C stays in
  // this state to show that the pool's transaction calls pass over unopened tables.
  EXPECT_FALSE(Exists("C.ZQBTbl"));

  // The database's transaction over the three tables (as START TRANSACTION
  // marks them).
  First.Entry.StartTransaction();
  for (const char16_t* name : {u"A", u"B", u"C"}) FindTable(Db(), name)->StartTransaction();
  pool.StartTransaction();
  // An opened table is held open for the length of the transaction. The mark is gone again after
  // the rollback below.
  EXPECT_TRUE(a->KeepOpen());
  EXPECT_TRUE(b->KeepOpen());
  EXPECT_FALSE(c->Opened());
  InsertRow(a, 1);
  InsertRow(b, 2);
  // The session sees its own row before any commit, which makes the fall to 0 after the rollback
  // meaningful.
  EXPECT_EQ(a->GetRowCount(), 1);
  pool.Rollback();
  EXPECT_EQ(a->GetRowCount(), 0);
  EXPECT_EQ(b->GetRowCount(), 0);
  EXPECT_FALSE(a->KeepOpen());
  EXPECT_FALSE(c->Opened());

  // The entry and the tables are still marked from before, since Rollback was called on the pool
  // alone. Those marks are taken off after the commit.
  pool.StartTransaction();
  InsertRow(a, 3);
  InsertRow(b, 4);
  pool.Commit(false);
  for (const char16_t* name : {u"A", u"B", u"C"}) FindTable(Db(), name)->EndTransaction();
  First.Entry.EndTransaction();
  // One row, not two: the row with ID 1 was rolled back, and the one with ID 3 was committed.
  EXPECT_EQ(a->GetRowCount(), 1);
  EXPECT_FALSE(c->Opened());
  EXPECT_FALSE(Exists("C.ZQBTbl"));

  // Another session of the database sees both committed rows.
  TDatabaseSession other(World);
  other.Manager->Open(ltShared);
  for (const char16_t* name : {u"A", u"B"}) {
    auto* manager = static_cast<TZQBTableManager*>(
        other.Manager->TableManagers()->Open(FindTable(*other.Manager, name), ltShared));
    EXPECT_EQ(manager->GetRowCount(), 1);
    manager->Close(false, true, true);
  }
  other.Manager->Close(false);

  // The last close of the database closes every table and releases its lock.
  a->Close(false, true, true);
  Db().Close(false);
  EXPECT_FALSE(b->Opened());
  EXPECT_EQ(FindTable(Db(), u"B")->LockState(), TZQBLockStates());
}

}  // namespace
