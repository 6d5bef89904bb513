// Session components in remote mode against a real server process (the
// test server, which is zqbserver with procedures of its own, some of them
// answered through the engine component's server events), and the engine
// component as a server engine up to the point where it would listen.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/zqbcompdatabase.h"
#include "engine/components/zqbcompengine.h"
#include "engine/components/zqbcomperror.h"
#include "engine/components/zqbcompserver.h"
#include "engine/components/zqbcompsession.h"
#include "engine/components/zqbcomptable.h"
#include "engine/remote/zqbmixedsession.h"
#include "engine/remote/zqbremotesession.h"
#include "engine/remote/zqbserver.h"
#include "tests/engine/remote/zqbremoteworld.h"

namespace zqbcompremote_test {

namespace {

using namespace zqbremotetest;

// The server runs as a process of its own on the folder "config", while the global engine of this
// process uses "client". StartServer is called by each test that needs the server, since some do
// without it.
class TComponentsRemoteTest : public TScratchFolderTest {
 protected:
  TComponentsRemoteTest() : TScratchFolderTest("zqbcompremote") {}
  void SetUp() override {
    TScratchFolderTest::SetUp();
    ZQBComponentsInitialize();
    std::filesystem::create_directories(Path("client"));
    GetGlobalEngine()->SetConfigPath(U16(Path("client")));
  }
  // The components are finalized while the server still runs. The start hook is cleared because it
  // may refer to variables of a finished test, and the server is stopped before the scratch folder
  // with its files is removed.
  void TearDown() override {
    ZQBComponentsFinalize();
    SetServerEngineStartHook(nullptr);
    Server.reset();
    TScratchFolderTest::TearDown();
  }

  void StartServer() {
    // The configuration has to be in place before the server starts on it, and the port is picked
    // first because both the command line and the sessions use it.
    PrepareConfiguration(Path("config"));
    Port = FreePort();
    Server = std::make_unique<TServerProcess>();
    ASSERT_TRUE(Server->Start(ZQB_TEST_SERVER_PROGRAM, {"--config", Path("config"), "--port", std::to_string(Port)}))
        << Server->Lines();
  }

  // A closed remote session component for the server, as User.
  std::unique_ptr<TZQBSession> RemoteSession(const std::u16string& Name, const std::u16string& User = u"Administrator",
                                             const std::u16string& Password = kAdminPassword) {
    auto session = std::make_unique<TZQBSession>(nullptr);
    session->SetSessionName(Name);
    session->SetSessionType(stRemote);
    // Port is still 0 until StartServer or the test itself has set it, so this helper must be
    // called after that.
    session->SetRemotePort(Port);
    session->SetRemotePing(false);
    session->SetRemoteConnectionTimeout(30);
    session->SetLoginUser(User);
    session->SetLoginPassword(Password);
    return session;
  }
  // The cast to a reference throws std::bad_cast if the handle is another kind of manager. The
  // session must have its remote manager, so the tests call this after Open.
  static TZQBRemoteSessionManager& Remote(TZQBSession& Session) {
    return dynamic_cast<TZQBRemoteSessionManager&>(*Session.Handle());
  }
  // Opens Database as "farDb" on the database "db" of the session "far".
  static void OpenFarDatabase(TZQBDatabase& Database) {
    // The component has no session as owner here and finds it by the name "far", so a session of
    // that name must already be open.
    Database.SetDatabaseName(u"farDb");
    Database.SetDatabase(u"db");
    Database.SetSessionName(u"far");
    Database.Open();
  }
  static void Param(TZQBRemoteSessionManager& S, const std::u16string& Name, int32_t Kind, int32_t Value) {
    AddParam(S, Name, Kind, Value);
  }

