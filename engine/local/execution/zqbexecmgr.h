// Execution manager: the common base of the managers that execute one DML
// statement of a prepared statement (the query manager, zqbquerymgr.h, and
// the insert, update and delete managers). It holds the session's evaluator
// and an evaluator context of its own, bound to the database that was
// current when the manager was made (so a manager made after a script's USE
// runs in that database), the statement's token tree (not owned), the plan
// text of the last execution, its affected-row count and its time.
//
// Plan lines: lines are separated by CR LF (the first has nothing in front
// of it, every later one, blank lines included, is preceded by CR LF); a
// wrapped line is broken after the last space or comma once it reaches 80
// characters, a line without either stays whole.
//
// A manager is used by its session's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/zqbcommon.h"
#include "engine/services/zqbprogress.h"

class TZQBCatalog;
class TZQBContainedValue;
class TZQBEvaluatorContext;
class TZQBExecutionManager;
class TZQBExprToken;
class TZQBLocalExprEvaluator;
class TZQBValue;

// Plan lines: the line break, the wrap width and the first capacity of the
// plan text.
inline constexpr char16_t ZQBPlanLineBreak[] = u"\r\n";
inline constexpr int32_t ZQBPlanLineWidth = 80;
inline constexpr int32_t ZQBPlanInitialCapacity = 2048;

// The progress object of an execution: it only measures time. It reports
// nothing and never asks to stop.
// Copy typed like Model (data type, sub-type, length, scale, collation),
// raising no truncation error, and holding what Model holds.
void ZQBCopyValueInto(TZQBContainedValue& Copy, TZQBValue* Model);

class TZQBExecutionProgress : public TZQBProgress {
 public:
  explicit TZQBExecutionProgress(TZQBExecutionManager* ExecutionManager)
      : FExecutionManager(ExecutionManager) {}
  TZQBExecutionManager* ExecutionManager() const { return FExecutionManager; }

 protected:
  bool DoProgress() override { return true; }
  bool DoAbortCheck() override { return true; }
  void DoStatus(const std::u16string&, bool) override {}
  void DoLog(const std::u16string&) override {}

 private:
  TZQBExecutionManager* FExecutionManager;  // the owner
};

class TZQBExecutionManager : public TZQBBaseObject {
 public:
  // Keeps the evaluator and the tokens; its own context bound to the
  // current database of the evaluator's context in force (none when no
  // context is in force).
  TZQBExecutionManager(TZQBLocalExprEvaluator* EvaluatorToUse, TZQBExprToken* TokensToUse);
  ~TZQBExecutionManager() override;
  TZQBExecutionManager(const TZQBExecutionManager&) = delete;
  TZQBExecutionManager& operator=(const TZQBExecutionManager&) = delete;

  TZQBLocalExprEvaluator* Evaluator() const { return FEvaluator; }
  TZQBEvaluatorContext* Context() const { return FContext.get(); }
  TZQBExprToken* Tokens() const { return FTokens; }
  // The catalogue of the context's database (nullptr without one).
  TZQBCatalog* Catalog() const;
  int32_t AffectedRowCount() const { return FAffectedRowCount; }
  uint32_t ElapsedTime() const { return FElapsedTime; }
  TZQBProgress* Progress() const { return FProgress.get(); }

  // --- plan text ---
  const std::u16string& GetPlan() const { return FExecutionPlanBuilder; }
  const std::u16string& ExecutionPlan() const { return GetPlan(); }
  void SetPlan(const std::u16string& Text);
  // Appends CR LF when the plan holds text, then the line, wrapped at 80
  // characters after a space or comma when Wrap. An empty line adds a blank
  // line.
  virtual void AddPlanLine(const std::u16string& Line, bool Wrap);
  virtual void ClearPlan();

  // --- preparation and execution (nothing here) ---
  virtual void Prepare() {}
  virtual bool HasParams() { return false; }
  virtual void EvaluateParams() {}
  virtual void ResetExecution() {}
  // The start of every manager's own Execute: the affected-row count and the
  // time back to 0, the parameters evaluated. False here.
  virtual bool Execute();

  // --- timing ---
  void StartTiming();
  // Stores the milliseconds since StartTiming in ElapsedTime.
  void StopTiming();

 protected:
  TZQBLocalExprEvaluator* FEvaluator;             // the session's, not owned
  std::unique_ptr<TZQBEvaluatorContext> FContext;  // owned
  TZQBExprToken* FTokens;                          // not owned
  std::u16string FExecutionPlanBuilder;
  int32_t FAffectedRowCount = 0;
  std::unique_ptr<TZQBProgress> FProgress;  // a TZQBExecutionProgress
  uint32_t FElapsedTime = 0;
};
