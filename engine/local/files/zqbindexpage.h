// Index pages and keys: TZQBIndexPage is one numbered buffer of the index
// file (zqbindexfile.h for the bytes) that knows the entry shape of its
// index and keeps a few derived figures (row count, the rows before each
// key, the total size) so that entries are found and moved without being
// decoded. TZQBIndexKey is a cursor on one entry of a page whose column
// values read and write the page bytes in place. The page-level operations
// of the B+-tree are here: binary searches of several kinds, insertion and
// deletion of one entry, splitting an overflowing page and merging a page
// into its left neighbour. Taking pages from the cache, linking neighbours
// and updating parents is the navigator's work; page allocation and the
// counters are the manager's (zqbindexmgr.h).
//
// Invariants of a page in memory (LoadFlag set):
//   KeyRowCounts[i] = row entries before key i (non-unique; KeyCount + 1
//   slots are valid, the last = RowCount); RowCount = KeyCount in a unique
//   index; TotalPageSize = header + KeyCount x KeyStreamSize + RowCount x
//   RowStreamSize. After InsertKey a page may exceed the page size
//   (Overflowed) until its caller splits it; on disk it never does.
//
// Search results are sign(page key - search values): -1 the page's key is
// smaller, 0 equal, 1 greater. In a page with children the searches leave
// the key on the separator whose child is searched next; in a leaf on the
// first entry not smaller (SearchNext: greater) than the values, or on the
// last entry with -1 when there is none.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/local/files/zqbindexfile.h"
#include "engine/local/files/zqbtablefile.h"
#include "engine/values/zqbvaluelist.h"

class TZQBIndexManager;
class TZQBIndexPage;
class TZQBSparseBitmap;

// Little-endian words and integers of page bytes (callers bound the
// offsets): the page code and the bulk builder read and write entries with
// them.
namespace zqbindexbytes {
inline uint16_t LoadWord(const uint8_t* P) { return uint16_t(P[0] | (P[1] << 8)); }
inline int32_t LoadInteger(const uint8_t* P) {
  return int32_t(uint32_t(P[0]) | (uint32_t(P[1]) << 8) | (uint32_t(P[2]) << 16) |
                 (uint32_t(P[3]) << 24));
}
inline void StoreWord(uint8_t* P, int32_t Value) {
  P[0] = uint8_t(Value & 0xFF);
  P[1] = uint8_t((Value >> 8) & 0xFF);
}
inline void StoreInteger(uint8_t* P, int32_t Value) {
  const uint32_t v = uint32_t(Value);
  P[0] = uint8_t(v & 0xFF);
  P[1] = uint8_t((v >> 8) & 0xFF);
  P[2] = uint8_t((v >> 16) & 0xFF);
  P[3] = uint8_t((v >> 24) & 0xFF);
}
}  // namespace zqbindexbytes

// ---- Key: a position on one page ------------------------------------------------------
class TZQBIndexKey : public TZQBKeyValues {
 public:
  // Capacity = the index's columns; one key value per column, with slot
  // offsets 0 and then running sums of (source Size + 1).
  TZQBIndexKey(int32_t CharacterSetToUse, TZQBIndexDefinition* Owner);
  ~TZQBIndexKey() override;

