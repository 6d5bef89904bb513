// Query manager: runs one SELECT (one ttQUERY token of a prepared statement,
// an INSERT ... SELECT, a sub-query, a view or CREATE TABLE ... AS) and hands
// out its result, which is one of two kinds:
//
//   live         no rows are copied: the result cursor is a cursor on the
//                query's one source table (or view), restricted by a query
//                filter made from WHERE and ordered by an index of the table;
//                changes through it are changes of the table.
//   result table an unnamed temporary table of the database (for CREATE
//                TABLE ... AS the new table itself) filled with the result
//                rows; cursors on it are read-only. It is kept between
//                executions and rebuilt only when a source table changed
//                (the sum of the referenced tables' update counters moved),
//                or the query must always run.
//
// Execution modes, decided at construction:
//   FAlwaysExecute        every execution rebuilds (no FROM clause, correlated
//                         sub-queries, and queries whose rows depend on more
//                         than their tables: the clock, RAND, CURRENT_USER,
//                         LASTIDENTITY or a user function).
//   FAlwaysExecuteOnce    the first execution after the count was reset
//                         (uncorrelated sub-queries with parameters,
//                         derived tables and set-operation inputs with
//                         parameters).
//   FAlwaysExecuteCursor  every execution that generates a cursor (queries
//                         with IN or IN OUT parameters).
//
//   created --Prepare--> prepared --Execute (first: PrepareResult decides the
//   kind, opens the database and the result)--> executed --Execute (the
//   result is reused, emptied and refilled, or continued for a growing
//   RANGE)--> ... --ResetExecution (the tokens are let go)--> spent
//
// The class is spread over three files by topic, marked in the sections
// below: zqbquerymgr.cpp (kinds, result tables, execution),
// zqbquerysources.cpp (source filters, join order, plan text) and
// zqbqueryrows.cpp (result row generation and set operations).
//
// Used by the session's thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalog/zqbcursorrow.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/execution/zqbexecmgr.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/local/tables/zqbviewmgr.h"
#include "engine/sql/zqbtoken.h"
#include "engine/values/zqbvalue.h"

class TZQBBaseTable;
class TZQBCursor;
class TZQBCursorValue;
class TZQBIndexKeyValues;
struct TZQBLiveJoinMarks;
class TZQBLocalDatabaseManager;
class TZQBQueryManager;
class TZQBRowValues;
class TZQBRowsetRow;
class TZQBRowsetRowValues;
class TZQBVirtualTableManager;
class TZQBStaticRowValue;
class TZQBTableReferenceValue;
class TZQBValue;

// Positional arguments of a query token.
inline constexpr int32_t ZQBQueryParamsArg = 0;
inline constexpr int32_t ZQBQuerySetOperatorArg = 1;
inline constexpr int32_t ZQBQuerySelectArg = 2;
inline constexpr int32_t ZQBQueryIntoArg = 5;
inline constexpr int32_t ZQBQueryFromArg = 6;
inline constexpr int32_t ZQBQueryWhereArg = 7;
inline constexpr int32_t ZQBQueryGroupByArg = 8;
inline constexpr int32_t ZQBQueryHavingArg = 9;
inline constexpr int32_t ZQBQueryNextQueryArg = 10;
inline constexpr int32_t ZQBQueryOrderByArg = 11;
inline constexpr int32_t ZQBQueryFirstClauseArg = 12;
// Arguments of a FROM item: its conditions and its join list.
inline constexpr int32_t ZQBTableConditionsArg = 1;
inline constexpr int32_t ZQBTableJoinsArg = 2;

// Buffer limits of an unnamed result table.
inline constexpr int32_t ZQBResultMaxRowBufferSize = 1048576;
inline constexpr int32_t ZQBResultMaxIndexBufferSize = 2097152;
inline constexpr int32_t ZQBResultMaxBlobBufferSize = 2097152;
// Growth of the referenced-table and result-cursor arrays.
inline constexpr int32_t ZQBReferencedTablesGrowth = 16;
inline constexpr int32_t ZQBResultCursorsGrowth = 8;
// The end of an open RANGE.
inline constexpr int32_t ZQBOpenRangeEnd = 2147483647;

// Error 1011 of a scalar sub-query that gives more than one row.
inline constexpr int32_t ZQBScalarQueryErrorCode = 1011;
inline constexpr char16_t ZQBScalarQueryErrorText[] = u"An error occurred with the %s %s (%s)";
inline constexpr char16_t ZQBScalarQueryMessage[] = u"A scalar query can only return a single value";

// Whether a query filter over Condition, made with no index threshold (2.0),
// needs the optimiser's row estimates when no plan shows them. They order and
// prune the operands of AND and OR and meet the threshold (twice the table's
// rows), which keeps the index in use; a single comparison, BETWEEN, IN or IS
// NULL keeps the index of its column whatever the values are, and its bitmap
// evaluates the value sides itself. So a prepared statement's re-execution
// does not descend the index to count the rows it is about to find. LIKE and
// the CONTAINS family decide their way of searching while they count, NOT is
// rewritten first: those keep the estimates.
bool ZQBConditionNeedsRowEstimates(const TZQBExprToken* Condition);

// The values of Condition (an equality, or an AND of equalities, of a
// table's conditions) when it equals every column of index IndexNumber of
// Cursor, a unique index (the primary key included), its columns SMALLINT,
// INTEGER or BIGINT and its values non-NULL integers a column of that type
// can hold (not a column, a sub-query or a user function): the values, in
// the index's column order, evaluated by Evaluator, True; False (Values
// empty) for any other condition, type or value. The key read of a live
// query and an UPDATE's or DELETE's key search take their keys from it.
//
// Shape, when given, keeps which value of Condition gives which key column
// for the cursor layout and index it was found on: a prepared statement's
// next execution over the same layout evaluates its values at once instead
// of taking the condition apart again.
struct TZQBUniqueKeyShape {
  static constexpr int32_t kMaxColumns = 16;
  const TZQBExprToken* Condition = nullptr;
  uint64_t LayoutSerial = 0;
  int32_t IndexNumber = -1;
  int32_t Count = 0;
  std::array<TZQBExprToken*, kMaxColumns> Sides{};
  std::array<int32_t, kMaxColumns> ColumnTypes{};
};
bool ZQBUniqueKeyValues(TZQBLocalExprEvaluator& Evaluator, TZQBExprToken* Condition,
                        TZQBLocalCursor& Cursor, int32_t IndexNumber,
                        std::vector<TZQBValue*>& Values, TZQBUniqueKeyShape* Shape = nullptr);

