// The main window's database tools on the shared framework fixture,
// offscreen, every question through the scripted dialogs and every window
// and input box through the test answerer: backup and restore, the
// change-script editor (refused with two sessions of a real zqbserver on
// 127.0.0.1), comparing databases, the self tests, the server settings,
// the help pages (the shell opener recorded, nothing launched), About and
// the data layer's scripts landing in the window's SQL editor; the rules
// without a window; and the change-script editor's picture under Xvfb.
#include <gtest/gtest.h>

#include <QDir>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/controls/uEditControls.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uBusinessObjectsQ.h"
#include "framework/data/uDB.h"
#include "framework/forms/uGlobalDialogs.h"
#include "framework/data/uDBTester.h"
#include "framework/data/uSystemDB.h"
#include "framework/forms/uFrameworkForms.h"
#include "framework/layouts/uGrids.h"
#include "framework/layouts/uSyntaxGrids.h"
#include "framework/views/uImageResources.h"
#include "platform/core/zqbshell.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbmenus.h"
#include "platform/gui/zqbnodetree.h"
#include "platform/gui/zqbpagecontrol.h"
#include "platform/gui/zqbstdctrls.h"
#include "tests/support/ukvframeworkfixture.h"
#include "tests/utility/ukvutilitysessions.h"
#include "utility/uDBDetailsLayouts.h"
#include "utility/uDBManagementUtility.h"
#include "utility/uDBToolsLogic.h"

namespace {

using namespace kvtest;

TModalAnswer ToolsReply(int32_t aResult, const std::u16string& aValue = u"") {
  TModalAnswer a;
  a.Result = aResult;
  a.Text = aValue;
  return a;
}

// Records what would have been opened.
class TRecordedOpener : public TShellOpener {
 public:
  TRecordedOpener() : FPrevious(ShellOpener()) { SetShellOpener(this); }
  ~TRecordedOpener() override { SetShellOpener(FPrevious); }
  std::vector<std::u16string> Opened;

 protected:
  bool DoOpen(const std::u16string& Target, TShellTarget, std::u16string&) override {
    Opened.push_back(Target);
    return true;
  }
  bool DoPrint(const std::u16string&, std::u16string& Error) override {
    Error = u"no printing here";
    return false;
  }

 private:
  TShellOpener* FPrevious;
};

class UtilityTools : public TFrameworkFixture {
 protected:
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE Customers (" + FirstIDOne() + u", Name VARCHAR(60), PRIMARY KEY (ID))",
            u"INSERT INTO Customers (Name) VALUES ('Ann Lee')",
            u"INSERT INTO BusinessObjects (Name) VALUES ('Customers')"};
  }
  void SetUp() override {
    TFrameworkFixture::SetUp();
    InstallImageResources();
    InstallDockedDataGrid();
    WriteRegistrySession(u"Alpha", U16(Path("config")), u"app", u"", 12010, kAdmin);
    WriteRegistrySession(u"Beta", U16(Path("config")), u"SystemDB", u"", 12010, kAdmin);
    Answers.OnUnexpected = [](const std::u16string& D) { ADD_FAILURE() << "unexpected modal " << U8(D); };
    // The program's save-file question (its forms services install it).
    SetSaveFileAsker([](const std::u16string& Ext, const std::u16string& Filter, std::u16string& FileName) {
      return SaveFileDialog(u"Save", Filter, Ext, FileName);
    });
  }
  void TearDown() override {
    SetSaveFileAsker(nullptr);
    SetMainForm(nullptr);
    Window.reset();
    // The shared dialogs (the string input's window) go with the window.
    FreeGlobalDialogs();
    ReleaseDBObject();
    Server.reset();
    TFrameworkFixture::TearDown();
  }
  TfrmDBManagementUtility* Start() {
    Window = std::make_unique<TfrmDBManagementUtility>(nullptr);
    SetMainForm(Window.get());
    Window->Show();
    return Window.get();
  }
  void ConnectAs(const std::u16string& aSession, bool aLogOn = true) {
    Window->cmbSessionsList->SetText(aSession);
    Window->cmbSessionsListChange();
    if (aLogOn) Dialogs.LogOns.push_back({u"Ada Smith", u"ada pw"});
    Window->btnConnectClick();
  }
  void Click(const std::u16string& aCaption) {
    TMenuItem* item = Window->ActionItem(aCaption);
    ASSERT_NE(item, nullptr) << U8(aCaption);
    item->Click();
  }
  std::u16string EditorText() { return sqleditor::Text(Window->SQLEdit); }
  int32_t CustomerCount() { return int32_t(Rows(u"SELECT ID FROM Customers").size()); }

  TScriptedAnswerer Answers;
  std::unique_ptr<TfrmDBManagementUtility> Window;
  std::unique_ptr<zqbremotetest::TServerProcess> Server;
};