  TZQBIndexDefinition* OwnerIndex() const { return FOwnerIndex; }
  TZQBIndexPage* IndexPage() const { return FIndexPage; }
  // Points the key at Value (nullptr: no page) and recomputes its offsets;
  // the key keeps its key and row index (callers move it after).
  void SetIndexPage(TZQBIndexPage* Value);
  // SetIndexPage(Value) and First, the offsets computed once.
  void SetIndexPageFirst(TZQBIndexPage* Value);
  // SetIndexPage(Value) and MoveTo(KeyIndex), the offsets computed once;
  // a key index outside the page's keys stands for the first.
  void SetIndexPageAt(TZQBIndexPage* Value, int32_t KeyIndex);
  // SetIndexPage(Value) on key KeyIndex, row RowIndex (callers give an
  // entry of the page), the offsets computed once.
  void SetIndexPageAtRow(TZQBIndexPage* Value, int32_t KeyIndex, int32_t RowIndex) {
    FIndexPage = Value;
    FKeyIndex = KeyIndex;
    FRowIndex = RowIndex;
    CalculateOffsets();
  }
  // Points the key at Value (not nullptr), key 0 row 0, without computing
  // its offsets or binding its values: only for a caller whose next step on
  // the key places it (First, Last, MoveTo, or a page search, which places
  // the key before it reads it), such as a descent's level.
  void SetIndexPageUnplaced(TZQBIndexPage* Value) {
    FIndexPage = Value;
    FKeyIndex = 0;
    FRowIndex = 0;
  }
  int32_t KeyIndex() const { return FKeyIndex; }
  int32_t RowIndex() const { return FRowIndex; }
  // Byte offset of the current key entry in the page.
  int32_t PageOffset() const { return FPageOffset; }
  // The key size.
  int32_t KeyOffset() const { return FKeyOffset; }
  // Byte offset of the current row entry; 0 in unique indexes and empty
  // pages.
  int32_t RowIDPageOffset() const { return FRowIDPageOffset; }

  // Unique: the Int32 after the key; non-unique: the Int32 at the row entry
  // + 4 (the row number in a leaf, the child page otherwise).
  int32_t Number();
  void SetNumber(int32_t Value);
  // Unique: 1 (writes ignored); non-unique: the key's UInt16 row count.
  int32_t RowCount();
  void SetRowCount(int32_t Value);
  // Unique: 0 (writes ignored); non-unique: the Int32 of the row entry.
  int32_t GetRowID() override;
  void SetRowID(int32_t Value) override;
  int32_t GetColumnCollation(int32_t Index) override;
  bool GetColumnDescending(int32_t Index) override;
  TZQBValue* CreateValue(int32_t Index) override;
  bool GetDefaultOwnsValues() const override { return true; }
  // Zeroes the key bytes of the current key entry and, non-unique, the
  // RowID of the current row entry.
  void Clear() override;

  // ---- Moves (offsets only; nothing is read) -----------------------------------------
  // Key 0, row 0 (an empty page: key 0, row offset 0).
  void First();
  // The last key, its last row (an empty page: as First).
  void Last();
  // The next row of the key, else row 0 of the next key; False (position
  // kept) at the last row of the last key.
  bool Next();
  // The previous row, else the last row of the previous key; False at key
  // 0 row 0.
  bool Prior();
  void MoveTo(int32_t NewKeyIndex);
  void MoveToRow(int32_t NewRowIndex);
  void FirstRow();
  void LastRow();
  // Takes over the position of another key on the same page.
  void MoveToKey(TZQBIndexKey* KeyToUse);
  // On key 0 row 0.
  bool OnFirstEntry() const { return FKeyIndex == 0 && FRowIndex == 0; }
  // On the last row of the last key (also on an empty page).
  bool OnLastEntry();

  // Binary search over the current key's rows by RowID: 0 found; -1 not
  // found, on the last row probed, whose RowID is smaller; 1 not found, on
  // a row whose RowID is larger (also for a key without rows). Unique: 0.
  int32_t SearchRow(int32_t SearchRowID);
  // As SearchRow, but -1 moves one row on: the insertion point (possibly
  // one past the key's last row). Unique: 0.
  int32_t SearchRowForInsert(int32_t SearchRowID);
  void IncRowCount(int32_t IncrementBy = 1);
  void DecRowCount(int32_t IncrementBy = 1);
  // Whether any, or all, of the first NumKeyValues values are NULL (AllNull
  // of none is True, AnyNull False).
  bool AnyNull(int32_t NumKeyValues);
  bool AllNull(int32_t NumKeyValues);
  // From the current row to the key's last row, sets the bit of each row
  // entry's Number not above the bitmap's BitCount; leaves the key on its
  // last row. SetPriorBitmapValue: down to row 0, leaving the key there.
  void SetNextBitmapValue(TZQBSparseBitmap* Bitmap);
  void SetPriorBitmapValue(TZQBSparseBitmap* Bitmap);
  // From the current row to the key's last row (Forward) or down to its row
  // 0, the row entries whose Number lies in 1 .. MaxNumber, read straight
  // from the page; leaves the key on the last row passed. A Number below 1
  // stops the count on that row.
  int32_t CountKeyRows(bool Forward, int32_t MaxNumber);