// Whether Query (a ttQUERY token) is a sub-query inside an expression: a
// correlated or an uncorrelated one, which its query value runs and reads.
bool ZQBIsSubQuery(const TZQBExprToken* Query);

// The rows of the sub-query Query (a sub-query token of a statement's tree)
// as they are now, in a value that answers for the
// query without it: a cursor filters with it that keeps the rows of its
// execution or outlives the statement.
// A query that has not run for the statement's execution yet runs first; one whose rows cannot be read
// gives a value that raises that failure at each use.
std::unique_ptr<TZQBValue> ZQBCopySubQueryResult(TZQBLocalExprEvaluator& Evaluator,
                                                 TZQBExprToken* Query);
// ZQBCopySubQueryResult over Evaluator, as the cursors' filters take it.
TZQBLocalCursor::TZQBQueryResultCopier ZQBSubQueryResultCopier(TZQBLocalExprEvaluator& Evaluator);

// Where referenced table managers are reported: Sender is the query manager
// that found the table.
using TZQBReferencedTableManagerEvent =
    std::function<void(TZQBQueryManager* Sender, TZQBTableManager* TableManager)>;

// Counters of one generation of result rows: source row combinations
// visited (from 1), distinct driver-table rows visited (from 1), the driver
// cursor's row count when the walk started and the driver row number last
// seen.
struct TZQBSourceRowCounters {
  int32_t Processed = 1;
  int32_t DriverRows = 1;
  int32_t DriverRowCount = 0;
  int32_t DriverRowNumber = 0;
};

// The manager of every table whose ResultSet flag is set: its update counter
// follows the sources of the query that made it, so a cursor on a result sees
// "changes" whenever a source table changed.
//
// A table marked ResultInMemory (every result the query manager makes) keeps
// its files in the spill files of this process: in memory while they are
// small, in temporary files of the TempTablesPath past the bound. Nothing
// else opens them.
class TZQBQueryResultTableManager : public TZQBTableManager {
 public:
  TZQBQueryResultTableManager(TZQBTableManagerOwner* OwnerDatabaseManager,
                              TZQBPrivilegedSchemaObject* SchemaObjectToManage);

  // A query makes and frees one for each result it builds: the memory of the
  // thread's last freed ones serves the next (zqbquerymgr.cpp).
  static void* operator new(std::size_t Size);
  static void operator delete(void* Block, std::size_t Size) noexcept;

  TZQBQueryManager* QueryManager() const { return FQueryManager; }
  void SetQueryManager(TZQBQueryManager* Value) { FQueryManager = Value; }

  // While the query manager builds the result: the table's own counter;
  // otherwise the sum of the counters of the tables the query reads.
  int32_t GetUpdateCounter() override;
  // False without a query manager or while it builds the result; False
  // unless ManualRefresh; otherwise the query is run again (no cursor, no
  // progress) and its FoundChanges answered.
  bool CheckForChanges(bool ManualRefresh) override;

 private:
  TZQBQueryManager* FQueryManager = nullptr;  // not owned
};

class TZQBQueryManager : public TZQBExecutionManager, public TZQBCursorQueryManager {
 public:
  // --- kinds, result tables, execution (zqbquerymgr.cpp) ---
  // The execution-manager constructor, then the range 1 to open, a live
  // result wanted and the execution mode (see the header comment).
  TZQBQueryManager(TZQBLocalExprEvaluator* EvaluatorToUse, TZQBExprToken* TokensToUse);
  // ResetExecution, FreeResultCursors, FreeResultTable.
  ~TZQBQueryManager() override;

  bool WantLiveResult() const { return FWantLiveResult; }
  void SetWantLiveResult(bool Value) { FWantLiveResult = Value; }
  bool WantConstrained() const { return FWantConstrained; }
  void SetWantConstrained(bool Value) { FWantConstrained = Value; }
  bool WantExecutionPlan() const { return FWantExecutionPlan; }
  void SetWantExecutionPlan(bool Value) { FWantExecutionPlan = Value; }
  int32_t StartRange() const { return FStartRange; }
  int32_t EndRange() const { return FEndRange; }
  bool LiveResult() const { return FLiveResult; }
  bool LiveOrderedResult() const { return FLiveOrderedResult; }
  int32_t LiveIndex() const { return FLiveIndex; }
  bool AlwaysExecute() const { return FAlwaysExecute; }
  bool AlwaysExecuteOnce() const { return FAlwaysExecuteOnce; }
  bool AlwaysExecuteCursor() const { return FAlwaysExecuteCursor; }
  int32_t ExecutionCount() const { return FExecutionCount; }
  void SetExecutionCount(int32_t Value) { FExecutionCount = Value; }
  bool NoTableResult() const { return FNoTableResult; }
  bool ParamsResult() const { return FParamsResult; }
  bool GroupedResult() const { return FGroupedResult; }
  bool OrderedResult() const { return FOrderedResult; }
  bool DistinctResult() const { return FDistinctResult; }
  bool MergedResult() const { return FMergedResult; }
  bool MergedInputResult() const { return FMergedInputResult; }
  bool SingleRowResult() const { return FSingleRowResult; }
  bool FunctionResult() const { return FFunctionResult; }
  bool RangedResult() const { return FRangedResult; }
  bool EncryptedResult() const { return FEncryptedResult; }
  TZQBLocalDatabaseManager* ResultDatabaseManager() const { return FResultDatabaseManager; }
  TZQBVirtualTableManager* ResultTableManager() const { return FResultTableManager; }
  TZQBBaseTable* ResultTable() const { return FResultTable; }
  // CREATE TABLE ... AS: the caller's target table, and whether it receives
  // the rows (WITH DATA).
  TZQBBaseTable* NamedResultTable() const { return FNamedResultTable; }
  void SetNamedResultTable(TZQBBaseTable* Value) { FNamedResultTable = Value; }
  bool IncludeNamedResultRows() const { return FIncludeNamedResultRows; }
  void SetIncludeNamedResultRows(bool Value) { FIncludeNamedResultRows = Value; }
  int32_t NumResultCursorReferences() const { return FNumResultCursorReferences; }
  int32_t ResultIndex() const { return FResultIndex; }
  bool CreatingResult() const { return FCreatingResult; }
  bool ResultCreated() const { return FResultCreated; }
  bool ContinuingResult() const { return FContinuingResult; }
  int32_t UpdateCounter() const { return FUpdateCounter; }
  int32_t NumReferencedTableManagers() const { return FNumReferencedTableManagers; }
  TZQBTableManager* ReferencedTableManager(int32_t Index) const {
    return FReferencedTableManagers[size_t(Index)];
  }
  TZQBReferencedTableManagerEvent& OnReferencedTableManager() { return FOnReferencedTableManager; }
  bool GenerateExecutionPlan() const { return FGenerateExecutionPlan; }
  bool ExecutionPlanCopied() const { return FExecutionPlanCopied; }

