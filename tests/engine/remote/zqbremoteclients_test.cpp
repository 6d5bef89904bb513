// Two clients through one server process, and what a client's round trips
// cost: a row one client holds locked makes the other's edit wait through
// its row-lock retries and fail with the engine's lock error; a live result
// sees the other's committed changes on its next move, also past its last
// row, where a result that is not live reads to its end from its block; a
// cursor's free waits for no reply of its own; a client that vanishes
// during a long statement has it stopped at the next progress check.
#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/remote/zqbremotecursor.h"
#include "engine/services/zqbstmtmgr.h"
#include "engine/values/zqbparams.h"
#include "tests/engine/remote/zqbremoteworld.h"

namespace {

using namespace zqbremotetest;

class RemoteClients : public TRemoteTest {
 protected:
  void TearDown() override {
    if (HasFailure() && Server) std::fprintf(stderr, "server:\n%s\n", Server->Lines().c_str());
    TRemoteTest::TearDown();
  }
  // A logged-in session with the database "db" open.
  struct TClient {
    TZQBRemoteSessionManager* Session = nullptr;
    TZQBDatabaseManager* Db = nullptr;
  };
  TClient Client(int ToPort = 0, int32_t RowLockRetries = -1, int32_t RowLockWait = -1) {
    TZQBRemoteSessionManager& session = NewSession(ToPort, false);
    if (RowLockRetries >= 0) session.SetRowLockRetries(RowLockRetries);
    if (RowLockWait >= 0) session.SetRowLockWait(RowLockWait);
    session.Open(u"testhost:" + U16(std::to_string(getpid())), u"client", u"test client");
    session.Login(u"Administrator", kAdminPassword);
    return {&session, session.OpenDatabase(u"db", ltShared)};
  }
  static void Run(TZQBDatabaseManager* Db, const std::u16string& Text) {
    TZQBStatementManager* statement = Db->PrepareStatement(Text);
    try {
      std::unique_ptr<TZQBCursor>(statement->Execute());
    } catch (...) {
      Db->FreeStatementManager(statement);
      throw;
    }
    Db->FreeStatementManager(statement);
  }
  // The error of a First Row request on a server cursor handle.
  static int32_t FirstRowError(TClient& Client, int32_t Handle) {
    return ErrorOf([&] {
      Client.Session->RemoteCall(
          ZQB_REQ_FIRST_ROW, {},
          [&](TZQBMemoryStream& S) {
            S.WriteInteger(Handle);
            S.WriteInteger(1);
          },
          nullptr);
    });
  }
  // Free sends a cursor's free: no reply is read at the free itself, and
  // the free's reply is read together with the next call's.
  static void ExpectFreeRepliedBeforeTheNextCall(TClient& Client, const std::function<void()>& Free) {
    int32_t replies = 0;
    Client.Session->SetTracing(true);
    Client.Session->SetOnTrace([&](const TZQBCommsTrace& Trace) { replies += Trace.ResultCode != -1; });
    Free();
    EXPECT_EQ(replies, 0);
    EXPECT_FALSE(Client.Session->GetRemoteServerName().empty());
    EXPECT_EQ(replies, 2);
    Client.Session->SetTracing(false);
    Client.Session->SetOnTrace(nullptr);
  }
  // The request codes Session sends while Call runs.
  static std::vector<int32_t> Requests(TZQBRemoteSessionManager& Session, const std::function<void()>& Call) {
    std::vector<int32_t> codes;
    Session.SetTracing(true);
    Session.SetOnTrace([&](const TZQBCommsTrace& Trace) {
      if (Trace.ResultCode == -1 && Trace.FunctionCode < 9000) codes.push_back(Trace.FunctionCode);
    });
    Call();
    Session.SetTracing(false);
    Session.SetOnTrace(nullptr);
    return codes;
  }
  // Column of the cursor's current row.
  static TZQBValue* Value(TZQBCursor* Cursor, TZQBCursorRow* Row, const std::u16string& Column) {
    return Row->Values()->Items(Cursor->Columns()->FindColumn(Column, true)->Position());
  }
  static std::vector<std::pair<int32_t, int32_t>> Rows(TZQBCursor* Cursor) {
    std::unique_ptr<TZQBCursorRow> row(Cursor->CreateRow(true));
    std::vector<std::pair<int32_t, int32_t>> rows;
    for (Cursor->First(); !Cursor->EoF() && rows.size() < 100; Cursor->Next()) {
      Cursor->GetCurrentRow(row.get(), false);
      rows.emplace_back(Value(Cursor, row.get(), u"ID")->AsInteger(), Value(Cursor, row.get(), u"V")->AsInteger());
    }
    return rows;
  }
};

TEST_F(RemoteClients, AnEditOfARowAnotherClientHoldsWaitsThroughItsRetriesAndGetsTheLockError) {
  StartServer();
  TClient holder = Client();
  constexpr int32_t kRetries = 4;
  constexpr int32_t kWait = 100;
  TClient editor = Client(0, kRetries, kWait);
  Run(holder.Db, u"CREATE TABLE \"rows\" (ID INTEGER, V INTEGER, PRIMARY KEY (ID))");
  Run(holder.Db, u"INSERT INTO \"rows\" VALUES (1, 10), (2, 20)");

  std::unique_ptr<TZQBCursor> mine(holder.Db->OpenTable(u"", u"rows", false, false));
  std::unique_ptr<TZQBCursorRow> held(mine->CreateRow(true));
  mine->First();
  mine->GetCurrentRow(held.get(), true);

  std::unique_ptr<TZQBCursor> theirs(editor.Db->OpenTable(u"", u"rows", false, false));
  std::unique_ptr<TZQBCursorRow> row(theirs->CreateRow(true));
  theirs->First();
  const auto start = std::chrono::steady_clock::now();
  std::u16string message;
  const int32_t code = ErrorOf([&] { theirs->GetCurrentRow(row.get(), true); }, &message);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // The engine's own lock error, after RowLockRetries + 1 tries, each
  // followed by RowLockWait.
  EXPECT_EQ(code, 1005) << U8(message);
  EXPECT_NE(message.find(u"lock"), std::u16string::npos) << U8(message);
  EXPECT_GE(waited.count(), (kRetries + 1) * kWait) << "the edit did not wait through its retries";
  // The other row is free, and once the holder lets go the row is theirs.
  theirs->Next();
  EXPECT_EQ(ErrorOf([&] { theirs->GetCurrentRow(row.get(), true); }), 0);
  theirs->Cancel(row.get());
  mine->Cancel(held.get());
  theirs->First();
  ASSERT_EQ(ErrorOf([&] { theirs->GetCurrentRow(row.get(), true); }), 0);
  Value(theirs.get(), row.get(), u"V")->SetAsInteger(11);
  EXPECT_TRUE(theirs->Update(row.get()));
  EXPECT_EQ(Rows(mine.get()), (std::vector<std::pair<int32_t, int32_t>>{{1, 11}, {2, 20}}));
}

TEST_F(RemoteClients, ALiveResultSeesCommittedChangesOnItsNextMoveAndAStaticOneReadsToItsEndFromItsBlock) {
  StartServer();
  TClient reader = Client();
  TClient writer = Client();
  Run(writer.Db, u"CREATE TABLE \"rows\" (ID INTEGER, V INTEGER, PRIMARY KEY (ID))");
  Run(writer.Db, u"INSERT INTO \"rows\" VALUES (1, 10), (2, 20), (3, 30)");

  TZQBStatementManager* live = reader.Db->PrepareStatement(u"SELECT ID, V FROM \"rows\" WHERE ID > 0");
  live->SetWantLiveResult(true);
  std::unique_ptr<TZQBCursor> result(live->Execute());
  ASSERT_TRUE(live->LiveResult());
  result->SetRowsToRead(10);
  std::unique_ptr<TZQBCursorRow> row(result->CreateRow(true));
  result->First();
  result->Next();
  result->Next();
  result->GetCurrentRow(row.get(), false);
  ASSERT_EQ(Value(result.get(), row.get(), u"ID")->AsInteger(), 3);

  // A committed row after the last one and a committed change of a row
  // already read: the next moves see both.
  writer.Db->StartTransaction({}, -1);
  Run(writer.Db, u"INSERT INTO \"rows\" VALUES (4, 40)");
  Run(writer.Db, u"UPDATE \"rows\" SET V = 21 WHERE ID = 2");
  writer.Db->Commit(true, false);
  EXPECT_EQ(Requests(*reader.Session, [&] { result->Next(); }), std::vector<int32_t>{ZQB_REQ_NEXT_ROW});
  ASSERT_FALSE(result->EoF());
  result->GetCurrentRow(row.get(), false);
  EXPECT_EQ(Value(result.get(), row.get(), u"V")->AsInteger(), 40);
  result->Prior();
  result->Prior();
  result->GetCurrentRow(row.get(), false);
  EXPECT_EQ(Value(result.get(), row.get(), u"ID")->AsInteger(), 2);
  EXPECT_EQ(Value(result.get(), row.get(), u"V")->AsInteger(), 21);
  row.reset();
  result.reset();
  reader.Db->FreeStatementManager(live);

  // A result that is not live holds its rows: a block shorter than asked
  // ends with the last one, and the Next after it asks nothing.
  TZQBStatementManager* counted = reader.Db->PrepareStatement(u"SELECT DISTINCT ID, V FROM \"rows\" ORDER BY ID");
  std::unique_ptr<TZQBCursor> groups(counted->Execute());
  ASSERT_FALSE(counted->LiveResult());
  groups->SetRowsToRead(10);
  groups->First();
  for (int i = 0; i < 3; ++i) groups->Next();
  Run(writer.Db, u"INSERT INTO \"rows\" VALUES (5, 50)");
  EXPECT_TRUE(Requests(*reader.Session, [&] { groups->Next(); }).empty());
  EXPECT_TRUE(groups->EoF());
  // Back from its end it is where a server's answer would have left it.
  groups->Prior();
  ASSERT_FALSE(groups->BoF());
  std::unique_ptr<TZQBCursorRow> group(groups->CreateRow(true));
  groups->GetCurrentRow(group.get(), false);
  EXPECT_EQ(Value(groups.get(), group.get(), u"ID")->AsInteger(), 4);
  EXPECT_EQ(Rows(groups.get()), (std::vector<std::pair<int32_t, int32_t>>{{1, 10}, {2, 21}, {3, 30}, {4, 40}}));
  // Such a result asks for one row more than RowsToRead; a block of as many
  // rows as asked for says nothing of the end: with RowsToRead 2 the third
  // row is in the first block and the fourth is asked for.
  groups->SetRowsToRead(2);
  groups->First();
  groups->Next();
  EXPECT_TRUE(Requests(*reader.Session, [&] { groups->Next(); }).empty());
  EXPECT_EQ(Requests(*reader.Session, [&] { groups->Next(); }), std::vector<int32_t>{ZQB_REQ_NEXT_ROW});
  groups->GetCurrentRow(group.get(), false);
  EXPECT_EQ(Value(groups.get(), group.get(), u"ID")->AsInteger(), 4);
  // A result of exactly RowsToRead rows ends with its first block.
  groups->SetRowsToRead(4);
  EXPECT_EQ(Requests(*reader.Session, [&] { groups->First(); }), std::vector<int32_t>{ZQB_REQ_FIRST_ROW});
  for (int i = 0; i < 3; ++i) groups->Next();
  EXPECT_TRUE(Requests(*reader.Session, [&] { groups->Next(); }).empty());
  EXPECT_TRUE(groups->EoF());
  group.reset();
  groups.reset();
  reader.Db->FreeStatementManager(counted);
}

TEST_F(RemoteClients, AFreedCursorWaitsForNoReplyAndIsGoneOnTheServer) {
  StartServer();
  TClient client = Client();
  Run(client.Db, u"INSERT INTO \"t\" VALUES (1), (2)");
  std::unique_ptr<TZQBCursor> cursor(client.Db->OpenTable(u"", u"t", false, false));
  cursor->First();
  const int32_t handle = static_cast<TZQBRemoteCursor*>(cursor.get())->ServerHandle();
  // The free goes out; its reply is read before the next request's.
  ExpectFreeRepliedBeforeTheNextCall(client, [&] { cursor.reset(); });
  // The server freed it: the session's handle is unknown now.
  EXPECT_EQ(FirstRowError(client, handle), ZQB_ERR_INVALID_REQUEST);
  // Frees in a row, then a call whose reply comes after all of theirs.
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<TZQBCursor> more(client.Db->OpenTable(u"", u"t", false, false));
    more->First();
  }
  std::unique_ptr<TZQBCursor> last(client.Db->OpenTable(u"", u"t", false, false));
  last->First();
  EXPECT_EQ(last->RowCount(), 2);
}

