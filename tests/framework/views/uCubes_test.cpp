// The cube panel offscreen on the shared fixture: a "Cube" resource's
// panel over sales rows, Region on rows and the year of OrderDate on
// columns giving the sums of the same SQL GROUP BY, the arrangement saved
// to the resource (or the settings table under the panel's name) and put
// back by the next load, a stored text of another form ignored, the
// uCubes444 message, one "Save" button, the XLSX export; and a screenshot
// of a cube with its chart under Xvfb.
#include "framework/views/uCubes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/controls/uToolbars.h"
#include "framework/views/uBusinessObjectViews.h"
#include "framework/views/uImageResources.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbguiservices.h"
#include "platform/gui/zqbtoolbars.h"
#include "tests/framework/business/ukvbusinessworld.h"

namespace uCubes_test {

namespace {

using namespace kvtest;

class CubeViews : public TBusinessWorld {
 protected:
  std::vector<std::u16string> MoreTables() override {
    std::vector<std::u16string> s = TBusinessWorld::MoreTables();
    s.push_back(u"CREATE TABLE Sales (" + FirstIDOne() +
                u", Region VARCHAR(30), OrderDate DATE, Amount DOUBLE PRECISION, PRIMARY KEY (ID))");
    const char16_t* regions[] = {u"North", u"South", u"West", u"East"};
    for (int i = 0; i < 24; ++i)
      s.push_back(u"INSERT INTO Sales (Region, OrderDate, Amount) VALUES ('" + std::u16string(regions[i % 4]) +
                  u"', DATE '" + U16(std::to_string(2022 + i % 3)) + u"-0" + U16(std::to_string(1 + i % 9)) +
                  u"-15', " + U16(std::to_string(10 * i + 5)) + u")");
    return s;
  }
  std::vector<std::u16string> MoreResources() override {
    return {u"INSERT INTO Types (Name) VALUES ('Cube')",
            Resource(u"Sales cube", u"Entity", u"Cube", 0, u"", u"SELECT Region, OrderDate, Amount FROM Sales")};
  }
  void SetUp() override {
    TBusinessWorld::SetUp();
    RegisterRecordingWindows();
    InstallImageResources();
    InstallBusinessObjectViews();
    BuildObjects();
  }
  void TearDown() override {
    ReleaseBusinessObjects();
    UninstallBusinessObjectViews();
    TBusinessWorld::TearDown();
  }
  TkvCubePanel* Open() { return dynamic_cast<TkvCubePanel*>(ResourceByName(u"Sales cube")->Execute(nullptr)); }
  static TPivotSlice RegionByYear() {
    TPivotSlice s;
    s.Rows = {u"Region"};
    s.Columns = {u"OrderDate Year"};
    s.Measures = {{u"Amount", paSum}};
    return s;
  }
  TScriptedAnswerer Answers;
};

TEST_F(CubeViews, RegionByYearGivesTheSumsOfGroupBy) {
  TkvCubePanel* panel = Open();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->SaveID(), ResourceByName(u"Sales cube")->ID);
  ASSERT_EQ(panel->SliceGrid->Cube().RowCount(), 24u);
  // The user's drags: Region to rows, the year to columns, Amount to measures.
  panel->SliceGrid->DropField(pzRows, u"Region");
  panel->SliceGrid->DropField(pzColumns, u"OrderDate Year");
  panel->SliceGrid->DropField(pzMeasures, u"Amount");
  EXPECT_EQ(panel->SliceGrid->Slice(), RegionByYear());
  const TPivotResult& r = panel->SliceGrid->Result();
  const std::vector<std::u16string> sql = Rows(
      u"SELECT Region, EXTRACT(YEAR FROM OrderDate) AS Y, SUM(Amount) FROM Sales GROUP BY Region, Y ORDER BY Region, Y");
  ASSERT_FALSE(sql.empty());
  size_t compared = 0;
  for (const std::u16string& line : sql) {
    // "Region|Year|Sum" as the fixture joins a row.
    const size_t a = line.find(u'|'), b = line.find(u'|', a + 1);
    const std::u16string region = line.substr(0, a), year = line.substr(a + 1, b - a - 1);
    const double sum = std::stod(std::string(line.begin() + long(b) + 1, line.end()));
    for (size_t ri = 0; ri < r.RowKeys.size(); ++ri)
      for (size_t ci = 0; ci < r.ColumnKeys.size(); ++ci)
        if (r.RowKeys[ri][0] == region && r.ColumnKeys[ci][0] == year) {
          EXPECT_EQ(r.Cell(ri, ci), sum) << std::string(line.begin(), line.end());
          ++compared;
        }
  }
  EXPECT_EQ(compared, sql.size());
  // The spanning header of a second column field.
  panel->SliceGrid->DropField(pzColumns, u"OrderDate Quarter");
  EXPECT_GT(panel->SliceGrid->Table()->columnSpan(0, 1), 1);
  // "Format Cells" transposes.
  panel->SliceGrid->Transpose();
  EXPECT_EQ(panel->SliceGrid->Slice().Columns, (std::vector<std::u16string>{u"Region"}));
}

TEST_F(CubeViews, TheSliceIsSavedAndComesBackWithTheNextLoad) {
  TkvCubePanel* panel = Open();
  ASSERT_NE(panel, nullptr);
  panel->SliceGrid->SetSlice(RegionByYear());
  panel->SaveSettings();
  const std::vector<std::u16string> stored = Rows(u"SELECT ObjectProperties FROM Resources WHERE Name = 'Sales cube'");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].rfind(u"PivotSlice 1", 0), 0u);
  panel->Clear();
  EXPECT_TRUE(panel->SliceGrid->Slice().Empty());
  panel->RefreshClick(panel);  // a full rebuild puts the arrangement back
  EXPECT_EQ(panel->SliceGrid->Slice(), RegionByYear());
  // One "Save" button whatever SaveID is set; saving goes to the new row.
  panel->SetSaveID(panel->SaveID());
  panel->SetSaveID(99);
  int saves = 0;
  for (int32_t i = 0; i < panel->ToolBar->ComponentCount(); ++i)
    if (auto* b = dynamic_cast<TToolButton*>(panel->ToolBar->Components(i)))
      saves += WithoutAmpersands(b->Caption()) == u"Save";
  EXPECT_EQ(saves, 1);
  // A stored text of another form: ignored with a notice, the fields unarranged.
  Exec(u"UPDATE Resources SET ObjectProperties = '<slice version=\"7\"/>' WHERE Name = 'Sales cube'");
  panel->SetSaveID(ResourceByName(u"Sales cube")->ID);
  Dialogs.TimedMessages.clear();
  panel->Clear();
  panel->RefreshClick(panel);
  EXPECT_TRUE(panel->SliceGrid->Slice().Empty());
  EXPECT_NE(std::find_if(Dialogs.TimedMessages.begin(), Dialogs.TimedMessages.end(),
                         [](const std::u16string& t) { return t.find(u"not one this program reads") != std::u16string::npos; }),
            Dialogs.TimedMessages.end());
}

