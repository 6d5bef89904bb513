// The result cursor of a live point query, freed by its owner, waits parked
// with its query manager and is opened again by the next execution: the same
// object, in the state of a new cursor (no lock, filter, position or other
// index of its last owner left), reading the rows as they are now, also after
// another session or another process changed them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/execution/zqbjoinresult.h"
#include "engine/local/execution/zqbquerymgr.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "tests/engine/local/execution/zqbexecworld.h"
#include "tests/engine/local/execution/zqbstmtworld.h"
#include "tests/support/zqbforkedchild.h"

namespace {

using namespace zqbexectest;

class ParkedResultCursor : public TExecSessionWorld {
 protected:
  void SetUp() override {
    TExecSessionWorld::SetUp();
    InsertCustomers();
  }
  // Whether a cursor of Other can take the edit lock of row Id of c.
  static bool CanLock(TZQBLocalDatabaseManager& Other, int32_t Id) {
    TZQBCursor* cursor = Other.OpenTable(u"", u"c", false, false);
    bool locked = false;
    try {
      zqbsessiondbtest::TCursorRow row(cursor);
      for (cursor->First(); !cursor->IsEOF(); cursor->Next()) {
        cursor->GetCurrentRow(row.get(), false);
        if (row[u"id"]->AsInteger() != Id) continue;
        try {
          cursor->GetCurrentRow(row.get(), true);
          locked = true;
          cursor->Cancel(row.get());
        } catch (const EZQBException&) {
        }
        break;
      }
    } catch (...) {
      zqbsessiondbtest::CloseCursor(Other, cursor);
      throw;
    }
    zqbsessiondbtest::CloseCursor(Other, cursor);
    return locked;
  }
  static void RunOn(TZQBLocalDatabaseManager& Database, const std::u16string& Sql) {
    TZQBLocalStatementManager statement(&Database);
    statement.Prepare(Sql);
    delete statement.Execute();
  }
};

TEST_F(ParkedResultCursor, TheNextExecutionOpensTheFreedCursorAgainAsANewOne) {
  TCompiledStatement statement(Db(), u"SELECT \"id\", \"name\" FROM \"c\" WHERE \"id\" = ?");
  TZQBQueryManager manager(&Evaluator(), statement.Tokens());
  manager.Prepare();
  TZQBExprToken* param = statement.Tokens()->Argument(ZQBQueryParamsArg)->Argument(0);
  Evaluator().Evaluate(param);
  auto execute = [&](int32_t Id) {
    param->Value->SetAsInteger(Id);
    std::unique_ptr<TZQBCursor> cursor;
    bool found = false;
    EXPECT_TRUE(manager.Execute(true, u"Result", false, true, cursor, found, false));
    return cursor;
  };
  zqbsessiondbtest::TSessionDb other(*Engine, u"Other");

  std::unique_ptr<TZQBCursor> cursor = execute(1);
  ASSERT_TRUE(manager.LiveResult());
  TZQBCursor* first = cursor.get();
  EXPECT_EQ(Rows(first), std::vector<std::string>{"1,Anna"});
  // Its owner locks the row, filters and switches the index, then frees it.
  {
    zqbsessiondbtest::TCursorRow row(first);
    first->First();
    first->GetCurrentRow(row.get(), false);
    first->LockRow(row.get(), 0, 0);
  }
  EXPECT_TRUE(first->RowLocked());
  EXPECT_FALSE(CanLock(*other.Database, 1));
  first->ActivateFilter(first->CreateFilter(u"\"name\" = 'Anna'", false, false, false));
  first->SetActiveIndex(-1);
  cursor.reset();
  // Freed, the cursor waits with the manager, holding nothing of the table:
  // its lock went.
  ASSERT_EQ(manager.KeptResultCursor(), first);
  EXPECT_TRUE(manager.KeptResultCursor()->Parked());
  EXPECT_TRUE(CanLock(*other.Database, 1));

  // Another session's rows show at the next executions, through the same
  // cursor object each time, which shows nothing of its last owner.
  InsertValues(*other.Database, u"c", {u"4", u"Dora", u"Nice"});
  cursor = execute(2);
  EXPECT_EQ(cursor.get(), first);
  EXPECT_EQ(manager.KeptResultCursor(), nullptr);
  EXPECT_FALSE(static_cast<TZQBLocalCursor*>(cursor.get())->Parked());
  EXPECT_EQ(Rows(cursor.get()), std::vector<std::string>{"2,Bert"});
  EXPECT_EQ(cursor->GetRowCount(), 1);
  EXPECT_FALSE(cursor->RowLocked());
  EXPECT_EQ(cursor->Name(), u"Result");
  EXPECT_EQ(cursor->ActiveIndex(), 0);
  EXPECT_EQ(ColumnNames(cursor.get()), "id,name");
  cursor.reset();
  cursor = execute(4);
  EXPECT_EQ(cursor.get(), first);
  EXPECT_EQ(Rows(cursor.get()), std::vector<std::string>{"4,Dora"});
  cursor.reset();
  RunOn(*other.Database, u"UPDATE \"c\" SET \"name\" = 'Dina' WHERE \"id\" = 4");
  cursor = execute(4);
  EXPECT_EQ(Rows(cursor.get()), std::vector<std::string>{"4,Dina"});
  cursor.reset();
  RunOn(*other.Database, u"DELETE FROM \"c\" WHERE \"id\" = 4");
  cursor = execute(4);
  EXPECT_EQ(Rows(cursor.get()), std::vector<std::string>{});
  EXPECT_EQ(cursor->GetRowCount(), 0);
  cursor.reset();

  // Two cursors at once: the second is a new one; once both are freed the
  // next execution takes one of them, and both read their own rows.
  std::unique_ptr<TZQBCursor> held = execute(1);
  std::unique_ptr<TZQBCursor> second = execute(3);
  EXPECT_NE(held.get(), second.get());
  EXPECT_EQ(Rows(held.get()), std::vector<std::string>{"1,Anna"});
  EXPECT_EQ(Rows(second.get()), std::vector<std::string>{"3,Cleo"});
  TZQBCursor* heldObject = held.get();
  TZQBCursor* secondObject = second.get();
  held.reset();
  second.reset();
  EXPECT_TRUE(manager.KeptResultCursor() == heldObject ||
              manager.KeptResultCursor() == secondObject);
  cursor = execute(2);
  EXPECT_TRUE(cursor.get() == heldObject || cursor.get() == secondObject);
  EXPECT_EQ(Rows(cursor.get()), std::vector<std::string>{"2,Bert"});
  // A cursor still out when the tokens go is the owner's to free.
  manager.ResetExecution();
  EXPECT_EQ(Rows(cursor.get()), std::vector<std::string>{"2,Bert"});
  cursor.reset();
  EXPECT_EQ(manager.KeptResultCursor(), nullptr);
}

// The prepared statement as a client runs it; a row changed by another
// process between two executions shows at the second.
TEST_F(ParkedResultCursor, AnotherProcesssChangeShowsAtTheNextExecution) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    const std::string folder = Path("");
    zqbtest::TForkedChild writer;
    ASSERT_TRUE(zqbstmttest::StartOneRowWriter(writer, folder, u"UPDATE \"c\" SET \"name\" = 'Bea' WHERE \"id\" = 2"));
    ASSERT_EQ(writer.Answer(), 'R');

