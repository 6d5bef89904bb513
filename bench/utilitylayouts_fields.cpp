// The business-object layout of a 60-field table, offscreen: generated from
// the table's fields, its foreign keys (a types and a status combo) and its
// column descriptions (a colour picker, a web link, a progress bar, a day
// combo beside its field), filled from one record and shown; beside the
// same editors placed by hand in a QFormLayout, bound to the same record
// and shown. Held to at most 2x the hand-made form's time.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFormLayout>
#include <QLabel>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/zqbbenchdialogs.h"
#include "bench/zqbbenchframework.h"
#include "bench/zqbbenchgui.h"
#include "bench/zqbbenchpeers.h"
#include "framework/controls/uEditControls.h"
#include "framework/controls/uFrameworkCombos.h"
#include "framework/controls/uGUISubClasses.h"
#include "framework/controls/uLongTextEdits.h"
#include "framework/data/uDB.h"
#include "framework/data/uLiveQuery.h"
#include "framework/data/uSystemDB.h"
#include "framework/layouts/uDataLayouts.h"
#include "platform/gui/zqbguiapp.h"
#include "tests/framework/data/ukvdataworld.h"

namespace {

// Gives N in decimal as UTF-16, the suffix that makes the generated column names distinct:
// Number(0) yields "0", so the first text column is Text0.
std::u16string Number(int32_t N) { return ZQBFromUtf8(std::to_string(N)); }

using TFieldsBenchDialogs = zqbbench::TBenchDialogs;

// The columns of the table "Wide" besides ID: 53 plain ones of five kinds
// and six that get specialised editors.
struct TColumn {
  // Type is both the SQL text put into CREATE TABLE and the key by which the sample value and the
  // hand-made editor are chosen, by exact match: VARCHAR(40) and VARCHAR(80) count as different
  // types. An empty Description means the column gets no DESCRIPTION clause.
  std::u16string Name, Type, Description;
};

// The single source for the table, its record and the hand-made form, so the three agree in names
// and order. It yields 20 + 12 + 10 + 6 + 5 = 53 plain columns and 6 special ones; with ID that
// makes the 60 both benchmarks check for, so a column added here means changing those constants
// too.
std::vector<TColumn> Columns() {
  std::vector<TColumn> c;
  for (int32_t i = 0; i < 20; ++i) c.push_back({u"Text" + Number(i), u"VARCHAR(40)", u""});
  for (int32_t i = 0; i < 12; ++i) c.push_back({u"Count" + Number(i), u"INTEGER", u""});
  for (int32_t i = 0; i < 10; ++i) c.push_back({u"Rate" + Number(i), u"FLOAT", u""});
  for (int32_t i = 0; i < 6; ++i) c.push_back({u"Due" + Number(i), u"DATE", u""});
  for (int32_t i = 0; i < 5; ++i) c.push_back({u"Flag" + Number(i), u"BOOLEAN", u""});
  c.push_back({u"TypeID", u"INTEGER", u""});
  c.push_back({u"StatusID", u"INTEGER", u""});
  c.push_back({u"Shade", u"INTEGER", u"ColorCombo"});
  c.push_back({u"Site", u"VARCHAR(80)", u"Our URL"});
  c.push_back({u"Progress", u"INTEGER", u"PercentBar"});
  c.push_back({u"Weekday", u"INTEGER", u"DayOfWeek"});
  return c;
}

// Qt allows one application object per process, so an existing one is kept.
void EnsureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  zqbbench::EnsureGuiApplication();
}

void Run(const std::u16string& aSQL) {
  TkvQuery* q = DBExecQ();
  q->CloseUnprepare();
  q->SQL()->SetText(aSQL);
  q->ExecSQL();
  q->CloseUnprepare();
}

