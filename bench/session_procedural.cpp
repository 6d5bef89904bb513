// The procedural language against SQLite, side by side in one run:
//
//   Procedural/Loop       a script looping 1,000,000 times over integer
//                         arithmetic and an IF
//   SqliteProcedural/Loop the same arithmetic as a recursive CTE of
//                         1,000,000 steps (libsqlite3 in this binary)
//   Procedural/CursorSum  a script reading a table of 1,000,000 rows through
//                         a cursor (FETCH NEXT ... INTO) into a sum
//   SqliteProcedural/CursorSum  SELECT SUM over the same rows
//
// Items per second are loop iterations or rows. Each run checks its answer
// against the other side's. The table is built once, by prepared INSERTs in
// one transaction (ours) and in one transaction (SQLite, synchronous=OFF).
// Files live in a folder of this process under /tmp, removed at exit.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/zqbbenchpeers.h"
#include "engine/local/execution/zqbscriptmgrs.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "engine/values/zqbparams.h"
#include "tests/engine/local/session/zqbsessiondbworld.h"

namespace {

using namespace zqbsessiondbtest;

constexpr int64_t kLoops = 1000000;
constexpr int32_t kRows = 1000000;

ZQB_BENCH_PEER("BM_Procedural_Loop", "BM_SqliteProcedural_Loop");
ZQB_BENCH_PEER("BM_Procedural_CursorSum", "BM_SqliteProcedural_CursorSum");

const std::filesystem::path& BenchFolder() { return zqbbench::BenchFolder("procedural"); }

// The value of row I of the table (and of SQLite's).
int32_t ValueOf(int32_t I) { return I % 1000; }

// The loop's answer: s counts up above the half, down below it.
int64_t LoopAnswer() { return (kLoops - kLoops / 2) - kLoops / 2; }

int64_t SumAnswer() {
  int64_t sum = 0;
  for (int32_t i = 1; i <= kRows; ++i) sum += ValueOf(i);
  return sum;
}

struct TOurs {
  TOurs() {
    std::filesystem::create_directories(BenchFolder() / "ours");
    Engine = zqbsessiontest::OpenEngine((BenchFolder() / "ours").string() + "/");
    World = std::make_unique<TSessionDb>(*Engine);
    World->Session->SetFlushWrites(false);
  }
  // The table of the cursor run, made at its first use.
  void MakeTable() {
    if (FTableMade) return;
    FTableMade = true;
    CreateTable(*World->Database, "CREATE TABLE \"n\" (\"id\" INTEGER, \"v\" INTEGER)");
    TZQBLocalDatabaseManager& db = *World->Database;
    db.StartTransaction({}, -1);
    auto insert = std::make_unique<TZQBLocalStatementManager>(&db);
    insert->Prepare(u"INSERT INTO \"n\" VALUES (?, ?)");
    for (int32_t i = 1; i <= kRows; ++i) {
      insert->ParamValues()->Params(0)->SetAsInteger(i);
      insert->ParamValues()->Params(1)->SetAsInteger(ValueOf(i));
      std::unique_ptr<TZQBCursor> none(insert->Execute());
    }
    insert.reset();
    db.Commit(true, false);
  }
  ~TOurs() {
    World.reset();
    Engine.reset();
  }
  std::unique_ptr<TZQBLocalScriptManager> Script(const std::u16string& Text) {
    auto script = std::make_unique<TZQBLocalScriptManager>(World->Database);
    script->Prepare(Text);
    return script;
  }
  std::unique_ptr<TZQBEngineManager> Engine;
  std::unique_ptr<TSessionDb> World;
  bool FTableMade = false;
};

TOurs& Ours() {
  static TOurs ours;
  return ours;
}

void BM_Procedural_Loop(benchmark::State& State) {
  auto script = Ours().Script(
      u"SCRIPT (OUT s BIGINT) BEGIN DECLARE i INTEGER DEFAULT 0; SET s = 0; "
      u"WHILE i < 1000000 DO SET i = i + 1; "
      u"IF i > 500000 THEN SET s = s + 1; ELSE SET s = s - 1; END IF; END WHILE; END");
  for (auto _ : State) {
    script->Execute();
    if (script->ParamValues()->Params(0)->AsLargeInt() != LoopAnswer()) {
      State.SkipWithError("wrong answer");
      return;
    }
  }
  State.SetItemsProcessed(State.iterations() * kLoops);
}
BENCHMARK(BM_Procedural_Loop)->Unit(benchmark::kMillisecond);

void BM_Procedural_CursorSum(benchmark::State& State) {
  Ours().MakeTable();
  auto script = Ours().Script(
      u"SCRIPT (OUT total BIGINT) BEGIN DECLARE x INTEGER; DECLARE c CURSOR FOR s; "
      u"PREPARE s FROM 'SELECT \"v\" FROM \"n\"'; OPEN c; SET total = 0; "
      u"FETCH FIRST FROM c INTO x; "
      u"WHILE NOT EOF(c) DO SET total = total + x; FETCH NEXT FROM c INTO x; END WHILE; "
      u"CLOSE c; END");
  for (auto _ : State) {
    script->Execute();
    if (script->ParamValues()->Params(0)->AsLargeInt() != SumAnswer()) {
      State.SkipWithError("wrong answer");
      return;
    }
  }
  State.SetItemsProcessed(State.iterations() * kRows);
}
BENCHMARK(BM_Procedural_CursorSum)->Unit(benchmark::kMillisecond);

struct TSqlite {
  TSqlite() {
    const std::string path = (BenchFolder() / "procedural.db").string();
    sqlite3_open(path.c_str(), &FDb);
    sqlite3_exec(FDb, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(FDb, "CREATE TABLE n (id INTEGER, v INTEGER)", nullptr, nullptr, nullptr);
    sqlite3_exec(FDb, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(FDb, "INSERT INTO n VALUES (?, ?)", -1, &insert, nullptr);
    for (int32_t i = 1; i <= kRows; ++i) {
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_int(insert, 2, ValueOf(i));
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(FDb, "COMMIT", nullptr, nullptr, nullptr);
  }
  ~TSqlite() { sqlite3_close(FDb); }
  // The first column of the one row Text answers.
  int64_t Scalar(sqlite3_stmt* Statement) {
    int64_t value = -1;
    if (sqlite3_step(Statement) == SQLITE_ROW) value = sqlite3_column_int64(Statement, 0);
    sqlite3_reset(Statement);
    return value;
  }
  sqlite3* FDb = nullptr;
};

TSqlite& Sqlite() {
  static TSqlite sqlite;
  return sqlite;
}

void RunSqlite(benchmark::State& State, const char* Text, int64_t Answer, int64_t Items) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(Sqlite().FDb, Text, -1, &statement, nullptr) != SQLITE_OK) {
    State.SkipWithError("prepare failed");
    return;
  }
  for (auto _ : State) {
    if (Sqlite().Scalar(statement) != Answer) {
      State.SkipWithError("wrong answer");
      break;
    }
  }
  sqlite3_finalize(statement);
  State.SetItemsProcessed(State.iterations() * Items);
}

void BM_SqliteProcedural_Loop(benchmark::State& State) {
  RunSqlite(State,
            "WITH RECURSIVE r(i, s) AS (SELECT 0, 0 UNION ALL SELECT i + 1, "
            "CASE WHEN i + 1 > 500000 THEN s + 1 ELSE s - 1 END FROM r WHERE i < 1000000) "
            "SELECT s FROM r WHERE i = 1000000",
            LoopAnswer(), kLoops);
}
BENCHMARK(BM_SqliteProcedural_Loop)->Unit(benchmark::kMillisecond);

void BM_SqliteProcedural_CursorSum(benchmark::State& State) {
  RunSqlite(State, "SELECT SUM(v) FROM n", SumAnswer(), kRows);
}
BENCHMARK(BM_SqliteProcedural_CursorSum)->Unit(benchmark::kMillisecond);

}  // namespace
