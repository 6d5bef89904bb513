// The local cursor's navigators. See zqbcursornav.h.
#include "engine/local/cursors/zqbcursornav.h"

#include <algorithm>

#include "engine/foundation/zqbbitmap.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/files/zqbindexfile.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbindexpage.h"
#include "engine/local/files/zqbrowfile.h"

// ---- Rowset navigator ------------------------------------------------------------------

TZQBCursorRowsetNavigator::TZQBCursorRowsetNavigator(TZQBLocalCursor* OwnerCursor,
                                                     TZQBRowsetManager* Owner)
    : TZQBRowsetNavigator(Owner), FCursor(OwnerCursor) {}

int32_t TZQBCursorRowsetNavigator::GetRowCount() {
  // A key read's count is its own search; moves ask the index's.
  if (FCursor->FiltersInEffect() && !FCursor->BuildingFilters() && !FCursor->KeyRead())
    return FCursor->RowCount();
  return TZQBRowsetNavigator::GetRowCount();
}

bool TZQBCursorRowsetNavigator::IsRowValid(int32_t RowNumber, int32_t Direction,
                                           bool& OutOfRange) {
  // Taken once: the step found this row in the filter bitmap (a rebuild
  // since moves the range mark).
  const TFilterRowSeen seen = FFilterRowSeen;
  FFilterRowSeen = {};
  if (!TZQBRowsetNavigator::IsRowValid(RowNumber, Direction, OutOfRange)) return false;
  if (!FCursor->FiltersInEffect()) return true;
  if (seen.Row != 0 && seen.Row == RowNumber && seen.Mark == FCursor->RangeMark()) return true;
  return FCursor->RowInFilter(RowNumber);
}

int32_t TZQBCursorRowsetNavigator::GetReadAhead(int32_t StartingRowNumber, int32_t Direction,
                                                int32_t MaxReadAhead) {
  // In index order the rows worth reading at once are the index's run of
  // consecutive row numbers from its current key, filters or not: the filter
  // bitmap counts a physical run, and the row to read is not StartingRowNumber
  // there (positioning asks from row 1). A row read ahead that the filters
  // reject is only cached.
  if (!FCursor->FiltersInEffect() || FCursor->ActiveIndex() >= 0)
    return FCursor->GetReadAhead(StartingRowNumber, Direction, MaxReadAhead);
  TZQBSparseBitmap* bitmap = FCursor->FilterBitmap();
  if (Direction == ZQB_DIRECTION_FORWARD) return bitmap->NextBitsSet(StartingRowNumber, MaxReadAhead);
  if (Direction == ZQB_DIRECTION_BACKWARD)
    return bitmap->PriorBitsSet(StartingRowNumber, MaxReadAhead);
  return 1;
}

TZQBSparseBitmap* TZQBCursorRowsetNavigator::SkipBitmap() {
  if (!FCursor->FiltersInEffect() || FCursor->BuildingFilters() || FCursor->KeyRead() ||
      RowHeader() == nullptr)
    return nullptr;
  return FCursor->FilterBitmap();
}

int32_t TZQBCursorRowsetNavigator::SpanAhead(TZQBSparseBitmap* Bitmap, int32_t Number,
                                             int32_t Limit) {
  // The rows up to the last acceptable one within a read-ahead: one read
  // brings them all, and none is read beyond it. A row the cache holds is
  // taken without a read: no span to find.
  if (RowsetManager()->FindCachedBuffer(Number) != nullptr) return 1;
  const int32_t count = RowsetManager()->MaxReadAheadBufferCount();
  int32_t end = int32_t(std::min<int64_t>(int64_t(Number) + count - 1, Limit)) + 1;
  if (!Bitmap->PriorBitSet(end) || end < Number) return 1;
  return end - Number + 1;
}

int32_t TZQBCursorRowsetNavigator::SpanBehind(TZQBSparseBitmap* Bitmap, int32_t Number) {
  if (RowsetManager()->FindCachedBuffer(Number) != nullptr) return 1;
  const int32_t count = RowsetManager()->MaxReadAheadBufferCount();
  int32_t start = std::max(1, Number - count + 1) - 1;
  if (!Bitmap->NextBitSet(start) || start > Number) return 1;
  return Number - start + 1;
}

bool TZQBCursorRowsetNavigator::StepPastCache(int32_t Current) {
  constexpr int32_t kStepsThroughCache = 64;
  if (Current != FSteppedTo) FSteps = 0;
  if (FSteps < kStepsThroughCache) {
    ++FSteps;
    return false;
  }
  TZQBRowsetManager* manager = RowsetManager();
  return int64_t(manager->LastNumber()) + manager->MaxReadAheadBufferCount() >
         manager->MaxBufferCount();
}

