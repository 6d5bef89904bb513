// Pictures of the align layout under Xvfb: a window built as the
// framework's windows are (a top strip, a status strip, a tree on the
// left, a splitter, the client), probed by colour and geometry; and the
// input prompt of a password, masked and as wide as its caption.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QTest>

#include <cstdlib>
#include <memory>

#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiservices.h"
#include "platform/gui/zqbmenus.h"
#include "platform/gui/zqbstdctrls.h"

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

TEST(ScreenshotInputDialog, APasswordPromptMasksAndShowsItsWholeCaption) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  const QString caption = "Please enter the existing, saved password";
  std::unique_ptr<QInputDialog> dialog(NewInputDialog(caption.toStdU16String(), u"Password: ", u"", true));
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  QLineEdit* box = dialog->findChild<QLineEdit*>();
  ASSERT_NE(box, nullptr);
  QTest::keyClicks(box, "secret");
  QTest::qWait(50);
  dialog->grab().toImage().save(QString(ZQB_SCREENSHOT_DIR) + "/input-password.png");
  EXPECT_EQ(dialog->textValue(), QString("secret"));
  EXPECT_EQ(box->displayText().size(), 6);
  EXPECT_FALSE(box->displayText().contains("secret")) << "the typed password shows in clear";
  // The whole caption fits the title bar's room beside its buttons; the
  // prompt fits its label.
  QFont bold = QApplication::font();
  bold.setBold(true);
  EXPECT_GE(dialog->width(), QFontMetrics(bold).horizontalAdvance(caption) + 100);
  QLabel* prompt = dialog->findChild<QLabel*>();
  ASSERT_NE(prompt, nullptr);
  EXPECT_LE(prompt->sizeHint().width(), prompt->width());
  // Enter is its OK.
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_EQ(dialog->result(), int(QDialog::Accepted));
}

// A window whose painting is held off (as the utility's is while a connect
// fills it) keeps no picture of a message box closed over it: the next modal
// window comes up over the window's own colours, and so does the screen
// after that one closes.
TEST(ScreenshotPaintLock, ClosedModalsLeaveNoPictureOnAHeldWindow) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  const QColor back(250, 240, 200);
  TForm main(nullptr);
  main.SetCaption(u"Held");
  main.SetColor(RGBToColor(250, 240, 200));
  main.SetBounds(0, 0, 1600, 1000);
  main.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  TPaintLock lock(&main);
  // Each modal window closes itself once it is on the screen; the form
  // looks at the screen first.
  QRect boxArea;
  QImage underForm;
  QTimer closer;
  closer.setInterval(20);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible() || !modal->windowHandle()->isExposed()) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxArea = box->frameGeometry();
      box->done(QMessageBox::Ok);
    } else if (auto* form = dynamic_cast<TForm*>(modal)) {
      underForm = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
      form->SetModalResult(mrOk);
    }
  });
  closer.start();
  EXPECT_EQ(MessageDlg(u"A notice over the held window", mtInformation, mbOK, mrOk, u"Notice"), mrOk);
  TForm next(nullptr);
  next.SetCaption(u"Next");
  next.SetBounds(100, 100, 200, 120);
  EXPECT_EQ(next.ShowModal(), mrOk);
  closer.stop();
  ASSERT_FALSE(boxArea.isEmpty());
  ASSERT_FALSE(underForm.isNull());
  underForm.save(QString(ZQB_SCREENSHOT_DIR) + "/paint-lock-next-modal.png");
  ASSERT_FALSE(boxArea.intersects(QRect(90, 70, 230, 170))) << "the two windows overlap";
  ASSERT_TRUE(QRect(0, 0, 1600, 1000).contains(boxArea)) << "the message box is not over the window";
  const QPoint inBox = boxArea.center();
  EXPECT_EQ(QColor(underForm.pixel(inBox)), back) << "the closed message box still shows at " << inBox.x() << ","
                                                  << inBox.y();
  EXPECT_EQ(QColor(underForm.pixel(boxArea.left() + 8, boxArea.bottom() - 8)), back);
  const QImage after = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  EXPECT_EQ(QColor(after.pixel(200, 160)), back) << "the closed form still shows";
  EXPECT_FALSE(main.updatesEnabled()) << "the lock holds painting off again";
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

