// Row value lists and row locks. See zqbrowlist.h for the row stream form.
#include "engine/values/zqbrowlist.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/values/zqbcolumns.h"
#include "engine/values/zqbrow.h"

// ---- TZQBRowValues -----------------------------------------------------------------

// The prepared comparison as runs of consecutive positions of one kind.
// Tag: the data type of a covered run (static values of one fixed-width
// type bound to slots that follow each other at Stride bytes, the first at
// Offset of the row buffer), kHidden (positions that compare equal), or 0
// (compared value by value). Two rows of one column list have equal runs.
struct TZQBRowValues::TSlotPlan {
  static constexpr int32_t kHidden = -1;
  // A run keeps one comparator, taken from its first position; later positions join only with the
  // same tag, so that one comparator serves them all.
  struct TRun {
    TZQBSlotComparator Comparator;
    int32_t Tag = 0;
    int32_t First = 0;  // first position
    int32_t Count = 0;
    int32_t Offset = 0;
    int32_t Stride = 0;
    // Offset is left out on purpose: ComparePrepared adds each side's own offset to its own
    // buffer, so runs starting at different places can still be compared.
    bool SameShape(const TRun& Other) const {
      return Tag == Other.Tag && First == Other.First && Count == Other.Count &&
             Stride == Other.Stride;
    }
  };
  std::vector<TRun> Runs;
  // Position just past the last byte that the covered runs read. A buffer shorter than this makes
  // PreparedSlotPlan answer nullptr.
  int64_t End = 0;
  // The value count the plan was built for. If the list's count differs later, the plan is refused
  // and the comparison goes value by value.
  int32_t Positions = 0;
};

TZQBRowValues::TZQBRowValues(int32_t CharacterSetToUse, TZQBRowColumns* ColumnsToUse,
                             bool CreateComputed)
    : TZQBValues(CharacterSetToUse, true),
      FColumns(ColumnsToUse),
      FCreateComputedColumns(CreateComputed),
      FSlotPlan(std::make_unique<TSlotPlan>()) {
  // SlotRows answers this pointer; Assign and Compare use it to tell a row values list from a
  // plain list of values.
  FSlotRows = this;
  CreateValues();
}

// Defined here, where TSlotPlan is a complete type, which deleting the plan requires.
TZQBRowValues::~TZQBRowValues() = default;

// The new buffer must be in place before the loop, because RebindSlot binds to whatever buffer the
// row values hold at that moment. The plan goes stale because it depends on which values are bound
// to slots. The final Reset drops modified marks and results that belonged to the old buffer's
// row.
void TZQBRowValues::SetBufferStream(TZQBMemoryStream* Stream) {
  FBufferStream = Stream;
  FSlotPlanStale = true;
  for (int32_t i = 0; i < FCount; ++i)
    if (TZQBRowValue* value = RowValue(i)) value->RebindSlot();
  Reset();
}

void TZQBRowValues::SetModified(bool Value) {
  for (int32_t i = 0; i < FCount; ++i) RowValue(i)->SetModified(Value);
  // Assigned after the loop, so the row's flag ends as Value whatever the single values did to it.
  // False leaves FResetPending alone: an earlier change still gets its Reset.
  FModified = Value;
  if (Value) FResetPending = true;
}

TZQBRowValue* TZQBRowValues::RowValue(int32_t Index) const {
  // The cast is unchecked and relies on the list holding only values made by CreateValue.
  return static_cast<TZQBRowValue*>(Items(Index));
}

void TZQBRowValues::CreateValues() {
  const int32_t columnCount = FColumns ? FColumns->Count() : 0;
  SetCapacity(columnCount);
  for (int32_t i = 0; i < columnCount; ++i) {
    std::unique_ptr<TZQBValue> value(CreateValue(i));
    Add(value.get());
    // The list takes over the value only once Add has returned; if Add throws, the unique_ptr
    // still frees it.
    value.release();
  }
  FSlotPlanStale = true;
}

TZQBValue* TZQBRowValues::CreateValue(int32_t Index) {
  TZQBRowColumn* column = FColumns->GetColumn(Index);
  // With FCreateComputedColumns off, a computed column gets a static value although it has no slot
  // of its own. PreparedSlotPlan therefore tests Computed() as well as SlotBound().
  if (column->Computed() && FCreateComputedColumns) return new TZQBComputedRowValue(this, column);
  return new TZQBStaticRowValue(this, column);
}

