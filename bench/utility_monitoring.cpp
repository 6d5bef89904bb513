// The utility's monitoring page refreshed (its four panels' queries run
// again, the charts' series drawn and the grid's rows taken) beside running
// its four queries through a query component alone, every row's fields
// read. Offscreen, on a database of the tests' world in this process (the
// server tables hold no rows outside a server; the error log holds what
// the engine logged).
#include <benchmark/benchmark.h>

#include <QApplication>

#include <string>

#include "bench/zqbbenchframework.h"
#include "bench/zqbbenchgui.h"
#include "bench/zqbbenchpeers.h"
#include "framework/data/uDB.h"
#include "platform/gui/zqbguiapp.h"
#include "tests/framework/data/ukvdataworld.h"
#include "utility/uMonitoringDashboard.h"

namespace {

TMonitoringDashboard* World() {
  static TMonitoringDashboard* d = [] {
    zqbbench::EnsureGuiApplication();
    zqbbench::ConnectFrameworkBench("utility_monitoring");
    auto* m = new TMonitoringDashboard(nullptr);
    m->resize(1600, 900);
    return m;
  }();
  return d;
}

void BM_Monitoring_Refresh(benchmark::State& State) {
  TMonitoringDashboard* d = World();
  for (auto _ : State) d->Refresh();
  if (d->QList.size() != 4) State.SkipWithError("panels missing");
  State.SetItemsProcessed(State.iterations() * 4);
}
BENCHMARK(BM_Monitoring_Refresh)->Unit(benchmark::kMillisecond);

void BM_Monitoring_QueriesAlone(benchmark::State& State) {
  World();
  TZQBQuery q(nullptr);
  q.SetSessionName(DBObject()->SessionName());
  q.SetDatabaseName(DBObject()->DatabaseName());
  for (auto _ : State)
    for (const char16_t* sql : {TMonitoringDashboard::kUserMemorySQL, TMonitoringDashboard::kTableMemorySQL,
                                TMonitoringDashboard::kLocksSQL, TMonitoringDashboard::kErrorLogSQL}) {
      q.Close();
      q.UnPrepare();
      q.SQL()->SetText(sql);
      q.Open();
      for (q.First(); !q.Eof(); q.Next())
        for (int32_t f = 0; f < q.FieldCount(); ++f) benchmark::DoNotOptimize(q.Fields(f)->AsString());
      q.Close();
    }
  State.SetItemsProcessed(State.iterations() * 4);
}
BENCHMARK(BM_Monitoring_QueriesAlone)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_Monitoring_Refresh", "BM_Monitoring_QueriesAlone");

}  // namespace
