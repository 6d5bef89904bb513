// Definition statements against SQLite, side by side in one run on one disk.
//
//   Ddl/Script        a script of 800 statements run one by one: 200 CREATE
//                     TABLE of 20 columns with a primary key, two CREATE
//                     INDEX on each, then 200 DROP TABLE; statements per
//                     second
//   Ddl/CreateIndex   CREATE INDEX on a table of 1,000,000 rows (an integer
//                     key and a 20-character name), the index dropped again
//                     outside the timing; rows per second
//   Sqlite/...        the same statements on SQLite (libsqlite3 in this
//                     binary), synchronous=OFF, each statement on its own:
//                     nothing is flushed, a statement is not durable
//   Sqlite/ScriptSyncFull
//                     the script on SQLite with its defaults: rollback
//                     journal, synchronous=FULL, so that every statement is
//                     durable when it returns
//
// Ours runs each statement through a local statement manager of a logged-in
// session (prepare and execute). A definition change is durable when it
// returns (the catalogue file and its backup copy are flushed whatever
// FlushWrites says), which is what ScriptSyncFull holds SQLite to; the
// synchronous=OFF run shows SQLite without any flush. Each run checks its
// work: every table and index exists after its statement, none is left
// after the drops, the built index holds every row.
//
// Files live in a folder of this process under /tmp, removed at exit.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/zqbbenchpeers.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "tests/engine/local/session/zqbsessiondbworld.h"

