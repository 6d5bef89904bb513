// Views and sub-query values: how often correlated and uncorrelated
// sub-queries run, the scalar sub-query of two rows (1011) through a
// prepared statement, the value kinds of sub-queries and of the next query
// of a set operation, live and materialised views with their cursors, view
// indexes on the result table and the nesting limit (902). Real session,
// database, tables and statements; views are made through the database
// manager's API.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogviews.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/execution/zqbquerymgr.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/local/tables/zqbviewmgr.h"
#include "tests/engine/local/execution/zqbstmtworld.h"

namespace {

using zqbstmttest::ErrorCodeOf;
using zqbstmttest::U16;
using zqbstmttest::U8;
using Strings = std::vector<std::string>;

class SubQueries : public zqbstmttest::TStatementWorld {
 protected:
  // c: ids 1..4 (Paris, Rome, Paris, Oslo); d: orders of customers 1 and 3.
  void CreateOrders() {
    CreateCities();
    CreateTable("CREATE TABLE \"d\" (\"id\" INTEGER, \"cid\" INTEGER, PRIMARY KEY (\"id\"))");
    Run("INSERT INTO \"d\" VALUES (10, 1), (11, 3)");
  }
  // The Depth-th query token below Token, parents first (0: Token itself
  // when it is one).
  static TZQBExprToken* FindQuery(TZQBExprToken* Token, int32_t& Depth) {
    if (Token == nullptr) return nullptr;
    if (Token->TokenType == ttQUERY && Depth-- == 0) return Token;
    if (TZQBExprToken* t = FindQuery(Token->LeftToken(), Depth)) return t;
    if (TZQBExprToken* t = FindQuery(Token->RightToken(), Depth)) return t;
    for (int32_t i = 0; i < Token->NumArguments(); ++i)
      if (TZQBExprToken* t = FindQuery(Token->Argument(i), Depth)) return t;
    return nullptr;
  }
  // The first sub-query of a prepared query statement.
  static TZQBExprToken* SubQuery(TZQBLocalStatementManager& Statement) {
    int32_t depth = 1;
    return FindQuery(Statement.QueryManager()->Tokens(), depth);
  }
  // How often the first sub-query ran in the statement's last execution.
  static int32_t SubQueryRuns(TZQBLocalStatementManager& Statement) {
    TZQBExprToken* query = SubQuery(Statement);
    auto* value = query != nullptr ? dynamic_cast<TZQBQueryValue*>(query->Value.get()) : nullptr;
    return value != nullptr ? value->QueryManager()->ExecutionCount() : -1;
  }
  Strings Ids(TZQBLocalStatementManager& Statement) {
    std::unique_ptr<TZQBCursor> result(Statement.Execute());
    return result != nullptr ? CursorColumn(*result, u"id") : Strings{};
  }
  TZQBView* CreateView(const std::u16string& Name, const std::u16string& Query) {
    TZQBView* view = Db().BeginCreateView(Name);
    try {
      view->Definition()->SetExpression(Query);
      view->Compile();
      Db().EndCreateView(view);
    } catch (...) {
      Db().CancelCreateView(view);
      throw;
    }
    return view;
  }
  void CreateViewIndex(const std::u16string& View, const std::u16string& Name,
                       const std::u16string& Column, bool Descending) {
    TZQBVirtualTable* table = nullptr;
    TZQBIndex* index = Db().BeginCreateIndex(View, table, Name);
    try {
      index->IndexColumns()->AddColumn(table->Columns()->FindColumn(Column, true), Descending);
      Db().EndCreateIndex(table, index, false);
    } catch (...) {
      Db().CancelCreateIndex(table, index);
      throw;
    }
  }
  // A cursor the database hands out (a query's source cursor, or with
  // Writable a cursor in index order that may change rows), freed at the
  // end of the test.
  TZQBLocalCursor* Open(const std::u16string& Name, bool Writable = false) {
    TZQBCursor* cursor = Writable ? Db().OpenTable(u"", Name, false, false)
                                  : Db().OpenQueryTable(u"", Name, true);
    FOpened.push_back(cursor);
    return dynamic_cast<TZQBLocalCursor*>(cursor);
  }
  void TearDown() override {
    for (TZQBCursor*& cursor : FOpened) CloseCursor(cursor);
    FOpened.clear();
    zqbstmttest::TStatementWorld::TearDown();
  }