void TZQBRowValues::Reset() {
  // Nothing set since the last Reset: every value is as a Reset leaves it.
  if (!FResetPending) return;
  // Cleared first: a value whose Reset keeps some state sets it again.
  FResetPending = false;
  for (int32_t i = 0; i < FCount; ++i) RowValue(i)->Reset();
  FModified = false;
}

void TZQBRowValues::Clear() {
  // Zeroing also clears the presence flags, and 0 means NULL, so every stored column reads as NULL
  // and every large object has block number 0. The row header is wiped too, unlike in Assign and
  // Load, which leave it alone.
  if (FBufferStream != nullptr && FBufferStream->Memory() != nullptr && FBufferStream->Size() > 0)
    std::memset(FBufferStream->Memory(), 0, static_cast<size_t>(FBufferStream->Size()));
  Reset();
}

void TZQBRowValues::Assign(TZQBValues* FromValues) {
  // Only a row values list answers SlotRows, with itself.
  TZQBRowValues* fromRow = FromValues != nullptr ? FromValues->SlotRows() : nullptr;
  if (fromRow == nullptr) {
    TZQBValues::Assign(FromValues);
    return;
  }
  // Assigning a row to itself must stop here, since the Reset below would drop its modified marks
  // and its computed results.
  if (fromRow == this) return;
  // Done before the copy, so no loaded stream or computed result of the old row survives beside
  // the new slot bytes.
  Reset();
  TZQBMemoryStream* source = fromRow->FBufferStream;
  if (FBufferStream == nullptr || source == nullptr) return;
  if (FBufferStream->Memory() == nullptr || source->Memory() == nullptr) return;
  // Only the part both buffers have is copied, without the header. With the 17-byte header and
  // buffers of 120 and 100 bytes, 100 - 17 = 83 bytes are copied and the rest of the target stays
  // as it was. Large objects come over as the references in their slots, and no value is marked
  // modified.
  const int32_t bytes = std::min(FBufferStream->Size(), source->Size()) - ZQB_ROW_HEADER_SIZE;
  if (bytes > 0)
    std::memmove(FBufferStream->Memory() + ZQB_ROW_HEADER_SIZE,
                 source->Memory() + ZQB_ROW_HEADER_SIZE, static_cast<size_t>(bytes));
}

int32_t TZQBRowValues::CompareAt(TZQBValue* Value, TZQBValue* Other, bool Last,
                                 int32_t PartialLength, bool CaseInsensitive) {
  // PartialLength counts only for a collated value in the last position; elsewhere 0 is passed.
  // Other types are compared whole, so neither the length nor the case option reaches them.
  if (IsCollatedValue(Value))
    return Value->Compare(Other, Last ? PartialLength : 0, CaseInsensitive, Value->Collation());
  return Value->CompareInPlace(Other, 0, false, 0);
}

// Builds the plan on the first comparison after a binding and reuses it afterwards. The result is
// nullptr when the plan can't be used with the present buffer; callers then compare value by
// value.
const TZQBRowValues::TSlotPlan* TZQBRowValues::PreparedSlotPlan() {
  TSlotPlan& plan = *FSlotPlan;
  if (FSlotPlanStale) {
    // The vector keeps its capacity from binding to binding.
    plan.Runs.clear();
    plan.End = 0;
    plan.Positions = FCount;
    for (int32_t i = 0; i < FCount; ++i) {
      TZQBRowValue* value = RowValue(i);
      TZQBRowColumn* column = value->Column();
      TSlotPlan::TRun item;
      item.First = i;
      item.Count = 1;
      item.Offset = column->RowOffset();
      if (column->Hidden()) {
        item.Tag = TSlotPlan::kHidden;
      } else if (!column->Computed() && value->SlotBound() && item.Offset >= 0) {
        // A computed column has no slot of its own (a static value of one
        // stands on the next slot): it keeps the value-by-value path.
        item.Comparator.Prepare(*value, *value);
        if (item.Comparator.Covered()) {
          item.Tag = value->DataType();
          // The slot's width plus its presence byte: an INTEGER of 4 bytes gives a stride of 5.
          item.Stride = item.Comparator.Width() + 1;
          plan.End = std::max(plan.End, int64_t{item.Offset} + item.Stride);
        }
      }
      // Extends the last run when this position continues it: the same tag
      // and, for a covered run, the next slot in the buffer.
      if (!plan.Runs.empty()) {
        TSlotPlan::TRun& last = plan.Runs.back();
        // Hidden and value-by-value positions join by tag alone, as no buffer arithmetic is done
        // for them. Covered ones must also touch: INTEGER slots at 17 and 22 join because 17 + 1 *
        // 5 = 22, while a BIGINT at 27 has another tag and starts a new run.
        if (last.Tag == item.Tag &&
            (item.Tag <= 0 || int64_t{last.Offset} + int64_t{last.Count} * last.Stride ==
                                  item.Offset)) {
          ++last.Count;
          continue;
        }
      }
      plan.Runs.push_back(item);
    }
    // Cleared only after the whole plan is built, so an exception on the way leaves it to be built
    // again.
    FSlotPlanStale = false;
  }
  // Checked on every call, not only after building, because the buffer can be resized and the list
  // can change while the plan itself stays current.
  if (FBufferStream == nullptr || FBufferStream->Memory() == nullptr ||
      FBufferStream->Size() < plan.End || plan.Positions != FCount)
    return nullptr;
  return &plan;
}

