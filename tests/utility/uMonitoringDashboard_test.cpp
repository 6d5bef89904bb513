// The utility's monitoring page, offscreen on the shared fixture and
// through a real server with two client sessions: "Show Monitoring Charts"
// adds the page "Monitoring" in the second place (image 320) without
// bringing it forward, the error-log grid above the locks chart on the
// left, memory per user and per table on the right, the built-in series
// texts, no "&Design" button and no customizing outside developer mode; the
// second use brings it forward and reads the data again. On the server the
// charts' tables list both sessions. Under Xvfb: the page.
#include "utility/uMonitoringDashboard.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTabBar>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/zqbcompsession.h"
#include "framework/controls/uGUISubClasses.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/forms/uGlobalDialogs.h"
#include "framework/layouts/uGrids.h"
#include "framework/layouts/uSyntaxGrids.h"
#include "framework/views/uCharts.h"
#include "framework/views/uImageResources.h"
#include "platform/core/zqbprogram.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbmenus.h"
#include "platform/gui/zqbpagecontrol.h"
#include "tests/support/ukvframeworkfixture.h"
#include "tests/utility/ukvutilitysessions.h"
#include "utility/uDBManagementUtility.h"

namespace uMonitoringDashboard_test {

namespace {

using namespace kvtest;

class Monitoring : public TFrameworkFixture {
 protected:
  void SetUp() override {
    TFrameworkFixture::SetUp();
    InstallImageResources();
    InstallDockedDataGrid();
    SetDeveloperMode(false);
    WriteRegistrySession(u"Alpha", U16(Path("config")), u"app", u"", 12010, kAdmin);
    Answers.OnUnexpected = [](const std::u16string& D) { ADD_FAILURE() << "unexpected modal " << U8(D); };
  }
  void TearDown() override {
    SetMainForm(nullptr);
    Window.reset();
    FreeGlobalDialogs();
    ReleaseDBObject();
    Server.reset();
    SetDeveloperMode(RunningUnderDebugger());
    TFrameworkFixture::TearDown();
  }
  TfrmDBManagementUtility* Start() {
    Window = std::make_unique<TfrmDBManagementUtility>(nullptr);
    SetMainForm(Window.get());
    Window->SetBounds(0, 0, 1700, 1000);
    Window->Show();
    return Window.get();
  }
  void ConnectAs(const std::u16string& aSession) {
    Window->cmbSessionsList->SetText(aSession);
    Window->cmbSessionsListChange();
    Dialogs.LogOns.push_back({u"Ada Smith", u"ada pw"});
    Window->btnConnectClick();
  }
  void ShowCharts() {
    TMenuItem* item = Window->ActionItem(u"Show Monitoring Charts");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->Enabled);
    item->Click();
  }
  // The names of a group's children, in order.
  static std::vector<std::u16string> Children(TkvDashboard* D, const std::u16string& aGroup) {
    std::vector<std::u16string> r;
    auto* g = dynamic_cast<TLayoutGroup*>(D->FindItem(aGroup));
    if (g == nullptr) return r;
    for (int32_t i = 0; i < g->Count(); ++i)
      if (g->Items(i)->Visible()) r.push_back(g->Items(i)->Name());
    return r;
  }
  static TControl* Held(TkvDashboard* D, const std::u16string& aName) {
    auto* i = dynamic_cast<TLayoutItem*>(D->FindItem(u"Item" + aName));
    return i != nullptr ? i->Control() : nullptr;
  }
  TkvChartPanel* Chart(int32_t aID) {
    return dynamic_cast<TkvChartPanel*>(Held(Window->MonitoringDashboard, u"Chart" + U16(std::to_string(aID))));
  }

