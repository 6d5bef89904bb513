// Local filters: every restriction of a local cursor's rows, as a row bitmap
// (bit n = physical row n, counted from 1). An expression or query filter
// turns a condition (TZQBFilterExpr, zqbfilterexpr.h) into its bitmap by
// index scans and row scans (zqbfilternav.h); a range filter holds a key
// range of one index; the cursor keeps its filters in ordered lists
// (TZQBLocalFilters), one pair per filter layer, and ANDs the active
// filters' bitmaps into its own filter bitmap.
//
// Invariants:
//   - A list is sorted by execution type (0 range, 1 expression, 2
//     expression range, 3 sequence range); filters added with
//     OptimizationOrder are sorted by descending optimisation level within
//     their type; ties keep the order of adding.
//   - Handles are 1, 2, ...; after 2147483647 the counter starts again at 1.
//   - An inactive filter's bitmap is empty.
//   - A filter owns its bitmap and navigators; a list owns its filters.
// A cursor and its filters are used by one session thread at a time. See
// README.md, Filters.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/catalog/zqbcursorrow.h"
#include "engine/foundation/zqbcommon.h"
#include "engine/local/tables/zqbvirtualtablemgr.h"
#include "engine/sql/zqbtoken.h"

struct TZQBKeyValueRows;

class TZQBContainedIndexKeyValues;
class TZQBExprEvaluator;
class TZQBExprFilter;
class TZQBFilterExpr;
class TZQBFilterIndexNavigator;
class TZQBFilterRowsetNavigator;
class TZQBLocalCursor;
class TZQBLocalExprEvaluator;
class TZQBRowValues;
class TZQBSparseBitmap;

// Execution types: the kind of a filter and its sort key in a list.
inline constexpr int32_t ZQBFilterExecRange = 0;
inline constexpr int32_t ZQBFilterExecExpr = 1;
inline constexpr int32_t ZQBFilterExecExprRange = 2;
inline constexpr int32_t ZQBFilterExecSeqRange = 3;

// Optimisation levels of a condition or filter.
inline constexpr int32_t ZQBOptimizeRowScan = 0;
inline constexpr int32_t ZQBOptimizePartial = 1;
inline constexpr int32_t ZQBOptimizeFull = 2;

using TZQBFilterIndexNavigators = std::vector<std::unique_ptr<TZQBFilterIndexNavigator>>;

// ---- The base of every filter ----------------------------------------------------------
class TZQBLocalFilter : public TZQBFilter {
 public:
  // Stores the cursor, creates the bitmap and one empty navigator slot per
  // index of the cursor.
  explicit TZQBLocalFilter(TZQBLocalCursor* OwnerCursor);
  // Frees the navigators and the bitmap.
  ~TZQBLocalFilter() override;

  TZQBLocalCursor* Cursor() const { return FCursor; }
  // The filter as an expression filter, else nullptr (no cast per search).
  virtual TZQBExprFilter* AsExprFilter() { return nullptr; }
  int32_t Position() const { return FPosition; }
  bool Dependencies() const { return FDependencies; }
  bool Active() const { return FActive; }
  TZQBSparseBitmap* Bitmap() const { return FBitmap.get(); }
  int32_t ExecutionType() const { return FExecutionType; }
  int32_t OptimizeType() const { return FOptimizeType; }
  int32_t NumIndexNavigators() const { return FNumIndexNavigators; }

  // ---- Virtual operations, in slot order ----------------------------------------
  // Hands the percentage to the session's progress; Continue and the
  // result tell whether to go on.
  virtual bool SetProgress(int32_t PercentDone, bool& Continue);
  // Nothing when unchanged; deactivating clears the bitmap.
  virtual void SetActive(bool Value);
  virtual void SetPosition(int32_t Value);
  virtual void SetDependencies(bool Value);
  // Prepare, Unprepare, Optimize and Assign do nothing here.
  virtual void Prepare(int32_t IndexNumber);
  virtual void Unprepare();
  virtual void Optimize();
  virtual void Assign(TZQBLocalFilter* ObjectToAssign);
  // Rebuilds the bitmap. With UpperOperator toAND the bitmap already holds
  // the rows of the earlier filters and only those may stay. False: the
  // session's progress cancelled the work (the bitmap may be partial).
  virtual bool Update(TZQBTokenOperator UpperOperator, int32_t IndexNumberToUse, bool ForceUpdate,
                      bool WantProgress) = 0;
  // Whether a row passes; True here.
  virtual bool CheckRow(TZQBRowValues* RowValues);
  // Raises BitCount to RowNumber, sets or clears its bit by CheckRow and
  // answers that.
  virtual bool ValidateRow(int32_t RowNumber, TZQBRowValues* RowValues);
  // Raises BitCount and sets the bit (subclasses then re-test).
  virtual void UpdateRow(int32_t RowNumber, TZQBRowValues* RowValues);
  // Raises BitCount and clears the bit.
  virtual void DeleteRow(int32_t RowNumber);

