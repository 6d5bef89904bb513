// The session's evaluator: TZQBLocalExprEvaluator evaluates parsed SQL with
// the engine's local state. It adds to the abstract evaluator the values of
// the tokens that stand for declarations and references (zqbtokenvalues.h),
// the value stack that lets one token tree run re-entrantly, the context
// that a piece of work pushes around itself, and the dispatch of statement
// tokens through its handler tables. Design: README.md beside this file.
//
// Contexts: FContext is nil until the first PushContext and then holds the
// innermost pushed copy; each PushContext is matched by a PopContext with
// the context it returned, in a finally step. The value stack is empty
// between pieces of work when every PushTokenValue was matched by its
// PopTokenValue.
//
// Threading: one thread at a time (the session's); the only write from
// another thread is the debugger's stop request, the context's one-byte
// EvaluationState.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqbtype.h"
#include "engine/local/tables/zqbvirtualtablemgr.h"
#include "engine/sql/zqbeval.h"

class TZQBAggregateFunctionReferenceValue;
class TZQBParamValues;
class TZQBBaseTable;
class TZQBValue;
class TZQBValues;
class TZQBVirtualTable;
class TZQBLocalExprEvaluator;
class TZQBLocalDatabaseManager;
class TZQBBaseTable;
class TZQBColumn;
class TZQBConstraint;
class TZQBIndex;

// A statement handler: nil when the statement completed, or a jump token
// (LEAVE, ITERATE, RAISE, RETRY) that the enclosing lists and loops act on.
using TZQBControlEvaluator = TZQBExprToken* (TZQBLocalExprEvaluator::*)(TZQBExprToken* Token);
using TZQBStatementEvaluator = TZQBExprToken* (TZQBLocalExprEvaluator::*)(TZQBExprToken* Token);

// Control statements toABORT..toWHILE, statements toALTER..toVERIFYTABLE,
// DDL object kinds 1..25.
inline constexpr int32_t ZQB_CONTROL_TABLE_SIZE = ZQB_LAST_CONTROL - ZQB_FIRST_CONTROL + 1;
inline constexpr int32_t ZQB_STATEMENTS_TABLE_SIZE = ZQB_LAST_STATEMENT - ZQB_FIRST_STATEMENT + 1;
inline constexpr int32_t ZQB_DDL_OBJECT_KINDS = 25;
static_assert(ZQB_CONTROL_TABLE_SIZE == 35 && ZQB_STATEMENTS_TABLE_SIZE == 37);

using TZQBControlTable = std::array<TZQBControlEvaluator, ZQB_CONTROL_TABLE_SIZE>;
using TZQBStatementsTable = std::array<TZQBStatementEvaluator, ZQB_STATEMENTS_TABLE_SIZE>;
using TZQBDDLStatementsTable = std::array<TZQBStatementEvaluator, ZQB_DDL_OBJECT_KINDS>;

// The value of a token type that a layer above the evaluator makes (a table
// reference's cursor value, ...): that layer registers its factory once; the
// factory answers nil when it has nothing for the token.
using TZQBTokenValueFactory = std::unique_ptr<TZQBValue> (*)(TZQBLocalExprEvaluator* Evaluator,
                                                             int32_t CharacterSetToUse,
                                                             TZQBExprToken* Token);
// Registers (nil: removes) the factory of TokenType; the evaluator's own
// types cannot be replaced.
void ZQBSetTokenValueFactory(TZQBTokenType TokenType, TZQBTokenValueFactory Factory);

// Runs the query of CREATE TABLE ... AS into the new table Table (its rows
// only with IncludeRows). The execution layer, which owns the query manager,
// registers it (ZQBRegisterNamedResultRunner there); nil: none.
using TZQBNamedResultRunner = void (*)(TZQBLocalExprEvaluator* Evaluator, TZQBExprToken* QueryToken,
                                       TZQBBaseTable* Table, bool IncludeRows);
void ZQBSetNamedResultRunner(TZQBNamedResultRunner Runner);

// The value of a sub-query token (the execution layer's query values): the
// evaluator runs it for a scalar, IN or EXISTS use and asks it for the
// answer.
class TZQBSubQueryValue {
 public:
  virtual ~TZQBSubQueryValue() = default;
  // Runs the query as its mode asks (a correlated query at every call, an
  // uncorrelated one once per execution of the statement); False when the
  // run was stopped through progress.
  virtual bool ExecuteQuery() = 0;
  // Whether a result row holds Values in its visible columns, in order.
  virtual bool LocateValues(const std::vector<TZQBValue*>& Values, int32_t PartialLength,
                            bool CaseInsensitive) = 0;
  // Whether the result has a row.
  virtual bool HasRows() = 0;
};

// ---- Definition statements of other layers (zqbevalddlobjects.cpp) ------------------
// The eight DDL tables, in the order the evaluator declares them.
enum class TZQBDDLVerb : int32_t { Create, Alter, Drop, Rename, Enable, Disable, Reset, Set };
// A handler that a layer above the evaluator gives the DDL tables: the
// configuration-object handlers need the session manager, which the
// evaluator does not link, so the session library defines them (as methods
// of the evaluator) and registers them here.
struct TZQBDDLHandlerRegistration {
  TZQBDDLVerb Verb;
  int32_t Kind;  // 1..25
  TZQBStatementEvaluator Handler;
};
// Every evaluator made from now on gets these entries (a later
// registration of the same verb and kind replaces the earlier one).
void ZQBRegisterDDLHandlers(const TZQBDDLHandlerRegistration* First, size_t Count);
// Registers the configuration-object handlers (defined by the session
// library, engine/local/session/zqblocalsessionddlsql.cpp); the session calls
// it before it makes its evaluator.
void ZQBRegisterSessionDDLHandlers();
// ---- Statement logging and session statistics (session library) ----
// Registers the ENABLE / DISABLE STATEMENT LOGGING and RESET SESSION
// STATISTICS handlers (engine/local/session/zqblocalsessionstatsql.cpp);
// the session calls it before it makes its evaluator.
void ZQBRegisterSessionStatisticsHandlers();

