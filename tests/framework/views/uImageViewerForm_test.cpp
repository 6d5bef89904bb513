// The image editor window on the shared fixture: the states' buttons, the
// window fitted to a picture on a monitor, a JPEG loaded (a name without
// ".JPG" refused), stored into a picture column, shown again, exported
// byte for byte and cleared; the openers of image fields and "Images"
// links open it. Under Xvfb its picture shows the loaded image in place.
#include "framework/forms/uImageViewerForm.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/controls/uToolbars.h"
#include "framework/layouts/uBusObjForms.h"
#include "framework/views/uImageViewerOpeners.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbstdctrls.h"
#include "platform/gui/zqbtoolbars.h"
#include "tests/support/ukvframeworkfixture.h"

namespace uImageViewerForm_test {

namespace {

using namespace kvtest;

TEST(ImageViewerLogic, ButtonsFollowTheState) {
  struct TCase {
    TImageFormState State;
    bool Clear, Load, Save, Export;
  };
  // The columns are Clear, Load, Save and Export. Save is on only in the two states with something
  // not yet stored, changed and updated. A cleared picture leaves only Load, and without a record
  // every button is off.
  const TCase cases[] = {{ifsEmpty, false, false, false, false},
                         {ifsLoaded, true, true, false, true},
                         {ifsCleared, false, true, false, false},
                         {ifsChanged, true, true, true, true},
                         {ifsUpdated, true, true, true, true}};
  for (const TCase& c : cases) {
    const TkvImageButtons b = ImageButtonsOf(c.State);
    EXPECT_EQ(b.Clear, c.Clear) << c.State;
    EXPECT_EQ(b.Load, c.Load) << c.State;
    EXPECT_EQ(b.Save, c.Save) << c.State;
    EXPECT_EQ(b.Export, c.Export) << c.State;
  }
  // Only the ending ".jpg" counts, in upper or lower case. The longer ".jpeg" is refused although
  // it names the same format, and so is an empty name.
  EXPECT_FALSE(IsJPGFileName(u"/tmp/photo.jpeg"));
  EXPECT_TRUE(IsJPGFileName(u"/tmp/photo.JPG"));
  EXPECT_TRUE(IsJPGFileName(u"/tmp/photo.jpg"));
  EXPECT_FALSE(IsJPGFileName(u""));
}

TEST(ImageViewerLogic, TheWindowFitsThePictureOnTheMonitor) {
  struct TCase {
    int32_t W, H;
    // Filled in the order left, top, width, height.
    TkvImageMonitor Monitor;
    // Filled in the order left, top, client width, client height.
    TkvImageWindowFit Fit;
  };
  // The toolbar's height, handed in by the caller. It is part of the client height but not of the
  // picture's scaling.
  const int32_t bar = 30;
  // First case: the width becomes 1920 - 50 = 1870 and the height 1000 * 1870 / 4000 = 467, with
  // the bar 497, so the top is (1080 - 497 - 100) / 2 = 241. Second: the height becomes 1080 - 100
  // = 980, the width 490 and the left 690. Third: nothing is scaled, and the left is the monitor's
  // own 1920 plus 415.
  const TCase cases[] = {
      // Too wide: scaled to the monitor less 50, the proportions kept.
      {4000, 1000, {0, 0, 1920, 1080}, {0, 0 + (1080 - 497 - 100) / 2, 1870, 467 + bar}},
      // Too high: to the monitor less 100, then centred across.
      {1000, 2000, {0, 0, 1920, 1080}, {(1920 - 490 - 50) / 2, 0, 490, 980 + bar}},
      // Small: as it is, centred on the second monitor's corner.
      {400, 300, {1920, 0, 1280, 1024}, {1920 + (1280 - 400 - 50) / 2, (1024 - 330 - 100) / 2, 400, 300 + bar}},
  };
  for (const TCase& c : cases) {
    const TkvImageWindowFit f = FitImageWindow(c.W, c.H, c.Monitor, bar);
    EXPECT_EQ(f.ClientWidth, c.Fit.ClientWidth) << c.W << "x" << c.H;
    EXPECT_EQ(f.ClientHeight, c.Fit.ClientHeight) << c.W << "x" << c.H;
    EXPECT_EQ(f.Left, c.Fit.Left) << c.W << "x" << c.H;
    EXPECT_EQ(f.Top, c.Fit.Top) << c.W << "x" << c.H;
  }
}

class ImageViewerForm : public TFrameworkFixture {
 protected:
  // One row with ID 1 and no picture. The tests address it by that number, and its Name is the
  // caption they expect later.
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE Pics (" + FirstIDOne() + u", Name VARCHAR(60), Photo BLOB, PRIMARY KEY (ID))",
            u"INSERT INTO Pics (Name) VALUES ('nothing yet')"};
  }
  // The openers are registered in a static place of TkvShortcutLinksBar and would outlive the
  // test, so they are taken out after every test, also where none were installed.
  void TearDown() override {
    UninstallImageViewerOpeners();
    TFrameworkFixture::TearDown();
  }
  // A JPEG of that size and colour written to a file of that name.
  std::u16string WriteJPEG(const std::string& aName, int aW, int aH, QColor aColor) {
    QImage image(aW, aH, QImage::Format_RGB32);
    image.fill(aColor);
    const std::string path = Path(aName);
    // The format is given explicitly, so "photo.jpeg" holds real JPEG data and can be refused only
    // for its name.
    EXPECT_TRUE(image.save(QString::fromStdString(path), "JPG"));
    return U16(path);
  }
  // Opened in binary mode so that the comparison of two files is exact.
  static std::string Bytes(const std::u16string& aPath) {
    std::ifstream in(U8(aPath), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The answer of a file dialog closed with OK on that file. It has to be queued before the click
  // that opens the dialog.
  TModalAnswer Picked(const std::u16string& aName) {
    TModalAnswer a;
    a.Result = mrOk;
    a.Text = aName;
    return a;
  }
  TScriptedAnswerer Answers;
};

TEST_F(ImageViewerForm, LoadsSavesShowsExportsAndClearsAPicture) {
  TkvImageViewerForm* form = TkvImageViewerForm::Global();
  EXPECT_EQ(TkvImageViewerForm::Global(), form);
  EXPECT_EQ(form->Caption(), u"Image Edit Form");
  EXPECT_EQ(form->State(), ifsEmpty);
  // An empty column: an empty picture, the row's buttons.
  form->ShowImage(u"Photo", 1, u"Pics");
  EXPECT_TRUE(form->isVisible());
  // A record with a null column still counts as loaded, which is why Clear and Export are enabled
  // while the picture is empty.
  EXPECT_EQ(form->State(), ifsLoaded);
  EXPECT_TRUE(form->MainImage->Picture().Empty());
  EXPECT_TRUE(form->tbClear->Enabled());
  EXPECT_TRUE(form->tbExport->Enabled());
  EXPECT_FALSE(form->tbSave->Enabled());
  // "photo.jpeg" is refused.
  const std::u16string jpeg = WriteJPEG("photo.jpeg", 40, 20, Qt::red);
  Answers.Expect(TModalKind::OpenFile, u"", Picked(jpeg));
  // Emptied before each step so that the whole list can be compared and an extra message would
  // fail the test.
  Dialogs.TimedMessages.clear();
  form->LoadImageClick(nullptr);
  EXPECT_EQ(Dialogs.TimedMessages, std::vector<std::u16string>{u"File must be a JPG"});
  EXPECT_TRUE(form->MainImage->Picture().Empty());
  // photo.JPG loads and is stored.
  const std::u16string jpg = WriteJPEG("photo.JPG", 40, 20, Qt::red);
  Answers.Expect(TModalKind::OpenFile, u"", Picked(jpg));
  form->LoadImageClick(nullptr);
  // Loading a file only changes the window. The state turns to updated, which enables Save, and
  // the table is written by SaveImageClick.
  EXPECT_EQ(form->State(), ifsUpdated);
  EXPECT_EQ(form->MainImage->Picture().Width(), 40);
  // The caption is the file's name without its folder.
  EXPECT_EQ(form->Caption(), u"photo.JPG");
  EXPECT_TRUE(form->tbSave->Enabled());
  Dialogs.TimedMessages.clear();
  form->SaveImageClick(nullptr);
  EXPECT_EQ(Dialogs.TimedMessages,
            (std::vector<std::u16string>{u"Saving image to the \"Pics\" data-table. ",
                                         u"Image updated in \"Pics\" data-table ... "}));
  // Saving brings the state back to loaded, so nothing is pending any more.
  EXPECT_EQ(form->State(), ifsLoaded);
  // Shown again from the row (through another record first).
  form->ShowImage(u"Photo", 7, u"Pics");
  // The table has no row 7, so the width of 40 checked next must come from the column and not from
  // the picture loaded before.
  form->ShowImage(u"Photo", 1, u"Pics");
  EXPECT_EQ(form->MainImage->Picture().Width(), 40);
  // The caption now comes from the row's Name column; saving the picture did not put the file's
  // name there.
  EXPECT_EQ(form->Caption(), u"nothing yet");
  // Exported byte for byte.
  const std::u16string out = U16(Path("out.jpg"));
  Answers.Expect(TModalKind::SaveFile, u"", Picked(out));
  Dialogs.TimedMessages.clear();
  form->ExportImageClick(nullptr);
  // Equal bytes show that the JPEG is stored and exported as it was read. Decoding and encoding it
  // again on the way would change them.
  EXPECT_EQ(Bytes(out), Bytes(jpg));
  EXPECT_EQ(Dialogs.TimedMessages, std::vector<std::u16string>{u"Done, pictured exported to: \"" + out + u"\""});
  // Cleared: the column is null.
  Answers.Expect(TModalKind::Message, u"Clear Current Image-Data", mrCancel);
  // Cancel must leave the column filled, so no row has a null Photo yet.
  form->ClearImageClick(nullptr);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Pics WHERE Photo IS NULL"), std::vector<std::u16string>{u"0"});
  Answers.Expect(TModalKind::Message, u"Clear Current Image-Data", mrOk);
  form->ClearImageClick(nullptr);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Pics WHERE Photo IS NULL"), std::vector<std::u16string>{u"1"});
  EXPECT_EQ(form->State(), ifsCleared);
  EXPECT_TRUE(form->MainImage->Picture().Empty());
  // Every queued answer was used, so each expected dialog did open.
  EXPECT_EQ(Answers.Pending(), 0u);
}

TEST_F(ImageViewerForm, WithoutARecordOrAStoreNothingIsWritten) {
  // A window of its own instead of the global one, so no table, field or ID is set yet.
  TkvImageViewerForm form(nullptr);
  Dialogs.TimedMessages.clear();
  // No file answer is queued: the message has to come in place of the dialog.
  form.LoadImageClick(nullptr);
  EXPECT_EQ(Dialogs.TimedMessages,
            std::vector<std::u16string>{u"ReadOnly Data, cannot Insert image, no Image ID supplied."});
  form.ClearImageClick(nullptr);
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"ReadOnly Data, cannot clear image");
  // A save before a file was chosen.
  form.SetTableName(u"Pics");
  Dialogs.Messages.clear();
  form.SaveImageClick(nullptr);
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  // A position of 0 means that the message begins with this text; the rest of it is left open.
  EXPECT_EQ(Dialogs.Messages[0].find(u"Image File Name has not been set"), 0u);
  // A table that is not there.
  form.SetDataField(u"Photo");
  form.SetTableName(u"NoSuchPics");
  Dialogs.Messages.clear();
  // Setting the ID makes the window look up the picture, so the field and the table have to be set
  // before it.
  form.SetID(3);
  EXPECT_EQ(Dialogs.Messages, std::vector<std::u16string>{u"Sorry, unable to find \"NoSuchPics\" table, containing a "
                                                           u"\"Name\" and \"Photo\" field.\rCannot display image"});
  // Closing with an unsaved picture asks; No keeps the window.
  form.Show();
  // Sets the unsaved state directly, without loading a file.
  form.SetState(ifsUpdated);
  // The scripted answer to the question with this text; false stands for No.
  Dialogs.Questions.push_back({u"New image has been loaded, but not yet saved", false});
  form.CloseClick(nullptr);
  EXPECT_TRUE(form.isVisible());
  // In the loaded state nothing is unsaved, so the same click closes the window without a
  // question.
  form.SetState(ifsLoaded);
  form.CloseClick(nullptr);
  EXPECT_FALSE(form.isVisible());
}

TEST_F(ImageViewerForm, TheOpenersShowTheRecordsPicture) {
  InstallImageViewerOpeners();
  // An ASSERT, because the next line calls the opener.
  ASSERT_TRUE(bool(TkvShortcutLinksBar::ImageViewer()));
  // The opener takes table, field and ID, while ShowImage takes field, ID and table. All the names
  // are strings, so the compiler would not notice a swap.
  TkvShortcutLinksBar::ImageViewer()(u"Pics", u"Photo", 1);
  TkvImageViewerForm* form = TkvImageViewerForm::Global();
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->TableName(), u"Pics");
  EXPECT_EQ(form->DataField(), u"Photo");
  EXPECT_EQ(form->ID(), 1);
}

