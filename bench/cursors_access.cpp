// Local cursors against SQLite: one table of 1,000,000 rows (an integer key
// and an indexed 20-character name) in each engine, side by side in one run on
// one disk.
//
//   Cursor/Insert   the rows inserted through a cursor in one batch update
//                   (BeginUpdate ... EndUpdate)
//   Cursor/Range    1,000 SetRange scans of 1,000 rows each over the key
//                   index, every row read
//   Cursor/Find     100,000 Find calls by key in a random order, the row read
//   Cursor/Locate   100,000 Locate calls by name in a random order (the name
//                   index answers), the row read
//   Sqlite/...      the same on SQLite (libsqlite3 in this binary): INSERT in
//                   one transaction, a prepared BETWEEN query per range, a
//                   prepared point SELECT by key and by name; synchronous=OFF
//
// FlushWrites is off for our engine, as synchronous is for SQLite. Each run
// counts rows per second and checks its work: the row counts, every range
// reads 1,000 rows, every look-up finds its row with its name.
//
// Files live in a folder of this process under /tmp, removed at exit.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/zqbbenchpeers.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "tests/engine/local/session/zqbsessiondbworld.h"

namespace {

using namespace zqbsessiondbtest;

constexpr int32_t kRows = 1000000;
constexpr int32_t kRanges = 1000;
constexpr int32_t kRangeRows = 1000;
constexpr int32_t kLookups = 100000;

ZQB_BENCH_PEER("BM_Cursor_Insert", "BM_Sqlite_Insert");
ZQB_BENCH_PEER("BM_Cursor_Range", "BM_Sqlite_Range");
ZQB_BENCH_PEER("BM_Cursor_Find", "BM_Sqlite_Find");
ZQB_BENCH_PEER("BM_Cursor_Locate", "BM_Sqlite_Locate");

const std::filesystem::path& BenchFolder() { return zqbbench::BenchFolder("cursors"); }

// Row i (1-based): its name, unique and of 20 characters, in an order that
// differs from key order.
std::string NameOf(int32_t I) {
  std::string digits = std::to_string(10000000 + (int64_t(I) * 7919) % 10000019);
  std::string name = "name-" + digits + "-" + std::to_string(I);
  name.resize(20, 'x');
  return name;
}

const std::vector<int32_t>& RandomKeys() {
  static const std::vector<int32_t> keys = [] {
    std::mt19937 random(42);
    std::uniform_int_distribution<int32_t> pick(1, kRows);
    std::vector<int32_t> out(kLookups);
    for (int32_t& key : out) key = pick(random);
    return out;
  }();
  return keys;
}

// Our engine: one session with the database "db" and the table "t".
struct TOurs {
  TOurs() {
    std::filesystem::create_directories(BenchFolder() / "ours");
    Engine = zqbsessiontest::OpenEngine((BenchFolder() / "ours").string() + "/");
    World = std::make_unique<TSessionDb>(*Engine);
    CreateTable(*World->Database,
                "CREATE TABLE \"t\" (id INTEGER, name VARCHAR(20), PRIMARY KEY (id), "
                "CONSTRAINT ByName UNIQUE (name))");
  }
  ~TOurs() {
    World.reset();
    Engine.reset();
  }
  TZQBLocalDatabaseManager& Db() { return *World->Database; }
  std::unique_ptr<TZQBEngineManager> Engine;
  std::unique_ptr<TSessionDb> World;
};

TOurs& Ours() {
  static TOurs ours;
  return ours;
}

struct TSqlite {
  TSqlite() {
    const std::string path = (BenchFolder() / "sqlite.db").string();
    sqlite3_open(path.c_str(), &FDb);
    Exec("PRAGMA synchronous=OFF");
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(20))");
    Exec("CREATE UNIQUE INDEX t_name ON t(name)");
  }
  ~TSqlite() { sqlite3_close(FDb); }
  void Exec(const char* Sql) { sqlite3_exec(FDb, Sql, nullptr, nullptr, nullptr); }
  sqlite3_stmt* Prepare(const char* Sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(FDb, Sql, -1, &statement, nullptr);
    return statement;
  }
  sqlite3* FDb = nullptr;
};