  // Initialises the clauses, opens the FROM items' cursor values, prepares
  // the next query of a set operation and collects the referenced tables.
  void Prepare() override;
  // The parameter list is not empty.
  bool HasParams() override;
  void EvaluateParams() override;
  // Drops what the source preparation left on the tokens and lets go of the
  // token tree: the manager is not executed again.
  void ResetExecution() override;
  // Nothing here; a view's query manager adds the view's indexes.
  virtual void CreateResultTableIndexes(TZQBBaseTable* ResultTable);
  // A cursor on the result (nullptr without one); a failure frees it.
  virtual std::unique_ptr<TZQBCursor> CreateResultCursor(const std::u16string& CursorName,
                                                         bool ReadOnly, bool Indexed);
  // Runs the query. True when the execution completed, False when it was
  // aborted through progress (the cursor then holds the rows made so far).
  // With GenerateCursor the result cursor is made into ResultCursor; without
  // it a cursor passed in has its live filter rebuilt. FoundChanges: the
  // result was (re)built.
  virtual bool Execute(bool GenerateCursor, const std::u16string& ResultCursorName,
                       bool ReadOnlyCursor, bool IndexedCursor,
                       std::unique_ptr<TZQBCursor>& ResultCursor, bool& FoundChanges,
                       bool ShowProgress);
  using TZQBExecutionManager::Execute;

  // The cursor value of FROM item Index (nullptr out of range).
  TZQBCursorValue* GetSourceCursorValue(int32_t Index) override;
  bool GetLiveResult() const override { return FLiveResult; }
  void AddResultCursorReference(TZQBLocalCursor* Cursor) override;
  void RemoveResultCursorReference(TZQBLocalCursor* Cursor) override;
  // A live result keeps the parts of its freed cursor for the next
  // execution's cursor (made on the same table manager); they are let go
  // with the result's table manager and when the tokens are let go.
  void KeepCursorSpare(std::unique_ptr<TZQBLocalCursorSpare> Spare) noexcept override;
  // The freed indexed cursor of a live result over a table (not a view)
  // with a select list comes back parked, and the next execution opens it
  // again instead of making one (CreateResultCursor); it is let go where
  // the spare is.
  bool WantsResultCursorBack(const TZQBLocalCursor& Cursor) const noexcept override;
  void KeepResultCursor(std::unique_ptr<TZQBLocalCursor> Cursor) noexcept override;
  // The parked cursor the next execution opens again (nullptr: none).
  TZQBLocalCursor* KeptResultCursor() const { return FKeptCursor.get(); }
  // Closes the result table manager without forcing (a view uninitialises).
  void CloseResultTable();

  // Referenced tables.
  void CollectReferencedTables();
  void CollectTokenTableManagers(TZQBExprToken* Token);
  // Data's list takes TableManager; when Sender is not Data, Data reports
  // it upwards through its own event.
  static void AddReferencedTableManager(TZQBQueryManager* Data, TZQBQueryManager* Sender,
                                        TZQBTableManager* TableManager);
  void StoreUpdateCounter();
  // The sum of the update counters of the referenced tables.
  int32_t GetSourceUpdateCounter();
  bool CheckSourceChanges();

  // Whether the result has to be (re)built; opens the result at the first
  // call.
  bool PrepareResult(bool GenerateCursor);
  void EvaluateRange();
  void ConfigureLiveCursorColumns(TZQBLocalCursor* Cursor);
  // Before a new live cursor: the row bitmaps kept on the first table's
  // conditions are dropped (another cursor's filter built them).
  void FreeLiveFilterBitmaps();
  // 1011 when a sub-query used as a value gives more than one row.
  void CheckScalarQuery(TZQBCursor* Cursor);
  [[noreturn]] virtual void RaiseScalarQueryError(const std::u16string& QueryText);
  // SELECT ... INTO: the current row into the INTO targets.
  void AssignIntoTargets(TZQBCursor* Cursor);
  void FreeResultTable();
  void FreeResultCursors();