// ---- Administrative statements (zqbevaladmin.cpp) -----------------------------------
// A statement-table entry that a layer above the evaluator gives: the
// administrative statements that work through the session manager (backup,
// restore, update files, publishing, store files, grants, server sessions)
// are defined by the session library and registered here, like the
// configuration-object DDL.
struct TZQBStatementHandlerRegistration {
  TZQBTokenOperator Operator;  // toALTER..toVERIFYTABLE
  TZQBStatementEvaluator Handler;
};
// Every evaluator made from now on gets these entries (a later registration
// of the same operator replaces the earlier one).
void ZQBRegisterStatementHandlers(const TZQBStatementHandlerRegistration* First, size_t Count);
// Registers the session's administrative statements and the job, store,
// migrator and collation forms of ENABLE, DISABLE, RESET and SET
// (engine/local/session/zqblocalsessionadminsql.cpp); the session calls it
// before it makes its evaluator.
void ZQBRegisterSessionAdminHandlers();

// ---- Procedural language: values of other layers -------------------------------------
class TZQBCursor;
class TZQBCursorRow;
class TZQBStatementManager;

// The value of a declared statement and of a declared cursor's FOR
// statement (the execution layer's TZQBStatementValue,
// engine/local/execution/zqbroutinevalues.h): what the control statements,
// the cursor and statement functions and the script debugger ask of it.
class TZQBDeclaredStatementValue {
 public:
  virtual ~TZQBDeclaredStatementValue() = default;
  // PREPARE: the statement prepared in the context's current database;
  // StartLine and StartColumn place the text's first character.
  virtual void Prepare(const std::u16string& StatementToPrepare, int32_t StartLine,
                       int32_t StartColumn) = 0;
  virtual void UnPrepare() = 0;
  // EXECUTE and OPEN: the USING clause's evaluated arguments are the
  // parameters; the result cursor and its current row are kept.
  virtual void Execute(TZQBExprToken* ParamsToken, int32_t StartLine, int32_t StartColumn) = 0;
  // Frees the row object, and the result cursor when FreeCursor (else only
  // forgets it).
  virtual void FreeResult(bool FreeCursor) = 0;
  // 1000 "... (An attempt was made to access a closed cursor)".
  virtual void CheckOpen(const std::u16string& CursorName, int32_t Line, int32_t Column) = 0;
  // 1000 "... (The cursor has no active row)".
  virtual void CheckActiveRow(const std::u16string& CursorName, int32_t Line, int32_t Column) = 0;
  // 900 "... (An attempt was made to execute the unprepared statement %s)".
  virtual void CheckPrepared(int32_t Line, int32_t Column) = 0;
  [[noreturn]] virtual void RaiseColumnCountError(const std::u16string& CursorName,
                                                  const std::u16string& What, int32_t Line,
                                                  int32_t Column) = 0;
  virtual TZQBStatementManager* StatementManager() const = 0;
  virtual TZQBCursor* ResultCursor() const = 0;
  // The result cursor's row object (nil when there is none).
  virtual TZQBCursorRow* ResultCursorRow() const = 0;
  virtual bool WantLiveResult() const = 0;
  virtual void SetWantLiveResult(bool Value) = 0;
};

// The value of a procedure call and of a user function call (the execution
// layer's TZQBRoutineValue).
class TZQBRoutineCallValue {
 public:
  virtual ~TZQBRoutineCallValue() = default;
  virtual void Prepare(const std::u16string& RoutineToPrepare) = 0;
  // The call token's arguments were evaluated just before.
  virtual void Execute(TZQBExprToken* ParamsToken) = 0;
};

class TZQBView;
class TZQBTrigger;
class TZQBRoutine;
class TZQBDatabaseContainer;
class TZQBUser;
class TZQBRole;
class TZQBJob;
class TZQBStore;
class TZQBModule;

class TZQBLocalExprEvaluator : public TZQBExprEvaluator {
 public:
  // The inherited tables, the value stack (owns its values) and the handler
  // tables; no context yet.
  explicit TZQBLocalExprEvaluator(int32_t CharacterSetToUse);
  // Frees the value stack with what it still holds; never the context.
  ~TZQBLocalExprEvaluator() override;

  // ---- Context ----------------------------------------------------------------
  // The context in force (nil between pieces of work).
  TZQBEvaluatorContext* Context() const { return FContext; }
  // A new copy of ContextToAssign (an empty context for nil) becomes the
  // context in force; answers the one in force before (possibly nil).
  TZQBEvaluatorContext* PushContext(const TZQBEvaluatorContext* ContextToAssign);
  // Context itself (not a copy; not owned) becomes the context in force
  // until its PopContext, which gives it back instead of freeing it;
  // answers the one in force before. Its owner lends it to one piece of
  // work at a time and keeps it alive until then.
  TZQBEvaluatorContext* PushLentContext(TZQBEvaluatorContext* Context);
  // Frees the context in force; PreviousContext is in force again first, so
  // nothing the freeing does can leave the pushed copy in place. (A few
  // freed contexts are kept emptied for the next pushes.) A lent context is
  // only given back, its caught exception let go.
  void PopContext(TZQBEvaluatorContext* PreviousContext);

