// Value lists and key values: slot management, ordering, binary search, sort
// and the list stream form. See zqbvaluelist.h for the invariants and the
// byte layout.
#include "engine/values/zqbvaluelist.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbtype.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbvalue.h"

namespace {

const char16_t kStreamReadError[] = u"Stream read error";

[[noreturn]] void RaiseStreamReadError() { throw EZQBPlainException(kStreamReadError); }

[[noreturn]] void RaiseIndexError() { throw std::out_of_range("Value list index out of bounds"); }

[[noreturn]] void RaiseMissingValue(int32_t Index) {
  throw EZQBPlainException(
      FormatMessageText(u"The value list has no value at position %s", {IntToString(Index)}));
}

}  // namespace

// ---- TZQBValues ---------------------------------------------------------------

TZQBValues::TZQBValues(int32_t CharacterSetToUse) : TZQBValues(CharacterSetToUse, true) {}

TZQBValues::TZQBValues(int32_t CharacterSetToUse, bool DefaultOwnsValues)
    : FCharacterSet(CharacterSetToUse), FOwnsValues(DefaultOwnsValues) {}

TZQBValues::~TZQBValues() { FreeValues(); }

// Walks the whole capacity, not just Count, because SetCount can lower the count and leave values
// in the slots behind it. Each slot is nulled after the delete, so a second call finds nothing to
// free.
void TZQBValues::FreeValues() {
  if (!FOwnsValues) return;
  for (int32_t i = FCapacity - 1; i >= 0; --i) {
    delete FItems[static_cast<size_t>(i)];
    FItems[static_cast<size_t>(i)] = nullptr;
  }
}

// The leading :: selects the file-local function; an unqualified call here would resolve to this
// member and recurse without end.
void TZQBValues::RaiseIndexError() { ::RaiseIndexError(); }

// Decides which values go through the collating Compare with a partial length; the rest are
// compared by CompareInPlace.
bool TZQBValues::IsCollatedValue(TZQBValue* Value) {
  return Value->DataType() == ZQB_DT_CHAR ||
         (Value->DataType() == ZQB_DT_BLOB && Value->SubType() == ZQB_ST_CLOB);
}

void TZQBValues::SetCapacity(int32_t Value) {
  if (Value < 0) RaiseIndexError();
  const int32_t newCapacity = RoundUpToMultiple(Value, 8);
  if (newCapacity == FCapacity) return;
  // Set only once the rounded capacity is known to differ, so a request that rounds to the current
  // capacity leaves the flag alone.
  FResetPending = true;
  if (newCapacity < FCount) {
    if (FOwnsValues)
      for (int32_t i = FCount - 1; i >= newCapacity; --i) {
        delete FItems[static_cast<size_t>(i)];
        FItems[static_cast<size_t>(i)] = nullptr;
      }
    FCount = newCapacity;
  }
  // New slots must start as null: FreeValues deletes what they hold, and LoadValues takes null as
  // the sign that a value has to be created.
  FItems.resize(static_cast<size_t>(newCapacity), nullptr);
  FCapacity = newCapacity;
}

TZQBValue* TZQBValues::CreateValue(int32_t /*Index*/) { return nullptr; }

// Lowering the count frees nothing and leaves the pointers in their slots. Raising it can expose
// null slots, which Save and Compare refuse with an exception.
void TZQBValues::SetCount(int32_t Value) {
  if (Value < 0) RaiseIndexError();
  if (Value > FCapacity) SetCapacity(Value);
  FCount = Value;
  FResetPending = true;
}

void TZQBValues::Add(TZQBValue* Value) {
  if (FCount == FCapacity) SetCapacity(FCount + 1);
  FItems[static_cast<size_t>(FCount)] = Value;
  ++FCount;
  FResetPending = true;
}

