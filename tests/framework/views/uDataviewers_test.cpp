// The HTML panel and the data viewer on the shared fixture database,
// offscreen: a viewer over the Orders rows whose link of row 42, clicked,
// opens that record through the business-object hook; the link forms (web
// addresses only named, the record ID the number item, files opened only
// when they exist and cannot run, "%20" decoded); the content; the zoom and
// the style sheet kept per user under the IniName; the panel maker of the
// controls. Under Xvfb: the viewer's page.
#include "framework/views/uDataviewers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/controls/uContentViews.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uSystemDB.h"
#include "framework/forms/uGlobalDialogs.h"
#include "framework/forms/uMessageLog.h"
#include "platform/core/zqbshell.h"
#include "platform/gui/zqbguiapp.h"
#include "tests/support/ukvframeworkfixture.h"

namespace uDataviewers_test {

namespace {

using namespace kvtest;

// Records what would be opened.
class TRecordingOpener : public TShellOpener {
 public:
  // Targets in the order the viewer asked for them. Since nothing is really launched, an empty
  // list proves that no link got as far as being opened.
  std::vector<std::u16string> Opened;

 protected:
  // Answers true without touching the system and leaves the error text unset, so the viewer
  // carries on as after a successful open. What is kept is the target after decoding, which the
  // file link test compares.
  bool DoOpen(const std::u16string& Target, TShellTarget, std::u16string&) override {
    Opened.push_back(Target);
    return true;
  }
  bool DoPrint(const std::u16string&, std::u16string&) override { return true; }
};

// Main is the parent of the viewers under test and is also registered as the application's main
// form. A viewer built as a local in a test body is destroyed when that body ends, before TearDown
// frees Main, so it is never deleted twice.
class DataViewer : public TFrameworkFixture {
 protected:
  // The title of row 42 holds "&", "<" and ">" so that the page test can see values being escaped;
  // the rows on either side make it possible to open the wrong record.
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE Orders (ID INTEGER NOT NULL PRIMARY KEY, Title VARCHAR(40))",
            u"INSERT INTO Orders (ID, Title) VALUES (41, 'Pens')",
            u"INSERT INTO Orders (ID, Title) VALUES (42, 'Paper & <ink>')",
            u"INSERT INTO Orders (ID, Title) VALUES (43, 'Desks')"};
  }
  // The base class goes first because the hooks and dialogs it sets up are used from here on.
  // Orders is the one table this method enters in Hooks.Current; the link tests count on names
  // such as "NoSuchObject" and "Table2" being unknown. Opener is handed over by address and stays
  // registered until TearDown.
  void SetUp() override {
    TFrameworkFixture::SetUp();
    Hooks.Current[u"Orders"] = 0;
    SetShellOpener(&Opener);
    Main = std::make_unique<TForm>(nullptr);
    Main->SetBounds(0, 0, 700, 500);
    SetMainForm(Main.get());
  }
  // Undoes SetUp in reverse. The main form registration is dropped before the form itself is
  // freed, and the opener is unregistered while the fixture that owns it still exists, so no
  // global is left pointing at a dead object.
  void TearDown() override {
    SetMainForm(nullptr);
    Main.reset();
    SetShellOpener(nullptr);
    TFrameworkFixture::TearDown();
  }
  // The viewport point of the first link whose href is Href.
  static QPoint LinkPoint(TkvDataviewer* V, const QString& Href) {
    // Walks the document block by block and fragment by fragment, comparing the href each piece of
    // text carries. One-character fragments are passed over so that the middle lies inside the
    // text: "Paper & <ink>" has 13 characters, so the cursor goes 6 past its start. cursorRect
    // answers in viewport coordinates, which is what a click on the viewport needs. When nothing
    // matches, the failure is recorded but the caller runs on with the point (0, 0).
    for (QTextBlock b = V->document()->begin(); b.isValid(); b = b.next())
      for (auto it = b.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        if (f.charFormat().anchorHref() == Href && f.length() > 1) {
          QTextCursor c(V->document());
          c.setPosition(f.position() + f.length() / 2);
          return V->cursorRect(c).center();
        }
      }
    ADD_FAILURE() << "no link " << Href.toStdString();
    return {};
  }
  std::u16string Folder(const std::string& Leaf) { return U16(Path(Leaf)); }
  TRecordingOpener Opener;
  std::unique_ptr<TForm> Main;
};