  // ---- Value stack ------------------------------------------------------------
  // Saves the token's value (possibly nil) and leaves the token without one.
  void PushTokenValue(TZQBExprToken* Token);
  // Frees the token's value and gives it the last saved one; nothing when
  // nothing is saved.
  void PopTokenValue(TZQBExprToken* Token);
  int32_t ValueStackCount() const;

  // ---- Token values and initialisation ---------------------------------------
  // Nothing when the token has a value; else the value of its token type.
  void CreateTokenValue(TZQBExprToken* Token) override;
  // USE runs at once; a dynamic parameter reference gets its value.
  void InitializeToken(TZQBExprToken* Token) override;

  // ---- Sub-queries (zqbsubqueryeval.cpp) ----------------------------------------
  // Runs the query token's value (a TZQBSubQueryValue; nothing for others).
  void EvaluateQuery(TZQBExprToken* Token) override;
  // The result token is True when the query's result holds the left value
  // (each element of a row value in order), else False.
  void EvaluateInQuery(TZQBExprToken* LeftToken, int32_t PartialLength, TZQBExprToken* QueryToken,
                       TZQBExprToken* ResultToken) override;
  // The result token is True when the query's result has a row.
  void EvaluateExists(TZQBExprToken* QueryToken, TZQBExprToken* ResultToken) override;

  // ---- Dispatch ---------------------------------------------------------------
  // A control statement of a statement list: announced to the hook (CASE,
  // IF and WHILE excepted), skipped when the hook asked to stop, the hook
  // told of an exception that passes.
  TZQBExprToken* ExecuteControlStatement(TZQBExprToken* Token);
  // A statement token other than INSERT, UPDATE and DELETE: its handler.
  TZQBExprToken* ExecuteStatement(TZQBExprToken* Token);
  // A condition of IF, CASE, WHILE or REPEAT, announced like a statement.
  void EvaluateWithNotification(TZQBExprToken* Token);
  // The context's notification hook, when there is one.
  void DoNotification(TZQBExprToken* Token, const std::exception* Exception);
  // The context in force says stop.
  bool StopRequested() const {
    return FContext != nullptr &&
           (FContext->EvaluationState == esStop || FStopRequest.load(std::memory_order_relaxed));
  }
  // Procedural language: the session's stop request, from any thread. The
  // running routine body ends at its next test as if its context said stop;
  // the outermost body clears the request when it starts.
  void RequestStop() { FStopRequest.store(true, std::memory_order_relaxed); }
  bool StopRequestPending() const { return FStopRequest.load(std::memory_order_relaxed); }

  // ---- Operations shared by the statement handlers ---------------------------
  void EvaluateArguments(TZQBExprToken* Token);
  // Parameter i (in order): NULL when there is no argument i; an IN or IN
  // OUT parameter takes argument i's value (and its type while it has none).
  void AssignInputParams(TZQBExprToken* ArgumentsToken, TZQBParamValues* Params);
  // Argument i of an OUT, IN OUT or RESULT parameter takes its value (and
  // its type while it has none).
  void AssignOutputParams(TZQBExprToken* ArgumentsToken, TZQBParamValues* Params);
  // The context's current table for a column without a source table; else
  // the table the source token names in the current database's catalogue.
  TZQBVirtualTable* FindColumnTable(TZQBExprToken* ColumnToken);
  // Whether the parameters and linked columns of a condition changed since
  // its cached bitmaps were built (README, Cached filter bitmaps).
  void CheckParamsChanged(TZQBExprToken* Token, bool Force);
  bool ParamsChanged(TZQBExprToken* Token, bool Force);

  // ---- Aggregates and context functions (zqbcontextfuncs.cpp) ----------------
  // One source row of the group into the aggregate's cell of the result row.
  void EvaluateCount(TZQBExprToken* Token) override;
  void EvaluateList(TZQBExprToken* Token) override;
  void EvaluateMax(TZQBExprToken* Token) override;
  void EvaluateMin(TZQBExprToken* Token) override;
  void EvaluateSum(TZQBExprToken* Token) override;
  void EvaluateSumSquare(TZQBExprToken* Token) override;
  // Word search through the column's text index (False without one).
  void EvaluateContains(TZQBExprToken* ColumnToken, TZQBExprToken* SearchToken,
                        TZQBExprToken* ResultToken) override;
  void EvaluateContainsAny(TZQBExprToken* ColumnToken, TZQBExprToken* SearchToken,
                           TZQBExprToken* ResultToken) override;
  // Session, database, transaction, trigger and exception state.
  void EvaluateErrorFunction(TZQBExprToken* Token) override;
  void EvaluateAborted(TZQBExprToken* Token) override;
  void EvaluateCardinality(TZQBExprToken* Token) override;
  void EvaluateCurrentComputer(TZQBExprToken* Token) override;
  void EvaluateCurrentDatabase(TZQBExprToken* Token) override;
  void EvaluateCurrentSessionID(TZQBExprToken* Token) override;
  void EvaluateCurrentUser(TZQBExprToken* Token) override;
  void EvaluateCurrentVersion(TZQBExprToken* Token) override;
  void EvaluateInTransaction(TZQBExprToken* Token) override;
  void EvaluateLastIdentity(TZQBExprToken* Token) override;
  void EvaluateLoadingUpdates(TZQBExprToken* Token) override;
  void EvaluateOperation(TZQBExprToken* Token) override;

