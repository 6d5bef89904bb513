// SQL statements against SQLite, side by side in one run on one disk, with
// the same schema, rows and prepared statements:
//
//   p  id INTEGER primary key, name VARCHAR(20), v INTEGER
//
//   Point/Insert       1,000,000 executions of a prepared INSERT of one row
//                      (parameters id, name, v), in one transaction
//   Point/Select       100,000 executions of a prepared SELECT by key, the
//                      keys drawn in a random order from the 1,000,000, the
//                      row read
//   Point/CountIndexed 1,000 executions of SELECT COUNT(*) with an indexed
//                      WHERE (id BETWEEN ? AND ?, 1,000 rows each)
//   Point/CountScan    10 executions of SELECT COUNT(*) with an unindexed
//                      WHERE (v < ?, half of the rows)
//   Point/Update       one UPDATE of 10 % of the rows by a range of keys
//                      (id BETWEEN ? AND ?, 100,000 rows), a statement of its own
//   Point/UpdateRow    2,000 executions of a prepared UPDATE of one row by
//                      key in a random order, in one transaction
//   Point/Delete       one DELETE of 10 % of the rows by a range of keys
//                      (another 100,000 rows), a statement of its own
//   Point/DeleteRow    2,000 executions of a prepared DELETE of one row by
//                      key in a random order (keys outside the deleted
//                      range), in one transaction
//   SqlitePoint/...    the same on SQLite (libsqlite3 in this binary),
//                      synchronous=OFF
//
// Our statements go through the database manager's statement managers
// (prepared once, executed with new parameter values). FlushWrites is off for
// our engine (the session's default), as synchronous is for SQLite. Each run
// counts statements (rows for the range changes) per second and checks its
// work: every look-up finds its row, every count is right, every change
// affects the rows it names. The runs depend on each other (the inserts make
// the rows the others use, the deletes come last): run them together.
//
// Files live in a folder of this process under /tmp, removed at exit.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/zqbbenchpeers.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "engine/values/zqbparams.h"
#include "tests/engine/local/session/zqbsessiondbworld.h"

