// Durable one-row commits at the table-file level: each iteration inserts
// one row (row file, a primary key and a secondary index in the index file)
// and commits the table's files through the journal with durability asked
// (one flush of the journal per commit; the table files are flushed at the
// journal's checkpoints). Peers in the same run: SQLite with
// synchronous=FULL, a prepared INSERT into a table with the same primary key
// and secondary index, autocommitted, in journal_mode=DELETE and WAL, on a
// VFS that wraps the default one and counts xSync.
// Figures: commits per second (items_per_second) and flushes per commit
// (counter "syncs/commit"; ours also "checkpoints": the checkpoints in the
// run, whose table-file flushes are counted apart in "ckpt-syncs/commit").
// Files live in a folder of this process under TMPDIR, removed at exit.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/zqbbenchpeers.h"
#include "engine/local/zqbjournal.h"
#include "engine/services/zqbosfilemgr.h"
#include "tests/engine/local/zqbjournaltest.h"

namespace {

std::filesystem::path BenchFolder() {
  static const std::filesystem::path folder = [] {
    std::filesystem::path p = std::filesystem::temp_directory_path() /
                              ("zqbjournalbench-" + std::to_string(getpid()));
    std::filesystem::create_directories(p);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                      ("zqbjournalbench-" + std::to_string(getpid())),
                                  ec);
    });
    return p;
  }();
  return folder;
}

int GRun = 0;

void BM_JournalDurableInsert(benchmark::State& State) {
  const std::filesystem::path folder = BenchFolder() / ("ours" + std::to_string(++GRun));
  std::filesystem::create_directories(folder);
  zqblocaltest::TSharedOSFileManager files;
  TZQBEngineManagerSettings settings;
  zqbjournaltest::TJournalTable table(files, settings, zqbpl::Utf8ToUtf16(folder.string()) + u"/",
                                      u"T1", true);
  TZQBJournal* journal = table.Rows->Journal();
  const int64_t flushesBefore = journal->JournalFlushes();
  const int64_t checkpointsBefore = journal->Checkpoints();
  int32_t key = 0;
  for (auto _ : State) {
    ++key;
    table.Insert(key, u"name" + zqbpl::Utf8ToUtf16(std::to_string(key % 997)), 0);
    TZQBJournal::CommitFiles(table.FilesOf(), true);
  }
  const double commits = double(State.iterations());
  const int64_t checkpoints = journal->Checkpoints() - checkpointsBefore;
  // A checkpoint flushes the three table files and the restarted journal.
  const int64_t checkpointFlushes = checkpoints * 3 + checkpoints;
  State.SetItemsProcessed(State.iterations());
  State.counters["syncs/commit"] =
      double(journal->JournalFlushes() - flushesBefore - checkpoints) / commits;
  State.counters["checkpoints"] = double(checkpoints);
  State.counters["ckpt-syncs/commit"] = double(checkpointFlushes) / commits;
  if (table.Rows->RowCount() != key) State.SkipWithError("rows missing");
}
BENCHMARK(BM_JournalDurableInsert)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

// ---- SQLite through a counting VFS ----------------------------------------------

std::atomic<int64_t> GSqliteSyncs{0};
sqlite3_vfs* GDefaultVfs = nullptr;

struct TCountingFile {
  sqlite3_file Base;
  sqlite3_file* Real;
};

int CClose(sqlite3_file* F) {
  auto* f = reinterpret_cast<TCountingFile*>(F);
  const int rc = f->Real->pMethods ? f->Real->pMethods->xClose(f->Real) : SQLITE_OK;
  sqlite3_free(f->Real);
  return rc;
}
#define ZQB_REAL(F) reinterpret_cast<TCountingFile*>(F)->Real
int CRead(sqlite3_file* F, void* B, int N, sqlite3_int64 O) {
  return ZQB_REAL(F)->pMethods->xRead(ZQB_REAL(F), B, N, O);
}
int CWrite(sqlite3_file* F, const void* B, int N, sqlite3_int64 O) {
  return ZQB_REAL(F)->pMethods->xWrite(ZQB_REAL(F), B, N, O);
}
int CTruncate(sqlite3_file* F, sqlite3_int64 S) {
  return ZQB_REAL(F)->pMethods->xTruncate(ZQB_REAL(F), S);
}
int CSync(sqlite3_file* F, int Flags) {
  ++GSqliteSyncs;
  return ZQB_REAL(F)->pMethods->xSync(ZQB_REAL(F), Flags);
}
int CFileSize(sqlite3_file* F, sqlite3_int64* S) {
  return ZQB_REAL(F)->pMethods->xFileSize(ZQB_REAL(F), S);
}
int CLock(sqlite3_file* F, int L) { return ZQB_REAL(F)->pMethods->xLock(ZQB_REAL(F), L); }
int CUnlock(sqlite3_file* F, int L) { return ZQB_REAL(F)->pMethods->xUnlock(ZQB_REAL(F), L); }
int CCheckReserved(sqlite3_file* F, int* R) {
  return ZQB_REAL(F)->pMethods->xCheckReservedLock(ZQB_REAL(F), R);
}
int CFileControl(sqlite3_file* F, int Op, void* A) {
  return ZQB_REAL(F)->pMethods->xFileControl(ZQB_REAL(F), Op, A);
}
int CSectorSize(sqlite3_file* F) { return ZQB_REAL(F)->pMethods->xSectorSize(ZQB_REAL(F)); }
int CDeviceChar(sqlite3_file* F) {
  return ZQB_REAL(F)->pMethods->xDeviceCharacteristics(ZQB_REAL(F));
}
int CShmMap(sqlite3_file* F, int P, int S, int E, void volatile** M) {
  return ZQB_REAL(F)->pMethods->xShmMap(ZQB_REAL(F), P, S, E, M);
}
int CShmLock(sqlite3_file* F, int O, int N, int Fl) {
  return ZQB_REAL(F)->pMethods->xShmLock(ZQB_REAL(F), O, N, Fl);
}
void CShmBarrier(sqlite3_file* F) { ZQB_REAL(F)->pMethods->xShmBarrier(ZQB_REAL(F)); }
int CShmUnmap(sqlite3_file* F, int D) { return ZQB_REAL(F)->pMethods->xShmUnmap(ZQB_REAL(F), D); }
int CFetch(sqlite3_file* F, sqlite3_int64 O, int N, void** P) {
  return ZQB_REAL(F)->pMethods->xFetch(ZQB_REAL(F), O, N, P);
}
int CUnfetch(sqlite3_file* F, sqlite3_int64 O, void* P) {
  return ZQB_REAL(F)->pMethods->xUnfetch(ZQB_REAL(F), O, P);
}
#undef ZQB_REAL