  // Recomputes PageOffset and RowIDPageOffset and rebinds the values.
  void CalculateOffsets();

 private:
  TZQBIndexKeyValue* KeyValue(int32_t Index) const;

  TZQBIndexDefinition* FOwnerIndex;
  // The index columns' Collation and Descending, taken once at construction
  // as the key values take their types (an index keeps its columns).
  std::vector<int32_t> FColumnCollations;
  std::vector<bool> FColumnDescending;
  TZQBIndexPage* FIndexPage = nullptr;
  int32_t FKeyIndex = 0;
  int32_t FRowIndex = 0;
  int32_t FPageOffset = 0;
  int32_t FKeyOffset = 0;
  int32_t FRowIDPageOffset = 0;
};

// ---- Page ----------------------------------------------------------------------------
// A search of one column of 32-bit or 64-bit signed numbers by a value
// that is not NULL, prepared once for every page of a descent
// (TZQBIndexPage::PrepareNumberSearch): the column's width and offset in
// the key entry, its direction and the search value.
struct TZQBIndexNumberSearch {
  int32_t Width = 0;
  int32_t Offset = 0;
  bool Descending = false;
  int64_t Value = 0;
};

class TZQBIndexPage : public TZQBTableFileBuffer {
 public:
  // OwnerIndex := the manager's active index. Without ZeroFilled the page's
  // bytes start as the allocator gives them (see TZQBTableFileBuffer): for a
  // private copy that only Assign fills, and a page a read from the file
  // fills.
  explicit TZQBIndexPage(TZQBIndexManager* Owner, bool ZeroFilled = true);
  ~TZQBIndexPage() override;
  // A page made without ZeroFilled whose bytes may reach the file: nothing
  // reads a page past TotalPageSize, so its bytes there are zeroed only when
  // it is first saved (before its first write), not when it is made. A
  // cache's new pages and the savepoint images are made so; most images
  // never reach the file.
  void ZeroTailWhenSaved() { FZeroTailWhenSaved = true; }

  TZQBIndexManager* IndexManager() const { return FIndexManager; }
  TZQBIndexDefinition* OwnerIndex() const { return FOwnerIndex; }
  bool UniqueKeys() const { return FUniqueKeys; }
  int32_t PageType() const { return FPageType; }
  // Recomputes the header and stream sizes; marks modified on a change.
  void SetPageType(int32_t Value);
  // Types 2 and 3 / types 0 and 3.
  bool IsLeaf() const { return FPageType >= ZQBIndexExternalPage; }
  bool IsRoot() const {
    return FPageType == ZQBIndexRootPage || FPageType == ZQBIndexRootExternalPage;
  }
  int32_t KeyStreamSize() const { return FKeyStreamSize; }
  int32_t RowStreamSize() const { return FRowStreamSize; }
  int32_t PriorNumber() const { return FPriorNumber; }
  // Marks modified on a change.
  void SetPriorNumber(int32_t Value);
  int32_t KeyCount() const { return FKeyCount; }
  // Marks modified on a change; grows KeyRowCounts (non-unique).
  void SetKeyCount(int32_t Value);
  int32_t RowCount() const { return FRowCount; }
  // Rows before key Index (0 <= Index <= KeyCount); Index itself in a
  // unique index.
  int32_t KeyRowCount(int32_t Index) const {
    return FUniqueKeys ? Index : FKeyRowCounts[static_cast<size_t>(Index)];
  }
  const std::vector<int32_t>& KeyRowCounts() const { return FKeyRowCounts; }
  int32_t TotalPageSize() const { return FTotalPageSize; }
  // The index file's page size.
  int32_t PageSize() const;
  // (page size - header size) div (KeyStreamSize + RowStreamSize).
  int32_t MaxKeyCount() const;
  int32_t MinKeyCount() const { return MaxKeyCount() / 2; }
  bool Overflowed() const { return FTotalPageSize > PageSize(); }
  // Row entries, not key entries, are counted.
  bool Underflowed() const { return FRowCount < MinKeyCount(); }
  // A leaf that a removal leaves below a quarter of MaxKeyCount rows (at
  // least one row) is merged into its left neighbour when that has room.
  // Between a quarter and the minimum a leaf stays as it is, its neighbour
  // not read: a tree built or loaded in key order stands at or near the
  // minimum, and every other removal there would read a neighbour. Any
  // fill is a sound page (verification and the other rules take every
  // page as it is).
  int32_t MergeKeyCount() const { return std::max(MaxKeyCount() / 4, 1); }
  bool MergeWanted() const { return FRowCount < MergeKeyCount(); }
  // False when the page's header, as loaded, cannot describe a page of its
  // index (a type beyond 3, or entries beyond the page); InvalidText then
  // gives the corrupt error's detail. Only headers read from disk can be
  // invalid.
  bool Valid() const { return FValid; }
  std::u16string InvalidText();

