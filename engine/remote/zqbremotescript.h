// TZQBRemoteScriptManager: a script prepared on the database server (request
// 360), run (361) or debugged there. Debugging is a sequence of requests:
// Debug (363) and the controls Pause, StepOver, StepInto, Resume and Stop
// (368-372) are answered once the script stopped again or ended, after the
// server's debugger call-backs (9004 at a pause, 9005 at the end) reached the
// session's DebugNotification and DebugCompletion. While the notification
// handler runs the session lock is free, so the handler may read variables
// (373, 374), set and remove breakpoints (365-367) and fetch the result
// (364); the server serves those inside its call-back. GetDebugCursor (364)
// ends a debugging run: output parameters, elapsed time and the result
// cursor. Freeing is request 362 (an error of it is ignored).
#pragma once

#include <cstdint>
#include <string>

#include "engine/services/zqbscriptmgr.h"

class TZQBRemoteDatabaseManager;

class TZQBRemoteScriptManager : public TZQBScriptManager {
 public:
  // Joins the database's script list.
  TZQBRemoteScriptManager(TZQBRemoteDatabaseManager* DatabaseManagerToUse, int32_t ServerHandleToUse);
  // Leaves the list, then frees the server's script.
  ~TZQBRemoteScriptManager() override;
  TZQBRemoteScriptManager(const TZQBRemoteScriptManager&) = delete;
  TZQBRemoteScriptManager& operator=(const TZQBRemoteScriptManager&) = delete;

  TZQBRemoteDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
  int32_t ServerHandle() const { return FServerHandle; }

  TZQBParamValuesOwner CreateParamValues() override;
  uint32_t GetElapsedTime() override { return FElapsedTime; }
  TZQBCursor* Execute() override;
  bool SetBreakpoint(int32_t LineNumber) override;
  bool BreakpointSet(int32_t LineNumber) override;
  bool RemoveBreakpoint(int32_t LineNumber) override;
  void Debug() override;
  TZQBCursor* GetDebugCursor() override;
  void Pause() override;
  void StepOver() override;
  void StepInto() override;
  void Resume() override;
  void Stop() override;
  void GetVariableNames(TZQBStringsList& VariableNames) override;
  TZQBVariableData GetVariableData(const std::u16string& VariableName) override;

 private:
  // A request with the handle only and an empty reply.
  void Control(int32_t Code);
  bool Breakpoint(int32_t Code, int32_t LineNumber);

  TZQBRemoteDatabaseManager* FDatabaseManager;
  int32_t FServerHandle;
  uint32_t FElapsedTime = 0;
};
