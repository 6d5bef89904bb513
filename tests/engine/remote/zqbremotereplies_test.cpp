// Every reply a remote session reads is the reply of the request it sent:
// replies delayed past the time-out, dropped with the connection, or never
// sent by a stopped server are never taken for a later request's.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/services/zqbcommsmgr.h"
#include "engine/services/zqbstmtmgr.h"
#include "engine/values/zqbparams.h"
#include "tests/engine/remote/zqbremoteworld.h"
#include "tests/support/zqbthreadwait.h"

namespace zqbremotetest {
namespace {

using zqbtest::WaitUntil;

// True once every thread of Pid is stopped (state T in its stat line).
bool AllThreadsStopped(pid_t Pid) {
  const std::string tasks = "/proc/" + std::to_string(Pid) + "/task";
  std::error_code error;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'T')
      return false;
    ++count;
  }
  return !error && count > 0;
}

class RemoteReplies : public TRemoteTest {
 protected:
  void SetUp() override {
    TRemoteTest::SetUp();
    StartTestServer({"--timeout", "60"});
  }
  // The test server's Double: Out := 2 * In; -1 when the call failed (its
  // code in Code).
  static int32_t Double(TZQBRemoteSessionManager& S, int32_t In, int32_t* Code = nullptr) {
    S.ParamValues().RemoveAll();
    AddParam(S, u"In", ZQB_PARAM_INPUT, In);
    AddParam(S, u"Out", ZQB_PARAM_OUTPUT, 0);
    const int32_t code = ErrorOf([&] { S.CallServerProcedure(u"Double"); });
    if (Code != nullptr) *Code = code;
    return code == 0 ? S.ParamValues().FindByName(u"Out")->AsInteger() : -1;
  }
};

TEST_F(RemoteReplies, AReplyDelayedPastTheTimeOutIsNeverTakenForTheNextRequest) {
  TRelay relay(Port);
  TZQBRemoteSessionManager& session = LoggedIn(relay.Port());
  // The calls whose replies do not come wait one second; the others as long
  // as a loaded machine may need.
  auto late = [&](int32_t In, int32_t* Code) {
    session.SetTimeout(1);
    const int32_t out = Double(session, In, Code);
    session.SetTimeout(60);
    return out;
  };
  for (int32_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Double(session, 100 * round), 200 * round);
    // The request reaches the server, its reply is held until the call gave
    // up; then one that never reached the server.
    relay.SetRepliesHeld(true);
    int32_t code = 0;
    EXPECT_EQ(late(100 * round + 1, &code), -1);
    EXPECT_EQ(code, ZQB_ERR_CONNECTION_LOST);
    relay.SetRepliesHeld(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Double(session, 100 * round + 3), 2 * (100 * round + 3));
    relay.SetStalled(true);
    EXPECT_EQ(late(100 * round + 4, &code), -1);
    EXPECT_EQ(code, ZQB_ERR_CONNECTION_LOST);
    relay.SetStalled(false);
    // The late reply arrives now: the next call gets its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Double(session, 100 * round + 2), 2 * (100 * round + 2));
    EXPECT_EQ(session.GetRemoteServerName(), u"ZQBSrvr");
  }
}

TEST_F(RemoteReplies, AReplyDroppedWithTheConnectionLeavesTheNextCallItsOwn) {
  TRelay relay(Port);
  TZQBRemoteSessionManager& session = LoggedIn(relay.Port());
  for (int32_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    // A server procedure may have run: it is not sent again.
    relay.DropNextReply();
    int32_t code = 0;
    EXPECT_EQ(Double(session, 10 * round, &code), -1);
    EXPECT_EQ(code, ZQB_ERR_CONNECTION_LOST);
    EXPECT_EQ(Double(session, 10 * round + 1), 2 * (10 * round + 1));
    // A request that changes nothing is sent again on the new connection.
    relay.DropNextReply();
    EXPECT_EQ(session.GetRemoteServerName(), u"ZQBSrvr");
    EXPECT_EQ(Double(session, 10 * round + 2), 2 * (10 * round + 2));
  }
}

