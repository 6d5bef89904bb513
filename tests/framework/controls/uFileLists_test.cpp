// The file list and the icons combo on the shared fixture, offscreen, bound
// to a live query: the stored comma text read and written back (only names
// that need it quoted), a synthetic drop from the file manager, removing
// names, opening with the five-file question, refusals of missing and
// runnable files, a read-only record; the icons combo's first image. The
// Screenshot suite shows the list under Xvfb.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uEditControls.h"
#include "framework/controls/uFileLists.h"
#include "framework/data/uLiveQuery.h"
#include "platform/core/zqbshell.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbguiservices.h"
#include "platform/gui/zqbqtconvert.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using kvtest::U16;
using kvtest::U8;

// Launches nothing: every target handed to DoOpen is kept in call order and reported as opened. A
// file the list refuses therefore shows as a missing entry in Opened, which is how the tests tell
// a refusal from an opening.
class TOpenRecorder : public TShellOpener {
 public:
  std::vector<std::u16string> Opened;

 protected:
  bool DoOpen(const std::u16string& Target, TShellTarget, std::u16string&) override {
    Opened.push_back(Target);
    return true;
  }
  bool DoPrint(const std::u16string&, std::u16string&) override { return false; }
};

// Each test starts from one record, ID 1, holding two names and icon 12. The two names take
// entries 0 and 1, so the first dropped or added file is entry 2, and the indexes in the tests
// count on that.
class FileList : public kvtest::TFrameworkFixture {
 protected:
  // The stored text already has the form the list writes: the name with a blank stands in quotes,
  // the other one bare.
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE Letters (" + kvtest::FirstIDOne() +
                u", Name VARCHAR(60), Files CLOB, Icon INTEGER, PRIMARY KEY (ID))",
            u"INSERT INTO Letters (Name, Files, Icon) VALUES ('one', "
            u"'\"/home/ada/My Notes.txt\",/home/ada/plan.txt', 12)"};
  }
  // The base fixture goes first because the query needs its database. Query, source, form and list
  // are then built in the order in which each refers to the one before.
  void SetUp() override {
    kvtest::TFrameworkFixture::SetUp();
    Query = std::make_unique<TkvLiveQuery>(nullptr, u"Letters");
    Query->SetID(1);
    Source = std::make_unique<TDataSource>(nullptr);
    Source->SetDataSet(Query.get());
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(0, 0, 420, 260);
    // The form is the owner, so List is a plain pointer that must not be used once TearDown has
    // reset Form.
    List = new TkvDBFileList(Form.get());
    List->SetAlign(alClient);
    List->SetDataSource(Source.get());
    List->SetDataField(u"Files");
    SetShellOpener(&Opener);
    Folder = QString::fromStdString(Path("files"));
    QDir().mkpath(Folder);
  }
  // Undoes SetUp in reverse. The opener is a member of this fixture, so the global pointer to it
  // has to go before the fixture does, and the dialog functions set by one test must not reach the
  // next.
  void TearDown() override {
    SetShellOpener(nullptr);
    SetEditorDialogs({});
    Form.reset();
    Source.reset();
    // Query is null when a derived SetUp skips before calling this fixture's, since GoogleTest
    // runs TearDown after a skip as well.
    if (Query) Query->CloseUnprepare();
    Query.reset();
    kvtest::TFrameworkFixture::TearDown();
  }
  // Reads the table through SQL and not through Query, so an edit shows here only after Post.
  std::u16string StoredFiles() {
    const std::vector<std::u16string> rows = Rows(u"SELECT Files FROM Letters WHERE ID = 1");
    return rows.empty() ? u"<none>" : rows[0];
  }
  std::u16string MakeFile(const QString& aName, const char* aText, bool aRunnable = false) {
    const QString name = Folder + "/" + aName;
    QFile f(name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(aText);
    f.close();
    // Adds the owner's execute bit to the permissions the new file already has, leaving the others
    // as they are.
    if (aRunnable) QFile::setPermissions(name, QFile::permissions(name) | QFileDevice::ExeOwner);
    return FromQString(name);
  }
  // Plays both halves of a drag, the enter event and then the drop, on the viewport, where a Qt
  // scroll area receives them. sendEvent returns only after delivery and the events do not own the
  // mime data, so it is deleted here at the end.
  void Drop(const std::vector<std::u16string>& aFiles) {
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const std::u16string& f : aFiles) urls.push_back(QUrl::fromLocalFile(ToQString(f)));
    mime->setUrls(urls);
    Form->Show();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(List->CheckList->viewport(), &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(List->CheckList->viewport(), &drop);
    delete mime;
  }
  std::unique_ptr<TkvLiveQuery> Query;
  std::unique_ptr<TDataSource> Source;
  std::unique_ptr<TForm> Form;
  TkvDBFileList* List = nullptr;
  TOpenRecorder Opener;
  QString Folder;
};

