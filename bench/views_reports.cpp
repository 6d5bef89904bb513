// The report engine over 10,000 rows: the table print prepared and written
// to a PDF through TReportEngine, beside the same rows drawn line by line on
// a bare QPdfWriter; and the preview opened on page 1 of that report,
// beside QPdfDocument opening the written file and rendering page 1.
// Offscreen, over a memory dataset.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "bench/zqbbenchgui.h"
#include "bench/zqbbenchpeers.h"
#include "platform/data/zqbmemdataset.h"
#include "platform/report/ui/zqbreportpreview.h"
#include "platform/report/zqbreport.h"

namespace {

constexpr int kRows = 10000;

TMemDataSet& Data() {
  static TMemDataSet* data = [] {
    zqbbench::EnsureGuiApplication();
    auto* d = new TMemDataSet(nullptr);  // lives to the end of the process
    d->FieldDefs()->Add(u"ID", ftInteger);
    d->FieldDefs()->Add(u"Customer", ftWideString, 40);
    d->FieldDefs()->Add(u"Amount", ftInteger);
    d->CreateDataSet();
    for (int i = 1; i <= kRows; ++i) {
      d->Append();
      d->Fields(0)->SetAsInteger(i);
      d->Fields(1)->SetAsString(u"Customer " + QString::number(i).toStdU16String());
      d->Fields(2)->SetAsInteger(i % 977);
      d->Post();
    }
    return d;
  }();
  return *data;
}

QTemporaryDir& Dir() {
  static QTemporaryDir dir;
  return dir;
}

TPreparedReport Prepared() {
  TReportTemplate t;
  t.LoadFromText(TablePrintTemplateText());
  TReportEngine engine;
  engine.RegisterDataSet(u"frDB", &Data());
  return engine.Prepare(t);
}

void BM_ReportEngine_TablePrint10000RowsToPdf(benchmark::State& State) {
  Data();
  const std::u16string file = Dir().filePath("engine.pdf").toStdU16String();
  size_t pages = 0;
  for (auto _ : State) {
    const TPreparedReport r = Prepared();
    WriteReportPdf(r, file, {"Bench", "Table"});
    pages = r.Pages.size();
  }
  State.counters["pages"] = double(pages);
  State.SetItemsProcessed(State.iterations() * kRows);
}
BENCHMARK(BM_ReportEngine_TablePrint10000RowsToPdf)->Unit(benchmark::kMillisecond);

// The same rows, each field's text in its column, a header row per page.
void BM_QPdfWriter_10000RowsLineByLine(benchmark::State& State) {
  TMemDataSet& d = Data();
  const QString file = Dir().filePath("bare.pdf");
  for (auto _ : State) {
    QPdfWriter pdf(file);
    pdf.setResolution(300);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
    QPainter p(&pdf);
    QFont f("Calibri");
    f.setPixelSize(int(9 * 300 / 72.0));
    p.setFont(f);
    const QRect area = pdf.pageLayout().paintRectPixels(300);
    const int line = int(p.fontMetrics().height() * 1.6);
    const int columns = d.FieldCount();
    const int width = area.width() / columns;
    int y = 0;
    for (d.First(); !d.Eof(); d.Next()) {
      if (y + line > area.height()) {
        pdf.newPage();
        y = 0;
      }
      for (int c = 0; c < columns; ++c)
        p.drawText(QRect(c * width, y, width, line), Qt::AlignVCenter, QString::fromStdU16String(d.Fields(c)->AsString()));
      y += line;
    }
    p.end();
  }
  State.SetItemsProcessed(State.iterations() * kRows);
}
BENCHMARK(BM_QPdfWriter_10000RowsLineByLine)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_ReportEngine_TablePrint10000RowsToPdf", "BM_QPdfWriter_10000RowsLineByLine");

// The preview given the prepared pages and painting page 1.
void BM_ReportPreview_OpenOnPage1(benchmark::State& State) {
  Data();
  TReportPreview preview;
  preview.resize(900, 700);
  preview.show();
  for (auto _ : State) {
    preview.SetReport(Prepared());
    preview.PageView()->repaint();
  }
  if (preview.PageCount() < 2) State.SkipWithError("no pages");
}
BENCHMARK(BM_ReportPreview_OpenOnPage1)->Unit(benchmark::kMillisecond);

// The written file opened and its page 1 rendered at the preview's size.
void BM_QPdfDocument_OpenAndRenderPage1(benchmark::State& State) {
  Data();
  const std::u16string file = Dir().filePath("open.pdf").toStdU16String();
  WriteReportPdf(Prepared(), file);
  for (auto _ : State) {
    QPdfDocument pdf;
    if (pdf.load(QString::fromStdU16String(file)) != QPdfDocument::Error::None) {
      State.SkipWithError("cannot load");
      break;
    }
    benchmark::DoNotOptimize(pdf.render(0, QSize(794, 1123)));
  }
}
BENCHMARK(BM_QPdfDocument_OpenAndRenderPage1)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_ReportPreview_OpenOnPage1", "BM_QPdfDocument_OpenAndRenderPage1");

}  // namespace