 private:
  std::vector<TZQBCursor*> FOpened;
};

// The sub-query's manager counts its runs; each execution of the statement
// starts the count again.
TEST_F(SubQueries, AnUncorrelatedSubQueryRunsOncePerExecutionACorrelatedOneOncePerRow) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateOrders();
    auto in = Prepare("SELECT \"id\" FROM \"c\" WHERE \"id\" IN (SELECT \"cid\" FROM \"d\")");
    auto exists = Prepare(
        "SELECT \"id\" FROM \"c\" WHERE EXISTS (SELECT \"id\" FROM \"d\" WHERE \"d\".\"cid\" = "
        "\"c\".\"id\")");
    auto scalar = Prepare(
        "SELECT \"id\" FROM \"c\" WHERE \"id\" = (SELECT \"cid\" FROM \"d\" WHERE \"id\" = 11)");
    // A correlated scalar sub-query of the select list runs for every row.
    auto listed = Prepare(
        "SELECT \"id\", (SELECT \"id\" FROM \"d\" WHERE \"d\".\"cid\" = \"c\".\"id\") AS \"o\" "
        "FROM \"c\"");
    EXPECT_EQ(SubQuery(*in)->TokenOperator, toUNCORRELATED);
    EXPECT_EQ(SubQuery(*exists)->TokenOperator, toCORRELATED);
    // Each change of d makes the next executions filter c again.
    for (int32_t execution = 1; execution <= 2; ++execution) {
      SCOPED_TRACE(execution);
      const Strings ids = execution == 1 ? Strings{"1", "3"} : Strings{"1", "3", "4"};
      EXPECT_EQ(Ids(*in), ids);
      EXPECT_EQ(SubQueryRuns(*in), 1);
      EXPECT_EQ(Ids(*exists), ids);
      EXPECT_EQ(SubQueryRuns(*exists), 4) << "one run for each of the four rows of c";
      EXPECT_EQ(Ids(*scalar), (Strings{"3"}));
      EXPECT_EQ(SubQueryRuns(*scalar), 1);
      std::unique_ptr<TZQBCursor> rows(listed->Execute());
      EXPECT_EQ(CursorColumn(*rows, u"o"), execution == 1 ? (Strings{"10", "NULL", "11", "NULL"})
                                                          : (Strings{"10", "NULL", "11", "12"}));
      EXPECT_EQ(SubQueryRuns(*listed), 4);
      if (execution == 1) Run("INSERT INTO \"d\" VALUES (12, 4)");
    }
    // Unchanged tables: the filtered rows are kept and no sub-query runs.
    Run("DELETE FROM \"d\" WHERE \"id\" = 12");
    EXPECT_EQ(Ids(*in), (Strings{"1", "3"}));
    EXPECT_EQ(Ids(*in), (Strings{"1", "3"}));
    EXPECT_LE(SubQueryRuns(*in), 1);
  });
}

// A parameter of an uncorrelated sub-query takes its new value at each
// execution: the sub-query runs again, once.
TEST_F(SubQueries, AnUncorrelatedSubQueryWithAParameterRunsWithEachExecutionsValue) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateOrders();
    auto statement = Prepare(
        "SELECT \"id\" FROM \"c\" WHERE \"id\" IN (SELECT \"cid\" FROM \"d\" WHERE \"id\" = ?)");
    const struct {
      int32_t Order;
      Strings Ids;
    } cases[] = {{10, {"1"}}, {11, {"3"}}, {99, {}}, {10, {"1"}}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Order);
      SetParams(*statement, {c.Order});
      EXPECT_EQ(Ids(*statement), c.Ids);
      EXPECT_EQ(SubQueryRuns(*statement), 1);
    }
  });
}

