// TZQBRemoteProcedureManager: a stored procedure prepared on the database
// server (request 260). Executing it is request 261, whose reply brings the
// output parameters, the elapsed time (servers from 1.06) and the result
// cursor, if the procedure returns one, as a remote cursor the caller owns;
// freeing it is request 262 (an error of it is ignored).
#pragma once

#include <cstdint>

#include "engine/services/zqbprocmgr.h"

class TZQBRemoteDatabaseManager;

class TZQBRemoteProcedureManager : public TZQBProcedureManager {
 public:
  // Joins the database's procedure list.
  TZQBRemoteProcedureManager(TZQBRemoteDatabaseManager* DatabaseManagerToUse, int32_t ServerHandleToUse);
  // Leaves the list, then frees the server's procedure.
  ~TZQBRemoteProcedureManager() override;
  TZQBRemoteProcedureManager(const TZQBRemoteProcedureManager&) = delete;
  TZQBRemoteProcedureManager& operator=(const TZQBRemoteProcedureManager&) = delete;

  TZQBRemoteDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
  int32_t ServerHandle() const { return FServerHandle; }

  TZQBParamValuesOwner CreateParamValues() override;
  uint32_t GetElapsedTime() override { return FElapsedTime; }
  TZQBCursor* Execute() override;

 private:
  TZQBRemoteDatabaseManager* FDatabaseManager;
  int32_t FServerHandle;
  uint32_t FElapsedTime = 0;
};
