// Local statement manager: prepared once, executed many times with new
// parameter values; errors of preparation and execution; status messages,
// the log and the statement log.
#include "engine/local/execution/zqbstmtmgrs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/foundation/zqberror.h"
#include "engine/local/execution/zqbquerymgr.h"
#include "engine/services/zqbenginemgr.h"
#include "engine/services/zqbloggedstmts.h"
#include "tests/engine/local/execution/zqbstmtworld.h"
#include "tests/engine/local/session/zqbsessionworld.h"
#include "tests/support/zqbforkedchild.h"

namespace {

using zqbstmttest::ErrorCodeOf;
using zqbstmttest::U16;
using zqbstmttest::U8;

using Strings = std::vector<std::string>;

// The log reader of the session tests.
struct TLogReader : zqbsessiontest::TSessionTest {
  using zqbsessiontest::TSessionTest::ReadLog;
  using zqbsessiontest::TSessionTest::TEvent;
};

class StatementManagers : public zqbstmttest::TStatementWorld {
 protected:
  // Every status message of the session from now on.
  void RecordStatus() {
    Session().SetOnStatusMessage([this](const std::u16string& Message) { Status.push_back(U8(Message)); });
  }
  std::vector<TLogReader::TEvent> Events() { return TLogReader::ReadLog(Session()); }
  // Text run and committed by a session of its own; the rows it changed.
  int64_t RunInOtherSession(const char16_t* Text) {
    zqbsessiondbtest::TSessionDb session(*Engine, u"Other");
    TZQBLocalStatementManager statement(session.Database);
    statement.Prepare(Text);
    delete statement.Execute();
    return statement.AffectedRowCount();
  }
  Strings Status;
};

TEST_F(StatementManagers, ParameterisedQueryRunsAgainOnTheSameQueryManager) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    auto statement = Prepare("SELECT \"id\" FROM \"c\" WHERE \"id\" = ?");
    ASSERT_EQ(statement->ParamValues()->Count(), 1);
    TZQBQueryManager* manager = statement->QueryManager();
    for (int32_t id : {1, 3}) {
      SCOPED_TRACE(id);
      SetParams(*statement, {id});
      std::unique_ptr<TZQBCursor> result(statement->Execute());
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(CursorColumn(*result, u"id"), (Strings{std::to_string(id)}));
      EXPECT_EQ(statement->QueryManager(), manager);
    }
    EXPECT_EQ(statement->ExecutionCount(), 2);
  });
}

// IN lists of constants and parameters are sorted once per evaluation tree;
// each execution answers from the parameter values it was given.
TEST_F(StatementManagers, ReExecutionAnswersFromTheNewParameterValues) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    auto lists = Prepare("SELECT \"id\" FROM \"c\" WHERE ? + 0 IN (?, ?)");
    auto columns = Prepare("SELECT \"id\" FROM \"c\" WHERE \"id\" IN (?, 2, ?)");
    auto updates = Prepare("UPDATE \"c\" SET \"n\" = \"n\" + 1 WHERE \"id\" IN (?, ?)");
    const struct {
      std::vector<int32_t> Params;
      size_t Rows;
    } listCases[] = {{{1, 1, 5}, 4}, {{5, 1, 2}, 0}, {{2, 9, 2}, 4}, {{3, 2, 4}, 0}, {{4, 4, 4}, 4}};
    for (const auto& c : listCases) {
      SCOPED_TRACE(testing::PrintToString(c.Params));
      SetParams(*lists, c.Params);
      std::unique_ptr<TZQBCursor> result(lists->Execute());
      EXPECT_EQ(CursorColumn(*result, u"id").size(), c.Rows);
    }
    const struct {
      std::vector<int32_t> Params;
      Strings Ids;
    } columnCases[] = {{{4, 1}, {"1", "2", "4"}}, {{3, 9}, {"2", "3"}}, {{1, 1}, {"1", "2"}}};
    for (const auto& c : columnCases) {
      SCOPED_TRACE(testing::PrintToString(c.Params));
      SetParams(*columns, c.Params);
      std::unique_ptr<TZQBCursor> result(columns->Execute());
      EXPECT_EQ(CursorColumn(*result, u"id"), c.Ids);
    }
    SetParams(*updates, {4, 1});
    EXPECT_EQ(Run(*updates), 2);
    SetParams(*updates, {3, 2});
    EXPECT_EQ(Run(*updates), 2);
    EXPECT_EQ(Column(u"c", u"n"), (Strings{"1", "1", "1", "1"}));
  });
}

// Each execution of a prepared query starts from its own parameters: a join
// whose conditions move between its tables and its WHERE, a running sum
// that starts again (the sum of the rows found), a sub-query of a parameter and a parameter that
// changes its type between executions.
TEST_F(StatementManagers, ReExecutedQueriesStartFromTheirOwnParameters) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    auto join = Prepare(
        "SELECT \"a\".\"id\" FROM \"c\" \"a\" INNER JOIN \"c\" \"b\" ON \"a\".\"city\" = "
        "\"b\".\"city\" WHERE \"b\".\"id\" = ? AND \"a\".\"id\" >= ?");
    auto runningSum = Prepare(
        "SELECT RUNSUM(\"id\") AS \"r\" FROM \"c\" WHERE \"id\" >= ?");
    auto subQuery = Prepare(
        "SELECT \"id\" FROM \"c\" WHERE \"city\" IN (SELECT \"city\" FROM \"c\" WHERE \"id\" = ?)");
    const struct {
      TZQBLocalStatementManager* Statement;
      std::vector<int32_t> Params;
      const char16_t* Column;
      Strings Values;
    } cases[] = {
        {join.get(), {1, 0}, u"id", {"1", "3"}},
        {join.get(), {3, 2}, u"id", {"3"}},
        {join.get(), {2, 0}, u"id", {"2"}},
        {join.get(), {9, 0}, u"id", {}},
        {join.get(), {4, 1}, u"id", {"4"}},
        {runningSum.get(), {1}, u"r", {"10"}},
        {runningSum.get(), {3}, u"r", {"7"}},
        {runningSum.get(), {2}, u"r", {"9"}},
        {subQuery.get(), {1}, u"id", {"1", "3"}},
        {subQuery.get(), {2}, u"id", {"2"}},
        {subQuery.get(), {9}, u"id", {}},
        {subQuery.get(), {3}, u"id", {"1", "3"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(U8(c.Statement->Statement()->Expression()) + " " +
                   testing::PrintToString(c.Params));
      SetParams(*c.Statement, c.Params);
      std::unique_ptr<TZQBCursor> result(c.Statement->Execute());
      ASSERT_NE(result, nullptr);
      std::vector<std::string> values = CursorColumn(*result, c.Column);
      EXPECT_EQ(values, c.Values);
    }
    auto byKey = Prepare("SELECT \"city\" FROM \"c\" WHERE \"id\" = ?");
    TZQBParamValues* params = byKey->ParamValues();
    const auto cityOf = [&] {
      std::unique_ptr<TZQBCursor> result(byKey->Execute());
      return CursorColumn(*result, u"city");
    };
    params->Params(0)->SetAsString(u"2");
    EXPECT_EQ(cityOf(), (Strings{"Rome"}));
    params->Params(0)->SetAsInteger(4);
    EXPECT_EQ(cityOf(), (Strings{"Oslo"}));
    // A text that is no number fails its conversion; the next runs go on.
    EXPECT_EQ(ErrorCodeOf([&] {
                params->Params(0)->SetAsString(u"x");
                cityOf();
              }),
              1011);
    params->Params(0)->SetNull(true);
    EXPECT_EQ(cityOf(), (Strings{}));
    params->Params(0)->SetAsInteger(1);
    EXPECT_EQ(cityOf(), (Strings{"Paris"}));
  });
}

TEST_F(StatementManagers, ChangingWantLiveResultRebuildsTheQueryKeepingParameters) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    auto statement = Prepare("SELECT \"id\" FROM \"c\" WHERE \"city\" = 'Paris' AND \"id\" > ?");
    SetParams(*statement, {1});
    {
      std::unique_ptr<TZQBCursor> result(statement->Execute());
      EXPECT_EQ(CursorColumn(*result, u"id"), (Strings{"3"}));
    }
    // The query manager that ran for the live result is replaced by a new
    // one, which has run once (the old one's address proves nothing: the
    // allocator may give the new one the freed one's place).
    ASSERT_NE(statement->QueryManager(), nullptr);
    EXPECT_TRUE(statement->QueryManager()->WantLiveResult());
    EXPECT_EQ(statement->QueryManager()->ExecutionCount(), 1);
    statement->SetWantLiveResult(false);
    std::unique_ptr<TZQBCursor> result(statement->Execute());
    ASSERT_NE(statement->QueryManager(), nullptr);
    EXPECT_FALSE(statement->QueryManager()->WantLiveResult());
    EXPECT_EQ(statement->QueryManager()->ExecutionCount(), 1);
    EXPECT_EQ(statement->ParamValues()->Params(0)->AsInteger(), 1);
    EXPECT_EQ(CursorColumn(*result, u"id"), (Strings{"3"}));
    EXPECT_FALSE(statement->LiveResult());
  });
}

