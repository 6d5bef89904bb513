// Cached updates of a remote cursor against a real server process: the cache
// is filled from the server cursor's stream, edited locally, and applied as
// one request (243) that the server replays into its table as one batch;
// cancel sends nothing; a failing apply leaves the table as it was and keeps
// the changes for another try; two clients caching at once.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalog/zqbcursorrow.h"
#include "engine/local/cursors/zqbcursorcache.h"
#include "engine/local/cursors/zqbindexedcursor.h"
#include "engine/remote/zqbremotecursor.h"
#include "engine/services/zqbstmtmgr.h"
#include "tests/engine/remote/zqbremoteworld.h"

namespace {

using namespace zqbremotetest;

using TCuRows = std::vector<std::pair<int32_t, std::u16string>>;

TZQBValue* CuValue(TZQBCursor* Cursor, TZQBCursorRow* Row, const std::u16string& Column) {
  return Row->Values()->Items(Cursor->Columns()->FindColumn(Column, true)->Position());
}

// The rows of a cursor, first to last.
TCuRows CuRowsOf(TZQBCursor* Cursor) {
  TCuRows rows;
  std::unique_ptr<TZQBCursorRow> row(Cursor->CreateRow(true));
  for (Cursor->First(); !Cursor->EoF() && rows.size() < 100; Cursor->Next()) {
    Cursor->GetCurrentRow(row.get(), false);
    rows.emplace_back(CuValue(Cursor, row.get(), u"ID")->AsInteger(),
                      CuValue(Cursor, row.get(), u"Name")->AsString());
  }
  return rows;
}

// Puts Cursor on the row with ID (its first column after the row ID).
void CuGoTo(TZQBCursor* Cursor, int32_t ID) {
  std::unique_ptr<TZQBCursorRow> row(Cursor->CreateRow(true));
  for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) {
    Cursor->GetCurrentRow(row.get(), false);
    if (CuValue(Cursor, row.get(), u"ID")->AsInteger() == ID) return;
  }
  ADD_FAILURE() << "no row " << ID;
}

void CuRename(TZQBCursor* Cursor, int32_t ID, const std::u16string& Name) {
  CuGoTo(Cursor, ID);
  std::unique_ptr<TZQBCursorRow> row(Cursor->CreateRow(true));
  Cursor->GetCurrentRow(row.get(), true);
  CuValue(Cursor, row.get(), u"Name")->SetAsString(Name);
  ASSERT_TRUE(Cursor->Update(row.get()));
}

void CuInsert(TZQBCursor* Cursor, int32_t ID, const std::u16string& Name) {
  std::unique_ptr<TZQBCursorRow> row(Cursor->CreateRow(true));
  Cursor->InitializeRow(row.get());
  CuValue(Cursor, row.get(), u"ID")->SetAsInteger(ID);
  CuValue(Cursor, row.get(), u"Name")->SetAsString(Name);
  ASSERT_TRUE(Cursor->Insert(row.get()));
}

void CuDelete(TZQBCursor* Cursor, int32_t ID) {
  CuGoTo(Cursor, ID);
  std::unique_ptr<TZQBCursorRow> row(Cursor->CreateRow(true));
  Cursor->GetCurrentRow(row.get(), true);
  ASSERT_TRUE(Cursor->Delete(row.get()));
}

const TCuRows kCuStart = {{1, u"one"}, {2, u"two"}, {3, u"three"}};

class RemoteCachedUpdates : public TRemoteTest {
 protected:
  void SetUp() override {
    TRemoteTest::SetUp();
    StartServer();
    Session = &LoggedIn();
    Db = Session->OpenDatabase(u"db", ltShared);
    TZQBStatementManager* statement =
        Db->PrepareStatement(u"CREATE TABLE \"cu\" (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID), UNIQUE (Name))");
    std::unique_ptr<TZQBCursor>(statement->Execute());
    Db->FreeStatementManager(statement);
    TZQBCursor* writer = Open(Db);
    for (const auto& [id, name] : kCuStart) CuInsert(writer, id, name);
  }
  void TearDown() override {
    Cursors.clear();
    if (HasFailure() && Server) std::fprintf(stderr, "server:\n%s\n", Server->Lines().c_str());
    TRemoteTest::TearDown();
  }
  TZQBCursor* Open(TZQBDatabaseManager* D) {
    Cursors.emplace_back(D->OpenTable(u"", u"cu", false, false));
    Cursors.back()->SetRowsToRead(10);
    return Cursors.back().get();
  }
  // What a fresh cursor of a second client reads on the server.
  TCuRows OnServer() {
    if (Reader == nullptr) {
      TZQBRemoteSessionManager& other = LoggedIn();
      Reader = other.OpenDatabase(u"db", ltShared);
    }
    std::unique_ptr<TZQBCursor> cursor(Reader->OpenTable(u"", u"cu", false, false));
    return CuRowsOf(cursor.get());
  }
  // The request codes the session sends while Call runs.
  std::vector<int32_t> Requests(const std::function<void()>& Call) { return RepliedRequests(*Session, Call); }

