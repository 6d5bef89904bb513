// The local script manager: what PrepareScript of a local database hands
// out. A script (SCRIPT (parameters) BEGIN ... END) is compiled once, its
// parameters collected and its tokens initialised; Execute runs it on the
// caller's thread, Debug runs it on a TZQBScriptDebugThread that stops at
// breakpoints and steps statement by statement while the caller inspects
// its variables.
//
//   prepared --Execute | Debug [RunScript]--> ran (result cursor, elapsed time)
//   Debug: debugging from Debug until the run ends (DebugFinished) or Stop
//
// Debugger protocol (threads): the script thread runs the body with the
// session's evaluator; before each statement the evaluator calls
// ScriptDebugNotify, which, when the thread is paused, the statement has
// its breakpoint or an exception is reported, sends the session's
// DebugNotification and waits on the thread's event without time-out. The
// caller, told of the stop, may read variables and then signals the event
// (StepOver keeps the thread paused, Resume clears it, Stop marks it stopped
// and asks the evaluator to stop). The two threads meet only through the
// Paused and Stopped flags and the event; the caller reads variables only
// while the script waits. Error 701 "Debugger error (%s)" for the controls
// without an active run.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "engine/catalog/zqbcatalogobj.h"
#include "engine/foundation/zqbsync.h"
#include "engine/foundation/zqbthread.h"
#include "engine/services/zqbscriptmgr.h"

class TZQBCatalog;
class TZQBCursor;
class TZQBEvaluatorContext;
class TZQBExprToken;
class TZQBLocalDatabaseManager;
class TZQBLocalDatabaseSession;
class TZQBLocalExprEvaluator;
class TZQBLocalScriptManager;
class TZQBUser;

inline constexpr int32_t ZQBExecuteScriptFunctionCode = 361;
inline constexpr int32_t ZQBFreeScriptFunctionCode = 362;
inline constexpr int32_t ZQBDebuggerErrorCode = 701;

// The text and compiled tree of a script: parsed as a script routine with
// database use, schema and table qualifiers and a returned cursor.
class TZQBDatabaseScript : public TZQBScriptRoutine {
 public:
  TZQBDatabaseScript(TZQBCatalog* CatalogToUse, TZQBUser* EffectiveUserToUse);
  ~TZQBDatabaseScript() override;
  TZQBTokenPtr Parse() override;
  void ExpressionChanged() override;
};

class TZQBScriptDebugThread : public TZQBThread {
 public:
  explicit TZQBScriptDebugThread(TZQBLocalScriptManager* ScriptManagerToUse);
  ~TZQBScriptDebugThread() override;

  TZQBLocalScriptManager* ScriptManager() const { return FScriptManager; }
  bool Paused() const { return FPaused.load(); }
  bool Stopped() const { return FStopped.load(); }
  // Called by the caller's thread.
  void Pause() { FPaused.store(true); }
  void StepOver() { FEvent.Signal(); }
  void Continue() {
    FPaused.store(false);
    FEvent.Signal();
  }
  // Marks the thread stopped and wakes it; the caller then waits for it.
  void Stop();
  // The evaluator's notification hook (on the script's thread).
  void ScriptDebugNotify(TZQBExprToken* Token, const std::exception* Exception);

 protected:
  void Execute() override;

 private:
  TZQBLocalScriptManager* FScriptManager;
  TZQBEvent FEvent;
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FStopped{false};
};

class TZQBLocalScriptManager : public TZQBScriptManager {
 public:
  explicit TZQBLocalScriptManager(TZQBLocalDatabaseManager* DatabaseManagerToUse);
  // ResetScript, then the script and the context; a failure is logged with
  // code 362.
  ~TZQBLocalScriptManager() override;
  TZQBLocalScriptManager(const TZQBLocalScriptManager&) = delete;
  TZQBLocalScriptManager& operator=(const TZQBLocalScriptManager&) = delete;

  // Compiles the text under the catalogue's read bracket, collects the
  // parameters and initialises the tokens.
  void Prepare(const std::u16string& ScriptToPrepare);
  // RunScript on the caller's thread; the returned cursor (the caller's).
  TZQBCursor* Execute() override;
  TZQBParamValuesOwner CreateParamValues() override;
  uint32_t GetElapsedTime() override { return FElapsedTime; }

  bool SetBreakpoint(int32_t LineNumber) override;
  bool BreakpointSet(int32_t LineNumber) override;
  bool RemoveBreakpoint(int32_t LineNumber) override;
  void Debug() override;
  TZQBCursor* GetDebugCursor() override { return FResultCursor; }
  void Pause() override;
  void StepOver() override;
  void StepInto() override;
  void Resume() override;
  void Stop() override;
  void GetVariableNames(TZQBStringsList& VariableNames) override;
  TZQBVariableData GetVariableData(const std::u16string& VariableName) override;
  [[noreturn]] virtual void RaiseDebuggerError(const std::u16string& Message);

  // Stops a debugging run and frees the values bound to the tokens.
  void ResetScript();
  // True unless the run was stopped. DebugThread: the thread the run is
  // debugged on (its hook is installed), nil on the caller's thread.
  bool RunScript(TZQBScriptDebugThread* DebugThread = nullptr);

  TZQBLocalDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
  TZQBDatabaseScript* Script() const { return FScript.get(); }
  bool Debugging() const { return FDebugging.load(); }
  TZQBScriptDebugThread* DebugThread() const { return FDebugThread.get(); }

 private:
  friend class TZQBScriptDebugThread;
  TZQBLocalDatabaseSession& Session() const;
  TZQBLocalExprEvaluator& LocalEvaluator() const;
  TZQBExprToken* ScriptToken() const;
  void CollectParams();
  void CheckDebugging();
  void StartDebugging();
  void StopExecution();
  void EndDebugging();
  void DebugFinished(bool Stopped);
  // Action 0 set, 1 clear, 2 read; whether a statement on the line was
  // found (Set: for the read, whether its breakpoint is set).
  bool ApplyBreakpointInBlock(TZQBExprToken* Block, int32_t LineNumber, int32_t Action, bool& Set);
  bool ApplyBreakpointInStatement(TZQBExprToken* Statement, int32_t LineNumber, int32_t Action,
                                  bool& Set);
  bool ApplyBreakpoint(TZQBExprToken* Token, int32_t LineNumber, int32_t Action, bool& Set);

  TZQBLocalDatabaseManager* FDatabaseManager;  // not owned
  std::unique_ptr<TZQBDatabaseScript> FScript;
  uint32_t FElapsedTime = 0;
  TZQBCursor* FResultCursor = nullptr;  // handed to the caller
  std::unique_ptr<TZQBEvaluatorContext> FContext;
  std::unique_ptr<TZQBScriptDebugThread> FDebugThread;
  std::atomic<bool> FDebugging{false};
};