bool TZQBCursorRowsetNavigator::First(bool& FoundChanges) {
  TZQBSparseBitmap* bitmap = SkipBitmap();
  if (!bitmap) return TZQBRowsetNavigator::First(FoundChanges);
  FoundChanges = false;
  const int32_t limit = std::min(RowsetManager()->LastNumber(), bitmap->BitCount());
  int32_t target = 0;
  if (limit < 1 || !bitmap->NextBitSet(target) || target > limit) {
    ClearPosition();
    return false;
  }
  return FirstFrom(target, ZQB_DIRECTION_FORWARD, SpanAhead(bitmap, target, limit), FoundChanges);
}

bool TZQBCursorRowsetNavigator::Last(bool& FoundChanges) {
  TZQBSparseBitmap* bitmap = SkipBitmap();
  if (!bitmap) return TZQBRowsetNavigator::Last(FoundChanges);
  FoundChanges = false;
  const int32_t limit = std::min(RowsetManager()->LastNumber(), bitmap->BitCount());
  int32_t target = limit + 1;
  if (limit < 1 || !bitmap->PriorBitSet(target) || target < 1) {
    ClearPosition();
    return false;
  }
  return LastFrom(target, ZQB_DIRECTION_BACKWARD, SpanBehind(bitmap, target), FoundChanges);
}

bool TZQBCursorRowsetNavigator::Next(bool& FoundChanges) {
  TZQBSparseBitmap* bitmap = SkipBitmap();
  const int32_t current = GetRowNumber();
  const int32_t last = RowsetManager()->LastNumber();
  if (!bitmap || current < 1 || current >= last) return TZQBRowsetNavigator::Next(FoundChanges);
  FoundChanges = false;
  const int32_t limit = std::min(last, bitmap->BitCount());
  int32_t target = current;
  if (bitmap->NextBitSet(target) && target <= limit) {
    if (!FCursor->RowsByRange()) FFilterRowSeen = {target, FCursor->RangeMark()};
    if (StepPastCache(current)) {
      FSteppedTo = target;
      // The run read past the cache reaches the last acceptable row within
      // a read-ahead, as SpanAhead's does. A row the walk's run or the cache
      // holds is taken without a read: no span to find.
      int32_t ahead = 1;
      if (!RunHolds(target) && RowsetManager()->FindCachedBuffer(target) == nullptr) {
        const int32_t count = RowsetManager()->MaxReadAheadBufferCount();
        int32_t end = int32_t(std::min<int64_t>(int64_t(target) + count - 1, limit)) + 1;
        if (bitmap->PriorBitSet(end) && end >= target) ahead = end - target + 1;
      }
      return NextToPastCache(target, ahead, FoundChanges);
    }
    FSteppedTo = target;
    return NextTo(target, SpanAhead(bitmap, target, limit), FoundChanges);
  }
  // No acceptable row after this one: EOF on the last acceptable row, where
  // a walk to the end and back would stop (no position when there is none).
  target = std::min(current, limit) + 1;
  if (!bitmap->PriorBitSet(target) || target < 1) {
    ClearPosition();
    return false;
  }
  if (!TakeRow(target, ZQB_DIRECTION_BACKWARD, 1, FoundChanges)) return false;
  FBOF = false;
  FEOF = true;
  return false;
}

bool TZQBCursorRowsetNavigator::Prior(bool& FoundChanges) {
  TZQBSparseBitmap* bitmap = SkipBitmap();
  const int32_t current = GetRowNumber();
  const int32_t last = RowsetManager()->LastNumber();
  if (!bitmap || current <= 1 || current > last) return TZQBRowsetNavigator::Prior(FoundChanges);
  FoundChanges = false;
  const int32_t limit = std::min(last, bitmap->BitCount());
  int32_t target = std::min(current, limit + 1);
  if (bitmap->PriorBitSet(target) && target >= 1) {
    if (!FCursor->RowsByRange()) FFilterRowSeen = {target, FCursor->RangeMark()};
    return PriorTo(target, SpanBehind(bitmap, target), FoundChanges);
  }
  // No acceptable row before this one: BOF on the first acceptable row,
  // where a walk to the start and forward again would stop.
  target = 0;
  if (limit < 1 || !bitmap->NextBitSet(target) || target > limit) {
    ClearPosition();
    return false;
  }
  if (!TakeRow(target, ZQB_DIRECTION_FORWARD, 1, FoundChanges)) return false;
  FBOF = true;
  FEOF = false;
  return false;
}

