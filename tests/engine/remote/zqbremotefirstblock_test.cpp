// A result's first block of rows brought by the execution's reply: used when
// both ends announce it, only for a result that is not live, and only by the
// First that would have fetched exactly those rows; a client or a server
// that announces nothing reads and serves as before.
#include <memory>
#include <string>
#include <vector>

#include "engine/remote/zqbremotecursor.h"
#include "engine/remote/zqbremoteproto.h"
#include "engine/services/zqbstmtmgr.h"
#include "tests/engine/remote/zqbremoteworld.h"
#include "tests/support/zqbthreadwait.h"

namespace {

using namespace zqbremotetest;
using zqbtest::WaitUntil;

// One execution and its reading: the requests of the execution, of the
// First, and of the rest of the forward read, with the IDs read.
struct TFirstBlockRun {
  std::vector<int32_t> Execute;
  std::vector<int32_t> First;
  std::vector<int32_t> Rest;
  std::vector<int32_t> IDs;
};

int32_t FirstBlockCurrentID(TZQBCursor* Cursor) {
  std::unique_ptr<TZQBCursorRow> row(Cursor->CreateRow(true));
  Cursor->GetCurrentRow(row.get(), false);
  return row->Values()->Items(Cursor->Columns()->FindColumn(u"ID", true)->Position())->AsInteger();
}

class RemoteFirstBlock : public TRemoteTest {
 protected:
  // A server announcing its capabilities or none, a client of either kind,
  // and "t" holding IDs 1 to 5.
  void Start(bool ServerAnnounces, bool ClientAnnounces) {
    StartTestServer(ServerAnnounces ? std::vector<std::string>{} : std::vector<std::string>{"--no-capabilities"});
    TZQBRemoteSessionManager& session = NewSession(0, false);
    if (!ClientAnnounces) session.SetCapabilities(0);
    session.Open(u"testhost:1", u"client", u"first block");
    session.Login(u"Administrator", kAdminPassword);
    Session = &session;
    Db = Session->OpenDatabase(u"db", ltShared);
    std::unique_ptr<TZQBCursor> table(Db->OpenTable(u"", u"t", false, false));
    for (int32_t id = 1; id <= 5; ++id) {
      std::unique_ptr<TZQBCursorRow> row(table->CreateRow(true));
      table->InitializeRow(row.get());
      row->Values()->Items(table->Columns()->FindColumn(u"ID", true)->Position())->SetAsInteger(id);
      ASSERT_TRUE(table->Insert(row.get()));
    }
  }
  // Executes the query with ResultRowsToRead Announced, sets the cursor's
  // RowsToRead to Reads (0: as it came) and reads it forward; Before runs
  // on the result before its First.
  TFirstBlockRun Run(bool Live, int32_t Announced, int32_t Reads,
                     const std::function<void(TZQBCursor*)>& Before = nullptr) {
    TFirstBlockRun run;
    TZQBStatementManager* query = Db->PrepareStatement(u"SELECT ID FROM \"t\" ORDER BY ID");
    query->SetWantLiveResult(Live);
    query->SetResultRowsToRead(Announced);
    std::unique_ptr<TZQBCursor> result;
    run.Execute = RepliedRequests(*Session, [&] { result.reset(query->Execute()); });
    EXPECT_NE(result, nullptr);
    if (result) {
      if (Announced > 0) EXPECT_EQ(result->RowsToRead(), Announced);
      if (Reads > 0) result->SetRowsToRead(Reads);
      if (Before) Before(result.get());
      run.First = RepliedRequests(*Session, [&] { result->First(); });
      run.Rest = RepliedRequests(*Session, [&] {
        for (; !result->EoF() && run.IDs.size() < 20; result->Next()) run.IDs.push_back(FirstBlockCurrentID(result.get()));
      });
    }
    result.reset();
    Db->FreeStatementManager(query);
    return run;
  }

