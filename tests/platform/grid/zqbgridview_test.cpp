// The grid over an in-memory dataset of (ID, Name, Color, Amount): the
// current row both ways, summaries, the quick filter, grouping with expand
// and collapse, incremental search, sorting by a header click, the widths
// columns open with, the cells' text drawn where and as the style draws
// it (alignment, elision, selection), the saved view, and the exports read
// back (the HTML text, the sheet XML of the workbook, the PDF's pages and
// text); editing in the grid (the cell editors by field type, typing into
// a cell, a refused post, Escape, the pending row outside summaries and
// groups).
#include <gtest/gtest.h>

#include <QFile>
#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPdfDocument>
#include <QPixmap>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/core/zqbsysutils.h"
#include "platform/data/zqbmemdataset.h"
#include "platform/grid/zqbgridexport.h"
#include "platform/grid/zqbgridview.h"

namespace zqbgridview_test {

namespace {

struct TRowValues {
  int Id;
  const char16_t* Name;
  int Color;
  double Amount;
};

class GridView : public ::testing::Test {
 protected:
  void SetUp() override { Fill(DefaultRows()); }
  void TearDown() override {
    Grid.reset();
    Source.SetDataSet(nullptr);
  }
  static std::vector<TRowValues> DefaultRows() {
    return {{1, u"Alpha", 0, 10.5}, {2, u"Bob's", 3, 20.25}, {3, u"Carol", 0, 5}, {4, u"Dave", 3, 100}};
  }
  void Fill(const std::vector<TRowValues>& Rows) {
    Grid.reset();
    Data = std::make_unique<TMemDataSet>(nullptr);
    Data->FieldDefs()->Add(u"ID", ftInteger);
    Data->FieldDefs()->Add(u"Name", ftWideString, 20);
    Data->FieldDefs()->Add(u"Color", ftInteger);
    Data->FieldDefs()->Add(u"Amount", ftBCD, 2);
    Data->CreateDataSet();
    for (const TRowValues& r : Rows) {
      Data->Append();
      Data->Fields(0)->SetAsInteger(r.Id);
      Data->Fields(1)->SetAsString(r.Name);
      Data->Fields(2)->SetAsInteger(r.Color);
      Data->Fields(3)->SetAsFloat(r.Amount);
      Data->Post();
    }
    Data->First();
    Source.SetDataSet(Data.get());
    Grid = std::make_unique<TGridView>();
    Grid->resize(500, 300);
    Grid->SetDataSource(&Source);
    Grid->DataModel()->FetchAll();
  }
  int CurrentId() { return Data->FieldByName(u"ID")->AsInteger(); }
  QString Cell(int Row, int Column) {
    return Grid->GroupModel()->index(Row, Column).data().toString();
  }
  void Summaries() {
    Grid->SetSummary(0, gskCount);
    Grid->SetSummary(3, gskSum, "#,##0.00");
  }

  std::unique_ptr<TMemDataSet> Data;
  TDataSource Source{nullptr};
  std::unique_ptr<TGridView> Grid;
};

TEST_F(GridView, CurrentRowFollowsTheDataSetBothWays) {
  EXPECT_EQ(Grid->GroupModel()->rowCount(), 4);
  EXPECT_EQ(Grid->CurrentRow(), 0);
  ASSERT_TRUE(Data->Locate(u"ID", Variant(3), 0));
  EXPECT_EQ(Grid->CurrentRow(), 2);
  Grid->Table()->setCurrentIndex(Grid->GroupModel()->index(1, 1));
  EXPECT_EQ(CurrentId(), 2);
  // Through a sort and a group the current record keeps its row.
  Grid->SortBy(1, Qt::DescendingOrder);
  EXPECT_EQ(Cell(0, 1), "Dave");
  Grid->Table()->setCurrentIndex(Grid->GroupModel()->index(0, 1));
  EXPECT_EQ(CurrentId(), 4);
  Grid->SetGroupColumns({2});
  ASSERT_TRUE(Data->Locate(u"ID", Variant(1), 0));
  // The closed group of the record opens.
  const int row = Grid->CurrentRow();
  ASSERT_GE(row, 0);
  EXPECT_EQ(Grid->GroupModel()->RowKind(row), TGridGroupModel::rkData);
  EXPECT_EQ(Cell(row, 1), "Alpha");
}

TEST_F(GridView, AGridFilledOutOfViewFitsItsHeaderAndScrollBarsWhenItShows) {
  std::vector<TRowValues> rows;
  for (int i = 0; i < 100; ++i) rows.push_back({i, u"Row", i % 3, double(i)});
  Fill(rows);
  QTableView* table = Grid->Table();
  // Out of view the rows are read all the same.
  EXPECT_FALSE(table->isVisible());
  EXPECT_EQ(Grid->GroupModel()->rowCount(), 100);
  Grid->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Grid.get()));
  QHeaderView* header = table->horizontalHeader();
  ASSERT_TRUE(header->isVisible());
  EXPECT_GT(header->height(), 0);
  // The rows start under the header, and scroll: 100 rows in 300 pixels.
  EXPECT_EQ(table->viewport()->y(), header->y() + header->height());
  EXPECT_GT(table->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(table->rowAt(0), 0);
  // Filled again while in view, hidden, filled again and shown once more:
  // the header still sits on top of the rows.
  Grid->hide();
  Grid->SetDataSource(nullptr);
  Grid->SetDataSource(&Source);
  Grid->DataModel()->FetchAll();
  Grid->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Grid.get()));
  EXPECT_EQ(table->viewport()->y(), header->y() + header->height());
  EXPECT_GT(header->height(), 0);
  EXPECT_GT(table->verticalScrollBar()->maximum(), 0);
}

