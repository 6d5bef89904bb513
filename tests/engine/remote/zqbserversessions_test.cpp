// Server sessions under load and loss: the dead-session sweep, many clients
// at once, and a server killed during a stream of commits.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/remote/zqbremoteworld.h"
#include "tests/support/zqbthreadwait.h"

namespace zqbremotetest {
namespace {

using zqbtest::WaitUntil;

class ServerSessions : public TRemoteTest {
 protected:
  // Count raw clients connected and logged in, then dropped without a logout.
  void DropLoggedInClients(int Count) {
    std::vector<std::unique_ptr<TRawClient>> clients;
    for (int i = 0; i < Count; ++i) {
      clients.push_back(std::make_unique<TRawClient>(Port));
      ASSERT_GT(clients.back()->Connect(), 0);
      ASSERT_EQ(clients.back()->Login(u"Administrator", kAdminPassword), 0);
    }
  }
};

// No sweep runs by itself here (its interval is an hour): what goes, goes
// with its connection or by the sweep the test asks for.
TEST_F(ServerSessions, TheSweepKeepsAtMostMaxDeadSessions) {
  StartTestServer({"--dead-session-interval", "3600"});
  TZQBRemoteSessionManager& watcher = LoggedIn();
  {
    // Connected, never logged in: gone with its connection.
    TRawClient raw(Port);
    ASSERT_GT(raw.Connect(), 0);
    EXPECT_EQ(ServerCounts(watcher).Sessions, 2);
  }
  EXPECT_TRUE(WaitUntil([&] { return ServerCounts(watcher).Sessions == 1; }, TServerProcess::kWait));
  DropLoggedInClients(70);
  ASSERT_TRUE(WaitUntil(
      [&] {
        const TServerCounts c = ServerCounts(watcher);
        return c.Sessions == 71 && c.Connected == 1;
      },
      TServerProcess::kWait))
      << Server->Lines();
  watcher.ParamValues().RemoveAll();
  watcher.CallServerProcedure(u"Sweep");
  const TServerCounts c = ServerCounts(watcher);
  EXPECT_EQ(c.Sessions, 65);
  EXPECT_EQ(c.Connected, 1);
}

TEST_F(ServerSessions, ExpiredSessionsGoByTheSweep) {
  StartTestServer({"--dead-session-interval", "5", "--dead-session-expiration", "10"});
  TZQBRemoteSessionManager& watcher = LoggedIn();
  DropLoggedInClients(70);
  ASSERT_TRUE(WaitUntil([&] { return ServerCounts(watcher).Connected == 1; }, TServerProcess::kWait));
  // A sweep every 5 s removes what was disconnected for 10 s: about 15 s on
  // an idle machine (the time is printed); the bound only ends a failing run.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitUntil([&] { return ServerCounts(watcher).Sessions == 1; }, TServerProcess::kWait))
      << Server->Lines();
  std::printf("70 expired sessions gone after %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

TEST_F(ServerSessions, FiveHundredClientsAtOnceOnTwoCores) {
  StartTestServer({}, 2);
  constexpr int kClients = 500;
  constexpr int kThreads = 10;
  std::vector<std::unique_ptr<TRawClient>> clients(kClients);
  std::atomic<int> failures{0};
  std::atomic<int> served{0};
  const auto start = std::chrono::steady_clock::now();
  auto run = [&](int First) {
    for (int i = First; i < kClients; i += kThreads) {
      auto raw = std::make_unique<TRawClient>(Port);
      if (raw->Connect() <= 0 || raw->Login(u"Administrator", kAdminPassword) != 0) {
        ++failures;
        continue;
      }
      clients[size_t(i)] = std::move(raw);
    }
    // Every client holds its connection while all run requests.
    for (int round = 0; round < 3; ++round)
      for (int i = First; i < kClients; i += kThreads) {
        if (!clients[size_t(i)]) continue;
        TRawClient& raw = *clients[size_t(i)];
        if (raw.Request(ZQB_REQ_SERVER_NAME) != 0 || raw.Request(ZQB_REQ_SERVER_DATETIME) != 0) ++failures;
        else ++served;
      }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(run, t);
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(served.load(), 3 * kClients);
  TZQBRemoteSessionManager& watcher = LoggedIn();
  EXPECT_EQ(ServerCounts(watcher).Connected, kClients + 1);
  // Every client logs out; the threads go back to the cache (10 kept).
  for (auto& raw : clients) {
    if (!raw) continue;
    std::unique_ptr<TRawClient> gone = std::move(raw);
    (void)gone->Request(ZQB_REQ_LOGOUT);
  }
  EXPECT_TRUE(WaitUntil(
      [&] {
        const TServerCounts c = ServerCounts(watcher);
        return c.Sessions == 1 && c.Busy == 1 && c.Idle <= 10;
      },
      TServerProcess::kWait))
      << ServerCounts(watcher).Busy << " " << ServerCounts(watcher).Idle;
  std::printf("500 clients: connect, log in and 6 requests each in %.2f s\n", seconds);
}

TEST_F(ServerSessions, KilledDuringCommitsNoAcknowledgedCommitIsLost) {
  StartTestServer();
  constexpr int kClients = 4;
  std::mutex lock;
  std::set<int32_t> acknowledged;
  std::atomic<int> lost{0};
  std::atomic<int> committed{0};
  std::vector<std::thread> threads;
  std::vector<TZQBRemoteSessionManager*> sessions;
  std::vector<std::string> others;  // what a client got instead of 1101
  for (int c = 0; c < kClients; ++c) sessions.push_back(&LoggedIn());
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      TZQBRemoteSessionManager& s = *sessions[size_t(c)];
      TZQBDatabaseManager* db = nullptr;
      try {
        db = s.OpenDatabase(u"db", ltShared);
        const int32_t handle = static_cast<TZQBRemoteDatabaseManager*>(db)->ServerHandle();
        for (int32_t n = 0; n < 100000; ++n) {
          const int32_t id = c * 1000000 + n;
          db->StartTransaction({u"t"}, 60000);
          s.ParamValues().RemoveAll();
          AddParam(s, u"DB", ZQB_PARAM_INPUT, handle);
          AddParam(s, u"ID", ZQB_PARAM_INPUT, id);
          s.CallServerProcedure(u"Insert");
          s.ParamValues().RemoveAll();
          AddParam(s, u"DB", ZQB_PARAM_INPUT, handle);
          AddParam(s, u"ID", ZQB_PARAM_INPUT, id + 500000);
          s.CallServerProcedure(u"Insert");
          db->Commit(true, false);
          {
            std::lock_guard<std::mutex> guard(lock);
            acknowledged.insert(id);
          }
          ++committed;
        }
      } catch (const EZQBException& E) {
        // The call whose connection broke, and whose reconnection found no
        // server, reports the lost connection.
        if (E.ErrorCode() == ZQB_ERR_CONNECTION_LOST) {
          ++lost;
        } else {
          std::lock_guard<std::mutex> guard(lock);
          others.push_back(std::to_string(E.ErrorCode()) + " " + U8(E.ErrorMsg()));
        }
      } catch (...) {
        std::lock_guard<std::mutex> guard(lock);
        others.push_back("not an engine error");
      }
    });
  }
  const bool streaming = WaitUntil([&] { return committed.load() >= 40; }, TServerProcess::kWait);
  Server->Kill();
  for (auto& t : threads) t.join();
  ASSERT_TRUE(streaming) << committed.load() << " commits";
  EXPECT_EQ(lost.load(), kClients) << testing::PrintToString(others);
  // A restarted server opens the database; then the rows are read here.
  StartTestServer();
  {
    TZQBRemoteSessionManager& s = LoggedIn();
    TZQBDatabaseManager* db = s.OpenDatabase(u"db", ltShared);
    s.CloseDatabase(db);
    s.Logout();
  }
  EXPECT_EQ(Server->Stop(), 0) << Server->Lines();
  const std::vector<int32_t> ids = StoredIds(ConfigFolder());
  const std::set<int32_t> stored(ids.begin(), ids.end());
  for (int32_t id : acknowledged) {
    EXPECT_TRUE(stored.count(id)) << "acknowledged commit " << id << " is missing";
  }
  // Never half a transaction: each first row with its second.
  for (int32_t id : stored) {
    if (id % 1000000 >= 500000) continue;
    EXPECT_TRUE(stored.count(id + 500000)) << "half of transaction " << id;
  }
  for (int32_t id : stored) {
    if (id % 1000000 < 500000) continue;
    EXPECT_TRUE(stored.count(id - 500000)) << "half of transaction " << id - 500000;
  }
}

// A client sends a cursor's free and the request behind it in one send (the
// free waits for no reply). The free's reply goes out with the next one, in
// order; and while only part of the next request is in, the session is free
// for another connection to disconnect at once, not after a lock's time-out.
TEST_F(ServerSessions, AFreeAndTheRequestSentWithItAreAnsweredInOrderAndLeaveTheSessionFree) {
  StartTestServer();
  TZQBRemoteSessionManager& watcher = LoggedIn();
  TRawClient raw(Port);
  const int32_t handle = raw.Connect();
  ASSERT_GT(handle, 0);
  ASSERT_EQ(raw.Login(u"Administrator", kAdminPassword), 0);
  // The frames, each sent once alone: a free of a handle the session does
  // not hold, and a request with an answer of its own.
  const int32_t freeReply = raw.Request(ZQB_REQ_FREE_CURSOR, [](TZQBMemoryStream& S) { S.WriteInteger(987654); });
  const std::string freeFrame = raw.LastFrame;
  // Its body (bytes the request does not read) makes its header alone less
  // than the frame.
  const std::string padding(64, '\0');
  ASSERT_EQ(raw.Request(ZQB_REQ_SERVER_NAME,
                        [&](TZQBMemoryStream& S) { S.Write(padding.data(), int32_t(padding.size())); }),
            0);
  const std::string nameFrame = raw.LastFrame;
  ASSERT_GT(nameFrame.size(), 40u);

  // A request whose reply (an error naming what it did not find) is larger
  // than a frame held for the next one.
  int32_t db = 0;
  ASSERT_EQ(raw.RequestReading(
                ZQB_REQ_OPEN_DATABASE,
                [](TZQBMemoryStream& S) {
                  S.WriteString(u"db");
                  S.WriteByte(1);
                },
                [&](TZQBMemoryStream& R) { db = R.ReadInteger(); }),
            0);
  const std::u16string missing(3000, u'x');
  std::u16string bigMessage;
  const int32_t bigReply = raw.Request(
      ZQB_REQ_OPEN_TABLE,
      [&](TZQBMemoryStream& S) {
        S.WriteInteger(db);
        S.WriteString(u"");
        S.WriteString(missing);
        S.WriteBoolean(false);
        S.WriteBoolean(false);
      },
      &bigMessage);
  ASSERT_NE(bigReply, 0);
  ASSERT_GT(raw.LastBodySize, 4096);
  const std::string bigFrame = raw.LastFrame;

  struct TCase {
    const char* Name;
    int32_t Frees;
    const std::string* Next;
    int32_t NextReply;
  };
  const std::vector<TCase> cases = {
      {"three frees", 3, &nameFrame, 0},
      {"one free", 1, &nameFrame, 0},
      {"one free, a large reply", 1, &bigFrame, bigReply},
      {"three frees, a large reply", 3, &bigFrame, bigReply},
      {"one free again", 1, &nameFrame, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string all;
    for (int32_t i = 0; i < c.Frees; ++i) all += freeFrame;
    raw.SendBytes(all + *c.Next);
    for (int32_t i = 0; i < c.Frees; ++i) EXPECT_EQ(raw.ReceiveReply(), freeReply) << i;
    std::u16string message;
    EXPECT_EQ(raw.ReceiveReply(&message), c.NextReply);
    if (c.NextReply != 0) EXPECT_EQ(message, bigMessage);
  }
  // Nothing of a batch before is sent again.
  EXPECT_EQ(raw.Request(ZQB_REQ_SERVER_NAME), 0);

  // The free, then the next request's header and part of its body only: its
  // rest never comes. The free is handled meanwhile (its reply waits for the next).
  raw.SendBytes(freeFrame + nameFrame.substr(0, 40));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  watcher.ParamValues().RemoveAll();
  TZQBParamValue* id = watcher.ParamValues().CreateNew();
  id->SetName(u"ID");
  id->SetParamType(ZQB_PARAM_INPUT);
  id->SetDataType(ZQB_DT_INTEGER);
  id->SetAsInteger(handle);
  EXPECT_EQ(ErrorOf([&] { watcher.CallServerProcedure(u"Disconnect"); }), 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 10.0);
  EXPECT_TRUE(raw.WaitClosed());
  EXPECT_TRUE(WaitUntil([&] { return ServerCounts(watcher).Connected == 1; }, TServerProcess::kWait));
}

}  // namespace
}  // namespace zqbremotetest
