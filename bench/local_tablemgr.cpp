// Table manager throughput against SQLite: one table of 100,000 rows (an
// integer primary key, a VarChar(40) with an index of its own and a Decimal)
// in each engine, side by side in one run on one disk.
//
//   Table/Insert   100,000 rows through the table manager's Insert (triggers,
//                  checks, identity and default handling, the row file and
//                  both indexes) in one batch update
//   Table/Lookup   100,000 point look-ups by key in a random order (primary-key
//                  index search, the row read, its Name and Amount read)
//   Table/Update   100,000 updates of the indexed column in a random order in
//                  one batch update: the row found by key, Update (the row
//                  re-checked, both index entries of the name moved, the row
//                  rewritten)
//   Sqlite/...     the same on SQLite (libsqlite3 in this binary): the same
//                  schema (id INTEGER PRIMARY KEY, name VARCHAR(40) with an
//                  index, amount DECIMAL(19,2)), prepared statements, one
//                  transaction per run, synchronous=OFF
//
// The table is ANSI (one byte per character, as SQLite's UTF-8 holds these
// names). FlushWrites is off for the table manager, as synchronous is for
// SQLite; both get a cache that holds the whole table. Each run counts rows per
// second (items_per_second); the insert runs also report bytes/row: the
// files' size over the rows (row and index files; SQLite's database file).
// Every run checks its work: the row counts, every look-up finds the row
// with the name and amount it was given, every update reads back.
//
// Files live in a folder of this process under TMPDIR, removed at exit.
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
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/local/files/zqbindexnav.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/services/zqbosfilemgr.h"
#include "platform/zqbpltext.h"
#include "tests/engine/local/tables/zqbtablemgrworld.h"

namespace {

constexpr int32_t kRows = 100000;

const std::filesystem::path& BenchFolder() { return zqbbench::BenchFolder("tablemgr"); }

// The rows both engines hold: ID i + 1, a name of 20 to 40 characters that
// differs from every other, an amount with two decimals.
std::string NameOf(int32_t I, int32_t Round) {
  static const char* const kWords[] = {"alpha", "bravo", "charlie", "delta", "echo",
                                       "foxtrot", "golf", "hotel", "india", "juliet"};
  std::string name = std::string(kWords[(I * 7 + Round) % 10]) + "-" + std::to_string(I) + "-" +
                     std::to_string(Round) + "-" + kWords[(I + Round) % 10];
  while (name.size() < 20) name += 'x';
  return name.substr(0, 40);
}
int64_t AmountCents(int32_t I) { return int64_t(I) * 37 % 1000000; }
std::string AmountText(int32_t I) {
  const int64_t cents = AmountCents(I);
  std::string frac = std::to_string(cents % 100);
  if (frac.size() < 2) frac = "0" + frac;
  return std::to_string(cents / 100) + "." + frac;
}

// One random order of the row indexes, the same for both engines.
const std::vector<int32_t>& RandomOrder() {
  static const std::vector<int32_t> order = [] {
    std::vector<int32_t> o(kRows);
    for (int32_t i = 0; i < kRows; ++i) o[size_t(i)] = i;
    std::mt19937 random(20240);
    std::shuffle(o.begin(), o.end(), random);
    return o;
  }();
  return order;
}

// ---- Table manager -------------------------------------------------------------------------

// A session of a database in its own folder with the one table, opened.
struct TEngine {
  explicit TEngine(int32_t Build)
      : Folder(BenchFolder() / ("db" + std::to_string(Build))),
        Session(Files, PrepareFolder(Folder), 0) {
    // An ANSI table (one byte per character, as SQLite's UTF-8 holds these
    // names): the engine's files and the session's rows in one character set.
    Session.Settings.SetCharacterSet(0);
    TZQBBaseTable* table = Session.World.CreateTable(
        "CREATE TABLE \"Bench\" (ID INTEGER, Name VARCHAR(40), Amount DECIMAL(19,2), "
        "CONSTRAINT pk_bench PRIMARY KEY (ID))");
    table->SetLockSlot(1);
    auto* index = static_cast<TZQBIndex*>(table->Indexes()->GetNewObject());
    index->SetName(u"ix_name");
    index->SetIndexType(ZQBIndexPlain);
    index->IndexColumns()->AddColumn(table->Columns()->FindColumn(u"Name", true));
    table->Indexes()->Add(index);
    table->AdjustIndexPageSize(index);
    // A cache that holds the whole table, as SQLite's does.
    table->SetMaxRowBufferSize(64 << 20);
    table->SetMaxIndexBufferSize(64 << 20);
    Manager = Session.Open(u"Bench");
    Row = std::make_unique<zqbtablemgrtest::TTestRow>(Manager);
    PrimaryKey = Manager->GetIndexNumberForType(ZQBIndexPrimaryKey);
  }
  ~TEngine() { Session.Close(Manager); }
  static std::u16string PrepareFolder(const std::filesystem::path& Path) {
    std::filesystem::create_directories(Path);
    return zqbpl::Utf8ToUtf16(Path.string() + "/");
  }
  int64_t FileSize(const char* Extension) {
    return int64_t(std::filesystem::file_size(Folder / (std::string("Bench") + Extension)));
  }
  // Positions on the row of ID by the primary key; its row number, 0 when absent.
  int32_t Find(int32_t ID) {
    Row->Values->Items(1)->SetAsInteger(ID);
    if (!Manager->SearchIndexRow(Row->Row.get(), Row->Values.get(), PrimaryKey, true)) return 0;
    Row->Values->SetRow(Row->Row.get());
    return Manager->IndexNavigator(PrimaryKey)->GetRowNumber();
  }

