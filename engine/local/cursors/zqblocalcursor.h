// TZQBLocalCursor: the cursor of a local session over one open table, view
// or result table. It implements the abstract cursor (TZQBCursor) on a table
// manager: it walks the rows in physical row order through its rowset
// navigator, keeps one index navigator and one set of key values per index,
// and turns every row change into a call of the table manager, which does
// the real work (triggers, constraints, defaults, row and index files, row
// locks). TZQBIndexedLocalCursor (zqbindexedcursor.h) adds an active index.
//
// Invariants:
//   - FIndexNavigators and FKeyValues hold one entry per index of Indexes;
//     entry i belongs to the index at position i. An index navigator is
//     made at the first use of its index (IndexNavigator).
//   - Row numbers are physical row numbers counted from 1; 0 is no row.
//     Filters never renumber rows.
//   - At most ZQBMaxViewNesting view managers are recorded.
//   - Every filter layer has one entry in FLayers; the last is current.
//
// Every operation that reads or changes rows runs in the common frame: its
// navigator steps repeat while the table manager reports that another
// session changed the table's files (the cursor then takes the new update
// counter and rebuilds its filters), the table's read lock is released at
// the end also on failure, and a failure is logged under the operation's
// function code and raised again. See README.md.
//
// A cursor is used by one session thread at a time and takes no lock of its
// own; row locks are the table manager's, with the cursor as their owner.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalog/zqbcursor.h"
#include "engine/local/cursors/zqbcursornav.h"
#include "engine/local/cursors/zqbimpexp.h"
#include "engine/values/zqbvalue.h"

class TZQBContainedIndexKeyValues;
class TZQBCursorCachedUpdatesManager;
class TZQBIndexedLocalCursor;
class TZQBEvaluatorContext;
class TZQBExprRangeFilter;
class TZQBExprToken;
class TZQBIndexDefinition;
class TZQBIndexManager;
class TZQBIndexKeyValues;
class TZQBExprFilter;
struct TZQBKeySeekRows;
class TZQBFilterIndexNavigator;
class TZQBFilterRowsetNavigator;
class TZQBLocalFilter;
class TZQBLocalFilters;
class TZQBRangeFilter;
class TZQBSeqRangeFilter;
class TZQBSparseBitmap;
class TZQBTableManager;
class TZQBVirtualTable;
class TZQBVirtualTableManager;
class TZQBViewManager;

// Cursor error codes beyond those of TZQBCursor.
inline constexpr int32_t ZQB_LOCATE_ERROR = 1002;
inline constexpr int32_t ZQB_CURSOR_CONSTRAINT_ERROR = 1009;
inline constexpr int32_t ZQB_VIEW_NESTING_ERROR = 902;
inline constexpr int32_t ZQB_CURSOR_STREAM_ERROR = 1003;
// Views whose queries may feed one cursor.
inline constexpr int32_t ZQBMaxViewNesting = 6;

// Function codes under which cursor failures are logged.
inline constexpr int32_t ZQBFuncRefreshCursor = 180;
inline constexpr int32_t ZQBFuncFlushCursor = 181;
inline constexpr int32_t ZQBFuncEmptyCursor = 183;
inline constexpr int32_t ZQBFuncFreeCursor = 184;
inline constexpr int32_t ZQBFuncReadBlob = 190;
inline constexpr int32_t ZQBFuncWriteBlob = 191;
inline constexpr int32_t ZQBFuncSetActiveIndex = 200;
inline constexpr int32_t ZQBFuncFirstRow = 210;
inline constexpr int32_t ZQBFuncLastRow = 211;
inline constexpr int32_t ZQBFuncNextRow = 212;
inline constexpr int32_t ZQBFuncPriorRow = 213;
inline constexpr int32_t ZQBFuncSetToSequence = 214;
inline constexpr int32_t ZQBFuncSetToRowNumber = 215;
inline constexpr int32_t ZQBFuncSetToRowValues = 216;
inline constexpr int32_t ZQBFuncSetToBookmark = 217;
inline constexpr int32_t ZQBFuncLocateRow = 218;
inline constexpr int32_t ZQBFuncFindRow = 219;
inline constexpr int32_t ZQBFuncSetRange = 220;
inline constexpr int32_t ZQBFuncCancelRange = 221;
inline constexpr int32_t ZQBFuncCreateFilter = 222;
inline constexpr int32_t ZQBFuncDropFilter = 223;
inline constexpr int32_t ZQBFuncActivateFilter = 224;
inline constexpr int32_t ZQBFuncDeactivateFilter = 225;
inline constexpr int32_t ZQBFuncSetSequenceRange = 226;
inline constexpr int32_t ZQBFuncCancelSequenceRange = 227;
inline constexpr int32_t ZQBFuncLockRow = 230;
inline constexpr int32_t ZQBFuncUnlockRow = 231;
inline constexpr int32_t ZQBFuncUnlockAllRows = 232;
inline constexpr int32_t ZQBFuncInitializeRow = 233;
inline constexpr int32_t ZQBFuncGetCurrentRow = 234;
inline constexpr int32_t ZQBFuncInsertRow = 235;
inline constexpr int32_t ZQBFuncUpdateRow = 236;
inline constexpr int32_t ZQBFuncDeleteRow = 237;
inline constexpr int32_t ZQBFuncCancelRow = 238;
inline constexpr int32_t ZQBFuncLoadFromStream = 240;
inline constexpr int32_t ZQBFuncSaveToStream = 241;

// The key range of one filter layer: start and end keys of one index, both
// ends inclusive; a key shorter than the index covers every key that starts
// with it.
class TZQBCursorKeyRange {
 public:
  TZQBCursorKeyRange() = default;
  TZQBCursorKeyRange(const TZQBCursorKeyRange&) = delete;
  TZQBCursorKeyRange& operator=(const TZQBCursorKeyRange&) = delete;

  bool Active() const { return FActive; }
  void SetActive(bool Value) { FActive = Value; }
  int32_t IndexNumber() const { return FIndexNumber; }
  TZQBContainedIndexKeyValues* StartKeyValues() const { return FStartKeyValues.get(); }
  TZQBContainedIndexKeyValues* EndKeyValues() const { return FEndKeyValues.get(); }
  // Makes the start and end keys for the index unless they are made for it.
  void Prepare(TZQBIndexDefinition* Definition, int32_t IndexNumber, int32_t CharacterSet);
  // Frees the keys; the range is inactive afterwards.
  void Unprepare();

 private:
  bool FActive = false;
  int32_t FIndexNumber = -1;
  std::unique_ptr<TZQBContainedIndexKeyValues> FStartKeyValues;
  std::unique_ptr<TZQBContainedIndexKeyValues> FEndKeyValues;
};

// One filter layer: the active index when it was opened, its key range and
// its filters (zqblocalcursorfilters.cpp). The layer's range filter is a
// member of its user filters; while Range (the key range SetRange gives) is
// active, the range filter holds the same bounds and the rows between them.
// The bounding range merges the layer's range filters, the expression range
// and the sequence range at every build.
struct TZQBCursorFilterLayer {
  TZQBCursorFilterLayer();
  ~TZQBCursorFilterLayer();
  TZQBCursorFilterLayer(const TZQBCursorFilterLayer&) = delete;
  TZQBCursorFilterLayer& operator=(const TZQBCursorFilterLayer&) = delete;