TSqlite& Sqlite() {
  static TSqlite sqlite;
  return sqlite;
}

void BM_Cursor_Insert(benchmark::State& State) {
  TOurs& ours = Ours();
  int64_t done = 0;
  for (auto _ : State) {
    auto* cursor = static_cast<TZQBLocalCursor*>(ours.Db().OpenTable(u"", u"t", false, false));
    TCursorRow row(cursor);
    cursor->BeginUpdate();
    for (int32_t i = 1; i <= kRows; ++i) {
      cursor->InitializeRow(row.get());
      row[u"id"]->SetAsInteger(i);
      row[u"name"]->SetAsString(U16(NameOf(i)));
      if (!cursor->Insert(row.get())) State.SkipWithError("an insert failed");
    }
    cursor->EndUpdate();
    done += kRows;
    if (cursor->GetTotalRowCount() != kRows) State.SkipWithError("rows are missing");
    TZQBCursor* plain = cursor;
    CloseCursor(ours.Db(), plain);
  }
  State.SetItemsProcessed(done);
}

void BM_Sqlite_Insert(benchmark::State& State) {
  TSqlite& db = Sqlite();
  sqlite3_stmt* insert = db.Prepare("INSERT INTO t VALUES (?1, ?2)");
  int64_t done = 0;
  for (auto _ : State) {
    db.Exec("BEGIN");
    for (int32_t i = 1; i <= kRows; ++i) {
      const std::string name = NameOf(i);
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_text(insert, 2, name.data(), int(name.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) State.SkipWithError("an insert failed");
      sqlite3_reset(insert);
    }
    db.Exec("COMMIT");
    done += kRows;
  }
  sqlite3_finalize(insert);
  State.SetItemsProcessed(done);
}

void BM_Cursor_Range(benchmark::State& State) {
  TOurs& ours = Ours();
  TZQBCursor* cursor = ours.Db().OpenTable(u"", u"t", true, false);
  TCursorRow row(cursor);
  TZQBContainedCursorKeyValues start(cursor), end(cursor);
  start.SetCount(1);
  end.SetCount(1);
  int64_t done = 0;
  bool complete = true;
  for (auto _ : State) {
    for (int32_t r = 0; r < kRanges; ++r) {
      const int32_t first = (r * 997) % (kRows - kRangeRows) + 1;
      start.Items(0)->SetAsInteger(first);
      end.Items(0)->SetAsInteger(first + kRangeRows - 1);
      cursor->SetRange(&start, &end);
      int32_t rows = 0;
      for (cursor->First(); !cursor->EoF(); cursor->Next()) {
        cursor->GetCurrentRow(row.get(), false);
        ++rows;
      }
      complete = complete && rows == kRangeRows;
      done += rows;
    }
  }
  cursor->CancelRange();
  CloseCursor(ours.Db(), cursor);
  if (!complete) State.SkipWithError("a range missed rows");
  State.SetItemsProcessed(done);
}

void BM_Sqlite_Range(benchmark::State& State) {
  TSqlite& db = Sqlite();
  sqlite3_stmt* range = db.Prepare("SELECT id, name FROM t WHERE id BETWEEN ?1 AND ?2");
  int64_t done = 0;
  bool complete = true;
  for (auto _ : State) {
    for (int32_t r = 0; r < kRanges; ++r) {
      const int32_t first = (r * 997) % (kRows - kRangeRows) + 1;
      sqlite3_bind_int(range, 1, first);
      sqlite3_bind_int(range, 2, first + kRangeRows - 1);
      int32_t rows = 0;
      while (sqlite3_step(range) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_text(range, 1));
        ++rows;
      }
      sqlite3_reset(range);
      complete = complete && rows == kRangeRows;
      done += rows;
    }
  }
  sqlite3_finalize(range);
  if (!complete) State.SkipWithError("a range missed rows");
  State.SetItemsProcessed(done);
}

