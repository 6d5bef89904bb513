// Table verification and optimization against SQLite: one table of
// 1,000,000 rows (an integer primary key, a VarChar(40) with an index of its
// own, an Integer, a BLOB of 100 bytes) in each engine, side by side in one
// run on one disk.
//
//   Verify/Engine    VERIFY TABLE's work: the four files' structure checks
//                    and the logical pass over every row (string sizes, the
//                    BLOB reference of each row with its block read, the
//                    constraints with their key look-ups, both index
//                    entries of each row)
//   Verify/Sqlite    PRAGMA integrity_check on the same rows
//   Optimize/Engine  OPTIMIZE TABLE's work: every row in primary-key order
//                    into a fresh maintenance copy (the row, both indexes and
//                    the BLOB value written anew), its files written
//   Optimize/Sqlite  VACUUM of the same database
//
// The table is ANSI (one byte per character, as SQLite's UTF-8 holds these
// names). FlushWrites is off for the table manager, as synchronous is for
// SQLite; both get a cache of 256 MB, warmed by one untimed verification
// before the timed one. Each run counts rows per second
// (items_per_second); every run checks its work: a clean verification
// (SQLite: "ok"), and the optimized copy's row count.
//
// ZQB_BENCH_ROWS in the environment sets another row count (a quick run).
// Files live in a folder of this process under TMPDIR, removed at exit.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/zqbbenchpeers.h"
#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "platform/zqbpltext.h"
#include "tests/engine/local/tables/zqbtablemgrworld.h"

namespace {

int32_t Rows() {
  static const int32_t rows = [] {
    const char* text = std::getenv("ZQB_BENCH_ROWS");
    const int32_t n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : 1000000;
  }();
  return rows;
}
constexpr int32_t kBlobSize = 100;

const std::filesystem::path& BenchFolder() { return zqbbench::BenchFolder("verify"); }

std::string NameOf(int32_t I) {
  static const char* const kWords[] = {"alpha", "bravo", "charlie", "delta", "echo",
                                       "foxtrot", "golf", "hotel", "india", "juliet"};
  std::string name = std::string(kWords[(I * 7) % 10]) + "-" + std::to_string(I) + "-" +
                     kWords[(I * 3) % 10];
  while (name.size() < 20) name += 'x';
  return name.substr(0, 40);
}
std::string BlobOf(int32_t I) {
  std::string bytes(size_t(kBlobSize), '\0');
  for (int32_t k = 0; k < kBlobSize; ++k) bytes[size_t(k)] = char((I * 31 + k * 7) & 0xFF);
  return bytes;
}
// Rows are inserted in a scattered key order, so that the primary key's
// order is not the row order and the optimization moves every row.
int32_t KeyAt(int32_t I) { return int32_t((int64_t(I) * 7919) % Rows()) + 1; }

// ---- Table manager -------------------------------------------------------------------------

// A session of a database in its own folder with the table, filled.
struct TEngine {
  TEngine()
      : Folder(BenchFolder() / "db"), Session(Files, PrepareFolder(Folder), 0) {
    Session.Settings.SetCharacterSet(0);
    Table = Define(u"Bench", 1);
    Manager = Session.Open(Table, ltExclusive);
    Row = std::make_unique<zqbtablemgrtest::TTestRow>(Manager);
    Manager->BeginBatchUpdate();
    for (int32_t i = 0; i < Rows(); ++i) {
      Row->Values->Clear();
      const int32_t key = KeyAt(i);
      Row->Values->Items(1)->SetAsInteger(key);
      Row->Values->Items(2)->SetAsString(zqbpl::Utf8ToUtf16(NameOf(key)));
      Row->Values->Items(3)->SetAsInteger(key * 3);
      const std::string blob = BlobOf(key);
      Row->Values->Items(4)->SetAsBytes(TZQBBytes(blob.begin(), blob.end()));
      Manager->Insert(Row->Values.get(), Row->Number, Row->Version, Row->UpdateCounter, false);
      if ((i + 1) % 65536 == 0) Manager->FlushBatchUpdate();
    }
    Manager->EndBatchUpdate();
  }
  ~TEngine() { Session.Close(Manager); }
  static std::u16string PrepareFolder(const std::filesystem::path& Path) {
    std::filesystem::create_directories(Path);
    return zqbpl::Utf8ToUtf16(Path.string() + "/");
  }
  TZQBBaseTable* Define(const std::u16string& Name, int32_t LockSlot) {
    TZQBBaseTable* table = Session.World.CreateTable(
        "CREATE TABLE \"" + zqbpl::Utf16ToUtf8(Name) +
        "\" (ID INTEGER, Name VARCHAR(40), Code INTEGER, Data BLOB, "
        "CONSTRAINT pk_" + zqbpl::Utf16ToUtf8(Name) + " PRIMARY KEY (ID))");
    table->SetLockSlot(LockSlot);
    auto* index = static_cast<TZQBIndex*>(table->Indexes()->GetNewObject());
    index->SetName(u"ix_name");
    index->SetIndexType(ZQBIndexPlain);
    index->IndexColumns()->AddColumn(table->Columns()->FindColumn(u"Name", true));
    table->Indexes()->Add(index);
    table->AdjustIndexPageSize(index);
    // One BLOB block holds a value; caches as large as SQLite's.
    table->SetBlobBlockSize(128);
    table->SetMaxRowBufferSize(256 << 20);
    table->SetMaxIndexBufferSize(256 << 20);
    table->SetMaxBlobBufferSize(256 << 20);
    TZQBColumns* columns = table->Columns();
    for (int32_t i = 0; i < columns->Count(); ++i)
      columns->GetColumn(i)->SetOldPosition(columns->GetColumn(i)->Position());
    return table;
  }
  // The copy of an optimization: a session-temporary maintenance table,
  // whose files lie in the database's folder.
  TZQBBaseTable* DefineCopy() {
    static int32_t copies = 0;
    ++copies;
    TZQBBaseTable* copy = Define(u"Copy" + zqbpl::Utf8ToUtf16(std::to_string(copies)), 10 + copies);
    copy->SetTemporaryForSession(true);
    copy->SetMaintenance(true);
    return copy;
  }

