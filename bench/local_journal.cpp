// Durable one-row commits, FlushWrites on, against SQLite with
// synchronous=FULL in journal_mode=DELETE and WAL (libsqlite3 in this
// binary, a prepared autocommitted INSERT into a table with the same
// primary key and secondary index, on a VFS that wraps the default one and
// counts xSync):
//
//   BM_JournalDurableInsert     one row through the row and index navigators,
//                               the table's files committed through the
//                               journal with durability asked
//   BM_Table_DurableInsert      one row through the table manager's Insert,
//                               autocommitted with FlushWrites on
//   BM_Table_DurableInsert4     four writer processes, each on a table of
//                               its own in one database (one journal),
//                               for a fixed time; its figure is the time
//                               of one commit (all writers' commits over
//                               the period), so that the pairs compare
//                               commit rates
//   BM_Sqlite...                the same on SQLite (four processes on four
//                               tables of one database file for the last)
//
// Steady state: before the timing each engine commits past its first
// checkpoint (ours: the journal's 4 MB; SQLite's WAL: 1000 pages), so that
// both write over journal space their file already has.
// Figures: commits per second (items_per_second) and flushes per commit
// ("syncs/commit"; ours counted in the platform layer, every fdatasync of
// the process, SQLite's by the VFS). Ours leaves the checkpoints apart: the
// run's checkpoints ("checkpoints") flush the table files and restart the
// journal, counted in "ckpt-syncs/commit".
// Files live in a folder of this process under TMPDIR, removed at exit.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/zqbbenchpeers.h"
#include "engine/local/files/zqbjournal.h"
#include "engine/services/zqbosfilemgr.h"
#include "platform/zqbplfile.h"
#include "tests/engine/local/files/zqbjournaltest.h"
#include "tests/engine/local/tables/zqbtablemgrworld.h"

namespace {

const std::filesystem::path& BenchFolder() { return zqbbench::BenchFolder("journal"); }

int GRun = 0;

// The flushes a run's checkpoints cost: the files the journal names and the
// restarted journal.
struct TSyncCount {
  int64_t Flushes = 0;
  int64_t Checkpoints = 0;
  int64_t CheckpointFlushes = 0;
};

void ReportSyncs(benchmark::State& State, double Commits, const TSyncCount& Count) {
  State.counters["syncs/commit"] =
      double(Count.Flushes - Count.CheckpointFlushes) / std::max(Commits, 1.0);
  State.counters["checkpoints"] = double(Count.Checkpoints);
  State.counters["ckpt-syncs/commit"] = double(Count.CheckpointFlushes) / std::max(Commits, 1.0);
}

void BM_JournalDurableInsert(benchmark::State& State) {
  const std::filesystem::path folder = BenchFolder() / ("ours" + std::to_string(++GRun));
  std::filesystem::create_directories(folder);
  zqblocaltest::TSharedOSFileManager files;
  TZQBEngineManagerSettings settings;
  zqbjournaltest::TJournalTable table(files, settings, zqbpl::Utf8ToUtf16(folder.string()) + u"/",
                                      u"T1", true);
  TZQBJournal* journal = table.Rows->Journal();
  int32_t key = 0;
  while (journal->Checkpoints() == 0) {
    ++key;
    table.Insert(key, u"name" + zqbpl::Utf8ToUtf16(std::to_string(key % 997)), 0);
    TZQBJournal::CommitFiles(table.FilesOf(), true);
  }
  const int32_t warm = key;
  const int64_t flushesBefore = zqbpl::TPlFile::ProcessFlushes();
  const int64_t checkpointsBefore = journal->Checkpoints();
  for (auto _ : State) {
    ++key;
    table.Insert(key, u"name" + zqbpl::Utf8ToUtf16(std::to_string(key % 997)), 0);
    TZQBJournal::CommitFiles(table.FilesOf(), true);
  }
  TSyncCount count;
  count.Flushes = zqbpl::TPlFile::ProcessFlushes() - flushesBefore;
  count.Checkpoints = journal->Checkpoints() - checkpointsBefore;
  count.CheckpointFlushes = count.Checkpoints * (3 + 1);
  State.SetItemsProcessed(State.iterations());
  ReportSyncs(State, double(State.iterations()), count);
  State.counters["warm-up"] = double(warm);
  if (table.Rows->RowCount() != key) State.SkipWithError("rows missing");
}
BENCHMARK(BM_JournalDurableInsert)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

// ---- Through the table manager ------------------------------------------------------------

// A session of the database in Folder with the table Name (ID INTEGER
// primary key, Name VARCHAR(40) with an index of its own, Amount), opened,
// FlushWrites on.
struct TDurableTable {
  TDurableTable(const std::filesystem::path& Folder, const std::u16string& Name, int32_t Slot)
      : Session(Files, zqbpl::Utf8ToUtf16(Folder.string() + "/"), 0) {
    Session.Settings.SetCharacterSet(0);
    TZQBBaseTable* table = Session.World.CreateTable(
        "CREATE TABLE \"" + zqbpl::Utf16ToUtf8(Name) +
        "\" (ID INTEGER, Name VARCHAR(40), Amount INTEGER, CONSTRAINT pk_" +
        zqbpl::Utf16ToUtf8(Name) + " PRIMARY KEY (ID))");
    table->SetLockSlot(Slot);
    auto* index = static_cast<TZQBIndex*>(table->Indexes()->GetNewObject());
    index->SetName(u"ix_name");
    index->SetIndexType(ZQBIndexPlain);
    index->IndexColumns()->AddColumn(table->Columns()->FindColumn(u"Name", true));
    table->Indexes()->Add(index);
    table->AdjustIndexPageSize(index);
    Session.FlushWritesSetting = true;
    Manager = Session.Open(Name);
    Row = std::make_unique<zqbtablemgrtest::TTestRow>(Manager);
  }
  ~TDurableTable() { Session.Close(Manager); }
  // One autocommitted INSERT.
  bool Insert(int32_t Key) {
    Row->Values->Clear();
    Row->Values->Items(1)->SetAsInteger(Key);
    Row->Values->Items(2)->SetAsString(u"name" + zqbpl::Utf8ToUtf16(std::to_string(Key % 997)));
    Row->Values->Items(3)->SetAsInteger(0);
    return Manager->Insert(Row->Values.get(), Row->Number, Row->Version, Row->UpdateCounter,
                           false);
  }
  int64_t Checkpoints() {
    TZQBJournal* journal = Manager->GetRowsetManager()->Journal();
    return journal ? journal->Checkpoints() : 0;
  }

