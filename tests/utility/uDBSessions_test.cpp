// The utility's main window connecting the sessions a newcomer has, from a
// program start (the data layer told nothing): a folder in ANSI, a folder in
// Unicode made by the example program, a new folder (missing or empty) made
// with the password the user gives, a server process on 127.0.0.1 on a
// Unicode folder; one session after another, refused or not, and a server
// that is not there. Offscreen, every modal through the test answerer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/data/uDB.h"
#include "framework/data/uSysRegSettings.h"
#include "framework/views/uImageResources.h"
#include "framework/layouts/uSyntaxGrids.h"
#include "platform/core/zqbinifiles.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbnodetree.h"
#include "platform/gui/zqbstdctrls.h"
#include "tests/support/ukvframeworkfixture.h"
#include "utility/uDBManagementUtility.h"

namespace {

using namespace kvtest;

constexpr char16_t kCaption[] = u"Ulmex Database Management Utility";

TModalAnswer Reply(int32_t aResult) {
  TModalAnswer a;
  a.Result = aResult;
  return a;
}

// The new-database window answered with two passwords (OK).
TScriptedAnswerer::THandler NewPasswords(std::u16string aFirst, std::u16string aAgain) {
  return [aFirst, aAgain](TModalRequest& R) {
    auto* f = dynamic_cast<TEngineLogOnForm*>(R.Form);
    EXPECT_NE(f, nullptr);
    if (f == nullptr || f->edtConfirm == nullptr) return Reply(mrCancel);
    EXPECT_EQ(f->edtUser->Text(), u"Administrator");
    EXPECT_TRUE(f->edtUser->isReadOnly());
    EXPECT_EQ(f->edtPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(f->edtConfirm->echoMode(), QLineEdit::Password);
    f->edtPassword->SetText(aFirst);
    f->edtConfirm->SetText(aAgain);
    return Reply(mrOk);
  };
}

// The engine log-on window answered with a password (OK).
TScriptedAnswerer::THandler LogOnWith(std::u16string aPassword) {
  return [aPassword](TModalRequest& R) {
    auto* f = dynamic_cast<TEngineLogOnForm*>(R.Form);
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return Reply(mrCancel);
    EXPECT_EQ(f->edtConfirm, nullptr) << "a log-on asks the password once";
    f->edtPassword->SetText(aPassword);
    return Reply(mrOk);
  };
}

class UtilitySessions : public TFrameworkFixture {
 protected:
  void SetUp() override {
    TFrameworkFixture::SetUp();
    InstallImageResources();
    InstallDockedDataGrid();
    // The program starts with a data layer nobody has told anything.
    DBObject()->Disconnect();
    ReleaseDBObject();
    DBObject()->ConnectPauseMs = 0;
    // An ANSI folder with the framework's log-on tables.
    PrepareAppConfiguration(Path("ansi"), csAnsi);
    WriteSession(u"Unicode", u"", Path("config"), u"app", kAdmin, 12010);
    WriteSession(u"Ansi", u"", Path("ansi"), u"app", kAdmin, 12010);
  }
  void TearDown() override {
    SetMainForm(nullptr);
    Window.reset();
    ReleaseDBObject();
    Server.reset();
    TFrameworkFixture::TearDown();
  }
  void WriteSession(const std::u16string& aName, const std::u16string& aIP, const std::string& aFolder,
                    const std::u16string& aDatabase, const std::u16string& aPassword, int32_t aPort) {
    TRegistryStore reg;
    ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Ulmex\\" + aName, true));
    reg.WriteString(u"DatabasePath", U16(aFolder));
    reg.WriteString(u"DatabaseName", aDatabase);
    reg.WriteString(u"RemoteIP", aIP);
    reg.WriteInteger(u"Port", aPort);
    reg.WriteString(u"Signature", u"");
    reg.WriteString(u"DBP", aPassword.empty() ? u"" : TkvSysRegSettings::StoredFormOf(aPassword));
  }
  TfrmDBManagementUtility* Start() {
    Window = std::make_unique<TfrmDBManagementUtility>(nullptr);
    SetMainForm(Window.get());
    Window->Show();
    return Window.get();
  }
  // Picks a session and presses "Connect"; aLogOn answers the framework's
  // log-on (as Ada) of a database with the People table.
  void ConnectAs(const std::u16string& aSession, bool aLogOn) {
    Window->cmbSessionsList->SetText(aSession);
    Window->cmbSessionsListChange();
    if (aLogOn) Dialogs.LogOns.push_back({u"Ada Smith", u"ada pw"});
    Window->btnConnectClick();
  }
  std::u16string LocalCaption(const std::u16string& aSession, const std::string& aFolder) const {
    return std::u16string(kCaption) + u":  \"" + aSession + u"\" Local Connection to: " + U16(aFolder);
  }
  std::string Messages() const {
    std::string all;
    for (const std::u16string& m : Dialogs.Messages) all += U8(m) + "\n";
    return all;
  }
  void StartServer(const std::string& aFolder) {
    Port = zqbremotetest::FreePort();
    Server = std::make_unique<zqbremotetest::TServerProcess>();
    ASSERT_TRUE(Server->Start(ZQB_SERVER_PROGRAM, {"--config", aFolder, "--port", std::to_string(Port)}))
        << Server->Lines();
  }

  std::unique_ptr<TfrmDBManagementUtility> Window;
  std::unique_ptr<zqbremotetest::TServerProcess> Server;
  int Port = 0;
};

TEST_F(UtilitySessions, FoldersOfEitherCharacterSetConnectOneAfterTheOther) {
  // A folder of the example program, in Unicode, with its own database.
  WriteText("admin.pw", "example secret\n");
  WriteText("make.sql", "CREATE TABLE Items (N INTEGER, PRIMARY KEY (N));\n");
  {
    zqbremotetest::TServerProcess run;
    run.Start(ZQB_RUNSQL_PROGRAM, {"--password-file", Path("admin.pw"), Path("example"), Path("make.sql")}, 120000);
    ASSERT_EQ(run.Stop(120000), 0) << run.Lines();
  }
  WriteSession(u"Example", u"", Path("example"), u"example", u"example secret", 12010);
  TfrmDBManagementUtility* w = Start();
  TScriptedAnswerer answers;
  answers.OnUnexpected = [](const std::u16string& D) { ADD_FAILURE() << "unexpected modal " << U8(D); };
  struct TStep {
    std::u16string Session;
    std::string Folder;
    bool LogOn;
    TZQBCharacterSet Set;
  };
  const std::vector<TStep> steps = {
      {u"Unicode", Path("config"), true, csUnicode}, {u"Ansi", Path("ansi"), true, csAnsi},
      {u"Example", Path("example"), false, csUnicode}, {u"Ansi", Path("ansi"), true, csAnsi},
      {u"Unicode", Path("config"), true, csUnicode},
  };
  for (const TStep& s : steps) {
    Dialogs.Messages.clear();
    // Without the framework's tables the change-script editor follows.
    if (!s.LogOn) answers.Expect(TModalKind::Form, u"Changes Editor", mrCancel);
    ConnectAs(s.Session, s.LogOn);
    EXPECT_EQ(answers.Pending(), 0u) << U8(s.Session);
    ASSERT_TRUE(DBConnected) << U8(s.Session) << ": " << Messages();
    EXPECT_EQ(DBObject()->Session()->CharacterSet(), s.Set) << U8(s.Session);
    EXPECT_EQ(w->Caption(), LocalCaption(s.Session, s.Folder));
    EXPECT_TRUE(Dialogs.LogOns.empty()) << "the framework's log-on was shown for " << U8(s.Session);
    if (s.LogOn) {
      EXPECT_TRUE(w->DBTree->Enabled()) << U8(s.Session);
      EXPECT_TRUE(Dialogs.Messages.empty()) << Messages();
    } else {
      // The example's database has none of the framework's tables.
      ASSERT_EQ(Dialogs.Messages.size(), 1u) << Messages();
      EXPECT_EQ(Dialogs.Messages[0].rfind(u"Framework tables have not yet been set up", 0), 0u) << Messages();
    }
  }
  for (const std::u16string& shown : answers.Shown())
    EXPECT_EQ(shown.find(u"Engine Log-On"), std::u16string::npos) << "no engine log-on window: " << U8(shown);
}

TEST_F(UtilitySessions, ANewFolderIsMadeWithThePasswordTheUserGives) {
  struct TCase {
    std::u16string Session;
    std::string Folder;
    bool MakeEmptyFirst;
  };
  for (const TCase& c : {TCase{u"Fresh", Path("new/place"), false}, TCase{u"Empty", Path("empty"), true}}) {
    if (c.MakeEmptyFirst) std::filesystem::create_directories(c.Folder);
    WriteSession(c.Session, u"", c.Folder, u"Data", u"", 12010);
    Window.reset();
    ReleaseDBObject();
    DBObject()->ConnectPauseMs = 0;
    TfrmDBManagementUtility* w = Start();
    TScriptedAnswerer answers;
    answers.OnUnexpected = [](const std::u16string& D) { ADD_FAILURE() << "unexpected modal " << U8(D); };
    // Cancelled: nothing is made.
    answers.Expect(TModalKind::Form, u"New Database: \"" + c.Session + u"\"", mrCancel);
    ConnectAs(c.Session, false);
    EXPECT_EQ(answers.Pending(), 0u);
    EXPECT_FALSE(DBConnected);
    EXPECT_EQ(w->Caption(), kCaption);
    EXPECT_EQ(std::filesystem::exists(c.Folder), c.MakeEmptyFirst) << "no folder made";
    // Two passwords that differ, then an empty one, are asked again; then
    // the same one twice makes the database.
    Dialogs.Messages.clear();
    answers.Expect(TModalKind::Form, u"New Database: \"" + c.Session + u"\"", NewPasswords(u"one pw", u"other pw"));
    answers.Expect(TModalKind::Form, u"New Database: \"" + c.Session + u"\"", NewPasswords(u"", u""));
    answers.Expect(TModalKind::Form, u"New Database: \"" + c.Session + u"\"", NewPasswords(u"made pw", u"made pw"));
    // The new database has none of the framework's tables: the
    // change-script editor follows.
    answers.Expect(TModalKind::Form, u"Changes Editor", mrCancel);
    ConnectAs(c.Session, false);
    EXPECT_EQ(answers.Pending(), 0u);
    ASSERT_TRUE(DBConnected) << Messages();
    ASSERT_GE(Dialogs.Messages.size(), 2u);
    EXPECT_EQ(Dialogs.Messages[0], u"The two passwords differ, please type them again.");
    EXPECT_EQ(Dialogs.Messages[1], u"The new database needs a password for its Administrator.");
    EXPECT_EQ(w->Caption(), LocalCaption(c.Session, c.Folder));
    EXPECT_TRUE(TkvDBObject::ConfigurationExists(U16(c.Folder)));
    EXPECT_EQ(DBObject()->DatabaseName(), u"Data");
    EXPECT_EQ(DBObject()->Session()->CharacterSet(), csUnicode);
    // Nothing stored: the next connect asks the engine log-on, and the
    // password given is the Administrator's.
    TRegistryStore reg;
    ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Ulmex\\" + c.Session, false));
    EXPECT_EQ(reg.ReadString(u"DBP"), u"");
    w->DisconnectAllClick();
    answers.Expect(TModalKind::Form, u"Engine Log-On: \"" + c.Session + u"\"", LogOnWith(u"made pw"));
    answers.Expect(TModalKind::Form, u"Changes Editor", mrCancel);
    ConnectAs(c.Session, false);
    EXPECT_EQ(answers.Pending(), 0u);
    EXPECT_TRUE(DBConnected) << Messages();
    answers.Expect(TModalKind::Form, u"Engine Log-On: \"" + c.Session + u"\"", LogOnWith(u"not it"));
    ConnectAs(c.Session, false);
    EXPECT_FALSE(DBConnected);
    EXPECT_EQ(DBObject()->LastConnectErrorCode(), 501);
  }
}

TEST_F(UtilitySessions, ASessionConnectsAfterARefusedOneAndARefusedOneKeepsTheCaption) {
  WriteSession(u"Wrong", u"", Path("ansi"), u"app", u"not the password", 12010);
  WriteSession(u"Nowhere", u"", Path("config"), u"nosuchdb", kAdmin, 12010);
  TfrmDBManagementUtility* w = Start();
  TScriptedAnswerer answers;
  answers.OnUnexpected = [](const std::u16string& D) { ADD_FAILURE() << "unexpected modal " << U8(D); };
  // A refused password first: the engine log-on window, cancelled.
  answers.Expect(TModalKind::Form, u"Engine Log-On: \"Wrong\"", mrCancel);
  ConnectAs(u"Wrong", false);
  EXPECT_EQ(answers.Pending(), 0u);
  EXPECT_FALSE(DBConnected);
  EXPECT_EQ(w->Caption(), kCaption) << "the caption names no refused session";
  EXPECT_FALSE(w->DBTree->Enabled());
  // Then another folder.
  Dialogs.Messages.clear();
  ConnectAs(u"Unicode", true);
  ASSERT_TRUE(DBConnected) << Messages();
  EXPECT_EQ(w->Caption(), LocalCaption(u"Unicode", Path("config")));
  // A database that is not there: refused, the caption kept.
  Dialogs.Messages.clear();
  ConnectAs(u"Nowhere", false);
  EXPECT_FALSE(DBConnected);
  ASSERT_EQ(Dialogs.Messages.size(), 1u) << Messages();
  EXPECT_NE(Dialogs.Messages[0].find(u"DB-Singleton Connection Failed"), std::u16string::npos) << Messages();
  EXPECT_EQ(w->Caption(), LocalCaption(u"Unicode", Path("config")));
  EXPECT_FALSE(w->DBTree->Enabled());
  // A refused password after a connected session, then answered.
  answers.Expect(TModalKind::Form, u"Engine Log-On: \"Wrong\"", LogOnWith(kAdmin));
  ConnectAs(u"Wrong", true);
  EXPECT_EQ(answers.Pending(), 0u);
  ASSERT_TRUE(DBConnected) << Messages();
  EXPECT_EQ(w->Caption(), LocalCaption(u"Wrong", Path("ansi")));
  for (const std::u16string& m : Dialogs.Messages)
    EXPECT_EQ(m.find(u"Cannot perform this operation when the engine has been started"), std::u16string::npos)
        << U8(m);
  // And the first again.
  ConnectAs(u"Unicode", true);
  EXPECT_TRUE(DBConnected) << Messages();
  EXPECT_TRUE(w->DBTree->Enabled());
}

TEST_F(UtilitySessions, AServerIsReachedAndOneThatIsNotThereGivesItsErrorOnly) {
  StartServer(Path("config"));
  std::filesystem::create_directories(Path("client"));
  WriteSession(u"Server", u"127.0.0.1", Path("client"), u"app", kAdmin, Port);
  WriteSession(u"ServerWrong", u"127.0.0.1", Path("client"), u"app", u"not the password", Port);
  WriteSession(u"Closed", u"127.0.0.1", Path("client"), u"app", kAdmin, zqbremotetest::FreePort());
  TfrmDBManagementUtility* w = Start();
  TScriptedAnswerer answers;
  answers.OnUnexpected = [](const std::u16string& D) { ADD_FAILURE() << "unexpected modal " << U8(D); };
  ConnectAs(u"Server", true);
  ASSERT_TRUE(DBConnected) << Messages();
  EXPECT_EQ(DBObject()->Session()->CharacterSet(), csUnicode);
  const std::u16string serverCaption =
      std::u16string(kCaption) + u":  \"Server\" IP: 127.0.0.1 Port: " + U16(std::to_string(Port));
  EXPECT_EQ(w->Caption(), serverCaption);
  // No server on the port: the connection error, no log-on window, the
  // caption kept.
  Dialogs.Messages.clear();
  ConnectAs(u"Closed", false);
  EXPECT_FALSE(DBConnected);
  ASSERT_EQ(Dialogs.Messages.size(), 1u) << Messages();
  EXPECT_NE(Dialogs.Messages[0].find(u"ZorbricDB Error #1100"), std::u16string::npos) << Messages();
  EXPECT_EQ(w->Caption(), serverCaption);
  EXPECT_TRUE(answers.Shown().empty()) << U8(answers.Shown()[0]);
  // A password the server refuses: the engine log-on window.
  answers.Expect(TModalKind::Form, u"Engine Log-On: \"ServerWrong\"", LogOnWith(kAdmin));
  ConnectAs(u"ServerWrong", true);
  EXPECT_EQ(answers.Pending(), 0u);
  EXPECT_TRUE(DBConnected) << Messages();
  // Then a local ANSI folder.
  ConnectAs(u"Ansi", true);
  EXPECT_TRUE(DBConnected) << Messages();
  EXPECT_EQ(w->Caption(), LocalCaption(u"Ansi", Path("ansi")));
}

// The log-on window, asking the Administrator's password of a new database:
// the note above the boxes, the boxes and buttons inside the window.
TEST(ScreenshotNewDatabase, TheWindowAsksThePasswordTwice) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TEngineLogOnForm form(nullptr);
  form.SetCaption(u"New Database: \"Fresh\"");
  form.AskForNewDatabase(u"/home/ann/UlmDB/Database");
  form.edtUser->SetText(u"Administrator");
  form.edtPassword->SetText(u"typed");
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QTest::qWait(50);
  const QImage image = form.grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/new-database.png");
  EXPECT_EQ(image.size(), QSize(320, 206));
  QLabel* note = nullptr;
  for (QLabel* l : form.findChildren<QLabel*>())
    if (l->text().startsWith("There is no database in")) note = l;
  ASSERT_NE(note, nullptr);
  // The note's text fits its box at the window's font (wrapped lines).
  const QRect needed = note->fontMetrics().boundingRect(QRect(0, 0, note->width(), 1000), Qt::TextWordWrap, note->text());
  EXPECT_LE(needed.height(), note->height()) << "the note is cut";
  // Top to bottom: note, user, password, again, buttons; all inside.
  EXPECT_LE(note->geometry().bottom(), form.edtUser->geometry().top());
  EXPECT_LT(form.edtUser->geometry().bottom(), form.edtPassword->geometry().top());
  EXPECT_LT(form.edtPassword->geometry().bottom(), form.edtConfirm->geometry().top());
  EXPECT_LT(form.edtConfirm->geometry().bottom(), form.btnOK->geometry().top());
  EXPECT_LT(form.btnOK->geometry().bottom(), 206);
  EXPECT_LT(form.btnCancel->geometry().right(), 320);
  // The password box shows mask characters, never the text typed.
  EXPECT_EQ(form.edtPassword->displayText().toStdString().find("typed"), std::string::npos);
  // The window's background at the note's left and under the buttons.
  EXPECT_EQ(QColor(image.pixel(3, 3)), QColor(image.pixel(3, 203)));
  form.Close();
}

}  // namespace
