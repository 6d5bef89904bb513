// The local session's lifecycle: the three files it creates in an empty
// folder, Open and Close, a fresh configuration after reopening, the private
// Configuration database of each session, settings that refuse changes while
// open, the configuration path check, in-memory configurations, the manager
// registries and the module callback.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "engine/catalog/zqbusers.h"
#include "engine/foundation/zqbenv.h"
#include "engine/services/zqbfilemgr.h"
#include "engine/services/zqbmemfilemgr.h"
#include "tests/engine/local/session/zqbsessionworld.h"

namespace {

using namespace zqbsessiontest;
namespace fs = std::filesystem;

using LocalSession = TSessionTest;

TEST_F(LocalSession, AnEmptyFolderGetsTheThreeConfigurationFiles) {
  ASSERT_TRUE(fs::is_empty(Folder()));
  TZQBLocalSessionManager& session = OpenSession();
  EXPECT_TRUE(session.Opened());
  EXPECT_TRUE(fs::exists(Path("ZQBConfig.ZQBCfg")));
  EXPECT_TRUE(fs::exists(Path("ZQBConfig.ZQBLck")));
  EXPECT_TRUE(fs::exists(Path("ZQBConfig.ZQBLog")));
  // The Configuration database and the temporary store are open, the first
  // with the schema information, both shared.
  EXPECT_TRUE(Factory.Log.Has("create Configuration info"));
  EXPECT_TRUE(Factory.Log.Has("open Configuration 1"));
  EXPECT_TRUE(Factory.Log.Has("open store __Temp_Files 1"));
  ASSERT_NE(session.ConfigDatabaseManager(), nullptr);
  EXPECT_TRUE(session.ConfigDatabaseManager()->Opened());
  EXPECT_EQ(session.Config()->TemporaryStore()->Path(), Engine->Settings().TempTablesPath());
  EXPECT_FALSE(session.LoggedIn());
  // Open writes no log event.
  EXPECT_TRUE(ReadLog(session).empty());
}

// Making a configuration and logging in to it costs one password hash; a
// log in of a later engine on that folder verifies the stored hash.
TEST_F(LocalSession, ANewConfigurationAndItsLogInCostOneHash) {
  // The counter is compared by difference, so hashes made earlier in the same process do not
  // disturb the test.
  const int64_t start = UserPasswordDerivations();
  TZQBLocalSessionManager& first = AdminSession();
  EXPECT_TRUE(first.LoggedIn());
  EXPECT_EQ(UserPasswordDerivations() - start, 1);
  // Sessions are built on a raw pointer to the engine, so they go before it. The reference to the
  // first session is dead from here on.
  Sessions.clear();
  Engine.reset();
  // The folder still holds the files of the first engine, so this one opens an existing
  // configuration. The single hash counted below is then the check of the stored password, not the
  // making of a new one.
  Engine = OpenEngine(Folder());
  const int64_t again = UserPasswordDerivations();
  TZQBLocalSessionManager& later = AdminSession(u"Later");
  EXPECT_TRUE(later.LoggedIn());
  EXPECT_EQ(UserPasswordDerivations() - again, 1);
  // A wrong password gives the same code, 501, as a log in on a closed session. Only the text of
  // the error can tell the two apart.
  TZQBLocalSessionManager& wrong = OpenSession(u"Wrong");
  EXPECT_EQ(ErrorCodeOf([&] { wrong.Login(u"Administrator", u"not it"); }), 501);
}

TEST_F(LocalSession, OpenTwiceAndCloseTwiceDoNothingTheSecondTime) {
  TZQBLocalSessionManager& session = OpenSession();
  TZQBConfig* config = session.Config();
  // All three arguments differ from those of the first Open. The unchanged process name below
  // shows that a second Open ignores them instead of applying them to the running session.
  session.Open(u"other", u"other", u"other");
  EXPECT_EQ(session.Config(), config);
  EXPECT_EQ(session.ProcessName(), u"host:1");
  session.Close();
  EXPECT_FALSE(session.Opened());
  EXPECT_EQ(session.Config(), nullptr);
  EXPECT_NO_THROW(session.Close());
}

TEST_F(LocalSession, CloseDropsTheConfigurationDatabaseAsSystemAndFreesEverything) {
  TZQBLocalSessionManager& session = AdminSession();
  // Emptied after the log in, so that the list below holds nothing but the calls made by Close.
  Factory.Log.Calls.clear();
  session.Close();
  // The whole list is compared, so an added, missing or swapped step fails the test. The order
  // matters: prepared statements and cursors are reset before the database closes, the drop comes
  // after the last close, and the temporary store is freed at the very end.
  const std::vector<std::string> expected = {
      "reset prepared Configuration", "reset cursors Configuration", "close Configuration",
      "close store __Temp_Files",     "close store __Temp_Files",    "close Configuration",
      "drop Configuration",           "free store __Temp_Files"};
  EXPECT_EQ(Factory.Log.Calls, expected);
  EXPECT_FALSE(session.Initialized());
  EXPECT_EQ(session.ConfigDatabaseManager(), nullptr);
  // Passes when the registry is empty or when it no longer knows handle 1. The lookup is only made
  // if there is something registered.
  EXPECT_EQ(session.DatabaseManagers().NumObjects() > 0 &&
                session.DatabaseManagers().FindObject(1) != nullptr,
            false);
}

TEST_F(LocalSession, AFailingCloseStepStillClosesEverything) {
  TZQBLocalSessionManager& session = AdminSession();
  // The drop comes late in Close, after the resets and the closes. The error must reach the
  // caller, yet the steps after it, such as freeing the temporary store, must still run.
  Factory.Log.FailDatabaseDrop = true;
  EXPECT_EQ(ErrorCodeOf([&] { session.Close(); }), 101);
  EXPECT_FALSE(session.Opened());
  EXPECT_FALSE(session.Initialized());
  // Every manager was freed and the files were closed: the session opens
  // again and takes its slot in the lock file anew.
  EXPECT_TRUE(Factory.Log.Has("free store __Temp_Files"));
  // The fault is switched off before the reopen, so the calls below test the state that Close left
  // behind and not the injected error.
  Factory.Log.FailDatabaseDrop = false;
  EXPECT_NO_THROW(session.Open(u"host:1", u"S", u""));
  EXPECT_NO_THROW(session.Login(u"Administrator", kAdminPassword));
}

TEST_F(LocalSession, ALoginOnAClosedSessionIs501) {
  // NewSession returns a session that has not been opened, so Login must fail on that ground even
  // though the name and password are right.
  TZQBLocalSessionManager& session = NewSession();
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { session.Login(u"Administrator", kAdminPassword); }, &message), 501);
  EXPECT_EQ(message, u"Login failed (The session is not open)");
}

