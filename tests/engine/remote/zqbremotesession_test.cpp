// A remote session of this process against the server program: the whole
// road from connect to logout, server procedures and their call-backs,
// refusals of connects, logins and reconnects.
#include <gtest/gtest.h>

#include <random>

#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbdatetime.h"
#include "engine/values/zqbparams.h"
#include "tests/engine/remote/zqbremoteworld.h"
#include "tests/support/zqbthreadwait.h"

namespace zqbremotetest {
namespace {

using zqbtest::WaitUntil;

class RemoteSession : public TRemoteTest {
 protected:
  // Sessions and ConnectedSessionCount of the test server.
  static std::pair<int32_t, int32_t> Counts(TZQBRemoteSessionManager& S) {
    const TServerCounts c = ServerCounts(S);
    return {c.Sessions, c.Connected};
  }
};

TEST_F(RemoteSession, ServesTheWholeRoadFromConnectToLogout) {
  StartServer();
  TZQBRemoteSessionManager& s = NewSession();
  EXPECT_TRUE(s.Connected());
  EXPECT_EQ(s.ServerEngineVersion(), 23600);
  EXPECT_EQ(s.ServerEngineBuild(), 1);
  EXPECT_GT(s.ServerHandle(), 0);
  EXPECT_EQ(s.ServerUniqueID().size(), 38u);
  s.Login(u"Administrator", kAdminPassword);
  EXPECT_EQ(s.GetRemoteServerName(), u"ZQBSrvr");
  EXPECT_EQ(s.GetRemoteServerDescription(), u"ZorbricDB Server");
  const int64_t v = s.ServerEngineVersion();
  EXPECT_EQ(std::to_string(v / 10000) + "." + std::to_string(v / 100 % 100) + " Build " +
                std::to_string(s.ServerEngineBuild()),
            "2.36 Build 1");
  const double local = TimeStampValueToDateTime(CurrentTimeStamp(false));
  const double utc = TimeStampValueToDateTime(CurrentTimeStamp(true));
  EXPECT_NEAR(s.GetRemoteDateTime(), local, 10.0 / 86400);
  EXPECT_NEAR(s.GetRemoteUTCDateTime(), utc, 10.0 / 86400);

  TZQBDatabaseManager* db = s.OpenDatabase(u"db", ltShared);
  ASSERT_NE(db, nullptr);
  db->StartTransaction({}, -1);
  db->Commit(false, true);
  db->StartTransaction({u"t"}, 1000);
  db->Rollback();
  // Commit without a transaction: the engine's error travels back.
  EXPECT_NE(ErrorOf([&] { db->Commit(true, false); }), 0);
  s.CloseDatabase(db);
  EXPECT_EQ(db, nullptr);

  // 200 KiB of random bytes both ways through the store, byte for byte.
  std::mt19937 random(54);
  std::string bytes(200 * 1024, '\0');
  for (char& c : bytes) c = char(random() & 0xFF);
  TZQBMemoryStream out(1);
  out.Write(bytes.data(), int32_t(bytes.size()));
  out.SetPosition(int64_t(0));
  s.SaveStreamToStoreFile(u"files", u"copy.bin", out);
  TZQBMemoryStream in(1);
  s.SaveStoreFileToStream(u"files", u"copy.bin", in);
  ASSERT_EQ(in.Size(), int64_t(bytes.size()));
  EXPECT_EQ(std::memcmp(in.Memory(), bytes.data(), bytes.size()), 0);
  // The store lists it, and a name with a path is refused by the store.
  TZQBStoreManager* store = s.OpenStore(u"files", ltShared, false);
  store->RefreshFiles(u"*");
  ASSERT_EQ(store->FilesList().NumStoreFiles(), 1);
  EXPECT_EQ(store->FilesList().StoreFiles(0).Name(), u"copy.bin");
  EXPECT_EQ(store->FilesList().StoreFiles(0).Size(), int64_t(bytes.size()));
  EXPECT_EQ(ErrorOf([&] { store->BeginReadFile(u"../config/ZQBConfig.ZQBCfg"); }), 1306);
  store->CopyFile(u"copy.bin", u"copy2.bin");
  store->RenameFile(u"copy2.bin", u"copy3.bin");
  store->DeleteFile(u"copy3.bin");
  store->RefreshFiles(u"*");
  EXPECT_EQ(store->FilesList().NumStoreFiles(), 1);
  s.CloseStore(store);

  s.Logout();
  EXPECT_FALSE(s.Connected());
  EXPECT_FALSE(s.LoggedIn());
  s.Close();
  EXPECT_EQ(Server->Stop(), 0) << Server->Lines();
  EXPECT_TRUE(Server->HasLine("Information 306 0")) << Server->Lines();
}

TEST_F(RemoteSession, CallsServerProceduresWithTheirCallbacks) {
  StartTestServer();
  TZQBRemoteSessionManager& s = LoggedIn();
  AddParam(s, u"In", ZQB_PARAM_INPUT, 21);
  AddParam(s, u"Out", ZQB_PARAM_OUTPUT, 0);
  s.CallServerProcedure(u"Double");
  EXPECT_EQ(s.ParamValues().FindByName(u"Out")->AsInteger(), 42);
  // The server wrote -1 into the input; it is not sent back.
  EXPECT_EQ(s.ParamValues().FindByName(u"In")->AsInteger(), 21);

  std::vector<std::u16string> seen;
  s.SetOnStatusMessage([&](const std::u16string& M) { seen.push_back(u"status:" + M); });
  s.SetOnLogMessage([&](const std::u16string& M) { seen.push_back(u"log:" + M); });
  s.SetOnProgress([&](int32_t Percent, bool& Continue) {
    seen.push_back(u"progress:" + U16(std::to_string(Percent)));
    Continue = false;
  });
  s.ParamValues().RemoveAll();
  AddParam(s, u"Continue", ZQB_PARAM_OUTPUT, 7);
  s.CallServerProcedure(u"Callbacks");
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"status:status", u"log:log", u"progress:50"}));
  EXPECT_EQ(s.ParamValues().FindByName(u"Continue")->AsInteger(), 0);
}

