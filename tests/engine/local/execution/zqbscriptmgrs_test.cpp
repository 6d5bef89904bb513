// Local script manager: the debugger driven from the test's thread while the
// script runs on its own (breakpoints, stepping, variable texts, stop), the
// session's stop request of a script that loops forever, and the rights
// routine bodies run with.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbdatabases.h"
#include "engine/catalog/zqbprivileges.h"
#include "engine/catalog/zqbusers.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstrlist.h"
#include "engine/local/execution/zqbscriptmgrs.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "engine/values/zqbparams.h"
#include "tests/engine/local/execution/zqbstmtworld.h"
#include "tests/engine/local/session/zqbsessionworld.h"
#include "tests/support/zqbthreadwait.h"

namespace {

using zqbstmttest::ErrorCodeOf;
using zqbstmttest::U16;
using zqbstmttest::U8;

class ScriptManagers : public zqbstmttest::TStatementWorld {
 protected:
  std::unique_ptr<TZQBLocalScriptManager> PrepareScript(const std::string& Text) {
    auto script = std::make_unique<TZQBLocalScriptManager>(&Db());
    script->Prepare(U16(Text));
    return script;
  }
  std::string Variable(TZQBLocalScriptManager& Script, const char16_t* Name) {
    return U8(Script.GetVariableData(Name).Value);
  }
};

// What the session's debug events told the test's thread.
struct TDebugEvents {
  std::mutex Lock;
  std::vector<int32_t> Lines;
  std::atomic<bool> Completed{false};
  std::atomic<bool> Stopped{false};
  size_t Count() {
    std::lock_guard<std::mutex> guard(Lock);
    return Lines.size();
  }
  int32_t Last() {
    std::lock_guard<std::mutex> guard(Lock);
    return Lines.empty() ? 0 : Lines.back();
  }
};

constexpr const char* kDebuggedScript =
    "SCRIPT (OUT n INTEGER)\n"
    "BEGIN DECLARE a INTEGER; DECLARE t VARCHAR(10) ARRAY[2]; DECLARE s STATEMENT; "
    "DECLARE c CURSOR FOR q;\n"
    "SET a = 1;\n"
    "SET a = 2;\n"
    "SET a = 3;\n"
    "SET t[1] = 'a'; SET t[2] = 'b'; PREPARE q FROM 'SELECT \"id\" FROM \"c\"';\n"
    "OPEN c; FETCH FIRST FROM c; FETCH NEXT FROM c;\n"
    "SET n = a;\n"
    "END";

TEST_F(ScriptManagers, DebuggerStopsStepsShowsVariablesAndStops) {
  CreateCities();
  auto script = PrepareScript(kDebuggedScript);
  TDebugEvents events;
  Session().SetOnDebugNotification([&](int32_t Line, const std::exception*, bool) {
    std::lock_guard<std::mutex> guard(events.Lock);
    events.Lines.push_back(Line);
  });
  Session().SetOnDebugCompletion([&](bool Stopped) {
    events.Stopped = Stopped;
    events.Completed = true;
  });
  // Only lines that start a statement take a breakpoint.
  EXPECT_FALSE(script->SetBreakpoint(2));
  EXPECT_FALSE(script->BreakpointSet(2));
  ASSERT_TRUE(script->SetBreakpoint(3));
  EXPECT_TRUE(script->BreakpointSet(3));
  // Without a run the controls are refused.
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { script->Pause(); }, &message), ZQBDebuggerErrorCode);
  EXPECT_EQ(U8(message), "Debugger error (Debugger not active)");
  EXPECT_EQ(script->GetVariableData(u"a").VariableType, -1);

  script->Debug();
  ASSERT_TRUE(zqbtest::WaitUntil([&] { return events.Count() == 1; }));
  EXPECT_EQ(events.Last(), 3);
  EXPECT_EQ(Variable(*script, u"a"), "NULL");
  TZQBStringsList names;
  script->GetVariableNames(names);
  ASSERT_EQ(names.Count(), 5);
  EXPECT_EQ(TZQBStringsArray(names.Strings().begin(), names.Strings().begin() + 5),
            (TZQBStringsArray{u"a", u"t", u"s", u"c", u"q"}));
  // Two steps run exactly two statements.
  script->StepOver();
  ASSERT_TRUE(zqbtest::WaitUntil([&] { return events.Count() == 2; }));
  EXPECT_EQ(events.Last(), 4);
  EXPECT_EQ(Variable(*script, u"a"), "1");
  script->StepOver();
  ASSERT_TRUE(zqbtest::WaitUntil([&] { return events.Count() == 3; }));
  EXPECT_EQ(events.Last(), 5);
  EXPECT_EQ(Variable(*script, u"a"), "2");
  EXPECT_EQ(Variable(*script, u"c"), "Not Prepared");
  EXPECT_EQ(Variable(*script, u"s"), "Not Prepared");
  // Resume runs to the next breakpoint.
  ASSERT_TRUE(script->SetBreakpoint(7));
  script->Resume();
  ASSERT_TRUE(zqbtest::WaitUntil([&] { return events.Count() == 4; }));
  EXPECT_EQ(events.Last(), 7);
  EXPECT_EQ(Variable(*script, u"a"), "3");
  const TZQBVariableData array = script->GetVariableData(u"t");
  EXPECT_EQ(array.VariableType, 1);
  EXPECT_EQ(array.Count, 2);
  EXPECT_EQ(U8(array.Value), "[a, b]");
  EXPECT_EQ(Variable(*script, u"c"), "Not Open");
  const TZQBVariableData statement = script->GetVariableData(u"q");
  EXPECT_EQ(statement.VariableType, 4);
  EXPECT_EQ(U8(statement.Value), "SELECT \"id\" FROM \"c\"");
  EXPECT_EQ(script->GetVariableData(u"nothing").VariableType, -1);
  ASSERT_TRUE(script->SetBreakpoint(8));
  script->Resume();
  ASSERT_TRUE(zqbtest::WaitUntil([&] { return events.Count() == 5; }));
  EXPECT_EQ(events.Last(), 8);
  const TZQBVariableData cursor = script->GetVariableData(u"c");
  EXPECT_EQ(cursor.VariableType, 3);
  EXPECT_EQ(cursor.Count, 4);
  EXPECT_EQ(U8(cursor.Value), "Sensitive=TRUE, BOF=FALSE, EOF=FALSE");
  // Stop ends the run before SET n = a.
  script->Stop();
  ASSERT_TRUE(zqbtest::WaitUntil([&] { return events.Completed.load(); }));
  EXPECT_TRUE(events.Stopped);
  EXPECT_TRUE(script->ParamValues()->Params(0)->Null());
  EXPECT_EQ(ErrorCodeOf([&] { script->Pause(); }), ZQBDebuggerErrorCode);
  Session().SetOnDebugNotification(nullptr);
  Session().SetOnDebugCompletion(nullptr);
}