TEST_F(LocalSession, CloseThenOpenIsAFreshConfiguration) {
  TZQBLocalSessionManager& session = AdminSession();
  // The user object belongs to the configuration that Close discards, so it may not be used after
  // that. This is why the user is looked up again by name once the session is open.
  TZQBUser* user = session.BeginCreateUser(u"u");
  user->SetPassword(u"pw");
  session.EndCreateUser(user);
  session.Close();
  session.Open(u"host:1", u"S", u"again");
  EXPECT_TRUE(session.Initialized());
  EXPECT_FALSE(session.LoggedIn());
  // Everything is built anew and read from the file.
  ASSERT_NE(session.Config()->Users()->FindByName(u"u", false), nullptr);
  // An exact count, so data types loaded twice or kept from the previous opening would show.
  EXPECT_EQ(session.Config()->DataTypes()->Count(), 34);
  EXPECT_TRUE(session.ConfigDatabaseManager()->Opened());
  // Logging in with the password set before the Close shows that the password was saved along with
  // the user.
  session.Login(u"u", u"pw");
  EXPECT_EQ(session.CurrentUserName(), u"u");
}

TEST_F(LocalSession, TwoSessionsOfOneProcessGetSeparateConfigurationDatabases) {
  // Both sessions have the same process and session name, so the handle is the only thing that can
  // keep their databases apart.
  TZQBLocalSessionManager& first = OpenSession(u"Same");
  TZQBLocalSessionManager& second = OpenSession(u"Same");
  ASSERT_NE(first.Handle(), second.Handle());
  const std::u16string firstPath = first.Config()->ConfigDatabase()->Path();
  const std::u16string secondPath = second.Config()->ConfigDatabase()->Path();
  // The path is made of process name, session handle, session name and database name. A session
  // with handle 3 would get host:1\3\Same\Configuration.
  EXPECT_EQ(firstPath, u"host:1\\" + U16(std::to_string(first.Handle())) + u"\\Same\\Configuration");
  EXPECT_NE(firstPath, secondPath);
  EXPECT_NE(first.ConfigDatabaseManager(), second.ConfigDatabaseManager());
}