TEST_F(GridView, SummariesFilterAndGroups) {
  Summaries();
  EXPECT_EQ(Grid->FooterText(0), "4");
  EXPECT_EQ(Grid->FooterText(3), "135.75");
  EXPECT_EQ(Grid->FooterText(1), "");

  // The quick filter matches any column's text, ignoring case.
  Grid->SetQuickFilter("BOB'S");
  ASSERT_EQ(Grid->GroupModel()->rowCount(), 1);
  EXPECT_EQ(Cell(0, 0), "2");
  EXPECT_EQ(Grid->FooterText(3), "20.25");
  Grid->SetQuickFilter("");
  EXPECT_EQ(Grid->GroupModel()->rowCount(), 4);

  // Groups start closed; expanded, each shows its rows and its footer.
  Grid->SetGroupColumns({2});
  TGridGroupModel* g = Grid->GroupModel();
  ASSERT_EQ(g->rowCount(), 2);
  EXPECT_EQ(Cell(0, 0), "+ Color: 0 (2)");
  EXPECT_EQ(Cell(1, 0), "+ Color: 3 (2)");
  EXPECT_EQ(Grid->Table()->columnSpan(0, 0), 4);
  Grid->ExpandAll();
  const std::vector<TGridGroupModel::TRowKind> kinds = {
      TGridGroupModel::rkGroup, TGridGroupModel::rkData, TGridGroupModel::rkData,
      TGridGroupModel::rkGroupFooter, TGridGroupModel::rkGroup, TGridGroupModel::rkData,
      TGridGroupModel::rkData, TGridGroupModel::rkGroupFooter};
  ASSERT_EQ(g->rowCount(), int(kinds.size()));
  for (int r = 0; r < g->rowCount(); ++r) EXPECT_EQ(g->RowKind(r), kinds[size_t(r)]) << r;
  EXPECT_EQ(Cell(3, 3), "15.50");
  EXPECT_EQ(Cell(7, 3), "120.25");
  EXPECT_EQ(Cell(7, 0), "2");
  EXPECT_EQ(Grid->FooterText(3), "135.75");
  // A click on a group row closes it.
  QTest::mouseClick(Grid->Table()->viewport(), Qt::LeftButton, {},
                    Grid->Table()->visualRect(g->index(4, 0)).center());
  EXPECT_EQ(g->rowCount(), 5);
  Grid->CollapseAll();
  EXPECT_EQ(g->rowCount(), 2);
  // Two levels.
  Grid->SetGroupColumns({2, 1});
  Grid->ExpandAll();
  EXPECT_EQ(Cell(1, 0), "- Name: Alpha (1)");
  EXPECT_EQ(g->Level(1), 1);
  Grid->SetGroupColumns({});
  EXPECT_EQ(g->rowCount(), 4);
  EXPECT_EQ(Grid->Table()->columnSpan(0, 0), 1);
}

TEST_F(GridView, TheGroupByBoxTakesADroppedColumnAndItsMenu) {
  TGridGroupModel* g = Grid->GroupModel();
  auto label = [&] { return Grid->GroupBox()->findChild<QLabel*>()->text(); };
  EXPECT_EQ(label(), "No grouping");
  // A header's column dropped on the box groups by it.
  auto drop = [&](const QByteArray& Column) {
    QMimeData data;
    data.setData("application/x-zqb-grid-column", Column);
    QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Grid->GroupBox(), &enter);
    QDropEvent dropped(QPointF(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Grid->GroupBox(), &dropped);
    return enter.isAccepted();
  };
  EXPECT_TRUE(drop("2"));
  EXPECT_EQ(Grid->GroupColumns(), std::vector<int>{2});
  EXPECT_EQ(g->rowCount(), 2);
  EXPECT_EQ(label(), "Grouped by: Color");
  // The same column again, a column that is not there, other data: nothing.
  drop("2");
  drop("9");
  drop("x");
  EXPECT_EQ(Grid->GroupColumns(), std::vector<int>{2});
  drop("1");
  EXPECT_EQ(Grid->GroupColumns(), (std::vector<int>{2, 1}));
  // The menu: each column ticked when it groups; unticking ungroups.
  std::unique_ptr<QMenu> menu(Grid->GroupBoxMenu(nullptr));
  QMenu* by = menu->actions().at(0)->menu();
  ASSERT_NE(by, nullptr);
  ASSERT_EQ(by->actions().size(), 4);
  EXPECT_EQ(by->actions().at(2)->text(), "Color");
  EXPECT_TRUE(by->actions().at(2)->isChecked());
  EXPECT_FALSE(by->actions().at(0)->isChecked());
  by->actions().at(2)->trigger();
  EXPECT_EQ(Grid->GroupColumns(), std::vector<int>{1});
  by->actions().at(0)->trigger();
  EXPECT_EQ(Grid->GroupColumns(), (std::vector<int>{1, 0}));
  QAction* clear = menu->actions().at(1);
  EXPECT_EQ(clear->text(), "Clear Grouping");
  clear->trigger();
  EXPECT_TRUE(Grid->GroupColumns().empty());
  EXPECT_EQ(g->rowCount(), 4);
  std::unique_ptr<QMenu> empty(Grid->GroupBoxMenu(nullptr));
  EXPECT_FALSE(empty->actions().at(1)->isEnabled());
}

TEST_F(GridView, AColumnsStyleColoursItsDataCells) {
  EXPECT_FALSE(Grid->ColumnStyle(3).Background.isValid());
  Grid->SetColumnStyle(3, {QColor(192, 220, 192), QColor(128, 0, 0), "Courier New"});
  EXPECT_EQ(Grid->ColumnStyle(3).Background, QColor(192, 220, 192));
  EXPECT_EQ(Grid->ColumnStyle(3).Text, QColor(128, 0, 0));
  EXPECT_EQ(Grid->ColumnStyle(3).FontFamily, "Courier New");
  EXPECT_FALSE(Grid->ColumnStyle(7).Text.isValid());
  Grid->SetColumnStyle(-1, {QColor(1, 2, 3), {}, {}});
  EXPECT_FALSE(Grid->ColumnStyle(0).Background.isValid());
}

// The box of the pixels of a cell that differ from its background (the
// colour just inside its top-left corner); empty for a cell without ink.
QRect InkBox(const QImage& aImage, const QRect& aCell) {
  const QRect inner = aCell.adjusted(2, 2, -2, -2);
  const QColor background = aImage.pixelColor(inner.topLeft());
  QRect box;
  for (int y = inner.top(); y <= inner.bottom(); ++y)
    for (int x = inner.left(); x <= inner.right(); ++x) {
      const QColor c = aImage.pixelColor(x, y);
      if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
              std::abs(c.blue() - background.blue()) > 60)
        box = box.united(QRect(x, y, 1, 1));
    }
  return box;
}