  // ---- Buffer overrides ------------------------------------------------------------
  // 11 for page types 2 and 3, else 7.
  int32_t GetHeaderSize() override;
  // NextNumber, page type, PriorNumber (types 2, 3), KeyCount.
  void Save(TZQBMemoryStream& Stream) override;
  // The header fields; then RowCount, KeyRowCounts and TotalPageSize from
  // the key entries.
  void Load(TZQBMemoryStream& Stream) override;
  // The buffer base; OwnerIndex := the active index, type 3, no entries.
  void Initialize() override;
  // The buffer's fields, its bytes up to TotalPageSize, then the page's
  // fields (FromBuffer must be a page).
  void Assign(TZQBTableFileBuffer* FromBuffer) override;
  void Assign(TZQBIndexPage* FromPage) { Assign(static_cast<TZQBTableFileBuffer*>(FromPage)); }
  // As Assign, of the bytes up to TotalPageSize only those from Offset on.
  void AssignFrom(TZQBTableFileBuffer* FromBuffer, int32_t Offset) override;
  // The bytes up to FromBuffer's TotalPageSize.
  int32_t AssignedByteCount(TZQBTableFileBuffer* FromBuffer) override;
  // The buffer comparison, and page type, PriorNumber, KeyCount, RowCount.
  bool Compare(TZQBTableFileBuffer* BufferToCompare) override;
  bool Compare(TZQBIndexPage* PageToCompare) {
    return Compare(static_cast<TZQBTableFileBuffer*>(PageToCompare));
  }

  // ---- Page operations ---------------------------------------------------------------
  // Page size - own TotalPageSize >= Page's TotalPageSize.
  bool HasRoomFor(TZQBIndexPage* Page);
  // Ordinal of Key's entry within the page: KeyIndex (unique), else the
  // rows before the key + RowIndex.
  int32_t GetSequencePosition(TZQBIndexKey* Key);

  using TNumberSearch = TZQBIndexNumberSearch;
  // Prepares Search for SearchValues with Key's layout (any key of the
  // index); false for any other search, which every page prepares itself.
  static bool PrepareNumberSearch(TZQBIndexKey* Key, TZQBValues* SearchValues,
                                  TNumberSearch& Search);

  // Searches (all but SearchKeyForInsert raise 601 "The index page is
  // empty" on a page without keys). Key must point at this page. Number:
  // the search prepared for the values (nullptr: prepared here).
  int32_t Search(TZQBValues* SearchValues, bool CaseInsensitive, TZQBIndexKey* Key,
                 const TNumberSearch* Number = nullptr);
  int32_t SearchPartial(TZQBValues* SearchValues, int32_t PartialLength, bool CaseInsensitive,
                        bool UseSequentialSearch, TZQBIndexKey* Key);
  int32_t SearchNext(TZQBValues* SearchValues, bool CaseInsensitive, TZQBIndexKey* Key);
  int32_t SearchNextPartial(TZQBValues* SearchValues, int32_t PartialLength, bool CaseInsensitive,
                            bool UseSequentialSearch, TZQBIndexKey* Key);
  int32_t SearchRangeStartKey(TZQBValues* SearchKeyValues, TZQBIndexKey* Key);
  int32_t SearchRangeEndKey(TZQBValues* SearchKeyValues, TZQBIndexKey* Key);
  // The exact entry: key columns and the RowID of SearchKeyValues.
  int32_t SearchKey(TZQBKeyValues* SearchKeyValues, TZQBIndexKey* Key,
                    const TNumberSearch* Number = nullptr);
  // The insertion point (no empty-page check).
  int32_t SearchKeyForInsert(TZQBKeyValues* SearchKeyValues, TZQBIndexKey* Key);
  // The first row of the last key.
  int32_t SearchLast(TZQBIndexKey* Key);

