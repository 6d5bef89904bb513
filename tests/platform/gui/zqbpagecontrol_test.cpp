// The page control: sheets joining, moving, leaving and coming back at
// their index; hidden tabs, colours, the closeable flag, reordering by
// drag; both owners; tabs wrapping onto rows (their arithmetic, the
// geometry, clicks and drags on them); and pictures of three coloured tabs
// and of two rows of tabs under Xvfb.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QToolButton>
#include <QDir>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

#include <string>
#include <vector>

#include "platform/gui/zqbguiservices.h"
#include "platform/gui/zqbpagecontrol.h"
#include "platform/gui/zqbtabrowslogic.h"

namespace {

std::vector<std::u16string> Captions(const TPageControl& PC) {
  std::vector<std::u16string> out;
  for (int32_t i = 0; i < PC.PageCount(); ++i) out.push_back(PC.Pages(i)->Caption());
  return out;
}

TTabSheet* AddSheet(TPageControl* PC, const char16_t* Caption) {
  auto* s = new TTabSheet(PC);
  s->SetCaption(Caption);
  s->SetPageControl(PC);
  return s;
}

// Six tabs in soft colours, more than a row of 300 pixels holds.
const char16_t* const kRowCaptions[] = {u"Customers", u"Orders", u"Settings", u"Suppliers", u"Invoices", u"Reports"};
const TColor kRowColours[] = {0xDCD2D7, 0xC8E6F5, 0xDCD2EB, 0xC8F5D7, 0xFFC8C8, 0xA8DEDF};

TPageControl* RowsOfTabs(TForm& Form, bool MultiLine) {
  Form.SetBounds(100, 100, 300, 200);
  auto* pc = new TPageControl(&Form);
  pc->SetAlign(alClient);
  pc->SetParent(&Form);
  pc->SetMultiLine(MultiLine);
  for (size_t i = 0; i < std::size(kRowCaptions); ++i) AddSheet(pc, kRowCaptions[i])->SetColor(kRowColours[i]);
  return pc;
}

QPoint Centre(const TRect& R) { return {R.Left + R.Width / 2, R.Top + R.Height / 2}; }

// A left-button event at a point of the control, sent to its tab bar.
void SendMouse(TPageControl* PC, QEvent::Type Type, QPoint At) {
  QTabBar* bar = PC->tabBar();
  const QPointF local = bar->mapFrom(PC, At);
  const Qt::MouseButtons held = Type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(Type, local, bar->mapToGlobal(local), Qt::LeftButton, held, Qt::NoModifier);
  QApplication::sendEvent(bar, &event);
}

TEST(TabRows, TabsFillRowsAndTheCurrentRowComesLast) {
  struct TCase {
    const char* Name;
    std::vector<int32_t> Widths;
    int32_t RowWidth, Current, Rows;
    std::vector<TTabPlace> Places;
  };
  const std::vector<TCase> cases = {
      {"all on one row", {50, 60, 70}, 200, 0, 1, {{0, 0, 50}, {0, 50, 60}, {0, 110, 70}}},
      {"an exact fit stays", {100, 100}, 200, 1, 1, {{0, 0, 100}, {0, 100, 100}}},
      {"wraps, current on the last row", {80, 80, 80, 80}, 200, 3, 2, {{0, 0, 80}, {0, 80, 80}, {1, 0, 80}, {1, 80, 80}}},
      {"the current row turns to the page", {80, 80, 80, 80}, 200, 0, 2,
       {{1, 0, 80}, {1, 80, 80}, {0, 0, 80}, {0, 80, 80}}},
      {"three rows turn like a wheel", {150, 150, 150}, 200, 1, 3, {{1, 0, 150}, {2, 0, 150}, {0, 0, 150}}},
      {"hidden tabs take no room", {120, -1, 80, 90}, 200, 3, 2, {{0, 0, 120}, {-1, 0, 0}, {0, 120, 80}, {1, 0, 90}}},
      {"a tab wider than the row has it alone", {50, 300, 50}, 200, 2, 3, {{0, 0, 50}, {1, 0, 300}, {2, 0, 50}}},
      {"no current tab keeps page order", {150, 150}, 200, -1, 2, {{0, 0, 150}, {1, 0, 150}}},
      {"a hidden current tab too", {150, -1, 150}, 200, 1, 2, {{0, 0, 150}, {-1, 0, 0}, {1, 0, 150}}},
      {"no room at all", {10, 10}, 0, 0, 2, {{1, 0, 10}, {0, 0, 10}}},
      {"no tabs", {}, 200, -1, 0, {}},
  };
  for (const TCase& c : cases) {
    const TTabRows rows = LayTabRows(c.Widths, c.RowWidth, c.Current);
    EXPECT_EQ(rows.RowCount, c.Rows) << c.Name;
    ASSERT_EQ(rows.Places.size(), c.Places.size()) << c.Name;
    for (size_t i = 0; i < c.Places.size(); ++i) {
      EXPECT_EQ(rows.Places[i].Row, c.Places[i].Row) << c.Name << " tab " << i;
      if (c.Places[i].Row < 0) continue;
      EXPECT_EQ(rows.Places[i].Left, c.Places[i].Left) << c.Name << " tab " << i;
      EXPECT_EQ(rows.Places[i].Width, c.Places[i].Width) << c.Name << " tab " << i;
    }
  }
}

TEST(PageControl, TabsThatDoNotFitWrapOntoASecondRow) {
  TForm form(nullptr);
  TPageControl* pc = RowsOfTabs(form, true);
  EXPECT_TRUE(pc->MultiLine());
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  ASSERT_EQ(pc->RowCount(), 2);
  // Every tab within the width, side by side on its row from the left in
  // page order; the active first tab's row lower, next to the page, the
  // tabs that did not fit on the row above it.
  std::vector<TRect> rects;
  for (int32_t i = 0; i < pc->PageCount(); ++i) rects.push_back(pc->TabRect(i));
  const int32_t height = rects[0].Height;
  const int32_t lower = rects[0].Top;
  int32_t second = -1;  // the first tab of the upper row
  for (int32_t i = 0; i < pc->PageCount(); ++i) {
    const TRect& r = rects[size_t(i)];
    EXPECT_GT(r.Width, 0) << i;
    EXPECT_EQ(r.Height, height) << i;
    EXPECT_LE(r.Left + r.Width, pc->Width()) << i;
    if (r.Top != lower && second < 0) second = i;
    if (second < 0 || i == second) continue;
    EXPECT_EQ(r.Top, lower - height) << i;
    EXPECT_EQ(r.Left, rects[size_t(i) - 1].Left + rects[size_t(i) - 1].Width) << i;
  }
  ASSERT_GT(second, 1);
  EXPECT_EQ(rects[0].Left, 0);
  EXPECT_EQ(rects[size_t(second)].Left, 0);
  EXPECT_EQ(rects[size_t(second)].Top, lower - height);
  // The tab that starts the upper row would not have fitted on the lower.
  EXPECT_GT(rects[size_t(second) - 1].Left + rects[size_t(second) - 1].Width + rects[size_t(second)].Width, pc->Width());
  // The page starts below both rows.
  EXPECT_GE(pc->Pages(0)->mapTo(pc, QPoint(0, 0)).y(), lower + height - 2);
  // One row scrolls instead.
  TForm scrolling(nullptr);
  TPageControl* one = RowsOfTabs(scrolling, false);
  scrolling.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&scrolling));
  EXPECT_EQ(one->RowCount(), 1);
  EXPECT_EQ(one->TabRect(5).Top, one->TabRect(0).Top);
  // Switched on later, the control wraps and makes room for the rows.
  one->SetMultiLine(true);
  QApplication::processEvents();
  EXPECT_EQ(one->RowCount(), 2);
  EXPECT_GE(one->Pages(0)->mapTo(one, QPoint(0, 0)).y(), 2 * one->TabRect(0).Height - 2);
  // Wider, they fit on one row again.
  form.SetWidth(700);
  QApplication::processEvents();
  EXPECT_EQ(pc->RowCount(), 1);
}

