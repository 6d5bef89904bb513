// A statement executed again over a server gets its result's description
// (columns, cursor columns, indexes) once per layout: while the layout it
// holds is the result's, the reply names it and the client reads its own
// copy, which describes the result as the full description does. A client
// without the capability, another layout, and a reply lost on the way all
// get the whole description.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/remote/zqbremoteproto.h"
#include "engine/services/zqbcommsmgr.h"
#include "engine/services/zqbstmtmgr.h"
#include "tests/engine/remote/zqbremoteworld.h"

namespace {

using namespace zqbremotetest;

constexpr char16_t kSelect[] = u"SELECT ID, NAME, V FROM \"w\" WHERE ID >= ? ORDER BY ID";

class RemoteKnownDescription : public TRemoteTest {
 protected:
  void SetUp() override {
    TRemoteTest::SetUp();
    StartTestServer();
  }
  // A logged-in session (through the relay when given) with the table, and
  // the sizes of the Execute Statement replies it receives.
  struct TClient {
    TZQBRemoteSessionManager* Session = nullptr;
    TZQBDatabaseManager* Db = nullptr;
    std::vector<int32_t> ReplySizes;
  };
  TClient Client(int ToPort = 0, int32_t Capabilities = ZQB_CAPABILITIES) {
    TClient c;
    c.Session = &NewSession(ToPort, false);
    c.Session->SetCapabilities(Capabilities);
    c.Session->Open(u"testhost:1", u"client", u"test client");
    c.Session->Login(u"Administrator", kAdminPassword);
    c.Db = c.Session->OpenDatabase(u"db", ltShared);
    return c;
  }
  void Fill(TClient& C) {
    Run(C, u"CREATE TABLE \"w\" (ID INTEGER, NAME VARCHAR(20), V VARCHAR(10), PRIMARY KEY (ID))");
    Run(C, u"INSERT INTO \"w\" (ID, NAME, V) VALUES (1, 'a', '6'), (2, 'b', '3'), (3, 'c', '2')");
  }
  static void Run(TClient& C, const std::u16string& Sql) {
    TZQBStatementManager* s = C.Db->PrepareStatement(Sql);
    std::unique_ptr<TZQBCursor>(s->Execute());
    C.Db->FreeStatementManager(s);
  }
  static void Count(TClient& C, bool On) {
    C.Session->SetTracing(On);
    C.Session->SetOnTrace(On ? std::function<void(const TZQBCommsTrace&)>([&C](const TZQBCommsTrace& Trace) {
      // A reply's record keeps the code of the request traced last: the
      // reply of a free sent in front of an execution (a bare header) has
      // the execution's code too.
      if (Trace.FunctionCode == ZQB_REQ_EXECUTE_STATEMENT && Trace.ResultCode == 0 &&
          Trace.Size > ZQB_FRAME_HEADER_SIZE)
        C.ReplySizes.push_back(Trace.Size);
    })
                             : nullptr);
  }
  static std::unique_ptr<TZQBCursor> Execute(TZQBStatementManager& S, int32_t From) {
    S.ParamValues()->Params(0)->SetAsInteger(From);
    return std::unique_ptr<TZQBCursor>(S.Execute());
  }
};

TEST_F(RemoteKnownDescription, ARepeatedExecutionReadsTheDescriptionItHolds) {
  TClient c = Client();
  ASSERT_TRUE(c.Session->UsesCapability(ZQB_CAP_KNOWN_DESCRIPTION));
  Fill(c);
  TZQBStatementManager* select = c.Db->PrepareStatement(kSelect);
  select->SetWantLiveResult(false);
  Count(c, true);
  std::vector<uint8_t> first;
  const char* const rows[] = {"[1,a,6][2,b,3][3,c,2]", "[2,b,3][3,c,2]", "[3,c,2]", "[1,a,6][2,b,3][3,c,2]"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    std::unique_ptr<TZQBCursor> result = Execute(*select, i % 3 + 1);
    ASSERT_NE(result, nullptr);
    if (i == 0)
      first = ClientDescription(*result);
    else
      EXPECT_EQ(ClientDescription(*result), first);
    EXPECT_EQ(CursorRowsText(*result), rows[i]);
  }
  Count(c, false);
  ASSERT_EQ(c.ReplySizes.size(), 4u);
  // The first reply carries the description, which is longer than all of
  // the reply that names it.
  for (size_t i = 1; i < c.ReplySizes.size(); ++i) {
    EXPECT_EQ(c.ReplySizes[i], c.ReplySizes[1]);
    EXPECT_LT(c.ReplySizes[i] * 2, c.ReplySizes[0]);
  }
  c.Db->FreeStatementManager(select);
}

TEST_F(RemoteKnownDescription, AnotherLayoutAndAClientWithoutTheCapabilityGetTheWholeDescription) {
  TClient c = Client();
  Fill(c);
  TClient old = Client(0, ZQB_CAPABILITIES & ~ZQB_CAP_KNOWN_DESCRIPTION);
  ASSERT_FALSE(old.Session->UsesCapability(ZQB_CAP_KNOWN_DESCRIPTION));
  TZQBStatementManager* select = c.Db->PrepareStatement(kSelect);
  select->SetWantLiveResult(false);
  TZQBStatementManager* oldSelect = old.Db->PrepareStatement(kSelect);
  oldSelect->SetWantLiveResult(false);
  Count(c, true);
  Count(old, true);
  std::vector<uint8_t> first;
  {
    // A result held open keeps its layout: the next one has one of its own.
    std::unique_ptr<TZQBCursor> held = Execute(*select, 1);
    first = ClientDescription(*held);
    std::unique_ptr<TZQBCursor> next = Execute(*select, 2);
    EXPECT_EQ(ClientDescription(*next), first);
    EXPECT_EQ(CursorRowsText(*next), "[2,b,3][3,c,2]");
  }
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<TZQBCursor> result = Execute(*oldSelect, 1);
    EXPECT_EQ(ClientDescription(*result), first);
    EXPECT_EQ(CursorRowsText(*result), "[1,a,6][2,b,3][3,c,2]");
  }
  Count(c, false);
  Count(old, false);
  ASSERT_EQ(c.ReplySizes.size(), 2u);
  ASSERT_EQ(old.ReplySizes.size(), 3u);
  // Both of the first client's replies are whole; the older client's are
  // whole every time (the Boolean and the ID are not in its form).
  EXPECT_EQ(c.ReplySizes[1], c.ReplySizes[0]);
  for (int32_t size : old.ReplySizes) EXPECT_EQ(size + 9, c.ReplySizes[0]);
  c.Db->FreeStatementManager(select);
  old.Db->FreeStatementManager(oldSelect);
}

