// The framework's charts offscreen on the shared fixture: a "Chart"
// resource opens its panel with the stored series drawn, a click on a value
// opens the record behind it (or says there is none), the options menu's
// toggles change the plan, saving writes the series text to the resource's
// row, "Edit SQL" follows the user's level and the series designer enables
// its controls by kind; and the screenshots of the monitoring pie and the
// designer under Xvfb.
#include "framework/views/uCharts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/business/uEntities.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/views/uBusinessObjectViews.h"
#include "framework/views/uImageResources.h"
#include "platform/core/zqbsysutils.h"
#include "platform/data/zqbdataset.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbeditors.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbguiservices.h"
#include "platform/gui/zqblistboxes.h"
#include "platform/gui/zqbstdctrls.h"
#include "tests/framework/business/ukvbusinessworld.h"

namespace uCharts_test {

namespace {

using namespace kvtest;

TModalAnswer Answered(int32_t aResult) {
  TModalAnswer a;
  a.Result = aResult;
  return a;
}

const char16_t kPieText[] =
    u"[General]\rDateSaved=17/08/2020\rSeriesCount=1\rTitle=Amounts Per City\rFooterText=\rView3D=0\r"
    u"LegendVisible=0\rAxisVisible=1\r[Series0]\rArrowAxisFieldName=\rXAxisFieldName=City\r"
    u"YAxisFieldName=Amount\rCalcOption=0\rSeriesType=6\rTitle=City Amounts\rColor=32768 \rShowDataPoints=0 ";

const char16_t kBarText[] =
    u"[General]\rSeriesCount=2\rTitle=Orders\rView3D=0\rLegendVisible=0\r[Series0]\rXAxisFieldName=Name\r"
    u"YAxisFieldName=Amount\rSeriesType=8\rTitle=Bars\r[Series1]\rXAxisFieldName=Name\rYAxisFieldName=Missing\r"
    u"SeriesType=5\rTitle=Broken\r";

class ChartViews : public TBusinessWorld {
 protected:
  std::vector<std::u16string> MoreTables() override {
    std::vector<std::u16string> s = TBusinessWorld::MoreTables();
    for (const char16_t* t : {
             u"CREATE TABLE Sales (ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1), "
             u"City VARCHAR(30), Region VARCHAR(30), OrderDate DATE, Amount DOUBLE PRECISION, PRIMARY KEY (ID))",
             u"INSERT INTO Sales (City, Region, OrderDate, Amount) VALUES ('Ulm', 'South', DATE '2024-03-01', 100)",
             u"INSERT INTO Sales (City, Region, OrderDate, Amount) VALUES ('Ulm', 'South', DATE '2025-05-01', 50)",
             u"INSERT INTO Sales (City, Region, OrderDate, Amount) VALUES ('Bonn', 'West', DATE '2024-07-01', 70)",
             u"INSERT INTO Sales (City, Region, OrderDate, Amount) VALUES ('Kiel', 'North', DATE '2025-01-15', 30)",
             u"INSERT INTO Orders (Name) VALUES ('third')",
         })
      s.push_back(t);
    return s;
  }
  std::vector<std::u16string> MoreResources() override {
    return {
        u"INSERT INTO Types (Name) VALUES ('Chart')",
        Resource(u"Sales pie", u"Entity", u"Chart", 0, u"",
                 u"SELECT City, SUM(Amount) AS Amount FROM Sales GROUP BY City ORDER BY City"),
        u"UPDATE Resources SET ObjectProperties = '" + std::u16string(kPieText) + u"' WHERE Name = 'Sales pie'",
        Resource(u"Order bars", u"Entity", u"Chart", 0, u"",
                 u"SELECT Name, ID * 10 + 5 AS Amount, ID, 'Orders' AS TableName FROM Orders ORDER BY ID"),
        u"UPDATE Resources SET ObjectProperties = '" + std::u16string(kBarText) + u"' WHERE Name = 'Order bars'",
    };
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
  TkvChartPanel* Open(const std::u16string& aName) {
    return dynamic_cast<TkvChartPanel*>(ResourceByName(aName)->Execute(nullptr));
  }
  static const TPlanItem* ItemOf(TkvChart* aChart, int32_t aSeries, int32_t aIndex) {
    for (const TPlanItem& it : aChart->Plan().Items)
      if (it.Series == aSeries && it.Index == aIndex && (it.Kind == pkRect || it.Kind == pkSlice)) return &it;
    return nullptr;
  }
  bool Noticed(const std::u16string& aText) {
    return std::find(Dialogs.TimedMessages.begin(), Dialogs.TimedMessages.end(), aText) != Dialogs.TimedMessages.end();
  }
  TScriptedAnswerer Answers;
};

TEST_F(ChartViews, AChartResourceOpensItsPanelWithTheStoredSeries) {
  TkvChartPanel* panel = Open(u"Sales pie");
  ASSERT_NE(panel, nullptr);
  TkvChart* chart = panel->Chart;
  EXPECT_EQ(chart->SaveID(), ResourceByName(u"Sales pie")->ID);
  EXPECT_EQ(panel->Title(), u"Amounts Per City");
  EXPECT_EQ(panel->Toolbar->Title(), u"Amounts Per City");
  ASSERT_EQ(chart->Model().Series.size(), 1u);
  const TChartSeriesData& pie = chart->Model().Series[0];
  EXPECT_EQ(pie.Kind, ckPie);
  ASSERT_EQ(pie.Points.size(), 3u);  // Bonn, Kiel, Ulm
  EXPECT_EQ(pie.Points[2].Label, u"Ulm");
  EXPECT_EQ(pie.Points[2].Y, 150);
  EXPECT_EQ(chart->Model().Title, u"Amounts Per City");
  EXPECT_FALSE(chart->Model().LegendVisible);
  // Made once, reused.
  EXPECT_EQ(Open(u"Sales pie"), panel);
  // A click on a slice without links says so.
  Dialogs.TimedMessages.clear();
  chart->ClickSeries(0, 1);
  EXPECT_TRUE(Noticed(u"No Resource associated with this Chart, nothing to show when you click on a value"));
  // Into a parent: docked, filling it.
  TPanel parent(nullptr);
  parent.SetBounds(0, 0, 400, 300);
  EXPECT_EQ(ResourceByName(u"Sales pie")->Execute(&parent), panel);
  EXPECT_EQ(panel->Parent(), &parent);
  panel->SetParent(nullptr);
}

TEST_F(ChartViews, AFieldTheQueryLacksStopsThatSeriesOnlyAndAClickOpensTheRecord) {
  TkvChartPanel* panel = Open(u"Order bars");
  ASSERT_NE(panel, nullptr);
  TkvChart* chart = panel->Chart;
  ASSERT_EQ(chart->Model().Series.size(), 1u);  // "Broken" is left out, said in a notice
  EXPECT_NE(std::find_if(Dialogs.TimedMessages.begin(), Dialogs.TimedMessages.end(),
                         [](const std::u16string& t) { return t.find(u"\"Broken\"") != std::u16string::npos; }),
            Dialogs.TimedMessages.end());
  EXPECT_TRUE(chart->Model().MultiLineLabels);
  chart->resize(500, 300);
  // A real click on the third bar (the order of ID 3) opens that record.
  const TPlanItem* bar = ItemOf(chart, 0, 2);
  ASSERT_NE(bar, nullptr);
  QTest::mouseClick(chart, Qt::LeftButton, Qt::NoModifier,
                    QPoint(int(bar->Rect.Left + bar->Rect.Width / 2), int(bar->Rect.Bottom() - 3)));
  TkvBusinessObject* orders = BO(u"Orders");
  ASSERT_NE(orders, nullptr);
  EXPECT_EQ(orders->ID(), 3);
  auto* window = dynamic_cast<TRecordingWindow*>(orders->ExistingHolderForm());
  ASSERT_NE(window, nullptr);
  EXPECT_GE(window->Shows, 1);
  // ID 1 counts as handled and opens nothing more.
  const int shows = window->Shows;
  Dialogs.TimedMessages.clear();
  chart->ClickSeries(0, 0);
  EXPECT_EQ(window->Shows, shows);
  EXPECT_TRUE(Dialogs.TimedMessages.empty());
}

TEST_F(ChartViews, TheMenusTogglesChangeThePlanAndSavingStoresTheText) {
  TkvChartPanel* panel = Open(u"Sales pie");
  TkvChart* chart = panel->Chart;
  chart->resize(500, 300);
  TkvChartMenu* menu = chart->ChartMenu;
  menu->MenuPopup(menu);
  EXPECT_TRUE(menu->miRotatePie->Enabled);
  EXPECT_TRUE(chart->Plan().LegendTexts.empty());
  menu->miShowHideLegend->Click();
  EXPECT_EQ(chart->Plan().LegendTexts, (std::vector<std::u16string>{u"Bonn", u"Kiel", u"Ulm"}));
  ASSERT_NE(ItemOf(chart, 0, 0), nullptr);
  const double flat = ItemOf(chart, 0, 0)->Rect.Height;
  menu->mi3D->Click();
  ASSERT_NE(ItemOf(chart, 0, 0), nullptr);
  EXPECT_LT(ItemOf(chart, 0, 0)->Rect.Height, flat);  // the 2.5-D pie is squashed
  const size_t items = chart->Plan().Items.size();
  menu->miShowHideMarks->Click();
  EXPECT_NE(chart->Plan().Items.size(), items);
  menu->miAxisVisible->Click();
  EXPECT_FALSE(chart->Model().AxisVisible);
  // The design menu offers "Save Settings" only with changes to save.
  chart->pmDesignChart->OnPopup(chart->pmDesignChart);
  EXPECT_FALSE(chart->miSaveSettings->Enabled);
  chart->NeedToSave = true;
  chart->pmDesignChart->OnPopup(chart->pmDesignChart);
  EXPECT_TRUE(chart->miSaveSettings->Enabled);
  Dialogs.TimedMessages.clear();
  chart->SaveSettings();
  EXPECT_FALSE(chart->NeedToSave);
  EXPECT_TRUE(Noticed(u"Chart settings saved."));
  const std::vector<std::u16string> stored =
      Rows(u"SELECT ObjectProperties FROM Resources WHERE Name = 'Sales pie'");
  ASSERT_EQ(stored.size(), 1u);
  TkvChartSeriesList back;
  back.SetObjectProperties(stored[0]);
  EXPECT_TRUE(back.View3D);
  EXPECT_TRUE(back.LegendVisible);
  EXPECT_FALSE(back.AxisVisible);
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.GetChartSeries(0)->SeriesType, cstMultiPie);
  // "Clear Data Series" empties the chart and its definitions.
  chart->ClearDataSeriesClick(chart);
  EXPECT_TRUE(chart->Model().Series.empty());
  EXPECT_EQ(chart->ChartSeriesList->Count(), 0);
  EXPECT_TRUE(chart->NeedToSave);
  // The pie made from two values.
  chart->PercentUsedPie(30, 100);
  ASSERT_EQ(chart->Model().Series[0].Points.size(), 2u);
  EXPECT_EQ(chart->Model().Series[0].Points[0].Label, u"Remainder");
  EXPECT_EQ(chart->Model().Series[0].Points[0].Y, 70);
  chart->PercentUsedPie(120, 100);
  EXPECT_TRUE(chart->Model().Series[0].Points.empty());
}

TEST_F(ChartViews, TheDataMenuAndEditSQLWithoutASaveID) {
  TkvChartPanel panel(nullptr, u"");
  panel.Chart->SetSQLStr(u"SELECT City, Amount FROM Sales");
  panel.DataMenuPopup(panel.pmData);
  EXPECT_EQ(panel.miRecordCount->Caption(), u"Chart dataset showing: 4 records. ");
  EXPECT_FALSE(panel.miEditSQL->Enabled);  // level 50
  panel.EditSQLClick(&panel);
  EXPECT_EQ(Dialogs.Messages.back(), u"No \"ID\" set linking this chart to System-Resources, cannot edit SQL");
  panel.SetTitle(u"Two\rlines");
  EXPECT_EQ(panel.Toolbar->Title(), u"Twolines");
  panel.SetTitle(u"TitleLabel");
  EXPECT_EQ(panel.Toolbar->Title(), u"");
}

class ChartViewsAtFiftyOne : public ChartViews {
 protected:
  ChartViewsAtFiftyOne() { UserLevel = 51; }
};

TEST_F(ChartViewsAtFiftyOne, EditSQLIsEnabledAboveFifty) {
  TkvChartPanel panel(nullptr, u"");
  panel.DataMenuPopup(panel.pmData);
  EXPECT_TRUE(panel.miEditSQL->Enabled);
}

TEST_F(ChartViews, TheDesignerEnablesByKindAndEditsTheChartsOwnList) {
  TkvChartPanel* panel = Open(u"Sales pie");
  TkvChart* chart = panel->Chart;
  bool arrowChecked = false;
  Answers.Expect(TModalKind::Form, u"Chart Data Series Editor", [&](TModalRequest& R) {
    auto* d = dynamic_cast<TkvChartSeriesDesignForm*>(R.Form);
    EXPECT_NE(d, nullptr);
    if (d == nullptr) return Answered(mrCancel);
    EXPECT_EQ(d->width(), 660);
    EXPECT_EQ(d->height(), 370);
    EXPECT_EQ(d->cmbSeriesType->Text(), u"Stacked Pie");
    EXPECT_FALSE(d->cbColor->Enabled());
    EXPECT_FALSE(d->rgSeriesCalc->Enabled());
    EXPECT_EQ(d->cmbXSeries->Items().Count(), 2);
    // "Arrow": the calculation group at "Normal" and disabled, the label on.
    d->rgSeriesCalc->SetItemIndex(1);
    d->cmbSeriesType->SetItemIndex(d->cmbSeriesType->Items().IndexOf(u"Arrow"));
    d->cmbSeriesType->OnChange(d->cmbSeriesType);
    EXPECT_EQ(d->rgSeriesCalc->ItemIndex(), 0);
    EXPECT_FALSE(d->rgSeriesCalc->Enabled());
    EXPECT_TRUE(d->cmbArrowData->Enabled());
    EXPECT_TRUE(d->cbColor->Enabled());
    // "Line" enables the group again.
    d->cmbSeriesType->SetItemIndex(d->cmbSeriesType->Items().IndexOf(u"Line"));
    d->cmbSeriesType->OnChange(d->cmbSeriesType);
    EXPECT_TRUE(d->rgSeriesCalc->Enabled());
    EXPECT_FALSE(d->cmbArrowData->Enabled());
    // A second series, then the first deleted.
    d->AddSeriesClick(d);
    EXPECT_EQ(d->lstChartSeries->Count(), 2);
    EXPECT_EQ(d->lstChartSeries->Strings(1), u"-unnamed-");
    d->lstChartSeries->SetItemIndex(0);
    d->DeleteSeriesClick(d);
    EXPECT_EQ(d->lstChartSeries->Count(), 1);
    arrowChecked = true;
    return Answered(mrOk);
  });
  chart->ShowChartDesigner(chart);
  EXPECT_TRUE(arrowChecked);
  EXPECT_EQ(Answers.Pending(), 0u);
  // The chart's own list changed, the chart drawn again and marked unsaved.
  ASSERT_EQ(chart->ChartSeriesList->Count(), 1);
  EXPECT_EQ(chart->ChartSeriesList->GetChartSeries(0)->SeriesType, cstLine);
  EXPECT_TRUE(chart->NeedToSave);
  ASSERT_EQ(chart->Model().Series.size(), 1u);
  EXPECT_EQ(chart->Model().Series[0].Kind, ckLine);
}

// The designer stands over the chart's window the user works in, not over
// the main form (a window manager would raise the main form over the
// chart), and the chart's window is the active one again afterwards.
TEST_F(ChartViews, TheDesignerStandsOverTheChartsWindow) {
  TForm main(nullptr);
  main.SetBounds(0, 0, 800, 600);
  main.show();
  SetMainForm(&main);
  TkvChartPanel* panel = Open(u"Sales pie");
  auto* window = dynamic_cast<TForm*>(panel->Parent());
  ASSERT_NE(window, nullptr);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  const QWindow* over = nullptr;
  Answers.Expect(TModalKind::Form, u"Chart Data Series Editor", [&](TModalRequest& R) {
    over = R.Form->windowHandle()->transientParent();
    return Answered(mrCancel);
  });
  panel->Chart->ShowChartDesigner(panel->Chart);
  SetMainForm(nullptr);
  EXPECT_EQ(over, window->windowHandle());
  EXPECT_TRUE(QTest::qWaitForWindowActive(window));
  window->hide();
}

// ---- Pictures ----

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

class ScreenshotCharts : public ChartViews {};

TEST_F(ScreenshotCharts, MonitoringPieAndTheDesigner) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TkvChartPanel* panel = Open(u"Sales pie");
  ASSERT_NE(panel, nullptr);
  TForm* window = dynamic_cast<TForm*>(panel->Parent());
  ASSERT_NE(window, nullptr);
  window->SetBounds(50, 50, 640, 440);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  QTest::qWait(50);
  const QImage image = window->grab().toImage();
  ASSERT_TRUE(image.save(QString(ZQB_SCREENSHOT_DIR) + "/chart-monitoring-pie.png"));
  // Every toolbar button ("&Design" among them) shows a picture of the
  // theme, none a grey placeholder square.
  EXPECT_FALSE(HoldsNeutralSquare(image, QRect(panel->Toolbar->mapTo(window, QPoint(0, 0)), panel->Toolbar->size())));
  TkvChart* chart = panel->Chart;
  EXPECT_TRUE(chart->Plan().LegendTexts.empty());
  // A slice's colour as the series text gives its pie: the nice cycle's
  // colours, none of them the series' 32768.
  const TPlanItem* slice = ItemOf(chart, 0, 2);
  ASSERT_NE(slice, nullptr);
  const double mid = (slice->StartAngle + slice->SpanAngle / 2) * 3.14159265 / 180;
  const QPoint inChart(int(slice->Rect.Left + slice->Rect.Width / 2 + std::cos(mid) * slice->Rect.Width / 4),
                       int(slice->Rect.Top + slice->Rect.Height / 2 - std::sin(mid) * slice->Rect.Height / 4));
  const QPoint at = chart->mapTo(window, inChart);
  EXPECT_EQ(image.pixelColor(at), ToQColor(slice->Fill));