// The database manager hands out local statement managers and takes them
// back.
TEST_F(StatementManagers, DatabaseManagerPreparesLocalStatements) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    TZQBStatementManager* prepared = Db().PrepareStatement(u"SELECT \"id\" FROM \"c\" WHERE \"id\" > ?");
    auto* statement = dynamic_cast<TZQBLocalStatementManager*>(prepared);
    ASSERT_NE(statement, nullptr);
    SetParams(*statement, {2});
    {
      std::unique_ptr<TZQBCursor> result(statement->Execute());
      EXPECT_EQ(CursorColumn(*result, u"id"), (Strings{"3", "4"}));
    }
    Db().FreeStatementManager(prepared);
    EXPECT_EQ(prepared, nullptr);
  });
}

TEST_F(StatementManagers, ParseAndValidationErrorsAre700WithLineAndColumn) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    const struct {
      const char* Text;
      const char* Where;
    } cases[] = {
        {"SELECT \"id\" FROM \"c\" WHERE", "line 1 and column"},
        {"SELECT \"id\"\r\nFROM \"nosuch\"", "line 2 and column"},
        {"UPDATE \"c\" SET \"nosuch\" = 1", "line 1 and column"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Text);
      std::u16string message;
      EXPECT_EQ(ErrorCodeOf([&] { Prepare(c.Text); }, &message), 700);
      EXPECT_NE(U8(message).find(c.Where), std::string::npos) << U8(message);
    }
    // Through the database manager the failure is logged under function 250.
    EXPECT_EQ(ErrorCodeOf([&] { Db().PrepareStatement(u"SELECT FROM"); }), 700);
    const auto events = Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().FunctionCode, 250);
    EXPECT_EQ(events.back().ErrorCode, 700);
  });
}

TEST_F(StatementManagers, FailingStatementIsLoggedAndReportedNotComplete) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    RecordStatus();
    auto statement = Prepare(
      "UPDATE \"c\" SET \"id\" = CASE WHEN \"id\" = 3 THEN 4 ELSE \"id\" + 10 END");
    EXPECT_NE(ErrorCodeOf([&] { Run(*statement); }), 0);
    ASSERT_GE(Status.size(), 2u);
    EXPECT_EQ(Status.front(), "Executing the statement...");
    EXPECT_EQ(Status.back().rfind("The execution of the statement did not complete", 0), 0u)
        << Status.back();
    const auto events = Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().Category, 2);
    EXPECT_EQ(events.back().FunctionCode, 251);
    EXPECT_EQ(U8(events.back().Function), "Execute Statement");
    // The same statement with a good value completes, with its row count.
    Status.clear();
    auto good = Prepare("UPDATE \"c\" SET \"n\" = 2 WHERE \"id\" = 2");
    EXPECT_EQ(Run(*good), 1);
    ASSERT_EQ(Status.size(), 2u);
    EXPECT_EQ(Status[1].rfind("The statement was executed successfully, 1 rows", 0), 0u) << Status[1];
  });
}

TEST_F(StatementManagers, EveryExecutionGoesToTheStatementLog) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    TZQBEngineManagerSettings& settings = Engine->Settings();
    settings.SetStatementLogging(true);
    settings.SetMinStatementExecutionTime(0);
    ASSERT_EQ(settings.MinStatementExecutionTime(), 0u);
    ASSERT_NE(settings.LoggedStatements(), nullptr);
    TZQBLoggedStatements& log = *settings.LoggedStatements();
    log.Clear(0);
    Run("UPDATE \"c\" SET \"n\" = 3 WHERE \"id\" = 1");
    EXPECT_EQ(Query("SELECT \"id\" FROM \"c\" WHERE \"n\" = 3", u"id"), (Strings{"1"}));
    log.BeginRead();
    ASSERT_EQ(log.Count(), 2);
    bool sawUpdate = false;
    for (int32_t i = 0; i < log.Count(); ++i) {
      const TZQBLoggedStatement& entry = log.Statements(i);
      EXPECT_EQ(U8(entry.DatabaseName()), "db");
      EXPECT_EQ(U8(entry.UserName()), "Administrator");
      if (entry.SQL().find(u"UPDATE") == 0) {
        sawUpdate = true;
        EXPECT_EQ(entry.RowsAffected(), 1);
      }
    }
    log.EndRead();
    EXPECT_TRUE(sawUpdate);
  });
}

TEST_F(StatementManagers, OtherStatementsHaveNoPlanRowsOrCursor) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    auto statement = Prepare("SELECT \"id\" FROM \"c\"");
    EXPECT_NE(statement->QueryManager(), nullptr);
    EXPECT_EQ(statement->InsertManager(), nullptr);
    auto update = Prepare("UPDATE \"c\" SET \"n\" = 1");
    EXPECT_NE(update->UpdateManager(), nullptr);
    EXPECT_EQ(update->QueryManager(), nullptr);
    EXPECT_EQ(update->ExecutionPlan(), u"");
    EXPECT_EQ(update->AffectedRowCount(), 0);
  });
}

// A prepared query keeps nothing from the parameter values of an earlier
// execution: each one finds the rows of its own key, range or NULL.
TEST_F(StatementManagers, ReExecutionFollowsTheParameterAcrossKeysRangesAndNulls) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    auto byKey = Prepare("SELECT \"id\" FROM \"c\" WHERE \"id\" = ?");
    auto byRange = Prepare("SELECT \"id\" FROM \"c\" WHERE \"id\" BETWEEN ? AND ?");
    auto byCity = Prepare("SELECT \"id\" FROM \"c\" WHERE \"city\" = ? AND \"id\" > ?");
    // kNull stands for a NULL parameter.
    constexpr int32_t kNull = -1;
    const struct {
      TZQBLocalStatementManager* Statement;
      std::vector<int32_t> Params;
      Strings Ids;
    } cases[] = {
        {byKey.get(), {3}, {"3"}},
        {byKey.get(), {9}, {}},
        {byKey.get(), {kNull}, {}},
        {byKey.get(), {1}, {"1"}},
        {byRange.get(), {1, 2}, {"1", "2"}},
        {byRange.get(), {3, 1}, {}},
        {byRange.get(), {2, 4}, {"2", "3", "4"}},
        {byRange.get(), {kNull, 3}, {}},
        {byRange.get(), {4, 9}, {"4"}},
        {byRange.get(), {0, 1}, {"1"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(U8(c.Statement->Statement()->Expression()) + " " +
                   testing::PrintToString(c.Params));
      TZQBParamValues* params = c.Statement->ParamValues();
      for (size_t i = 0; i < c.Params.size(); ++i) {
        if (c.Params[i] == kNull)
          params->Params(int32_t(i))->SetNull(true);
        else
          params->Params(int32_t(i))->SetAsInteger(c.Params[i]);
      }
      std::unique_ptr<TZQBCursor> result(c.Statement->Execute());
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(CursorColumn(*result, u"id"), c.Ids);
      EXPECT_EQ(c.Statement->AffectedRowCount(), int32_t(c.Ids.size()));
    }
    // Text parameters: the city and a lower bound of the key.
    const struct {
      const char16_t* City;
      int32_t After;
      Strings Ids;
    } cities[] = {{u"Paris", 0, {"1", "3"}}, {u"Paris", 1, {"3"}}, {u"Oslo", 0, {"4"}},
                  {u"Lima", 0, {}},          {nullptr, 0, {}},     {u"Paris", 3, {}}};
    for (const auto& c : cities) {
      SCOPED_TRACE(c.City != nullptr ? U8(c.City) : "NULL");
      TZQBParamValues* params = byCity->ParamValues();
      if (c.City != nullptr)
        params->Params(0)->SetAsString(c.City);
      else
        params->Params(0)->SetNull(true);
      params->Params(1)->SetAsInteger(c.After);
      std::unique_ptr<TZQBCursor> result(byCity->Execute());
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(CursorColumn(*result, u"id"), c.Ids);
    }
  });
}

