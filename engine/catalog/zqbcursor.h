// TZQBCursor: the one abstract row source the upper layers use for tables,
// views and query results (the local cursor over table files, the remote
// cursor over a server connection, and the dataset layer and evaluator on
// top). It owns the column layout (Columns), the visible columns
// (CursorColumns), the indexes usable for ordering, the bookmark columns of
// the active index, the row numbers this cursor has locked and the
// OnFilterRow event, and fixes the order and signatures of the virtual
// operations, most of them abstract here.
//
// Shared by every cursor: the filtering step after a move (FilterCurrentRow),
// which every implementation calls at the end of each operation that can
// change the position (direction 0 first, 1 next, 2 prior, 3 last); the
// read-only check; the row factory and row-lock bookkeeping; the
// active-index switch; and the mapping of column names and indexes to
// cursor columns. Rows, cursor columns, indexes and key values are in
// zqbcursorrow.h. Columns and indexes are the catalogue's (TZQBColumns,
// TZQBIndex): a cursor sits on top of the catalogue, not below it.
//
// Errors: 1000 "An error occurred with the cursor %s (%s)" (read-only), 1001
// "A filter error occurred (%s)", 401 "The %s %s does not exist" for unknown
// index and column names. A cursor is used by one session thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/foundation/zqbcommon.h"
#include "engine/foundation/zqbtype.h"
#include "engine/catalog/zqbcursorrow.h"

class TZQBExprToken;
class TZQBKeyValues;
class TZQBMemoryStream;
class TZQBRowLocks;
class TZQBRowValues;
class TZQBStream;
class TZQBValue;
class TZQBValues;
// Options of ApplyCachedUpdates, defined with the cursors that cache updates.
struct TZQBApplyUpdatesOptions;

constexpr int32_t ZQB_CURSOR_ERROR = 1000;
constexpr int32_t ZQB_FILTER_ERROR = 1001;

// Directions of FilterCurrentRow.
constexpr int32_t ZQB_FILTER_FIRST = 0;
constexpr int32_t ZQB_FILTER_NEXT = 1;
constexpr int32_t ZQB_FILTER_PRIOR = 2;
constexpr int32_t ZQB_FILTER_LAST = 3;

// OnFilterRow: the handler sets Accept.
using TZQBFilterRowEvent = std::function<void(bool& Accept)>;

class TZQBCursor : public TZQBHandleObject {
 public:
  TZQBCursor(const std::u16string& CursorName, int32_t CharacterSetToUse, bool OpenReadOnly,
             bool OpenExclusive);
  ~TZQBCursor() override;

  const std::u16string& Name() const { return FName; }
  int32_t CharacterSet() const { return FCharacterSet; }
  bool ReadOnly() const { return FReadOnly; }
  bool Exclusive() const { return FExclusive; }
  TZQBColumns* Columns() const { return FColumns.get(); }
  TZQBCursorColumns* CursorColumns() const { return FCursorColumns.get(); }
  TZQBBookmarkColumns* BookmarkColumns() const { return FBookmarkColumns.get(); }
  bool BookmarkRowID() const { return FBookmarkRowID; }
  TZQBCursorIndexes* Indexes() const { return FIndexes.get(); }
  TZQBRowLocks* RowLocks() const { return FRowLocks.get(); }
  int32_t RowsToRead() const { return FRowsToRead; }
  void SetRowsToRead(int32_t Value) { FRowsToRead = Value; }
  bool BoF() const { return FBOF; }
  bool EoF() const { return FEOF; }
  TZQBCursorRow* FilterRow() const { return FFilterRow; }
  // Not owned; when an active index is set its bookmark values are rebuilt
  // on every switch.
  void SetFilterRow(TZQBCursorRow* Value) { FFilterRow = Value; }
  const TZQBFilterRowEvent& OnFilterRow() const { return FOnFilterRow; }
  void SetOnFilterRow(TZQBFilterRowEvent Value) { FOnFilterRow = std::move(Value); }

  int32_t ActiveIndex() { return GetActiveIndex(); }
  const std::u16string& ActiveIndexName() { return GetActiveIndexName(); }
  // The active index object, nullptr when none.
  TZQBIndex* ActiveIndexObject();