TEST_F(RemoteClients, AStaticResultsFreeGoesOutWithTheNextCallAndIsGoneOnTheServer) {
  StartServer();
  TClient client = Client();
  Run(client.Db, u"INSERT INTO \"t\" VALUES (1), (2)");
  TZQBStatementManager* select = client.Db->PrepareStatement(u"SELECT * FROM \"t\" ORDER BY 1");
  select->SetWantLiveResult(false);
  std::unique_ptr<TZQBCursor> result(select->Execute());
  ASSERT_NE(result, nullptr);
  ASSERT_FALSE(select->LiveResult());
  result->First();
  const int32_t handle = static_cast<TZQBRemoteCursor*>(result.get())->ServerHandle();
  // Nothing reaches the server at the free; the next call carries it, and
  // the free's reply is read before the call's.
  ExpectFreeRepliedBeforeTheNextCall(client, [&] { result.reset(); });
  EXPECT_EQ(FirstRowError(client, handle), ZQB_ERR_INVALID_REQUEST);
  // Many results freed in a row, then one read: every reply in its place.
  for (int i = 0; i < ZQB_MAX_DEFERRED_REQUESTS + 3; ++i) {
    std::unique_ptr<TZQBCursor> more(select->Execute());
    more->First();
  }
  std::unique_ptr<TZQBCursor> last(select->Execute());
  int32_t count = 0;
  for (last->First(); !last->EoF() && count < 10; last->Next()) ++count;
  EXPECT_EQ(count, 2);
  last.reset();
  client.Db->FreeStatementManager(select);
}

