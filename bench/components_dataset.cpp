// Reading 1,000,000 rows of three columns (Integer key, VarChar, Float)
// through a query component (Next to EOF, each field read), beside the
// same live cursor walked directly through the engine and beside
// sqlite3_step over the same rows; and Locate on the key beside SQLite's
// indexed SELECT.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/zqbbenchpeers.h"
#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/catalog/zqbusers.h"
#include "engine/components/zqbcompdatabase.h"
#include "engine/components/zqbcompengine.h"
#include "engine/components/zqbcompquery.h"
#include "engine/components/zqbcompsession.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbstmtmgr.h"
#include "engine/values/zqbrowlist.h"
#include "engine/values/zqbvalue.h"
#include "platform/core/zqbsysutils.h"

#if __has_include(<sqlite3.h>)
#include <sqlite3.h>
// Defined only when the SQLite header is found. Without it the SQLite benchmarks and their two
// pairings drop out, and the engine benchmarks still build and run.
#define ZQB_HAVE_SQLITE 1
#endif

namespace {

constexpr char16_t kAdmin[] = u"bench admin";
constexpr int32_t kRows = 1000000;
constexpr int32_t kLocates = 1000;

// Spreads the look-ups over the key range instead of walking neighbouring keys: 1 gives 7919, and
// 127 gives 1,005,713, which wraps to 5713. As 7919 shares no factor with kRows, different inputs
// below kRows give different keys, all within 0 to 999,999 and so present in the table. The 64-bit
// product matters for large inputs: 999,999 * 7919 does not fit in 32 bits.
int32_t Scrambled(int32_t I) { return int32_t((int64_t(I) * 7919) % kRows); }

std::string& FolderPath() {
  static std::string dir = [] {
    // mkdtemp writes the final name over the X characters, so the pattern must be a writable array
    // and not a pointer to a literal. The result is kept, so the engine's files and SQLite's share
    // one folder per process.
    char pattern[] = "/tmp/zqbdsbenchXXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return dir;
}

// The default session connected to "shop", whose table T holds the rows
// (filled once by a prepared query in one transaction).
TZQBSession* Session() {
  // Runs on the first call only, so each benchmark calls Session() ahead of its timed loop to keep
  // the fill out of the figures.
  static TZQBSession* session = [] {
    SetUserPasswordHashIterations(1);
    const std::u16string path = ZQBFromUtf8(FolderPath());
    GetGlobalEngine()->SetConfigPath(path);
    GetGlobalEngine()->SetAdministratorPassword(kAdmin);
    TZQBSession* s = GetDefaultSession();
    s->SetLoginUser(u"Administrator");
    s->SetLoginPassword(kAdmin);
    s->Open();
    // The cast is unchecked: it relies on the default session being a local one, and on Open
    // having run first.
    auto* local = static_cast<TZQBLocalSessionManager*>(s->Handle());
    TZQBDatabaseContainer* d = local->BeginCreateDatabase(u"shop");
    d->SetPath(path + u"/shop");
    local->EndCreateDatabase(d);
    TZQBDatabaseManager* db = local->OpenDatabase(u"shop", ltShared);
    TZQBStatementManager* create =
        db->PrepareStatement(u"CREATE TABLE T (A INTEGER, B VARCHAR(20), C FLOAT, PRIMARY KEY (A))");
    // The caller owns what Execute returns, even for a statement without rows, and deletes it
    // before freeing the statement manager.
    delete create->Execute();
    db->FreeStatementManager(create);
    local->CloseDatabase(db);
    TZQBDatabase* database = s->OpenDatabase(u"shop");
    database->StartTransaction(TZQBStringsArray{}, -1);
    TZQBQuery fill(nullptr);
    fill.SetDatabaseName(u"shop");
    fill.SQL()->SetText(u"INSERT INTO T VALUES (:A, 'name of the row', :C)");
    fill.Prepare();
    for (int32_t i = 0; i < kRows; ++i) {
      // Parameters are numbered in the order they appear in the SQL, so 0 is :A and 1 is :C. Row 3
      // gets A = 3 and C = 1.5.
      fill.Params()->Items(0)->SetValue(Variant(i));
      fill.Params()->Items(1)->SetValue(Variant(i * 0.5));
      fill.ExecSQL();
    }
    // The query object lives until the lambda returns, after the database is closed, so its
    // statement is released here first.
    fill.UnPrepare();
    database->Commit(true);
    s->CloseDatabase(database);
    return s;
  }();
  return session;
}

void BM_Dataset_ReadRows(benchmark::State& State) {
  Session();
  TZQBQuery q(nullptr);
  q.SetDatabaseName(u"shop");
  q.SQL()->SetText(u"SELECT * FROM T");
  q.SetRequestSensitive(true);
  q.Open();
  // The fields are looked up by name once, so the loop measures reading values and not finding
  // columns.
  TField* a = q.FieldByName(u"A");
  TField* b = q.FieldByName(u"B");
  TField* c = q.FieldByName(u"C");
  int64_t rows = 0;
  for (auto _ : State) {
    // Restarted on each pass, so the check after the loop compares a single full pass with kRows.
    rows = 0;
    for (q.First(); !q.Eof(); q.Next()) {
      benchmark::DoNotOptimize(a->AsInteger());
      benchmark::DoNotOptimize(b->AsString());
      benchmark::DoNotOptimize(c->AsFloat());
      ++rows;
    }
  }
  if (rows != kRows) State.SkipWithError("wrong row count");
  State.SetItemsProcessed(State.iterations() * kRows);
}
BENCHMARK(BM_Dataset_ReadRows)->Unit(benchmark::kMillisecond);

void BM_Cursor_ReadRows(benchmark::State& State) {
  TZQBSession* session = Session();
  TZQBDatabase* database = session->OpenDatabase(u"shop");
  TZQBStatementManager* s = database->Handle()->PrepareStatement(u"SELECT * FROM T");
  s->SetWantLiveResult(true);
  std::unique_ptr<TZQBCursor> cursor(s->Execute());
  std::unique_ptr<TZQBCursorRow> row(cursor->CreateRow(true));
  int64_t rows = 0;
  for (auto _ : State) {
    rows = 0;
    for (cursor->First(); !cursor->EoF(); cursor->Next()) {
      cursor->GetCurrentRow(row.get(), false);
      TZQBValues* v = row->Values();
      // A, B and C are read at positions 1, 2 and 3 of the engine's row, not from 0.
      benchmark::DoNotOptimize(v->Items(1)->GetInteger());
      std::u16string text;
      v->Items(2)->GetString(text);
      benchmark::DoNotOptimize(text);
      benchmark::DoNotOptimize(v->Items(3)->GetDouble());
      ++rows;
    }
  }
  if (rows != kRows) State.SkipWithError("wrong row count");
  State.SetItemsProcessed(State.iterations() * kRows);
  // Released in reverse order of creation. Left to their destructors, the row and cursor would
  // outlive the statement manager and database freed below.
  row.reset();
  cursor.reset();
  database->Handle()->FreeStatementManager(s);
  session->CloseDatabase(database);
}
BENCHMARK(BM_Cursor_ReadRows)->Unit(benchmark::kMillisecond);
// Benchmarks are paired by name, so renaming either function means changing the string too.
ZQB_BENCH_PEER("BM_Dataset_ReadRows", "BM_Cursor_ReadRows");

void BM_Dataset_Locate(benchmark::State& State) {
  Session();
  TZQBQuery q(nullptr);
  q.SetDatabaseName(u"shop");
  q.SQL()->SetText(u"SELECT * FROM T");
  q.SetRequestSensitive(true);
  q.Open();
  TField* b = q.FieldByName(u"B");
  for (auto _ : State) {
    for (int32_t i = 0; i < kLocates; ++i) {
      if (!q.Locate(u"A", Variant(Scrambled(i)), 0)) State.SkipWithError("not found");
      benchmark::DoNotOptimize(b->AsString());
    }
  }
  State.SetItemsProcessed(State.iterations() * kLocates);
}
BENCHMARK(BM_Dataset_Locate)->Unit(benchmark::kMillisecond);

#ifdef ZQB_HAVE_SQLITE
sqlite3* Sqlite() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    sqlite3_open((FolderPath() + "/peer.db").c_str(), &d);
    // Spares the fill from waiting for disk syncs; the timed statements only read.
    sqlite3_exec(d, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(d, "CREATE TABLE t(a INTEGER PRIMARY KEY, b VARCHAR(20), c REAL)", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO t VALUES (?1, 'name of the row', ?2)", -1, &insert, nullptr);
    for (int32_t i = 0; i < kRows; ++i) {
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_double(insert, 2, i * 0.5);
      sqlite3_step(insert);
      // A stepped statement must be reset before new values can be bound to it.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

void BM_Sqlite_ReadRows(benchmark::State& State) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(Sqlite(), "SELECT a, b, c FROM t", -1, &s, nullptr);
  int64_t rows = 0;
  for (auto _ : State) {
    rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(s, 0));
      // Asks for UTF-16, the form the engine's strings use, so SQLite's conversion from its
      // default UTF-8 is part of the time.
      benchmark::DoNotOptimize(sqlite3_column_text16(s, 1));
      benchmark::DoNotOptimize(sqlite3_column_double(s, 2));
      ++rows;
    }
    // Rewinds the statement so that the next iteration reads from the first row again.
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  if (rows != kRows) State.SkipWithError("wrong row count");
  State.SetItemsProcessed(State.iterations() * kRows);
}
BENCHMARK(BM_Sqlite_ReadRows)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_Dataset_ReadRows", "BM_Sqlite_ReadRows");

void BM_Sqlite_IndexedSelect(benchmark::State& State) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(Sqlite(), "SELECT a, b, c FROM t WHERE a = ?1", -1, &s, nullptr);
  for (auto _ : State) {
    for (int32_t i = 0; i < kLocates; ++i) {
      sqlite3_bind_int(s, 1, Scrambled(i));
      if (sqlite3_step(s) != SQLITE_ROW) State.SkipWithError("not found");
      benchmark::DoNotOptimize(sqlite3_column_text16(s, 1));
      // Comes after the text is used, because the reset ends the life of the returned pointer.
      sqlite3_reset(s);
    }
  }
  sqlite3_finalize(s);
  State.SetItemsProcessed(State.iterations() * kLocates);
}
BENCHMARK(BM_Sqlite_IndexedSelect)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_Dataset_Locate", "BM_Sqlite_IndexedSelect");
#endif

}  // namespace