TEST_F(LocalSession, SettingsRefuseChangesWhileOpen) {
  TZQBLocalSessionManager& session = NewSession();
  // Two changes before Open, both accepted. The second puts back the name that is checked after
  // the refused change.
  session.Settings().SetConfigName(u"Other");
  session.Settings().SetConfigName(u"ZQBConfig");
  session.Open(u"host:1", u"S", u"");
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { session.Settings().SetConfigName(u"Else"); }, &message), 408);
  EXPECT_EQ(message,
            u"The ZorbricDB engine cannot be open when performing this operation (MODIFY ENGINE)");
  EXPECT_EQ(ErrorCodeOf([&] { session.Settings().SetAdministratorPassword(u"x"); }), 408);
  // A refused setter must leave the old value in place, not just raise the error.
  EXPECT_EQ(session.Settings().ConfigName(), u"ZQBConfig");
  session.Close();
  EXPECT_NO_THROW(session.Settings().SetConfigName(u"Else"));
}

TEST_F(LocalSession, AnEmptyConfigurationPathIs409BeforeAnythingExists) {
  TZQBLocalSessionManager& session = NewSession();
  // The check runs at Open, not in the setter, which accepts the empty path. It must come before
  // any other work: the test demands no configuration object, no call to the factory and no file
  // in the folder.
  session.Settings().SetConfigPath(u"");
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { session.Open(u"host:1", u"S", u""); }, &message), 409);
  EXPECT_EQ(message, u"The configuration path is empty");
  EXPECT_FALSE(session.Opened());
  EXPECT_FALSE(session.Initialized());
  EXPECT_EQ(session.Config(), nullptr);
  EXPECT_TRUE(Factory.Log.Calls.empty());
  EXPECT_TRUE(fs::is_empty(Folder()));
  // Its settings may still change.
  EXPECT_NO_THROW(session.Settings().SetConfigPath(U16(Folder())));
}

TEST_F(LocalSession, AFailedOpenLeavesNothingOpen) {
  Factory.Log.FailDatabaseOpen = true;
  TZQBLocalSessionManager& session = NewSession();
  // The fault strikes when Open is already partly done, so Open has to undo its own steps before
  // it passes the error on.
  EXPECT_EQ(ErrorCodeOf([&] { session.Open(u"host:1", u"S", u""); }), 300);
  EXPECT_FALSE(session.Opened());
  EXPECT_FALSE(session.Initialized());
  Factory.Log.FailDatabaseOpen = false;
  // The lock file's slot is free again: the session opens at the next try.
  EXPECT_NO_THROW(session.Open(u"host:1", u"S", u""));
  EXPECT_TRUE(session.Opened());
}

