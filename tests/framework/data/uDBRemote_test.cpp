// The application database object through a real server process on
// 127.0.0.1: connect, log on and run the services remotely; a server killed
// under the connected application gives the lost-connection question and
// the program goes on cleanly.
#include "framework/data/uDB.h"
#include "tests/framework/data/ukvdataworld.h"

namespace {

using namespace kvtest;

class TDBObjectRemoteTest : public TDataWorldTest {
 protected:
  // The database object goes first, while the server process is still there to answer its
  // disconnect. After that the process ends, and the base class cleans up last.
  void TearDown() override {
    ReleaseDBObject();
    Server.reset();
    TDataWorldTest::TearDown();
  }
  // Must run before ConnectRemote, because Port stays 0 until a free one is chosen here. A failed
  // start returns from this function only, and the output of the server is added to the message.
  void StartServer() {
    Port = zqbremotetest::FreePort();
    Server = std::make_unique<zqbremotetest::TServerProcess>();
    ASSERT_TRUE(Server->Start(ZQB_TEST_SERVER_PROGRAM, {"--config", Path("config"), "--port", std::to_string(Port)}))
        << Server->Lines();
  }
  TkvDBObject* ConnectRemote() {
    std::filesystem::create_directories(Path("client"));
    TkvDBObject* db = DBObject();
    db->ConnectPauseMs = 0;
    db->SetCharacterSet(csUnicode);
    db->Connect(u"127.0.0.1", u"app", u"app", kAdmin, U16(Path("client")), Port, u"Administrator", u"");
    // The function returns a value, so the fatal ASSERT form cannot be used here. The callers
    // therefore assert DBConnected themselves before going on.
    EXPECT_TRUE(DBConnected) << (Dialogs.Messages.empty() ? std::string() : U8(Dialogs.Messages.back()));
    return db;
  }

  std::unique_ptr<zqbremotetest::TServerProcess> Server;
  int Port = 0;
};

TEST_F(TDBObjectRemoteTest, ConnectsLogsOnAndRunsTheServicesThroughTheServer) {
  StartServer();
  TkvDBObject* db = ConnectRemote();
  ASSERT_TRUE(DBConnected);
  EXPECT_EQ(db->IPAddress(), u"127.0.0.1");
  EXPECT_EQ(db->ConnectionDetails(), u"IP: 127.0.0.1 Port: " + U16(std::to_string(Port)) + u" DBName: app");
  EXPECT_NE(Dialogs.TimedMessages.front().find(u"Connecting to REMOTE database app \rIP Address: 127.0.0.1 Port: "),
            std::u16string::npos);
  EXPECT_EQ(db->TableFieldNamesList(u"Items"), u"\"N\", \"Name\"");
  Dialogs.LogOns.push_back({u"Bob O'Neil", u"bob pw"});
  ASSERT_TRUE(db->LogOn());
  EXPECT_EQ(db->GetSecurityLevel(), 1);
  EXPECT_EQ(db->ExecData(u"INSERT INTO Items (N, Name) VALUES (1, 'one')"), u"SQL Executed OK, 1 rows affected.");
  // The row inserted through the database object is deleted through RunSQL. The count of 1 shows
  // that both routes reach the same remote data.
  EXPECT_EQ(RunSQL(u"DELETE FROM Items WHERE N = 1"), u"SQL Executed OK, 1 rows affected.");
  SystemIniFile()->WriteString(u"Remote", u"Key", u"value", true);
  EXPECT_EQ(SystemIniFile()->ReadString(u"Remote", u"Key", u"", true), u"value");
  db->Disconnect();
  EXPECT_FALSE(DBConnected);
}

TEST_F(TDBObjectRemoteTest, AKilledServerGivesTheLostConnectionQuestion) {
  StartServer();
  TkvDBObject* db = ConnectRemote();
  ASSERT_TRUE(DBConnected);
  Server->Kill();
  // The scripted answer is No, so the program carries on with a dead connection, which is the
  // state the rest of the test needs.
  Dialogs.Questions.push_back({u"Connection to database seems to have been lost, Exit Now?", false});
  TkvQuery q(nullptr);
  // RefreshData handles the failure itself: nothing is thrown, the query stays closed and the log
  // gets the entry.
  q.RefreshData(u"SELECT * FROM Items");
  EXPECT_FALSE(q.Active());
  EXPECT_NE(Log.LogText().find(u"CONNECTION EXCEPTION ... "), std::u16string::npos) << U8(Log.LogText());
  // An exception that reaches the application's handler gives the exit
  // question and sends no report.
  Dialogs.Questions.push_back({u"Database Connection Lost. \rExit Application now?", false});
  try {
    // Unlike RefreshData, this call lets its exception out, so the test can pass it on to the
    // application's handler as an event loop would.
    db->Database()->StartTransaction(TZQBStringsArray{}, -1);
    ADD_FAILURE() << "a lost server answered";
  } catch (...) {
    Application()->HandleException(nullptr);
  }
  EXPECT_NE(Log.LogText().find(u"SERVER SESSION HAS BEEN LOST OR REMOVED."), std::u16string::npos);
  EXPECT_TRUE(Dialogs.Exceptions.empty()) << U8(Dialogs.Exceptions.empty() ? u"" : Dialogs.Exceptions[0]);
  // Disconnecting has to work without a server, since TearDown releases the same object
  // afterwards.
  EXPECT_NO_THROW(db->Disconnect());
  EXPECT_FALSE(DBConnected);
}

}  // namespace