TEST_F(ScriptManagers, DebuggedScriptRunsToItsEndAfterResume) {
  auto script = PrepareScript(kDebuggedScript);
  CreateCities();
  TDebugEvents events;
  Session().SetOnDebugNotification([&](int32_t Line, const std::exception*, bool) {
    std::lock_guard<std::mutex> guard(events.Lock);
    events.Lines.push_back(Line);
  });
  Session().SetOnDebugCompletion([&](bool Stopped) {
    events.Stopped = Stopped;
    events.Completed = true;
  });
  ASSERT_TRUE(script->SetBreakpoint(4));
  script->Debug();
  ASSERT_TRUE(zqbtest::WaitUntil([&] { return events.Count() == 1; }));
  script->Resume();
  ASSERT_TRUE(zqbtest::WaitUntil([&] { return events.Completed.load(); }));
  EXPECT_FALSE(events.Stopped);
  EXPECT_EQ(script->ParamValues()->Params(0)->AsInteger(), 3);
  Session().SetOnDebugNotification(nullptr);
  Session().SetOnDebugCompletion(nullptr);
}

// Debug while an earlier run waits at a breakpoint: the earlier run is
// stopped and the new one starts from the beginning.
TEST_F(ScriptManagers, DebugWhileAnEarlierRunIsPausedStartsANewRun) {
  auto script = PrepareScript(kDebuggedScript);
  CreateCities();
  TDebugEvents events;
  std::atomic<int32_t> completions{0};
  Session().SetOnDebugNotification([&](int32_t Line, const std::exception*, bool) {
    std::lock_guard<std::mutex> guard(events.Lock);
    events.Lines.push_back(Line);
  });
  Session().SetOnDebugCompletion([&](bool Stopped) {
    events.Stopped = Stopped;
    ++completions;
  });
  ASSERT_TRUE(script->SetBreakpoint(4));
  script->Debug();
  ASSERT_TRUE(zqbtest::WaitUntil([&] { return events.Count() == 1; }));
  std::atomic<bool> returned{false};
  std::thread again([&] {
    script->Debug();
    returned = true;
  });
  const bool ended = zqbtest::WaitUntil([&] { return returned.load(); });
  if (!ended) {
    again.detach();
    FAIL() << "Debug did not return";
  }
  again.join();
  EXPECT_EQ(completions.load(), 1);
  EXPECT_TRUE(events.Stopped);
  // The new run stops at the breakpoint again and runs to its end.
  ASSERT_TRUE(zqbtest::WaitUntil([&] { return events.Count() == 2; }));
  EXPECT_EQ(events.Last(), 4);
  script->Resume();
  ASSERT_TRUE(zqbtest::WaitUntil([&] { return completions.load() == 2; }));
  EXPECT_FALSE(events.Stopped);
  EXPECT_EQ(script->ParamValues()->Params(0)->AsInteger(), 3);
  Session().SetOnDebugNotification(nullptr);
  Session().SetOnDebugCompletion(nullptr);
}

