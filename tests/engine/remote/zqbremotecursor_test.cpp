// Remote cursors against a real server process: a table opened through a
// remote database, read through the row cache (the requests counted in the
// session's trace), positioned, searched, filtered, locked and changed, by
// one client and by two at once.
#include <map>
#include <memory>
#include <vector>

#include "engine/remote/zqbremotecursor.h"
#include "engine/remote/zqbremotestmt.h"
#include "engine/services/zqbstmtmgr.h"
#include "engine/values/zqbparams.h"
#include "tests/engine/remote/zqbremoteworld.h"

namespace {

using namespace zqbremotetest;

// Pairs a cursor with a row buffer made by that cursor. The row is owned here, the cursor is not,
// so the cursor has to stay alive while the row is read or written through it.
struct TRow {
  explicit TRow(TZQBCursor* Cursor) : Owner(Cursor), Row(Cursor->CreateRow(true)) {}
  // Finds the value by column name through the cursor's column list, then by that column's
  // position in the row. The columns and the row must therefore come from the same cursor, which
  // the constructor ensures.
  TZQBValue* operator[](const std::u16string& Column) const {
    return Row->Values()->Items(Owner->Columns()->FindColumn(Column, true)->Position());
  }
  TZQBCursorRow* get() const { return Row.get(); }
  TZQBCursorRow* operator->() const { return Row.get(); }
  TZQBCursor* Owner;
  std::unique_ptr<TZQBCursorRow> Row;
};

// Reads into a fresh row with the edit flag false, so the call neither moves the cursor nor takes
// the lock that a read with true takes. Tests can call it between moves without disturbing what
// they measure.
int32_t CurrentID(TZQBCursor* Cursor) {
  TRow row(Cursor);
  Cursor->GetCurrentRow(row.get(), false);
  return row[u"ID"]->AsInteger();
}

// InitializeRow comes before the ID is set, since it fills the row with a new row's defaults. A
// failed ASSERT leaves this function but not the test that called it; the test is marked as failed
// and runs on.
void Add(TZQBCursor* Cursor, int32_t ID) {
  TRow row(Cursor);
  Cursor->InitializeRow(row.get());
  row[u"ID"]->SetAsInteger(ID);
  ASSERT_TRUE(Cursor->Insert(row.get()));
}

std::vector<int32_t> Forward(TZQBCursor* Cursor) {
  std::vector<int32_t> ids;
  // The limit of 100 ends the loop if a cursor fails to reach its end, so a larger table would be
  // cut short here. The walk starts with First, so it drops the caller's position and leaves the
  // cursor past the last row.
  for (Cursor->First(); !Cursor->EoF() && ids.size() < 100; Cursor->Next()) ids.push_back(CurrentID(Cursor));
  return ids;
}

class RemoteCursor : public TRemoteTest {
 protected:
  void SetUp() override {
    TRemoteTest::SetUp();
    StartServer();
    Session = &LoggedIn();
    Db = Session->OpenDatabase(u"db", ltShared);
  }
  void TearDown() override {
    // The cursors are destroyed before the base class tears down, while the session and database
    // they were opened from still stand.
    Cursors.clear();
    // The server is another process, so its own output is printed when a test fails; the client's
    // side alone may not show the cause.
    if (HasFailure() && Server) std::fprintf(stderr, "server:\n%s\n", Server->Lines().c_str());
    TRemoteTest::TearDown();
  }
  // Opens table t in the given database, or in the fixture's Db when D is null. The fixture owns
  // the cursor until TearDown, so callers must not delete it. The returned pointer stays valid
  // when the vector grows, because the vector moves the unique_ptrs and not the cursors.
  TZQBCursor* Open(TZQBRemoteSessionManager* S = nullptr, TZQBDatabaseManager* D = nullptr) {
    if (D == nullptr) D = Db;
    (void)S;
    Cursors.emplace_back(D->OpenTable(u"", u"t", false, false));
    return Cursors.back().get();
  }
  // Inserts the IDs 1 to Count through a cursor of its own, so the cursor a test opens afterwards
  // starts with no rows cached from the inserts. The table must not hold these IDs yet, as ID is a
  // unique key.
  void Fill(int32_t Count) {
    TZQBCursor* writer = Open();
    for (int32_t id = 1; id <= Count; ++id) Add(writer, id);
  }
  // The request codes the session sends while Call runs.
  std::vector<int32_t> Requests(const std::function<void()>& Call) { return RepliedRequests(*Session, Call); }

