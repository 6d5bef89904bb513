// Filtered row counts of a local cursor against SQLite's SELECT COUNT(*)
// with the same WHERE: one table of 1,000,000 rows in each engine, side by
// side in one run.
//
//   Filter/<kind>_<Index|NoIndex>/<selectivity>  an expression filter made as
//       the cursor makes one (compiled, normalised, optimised with costs,
//       prepared, activated), evaluated over every row and its bits counted
//   Sqlite/<kind>_<Index|NoIndex>/<selectivity>  SELECT COUNT(*) FROM t WHERE
//       the same condition (prepared once, one step per iteration)
//
// Kinds: Eq (k = 7 at 0.1 %, e = 7 at 5 %, h = 1 at 50 %), Range (k < 1,
// k < 50, k < 500) and Like (s LIKE 'ab007%', 'ab%', 'a%'); NoIndex runs the
// same condition on the copy of the column without an index. Every run
// counts rows of the table per second (items_per_second) and checks its
// count against the rows that hold the condition. SQLite gets the same
// indexes (LIKE case-sensitive, so that a prefix uses its index),
// synchronous off and a cache that holds the table; so does the engine.
// ZQB_FILTER_ROWS overrides the row count. Files live in a folder of this
// process under TMPDIR, removed at exit.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/zqbbenchpeers.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/foundation/zqbbitmap.h"
#include "engine/local/cursors/zqbfilterexpr.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/cursors/zqblocalfilter.h"
#include "engine/local/zqbrowfile.h"
#include "engine/local/zqbtablemgr.h"
#include "engine/sql/zqboptimizer.h"
#include "platform/zqbpltext.h"
#include "tests/engine/local/zqbtablemgrworld.h"