// A table changed between two executions of a prepared query, by this
// session, by another session of this process and by another process: the
// next execution shows the change, live and materialised.
TEST_F(StatementManagers, ReExecutionSeesChangesMadeBetweenExecutions) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    auto live = Prepare("SELECT \"city\" FROM \"c\" WHERE \"id\" = ?");
    auto copied = Prepare("SELECT \"city\" FROM \"c\" WHERE \"id\" = ?");
    copied->SetWantLiveResult(false);
    auto cityOf = [&](TZQBLocalStatementManager& Statement, int32_t Id) {
      SetParams(Statement, {Id});
      std::unique_ptr<TZQBCursor> result(Statement.Execute());
      return result ? CursorColumn(*result, u"city") : Strings{"no cursor"};
    };
    auto both = [&](int32_t Id, const Strings& Expected) {
      EXPECT_EQ(cityOf(*live, Id), Expected);
      EXPECT_EQ(cityOf(*copied, Id), Expected);
      EXPECT_TRUE(live->LiveResult());
      EXPECT_FALSE(copied->LiveResult());
    };
    both(2, {"Rome"});
    both(5, {});

    // This session.
    Run("UPDATE \"c\" SET \"city\" = 'Milan' WHERE \"id\" = 2");
    Run("INSERT INTO \"c\" VALUES (5, 'Lima', 0)");
    both(2, {"Milan"});
    both(5, {"Lima"});

    // Another session of this process.
    {
      zqbsessiondbtest::TSessionDb other(*Engine, u"Other");
      TZQBLocalStatementManager statement(other.Database);
      statement.Prepare(u"UPDATE \"c\" SET \"city\" = 'Turin' WHERE \"id\" = 2");
      delete statement.Execute();
      ASSERT_EQ(statement.AffectedRowCount(), 1);
    }
    both(2, {"Turin"});

    // Another process: an update, an insert and a delete.
    const std::string folder = Path("");
    zqbtest::TForkedChild writer([&] {
      std::unique_ptr<TZQBEngineManager> engine;
      std::unique_ptr<zqbsessiondbtest::TSessionDb> world = OpenWorld(engine, folder, u"Writer");
      for (const char16_t* text :
           {u"UPDATE \"c\" SET \"city\" = 'Genoa' WHERE \"id\" = 2",
            u"INSERT INTO \"c\" VALUES (6, 'Quito', 0)", u"DELETE FROM \"c\" WHERE \"id\" = 5"}) {
        TZQBLocalStatementManager statement(world->Database);
        statement.Prepare(text);
        delete statement.Execute();
        if (statement.AffectedRowCount() != 1) return 2;
      }
      return 0;
    });
    ASSERT_EQ(writer.Wait(), 0);
    both(2, {"Genoa"});
    both(6, {"Quito"});
    both(5, {});
  });
}

// A prepared point query run again inside a transaction sees the
// transaction's own changes of the row (changed, deleted, inserted) and,
// after the rollback, the rows as they were.
TEST_F(StatementManagers, ReExecutedPointQueryInsideATransaction) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    auto byKey = Prepare("SELECT \"city\" FROM \"c\" WHERE \"id\" = ?");
    auto cityOf = [&](int32_t Id) {
      SetParams(*byKey, {Id});
      std::unique_ptr<TZQBCursor> result(byKey->Execute());
      return result ? CursorColumn(*result, u"city") : Strings{"no cursor"};
    };
    EXPECT_EQ(cityOf(2), Strings{"Rome"});
    Db().StartTransaction({}, 1000);
    Run("UPDATE \"c\" SET \"city\" = 'Milan' WHERE \"id\" = 2");
    Run("DELETE FROM \"c\" WHERE \"id\" = 3");
    Run("INSERT INTO \"c\" VALUES (7, 'Quito', 0)");
    const struct {
      int32_t Id;
      Strings Inside;
      Strings After;
    } cases[] = {
        {2, {"Milan"}, {"Rome"}}, {3, {}, {"Paris"}}, {7, {"Quito"}, {}}, {1, {"Paris"}, {"Paris"}}};
    for (const auto& c : cases) EXPECT_EQ(cityOf(c.Id), c.Inside) << c.Id;
    Db().Rollback();
    for (const auto& c : cases) EXPECT_EQ(cityOf(c.Id), c.After) << c.Id;
  });
}

// The cursor of a query by its whole primary key reads the key with one
// search a move: its moves and counts are those of a filtered cursor, the
// commits of another session between two moves show at the next move, a
// change through the cursor that moves the row off the key takes the row
// out, and the same statement serves a key that is absent.
TEST_F(StatementManagers, KeyCursorMovesCountsAndFollowsChangesBetweenMoves) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    auto byKey = Prepare("SELECT \"id\", \"city\" FROM \"c\" WHERE \"id\" = ?");
    SetParams(*byKey, {9});
    std::unique_ptr<TZQBCursor> absent(byKey->Execute());
    ASSERT_NE(absent, nullptr);
    EXPECT_EQ(absent->RowCount(), 0);
    EXPECT_TRUE(absent->IsBOF());
    EXPECT_TRUE(absent->IsEOF());
    absent->Last();
    EXPECT_TRUE(absent->IsEOF());
    absent.reset();

    SetParams(*byKey, {2});
    std::unique_ptr<TZQBCursor> cursor(byKey->Execute());
    ASSERT_NE(cursor, nullptr);
    EXPECT_TRUE(cursor->GetFiltersInEffect());
    EXPECT_EQ(cursor->RowCount(), 1);
    EXPECT_EQ(cursor->TotalRowCount(), 4);
    zqbsessiondbtest::TCursorRow row(cursor.get());
    cursor->First();
    EXPECT_FALSE(cursor->IsEOF());
    cursor->GetCurrentRow(row.get(), false);
    EXPECT_EQ(U8(row[u"city"]->AsString()), "Rome");
    cursor->Next();
    EXPECT_TRUE(cursor->IsEOF());
    cursor->Prior();
    cursor->GetCurrentRow(row.get(), false);
    EXPECT_EQ(U8(row[u"city"]->AsString()), "Rome");
    cursor->Last();
    EXPECT_FALSE(cursor->IsBOF());
    cursor->GetCurrentRow(row.get(), false);
    EXPECT_EQ(U8(row[u"id"]->AsString()), "2");

    // Changes through the cursor: the row stays while its key does.
    cursor->First();
    cursor->GetCurrentRow(row.get(), true);
    row[u"city"]->SetAsString(u"Bari");
    ASSERT_TRUE(cursor->Update(row.get()));
    EXPECT_EQ(CursorColumn(*cursor, u"city"), Strings{"Bari"});
    cursor->First();
    cursor->GetCurrentRow(row.get(), true);
    row[u"id"]->SetAsInteger(8);
    ASSERT_TRUE(cursor->Update(row.get()));
    EXPECT_EQ(cursor->RowCount(), 0);
    EXPECT_EQ(CursorColumn(*cursor, u"city"), Strings{});
    cursor.reset();
    EXPECT_EQ(Column(u"c", u"id"), (Strings{"1", "3", "4", "8"}));

    // Another session's commits between two moves of a key cursor.
    SetParams(*byKey, {3});
    cursor.reset(byKey->Execute());
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(CursorColumn(*cursor, u"city"), Strings{"Paris"});
    ASSERT_EQ(RunInOtherSession(u"DELETE FROM \"c\" WHERE \"id\" = 3"), 1);
    cursor->First();
    EXPECT_TRUE(cursor->IsEOF());
    EXPECT_EQ(cursor->RowCount(), 0);
    ASSERT_EQ(RunInOtherSession(u"INSERT INTO \"c\" VALUES (3, 'Lyon', 0)"), 1);
    EXPECT_EQ(CursorColumn(*cursor, u"city"), Strings{"Lyon"});
    EXPECT_EQ(cursor->RowCount(), 1);
    ASSERT_EQ(RunInOtherSession(u"UPDATE \"c\" SET \"id\" = 5 WHERE \"id\" = 3"), 1);
    EXPECT_EQ(CursorColumn(*cursor, u"city"), Strings{});
    EXPECT_EQ(cursor->RowCount(), 0);
    cursor.reset();
  });
}

// The step past a key cursor's one row: the cursor ends on the row (Prior
// finds it again, a second Next stays at the end), and another session's
// commit between First and Next shows at Next: a deleted row leaves no row,
// a changed one is read as it is now.
TEST_F(StatementManagers, KeyCursorStepPastItsRowFollowsOtherSessions) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    auto byKey = Prepare("SELECT \"id\", \"city\" FROM \"c\" WHERE \"id\" = ?");
    const struct {
      int32_t Id;
      const char16_t* Between;  // another session's statement, or nullptr
      bool EndsWithRow;         // Prior after the end finds a row
      const char* CityAfter;    // its city
      int32_t CountAfter;
    } cases[] = {
        {1, nullptr, true, "Paris", 1},
        {2, u"UPDATE \"c\" SET \"city\" = 'Bonn' WHERE \"id\" = 2", true, "Bonn", 1},
        {3, u"DELETE FROM \"c\" WHERE \"id\" = 3", false, "", 0},
        {4, u"UPDATE \"c\" SET \"id\" = 6 WHERE \"id\" = 4", false, "", 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Id);
      SetParams(*byKey, {c.Id});
      std::unique_ptr<TZQBCursor> cursor(byKey->Execute());
      ASSERT_NE(cursor, nullptr);
      zqbsessiondbtest::TCursorRow row(cursor.get());
      cursor->First();
      ASSERT_FALSE(cursor->IsEOF());
      if (c.Between != nullptr) ASSERT_EQ(RunInOtherSession(c.Between), 1);
      cursor->Next();
      EXPECT_TRUE(cursor->IsEOF());
      cursor->Next();
      EXPECT_TRUE(cursor->IsEOF());
      EXPECT_EQ(cursor->RowCount(), c.CountAfter);
      cursor->Prior();
      if (c.EndsWithRow) {
        ASSERT_FALSE(cursor->IsBOF() && cursor->IsEOF());
        cursor->GetCurrentRow(row.get(), false);
        EXPECT_EQ(U8(row[u"city"]->AsString()), c.CityAfter);
        EXPECT_EQ(row[u"id"]->AsInteger(), c.Id);
      } else {
        EXPECT_TRUE(cursor->IsBOF());
      }
    }
  });
}