  std::filesystem::path Folder;
  zqblocktest::TSharedOSFileManager Files;
  zqbtablemgrtest::TTestSession Session;
  TZQBBaseTable* Table = nullptr;
  TZQBTableManager* Manager = nullptr;
  std::unique_ptr<zqbtablemgrtest::TTestRow> Row;
};

TEngine& Engine() {
  static std::unique_ptr<TEngine> engine = std::make_unique<TEngine>();
  return *engine;
}

void BM_Verify_Engine(benchmark::State& State) {
  TEngine& engine = Engine();
  bool clean = true;
  // One untimed pass first: the files' caches hold the table, as SQLite's
  // page cache holds its database after the inserts.
  {
    bool found = false;
    engine.Manager->Verify(found, false, false);
  }
  for (auto _ : State) {
    bool found = false;
    if (!engine.Manager->Verify(found, false, false) || found) clean = false;
  }
  if (!clean) State.SkipWithError("the verification found errors");
  State.SetItemsProcessed(int64_t(State.iterations()) * Rows());
}

void BM_Optimize_Engine(benchmark::State& State) {
  TEngine& engine = Engine();
  TZQBIndex* primary = engine.Table->Indexes()->GetIndex(
      engine.Table->Indexes()->GetIndexNumberForType(ZQBIndexPrimaryKey));
  bool complete = true;
  for (auto _ : State) {
    State.PauseTiming();
    TZQBBaseTable* copy = engine.DefineCopy();
    TZQBTableManager* target = engine.Session.Open(copy, ltExclusive);
    State.ResumeTiming();
    if (!engine.Manager->Optimize(target, primary)) complete = false;
    target->Close(false, true, true);
    State.PauseTiming();
    target = engine.Session.Open(copy, ltExclusive);
    if (target->GetRowCount() != Rows()) complete = false;
    target->Drop(false);
    engine.Session.Close(target);
    engine.Session.Pool.RemoveAllUnused();
    State.ResumeTiming();
  }
  if (!complete) State.SkipWithError("the copy is not complete");
  State.SetItemsProcessed(int64_t(State.iterations()) * Rows());
}

// ---- SQLite ----------------------------------------------------------------------------------

struct TSqlite {
  TSqlite() {
    FPath = (BenchFolder() / "sqlite.db").string();
    sqlite3_open(FPath.c_str(), &FDb);
    Exec("PRAGMA synchronous=OFF");
    Exec("PRAGMA cache_size=-262144");
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(40), code INTEGER, data BLOB)");
    Exec("CREATE INDEX t_name ON t(name)");
    sqlite3_stmt* insert = Prepare("INSERT INTO t(id, name, code, data) VALUES(?1, ?2, ?3, ?4)");
    Exec("BEGIN");
    for (int32_t i = 0; i < Rows(); ++i) {
      const int32_t key = KeyAt(i);
      const std::string name = NameOf(key);
      const std::string blob = BlobOf(key);
      sqlite3_bind_int(insert, 1, key);
      sqlite3_bind_text(insert, 2, name.data(), int(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, key * 3);
      sqlite3_bind_blob(insert, 4, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    Exec("COMMIT");
    sqlite3_finalize(insert);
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
  std::string FPath;
  sqlite3* FDb = nullptr;
};

TSqlite& Sqlite() {
  static std::unique_ptr<TSqlite> db = std::make_unique<TSqlite>();
  return *db;
}

void BM_Verify_Sqlite(benchmark::State& State) {
  TSqlite& db = Sqlite();
  bool clean = true;
  // The same untimed pass first.
  db.Exec("PRAGMA integrity_check");
  for (auto _ : State) {
    sqlite3_stmt* check = db.Prepare("PRAGMA integrity_check");
    const bool ok = sqlite3_step(check) == SQLITE_ROW &&
                    std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) == "ok";
    sqlite3_finalize(check);
    if (!ok) clean = false;
  }
  if (!clean) State.SkipWithError("the integrity check found errors");
  State.SetItemsProcessed(int64_t(State.iterations()) * Rows());
}

void BM_Optimize_Sqlite(benchmark::State& State) {
  TSqlite& db = Sqlite();
  bool complete = true;
  for (auto _ : State) {
    if (sqlite3_exec(db.FDb, "VACUUM", nullptr, nullptr, nullptr) != SQLITE_OK) complete = false;
  }
  if (!complete) State.SkipWithError("VACUUM failed");
  State.SetItemsProcessed(int64_t(State.iterations()) * Rows());
}

}  // namespace

BENCHMARK(BM_Verify_Engine)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Verify_Sqlite)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Optimize_Engine)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Optimize_Sqlite)->Iterations(1)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_Verify_Engine", "BM_Verify_Sqlite");
ZQB_BENCH_PEER("BM_Optimize_Engine", "BM_Optimize_Sqlite");
