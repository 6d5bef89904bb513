// Pictures of the align layout under Xvfb: a window built as the
// framework's windows are (a top strip, a status strip, a tree on the
// left, a splitter, the client), probed by colour and geometry.
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbguiservices.h"

namespace {

TEST(ScreenshotAlign, AWindowOfAlignedPanels) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TForm form(nullptr);
  form.SetCaption(u"Align");
  form.SetBounds(100, 100, 400, 300);
  auto panel = [&](TAlign Align, int32_t Size, TColor Color, const char16_t* Caption) {
    TPanel* p = new TPanel(&form);
    p->SetBounds(0, 0, Size, Size);
    p->SetAlign(Align);
    p->SetParent(&form);
    p->SetColor(Color);
    p->SetCaption(Caption);
    return p;
  };
  TPanel* top = panel(alTop, 40, RGBToColor(200, 60, 60), u"top");
  TPanel* bottom = panel(alBottom, 20, RGBToColor(60, 60, 200), u"status");
  TPanel* left = panel(alLeft, 120, RGBToColor(60, 160, 60), u"tree");
  TSplitter* splitter = new TSplitter(&form);
  splitter->SetLeft(200);
  splitter->SetParent(&form);
  TPanel* client = panel(alClient, 10, RGBToColor(240, 240, 200), u"client");
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QImage image = form.grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/align-panels.png");
  EXPECT_EQ(image.size(), QSize(400, 300));
  EXPECT_EQ(QColor(image.pixel(200, 5)), QColor(200, 60, 60));
  EXPECT_EQ(QColor(image.pixel(200, 295)), QColor(60, 60, 200));
  EXPECT_EQ(QColor(image.pixel(5, 150)), QColor(60, 160, 60));
  EXPECT_EQ(QColor(image.pixel(395, 150)), QColor(240, 240, 200));
  EXPECT_EQ(top->Width(), 400);
  EXPECT_EQ(bottom->Top(), 280);
  EXPECT_EQ(left->Height(), 240);
  EXPECT_EQ(splitter->Left(), 120);
  EXPECT_EQ(client->Left(), 123);
  // The screen the window is on.
  EXPECT_EQ(Screen()->Width(), 1920);
  EXPECT_EQ(Screen()->Height(), 1080);
}

TEST(Clipboard, TextAndPictures) {
  SetClipboardText(u"ID 42");
  EXPECT_EQ(ClipboardText(), u"ID 42");
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(Qt::red);
  SetClipboardImage(image);
  EXPECT_EQ(ClipboardImage().size(), QSize(4, 3));
}

}  // namespace
