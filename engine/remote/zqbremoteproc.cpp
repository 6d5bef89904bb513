/*
 * Client-side handle for a procedure prepared on the server: parameters are created here,
 * execution and release go out as requests carrying the server handle. The database manager is
 * held as a plain pointer and used up to the destructor, so it must outlive this object.
 */
#include "engine/remote/zqbremoteproc.h"

#include <memory>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/remote/zqbremotecursor.h"
#include "engine/remote/zqbremoteproto.h"
#include "engine/remote/zqbremotesession.h"
#include "engine/remote/zqbremotestmt.h"
#include "engine/values/zqbparams.h"

TZQBRemoteProcedureManager::TZQBRemoteProcedureManager(TZQBRemoteDatabaseManager* DatabaseManagerToUse,
                                                       int32_t ServerHandleToUse)
    : FDatabaseManager(DatabaseManagerToUse), FServerHandle(ServerHandleToUse) {
  FDatabaseManager->ProcedureManagers().AddObject(this, false);
}

// The free request can throw, for instance on a lost connection; ZQBQuietly keeps that inside,
// since an exception leaving a destructor ends the process.
TZQBRemoteProcedureManager::~TZQBRemoteProcedureManager() {
  FDatabaseManager->ProcedureManagers().RemoveObject(this, false);
  ZQBQuietly([&] {
    FDatabaseManager->SessionManager()->RemoteCall(
        ZQB_REQ_FREE_PROCEDURE, IntToString(FServerHandle),
        [&](TZQBMemoryStream& S) { S.WriteInteger(FServerHandle); }, nullptr);
  });
}

// The values take the session's character set, and their deleter needs nothing from this object.
TZQBParamValuesOwner TZQBRemoteProcedureManager::CreateParamValues() {
  return TZQBParamValuesOwner(new TZQBParamValues(FDatabaseManager->SessionManager()->GetCharacterSet()),
                              [](TZQBParamValues* Values) { delete Values; });
}

TZQBCursor* TZQBRemoteProcedureManager::Execute() {
  // Servers before 1.02 read no wishes.
  const bool wishes = FDatabaseManager->SessionManager()->ServerEngineVersion() >= ZQB_VERSION_1_02;
  // Version 1.02 is 10200, so a server reporting 10100 gets wishes False. FElapsedTime receives
  // the time GetElapsedTime later returns.
  return ZQBExecuteRemoteRoutine(FDatabaseManager, *this, ZQB_REQ_EXECUTE_PROCEDURE, FServerHandle, wishes,
                                 FElapsedTime);
}
