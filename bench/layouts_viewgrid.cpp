// A business object's view grid over 100,000 rows of a four-column table
// (Integer key, VarChar, Float, Integer), offscreen: the grid made, its
// table set, the search run (the view script with its WHERE text, the
// record count in the title, the search logged) and its first screen
// painted, beside Qt's own QSqlQueryModel in a QTableView over the same rows
// in SQLite (Qt's SQLite driver).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTableView>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/zqbbenchdialogs.h"
#include "bench/zqbbenchframework.h"
#include "bench/zqbbenchapp.h"
#include "bench/zqbbenchpeers.h"
#include "framework/business/uEntities.h"
#include "framework/data/uDB.h"
#include "framework/data/uSystemDB.h"
#include "framework/layouts/uBOGrids.h"
#include "platform/grid/zqbgridview.h"
#include "tests/framework/data/ukvdataworld.h"

namespace {

// Both engines are filled with this many rows. The title that BM_ViewGrid_FirstScreen expects
// spells the number out as 100000, so the two have to change together.
constexpr int32_t kRows = 100000;

using zqbbench::TBenchDialogs;

// The text is set on a closed and unprepared query, and the query is left that way again, so no
// statement stays prepared between calls.
void Run(const std::u16string& SQL) {
  TkvQuery* q = DBExecQ();
  q->CloseUnprepare();
  q->SQL()->SetText(SQL);
  q->ExecSQL();
  q->CloseUnprepare();
}

const std::string& Folder() {
  static const std::string dir = zqbbench::BenchFolder("layouts").string();
  return dir;
}

// The framework database with the table V, its business object and the
// objects built.
void World() {
  // A static initialised by a lambda runs once per process. The benchmark library may call a
  // benchmark function several times while it settles the iteration count, and the tables are not
  // rebuilt then.
  static const bool made = [] {
    zqbbench::EnsureBenchApplication();
    // Static because SetDialogService is given its address, which must stay valid after this
    // lambda returns.
    static TBenchDialogs dialogs;
    SetDialogService(&dialogs);
    TkvDBObject* o = zqbbench::ConnectFrameworkBench("layouts");
    o->LogOn();
    const std::u16string id = u"ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1)";
    // BusinessObjects and Resources are dropped and made again with the columns listed here.
    // Searches and V are created with no drop before them, so they must not exist yet.
    Run(u"DROP TABLE BusinessObjects");
    Run(u"CREATE TABLE BusinessObjects (" + id +
        u", Name VARCHAR(60), Color INTEGER, \"Top\" INTEGER, \"Left\" INTEGER, BusObjType VARCHAR(20), AddNewButton "
        u"BOOLEAN, LinkToImages BOOLEAN, LinkToComments BOOLEAN, LinkToAddresses BOOLEAN, LinkToPhones BOOLEAN, "
        u"LinkToEmailAddresses BOOLEAN, SecurityLevel INTEGER, Icon INTEGER, DisplayScript CLOB, ListScript CLOB, "
        u"ViewScript CLOB, DiaryScript CLOB, SummaryScript CLOB, Settings CLOB, AcceptsLinks BOOLEAN, CreatesLinks "
        u"BOOLEAN, PRIMARY KEY (ID))");
    Run(u"DROP TABLE Resources");
    Run(u"CREATE TABLE Resources (" + id +
        u", Name VARCHAR(60), LocationID INTEGER, ComponentID INTEGER, SQLStr CLOB, Description VARCHAR(250), "
        u"ObjectProperties CLOB, SecurityLevel INTEGER DEFAULT 0, LinkTable VARCHAR(60), TargetTable VARCHAR(60), "
        u"AuthorID INTEGER, PRIMARY KEY (ID))");
    Run(u"CREATE TABLE Searches (" + id +
        u", Name VARCHAR(60), Description VARCHAR(250), SQLStr CLOB, LinkTable VARCHAR(60), ObjectProperties CLOB, "
        u"PRIMARY KEY (ID))");
    Run(u"CREATE TABLE V (A INTEGER, B VARCHAR(20), C FLOAT, D INTEGER, PRIMARY KEY (A))");
    // The %s in the view script is where the WHERE text goes. B is the second selected column,
    // which is why the benchmark reads column 1.
    Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, ViewScript) VALUES ('V', 'N', 0, 14, "
        u"'SELECT A, B, C, D FROM V %s')");
    // One transaction spans the whole fill, so there is no commit per row.
    o->Database()->StartTransaction(TZQBStringsArray{}, -1);
    TkvQuery fill(nullptr);
    fill.SQL()->SetText(u"INSERT INTO V VALUES (:A, 'name of the row', :C, :D)");
    fill.Prepare();
    for (int32_t i = 0; i < kRows; ++i) {
      // B is a literal in the INSERT, so the parameters are numbered 0 for A, 1 for C and 2 for D.
      // Row 100 gets 100, 50.0 and 3.
      fill.Params()->Items(0)->SetValue(Variant(i));
      fill.Params()->Items(1)->SetValue(Variant(i * 0.5));
      fill.Params()->Items(2)->SetValue(Variant(i % 97));
      fill.ExecSQL();
    }
    fill.UnPrepare();
    o->Database()->Commit(true);
    InstallBusinessObjects();
    // The row for V must already be in BusinessObjects when the objects are built.
    BusinessObjects()->CreateBOsFromDB();
    return true;
  }();
  (void)made;
}

