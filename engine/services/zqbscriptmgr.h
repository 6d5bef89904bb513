// The abstract prepared SQL script that a session hands out: its parameters,
// what the client wants of a run, and the debugger (breakpoints, stepping,
// variables). A debugged script reports each pause through the session's
// DebugNotification and its end through DebugCompletion; the controls are valid
// only while it is being debugged. Implemented by the local engine and the
// remote client; freed through its database manager.
#pragma once

#include <cstdint>
#include <string>

#include "engine/services/zqbstmtmgr.h"

class TZQBStringsList;

// One variable of a debugged script.
struct TZQBVariableData {
  std::u16string Name;
  // 0 simple, 1 array, 2 row, 3 cursor, 4 statement; -1 when not found.
  int32_t VariableType = -1;
  int32_t Line = 0;    // of its declaration in the script
  int32_t Column = 0;  // of its declaration
  std::u16string DataType;  // SQL data type text
  int32_t Count = 0;        // elements of an array or row
  std::u16string Value;     // current value as text
};

class TZQBScriptManager : public TZQBExecutableManager {
 public:
  TZQBScriptManager() = default;
  ~TZQBScriptManager() override;

  // Run under the debugger.
  bool WantDebug() const { return FWantDebug; }
  void SetWantDebug(bool Value) { FWantDebug = Value; }
  // The debugger pauses when a statement raises.
  bool WantDebugExceptions() const { return FWantDebugExceptions; }
  void SetWantDebugExceptions(bool Value) { FWantDebugExceptions = Value; }

  // A breakpoint on the statement at the line; False when there is none.
  virtual bool SetBreakpoint(int32_t LineNumber) = 0;
  virtual bool BreakpointSet(int32_t LineNumber) = 0;
  // False when there was none.
  virtual bool RemoveBreakpoint(int32_t LineNumber) = 0;
  // Starts the script under the debugger.
  virtual void Debug() = 0;
  // The result cursor of the debugged script.
  virtual TZQBCursor* GetDebugCursor() = 0;
  virtual void Pause() = 0;
  virtual void StepOver() = 0;
  virtual void StepInto() = 0;
  virtual void Resume() = 0;
  virtual void Stop() = 0;
  // Fills the list (cleared first) with the names of the script's variables.
  virtual void GetVariableNames(TZQBStringsList& VariableNames) = 0;
  // VariableType -1 and empty fields when not debugging or not found.
  virtual TZQBVariableData GetVariableData(const std::u16string& VariableName) = 0;

 private:
  bool FWantDebug = false;
  bool FWantDebugExceptions = false;
};
