// The server's handlers of the script requests (360-374) and the debugger's
// call-backs. A script is prepared in a database the client opened and
// reached by a handle of the client's session. Debugging runs the script on
// the engine's debug thread; the request that started or moved it (363,
// 368-372) waits for the debug event, which the debugger's handlers signal
// after their call-back to the client: at a pause (9004, during which the
// client's reads and breakpoints are served on the debug thread) and at the
// end (9005). Only one of the two threads uses the connection at a time: the
// debug thread only while the connection thread waits.
//
//   idle --363 [Debug]--> running --pause [9004, at stop]--> at stop
//   at stop --369 StepOver / 371 Resume--> running
//   at stop --368 Pause / 370 StepInto--> at stop (answered at once)
//   running | at stop --end or 372 Stop [9005]--> idle
//   any --connection lost while waiting--> the script is stopped
#include <memory>

#include "engine/catalog/zqbcursor.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstrlist.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/execution/zqbscriptmgrs.h"
#include "engine/remote/zqbremoteproto.h"
#include "engine/remote/zqbserver.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbscriptmgr.h"
#include "engine/values/zqbparams.h"
#include "platform/zqbpltext.h"

// ---- Debug event --------------------------------------------------------------------------------

void TZQBServerThread::ResetDebugEvent() {
  std::lock_guard<std::mutex> guard(FDebugLock);
  FDebugSignalled = false;
  FDebugConnectionLost = false;
}

void TZQBServerThread::SignalDebugEvent(bool ConnectionLost) {
  {
    std::lock_guard<std::mutex> guard(FDebugLock);
    FDebugSignalled = true;
    if (ConnectionLost) FDebugConnectionLost = true;
  }
  FDebugCondition.notify_all();
}

bool TZQBServerThread::WaitForDebugEvent() {
  std::unique_lock<std::mutex> lock(FDebugLock);
  FDebugCondition.wait(lock, [&] { return FDebugSignalled || Terminated(); });
  FDebugSignalled = false;
  return !FDebugConnectionLost && !Terminated() && ClientSocketWrapper()->Connected();
}

void TZQBServerThread::Terminate() {
  TZQBServerClientThread::Terminate();
  {
    std::lock_guard<std::mutex> guard(FDebugLock);
  }
  FDebugCondition.notify_all();
}

// ---- Debugger call-backs (on the debug thread) ----------------------------------------------------

void TZQBServerThread::DebugNotificationCallback(int32_t Line, const std::exception* Exception,
                                                 bool PauseOnException) {
  std::unique_ptr<TZQBCommsRequest> answer;
  try {
    answer = Callback(ZQB_CB_DEBUG_NOTIFICATION, [&](TZQBMemoryStream& S) {
      S.WriteInteger(Line);
      if (Exception == nullptr) {
        S.WriteInteger(0);
        return;
      }
      if (const auto* engine = dynamic_cast<const EZQBException*>(Exception)) {
        S.WriteInteger(engine->ErrorCode());
        S.WriteString(engine->ErrorMsg());
        S.WriteInteger(engine->ErrorLine());
        S.WriteInteger(engine->ErrorColumn());
        return;
      }
      const auto* base = dynamic_cast<const EZQBBaseException*>(Exception);
      S.WriteInteger(ZQB_ERR_NON_ENGINE);
      S.WriteString(base != nullptr ? base->Message() : zqbpl::Utf8ToUtf16(Exception->what()));
      S.WriteInteger(0);
      S.WriteInteger(0);
    });
  } catch (...) {
  }
  const bool lost = !answer;
  if (answer) FCommsManager->PutRequest(std::move(answer));
  // A pause waits for a control; the report of a failed run is followed by
  // the completion, which signals then.
  if (PauseOnException || lost) {
    if (TZQBServerUserSessionManager* session =
            FEngineManager->AcquireServerSession(FSessionHandle.load(), false))
      session->SetDebugAtStop(PauseOnException && !lost);
    SignalDebugEvent(lost);
  }
}

void TZQBServerThread::DebugCompletionCallback(bool Stopped, bool WantDebug) {
  bool lost = false;
  if (WantDebug) {
    std::unique_ptr<TZQBCommsRequest> answer;
    try {
      answer = Callback(ZQB_CB_DEBUG_COMPLETION, [&](TZQBMemoryStream& S) { S.WriteBoolean(Stopped); });
    } catch (...) {
    }
    lost = !answer;
    if (answer) FCommsManager->PutRequest(std::move(answer));
  }
  if (TZQBServerUserSessionManager* session = FEngineManager->AcquireServerSession(FSessionHandle.load(), false))
    session->SetDebugAtStop(false);
  SignalDebugEvent(lost);
}

