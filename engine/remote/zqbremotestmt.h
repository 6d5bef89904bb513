// TZQBRemoteStatementManager: a statement prepared on the database server
// (request 250). Executing it is request 251, whose reply brings the output
// parameters, the execution's results and, for a query, the result cursor as
// a remote cursor the caller owns; freeing it is request 252 (an error of it,
// such as a handle the server no longer knows, is ignored).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// Runs Call inside the session's progress when Routine wants progress: it
// starts before the call and ends after it, also when the call fails.
void ZQBWithRemoteProgress(TZQBRemoteDatabaseManager* Database, TZQBExecutableManager& Routine,
                           const std::function<void()>& Call);

// One execution of a remote procedure (261) or script (361), inside its
// progress: the server's handle, the three Want flags (when SendWants) and
// the parameters go out; the output parameters, the elapsed time (servers
// from 1.06) and the result cursor come back. The cursor, nil when there is
// none, is the caller's.
TZQBCursor* ZQBExecuteRemoteRoutine(TZQBRemoteDatabaseManager* Database, TZQBExecutableManager& Routine,
                                    int32_t Code, int32_t ServerHandle, bool SendWants, uint32_t& ElapsedTime);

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
  // The result-cursor part of an execution's reply when the description
  // may be the one this statement holds (ZQB_CAP_KNOWN_DESCRIPTION).
  TZQBRemoteCursor* ReadResultCursor(TZQBMemoryStream& S);
  TZQBRemoteDatabaseManager* FDatabaseManager;
  int32_t FServerHandle;
  bool FLiveResult = false;
  std::u16string FExecutionPlan;
  int32_t FAffectedRowCount = 0;
  uint32_t FElapsedTime = 0;
  bool FStmtResult = false;
  // The description of the last result the server named for keeping
  // (ZQB_CAP_KNOWN_DESCRIPTION) and its ID; ID 0: none.
  int64_t FKnownDescriptionID = 0;
  std::vector<uint8_t> FKnownDescription;
  // Where its columns' part ends (the cursor columns and indexes follow).
  int32_t FKnownColumnsEnd = 0;
};