    TZQBLocalStatementManager select(&Db());
    select.Prepare(u"SELECT \"id\", \"name\" FROM \"c\" WHERE \"id\" = ?");
    auto read = [&](int32_t Id, TZQBCursor** Object) {
      select.ParamValues()->Params(0)->SetAsInteger(Id);
      std::unique_ptr<TZQBCursor> result(select.Execute());
      if (Object != nullptr) *Object = result.get();
      return Rows(result.get());
    };
    TZQBCursor* before = nullptr;
    TZQBCursor* after = nullptr;
    EXPECT_EQ(read(2, &before), std::vector<std::string>{"2,Bert"});
    EXPECT_EQ(read(3, nullptr), std::vector<std::string>{"3,Cleo"});
    ASSERT_TRUE(writer.Tell('w'));
    ASSERT_EQ(writer.Answer(), 'd');
    EXPECT_EQ(writer.Wait(), 0);
    EXPECT_EQ(read(2, &after), std::vector<std::string>{"2,Bea"});
    EXPECT_EQ(after, before);
  });
}

// The key's shape found at the first execution serves the next ones over
// the same layout whatever their values are: a NULL goes through the
// filter, and the key read comes back with the next integer; values set
// as another type, keys no row has and negative ones read as any other.
TEST_F(ParkedResultCursor, TheKeysShapeServesEveryValueOfTheNextExecutions) {
  TZQBLocalStatementManager select(&Db());
  select.Prepare(u"SELECT \"id\", \"name\" FROM \"c\" WHERE ? = \"id\"");
  struct TCase {
    const char* Label;
    std::function<void(TZQBValue*)> Set;
    std::vector<std::string> Rows;
  };
  const std::vector<TCase> cases = {
      {"integer", [](TZQBValue* V) { V->SetAsInteger(1); }, {"1,Anna"}},
      {"null", [](TZQBValue* V) { V->SetNull(true); }, {}},
      {"integer again", [](TZQBValue* V) { V->SetAsInteger(3); }, {"3,Cleo"}},
      {"negative", [](TZQBValue* V) { V->SetAsInteger(-1); }, {}},
      {"double", [](TZQBValue* V) { V->SetAsDouble(2.0); }, {"2,Bert"}},
      {"no such key", [](TZQBValue* V) { V->SetAsInteger(9); }, {}},
      {"text", [](TZQBValue* V) { V->SetAsString(u"3"); }, {"3,Cleo"}},
      {"last", [](TZQBValue* V) { V->SetAsInteger(2); }, {"2,Bert"}},
  };
  for (const TCase& c : cases) {
    c.Set(select.ParamValues()->Params(0));
    std::unique_ptr<TZQBCursor> result(select.Execute());
    EXPECT_EQ(Rows(result.get()), c.Rows) << c.Label;
    EXPECT_EQ(result->GetRowCount(), int32_t(c.Rows.size())) << c.Label;
  }
}