int32_t TZQBRowValues::CompareValuesFrom(TZQBValues* ValuesToCompare, int32_t First,
                                         int32_t PartialLength, bool CaseInsensitive) {
  const int32_t otherCount = ValuesToCompare->Count();
  // Only the positions both lists have are compared, so a row equals a shorter key that matches
  // its beginning.
  const int32_t n = std::min(FCount, otherCount);
  for (int32_t i = First; i < n; ++i) {
    TZQBRowValue* value = RowValue(i);
    if (value->Column()->Hidden()) continue;
    // The last position is that of the other list: for a key of two values against a row of five,
    // position 1 is the last and gets PartialLength.
    const int32_t result = CompareAt(value, ValuesToCompare->Items(i), i + 1 == otherCount,
                                     PartialLength, CaseInsensitive);
    if (result != 0) return result;
  }
  return 0;
}

// Walks both plans run by run and stops at the first difference. Both plans must have just come
// from PreparedSlotPlan, which has checked that the buffers reach End; nothing is checked again
// here.
int32_t TZQBRowValues::ComparePrepared(TZQBRowValues& Other, const TSlotPlan& Plan,
                                       const TSlotPlan& OtherPlan, int32_t PartialLength,
                                       bool CaseInsensitive) {
  const int32_t otherCount = Other.FCount;
  const int32_t n = std::min(FCount, otherCount);
  const uint8_t* a = FBufferStream->Memory();
  const uint8_t* b = Other.FBufferStream->Memory();
  const size_t runs = std::min(Plan.Runs.size(), OtherPlan.Runs.size());
  for (size_t r = 0; r < runs; ++r) {
    const TSlotPlan::TRun& p = Plan.Runs[r];
    const TSlotPlan::TRun& q = OtherPlan.Runs[r];
    // Runs are in position order, so once one starts past the shared positions no later run
    // matters.
    if (p.First >= n) return 0;
    // Runs that differ (never for rows of one column list): value by value
    // from here on.
    if (!p.SameShape(q)) return CompareValuesFrom(&Other, p.First, PartialLength, CaseInsensitive);
    if (p.Tag == TSlotPlan::kHidden) continue;
    // Cuts a run that crosses the end of the shared positions: with First 2, Count 4 and n 5,
    // three positions are compared.
    const int32_t count = std::min(p.Count, n - p.First);
    int32_t result = 0;
    if (p.Tag > 0) {
      result = p.Comparator.CompareRun(a + p.Offset, b + q.Offset, count, p.Stride);
    } else {
      for (int32_t i = p.First; i < p.First + count && result == 0; ++i)
        result = CompareAt(FItems[static_cast<size_t>(i)], Other.FItems[static_cast<size_t>(i)],
                           i + 1 == otherCount, PartialLength, CaseInsensitive);
    }
    if (result != 0) return result;
  }
  // Positions that the runs of one plan do not reach.
  const int32_t covered = runs == 0 ? 0 : Plan.Runs[runs - 1].First + Plan.Runs[runs - 1].Count;
  // Reached when the plans have different numbers of runs: the positions after the last run walked
  // are still compared one by one.
  return covered < n ? CompareValuesFrom(&Other, covered, PartialLength, CaseInsensitive) : 0;
}