// Each execution's result cursor shows the select list's columns as the
// select list maps them, whatever the caller did to the cursor columns of
// the cursor it freed before (a description, read-only, hidden, a rename, a
// column deleted, one added, two sources swapped), each over the right table
// column.
TEST_F(StatementManagers, ResultCursorColumnsAreTheSelectListsAfterTheLastWereChanged) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    auto byKey =
        Prepare("SELECT \"city\" AS \"town\", \"id\" FROM \"c\" WHERE \"id\" = ?");
    const std::function<void(TZQBCursorColumns&)> changes[] = {
        [](TZQBCursorColumns&) {},
        [](TZQBCursorColumns& C) { C.GetCursorColumn(0)->SetDescription(u"Town of the row"); },
        [](TZQBCursorColumns& C) { C.GetCursorColumn(1)->SetReadOnly(true); },
        [](TZQBCursorColumns& C) { C.GetCursorColumn(1)->SetHidden(true); },
        [](TZQBCursorColumns& C) { C.GetCursorColumn(0)->SetName(u"place"); },
        [](TZQBCursorColumns& C) {
          // Delete takes the column out; it is the caller's then.
          std::unique_ptr<TZQBCursorColumn> gone(C.GetCursorColumn(0));
          C.Delete(0);
        },
        [](TZQBCursorColumns& C) {
          auto* extra = static_cast<TZQBCursorColumn*>(C.GetNewObject());
          extra->SetName(u"n");
          extra->SetSourceColumn(C.Cursor()->Columns()->FindColumn(u"n", true));
          C.Add(extra);
        },
        [](TZQBCursorColumns& C) {
          // The same names over each other's columns.
          TZQBColumn* city = C.GetCursorColumn(0)->GetSourceColumn();
          C.GetCursorColumn(0)->SetSourceColumn(C.GetCursorColumn(1)->GetSourceColumn());
          C.GetCursorColumn(1)->SetSourceColumn(city);
        },
    };
    const std::pair<int32_t, const char*> keys[] = {{2, "Rome"}, {4, "Oslo"}, {1, "Paris"}};
    int32_t run = 0;
    for (const auto& change : changes) {
      for (const auto& [id, city] : keys) {
        SCOPED_TRACE(std::to_string(run) + "/" + std::to_string(id));
        SetParams(*byKey, {id});
        std::unique_ptr<TZQBCursor> cursor(byKey->Execute());
        ASSERT_NE(cursor, nullptr);
        TZQBCursorColumns* columns = cursor->CursorColumns();
        ASSERT_EQ(columns->Count(), 2);
        EXPECT_EQ(U8(columns->GetCursorColumn(0)->Name()), "town");
        EXPECT_EQ(U8(columns->GetCursorColumn(1)->Name()), "id");
        for (int32_t i = 0; i < 2; ++i) {
          EXPECT_TRUE(columns->GetCursorColumn(i)->Description().empty());
          EXPECT_FALSE(columns->GetCursorColumn(i)->ReadOnly());
          EXPECT_FALSE(columns->GetCursorColumn(i)->Hidden());
        }
        ASSERT_NE(columns->GetCursorColumn(0)->GetSourceColumn(), nullptr);
        ASSERT_NE(columns->GetCursorColumn(1)->GetSourceColumn(), nullptr);
        EXPECT_EQ(U8(columns->GetCursorColumn(0)->GetSourceColumn()->Name()), "city");
        EXPECT_EQ(U8(columns->GetCursorColumn(1)->GetSourceColumn()->Name()), "id");
        EXPECT_EQ(CursorColumn(*cursor, u"city"), Strings{city});
        EXPECT_EQ(CursorColumn(*cursor, u"id"), Strings{std::to_string(id)});
        change(*columns);
      }
      ++run;
    }
  });
}

// The cursor of an earlier execution of a prepared point query, still held
// by its caller, keeps its own row while the statement runs again with
// other values; the executions after a change, a delete and an insert of
// the row show the row as it is; the cursors are freed in any order before
// their statement.
TEST_F(StatementManagers, HeldCursorOfAnEarlierExecutionKeepsItsOwnRow) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    auto byKey = Prepare("SELECT \"id\", \"city\" FROM \"c\" WHERE \"id\" = ?");
    auto execute = [&](int32_t Id) {
      SetParams(*byKey, {Id});
      return std::unique_ptr<TZQBCursor>(byKey->Execute());
    };
    std::unique_ptr<TZQBCursor> first = execute(2);
    ASSERT_NE(first, nullptr);
    std::unique_ptr<TZQBCursor> second = execute(3);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(CursorColumn(*first, u"city"), Strings{"Rome"});
    EXPECT_EQ(CursorColumn(*second, u"city"), Strings{"Paris"});
    EXPECT_EQ(first->GetRowCount(), 1);
    EXPECT_EQ(second->GetRowCount(), 1);

    // A key that is not there, then the held cursors again.
    std::unique_ptr<TZQBCursor> none = execute(9);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->GetRowCount(), 0);
    EXPECT_EQ(CursorColumn(*none, u"city"), Strings{});
    EXPECT_EQ(CursorColumn(*first, u"id"), Strings{"2"});
    EXPECT_EQ(CursorColumn(*second, u"id"), Strings{"3"});
    none.reset();
    first.reset();
    second.reset();

    // The row changed, deleted and inserted again between executions.
    Run("UPDATE \"c\" SET \"city\" = 'Milan' WHERE \"id\" = 2");
    EXPECT_EQ(CursorColumn(*execute(2), u"city"), Strings{"Milan"});
    Run("DELETE FROM \"c\" WHERE \"id\" = 2");
    EXPECT_EQ(CursorColumn(*execute(2), u"city"), Strings{});
    Run("INSERT INTO \"c\" VALUES (2, 'Lima', 0)");
    std::unique_ptr<TZQBCursor> again = execute(2);
    EXPECT_EQ(CursorColumn(*again, u"city"), Strings{"Lima"});
    EXPECT_EQ(CursorColumn(*execute(3), u"city"), Strings{"Paris"});
    EXPECT_EQ(CursorColumn(*again, u"id"), Strings{"2"});
    again.reset();
    byKey.reset();
    EXPECT_EQ(Column(u"c", u"city"), (Strings{"Paris", "Lima", "Paris", "Oslo"}));
  });
}

