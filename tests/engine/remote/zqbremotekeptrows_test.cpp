// Results that are not live and that the client reads from its first block
// on: a result the first block holds whole is kept by the server's cursor
// instead of being stored, and stored only when the client asks for what
// the kept rows cannot serve. Whatever the client does with such a result
// (reads forward and backward, Last, bookmarks, row counts, a refresh, a
// later execution while it is held) shows what the same result stored in
// its table shows, also after another session changed the table.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/foundation/zqberror.h"
#include "engine/services/zqbstmtmgr.h"
#include "engine/values/zqbparams.h"
#include "tests/engine/remote/zqbremoteworld.h"

namespace {

using namespace zqbremotetest;

// The current row's visible values joined by ",", "-" with no row.
std::string Current(TZQBCursor& Cursor) {
  if (Cursor.IsBOF() && Cursor.IsEOF()) return "-";
  std::unique_ptr<TZQBCursorRow> row(Cursor.CreateRow(true));
  Cursor.GetCurrentRow(row.get(), false);
  TZQBCursorColumns* columns = Cursor.CursorColumns();
  std::string text;
  for (int32_t i = 0; i < columns->Count(); ++i) {
    TZQBValue* value = row->Values()->Items(columns->GetCursorColumn(i)->SourceColumn()->Position());
    text += (i > 0 ? "," : "") + (value->Null() ? std::string("NULL") : U8(value->AsString()));
  }
  return text;
}

std::string Forward(TZQBCursor& Cursor) {
  std::string rows;
  Cursor.First();
  for (int guard = 0; !Cursor.IsEOF() && guard < 100; ++guard) {
    rows += "[" + Current(Cursor) + "]";
    Cursor.Next();
  }
  return rows;
}

std::string Backward(TZQBCursor& Cursor) {
  std::string rows;
  Cursor.Last();
  for (Cursor.Prior(); !Cursor.IsBOF(); Cursor.Prior()) rows += "[" + Current(Cursor) + "]";
  return rows;
}

class RemoteKeptRows : public TRemoteTest {
 protected:
  void SetUp() override {
    TRemoteTest::SetUp();
    StartTestServer();
    Session = &LoggedIn();
    Db = Session->OpenDatabase(u"db", ltShared);
    Other = &LoggedIn();
    OtherDb = Other->OpenDatabase(u"db", ltShared);
    Run(*Db, u"CREATE TABLE \"k\" (ID INTEGER, NAME VARCHAR(20), PRIMARY KEY (ID))");
    Restore();
  }
  void TearDown() override {
    for (TZQBStatementManager* s : Statements) ZQBQuietly([&] { Db->FreeStatementManager(s); });
    Statements.clear();
    TRemoteTest::TearDown();
  }
  static void Run(TZQBDatabaseManager& On, const std::u16string& Sql) {
    TZQBStatementManager* s = On.PrepareStatement(Sql);
    std::unique_ptr<TZQBCursor>(s->Execute());
    On.FreeStatementManager(s);
  }
  void Restore() {
    Run(*Db, u"DELETE FROM \"k\"");
    Run(*Db, u"INSERT INTO \"k\" (ID, NAME) VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'), (5, 'e')");
  }
  // Another session's commit: a row of every result below changed, one
  // gone, one new.
  void Change() {
    Run(*OtherDb, u"UPDATE \"k\" SET NAME = 'X' WHERE ID = 3");
    Run(*OtherDb, u"DELETE FROM \"k\" WHERE ID = 2");
    Run(*OtherDb, u"INSERT INTO \"k\" (ID, NAME) VALUES (6, 'f')");
  }
  // A statement whose client reads RowsToRead rows a request from the
  // first on (0: it says nothing, so the server stores every result).
  TZQBStatementManager* Prepare(const std::u16string& Sql, int32_t RowsToRead) {
    Statements.push_back(Db->PrepareStatement(Sql));
    Statements.back()->SetWantLiveResult(false);
    Statements.back()->SetResultRowsToRead(RowsToRead);
    return Statements.back();
  }
  static void SetParams(TZQBStatementManager& Statement, const std::vector<int32_t>& Values) {
    for (size_t i = 0; i < Values.size(); ++i)
      Statement.ParamValues()->Params(int32_t(i))->SetAsInteger(Values[i]);
  }
  // What the client sees of one execution with Values when the table
  // changes after it: each step's answer, in order.
  std::vector<std::string> Observe(TZQBStatementManager& Statement, const std::vector<int32_t>& Values) {
    std::vector<std::string> seen;
    SetParams(Statement, Values);
    std::unique_ptr<TZQBCursor> result(Statement.Execute());
    EXPECT_NE(result, nullptr);
    if (!result) return seen;
    seen.push_back("count " + std::to_string(result->GetRowCount()));
    seen.push_back("first " + Current(*result));
    Change();
    seen.push_back("forward " + Forward(*result));
    seen.push_back("backward " + Backward(*result));
    result->Last();
    seen.push_back("last " + Current(*result));
    // A bookmark of the second row, found again from the last.
    result->First();
    result->Next();
    if (!result->IsEOF()) {
      std::unique_ptr<TZQBCursorRow> mark(result->CreateRow(true));
      result->GetCurrentRow(mark.get(), false);
      result->Last();
      seen.push_back("bookmark " + std::to_string(result->SetToBookmark(mark->BookmarkValues())) + " " +
                     Current(*result));
    }
    seen.push_back("count " + std::to_string(result->GetRowCount()));
    seen.push_back("refresh " + std::to_string(result->Refresh()));
    seen.push_back("after refresh " + Forward(*result));
    result.reset();
    Restore();
    return seen;
  }