TEST_F(LocalSession, InMemoryConfigurationsWithAndWithoutIsolation) {
  TZQBMemoryFileManager& memory = Engine->MemoryFileManager();
  // Settings have to be made before Open, since an open session refuses them. The empty path,
  // which gives 409 for a configuration on disk, is accepted here because the configuration is
  // kept in memory.
  auto open = [&](bool Isolated, const std::u16string& Name) -> TZQBLocalSessionManager& {
    TZQBLocalSessionManager& session = NewSession();
    session.Settings().SetConfigPath(u"");
    session.Settings().SetConfigMemory(true);
    session.Settings().SetConfigMemorySessionIsolation(Isolated);
    session.Open(u"host:1", Name, u"");
    return session;
  };
  TZQBLocalSessionManager& isolated = open(true, u"Iso");
  // Copied while the session is open, because the name is needed for the check after Close.
  const std::u16string lockName = isolated.LockManager()->FullFileName();
  EXPECT_EQ(lockName,
            u"host:1\\" + U16(std::to_string(isolated.Handle())) + u"\\Iso\\ZQBConfig.ZQBLck");
  EXPECT_TRUE(memory.FileExists(lockName, {}));
  // Same session name again, so only the handle in the file name separates the two in-memory
  // configurations.
  TZQBLocalSessionManager& other = open(true, u"Iso");
  EXPECT_NE(other.LockManager()->FullFileName(), lockName);
  isolated.Close();
  // Closing drops the session's own in-memory files.
  EXPECT_FALSE(memory.FileExists(lockName, {}));

  TZQBLocalSessionManager& shared = open(false, u"Shared");
  // Without isolation the file name has no prefix of process, handle and session. Sessions on the
  // same in-memory file manager thus meet in the same files, and for that reason Close must leave
  // them there, as the next check shows.
  EXPECT_EQ(shared.LockManager()->FullFileName(), u"ZQBConfig.ZQBLck");
  shared.Close();
  EXPECT_TRUE(memory.FileExists(u"ZQBConfig.ZQBCfg", {}));
  // None of the three sessions may have written to the disk.
  EXPECT_TRUE(fs::is_empty(Folder()));
}

TEST_F(LocalSession, ASessionWithoutConfigurationInformationStillOpens) {
  // Built directly, so the fake factory has to be set by hand before Open. The session is a local
  // of the test and is destroyed before the engine and the factory of the fixture, which it uses.
  auto session = std::make_unique<TZQBLocalSessionManager>(Engine.get(), false, false);
  session->SetManagerFactory(&Factory);
  session->Open(u"host:1", u"Cache", u"");
  EXPECT_FALSE(session->CreateConfigInformation());
  EXPECT_TRUE(session->Opened());
}

TEST_F(LocalSession, ARemovedDatabaseFreesItsManagerAndResetsItsHandle) {
  TZQBLocalSessionManager& session = AdminSession();
  TZQBDatabaseContainer* database = session.BeginCreateDatabase(u"d");
  session.EndCreateDatabase(database);
  // The first call makes the manager and notes its handle in the database object. The second call
  // finds it through that and returns the same one.
  TZQBDatabaseManager* manager = session.GetDatabaseManager(database);
  EXPECT_EQ(session.GetDatabaseManager(database), manager);
  EXPECT_NE(database->ManagerHandle(), 0);
  // Kept aside because RemoveDatabaseManager frees the manager, and the pointer may not be
  // followed afterwards.
  const int32_t handle = manager->Handle();
  session.RemoveDatabaseManager(database);
  EXPECT_EQ(database->ManagerHandle(), 0);
  EXPECT_FALSE(session.DatabaseManagers().ObjectExists(handle));
  // A cursor-cache database is made without the schema information.
  Factory.Log.Calls.clear();
  session.GetDatabaseManager(session.Config()->CacheDatabase());
  EXPECT_TRUE(Factory.Log.Has("create __Cursor__Cache"));
}

