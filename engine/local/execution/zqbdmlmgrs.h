// The insert, update and delete managers: the execution managers of a
// prepared INSERT, UPDATE or DELETE. Each changes rows through the cursor of
// the target table (the TZQBCursorValue of the statement's target table
// token), counts the rows it changed, reports progress and writes its
// execution plan. Triggers, constraints, row locks and the change log are
// the cursor's and the table manager's business; the managers decide which
// rows and which values.
//
// The DML token (the statement token's first argument) holds: 0 the
// parameters, 2 the column list (INSERT columns, UPDATE SET targets), 3 the
// values (INSERT: rows of value expressions; UPDATE: one expression per SET
// target), 4 the query of INSERT ... SELECT, 6 the FROM clause whose first
// item is the target table, 7 the WHERE conditions left after the validater
// gave the table its own (the target's argument 1).
//
// One execution is one batch update of the target cursor. Outside a
// transaction of the database the batch spans the whole statement: a
// statement that fails, or that is stopped through progress, leaves the
// table as it was before it (the batch is rolled back, nothing of it was
// written); only a completed statement writes its rows. Inside a
// transaction the batch is the transaction's and full batches are flushed
// while the statement runs; the transaction decides what stays.
//
// The row set an UPDATE or DELETE walks is frozen at its start, so rows the
// statement changes are not visited again.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/local/execution/zqbexecmgr.h"
#include "engine/local/execution/zqbquerymgr.h"
#include "engine/values/zqbvalue.h"

class TZQBCursorRow;
class TZQBCursorValue;
class TZQBIndex;
class TZQBLocalCursor;
class TZQBParamValue;
class TZQBQueryManager;
class TZQBStaticRowValue;
class TZQBTableManager;
class TZQBValue;
class TZQBValues;

class TZQBDMLManager : public TZQBExecutionManager {
 public:
  using TZQBExecutionManager::TZQBExecutionManager;

  bool WantExecutionPlan() const { return FWantExecutionPlan; }
  void SetWantExecutionPlan(bool Value) { FWantExecutionPlan = Value; }

  // The DML token's parameter list is not empty.
  bool HasParams() override;
  // Evaluates each parameter token.
  void EvaluateParams() override;

  // The DML token (the statement token's first argument) and its arguments
  // (nil when absent).
  TZQBExprToken* DMLToken() const;
  TZQBExprToken* DMLArgument(int32_t Index) const;
  // The target table's token and its cursor value (nil before Prepare).
  TZQBExprToken* TargetToken() const;
  TZQBCursorValue* GetTargetValue() const;
  TZQBLocalCursor* TargetCursor() const;

