// Database manager throughput against SQLite, side by side in one run on one
// disk.
//
//   Database/Transactions  10,000 transactions, each started on two tables
//                          (A and B, an integer key column each), one row
//                          inserted into each through their table managers,
//                          committed without a flush
//   Database/Open          a new manager of a database of 100 tables opened,
//                          its "Tables" Information table read (100 rows),
//                          closed again
//   Sqlite/Transactions    BEGIN, two prepared INSERTs, COMMIT (synchronous=OFF)
//   Sqlite/Open            sqlite3_open_v2 of a database of 100 tables, a read
//                          of every row of sqlite_schema, sqlite3_close
//
// Every run checks its work: the row counts after the transactions, 100 rows
// of tables read at each open.
//
// Files live in a folder of this process under TMPDIR, removed at exit.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/zqbbenchpeers.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "tests/engine/local/database/zqblocaldbtxworld.h"

namespace {

using namespace zqblocaldbtest;

constexpr int32_t kTransactions = 10000;
constexpr int32_t kTables = 100;

ZQB_BENCH_PEER("BM_Database_Transactions", "BM_Sqlite_Transactions");
ZQB_BENCH_PEER("BM_Database_Open", "BM_Sqlite_Open");

const std::filesystem::path& BenchFolder() { return zqbbench::BenchFolder("database"); }

struct TSqlite {
  explicit TSqlite(const std::string& Name) {
    FPath = (BenchFolder() / Name).string();
    std::filesystem::remove(FPath);
    sqlite3_open(FPath.c_str(), &FDb);
    Exec("PRAGMA synchronous=OFF");
  }
  ~TSqlite() { sqlite3_close(FDb); }
  void Exec(const char* Sql) { sqlite3_exec(FDb, Sql, nullptr, nullptr, nullptr); }
  sqlite3_stmt* Prepare(const char* Sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(FDb, Sql, -1, &statement, nullptr);
    return statement;
  }
  int64_t Count(const char* Table) {
    sqlite3_stmt* count = Prepare((std::string("SELECT count(*) FROM ") + Table).c_str());
    const int64_t n = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
    sqlite3_finalize(count);
    return n;
  }
  std::string FPath;
  sqlite3* FDb = nullptr;
};

void BM_Database_Transactions(benchmark::State& State) {
  TDatabaseWorld world;
  TDatabaseSession session(world);
  TZQBLocalDatabaseManager& db = *session.Manager;
  db.Open(ltShared);
  AddTables(db, {{u"A", 1}, {u"B", 2}});
  TZQBTableManager* a = OpenTable(db, u"A");
  TZQBTableManager* b = OpenTable(db, u"B");
  const TZQBStringsArray names{u"A", u"B"};
  int32_t id = 0;
  for (auto _ : State) {
    for (int32_t i = 0; i < kTransactions; ++i) {
      ++id;
      db.StartTransaction(names, -1);
      InsertRow(a, id);
      InsertRow(b, id);
      db.Commit(false, false);
    }
  }
  if (a->GetRowCount() != id || b->GetRowCount() != id)
    State.SkipWithError("a committed row is missing");
  a->Close(false, true, true);
  b->Close(false, true, true);
  db.Close(false);
  State.SetItemsProcessed(int64_t(id));
}

void BM_Sqlite_Transactions(benchmark::State& State) {
  TSqlite db("transactions.db");
  db.Exec("CREATE TABLE a(id INTEGER)");
  db.Exec("CREATE TABLE b(id INTEGER)");
  sqlite3_stmt* insertA = db.Prepare("INSERT INTO a VALUES (?1)");
  sqlite3_stmt* insertB = db.Prepare("INSERT INTO b VALUES (?1)");
  int32_t id = 0;
  for (auto _ : State) {
    for (int32_t i = 0; i < kTransactions; ++i) {
      ++id;
      db.Exec("BEGIN");
      sqlite3_bind_int(insertA, 1, id);
      sqlite3_step(insertA);
      sqlite3_reset(insertA);
      sqlite3_bind_int(insertB, 1, id);
      sqlite3_step(insertB);
      sqlite3_reset(insertB);
      db.Exec("COMMIT");
    }
  }
  sqlite3_finalize(insertA);
  sqlite3_finalize(insertB);
  if (db.Count("a") != id || db.Count("b") != id) State.SkipWithError("a committed row is missing");
  State.SetItemsProcessed(int64_t(id));
}

// The rows of an Information table with a non-null first column.
int32_t ReadInformationTable(TZQBLocalDatabaseManager& Db, const std::u16string& Name) {
  auto* manager = static_cast<TZQBTableManager*>(Db.OpenTableManager(u"Information", Name, false));
  TZQBRowsetManager* file = manager->GetRowsetManager();
  TZQBRowsetRowValues values(file, true);
  int32_t rows = 0;
  for (int32_t n = 1; n <= manager->GetPhysicalRowCount(); ++n) {
    TZQBRowsetRow* row = file->GetRow(n, false, 0, 1);
    if (row->Status() == 0) {
      values.SetRow(row);
      rows += values.Items(1)->Null() ? 0 : 1;
    }
    values.SetRow(nullptr);
    file->PutRow(row);
  }
  manager->Close(false, true, true);
  return rows;
}

void BM_Database_Open(benchmark::State& State) {
  TDatabaseWorld world;
  TDatabaseSession session(world);
  {
    session.Manager->Open(ltShared);
    std::vector<std::pair<std::u16string, int32_t>> tables;
    for (int32_t i = 1; i <= kTables; ++i)
      tables.emplace_back(u"T" + zqbpl::Utf8ToUtf16(std::to_string(i)), i);
    AddTables(*session.Manager, tables);
    session.Manager->Close(false);
  }
  int64_t opens = 0;
  bool complete = true;
  for (auto _ : State) {
    session.Remake();
    session.Manager->Open(ltShared);
    complete = complete && ReadInformationTable(*session.Manager, u"Tables") == kTables;
    session.Manager->Close(false);
    ++opens;
  }
  if (!complete) State.SkipWithError("the Tables table did not list every table");
  State.SetItemsProcessed(opens);
}

void BM_Sqlite_Open(benchmark::State& State) {
  std::string path;
  {
    TSqlite db("open.db");
    path = db.FPath;
    db.Exec("BEGIN");
    for (int32_t i = 1; i <= kTables; ++i)
      db.Exec(("CREATE TABLE t" + std::to_string(i) + "(id INTEGER PRIMARY KEY)").c_str());
    db.Exec("COMMIT");
  }
  int64_t opens = 0;
  bool complete = true;
  for (auto _ : State) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* read = nullptr;
    sqlite3_prepare_v2(db, "SELECT type, name, tbl_name, rootpage, sql FROM sqlite_schema", -1,
                       &read, nullptr);
    int32_t rows = 0;
    while (sqlite3_step(read) == SQLITE_ROW) ++rows;
    sqlite3_finalize(read);
    sqlite3_close(db);
    complete = complete && rows == kTables;
    ++opens;
  }
  if (!complete) State.SkipWithError("sqlite_schema did not list every table");
  State.SetItemsProcessed(opens);
}

}  // namespace

BENCHMARK(BM_Database_Transactions)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_Transactions)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Database_Open)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sqlite_Open)->Unit(benchmark::kMicrosecond);