TEST_F(LocalSession, OpenDatabaseTwiceGivesOneManager) {
  TZQBLocalSessionManager& session = AdminSession();
  session.EndCreateDatabase(session.BeginCreateDatabase(u"d"));
  TZQBDatabaseManager* first = session.OpenDatabase(u"d", ltShared);
  TZQBDatabaseManager* second = session.OpenDatabase(u"d", ltShared);
  EXPECT_EQ(first, second);
  // CloseDatabase takes the pointer by reference and sets it to null. Two opens gave one manager,
  // so it has to stay open for the first caller until that one closes too.
  session.CloseDatabase(second);
  EXPECT_EQ(second, nullptr);
  EXPECT_TRUE(first->Opened());
  session.CloseDatabase(first);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { session.OpenDatabase(u"missing", ltShared); }, &message), 401);
  const auto events = ReadLog(session);
  ASSERT_FALSE(events.empty());
  // The failed open is itself logged, and as the latest event it carries the function code of the
  // open and the error raised.
  EXPECT_EQ(events.back().FunctionCode, ZQBOpenDatabaseFunctionCode);
  EXPECT_EQ(events.back().ErrorCode, 401);
}

TEST_F(LocalSession, ALocalOnlyOpenOfARemoteStoreIs1306) {
  TZQBLocalSessionManager& session = AdminSession();
  TZQBStore* store = session.BeginCreateStore(u"r");
  store->SetStoreType(ZQBStoreTypeRemote);
  session.EndCreateStore(store);
  std::u16string message;
  // The third argument limits the open to local stores. The same call with false, further down,
  // opens the store, so the refusal comes from this argument and not from the store.
  EXPECT_EQ(ErrorCodeOf([&] { session.OpenStore(u"r", ltShared, true); }, &message), 1306);
  EXPECT_EQ(message,
            u"Error with the store r (A remote store cannot be the target of a local operation)");
  TZQBStoreManager* manager = session.OpenStore(u"r", ltShared, false);
  EXPECT_TRUE(manager->Opened());
  session.CloseStore(manager);
  EXPECT_EQ(manager, nullptr);
}

// A session that counts the rebuilds of its Configuration tables.
class TCountingSession : public TZQBLocalSessionManager {
 public:
  using TZQBLocalSessionManager::TZQBLocalSessionManager;
  // Counts the calls that concern all tables, while the list below takes the name from each call
  // for a single table. The overrides only record and do not call the base class.
  int32_t AllTables = 0;
  std::vector<std::u16string> Tables;
  void ConfigurationTablesChanged() override { ++AllTables; }
  void ConfigurationTableChanged(const std::u16string& Table) override { Tables.push_back(Table); }
};

TEST_F(LocalSession, ChangesOfOtherSessionsMarkTheConfigurationTables) {
  auto& watcher = OpenSession<TCountingSession>(u"Watcher");
  TZQBLocalSessionManager& admin = AdminSession();
  // Changes the configuration file behind the watcher's back. The watcher notices such a change
  // when it next begins a read, hence the BeginRead and EndRead pairs.
  admin.EndCreateRole(admin.BeginCreateRole(u"r1"));
  // Not logged in: nothing is marked.
  watcher.ConfigManager()->BeginRead();
  watcher.ConfigManager()->EndRead();
  EXPECT_EQ(watcher.AllTables, 0);
  watcher.Login(u"Administrator", kAdminPassword);
  admin.EndCreateRole(admin.BeginCreateRole(u"r2"));
  watcher.ConfigManager()->BeginRead();
  watcher.ConfigManager()->EndRead();
  // One and not two: the first role, read before the log in, is not made up for later, and the log
  // in itself marks nothing.
  EXPECT_EQ(watcher.AllTables, 1);
  admin.LogEvent(lcInformation, 500, 0, u"news");
  ReadLog(watcher);
  ASSERT_FALSE(watcher.Tables.empty());
  // Reading the log may mark the table more than once, so the number of entries is left open and
  // just their names are checked.
  for (const auto& table : watcher.Tables) EXPECT_EQ(table, u"LogEvents");
  // The session's own change marks one table by name too, and it is the latest entry.
  watcher.SetBackupsStore(u"");
  EXPECT_EQ(watcher.Tables.back(), u"Backups");
}