// The constant LinkTable column is what turns the link target from "42" into "42, Orders", so the
// click carries both the table and the ID. The component's name is the given one without its
// blank, and Content is the style sheet, two carriage returns and then the page.
TEST_F(DataViewer, ClickingRow42OpensThatOrder) {
  TkvDataviewer viewer(Main.get(), u"Orders Viewer", alClient, ditImagesDB);
  EXPECT_EQ(viewer.Name(), u"OrdersViewer");
  viewer.Title = u"Orders";
  viewer.Execute(u"SELECT ID, Title, 'Orders' AS LinkTable FROM Orders");
  EXPECT_TRUE(viewer.SettingsLoaded);
  EXPECT_EQ(viewer.SQLStr, u"SELECT ID, Title, 'Orders' AS LinkTable FROM Orders");
  EXPECT_EQ(viewer.Content(), viewer.StyleSheet() + u"\r\r" + viewer.HTML());
  EXPECT_NE(viewer.HTML().find(u"Paper &amp; &lt;ink&gt;"), std::u16string::npos);
  EXPECT_NE(viewer.PopupMenu->ItemByCaption(u"Refresh data"), nullptr);

  // The window has to be on screen before the link is looked up: the point depends on the final
  // layout, and the click is delivered to a shown widget.
  Main->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
  const QPoint at = LinkPoint(&viewer, "42, Orders");
  QTest::mouseClick(viewer.viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(Hooks.Calls, std::vector<std::u16string>{u"OpenRecord Orders 42"});

  // Lower-case SQL is refused and the page stays.
  const std::u16string page = viewer.HTML();
  // Refusal happens before the page is touched, so the HTML saved above must still be there. The
  // check on the messages takes the last one, as earlier steps may have added their own.
  viewer.Execute(u"select * from Orders");
  EXPECT_EQ(viewer.HTML(), page);
  EXPECT_EQ(Dialogs.Messages.back(), u"SQL Str incorrectly formatted:\rselect * from Orders");
  // A stray "%" gives the message, never an exception.
  viewer.Execute(u"SELECT ID FROM Orders WHERE Title LIKE 'P%' AND ID = %d", {42, 43});
  // rfind with position 0 can match at the start only, which makes this a prefix test; the SQL
  // that follows the colon is left open.
  EXPECT_EQ(Dialogs.Messages.back().rfind(u"SQL Str incorrectly formatted:", 0), 0u);
}

TEST_F(DataViewer, LinkForms) {
  struct TCase {
    std::u16string Target;
    std::u16string Call;     // the hook call ("" none)
    std::u16string Message;  // the message shown ("" none)
  } cases[] = {
      {u"https://x", u"", u"Navigate to web-page: \"https://x\""},
      {u"www.example.org", u"", u"Navigate to web-page: \"www.example.org\""},
      {u"42, Orders", u"OpenRecord Orders 42", u""},
      {u"Orders,42", u"OpenRecord Orders 42", u""},
      // A digit in the table name never joins the ID; an unknown table
      // opens the viewer's own table.
      {u"Table2,15", u"OpenRecord Orders 15", u""},
      {u"New Record", u"InsertRecord Orders", u"Insert new record into: \"Orders\""},
      {u"Resource=Sales Board", u"",
       u"Request to show dashboard / resource: \"Sales Board\", but no resource of this name was found in the "
       u"Resources data-table"},
      {u"", u"", u""},
  };
  TkvDataviewer viewer(Main.get(), u"Links", alClient, ditImagesDB);
  // The unknown name is ignored and Orders stays. The cases below need that: "Table2,15" falls
  // back to the viewer's own table and "New Record" inserts into it.
  viewer.SetTableName(u"Orders");
  EXPECT_EQ(viewer.TableName(), u"Orders");
  viewer.SetTableName(u"NoSuchObject");
  EXPECT_EQ(viewer.TableName(), u"Orders");
  for (const TCase& c : cases) {
    // Both lists grow with each call, so they are emptied for every case. Comparing the whole list
    // afterwards also shows that no second call or message came along.
    Hooks.Calls.clear();
    Dialogs.Messages.clear();
    viewer.URLClick(c.Target);
    // An empty expectation stands for an empty list, not for a list holding one empty string.
    EXPECT_EQ(Hooks.Calls, c.Call.empty() ? std::vector<std::u16string>{} : std::vector<std::u16string>{c.Call})
        << U8(c.Target);
    EXPECT_EQ(Dialogs.Messages,
              c.Message.empty() ? std::vector<std::u16string>{} : std::vector<std::u16string>{c.Message})
        << U8(c.Target);
  }
  // Holds for all the cases together: even the two web addresses end in a message and never reach
  // the opener.
  EXPECT_TRUE(Opener.Opened.empty());
}

// The link names only the resource; the table and the record come from the viewer. So
// "ResourcesID=7" on a viewer set to Orders and 42 arrives at the runner as 7, Orders, 42. Before
// a runner is set the same link ends in a message.
TEST_F(DataViewer, ResourceLinksRunTheResourceForTheViewersRecord) {
  TkvDataviewer viewer(Main.get(), u"Resources", alClient, ditImagesDB);
  viewer.SetTableName(u"Orders");
  viewer.SetID(42);
  viewer.URLClick(u"ResourcesID=7");
  EXPECT_EQ(Dialogs.Messages.back(), u"Request to run resource 7, but no resource runner is available");
  std::vector<std::u16string> runs;
  // The runner is held globally and captures the local list by reference, so it has to be removed
  // before this body ends.
  SetResourceRunner([&runs](int32_t aResourceID, const std::u16string& aLinkTable, int32_t aVariableID) {
    runs.push_back(U16(std::to_string(aResourceID)) + u" " + aLinkTable + u" " + U16(std::to_string(aVariableID)));
  });
  viewer.URLClick(u"ResourcesID=7");
  viewer.URLClick(u"ResourcesID=0");  // no resource: nothing runs
  SetResourceRunner(nullptr);
  EXPECT_EQ(runs, std::vector<std::u16string>{u"7 Orders 42"});
  EXPECT_TRUE(Hooks.Calls.empty());
}

// A path goes through decoding, then the checks on existence and kind, then the question to the
// user, and only then to the opener.
TEST_F(DataViewer, FileLinksOpenOnlyExistingDocuments) {
  const std::u16string report = Folder("my report.txt");
  const std::u16string script = Folder("run.sh");
  // Each temporary stream is closed at the end of its statement, so the files are complete on disk
  // before a link is clicked. The owner's execute permission set on run.sh is what makes it count
  // as a program.
  std::ofstream(Path("my report.txt")) << "hello";
  std::ofstream(Path("run.sh")) << "#!/bin/sh\n";
  std::filesystem::permissions(Path("run.sh"), std::filesystem::perms::owner_all);
  std::filesystem::create_directories(Path("a folder"));

  TkvDataviewer viewer(Main.get(), u"Files", alClient, ditImagesDB);
  // Blanks as "%20" or as character 20 are decoded; the user agrees first.
  std::u16string encoded = u"FileName=" + Folder("my%20report.txt");
  // Each entry pairs a question with the answer to give and must be queued before the click,
  // because the answer is needed while URLClick runs. The queue being empty further down shows
  // that both questions were really asked.
  Dialogs.Questions.push_back({u"Open file \"" + report + u"\"?", true});
  viewer.URLClick(encoded);
  // This is the character with decimal code 20, not a blank, which is 32. It is what remains when
  // "%20" has been read as a decimal number, and it must come out as a blank too.
  std::u16string char20 = u"FileName=" + Folder(std::string("my") + char(20) + "report.txt");
  Dialogs.Questions.push_back({u"Open file", false});  // declined: nothing opened
  viewer.URLClick(char20);
  // One entry for two clicks: the accepted one, with its path decoded. The declined link left
  // nothing behind.
  EXPECT_EQ(Opener.Opened, std::vector<std::u16string>{report});
  EXPECT_TRUE(Dialogs.Questions.empty());

  // Programs, folders and missing files are refused without a question.
  struct TCase {
    // Which message appears depends on the name: a missing file with underscores gets its own
    // text, which shows them as blanks, so "no_such_file.txt" is reported as "no such file.txt".
    // An empty name is caught before any lookup.
    std::u16string Target, Message;
  } refused[] = {
      {u"FileName=" + script, u"This link does not name a document that can be opened: \r\"" + script + u"\""},
      {u"File=" + Folder("a%20folder"),
       u"This link does not name a document that can be opened: \r\"" + Folder("a folder") + u"\""},
      {u"FileName=" + Folder("missing.txt"),
       u"The specified file or link was not found: \r\"" + Folder("missing.txt") + u"\""},
      {u"FileName=" + Folder("no_such_file.txt"),
       u"Unable to find file: \"" + Folder("no such file.txt") +
           u"\" inclusion of under-score characters in the file name may have confused the system."},
      {u"FileName=", u"No valid filename included in link:\r\"\""},
  };
  for (const TCase& c : refused) {
    Dialogs.Messages.clear();
    viewer.URLClick(c.Target);
    EXPECT_EQ(Dialogs.Messages, std::vector<std::u16string>{c.Message}) << U8(c.Target);
  }
  // The one entry is the report opened earlier; none of the refused targets added another.
  EXPECT_EQ(Opener.Opened.size(), 1u);
}

// The inner block ends the first panel's life before a second one of the same name is built, so
// whatever the second one shows can only have come from the stored settings.
TEST_F(DataViewer, ZoomAndStyleSheetKeptPerUserUnderTheIniName) {
  const std::u16string sheet = u"p { color: #112233; }";
  {
    TkvBaseHtPanel panel(Main.get(), u"Notes Panel", alClient, ditIcon);
    // Takes the place of the number dialog. The expectations inside would go unnoticed if it were
    // never called; the scale of 150 checked below proves that it was, and that an answer within
    // 20 to 500 is applied.
    SetIntegerAsker([](const std::u16string& aPrompt, int32_t aDefault, int32_t aMax, int32_t aMin) {
      EXPECT_EQ(aPrompt, u"Enter \"Zoom\" level:");
      EXPECT_EQ(aDefault, 100);
      EXPECT_EQ(aMax, 500);
      EXPECT_EQ(aMin, 20);
      return 150;
    });
    panel.ZoomClick(nullptr);
    SetIntegerAsker(nullptr);
    EXPECT_EQ(panel.Scale(), 150);
    panel.SetStyleSheet(sheet);
    panel.SaveSettings();
    panel.SetContent(u"<p>b</p>");
    EXPECT_EQ(panel.Content(), sheet + u"\r\r<p>b</p>");
  }
  EXPECT_EQ(SystemIniFile()->ReadInteger(u"Notes Panel", u"PanelScale", 0, true), 150);
  EXPECT_EQ(SystemIniFile()->ReadString(u"Notes Panel", u"StyleSheet", u"", true), sheet);
  // The last argument selects the user's own entries. With true the sheet is found, with false the
  // default comes back, so the sheet was not stored for everybody.
  EXPECT_EQ(SystemIniFile()->ReadString(u"Notes Panel", u"StyleSheet", u"none", false), u"none");

  // A panel of that name without a sheet takes both back.
  TkvBaseHtPanel again(Main.get(), u"Notes Panel", alClient, ditIcon);
  // Clearing the sheet first is what makes LoadSettings take the stored one. The second call below
  // finds a sheet in place and swaps it for the system one, so calling LoadSettings twice does not
  // give the same result as calling it once.
  again.SetStyleSheet(u"");
  again.LoadSettings();
  EXPECT_EQ(again.Scale(), 150);
  EXPECT_EQ(again.StyleSheet(), sheet);
  // One that has a sheet gets the system settings' viewer sheet.
  again.LoadSettings();
  EXPECT_EQ(again.StyleSheet(), SystemSettings()->GetDataviewerStyleSheet());
}

TEST_F(DataViewer, ControlsReachThePanelThroughTheirInterface) {
  // The maker is a global that may still be set from earlier; clearing it first shows that without
  // one the caller gets null rather than a panel.
  SetHtmlPanelMaker(nullptr);
  EXPECT_EQ(MakeHtmlPanel(Main.get(), u"Made"), nullptr);
  InstallDataviewers();
  std::unique_ptr<IkvHtmlPanel> panel = MakeHtmlPanel(Main.get(), u"Made");
  ASSERT_NE(panel, nullptr);
  // The controls see only the interface. The cast reaches the object behind it, so that what is
  // written through the interface can be read back on the viewer itself.
  auto* viewer = dynamic_cast<TkvDataviewer*>(panel->Control());
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->IniName, u"Made");
  panel->SetStyleSheet(u"b { }");
  panel->SetContent(u"<b>x</b>");
  EXPECT_EQ(viewer->Content(), u"b { }\r\r<b>x</b>");
  SetHtmlPanelMaker(nullptr);

  // The message log's links open what a viewer's links open.
  InstallMessageLogWindow();
  AddToMessageLog(u"", u"Order 42", u"Orders,42", u"", true, true);
  GetMessageLogViewer()->URLClick(u"Orders,42");
  EXPECT_EQ(Hooks.Calls, std::vector<std::u16string>{u"OpenRecord Orders 42"});
  // The log viewer goes before the log is emptied and detached, and the link handler is removed
  // last, so that these globals do not carry over into another test.
  FreeMessageLogViewer();
  MessageLog()->Clear();
  SetMessageLog(nullptr);
  SetMessageLogLinkHandler(nullptr);
}

