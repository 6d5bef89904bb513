// IMPORT TABLE and EXPORT TABLE of 1,000,000 rows as delimited text against
// SQLite reading and writing the same CSV file through prepared statements,
// side by side in one run on one disk:
//
//   big  id INTEGER primary key, name VARCHAR(40), amt DECIMAL(12,2),
//        ts TIMESTAMP
//
//   ImpExp/Import        IMPORT TABLE "big" FROM "rows.csv" IN STORE "s"
//                        (ANSI, comma, double quotes) into the empty table
//   ImpExp/Export        EXPORT TABLE "big" TO "out.csv" IN STORE "s" of
//                        those rows; the file must equal rows.csv byte for
//                        byte, which shows the round trip row for row
//   SqliteImpExp/Import  the same file read and parsed line by line (quoted
//                        fields with doubled quotes) into a prepared INSERT
//                        in one transaction
//   SqliteImpExp/Export  a prepared SELECT of every row written as the same
//                        CSV lines (quoted text, CR LF) through a buffered
//                        file
//
// rows.csv is written once by this driver in the export's own form. FlushWrites
// is off for our engine, as synchronous is for SQLite. Each run counts rows
// per second and checks its work (row counts; the files compared). The
// exports read what the imports wrote: run them together.
//
// Files live in a folder of this process under /tmp, removed at exit.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/zqbbenchpeers.h"
#include "engine/catalog/zqbstores.h"
#include "engine/foundation/zqbcalendar.h"
#include "engine/foundation/zqbformat.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "tests/engine/local/session/zqbsessiondbworld.h"

