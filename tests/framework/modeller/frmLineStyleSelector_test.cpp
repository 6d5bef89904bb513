// The line style dialog: its five items and their pen styles as a table
// (no choice gives solid); shown modally, the choice survives closing by
// OK or by the window's close button and stays for the next show. Under
// Xvfb its choices stand beside the picture of the lines.
#include "framework/modeller/frmLineStyleSelector.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRadioButton>
#include <QTest>

#include "framework/modeller/frmLineStyleSelectorLogic.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"

namespace frmLineStyleSelector_test {
namespace {

TEST(LineStyleLogic, ItemsGiveTheirPenStyles) {
  EXPECT_EQ(kvlinestyle::LineStyleItems(),
            (std::vector<std::u16string>{u"Dash", u"Dash Dot", u"Dash Dot Dot", u"Dot", u"Solid"}));
  const std::pair<int32_t, TPenStyle> cases[] = {{0, TPenStyle::psDash},       {1, TPenStyle::psDashDot},
                                                 {2, TPenStyle::psDashDotDot}, {3, TPenStyle::psDot},
                                                 {4, TPenStyle::psSolid},      {-1, TPenStyle::psSolid},
                                                 {5, TPenStyle::psSolid}};
  for (const auto& [index, style] : cases)
    EXPECT_EQ(PenStyleOf(kvlinestyle::LineStyleOfItem(index)), style) << index;
}

TEST(LineStyleDialog, TheChoiceSurvivesEveryWayOfClosing) {
  TfrmLineStyle dialog(nullptr);
  EXPECT_EQ(dialog.Caption(), u"Line Style");
  EXPECT_EQ(dialog.btnOK->Caption(), u"OK");
  EXPECT_EQ(dialog.rgLineStyle->Items().Count(), 5);
  TScriptedAnswerer answers;
  // Shown the first time, closed with nothing chosen: solid.
  answers.Expect(TModalKind::Form, u"Line Style", mrCancel);
  dialog.ShowModal();
  EXPECT_EQ(dialog.LineStyle(), TPenStyle::psSolid);
  // "Dot" chosen, closed by the window's close button: dot.
  answers.Expect(TModalKind::Form, u"Line Style", [&](TModalRequest&) {
    dialog.rgLineStyle->Button(3)->click();
    TModalAnswer a;
    a.Result = mrCancel;
    return a;
  });
  dialog.ShowModal();
  EXPECT_EQ(dialog.LineStyle(), TPenStyle::psDot);
  // Shown again, the last choice is still chosen; "Dash Dot" and OK.
  answers.Expect(TModalKind::Form, u"Line Style", [&](TModalRequest&) {
    EXPECT_TRUE(dialog.rgLineStyle->Button(3)->isChecked());
    dialog.rgLineStyle->Button(1)->click();
    dialog.btnOK->OnClick(dialog.btnOK);
    TModalAnswer a;
    a.Result = mrOk;
    return a;
  });
  dialog.ShowModal();
  EXPECT_EQ(dialog.LineStyle(), TPenStyle::psDashDot);
  EXPECT_EQ(answers.Pending(), 0u);
}

TEST(ScreenshotLineStyleDialog, TheChoicesStandBesideTheLines) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TfrmLineStyle dialog(nullptr);
  dialog.rgLineStyle->SetItemIndex(4);
  dialog.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTest::qWait(50);
  const QImage shot = dialog.grab().toImage();
  shot.save(QString(ZQB_SCREENSHOT_DIR) + "/line-style.png");
  // The picture right of the choices; its last (solid) line is unbroken.
  EXPECT_GT(dialog.imgLInes->Left(), dialog.rgLineStyle->Left() + dialog.rgLineStyle->Width() - 1);
  const int y = dialog.imgLInes->Top() + 28 * 4 + 14;
  int dark = 0;
  for (int x = dialog.imgLInes->Left() + 10; x < dialog.imgLInes->Left() + 90; ++x)
    if (shot.pixelColor(x, y).lightness() < 100) ++dark;
  EXPECT_EQ(dark, 80);
  // The dotted line above it has gaps.
  dark = 0;
  for (int x = dialog.imgLInes->Left() + 10; x < dialog.imgLInes->Left() + 90; ++x)
    if (shot.pixelColor(x, y - 28).lightness() < 100) ++dark;
  EXPECT_LT(dark, 60);
  EXPECT_GT(dark, 10);
  EXPECT_TRUE(dialog.rgLineStyle->Button(4)->isChecked());
}

}  // namespace
}  // namespace frmLineStyleSelector_test
