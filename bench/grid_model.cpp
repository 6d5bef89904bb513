// The data grid over 200,000 rows of a four-column query (Integer key,
// VarChar, Float, Integer), offscreen, beside Qt's own QSqlQueryModel in a
// QTableView over the same rows in SQLite (Qt's SQLite driver): the first
// screen of rows painted after the query opens, and the full load that
// grouping needs (freeing the rows after it is not timed). The full load through the grid's model is also held
// against reading the same rows through the engine's query directly (Next
// to EOF, each field's value read), and a table of a million rows opens in
// the grid as fast as the 200,000 do: rows are read as they come into view.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTableView>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/zqbbenchapp.h"
#include "bench/zqbbenchpeers.h"
#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbusers.h"
#include "engine/components/zqbcompdatabase.h"
#include "engine/components/zqbcompengine.h"
#include "engine/components/zqbcompquery.h"
#include "engine/components/zqbcompsession.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbstmtmgr.h"
#include "platform/core/zqbsysutils.h"
#include "platform/grid/zqbgridview.h"

namespace {

constexpr char16_t kAdmin[] = u"bench admin";
constexpr int32_t kRows = 200000;
constexpr int32_t kMillion = 1000000;

const std::string& FolderPath() {
  static const std::string dir = zqbbench::BenchFolder("grid").string();
  return dir;
}

void FillEngineTable(TZQBSession* S, const std::u16string& Table, int32_t Rows) {
  auto* local = static_cast<TZQBLocalSessionManager*>(S->Handle());
  TZQBDatabaseManager* db = local->OpenDatabase(u"shop", ltShared);
  TZQBStatementManager* create = db->PrepareStatement(
      u"CREATE TABLE " + Table + u" (A INTEGER, B VARCHAR(20), C FLOAT, D INTEGER, PRIMARY KEY (A))");
  delete create->Execute();
  db->FreeStatementManager(create);
  local->CloseDatabase(db);
  TZQBDatabase* database = S->OpenDatabase(u"shop");
  database->StartTransaction(TZQBStringsArray{}, -1);
  TZQBQuery fill(nullptr);
  fill.SetDatabaseName(u"shop");
  fill.SQL()->SetText(u"INSERT INTO " + Table + u" VALUES (:A, 'name of the row', :C, :D)");
  fill.Prepare();
  for (int32_t i = 0; i < Rows; ++i) {
    fill.Params()->Items(0)->SetValue(Variant(i));
    fill.Params()->Items(1)->SetValue(Variant(i * 0.5));
    fill.Params()->Items(2)->SetValue(Variant(i % 97));
    fill.ExecSQL();
  }
  fill.UnPrepare();
  database->Commit(true);
  S->CloseDatabase(database);
}

// The default session connected to "shop": T holds 200,000 rows, M a million.
TZQBSession* Session() {
  static TZQBSession* session = [] {
    SetUserPasswordHashIterations(1);
    const std::u16string path = ZQBFromUtf8(FolderPath());
    GetGlobalEngine()->SetConfigPath(path);
    GetGlobalEngine()->SetAdministratorPassword(kAdmin);
    TZQBSession* s = GetDefaultSession();
    s->SetLoginUser(u"Administrator");
    s->SetLoginPassword(kAdmin);
    s->Open();
    auto* local = static_cast<TZQBLocalSessionManager*>(s->Handle());
    TZQBDatabaseContainer* d = local->BeginCreateDatabase(u"shop");
    d->SetPath(path + u"/shop");
    local->EndCreateDatabase(d);
    FillEngineTable(s, u"T", kRows);
    FillEngineTable(s, u"M", kMillion);
    return s;
  }();
  return session;
}

// The same rows in SQLite through Qt's driver.
QSqlDatabase Sqlite() {
  static const bool made = [] {
    zqbbench::EnsureBenchApplication();
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "peer");
    db.setDatabaseName(QString::fromStdString(FolderPath() + "/peer.db"));
    if (!db.open()) return false;
    QSqlQuery q(db);
    q.exec("PRAGMA synchronous=OFF");
    q.exec("CREATE TABLE t(a INTEGER PRIMARY KEY, b VARCHAR(20), c REAL, d INTEGER)");
    db.transaction();
    QSqlQuery insert(db);
    insert.prepare("INSERT INTO t VALUES (?, 'name of the row', ?, ?)");
    for (int32_t i = 0; i < kRows; ++i) {
      insert.bindValue(0, i);
      insert.bindValue(1, i * 0.5);
      insert.bindValue(2, i % 97);
      insert.exec();
    }
    db.commit();
    return true;
  }();
  return made ? QSqlDatabase::database("peer") : QSqlDatabase();
}