TEST_F(SubQueries, AScalarSubQueryOfTwoRowsFailsTheStatementWith1011) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateOrders();
    auto statement = Prepare("SELECT \"id\" FROM \"c\" WHERE \"id\" = (SELECT \"cid\" FROM \"d\")");
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { std::unique_ptr<TZQBCursor> r(statement->Execute()); }, &message),
              1011);
    EXPECT_EQ(U8(message),
              "An error occurred with the query (SELECT ALL \"cid\" AS \"cid\" FROM \"d\") (A scalar "
              "query can only return a single value)");
    auto* value = dynamic_cast<TZQBQueryValue*>(SubQuery(*statement)->Value.get());
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->ResultCursor(), nullptr) << "the failing run keeps no cursor";
    // With one row left the same prepared statement answers.
    Run("DELETE FROM \"d\" WHERE \"id\" = 10");
    EXPECT_EQ(Ids(*statement), (Strings{"3"}));
    // The same sub-query under IN may give any number of rows.
    Run("INSERT INTO \"d\" VALUES (10, 1)");
    auto in = Prepare("SELECT \"id\" FROM \"c\" WHERE \"id\" IN (SELECT \"cid\" FROM \"d\")");
    EXPECT_EQ(Ids(*in), (Strings{"1", "3"}));
  });
}

// A sub-query keeps a result cursor; the next query of a set operation only
// makes the result table the merge reads.
TEST_F(SubQueries, SubQueriesAndTheNextQueryOfASetOperationGetTheirOwnValues) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateOrders();
    auto in = Prepare("SELECT \"id\" FROM \"c\" WHERE \"id\" IN (SELECT \"cid\" FROM \"d\")");
    EXPECT_EQ(Ids(*in), (Strings{"1", "3"}));
    auto* query = dynamic_cast<TZQBQueryValue*>(SubQuery(*in)->Value.get());
    ASSERT_NE(query, nullptr);
    ASSERT_NE(query->ResultCursor(), nullptr);
    EXPECT_EQ(U8(query->SubQueryColumns()->GetCursorColumn(0)->Name()), "cid");
    // A value whose manager was reset runs its query with a new one.
    query->Reset();
    EXPECT_EQ(query->QueryManager()->Tokens(), nullptr);
    Run("INSERT INTO \"d\" VALUES (12, 2)");
    EXPECT_EQ(Ids(*in), (Strings{"1", "2", "3"}));
    EXPECT_NE(query->QueryManager()->Tokens(), nullptr);
    Run("DELETE FROM \"d\" WHERE \"id\" = 12");

    auto merged = Prepare("SELECT \"id\" FROM \"c\" WHERE \"id\" > 2 UNION SELECT \"cid\" FROM \"d\"");
    EXPECT_EQ(Ids(*merged), (Strings{"1", "3", "4"}));
    TZQBExprToken* next = SubQuery(*merged);
    ASSERT_NE(next, nullptr);
    TZQBValue* value = next->Value.get();
    ASSERT_NE(dynamic_cast<TZQBQueryManagerValue*>(value), nullptr);
    EXPECT_EQ(dynamic_cast<TZQBQueryValue*>(value), nullptr);
    EXPECT_EQ(static_cast<TZQBQueryManagerValue*>(value)->QueryManager()->NumResultCursorReferences(),
              0);
    // Resetting the statements frees the values while their tables exist;
    // the next execution makes them again.
    in->ResetStatement();
    merged->ResetStatement();
    EXPECT_EQ(Ids(*in), (Strings{"1", "3"}));
    EXPECT_EQ(Ids(*merged), (Strings{"1", "3", "4"}));
  });
}

