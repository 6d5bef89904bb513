// Data updates through the stores of a real server process on 127.0.0.1:
// update files made by the engine on one database (SAVE UPDATES), copied
// through the server into "ServerDownloads", applied on the application's
// database by its procedure Updates_Execute (LOAD UPDATES), which leaves
// an upload in "Uploads"; on the main thread and on a worker thread with a
// session of its own; a failing update logged as a failure; the upgrade
// check that only tells.
#include "framework/data/uDB.h"
#include "framework/data/uThreads.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbstreams.h"
#include "tests/framework/data/ukvdataworld.h"
#include "tests/support/zqbthreadwait.h"

namespace {

using namespace kvtest;

// The stores and databases of an update exchange in the configuration of
// Folder: "central" holds two new orders saved as the update file "upd1" in
// the store "Staging"; "app" is published and has the same table.
void PrepareUpdateExchange(const std::string& Folder) {
  TZQBEngineManager engine;
  engine.Settings().SetConfigPath(U16(Folder));
  engine.Open();
  {
    TZQBLocalSessionManager session(&engine, false, true);
    session.SetManagerFactory(nullptr);
    session.Open(u"host:1", u"setup", u"setup");
    session.Login(u"Administrator", kAdmin);
    for (const char16_t* name : {u"Uploads", u"ServerDownloads", u"Staging"}) {
      TZQBStore* store = session.BeginCreateStore(name);
      store->SetPath(name);
      session.EndCreateStore(store);
    }
    TZQBDatabaseContainer* d = session.BeginCreateDatabase(u"central");
    d->SetPath(u"central");
    session.EndCreateDatabase(d);
    const std::u16string orders = u"CREATE TABLE Orders (ID INTEGER, Item VARCHAR(40), PRIMARY KEY (ID))";
    TZQBDatabaseManager* central = session.OpenDatabase(u"central", ltShared);
    Run(central, orders);
    Run(central, u"PUBLISH DATABASE \"central\"");
    Run(central, u"INSERT INTO Orders (ID, Item) VALUES (1, 'bolt'), (2, 'nut')");
    Run(central, u"SAVE UPDATES FOR DATABASE \"central\" AS \"upd1\" TO STORE \"Staging\"");
    session.CloseDatabase(central);
    TZQBDatabaseManager* app = session.OpenDatabase(u"app", ltShared);
    Run(app, orders);
    Run(app, u"PUBLISH DATABASE \"app\"");
    Run(app, u"CREATE PROCEDURE Updates_Execute (IN AuthorID VARCHAR(10)) BEGIN EXECUTE IMMEDIATE 'LOAD UPDATES FOR "
             u"DATABASE \"app\" FROM \"upd1\" IN STORE \"ServerDownloads\"'; EXECUTE IMMEDIATE 'SAVE UPDATES FOR "
             u"DATABASE \"app\" AS \"up' + AuthorID + '\" TO STORE \"Uploads\"'; END");
    session.CloseDatabase(app);
    session.Close();
  }
  engine.Close();
}

class TDataUpdateTest : public TDataWorldTest {
 protected:
  void TearDown() override {
    ReleaseDBObject();
    Server.reset();
    TDataWorldTest::TearDown();
  }
  TkvDBObject* StartAndConnect() {
    PrepareUpdateExchange(Path("config"));
    Port = zqbremotetest::FreePort();
    Server = std::make_unique<zqbremotetest::TServerProcess>();
    EXPECT_TRUE(Server->Start(ZQB_TEST_SERVER_PROGRAM, {"--config", Path("config"), "--port", std::to_string(Port)}))
        << Server->Lines();
    std::filesystem::create_directories(Path("client"));
    TkvDBObject* db = DBObject();
    db->ConnectPauseMs = 0;
    db->SetCharacterSet(csUnicode);
    db->Connect(u"127.0.0.1", u"app", u"app", kAdmin, U16(Path("client")), Port, u"Administrator", u"");
    EXPECT_TRUE(DBConnected) << (Dialogs.Messages.empty() ? std::string() : U8(Dialogs.Messages.back()));
    db->OnNotifyUpdateEvent = [this](bool Value) { Notified.push_back(Value); };
    return db;
  }
  // The update file travels from "Staging" to "ServerDownloads" through the
  // server.
  void CopyUpdateThroughServer(TkvDBObject* db) {
    TMemoryStream bytes;
    db->Session()->SaveStoreFileToStream(u"Staging", u"upd1.ZQBUpd", &bytes);
    ASSERT_GT(bytes.Size(), 0);
    bytes.SetPosition(0);
    db->Session()->SaveStreamToStoreFile(u"ServerDownloads", u"upd1.ZQBUpd", &bytes);
  }
  std::u16string OrderItems() {
    TkvQuery* q = DBExecQ();
    q->RefreshData(u"SELECT Item FROM Orders ORDER BY ID");
    std::u16string items;
    if (q->Active())
      for (q->First(); !q->Eof(); q->Next()) items += q->Fields(0)->AsString() + u";";
    q->CloseUnprepare();
    return items;
  }
  // Positions of the classes' paragraphs, newest first (the log prepends).
  std::vector<size_t> Positions(const std::vector<std::u16string>& Texts) {
    std::vector<size_t> at;
    for (const auto& t : Texts) at.push_back(Log.LogText().find(t));
    return at;
  }

