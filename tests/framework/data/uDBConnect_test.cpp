// Connecting the application database object to what the tools make: a
// folder in ANSI, a folder in Unicode (as the example program makes it), a
// new folder made with the Administrator's password given, and a server
// process on 127.0.0.1 on a Unicode folder. The character set is found
// without a setting; one connect follows another, refused or not.
#include <filesystem>
#include <fstream>

#include "framework/data/uDB.h"
#include "tests/framework/data/ukvdataworld.h"

namespace {

using namespace kvtest;

// Exercises the connect and create calls of the global database object against real folders and a
// real server process. A test prepares what it needs under Path, connects through ConnectLocalTo
// or Connect, then judges the outcome by DBConnected, LastConnectErrorCode and the texts in
// Dialogs.Messages, often with a query through FirstValue to show that the connection works. The
// object lives on between connects until Fresh or TearDown releases it, and several tests rely on
// what it carries over. Dialogs.Messages accumulates in the same way, so it is cleared before a
// step whose messages are counted.
class TDBConnectTest : public TDataWorldTest {
 protected:
  // Goes from the user of a connection to what it uses: first the database object, then the server
  // process object, then the base world.
  void TearDown() override {
    ReleaseDBObject();
    Server.reset();
    TDataWorldTest::TearDown();
  }
  // A fresh database object, as a program starts with: nothing set.
  TkvDBObject* Fresh() {
    // Without the release, DBObject() would hand back the existing object with the character set
    // it found last. Pointers taken before this call must not be used after it.
    ReleaseDBObject();
    TkvDBObject* db = DBObject();
    // The value belongs to the object, so it is set again after each release.
    db->ConnectPauseMs = 0;
    return db;
  }
  // Works on whichever object is current, never on a fresh one, so a test can chain connects on
  // one object. DBName is passed for two of Connect's arguments.
  void ConnectLocalTo(const std::string& Folder, const std::u16string& DBName = u"app",
                      const std::u16string& Password = kAdmin) {
    DBObject()->Connect(u"", DBName, DBName, Password, U16(Folder), 12010, u"Administrator", u"");
  }
  // Gives the first column of the first row as text, or "(none)" without a row, so a missing row
  // is not mistaken for an empty value. The text is copied into v before the query closes, because
  // the field belongs to the open result.
  std::u16string FirstValue(const std::u16string& SQL) {
    TkvQuery* q = DBExecQ();
    q->RefreshData(SQL);
    const std::u16string v = q->DataPresent() ? q->Fields(0)->AsString() : u"(none)";
    q->CloseUnprepare();
    return v;
  }
  // Streamed into failure texts even when no message was shown, so the empty list is handled
  // first: back() on it would be undefined.
  std::string LastMessage() const { return Dialogs.Messages.empty() ? std::string() : U8(Dialogs.Messages.back()); }
  // Runs a program to its end (bounded); its exit status.
  int RunProgram(const std::string& Program, const std::vector<std::string>& Args, std::string* Output = nullptr) {
    zqbremotetest::TServerProcess p;
    p.Start(Program, Args, 120000);
    // Stopped before its lines are read, so that Output covers the whole run. Output is filled
    // whatever the status, which lets a failed assertion print it.
    const int status = p.Stop(120000);
    if (Output != nullptr) *Output = p.Lines();
    return status;
  }
  void StartServer(const std::string& Program, const std::string& Folder) {
    Port = zqbremotetest::FreePort();
    Server = std::make_unique<zqbremotetest::TServerProcess>();
    // ASSERT_TRUE needs a function returning void, so this helper leaves its results in Server and
    // Port instead of returning them.
    ASSERT_TRUE(Server->Start(Program, {"--config", Folder, "--port", std::to_string(Port)})) << Server->Lines();
  }