  void SetOptimizeType(int32_t Value) { FOptimizeType = Value; }

  // ---- Navigators ------------------------------------------------------------------
  // Created on first use and owned.
  TZQBFilterRowsetNavigator* GetRowsetNavigator();
  TZQBFilterRowsetNavigator* RowsetNavigator() { return GetRowsetNavigator(); }
  // The navigator of that index; each call makes it the table's active index.
  TZQBFilterIndexNavigator* GetIndexNavigator(int32_t IndexNumber);
  void FreeNavigators();
  // Moves the index navigators the filter made into Pool (its cursor is
  // being freed and offers them to the next cursor of its query).
  void GiveIndexNavigators(std::vector<std::unique_ptr<TZQBFilterIndexNavigator>>& Pool);
  void GiveRowsetNavigator(std::vector<std::unique_ptr<TZQBFilterRowsetNavigator>>& Pool);

 protected:
  void SetExecutionType(int32_t Value) { FExecutionType = Value; }
  // Raises the bitmap's BitCount to RowNumber when it is smaller.
  void RaiseBitCount(int32_t RowNumber);

  TZQBLocalCursor* FCursor;  // not owned
  int32_t FPosition = 0;
  bool FDependencies = false;
  bool FActive = false;
  std::unique_ptr<TZQBSparseBitmap> FBitmap;
  int32_t FExecutionType = ZQBFilterExecExpr;
  int32_t FOptimizeType = ZQBOptimizeRowScan;
  std::unique_ptr<TZQBFilterRowsetNavigator> FRowsetNavigator;
  int32_t FNumIndexNavigators = 0;
  TZQBFilterIndexNavigators FIndexNavigators;
};

class TZQBRangeFilter;

// ---- The ordered list of one layer's filters ------------------------------------------
class TZQBLocalFilters : public TZQBBaseObject {
 public:
  explicit TZQBLocalFilters(TZQBLocalCursor* OwnerCursor);
  // Frees every filter.
  ~TZQBLocalFilters() override;
  TZQBLocalFilters(const TZQBLocalFilters&) = delete;
  TZQBLocalFilters& operator=(const TZQBLocalFilters&) = delete;

  TZQBLocalCursor* Cursor() const { return FCursor; }
  int32_t Count() const { return FCount; }
  TZQBLocalFilter* Filters(int32_t Index) const { return FFilters[size_t(Index)].get(); }
  // Some filter of the list is active.
  bool Active() const { return GetActive(); }
  bool GetActive() const;
  // The last handle given out (tests set it to show the wrap).
  int32_t LastHandle() const { return FLastHandle; }
  void SetLastHandle(int32_t Value) { FLastHandle = Value; }

  // Takes the filter, gives it the next handle and inserts it in its place
  // (see the top of this file).
  void Add(std::unique_ptr<TZQBLocalFilter> Filter, bool OptimizationOrder);
  // Removes and frees the filter (found by identity); unknown: ignored.
  void Delete(TZQBLocalFilter* Filter);
  // Frees every filter, last first; the list is empty even when a
  // destructor fails.
  void DeleteAll();
  // The filter with that handle, its Position and Dependencies set; an
  // unknown handle is 1001 "A filter error occurred (Filter not found)".
  TZQBLocalFilter* Validate(int32_t FilterHandle);
  // Dependencies := some active filter after it has a level below 2.
  void SetDependencies(TZQBLocalFilter* Filter);
  // Every active filter's CheckRow answers True (stops at the first False).
  bool CheckRow(TZQBRowValues* NewRowValues);
  void ValidateRow(int32_t ExistingRowNumber, TZQBRowValues* ExistingRowValues);
  void DeleteRow(int32_t ExistingRowNumber);
  // Builds the filter's bitmap: a filter below level 2 over the rows of the
  // active filters before it. False when the progress cancelled.
  bool Evaluate(TZQBLocalFilter* FilterToEvaluate, int32_t BitCount, int32_t IndexNumber,
                bool ForceUpdate, bool WantProgress);
  // Evaluates every filter from StartPosition on; stops at the first False.
  bool EvaluateFrom(int32_t StartPosition, int32_t BitCount, int32_t IndexNumber, bool ForceUpdate,
                    bool WantProgress);
  // Merges the active range filters into BoundingRangeFilter and ANDs (the
  // first: assigns) every active filter's bitmap into FilterBitmap.
  void Build(TZQBSparseBitmap* FilterBitmap, TZQBRangeFilter* BoundingRangeFilter,
             bool& FoundExpr, bool& FoundRange, bool& FoundActive);
  // An active filter's bitmap takes BitCount when it is above 0.
  void SetFilterBitCount(TZQBLocalFilter* Filter, int32_t BitCount);