void TZQBValues::Insert(int32_t InsertPos, TZQBValue* Value) {
  // InsertPos equal to Count is valid and appends.
  if (InsertPos < 0 || InsertPos > FCount) RaiseIndexError();
  if (FCount == FCapacity) SetCapacity(FCount + 1);
  // Runs from the top down so that no pointer is overwritten before it has moved. With Count 3 and
  // InsertPos 1, slot 2 goes to 3, then slot 1 to 2, and slot 1 is free for the new value.
  for (int32_t i = FCount; i > InsertPos; --i)
    FItems[static_cast<size_t>(i)] = FItems[static_cast<size_t>(i - 1)];
  FItems[static_cast<size_t>(InsertPos)] = Value;
  ++FCount;
  FResetPending = true;
}

// Takes the pointer out of the list without freeing the value, in an owning list as well. On an
// empty list any position is accepted and nothing happens.
void TZQBValues::Delete(int32_t DeletePos) {
  if (FCount == 0) return;
  if (DeletePos < 0 || DeletePos >= FCount) RaiseIndexError();
  for (int32_t i = DeletePos; i < FCount - 1; ++i)
    FItems[static_cast<size_t>(i)] = FItems[static_cast<size_t>(i + 1)];
  // After the shift the last pointer is still there twice. Left in place, it would be deleted a
  // second time by FreeValues, which also visits slots past Count.
  FItems[static_cast<size_t>(FCount - 1)] = nullptr;
  --FCount;
  FResetPending = true;
}

void TZQBValues::DeleteAll() {
  for (int32_t i = 0; i < FCount; ++i) FItems[static_cast<size_t>(i)] = nullptr;
  FCount = 0;
  FResetPending = true;
}

// Keeps the value objects and Count, and only sets each value to null; empty slots are skipped.
void TZQBValues::Clear() {
  for (int32_t i = 0; i < FCount; ++i)
    if (TZQBValue* value = FItems[static_cast<size_t>(i)]) value->SetNull(true);
}

void TZQBValues::Assign(TZQBValues* FromValues) {
  if (FromValues == nullptr || FromValues == this) return;
  if (FOwnsValues) {
    // An owning list copies contents into its existing values, and only for the positions both
    // lists have. Neither list changes length.
    const int32_t n = std::min(FCount, FromValues->FCount);
    for (int32_t i = 0; i < n; ++i) {
      TZQBValue* target = FItems[static_cast<size_t>(i)];
      TZQBValue* source = FromValues->FItems[static_cast<size_t>(i)];
      if (target == nullptr || source == nullptr) RaiseMissingValue(i);
      target->Assign(source);
    }
    return;
  }
  // References: the capacity only grows here, so that Count stays as it is.
  FResetPending = true;
  if (FromValues->FCount > FCapacity) SetCapacity(FromValues->FCount);
  for (int32_t i = 0; i < FromValues->FCount; ++i)
    FItems[static_cast<size_t>(i)] = FromValues->FItems[static_cast<size_t>(i)];
  // Drops references copied past Count. With Count 2 and three source values, slots 0 to 2 are
  // filled and slot 2 is nulled again.
  for (int32_t i = FCount; i < FCapacity; ++i) FItems[static_cast<size_t>(i)] = nullptr;
}

// Compares only the positions both lists have, so a list equals any prefix of itself.
// PartialLength applies solely to the last value of ValuesToCompare: against two values it is used
// at i = 1, while position 0 must match in full.
int32_t TZQBValues::Compare(TZQBValues* ValuesToCompare, int32_t PartialLength,
                            bool CaseInsensitive) {
  const int32_t otherCount = ValuesToCompare->FCount;
  const int32_t n = std::min(FCount, otherCount);
  for (int32_t i = 0; i < n; ++i) {
    TZQBValue* a = FItems[static_cast<size_t>(i)];
    TZQBValue* b = ValuesToCompare->FItems[static_cast<size_t>(i)];
    if (a == nullptr || b == nullptr) RaiseMissingValue(i);
    int32_t result;
    if (IsCollatedValue(a))
      result = a->Compare(b, i + 1 == otherCount ? PartialLength : 0, CaseInsensitive,
                          a->Collation());
    else
      result = a->CompareInPlace(b, 0, false, 0);
    if (result != 0) return result;
  }
  return 0;
}

