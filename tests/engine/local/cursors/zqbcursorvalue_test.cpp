// Table reference values over parsed FROM clauses: the row combinations of
// cross, inner and left outer joins in their order, join conditions as
// query filters of the dependents' cursors (activated again when a join is
// restarted under an earlier dependent's new row), deleted rows, and the
// closed-cursor error. A real local database manager in a scratch folder
// whose session double hands out local cursors and runs the session's local
// evaluator.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/local/cursors/zqbcursorvalue.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/cursors/zqblocalfilter.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "tests/engine/catalog/zqbschemaworld.h"
#include "tests/engine/local/database/zqblocaldbworld.h"
#include "tests/engine/local/zqblocalevalsession.h"

namespace zqbcursorvalue_test {

namespace {

using namespace zqblocaldbtest;

// The session double with the session's local evaluator (contexts pushed on
// the table managers' behalf go to it) and local cursors.
class TValueSession : public zqbtest::TLocalCursorSession<TSessionDouble> {
 public:
  using TLocalCursorSession::TLocalCursorSession;
  bool StopProgress = false;
  int32_t ProgressChecks = 0;

  bool CheckProgressInterval(int32_t) override {
    ++ProgressChecks;
    return !StopProgress;
  }
};

// The test's context in force on the session's evaluator for a scope.
class TContextScope {
 public:
  TContextScope(TZQBLocalExprEvaluator& Evaluator, const TZQBEvaluatorContext& Context)
      : FEvaluator(Evaluator), FPrevious(Evaluator.PushContext(&Context)) {}
  ~TContextScope() { FEvaluator.PopContext(FPrevious); }
  TContextScope(const TContextScope&) = delete;
  TContextScope& operator=(const TContextScope&) = delete;

 private:
  TZQBLocalExprEvaluator& FEvaluator;
  TZQBEvaluatorContext* FPrevious;
};

class CursorValues : public ::testing::Test {
 protected:
  CursorValues()
      : Session(Configured.Config, World.Files, World.Folder.Path()), Entry(&Configured.Config, nullptr) {
    ZQBRegisterCursorValues();
    Entry.SetName(u"DB");
    Entry.SetPath(World.DatabasePath());
    Db = std::make_unique<TZQBLocalDatabaseManager>(&Entry, &World.Files, &Session, true);
    Db->Open(ltShared);
    Context.SetDatabaseManager(Db.get());
  }
  ~CursorValues() override {
    Statement.reset();
    Db->Close(true);
    Db.reset();
  }

