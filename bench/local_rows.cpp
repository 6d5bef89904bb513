// Row file throughput: one million rows of 100 bytes (a 104-byte row buffer:
// the 17-byte row header, an Integer ID and a fixed Bytes column) appended
// through the row-order navigator's Insert under an exclusive lock (write
// behaviour wbWhenFull, flushed and synced once at the end), then read back
// in physical order with First/Next, each row's ID and data read from its
// values. Peers in the same run:
//   Plain/Write, Plain/Read   the same bytes (1,000,000 x 104) with positional
//                             writes and reads of 64 KiB runs, one sync
//   SQLite/Insert             the same rows (id INTEGER, data BLOB of the same
//                             bytes) inserted with one prepared statement in
//                             one transaction, default journal, on a file in
//                             the temporary folder
//   SQLite/Scan               a full scan reading id and data of every row
// Expected: the row file's append and scan at least as fast as SQLite's.
// Figures are rows per second (items_per_second); the ratios to the peers
// follow the table.
//
// Every run makes its own data: each append starts from a file the engine
// itself has just dropped and created (a new table name per run, so no
// file object of an earlier run is reused), and every scan or read first
// writes what it reads. Every side checks what it did: the row file's count
// and size, the plain file's size, SQLite's count, and the scans' sums
// against the sum the data must give. Files live in a folder of their own
// under TMPDIR (named after the process), removed at exit.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/zqbbenchpeers.h"

#include "engine/foundation/zqbstream.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/files/zqbrownav.h"
#include "engine/local/files/zqbtablefile.h"
#include "engine/services/zqbcompress.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbosfilemgr.h"
#include "engine/values/zqbvalue.h"
#include "platform/zqbplfile.h"
#include "platform/zqbpltext.h"
#include "tests/engine/local/files/zqblocaldoubles.h"
#include "tests/engine/values/zqbtestcolumns.h"

namespace {

constexpr int32_t kRows = 1000000;
constexpr int32_t kRowBytes = 100;
constexpr int32_t kRun = 64 * 1024;

const std::filesystem::path& BenchFolder() { return zqbbench::BenchFolder("rows"); }

// The sum every scan of the rows must give: each row's ID and its first
// data byte.
int64_t ExpectedSum();

// The table manager as the row file sees it: ID Integer, Data Bytes(n) with
// n chosen so that the row is kRowBytes long, exclusively locked, with the
// table's default buffer sizes.
class TBenchTable : public zqblocaltest::TTableDouble {
 public:
  TBenchTable(TZQBFileManager& Files, TZQBEngineManagerSettings& Settings)
      : TTableDouble(Files, Settings) {
    FColumns.Add(u"ID", ZQB_DT_INTEGER);
    FColumns.Add(u"Data", ZQB_DT_BYTES, 0, 1);
    FColumns.Layout();
    const int32_t overhead = FColumns.RowsetRowSize() - 1;
    FColumns.FColumns.pop_back();
    FColumns.Add(u"Data", ZQB_DT_BYTES, 0, kRowBytes - overhead);
    FColumns.Layout();
    LockState.Include(lsExclusiveLocked);
    Name = u"Rows";
    CheckSum = 1;
    SuppressWarning = true;
    MaxRowBuffer = 32768;  // the table defaults
    MaxBlobBuffer = 32768;
    MaxPublishBuffer = 32768;
    IdentityColumn = -1;
    ProcessName = Session = Database = u"Bench";
    Handle = 1;
    Path = zqbpl::Utf8ToUtf16(BenchFolder().string());
  }