TEST_F(RemoteSession, RefusesWhatTheServerCannotGrant) {
  StartTestServer();
  // Nothing listens: 1100 naming the address, and the session stays closed.
  const int nowhere = FreePort();
  TZQBRemoteSessionManager& lost = NewSession(nowhere, false);
  std::u16string message;
  EXPECT_EQ(ErrorOf([&] { lost.Open(u"h:1", u"c", u"d"); }, &message), 1100);
  EXPECT_NE(message.find(u"A connection to the server at '127.0.0.1' cannot be established"), std::u16string::npos)
      << U8(message);
  EXPECT_FALSE(lost.Opened());
  EXPECT_EQ(lost.Socket(), nullptr);

  struct TLoginCase {
    std::u16string User;
    std::u16string Password;
    std::u16string Message;
  };
  const std::vector<TLoginCase> cases = {
      {std::u16string(41, u'a'), u"x", u"Login failed (Login not allowed)"},
      {u"refused", u"x", u"Login failed (Login not allowed)"},
  };
  for (const auto& c : cases) {
    TZQBRemoteSessionManager& s = NewSession();
    EXPECT_EQ(ErrorOf([&] { s.Login(c.User, c.Password); }, &message), 501) << U8(c.User);
    EXPECT_EQ(message, c.Message);
    // The session and the connection stay.
    EXPECT_EQ(s.GetRemoteServerName(), u"ZQBSrvr");
  }
  // 40 characters reach the engine, which does not know the user.
  TZQBRemoteSessionManager& forty = NewSession();
  EXPECT_EQ(ErrorOf([&] { forty.Login(std::u16string(40, u'a'), u"x"); }, &message), 501);
  EXPECT_EQ(message, u"Login failed (The user name or password is incorrect)");
}

TEST_F(RemoteSession, SlowsRepeatedLoginFailuresAndThenAdmits) {
  StartTestServer();
  TZQBRemoteSessionManager& s = NewSession();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ErrorOf([&] { s.Login(u"Administrator", u"wrong"); }), 501);
  const auto waited = std::chrono::steady_clock::now() - start;
  // 1 s, 2 s and 4 s held back.
  EXPECT_GE(waited, std::chrono::milliseconds(6500));
  EXPECT_TRUE(Server->WaitForLine("Warning 3 501")) << Server->Lines();
  s.Login(u"Administrator", kAdminPassword);
  EXPECT_TRUE(s.LoggedIn());
  // Another session is served as before.
  EXPECT_EQ(LoggedIn().GetRemoteServerName(), u"ZQBSrvr");
}

