// The UID management dashboard, offscreen on the shared fixture: without
// the update procedures it says which are missing (a notice and a message
// log entry) and stays empty; with them its views, the toolbar's MaxUID
// title and the blocks of 1000 IDs as bars; a user at or below level 100
// cannot remove a server session. The usage chart's colours per block.
// Under Xvfb: the dashboard.
#include "framework/views/uUIDDashboards.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/forms/uMessageLog.h"
#include "framework/layouts/uDataLayouts.h"
#include "framework/layouts/uGridForms.h"
#include "framework/views/uImageResources.h"
#include "platform/gui/zqbguiapp.h"
#include "tests/support/ukvframeworkfixture.h"

namespace uUIDDashboards_test {

namespace {

using namespace kvtest;

// Fixture for the dashboard tests: it supplies the tables and procedures the dashboard looks for,
// and a main form to serve as parent for the widgets under test.
class UIDDashboard : public TFrameworkFixture {
 protected:
  // MoreTables reads this, so a derived fixture has to set it before it calls UIDDashboard::SetUp.
  bool WithProcedures = true;
  // Blocks feeds only the chart test and leaves gaps at 1, 3 and 4 on purpose of its colour check.
  // The single row of UpdatesWaitingSummary is the one record expected in the published updates
  // grid.
  std::vector<std::u16string> MoreTables() override {
    std::vector<std::u16string> s = {
        u"CREATE TABLE Blocks (\"Range\" INTEGER, \"Value\" INTEGER)",
        u"INSERT INTO Blocks VALUES (0, 1)", u"INSERT INTO Blocks VALUES (2, 0)", u"INSERT INTO Blocks VALUES (5, 1)",
        u"CREATE TABLE UpdatesWaitingSummary (ID INTEGER, TableName VARCHAR(60))",
        u"INSERT INTO UpdatesWaitingSummary VALUES (1, 'Orders')",
        u"CREATE PROCEDURE Updates_LatestTiming () BEGIN END",
    };
    // Only this procedure depends on the flag; Updates_LatestTiming is created either way, so the
    // missing-procedure text names just one.
    if (WithProcedures) s.push_back(u"CREATE PROCEDURE Updates_LogUpdatesWaiting () BEGIN END");
    return s;
  }
  void SetUp() override {
    TFrameworkFixture::SetUp();
    InstallImageResources();
    Main = std::make_unique<TForm>(nullptr);
    Main->SetBounds(0, 0, 1000, 800);
  }
  void TearDown() override {
    // The form goes before the base teardown, so that widgets parented to it do not outlive the
    // fixture's data.
    Main.reset();
    TFrameworkFixture::TearDown();
  }
  std::unique_ptr<TForm> Main;
};

class UIDDashboardWithoutProcedure : public UIDDashboard {
 protected:
  void SetUp() override {
    WithProcedures = false;
    UIDDashboard::SetUp();
  }
};

TEST_F(UIDDashboardWithoutProcedure, SaysWhichProcedureIsMissingAndStaysEmpty) {
  // Emptied so that the entry found below can only come from the constructor that follows.
  MessageLog()->Clear();
  TkvUIDDashboard d(Main.get());
  const std::u16string missing = u"Procedure \"Updates_LogUpdatesWaiting\" does not exist ... exiting";
  EXPECT_EQ(d.MissingProcedures, missing);
  // The notice must match as a whole entry, but others may stand beside it. The notice breaks the
  // line with \r, the log with an HTML break.
  EXPECT_NE(std::find(Dialogs.TimedMessages.begin(), Dialogs.TimedMessages.end(),
                      u"Unable to show UID Dashboard: \r" + missing),
            Dialogs.TimedMessages.end());
  EXPECT_NE(MessageLog()->LogText().find(u"Unable to show UID Dashboard: <br>" + missing), std::u16string::npos);
  EXPECT_TRUE(d.AbsoluteItems().empty());
  // The grid is not created at all when a procedure is missing, so code that uses it has to expect
  // null.
  EXPECT_EQ(d.UserRangesGrid, nullptr);
}

TEST_F(UIDDashboard, BuildsItsViewsAndKeepsSessionRemovalFromLowLevels) {
  TkvUIDDashboard d(Main.get());
  EXPECT_TRUE(d.MissingProcedures.empty());
  EXPECT_EQ(d.Name(), u"UIDManagementDashboard");
  ASSERT_NE(d.Toolbar, nullptr);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the number after it open.
  EXPECT_EQ(d.Toolbar->Title().rfind(u"UID Generator Data, MaxUID: ", 0), 0u);
  for (const char16_t* item : {u"ItemUIDGeneratorPanel", u"ItemUserRangesGrid", u"ItemPublishedUpdatesGrid",
                               u"ItemIDUsageChart", u"ItemEHUsageChart"})
    EXPECT_NE(d.FindItem(item), nullptr) << U8(item);
  ASSERT_NE(d.PublishedUpdatesGrid, nullptr);
  EXPECT_EQ(d.PublishedUpdatesGrid->Q()->RecordCount(), 1);
  ASSERT_NE(d.Q, nullptr);
  // The generator row's layout, inside its panel, loads with the dashboard.
  ASSERT_NE(d.UIDGeneratorDataLayout, nullptr);
  EXPECT_TRUE(d.UIDGeneratorDataLayout->DefaultLayoutItemsCreated);
  // Ada Smith is at level 3: the removal button is off and a click refused.
  d.ShowServerSessionsClick(nullptr);
  ASSERT_NE(d.ServerSessionGrid, nullptr);
  EXPECT_EQ(d.ServerSessionGrid->Caption(), u"View and manage Server Sessions");
  ASSERT_NE(d.ServerSessionGrid->tbPost, nullptr);
  // The post button exists but is hidden, whereas the removal button below is found and merely
  // disabled.
  EXPECT_FALSE(d.ServerSessionGrid->MainToolbar->ControlVisible(d.ServerSessionGrid->tbPost));
  auto* remove = dynamic_cast<TToolButton*>(
      d.ServerSessionGrid->MainToolbar->ControlByCaption(u"Stop/Remove Selected Server-Session"));
  ASSERT_NE(remove, nullptr);
  EXPECT_FALSE(remove->Enabled());
  // The rule is asked directly as well, so the button's state and the permission behind it are
  // both held to the same answer.
  EXPECT_FALSE(TkvUIDDashboard::MayRemoveSessions());
  d.ServerSessionGrid->Close();
}

TEST_F(UIDDashboard, BlocksAreBarsColouredByUse) {
  TkvIDUsageChart chart(Main.get());
  TkvQuery q(nullptr);
  q.RefreshData(u"SELECT \"Range\", \"Value\" FROM Blocks ORDER BY \"Range\"");
  ASSERT_TRUE(q.Active());
  // The second argument is the highest block, not a count: 6 gives blocks 0 to 6, hence seven
  // bars.
  chart.Execute(&q, 6);
  const auto& bars = chart.Model().Series.at(0).Points;
  ASSERT_EQ(bars.size(), 7u);
  // TColor keeps red in the low byte and blue in the high one, so 0xFF0000 is blue here.
  const TColor blue = TColor(0xFF0000), green = TColor(0x008000), white = TColor(0xFFFFFF);
  // A block with value 1 is blue, one with value 0 is green and one without a row is white. The
  // rows (0, 1), (2, 0) and (5, 1) thus colour bars 0, 2 and 5 and leave the rest white.
  const std::vector<TColor> expected = {blue, white, green, white, white, blue, white};
  for (size_t i = 0; i < bars.size(); ++i) {
    EXPECT_EQ(bars[i].Color, expected[i]) << i;
    // The bars share one height; only the colour tells how a block is used.
    EXPECT_EQ(bars[i].Y, 10);
    EXPECT_EQ(bars[i].Label, U16(std::to_string(i)));
  }
  // A highest block of -1 means no blocks, and the seven bars of the call before must be gone too.
  chart.Execute(&q, -1);
  EXPECT_TRUE(chart.Model().Series.at(0).Points.empty());
}

class ScreenshotUIDDashboard : public UIDDashboard {
 protected:
  void SetUp() override {
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    UIDDashboard::SetUp();
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
};

TEST_F(ScreenshotUIDDashboard, TheDashboard) {
  // The edit goes in before the dashboard is built, since its constructor loads the data. LinkID 1
  // falls in the first block of 1000.
  Exec(u"INSERT INTO EditHistory (LinkID, AuthorID, StatusID, LinkTable, ChangeType) VALUES (1, 2, 0, 'x', 'y')");
  auto* d = new TkvUIDDashboard(Main.get());
  Main->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
  QTest::qWait(100);
  const QImage image = Main->grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/uid-dashboard.png");
  auto* chart = dynamic_cast<QWidget*>(d->IDUsageChart);
  ASSERT_NE(chart, nullptr);
  EXPECT_TRUE(chart->isVisible());
  EXPECT_GT(chart->width(), 500);
  // Block 0 holds one edit: its bar is green.
  const QRect c(chart->mapTo(Main.get(), QPoint(0, 0)), chart->size());
  // Every second pixel is sampled in both directions, so 500 hits stand for about 2,000 pixels of
  // the exact green, far more than a thin line or a label would give.
  int green = 0;
  for (int y = c.top(); y < c.bottom(); y += 2)
    for (int x = c.left(); x < c.right(); x += 2)
      if (image.pixelColor(x, y) == QColor(0, 128, 0)) ++green;
  EXPECT_GT(green, 500);
}

}  // namespace

}  // namespace uUIDDashboards_test