TEST_F(SubQueries, AViewOverOneTableIsALiveCursorOnThatTable) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    TZQBView* view = CreateView(u"paris", u"SELECT \"id\", \"city\" FROM \"c\" WHERE \"city\" = 'Paris'");
    EXPECT_TRUE(view->Updateable());
    TZQBLocalCursor* cursor = Open(u"paris", true);
    ASSERT_NE(cursor, nullptr);
    EXPECT_NE(dynamic_cast<TZQBTableManager*>(cursor->TableManager()), nullptr);
    ASSERT_EQ(cursor->NumViewManagers(), 1);
    EXPECT_EQ(U8(cursor->ViewManager(0)->VirtualTable()->Name()), "paris");
    EXPECT_EQ(CursorColumn(*cursor, u"id"), (Strings{"1", "3"}));
    // A change through the view is a change of the table.
    cursor->First();
    zqbsessiondbtest::TCursorRow row(cursor);
    cursor->GetCurrentRow(row.get(), true);
    row[u"city"]->SetAsString(u"Lyon");
    cursor->Update(row.get());
    EXPECT_EQ(Column(u"c", u"city"), (Strings{"Lyon", "Rome", "Paris", "Oslo"}));
    // A query over the view reads the table's rows through it.
    EXPECT_EQ(Query("SELECT \"id\" FROM \"paris\"", u"id"), (Strings{"3"}));
  });
}

TEST_F(SubQueries, AGroupedViewIsMaterialisedWithTheViewsIndexesOnItsResultTable) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    TZQBView* view = CreateView(
        u"cities", u"SELECT \"city\", COUNT(*) AS \"k\" FROM \"c\" GROUP BY \"city\"");
    EXPECT_FALSE(view->Updateable());
    CreateViewIndex(u"cities", u"ByCityDown", u"city", true);
    TZQBLocalCursor* cursor = Open(u"cities", true);
    ASSERT_NE(cursor, nullptr);
    auto* manager = dynamic_cast<TZQBViewManager*>(cursor->TableManager());
    ASSERT_NE(manager, nullptr) << "the cursor reads through the view's manager";
    EXPECT_TRUE(cursor->ReadOnly());
    EXPECT_EQ(CursorColumn(*cursor, u"city"), (Strings{"Oslo", "Paris", "Rome"}));
    auto* query = dynamic_cast<TZQBQueryManager*>(manager->QueryManager());
    ASSERT_NE(query, nullptr);
    ASSERT_NE(query->ResultTable(), nullptr);
    EXPECT_NE(query->ResultTable()->Indexes()->FindByName(u"ByCityDown", false), nullptr);
    // The cursor can take the view's index as its order.
    cursor->SetActiveIndexName(u"ByCityDown");
    EXPECT_EQ(CursorColumn(*cursor, u"city"), (Strings{"Rome", "Paris", "Oslo"}));
    EXPECT_EQ(CursorColumn(*cursor, u"k"), (Strings{"1", "2", "1"}));
    // A row cannot be written through it.
    zqbsessiondbtest::TCursorRow row(cursor);
    cursor->InitializeRow(row.get());
    EXPECT_NE(ErrorCodeOf([&] { cursor->Insert(row.get()); }), 0);
    EXPECT_EQ(Query("SELECT \"city\" FROM \"cities\" WHERE \"k\" > 1", u"city"),
              (Strings{"Paris"}));
  });
}

TEST_F(SubQueries, ViewsNestedSixDeepOpenAndASeventhLevelIs902) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    CreateView(u"v1", u"SELECT \"id\", \"city\" FROM \"c\"");
    for (int32_t level = 2; level <= 7; ++level)
      CreateView(U16("v" + std::to_string(level)),
                 U16("SELECT \"id\", \"city\" FROM \"v" + std::to_string(level - 1) + "\""));
    TZQBLocalCursor* six = Open(u"v6");
    ASSERT_NE(six, nullptr);
    EXPECT_EQ(six->NumViewManagers(), 6);
    EXPECT_EQ(CursorColumn(*six, u"id"), (Strings{"1", "2", "3", "4"}));
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { Open(u"v7"); }, &message), 902);
    EXPECT_EQ(U8(message),
              "An error occurred with the view v7 (Views cannot be nested more than 6 levels "
              "deep)");
    // Nothing of the refused open stays in use: the views open again.
    TZQBLocalCursor* again = Open(u"v6");
    EXPECT_EQ(CursorColumn(*again, u"id").size(), 4u);
  });
}