  // ---- Handler tables ---------------------------------------------------------
  TZQBControlEvaluator ControlHandler(TZQBTokenOperator Operator) const;
  TZQBStatementEvaluator StatementHandler(TZQBTokenOperator Operator) const;
  const TZQBControlTable& ControlTable() const { return FControlTable; }
  const TZQBStatementsTable& StatementsTable() const { return FStatementsTable; }
  const TZQBDDLStatementsTable& CreateStatementsTable() const { return FCreateStatementsTable; }
  const TZQBDDLStatementsTable& AlterStatementsTable() const { return FAlterStatementsTable; }
  const TZQBDDLStatementsTable& DropStatementsTable() const { return FDropStatementsTable; }
  const TZQBDDLStatementsTable& RenameStatementsTable() const { return FRenameStatementsTable; }
  const TZQBDDLStatementsTable& EnableStatementsTable() const { return FEnableStatementsTable; }
  const TZQBDDLStatementsTable& DisableStatementsTable() const { return FDisableStatementsTable; }
  const TZQBDDLStatementsTable& ResetStatementsTable() const { return FResetStatementsTable; }
  const TZQBDDLStatementsTable& SetStatementsTable() const { return FSetStatementsTable; }

  // ---- Definition statements: the frame every DDL handler runs in ------------
  // (zqbevalddltable.cpp). The database manager a definition statement works
  // through: the context's current database manager; raises when there is
  // none.
  TZQBLocalDatabaseManager* DDLDatabaseManager() const;
  // Runs Operation. A failure derived from EZQBBaseException is written to
  // the configuration's log with FunctionCode (LogException of the current
  // database manager's session) and then travels on unchanged; any other
  // exception passes unlogged.
  template <typename TOperation>
  void RunDDLOperation(int32_t FunctionCode, TOperation&& Operation);
  // The create/alter bracket inside RunDDLOperation: Object := Begin();
  // Apply(Object); End(Object). When Apply or End raises, Cancel(Object) runs
  // first (a failure of Cancel itself is dropped so the first error is the
  // one that travels on), then the failure is logged and raised again.
  // Object is passed by reference, so End and Cancel see what Apply changed.
  template <typename TBegin, typename TApply, typename TEnd, typename TCancel>
  void RunDDLBracket(int32_t FunctionCode, TBegin&& Begin, TApply&& Apply, TEnd&& End,
                     TCancel&& Cancel);
  // Logs E with FunctionCode when it is an engine exception (see
  // RunDDLOperation); never raises.
  void LogDDLException(const std::exception& E, int32_t FunctionCode) const;

 protected:
  // Fills the tables with the handlers (every other entry nil).
  void FillHandlerTables();
  // A handler of a table; an entry without one raises.
  TZQBExprToken* CallHandler(TZQBControlEvaluator Handler, TZQBExprToken* Token);
  // The DDL verbs: the entry of the statement's object kind (TokenID 1..25).
  TZQBExprToken* ExecuteDDLStatement(const TZQBDDLStatementsTable& Table, TZQBExprToken* Token);
  TZQBExprToken* ExecuteAlter(TZQBExprToken* Token);
  TZQBExprToken* ExecuteCreate(TZQBExprToken* Token);
  TZQBExprToken* ExecuteDisable(TZQBExprToken* Token);
  TZQBExprToken* ExecuteDrop(TZQBExprToken* Token);
  TZQBExprToken* ExecuteEnable(TZQBExprToken* Token);
  TZQBExprToken* ExecuteRename(TZQBExprToken* Token);
  TZQBExprToken* ExecuteReset(TZQBExprToken* Token);
  TZQBExprToken* ExecuteSetDyn(TZQBExprToken* Token);
  // ---- Database comparison (zqbevalcompare.cpp) ----
  // COMPARE DATABASE db TO target [STATEMENT TERM CHAR c]: the session's
  // CompareDatabase with the first character of c, "!" when not written; a
  // failure is logged with function code 36.
  TZQBExprToken* ExecuteCompareDatabase(TZQBExprToken* Token);
  // MIGRATE DATABASE FROM m [USING parameters] [WITH [NO] DATA] [START AT
  // TABLE t]: the current database's Migrate, its rows only WITH DATA; a
  // failure is logged with function code 54.
  TZQBExprToken* ExecuteMigrateDatabase(TZQBExprToken* Token);
  // The aggregate token's cell value (an error outside a query's select
  // columns), and its argument's value for this row: nil when it is NULL
  // or, with Distinct, not the first of its kind in the group.
  TZQBAggregateFunctionReferenceValue* AggregateValue(TZQBExprToken* Token);
  TZQBValue* AggregateArgument(TZQBExprToken* Token, TZQBAggregateFunctionReferenceValue* Cell,
                               bool Distinct);
  // CONTAINS (every search word matches a word of the column) and, with
  // Any, CONTAINS ANY (some search word does).
  bool ContainsWords(TZQBExprToken* ColumnToken, TZQBExprToken* SearchToken, bool Any);
  // The table INTRANSACTION(table) and LASTIDENTITY(table, column) name:
  // evaluated, looked up in the current database's default schema for the
  // current user (temporary tables excluded); an error when missing.
  TZQBBaseTable* NamedTable(TZQBExprToken* NameToken);
  // The saved copy of a parameter's or linked column's value (truncation
  // errors off), and its release.
  void SaveBitmapValue(TZQBExprToken* Token);
  void FreeBitmapValue(TZQBExprToken* Token);

  TZQBControlTable FControlTable{};
  TZQBStatementsTable FStatementsTable{};
  TZQBDDLStatementsTable FCreateStatementsTable{};
  TZQBDDLStatementsTable FAlterStatementsTable{};
  TZQBDDLStatementsTable FDropStatementsTable{};
  TZQBDDLStatementsTable FRenameStatementsTable{};
  TZQBDDLStatementsTable FEnableStatementsTable{};
  TZQBDDLStatementsTable FDisableStatementsTable{};
  TZQBDDLStatementsTable FResetStatementsTable{};
  TZQBDDLStatementsTable FSetStatementsTable{};