  // --- sources, query filters, join order, plan (zqbquerysources.cpp) ---
  bool PrepareSourceCursors(bool WantProgress);
  // COUNT(*) of one table whose one condition is one index seek: the seek
  // counts the rows (FIndexRowCount); MIN or MAX of the column leading the
  // index of a condition that is one walk of it: the walk finds the row of
  // the answer (FIndexEndRow, 0 none). The condition's filter stays
  // inactive. False (nothing done) for any other query.
  bool CountSourceRowsFromIndex();
  // A single-row query of one table whose one condition is one seek of an
  // index that holds, among its keys, every column the select list and
  // HAVING read (integer columns; COUNT(*) reads none): the seek's walk
  // reads those columns' values from the keys (FIndexKeyRows), and the
  // single-row plan computes the aggregates from them without reading a
  // row. The filter stays inactive. False (nothing done) for any other
  // query.
  bool AggregateSourceRowsFromIndex();
  // Accumulates FIndexKeyRows into the result row; True when there was one.
  bool AccumulateIndexKeyValues(TZQBCursorValue* Driver);
  // COUNT, SUM, MIN and MAX of FIndexKeyRows straight into the result row,
  // when every select item is one of them over a key column or COUNT(*) (or
  // refers to other select items), and no SUM can leave its type; False
  // (nothing set) otherwise.
  bool AggregateIndexKeyValues();
  void CreateSourceFilters();
  void DropSourceFilters();
  bool ApplySourceFilters(int32_t MinType, int32_t MaxType, bool WantProgress);
  void WritePostJoinFilterPlan();
  bool OptimizeJoinOrder();
  void ComputeTableFigures(TZQBExprToken* TableToken, bool Costs);
  void ComputeJoinFigures(TZQBExprToken* TableToken, bool Costs);
  void CreateJoinFilters();
  void DropJoinFilters();
  void WriteJoinPlan();
  void WriteSourceTableLine(TZQBExprToken* TableToken);
  // The table's name, with " (" correlation ")" when it has one.
  std::u16string GetTableDisplayName(TZQBExprToken* TableToken);
  bool SetupLiveResult(TZQBLocalCursor* Cursor);
  void ClearLiveFilter();
  void SetupLiveFilter(TZQBLocalCursor* Cursor);
  // A condition that equals every column of the cursor's active index, a
  // unique one, with values of no column: the cursor reads the key
  // (TZQBLocalCursor::SetKeyRead) instead of filtering. True when it does.
  bool ReadLiveKey(TZQBLocalCursor* Cursor);
  // The rows of an insensitive result over one table whose one condition
  // is a whole unique key: one index search of the source (its cursor
  // value's StartUniqueKeyRead) instead of its filter. False (nothing
  // changed) when the query or the values do not allow it.
  bool ReadSourceKey();
  bool ApplyLiveFilter(TZQBLocalCursor* Cursor, bool WantProgress);
  void WritePlanHeader();
  // The closing lines after a rebuilt result: the row count and the time,
  // or the aborted form.
  void WritePlanFooter(bool Completed);
  // The "Merged Query Plan" block with the input query's whole plan.
  void WriteMergedPlan(TZQBQueryManager* InputManager);

