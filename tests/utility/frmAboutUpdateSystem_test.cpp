// The about and update window: its texts and SQL without a window (the
// update-process paragraph from rows in either order, the 2,500-byte
// waiting update as "2.50", the store-files query, the detail SQL of a
// published update with its IDs read as whole numbers); offscreen on the
// framework fixture in-process (no published-updates grid, the waiting
// file of an "Uploads" store on the page, no stores at all); and through a
// real zqbserver on 127.0.0.1 (the grid, a double click's rows, IDs that
// are not a list refused). Under Xvfb: the page beside its buttons.
#include "utility/frmAboutUpdateSystem.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/business/uEntities.h"
#include "framework/data/uDB.h"
#include "framework/forms/uFrameworkForms.h"
#include "framework/layouts/uGridForms.h"
#include "framework/layouts/uGrids.h"
#include "framework/views/uDataviewers.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "tests/framework/business/ukvbusinessworld.h"
#include "utility/frmAboutUpdateSystemLogic.h"
#include "utility/uDBManagementUtility.h"

namespace frmAboutUpdateSystem_test {

namespace {

using namespace kvtest;
using aboutupdate::TUpdateRow;

// A plain substring search, so a test pins the part it cares about and leaves the markup around it
// free. An empty part would be found in any text, so a wanted fragment must not be empty.
bool Has(const std::u16string& aText, const std::u16string& aPart) { return aText.find(aPart) != std::u16string::npos; }

// ---- The texts without a window ----

TEST(AboutUpdateTexts, UpdateProcessParagraph) {
  // Each row holds its label, its time as text, its size and its count, in that order. The
  // completed size of 12.75 comes out as "12.", so its fraction is cut and not rounded to 13.
  const TUpdateRow oldDone{u"Old", u"2026-12-01 10:00:00", 12.75, 3};
  // The waiting size is divided by 1000 and written with two places: 2500 gives "2.50kb", where a
  // division by 1024 would give 2.44.
  const TUpdateRow newWaiting{u"New", u"2026-12-24 09:30:00", 2500, 1};
  // This row has a time but a size and a count of zero, and is still worded as "No Old updates
  // found", so a time alone does not make an update.
  const TUpdateRow oldNone{u"Old", u"2026-12-25", 0, 0};
  const TUpdateRow newNone{u"New", u"", 0, 0};
  // Wanted holds fragments, each looked for separately. Failed stands beside the rows because it
  // overrides them: the failure case passes two good rows and still expects the "no update stores"
  // text.
  struct TCase {
    const char* Name;
    std::vector<TUpdateRow> Rows;
    bool Failed;
    std::vector<std::u16string> Wanted;
  } cases[] = {
      {"no rows", {}, false, {u" - local / LAN database found - <br>Current UID: <b>40.</b> Max UID: <b>99</b><br>"}},
      {"a failure", {oldDone, newWaiting}, true, {u" ** no update stores created ** <br>"}},
      {"both, in the UNION's order",
       {newWaiting, oldDone},
       false,
       {u"<hr><b>Replication / Update Process</b> <br> Last Update completed: <b>2026-12-01 10:00:00.</b> <br>Size of "
        u"completed updates: <b>12.</b> <br>Count of completed updates: <b>3.</b><br> Updates waiting from: "
        u"<b>2026-12-24 09:30:00.</b> Size of waiting updates: <b>2.50kb.</b> Count of waiting updates: "
        u"<b>1.</b><hr> Current UID: <b>40.</b> Max UID: <b>99</b><br>"}},
      {"nothing done or waiting",
       {oldNone, newNone},
       false,
       {u"No Old updates found in store<br>No stalled updates waiting.<hr>Current UID"}},
  };
  // The UID range is 40 to 99 in every case, so the fragments that end in the UID line can share
  // it. The case's name and the whole text are printed on a miss, as a fragment alone would not
  // show what came out instead.
  for (const TCase& c : cases) {
    const std::u16string text = aboutupdate::UpdateProcessText(c.Rows, std::make_pair(int64_t{40}, int64_t{99}), c.Failed);
    for (const std::u16string& w : c.Wanted) EXPECT_TRUE(Has(text, w)) << c.Name << ": " << U8(text);
  }
  // Compared whole and not by fragment: with neither a range nor stores, nothing may follow the
  // failure text.
  EXPECT_EQ(aboutupdate::UpdateProcessText({}, std::nullopt, true), u" ** no update stores created ** <br>");
  // Without the UID range the stores' state stands alone.
  EXPECT_EQ(aboutupdate::UpdateProcessText({}, std::nullopt, false), u" - local / LAN database found - <br>");
}

// The two flags say which of the stores exist. With neither, the query is an empty string, which a
// caller has to test for before running it.
TEST(AboutUpdateTexts, StoreFilesQueryAndDetailSQL) {
  EXPECT_EQ(aboutupdate::StoreFilesSQL(false, false), u"");
  EXPECT_EQ(aboutupdate::StoreFilesSQL(true, false), aboutupdate::kUploadsFilesSQL);
  EXPECT_EQ(aboutupdate::StoreFilesSQL(false, true), aboutupdate::kUpdateFilesSQL);
  // Nothing is put between the first query and UNION ALL, so kUploadsFilesSQL has to end in a
  // character that may stand directly before a keyword.
  EXPECT_EQ(aboutupdate::StoreFilesSQL(true, true),
            std::u16string(aboutupdate::kUploadsFilesSQL) + u"UNION ALL " + aboutupdate::kUpdateFilesSQL);

  // The IDs are written anew from the numbers read: "1,2" comes out as "1, 2". The clause carries
  // a blank at each end and replaces the %s, hence the double blanks in the wanted text. A view
  // without %s gets the clause in front of its ORDER BY, as the case with ID 5 shows.
  struct TCase {
    const char16_t* View;
    const char16_t* IDs;
    const char16_t* Wanted;  // nullptr: refused
  } cases[] = {
      {u"SELECT ID, Name FROM Customers %s ORDER BY Name", u"3, 7", u"SELECT ID, Name FROM Customers  WHERE ID IN (3, "
                                                                    u"7)  ORDER BY Name"},
      // A view that holds other "%" signs is not formatted a second time.
      {u"SELECT ID FROM Customers %s AND Name LIKE '%x%'", u"1,2",
       u"SELECT ID FROM Customers  WHERE ID IN (1, 2)  AND Name LIKE '%x%'"},
      {u"SELECT ID FROM Customers ORDER BY ID", u"5", u"SELECT ID FROM Customers  WHERE ID IN (5) ORDER BY ID"},
      {u"SELECT ID FROM Customers %s", u"1) OR (1=1", nullptr},
      {u"SELECT ID FROM Customers %s", u"1; DELETE FROM Customers", nullptr},
      {u"SELECT ID FROM Customers %s", u"", nullptr},
  };
  for (const TCase& c : cases) {
    const auto sql = aboutupdate::UpdateDetailSQL(c.View, c.IDs);
    // A refusal is an empty optional, not an empty string or an exception. The other branch
    // asserts before it reads the value, since dereferencing an empty optional is undefined.
    if (c.Wanted == nullptr) {
      EXPECT_FALSE(sql.has_value()) << U8(c.IDs);
    } else {
      ASSERT_TRUE(sql.has_value()) << U8(c.IDs);
      EXPECT_EQ(*sql, c.Wanted);
    }
  }
}

// The main folder goes in as plain text and must come out escaped, "<mine>" as "&lt;mine&gt;".
// UpdateProcess and StoreFiles are already HTML and must pass through unchanged; escaping them too
// would show their tags to the user.
TEST(AboutUpdateTexts, AboutPageShowsTheFactsAsText) {
  aboutupdate::TAboutFacts f;
  f.DBName = u"app";
  f.IPAddress = u"127.0.0.1";
  f.Port = 12010;
  f.MainFolder = u"/data/<mine>";
  f.RemoteIP = aboutupdate::kNoRemoteIP;
  f.UpdateProcess = u"<b>u</b>";
  f.StoreFiles = u"<b>s</b>";
  f.Version = u"1.2";
  const std::u16string page = aboutupdate::AboutPage(f);
  // rfind with position 0 can match only at the very start, so this pins the heading as the first
  // thing on the page and does not search the rest.
  EXPECT_EQ(page.rfind(u"<h1>app Database System</h1><hr> ", 0), 0u) << U8(page);
  for (const char16_t* w : {u"<p>IPAddress: <b>127.0.0.1</b></p>", u"<p>Port: <b>12010</b></p>",
                            u"<p>Main Folder: <b>/data/&lt;mine&gt;</b></p>",
                            u"<p>Remote Server IP: <b>Cloud/Server Downloads Stores not found, cannot find IP "
                            u"Address</b></p>",
                            u"<p><b>u</b> </p><p><b>s</b> </p>", u"<p>1.2</p>"})
    EXPECT_TRUE(Has(page, w)) << U8(w) << "\n" << U8(page);
}

// ---- The window ----

class AboutUpdateWindow : public TBusinessWorld {
 protected:
  // The base class's statements come first and these are appended in order, each table before its
  // inserts. The three customers are numbered from one, so the waiting IDs '1, 3' mean Ann Lee and
  // Cy Diaz. The procedure has an empty body, so running it leaves the single summary row as it
  // was inserted.
  std::vector<std::u16string> MoreTables() override {
    std::vector<std::u16string> s = TBusinessWorld::MoreTables();
    for (const std::u16string& t : std::vector<std::u16string>{u"CREATE TABLE Customers (" + FirstIDOne() + u", Name VARCHAR(60), PRIMARY KEY (ID))",
            u"INSERT INTO Customers (Name) VALUES ('Ann Lee')",
            u"INSERT INTO Customers (Name) VALUES ('Bo Chen')",
            u"INSERT INTO Customers (Name) VALUES ('Cy Diaz')",
            u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, ViewScript) VALUES ('Customers', 'M', 1, "
            u"'SELECT ID, Name FROM Customers %s ORDER BY Name')",
            u"CREATE TABLE UpdatesWaitingSummary (TableName VARCHAR(60), IDs VARCHAR(200))",
            u"INSERT INTO UpdatesWaitingSummary (TableName, IDs) VALUES ('Customers', '1, 3')",
            u"CREATE PROCEDURE Updates_LogUpdatesWaiting () BEGIN END"})
      s.push_back(t);
    return s;
  }
  // A dialog that no test has prepared for is turned into a failure that names it, so an unplanned
  // message cannot pass unnoticed.
  void SetUp() override {
    TBusinessWorld::SetUp();
    Answers.OnUnexpected = [](const std::u16string& D) { ADD_FAILURE() << "unexpected modal " << U8(D); };
  }
  // The order matters: the window goes before the database object it reads, and that object before
  // the server process it may be connected to. Resetting an empty pointer does nothing, so tests
  // without a window or a server come through here as well.
  void TearDown() override {
    Window.reset();
    ReleaseDBObject();
    Server.reset();
    TBusinessWorld::TearDown();
  }
  // The fixture keeps ownership and the caller gets a plain pointer, valid until TearDown or the
  // next Open. Pending events are run before returning, so sizes and positions are settled when a
  // test reads them.
  TDataUpdateSystemForm* Open() {
    Window = std::make_unique<TDataUpdateSystemForm>(nullptr);
    Window->Show();
    QApplication::processEvents();
    return Window.get();
  }
  // An "Uploads" store holding one update file of aBytes bytes.
  void UploadsStoreWithFile(size_t aBytes) {
    // The folder is made first, then the file, then the store over them. The stream is a temporary
    // and closes at the end of its statement, so all the bytes are on disk before CREATE STORE
    // runs. Tests call this before Open, so the window finds the store when it builds its page.
    std::filesystem::create_directories(Path("uploads"));
    std::ofstream(Path("uploads") + "/first.ZQBUpd", std::ios::binary) << std::string(aBytes, 'u');
    Exec(u"CREATE STORE \"Uploads\" AS LOCAL PATH '" + U16(Path("uploads")) + u"'");
  }