// ---- The rules without a window ----

TEST(DatabaseToolsRules, HelpAddresses) {
  struct TCase {
    std::u16string Base, Page, Address;
  };
  const TCase cases[] = {
      {u"https://help.example/ulm/", u"", u"https://help.example/ulm/33966"},
      {u"https://help.example/ulm", u"33966", u"https://help.example/ulm/33966"},
      {u"HTTP://help.example/", u"grid filter", u"HTTP://help.example/grid%20filter"},
      {u"https://help.example/", u"a/../b?c=d#e", u"https://help.example/a%2F..%2Fb%3Fc%3Dd%23e"},
      {u"https://help.example/", u"..", u"https://help.example/%2E%2E"},
      {u"https://help.example/", u"caf\u00e9 & 100%", u"https://help.example/caf%C3%A9%20%26%20100%25"},
  };
  for (const TCase& c : cases) {
    std::u16string address, error;
    EXPECT_TRUE(dbtools::HelpAddress(c.Base, c.Page, address, error)) << U8(c.Page);
    EXPECT_EQ(address, c.Address) << U8(c.Page);
  }
  for (const char16_t* bad : {u"file:///etc/", u"ftp://help.example/", u"help.example/", u"https:///x/",
                              u"javascript:alert(1)//", u"https://a b/"}) {
    std::u16string address, error;
    EXPECT_FALSE(dbtools::HelpAddress(bad, u"x", address, error)) << U8(bad);
    EXPECT_TRUE(address.empty());
    EXPECT_NE(error.find(bad), std::u16string::npos) << U8(error);
  }
}

TEST(DatabaseToolsRules, StatementsAndMessages) {
  EXPECT_EQ(dbtools::RestoreSQL(u"app", u"app-BU-2026"),
            u" RESTORE Database \"app\" FROM \"app-BU-2026\" IN STORE \"Backup\" INCLUDE CATALOG");
  EXPECT_EQ(dbtools::RestoreSQL(u"a\"b", u"x\"y"),
            u" RESTORE Database \"a\"\"b\" FROM \"x\"\"y\" IN STORE \"Backup\" INCLUDE CATALOG");
  EXPECT_EQ(dbtools::CompareSQL(u"Target", u"Source"), u" COMPARE DATABASE \"Target\" TO \"Source\"");
  EXPECT_EQ(dbtools::BackupNotFound(u"Nightly", u"app"),
            u"Unable to find backup file: \"Nightly\", cannot restore database \"app\".");
  EXPECT_EQ(dbtools::TooManySessions(2, u"7 Administrator 127.0.0.1\r8 Administrator 127.0.0.1"),
            u"There are currently: 2 sessions connected to the database:\r7 Administrator 127.0.0.1\r8 Administrator "
            u"127.0.0.1\rChanges should never be run unless this is the only active session");
  EXPECT_EQ(dbtools::CompareGaveNothing(u"S", u"T"),
            u"Compare process between \"S\" and \"T\" databases has not generated a change script.");
  const std::u16string script = dbtools::CompareScript(u"T", u"S", u"ALTER TABLE x!\r\r");
  const std::u16string head =
      u"/*-----------------------------------------------------------------------\r    ULMEX AUTOMATED \"ALTER SQL\" "
      u"FROM DATABASE \"T\" TO DATABASE \"S\" \r    Please Review: \r";
  EXPECT_EQ(script.substr(0, head.size()), head);
  const std::u16string tail = u"\r-------------------------------------------------------------------------*/   \r\rALTER TABLE x!\r\r";
  EXPECT_EQ(script.substr(script.size() - tail.size()), tail);
  // Exactly the names listed, letter case included.
  const std::vector<std::u16string> names = {u"app-BU-1", u"Nightly"};
  EXPECT_TRUE(dbtools::HasBackupNamed(names, u"Nightly"));
  EXPECT_FALSE(dbtools::HasBackupNamed(names, u"nightly"));
  EXPECT_FALSE(dbtools::HasBackupNamed(names, u"Nightly "));
  EXPECT_FALSE(dbtools::HasBackupNamed(names, u""));
  // Two sessions or more refuse the change-script editor.
  for (const auto& [count, allowed] : {std::pair{0, true}, {1, true}, {2, false}, {5, false}})
    EXPECT_EQ(dbtools::ChangeScriptAllowed(count), allowed) << count;
  // The editor: three quarters of the screen high, an eighth down.
  for (const auto& [screen, height, top] : {std::tuple{1080, 810, 135}, {768, 576, 96}, {601, 450, 75}}) {
    const dbtools::TChangeEditorPlace p = dbtools::ChangeEditorPlace(screen);
    EXPECT_EQ(p.Width, 900);
    EXPECT_EQ(p.Height, height) << screen;
    EXPECT_EQ(p.Top, top) << screen;
  }
}

