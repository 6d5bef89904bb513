// The rows of a reply's row block go from where the cursor holds them into
// the reply in one copy (TZQBLocalCursor::SaveCurrentRowBytes): for every
// kind of cursor the server answers with, the bytes so written are the ones
// the row read through GetCurrentRow and saved would give, and a cursor that
// has to read its row (an OnFilterRow handler, a live result whose sources
// are asked for changes) writes nothing and says so. Through the server a
// client reads such rows as a local session reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/execution/zqbjoinresult.h"
#include "engine/local/execution/zqbquerymgr.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/services/zqbstmtmgr.h"
#include "tests/engine/remote/zqbremoteworld.h"

namespace {

using namespace zqbremotetest;

constexpr char16_t kTable[] =
    u"CREATE TABLE \"r\" (ID INTEGER, OK BOOLEAN, AMT DECIMAL(10,2), DAY DATE, NOTE VARCHAR(30), "
    u"CODE CHAR(4), DATA CLOB, PRIMARY KEY (ID))";
// Rows with NULLs, a full and an empty VARCHAR, a large object; row 2 is
// updated twice and row 5 deleted, so that row versions and counters are not
// all zero.
const char16_t* const kRows[] = {
    u"INSERT INTO \"r\" VALUES (1, TRUE, 12.50, DATE '2026-01-02', 'first', 'ab', 'text one')",
    u"INSERT INTO \"r\" VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL)",
    u"INSERT INTO \"r\" VALUES (3, FALSE, -0.01, DATE '1999-12-31', '123456789012345678901234567890', 'abcd', '')",
    u"INSERT INTO \"r\" VALUES (4, TRUE, 99999999.99, DATE '2000-02-29', '', 'x', 'a longer text of the large object')",
    u"INSERT INTO \"r\" VALUES (5, FALSE, 1, DATE '2026-12-20', 'gone', 'g', NULL)",
    u"INSERT INTO \"r\" VALUES (6, TRUE, 0, DATE '2026-06-06', 'six', NULL, 'six')",
    u"UPDATE \"r\" SET NOTE = 'second' WHERE ID = 2",
    u"UPDATE \"r\" SET AMT = 2.25 WHERE ID = 2",
    u"DELETE FROM \"r\" WHERE ID = 5"};

constexpr char16_t kRowBytesJoin[] =
    u"SELECT \"r\".NOTE, \"s\".X, \"r\".ID, \"r\".DAY FROM \"r\" INNER JOIN \"s\" ON \"s\".ID = \"r\".ID";

class ServerRowBytes : public TScratchFolderTest {
 public:
  ServerRowBytes() : TScratchFolderTest("zqbrowbytes") {}
  void SetUp() override {
    TScratchFolderTest::SetUp();
    PrepareConfiguration(Path("config"));
    Engine = std::make_unique<TZQBEngineManager>();
    Engine->Settings().SetConfigPath(U16(Path("config")));
    Engine->Open();
    Session = std::make_unique<TZQBLocalSessionManager>(Engine.get(), false, true);
    Session->SetManagerFactory(nullptr);
    Session->Open(u"host:1", u"rows", u"rows");
    Session->Login(u"Administrator", kAdminPassword);
    Db = Session->OpenDatabase(u"db", ltShared);
    Run(kTable);
    for (const char16_t* text : kRows) Run(text);
    Run(u"CREATE TABLE \"s\" (ID INTEGER, X VARCHAR(10), PRIMARY KEY (ID))");
    Run(u"INSERT INTO \"s\" VALUES (1, 'one'), (3, NULL), (4, 'four'), (7, 'seven')");
  }
  void TearDown() override {
    for (TZQBStatementManager* s : Statements) ZQBQuietly([&] { Db->FreeStatementManager(s); });
    Statements.clear();
    if (Session) {
      ZQBQuietly([&] { Session->CloseDatabase(Db); });
      ZQBQuietly([&] { Session->Close(); });
    }
    Session.reset();
    if (Engine) ZQBQuietly([&] { Engine->Close(); });
    Engine.reset();
    TScratchFolderTest::TearDown();
  }
  void Run(const std::u16string& Sql) {
    TZQBStatementManager* s = Db->PrepareStatement(Sql);
    std::unique_ptr<TZQBCursor>(s->Execute());
    Db->FreeStatementManager(s);
  }
  // A query's result: live or not, kept by its cursor up to KeptRows rows
  // (0: stored in its result table), as the server runs an execution.
  std::unique_ptr<TZQBCursor> Query(const std::u16string& Sql, bool Live, int32_t KeptRows) {
    TZQBStatementManager* s = Db->PrepareStatement(Sql);
    Statements.push_back(s);
    s->SetWantLiveResult(Live);
    auto* local = dynamic_cast<TZQBLocalStatementManager*>(s);
    EXPECT_NE(local, nullptr);
    if (local != nullptr && local->QueryManager() != nullptr) local->QueryManager()->SetKeptRowsLimit(KeptRows);
    return std::unique_ptr<TZQBCursor>(s->Execute());
  }