// A prepared point query whose parameter is NULL, a text, an integer, a float, then
// NULL again: the cursors of one execution after another (each freed before
// the next is made, or held across the next) show the rows of their own
// values, also after the row was deleted and inserted again, and in a
// second order of the same table's index.
TEST_F(StatementManagers, PointQueryWithNullAndTextParametersAcrossExecutions) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    auto byKey = Prepare("SELECT \"id\", \"city\" FROM \"c\" WHERE \"id\" = ?");
    auto byCity = Prepare("SELECT \"id\" FROM \"c\" WHERE \"city\" = ?");
    TZQBValue* key = byKey->ParamValues()->Params(0);
    auto cities = [&] {
      std::unique_ptr<TZQBCursor> result(byKey->Execute());
      return result ? CursorColumn(*result, u"city") : Strings{"no cursor"};
    };
    // A parameter of another type is compared as the key's type: a text by
    // its number, a float by its whole number.
    enum TKind { kNull, kText, kInteger, kFloat };
    const struct {
      TKind Kind;
      const char16_t* Text;
      double Number;
      Strings Cities;
    } cases[] = {{kNull, nullptr, 0, {}},       {kText, u"2", 0, {"Rome"}},
                 {kInteger, nullptr, 3, {"Paris"}}, {kNull, nullptr, 0, {}},
                 {kText, u"4", 0, {"Oslo"}},     {kInteger, nullptr, 4, {"Oslo"}},
                 {kInteger, nullptr, 9, {}},     {kInteger, nullptr, 1, {"Paris"}},
                 {kText, u"12", 0, {}},          {kFloat, nullptr, 2.0, {"Rome"}},
                 {kNull, nullptr, 0, {}},        {kFloat, nullptr, 3.0, {"Paris"}},
                 {kInteger, nullptr, 2, {"Rome"}}, {kFloat, nullptr, -1.0, {}},
                 {kNull, nullptr, 0, {}}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Kind == kNull ? std::string("NULL")
                   : c.Kind == kText
                       ? "text " + std::string(c.Text, c.Text + std::char_traits<char16_t>::length(c.Text))
                       : std::to_string(c.Number));
      switch (c.Kind) {
        case kNull:
          key->SetNull(true);
          break;
        case kText:
          key->SetAsString(c.Text);
          break;
        case kInteger:
          key->SetAsInteger(int32_t(c.Number));
          break;
        case kFloat:
          key->SetAsDouble(c.Number);
          break;
      }
      EXPECT_EQ(cities(), c.Cities);
    }
    key->SetAsInteger(2);
    std::unique_ptr<TZQBCursor> held(byKey->Execute());
    Run("DELETE FROM \"c\" WHERE \"id\" = 2");
    EXPECT_EQ(cities(), Strings{});
    Run("INSERT INTO \"c\" VALUES (2, 'Lima', 0)");
    EXPECT_EQ(cities(), Strings{"Lima"});
    key->SetNull(true);
    EXPECT_EQ(cities(), Strings{});
    held->Refresh();
    EXPECT_EQ(CursorColumn(*held, u"city"), Strings{"Lima"});
    byCity->ParamValues()->Params(0)->SetAsString(u"Paris");
    std::unique_ptr<TZQBCursor> paris(byCity->Execute());
    EXPECT_EQ(CursorColumn(*paris, u"id"), (Strings{"1", "3"}));
    held.reset();
    byCity->ParamValues()->Params(0)->SetAsString(u"Lima");
    EXPECT_EQ(CursorColumn(*std::unique_ptr<TZQBCursor>(byCity->Execute()), u"id"), Strings{"2"});
    EXPECT_EQ(CursorColumn(*paris, u"id"), (Strings{"1", "3"}));
  });
}

// A held cursor whose filter is built again (its table changed) filters
// with the parameter values of its own execution, not with those of a later
// execution or with values set since; it outlives its statement and still
// follows its table's changes afterwards.
TEST_F(StatementManagers, HeldCursorKeepsItsOwnKeyAfterAChangeAndOutlivesItsStatement) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    auto byKey = Prepare("SELECT \"id\", \"city\" FROM \"c\" WHERE \"id\" = ?");
    auto execute = [&](int32_t Id) {
      SetParams(*byKey, {Id});
      return std::unique_ptr<TZQBCursor>(byKey->Execute());
    };
    std::unique_ptr<TZQBCursor> first = execute(2);
    std::unique_ptr<TZQBCursor> second = execute(3);
    SetParams(*byKey, {4});
    Run("UPDATE \"c\" SET \"city\" = 'Milan' WHERE \"id\" = 2");
    first->Refresh();
    second->Refresh();
    EXPECT_EQ(CursorColumn(*first, u"city"), Strings{"Milan"});
    EXPECT_EQ(CursorColumn(*second, u"city"), Strings{"Paris"});
    byKey.reset();
    EXPECT_EQ(CursorColumn(*second, u"id"), Strings{"3"});
    Run("UPDATE \"c\" SET \"city\" = 'Bern' WHERE \"id\" IN (2, 3)");
    second->Refresh();
    EXPECT_EQ(CursorColumn(*second, u"city"), Strings{"Bern"});
    EXPECT_EQ(CursorColumn(*second, u"id"), Strings{"3"});
    second.reset();
    first->Refresh();
    EXPECT_EQ(CursorColumn(*first, u"id"), Strings{"2"});
    first.reset();
  });
}

// A cursor of a query without parameters held while its statement is reset
// and freed: it goes on following its table's changes, and it holds the
// table open, so ALTER and DROP cannot lock it (300) until it is freed.
TEST_F(StatementManagers, HeldCursorOutlivesItsResetAndFreedStatementAndHoldsItsTable) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    auto paris = Prepare("SELECT \"id\", \"city\" FROM \"c\" WHERE \"city\" = 'Paris'");
    std::unique_ptr<TZQBCursor> held(paris->Execute());
    EXPECT_EQ(CursorColumn(*held, u"id"), (Strings{"1", "3"}));
    paris->ResetStatement();
    Run("UPDATE \"c\" SET \"city\" = 'Paris' WHERE \"id\" = 4");
    held->Refresh();
    EXPECT_EQ(CursorColumn(*held, u"id"), (Strings{"1", "3", "4"}));
    {
      std::unique_ptr<TZQBCursor> again(paris->Execute());
      EXPECT_EQ(CursorColumn(*again, u"id"), (Strings{"1", "3", "4"}));
    }
    paris.reset();
    Run("DELETE FROM \"c\" WHERE \"id\" = 1");
    held->Refresh();
    EXPECT_EQ(CursorColumn(*held, u"id"), (Strings{"3", "4"}));

    EXPECT_EQ(ErrorCodeOf([&] { Run("ALTER TABLE \"c\" ADD COLUMN \"zip\" INTEGER"); }), 300);
    EXPECT_EQ(ErrorCodeOf([&] { Run("DROP TABLE \"c\""); }), 300);
    held->Refresh();
    EXPECT_EQ(CursorColumn(*held, u"city"), (Strings{"Paris", "Paris"}));
    held.reset();
    Run("ALTER TABLE \"c\" ADD COLUMN \"zip\" INTEGER");
    EXPECT_EQ(Column(u"c", u"zip"), (Strings{"NULL", "NULL", "NULL"}));
    Run("DROP TABLE \"c\"");
  });
}

// The statement's table altered or dropped between two executions. While a
// prepared statement holds the table open, ALTER and DROP cannot lock it for
// exclusive use (300) and the statements run on as before; once reset they
// let go of it, and after the table was altered they run on the new table,
// after it was dropped they raise the error of a missing table.
TEST_F(StatementManagers, ReExecutionAfterTheTableWasAlteredOrDropped) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    auto query = Prepare("SELECT \"id\", \"city\" FROM \"c\" WHERE \"id\" = ?");
    auto insert = Prepare("INSERT INTO \"c\" VALUES (?, 'Bern', 0)");
    auto cityOf = [&](int32_t Id) {
      SetParams(*query, {Id});
      std::unique_ptr<TZQBCursor> result(query->Execute());
      return CursorColumn(*result, u"city");
    };
    EXPECT_EQ(cityOf(1), (Strings{"Paris"}));
    SetParams(*insert, {7});
    EXPECT_EQ(Run(*insert), 1);

    EXPECT_EQ(ErrorCodeOf([&] { Run("ALTER TABLE \"c\" ADD COLUMN \"zip\" INTEGER"); }), 300);
    EXPECT_EQ(ErrorCodeOf([&] { Run("DROP TABLE \"c\""); }), 300);
    EXPECT_EQ(cityOf(7), (Strings{"Bern"}));
    SetParams(*insert, {8});
    EXPECT_EQ(Run(*insert), 1);

    // A reset statement runs again with the parameter values it had.
    query->ResetStatement();
    insert->ResetStatement();
    Run("ALTER TABLE \"c\" ADD COLUMN \"zip\" INTEGER");
    Run("UPDATE \"c\" SET \"zip\" = \"id\" * 10");
    {
      std::unique_ptr<TZQBCursor> result(query->Execute());
      EXPECT_EQ(CursorColumn(*result, u"city"), (Strings{"Bern"}));
    }
    EXPECT_EQ(cityOf(8), (Strings{"Bern"}));
    // 1004: the key 8 is there already.
    EXPECT_EQ(ErrorCodeOf([&] { Run(*insert); }), 1004);
    SetParams(*insert, {9});
    EXPECT_EQ(Run(*insert), 1);
    EXPECT_EQ(Column(u"c", u"id"), (Strings{"1", "2", "3", "4", "7", "8", "9"}));
    EXPECT_EQ(Column(u"c", u"zip"), (Strings{"10", "20", "30", "40", "70", "80", "NULL"}));

    query->ResetStatement();
    insert->ResetStatement();
    Run("DROP TABLE \"c\"");
    // 401: the table is not found.
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { std::unique_ptr<TZQBCursor> result(query->Execute()); }, &message),
              401);
    EXPECT_NE(message.find(u"c"), std::u16string::npos) << U8(message);
    EXPECT_EQ(ErrorCodeOf([&] { Run(*insert); }, &message), 401);
    EXPECT_NE(message.find(u"c"), std::u16string::npos) << U8(message);
  });
}