TEST_F(GridView, CellTextIsDrawnWhereAndAsTheStyleDrawsIt) {
  Fill({{1, u"Alpha", 0, 10.5}, {22, u"Name too long to fit", 0, 20.25}, {333, u"", 0, 5}});
  Grid->resize(520, 240);
  Grid->SetColumnWidth(1, 60);
  Grid->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Grid.get()));
  QTableView* table = Grid->Table();
  table->setCurrentIndex(QModelIndex());
  table->clearSelection();
  table->selectionModel()->select(Grid->GroupModel()->index(0, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
  table->viewport()->clearFocus();
  QWidget* viewport = table->viewport();
  const QImage ours = viewport->grab().toImage();
  // The same table through the style's own delegate.
  QAbstractItemDelegate* delegate = table->itemDelegate();
  QStyledItemDelegate plain;
  table->setItemDelegate(&plain);
  const QImage styled = viewport->grab().toImage();
  table->setItemDelegate(delegate);
  const QImage again = viewport->grab().toImage();
  EXPECT_EQ(again, ours) << "a repaint draws the same";
  struct TCase {
    int Row, Column;
    const char* What;
  } cases[] = {{0, 0, "a selected number"},  {0, 1, "a selected text"}, {1, 0, "a number"},
               {1, 1, "an elided text"},     {1, 3, "a decimal"},      {2, 0, "the widest number"},
               {2, 1, "an empty text"}};
  for (const TCase& c : cases) {
    const QRect cell = table->visualRect(Grid->GroupModel()->index(c.Row, c.Column));
    const QRect mine = InkBox(ours, cell), theirs = InkBox(styled, cell);
    EXPECT_EQ(mine.isEmpty(), theirs.isEmpty()) << c.What;
    if (mine.isEmpty() || theirs.isEmpty()) continue;
    EXPECT_LE(std::abs(mine.left() - theirs.left()), 2) << c.What;
    EXPECT_LE(std::abs(mine.right() - theirs.right()), 2) << c.What;
    EXPECT_LE(std::abs(mine.top() - theirs.top()), 2) << c.What;
    EXPECT_LE(std::abs(mine.bottom() - theirs.bottom()), 2) << c.What;
    EXPECT_LE(mine.right(), cell.right()) << c.What << ": the text stays in its cell";
  }
  // Numbers stand at the right, texts at the left (the focus frame's
  // margin aside).
  const QRect number = table->visualRect(Grid->GroupModel()->index(1, 0));
  EXPECT_GT(InkBox(ours, number).left(), number.center().x());
  EXPECT_GE(InkBox(ours, number).right(), number.right() - 6);
  const QRect text = table->visualRect(Grid->GroupModel()->index(0, 1));
  EXPECT_LE(InkBox(ours, text).left(), text.left() + 6);
  // The selected row's text in the highlighted-text colour, the others in
  // the text colour.
  auto darkest = [](const QImage& aImage, const QRect& aBox) {
    int best = 255 * 3;
    for (int y = aBox.top(); y <= aBox.bottom(); ++y)
      for (int x = aBox.left(); x <= aBox.right(); ++x) {
        const QColor c = aImage.pixelColor(x, y);
        best = std::min(best, c.red() + c.green() + c.blue());
      }
    return best;
  };
  const QPalette palette = table->palette();
  const QColor highlighted = palette.color(QPalette::Inactive, QPalette::HighlightedText);
  const QColor plainText = palette.color(QPalette::Inactive, QPalette::Text);
  ASSERT_NE(highlighted.lightness() > 128, plainText.lightness() > 128) << "light on dark against dark on light";
  EXPECT_GT(darkest(ours, InkBox(ours, text)), 300) << "light ink on the selection";
  const QRect other = table->visualRect(Grid->GroupModel()->index(1, 1));
  EXPECT_LT(darkest(ours, InkBox(ours, other)), 200) << "dark ink on the plain row";
}

TEST_F(GridView, IncrementalSearchMovesTheDataSet) {
  EXPECT_TRUE(Grid->IncrementalSearch("ca", 1));
  EXPECT_EQ(CurrentId(), 3);
  EXPECT_FALSE(Grid->IncrementalSearch("zz", 1));
  EXPECT_EQ(CurrentId(), 3);
  // The search box searches the current column as the user types.
  Grid->Table()->setCurrentIndex(Grid->GroupModel()->index(0, 1));
  Grid->show();
  QTest::keyClicks(Grid->SearchBox(), "da");
  EXPECT_EQ(CurrentId(), 4);
  QTest::keyClick(Grid->SearchBox(), Qt::Key_Escape);
  EXPECT_EQ(Grid->SearchBox()->text(), "");
  EXPECT_EQ(Grid->SearchBox()->placeholderText(), "type to search");
  // Typing in the table itself searches too.
  Grid->Table()->setFocus();
  Grid->Table()->keyboardSearch("b");
  EXPECT_EQ(CurrentId(), 2);
}

TEST_F(GridView, TheSavedViewRoundTripsAndABadOneChangesNothing) {
  Summaries();
  Grid->SetColumnWidth(1, 150);
  Grid->SetColumnVisible(2, false);
  Grid->SetColumnWidth(2, 55);
  Grid->MoveColumn(3, 0);
  Grid->SetColumnCaption(0, "Record ID");
  Grid->SetGroupColumns({2});
  Grid->SortBy(1, Qt::DescendingOrder);
  EXPECT_EQ(Grid->ColumnWidth(2), 55);
  const QString text = Grid->ViewText();
  EXPECT_TRUE(text.contains("Field=Amount\r\nCaption=Amount\r\nWidth="));
  EXPECT_TRUE(text.contains("GroupBy1=Color"));

  TGridView other;
  other.SetDataSource(&Source);
  const QString defaults = other.ViewText();
  EXPECT_NE(defaults, text);
  EXPECT_THROW(other.SetViewText("[GridView]\r\nVersion=7\r\n"), EConvertError);
  EXPECT_EQ(other.ViewText(), defaults);
  other.SetViewText(text);
  EXPECT_EQ(other.ViewText(), text);
  EXPECT_EQ(other.ColumnOrder(), (std::vector<int>{3, 0, 1, 2}));
  EXPECT_FALSE(other.ColumnVisible(2));
  EXPECT_EQ(other.ColumnCaption(0), "Record ID");
  EXPECT_EQ(other.GroupColumns(), (std::vector<int>{2}));
  EXPECT_EQ(other.FooterText(3), "135.75");
}

// A click in the middle of Column's header section.
void ClickHeader(TGridView& Grid, int Column) {
  QHeaderView* header = Grid.Table()->horizontalHeader();
  const QPoint at(header->sectionViewportPosition(Column) + header->sectionSize(Column) / 2, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

TEST_F(GridView, AHeaderClickSortsByItsColumnAndAgainDescending) {
  Grid->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Grid.get()));
  QHeaderView* header = Grid->Table()->horizontalHeader();
  // Amounts 10.5 (Alpha), 20.25 (Bob's), 5 (Carol), 100 (Dave).
  ClickHeader(*Grid, 3);
  EXPECT_EQ(Grid->SortColumn(), 3);
  EXPECT_FALSE(Grid->SortDescending());
  EXPECT_EQ((std::vector<QString>{Cell(0, 1), Cell(1, 1), Cell(2, 1), Cell(3, 1)}),
            (std::vector<QString>{"Carol", "Alpha", "Bob's", "Dave"}));
  EXPECT_EQ(header->sortIndicatorSection(), 3);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
  ClickHeader(*Grid, 3);
  EXPECT_EQ(Grid->SortColumn(), 3);
  EXPECT_TRUE(Grid->SortDescending());
  EXPECT_EQ((std::vector<QString>{Cell(0, 1), Cell(1, 1), Cell(2, 1), Cell(3, 1)}),
            (std::vector<QString>{"Dave", "Bob's", "Alpha", "Carol"}));
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  // Another column starts ascending; the saved view holds it.
  ClickHeader(*Grid, 1);
  EXPECT_EQ(Grid->SortColumn(), 1);
  EXPECT_FALSE(Grid->SortDescending());
  EXPECT_EQ(Cell(0, 1), "Alpha");
  ClickHeader(*Grid, 1);
  const QString text = Grid->ViewText();
  EXPECT_TRUE(text.contains("Sort=Name\r\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("SortDescending=1\r\n")) << text.toStdString();
  TGridView other;
  other.SetDataSource(&Source);
  other.SetViewText(text);
  EXPECT_EQ(other.SortColumn(), 1);
  EXPECT_TRUE(other.SortDescending());
  EXPECT_EQ(other.Table()->horizontalHeader()->sortIndicatorSection(), 1);
  EXPECT_EQ(other.GroupModel()->index(0, 1).data().toString(), "Dave");
}

TEST_F(GridView, ASortKeepsTheCurrentRecordAndAMoveGoesToTheRowsRecord) {
  ASSERT_TRUE(Data->Locate(u"ID", Variant(3), 0));  // Carol, 5
  int scrolls = 0;
  Data->AfterScroll = [&](TDataSet*) { ++scrolls; };
  Grid->HeaderClicked(3);
  EXPECT_EQ(Grid->CurrentRow(), 0);
  Grid->HeaderClicked(3);
  EXPECT_EQ(Grid->CurrentRow(), 3);
  EXPECT_EQ(CurrentId(), 3);
  EXPECT_EQ(scrolls, 0);
  // Descending: Dave, Bob's, Alpha, Carol; each move one scroll to its record.
  Grid->Table()->setCurrentIndex(Grid->GroupModel()->index(0, 1));
  EXPECT_EQ(CurrentId(), 4);
  EXPECT_EQ(scrolls, 1);
  Grid->Table()->setCurrentIndex(Grid->GroupModel()->index(2, 1));
  EXPECT_EQ(CurrentId(), 1);
  EXPECT_EQ(scrolls, 2);
  // And the dataset's moves find their rows in the sorted order.
  ASSERT_TRUE(Data->Locate(u"ID", Variant(2), 0));
  EXPECT_EQ(Grid->CurrentRow(), 1);
  Data->AfterScroll = nullptr;
}

TEST_F(GridView, AHeaderClickWhileACellIsEditedPostsTheTypedTextFirst) {
  Grid->DataModel()->SetEditingEnabled(true);
  Grid->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Grid.get()));
  const QModelIndex cell = Grid->GroupModel()->index(0, 1);  // Alpha
  Grid->Table()->setCurrentIndex(cell);
  Grid->Table()->edit(cell);
  QList<QLineEdit*> editors = Grid->Table()->viewport()->findChildren<QLineEdit*>();
  ASSERT_EQ(editors.size(), 1);
  editors[0]->setText("Zed");
  Grid->HeaderClicked(1);
  EXPECT_EQ(Data->State(), dsBrowse);
  // The editor is closed.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(Grid->Table()->viewport()->findChildren<QLineEdit*>().isEmpty());
  ASSERT_TRUE(Data->Locate(u"ID", Variant(1), 0));
  EXPECT_EQ(Data->FieldByName(u"Name")->AsString(), u"Zed");
  EXPECT_EQ((std::vector<QString>{Cell(0, 1), Cell(1, 1), Cell(2, 1), Cell(3, 1)}),
            (std::vector<QString>{"Bob's", "Carol", "Dave", "Zed"}));
  EXPECT_EQ(Grid->CurrentRow(), 3);
}

TEST(GridViewWidths, AColumnOpensWithItsCaptionAndValuesWholeUpToAThird) {
  TMemDataSet data(nullptr);
  data.FieldDefs()->Add(u"Code", ftWideString, 30);
  data.FieldDefs()->Add(u"Remark", ftWideString, 400);
  data.FieldDefs()->Add(u"AVeryLongCaptionForAShortValue", ftWideString, 10);
  data.CreateDataSet();
  const std::u16string longText(300, u'w');
  for (int i = 0; i < 3; ++i) {
    data.Append();
    data.Fields(0)->SetAsString(i == 1 ? u"2025-04-25 10:11:12.345" : u"x");
    data.Fields(1)->SetAsString(i == 2 ? longText : u"short");
    data.Fields(2)->SetAsString(u"a");
    data.Post();
  }
  data.First();
  TDataSource source(nullptr);
  source.SetDataSet(&data);
  {
    TGridView grid;
    grid.resize(900, 400);
    grid.SetDataSource(&source);
    for (int c = 0; c < 3; ++c) grid.FitColumnWidth(c);
    const QFontMetrics cells(grid.Table()->font());
    // The second row's value whole, with the cell's margins.
    EXPECT_GE(grid.ColumnWidth(0), cells.horizontalAdvance("2025-04-25 10:11:12.345") + 6);
    EXPECT_LT(grid.ColumnWidth(0), 300);
    // The long text stops at a third of 900.
    EXPECT_EQ(grid.ColumnWidth(1), 300);
    // A long caption over a short value: the caption whole, also bold.
    QFont bold = grid.Table()->horizontalHeader()->font();
    bold.setBold(true);
    EXPECT_GE(grid.ColumnWidth(2), QFontMetrics(bold).horizontalAdvance("AVeryLongCaptionForAShortValue") + 8);
    // A kind's own width stays when the texts need less.
    grid.FitColumnWidth(0, 250);
    EXPECT_EQ(grid.ColumnWidth(0), 250);
    // A bound below the third.
    grid.FitColumnWidth(1, 0, 200);
    EXPECT_EQ(grid.ColumnWidth(1), 200);
  }
  {
    // A grid not laid out yet: a third of the window it is in.
    QWidget window;
    window.resize(600, 400);
    TGridView grid(&window);
    grid.SetDataSource(&source);
    grid.FitColumnWidth(1);
    EXPECT_EQ(grid.ColumnWidth(1), 200);
  }
  source.SetDataSet(nullptr);
}

TEST_F(GridView, ARefusedPostKeepsTheRowAndLeavesTheRowsUnsorted) {
  Grid->DataModel()->SetEditingEnabled(true);
  Data->BeforePost = [](TDataSet*) { throw Exception(u"Name is taken"); };
  ASSERT_TRUE(Grid->GroupModel()->setData(Grid->GroupModel()->index(0, 1), QString("Zed")));
  ASSERT_EQ(Data->State(), dsEdit);
  try {
    Grid->HeaderClicked(1);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Name is taken");
  }
  EXPECT_EQ(Data->State(), dsEdit);
  EXPECT_EQ(Data->FieldByName(u"Name")->AsString(), u"Zed");
  EXPECT_EQ(Grid->SortColumn(), -1);
  Data->BeforePost = nullptr;
  Data->Cancel();
  EXPECT_EQ(Cell(0, 1), "Alpha");
}

TEST_F(GridView, AnEditedRowKeepsItsPlaceInTheSortedRows) {
  Grid->DataModel()->SetEditingEnabled(true);
  Grid->HeaderClicked(1);  // Alpha, Bob's, Carol, Dave
  Grid->Table()->setCurrentIndex(Grid->GroupModel()->index(0, 1));
  ASSERT_TRUE(Grid->GroupModel()->setData(Grid->GroupModel()->index(0, 1), QString("Zed")));
  EXPECT_EQ(Data->State(), dsEdit);
  // The row stays first and current while it is edited.
  EXPECT_EQ((std::vector<QString>{Cell(0, 1), Cell(1, 1), Cell(2, 1), Cell(3, 1)}),
            (std::vector<QString>{"Zed", "Bob's", "Carol", "Dave"}));
  EXPECT_EQ(Grid->CurrentRow(), 0);
  // The move to the second row posts it and reaches Bob's.
  Grid->Table()->setCurrentIndex(Grid->GroupModel()->index(1, 1));
  EXPECT_EQ(Data->State(), dsBrowse);
  EXPECT_EQ(CurrentId(), 2);
  // The next sort puts it in its place.
  Grid->HeaderClicked(1);
  EXPECT_EQ(Cell(0, 1), "Zed");
  Grid->HeaderClicked(1);
  EXPECT_EQ(Cell(3, 1), "Zed");
}

TEST_F(GridView, RowsReadAnewAreSortedEveryOne) {
  // More rows than one read takes: the last of them must sort first.
  std::vector<TRowValues> rows;
  std::vector<std::u16string> names;
  for (int i = 0; i < 600; ++i) names.push_back(u"N" + ZQBFromUtf8(std::to_string(1000 + i)));
  for (int i = 0; i < 600; ++i) rows.push_back({i + 1, names[size_t(i)].c_str(), 0, double(i)});
  Fill(rows);
  Grid->HeaderClicked(1);
  Grid->HeaderClicked(1);
  ASSERT_EQ(Grid->GroupModel()->rowCount(), 600);
  EXPECT_EQ(Cell(0, 1), "N1599");
  // The rows read again (the grid bound anew to its source).
  Grid->SetDataSource(nullptr);
  Grid->SetDataSource(&Source);
  EXPECT_EQ(Grid->SortColumn(), 1);
  ASSERT_EQ(Grid->GroupModel()->rowCount(), 600);
  EXPECT_EQ(Cell(0, 1), "N1599");
  EXPECT_EQ(Cell(599, 1), "N1000");
}

QString ReadFile(const QString& Path) {
  QFile f(Path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// One member of a workbook (a zip file), through unzip.
QString ZipMember(const QString& Zip, const QString& Member) {
  QProcess unzip;
  unzip.start("unzip", {"-p", Zip, Member});
  if (!unzip.waitForFinished(20000)) {
    unzip.kill();
    unzip.waitForFinished(5000);
    return {};
  }
  return QString::fromUtf8(unzip.readAllStandardOutput());
}

TEST_F(GridView, HtmlExportHoldsEveryRowWithEveryGroupExpanded) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  Summaries();
  Grid->SetGroupColumns({2});
  ASSERT_EQ(Grid->GroupModel()->rowCount(), 2);
  const QString path = dir.filePath("export.html");
  ExportGridToHtml(*Grid, path);
  const QString html = ReadFile(path);
  EXPECT_TRUE(html.startsWith("<!DOCTYPE html>"));
  EXPECT_TRUE(html.contains("<tr><th>ID</th><th>Name</th><th>Color</th><th>Amount</th></tr>"));
  EXPECT_TRUE(html.contains("Color: 3 (2)</td></tr>"));
  for (const char* name : {"Alpha", "Bob's", "Carol", "Dave"}) EXPECT_TRUE(html.contains(name)) << name;
  EXPECT_TRUE(html.contains("<tr class=\"footer\"><td class=\"number\">4</td>"));
  EXPECT_TRUE(html.contains("135.75"));
  // The view keeps its closed groups.
  EXPECT_EQ(Grid->GroupModel()->rowCount(), 2);
  // Text is escaped.
  Fill({{1, u"<b>&", 0, 1}});
  ExportGridToHtml(*Grid, path);
  EXPECT_TRUE(ReadFile(path).contains("<td>&lt;b&gt;&amp;</td>"));
  // A file that cannot be written raises with its name.
  EXPECT_THROW(ExportGridToHtml(*Grid, dir.filePath("no/such/folder.html")), Exception);
}

TEST_F(GridView, XlsxExportWritesFormulasOrFormattedValues) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  Summaries();
  const QString path = dir.filePath("export.xlsx");
  struct TCase {
    bool Grouped, Formulas;
    std::vector<QString> Expected, Absent;
  } cases[] = {
      {false, true, {"<f>COUNT(A2:A5)</f><v>4</v>", "<f>SUM(D2:D5)</f><v>135.75</v>"}, {}},
      {false, false, {"<c r=\"D6\" s=", "<v>135.75</v>"}, {"<f>"}},
      {true, true, {"<f>SUBTOTAL(9,D3:D4)</f><v>15.5</v>", "<f>SUBTOTAL(9,D7:D8)</f><v>120.25</v>",
                    "<f>SUBTOTAL(9,D2:D9)</f><v>135.75</v>"}, {}},
  };
  for (const TCase& c : cases) {
    Grid->SetGroupColumns(c.Grouped ? std::vector<int>{2} : std::vector<int>{});
    ExportGridToXlsx(*Grid, path, c.Formulas);
    const QString sheet = ZipMember(path, "xl/worksheets/sheet1.xml");
    ASSERT_FALSE(sheet.isEmpty());
    for (const QString& e : c.Expected) EXPECT_TRUE(sheet.contains(e)) << e.toStdString() << "\n" << sheet.toStdString();
    for (const QString& a : c.Absent) EXPECT_FALSE(sheet.contains(a)) << a.toStdString();
    const QString strings = ZipMember(path, "xl/sharedStrings.xml");
    for (const char* text : {"Amount", "Alpha", "Bob's"}) EXPECT_TRUE(strings.contains(text)) << text;
    if (c.Grouped) EXPECT_TRUE(strings.contains("Color: 3 (2)"));
  }
  // The display format of the field goes with its numbers.
  Data->FieldByName(u"Amount")->SetDisplayFormat(u"0.000");
  ExportGridToXlsx(*Grid, path, true);
  EXPECT_TRUE(ZipMember(path, "xl/styles.xml").contains("formatCode=\"0.000\""));
  EXPECT_THROW(ExportGridToXlsx(*Grid, dir.filePath("no/such/book.xlsx"), true), Exception);
}

TEST_F(GridView, PdfPagesHoldTheRowsAndTheFooter) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::vector<TRowValues> rows;
  static const char16_t* names[] = {u"Alpha", u"Bravo", u"Charlie", u"Delta"};
  for (int i = 1; i <= 120; ++i) rows.push_back({i, names[i % 4], i % 3, 1.25});
  Fill(rows);
  Summaries();
  TGridPrinter printer(Grid.get());
  printer.Title = "Orders";
  const QString path = dir.filePath("grid.pdf");
  const int pages = printer.ExportToPdf(path);
  EXPECT_GT(pages, 1);
  QPdfDocument pdf;
  ASSERT_EQ(pdf.load(path), QPdfDocument::Error::None);
  EXPECT_EQ(pdf.pageCount(), pages);
  const QString first = pdf.getAllText(0).text();
  EXPECT_TRUE(first.contains("Orders")) << first.toStdString();
  EXPECT_TRUE(first.contains("Amount"));
  EXPECT_TRUE(first.contains("Charlie"));
  const QString last = pdf.getAllText(pages - 1).text();
  EXPECT_TRUE(last.contains("150.00")) << last.toStdString();
  EXPECT_TRUE(last.contains(QString("page %1").arg(pages)));
  pdf.close();
  EXPECT_THROW(printer.ExportToPdf(dir.filePath("no/such/grid.pdf")), Exception);
}

}  // namespace

