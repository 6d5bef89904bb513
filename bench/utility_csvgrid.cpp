// A 100,000-row CSV file loaded into the CSV utility's string grid (read,
// decoded, split into cells, put into the grid's items, the columns sized
// as the load offers when nobody answers)
// beside a QTableView over a QStandardItemModel filled from the same file
// (read, decoded, split at line ends and commas, one item per cell).
// Offscreen.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>

#include <fstream>
#include <memory>
#include <string>

#include "bench/zqbbenchgui.h"
#include "bench/zqbbenchpeers.h"
#include "utility/frmCSVImportUtility.h"

namespace {

constexpr int kRows = 100000;

const std::string& CSVFile() {
  static const std::string path = [] {
    const std::string p = (zqbbench::BenchFolder("utility_csvgrid") / "rows.csv").string();
    std::ofstream out(p, std::ios::binary);
    for (int i = 0; i < kRows; ++i) out << i << ",Name " << i << "," << (i % 97) << ",2026-12-" << (i % 28 + 1) << "\r\n";
    return p;
  }();
  return path;
}

void BM_CSVGrid_Utility(benchmark::State& state) {
  zqbbench::EnsureGuiApplication();
  const std::u16string file = QString::fromStdString(CSVFile()).toStdU16String();
  TfrmCSVImportUtility window(nullptr);
  for (auto _ : state) {
    if (!window.LoadCSVFileToStringGrid(file, window.sgCSVFile)) state.SkipWithError("the file did not load");
    benchmark::DoNotOptimize(window.sgCSVFile->rowCount());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_CSVGrid_Utility)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CSVGrid_QStandardItemModel(benchmark::State& state) {
  zqbbench::EnsureGuiApplication();
  QTableView view;
  for (auto _ : state) {
    QFile f(QString::fromStdString(CSVFile()));
    if (!f.open(QIODevice::ReadOnly)) state.SkipWithError("the file did not open");
    const QString text = QString::fromUtf8(f.readAll());
    auto model = std::make_unique<QStandardItemModel>();
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    model->setRowCount(int(lines.size()));
    model->setColumnCount(4);
    for (int r = 0; r < lines.size(); ++r) {
      const QStringList cells = lines[r].split(QLatin1Char(','));
      for (int c = 0; c < cells.size(); ++c) model->setItem(r, c, new QStandardItem(cells[c]));
    }
    view.setModel(model.get());
    benchmark::DoNotOptimize(model->rowCount());
    view.setModel(nullptr);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_CSVGrid_QStandardItemModel)->Unit(benchmark::kMillisecond)->Iterations(3);

const bool kPaired = zqbbench::Peer("BM_CSVGrid_Utility", "BM_CSVGrid_QStandardItemModel");

}  // namespace