// A freed result's column list goes to the next result of its layout (the
// session keeps it): results of two statements in turns, one held while
// its statement runs again, a computed column evaluated from the list each
// result takes, and each result described and read as the first was.
TEST_F(RemoteKnownDescription, AFreedResultsColumnsServeTheNextResultOfItsLayout) {
  TClient c = Client();
  Run(c, u"CREATE TABLE \"k\" (ID INTEGER, NAME VARCHAR(20), TWICE INTEGER COMPUTED ALWAYS AS ID * 2, "
         u"PRIMARY KEY (ID))");
  Run(c, u"INSERT INTO \"k\" (ID, NAME) VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  constexpr char16_t kComputed[] = u"SELECT ID, NAME, TWICE FROM \"k\" WHERE ID >= ? ORDER BY ID";
  TZQBStatementManager* one = c.Db->PrepareStatement(kComputed);
  TZQBStatementManager* two = c.Db->PrepareStatement(kComputed);
  one->SetWantLiveResult(false);
  two->SetWantLiveResult(false);
  const char* const rows[] = {"[1,a,2][2,b,4][3,c,6]", "[2,b,4][3,c,6]", "[3,c,6]"};
  std::vector<uint8_t> first;
  auto check = [&](TZQBStatementManager& Statement, int32_t From) {
    std::unique_ptr<TZQBCursor> result = Execute(Statement, From);
    EXPECT_NE(result, nullptr);
    if (!result) return result;
    if (first.empty()) first = ClientDescription(*result);
    EXPECT_EQ(ClientDescription(*result), first);
    EXPECT_EQ(CursorRowsText(*result), rows[From - 1]);
    EXPECT_EQ(CursorRowsText(*result, true).size(), std::string(rows[From - 1]).size());
    return result;
  };
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    check(i % 2 == 0 ? *one : *two, i % 3 + 1);
  }
  {
    // The list of the result freed is the next one's.
    const TZQBColumns* list = check(*one, 1)->Columns();
    EXPECT_EQ(check(*one, 2)->Columns(), list);
  }
  {
    // The held result keeps its list: the next one reads its own.
    std::unique_ptr<TZQBCursor> held = check(*one, 1);
    std::unique_ptr<TZQBCursor> next = check(*one, 2);
    EXPECT_NE(held->Columns(), next->Columns());
  }
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    check(*one, 3);
    check(*two, 1);
  }
  c.Db->FreeStatementManager(one);
  c.Db->FreeStatementManager(two);
}

