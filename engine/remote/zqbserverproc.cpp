// The server's handlers of Prepare, Execute and Free Procedure (260-262),
// and what every execution handler shares: the call-back set installed for
// the run and the result-cursor part of a reply. A procedure is prepared in
// a database the client opened and reached by a handle of the client's
// session; its result cursor joins the database's cursors.
#include <memory>

#include "engine/catalog/zqbcursor.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/remote/zqbremoteproto.h"
#include "engine/remote/zqbserver.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbprocmgr.h"
#include "engine/values/zqbparams.h"

// Prepares, runs and frees a client's procedures and answers with output parameters and, where
// there is one, a result cursor. HandleProcedure reads the request in its fixed order, runs the
// procedure with the call-backs installed, then has AdoptResultCursor move the cursor into the
// client's database before WriteResultCursor describes it. The call-backs point back to this
// thread, and status and log handlers are set but not unset here, so a run's InstallCallbacks must
// be paired with ClearCallbacks. The script handlers use the same helpers.
void TZQBServerThread::InstallCallbacks(TZQBServerUserSessionManager& Session, bool Progress, bool Status,
                                        bool Log) {
  // Every run checks at its progress steps whether it may go on; only a
  // client that asked for them hears of the steps.
  if (Progress)
    Session.SetOnProgress([this](int32_t Percent, bool& Continue) { ProgressCallback(Percent, Continue); });
  else
    Session.SetOnProgress(
        [this](int32_t Percent, bool& Continue) { SilentProgress(Percent, Continue); });
  Session.SetOnAbortCheck([this](bool& Continue) { AbortCheckCallback(Continue); });
  if (Status) Session.SetOnStatusMessage([this](const std::u16string& M) { StatusMessageCallback(M); });
  if (Log) Session.SetOnLogMessage([this](const std::u16string& M) { LogMessageCallback(M); });
}

// Also drops the two debug handlers, which InstallCallbacks does not set but the script debugger
// does.
void TZQBServerThread::ClearCallbacks(TZQBServerUserSessionManager& Session) {
  Session.SetOnProgress(nullptr);
  Session.SetOnAbortCheck(nullptr);
  Session.SetOnStatusMessage(nullptr);
  Session.SetOnLogMessage(nullptr);
  Session.SetOnDebugNotification(nullptr);
  Session.SetOnDebugCompletion(nullptr);
}

bool TZQBServerThread::AdoptResultCursor(TZQBServerUserSessionManager& Session, int32_t DatabaseHandle,
                                         std::unique_ptr<TZQBCursor> Cursor, TZQBLocalCursor*& Local,
                                         int32_t& Handle) {
  Local = nullptr;
  Handle = 0;
  // A run without a cursor is a success with a null Local and handle 0, not an invalid request.
  if (!Cursor) return true;
  Local = dynamic_cast<TZQBLocalCursor*>(Cursor.get());
  auto* db = static_cast<TZQBDatabaseManager*>(Session.DatabaseManagers().FindObject(DatabaseHandle));
  if (Local == nullptr || db == nullptr) {
    Local = nullptr;
    return false;
  }
  Local->CreateSynchronizeRow();
  db->Cursors().AddObject(Local, false);
  // Given up only after AddObject has returned: if that throws, the cursor is still owned here.
  Cursor.release();
  Handle = Session.AddClientCursor(DatabaseHandle, Local);
  return true;
}

void TZQBServerThread::WriteResultCursor(TZQBMemoryStream& W, TZQBLocalCursor* Local, int32_t Handle) {
  // A handle of 0 ends the cursor part, and the reader must expect nothing more; otherwise name,
  // two flags, description and status follow.
  W.WriteInteger(Local == nullptr ? 0 : Handle);
  if (Local == nullptr) return;
  W.WriteString(Local->Name());
  W.WriteBoolean(Local->ReadOnly());
  W.WriteBoolean(Local->Exclusive());
  ZQBWriteServerCursorDescription(W, *Local);
  ZQBWriteServerCursorStatus(W, *Local);
}

void TZQBServerThread::HandleProcedure(int32_t Code, TZQBCommsRequest& Request,
                                       TZQBServerUserSessionManager& Session) {
  TZQBMemoryStream& S = Request.ReadStream();
  if (Code == ZQB_REQ_PREPARE_PROCEDURE) {
    HandlePrepare<TZQBProcedureManager>(Request, Session, &TZQBDatabaseManager::PrepareProcedure);
    return;
  }
  const int32_t handle = S.ReadInteger();
  TZQBProcedureManager* procedure = Session.FindClientObject<TZQBProcedureManager>(handle);
  if (procedure == nullptr) {
    WriteInvalidRequest(Request);
    return;
  }
  if (Code == ZQB_REQ_FREE_PROCEDURE) {
    Session.FreeClientObject<TZQBProcedureManager>(handle);
    Request.StartWriting(0);
    return;
  }
  // Clients before 1.02 send no wishes: no call-backs.
  const bool wishes = FClientVersion >= ZQB_VERSION_1_02;
  // For an older client the version test fails first and no boolean is read, so the stream stays
  // at the parameters. The three reads must keep this order.
  procedure->SetWantProgress(wishes && S.ReadBoolean());
  procedure->SetWantStatusMessages(wishes && S.ReadBoolean());
  procedure->SetWantLogMessages(wishes && S.ReadBoolean());
  ZQBCheckRequestCount(S, ZQB_MAX_REQUEST_VALUES, 1);
  procedure->ParamValues()->Load(S);
  struct TClear {
    TZQBServerUserSessionManager& Session;
    // Runs on return and on exceptions alike. As clear is declared before progressSession, the
    // call-backs are dropped after that scope has ended.
    ~TClear() { ClearCallbacks(Session); }
  } clear{Session};
  TProgressSessionScope progressSession(*this, Session);
  InstallCallbacks(Session, procedure->WantProgress(), procedure->WantStatusMessages(),
                   procedure->WantLogMessages());
  std::unique_ptr<TZQBCursor> result(procedure->Execute());
  // Checked before adoption, while result still owns the cursor and frees it if this throws.
  progressSession.CheckNotCancelled();
  TZQBLocalCursor* local = nullptr;
  int32_t cursorHandle = 0;
  if (!AdoptResultCursor(Session, Session.ClientObjectDatabase<TZQBProcedureManager>(handle), std::move(result), local, cursorHandle)) {
    WriteInvalidRequest(Request);
    return;
  }
  Request.StartWriting(0);
  TZQBMemoryStream& W = Request.WriteStream();
  procedure->ParamValues()->SaveOutputParams(W);
  // A client before 1.06 would read this number as the cursor handle that follows.
  if (FClientVersion >= ZQB_VERSION_1_06) W.WriteInteger(int32_t(procedure->ElapsedTime()));
  WriteResultCursor(W, local, cursorHandle);
}
