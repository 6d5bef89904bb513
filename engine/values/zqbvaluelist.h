// Value lists: TZQBValues, the ordered list of TZQBValue references under
// every multi-value structure (rows, IN lists, parameters, cursor keys,
// index keys), and TZQBKeyValues, an index key whose positions carry a
// collation and a direction and which carries a row ID.
//
// Invariants: Count <= Capacity; Capacity is a multiple of 8; the slots from
// Count to Capacity - 1 hold no value. Ownership is fixed per class at
// construction: an owning list frees its values (last to first) when it is
// destroyed, shrunk or reloaded shorter; a list of references (OwnsValues
// false) points at values owned elsewhere and must not outlive them. Delete
// and DeleteAll free nothing, whoever owns the value.
//
// Stream form (Save / Load), little-endian, at the stream's position:
//
//   field      size   content
//   count      4      Int32 number of values n
//   values     ...    n values in the value stream form (zqbvalue.h)
//   row ID     4      Int32, key lists only
//
// The form names no types: the reader's values must already carry the
// types that were saved. Load refuses a stream that ends early or whose
// count cannot fit in what is left: it raises EZQBPlainException "Stream
// read error" and puts the stream's position back where the list began;
// values loaded before the failing one keep what they read.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/foundation/zqbcommon.h"

class TZQBMemoryStream;
class TZQBRowValues;
class TZQBValue;

using TZQBValuesArray = std::vector<TZQBValue*>;

class TZQBValues : public TZQBBaseObject {
 public:
  // An owning list with the character set handed to the values it creates.
  explicit TZQBValues(int32_t CharacterSetToUse);
  ~TZQBValues() override;
  TZQBValues(const TZQBValues&) = delete;
  TZQBValues& operator=(const TZQBValues&) = delete;