  // The designer as it shows.
  Answers.Expect(TModalKind::Form, u"Chart Data Series Editor", [&](TModalRequest& R) {
    R.Form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(R.Form));
    QTest::qWait(50);
    const QImage d = R.Form->grab().toImage();
    EXPECT_TRUE(d.save(QString(ZQB_SCREENSHOT_DIR) + "/chart-series-designer.png"));
    EXPECT_EQ(d.width(), 660);
    auto* designer = dynamic_cast<TkvChartSeriesDesignForm*>(R.Form);
    EXPECT_NE(designer, nullptr);
    if (designer != nullptr) {
      // The calculation group and the series list end inside the window,
      // the group's frame drawn to its bottom edge.
      for (TControl* c : {static_cast<TControl*>(designer->rgSeriesCalc), static_cast<TControl*>(designer->lstChartSeries)}) {
        const QRect r(c->Widget()->mapTo(R.Form, QPoint(0, 0)), c->Widget()->size());
        EXPECT_LE(r.bottom(), d.height() - 3) << ZQBToUtf8(c->Name());
      }
      // The colour box shows its colour (the pie's box is disabled): the
      // series' green is somewhere in its swatch.
      QWidget* box = designer->cbColor->Widget();
      const QRect r(box->mapTo(R.Form, QPoint(0, 0)), box->size());
      bool green = false;
      for (int y = r.top(); y <= r.bottom() && !green; ++y)
        for (int x = r.left(); x < r.left() + 40 && !green; ++x) green = d.pixelColor(x, y) == QColor(0, 128, 0);
      EXPECT_TRUE(green);
      EXPECT_EQ(designer->cbColor->ColorValue(), TColor(0x008000));
    }
    R.Form->hide();
    return Answered(mrOk);
  });
  chart->ShowChartDesigner(chart);
}

}  // namespace

}  // namespace uCharts_test
