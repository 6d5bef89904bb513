// The help window offscreen on the framework fixture: the local HelpItems
// without a help server, the remote ones through a zqbserver process on
// loopback (a free port, its settings stored with protected passwords; a
// closed port falls back to the local items), FindNodeID selecting "x12"
// and bringing the hidden window up, the topic shown without its scripts,
// links (another topic at once, a web address only after a question), the
// recent list stored at a local close, a syntax editor's help item opening
// the window on its item, and the window freed by a disconnect. The
// Screenshot suite shows the window under Xvfb.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uEditControls.h"
#include "framework/forms/uHelpSystem.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbshell.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/html/zqbhtmlpanel.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using kvtest::U16;
using kvtest::U8;
using Lines = std::vector<std::u16string>;

// Each tree level adds two blanks before the caption, so one flat list also shows the nesting: a
// root reads "Local 1", a child of it "  Local 10".
Lines Titles(TkvVirtualTree* aTree) {
  Lines out;
  for (TTreeNode* n : aTree->AllNodes()) out.push_back(std::u16string(size_t(n->Level()) * 2, u' ') + n->Caption());
  return out;
}

// Item 1 is the root and the others hang under it, since ParentID is the literal 1. This needs the
// ID column to count from 1, so that row i gets the ID i; the tests rely on it when they ask for
// topic 12 or 5. The prefix ends with a blank and the content adds " topic ", so the text of item
// 12 has two blanks: "Local  topic 12". Each content carries a script, an onclick and a link to
// "x5" for the tests of the cleaned topic.
std::vector<std::u16string> HelpItemsScript(const std::u16string& aPrefix, int aCount) {
  std::vector<std::u16string> s = {
      u"DROP TABLE HelpItems",
      u"CREATE TABLE HelpItems (" + kvtest::FirstIDOne() +
          u", ParentID INTEGER, Title VARCHAR(60), FullName VARCHAR(80), TagsList VARCHAR(60), CodeClassName "
          u"VARCHAR(60), Content CLOB, PRIMARY KEY (ID))"};
  for (int i = 1; i <= aCount; ++i) {
    const std::u16string n = U16(std::to_string(i));
    const std::u16string parent = i == 1 ? u"NULL" : u"1";
    // Row 7 alone names a control class; the editor's help item must end on this ID.
    const std::u16string cls = i == 7 ? u"'TkvSyntaxEdit'" : u"NULL";
    s.push_back(u"INSERT INTO HelpItems (ParentID, Title, FullName, CodeClassName, Content) VALUES (" + parent + u", '" +
                aPrefix + n + u"', '" + aPrefix + n + u"', " + cls + u", '<p>" + aPrefix + u" topic " + n +
                u"</p><script>alert(1)</script><a href=\"x5\" onclick=\"steal()\">five</a>')");
  }
  return s;
}

// Stands in for the shell: it notes each target and reports success, so no browser starts during a
// test. SetShellOpener gets a plain pointer to a local of the test, hence the reset to nullptr in
// TearDown.
class RecordingOpener : public TShellOpener {
 public:
  std::vector<std::u16string> Opened;

 protected:
  bool DoOpen(const std::u16string& Target, TShellTarget, std::u16string&) override {
    Opened.push_back(Target);
    return true;
  }
  bool DoPrint(const std::u16string&, std::u16string&) override { return false; }
};

class HelpSystemWindow : public kvtest::TFrameworkFixture {
 protected:
  // 14 local rows against 12 on the help server: the number of nodes alone tells which source
  // filled the tree.
  std::vector<std::u16string> MoreTables() override { return HelpItemsScript(u"Local ", 14); }
  void SetUp() override {
    kvtest::TFrameworkFixture::SetUp();
    InstallHelpSystem();
    Application()->SetTitle(u"HelpTest");
  }
  // Undoes SetUp backwards. The window goes before the server process, because its HelpSession may
  // still be connected to that process, and the base fixture with the database goes last.
  void TearDown() override {
    ReleaseHelpSystem();
    SetShellOpener(nullptr);
    Server.reset();
    Application()->SetTitle(u"");
    kvtest::TFrameworkFixture::TearDown();
  }
  // Filled by the help server test alone; elsewhere it stays null, and resetting it does nothing.
  std::unique_ptr<zqbremotetest::TServerProcess> Server;
};