  // --- result rows and set operations (zqbqueryrows.cpp) ---
  bool GenerateResultRows(bool WantProgress);
  bool NextSourceRow(TZQBCursorValue* Driver, bool WantProgress, TZQBSourceRowCounters& Counters,
                     bool& Continue);
  bool CheckPostJoinConditions();
  void FillResultRow();
  // FillResultRow and the row ID (item 0) for a walk that keeps its rows'
  // images: the row copied whole by the walk's plan (made after its first
  // row) while its sources allow, else filled column by column. A copied
  // row's buffer is the one FillResultRow and the row ID make; its values'
  // modified flags are not set per row: FinishRowCopies sets them as
  // FillResultRow and SetAsInteger would have for the last row (LastRowID
  // its row ID), once, at the walk's end.
  void FillWalkedRow(int32_t RowID);
  // A walk keeping its rows as images (a live join's): the row copied whole
  // straight into Image (ImageSize bytes, zeroed: the result row's), the result row's
  // buffer left as it was; False (nothing written past the zeros) where the
  // plan does not serve the row or sets its row ID through its value.
  bool CopyWalkedRow(int32_t RowID, uint8_t* Image, int64_t ImageSize);
  // Image: where the row goes instead of the result row's buffer (zeroed).
  bool CopyResultRow(int32_t RowID, uint8_t* Image = nullptr);
  void PlanRowCopy(int32_t RowID);
  void FinishRowCopies(int32_t LastRowID);
  // The source value a select column's expression reads for the row the
  // plan copied last (nullptr when it did not copy it, or the expression is
  // none of its columns): what evaluating it and following its reference
  // gives.
  TZQBValue* CopiedSourceValue(const TZQBExprToken* Expr) const;
  // The offset in a copied row's image of Expr's slot when Expr is a copied
  // INTEGER column (a presence byte, then the value low byte first); -1
  // otherwise.
  int64_t CopiedIntegerSlot(const TZQBExprToken* Expr) const;
  void FillGroupColumns();
  void AccumulateResultColumns(bool EmptyInput);
  void FinishResultRows();
  void ComputeSelectColumnRefs();
  bool IsNewResultRow(bool LoadRow);
  void MergeResult(TZQBTokenOperator SetOperator, TZQBQueryManager* InputManager);
  // Deletes every result row equal to one stored before it (before a set
  // operation without ALL merges into a result that may hold equal rows).
  void RemoveDuplicateResultRows();
  void CopyResultRowValues(TZQBRowValues* Values, bool KeyOnly);
  // FResultRowValues over FResultRow, bound again only when the row or its
  // buffer's memory changed since the last binding.
  void BindResultRow();
  // The working rows of a fill; their value lists are those the last fill
  // let go of (KeepValues), when they were made for the result table's
  // rowset manager (binding them to the new rows resets them).
  void CreateResultRows();
  void FreeResultRows(bool KeepValues = false);
  void CreateResultKey();
  void FreeResultKey();
  void UseGroupByIndex();
  void UseOrderByIndex();
  void UseDistinctIndex();
  // --- joins read live (zqbjoinresult.cpp) ---
  // A plain join result may be taken from its sources by its cursor instead
  // of being stored: every visible select column a plain column, no
  // sub-query or variable, no RANGE, INTO, set operation or row-dependent
  // function, the statement's own result cursor, and a result order that
  // is the walk's or one integer column's.
  bool LiveJoinEligible() const;
  // Every row combination of a walk from the start, in the result's order:
  // the physical row of each source value per combination (0: none, its
  // columns NULL) and the result row it gives as the result table stores
  // it (ImageSize bytes each). False when the rows cannot be kept (a NULL
  // order key, more than the bound of a kept result).
  // Ordinals: each combination's place in the walk (from 1), whose row ID
  // (the IDs after the result table's last one) its result row holds.
  // With WantProgress the session's progress check runs as in a fill;
  // Continue False: stopped, the rows met so far kept.
  bool WalkLiveJoin(std::vector<int32_t>& Rows, std::vector<int32_t>& Ordinals,
                    std::vector<uint8_t>& Images, int32_t& ImageSize, int32_t& Count,
                    bool WantProgress, bool& Continue);
  // Reads a kept result row into Row as row Number.
  void ReadLiveJoinRow(const uint8_t* Image, int32_t ImageSize, int32_t Number, TZQBCursorRow* Row);
  // The working result row := a kept result row.
  void LoadLiveJoinRow(const uint8_t* Image, int32_t ImageSize);
  // The sum of the update counters of the tables the query reads, each
  // asked for other sessions' commits first. With Marks: afterwards, what
  // answers the same question until the next change (LiveJoinSourcesHold).
  int64_t LiveJoinSourceCounter(TZQBLiveJoinMarks* Marks = nullptr);
  // True when the sources show Counter still and no journal of Marks holds
  // a commit of any session or process since its mark: what
  // LiveJoinSourceCounter would answer (Counter) without a table's checks.
  // False: ask LiveJoinSourceCounter.
  bool LiveJoinSourcesHold(const TZQBLiveJoinMarks& Marks, int64_t Counter);
  // Fills the result table from the sources (a live join cursor that has
  // to become an ordinary result cursor), or from the kept rows in walk
  // order, so that each row keeps its row ID.
  bool FillLiveJoinResult();
  void FillLiveJoinResult(const std::vector<int32_t>& Ordinals, const std::vector<uint8_t>& Images,
                          int32_t ImageSize);
  int32_t LiveJoinWidth() const { return int32_t(FLiveJoinValues.size()); }
  // Every live join cursor still reading its sources reads the result table
  // from now on (the query runs again or lets go of its tokens).
  void SettleLiveJoinCursors();
  // A live join cursor over the result table when the walk allows one
  // (nullptr otherwise; Completed False: the walk was stopped).
  std::unique_ptr<TZQBCursor> CreateLiveJoinCursor(const std::u16string& CursorName, bool Indexed,
                                                   bool WantProgress, bool& Completed);
  // --- kept rows of a result that is not live (zqbjoinresult.cpp) ---
  // A caller that reads a result's rows in blocks gives the rows of its
  // first block (0: none, the default): a result of at most that many rows
  // whose columns a live join could keep is kept by its cursor (a
  // TZQBLiveJoinCursor with SetKeptRows) instead of being stored, and is
  // stored only when the cursor is asked for something its rows cannot
  // serve. Never with an execution plan wanted. Bytes (above 0) bounds the
  // kept rows' images too: a result whose rows pass it is stored.
  void SetKeptRowsLimit(int32_t Value, int64_t Bytes = 0) {
    FKeptRowsLimit = Value;
    FKeptRowsBytes = Bytes;
  }
  bool KeptResultEligible() const;
  // The cursor of kept rows (nullptr when the result has more rows than
  // the limit or cannot be kept; Completed False: the walk was stopped).
  std::unique_ptr<TZQBCursor> CreateKeptResultCursor(const std::u16string& CursorName, bool Indexed,
                                                     bool& Completed);
  // A kept-rows cursor being freed gives back the lists its walk filled, for
  // the next execution's cursor (small ones only: a large result's memory
  // goes with its cursor).
  void KeepLiveJoinBuffers(std::vector<int32_t>& Rows, std::vector<int32_t>& Ordinals,
                           std::vector<uint8_t>& Images) noexcept;
  // Whether Cursor's cursor columns are exactly what MapDefaultTableColumns
  // makes of its columns (names, descriptions, read-only flags and sources,
  // nothing else set).
  static bool MapsDefaultTableColumns(TZQBLocalCursor& Cursor);
  // Empties the result table, unless nothing wrote it since a kept result
  // left it empty.
  void EmptyResultTable();
  TZQBRowsetRow* ResultRow() const { return FResultRow.get(); }
  TZQBRowsetRowValues* ResultRowValues() const { return FResultRowValues.get(); }

