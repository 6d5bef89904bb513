// The modeller's drawing beside a bare QGraphicsScene, offscreen: 300 table
// blocks (eight columns each) and 600 constraint lines built and painted
// whole, against as many plain rectangles and lines; and the drawing
// scrolled end to end at 100 % in a 1200 x 800 view, against the bare scene
// in a plain QGraphicsView.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/zqbbenchapp.h"
#include "bench/zqbbenchpeers.h"
#include "framework/modeller/uZQBModelling.h"

namespace {

// Lays out one drawing twice, from the modeller's blocks and constraint lines and from plain Qt
// items, so that each pair of benchmarks compares the classes on equal numbers of blocks and
// lines. Both take positions from BlockAt and pick line ends by the same index formula. The build
// benchmarks make a fresh drawing in every iteration and render it into one reused image. The
// scroll benchmarks build it once, untimed, and then time the moving and repainting of a view. Qt
// needs its application object before a view exists, so each benchmark asks for it first.
constexpr int kBlocks = 300;
constexpr int kLines = 600;
constexpr int kPerRow = 20;

// Fills the grid row by row; the integer division picks the row. Block 25 is column 5 of row 1, at
// (1210, 190).
QPointF BlockAt(int i) { return QPointF(10 + (i % kPerRow) * 240, 10 + (i / kPerRow) * 180); }

// The modeller's kinds on a drawing of their own.
struct TModel {
  // Declared first, so it is destroyed last, after the scene and the block list.
  TComponent Owner{nullptr};
  TDiagramScene Scene;
  std::vector<TkvTableBlock*> Blocks;
  TModel() {
    for (int i = 0; i < kBlocks; ++i) {
      auto* b = new TkvTableBlock(&Owner, u"Bench");
      const std::string n = "Table" + std::to_string(i);
      // Widening byte by byte is enough because the generated names are plain ASCII.
      b->SetUMLClassName(std::u16string(n.begin(), n.end()));
      for (int c = 0; c < 8; ++c) {
        const std::string col = "Column" + std::to_string(c) + "ID";
        b->AddAttribute(std::u16string(col.begin(), col.end()), u"Integer [NN]");
      }
      b->SetLeft(BlockAt(i).x());
      b->SetTop(BlockAt(i).y());
      b->SetColor(TColor(55295));
      b->SetDiagram(&Scene);
      Blocks.push_back(b);
    }
    for (int i = 0; i < kLines; ++i) {
      TkvTableBlock* from = Blocks[size_t(i % kBlocks)];
      TkvTableBlock* to = Blocks[size_t((i * 7 + 1) % kBlocks)];
      if (to == from) to = Blocks[size_t((i + 1) % kBlocks)];
      auto* l = new TkvConstraintLine(&Owner);
      l->TableName = from->UMLClassName();
      l->TargetTable = to->UMLClassName();
      l->ConstraintName = u"Column1ID";
      l->SetSource(from, from->AddLinkPoint(0, from->LinkStartPoint()));
      l->SetTarget(to, to->AddLinkPoint(100, to->LinkEndPoint()));
      const kvmodel::TConstraintPens pens = kvmodel::ConstraintPens(l->TargetTable, l->ConstraintName, 1);
      // Width and colour come from the computed pens; the dotted style is set here and matches the
      // bare scene's lines.
      l->SetPen({TPenStyle::psDot, pens.Pen.Width, pens.Pen.Color});
      l->SetStringData(l->ToString());
      l->SetDiagram(&Scene);
    }
  }
};

struct TBare {
  QGraphicsScene Scene;
  TBare() {
    std::vector<QGraphicsRectItem*> rects;
    for (int i = 0; i < kBlocks; ++i) {
      auto* r = Scene.addRect(QRectF(BlockAt(i), QSizeF(220, 20 + 17 * 8 + 3)), QPen(Qt::black), QBrush(QColor(0xFF, 0xD7, 0)));
      rects.push_back(r);
    }
    for (int i = 0; i < kLines; ++i) {
      // The rectangles keep their place in rect() and stay at position (0, 0), so rect() already
      // gives scene coordinates and needs no mapping.
      const QRectF a = rects[size_t(i % kBlocks)]->rect(), b = rects[size_t((i * 7 + 1) % kBlocks)]->rect();
      Scene.addLine(QLineF(a.topLeft() + QPointF(0, 10), b.topRight() + QPointF(0, 10)), QPen(QColor(0x80, 0x83, 0xC6), 1, Qt::DotLine));
    }
  }
};

// Fits Rect into the image with its aspect ratio kept, the default of render(). The bare drawing
// is about 4780 x 2680 units, so the width decides and the scale is about a third.
void Paint(QGraphicsScene& Scene, const QRectF& Rect, QImage& Image) {
  QPainter p(&Image);
  p.setRenderHint(QPainter::Antialiasing);
  Scene.render(&p, QRectF(0, 0, Image.width(), Image.height()), Rect);
}

void BM_Modeller_BuildAndPaint(benchmark::State& State) {
  zqbbench::EnsureBenchApplication();
  QImage image(1600, 1000, QImage::Format_RGB32);
  for (auto _ : State) {
    auto model = std::make_unique<TModel>();
    Paint(model->Scene, model->Scene.ControlsRect(), image);
    // Handing over the pixels keeps the compiler from treating the painting as unused work.
    benchmark::DoNotOptimize(image.bits());
    // Built and painted is what counts; freeing it is not timed.
    State.PauseTiming();
    model.reset();
    State.ResumeTiming();
  }
}
BENCHMARK(BM_Modeller_BuildAndPaint)->Unit(benchmark::kMillisecond);

void BM_BareScene_BuildAndPaint(benchmark::State& State) {
  zqbbench::EnsureBenchApplication();
  QImage image(1600, 1000, QImage::Format_RGB32);
  for (auto _ : State) {
    auto bare = std::make_unique<TBare>();
    Paint(bare->Scene, bare->Scene.itemsBoundingRect(), image);
    benchmark::DoNotOptimize(image.bits());
    State.PauseTiming();
    bare.reset();
    State.ResumeTiming();
  }
}
BENCHMARK(BM_BareScene_BuildAndPaint)->Unit(benchmark::kMillisecond);
// The names are given as text and must match the functions registered with BENCHMARK.
ZQB_BENCH_PEER("BM_Modeller_BuildAndPaint", "BM_BareScene_BuildAndPaint");

// Scrolls a view across the whole drawing, a screen at a time, painting each.
void ScrollEndToEnd(QGraphicsView& View) {
  QScrollBar* h = View.horizontalScrollBar();
  QScrollBar* v = View.verticalScrollBar();
  // A maximum of 0 still gives one pass. The step is the viewport's size, which must not be zero
  // or the loop would not advance.
  for (int y = 0; y <= v->maximum(); y += View.viewport()->height()) {
    v->setValue(y);
    for (int x = 0; x <= h->maximum(); x += View.viewport()->width()) {
      h->setValue(x);
      // repaint() paints at once; update() could merge several steps into one later paint.
      View.viewport()->repaint();
    }
  }
}

void BM_Modeller_Scroll(benchmark::State& State) {
  zqbbench::EnsureBenchApplication();
  TModel model;
  model.Scene.SnapGrid().Visible = true;
  TDiagramView view(&model.Owner, &model.Scene);
  view.resize(1200, 800);
  view.SetZoom(100);
  view.show();
  // Handles the pending show and resize events, so that the scroll ranges are settled before the
  // timed loop reads them.
  QApplication::processEvents();
  for (auto _ : State) ScrollEndToEnd(view);
}
BENCHMARK(BM_Modeller_Scroll)->Unit(benchmark::kMillisecond);

void BM_BareScene_Scroll(benchmark::State& State) {
  zqbbench::EnsureBenchApplication();
  TBare bare;
  // Fixes the scrollable area, with 50 units of room to the right and below.
  bare.Scene.setSceneRect(bare.Scene.itemsBoundingRect().adjusted(0, 0, 50, 50));
  QGraphicsView view(&bare.Scene);
  view.setRenderHint(QPainter::Antialiasing);
  view.setAlignment(Qt::AlignLeft | Qt::AlignTop);
  view.resize(1200, 800);
  view.show();
  QApplication::processEvents();
  for (auto _ : State) ScrollEndToEnd(view);
}
BENCHMARK(BM_BareScene_Scroll)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_Modeller_Scroll", "BM_BareScene_Scroll");

}  // namespace