  std::unique_ptr<zqbremotetest::TServerProcess> Server;
  int Port = 0;
  std::vector<bool> Notified;
};

TEST_F(TDataUpdateTest, TheRowsArriveAndTheLogShowsTheRunInOrder) {
  TkvDBObject* db = StartAndConnect();
  ASSERT_TRUE(DBConnected);
  CopyUpdateThroughServer(db);
  EXPECT_EQ(OrderItems(), u"");
  db->UpdatesExecute();
  EXPECT_EQ(OrderItems(), u"bolt;nut;");
  const std::vector<size_t> at =
      Positions({u"<p class=\"SectionEnd\">Updates Complete", u"<p class=\"Success\">Finished data updates: ",
                 u"<p class=\"Trying\">1 download(s) totalling 0.00 megabyte(s) to process ... uploads still to come",
                 u"<p class=\"SectionStart\">Starting data update with server: "});
  for (size_t i = 0; i < at.size(); ++i) ASSERT_NE(at[i], std::u16string::npos) << i << "\n" << U8(Log.LogText());
  EXPECT_LT(at[0], at[1]);
  EXPECT_LT(at[1], at[2]);
  EXPECT_LT(at[2], at[3]);
  EXPECT_NE(Log.LogText().find(u"1 upload(s) totalling 0.00 megabyte(s) processed"), std::u16string::npos)
      << U8(Log.LogText());
  EXPECT_EQ(Notified, (std::vector<bool>{true, false}));
  EXPECT_FALSE(db->UpdateInProgress());
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Updates Complete");
}

TEST_F(TDataUpdateTest, AFailingUpdateScriptIsLoggedAsAFailureNeverAsSuccess) {
  TkvDBObject* db = StartAndConnect();
  ASSERT_TRUE(DBConnected);
  ASSERT_EQ(db->ExecData(u"DROP PROCEDURE Updates_Execute"), u"SQL Executed OK");
  db->UpdatesExecute();
  // No downloads: the update still runs (and fails here).
  EXPECT_NE(Log.LogText().find(u"No downloads to process, no new data ... uploads still to come"), std::u16string::npos);
  EXPECT_NE(Log.LogText().find(u"<p class=\"MajorError\">Update Failed: <br>"), std::u16string::npos)
      << U8(Log.LogText());
  EXPECT_EQ(Log.LogText().find(u"class=\"Success\""), std::u16string::npos) << U8(Log.LogText());
  EXPECT_EQ(Log.LogText().find(u"Updates Complete"), std::u16string::npos);
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back().rfind(u"Exec Script caused error: ", 0), 0u) << U8(Dialogs.Messages.back());
  EXPECT_EQ(Notified, (std::vector<bool>{true, false}));
}