int32_t TZQBRowValues::Compare(TZQBValues* ValuesToCompare, int32_t PartialLength,
                               bool CaseInsensitive) {
  // A row of the same columns: the prepared path.
  if (TZQBRowValues* other = ValuesToCompare->SlotRows();
      other != nullptr && other->FColumns == FColumns) {
    const TSlotPlan* plan = PreparedSlotPlan();
    // Each row owns its plan, so preparing the other row's leaves the first pointer valid.
    const TSlotPlan* otherPlan = other == this ? plan : other->PreparedSlotPlan();
    if (plan != nullptr && otherPlan != nullptr)
      return ComparePrepared(*other, *plan, *otherPlan, PartialLength, CaseInsensitive);
  }
  return CompareValuesFrom(ValuesToCompare, 0, PartialLength, CaseInsensitive);
}

// Compares selected columns of this row with a list laid out in the order of ColumnsToCompare:
// entry i of the list is held against this row's value at the position of column i, not at
// position i.
int32_t TZQBRowValues::Compare(TZQBValues* ValuesToCompare, int32_t PartialLength,
                               bool CaseInsensitive, TZQBRowColumnList* ColumnsToCompare) {
  const int32_t columnCount = ColumnsToCompare->Count();
  const int32_t n = std::min(columnCount, ValuesToCompare->Count());
  for (int32_t i = 0; i < n; ++i) {
    TZQBValue* value = Items(ColumnsToCompare->GetColumn(i)->Position());
    const int32_t result = CompareAt(value, ValuesToCompare->Items(i), i + 1 == columnCount,
                                     PartialLength, CaseInsensitive);
    if (result != 0) return result;
  }
  return 0;
}

void TZQBRowValues::Save(TZQBMemoryStream& Stream, bool StreamModified) {
  if (FBufferStream != nullptr && FBufferStream->Memory() != nullptr) {
    // The header is skipped, and large objects go out only as the references in their slots. The
    // optional flags follow, one for each value, computed ones included; Load counts on exactly
    // this layout.
    const int32_t bytes = FBufferStream->Size() - ZQB_ROW_HEADER_SIZE;
    if (bytes > 0) Stream.Write(FBufferStream->Memory() + ZQB_ROW_HEADER_SIZE, bytes);
  }
  if (StreamModified)
    for (int32_t i = 0; i < FCount; ++i) Stream.WriteBoolean(RowValue(i)->Modified());
}

void TZQBRowValues::Load(TZQBMemoryStream& Stream, bool StreamModified) {
  const int32_t bytes =
      FBufferStream != nullptr ? std::max(FBufferStream->Size() - ZQB_ROW_HEADER_SIZE, 0) : 0;
  // A stream shorter than the form is refused before anything changes: a
  // partly copied row would mix this row's old values with the new ones.
  const int64_t needed = static_cast<int64_t>(bytes) + (StreamModified ? FCount : 0);
  if (Stream.Available() < needed) throw EZQBPlainException(u"Stream read error");
  // Must come before the flags are read, since it clears the modified marks that the loop below
  // sets.
  Reset();
  if (bytes > 0) Stream.Read(FBufferStream->Memory() + ZQB_ROW_HEADER_SIZE, bytes);
  if (!StreamModified) return;
  for (int32_t i = 0; i < FCount; ++i) {
    // Read before the column is looked at, because Save wrote a flag for every position; skipping
    // one would shift all that follow.
    const bool flag = Stream.ReadBoolean();
    TZQBRowValue* value = RowValue(i);
    // Computed and generated values are marked by the columns they refer to when those are set
    // modified. Applying their own stored flag could overwrite such a mark.
    if (!value->Column()->Computed() && !value->Column()->Generated()) value->SetModified(flag);
  }
}

void TZQBRowValues::LoadBlobStreams() {
  TZQBRowColumnList* blobColumns = FColumns->BlobColumns();
  if (blobColumns == nullptr) return;
  for (int32_t i = 0; i < blobColumns->Count(); ++i)
    RowValue(blobColumns->GetColumn(i)->Position())->LoadBlobStream();
}

// Saving can write a new block number and stored size into a slot, so the row buffer has its final
// bytes only after this call.
void TZQBRowValues::SaveBlobStreams(int32_t RowVersion) {
  TZQBRowColumnList* blobColumns = FColumns->BlobColumns();
  if (blobColumns == nullptr) return;
  for (int32_t i = 0; i < blobColumns->Count(); ++i)
    RowValue(blobColumns->GetColumn(i)->Position())->SaveBlobStream(RowVersion);
}

