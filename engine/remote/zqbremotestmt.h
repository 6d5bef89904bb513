// TZQBRemoteStatementManager: a statement prepared on the database server
// (request 250). Executing it is request 251, whose reply brings the output
// parameters, the execution's results and, for a query, the result cursor as
// a remote cursor the caller owns; freeing it is request 252 (an error of it,
// such as a handle the server no longer knows, is ignored).
#pragma once

#include <cstdint>
#include <string>

#include "engine/services/zqbstmtmgr.h"

class TZQBMemoryStream;
class TZQBRemoteCursor;
class TZQBRemoteDatabaseManager;

// Reads the result-cursor part of an execution's reply (Integer handle; when
// not 0 the name, read-only and exclusive flags, the description and the
// cursor state): the remote cursor the caller owns, or nil for handle 0.
// ReadOnly: the cursor refuses changes also where the server's would take
// them (the request has no field for a read-only result).
TZQBRemoteCursor* ZQBReadRemoteResultCursor(TZQBRemoteDatabaseManager* Database, TZQBMemoryStream& S,
                                            bool ReadOnly = false);

class TZQBRemoteStatementManager : public TZQBStatementManager {
 public:
  // Joins the database's statement list.
  TZQBRemoteStatementManager(TZQBRemoteDatabaseManager* DatabaseManagerToUse, int32_t ServerHandleToUse);
  ~TZQBRemoteStatementManager() override;

  TZQBRemoteDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
  int32_t ServerHandle() const { return FServerHandle; }

  TZQBParamValuesOwner CreateParamValues() override;
  uint32_t GetElapsedTime() override { return FElapsedTime; }
  TZQBCursor* Execute() override;
  bool GetLiveResult() override { return FLiveResult; }
  std::u16string GetExecutionPlan() override { return FExecutionPlan; }
  int32_t GetAffectedRowCount() override { return FAffectedRowCount; }
  bool GetStmtResult() override { return FStmtResult; }

 private:
  TZQBRemoteDatabaseManager* FDatabaseManager;
  int32_t FServerHandle;
  bool FLiveResult = false;
  std::u16string FExecutionPlan;
  int32_t FAffectedRowCount = 0;
  uint32_t FElapsedTime = 0;
  bool FStmtResult = false;
};