// ---- The commands ----

TEST_F(UtilityTools, BackupThenRestoreBringsTheDatabaseBack) {
  TfrmDBManagementUtility* w = Start();
  ConnectAs(u"Alpha");
  ASSERT_TRUE(DBConnected);
  // The backup's name: the data layer's proposal (its input box is the
  // scripted dialogs', which keeps it).
  Dialogs.Questions.push_back({u"Backup database now?", true});
  Click(u"Backup Database");
  std::vector<std::u16string> files;
  for (const auto& e : std::filesystem::directory_iterator(Path("config") + "/BackUp"))
    files.push_back(U16(e.path().filename().string()));
  std::u16string backup;
  for (const std::u16string& f : files)
    if (f.find(u"-SysDB") == std::u16string::npos && f.size() > 7 && f.substr(f.size() - 7) == u".ZQBBkp")
      backup = f.substr(0, f.size() - 7);
  ASSERT_FALSE(backup.empty()) << files.size();
  EXPECT_EQ(backup.substr(0, 7), u"app-BU-");
  Exec(u"INSERT INTO Customers (Name) VALUES ('after the backup')");
  ASSERT_EQ(CustomerCount(), 2);

  // A name differing in letter case only is refused; nothing is closed.
  std::u16string upper = backup;
  upper[0] = u'A';
  Dialogs.Questions.push_back({u"Restore database from a file on-disk?", true});
  Answers.Expect(TModalKind::Input, u"Enter Name for Backup file", ToolsReply(mrOk, upper));
  Click(u"Restore Database");
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(),
            u"Unable to find backup file: \"" + upper + u"\", cannot restore database \"app\".");
  EXPECT_TRUE(DBObject()->Session()->Connected());
  EXPECT_TRUE(DBObject()->Database()->Connected());
  EXPECT_EQ(CustomerCount(), 2);

  // No at the question does nothing at all.
  Dialogs.Questions.push_back({u"Restore database from a file on-disk?", false});
  Click(u"Restore Database");
  EXPECT_EQ(Answers.Pending(), 0u);

  // The exact name restores: the session and the database are back, the
  // row added after the backup gone.
  Dialogs.TimedMessages.clear();
  Dialogs.Questions.push_back({u"Restore database from a file on-disk?", true});
  Answers.Expect(TModalKind::Input, u"Enter Name for Backup file", ToolsReply(mrOk, backup));
  Click(u"Restore Database");
  EXPECT_EQ(Answers.Pending(), 0u);
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Complete, database restored ... ");
  EXPECT_TRUE(DBObject()->Session()->Connected());
  EXPECT_TRUE(DBObject()->Database()->Connected());
  EXPECT_EQ(CustomerCount(), 1);
  EXPECT_EQ(w->DatabaseName(), u"app");
  // The details page shows the restored database's jobs again.
  EXPECT_TRUE(w->DatabaseLayout->JobsGrid->Q()->Active());
}