void TZQBRowValues::UnloadBlobStreams() {
  // Goes over all values, not only the large-object columns, because LoadBlobStream can give a
  // character or byte column a stream too. Streams of modified values stay loaded.
  for (int32_t i = 0; i < FCount; ++i) RowValue(i)->UnloadBlobStream();
}

// Takes over the block numbers alone; the stored sizes in the slots stay as they are. Positions
// are those of this row's columns, so NewValues must have the same column layout.
void TZQBRowValues::SetBlobBlockNumbers(TZQBRowValues* NewValues) {
  TZQBRowColumnList* blobColumns = FColumns->BlobColumns();
  if (blobColumns == nullptr) return;
  for (int32_t i = 0; i < blobColumns->Count(); ++i) {
    const int32_t position = blobColumns->GetColumn(i)->Position();
    RowValue(position)->SetBlobBlockNumber(NewValues->RowValue(position)->BlobBlockNumber());
  }
}

void TZQBRowValues::ClearBlobBlockNumbers() {
  TZQBRowColumnList* blobColumns = FColumns->BlobColumns();
  if (blobColumns == nullptr) return;
  // Block number 0 means no stored bytes, so a later load of such a column gives an empty stream.
  for (int32_t i = 0; i < blobColumns->Count(); ++i)
    RowValue(blobColumns->GetColumn(i)->Position())->SetBlobBlockNumber(0);
}

// ---- TZQBRowLocks --------------------------------------------------------------------

TZQBRowLocks::TZQBRowLocks(bool KeepEmptyNodes)
    : FLocks(std::make_unique<TZQBSparseBitmap>(!KeepEmptyNodes, true, 0)) {
  FLocks->SetBitCount(2147483647);
}

TZQBRowLocks::~TZQBRowLocks() {
  // The records in the small list are raw pointers owned by this object. Ranges hold no records
  // and need no freeing here.
  for (int i = 0; i < FFewCount; ++i) delete FFew[i].Lock;
}

bool TZQBRowLocks::BitSet(int32_t RowNumber) const {
  // Until a record has gone into the bitmap, FBitsUsed answers without searching it.
  return FBitsUsed && FLocks->BitSet(RowNumber);
}

// The caller must make sure that no store holds the row yet. It is const because Find with a
// record calls it, through SplitRun, to turn a row of a range into a record.
void TZQBRowLocks::StoreRecord(int32_t RowNumber, TZQBRowLock* Lock) const {
  if (FFewCount < kFewRows) {
    FFew[FFewCount++] = TFew{RowNumber, Lock};
    return;
  }
  FBitsUsed = true;
  FLocks->SetBit(RowNumber, Lock, true);
}

int32_t TZQBRowLocks::Count() const {
  // A plain sum is right because a row is in only one of the bitmap, the ranges and the small
  // list. It is formed in 64 bits before being narrowed.
  return int32_t(int64_t(FLocks->TotalBitsSet()) + FRunRows + FFewCount);
}

void TZQBRowLocks::Add(TZQBBaseObject* LockOwner, int32_t RowNumber, bool KeepTrans) {
  // A row that is already locked keeps its lock, whoever owns it.
  if (RowNumber < 1 || Find(RowNumber)) return;
  auto lock = std::make_unique<TZQBRowLock>(LockOwner, KeepTrans);
  StoreRecord(RowNumber, lock.get());
  // Given up only after StoreRecord has returned, so an exception while storing frees the record.
  lock.release();
}