TEST_F(RemoteClients, FreesHeldForTheNextRequestStayInOrderWithItsCallBacks) {
  StartServer();
  TClient client = Client();
  Run(client.Db, u"CREATE TABLE \"d\" (N INTEGER)");
  Run(client.Db, u"INSERT INTO \"d\" VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)");
  Run(client.Db, u"CREATE TABLE \"big\" (ID INTEGER, V INTEGER, PRIMARY KEY (ID))");
  Run(client.Db,
      u"INSERT INTO \"big\" SELECT a.N * 1000 + b.N * 100 + c.N * 10 + e.N, 0 "
      u"FROM \"d\" a, \"d\" b, \"d\" c, \"d\" e");
  TZQBStatementManager* select = client.Db->PrepareStatement(u"SELECT N FROM \"d\" ORDER BY 1");
  select->SetWantLiveResult(false);
  std::vector<int32_t> freed;
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<TZQBCursor> result(select->Execute());
    ASSERT_NE(result, nullptr);
    result->First();
    freed.push_back(static_cast<TZQBRemoteCursor*>(result.get())->ServerHandle());
  }
  // The frees go out in front of the update; the server answers them before
  // the update's progress call-backs and its reply, whichever it sends
  // together.
  TZQBStatementManager* update = client.Db->PrepareStatement(u"UPDATE \"big\" SET V = V + 1");
  update->SetWantProgress(true);
  int32_t progress = 0;
  client.Session->SetOnProgress([&](int32_t, bool& Continue) {
    ++progress;
    Continue = true;
  });
  std::unique_ptr<TZQBCursor>(update->Execute());
  client.Session->SetOnProgress(nullptr);
  EXPECT_GE(progress, 1);
  EXPECT_EQ(update->AffectedRowCount(), 10000);
  client.Db->FreeStatementManager(update);
  for (int32_t handle : freed)
    EXPECT_EQ(FirstRowError(client, handle), ZQB_ERR_INVALID_REQUEST);
  std::unique_ptr<TZQBCursor> last(select->Execute());
  int32_t count = 0;
  for (last->First(); !last->EoF() && count < 20; last->Next()) ++count;
  EXPECT_EQ(count, 10);
  last.reset();
  client.Db->FreeStatementManager(select);
}

