// A framework window with its toolbar under Xvfb, drawn from the shared
// image lists: the Close button first, a drop button with its arrow, the
// title last; the buttons show the icon theme's pictures. Probes: the
// window's colour, the buttons' order and sizes, the dark figure of the
// Close button's icon. Offscreen the suite skips (label screenshot).
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include "framework/controls/uToolbars.h"
#include "framework/forms/uForms.h"
#include "framework/views/uImageResources.h"
#include "platform/gui/zqbguiapp.h"

namespace {

class ScreenshotFrameworkWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
    InstallImageResources();
  }
};

// Whether the rectangle holds a dark pixel (a drawn number or a letter).
bool HasDarkPixel(const QImage& Image, const QRect& Rect) {
  for (int y = Rect.top(); y <= Rect.bottom(); ++y)
    for (int x = Rect.left(); x <= Rect.right(); ++x)
      if (Image.pixelColor(x, y).lightness() < 80) return true;
  return false;
}

TEST_F(ScreenshotFrameworkWindow, ToolbarWithDropButtonAndTitle) {
  TkvForm form(nullptr, u"Screenshot Window");
  TkvPopupMenu menu(&form);
  menu.AddItem(u"&First", nullptr, u"", 12, true);
  TToolButton* drop = form.MainToolbar->AddDropButton(u"&Actions", 30, &menu, u"actions");
  ASSERT_NE(drop, nullptr);
  form.MainToolbar->SetTitle(u"People");
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QTest::qWait(50);
  const QImage image = form.grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/framework-window.png");

  // The window's own colour below the toolbar: RGB(241, 250, 192).
  const QRect bar = form.MainToolbar->geometry();
  EXPECT_EQ(bar.top(), 0);
  EXPECT_GE(bar.height(), 20);
  EXPECT_LT(bar.height(), 40);  // as high as its buttons
  EXPECT_EQ(bar.width(), form.width());
  EXPECT_EQ(image.pixelColor(form.width() / 2, bar.bottom() + 40), QColor(241, 250, 192));
  EXPECT_EQ(image.pixelColor(10, form.height() - 10), QColor(241, 250, 192));

  // Close first, then the drop button, the title last; all inside the bar.
  TToolButton* close = form.MainToolbar->tbClose;
  ASSERT_NE(close, nullptr);
  const QRect c = close->geometry(), d = drop->geometry(), t = form.MainToolbar->TitleLabel->geometry();
  EXPECT_LT(c.right(), d.left());
  EXPECT_LT(d.right(), t.left());
  EXPECT_GE(c.height(), 16);
  EXPECT_LE(c.bottom(), bar.height());
  // The drop button carries its arrow beside the caption: wider than a
  // plain button of the same kind of caption.
  EXPECT_GT(d.width(), c.width());
  // The Close button's picture has its dark figure.
  const QPoint at = close->mapTo(&form, QPoint(0, 0));
  EXPECT_TRUE(HasDarkPixel(image, QRect(at.x() + 2, at.y() + 2, 20, c.height() - 4)));
  // The title is bold black text on the bar.
  const QPoint title = form.MainToolbar->TitleLabel->mapTo(&form, QPoint(0, 0));
  EXPECT_TRUE(HasDarkPixel(image, QRect(title.x(), title.y(), t.width(), t.height())));
  form.Hide();
}

}  // namespace
