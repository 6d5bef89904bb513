// A business object's actions menu under Xvfb: the heading "SALES ORDERS
// ACTIONS" (disabled, so drawn grey), the actions with the icon theme's
// pictures of the shared image lists, and the recent-list submenu. Probes:
// the items' geometry and the heading's colour. Offscreen the suite skips
// (label screenshot).
#include <gtest/gtest.h>

#include <QDir>
#include <QMenu>
#include <QTest>

#include "framework/controls/uBusinessMenus.h"
#include "framework/views/uImageResources.h"
#include "platform/gui/zqbguiapp.h"
#include "tests/framework/business/ukvbusinessworld.h"

namespace {

using namespace kvtest;

class ScreenshotBusinessMenus : public TBusinessWorld {
 protected:
  void SetUp() override {
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
    InstallImageResources();
    TBusinessWorld::SetUp();
    BuildObjects();
  }
};

// The darkest lightness in the rectangle.
int Darkest(const QImage& Image, const QRect& Rect) {
  int darkest = 255;
  for (int y = std::max(0, Rect.top()); y <= std::min(Image.height() - 1, Rect.bottom()); ++y)
    for (int x = std::max(0, Rect.left()); x <= std::min(Image.width() - 1, Rect.right()); ++x)
      darkest = std::min(darkest, Image.pixelColor(x, y).lightness());
  return darkest;
}

TEST_F(ScreenshotBusinessMenus, ActionsMenuWithRecentRecords) {
  TkvBusinessObject* sales = BO(u"SalesOrders");
  sales->AddAction(u"Copy the order", {}, atAction, atEntity, 0, 137);
  sales->AddAction(u"Print invoices", {}, atAction, atEntity, 0, 29);
  sales->AddAction(u"Export to file", {}, atAction, atEntity, 0, 184);
  sales->RecentList->Add(u"Order big", 1, false);
  sales->RecentList->Add(u"Order small", 2, false);
  TkvPopupMenu menu(nullptr);
  AssignBusinessObjectActions(sales, &menu, atAction, atEntity);
  menu.AddSpacer();
  TMenuItem* recent = menu.AddItem(u"Recent records", nullptr, u"", 89, true);
  recent->ImageIndex = 89;
  TkvPopupMenu recentMenu(nullptr);
  AssignRecentList(sales->RecentList, &recentMenu, true);
  while (recentMenu.Items()->Count() > 0) recent->Add(recentMenu.Items()->Items(0));
  QMenu* q = menu.Menu();
  q->popup(QPoint(40, 40));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(q));
  // The submenu open beside it.
  QAction* sub = q->actions().at(q->actions().size() - 1);
  ASSERT_NE(sub->menu(), nullptr);
  q->setActiveAction(sub);
  sub->menu()->popup(q->mapToGlobal(q->actionGeometry(sub).topRight()));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sub->menu()));
  QTest::qWait(80);
  const QImage image = q->grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/business-actions-menu.png");
  const QImage subImage = sub->menu()->grab().toImage();
  subImage.save(QString(ZQB_SCREENSHOT_DIR) + "/business-recent-menu.png");

  const QList<QAction*> actions = q->actions();
  ASSERT_EQ(actions.size(), 6);
  EXPECT_EQ(actions[0]->text(), QString("SALES ORDERS  ACTIONS"));
  EXPECT_FALSE(actions[0]->isEnabled());
  EXPECT_TRUE(actions[4]->isSeparator());
  // The items stand one under the other, each as wide as the menu.
  for (int i = 1; i < 4; ++i) {
    const QRect a = q->actionGeometry(actions[i - 1]), b = q->actionGeometry(actions[i]);
    EXPECT_LE(a.bottom(), b.top()) << i;
    EXPECT_EQ(a.width(), b.width()) << i;
    EXPECT_GE(b.height(), 16) << i;
  }
  // The heading is drawn grey, the actions' captions dark.
  const QRect heading = q->actionGeometry(actions[0]).adjusted(30, 2, -4, -2);
  const QRect ship = q->actionGeometry(actions[1]).adjusted(30, 2, -4, -2);
  EXPECT_LT(Darkest(image, ship), 80);
  EXPECT_GT(Darkest(image, heading), Darkest(image, ship) + 40);
  EXPECT_LT(Darkest(image, heading), 230) << "the heading's text is there";
  // The pictures of the actions stand left of their captions.
  const QRect icon = q->actionGeometry(actions[1]);
  EXPECT_LT(Darkest(image, QRect(icon.left() + 2, icon.top() + 1, 24, icon.height() - 2)), 200);
  // The recent records, newest first.
  const QList<QAction*> records = sub->menu()->actions();
  ASSERT_EQ(records.size(), 2);
  EXPECT_EQ(records[0]->text(), QString("Order small"));
  EXPECT_LE(sub->menu()->actionGeometry(records[0]).bottom(), sub->menu()->actionGeometry(records[1]).top());
  sub->menu()->hide();
  q->hide();
}

}  // namespace
