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
// Figures are rows per second (items_per_second).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqbstream.h"
#include "engine/local/zqbrowfile.h"
#include "engine/local/zqbrownav.h"
#include "engine/local/zqbtablefile.h"
#include "engine/services/zqbcompress.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbosfilemgr.h"
#include "engine/values/zqbvalue.h"
#include "platform/zqbplfile.h"
#include "platform/zqbpltext.h"
#include "tests/engine/local/zqblocaldoubles.h"
#include "tests/engine/values/zqbtestcolumns.h"

namespace {

constexpr int32_t kRows = 1000000;
constexpr int32_t kRowBytes = 100;
constexpr int32_t kRun = 64 * 1024;

std::filesystem::path BenchFolder() {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zqbbench_rows";
  std::filesystem::create_directories(folder);
  return folder;
}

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
  TRowFileSide() { Files.Initialize(); }
  std::filesystem::path FileName() {
    return BenchFolder() / ("Rows" + zqbpl::Utf16ToUtf8(Settings.RowExtension()));
  }
};

TRowFileSide& RowFileSide() {
  static TRowFileSide* side = new TRowFileSide();
  return *side;
}

void AppendRows(TRowFileSide& Side) {
  std::filesystem::remove(Side.FileName());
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
  for (auto _ : State) AppendRows(side);
  State.SetItemsProcessed(int64_t(State.iterations()) * kRows);
}

void RowFileScan(benchmark::State& State) {
  TRowFileSide& side = RowFileSide();
  AppendRows(side);
  int64_t sum = 0;
  for (auto _ : State) {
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
    if (count != kRows) State.SkipWithError("row count");
    rows.Close();
  }
  benchmark::DoNotOptimize(sum);
  State.SetItemsProcessed(int64_t(State.iterations()) * kRows);
}

// ---- Plain positional I/O of the same bytes --------------------------------------

std::string PlainFileName() { return (BenchFolder() / "plain.dat").string(); }

int32_t RowSize() { return RowFileSide().Table.RowsetRowSize(); }

void PlainWrite(benchmark::State& State) {
  const int32_t rowSize = RowSize();
  const int64_t total = int64_t(kRows) * rowSize;
  std::vector<uint8_t> run(kRun);
  std::vector<uint8_t> data(size_t(RowFileSide().Table.DataLength()));
  for (auto _ : State) {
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
      std::memcpy(row + 22, data.data(), data.size());
      for (int32_t k = 0; k < rowSize;) {
        const int32_t n = std::min(rowSize - k, kRun - filled);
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
    if (offset + filled != total) State.SkipWithError("size");
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * kRows);
}

void PlainRead(benchmark::State& State) {
  const int32_t rowSize = RowSize();
  const int64_t total = int64_t(kRows) * rowSize;
  std::vector<uint8_t> run(kRun);
  int64_t sum = 0;
  for (auto _ : State) {
    zqbpl::TPlFile f;
    f.Open(PlainFileName(), 0);
    for (int64_t offset = 0; offset < total; offset += kRun) {
      const int32_t n = int32_t(std::min<int64_t>(kRun, total - offset));
      f.Read(offset, run.data(), n);
      for (int32_t p = 0; p < n; p += rowSize) sum += run[size_t(p)];
    }
    f.Close();
  }
  benchmark::DoNotOptimize(sum);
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

void SqliteInsert(benchmark::State& State) {
  for (auto _ : State) SqliteInsertRows();
  State.SetItemsProcessed(int64_t(State.iterations()) * kRows);
}

void SqliteScan(benchmark::State& State) {
  SqliteInsertRows();
  int64_t sum = 0;
  for (auto _ : State) {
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
  }
  benchmark::DoNotOptimize(sum);
  State.SetItemsProcessed(int64_t(State.iterations()) * kRows);
}

}  // namespace

BENCHMARK(RowFileAppend)->Name("RowFile/Append")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PlainWrite)->Name("Plain/Write")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SqliteInsert)->Name("SQLite/Insert")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(RowFileScan)->Name("RowFile/Scan")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PlainRead)->Name("Plain/Read")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SqliteScan)->Name("SQLite/Scan")->Unit(benchmark::kMillisecond)->Iterations(3);