  // Adds the entry (key values and RowID of NewValues, NewNumber); NewKey
  // must point at this page and is left on the new entry. A duplicate raises
  // 601 "The index I contains duplicate keys", except in a text index, where
  // it changes nothing. Counts the entry in the manager (types 1, 2, 3).
  void InsertKey(TZQBKeyValues* NewValues, int32_t NewNumber, TZQBIndexKey* NewKey);
  // As InsertKey, for a NewKey that SearchKey of the same NewValues has just
  // left on this page with SearchResult: a unique index inserts there
  // without searching again; others search as InsertKey does.
  void InsertKeyAfterSearch(TZQBKeyValues* NewValues, int32_t NewNumber, TZQBIndexKey* NewKey,
                            int32_t SearchResult);
  // As InsertKey, for a NewKey that SearchKeyForInsert of the same NewValues
  // has just left on this page with SearchResult: the entry goes there
  // without a second search.
  void InsertKeyAfterInsertSearch(TZQBKeyValues* NewValues, int32_t NewNumber,
                                  TZQBIndexKey* NewKey, int32_t SearchResult);
  // Removes the entry ExistingKey is on; uncounts it in the manager.
  void DeleteKey(TZQBIndexKey* ExistingKey);
  // Rewrites the entry ExistingKey is on with the key values and RowID of
  // NewValues, keeping its Number, when that keeps the page in order by
  // itself. The caller knows NewValues sorts between the entries before and
  // after it (a separator whose child's first entry changed); a unique page
  // then always can, a non-unique one only when the key values stay the
  // same (only the RowID changes). False: nothing was changed, the caller
  // deletes and inserts.
  bool ReplaceKey(TZQBIndexKey* ExistingKey, TZQBIndexKey* NewValues);
  // Moves the upper part of this page into NewPage, an empty page of the
  // matching kind. Non-unique pages may split inside one key's rows: the
  // key then heads NewPage with the remaining row count.
  void Split(TZQBIndexPage* NewPage);
  // Appends every entry of this page to MergePage, its left neighbour, and
  // leaves this page empty. MergeAdjustKeyCount 1: this page's first key
  // equals MergePage's last key, whose row count the caller has raised.
  void Merge(TZQBIndexPage* MergePage, int32_t MergeAdjustKeyCount);
  // From Key's entry, the run of entries (Direction 1 forward, else
  // backward) whose Numbers continue N, N + 1, ... (backward N, N - 1, ...),
  // at most MaxReadAhead; the first entry counts. A run of two or more that
  // reaches the page's end gives MaxReadAhead; the page's last entry alone
  // gives 1.
  int32_t GetReadAhead(TZQBIndexKey* Key, int32_t Direction, int32_t MaxReadAhead);

  // RowCount, KeyRowCounts and TotalPageSize from the key entries.
  void CalculateFigures();
  // Debug check: the figures agree with the key entries and the entries
  // lie within the buffer.
  bool CheckInvariants() const;
  // 601 "The index page is empty".
  [[noreturn]] void RaiseEmptyError();