TEST(PageControl, AClickOnTheOtherRowSelectsItsTabAndTheColoursStay) {
  TForm form(nullptr);
  TPageControl* pc = RowsOfTabs(form, true);
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  int changes = 0;
  pc->OnChange = [&](TObject*) { ++changes; };
  // The last tab is on the row away from the first, active one.
  const TRect last = pc->TabRect(5);
  ASSERT_NE(last.Top, pc->TabRect(0).Top);
  EXPECT_EQ(pc->TabIndexAt(Centre(last).x(), Centre(last).y()), 5);
  QTest::mouseClick(pc->tabBar(), Qt::LeftButton, Qt::NoModifier, pc->tabBar()->mapFrom(pc, Centre(last)));
  EXPECT_EQ(pc->ActivePageIndex(), 5);
  EXPECT_EQ(pc->ActivePage()->Caption(), u"Reports");
  EXPECT_EQ(changes, 1);
  // Its row moved next to the page; the first tab's row went on top.
  EXPECT_GT(pc->TabRect(5).Top, pc->TabRect(0).Top);
  for (size_t i = 0; i < std::size(kRowColours); ++i) EXPECT_EQ(pc->Pages(int32_t(i))->Color(), kRowColours[i]) << i;
  const QImage image = pc->grab().toImage();
  for (int32_t i = 0; i < pc->PageCount(); ++i) {
    const TRect r = pc->TabRect(i);
    EXPECT_EQ(image.pixelColor(r.Left + 4, r.Top + r.Height / 2), ToQColor(kRowColours[i])) << i;
  }
  // Hidden tabs leave their room to the others and take no clicks.
  pc->Pages(1)->SetTabVisible(false);
  EXPECT_EQ(pc->TabRect(1), TRect{});
  EXPECT_EQ(pc->TabRect(2).Left, pc->TabRect(0).Left + pc->TabRect(0).Width);
}