 protected:
  // ---- Table DDL: handlers of object kind 10 and the table and constraint
  // operations they share (zqbevalddltable.cpp) --------------------------------
  void FillTableDDLHandlers();
  TZQBExprToken* CreateTable(TZQBExprToken* Token);
  TZQBExprToken* AlterTable(TZQBExprToken* Token);
  TZQBExprToken* DropTable(TZQBExprToken* Token);
  TZQBExprToken* RenameTable(TZQBExprToken* Token);
  // The evaluated value of a clause, and its string and integer readings
  // (NULL: empty and 0).
  TZQBValue* DDLValue(TZQBExprToken* Token);
  std::u16string DDLString(TZQBExprToken* Token);
  int32_t DDLInteger(TZQBExprToken* Token);
  // A warning event: a clause that is accepted and changes nothing.
  void LogIgnoredClause(const std::u16string& Clause, const std::u16string& TableName);
  void ApplyTableOptions(TZQBBaseTable* Table, TZQBExprToken* OptionsToken, bool Altering);
  void ApplyAlterTableChange(TZQBBaseTable* Table, TZQBExprToken* ChangeToken);
  void AddTableColumn(TZQBBaseTable* Table, TZQBExprToken* ColumnToken, bool Altering);
  void AlterTableColumn(TZQBBaseTable* Table, TZQBColumn* Column, TZQBExprToken* ColumnToken);
  void RenameTableColumn(TZQBBaseTable* Table, TZQBExprToken* ColumnToken);
  void DropTableColumn(TZQBBaseTable* Table, TZQBExprToken* ColumnToken);
  void MoveTableColumn(TZQBBaseTable* Table, TZQBColumn* Column, TZQBExprToken* PositionToken);
  void ApplyColumnDefinition(TZQBColumn* Column, TZQBExprToken* ColumnToken);
  void TakeColumnType(TZQBExprToken* ColumnToken);
  void AddLikeColumns(TZQBBaseTable* Table, TZQBExprToken* LikeToken);
  void AddColumnConstraints(TZQBBaseTable* Table, TZQBColumn* Column, TZQBExprToken* ColumnToken,
                            bool Altering);
  void AddTableConstraint(TZQBBaseTable* Table, TZQBExprToken* ConstraintToken, bool Altering);
  void ApplyConstraintDefinition(TZQBBaseTable* Table, TZQBConstraint* Constraint,
                                 TZQBExprToken* ConstraintToken);
  void ApplyKeyIndexDefinition(TZQBBaseTable* Table, TZQBConstraint* Constraint, TZQBIndex* Index,
                               TZQBExprToken* ConstraintToken);
  void ApplyForeignKeyTarget(TZQBBaseTable* Table, TZQBConstraint* Constraint,
                             TZQBExprToken* ConstraintToken);
  void AlterTableConstraint(TZQBBaseTable* Table, TZQBConstraint* Constraint,
                            TZQBExprToken* ConstraintToken);
  void RenameTableConstraint(TZQBBaseTable* Table, TZQBExprToken* ConstraintToken);
  void DropTableConstraint(TZQBBaseTable* Table, TZQBExprToken* ConstraintToken);

 public:
  // The collation number of a COLLATE clause's name (its base name looked up
  // in the configuration's collations, the _CI/_AI/_KI/_WI suffixes as the
  // flag bits), also set on CollationToken. Shared with index columns.
  int32_t ApplyCollationClause(TZQBExprToken* CollationToken);

 protected:
  // ---- Index, text index, view, trigger, function and procedure DDL
  // (zqbevalddlobjects.cpp): kinds 3, 4, 8, 12, 13, 15 through the current
  // database manager, and the entries registered by other layers
  // (ZQBRegisterDDLHandlers) ---------------------------------------------------
  void FillObjectDDLHandlers();
  TZQBExprToken* CreateIndex(TZQBExprToken* Token);
  TZQBExprToken* AlterIndex(TZQBExprToken* Token);
  TZQBExprToken* CreateTextIndex(TZQBExprToken* Token);
  TZQBExprToken* AlterTextIndex(TZQBExprToken* Token);
  TZQBExprToken* DropIndex(TZQBExprToken* Token);
  TZQBExprToken* RenameIndex(TZQBExprToken* Token);
  TZQBExprToken* CreateView(TZQBExprToken* Token);
  TZQBExprToken* AlterView(TZQBExprToken* Token);
  TZQBExprToken* DropView(TZQBExprToken* Token);
  TZQBExprToken* RenameView(TZQBExprToken* Token);
  TZQBExprToken* CreateTrigger(TZQBExprToken* Token);
  TZQBExprToken* AlterTrigger(TZQBExprToken* Token);
  TZQBExprToken* DropTrigger(TZQBExprToken* Token);
  TZQBExprToken* RenameTrigger(TZQBExprToken* Token);
  TZQBExprToken* CreateFunction(TZQBExprToken* Token);
  TZQBExprToken* AlterFunction(TZQBExprToken* Token);
  TZQBExprToken* DropFunction(TZQBExprToken* Token);
  TZQBExprToken* RenameFunction(TZQBExprToken* Token);
  TZQBExprToken* CreateProcedure(TZQBExprToken* Token);
  TZQBExprToken* AlterProcedure(TZQBExprToken* Token);
  TZQBExprToken* DropProcedure(TZQBExprToken* Token);
  TZQBExprToken* RenameProcedure(TZQBExprToken* Token);
  // A new index, or a text index: type, columns, description and (text
  // index) word length, filter type column and word generator.
  void ApplyIndexDefinition(TZQBVirtualTable* Table, TZQBIndex* Index, TZQBExprToken* Token);
  void ApplyTextIndexDefinition(TZQBVirtualTable* Table, TZQBIndex* Index, TZQBExprToken* Token);
  void AddIndexColumn(TZQBVirtualTable* Table, TZQBIndex* Index, TZQBExprToken* ColumnToken);
  // A changed query text (compared exactly) rebuilds the columns; the
  // properties written change in any case.
  void ApplyViewDefinition(TZQBView* View, TZQBExprToken* Token);
  void ApplyTriggerDefinition(TZQBBaseTable* Table, TZQBTrigger* Trigger, TZQBExprToken* Token);
  void AddTriggerColumn(TZQBBaseTable* Table, TZQBTrigger* Trigger, TZQBExprToken* ColumnNameToken);
  void ApplyFunctionDefinition(TZQBRoutine* Function, TZQBExprToken* Token);
  void ApplyProcedureDefinition(TZQBRoutine* Procedure, TZQBExprToken* Token);
  // The value of an evaluated clause, read as the property needs it; nil
  // clauses are never read.
  std::u16string ClauseString(TZQBExprToken* Clause);
  int32_t ClauseInteger(TZQBExprToken* Clause);
  // The interval of an EVERY schedule: 1 or more, else the range error.
  int32_t JobInterval(TZQBExprToken* Clause);
  bool ClauseBoolean(TZQBExprToken* Clause);
  int64_t ClauseCurrency(TZQBExprToken* Clause);
  int32_t ClauseDate(TZQBExprToken* Clause);
  int32_t ClauseTime(TZQBExprToken* Clause);