// A filtered live result built at each execution from the rows as they are
// then: with the last execution's cursor freed or still out, and after
// executions that read a key (no filter) in between.
TEST_F(ParkedResultCursor, EachFilteredExecutionReadsTheRowsAsTheyAreNow) {
  zqbsessiondbtest::TSessionDb other(*Engine, u"Other");
  TZQBLocalStatementManager byCity(&Db());
  byCity.Prepare(u"SELECT \"id\", \"name\" FROM \"c\" WHERE \"city\" = ?");
  TZQBLocalStatementManager byKey(&Db());
  byKey.Prepare(u"SELECT \"id\", \"name\" FROM \"c\" WHERE \"id\" = ?");
  auto run = [](TZQBLocalStatementManager& Statement, auto Value) {
    if constexpr (std::is_same_v<decltype(Value), int>)
      Statement.ParamValues()->Params(0)->SetAsInteger(Value);
    else
      Statement.ParamValues()->Params(0)->SetAsString(Value);
    return std::unique_ptr<TZQBCursor>(Statement.Execute());
  };
  EXPECT_EQ(Rows(run(byCity, u"Paris").get()), (std::vector<std::string>{"1,Anna", "3,Cleo"}));
  InsertValues(*other.Database, u"c", {u"4", u"Dora", u"Paris"});
  std::unique_ptr<TZQBCursor> held = run(byCity, u"Paris");
  EXPECT_EQ(Rows(held.get()), (std::vector<std::string>{"1,Anna", "3,Cleo", "4,Dora"}));
  RunOn(*other.Database, u"UPDATE \"c\" SET \"city\" = 'Lyon' WHERE \"id\" = 3");
  EXPECT_EQ(Rows(run(byCity, u"Paris").get()), (std::vector<std::string>{"1,Anna", "4,Dora"}));
  held.reset();
  EXPECT_EQ(Rows(run(byKey, 3).get()), std::vector<std::string>{"3,Cleo"});
  RunOn(*other.Database, u"DELETE FROM \"c\" WHERE \"id\" = 1");
  EXPECT_EQ(Rows(run(byKey, 4).get()), std::vector<std::string>{"4,Dora"});
  EXPECT_EQ(Rows(run(byCity, u"Paris").get()), std::vector<std::string>{"4,Dora"});
  EXPECT_EQ(Rows(run(byCity, u"Lyon").get()), (std::vector<std::string>{"2,Bert", "3,Cleo"}));
}