TEST(PageControl, ATabDraggedOntoTheOtherRowTakesThatPlace) {
  TForm form(nullptr);
  TPageControl* pc = RowsOfTabs(form, true);
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QPoint from = Centre(pc->TabRect(0));
  const QPoint to = Centre(pc->TabRect(4));
  SendMouse(pc, QEvent::MouseButtonPress, from);
  SendMouse(pc, QEvent::MouseMove, from + QPoint(QApplication::startDragDistance() + 2, 0));
  SendMouse(pc, QEvent::MouseMove, to);
  SendMouse(pc, QEvent::MouseButtonRelease, to);
  EXPECT_EQ(Captions(*pc), (std::vector<std::u16string>{u"Orders", u"Settings", u"Suppliers", u"Invoices", u"Customers",
                                                        u"Reports"}));
  EXPECT_EQ(pc->ActivePage()->Caption(), u"Customers");
  EXPECT_EQ(pc->Pages(4)->Color(), kRowColours[0]);
  // A click without a drag moves nothing; nor does a drag when tabs stay put.
  const QPoint other = Centre(pc->TabRect(1));
  SendMouse(pc, QEvent::MouseButtonPress, other);
  SendMouse(pc, QEvent::MouseButtonRelease, other);
  EXPECT_EQ(pc->Pages(1)->Caption(), u"Settings");
  EXPECT_EQ(pc->ActivePageIndex(), 1);
  pc->SetTabsMovable(false);
  const QPoint start = Centre(pc->TabRect(1));
  const QPoint end = Centre(pc->TabRect(0));
  SendMouse(pc, QEvent::MouseButtonPress, start);
  SendMouse(pc, QEvent::MouseMove, end);
  SendMouse(pc, QEvent::MouseButtonRelease, end);
  EXPECT_EQ(pc->Pages(1)->Caption(), u"Settings");
}