TEST_F(FileList, TwoNamesOneWithBlanksAreWrittenBackWithOnlyThatOneQuoted) {
  EXPECT_EQ(List->Files(), (std::vector<std::u16string>{u"/home/ada/My Notes.txt", u"/home/ada/plan.txt"}));
  EXPECT_EQ(List->Hint(),
            u"Files List: Note you can drag files and drop them onto this list from the Windows File Explorer");
  // Nothing checked: only "Add" is enabled.
  EXPECT_TRUE(List->AddButton->Enabled());
  EXPECT_FALSE(List->RemoveButton->Enabled());
  EXPECT_FALSE(List->OpenButton->Enabled());
  EXPECT_FALSE(List->OpenFolderButton->Enabled());
  // Answers the file question without a dialog. The names cover two reasons for quoting: a comma
  // in the first, and a blank with inner quotes in the second, which are stored doubled.
  SetEditorDialogs({.GetFileNames = [](const std::u16string&) {
    return std::vector<std::u16string>{u"/srv/a,b.txt", u"/srv/say \"hi\".txt"};
  }});
  List->AddButton->Click();
  // Adding names only puts the record into edit state; the table changes with the Post that
  // follows.
  EXPECT_EQ(Query->State(), dsEdit);
  Query->Post();
  EXPECT_EQ(StoredFiles(),
            u"\"/home/ada/My Notes.txt\",/home/ada/plan.txt,\"/srv/a,b.txt\",\"/srv/say \"\"hi\"\".txt\"");
  // Read back as the same four names.
  Query->SetID(1);
  ASSERT_EQ(List->Files().size(), 4u);
  EXPECT_EQ(List->Files()[3], u"/srv/say \"hi\".txt");
}

TEST_F(FileList, ADroppedFileJoinsTheListAndTheField) {
  const std::u16string a = MakeFile("dropped one.txt", "a"), b = MakeFile("two.txt", "b");
  Drop({a, b});
  ASSERT_EQ(List->Files().size(), 4u);
  EXPECT_EQ(List->Files()[2], a);
  EXPECT_EQ(List->Files()[3], b);
  Query->Post();
  // Only the first name has a blank of its own. The bare second one holds as long as the test
  // folder's path needs no quoting either.
  EXPECT_EQ(StoredFiles(),
            u"\"/home/ada/My Notes.txt\",/home/ada/plan.txt,\"" + a + u"\"," + b);
}

TEST_F(FileList, RemovingTheOnlyCheckedEntryDisablesItsButtons) {
  List->CheckList->SetChecked(0, true);
  List->CheckListChange(nullptr);
  EXPECT_TRUE(List->RemoveButton->Enabled());
  // No keeps everything.
  Dialogs.Questions.push_back({u"Remove Selected Items?", false});
  // One answer is queued before each click, so the first click meets No and leaves both names, and
  // the second meets Yes.
  List->RemoveButton->Click();
  EXPECT_EQ(List->Files().size(), 2u);
  Dialogs.Questions.push_back({u"Remove Selected Items?", true});
  List->RemoveButton->Click();
  EXPECT_EQ(List->Files(), (std::vector<std::u16string>{u"/home/ada/plan.txt"}));
  EXPECT_EQ(Dialogs.TimedMessages.back(),
            u"Note items are not deleted from your hard drive, only the link to this email is removed");
  // CheckListChange is not called again here: the removal itself has to bring the buttons up to
  // date.
  EXPECT_FALSE(List->RemoveButton->Enabled());
  EXPECT_FALSE(List->OpenButton->Enabled());
  EXPECT_FALSE(List->OpenFolderButton->Enabled());
  Query->Post();
  EXPECT_EQ(StoredFiles(), u"/home/ada/plan.txt");
}

