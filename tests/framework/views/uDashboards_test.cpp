// Dashboards, offscreen on the business-object world: the Resources rows
// "Sales" (a grid of ID 11 and a chart of ID 12, linked to Orders) become
// the items ItemGrid11 and ItemChart12 in the resources query's order, each
// followed by a splitter; the record's ID fills "[BO Orders]" and "%d" when
// added and on Refresh; a second Execute refreshes without adding; the list
// gives one dashboard per name (letter case ignored); the component name is
// the cleaned name, under which arrangement and colour are stored; a
// record's Dashboards item and a data viewer's "Resource=" link open the
// dashboard for that record; a "Cube" row becomes a cube panel; opening
// builds the layout once, refreshing not at all. Under Xvfb: the
// dashboard's page.
#include "framework/views/uDashboards.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>

#include <string>
#include <vector>

#include "framework/business/uBusinessActions.h"
#include "framework/business/uEntities.h"
#include "framework/controls/uGUISubClasses.h"
#include "framework/layouts/uGrids.h"
#include "framework/views/uBusinessObjectViews.h"
#include "framework/views/uCharts.h"
#include "framework/views/uCubes.h"
#include "framework/views/uDataviewers.h"
#include "framework/views/uImageResources.h"
#include "platform/gui/zqbguiapp.h"
#include "tests/framework/business/ukvbusinessworld.h"

namespace uDashboards_test {

namespace {

using namespace kvtest;

class Dashboards : public TBusinessWorld {
 protected:
  std::vector<std::u16string> MoreResources() override {
    std::vector<std::u16string> s = {u"INSERT INTO Types (Name) VALUES ('Chart')",
                                     u"INSERT INTO Types (Name) VALUES ('Dataviewer')",
                                     u"INSERT INTO Types (Name) VALUES ('Cube')"};
    // Fillers up to the resource of ID 11.
    for (int i = 1; i <= 10; ++i) s.push_back(Resource(u"Filler " + U16(std::to_string(i)), u"System", u"Grid", 0, u""));
    s.push_back(Resource(u"Sales", u"Record", u"Grid", 0, u"Orders",
                         u"SELECT ID, Name FROM Orders WHERE ID = [BO Orders]", u"Orders of the record"));
    s.push_back(Resource(u"Sales", u"Record", u"Chart", 0, u"Orders",
                         u"SELECT Name, ID FROM Orders WHERE ID <= %d ORDER BY ID"));
    // The chart's series: green vertical bars of the IDs by name.
    s.push_back(
        u"UPDATE Resources SET ObjectProperties = '[General]\rSeriesCount=1\rTitle=Sales\rView3D=0\rLegendVisible=0\r"
        u"AxisVisible=1\r[Series0]\rXAxisFieldName=Name\rYAxisFieldName=ID\rCalcOption=0\rSeriesType=8\r"
        u"Title=IDs\rColor=32768\rShowDataPoints=0' WHERE ID = 12");
    s.push_back(Resource(u"Whole table", u"Entity", u"Grid", 0, u"",
                         u"SELECT ID, Name FROM Orders ORDER BY ID"));
    // ID 14: a cube of the orders up to the record.
    s.push_back(Resource(u"Order cube", u"Record", u"Cube", 0, u"Orders",
                         u"SELECT Name, ID FROM Orders WHERE ID <= [BO Orders] ORDER BY ID", u"Orders so far"));
    // ID 15: a data viewer of the record with a link to its Sales dashboard.
    s.push_back(Resource(u"Order page", u"Record", u"Dataviewer", 0, u"Orders",
                         u"SELECT ID, Name, 'Sales' AS Resource FROM Orders WHERE ID = %d"));
    return s;
  }
  void SetUp() override {
    TBusinessWorld::SetUp();
    RegisterRecordingWindows();
    InstallImageResources();
    InstallBusinessObjectViews();
    InstallDashboards();
    BuildObjects();
    Main = std::make_unique<TForm>(nullptr);
    Main->SetBounds(0, 0, 900, 640);
    Pages = new TkvPageControl(Main.get(), alClient, pcsNiceColor);
    SetDashboardHost([this]() -> TControl* { return Pages; });
  }
  void TearDown() override {
    SetDashboardHost(nullptr);
    ReleaseDashboardList();
    Main.reset();
    ReleaseBusinessObjects();
    UninstallBusinessObjectViews();
    TBusinessWorld::TearDown();
  }
  // The names of the dashboard's items and splitters, in tree order.
  static std::vector<std::u16string> ItemKinds(TkvDashboard* D) {
    std::vector<std::u16string> r;
    for (TLayoutItemBase* i : D->AbsoluteItems()) r.push_back(i->Kind() == likSplitter ? u"|" : i->Name());
    return r;
  }
  // The control of the item "Item" + aName.
  static TControl* Held(TkvDashboard* D, const std::u16string& aName) {
    auto* i = dynamic_cast<TLayoutItem*>(D->FindItem(u"Item" + aName));
    return i != nullptr ? i->Control() : nullptr;
  }
  static int32_t FirstID(TkvQuery* Q) {
    if (!Q->Active() || Q->Eof()) return -1;
    return Q->FieldByName(u"ID")->AsInteger();
  }
  std::unique_ptr<TForm> Main;
  TkvPageControl* Pages = nullptr;
};

TEST_F(Dashboards, ResourcesRowsBecomeItemsFilledForTheRecord) {
  TkvDashboard* d = RunDashboard(u"Sales", u"Orders", 2);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ItemKinds(d), (std::vector<std::u16string>{u"ItemGrid11", u"|", u"ItemChart12", u"|"}));
  EXPECT_EQ(d->Name(), u"Sales");
  EXPECT_EQ(d->LinkTable(), u"Orders");
  EXPECT_EQ(d->ImageIndex, 14);  // the Orders object's icon
  // A closeable page captioned with the name, brought to the front.
  ASSERT_NE(Pages->PageByCaption(u"Sales"), nullptr);
  EXPECT_EQ(Pages->ActivePage(), Pages->PageByCaption(u"Sales"));