  // ---- Virtual operations -------------------------------------------------
  // Position in Indexes of the index named ActiveIndexName; -1 when none.
  virtual int32_t GetActiveIndex();
  // Nothing when Value is the current active index or outside the indexes;
  // otherwise copies the index's columns into BookmarkColumns, sets
  // BookmarkRowID (not the primary key) and ActiveIndexName, and rebuilds
  // FilterRow's bookmark values. Implementations switch their row source.
  virtual void SetActiveIndex(int32_t Value);
  virtual bool GetRangeInEffect() = 0;
  virtual TZQBKeyValues* GetRangeStartValues() = 0;
  virtual TZQBKeyValues* GetRangeEndValues() = 0;
  [[noreturn]] virtual void RaiseReadOnlyError();
  // The row source's flags; base: the fields.
  virtual bool IsBOF();
  virtual bool IsEOF();
  [[noreturn]] virtual void RaiseFilterError(const std::u16string& Message);
  virtual bool GetFiltersInEffect() = 0;
  virtual double GetFilterExecutionTime() = 0;
  virtual int32_t GetRowNumber() = 0;
  virtual void SetRowNumber(int32_t Value) = 0;
  // Whether RowLocks holds the current row number.
  virtual bool GetRowLocked();
  virtual int32_t GetRowCount() = 0;
  virtual int32_t GetTotalRowCount() = 0;
  // Copies the current row into Row without locking and without
  // OnFilterRow; an empty row when there is none.
  virtual void ReadCurrentRow(TZQBCursorRow* Row) = 0;
  // One step of the row source without OnFilterRow.
  virtual void NextRow() = 0;
  virtual void PriorRow() = 0;
  virtual void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber,
                              TZQBMemoryStream* BlobStream, bool Decompress) = 0;
  virtual void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber,
                               TZQBMemoryStream* BlobStream, int32_t BlobCompression,
                               int32_t& CompressedSize) = 0;
  // Evaluates a computed column with RowValues as the current row.
  virtual void EvaluateExpr(TZQBExprToken* ExprTokens, TZQBRowValues* RowValues,
                            TZQBValue* ResultValue) = 0;
  virtual const std::u16string& GetActiveIndexName();
  // Nothing when Value equals ActiveIndexName (ignoring case and trailing
  // blanks). Empty: the first primary key, else the first index of type 0
  // (none: nothing changes), also when no index is active yet. Another name must exist (401 otherwise, the
  // active index unchanged).
  virtual void SetActiveIndexName(const std::u16string& Value);
  virtual std::u16string GetCollationName(int32_t ID) = 0;
  // Moves that apply ranges, filters and OnFilterRow.
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual void Prior() = 0;
  virtual void Last() = 0;
  // Re-reads the underlying data; True when something changed.
  virtual bool Refresh() = 0;
  // Base: records the row's number in RowLocks with this cursor as owner
  // (keep-transaction set); implementations lock first.
  virtual void LockRow(TZQBCursorRow* RowToLock, int32_t RetryCount, int32_t WaitTime);
  virtual void UnlockRow(TZQBCursorRow* RowToUnlock);
  virtual void UnlockAllRows();
  // A new row over Columns; the caller owns it.
  virtual TZQBCursorRow* CreateRow(bool CreateComputedColumns);
  // Base: clears the row's values.
  virtual void InitializeRow(TZQBCursorRow* NewRow);
  virtual void GetCurrentRow(TZQBCursorRow* CurrentRow, bool LockIt) = 0;
  // The current row as a new row: number, update counter and row ID 0, BLOBs
  // loaded, every value marked modified.
  virtual void CloneCurrentRow(TZQBCursorRow* NewRow);
  virtual bool Insert(TZQBCursorRow* NewRow) = 0;
  virtual bool Update(TZQBCursorRow* ExistingRow) = 0;
  virtual bool Delete(TZQBCursorRow* ExistingRow) = 0;
  // Ends an edit without writing (releases its lock).
  virtual void Cancel(TZQBCursorRow* ExistingRow) = 0;
  virtual void Flush() = 0;
  virtual bool SetToBookmark(TZQBKeyValues* BookmarkValues) = 0;
  virtual void SetToSequenceNumber(int32_t Value) = 0;
  virtual void SetToRowValues(TZQBRowValues* Values) = 0;
  virtual bool Locate(TZQBMappedCursorColumns* ColumnsToSearch, TZQBValues* ColumnValues,
                      int32_t PartialLength, bool CaseInsensitive) = 0;
  // Row's key values := references to its values of the active index's
  // source columns: all of them (ColumnCount -1) or the first
  // Min(ColumnCount, index column count). No active index: empty.
  virtual void PopulateKey(TZQBCursorRow* Row, int32_t ColumnCount);
  virtual bool Find(TZQBKeyValues* Values, bool NearestMatch, bool CaseInsensitive) = 0;
  virtual void SetRange(TZQBKeyValues* StartValues, TZQBKeyValues* EndValues) = 0;
  virtual void CancelRange() = 0;
  virtual void SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) = 0;
  virtual void CancelSequenceRange() = 0;
  // Returns a filter handle.
  virtual int32_t CreateFilter(const std::u16string& FilterExpression, bool CaseInsensitiveMatch,
                               bool NoPartialMatch, bool OptimizationCosts) = 0;
  virtual void DropFilter(int32_t FilterHandle) = 0;
  virtual void ActivateFilter(int32_t FilterHandle) = 0;
  virtual void DeactivateFilter(int32_t FilterHandle) = 0;
  virtual void LoadFromStream(TZQBStream* SourceStream, int32_t BytesToLoad) = 0;
  virtual void SaveToStream(TZQBStream* DestinationStream, bool WriteSize) = 0;
  virtual void Import(const std::u16string& ImportFile, const std::u16string& StoreName,
                      const TZQBStringsArray& ColumnsToImport, int32_t Format, int32_t Encoding,
                      char16_t DelimiterChar, char16_t QuoteChar,
                      const std::u16string& DateFormatStr, const std::u16string& TimeFormatStr,
                      const std::u16string& AMStr, const std::u16string& PMStr,
                      char16_t DecimalChar, const std::u16string& TrueStr,
                      const std::u16string& FalseStr, bool UseHeaders, int32_t MaxRows) = 0;
  virtual void Export(const std::u16string& ExportFile, const std::u16string& StoreName,
                      const TZQBStringsArray& ColumnsToExport, int32_t Format, int32_t Encoding,
                      char16_t DelimiterChar, char16_t QuoteChar,
                      const std::u16string& DateFormatStr, const std::u16string& TimeFormatStr,
                      const std::u16string& AMStr, const std::u16string& PMStr,
                      char16_t DecimalChar, const std::u16string& TrueStr,
                      const std::u16string& FalseStr, bool IncludeHeaders, int32_t MaxRows) = 0;
  virtual void Copy(TZQBCursor* DestinationCursor) = 0;
  virtual void Empty(bool IgnoreConstraints) = 0;
  virtual TZQBCursor* StartCachedUpdates() = 0;
  virtual void ApplyCachedUpdates(const TZQBApplyUpdatesOptions& ApplyOptions) = 0;
  virtual void CancelCachedUpdates() = 0;

  // ---- Shared operations ----------------------------------------------------
  // RaiseReadOnlyError when read-only; every change operation calls it first.
  void CheckReadOnly();
  // Calls OnFilterRow and returns its answer.
  bool DoFilterRow();
  void UpdateBOFEOF();
  // Applies OnFilterRow after a move (see the top of this file); True
  // exactly when the row the move landed on was accepted without stepping.
  bool FilterCurrentRow(int32_t Direction);
  // Whether the current row's values of the source columns of Columns
  // equal Values; False with no current row (BOF and EOF both set).
  bool CurrentRowMatches(TZQBMappedCursorColumns* Columns, TZQBValues* Values,
                         int32_t PartialLength, bool CaseInsensitive);
  // The character length of the last value when the active index's column
  // at its position is a character column; else 0.
  int32_t GetKeyPartialLength(TZQBKeyValues* Values);
  // A cursor column for each column of Columns that is not hidden.
  void MapDefaultTableColumns();
  // Names separated by ";", each trimmed of leading blanks; unknown names
  // raise 401. The caller owns the list.
  std::unique_ptr<TZQBMappedCursorColumns> GetColumnsForNames(const std::u16string& ColumnNames);
  std::unique_ptr<TZQBMappedCursorColumns> GetColumnsForNames(const TZQBStringsArray& ColumnNames);
  // The cursor columns named after the index's source columns, in index
  // order (-1: the active index; no index: empty).
  std::unique_ptr<TZQBMappedCursorColumns> GetColumnsForIndex(int32_t IndexNumber);
  std::unique_ptr<TZQBMappedCursorColumns> GetColumnsForActiveIndex() {
    return GetColumnsForIndex(-1);
  }
  // The first non-text index whose leading columns are Columns' source
  // columns (by ID) in order, character columns with a case-insensitive
  // collation exactly when CaseInsensitive; nullptr when none.
  TZQBIndex* GetIndexForColumns(TZQBMappedCursorColumns* Columns, bool CaseInsensitive);

  bool RangeInEffect() { return GetRangeInEffect(); }
  bool FiltersInEffect() { return GetFiltersInEffect(); }
  int32_t RowNumber() { return GetRowNumber(); }
  bool RowLocked() { return GetRowLocked(); }
  int32_t RowCount() { return GetRowCount(); }
  int32_t TotalRowCount() { return GetTotalRowCount(); }

 protected:
  // Implementations set the layout when they open (a column list without a
  // catalogue, which takes the cursor's character set); the indexes and the
  // bookmark columns follow it.
  void SetColumns(std::unique_ptr<TZQBColumns> Value);

  std::u16string FName;
  int32_t FCharacterSet;
  bool FReadOnly;
  bool FExclusive;
  bool FBOF = false;
  bool FEOF = false;
  int32_t FRowsToRead = 1;
  std::u16string FActiveIndexName;
  std::unique_ptr<TZQBColumns> FColumns;
  std::unique_ptr<TZQBCursorColumns> FCursorColumns;
  std::unique_ptr<TZQBBookmarkColumns> FBookmarkColumns;
  bool FBookmarkRowID = false;
  std::unique_ptr<TZQBCursorIndexes> FIndexes;
  std::unique_ptr<TZQBRowLocks> FRowLocks;
  TZQBFilterRowEvent FOnFilterRow;
  TZQBCursorRow* FFilterRow = nullptr;
  std::unique_ptr<TZQBMappedColumns> FValidateColumns;
  std::unique_ptr<TZQBCursorRow> FValidateRow;
};
