// Query execution against SQLite, side by side in one run on one disk, with
// the same schema and rows:
//
//   t  id INTEGER primary key, g INTEGER (id mod 1,000), v INTEGER
//      (a scrambled id), 1,000,000 rows
//   s  id INTEGER primary key, name VARCHAR(20), 1,000 rows
//
//   Query/OrderBy    SELECT "id", "v" FROM "t" ORDER BY "v": every row of the
//                    result read through its cursor
//   Query/GroupBy    SELECT "g", SUM("v") FROM "t" GROUP BY "g": 1,000 groups,
//                    the sums added up and checked against the total of v
//   Query/Join       SELECT "t"."id", "s"."name" FROM "t" INNER JOIN "s" ON
//                    "s"."id" = "t"."g": 1,000,000 rows
//   Sqlite/...       the same statements prepared once, every row stepped
//
// Every run checks its row count (GroupBy also the total of its sums, so a
// SUM that adds nothing cannot pass for a fast one). A run whose road is not built yet (it
// raises "not built") is skipped with that message. Files live in the
// execution world's scratch folder (removed with it); SQLite's in a folder of
// this process under TMPDIR, removed at exit.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/zqbbenchpeers.h"
#include "engine/foundation/zqbconv.h"
#include "engine/local/execution/zqbquerymgr.h"
#include "tests/engine/local/execution/zqbexecworld.h"

namespace {

constexpr int32_t kRows = 1000000;
constexpr int32_t kGroups = 1000;

ZQB_BENCH_PEER("BM_Query_OrderBy", "BM_Sqlite_OrderBy");
ZQB_BENCH_PEER("BM_Query_GroupBy", "BM_Sqlite_GroupBy");
ZQB_BENCH_PEER("BM_Query_Join", "BM_Sqlite_Join");

int32_t Scrambled(int32_t I) { return int32_t((int64_t(I) * 7919) % kRows); }
// v is a permutation of 0 .. kRows - 1 (7919 is prime to kRows): its total.
constexpr int64_t kTotal = int64_t(kRows) * (kRows - 1) / 2;

const std::filesystem::path& BenchFolder() { return zqbbench::BenchFolder("query"); }

// The execution world with t and s filled through one batch each.
class TQueryWorld : public zqbexectest::TExecWorld {
 public:
  TQueryWorld() {
    CreateTable(u"t", {{u"id", ZQB_DT_INTEGER, 0}, {u"g", ZQB_DT_INTEGER, 0},
                       {u"v", ZQB_DT_INTEGER, 0}});
    CreateTable(u"s", {{u"id", ZQB_DT_INTEGER, 0}, {u"name", ZQB_DT_CHAR, 20}});
    Fill(u"t", kRows, [](TZQBRowValues& Values, int32_t I) {
      Values.Items(1)->SetAsInteger(I);
      Values.Items(2)->SetAsInteger(I % kGroups);
      Values.Items(3)->SetAsInteger(Scrambled(I));
    });
    Fill(u"s", kGroups, [](TZQBRowValues& Values, int32_t I) {
      Values.Items(1)->SetAsInteger(I);
      Values.Items(2)->SetAsString(u"n" + IntToString(I));
    });
  }
  void TestBody() override {}

  // Prepares Text once and executes it, reading every row; the row count.
  // With Total, the values of the last select column are added up into it.
  int64_t Run(const std::u16string& Text, int64_t* Total = nullptr) {
    zqbexectest::TCompiledStatement statement(Db(), Text);
    TZQBQueryManager manager(&Session.LocalEvaluator, statement.Tokens());
    manager.SetWantLiveResult(false);
    manager.Prepare();
    std::unique_ptr<TZQBCursor> cursor;
    bool foundChanges = false;
    manager.Execute(true, u"Query", false, false, cursor, foundChanges, false);
    std::unique_ptr<TZQBCursorRow> row(cursor->CreateRow(true));
    int64_t rows = 0;
    TZQBCursorColumns* columns = cursor->CursorColumns();
    const int32_t last = columns->GetCursorColumn(columns->Count() - 1)->SourceColumn()->Position();
    if (Total != nullptr) *Total = 0;
    for (cursor->First(); !cursor->IsEOF(); cursor->Next()) {
      cursor->GetCurrentRow(row.get(), false);
      if (Total != nullptr) *Total += row->Values()->Items(last)->AsLargeInt();
      ++rows;
    }
    return rows;
  }