bool TZQBCursorRowsetNavigator::TakeRowAlone(int32_t Number, bool& FoundChanges) {
  FoundChanges = false;
  if (Number < 1 || Number > RowsetManager()->LastNumber()) {
    ClearPosition();
    return false;
  }
  if (!TakeRow(Number, ZQB_DIRECTION_FORWARD, 1, FoundChanges)) return false;
  FBOF = false;
  FEOF = false;
  return true;
}

void TZQBCursorRowsetNavigator::Rebind(TZQBLocalCursor* OwnerCursor) {
  FFilterRowSeen = {};
  FSteps = 0;
  FSteppedTo = 0;
  Recycle();
  FCursor = OwnerCursor;
}

// ---- Index navigator --------------------------------------------------------------------

TZQBCursorIndexNavigator::TZQBCursorIndexNavigator(TZQBLocalCursor* OwnerCursor,
                                                   TZQBIndexManager* Owner, int32_t Number)
    : TZQBIndexNavigator(Owner, Number), FCursor(OwnerCursor) {}

TZQBCursorIndexNavigator::~TZQBCursorIndexNavigator() = default;

void TZQBCursorIndexNavigator::SetRestrictedKey(int32_t IndexNumber, TZQBValues* SearchValues,
                                                int32_t PartialLength, bool CaseInsensitive) {
  FRestrictedKey = true;
  if (!FRestrictedKeyValues || FRestrictedKeyValues->OwnerIndex() !=
                                   FIndexManager->IndexOwner()->GetIndex(IndexNumber))
    FRestrictedKeyValues = std::make_unique<TZQBContainedIndexKeyValues>(
        FCursor->CharacterSet(), FIndexManager->IndexOwner()->GetIndex(IndexNumber));
  FRestrictedKeyValues->Assign(SearchValues);
  FRestrictedPartialLength = PartialLength;
  FRestrictedCaseInsensitive = CaseInsensitive;
}

void TZQBCursorIndexNavigator::SetRestrictedKeyValues(int32_t IndexNumber,
                                                      const std::vector<TZQBValue*>& Values) {
  TZQBIndexDefinition* index = FIndexManager->IndexOwner()->GetIndex(IndexNumber);
  if (!FRestrictedKeyValues || FRestrictedKeyValues->OwnerIndex() != index)
    FRestrictedKeyValues =
        std::make_unique<TZQBContainedIndexKeyValues>(FCursor->CharacterSet(), index);
  // The key's values were made for every column: a shorter key before
  // only lowered the count.
  FRestrictedKeyValues->SetCount(int32_t(Values.size()));
  for (size_t i = 0; i < Values.size(); ++i)
    FRestrictedKeyValues->Items(int32_t(i))->Assign(Values[i]);
  FRestrictedKeyValues->SetRowID(0);
  FRestrictedKey = true;
  FRestrictedPartialLength = 0;
  FRestrictedCaseInsensitive = false;
}

void TZQBCursorIndexNavigator::ClearRestrictedKey() {
  FRestrictedKey = false;
  FRestrictedPartialLength = 0;
  FRestrictedCaseInsensitive = false;
}

void TZQBCursorIndexNavigator::Rebind(TZQBLocalCursor* OwnerCursor) {
  ClearRestrictedKey();
  FFilterRowSeen = {};
  Recycle();
  FCursor = OwnerCursor;
}

int32_t TZQBCursorIndexNavigator::GetRowCount() {
  // A key read's count is its own search; moves ask the index's.
  if (FCursor->FiltersInEffect() && !FCursor->BuildingFilters() && !FCursor->KeyRead())
    return FCursor->RowCount();
  return TZQBIndexNavigator::GetRowCount();
}

bool TZQBCursorIndexNavigator::IsRowValid(int32_t RowNumber, int32_t Direction,
                                          bool& OutOfRange) {
  // Taken once: the step's end test found this row in the filter bitmap.
  const TFilterRowSeen seen = FFilterRowSeen;
  FFilterRowSeen = {};
  if (!TZQBIndexNavigator::IsRowValid(RowNumber, Direction, OutOfRange)) return false;
  if (!FCursor->FiltersInEffect()) return true;
  // The rows are the range's keys, and the check above kept the key inside
  // the range.
  if (FCursor->RowsByRange() && RangeApplies()) return true;
  const int32_t number = GetRowNumber();
  if (seen.Row != 0 && seen.Row == number && seen.Mark == FCursor->RangeMark()) return true;
  return FCursor->RowInFilter(number);
}