  TScriptedAnswerer Answers;
  std::unique_ptr<TfrmDBManagementUtility> Window;
  std::unique_ptr<zqbremotetest::TServerProcess> Server;
};

TEST_F(Monitoring, TheFirstUseAddsThePageSecondAndTheNextBringsItForward) {
  TfrmDBManagementUtility* w = Start();
  ConnectAs(u"Alpha");
  ASSERT_TRUE(DBConnected);
  TTabSheet* before = w->PageControl->ActivePage();
  ShowCharts();
  TTabSheet* page = w->PageControl->PageByCaption(u"Monitoring");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->PageIndex(), 1);
  EXPECT_EQ(page->ImageIndex(), 320);
  EXPECT_EQ(w->PageControl->ActivePage(), before);
  TkvDashboard* d = w->MonitoringDashboard;
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Name(), u"MonitoringDashboard");
  // The built-in arrangement: the grid above the locks chart, the memory charts beside them.
  EXPECT_EQ(Children(d, u"Root"), (std::vector<std::u16string>{u"LeftColumn", u"ColumnSplitter", u"RightColumn"}));
  EXPECT_EQ(Children(d, u"LeftColumn"), (std::vector<std::u16string>{u"ItemGrid4", u"ItemChart3"}));
  EXPECT_EQ(Children(d, u"RightColumn"),
            (std::vector<std::u16string>{u"ItemChart1", u"ItemChart2"}));
  // The series texts as built in; no SaveID, no Design button, no customizing.
  ASSERT_NE(Chart(3), nullptr);
  EXPECT_NE(std::u16string(TMonitoringDashboard::kLocksSeries).find(u"\rTitle= Server Session Locks\r"),
            std::u16string::npos);
  EXPECT_EQ(Chart(3)->Chart->ChartSeriesList->Title, u"Server Session Locks");
  EXPECT_EQ(Chart(1)->Chart->ChartSeriesList->Title, u"Memory Use Per User");
  EXPECT_EQ(Chart(2)->Chart->ChartSeriesList->Title, u"Table Memory Use");
  for (int32_t id : {1, 2, 3}) {
    EXPECT_EQ(Chart(id)->Chart->SaveID(), 0);
    TControl* design = Chart(id)->Toolbar->ControlByCaption(u"Design");
    ASSERT_NE(design, nullptr);
    EXPECT_FALSE(Chart(id)->Toolbar->ControlVisible(design));
    EXPECT_TRUE(Chart(id)->Chart->Q->Active()) << id;
  }
  EXPECT_FALSE(d->miCustomize->Enabled);
  auto* grid = dynamic_cast<TkvDataGrid*>(Held(d, u"Grid4"));
  ASSERT_NE(grid, nullptr);
  EXPECT_TRUE(grid->Q()->Active());
  EXPECT_EQ(grid->Toolbar->Title(), u"Error Log: Statements which have g");
  // The second use: the same page, brought forward, read again.
  ShowCharts();
  EXPECT_EQ(w->PageControl->ActivePage(), page);
  EXPECT_EQ(w->MonitoringDashboard, d);
  EXPECT_EQ(page->PageIndex(), 1);
  w->DisconnectAllClick();
}

TEST_F(Monitoring, DeveloperModeShowsTheDesignButtons) {
  SetDeveloperMode(true);
  Start();
  ConnectAs(u"Alpha");
  ASSERT_TRUE(DBConnected);
  ShowCharts();
  ASSERT_NE(Chart(1), nullptr);
  EXPECT_TRUE(Chart(1)->Toolbar->ControlVisible(Chart(1)->Toolbar->ControlByCaption(u"Design")));
  EXPECT_TRUE(Window->MonitoringDashboard->miCustomize->Enabled);
  Window->DisconnectAllClick();
}

TEST_F(Monitoring, MadeWhileDisconnectedItStaysWithoutPanels) {
  Start();
  ConnectAs(u"Alpha");
  Window->DisconnectAllClick();
  ASSERT_FALSE(DBConnected);
  ShowCharts();
  ASSERT_NE(Window->MonitoringDashboard, nullptr);
  EXPECT_TRUE(Window->MonitoringDashboard->QList.empty());
  EXPECT_TRUE(Window->MonitoringDashboard->AbsoluteItems().empty());
}