  int32_t ActiveIndex = -1;
  TZQBCursorKeyRange Range;
  std::unique_ptr<TZQBLocalFilters> QueryFilters;
  std::unique_ptr<TZQBLocalFilters> UserFilters;
  TZQBRangeFilter* RangeFilter = nullptr;  // owned by UserFilters
  std::unique_ptr<TZQBRangeFilter> BoundRangeFilter;
  std::unique_ptr<TZQBExprRangeFilter> ExprRangeFilter;
  bool SeqRange = false;
  std::unique_ptr<TZQBSeqRangeFilter> SeqRangeFilter;
};

// ---- The query manager whose result a cursor shows ------------------------------------
class TZQBCursorValue;
class TZQBLocalCursor;

// The parts of a freed result cursor that the next cursor of the same query
// takes over instead of making its own: its layout and indexes (the copies
// of the table manager's column and index definitions), for the table
// manager's definitions they were copied from; its rowset navigator, for
// the table manager's rowset manager; and the index navigators it made, for
// the table manager and index definitions they were made for. A cursor takes
// them only while those are still the table's (see ZQBCreateLocalCursor);
// each navigator is rebound to it in the state of a new one.
struct TZQBLocalCursorSpare {
  TZQBLocalCursorSpare();
  ~TZQBLocalCursorSpare();
  TZQBLocalCursorSpare(const TZQBLocalCursorSpare&) = delete;
  TZQBLocalCursorSpare& operator=(const TZQBLocalCursorSpare&) = delete;

  TZQBVirtualTableManager* TableManager = nullptr;
  TZQBIndexManager* IndexManager = nullptr;
  std::unique_ptr<TZQBCursorRowsetNavigator> RowsetNavigator;
  // Only of a cursor being freed (its layout goes with it otherwise).
  std::unique_ptr<TZQBColumns> Columns;
  std::unique_ptr<TZQBCursorIndexes> CursorIndexes;
  // The cursor columns over Columns, as the freed cursor had them.
  std::unique_ptr<TZQBCursorColumns> CursorColumns;
  TZQBColumns* SourceColumns = nullptr;
  TZQBIndexes* SourceIndexes = nullptr;
  // The layout's serial (see TZQBLocalCursor::LayoutSerial).
  uint64_t LayoutSerial = 0;
  std::vector<TZQBIndexDefinition*> Indexes;
  // One slot per index, empty where the cursor had made none.
  std::vector<std::unique_ptr<TZQBCursorIndexNavigator>> IndexNavigators;
  // The navigator that walked the rows of a sequence range.
  std::unique_ptr<TZQBCursorIndexNavigator> RangeNavigator;
  // The key lists, one per index of Indexes, empty (their slots cleared).
  std::vector<std::unique_ptr<TZQBIndexKeyValues>> KeyValues;
  // The index navigators its filters had made, for the next cursor's filters.
  std::vector<std::unique_ptr<TZQBFilterIndexNavigator>> FilterNavigators;
  std::vector<std::unique_ptr<TZQBFilterRowsetNavigator>> FilterRowsetNavigators;
};

// What a local cursor asks of the query manager whose result it shows (the
// statement layer's query manager, engine/local/execution/zqbquerymgr.h):
// a cursor opened on a result registers itself, and leaves again when it is
// linked elsewhere or freed.
class TZQBCursorQueryManager {
 public:
  virtual ~TZQBCursorQueryManager() = default;
  // Neither raises.
  virtual void AddResultCursorReference(TZQBLocalCursor* Cursor) = 0;
  virtual void RemoveResultCursorReference(TZQBLocalCursor* Cursor) = 0;
  // The result is live: the cursor is a filtered cursor on the query's one
  // source table.
  virtual bool GetLiveResult() const = 0;
  // The value of FROM item Index of the query (nullptr out of range).
  virtual TZQBCursorValue* GetSourceCursorValue(int32_t Index) = 0;
  // A cursor of the result being freed offers its parts for the next one;
  // a manager that keeps none lets them go. Does not raise.
  virtual void KeepCursorSpare(std::unique_ptr<TZQBLocalCursorSpare> /*Spare*/) noexcept {}
  // A result cursor its owner frees: whether the manager would keep the
  // object itself for its next execution (TZQBLocalCursor::Revive) instead
  // of a new one. Neither raises.
  virtual bool WantsResultCursorBack(const TZQBLocalCursor& /*Cursor*/) const noexcept {
    return false;
  }
  // The cursor, parked (released as freeing it would release it), is the
  // manager's now; a manager that keeps none frees it.
  virtual void KeepResultCursor(std::unique_ptr<TZQBLocalCursor> /*Cursor*/) noexcept {}
};

// A cursor's link to its query manager: setting it leaves the old manager's
// result cursors and enters the new one's; the link leaves its manager when
// the cursor is freed. Detach forgets the manager without telling it (the
// manager is going itself).
class TZQBCursorQueryLink {
 public:
  explicit TZQBCursorQueryLink(TZQBLocalCursor* Cursor) : FCursor(Cursor) {}
  ~TZQBCursorQueryLink() { Set(nullptr); }
  TZQBCursorQueryLink(const TZQBCursorQueryLink&) = delete;
  TZQBCursorQueryLink& operator=(const TZQBCursorQueryLink&) = delete;

  TZQBCursorQueryManager* Get() const { return FManager; }
  void Set(TZQBCursorQueryManager* Manager) {
    if (Manager == FManager) return;
    TZQBCursorQueryManager* old = FManager;
    FManager = nullptr;
    if (old != nullptr) old->RemoveResultCursorReference(FCursor);
    FManager = Manager;
    if (Manager != nullptr) Manager->AddResultCursorReference(FCursor);
  }
  void Detach() { FManager = nullptr; }

 private:
  TZQBLocalCursor* FCursor;
  TZQBCursorQueryManager* FManager = nullptr;
};

// A row a local cursor hands out (CreateRow). The cursor lends one row at a
// time: freed (delete, from whatever owner) while its cursor still exists,
// the row goes back to the cursor, brought to a new row's state, and is the
// next row the cursor hands out, so a statement executed again and again
// makes no row per execution. A row that outlives its cursor, or that the
// cursor cannot take back, is destroyed as any other.
class TZQBLocalCursorRow final : public TZQBCursorRow {
 public:
  TZQBLocalCursorRow(TZQBLocalCursor* Owner, bool CreateComputedColumns);
  static void operator delete(TZQBLocalCursorRow* Row, std::destroying_delete_t) noexcept;
  // The allocation the delete above pairs with (the global one).
  static void* operator new(std::size_t Size);

  bool CreatesComputedColumns() const { return FCreateComputedColumns; }
  // Whether the row is still what its cursor made over Columns: the value
  // list, the values' types and their binding to the row's own buffer as
  // they were made.
  bool Reusable(TZQBRowColumns* Columns) const;
  // As a new row over the same columns: header fields zero, the buffer
  // cleared, the values unmodified with their columns' collations, no key
  // values. The bookmark values are set when the row is handed out again.
  void Recycle();