 protected:
  bool FWantLiveResult = true;
  bool FWantConstrained = false;
  bool FWantExecutionPlan = false;
  int32_t FStartRange = 1;
  int32_t FEndRange = -1;
  int32_t FLastMaxRows = -1;
  bool FLiveResult = false;
  bool FLiveOrderedResult = false;
  int32_t FLiveIndex = 0;
  bool FAlwaysExecute = false;
  bool FAlwaysExecuteOnce = false;
  bool FAlwaysExecuteCursor = false;
  int32_t FExecutionCount = 0;
  bool FNoTableResult = false;
  bool FParamsResult = false;
  bool FGroupedResult = false;
  bool FOrderedResult = false;
  bool FDistinctResult = false;
  bool FMergedResult = false;
  // A later query of a set-operation chain: the chain's first query merges
  // the queries after it, this one gives its own rows only.
  bool FChainMember = false;
  bool FMergedInputResult = false;
  bool FSingleRowResult = false;
  bool FFunctionResult = false;
  bool FRangedResult = false;
  bool FEncryptedResult = false;
  TZQBLocalDatabaseManager* FResultDatabaseManager = nullptr;  // one open held
  TZQBVirtualTableManager* FResultTableManager = nullptr;      // one open held
  // Whether FResultTableManager is a view's manager, for the manager it was
  // asked of (reset with FResultTableManager).
  TZQBVirtualTableManager* FViewCheckedManager = nullptr;
  bool FViewCheckedIsView = false;
  TZQBBaseTable* FResultTable = nullptr;  // the database's temporary table
  TZQBBaseTable* FNamedResultTable = nullptr;  // the caller's
  bool FIncludeNamedResultRows = false;
  std::vector<TZQBLocalCursor*> FResultCursorReferences;  // not owned
  int32_t FResultCursorReferenceCapacity = 0;
  int32_t FNumResultCursorReferences = 0;
  bool FFreeingResultCursorReferences = false;
  // What the last freed cursor of a live result left for the next one.
  std::unique_ptr<TZQBLocalCursorSpare> FCursorSpare;
  // The last freed result cursor itself, parked (see KeepResultCursor).
  std::unique_ptr<TZQBLocalCursor> FKeptCursor;
  // The layout whose columns ConfigureLiveCursorColumns last described,
  // for which select list and table, and the names it made the origins of
  // (database, schema and table, NUL-separated).
  uint64_t FDescribedLayoutSerial = 0;
  const TZQBExprToken* FDescribedSelect = nullptr;
  const TZQBVirtualTable* FDescribedTable = nullptr;
  std::u16string FDescribedNames;
  // The values of the last key read (ReadLiveKey), kept for the next, and
  // the shape of its condition.
  std::vector<TZQBValue*> FLiveKeyValues;
  TZQBUniqueKeyShape FLiveKeyShape;
  // A filter over the live conditions was made or activated since their
  // bitmaps were last dropped (FreeLiveFilterBitmaps).
  bool FLiveFilterMade = true;
  // The index of the last key ReadSourceKey read, tried first.
  int32_t FSourceKeyIndex = -1;
  int32_t FResultIndex = 0;
  std::unique_ptr<TZQBRowsetRow> FResultRow;
  std::unique_ptr<TZQBRowsetRowValues> FResultRowValues;
  // Per select item, whether it refers to other select items (computed from
  // them afterwards, ComputeSelectColumnRefs): found once per generation of
  // the result rows, not at every source row, and found again for an item
  // whose expression is another token.
  std::vector<const TZQBExprToken*> FAccumulateExprs;
  std::vector<bool> FAccumulateRefers;
  // Per select column of a plain fill: whether its stored bytes are copied
  // from the source row (FillResultRow); made again with the result rows.
  struct TColumnCopy {
    TZQBValue* Value = nullptr;             // the select expression's value
    TZQBValue* Referenced = nullptr;        // the source value it names
    TZQBStaticRowValue* From = nullptr;     // nullptr: assigned as a value
    TZQBStaticRowValue* To = nullptr;
    // The slots' places, taken from the columns when From is set: offsets in
    // the row buffers, the slot's size, and for a variable character or byte
    // column the bytes a unit takes (0: the whole slot goes) and the length.
    int64_t FromOffset = -1;
    int64_t ToOffset = -1;
    int64_t Slot = 0;
    int64_t Unit = 0;
    int64_t Length = 0;
  };
  std::vector<TColumnCopy> FColumnCopies;
  // A walk's copy of whole result rows (CopyResultRow): taken from the first
  // row's column copies when every select column went over as its stored
  // bytes; per row only its sources are checked (their table values still
  // on the same row values, their buffers long enough), and the slots
  // copied.
  struct TRowCopySource {
    TZQBExprToken* Token = nullptr;           // the table token a column names
    TZQBValue* Value = nullptr;               // its value when planned
    TZQBTableReferenceValue* Table = nullptr;
    TZQBValues* Values = nullptr;             // its active row's values
    TZQBRowValues* Rows = nullptr;            // the same, with their buffer
    int64_t End = 0;                          // the end of the farthest slot read
    const uint8_t* Memory = nullptr;          // the buffer, per row
  };
  struct TRowCopySlot {
    TZQBExprToken* Expr = nullptr;            // the select column's expression
    size_t Source = 0;
    int32_t Position = 0;                     // the column's item in the source row
    TZQBValue* From = nullptr;
    TZQBStaticRowValue* To = nullptr;
    int64_t FromOffset = 0;
    int64_t ToOffset = 0;
    int64_t Slot = 0;
    int64_t Unit = 0;
    int64_t Length = 0;
  };
  struct TRowCopyPlan {
    bool Looked = false;                      // looked at in this walk
    bool Usable = false;
    bool LastCopied = false;                  // the last row was copied whole
    // The slots' values were found where the plan put them since the plan
    // or the last row that was not copied (they stay for the walk).
    bool Verified = false;
    int64_t RowIDOffset = -1;                 // the row ID's slot written as bytes (-1: set)
    TZQBEvaluatorContext* Context = nullptr;
    std::vector<TRowCopySource> Sources;
    std::vector<TRowCopySlot> Slots;
  };
  TRowCopyPlan FRowCopy;
  // The buffer the working row's values were last bound to (BindResultRow):
  // the same row over the same memory needs no new binding.
  const uint8_t* FBoundResultMemory = nullptr;
  int64_t FBoundResultSize = -1;
  std::unique_ptr<TZQBRowsetRow> FResultCompareRow;
  std::unique_ptr<TZQBRowsetRowValues> FResultCompareRowValues;
  // The value lists of the last fill, unbound, for the rowset manager
  // FSpareValuesRowset (FreeResultRows(true); any other free drops them).
  std::unique_ptr<TZQBRowsetRowValues> FSpareResultRowValues;
  std::unique_ptr<TZQBRowsetRowValues> FSpareResultCompareRowValues;
  TZQBRowsetManager* FSpareValuesRowset = nullptr;
  std::unique_ptr<TZQBIndexKeyValues> FResultKeyValues;
  bool FCreatingResult = false;
  bool FResultCreated = false;
  bool FContinuingResult = false;
  int32_t FUpdateCounter = 0;
  std::vector<TZQBTableManager*> FReferencedTableManagers;  // not owned
  int32_t FReferencedTableManagersCapacity = 0;
  int32_t FNumReferencedTableManagers = 0;
  TZQBReferencedTableManagerEvent FOnReferencedTableManager;
  bool FGenerateExecutionPlan = false;
  bool FExecutionPlanCopied = false;
  // The rows CountSourceRowsFromIndex counted for this generation; -1 none.
  int32_t FIndexRowCount = -1;
  // The row CountSourceRowsFromIndex found for MIN or MAX (0 none); -1 none
  // looked for.
  int32_t FIndexEndRow = -1;
  // What AggregateSourceRowsFromIndex read for this generation (each row
  // once), and the position in the source rows of each column read.
  bool FIndexKeyRead = false;
  TZQBKeyValueRows FIndexKeyRows;
  std::vector<int32_t> FIndexKeyPositions;
  // The source values of a live join (every FROM table and every joined
  // table, in walk order) and the select column whose integer value orders
  // the result (-1: the walk's order), descending or not.
  std::vector<TZQBCursorValue*> FLiveJoinValues;
  int32_t FLiveJoinOrderColumn = -1;
  bool FLiveJoinDescending = false;
  // The result table the order above was read from (its indexes stay while
  // it does) and whether a walk can keep that order (-1: not read).
  const TZQBBaseTable* FLiveJoinOrderTable = nullptr;
  int8_t FLiveJoinOrderUsable = -1;
  // The order keys of the last walk, and the lists a freed kept-rows cursor
  // gave back (KeepLiveJoinBuffers).
  std::vector<int64_t> FLiveJoinKeys;
  std::vector<int32_t> FSpareLiveJoinRows;
  std::vector<int32_t> FSpareLiveJoinOrdinals;
  std::vector<uint8_t> FSpareLiveJoinImages;
  // The result table's last row ID when the live join's rows were taken.
  int32_t FLiveJoinFirstRowID = 0;
  // The most rows a walk keeps (0: no bound but the bytes'), and the limit
  // of a kept result (SetKeptRowsLimit).
  int32_t FLiveJoinRowLimit = 0;
  int64_t FLiveJoinByteLimit = 0;
  int32_t FKeptRowsLimit = 0;
  int64_t FKeptRowsBytes = 0;
  // Whether the tokens' shape lets a result be kept (-1: not looked at).
  mutable int8_t FKeptRowsShape = -1;
  // Nothing wrote the result table since it was emptied for a kept result.
  bool FKeptResultLeftEmpty = false;