  ASSERT_EQ(d->QList.size(), 2u);
  TkvQuery* grid = d->QList[0].Q;
  TkvQuery* chart = d->QList[1].Q;
  // Added: "[BO Orders]" and "%d" get the record's ID; the unfilled text kept.
  EXPECT_EQ(FirstID(grid), 2);
  EXPECT_EQ(grid->RecordCount(), 1);
  EXPECT_EQ(chart->RecordCount(), 2);
  EXPECT_EQ(d->QList[0].StoredSQLStr, u"SELECT ID, Name FROM Orders WHERE ID = [BO Orders]");
  auto* gridPanel = dynamic_cast<TkvDataGrid*>(Held(d, u"Grid11"));
  ASSERT_NE(gridPanel, nullptr);
  EXPECT_EQ(gridPanel->Hint(), u"Orders of the record");
  EXPECT_EQ(gridPanel->SaveID(), 11);
  auto* chartPanel = dynamic_cast<TkvChartPanel*>(Held(d, u"Chart12"));
  ASSERT_NE(chartPanel, nullptr);
  EXPECT_EQ(chartPanel->Chart->SaveID(), 12);

  // Refresh for another record.
  d->VariableID = 1;
  d->Refresh();
  EXPECT_EQ(FirstID(grid), 1);
  EXPECT_EQ(chart->RecordCount(), 1);

  // A second run adds nothing and refreshes for its record.
  Exec(u"INSERT INTO Orders (Name) VALUES ('third')");
  EXPECT_EQ(RunDashboard(u"sales", u"Orders", 3), d);
  EXPECT_EQ(ItemKinds(d).size(), 4u);
  EXPECT_EQ(FirstID(grid), 3);
  EXPECT_EQ(chart->RecordCount(), 3);
  // Each run was logged.
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM EditHistory WHERE ChangeType = 'Sales' AND LinkTable = 'Orders'"),
            std::vector<std::u16string>{u"2"});
}

TEST_F(Dashboards, WithoutARecordTheTextsRunUnchanged) {
  TkvDashboard* d = DashboardList()->AddDashboard(u"Whole table");
  d->CreationParent = Pages;
  d->Execute();
  ASSERT_EQ(d->QList.size(), 1u);
  EXPECT_EQ(d->QList[0].Q->RecordCount(), 2);
  Exec(u"INSERT INTO Orders (Name) VALUES ('third')");
  d->Refresh();
  EXPECT_EQ(d->QList[0].Q->RecordCount(), 3);
  EXPECT_EQ(d->Name(), u"Wholetable");
}

