// The Configuration database's tables read by SQL, side by side with the
// API call each table wraps, on a configuration of 1,000 users, 100
// databases and 10,000 log events (on disk; the databases are entries only).
//
// The SQL form executes a prepared SELECT * of the table in the session's
// Configuration database and reads every cell of every row as text: the
// table's change check, its refill when the rule asks for one, and the
// cursor walk. The API form reads the same values from the objects the row
// builder reads (the configuration's collections, the log file, the
// logged-statement list, the session's listings) and makes the same texts.
// Both run as the administrator; catalogue details of the databases are off
// (they open every database's files, a cost both forms would share).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/zqbbenchpeers.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/catalog/zqbdatabases.h"
#include "engine/catalog/zqbjobs.h"
#include "engine/catalog/zqblockable.h"
#include "engine/catalog/zqbmodules.h"
#include "engine/catalog/zqbprivileges.h"
#include "engine/catalog/zqbstores.h"
#include "engine/catalog/zqbusers.h"
#include "engine/local/session/zqbconfigmgr.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/services/zqbenginemgr.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbloggedstmts.h"
#include "engine/services/zqblogmgr.h"
#include "engine/services/zqbstmtmgr.h"
#include "engine/values/zqbvalue.h"
#include "platform/zqbpltext.h"

namespace {

// Counts the rows of the Users table, not the users the constructor adds: two accounts exist
// already, so it creates user0 to user997.
constexpr int32_t kUsers = 1000;
// The database named "stored" is made on top of these, so the constructor creates 101 in all.
constexpr int32_t kDatabases = 100;
constexpr int32_t kLogEvents = 10000;
const std::u16string kPassword = u"bench password";

std::u16string Text(const std::string& S) { return zqbpl::Utf8ToUtf16(S); }

// The fixture the benchmarks below share: an open engine with one logged-in administrator session,
// the filled configuration and one ordinary database kept open. The constructor's order matters:
// settings go in before the engine or session they belong to is opened, the login comes before the
// objects are created, and the stored table is copied last, from the finished user list.
struct TWorld {
  TWorld() {
    // The trailing slash lets the later code build paths by plain appending, so "db7" becomes a
    // folder inside this one.
    Folder = zqbbench::BenchFolder("session_config").string() + "/";
    // Has to come before the first password is set. The constructor sets close to a thousand user
    // passwords, and one hash iteration keeps that short.
    SetUserPasswordHashIterations(1);
    Engine.Settings().SetConfigPath(Text(Folder));
    // 1 GiB, which leaves over 100,000 bytes for each of the 10,000 events, so the log written
    // below stays far under the limit.
    Engine.Settings().SetMaximumLogFileSize(1 << 30);
    Engine.Open();
    // The last argument is the one BM_SessionOpen_Tables varies: true gives the session its
    // Configuration tables, which RunSql needs.
    Session = std::make_unique<TZQBLocalSessionManager>(&Engine, false, true);
    Session->SetManagerFactory(nullptr);
    // Set before Open and Login; the login below and those in BM_SessionOpen_Tables use the same
    // constant.
    Session->Settings().SetAdministratorPassword(kPassword);
    Session->Settings().SetShowCatalogInfo(false);
    Session->Open(u"bench:1", u"Bench", u"");
    Session->Login(u"Administrator", kPassword);
    for (int32_t u = 0; u < kUsers - 2; ++u) {  // with System and Administrator
      TZQBUser* user = Session->BeginCreateUser(Text("user" + std::to_string(u)));
      user->SetPassword(kPassword);
      user->SetDescription(u"a user of the bench");
      Session->EndCreateUser(user);
    }
    for (int32_t d = 0; d < kDatabases; ++d) {
      TZQBDatabaseContainer* database =
          Session->BeginCreateDatabase(Text("db" + std::to_string(d)));
      database->SetPath(Text(Folder + "db" + std::to_string(d)));
      Session->EndCreateDatabase(database);
    }
    for (int32_t e = 0; e < kLogEvents; ++e)
      Session->LogEvent(lcInformation, 1, 0, Text("bench event " + std::to_string(e)));
    // A stored table with the Users table's columns and rows, for the cost
    // of reading the same rows from any table.
    TZQBDatabaseContainer* database = Session->BeginCreateDatabase(u"stored");
    database->SetPath(Text(Folder + "stored"));
    Session->EndCreateDatabase(database);
    // Stays open until the destructor, because Run and BM_StoredUsers_Sql prepare their statements
    // on it.
    Stored = static_cast<TZQBLocalDatabaseManager*>(Session->OpenDatabase(u"stored", ltShared));
    Run(u"CREATE TABLE \"Users\" (\"Name\" VARCHAR(40), \"Password\" VARCHAR(40), "
        u"\"PasswordLastChanged\" TIMESTAMP, \"Description\" CLOB, \"Attributes\" CLOB, "
        u"\"CreateSQL\" CLOB, \"DropSQL\" CLOB)");
    // Read from the live configuration after the creation loop, so the built-in accounts are
    // copied too. Password and Attributes are stored as NULL, and the time of the copy stands in
    // for the time of the last password change.
    TZQBUsers* users = Session->Config()->Users();
    std::u16string values;
    for (int32_t i = 0; i < users->Count(); ++i) {
      auto* user = static_cast<TZQBUser*>(users->Object(i));
      // The text is empty at the start of a batch, so a comma goes between rows but not before the
      // first one.
      if (!values.empty()) values += u", ";
      values += u"(" + Literal(user->Name()) + u", NULL, CURRENT_TIMESTAMP, " +
                Literal(user->Description()) + u", NULL, " +
                Literal(user->GetCreateSQL(true, false, false)) + u", " +
                Literal(user->GetDropSQL(true, false)) + u")";
      // Sends the rows in batches of 100. With 1,000 users this is true at i = 99, 199 and so on
      // up to 999, which makes ten INSERTs. The second test sends a shorter last batch when the
      // count is no multiple of 100: with 1,050 users the last 50 rows go out at i = 1049.
      if (i % 100 == 99 || i + 1 == users->Count()) {
        Run(u"INSERT INTO \"Users\" VALUES " + values);
        // Without this the next INSERT would repeat the rows already sent.
        values.clear();
      }
    }
  }
  // Makes an SQL string literal by doubling each single quote: it's becomes 'it''s', and an empty
  // text becomes ''. The copied CREATE and DROP statements need this, since they can contain
  // quoted strings of their own.
  static std::u16string Literal(const std::u16string& Value) {
    std::u16string out = u"'";
    for (char16_t c : Value) {
      out += c;
      if (c == u'\'') out += c;
    }
    return out + u"'";
  }
  // For statements whose result does not matter. The caller owns what Execute returns, so it is
  // deleted at once, before the statement goes back to the database that prepared it. Stored must
  // be set before the first call.
  void Run(const std::u16string& Sql) {
    TZQBStatementManager* statement = Stored->PrepareStatement(Sql);
    delete statement->Execute();
    Stored->FreeStatementManager(statement);
  }
  ~TWorld() {
    // Before the engine, which frees every session still registered.
    TZQBDatabaseManager* stored = Stored;
    Session->CloseDatabase(stored);
    // Members would be destroyed in reverse order without help, but Engine.Close() below runs in
    // the destructor's body, before any member goes, so the session has to be released by hand
    // here.
    Session.reset();
    Engine.Close();
  }
  std::string Folder;
  TZQBEngineManager Engine;
  std::unique_ptr<TZQBLocalSessionManager> Session;
  // Not owned through this pointer: the session opens the database and closes it again in the
  // destructor.
  TZQBLocalDatabaseManager* Stored = nullptr;
};

// Builds the world on the first call and keeps it until the program exits. The benchmarks call
// this before their timed loops, so the long setup is not measured, and registering the benchmarks
// does not trigger it.
TWorld& World() {
  static TWorld world;
  return world;
}

// Keeps the texts made from the last reading (so nothing is optimised away).
struct TSink {
  // A running sum with no meaning as a size: texts add their number of UTF-16 units, numbers add
  // their lowest bit.
  size_t Bytes = 0;
  void Add(const std::u16string& S) { Bytes += S.size(); }
  // The value has to be read to get its bit, yet the sum grows by 0 or 1 at most, also for
  // negative values (-1 & 1 is 1), so large numbers cannot overflow it.
  void Add(int64_t V) { Bytes += size_t(V & 1); }
};

// ---- SQL ----------------------------------------------------------------------------------

void ReadAll(TZQBCursor& Cursor, TSink& Sink) {
  // One row object serves the whole walk; GetCurrentRow refills it at each step, so a value
  // pointer from it should not be kept past Next.
  std::unique_ptr<TZQBCursorRow> row(Cursor.CreateRow(true));
  TZQBCursorColumns* columns = Cursor.CursorColumns();
  for (Cursor.First(); !Cursor.EoF(); Cursor.Next()) {
    Cursor.GetCurrentRow(row.get(), false);
    for (int32_t i = 0; i < columns->Count(); ++i) {
      // The loop counts the cursor's columns, while the row's values are indexed by the position
      // of the source column, so the lookup goes through the column instead of using i directly.
      TZQBValue* value =
          row->Values()->Items(columns->GetCursorColumn(i)->SourceColumn()->Position());
      if (!value->Null()) Sink.Add(value->AsString());
    }
  }
}

// Prepares once outside the timing and then measures execute, full read and release of the cursor
// in each iteration. Without a Database the statement runs in the session's Configuration
// database. The table name is put between double quotes as it is, so it must be spelled exactly
// like the table.
void RunSql(benchmark::State& State, const char* Table,
            TZQBLocalDatabaseManager* Database = nullptr) {
  TZQBLocalSessionManager& session = *World().Session;
  auto& db = Database != nullptr
                 ? *Database
                 : static_cast<TZQBLocalDatabaseManager&>(*session.ConfigDatabaseManager());
  TZQBStatementManager* statement = db.PrepareStatement(u"SELECT * FROM \"" + Text(Table) + u"\"");
  TSink sink;
  for (auto _ : State) {
    // Scoped to the iteration, so each cursor is gone before the next Execute and before the
    // statement is freed after the loop.
    std::unique_ptr<TZQBCursor> result(statement->Execute());
    ReadAll(*result, sink);
  }
  db.FreeStatementManager(statement);
  benchmark::DoNotOptimize(sink.Bytes);
}

// ---- API ----------------------------------------------------------------------------------

void Object(TZQBConfigObject* O, TSink& Sink, bool WithSQL = true) {
  Sink.Add(O->Name());
  Sink.Add(O->Description());
  // Data types and collations pass false and stop here; the other callers also pay for generating
  // the CREATE and DROP texts.
  if (!WithSQL) return;
  Sink.Add(O->GetCreateSQL(true, false, false));
  Sink.Add(O->GetDropSQL(true, false));
}

void Privileges(TZQBPrivilegedConfigObject* O, TSink& Sink) {
  TZQBPrivileges* privileges = O->Privileges();
  for (int32_t i = 0; i < privileges->Count(); ++i) {
    auto* p = static_cast<TZQBPrivilege*>(privileges->Object(i));
    // An entry without a grantee yields no row, and the name read below would go through a null
    // pointer.
    if (p->GetGrantedTo() == nullptr) continue;
    Sink.Add(O->Name());
    Sink.Add(p->GetName());
    Sink.Add(p->GetGrantedTo()->Name());
    Sink.Add(p->GrantedByName());
  }
}

using TApi = std::function<void(TZQBLocalSessionManager&, TSink&)>;

// Pairs each Configuration table with the API calls that read the same data. The position in the
// list is the benchmark argument (0 is DataTypes, 2 is Users) and the name serves as both SQL
// table name and label, so a new entry is registered in both forms without further changes, while
// inserting one in the middle renumbers those after it.
const std::vector<std::pair<const char*, TApi>>& ApiCalls() {
  // A local static, because registration already asks for the list during static initialisation;
  // it is built on that first call whatever the order of the other globals.
  static const std::vector<std::pair<const char*, TApi>> calls = {
      {"DataTypes",
       [](TZQBLocalSessionManager& S, TSink& K) {
         TZQBDataTypes* types = S.Config()->DataTypes();
         for (int32_t i = 0; i < types->Count(); ++i) {
           Object(types->Object(i), K, false);
           K.Add(types->GetDataType(i)->BinarySize());
         }
       }},
      {"Collations",
       [](TZQBLocalSessionManager& S, TSink& K) {
         TZQBCollations* collations = S.Config()->Collations();
         for (int32_t i = 0; i < collations->Count(); ++i) Object(collations->Object(i), K, false);
       }},
      {"Users",
       [](TZQBLocalSessionManager& S, TSink& K) {
         TZQBUsers* users = S.Config()->Users();
         for (int32_t i = 0; i < users->Count(); ++i) {
           auto* user = static_cast<TZQBUser*>(users->Object(i));
           Object(user, K);
           K.Add(user->PasswordChanged());
         }
       }},
      {"Roles",
       [](TZQBLocalSessionManager& S, TSink& K) {
         TZQBRoles* roles = S.Config()->Roles();
         for (int32_t i = 0; i < roles->Count(); ++i) Object(roles->Object(i), K);
       }},
      {"UserRoles",
       [](TZQBLocalSessionManager& S, TSink& K) {
         TZQBUsers* users = S.Config()->Users();
         for (int32_t i = 0; i < users->Count(); ++i) {
           auto* user = static_cast<TZQBUser*>(users->Object(i));
           // One row per grant, not per user: a user without roles adds nothing, one with three
           // roles adds three rows.
           for (int32_t r = 0; r < user->UserRoles()->Count(); ++r) {
             auto* grant = static_cast<TZQBUserRole*>(user->UserRoles()->Object(r));
             K.Add(grant->GetRole()->Name());
             K.Add(user->Name());
             K.Add(grant->GrantedByName());
             K.Add(grant->GetCreateSQL(true, false, false));
             K.Add(grant->GetDropSQL(true, false));
           }
         }
       }},
      {"Databases",
       [](TZQBLocalSessionManager& S, TSink& K) {
         TZQBDatabaseContainers* databases = S.Config()->Databases();
         for (int32_t i = 0; i < databases->Count(); ++i) {
           auto* d = static_cast<TZQBDatabaseContainer*>(databases->Object(i));
           if (d->SystemObject()) continue;
           Object(d, K);
           K.Add(d->Path());
           // The database holds its collation as an identifier; the session turns it into the
           // name.
           K.Add(S.GetCollationName(d->DefaultCollation()));
         }
       }},
      {"DatabasePrivileges",
       [](TZQBLocalSessionManager& S, TSink& K) {
         TZQBDatabaseContainers* databases = S.Config()->Databases();
         for (int32_t i = 0; i < databases->Count(); ++i) {
           auto* d = static_cast<TZQBDatabaseContainer*>(databases->Object(i));
           if (!d->SystemObject()) Privileges(d, K);
         }
       }},
      {"Stores",
       [](TZQBLocalSessionManager& S, TSink& K) {
         TZQBStores* stores = S.Config()->Stores();
         for (int32_t i = 0; i < stores->Count(); ++i) {
           auto* s = static_cast<TZQBStore*>(stores->Object(i));
           // Recognised by identity with the configuration's own temporary store, not by its name.
           if (s == S.Config()->TemporaryStore()) continue;
           Object(s, K);
           K.Add(s->Path());
         }
       }},
      {"StorePrivileges",
       [](TZQBLocalSessionManager& S, TSink& K) {
         TZQBStores* stores = S.Config()->Stores();
         for (int32_t i = 0; i < stores->Count(); ++i)
           Privileges(static_cast<TZQBStore*>(stores->Object(i)), K);
       }},
      {"Jobs",
       [](TZQBLocalSessionManager& S, TSink& K) {
         TZQBJobs* jobs = S.Config()->Jobs();
         for (int32_t i = 0; i < jobs->Count(); ++i) Object(jobs->Object(i), K);
       }},
      {"Modules",
       [](TZQBLocalSessionManager& S, TSink& K) {
         TZQBModules* modules = S.Config()->Modules();
         for (int32_t i = 0; i < modules->Count(); ++i)
           K.Add(modules->GetModule(i)->GetModuleRow(true).CreateSQL);
       }},
      {"WordGenerators",
       [](TZQBLocalSessionManager& S, TSink& K) {
         auto* generators = S.Config()->WordGenerators();
         for (int32_t i = 0; i < generators->Count(); ++i) Object(generators->Object(i), K);
       }},
      {"TextFilters",
       [](TZQBLocalSessionManager& S, TSink& K) {
         auto* filters = S.Config()->TextFilters();
         for (int32_t i = 0; i < filters->Count(); ++i) Object(filters->Object(i), K);
       }},
      {"Migrators",
       [](TZQBLocalSessionManager& S, TSink& K) {
         auto* migrators = S.Config()->Migrators();
         for (int32_t i = 0; i < migrators->Count(); ++i) Object(migrators->Object(i), K);
       }},
      // No migrator is chosen and no default store is set: the API form
      // asks for the setting only, as the row builder does first.
      {"MigratorParams", [](TZQBLocalSessionManager& S, TSink& K) { K.Add(S.Migrator()); }},
      {"MigratorTables", [](TZQBLocalSessionManager& S, TSink& K) { K.Add(S.Migrator()); }},
      {"MigratorViews", [](TZQBLocalSessionManager& S, TSink& K) { K.Add(S.Migrator()); }},
      {"MigratorFunctions", [](TZQBLocalSessionManager& S, TSink& K) { K.Add(S.Migrator()); }},
      {"MigratorProcedures", [](TZQBLocalSessionManager& S, TSink& K) { K.Add(S.Migrator()); }},
      {"Backups", [](TZQBLocalSessionManager& S, TSink& K) { K.Add(S.BackupsStore()); }},
      {"Updates", [](TZQBLocalSessionManager& S, TSink& K) { K.Add(S.UpdatesStore()); }},
      {"Files", [](TZQBLocalSessionManager& S, TSink& K) { K.Add(S.FilesStore()); }},
      // A local engine has no server sessions.
      {"ServerSessions", [](TZQBLocalSessionManager&, TSink&) {}},
      {"ServerSessionLocks", [](TZQBLocalSessionManager&, TSink&) {}},
      {"ServerSessionStatistics", [](TZQBLocalSessionManager&, TSink&) {}},
      {"LogEvents",
       [](TZQBLocalSessionManager& S, TSink& K) {
         TZQBLogManager& log = *S.LogManager();
         // One event object is reused: First and Next fill it and return false when there is
         // nothing more, so an empty log skips the loop body.
         TZQBLogEvent event(&log);
         log.BeginRead();
         for (bool more = log.First(event); more; more = log.Next(event)) {
           K.Add(event.CategoryName());
           K.Add(event.FunctionName());
           K.Add(event.Description);
           K.Add(event.UserName);
           K.Add(event.ProcessName);
           K.Add(event.SessionName);
           K.Add(event.DateTime);
         }
         log.EndRead();
       }},
      {"LoggedStatements",
       [](TZQBLocalSessionManager& S, TSink& K) {
         TZQBLoggedStatements& list = S.EngineManager()->LoggedStatements();
         list.BeginRead();
         // Count and the items are read within the same BeginRead and EndRead pair; an early exit
         // added to this loop would have to call EndRead as well.
         for (int32_t i = 0; i < list.Count(); ++i) K.Add(list.Statements(i).SQL());
         list.EndRead();
       }},
      {"SessionStatistics",
       [](TZQBLocalSessionManager& S, TSink& K) {
         // Takes the listing that NumStatistics and Statistics(i) then read, so it must come
         // first. FreeStatistics may follow only after the last read, and each iteration pays for
         // a fresh listing.
         S.GetStatistics();
         for (int32_t i = 0; i < S.NumStatistics(); ++i) K.Add(S.Statistics(i).FTableName);
         S.FreeStatistics();
       }},
      {"FileIOStatistics",
       [](TZQBLocalSessionManager& S, TSink& K) {
         TZQBIOStatisticsArray files;
         S.EngineManager()->GetAllBufferedFileIOStatistics(files);
         for (const TZQBIOStatistics& f : files) K.Add(f.FileName);
       }},
  };
  return calls;
}

void BM_ConfigTable_Sql(benchmark::State& State) {
  RunSql(State, ApiCalls()[size_t(State.range(0))].first);
  State.SetLabel(ApiCalls()[size_t(State.range(0))].first);
}

void BM_ConfigTable_Api(benchmark::State& State) {
  TZQBLocalSessionManager& session = *World().Session;
  // Refers into the static list, so the name and the callable stay valid for the whole run without
  // a copy.
  const auto& [name, call] = ApiCalls()[size_t(State.range(0))];
  TSink sink;
  for (auto _ : State) call(session, sink);
  benchmark::DoNotOptimize(sink.Bytes);
  State.SetLabel(name);
}

// Adds one argument per entry of ApiCalls. Both BM_ConfigTable benchmarks use it, which keeps a
// given number on the same table in the SQL and the API form.
void Tables(benchmark::internal::Benchmark* B) {
  for (size_t i = 0; i < ApiCalls().size(); ++i) B->Arg(int64_t(i));
}

// Open, login and close of a local session with and without its
// Configuration tables (made as the configuration opens).
void BM_SessionOpen_Tables(benchmark::State& State) {
  TWorld& world = World();
  for (auto _ : State) {
    // A second session on the world's engine, beside the one that stays logged in. It is
    // constructed and destroyed inside the loop, so both are part of the measured time.
    TZQBLocalSessionManager session(&world.Engine, false, State.range(0) != 0);
    session.SetManagerFactory(nullptr);
    session.Open(u"bench:2", u"Open", u"");
    session.Login(u"Administrator", kPassword);
    session.Close();
  }
}
BENCHMARK(BM_SessionOpen_Tables)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The Users rows of the Configuration table read from a stored table of a
// database, for comparison.
void BM_StoredUsers_Sql(benchmark::State& State) {
  // Runs the same SELECT text and the same reading loop as the Configuration form, so the two
  // differ in the table behind the cursor.
  RunSql(State, "Users", World().Stored);
  State.SetLabel("Users");
}
BENCHMARK(BM_StoredUsers_Sql)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_ConfigTable_Sql)->Apply(Tables)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConfigTable_Api)->Apply(Tables)->Unit(benchmark::kMicrosecond);
ZQB_BENCH_PEER("BM_ConfigTable_Sql", "BM_ConfigTable_Api");

}  // namespace
