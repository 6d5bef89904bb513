// The local session on a disk configuration of 1,000 users, 100 databases and
// 100 stores: Open, Login, Logout and Close of a session (the three
// configuration files opened, the configuration read, a user found and
// verified and locked, the login and logout events written), and a durable
// CREATE USER followed by DROP USER (two rewrites of the configuration file
// with its backup copy). The users' password hashes are made with one
// iteration, so the login figure holds everything but the hash; the hash at
// the engine's default iteration count is measured apart.
//
// Peers (SQLite, same binary, one file on the same disk): opening the
// database and reading one row of a 1,000-row users table; an autocommit
// INSERT followed by a DELETE (synchronous FULL, SQLite's durable default).
//
// The session's databases and stores are made by a small factory whose
// managers do nothing: the figures are those of the session and its
// configuration files alone.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/zqbbenchpeers.h"
#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbusers.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbenginemgr.h"
#include "engine/services/zqbstoremgr.h"
#include "platform/zqbpltext.h"

#if __has_include(<sqlite3.h>)
#include <sqlite3.h>
// Defined just when the SQLite header is found, so without it the peer half below drops out and
// the session benchmarks still build.
#define ZQB_BENCH_HAS_SQLITE 1
#endif

namespace {

// The count includes System and Administrator, so the build loop makes 998 named users, user0 to
// user997. The name user500 that the benchmarks look up must stay inside that range.
constexpr int32_t kUsers = 1000;
constexpr int32_t kDatabases = 100;
constexpr int32_t kStores = 100;
const std::u16string kPassword = u"bench password";

std::u16string Text(const std::string& S) { return zqbpl::Utf8ToUtf16(S); }

// A database without files: its catalogue is an empty one, attached to the
// entry while the session asks for it (a user's drop walks every catalogue).
class TIdleDatabase : public TZQBDatabaseManager {
 public:
  // The container is kept as a plain pointer and not freed here, while the empty catalogue built
  // from its configuration belongs to this object.
  explicit TIdleDatabase(TZQBDatabaseContainer* Container)
      : FContainer(Container), FCatalog(std::make_unique<TZQBCatalog>(Container->Config())) {}
  // Lends the container a raw pointer to the catalogue. Detach must follow before this object
  // goes, or the container would keep a pointer to a destroyed catalogue.
  void Attach() { FContainer->SetCatalog(FCatalog.get()); }
  void Detach() { FContainer->SetCatalog(nullptr); }
  TZQBCursor* OpenTable(const std::u16string&, const std::u16string&, bool, bool) override {
    return nullptr;
  }
  TZQBStatementManager* PrepareStatement(const std::u16string&) override { return nullptr; }
  TZQBProcedureManager* PrepareProcedure(const std::u16string&) override { return nullptr; }
  TZQBScriptManager* PrepareScript(const std::u16string&) override { return nullptr; }
  // The three Prepare methods hand out null, so there is nothing to delete here; the caller's
  // pointer is just cleared.
  void FreeStatementManager(TZQBStatementManager*& M) override { M = nullptr; }
  void FreeProcedureManager(TZQBProcedureManager*& M) override { M = nullptr; }
  void FreeScriptManager(TZQBScriptManager*& M) override { M = nullptr; }
  void StartTransaction(const TZQBStringsArray&, int32_t) override {}
  void Commit(bool, bool) override {}
  void Rollback() override {}

