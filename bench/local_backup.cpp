// BACKUP DATABASE and RESTORE DATABASE throughput, side by side in one run
// on one disk, over a database of about 100 MB (a table of 200,000 rows with
// an index, and a table of 8,000 BLOBs of 4 KB):
//
//   Backup/Plain    BACKUP at compression 0 into the store's backup file
//   Backup/Packed   BACKUP at compression 6
//   Restore/Plain   RESTORE of every table from the compression-0 backup
//                   into a second database (its previous files kept as
//                   backup copies, as a restore does)
//   Restore/Packed  the same from the compression-6 backup
//   Copy/Files      the table files copied with read and write in 128 KB
//                   pieces, as cp does without reflinks
//   Sqlite/Backup   sqlite3_backup_step(-1) of a SQLite database with the
//                   same rows (synchronous=OFF, the copy flushed once at its
//                   end like our backup's file)
//
// MB/s are bytes of table files (of the SQLite database for its run) per
// second: bytes_per_second in the table. Every run checks its work: the
// backup's size, the restored tables' row counts, the copies' sizes, the
// SQLite copy's page count. The peer lines hold each run against the copy
// of the same files and against SQLite's online backup, by bytes per second
// (the databases differ in size).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/zqbbackuploader.h"
#include "bench/zqbbenchpeers.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "tests/engine/local/database/zqbdbbackupworld.h"