TEST_F(RemoteSession, RefusesUnencryptedClientsAndBlockedAddresses) {
  struct TCase {
    std::vector<std::string> Options;
    int32_t Code;
    std::string Text;
    std::string Logged;
  };
  const std::vector<TCase> cases = {
      {{"--encrypted-only"}, 1105, "An encrypted connection is required", "Error 2 1105"},
      {{"--blocked", "127.0.0.*"}, 1104, "The IP address 127.0.0.1 is blocked", "Error 2 1104"},
      {{"--authorized", "10.*"}, 1104, "The IP address 127.0.0.1 is blocked", "Error 2 1104"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Options[0]);
    Port = FreePort();
    StartServer(c.Options);
    TZQBRemoteSessionManager& s = NewSession(0, false);
    std::u16string message;
    EXPECT_EQ(ErrorOf([&] { s.Open(u"h:1", u"c", u"d"); }, &message), c.Code);
    EXPECT_EQ(U8(message), c.Text);
    EXPECT_TRUE(Server->WaitForLine(c.Logged)) << Server->Lines();
    if (c.Code == 1105) {
      // An encrypted client is admitted.
      TZQBRemoteSessionManager& e = NewSession(0, false);
      e.SetEncrypted(true);
      e.Open(u"h:1", u"c", u"d");
      e.Login(u"Administrator", kAdminPassword);
      EXPECT_EQ(e.GetRemoteServerName(), u"ZQBSrvr");
    }
    EXPECT_EQ(Server->Stop(), 0);
  }
}

TEST_F(RemoteSession, AnEncryptedSessionLoginFailureSaysOnlyThatItFailed) {
  StartTestServer();
  TZQBRemoteSessionManager& s = NewSession(0, false);
  s.SetEncrypted(true);
  s.Open(u"h:1", u"c", u"d");
  std::u16string message;
  EXPECT_EQ(ErrorOf([&] { s.Login(u"refused", u"x"); }, &message), 501);
  EXPECT_EQ(message, u"Login failed (The user name or password is incorrect)");
}

TEST_F(RemoteSession, ReconnectsAfterItsConnectionWasCutIntoTheSameSession) {
  StartTestServer();
  TRelay relay(Port);
  TZQBRemoteSessionManager& s = LoggedIn(relay.Port());
  TZQBRemoteSessionManager& watcher = LoggedIn();
  const int32_t handle = s.ServerHandle();
  TZQBDatabaseManager* db = s.OpenDatabase(u"db", ltShared);
  EXPECT_EQ(Counts(watcher), std::make_pair(2, 2));
  relay.Cut();
  // The server notices the lost connection and keeps the session.
  EXPECT_TRUE(WaitUntil([&] { return Counts(watcher) == std::make_pair(2, 1); })) << Server->Lines();
  // The next call reconnects into the same session, with its database.
  EXPECT_EQ(s.GetRemoteServerName(), u"ZQBSrvr");
  EXPECT_EQ(s.ServerHandle(), handle);
  EXPECT_EQ(relay.Connections(), 2);
  db->StartTransaction({}, -1);
  db->Rollback();
  EXPECT_EQ(Counts(watcher), std::make_pair(2, 2));
  s.CloseDatabase(db);
}