// The session's stop request (CancelProgress, from another thread) ends a
// script that would loop forever; what its transaction wrote is rolled back.
// The loop announces itself after its first turn, so the stop always comes
// inside it.
TEST_F(ScriptManagers, StopRequestEndsAnEndlessScriptAndRollsItsTransactionBack) {
  CreateCities();
  auto script = PrepareScript(
      "SCRIPT (OUT i INTEGER)\n"
      "BEGIN\n"
      "START TRANSACTION;\n"
      "EXECUTE IMMEDIATE 'DELETE FROM \"c\"';\n"
      "SET i = 0;\n"
      "LOOP SET i = i + 1; IF i = 1 THEN SET STATUS MESSAGE TO 'looping'; END IF; END LOOP;\n"
      "END");
  std::atomic<bool> looping{false};
  Session().SetOnStatusMessage([&](const std::u16string& Message) {
    if (Message == u"looping") looping = true;
  });
  std::atomic<bool> ran{false};
  std::string failure;
  std::thread runner([&] {
    try {
      script->Execute();
    } catch (const std::exception& E) {
      failure = E.what();
    }
    ran = true;
  });
  const bool started = zqbtest::WaitUntil([&] { return looping.load(); });
  Session().CancelProgress();
  const bool ended = zqbtest::WaitUntil([&] { return ran.load(); });
  if (!ended) {
    // Never hang: the run would end only with the process.
    runner.detach();
    FAIL() << "the script did not stop";
  }
  runner.join();
  Session().SetOnStatusMessage(nullptr);
  ASSERT_TRUE(started);
  EXPECT_EQ(failure, "");
  EXPECT_GT(script->ParamValues()->Params(0)->AsInteger(), 0);
  EXPECT_FALSE(Db().InTransaction());
  EXPECT_EQ(Column(u"c", u"id"), (std::vector<std::string>{"1", "2", "3", "4"}));
}

// A user without Select on a table reads it through a procedure its owner
// wrote, and not directly.
TEST_F(ScriptManagers, RoutineBodiesRunWithTheirOwnersRights) {
  TZQBBaseTable* secret = CreateTable("CREATE TABLE \"secret\" (\"v\" INTEGER)");
  Run("INSERT INTO \"secret\" VALUES (7)");
  Run("CREATE PROCEDURE \"readsecret\" (OUT \"n\" INTEGER) BEGIN DECLARE c CURSOR FOR s; "
      "PREPARE s FROM 'SELECT \"v\" FROM \"secret\"'; OPEN c; FETCH FIRST FROM c INTO n; END");
  TZQBUser* bob = Session().BeginCreateUser(u"bob");
  bob->SetPassword(u"bob's secret");
  Session().EndCreateUser(bob);
  bob = static_cast<TZQBUser*>(Session().Config()->Users()->FindByName(u"bob", true));
  secret->RevokePrivilege(Session().Config()->PublicRole(), ZQBPrivilegeSelect);
  secret->ResetReferences();

  Session().PushCurrentUser();
  Session().SetCurrentUser(bob);
  const int32_t direct = ErrorCodeOf([&] { Query("SELECT \"v\" FROM \"secret\"", u"v"); });
  int32_t read = 0;
  const int32_t call = ErrorCodeOf([&] {
    TZQBLocalProcedureManager procedure(&Db());
    procedure.Prepare(u"readsecret");
    std::unique_ptr<TZQBCursor> none(procedure.Execute());
    read = procedure.ParamValues()->Params(0)->AsInteger();
  });
  TZQBUser* during = Session().CurrentUser();
  // Without Execute on the procedure the caller cannot run it.
  auto* procedure =
      dynamic_cast<TZQBPrivilegedConfigObject*>(Db().Catalog()->FindProcedure(u"readsecret", true));
  ASSERT_NE(procedure, nullptr);
  Session().PopCurrentUser();
  procedure->RevokePrivilege(Session().Config()->PublicRole(), ZQBPrivilegeExecute);
  procedure->GrantPrivilege(Session().Config()->SystemUser(), bob, ZQBPrivilegeSelect);
  procedure->ResetReferences();
  Session().PushCurrentUser();
  Session().SetCurrentUser(bob);
  const int32_t refused = ErrorCodeOf([&] {
    TZQBLocalProcedureManager denied(&Db());
    denied.Prepare(u"readsecret");
  });
  Session().PopCurrentUser();
  EXPECT_NE(direct, 0);
  EXPECT_EQ(call, 0);
  EXPECT_EQ(read, 7);
  EXPECT_EQ(during, bob);
  EXPECT_EQ(refused, 503);
}