  std::unique_ptr<TServerProcess> Server;
  int Port = 0;
};

// Returns the raised error for further checks. Errors of other types pass through and fail the
// test.
template <typename TStep>
EZQBError ComponentErrorOf(TStep&& Step) {
  try {
    Step();
  } catch (const EZQBError& e) {
    return e;
  }
  // FAIL cannot be used in a function that returns a value, so the failure is only recorded and a
  // stand-alone error with the text "none" is returned.
  ADD_FAILURE() << "no EZQBError raised";
  return EZQBError(std::runtime_error("none"));
}

TEST_F(TComponentsRemoteTest, RemoteSessionConnectsLogsInAndPassesSettingsOnAtOnce) {
  StartServer();
  std::vector<int32_t> traced;  // outlives the session, whose close is traced too
  auto session = RemoteSession(u"far");
  session->SetRemoteTimeout(120);
  session->SetRemoteTrace(true);
  // The handler is set before Open, so the login message is traced as well. It is checked for the
  // password, which must not show up in the trace text.
  session->OnRemoteTrace = [&](TObject* Sender, const TZQBRemoteTrace& Trace) {
    EXPECT_EQ(Sender, session.get());
    traced.push_back(Trace.FunctionCode);
    EXPECT_EQ(Trace.Info.find(kAdminPassword), std::u16string::npos) << "a password in a trace";
  };
  session->Open();
  ASSERT_TRUE(session->Connected());
  EXPECT_EQ(session->CurrentUser(), u"Administrator");
  EXPECT_GT(session->CurrentRemoteID(), 0);
  TZQBRemoteSessionManager& remote = Remote(*session);
  EXPECT_EQ(remote.Port(), Port);
  EXPECT_EQ(remote.Timeout(), 120);
  EXPECT_FALSE(remote.Ping());
  // The login shows up in the trace as function code 3.
  EXPECT_NE(std::find(traced.begin(), traced.end(), 3), traced.end()) << "the login was traced";
  EXPECT_EQ(remote.GetRemoteServerName(), u"ZQBSrvr");

  // The remote settings of rule N reach the open session at once; the
  // others need a closed one.
  session->SetRemoteTimeout(90);
  // The value is cut to 9 by the component first, and the cut value is what reaches the open
  // session.
  session->SetRemoteCompression(12);
  EXPECT_EQ(remote.Timeout(), 90);
  EXPECT_EQ(remote.Compression(), 9);
  EXPECT_TRUE(session->Connected());
  try {
    // Another port would mean another connection, so this setting is refused while the session is
    // open.
    session->SetRemotePort(Port + 1);
    ADD_FAILURE() << "RemotePort changed on an open session";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Cannot perform this operation on an open session");
  }
  session->Close();
  EXPECT_FALSE(session->Connected());
  // The ID names the session on the server and goes back to 0 on close, so a caller that needs it
  // later must read it before.
  EXPECT_EQ(session->CurrentRemoteID(), 0);
}

TEST_F(TComponentsRemoteTest, DatabaseComponentOnTheServerCommitsAndRollsBack) {
  StartServer();
  auto session = RemoteSession(u"far");
  session->Open();
  TZQBDatabase database(nullptr);
  OpenFarDatabase(database);
  ASSERT_TRUE(database.Connected());
  // The insert below runs on the server and needs the number the server knows this database by.
  // Only the remote manager has that number.
  auto* handle = dynamic_cast<TZQBRemoteDatabaseManager*>(database.Handle());
  ASSERT_NE(handle, nullptr);
  TZQBRemoteSessionManager& remote = Remote(*session);
  // Calls a procedure of the test server to insert one row. Passing the server's handle makes the
  // insert use the database the component has opened, and so fall into its transaction.
  auto insert = [&](int32_t ID) {
    // The parameter list stays with the session between calls, so the values of the previous
    // insert have to be removed first.
    remote.ParamValues().RemoveAll();
    Param(remote, u"DB", ZQB_PARAM_INPUT, handle->ServerHandle());
    Param(remote, u"ID", ZQB_PARAM_INPUT, ID);
    remote.CallServerProcedure(u"Insert");
  };

  database.StartTransaction(TZQBStringsArray{}, -1);
  EXPECT_TRUE(database.InTransaction());
  insert(1);
  database.Commit(true);
  EXPECT_FALSE(database.InTransaction());
  database.StartTransaction(TZQBStringsArray{}, -1);
  insert(2);
  database.Rollback();
  EXPECT_FALSE(database.InTransaction());
  database.Close();
  session->Close();
  // The rows are read from the server's folder after the close: 1 was committed, and 2 was rolled
  // back.
  EXPECT_EQ(StoredIds(Path("config")), std::vector<int32_t>({1}));
}

// A table component on the server caches its edits in the client: cancel
// forgets them, apply writes them to the server, and the table reads on
// from the server after either.
TEST_F(TComponentsRemoteTest, TableComponentCachesUpdatesThroughTheServer) {
  StartServer();
  auto session = RemoteSession(u"far");
  session->Open();
  TZQBDatabase database(nullptr);
  OpenFarDatabase(database);
  TZQBTable table(nullptr);
  table.SetSessionName(u"far");
  table.SetDatabaseName(u"farDb");
  table.SetTableName(u"t");
  table.Open();
  // Adds one row through the table component. Outside cached updates Post sends it to the server,
  // and during them the row stays in the client.
  auto append = [&](int32_t ID) {
    table.Append();
    table.FieldByName(u"ID")->SetAsInteger(ID);
    table.Post();
  };
  // These two rows are posted before caching begins, so they are the stored state that a cancel
  // goes back to.
  append(1);
  append(2);

  table.BeginCachedUpdates();
  ASSERT_TRUE(table.CachingUpdates());
  append(3);
  EXPECT_TRUE(table.CachedUpdatesModified());
  table.CancelCachedUpdates();
  EXPECT_FALSE(table.CachingUpdates());
  // Row 3 existed only in the client and is gone after the cancel, which leaves rows 1 and 2.
  EXPECT_EQ(table.RecordCount(), 2);

  table.BeginCachedUpdates();
  append(4);
  // Delete works on the current row, so the search must have found ID 1 first. The ASSERT stops
  // the test before a wrong row could be deleted.
  ASSERT_TRUE(table.Locate(u"ID", Variant(1), 0));
  table.Delete();
  table.ApplyCachedUpdates();
  EXPECT_FALSE(table.CachingUpdates());
  // Two stored rows, plus the new 4, minus the deleted 1, make two again. The count alone would
  // not show the change, so ID 4 is looked up as well.
  EXPECT_EQ(table.RecordCount(), 2);
  EXPECT_TRUE(table.Locate(u"ID", Variant(4), 0));
  table.Close();
  database.Close();
  session->Close();
  // The server's files hold 2 and 4, which shows that apply wrote both the insert and the delete.
  EXPECT_EQ(StoredIds(Path("config")), std::vector<int32_t>({2, 4}));
}

TEST_F(TComponentsRemoteTest, ServerProcedureThroughTheEngineComponentsEvent) {
  StartServer();
  auto session = RemoteSession(u"far");
  session->Open();
  TZQBRemoteSessionManager& remote = Remote(*session);

  remote.ParamValues().RemoveAll();
  Param(remote, u"In", ZQB_PARAM_INPUT, 21);
  Param(remote, u"Out", ZQB_PARAM_OUTPUT, 0);
  // The server's handler doubles In and puts the result in Out: 21 gives 42.
  remote.CallServerProcedure(u"CompDouble");
  EXPECT_EQ(remote.ParamValues().FindByName(u"Out")->AsInteger(), 42);
  EXPECT_EQ(remote.ParamValues().FindByName(u"In")->AsInteger(), 21) << "an input is not sent back";

  // A failing handler: its error reaches the client, its outputs do not.
  remote.ParamValues().RemoveAll();
  // The output starts as 7, so finding 7 after the failed call shows that the failure did not
  // overwrite it.
  Param(remote, u"Out", ZQB_PARAM_OUTPUT, 7);
  std::u16string message;
  // ErrorOf returns the error code and fills in the message. Any code but 0 will do, since the
  // text is what identifies the handler's error.
  EXPECT_NE(ErrorOf([&] { remote.CallServerProcedure(u"CompFail"); }, &message), 0);
  EXPECT_NE(message.find(u"The component procedure failed"), std::u16string::npos) << U8(message);
  EXPECT_EQ(remote.ParamValues().FindByName(u"Out")->AsInteger(), 7);

  // The procedure object's call-backs reach the calling client.
  std::vector<std::u16string> seen;
  remote.SetOnStatusMessage([&](const std::u16string& M) { seen.push_back(u"status:" + M); });
  remote.SetOnLogMessage([&](const std::u16string& M) { seen.push_back(u"log:" + M); });
  remote.SetOnProgress([&](int32_t Percent, bool& Continue) {
    seen.push_back(u"progress:" + U16(std::to_string(Percent)));
    // The answer travels back to the procedure on the server, which reports it through Out.
    Continue = false;
  });
  remote.ParamValues().RemoveAll();
  // Out starts as -1, so the 0 checked below can only have come from the server.
  Param(remote, u"Out", ZQB_PARAM_OUTPUT, -1);
  remote.CallServerProcedure(u"CompCallbacks");
  EXPECT_EQ(seen, std::vector<std::u16string>({u"status:comp status", u"log:comp log", u"progress:25"}));
  EXPECT_EQ(remote.ParamValues().FindByName(u"Out")->AsInteger(), 0) << "the client's Continue came back";
}

// The first session leaves a full life on the server, from login to close. The second one then
// asks the server what its event handlers counted for it.
TEST_F(TComponentsRemoteTest, ServerSessionEventsCarryTheApplicationsObject) {
  StartServer();
  auto first = RemoteSession(u"first");
  first->Open();
  // The ID has to be kept before the close, because afterwards the component reports 0.
  const int32_t firstID = first->CurrentRemoteID();
  first->Close();  // logout, disconnect and close on the server

  auto second = RemoteSession(u"second");
  second->Open();
  TZQBRemoteSessionManager& remote = Remote(*second);
  int32_t logins = 0, asked = 0, carried = 0;
  // The server may still be working on the first session's end when the second asks, so the
  // question is repeated every 20 milliseconds until the count is reached or the time is up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TServerProcess::kWait);
  do {
    // The list is rebuilt on each turn, so the outputs start from 0 and no answer of an earlier
    // turn is left over.
    remote.ParamValues().RemoveAll();
    Param(remote, u"ID", ZQB_PARAM_INPUT, firstID);
    for (const char16_t* name : {u"Logins", u"Asked", u"Carried"}) Param(remote, name, ZQB_PARAM_OUTPUT, 0);
    remote.CallServerProcedure(u"CompEvents");
    logins = remote.ParamValues().FindByName(u"Logins")->AsInteger();
    asked = remote.ParamValues().FindByName(u"Asked")->AsInteger();
    carried = remote.ParamValues().FindByName(u"Carried")->AsInteger();
    if (carried >= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  // Both sessions logged in, the first and the one that is asking.
  EXPECT_EQ(logins, 2);
  EXPECT_EQ(asked, 2);
  // Logout and close at least found the object the login event left.
  EXPECT_GE(carried, 2);
}

TEST_F(TComponentsRemoteTest, ServerTraceEventSeesTheClientsMessagesButNoLogin) {
  StartServer();
  auto session = RemoteSession(u"traced");
  session->Open();
  TZQBRemoteSessionManager& remote = Remote(*session);
  // This call also gives the server a message to trace, which the count below relies on.
  EXPECT_EQ(remote.GetRemoteServerName(), u"ZQBSrvr");
  remote.ParamValues().RemoveAll();
  Param(remote, u"ID", ZQB_PARAM_INPUT, 0);
  // The outputs start as -1, which would fail both checks below, so an answer that never arrives
  // cannot pass for a good one.
  for (const char16_t* name : {u"Logins", u"Asked", u"Carried", u"Traced", u"TracedLogin"})
    Param(remote, name, ZQB_PARAM_OUTPUT, -1);
  remote.CallServerProcedure(u"CompEvents");
  // The counter is read while other messages may have been traced too, so only a lower limit is
  // checked.
  EXPECT_GE(remote.ParamValues().FindByName(u"Traced")->AsInteger(), 2) << "connect and server name";
  EXPECT_EQ(remote.ParamValues().FindByName(u"TracedLogin")->AsInteger(), 0) << "a login is never traced";
}

TEST_F(TComponentsRemoteTest, RefusedLoginsGiveComponentErrorsAndLeaveTheSessionClosed) {
  StartServer();
  // One case per way of refusal. In the first the password is checked and found wrong; in the
  // second the login event refuses the user, so the password plays no part.
  struct TCase {
    const char* Name;
    std::u16string User;
    std::u16string Password;
    bool NotAllowed;  // refused before the credentials were looked at
  };
  const TCase cases[] = {
      {"wrong password", u"Administrator", u"not the password", false},
      {"refused by the component's login event", u"comprefused", u"whatever", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each turn makes a new session under the same name, which works because the one before is
    // destroyed at the end of its turn.
    auto session = RemoteSession(u"far", c.User, c.Password);
    std::vector<std::string> events;
    session->AfterConnect = [&](TObject*) { events.push_back("AfterConnect"); };
    session->BeforeDisconnect = [&](TObject*) { events.push_back("BeforeDisconnect"); };
    session->AfterDisconnect = [&](TObject*) { events.push_back("AfterDisconnect"); };
    const EZQBError error = ComponentErrorOf([&] { session->Open(); });
    EXPECT_NE(error.ErrorCode(), 0);
    EXPECT_NE(error.ErrorCode(), 9999) << "the server's code, not a component one";
    // Two truth values are compared, so the text must be there for the refused user and must be
    // absent for the wrong password.
    EXPECT_EQ(error.ErrorMsg().find(u"Login not allowed") != std::u16string::npos, c.NotAllowed)
        << U8(error.ErrorMsg());
    EXPECT_EQ(error.ErrorMsg().find(u"not the password"), std::u16string::npos) << "no password in errors";
    EXPECT_FALSE(session->Connected());
    // As with a local session, the connection is made before the login is refused: it is taken
    // down again with both disconnect events and never counts as connected.
    EXPECT_EQ(events, std::vector<std::string>({"BeforeDisconnect", "AfterDisconnect"}));
  }
}

TEST_F(TComponentsRemoteTest, UnreachableServerIsAComponentError) {
  // No server is started in this test, so nothing is expected to listen on the free port.
  Port = FreePort();
  auto session = RemoteSession(u"nowhere");
  // This is the shortest timeout the setter accepts, since it raises 0 to 1. It replaces the
  // helper's 30 and keeps the wait for the failure short.
  session->SetRemoteConnectionTimeout(1);
  const EZQBError error = ComponentErrorOf([&] { session->Open(); });
  EXPECT_EQ(error.ErrorCode(), 1100);
  EXPECT_FALSE(session->Connected());
}

TEST_F(TComponentsRemoteTest, ALostConnectionAsksTheReconnectQuestion) {
  StartServer();
  // The relay passes the traffic between client and server and can cut it, so the connection is
  // lost while the server and its session live on.
  TRelay relay(Port);
  // The handler's state outlives the session: its close may ask once more.
  int asked = 0;
  bool answer = true;
  auto session = RemoteSession(u"far");
  // The helper has set the server's own port, which must be replaced, or the cut would not touch
  // this connection.
  session->SetRemotePort(relay.Port());
  // The handler reads answer by reference, so the test can change the reply between two cuts
  // without setting a new handler. The last argument is left as it comes.
  session->OnRemoteReconnect = [&](TObject* Sender, bool& Continue, bool&) {
    EXPECT_EQ(Sender, session.get());
    ++asked;
    Continue = answer;
  };
  session->Open();
  TZQBRemoteSessionManager& remote = Remote(*session);
  const int32_t id = session->CurrentRemoteID();

  relay.Cut();
  // The lost connection is noticed by the next call. It asks the question, reconnects and still
  // returns its result, so the caller sees no error.
  EXPECT_EQ(remote.GetRemoteServerName(), u"ZQBSrvr");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(session->CurrentRemoteID(), id) << "the same server session";

  answer = false;
  relay.Cut();
  std::u16string message;
  // With the answer no, the call that noticed the loss fails, and its message says that the
  // reconnect was cancelled.
  EXPECT_NE(ErrorOf([&] { remote.GetRemoteServerName(); }, &message), 0);
  EXPECT_EQ(asked, 2);
  EXPECT_NE(message.find(ZQB_TEXT_RECONNECT_CANCELLED), std::u16string::npos) << U8(message);
}

// The client engine keeps a store definition that points to a store on the server, so saving a
// file through a local session must place it on the server.
TEST_F(TComponentsRemoteTest, LocalSessionReachesARemoteStoreThroughItsMixedSession) {
  StartServer();
  // The local engine gets a password of its own, apart from the server's. The local session logs
  // in with this one, while the store carries the server's.
  GetGlobalEngine()->SetAdministratorPassword(u"local admin");
  TZQBSession local(nullptr);
  local.SetSessionName(u"here");
  local.SetLoginUser(u"Administrator");
  local.SetLoginPassword(u"local admin");
  local.Open();
  auto* manager = dynamic_cast<TZQBMixedSessionManager*>(local.Handle());
  ASSERT_NE(manager, nullptr);
  // "far" is the store's name in the local configuration, and "files" is the store it stands for
  // on the server. The address, port and login say how to get there.
  TZQBStore* store = manager->BeginCreateStore(u"far");
  store->SetStoreType(ZQBStoreTypeRemote);
  store->SetAddress(u"127.0.0.1");
  store->SetPort(Port);
  store->SetUserName(u"Administrator");
  store->SetPassword(kAdminPassword);
  store->SetRemoteStore(u"files");
  store->SetPing(false);
  store->SetTimeout(30);
  manager->EndCreateStore(store);

  const std::string bytes(5000, 'q');
  TZQBMemoryStream out(1);
  out.Write(bytes.data(), int32_t(bytes.size()));
  // Writing leaves the position at the end of the stream, so it is set back to the start before
  // the stream is saved.
  out.SetPosition(int64_t(0));
  manager->SaveStreamToStoreFile(u"far", u"c.txt", out);
  local.Close();

  // The file is in the server's store, as a remote session sees it.
  auto remote = RemoteSession(u"far");
  // This session goes straight to the server, so what it finds does not depend on the local store
  // definition.
  remote->Open();
  TZQBStoreManager* files = Remote(*remote).OpenStore(u"files", ltShared, false);
  // The file list is filled by this call, so it has to come before the list is read.
  files->RefreshFiles(u"*");
  ASSERT_EQ(files->FilesList().NumStoreFiles(), 1);
  EXPECT_EQ(files->FilesList().StoreFiles(0).Name(), u"c.txt");
  EXPECT_EQ(files->FilesList().StoreFiles(0).Size(), int64_t(bytes.size()));
  Remote(*remote).CloseStore(files);
}

// ---- The engine component as a server engine, stopped before it listens -------------------

TEST_F(TComponentsRemoteTest, ServerEngineTakesTheComponentsServerSettingsAtStart) {
  TZQBEngine* engine = GetGlobalEngine();
  // The engine type is set first because it changes the manager behind Handle. The settings below
  // are meant for the server manager, which the cast confirms.
  engine->SetEngineType(etServer);
  ASSERT_NE(dynamic_cast<TZQBServerEngineManager*>(engine->Handle()), nullptr);
  engine->SetServerName(u"Named");
  engine->SetServerDescription(u"Described");
  engine->SetServerAddress(u"127.0.0.1");
  engine->SetServerPort(FreePort());
  engine->SetServerSessionTimeout(10);  // stored as 60
  engine->SetServerDeadSessionInterval(45);
  engine->SetServerDeadSessionExpiration(5);  // stored as 10
  engine->SetServerMaxDeadSessions(3);
  engine->SetServerThreadCacheSize(2);
  engine->SetServerEncryptedOnly(true);
  engine->SetServerEncryptionPassword(u"comms secret");
  engine->SetAdministratorPassword(u"admin secret");
  TStringList blocked;
  blocked.Add(u"10.*");
  engine->SetServerBlockedAddresses(&blocked);
  engine->SetServerTrace(true);
  // Tracing reaches the manager without a start, unlike the settings that are checked in the hook
  // below.
  EXPECT_TRUE(static_cast<TZQBServerEngineManager*>(engine->Handle())->Tracing) << "written at once";

  // The hook copies the manager's settings in here, so they can still be checked after the failed
  // start.
  struct TSeen {
    std::u16string Name, Description, Address, CommsPassword, AdministratorPassword;
    int32_t Port = 0, Timeout = 0, Interval = 0, Expiration = 0, MaxDead = 0, Threads = 0;
    bool EncryptedOnly = false;
    std::vector<std::u16string> Authorized, Blocked;
  } seen;
  // The hook runs during the start, once the component's settings have reached the manager. Its
  // exception then ends the start before the server would listen.
  SetServerEngineStartHook([&](TZQBServerEngineManager& S) {
    // The list fills the members by position, so it must follow the order of their declaration:
    // five texts, six numbers, the flag, and two lists that are filled below.
    seen = {S.Name, S.Description, S.Address, S.Settings().CommsEncryptionPassword(), S.AdministratorPassword,
            S.Port, S.Timeout, S.DeadSessionInterval, S.DeadSessionExpiration, S.MaxDeadSessions,
            S.ThreadCacheSize, S.EncryptedOnly.load(), {}, {}};
    for (int32_t i = 0; i < S.AuthorizedAddresses.Count(); ++i) seen.Authorized.push_back(S.AuthorizedAddresses.Strings()[size_t(i)]);
    for (int32_t i = 0; i < S.BlockedAddresses.Count(); ++i) seen.Blocked.push_back(S.BlockedAddresses.Strings()[size_t(i)]);
    throw EZQBException(1100, u"stopped before listening");
  });
  std::vector<std::string> events;
  engine->SetBeforeStop([&](TObject*) { events.push_back("BeforeStop"); });
  engine->SetAfterStop([&](TObject*) { events.push_back("AfterStop"); });
  engine->SetAfterStart([&](TObject*) { events.push_back("AfterStart"); });
  const EZQBError error = ComponentErrorOf([&] { engine->SetActive(true); });
  // The hook's code 1100 comes out of SetActive unchanged, inside a component error.
  EXPECT_EQ(error.ErrorCode(), 1100);
  EXPECT_FALSE(engine->Active());
  // As on a client engine, a failed start runs the stop events and never the after-start event.
  EXPECT_EQ(events, std::vector<std::string>({"BeforeStop", "AfterStop"}));

  EXPECT_EQ(seen.Name, u"Named");
  EXPECT_EQ(seen.Description, u"Described");
  EXPECT_EQ(seen.Address, u"127.0.0.1");
  EXPECT_EQ(seen.Port, engine->ServerPort());
  // The component had already raised the 10 to 60 when it was set, and the manager gets the stored
  // value. In the same way the expiration of 5 arrives as 10.
  EXPECT_EQ(seen.Timeout, 60);
  EXPECT_EQ(seen.Interval, 45);
  EXPECT_EQ(seen.Expiration, 10);
  EXPECT_EQ(seen.MaxDead, 3);
  EXPECT_EQ(seen.Threads, 2);
  EXPECT_TRUE(seen.EncryptedOnly);
  EXPECT_EQ(seen.CommsPassword, u"comms secret") << "the server's password replaces the engine's";
  EXPECT_EQ(seen.AdministratorPassword, u"admin secret");
  // No authorized addresses were set here, so this is the default entry, while the blocked list
  // holds what the test put in.
  EXPECT_EQ(seen.Authorized, std::vector<std::u16string>({u"*"}));
  EXPECT_EQ(seen.Blocked, std::vector<std::u16string>({u"10.*"}));

  // Stopped: the server calls refuse; a remote session cannot connect.
  try {
    engine->GetServerUpTime();
    ADD_FAILURE() << "GetServerUpTime on a stopped engine";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Cannot perform this operation when the engine has not been started");
  }
  auto session = RemoteSession(u"inServer");
  bool beforeConnect = false;
  session->BeforeConnect = [&](TObject*) { beforeConnect = true; };
  try {
    session->Open();
    ADD_FAILURE() << "a remote session connected in a server engine";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Cannot connect a remote session with the server engine");
  }
  // The refusal comes before the before-connect event, earlier than the check for a missing
  // session name, which comes after it.
  EXPECT_FALSE(beforeConnect);
  // The refused Open must not have started the engine, although opening a local session would do
  // that.
  EXPECT_FALSE(engine->Active());
  // Going back to the client type is possible because the engine is stopped, and it puts a manager
  // of another kind behind Handle.
  engine->SetEngineType(etClient);
  EXPECT_EQ(dynamic_cast<TZQBServerEngineManager*>(engine->Handle()), nullptr);
}

}  // namespace

}  // namespace zqbcompremote_test