// The backup and what follows it log on to nothing: no query of the
// window (the jobs grid, the store lists) runs on a session other than the
// connected one, whatever the connect went through first, and Disconnect
// All after it reads nothing either.
TEST_F(UtilityTools, BackupAndDisconnectLogNoRefusedLogOn) {
  enum class TFirst { Nothing, RefusedPassword, NoServer, LogOnCancelled };
  for (const TFirst first : {TFirst::Nothing, TFirst::RefusedPassword, TFirst::NoServer, TFirst::LogOnCancelled}) {
    SCOPED_TRACE(int(first));
    Start();
    MessageLog()->Clear();
    if (first != TFirst::Nothing) {
      // A first connect that fails: the stored password refused (its
      // engine log-on cancelled), or the session's server not there.
      if (first == TFirst::LogOnCancelled) {
        // The engine took the password, the application's log-on
        // refused the person's: nothing is connected.
        Dialogs.LogOns.push_back({u"Ada Smith", u"not ada's"});
      } else if (first == TFirst::RefusedPassword) {
        WriteRegistrySession(u"Alpha", U16(Path("config")), u"app", u"", 12010, u"wrong");
        Answers.Expect(TModalKind::Form, u"Engine Log-On: \"Alpha\"", ToolsReply(mrCancel));
      } else {
        WriteRegistrySession(u"Alpha", U16(Path("config")), u"app", u"127.0.0.1", 9, kAdmin);
      }
      try {
        ConnectAs(u"Alpha", false);
      } catch (const Exception&) {
      }
      ASSERT_FALSE(DBConnected);
      WriteRegistrySession(u"Alpha", U16(Path("config")), u"app", u"", 12010, kAdmin);
    }
    ConnectAs(u"Alpha");
    ASSERT_TRUE(DBConnected);
    EXPECT_TRUE(Dialogs.LogOns.empty()) << "the application's log-on asked";
    EXPECT_NE(BusinessObjectHooks(), nullptr) << "the business objects made";
    Dialogs.Questions.push_back({u"Backup database now?", true});
    Click(u"Backup Database");
    EXPECT_EQ(MessageLog()->LogText().find(u"Login failed"), std::u16string::npos) << "after the backup";
    Click(u"Disconnect All");
    EXPECT_FALSE(DBConnected);
    const std::u16string log = MessageLog()->LogText();
    EXPECT_EQ(log.find(u"Login failed"), std::u16string::npos) << U8(log);
    EXPECT_EQ(log.find(u"SQL Script Error"), std::u16string::npos) << U8(log);
    EXPECT_EQ(Answers.Pending(), 0u);
    SetMainForm(nullptr);
    Window.reset();
  }
}

TEST_F(UtilityTools, AFailedRestoreGivesTheEnginesErrorAndKeepsTheDatabase) {
  Start();
  ConnectAs(u"Alpha");
  ASSERT_TRUE(DBConnected);
  // A backup cut short: listed in the store, refused by the restore.
  Dialogs.Questions.push_back({u"Backup database now?", true});
  Click(u"Backup Database");
  std::string whole;
  for (const auto& e : std::filesystem::directory_iterator(Path("config") + "/BackUp"))
    if (e.path().filename().string().find("-SysDB") == std::string::npos) whole = e.path().string();
  ASSERT_FALSE(whole.empty());
  const auto size = std::filesystem::file_size(whole);
  std::filesystem::copy_file(whole, Path("config") + "/BackUp/Broken.ZQBBkp");
  std::filesystem::resize_file(Path("config") + "/BackUp/Broken.ZQBBkp", size / 2);
  Dialogs.Questions.push_back({u"Restore database from a file on-disk?", true});
  Answers.Expect(TModalKind::Input, u"Enter Name for Backup file", ToolsReply(mrOk, u"Broken"));
  std::u16string error;
  try {
    Click(u"Restore Database");
  } catch (const Exception& e) {
    error = e.Message();
  }
  EXPECT_FALSE(error.empty()) << "the refused restore said nothing";
  EXPECT_NE(error.find(u"Error restoring the database app"), std::u16string::npos) << U8(error);
  // The database as it was, connected again.
  EXPECT_TRUE(DBObject()->Session()->Connected());
  EXPECT_TRUE(DBObject()->Database()->Connected());
  EXPECT_EQ(CustomerCount(), 1);
}