// Returns the filled connection, or a default, invalid one when the file could not be opened. The
// outcome is kept, so a failed open is not tried again; callers test isOpen().
QSqlDatabase Sqlite() {
  static const bool made = [] {
    zqbbench::EnsureBenchApplication();
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "viewpeer");
    db.setDatabaseName(QString::fromStdString(Folder() + "/peer.db"));
    if (!db.open()) return false;
    QSqlQuery q(db);
    q.exec("PRAGMA synchronous=OFF");
    // Lets the fill start from an empty table even if peer.db already holds one.
    q.exec("DROP TABLE IF EXISTS t");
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
  return made ? QSqlDatabase::database("viewpeer") : QSqlDatabase();
}

void BM_ViewGrid_FirstScreen(benchmark::State& State) {
  World();
  ViewGridEmptyPauseMs() = 0;
  std::u16string title;
  for (auto _ : State) {
    auto grid = std::make_unique<TkvBOViewGrid>(nullptr);
    grid->resize(800, 600);
    grid->SetTableName(u"V");
    grid->LoadGrid(u"All", u"", u"", 0);
    grid->show();
    // Handles the events that show() has queued before grab() renders the widget into a pixmap.
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(grid->grab());
    title = grid->Toolbar->Title();
    // Every row has the same text in B, so this holds whatever order the rows arrive in.
    if (grid->GridView()->GroupModel()->index(3, 1).data().toString() != "name of the row")
      State.SkipWithError("wrong rows");
    State.PauseTiming();
    // Destroying the grid is kept out of the measured time; the title was copied out before.
    grid.reset();
    State.ResumeTiming();
  }
  // Compares the title of the last iteration only.
  if (title != u"V - All. 100000 records. ") State.SkipWithError("wrong title");
}
BENCHMARK(BM_ViewGrid_FirstScreen)->Unit(benchmark::kMillisecond);

void BM_QSqlView_FirstScreen(benchmark::State& State) {
  QSqlDatabase db = Sqlite();
  if (!db.isOpen()) {
    State.SkipWithError("Qt's SQLite driver is not installed");
    return;
  }
  for (auto _ : State) {
    auto model = std::make_unique<QSqlQueryModel>();
    // QSqlQueryModel fetches in blocks when the driver cannot report a result size, as with
    // SQLite, so the first screen does not read all the rows.
    model->setQuery(QSqlQuery("SELECT a, b, c, d FROM t", db));
    auto view = std::make_unique<QTableView>();
    view->resize(800, 600);
    view->setModel(model.get());
    view->show();
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(view->grab());
    if (model->index(3, 1).data().toString() != "name of the row") State.SkipWithError("wrong rows");
    State.PauseTiming();
    // The view goes before the model, to which it holds a plain pointer.
    view.reset();
    model.reset();
    State.ResumeTiming();
  }
}
BENCHMARK(BM_QSqlView_FirstScreen)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_ViewGrid_FirstScreen", "BM_QSqlView_FirstScreen");

}  // namespace
