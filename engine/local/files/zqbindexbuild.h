// Bulk index build: fills one empty index of the index file from a whole set
// of entries at once instead of inserting them one by one. The entries (key
// bytes as a page holds them, row ID, row number) are collected, sorted in
// the index's entry order, and written bottom-up as a finished tree: the
// leaves in key order, then each level of pages with children over the one
// below, up to the root. The pages are the maintenance code's pages (the
// same key and row entries, separators that are copies of each child's
// first entry, the leaf chain linked both ways, the counters of the index
// header), so the navigator, the verifier and later inserts and deletes
// take the tree as it is. See README, Index builds.
//
// Entry order: the key columns compared from their bytes as the page
// searches compare them (TZQBSlotComparator for fixed-width columns, the
// column's collation over the stored text for character columns, a
// descending column negated), then the row ID (non-unique indexes), then
// the row number. Sort does not compare entries one pair at a time: it
// gives each entry a sort key, bytes that compare as the entries do (per
// column a presence byte, then the value's bytes in order or the text's
// collation sort key, AppendCollatedSortKey, all inverted for a descending
// column; then the row ID and the row number in order), and sorts the
// entries by their keys' first eight bytes, the entries of equal ones by
// the next eight, and so on (see Sort). Duplicates are what an entry-by-entry build in row order
// would refuse: of the entries with equal keys (unique index) or equal key
// and row ID (others) the one of the lowest row number is kept, the others
// are the duplicate rows; a text index drops them silently.
//
// Page fill: every page is filled to FillPercent of the room after its
// header, so that later inserts do not split every page at once; the last
// page of a level takes half of its left neighbour's entries when it would
// hold fewer than MinKeyCount rows.
//
// Writing: the tree's pages take the free list's pages first and then new
// pages at the end of the file, and are written past the cache
// (TZQBTableFileManager::BeginDirectWrites) with one flush of the file and
// one header commit at the end. The caller keeps the file's way back (a
// backup copy, fresh files or a repair): a build cut short leaves the
// Writing flag on disk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/local/files/zqbindexfile.h"

class TZQBIndexManager;
class TZQBIndexKey;

class TZQBIndexBuilder {
 public:
  // Leaves and pages with children are filled to this share of the room
  // after their header.
  static constexpr int32_t FillPercent = 90;

  // Makes IndexNumber the manager's active index; the index must be empty
  // when Write is called.
  TZQBIndexBuilder(TZQBIndexManager* Manager, int32_t IndexNumber);
  ~TZQBIndexBuilder();
  TZQBIndexBuilder(const TZQBIndexBuilder&) = delete;
  TZQBIndexBuilder& operator=(const TZQBIndexBuilder&) = delete;

  // Whether every key column of Index compares from its bytes: fixed-width
  // types and character columns (and every text index). Others are built
  // entry by entry.
  static bool Supports(TZQBIndexDefinition* Index, int32_t CharacterSet);

  int32_t KeySize() const { return FKeySize; }
  void Reserve(int64_t Entries);
  // A new entry with RowID and Number; the returned KeySize bytes (zeroed)
  // take its key as a page holds it.
  uint8_t* AddEntry(int32_t RowID, int32_t Number);
  int64_t EntryCount() const { return FCount; }

  // Sorts the entries and sets the duplicates aside.
  void Sort();
  // The row numbers of the duplicate rows, ascending (after Sort).
  const std::vector<int32_t>& DuplicateRows() const { return FDuplicateRows; }
  // Writes the sorted entries but the duplicates as the active index's tree
  // and commits the file (Durable: flushed to the disk).
  void Write(bool Durable);

  // The order of two keys (KeySize bytes each): -1, 0 or 1.
  int32_t CompareKeys(const uint8_t* A, const uint8_t* B) const;

 private:
  struct TColumn;
  struct TItem {
    const uint8_t* Key;
    int32_t RowID;
    int32_t Number;
  };
  struct TLevel {
    std::vector<TItem> Items;
    // Page j holds Items[Bounds[j]] .. Items[Bounds[j + 1] - 1].
    std::vector<size_t> Bounds;
    std::vector<int32_t> Numbers;
    bool Leaf = false;
  };

  // An entry's place in the sort: eight bytes of its sort key from the
  // depth being sorted, as a big-endian number (zeros past the key's end),
  // and the entry's index.
  struct TSortItem {
    uint64_t Digit;
    uint32_t Entry;
  };

  const uint8_t* EntryAt(int64_t Index) const {
    return FEntries.data() + FLead + size_t(Index) * size_t(FStride);
  }
  // Appends the sort key of a column's slot; false when a column of plain
  // ranks meets a text outside them.
  bool AppendColumnKey(TColumn& Column, const uint8_t* Slot);
  void BuildSortKeys();
  uint64_t DigitOf(uint32_t Entry, size_t Depth) const;
  // Sorts Items by their digits alone.
  static void SortDigits(TSortItem* Items, size_t Count, std::vector<TSortItem>& Scratch);
  // Whether two entries' keys are equal (their sort keys but the tails).
  bool SameKey(uint32_t A, uint32_t B) const;
  // Points the leaves of each run of equal keys (SameAsBefore: a leaf's key
  // equals the one before it) at one entry's key bytes.
  void ShareGroupKeys(const std::vector<bool>& SameAsBefore);
  static int32_t RowIDOf(const uint8_t* Entry, int32_t KeySize);
  static int32_t NumberOf(const uint8_t* Entry, int32_t KeySize);
  void Paginate(TLevel& Level) const;
  int64_t PageBytes(const TLevel& Level, size_t First, size_t Last, int32_t HeaderSize) const;
  void WriteLevel(const TLevel& Level, bool Root);

  TZQBIndexManager* FManager;
  TZQBIndexDefinition* FIndex;
  int32_t FKeySize = 0;
  int32_t FStride = 0;
  // Bytes before the first entry in FEntries (0 or 1).
  int32_t FLead = 0;
  bool FUniqueKeys = false;
  bool FTextIndex = false;
  int32_t FKeyStreamSize = 0;
  int32_t FRowStreamSize = 0;
  int32_t FPageSize = 0;
  std::vector<TColumn> FColumns;
  std::vector<uint8_t> FEntries;
  int64_t FCount = 0;
  // The entries' sort keys, one after the other: entry i's from
  // FSortKeyStarts[i] to FSortKeyStarts[i + 1]; the last FTailSize bytes are
  // its row ID (non-unique indexes) and row number.
  std::string FSortKeys;
  std::vector<size_t> FSortKeyStarts;
  int32_t FTailSize = 4;
  std::vector<const uint8_t*> FSorted;
  std::vector<TItem> FLeaves;
  std::vector<int32_t> FDuplicateRows;
  // Aligned copies of the UTF-16 texts being compared.
  mutable std::u16string FUnitsA;
  mutable std::u16string FUnitsB;
};
