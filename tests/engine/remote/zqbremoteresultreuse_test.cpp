// A prepared statement executed again and again over a server: the server
// hands each freed insensitive result cursor's layout to the next result of
// the statement and copies the description it wrote for it. The client sees
// every execution's rows, positions, row count and description as a freshly
// prepared statement's result shows them: after an error, after the table
// changed, after its columns changed. A large result is served again and
// freed while the server gives freed memory back on its timer.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/remote/zqbserver.h"
#include "engine/services/zqbstmtmgr.h"
#include "engine/values/zqbparams.h"
#include "tests/engine/remote/zqbremoteworld.h"

namespace {

using namespace zqbremotetest;

// The visible columns' names joined by ",".
std::string Names(TZQBCursor& Cursor) {
  std::string names;
  TZQBCursorColumns* columns = Cursor.CursorColumns();
  for (int32_t i = 0; i < columns->Count(); ++i)
    names += (i > 0 ? "," : "") + U8(columns->GetCursorColumn(i)->Name());
  return names;
}

// Every row from the first, its visible values joined by ",".
std::vector<std::string> ReadRows(TZQBCursor& Cursor) {
  std::vector<std::string> rows;
  std::unique_ptr<TZQBCursorRow> row(Cursor.CreateRow(true));
  TZQBCursorColumns* columns = Cursor.CursorColumns();
  Cursor.First();
  for (int guard = 0; !Cursor.IsEOF() && guard < 1000; ++guard) {
    Cursor.GetCurrentRow(row.get(), false);
    std::string text;
    for (int32_t i = 0; i < columns->Count(); ++i) {
      TZQBValue* value = row->Values()->Items(columns->GetCursorColumn(i)->SourceColumn()->Position());
      text += (i > 0 ? "," : "") + (value->Null() ? std::string("NULL") : U8(value->AsString()));
    }
    rows.push_back(text);
    Cursor.Next();
  }
  return rows;
}

class RemoteResultReuse : public TRemoteTest {
 protected:
  void SetUp() override {
    TRemoteTest::SetUp();
    StartTestServer(ServerArgs);
    Session = &LoggedIn();
    Db = Session->OpenDatabase(u"db", ltShared);
    Run(u"CREATE TABLE \"w\" (ID INTEGER, NAME VARCHAR(20), V VARCHAR(10), PRIMARY KEY (ID))");
    Run(u"INSERT INTO \"w\" (ID, NAME, V) VALUES (1, 'a', '6'), (2, 'b', '3'), (3, 'c', '2')");
  }
  void TearDown() override {
    for (TZQBStatementManager* s : Statements) ZQBQuietly([&] { Db->FreeStatementManager(s); });
    Statements.clear();
    TRemoteTest::TearDown();
  }
  void Run(const std::u16string& Sql) {
    TZQBStatementManager* s = Db->PrepareStatement(Sql);
    std::unique_ptr<TZQBCursor>(s->Execute());
    Db->FreeStatementManager(s);
  }
  TZQBStatementManager* Prepare(const std::u16string& Sql) {
    Statements.push_back(Db->PrepareStatement(Sql));
    Statements.back()->SetWantLiveResult(false);
    Statements.back()->SetResultRowsToRead(10);
    return Statements.back();
  }
  static void SetParams(TZQBStatementManager& Statement, const std::vector<int32_t>& Values) {
    for (size_t i = 0; i < Values.size(); ++i)
      Statement.ParamValues()->Params(int32_t(i))->SetAsInteger(Values[i]);
  }
  // What one execution of the statement with Values gives the client, beside
  // the same from a statement prepared for it alone.
  struct TSeen {
    std::string Names;
    std::vector<uint8_t> Description;
    std::vector<std::string> Rows;
    int32_t RowCount = -1;
  };
  TSeen Execute(TZQBStatementManager& Statement, const std::vector<int32_t>& Values) {
    SetParams(Statement, Values);
    std::unique_ptr<TZQBCursor> result(Statement.Execute());
    TSeen seen;
    EXPECT_NE(result, nullptr);
    if (!result) return seen;
    seen.Names = Names(*result);
    seen.Description = ClientDescription(*result);
    seen.RowCount = result->GetRowCount();
    seen.Rows = ReadRows(*result);
    return seen;
  }
  TSeen Fresh(const std::u16string& Sql, const std::vector<int32_t>& Values) {
    TZQBStatementManager* s = Prepare(Sql);
    TSeen seen = Execute(*s, Values);
    Statements.pop_back();
    Db->FreeStatementManager(s);
    return seen;
  }
  void ExpectSame(const TSeen& Seen, const TSeen& Expected) {
    EXPECT_EQ(Seen.Names, Expected.Names);
    EXPECT_EQ(Seen.Description, Expected.Description);
    EXPECT_EQ(Seen.Rows, Expected.Rows);
    EXPECT_EQ(Seen.RowCount, Expected.RowCount);
  }