TEST_F(SubQueries, ADerivedTableIsRunByItsTemporaryView) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    auto statement = Prepare(
        "SELECT \"x\" AS \"id\" FROM (SELECT \"id\" AS \"x\" FROM \"c\" WHERE \"city\" = 'Paris') "
        "AS \"t\" WHERE \"x\" > 1");
    EXPECT_EQ(Ids(*statement), (Strings{"3"}));
    EXPECT_EQ(Ids(*statement), (Strings{"3"}));
  });
}

// A live cursor whose WHERE holds a sub-query (IN, NOT IN, EXISTS, a scalar
// one), held by its caller while its statement runs again, is reset and is
// freed: it shows the same rows as while the statement lived, follows the
// changes of its own table when it is refreshed and moved afterwards, and
// the cursors and their statement go in any order (under ASan, nothing of
// the freed statement is read).
TEST_F(SubQueries, HeldCursorsOverSubQueryConditionsOutliveTheirStatement) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateOrders();
    const struct {
      const char* Where;
      Strings Before;  // ids 1..4
      Strings After;   // once id 1 went and id 6 came, Paris
    } cases[] = {
        {"\"id\" IN (SELECT \"cid\" FROM \"d\")", {"1", "3"}, {"3"}},
        {"\"id\" NOT IN (SELECT \"cid\" FROM \"d\")", {"2", "4"}, {"2", "4", "6"}},
        {"EXISTS (SELECT * FROM \"d\" WHERE \"cid\" = 3) AND \"city\" = 'Paris'", {"1", "3"},
         {"3", "6"}},
        {"NOT EXISTS (SELECT * FROM \"d\" WHERE \"cid\" = 2)", {"1", "2", "3", "4"},
         {"2", "3", "4", "6"}},
        {"\"id\" = (SELECT MAX(\"cid\") FROM \"d\")", {"3"}, {"3"}},
        {"\"id\" > (SELECT MIN(\"cid\") FROM \"d\") AND \"city\" <> 'Rome'", {"3", "4"},
         {"3", "4", "6"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Where);
      const std::string text = std::string("SELECT \"id\", \"city\" FROM \"c\" WHERE ") + c.Where;
      for (int32_t order = 0; order < 3; ++order) {
        SCOPED_TRACE(order);
        auto statement = Prepare(text);
        std::unique_ptr<TZQBCursor> first(statement->Execute());
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(statement->LiveResult());
        std::unique_ptr<TZQBCursor> second(statement->Execute());
        EXPECT_EQ(CursorColumn(*first, u"id"), c.Before);
        EXPECT_EQ(CursorColumn(*second, u"id"), c.Before);
        if (order == 1) {
          // Reset, run again, then freed: the cursor of the run after the
          // reset goes first.
          statement->ResetStatement();
          std::unique_ptr<TZQBCursor> third(statement->Execute());
          EXPECT_EQ(CursorColumn(*third, u"id"), c.Before);
          statement.reset();
          third.reset();
        } else if (order == 2) {
          // A cursor freed before its statement, the other one after.
          second.reset();
          statement.reset();
        } else {
          statement.reset();
        }
        Run("UPDATE \"c\" SET \"n\" = \"n\" + 1");
        for (TZQBCursor* held : {first.get(), second.get()}) {
          if (held == nullptr) continue;
          held->Refresh();
          EXPECT_EQ(CursorColumn(*held, u"id"), c.Before);
        }
        Run("DELETE FROM \"c\" WHERE \"id\" = 1");
        Run("INSERT INTO \"c\" VALUES (6, 'Paris', 0)");
        for (TZQBCursor* held : {second.get(), first.get()}) {
          if (held == nullptr) continue;
          held->Refresh();
          EXPECT_EQ(CursorColumn(*held, u"id"), c.After);
          held->Last();
          held->Prior();
          held->First();
          EXPECT_EQ(held->GetRowCount(), int32_t(c.After.size()));
        }
        first.reset();
        second.reset();
        Run("DELETE FROM \"c\" WHERE \"id\" = 6");
        Run("INSERT INTO \"c\" VALUES (1, 'Paris', 0)");
      }
    }
  });
}

