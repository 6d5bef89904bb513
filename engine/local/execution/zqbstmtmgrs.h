// The local prepared statement and the local prepared routine call: what a
// local database manager hands out from PrepareStatement and
// PrepareProcedure.
//
// A TZQBLocalStatementManager owns its compiled statement (a
// TZQBDatabaseStatement), an evaluator context of its own, its parameter list
// (the values of the statement's parameter tokens themselves) and, for a
// query, an INSERT, an UPDATE or a DELETE, one execution manager made at
// preparation. Every other statement keeps only its token tree, which the
// session's evaluator runs at execution.
//
//   Create --Prepare [parse and validate under the catalogue's read bracket;
//                     execution manager made and prepared]--> prepared
//   prepared --Execute [status "Executing the ...", run, statement log,
//                       completion status]--> prepared (run again any time)
//   prepared --ResetStatement [filters, execution state and token values
//                              dropped; the tree stays]--> reset
//   reset --Execute--> the query manager is rebuilt first when it has none
//
// A failing execution sends the "did not complete" status of a query or
// DML statement, is logged with function code 251 ("Execute Statement") and
// raised again. An INSERT, UPDATE or DELETE that fails while the database
// has no transaction leaves its tables as they were before it: its batch is
// abandoned and what it had already flushed is undone (zqbdmlmgrs.h).
//
// A TZQBLocalProcedureManager opens its routine through the database
// manager and runs the routine's stored definition. The body runs with the
// rights of the routine's owner (the session's current user is the owner
// for the call), never with the System user's; the logged-in user's name
// stays what the session shows. The caller needs Execute on the routine,
// which opening it checks.
//
// Both run on the thread that holds the session lock and keep no locks of
// their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/catalog/zqbcatalogobj.h"
#include "engine/local/tables/zqbvirtualtablemgr.h"
#include "engine/services/zqbprocmgr.h"
#include "engine/services/zqbstmtmgr.h"

class TZQBCatalog;
class TZQBCursor;
class TZQBDeleteManager;
class TZQBEvaluatorContext;
class TZQBExprToken;
class TZQBInsertManager;
class TZQBLocalDatabaseManager;
class TZQBLocalDatabaseSession;
class TZQBLocalExprEvaluator;
class TZQBQueryManager;
class TZQBRoutineManager;
class TZQBUpdateManager;
class TZQBUser;
class TZQBParamValue;
class TZQBValue;

// Owner of an execution manager: the deleter comes from where the manager
// was made, so this header needs only the managers' declarations.
template <typename T>
using TZQBManagerOwner = std::unique_ptr<T, void (*)(T*)>;

// A context for Database whose progress, status and log messages go to the
// session (statement, procedure and script managers).
std::unique_ptr<TZQBEvaluatorContext> ZQBCreateSessionContext(TZQBLocalDatabaseManager* Database);

// Function codes of prepared statements and procedures in the log.
inline constexpr int32_t ZQBExecuteStatementFunctionCode = 251;
inline constexpr int32_t ZQBFreeStatementFunctionCode = 252;
inline constexpr int32_t ZQBExecuteProcedureFunctionCode = 261;
inline constexpr int32_t ZQBFreeProcedureFunctionCode = 262;

// The text and compiled tree of a prepared statement: parsed as one
// statement with parameters, queries, database, schema and table qualifiers
// and INTO; new text drops the old tree.
class TZQBDatabaseStatement : public TZQBCatalogStatement {
 public:
  // Catalog: the database's catalogue; EffectiveUser: the user whose
  // visibility and rights the validation uses.
  TZQBDatabaseStatement(TZQBCatalog* CatalogToUse, TZQBUser* EffectiveUserToUse);
  ~TZQBDatabaseStatement() override;

  TZQBTokenPtr Parse() override;
  void ExpressionChanged() override;
};

class TZQBLocalStatementManager : public TZQBStatementManager {
 public:
  // Binds the manager to the database (not owned): the statement with the
  // database's catalogue and the session's current user, ResultCursorName
  // "Query", and an own context for the database whose progress, status
  // and log messages go to the session. The database manager registers it.
  explicit TZQBLocalStatementManager(TZQBLocalDatabaseManager* DatabaseManagerToUse);
  // ResetStatement, then the delete, update, insert and query managers, the
  // statement and the context; a failure is logged with code 252 and
  // raised again.
  ~TZQBLocalStatementManager() override;
  TZQBLocalStatementManager(const TZQBLocalStatementManager&) = delete;
  TZQBLocalStatementManager& operator=(const TZQBLocalStatementManager&) = delete;

  // Parses and validates the text (error 700 with line and column passes
  // on; the read bracket, validation locks and context are released) and
  // makes the execution manager of a query, INSERT, UPDATE or DELETE. The
  // statement's start line and column are set before (Statement()).
  void Prepare(const std::u16string& StatementToPrepare);
  // The result cursor of a query (owned by the caller), nil otherwise.
  TZQBCursor* Execute() override;
  // Drops what the last execution left on the token tree: the execution
  // managers' state, filters and the values of table references and
  // sub-queries; the tree stays.
  void ResetStatement();