  TZQBRemoteSessionManager* Session = nullptr;
  TZQBDatabaseManager* Db = nullptr;
  TZQBRemoteSessionManager* Other = nullptr;
  TZQBDatabaseManager* OtherDb = nullptr;
  std::vector<TZQBStatementManager*> Statements;
};

const char16_t kPoint[] = u"SELECT ID, NAME FROM \"k\" WHERE ID = ?";
const char16_t kRange[] = u"SELECT ID, NAME FROM \"k\" WHERE ID BETWEEN ? AND ?";
const char16_t kJoin[] =
    u"SELECT a.ID, b.NAME FROM \"k\" a INNER JOIN \"k\" b ON b.ID = a.ID WHERE a.ID BETWEEN ? AND ?";

TEST_F(RemoteKeptRows, AResultTheFirstBlockHoldsIsSeenAsTheStoredOneIsAfterOthersChangedTheTable) {
  struct TCase {
    const char* Name;
    const char16_t* Sql;
    std::vector<int32_t> Values;
    int32_t RowsToRead;
  };
  const std::vector<TCase> cases = {
      {"point, one row", kPoint, {3}, 10},
      {"point, no row", kPoint, {9}, 10},
      {"range within the block", kRange, {2, 4}, 10},
      {"range of exactly the rows asked for", kRange, {2, 4}, 3},
      {"range past the block: stored", kRange, {1, 5}, 2},
      {"join within the block", kJoin, {2, 4}, 10},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZQBStatementManager* kept = Prepare(c.Sql, c.RowsToRead);
    TZQBStatementManager* stored = Prepare(c.Sql, 0);
    // Twice each: the second execution takes over the first one's layout.
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass);
      const std::vector<std::string> expected = Observe(*stored, c.Values);
      EXPECT_EQ(Observe(*kept, c.Values), expected);
    }
  }
}

TEST_F(RemoteKeptRows, AKeptResultShowsItsRowsAsTheyWereWhenItWasMade) {
  TZQBStatementManager* range = Prepare(kRange, 10);
  const std::vector<std::string> seen = Observe(*range, {2, 4});
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen[0], "count 3");
  // Before its First the client stands on no row.
  EXPECT_EQ(seen[1], "first -");
  // Another session's update, delete and insert change nothing of it.
  EXPECT_EQ(seen[2], "forward [2,b][3,c][4,d]");
  EXPECT_EQ(seen[3], "backward [3,c][2,b]");
  EXPECT_EQ(seen[4], "last 4,d");
}

// Executions one after another, each read forward only and let go: kept
// results, a stored one past the block between them, kept ones again.
TEST_F(RemoteKeptRows, ExecutionsInARowEachShowTheirOwnRows) {
  struct TStep {
    std::vector<int32_t> Values;
    std::string Rows;
  };
  const std::vector<TStep> steps = {
      {{1, 1}, "[1,a]"},
      {{3, 4}, "[3,c][4,d]"},
      {{9, 9}, ""},
      {{1, 5}, "[1,a][2,b][3,c][4,d][5,e]"},  // more than the block holds
      {{2, 3}, "[2,b][3,c]"},
      {{5, 5}, "[5,e]"},
      {{2, 4}, "[2,b][3,c][4,d]"},
  };
  TZQBStatementManager* range = Prepare(kRange, 2);
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Rows);
    SetParams(*range, step.Values);
    std::unique_ptr<TZQBCursor> result(range->Execute());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(Forward(*result), step.Rows);
  }
}

