// Remote procedures and scripts against a real server process: output
// parameters and result cursors, errors that leave the session usable, and
// the script debugger driven through the server (breakpoints, 9004 with the
// variables read inside the handler, steps, resume, 9005, the result), a
// debugger client that stalls past the server's time-out, and requests on
// handles the server does not know.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/foundation/zqbstrlist.h"
#include "engine/remote/zqbremotecursor.h"
#include "engine/services/zqbprocmgr.h"
#include "engine/services/zqbscriptmgr.h"
#include "engine/services/zqbsocket.h"
#include "engine/services/zqbstmtmgr.h"
#include "engine/values/zqbparams.h"
#include "tests/engine/remote/zqbremoteworld.h"

namespace {

using namespace zqbremotetest;

std::vector<int32_t> Ids(TZQBCursor* Cursor) {
  std::vector<int32_t> ids;
  std::unique_ptr<TZQBCursorRow> row(Cursor->CreateRow(true));
  const int32_t at = Cursor->Columns()->FindColumn(u"ID", true)->Position();
  for (Cursor->First(); !Cursor->EoF() && ids.size() < 100; Cursor->Next()) {
    Cursor->GetCurrentRow(row.get(), false);
    ids.push_back(row->Values()->Items(at)->AsInteger());
  }
  return ids;
}

class RemoteRoutines : public TRemoteTest {
 protected:
  void SetUp() override {
    TRemoteTest::SetUp();
    StartServer({"--timeout", "3"});
    Session = &LoggedIn();
    Db = Session->OpenDatabase(u"db", ltShared);
    for (int32_t id : {1, 2, 3}) Run(u"INSERT INTO \"t\" VALUES (" + U16(std::to_string(id)) + u")");
  }
  void TearDown() override {
    if (HasFailure() && Server) std::fprintf(stderr, "server:\n%s\n", Server->Lines().c_str());
    TRemoteTest::TearDown();
  }
  void Run(const std::u16string& Text) {
    TZQBStatementManager* statement = Db->PrepareStatement(Text);
    std::unique_ptr<TZQBCursor>(statement->Execute());
    Db->FreeStatementManager(statement);
  }
  TZQBRemoteSessionManager* Session = nullptr;
  TZQBDatabaseManager* Db = nullptr;
};

TEST_F(RemoteRoutines, AProcedureGivesItsOutputParametersAndItsResultCursor) {
  Run(u"CREATE PROCEDURE \"addto\" (IN \"x\" INTEGER, INOUT \"y\" INTEGER) BEGIN SET y = y + 2 * x; END");
  Run(u"CREATE PROCEDURE \"ids\" () BEGIN DECLARE c CURSOR WITH RETURN FOR s; "
      u"PREPARE s FROM 'SELECT ID FROM \"t\" WHERE ID > 1'; OPEN c; END");
  TZQBProcedureManager* addto = Db->PrepareProcedure(u"addto");
  ASSERT_EQ(addto->ParamValues()->Count(), 2);
  addto->ParamValues()->FindByName(u"x")->SetAsInteger(5);
  addto->ParamValues()->FindByName(u"y")->SetAsInteger(1);
  EXPECT_EQ(addto->Execute(), nullptr);
  EXPECT_EQ(addto->ParamValues()->FindByName(u"y")->AsInteger(), 11);
  // Executed again with the output as its input.
  EXPECT_EQ(addto->Execute(), nullptr);
  EXPECT_EQ(addto->ParamValues()->FindByName(u"y")->AsInteger(), 21);
  Db->FreeProcedureManager(addto);
  EXPECT_EQ(addto, nullptr);

  TZQBProcedureManager* ids = Db->PrepareProcedure(u"ids");
  std::unique_ptr<TZQBCursor> cursor(ids->Execute());
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(Ids(cursor.get()), (std::vector<int32_t>{2, 3}));
  cursor.reset();
  Db->FreeProcedureManager(ids);
}

TEST_F(RemoteRoutines, AFailingProcedureReportsItsErrorAndTheSessionGoesOn) {
  Run(u"CREATE PROCEDURE \"boom\" () BEGIN RAISE ERROR CODE 10005 MESSAGE 'bad'; END");
  TZQBProcedureManager* boom = Db->PrepareProcedure(u"boom");
  std::u16string message;
  EXPECT_EQ(ErrorOf([&] { std::unique_ptr<TZQBCursor>(boom->Execute()); }, &message), 10005);
  EXPECT_NE(message.find(u"bad"), std::u16string::npos);
  // With progress asked for, the session's progress still ends.
  boom->SetWantProgress(true);
  EXPECT_EQ(ErrorOf([&] { std::unique_ptr<TZQBCursor>(boom->Execute()); }), 10005);
  EXPECT_EQ(ErrorOf([&] { Db->PrepareProcedure(u"nosuch"); }) != 0, true);
  Db->FreeProcedureManager(boom);
  Run(u"INSERT INTO \"t\" VALUES (4)");
  // Closing the database frees what was prepared in it, on both ends.
  Db->PrepareProcedure(u"boom");
  Db->PrepareScript(u"SCRIPT BEGIN END");
  EXPECT_EQ(ErrorOf([&] { Session->CloseDatabase(Db); }), 0);
  Db = Session->OpenDatabase(u"db", ltShared);
  Run(u"INSERT INTO \"t\" VALUES (5)");
}

TEST_F(RemoteRoutines, AScriptRunsWithParametersAndReturnsItsCursor) {
  TZQBScriptManager* script = Db->PrepareScript(
      u"SCRIPT (IN a INTEGER, OUT r INTEGER)\nBEGIN\nSET r = a * 3;\nEND");
  ASSERT_EQ(script->ParamValues()->Count(), 2);
  script->ParamValues()->FindByName(u"a")->SetAsInteger(4);
  EXPECT_EQ(script->Execute(), nullptr);
  EXPECT_EQ(script->ParamValues()->FindByName(u"r")->AsInteger(), 12);
  Db->FreeScriptManager(script);

  TZQBScriptManager* ids = Db->PrepareScript(
      u"SCRIPT\nBEGIN\nDECLARE c CURSOR WITH RETURN FOR s;\nPREPARE s FROM 'SELECT ID FROM \"t\"';\nOPEN c;\nEND");
  std::unique_ptr<TZQBCursor> cursor(ids->Execute());
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(Ids(cursor.get()), (std::vector<int32_t>{1, 2, 3}));
  // The script keeps the cursor it returned: it is handed out once only.
  EXPECT_EQ(std::unique_ptr<TZQBCursor>(ids->GetDebugCursor()), nullptr);
  cursor.reset();
  EXPECT_EQ(std::unique_ptr<TZQBCursor>(ids->GetDebugCursor()), nullptr);
  Db->FreeScriptManager(ids);
  TZQBScriptManager* failing = Db->PrepareScript(u"SCRIPT\nBEGIN\nRAISE ERROR CODE 10007 MESSAGE 'no';\nEND");
  std::u16string message;
  EXPECT_EQ(ErrorOf([&] { std::unique_ptr<TZQBCursor>(failing->Execute()); }, &message), 10007);
  Db->FreeScriptManager(failing);
  EXPECT_EQ(ErrorOf([&] { Db->PrepareScript(u"SCRIPT BEGIN SET ; END"); }), 700);
}

// What the debugger's call-backs told the client, and what its handler read
// of the paused script.
struct TDebugLog {
  std::mutex Lock;
  std::vector<int32_t> Lines;
  std::vector<std::u16string> Values;
  std::vector<int32_t> Names;
  int32_t ControlInside = 0;
  std::atomic<int32_t> Completions{0};
  std::atomic<bool> Stopped{false};
};

constexpr char16_t kDebugged[] =
    u"SCRIPT (OUT n INTEGER)\n"
    u"BEGIN DECLARE a INTEGER;\n"
    u"SET a = 1;\n"
    u"SET a = 2;\n"
    u"SET a = 3;\n"
    u"SET n = a;\n"
    u"END";

TEST_F(RemoteRoutines, TheDebuggerStopsStepsReadsVariablesAndResumesThroughTheServer) {
  TZQBScriptManager* script = Db->PrepareScript(kDebugged);
  TDebugLog log;
  Session->SetOnDebugNotification([&](int32_t Line, const std::exception* E, bool) {
    // Inside the handler the script is paused: its variables and
    // breakpoints are served, a control is refused.
    const TZQBVariableData a = script->GetVariableData(u"a");
    TZQBStringsList names;
    script->GetVariableNames(names);
    std::lock_guard<std::mutex> guard(log.Lock);
    log.Lines.push_back(E == nullptr ? Line : -Line);
    log.Values.push_back(a.Value);
    log.Names.push_back(names.Count());
    if (log.Lines.size() == 1) {
      log.ControlInside = ErrorOf([&] { script->Resume(); });
      EXPECT_TRUE(script->SetBreakpoint(5));
    }
  });
  Session->SetOnDebugCompletion([&](bool Stopped) {
    log.Stopped = Stopped;
    ++log.Completions;
  });
  script->SetWantDebug(true);
  EXPECT_FALSE(script->SetBreakpoint(2));
  ASSERT_TRUE(script->SetBreakpoint(3));
  EXPECT_TRUE(script->BreakpointSet(3));
  // Debug answers once the script stopped at its breakpoint, after 9004.
  script->Debug();
  {
    std::lock_guard<std::mutex> guard(log.Lock);
    ASSERT_EQ(log.Lines, (std::vector<int32_t>{3}));
    EXPECT_EQ(log.Values[0], u"NULL");
    EXPECT_EQ(log.Names[0], 1);
    EXPECT_EQ(log.ControlInside, ZQB_ERR_INVALID_REQUEST);
  }
  script->StepOver();
  EXPECT_EQ(script->GetVariableData(u"a").Value, u"1");
  // Resume runs to the breakpoint the handler set.
  script->Resume();
  {
    std::lock_guard<std::mutex> guard(log.Lock);
    EXPECT_EQ(log.Lines, (std::vector<int32_t>{3, 4, 5}));
    EXPECT_EQ(log.Values.back(), u"2");
  }
  // A pause of a script at a stop answers at once.
  script->Pause();
  EXPECT_EQ(log.Completions.load(), 0);
  script->RemoveBreakpoint(5);
  script->Resume();
  // The end: 9005 before Resume answered, then the result.
  EXPECT_EQ(log.Completions.load(), 1);
  EXPECT_FALSE(log.Stopped);
  std::unique_ptr<TZQBCursor>(script->GetDebugCursor());
  EXPECT_EQ(script->ParamValues()->FindByName(u"n")->AsInteger(), 3);
  EXPECT_EQ(ErrorOf([&] { script->Resume(); }), 701);

  // Debugging again and stopping at the first pause.
  script->Debug();
  script->Stop();
  EXPECT_EQ(log.Completions.load(), 2);
  EXPECT_TRUE(log.Stopped);
  // Without WantDebug the script runs to its end before Debug answers.
  script->SetWantDebug(false);
  script->Debug();
  std::unique_ptr<TZQBCursor>(script->GetDebugCursor());
  EXPECT_EQ(script->ParamValues()->FindByName(u"n")->AsInteger(), 3);
  EXPECT_EQ(log.Completions.load(), 2);
  Session->SetOnDebugNotification(nullptr);
  Session->SetOnDebugCompletion(nullptr);
  Db->FreeScriptManager(script);
}

TEST_F(RemoteRoutines, ADebuggerClientThatStallsPastTheTimeOutIsDroppedAndItsScriptStopped) {
  TZQBScriptManager* script = Db->PrepareScript(kDebugged);
  std::atomic<bool> dropped{false};
  Session->SetOnDebugNotification([&](int32_t, const std::exception*, bool) {
    // Stalls: the server sends nothing more until it gives up on the answer
    // and closes the connection, which makes the socket readable.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && !dropped)
      dropped = Session->Socket()->SocketWrapper().WaitForData(100);
  });
  script->SetWantDebug(true);
  ASSERT_TRUE(script->SetBreakpoint(3));
  const int32_t code = ErrorOf([&] { script->Debug(); });
  EXPECT_TRUE(dropped);
  EXPECT_EQ(code, ZQB_ERR_CONNECTION_LOST);
  Session->SetOnDebugNotification(nullptr);
  // The session came back; its script was stopped, not left paused.
  EXPECT_EQ(ErrorOf([&] { script->Resume(); }), 701);
  Db->FreeScriptManager(script);
}

TEST_F(RemoteRoutines, ProcedureAndScriptRequestsOnUnknownHandlesGive1103) {
  TRawClient raw(Port);
  ASSERT_NE(raw.Connect(), 0);
  ASSERT_EQ(raw.Login(u"Administrator", kAdminPassword), 0);
  for (int32_t code : {261, 262, 361, 362, 363, 364, 365, 368, 369, 370, 371, 372, 373, 374}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(raw.Request(code, [](TZQBMemoryStream& S) {
      S.WriteInteger(77);
      S.WriteInteger(0);
    }),
              ZQB_ERR_INVALID_REQUEST);
  }
  // A database handle the client did not open.
  EXPECT_EQ(raw.Request(260, [](TZQBMemoryStream& S) {
    S.WriteInteger(5);
    S.WriteString(u"p");
  }),
            ZQB_ERR_INVALID_REQUEST);
  EXPECT_EQ(raw.Request(360, [](TZQBMemoryStream& S) {
    S.WriteInteger(5);
    S.WriteString(u"SCRIPT BEGIN END");
  }),
            ZQB_ERR_INVALID_REQUEST);
}

}  // namespace
