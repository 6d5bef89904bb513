// Indexed local cursor: moves in index order, bookmarks, Find and key
// ranges. See zqbindexedcursor.h.
#include "engine/local/cursors/zqbindexedcursor.h"

#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/local/cursors/zqblocalfilter.h"
#include "engine/local/files/zqbindexfile.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbindexpage.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbvirtualtablemgr.h"

TZQBIndexedLocalCursor::TZQBIndexedLocalCursor(TZQBVirtualTableManager* TableManagerToUse,
                                               const std::u16string& CursorName, bool OpenReadOnly,
                                               bool OpenExclusive, TZQBLocalCursorSpare* Spare)
    : TZQBLocalCursor(TableManagerToUse, CursorName, OpenReadOnly, OpenExclusive, Spare) {
  FSynchronized = true;
}

TZQBIndexedLocalCursor::~TZQBIndexedLocalCursor() { FSynchronizeRow.reset(); }

template <typename TStep>
void TZQBIndexedLocalCursor::Position(TStep&& Step, int32_t Direction, bool Checked, bool Synced) {
  TZQBCursorIndexNavigator* navigator = ActiveNavigator();
  // Another session's committed change is seen by this move, also over
  // cached pages.
  if (!Checked) CheckTableChanges();
  if (!Synced) SyncUpdateCounter(false);
  bool foundChanges = false;
  do {
    foundChanges = false;
    Step(navigator, foundChanges);
    if (foundChanges)
      SyncUpdateCounter(false);
    else
      GotoRowNumber(navigator->GetRowNumber(), Direction, foundChanges);
  } while (foundChanges);
}

// ---- State -----------------------------------------------------------------------------------