  // CREATE TABLE Name (ID INTEGER, V INTEGER) and its rows (ID, V);
  // IndexID adds the index ByID on ID.
  void Table(const std::u16string& Name, const std::vector<std::pair<int32_t, int32_t>>& Rows,
             bool IndexID = false) {
    TZQBBaseTable* table = Db->BeginCreateTable(Name);
    try {
      table->CreateSystemColumns();
      zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"ID", ZQB_DT_INTEGER);
      zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"V", ZQB_DT_INTEGER);
      table->CheckForPrimaryKeyConstraint();
      if (IndexID) {
        auto* index = static_cast<TZQBIndex*>(table->Indexes()->GetNewObject());
        index->SetName(u"ByID");
        index->SetIndexType(ZQBIndexPlain);
        index->IndexColumns()->AddColumn(table->Columns()->FindColumn(u"ID", true));
        table->Indexes()->Add(index);
      }
      Db->EndCreateTable(table);
    } catch (...) {
      Db->CancelCreateTable(table);
      throw;
    }
    AddRows(Name, Rows);
  }
  // Rows (ID, V) added to the table through a cursor of its own.
  void AddRows(const std::u16string& Name, const std::vector<std::pair<int32_t, int32_t>>& Rows) {
    TZQBCursor* cursor = Db->OpenTable(u"", Name, false, false);
    std::unique_ptr<TZQBCursorRow> row(cursor->CreateRow(true));
    for (const auto& [id, v] : Rows) {
      cursor->InitializeRow(row.get());
      row->Values()->Items(Column(cursor, u"ID"))->SetAsInteger(id);
      row->Values()->Items(Column(cursor, u"V"))->SetAsInteger(v);
      cursor->Insert(row.get());
    }
    Db->Cursors().RemoveObject(cursor, false);
    delete cursor;
  }
  static int32_t Column(TZQBCursor* Cursor, const std::u16string& Name) {
    return Cursor->Columns()->FindColumn(Name, true)->Position();
  }
  // The row of the table whose ID is Id gets V (Delete: goes), through a
  // cursor of its own.
  void ChangeRow(const std::u16string& Name, int32_t Id, int32_t V, bool Delete = false) {
    TZQBCursor* cursor = Db->OpenTable(u"", Name, false, false);
    std::unique_ptr<TZQBCursorRow> row(cursor->CreateRow(true));
    bool changed = false;
    for (cursor->First(); !cursor->IsEOF() && !changed; cursor->Next()) {
      cursor->GetCurrentRow(row.get(), false);
      if (row->Values()->Items(Column(cursor, u"ID"))->AsInteger() != Id) continue;
      cursor->GetCurrentRow(row.get(), true);
      if (Delete) {
        cursor->Delete(row.get());
      } else {
        row->Values()->Items(Column(cursor, u"V"))->SetAsInteger(V);
        cursor->Update(row.get());
      }
      changed = true;
    }
    Db->Cursors().RemoveObject(cursor, false);
    delete cursor;
    ASSERT_TRUE(changed) << "no row " << Id;
  }

  // Compiles the query; its FROM items get their values, opened, and every
  // join condition becomes a query filter of its dependent's cursor.
  void Prepare(const std::u16string& Query) {
    Statement = std::make_unique<TZQBCatalogStatement>(nullptr);
    Statement->SetCatalog(Db->Catalog());
    Statement->SetExpression(Query);
    Statement->Compile();
    TZQBExprToken* query = Statement->Tokens();
    while (query != nullptr && query->TokenType != ttQUERY) query = query->Argument(0);
    ASSERT_NE(query, nullptr);
    From = query->Argument(6);
    TContextScope scope(Session.LocalEvaluator, Context);
    for (int32_t i = 0; i < From->NumArguments(); ++i) {
      TZQBExprToken* item = From->Argument(i);
      Session.LocalEvaluator.CreateTokenValue(item);
      Value(i)->Open();
    }
    for (int32_t i = 0; i < From->NumArguments(); ++i) {
      TZQBExprToken* joins = From->Argument(i)->Argument(2);
      for (int32_t j = 0; joins != nullptr && j < joins->NumArguments(); ++j) {
        TZQBExprToken* join = joins->Argument(j);
        if (join->TokenOperator == toCROSSJOIN || join->NumArguments() == 0) continue;
        auto* dependent = static_cast<TZQBCursorValue*>(join->TargetToken->Value.get());
        join->FilterObject = dependent->Cursor()->CreateQueryFilter(
            &Context, join->Argument(0), false, false, true, 2.0, join->TargetToken, true);
      }
    }
  }
  TZQBCursorValue* Value(int32_t Item) {
    return dynamic_cast<TZQBCursorValue*>(From->Argument(Item)->Value.get());
  }
  // The item's current ID, 0 for NULL (a left-joined table at its end).
  int32_t ID(int32_t Item) {
    TZQBValue* v = Value(Item)->ActiveRowValues()->Items(Column(Value(Item)->Cursor(), u"ID"));
    return v->Null() ? 0 : v->AsInteger();
  }
  // Every combination the first item's value produces: the IDs of Items.
  std::vector<std::vector<int32_t>> Rows(const std::vector<int32_t>& Items) {
    std::vector<std::vector<int32_t>> rows;
    TContextScope scope(Session.LocalEvaluator, Context);
    bool more = true;
    for (bool found = Value(0)->FirstRow(false, more); found && more && rows.size() < 1000;
         found = Value(0)->NextRow(false, more)) {
      std::vector<int32_t> row;
      for (int32_t item : Items) row.push_back(ID(item));
      rows.push_back(row);
    }
    return rows;
  }