TEST_F(LocalSession, ALoadedModuleIsHeldSharedUntilItIsUnloaded) {
  TZQBLocalSessionManager& session = AdminSession();
  TZQBModule* module = session.BeginCreateModule(u"m");
  module->SetPath(U16(ZQB_TEST_MODULE_TEXTFILTER));
  session.EndCreateModule(module);
  // Loading takes a shared lock on the module and keeps it until UnloadModule. While it is held,
  // the alter of the other session fails with 300.
  module->LoadModule(ZQBModuleTextFilter);
  EXPECT_TRUE(module->LockState().Contains(lsSharedLocked));
  // Another session cannot alter it meanwhile.
  TZQBLocalSessionManager& other = AdminSession(u"Other");
  EXPECT_EQ(ErrorCodeOf([&] { other.BeginAlterModule(u"m"); }), 300);
  module->UnloadModule();
  EXPECT_FALSE(module->LockState().Contains(lsSharedLocked));
  TZQBModule* altered = other.BeginAlterModule(u"m");
  // The alter is only begun to show that the lock is free, so it is cancelled instead of being
  // left pending.
  other.CancelAlterModule(altered);
}

TEST_F(LocalSession, TheModuleCallbackAnswersPathsProgressAndTexts) {
  TZQBLocalSessionManager& session = AdminSession();
  const std::u16string path = session.Settings().ConfigPath();
  // The size goes in and out by reference. With a null buffer the callback only reports the bytes
  // needed, two for each character and none for a terminator: a path of 20 characters gives 40.
  int32_t size = 0;
  session.ModuleCallback(nullptr, 1, 0, size);
  EXPECT_EQ(size, int32_t(path.size() * 2));
  // A buffer one byte too small gets nothing.
  std::vector<char> buffer(size_t(size), 'x');
  // A separate variable, since the callback may write to it and the full size is needed again
  // below.
  int32_t small = size - 1;
  session.ModuleCallback(nullptr, 1, uintptr_t(buffer.data()), small);
  EXPECT_EQ(buffer[0], 'x');
  int32_t enough = size;
  session.ModuleCallback(nullptr, 1, uintptr_t(buffer.data()), enough);
  EXPECT_EQ(enough, size);
  // The length is passed explicitly because the text in the buffer has no terminator.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), path.size()), path);

  int32_t temp = 0;
  session.ModuleCallback(nullptr, 2, 0, temp);
  EXPECT_EQ(temp, int32_t(session.Settings().TempTablesPath().size() * 2));

  // Starts at -1, so that both possible answers, 1 to go on and 0 to stop, prove that the callback
  // wrote it. With no abort handler set the answer is 1.
  int32_t answer = -1;
  session.ModuleCallback(nullptr, 3, 50, answer);
  EXPECT_EQ(answer, 1);
  session.SetOnAbortCheck([](bool& Continue) { Continue = false; });
  session.ModuleCallback(nullptr, 3, 60, answer);
  EXPECT_EQ(answer, 0);

  std::u16string status, logged;
  session.SetOnStatusMessage([&](const std::u16string& Text) { status = Text; });
  session.SetOnLogMessage([&](const std::u16string& Text) { logged = Text; });
  const std::u16string text = u"working";
  // Texts are passed by address and length in bytes, here 7 characters and so 14 bytes.
  int32_t bytes = int32_t(text.size() * 2);
  session.ModuleCallback(nullptr, 4, uintptr_t(text.data()), bytes);
  session.ModuleCallback(nullptr, 5, uintptr_t(text.data()), bytes);
  EXPECT_EQ(status, u"working");
  EXPECT_EQ(logged, u"working");
  // An arbitrary value that must come back unchanged, because the callback ignores a code it does
  // not know.
  int32_t ignored = 7;
  session.ModuleCallback(nullptr, 6, 0, ignored);
  EXPECT_EQ(ignored, 7);
}

}  // namespace