TEST_F(Dashboards, ACubeRowBecomesACubePanelFilledForTheRecord) {
  TkvDashboard* d = RunDashboard(u"Order cube", u"Orders", 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ItemKinds(d), (std::vector<std::u16string>{u"ItemCube14", u"|"}));
  auto* cube = dynamic_cast<TkvCubePanel*>(Held(d, u"Cube14"));
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->SaveID(), 14);
  EXPECT_EQ(cube->Hint(), u"Orders so far");
  ASSERT_EQ(d->QList.size(), 1u);
  EXPECT_EQ(d->QList[0].Q, cube->Q());
  EXPECT_EQ(d->QList[0].StoredSQLStr, u"SELECT Name, ID FROM Orders WHERE ID <= [BO Orders] ORDER BY ID");
  EXPECT_EQ(cube->SliceGrid->Cube().RowCount(), 1u);
  // Refreshed for another record: the cube holds that record's rows.
  d->VariableID = 2;
  d->Refresh();
  EXPECT_EQ(cube->SliceGrid->Cube().RowCount(), 2u);
}

TEST_F(Dashboards, TheLayoutIsBuiltOncePerOpeningAndNotOnRefresh) {
  TkvDashboard* d = DashboardList()->DashboardByName(u"Sales");
  const int32_t made = d->BuildCount();
  RunDashboard(u"Sales", u"Orders", 2);
  ASSERT_EQ(d->QList.size(), 2u);
  // Two panels, their splitters and the stored arrangement: one build.
  EXPECT_EQ(d->BuildCount(), made + 1);
  RunDashboard(u"Sales", u"Orders", 1);
  d->Refresh();
  EXPECT_EQ(d->BuildCount(), made + 1);
  // A panel added on its own: one build for it and its splitter.
  d->AddGrid(0, u"SELECT ID FROM Orders", u"More");
  EXPECT_EQ(d->BuildCount(), made + 2);
  EXPECT_EQ(ItemKinds(d).back(), u"|");
}

TEST_F(Dashboards, TheListGivesOneDashboardPerName) {
  EXPECT_FALSE(DashboardList()->IsDashboardPresent(u"Sales"));
  TkvDashboard* d = DashboardList()->DashboardByName(u"Sales");
  EXPECT_TRUE(DashboardList()->IsDashboardPresent(u"SALES"));
  EXPECT_EQ(DashboardList()->DashboardByName(u"sAles"), d);
  EXPECT_EQ(d->DashboardName, u"Sales");
  EXPECT_EQ(d->Parent(), Pages);
  EXPECT_NE(std::find(Dialogs.TimedMessages.begin(), Dialogs.TimedMessages.end(),
                      u"Fetching system-dashboard data, please wait"),
            Dialogs.TimedMessages.end());
  // Freed with its page: the next request makes a new one.
  d->Execute();
  delete Pages->PageByCaption(u"Sales");
  EXPECT_FALSE(DashboardList()->IsDashboardPresent(u"Sales"));
  TkvDashboard* again = DashboardList()->DashboardByName(u"Sales");
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->QList.empty());
}

TEST_F(Dashboards, ArrangementAndColourAreStoredUnderTheCleanedName) {
  TkvDashboard* d = DashboardList()->AddDashboard(u"Sales, Overview.");
  d->CreationParent = Pages;
  d->Execute();
  EXPECT_EQ(d->Name(), u"SalesOverview");
  // No rows have that name: an empty dashboard, stored all the same.
  EXPECT_TRUE(d->AbsoluteItems().empty());
  d->SetGroupColor(TColor(0x123456));
  d->SaveSettings();
  const std::vector<std::u16string> stored =
      Rows(u"SELECT Value FROM SystemDB.ConfigurationSettings WHERE SectionName = 'SalesOverview' AND ElementName = "
           u"'DashboardSettings'");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored[0].find(u"[SalesOverview]"), std::u16string::npos);
  EXPECT_NE(stored[0].find(u"DashboardColor=1193046"), std::u16string::npos);

  TkvDashboard* sales = RunDashboard(u"Sales", u"Orders", 2);
  sales->SetGroupColor(TColor(0x00AA00));
  TLayoutItemBase* chartItem = sales->FindItem(u"ItemChart12");
  ASSERT_NE(chartItem, nullptr);
  ASSERT_TRUE(chartItem->Move(sales->Root(), 0));
  sales->SaveSettings();
  // A new dashboard of that name loads both.
  delete Pages->PageByCaption(u"Sales");
  TkvDashboard* again = RunDashboard(u"Sales", u"Orders", 2);
  ASSERT_NE(again, sales);
  EXPECT_EQ(again->GroupColor(), TColor(0x00AA00));
  EXPECT_EQ(ItemKinds(again).front(), u"ItemChart12");
}