  int32_t DataLength() const { return FColumns.FColumns[1]->FLength; }
};

// The data bytes of row I (the same on every side).
void FillData(std::vector<uint8_t>& Data, int32_t I) {
  for (size_t k = 0; k < Data.size(); ++k) Data[k] = uint8_t(I * 31 + int32_t(k));
}

struct TRowFileSide {
  TZQBEngineManagerSettings Settings;
  TZQBOSFileManager Files;
  TBenchTable Table{Files, Settings};
  int32_t Runs = 0;
  TRowFileSide() { Files.Initialize(); }
  std::filesystem::path FileName() {
    return BenchFolder() /
           (zqbpl::Utf16ToUtf8(Table.Name) + zqbpl::Utf16ToUtf8(Settings.RowExtension()));
  }
};

TRowFileSide& RowFileSide() {
  static TRowFileSide* side = new TRowFileSide();
  return *side;
}

// The rows of the last run are dropped through the engine and the next run
// gets a table of its own; returns false when the new file already exists.
bool NewRowFile(TRowFileSide& Side) {
  if (Side.Runs > 0) {
    TZQBRowsetManager old(&Side.Table);
    old.Drop();
  }
  Side.Table.Name = u"Rows" + zqbpl::Utf8ToUtf16(std::to_string(++Side.Runs));
  return !std::filesystem::exists(Side.FileName());
}

// The appended file holds every row: its header's count and its size.
bool CheckRowFile(TRowFileSide& Side) {
  TZQBRowsetManager rows(&Side.Table);
  rows.Open();
  const bool counted = rows.RowCount() == kRows;
  rows.Close();
  const auto size = std::filesystem::file_size(Side.FileName());
  return counted && size >= uintmax_t(kRows) * uintmax_t(Side.Table.RowsetRowSize());
}

void AppendRows(TRowFileSide& Side) {
  TZQBRowsetManager rows(&Side.Table);
  rows.CreateAndOpen();
  {
    TZQBRowsetNavigator nav(&rows);
    zqbtest::TTestRowValues values(Side.Settings.CharacterSet(),
                                   *static_cast<zqbtest::TTestColumns*>(Side.Table.Columns()));
    std::vector<uint8_t> data(size_t(Side.Table.DataLength()));
    TZQBBytes bytes(data.size());
    for (int32_t i = 1; i <= kRows; ++i) {
      FillData(data, i);
      std::memcpy(bytes.data(), data.data(), data.size());
      values.Items(0)->SetAsInteger(i);
      values.Items(1)->SetAsBytes(bytes);
      int32_t number = 0, counter = 0;
      nav.Insert(rows.GetLastVersion(), &values, number, counter);
    }
  }
  rows.FlushFile(true);
  rows.Close();
}

void RowFileAppend(benchmark::State& State) {
  TRowFileSide& side = RowFileSide();
  for (auto _ : State) {
    State.PauseTiming();
    if (!NewRowFile(side)) State.SkipWithError("the new row file was there before");
    State.ResumeTiming();
    AppendRows(side);
    State.PauseTiming();
    if (!CheckRowFile(side)) State.SkipWithError("the row file misses rows");
    State.ResumeTiming();
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * kRows);
}

void RowFileScan(benchmark::State& State) {
  TRowFileSide& side = RowFileSide();
  if (!NewRowFile(side)) State.SkipWithError("the new row file was there before");
  AppendRows(side);
  for (auto _ : State) {
    int64_t sum = 0;
    TZQBRowsetManager rows(&side.Table);
    rows.Open();
    TZQBRowsetNavigator nav(&rows);
    TZQBRowsetRowValues& values = *nav.RowValues();
    bool changes = false;
    int32_t count = 0;
    for (bool more = nav.First(changes); more; more = nav.Next(changes)) {
      sum += values.Items(0)->GetInteger();
      int32_t length = 0;
      const uint8_t* data = values.Items(1)->GetBytesBuffer(length);
      sum += length > 0 ? data[0] : 0;
      ++count;
    }
    rows.Close();
    if (count != kRows) State.SkipWithError("row count");
    if (sum != ExpectedSum()) State.SkipWithError("the scan's sum is not the rows' sum");
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * kRows);
}

// ---- Plain positional I/O of the same bytes --------------------------------------

std::string PlainFileName() { return (BenchFolder() / "plain.dat").string(); }

int32_t RowSize() { return RowFileSide().Table.RowsetRowSize(); }

int64_t ExpectedSum() {
  int64_t sum = 0;
  for (int32_t i = 1; i <= kRows; ++i) sum += i + uint8_t(i * 31);
  return sum;
}

// The row bytes as the plain side writes them: the ID at offset 18 (after
// the 17-byte row header and the presence byte), the data at 22.
constexpr int32_t kPlainIdOffset = 18;
constexpr int32_t kPlainDataOffset = 22;

// Writes the rows' bytes in 64 KiB runs; returns the bytes written.
int64_t WritePlainFile(int32_t RowSize) {
  std::vector<uint8_t> run(kRun);
  std::vector<uint8_t> data(size_t(RowFileSide().Table.DataLength()));
  {
    std::filesystem::remove(PlainFileName());
    zqbpl::TPlFile f;
    f.Open(PlainFileName(), zqbpl::PL_FILE_CREATE);
    int64_t offset = 0;
    int32_t filled = 0;
    for (int32_t i = 1; i <= kRows; ++i) {
      // Row bytes laid out as the row file lays them out; runs split rows
      // where 64 KiB ends.
      uint8_t row[256] = {};
      FillData(data, i);
      row[kPlainIdOffset - 1] = 1;
      std::memcpy(row + kPlainIdOffset, &i, 4);
      std::memcpy(row + kPlainDataOffset, data.data(), data.size());
      for (int32_t k = 0; k < RowSize;) {
        const int32_t n = std::min(RowSize - k, kRun - filled);
        std::memcpy(run.data() + filled, row + k, size_t(n));
        filled += n;
        k += n;
        if (filled == kRun) {
          f.Write(offset, run.data(), kRun);
          offset += kRun;
          filled = 0;
        }
      }
    }
    if (filled > 0) f.Write(offset, run.data(), filled);
    f.Flush();
    f.Close();
    return offset + filled;
  }
}

void PlainWrite(benchmark::State& State) {
  const int32_t rowSize = RowSize();
  const int64_t total = int64_t(kRows) * rowSize;
  for (auto _ : State) {
    const int64_t written = WritePlainFile(rowSize);
    State.PauseTiming();
    if (written != total || int64_t(std::filesystem::file_size(PlainFileName())) != total)
      State.SkipWithError("the plain file has not the rows' size");
    State.ResumeTiming();
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * kRows);
}

// Reads the rows back in 64 KiB runs: each row's ID and first data byte, as
// the row file's scan reads them (a row may straddle two runs).
void PlainRead(benchmark::State& State) {
  const int32_t rowSize = RowSize();
  const int64_t total = int64_t(kRows) * rowSize;
  if (WritePlainFile(rowSize) != total) State.SkipWithError("the plain file was not written");
  std::vector<uint8_t> run(size_t(kRun) + 256);
  for (auto _ : State) {
    int64_t sum = 0;
    int32_t rows = 0;
    zqbpl::TPlFile f;
    f.Open(PlainFileName(), 0);
    int32_t carried = 0;  // bytes of a row begun in the previous run
    for (int64_t offset = 0; offset < total; offset += kRun) {
      const int32_t n = int32_t(std::min<int64_t>(kRun, total - offset));
      if (f.Read(offset, run.data() + carried, n) != n) break;
      const int32_t held = carried + n;
      int32_t p = 0;
      for (; p + rowSize <= held; p += rowSize, ++rows) {
        int32_t id = 0;
        std::memcpy(&id, run.data() + p + kPlainIdOffset, 4);
        sum += id + run[size_t(p + kPlainDataOffset)];
      }
      carried = held - p;
      std::memmove(run.data(), run.data() + p, size_t(carried));
    }
    f.Close();
    if (rows != kRows) State.SkipWithError("row count");
    if (sum != ExpectedSum()) State.SkipWithError("the read's sum is not the rows' sum");
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * kRows);
}

// ---- SQLite ---------------------------------------------------------------------------

std::string SqliteFileName() { return (BenchFolder() / "rows.sqlite").string(); }

void Exec(sqlite3* Db, const char* Sql) { sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr); }