// Between two statements of this session another process commits rows,
// drops the table and makes it again with other columns, and alters it: each
// next statement here, whether the table stayed open in the pool or not,
// works on the table as the other process left it.
TEST_F(StatementManagers, StatementsSeeAnotherProcesssChangesOfTheirTableInBetween) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    const std::string folder = Path("");
    auto inChild = [&](std::vector<const char16_t*> Texts) {
      zqbtest::TForkedChild child([&] {
        std::unique_ptr<TZQBEngineManager> engine;
        std::unique_ptr<zqbsessiondbtest::TSessionDb> world = OpenWorld(engine, folder, u"Other");
        for (const char16_t* text : Texts) {
          TZQBLocalStatementManager statement(world->Database);
          statement.Prepare(text);
          delete statement.Execute();
        }
        return 0;
      });
      return child.Wait();
    };
    auto cities = [&] { return Query("SELECT \"city\" FROM \"c\" ORDER BY \"id\"", u"city"); };
    // Closed after each statement: the other process may change the
    // definition in between.
    Session().SetKeepTablesOpen(false);
    EXPECT_EQ(Run("INSERT INTO \"c\" VALUES (5, 'Bern', 0)"), 1);
    ASSERT_EQ(inChild({u"DROP TABLE \"c\"",
                       u"CREATE TABLE \"c\" (\"id\" INTEGER, \"w\" INTEGER, \"city\" VARCHAR(20), "
                       u"PRIMARY KEY (\"id\"))",
                       u"INSERT INTO \"c\" VALUES (7, 70, 'Lyon')"}),
              0);
    EXPECT_EQ(cities(), Strings{"Lyon"});
    EXPECT_EQ(Run("INSERT INTO \"c\" VALUES (8, 80, 'Nice')"), 1);
    EXPECT_EQ(Column(u"c", u"w"), (Strings{"70", "80"}));
    ASSERT_EQ(inChild({u"ALTER TABLE \"c\" ADD COLUMN \"z\" INTEGER",
                       u"UPDATE \"c\" SET \"z\" = \"w\" + 1"}),
              0);
    EXPECT_EQ(Query("SELECT \"z\" FROM \"c\" ORDER BY \"id\"", u"z"), (Strings{"71", "81"}));
    EXPECT_EQ(Run("UPDATE \"c\" SET \"z\" = 0 WHERE \"id\" = 8"), 1);
    EXPECT_EQ(Column(u"c", u"z"), (Strings{"71", "0"}));
    for (const bool keepOpen : {false, true}) {
      SCOPED_TRACE(keepOpen ? "kept open" : "closed after each statement");
      Session().SetKeepTablesOpen(keepOpen);
      EXPECT_EQ(Run("UPDATE \"c\" SET \"w\" = \"w\" + 1 WHERE \"id\" = 7"), 1);
      ASSERT_EQ(inChild({u"UPDATE \"c\" SET \"city\" = 'Genoa' WHERE \"id\" = 8",
                         u"INSERT INTO \"c\" VALUES (9, 90, 'Quito', 0)"}),
                0);
      EXPECT_EQ(cities(), (Strings{"Lyon", "Genoa", "Quito"}));
      // The other process's row is there for the key check and the count.
      EXPECT_EQ(ErrorCodeOf([&] { Run("INSERT INTO \"c\" VALUES (9, 0, 'Lima', 0)"); }), 1004);
      EXPECT_EQ(Query("SELECT COUNT(*) AS \"k\" FROM \"c\"", u"k"), Strings{"3"});
      ASSERT_EQ(inChild({u"DELETE FROM \"c\" WHERE \"id\" = 9",
                         u"UPDATE \"c\" SET \"city\" = 'Nice' WHERE \"id\" = 8"}),
                0);
      EXPECT_EQ(cities(), (Strings{"Lyon", "Nice"}));
    }
  });
}

// A prepared INSERT executed again writes each time the row of its new
// values and checks it against the table as it is now: a key that this
// session deleted can be inserted again, one that another process inserted
// meanwhile is a key violation (1004); a failing execution writes nothing.
TEST_F(StatementManagers, PreparedInsertExecutedAgainChecksTheTableAsItIsNow) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    auto insert = Prepare("INSERT INTO \"c\" VALUES (?, 'Bern', ?)");
    for (int32_t id : {5, 6, 7}) {
      SetParams(*insert, {id, id * 2});
      EXPECT_EQ(Run(*insert), 1);
    }
    SetParams(*insert, {6, 0});
    EXPECT_EQ(ErrorCodeOf([&] { Run(*insert); }), 1004);
    Run("DELETE FROM \"c\" WHERE \"id\" = 6");
    SetParams(*insert, {6, 60});
    EXPECT_EQ(Run(*insert), 1);

    const std::string folder = Path("");
    zqbtest::TForkedChild writer([&] {
      std::unique_ptr<TZQBEngineManager> engine;
      std::unique_ptr<zqbsessiondbtest::TSessionDb> world = OpenWorld(engine, folder, u"Writer");
      TZQBLocalStatementManager statement(world->Database);
      statement.Prepare(u"INSERT INTO \"c\" VALUES (8, 'Oslo', 1)");
      delete statement.Execute();
      return statement.AffectedRowCount() == 1 ? 0 : 2;
    });
    ASSERT_EQ(writer.Wait(), 0);
    SetParams(*insert, {8, 0});
    EXPECT_EQ(ErrorCodeOf([&] { Run(*insert); }), 1004);
    SetParams(*insert, {9, 90});
    insert->SetWantExecutionPlan(true);
    EXPECT_EQ(Run(*insert), 1);
    const Strings plan = zqbstmttest::PlanLines(insert->ExecutionPlan());
    // The target table's rows before the insert.
    EXPECT_NE(std::find(plan.begin(), plan.end(), "c: 8 rows"), plan.end())
        << U8(insert->ExecutionPlan());
    EXPECT_EQ(Column(u"c", u"id"), (Strings{"1", "2", "3", "4", "5", "6", "7", "8", "9"}));
    EXPECT_EQ(Column(u"c", u"n"), (Strings{"0", "0", "0", "0", "10", "60", "14", "1", "90"}));
  });
}

// A prepared INSERT of parameters run again after an index of its table was
// created and dropped (the statement reset first, so that the table can be
// locked for the change; its parameters are made again at its next run) and
// with parameters that changed their types: each
// run stores its own values, keeps the new index right (a search through it
// finds the rows) and checks the key as it is now.
TEST_F(StatementManagers, PreparedInsertAfterIndexChangesAndNewParameterTypes) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    auto insert = Prepare("INSERT INTO \"c\" (\"id\", \"city\", \"n\") VALUES (?, ?, ?)");
    TZQBParamValues* params = insert->ParamValues();
    auto runWith = [&](int32_t Id, const std::string& City, const std::string& N) {
      params->Params(0)->SetAsInteger(Id);
      params->Params(1)->SetAsString(U16(City));
      params->Params(2)->SetAsString(U16(N));
      return Run(*insert);
    };
    auto idsOf = [&](const std::string& City) {
      return Query("SELECT \"id\" FROM \"c\" WHERE \"city\" = '" + City + "'", u"id");
    };
    EXPECT_EQ(runWith(5, "Bern", "50"), 1);
    insert->ResetStatement();
    Run("CREATE INDEX \"icity\" ON \"c\" (\"city\")");
    // The reset statement runs first with the values it had: the key is taken.
    EXPECT_EQ(ErrorCodeOf([&] { Run(*insert); }), 1004);
    params = insert->ParamValues();
    EXPECT_EQ(runWith(6, "Lima", "60"), 1);
    EXPECT_EQ(ErrorCodeOf([&] { runWith(6, "Rome", "1"); }), 1004);
    // An integer where text was given before, a text where an integer was.
    params->Params(0)->SetAsString(u"7");
    params->Params(1)->SetAsString(u"Lima");
    params->Params(2)->SetAsInteger(70);
    EXPECT_EQ(Run(*insert), 1);
    EXPECT_EQ(idsOf("Lima"), (Strings{"6", "7"}));
    EXPECT_EQ(idsOf("Bern"), (Strings{"5"}));
    insert->ResetStatement();
    Run("DROP INDEX \"icity\" FROM \"c\"");
    EXPECT_EQ(ErrorCodeOf([&] { Run(*insert); }), 1004);
    params = insert->ParamValues();
    EXPECT_EQ(runWith(8, "Lima", "80"), 1);
    EXPECT_EQ(ErrorCodeOf([&] { runWith(8, "Rome", "1"); }), 1004);
    EXPECT_EQ(idsOf("Lima"), (Strings{"6", "7", "8"}));
    EXPECT_EQ(Column(u"c", u"id"), (Strings{"1", "2", "3", "4", "5", "6", "7", "8"}));
    EXPECT_EQ(Column(u"c", u"n"), (Strings{"0", "0", "0", "0", "50", "60", "70", "80"}));
  });
}