std::unique_ptr<TZQBQuery> OpenQuery(const std::u16string& Table) {
  auto q = std::make_unique<TZQBQuery>(nullptr);
  q->SetDatabaseName(u"shop");
  q->SQL()->SetText(u"SELECT A, B, C, D FROM " + Table);
  q->SetRequestSensitive(true);
  q->Open();
  return q;
}

// The query opened, the grid shown and its first screen painted.
void FirstScreen(benchmark::State& State, const std::u16string& Table, int32_t Expected) {
  zqbbench::EnsureBenchApplication();
  Session();
  int rows = 0;
  for (auto _ : State) {
    std::unique_ptr<TZQBQuery> q = OpenQuery(Table);
    TDataSource source(nullptr);
    source.SetDataSet(q.get());
    {
      TGridView grid;
      grid.resize(800, 600);
      grid.SetDataSource(&source);
      grid.show();
      QCoreApplication::processEvents();
      benchmark::DoNotOptimize(grid.grab());
      rows = grid.DataModel()->rowCount();
      if (grid.GroupModel()->index(3, 1).data().toString() != "name of the row")
        State.SkipWithError("wrong rows");
    }
    source.SetDataSet(nullptr);
  }
  if (rows <= 0 || rows > 1024) State.SkipWithError("the first screen read too many rows");
  (void)Expected;
}

void BM_Grid_FirstScreen(benchmark::State& State) { FirstScreen(State, u"T", kRows); }
BENCHMARK(BM_Grid_FirstScreen)->Unit(benchmark::kMillisecond);

void BM_Grid_FirstScreenMillion(benchmark::State& State) { FirstScreen(State, u"M", kMillion); }
BENCHMARK(BM_Grid_FirstScreenMillion)->Unit(benchmark::kMillisecond);

void BM_QSql_FirstScreen(benchmark::State& State) {
  QSqlDatabase db = Sqlite();
  if (!db.isOpen()) {
    State.SkipWithError("Qt's SQLite driver is not installed");
    return;
  }
  for (auto _ : State) {
    QSqlQueryModel model;
    model.setQuery(QSqlQuery("SELECT a, b, c, d FROM t", db));
    QTableView view;
    view.resize(800, 600);
    view.setModel(&model);
    view.show();
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(view.grab());
    if (model.index(3, 1).data().toString() != "name of the row") State.SkipWithError("wrong rows");
  }
}
BENCHMARK(BM_QSql_FirstScreen)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_Grid_FirstScreen", "BM_QSql_FirstScreen");
ZQB_BENCH_PEER("BM_Grid_FirstScreenMillion", "BM_Grid_FirstScreen");

// The query opened and every row in the grid's model, as grouping needs.
void BM_Grid_FullLoad(benchmark::State& State) {
  zqbbench::EnsureBenchApplication();
  Session();
  int rows = 0;
  for (auto _ : State) {
    std::unique_ptr<TZQBQuery> q = OpenQuery(u"T");
    TDataSource source(nullptr);
    source.SetDataSet(q.get());
    auto grid = std::make_unique<TGridView>();
    grid->resize(800, 600);
    grid->SetDataSource(&source);
    grid->DataModel()->FetchAll();
    rows = grid->GroupModel()->rowCount();
    // The load is timed, not the freeing after it.
    State.PauseTiming();
    grid.reset();
    source.SetDataSet(nullptr);
    q.reset();
    State.ResumeTiming();
  }
  if (rows != kRows) State.SkipWithError("wrong row count");
  State.SetItemsProcessed(State.iterations() * kRows);
}
BENCHMARK(BM_Grid_FullLoad)->Unit(benchmark::kMillisecond);