 private:
  TZQBDatabaseContainer* FContainer;
  std::unique_ptr<TZQBCatalog> FCatalog;
};

// A store that holds no files: reads and writes report zero and the other calls return at once, so
// no store work enters the timings.
class TIdleStore : public TZQBStoreManager {
 public:
  void RefreshFiles(const std::u16string&) override {}
  int64_t BeginReadFile(const std::u16string&) override { return 0; }
  int32_t ReadFile(TZQBMemoryStream&, int32_t) override { return 0; }
  void CancelReadFile() override {}
  void EndReadFile() override {}
  void BeginWriteFile(const std::u16string&) override {}
  int32_t WriteFile(TZQBMemoryStream&, int32_t) override { return 0; }
  void CancelWriteFile() override {}
  void EndWriteFile() override {}
  void CopyFile(const std::u16string&, const std::u16string&) override {}
  void RenameFile(const std::u16string&, const std::u16string&) override {}
  void DeleteFile(const std::u16string&) override {}
};

class TIdleFactory : public TZQBLocalManagerFactory {
 public:
  // Each database manager this factory makes is a TIdleDatabase, and the cast in Idle depends on
  // that.
  TZQBDatabaseManager* CreateDatabaseManager(TZQBDatabaseContainer* Container, TZQBFileManager&,
                                             TZQBLocalSessionManager&, bool) override {
    return new TIdleDatabase(Container);
  }
  std::u16string GetDatabasePath(TZQBDatabaseManager&) override { return {}; }
  bool DatabasePathExists(TZQBDatabaseManager&) override { return false; }
  void DropDatabase(TZQBDatabaseManager&, bool) override {}
  void ResetPreparedManagers(TZQBDatabaseManager&) override {}
  void ResetCursors(TZQBDatabaseManager&) override {}
  void InformationTablesChanged(TZQBDatabaseManager&) override {}
  // Reads and updates of a catalogue share one pattern: Begin attaches the idle database's
  // catalogue to its container, and End or Cancel takes it away again. An update that is cancelled
  // therefore ends in the same state as one that is finished.
  void BeginReadCatalog(TZQBDatabaseManager& M) override { Idle(M).Attach(); }
  void EndReadCatalog(TZQBDatabaseManager& M) override { Idle(M).Detach(); }
  void BeginUpdateCatalog(TZQBDatabaseManager& M) override { Idle(M).Attach(); }
  void EndUpdateCatalog(TZQBDatabaseManager& M) override { Idle(M).Detach(); }
  void CancelUpdateCatalog(TZQBDatabaseManager& M) override { Idle(M).Detach(); }
  // The cast is unchecked. A manager of another class passed in here would be undefined behaviour,
  // so a second kind of database manager would need its own way through these methods.
  static TIdleDatabase& Idle(TZQBDatabaseManager& M) { return static_cast<TIdleDatabase&>(M); }
  void ReinitializeCatalog(TZQBDatabaseManager&) override {}
  // This and the other whole-database operations below report success without doing anything,
  // since the benchmarks measure none of them.
  bool BackupDatabase(TZQBDatabaseManager&, const std::u16string&, const std::u16string&,
                      const TZQBStringsArray&, const std::u16string&, int32_t, bool, bool,
                      bool) override {
    return true;
  }
  bool RestoreDatabase(TZQBDatabaseManager&, const std::u16string&, const std::u16string&,
                       const TZQBStringsArray&, bool, bool, bool) override {
    return true;
  }
  bool CompareDatabase(TZQBDatabaseManager&, TZQBDatabaseManager&, char16_t) override {
    return true;
  }
  bool PublishDatabase(TZQBDatabaseManager&, const TZQBStringsArray&, int32_t) override {
    return true;
  }
  bool UnpublishDatabase(TZQBDatabaseManager&, const TZQBStringsArray&) override { return true; }
  bool SaveDatabaseUpdates(TZQBDatabaseManager&, const std::u16string&, const std::u16string&,
                           const TZQBStringsArray&, bool, const std::u16string&, int32_t,
                           bool) override {
    return true;
  }
  bool LoadDatabaseUpdates(TZQBDatabaseManager&, const std::u16string&, const std::u16string&,
                           const TZQBStringsArray&, int32_t) override {
    return true;
  }
  TZQBStoreManager* CreateStoreManager(TZQBStore*, TZQBFileManager&,
                                       TZQBLocalSessionManager&) override {
    return new TIdleStore;
  }
  void DropStore(TZQBStoreManager&, bool) override {}
};

// The configuration folder, built once per process.
struct TWorld {
  // Builds the configuration through the session's own calls. The order matters: the folder is
  // emptied and created, then the hash count and configuration path are set, then the engine is
  // opened, and after that a session can log in and create entries.
  TWorld() {
    // The process id keeps two runs at the same time out of each other's folder. A folder left by
    // an earlier process with the same id is removed first, so old configuration files are not
    // picked up.
    Folder = "/tmp/zqb_session_bench_" + std::to_string(getpid()) + "/";
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
    // Set before the first user is made, so that creating 998 users and logging in as one of them
    // does not pay for the full hash.
    SetUserPasswordHashIterations(1);
    Engine.Settings().SetConfigPath(Text(Folder));
    Engine.Open();
    auto admin = NewSession();
    admin->Open(u"bench:1", u"Build", u"");
    admin->Login(u"Administrator", kPassword);
    for (int32_t u = 0; u < kUsers - 2; ++u) {  // with System and Administrator
      // Each entry is made in two steps: Begin returns the object to fill in, and End takes it
      // back complete. The password or path has to be set between the two.
      TZQBUser* user = admin->BeginCreateUser(Text("user" + std::to_string(u)));
      user->SetPassword(kPassword);
      admin->EndCreateUser(user);
    }
    for (int32_t d = 0; d < kDatabases; ++d) {
      TZQBDatabaseContainer* database = admin->BeginCreateDatabase(Text("db" + std::to_string(d)));
      // The path only fills in the configuration entry; this code creates no such folder, and the
      // idle managers never open one.
      database->SetPath(Text(Folder + "db" + std::to_string(d)));
      admin->EndCreateDatabase(database);
    }
    for (int32_t s = 0; s < kStores; ++s) {
      TZQBStore* store = admin->BeginCreateStore(Text("store" + std::to_string(s)));
      store->SetPath(Text(Folder + "store" + std::to_string(s)));
      admin->EndCreateStore(store);
    }
    admin->Close();
  }
  ~TWorld() {
    // The engine is closed before its folder is deleted. The destructor's body runs before the
    // members are destroyed, so the factory still exists during the close.
    Engine.Close();
    std::filesystem::remove_all(Folder);
  }
  std::unique_ptr<TZQBLocalSessionManager> NewSession() {
    // The session is given the addresses of this world's engine and factory, so it must be
    // destroyed before the world is. The benchmarks hold theirs in a local pointer that ends with
    // the function.
    auto session = std::make_unique<TZQBLocalSessionManager>(&Engine, false, true);
    session->SetManagerFactory(&Factory);
    // The Administrator logins in this file pass the same kPassword, so the two places have to
    // change together.
    session->Settings().SetAdministratorPassword(kPassword);
    return session;
  }