  TZQBRemoteSessionManager* Session = nullptr;
  TZQBDatabaseManager* Db = nullptr;
};

const std::vector<int32_t> kAllIDs{1, 2, 3, 4, 5};
const std::vector<int32_t> kNone{};
const std::vector<int32_t> kFirstRow{ZQB_REQ_FIRST_ROW};
const std::vector<int32_t> kExecute{ZQB_REQ_EXECUTE_STATEMENT};

TEST_F(RemoteFirstBlock, BothEndsAnnouncingItTheFirstOfAResultThatIsNotLiveSendsNothing) {
  Start(true, true);
  EXPECT_TRUE(Session->UsesCapability(ZQB_CAP_RESULT_FIRST_BLOCK));
  // RowsToRead 2: the block holds rows 1-3 and the Next past them fetches
  // the rest, as after a First that went to the server.
  TFirstBlockRun run = Run(false, 2, 0);
  EXPECT_EQ(run.Execute, kExecute);
  EXPECT_EQ(run.First, kNone);
  EXPECT_EQ(run.Rest, std::vector<int32_t>{ZQB_REQ_NEXT_ROW});
  EXPECT_EQ(run.IDs, kAllIDs);
  // A result within RowsToRead comes whole with the execution.
  run = Run(false, 10, 0);
  EXPECT_EQ(run.First, kNone);
  EXPECT_EQ(run.Rest, kNone);
  EXPECT_EQ(run.IDs, kAllIDs);
}

TEST_F(RemoteFirstBlock, TheBlockIsUsedOnlyWhereTheFirstWouldHaveFetchedExactlyIt) {
  Start(true, true);
  struct TCase {
    const char* Name;
    bool Live;
    int32_t Announced;
    int32_t Reads;
    bool MovedBefore;
    std::vector<int32_t> First;
  };
  const std::vector<TCase> cases = {
      {"not live, same RowsToRead", false, 2, 2, false, kNone},
      {"live: others' commits must be seen", true, 2, 0, false, kFirstRow},
      {"RowsToRead changed after the execution", false, 2, 3, false, kFirstRow},
      {"none announced", false, 0, 2, false, kFirstRow},
      {"another move first", false, 2, 0, true, kFirstRow},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFirstBlockRun run = Run(c.Live, c.Announced, c.Reads, [&](TZQBCursor* Result) {
      if (!c.MovedBefore) return;
      EXPECT_EQ(RepliedRequests(*Session, [&] { Result->Last(); }), std::vector<int32_t>{ZQB_REQ_LAST_ROW});
      EXPECT_EQ(FirstBlockCurrentID(Result), 5);
    });
    EXPECT_EQ(run.Execute, kExecute);
    EXPECT_EQ(run.First, c.First);
    EXPECT_EQ(run.IDs, kAllIDs);
  }
}

// What the older peer on either end sees: the First goes to the server.
void ExpectReadAsBefore(const TFirstBlockRun& Run) {
  EXPECT_EQ(Run.Execute, kExecute);
  EXPECT_EQ(Run.First, kFirstRow);
  EXPECT_EQ(Run.Rest, std::vector<int32_t>{ZQB_REQ_NEXT_ROW});
  EXPECT_EQ(Run.IDs, kAllIDs);
}

TEST_F(RemoteFirstBlock, AClientAnnouncingNothingIsServedAsBefore) {
  Start(true, false);
  EXPECT_FALSE(Session->UsesCapability(ZQB_CAP_RESULT_FIRST_BLOCK));
  ExpectReadAsBefore(Run(false, 2, 0));
}

TEST_F(RemoteFirstBlock, AServerAnnouncingNothingIsReadAsBefore) {
  Start(false, true);
  EXPECT_FALSE(Session->UsesCapability(ZQB_CAP_RESULT_FIRST_BLOCK));
  ExpectReadAsBefore(Run(false, 2, 0));
}

TEST_F(RemoteFirstBlock, AReconnectedSessionStillGetsTheBlock) {
  StartTestServer();
  TRelay relay(Port);
  TZQBRemoteSessionManager& watcher = LoggedIn();
  Session = &LoggedIn(relay.Port());
  Db = Session->OpenDatabase(u"db", ltShared);
  std::unique_ptr<TZQBCursor> table(Db->OpenTable(u"", u"t", false, false));
  std::unique_ptr<TZQBCursorRow> row(table->CreateRow(true));
  table->InitializeRow(row.get());
  row->Values()->Items(table->Columns()->FindColumn(u"ID", true)->Position())->SetAsInteger(7);
  ASSERT_TRUE(table->Insert(row.get()));
  table.reset();
  relay.Cut();
  ASSERT_TRUE(WaitUntil([&] { return ServerCounts(watcher).Connected == 1; })) << Server->Lines();
  EXPECT_EQ(Session->GetRemoteServerName(), u"ZQBSrvr");
  EXPECT_EQ(relay.Connections(), 2);
  TFirstBlockRun run = Run(false, 2, 0);
  EXPECT_EQ(run.First, kNone);
  EXPECT_EQ(run.IDs, std::vector<int32_t>{7});
}

}  // namespace