  std::unique_ptr<TZQBEngineManager> Engine;
  std::unique_ptr<TZQBLocalSessionManager> Session;
  TZQBDatabaseManager* Db = nullptr;
  std::vector<TZQBStatementManager*> Statements;
  std::unique_ptr<TZQBCursorRow> FilterRow;
};

// At the cursor's row: the bytes SaveCurrentRowBytes writes beside those of
// GetCurrentRow and Save. True when it wrote them (and they are the same).
bool CompareRowBytesHere(TZQBLocalCursor& Cursor, TZQBCursorRow& Row) {
  TZQBMemoryStream straight(Cursor.CharacterSet());
  straight.WriteInteger(0x5a5a5a5a);  // bytes in front stay as they are
  const bool written = Cursor.SaveCurrentRowBytes(straight);
  TZQBMemoryStream read(Cursor.CharacterSet());
  read.WriteInteger(0x5a5a5a5a);
  Cursor.GetCurrentRow(&Row, false);
  Row.Save(read);
  if (!written) {
    EXPECT_EQ(straight.Size(), 4);
    EXPECT_EQ(straight.Position(), 4);
    return false;
  }
  EXPECT_EQ(straight.Size(), 4 + Cursor.Columns()->RowsetRowSize());
  EXPECT_EQ(straight.Position(), straight.Size());
  EXPECT_EQ(straight.Size(), read.Size());
  EXPECT_TRUE(straight.Size() == read.Size() &&
              std::memcmp(straight.Memory(), read.Memory(), size_t(read.Size())) == 0);
  return true;
}

// Walks the cursor forward comparing at every row: the rows walked, and how
// many of them were written straight.
struct TWalk {
  int32_t Rows = 0;
  int32_t Written = 0;
};
TWalk CompareRowBytes(TZQBLocalCursor& Cursor) {
  TWalk walk;
  std::unique_ptr<TZQBCursorRow> row(Cursor.CreateRow(true));
  Cursor.First();
  for (int guard = 0; !Cursor.IsEOF() && guard < 100; ++guard) {
    SCOPED_TRACE(walk.Rows);
    ++walk.Rows;
    if (CompareRowBytesHere(Cursor, *row)) ++walk.Written;
    Cursor.Next();
  }
  return walk;
}

TEST_F(ServerRowBytes, EveryCursorKindWritesTheBytesOfItsReadRow) {
  struct TCase {
    const char* Name;
    std::function<std::unique_ptr<TZQBCursor>(ServerRowBytes&)> Make;
    int32_t Rows;
    bool Straight;  // every row written straight, else none
    bool Table = false;  // opened by OpenTable: in the database's cursors
    int Joined = 0;  // read from its sources (a live join's cursor): 1, else 0; -1 either
  };
  const TCase cases[] = {
      {"table", [](ServerRowBytes& T) { return std::unique_ptr<TZQBCursor>(T.Db->OpenTable(u"", u"r", true, false)); },
       5, true, true},
      {"table with an active filter",
       [](ServerRowBytes& T) {
         std::unique_ptr<TZQBCursor> c(T.Db->OpenTable(u"", u"r", true, false));
         c->ActivateFilter(c->CreateFilter(u"ID > 2", false, false, false));
         return c;
       },
       3, true, true},
      {"table with a filter handler",
       [](ServerRowBytes& T) {
         std::unique_ptr<TZQBCursor> c(T.Db->OpenTable(u"", u"r", true, false));
         // The handler reads the row the cursor gives it, as a dataset's does.
         T.FilterRow.reset(c->CreateRow(true));
         c->SetFilterRow(T.FilterRow.get());
         c->SetOnFilterRow([](bool& Accept) { Accept = true; });
         return c;
       },
       5, false, true},
      {"stored result", [](ServerRowBytes& T) { return T.Query(u"SELECT * FROM \"r\" WHERE ID >= 2", false, 0); }, 4,
       true},
      {"kept result",
       [](ServerRowBytes& T) { return T.Query(u"SELECT ID, OK, AMT, DAY, NOTE, CODE FROM \"r\" WHERE ID >= 2", false, 10); },
       4, true, false, true},
      {"kept result of some columns",
       [](ServerRowBytes& T) { return T.Query(u"SELECT NOTE, ID, DAY FROM \"r\" WHERE ID <= 4", false, 10); }, 4, true,
       false, true},
      {"kept point result",
       [](ServerRowBytes& T) { return T.Query(u"SELECT CODE, ID FROM \"r\" WHERE ID = 3", false, 10); }, 1, true, false,
       true},
      {"result with a large object asked to be kept",
       [](ServerRowBytes& T) { return T.Query(u"SELECT * FROM \"r\" WHERE ID >= 2", false, 10); }, 4, true, false,
       -1},
      {"live result of a table", [](ServerRowBytes& T) { return T.Query(u"SELECT * FROM \"r\" WHERE ID >= 2", true, 0); },
       4, true},
      {"kept join", [](ServerRowBytes& T) { return T.Query(kRowBytesJoin, false, 10); }, 3, true, false, true},
      {"stored join", [](ServerRowBytes& T) { return T.Query(kRowBytesJoin, false, 0); }, 3, true},
      // Its sources are asked for changes at every read.
      {"live join", [](ServerRowBytes& T) { return T.Query(kRowBytesJoin, true, 0); }, 3, false, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TZQBCursor> cursor = c.Make(*this);
    auto* local = dynamic_cast<TZQBLocalCursor*>(cursor.get());
    ASSERT_NE(local, nullptr);
    auto* joined = dynamic_cast<TZQBLiveJoinCursor*>(local);
    if (c.Joined >= 0) EXPECT_EQ(joined != nullptr && joined->Live(), c.Joined == 1);
    const TWalk walk = CompareRowBytes(*local);
    EXPECT_EQ(walk.Rows, c.Rows);
    EXPECT_EQ(walk.Written, c.Straight ? c.Rows : 0);
    if (c.Table) Db->Cursors().RemoveObject(cursor.get(), false);
    cursor.reset();
    FilterRow.reset();
  }
}

TEST_F(ServerRowBytes, NoRowWritesNothingAndPastTheEndWritesWhatIsRead) {
  std::unique_ptr<TZQBCursorRow> row;
  {
    std::unique_ptr<TZQBCursor> cursor = Query(u"SELECT * FROM \"r\" WHERE ID > 100", false, 10);
    auto* local = dynamic_cast<TZQBLocalCursor*>(cursor.get());
    ASSERT_NE(local, nullptr);
    row.reset(local->CreateRow(true));
    local->First();
    ASSERT_TRUE(local->IsBOF() && local->IsEOF());
    EXPECT_FALSE(CompareRowBytesHere(*local, *row));
  }
  std::unique_ptr<TZQBCursor> table(Db->OpenTable(u"", u"r", true, false));
  auto* local = dynamic_cast<TZQBLocalCursor*>(table.get());
  ASSERT_NE(local, nullptr);
  row.reset(local->CreateRow(true));
  const int32_t filter = local->CreateFilter(u"ID > 100", false, false, false);
  local->ActivateFilter(filter);
  local->First();
  ASSERT_TRUE(local->IsBOF() && local->IsEOF());
  EXPECT_FALSE(CompareRowBytesHere(*local, *row));
  local->DeactivateFilter(filter);
  // Past either end the cursor's row is still read (a row block after Last
  // and Prior starts there); whatever is written is what is read.
  local->Last();
  local->Next();
  ASSERT_TRUE(local->IsEOF());
  CompareRowBytesHere(*local, *row);
  local->First();
  local->Prior();
  ASSERT_TRUE(local->IsBOF());
  CompareRowBytesHere(*local, *row);
  row.reset();
  Db->Cursors().RemoveObject(table.get(), false);
}

// The rows of a walk copied whole, slot by slot, hold the bytes the result
// stored in its table holds: NULLs, full, short and empty variable text,
// columns in another order or twice, a join, an outer join whose missing
// rows are read as nothing; each statement run twice, the second run over
// the first one's column copies. Stored afterwards (a bookmark asked for),
// the kept rows go into the table as those bytes.
TEST_F(ServerRowBytes, AKeptResultHoldsTheBytesOfItsStoredResult) {
  struct TCase {
    const char* Name;
    const char16_t* Sql;
    int32_t Rows;
  };
  const TCase cases[] = {
      {"every kind of column", u"SELECT ID, OK, AMT, DAY, NOTE, CODE FROM \"r\"", 5},
      {"another order, a column twice",
       u"SELECT NOTE, CODE, ID, NOTE AS AGAIN FROM \"r\" WHERE ID BETWEEN 2 AND 6", 4},
      {"join", kRowBytesJoin, 3},
      {"outer join", u"SELECT \"r\".ID, \"s\".X, \"r\".NOTE FROM \"r\" LEFT OUTER JOIN \"s\" ON \"s\".ID = \"r\".ID",
       5},
  };
  // Each row's stored bytes as GetCurrentRow gives them, from the first
  // select column on (the row ID before it: the two results number their
  // rows each in its own table).
  auto rows = [](TZQBCursor& Cursor) {
    std::vector<std::string> seen;
    auto* local = dynamic_cast<TZQBLocalCursor*>(&Cursor);
    if (local == nullptr || local->Columns()->Count() < 2) return seen;
    const int32_t from = local->Columns()->GetColumn(1)->RowOffset();
    std::unique_ptr<TZQBCursorRow> row(Cursor.CreateRow(true));
    Cursor.First();
    for (int guard = 0; !Cursor.IsEOF() && guard < 100; ++guard) {
      Cursor.GetCurrentRow(row.get(), false);
      TZQBMemoryStream* buffer = row->Values()->BufferStream();
      if (buffer == nullptr || buffer->Memory() == nullptr || buffer->Size() < from) {
        ADD_FAILURE() << "a row without its buffer";
        return seen;
      }
      seen.emplace_back(reinterpret_cast<const char*>(buffer->Memory()) + from, size_t(buffer->Size() - from));
      Cursor.Next();
    }
    return seen;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZQBStatementManager* kept = Db->PrepareStatement(c.Sql);
    Statements.push_back(kept);
    TZQBStatementManager* stored = Db->PrepareStatement(c.Sql);
    Statements.push_back(stored);
    for (TZQBStatementManager* s : {kept, stored}) {
      s->SetWantLiveResult(false);
      auto* local = dynamic_cast<TZQBLocalStatementManager*>(s);
      ASSERT_TRUE(local != nullptr && local->QueryManager() != nullptr);
      local->QueryManager()->SetKeptRowsLimit(s == kept ? 10 : 0);
    }
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass);
      std::unique_ptr<TZQBCursor> fromKept(kept->Execute());
      std::unique_ptr<TZQBCursor> fromStored(stored->Execute());
      ASSERT_TRUE(fromKept != nullptr && fromStored != nullptr);
      auto* walked = dynamic_cast<TZQBLiveJoinCursor*>(fromKept.get());
      ASSERT_TRUE(walked != nullptr && walked->Live() && walked->KeptRows());
      const std::vector<std::string> expected = rows(*fromStored);
      EXPECT_EQ(int32_t(expected.size()), c.Rows);
      EXPECT_EQ(rows(*fromKept), expected);
      if (pass == 0) continue;
      // Stored now: the same bytes from its table.
      fromKept->First();
      std::unique_ptr<TZQBCursorRow> mark(fromKept->CreateRow(true));
      fromKept->GetCurrentRow(mark.get(), false);
      ASSERT_TRUE(fromKept->SetToBookmark(mark->BookmarkValues()));
      EXPECT_FALSE(walked->Live());
      EXPECT_EQ(rows(*fromKept), expected);
    }
  }
}