 private:
  // The array grows to the count rounded up to a multiple of 8.
  void GrowCapacity(int32_t NewCount);
  int32_t IndexOf(const TZQBLocalFilter* Filter) const;

  TZQBLocalCursor* FCursor;  // not owned
  int32_t FLastHandle = 0;
  int32_t FCount = 0;
  int32_t FCapacity = 0;
  std::vector<std::unique_ptr<TZQBLocalFilter>> FFilters;
};

// ---- Expression and query filters --------------------------------------------------------
// A condition turned into a bitmap. The creator compiles, normalises and
// optimises the expression (zqbfilterexpr.h), prepares and activates it.
class TZQBExprFilter : public TZQBLocalFilter {
 public:
  // Execution type 1; a context of its own with ContextToUse's current
  // database manager and current table; the expression (CreateExpr) with
  // the session's current user as its effective user.
  TZQBExprFilter(TZQBLocalCursor* OwnerCursor, const TZQBEvaluatorContext* ContextToUse);
  // Unprepare, then the context and the expression.
  ~TZQBExprFilter() override;

  TZQBExprFilter* AsExprFilter() override { return this; }
  TZQBFilterExpr* Expr() const { return FExpr.get(); }
  // The session's evaluator, when it is the local evaluator (nullptr for a
  // test double): parameter change detection needs it.
  TZQBLocalExprEvaluator* Evaluator() const { return FEvaluator; }
  TZQBEvaluatorContext& Context() { return FContext; }

  // ---- Overrides, in slot order ---------------------------------------------------
  // Initialize the condition's tokens with the context pushed.
  void Prepare(int32_t IndexNumber) override;
  // Reset the tokens (when the expression owns them), free token bitmaps.
  void Unprepare() override;
  void Optimize() override;
  bool Update(TZQBTokenOperator UpperOperator, int32_t IndexNumberToUse, bool ForceUpdate,
              bool WantProgress) override;
  bool CheckRow(TZQBRowValues* RowValues) override;
  void UpdateRow(int32_t RowNumber, TZQBRowValues* RowValues) override;

  // The expression this filter owns (TZQBQueryFilter: a query filter
  // expression), its catalogue that of the context's database manager.
  virtual std::unique_ptr<TZQBFilterExpr> CreateExpr();

  // ---- The bitmap build ------------------------------------------------------------
  // Frees the token bitmaps above changed parameters and linked columns
  // (every one with ForceUpdate).
  void ResetChangedBitmaps(bool ForceUpdate);
  // Builds Token's bitmap; Source (optional) holds the only rows that may
  // qualify; Rebuilt tells whether the bitmap was built anew. False when
  // the session's progress cancelled a scan.
  bool BuildBitmap(TZQBExprToken* Token, TZQBSparseBitmap* Source, bool& Rebuilt,
                   bool WantProgress);