namespace {

// A form holding each standard control and a main menu, probed by colour
// and geometry.
TEST(ScreenshotStdControls, AFormOfEachControl) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TForm form(nullptr);
  form.SetCaption(u"Controls");
  form.SetBounds(100, 100, 420, 320);
  auto* menu = new TMainMenu(&form);
  for (const char16_t* caption : {u"&File", u"&Edit", u"&Help"}) {
    auto* item = new TMenuItem(menu);
    item->SetCaption(caption);
    auto* sub = new TMenuItem(menu);
    sub->SetCaption(u"&Open");
    item->Add(sub);
    menu->Items()->Add(item);
  }
  form.SetMenu(menu);
  auto* combo = new TComboBox(&form);
  combo->SetParent(&form);
  combo->SetBounds(8, 40, 150, 24);
  combo->Items().SetCommaText(u"Forward,Backward");
  combo->SetStyle(csDropDownList);
  combo->SetItemIndex(1);
  auto* group = new TRadioGroup(&form);
  group->SetParent(&form);
  group->SetBounds(170, 32, 240, 80);
  group->SetCaption(u"Direction");
  group->Items().SetCommaText(u"Up,Down,Left,Right");
  group->SetColumns(2);
  group->SetItemIndex(2);
  auto* image = new TImage(&form);
  image->SetParent(&form);
  image->SetBounds(8, 120, 48, 48);
  QImage picture(12, 12, QImage::Format_RGB32);
  picture.fill(QColor(200, 30, 30));
  image->Picture().Assign(picture);
  image->SetStretch(true);
  auto* bar = new TProgressBar(&form);
  bar->SetParent(&form);
  bar->SetBounds(70, 130, 200, 20);
  bar->SetPosition(50);
  auto* bevel = new TBevel(&form);
  bevel->SetParent(&form);
  bevel->SetBounds(8, 180, 400, 2);
  bevel->SetShape(bsTopLine);
  auto* labeled = new TLabeledEdit(&form);
  labeled->EditLabel()->SetCaption(u"Height");
  labeled->SetParent(&form);
  labeled->SetBounds(8, 215, 120, 21);
  labeled->SetText(u"42");
  auto* ok = new TBitBtn(&form);
  ok->SetParent(&form);
  ok->SetBounds(150, 212, 90, 28);
  ok->SetKind(bkOK);
  auto* speed = new TSpeedButton(&form);
  speed->SetParent(&form);
  speed->SetBounds(260, 212, 28, 28);
  speed->SetGroupIndex(1);
  speed->SetAllowAllUp(true);
  QImage glyph(16, 16, QImage::Format_RGB32);
  glyph.fill(QColor(30, 150, 30));
  speed->SetGlyph(glyph);
  speed->SetDown(true);
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QImage shot = form.grab().toImage();
  shot.save(QString(ZQB_SCREENSHOT_DIR) + "/std-controls.png");
  EXPECT_EQ(shot.size(), QSize(420, 320));
  // The menu bar along the top, its three entries.
  ASSERT_NE(form.MenuBar(), nullptr);
  EXPECT_EQ(form.MenuBar()->geometry(), QRect(0, 0, 420, form.MenuBar()->Height()));
  EXPECT_EQ(form.MenuBar()->actions().size(), 3);
  // The stretched picture fills its 48 x 48.
  EXPECT_EQ(QColor(shot.pixel(8, 120)), QColor(200, 30, 30));
  EXPECT_EQ(QColor(shot.pixel(55, 167)), QColor(200, 30, 30));
  EXPECT_NE(QColor(shot.pixel(57, 167)), QColor(200, 30, 30));
  // The progress bar half filled: the highlight on its left, not its right.
  const QColor highlight = bar->palette().color(QPalette::Highlight);
  auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
  };
  EXPECT_TRUE(near(QColor(shot.pixel(100, 140)), highlight)) << QColor(shot.pixel(100, 140)).name().toStdString();
  EXPECT_FALSE(near(QColor(shot.pixel(250, 140)), highlight));
  // The bevel's dark line.
  EXPECT_EQ(shot.pixel(200, 180), form.palette().color(QPalette::Dark).rgb());
  // The speed button's glyph in its middle (shifted by one when down).
  EXPECT_EQ(QColor(shot.pixel(275, 227)), QColor(30, 150, 30));
  // The label above its edit; the radio item chosen; the combo's text.
  EXPECT_EQ(labeled->EditLabel()->Top() + labeled->EditLabel()->Height() + 3, 215);
  EXPECT_TRUE(group->Button(2)->isChecked());
  EXPECT_GT(group->Button(2)->x(), group->Button(0)->x() + 80);
  EXPECT_EQ(combo->currentText(), "Backward");
  EXPECT_EQ(ok->text(), "OK");
}

}  // namespace