void TZQBRowLocks::AddRun(TZQBBaseObject* LockOwner, int32_t First, int32_t Last, bool KeepTrans) {
  First = std::max(First, 1);
  if (First > Last) return;
  // One row after the last range of the same owner (the rows a transaction
  // inserts, one by one): that range grows.
  if (First == Last && ExtendLastRun(LockOwner, First, KeepTrans)) return;
  // Rows already locked keep their records: the range covers only free rows.
  int32_t held = First - 1;
  // NextBitSet moves held to the next set bit above it, so starting at First - 1 includes First
  // itself.
  bool anyHeld = FLocks->NextBitSet(held) && held <= Last;
  for (int i = 0; i < FFewCount && !anyHeld; ++i) anyHeld = FFew[i].Row >= First && FFew[i].Row <= Last;
  if (!anyHeld && !FRuns.empty()) {
    auto next = FRuns.upper_bound(First);
    // A range overlaps if it holds First, or if it starts above First but not after Last.
    anyHeld = RunOf(First) != FRuns.end() || (next != FRuns.end() && next->first <= Last);
  }
  if (anyHeld) {
    for (int32_t row = First; row <= Last; ++row) {
      if (Find(row)) continue;
      // The row is free, so this call doesn't come back to this loop. Neighbouring rows join
      // again: locking 10 to 14 with 12 held gives the ranges 10-11 and 13-14.
      AddRun(LockOwner, row, row, KeepTrans);
    }
    return;
  }
  // Counted once here; the joins below only merge rows that are already counted.
  FRunRows += int64_t(Last) - First + 1;
  // A range has a single owner and a single keep flag, from which SplitRun later makes records, so
  // only ranges that agree in both may join.
  auto same = [&](const TRun& Run) {
    return Run.Owner == LockOwner && Run.KeepTransaction == KeepTrans;
  };
  auto next = FRuns.upper_bound(First);
  if (next != FRuns.begin()) {
    auto before = std::prev(next);
    if (before->second.Last == First - 1 && same(before->second)) {
      before->second.Last = Last;
      // The new rows may close a gap: adding 10-14 between 5-9 and 15-20 of one owner leaves the
      // single range 5-20. The sum is 64-bit because Last can be the largest Int32.
      if (next != FRuns.end() && int64_t(next->first) == int64_t(Last) + 1 && same(next->second)) {
        before->second.Last = next->second.Last;
        FRuns.erase(next);
      }
      return;
    }
  }
  if (next != FRuns.end() && int64_t(next->first) == int64_t(Last) + 1 && same(next->second)) {
    // The range that follows starts earlier now: its node is moved, not made.
    auto node = FRuns.extract(next);
    node.key() = First;
    FRuns.insert(std::move(node));
    return;
  }
  FRuns.emplace(First, TRun{Last, LockOwner, KeepTrans});
}

// Grows the range with the highest rows by one row, or changes nothing and answers false.
bool TZQBRowLocks::ExtendLastRun(TZQBBaseObject* LockOwner, int32_t RowNumber, bool KeepTrans) {
  if (FRuns.empty()) return false;
  auto last = std::prev(FRuns.end());
  TRun& run = last->second;
  // No range lies above the last one, so only the small list and the bitmap can already hold the
  // row.
  if (run.Last != RowNumber - 1 || run.Owner != LockOwner || run.KeepTransaction != KeepTrans ||
      FewIndex(RowNumber) >= 0 || BitSet(RowNumber))
    return false;
  run.Last = RowNumber;
  ++FRunRows;
  // The range Find met last, when it is this one, grows with it.
  if (FFoundFirst == last->first && FFoundLast == RowNumber - 1) FFoundLast = RowNumber;
  return true;
}

// True means that the lock was added by this call. A row that is already held gives false even
// when LockOwner is the one holding it.
bool TZQBRowLocks::AddIfFree(TZQBBaseObject* LockOwner, int32_t RowNumber, bool KeepTrans) {
  if (RowNumber < 1) return false;
  // Past the last range no range holds it; the list and the bitmap were asked.
  if (ExtendLastRun(LockOwner, RowNumber, KeepTrans)) return true;
  if (Find(RowNumber)) return false;
  AddRun(LockOwner, RowNumber, RowNumber, KeepTrans);
  return true;
}

void TZQBRowLocks::AddRowLock(int32_t RowNumber, TZQBRowLock* RowLockToAdd) {
  if (RowNumber < 1) return;
  const int few = FewIndex(RowNumber);
  if (few >= 0) {
    // When the same record is passed again it must not be deleted, as it is stored right after.
    if (FFew[few].Lock != RowLockToAdd) delete FFew[few].Lock;
    FFew[few].Lock = RowLockToAdd;
    return;
  }
  auto run = RunOf(RowNumber);
  if (run != FRuns.end()) {
    // The row leaves its range without a record being made, since the given lock takes its place.
    SplitRun(run, RowNumber, false);
    StoreRecord(RowNumber, RowLockToAdd);
    return;
  }
  // A row already in the bitmap must be replaced there; putting it into the small list as well
  // would leave it in two stores.
  if (FFewCount < kFewRows && !BitSet(RowNumber)) {
    StoreRecord(RowNumber, RowLockToAdd);
    return;
  }
  FBitsUsed = true;
  FLocks->SetBit(RowNumber, RowLockToAdd, true);
}