TEST(PageControl, SheetsJoinMoveLeaveAndComeBack) {
  TForm form(nullptr);
  auto* pc = new TPageControl(&form);
  pc->SetAlign(alClient);
  pc->SetParent(&form);
  TTabSheet* a = AddSheet(pc, u"&Alpha");
  TTabSheet* b = AddSheet(pc, u"Beta");
  TTabSheet* c = AddSheet(pc, u"Gamma");
  EXPECT_EQ(Captions(*pc), (std::vector<std::u16string>{u"&Alpha", u"Beta", u"Gamma"}));
  EXPECT_EQ(pc->tabText(0), "&Alpha");
  EXPECT_EQ(pc->PageByCaption(u"&Alpha"), a);
  EXPECT_EQ(pc->PageByCaption(u"Alpha"), nullptr);
  EXPECT_EQ(pc->PageByCaption(u"beta"), nullptr);
  EXPECT_EQ(pc->PageByCaption(u"Beta"), b);
  EXPECT_EQ(c->PageIndex(), 2);
  EXPECT_EQ(c->PageControl(), pc);
  EXPECT_EQ(pc->ActivePage(), a);
  int changes = 0;
  pc->OnChange = [&](TObject*) { ++changes; };
  pc->SetActivePage(c);
  EXPECT_EQ(pc->ActivePageIndex(), 2);
  EXPECT_EQ(changes, 1);
  // Taken out: the sheet lives on with its controls; back at its index.
  auto* edit = new TEdit(&form);
  edit->SetParent(c);
  c->SetPageControl(nullptr);
  EXPECT_EQ(c->PageControl(), nullptr);
  EXPECT_EQ(c->PageIndex(), -1);
  EXPECT_EQ(Captions(*pc), (std::vector<std::u16string>{u"&Alpha", u"Beta"}));
  EXPECT_EQ(edit->Parent(), c);
  c->SetPageControl(pc);
  c->SetPageIndex(0);
  EXPECT_EQ(Captions(*pc), (std::vector<std::u16string>{u"Gamma", u"&Alpha", u"Beta"}));
  b->SetPageIndex(99);  // beyond the end: the last place
  EXPECT_EQ(b->PageIndex(), 2);
  a->SetPageIndex(-3);
  EXPECT_EQ(Captions(*pc), (std::vector<std::u16string>{u"&Alpha", u"Gamma", u"Beta"}));
  // A tab dragged by the user moves the page with it.
  EXPECT_TRUE(pc->TabsMovable());
  pc->tabBar()->moveTab(2, 0);
  EXPECT_EQ(Captions(*pc), (std::vector<std::u16string>{u"Beta", u"&Alpha", u"Gamma"}));
  EXPECT_EQ(b->PageIndex(), 0);
  // A freed sheet leaves its tab.
  delete a;
  EXPECT_EQ(Captions(*pc), (std::vector<std::u16string>{u"Beta", u"Gamma"}));
}

TEST(PageControl, HiddenTabsColoursAndTheCloseableFlag) {
  TForm form(nullptr);
  auto* pc = new TPageControl(&form);
  pc->SetParent(&form);
  pc->SetBounds(0, 0, 300, 200);
  TTabSheet* a = AddSheet(pc, u"A");
  TTabSheet* b = AddSheet(pc, u"B");
  b->SetTabVisible(false);
  EXPECT_FALSE(pc->isTabVisible(1));
  EXPECT_FALSE(b->TabVisible());
  b->SetTabVisible(true);
  EXPECT_TRUE(pc->isTabVisible(1));
  // A sheet keeps its tab state while out of the page control.
  b->SetTabVisible(false);
  b->SetPageControl(nullptr);
  b->SetPageControl(pc);
  EXPECT_FALSE(pc->isTabVisible(1));
  a->SetColor(RGBToColor(215, 210, 220));
  EXPECT_EQ(a->Color(), RGBToColor(215, 210, 220));
  EXPECT_FALSE(a->Closeable);
  b->Closeable = true;
  EXPECT_TRUE(pc->Pages(1)->Closeable);
  // Icons come from the image list by index, and go with it.
  auto* images = new TImageList(nullptr);
  images->AddPlaceholders(3);
  pc->SetImages(images);
  a->SetImageIndex(2);
  EXPECT_FALSE(pc->tabIcon(0).isNull());
  delete images;
  EXPECT_EQ(pc->Images(), nullptr);
  a->SetImageIndex(1);
  EXPECT_TRUE(pc->tabIcon(0).isNull());
}