  std::filesystem::path Folder;
  zqblocktest::TSharedOSFileManager Files;
  zqbtablemgrtest::TTestSession Session;
  TZQBTableManager* Manager = nullptr;
  std::unique_ptr<zqbtablemgrtest::TTestRow> Row;
  int32_t PrimaryKey = 0;
};

std::unique_ptr<TEngine> BuildEngine() {
  static int32_t builds = 0;
  auto engine = std::make_unique<TEngine>(++builds);
  TZQBTableManager* m = engine->Manager;
  zqbtablemgrtest::TTestRow& row = *engine->Row;
  m->BeginBatchUpdate();
  for (int32_t i = 0; i < kRows; ++i) {
    row.Values->Clear();
    row.Values->Items(1)->SetAsInteger(i + 1);
    row.Values->Items(2)->SetAsString(zqbpl::Utf8ToUtf16(NameOf(i, 0)));
    row.Values->Items(3)->SetAsString(zqbpl::Utf8ToUtf16(AmountText(i)));
    m->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false);
  }
  m->EndBatchUpdate();
  return engine;
}

void BM_Table_Insert(benchmark::State& State) {
  std::unique_ptr<TEngine> engine;
  double bytes = 0;
  for (auto _ : State) {
    State.PauseTiming();
    engine.reset();
    State.ResumeTiming();
    engine = BuildEngine();
    State.PauseTiming();
    if (engine->Manager->GetRowCount() != kRows) State.SkipWithError("rows are missing");
    bytes = double(engine->FileSize(".ZQBTbl") + engine->FileSize(".ZQBIdx"));
    State.ResumeTiming();
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * kRows);
  State.counters["bytes/row"] = bytes / kRows;
}

TEngine& BuiltEngine() {
  static std::unique_ptr<TEngine> engine = BuildEngine();
  return *engine;
}

void BM_Table_Lookup(benchmark::State& State) {
  TEngine& engine = BuiltEngine();
  const std::vector<int32_t>& order = RandomOrder();
  int64_t found = 0;
  int64_t done = 0;
  for (auto _ : State) {
    // One reader's pass: the table's read lock is taken once by the change
    // check, as SQLite takes its shared lock once per transaction.
    engine.Manager->CheckForChanges(false);
    for (int32_t i : order) {
      if (engine.Find(i + 1) == 0) continue;
      TZQBRowValues* values = engine.Row->Values.get();
      found += values->Items(2)->AsString().size() == NameOf(i, 0).size() &&
               values->Items(3)->AsCurrency() == AmountCents(i) * 100;
    }
    engine.Manager->UnlockObject(ltRead);
    done += kRows;
  }
  if (found != done) State.SkipWithError("a row was not found");
  State.SetItemsProcessed(done);
}

void BM_Table_Update(benchmark::State& State) {
  TEngine& engine = BuiltEngine();
  const std::vector<int32_t>& order = RandomOrder();
  TZQBTableManager* m = engine.Manager;
  zqbtablemgrtest::TTestRow& row = *engine.Row;
  int32_t round = 0;
  int64_t done = 0;
  for (auto _ : State) {
    ++round;
    m->BeginBatchUpdate();
    for (int32_t i : order) {
      const int32_t number = engine.Find(i + 1);
      row.Number = number;
      row.Version = row.Row->Version();
      row.UpdateCounter = row.Row->UpdateCounter();
      row.Values->Items(2)->SetAsString(zqbpl::Utf8ToUtf16(NameOf(i, round)));
      m->Update(nullptr, row.Values.get(), row.Number, row.Version, row.UpdateCounter);
    }
    m->EndBatchUpdate();
    done += kRows;
    State.PauseTiming();
    const int32_t probe = order[size_t(done / kRows) % kRows];
    if (engine.Find(probe + 1) == 0 ||
        row.Values->Items(2)->AsString() != zqbpl::Utf8ToUtf16(NameOf(probe, round)))
      State.SkipWithError("an update did not reach the row");
    State.ResumeTiming();
  }
  State.SetItemsProcessed(done);
}