 private:
  template <typename TFill>
  void Fill(const std::u16string& Table, int32_t Count, TFill FillRow) {
    TZQBTableManager* manager = zqblocaldbtest::OpenTable(Db(), Table);
    std::unique_ptr<TZQBRowsetRow> row = manager->GetRowsetManager()->CreateNewRow();
    TZQBRowsetRowValues values(manager->GetRowsetManager(), true);
    values.SetRow(row.get());
    manager->BeginBatchUpdate();
    for (int32_t i = 0; i < Count; ++i) {
      values.Clear();
      FillRow(values, i);
      int32_t number = 0, version = 0, counter = 0;
      manager->InsertTableRow(&values, number, version, counter, false);
      if ((i + 1) % 65536 == 0) manager->FlushBatchUpdate();
    }
    manager->EndBatchUpdate();
    values.SetRow(nullptr);
    manager->Close(false, true, true);
  }
};

TQueryWorld& World() {
  static TQueryWorld world;
  return world;
}

// ExpectedTotal (-1: not checked) is the total of the last column's values.
void RunOurs(benchmark::State& State, const std::u16string& Text, int64_t Expected,
             int64_t ExpectedTotal = -1) {
  int64_t rows = 0;
  int64_t total = 0;
  try {
    for (auto _ : State) rows = World().Run(Text, ExpectedTotal >= 0 ? &total : nullptr);
  } catch (const std::logic_error& E) {
    State.SkipWithError(E.what());
    return;
  }
  if (rows != Expected) State.SkipWithError("wrong row count");
  if (ExpectedTotal >= 0 && total != ExpectedTotal) State.SkipWithError("wrong total");
  State.SetItemsProcessed(State.iterations() * int64_t(kRows));
}

void BM_Query_OrderBy(benchmark::State& State) {
  RunOurs(State, u"SELECT \"id\", \"v\" FROM \"t\" ORDER BY \"v\"", kRows);
}
void BM_Query_GroupBy(benchmark::State& State) {
  RunOurs(State, u"SELECT \"g\", SUM(\"v\") FROM \"t\" GROUP BY \"g\"", kGroups, kTotal);
}
void BM_Query_Join(benchmark::State& State) {
  RunOurs(State,
          u"SELECT \"t\".\"id\", \"s\".\"name\" FROM \"t\" INNER JOIN \"s\" ON \"s\".\"id\" = "
          u"\"t\".\"g\"",
          kRows);
}

sqlite3* Sqlite() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    const std::string path = (BenchFolder() / "query.db").string();
    sqlite3_open(path.c_str(), &d);
    sqlite3_exec(d, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(d, "CREATE TABLE t(id INTEGER PRIMARY KEY, g INTEGER, v INTEGER)", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(d, "CREATE TABLE s(id INTEGER PRIMARY KEY, name VARCHAR(20))", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO t VALUES (?1, ?2, ?3)", -1, &insert, nullptr);
    for (int32_t i = 0; i < kRows; ++i) {
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_int(insert, 2, i % kGroups);
      sqlite3_bind_int(insert, 3, Scrambled(i));
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_prepare_v2(d, "INSERT INTO s VALUES (?1, ?2)", -1, &insert, nullptr);
    for (int32_t i = 0; i < kGroups; ++i) {
      const std::string name = "n" + std::to_string(i);
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

void RunSqlite(benchmark::State& State, const char* Sql, int64_t Expected,
               int64_t ExpectedTotal = -1) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(Sqlite(), Sql, -1, &statement, nullptr);
  int64_t rows = 0;
  int64_t total = 0;
  for (auto _ : State) {
    rows = 0;
    total = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int64(statement, 0));
      if (ExpectedTotal >= 0)
        total += sqlite3_column_int64(statement, 1);
      else
        benchmark::DoNotOptimize(sqlite3_column_text(statement, 1));
      ++rows;
    }
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  if (rows != Expected) State.SkipWithError("wrong row count");
  if (ExpectedTotal >= 0 && total != ExpectedTotal) State.SkipWithError("wrong total");
  State.SetItemsProcessed(State.iterations() * int64_t(kRows));
}

void BM_Sqlite_OrderBy(benchmark::State& State) {
  RunSqlite(State, "SELECT id, v FROM t ORDER BY v", kRows);
}
void BM_Sqlite_GroupBy(benchmark::State& State) {
  RunSqlite(State, "SELECT g, SUM(v) FROM t GROUP BY g", kGroups, kTotal);
}
void BM_Sqlite_Join(benchmark::State& State) {
  RunSqlite(State, "SELECT t.id, s.name FROM t INNER JOIN s ON s.id = t.g", kRows);
}

BENCHMARK(BM_Query_OrderBy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Sqlite_OrderBy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Query_GroupBy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Sqlite_GroupBy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Query_Join)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Sqlite_Join)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