TEST_F(Dashboards, ARecordsDashboardsItemAndAResourceLinkOpenIt) {
  TkvBusinessObject* orders = BO(u"Orders");
  ASSERT_NE(orders, nullptr);
  TkvAction* action = orders->ActionsList->ActionByCaption(u"Sales");
  ASSERT_NE(action, nullptr);
  orders->SetID(2);
  orders->ExecuteRecordDashboard(action);
  ASSERT_TRUE(DashboardList()->IsDashboardPresent(u"Sales"));
  TkvDashboard* d = DashboardList()->DashboardByName(u"Sales");
  EXPECT_EQ(d->VariableID, 2);
  EXPECT_EQ(FirstID(d->QList[0].Q), 2);

  // The data viewer's link: that dashboard for the viewer's record.
  OpenViewerLink(u"Resource=Sales", u"Orders", 1);
  EXPECT_EQ(d->VariableID, 1);
  EXPECT_EQ(FirstID(d->QList[0].Q), 1);
  // Letter case of the marker ignored; a name no dashboard or row has.
  Dialogs.Messages.clear();
  OpenViewerLink(u"resource=Nothing", u"Orders", 1);
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0], u"Request to show dashboard / resource: \"Nothing\", but no resource of this name "
                                 u"was found in the Resources data-table");
  EXPECT_FALSE(DashboardList()->IsDashboardPresent(u"Nothing"));
}

TEST_F(Dashboards, ADataViewerPanelsLinkOpensTheDashboardForItsRecord) {
  TkvDashboard* page = RunDashboard(u"Order page", u"Orders", 2);
  ASSERT_EQ(page->DVList.size(), 1u);
  TkvDataviewer* viewer = page->DVList[0];
  EXPECT_EQ(viewer->ID(), 2);
  viewer->URLClick(u"Resource=Sales");
  ASSERT_TRUE(DashboardList()->IsDashboardPresent(u"Sales"));
  TkvDashboard* sales = DashboardList()->DashboardByName(u"Sales");
  EXPECT_EQ(sales->VariableID, 2);
  EXPECT_EQ(FirstID(sales->QList[0].Q), 2);
  // Refreshed for another record, the viewer's links follow it.
  page->VariableID = 1;
  page->Refresh();
  EXPECT_EQ(viewer->ID(), 1);
  viewer->URLClick(u"Resource=Sales");
  EXPECT_EQ(sales->VariableID, 1);
  EXPECT_EQ(FirstID(sales->QList[0].Q), 1);
}

class ScreenshotDashboards : public Dashboards {
 protected:
  void SetUp() override {
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    Dashboards::SetUp();
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
};

TEST_F(ScreenshotDashboards, SalesPage) {
  Exec(u"INSERT INTO Orders (Name) VALUES ('third')");
  Main->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
  TkvDashboard* d = RunDashboard(u"Sales", u"Orders", 3);
  QTest::qWait(100);
  const QImage image = Main->grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/dashboard.png");
  auto* grid = dynamic_cast<QWidget*>(Held(d, u"Grid11"));
  auto* chart = dynamic_cast<QWidget*>(Held(d, u"Chart12"));
  ASSERT_NE(grid, nullptr);
  ASSERT_NE(chart, nullptr);
  // The grid above the chart, both as wide as the dashboard's room.
  const QRect g(grid->mapTo(Main.get(), QPoint(0, 0)), grid->size());
  const QRect c(chart->mapTo(Main.get(), QPoint(0, 0)), chart->size());
  EXPECT_LT(g.top(), c.top());
  EXPECT_GT(g.width(), 700);
  EXPECT_GT(c.width(), 700);
  EXPECT_GT(c.height(), 100);
  EXPECT_TRUE(grid->isVisible());
  EXPECT_TRUE(chart->isVisible());
  // The chart's bars are drawn in their series' green.
  int green = 0;
  for (int y = c.top(); y < c.bottom(); y += 2)
    for (int x = c.left(); x < c.right(); x += 2)
      if (image.pixelColor(x, y) == QColor(0, 128, 0)) ++green;
  EXPECT_GT(green, 200);
}

}  // namespace

}  // namespace uDashboards_test
