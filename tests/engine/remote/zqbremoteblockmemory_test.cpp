// The row blocks of one remote session's cursors are read into memory the
// session keeps from the blocks its cursors are done with: whatever a block
// is read into, its rows are its own. Results read forwards and backwards
// in blocks that end inside, at and past the last row, two results read in
// turns, NULLs read where the memory held values before, an empty block
// after a full one and a large object behind a row of a block.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/remote/zqbremotesession.h"
#include "engine/services/zqbstmtmgr.h"
#include "engine/values/zqbparams.h"
#include "tests/engine/remote/zqbremoteworld.h"

namespace {

using namespace zqbremotetest;

constexpr int32_t kRows = 30;
constexpr int32_t kLargeID = 7;

// The column values of row ID as inserted: Name NULL for every third row,
// Note NULL for every fourth and a large object for kLargeID.
std::u16string NameOf(int32_t ID) { return ID % 3 == 0 ? u"<null>" : u"name " + U16(std::to_string(ID)); }
std::u16string NoteOf(int32_t ID) {
  if (ID == kLargeID) {
    std::u16string large;
    for (int32_t i = 0; large.size() < 200000; ++i) large += U16(std::to_string(i)) + u",";
    return large;
  }
  return ID % 4 == 0 ? u"<null>" : u"note " + U16(std::to_string(ID));
}

struct TRead {
  int32_t ID;
  std::u16string Name;
  std::u16string Note;
  bool operator==(const TRead&) const = default;
};
void PrintTo(const TRead& Row, std::ostream* Out) {
  *Out << Row.ID << " " << U8(Row.Name) << " (" << Row.Note.size() << " characters of note)";
}

class RemoteBlockMemory : public TRemoteTest {
 protected:
  void SetUp() override {
    TRemoteTest::SetUp();
    StartServer();
    Session = &LoggedIn();
    Db = Session->OpenDatabase(u"db", ltShared);
    Run(u"CREATE TABLE \"b\" (ID INTEGER, Name VARCHAR(40), Note CLOB, PRIMARY KEY (ID))");
    TZQBStatementManager* insert = Db->PrepareStatement(u"INSERT INTO \"b\" VALUES (?, ?, ?)");
    for (int32_t id = 1; id <= kRows; ++id) {
      insert->ParamValues()->Items(0)->SetAsInteger(id);
      const std::u16string name = NameOf(id);
      const std::u16string note = NoteOf(id);
      if (name == u"<null>")
        insert->ParamValues()->Items(1)->SetNull(true);
      else
        insert->ParamValues()->Items(1)->SetAsString(name);
      if (note == u"<null>")
        insert->ParamValues()->Items(2)->SetNull(true);
      else
        insert->ParamValues()->Items(2)->SetAsString(note);
      std::unique_ptr<TZQBCursor>(insert->Execute());
    }
    Db->FreeStatementManager(insert);
  }
  void TearDown() override {
    Results.clear();
    for (TZQBStatementManager*& statement : Statements) Db->FreeStatementManager(statement);
    if (HasFailure() && Server) std::fprintf(stderr, "server:\n%s\n", Server->Lines().c_str());
    TRemoteTest::TearDown();
  }
  void Run(const std::u16string& SQL) {
    TZQBStatementManager* statement = Db->PrepareStatement(SQL);
    std::unique_ptr<TZQBCursor>(statement->Execute());
    Db->FreeStatementManager(statement);
  }
  // The result of SQL read RowsToRead rows a request (and with the
  // execution's first block when FirstBlock).
  TZQBCursor* Query(const std::u16string& SQL, int32_t RowsToRead, bool FirstBlock = true) {
    Statements.push_back(Db->PrepareStatement(SQL));
    if (FirstBlock) Statements.back()->SetResultRowsToRead(RowsToRead);
    Results.emplace_back(Statements.back()->Execute());
    Results.back()->SetRowsToRead(RowsToRead);
    return Results.back().get();
  }
  static TRead Current(TZQBCursor* Cursor) {
    std::unique_ptr<TZQBCursorRow> row(Cursor->CreateRow(true));
    Cursor->GetCurrentRow(row.get(), false);
    auto value = [&](const std::u16string& Name) -> TZQBValue* {
      TZQBColumn* column = Cursor->Columns()->FindColumn(Name, false);
      return column != nullptr ? row->Values()->Items(column->Position()) : nullptr;
    };
    auto text = [&](const std::u16string& Name) {
      TZQBValue* v = value(Name);
      return v == nullptr ? std::u16string() : v->Null() ? std::u16string(u"<null>") : v->AsString();
    };
    return {value(u"ID")->AsInteger(), text(u"Name"), text(u"Note")};
  }
  static std::vector<TRead> Forward(TZQBCursor* Cursor) {
    std::vector<TRead> rows;
    for (Cursor->First(); !Cursor->EoF() && rows.size() <= size_t(kRows); Cursor->Next())
      rows.push_back(Current(Cursor));
    return rows;
  }
  static std::vector<TRead> Backward(TZQBCursor* Cursor) {
    std::vector<TRead> rows;
    for (Cursor->Last(); !Cursor->BoF() && rows.size() <= size_t(kRows); Cursor->Prior())
      rows.push_back(Current(Cursor));
    return rows;
  }
  static std::vector<TRead> Expected(int32_t From, int32_t To, int32_t Step) {
    std::vector<TRead> rows;
    for (int32_t id = From; Step > 0 ? id <= To : id >= To; id += Step) rows.push_back({id, NameOf(id), NoteOf(id)});
    return rows;
  }