  // Null in the tests that stay local.
  std::unique_ptr<zqbremotetest::TServerProcess> Server;
  int Port = 0;
};

TEST_F(TDBConnectTest, AFolderConnectsInTheCharacterSetItWasMadeIn) {
  // Only the ANSI folder is made here; the Unicode one, Path("config"), is used as the base
  // fixture leaves it.
  PrepareAppConfiguration(Path("ansi"), csAnsi);
  struct TCase {
    std::string Folder;
    TZQBCharacterSet Made;
  };
  // Each from a fresh object, and each after the other one.
  for (const TCase& c : {TCase{Path("ansi"), csAnsi}, TCase{Path("config"), csUnicode}, TCase{Path("ansi"), csAnsi}}) {
    // Drops the set remembered from the round before, so each folder is detected from the same
    // starting state. Whichever set that state tries first, one of the two folders needs the
    // other.
    Fresh();
    Dialogs.Messages.clear();
    ConnectLocalTo(c.Folder);
    ASSERT_TRUE(DBConnected) << c.Folder << ": " << LastMessage();
    EXPECT_TRUE(Dialogs.Messages.empty()) << LastMessage();
    EXPECT_EQ(DBObject()->Session()->CharacterSet(), c.Made) << c.Folder;
    EXPECT_EQ(DBObject()->CharacterSet(), c.Made) << "tried first next time";
    EXPECT_EQ(FirstValue(u"SELECT Name FROM Items WHERE N = 0"), u"zero");
    EXPECT_EQ(DBObject()->LastConnectErrorCode(), 0);
  }
  // One object, switching between the two folders.
  for (const TCase& c : {TCase{Path("config"), csUnicode}, TCase{Path("ansi"), csAnsi}, TCase{Path("config"), csUnicode}}) {
    // There is no Fresh in this loop. The first loop ended on ANSI and each step here changes the
    // set, so every connect starts from a remembered set that does not fit the folder.
    ConnectLocalTo(c.Folder);
    ASSERT_TRUE(DBConnected) << c.Folder << ": " << LastMessage();
    EXPECT_EQ(DBObject()->Session()->CharacterSet(), c.Made) << c.Folder;
    EXPECT_EQ(FirstValue(u"SELECT COUNT(*) FROM People"), u"2");
  }
  // The last clear was in the final round of the first loop, so this covers all three switches:
  // the refusal of the first set tried must not reach the user.
  EXPECT_TRUE(Dialogs.Messages.empty()) << LastMessage();
}

TEST_F(TDBConnectTest, AFolderTheExampleProgramMadeConnects) {
  const std::string folder = Path("example");
  // The file ends with a newline but the connect below gives the password without one, so the
  // program must not count the line end as part of it.
  WriteText("admin.pw", "example secret\n");
  WriteText("make.sql", "CREATE TABLE Items (N INTEGER, Name VARCHAR(20), PRIMARY KEY (N));\n"
                        "INSERT INTO Items (N, Name) VALUES (7, 'seven');\n");
  std::string output;
  ASSERT_EQ(RunProgram(ZQB_RUNSQL_PROGRAM, {"--password-file", Path("admin.pw"), folder, Path("make.sql")}, &output), 0)
      << output;
  TkvDBObject* db = Fresh();
  db->Connect(u"", u"example", u"example", u"example secret", U16(folder), 12010, u"Administrator", u"");
  ASSERT_TRUE(DBConnected) << LastMessage();
  EXPECT_EQ(db->Session()->CharacterSet(), csUnicode);
  EXPECT_EQ(FirstValue(u"SELECT Name FROM Items WHERE N = 7"), u"seven");
  // The folder stays the example program's: it reads it again.
  db->Disconnect();
  WriteText("read.sql", "SELECT Name FROM Items;\n");
  ASSERT_EQ(RunProgram(ZQB_RUNSQL_PROGRAM, {"--password-file", Path("admin.pw"), folder, Path("read.sql")}, &output), 0)
      << output;
  // RunProgram assigns the output instead of appending, so "seven" can only come from this second
  // run.
  EXPECT_NE(output.find("seven"), std::string::npos) << output;
}

TEST_F(TDBConnectTest, AMismatchStillRefusedNamesBothCharacterSets) {
  // A configuration enciphered with another password is refused in either
  // set: the refusal says both were tried.
  const std::string folder = Path("other");
  std::filesystem::create_directories(folder);
  {
    // Uses the engine directly because the folder needs its own encryption password, which has to
    // be set before Open.
    TZQBEngineManager engine;
    engine.Settings().SetConfigPath(U16(folder));
    engine.Settings().SetEncryptionPassword(u"another cipher");
    engine.Open();
    {
      // The session holds a pointer to the engine, so this inner block ends its life before the
      // engine is closed.
      TZQBLocalSessionManager session(&engine, false, true);
      session.SetManagerFactory(nullptr);
      session.Settings().SetAdministratorPassword(kAdmin);
      session.Open(u"host:1", u"setup", u"setup");
      session.Login(u"Administrator", kAdmin);
      session.Close();
    }
    engine.Close();
  }
  TkvDBObject* db = Fresh();
  ConnectLocalTo(folder);
  EXPECT_FALSE(DBConnected);
  ASSERT_EQ(Dialogs.Messages.size(), 1u) << "the refusal is shown once";
  const std::u16string& m = Dialogs.Messages.front();
  EXPECT_NE(m.find(u"First stage Database Connection Error: \rSession Connection Failed LINE: uDB3044"),
            std::u16string::npos)
      << U8(m);
  // The engine reports a wrong cipher with the same text as a wrong character set. One refusal
  // therefore does not tell the two apart, and only after both sets were tried is the result
  // final.
  EXPECT_NE(m.find(u"character set not matching the character set in use by the engine"), std::u16string::npos)
      << U8(m);
  EXPECT_NE(m.find(u"\rThe connection was tried in both character sets, ANSI and Unicode."), std::u16string::npos)
      << U8(m);
  EXPECT_EQ(db->LastConnectErrorCode(), 100);
  // And the next connect works.
  ConnectLocalTo(Path("config"));
  EXPECT_TRUE(DBConnected) << LastMessage();
}

TEST_F(TDBConnectTest, ANewFolderIsMadeWithTheAdministratorsPasswordGiven) {
  struct TCase {
    std::string Folder;
    bool MakeEmptyFirst;
  };
  // The first folder is missing together with its parent "new", so both levels have to be made;
  // the second exists but is empty. The outcome must be the same.
  for (const TCase& c : {TCase{Path("new/missing"), false}, TCase{Path("empty"), true}}) {
    if (c.MakeEmptyFirst) std::filesystem::create_directories(c.Folder);
    TkvDBObject* db = Fresh();
    EXPECT_FALSE(TkvDBObject::ConfigurationExists(U16(c.Folder)));
    Dialogs.Messages.clear();
    ASSERT_TRUE(db->CreateLocalDatabase(U16(c.Folder), u"Data", u"chosen pw", u"")) << LastMessage();
    EXPECT_TRUE(TkvDBObject::ConfigurationExists(U16(c.Folder)));
    EXPECT_FALSE(DBConnected) << "nothing is left connected";
    // The password given logs on; another one, or the empty one, is refused.
    for (const char16_t* wrong : {u"", u"admin secret"}) {
      Dialogs.Messages.clear();
      ConnectLocalTo(c.Folder, u"Data", wrong);
      EXPECT_FALSE(DBConnected) << U8(wrong);
      // 501 is the code for a refused password. The next test relies on it to tell that refusal
      // from a missing database.
      EXPECT_EQ(db->LastConnectErrorCode(), 501) << LastMessage();
    }
    Dialogs.Messages.clear();
    ConnectLocalTo(c.Folder, u"Data", u"chosen pw");
    ASSERT_TRUE(DBConnected) << c.Folder << ": " << LastMessage();
    EXPECT_EQ(db->Session()->CharacterSet(), csUnicode) << "made in the engine's own set";
    EXPECT_EQ(db->ExecData(u"CREATE TABLE T (N INTEGER)"), u"SQL Executed OK");
    EXPECT_EQ(db->ExecData(u"INSERT INTO T (N) VALUES (4)"), u"SQL Executed OK, 1 rows affected.");
    EXPECT_EQ(FirstValue(u"SELECT N FROM T"), u"4");
    EXPECT_TRUE(std::filesystem::is_directory(c.Folder + "/Data")) << "the database's own folder";
    db->Disconnect();
  }
  // A folder with a configuration is left as it is, and so is one given no
  // password or a name that is no folder name.
  struct TRefusal {
    std::string Folder;
    std::u16string Name, Password, Why;
  };
  const std::vector<TRefusal> refusals = {
      {Path("config"), u"Data", u"pw", u"The folder holds a database configuration already."},
      {Path("nopw"), u"Data", u"", u"The Administrator's password may not be empty."},
      {Path("badname"), u"../up", u"pw", u"\"../up\" is no plain folder name."},
  };
  for (const TRefusal& r : refusals) {
    Dialogs.Messages.clear();
    EXPECT_FALSE(Fresh()->CreateLocalDatabase(U16(r.Folder), r.Name, r.Password, u"")) << r.Folder;
    ASSERT_EQ(Dialogs.Messages.size(), 1u) << r.Folder;
    // The reason follows the folder after a carriage return, which ties each refusal to its own
    // cause. For "nopw" the text ends with the folder in quotes, a colon, the return and the
    // sentence about the empty password.
    EXPECT_NE(Dialogs.Messages[0].find(u"was not made in \"" + U16(r.Folder) + u"\":\r" + r.Why), std::u16string::npos)
        << LastMessage();
  }
  // Name and password are checked before the disk is touched, so a refused call leaves no folder
  // behind.
  EXPECT_FALSE(std::filesystem::exists(Path("nopw")));
  EXPECT_FALSE(std::filesystem::exists(Path("badname")));
  ConnectLocalTo(Path("config"));
  EXPECT_TRUE(DBConnected) << "the existing configuration still opens: " << LastMessage();
}

TEST_F(TDBConnectTest, AConnectWithoutAConfigurationGivesItsAdministratorThePasswordConnectedWith) {
  // The configuration a connect makes can be logged on to again.
  const std::string folder = Path("implicit");
  std::filesystem::create_directories(folder);
  TkvDBObject* db = Fresh();
  ConnectLocalTo(folder, u"Data", u"given pw");
  EXPECT_FALSE(DBConnected) << "no database \"Data\" in it yet";
  EXPECT_TRUE(TkvDBObject::ConfigurationExists(U16(folder)));
  // The logon succeeds and the connect fails later, at the database, so the session is still
  // there.
  ASSERT_NE(db->Session(), nullptr);
  EXPECT_NE(db->LastConnectErrorCode(), 501) << LastMessage();
  // The first connect made the configuration; only this second one shows that the password was
  // stored in it.
  ConnectLocalTo(folder, u"Data", u"given pw");
  EXPECT_NE(db->LastConnectErrorCode(), 501) << "the password given is the Administrator's: " << LastMessage();
  // Without this counter-check the two above would also pass if the password were never compared.
  ConnectLocalTo(folder, u"Data", u"another pw");
  EXPECT_EQ(db->LastConnectErrorCode(), 501) << LastMessage();
}

TEST_F(TDBConnectTest, OneConnectFollowsAnotherRefusedOrNot) {
  PrepareAppConfiguration(Path("second"), csAnsi);
  // One object serves all six steps, so whatever a refused connect leaves behind meets the next
  // one.
  TkvDBObject* db = Fresh();
  struct TStep {
    std::string Folder;
    std::u16string Password;
    bool Connects;
  };
  const std::vector<TStep> steps = {
      {Path("config"), u"wrong", false},   // refused password first
      {Path("second"), kAdmin, true},      // then another folder
      {Path("nowhere"), kAdmin, false},    // a folder that is not there
      {Path("config"), kAdmin, true},      // then the first again
      {Path("second"), u"wrong", false},   // refused after a connected one
      {Path("second"), kAdmin, true},
  };
  for (const TStep& s : steps) {
    Dialogs.Messages.clear();
    ConnectLocalTo(s.Folder, u"app", s.Password);
    EXPECT_EQ(DBConnected, s.Connects) << s.Folder << " " << U8(s.Password) << ": " << LastMessage();
    if (s.Connects) {
      EXPECT_TRUE(Dialogs.Messages.empty()) << LastMessage();
      EXPECT_EQ(db->ConfigFolder(), U16(s.Folder));
      EXPECT_EQ(FirstValue(u"SELECT Name FROM Items WHERE N = 0"), u"zero");
    } else {
      ASSERT_EQ(Dialogs.Messages.size(), 1u) << s.Folder;
      // Engine settings can be changed only while the engine is stopped. This text would mean that
      // a connect tried to change them while the engine of the step before was still running.
      EXPECT_EQ(Dialogs.Messages[0].find(u"Cannot perform this operation when the engine has been started"),
                std::u16string::npos)
          << LastMessage();
      EXPECT_NE(db->LastConnectErrorCode(), 0);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(Path("nowhere"))) << "a plain connect makes no folder";
}

TEST_F(TDBConnectTest, AUnicodeServerIsReachedWithoutASetting) {
  StartServer(ZQB_SERVER_PROGRAM, Path("config"));
  // The server process has Path("config") open, so the client side gets a folder of its own.
  std::filesystem::create_directories(Path("client"));
  TkvDBObject* db = Fresh();
  db->Connect(u"127.0.0.1", u"app", u"app", kAdmin, U16(Path("client")), Port, u"Administrator", u"");
  ASSERT_TRUE(DBConnected) << LastMessage();
  EXPECT_TRUE(Dialogs.Messages.empty()) << LastMessage();
  EXPECT_EQ(db->Session()->CharacterSet(), csUnicode);
  EXPECT_EQ(FirstValue(u"SELECT Name FROM Items WHERE N = 0"), u"zero");
  // Then a local ANSI folder, and the server again.
  PrepareAppConfiguration(Path("ansi"), csAnsi);
  ConnectLocalTo(Path("ansi"));
  ASSERT_TRUE(DBConnected) << LastMessage();
  EXPECT_EQ(db->Session()->CharacterSet(), csAnsi);
  // The local connect left ANSI as the remembered set, so the way back to the server has to find
  // Unicode anew.
  db->Connect(u"127.0.0.1", u"app", u"app", kAdmin, U16(Path("client")), Port, u"Administrator", u"");
  ASSERT_TRUE(DBConnected) << LastMessage();
  EXPECT_EQ(db->Session()->CharacterSet(), csUnicode);
  // Another signature is refused in both sets, and says so.
  Dialogs.Messages.clear();
  // Differs from the connects above in the last argument alone, the signature.
  db->Connect(u"127.0.0.1", u"app", u"app", kAdmin, U16(Path("client")), Port, u"Administrator", u"OtherSig1234");
  EXPECT_FALSE(DBConnected);
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_NE(Dialogs.Messages[0].find(u"The stream signature was not received"), std::u16string::npos) << LastMessage();
  EXPECT_NE(Dialogs.Messages[0].find(u"tried in both character sets, ANSI and Unicode. The server may hold another "
                                     u"signature than the session's."),
            std::u16string::npos)
      << LastMessage();
  // A closed port gives 1100 as well, as the next test shows, so only the message texts tell a
  // signature refusal from a server that cannot be reached.
  EXPECT_EQ(db->LastConnectErrorCode(), 1100);
  // The built-in signature again: connected.
  db->Connect(u"127.0.0.1", u"app", u"app", kAdmin, U16(Path("client")), Port, u"Administrator", u"");
  EXPECT_TRUE(DBConnected) << LastMessage();
}

TEST_F(TDBConnectTest, AClosedPortGivesTheConnectionErrorOnce) {
  const int closed = zqbremotetest::FreePort();
  std::filesystem::create_directories(Path("client"));
  TkvDBObject* db = Fresh();
  db->Connect(u"127.0.0.1", u"app", u"app", kAdmin, U16(Path("client")), closed, u"Administrator", u"");
  EXPECT_FALSE(DBConnected);
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_NE(Dialogs.Messages[0].find(u"ZorbricDB Error #1100"), std::u16string::npos) << LastMessage();
  // The sentence about both sets belongs to refusals that a character set could explain; here it
  // would mislead the user.
  EXPECT_EQ(Dialogs.Messages[0].find(u"both character sets"), std::u16string::npos) << "not a character-set refusal";
  EXPECT_EQ(db->LastConnectErrorCode(), 1100);
  // The same object must recover from the failed remote connect and open a local folder.
  ConnectLocalTo(Path("config"));
  EXPECT_TRUE(DBConnected) << LastMessage();
}

}  // namespace