 private:
  friend class TZQBLocalCursor;
  // The cursor the row goes back to when freed (nullptr: none).
  TZQBLocalCursor* FLender = nullptr;
  bool FCreateComputedColumns;
};

class TZQBLocalCursor : public TZQBCursor {
 public:
  // The caller has opened TableManagerToUse; the cursor takes over that use
  // and closes it in Reset. The creator maps the cursor columns afterwards
  // (MapDefaultTableColumns for a table). The rowset navigator of Spare
  // serves the cursor when it was made for the table's rowset manager
  // (AdoptSpare takes the rest of it).
  TZQBLocalCursor(TZQBVirtualTableManager* TableManagerToUse, const std::u16string& CursorName,
                  bool OpenReadOnly, bool OpenExclusive, TZQBLocalCursorSpare* Spare = nullptr);
  ~TZQBLocalCursor() override;
  // Freeing a result cursor (delete, from whatever owner) first offers the
  // object to its query manager: a manager that wants it back
  // (WantsResultCursorBack) receives it parked, released as Reset releases
  // a cursor (row locks, filters, the table manager's use) but with its
  // layout, cursor columns, navigators and key lists in place, and hands it
  // out again at the next execution (Revive). Any other cursor is destroyed.
  static void operator delete(TZQBLocalCursor* Cursor, std::destroying_delete_t) noexcept;
  // The allocation that delete above pairs with (the global one, named
  // here so that the pair is the class's own to a compiler that checks
  // which allocation a delete frees).
  static void* operator new(std::size_t Size);
  // A parked cursor opened again over the use of TableManagerToUse the
  // caller has just taken, as a new cursor of that name would be: no
  // position, no filters, the table's update counter; its layout and active
  // index as they were. False, and nothing changed, when it was not parked
  // or its layout and indexes are no longer the table manager's: the caller
  // frees it and makes a new one.
  bool Revive(TZQBVirtualTableManager* TableManagerToUse, const std::u16string& CursorName,
              bool OpenReadOnly);
  // Parked by a free and not revived since.
  bool Parked() const { return FParked; }
  // Released by Reset (its result table went with its statement, or its
  // session let go of it): every move and read raises the closed-cursor
  // error 1000; only the free is left.
  bool Closed() const { return FReset; }

  TZQBVirtualTableManager* TableManager() const { return FTableManager; }
  // The table manager's table or view.
  TZQBVirtualTable* GetTable() const;
  TZQBVirtualTable* Table() const { return GetTable(); }
  TZQBCursorRowsetNavigator* RowsetNavigator() const { return FRowsetNavigator.get(); }
  // The navigator of index Index, made at its first use (nullptr out of
  // range).
  TZQBCursorIndexNavigator* IndexNavigator(int32_t Index) const;
  bool Static() const { return FStatic; }
  bool Constrained() const { return FConstrained; }
  void SetConstrained(bool Value) { FConstrained = Value; }
  bool Synchronized() const { return FSynchronized; }
  void SetSynchronized(bool Value) { FSynchronized = Value; }
  TZQBCursorRow* SynchronizeRow() const { return FSynchronizeRow.get(); }
  // Writes the current row at Stream's position in the plain stream form
  // (TZQBCursorRow::Save without modified flags and BLOBs), the bytes
  // GetCurrentRow(Row, false) and Row->Save(Stream) would give, straight
  // from the row the cursor stands on: no row read, no values reset. False,
  // with nothing written and nothing changed, where the row has to go
  // through GetCurrentRow (no current row, an OnFilterRow handler, a row
  // buffer shorter than the layout's row); a cursor that reads its rows
  // otherwise (ReadCurrentRow) overrides this too.
  virtual bool SaveCurrentRowBytes(TZQBMemoryStream& Stream);
  int32_t UpdateCounter() const { return FUpdateCounter; }
  // Names the cursor's layout and indexes, the copies of its table manager's
  // definitions: a cursor that took a freed cursor's copies (the spare) has
  // that cursor's serial, every other one a serial of its own, never given
  // out before in the process. Nothing changes a layout after the cursor
  // that made it has been set up, so two cursors of one serial describe the
  // same columns and indexes.
  uint64_t LayoutSerial() const { return FLayoutSerial; }
  // The filter bitmap, made first when the rows are the range's keys alone
  // (RowsByRange).
  TZQBSparseBitmap* FilterBitmap() {
    if (FRowsByRange) MakeFilterBitmap();
    return FFilterBitmap.get();
  }
  // The last build made no filter bitmap: the rows in the filters are
  // exactly those whose key of the active index lies within the current
  // layer's bounding range (a first layer's sequence range whose ends are
  // not inside a run of equal keys, nothing else filtering), so the active
  // index navigator, which keeps its moves inside that range, reaches those
  // rows alone. Anything else that asks for the bitmap has it made.
  bool RowsByRange() const { return FRowsByRange; }
  // Under RowsByRange, for a forward step within a leaf from an entry the
  // navigator found inside the range (on page Page, under the range mark
  // and tree stamp given) to the entry at KeyIndex and RowIndex of that
  // page: 1 when the new entry lies past the range's last one, 0 when not,
  // -1 when that is not known here (the keys are compared).
  int32_t StepPastRangeEnd(uint64_t Mark, uint64_t TreeStamp, int32_t Page, int32_t KeyIndex,
                           int32_t RowIndex) const;
  // Under RowsByRange, whether the range begins at the index's first entry
  // (its first position) over the index tree of TreeStamp.
  bool RangeStartsAtFirstEntry(uint64_t TreeStamp) const {
    return FRowsByRange && FRangeEndAt.StartsAtFirst && FRangeEndAt.Mark != 0 &&
           FRangeEndAt.Mark == FRangeMark && FRangeEndAt.TreeStamp == TreeStamp;
  }
  // The filter bitmap is being built: every row counts as in it.
  bool BuildingFilters() const { return FBuildingFilters; }
  // Moves on (never back to an earlier value, across all cursors of the
  // process) whenever the range in force may have changed: a build of the
  // filters, a layer made or dropped, another active index.
  uint64_t RangeMark() const { return FRangeMark; }
  // Layer 1 is made at its first use: a cursor that never filters makes
  // and frees none.
  int32_t FilterLayer() const { return FLayers.empty() ? 1 : static_cast<int32_t>(FLayers.size()); }
  TZQBCursorFilterLayer& CurrentLayer() {
    if (FLayers.empty()) PushFilterLayer();
    return *FLayers.back();
  }
  int32_t NumViewManagers() const { return static_cast<int32_t>(FViewManagers.size()); }
  // The Index-th recorded view manager (nullptr out of range).
  TZQBViewManager* ViewManager(int32_t Index) const {
    return Index >= 0 && Index < NumViewManagers() ? FViewManagers[size_t(Index)] : nullptr;
  }
  // ---- Query manager link ----------------------------------------------------------------
  // The query manager whose result the cursor shows (nullptr: none).
  TZQBCursorQueryManager* QueryManager() const { return FQueryManagerLink.Get(); }
  // Links the cursor to QueryManager's result cursors (nullptr: to none).
  void SetQueryManager(TZQBCursorQueryManager* QueryManager) {
    FQueryManagerLink.Set(QueryManager);
  }
  // The query manager is going: the cursor forgets it.
  void DetachQueryManager() { FQueryManagerLink.Detach(); }
  // ---- Return cursors of routines and scripts ------------------------------------------
  // The cursor owns the statement value whose result it is (a routine's or
  // script's return cursor): freeing the cursor frees the value after the
  // cursor has let go of everything, and the value hands its statement back.
  void TakeStatementValue(std::unique_ptr<TZQBValue> Value) { FStatementValue = std::move(Value); }
  TZQBValue* StatementValue() const { return FStatementValue.get(); }