TEST_F(UtilityTools, ComparingDatabasesPutsTheAlterScriptIntoTheEditor) {
  Exec(u"CREATE DATABASE \"Archive\" PATH 'archive'");
  TfrmDBManagementUtility* w = Start();
  ConnectAs(u"Alpha");
  ASSERT_TRUE(DBConnected);
  Click(u"Create \"AlterSQL\" to reverse engineer changes from one DB into another");
  TkvCompareDatabasesForm* form = w->SourceTargetDatabaseForm;
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->isVisible()) << "shown without waiting";
  const std::u16string names = form->DatabaseNamesCommaText();
  for (const char16_t* db : {u"app", u"SystemDB", u"Archive"})
    EXPECT_NE(names.find(db), std::u16string::npos) << U8(names);
  // Without a name.
  form->cbSourceDatabase->SetText(u"app");
  form->cbTargetDatabase->SetText(u"");
  w->CreateCompareAlterSQLClick();
  EXPECT_EQ(Dialogs.Messages.back(),
            u"\"Source\" or \"Target\" database names have not been completed, cannot continue");
  // A database compared with itself gives nothing.
  form->cbTargetDatabase->SetText(u"app");
  w->CreateCompareAlterSQLClick();
  EXPECT_EQ(Dialogs.Messages.back(),
            u"Compare process between \"app\" and \"app\" databases has not generated a change script.");
  EXPECT_EQ(EditorText(), u"");
  // The empty archive made like the application: its ALTER statements,
  // the target named first in the header.
  form->cbTargetDatabase->SetText(u"Archive");
  form->btnCreateScriptClick(form);
  const std::u16string text = EditorText();
  EXPECT_NE(text.find(u"\r    ULMEX AUTOMATED \"ALTER SQL\" FROM DATABASE \"Archive\" TO DATABASE \"app\" \r"),
            std::u16string::npos)
      << U8(text.substr(0, 200));
  EXPECT_NE(text.find(u"CREATE TABLE \"Customers\""), std::u16string::npos) << U8(text);
  EXPECT_NE(text.find(u"!\r\r"), std::u16string::npos);
  EXPECT_FALSE(form->isVisible()) << "the window closes after its script";
  EXPECT_EQ(form->SourceDBName(), u"app") << "the names chosen stay";
  w->ShowCompareDatabasesClick();
  EXPECT_EQ(w->SourceTargetDatabaseForm, form) << "the one window is kept";
}

