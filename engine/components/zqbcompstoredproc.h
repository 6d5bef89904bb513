// The stored procedure component: calls one procedure of a database by
// name. Preparing asks the database manager for a procedure manager whose
// parameters become Params; executing copies the input values in, runs
// the procedure and copies the output values back; a procedure that
// returns a cursor shows it as the dataset. See README.md, Stored
// procedures.
#pragma once

#include <memory>
#include <string>

#include "engine/components/zqbcompdataset.h"

class TZQBProcedureManager;

class TZQBStoredProc : public TZQBDBDataSet {
  ZQB_CLASS(TZQBStoredProc, TZQBDBDataSet)
 public:
  explicit TZQBStoredProc(TComponent* AOwner);
  ~TZQBStoredProc() override;

  static std::u16string EngineVersion() { return u"2.36 Build 1"; }
  void Prepare();
  void UnPrepare();
  void ExecProc();
  TParam* ParamByName(const std::u16string& Value) const { return FParams->ParamByName(Value); }
  // A copy of Params (preparing for the call when nothing is known yet).
  void CopyParams(TParams* Value);
  void Disconnect() override;
  bool SetDBFlag(TZQBDatabaseFlag Flag, bool Value) override;

  const std::u16string& StoredProcName() const { return FProcName; }
  void SetStoredProcName(const std::u16string& Value);
  TParams* Params() const { return FParams.get(); }
  void SetParams(const TParams* Value);
  bool Prepared() const { return FPrepared; }
  void SetPrepared(bool Value);
  int32_t ParamCount() const { return FParams->Count(); }
  TZQBProcedureManager* ProcedureHandle() const { return FProcedureHandle; }
  double ExecutionTime() const { return FExecutionTime; }

  TParams* PSGetParams() override { return FParams.get(); }
  void PSSetParams(TParams* AParams) override;
  void PSExecute() override { ExecProc(); }
  void PSSetCommandText(const std::u16string& Text) override;

  TZQBProgressNotifyEvent OnProgress;
  TZQBStatusMessageNotifyEvent OnStatusMessage;
  TZQBLogMessageNotifyEvent OnLogMessage;
  TNotifyEvent BeforePrepare, AfterPrepare, BeforeUnPrepare, AfterUnPrepare;

 protected:
  virtual void DoProgress(int32_t PercentDone, bool& Continue);
  virtual void DoStatusMessage(const std::u16string& StatusMessage);
  virtual void DoLogMessage(const std::u16string& LogMessage);
  virtual void DoBeforePrepare();
  virtual void DoAfterPrepare();
  virtual void DoBeforeUnPrepare();
  virtual void DoAfterUnPrepare();
  TZQBCursor* CreateHandle() override;
  void UnprepareForChange() override { UnPrepare(); }

 private:
  void InternalPrepare(bool Value);
  TZQBCursor* OpenProcCursor();
  TZQBCursor* ExecuteProcHandle();

  TZQBProcedureManager* FProcedureHandle = nullptr;
  std::u16string FProcName;
  bool FPrepared = false;
  std::unique_ptr<TParams> FParams;
  double FExecutionTime = 0;
};