TEST_F(DataViewer, ViewerWindowOfAQuery) {
  ShowDataViewer(u"All orders", u"SELECT ID, Title, 'Orders' AS LinkTable FROM Orders");
  TkvDataviewer* viewer = nullptr;
  TForm* window = nullptr;
  // ShowDataViewer hands nothing back, so the window is searched for among the top-level widgets
  // by its caption. The visibility check leaves out windows that are already closed.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = dynamic_cast<TForm*>(w); f != nullptr && f->isVisible() && f->Caption() == u"All orders") {
      window = f;
      viewer = f->findChild<TkvDataviewer*>();
    }
  ASSERT_NE(window, nullptr);
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->Title, u"All orders");
  EXPECT_NE(viewer->HTML().find(u"Desks"), std::u16string::npos);
  // QPointer turns null when the form is destroyed. The deletion may wait for the event loop, so
  // the loop below processes events for up to 100 times 10 ms, about a second, and stops as soon
  // as the form is gone.
  QPointer<TForm> guard(window);
  window->Close();
  for (int i = 0; i < 100 && guard != nullptr; ++i) QTest::qWait(10);
  EXPECT_EQ(guard, nullptr);  // the window frees itself
}

// The data layer's call reaches the same window through the dialog service.
TEST_F(DataViewer, DataLayerCallOpensTheViewerWindow) {
  // Both installations are needed: the first provides the service that the data layer calls, the
  // second the viewer window that the service opens.
  InstallGlobalDialogService();
  InstallDataviewers();
  DialogService()->ShowDataViewer(u"Orders by service", u"SELECT ID, Title, 'Orders' AS LinkTable FROM Orders");
  TForm* window = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = dynamic_cast<TForm*>(w); f != nullptr && f->isVisible() && f->Caption() == u"Orders by service")
      window = f;
  ASSERT_NE(window, nullptr);
  ASSERT_NE(window->findChild<TkvDataviewer*>(), nullptr);
  EXPECT_NE(window->findChild<TkvDataviewer*>()->HTML().find(u"Desks"), std::u16string::npos);
  QPointer<TForm> guard(window);
  window->Close();
  for (int i = 0; i < 100 && guard != nullptr; ++i) QTest::qWait(10);
  EXPECT_EQ(guard, nullptr);
  // Takes back the globals set by InstallDataviewers, so that another test finds neither an opener
  // nor a maker.
  SetDataviewerOpener(nullptr);
  SetDataviewerMaker(nullptr);
  SetHtmlPanelMaker(nullptr);
  SetMessageLogLinkHandler(nullptr);
}