TEST_F(UtilityTools, TheChangeScriptEditorOpensAfterItsQuestionAndReconnects) {
  TfrmDBManagementUtility* w = Start();
  ConnectAs(u"Alpha");
  ASSERT_TRUE(DBConnected);
  // No: nothing opens.
  Dialogs.Questions.push_back({u"RUN DATABASE CHANGES: ", false});
  Click(u"Run Database-Change Script");
  EXPECT_EQ(w->SQLChangeForm, nullptr);
  // A local session has no server sessions: after Yes the editor, 900
  // wide (or as wide as the screen's available area lets it be) and three
  // quarters of the screen high.
  const int32_t screen = Screen()->Height();
  int32_t width = 0, height = 0, top = 0, widest = 0;
  std::u16string closeCaption;
  bool hasSQLButton = false;
  Dialogs.Questions.push_back({u"RUN DATABASE CHANGES: ", true});
  Answers.Expect(TModalKind::Form, u"Changes Editor", [&](TModalRequest& R) {
    auto* f = dynamic_cast<TkvDisconnSyntaxEditForm*>(R.Form);
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return ToolsReply(mrCancel);
    width = f->Width();
    height = f->Height();
    top = f->Top();
    widest = f->screen()->availableGeometry().width() - (f->frameGeometry().width() - f->Width());
    closeCaption = f->MainToolbar->tbClose->Caption();
    hasSQLButton = f->MainToolbar->ButtonByCaptionExists(u"SQL");
    f->SyntaxMemo->SetText(u"CREATE TABLE Changed (N INTEGER)");
    f->SyntaxMemo->SetModified(true);
    // "Close and Reconnect" with a changed text: Yes saves to a file and
    // keeps the editor; the tree question follows, No.
    Dialogs.Questions.push_back({u"save changes?", true});
    Dialogs.Questions.push_back({u"Load Treeview with database contents now?", false});
    Answers.Expect(TModalKind::SaveFile, u"", ToolsReply(mrOk, U16(Path("user") + "/changes.sql")));
    f->MainToolbar->tbClose->Click();
    EXPECT_TRUE(f->isVisible()) << "saving keeps the editor open";
    EXPECT_FALSE(f->SyntaxMemo->Modified());
    // Unchanged now: it closes; Yes reconnects and refills the tree.
    Dialogs.Questions.push_back({u"Load Treeview with database contents now?", true});
    f->MainToolbar->tbClose->Click();
    return ToolsReply(mrNone);
  });
  Click(u"Run Database-Change Script");
  EXPECT_EQ(Answers.Pending(), 0u);
  EXPECT_EQ(width, std::min(900, widest));
  EXPECT_EQ(height, screen * 3 / 4);
  EXPECT_EQ(top, screen / 8);
  EXPECT_EQ(closeCaption, u"Close and Reconnect");
  EXPECT_TRUE(hasSQLButton);
  EXPECT_TRUE(std::filesystem::exists(Path("user") + "/changes.sql"));
  EXPECT_TRUE(DBObject()->Session()->Connected());
  EXPECT_TRUE(w->DBTree->Enabled());
  ASSERT_NE(w->SQLChangeForm, nullptr);
  EXPECT_FALSE(w->SQLChangeForm->isVisible());
  // The same editor again, with its text.
  TkvDisconnSyntaxEditForm* first = w->SQLChangeForm;
  Dialogs.Questions.push_back({u"RUN DATABASE CHANGES: ", true});
  Answers.Expect(TModalKind::Form, u"Changes Editor", [&](TModalRequest& R) {
    EXPECT_EQ(R.Form, first);
    EXPECT_EQ(first->SyntaxMemo->Text(), u"CREATE TABLE Changed (N INTEGER)");
    return ToolsReply(mrCancel);
  });
  Click(u"Run Database-Change Script");
  EXPECT_EQ(Answers.Pending(), 0u);
}

TEST_F(UtilityTools, ADatabaseWithoutEditHistoryGivesTheMessageThenTheEditorWithoutAQuestion) {
  TfrmDBManagementUtility* w = Start();
  Answers.Expect(TModalKind::Form, u"Changes Editor", mrCancel);
  ConnectAs(u"Beta", false);
  ASSERT_TRUE(DBConnected);
  EXPECT_EQ(Answers.Pending(), 0u);
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back().substr(0, 42), u"Framework tables have not yet been set up,");
  EXPECT_TRUE(Dialogs.AskedQuestions.empty()) << U8(Dialogs.AskedQuestions.front());
  EXPECT_NE(w->SQLChangeForm, nullptr);
}