// ---- Editing in the grid

// A dataset of one field of each kind of cell editor.
class GridEditing : public ::testing::Test {
 protected:
  void SetUp() override {
    Data = std::make_unique<TMemDataSet>(nullptr);
    Data->FieldDefs()->Add(u"Name", ftWideString, 12);
    Data->FieldDefs()->Add(u"Qty", ftInteger);
    Data->FieldDefs()->Add(u"Price", ftFloat);
    Data->FieldDefs()->Add(u"Day", ftDate);
    Data->FieldDefs()->Add(u"At", ftTime);
    Data->FieldDefs()->Add(u"Stamp", ftDateTime);
    Data->FieldDefs()->Add(u"Flag", ftBoolean);
    Data->FieldDefs()->Add(u"Picture", ftBlob);
    Data->CreateDataSet();
    for (const char16_t* name : {u"Alpha", u"Carol"}) {
      Data->Append();
      Data->Fields(0)->SetAsString(name);
      Data->Fields(1)->SetAsInteger(3);
      Data->Fields(2)->SetAsFloat(1.5);
      Data->Post();
    }
    Data->First();
    Source.SetDataSet(Data.get());
    Grid = std::make_unique<TGridView>();
    Grid->resize(900, 300);
    Grid->SetDataSource(&Source);
    Grid->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Grid.get()));
    Grid->activateWindow();
    Grid->Table()->setFocus();
  }
  void TearDown() override {
    Grid.reset();
    Source.SetDataSet(nullptr);
  }
  QTableView* Table() { return Grid->Table(); }
  void Focus(int Row, int Column) { Table()->setCurrentIndex(Grid->GroupModel()->index(Row, Column)); }
  QString Cell(int Row, int Column) { return Grid->GroupModel()->index(Row, Column).data().toString(); }
  // Enter in an editor: the editor writes its value as the events go round.
  void Enter(QWidget* Editor) {
    ASSERT_NE(Editor, nullptr);
    QTest::keyClick(Editor, Qt::Key_Return);
    QCoreApplication::processEvents();
  }

  std::unique_ptr<TMemDataSet> Data;
  TDataSource Source{nullptr};
  std::unique_ptr<TGridView> Grid;
};