  // ---- Configuration-object DDL (engine/local/session/zqblocalsessionddlsql.cpp,
  // registered by the session library): kinds 1, 5, 6, 7, 9, 11, 14, 16, 17
  // through the session manager of the current database -------------------------
  TZQBExprToken* CreateDatabase(TZQBExprToken* Token);
  TZQBExprToken* AlterDatabase(TZQBExprToken* Token);
  TZQBExprToken* CreateUser(TZQBExprToken* Token);
  TZQBExprToken* AlterUser(TZQBExprToken* Token);
  TZQBExprToken* CreateRole(TZQBExprToken* Token);
  TZQBExprToken* AlterRole(TZQBExprToken* Token);
  TZQBExprToken* CreateJob(TZQBExprToken* Token);
  TZQBExprToken* AlterJob(TZQBExprToken* Token);
  TZQBExprToken* CreateStore(TZQBExprToken* Token);
  TZQBExprToken* AlterStore(TZQBExprToken* Token);
  TZQBExprToken* CreateModule(TZQBExprToken* Token);
  TZQBExprToken* AlterModule(TZQBExprToken* Token);
  TZQBExprToken* CreateTextFilter(TZQBExprToken* Token);
  TZQBExprToken* AlterTextFilter(TZQBExprToken* Token);
  TZQBExprToken* CreateWordGenerator(TZQBExprToken* Token);
  TZQBExprToken* AlterWordGenerator(TZQBExprToken* Token);
  TZQBExprToken* CreateMigrator(TZQBExprToken* Token);
  TZQBExprToken* AlterMigrator(TZQBExprToken* Token);
  // DROP and RENAME of configuration kind Kind (its DDL object kind).
  template <int32_t Kind>
  TZQBExprToken* DropConfigObject(TZQBExprToken* Token);
  template <int32_t Kind>
  TZQBExprToken* RenameConfigObject(TZQBExprToken* Token);
  void ApplyDatabaseDefinition(TZQBDatabaseContainer* Database, TZQBExprToken* Token);
  void ApplyUserDefinition(TZQBUser* User, TZQBExprToken* Token);
  void ApplyRoleDefinition(TZQBRole* Role, TZQBExprToken* Token);
  void ApplyJobDefinition(TZQBJob* Job, TZQBExprToken* Token);
  void ApplyJobDays(TZQBJob* Job, TZQBExprToken* DaysToken);
  void ApplyJobMonths(TZQBJob* Job, TZQBExprToken* MonthsToken);
  void ApplyStoreDefinition(TZQBStore* Store, TZQBExprToken* Token);
  // 202 "The module %s is not a valid ZorbricDB module" / "... does not exist".
  void CheckModule(TZQBModule* Module);
  friend void ZQBRegisterSessionDDLHandlers();

 protected:
  // ---- Administrative statements (zqbevaladmin.cpp): table maintenance and
  // the trigger, defaults and generated forms of ENABLE and DISABLE, through
  // the current database manager; and the statement-table entries registered
  // by other layers (ZQBRegisterStatementHandlers) ------------------------------
  void FillAdminHandlers();
  TZQBExprToken* VerifyTable(TZQBExprToken* Token);
  TZQBExprToken* RepairTable(TZQBExprToken* Token);
  TZQBExprToken* OptimizeTable(TZQBExprToken* Token);
  TZQBExprToken* EmptyTable(TZQBExprToken* Token);
  TZQBExprToken* EnableTrigger(TZQBExprToken* Token);
  TZQBExprToken* DisableTrigger(TZQBExprToken* Token);
  TZQBExprToken* EnableDefaults(TZQBExprToken* Token);
  TZQBExprToken* DisableDefaults(TZQBExprToken* Token);
  TZQBExprToken* EnableGenerated(TZQBExprToken* Token);
  TZQBExprToken* DisableGenerated(TZQBExprToken* Token);
  // A warning event under FunctionCode: a clause of a table statement that
  // is accepted and changes nothing.
  void LogIgnoredAdminClause(int32_t FunctionCode, const std::u16string& Clause,
                             const std::u16string& TableName);