  int32_t CharacterSet() const { return FCharacterSet; }
  bool OwnsValues() const { return FOwnsValues; }
  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return FCapacity; }
  // The value at Index (0 <= Index < Count; std::out_of_range otherwise).
  // Inline: row copies and resets ask it for every column.
  TZQBValue* Items(int32_t Index) const {
    if (Index < 0 || Index >= FCount) [[unlikely]]
      RaiseIndexError();
    return FItems[static_cast<size_t>(Index)];
  }
  // The row values list whose row buffer holds these values in place (a
  // TZQBRowValues answers itself), else nullptr: lets a row comparison see
  // without a cast that the other side is a row of its columns.
  TZQBRowValues* SlotRows() const { return FSlotRows; }

  // Value rounded up to a multiple of 8; nothing when equal. Shrinking below
  // Count frees the values beyond it (from the end) when the list owns them
  // and Count becomes the new capacity; growing clears the new slots.
  void SetCapacity(int32_t Value);

  // ---- Virtual operations ---------------------------------------------------
  // Factory of the value for a position; the base makes none (nullptr).
  virtual TZQBValue* CreateValue(int32_t Index);
  // Class constant: True here. The constructor reads it through the
  // protected constructor's argument (a virtual call there would not reach
  // a subclass), so a subclass passes its own answer there as well.
  virtual bool GetDefaultOwnsValues() const { return true; }
  // Sets Count without touching the slots (the capacity grows when needed).
  virtual void SetCount(int32_t Value);
  // Count grows by one and Value takes the last slot.
  virtual void Add(TZQBValue* Value);
  // 0 <= InsertPos <= Count: the values from InsertPos move up one slot.
  virtual void Insert(int32_t InsertPos, TZQBValue* Value);
  // Nothing when the list is empty; otherwise the values after DeletePos
  // move down and Count drops by one. The removed value is not freed.
  virtual void Delete(int32_t DeletePos);
  // Clears the slots and sets Count to 0, freeing nothing.
  virtual void DeleteAll();
  // Sets every value NULL; the list keeps its values.
  virtual void Clear();
  // An owning list assigns value by value for the first Min(Count,
  // FromValues.Count) positions and keeps its Count. A list of references
  // copies FromValues' references into its first FromValues.Count slots and
  // clears the slots from its own Count on; its Count is not changed.
  virtual void Assign(TZQBValues* FromValues);
  // Position by position below Min(Count, Other.Count); the first non-zero
  // result decides, else 0 whatever the counts. Character values and CLOBs
  // compare under their own collation with CaseInsensitive, and with
  // PartialLength only at the last position of ValuesToCompare; every other
  // type with 0, False and collation 0.
  virtual int32_t Compare(TZQBValues* ValuesToCompare, int32_t PartialLength, bool CaseInsensitive);
  // The stream form above.
  virtual void Save(TZQBMemoryStream& Stream);
  virtual void Load(TZQBMemoryStream& Stream);

  // Binary search over a list sorted by Sort with the same collation. The
  // result is the last comparison (item against Value): 0 found at
  // ValueIndex; otherwise ValueIndex is where Value would be inserted.
  // An empty list answers 1 with ValueIndex 0.
  int32_t FindValue(TZQBValue* Value, int32_t FindCollation, int32_t& ValueIndex);
  // Quicksort of the values in ascending order under SortCollation; the
  // order of equal values is not kept.
  void Sort(int32_t SortCollation);

 protected:
  TZQBValues(int32_t CharacterSetToUse, bool DefaultOwnsValues);

  // Frees every value, from the last to the first, when the list owns them.
  void FreeValues();
  // Character value or CLOB: compared with a collation and partial length.
  static bool IsCollatedValue(TZQBValue* Value);
  // Reads a 32-bit count that must fit in what is left of the stream.
  static int32_t ReadCount(TZQBMemoryStream& Stream, int32_t MinBytesPerItem);
  // The body of Load after the count: fits the list to Count values and
  // loads each one.
  void LoadValues(TZQBMemoryStream& Stream, int32_t NewCount);
  // std::out_of_range for an index outside the list.
  [[noreturn]] static void RaiseIndexError();

  // Set at construction.
  int32_t FCharacterSet;
  bool FOwnsValues;

  // Slots (FItems.size() == FCapacity).
  TZQBValuesArray FItems;
  int32_t FCapacity = 0;
  int32_t FCount = 0;
  // Set by TZQBRowValues to itself.
  TZQBRowValues* FSlotRows = nullptr;
  // Whether a row values list's Reset has anything to do: set by every
  // change of the slots here and, for a row values list, by each of its
  // values when it takes on state that Reset clears (Modified, a loaded
  // large-object stream, an evaluated computed result); cleared only by
  // that Reset (TZQBRowValues::Reset).
  bool FResetPending = true;

 private:
  void QuickSort(int32_t Low, int32_t High, int32_t SortCollation);
};

// An index key: positions carry the collation and direction of the index's
// columns (supplied by the subclass) and the key carries a row ID. The list
// does not own its values.
class TZQBKeyValues : public TZQBValues {
 public:
  explicit TZQBKeyValues(int32_t CharacterSetToUse);

  bool GetDefaultOwnsValues() const override { return false; }
  virtual int32_t GetColumnCollation(int32_t Index) = 0;
  virtual bool GetColumnDescending(int32_t Index) = 0;
  virtual int32_t GetRowID() = 0;
  virtual void SetRowID(int32_t Value) = 0;
  int32_t RowID() { return GetRowID(); }

  // The list assignment, then the row ID when FromValues is a key.
  void Assign(TZQBValues* FromValues) override;
  // n = Min(Count, Other.Count); n = 0 gives -1. Position by position:
  // character values and CLOBs under GetColumnCollation(i), CaseInsensitive
  // and PartialLength at the last position of ValuesToCompare; others with
  // 0, False, 0. The first non-zero result decides, negated for a
  // descending column; the row ID takes no part.
  int32_t Compare(TZQBValues* ValuesToCompare, int32_t PartialLength,
                  bool CaseInsensitive) override;
  // The list form followed by the Int32 row ID.
  void Save(TZQBMemoryStream& Stream) override;
  void Load(TZQBMemoryStream& Stream) override;
};