TEST_F(GridEditing, EachFieldTypeOpensItsEditorOnF2AndEscapeClosesIt) {
  Grid->SetEditing(true);
  const struct {
    int Column;
    const char* Editor;  // nullptr: none opens
  } cases[] = {{0, "QLineEdit"}, {1, "QLineEdit"}, {2, "QLineEdit"},     {3, "QDateEdit"},
               {4, "QTimeEdit"}, {5, "QDateTimeEdit"}, {6, "QCheckBox"}, {7, nullptr}};
  for (const auto& c : cases) {
    Focus(0, c.Column);
    QTest::keyClick(Table(), Qt::Key_F2);
    QWidget* editor = Grid->CellEditor();
    if (c.Editor == nullptr) {
      EXPECT_EQ(editor, nullptr) << c.Column;
      continue;
    }
    ASSERT_NE(editor, nullptr) << c.Column;
    EXPECT_STREQ(editor->metaObject()->className(), c.Editor) << c.Column;
    EXPECT_EQ(editor->geometry(), Table()->visualRect(Grid->GroupModel()->index(0, c.Column))) << c.Column;
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(Grid->CellEditor(), nullptr) << c.Column;
    EXPECT_EQ(Data->State(), dsBrowse) << "nothing written, " << c.Column;
  }
  // The text box takes no more than the field holds.
  Focus(0, 0);
  QTest::keyClick(Table(), Qt::Key_F2);
  auto* text = qobject_cast<QLineEdit*>(Grid->CellEditor());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->maxLength(), 12);
  EXPECT_EQ(text->text(), "Alpha");
  QTest::keyClick(text, Qt::Key_Escape);
}

