// The local cursor's own navigators: a row-order navigator and one index
// navigator per index of the cursor's table. Without filters in effect they
// move exactly as the table's navigators do. With filters in effect (key
// ranges, and later expression filters) they accept only the rows of the
// cursor's filter bitmap (RowInFilter), and the index navigator of the active
// index stays inside the cursor's key range. The index navigator can also be
// restricted to the keys that match one search key (Locate and Find use it).
// See README.md, Navigators. Used by the cursor's session thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/local/files/zqbindexnav.h"
#include "engine/local/files/zqbrownav.h"

class TZQBContainedIndexKeyValues;
class TZQBLocalCursor;

// Integer key values read from an index instead of the rows: for each row
// an index walk selects, its row number and the values of the key columns
// Columns names (0 the index's first column), each a 64-bit integer, with a
// bit per column in Nulls for a NULL (at most 64 columns).
struct TZQBKeyValueRows {
  std::vector<int32_t> Columns;
  std::vector<int32_t> Rows;
  // Rows.size() * Columns.size() values, a row's together.
  std::vector<int64_t> Values;
  std::vector<uint64_t> Nulls;
  size_t Size() const { return Rows.size(); }
  int64_t Value(size_t Row, size_t Column) const { return Values[Row * Columns.size() + Column]; }
  bool Null(size_t Row, size_t Column) const { return (Nulls[Row] >> Column & 1u) != 0; }
  void Clear() {
    Rows.clear();
    Values.clear();
    Nulls.clear();
  }
  // Back to the first Count rows.
  void Resize(size_t Count) {
    Rows.resize(Count);
    Values.resize(Count * Columns.size());
    Nulls.resize(Count);
  }
  // Every row once, in row number order.
  void SortUnique();
};
class TZQBSparseBitmap;
class TZQBValue;

class TZQBCursorRowsetNavigator : public TZQBRowsetNavigator {
 public:
  TZQBCursorRowsetNavigator(TZQBLocalCursor* OwnerCursor, TZQBRowsetManager* Owner);

  TZQBLocalCursor* Cursor() const { return FCursor; }

  // With filters in effect: the cursor's row count, and only rows of the
  // cursor's filter bitmap are acceptable.
  int32_t GetRowCount() override;
  bool IsRowValid(int32_t RowNumber, int32_t Direction, bool& OutOfRange) override;
  int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction,
                       int32_t MaxReadAhead) override;
  // With filters in effect a move goes straight to the next (prior), first
  // (last) row of the filter bitmap: the rows between, which IsRowValid
  // would reject one by one, are neither visited nor read on their own, and
  // the read-ahead ends at the last row of the bitmap it can reach. Past the
  // bitmap's last (first) row a move stands on that row with EOF (BOF); no
  // row in the bitmap: no position, BOF and EOF. Both without a read of the
  // rows between.
  bool First(bool& FoundChanges) override;
  bool Next(bool& FoundChanges) override;
  bool Prior(bool& FoundChanges) override;
  bool Last(bool& FoundChanges) override;
  // Row Number (1 .. LastNumber) alone, without reading ahead: the rows
  // around it are not wanted next (a key search's rows); neither BOF nor
  // EOF. False without the row or when changes were found.
  bool TakeRowAlone(int32_t Number, bool& FoundChanges);
  // The navigator of a freed cursor serves OwnerCursor, as if just made for
  // it (no position, no row); see TZQBLocalCursorSpare.
  void Rebind(TZQBLocalCursor* OwnerCursor);

 private:
  // The filter bitmap when it decides which rows are acceptable, else nullptr.
  TZQBSparseBitmap* SkipBitmap();
  // The read-ahead from acceptable row Number forward (up to row Limit) and
  // backward: the rows to the farthest acceptable one a read-ahead reaches.
  int32_t SpanAhead(TZQBSparseBitmap* Bitmap, int32_t Number, int32_t Limit);
  int32_t SpanBehind(TZQBSparseBitmap* Bitmap, int32_t Number);
  // Whether the forward step from row Current walks past the cache: a table
  // larger than its cache, after the first rows of a walk (those still go
  // through the cache, so that a statement run again finds them there).
  bool StepPastCache(int32_t Current);

  // The row the last step (Next, Prior) found in the filter bitmap, under
  // the cursor's range mark of that moment (Row 0: none): its IsRowValid
  // takes it as found.
  struct TFilterRowSeen {
    int32_t Row = 0;
    uint64_t Mark = 0;
  };

  TZQBLocalCursor* FCursor;  // not owned
  TFilterRowSeen FFilterRowSeen;
  // Forward steps made one after another, the last onto FSteppedTo (a
  // move of another kind leaves the navigator elsewhere and starts anew).
  int32_t FSteps = 0;
  int32_t FSteppedTo = 0;
};