// The count goes first because ReadCount expects it there. A null slot raises only after the count
// and the earlier values have been written.
void TZQBValues::Save(TZQBMemoryStream& Stream) {
  Stream.WriteInteger(FCount);
  for (int32_t i = 0; i < FCount; ++i) {
    TZQBValue* value = FItems[static_cast<size_t>(i)];
    if (value == nullptr) RaiseMissingValue(i);
    value->Save(Stream);
  }
}

int32_t TZQBValues::ReadCount(TZQBMemoryStream& Stream, int32_t MinBytesPerItem) {
  if (Stream.Available() < 4) RaiseStreamReadError();
  const int32_t n = Stream.ReadInteger();
  // Every value takes at least its null flag, so a count beyond what is
  // left is a damaged stream, refused before anything is allocated.
  if (n < 0 || n > Stream.Available() / MinBytesPerItem) RaiseStreamReadError();
  return n;
}

// Loads into value objects that are already in the list and creates only the missing ones. A
// failure part way leaves the earlier positions with their new contents.
void TZQBValues::LoadValues(TZQBMemoryStream& Stream, int32_t NewCount) {
  FResetPending = true;
  for (int32_t i = FCount - 1; i >= NewCount; --i) {
    if (FOwnsValues) delete FItems[static_cast<size_t>(i)];
    FItems[static_cast<size_t>(i)] = nullptr;
  }
  // Lowered before SetCapacity, whose own shrinking branch then has nothing left to delete.
  if (NewCount < FCount) FCount = NewCount;
  SetCapacity(NewCount);
  // Positions beyond the old count are filled one by one, so that a failure
  // leaves Count covering exactly the slots that hold a value.
  for (int32_t i = 0; i < NewCount; ++i) {
    // A reference to the slot, so that a created value belongs to the list before its Load can
    // throw.
    TZQBValue*& slot = FItems[static_cast<size_t>(i)];
    if (slot == nullptr) {
      if (FOwnsValues) slot = CreateValue(i);
      // A list of references cannot make values: loading past them would
      // misread every later value.
      if (slot == nullptr) RaiseMissingValue(i);
    }
    if (i >= FCount) FCount = i + 1;
    slot->Load(Stream);
  }
}

void TZQBValues::Load(TZQBMemoryStream& Stream) {
  TZQBStreamRewind rewind(Stream);
  LoadValues(Stream, ReadCount(Stream, 1));
  // Reached only when every value has loaded; an exception leaves the guard without Done.
  rewind.Done();
}

// Binary search; the list must already be sorted by FindCollation and have no null slots. Returns
// 0 on a match, and with duplicates this may be any of them. Otherwise ValueIndex is the insertion
// position: in 10, 20, 30 a search for 25 probes 20, then 30, and ends at 2.
int32_t TZQBValues::FindValue(TZQBValue* Value, int32_t FindCollation, int32_t& ValueIndex) {
  ValueIndex = 0;
  if (FCount == 0) return 1;
  int32_t low = 0;
  int32_t high = FCount - 1;
  int32_t result = 1;
  while (low <= high) {
    ValueIndex = low + (high - low) / 2;
    result = FItems[static_cast<size_t>(ValueIndex)]->CompareInPlace(Value, 0, false,
                                                                     FindCollation);
    if (result < 0)
      low = ValueIndex + 1;
    else if (result > 0)
      high = ValueIndex - 1;
    else
      break;
  }
  // The last value probed was smaller, so the insertion position is behind it; searching 10, 20,
  // 30 for 35 gives 3, which equals Count.
  if (result < 0) ++ValueIndex;
  return result;
}

void TZQBValues::Sort(int32_t SortCollation) {
  if (FCount < 2) return;
  FResetPending = true;
  QuickSort(0, FCount - 1, SortCollation);
}

