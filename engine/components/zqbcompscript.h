// The script component: runs a script of the engine's procedural SQL on a
// database of a session and shows the cursor the script returns, if any.
// It prepares the script once, runs it, and can run it under the engine's
// script debugger (breakpoints by line, pause, step, resume, stop, the
// script's variables). ConvertSQL turns plain statements separated by ";"
// into one script that executes each. See README.md, Scripts.
//
// States: unprepared --Prepare--> prepared --StartDebugScript--> debugging
//         (paused / running, driven by the debugger's notifications)
//         --completion--> prepared (Stopped tells how the run ended)
//         --EndDebugScript--> open on the result cursor, or nothing.
//
// Threading: the debugger's notifications arrive on the engine's debug
// thread; Debugging, Paused and Stopped are atomic flags read by the
// component's thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "engine/components/zqbcompdataset.h"
#include "platform/core/zqbstrings.h"

class EZQBError;
class TZQBScriptManager;

enum TZQBDebugVariableType { vtNone, vtSimple, vtArray, vtRow, vtCursor, vtStatement };

struct TZQBDebugVariable {
  std::u16string Name;
  TZQBDebugVariableType VariableType = vtSimple;
  int32_t Line = 0;
  int32_t Column = 0;
  std::u16string DataType;
  int32_t Count = 0;
  std::u16string Value;
};

// (Sender, SourceLine, the exception raised in the script or nil); the
// error object lives for the call only.
using TZQBScriptDebugNotificationEvent =
    std::function<void(TObject* Sender, int32_t SourceLine, EZQBError* ExceptionRaised)>;

class TZQBScript : public TZQBDBDataSet {
  ZQB_CLASS(TZQBScript, TZQBDBDataSet)
 public:
  explicit TZQBScript(TComponent* AOwner);
  ~TZQBScript() override;

  static std::u16string EngineVersion() { return u"2.36 Build 1"; }
  void Prepare();
  void UnPrepare();
  void ExecScript();
  void CopyParams(TParams* Value);
  TParam* ParamByName(const std::u16string& Value) const { return FParams->ParamByName(Value); }
  void ConvertSQL(int32_t IndentWidth);
  void StartDebugScript();
  bool EndDebugScript();
  bool SetBreakpoint(int32_t LineNumber);
  bool BreakpointSet(int32_t LineNumber);
  bool RemoveBreakpoint(int32_t LineNumber);
  void Pause();
  void StepOver();
  void Resume();
  void Stop();
  void GetDebugVariableNames(TStrings* List);
  TZQBDebugVariable GetDebugVariable(const std::u16string& Name);
  void Disconnect() override;
  bool SetDBFlag(TZQBDatabaseFlag Flag, bool Value) override;

  TStrings* SQL() const { return FSQL.get(); }
  void SetSQL(const TStrings* Value);
  TParams* Params() const { return FParams.get(); }
  void SetParams(const TParams* Value);
  bool PauseOnExceptions() const { return FPauseOnExceptions; }
  void SetPauseOnExceptions(bool Value) { FPauseOnExceptions = Value; }
  bool Prepared() const { return FPrepared; }
  void SetPrepared(bool Value);
  bool Debugging() const { return FDebugging; }
  bool Paused() const { return FPaused; }
  bool Stopped() const { return FStopped; }
  int32_t ParamCount() const { return FParams->Count(); }
  TZQBScriptManager* ScriptHandle() const { return FScriptHandle; }
  double ExecutionTime() const { return FExecutionTime; }

  TParams* PSGetParams() override { return FParams.get(); }
  void PSSetParams(TParams* AParams) override;
  void PSExecute() override { ExecScript(); }
  void PSSetCommandText(const std::u16string& Text) override;

  TZQBProgressNotifyEvent OnProgress;
  TZQBStatusMessageNotifyEvent OnStatusMessage;
  TZQBLogMessageNotifyEvent OnLogMessage;
  TNotifyEvent BeforePrepare, AfterPrepare, BeforeUnPrepare, AfterUnPrepare, OnDebugStart;
  TZQBScriptDebugNotificationEvent OnDebugNotification;
  TNotifyEvent OnDebugCompletion;

 protected:
  virtual void DoProgress(int32_t PercentDone, bool& Continue);
  virtual void DoStatusMessage(const std::u16string& StatusMessage);
  virtual void DoLogMessage(const std::u16string& LogMessage);
  virtual void DoBeforePrepare();
  virtual void DoAfterPrepare();
  virtual void DoBeforeUnPrepare();
  virtual void DoAfterUnPrepare();
  virtual void DoDebugStart();
  virtual void DoDebugNotification(int32_t SourceLine, const std::exception* E);
  virtual void DoDebugCompletion(bool WasStopped);
  TZQBCursor* CreateHandle() override;
  void UnprepareForChange() override { UnPrepare(); }

 private:
  void SQLChanged();
  void InternalPrepare(bool Value);
  TZQBCursor* OpenScriptCursor();
  TZQBCursor* RunScript(bool Debug);
  void HookEvents(bool Debug);
  void UnhookEvents(bool Debug);
  void CheckDebugging() const;
  void CheckPrepared() const;

  TZQBScriptManager* FScriptHandle = nullptr;
  std::unique_ptr<TStringList> FSQL;
  std::u16string FOldSQL;
  bool FPrepared = false;
  std::atomic<bool> FDebugging{false};
  bool FPauseOnExceptions = false;
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FStopped{false};
  std::unique_ptr<TParams> FParams;
  double FExecutionTime = 0;
};