// LOG EVENT writes an event of its category under function code 500 with
// the evaluated text and the logged-in user; a failing script is logged
// under 361 ("Execute Script") and raised again.
struct TLogReader : zqbsessiontest::TSessionTest {
  using zqbsessiontest::TSessionTest::ReadLog;
  using zqbsessiontest::TSessionTest::TEvent;
};

TEST_F(ScriptManagers, LogEventWritesItsEventAndAFailedRunIsLogged) {
  auto script = PrepareScript(
      "SCRIPT BEGIN LOG WARNING EVENT 'watch ' || 'out'; LOG 'plain'; "
      "RAISE ERROR CODE 10007 MESSAGE 'late'; END");
  EXPECT_EQ(ErrorCodeOf([&] { script->Execute(); }), 10007);
  std::vector<TLogReader::TEvent> events = TLogReader::ReadLog(Session());
  std::vector<std::string> seen;
  for (const auto& e : events)
    seen.push_back(std::to_string(e.Category) + " " + std::to_string(e.FunctionCode) + " " +
                   std::to_string(e.ErrorCode) + " " + U8(e.Description) + " " + U8(e.UserName));
  EXPECT_NE(std::find(seen.begin(), seen.end(), "1 500 0 watch out Administrator"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "0 500 0 plain Administrator"), seen.end());
  bool failure = false;
  for (const auto& e : events) failure = failure || (e.FunctionCode == 361 && e.ErrorCode == 10007);
  EXPECT_TRUE(failure);
}

// A database that USE opened is closed when the body ends, also when it
// ends by an exception, so that it is never held open until the session
// closes.
TEST_F(ScriptManagers, ADatabaseUseOpenedIsClosedWhenTheBodyEndsOrFails) {
  TZQBDatabaseContainer* other = Session().BeginCreateDatabase(u"other");
  other->SetPath(u"other");
  Session().EndCreateDatabase(other);
  auto useCount = [&] {
    TZQBDatabaseManager* manager = Session().OpenDatabase(u"other", ltShared);
    const int32_t count = static_cast<TZQBLocalDatabaseManager*>(manager)->UseCount();
    Session().CloseDatabase(manager);
    return count;
  };
  struct TCase {
    const char* Text;
    int32_t Code;
  } cases[] = {
      {"SCRIPT (OUT d VARCHAR(20)) BEGIN USE other; SET d = CURRENT_DATABASE(); END", 0},
      {"SCRIPT (OUT d VARCHAR(20)) BEGIN USE other; SET d = CURRENT_DATABASE(); "
       "RAISE ERROR CODE 10008 MESSAGE 'after use'; END",
       10008},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    auto script = PrepareScript(c.Text);
    EXPECT_EQ(ErrorCodeOf([&] { script->Execute(); }), c.Code);
    EXPECT_EQ(U8(script->ParamValues()->Params(0)->AsString()), "other");
    script.reset();
    // Our own open is the only one.
    EXPECT_EQ(useCount(), 1);
  }
}