// A freed result's cursor columns and indexes go with its column list to the
// next result of its layout, and serve it as its own: they name the new
// cursor, keys and bookmarks of its active index work, a result with cached
// updates gives nothing back, and a statement of another layout between
// them never takes them.
TEST_F(RemoteKnownDescription, AFreedResultsCursorColumnsAndIndexesServeTheNextResult) {
  TClient c = Client();
  Fill(c);
  TZQBStatementManager* select = c.Db->PrepareStatement(kSelect);
  TZQBStatementManager* other = c.Db->PrepareStatement(u"SELECT NAME, ID FROM \"w\" WHERE ID >= ? ORDER BY NAME");
  select->SetWantLiveResult(false);
  other->SetWantLiveResult(false);
  std::vector<uint8_t> first;
  std::vector<uint8_t> otherFirst;
  const TZQBCursorColumns* cursorColumns = nullptr;
  const TZQBCursorIndexes* indexes = nullptr;
  {
    std::unique_ptr<TZQBCursor> result = Execute(*select, 1);
    first = ClientDescription(*result);
    cursorColumns = result->CursorColumns();
    indexes = result->Indexes();
  }
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    {
      std::unique_ptr<TZQBCursor> result = Execute(*select, 2);
      EXPECT_EQ(result->CursorColumns(), cursorColumns);
      EXPECT_EQ(result->Indexes(), indexes);
      EXPECT_EQ(result->CursorColumns()->Cursor(), result.get());
      EXPECT_EQ(result->Indexes()->Cursor(), result.get());
      EXPECT_EQ(result->Indexes()->GetColumns(), result->Columns());
      // The result's order is its active index, whose bookmark columns
      // came with the lists.
      ASSERT_GE(result->GetActiveIndex(), 0);
      EXPECT_EQ(result->BookmarkColumns()->Columns(), result->Columns());
      EXPECT_GT(result->BookmarkColumns()->Count(), 0);
      EXPECT_EQ(ClientDescription(*result), first);
      TZQBColumn* id = result->CursorColumns()->FindColumn(u"ID", true)->SourceColumn();
      ASSERT_NE(id, nullptr);
      EXPECT_EQ(result->Columns()->GetColumn(id->Position()), id);
      EXPECT_EQ(CursorRowsText(*result), "[2,b,3][3,c,2]");
      // The bookmark of the second row brings the cursor back to it.
      std::unique_ptr<TZQBCursorRow> row(result->CreateRow(true));
      result->First();
      result->Next();
      result->GetCurrentRow(row.get(), false);
      result->First();
      EXPECT_TRUE(result->SetToBookmark(row->BookmarkValues()));
      result->GetCurrentRow(row.get(), false);
      EXPECT_EQ(row->Values()->Items(id->Position())->AsInteger(), 3);
    }
    // Another layout in between reads its own lists.
    std::unique_ptr<TZQBCursor> result = Execute(*other, 1);
    if (otherFirst.empty()) otherFirst = ClientDescription(*result);
    EXPECT_EQ(ClientDescription(*result), otherFirst);
    EXPECT_NE(otherFirst, first);
    EXPECT_EQ(CursorRowsText(*result), "[a,1][b,2][c,3]");
  }
  // Cached updates (of a live result, which has its table's key) keep the
  // lists to the result's end: the next results are read and described
  // as the first.
  TZQBStatementManager* live = c.Db->PrepareStatement(u"SELECT * FROM \"w\" WHERE ID >= ?");
  live->SetWantLiveResult(true);
  std::vector<uint8_t> liveFirst;
  {
    std::unique_ptr<TZQBCursor> result = Execute(*live, 1);
    liveFirst = ClientDescription(*result);
  }
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    std::unique_ptr<TZQBCursor> result = Execute(*live, 1);
    EXPECT_EQ(ClientDescription(*result), liveFirst);
    EXPECT_EQ(result->Indexes()->Cursor(), result.get());
    if (i == 1) {
      TZQBCursor* cache = result->StartCachedUpdates();
      ASSERT_NE(cache, nullptr);
      EXPECT_EQ(CursorRowsText(*cache), "[1,a,6][2,b,3][3,c,2]");
    }
    EXPECT_EQ(CursorRowsText(*result), "[1,a,6][2,b,3][3,c,2]");
  }
  c.Db->FreeStatementManager(live);
  // Blocks of one and two rows: every move past the block synchronizes the
  // server cursor through the row and bookmark the result took.
  for (int32_t rowsToRead : {1, 2, 1}) {
    SCOPED_TRACE(rowsToRead);
    select->SetResultRowsToRead(rowsToRead);
    for (int i = 0; i < 2; ++i) {
      std::unique_ptr<TZQBCursor> result = Execute(*select, 1);
      EXPECT_EQ(result->CursorColumns(), cursorColumns);
      EXPECT_EQ(CursorRowsText(*result), "[1,a,6][2,b,3][3,c,2]");
      EXPECT_EQ(CursorRowsText(*result, true), "[3,c,2][2,b,3][1,a,6]");
    }
  }
  select->SetResultRowsToRead(0);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    std::unique_ptr<TZQBCursor> result = Execute(*select, 3);
    EXPECT_EQ(result->CursorColumns()->Cursor(), result.get());
    EXPECT_EQ(ClientDescription(*result), first);
    EXPECT_EQ(CursorRowsText(*result), "[3,c,2]");
  }
  c.Db->FreeStatementManager(select);
  c.Db->FreeStatementManager(other);
}

TEST_F(RemoteKnownDescription, AReplyLostOnTheWayIsFollowedByARightResult) {
  TClient setup = Client();
  Fill(setup);
  TRelay relay(Port);
  TClient c = Client(relay.Port());
  TZQBStatementManager* select = c.Db->PrepareStatement(kSelect);
  select->SetWantLiveResult(false);
  std::vector<uint8_t> first;
  std::unique_ptr<TZQBCursor> held = Execute(*select, 1);
  first = ClientDescription(*held);
  // The server runs the next execution (another layout: the first result
  // is held) and its reply goes nowhere.
  relay.DropNextReply();
  EXPECT_EQ(ErrorOf([&] { Execute(*select, 2); }), ZQB_ERR_CONNECTION_LOST);
  held.reset();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    std::unique_ptr<TZQBCursor> result = Execute(*select, 3);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(ClientDescription(*result), first);
    EXPECT_EQ(CursorRowsText(*result), "[3,c,2]");
  }
  c.Db->FreeStatementManager(select);
}

}  // namespace