 protected:
  // "Insert", "Update" or "Delete" for the plan's header; "inserted",
  // "updated" or "deleted" for its closing line.
  virtual std::u16string PlanNoun() const = 0;
  virtual std::u16string PlanVerb() const = 0;
  // The statement's own work (step 4 of the frame); False when aborted.
  virtual bool ExecuteRows() = 0;
  // Whether an execution after the first opens the target's cursor value
  // again (its cursor refreshed and on its first row, where UPDATE and DELETE
  // change their filters) or only refreshes its cursor (an INSERT places each
  // row it writes).
  virtual bool PositionsTarget() const { return true; }
  // The frame of every Execute: timing and progress, the plan's header and
  // target table, ExecuteRows, the closing line.
  bool ExecuteFrame();
  // The target table's rows are written in batches of its batch size, and
  // flushed while the statement runs only inside a transaction (see above).
  int32_t TargetBatchSize() const;
  bool FlushWhileRunning() const;
  // Ends the execution's batch: written when the statement completed or
  // its full batches were flushed already (inside a transaction), rolled
  // back when it was stopped through progress; the affected-row count.
  void FinishBatch(TZQBLocalCursor& Cursor, bool Completed, bool Flushed, int32_t Count);
  // Evaluates every table token of the FROM clause (opening the cursors).
  void EvaluateTables();
  // The plan lines of a filter condition (for a table, or left in WHERE).
  void WriteConditionPlan(const std::u16string& Title, TZQBExprToken* Condition);
  // UPDATE and DELETE: the table's filters of this execution (those of the
  // last one dropped first; each is kept on its condition token) and the
  // walk over the qualifying rows; UpdateCurrentRow and DeleteCurrentRow
  // answer whether the cursor changed the row.
  bool ApplyTargetFilters();
  // Without a plan, when the one target table's one condition equals every
  // column of a unique index (primary key included; integer columns and
  // values, ZQBUniqueKeyValues) and WHERE keeps nothing for the walk: the
  // key's values and index, FSearchesKey, no filter made. The statement
  // then changes the one row one search of that index finds
  // (TZQBLocalCursor::SetToKeyRow), in the statement's own batch, as the
  // walk would change it.
  bool FindTargetKey();
  bool ChangeKeyRow(bool Updating);
  // Inside the statement's own batch, when the target's filters give exactly
  // the rows the walk changes (one table, every condition an active filter,
  // no triggers for the change): those rows' locks are taken in runs before
  // the walk (TZQBTableManager::LockRowRuns), each one as the walk would take
  // it, only earlier. The table manager when it took them (nullptr else).
  TZQBTableManager* LockTargetRowRuns(TZQBLocalCursor& Cursor, bool Updating);
  bool WalkQualifyingRows(bool Updating);
  bool RowQualifies();
  bool UpdateCurrentRow();
  bool DeleteCurrentRow();

  // One SET target and its expression, resolved once an execution (at its
  // first changed row): the stored value of the target's active row the
  // column reference stands for (nullptr: the column is reached through
  // its reference for every row) and the value token the expression leaves
  // its result in. A row then evaluates the expression only and assigns
  // its result straight into the row image where the types agree.
  struct TSetSlot {
    TZQBExprToken* Column = nullptr;
    TZQBExprToken* Expression = nullptr;
    TZQBValue* ColumnValue = nullptr;
    TZQBStaticRowValue* Stored = nullptr;
    // The expression's result value as last met, and whether it is its own
    // value (not a reference to a column or parameter asked per row).
    TZQBValue* ExpressionValue = nullptr;
    bool ExpressionPlain = false;
  };
  // Resolves the SET slots for the target's active row and its row values
  // (evaluating each column token once, as an unresolved row would).
  void ResolveSetSlots(TZQBCursorValue* Target);
  // Whether the slots still stand for what the references give for Row:
  // the same row and row values, and no context row of the evaluator
  // replacing the target's for an unlinked column reference.
  bool SetSlotsHold(TZQBCursorRow* Row) const;
  // Column := Expression for one resolved slot, as the reference would
  // assign it.
  void AssignSetSlot(TSetSlot& Slot);

  bool FWantExecutionPlan = false;
  // Set by ApplyTargetFilters: the target cursor's filter bitmap is the set
  // of rows the walk changes.
  bool FFiltersGiveRows = false;
  // Set by ApplyTargetFilters (FindTargetKey): the key searched instead.
  bool FSearchesKey = false;
  int32_t FKeyIndex = -1;
  std::vector<TZQBValue*> FKeyValues;
  // The shape of the condition FindTargetKey found its key by, for the
  // next execution (Condition nullptr: none kept).
  TZQBUniqueKeyShape FKeyShape;
  std::vector<TSetSlot> FSetSlots;
  // With several SET targets: each expression's result copied before any
  // target is assigned, so that every expression reads the row as it was.
  std::vector<std::unique_ptr<TZQBContainedValue>> FSetResults;
  bool FSetSlotsResolved = false;
  bool FSetSlotsNeedNoContextRow = false;
  TZQBCursorRow* FSetSlotRow = nullptr;
  TZQBValues* FSetSlotRowValues = nullptr;
  // GetTargetValue's cast, asked several times an execution.
  mutable TZQBValueCast<TZQBCursorValue> FTargetCast;
};