TEST_F(HelpSystemWindow, WithoutAHelpServerTheLocalItemsShow) {
  TkvHelpSystemForm* help = HelpSystem();
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(HelpSystem(), help) << "one window";
  // The message belongs to the creation of the window, so a count of 1 after two HelpSystem()
  // calls shows that the second call built nothing.
  EXPECT_EQ(std::count(Dialogs.TimedMessages.begin(), Dialogs.TimedMessages.end(), u"Creating help system, please wait"),
            1);
  EXPECT_FALSE(help->AWSConnected);
  EXPECT_EQ(help->HelpSession, nullptr);
  EXPECT_EQ(help->Width(), 1070);
  EXPECT_EQ(help->TreePanel->Width(), 580);
  const Lines titles = Titles(help->HelpTree);
  ASSERT_EQ(titles.size(), 14u);
  EXPECT_EQ(titles[0], u"Local 1");
  // The children are sorted as text, not by ID: "Local 10" comes before "Local 2".
  EXPECT_EQ(titles[1], u"  Local 10");
  EXPECT_EQ(help->HelpTree->ToolBar->IndexByCaption(u"&Close"), 0);
}

TEST_F(HelpSystemWindow, FindNodeIDSelectsTheTopicAndShowsTheWindow) {
  TkvHelpSystemForm* help = HelpSystem();
  // HelpSystem() creates the window hidden; it is FindNodeID that shows it.
  EXPECT_FALSE(help->isVisible());
  help->FindNodeID(12);
  EXPECT_TRUE(help->isVisible());
  // A node's PositionID is "x" followed by the row's ID, the same form as the href in the topics,
  // which is how a link finds its node.
  EXPECT_EQ(TkvVirtualTree::NodeRecord(help->HelpTree->Selected())->PositionID, u"x12");
  EXPECT_EQ(help->CurrentID, 12);
  // The topic without its scripts and handlers; the link kept.
  const std::u16string html = help->ShownHTML();
  EXPECT_NE(html.find(u"<p>Local  topic 12</p>"), std::u16string::npos) << U8(html);
  EXPECT_EQ(html.find(u"script"), std::u16string::npos) << U8(html);
  EXPECT_EQ(html.find(u"onclick"), std::u16string::npos) << U8(html);
  EXPECT_NE(html.find(u"href=\"x5\""), std::u16string::npos) << U8(html);
  // A visible window stays where it is.
  help->SetBounds(40, 30, 1070, 600);
  help->FindNodeID(3);
  EXPECT_EQ(help->Left(), 40);
  EXPECT_EQ(help->Top(), 30);
  EXPECT_EQ(help->CurrentID, 3);
}

TEST_F(HelpSystemWindow, LinksToTopicsAndToTheWeb) {
  RecordingOpener opener;
  SetShellOpener(&opener);
  TkvHelpSystemForm* help = HelpSystem();
  help->FindNodeID(2);
  help->LinkClick(u"x5");
  EXPECT_EQ(help->CurrentID, 5) << "another topic at once";
  EXPECT_TRUE(Dialogs.AskedQuestions.empty());
  // The expected question and its answer are queued before the click that asks it; false stands
  // for No.
  Dialogs.Questions.push_back({u"Open the link \"https://example.org/help\"?", false});
  help->LinkClick(u"https://example.org/help");
  EXPECT_TRUE(opener.Opened.empty()) << "No opens nothing";
  Dialogs.Questions.push_back({u"Open the link \"https://example.org/help\"?", true});
  help->LinkClick(u"https://example.org/help");
  // Exactly one entry: the declined click before left nothing behind.
  EXPECT_EQ(opener.Opened, (std::vector<std::u16string>{u"https://example.org/help"}));
}

