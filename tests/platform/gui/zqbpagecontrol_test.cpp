// The page control: sheets joining, moving, leaving and coming back at
// their index; hidden tabs, colours, the closeable flag, reordering by
// drag; both owners; and a picture of three coloured tabs under Xvfb.
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include <string>
#include <vector>

#include "platform/gui/zqbguiservices.h"
#include "platform/gui/zqbpagecontrol.h"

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
    AddSheet(pc, u"Owned");
    delete pc;
  }
  // A sheet with another owner outlives the page control, out of it.
  TForm form(nullptr);
  auto* pc = new TPageControl(&form);
  pc->SetParent(&form);
  auto* sheet = new TTabSheet(&form);
  sheet->SetCaption(u"Kept");
  sheet->SetPageControl(pc);
  auto* unowned = new TTabSheet(nullptr);
  unowned->SetPageControl(pc);
  delete pc;
  EXPECT_EQ(sheet->PageControl(), nullptr);
  EXPECT_EQ(sheet->Caption(), u"Kept");
}

// Three tabs in the soft colours the framework hands out first.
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

}  // namespace