namespace {

using namespace zqblocaldbtest;
using namespace zqbdbbackuptest;

constexpr int32_t kRows = zqbbench::kBackupRows;
constexpr int32_t kBlobs = zqbbench::kBackupBlobs;
constexpr int32_t kBlobSize = zqbbench::kBackupBlobSize;

ZQB_BENCH_PEER("BM_Backup_Plain", "BM_Copy_Files");
ZQB_BENCH_PEER("BM_Restore_Plain", "BM_Copy_Files");
ZQB_BENCH_PEER("BM_Backup_Plain", "BM_Sqlite_Backup");
ZQB_BENCH_PEER("BM_Backup_Packed", "BM_Sqlite_Backup");

std::string Native(const std::u16string& Text) { return zqbpl::Utf16ToUtf8(Text); }

uint8_t BlobByte(int32_t Id, int32_t At) { return zqbbench::BackupBlobByte(Id, At); }

std::string RowName(int32_t Id) { return zqbbench::BackupRowName(Id); }

// The database, its backups, a target database and the SQLite peer, made
// once.
struct TBench {
  TBench() : Source(World, u"DB"), Target(World, u"Target") {
    TZQBLocalDatabaseManager& db = Source.Db();
    db.Open(ltShared);
    zqbbench::LoadBackupDatabase(db);
    db.Close(false);
    for (const auto& entry : std::filesystem::directory_iterator(Folder(u"DB"))) {
      const std::string ext = entry.path().extension().string();
      if (ext == ".ZQBTbl" || ext == ".ZQBIdx" || ext == ".ZQBBlb") {
        Files.push_back(entry.path().string());
        Bytes += int64_t(entry.file_size());
      }
    }
    // The target takes the catalogue once; the runs restore the tables.
    Source.Db().Backup(u"catalog", u"Backups", {}, u"", 0, true, true, true);
    Target.Db().Restore(u"catalog", u"Backups", {}, true, true, false);
    MakeSqlite();
  }
  ~TBench() {
    if (Sqlite != nullptr) sqlite3_close(Sqlite);
  }
  std::string Folder(const std::u16string& Name) const {
    return Native(World.Folder.Path() + Name);
  }
  void MakeSqlite() {
    SqlitePath = Folder(u"peer.sqlite");
    sqlite3_open(SqlitePath.c_str(), &Sqlite);
    sqlite3_exec(Sqlite, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(Sqlite,
                 "CREATE TABLE rows(id INTEGER PRIMARY KEY, name TEXT);"
                 "CREATE INDEX byname ON rows(name);"
                 "CREATE TABLE blobs(id INTEGER PRIMARY KEY, data BLOB);"
                 "BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* row = nullptr;
    sqlite3_prepare_v2(Sqlite, "INSERT INTO rows VALUES(?, ?)", -1, &row, nullptr);
    for (int32_t id = 1; id <= kRows; ++id) {
      const std::string name = RowName(id);
      sqlite3_bind_int(row, 1, id);
      sqlite3_bind_text(row, 2, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
      sqlite3_step(row);
      sqlite3_reset(row);
    }
    sqlite3_finalize(row);
    sqlite3_stmt* blob = nullptr;
    sqlite3_prepare_v2(Sqlite, "INSERT INTO blobs VALUES(?, ?)", -1, &blob, nullptr);
    std::vector<uint8_t> data(kBlobSize);
    for (int32_t id = 1; id <= kBlobs; ++id) {
      for (int32_t i = 0; i < kBlobSize; ++i) data[size_t(i)] = BlobByte(id, i);
      sqlite3_bind_int(blob, 1, id);
      sqlite3_bind_blob(blob, 2, data.data(), kBlobSize, SQLITE_TRANSIENT);
      sqlite3_step(blob);
      sqlite3_reset(blob);
    }
    sqlite3_finalize(blob);
    sqlite3_exec(Sqlite, "COMMIT", nullptr, nullptr, nullptr);
    SqliteBytes = int64_t(std::filesystem::file_size(SqlitePath));
  }

  TDatabaseWorld World;
  TBackupDatabase Source;
  TBackupDatabase Target;
  std::vector<std::string> Files;
  int64_t Bytes = 0;
  sqlite3* Sqlite = nullptr;
  std::string SqlitePath;
  int64_t SqliteBytes = 0;
};

TBench& Bench() {
  static TBench* bench = new TBench();
  return *bench;
}

void RunBackup(benchmark::State& State, int32_t Compression) {
  TBench& b = Bench();
  const std::u16string name = Compression == 0 ? u"plain" : u"packed";
  for (auto _ : State) {
    if (!b.Source.Db().Backup(name, u"Backups", {}, u"bench", Compression, true, false, true))
      State.SkipWithError("the backup did not complete");
  }
  const int64_t size = int64_t(
      std::filesystem::file_size(b.Folder(u"Backups") + "/" + Native(name) + ".ZQBBkp"));
  if (Compression == 0 && size < b.Bytes) State.SkipWithError("the backup is short");
  State.SetBytesProcessed(State.iterations() * b.Bytes);
  State.counters["file_MB"] = double(size) / 1e6;
  State.counters["tables_MB"] = double(b.Bytes) / 1e6;
}

void RunRestore(benchmark::State& State, int32_t Compression) {
  TBench& b = Bench();
  const std::u16string name = Compression == 0 ? u"plain" : u"packed";
  if (!std::filesystem::exists(b.Folder(u"Backups") + "/" + Native(name) + ".ZQBBkp"))
    b.Source.Db().Backup(name, u"Backups", {}, u"bench", Compression, true, false, true);
  for (auto _ : State) {
    if (!b.Target.Db().Restore(name, u"Backups", {}, false, false, false))
      State.SkipWithError("the restore did not complete");
  }
  b.Target.Db().Open(ltShared);
  if (RowCount(b.Target.Db(), u"Rows") != kRows || RowCount(b.Target.Db(), u"Blobs") != kBlobs)
    State.SkipWithError("the restored tables lack rows");
  b.Target.Db().Close(false);
  State.SetBytesProcessed(State.iterations() * b.Bytes);
}

void BM_Backup_Plain(benchmark::State& State) { RunBackup(State, 0); }
void BM_Backup_Packed(benchmark::State& State) { RunBackup(State, 6); }
void BM_Restore_Plain(benchmark::State& State) { RunRestore(State, 0); }
void BM_Restore_Packed(benchmark::State& State) { RunRestore(State, 6); }

void BM_Copy_Files(benchmark::State& State) {
  TBench& b = Bench();
  const std::string target = b.Folder(u"Copy");
  std::filesystem::create_directories(target);
  std::vector<char> buffer(131072);
  for (auto _ : State) {
    int64_t copied = 0;
    for (const std::string& file : b.Files) {
      const std::string to = target + "/" + std::filesystem::path(file).filename().string();
      const int in = open(file.c_str(), O_RDONLY);
      const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      for (ssize_t n = read(in, buffer.data(), buffer.size()); n > 0;
           n = read(in, buffer.data(), buffer.size())) {
        if (write(out, buffer.data(), size_t(n)) != n) State.SkipWithError("short write");
        copied += n;
      }
      close(out);
      close(in);
    }
    if (copied != b.Bytes) State.SkipWithError("short copy");
  }
  State.SetBytesProcessed(State.iterations() * b.Bytes);
}

void BM_Sqlite_Backup(benchmark::State& State) {
  TBench& b = Bench();
  const std::string target = b.Folder(u"peer-copy.sqlite");
  for (auto _ : State) {
    std::filesystem::remove(target);
    sqlite3* copy = nullptr;
    sqlite3_open(target.c_str(), &copy);
    sqlite3_exec(copy, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    sqlite3_backup* backup = sqlite3_backup_init(copy, "main", b.Sqlite, "main");
    if (backup == nullptr || sqlite3_backup_step(backup, -1) != SQLITE_DONE)
      State.SkipWithError("the SQLite backup failed");
    const int pages = sqlite3_backup_pagecount(backup);
    sqlite3_backup_finish(backup);
    sqlite3_close(copy);
    // Flushed once at its end, as our backup's file is.
    const int file = open(target.c_str(), O_RDONLY);
    if (file < 0 || fdatasync(file) != 0) State.SkipWithError("the SQLite copy was not flushed");
    if (file >= 0) close(file);
    if (pages <= 0) State.SkipWithError("no pages");
  }
  State.SetBytesProcessed(State.iterations() * b.SqliteBytes);
  State.counters["db_MB"] = double(b.SqliteBytes) / 1e6;
}

BENCHMARK(BM_Backup_Plain)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Backup_Packed)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Restore_Plain)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Restore_Packed)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Copy_Files)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Sqlite_Backup)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