  TZQBRemoteSessionManager* Session = nullptr;
  TZQBDatabaseManager* Db = nullptr;
  std::vector<std::unique_ptr<TZQBCursor>> Cursors;
};

TEST_F(RemoteCursor, OpensWithTheTablesColumnsAndIndexesAndReadsItsRowsBothWays) {
  Fill(5);
  TZQBCursor* cursor = Open();
  EXPECT_NE(cursor->Columns()->FindColumn(u"ID", false), nullptr);
  EXPECT_GE(cursor->Indexes()->Count(), 1);
  EXPECT_EQ(Forward(cursor), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(cursor->RowCount(), 5);
  std::vector<int32_t> back;
  // BoF turns true on the Prior that goes past the first row, not on reaching it, so row 1 is
  // still collected. The limit of 10 stops a cursor that does not get there.
  for (cursor->Last(); !cursor->BoF() && back.size() < 10; cursor->Prior()) back.push_back(CurrentID(cursor));
  EXPECT_EQ(back, (std::vector<int32_t>{5, 4, 3, 2, 1}));
}

TEST_F(RemoteCursor, AnEmptyTableIsAtBothEnds) {
  TZQBCursor* cursor = Open();
  cursor->First();
  EXPECT_TRUE(cursor->BoF());
  EXPECT_TRUE(cursor->EoF());
  EXPECT_EQ(cursor->RowCount(), 0);
}

TEST_F(RemoteCursor, ForwardReadsComeFromTheRowCacheUntilItIsExhausted) {
  Fill(3);
  TZQBCursor* cursor = Open();
  // With blocks of two, First brings rows 1 and 2 in one request. The first Next finds row 2 in
  // the cache and sends nothing; the second needs row 3 and has to ask the server.
  cursor->SetRowsToRead(2);
  EXPECT_EQ(Requests([&] { cursor->First(); }), std::vector<int32_t>{ZQB_REQ_FIRST_ROW});
  EXPECT_EQ(CurrentID(cursor), 1);
  EXPECT_TRUE(Requests([&] { cursor->Next(); }).empty());
  EXPECT_EQ(CurrentID(cursor), 2);
  EXPECT_EQ(Requests([&] { cursor->Next(); }), std::vector<int32_t>{ZQB_REQ_NEXT_ROW});
  EXPECT_EQ(CurrentID(cursor), 3);
  cursor->Next();
  EXPECT_TRUE(cursor->EoF());
}

TEST_F(RemoteCursor, BackwardReadsEndTheBlockWithTheCurrentRow) {
  Fill(25);
  TZQBCursor* cursor = Open();
  // With blocks of ten, Last brings rows 16 to 25 and stands on 25. Nine Priors reach 16 from the
  // cache alone, and the tenth needs row 15 and sends a request.
  cursor->SetRowsToRead(10);
  EXPECT_EQ(Requests([&] { cursor->Last(); }), std::vector<int32_t>{ZQB_REQ_LAST_ROW});
  EXPECT_EQ(CurrentID(cursor), 25);
  std::vector<int32_t> sent = Requests([&] {
    for (int i = 0; i < 9; ++i) cursor->Prior();
  });
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(CurrentID(cursor), 16);
  EXPECT_EQ(Requests([&] { cursor->Prior(); }), std::vector<int32_t>{ZQB_REQ_PRIOR_ROW});
  EXPECT_EQ(CurrentID(cursor), 15);
  // Near the start the block stops at the first row.
  cursor->SetRowNumber(3);
  // Two steps back from row 3 reach row 1, and a third passes the start and sets BoF. Fewer than
  // ten rows are left here, so a full block cannot be filled.
  cursor->Prior();
  cursor->Prior();
  EXPECT_EQ(CurrentID(cursor), 1);
  cursor->Prior();
  EXPECT_TRUE(cursor->BoF());
}

TEST_F(RemoteCursor, RowsToReadOneSendsEveryMove) {
  Fill(3);
  TZQBCursor* cursor = Open();
  // A block of one row leaves no neighbour in the cache, so both the step from 1 to 2 and the step
  // back to 1 go to the server.
  cursor->SetRowsToRead(1);
  cursor->First();
  EXPECT_EQ(Requests([&] { cursor->Next(); }), std::vector<int32_t>{ZQB_REQ_NEXT_ROW});
  EXPECT_EQ(Requests([&] { cursor->Prior(); }), std::vector<int32_t>{ZQB_REQ_PRIOR_ROW});
  EXPECT_EQ(CurrentID(cursor), 1);
}

TEST_F(RemoteCursor, SequenceRangesAreRefusedAndLeaveTheCacheAsItWas) {
  Fill(3);
  TZQBCursor* cursor = Open();
  cursor->SetRowsToRead(2);
  cursor->First();
  EXPECT_EQ(ErrorOf([&] { cursor->SetSequenceRange(1, 2); }), ZQB_ERR_INVALID_REQUEST);
  EXPECT_EQ(ErrorOf([&] { cursor->CancelSequenceRange(); }), ZQB_ERR_INVALID_REQUEST);
  EXPECT_EQ(CurrentID(cursor), 1);
  // Row 2 was cached by First. That Next still sends nothing shows the two refused calls did not
  // discard the block.
  EXPECT_TRUE(Requests([&] { cursor->Next(); }).empty());
  EXPECT_EQ(CurrentID(cursor), 2);
}

TEST_F(RemoteCursor, FindRangeAndBookmarkPositionTheServerCursor) {
  Fill(10);
  TZQBCursor* cursor = Open();
  cursor->SetRowsToRead(4);
  cursor->SetActiveIndexName(u"");
  TRow key(cursor);
  key[u"ID"]->SetAsInteger(7);
  // PopulateKey turns the column values set above into the row's key values, so it has to run
  // before KeyValues is passed to Find. The same holds for both ends of the range below.
  cursor->PopulateKey(key.get(), -1);
  EXPECT_TRUE(cursor->Find(key->KeyValues(), false, false));
  EXPECT_EQ(CurrentID(cursor), 7);
  // Moving on from the found row gives 8, so Find has placed the cursor itself and not just
  // returned a row.
  cursor->Next();
  EXPECT_EQ(CurrentID(cursor), 8);

  TRow low(cursor);
  TRow high(cursor);
  low[u"ID"]->SetAsInteger(3);
  high[u"ID"]->SetAsInteger(5);
  cursor->PopulateKey(low.get(), -1);
  cursor->PopulateKey(high.get(), -1);
  // Both ends belong to the range: 3 to 5 gives 3, 4 and 5. It stays in force for later walks
  // until CancelRange, after which all ten rows are back.
  cursor->SetRange(low->KeyValues(), high->KeyValues());
  EXPECT_TRUE(cursor->RangeInEffect());
  EXPECT_EQ(Forward(cursor), (std::vector<int32_t>{3, 4, 5}));
  cursor->CancelRange();
  EXPECT_FALSE(cursor->RangeInEffect());
  EXPECT_EQ(Forward(cursor).size(), 10u);

  cursor->SetRowNumber(6);
  TRow mark(cursor);
  // The bookmark is taken from a row that has been read, so the row is filled while the cursor is
  // still on it. First then moves away, so that returning to the marked ID proves the bookmark
  // works.
  cursor->GetCurrentRow(mark.get(), false);
  const int32_t marked = CurrentID(cursor);
  cursor->First();
  EXPECT_TRUE(cursor->SetToBookmark(mark->BookmarkValues()));
  EXPECT_EQ(CurrentID(cursor), marked);
}

TEST_F(RemoteCursor, FiltersHaveHandlesOfTheirOwnAndReachTheirServerFilters) {
  Fill(10);
  TZQBCursor* cursor = Open();
  cursor->SetRowsToRead(3);
  const int32_t small = cursor->CreateFilter(u"ID < 4", false, false, false);
  const int32_t even = cursor->CreateFilter(u"ID = 2 OR ID = 8", false, false, false);
  EXPECT_NE(small, even);
  // Dropping the first filter must leave the handle of the second valid. If handles were mere
  // positions in a list, the second would now point at the wrong filter or at none.
  cursor->DropFilter(small);
  cursor->ActivateFilter(even);
  EXPECT_TRUE(cursor->FiltersInEffect());
  EXPECT_EQ(Forward(cursor), (std::vector<int32_t>{2, 8}));
  cursor->DeactivateFilter(even);
  EXPECT_EQ(Forward(cursor).size(), 10u);
  std::u16string message;
  // The handle of the dropped filter must not be reused or silently accepted; activating it gives
  // a filter error whose message says so.
  EXPECT_EQ(ErrorOf([&] { cursor->ActivateFilter(small); }, &message), ZQB_FILTER_ERROR);
  EXPECT_NE(message.find(u"Filter not found"), std::u16string::npos) << U8(message);
}

TEST_F(RemoteCursor, UpdatesAndDeletesAreSeenByTheNextRead) {
  Fill(4);
  TZQBCursor* cursor = Open();
  // A block of ten holds all four rows, so the walks after each change would show old rows if the
  // change did not discard the cache.
  cursor->SetRowsToRead(10);
  cursor->First();
  cursor->Next();
  TRow row(cursor);
  // The row is read with the edit flag true before Update, and again before Delete below. This is
  // the read that locks the row for the change.
  cursor->GetCurrentRow(row.get(), true);
  row[u"ID"]->SetAsInteger(20);
  ASSERT_TRUE(cursor->Update(row.get()));
  // The changed row moves to its new place in key order: 2 became 20, so it now comes after 4.
  EXPECT_EQ(Forward(cursor), (std::vector<int32_t>{1, 3, 4, 20}));
  cursor->First();
  TRow first(cursor);
  cursor->GetCurrentRow(first.get(), true);
  ASSERT_TRUE(cursor->Delete(first.get()));
  EXPECT_EQ(Forward(cursor), (std::vector<int32_t>{3, 4, 20}));
  // A duplicate key is the engine's error, and the cursor stays usable.
  TRow dup(cursor);
  cursor->InitializeRow(dup.get());
  dup[u"ID"]->SetAsInteger(3);
  EXPECT_NE(ErrorOf([&] { cursor->Insert(dup.get()); }), 0);
  EXPECT_EQ(Forward(cursor), (std::vector<int32_t>{3, 4, 20}));
  cursor->Empty(false);
  EXPECT_EQ(cursor->RowCount(), 0);
}

TEST_F(RemoteCursor, ALiveCursorSeesAnotherClientsCommittedChangeOnItsNextMove) {
  Fill(3);
  TZQBCursor* mine = Open();
  mine->SetRowsToRead(1);
  mine->First();
  TZQBRemoteSessionManager& other = LoggedIn();
  TZQBDatabaseManager* otherDb = other.OpenDatabase(u"db", ltShared);
  {
    std::unique_ptr<TZQBCursor> theirs(otherDb->OpenTable(u"", u"t", false, false));
    // The new ID is 102, clear of the rows 1 to 3 made by Fill, so the insert cannot fail on a
    // duplicate key.
    Add(theirs.get(), 2 + 100);
  }
  EXPECT_EQ(Forward(mine), (std::vector<int32_t>{1, 2, 3, 102}));
  other.CloseDatabase(otherDb);
}

TEST_F(RemoteCursor, ARowLockedByOneClientMakesTheOthersEditFailAfterItsRetries) {
  Fill(2);
  TZQBCursor* mine = Open();
  mine->First();
  TRow locked(mine);
  // Reading with true locks the row for this session, and the lock lasts until Cancel below. Both
  // attempts by the other session fall inside that time.
  mine->GetCurrentRow(locked.get(), true);

  TZQBRemoteSessionManager& other = LoggedIn();
  TZQBDatabaseManager* otherDb = other.OpenDatabase(u"db", ltShared);
  std::unique_ptr<TZQBCursor> theirs(otherDb->OpenTable(u"", u"t", false, false));
  theirs->First();
  TRow row(theirs.get());
  const int32_t code = ErrorOf([&] { theirs->LockRow(row.get(), 2, 10); });
  // A plain read of the locked row still succeeds; an error here would end the test. Only the read
  // for editing that follows is refused.
  theirs->GetCurrentRow(row.get(), false);
  const int32_t codeEdit = ErrorOf([&] { theirs->GetCurrentRow(row.get(), true); });
  EXPECT_NE(code, 0);
  EXPECT_NE(codeEdit, 0);
  EXPECT_NE(codeEdit, ZQB_ERR_INVALID_REQUEST);
  // Cancel gives up the edit and its lock. The same edit by the other session, refused a moment
  // ago, must now go through without an error.
  mine->Cancel(locked.get());
  theirs->GetCurrentRow(row.get(), true);
  theirs->Cancel(row.get());
  // The other session's cursor is destroyed before its database is closed, since it was opened
  // from that database.
  theirs.reset();
  other.CloseDatabase(otherDb);
}

TEST_F(RemoteCursor, EveryCursorRequestOnAFreedOrUnknownHandleIs1103) {
  Fill(2);
  std::unique_ptr<TZQBCursor> cursor(Db->OpenTable(u"", u"t", false, false));
  cursor->First();
  const int32_t handle = static_cast<TZQBRemoteCursor*>(cursor.get())->ServerHandle();
  // Sends a bare request with the given handle and one more integer, past the client's cursor
  // object, and returns the error code, or 0 if the server accepted it.
  auto raw = [&](int32_t Code, int32_t Handle) {
    return ErrorOf([&] {
      Session->RemoteCall(Code, u"", [&](TZQBMemoryStream& S) {
        S.WriteInteger(Handle);
        S.WriteInteger(1);
      }, nullptr);
    });
  };
  // Frees the cursor on the server behind the client's back. The client object keeps its old
  // handle, which is why its own First fails further down.
  ASSERT_EQ(raw(ZQB_REQ_FREE_CURSOR, handle), 0);
  // The loop takes the cursor request codes as one unbroken range. A code added outside these two
  // ends would not be tested here.
  for (int32_t code = ZQB_REQ_REFRESH_CURSOR; code <= ZQB_REQ_EXPORT_TO_FILE; ++code) {
    EXPECT_EQ(raw(code, handle), ZQB_ERR_INVALID_REQUEST) << code;
    EXPECT_EQ(raw(code, 987654), ZQB_ERR_INVALID_REQUEST) << code;
  }
  EXPECT_EQ(ErrorOf([&] { cursor->First(); }), ZQB_ERR_INVALID_REQUEST);
  // Freeing the client's cursor ignores the server's 1103.
  cursor.reset();
  // The session and its other cursors go on.
  EXPECT_EQ(Forward(Open()), (std::vector<int32_t>{1, 2}));
}

TEST_F(RemoteCursor, DamagedCursorAndStatementRequestsOnValidHandlesGiveErrorsNotACrash) {
  Fill(3);
  TZQBCursor* cursor = Open();
  cursor->First();
  const int32_t handle = static_cast<TZQBRemoteCursor*>(cursor)->ServerHandle();
  TZQBStatementManager* statement = Db->PrepareStatement(u"SELECT ID FROM \"t\" WHERE ID > ?");
  const int32_t statementHandle = static_cast<TZQBRemoteStatementManager*>(statement)->ServerHandle();
  // The bytes come from a fixed seed, so a failing run can be repeated with the same bodies. The
  // unsigned arithmetic wraps at 32 bits, which is well defined.
  uint32_t seed = 12345;
  auto bytes = [&](int N) {
    std::string text;
    for (int i = 0; i < N; ++i) {
      seed = seed * 1103515245u + 12345u;
      text.push_back(char(seed >> 16));
    }
    return text;
  };
  std::vector<int32_t> codes;
  // The request that frees the cursor is left out, because it would invalidate the handle the
  // remaining codes need.
  for (int32_t code = ZQB_REQ_REFRESH_CURSOR; code <= ZQB_REQ_EXPORT_TO_FILE; ++code)
    if (code != ZQB_REQ_FREE_CURSOR) codes.push_back(code);
  codes.push_back(ZQB_REQ_EXECUTE_STATEMENT);
  for (int32_t code : codes) {
    for (int n : {0, 1, 9, 64, 400}) {
      const std::string body = bytes(n);
      const int32_t target = code == ZQB_REQ_EXECUTE_STATEMENT ? statementHandle : handle;
      const int32_t error = ErrorOf([&] {
        Session->RemoteCall(code, u"", [&](TZQBMemoryStream& S) {
          S.WriteInteger(target);
          if (!body.empty()) S.Write(body.data(), int32_t(body.size()));
        }, nullptr);
      });
      // Any other error, or none, is accepted here. The two ruled out are those that would mean
      // the server is gone or cannot be reached.
      ASSERT_NE(error, ZQB_ERR_CONNECTION_LOST) << code << " " << n;
      ASSERT_NE(error, ZQB_ERR_CONNECT) << code << " " << n;
    }
  }
  // The cursor, the statement and the session go on (some of the bodies
  // were well-formed requests, an Empty among them).
  EXPECT_EQ(ErrorOf([&] { cursor->First(); }), 0);
  TZQBCursor* writer = Open();
  // The random requests may have changed the table, so it is emptied and given one known row. The
  // statement prepared before them then runs with 0 as its parameter and must find just 42.
  writer->Empty(false);
  Add(writer, 42);
  statement->ParamValues()->Items(0)->SetAsInteger(0);
  std::unique_ptr<TZQBCursor> result(statement->Execute());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(Forward(result.get()), std::vector<int32_t>{42});
  result.reset();
  Db->FreeStatementManager(statement);
}

TEST_F(RemoteCursor, TheCursorStreamSavedOnTheServerLoadsBackAndCarriesItsSizeWhenAsked) {
  Fill(5);
  TZQBCursor* cursor = Open();
  cursor->SetRowsToRead(3);
  TZQBMemoryStream plain(1);
  cursor->SaveToStream(&plain, false);
  ASSERT_GT(plain.Size(), 0);
  TZQBMemoryStream sized(1);
  cursor->SaveToStream(&sized, true);
  // The stream stands at its end after writing and is rewound before reading. With the flag true a
  // four-byte integer comes first, holding the size of the data without those four bytes.
  sized.Position(0);
  EXPECT_EQ(sized.ReadInteger(), plain.Size());
  EXPECT_EQ(sized.Size(), plain.Size() + 4);

  // The table is emptied first, so the five rows found after loading can only have come from the
  // stream.
  cursor->Empty(false);
  EXPECT_TRUE(Forward(cursor).empty());
  plain.Position(0);
  cursor->LoadFromStream(&plain, 0);
  EXPECT_EQ(Forward(cursor), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  // A damaged stream is the server's stream error; the rows stay.
  TZQBMemoryStream damaged(1);
  damaged.WriteInteger(7);
  damaged.Position(0);
  // The stream holds a single integer and nothing after it, so loading must fail, and the five
  // rows must still be there afterwards.
  EXPECT_NE(ErrorOf([&] { cursor->LoadFromStream(&damaged, 0); }), 0);
  EXPECT_EQ(Forward(cursor).size(), 5u);
}

TEST_F(RemoteCursor, ANewRowCarriesTheServersDefaultsAndRowValuesPositionTheCursor) {
  TZQBStatementManager* create = Db->PrepareStatement(
      u"CREATE TABLE \"d\" (ID INTEGER, Name VARCHAR(10) DEFAULT 'none', PRIMARY KEY (ID))");
  std::unique_ptr<TZQBCursor>(create->Execute());
  Db->FreeStatementManager(create);
  std::unique_ptr<TZQBCursor> cursor(Db->OpenTable(u"", u"d", false, false));
  TRow row(cursor.get());
  cursor->InitializeRow(row.get());
  EXPECT_EQ(row[u"Name"]->AsString(), u"none");

  Fill(5);
  TZQBCursor* table = Open();
  table->SetActiveIndexName(u"");
  TRow values(table);
  values[u"ID"]->SetAsInteger(3);
  // Here the position is given by the row's column values, without PopulateKey. ID is the one
  // value set, and 3 leads to row 3.
  table->SetToRowValues(values->Values());
  EXPECT_EQ(CurrentID(table), 3);
}

// ---- Statements ----------------------------------------------------------------------------------

TEST_F(RemoteCursor, AQueryOnTheServerGivesARemoteResultCursorAndAChangeItsRowCount) {
  Fill(6);
  TZQBStatementManager* update = Db->PrepareStatement(u"UPDATE \"t\" SET ID = ID + 100 WHERE ID > 4");
  // A statement that yields no rows returns null instead of a cursor, and its effect is read from
  // AffectedRowCount. Rows 5 and 6 match and become 105 and 106.
  EXPECT_EQ(update->Execute(), nullptr);
  EXPECT_EQ(update->AffectedRowCount(), 2);
  Db->FreeStatementManager(update);

  TZQBStatementManager* query = Db->PrepareStatement(u"SELECT ID FROM \"t\" WHERE ID > ? ORDER BY ID");
  ASSERT_EQ(query->ParamValues()->Count(), 1);
  query->ParamValues()->Items(0)->SetAsInteger(2);
  std::unique_ptr<TZQBCursor> result(query->Execute());
  ASSERT_NE(result, nullptr);
  // Four rows match and a block holds three, so the walks in both directions have to cross from
  // one block to another.
  result->SetRowsToRead(3);
  EXPECT_EQ(Forward(result.get()), (std::vector<int32_t>{3, 4, 105, 106}));
  std::vector<int32_t> back;
  for (result->Last(); !result->BoF() && back.size() < 10; result->Prior()) back.push_back(CurrentID(result.get()));
  EXPECT_EQ(back, (std::vector<int32_t>{106, 105, 4, 3}));
  // Run again with another parameter: a new result.
  query->ParamValues()->Items(0)->SetAsInteger(100);
  // The first result is still open here. Running the statement again makes a separate cursor, and
  // both are destroyed before the statement is freed.
  std::unique_ptr<TZQBCursor> second(query->Execute());
  EXPECT_EQ(Forward(second.get()), (std::vector<int32_t>{105, 106}));
  result.reset();
  second.reset();
  Db->FreeStatementManager(query);
}

TEST_F(RemoteCursor, AStatementErrorIsTheServersAndAFreedStatementIsUnknown) {
  EXPECT_NE(ErrorOf([&] { Db->PrepareStatement(u"SELEC nonsense"); }), 0);
  TZQBStatementManager* statement = Db->PrepareStatement(u"SELECT ID FROM \"t\"");
  const int32_t handle = static_cast<TZQBRemoteStatementManager*>(statement)->ServerHandle();
  auto execute = [&](int32_t Handle) {
    return ErrorOf([&] {
      Session->RemoteCall(ZQB_REQ_EXECUTE_STATEMENT, u"", [&](TZQBMemoryStream& S) { S.WriteInteger(Handle); },
                          nullptr);
    });
  };
  EXPECT_EQ(execute(987654), ZQB_ERR_INVALID_REQUEST);
  // The statement is freed on the server by a direct request, so the client object is left holding
  // a handle the server no longer knows.
  ASSERT_EQ(ErrorOf([&] {
              Session->RemoteCall(ZQB_REQ_FREE_STATEMENT, u"", [&](TZQBMemoryStream& S) { S.WriteInteger(handle); },
                                  nullptr);
            }),
            0);
  EXPECT_EQ(execute(handle), ZQB_ERR_INVALID_REQUEST);
  EXPECT_EQ(ErrorOf([&] { std::unique_ptr<TZQBCursor>(statement->Execute()); }), ZQB_ERR_INVALID_REQUEST);
  // Freeing the client's statement ignores the server's 1103.
  Db->FreeStatementManager(statement);
  // FreeStatementManager also sets the caller's pointer to null, even though the server had
  // already dropped the statement.
  EXPECT_EQ(statement, nullptr);
}

TEST_F(RemoteCursor, ClosingTheDatabaseFreesItsCursorsAndStatementsOnBothEnds) {
  Fill(3);
  // A second opening of the same database, separate from the fixture's Db, so closing it must
  // leave Db usable; the last line checks that.
  TZQBDatabaseManager* second = Session->OpenDatabase(u"db", ltShared);
  TZQBStatementManager* query = second->PrepareStatement(u"SELECT ID FROM \"t\"");
  std::unique_ptr<TZQBCursor> result(query->Execute());
  ASSERT_NE(result, nullptr);
  result->First();
  TZQBCursor* table = second->OpenTable(u"", u"t", false, false);
  table->First();
  (void)table;
  // The database owns what was made in it; the result is the caller's.
  result.reset();
  Session->CloseDatabase(second);
  EXPECT_EQ(Forward(Open()), (std::vector<int32_t>{1, 2, 3}));
}

}  // namespace