TEST_F(RemoteReplies, AStatementsReplyCarriesItsOwnBytesOnlyAlsoAfterALargeOne) {
  TRelay relay(Port);
  TZQBRemoteSessionManager& session = LoggedIn(relay.Port());
  TZQBDatabaseManager* db = session.OpenDatabase(u"db", ltShared);
  auto run = [&](const std::u16string& Sql) {
    TZQBStatementManager* s = db->PrepareStatement(Sql);
    std::unique_ptr<TZQBCursor>(s->Execute());
    db->FreeStatementManager(s);
  };
  run(u"CREATE TABLE \"r\" (ID INTEGER, NAME VARCHAR(200), PRIMARY KEY (ID))");
  std::u16string insert = u"INSERT INTO \"r\" (ID, NAME) VALUES ";
  for (int32_t i = 1; i <= 200; ++i)
    insert += (i > 1 ? u", (" : u"(") + U16(std::to_string(i)) + u", '" + std::u16string(150, u'x') + u"')";
  run(insert);
  TZQBStatementManager* point = db->PrepareStatement(u"SELECT ID FROM \"r\" WHERE ID = ?");
  TZQBStatementManager* all = db->PrepareStatement(u"SELECT ID, NAME FROM \"r\"");
  // The bytes the server sent for one execution and the ID it read. The
  // empty reply to the free of the cursor before may come in them or just
  // before them.
  auto execute = [&](TZQBStatementManager* S, int32_t Id, int32_t& Read) {
    S->ParamValues()->Params(0)->SetAsInteger(Id);
    const int64_t before = relay.ReplyBytes();
    std::unique_ptr<TZQBCursor> cursor(S->Execute());
    cursor->First();
    std::unique_ptr<TZQBCursorRow> row(cursor->CreateRow(true));
    cursor->GetCurrentRow(row.get(), false);
    Read = row->Values()->Items(cursor->CursorColumns()->GetCursorColumn(0)->SourceColumn()->Position())->AsInteger();
    return relay.ReplyBytes() - before;
  };
  int32_t read = 0;
  execute(point, 1, read);
  const int64_t small = execute(point, 2, read);
  EXPECT_EQ(read, 2);
  EXPECT_LT(small, 2048);
  // Replies far larger than a stream's first memory (every row of a large
  // result), then the small one again: it is as long as before, not as long
  // as the memory it was written in.
  {
    std::unique_ptr<TZQBCursor> cursor(all->Execute());
    int32_t rows = 0;
    for (cursor->First(); !cursor->IsEOF() && rows < 1000; cursor->Next()) ++rows;
    EXPECT_EQ(rows, 200);
  }
  for (int32_t id = 3; id <= 5; ++id) {
    SCOPED_TRACE(id);
    const int64_t bytes = execute(point, id, read);
    EXPECT_NEAR(double(bytes), double(small), double(ZQB_FRAME_HEADER_SIZE));
    EXPECT_LT(bytes, 2048);
    EXPECT_EQ(read, id);
  }
  db->FreeStatementManager(all);
  db->FreeStatementManager(point);
}

TEST_F(RemoteReplies, AStoppedServerAnswersNothing) {
  ASSERT_NE(Server->Pid(), -1);
  for (int run = 0; run < 9; ++run) {
    SCOPED_TRACE(run);
    TZQBRemoteSessionManager& session = LoggedIn();
    ASSERT_EQ(Double(session, run), 2 * run);
    // Only the call to the stopped server has a time-out of one second (a
    // loaded machine may take longer for the others).
    session.SetTimeout(1);
    ASSERT_EQ(kill(Server->Pid(), SIGSTOP), 0);
    // SIGSTOP stops a process's threads one by one, each when it next runs:
    // until the last has stopped, the server may still answer.
    ASSERT_TRUE(WaitUntil([&] { return AllThreadsStopped(Server->Pid()); }, TServerProcess::kWait));
    const auto start = std::chrono::steady_clock::now();
    std::u16string message;
    EXPECT_EQ(ErrorOf([&] { session.GetRemoteServerName(); }, &message), ZQB_ERR_CONNECTION_LOST);
    EXPECT_NE(U8(message).find(U8(ZQB_TEXT_TIMED_OUT)), std::string::npos) << U8(message);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count(),
              900);
    ASSERT_EQ(kill(Server->Pid(), SIGCONT), 0);
    session.SetTimeout(60);
    EXPECT_EQ(Double(session, run + 1000), 2 * (run + 1000));
  }
}

}  // namespace
}  // namespace zqbremotetest