TEST_F(RemoteClients, AConnectionLostAfterAFreeIsFoundBeforeTheNextRequestGoesOut) {
  StartTestServer();
  TRelay relay(Port);
  TClient client = Client(relay.Port());
  TClient watcher = Client();
  Run(client.Db, u"INSERT INTO \"t\" VALUES (1)");
  TZQBStatementManager* insert = client.Db->PrepareStatement(u"INSERT INTO \"t\" VALUES (2)");
  {
    std::unique_ptr<TZQBCursor> cursor(client.Db->OpenTable(u"", u"t", false, false));
    cursor->First();
  }
  relay.Cut();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TServerProcess::kWait);
  while (ServerCounts(*watcher.Session).Connected != 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(ServerCounts(*watcher.Session).Connected, 1);
  // The free's reply never comes: the session reconnects before it sends
  // the insert, which runs once.
  EXPECT_EQ(ErrorOf([&] { std::unique_ptr<TZQBCursor>(insert->Execute()); }), 0);
  EXPECT_EQ(relay.Connections(), 2);
  client.Db->FreeStatementManager(insert);
  client.Session->CloseDatabase(client.Db);
  client.Session->Close();
  EXPECT_EQ(StoredIds(ConfigFolder()), (std::vector<int32_t>{1, 2}));
}