TEST_F(GridEditing, TypingStartsTheEditorWithTheKeyAndEnterWritesTheRecord) {
  Grid->SetEditing(true);
  // A number: the typed digit replaces the value; letters are refused.
  Focus(1, 1);
  QTest::keyClick(Table(), '4');
  auto* qty = qobject_cast<QLineEdit*>(Grid->CellEditor());
  ASSERT_NE(qty, nullptr);
  EXPECT_EQ(qty->text(), "4");
  QTest::keyClicks(qty, "x2");
  EXPECT_EQ(qty->text(), "42");
  Enter(qty);
  EXPECT_EQ(Grid->CellEditor(), nullptr);
  EXPECT_EQ(Data->State(), dsEdit);
  EXPECT_EQ(Data->FieldByName(u"Name")->AsString(), u"Carol") << "the edited row is the current record";
  EXPECT_EQ(Data->FieldByName(u"Qty")->AsInteger(), 42);
  // A decimal, then an emptied text becomes a null.
  Focus(1, 2);
  QTest::keyClick(Table(), Qt::Key_F2);
  auto* price = qobject_cast<QLineEdit*>(Grid->CellEditor());
  ASSERT_NE(price, nullptr);
  EXPECT_EQ(price->text(), "1.5") << "the value, not its display text";
  price->selectAll();
  QTest::keyClicks(price, "-2.25");
  QTest::keyClick(price, Qt::Key_Tab);
  EXPECT_DOUBLE_EQ(Data->FieldByName(u"Price")->AsFloat(), -2.25);
  // A boolean: Space ticks the box.
  Focus(1, 6);
  QTest::keyClick(Table(), Qt::Key_F2);
  auto* flag = qobject_cast<QCheckBox*>(Grid->CellEditor());
  ASSERT_NE(flag, nullptr);
  QTest::keyClick(flag, Qt::Key_Space);
  Grid->CommitEditor();
  EXPECT_TRUE(Data->FieldByName(u"Flag")->AsBoolean());
  // A date typed into the box.
  Focus(1, 3);
  QTest::keyClick(Table(), Qt::Key_F2);
  auto* day = qobject_cast<QDateEdit*>(Grid->CellEditor());
  ASSERT_NE(day, nullptr);
  day->setDate(QDate(2024, 2, 29));
  Grid->CommitEditor();
  EXPECT_DOUBLE_EQ(Data->FieldByName(u"Day")->AsDateTime(), 45351.0) << "2024-02-29";
  // Leaving the row posts it.
  Focus(0, 0);
  EXPECT_EQ(Data->State(), dsBrowse);
  Data->Last();
  EXPECT_EQ(Data->FieldByName(u"Qty")->AsInteger(), 42);
  EXPECT_EQ(Cell(1, 1), "42");
  // Emptied, a number holds no value.
  Focus(1, 1);
  QTest::keyClick(Table(), Qt::Key_F2);
  ASSERT_NE(Grid->CellEditor(), nullptr);
  qobject_cast<QLineEdit*>(Grid->CellEditor())->clear();
  Enter(Grid->CellEditor());
  EXPECT_TRUE(Data->FieldByName(u"Qty")->IsNull());
  // A double click opens the cell's editor too.
  Grid->CancelEdits();
  const QRect cell = Table()->visualRect(Grid->GroupModel()->index(0, 0));
  // (the press before the double click's second press)
  QTest::mouseClick(Table()->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(Table()->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_NE(Grid->CellEditor(), nullptr);
}

TEST_F(GridEditing, ReadOnlyTypingSearchesAndEditingOffOpensNothing) {
  // Not editing: a typed letter finds the row, F2 opens nothing.
  Focus(0, 0);
  QTest::keyClick(Table(), 'c');
  EXPECT_EQ(Grid->CellEditor(), nullptr);
  EXPECT_EQ(Data->FieldByName(u"Name")->AsString(), u"Carol");
  QTest::keyClick(Table(), Qt::Key_F2);
  EXPECT_EQ(Grid->CellEditor(), nullptr);
  // Editing, a read-only field still searches.
  Grid->SetEditing(true);
  Data->FieldByName(u"Name")->SetReadOnly(true);
  QTest::qWait(QApplication::keyboardInputInterval() + 50);
  Focus(1, 0);
  QTest::keyClick(Table(), 'a');
  EXPECT_EQ(Grid->CellEditor(), nullptr);
  EXPECT_EQ(Data->FieldByName(u"Name")->AsString(), u"Alpha");
}

TEST_F(GridEditing, ARefusedPostKeepsTheRowAndEscapeDropsIt) {
  Grid->SetEditing(true);
  Data->FieldByName(u"Name")->SetRequired(true);
  Grid->DataModel()->FetchAll();
  Grid->DataModel()->Append();
  ASSERT_TRUE(Grid->EditCurrentCell());
  EXPECT_EQ(Grid->CurrentRow(), 2) << "the new row is current, its first cell open";
  QTest::keyClick(Grid->CellEditor(), Qt::Key_Escape);
  Focus(2, 1);
  QTest::keyClick(Table(), '7');
  Enter(Grid->CellEditor());
  // Moving away posts; the dataset refuses (no name): the row and its value stay current.
  Focus(0, 1);
  EXPECT_EQ(Data->State(), dsInsert);
  EXPECT_EQ(Grid->CurrentRow(), 2);
  EXPECT_EQ(Cell(2, 1), "7");
  EXPECT_THROW(Grid->PostEdits(), EDatabaseError);
  EXPECT_EQ(Grid->CurrentRow(), 2);
  // Escape with no editor open drops the row.
  QTest::keyClick(Table(), Qt::Key_Escape);
  EXPECT_EQ(Data->State(), dsBrowse);
  EXPECT_EQ(Grid->GroupModel()->rowCount(), 2);
  EXPECT_EQ(Data->RecordCount(), 2);
  // Corrected, it posts.
  Grid->DataModel()->Append();
  Focus(2, 0);
  QTest::keyClick(Table(), 'Z');
  Enter(Grid->CellEditor());
  Grid->PostEdits();
  EXPECT_EQ(Data->State(), dsBrowse);
  EXPECT_EQ(Data->RecordCount(), 3);
  EXPECT_EQ(Cell(2, 0), "Z");
}

TEST_F(GridView, APendingRowStaysOutOfSummariesAndGroupsAndInSightOfTheFilter) {
  Summaries();
  Grid->SetEditing(true);
  Grid->DataModel()->Append();
  Data->FieldByName(u"ID")->SetAsInteger(5);
  Data->FieldByName(u"Name")->SetAsString(u"Eve");
  Data->FieldByName(u"Color")->SetAsInteger(3);
  Data->FieldByName(u"Amount")->SetAsFloat(1000);
  ASSERT_EQ(Grid->GroupModel()->rowCount(), 5);
  EXPECT_EQ(Cell(4, 1), "Eve");
  EXPECT_EQ(Grid->FooterText(0), "4");
  EXPECT_EQ(Grid->FooterText(3), "135.75");
  // The filter keeps the row being typed.
  Grid->SetQuickFilter("carol");
  ASSERT_EQ(Grid->GroupModel()->rowCount(), 2);
  EXPECT_EQ(Cell(0, 1), "Carol");
  EXPECT_EQ(Cell(1, 1), "Eve");
  EXPECT_EQ(Grid->FooterText(0), "1");
  Grid->SetQuickFilter("");
  // Grouped, it belongs to no group: it shows after them.
  Grid->SetGroupColumns({2});
  TGridGroupModel* g = Grid->GroupModel();
  ASSERT_EQ(g->rowCount(), 3);
  EXPECT_EQ(Cell(0, 0), "+ Color: 0 (2)");
  EXPECT_EQ(Cell(1, 0), "+ Color: 3 (2)");
  EXPECT_EQ(g->RowKind(2), TGridGroupModel::rkData);
  EXPECT_EQ(Cell(2, 1), "Eve");
  EXPECT_FALSE(g->IsExpanded(2));
  EXPECT_EQ(Grid->FooterText(0), "4");
  // Posted, it counts and joins its group (opened: it holds the current
  // record).
  Data->Post();
  ASSERT_EQ(g->rowCount(), 6);
  EXPECT_EQ(Cell(0, 0), "+ Color: 0 (2)");
  EXPECT_EQ(Cell(1, 0), "- Color: 3 (3)");
  EXPECT_EQ(Cell(4, 1), "Eve");
  EXPECT_EQ(Cell(5, 0), "3") << "the group footer";
  EXPECT_EQ(Grid->FooterText(0), "5");
  EXPECT_EQ(Grid->FooterText(3), "1,135.75");
  // A cancelled insert leaves the counts as they were.
  Data->Append();
  ASSERT_EQ(g->rowCount(), 3);
  EXPECT_EQ(g->RowKind(2), TGridGroupModel::rkData);
  Data->Cancel();
  EXPECT_EQ(Cell(0, 0).mid(2), "Color: 0 (2)");
  EXPECT_EQ(Cell(1, 0).mid(2), "Color: 3 (3)");
  EXPECT_EQ(Grid->FooterText(0), "5");
}

}  // namespace zqbgridview_test

namespace zqbgridview_test {
namespace {

// The exports carry the grid's colours and, with word wrap, the rows'
// heights: a column style (blue with white text on Name), a row colour
// (red on the rows whose Color is above 0, over the column's), and a
// wrapped cell of two lines, in each of the three writers.
TEST_F(GridView, ExportsCarryTheColoursAndTheWrappedRowsHeights) {
  Fill({{1, u"Alpha", 0, 1}, {2, u"two\nlines", 3, 2}, {3, u"Carol", 0, 3}});
  Grid->SetColumnStyle(1, {QColor("#336699"), QColor("#ffffff"), QString()});
  Grid->OnCellColor = [this](int Row, int, QColor& C) {
    if (Grid->FilterModel()->index(Row, 2).data().toInt() <= 0) return false;
    C = QColor("#ff0000");
    return true;
  };
  Grid->Table()->setWordWrap(true);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct TWriter {
    const char* File;
    std::function<void(const QString&)> Write;
    std::function<void(const QString&)> Check;
  };
  const TWriter writers[] = {
      {"g.html", [&](const QString& F) { ExportGridToHtml(*Grid, F); },
       [](const QString& F) {
         const QString html = ReadFile(F);
         EXPECT_TRUE(html.contains("<td style=\"background:#336699;color:#ffffff;\">Alpha</td>")) << html.toStdString();
         EXPECT_TRUE(html.contains("style=\"background:#ff0000;color:#ffffff;\">two<br>lines</td>"));
         EXPECT_TRUE(html.contains("<td class=\"number\" style=\"background:#ff0000;\">2</td>"));
       }},
      {"g.xlsx", [&](const QString& F) { ExportGridToXlsx(*Grid, F, false); },
       [](const QString& F) {
         const QString styles = ZipMember(F, "xl/styles.xml");
         EXPECT_TRUE(styles.contains("FF336699")) << styles.toStdString();
         EXPECT_TRUE(styles.contains("FFFF0000"));
         EXPECT_TRUE(styles.contains("wrapText=\"1\""));
         const QString sheet = ZipMember(F, "xl/worksheets/sheet1.xml");
         EXPECT_TRUE(sheet.contains("<row r=\"3\"")) << sheet.toStdString();
         EXPECT_TRUE(sheet.contains("ht=\"30\"")) << sheet.toStdString();
       }},
      {"g.pdf", [&](const QString& F) { TGridPrinter(Grid.get()).ExportToPdf(F); },
       [](const QString& F) {
         QPdfDocument pdf;
         ASSERT_EQ(pdf.load(F), QPdfDocument::Error::None);
         const QImage page = pdf.render(0, QSize(1123, 794));
         int red = 0, blue = 0;
         for (int y = 0; y < page.height() / 3; ++y)
           for (int x = 0; x < page.width(); ++x) {
             const QColor c = page.pixelColor(x, y);
             if (c.red() > 200 && c.green() < 60 && c.blue() < 60) ++red;
             if (c.red() < 80 && c.green() > 80 && c.green() < 120 && c.blue() > 130) ++blue;
           }
         EXPECT_GT(red, 100);
         EXPECT_GT(blue, 100);
         const QString text = pdf.getAllText(0).text();
         EXPECT_TRUE(text.contains("two")) << text.toStdString();
         EXPECT_TRUE(text.contains("lines"));
       }},
  };
  for (const TWriter& w : writers) {
    const QString path = dir.filePath(w.File);
    w.Write(path);
    w.Check(path);
  }
  // Without word wrap the lines are kept as one cell text, the row one line high.
  Grid->Table()->setWordWrap(false);
  ExportGridToHtml(*Grid, dir.filePath("nowrap.html"));
  EXPECT_TRUE(ReadFile(dir.filePath("nowrap.html")).contains(">two\nlines</td>"));
  ExportGridToXlsx(*Grid, dir.filePath("nowrap.xlsx"), false);
  EXPECT_FALSE(ZipMember(dir.filePath("nowrap.xlsx"), "xl/worksheets/sheet1.xml").contains("ht=\"30\""));
}

}  // namespace
}  // namespace zqbgridview_test