TEST_F(CubeViews, WithoutSaveIDByNameOrTheMessage) {
  TPanel host(nullptr);
  TkvCubePanel named(&host, u"SalesCube");
  named.SetSQLStr(u"SELECT Region, Amount FROM Sales");
  named.SliceGrid->DropField(pzRows, u"Region");
  named.SaveSettings();
  TkvCubePanel again(&host, u"SalesCube");
  again.SetSQLStr(u"SELECT Region, Amount FROM Sales");
  EXPECT_EQ(again.SliceGrid->Slice().Rows, (std::vector<std::u16string>{u"Region"}));
  TkvCubePanel nameless(&host, u"");
  nameless.SaveSettings();
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(),
            u"No \"SaveID\" or \"Name\" property to use to save this data-cube, cannot complete \"SaveSettings\", "
            u"sorry. [ERR: uCubes444]");
}

TEST_F(CubeViews, ExportsAndTheChartView) {
  TkvCubePanel* panel = Open();
  ASSERT_NE(panel, nullptr);
  panel->SliceGrid->SetSlice(RegionByYear());
  QTemporaryDir dir;
  const std::u16string xlsx = dir.filePath("cube.xlsx").toStdU16String();
  ASSERT_TRUE(panel->SliceGrid->ExportXLSX(xlsx));
  QFile f(QString::fromStdU16String(xlsx));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.read(2), QByteArray("PK"));  // a zip, as XLSX is
  const std::u16string html = dir.filePath("cube.html").toStdU16String();
  ASSERT_TRUE(panel->SliceGrid->ExportHTML(html));
  // The chart view: one series per year, a bar per region.
  panel->ToggleChartClick(panel);
  EXPECT_TRUE(panel->ChartShown());
  EXPECT_TRUE(panel->tbChartType->Visible());
  EXPECT_FALSE(panel->tbExport->Visible());
  ASSERT_EQ(panel->CubeChart->Model().Series.size(), 3u);
  EXPECT_EQ(panel->CubeChart->Model().Series[0].Points.size(), 4u);
  EXPECT_TRUE(panel->tbStackType->Enabled());
  EXPECT_TRUE(panel->tbOptions->Visible());
  // The options menu works on the cube chart.
  const bool legend = panel->CubeChart->Model().LegendVisible;
  panel->pmChartOptions->miShowHideLegend->Click();
  EXPECT_NE(panel->CubeChart->Model().LegendVisible, legend);
  panel->SetChartKind(ckLine);
  EXPECT_FALSE(panel->tbStackType->Enabled());
  panel->ToggleChartClick(panel);
  EXPECT_FALSE(panel->ChartShown());
}