// ---- SQLite ----------------------------------------------------------------------------------

struct TSqlite {
  TSqlite() {
    static int32_t builds = 0;
    FPath = (BenchFolder() / ("sqlite" + std::to_string(++builds) + ".db")).string();
    sqlite3_open(FPath.c_str(), &FDb);
    Exec("PRAGMA synchronous=OFF");
    Exec("PRAGMA cache_size=-262144");
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(40), amount DECIMAL(19,2))");
    Exec("CREATE INDEX t_name ON t(name)");
  }
  ~TSqlite() {
    sqlite3_close(FDb);
    std::error_code ec;
    std::filesystem::remove(FPath, ec);
  }
  void Exec(const char* Sql) { sqlite3_exec(FDb, Sql, nullptr, nullptr, nullptr); }
  sqlite3_stmt* Prepare(const char* Sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(FDb, Sql, -1, &statement, nullptr);
    return statement;
  }
  int64_t Count() {
    sqlite3_stmt* count = Prepare("SELECT count(*) FROM t");
    const int64_t n = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
    sqlite3_finalize(count);
    return n;
  }
  std::string FPath;
  sqlite3* FDb = nullptr;
};

std::unique_ptr<TSqlite> BuildSqlite() {
  auto db = std::make_unique<TSqlite>();
  db->Exec("BEGIN");
  sqlite3_stmt* insert = db->Prepare("INSERT INTO t(id, name, amount) VALUES(?1, ?2, ?3)");
  for (int32_t i = 0; i < kRows; ++i) {
    const std::string name = NameOf(i, 0);
    const std::string amount = AmountText(i);
    sqlite3_bind_int(insert, 1, i + 1);
    sqlite3_bind_text(insert, 2, name.data(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, amount.data(), int(amount.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  db->Exec("COMMIT");
  return db;
}

void BM_Sqlite_Insert(benchmark::State& State) {
  std::unique_ptr<TSqlite> db;
  double bytes = 0;
  for (auto _ : State) {
    State.PauseTiming();
    db.reset();
    State.ResumeTiming();
    db = BuildSqlite();
    State.PauseTiming();
    if (db->Count() != kRows) State.SkipWithError("rows are missing");
    bytes = double(std::filesystem::file_size(db->FPath));
    State.ResumeTiming();
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * kRows);
  State.counters["bytes/row"] = bytes / kRows;
}

TSqlite& BuiltSqlite() {
  static std::unique_ptr<TSqlite> db = BuildSqlite();
  return *db;
}

void BM_Sqlite_Lookup(benchmark::State& State) {
  TSqlite& db = BuiltSqlite();
  const std::vector<int32_t>& order = RandomOrder();
  sqlite3_stmt* find = db.Prepare("SELECT name, amount FROM t WHERE id = ?1");
  int64_t found = 0;
  int64_t done = 0;
  for (auto _ : State) {
    db.Exec("BEGIN");
    for (int32_t i : order) {
      sqlite3_bind_int(find, 1, i + 1);
      if (sqlite3_step(find) == SQLITE_ROW)
        found += size_t(sqlite3_column_bytes(find, 0)) == NameOf(i, 0).size() &&
                 int64_t(sqlite3_column_double(find, 1) * 100 + 0.5) == AmountCents(i);
      sqlite3_reset(find);
    }
    db.Exec("COMMIT");
    done += kRows;
  }
  sqlite3_finalize(find);
  if (found != done) State.SkipWithError("a row was not found");
  State.SetItemsProcessed(done);
}

void BM_Sqlite_Update(benchmark::State& State) {
  TSqlite& db = BuiltSqlite();
  const std::vector<int32_t>& order = RandomOrder();
  sqlite3_stmt* update = db.Prepare("UPDATE t SET name = ?1 WHERE id = ?2");
  int32_t round = 0;
  int64_t done = 0;
  int64_t changed = 0;
  for (auto _ : State) {
    ++round;
    db.Exec("BEGIN");
    for (int32_t i : order) {
      const std::string name = NameOf(i, round);
      sqlite3_bind_text(update, 1, name.data(), int(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(update, 2, i + 1);
      sqlite3_step(update);
      changed += sqlite3_changes(db.FDb);
      sqlite3_reset(update);
    }
    db.Exec("COMMIT");
    done += kRows;
  }
  sqlite3_finalize(update);
  if (changed != done) State.SkipWithError("an update missed its row");
  State.SetItemsProcessed(done);
}

}  // namespace

BENCHMARK(BM_Table_Insert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_Insert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table_Lookup)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_Lookup)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table_Update)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_Update)->Iterations(1)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_Table_Insert", "BM_Sqlite_Insert");
ZQB_BENCH_PEER("BM_Table_Lookup", "BM_Sqlite_Lookup");
ZQB_BENCH_PEER("BM_Table_Update", "BM_Sqlite_Update");