// ---- Requests ------------------------------------------------------------------------------------

void TZQBServerThread::HandleScript(int32_t Code, TZQBCommsRequest& Request, TZQBServerUserSessionManager& Session,
                                    bool InCallback) {
  TZQBMemoryStream& S = Request.ReadStream();
  if (Code == ZQB_REQ_PREPARE_SCRIPT) {
    HandlePrepare<TZQBScriptManager>(Request, Session, &TZQBDatabaseManager::PrepareScript);
    return;
  }
  const int32_t handle = S.ReadInteger();
  TZQBScriptManager* script = Session.FindClientObject<TZQBScriptManager>(handle);
  // Inside a call-back the script is paused on the debug thread: a control
  // would move it on while the call-back still holds the connection.
  const bool control = Code >= ZQB_REQ_PAUSE_SCRIPT && Code <= ZQB_REQ_STOP_SCRIPT;
  if (script == nullptr || (InCallback && (control || Code < ZQB_REQ_GET_SCRIPT_CURSOR))) {
    WriteInvalidRequest(Request);
    return;
  }
  const int32_t dbHandle = Session.ClientObjectDatabase<TZQBScriptManager>(handle);
  switch (Code) {
    case ZQB_REQ_FREE_SCRIPT:
      ClearCallbacks(Session);
      Session.SetDebugAtStop(false);
      Session.FreeClientObject<TZQBScriptManager>(handle);
      Request.StartWriting(0);
      return;
    case ZQB_REQ_EXECUTE_SCRIPT: {
      script->SetWantProgress(S.ReadBoolean());
      script->SetWantStatusMessages(S.ReadBoolean());
      script->SetWantLogMessages(S.ReadBoolean());
      ZQBCheckRequestCount(S, ZQB_MAX_REQUEST_VALUES, 1);
      script->ParamValues()->Load(S);
      struct TClear {
        TZQBServerUserSessionManager& Session;
        ~TClear() { ClearCallbacks(Session); }
      } clear{Session};
      TProgressSessionScope progressSession(*this, Session);
      InstallCallbacks(Session, script->WantProgress(), script->WantStatusMessages(), script->WantLogMessages());
      TZQBCursor* result = script->Execute();
      // The script keeps the cursor it returned: it is handed out once.
      if (result != nullptr && result == Session.ClientScriptResult(handle)) result = nullptr;
      TZQBLocalCursor* local = nullptr;
      int32_t cursorHandle = 0;
      if (!AdoptResultCursor(Session, dbHandle, std::unique_ptr<TZQBCursor>(result), local, cursorHandle)) {
        WriteInvalidRequest(Request);
        return;
      }
      Session.SetClientScriptResult(handle, result);
      Request.StartWriting(0);
      TZQBMemoryStream& W = Request.WriteStream();
      script->ParamValues()->SaveOutputParams(W);
      if (FClientVersion >= ZQB_VERSION_1_06) W.WriteInteger(int32_t(script->ElapsedTime()));
      WriteResultCursor(W, local, cursorHandle);
      return;
    }
    case ZQB_REQ_DEBUG_SCRIPT: {
      script->SetWantProgress(S.ReadBoolean());
      script->SetWantStatusMessages(S.ReadBoolean());
      script->SetWantLogMessages(S.ReadBoolean());
      script->SetWantDebug(S.ReadBoolean());
      script->SetWantDebugExceptions(FClientVersion >= ZQB_VERSION_2_02 && S.ReadBoolean());
      ZQBCheckRequestCount(S, ZQB_MAX_REQUEST_VALUES, 1);
      script->ParamValues()->Load(S);
      ClearCallbacks(Session);
      // A run still being debugged is stopped first, with no handler left
      // to report its end: the new run's waiting request must hear only of
      // the new run.
      if (auto* running = dynamic_cast<TZQBLocalScriptManager*>(script); running != nullptr && running->Debugging())
        ZQBQuietly([&] { script->Stop(); });
      InstallCallbacks(Session, script->WantProgress(), script->WantStatusMessages(), script->WantLogMessages());
      // The handlers reach the connection thread the session has when they
      // run, which is the one waiting for the debug event.
      TZQBServerUserSessionManager* session = &Session;
      const bool wantDebug = script->WantDebug();
      if (wantDebug)
        Session.SetOnDebugNotification([session](int32_t Line, const std::exception* E, bool Pause) {
          if (TZQBServerThread* thread = session->Thread()) thread->DebugNotificationCallback(Line, E, Pause);
        });
      // The completion always signals the waiting request; the client hears
      // of it only when it debugs.
      Session.SetOnDebugCompletion([session, wantDebug](bool Stopped) {
        if (TZQBServerThread* thread = session->Thread()) thread->DebugCompletionCallback(Stopped, wantDebug);
      });
      Session.SetDebugAtStop(false);
      Session.SetClientScriptResult(handle, nullptr);
      ResetDebugEvent();
      try {
        script->Debug();
      } catch (...) {
        ClearCallbacks(Session);
        throw;
      }
      break;
    }
    case ZQB_REQ_GET_SCRIPT_CURSOR: {
      TZQBCursor* result = script->GetDebugCursor();
      if (result != nullptr && result == Session.ClientScriptResult(handle)) result = nullptr;
      if (!InCallback) ClearCallbacks(Session);
      TZQBLocalCursor* local = nullptr;
      int32_t cursorHandle = 0;
      if (!AdoptResultCursor(Session, dbHandle, std::unique_ptr<TZQBCursor>(result), local, cursorHandle)) {
        WriteInvalidRequest(Request);
        return;
      }
      if (result != nullptr) Session.SetClientScriptResult(handle, result);
      Request.StartWriting(0);
      TZQBMemoryStream& W = Request.WriteStream();
      script->ParamValues()->SaveOutputParams(W);
      W.WriteInteger(int32_t(script->ElapsedTime()));
      WriteResultCursor(W, local, cursorHandle);
      return;
    }
    case ZQB_REQ_SET_SCRIPT_BREAKPOINT:
    case ZQB_REQ_SCRIPT_BREAKPOINT:
    case ZQB_REQ_REMOVE_SCRIPT_BREAKPOINT: {
      const int32_t line = S.ReadInteger();
      const bool result = Code == ZQB_REQ_SET_SCRIPT_BREAKPOINT ? script->SetBreakpoint(line)
                          : Code == ZQB_REQ_SCRIPT_BREAKPOINT   ? script->BreakpointSet(line)
                                                                : script->RemoveBreakpoint(line);
      Request.StartWriting(0);
      Request.WriteStream().WriteBoolean(result);
      return;
    }
    case ZQB_REQ_GET_SCRIPT_VARIABLE_NAMES: {
      TZQBStringsList names;
      script->GetVariableNames(names);
      Request.StartWriting(0);
      names.Save(Request.WriteStream());
      return;
    }
    case ZQB_REQ_GET_SCRIPT_VARIABLE_DATA: {
      std::u16string name;
      S.ReadString(name);
      const TZQBVariableData data = script->GetVariableData(name);
      Request.StartWriting(0);
      TZQBMemoryStream& W = Request.WriteStream();
      W.WriteString(data.Name);
      W.WriteInteger(data.VariableType);
      W.WriteInteger(data.Line);
      W.WriteInteger(data.Column);
      W.WriteString(data.DataType);
      W.WriteInteger(data.Count);
      W.WriteString(data.Value);
      return;
    }
    case ZQB_REQ_PAUSE_SCRIPT:
    case ZQB_REQ_STEP_INTO_SCRIPT:
      // A script already at a stop stays there (stepping into a routine is
      // not offered by the engine's debugger): nothing comes to wait for.
      if (Session.DebugAtStop()) {
        if (Code == ZQB_REQ_PAUSE_SCRIPT) script->Pause(); else script->StepInto();
        Request.StartWriting(0);
        return;
      }
      ResetDebugEvent();
      if (Code == ZQB_REQ_PAUSE_SCRIPT) script->Pause(); else script->StepInto();
      break;
    case ZQB_REQ_STEP_OVER_SCRIPT:
    case ZQB_REQ_RESUME_SCRIPT:
      ResetDebugEvent();
      Session.SetDebugAtStop(false);
      if (Code == ZQB_REQ_STEP_OVER_SCRIPT) script->StepOver(); else script->Resume();
      break;
    case ZQB_REQ_STOP_SCRIPT:
      ResetDebugEvent();
      // Waits for the debug thread, whose completion signals the event.
      script->Stop();
      break;
    default:
      WriteInvalidRequest(Request);
      return;
  }
  // Debug and the controls that move the script: answered once it stopped
  // again or ended.
  if (!WaitForDebugEvent()) {
    // Nobody is left to drive the script: it is stopped, not left paused.
    ZQBQuietly([&] { script->Stop(); });
    ClearCallbacks(Session);
    Session.SetDebugAtStop(false);
    CloseConnection();
    return;
  }
  Request.StartWriting(0);
}