void BM_Cursor_Find(benchmark::State& State) {
  TOurs& ours = Ours();
  TZQBCursor* cursor = ours.Db().OpenTable(u"", u"t", true, false);
  TCursorRow row(cursor);
  TZQBContainedCursorKeyValues key(cursor);
  key.SetCount(1);
  int64_t found = 0, done = 0;
  for (auto _ : State) {
    for (int32_t id : RandomKeys()) {
      key.Items(0)->SetAsInteger(id);
      if (cursor->Find(&key, false, false)) {
        cursor->GetCurrentRow(row.get(), false);
        found += row[u"id"]->AsInteger() == id;
      }
    }
    done += kLookups;
  }
  CloseCursor(ours.Db(), cursor);
  if (found != done) State.SkipWithError("a key was not found");
  State.SetItemsProcessed(done);
}

void BM_Sqlite_Find(benchmark::State& State) {
  TSqlite& db = Sqlite();
  sqlite3_stmt* find = db.Prepare("SELECT id, name FROM t WHERE id = ?1");
  int64_t found = 0, done = 0;
  for (auto _ : State) {
    for (int32_t id : RandomKeys()) {
      sqlite3_bind_int(find, 1, id);
      if (sqlite3_step(find) == SQLITE_ROW) found += sqlite3_column_int(find, 0) == id;
      sqlite3_reset(find);
    }
    done += kLookups;
  }
  sqlite3_finalize(find);
  if (found != done) State.SkipWithError("a key was not found");
  State.SetItemsProcessed(done);
}

void BM_Cursor_Locate(benchmark::State& State) {
  TOurs& ours = Ours();
  TZQBCursor* cursor = ours.Db().OpenTable(u"", u"t", true, false);
  TCursorRow row(cursor);
  auto columns = cursor->GetColumnsForNames(u"name");
  TZQBContainedCursorColumnValues values(cursor->CharacterSet(), columns.get());
  std::vector<std::u16string> names;
  for (int32_t id : RandomKeys()) names.push_back(U16(NameOf(id)));
  int64_t found = 0, done = 0;
  for (auto _ : State) {
    for (size_t i = 0; i < names.size(); ++i) {
      values.Items(0)->SetAsString(names[i]);
      if (cursor->Locate(columns.get(), &values, 0, false)) {
        cursor->GetCurrentRow(row.get(), false);
        found += row[u"id"]->AsInteger() == RandomKeys()[i];
      }
    }
    done += kLookups;
  }
  CloseCursor(ours.Db(), cursor);
  if (found != done) State.SkipWithError("a name was not found");
  State.SetItemsProcessed(done);
}

void BM_Sqlite_Locate(benchmark::State& State) {
  TSqlite& db = Sqlite();
  sqlite3_stmt* find = db.Prepare("SELECT id, name FROM t WHERE name = ?1");
  std::vector<std::string> names;
  for (int32_t id : RandomKeys()) names.push_back(NameOf(id));
  int64_t found = 0, done = 0;
  for (auto _ : State) {
    for (size_t i = 0; i < names.size(); ++i) {
      sqlite3_bind_text(find, 1, names[i].data(), int(names[i].size()), SQLITE_STATIC);
      if (sqlite3_step(find) == SQLITE_ROW)
        found += sqlite3_column_int(find, 0) == RandomKeys()[i];
      sqlite3_reset(find);
    }
    done += kLookups;
  }
  sqlite3_finalize(find);
  if (found != done) State.SkipWithError("a name was not found");
  State.SetItemsProcessed(done);
}

}  // namespace

BENCHMARK(BM_Cursor_Insert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_Insert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cursor_Range)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_Range)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cursor_Find)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_Find)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cursor_Locate)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_Locate)->Iterations(1)->Unit(benchmark::kMillisecond);
