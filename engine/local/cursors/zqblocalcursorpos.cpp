// Local cursor: per-index key values, positioning by sequence number, row
// values and bookmarks, and Locate (by an index that fits, else by a scan).
// See zqblocalcursor.h and README.md, Positioning and Locate.
#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/files/zqbindexfile.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbvirtualtablemgr.h"
#include "engine/values/zqbvalue.h"

namespace {

// Keys of plain, foreign-key and unique indexes carry the row ID.
bool KeyCarriesRowID(TZQBIndex* Index) {
  // BuildKeyValues and AssignKeyValues both ask this, so they agree on which keys get a row ID;
  // for the other index types they set it to 0.
  const int32_t type = Index->IndexType();
  return type == ZQBIndexPlain || type == ZQBIndexForeignKey || type == ZQBIndexUnique;
}

}  // namespace

// ---- Key values -----------------------------------------------------------------------------

void TZQBLocalCursor::BuildKeyValues(TZQBRowValues* RowValues, int32_t IndexNumber) {
  // -1 selects the active index. With no active index the number stays negative, and the range
  // check below returns with the stored keys untouched.
  const int32_t number = IndexNumber == -1 ? GetActiveIndex() : IndexNumber;
  if (number < 0 || number >= FIndexes->Count() || size_t(number) >= FKeyValues.size()) return;
  TZQBIndex* index = FIndexes->GetIndex(number);
  TZQBIndexKeyValues* keys = FKeyValues[size_t(number)].get();
  // The key object is reused for each row, so the old values go first; otherwise Add would append
  // to the previous row's key.
  keys->DeleteAll();
  TZQBIndexColumns* columns = index->IndexColumns();
  for (int32_t i = 0; i < columns->Count(); ++i) {
    TZQBColumn* source = columns->GetIndexColumn(i)->GetSourceColumn();
    // Stops rather than skips, so that key value i still belongs to index column i. With columns
    // A, B, C and no usable source for B, the key holds A alone.
    if (source == nullptr || source->Position() < 0 || source->Position() >= RowValues->Count())
      break;
    keys->Add(RowValues->Items(source->Position()));
  }
  int32_t rowID = 0;
  // The row ID is value 0 of the row; an empty row or a null there leaves it at 0.
  if (KeyCarriesRowID(index) && RowValues->Count() > 0 && !RowValues->Items(0)->Null())
    rowID = RowValues->Items(0)->AsInteger();
  keys->SetRowID(rowID);
}

// The cursor keeps ownership of the result, and the next BuildKeyValues for that index overwrites
// it. Out of range gives nullptr.
TZQBIndexKeyValues* TZQBLocalCursor::GetKeyValues(int32_t IndexNumber) {
  const int32_t number = IndexNumber == -1 ? GetActiveIndex() : IndexNumber;
  if (number < 0 || size_t(number) >= FKeyValues.size()) return nullptr;
  return FKeyValues[size_t(number)].get();
}

void TZQBLocalCursor::AssignKeyValues(TZQBKeyValues* Values, int32_t IndexNumber) {
  const int32_t number = IndexNumber == -1 ? GetActiveIndex() : IndexNumber;
  if (number < 0 || size_t(number) >= FKeyValues.size()) return;
  TZQBIndex* index = FIndexes->GetIndex(number);
  TZQBIndexKeyValues* keys = FKeyValues[size_t(number)].get();
  const int32_t count = index->IndexColumns()->Count();
  // Copies up to the shortest of the three counts: 3 index columns, 2 built keys and 5 targets
  // copy 2 values and leave the other 3 targets as they were.
  for (int32_t i = 0; i < count && i < keys->Count() && i < Values->Count(); ++i)
    Values->Items(i)->Assign(keys->Items(i));
  Values->SetRowID(KeyCarriesRowID(index) ? keys->GetRowID() : 0);
}

// ---- Positioning ----------------------------------------------------------------------------

