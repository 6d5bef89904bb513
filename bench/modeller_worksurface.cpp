// The business-object work surface beside a bare QGraphicsScene, offscreen:
// 500 record items of one kind placed through the surface's own row path
// (each with its table, title, memo, hint and colour, in rows inside the
// kind's bounds) and painted whole, against 500 rectangles with two lines
// of text each in a bare scene. The rows come ready: the item SQL's run is
// the engine's and is measured with it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/zqbbenchapp.h"
#include "bench/zqbbenchpeers.h"
#include "framework/modeller/uWorkSurfaces.h"

namespace {

constexpr int kItems = 500;
constexpr double kItemWidth = 80, kItemHeight = 120;
constexpr double kBoundsWidth = 2000;

std::u16string U16(const std::string& aText) { return std::u16string(aText.begin(), aText.end()); }

std::vector<TkvBOWorkSurfaceForm::TItemRow> Rows() {
  std::vector<TkvBOWorkSurfaceForm::TItemRow> rows;
  for (int i = 0; i < kItems; ++i) {
    TkvBOWorkSurfaceForm::TItemRow r;
    r.ID = i + 2;
    r.Table = u"Orders";
    r.Title = U16("Order " + std::to_string(i));
    r.Memo = U16("memo " + std::to_string(i));
    r.Hint = r.Title;
    r.HasColor = true;
    r.Color = TColor(0xC4E4FF);
    rows.push_back(r);
  }
  return rows;
}

void Paint(QGraphicsScene& Scene, const QRectF& Rect, QImage& Image) {
  QPainter p(&Image);
  p.setRenderHint(QPainter::Antialiasing);
  Scene.render(&p, QRectF(0, 0, Image.width(), Image.height()), Rect);
}

void BM_BOWorkSurface_LoadAndPaint(benchmark::State& State) {
  zqbbench::EnsureBenchApplication();
  const std::vector<TkvBOWorkSurfaceForm::TItemRow> rows = Rows();
  QImage image(1600, 1000, QImage::Format_RGB32);
  for (auto _ : State) {
    auto surface = std::make_unique<TkvBOWorkSurfaceForm>(nullptr);
    TkvItemBlockProperties kind(nullptr);
    kind.SetObjectProperties(u"[Properties]\rBoundsTop=10\rBoundsLeft=10\rBoundsWidth=2000\rBoundsHeight=5000\r");
    for (const TkvBOWorkSurfaceForm::TItemRow& r : rows) surface->AddRowItem(&kind, r);
    Paint(*surface->Scene(), surface->Scene()->ControlsRect(), image);
    benchmark::DoNotOptimize(image.bits());
    State.PauseTiming();
    surface.reset();
    State.ResumeTiming();
  }
}
BENCHMARK(BM_BOWorkSurface_LoadAndPaint)->Unit(benchmark::kMillisecond);

void BM_BareScene_RectsWithTexts(benchmark::State& State) {
  zqbbench::EnsureBenchApplication();
  const std::vector<TkvBOWorkSurfaceForm::TItemRow> rows = Rows();
  QImage image(1600, 1000, QImage::Format_RGB32);
  for (auto _ : State) {
    auto scene = std::make_unique<QGraphicsScene>();
    double left = 10, top = 10;
    for (const TkvBOWorkSurfaceForm::TItemRow& r : rows) {
      if (left + kItemWidth > 10 + kBoundsWidth) {
        left = 10;
        top += kItemHeight + 10;
      }
      QGraphicsRectItem* rect = scene->addRect(QRectF(0, 0, kItemWidth, kItemHeight), QPen(Qt::black),
                                               QBrush(QColor(0xFF, 0xE4, 0xC4)));
      rect->setPos(left, top);
      rect->setToolTip(QString::fromStdU16String(r.Hint));
      auto* text = new QGraphicsSimpleTextItem(QString::fromStdU16String(r.Title + u"\n" + r.Memo), rect);
      text->setPos(4, kItemHeight / 2 - 10);
      left += kItemWidth + 10;
    }
    Paint(*scene, scene->itemsBoundingRect(), image);
    benchmark::DoNotOptimize(image.bits());
    State.PauseTiming();
    scene.reset();
    State.ResumeTiming();
  }
}
BENCHMARK(BM_BareScene_RectsWithTexts)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_BOWorkSurface_LoadAndPaint", "BM_BareScene_RectsWithTexts");

}  // namespace