class ScreenshotDataViewer : public DataViewer {
 protected:
  // The skip returns before the base SetUp has run, yet googletest still calls TearDown
  // afterwards. TearDown must therefore cope with Main being null, for which reset does nothing.
  void SetUp() override {
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    DataViewer::SetUp();
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
};

TEST_F(ScreenshotDataViewer, OrdersPage) {
  TkvDataviewer viewer(Main.get(), u"Orders Viewer", alClient, ditImagesDB);
  viewer.Title = u"Orders";
  viewer.Execute(u"SELECT ID, Title, 'Orders' AS LinkTable FROM Orders");
  Main->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
  // Being exposed does not mean that everything is painted; the short wait lets pending paint
  // events run before the picture is taken.
  QTest::qWait(50);
  const QImage image = viewer.grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/data-viewer.png");
  EXPECT_EQ(viewer.Width(), Main->ClientWidth());
  // The link of row 42 is drawn: dark or coloured pixels around it, on a
  // light page.
  const QPoint at = LinkPoint(&viewer, "42, Orders");
  // Counts the pixels darker than 140 of 255 in a box of 13 rows by up to 81 columns around the
  // link. More than 5 are asked for, so a few stray dots do not pass for text; the left edge is
  // held at 0 to stay inside the picture.
  int ink = 0;
  for (int y = at.y() - 6; y <= at.y() + 6; ++y)
    for (int x = std::max(0, at.x() - 40); x <= at.x() + 40; ++x)
      if (image.pixelColor(x, y).lightness() < 140) ++ink;
  EXPECT_GT(ink, 5);
  // Twenty pixels above the lower edge lies well below the three rows, so the bare page colour
  // must show there.
  EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() - 20), QColor(Qt::white));
}

}  // namespace

}  // namespace uDataviewers_test