  TZQBRemoteSessionManager* Session = nullptr;
  TZQBDatabaseManager* Db = nullptr;
  TZQBDatabaseManager* Reader = nullptr;
  std::vector<std::unique_ptr<TZQBCursor>> Cursors;
};

TEST_F(RemoteCachedUpdates, AppliedChangesLandOnTheServerInOneRequest) {
  TZQBCursor* cursor = Open(Db);
  TZQBCursor* cache = nullptr;
  EXPECT_EQ(Requests([&] { cache = cursor->StartCachedUpdates(); }), std::vector<int32_t>{ZQB_REQ_SAVE_TO_STREAM});
  ASSERT_NE(cache, nullptr);
  EXPECT_NE(cache, cursor);
  EXPECT_EQ(CuRowsOf(cache), kCuStart);
  // The edits stay in the cache: the server and the cursor itself still
  // show the rows as they were, and editing sends nothing.
  EXPECT_TRUE(Requests([&] {
    CuRename(cache, 2, u"two*");
    CuDelete(cache, 3);
    CuInsert(cache, 4, u"four");
  }).empty());
  EXPECT_EQ(CuRowsOf(cache), (TCuRows{{1, u"one"}, {2, u"two*"}, {4, u"four"}}));
  EXPECT_EQ(OnServer(), kCuStart);

  EXPECT_EQ(Requests([&] { cursor->ApplyCachedUpdates({}); }),
            std::vector<int32_t>{ZQB_REQ_APPLY_CACHED_UPDATES});
  const TCuRows applied = {{1, u"one"}, {2, u"two*"}, {4, u"four"}};
  EXPECT_EQ(OnServer(), applied);
  EXPECT_EQ(CuRowsOf(cursor), applied);
  // Applied changes are gone from the cache: applying again changes nothing.
  OnServer();
  CuInsert(Open(Reader), 5, u"five");
  cursor->ApplyCachedUpdates({});
  EXPECT_EQ(OnServer(), (TCuRows{{1, u"one"}, {2, u"two*"}, {4, u"four"}, {5, u"five"}}));
  // A new start fills the cache from the server's rows of now.
  cache = cursor->StartCachedUpdates();
  EXPECT_EQ(CuRowsOf(cache), OnServer());
}

TEST_F(RemoteCachedUpdates, CancelDropsTheChangesWithoutARequest) {
  TZQBCursor* cursor = Open(Db);
  TZQBCursor* cache = cursor->StartCachedUpdates();
  CuRename(cache, 1, u"gone");
  CuInsert(cache, 9, u"nine");
  EXPECT_TRUE(Requests([&] { cursor->CancelCachedUpdates(); }).empty());
  EXPECT_EQ(OnServer(), kCuStart);
  EXPECT_EQ(CuRowsOf(cursor), kCuStart);
  // Nothing is left to apply.
  cursor->ApplyCachedUpdates({});
  EXPECT_EQ(OnServer(), kCuStart);
  EXPECT_EQ(CuRowsOf(cursor->StartCachedUpdates()), kCuStart);
}

TEST_F(RemoteCachedUpdates, AFailingApplyLeavesTheRowsAsTheyWereAndKeepsTheChanges) {
  TZQBCursor* cursor = Open(Db);
  TZQBCursor* cache = cursor->StartCachedUpdates();
  CuRename(cache, 1, u"one*");
  CuInsert(cache, 10, u"ten");
  CuRename(cache, 3, u"taken");
  // Another client takes the unique name meanwhile: the last change fails.
  OnServer();
  TZQBCursor* theirs = Open(Reader);
  CuRename(theirs, 2, u"taken");
  const TCuRows withTheirs = {{1, u"one"}, {2, u"taken"}, {3, u"three"}};

  const int32_t error = ErrorOf([&] { cursor->ApplyCachedUpdates({}); });
  EXPECT_NE(error, 0);
  EXPECT_NE(error, ZQB_ERR_INVALID_REQUEST);
  EXPECT_NE(error, ZQB_ERR_CONNECTION_LOST);
  // Not even the changes before it landed; the cache still holds them all.
  EXPECT_EQ(OnServer(), withTheirs);
  const TCuRows mine = {{1, u"one*"}, {2, u"two"}, {3, u"taken"}, {10, u"ten"}};
  EXPECT_EQ(CuRowsOf(cache), mine);

  // Once the name is free again the same changes apply.
  CuRename(theirs, 2, u"two");
  cursor->ApplyCachedUpdates({});
  EXPECT_EQ(OnServer(), mine);
  EXPECT_EQ(CuRowsOf(cursor), mine);
}