  std::string Folder;
  TZQBEngineManager Engine;
  TIdleFactory Factory;
};

// Built by the first caller and kept until exit. Benchmarks call it ahead of their timed loop, so
// the cost of making the configuration stays out of the figures, even when the library calls a
// benchmark function several times.
TWorld& World() {
  static TWorld world;
  return world;
}

void BM_Session_OpenLoginLogoutClose(benchmark::State& State) {
  TWorld& world = World();
  // One session object serves all iterations; each pass opens and closes it again, so object
  // construction is not part of the figure.
  auto session = world.NewSession();
  for (auto _ : State) {
    session->Open(u"bench:1", u"S", u"");
    session->Login(u"user500", kPassword);
    session->Logout();
    session->Close();
  }
}
BENCHMARK(BM_Session_OpenLoginLogoutClose)->Unit(benchmark::kMillisecond);

// Times Open and Login alone. The session still has to be closed before the next Open, so Close
// runs with the timer stopped.
void BM_Session_OpenToLoggedIn(benchmark::State& State) {
  TWorld& world = World();
  auto session = world.NewSession();
  for (auto _ : State) {
    session->Open(u"bench:1", u"S", u"");
    session->Login(u"user500", kPassword);
    State.PauseTiming();
    session->Close();
    State.ResumeTiming();
  }
}
BENCHMARK(BM_Session_OpenToLoggedIn)->Unit(benchmark::kMillisecond);

// The hash a login verifies, at the engine's default iteration count.
void BM_Session_PasswordHash(benchmark::State& State) {
  // The higher count is in force just while the stored hash is made. It goes back to 1 before the
  // loop because the setting outlives this function, and the user creation benchmark would
  // otherwise include the full hash.
  SetUserPasswordHashIterations(ZQBPasswordHashIterations);
  const std::u16string stored = HashUserPassword(kPassword);
  SetUserPasswordHashIterations(1);
  for (auto _ : State) benchmark::DoNotOptimize(VerifyUserPassword(stored, kPassword));
}
BENCHMARK(BM_Session_PasswordHash)->Unit(benchmark::kMillisecond);

void BM_Session_CreateDropUser(benchmark::State& State) {
  TWorld& world = World();
  auto session = world.NewSession();
  session->Open(u"bench:1", u"S", u"");
  // Open and Login happen once, outside the loop, so an iteration holds just the creation and the
  // drop.
  session->Login(u"Administrator", kPassword);
  for (auto _ : State) {
    TZQBUser* user = session->BeginCreateUser(u"transient");
    user->SetPassword(kPassword);
    session->EndCreateUser(user);
    // Dropping the user frees the name for the next iteration and keeps the configuration the same
    // size throughout the run.
    session->DropUser(u"transient");
  }
  session->Close();
}
BENCHMARK(BM_Session_CreateDropUser)->Unit(benchmark::kMillisecond);

#ifdef ZQB_BENCH_HAS_SQLITE

std::string SqliteFile() {
  // The initializer runs once, at the first call, and later calls return the stored path. Going
  // through World() places the file in the world's folder, which is removed at exit with
  // everything in it.
  static const std::string file = [] {
    const std::string name = World().Folder + "peer.sqlite";
    sqlite3* db = nullptr;
    sqlite3_open(name.c_str(), &db);
    // The primary key on a text column gives SQLite an index, so the lookup by name is a search
    // and not a scan of the table.
    sqlite3_exec(db, "CREATE TABLE users (name TEXT PRIMARY KEY, password TEXT, description TEXT)",
                 nullptr, nullptr, nullptr);
    // One transaction around the inserts avoids a separate commit for each of the 1,000 rows.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int32_t u = 0; u < kUsers; ++u) {
      const std::string sql = "INSERT INTO users VALUES ('user" + std::to_string(u) +
                              "', 'hash', 'a user of the bench')";
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return name;
  }();
  return file;
}

void BM_Sqlite_OpenReadUser(benchmark::State& State) {
  const std::string file = SqliteFile();
  for (auto _ : State) {
    sqlite3* db = nullptr;
    // Opened without the create flag, so a missing file is an error and not a new empty database.
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT password FROM users WHERE name = 'user500'", -1, &stmt, nullptr);
    if (sqlite3_step(stmt) != SQLITE_ROW) State.SkipWithError("no row");
    // The statement is finalized first, because sqlite3_close refuses to close a connection that
    // still has one.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
}
BENCHMARK(BM_Sqlite_OpenReadUser)->Unit(benchmark::kMillisecond);

void BM_Sqlite_InsertDelete(benchmark::State& State) {
  const std::string file = SqliteFile();
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  // The synchronous setting belongs to the connection, so it is given after this open and before
  // the loop.
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  for (auto _ : State) {
    sqlite3_exec(db, "INSERT INTO users VALUES ('transient', 'hash', '')", nullptr, nullptr, nullptr);
    // Without this delete the next INSERT would break the primary key. Outside a BEGIN each
    // statement commits by itself, so an iteration makes two commits, against the two
    // configuration rewrites of the session's side.
    sqlite3_exec(db, "DELETE FROM users WHERE name = 'transient'", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
}
BENCHMARK(BM_Sqlite_InsertDelete)->Unit(benchmark::kMillisecond);

// The strings must match the function names given to BENCHMARK. The pairs stand inside the #ifdef
// because their second halves exist only there.
ZQB_BENCH_PEER("BM_Session_OpenLoginLogoutClose", "BM_Sqlite_OpenReadUser");
ZQB_BENCH_PEER("BM_Session_CreateDropUser", "BM_Sqlite_InsertDelete");

#endif

}  // namespace