  TDatabaseWorld World;
  zqbcatalogtest::TSessionConfig Configured;
  TValueSession Session;
  TZQBDatabaseContainer Entry;
  std::unique_ptr<TZQBLocalDatabaseManager> Db;
  TZQBEvaluatorContext Context;
  std::unique_ptr<TZQBCatalogStatement> Statement;
  TZQBExprToken* From = nullptr;
};

using TRows = std::vector<std::vector<int32_t>>;

TEST_F(CursorValues, ACrossJoinVariesTheLastTableFastest) {
  Table(u"A", {{1, 0}, {2, 0}, {3, 0}});
  Table(u"B", {{1, 0}, {2, 0}});
  Prepare(u"SELECT A.ID, B.ID FROM A, B");
  EXPECT_EQ(Rows({0, 1}), (TRows{{1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 1}, {3, 2}}));
  // Opening again rewinds the same cursors.
  TZQBLocalCursor* cursor = Value(0)->Cursor();
  Value(0)->Open();
  EXPECT_EQ(Value(0)->Cursor(), cursor);
  EXPECT_EQ(Rows({0, 1}).size(), 6u);
}

TEST_F(CursorValues, AQueryOverAnEmptyTableHasNoRow) {
  Table(u"A", {});
  Table(u"B", {{1, 0}});
  Prepare(u"SELECT A.ID FROM A, B");
  EXPECT_EQ(Rows({0, 1}), TRows{});
}

TEST_F(CursorValues, AStoppedProgressEndsTheWalkWithContinueFalse) {
  Table(u"A", {{1, 0}, {2, 0}, {3, 0}});
  Table(u"B", {});
  Prepare(u"SELECT A.ID FROM A, B");
  TContextScope scope(Session.LocalEvaluator, Context);
  Session.StopProgress = true;
  bool more = true;
  EXPECT_FALSE(Value(0)->FirstRow(true, more));
  EXPECT_FALSE(more);
  EXPECT_EQ(Session.ProgressChecks, 1) << "after the first row without a combination";
  // Without progress the walk ends at the end of A.
  Session.ProgressChecks = 0;
  more = true;
  EXPECT_FALSE(Value(0)->FirstRow(false, more));
  EXPECT_TRUE(more);
  EXPECT_EQ(Session.ProgressChecks, 0);
}

TEST_F(CursorValues, ADeletedOuterRowIsNeverCurrent) {
  Table(u"A", {{1, 0}, {2, 0}, {3, 0}});
  Table(u"B", {{1, 0}, {2, 0}});
  Prepare(u"SELECT A.ID, B.ID FROM A, B");
  // Row 2 of A goes through another cursor while the value's cursor is open.
  TZQBCursor* other = Db->OpenTable(u"", u"A", false, false);
  std::unique_ptr<TZQBCursorRow> row(other->CreateRow(true));
  other->First();
  other->Next();
  other->GetCurrentRow(row.get(), false);
  ASSERT_EQ(row->Values()->Items(Column(other, u"ID"))->AsInteger(), 2);
  other->Delete(row.get());
  Db->Cursors().RemoveObject(other, false);
  delete other;
  EXPECT_EQ(Rows({0, 1}), (TRows{{1, 1}, {1, 2}, {3, 1}, {3, 2}}));
}