 public:
  // --- the next query of a set operation, one-aggregate rows (zqbqueryrows.cpp) ---
  // The manager of the next query of a set operation (argument 10): made
  // over that query token at first use, prepared once and owned by this
  // manager (nullptr without a next query).
  TZQBQueryManager* NextQueryManager();
  // Runs the next query into its result table (no cursor, no progress);
  // its completion.
  bool ExecuteNextQuery(TZQBQueryManager* InputManager);
  // The one row of COUNT(*), MIN or MAX answered from the driver cursor's
  // filtered row count or an index.
  void GenerateFunctionRow(TZQBCursorValue* Driver);

  // --- sub-queries (zqbsubqueries.cpp) ---
  // The values of the query's own sub-queries are made and prepared, so
  // that the tables they read count among this query's sources (queries of
  // derived tables and the next query of a set operation excepted).
  void PrepareSubQueries(TZQBExprToken* Token);
  // Every own sub-query runs again at its next use: its execution count is
  // 0 (at the start of each execution of this query).
  void InitializeSubQueries(TZQBExprToken* Token);
  // The tree PrepareSubQueries last walked held no own sub-query: its
  // executions need not walk it again to start them.
  TZQBExprToken* FTreeWithoutSubQueries = nullptr;
  // The own sub-queries and the next query of a set operation end their
  // use of the tokens (ResetExecution of their managers).
  void ResetSubQueries(TZQBExprToken* Token);
  // The token tree is going away: the manager forgets it without touching
  // it (the filters it made go with their cursors).
  void ReleaseTokens() {
    FTokens = nullptr;
    FTreeWithoutSubQueries = nullptr;
  }
};

// ---- Views and sub-query values (zqbsubqueries.cpp) ------------------------------------

// Binds the sub-query values to query tokens in the evaluator's value
// factory (also done when this unit is linked in; later calls change
// nothing).
void ZQBRegisterQueryValues();

// The query of a view, and of a derived table (a temporary view), as its
// view manager drives it: a live result is a cursor on the table under the
// view that records the view (902 past six nested views); otherwise the
// rows are the view's result table, which gets the view's indexes, and a
// cursor is a read-only cursor on the view manager itself.
//
// The result's use counts: a view that is initialised holds one use of its
// result's manager (taken by the first PrepareResult or the one that
// initialises it again) and gives it back in CloseResultTableManager; every
// cursor holds its own. After ResetExecution the definition's tree is taken
// up again by the next Prepare.
class TZQBLocalViewQueryManager : public TZQBQueryManager, public TZQBViewQueryManager {
 public:
  // Over the view's compiled definition, in the evaluator context in force
  // (the view manager's).
  explicit TZQBLocalViewQueryManager(TZQBViewManager* OwnerViewManager);

  TZQBViewManager* ViewManager() const { return FViewManager; }