void TZQBIndexedLocalCursor::SetActiveIndex(int32_t Value) {
  if (Value == FActiveIndex || Value < -1 || Value >= int32_t(FIndexNavigators.size())) return;
  RunFrame(ZQBFuncSetActiveIndex, [&] {
    TZQBCursor::SetActiveIndex(Value);
    if (Value < 0) {
      FBookmarkColumns->AssignFromIndex(nullptr);
      FBookmarkRowID = false;
      FActiveIndexName.clear();
    }
    FActiveIndex = Value;
    MoveRangeMark();
    // A layer not made yet takes the index when it is.
    if (!FLayers.empty()) {
      TZQBCursorFilterLayer& layer = CurrentLayer();
      layer.ActiveIndex = Value;
      // The layer's ranges belong to the old index: the key range goes, and
      // the expression and bounding ranges are made again for the new index.
      layer.Range.Unprepare();
      layer.ExprRangeFilter->SetActive(false);
      layer.ExprRangeFilter->Unprepare();
      layer.BoundRangeFilter->SetActive(false);
      layer.BoundRangeFilter->Unprepare();
    }
    RecomputeActiveFilters();
    if (GetFiltersInEffect()) BuildFilters();
    // The cursor stays on its row, now found in the new order.
    ResyncNavigator();
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

bool TZQBIndexedLocalCursor::IsBOF() {
  if (FActiveIndex < 0 || Closed()) return TZQBLocalCursor::IsBOF();
  return ActiveNavigator()->BoF();
}

bool TZQBIndexedLocalCursor::IsEOF() {
  if (FActiveIndex < 0 || Closed()) return TZQBLocalCursor::IsEOF();
  return ActiveNavigator()->EoF();
}

int32_t TZQBIndexedLocalCursor::GetRowNumber() {
  if (FActiveIndex < 0 || Closed()) return TZQBLocalCursor::GetRowNumber();
  return ActiveNavigator()->GetRowNumber();
}

int32_t TZQBIndexedLocalCursor::GetReadAhead(int32_t StartingRowNumber, int32_t Direction,
                                             int32_t MaxReadAhead) {
  if (FActiveIndex < 0)
    return TZQBLocalCursor::GetReadAhead(StartingRowNumber, Direction, MaxReadAhead);
  // A key read has one row: the rows after it are not the cursor's.
  if (FKeyRead) return 1;
  return ActiveNavigator()->GetReadAhead(StartingRowNumber, Direction, MaxReadAhead);
}

// The range in force is the current layer's bounding range as the last
// build left it: the key range SetRange gave, the key range a very selective
// filter became, or a sequence range's keys. The active index navigator keeps
// every move, count and search inside it.
bool TZQBIndexedLocalCursor::GetRangeInEffect() {
  if (FRangeInEffectNow >= 0) return FRangeInEffectNow != 0;
  if (FActiveIndex < 0 || FLayers.empty()) return false;
  TZQBRangeFilter* bounding = CurrentLayer().BoundRangeFilter.get();
  return bounding != nullptr && bounding->Active() && bounding->StartKeyValues() != nullptr &&
         bounding->EndKeyValues() != nullptr && bounding->IndexNumber() == FActiveIndex;
}

TZQBKeyValues* TZQBIndexedLocalCursor::GetRangeStartValues() {
  return GetRangeInEffect() ? CurrentLayer().BoundRangeFilter->StartKeyValues() : nullptr;
}

TZQBKeyValues* TZQBIndexedLocalCursor::GetRangeEndValues() {
  return GetRangeInEffect() ? CurrentLayer().BoundRangeFilter->EndKeyValues() : nullptr;
}

// ---- Moves -----------------------------------------------------------------------------------

void TZQBIndexedLocalCursor::PositionOnKeyRead(bool Last) {
  // One search of the key: its row (the only one of a unique key) is the
  // first and the last; the ends stand as First and Last leave them.
  bool found = false;
  FTableManager->IndexManager()->SetIndexNumber(FActiveIndex);
  Position(
      [&](TZQBCursorIndexNavigator* nav, bool& fc) {
        // Nothing changed since the last search (the change check before
        // the step drops its count): the navigator still holds the key's
        // entry, or the key has no row.
        if (FKeyReadCount == 1 && FKeyReadRow > 0 && nav->GetRowNumber() == FKeyReadRow)
          found = true;
        else if (FKeyReadCount == 0)
          found = false;
        else
          found = nav->Search(nav->RestrictedKeyValues(), 0, false, fc) == 0;
        if (fc) return;
        if (!found) {
          nav->ResetPosition();
          nav->SetBOF(true);
          nav->SetEOF(true);
        } else if (Last) {
          nav->SetBOF(false);
          nav->SetEOF(true);
        } else {
          nav->SetBOF(true);
          nav->SetEOF(false);
        }
      },
      Last ? ZQB_DIRECTION_BACKWARD : ZQB_DIRECTION_FORWARD);
  FKeyReadCount = found ? 1 : 0;
  FKeyReadRow = found ? ActiveNavigator()->GetRowNumber() : 0;
}

TZQBIndexedLocalCursor::TFirstAt TZQBIndexedLocalCursor::FirstAtNow() {
  TZQBCursorIndexNavigator* navigator = ActiveNavigator();
  TFirstAt at;
  at.RangeMark = FRangeMark;
  at.TreeStamp = navigator->IndexManager()->TreeStamp();
  at.UpdateCounter = FUpdateCounter;
  at.Index = FActiveIndex;
  at.Page = navigator->Page()->Number();
  at.KeyIndex = navigator->Key()->KeyIndex();
  at.RowIndex = navigator->Key()->RowIndex();
  at.IndexRow = navigator->GetRowNumber();
  at.Row = FRowsetNavigator->GetRowNumber();
  at.AtBOF = navigator->BoF();
  at.AtEOF = navigator->EoF();
  return at;
}

void TZQBIndexedLocalCursor::First() {
  if (FActiveIndex < 0) return TZQBLocalCursor::First();
  RunFrame(ZQBFuncFirstRow, [&] {
    if (FKeyRead) return PositionOnKeyRead(false);
    CheckTableChanges();
    SyncUpdateCounter(false);
    // Where the last First left the cursor, over the same index tree, range
    // and filters, with no change of the table since (others' ones move the
    // update counter, the cursor's own ones its copy of it): a First again
    // finds the same entry and row, so the descent is not made again (an
    // ordered result positioned by its execution and then by its reader).
    // A static cursor's rows and generated values may change without a
    // counter change, and a view's table has no stored counter to trust.
    const bool trusted =
        !FStatic && FStoredTableManager != nullptr && !FColumns->HasGeneratedColumns();
    if (trusted && FFirstAt.Index >= 0) {
      TFirstAt now = FirstAtNow();
      now.AtBOF = FFirstAt.AtBOF;
      now.AtEOF = FFirstAt.AtEOF;
      if (now == FFirstAt) {
        ActiveNavigator()->SetBOF(FFirstAt.AtBOF);
        ActiveNavigator()->SetEOF(FFirstAt.AtEOF);
        return;
      }
    }
    FFirstAt = {};
    Position([](TZQBCursorIndexNavigator* nav, bool& fc) { nav->First(fc); }, ZQB_DIRECTION_FORWARD,
             true, true);
    if (trusted) FFirstAt = FirstAtNow();
  });
  FilterCurrentRow(ZQB_FILTER_NEXT);
}

void TZQBIndexedLocalCursor::Last() {
  if (FActiveIndex < 0) return TZQBLocalCursor::Last();
  RunFrame(ZQBFuncLastRow, [&] {
    if (FKeyRead) return PositionOnKeyRead(true);
    Position([](TZQBCursorIndexNavigator* nav, bool& fc) { nav->Last(fc); },
             ZQB_DIRECTION_BACKWARD);
  });
  FilterCurrentRow(ZQB_FILTER_PRIOR);
}

void TZQBIndexedLocalCursor::NextRow() {
  if (FActiveIndex < 0) return TZQBLocalCursor::NextRow();
  RunFrame(ZQBFuncNextRow, [&] {
    // A change by another session: the key is found again first.
    CheckTableChanges();
    if (SyncUpdateCounter(false)) ResyncNavigator();
    // A unique key read that stands on its one row steps past it as a step
    // over the index would: on the row, at the end.
    if (FKeyRead && FKeyReadCount == 1 && FKeyReadRow > 0) {
      TZQBCursorIndexNavigator* navigator = ActiveNavigator();
      if (navigator->GetRowNumber() == FKeyReadRow &&
          FRowsetNavigator->GetRowNumber() == FKeyReadRow) {
        navigator->SetBOF(false);
        navigator->SetEOF(true);
        return;
      }
    }
    // The step is made once; a change found later only repeats the
    // positioning of the rowset navigator.
    bool stepped = false;
    Position(
        [&](TZQBCursorIndexNavigator* nav, bool& fc) {
          if (stepped) return;
          TStepRange range(*this);
          nav->Next(fc);
          if (!fc) stepped = true;
        },
        ZQB_DIRECTION_FORWARD, true, true);
  });
}

void TZQBIndexedLocalCursor::PriorRow() {
  if (FActiveIndex < 0) return TZQBLocalCursor::PriorRow();
  RunFrame(ZQBFuncPriorRow, [&] {
    // A change by another session: the key is found again first.
    CheckTableChanges();
    if (SyncUpdateCounter(false)) ResyncNavigator();
    bool stepped = false;
    Position(
        [&](TZQBCursorIndexNavigator* nav, bool& fc) {
          if (stepped) return;
          TStepRange range(*this);
          nav->Prior(fc);
          if (!fc) stepped = true;
        },
        ZQB_DIRECTION_BACKWARD, true);
  });
}

void TZQBIndexedLocalCursor::Next() {
  NextRow();
  FilterCurrentRow(ZQB_FILTER_NEXT);
}

void TZQBIndexedLocalCursor::Prior() {
  PriorRow();
  FilterCurrentRow(ZQB_FILTER_PRIOR);
}

void TZQBIndexedLocalCursor::SetRowNumber(int32_t Value) {
  if (FActiveIndex < 0) return TZQBLocalCursor::SetRowNumber(Value);
  // The physical row, then its key in the active index.
  RunFrame(ZQBFuncSetToRowNumber, [&] {
    RetryStep([&](bool& fc) { FRowsetNavigator->GotoNumber(Value, ZQB_DIRECTION_FORWARD, fc); });
    ResyncNavigator();
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

// ---- Seeks -----------------------------------------------------------------------------------

bool TZQBIndexedLocalCursor::SetToBookmark(TZQBKeyValues* BookmarkValues) {
  if (FActiveIndex < 0) return TZQBLocalCursor::SetToBookmark(BookmarkValues);
  bool result = false;
  RunFrame(ZQBFuncSetToBookmark, [&] {
    Position(
        [&](TZQBCursorIndexNavigator* nav, bool& fc) {
          result = nav->GotoKey(BookmarkValues, fc) == 0;
          // Equal columns do not make the same row where the key carries
          // the row ID: the entry found must be the bookmark's own.
          if (result && !fc && BookmarkRowID() && nav->GetRowNumber() != 0)
            result = nav->Key()->GetRowID() == BookmarkValues->GetRowID();
        },
        ZQB_DIRECTION_NONE);
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
  return result;
}

void TZQBIndexedLocalCursor::SetToSequenceNumber(int32_t Value) {
  if (FActiveIndex < 0) return TZQBLocalCursor::SetToSequenceNumber(Value);
  RunFrame(ZQBFuncSetToSequence, [&] {
    Position([&](TZQBCursorIndexNavigator* nav,
                 bool& fc) { nav->GotoSequenceNumber(Value, fc); },
             ZQB_DIRECTION_NONE);
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

void TZQBIndexedLocalCursor::SetToRowValues(TZQBRowValues* Values) {
  if (FActiveIndex < 0) return TZQBLocalCursor::SetToRowValues(Values);
  RunFrame(ZQBFuncSetToRowValues, [&] {
    BuildKeyValues(Values, -1);
    TZQBIndexKeyValues* keys = GetKeyValues(-1);
    Position([&](TZQBCursorIndexNavigator* nav, bool& fc) { nav->GotoKey(keys, fc); },
             ZQB_DIRECTION_NONE);
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

void TZQBIndexedLocalCursor::ResyncNavigator() {
  if (FActiveIndex < 0) return TZQBLocalCursor::ResyncNavigator();
  TZQBCursorIndexNavigator* navigator = ActiveNavigator();
  bool foundChanges = false;
  do {
    foundChanges = false;
    if (FRowsetNavigator->GetRowNumber() == 0) {
      navigator->ResetPosition();
      navigator->SetBOF(true);
      navigator->SetEOF(true);
      return;
    }
    BuildKeyValues(FRowsetNavigator->RowValues(), -1);
    navigator->GotoKey(GetKeyValues(-1), foundChanges);
    if (foundChanges)
      SyncUpdateCounter(false);
    else
      GotoRowNumber(navigator->GetRowNumber(), ZQB_DIRECTION_NONE, foundChanges);
  } while (foundChanges);
}

bool TZQBIndexedLocalCursor::Find(TZQBKeyValues* Values, bool NearestMatch, bool CaseInsensitive) {
  if (FActiveIndex < 0) return TZQBLocalCursor::Find(Values, NearestMatch, CaseInsensitive);
  const int32_t partialLength = NearestMatch ? GetKeyPartialLength(Values) : 0;
  bool result = false;
  RunFrame(ZQBFuncFindRow, [&] {
    FTableManager->IndexManager()->SetIndexNumber(FActiveIndex);
    Position(
        [&](TZQBCursorIndexNavigator* nav, bool& fc) {
          if (NearestMatch) {
            result = nav->Search(Values, partialLength, CaseInsensitive, fc) == 0;
            return;
          }
          nav->SetRestrictedKey(FActiveIndex, Values, partialLength, CaseInsensitive);
          struct TClear {
            TZQBCursorIndexNavigator* N;
            ~TClear() { N->ClearRestrictedKey(); }
          } clear{nav};
          result = nav->Search(Values, partialLength, CaseInsensitive, fc) == 0;
        },
        ZQB_DIRECTION_NONE);
  });
  if (!FilterCurrentRow(ZQB_FILTER_FIRST)) {
    auto columns = GetColumnsForActiveIndex();
    result = CurrentRowMatches(columns.get(), Values, partialLength, CaseInsensitive);
  }
  return result;
}

// ---- Key ranges ------------------------------------------------------------------------------

void TZQBIndexedLocalCursor::SetRange(TZQBKeyValues* StartValues, TZQBKeyValues* EndValues) {
  if (FActiveIndex < 0) return TZQBLocalCursor::SetRange(StartValues, EndValues);
  RunFrame(ZQBFuncSetRange, [&] {
    TZQBCursorKeyRange& range = CurrentLayer().Range;
    range.Prepare(FTableManager->IndexManager()->IndexOwner()->GetIndex(FActiveIndex),
                  FActiveIndex, FCharacterSet);
    range.StartKeyValues()->Assign(StartValues);
    range.StartKeyValues()->SetRowID(0);
    range.EndKeyValues()->Assign(EndValues);
    range.EndKeyValues()->SetRowID(0);
    range.SetActive(true);
    SyncUpdateCounter(false);
    BuildFilters();
    ResyncNavigator();
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

void TZQBIndexedLocalCursor::CancelRange() {
  if (FActiveIndex < 0) return TZQBLocalCursor::CancelRange();
  RunFrame(ZQBFuncCancelRange, [&] {
    TZQBCursorKeyRange& range = CurrentLayer().Range;
    if (range.Active()) {
      range.SetActive(false);
      SyncUpdateCounter(false);
      BuildFilters();
      ResyncNavigator();
    }
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

void TZQBIndexedLocalCursor::SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) {
  if (FActiveIndex < 0) return TZQBLocalCursor::SetSequenceRange(StartSeqNumber, EndSeqNumber);
  RunFrame(ZQBFuncSetSequenceRange, [&] {
    SyncUpdateCounter(false);
    TZQBCursorFilterLayer& layer = CurrentLayer();
    layer.SeqRange = true;
    TZQBSeqRangeFilter* sequence = layer.SeqRangeFilter.get();
    if (sequence->Prepared() && sequence->IndexNumber() != layer.ActiveIndex) sequence->Unprepare();
    sequence->Prepare(layer.ActiveIndex);
    sequence->SetStartSequenceNumber(StartSeqNumber);
    sequence->SetEndSequenceNumber(EndSeqNumber);
    FActiveFilters = true;
    SyncFilterBitCount();
    BuildFilters();
    ResyncNavigator();
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

void TZQBIndexedLocalCursor::CancelSequenceRange() {
  if (FActiveIndex < 0) return TZQBLocalCursor::CancelSequenceRange();
  RunFrame(ZQBFuncCancelSequenceRange, [&] {
    TZQBCursorFilterLayer& layer = CurrentLayer();
    if (layer.SeqRange) {
      layer.SeqRange = false;
      SyncUpdateCounter(false);
      RecomputeActiveFilters();
      BuildFilters();
      ResyncNavigator();
    }
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
}
