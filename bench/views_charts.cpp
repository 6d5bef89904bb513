// The pivot of 1,000,000 rows (region x year, Sum of the amount) through
// TPivotCube beside the engine's own GROUP BY of the same rows giving the
// same sums; and a line series of 100,000 points planned and painted by
// TChartView beside QPainter::drawPolyline of the same points on a widget
// of the same size. Offscreen; the engine's rows on a database of the
// tests' world.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <string>
#include <vector>

#include "bench/zqbbenchframework.h"
#include "bench/zqbbenchgui.h"
#include "bench/zqbbenchpeers.h"
#include "framework/data/uDB.h"
#include "platform/chart/zqbchartview.h"
#include "platform/core/zqbsysutils.h"
#include "platform/pivot/zqbpivotcube.h"

namespace {

constexpr int32_t kRows = 1000000;
constexpr int32_t kPoints = 100000;
const char16_t* const kRegions[] = {u"North", u"South", u"East", u"West", u"Centre"};

std::u16string Number(int64_t N) { return ZQBFromUtf8(std::to_string(N)); }

// Row i: its region, year and amount (the same in the cube and the table).
int32_t RegionOf(int32_t i) { return i % 5; }
int32_t YearOf(int32_t i) { return 2020 + (i / 7) % 6; }
int32_t AmountOf(int32_t i) { return i % 1000; }

// The cube loaded once.
const TPivotCube& Cube() {
  static const TPivotCube cube = [] {
    TPivotCube c;
    c.AddField(u"Region", false);
    c.AddField(u"Year", false);
    c.AddField(u"Amount", true);
    std::vector<std::u16string> texts(3);
    std::vector<double> numbers(3, std::nan(""));
    for (int32_t i = 0; i < kRows; ++i) {
      texts[0] = kRegions[RegionOf(i)];
      texts[1] = Number(YearOf(i));
      numbers[2] = AmountOf(i);
      c.AddRow(texts, numbers);
    }
    return c;
  }();
  return cube;
}

// The table of the same rows in the engine, made once.
void Table() {
  static const bool made = [] {
    zqbbench::EnsureGuiApplication();
    zqbbench::ConnectFrameworkBench("views_charts");
    TkvQuery* q = DBExecQ();
    q->CloseUnprepare();
    q->SQL()->SetText(u"CREATE TABLE Sales (ID INTEGER NOT NULL PRIMARY KEY, Region VARCHAR(10), Y INTEGER, Amount INTEGER)");
    q->ExecSQL();
    for (int32_t from = 0; from < kRows; from += 1000) {
      std::u16string sql = u"INSERT INTO Sales (ID, Region, Y, Amount) VALUES ";
      for (int32_t i = from; i < from + 1000; ++i)
        sql += (i > from ? u", (" : u"(") + Number(i) + u", '" + kRegions[RegionOf(i)] + u"', " + Number(YearOf(i)) +
               u", " + Number(AmountOf(i)) + u")";
      q->CloseUnprepare();
      q->SQL()->SetText(sql);
      q->ExecSQL();
    }
    q->CloseUnprepare();
    return true;
  }();
  (void)made;
}

void BM_PivotCube_1MRows_RegionByYear(benchmark::State& State) {
  const TPivotCube& cube = Cube();
  TPivotSlice s;
  s.Rows = {u"Region"};
  s.Columns = {u"Year"};
  s.Measures = {{u"Amount", paSum}};
  double total = 0;
  for (auto _ : State) {
    const TPivotResult r = cube.Compute(s);
    total = r.GrandTotals.empty() ? 0 : r.GrandTotals[0];
    benchmark::DoNotOptimize(total);
  }
  double expected = 0;
  for (int32_t i = 0; i < kRows; ++i) expected += AmountOf(i);
  if (total != expected) State.SkipWithError("wrong sums");
  State.SetItemsProcessed(State.iterations() * kRows);
}
BENCHMARK(BM_PivotCube_1MRows_RegionByYear)->Unit(benchmark::kMillisecond);

void BM_EngineGroupBy_1MRows_RegionByYear(benchmark::State& State) {
  Table();
  TkvQuery* q = DBExecQ();
  double total = 0;
  // Each run names its sum column anew: a statement of the same text is
  // kept prepared with its result, and opening it again on the unchanged
  // table would time that kept result, not the grouping. The count runs
  // on over repetitions.
  static int64_t run = 0;
  for (auto _ : State) {
    q->CloseUnprepare();
    q->SQL()->SetText(u"SELECT Region, Y, SUM(Amount) AS Sum" + Number(run++) + u" FROM Sales GROUP BY Region, Y");
    q->Open();
    total = 0;
    for (q->First(); !q->Eof(); q->Next()) total += q->Fields(2)->AsFloat();
  }
  q->CloseUnprepare();
  double expected = 0;
  for (int32_t i = 0; i < kRows; ++i) expected += AmountOf(i);
  if (total != expected) State.SkipWithError("wrong sums");
  State.SetItemsProcessed(State.iterations() * kRows);
}
BENCHMARK(BM_EngineGroupBy_1MRows_RegionByYear)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_PivotCube_1MRows_RegionByYear", "BM_EngineGroupBy_1MRows_RegionByYear");

double PointY(int32_t i) { return std::sin(i / 500.0) * 100 + (i % 17); }

void BM_ChartView_Line100k(benchmark::State& State) {
  zqbbench::EnsureGuiApplication();
  TChartView view(nullptr);
  view.resize(800, 500);
  TChartSeriesData s;
  s.Kind = ckLine;
  s.Color = clBlue;
  s.Points.resize(kPoints);
  for (int32_t i = 0; i < kPoints; ++i) {
    s.Points[size_t(i)].X = i;
    s.Points[size_t(i)].Y = PointY(i);
    s.Points[size_t(i)].Label = Number(i);
  }
  view.Model().Series = {s};
  QImage image(800, 500, QImage::Format_RGB32);
  for (auto _ : State) {
    view.Changed();
    QPainter p(&image);
    TChartView::PaintPlan(p, view.Plan());
  }
  State.SetItemsProcessed(State.iterations() * kPoints);
}
BENCHMARK(BM_ChartView_Line100k)->Unit(benchmark::kMillisecond);

void BM_QPainter_Polyline100k(benchmark::State& State) {
  zqbbench::EnsureGuiApplication();
  std::vector<QPointF> points(kPoints);
  for (int32_t i = 0; i < kPoints; ++i) points[size_t(i)] = QPointF(800.0 * i / kPoints, 250 - PointY(i));
  QImage image(800, 500, QImage::Format_RGB32);
  for (auto _ : State) {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(image.rect(), Qt::white);
    p.setPen(QPen(Qt::blue, 1));
    p.drawPolyline(points.data(), int(points.size()));
  }
  State.SetItemsProcessed(State.iterations() * kPoints);
}
BENCHMARK(BM_QPainter_Polyline100k)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_ChartView_Line100k", "BM_QPainter_Polyline100k");

}  // namespace