TEST_F(FileList, OpeningFiveAsksFirstAndRunnableOrMissingFilesAreRefused) {
  std::vector<std::u16string> names;
  for (int i = 0; i < 5; ++i) names.push_back(MakeFile(QString("f%1.txt").arg(i), "x"));
  Drop(names);
  // Entries 0 and 1 are the stored names, so the five dropped files are entries 2 to 6.
  for (int i = 2; i < 7; ++i) List->CheckList->SetChecked(i, true);
  List->CheckListChange(nullptr);
  Dialogs.Questions.push_back({u"You have chosen to open 5 files, may take some time.", false});
  List->OpenButton->Click();
  EXPECT_TRUE(Opener.Opened.empty());
  // Four checked open at once, in list order.
  List->CheckList->SetChecked(6, false);
  // No answer is queued this time, as four files are below the number that brings the question.
  List->OpenButton->Click();
  EXPECT_EQ(Opener.Opened, (std::vector<std::u16string>{names[0], names[1], names[2], names[3]}));
  // A script and a missing file are refused with the opener's message.
  Opener.Opened.clear();
  const std::u16string script = MakeFile("run.sh", "#!/bin/sh\necho hi\n", true);
  Drop({script});
  List->CheckList->UncheckAll();
  List->CheckList->SetChecked(0, true);  // missing
  List->CheckList->SetChecked(7, true);  // the script
  const size_t before = Dialogs.Messages.size();
  List->OpenButton->Click();
  EXPECT_TRUE(Opener.Opened.empty());
  // One message for each refused file, the missing one and the script.
  EXPECT_EQ(Dialogs.Messages.size(), before + 2);
  // The folder of the current entry.
  List->CheckList->SetItemIndex(2);
  List->OpenFolderButton->SetEnabled(true);
  List->OpenFolderClick(nullptr);
  // The current entry decides, not the checked ones: entry 0 is checked too, but its folder would
  // be /home/ada.
  EXPECT_EQ(Opener.Opened, (std::vector<std::u16string>{FromQString(Folder) + u"/"}));
}

TEST_F(FileList, AReadOnlyRecordTakesNoDrop) {
  Query->CloseUnprepare();
  Query->SetReadOnly(true);
  Query->SetID(1);
  // The file really exists, so only the read-only record can be the reason that the list stays at
  // two names.
  Drop({MakeFile("late.txt", "x")});
  EXPECT_EQ(Query->State(), dsBrowse);
  EXPECT_EQ(List->Files().size(), 2u);
}

TEST_F(FileList, TheIconsComboShowsImageNAndTheFirstImageClearsTheField) {
  TImageList images(nullptr);
  images.AddPlaceholders(20);
  auto* icons = new TkvDBIconsCombo(Form.get(), nullptr);
  icons->SetImages(&images);
  EXPECT_EQ(icons->Items().Count(), 20);
  EXPECT_EQ(icons->Width(), 16 + 24);
  EXPECT_EQ(icons->Hint(), u"press spacebar to show image-list");
  icons->SetDataSource(Source.get());
  icons->SetDataField(u"Icon");
  EXPECT_EQ(icons->ItemIndex(), 12);
  icons->setCurrentIndex(3);
  // The handler is called directly after the index is set, and the record is in edit state
  // afterwards.
  icons->ComboChange(nullptr);
  EXPECT_EQ(Query->State(), dsEdit);
  Query->Post();
  EXPECT_EQ(Rows(u"SELECT Icon FROM Letters WHERE ID = 1"), (std::vector<std::u16string>{u"3"}));
  icons->setCurrentIndex(0);
  icons->ComboChange(nullptr);
  Query->Post();
  // Image 0 is written as NULL, and a NULL field shows as no choice, index -1.
  EXPECT_EQ(Rows(u"SELECT Icon FROM Letters WHERE ID = 1"), (std::vector<std::u16string>{u"NULL"}));
  EXPECT_EQ(icons->ItemIndex(), -1);
  // The combo itself stores NULL for its first image, so a real 0 has to come from SQL. It is
  // shown as image 0, unlike NULL.
  Exec(u"UPDATE Letters SET Icon = 0 WHERE ID = 1");
  Query->SetID(1);
  Query->Refresh();
  EXPECT_EQ(icons->ItemIndex(), 0);
}

// ---- pictures ----

class ScreenshotFileList : public FileList {
 protected:
  void SetUp() override {
    // Skipping before the base call means that no database, form or list is built.
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    FileList::SetUp();
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
};

TEST_F(ScreenshotFileList, TheListWithItsToolbar) {
  List->CheckList->SetChecked(1, true);
  List->CheckListChange(nullptr);
  Form->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  QTest::qWait(50);
  const QImage image = Form->grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/file-list.png");
  // The toolbar over the list, the list filling the rest.
  EXPECT_EQ(List->Toolbar->Top(), 0);
  EXPECT_GE(List->CheckList->Top(), List->Toolbar->Height());
  EXPECT_EQ(List->CheckList->Top() + List->CheckList->Height(), List->Height());
  EXPECT_TRUE(List->OpenButton->Enabled());
  // The list's ground is white where no entry stands.
  const QPoint low = List->CheckList->mapTo(Form.get(), QPoint(List->CheckList->width() / 2,
                                                                 List->CheckList->height() - 8));
  // The point lies 8 pixels above the list's lower edge, well below its two entries. It is mapped
  // to the form because the picture is of the whole form, and form coordinates match image pixels
  // at a device pixel ratio of 1.
  EXPECT_EQ(image.pixelColor(low), QColor(255, 255, 255));
}

}  // namespace