TEST_F(HelpSystemWindow, ScriptsAreRemoved) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
  // The cases in order: a script element goes with its content, whatever the case of its tag or
  // its attributes; a single-quoted handler goes together with the blank before it; a javascript:
  // address is emptied but the href stays; a script may span lines; an unquoted handler goes too.
  // Words that merely begin with "on" in plain text must survive, so the last case comes back
  // unchanged.
  const std::vector<Case> cases = {
      {u"<p>a</p><SCRIPT type=\"text/javascript\">x()</SCRIPT><p>b</p>", u"<p>a</p><p>b</p>"},
      {u"<img src=\"ID=3\" onerror='bad()'>", u"<img src=\"ID=3\">"},
      {u"<a href=\"javascript:bad()\">x</a>", u"<a href=\"\">x</a>"},
      {u"<p>one<script>\nmulti\nline</script>two</p>", u"<p>onetwo</p>"},
      {u"<p onmouseover=go>plain</p>", u"<p>plain</p>"},
      {u"<p>no scripts at all: online, onion</p>", u"<p>no scripts at all: online, onion</p>"},
  };
  for (const Case& c : cases) EXPECT_EQ(HelpHTMLWithoutScripts(c.in), c.out) << U8(c.in);
}

TEST_F(HelpSystemWindow, ALocalCloseStoresTheRecentList) {
  TkvHelpSystemForm* help = HelpSystem();
  help->FindNodeID(4);
  help->FindNodeID(9);
  help->HelpTree->ToolBar->tbClose->Click();
  EXPECT_FALSE(help->isVisible());
  // The list is stored as ID=title lines parted by CR LF, in the order of the visits: topic 4,
  // then topic 9.
  const Lines stored = Rows(
      u"SELECT Value FROM SystemDB.ConfigurationSettings WHERE SectionName = 'HelpSystemTreeview' AND ElementName = "
      u"'RecentList' AND StaffID = 2");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored[0].find(u"4=Local 4\r\n9=Local 9"), std::u16string::npos) << U8(stored[0]);
}

TEST_F(HelpSystemWindow, AnEditorsHelpItemOpensTheWindowOnIt) {
  TForm form(nullptr);
  auto* editor = new TkvSyntaxEdit(&form, stSQL);
  TMenuItem* item = nullptr;
  // The item is found by its image index, as its position in the popup menu is not fixed here.
  for (int32_t i = 0; i < editor->PopupMenu->Items()->Count(); ++i)
    if (editor->PopupMenu->Items()->Items(i)->ImageIndex == 46) item = editor->PopupMenu->Items()->Items(i);
  ASSERT_NE(item, nullptr) << "the TkvSyntaxEdit help item";
  EXPECT_EQ(item->Caption(), u"Show Help for: \"Syntax Edit\"");
  // ExistingHelpSystem() only looks and never creates, unlike HelpSystem(). Null here means that
  // building the editor and its menu has not made the window yet; the click does.
  EXPECT_EQ(ExistingHelpSystem(), nullptr);
  item->Click();
  ASSERT_NE(ExistingHelpSystem(), nullptr);
  EXPECT_TRUE(ExistingHelpSystem()->isVisible());
  // 7 is the row whose CodeClassName is TkvSyntaxEdit.
  EXPECT_EQ(ExistingHelpSystem()->CurrentID, 7);
}

TEST_F(HelpSystemWindow, ADisconnectFreesTheWindow) {
  // Called only to create the window that the disconnect has to free.
  HelpSystem();
  ASSERT_NE(ExistingHelpSystem(), nullptr);
  DBObject()->Disconnect();
  EXPECT_EQ(ExistingHelpSystem(), nullptr);
  // Connects again, so that TearDown starts from a connected fixture as in the other tests.
  ConnectLocal();
}

TEST_F(HelpSystemWindow, TheSettingsKeepThePasswordsProtected) {
  TkvHelpServerSettings s;
  s.RemoteAddress = u"127.0.0.1";
  s.RemotePort = 4242;
  s.LoginPassword = u"help secret";
  s.EncryptionPassword = u"wire secret";
  WriteHelpServerSettings(s);
  const Lines stored = Rows(
      u"SELECT ElementName + '=' + Value FROM SystemDB.ConfigurationSettings WHERE SectionName = 'HelpSystem' "
      u"ORDER BY ElementName");
  // Both passwords contain the word "secret", so one search per row covers the two of them.
  for (const std::u16string& row : stored) EXPECT_EQ(row.find(u"secret"), std::u16string::npos) << U8(row);
  const TkvHelpServerSettings back = ReadHelpServerSettings();
  EXPECT_EQ(back.LoginPassword, u"help secret");
  EXPECT_EQ(back.EncryptionPassword, u"wire secret");
  EXPECT_EQ(back.RemotePort, 4242);
  // Neither the database name nor the user was set above: these are the defaults of the settings.
  EXPECT_EQ(back.DatabaseName, u"Data");
  EXPECT_EQ(back.LoginUser, u"Administrator");
}