// A prepared INSERT whose values hold an IN list of parameters answers from
// each run's values, not from the list sorted for the first run.
TEST_F(StatementManagers, PreparedInsertWithAnInListFollowsItsParameters) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    auto insert = Prepare(
        "INSERT INTO \"c\" VALUES (?, 'x', CASE WHEN 3 IN (?, ?) THEN 1 ELSE 0 END)");
    const std::vector<std::vector<int32_t>> runs = {{5, 3, 9}, {6, 1, 2}, {7, 4, 3}};
    for (const std::vector<int32_t>& values : runs) {
      SetParams(*insert, values);
      EXPECT_EQ(Run(*insert), 1);
    }
    EXPECT_EQ(Column(u"c", u"n"), (Strings{"0", "0", "0", "0", "1", "0", "1"}));
  });
}

// The plan of a prepared query executed again shows the figures a first
// execution shows, whether or not the executions before it wanted a plan.
TEST_F(StatementManagers, PlanOfAReExecutedQueryIsThePlanOfAFirstExecution) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    // The plan's filter lines (those naming the index or the row scan).
    auto filterLines = [](TZQBLocalStatementManager& Statement) {
      Strings lines;
      for (const std::string& line : zqbstmttest::PlanLines(Statement.ExecutionPlan()))
        if (line.find("scan") != std::string::npos) lines.push_back(line);
      return lines;
    };
    const struct {
      const char* Text;
      size_t Rows;  // with the parameter 3
    } cases[] = {{"SELECT \"id\" FROM \"c\" WHERE \"id\" = ?", 1},
                 {"SELECT \"id\" FROM \"c\" WHERE \"id\" BETWEEN 1 AND ?", 3},
                 {"SELECT \"id\" FROM \"c\" WHERE \"n\" = ?", 0}};
    for (const auto& c : cases) {
      const std::string text = c.Text;
      SCOPED_TRACE(text);
      auto again = Prepare(text);
      for (int32_t id : {1, 4, 2}) {
        SetParams(*again, {id});
        std::unique_ptr<TZQBCursor> result(again->Execute());
      }
      SetParams(*again, {3});
      again->SetWantExecutionPlan(true);
      std::unique_ptr<TZQBCursor> result(again->Execute());
      EXPECT_EQ(CursorColumn(*result, u"id").size(), c.Rows);
      auto first = Prepare(text);
      SetParams(*first, {3});
      first->SetWantExecutionPlan(true);
      std::unique_ptr<TZQBCursor> firstResult(first->Execute());
      const Strings lines = filterLines(*first);
      ASSERT_FALSE(lines.empty()) << U8(first->ExecutionPlan());
      // "Index scan (c.Constraint1): 1 keys, 8KB estimated cost".
      EXPECT_NE(lines.front().find("estimated cost"), std::string::npos) << lines.front();
      EXPECT_EQ(filterLines(*again), lines);
    }
    // The same for the filters of UPDATE and DELETE (no row matches 9).
    for (const char* text : {"UPDATE \"c\" SET \"n\" = \"n\" + 1 WHERE \"id\" = ?",
                             "DELETE FROM \"c\" WHERE \"id\" BETWEEN ? AND 20"}) {
      SCOPED_TRACE(text);
      auto again = Prepare(text);
      for (int32_t id : {30, 40}) {
        SetParams(*again, {id});
        EXPECT_EQ(Run(*again), 0);
      }
      SetParams(*again, {9});
      again->SetWantExecutionPlan(true);
      EXPECT_EQ(Run(*again), 0);
      auto first = Prepare(text);
      SetParams(*first, {9});
      first->SetWantExecutionPlan(true);
      EXPECT_EQ(Run(*first), 0);
      const Strings lines = filterLines(*first);
      ASSERT_FALSE(lines.empty()) << U8(first->ExecutionPlan());
      EXPECT_NE(lines.front().find("estimated cost"), std::string::npos) << lines.front();
      EXPECT_EQ(filterLines(*again), lines);
    }
  });
}

// Prepared UPDATE and DELETE executed again find the rows of their new
// values in the table as it is now, also after another process changed it:
// an update adds to the value the other process wrote, a deleted row is not
// found again, a NULL key finds nothing.
TEST_F(StatementManagers, PreparedUpdateAndDeleteExecutedAgainWorkOnTheTableAsItIsNow) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    auto update = Prepare("UPDATE \"c\" SET \"n\" = \"n\" + 1 WHERE \"id\" = ?");
    auto remove = Prepare("DELETE FROM \"c\" WHERE \"id\" = ?");
    auto runWith = [&](TZQBLocalStatementManager& Statement, int32_t Id) {
      if (Id < 0)
        Statement.ParamValues()->Params(0)->SetNull(true);
      else
        SetParams(Statement, {Id});
      return Run(Statement);
    };
    EXPECT_EQ(runWith(*update, 2), 1);
    EXPECT_EQ(runWith(*remove, 1), 1);

    const std::string folder = Path("");
    zqbtest::TForkedChild writer([&] {
      std::unique_ptr<TZQBEngineManager> engine;
      std::unique_ptr<zqbsessiondbtest::TSessionDb> world = OpenWorld(engine, folder, u"Writer");
      for (const char16_t* text : {u"UPDATE \"c\" SET \"n\" = 10 WHERE \"id\" = 2",
                                   u"INSERT INTO \"c\" VALUES (9, 'Kyiv', 90)"}) {
        TZQBLocalStatementManager statement(world->Database);
        statement.Prepare(text);
        delete statement.Execute();
        if (statement.AffectedRowCount() != 1) return 2;
      }
      return 0;
    });
    ASSERT_EQ(writer.Wait(), 0);
    const struct {
      TZQBLocalStatementManager* Statement;
      int32_t Id;  // -1: NULL
      int32_t Affected;
    } cases[] = {{update.get(), 2, 1},  {update.get(), 9, 1},  {update.get(), 1, 0},
                 {remove.get(), 9, 1},  {remove.get(), 9, 0},  {update.get(), 9, 0},
                 {update.get(), -1, 0}, {remove.get(), -1, 0}, {update.get(), 3, 1}};
    for (const auto& c : cases) {
      SCOPED_TRACE(U8(c.Statement->Statement()->Expression()) + " " + std::to_string(c.Id));
      EXPECT_EQ(runWith(*c.Statement, c.Id), c.Affected);
    }
    EXPECT_EQ(Column(u"c", u"id"), (Strings{"2", "3", "4"}));
    EXPECT_EQ(Column(u"c", u"n"), (Strings{"11", "1", "0"}));
  });
}