// Under Xvfb: a wide picture fitted to the screen, shown below the toolbar.
class ScreenshotImageViewer : public ImageViewerForm {
 protected:
  // The skip returns before the fixture is set up, and GoogleTest then leaves out the test body.
  // The folder is made first because QImage does not create one when saving.
  void SetUp() override {
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
    ImageViewerForm::SetUp();
  }
};

TEST_F(ImageViewerForm, ASmallPicturesWindowStillShowsEveryToolbarButton) {
  QImage image(200, 130, QImage::Format_RGB32);
  image.fill(QColor(200, 60, 40));
  QByteArray bytes;
  // The buffer writes into bytes, so the JPEG is made in memory without a file.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG");
  {
    TkvQuery* q = DBObject()->LocalQ();
    // LocalQ belongs to the database object and is shared, so the query is closed before its SQL
    // is replaced and again after use.
    q->CloseUnprepare();
    q->SQL()->SetText(u"UPDATE Pics SET Photo = :P WHERE ID = 1");
    TParam* p = q->ParamByName(u"P");
    p->SetDataType(ftBlob);
    // The length is passed explicitly because JPEG data contains zero bytes, at which a plain C
    // string would end.
    p->SetValue(Variant::FromAnsiString(std::string(bytes.constData(), size_t(bytes.size()))));
    q->ExecSQL();
    q->CloseUnprepare();
  }
  InstallImageViewerOpeners();
  TkvShortcutLinksBar::ImageViewer()(u"Pics", u"Photo", 1);
  TkvImageViewerForm* form = TkvImageViewerForm::Global();
  ASSERT_NE(form, nullptr);
  EXPECT_GE(form->ClientWidth(), form->MainToolbar->sizeHint().width());
  // The picture is 200 wide, so a wider client area shows that the toolbar set the width.
  EXPECT_GT(form->ClientWidth(), 200);
}