TEST_F(RemoteClients, AClientThatVanishesDuringALongStatementHasItStoppedAtTheNextProgressCheck) {
  StartTestServer();
  TClient admin = Client();
  Run(admin.Db, u"CREATE TABLE \"d\" (N INTEGER)");
  Run(admin.Db, u"INSERT INTO \"d\" VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)");
  Run(admin.Db, u"CREATE TABLE \"big\" (ID INTEGER, V INTEGER, PRIMARY KEY (ID))");
  Run(admin.Db,
      u"INSERT INTO \"big\" SELECT a.N * 1000 + b.N * 100 + c.N * 10 + e.N, 0 "
      u"FROM \"d\" a, \"d\" b, \"d\" c, \"d\" e");

  TRelay relay(Port);
  TClient leaving = Client(relay.Port());
  TZQBStatementManager* update = leaving.Db->PrepareStatement(u"UPDATE \"big\" SET V = V + 1");
  update->SetWantProgress(true);
  int32_t progress = 0;
  // At the first progress report the client's connection goes away.
  leaving.Session->SetOnProgress([&](int32_t, bool& Continue) {
    if (++progress == 1) relay.Cut();
    Continue = true;
  });
  // Its reply was lost with the connection: the session reconnects and does
  // not send it again.
  EXPECT_EQ(ErrorOf([&] { std::unique_ptr<TZQBCursor>(update->Execute()); }), ZQB_ERR_CONNECTION_LOST);
  EXPECT_GE(progress, 1);
  ZQBQuietly([&] { leaving.Db->FreeStatementManager(update); });
  leaving.Session->Close();

  // The statement ends on the server without its client: the connection
  // threads go back to waiting, and none of its changes stay.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TServerProcess::kWait);
  while (ServerCounts(*admin.Session).Busy > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(ServerCounts(*admin.Session).Busy, 1);
  TZQBStatementManager* count = admin.Db->PrepareStatement(u"SELECT COUNT(*) AS N FROM \"big\" WHERE V <> 0");
  {
    std::unique_ptr<TZQBCursor> result(count->Execute());
    std::unique_ptr<TZQBCursorRow> row(result->CreateRow(true));
    result->First();
    result->GetCurrentRow(row.get(), false);
    EXPECT_EQ(Value(result.get(), row.get(), u"N")->AsInteger(), 0);
  }
  admin.Db->FreeStatementManager(count);
}

}  // namespace