 private:
  // Header and stream sizes from the owner index and the page type.
  void CalculateSizes();
  // The bytes of a key entry and of a row entry of the index's pages.
  static int32_t KeyStreamSizeOf(TZQBIndexDefinition* Index);
  static int32_t RowStreamSizeOf(TZQBIndexDefinition* Index);
  // The page's memory: a page and the entry that overflows it before its
  // split, so that an insert does not grow the buffer then.
  static int32_t StreamCapacity(TZQBIndexManager* Owner);
  void GrowKeyRowCounts(int32_t Needed);
  // The buffer stream holds at least Size bytes.
  void EnsureStreamSize(int32_t Size);
  // UInt16 row count of key Index, read from its entry.
  int32_t StoredRowCount(int32_t Index) const;
  void WriteStoredRowCount(int32_t Index, int32_t Value);
  int32_t KeyEntryOffset(int32_t Index) const {
    return GetHeaderSizeFor() + Index * FKeyStreamSize;
  }
  int32_t RowEntryOffset(int32_t RowPosition) const {
    return GetHeaderSizeFor() + FKeyCount * FKeyStreamSize + RowPosition * FRowStreamSize;
  }
  int32_t GetHeaderSizeFor() const { return FHeaderSize; }
  // Opens Count bytes at Offset, moving the bytes up to UsedSize; closes
  // them again.
  void OpenSpace(int32_t Offset, int32_t Count, int32_t UsedSize);
  void CloseSpace(int32_t Offset, int32_t Count, int32_t UsedSize);
  // The binary search of every search kind over the key entries.
  int32_t BinarySearch(TZQBValues* SearchValues, int32_t PartialLength, bool CaseInsensitive,
                       bool FirstGreater, TZQBIndexKey* Key);
  // The same with the search values prepared once and the key entries read
  // straight from the page (fixed-width and text columns); false (Key
  // untouched) when a column is of another kind.
  bool BinarySearchPrepared(TZQBValues* SearchValues, int32_t PartialLength, bool CaseInsensitive,
                            bool FirstGreater, TZQBIndexKey* Key, int32_t& Result);
  // The same without placing Key (only its values' layout is read): the
  // key index it would be left on, in KeyIndex.
  bool BinarySearchPreparedAt(TZQBValues* SearchValues, int32_t PartialLength,
                              bool CaseInsensitive, bool FirstGreater, TZQBIndexKey* Key,
                              int32_t& KeyIndex, int32_t& Result,
                              const TNumberSearch* Number = nullptr);
  // Search and SearchKey of a page of unique keys by the prepared search,
  // the key placed once on the entry the search leaves it on (a page with
  // children: the separator before a greater key); false (Key untouched)
  // when the prepared search does not apply.
  bool SearchUniquePrepared(TZQBValues* SearchValues, bool CaseInsensitive, TZQBIndexKey* Key,
                            int32_t& Result, const TNumberSearch* Number = nullptr);
  // The insertion of InsertKey at the position a search left NewKey on,
  // with that search's result. A unique index may name the entry's index
  // instead (KeyIndex >= 0): NewKey need not be on it, it is moved there.
  void InsertAt(TZQBKeyValues* NewValues, int32_t NewNumber, TZQBIndexKey* NewKey, int32_t r,
                int32_t KeyIndex = -1);
  int32_t SequentialSearch(TZQBValues* SearchValues, int32_t PartialLength, bool CaseInsensitive,
                           bool FirstGreater, TZQBIndexKey* Key);
  void CheckKeys();
  [[noreturn]] void RaiseDuplicateError();

  TZQBIndexManager* FIndexManager;
  TZQBIndexDefinition* FOwnerIndex = nullptr;
  bool FUniqueKeys = false;
  bool FTextIndex = false;
  int32_t FPageType = ZQBIndexRootExternalPage;
  int32_t FHeaderSize = ZQBIndexExternalHeaderSize;
  int32_t FKeyStreamSize = 0;
  int32_t FRowStreamSize = 0;
  int32_t FPriorNumber = 0;
  int32_t FKeyCount = 0;
  int32_t FRowCount = 0;
  int32_t FKeyRowCountsCapacity = 0;
  std::vector<int32_t> FKeyRowCounts;
  int32_t FTotalPageSize = ZQBIndexExternalHeaderSize;
  bool FValid = true;
  // The bytes past TotalPageSize may be as the allocator gave them: the
  // next Save zeroes them (ZeroTailWhenSaved). An Assign passes it on.
  bool FZeroTailWhenSaved = false;
  int32_t FLoadedType = 0;
  int32_t FLoadedKeyCount = 0;
};