void TZQBCursorIndexNavigator::GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) {
  const bool skips = RangeApplies() || FRestrictedKey ||
                     (FCursor->FiltersInEffect() && !FCursor->BuildingFilters() &&
                      !FCursor->KeyRead());
  if (!skips) return TZQBIndexNavigator::GotoSequenceNumber(NewSequenceNumber, FoundChanges);
  // The whole index's count would place a walk back from the last accepted
  // entry by the entries outside: the positions are counted forward.
  do {
    FoundChanges = false;
    First(FoundChanges);
    if (FoundChanges || FEOF) continue;
    FBOF = false;
    for (int32_t i = 1; i < NewSequenceNumber; ++i) {
      Next(FoundChanges);
      if (FoundChanges || FEOF) break;
    }
  } while (FoundChanges);
}

TZQBSparseBitmap* TZQBCursorIndexNavigator::CurrentFilterBitmap() {
  // Rebuilt with every change of the table (the cursor's own ones too), so
  // its rows are those of the range in force; a static cursor keeps rows
  // that may have moved since, a key read and a build have none to give.
  if (FCursor->Static() || FCursor->BuildingFilters() || FCursor->KeyRead() ||
      !FCursor->FiltersInEffect() || FCursor->RowsByRange())
    return nullptr;
  return FCursor->FilterBitmap();
}

bool TZQBCursorIndexNavigator::RangeApplies() {
  return FCursor->GetActiveIndex() == FIndexNumber && FCursor->RangeInEffect();
}

bool TZQBCursorIndexNavigator::GetRangeInEffect() { return RangeApplies(); }

TZQBValues* TZQBCursorIndexNavigator::GetRangeStartValues() {
  return RangeApplies() ? FCursor->GetRangeStartValues() : nullptr;
}

TZQBValues* TZQBCursorIndexNavigator::GetRangeEndValues() {
  return RangeApplies() ? FCursor->GetRangeEndValues() : nullptr;
}

int32_t TZQBCursorIndexNavigator::CompareRange(TZQBValues* Values) {
  if (!RangeApplies()) return 0;
  if (Values == nullptr) return -1;
  if (FCursor->GetRangeStartValues()->Compare(Values, 0, false) > 0) return -1;
  if (FCursor->GetRangeEndValues()->Compare(Values, 0, false) < 0) return 1;
  return 0;
}

int32_t TZQBCursorIndexNavigator::CompareRangeEnd(TZQBValues* Values) {
  if (!RangeApplies()) return 0;
  if (Values == nullptr) return -1;
  // The filters are built inside the range in force: a row of the filter
  // bitmap has its key within the range, so the navigator's own entry
  // whose row is there is not past the end, and the key comparison (the
  // values read from the page, the collation) is needed only for the entry
  // that leaves the range's rows. The next IsRowValid takes the row as
  // found.
  if (Values == static_cast<TZQBValues*>(Key())) {
    // Rows given by the range's keys: the entry stepped from was found
    // inside the range on this page, and the range's last entry is known
    // by its place.
    if (FCursor->RowsByRange() && FInRange.Page == Page()->Number() &&
        FInRange.Stamp == FIndexManager->TreeStamp()) {
      const int32_t past = FCursor->StepPastRangeEnd(FInRange.Range, FInRange.Stamp, FInRange.Page,
                                                     Key()->KeyIndex(), Key()->RowIndex());
      if (past >= 0) return past;
    }
    if (TZQBSparseBitmap* bitmap = CurrentFilterBitmap()) {
      const int32_t number = Key()->Number();
      if (number >= 1 && number <= bitmap->BitCount() && bitmap->BitSet(number)) {
        FFilterRowSeen = {number, FCursor->RangeMark()};
        return 0;
      }
    }
  }
  return FCursor->GetRangeEndValues()->Compare(Values, 0, false) < 0 ? 1 : 0;
}

int32_t TZQBCursorIndexNavigator::CompareRangeStart(TZQBValues* Values) {
  if (!RangeApplies()) return 0;
  if (Values == nullptr) return -1;
  return FCursor->GetRangeStartValues()->Compare(Values, 0, false) > 0 ? -1 : 0;
}

bool TZQBCursorIndexNavigator::RangeStartsAtFirstEntry() {
  return RangeApplies() && FCursor->RangeStartsAtFirstEntry(FIndexManager->TreeStamp());
}

uint64_t TZQBCursorIndexNavigator::RangeMark() {
  return RangeApplies() ? FCursor->RangeMark() : 0;
}

int32_t TZQBCursorIndexNavigator::CompareRestrictedKey(TZQBValues* Values) {
  if (!FRestrictedKey) return 0;
  if (Values == nullptr) return 1;
  return Values->Compare(FRestrictedKeyValues.get(), FRestrictedPartialLength,
                         FRestrictedCaseInsensitive);
}