// A result that is not live, its rows kept by their cursor (as the server
// reads a point query): the freed cursor parks the same way, its walk's rows
// go with the park, and the next execution walks the sources again.
TEST_F(ParkedResultCursor, AKeptRowsCursorComesBackWithTheRowsOfItsNewWalk) {
  TZQBLocalStatementManager select(&Db());
  select.SetWantLiveResult(false);
  select.Prepare(u"SELECT \"id\", \"name\" FROM \"c\" WHERE \"id\" = ?");
  ASSERT_NE(select.QueryManager(), nullptr);
  select.QueryManager()->SetKeptRowsLimit(10);
  zqbsessiondbtest::TSessionDb other(*Engine, u"Other");
  auto read = [&](int32_t Id, TZQBCursor** Object) {
    select.ParamValues()->Params(0)->SetAsInteger(Id);
    std::unique_ptr<TZQBCursor> result(select.Execute());
    EXPECT_FALSE(select.QueryManager()->LiveResult());
    if (Object != nullptr) *Object = result.get();
    std::vector<std::string> rows = Rows(result.get());
    // Kept rows are read-only, as every cursor of a stored result.
    EXPECT_TRUE(result->ReadOnly());
    return rows;
  };
  TZQBCursor* first = nullptr;
  TZQBCursor* again = nullptr;
  EXPECT_EQ(read(1, &first), std::vector<std::string>{"1,Anna"});
  auto* kept = dynamic_cast<TZQBLiveJoinCursor*>(select.QueryManager()->KeptResultCursor());
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept, first);
  EXPECT_TRUE(kept->Parked());
  EXPECT_FALSE(kept->Live());
  EXPECT_EQ(read(2, &again), std::vector<std::string>{"2,Bert"});
  EXPECT_EQ(again, first);
  RunOn(*other.Database, u"UPDATE \"c\" SET \"name\" = 'Bo' WHERE \"id\" = 2");
  EXPECT_EQ(read(2, &again), std::vector<std::string>{"2,Bo"});
  EXPECT_EQ(again, first);
  EXPECT_EQ(read(7, nullptr), std::vector<std::string>{});
  EXPECT_EQ(read(3, nullptr), std::vector<std::string>{"3,Cleo"});
}

// The first rows by an index, cut by a RANGE whose bounds are parameters:
// the cursor comes back with its filter layer and, over an unchanged table
// and the same bounds, the rows of its last walk. Every execution gives what
// a statement prepared for it alone gives, whatever the bounds (the same
// again, others, NULL, past the end, reversed) and whatever changed the
// table in between (this session, also in a transaction rolled back, and
// another session), also where the range's ends fall inside a run of equal
// keys.
TEST_F(ParkedResultCursor, ARangedResultKeepsItsFiltersAndTakesTheRowsAsTheyAreNow) {
  RunOn(Db(), u"CREATE INDEX \"byName\" ON \"c\" (\"name\")");
  zqbsessiondbtest::TSessionDb other(*Engine, u"Other");
  const std::u16string text =
      u"SELECT \"id\", \"name\" FROM \"c\" ORDER BY \"name\" RANGE ? TO ?";
  TZQBLocalStatementManager select(&Db());
  select.Prepare(text);
  auto set = [](TZQBLocalStatementManager& Statement, int32_t From, int32_t To) {
    for (int32_t i = 0; i < 2; ++i) {
      TZQBValue* value = Statement.ParamValues()->Params(i);
      const int32_t bound = i == 0 ? From : To;
      if (bound < 0)
        value->SetNull(true);
      else
        value->SetAsInteger(bound);
    }
  };
  TZQBCursor* object = nullptr;
  auto run = [&](int32_t From, int32_t To) {
    set(select, From, To);
    std::unique_ptr<TZQBCursor> result(select.Execute());
    if (object == nullptr) object = result.get();
    EXPECT_EQ(result.get(), object) << "the parked cursor serves every execution";
    std::vector<std::string> rows = Rows(result.get());
    EXPECT_EQ(result->GetRowCount(), int32_t(rows.size()));
    // The same rows read backward from the last.
    std::vector<std::string> backward;
    std::unique_ptr<TZQBCursorRow> row(result->CreateRow(true));
    result->Last();
    for (int32_t guard = 0; !result->IsBOF() && guard < 1000; ++guard) {
      result->GetCurrentRow(row.get(), false);
      backward.insert(backward.begin(), U8(row->Values()->Items(1)->AsString()) + "," +
                                            U8(row->Values()->Items(2)->AsString()));
      result->Prior();
    }
    EXPECT_EQ(backward, rows);
    return rows;
  };
  auto fresh = [&](int32_t From, int32_t To) {
    TZQBLocalStatementManager alone(&Db());
    alone.Prepare(text);
    set(alone, From, To);
    std::unique_ptr<TZQBCursor> result(alone.Execute());
    return Rows(result.get());
  };
  struct TStep {
    const char* Label;
    std::function<void()> Change;
    int32_t From;
    int32_t To;
    std::vector<std::string> Rows;
  };
  auto none = [] {};
  const std::vector<TStep> steps = {
      {"first", none, 1, 2, {"1,Anna", "2,Bert"}},
      {"the same again", none, 1, 2, {"1,Anna", "2,Bert"}},
      {"a later start", none, 2, 3, {"2,Bert", "3,Cleo"}},
      {"past the end", none, 3, 9, {"3,Cleo"}},
      {"no row", none, 5, 9, {}},
      {"reversed", none, 3, 1, {}},
      {"a NULL end", none, 2, -1, {}},
      {"back to the first", none, 1, 2, {"1,Anna", "2,Bert"}},
      {"a row of this session before the first",
       [&] { Insert(u"c", {u"4", u"Abel", u"Rome"}); }, 1, 2, {"4,Abel", "1,Anna"}},
      {"another session's update",
       [&] { RunOn(*other.Database, u"UPDATE \"c\" SET \"name\" = 'Zoe' WHERE \"id\" = 4"); }, 1,
       2, {"1,Anna", "2,Bert"}},
      {"another session's delete",
       [&] { RunOn(*other.Database, u"DELETE FROM \"c\" WHERE \"id\" = 1"); }, 1, 2,
       {"2,Bert", "3,Cleo"}},
      {"a key's run across the end",
       [&] { RunOn(Db(), u"UPDATE \"c\" SET \"name\" = 'Bert' WHERE \"id\" = 3"); }, 1, 1,
       {"2,Bert"}},
      {"the run whole", none, 1, 2, {"2,Bert", "3,Bert"}},
      {"the run whole again", none, 1, 2, {"2,Bert", "3,Bert"}},
      {"a row joins the run",
       [&] { RunOn(*other.Database, u"UPDATE \"c\" SET \"name\" = 'Bert' WHERE \"id\" = 4"); }, 1,
       2, {"2,Bert", "3,Bert"}},
      {"the run of three", none, 1, 3, {"2,Bert", "3,Bert", "4,Bert"}},
      {"a row of a transaction rolled back",
       [&] {
         Db().StartTransaction({u"c"}, 1000);
         Insert(u"c", {u"5", u"Alma", u"Oslo"});
         Db().Rollback();
       },
       1, 3, {"2,Bert", "3,Bert", "4,Bert"}},
      {"a NULL start", none, -1, 2, {"2,Bert", "3,Bert"}},
      {"NULL bounds", none, -1, -1, {}},
  };
  for (const TStep& step : steps) {
    step.Change();
    EXPECT_EQ(run(step.From, step.To), step.Rows) << step.Label;
    EXPECT_EQ(fresh(step.From, step.To), step.Rows) << step.Label;
  }
  // Inside a transaction the executions see its rows, and after its
  // rollback no longer.
  set(select, 1, 2);
  Db().StartTransaction({u"c"}, 1000);
  Insert(u"c", {u"6", u"Aaron", u"Bern"});
  EXPECT_EQ(run(1, 2), (std::vector<std::string>{"6,Aaron", "2,Bert"}));
  Db().Rollback();
  EXPECT_EQ(run(1, 2), (std::vector<std::string>{"2,Bert", "3,Bert"}));
}