void SqliteInsertRows() {
  std::filesystem::remove(SqliteFileName());
  std::filesystem::remove(SqliteFileName() + "-journal");
  sqlite3* db = nullptr;
  sqlite3_open(SqliteFileName().c_str(), &db);
  Exec(db, "CREATE TABLE t(id INTEGER, data BLOB)");
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
  std::vector<uint8_t> data(size_t(RowFileSide().Table.DataLength()));
  for (int32_t i = 1; i <= kRows; ++i) {
    FillData(data, i);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_blob(insert, 2, data.data(), int(data.size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

int64_t SqliteCount() {
  sqlite3* db = nullptr;
  sqlite3_open(SqliteFileName().c_str(), &db);
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &count, nullptr);
  const int64_t n = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
  sqlite3_finalize(count);
  sqlite3_close(db);
  return n;
}

void SqliteInsert(benchmark::State& State) {
  for (auto _ : State) {
    SqliteInsertRows();
    State.PauseTiming();
    if (SqliteCount() != kRows) State.SkipWithError("SQLite misses rows");
    State.ResumeTiming();
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * kRows);
}

void SqliteScan(benchmark::State& State) {
  SqliteInsertRows();
  for (auto _ : State) {
    int64_t sum = 0;
    sqlite3* db = nullptr;
    sqlite3_open(SqliteFileName().c_str(), &db);
    sqlite3_stmt* scan = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, data FROM t", -1, &scan, nullptr);
    int32_t count = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      sum += sqlite3_column_int(scan, 0);
      const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(scan, 1));
      sum += data ? data[0] : 0;
      ++count;
    }
    sqlite3_finalize(scan);
    sqlite3_close(db);
    if (count != kRows) State.SkipWithError("row count");
    if (sum != ExpectedSum()) State.SkipWithError("SQLite's sum is not the rows' sum");
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * kRows);
}

}  // namespace

BENCHMARK(RowFileAppend)->Name("RowFile/Append")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PlainWrite)->Name("Plain/Write")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SqliteInsert)->Name("SQLite/Insert")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(RowFileScan)->Name("RowFile/Scan")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PlainRead)->Name("Plain/Read")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SqliteScan)->Name("SQLite/Scan")->Unit(benchmark::kMillisecond)->Iterations(3);
ZQB_BENCH_PEER("RowFile/Append", "SQLite/Insert");
ZQB_BENCH_PEER("RowFile/Append", "Plain/Write");
ZQB_BENCH_PEER("RowFile/Scan", "SQLite/Scan");
ZQB_BENCH_PEER("RowFile/Scan", "Plain/Read");