class TZQBCursorIndexNavigator : public TZQBIndexNavigator {
 public:
  TZQBCursorIndexNavigator(TZQBLocalCursor* OwnerCursor, TZQBIndexManager* Owner, int32_t Number);
  ~TZQBCursorIndexNavigator() override;

  TZQBLocalCursor* Cursor() const { return FCursor; }
  bool RestrictedKey() const { return FRestrictedKey; }
  int32_t RestrictedPartialLength() const { return FRestrictedPartialLength; }
  bool RestrictedCaseInsensitive() const { return FRestrictedCaseInsensitive; }
  TZQBContainedIndexKeyValues* RestrictedKeyValues() const { return FRestrictedKeyValues.get(); }

  // Moves are restricted to keys matching SearchValues (with PartialLength
  // on the last value and the case rule) until ClearRestrictedKey. The key
  // values are made for the cursor's index IndexNumber on first use.
  void SetRestrictedKey(int32_t IndexNumber, TZQBValues* SearchValues, int32_t PartialLength,
                        bool CaseInsensitive);
  // The same for the whole key of index IndexNumber: Values holds one value
  // per column of the index, in its order (no partial length, case as the
  // index has it).
  void SetRestrictedKeyValues(int32_t IndexNumber, const std::vector<TZQBValue*>& Values);
  void ClearRestrictedKey();
  // The navigator of a freed cursor serves OwnerCursor, as if just made for
  // it (no position, no restriction); see TZQBLocalCursorSpare.
  void Rebind(TZQBLocalCursor* OwnerCursor);

  int32_t GetRowCount() override;
  bool IsRowValid(int32_t RowNumber, int32_t Direction, bool& OutOfRange) override;
  // Position NewSequenceNumber (from 1) of the entries this navigator
  // accepts: inside a key range, a restricted key or the filters' rows
  // they are counted from the first accepted one (the index's key count
  // numbers the whole index); past the last one the navigator stands on it
  // with EOF, as on the whole index.
  void GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) override;
  // The cursor's key range, when this navigator walks the cursor's active
  // index; no range otherwise.
  bool GetRangeInEffect() override;
  TZQBValues* GetRangeStartValues() override;
  TZQBValues* GetRangeEndValues() override;
  // 0 without a range; -1 when Values is nullptr or lies before the range
  // start; 1 when it lies after the range end.
  int32_t CompareRange(TZQBValues* Values) override;
  int32_t CompareRangeEnd(TZQBValues* Values) override;
  int32_t CompareRangeStart(TZQBValues* Values) override;
  bool RangeStartsAtFirstEntry() override;
  uint64_t RangeMark() override;
  bool GetRestrictedKey() override { return FRestrictedKey; }
  // 0 without a restriction; 1 for nullptr; else the key comparison.
  int32_t CompareRestrictedKey(TZQBValues* Values) override;

 private:
  bool RangeApplies();
  // The cursor's filter bitmap when its rows lie inside the range in force
  // (a live cursor's, not being built); nullptr otherwise.
  TZQBSparseBitmap* CurrentFilterBitmap();

  // A row the last forward step found in the filter bitmap, under the
  // cursor's range mark of that moment (Row 0: none).
  struct TFilterRowSeen {
    int32_t Row = 0;
    uint64_t Mark = 0;
  };

  TZQBLocalCursor* FCursor;  // not owned
  TFilterRowSeen FFilterRowSeen;
  bool FRestrictedKey = false;
  int32_t FRestrictedPartialLength = 0;
  bool FRestrictedCaseInsensitive = false;
  std::unique_ptr<TZQBContainedIndexKeyValues> FRestrictedKeyValues;
};