// The freed cursor's owner filtered it, moved it and set it to another
// index: the parked cursor keeps a layer of its own only in the state of a
// new one, and the next execution reads the range's rows alone.
TEST_F(ParkedResultCursor, ARangedResultForgetsWhatItsLastOwnerDid) {
  RunOn(Db(), u"CREATE INDEX \"byName\" ON \"c\" (\"name\")");
  TZQBLocalStatementManager select(&Db());
  select.Prepare(u"SELECT \"id\", \"name\" FROM \"c\" ORDER BY \"name\" RANGE 2 TO 3");
  struct TOwner {
    const char* Label;
    std::function<void(TZQBCursor*)> Use;
  };
  const std::vector<TOwner> owners = {
      {"nothing", [](TZQBCursor*) {}},
      {"a filter dropped again",
       [](TZQBCursor* C) {
         const int32_t filter = C->CreateFilter(u"\"id\" = 3", false, false, false);
         C->ActivateFilter(filter);
         C->DropFilter(filter);
       }},
      {"a filter left active",
       [](TZQBCursor* C) { C->ActivateFilter(C->CreateFilter(u"\"id\" = 3", false, false, false)); }},
      {"another index", [](TZQBCursor* C) { C->SetActiveIndex(0); }},
      {"the range cancelled", [](TZQBCursor* C) { C->CancelSequenceRange(); }},
      {"a last move", [](TZQBCursor* C) { C->Last(); }},
  };
  for (const TOwner& owner : owners) {
    {
      std::unique_ptr<TZQBCursor> result(select.Execute());
      EXPECT_EQ(Rows(result.get()), (std::vector<std::string>{"2,Bert", "3,Cleo"})) << owner.Label;
      owner.Use(result.get());
    }
    std::unique_ptr<TZQBCursor> result(select.Execute());
    EXPECT_FALSE(result->IsEOF()) << owner.Label;
    EXPECT_EQ(result->GetRowCount(), 2) << owner.Label;
    EXPECT_EQ(Rows(result.get()), (std::vector<std::string>{"2,Bert", "3,Cleo"})) << owner.Label;
  }
}

}  // namespace