TEST_F(RemoteSession, ARequestWhoseReplyWasLostIsNotRunTwice) {
  StartTestServer();
  TRelay relay(Port);
  TZQBRemoteSessionManager& s = LoggedIn(relay.Port());
  TZQBDatabaseManager* db = s.OpenDatabase(u"db", ltShared);
  auto insert = [&](int32_t Id) {
    s.ParamValues().RemoveAll();
    TZQBParamValue* handle = s.ParamValues().CreateNew();
    handle->SetName(u"DB");
    handle->SetParamType(ZQB_PARAM_INPUT);
    handle->SetDataType(ZQB_DT_INTEGER);
    handle->SetAsInteger(static_cast<TZQBRemoteDatabaseManager*>(db)->ServerHandle());
    TZQBParamValue* id = s.ParamValues().CreateNew();
    id->SetName(u"ID");
    id->SetParamType(ZQB_PARAM_INPUT);
    id->SetDataType(ZQB_DT_INTEGER);
    id->SetAsInteger(Id);
    s.CallServerProcedure(u"Insert");
  };
  insert(1);
  relay.DropNextReply();
  std::u16string message;
  // The server ran it; the client reconnects and says it did not send it again.
  EXPECT_EQ(ErrorOf([&] { insert(2); }, &message), 1101);
  EXPECT_NE(message.find(u"it was not sent again"), std::u16string::npos) << U8(message);
  EXPECT_TRUE(s.Connected());
  // Sending it again now is the caller's choice: the row is already there.
  EXPECT_NE(ErrorOf([&] { insert(2); }), 0);
  insert(3);
  s.CloseDatabase(db);
  s.Logout();
  EXPECT_EQ(Server->Stop(), 0);
  EXPECT_EQ(StoredIds(ConfigFolder()), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(RemoteSession, AReconnectNeedsTheSessionsOwnIdentity) {
  StartTestServer();
  TZQBRemoteSessionManager& s = LoggedIn();
  TRawClient raw(Port);
  // The handle alone, or with a made-up ID, takes over nothing.
  for (const std::u16string& id : {std::u16string(), std::u16string(u"{00000000-0000-4000-8000-000000000000}")}) {
    TRawClient guess(Port);
    std::u16string message;
    const int32_t code = guess.Request(
        ZQB_REQ_RECONNECT,
        [&](TZQBMemoryStream& S) {
          S.WriteCurrency(23600);
          S.WriteInteger(1);
          S.WriteString(u"Standard");
          S.WriteBoolean(false);
          S.WriteString(u"testhost:1");
          S.WriteString(u"client");
          S.WriteInteger(1);
          S.WriteInteger(s.ServerHandle());
          S.WriteString(id);
        },
        &message, true);
    EXPECT_EQ(code, 1107);
    EXPECT_EQ(message, u"The session ID " + U16(std::to_string(s.ServerHandle())) +
                           u" is no longer present on the server");
    EXPECT_TRUE(guess.WaitClosed());
  }
  EXPECT_TRUE(Server->WaitForLine("Error 5 1107")) << Server->Lines();
  // The session itself was not touched.
  EXPECT_EQ(s.GetRemoteServerName(), u"ZQBSrvr");
}

TEST_F(RemoteSession, AfterLogoutTheSessionIsGone) {
  StartTestServer();
  TZQBRemoteSessionManager& s = LoggedIn();
  const int32_t handle = s.ServerHandle();
  const std::u16string id = s.ServerUniqueID();
  s.Logout();
  TZQBRemoteSessionManager& watcher = LoggedIn();
  EXPECT_TRUE(WaitUntil([&] { return Counts(watcher).first == 1; }));
  TRawClient raw(Port);
  const int32_t code = raw.Request(
      ZQB_REQ_RECONNECT,
      [&](TZQBMemoryStream& S) {
        S.WriteCurrency(23600);
        S.WriteInteger(1);
        S.WriteString(u"Standard");
        S.WriteBoolean(false);
        S.WriteString(u"testhost:1");
        S.WriteString(u"client");
        S.WriteInteger(1);
        S.WriteInteger(handle);
        S.WriteString(id);
      },
      nullptr, true);
  EXPECT_EQ(code, 1107);
}

TEST_F(RemoteSession, AServerStoppedUnderLoggedInSessionsClosesThemFirst) {
  // The test server's component hangs an object on each session at its
  // login and frees it at the session's close: a session freed without its
  // close leaks it, which the sanitizer build reports as a failed exit.
  StartTestServer();
  LoggedIn();
  TZQBRemoteSessionManager& leaving = LoggedIn();
  leaving.Logout();
  EXPECT_EQ(Server->Stop(), 0) << Server->Lines();
}

TEST_F(RemoteSession, UsersActOnlyOnTheirOwnSessionsUnlessAdministrator) {
  StartTestServer();
  TZQBRemoteSessionManager& admin = LoggedIn();
  TZQBRemoteSessionManager& alice = NewSession();
  alice.Login(u"alice", u"alice pw");
  TZQBRemoteSessionManager& alice2 = NewSession();
  alice2.Login(u"alice", u"alice pw");
  auto act = [&](TZQBRemoteSessionManager& Caller, const std::u16string& What, int32_t Target) {
    Caller.ParamValues().RemoveAll();
    TZQBParamValue* id = Caller.ParamValues().CreateNew();
    id->SetName(u"ID");
    id->SetParamType(ZQB_PARAM_INPUT);
    id->SetDataType(ZQB_DT_INTEGER);
    id->SetAsInteger(Target);
    return ErrorOf([&] { Caller.CallServerProcedure(What); });
  };
  EXPECT_EQ(act(alice, u"Disconnect", alice.ServerHandle()), 1108);
  EXPECT_EQ(act(alice, u"Disconnect", admin.ServerHandle()), 502);
  EXPECT_EQ(act(alice, u"Remove", admin.ServerHandle()), 502);
  EXPECT_EQ(admin.GetRemoteServerName(), u"ZQBSrvr");
  EXPECT_EQ(act(alice, u"Disconnect", 4000), 1107);
  // Her own other session, and the administrator's right over hers.
  EXPECT_EQ(act(alice, u"Disconnect", alice2.ServerHandle()), 0);
  EXPECT_EQ(alice2.GetRemoteServerName(), u"ZQBSrvr");  // reconnects
  EXPECT_EQ(act(admin, u"Remove", alice2.ServerHandle()), 0);
  EXPECT_EQ(ErrorOf([&] { alice2.GetRemoteServerName(); }), 1107);
}

TEST_F(RemoteSession, AServerThatStopsAnsweringTimesOutOnceAndTheNextCallReconnects) {
  StartTestServer();
  TRelay relay(Port);
  TZQBRemoteSessionManager& s = LoggedIn(relay.Port());
  // A short wait for replies only now: the log-in itself may be slow on a
  // loaded machine. It takes effect with the next request.
  s.SetTimeout(1);
  relay.SetStalled(true);
  std::u16string message;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf([&] { s.GetRemoteServerName(); }, &message), 1101);
  // One wait of the time-out, not one per try: far below the minute.
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::seconds(60));
  EXPECT_EQ(message, u"The connection to the server at '127.0.0.1' has been lost ('Timed out while receiving stream')");
  EXPECT_FALSE(s.Connected());
  EXPECT_EQ(relay.Connections(), 1);
  relay.SetStalled(false);
  EXPECT_EQ(s.GetRemoteServerName(), u"ZQBSrvr");
  EXPECT_EQ(relay.Connections(), 2);
}