TEST_F(UtilityTools, SystemTestsServerSettingsHelpAndAbout) {
  DBObject()->Disconnect();
  TfrmDBManagementUtility* w = Start();
  TRecordedOpener opener;
  // Disconnected: the tests' notice.
  Click(u"Run System Tests");
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Database is not connected, cannot run tests");
  EXPECT_EQ(DBTester()->TestingSelectionForm()->ShowCount, 0);
  ConnectAs(u"Alpha");
  ASSERT_TRUE(DBConnected);
  Click(u"Run System Tests");
  EXPECT_EQ(DBTester()->TestingSelectionForm()->ShowCount, 1);

  // The server settings: a new window at every use, on the engine's text.
  Click(u"Show Server Settings");
  Click(u"Show Server Settings");
  std::vector<TkvIniSettingsForm*> settings;
  for (int32_t i = 0; i < w->ComponentCount(); ++i)
    if (auto* f = dynamic_cast<TkvIniSettingsForm*>(w->Components(i))) settings.push_back(f);
  ASSERT_EQ(settings.size(), 2u);
  EXPECT_NE(settings[0], settings[1]);
  for (TkvIniSettingsForm* f : settings) {
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(f->IniString(), DBObject()->Engine()->IniString());
    EXPECT_NE(f->Layout(u"Server Properties"), nullptr);
  }

  // Help: the index page; an empty search opens the same page; a typed
  // text is one encoded segment of the address from the setting.
  SystemIniFile()->WriteString(u"UlmDBUtil", u"HelpSiteAddress", u"https://help.test/ulmex", false);
  Click(u"Show Main Help Index (on-line)");
  Answers.Expect(TModalKind::Input, u"Enter a short search-text", ToolsReply(mrOk, u""));
  Click(u"Search Help (on-line)");
  Answers.Expect(TModalKind::Input, u"Enter a short search-text", ToolsReply(mrOk, u"stores/../jobs & files"));
  Click(u"Search Help (on-line)");
  EXPECT_EQ(opener.Opened, (std::vector<std::u16string>{u"https://help.test/ulmex/33966",
                                                         u"https://help.test/ulmex/33966",
                                                         u"https://help.test/ulmex/stores%2F..%2Fjobs%20%26%20files"}));
  // A base that is no web address opens nothing and says so.
  SystemIniFile()->WriteString(u"UlmDBUtil", u"HelpSiteAddress", u"file:///etc/", false);
  Click(u"Show Main Help Index (on-line)");
  EXPECT_EQ(opener.Opened.size(), 3u);
  EXPECT_EQ(Dialogs.Messages.back(), u"The help site's address \"file:///etc/\" is not an http or https address.");

  std::u16string comments;
  Answers.Expect(TModalKind::Form, u"About", [&](TModalRequest& R) {
    if (auto* about = dynamic_cast<TkvAboutForm*>(R.Form)) comments = about->Comments->Caption();
    return ToolsReply(mrOk);
  });
  Click(u"About");
  EXPECT_EQ(comments, u"Use this program to: Manage, Design and Develop Ulmex Apps.");
  EXPECT_EQ(Answers.Pending(), 0u);
}

TEST_F(UtilityTools, TheDataLayersScriptsLandInTheWindowsSQLEditor) {
  // The fixture's own dialogs know no editor: what lands there is the
  // window's answer.
  Dialogs.HasSQLEditor = false;
  TfrmDBManagementUtility* w = Start();
  ConnectAs(u"Alpha");
  ASSERT_TRUE(DBConnected);
  sqleditor::SetText(w->SQLEdit, u"SELECT 1");
  TBusinessObjectsQ bo(nullptr, u"BusinessObjects");
  bo.RefreshData(u"SELECT * FROM BusinessObjects WHERE Name = 'Customers'");
  ASSERT_TRUE(bo.DataPresent());
  Dialogs.Questions.push_back({u"Export this data-record to a SQL file", true});
  Dialogs.Questions.push_back({u"Overwrite SQL in the SQL-Edit Window?", true});
  bo.Reverse_Engineer_Business_Object_To_SQL();
  EXPECT_NE(EditorText().find(u"Customers"), std::u16string::npos) << U8(EditorText());
  EXPECT_EQ(EditorText().find(u"SELECT 1"), std::u16string::npos) << "Yes replaces the text";
  EXPECT_EQ(w->PageControl->ActivePage()->Caption(), u"SQL Editor");
  EXPECT_EQ(Dialogs.Messages.back(),
            u"Done, SQL script has been added to the DB Utility \"SQL Editor\", please review it there.");
  EXPECT_TRUE(Dialogs.SQLEditor.empty());
  // The window gone, no editor answers.
  SetMainForm(nullptr);
  Window.reset();
  Dialogs.Questions.push_back({u"Export this data-record to a SQL file", true});
  bo.Reverse_Engineer_Business_Object_To_SQL();
  EXPECT_EQ(Dialogs.Messages.back(), u"No DB Utility \"SQL Editor\" is open, the SQL script was not added.");
  bo.CloseUnprepare();
}

