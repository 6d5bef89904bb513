// The values of the procedural language that are prepared and executed
// rather than computed: TZQBStatementValue (a declared statement, and the
// FOR statement of a declared cursor: its prepared statement, result cursor
// and current row) and TZQBRoutineValue (a procedure call, and a user
// function call inside an expression: the prepared call and the function's
// result). The evaluator binds them to ttSTATEMENT, ttPROCREF and
// ttFUNCREF/toUDF tokens through the factories ZQBRegisterRoutineValues
// installs; the control statements reach them through the evaluator's
// TZQBDeclaredStatementValue and TZQBRoutineCallValue.
//
//   statement value: unprepared --Prepare--> prepared, closed
//     --Execute answering a cursor--> open --FreeResult(True) (CLOSE)--> closed
//     any --UnPrepare--> unprepared (result freed, manager handed back,
//     database closed)
//
// Errors: 1000 "An error occurred with the cursor %s at line %s and column
// %s (%s)" (position in the text only); 900 / 901 for unprepared statements
// and routines and for failures inside them (an engine error keeps its code
// and gains the frame naming the statement or call, with the position in
// ErrorLine and ErrorColumn as well).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/values/zqbvalue.h"

class TZQBCursor;
class TZQBCursorRow;
class TZQBDatabaseManager;
class TZQBExprToken;
class TZQBLocalCursor;
class TZQBLocalDatabaseManager;
class TZQBLocalProcedureManager;
class TZQBStatementManager;

inline constexpr int32_t ZQBStatementErrorCode = 900;
inline constexpr int32_t ZQBRoutineErrorCode = 901;
inline constexpr int32_t ZQBCursorErrorCode = 1000;

class TZQBStatementValue : public TZQBReferenceValue, public TZQBDeclaredStatementValue {
 public:
  // Unprepared; WantLiveResult True.
  TZQBStatementValue(TZQBLocalExprEvaluator* EvaluatorToUse, int32_t CharacterSetToUse,
                     TZQBExprToken* TokensToUse);
  // UnPrepare (a failure there is dropped: a value must always go).
  ~TZQBStatementValue() override;
  TZQBStatementValue(const TZQBStatementValue&) = delete;
  TZQBStatementValue& operator=(const TZQBStatementValue&) = delete;

  // A statement has no value to read: a NULL of its own.
  TZQBValue* GetReferencedValue() override { return FNullValue.get(); }

  void Prepare(const std::u16string& StatementToPrepare, int32_t StartLine,
               int32_t StartColumn) override;
  void UnPrepare() override;
  void Execute(TZQBExprToken* ParamsToken, int32_t StartLine, int32_t StartColumn) override;
  void FreeResult(bool FreeCursor) override;
  void CheckOpen(const std::u16string& CursorName, int32_t Line, int32_t Column) override;
  void CheckActiveRow(const std::u16string& CursorName, int32_t Line, int32_t Column) override;
  void CheckPrepared(int32_t Line, int32_t Column) override;

  [[noreturn]] virtual void RaiseClosedCursorError(const std::u16string& CursorName, int32_t Line,
                                                   int32_t Column);
  [[noreturn]] virtual void RaiseNoActiveRowError(const std::u16string& CursorName, int32_t Line,
                                                  int32_t Column);
  [[noreturn]] virtual void RaiseUnpreparedError(const std::u16string& StatementName, int32_t Line,
                                                 int32_t Column);
  [[noreturn]] void RaiseColumnCountError(const std::u16string& CursorName,
                                          const std::u16string& What, int32_t Line,
                                          int32_t Column) override;

  TZQBStatementManager* StatementManager() const override { return FStatementManager; }
  TZQBCursor* ResultCursor() const override { return FResultCursor.get(); }
  TZQBCursorRow* ResultCursorRow() const override { return FResultCursorRow.get(); }
  bool WantLiveResult() const override { return FWantLiveResult; }
  void SetWantLiveResult(bool Value) override { FWantLiveResult = Value; }
  TZQBExprToken* Tokens() const { return FTokens; }
  TZQBLocalDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
  // The prepared statement's text (empty while unprepared).
  std::u16string StatementText() const;

 private:
  TZQBLocalExprEvaluator* FEvaluator;
  TZQBExprToken* FTokens;
  TZQBLocalDatabaseManager* FDatabaseManager = nullptr;  // opened by Prepare
  TZQBStatementManager* FStatementManager = nullptr;     // the database's
  bool FWantLiveResult = true;
  std::unique_ptr<TZQBCursor> FResultCursor;
  std::unique_ptr<TZQBCursorRow> FResultCursorRow;
  std::unique_ptr<TZQBContainedValue> FNullValue;
};

class TZQBRoutineValue : public TZQBContainedValue, public TZQBRoutineCallValue {
 public:
  // Typed like the call token; unprepared.
  TZQBRoutineValue(TZQBLocalExprEvaluator* EvaluatorToUse, int32_t CharacterSetToUse,
                   TZQBExprToken* TokensToUse);
  ~TZQBRoutineValue() override;
  TZQBRoutineValue(const TZQBRoutineValue&) = delete;
  TZQBRoutineValue& operator=(const TZQBRoutineValue&) = delete;

  // Prepared in the context's current database; the call reports no status
  // of its own and discards a return cursor.
  void Prepare(const std::u16string& RoutineToPrepare) override;
  // Leaves the value NULL.
  void UnPrepare();
  // A token initialised outside any database is prepared at its first call.
  void Execute(TZQBExprToken* ParamsToken) override;
  void CheckPrepared();
  [[noreturn]] virtual void RaiseUnpreparedError(const std::u16string& RoutineName);
  TZQBLocalProcedureManager* ProcedureManager() const { return FProcedureManager; }

 private:
  TZQBLocalExprEvaluator* FEvaluator;
  TZQBExprToken* FTokens;
  TZQBLocalDatabaseManager* FDatabaseManager = nullptr;
  TZQBLocalProcedureManager* FProcedureManager = nullptr;  // the database's
};

// Installs the factories of ttSTATEMENT, ttPROCREF and ttFUNCREF (user
// functions); idempotent.
void ZQBRegisterRoutineValues();

// Detaches the statement value of a routine's or script's return-cursor
// clause (a ttSTATEMENTREF; nil gives nil). With Keep and an open result
// cursor, the cursor takes ownership of the value (freeing the cursor frees
// the statement) and is answered, owned by the caller; otherwise the value
// is freed and nil answered.
TZQBLocalCursor* ZQBTakeReturnCursor(TZQBLocalExprEvaluator* Evaluator,
                                     TZQBExprToken* ReturnClauseToken, bool Keep);