TEST_F(RemoteSession, PingsKeepAnIdleSessionConnectedWhereSilenceIsDropped) {
  // A connection silent for 8 s is dropped; pings go every second, so a ping
  // may be held back 7 s on a loaded machine and still count.
  StartTestServer({"--timeout", "8"});
  // Each client through a relay of its own, which counts its connections.
  TRelay pingingRelay(Port);
  TRelay silentRelay(Port);
  TZQBRemoteSessionManager& pinging = NewSession(pingingRelay.Port());
  pinging.SetPingInterval(1);
  pinging.SetPing(true);
  pinging.Login(u"Administrator", kAdminPassword);
  TZQBRemoteSessionManager& silent = LoggedIn(silentRelay.Port());
  TZQBRemoteSessionManager& watcher = NewSession();
  watcher.SetPingInterval(1);
  watcher.SetPing(true);
  watcher.Login(u"Administrator", kAdminPassword);
  // One goes once the server saw it silent for its time-out. The pinging one
  // sent its last request before the silent one did, so by then it was idle
  // longer than the time-out too: only its pings kept it.
  EXPECT_TRUE(WaitUntil([&] { return Counts(watcher).second < 3; }, TServerProcess::kWait));
  EXPECT_EQ(Counts(watcher), std::make_pair(3, 2));
  // The silent one was dropped: it reconnects at its next call.
  EXPECT_EQ(silent.GetRemoteServerName(), u"ZQBSrvr");
  EXPECT_EQ(silentRelay.Connections(), 2);
  EXPECT_EQ(Counts(watcher), std::make_pair(3, 3));
  // The pinging one kept its first connection all along.
  EXPECT_EQ(pinging.GetRemoteServerName(), u"ZQBSrvr");
  EXPECT_EQ(pingingRelay.Connections(), 1);
}

}  // namespace
}  // namespace zqbremotetest