TZQBRowLocks::TRuns::iterator TZQBRowLocks::RunOf(int32_t RowNumber) const {
  if (FRuns.empty()) return FRuns.end();
  // Ranges are keyed by their first row and don't overlap, so only the one before the next start
  // can hold the row. With 5-9 and 20-30, row 12 finds 20 as the next start, steps back to 5-9,
  // and fails because 9 is below 12.
  auto next = FRuns.upper_bound(RowNumber);
  if (next == FRuns.begin()) return FRuns.end();
  auto run = std::prev(next);
  return run->second.Last >= RowNumber ? run : FRuns.end();
}

// Takes one row out of a range: from 5-9, removing 5 leaves 6-9, removing 9 leaves 5-8, and
// removing 7 leaves 5-6 and 8-9. Run may be invalid afterwards.
void TZQBRowLocks::SplitRun(TRuns::iterator Run, int32_t RowNumber, bool MakeRecord) const {
  // The remembered range may include the row being removed, and Find would go on reporting it as
  // locked.
  ForgetFoundRun();
  const int32_t first = Run->first;
  // Copied because the erase or extract below takes the node out of the map, while the owner and
  // flag are still needed.
  const TRun run = Run->second;
  --FRunRows;
  if (first == RowNumber && run.Last == RowNumber) {
    FRuns.erase(Run);
  } else if (first == RowNumber) {
    auto node = FRuns.extract(Run);
    node.key() = RowNumber + 1;
    FRuns.insert(std::move(node));
  } else {
    Run->second.Last = RowNumber - 1;
    if (run.Last > RowNumber) FRuns.emplace(RowNumber + 1, TRun{run.Last, run.Owner, run.KeepTransaction});
  }
  if (!MakeRecord) return;
  // The record carries the range's owner and keep flag, so the lock is the same as before; only
  // its form changes.
  auto lock = std::make_unique<TZQBRowLock>(run.Owner, run.KeepTransaction);
  StoreRecord(RowNumber, lock.get());
  lock.release();
}

bool TZQBRowLocks::Find(int32_t RowNumber) const {
  // The rows of the range found last are asked for again and again while a
  // statement changes them (the list, the bitmap and the ranges never hold
  // the same row, so a row of a range needs no look in the others).
  if (RowNumber >= FFoundFirst && RowNumber <= FFoundLast) return true;
  if (FewIndex(RowNumber) >= 0 || BitSet(RowNumber)) return true;
  auto run = RunOf(RowNumber);
  if (run == FRuns.end()) return false;
  FFoundFirst = run->first;
  FFoundLast = run->second.Last;
  return true;
}

// Asking for a row's record can change the stores: a row that lies in a range is split out and
// given a record of its own, so that a pointer can be returned.
bool TZQBRowLocks::Find(int32_t RowNumber, TZQBRowLock*& RowLock) const {
  const int few = FewIndex(RowNumber);
  if (few >= 0) {
    RowLock = FFew[few].Lock;
    return true;
  }
  TZQBBaseObject* stored = nullptr;
  bool found = FBitsUsed && FLocks->BitSet(RowNumber, stored);
  if (!found) {
    auto run = RunOf(RowNumber);
    if (run != FRuns.end()) {
      SplitRun(run, RowNumber, true);
      // SplitRun puts the new record into the small list while there is room, otherwise into the
      // bitmap, so both are looked up again.
      const int made = FewIndex(RowNumber);
      if (made >= 0) {
        RowLock = FFew[made].Lock;
        return true;
      }
      found = FBitsUsed && FLocks->BitSet(RowNumber, stored);
    }
  }
  RowLock = found ? static_cast<TZQBRowLock*>(stored) : nullptr;
  return found;
}

// Moves RowNumber to the lowest locked row above it, whichever store holds it, and leaves it
// unchanged when there is none. With a range 5-9, row 12 in the small list and row 30 in the
// bitmap, 6 gives 7, 9 gives 12 and 12 gives 30.
bool TZQBRowLocks::FindNext(int32_t& RowNumber) const {
  int32_t fromBits = RowNumber;
  bool inBits = FLocks->NextBitSet(fromBits);
  // The small list's first row above RowNumber competes with the bitmap's.
  for (int i = 0; i < FFewCount; ++i) {
    const int32_t row = FFew[i].Row;
    if (row > RowNumber && (!inBits || row < fromBits)) {
      fromBits = row;
      inBits = true;
    }
  }
  // Stopping at the largest Int32 keeps RowNumber + 1 below from overflowing.
  if (FRuns.empty() || RowNumber >= 2147483647) {
    if (inBits) RowNumber = fromBits;
    return inBits;
  }
  // The first row of a range above RowNumber: RowNumber + 1 inside one, or
  // the start of the next.
  int32_t fromRuns = 0;
  bool inRuns = false;
  if (RunOf(RowNumber + 1) != FRuns.end()) {
    fromRuns = RowNumber + 1;
    inRuns = true;
  } else {
    auto next = FRuns.upper_bound(RowNumber);
    if (next != FRuns.end()) {
      fromRuns = next->first;
      inRuns = true;
    }
  }
  if (!inBits && !inRuns) return false;
  RowNumber = !inRuns ? fromBits : !inBits ? fromRuns : std::min(fromBits, fromRuns);
  return true;
}