  TZQBRemoteSessionManager* Session = nullptr;
  TZQBDatabaseManager* Db = nullptr;
  std::vector<TZQBStatementManager*> Statements;
  std::vector<std::unique_ptr<TZQBCursor>> Results;
};

TEST_F(RemoteBlockMemory, BlocksInsideAtAndPastTheLastRowReadTheirOwnRowsBothWays) {
  // 10 and 30 fill the blocks exactly; 7 leaves a short last block; 1 moves
  // one row a block; 31 and 100 ask for more rows than there are.
  for (const int32_t rowsToRead : {1, 7, 10, 30, 31, 100}) {
    for (const bool firstBlock : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "rows to read " << rowsToRead << ", first block " << firstBlock);
      TZQBCursor* result = Query(u"SELECT ID, Name, Note FROM \"b\" ORDER BY ID", rowsToRead, firstBlock);
      EXPECT_EQ(Forward(result), Expected(1, kRows, 1));
      EXPECT_EQ(Backward(result), Expected(kRows, 1, -1));
      // Forwards again from the middle, after the backward blocks.
      result->SetRowNumber(kRows / 2);
      EXPECT_EQ(Current(result), (TRead{kRows / 2, NameOf(kRows / 2), NoteOf(kRows / 2)}));
      result->Next();
      EXPECT_EQ(Current(result), (TRead{kRows / 2 + 1, NameOf(kRows / 2 + 1), NoteOf(kRows / 2 + 1)}));
      Results.clear();
    }
  }
}

TEST_F(RemoteBlockMemory, TwoResultsReadInTurnsKeepTheirOwnRows) {
  TZQBCursor* up = Query(u"SELECT ID, Name, Note FROM \"b\" ORDER BY ID", 4);
  TZQBCursor* down = Query(u"SELECT ID, Name, Note FROM \"b\" ORDER BY ID DESC", 3);
  std::vector<TRead> ups, downs;
  up->First();
  down->First();
  while (!up->EoF() || !down->EoF()) {
    if (!up->EoF()) {
      ups.push_back(Current(up));
      up->Next();
    }
    if (!down->EoF()) {
      downs.push_back(Current(down));
      down->Next();
    }
    ASSERT_LE(ups.size() + downs.size(), size_t(2 * kRows));
  }
  EXPECT_EQ(ups, Expected(1, kRows, 1));
  EXPECT_EQ(downs, Expected(kRows, 1, -1));
}

TEST_F(RemoteBlockMemory, NullsAndAnEmptyBlockAfterBlocksOfValuesReadAsTheyAre) {
  EXPECT_EQ(Forward(Query(u"SELECT ID, Name, Note FROM \"b\" ORDER BY ID", 30)), Expected(1, kRows, 1));
  Results.clear();
  // The memory of the block above comes back with its values in it.
  TZQBCursor* nulls = Query(u"SELECT ID, Name, Note FROM \"b\" WHERE Name IS NULL AND Note IS NULL ORDER BY ID", 30);
  std::vector<TRead> expected;
  for (int32_t id = 12; id <= kRows; id += 12) expected.push_back({id, u"<null>", u"<null>"});
  EXPECT_EQ(Forward(nulls), expected);
  Results.clear();
  TZQBCursor* none = Query(u"SELECT ID, Name FROM \"b\" WHERE ID > 1000", 30);
  none->First();
  EXPECT_TRUE(none->BoF());
  EXPECT_TRUE(none->EoF());
  EXPECT_EQ(none->RowCount(), 0);
  Results.clear();
  EXPECT_EQ(Forward(Query(u"SELECT ID, Name, Note FROM \"b\" WHERE ID >= 5 ORDER BY ID", 3)),
            Expected(5, kRows, 1));
}

TEST_F(RemoteBlockMemory, ATablesBlocksAfterAResultsReadTheTablesRows) {
  EXPECT_EQ(Forward(Query(u"SELECT ID, Name, Note FROM \"b\" ORDER BY ID DESC", 8)), Expected(kRows, 1, -1));
  Results.clear();
  std::unique_ptr<TZQBCursor> table(Db->OpenTable(u"", u"b", false, false));
  table->SetRowsToRead(6);
  EXPECT_EQ(Forward(table.get()), Expected(1, kRows, 1));
  EXPECT_EQ(Backward(table.get()), Expected(kRows, 1, -1));
}

}  // namespace