TEST_F(CursorValues, InnerAndLeftOuterJoins) {
  // A.V names the B row it matches; A 2 matches none.
  Table(u"A", {{1, 1}, {2, 9}, {3, 2}});
  Table(u"B", {{1, 0}, {2, 0}});
  Prepare(u"SELECT A.ID, B.ID FROM A JOIN B ON B.ID = A.V");
  EXPECT_EQ(Rows({0, 1}), (TRows{{1, 1}, {3, 2}})) << "unmatched outer rows yield nothing";
  Prepare(u"SELECT A.ID, B.ID FROM A LEFT OUTER JOIN B ON B.ID = A.V");
  EXPECT_EQ(Rows({0, 1}), (TRows{{1, 1}, {2, 0}, {3, 2}})) << "one row with NULLs";
}

TEST_F(CursorValues, ThreeTablesJoinedToTheFirstVaryTheThirdFastest) {
  Table(u"A", {{1, 0}, {2, 0}});
  Table(u"B", {{1, 0}, {2, 0}});
  Table(u"C", {{1, 0}, {2, 0}});
  Table(u"D", {{1, 0}, {2, 0}});
  // A, B, C, D parse as a chain (each comma item cross-joined from the one
  // before); the joins move into A's list, as the join order leaves them.
  Prepare(u"SELECT A.ID FROM A, B, C, D");
  TZQBExprToken* aJoins = From->Argument(0)->Argument(2);
  for (int32_t item : {1, 2}) {
    TZQBExprToken* joins = From->Argument(item)->Argument(2);
    ASSERT_EQ(joins->NumArguments(), 1);
    TZQBExprToken* moved = joins->Argument(0);
    joins->DeleteArgument(0);
    aJoins->AddArgument(moved);
  }
  ASSERT_EQ(aJoins->NumArguments(), 3);
  TRows expected;
  for (int32_t a : {1, 2})
    for (int32_t b : {1, 2})
      for (int32_t c : {1, 2})
        for (int32_t d : {1, 2}) expected.push_back({a, b, c, d});
  EXPECT_EQ(Rows({0, 1, 2, 3}), expected);
}

TEST_F(CursorValues, ARestartedJoinConditionSeesTheEarlierDependentsNewRow) {
  // A chain in one flat list: B joins A, C joins B. When B moves on, C must
  // be filtered again for B's new row (its bitmap for B's old row would give
  // C rows of the old one). B 2 has no C row: that combination is skipped,
  // and B 3 after it still comes.
  Table(u"A", {{1, 0}, {2, 0}});
  Table(u"B", {{1, 1}, {2, 1}, {3, 1}, {4, 2}});
  Table(u"C", {{10, 1}, {11, 1}, {30, 3}, {40, 4}});
  Prepare(u"SELECT A.ID FROM A JOIN B ON B.V = A.ID JOIN C ON C.V = B.ID");
  // The chain's second join moves into A's list (the join order's result).
  TZQBExprToken* aJoins = From->Argument(0)->Argument(2);
  TZQBExprToken* bJoins = From->Argument(1)->Argument(2);
  ASSERT_EQ(bJoins->NumArguments(), 1);
  TZQBExprToken* moved = bJoins->Argument(0);
  bJoins->DeleteArgument(0);
  aJoins->AddArgument(moved);
  EXPECT_EQ(Rows({0, 1, 2}), (TRows{{1, 1, 10}, {1, 1, 11}, {1, 3, 30}, {2, 4, 40}}));
}