 public:
  // Runs Operation; any failure is written to the configuration's log with
  // FunctionCode (LogException of the current database manager's session;
  // other exceptions than engine errors as 9999) and travels on unchanged.
  template <typename TOperation>
  void RunAdminOperation(int32_t FunctionCode, TOperation&& Operation);
  // Logs E with FunctionCode (see RunAdminOperation); never raises.
  void LogAdminException(const std::exception& E, int32_t FunctionCode) const;
  // The names of a TABLES clause in the order written (empty: no clause).
  static TZQBStringsArray TableListNames(const TZQBExprToken* ListToken);
  // The tables text of the success events: the names joined with ", ", or
  // "All Tables".
  static std::u16string TableListText(const TZQBStringsArray& Names);
  // The first character of an evaluated clause; Default when the clause is
  // not written or its text is empty.
  char16_t ClauseCharacter(TZQBExprToken* Clause, char16_t Default);

 protected:
  // ---- Session administrative statements (engine/local/session/
  // zqblocalsessionadminsql.cpp, registered by the session library) ---------------
  TZQBExprToken* BackupDatabase(TZQBExprToken* Token);
  TZQBExprToken* RestoreDatabase(TZQBExprToken* Token);
  TZQBExprToken* SaveDatabaseUpdates(TZQBExprToken* Token);
  TZQBExprToken* LoadDatabaseUpdates(TZQBExprToken* Token);
  TZQBExprToken* PublishDatabase(TZQBExprToken* Token);
  TZQBExprToken* UnpublishDatabase(TZQBExprToken* Token);
  TZQBExprToken* CopyStoreFile(TZQBExprToken* Token);
  TZQBExprToken* RenameStoreFile(TZQBExprToken* Token);
  TZQBExprToken* DeleteStoreFile(TZQBExprToken* Token);
  TZQBExprToken* GrantPrivileges(TZQBExprToken* Token);
  TZQBExprToken* RevokePrivileges(TZQBExprToken* Token);
  TZQBExprToken* GrantRoles(TZQBExprToken* Token);
  TZQBExprToken* RevokeRoles(TZQBExprToken* Token);
  TZQBExprToken* DisconnectSession(TZQBExprToken* Token);
  TZQBExprToken* RemoveSession(TZQBExprToken* Token);
  TZQBExprToken* EnableJob(TZQBExprToken* Token);
  TZQBExprToken* DisableJob(TZQBExprToken* Token);
  TZQBExprToken* ResetJob(TZQBExprToken* Token);
  TZQBExprToken* SetBackupsStore(TZQBExprToken* Token);
  TZQBExprToken* SetFilesStore(TZQBExprToken* Token);
  TZQBExprToken* SetUpdatesStore(TZQBExprToken* Token);
  TZQBExprToken* SetInformationCollate(TZQBExprToken* Token);
  TZQBExprToken* SetMigrator(TZQBExprToken* Token);
  void GrantOrRevokePrivileges(TZQBExprToken* Token, bool Grant);
  void GrantOrRevokeRoles(TZQBExprToken* Token, bool Grant);
  friend void ZQBRegisterSessionAdminHandlers();
  // ---- Statement logging and session statistics (engine/local/session/
  // zqblocalsessionstatsql.cpp, registered by the session library): ENABLE
  // and DISABLE STATEMENT LOGGING (kind 25, function codes 510 and 511) and
  // RESET [SERVER] SESSION STATISTICS (kind 18, not logged) through the
  // session manager of the current database.
  TZQBExprToken* EnableStatementLogging(TZQBExprToken* Token);
  TZQBExprToken* DisableStatementLogging(TZQBExprToken* Token);
  TZQBExprToken* ResetSessionStatistics(TZQBExprToken* Token);
  friend void ZQBRegisterSessionStatisticsHandlers();
  // ---- Import and export of tables (zqbevalimpexp.cpp) -------------------------
  // EXPORT TABLE and IMPORT TABLE: the clauses evaluated and defaulted, the
  // current database's ExportTable or ImportTable called (a table of
  // another database opens that database and makes it current); the
  // context's current database is reset afterwards in every case. Failures
  // are logged under 127 ("Export Table to File") and 126 ("Import Table
  // from File").
  TZQBExprToken* ExecuteExportTable(TZQBExprToken* Token);
  TZQBExprToken* ExecuteImportTable(TZQBExprToken* Token);
  void ExecuteTransferStatement(TZQBExprToken* Token, bool Import);
 public:
  // ---- Procedural language: routine bodies, blocks and control statements
  // (zqbevalcontrol.cpp) ------------------------------------------------------------
  // Runs a routine's body (argument 5 of a procedure, function, script,
  // trigger or job token) in the context in force: the state starts at
  // esRun with RetryAfterException and Aborted False; a database a USE
  // opened is closed again whether the body completes or fails.
  void ExecuteRoutineBody(TZQBExprToken* RoutineToken);
  // A block: declarations, statements, RETURN, FINALLY or EXCEPTION; the
  // declarations are undone however it ends. Answers the jump that leaves it.
  TZQBExprToken* ExecuteBlock(TZQBExprToken* BlockToken);
  // The statements of a list in order; a jump aimed elsewhere stops the list
  // and is answered, one aimed at the list's owner arrives. ReRaise: a bare
  // RAISE found an exception to raise again.
  TZQBExprToken* ExecuteStatementList(TZQBExprToken* ListToken, bool& ReRaise);
  void ExecuteDeclarations(TZQBExprToken* DeclarationsToken);
  void EndDeclarations(TZQBExprToken* DeclarationsToken);
  // A new engine exception with the code, message, line and column of the
  // context's caught exception; nothing when there is none.
  void ReRaiseCurrentException();
  // The declared statement value of a statement or cursor reference, or of
  // the declared ttSTATEMENT token itself (created when missing).
  TZQBDeclaredStatementValue* StatementValueOf(TZQBExprToken* Token);