  TZQBParamValuesOwner CreateParamValues() override;
  bool GetLiveResult() override;
  std::u16string GetExecutionPlan() override;
  int32_t GetAffectedRowCount() override;
  uint32_t GetElapsedTime() override;
  bool GetStmtResult() override;

  // ---- properties ----
  TZQBLocalDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
  TZQBDatabaseStatement* Statement() const { return FStatement.get(); }
  const std::u16string& ResultCursorName() const { return FResultCursorName; }
  void SetResultCursorName(const std::u16string& Value) { FResultCursorName = Value; }
  int32_t ExecutionCount() const { return FExecutionCount; }
  bool Cached() const { return FCached; }
  void SetCached(bool Value) { FCached = Value; }
  TZQBQueryManager* QueryManager() const { return FQueryManager.get(); }
  TZQBInsertManager* InsertManager() const { return FInsertManager.get(); }
  TZQBUpdateManager* UpdateManager() const { return FUpdateManager.get(); }
  TZQBDeleteManager* DeleteManager() const { return FDeleteManager.get(); }
  // The statement's own context: every preparation, execution and reset
  // runs in one that takes its fields (a change made through this pointer
  // holds for the next one).
  TZQBEvaluatorContext* Context() const {
    FRunHandlersCurrent = false;
    return FContext.get();
  }

 protected:
  // ParamValues := the values of the parameter tokens of ParamsToken.
  void CollectParams(TZQBExprToken* ParamsToken);
  // Before each execution: parameter references take their parameter's
  // type, running sums are cleared, sub-query and table reference values
  // are initialised (the whole tree).
  void InitializeStatementValues(TZQBExprToken* Token);
  // Sub-query and table reference values reset (the whole tree).
  void ResetStatementValues(TZQBExprToken* Token);
  // Drops what the evaluator keeps on the tree's nodes that depends on
  // parameter values (sorted IN lists of constants and parameters), so a
  // new execution answers from the new values.
  void ResetParameterDependents(TZQBExprToken* Token);

 private:
  // Both of the walks above, over the tokens they act on collected once per
  // compiled query, UPDATE, DELETE or INSERT of VALUES without sub-queries
  // (a tree whose set of tokens its executions leave as it is), in the
  // walks' order; other statements walk the whole tree each time.
  void PrepareExecutionValues(TZQBExprToken* Root);
  // Sorts the tokens of Token's tree into the lists below (Root: the
  // statement's).
  void CollectExecutionValues(TZQBExprToken* Token, const TZQBExprToken* Root);
  void ClearExecutionValues();
  TZQBLocalDatabaseSession& Session() const;
  TZQBLocalExprEvaluator& LocalEvaluator() const;
  // The statement token (the compiled tree's root), nil before Prepare.
  TZQBExprToken* StatementToken() const;
  // The query's parameter list (its first argument).
  static TZQBExprToken* QueryParams(TZQBExprToken* QueryToken);
  // The statement's parameter list: the query's, the DML statement's or the
  // query's of CREATE TABLE ... AS; nil for any other statement.
  TZQBExprToken* StatementParams() const;
  bool IsQuery() const;
  bool IsDML() const;
  // The query manager rebuilt over the same tree, keeping the parameter
  // values (Execute step 4.1, and after a reset).
  void RebuildQueryManager();
  // Rebuilds the execution manager after ResetStatement.
  void RebuildManagers();
  void SaveParams();
  void RestoreParams();
  // The statement log entry of one execution (when logging is on).
  void LogStatement();
  void ReportStatus(int32_t Phase, bool Timed);