TEST_F(CursorValues, AKeySearchSeesRowsAddedDuringTheWalkForKeysAlreadySearched) {
  // B is reached by a key search of ByID. A's keys repeat: 7 is searched
  // (no row) before B gets its row 7, and 5 before B gets a second 5 (while
  // A 2 stands on the first); the later A rows with those keys must see the
  // new rows, not the rows the first searches of their keys found.
  Table(u"A", {{1, 7}, {2, 5}, {3, 7}, {4, 5}, {5, 9}});
  Table(u"B", {{5, 0}, {9, 0}}, true);
  Prepare(u"SELECT A.ID, B.ID FROM A JOIN B ON B.ID = A.V");
  TZQBExprToken* join = From->Argument(0)->Argument(2)->Argument(0);
  auto* filter = static_cast<TZQBLocalFilter*>(join->FilterObject);
  ASSERT_TRUE(Value(1)->Cursor()->QueryFilterSeeks(filter->Handle()));
  TRows rows;
  {
    TContextScope scope(Session.LocalEvaluator, Context);
    bool more = true;
    for (bool found = Value(0)->FirstRow(false, more); found && more && rows.size() < 100;
         found = Value(0)->NextRow(false, more)) {
      rows.push_back({ID(0), ID(1)});
      if (rows.size() == 1) AddRows(u"B", {{7, 1}, {5, 1}});
    }
  }
  EXPECT_EQ(rows, (TRows{{2, 5}, {3, 7}, {4, 5}, {4, 5}, {5, 9}}));
  // And a walk from the start finds every match.
  EXPECT_EQ(Rows({0, 1}), (TRows{{1, 7}, {2, 5}, {2, 5}, {3, 7}, {4, 5}, {4, 5}, {5, 9}}));
}

TEST_F(CursorValues, RepeatedOuterKeysSeeTheJoinedTablesChangesBetweenThem) {
  // A's keys repeat in runs (a detail table in its master's order): the
  // rows the search of a key found serve its next outer rows only while B
  // is unchanged. B gets a second 5 while A 1 stands on its match, and a
  // second 6 while A 4 does (as with any key search, the outer row standing
  // on its last match when the row comes ends there; the next outer rows of
  // the key see both).
  Table(u"A", {{1, 5}, {2, 5}, {3, 5}, {4, 6}, {5, 6}, {6, 8}, {7, 8}, {8, 6}});
  Table(u"B", {{5, 0}, {6, 0}, {8, 0}}, true);
  Prepare(u"SELECT A.ID, B.ID, B.V FROM A JOIN B ON B.ID = A.V");
  TZQBExprToken* join = From->Argument(0)->Argument(2)->Argument(0);
  auto* filter = static_cast<TZQBLocalFilter*>(join->FilterObject);
  ASSERT_TRUE(Value(1)->Cursor()->QueryFilterSeeks(filter->Handle()));
  auto v = [&] {
    TZQBValue* value = Value(1)->ActiveRowValues()->Items(Column(Value(1)->Cursor(), u"V"));
    return value->Null() ? -1 : value->AsInteger();
  };
  TRows rows;
  {
    TContextScope scope(Session.LocalEvaluator, Context);
    bool more = true;
    for (bool found = Value(0)->FirstRow(false, more); found && more && rows.size() < 100;
         found = Value(0)->NextRow(false, more)) {
      rows.push_back({ID(0), ID(1), v()});
      if (rows.size() == 1) AddRows(u"B", {{5, 1}});
      if (ID(0) == 4) AddRows(u"B", {{6, 2}});
    }
  }
  EXPECT_EQ(rows, (TRows{{1, 5, 0},
                         {2, 5, 0},
                         {2, 5, 1},
                         {3, 5, 0},
                         {3, 5, 1},
                         {4, 6, 0},
                         {5, 6, 0},
                         {5, 6, 2},
                         {6, 8, 0},
                         {7, 8, 0},
                         {8, 6, 0},
                         {8, 6, 2}}));
  // The walk again, nothing changing: every outer row meets all its matches.
  EXPECT_EQ(Rows({0, 1}), (TRows{{1, 5},
                                 {1, 5},
                                 {2, 5},
                                 {2, 5},
                                 {3, 5},
                                 {3, 5},
                                 {4, 6},
                                 {4, 6},
                                 {5, 6},
                                 {5, 6},
                                 {6, 8},
                                 {7, 8},
                                 {8, 6},
                                 {8, 6}}));
}