namespace {

int32_t Rows() {
  static const int32_t rows = [] {
    const char* text = std::getenv("ZQB_FILTER_ROWS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 1000000;
  }();
  return rows;
}

const std::filesystem::path& BenchFolder() { return zqbbench::BenchFolder("filters"); }

// Row i (from 0): k = i mod 1000, e = i mod 20, h = i mod 2, and s of three
// independent parts: "a"/"b" by i mod 2, a letter by (i / 2) mod 10, three
// digits of (i / 20) mod 50.
int32_t K(int32_t I) { return I % 1000; }
int32_t E(int32_t I) { return I % 20; }
int32_t H(int32_t I) { return I % 2; }
std::string S(int32_t I) {
  char text[8];
  std::snprintf(text, sizeof text, "%c%c%03d", 'a' + I % 2, 'a' + (I / 2) % 10, (I / 20) % 50);
  return text;
}

struct TCase {
  const char* Kind;
  const char* Selectivity;
  const char* Column;  // the indexed column; its copy without index has "n" appended
  std::string Condition;  // "{c}" stands for the column
  std::function<bool(int32_t)> Holds;
};

const std::vector<TCase>& Cases() {
  static const std::vector<TCase> cases = {
      {"Eq", "0.1", "k", "{c} = 7", [](int32_t i) { return K(i) == 7; }},
      {"Eq", "5", "e", "{c} = 7", [](int32_t i) { return E(i) == 7; }},
      {"Eq", "50", "h", "{c} = 1", [](int32_t i) { return H(i) == 1; }},
      {"Range", "0.1", "k", "{c} < 1", [](int32_t i) { return K(i) < 1; }},
      {"Range", "5", "k", "{c} < 50", [](int32_t i) { return K(i) < 50; }},
      {"Range", "50", "k", "{c} < 500", [](int32_t i) { return K(i) < 500; }},
      {"Like", "0.1", "s", "{c} LIKE 'ab007%'", [](int32_t i) { return S(i).rfind("ab007", 0) == 0; }},
      {"Like", "5", "s", "{c} LIKE 'ab%'", [](int32_t i) { return S(i).rfind("ab", 0) == 0; }},
      {"Like", "50", "s", "{c} LIKE 'a%'", [](int32_t i) { return S(i)[0] == 'a'; }},
  };
  return cases;
}

std::string Condition(const TCase& Case, bool Indexed) {
  std::string text = Case.Condition;
  text.replace(text.find("{c}"), 3, std::string(Case.Column) + (Indexed ? "" : "n"));
  return text;
}

int64_t ExpectedCount(const TCase& Case) {
  int64_t n = 0;
  for (int32_t i = 0; i < Rows(); ++i) n += Case.Holds(i) ? 1 : 0;
  return n;
}

// ---- The engine ---------------------------------------------------------------------------

struct TEngine {
  TEngine() : Session(Files, PrepareFolder(BenchFolder() / "db"), 0) {
    Session.Settings.SetCharacterSet(0);
    TZQBBaseTable* table = Session.World.CreateTable(
        "CREATE TABLE \"Bench\" (ID INTEGER, k INTEGER, kn INTEGER, e INTEGER, en INTEGER, "
        "h INTEGER, hn INTEGER, s VARCHAR(8), sn VARCHAR(8), CONSTRAINT pk_bench PRIMARY KEY (ID))");
    table->SetLockSlot(1);
    for (const char16_t* column : {u"k", u"e", u"h", u"s"}) {
      auto* index = static_cast<TZQBIndex*>(table->Indexes()->GetNewObject());
      index->SetName(std::u16string(u"ix_") + column);
      index->SetIndexType(ZQBIndexPlain);
      index->IndexColumns()->AddColumn(table->Columns()->FindColumn(column, true));
      table->Indexes()->Add(index);
      table->AdjustIndexPageSize(index);
    }
    table->SetMaxRowBufferSize(256 << 20);
    table->SetMaxIndexBufferSize(256 << 20);
    Manager = Session.Open(u"Bench");
    zqbtablemgrtest::TTestRow row(Manager);
    Manager->BeginBatchUpdate();
    for (int32_t i = 0; i < Rows(); ++i) {
      row.Values->Clear();
      row[1]->SetAsInteger(i + 1);
      for (int32_t c : {2, 3}) row[c]->SetAsInteger(K(i));
      for (int32_t c : {4, 5}) row[c]->SetAsInteger(E(i));
      for (int32_t c : {6, 7}) row[c]->SetAsInteger(H(i));
      for (int32_t c : {8, 9}) row[c]->SetAsString(zqbpl::Utf8ToUtf16(S(i)));
      Manager->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false);
      if ((i + 1) % 10000 == 0) Manager->FlushBatchUpdate();
    }
    Manager->EndBatchUpdate();
    // The cursor takes over a use of its own.
    TZQBTableManager* cursorUse = Session.Open(u"Bench");
    Cursor.reset(static_cast<TZQBLocalCursor*>(
        ZQBCreateLocalCursor(cursorUse, u"cBench", true, false, -1).release()));
    Filters = std::make_unique<TZQBLocalFilters>(Cursor.get());
  }
  ~TEngine() {
    Filters.reset();
    Cursor.reset();
    Session.Close(Manager);
  }
  static std::u16string PrepareFolder(const std::filesystem::path& Path) {
    std::filesystem::create_directories(Path);
    return zqbpl::Utf8ToUtf16(Path.string() + "/");
  }
  // What a user filter's activation does: the filter made, optimised,
  // prepared, evaluated; its rows counted; the filter dropped.
  int64_t Count(const std::string& Condition) {
    auto filter = std::make_unique<TZQBExprFilter>(Cursor.get(), &Manager->Context());
    TZQBFilterExpr* expr = filter->Expr();
    expr->SetExpression(zqbpl::Utf8ToUtf16(Condition));
    expr->SetCostOptimization(true);
    expr->SetNoIndexThreshhold(2.0);
    expr->Compile();
    Normalize(*expr, false, false);
    filter->Optimize();
    filter->Prepare(-1);
    TZQBExprFilter* f = filter.get();
    Filters->Add(std::move(filter), true);
    f->SetActive(true);
    Filters->Evaluate(f, Cursor->TableManager()->PhysicalRowCount(), -1, false, false);
    const int64_t n = f->Bitmap()->TotalBitsSet();
    Filters->Delete(f);
    return n;
  }

  zqblocktest::TSharedOSFileManager Files;
  zqbtablemgrtest::TTestSession Session;
  TZQBTableManager* Manager = nullptr;
  std::unique_ptr<TZQBLocalCursor> Cursor;
  std::unique_ptr<TZQBLocalFilters> Filters;
};

// Built on first use and left to the process's end (the folder goes at
// exit; the engine's files close with the process).
TEngine& Engine() {
  static TEngine* engine = new TEngine();
  return *engine;
}

// ---- SQLite -------------------------------------------------------------------------------

struct TSqlite {
  TSqlite() {
    const std::string path = (BenchFolder() / "sqlite.db").string();
    sqlite3_open(path.c_str(), &Db);
    Exec("PRAGMA synchronous=OFF");
    Exec("PRAGMA cache_size=-524288");
    Exec("PRAGMA case_sensitive_like=ON");
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, kn INTEGER, e INTEGER, en INTEGER, "
         "h INTEGER, hn INTEGER, s VARCHAR(8), sn VARCHAR(8))");
    for (const char* column : {"k", "e", "h", "s"})
      Exec((std::string("CREATE INDEX t_") + column + " ON t(" + column + ")").c_str());
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES(?1, ?2, ?2, ?3, ?3, ?4, ?4, ?5, ?5)", -1, &insert,
                       nullptr);
    for (int32_t i = 0; i < Rows(); ++i) {
      const std::string s = S(i);
      sqlite3_bind_int(insert, 1, i + 1);
      sqlite3_bind_int(insert, 2, K(i));
      sqlite3_bind_int(insert, 3, E(i));
      sqlite3_bind_int(insert, 4, H(i));
      sqlite3_bind_text(insert, 5, s.data(), int(s.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
    Exec("ANALYZE");
  }
  ~TSqlite() { sqlite3_close(Db); }
  void Exec(const char* Sql) { sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr); }
  sqlite3* Db = nullptr;
};

TSqlite& Sqlite() {
  static TSqlite* sqlite = new TSqlite();
  return *sqlite;
}

void RunFilter(benchmark::State& State, const TCase& Case, bool Indexed) {
  TEngine& engine = Engine();
  const std::string condition = Condition(Case, Indexed);
  const int64_t expected = ExpectedCount(Case);
  for (auto _ : State) {
    const int64_t n = engine.Count(condition);
    if (n != expected) State.SkipWithError(("wrong count for " + condition).c_str());
    benchmark::DoNotOptimize(n);
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * Rows());
}

void RunSqlite(benchmark::State& State, const TCase& Case, bool Indexed) {
  TSqlite& sqlite = Sqlite();
  const std::string sql = "SELECT COUNT(*) FROM t WHERE " + Condition(Case, Indexed);
  const int64_t expected = ExpectedCount(Case);
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(sqlite.Db, sql.c_str(), -1, &count, nullptr);
  for (auto _ : State) {
    const int64_t n = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
    sqlite3_reset(count);
    if (n != expected) State.SkipWithError(("wrong count for " + sql).c_str());
  }
  sqlite3_finalize(count);
  State.SetItemsProcessed(int64_t(State.iterations()) * Rows());
}

const bool Registered = [] {
  for (const TCase& c : Cases())
    for (bool indexed : {true, false}) {
      const std::string kind = std::string(c.Kind) + (indexed ? "_Index" : "_NoIndex");
      const std::string rest = "/" + std::string(c.Selectivity);
      benchmark::RegisterBenchmark(("BM_Filter_" + kind + rest).c_str(),
                                   [&c, indexed](benchmark::State& S) { RunFilter(S, c, indexed); })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.5);
      benchmark::RegisterBenchmark(("BM_Sqlite_" + kind + rest).c_str(),
                                   [&c, indexed](benchmark::State& S) { RunSqlite(S, c, indexed); })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.5);
    }
  return true;
}();

ZQB_BENCH_PEER("BM_Filter_Eq_Index", "BM_Sqlite_Eq_Index");
ZQB_BENCH_PEER("BM_Filter_Eq_NoIndex", "BM_Sqlite_Eq_NoIndex");
ZQB_BENCH_PEER("BM_Filter_Range_Index", "BM_Sqlite_Range_Index");
ZQB_BENCH_PEER("BM_Filter_Range_NoIndex", "BM_Sqlite_Range_NoIndex");
ZQB_BENCH_PEER("BM_Filter_Like_Index", "BM_Sqlite_Like_Index");
ZQB_BENCH_PEER("BM_Filter_Like_NoIndex", "BM_Sqlite_Like_NoIndex");

}  // namespace