namespace {

using namespace zqbsessiondbtest;

constexpr int32_t kRows = 1000000;
constexpr int32_t kLookups = 100000;
constexpr int32_t kCounts = 1000;
constexpr int32_t kCountRows = 1000;
constexpr int32_t kScans = 10;
// One-row changes, and the rows of a range change (10 % of the rows).
constexpr int32_t kChanges = 2000;
constexpr int32_t kRangeRows = kRows / 10;
// The keys of the range UPDATE and of the range DELETE.
constexpr int32_t kUpdateFirst = kRows / 2 + 1;
constexpr int32_t kDeleteFirst = 1;

ZQB_BENCH_PEER("BM_Point_Insert", "BM_SqlitePoint_Insert");
ZQB_BENCH_PEER("BM_Point_Select", "BM_SqlitePoint_Select");
ZQB_BENCH_PEER("BM_Point_CountIndexed", "BM_SqlitePoint_CountIndexed");
ZQB_BENCH_PEER("BM_Point_CountScan", "BM_SqlitePoint_CountScan");
ZQB_BENCH_PEER("BM_Point_Update", "BM_SqlitePoint_Update");
ZQB_BENCH_PEER("BM_Point_UpdateRow", "BM_SqlitePoint_UpdateRow");
ZQB_BENCH_PEER("BM_Point_Delete", "BM_SqlitePoint_Delete");
ZQB_BENCH_PEER("BM_Point_DeleteRow", "BM_SqlitePoint_DeleteRow");

const std::filesystem::path& BenchFolder() { return zqbbench::BenchFolder("point"); }

std::string NameOf(int32_t I) { return "name-" + std::to_string(I); }
int32_t ValueOf(int32_t I) { return int32_t((int64_t(I) * 7919) % kRows); }

// Keys 1..kRows in a random order.
const std::vector<int32_t>& RandomKeys() {
  static const std::vector<int32_t> keys = [] {
    std::vector<int32_t> out(kRows);
    std::iota(out.begin(), out.end(), 1);
    std::mt19937 random(42);
    std::shuffle(out.begin(), out.end(), random);
    return out;
  }();
  return keys;
}

// The keys of the one-row deletes: kChanges distinct keys in a random order,
// none of them in the range DELETE's.
const std::vector<int32_t>& DeleteKeys() {
  static const std::vector<int32_t> keys = [] {
    std::vector<int32_t> out;
    for (int32_t key : RandomKeys()) {
      if (key >= kDeleteFirst && key < kDeleteFirst + kRangeRows) continue;
      out.push_back(key);
      if (int32_t(out.size()) == kChanges) break;
    }
    return out;
  }();
  return keys;
}

// Our engine: one session with the database "db" and the table "p".
struct TOurs {
  TOurs() {
    std::filesystem::create_directories(BenchFolder() / "ours");
    Engine = zqbsessiontest::OpenEngine((BenchFolder() / "ours").string() + "/");
    World = std::make_unique<TSessionDb>(*Engine);
    CreateTable(*World->Database,
                "CREATE TABLE \"p\" (id INTEGER, name VARCHAR(20), v INTEGER, PRIMARY KEY (id))");
  }
  ~TOurs() {
    World.reset();
    Engine.reset();
  }
  TZQBLocalDatabaseManager& Db() { return *World->Database; }
  std::unique_ptr<TZQBLocalStatementManager> Prepare(const std::u16string& Text) {
    auto statement = std::make_unique<TZQBLocalStatementManager>(&Db());
    statement->Prepare(Text);
    return statement;
  }
  std::unique_ptr<TZQBEngineManager> Engine;
  std::unique_ptr<TSessionDb> World;
};

TOurs& Ours() {
  static TOurs ours;
  return ours;
}

void SetInteger(TZQBLocalStatementManager& Statement, int32_t Index, int32_t Value) {
  Statement.ParamValues()->Params(Index)->SetAsInteger(Value);
}

// Executes Statement; the affected rows, the result cursor freed.
int32_t Run(TZQBLocalStatementManager& Statement) {
  std::unique_ptr<TZQBCursor> result(Statement.Execute());
  return Statement.AffectedRowCount();
}

// The value of a result cursor's visible column Index in Row.
TZQBValue* ColumnValue(TZQBCursor& Cursor, TZQBCursorRow& Row, int32_t Index) {
  TZQBCursorColumns* columns = Cursor.CursorColumns();
  return Row.Values()->Items(columns->GetCursorColumn(Index)->SourceColumn()->Position());
}

// Executes a query; the first column of its first row (-1 without a row).
int64_t FirstValue(TZQBLocalStatementManager& Statement) {
  std::unique_ptr<TZQBCursor> result(Statement.Execute());
  if (!result) return -1;
  std::unique_ptr<TZQBCursorRow> row(result->CreateRow(true));
  result->First();
  if (result->IsEOF()) return -1;
  result->GetCurrentRow(row.get(), false);
  return ColumnValue(*result, *row, 0)->AsLargeInt();
}

struct TSqlite {
  TSqlite() {
    const std::string path = (BenchFolder() / "point.db").string();
    sqlite3_open(path.c_str(), &FDb);
    Exec("PRAGMA synchronous=OFF");
    Exec("CREATE TABLE p(id INTEGER PRIMARY KEY, name VARCHAR(20), v INTEGER)");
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

// Runs Body, skipping the run with the message of an engine failure.
template <typename TBody>
void Guarded(benchmark::State& State, TBody Body) {
  try {
    Body();
  } catch (const std::exception& E) {
    State.SkipWithError(E.what());
  }
}

// ---- INSERT ------------------------------------------------------------------------------

void BM_Point_Insert(benchmark::State& State) {
  Guarded(State, [&] {
    TOurs& ours = Ours();
    auto insert = ours.Prepare(u"INSERT INTO \"p\" (\"id\", \"name\", \"v\") VALUES (?, ?, ?)");
    bool complete = true;
    for (auto _ : State) {
      ours.Db().StartTransaction({}, 1000);
      for (int32_t i = 1; i <= kRows; ++i) {
        SetInteger(*insert, 0, i);
        insert->ParamValues()->Params(1)->SetAsString(U16(NameOf(i)));
        SetInteger(*insert, 2, ValueOf(i));
        complete = Run(*insert) == 1 && complete;
      }
      ours.Db().Commit(false, false);
    }
    if (!complete) State.SkipWithError("an insert failed");
    State.SetItemsProcessed(int64_t(kRows));
  });
}

void BM_SqlitePoint_Insert(benchmark::State& State) {
  TSqlite& db = Sqlite();
  sqlite3_stmt* insert = db.Prepare("INSERT INTO p (id, name, v) VALUES (?1, ?2, ?3)");
  bool complete = true;
  for (auto _ : State) {
    db.Exec("BEGIN");
    for (int32_t i = 1; i <= kRows; ++i) {
      const std::string name = NameOf(i);
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_text(insert, 2, name.data(), int(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, ValueOf(i));
      complete = sqlite3_step(insert) == SQLITE_DONE && complete;
      sqlite3_reset(insert);
    }
    db.Exec("COMMIT");
  }
  sqlite3_finalize(insert);
  if (!complete) State.SkipWithError("an insert failed");
  State.SetItemsProcessed(int64_t(kRows));
}

// ---- Point SELECT ---------------------------------------------------------------------------

void BM_Point_Select(benchmark::State& State) {
  Guarded(State, [&] {
    TOurs& ours = Ours();
    auto select = ours.Prepare(u"SELECT \"id\", \"name\", \"v\" FROM \"p\" WHERE \"id\" = ?");
    int64_t found = 0;
    for (auto _ : State) {
      for (int32_t k = 0; k < kLookups; ++k) {
        const int32_t id = RandomKeys()[size_t(k % kRows)];
        SetInteger(*select, 0, id);
        std::unique_ptr<TZQBCursor> result(select->Execute());
        std::unique_ptr<TZQBCursorRow> row(result->CreateRow(true));
        result->First();
        if (result->IsEOF()) continue;
        result->GetCurrentRow(row.get(), false);
        found += ColumnValue(*result, *row, 0)->AsInteger() == id &&
                 ColumnValue(*result, *row, 2)->AsInteger() == ValueOf(id);
      }
    }
    if (found != kLookups) State.SkipWithError("a key was not found");
    State.SetItemsProcessed(int64_t(kLookups));
  });
}

void BM_SqlitePoint_Select(benchmark::State& State) {
  TSqlite& db = Sqlite();
  sqlite3_stmt* select = db.Prepare("SELECT id, name, v FROM p WHERE id = ?1");
  int64_t found = 0;
  for (auto _ : State) {
    for (int32_t k = 0; k < kLookups; ++k) {
      const int32_t id = RandomKeys()[size_t(k % kRows)];
      sqlite3_bind_int(select, 1, id);
      if (sqlite3_step(select) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
        found += sqlite3_column_int(select, 0) == id && sqlite3_column_int(select, 2) == ValueOf(id);
      }
      sqlite3_reset(select);
    }
  }
  sqlite3_finalize(select);
  if (found != kLookups) State.SkipWithError("a key was not found");
  State.SetItemsProcessed(int64_t(kLookups));
}

// ---- SELECT COUNT(*) ----------------------------------------------------------------------------

int32_t CountStart(int32_t R) { return (R * 997) % (kRows - kCountRows) + 1; }

void BM_Point_CountIndexed(benchmark::State& State) {
  Guarded(State, [&] {
    TOurs& ours = Ours();
    auto count =
        ours.Prepare(u"SELECT COUNT(*) FROM \"p\" WHERE \"id\" BETWEEN ? AND ?");
    bool right = true;
    for (auto _ : State) {
      for (int32_t r = 0; r < kCounts; ++r) {
        SetInteger(*count, 0, CountStart(r));
        SetInteger(*count, 1, CountStart(r) + kCountRows - 1);
        right = FirstValue(*count) == kCountRows && right;
      }
    }
    if (!right) State.SkipWithError("a count is wrong");
    State.SetItemsProcessed(int64_t(kCounts));
  });
}

void BM_SqlitePoint_CountIndexed(benchmark::State& State) {
  TSqlite& db = Sqlite();
  sqlite3_stmt* count = db.Prepare("SELECT COUNT(*) FROM p WHERE id BETWEEN ?1 AND ?2");
  bool right = true;
  for (auto _ : State) {
    for (int32_t r = 0; r < kCounts; ++r) {
      sqlite3_bind_int(count, 1, CountStart(r));
      sqlite3_bind_int(count, 2, CountStart(r) + kCountRows - 1);
      right = sqlite3_step(count) == SQLITE_ROW && sqlite3_column_int(count, 0) == kCountRows &&
              right;
      sqlite3_reset(count);
    }
  }
  sqlite3_finalize(count);
  if (!right) State.SkipWithError("a count is wrong");
  State.SetItemsProcessed(int64_t(kCounts));
}

void BM_Point_CountScan(benchmark::State& State) {
  Guarded(State, [&] {
    TOurs& ours = Ours();
    auto count = ours.Prepare(u"SELECT COUNT(*) FROM \"p\" WHERE \"v\" < ?");
    bool right = true;
    for (auto _ : State) {
      for (int32_t r = 0; r < kScans; ++r) {
        SetInteger(*count, 0, kRows / 2);
        right = FirstValue(*count) == kRows / 2 && right;
      }
    }
    if (!right) State.SkipWithError("a count is wrong");
    State.SetItemsProcessed(int64_t(kScans));
  });
}

void BM_SqlitePoint_CountScan(benchmark::State& State) {
  TSqlite& db = Sqlite();
  sqlite3_stmt* count = db.Prepare("SELECT COUNT(*) FROM p WHERE v < ?1");
  bool right = true;
  for (auto _ : State) {
    for (int32_t r = 0; r < kScans; ++r) {
      sqlite3_bind_int(count, 1, kRows / 2);
      right = sqlite3_step(count) == SQLITE_ROW && sqlite3_column_int(count, 0) == kRows / 2 &&
              right;
      sqlite3_reset(count);
    }
  }
  sqlite3_finalize(count);
  if (!right) State.SkipWithError("a count is wrong");
  State.SetItemsProcessed(int64_t(kScans));
}

// ---- UPDATE and DELETE -------------------------------------------------------------------------

// Of a range: one statement over kRangeRows rows.

void BM_Point_Update(benchmark::State& State) {
  Guarded(State, [&] {
    TOurs& ours = Ours();
    auto update =
        ours.Prepare(u"UPDATE \"p\" SET \"v\" = \"v\" + ? WHERE \"id\" BETWEEN ? AND ?");
    bool complete = true;
    for (auto _ : State) {
      SetInteger(*update, 0, kRows);
      SetInteger(*update, 1, kUpdateFirst);
      SetInteger(*update, 2, kUpdateFirst + kRangeRows - 1);
      complete = Run(*update) == kRangeRows && complete;
    }
    if (!complete) State.SkipWithError("the update missed rows");
    State.SetItemsProcessed(int64_t(kRangeRows));
  });
}

void BM_SqlitePoint_Update(benchmark::State& State) {
  TSqlite& db = Sqlite();
  sqlite3_stmt* update = db.Prepare("UPDATE p SET v = v + ?1 WHERE id BETWEEN ?2 AND ?3");
  bool complete = true;
  for (auto _ : State) {
    sqlite3_bind_int(update, 1, kRows);
    sqlite3_bind_int(update, 2, kUpdateFirst);
    sqlite3_bind_int(update, 3, kUpdateFirst + kRangeRows - 1);
    complete =
        sqlite3_step(update) == SQLITE_DONE && sqlite3_changes(db.FDb) == kRangeRows && complete;
    sqlite3_reset(update);
  }
  sqlite3_finalize(update);
  if (!complete) State.SkipWithError("the update missed rows");
  State.SetItemsProcessed(int64_t(kRangeRows));
}

// Of one row: kChanges statements.


void BM_Point_UpdateRow(benchmark::State& State) {
  Guarded(State, [&] {
    TOurs& ours = Ours();
    auto update = ours.Prepare(u"UPDATE \"p\" SET \"v\" = \"v\" + ? WHERE \"id\" = ?");
    bool complete = true;
    for (auto _ : State) {
      ours.Db().StartTransaction({}, 1000);
      for (int32_t k = 0; k < kChanges; ++k) {
        SetInteger(*update, 0, kRows);
        SetInteger(*update, 1, RandomKeys()[size_t(k)]);
        complete = Run(*update) == 1 && complete;
      }
      ours.Db().Commit(false, false);
    }
    if (!complete) State.SkipWithError("an update missed its row");
    State.SetItemsProcessed(int64_t(kChanges));
  });
}

void BM_SqlitePoint_UpdateRow(benchmark::State& State) {
  TSqlite& db = Sqlite();
  sqlite3_stmt* update = db.Prepare("UPDATE p SET v = v + ?1 WHERE id = ?2");
  bool complete = true;
  for (auto _ : State) {
    db.Exec("BEGIN");
    for (int32_t k = 0; k < kChanges; ++k) {
      sqlite3_bind_int(update, 1, kRows);
      sqlite3_bind_int(update, 2, RandomKeys()[size_t(k)]);
      complete = sqlite3_step(update) == SQLITE_DONE && sqlite3_changes(db.FDb) == 1 && complete;
      sqlite3_reset(update);
    }
    db.Exec("COMMIT");
  }
  sqlite3_finalize(update);
  if (!complete) State.SkipWithError("an update missed its row");
  State.SetItemsProcessed(int64_t(kChanges));
}

void BM_Point_Delete(benchmark::State& State) {
  Guarded(State, [&] {
    TOurs& ours = Ours();
    auto remove = ours.Prepare(u"DELETE FROM \"p\" WHERE \"id\" BETWEEN ? AND ?");
    bool complete = true;
    for (auto _ : State) {
      SetInteger(*remove, 0, kDeleteFirst);
      SetInteger(*remove, 1, kDeleteFirst + kRangeRows - 1);
      complete = Run(*remove) == kRangeRows && complete;
    }
    if (!complete) State.SkipWithError("the delete missed rows");
    State.SetItemsProcessed(int64_t(kRangeRows));
  });
}

void BM_SqlitePoint_Delete(benchmark::State& State) {
  TSqlite& db = Sqlite();
  sqlite3_stmt* remove = db.Prepare("DELETE FROM p WHERE id BETWEEN ?1 AND ?2");
  bool complete = true;
  for (auto _ : State) {
    sqlite3_bind_int(remove, 1, kDeleteFirst);
    sqlite3_bind_int(remove, 2, kDeleteFirst + kRangeRows - 1);
    complete =
        sqlite3_step(remove) == SQLITE_DONE && sqlite3_changes(db.FDb) == kRangeRows && complete;
    sqlite3_reset(remove);
  }
  sqlite3_finalize(remove);
  if (!complete) State.SkipWithError("the delete missed rows");
  State.SetItemsProcessed(int64_t(kRangeRows));
}

void BM_Point_DeleteRow(benchmark::State& State) {
  Guarded(State, [&] {
    TOurs& ours = Ours();
    auto remove = ours.Prepare(u"DELETE FROM \"p\" WHERE \"id\" = ?");
    bool complete = true;
    for (auto _ : State) {
      ours.Db().StartTransaction({}, 1000);
      for (int32_t k = 0; k < kChanges; ++k) {
        SetInteger(*remove, 0, DeleteKeys()[size_t(k)]);
        complete = Run(*remove) == 1 && complete;
      }
      ours.Db().Commit(false, false);
    }
    if (!complete) State.SkipWithError("a delete missed its row");
    State.SetItemsProcessed(int64_t(kChanges));
  });
}

void BM_SqlitePoint_DeleteRow(benchmark::State& State) {
  TSqlite& db = Sqlite();
  sqlite3_stmt* remove = db.Prepare("DELETE FROM p WHERE id = ?1");
  bool complete = true;
  for (auto _ : State) {
    db.Exec("BEGIN");
    for (int32_t k = 0; k < kChanges; ++k) {
      sqlite3_bind_int(remove, 1, DeleteKeys()[size_t(k)]);
      complete = sqlite3_step(remove) == SQLITE_DONE && sqlite3_changes(db.FDb) == 1 && complete;
      sqlite3_reset(remove);
    }
    db.Exec("COMMIT");
  }
  sqlite3_finalize(remove);
  if (!complete) State.SkipWithError("a delete missed its row");
  State.SetItemsProcessed(int64_t(kChanges));
}

BENCHMARK(BM_Point_Insert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlitePoint_Insert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Point_Select)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlitePoint_Select)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Point_CountIndexed)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlitePoint_CountIndexed)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Point_CountScan)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlitePoint_CountScan)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Point_Update)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlitePoint_Update)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Point_UpdateRow)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlitePoint_UpdateRow)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Point_Delete)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlitePoint_Delete)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Point_DeleteRow)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlitePoint_DeleteRow)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