TEST_F(CursorValues, KeptKeySearchesSeeEveryChangeOfTheJoinedTable) {
  // A's keys repeat in no order, so that after a key's first search its
  // later outer rows take what that search found (the row, or that there
  // is none) without a search. B changes between walks (a value, a new row
  // for a key that had none, a row gone) and during one (a value while A 1
  // stands on its match): every row after a change shows it.
  Table(u"A", {{1, 5}, {2, 6}, {3, 7}, {4, 5}, {5, 6}, {6, 7}, {7, 5}, {8, 6}});
  Table(u"B", {{5, 50}, {6, 60}}, true);
  Prepare(u"SELECT A.ID, B.ID, B.V FROM A LEFT OUTER JOIN B ON B.ID = A.V");
  TZQBExprToken* join = From->Argument(0)->Argument(2)->Argument(0);
  auto* filter = static_cast<TZQBLocalFilter*>(join->FilterObject);
  ASSERT_TRUE(Value(1)->Cursor()->QueryFilterSeeks(filter->Handle()));
  auto walk = [&](const std::function<void(const std::vector<int32_t>&)>& After) {
    TRows rows;
    TContextScope scope(Session.LocalEvaluator, Context);
    bool more = true;
    for (bool found = Value(0)->FirstRow(false, more); found && more && rows.size() < 100;
         found = Value(0)->NextRow(false, more)) {
      TZQBValue* v = Value(1)->ActiveRowValues()->Items(Column(Value(1)->Cursor(), u"V"));
      rows.push_back({ID(0), ID(1), v->Null() ? -1 : v->AsInteger()});
      if (After) After(rows.back());
    }
    return rows;
  };
  const TRows first{{1, 5, 50}, {2, 6, 60}, {3, 0, -1}, {4, 5, 50},
                    {5, 6, 60}, {6, 0, -1}, {7, 5, 50}, {8, 6, 60}};
  EXPECT_EQ(walk({}), first);
  EXPECT_EQ(walk({}), first) << "a walk again over the kept searches";
  ChangeRow(u"B", 5, 51);
  AddRows(u"B", {{7, 70}});
  EXPECT_EQ(walk({}), (TRows{{1, 5, 51}, {2, 6, 60}, {3, 7, 70}, {4, 5, 51},
                             {5, 6, 60}, {6, 7, 70}, {7, 5, 51}, {8, 6, 60}}));
  ChangeRow(u"B", 6, 0, true);
  EXPECT_EQ(walk([&](const std::vector<int32_t>& Row) {
              if (Row[0] == 1) ChangeRow(u"B", 5, 52);
            }),
            (TRows{{1, 5, 51}, {2, 0, -1}, {3, 7, 70}, {4, 5, 52},
                   {5, 0, -1}, {6, 7, 70}, {7, 5, 52}, {8, 0, -1}}));
  // A key with two rows is searched each time (its rows in row order: the
  // new one in the place B 6 left); the other keys still see B as it is.
  AddRows(u"B", {{7, 71}});
  EXPECT_EQ(walk({}), (TRows{{1, 5, 52}, {2, 0, -1}, {3, 7, 71}, {3, 7, 70}, {4, 5, 52},
                             {5, 0, -1}, {6, 7, 71}, {6, 7, 70}, {7, 5, 52}, {8, 0, -1}}));
}