  std::vector<std::string> ServerArgs;
  TZQBRemoteSessionManager* Session = nullptr;
  TZQBDatabaseManager* Db = nullptr;
  std::vector<TZQBStatementManager*> Statements;
};

// A computed column puts the rows into a result table; a V that is not a
// number makes the execution fail.
const char16_t kPointSql[] = u"SELECT ID, NAME, CAST(V AS INTEGER) * 2 AS Q FROM \"w\" WHERE ID = ?";

TEST_F(RemoteResultReuse, EveryExecutionShowsWhatAFreshStatementShows) {
  TZQBStatementManager* point = Prepare(kPointSql);
  const std::vector<std::vector<int32_t>> runs = {{1}, {3}, {9}, {2}, {1}};
  for (const auto& values : runs) {
    SCOPED_TRACE(values[0]);
    const TSeen seen = Execute(*point, values);
    ExpectSame(seen, Fresh(kPointSql, values));
    EXPECT_EQ(seen.Names, "ID,NAME,Q");
  }
  const TSeen one = Execute(*point, {3});
  EXPECT_EQ(one.Rows, std::vector<std::string>{"3,c,4"});
  EXPECT_EQ(one.RowCount, 1);
  const TSeen none = Execute(*point, {7});
  EXPECT_TRUE(none.Rows.empty());
  EXPECT_EQ(none.RowCount, 0);

  // Positions and bookmarks of a result of many rows, executed twice: the
  // second result is read as the first was.
  const char16_t range[] = u"SELECT ID, ID * 2 AS P FROM \"w\" WHERE ID >= ? ORDER BY ID DESC";
  TZQBStatementManager* many = Prepare(range);
  for (int32_t pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    SetParams(*many, {1});
    std::unique_ptr<TZQBCursor> result(many->Execute());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->GetRowCount(), 3);
    result->Last();
    std::unique_ptr<TZQBCursorRow> row(result->CreateRow(true));
    result->GetCurrentRow(row.get(), false);
    EXPECT_EQ(row->Values()->Items(result->Columns()->FindColumn(u"P", true)->Position())->AsInteger(), 2);
    result->Prior();
    std::unique_ptr<TZQBCursorRow> mark(result->CreateRow(true));
    result->GetCurrentRow(mark.get(), false);
    result->First();
    EXPECT_TRUE(result->SetToBookmark(mark->BookmarkValues()));
    result->GetCurrentRow(row.get(), false);
    EXPECT_EQ(row->Values()->Items(result->Columns()->FindColumn(u"ID", true)->Position())->AsInteger(), 2);
  }
}

TEST_F(RemoteResultReuse, AFailedExecutionIsFollowedByARightResult) {
  TZQBStatementManager* point = Prepare(kPointSql);
  Run(u"INSERT INTO \"w\" (ID, NAME, V) VALUES (0, 'z', 'none')");
  const TSeen before = Execute(*point, {1});
  SetParams(*point, {0});
  EXPECT_THROW(std::unique_ptr<TZQBCursor>(point->Execute()), EZQBException);
  const TSeen after = Execute(*point, {2});
  ExpectSame(after, Fresh(kPointSql, {2}));
  EXPECT_EQ(after.Description, before.Description);
  EXPECT_EQ(after.Rows, std::vector<std::string>{"2,b,6"});
}

TEST_F(RemoteResultReuse, ResultsFollowChangesOfTheirTable) {
  TZQBStatementManager* point = Prepare(kPointSql);
  const TSeen before = Execute(*point, {2});
  EXPECT_EQ(before.Rows, std::vector<std::string>{"2,b,6"});
  Run(u"UPDATE \"w\" SET NAME = 'B' WHERE ID = 2");
  Run(u"INSERT INTO \"w\" (ID, NAME, V) VALUES (4, 'd', '1')");
  const TSeen changed = Execute(*point, {2});
  ExpectSame(changed, Fresh(kPointSql, {2}));
  EXPECT_EQ(changed.Rows, std::vector<std::string>{"2,B,6"});
  EXPECT_EQ(Execute(*point, {4}).Rows, std::vector<std::string>{"4,d,2"});
}

