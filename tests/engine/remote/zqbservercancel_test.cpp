// A statement that runs for a long time on the server gives its session's
// lock back at every progress step: a DISCONNECT or REMOVE SESSION of the
// busy session, a reconnect of its client and a client that went away each
// stop it at its next step, instead of waiting for it to end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/engine/remote/zqbremoteworld.h"
#include "tests/support/zqbthreadwait.h"

namespace zqbremotetest {
namespace {

using zqbtest::WaitUntil;

// Milliseconds since Start.
int64_t Since(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               Start)
      .count();
}

// A statement that would run for hours: a join of four copies of a
// 200-row table.
constexpr char16_t kLongStatement[] =
    u"SELECT COUNT(*) FROM \"big\" a, \"big\" b, \"big\" c, \"big\" d";

// Runs the long statement in a session on a thread of its own; the error
// code it ended with (0: none) and when.
class TLongRun {
 public:
  explicit TLongRun(TZQBRemoteSessionManager& Session) {
    FDb = Session.OpenDatabase(u"db", ltShared);
    FThread = std::thread([this] {
      FCode = ErrorOf([&] {
        TZQBStatementManager* statement = FDb->PrepareStatement(kLongStatement);
        FStarted = true;
        std::unique_ptr<TZQBCursor>(statement->Execute());
      });
      FDone = true;
    });
  }
  ~TLongRun() { Join(); }
  TLongRun(const TLongRun&) = delete;
  TLongRun& operator=(const TLongRun&) = delete;

  // Started and running on the server for a moment.
  bool Running() {
    if (!WaitUntil([&] { return FStarted.load(); }, TServerProcess::kWait)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return !FDone;
  }
  bool WaitDone(int TimeoutMs) {
    return WaitUntil([&] { return FDone.load(); }, TimeoutMs);
  }
  void Join() {
    if (FThread.joinable()) FThread.join();
  }
  int32_t Code() const { return FCode; }

 private:
  TZQBDatabaseManager* FDb = nullptr;
  std::thread FThread;
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FDone{false};
  std::atomic<int32_t> FCode{-2};
};

class ServerCancel : public TRemoteTest {
 protected:
  void SetUp() override {
    TRemoteTest::SetUp();
    StartTestServer({"--timeout", "60"});
    Admin = &LoggedIn();
    TZQBDatabaseManager* db = Admin->OpenDatabase(u"db", ltShared);
    Exec(db, u"CREATE TABLE \"big\" (N INTEGER)");
    std::u16string insert = u"INSERT INTO \"big\" VALUES (0)";
    for (int i = 1; i < 200; ++i) insert += u", (" + U16(std::to_string(i)) + u")";
    Exec(db, insert);
    Admin->CloseDatabase(db);
  }
  static void Exec(TZQBDatabaseManager* Db, const std::u16string& SQL) {
    TZQBStatementManager* statement = Db->PrepareStatement(SQL);
    std::unique_ptr<TZQBCursor>(statement->Execute());
    Db->FreeStatementManager(statement);
  }
  // Calls the test server's procedure Name (Disconnect or Remove) on the
  // session ID; the milliseconds it took.
  int64_t SessionCommand(const std::u16string& Name, int32_t ID) {
    const auto start = std::chrono::steady_clock::now();
    Admin->ParamValues().RemoveAll();
    AddParam(*Admin, u"ID", ZQB_PARAM_INPUT, ID);
    EXPECT_EQ(ErrorOf([&] { Admin->CallServerProcedure(Name); }), 0) << U8(Name);
    return Since(start);
  }
  // A failing run still ends: the server that keeps it busy goes first.
  void EndRun(TLongRun& Long) {
    if (!Long.WaitDone(30000)) {
      ADD_FAILURE() << "the statement went on";
      Server->Kill();
    }
    Long.Join();
  }

  TZQBRemoteSessionManager* Admin = nullptr;
};

TEST_F(ServerCancel, ADisconnectOrRemovalOfABusySessionStopsItsStatement) {
  for (const char16_t* command : {u"Disconnect", u"Remove"}) {
    SCOPED_TRACE(U8(command));
    TZQBRemoteSessionManager& busy = LoggedIn();
    TLongRun run(busy);
    ASSERT_TRUE(run.Running());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_LT(SessionCommand(command, busy.ServerHandle()), 10000);
    EndRun(run);
    EXPECT_LT(Since(start), 15000);
    // Stopped, not answered with what it had counted so far.
    EXPECT_NE(run.Code(), 0);
    // Its connection thread is free again.
    EXPECT_TRUE(WaitUntil([&] { return ServerCounts(*Admin).Busy == 1; }, 10000));
  }
}

TEST_F(ServerCancel, AClientThatWentAwayStopsItsStatement) {
  TRelay relay(Port);
  TZQBRemoteSessionManager& busy = LoggedIn(relay.Port());
  // The client does not come back: only the server's own check can stop
  // the statement.
  busy.SetOnReconnect([](bool& Handled, bool& Continue, bool&) {
    Handled = true;
    Continue = false;
  });
  TLongRun run(busy);
  ASSERT_TRUE(run.Running());
  ASSERT_EQ(ServerCounts(*Admin).Busy, 2);
  relay.Cut();
  EndRun(run);
  // The server's connection thread is free again within a progress step or
  // two, and the session it kept for a reconnect is removed at once.
  EXPECT_TRUE(WaitUntil([&] { return ServerCounts(*Admin).Busy == 1; }, 10000));
  EXPECT_LT(SessionCommand(u"Remove", busy.ServerHandle()), 5000);
}

TEST_F(ServerCancel, AReconnectOfABusySessionStopsItsStatement) {
  TRelay relay(Port);
  TZQBRemoteSessionManager& busy = LoggedIn(relay.Port());
  TLongRun run(busy);
  ASSERT_TRUE(run.Running());
  const auto start = std::chrono::steady_clock::now();
  // The call meets the lost connection, reconnects to its session (which
  // cancels the statement) and reports that its request was not sent again.
  relay.Cut();
  EndRun(run);
  EXPECT_LT(Since(start), 15000);
  EXPECT_EQ(run.Code(), ZQB_ERR_CONNECTION_LOST);
  EXPECT_EQ(busy.GetRemoteServerName(), u"ZQBSrvr");
}

}  // namespace
}  // namespace zqbremotetest
