/*
 * Drives a script that lives on the server through the handle its prepare request returned. Each
 * operation writes that handle and its arguments into a request, sends it with the session's
 * RemoteCall and reads any reply in a callback, so server errors arrive here as exceptions.
 * Execute leaves the whole exchange to a helper shared with other routines, while a debugging run
 * is split: Debug starts it and GetDebugCursor collects its results. The two share the progress
 * state, begun by the first and ended by the second, and both go through the object's parameter
 * values.
 */
#include "engine/remote/zqbremotescript.h"

#include <memory>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstrlist.h"
#include "engine/remote/zqbremotecursor.h"
#include "engine/remote/zqbremoteproto.h"
#include "engine/remote/zqbremotesession.h"
#include "engine/remote/zqbremotestmt.h"
#include "engine/values/zqbparams.h"

TZQBRemoteScriptManager::TZQBRemoteScriptManager(TZQBRemoteDatabaseManager* DatabaseManagerToUse,
                                                 int32_t ServerHandleToUse)
    : FDatabaseManager(DatabaseManagerToUse), FServerHandle(ServerHandleToUse) {
  FDatabaseManager->ScriptManagers().AddObject(this, false);
}

TZQBRemoteScriptManager::~TZQBRemoteScriptManager() {
  FDatabaseManager->ScriptManagers().RemoveObject(this, false);
  // A destructor must not throw, and the connection may be gone by now, so a failed free is
  // dropped.
  ZQBQuietly([&] {
    FDatabaseManager->SessionManager()->RemoteCall(
        ZQB_REQ_FREE_SCRIPT, IntToString(FServerHandle),
        [&](TZQBMemoryStream& S) { S.WriteInteger(FServerHandle); }, nullptr);
  });
}

TZQBParamValuesOwner TZQBRemoteScriptManager::CreateParamValues() {
  return TZQBParamValuesOwner(new TZQBParamValues(FDatabaseManager->SessionManager()->GetCharacterSet()),
                              [](TZQBParamValues* Values) { delete Values; });
}

TZQBCursor* TZQBRemoteScriptManager::Execute() {
  return ZQBExecuteRemoteRoutine(FDatabaseManager, *this, ZQB_REQ_EXECUTE_SCRIPT, FServerHandle, true, FElapsedTime);
}

void TZQBRemoteScriptManager::Debug() {
  TZQBRemoteSessionManager* session = FDatabaseManager->SessionManager();
  // The progress runs from here to GetDebugCursor.
  if (WantProgress()) session->StartProgress();
  try {
    session->RemoteCall(
        ZQB_REQ_DEBUG_SCRIPT, IntToString(FServerHandle),
        [&](TZQBMemoryStream& S) {
          S.WriteInteger(FServerHandle);
          S.WriteBoolean(WantProgress());
          S.WriteBoolean(WantStatusMessages());
          S.WriteBoolean(WantLogMessages());
          S.WriteBoolean(WantDebug());
          // Servers before 2.02 do not get this field. They would take its byte for the start of
          // the parameter values that follow.
          if (session->ServerEngineVersion() >= ZQB_VERSION_2_02) S.WriteBoolean(WantDebugExceptions());
          ParamValues()->Save(S);
        },
        nullptr);
  } catch (...) {
    // After a failed start the progress is ended here instead of in GetDebugCursor. Ending it
    // quietly keeps a second failure from replacing the error that is rethrown.
    if (WantProgress()) ZQBQuietly([&] { session->EndProgress(); });
    throw;
  }
}