void TZQBLocalCursor::SetToSequenceNumber(int32_t Value) {
  RunFrame(ZQBFuncSetToSequence, [&] {
    SyncUpdateCounter(false);
    RetryStep([&](bool& fc) { FRowsetNavigator->GotoSequenceNumber(Value, fc); });
    ResyncNavigator();
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

void TZQBLocalCursor::SetToRowValues(TZQBRowValues* Values) {
  RunFrame(0, [&] {
    SyncUpdateCounter(false);
    bool foundChanges = false;
    // A row number found while others change the table may be stale, so a change reported by
    // either the search or the move starts the search again.
    do {
      foundChanges = false;
      FRowsetNavigator->Search(Values, 0, false, foundChanges);
      if (foundChanges)
        SyncUpdateCounter(false);
      else
        GotoRowNumber(FRowsetNavigator->GetRowNumber(), ZQB_DIRECTION_NONE, foundChanges);
    } while (foundChanges);
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

void TZQBLocalCursor::CreateSynchronizeRow() { FSynchronizeRow.reset(CreateRow(true)); }

void TZQBLocalCursor::SynchronizeToBookmark(TZQBKeyValues* BookmarkValues, bool BookmarkBOF,
                                            bool BookmarkEOF) {
  if (FSynchronized) return;
  // Marks the cursor synchronized on every way out, including the return without a navigator and
  // an exception, so the bookmark is tried once until the flag is reset.
  struct TMark {
    TZQBLocalCursor* C;
    ~TMark() { C->FSynchronized = true; }
  } mark{this};
  TZQBCursorIndexNavigator* navigator = IndexNavigator(GetActiveIndex());
  // Only a cursor with an active index has bookmarks to return to.
  if (navigator == nullptr) return;
  RunFrame(0, [&] {
    SyncUpdateCounter(false);
    bool foundChanges = false;
    do {
      foundChanges = false;
      navigator->GotoKey(BookmarkValues, foundChanges);
      // The BOF and EOF flags are restored only after a key move that met no changes; otherwise
      // the pass is repeated.
      if (!foundChanges) navigator->RestoreBOFAndEOF(BookmarkBOF, BookmarkEOF, foundChanges);
      if (foundChanges)
        SyncUpdateCounter(false);
      else
        GotoRowNumber(navigator->GetRowNumber(), ZQB_DIRECTION_NONE, foundChanges);
    } while (foundChanges);
  });
}

// ---- Locate -----------------------------------------------------------------------------------

bool TZQBLocalCursor::Locate(TZQBMappedCursorColumns* ColumnsToSearch, TZQBValues* ColumnValues,
                             int32_t PartialLength, bool CaseInsensitive) {
  bool result = false;
  RunFrame(ZQBFuncLocateRow, [&] {
    // Without a fitting index, or without a navigator for it, the search falls to the row scan
    // below.
    TZQBIndex* index = GetIndexForColumns(ColumnsToSearch, CaseInsensitive);
    TZQBCursorIndexNavigator* navigator =
        index != nullptr ? IndexNavigator(index->Position()) : nullptr;
    if (navigator != nullptr) {
      SyncUpdateCounter(false);
      bool foundChanges = false;
      do {
        foundChanges = false;
        navigator->SetRestrictedKey(index->Position(), ColumnValues, PartialLength,
                                    CaseInsensitive);
        // Lifts the key restriction at the end of each pass, also on an exception, but only after
        // GotoRowNumber has run under it. The next pass sets it again.
        struct TClear {
          TZQBCursorIndexNavigator* N;
          ~TClear() { N->ClearRestrictedKey(); }
        } clear{navigator};
        // Search returns 0 for a match. Each pass overwrites the result, so one from a pass that
        // met changes is not kept.
        result =
            navigator->Search(ColumnValues, PartialLength, CaseInsensitive, foundChanges) == 0;
        if (foundChanges)
          SyncUpdateCounter(false);
        else
          GotoRowNumber(navigator->GetRowNumber(), ZQB_DIRECTION_NONE, foundChanges);
      } while (foundChanges);
    } else {
      TZQBMappedColumns columns;
      columns.Assign(ColumnsToSearch);
      std::unique_ptr<TZQBCursorRow> row(CreateRow(true));
      result = false;
      First();
      while (!EoF()) {
        ReadCurrentRow(row.get());
        // Only rows with status 0 can match, so a row marked deleted is passed over.
        if (row->Status() == 0 &&
            row->Values()->Compare(ColumnValues, PartialLength, CaseInsensitive, &columns) == 0) {
          result = true;
          break;
        }
        Next();
      }
    }
    ResyncNavigator();
  });
  const bool accepted = FilterCurrentRow(ZQB_FILTER_FIRST);
  // The filter has the last word on the current row, so a hit, or a miss whose row was rejected,
  // is compared again with the row the cursor is on now. Only a miss on an accepted row stays
  // false without a comparison.
  if (result || !accepted)
    result = CurrentRowMatches(ColumnsToSearch, ColumnValues, PartialLength, CaseInsensitive);
  return result;
}