namespace {

using namespace zqbsessiondbtest;

constexpr int32_t kRows = 1000000;

ZQB_BENCH_PEER("BM_ImpExp_Import", "BM_SqliteImpExp_Import");
ZQB_BENCH_PEER("BM_ImpExp_Export", "BM_SqliteImpExp_Export");

const std::filesystem::path& BenchFolder() { return zqbbench::BenchFolder("impexp"); }
std::filesystem::path StoreFolder() { return BenchFolder() / "ours" / "s"; }

// Row i's name: up to 40 characters, every 10th with a quote and a comma.
std::string NameOf(int32_t I) {
  std::string name = "name " + std::to_string(int64_t(I) * 7919 % 1000003);
  if (I % 10 == 0) name += " \"q\", " + std::to_string(I);
  return name;
}

std::string Ascii(const std::u16string& Text) {
  std::string out;
  for (char16_t c : Text) out.push_back(char(c));
  return out;
}

// The CSV of the rows as EXPORT writes it with the default options.
const std::string& RowsFile() {
  static const std::string text = [] {
    TZQBDateFormat date;
    TZQBTimeFormat time;
    ParseDateFormat(date, u"yyyy-mm-dd");
    ParseTimeFormat(time, u"hh:mm:ss.zzz", u"AM", u"PM");
    int32_t day = 0;
    EncodeDateValue(2020, 1, 1, day, false);
    const int64_t base = DateToTimeStamp(day, false);
    std::string out;
    out.reserve(size_t(kRows) * 60);
    for (int32_t i = 1; i <= kRows; ++i) {
      out += std::to_string(i);
      out += ",\"";
      for (char c : NameOf(i)) {
        out.push_back(c);
        if (c == '"') out.push_back('"');
      }
      out += "\",";
      out += Ascii(CurrencyToFormattedText(int64_t(i % 100000) * 1300 - 30000000, u'.'));
      out += ',';
      out += Ascii(TimeStampToFormattedText(base + int64_t(i) * 61001, date, time));
      out += "\r\n";
    }
    return out;
  }();
  return text;
}

std::string ReadFile(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Our engine: one session with "db", the store "s" and the table "big".
struct TOurs {
  TOurs() {
    std::filesystem::create_directories(StoreFolder());
    std::ofstream(StoreFolder() / "rows.csv", std::ios::binary) << RowsFile();
    Engine = zqbsessiontest::OpenEngine((BenchFolder() / "ours").string() + "/");
    World = std::make_unique<TSessionDb>(*Engine);
    World->Session->SetFlushWrites(false);
    TZQBStore* store = World->Session->BeginCreateStore(u"s");
    store->SetPath(u"s");
    World->Session->EndCreateStore(store);
    CreateTable(*World->Database,
                "CREATE TABLE \"big\" (id INTEGER, name VARCHAR(40), amt DECIMAL(12,2), "
                "ts TIMESTAMP, PRIMARY KEY (id))");
  }
  ~TOurs() {
    World.reset();
    Engine.reset();
  }
  TZQBLocalDatabaseManager& Db() { return *World->Database; }
  void Run(const std::u16string& Text) {
    TZQBLocalStatementManager statement(&Db());
    statement.Prepare(Text);
    std::unique_ptr<TZQBCursor> result(statement.Execute());
  }
  int32_t Rows() {
    TZQBCursor* cursor = Db().OpenTable(u"", u"big", true, false);
    const int32_t rows = cursor->TotalRowCount();
    CloseCursor(Db(), cursor);
    return rows;
  }
  std::unique_ptr<TZQBEngineManager> Engine;
  std::unique_ptr<TSessionDb> World;
};

TOurs& Ours() {
  static TOurs ours;
  return ours;
}

template <typename TBody>
void Guarded(benchmark::State& State, TBody Body) {
  try {
    Body();
  } catch (const std::exception& E) {
    State.SkipWithError(E.what());
  }
}

void BM_ImpExp_Import(benchmark::State& State) {
  Guarded(State, [&] {
    TOurs& ours = Ours();
    for (auto _ : State) {
      State.PauseTiming();
      ours.Db().EmptyTable(u"big", true);
      State.ResumeTiming();
      ours.Run(u"IMPORT TABLE \"big\" FROM \"rows.csv\" IN STORE \"s\"");
    }
    if (ours.Rows() != kRows) State.SkipWithError("the import lost rows");
    State.SetItemsProcessed(int64_t(kRows) * State.iterations());
  });
}

void BM_ImpExp_Export(benchmark::State& State) {
  Guarded(State, [&] {
    TOurs& ours = Ours();
    for (auto _ : State)
      ours.Run(u"EXPORT TABLE \"big\" TO \"out.csv\" IN STORE \"s\" ENCODING ANSI");
    if (ReadFile(StoreFolder() / "out.csv") != RowsFile())
      State.SkipWithError("the exported file differs from the imported one");
    State.SetItemsProcessed(int64_t(kRows) * State.iterations());
  });
}

// ---- SQLite ---------------------------------------------------------------------------------

struct TSqlite {
  TSqlite() {
    std::filesystem::create_directories(BenchFolder() / "sqlite");
    std::ofstream(BenchFolder() / "sqlite" / "rows.csv", std::ios::binary) << RowsFile();
    const std::string path = (BenchFolder() / "impexp.db").string();
    sqlite3_open(path.c_str(), &FDb);
    Exec("PRAGMA synchronous=OFF");
    Exec("CREATE TABLE big(id INTEGER PRIMARY KEY, name VARCHAR(40), amt DECIMAL(12,2), "
         "ts TIMESTAMP)");
  }
  ~TSqlite() { sqlite3_close(FDb); }
  void Exec(const char* Sql) { sqlite3_exec(FDb, Sql, nullptr, nullptr, nullptr); }
  sqlite3_stmt* Prepare(const char* Sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(FDb, Sql, -1, &statement, nullptr);
    return statement;
  }
  sqlite3* FDb = nullptr;
};

TSqlite& Sqlite() {
  static TSqlite sqlite;
  return sqlite;
}

// Splits one CSV line into Fields (quoted fields with doubled quotes).
void SplitLine(const char* Begin, const char* End, std::vector<std::string>& Fields) {
  Fields.clear();
  const char* p = Begin;
  while (p <= End) {
    std::string field;
    if (p < End && *p == '"') {
      ++p;
      while (p < End) {
        if (*p == '"') {
          if (p + 1 < End && p[1] == '"') {
            field.push_back('"');
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        field.push_back(*p++);
      }
    } else {
      while (p < End && *p != ',') field.push_back(*p++);
    }
    Fields.push_back(std::move(field));
    if (p >= End) break;
    ++p;  // the comma
  }
}

void BM_SqliteImpExp_Import(benchmark::State& State) {
  TSqlite& db = Sqlite();
  sqlite3_stmt* insert = db.Prepare("INSERT INTO big (id, name, amt, ts) VALUES (?1, ?2, ?3, ?4)");
  bool complete = true;
  std::vector<std::string> fields;
  for (auto _ : State) {
    State.PauseTiming();
    db.Exec("DELETE FROM big");
    State.ResumeTiming();
    std::FILE* file = std::fopen((BenchFolder() / "sqlite" / "rows.csv").c_str(), "rb");
    std::vector<char> buffer(1 << 16);
    std::string line;
    db.Exec("BEGIN");
    auto insertLine = [&] {
      SplitLine(line.data(), line.data() + line.size(), fields);
      if (fields.size() != 4) {
        complete = false;
        return;
      }
      sqlite3_bind_int(insert, 1, std::atoi(fields[0].c_str()));
      sqlite3_bind_text(insert, 2, fields[1].data(), int(fields[1].size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 3, std::atof(fields[2].c_str()));
      sqlite3_bind_text(insert, 4, fields[3].data(), int(fields[3].size()), SQLITE_TRANSIENT);
      complete = sqlite3_step(insert) == SQLITE_DONE && complete;
      sqlite3_reset(insert);
    };
    size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
      for (size_t i = 0; i < got; ++i) {
        const char c = buffer[i];
        if (c == '\n') {
          if (!line.empty() && line.back() == '\r') line.pop_back();
          insertLine();
          line.clear();
        } else {
          line.push_back(c);
        }
      }
    }
    if (!line.empty()) insertLine();
    std::fclose(file);
    db.Exec("COMMIT");
  }
  sqlite3_finalize(insert);
  sqlite3_stmt* count = db.Prepare("SELECT COUNT(*) FROM big");
  sqlite3_step(count);
  if (!complete || sqlite3_column_int(count, 0) != kRows) State.SkipWithError("an insert failed");
  sqlite3_finalize(count);
  State.SetItemsProcessed(int64_t(kRows) * State.iterations());
}

void BM_SqliteImpExp_Export(benchmark::State& State) {
  TSqlite& db = Sqlite();
  sqlite3_stmt* select = db.Prepare("SELECT id, name, amt, ts FROM big ORDER BY id");
  int64_t rows = 0;
  for (auto _ : State) {
    rows = 0;
    std::FILE* file = std::fopen((BenchFolder() / "sqlite" / "out.csv").c_str(), "wb");
    std::string out;
    out.reserve(1 << 17);
    while (sqlite3_step(select) == SQLITE_ROW) {
      out += std::to_string(sqlite3_column_int(select, 0));
      out += ",\"";
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
      for (const char* p = name; p != nullptr && *p != 0; ++p) {
        out.push_back(*p);
        if (*p == '"') out.push_back('"');
      }
      out += "\",";
      out += reinterpret_cast<const char*>(sqlite3_column_text(select, 2));
      out += ',';
      out += reinterpret_cast<const char*>(sqlite3_column_text(select, 3));
      out += "\r\n";
      if (out.size() >= 65536) {
        std::fwrite(out.data(), 1, out.size(), file);
        out.clear();
      }
      ++rows;
    }
    std::fwrite(out.data(), 1, out.size(), file);
    std::fclose(file);
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  if (rows != kRows) State.SkipWithError("rows are missing");
  State.SetItemsProcessed(int64_t(kRows) * State.iterations());
}

BENCHMARK(BM_ImpExp_Import)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteImpExp_Import)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ImpExp_Export)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteImpExp_Export)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