  // The rows of a condition that is one seek of an index (a comparison,
  // BETWEEN, NOT BETWEEN, IN, IS [NOT] NULL or a LIKE prefix the optimiser
  // gave an index), counted by the seek's walk over rows 1 to BitCount
  // without building a bitmap; -1 for any other condition (nothing done).
  int32_t CountIndexedRows(int32_t BitCount);
  // For such a condition whose seek is one walk of index IndexNumber (a
  // comparison other than <>, BETWEEN, a LIKE prefix): the row of the
  // lowest (Lowest) or highest key in index order among the rows it selects
  // whose leading column is not NULL, 0 for none; -1 for any other
  // condition (nothing done).
  int32_t FindIndexedEndRow(int32_t IndexNumber, int32_t BitCount, bool Lowest);
  // For a condition that is one seek of index IndexNumber (as for
  // CountIndexedRows): the values of the key columns Values.Columns names
  // (integer columns) with the row number, of each row numbered 1 to
  // BitCount the condition selects, each row once (in row order where walks
  // may meet, else in index order), NULLs marked, into Values, True; False
  // for any other condition (nothing done). Nothing but the index is read.
  bool CollectIndexedKeyValues(int32_t IndexNumber, int32_t BitCount, TZQBKeyValueRows& Values);
  // For a condition that is an equality the optimiser gave an index (one
  // key search): the rows numbered 1 to BitCount it selects, in Rows in
  // row order without repeats, True; False for any other condition
  // (nothing done). The rows of an integer key are kept, by the cursor,
  // while the table stays at UpdateCounter and BitCount rows: the same key
  // again takes them without a search (a join's outer rows repeat their
  // keys, and so does the join's next execution).
  bool CollectKeySeekRows(int32_t BitCount, int32_t UpdateCounter, std::vector<int32_t>& Rows);
  // Whether the condition is such an equality.
  bool KeySeek();

  // ---- Index lookups for the build and the optimiser --------------------------------
  // The smallest-key non-text index led by the column (or row value) of
  // Token with a matching collation; -1 for none.
  int32_t GetIndexNumberForToken(TZQBExprToken* Token);
  // The first text index on the column with the token's collation; -1.
  int32_t GetTextIndexNumberForToken(TZQBExprToken* Token);
  // nullptr for -1, else that index's navigator.
  TZQBFilterIndexNavigator* GetIndexNavigatorForNumber(int32_t IndexNumber);
  // The navigator of the primary-key index, else of index 0; nullptr
  // without indexes.
  TZQBFilterIndexNavigator* GetScanIndexNavigator();

  // The root token when it is one seek of an index (OneWalk: one walk of
  // it), else nullptr; and the value sides of such a token evaluated.
  TZQBExprToken* IndexSeekToken(bool OneWalk);
  void EvaluateSeekValues(TZQBExprToken* Token);
  // The condition's root token (nullptr when not compiled).
  TZQBExprToken* RootToken() const;
  // The condition on RowValues with the context pushed.
  bool EvaluateRow(TZQBRowValues* RowValues);

 protected:
  // For subclasses whose CreateExpr differs: MakeExpr False leaves FExpr to
  // the subclass's constructor (FinishCreate).
  TZQBExprFilter(TZQBLocalCursor* OwnerCursor, const TZQBEvaluatorContext* ContextToUse,
                 bool MakeExpr);
  void FinishCreate();

  std::unique_ptr<TZQBFilterExpr> FExpr;
  TZQBLocalExprEvaluator* FEvaluator = nullptr;  // not owned
  TZQBEvaluatorContext FContext;

 private:
  // BuildBitmap inside the pushed context, and its step for the
  // conditions an index scan builds (Created: the token's bitmap is new).
  bool BuildTokenBitmap(TZQBExprToken* Token, TZQBSparseBitmap* Source, bool& Rebuilt,
                        bool WantProgress);
  bool BuildIndexedBitmap(TZQBExprToken* Token, bool Created, bool& Rebuilt, bool WantProgress);
  // Evaluates Token (value sides) with the context pushed, no current row.
  void EvaluateValue(TZQBExprToken* Token);

};

// A WHERE or join condition of a query: its expression refers to the
// query's own token tree.
class TZQBQueryFilter : public TZQBExprFilter {
 public:
  TZQBQueryFilter(TZQBLocalCursor* OwnerCursor, const TZQBEvaluatorContext* ContextToUse);
  std::unique_ptr<TZQBFilterExpr> CreateExpr() override;
};

// ---- Key ranges --------------------------------------------------------------------------
// The rows whose keys of index IndexNumber lie between StartKeyValues and
// EndKeyValues (both inclusive); also the bounding range that merges a
// layer's ranges.
class TZQBRangeFilter : public TZQBLocalFilter {
 public:
  // Execution type 0, level 2.
  explicit TZQBRangeFilter(TZQBLocalCursor* OwnerCursor);
  ~TZQBRangeFilter() override;

  bool Prepared() const { return FPrepared; }
  int32_t IndexNumber() const { return FIndexNumber; }
  bool Assigned() const { return FAssigned; }
  TZQBContainedIndexKeyValues* StartKeyValues() const { return FStartKeyValues.get(); }
  TZQBContainedIndexKeyValues* EndKeyValues() const { return FEndKeyValues.get(); }