TEST_F(CursorValues, AValueWithoutItsCursorIsTheClosedCursorError) {
  Table(u"A", {{1, 0}});
  Statement = std::make_unique<TZQBCatalogStatement>(nullptr);
  Statement->SetCatalog(Db->Catalog());
  Statement->SetExpression(u"SELECT ID\nFROM   A");
  Statement->Compile();
  TZQBExprToken* query = Statement->Tokens();
  while (query->TokenType != ttQUERY) query = query->Argument(0);
  TZQBExprToken* item = query->Argument(6)->Argument(0);
  Session.LocalEvaluator.CreateTokenValue(item);
  auto* value = dynamic_cast<TZQBCursorValue*>(item->Value.get());
  ASSERT_NE(value, nullptr) << "the factory binds table references to cursor values";
  try {
    value->GetReferencedValue();
    FAIL() << "no error";
  } catch (const EZQBException& e) {
    EXPECT_EQ(e.ErrorCode(), 1000);
    EXPECT_EQ(e.ErrorMsg(), u"An error occurred with the cursor A at line 2 and column 8 (An "
                            u"attempt was made to access a closed cursor)");
    EXPECT_EQ(e.ErrorLine(), 0);
    EXPECT_EQ(e.ErrorColumn(), 0);
  }
  EXPECT_EQ(value->ActiveRowValues(), nullptr);
  EXPECT_EQ(value->Cursor(), nullptr);
}

TEST_F(CursorValues, AnOpenValueReadsItsFirstColumnAndClosesItsDatabaseWhenFreed) {
  Table(u"A", {{7, 0}});
  Prepare(u"SELECT ID FROM A");
  ASSERT_NE(Value(0)->Cursor(), nullptr);
  EXPECT_EQ(Value(0)->DatabaseManager(), Db.get());
  const int32_t registered = Db->Cursors().NumObjects();
  (void)registered;
  bool more = true;
  ASSERT_TRUE(Value(0)->FirstRow(false, more));
  EXPECT_EQ(ID(0), 7);
  From->Argument(0)->Value.reset();
  int32_t handle = 0;
  TZQBHandleObject* object = nullptr;
  EXPECT_FALSE(Db->Cursors().NextObject(handle, object)) << "the cursor left the database";
}

// The query manager of a derived table as the cursor over its result sees
// it: counts what the values ask of it.
class TDerivedQuery : public TZQBCursorQueryManager, public TZQBViewQueryManager {
 public:
  int32_t ExecutionCount = 5;
  int32_t Resets = 0;
  void AddResultCursorReference(TZQBLocalCursor*) override {}
  void RemoveResultCursorReference(TZQBLocalCursor*) override {}
  bool GetLiveResult() const override { return false; }
  TZQBCursorValue* GetSourceCursorValue(int32_t) override { return nullptr; }
  void SetWantLiveResult(bool) override {}
  void SetWantConstrained(bool) override {}
  void Prepare() override {}
  void PrepareResult(bool) override {}
  void ResetExecution() override { ++Resets; }
  void SetExecutionCount(int32_t Value) override { ExecutionCount = Value; }
  bool Execute(bool, const std::u16string&, bool, bool, std::unique_ptr<TZQBCursor>&, bool&,
               bool) override {
    return false;
  }
  TZQBVirtualTableManager* ResultTableManager() override { return nullptr; }
  void CloseResultTableManager() override {}
  void PushFilterLayer(TZQBCursor&) override {}
};

TEST_F(CursorValues, ADerivedTablesQueryStartsAgainWithEachExecution) {
  Table(u"A", {{1, 0}});
  Prepare(u"SELECT ID FROM A");
  TDerivedQuery query;
  TZQBLocalCursor* cursor = Value(0)->Cursor();
  cursor->SetQueryManager(&query);
  // A stored table's result: nothing to do.
  InitializeViewValues(From);
  ResetViewValues(From);
  EXPECT_EQ(query.ExecutionCount, 5);
  EXPECT_EQ(query.Resets, 0);
  // A temporary one (a derived table).
  cursor->GetEffectiveTable()->SetTemporary(true);
  InitializeViewValues(From);
  EXPECT_EQ(query.ExecutionCount, 0);
  ResetViewValues(From);
  EXPECT_EQ(query.Resets, 1);
  cursor->GetEffectiveTable()->SetTemporary(false);
  cursor->SetQueryManager(nullptr);
}

}  // namespace

}  // namespace zqbcursorvalue_test