// Prepared INSERT, UPDATE and DELETE statements executed over and over,
// inside a transaction and outside one, some executions failing midway: on
// a taken key, a NULL for a NOT NULL column, in the insert's trigger after
// the row was written, on a referencing row. A failing execution leaves
// nothing of itself, its trigger's writes included; the next execution of
// the same statement works, and the transaction commits the others only.
TEST_F(StatementManagers, FailingExecutionsOfPreparedStatementsLeaveNothingOfThemselves) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    for (const bool transaction : {true, false}) {
      SCOPED_TRACE(transaction ? "inside a transaction" : "outside a transaction");
      const std::string t = transaction ? "tt" : "to";
      const std::string log = t + "log";
      const std::string child = t + "child";
      Run("CREATE TABLE \"" + t + "\" (\"id\" INTEGER, \"v\" INTEGER NOT NULL, PRIMARY KEY (\"id\"))");
      Run("CREATE TABLE \"" + log + "\" (\"v\" INTEGER, PRIMARY KEY (\"v\"))");
      Run("CREATE TABLE \"" + child + "\" (\"id\" INTEGER, \"pid\" INTEGER, PRIMARY KEY (\"id\"), "
          "FOREIGN KEY (\"pid\") REFERENCES \"" + t + "\" (\"id\"))");
      // Each new row's value goes into the log, whose key refuses a value
      // twice: the trigger fails after its row was written.
      Run("CREATE TRIGGER \"" + t + "logs\" AFTER INSERT ON \"" + t + "\" BEGIN EXECUTE IMMEDIATE "
          "'INSERT INTO \"" + log + "\" VALUES (?)' USING NEWROW.\"v\"; END");
      auto insert = Prepare("INSERT INTO \"" + t + "\" VALUES (?, ?)");
      auto update = Prepare("UPDATE \"" + t + "\" SET \"v\" = ? WHERE \"id\" = ?");
      auto remove = Prepare("DELETE FROM \"" + t + "\" WHERE \"id\" = ?");
      if (transaction) Db().StartTransaction({}, 1000);
      // The statement, its parameters in order (0: NULL; a DELETE has only
      // the first) and whether the execution fails.
      const struct {
        TZQBLocalStatementManager* Statement;
        int32_t First;
        int32_t Second;
        bool Fails;
      } runs[] = {
          {insert.get(), 1, 10, false}, {insert.get(), 2, 20, false},
          {insert.get(), 2, 99, true},  {insert.get(), 3, 0, true},
          {insert.get(), 4, 10, true},  {insert.get(), 5, 50, false},
          {update.get(), 11, 1, false}, {update.get(), 0, 2, true},
          {update.get(), 22, 2, false}, {remove.get(), 5, 0, true},
          {remove.get(), 1, 0, false},  {insert.get(), 6, 60, false},
      };
      bool childAdded = false;
      for (const auto& r : runs) {
        SCOPED_TRACE(U8(r.Statement->Statement()->Expression()) + " " + std::to_string(r.First) + " " +
                     std::to_string(r.Second));
        if (r.Statement == remove.get() && !childAdded) {
          Run("INSERT INTO \"" + child + "\" VALUES (1, 5)");
          childAdded = true;
        }
        TZQBParamValues* params = r.Statement->ParamValues();
        const std::vector<int32_t> values =
            r.Statement == remove.get() ? std::vector<int32_t>{r.First} : std::vector<int32_t>{r.First, r.Second};
        for (size_t i = 0; i < values.size(); ++i) {
          if (values[i] == 0)
            params->Params(int32_t(i))->SetNull(true);
          else
            params->Params(int32_t(i))->SetAsInteger(values[i]);
        }
        if (r.Fails)
          EXPECT_NE(ErrorCodeOf([&] { Run(*r.Statement); }), 0);
        else
          EXPECT_EQ(Run(*r.Statement), 1);
      }
      const Strings ids{"2", "5", "6"};
      const Strings values{"22", "50", "60"};
      const Strings logged{"10", "20", "50", "60"};
      EXPECT_EQ(Column(U16(t), u"id"), ids);
      EXPECT_EQ(Column(U16(t), u"v"), values);
      EXPECT_EQ(Column(U16(log), u"v"), logged);
      if (transaction) Db().Commit(false, false);
      EXPECT_EQ(Column(U16(t), u"id"), ids);
      EXPECT_EQ(Column(U16(t), u"v"), values);
      EXPECT_EQ(Column(U16(log), u"v"), logged);
      EXPECT_NO_THROW(Run("VERIFY TABLE \"" + t + "\""));
    }
  });
}

TEST_F(StatementManagers, ResetStatementThenExecuteAgain) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    auto statement = Prepare("SELECT \"id\" FROM \"c\" WHERE \"id\" = ?");
    SetParams(*statement, {2});
    {
      std::unique_ptr<TZQBCursor> result(statement->Execute());
      EXPECT_EQ(CursorColumn(*result, u"id"), (Strings{"2"}));
    }
    statement->ResetStatement();
    // The next execution makes the query manager again with the values the
    // parameters had.
    {
      std::unique_ptr<TZQBCursor> result(statement->Execute());
      EXPECT_EQ(CursorColumn(*result, u"id"), (Strings{"2"}));
    }
    SetParams(*statement, {4});
    std::unique_ptr<TZQBCursor> result(statement->Execute());
    EXPECT_EQ(CursorColumn(*result, u"id"), (Strings{"4"}));
  });
}

// After a reset the parameters are there again with the values, types and
// names they had, before the next execution as well: they can be read and
// set, and the next execution answers from the values set since. So for a
// query, a DML statement and CREATE TABLE ... AS.
TEST_F(StatementManagers, ParametersCanBeSetBetweenAResetAndTheNextExecution) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    auto query = Prepare("SELECT \"id\" FROM \"c\" WHERE \"id\" = ?");
    auto update = Prepare("UPDATE \"c\" SET \"n\" = \"n\" + 1 WHERE \"id\" = ?");
    auto create = Prepare("CREATE TABLE \"k\" AS SELECT \"id\" FROM \"c\" WHERE \"id\" > ? WITH DATA");
    for (auto* statement : {query.get(), update.get(), create.get()}) {
      ASSERT_EQ(statement->ParamValues()->Count(), 1);
      SetParams(*statement, {2});
      TZQBParamValue* before = statement->ParamValues()->Params(0);
      const int32_t type = before->DataType();
      const std::u16string name = before->Name();
      statement->ResetStatement();
      ASSERT_EQ(statement->ParamValues()->Count(), 1);
      TZQBParamValue* after = statement->ParamValues()->Params(0);
      EXPECT_EQ(after->AsInteger(), 2);
      EXPECT_EQ(after->DataType(), type);
      EXPECT_EQ(after->Name(), name);
      SetParams(*statement, {3});
    }
    {
      std::unique_ptr<TZQBCursor> result(query->Execute());
      EXPECT_EQ(CursorColumn(*result, u"id"), (Strings{"3"}));
    }
    EXPECT_EQ(Run(*update), 1);
    Run(*create);
    EXPECT_EQ(Column(u"k", u"id"), (Strings{"4"}));

    // Reset after an execution, set, run again.
    query->ResetStatement();
    EXPECT_EQ(query->ParamValues()->Params(0)->AsInteger(), 3);
    SetParams(*query, {1});
    {
      std::unique_ptr<TZQBCursor> result(query->Execute());
      EXPECT_EQ(CursorColumn(*result, u"id"), (Strings{"1"}));
    }
    update->ResetStatement();
    SetParams(*update, {4});
    EXPECT_EQ(Run(*update), 1);
    EXPECT_EQ(Column(u"c", u"n"), (Strings{"0", "0", "1", "1"}));
  });
}

}  // namespace

// A cursor over a derived table outlives its statement: freed, or reset and
// executed again, the statement leaves the held cursor's rows readable and
// the next execution reads the rows as they are.
TEST_F(StatementManagers, HeldCursorOverADerivedTableOutlivesItsStatement) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    const char* sql = "SELECT \"d\".\"id\", \"d\".\"city\" FROM (SELECT \"id\", \"city\" FROM \"c\" WHERE \"id\" > 1) AS \"d\" WHERE \"d\".\"city\" <> 'Oslo'";
    auto derived = Prepare(sql);
    std::unique_ptr<TZQBCursor> held(derived->Execute());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(CursorColumn(*held, u"id"), (Strings{"2", "3"}));
    derived->ResetStatement();
    std::unique_ptr<TZQBCursor> again(derived->Execute());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(CursorColumn(*again, u"city"), (Strings{"Rome", "Paris"}));
    derived.reset();
    EXPECT_EQ(CursorColumn(*held, u"city"), (Strings{"Rome", "Paris"}));
    held->Refresh();
    EXPECT_EQ(CursorColumn(*held, u"id"), (Strings{"2", "3"}));
    again.reset();
    held.reset();
  });
}

// Statements of one kind alive together, freed in any order, with failing
// ones among them: each keeps its own manager, and the managers made after
// them (from the memory of those freed) start from nothing of theirs.
TEST_F(StatementManagers, ManagersMadeFreedAndFailingInAnyOrderKeepTheirOwnWork) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    auto first = Prepare("INSERT INTO \"c\" VALUES (?, 'Lyon', 0)");
    auto second = Prepare("INSERT INTO \"c\" VALUES (?, 'Bern', 0)");
    auto query = Prepare("SELECT \"id\" FROM \"c\" WHERE \"city\" = 'Paris' ORDER BY \"id\"");
    EXPECT_NE(ErrorCodeOf([&] { Prepare("INSERT INTO \"c\" (\"nope\") VALUES (1)"); }), 0);
    EXPECT_NE(ErrorCodeOf([&] { Prepare("SELECT \"nope\" FROM \"c\""); }), 0);
    SetParams(*first, {10});
    SetParams(*second, {11});
    EXPECT_EQ(Run(*second), 1);
    first.reset();  // prepared, never run
    // A duplicate key fails half-way through the insert's execution.
    EXPECT_NE(ErrorCodeOf([&] { Run("INSERT INTO \"c\" VALUES (11, 'Oslo', 0)"); }), 0);
    EXPECT_EQ(Run("INSERT INTO \"c\" VALUES (12, 'Paris', 0)"), 1);
    SetParams(*second, {13});
    EXPECT_EQ(Run(*second), 1);
    EXPECT_EQ(Query("SELECT \"id\" FROM \"c\" WHERE \"city\" = 'Bern' ORDER BY \"id\"", u"id"),
              (Strings{"11", "13"}));
    std::unique_ptr<TZQBCursor> rows(query->Execute());
    ASSERT_NE(rows, nullptr);
    query.reset();
    EXPECT_EQ(CursorColumn(*rows, u"id"), (Strings{"1", "3", "12"}));
    rows.reset();
    second.reset();
    EXPECT_EQ(Column(u"c", u"id"), (Strings{"1", "2", "3", "4", "11", "12", "13"}));
  });
}
