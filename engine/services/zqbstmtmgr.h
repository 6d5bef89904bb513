// The abstract prepared statement that a session hands out: its parameters,
// what the client wants of an execution (live result, constraint, plan,
// progress, status and log messages) and the results of the last execution.
// The local engine and the remote client implement it; dataset components use
// only these operations. A statement manager belongs to its database manager,
// which frees it (or returns it to the cache of prepared statements).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/zqbcommon.h"

class TZQBCursor;
class TZQBParamValues;

// Owner of a parameter list. The deleter comes from the implementation that
// created the list, so the abstract managers need only its declaration.
using TZQBParamValuesOwner = std::unique_ptr<TZQBParamValues, void (*)(TZQBParamValues*)>;

// What prepared statements, procedures and scripts share: parameters made on
// first use, the client's wishes for progress, status and log messages, the
// time of the last run and the run itself.
class TZQBExecutableManager : public TZQBHandleObject {
 public:
  TZQBExecutableManager() = default;
  ~TZQBExecutableManager() override;

  // The parameters, made once by CreateParamValues on first use (a
  // constructor cannot reach the implementation's override).
  TZQBParamValues* ParamValues();

  bool WantProgress() const { return FWantProgress; }
  void SetWantProgress(bool Value) { FWantProgress = Value; }
  bool WantStatusMessages() const { return FWantStatusMessages; }
  void SetWantStatusMessages(bool Value) { FWantStatusMessages = Value; }
  bool WantLogMessages() const { return FWantLogMessages; }
  void SetWantLogMessages(bool Value) { FWantLogMessages = Value; }
  uint32_t ElapsedTime() { return GetElapsedTime(); }

  virtual TZQBParamValuesOwner CreateParamValues() = 0;
  // Milliseconds of the last run.
  virtual uint32_t GetElapsedTime() = 0;
  // Runs it: the result cursor, or nil when there is none.
  virtual TZQBCursor* Execute() = 0;

 private:
  TZQBParamValuesOwner FParamValues{nullptr, nullptr};
  bool FWantProgress = false;
  bool FWantStatusMessages = false;
  bool FWantLogMessages = false;
};

class TZQBStatementManager : public TZQBExecutableManager {
 public:
  TZQBStatementManager() = default;
  ~TZQBStatementManager() override;

  bool WantLiveResult() const { return FWantLiveResult; }
  void SetWantLiveResult(bool Value) { FWantLiveResult = Value; }
  bool WantConstrained() const { return FWantConstrained; }
  void SetWantConstrained(bool Value) { FWantConstrained = Value; }
  bool WantExecutionPlan() const { return FWantExecutionPlan; }
  void SetWantExecutionPlan(bool Value) { FWantExecutionPlan = Value; }
  // A query's result cursor refuses every change.
  bool WantReadOnly() const { return FWantReadOnly; }
  void SetWantReadOnly(bool Value) { FWantReadOnly = Value; }
  // The rows per request a caller reads its result with from the first row
  // on (0: not said). A remote statement gives its result cursor this
  // RowsToRead and brings the first of them with the execution.
  int32_t ResultRowsToRead() const { return FResultRowsToRead; }
  void SetResultRowsToRead(int32_t Value) { FResultRowsToRead = Value; }

  bool LiveResult() { return GetLiveResult(); }
  std::u16string ExecutionPlan() { return GetExecutionPlan(); }
  int32_t AffectedRowCount() { return GetAffectedRowCount(); }
  bool StmtResult() { return GetStmtResult(); }

  // Whether the last result is live.
  virtual bool GetLiveResult() = 0;
  // The plan text when WantExecutionPlan.
  virtual std::u16string GetExecutionPlan() = 0;
  virtual int32_t GetAffectedRowCount() = 0;
  virtual bool GetStmtResult() = 0;
  // Execute: the result cursor of a query, nil for other statements.

 private:
  bool FWantLiveResult = true;
  bool FWantConstrained = false;
  bool FWantExecutionPlan = false;
  bool FWantReadOnly = false;
  int32_t FResultRowsToRead = 0;
};