TEST_F(TDataUpdateTest, TheWorkerRunsTheUpdateOnItsOwnSessionAndReportsAtItsEnd) {
  TkvDBObject* db = StartAndConnect();
  ASSERT_TRUE(DBConnected);
  CopyUpdateThroughServer(db);
  db->RunThreadedDataUpdate();
  ASSERT_NE(db->ThreadCaller(), nullptr);
  EXPECT_TRUE(db->UpdateInProgress());
  // The worker reports only through its termination handler, which runs
  // when the main thread processes its queue.
  ASSERT_TRUE(zqbtest::WaitUntil([&] {
    Application()->ProcessMessages();
    return !db->UpdateInProgress();
  }));
  EXPECT_EQ(db->ThreadCaller()->UpdateThread, nullptr);
  EXPECT_EQ(OrderItems(), u"bolt;nut;");
  const std::u16string& log = Log.LogText();
  const size_t end = log.find(u"<p class=\"SectionEnd\">UPDATES COMPLETE: ");
  const size_t start = log.find(u"<p class=\"SectionStart\">Starting data update with server: ");
  ASSERT_NE(end, std::u16string::npos) << U8(log);
  ASSERT_NE(start, std::u16string::npos);
  EXPECT_LT(end, start);
  // The worker's own log is the hidden part, its completion line first.
  EXPECT_NE(log.find(u"<div class=\"Hidden\"><p class=\"SectionEnd\">Update process completed "), std::u16string::npos)
      << U8(log);
  EXPECT_NE(log.find(u"<p class=\"Success\">Data-Connection Created. </p>"), std::u16string::npos);
  EXPECT_EQ(log.find(u"MajorError"), std::u16string::npos);
  EXPECT_EQ(Notified, (std::vector<bool>{true, false}));
}

TEST_F(TDataUpdateTest, AWorkerWhoseSessionIsRefusedEndsThroughItsHandlerWithTheError) {
  TkvDBObject* db = StartAndConnect();
  ASSERT_TRUE(DBConnected);
  Server->Kill();
  db->RunThreadedDataUpdate();
  ASSERT_TRUE(zqbtest::WaitUntil([&] {
    Application()->ProcessMessages();
    return !db->UpdateInProgress();
  }));
  const std::u16string& log = Log.LogText();
  EXPECT_NE(log.find(u"<p class=\"MajorError\">Update caused an error: Hover over this message to see the full "
                     u"details."),
            std::u16string::npos)
      << U8(log);
  EXPECT_NE(log.find(u"UPDATES COMPLETE: "), std::u16string::npos);
  ASSERT_EQ(Dialogs.Exceptions.size(), 1u);
  EXPECT_NE(Dialogs.Exceptions[0].find(u"ZorbricDB Error #"), std::u16string::npos) << U8(Dialogs.Exceptions[0]);
  EXPECT_NO_THROW(db->Disconnect());
}

TEST_F(TDataUpdateTest, TheUpgradeCheckOnlyTellsOnceAndStartsNothing) {
  TkvDBObject* db = StartAndConnect();
  ASSERT_TRUE(DBConnected);
  Application()->SetTitle(u"UpdTest");
  // A program file in the store, newer than ours by far: told once.
  const std::string program = Path("UpdTest.EXE");
  {
    std::ofstream f(program);
    f << "#!/bin/sh\ntouch " << Path("started") << "\n";
  }
  std::filesystem::last_write_time(program, std::filesystem::last_write_time(program) - std::chrono::hours(72));
  db->UpgradeProgramFile = program;
  TStringStream bytes(u"#!/bin/sh\ntouch started\n");
  bytes.SetPosition(0);
  db->Session()->SaveStreamToStoreFile(u"ServerDownloads", u"UpdTest.EXE", &bytes);
  db->TestForUpgrades();
  ASSERT_FALSE(Dialogs.Messages.empty()) << U8(Log.LogText());
  EXPECT_EQ(Dialogs.Messages.back().rfind(u"A check of your Cloud Download Store shows there is a new version", 0), 0u);
  const size_t told = Dialogs.Messages.size();
  db->TestForUpgrades();
  EXPECT_EQ(Dialogs.Messages.size(), told);
  EXPECT_FALSE(std::filesystem::exists(Path("started")));
  EXPECT_FALSE(std::filesystem::exists(Path("config/ServerDownloads/started")));
  Application()->SetTitle(u"");
}

}  // namespace