  // ---- Overrides, in slot order ---------------------------------------------------
  // Deactivating also clears Assigned.
  void SetActive(bool Value) override;
  // When not prepared: the index and both keys for it; later calls keep it.
  void Prepare(int32_t IndexNumber) override;
  void Unprepare() override;
  // Merges an active range filter: the first copies its keys and bitmap,
  // later ones keep the lower start, the higher end and AND the bitmaps.
  void Assign(TZQBLocalFilter* ObjectToAssign) override;
  bool Update(TZQBTokenOperator UpperOperator, int32_t IndexNumberToUse, bool ForceUpdate,
              bool WantProgress) override;
  bool CheckRow(TZQBRowValues* RowValues) override;
  void UpdateRow(int32_t RowNumber, TZQBRowValues* RowValues) override;

  // The first merge of an active Range whose rows the caller holds: the
  // bounds become Range's (taken from it when both serve the same index,
  // Range's own then undefined) and the bitmap is not built. Until the
  // filter is deactivated nothing else may be merged into it.
  void TakeBounds(TZQBRangeFilter* Range);
  // The first merge of an active Range whose rows the caller holds, its
  // bounds copied (Range keeps its own); the bitmap is not built. Ranges
  // merged later narrow the bounds only.
  void AssignBounds(TZQBRangeFilter* Range);

 protected:
  TZQBRangeFilter(TZQBLocalCursor* OwnerCursor, int32_t ExecutionType, int32_t OptimizeType);

  bool FPrepared = false;
  int32_t FIndexNumber = -1;
  bool FAssigned = false;
  std::unique_ptr<TZQBContainedIndexKeyValues> FStartKeyValues;
  std::unique_ptr<TZQBContainedIndexKeyValues> FEndKeyValues;
};

// The key range that encloses the rows of its bitmap (filled by the caller).
class TZQBExprRangeFilter : public TZQBRangeFilter {
 public:
  // Execution type 2, level 0.
  explicit TZQBExprRangeFilter(TZQBLocalCursor* OwnerCursor);
  // The bounds of the live rows of Rows (Rows not changed); the filter's own
  // bitmap stays as it was.
  bool UpdateFrom(TZQBSparseBitmap* Rows, int32_t IndexNumberToUse);
  bool Update(TZQBTokenOperator UpperOperator, int32_t IndexNumberToUse, bool ForceUpdate,
              bool WantProgress) override;
};

// The rows at sequence numbers StartSequenceNumber to EndSequenceNumber of
// an index.
class TZQBSeqRangeFilter : public TZQBRangeFilter {
 public:
  // Execution type 3, level 2.
  explicit TZQBSeqRangeFilter(TZQBLocalCursor* OwnerCursor);
  int32_t StartSequenceNumber() const { return FStartSequenceNumber; }
  int32_t EndSequenceNumber() const { return FEndSequenceNumber; }
  void SetStartSequenceNumber(int32_t Value) { FStartSequenceNumber = Value; }
  void SetEndSequenceNumber(int32_t Value) { FEndSequenceNumber = Value; }
  // Also forgets the kept walk.
  void Prepare(int32_t IndexNumber) override;
  void Unprepare() override;
  bool Update(TZQBTokenOperator UpperOperator, int32_t IndexNumberToUse, bool ForceUpdate,
              bool WantProgress) override;

  // The last walk of the range whose rows came out as its keys (the cursor's
  // RowsByRange): the start and end key values it left in the filter, its
  // row count and the place of its last entry, for the table state it was
  // made over (the table's update counter, the index tree's stamp and the
  // physical row count). A build of the same range over the same state
  // takes it instead of walking again; any other walk of the filter, and
  // another preparation, forget it.
  struct TKeptWalk {
    bool Valid = false;
    int32_t IndexNumber = -1;
    int32_t StartSequenceNumber = 0;
    int32_t EndSequenceNumber = 0;
    int32_t Rows = 0;
    int32_t UpdateCounter = 0;
    int32_t BitCount = 0;
    uint64_t TreeStamp = 0;
    int32_t Page = 0;
    int32_t KeyIndex = 0;
    int32_t RowIndex = 0;
    bool StartsAtFirst = false;
  };
  TZQBSeqRangeFilter::TKeptWalk& KeptWalk() { return FKeptWalk; }

 private:
  int32_t FStartSequenceNumber = 0;
  int32_t FEndSequenceNumber = 0;
  TKeptWalk FKeptWalk;
};