  TScriptedAnswerer Answers;
  std::unique_ptr<TDataUpdateSystemForm> Window;
  // Set only by the server test and empty in the others.
  std::unique_ptr<zqbremotetest::TServerProcess> Server;
};

TEST_F(AboutUpdateWindow, AWaitingUpdateOfAnInProcessSession) {
  // The same 2500 bytes as in the text test, this time read from a real file through the store, so
  // "2.50kb" and a count of 1 check the whole path from the query to the page.
  UploadsStoreWithFile(2500);
  TDataUpdateSystemForm* w = Open();
  EXPECT_EQ(w->Caption(), u"About " + DBObject()->DatabaseName());
  EXPECT_EQ(w->PublishedUpdatesGrid, nullptr);  // an in-process session reaches no server
  const std::u16string page = w->AboutPage();
  EXPECT_TRUE(Has(page, u"Size of waiting updates: <b>2.50kb.</b> Count of waiting updates: <b>1.</b>")) << U8(page);
  EXPECT_TRUE(Has(page, u"<b>Uploads: </b><br>first.ZQBUpd<br>")) << U8(page);
  EXPECT_TRUE(Has(page, u"Remote Server IP: <b>Cloud/Server Downloads Stores not found")) << U8(page);
  // The waiting file is what enables this button; without any store it stays disabled, as the next
  // test checks.
  EXPECT_TRUE(w->btnViewPending->Enabled());
  EXPECT_EQ(w->AboutViewer->Width(), 450);
  EXPECT_TRUE(Has(w->AboutViewer->Content(), u"<!-- ID List Style Sheet -->"));
  // Closing hides the form and does not delete it, so it can still be asked for its visibility;
  // the fixture frees it later.
  w->CloseClick();
  EXPECT_FALSE(w->isVisible());
}

// An in-process session with no store at all takes the failure wording and not the "database
// found" wording, and leaves nothing to view.
TEST_F(AboutUpdateWindow, NoUpdateStores) {
  TDataUpdateSystemForm* w = Open();
  EXPECT_TRUE(Has(w->AboutPage(), u" ** no update stores created ** <br>")) << U8(w->AboutPage());
  EXPECT_FALSE(w->btnViewPending->Enabled());
}

TEST_F(AboutUpdateWindow, MadeByTheUtilityWindowMaker) {
  // The maker has to be installed before a window is asked for by its kind. The cast then checks
  // the real class behind the TForm pointer, which a test for null alone would not.
  InstallUtilityWindows();
  std::unique_ptr<TForm> form(MakeUtilityWindow(nullptr, TkvUtilityWindow::DataUpdateSystem));
  EXPECT_NE(dynamic_cast<TDataUpdateSystemForm*>(form.get()), nullptr);
}

TEST_F(AboutUpdateWindow, ThroughAServerAt127001) {
  // The in-process session is given up before the server process opens the same config folder. The
  // grid's row and the customers were created in-process, so the server must serve that very
  // folder for them to be found.
  DBObject()->Disconnect();
  const int port = zqbremotetest::FreePort();
  Server = std::make_unique<zqbremotetest::TServerProcess>();
  // Nothing below makes sense without a running server, so this stops the test, with the server's
  // own output as the explanation.
  ASSERT_TRUE(Server->Start(ZQB_SERVER_PROGRAM, {"--config", Path("config"), "--port", std::to_string(port)}))
      << Server->Lines();
  std::filesystem::create_directories(Path("client"));
  DBObject()->ConnectPauseMs = 0;
  DBObject()->Connect(u"127.0.0.1", u"app", u"app", kAdmin, U16(Path("client")), port, u"Administrator", u"");
  // A failed connection may have left no message, so the list is tested before its last entry is
  // read.
  ASSERT_TRUE(DBConnected) << (Dialogs.Messages.empty() ? std::string() : U8(Dialogs.Messages.back()));
  // The log-on answer is queued before LogOn is called, because the dialog is answered from this
  // queue while that call is still running.
  Dialogs.LogOns.push_back({u"Ada Smith", u"ada pw"});
  ASSERT_TRUE(DBObject()->LogOn());
  // Built after the log-on, through the new session: the double click below looks up the view of
  // "Customers" among the business objects.
  BuildObjects();

  TDataUpdateSystemForm* w = Open();
  ASSERT_NE(w->PublishedUpdatesGrid, nullptr);
  // The streamed part is evaluated only when the check fails, and then the list has an entry, so
  // front() is never called on an empty list.
  EXPECT_TRUE(Dialogs.Messages.empty()) << U8(Dialogs.Messages.front());
  EXPECT_NE(std::find(Dialogs.TimedMessages.begin(), Dialogs.TimedMessages.end(),
                      u"Compiling list of updated records on this machine ..."),
            Dialogs.TimedMessages.end());
  // The grid 300 high at the bottom above the buttons; the page beside it above.
  EXPECT_EQ(w->PublishedUpdatesGrid->Height(), 300);
  // The 50 pixels left under the grid are the strip of buttons. With a client height of 600, for
  // example, the grid would run from 250 to 550.
  EXPECT_EQ(w->PublishedUpdatesGrid->Top() + 300, w->ClientHeight() - 50);
  EXPECT_GT(w->AboutViewer->Height(), 300);
  EXPECT_EQ(w->AboutViewer->Width(), 450);
  TDataSet* published = w->PublishedUpdatesGrid->DataSet();
  ASSERT_NE(published, nullptr);
  // The one row inserted into UpdatesWaitingSummary; the double click below needs it as the
  // current row.
  ASSERT_EQ(published->RecordCount(), 1);
  // The handler is called directly with the grid as its sender, in place of a simulated mouse
  // click. The row's IDs '1, 3' go into the view's %s, and the detail form shows Ann Lee and Cy
  // Diaz, hence two records.
  w->PublishedUpdatesGrid->OnDblClick(w->PublishedUpdatesGrid);
  ASSERT_NE(w->UpdatesDetailGridForm, nullptr);
  EXPECT_EQ(w->UpdatesDetailGridForm->SQLStr(), u"SELECT ID, Name FROM Customers  WHERE ID IN (1, 3)  ORDER BY Name");
  EXPECT_EQ(w->UpdatesDetailGridForm->Grid->DataSet()->RecordCount(), 2);
  // IDs that are no list of whole numbers open nothing.
  w->ShowPublishedUpdate(u"Customers", u"1) OR (1=1");
  // An assertion, as back() on an empty list is undefined. The list was empty when the window
  // opened, so a message here comes from the steps after it.
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_TRUE(Has(Dialogs.Messages.back(), u"names no list of record IDs")) << U8(Dialogs.Messages.back());
  // The IDs are good this time and the table name is not, so the other refusal is reached.
  w->ShowPublishedUpdate(u"Nobody", u"1");
  EXPECT_EQ(Dialogs.Messages.back(), u"Unable to find BusinessObject: Nobody");
  w->CloseClick();
  // The session ends while the server is still running; TearDown stops the process afterwards.
  DBObject()->Disconnect();
}

// ---- The picture (under Xvfb) ----

class ScreenshotAboutUpdateWindow : public AboutUpdateWindow {};

TEST_F(ScreenshotAboutUpdateWindow, ThePageBesideItsButtons) {
  // Skipping leaves the test body at once, before a folder, a store or a window is made.
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  UploadsStoreWithFile(2500);
  TDataUpdateSystemForm* w = Open();
  // The window has to be on the screen before it is grabbed, and the short wait after this gives
  // it time to paint its contents.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  QTest::qWait(100);
  const QImage image = w->grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/about-update.png");
  // The viewer, 450 wide, on the left above the buttons, its heading in
  // dark text at its top; the window's ground right of it.
  const QRect viewer(w->AboutViewer->mapTo(w, QPoint(0, 0)), w->AboutViewer->size());
  EXPECT_EQ(viewer.left(), 0);
  EXPECT_EQ(viewer.width(), 450);
  const QRect close(w->btnClose->mapTo(w, QPoint(0, 0)), w->btnClose->size());
  // QRect's bottom() and right() name the last pixel inside, top + height - 1 and left + width -
  // 1. The viewer's right() is therefore 449, and the button may start at 450 at the earliest.
  EXPECT_GE(close.top(), viewer.bottom());
  EXPECT_GT(close.left(), viewer.right());
  // The strip searched is 296 by 30 pixels, 8880 in all, set in by 4 to keep clear of the frame.
  // More than 200 dark ones mean that text was drawn there, without tying the test to a font.
  int dark = 0;
  for (int y = viewer.top() + 4; y < viewer.top() + 34; ++y)
    for (int x = viewer.left() + 4; x < viewer.left() + 300; ++x)
      if (image.pixelColor(x, y).lightness() < 80) ++dark;
  EXPECT_GT(dark, 200);
  // One point 100 pixels to the right of the viewer. Its colour must be the palette's window
  // colour, so the page has not spread over the rest of the form.
  EXPECT_EQ(image.pixelColor(viewer.right() + 100, viewer.top() + 100), w->palette().color(QPalette::Window));
  w->CloseClick();
}

}  // namespace

}  // namespace frmAboutUpdateSystem_test