TEST_F(RemoteCachedUpdates, DamagedChangesAreRefusedAndChangeNothing) {
  TZQBCursor* cursor = Open(Db);
  cursor->First();
  const int32_t handle = static_cast<TZQBRemoteCursor*>(cursor)->ServerHandle();
  struct TCase {
    const char* What;
    std::string Updates;
    bool RealSize;
    int32_t DeclaredSize;
  };
  const TCase cases[] = {
      {"size beyond the request", "", false, 1 << 20},
      {"negative size", "", false, -8},
      {"garbage", std::string(40, '\x7f'), true, 0},
      {"cut record", std::string("\x01\x00\x00\x00\x10", 5), true, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const int32_t error = ErrorOf([&] {
      Session->RemoteCall(ZQB_REQ_APPLY_CACHED_UPDATES, u"", [&](TZQBMemoryStream& S) {
        S.WriteInteger(handle);
        S.WriteBoolean(false);
        S.WriteBoolean(false);
        S.WriteBoolean(false);
        S.WriteInteger(c.RealSize ? int32_t(c.Updates.size()) : c.DeclaredSize);
        if (!c.Updates.empty()) S.Write(c.Updates.data(), int32_t(c.Updates.size()));
        TZQBContainedBookmarkValues bookmark(cursor);
        bookmark.Save(S);
        S.WriteBoolean(true);
        S.WriteBoolean(false);
        S.WriteInteger(10);
      }, nullptr);
    });
    EXPECT_NE(error, 0);
    EXPECT_NE(error, ZQB_ERR_CONNECTION_LOST);
    EXPECT_EQ(OnServer(), kCuStart);
  }
  EXPECT_EQ(CuRowsOf(cursor), kCuStart);
}

TEST_F(RemoteCachedUpdates, TwoClientsCachingAtOnceEachApplyTheirOwnChanges) {
  TZQBCursor* mine = Open(Db);
  OnServer();
  TZQBCursor* theirs = Open(Reader);
  TZQBCursor* myCache = mine->StartCachedUpdates();
  TZQBCursor* theirCache = theirs->StartCachedUpdates();
  CuRename(myCache, 1, u"mine");
  CuRename(theirCache, 2, u"theirs");
  CuInsert(theirCache, 7, u"seven");
  mine->ApplyCachedUpdates({});
  EXPECT_EQ(OnServer(), (TCuRows{{1, u"mine"}, {2, u"two"}, {3, u"three"}}));
  // The other cache was filled before: it shows its own edits only.
  EXPECT_EQ(CuRowsOf(theirCache), (TCuRows{{1, u"one"}, {2, u"theirs"}, {3, u"three"}, {7, u"seven"}}));
  theirs->ApplyCachedUpdates({});
  const TCuRows both = {{1, u"mine"}, {2, u"theirs"}, {3, u"three"}, {7, u"seven"}};
  EXPECT_EQ(OnServer(), both);
  EXPECT_EQ(CuRowsOf(mine), both);
  EXPECT_EQ(CuRowsOf(theirs), both);
}

TEST_F(RemoteCachedUpdates, ApplyWithoutAStartIsRefusedAndAReadOnlyCursorCannotApply) {
  TZQBCursor* cursor = Open(Db);
  EXPECT_EQ(ErrorOf([&] { cursor->ApplyCachedUpdates({}); }), ZQB_CACHED_UPDATES_ERROR);
  EXPECT_EQ(ErrorOf([&] { cursor->CancelCachedUpdates(); }), 0);
  Cursors.emplace_back(Db->OpenTable(u"", u"cu", true, false));
  TZQBCursor* readOnly = Cursors.back().get();
  readOnly->StartCachedUpdates();
  EXPECT_NE(ErrorOf([&] { readOnly->ApplyCachedUpdates({}); }), 0);
  EXPECT_EQ(OnServer(), kCuStart);
}

}  // namespace