// The connected database (another bench of this driver may have connected
// it already) with the table and its one record, as a live query.
TkvLiveQuery* Record() {
  // The lambda runs once, on the first call, so both benchmarks share one query and the setup
  // stays outside their timed loops.
  static TkvLiveQuery* record = [] {
    EnsureApplication();
    // Static because the dialog service keeps being reached through this address after the lambda
    // has returned.
    static TFieldsBenchDialogs dialogs;
    if (DialogService() == nullptr) SetDialogService(&dialogs);
    if (!DBConnected) {
      zqbbench::ConnectFrameworkBench("utilitylayouts-fields");
    }
    DBObject()->LogOn();
    // The setup counts on the first insert into each table receiving ID 1: the Wide record refers
    // to type 1 and status 1, and is itself opened with SetID(1).
    const std::u16string id = u"ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1)";
    Run(u"DROP TABLE Types");
    Run(u"CREATE TABLE Types (" + id +
        u", Name VARCHAR(40), LinkTable VARCHAR(40), LinkField VARCHAR(40), Current BOOLEAN DEFAULT TRUE, "
        u"PRIMARY KEY (ID))");
    Run(u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Retail', 'Wide', 'TypeID')");
    Run(u"DROP TABLE Status");
    Run(u"CREATE TABLE Status (" + id +
        u", LogicalOrder INTEGER, Name VARCHAR(40), LinkTable VARCHAR(40), FullName VARCHAR(60), Current BOOLEAN "
        u"DEFAULT TRUE, PRIMARY KEY (ID))");
    Run(u"INSERT INTO Status (LogicalOrder, Name, LinkTable, FullName) VALUES (1, 'Open', 'Wide', 'Wide: Open')");
    // Columns, names and values grow in one pass over the list, so the INSERT lists match position
    // by position. Shade, for example, adds ", Shade INTEGER DESCRIPTION 'ColorCombo'" here and
    // the value 1 below.
    std::u16string create = u"CREATE TABLE Wide (" + id;
    std::u16string names, values;
    for (const TColumn& c : Columns()) {
      create += u", " + c.Name + u" " + c.Type;
      if (!c.Description.empty()) create += u" DESCRIPTION '" + c.Description + u"'";
      names += (names.empty() ? u"" : u", ") + c.Name;
      // Whatever is none of the four named types is taken as text, so Text0 holds 'value of
      // Text0'. The 1 given to integers also serves as the key in TypeID and StatusID, which must
      // exist in the referenced tables.
      std::u16string v = c.Type == u"DATE"      ? u"DATE '2026-12-01'"
                         : c.Type == u"BOOLEAN" ? u"TRUE"
                         : c.Type == u"FLOAT"   ? u"12.5"
                         : c.Type == u"INTEGER" ? u"1"
                                                : u"'value of " + c.Name + u"'";
      values += (values.empty() ? u"" : u", ") + v;
    }
    // Types and Status are created and filled before this point because the foreign keys refer to
    // them.
    create += u", PRIMARY KEY (ID), CONSTRAINT TypeID FOREIGN KEY (TypeID) REFERENCES Types (ID), CONSTRAINT "
              u"StatusID FOREIGN KEY (StatusID) REFERENCES Status (ID))";
    Run(create);
    Run(u"INSERT INTO Wide (" + names + u") VALUES (" + values + u")");
    auto* q = new TkvLiveQuery(nullptr, u"Wide");  // kept for the run
    q->SetID(1);
    return q;
  }();
  return record;
}

// Showing a widget leaves events queued; processing them here brings that work into the measured
// iteration.
void Show(TForm& aForm) {
  aForm.Show();
  QApplication::processEvents();
}

void BM_Layouts_BusObjLayout60Fields(benchmark::State& State) {
  TkvLiveQuery* q = Record();
  // After SkipWithError the timed loop does not run, so editors stays 0 and the check below it
  // fires as well.
  if (q->FieldCount() != 60) State.SkipWithError("the table did not open");
  int64_t editors = 0;
  for (auto _ : State) {
    // The form is local to the iteration, so its destruction is timed along with building and
    // showing.
    TForm form(nullptr);
    form.SetBounds(0, 0, 600, 2400);
    auto* l = new TkvBusObjDBLayout(&form, u"Wide");
    l->SetParent(&form);
    l->SetDataset(q);
    l->LoadSettings();
    Show(form);
    // Read while the form still exists. The count is tested as a lower bound, so additional items
    // do not fail the run.
    editors = int64_t(l->AbsoluteItems().size());
  }
  if (editors < 60) State.SkipWithError("editors missing");
  State.SetItemsProcessed(State.iterations() * 60);
}
BENCHMARK(BM_Layouts_BusObjLayout60Fields)->Unit(benchmark::kMillisecond);

// The same editors by hand: each made, bound and placed in a form layout
// row under its caption.
void BM_Layouts_FormLayout60Fields(benchmark::State& State) {
  TkvLiveQuery* q = Record();
  if (q->FieldCount() != 60) State.SkipWithError("the table did not open");
  // Declared before the loop, so it outlives every form whose controls are bound to it, and its
  // creation is not timed.
  TDataSource source(nullptr);
  source.SetDataSet(q);
  for (auto _ : State) {
    TForm form(nullptr);
    form.SetBounds(0, 0, 600, 2400);
    auto* host = new TPanel(&form);
    host->SetParent(&form);
    host->SetAlign(alClient);
    auto* rows = new QFormLayout(host->Widget());
    // addRow places both widgets under the layout's parent widget, so controls created with the
    // form as owner still appear inside the host panel.
    auto add = [&](TControl* aControl, const std::u16string& aCaption) {
      rows->addRow(new QLabel(QString::fromStdU16String(aCaption)), aControl->Widget());
    };
    // ID is not in Columns(), so its row is made separately.
    auto* idLabel = new TkvIDLabel(&form, u"Wide");
    idLabel->SetDataField(u"ID");
    idLabel->SetDataSource(&source);
    add(idLabel, u"ID");
    // The special columns are tested by name before any type: TypeID, StatusID, Shade and Progress
    // are INTEGER and would otherwise become spin edits, while Site, a VARCHAR(80), would fall
    // through to the check box.
    for (const TColumn& c : Columns()) {
      TControl* e = nullptr;
      if (c.Name == u"TypeID") {
        auto* combo = new TkvTypesCombo(host, u"Wide", c.Name, u"");
        combo->SetDataSource(&source);
        // The row receives the combo's holder panel, not the combo itself.
        e = combo->GetHolderPanel();
      } else if (c.Name == u"StatusID") {
        auto* combo = new TkvStatusCombo(host, u"Wide", u"StatusID");
        combo->SetDataSource(&source);
        combo->SetDataField(c.Name);
        e = combo->GetHolderPanel();
      } else if (c.Name == u"Shade") {
        auto* edit = new TkvColourEdit(&form);
        edit->SetDataSource(&source);
        edit->SetDataField(c.Name);
        e = edit;
      } else if (c.Name == u"Site") {
        e = new TkvDBURLCombo(host, &source, c.Name);
      } else if (c.Name == u"Progress") {
        auto* bar = new TkvDBProgressBar(&form);
        bar->SetDataSource(&source);
        bar->SetDataField(c.Name);
        e = bar;
      } else if (c.Type == u"VARCHAR(40)") {
        auto* edit = new TkvDBTextEdit(&form);
        edit->SetDataSource(&source);
        edit->SetDataField(c.Name);
        edit->SetWidth(130);
        e = edit;
      } else if (c.Type == u"INTEGER") {
        e = new TkvDBSpinEdit(&form, &source, c.Name);
      } else if (c.Type == u"FLOAT") {
        auto* calc = new TkvDBCalculatorEdit(&form);
        calc->SetDataSource(&source);
        calc->SetDataField(c.Name);
        calc->SetWidth(100);
        e = calc;
      } else if (c.Type == u"DATE") {
        e = new TkvDBDateEdit(&form, &source, c.Name);
      } else {
        // BOOLEAN is the only type left here. The caption is blanked because the row's label
        // already shows the name.
        auto* box = new TkvDBCheckBox(&form, &source, c.Name);
        box->SetCaption(u"");
        e = box;
      }
      add(e, c.Name);
      // Weekday already got a spin edit as an INTEGER; this second control on the same field
      // brings the form to 61 rows.
      if (c.Name == u"Weekday") {
        auto* combo = new TkvDOWCombo(&form);
        combo->SetDataSource(&source);
        combo->SetDataField(c.Name);
        add(combo, u"DOWCombo" + c.Name);
      }
    }
    Show(form);
    benchmark::DoNotOptimize(rows->rowCount());
  }
  // Counts the 60 fields, not the 61 rows, so the rate is comparable with the generated layout's.
  State.SetItemsProcessed(State.iterations() * 60);
}
BENCHMARK(BM_Layouts_FormLayout60Fields)->Unit(benchmark::kMillisecond);
// The strings must match the names of the registered functions: the generated layout first, then
// the form it is measured against.
ZQB_BENCH_PEER("BM_Layouts_BusObjLayout60Fields", "BM_Layouts_FormLayout60Fields");

}  // namespace