  zqblocktest::TSharedOSFileManager Files;
  zqbtablemgrtest::TTestSession Session;
  TZQBTableManager* Manager = nullptr;
  std::unique_ptr<zqbtablemgrtest::TTestRow> Row;
};

void BM_Table_DurableInsert(benchmark::State& State) {
  const std::filesystem::path folder = BenchFolder() / ("table" + std::to_string(++GRun));
  std::filesystem::create_directories(folder);
  TDurableTable table(folder, u"Bench", 1);
  int32_t key = 0;
  while (table.Checkpoints() == 0)
    if (!table.Insert(++key)) State.SkipWithError("insert failed");
  const int32_t warm = key;
  const int64_t flushesBefore = zqbpl::TPlFile::ProcessFlushes();
  const int64_t checkpointsBefore = table.Checkpoints();
  for (auto _ : State)
    if (!table.Insert(++key)) State.SkipWithError("insert failed");
  TSyncCount count;
  count.Flushes = zqbpl::TPlFile::ProcessFlushes() - flushesBefore;
  count.Checkpoints = table.Checkpoints() - checkpointsBefore;
  // Row and index files, then the journal.
  count.CheckpointFlushes = count.Checkpoints * (2 + 1);
  State.SetItemsProcessed(State.iterations());
  ReportSyncs(State, double(State.iterations()), count);
  State.counters["warm-up"] = double(warm);
  if (table.Manager->RowCount() != key) State.SkipWithError("rows missing");
}
BENCHMARK(BM_Table_DurableInsert)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

// ---- Four writer processes ----------------------------------------------------------------

constexpr int kWriters = 4;
constexpr auto kWriterRun = std::chrono::milliseconds(3000);

// What a writer process reports on its pipe.
struct TWriterResult {
  int64_t Commits = 0;
  int64_t Flushes = 0;
  int64_t Checkpoints = 0;
  int64_t Failed = 0;
};

// Runs Writer(I, Start, End, Result) in kWriters processes at once; returns
// their results summed, and the seconds they ran.
template <typename TWriter>
TWriterResult RunWriters(TWriter Writer, double& Seconds) {
  const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  const auto end = start + kWriterRun;
  int pipes[kWriters][2];
  pid_t children[kWriters];
  for (int i = 0; i < kWriters; ++i) {
    if (pipe(pipes[i]) != 0) return {};
    children[i] = fork();
    if (children[i] == 0) {
      close(pipes[i][0]);
      TWriterResult result;
      Writer(i, start, end, result);
      const ssize_t put = write(pipes[i][1], &result, sizeof result);
      _exit(put == ssize_t(sizeof result) ? 0 : 1);
    }
    close(pipes[i][1]);
  }
  TWriterResult total;
  for (int i = 0; i < kWriters; ++i) {
    TWriterResult r;
    if (read(pipes[i][0], &r, sizeof r) != ssize_t(sizeof r)) r.Failed = 1;
    close(pipes[i][0]);
    int status = 0;
    waitpid(children[i], &status, 0);
    total.Commits += r.Commits;
    total.Flushes += r.Flushes;
    total.Checkpoints += r.Checkpoints;
    total.Failed += r.Failed;
  }
  Seconds = std::chrono::duration<double>(kWriterRun).count();
  return total;
}

void BM_Table_DurableInsert4(benchmark::State& State) {
  const std::filesystem::path folder = BenchFolder() / ("four" + std::to_string(++GRun));
  std::filesystem::create_directories(folder);
  {
    // The journal past its first checkpoint, from a table of its own.
    TDurableTable warm(folder, u"Warm", kWriters + 1);
    for (int32_t key = 1; warm.Checkpoints() == 0; ++key)
      if (!warm.Insert(key)) State.SkipWithError("insert failed");
  }
  TWriterResult total;
  for (auto _ : State) {
    double seconds = 0;
    total = RunWriters(
        [&](int I, auto Start, auto End, TWriterResult& Result) {
          TDurableTable table(folder, u"Bench" + zqbpl::Utf8ToUtf16(std::to_string(I)), I + 1);
          // The first commit creates what the table still lacks.
          table.Insert(1);
          std::this_thread::sleep_until(Start);
          const int64_t flushes = zqbpl::TPlFile::ProcessFlushes();
          const int64_t checkpoints = table.Checkpoints();
          int32_t key = 1;
          while (std::chrono::steady_clock::now() < End) {
            if (!table.Insert(++key)) ++Result.Failed;
            ++Result.Commits;
          }
          Result.Flushes = zqbpl::TPlFile::ProcessFlushes() - flushes;
          Result.Checkpoints = table.Checkpoints() - checkpoints;
          if (table.Manager->RowCount() != key) ++Result.Failed;
        },
        seconds);
    // The time of one commit of the four writers together, so that the pairs
    // compare commit rates (the run itself lasts the fixed writer period).
    State.SetIterationTime(seconds / std::max(double(total.Commits), 1.0));
  }
  if (total.Failed) State.SkipWithError("a writer failed");
  TSyncCount count;
  count.Flushes = total.Flushes;
  count.Checkpoints = total.Checkpoints;
  count.CheckpointFlushes = total.Checkpoints * (2 * kWriters + 1);
  State.SetItemsProcessed(total.Commits);
  ReportSyncs(State, double(total.Commits), count);
}
BENCHMARK(BM_Table_DurableInsert4)->Unit(benchmark::kMicrosecond)->Iterations(1)->UseManualTime();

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

sqlite3* OpenSqlite(const std::string& File, const char* Mode) {
  CountingVfs();
  sqlite3* db = nullptr;
  sqlite3_open_v2(File.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "zqbcounting");
  sqlite3_busy_timeout(db, 60000);
  sqlite3_exec(db, (std::string("PRAGMA journal_mode=") + Mode).c_str(), nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  return db;
}

void CreateSqliteTable(sqlite3* Db, const std::string& Name) {
  sqlite3_exec(Db,
               ("CREATE TABLE IF NOT EXISTS " + Name +
                "(id INTEGER PRIMARY KEY, name TEXT, amount INTEGER)")
                   .c_str(),
               nullptr, nullptr, nullptr);
  sqlite3_exec(Db, ("CREATE INDEX IF NOT EXISTS " + Name + "name ON " + Name + "(name)").c_str(),
               nullptr, nullptr, nullptr);
}

sqlite3_stmt* PrepareSqliteInsert(sqlite3* Db, const std::string& Name) {
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(Db, ("INSERT INTO " + Name + "(id, name, amount) VALUES (?, ?, 0)").c_str(),
                     -1, &insert, nullptr);
  return insert;
}

// Commits before SQLite's timing: past its WAL's first checkpoint (1000
// pages; a commit writes about three). A rollback journal starts anew at
// every commit.
int64_t WarmUpOf(const char* Mode) { return std::strcmp(Mode, "WAL") == 0 ? 1000 : 0; }

bool SqliteInsert(sqlite3_stmt* Insert, int64_t Key) {
  const std::string name = "name" + std::to_string(Key % 997);
  sqlite3_bind_int64(Insert, 1, Key);
  sqlite3_bind_text(Insert, 2, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
  const bool done = sqlite3_step(Insert) == SQLITE_DONE;
  sqlite3_reset(Insert);
  return done;
}

void SqliteDurableInsert(benchmark::State& State, const char* Mode) {
  const std::string file =
      (BenchFolder() / ("sqlite" + std::to_string(++GRun) + ".db")).string();
  sqlite3* db = OpenSqlite(file, Mode);
  CreateSqliteTable(db, "t1");
  sqlite3_stmt* insert = PrepareSqliteInsert(db, "t1");
  int64_t key = 0;
  while (key < WarmUpOf(Mode))
    if (!SqliteInsert(insert, ++key)) State.SkipWithError("insert failed");
  const int64_t syncsBefore = GSqliteSyncs.load();
  for (auto _ : State)
    if (!SqliteInsert(insert, ++key)) State.SkipWithError("insert failed");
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

void SqliteDurableInsert4(benchmark::State& State, const char* Mode) {
  const std::string file =
      (BenchFolder() / ("sqlite" + std::to_string(++GRun) + ".db")).string();
  {
    sqlite3* db = OpenSqlite(file, Mode);
    for (int i = 0; i < kWriters; ++i) CreateSqliteTable(db, "t" + std::to_string(i));
    CreateSqliteTable(db, "warm");
    sqlite3_stmt* insert = PrepareSqliteInsert(db, "warm");
    for (int64_t key = 1; key <= WarmUpOf(Mode); ++key)
      if (!SqliteInsert(insert, key)) State.SkipWithError("insert failed");
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
  TWriterResult total;
  for (auto _ : State) {
    double seconds = 0;
    total = RunWriters(
        [&](int I, auto Start, auto End, TWriterResult& Result) {
          sqlite3* db = OpenSqlite(file, Mode);
          sqlite3_stmt* insert = PrepareSqliteInsert(db, "t" + std::to_string(I));
          std::this_thread::sleep_until(Start);
          const int64_t syncs = GSqliteSyncs.load();
          int64_t key = 0;
          while (std::chrono::steady_clock::now() < End) {
            if (!SqliteInsert(insert, ++key)) ++Result.Failed;
            ++Result.Commits;
          }
          Result.Flushes = GSqliteSyncs.load() - syncs;
          sqlite3_finalize(insert);
          sqlite3_close(db);
        },
        seconds);
    // The time of one commit of the four writers together, so that the pairs
    // compare commit rates (the run itself lasts the fixed writer period).
    State.SetIterationTime(seconds / std::max(double(total.Commits), 1.0));
  }
  if (total.Failed) State.SkipWithError("a writer failed");
  State.SetItemsProcessed(total.Commits);
  State.counters["syncs/commit"] = double(total.Flushes) / std::max(double(total.Commits), 1.0);
}

void BM_SqliteDeleteDurableInsert4(benchmark::State& State) {
  SqliteDurableInsert4(State, "DELETE");
}
void BM_SqliteWalDurableInsert4(benchmark::State& State) { SqliteDurableInsert4(State, "WAL"); }
BENCHMARK(BM_SqliteDeleteDurableInsert4)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(BM_SqliteWalDurableInsert4)->Unit(benchmark::kMicrosecond)->Iterations(1)->UseManualTime();

ZQB_BENCH_PEER("BM_JournalDurableInsert", "BM_SqliteDeleteDurableInsert");
ZQB_BENCH_PEER("BM_JournalDurableInsert", "BM_SqliteWalDurableInsert");
ZQB_BENCH_PEER("BM_Table_DurableInsert", "BM_SqliteDeleteDurableInsert");
ZQB_BENCH_PEER("BM_Table_DurableInsert", "BM_SqliteWalDurableInsert");
ZQB_BENCH_PEER("BM_Table_DurableInsert4", "BM_SqliteDeleteDurableInsert4");
ZQB_BENCH_PEER("BM_Table_DurableInsert4", "BM_SqliteWalDurableInsert4");

}  // namespace