TEST(PageControl, EitherOwnerFreesFirst) {
  // Sheets owned by the page control go with it.
  {
    TForm form(nullptr);
    auto* pc = new TPageControl(&form);
    pc->SetParent(&form);
    QPointer<TTabSheet> owned = AddSheet(pc, u"Owned");
    ASSERT_EQ(pc->PageCount(), 1);
    delete pc;
    EXPECT_TRUE(owned.isNull()) << "the sheet outlived the page control that owns it";
    EXPECT_EQ(form.findChild<TTabSheet*>(), nullptr);
  }
  // A sheet with another owner outlives the page control, out of it; a
  // sheet with no owner goes with the control that holds it.
  TForm form(nullptr);
  auto* pc = new TPageControl(&form);
  pc->SetParent(&form);
  auto* sheet = new TTabSheet(&form);
  sheet->SetCaption(u"Kept");
  sheet->SetPageControl(pc);
  QPointer<TTabSheet> unowned = new TTabSheet(nullptr);
  unowned->SetPageControl(pc);
  ASSERT_EQ(pc->PageCount(), 2);
  delete pc;
  EXPECT_EQ(sheet->PageControl(), nullptr);
  EXPECT_EQ(sheet->PageIndex(), -1);
  EXPECT_EQ(sheet->Caption(), u"Kept");
  EXPECT_EQ(sheet->parentWidget(), nullptr) << "out of the freed control's widgets";
  EXPECT_TRUE(unowned.isNull()) << "a sheet nobody owns is freed with its page control";
}

// Three tabs in the soft colours the framework hands out first.
// The tab-list button's menu: every page whose tab shows, in page order,
// the active one checked; a choice activates its page.
TEST(PageControl, TheTabListButtonListsThePagesAndActivatesTheChoice) {
  TForm form(nullptr);
  form.SetBounds(100, 100, 300, 200);
  auto* pc = new TPageControl(&form);
  pc->SetAlign(alClient);
  pc->SetParent(&form);
  EXPECT_FALSE(pc->TabListButton());
  pc->SetTabListButton(true);
  ASSERT_NE(pc->TabListButtonWidget(), nullptr);
  std::vector<std::u16string> expected;
  for (int i = 1; i <= 12; ++i) {
    const std::u16string caption = u"Tool &" + std::u16string(1, char16_t(u'A' + i - 1));
    AddSheet(pc, caption.c_str());
    expected.push_back(caption);
  }
  EXPECT_EQ(pc->TabListCaptions(), expected);
  QMenu* menu = pc->TabListButtonWidget()->menu();
  ASSERT_NE(menu, nullptr);
  menu->aboutToShow();
  ASSERT_EQ(menu->actions().size(), 12);
  EXPECT_EQ(menu->actions()[0]->text(), QString("Tool &&A")) << "the caption as it reads";
  EXPECT_TRUE(menu->actions()[0]->isChecked());
  menu->actions()[11]->trigger();
  EXPECT_EQ(pc->ActivePageIndex(), 11);
  // A hidden tab is not listed; the entries count the shown pages only.
  pc->Pages(3)->SetTabVisible(false);
  expected.erase(expected.begin() + 3);
  EXPECT_EQ(pc->TabListCaptions(), expected);
  menu->aboutToShow();
  ASSERT_EQ(menu->actions().size(), 11);
  EXPECT_TRUE(menu->actions()[10]->isChecked());
  menu->actions()[3]->trigger();
  EXPECT_EQ(pc->ActivePageIndex(), 4);
  pc->ChooseFromTabList(99);
  EXPECT_EQ(pc->ActivePageIndex(), 4) << "an entry beyond the list changes nothing";
  pc->SetTabListButton(false);
  EXPECT_EQ(pc->TabListButtonWidget(), nullptr);
  EXPECT_EQ(pc->cornerWidget(Qt::TopRightCorner), nullptr);
}

