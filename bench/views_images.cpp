// The image browser over 1,000 pictures: the all-images grid, filled from
// the Images table of a database of the tests' world, scrolled top to
// bottom a screen at a time with every screen painted; beside a QListView in
// icon mode over a QStandardItemModel holding the same thumbnails, of the
// same size and cell, scrolled the same way. Offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QListWidget>
#include <QPixmap>
#include <QScrollBar>
#include <QStandardItemModel>

#include <memory>
#include <string>
#include <vector>

#include "bench/zqbbenchframework.h"
#include "bench/zqbbenchgui.h"
#include "bench/zqbbenchpeers.h"
#include "framework/data/uDB.h"
#include "framework/views/frmImageViewGrids.h"
#include "framework/views/uImageDBProcessor.h"
#include "platform/gui/zqbguiservices.h"

namespace {

constexpr int32_t kImages = 1000;
constexpr int kWidth = 1006, kHeight = 806;

std::vector<uint8_t> BlobBytes(TDataSet* aQ, TField* aField) {
  std::unique_ptr<TStream> blob(aQ->CreateBlobStream(aField, bmRead));
  std::vector<uint8_t> bytes(size_t(blob->Size()));
  if (!bytes.empty()) blob->ReadBuffer(bytes.data(), int32_t(bytes.size()));
  return bytes;
}

// The grid list's own size in the browser of kWidth x kHeight.
QSize GridListSize() {
  static const QSize size = [] {
    TkvAllImagesViewGrid grid(nullptr);
    grid.resize(kWidth, kHeight);
    grid.show();
    QApplication::processEvents();
    return grid.ImageGrid->size();
  }();
  return size;
}

// The stored thumbnails, as the grid's query reads them.
std::vector<QImage>& Thumbnails() {
  static std::vector<QImage> thumbs;
  return thumbs;
}

void World() {
  static const bool made = [] {
    zqbbench::EnsureGuiApplication();
    zqbbench::ConnectFrameworkBench("views_images");
    TkvQuery* q = DBExecQ();
    q->CloseUnprepare();
    q->SQL()->SetText(
        u"CREATE TABLE Images (ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1), "
        u"LinkTable VARCHAR(60), LinkID INTEGER, Preferred BOOLEAN, AuthorID INTEGER, ContributedBy VARCHAR(60), "
        u"Name VARCHAR(60), Description VARCHAR(250), ThumbImage BLOB, MediumImage BLOB, Image BLOB, DateTaken "
        u"DATE, DateEdited TIMESTAMP, DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (ID))");
    q->ExecSQL();
    q->CloseUnprepare();
    TkvImageDBProcessor store(nullptr);
    store.LinkTable = u"Customers";
    for (int32_t i = 1; i <= kImages; ++i) {
      QImage picture(320, 240, QImage::Format_RGB32);
      picture.fill(QColor((i * 37) % 256, (i * 91) % 256, (i * 53) % 256));
      store.LinkID = i;
      std::u16string name = u"Picture ";
      name += ZQBFromUtf8(std::to_string(100000 + i));
      store.InsertImage(picture, name, u"", false);
    }
    TkvQuery read(nullptr);
    read.RefreshData(u"SELECT ThumbImage FROM Images ORDER BY Name");
    for (read.First(); !read.Eof(); read.Next())
      Thumbnails().push_back(ImageFromBytes(BlobBytes(&read, read.Fields(0))));
    read.CloseUnprepare();
    return true;
  }();
  (void)made;
}

// Scrolls a list view top to bottom, a screen at a time, painting each.
int ScrollTopToBottom(QAbstractItemView& View) {
  QScrollBar* v = View.verticalScrollBar();
  int screens = 0;
  for (int y = 0;; y += View.viewport()->height()) {
    v->setValue(y);
    View.viewport()->repaint();
    ++screens;
    if (y >= v->maximum()) break;
  }
  return screens;
}

void BM_ImagesGrid_Scroll1000(benchmark::State& State) {
  World();
  TkvAllImagesViewGrid grid(nullptr);
  grid.resize(kWidth, kHeight);
  grid.show();
  grid.Execute();
  QApplication::processEvents();
  if (grid.RowCount() != kImages) {
    State.SkipWithError("the grid did not list every picture");
    return;
  }
  int screens = 0;
  for (auto _ : State) screens = ScrollTopToBottom(*grid.ImageGrid);
  State.counters["screens"] = double(screens);
}
BENCHMARK(BM_ImagesGrid_Scroll1000)->Unit(benchmark::kMillisecond);

void BM_QListViewIcons_Scroll1000(benchmark::State& State) {
  World();
  const int size = 200;  // the grid's cell
  const QSize icon(size - 20, size - 40);
  QStandardItemModel model;
  int row = 0;
  for (const QImage& thumb : Thumbnails()) {
    auto* item = new QStandardItem(QString("Picture %1").arg(100000 + ++row));
    item->setIcon(QIcon(QPixmap::fromImage(thumb.scaled(icon, Qt::KeepAspectRatio, Qt::SmoothTransformation))));
    model.appendRow(item);
  }
  QListView view;
  view.setViewMode(QListView::IconMode);
  view.setResizeMode(QListView::Adjust);
  view.setMovement(QListView::Static);
  view.setIconSize(icon);
  view.setGridSize(QSize(size, size));
  view.setSpacing(0);
  view.setModel(&model);
  view.resize(GridListSize());
  view.show();
  QApplication::processEvents();
  int screens = 0;
  for (auto _ : State) screens = ScrollTopToBottom(view);
  State.counters["screens"] = double(screens);
}
BENCHMARK(BM_QListViewIcons_Scroll1000)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_ImagesGrid_Scroll1000", "BM_QListViewIcons_Scroll1000");

}  // namespace
