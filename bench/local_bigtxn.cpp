// One large transaction against SQLite: the memory a transaction takes.
//
//   p  id INTEGER primary key, name VARCHAR(20), v INTEGER
//
//   BigTxn/Insert        ZQB_BIGTXN_ROWS executions (default 10,000,000) of a
//                        prepared INSERT of one row (parameters id, name, v)
//                        in one transaction, then its commit
//   SqliteBigTxn/Insert  the same on SQLite (libsqlite3 in this binary),
//                        synchronous=OFF
//
// Each side runs in a child process of its own, so that its peak resident
// size (VmHWM of /proc/self/status) is its own: the counters PeakRSS_MB and
// the child's CPU and wall seconds come back through a pipe, and the run's
// time is the child's wall time. Our engine keeps its session's default
// (FlushWrites off) and the engine's default bound of deferred writes per
// table file (ZQB_BIGTXN_LIMIT sets another bound in bytes: a bound above the
// transaction's size keeps every changed page in memory). The child checks its work: every insert affects its row and
// the committed table counts every row.
//
// Files live in a folder of this process under /tmp, removed at exit.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/zqbbenchpeers.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "engine/values/zqbparams.h"
#include "tests/engine/local/session/zqbsessiondbworld.h"

namespace {

using namespace zqbsessiondbtest;

ZQB_BENCH_PEER("BM_BigTxn_Insert", "BM_SqliteBigTxn_Insert");

const std::filesystem::path& BenchFolder() { return zqbbench::BenchFolder("bigtxn"); }

int64_t Rows() {
  const char* text = std::getenv("ZQB_BIGTXN_ROWS");
  const int64_t rows = text ? std::atoll(text) : 0;
  return rows > 0 ? rows : 10000000;
}

std::string NameOf(int64_t I) { return "name-" + std::to_string(I); }
int32_t ValueOf(int64_t I) { return int32_t((I * 7919) % 1000003); }

// What a child reports.
struct TChildFigures {
  int64_t PeakKiB = 0;
  double Wall = 0;
  double Cpu = 0;
  int32_t Complete = 0;
};

int64_t PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
  return 0;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs Body in a child process; its figures, or Complete 0 when it failed.
template <typename TBody>
TChildFigures InChild(TBody Body) {
  int fds[2];
  TChildFigures figures;
  if (pipe(fds) != 0) return figures;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    TChildFigures mine;
    try {
      const double cpu = CpuSeconds();
      const auto start = std::chrono::steady_clock::now();
      mine.Complete = Body() ? 1 : 0;
      mine.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      mine.Cpu = CpuSeconds() - cpu;
      mine.PeakKiB = PeakResidentKiB();
    } catch (const std::exception& E) {
      std::fprintf(stderr, "%s\n", E.what());
      mine.Complete = 0;
    }
    [[maybe_unused]] const ssize_t put = write(fds[1], &mine, sizeof(mine));
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  if (child > 0) {
    if (read(fds[0], &figures, sizeof(figures)) != ssize_t(sizeof(figures))) figures = {};
    int status = 0;
    waitpid(child, &status, 0);
  }
  close(fds[0]);
  return figures;
}

void Report(benchmark::State& State, const TChildFigures& Figures) {
  if (!Figures.Complete) {
    State.SkipWithError("the transaction failed");
    return;
  }
  State.SetIterationTime(Figures.Wall);
  State.counters["PeakRSS_MB"] = double(Figures.PeakKiB) / 1024.0;
  State.counters["ChildCPU_s"] = Figures.Cpu;
  State.SetItemsProcessed(Rows());
}

bool OursInsert(const std::string& Folder) {
  std::filesystem::remove_all(Folder);
  std::filesystem::create_directories(Folder);
  std::unique_ptr<TZQBEngineManager> engine = zqbsessiontest::OpenEngine(Folder + "/");
  auto world = std::make_unique<TSessionDb>(*engine);
  if (const char* limit = std::getenv("ZQB_BIGTXN_LIMIT"))
    world->Session->Settings().SetDeferredWriteLimit(std::atoll(limit));
  CreateTable(*world->Database,
              "CREATE TABLE \"p\" (id INTEGER, name VARCHAR(20), v INTEGER, PRIMARY KEY (id))");
  TZQBLocalStatementManager insert(world->Database);
  insert.Prepare(u"INSERT INTO \"p\" (\"id\", \"name\", \"v\") VALUES (?, ?, ?)");
  const int64_t rows = Rows();
  bool complete = true;
  world->Database->StartTransaction({}, 1000);
  for (int64_t i = 1; i <= rows; ++i) {
    insert.ParamValues()->Params(0)->SetAsInteger(int32_t(i));
    insert.ParamValues()->Params(1)->SetAsString(U16(NameOf(i)));
    insert.ParamValues()->Params(2)->SetAsInteger(ValueOf(i));
    std::unique_ptr<TZQBCursor> none(insert.Execute());
    complete = insert.AffectedRowCount() == 1 && complete;
  }
  world->Database->Commit(false, false);
  TZQBLocalStatementManager count(world->Database);
  count.Prepare(u"SELECT COUNT(*) FROM \"p\"");
  std::unique_ptr<TZQBCursor> result(count.Execute());
  std::unique_ptr<TZQBCursorRow> row(result->CreateRow(true));
  result->First();
  result->GetCurrentRow(row.get(), false);
  TZQBCursorColumns* columns = result->CursorColumns();
  const int64_t counted =
      row->Values()->Items(columns->GetCursorColumn(0)->SourceColumn()->Position())->AsLargeInt();
  return complete && counted == rows;
}

bool SqliteInsert(const std::string& Path) {
  std::filesystem::remove(Path);
  sqlite3* db = nullptr;
  sqlite3_open(Path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE p(id INTEGER PRIMARY KEY, name VARCHAR(20), v INTEGER)", nullptr,
               nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO p (id, name, v) VALUES (?1, ?2, ?3)", -1, &insert, nullptr);
  const int64_t rows = Rows();
  bool complete = true;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int64_t i = 1; i <= rows; ++i) {
    const std::string name = NameOf(i);
    sqlite3_bind_int(insert, 1, int32_t(i));
    sqlite3_bind_text(insert, 2, name.data(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, ValueOf(i));
    complete = sqlite3_step(insert) == SQLITE_DONE && complete;
    sqlite3_reset(insert);
  }
  complete = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && complete;
  sqlite3_finalize(insert);
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM p", -1, &count, nullptr);
  const bool counted = sqlite3_step(count) == SQLITE_ROW && sqlite3_column_int64(count, 0) == rows;
  sqlite3_finalize(count);
  sqlite3_close(db);
  return complete && counted;
}

void BM_BigTxn_Insert(benchmark::State& State) {
  for (auto _ : State)
    Report(State, InChild([] { return OursInsert((BenchFolder() / "ours").string()); }));
}

void BM_SqliteBigTxn_Insert(benchmark::State& State) {
  for (auto _ : State)
    Report(State, InChild([] { return SqliteInsert((BenchFolder() / "bigtxn.db").string()); }));
}

}  // namespace

BENCHMARK(BM_BigTxn_Insert)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SqliteBigTxn_Insert)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