const sqlite3_io_methods kCountingMethods = {
    3,          CClose,       CRead,         CWrite,    CTruncate,   CSync,      CFileSize,
    CLock,      CUnlock,      CCheckReserved, CFileControl, CSectorSize, CDeviceChar, CShmMap,
    CShmLock,   CShmBarrier,  CShmUnmap,     CFetch,    CUnfetch};

int COpen(sqlite3_vfs* Vfs, const char* Name, sqlite3_file* F, int Flags, int* OutFlags) {
  auto* f = reinterpret_cast<TCountingFile*>(F);
  f->Real = static_cast<sqlite3_file*>(sqlite3_malloc(GDefaultVfs->szOsFile));
  std::memset(f->Real, 0, size_t(GDefaultVfs->szOsFile));
  const int rc = GDefaultVfs->xOpen(GDefaultVfs, Name, f->Real, Flags, OutFlags);
  (void)Vfs;
  f->Base.pMethods = rc == SQLITE_OK ? &kCountingMethods : nullptr;
  if (rc != SQLITE_OK) {
    sqlite3_free(f->Real);
    f->Real = nullptr;
  }
  return rc;
}

sqlite3_vfs* CountingVfs() {
  static sqlite3_vfs vfs = [] {
    GDefaultVfs = sqlite3_vfs_find(nullptr);
    sqlite3_vfs v = *GDefaultVfs;
    v.zName = "zqbcounting";
    v.szOsFile = int(sizeof(TCountingFile));
    v.pNext = nullptr;
    v.xOpen = COpen;
    return v;
  }();
  static const bool registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  (void)registered;
  return &vfs;
}

void SqliteDurableInsert(benchmark::State& State, const char* Mode) {
  CountingVfs();
  const std::string file =
      (BenchFolder() / ("sqlite" + std::to_string(++GRun) + ".db")).string();
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "zqbcounting");
  sqlite3_exec(db, (std::string("PRAGMA journal_mode=") + Mode).c_str(), nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE t1(id INTEGER PRIMARY KEY, name TEXT, amount INTEGER)", nullptr,
               nullptr, nullptr);
  sqlite3_exec(db, "CREATE INDEX t1name ON t1(name)", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t1(id, name, amount) VALUES (?, ?, 0)", -1, &insert, nullptr);
  const int64_t syncsBefore = GSqliteSyncs.load();
  int64_t key = 0;
  for (auto _ : State) {
    ++key;
    const std::string name = "name" + std::to_string(key % 997);
    sqlite3_bind_int64(insert, 1, key);
    sqlite3_bind_text(insert, 2, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) State.SkipWithError("insert failed");
    sqlite3_reset(insert);
  }
  State.SetItemsProcessed(State.iterations());
  State.counters["syncs/commit"] =
      double(GSqliteSyncs.load() - syncsBefore) / double(State.iterations());
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

void BM_SqliteDeleteDurableInsert(benchmark::State& State) { SqliteDurableInsert(State, "DELETE"); }
void BM_SqliteWalDurableInsert(benchmark::State& State) { SqliteDurableInsert(State, "WAL"); }
BENCHMARK(BM_SqliteDeleteDurableInsert)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_SqliteWalDurableInsert)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

ZQB_BENCH_PEER("BM_JournalDurableInsert", "BM_SqliteDeleteDurableInsert");
ZQB_BENCH_PEER("BM_JournalDurableInsert", "BM_SqliteWalDurableInsert");

}  // namespace