  // The view query manager's operations.
  void SetWantLiveResult(bool Value) override { TZQBQueryManager::SetWantLiveResult(Value); }
  void SetWantConstrained(bool Value) override { TZQBQueryManager::SetWantConstrained(Value); }
  void Prepare() override;
  void PrepareResult(bool Value) override { TZQBQueryManager::PrepareResult(Value); }
  void ResetExecution() override { TZQBQueryManager::ResetExecution(); }
  void SetExecutionCount(int32_t Value) override { TZQBQueryManager::SetExecutionCount(Value); }
  bool Execute(bool GenerateCursor, const std::u16string& ResultCursorName, bool ReadOnlyCursor,
               bool IndexedCursor, std::unique_ptr<TZQBCursor>& ResultCursor, bool& FoundChanges,
               bool ShowProgress) override {
    // A derived table's query is reset with the statement around it while
    // its view stays open (a cursor of the last execution still holds it):
    // the next execution takes the definition's tree up again.
    if (FTokens == nullptr) Prepare();
    return TZQBQueryManager::Execute(GenerateCursor, ResultCursorName, ReadOnlyCursor,
                                     IndexedCursor, ResultCursor, FoundChanges, ShowProgress);
  }
  using TZQBExecutionManager::Execute;
  TZQBVirtualTableManager* ResultTableManager() override { return FResultTableManager; }
  void CloseResultTableManager() override;
  void PushFilterLayer(TZQBCursor& Cursor) override;

  // The view's indexes on its result table.
  void CreateResultTableIndexes(TZQBBaseTable* ResultTable) override;
  // Live: the query manager's cursor, which records the view. Result table:
  // a read-only cursor on the view manager named by the view (indexed on
  // the result's order when Indexed or ranged), its columns the view's.
  std::unique_ptr<TZQBCursor> CreateResultCursor(const std::u16string& CursorName, bool ReadOnly,
                                                 bool Indexed) override;

 private:
  TZQBViewManager* FViewManager;  // the owner
};

// The value of the next query of a set operation: it owns that query's
// manager, which only produces a result table for the merge.
class TZQBQueryManagerValue : public TZQBReferenceValue, public TZQBViewQueryValue {
 public:
  // Typed like the query token; the manager over it wants a live result.
  TZQBQueryManagerValue(TZQBLocalExprEvaluator* EvaluatorToUse, int32_t CharacterSetToUse,
                        TZQBExprToken* TokensToUse);
  ~TZQBQueryManagerValue() override;
  TZQBQueryManagerValue(const TZQBQueryManagerValue&) = delete;
  TZQBQueryManagerValue& operator=(const TZQBQueryManagerValue&) = delete;

  TZQBQueryManager* QueryManager() const { return FQueryManager.get(); }
  bool Prepared() const { return FPrepared; }
  TZQBExprToken* Tokens() const { return FTokens; }

  // Nothing here: the query has no value of its own.
  TZQBValue* GetReferencedValue() override;
  // The execution count back to 0: the query runs again at its next use.
  void Initialize() override;
  // The manager lets go of its tokens.
  void Reset() override;
  // The manager's Prepare, once; a manager that was reset since is
  // replaced by a new one over the same query, which is prepared.
  virtual void Prepare();
  // Runs the query into its result table (no cursor, no progress); its
  // completion.
  virtual bool Execute();

 protected:
  // What a run left over the manager's result (nothing here).
  virtual void DropResult();

  TZQBLocalExprEvaluator* FEvaluator;  // not owned
  TZQBExprToken* FTokens;              // not owned: the query token
  std::unique_ptr<TZQBQueryManager> FQueryManager;
  bool FPrepared = false;
};

// The value of a sub-query inside an expression: a read-only result cursor
// (a live, filtered cursor on its table for a simple query) that gives the
// scalar value (the first column of the first row; NULL without a row), IN
// searches (Locate over the visible columns) and EXISTS (any row).
//
// A correlated query runs at every evaluation; an uncorrelated one at its
// first evaluation after its count went back to 0: before each execution of
// the statement (Initialize) and at the start of each execution of the
// query around it.
class TZQBQueryValue : public TZQBQueryManagerValue, public TZQBSubQueryValue {
 public:
  TZQBQueryValue(TZQBLocalExprEvaluator* EvaluatorToUse, int32_t CharacterSetToUse,
                 TZQBExprToken* TokensToUse);
  // The sub-query columns and values, the row and the cursor, then the
  // manager.
  ~TZQBQueryValue() override;

  TZQBCursor* ResultCursor() const { return FResultCursor.get(); }
  TZQBCursorRow* ResultCursorRow() const { return FResultCursorRow.get(); }
  TZQBMappedCursorColumns* SubQueryColumns() const { return FSubQueryColumns.get(); }
  TZQBContainedCursorColumnValues* SubQueryValues() const { return FSubQueryValues.get(); }
  // The result cursor's current row holds a row (False before the first run
  // and for an empty result).
  bool HasCurrentRow() const { return FHasCurrentRow; }

  // The first visible column of the current result row; a NULL value typed
  // like the query without a row (or before the first run).
  TZQBValue* GetReferencedValue() override;
  // The first run makes the result cursor and its row; a later one runs the
  // query again into the same cursor (rebuilt or re-filtered, moved to its
  // first row). Either way the current row is read.
  bool Execute() override;
  // The visible columns of the result cursor and a value for each, made once.
  void CreateSubQueryColumns();

  // The evaluator's operations (TZQBSubQueryValue).
  bool ExecuteQuery() override;
  bool LocateValues(const std::vector<TZQBValue*>& Values, int32_t PartialLength,
                    bool CaseInsensitive) override;
  bool HasRows() override;

 protected:
  // The sub-query columns and values, the row and the cursor.
  void DropResult() override;

 private:
  void ReadResultRow();

  std::unique_ptr<TZQBCursor> FResultCursor;
  std::unique_ptr<TZQBCursorRow> FResultCursorRow;
  std::unique_ptr<TZQBMappedCursorColumns> FSubQueryColumns;
  std::unique_ptr<TZQBContainedCursorColumnValues> FSubQueryValues;
  std::unique_ptr<TZQBContainedValue> FNullValue;
  bool FHasCurrentRow = false;
};