// SET PROGRESS asks the session's progress handler; an answer to stop sets
// ABORTED().
TEST_F(ScriptManagers, SetProgressAnsweredWithStopSetsAborted) {
  std::vector<int32_t> seen;
  Session().SetOnProgress([&](int32_t Percent, bool& Continue) {
    seen.push_back(Percent);
    Continue = Percent < 50;
  });
  auto script = PrepareScript(
      "SCRIPT (OUT a BOOLEAN, OUT b BOOLEAN) BEGIN SET PROGRESS TO 10; SET a = ABORTED(); "
      "SET PROGRESS TO 60; SET b = ABORTED(); END");
  script->Execute();
  Session().SetOnProgress(nullptr);
  EXPECT_FALSE(script->ParamValues()->Params(0)->AsBoolean());
  EXPECT_TRUE(script->ParamValues()->Params(1)->AsBoolean());
  EXPECT_NE(std::find(seen.begin(), seen.end(), 60), seen.end());
}

// A procedure's cursor declared WITH RETURN becomes the caller's result
// cursor; freeing the cursor hands its statement back to the database.
TEST_F(ScriptManagers, AProceduresReturnCursorIsTheCallersAndOwnsItsStatement) {
  CreateCities();
  Run("CREATE PROCEDURE \"paris\" () BEGIN DECLARE c CURSOR WITH RETURN FOR s; "
      "PREPARE s FROM 'SELECT \"id\" FROM \"c\" WHERE \"city\" = ''Paris'''; OPEN c; END");
  const int32_t opened = Db().UseCount();
  TZQBProcedureManager* procedure = Db().PrepareProcedure(u"paris");
  {
    std::unique_ptr<TZQBCursor> result(procedure->Execute());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(CursorColumn(*result, u"id"), (std::vector<std::string>{"1", "3"}));
    // The statement behind the cursor keeps the database open once more.
    EXPECT_GT(Db().UseCount(), opened);
  }
  EXPECT_EQ(Db().UseCount(), opened);
  Db().FreeProcedureManager(procedure);
}

// A bare RAISE raises the caught exception again with its code, message,
// line and column; a RAISE with a code raises at its own position.
TEST_F(ScriptManagers, ABareRaiseKeepsTheCaughtExceptionsPosition) {
  auto script = PrepareScript(
      "SCRIPT\n"
      "BEGIN\n"
      "  BEGIN\n"
      "    RAISE ERROR CODE 10003 MESSAGE 'inner';\n"
      "  EXCEPTION\n"
      "    RAISE;\n"
      "  END;\n"
      "END");
  try {
    script->Execute();
    ADD_FAILURE() << "no exception";
  } catch (const EZQBException& E) {
    EXPECT_EQ(E.ErrorCode(), 10003);
    EXPECT_EQ(U8(E.ErrorMsg()), "inner");
    EXPECT_EQ(E.ErrorLine(), 4);
    EXPECT_EQ(E.ErrorColumn(), 5);
  }
}

// With WantDebugExceptions a failing statement stops the script like a
// breakpoint; the run then ends with Stopped True. Without it the failure
// reaches the session once, as the last notification.
TEST_F(ScriptManagers, AnExceptionStopsADebuggedScriptWhenAskedFor) {
  for (const bool pause : {true, false}) {
    SCOPED_TRACE(pause);
    auto script = PrepareScript(
        "SCRIPT\n"
        "BEGIN\n"
        "EXECUTE IMMEDIATE 'DELETE FROM \"missing\"';\n"
        "END");
    script->SetWantDebugExceptions(pause);
    TDebugEvents events;
    std::atomic<bool> pausing{false};
    Session().SetOnDebugNotification([&](int32_t Line, const std::exception* E, bool Pause) {
      std::lock_guard<std::mutex> guard(events.Lock);
      if (E != nullptr) events.Lines.push_back(Line);
      if (E != nullptr && Pause) pausing = true;
    });
    Session().SetOnDebugCompletion([&](bool Stopped) {
      events.Stopped = Stopped;
      events.Completed = true;
    });
    script->Debug();
    if (pause) {
      ASSERT_TRUE(zqbtest::WaitUntil([&] { return pausing.load(); }));
      EXPECT_FALSE(events.Completed);
      script->Resume();
    }
    ASSERT_TRUE(zqbtest::WaitUntil([&] { return events.Completed.load(); }));
    EXPECT_TRUE(events.Stopped);
    EXPECT_GE(events.Count(), 1u);
    EXPECT_EQ(events.Last(), 3);
    Session().SetOnDebugNotification(nullptr);
    Session().SetOnDebugCompletion(nullptr);
  }
}

}  // namespace