// Two sessions of a real server: the utility's and one more.
TEST_F(UtilityTools, TwoServerSessionsRefuseTheChangeScriptEditorAndOneOpensIt) {
  DBObject()->Disconnect();
  const int port = zqbremotetest::FreePort();
  Server = std::make_unique<zqbremotetest::TServerProcess>();
  ASSERT_TRUE(Server->Start(ZQB_SERVER_PROGRAM, {"--config", Path("config"), "--port", std::to_string(port)}))
      << Server->Lines();
  WriteRegistrySession(u"Remote", U16(Path("client")), u"app", u"127.0.0.1", port, kAdmin);
  std::filesystem::create_directories(Path("client"));
  TfrmDBManagementUtility* w = Start();
  ConnectAs(u"Remote");
  ASSERT_TRUE(DBConnected) << (Dialogs.Messages.empty() ? std::string() : U8(Dialogs.Messages.back()));
  auto other = std::make_unique<TZQBSession>(nullptr);
  other->SetSessionName(u"OtherClient");
  other->SetSessionType(stRemote);
  other->SetRemoteAddress(u"127.0.0.1");
  other->SetRemotePort(port);
  other->SetRemotePing(false);
  other->SetLoginUser(u"Administrator");
  other->SetLoginPassword(kAdmin);
  other->Open();
  ASSERT_TRUE(other->Connected());
  Dialogs.Messages.clear();
  ASSERT_EQ(Rows(u"SELECT ID FROM Configuration.ServerSessions").size(), 2u);
  Click(u"Run Database-Change Script");
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  const std::u16string refusal = Dialogs.Messages.front();
  const std::u16string head = u"There are currently: 2 sessions connected to the database:\r";
  const std::u16string tail = u"\rChanges should never be run unless this is the only active session";
  ASSERT_GT(refusal.size(), head.size() + tail.size()) << U8(refusal);
  EXPECT_EQ(refusal.substr(0, head.size()), head);
  EXPECT_EQ(refusal.substr(refusal.size() - tail.size()), tail);
  // A line per session, in order: process, session name and address.
  const std::u16string list = refusal.substr(head.size(), refusal.size() - head.size() - tail.size());
  EXPECT_NE(list.find(u" OtherClient 127.0.0.1"), std::u16string::npos) << U8(list);
  EXPECT_NE(list.find(u" Remote 127.0.0.1"), std::u16string::npos) << U8(list);
  EXPECT_EQ(std::count(list.begin(), list.end(), u'\r'), 1) << U8(list);
  EXPECT_EQ(w->SQLChangeForm, nullptr);
  // The other client gone (the server sees it within a bounded wait): the
  // question, then the editor.
  other->Close();
  other.reset();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  size_t sessions = 0;
  do {
    sessions = Rows(u"SELECT Process FROM Configuration.ServerSessions").size();
    if (sessions < 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < until);
  ASSERT_EQ(sessions, 1u);
  Dialogs.Questions.push_back({u"RUN DATABASE CHANGES: ", true});
  Answers.Expect(TModalKind::Form, u"Changes Editor", mrCancel);
  Click(u"Run Database-Change Script");
  EXPECT_EQ(Answers.Pending(), 0u);
  EXPECT_NE(w->SQLChangeForm, nullptr);
  w->DisconnectAllClick();
}

// ---- The picture (under Xvfb) ----

class ScreenshotUtilityTools : public UtilityTools {};

TEST_F(ScreenshotUtilityTools, TheChangeScriptEditor) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TfrmDBManagementUtility* w = Start();
  ConnectAs(u"Alpha");
  ASSERT_TRUE(DBConnected);
  w->CreateChangeScriptEditor();
  TkvDisconnSyntaxEditForm* f = w->SQLChangeForm;
  f->SyntaxMemo->SetText(u"-- the changes\rALTER TABLE Customers ADD COLUMN City VARCHAR(40)!\r");
  f->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
  QTest::qWait(100);
  const QImage image = f->grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/change-script-editor.png");
  // The Xvfb screen is 1080 high.
  EXPECT_EQ(f->Width(), 900);
  EXPECT_EQ(f->Height(), 810);
  EXPECT_EQ(f->Top(), 135);
  // The editor fills the window under the toolbar.
  const QRect memo(f->SyntaxMemo->mapTo(f, QPoint(0, 0)), f->SyntaxMemo->size());
  EXPECT_GE(memo.top(), f->MainToolbar->height());
  EXPECT_EQ(memo.bottom(), f->height() - 1);
  EXPECT_GE(memo.width(), 890);
  for (const char16_t* b : {u"Load from Disk", u"Save to Disk", u"Execute SQL Statement(s)", u"SQL",
                            u"Close and Reconnect"})
    EXPECT_TRUE(f->MainToolbar->ButtonByCaptionExists(b)) << U8(b);
  f->Close();
}

}  // namespace