TEST_F(HelpSystemWindow, AHelpServerGivesItsOwnItems) {
  // The server gets a database folder of its own with the "Remote " items, apart from the
  // fixture's local one, so the titles show where a topic came from.
  kvtest::PrepareAppConfiguration(Path("help"), csUnicode);
  kvtest::RunOnApp(Path("help"), HelpItemsScript(u"Remote ", 12));
  const int port = zqbremotetest::FreePort();
  Server = std::make_unique<zqbremotetest::TServerProcess>();
  ASSERT_TRUE(Server->Start(ZQB_SERVER_PROGRAM, {"--config", Path("help"), "--port", std::to_string(port)}))
      << Server->Lines();
  std::filesystem::create_directories(Path("helpclient"));
  TkvHelpServerSettings s;
  s.RemoteAddress = u"127.0.0.1";
  s.RemotePort = port;
  s.LoginPassword = kvtest::kAdmin;
  s.ConfigFolder = U16(Path("helpclient"));
  s.DatabaseName = u"app";
  // The settings must be stored before HelpSystem(), because the window reads them and connects
  // while it is being created.
  WriteHelpServerSettings(s);
  TkvHelpSystemForm* help = HelpSystem();
  EXPECT_TRUE(help->AWSConnected) << (Dialogs.Messages.empty() ? "" : U8(Dialogs.Messages.back()));
  ASSERT_NE(help->HelpSession, nullptr);
  const Lines titles = Titles(help->HelpTree);
  ASSERT_EQ(titles.size(), 12u);
  EXPECT_EQ(titles[0], u"Remote 1");
  help->FindNodeID(12);
  EXPECT_NE(help->ShownHTML().find(u"Remote  topic 12"), std::u16string::npos) << U8(help->ShownHTML());
  // Closing after working on-line stores no recent list.
  help->tbCloseClick(help);
  EXPECT_TRUE(Rows(u"SELECT Value FROM SystemDB.ConfigurationSettings WHERE ElementName = 'RecentList'").empty());
  // Without this release the next HelpSystem() would return the same connected window and never
  // try the closed port.
  ReleaseHelpSystem();
  // The server gone: the message, then the local items.
  Server.reset();
  TkvHelpSystemForm* local = HelpSystem();
  EXPECT_FALSE(local->AWSConnected);
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(),
            u"Sorry, it has not been possible to connect to the On-line Help Database for Ulmex\rPlease try again when "
            u"you have an internet connection");
  EXPECT_EQ(Titles(local->HelpTree).size(), 14u);
}

// A suite name of its own lets a test filter pick the pictures apart from the logic tests.
class ScreenshotHelpSystem : public HelpSystemWindow {};

TEST_F(ScreenshotHelpSystem, TreeAndTopic) {
  if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "pictures are taken under Xvfb";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TkvHelpSystemForm* help = HelpSystem();
  help->SetBounds(20, 20, 900, 500);
  help->FindNodeID(12);
  // The grab needs a window that is really on the screen, and the pending events let it finish its
  // layout and painting first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
  QApplication::processEvents();
  const QImage image = help->grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/help-window.png");
  // The tree at the left, 580 wide, the topic's view beside it.
  const QPoint tree = help->TreePanel->mapTo(help, QPoint(0, 0));
  EXPECT_EQ(tree.x(), 0);
  EXPECT_EQ(help->TreePanel->Width(), 580);
  const QPoint view = help->HtmlEditor->mapTo(help, QPoint(0, 0));
  EXPECT_GT(view.x(), 580);
  // The point lies 300 from the tree's left edge, inside its width of 580, and 20 above the height
  // of its panel.
  EXPECT_EQ(image.pixelColor(tree.x() + 300, help->TreePanel->Height() - 20), QColor(244, 231, 181));
}

}  // namespace