// Hoare partition around the middle value. Of the two parts the smaller is
// sorted recursively and the larger by looping, which keeps the stack depth
// logarithmic; the parts are disjoint, so the result is the same as sorting
// the left part first.
void TZQBValues::QuickSort(int32_t Low, int32_t High, int32_t SortCollation) {
  while (Low < High) {
    int32_t i = Low;
    int32_t j = High;
    // Held as a pointer to the value, so it stays the same pivot when the swaps move it to another
    // slot.
    TZQBValue* pivot = FItems[static_cast<size_t>(Low + (High - Low) / 2)];
    do {
      // Strict comparison makes both scans stop at values equal to the pivot, which keeps them
      // inside the range.
      while (FItems[static_cast<size_t>(i)]->CompareInPlace(pivot, 0, false, SortCollation) < 0)
        ++i;
      while (FItems[static_cast<size_t>(j)]->CompareInPlace(pivot, 0, false, SortCollation) > 0)
        --j;
      // Includes i == j: the swap then does nothing, but both indexes must still move on or the
      // outer loop would not end.
      if (i <= j) {
        std::swap(FItems[static_cast<size_t>(i)], FItems[static_cast<size_t>(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (j - Low < High - i) {
      if (Low < j) QuickSort(Low, j, SortCollation);
      Low = i;
    } else {
      if (i < High) QuickSort(i, High, SortCollation);
      High = j;
    }
  }
}

// ---- TZQBKeyValues --------------------------------------------------------------

TZQBKeyValues::TZQBKeyValues(int32_t CharacterSetToUse) : TZQBValues(CharacterSetToUse, false) {}

// The row ID is taken over only from another key list; from a plain value list the current one
// stays.
void TZQBKeyValues::Assign(TZQBValues* FromValues) {
  TZQBValues::Assign(FromValues);
  if (auto* key = dynamic_cast<TZQBKeyValues*>(FromValues); key != nullptr && key != this)
    SetRowID(key->GetRowID());
}

// Differs from the base version in using each column's own collation and direction, and in
// returning -1 when either list is empty, even if both are.
int32_t TZQBKeyValues::Compare(TZQBValues* ValuesToCompare, int32_t PartialLength,
                               bool CaseInsensitive) {
  const int32_t otherCount = ValuesToCompare->Count();
  const int32_t n = std::min(FCount, otherCount);
  if (n == 0) return -1;
  for (int32_t i = 0; i < n; ++i) {
    TZQBValue* a = FItems[static_cast<size_t>(i)];
    TZQBValue* b = ValuesToCompare->Items(i);
    if (a == nullptr || b == nullptr) RaiseMissingValue(i);
    int32_t result;
    if (IsCollatedValue(a))
      result = a->Compare(b, i + 1 == otherCount ? PartialLength : 0, CaseInsensitive,
                          GetColumnCollation(i));
    else
      result = a->CompareInPlace(b, 0, false, 0);
    // In a descending column 5 against 3 compares as positive and is returned as negative, so 5
    // sorts first.
    if (result != 0) return GetColumnDescending(i) ? -result : result;
  }
  return 0;
}

void TZQBKeyValues::Save(TZQBMemoryStream& Stream) {
  TZQBValues::Save(Stream);
  Stream.WriteInteger(GetRowID());
}

void TZQBKeyValues::Load(TZQBMemoryStream& Stream) {
  TZQBStreamRewind rewind(Stream);
  // The values and the 4-byte row ID behind them.
  const int32_t n = ReadCount(Stream, 1);
  // With one byte as the minimum per value, three values need at least 7 bytes here; 6 left gives
  // 3 > 2 and raises before any value is touched.
  if (n > Stream.Available() - 4) RaiseStreamReadError();
  LoadValues(Stream, n);
  // Checked again because the values may have taken more than their minimum of one byte each.
  if (Stream.Available() < 4) RaiseStreamReadError();
  // Set last, so a failed load keeps the old row ID even though some values may already have
  // changed.
  SetRowID(Stream.ReadInteger());
  rewind.Done();
}