// One statement's executions in a row, each result let go in its own way
// before the next (read and freed, asked for a bookmark or searched by a
// column's name and so stored, held over the next execution, past the block
// and so stored): each shows
// the column names, description, rows and row count of the same execution
// by a statement prepared for it alone, also when its cursor took the
// columns and lists of the last one freed.
TEST_F(RemoteKeptRows, ExecutionsInARowDescribeTheirResultsAsAFreshStatementDoes) {
  enum class TThen { Free, Bookmark, Locate, Hold };
  struct TStep {
    std::vector<int32_t> Values;
    TThen Then;
  };
  const std::vector<TStep> steps = {
      {{1, 1}, TThen::Free},     {{3, 4}, TThen::Locate}, {{9, 9}, TThen::Free},
      {{2, 3}, TThen::Bookmark}, {{5, 5}, TThen::Free},   {{1, 5}, TThen::Free},
      {{4, 4}, TThen::Hold},     {{2, 3}, TThen::Free},   {{1, 2}, TThen::Bookmark},
      {{3, 3}, TThen::Locate},   {{1, 1}, TThen::Locate}, {{3, 4}, TThen::Free},
  };
  struct TSeen {
    std::string Names;
    std::vector<uint8_t> Description;
    std::string Rows;
    int32_t Count = -1;
    bool operator==(const TSeen&) const = default;
  };
  auto see = [](TZQBCursor& Result) {
    TSeen seen;
    TZQBCursorColumns* columns = Result.CursorColumns();
    for (int32_t i = 0; i < columns->Count(); ++i)
      seen.Names += (i > 0 ? "," : "") + U8(columns->GetCursorColumn(i)->Name());
    seen.Description = ClientDescription(Result);
    seen.Rows = Forward(Result);
    seen.Count = Result.GetRowCount();
    return seen;
  };
  TZQBStatementManager* range = Prepare(kRange, 2);
  std::unique_ptr<TZQBCursor> held;
  for (const TStep& step : steps) {
    SCOPED_TRACE(std::to_string(step.Values[0]) + "-" + std::to_string(step.Values[1]));
    TZQBStatementManager* fresh = Prepare(kRange, 2);
    SetParams(*fresh, step.Values);
    std::unique_ptr<TZQBCursor> expectedResult(fresh->Execute());
    ASSERT_NE(expectedResult, nullptr);
    const TSeen expected = see(*expectedResult);
    expectedResult.reset();
    Statements.pop_back();
    Db->FreeStatementManager(fresh);

    SetParams(*range, step.Values);
    std::unique_ptr<TZQBCursor> result(range->Execute());
    ASSERT_NE(result, nullptr);
    held.reset();
    EXPECT_EQ(see(*result), expected);
    EXPECT_EQ(expected.Names, "ID,NAME");
    if (step.Then == TThen::Bookmark && result->GetRowCount() > 1) {
      result->First();
      result->Next();
      std::unique_ptr<TZQBCursorRow> mark(result->CreateRow(true));
      result->GetCurrentRow(mark.get(), false);
      result->First();
      EXPECT_TRUE(result->SetToBookmark(mark->BookmarkValues()));
      // The second row of "[..][..]...".
      const std::string rest = expected.Rows.substr(expected.Rows.find(']') + 1);
      EXPECT_EQ("[" + Current(*result) + "]", rest.substr(0, rest.find(']') + 1));
      EXPECT_EQ(see(*result), expected);
    }
    if (step.Then == TThen::Locate) {
      // By the server's cursor column of that name.
      std::unique_ptr<TZQBMappedCursorColumns> columns = result->GetColumnsForNames(u"NAME");
      TZQBContainedCursorColumnValues values(result->CharacterSet(), columns.get());
      values.Items(0)->SetAsString(u"c");
      const bool holds = expected.Rows.find("[3,c]") != std::string::npos;
      EXPECT_EQ(result->Locate(columns.get(), &values, 0, false), holds);
      if (holds) EXPECT_EQ(Current(*result), "3,c");
      EXPECT_EQ(see(*result), expected);
    }
    if (step.Then == TThen::Hold) held = std::move(result);
  }
}

TEST_F(RemoteKeptRows, AHeldResultAndTheNextExecutionShowWhatStoredResultsShow) {
  auto run = [&](TZQBStatementManager& Statement) {
    std::vector<std::string> seen;
    SetParams(Statement, {3});
    std::unique_ptr<TZQBCursor> held(Statement.Execute());
    seen.push_back(Forward(*held));
    SetParams(Statement, {4});
    std::unique_ptr<TZQBCursor> next(Statement.Execute());
    seen.push_back(Forward(*next));
    seen.push_back(Forward(*held));
    seen.push_back(std::to_string(held->GetRowCount()));
    return seen;
  };
  TZQBStatementManager* kept = Prepare(kPoint, 10);
  TZQBStatementManager* stored = Prepare(kPoint, 0);
  const std::vector<std::string> expected = run(*stored);
  EXPECT_EQ(run(*kept), expected);
  EXPECT_EQ(expected[1], "[4,d]");
}

}  // namespace
