// The application data layer's costs beside the components it stands on: a
// settings read and a settings write through the settings store (one ID
// lookup and one statement each) beside the same two statements through
// prepared query components; RefreshData of a 10,000-row query beside
// opening the same text through a query component directly, every row's
// fields read on both sides.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/zqbbenchframework.h"
#include "bench/zqbbenchpeers.h"
#include "framework/data/uDB.h"
#include "framework/data/uSystemDB.h"
#include "tests/framework/data/ukvdataworld.h"

namespace {

// Times the framework's settings store and RefreshData against bare query components on the same
// database and session. World() builds that database once, and each benchmark calls it before its
// timed loop, so the fill never counts. Statements are prepared through SystemQuery for the
// settings peers, while ReadAll drains the row queries the same way on both sides. The write and
// row benchmarks check a result after timing and report an error if it is wrong.
constexpr int32_t kRows = 10000;

// The database object connected to a fresh configuration whose table Items
// holds kRows rows, and a shared setting Bench / Key.
TkvDBObject* World() {
  // The static initialiser runs on the first call only; later calls return the same connected
  // object, so the 10,000 inserts happen once however many benchmarks run.
  static TkvDBObject* db = [] {
    TkvDBObject* o = zqbbench::ConnectFrameworkBench("framework");
    // One transaction spans all the inserts, so there is a single commit at the end instead of one
    // per row.
    o->Database()->StartTransaction(TZQBStringsArray{}, -1);
    TZQBQuery fill(nullptr);
    fill.SetDatabaseName(o->DatabaseName());
    fill.SetSessionName(o->SessionName());
    fill.SQL()->SetText(u"INSERT INTO Items (N, Name) VALUES (:N, 'name of the row')");
    // Prepared once; the loop then only rebinds :N, the statement's sole parameter and so item 0.
    fill.Prepare();
    for (int32_t i = 1; i <= kRows; ++i) {
      fill.Params()->Items(0)->SetValue(Variant(i));
      fill.ExecSQL();
    }
    fill.UnPrepare();
    o->Database()->Commit(true);
    // Both read benchmarks need this row: BM_Statements_Read takes the ID from the first field
    // without testing for an empty result.
    SystemIniFile()->WriteString(u"Bench", u"Key", u"value of the setting", false);
    return o;
  }();
  return db;
}

// A prepared query component on the system database.
std::unique_ptr<TZQBQuery> SystemQuery(const std::u16string& SQL) {
  auto q = std::make_unique<TZQBQuery>(nullptr);
  // SystemDatabase() is used here before this function reaches World(), so callers run World()
  // first.
  q->SetDatabaseName(SystemDatabase()->DatabaseName());
  q->SetSessionName(World()->SessionName());
  q->SQL()->SetText(SQL);
  q->Prepare();
  return q;
}

// UPPER on both sides makes the section and element match ignore case, so 'Bench' also finds
// 'BENCH'. The peers bind :UserID to 0.
constexpr char16_t kFindID[] =
    u"SELECT \"ID\" FROM \"ConfigurationSettings\" WHERE UPPER(\"SectionName\") = UPPER(:SectionName) AND "
    u"UPPER(\"ElementName\") = UPPER(:ElementName) AND \"StaffID\" = :UserID";

void BM_Settings_Read(benchmark::State& State) {
  World();
  TkvIniFile* ini = SystemIniFile();
  for (auto _ : State) benchmark::DoNotOptimize(ini->ReadString(u"Bench", u"Key", u"", false));
}
BENCHMARK(BM_Settings_Read)->Unit(benchmark::kMicrosecond);

void BM_Statements_Read(benchmark::State& State) {
  World();
  // Both statements are prepared before the loop, so a pass pays for binding, opening and reading
  // but not for preparing.
  auto find = SystemQuery(kFindID);
  auto read = SystemQuery(u"SELECT \"Value\", CAST(\"Value\" AS VARCHAR(20)) AS \"IntBoolValue\" FROM "
                          u"\"ConfigurationSettings\" WHERE \"ID\" = :ID");
  for (auto _ : State) {
    find->ParamByName(u"SectionName")->SetValue(Variant(u"Bench"));
    find->ParamByName(u"ElementName")->SetValue(Variant(u"Key"));
    find->ParamByName(u"UserID")->SetValue(Variant(0));
    find->Open();
    const int32_t id = find->Fields(0)->AsInteger();
    // Closed so that the next pass's Open runs the statement again with the newly bound values.
    find->Close();
    read->ParamByName(u"ID")->SetValue(Variant(id));
    read->Open();
    benchmark::DoNotOptimize(read->Fields(0)->AsString());
    read->Close();
  }
}
BENCHMARK(BM_Statements_Read)->Unit(benchmark::kMicrosecond);
ZQB_BENCH_PEER("BM_Settings_Read", "BM_Statements_Read");

void BM_Settings_Write(benchmark::State& State) {
  World();
  TkvIniFile* ini = SystemIniFile();
  int32_t n = 0;
  // The value changes on every pass, 1, then 2, and so on, so after k passes the setting must read
  // back as k.
  for (auto _ : State) ini->WriteInteger(u"Bench", u"Counter", ++n, false);
  if (ini->ReadInteger(u"Bench", u"Counter", 0, false) != n) State.SkipWithError("write lost");
}
BENCHMARK(BM_Settings_Write)->Unit(benchmark::kMicrosecond);

void BM_Statements_Write(benchmark::State& State) {
  World();
  // Creates the row first, since the loop's UPDATE can only change an existing one. Counter2 keeps
  // it apart from the Counter row of BM_Settings_Write.
  SystemIniFile()->WriteInteger(u"Bench", u"Counter2", 0, false);
  auto find = SystemQuery(kFindID);
  auto update = SystemQuery(
      u"UPDATE \"ConfigurationSettings\" SET \"Value\" = :Value, \"DateEdited\" = CURRENT_TIMESTAMP WHERE \"ID\" = :ID");
  int32_t n = 0;
  for (auto _ : State) {
    find->ParamByName(u"SectionName")->SetValue(Variant(u"Bench"));
    find->ParamByName(u"ElementName")->SetValue(Variant(u"Counter2"));
    find->ParamByName(u"UserID")->SetValue(Variant(0));
    find->Open();
    const int32_t id = find->Fields(0)->AsInteger();
    find->Close();
    // The counter is bound as text, so 7 is stored as '7'.
    update->ParamByName(u"Value")->SetValue(Variant(ZQBFromUtf8(std::to_string(++n))));
    update->ParamByName(u"ID")->SetValue(Variant(id));
    update->ExecSQL();
  }
}
BENCHMARK(BM_Statements_Write)->Unit(benchmark::kMicrosecond);
ZQB_BENCH_PEER("BM_Settings_Write", "BM_Statements_Write");

int64_t ReadAll(TDataSet& Q) {
  // The fields are looked up by name once; the same objects then give the current row's values
  // after each Next.
  TField* n = Q.FieldByName(u"N");
  TField* name = Q.FieldByName(u"Name");
  int64_t rows = 0;
  for (Q.First(); !Q.Eof(); Q.Next()) {
    benchmark::DoNotOptimize(n->AsInteger());
    benchmark::DoNotOptimize(name->AsString());
    ++rows;
  }
  return rows;
}

void BM_RefreshData_Rows(benchmark::State& State) {
  World();
  TkvQuery q(nullptr);
  int64_t rows = 0;
  for (auto _ : State) {
    // The text is passed again on every pass, and the peer matches this by setting its text and
    // opening anew each time.
    q.RefreshData(u"SELECT N, Name FROM Items WHERE N > 0");
    rows = ReadAll(q);
  }
  // N runs from 1 to 10,000, so N > 0 keeps every row. Only the last pass's count is tested.
  if (rows != kRows) State.SkipWithError("wrong row count");
  State.SetItemsProcessed(State.iterations() * kRows);
}
BENCHMARK(BM_RefreshData_Rows)->Unit(benchmark::kMillisecond);

void BM_QueryOpen_Rows(benchmark::State& State) {
  TkvDBObject* db = World();
  TZQBQuery q(nullptr);
  q.SetDatabaseName(db->DatabaseName());
  q.SetSessionName(db->SessionName());
  int64_t rows = 0;
  for (auto _ : State) {
    // Releasing the previous statement inside the loop makes each pass prepare the text afresh, so
    // that cost is timed too.
    q.Close();
    q.UnPrepare();
    q.SQL()->SetText(u"SELECT N, Name FROM Items WHERE N > 0");
    q.Open();
    rows = ReadAll(q);
  }
  if (rows != kRows) State.SkipWithError("wrong row count");
  State.SetItemsProcessed(State.iterations() * kRows);
}
BENCHMARK(BM_QueryOpen_Rows)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_RefreshData_Rows", "BM_QueryOpen_Rows");

}  // namespace