// A kept result that has been stored (a bookmark asked for) writes the rows
// of its table from then on, the same bytes again.
TEST_F(ServerRowBytes, AKeptResultStoredLaterWritesItsTableRows) {
  std::unique_ptr<TZQBCursor> cursor = Query(u"SELECT ID, NOTE, DAY FROM \"r\" WHERE ID >= 2", false, 10);
  auto* local = dynamic_cast<TZQBLocalCursor*>(cursor.get());
  ASSERT_NE(local, nullptr);
  auto* kept = dynamic_cast<TZQBLiveJoinCursor*>(local);
  ASSERT_TRUE(kept != nullptr && kept->Live() && kept->KeptRows());
  local->First();
  local->Next();
  std::unique_ptr<TZQBCursorRow> row(local->CreateRow(true));
  local->GetCurrentRow(row.get(), false);
  ASSERT_TRUE(local->SetToBookmark(row->BookmarkValues()));
  EXPECT_FALSE(kept->Live());
  const TWalk walk = CompareRowBytes(*local);
  EXPECT_EQ(walk.Rows, 4);
  EXPECT_EQ(walk.Written, 4);
}

// Through the server: a table and a kept result read forward in blocks of
// three, and backward, give what a local session reads.
class RemoteRowBytes : public TRemoteTest {};