// A held cursor over an empty table whose sub-query had not run when the
// statement went: the sub-query runs then, and the rows that come later are
// filtered by its rows.
TEST_F(SubQueries, HeldCursorWhoseSubQueryHadNotRunFiltersRowsThatComeAfterItsStatement) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateOrders();
    CreateTable("CREATE TABLE \"e\" (\"id\" INTEGER, PRIMARY KEY (\"id\"))");
    auto statement = Prepare(
        "SELECT \"id\" FROM \"e\" WHERE \"id\" IN (SELECT \"cid\" FROM \"d\") OR \"id\" = "
        "(SELECT MAX(\"id\") FROM \"d\")");
    std::unique_ptr<TZQBCursor> held(statement->Execute());
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(statement->LiveResult());
    EXPECT_EQ(CursorColumn(*held, u"id"), Strings{});
    statement.reset();
    Run("INSERT INTO \"e\" VALUES (1), (2), (3), (11), (12)");
    held->Refresh();
    EXPECT_EQ(CursorColumn(*held, u"id"), (Strings{"1", "3", "11"}));
    held.reset();
  });
}

// A held cursor of a parameterised query whose WHERE holds a sub-query (one
// with a parameter of its own too) keeps the rows of its own execution when
// it is refreshed after later executions with other values, and after its
// statement was freed.
TEST_F(SubQueries, HeldCursorOverASubQueryConditionKeepsTheRowsOfItsOwnParameters) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateOrders();
    auto statement = Prepare(
        "SELECT \"id\" FROM \"c\" WHERE \"id\" >= ? AND \"id\" IN (SELECT \"cid\" FROM \"d\" "
        "WHERE \"id\" >= ?)");
    auto execute = [&](int32_t Low, int32_t Order) {
      SetParams(*statement, {Low, Order});
      return std::unique_ptr<TZQBCursor>(statement->Execute());
    };
    std::unique_ptr<TZQBCursor> first = execute(1, 10);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(statement->LiveResult());
    std::unique_ptr<TZQBCursor> second = execute(2, 10);
    std::unique_ptr<TZQBCursor> third = execute(1, 11);
    EXPECT_EQ(CursorColumn(*first, u"id"), (Strings{"1", "3"}));
    EXPECT_EQ(CursorColumn(*second, u"id"), (Strings{"3"}));
    EXPECT_EQ(CursorColumn(*third, u"id"), (Strings{"3"}));
    SetParams(*statement, {4, 12});
    for (int32_t round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      if (round == 1) statement.reset();
      Run("UPDATE \"c\" SET \"n\" = \"n\" + 1");
      for (TZQBCursor* held : {first.get(), second.get(), third.get()}) held->Refresh();
      EXPECT_EQ(CursorColumn(*first, u"id"), (Strings{"1", "3"}));
      EXPECT_EQ(CursorColumn(*second, u"id"), (Strings{"3"}));
      EXPECT_EQ(CursorColumn(*third, u"id"), (Strings{"3"}));
    }
    second.reset();
    Run("DELETE FROM \"c\" WHERE \"id\" = 3");
    first->Refresh();
    third->Refresh();
    EXPECT_EQ(CursorColumn(*first, u"id"), (Strings{"1"}));
    EXPECT_EQ(CursorColumn(*third, u"id"), Strings{});
  });
}

// The rows a parameterised condition's copy keeps for its sub-query answer
// IN over texts and over row values as the statement's own sub-query does,
// NULLs in them equal to nothing.
TEST_F(SubQueries, ParameterisedConditionsAnswerTextAndRowValueSubQueriesFromTheirRows) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateOrders();
    Run("INSERT INTO \"c\" VALUES (5, NULL, 0), (6, 'paris', 0), (7, 'Rome', 1)");
    const struct {
      const char* Where;
      Strings Ids;
    } cases[] = {
        {"\"city\" IN (SELECT \"city\" FROM \"c\" WHERE \"id\" <= 2 OR \"id\" = 5)",
         {"2", "3", "7"}},
        {"\"city\" NOT IN (SELECT \"city\" FROM \"c\" WHERE \"id\" <= 2)", {"4", "6"}},
        {"(\"city\", \"n\") IN (SELECT \"city\", \"n\" FROM \"c\" WHERE \"id\" <> 3)",
         {"2", "3", "4", "6", "7"}},
        {"\"id\" IN (SELECT \"cid\" + 1 FROM \"d\") OR \"id\" IN (SELECT \"cid\" * 2 FROM \"d\")",
         {"2", "4", "6"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Where);
      auto statement =
          Prepare(std::string("SELECT \"id\" FROM \"c\" WHERE \"id\" >= ? AND (") + c.Where + ")");
      SetParams(*statement, {2});
      std::unique_ptr<TZQBCursor> held(statement->Execute());
      ASSERT_TRUE(statement->LiveResult());
      EXPECT_EQ(CursorColumn(*held, u"id"), c.Ids);
      statement.reset();
      Run("UPDATE \"c\" SET \"n\" = \"n\" + 0");
      held->Refresh();
      EXPECT_EQ(CursorColumn(*held, u"id"), c.Ids);
    }
  });
}

