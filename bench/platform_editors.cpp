// An edit panel of every editor kind moved through 1,000 records, offscreen:
// the bound editors (text, memo, check box, spin, date, calculator, popup,
// button, link and colour edits) over an in-memory dataset, each record
// shown in all of them as the dataset moves on, beside Qt's own
// QDataWidgetMapper over a QStandardItemModel of the same rows with the
// same kinds of widgets (line edits, a plain-text edit, a check box, a spin
// box, a date edit, a double spin box and a combo box).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDataWidgetMapper>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStandardItemModel>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/zqbbenchapp.h"
#include "bench/zqbbenchpeers.h"
#include "platform/data/zqbmemdataset.h"
#include "platform/gui/zqbdbeditors.h"

namespace {

// Two benchmarks load the same RowValues rows, one into a TMemDataSet behind a TDataSource, the
// other into a QStandardItemModel behind a QDataWidgetMapper, and bind a shown panel to them. Rows
// and widgets are built before the timed loop, so the time covers only the moves from the first
// row to the last and the widget refreshes they cause. Afterwards each checks that its name editor
// shows the last record, so a panel that did not follow is reported as an error. The closing Peer
// call pairs the two by name.
constexpr int32_t kRecords = 1000;

// Widens each char to one UTF-16 unit, which is right for ASCII only; RowValues yields nothing
// else.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The row's values, the same on both sides.
struct TEditorRowValues {
  std::string Name, Notes, Link, File;
  bool Done;
  int32_t Count;
  double Day, Amount;
  int32_t Colour;
};

// For i = 2: "Name 2", Done true, Count 2, Day 46002, Amount 2.5, Colour 0x020406. The remainder
// stops at 26, so the largest colour is 0x1A344E and no byte carries into the next.
TEditorRowValues RowValues(int32_t i) {
  const std::string n = std::to_string(i);
  return {"Name " + n, "Notes of record " + n + "\nsecond line", "example.org/" + n, "/srv/files/" + n + ".txt",
          i % 2 == 0, i, 46000.0 + i, i * 1.25, (i % 27) * 0x010203};
}

void BM_EditPanel_Editors(benchmark::State& State) {
  zqbbench::EnsureBenchApplication();
  TMemDataSet data(nullptr);
  // The order of these Add calls fixes the indexes the fill loop passes to Fields(); Link is 6 and
  // File 7.
  data.FieldDefs()->Add(u"Name", ftWideString, 40);
  data.FieldDefs()->Add(u"Notes", ftWideString, 200);
  data.FieldDefs()->Add(u"Done", ftBoolean);
  data.FieldDefs()->Add(u"Count", ftInteger);
  data.FieldDefs()->Add(u"Day", ftDateTime);
  data.FieldDefs()->Add(u"Amount", ftFloat);
  data.FieldDefs()->Add(u"Link", ftWideString, 80);
  data.FieldDefs()->Add(u"File", ftWideString, 120);
  data.FieldDefs()->Add(u"Colour", ftInteger);
  data.CreateDataSet();
  for (int32_t i = 0; i < kRecords; ++i) {
    const TEditorRowValues v = RowValues(i);
    data.Append();
    data.Fields(0)->SetAsString(U16(v.Name));
    data.Fields(1)->SetAsString(U16(v.Notes));
    data.Fields(2)->SetAsBoolean(v.Done);
    data.Fields(3)->SetAsInteger(v.Count);
    data.Fields(4)->SetAsDateTime(v.Day);
    data.Fields(5)->SetAsFloat(v.Amount);
    data.Fields(6)->SetAsString(U16(v.Link));
    data.Fields(7)->SetAsString(U16(v.File));
    data.Fields(8)->SetAsInteger(v.Colour);
    data.Post();
  }
  TDataSource source(nullptr);
  source.SetDataSet(&data);
  QWidget panel;
  std::vector<std::unique_ptr<TControl>> editors;
  // The vector owns each editor although the panel is also its Qt parent. An editor deleted first
  // leaves its parent's child list, so the vector must be emptied before the panel goes.
  auto bind = [&](auto* aEditor, const char16_t* aField) {
    aEditor->SetDataSource(&source);
    aEditor->SetDataField(aField);
    aEditor->setParent(&panel);
    editors.emplace_back(aEditor);
  };
  bind(new TDBEdit(nullptr), u"Name");
  bind(new TDBMemo(nullptr), u"Notes");
  bind(new TDBCheckBox(nullptr), u"Done");
  bind(new TDBSpinEdit(nullptr), u"Count");
  bind(new TDBDateEdit(nullptr), u"Day");
  auto* calc = new TDBCalcEdit(nullptr);
  calc->SetUseThousandSeparator(true);
  bind(calc, u"Amount");
  bind(new TDBPopupEdit(nullptr), u"Name");
  auto* file = new TDBButtonEdit(nullptr);
  file->AddButton(u"View", -1, 48);
  file->AddButton(u"Pick", -1, 48);
  bind(file, u"File");
  bind(new TDBHyperlinkEdit(nullptr), u"Link");
  bind(new TDBColorEdit(nullptr), u"Colour");
  panel.resize(400, 600);
  panel.show();
  for (auto _ : State) {
    // Each iteration starts again at the first record, since the one before left the dataset at
    // Eof.
    data.First();
    while (!data.Eof()) data.Next();
  }
  // The cast relies on the TDBEdit being bound first; the expected text is "Name 999".
  if (static_cast<TDBEdit*>(editors[0].get())->Text() != U16(RowValues(kRecords - 1).Name))
    State.SkipWithError("the panel does not show the last record");
  State.SetItemsProcessed(State.iterations() * kRecords);
  // Editors go first, while the source and dataset they are bound to still exist; then the source
  // lets go of the dataset.
  editors.clear();
  source.SetDataSet(nullptr);
}
BENCHMARK(BM_EditPanel_Editors)->Unit(benchmark::kMillisecond);

void BM_EditPanel_QtMapper(benchmark::State& State) {
  zqbbench::EnsureBenchApplication();
  QStandardItemModel model(kRecords, 9);
  for (int32_t i = 0; i < kRecords; ++i) {
    const TEditorRowValues v = RowValues(i);
    model.setData(model.index(i, 0), QString::fromStdString(v.Name));
    model.setData(model.index(i, 1), QString::fromStdString(v.Notes));
    model.setData(model.index(i, 2), v.Done);
    model.setData(model.index(i, 3), v.Count);
    // Day counts days from this base date. The values are whole, so the cast drops nothing.
    model.setData(model.index(i, 4), QDate(1899, 12, 30).addDays(int64_t(v.Day)));
    model.setData(model.index(i, 5), v.Amount);
    model.setData(model.index(i, 6), QString::fromStdString(v.Link));
    model.setData(model.index(i, 7), QString::fromStdString(v.File));
    model.setData(model.index(i, 8), v.Colour);
  }
  QWidget panel;
  auto* name = new QLineEdit(&panel);
  auto* notes = new QPlainTextEdit(&panel);
  auto* done = new QCheckBox(&panel);
  auto* count = new QSpinBox(&panel);
  // A QSpinBox stops at 99 by default and would clamp most counts, which run to 999.
  count->setRange(INT32_MIN, INT32_MAX);
  auto* day = new QDateEdit(&panel);
  auto* amount = new QDoubleSpinBox(&panel);
  // The default maximum of 99.99 would clamp amounts, which reach 999 * 1.25 = 1248.75.
  amount->setRange(-1e12, 1e12);
  auto* popup = new QLineEdit(&panel);
  auto* file = new QLineEdit(&panel);
  auto* link = new QLineEdit(&panel);
  auto* colour = new QSpinBox(&panel);
  colour->setRange(INT32_MIN, INT32_MAX);
  QDataWidgetMapper mapper;
  mapper.setModel(&model);
  mapper.addMapping(name, 0);
  mapper.addMapping(notes, 1, "plainText");
  mapper.addMapping(done, 2);
  mapper.addMapping(count, 3);
  mapper.addMapping(day, 4);
  mapper.addMapping(amount, 5);
  // Column 0 feeds two widgets, as Name feeds both the text and the popup editor on the other
  // panel.
  mapper.addMapping(popup, 0);
  mapper.addMapping(file, 7);
  mapper.addMapping(link, 6);
  mapper.addMapping(colour, 8);
  panel.resize(400, 600);
  panel.show();
  for (auto _ : State) {
    // toFirst fills the widgets from row 0 and 999 toNext calls follow, so 1,000 rows are shown
    // per iteration.
    mapper.toFirst();
    while (mapper.currentIndex() < kRecords - 1) mapper.toNext();
  }
  if (name->text() != QString::fromStdString(RowValues(kRecords - 1).Name))
    State.SkipWithError("the panel does not show the last record");
  State.SetItemsProcessed(State.iterations() * kRecords);
}
BENCHMARK(BM_EditPanel_QtMapper)->Unit(benchmark::kMillisecond);

// Initialising this constant makes the call at program start; both strings must match the
// registered function names.
const bool kEditPanelPeer = zqbbench::Peer("BM_EditPanel_Editors", "BM_EditPanel_QtMapper");

}  // namespace