  // ---- Views ------------------------------------------------------------------------
  // Records a view manager whose query feeds the cursor (nullptr: nothing);
  // a seventh raises 902.
  void AddViewManager(TZQBViewManager* ViewManager);
  // Closes every recorded view manager in recording order; none afterwards.
  void CloseViewManagers();
  // The view of the last recorded view manager, else the table manager's
  // table or view.
  TZQBVirtualTable* GetEffectiveTable() const;

  // ---- Filters, filter layers and the filter bitmap (zqblocalcursorfilters.cpp) --------
  // Whether the row values pass the active query filters and then the active
  // user filters of every layer (true when no filter is in effect).
  virtual bool RowMatchesFilters(TZQBRowValues* RowValues);
  // Whether physical row RowNumber is in the filter bitmap (true when no
  // filter is in effect).
  virtual bool RowInFilter(int32_t RowNumber);
  // The table changed since the cursor last synchronised (or generated
  // columns may have).
  virtual bool CheckForChanges();
  // Completes a row read by the cursor before it is used.
  virtual void PrepareFilterRow(TZQBCursorRow* Row);
  // Re-reads the current row after changes, keeping its physical number.
  virtual void ResyncNavigator();
  // Positions the rowset navigator on physical row NewNumber (below 1:
  // none); FoundChanges when the table changed meanwhile (synchronised).
  virtual void GotoRowNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges);
  virtual int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction,
                               int32_t MaxReadAhead);
  // Combines the bitmaps of the active filters of every layer, in layer
  // order, into the filter bitmap; the filtered row count (0 when no filter
  // is in effect).
  virtual int32_t BuildFilters();
  // After the table changed: every active filter evaluated again (forced),
  // then BuildFilters. Nothing (0) when no filter is in effect.
  virtual int32_t RebuildFilters();
  [[noreturn]] virtual void RaiseViewNestingError(const std::u16string& ViewName);
  [[noreturn]] virtual void RaiseConstraintError();
  [[noreturn]] virtual void RaiseLocateError(const std::u16string& Message);
  // Releases everything the cursor holds, once.
  virtual void Reset();
  // Whether the row lies in the range of index IndexNumber (an inactive
  // range admits every row).
  virtual bool CheckRangeFilter(TZQBCursorKeyRange* Filter, TZQBRowValues* RowValues,
                                int32_t IndexNumber);
  // Whether the row's key of index IndexNumber lies between the filter's
  // start and end keys, both inclusive (false without keys or index).
  virtual bool CheckRangeFilter(TZQBRangeFilter* Filter, TZQBRowValues* RowValues,
                                int32_t IndexNumber);
  // Sets the bits of the rows at sequence numbers StartSequenceNumber to
  // EndSequenceNumber of index IndexNumber that passed the filters built so
  // far, and the keys at both ends (both cleared when there are none); the
  // number of rows taken (the bits set: an index names each row once). A
  // sequence-range filter's update calls it.
  virtual int32_t BuildSequenceRangeBitmap(TZQBSparseBitmap* Bitmap, int32_t IndexNumber,
                                           int32_t StartSequenceNumber,
                                           int32_t EndSequenceNumber,
                                           TZQBContainedIndexKeyValues* StartKeyValues,
                                           TZQBContainedIndexKeyValues* EndKeyValues);

  // A new current layer: filters created or dropped from now on belong to it
  // and narrow the rows of the layers before it.
  void AddFilterLayer();
  // Frees every layer, last first, and the filter bitmap.
  void FreeFilterLayers();
  // The layers as a parked cursor keeps them (ParkWithQueryManager): a
  // plain first layer in the state of a new one, else none.
  void ParkFilterLayers();
  // The filter bitmap's bit count := the table's physical row count.
  void SyncFilterBitCount();
  // Every layer's query filters, then its user filters, evaluated again.
  void ReevaluateFilters(bool ForceUpdate);
  // The expression, sequence and bounding ranges of every layer inactive.
  void ResetRangeFilters();
  // A static cursor keeps its rows (every physical row of the moment when
  // no filter is active) while its table changes.
  void SetStatic(bool Value);
  int32_t FilterRowCount() const { return FFilterRowCount; }
  // ---- Key reads -------------------------------------------------------------------
  // A key read: the rows are those whose key in the active index equals
  // KeyValues (one value per column of the index, of the column's type), the
  // active index being unique. No filter is made: the active index
  // navigator is restricted to the key, every move searches it once, and the
  // row count is that of the last search. Any operation but a move, a read
  // of the current row, a refresh or a row lock first turns the key into a
  // range filter of the current layer's query filters (the rows the key
  // gives), so that it behaves exactly as a filtered cursor. False, and
  // nothing changed, when the cursor has an active filter, a range, more
  // than one layer, a view, no active index or is static.
  bool SetKeyRead(const std::vector<TZQBValue*>& KeyValues);
  bool KeyRead() const { return FKeyRead; }
  // A cursor in physical row order without filters in effect: stands on
  // the row whose key of unique index Index is KeyValues (one value per
  // column of the index, of the column's type), found by one search of that
  // index and read alone (as SetToSearchedRow), True; False when no row has
  // the key (the cursor's position is then undefined). Another session's
  // change between the search and the read searches again. Nothing else of
  // the cursor changes: no filter, bitmap or layer is made.
  bool SetToKeyRow(int32_t Index, const std::vector<TZQBValue*>& KeyValues);
  // Drops the key read: the cursor reads every row again, from no position.
  void DropKeyRead();
  // The current layer's filter lists.
  TZQBLocalFilters* QueryFilters() { return CurrentLayer().QueryFilters.get(); }
  TZQBLocalFilters* UserFilters() { return CurrentLayer().UserFilters.get(); }
  TZQBCursorFilterLayer& Layer(int32_t Index) {
    if (FLayers.empty()) PushFilterLayer();
    return *FLayers[size_t(Index)];
  }

  // Query filters: a WHERE or join condition of a query on the current
  // layer, made of the query's own tokens (ConditionTokens), inactive; the
  // caller activates and drops it. Failures are logged and passed on as they
  // are. ActivateQueryFilter is False when the session's progress stopped
  // the evaluation. OwnTokens: a condition that reads parameters or
  // variables is copied instead, their values of now bound in, so the
  // filter keeps its rows when the query runs again with other values or
  // goes; a sub-query of such a condition becomes in the copy what
  // QueryResult gives for it (below), and without QueryResult a condition
  // holding a query stays the query's.
  // A sub-query in a filter's own copy of a condition: a token without a
  // tree of its own holding the value QueryResult gives for the query's
  // sub-query token (its rows as they are now).
  using TZQBQueryResultCopier = std::function<std::unique_ptr<TZQBValue>(TZQBExprToken* Query)>;
  TZQBLocalFilter* CreateQueryFilter(TZQBEvaluatorContext* ContextToUse,
                                     TZQBExprToken* ConditionTokens, bool CaseInsensitiveMatch,
                                     bool NoPartialMatch, bool CostOptimization,
                                     double NoIndexThreshold, TZQBExprToken* TargetTableToken,
                                     bool OptimizationOrder, bool OwnTokens = false,
                                     const TZQBQueryResultCopier* QueryResult = nullptr);
  void DropQueryFilter(int32_t FilterHandle);
  // The query's tokens are going while the cursor stays: each query filter
  // on them takes its own copy, the values of its parameters and variables
  // of now bound in, its sub-queries QueryResult's values; without
  // QueryResult a condition holding a query stays on the query's tokens.
  void DetachQueryFilters(const TZQBQueryResultCopier& QueryResult = nullptr);
  bool ActivateQueryFilter(int32_t FilterHandle, bool WantProgress);
  // The rows an inactive query filter would leave, counted by its index
  // seek alone (TZQBExprFilter::CountIndexedRows), when it is one seek of an
  // index and nothing else filters the cursor (one layer, no other active
  // filter, no range, not static); -1 otherwise. The filter stays inactive.
  int32_t CountQueryFilterRows(int32_t FilterHandle);
  // Under the same terms, for a filter whose seek is one walk of index
  // IndexNumber: the row of the lowest (Lowest) or highest key in index
  // order it selects with its leading column not NULL
  // (TZQBExprFilter::FindIndexedEndRow), 0 for none; -1 otherwise.
  int32_t FindQueryFilterEndRow(int32_t FilterHandle, int32_t IndexNumber, bool Lowest);
  // Under the same terms, for a filter that is one seek of index
  // IndexNumber: the row number and the values of the key columns
  // Values.Columns names (integer columns) of each row it selects, once,
  // NULLs marked, read from the index alone
  // (TZQBExprFilter::CollectIndexedKeyValues), True; False (Values empty)
  // otherwise.
  bool CollectQueryFilterKeyValues(int32_t FilterHandle, int32_t IndexNumber,
                                   TZQBKeyValueRows& Values);
  // The rows an inactive query filter that is an equality on an indexed key
  // (TZQBExprFilter::KeySeek) would add to what the cursor's other filters
  // leave, found by one key search of its index, in physical row order,
  // into Rows; False (Rows empty) when the filter is no such equality, is
  // active, or the cursor walks an index. The filter stays inactive.
  bool SeekQueryFilterRows(int32_t FilterHandle, std::vector<int32_t>& Rows);
  // SeekQueryFilterRows and, when it found rows, SetToSearchedRow of the
  // first in the same frame (one change check and read lock for both).
  // SearchCounter: the cursor's update counter the rows were found at (a
  // change met while taking the row moves the cursor's past it, and the
  // caller searches again).
  bool SeekQueryFilterFirstRow(int32_t FilterHandle, std::vector<int32_t>& Rows,
                               int32_t& SearchCounter);
  // Positions the cursor on physical row Number found by such a search,
  // reading that row alone (no read-ahead); otherwise as SetRowNumber.
  void SetToSearchedRow(int32_t Number);
  // Whether the rows a key search found while the cursor's update counter
  // was SearchCounter still are its answer: the table's changes are looked
  // for (one change check, as a move makes it) and the counter taken; True
  // when it is still SearchCounter and the cursor walks no index.
  bool KeySearchRowsHold(int32_t SearchCounter);
  // Whether SeekQueryFilterRows answers for the filter.
  bool QueryFilterSeeks(int32_t FilterHandle);
  // The rows of key searches kept for the cursor's query filters (see
  // TZQBExprFilter::CollectKeySeekRows; made at first use).
  std::shared_ptr<TZQBKeySeekRows>& KeySeekRows() { return FKeySeekRows; }

  // Takes the table manager's update counter and rebuilds the filters when
  // it changed (or Force); True then. A static cursor does nothing.
  bool SyncUpdateCounter(bool Force);
  // Keeps the filter bitmap in step with a row written through the cursor.
  void UpdateFiltersForRow(int32_t RowNumber, int32_t RowStatus, TZQBRowValues* RowValues);

  // ---- Row locks and rows (zqblocalcursorrows.cpp) -------------------------------------
  void AcquireRowLock(TZQBCursorRow* Row, bool Explicit);
  void ReleaseRowLock(TZQBCursorRow* Row, bool Explicit);
  void ReadCurrentLockedRow(TZQBCursorRow* Row);
  void RefreshRow(TZQBCursorRow* RowToRefresh, bool SkipRowModifiedCheck,
                  bool ForceRowModifiedCheck);
  // 1009 when the cursor is constrained and the row fails its filters.
  void CheckConstraint(TZQBRowValues* RowValues);

  // ---- Spare parts (zqblocalcursor.cpp) ---------------------------------------------------
  // Takes Spare's navigators into the slots not made yet, when Spare was made
  // for this cursor's table manager and indexes; before the first move.
  void AdoptSpare(TZQBLocalCursorSpare& Spare);
  // In Reset: the navigators offered to the query manager of the result.
  void OfferSpare() noexcept;
  // Takes the cursor columns of Spare when the cursor took Spare's layout
  // and has no cursor columns yet; True then. The caller checks them
  // against what it would map.
  bool AdoptSpareCursorColumns(TZQBLocalCursorSpare& Spare);
  // In Reset, before the filters go: their index navigators into
  // FSpareFilterNavigators, at most one per index.
  void CollectFilterNavigators();
  // A filter navigator for index IndexNumber from the spare, rebound to
  // Filter; nullptr when there is none.
  std::unique_ptr<TZQBFilterIndexNavigator> TakeSpareFilterNavigator(int32_t IndexNumber,
                                                                     TZQBLocalFilter* Filter);
  std::unique_ptr<TZQBFilterRowsetNavigator> TakeSpareFilterRowsetNavigator(
      TZQBLocalFilter* Filter);

  // The free's offer to the query manager: True when the manager took the
  // cursor parked (the object must not be destroyed).
  bool ParkWithQueryManager() noexcept;
  // Whether a cursor of this class can be parked: the indexed cursor a
  // table hands out; a subclass that brings its own state back to a new
  // cursor's in ParkOwnState says so for itself.
  virtual bool Parkable() const noexcept;
  // At the park, before what every cursor releases: the subclass's own
  // state as a new cursor's. A failure destroys the cursor instead.
  virtual void ParkOwnState() {}

  // ---- Key values and positioning (zqblocalcursorpos.cpp) ------------------------------
  // IndexNumber -1: the active index.
  void BuildKeyValues(TZQBRowValues* RowValues, int32_t IndexNumber);
  TZQBIndexKeyValues* GetKeyValues(int32_t IndexNumber);
  void AssignKeyValues(TZQBKeyValues* Values, int32_t IndexNumber);
  void CreateSynchronizeRow();
  virtual void SynchronizeToBookmark(TZQBKeyValues* BookmarkValues, bool BookmarkBOF,
                                     bool BookmarkEOF);

  // ---- Batch updates and the cursor stream (zqbcursorstream.cpp) ---------------------------
  // The table manager's batch bracket: many inserts or changes between
  // BeginUpdate and EndUpdate, FlushUpdate every batch-size rows,
  // AbortUpdate (which rolls the batch back) when anything fails.
  void BeginUpdate();
  void FlushUpdate();
  void EndUpdate();
  void AbortUpdate();
  // 1003 "An error occurred in the cursor stream (Message)".
  [[noreturn]] void RaiseStreamError(const std::u16string& Message);

  // ---- Overrides of TZQBCursor ----------------------------------------------------------
  bool GetRangeInEffect() override;
  TZQBKeyValues* GetRangeStartValues() override;
  TZQBKeyValues* GetRangeEndValues() override;
  bool IsBOF() override;
  bool IsEOF() override;
  bool GetFiltersInEffect() override;
  double GetFilterExecutionTime() override { return FUserFilterExecutionTime; }
  int32_t GetRowNumber() override;
  void SetRowNumber(int32_t Value) override;
  int32_t GetRowCount() override;
  int32_t GetTotalRowCount() override;
  void ReadCurrentRow(TZQBCursorRow* Row) override;
  void NextRow() override;
  void PriorRow() override;
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TZQBMemoryStream* BlobStream,
                      bool Decompress) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TZQBMemoryStream* BlobStream,
                       int32_t BlobCompression, int32_t& CompressedSize) override;
  void EvaluateExpr(TZQBExprToken* ExprTokens, TZQBRowValues* RowValues,
                    TZQBValue* ResultValue) override;
  std::u16string GetCollationName(int32_t ID) override;
  void First() override;
  void Next() override;
  void Prior() override;
  void Last() override;
  bool Refresh() override;
  void LockRow(TZQBCursorRow* RowToLock, int32_t RetryCount, int32_t WaitTime) override;
  void UnlockRow(TZQBCursorRow* RowToUnlock) override;
  void UnlockAllRows() override;
  void InitializeRow(TZQBCursorRow* NewRow) override;
  void GetCurrentRow(TZQBCursorRow* CurrentRow, bool LockIt) override;
  // The row the last freed row of this cursor was (TZQBLocalCursorRow),
  // else a new one.
  TZQBCursorRow* CreateRow(bool CreateComputedColumns) override;
  bool Insert(TZQBCursorRow* NewRow) override;
  bool Update(TZQBCursorRow* ExistingRow) override;
  bool Delete(TZQBCursorRow* ExistingRow) override;
  void Cancel(TZQBCursorRow* ExistingRow) override;
  void Flush() override;
  bool SetToBookmark(TZQBKeyValues* BookmarkValues) override;
  void SetToSequenceNumber(int32_t Value) override;
  void SetToRowValues(TZQBRowValues* Values) override;
  bool Locate(TZQBMappedCursorColumns* ColumnsToSearch, TZQBValues* ColumnValues,
              int32_t PartialLength, bool CaseInsensitive) override;
  bool Find(TZQBKeyValues* Values, bool NearestMatch, bool CaseInsensitive) override;
  void SetRange(TZQBKeyValues* StartValues, TZQBKeyValues* EndValues) override;
  void CancelRange() override;
  void SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) override;
  void CancelSequenceRange() override;
  // User filters of the current layer (zqblocalcursorfilters.cpp): every
  // failure is logged under the operation's function code and raised as
  // 1001 "A filter error occurred (...)" carrying its message.
  // Cached updates are not part of this build: they raise. Import and
  // export: zqblocalcursorimpexp.cpp. Streams, Copy and Empty:
  // zqbcursorstream.cpp.
  int32_t CreateFilter(const std::u16string& FilterExpression, bool CaseInsensitiveMatch,
                       bool NoPartialMatch, bool OptimizationCosts) override;
  void DropFilter(int32_t FilterHandle) override;
  void ActivateFilter(int32_t FilterHandle) override;
  void DeactivateFilter(int32_t FilterHandle) override;
  void LoadFromStream(TZQBStream* SourceStream, int32_t BytesToLoad) override;
  void SaveToStream(TZQBStream* DestinationStream, bool WriteSize) override;
  void Import(const std::u16string& ImportFile, const std::u16string& StoreName,
              const TZQBStringsArray& ColumnsToImport, int32_t Format, int32_t Encoding,
              char16_t DelimiterChar, char16_t QuoteChar, const std::u16string& DateFormatStr,
              const std::u16string& TimeFormatStr, const std::u16string& AMStr,
              const std::u16string& PMStr, char16_t DecimalChar, const std::u16string& TrueStr,
              const std::u16string& FalseStr, bool UseHeaders, int32_t MaxRows) override;
  void Export(const std::u16string& ExportFile, const std::u16string& StoreName,
              const TZQBStringsArray& ColumnsToExport, int32_t Format, int32_t Encoding,
              char16_t DelimiterChar, char16_t QuoteChar, const std::u16string& DateFormatStr,
              const std::u16string& TimeFormatStr, const std::u16string& AMStr,
              const std::u16string& PMStr, char16_t DecimalChar, const std::u16string& TrueStr,
              const std::u16string& FalseStr, bool IncludeHeaders, int32_t MaxRows) override;
  void Copy(TZQBCursor* DestinationCursor) override;
  void Empty(bool IgnoreConstraints) override;
  TZQBCursor* StartCachedUpdates() override;
  void ApplyCachedUpdates(const TZQBApplyUpdatesOptions& ApplyOptions) override;
  void CancelCachedUpdates() override;

  // ---- Cached updates (zqblocalcursorcache.cpp, zqbcursorcache.h) -------------------------
  // Replays change records that arrive as a stream (a remote client's cache)
  // into the cursor's table in one batch: UpdatesSize bytes of records as
  // the table manager's SaveUpdatesToStream writes them, without a size
  // prefix. Refused on a read-only cursor; only the load options of bits 1,
  // 2 and 4 are taken (a caller never switches the table's triggers off).
  // Failures are logged with 243 and raised again; the batch is rolled back.
  void LoadCachedUpdates(TZQBStream* SourceStream, int32_t UpdatesSize, int32_t LoadOptions);
  // The cache cursor while cached updates were started (nullptr: never).
  TZQBIndexedLocalCursor* CachedUpdatesCursor() const { return FCachedUpdatesCursor; }
  // 1307 "Error caching updates for the cursor %s (%s)" with the cursor's
  // name and Message.
  [[noreturn]] void RaiseCachedUpdatesError(const std::u16string& Message);
  // ==== Import and export (zqblocalcursorimpexp.cpp) ==================================
  // The transfers on an open stream (zqbimpexp.h has the formats): the
  // import fills the table from the stream's position on inside one batch
  // update, which a failure rolls back whole; the export writes the rows
  // of the cursor's order at the stream's position, holding the table's
  // read lock throughout. False when the session's progress asked to stop
  // (the import keeps the rows inserted so far). FileName names the file in
  // the errors.
  bool ImportFromStream(TZQBStream* ImportStream, const std::u16string& FileName,
                        const TZQBTransferOptions& Options);
  bool ExportToStream(TZQBStream* ExportStream, const std::u16string& FileName,
                      const TZQBTransferOptions& Options);
  // 904 "Error importing the file %s into the %s %s at line %s and column %s
  // (%s)" and 905 "Error exporting the %s %s to the file %s (%s)" with the
  // kind and name of the effective table or view.
  [[noreturn]] virtual void RaiseImportError(const std::u16string& FileName,
                                             const std::u16string& Message, int32_t Line,
                                             int32_t Column);
  [[noreturn]] virtual void RaiseExportError(const std::u16string& FileName,
                                             const std::u16string& Message);
  // The export holds the table's read lock across its moves: while set, the
  // frame leaves the read lock in place, and the moves check the table for
  // changes only once (no other session can write it meanwhile).
  void SetHoldingReadLock(bool Value) {
    FHoldingReadLock = Value;
    FHeldLockChecked = false;
  }
  // ==== End of import and export ======================================================

 protected:
  // The common frame: Body, then the read-lock release (also on failure);
  // a failure is logged under FunctionCode (0: not logged) and raised again.
  // A template, so that a move's body is called directly, without a
  // function object made for every row.
  template <typename TBody>
  void RunFrame(int32_t FunctionCode, TBody&& Body) {
    CheckOpen();
    try {
      if (FKeyRead && !KeyReadFrame(FunctionCode)) MaterializeKeyRead();
      Body();
    } catch (const std::exception& E) {
      FailFrame(FunctionCode, E);
      throw;
    }
    ReleaseReadLock();
  }
  // Answer(filter, bit count) for an inactive query filter of the current
  // layer while nothing else filters the cursor (one layer, no active
  // filter, no range, not static, no view), inside the frame; -1 otherwise.
  int32_t WithUnfilteredQueryFilter(
      int32_t FilterHandle, const std::function<int32_t(TZQBExprFilter&, int32_t)>& Answer);
  // Repeats Step while it reports changes, synchronising in between.
  template <typename TStep>
  void RetryStep(TStep&& Step) {
    bool foundChanges = false;
    do {
      foundChanges = false;
      Step(foundChanges);
      if (foundChanges) SyncUpdateCounter(false);
    } while (foundChanges);
  }
  // One more layer on top, with the cursor's active index.
  void PushFilterLayer();
  // The frames a key read serves as it is (moves, row reads, locks).
  static bool KeyReadFrame(int32_t FunctionCode) {
    switch (FunctionCode) {
      case ZQBFuncFirstRow:
      case ZQBFuncLastRow:
      case ZQBFuncNextRow:
      case ZQBFuncPriorRow:
      case ZQBFuncGetCurrentRow:
      case ZQBFuncReadBlob:
      case ZQBFuncRefreshCursor:
      case ZQBFuncFreeCursor:
      case ZQBFuncLockRow:
      case ZQBFuncUnlockRow:
      case ZQBFuncUnlockAllRows:
      case ZQBFuncInitializeRow:
      case ZQBFuncCancelRow:
        return true;
      default:
        return false;
    }
  }
  // The key read becomes the range filter described at SetKeyRead, inside
  // the caller's frame.
  void MaterializeKeyRead();
  // The key read's row count: that of the last search, else a search of its
  // own.
  int32_t KeyReadRowCount();
  // Error 1000 of a closed cursor (Closed), raised before anything of the
  // released table manager is reached.
  void CheckOpen() const {
    if (FReset) RaiseClosedCursorError();
  }
  [[noreturn]] void RaiseClosedCursorError() const;
  // The failure path of RunFrame: the read lock released, E logged.
  void FailFrame(int32_t FunctionCode, const std::exception& E) noexcept;
  // The table manager's change check at the start of a move: another
  // session's committed change is seen also over cached rows. Takes the
  // read lock the frame releases.
  void CheckTableChanges();
  void ReleaseReadLock();
  // SeekQueryFilterRows, with the first row taken when TakeFirst.
  bool SeekQueryFilter(int32_t FilterHandle, std::vector<int32_t>& Rows, bool TakeFirst,
                       int32_t& SearchCounter);
  // The rowset navigator's current row takes these fields and values.
  void SetNavigatorRow(int32_t Number, uint8_t Status, int32_t Version, int32_t UpdateCounter,
                       TZQBRowValues* Values);
  // After an Update or Delete of the row the navigator was given
  // (NavigatorOnRow): ResyncNavigator unless the navigator's copy is the
  // stored row.
  void SettleOnChangedRow(bool NavigatorOnRow);
  // The range filter of the current layer, for the active index.
  TZQBCursorKeyRange* ActiveRange();
  // FActiveFilters: some layer has an active query filter, user filter or
  // sequence range.
  void RecomputeActiveFilters();
  bool RowInRange(TZQBRowValues* RowValues);
  // The layer's range filter takes the bounds and rows of its key range
  // while that is active, and is inactive otherwise.
  void SyncRangeFilter(TZQBCursorFilterLayer& Layer);
  // After Filter of the layer's user filters changed: the filters after it
  // that were built over its rows are evaluated again (forced).
  void ReevaluateDependants(TZQBCursorFilterLayer& Layer, TZQBLocalFilter* Filter);
  // Builds one filter list of a layer into the filter bitmap.
  void BuildLayerFilters(TZQBLocalFilters* Filters, TZQBCursorFilterLayer& Layer, bool& FoundExpr,
                         bool& FoundRange, bool& FoundActive);
  // The sequence-range step of BuildFilters for a layer.
  // Builds the layer's sequence range and merges it into its bounding
  // range. IntoFilterBitmap (nothing filters before the range): the rows
  // go straight into the filter bitmap and the bounding range takes the
  // keys alone, True, and RowsSet (when given) takes the number of rows
  // set; False when the bounding range holds the rows. ByKeys (when given,
  // into the filter bitmap): the walk may leave the bitmap unmade, and it
  // takes whether it did (the rows are the range's keys).
  bool BuildLayerSequenceRange(TZQBCursorFilterLayer& Layer, bool IntoFilterBitmap = false,
                               int32_t* RowsSet = nullptr, bool* ByKeys = nullptr);
  // BuildSequenceRangeBitmap's walk. ByKeys (when given): no bit is set,
  // and it takes whether the range's rows are exactly those of its keys
  // (no run of equal keys crosses either end; a range with rows); False
  // leaves the bitmap to be made by a walk that sets the bits.
  int32_t WalkSequenceRange(TZQBSparseBitmap* Bitmap, int32_t IndexNumber,
                            int32_t StartSequenceNumber, int32_t EndSequenceNumber,
                            TZQBContainedIndexKeyValues* StartKeyValues,
                            TZQBContainedIndexKeyValues* EndKeyValues, bool* ByKeys);
  // A sequence range's walk whose rows came out as its keys, kept with its
  // filter (KeepWalk); taken again (TakeKeptWalk: True, the walk's state
  // restored and Rows its row count) for the same range over the same table
  // state.
  void KeepWalk(TZQBSeqRangeFilter& Sequence, int32_t Rows);
  bool TakeKeptWalk(TZQBSeqRangeFilter& Sequence, int32_t& Rows);
  // Builds the filters again with the filter bitmap made (RowsByRange off).
  void MakeFilterBitmap();
  // A user-filter operation's failure: logged under FunctionCode, raised as
  // 1001 with its message.
  [[noreturn]] void RaiseUserFilterFailure(const std::exception& E, int32_t FunctionCode);

  // Set at construction.
  TZQBVirtualTableManager* FTableManager;  // one use held
  // FTableManager when it is a table's own manager (its moves take the
  // journal's cheap change check), otherwise nullptr.
  TZQBTableManager* FStoredTableManager = nullptr;
  std::unique_ptr<TZQBCursorRowsetNavigator> FRowsetNavigator;
  mutable std::vector<std::unique_ptr<TZQBCursorIndexNavigator>> FIndexNavigators;
  std::vector<std::unique_ptr<TZQBIndexKeyValues>> FKeyValues;
  // Walks a sequence range while its rows are marked (made on first use).
  std::unique_ptr<TZQBCursorIndexNavigator> FRangeNavigator;
  // Filter navigators taken from a spare and not used yet, or, while Reset
  // frees the filters, those they made (offered with the spare).
  std::vector<std::unique_ptr<TZQBFilterIndexNavigator>> FSpareFilterNavigators;
  std::vector<std::unique_ptr<TZQBFilterRowsetNavigator>> FSpareFilterRowsetNavigators;

  // Filter state.
  std::vector<std::unique_ptr<TZQBCursorFilterLayer>> FLayers;
  std::unique_ptr<TZQBSparseBitmap> FFilterBitmap;
  std::shared_ptr<TZQBKeySeekRows> FKeySeekRows;
  int32_t FFilterRowCount = 0;
  bool FActiveFilters = false;
  bool FBuildingFilters = false;
  // See RowsByRange; FWholeFilterBitmap: the build under way makes the
  // bitmap in any case.
  bool FRowsByRange = false;
  bool FWholeFilterBitmap = false;
  // The range's last entry as the build's walk found it (Mark 0: none).
  struct TRangeEndAt {
    uint64_t Mark = 0;
    uint64_t TreeStamp = 0;
    int32_t Page = 0;
    int32_t KeyIndex = 0;
    int32_t RowIndex = 0;
    // The range's first position is the index's first.
    bool StartsAtFirst = false;
  };
  TRangeEndAt FRangeEndAt;
  // A key read is in effect (SetKeyRead); its row count from the last
  // search, -1 when none was made since the table last changed.
  bool FKeyRead = false;
  int32_t FKeyReadCount = -1;
  // The row the last search of the key found (0: none, or not known).
  int32_t FKeyReadRow = 0;
  // The navigator of a key read's count (made at its first use).
  std::unique_ptr<TZQBCursorIndexNavigator> FKeyCountNavigator;
  // The key SetToKeyRow searches (made for its index at first use).
  std::unique_ptr<TZQBContainedIndexKeyValues> FKeySearchValues;
  double FUserFilterExecutionTime = 0;

  int32_t FUpdateCounter = 0;
  uint64_t FLayoutSerial = 0;
  uint64_t FRangeMark = 0;
  void MoveRangeMark();
  std::vector<TZQBViewManager*> FViewManagers;  // one use of each held
  bool FConstrained = false;
  bool FStatic = false;
  bool FReset = false;
  bool FResetting = false;
  // The destructor's Reset: the layout may go with the spare.
  bool FFreeing = false;
  // Parked with its query manager (ParkWithQueryManager): released, waiting
  // for Revive; the table manager's column and index lists it was made over.
  bool FParked = false;
  TZQBColumns* FParkedSourceColumns = nullptr;
  TZQBIndexes* FParkedSourceIndexes = nullptr;
  bool FSynchronized = false;
  std::unique_ptr<TZQBCursorRow> FSynchronizeRow;
  std::unique_ptr<TZQBCursorRow> FWorkRow;
  // The row lent out (CreateRow) that may come back, and the one that came
  // back and waits for the next CreateRow.
  friend class TZQBLocalCursorRow;
  TZQBLocalCursorRow* FLentRow = nullptr;
  std::unique_ptr<TZQBLocalCursorRow> FSpareRow;
  // A freed row of this cursor: True when the cursor keeps it (the row must
  // not be destroyed).
  bool TakeBackRow(TZQBLocalCursorRow* Row) noexcept;
  // Leaves its query manager when the cursor is freed.
  TZQBCursorQueryLink FQueryManagerLink{this};

  // ---- Cached updates ----
  // The table manager the change records are replayed into: the table's
  // own, or the base table's of a view (1307 when there is none).
  TZQBTableManager* UpdatesTableManager();
  // The replay of ApplyCachedUpdates and LoadCachedUpdates; Discard: the
  // cache's change log is emptied once the batch has ended.
  void ReplayCachedUpdates(TZQBStream* SourceStream, int64_t UpdatesSize, int32_t LoadOptions,
                           bool Discard);
  // Handed out by FCachedUpdatesManager and given back to it in Reset.
  TZQBIndexedLocalCursor* FCachedUpdatesCursor = nullptr;
  TZQBCursorCachedUpdatesManager* FCachedUpdatesManager = nullptr;  // the session's
  // Import and export: the read lock stays while an export runs.
  bool FHoldingReadLock = false;
  bool FHeldLockChecked = false;
  // Freed by the destructor after the link has left its manager.
  std::unique_ptr<TZQBValue> FStatementValue;
};

// The cursor a table manager hands out (what the session answers to
// CreateLocalCursor): an indexed cursor (zqbindexedcursor.h) with index
// ActiveIndex active, or a plain local cursor for ActiveIndex -1. Its cursor
// columns are the table's visible columns. The cursor takes over the
// caller's use of Manager, also when its creation fails.
std::unique_ptr<TZQBCursor> ZQBCreateLocalCursor(TZQBVirtualTableManager* Manager,
                                                 const std::u16string& CursorName, bool ReadOnly,
                                                 bool Exclusive, int32_t ActiveIndex);
// The same, taking what it can of Spare (parts of an earlier cursor on the
// same table manager, whose index definitions are still the table's; the
// rest is left in Spare). Spare may be nullptr. Without MapColumns the
// cursor has no cursor columns: the caller maps its own.
std::unique_ptr<TZQBCursor> ZQBCreateLocalCursor(TZQBVirtualTableManager* Manager,
                                                 const std::u16string& CursorName, bool ReadOnly,
                                                 bool Exclusive, int32_t ActiveIndex,
                                                 TZQBLocalCursorSpare* Spare,
                                                 bool MapColumns = true);