// Two sessions of a real server: the charts' tables list both.
TEST_F(Monitoring, OnAServerTheChartsShowBothSessions) {
  DBObject()->Disconnect();
  const int port = zqbremotetest::FreePort();
  Server = std::make_unique<zqbremotetest::TServerProcess>();
  ASSERT_TRUE(Server->Start(ZQB_SERVER_PROGRAM, {"--config", Path("config"), "--port", std::to_string(port)}))
      << Server->Lines();
  WriteRegistrySession(u"Remote", U16(Path("client")), u"app", u"127.0.0.1", port, kAdmin);
  std::filesystem::create_directories(Path("client"));
  Start();
  ConnectAs(u"Remote");
  ASSERT_TRUE(DBConnected) << (Dialogs.Messages.empty() ? std::string() : U8(Dialogs.Messages.back()));
  auto other = std::make_unique<TZQBSession>(nullptr);
  other->SetSessionName(u"OtherClient");
  other->SetSessionType(stRemote);
  other->SetRemoteAddress(u"127.0.0.1");
  other->SetRemotePort(port);
  other->SetRemotePing(false);
  other->SetLoginUser(u"Administrator");
  other->SetLoginPassword(kAdmin);
  other->Open();
  ASSERT_TRUE(other->Connected());
  ShowCharts();
  TkvDashboard* d = Window->MonitoringDashboard;
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->QList.size(), 4u);
  // The sessions the memory-per-user chart reads: both, by process.
  TkvQuery* q = d->LocalQ;
  q->RefreshData(u"SELECT Name FROM Configuration.ServerSessions ORDER BY Name");
  std::vector<std::u16string> names;
  for (q->First(); !q->Eof(); q->Next()) names.push_back(q->Fields(0)->AsString());
  q->CloseUnprepare();
  EXPECT_EQ(names, (std::vector<std::u16string>{u"OtherClient", u"Remote"}));
  for (const TkvDashboard::TPanelQuery& p : d->QList) EXPECT_TRUE(p.Q->Active()) << U8(p.StoredSQLStr);
  other->Close();
  other.reset();
  Window->DisconnectAllClick();
}

class ScreenshotMonitoring : public Monitoring {
 protected:
  void SetUp() override {
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    Monitoring::SetUp();
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
};

TEST_F(ScreenshotMonitoring, MonitoringPage) {
  TfrmDBManagementUtility* w = Start();
  ConnectAs(u"Alpha");
  ASSERT_TRUE(DBConnected);
  ShowCharts();
  ShowCharts();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  QTest::qWait(150);
  const QImage image = w->grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/monitoring.png");
  TkvDashboard* d = w->MonitoringDashboard;
  auto place = [&](const std::u16string& aName) {
    auto* c = dynamic_cast<QWidget*>(Held(d, aName));
    return c == nullptr ? QRect() : QRect(c->mapTo(w, QPoint(0, 0)), c->size());
  };
  const QRect grid = place(u"Grid4"), locks = place(u"Chart3"), users = place(u"Chart1"), tables = place(u"Chart2");
  ASSERT_FALSE(grid.isEmpty());
  // Left column: the grid above the locks chart; right column: users above tables.
  EXPECT_LT(grid.bottom(), locks.top());
  EXPECT_LT(users.bottom(), tables.top());
  EXPECT_LT(grid.right(), users.left());
  EXPECT_LT(locks.right(), tables.left());
  EXPECT_NEAR(grid.left(), locks.left(), 2);
  // The charts draw on white.
  EXPECT_EQ(image.pixelColor(users.center()), QColor(Qt::white));
  // The second tab carries its picture: dark pixels in the tab's first 24.
  QTabBar* bar = w->PageControl->tabBar();
  const QRect tab(bar->mapTo(w, bar->tabRect(1).topLeft()), bar->tabRect(1).size());
  int ink = 0;
  for (int y = tab.top() + 2; y < tab.bottom() - 2; ++y)
    for (int x = tab.left() + 2; x < tab.left() + 26; ++x)
      if (image.pixelColor(x, y).lightness() < 120) ++ink;
  EXPECT_GT(ink, 10);
  w->DisconnectAllClick();
}

}  // namespace

}  // namespace uMonitoringDashboard_test
