// The grid under Xvfb: a few rows, a footer with a count and a sum, the
// "type to search" box; probed by colour and geometry.
#include <gtest/gtest.h>

#include <QDir>
#include <QHeaderView>
#include <QTest>
#include <memory>

#include "platform/data/zqbmemdataset.h"
#include "platform/grid/zqbgridview.h"
#include "platform/gui/zqbguiapp.h"

namespace {

TEST(ScreenshotGrid, RowsFooterAndSearchBox) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TMemDataSet data(nullptr);
  data.FieldDefs()->Add(u"ID", ftInteger);
  data.FieldDefs()->Add(u"Name", ftWideString, 20);
  data.FieldDefs()->Add(u"Amount", ftBCD, 2);
  data.CreateDataSet();
  const char16_t* names[] = {u"Alpha", u"Bravo", u"Charlie", u"Delta", u"Echo"};
  for (int i = 0; i < 5; ++i) {
    data.Append();
    data.Fields(0)->SetAsInteger(i + 1);
    data.Fields(1)->SetAsString(names[i]);
    data.Fields(2)->SetAsFloat(1000.5 * (i + 1));
    data.Post();
  }
  data.First();
  TDataSource source(nullptr);
  source.SetDataSet(&data);
  {
    TGridView grid;
    grid.setWindowTitle("Grid");
    grid.resize(520, 280);
    grid.SetDataSource(&source);
    grid.SetColumnWidth(1, 150);
    grid.SetSummary(0, gskCount);
    grid.SetSummary(2, gskSum, "#,##0.00");
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    // Nothing current, so no row is painted selected.
    grid.Table()->selectionModel()->clear();
    QTest::qWait(50);
    const QImage image = grid.grab().toImage();
    ASSERT_TRUE(image.save(QString(ZQB_SCREENSHOT_DIR) + "/grid.png"));

    // An even row (the third, row 2) in the even colour, away from its text.
    QTableView* table = grid.Table();
    const QRect cell = table->visualRect(grid.GroupModel()->index(2, 1));
    const QPoint probe = table->viewport()->mapTo(&grid, QPoint(cell.right() - 6, cell.center().y()));
    EXPECT_EQ(image.pixelColor(probe), QColor(211, 228, 248));
    const QRect odd = table->visualRect(grid.GroupModel()->index(1, 1));
    EXPECT_EQ(image.pixelColor(table->viewport()->mapTo(&grid, QPoint(odd.right() - 6, odd.center().y()))),
              QColor(255, 255, 255));

    // The footer lies under the table, each cell under its column.
    TGridFooter* footer = grid.Footer();
    EXPECT_GE(footer->geometry().top(), table->geometry().bottom());
    QHeaderView* header = table->horizontalHeader();
    for (int c = 0; c < 3; ++c) {
      const QRect f = footer->CellRect(c);
      const int headerX = header->mapTo(&grid, QPoint(header->sectionViewportPosition(c), 0)).x();
      EXPECT_EQ(footer->mapTo(&grid, f.topLeft()).x(), headerX) << c;
      EXPECT_EQ(f.width(), header->sectionSize(c)) << c;
    }
    EXPECT_EQ(grid.FooterText(2), "15,007.50");
    // The footer colour in the empty name cell.
    const QRect nameCell = footer->CellRect(1);
    EXPECT_EQ(image.pixelColor(footer->mapTo(&grid, nameCell.center())), QColor(229, 229, 229));

    // The search box shows its grey "type to search".
    QLineEdit* search = grid.SearchBox();
    EXPECT_EQ(search->placeholderText(), "type to search");
    const QRect box(search->mapTo(&grid, QPoint(0, 0)), search->size());
    int grey = 0;
    for (int y = box.top() + 3; y < box.bottom() - 3; ++y)
      for (int x = box.left() + 3; x < box.left() + box.width() / 2; ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() == c.green() && c.green() == c.blue() && c.red() > 90 && c.red() < 200) ++grey;
      }
    EXPECT_GT(grey, 20);
  }
}

}  // namespace