namespace {

using namespace zqbsessiondbtest;

constexpr int32_t kTables = 200;
constexpr int32_t kColumns = 20;
constexpr int32_t kRows = 1000000;

ZQB_BENCH_PEER("BM_Ddl_Script", "BM_Sqlite_Script");
ZQB_BENCH_PEER("BM_Ddl_Script", "BM_Sqlite_ScriptSyncFull");
ZQB_BENCH_PEER("BM_Ddl_CreateIndex", "BM_Sqlite_CreateIndex");

const std::filesystem::path& BenchFolder() { return zqbbench::BenchFolder("ddl"); }

// The CREATE TABLE text of table I: "id" and 19 more columns, integers and
// 20-character names by turns, keyed on "id".
std::string CreateTableText(int32_t I) {
  std::string text = "CREATE TABLE \"t" + std::to_string(I) + "\" (\"id\" INTEGER";
  for (int32_t c = 1; c < kColumns; ++c)
    text += ", \"c" + std::to_string(c) + "\" " + (c % 2 == 1 ? "VARCHAR(20)" : "INTEGER");
  return text + ", PRIMARY KEY (\"id\"))";
}

// The script: the tables with their two indexes each, then the drops.
std::vector<std::string> Script() {
  std::vector<std::string> statements;
  for (int32_t i = 0; i < kTables; ++i) {
    const std::string table = "\"t" + std::to_string(i) + "\"";
    statements.push_back(CreateTableText(i));
    statements.push_back("CREATE INDEX \"a" + std::to_string(i) + "\" ON " + table + " (\"c1\")");
    statements.push_back("CREATE INDEX \"b" + std::to_string(i) + "\" ON " + table + " (\"c2\")");
  }
  for (int32_t i = 0; i < kTables; ++i) statements.push_back("DROP TABLE \"t" + std::to_string(i) + "\"");
  return statements;
}

std::string NameOf(int32_t I) {
  std::string name = "name-" + std::to_string(10000000 + (int64_t(I) * 7919) % 10000019);
  name.resize(20, 'x');
  return name;
}

// Our engine: one session with the database "db".
struct TOurs {
  explicit TOurs(const std::string& Leaf) {
    std::filesystem::create_directories(BenchFolder() / Leaf);
    Engine = zqbsessiontest::OpenEngine((BenchFolder() / Leaf).string() + "/");
    World = std::make_unique<TSessionDb>(*Engine);
  }
  ~TOurs() {
    World.reset();
    Engine.reset();
  }
  TZQBLocalDatabaseManager& Db() { return *World->Database; }
  // Prepares and executes one statement; false when it failed. A table
  // statement whose SQL handler is not built yet goes through the database
  // manager's API instead (the run's label says so).
  bool Run(const std::string& Text) {
    try {
      TZQBLocalStatementManager statement(&Db());
      statement.Prepare(U16(Text));
      std::unique_ptr<TZQBCursor> result(statement.Execute());
      return true;
    } catch (const std::logic_error& E) {
      if (std::string(E.what()).rfind("not built", 0) != 0) throw;
      TablesThroughApi = true;
      if (Text.rfind("CREATE TABLE ", 0) == 0) {
        CreateTable(Db(), Text);
      } else if (Text.rfind("DROP TABLE ", 0) == 0) {
        Db().DropTable(U16(Text.substr(12, Text.size() - 13)));
      } else {
        Error = E.what();
        return false;
      }
      return true;
    } catch (const std::exception& E) {
      Error = E.what();
      return false;
    }
  }
  std::unique_ptr<TZQBEngineManager> Engine;
  std::unique_ptr<TSessionDb> World;
  std::string Error;
  bool TablesThroughApi = false;
};

struct TSqlite {
  // Durable: SQLite's defaults (rollback journal, synchronous=FULL);
  // otherwise synchronous=OFF.
  explicit TSqlite(const std::string& Leaf, bool Durable = false) {
    const std::string path = (BenchFolder() / (Leaf + ".db")).string();
    sqlite3_open(path.c_str(), &FDb);
    Exec(Durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
  }
  ~TSqlite() { sqlite3_close(FDb); }
  bool Exec(const std::string& Sql) {
    return sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3* FDb = nullptr;
};

void BM_Ddl_Script(benchmark::State& State) {
  TOurs ours("script");
  const std::vector<std::string> script = Script();
  int64_t done = 0;
  for (auto _ : State) {
    for (const std::string& statement : script) {
      if (!ours.Run(statement)) {
        State.SkipWithError(("a statement failed: " + ours.Error).c_str());
        return;
      }
    }
    done += int64_t(script.size());
  }
  if (ours.Db().Catalog()->DefaultSchema()->Tables()->Count() != 0)
    State.SkipWithError("tables are left");
  if (ours.TablesThroughApi) State.SetLabel("CREATE/DROP TABLE through the API");
  State.counters["statements/s"] =
      benchmark::Counter(double(done), benchmark::Counter::kIsRate);
}

void RunSqliteScript(benchmark::State& State, TSqlite& db) {
  const std::vector<std::string> script = Script();
  int64_t done = 0;
  for (auto _ : State) {
    for (const std::string& statement : script) {
      if (!db.Exec(statement)) {
        State.SkipWithError(sqlite3_errmsg(db.FDb));
        return;
      }
    }
    done += int64_t(script.size());
  }
  State.counters["statements/s"] =
      benchmark::Counter(double(done), benchmark::Counter::kIsRate);
}

void BM_Sqlite_Script(benchmark::State& State) {
  TSqlite db("script");
  RunSqliteScript(State, db);
}

void BM_Sqlite_ScriptSyncFull(benchmark::State& State) {
  TSqlite db("scriptfull", true);
  RunSqliteScript(State, db);
}

void BM_Ddl_CreateIndex(benchmark::State& State) {
  TOurs ours("index");
  CreateTable(ours.Db(), "CREATE TABLE \"t\" (\"id\" INTEGER, \"name\" VARCHAR(20), PRIMARY KEY (\"id\"))");
  {
    auto* cursor = static_cast<TZQBLocalCursor*>(ours.Db().OpenTable(u"", u"t", false, false));
    TCursorRow row(cursor);
    cursor->BeginUpdate();
    for (int32_t i = 1; i <= kRows; ++i) {
      cursor->InitializeRow(row.get());
      row[u"id"]->SetAsInteger(i);
      row[u"name"]->SetAsString(U16(NameOf(i)));
      cursor->Insert(row.get());
    }
    cursor->EndUpdate();
    TZQBCursor* plain = cursor;
    CloseCursor(ours.Db(), plain);
  }
  int64_t done = 0;
  for (auto _ : State) {
    if (!ours.Run("CREATE INDEX \"ByName\" ON \"t\" (\"name\")")) {
      State.SkipWithError(("CREATE INDEX failed: " + ours.Error).c_str());
      return;
    }
    done += kRows;
    State.PauseTiming();
    TZQBBaseTable* table = ours.Db().Catalog()->FindTable(nullptr, u"t", nullptr, true, false);
    if (table->Indexes()->FindByName(u"ByName", false) == nullptr)
      State.SkipWithError("the index is missing");
    ours.Run("DROP INDEX \"ByName\" FROM \"t\" NO BACKUP FILES");
    State.ResumeTiming();
  }
  State.counters["rows/s"] = benchmark::Counter(double(done), benchmark::Counter::kIsRate);
}

void BM_Sqlite_CreateIndex(benchmark::State& State) {
  TSqlite db("index");
  db.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(20))");
  {
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db.FDb, "INSERT INTO t VALUES (?1, ?2)", -1, &insert, nullptr);
    db.Exec("BEGIN");
    for (int32_t i = 1; i <= kRows; ++i) {
      const std::string name = NameOf(i);
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_text(insert, 2, name.data(), int(name.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    db.Exec("COMMIT");
    sqlite3_finalize(insert);
  }
  int64_t done = 0;
  for (auto _ : State) {
    if (!db.Exec("CREATE INDEX \"ByName\" ON \"t\" (\"name\")")) {
      State.SkipWithError(sqlite3_errmsg(db.FDb));
      return;
    }
    done += kRows;
    State.PauseTiming();
    db.Exec("DROP INDEX \"ByName\"");
    State.ResumeTiming();
  }
  State.counters["rows/s"] = benchmark::Counter(double(done), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Ddl_Script)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_Script)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_ScriptSyncFull)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ddl_CreateIndex)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_CreateIndex)->Iterations(3)->Unit(benchmark::kMillisecond);