// Six tabs on two rows with the tab-list button at the right of the
// tabs, clear of them.
TEST(ScreenshotPageControl, TabListButton) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TForm form(nullptr);
  form.SetCaption(u"Pages");
  TPageControl* pc = RowsOfTabs(form, true);
  pc->SetTabListButton(true);
  pc->SetActivePageIndex(2);
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QApplication::processEvents();
  const QImage image = form.grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/page-control-tab-list.png");
  QToolButton* button = pc->TabListButtonWidget();
  ASSERT_TRUE(button->isVisible());
  const QRect b(button->mapTo(&form, QPoint(0, 0)), button->size());
  EXPECT_GE(b.width(), 12);
  EXPECT_LE(b.right(), form.width());
  EXPECT_LT(b.top(), pc->TabRect(0).Height * 2) << "beside the tabs, above the page";
  for (int32_t i = 0; i < pc->PageCount(); ++i) {
    const TRect r = pc->TabRect(i);
    const QRect tab(pc->mapTo(&form, QPoint(r.Left, r.Top)), QSize(r.Width, r.Height));
    EXPECT_FALSE(tab.intersects(b)) << "tab " << i << " under the button";
  }
}

TEST(ScreenshotPageControl, ThreeColouredTabs) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TForm form(nullptr);
  form.SetCaption(u"Pages");
  form.SetBounds(100, 100, 420, 200);
  auto* pc = new TPageControl(&form);
  pc->SetAlign(alClient);
  pc->SetParent(&form);
  const std::vector<QColor> colours = {QColor(215, 210, 220), QColor(245, 230, 200), QColor(235, 210, 220)};
  const char16_t* captions[] = {u"Customers", u"Orders", u"Settings"};
  for (size_t i = 0; i < colours.size(); ++i) {
    TTabSheet* s = AddSheet(pc, captions[i]);
    s->SetColor(FromQColor(colours[i]));
  }
  pc->SetActivePageIndex(1);
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QImage image = form.grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/page-control-tabs.png");
  for (int i = 0; i < 3; ++i) {
    const QRect tab = pc->tabBar()->tabRect(i).translated(pc->tabBar()->mapTo(&form, QPoint(0, 0)));
    EXPECT_EQ(QColor(image.pixel(tab.left() + 4, tab.center().y())), colours[size_t(i)]) << i;
    EXPECT_EQ(QColor(image.pixel(tab.right() - 4, tab.center().y())), colours[size_t(i)]) << i;
  }
  // The tabs sit side by side along the top, the active one widest for
  // its bold caption beside the plain measure.
  EXPECT_LT(pc->tabBar()->tabRect(0).right(), pc->tabBar()->tabRect(1).left() + 1);
  EXPECT_EQ(pc->tabBar()->mapTo(&form, QPoint(0, 0)).y(), 0);
}

// Two rows of tabs, each in its colour, the active one on the row by the page.
TEST(ScreenshotPageControl, TwoRowsOfColouredTabs) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TForm form(nullptr);
  form.SetCaption(u"Pages");
  TPageControl* pc = RowsOfTabs(form, true);
  pc->SetActivePageIndex(1);
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QApplication::processEvents();
  const QImage image = form.grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/page-control-two-rows.png");
  ASSERT_EQ(pc->RowCount(), 2);
  std::vector<int32_t> tops;
  for (int32_t i = 0; i < pc->PageCount(); ++i) {
    const TRect r = pc->TabRect(i);
    const QPoint at = pc->mapTo(&form, QPoint(r.Left, r.Top));
    EXPECT_EQ(image.pixelColor(at.x() + 4, at.y() + r.Height / 2), ToQColor(kRowColours[i])) << i;
    EXPECT_EQ(image.pixelColor(at.x() + r.Width - 4, at.y() + r.Height / 2), ToQColor(kRowColours[i])) << i;
    if (std::find(tops.begin(), tops.end(), r.Top) == tops.end()) tops.push_back(r.Top);
  }
  // Two rows one above the other, the active tab's row the lower one, the
  // page in the active sheet's colour below them.
  ASSERT_EQ(tops.size(), 2u);
  EXPECT_EQ(std::abs(tops[0] - tops[1]), pc->TabRect(0).Height);
  EXPECT_EQ(pc->TabRect(1).Top, std::max(tops[0], tops[1]));
  const QPoint page = pc->Pages(1)->mapTo(&form, QPoint(pc->Pages(1)->width() / 2, pc->Pages(1)->height() / 2));
  EXPECT_EQ(image.pixelColor(page), ToQColor(kRowColours[1]));
}

}  // namespace