  TZQBLocalDatabaseManager* FDatabaseManager;  // not owned
  std::unique_ptr<TZQBDatabaseStatement> FStatement;
  // The statement object's type name for the status reports (the object is
  // made with the manager and lives as long).
  std::u16string FStatementTypeName;
  int32_t FExecutionCount = 0;
  std::u16string FResultCursorName = u"Query";
  TZQBManagerOwner<TZQBQueryManager> FQueryManager{nullptr, nullptr};
  TZQBManagerOwner<TZQBInsertManager> FInsertManager{nullptr, nullptr};
  TZQBManagerOwner<TZQBUpdateManager> FUpdateManager{nullptr, nullptr};
  TZQBManagerOwner<TZQBDeleteManager> FDeleteManager{nullptr, nullptr};
  std::unique_ptr<TZQBEvaluatorContext> FContext;
  // The context the statement's work runs in, lent to the evaluator for
  // each preparation, execution and reset instead of a new copy of
  // FContext each time: the first lending copies FContext whole, the next
  // ones take its fields but the handlers, which the run context holds
  // copies of already, unless FContext was handed out since (Context()).
  // A handler set on the context in force while the work runs stays with
  // the run context (the engine sets none there; the script manager sets
  // its debugger's on a context of its own). Work of the statement begun
  // while its run context is lent (from a handler) runs in a copy of
  // FContext as before.
  TZQBEvaluatorContext FRunContext;
  bool FRunContextMade = false;
  bool FRunContextLent = false;
  mutable bool FRunHandlersCurrent = false;
  // The run context readied from FContext, nil while it is lent.
  TZQBEvaluatorContext* LendRunContext();
  uint32_t FElapsedTime = 0;
  bool FStmtResult = false;
  bool FCached = false;
  // The execution managers were let go of by ResetStatement: the next
  // execution rebuilds them.
  bool FNeedsRebuild = false;
  // The parameter values while the values bound to the tokens are made
  // again (ResetStatement, RebuildManagers).
  std::vector<std::unique_ptr<TZQBParamValue>> FSavedParams;
  // One token whose execution value PrepareExecutionValues prepares, with
  // the value object it found there last, that object's class and what
  // the value is to the walk (the parameter reference, the cursor value or
  // the sub-query's value; nil where it is none of them): the same object
  // of the same class needs no class search at the next execution.
  struct TExecutionValue {
    TZQBExprToken* Token = nullptr;
    TZQBValue* Value = nullptr;
    const std::type_info* Type = nullptr;
    void* Target = nullptr;
  };
  // What PrepareExecutionValues acts on, while FExecutionTokensValid (a
  // compile, a reset and a rebuild of the managers make it collect again),
  // each in the walks' order: the IN lists that may depend on parameters,
  // the tokens whose values are prepared, and the sub-queries apart from
  // the statement itself.
  std::vector<TZQBExprToken*> FExecutionInLists;
  std::vector<TExecutionValue> FExecutionValues;
  std::vector<TZQBExprToken*> FExecutionSubQueries;
  bool FExecutionTokensValid = false;
  // The tree holds a sub-query: every execution walks it whole.
  bool FExecutionWalksTree = false;
};

class TZQBLocalProcedureManager : public TZQBProcedureManager {
 public:
  explicit TZQBLocalProcedureManager(TZQBLocalDatabaseManager* DatabaseManagerToUse);
  // CloseRoutine, the context; a failure is logged with code 262 and
  // raised again.
  ~TZQBLocalProcedureManager() override;
  TZQBLocalProcedureManager(const TZQBLocalProcedureManager&) = delete;
  TZQBLocalProcedureManager& operator=(const TZQBLocalProcedureManager&) = delete;

  // Opens the routine of that name (no schema) and collects its parameters;
  // a function's result is the last one.
  void Prepare(const std::u16string& ProcedureToPrepare);
  // Runs the routine as its owner; the return cursor of a procedure that
  // declares one (owned by the caller), else nil.
  TZQBCursor* Execute() override;
  // A function's result value; nil for a procedure.
  TZQBValue* GetResultValue();
  // Around a call of the routine from inside SQL: the parameters' values of
  // the calling level are saved on the evaluator's value stack, and back.
  void SaveParamValues(TZQBExprToken* ParamsToken);
  void RestoreParamValues(TZQBExprToken* ParamsToken);
  void RefreshParamValues();
  // Closes the routine (also when closing fails, it is let go of).
  void CloseRoutine();

  TZQBParamValuesOwner CreateParamValues() override;
  uint32_t GetElapsedTime() override { return FElapsedTime; }

  // ---- properties ----
  TZQBLocalDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
  TZQBCatalog* Catalog() const;
  TZQBRoutineManager* RoutineManager() const { return FRoutineManager; }
  bool FreeReturnCursorStatement() const { return FFreeReturnCursorStatement; }
  void SetFreeReturnCursorStatement(bool Value) { FFreeReturnCursorStatement = Value; }
  const std::u16string& ResultCursorName() const { return FResultCursorName; }
  void SetResultCursorName(const std::u16string& Value) { FResultCursorName = Value; }
  bool InRoutine() const { return FInRoutine; }
  void SetInRoutine(bool Value) { FInRoutine = Value; }
  bool Cached() const { return FCached; }
  void SetCached(bool Value) { FCached = Value; }
  TZQBEvaluatorContext* Context() const { return FContext.get(); }

 protected:
  void CollectParams();

 private:
  TZQBLocalDatabaseSession& Session() const;
  TZQBLocalExprEvaluator& LocalEvaluator() const;
  // The routine definition's token tree (nil when the routine has none).
  TZQBExprToken* DefinitionToken() const;
  // Detaches the statement value of the return-cursor clause: the cursor
  // that takes it over when it is kept, else nil (the value freed).
  TZQBCursor* TakeReturnCursor(bool Keep);

  TZQBLocalDatabaseManager* FDatabaseManager;  // not owned
  TZQBRoutineManager* FRoutineManager = nullptr;  // the routine pool's
  bool FFreeReturnCursorStatement = false;
  std::u16string FResultCursorName = u"Query";
  std::unique_ptr<TZQBEvaluatorContext> FContext;
  uint32_t FElapsedTime = 0;
  bool FInRoutine = false;
  bool FCached = false;
};
