// The utility's detail layouts on large catalogues, offscreen: the
// functions layout filled for a database with 500 routines (both lists and
// the first function's definition, dependencies and parameters panel,
// the events the fill posts handled as the event loop would), as a refresh
// and as the first fill of a layout just made, beside the same catalogue
// queries through a query component alone; and
// the database layout showing a store of 2,000 files (its details, SET
// FILES STORE and the files grid) beside the same statements alone.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/zqbbenchframework.h"
#include "bench/zqbbenchgui.h"
#include "bench/zqbbenchpeers.h"
#include "framework/data/uDB.h"
#include "framework/layouts/uGrids.h"
#include "framework/views/uImageResources.h"
#include "platform/gui/zqbguiapp.h"
#include "engine/components/zqbcompstoredproc.h"
#include "platform/gui/zqblistboxes.h"
#include "tests/framework/data/ukvdataworld.h"
#include "utility/uDBDetailsLayouts.h"
#include "utility/uDBDetailsLayoutsLogic.h"

namespace {

constexpr int32_t kRoutines = 500;  // 250 functions and 250 procedures
constexpr int32_t kFiles = 2000;

std::u16string Number(int32_t N) { return ZQBFromUtf8(std::to_string(N)); }

struct TWorld {
  TForm* Form = nullptr;
  TFunctionsLayout* Functions = nullptr;
  TDatabaseLayout* Database = nullptr;
};

// The connected database object over a configuration whose application
// database holds the tests' framework tables, kRoutines routines and a
// store "Many" of kFiles files; both layouts built once on a form.
TWorld& World() {
  static TWorld world = [] {
    zqbbench::EnsureGuiApplication();
    TkvDBObject* o = zqbbench::ConnectFrameworkBench("utilitylayouts");
    TkvQuery* q = DBExecQ();
    auto run = [q](const std::u16string& aSQL) {
      q->CloseUnprepare();
      q->SQL()->SetText(aSQL);
      q->ExecSQL();
    };
    for (int32_t i = 0; i < kRoutines / 2; ++i) {
      run(u"CREATE FUNCTION F" + Number(i) + u" (IN x INTEGER) RETURNS INTEGER BEGIN RETURN x + " + Number(i) +
          u"; END");
      run(u"CREATE PROCEDURE P" + Number(i) + u" (IN a INTEGER, IN b VARCHAR(20), OUT c INTEGER) BEGIN SET c = a; END");
    }
    const std::string store = zqbbench::BenchFolder("utilitylayouts").string() + "/many";
    std::filesystem::create_directories(store);
    for (int32_t i = 0; i < kFiles; ++i) std::ofstream(store + "/file" + std::to_string(i) + ".txt") << i;
    run(u"CREATE STORE \"Many\" AS LOCAL PATH '" + ZQBFromUtf8(store) + u"'");
    q->CloseUnprepare();
    InstallImageResources();
    TWorld w;
    w.Form = new TForm(nullptr);
    w.Form->SetBounds(0, 0, 1600, 900);
    w.Functions = new TFunctionsLayout(w.Form, w.Form);
    w.Database = new TDatabaseLayout(w.Form, w.Form);
    w.Functions->SetSessionName(o->SessionName());
    w.Database->SetSessionName(o->SessionName());
    return w;
  }();
  return world;
}

void BM_Utility_FunctionsLayout(benchmark::State& State) {
  TWorld& w = World();
  w.Functions->SetDatabaseName(DBObject()->DatabaseName());
  // The events the fill posts are handled as the program's event loop
  // would between two fills (counted as the layout's time); left queued
  // they would pile up over the run, and every widget deleted scans them.
  for (auto _ : State) {
    w.Functions->FillLists();
    QCoreApplication::sendPostedEvents();
  }
  const int32_t listed = w.Functions->lbFunctions->Count() + w.Functions->lbProcedures->Count();
  if (listed < kRoutines) State.SkipWithError("routines missing from the lists");
  State.SetItemsProcessed(State.iterations() * listed);
}
BENCHMARK(BM_Utility_FunctionsLayout)->Unit(benchmark::kMillisecond);

// The first fill: a layout just made (on a form of its own, as the main
// window makes it) given the database, its lists empty and no routine
// shown yet. Making and removing the layout is left out of the time, and
// so is the engine's first reading of the catalogue's dependencies (done
// once per catalogue, for the queries alone as well): one layout is filled
// before the timed ones.
// A function of its own, so that a profile can be limited to it.
[[gnu::noinline]] void FirstFill(TFunctionsLayout* aLayout) {
  aLayout->SetDatabaseName(DBObject()->DatabaseName());
  QCoreApplication::sendPostedEvents();
}

// A layout just made on a form of its own, given the session, its posted
// events handled: what a first fill starts from. The form made before is
// deleted first. Both sides of the first-fill pair make one before each
// timed round, untimed, so that both run after the same work (the form's
// making leaves the caches as a user's first look at the page finds them).
struct TFreshLayout {
  TForm* Form = nullptr;
  TFunctionsLayout* Layout = nullptr;
  void Make() {
    delete Form;
    Form = new TForm(nullptr);
    Form->SetBounds(0, 0, 1600, 900);
    Layout = new TFunctionsLayout(Form, Form);
    Layout->SetSessionName(DBObject()->SessionName());
    QCoreApplication::sendPostedEvents();
  }
  ~TFreshLayout() {
    delete Form;
    QCoreApplication::sendPostedEvents();
  }
};

void BM_Utility_FunctionsLayoutFirstFill(benchmark::State& State) {
  World();
  TFreshLayout fresh;
  fresh.Make();
  fresh.Layout->SetDatabaseName(DBObject()->DatabaseName());
  QCoreApplication::sendPostedEvents();
  int32_t listed = 0;
  for (auto _ : State) {
    State.PauseTiming();
    fresh.Make();
    State.ResumeTiming();
    FirstFill(fresh.Layout);
    State.PauseTiming();
    listed = fresh.Layout->lbFunctions->Count() + fresh.Layout->lbProcedures->Count();
    State.ResumeTiming();
  }
  if (listed < kRoutines) State.SkipWithError("routines missing from the lists");
  State.SetItemsProcessed(State.iterations() * listed);
}
BENCHMARK(BM_Utility_FunctionsLayoutFirstFill)->Unit(benchmark::kMillisecond);

int64_t ReadFirstColumn(TZQBQuery& Q, const std::u16string& aSQL) {
  Q.Close();
  Q.UnPrepare();
  Q.SQL()->SetText(aSQL);
  Q.Open();
  int64_t rows = 0;
  for (Q.First(); !Q.Eof(); Q.Next()) {
    benchmark::DoNotOptimize(Q.Fields(0)->AsString());
    ++rows;
  }
  Q.Close();
  Q.UnPrepare();
  return rows;
}

// One round of the functions layout's statements; the rows of both lists.
[[gnu::noinline]] int64_t RoutineQueries(TZQBQuery& Q, TZQBStoredProc& Proc) {
  int64_t rows = ReadFirstColumn(Q, kFunctionNamesSQL);
  rows += ReadFirstColumn(Q, kProcedureNamesSQL);
  ReadFirstColumn(Q, RoutineDefinitionSQL(u"Functions", u"F0"));
  ReadFirstColumn(Q, RoutineDependenciesSQL(u"F0", u"Function"));
  Proc.UnPrepare();
  Proc.SetStoredProcName(u"F0");
  Proc.Prepare();
  benchmark::DoNotOptimize(Proc.ParamCount());
  return rows;
}

// A query and a stored procedure component on the bench's database.
struct TRoutineComponents {
  TZQBQuery Q{nullptr};
  TZQBStoredProc Proc{nullptr};
  TRoutineComponents() {
    Q.SetSessionName(DBObject()->SessionName());
    Q.SetDatabaseName(DBObject()->DatabaseName());
    Proc.SetSessionName(DBObject()->SessionName());
    Proc.SetDatabaseName(DBObject()->DatabaseName());
  }
};

void BM_Utility_RoutineQueries(benchmark::State& State) {
  World();
  TRoutineComponents c;
  int64_t rows = 0;
  for (auto _ : State) rows = RoutineQueries(c.Q, c.Proc);
  if (rows < kRoutines) State.SkipWithError("catalogue rows missing");
  State.SetItemsProcessed(State.iterations() * rows);
}
BENCHMARK(BM_Utility_RoutineQueries)->Unit(benchmark::kMillisecond);

// The same queries after the same untimed work as each first fill: a
// layout made on a new form before every round (the layout itself is not
// filled; the queries run on a query of their own).
void BM_Utility_RoutineQueriesAfterNewLayout(benchmark::State& State) {
  World();
  TRoutineComponents c;
  TFreshLayout fresh;
  int64_t rows = 0;
  for (auto _ : State) {
    State.PauseTiming();
    fresh.Make();
    State.ResumeTiming();
    rows = RoutineQueries(c.Q, c.Proc);
    State.PauseTiming();
    benchmark::DoNotOptimize(fresh.Layout->lbFunctions->Count());
    State.ResumeTiming();
  }
  if (rows < kRoutines) State.SkipWithError("catalogue rows missing");
  State.SetItemsProcessed(State.iterations() * rows);
}
BENCHMARK(BM_Utility_RoutineQueriesAfterNewLayout)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_Utility_FunctionsLayout", "BM_Utility_RoutineQueries");
ZQB_BENCH_PEER("BM_Utility_FunctionsLayoutFirstFill", "BM_Utility_RoutineQueriesAfterNewLayout");

void BM_Utility_DatabaseLayout(benchmark::State& State) {
  TWorld& w = World();
  w.Database->SetDatabaseName(DBObject()->DatabaseName());
  w.Database->SelectedStore = u"Many";
  for (auto _ : State) w.Database->ShowStoreDetails();
  TDataSet* files = w.Database->FilesGrid->DataSet();
  int64_t rows = 0;
  if (files != nullptr && files->Active())
    for (files->First(); !files->Eof(); files->Next()) ++rows;
  if (rows < kFiles) State.SkipWithError("files missing from the grid");
  State.SetItemsProcessed(State.iterations() * rows);
}
BENCHMARK(BM_Utility_DatabaseLayout)->Unit(benchmark::kMillisecond);

void BM_Utility_StoreQueries(benchmark::State& State) {
  World();
  TZQBQuery q(nullptr);
  q.SetSessionName(DBObject()->SessionName());
  q.SetDatabaseName(DBObject()->DatabaseName());
  int64_t rows = 0;
  for (auto _ : State) {
    ReadFirstColumn(q, StoreDetailsSQL(u"Many"));
    q.SQL()->SetText(SetFilesStoreSQL(u"Many"));
    q.ExecSQL();
    q.Close();
    q.UnPrepare();
    rows = ReadFirstColumn(q, kStoreFilesSQL);
  }
  if (rows < kFiles) State.SkipWithError("files missing");
  State.SetItemsProcessed(State.iterations() * rows);
}
BENCHMARK(BM_Utility_StoreQueries)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_Utility_DatabaseLayout", "BM_Utility_StoreQueries");

}  // namespace