class TZQBInsertManager : public TZQBDMLManager {
 public:
  // With a source query: its query manager, live result wanted.
  TZQBInsertManager(TZQBLocalExprEvaluator* EvaluatorToUse, TZQBExprToken* TokensToUse);
  // The query manager's ResetExecution, then it is freed.
  ~TZQBInsertManager() override;

  void Prepare() override;
  void ResetExecution() override;
  bool Execute() override;

  TZQBQueryManager* QueryManager() const { return FQueryManager.get(); }

 protected:
  std::u16string PlanNoun() const override { return u"Insert"; }
  std::u16string PlanVerb() const override { return u"inserted"; }
  bool ExecuteRows() override;
  bool PositionsTarget() const override { return false; }
  bool InsertValues();
  bool InsertQueryRows();

 private:
  // One VALUES expression and its target column, resolved once: the
  // parameter a plain dynamic parameter reference stands for and the stored
  // value of the target row that a column reference of the target table
  // stands for (nullptr where the expression is evaluated, or the column
  // reached through its reference, for every row). A row then moves each
  // resolved parameter into its slot of the row image in one assignment,
  // with no evaluation, reference or class test per column.
  struct TValueSlot {
    TZQBExprToken* Expression = nullptr;
    TZQBExprToken* Column = nullptr;
    TZQBValue* ExpressionValue = nullptr;
    TZQBValue* ColumnValue = nullptr;
    TZQBParamValue* Param = nullptr;
    TZQBStaticRowValue* Stored = nullptr;
    // The stored column is a base table's that the insert itself never sets
    // (no identity, generated or computed column): without triggers, what a
    // direct copy put there is what was stored.
    bool Kept = false;
  };
  // The slots of every VALUES row, resolved for the target's active row and
  // row values, the evaluator context's current row values and the tokens'
  // values as they are now.
  void ResolveValueSlots(TZQBCursorValue* Target);
  // Whether the slots still stand for what the references would give now
  // (checked once an execution: the same target, row, row values, token
  // values, parameters and stored values).
  bool ValueSlotsHold(TZQBCursorValue* Target) const;
  // Column := Expression for one slot, as the references would assign it;
  // whether the parameter's data went into the slot by a direct copy.
  bool AssignSlot(const TValueSlot& Slot);
  // Output parameters of one VALUES row receive what was stored; with
  // Resolved, the slots of Copied (bit j: slot j, the first 64) whose stored
  // columns are Kept hold their parameters' data already.
  void ReturnOutputParams(const TValueSlot* Slots, int32_t Count, bool Resolved, uint64_t Copied);

  std::unique_ptr<TZQBQueryManager> FQueryManager;
  std::vector<TValueSlot> FSlots;
  // Per VALUES row, the first of its slots in FSlots and their count.
  std::vector<std::pair<int32_t, int32_t>> FSlotRows;
  TZQBCursorValue* FSlotTarget = nullptr;
  TZQBCursorRow* FSlotRow = nullptr;
  TZQBValues* FSlotRowValues = nullptr;
  TZQBExprToken* FSlotRowsToken = nullptr;
  bool FSlotsResolved = false;
  // A slot's column is a plain column reference (ttCOLUMNREF), which would
  // read the evaluator context's current row values while it has any.
  bool FSlotsNeedNoContextRow = false;
  // Some slot's parameter is an output parameter now.
  bool FSlotsHaveOutput = false;
};

class TZQBUpdateManager : public TZQBDMLManager {
 public:
  using TZQBDMLManager::TZQBDMLManager;
  void Prepare() override;
  bool Execute() override;

 protected:
  std::u16string PlanNoun() const override { return u"Update"; }
  std::u16string PlanVerb() const override { return u"updated"; }
  bool ExecuteRows() override;
};

class TZQBDeleteManager : public TZQBDMLManager {
 public:
  using TZQBDMLManager::TZQBDMLManager;
  void Prepare() override;
  bool Execute() override;

 protected:
  std::u16string PlanNoun() const override { return u"Delete"; }
  std::u16string PlanVerb() const override { return u"deleted"; }
  bool ExecuteRows() override;
};