// Whether aArea of aImage holds the plain grey square an image list draws
// for a position without a picture (an 8 x 8 block of its face).
bool HoldsNeutralSquare(const QImage& aImage, const QRect& aArea) {
  const QRect r = aArea.intersected(aImage.rect());
  auto face = [&](int x, int y) { return (aImage.pixel(x, y) & 0xFFFFFF) == (TImageList::kNeutralFace & 0xFFFFFF); };
  for (int y = r.top(); y + 8 <= r.bottom() + 1; ++y)
    for (int x = r.left(); x + 8 <= r.right() + 1; ++x) {
      bool all = true;
      for (int dy = 0; dy < 8 && all; ++dy)
        for (int dx = 0; dx < 8 && all; ++dx) all = face(x + dx, y + dy);
      if (all) return true;
    }
  return false;
}

class ScreenshotCube : public CubeViews {};

TEST_F(ScreenshotCube, CubeAndItsChart) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TkvCubePanel* panel = Open();
  ASSERT_NE(panel, nullptr);
  TPivotSlice s = RegionByYear();
  s.Columns.push_back(u"OrderDate Quarter");
  panel->SliceGrid->SetSlice(s);
  auto* window = dynamic_cast<TForm*>(panel->Parent());
  ASSERT_NE(window, nullptr);
  window->SetBounds(40, 40, 900, 520);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  QTest::qWait(50);
  const QImage grid = window->grab().toImage();
  ASSERT_TRUE(grid.save(QString(ZQB_SCREENSHOT_DIR) + "/cube-grid.png"));
  // Every button ("&Toggle Cube/Chart" and "Format Cells" among them) shows a
  // picture of the theme, none a grey placeholder square.
  const QRect toolbar(panel->ToolBar->mapTo(window, QPoint(0, 0)), panel->ToolBar->size());
  EXPECT_FALSE(HoldsNeutralSquare(grid, toolbar));
  // The grid's buttons show, with their captions; the chart's are hidden.
  auto shows = [&](TToolButton* b) {
    return b->isVisible() && b->toolButtonStyle() != Qt::ToolButtonIconOnly && b->width() > b->iconSize().width() + 24;
  };
  for (TToolButton* b : {panel->tbRefresh, panel->tbClear, panel->tbExport, panel->tbFormat})
    EXPECT_TRUE(shows(b)) << b->text().toStdString();
  for (TToolButton* b : {panel->tbChartType, panel->tbStackType, panel->tbOptions})
    EXPECT_FALSE(b->isVisible()) << b->text().toStdString();
  // The year heads its quarters: its cell spans them.
  QTableView* t = panel->SliceGrid->Table();
  const int span = t->columnSpan(0, 1);
  EXPECT_GT(span, 1);
  const QRect head = t->visualRect(t->model()->index(0, 1));
  EXPECT_NEAR(head.width(), span * 100, 1);  // less the grid line
  panel->ToggleChartClick(panel);
  QTest::qWait(50);
  const QImage chart = window->grab().toImage();
  ASSERT_TRUE(chart.save(QString(ZQB_SCREENSHOT_DIR) + "/cube-chart.png"));
  for (TToolButton* b : {panel->tbRefresh, panel->tbChartType, panel->tbStackType, panel->tbOptions})
    EXPECT_TRUE(shows(b)) << b->text().toStdString();
  EXPECT_FALSE(HoldsNeutralSquare(chart, toolbar)) << "\"Chart Type\", \"Stack Type\"";
  for (TToolButton* b : {panel->tbClear, panel->tbExport, panel->tbFormat})
    EXPECT_FALSE(b->isVisible()) << b->text().toStdString();
}

}  // namespace

}  // namespace uCubes_test