void BM_QSql_FullLoad(benchmark::State& State) {
  QSqlDatabase db = Sqlite();
  if (!db.isOpen()) {
    State.SkipWithError("Qt's SQLite driver is not installed");
    return;
  }
  int rows = 0;
  for (auto _ : State) {
    auto model = std::make_unique<QSqlQueryModel>();
    model->setQuery(QSqlQuery("SELECT a, b, c, d FROM t", db));
    auto view = std::make_unique<QTableView>();
    view->setModel(model.get());
    while (model->canFetchMore()) model->fetchMore();
    rows = model->rowCount();
    State.PauseTiming();
    view.reset();
    model.reset();
    State.ResumeTiming();
  }
  if (rows != kRows) State.SkipWithError("wrong row count");
  State.SetItemsProcessed(State.iterations() * kRows);
}
BENCHMARK(BM_QSql_FullLoad)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_Grid_FullLoad", "BM_QSql_FullLoad");

// Where the full load's time goes: the dataset's model alone (no view), and
// ReadRecords with each record's bookmark and values and nothing kept.
void BM_Model_FullLoad(benchmark::State& State) {
  Session();
  int rows = 0;
  for (auto _ : State) {
    std::unique_ptr<TZQBQuery> q = OpenQuery(u"T");
    TDataSource source(nullptr);
    source.SetDataSet(q.get());
    auto model = std::make_unique<TDataSetModel>();
    model->SetDataSource(&source);
    std::unique_ptr<TGridFilterModel> filter;
    if (State.range(0) == 2) filter = std::make_unique<TGridFilterModel>(model.get());
    if (State.range(0) == 1) model->fetchMore();
    model->FetchAll();
    rows = model->rowCount();
    State.PauseTiming();
    filter.reset();
    model.reset();
    source.SetDataSet(nullptr);
    q.reset();
    State.ResumeTiming();
  }
  if (rows != kRows) State.SkipWithError("wrong row count");
  State.SetItemsProcessed(State.iterations() * kRows);
}
// Arg 1: the first chunk read first, as a view's first screen does; arg 2:
// under the grid's filter model.
BENCHMARK(BM_Model_FullLoad)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ReadRecords(benchmark::State& State) {
  Session();
  int rows = 0;
  for (auto _ : State) {
    std::unique_ptr<TZQBQuery> q = OpenQuery(u"T");
    const int32_t fields = q->FieldCount();
    rows = q->ReadRecords({}, kRows + 1, [&] {
      benchmark::DoNotOptimize(q->GetBookmark());
      for (int32_t f = 0; f < fields; ++f) benchmark::DoNotOptimize(q->Fields(f)->GetAsVariant());
      return true;
    });
  }
  if (rows != kRows) State.SkipWithError("wrong row count");
  State.SetItemsProcessed(State.iterations() * kRows);
}
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond);

// The same rows read through the query directly: each field's value.
void BM_Query_ReadAll(benchmark::State& State) {
  Session();
  int rows = 0;
  for (auto _ : State) {
    std::unique_ptr<TZQBQuery> q = OpenQuery(u"T");
    rows = 0;
    const int32_t fields = q->FieldCount();
    for (q->First(); !q->Eof(); q->Next()) {
      for (int32_t f = 0; f < fields; ++f) benchmark::DoNotOptimize(q->Fields(f)->GetAsVariant());
      ++rows;
    }
    State.PauseTiming();
    q.reset();
    State.ResumeTiming();
  }
  if (rows != kRows) State.SkipWithError("wrong row count");
  State.SetItemsProcessed(State.iterations() * kRows);
}
BENCHMARK(BM_Query_ReadAll)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_Grid_FullLoad", "BM_Query_ReadAll");
// The dataset's model alone (no filter or group model above it).
ZQB_BENCH_PEER("BM_Model_FullLoad/0", "BM_Query_ReadAll");

}  // namespace