TEST_F(ScreenshotImageViewer, ThePictureFillsItsPlace) {
  QImage image(800, 400, QImage::Format_RGB32);
  image.fill(QColor(30, 90, 200));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG");
  // The fixture's row has ID 1, so this one gets ID 2, which the update and the opener below rely
  // on.
  Exec(u"INSERT INTO Pics (Name) VALUES ('blue.jpg')");
  {
    TkvQuery* q = DBObject()->LocalQ();
    q->CloseUnprepare();
    q->SQL()->SetText(u"UPDATE Pics SET Photo = :P WHERE ID = 2");
    TParam* p = q->ParamByName(u"P");
    p->SetDataType(ftBlob);
    p->SetValue(Variant::FromAnsiString(std::string(bytes.constData(), size_t(bytes.size()))));
    q->ExecSQL();
    q->CloseUnprepare();
  }
  InstallImageViewerOpeners();
  TkvShortcutLinksBar::ImageViewer()(u"Pics", u"Photo", 2);
  TkvImageViewerForm* form = TkvImageViewerForm::Global();
  // Grabbing makes sense only once the window is on the screen; the short wait after it lets the
  // painting finish.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  QTest::qWait(100);
  const QImage shot = form->grab().toImage();
  shot.save(QString(ZQB_SCREENSHOT_DIR) + "/image-editor.png");
  // The client area is the picture's size below the toolbar.
  const int bar = form->MainToolbar->height();
  // The full 800 x 400 is expected, so the screen must be large enough that the picture is not
  // scaled down: at least 850 wide by the rule of the width less 50.
  EXPECT_EQ(form->ClientWidth(), 800);
  EXPECT_EQ(form->ClientHeight(), 400 + bar);
  // The picture's colour in its place, the toolbar's light bar above it.
  const QColor mid = shot.pixelColor(400, bar + 200);
  // JPEG does not keep colours exactly, so each channel may differ from the painted value by up to
  // 11.
  EXPECT_LT(std::abs(mid.blue() - 200), 12);
  EXPECT_LT(std::abs(mid.red() - 30), 12);
  EXPECT_GT(shot.pixelColor(form->width() - 5, bar / 2).lightness(), 200);
}

}  // namespace

}  // namespace uImageViewerForm_test