TEST_F(RemoteResultReuse, AnotherColumnListIsDescribedAsItIs) {
  // The statement asks for a live result and for an insensitive one in
  // turn: each description is its own.
  const char16_t plain[] = u"SELECT ID, NAME FROM \"w\" WHERE ID = ?";
  TZQBStatementManager* turns = Prepare(plain);
  for (bool live : {false, true, false, true, false}) {
    SCOPED_TRACE(live);
    turns->SetWantLiveResult(live);
    const TSeen seen = Execute(*turns, {2});
    TZQBStatementManager* fresh = Prepare(plain);
    fresh->SetWantLiveResult(live);
    const TSeen expected = Execute(*fresh, {2});
    Statements.pop_back();
    Db->FreeStatementManager(fresh);
    ExpectSame(seen, expected);
    EXPECT_EQ(seen.Rows, std::vector<std::string>{"2,b"});
  }
  // A statement freed and another prepared after the table got a column.
  const char16_t all[] = u"SELECT *, ID * 2 AS P FROM \"w\" WHERE ID = ?";
  TZQBStatementManager* star = Prepare(all);
  const TSeen before = Execute(*star, {1});
  EXPECT_EQ(before.Names, "ID,NAME,V,P");
  for (TZQBStatementManager* s : Statements) Db->FreeStatementManager(s);
  Statements.clear();
  Run(u"ALTER TABLE \"w\" ADD COLUMN NOTE VARCHAR(10)");
  Run(u"UPDATE \"w\" SET NOTE = 'x' WHERE ID = 1");
  star = Prepare(all);
  const TSeen first = Execute(*star, {1});
  EXPECT_EQ(first.Names, "ID,NAME,V,NOTE,P");
  EXPECT_EQ(first.Rows, std::vector<std::string>{"1,a,6,x,2"});
  EXPECT_NE(first.Description, before.Description);
  ExpectSame(Execute(*star, {1}), first);
}

// A result of more row bytes than ZQB_TRIM_AFTER_RESULT_BYTES, made again by
// the next execution and freed with its statement, the server's timer
// ticking every second: every result is read right before and after the
// ticks that give the memory back.
class RemoteLargeResult : public RemoteResultReuse {
 protected:
  RemoteLargeResult() { ServerArgs = {"--dead-session-interval", "1"}; }
};

TEST_F(RemoteLargeResult, IsServedAgainAndFreedWhileTheServerGivesMemoryBack) {
  Run(u"CREATE TABLE \"big\" (ID INTEGER, F CHAR(500), PRIMARY KEY (ID))");
  Run(u"INSERT INTO \"big\" (ID, F) VALUES (1, 'row')");
  for (int32_t n = 1; n < 12000; n *= 2)
    Run(u"INSERT INTO \"big\" SELECT ID + " + U16(std::to_string(n)) + u", F FROM \"big\" WHERE ID + " +
        U16(std::to_string(n)) + u" <= 12000");
  const char16_t sql[] = u"SELECT ID, F, ID * 2 AS P FROM \"big\" WHERE ID <= ?";
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    TZQBStatementManager* all = Prepare(sql);
    for (int32_t last : {12000, 3, 12000}) {
      SCOPED_TRACE(last);
      SetParams(*all, {last});
      std::unique_ptr<TZQBCursor> result(all->Execute());
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(result->GetRowCount(), last);
      EXPECT_EQ(int64_t(last) * result->Columns()->RowsetRowSize() >= ZQB_TRIM_AFTER_RESULT_BYTES, last > 3);
      result->Last();
      std::unique_ptr<TZQBCursorRow> row(result->CreateRow(true));
      result->GetCurrentRow(row.get(), false);
      EXPECT_EQ(row->Values()->Items(result->Columns()->FindColumn(u"P", true)->Position())->AsInteger(), 2 * last);
    }
    Statements.pop_back();
    Db->FreeStatementManager(all);
    // The timer's tick after the free.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  EXPECT_EQ(Names(*std::unique_ptr<TZQBCursor>(Prepare(kPointSql)->Execute())), "ID,NAME,Q");
}

}  // namespace
