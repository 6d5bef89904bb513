// BACKUP DATABASE as an SQL statement against the session operation it
// wraps, side by side in one run on one disk, over the database of the backup
// benchmarks (about 100 MB: zqbbackuploader.h) opened through a logged-in
// local session:
//
//   BackupSql/Plain   the prepared statement BACKUP DATABASE "db" AS ... TO
//                     STORE "Backups" COMPRESSION 0, executed through the
//                     database's statement manager (parse and validation
//                     once; each execution evaluates the clauses, calls the
//                     session and writes the success event)
//   BackupApi/Plain   TZQBLocalSessionManager::BackupDatabase with the same
//                     arguments
//   BackupSql/Packed, BackupApi/Packed   the same at compression 6
//
// MB/s are bytes of table files per second. Every run checks that the backup
// completed and that its file holds at least the table bytes (compression
// 0). The peer lines hold the statement against the call: the bar is the
// statement at most 5 % slower. Files live in a folder of this process under
// /tmp, removed at exit.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/zqbbackuploader.h"
#include "bench/zqbbenchpeers.h"
#include "engine/catalog/zqbstores.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "tests/engine/local/session/zqbsessiondbworld.h"

namespace {

using namespace zqbsessiondbtest;

ZQB_BENCH_PEER("BM_BackupSql_Plain", "BM_BackupApi_Plain");
ZQB_BENCH_PEER("BM_BackupSql_Packed", "BM_BackupApi_Packed");

const std::filesystem::path& BenchFolder() { return zqbbench::BenchFolder("backupsql"); }

// One session with "db" loaded and the store "Backups".
struct TOurs {
  TOurs() {
    std::filesystem::create_directories(BenchFolder() / "ours");
    Engine = zqbsessiontest::OpenEngine((BenchFolder() / "ours").string() + "/");
    World = std::make_unique<TSessionDb>(*Engine);
    TZQBStore* store = World->Session->BeginCreateStore(u"Backups");
    store->SetPath(u"Backups");
    World->Session->EndCreateStore(store);
    zqbbench::LoadBackupDatabase(*World->Database);
    for (const auto& entry : std::filesystem::directory_iterator(BenchFolder() / "ours" / "db")) {
      const std::string ext = entry.path().extension().string();
      if (ext == ".ZQBTbl" || ext == ".ZQBIdx" || ext == ".ZQBBlb")
        Bytes += int64_t(entry.file_size());
    }
  }
  ~TOurs() {
    World.reset();
    Engine.reset();
  }
  int64_t BackupSize(const std::string& Name) const {
    return int64_t(
        std::filesystem::file_size(BenchFolder() / "ours" / "Backups" / (Name + ".ZQBBkp")));
  }
  std::unique_ptr<TZQBEngineManager> Engine;
  std::unique_ptr<TSessionDb> World;
  int64_t Bytes = 0;
};

TOurs& Ours() {
  static TOurs* ours = new TOurs();
  return *ours;
}

template <typename TBody>
void Guarded(benchmark::State& State, TBody Body) {
  try {
    Body();
  } catch (const std::exception& E) {
    State.SkipWithError(E.what());
  }
}

void Finish(benchmark::State& State, const std::string& Name, int32_t Compression) {
  TOurs& ours = Ours();
  const int64_t size = ours.BackupSize(Name);
  if (Compression == 0 && size < ours.Bytes) State.SkipWithError("the backup is short");
  State.SetBytesProcessed(State.iterations() * ours.Bytes);
  State.counters["file_MB"] = double(size) / 1e6;
  State.counters["tables_MB"] = double(ours.Bytes) / 1e6;
}

void RunSql(benchmark::State& State, int32_t Compression) {
  const std::string name = Compression == 0 ? "sqlplain" : "sqlpacked";
  Guarded(State, [&] {
    TOurs& ours = Ours();
    TZQBLocalStatementManager statement(ours.World->Database);
    statement.Prepare(U16("BACKUP DATABASE \"db\" AS \"" + name + "\" TO STORE \"Backups\" "
                          "COMPRESSION " + std::to_string(Compression)));
    for (auto _ : State) {
      std::unique_ptr<TZQBCursor> result(statement.Execute());
    }
    Finish(State, name, Compression);
  });
}

void RunApi(benchmark::State& State, int32_t Compression) {
  const std::string name = Compression == 0 ? "apiplain" : "apipacked";
  Guarded(State, [&] {
    TOurs& ours = Ours();
    for (auto _ : State) {
      if (!ours.World->Session->BackupDatabase(u"db", U16(name), u"Backups", {}, u"",
                                                 Compression, false, false, true))
        State.SkipWithError("the backup did not complete");
    }
    Finish(State, name, Compression);
  });
}

void BM_BackupSql_Plain(benchmark::State& State) { RunSql(State, 0); }
void BM_BackupApi_Plain(benchmark::State& State) { RunApi(State, 0); }
void BM_BackupSql_Packed(benchmark::State& State) { RunSql(State, 6); }
void BM_BackupApi_Packed(benchmark::State& State) { RunApi(State, 6); }

BENCHMARK(BM_BackupSql_Plain)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_BackupApi_Plain)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_BackupSql_Packed)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BackupApi_Packed)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