// A derived table whose query filters by a sub-query (IN, NOT IN, EXISTS, a
// scalar one; inside a sub-query too): its statement is reset or freed after
// one execution or two, a cursor still held across the reset (it reads its
// rows and refreshes after it), the cursors freed before the statement in
// either order (under ASan, nothing freed is read).
TEST_F(SubQueries, DerivedTablesOverSubQueryConditionsGoInEveryOrder) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateOrders();
    const struct {
      const char* Text;
      Strings Ids;
    } cases[] = {
        {"SELECT \"id\" FROM (SELECT \"id\" FROM \"c\" WHERE \"id\" IN (SELECT \"cid\" FROM "
         "\"d\")) AS \"t\"",
         {"1", "3"}},
        {"SELECT \"id\" FROM (SELECT \"id\" FROM \"c\" WHERE \"id\" NOT IN (SELECT \"cid\" "
         "FROM \"d\")) AS \"t\"",
         {"2", "4"}},
        {"SELECT \"id\" FROM (SELECT \"id\" FROM \"c\" WHERE EXISTS (SELECT * FROM \"d\" WHERE "
         "\"cid\" = 3)) AS \"t\"",
         {"1", "2", "3", "4"}},
        {"SELECT \"id\" FROM (SELECT \"id\" FROM \"c\" WHERE \"id\" = (SELECT MAX(\"cid\") "
         "FROM \"d\")) AS \"t\"",
         {"3"}},
        {"SELECT \"id\" FROM (SELECT \"id\" FROM (SELECT \"id\" FROM \"c\" WHERE \"id\" IN "
         "(SELECT \"cid\" FROM \"d\")) AS \"t\" WHERE \"id\" > (SELECT MIN(\"cid\") FROM "
         "\"d\")) AS \"u\"",
         {"3"}},
        {"SELECT \"id\" FROM \"c\" WHERE \"id\" IN (SELECT \"id\" FROM (SELECT \"id\" FROM "
         "\"c\" WHERE EXISTS (SELECT * FROM \"d\")) AS \"t\" WHERE \"id\" > 2)",
         {"3", "4"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Text);
      for (int32_t order = 0; order < 4; ++order) {
        SCOPED_TRACE(order);
        auto statement = Prepare(c.Text);
        std::unique_ptr<TZQBCursor> first(statement->Execute());
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(CursorColumn(*first, u"id"), c.Ids);
        std::unique_ptr<TZQBCursor> second;
        if (order >= 2) {
          second.reset(statement->Execute());
          ASSERT_NE(second, nullptr);
          EXPECT_EQ(CursorColumn(*second, u"id"), c.Ids);
        }
        if (order % 2 == 1) {
          // Reset with the cursors held: they keep their rows.
          statement->ResetStatement();
          for (TZQBCursor* held : {first.get(), second.get()}) {
            if (held == nullptr) continue;
            EXPECT_EQ(CursorColumn(*held, u"id"), c.Ids);
            held->Refresh();
            EXPECT_EQ(CursorColumn(*held, u"id"), c.Ids);
          }
        }
        if (order == 3) {
          first.reset();
          second.reset();
        } else {
          second.reset();
          first.reset();
        }
        statement.reset();
      }
    }
  });
}

}  // namespace
