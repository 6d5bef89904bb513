// Local statement manager: prepared once, executed many times with new
// parameter values; errors of preparation and execution; status messages,
// the log and the statement log.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "engine/catalog/zqbcursor.h"
#include "engine/foundation/zqberror.h"
#include "engine/local/execution/zqbquerymgr.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "engine/services/zqbenginemgr.h"
#include "engine/services/zqbloggedstmts.h"
#include "tests/engine/local/execution/zqbstmtworld.h"
#include "tests/engine/local/session/zqbsessionworld.h"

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

TEST_F(StatementManagers, ChangingWantLiveResultRebuildsTheQueryKeepingParameters) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    auto statement = Prepare("SELECT \"id\" FROM \"c\" WHERE \"city\" = 'Paris' AND \"id\" > ?");
    SetParams(*statement, {1});
    {
      std::unique_ptr<TZQBCursor> result(statement->Execute());
      EXPECT_EQ(CursorColumn(*result, u"id"), (Strings{"3"}));
    }
    TZQBQueryManager* first = statement->QueryManager();
    statement->SetWantLiveResult(false);
    std::unique_ptr<TZQBCursor> result(statement->Execute());
    EXPECT_NE(statement->QueryManager(), first);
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

}  // namespace
