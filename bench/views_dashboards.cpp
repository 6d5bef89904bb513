// A dashboard of a grid, two charts and a cube over a Sales table of 2,000
// rows, opened for one record and refreshed for another (the panels made,
// their texts filled with the record's ID and run, the charts' series drawn
// from the rows, the cube loaded), beside running the same item queries
// twice through a query component alone, every row's fields read.
// Offscreen, on a database of the tests' world.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <memory>
#include <string>

#include "bench/zqbbenchframework.h"
#include "bench/zqbbenchgui.h"
#include "bench/zqbbenchpeers.h"
#include "framework/data/uDB.h"
#include "framework/views/uCharts.h"
#include "framework/views/uCubes.h"
#include "framework/views/uDashboards.h"
#include "platform/gui/zqbguiapp.h"
#include "tests/framework/data/ukvdataworld.h"

namespace {

constexpr int32_t kRows = 2000;

std::u16string Number(int32_t N) { return ZQBFromUtf8(std::to_string(N)); }

const char16_t* const kGridSQL = u"SELECT ID, Item, Qty, Price FROM Sales WHERE CustomerID = %d ORDER BY ID";
const char16_t* const kChartSQL = u"SELECT Item, Qty * Price AS Amount FROM Sales WHERE CustomerID = %d ORDER BY ID";
const char16_t* const kQtySQL = u"SELECT Item, Qty FROM Sales WHERE CustomerID <= %d ORDER BY ID";
const char16_t* const kCubeSQL = u"SELECT Item, Qty, Price FROM Sales WHERE CustomerID = %d ORDER BY ID";
const char16_t* const kSeries =
    u"[General]\rSeriesCount=1\rTitle=Sales\r[Series0]\rXAxisFieldName=Item\rYAxisFieldName=Amount\rCalcOption=0\r"
    u"SeriesType=8\rTitle=Amount\rColor=32768\r";

void World() {
  static const bool made = [] {
    zqbbench::EnsureGuiApplication();
    zqbbench::ConnectFrameworkBench("views_dashboards");
    TkvQuery* q = DBExecQ();
    q->CloseUnprepare();
    q->SQL()->SetText(
        u"CREATE TABLE Sales (ID INTEGER NOT NULL PRIMARY KEY, CustomerID INTEGER, Item VARCHAR(40), Qty INTEGER, "
        u"Price DECIMAL(10,2))");
    q->ExecSQL();
    for (int32_t i = 1; i <= kRows; ++i) {
      q->CloseUnprepare();
      q->SQL()->SetText(u"INSERT INTO Sales VALUES (" + Number(i) + u", " + Number(i % 4 + 1) + u", 'Item " +
                        Number(i) + u"', " + Number(i % 7 + 1) + u", 2.5)");
      q->ExecSQL();
    }
    q->CloseUnprepare();
    return true;
  }();
  (void)made;
}

void BM_Dashboard_OpenAndRefresh(benchmark::State& State) {
  World();
  int64_t rows = 0;
  for (auto _ : State) {
    TkvDashboard d(nullptr);
    d.resize(1000, 800);
    d.VariableID = 1;
    // Its panels added in one update, as a dashboard's own building does.
    d.BeginUpdate();
    d.AddGrid(0, kGridSQL, u"Sales");
    TkvChartPanel* amount = d.AddChart(1, kChartSQL, u"", false);
    amount->Chart->ChartSeriesList->SetObjectProperties(kSeries);
    TkvChartPanel* qty = d.AddChart(2, kQtySQL, u"", false);
    qty->Chart->ChartSeriesList->SetObjectProperties(kSeries);
    d.AddCube(0, kCubeSQL, u"Sales");
    d.EndUpdate();
    d.VariableID = 2;
    d.Refresh();
    rows = 0;
    for (const TkvDashboard::TPanelQuery& p : d.QList) rows += p.Q->RecordCount();
  }
  if (rows < kRows / 2) State.SkipWithError("rows missing");
  State.SetItemsProcessed(State.iterations() * rows);
}
BENCHMARK(BM_Dashboard_OpenAndRefresh)->Unit(benchmark::kMillisecond);

int64_t ReadAll(TZQBQuery& Q, const std::u16string& aSQL) {
  Q.Close();
  Q.UnPrepare();
  Q.SQL()->SetText(aSQL);
  Q.Open();
  int64_t rows = 0;
  for (Q.First(); !Q.Eof(); Q.Next()) {
    for (int32_t f = 0; f < Q.FieldCount(); ++f) benchmark::DoNotOptimize(Q.Fields(f)->AsString());
    ++rows;
  }
  Q.Close();
  return rows;
}

void BM_Dashboard_ItemQueriesAlone(benchmark::State& State) {
  World();
  TZQBQuery q(nullptr);
  q.SetSessionName(DBObject()->SessionName());
  q.SetDatabaseName(DBObject()->DatabaseName());
  int64_t rows = 0;
  for (auto _ : State) {
    rows = 0;
    for (int32_t id : {1, 2})
      for (const char16_t* sql : {kGridSQL, kChartSQL, kQtySQL, kCubeSQL}) rows = ReadAll(q, Format(sql, {id})) + rows;
    rows /= 2;
  }
  if (rows < kRows / 2) State.SkipWithError("rows missing");
  State.SetItemsProcessed(State.iterations() * rows);
}
BENCHMARK(BM_Dashboard_ItemQueriesAlone)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_Dashboard_OpenAndRefresh", "BM_Dashboard_ItemQueriesAlone");

}  // namespace