TEST_F(RemoteRowBytes, AClientReadsTheRowsALocalSessionReads) {
  std::string localTable, localTableBack, localKept;
  {
    TZQBEngineManager engine;
    engine.Settings().SetConfigPath(U16(ConfigFolder()));
    engine.Open();
    {
      TZQBLocalSessionManager session(&engine, false, true);
      session.SetManagerFactory(nullptr);
      session.Open(u"host:1", u"fill", u"fill");
      session.Login(u"Administrator", kAdminPassword);
      TZQBDatabaseManager* db = session.OpenDatabase(u"db", ltShared);
      auto run = [&](const std::u16string& Sql) {
        TZQBStatementManager* s = db->PrepareStatement(Sql);
        std::unique_ptr<TZQBCursor>(s->Execute());
        db->FreeStatementManager(s);
      };
      run(kTable);
      for (const char16_t* text : kRows) run(text);
      {
        TOpenTable table(db, db->OpenTable(u"", u"r", true, false));
        localTable = CursorRowsText(*table.get());
        localTableBack = CursorRowsText(*table.get(), true);
      }
      TZQBStatementManager* s = db->PrepareStatement(u"SELECT NOTE, ID, CODE, DAY FROM \"r\" WHERE ID <= 4");
      s->SetWantLiveResult(false);
      {
        std::unique_ptr<TZQBCursor> result(s->Execute());
        localKept = CursorRowsText(*result);
      }
      db->FreeStatementManager(s);
      session.CloseDatabase(db);
      session.Close();
    }
    engine.Close();
  }
  StartServer();
  TZQBRemoteSessionManager& client = LoggedIn();
  TZQBDatabaseManager* db = client.OpenDatabase(u"db", ltShared);
  {
    TOpenTable table(db, db->OpenTable(u"", u"r", true, false));
    table->SetRowsToRead(3);
    EXPECT_EQ(CursorRowsText(*table.get()), localTable);
    EXPECT_EQ(CursorRowsText(*table.get(), true), localTableBack);
  }
  TZQBStatementManager* s = db->PrepareStatement(u"SELECT NOTE, ID, CODE, DAY FROM \"r\" WHERE ID <= 4");
  s->SetWantLiveResult(false);
  s->SetResultRowsToRead(10);
  {
    std::unique_ptr<TZQBCursor> result(s->Execute());
    ASSERT_NE(result, nullptr);
    result->SetRowsToRead(10);
    EXPECT_EQ(CursorRowsText(*result), localKept);
  }
  db->FreeStatementManager(s);
  client.CloseDatabase(db);
}

}  // namespace