  // Cursor, statement and user function calls of expressions.
  void EvaluateCursorFunction(TZQBExprToken* Token) override;
  void EvaluateStatementFunction(TZQBExprToken* Token) override;
  void EvaluateRoutine(TZQBExprToken* Token) override;

 protected:
  void FillControlHandlers();
  TZQBExprToken* ExecuteAbort(TZQBExprToken* Token);
  TZQBExprToken* ExecuteCall(TZQBExprToken* Token);
  TZQBExprToken* ExecuteCase(TZQBExprToken* Token);
  TZQBExprToken* ExecuteClose(TZQBExprToken* Token);
  TZQBExprToken* ExecuteCommit(TZQBExprToken* Token);
  TZQBExprToken* ExecuteDeleteCursor(TZQBExprToken* Token);
  TZQBExprToken* ExecuteExecute(TZQBExprToken* Token);
  TZQBExprToken* ExecuteExecuteImmediate(TZQBExprToken* Token);
  TZQBExprToken* ExecuteFetch(TZQBExprToken* Token);
  TZQBExprToken* ExecuteFor(TZQBExprToken* Token);
  TZQBExprToken* ExecuteIf(TZQBExprToken* Token);
  TZQBExprToken* ExecuteInsertCursor(TZQBExprToken* Token);
  TZQBExprToken* ExecuteJump(TZQBExprToken* Token);
  TZQBExprToken* ExecuteLogEvent(TZQBExprToken* Token);
  TZQBExprToken* ExecuteLoop(TZQBExprToken* Token);
  TZQBExprToken* ExecuteOpen(TZQBExprToken* Token);
  TZQBExprToken* ExecutePrepare(TZQBExprToken* Token);
  TZQBExprToken* ExecuteRefresh(TZQBExprToken* Token);
  TZQBExprToken* ExecuteRepeat(TZQBExprToken* Token);
  TZQBExprToken* ExecuteRollback(TZQBExprToken* Token);
  TZQBExprToken* ExecuteSet(TZQBExprToken* Token);
  TZQBExprToken* ExecuteSetCache(TZQBExprToken* Token);
  TZQBExprToken* ExecuteSetLogMessage(TZQBExprToken* Token);
  TZQBExprToken* ExecuteSetProgress(TZQBExprToken* Token);
  TZQBExprToken* ExecuteSetStatusMessage(TZQBExprToken* Token);
  TZQBExprToken* ExecuteStartTransaction(TZQBExprToken* Token);
  TZQBExprToken* ExecuteUnprepare(TZQBExprToken* Token);
  TZQBExprToken* ExecuteUpdateCursor(TZQBExprToken* Token);
  TZQBExprToken* ExecuteUse(TZQBExprToken* Token);
  TZQBExprToken* ExecuteWhile(TZQBExprToken* Token);
  // IF and CASE: the first branch whose condition is True (or ELSE) runs.
  TZQBExprToken* ExecuteBranches(TZQBExprToken* Token);
  // The condition's value is True (NULL is not).
  bool ConditionTrue(TZQBExprToken* Token);
  // The cursor column an item of FETCH or INSERT INTO names (its column
  // expression evaluated) or else column Index; the column-count error for
  // What when there is none.
  int32_t CursorItemPosition(TZQBDeclaredStatementValue* Value, TZQBExprToken* CursorRef,
                             TZQBExprToken* ColumnToken, int32_t Index, const std::u16string& What,
                             TZQBExprToken* Statement);
  // The database the statements address now; raises without one.
  TZQBLocalDatabaseManager* ControlDatabaseManager() const;

 private:
  std::unique_ptr<TZQBValues> FValueStack;
  TZQBEvaluatorContext* FContext = nullptr;  // freed by PopContext
  // Contexts popped, for the next pushes (at most
  // kSpareContexts; the room is reserved, so that PopContext allocates
  // nothing).
  static constexpr size_t kSpareContexts = 4;
  std::vector<std::unique_ptr<TZQBEvaluatorContext>> FSpareContexts;
  // The lent contexts in force, innermost last (not owned).
  std::vector<TZQBEvaluatorContext*> FLentContexts;
  // Procedural language: the stop request and the depth of routine bodies.
  std::atomic<bool> FStopRequest{false};
  int32_t FRoutineDepth = 0;
};

// ---- Administrative statements: the failure guard (template) ---------------------------

template <typename TOperation>
void TZQBLocalExprEvaluator::RunAdminOperation(int32_t FunctionCode, TOperation&& Operation) {
  try {
    Operation();
  } catch (const std::exception& E) {
    LogAdminException(E, FunctionCode);
    throw;
  }
}

// ---- Definition statements: the handler frame (templates) ---------------------------

template <typename TOperation>
void TZQBLocalExprEvaluator::RunDDLOperation(int32_t FunctionCode, TOperation&& Operation) {
  try {
    Operation();
  } catch (const std::exception& E) {
    LogDDLException(E, FunctionCode);
    throw;
  }
}

template <typename TBegin, typename TApply, typename TEnd, typename TCancel>
void TZQBLocalExprEvaluator::RunDDLBracket(int32_t FunctionCode, TBegin&& Begin, TApply&& Apply,
                                           TEnd&& End, TCancel&& Cancel) {
  RunDDLOperation(FunctionCode, [&] {
    auto object = Begin();
    try {
      Apply(object);
      End(object);
    } catch (...) {
      try {
        Cancel(object);
      } catch (...) {
        // The failure that made the statement cancel is the one reported.
      }
      throw;
    }
  });
}