bool TZQBRowLocks::FindNext(int32_t& RowNumber, TZQBRowLock*& RowLock) const {
  int32_t row = RowNumber;
  if (!FindNext(row)) {
    RowLock = nullptr;
    return false;
  }
  RowNumber = row;
  // For a row of a range this makes a record and splits the range. A walk can still go on, because
  // it continues from a row number and not from an iterator.
  return Find(row, RowLock);
}

// Forgets the lock without freeing its record, while Remove frees it. For a row of a range there
// is no record, so both do the same.
void TZQBRowLocks::Delete(int32_t RowNumber) {
  const int few = FewIndex(RowNumber);
  if (few >= 0) {
    DropFew(few);
    return;
  }
  auto run = RunOf(RowNumber);
  if (run != FRuns.end()) {
    SplitRun(run, RowNumber, false);
    return;
  }
  FLocks->ClearBit(RowNumber, false);
}

void TZQBRowLocks::Remove(int32_t RowNumber) {
  const int few = FewIndex(RowNumber);
  if (few >= 0) {
    delete FFew[few].Lock;
    DropFew(few);
    return;
  }
  auto run = RunOf(RowNumber);
  if (run != FRuns.end()) {
    SplitRun(run, RowNumber, false);
    return;
  }
  FLocks->ClearBit(RowNumber, true);
}

void TZQBRowLocks::RemoveRange(int32_t First, int32_t Last) {
  First = std::max(First, 1);
  if (First > Last) return;
  ForgetFoundRun();
  if (!FRuns.empty()) {
    // A range reaching into First from below keeps its part before it.
    auto run = RunOf(First);
    if (run != FRuns.end() && run->first < First) {
      const TRun kept = run->second;
      // Splitting at First leaves the loop below only ranges that start at First or later.
      // Removing 10-12 from 5-20 first gives 5-9 and 10-20, then cuts the second to 13-20. The
      // split moves no rows out, so FRunRows stays.
      run->second.Last = First - 1;
      FRuns.emplace(First, TRun{kept.Last, kept.Owner, kept.KeepTransaction});
    }
    for (auto it = FRuns.lower_bound(First); it != FRuns.end() && it->first <= Last;) {
      if (it->second.Last <= Last) {
        FRunRows -= int64_t(it->second.Last) - it->first + 1;
        it = FRuns.erase(it);
        continue;
      }
      // Reaches past Last: its part after it stays.
      FRunRows -= int64_t(Last) - it->first + 1;
      auto node = FRuns.extract(it);
      // Last + 1 can't overflow, since this range ends above Last. Later ranges start beyond it,
      // so the loop can stop.
      node.key() = Last + 1;
      FRuns.insert(std::move(node));
      break;
    }
  }
  // Runs backwards because DropFew changes the list; the entries still to be visited keep their
  // places.
  for (int i = FFewCount - 1; i >= 0; --i) {
    if (FFew[i].Row < First || FFew[i].Row > Last) continue;
    delete FFew[i].Lock;
    DropFew(i);
  }
  int32_t row = First - 1;
  while (FLocks->NextBitSet(row) && row <= Last) FLocks->ClearBit(row, true);
}

void TZQBRowLocks::RemoveAll() {
  for (int i = 0; i < FFewCount; ++i) delete FFew[i].Lock;
  for (int i = 0; i < FFewCount; ++i) FFew[i] = TFew{};
  FFewCount = 0;
  FLocks->ClearBits();
  // With the bitmap emptied, lookups can skip it again until the next record goes there.
  FBitsUsed = false;
  FRuns.clear();
  FRunRows = 0;
  ForgetFoundRun();
}
