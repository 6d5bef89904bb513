// The utility's database tree filled from the catalogue of a database with
// 2,000 tables and 500 views (FillDatabaseTree: the application database's,
// SystemDB's and the other databases' catalogue queries, an element per
// object, the tree's nodes) beside running the same three catalogue queries
// through a query component alone, each row's two fields read; and the
// Refresh command's extra, the SQL editor reloading the catalogue's names
// into its highlighter. Offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/zqbbenchframework.h"
#include "bench/zqbbenchgui.h"
#include "bench/zqbbenchpeers.h"
#include "framework/data/uDB.h"
#include "framework/views/uImageResources.h"
#include "platform/gui/zqbguiapp.h"
#include "tests/framework/data/ukvdataworld.h"
#include "utility/uDBManagementUtility.h"
#include "utility/uDBUtilityLogic.h"

namespace {

constexpr int32_t kTables = 2000;
constexpr int32_t kViews = 500;

std::u16string Number(int32_t N) { return ZQBFromUtf8(std::to_string(N)); }

// The connected database object over a configuration whose application
// database holds the framework tables of the tests' world plus kTables
// tables and kViews views; the main window built once on it.
TfrmDBManagementUtility* World() {
  static TfrmDBManagementUtility* window = [] {
    zqbbench::EnsureGuiApplication();
    TkvDBObject* o = zqbbench::ConnectFrameworkBench("utility");
    TkvQuery* q = DBExecQ();
    for (int32_t i = 0; i < kTables; ++i) {
      q->CloseUnprepare();
      q->SQL()->SetText(u"CREATE TABLE T" + Number(i) + u" (ID INTEGER, Name VARCHAR(40), PRIMARY KEY (ID))");
      q->ExecSQL();
    }
    for (int32_t i = 0; i < kViews; ++i) {
      q->CloseUnprepare();
      q->SQL()->SetText(u"CREATE VIEW V" + Number(i) + u" AS SELECT ID, Name FROM T" + Number(i));
      q->ExecSQL();
    }
    q->CloseUnprepare();
    q->SQL()->SetText(u"INSERT INTO BusinessObjects (Name) VALUES ('T1')");
    q->ExecSQL();
    q->CloseUnprepare();
    o->RefreshTablesList();
    InstallImageResources();
    auto* w = new TfrmDBManagementUtility(nullptr);
    w->FillDatabaseTree();
    return w;
  }();
  return window;
}

int64_t Objects(TfrmDBManagementUtility* W) { return W->DBObjectDetails ? int64_t(W->DBObjectDetails->size()) : 0; }

void BM_Utility_FillTree(benchmark::State& State) {
  TfrmDBManagementUtility* w = World();
  for (auto _ : State) w->FillDatabaseTree();
  if (Objects(w) < kTables + kViews) State.SkipWithError("objects missing from the tree");
  State.SetItemsProcessed(State.iterations() * Objects(w));
}
BENCHMARK(BM_Utility_FillTree)->Unit(benchmark::kMillisecond);

int64_t ReadCatalogue(TZQBQuery& Q, const std::u16string& aDatabase, const std::u16string& aSQL) {
  Q.Close();
  Q.UnPrepare();
  Q.SetDatabaseName(aDatabase);
  Q.SQL()->SetText(aSQL);
  Q.Open();
  TField* name = Q.FieldByName(u"Name");
  TField* kind = Q.FindField(u"SchemaElement");
  int64_t rows = 0;
  for (Q.First(); !Q.Eof(); Q.Next()) {
    benchmark::DoNotOptimize(name->AsString());
    if (kind != nullptr) benchmark::DoNotOptimize(kind->AsString());
    ++rows;
  }
  Q.Close();
  Q.UnPrepare();
  return rows;
}

void BM_Utility_CatalogueQueries(benchmark::State& State) {
  TfrmDBManagementUtility* w = World();
  TZQBQuery q(nullptr);
  q.SetSessionName(DBObject()->SessionName());
  int64_t rows = 0;
  for (auto _ : State) {
    rows = ReadCatalogue(q, DBObject()->DatabaseName(), dbutil::kApplicationCatalogueSQL);
    rows += ReadCatalogue(q, u"SystemDB", dbutil::kDatabaseCatalogueSQL);
    rows += ReadCatalogue(q, DBObject()->DatabaseName(), dbutil::kOtherDatabasesSQL);
  }
  if (rows < kTables + kViews) State.SkipWithError("catalogue rows missing");
  State.SetItemsProcessed(State.iterations() * Objects(w));
}
BENCHMARK(BM_Utility_CatalogueQueries)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_Utility_FillTree", "BM_Utility_CatalogueQueries");

void BM_Utility_EditorNames(benchmark::State& State) {
  TfrmDBManagementUtility* w = World();
  for (auto _ : State) w->SetDatabaseName(DBObject()->DatabaseName());
}
BENCHMARK(BM_Utility_EditorNames)->Unit(benchmark::kMillisecond);

}  // namespace