TZQBCursor* TZQBRemoteScriptManager::GetDebugCursor() {
  TZQBRemoteSessionManager* session = FDatabaseManager->SessionManager();
  std::unique_ptr<TZQBRemoteCursor> cursor;
  // Ends the progress begun by Debug however this method is left, also when the request fails or
  // its reply cannot be read.
  struct TEndProgress {
    TZQBRemoteScriptManager& Script;
    TZQBRemoteSessionManager& Session;
    ~TEndProgress() {
      if (Script.WantProgress()) ZQBQuietly([&] { Session.EndProgress(); });
    }
  } endProgress{*this, *session};
  session->RemoteCall(
      ZQB_REQ_GET_SCRIPT_CURSOR, {}, [&](TZQBMemoryStream& S) { S.WriteInteger(FServerHandle); },
      [&](TZQBMemoryStream& S) {
        // The reads must keep the order of the reply: output parameters, elapsed time, then the
        // cursor, which takes what follows.
        ParamValues()->LoadOutputParams(S);
        FElapsedTime = uint32_t(S.ReadInteger());
        cursor.reset(ZQBReadRemoteResultCursor(FDatabaseManager, S));
      });
  // The caller owns the cursor from here on; until now an exception would have freed it.
  return cursor.release();
}

// The three breakpoint calls differ in the request code alone. A false is the server's answer,
// since a failed request throws instead of returning.
bool TZQBRemoteScriptManager::Breakpoint(int32_t Code, int32_t LineNumber) {
  bool result = false;
  FDatabaseManager->SessionManager()->RemoteCall(
      Code, {},
      [&](TZQBMemoryStream& S) {
        S.WriteInteger(FServerHandle);
        S.WriteInteger(LineNumber);
      },
      [&](TZQBMemoryStream& S) { result = S.ReadBoolean(); });
  return result;
}

bool TZQBRemoteScriptManager::SetBreakpoint(int32_t LineNumber) {
  return Breakpoint(ZQB_REQ_SET_SCRIPT_BREAKPOINT, LineNumber);
}

bool TZQBRemoteScriptManager::BreakpointSet(int32_t LineNumber) {
  return Breakpoint(ZQB_REQ_SCRIPT_BREAKPOINT, LineNumber);
}

bool TZQBRemoteScriptManager::RemoveBreakpoint(int32_t LineNumber) {
  return Breakpoint(ZQB_REQ_REMOVE_SCRIPT_BREAKPOINT, LineNumber);
}

void TZQBRemoteScriptManager::Control(int32_t Code) {
  FDatabaseManager->SessionManager()->RemoteCall(Code, {}, [&](TZQBMemoryStream& S) { S.WriteInteger(FServerHandle); },
                                                 nullptr);
}

void TZQBRemoteScriptManager::Pause() { Control(ZQB_REQ_PAUSE_SCRIPT); }
void TZQBRemoteScriptManager::StepOver() { Control(ZQB_REQ_STEP_OVER_SCRIPT); }
void TZQBRemoteScriptManager::StepInto() { Control(ZQB_REQ_STEP_INTO_SCRIPT); }
void TZQBRemoteScriptManager::Resume() { Control(ZQB_REQ_RESUME_SCRIPT); }
void TZQBRemoteScriptManager::Stop() { Control(ZQB_REQ_STOP_SCRIPT); }

void TZQBRemoteScriptManager::GetVariableNames(TZQBStringsList& VariableNames) {
  // Emptied before the call, so that a failed request does not leave the names of an earlier one
  // behind.
  VariableNames.Clear();
  FDatabaseManager->SessionManager()->RemoteCall(
      ZQB_REQ_GET_SCRIPT_VARIABLE_NAMES, {}, [&](TZQBMemoryStream& S) { S.WriteInteger(FServerHandle); },
      [&](TZQBMemoryStream& S) { VariableNames.Load(S); });
}

TZQBVariableData TZQBRemoteScriptManager::GetVariableData(const std::u16string& VariableName) {
  TZQBVariableData data;
  FDatabaseManager->SessionManager()->RemoteCall(
      ZQB_REQ_GET_SCRIPT_VARIABLE_DATA, {},
      [&](TZQBMemoryStream& S) {
        S.WriteInteger(FServerHandle);
        S.WriteString(VariableName);
      },
      [&](TZQBMemoryStream& S) {
        // The fields come without tags, so this order is part of the protocol.
        S.ReadString(data.Name);
        data.VariableType = S.ReadInteger();
        data.Line = S.ReadInteger();
        data.Column = S.ReadInteger();
        S.ReadString(data.DataType);
        data.Count = S.ReadInteger();
        S.ReadString(data.Value);
      });
  return data;
}
