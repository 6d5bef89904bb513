// Index file format: every index of a table is a B+-tree of fixed-size pages,
// and the pages of all indexes share the table's one index file (its free
// list and page cache) on the table file base (zqbtablefile.h). This unit
// holds what is on disk and how keys read it: the index definitions as the
// index file sees them, the per-index header fields, the page header, the
// key and row areas, the byte form of one key column, the order in which
// entries compare, and the key values that read and write a key in place in
// a page buffer. Pages and keys: zqbindexpage.h; the manager: zqbindexmgr.h.
//
// File layout:
//
//   region          size                     content
//   common header   54                       zqbtablefile.h
//   index headers   20 per index             one per index, in the table's
//                                            index order (below)
//   rest            up to 8192 (system       unused
//                   tables: 1024)
//   page N (N >= 1) IndexPageSize            at (N - 1) x IndexPageSize +
//                                            the available header size
//
// Actual header size: 54 + 20 x indexes, rounded up to a multiple of 8.
//
// Index header (all Int32, little-endian; all zero for a new index):
//
//   offset  field          meaning
//   0       RootNumber     page of the root; 0 = the index is empty
//   4       InternalPages  pages of type 1
//   8       InternalKeys   entries held in pages of type 1
//   12      ExternalPages  pages of types 2 and 3
//   16      ExternalKeys   entries held in pages of types 2 and 3 (rows)
//
// Page header:
//
//   offset  size  field        meaning
//   0       4     NextNumber   leaves: next leaf in key order (0 = last);
//                              pages with children: 0; free: next free page
//   4       1     PageType     0 root with children, 1 internal, 2 leaf,
//                              3 root that is the only leaf
//   5       4     PriorNumber  types 2 and 3 only: previous leaf (0 = first)
//   5 or 9  2     KeyCount     UInt16 number of key entries
//
// The header is 11 bytes for types 2 and 3 and 7 for types 0 and 1. The key
// area follows: KeyCount key entries of KeyStreamSize bytes in ascending key
// order; a non-unique index then has its row area: the row entries of key 0,
// of key 1, ..., each key's rows in ascending RowID order.
//
//   unique index      key entry = key (KeySize) + Number (Int32)
//   non-unique index  key entry = key (KeySize) + row count (UInt16);
//                     row entry = RowID (Int32) + Number (Int32)
//
// Number is the row's number in the row file in a leaf and the child page's
// number in a page with children (one child per row entry of a non-unique
// internal page). TotalPageSize = header + KeyCount x KeyStreamSize +
// RowCount x RowStreamSize never exceeds the page size on disk.
//
// Key: one slot per index column, (source column Size + 1) bytes each, laid
// out as the column's slot in a row buffer (zqbrow.h: presence byte 1 = a
// value, then the value); a text index key is one variable character slot of
// TextWordLength x character size + 3 bytes holding one word.
//
// Order: the first key column that differs decides, compared by
// TZQBValue::Compare (NULL first, NaN equal to NaN and after every number);
// character and CLOB columns under the index column's collation; the result
// is negated for a descending column. Equal keys of a non-unique index are
// ordered by RowID (signed, ascending).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/values/zqbvalue.h"
#include "engine/values/zqbvaluelist.h"

class TZQBIndexKey;
class TZQBIndexPage;
class TZQBIndexManager;
class TZQBRowColumn;

// ---- Constants and texts ----------------------------------------------------------
// Bytes of one index header in the file header.
inline constexpr int32_t ZQBIndexHeaderFieldsSize = 20;
inline constexpr int32_t ZQBIndexAvailableHeaderSize = 8192;
inline constexpr int32_t ZQBIndexSystemAvailableHeaderSize = 1024;
// Page types.
inline constexpr int32_t ZQBIndexRootPage = 0;
inline constexpr int32_t ZQBIndexInternalPage = 1;
inline constexpr int32_t ZQBIndexExternalPage = 2;
inline constexpr int32_t ZQBIndexRootExternalPage = 3;
// Page header sizes: pages with children and leaves.
inline constexpr int32_t ZQBIndexInternalHeaderSize = 7;
inline constexpr int32_t ZQBIndexExternalHeaderSize = 11;
// Offsets in the page header.
inline constexpr int32_t ZQBIndexPageTypeOffset = 4;
inline constexpr int32_t ZQBIndexPriorNumberOffset = 5;
// Row entry of a non-unique index: RowID + Number.
inline constexpr int32_t ZQBIndexRowStreamSize = 8;
// Index types of the index definition.
inline constexpr int32_t ZQBIndexTypeIndex = 0;
inline constexpr int32_t ZQBIndexTypePrimaryKey = 1;
inline constexpr int32_t ZQBIndexTypeForeignKey = 2;
inline constexpr int32_t ZQBIndexTypeUnique = 3;
inline constexpr int32_t ZQBIndexTypeTextIndex = 4;
// Key counts and row counts are UInt16 on disk.
inline constexpr int32_t ZQBIndexMaxStoredCount = 65535;

// Error 100 of an index definition: "There is an error in the metadata for
// the index I in the table T (detail)".
inline constexpr std::u16string_view ZQBIndexMetadataErrorText =
    u"There is an error in the metadata for the %s %s in the %s %s (%s)";
inline constexpr std::u16string_view ZQBIndexPageSizeBelowRequiredText =
    u"The index page size is below the required of %s";
// A page size whose key or row counts could not be held in 16 bits.
inline constexpr std::u16string_view ZQBIndexPageSizeAboveMaximumText =
    u"The index page size is above the maximum of %s";
// Details of the corrupt error 601 raised by pages and the navigator.
inline constexpr std::u16string_view ZQBIndexPageEmptyText = u"The %s is empty";
inline constexpr std::u16string_view ZQBIndexDuplicateKeysText =
    u"The index %s contains duplicate keys";
inline constexpr std::u16string_view ZQBIndexMissingKeyText =
    u"The index %s is missing a required key";
// A page whose header cannot describe a page of its index.
inline constexpr std::u16string_view ZQBIndexInvalidPageText =
    u"Invalid %s %s (page type %s, key count %s)";

// ---- Index definitions as the index file sees them ------------------------------
// The catalogue's index (TZQBIndex) and index column (TZQBIndexColumn)
// implement these; tests use small doubles. The index file reads them only,
// except RequiresRebuild, which verification sets.
class TZQBIndexColumnDefinition {
 public:
  virtual ~TZQBIndexColumnDefinition() = default;
  // The table column the key column comes from.
  virtual TZQBRowColumn* SourceColumn() const = 0;
  virtual int32_t Collation() const = 0;
  virtual bool Descending() const = 0;
};

class TZQBIndexDefinition {
 public:
  virtual ~TZQBIndexDefinition() = default;
  virtual std::u16string Name() const = 0;
  // "index"
  virtual std::u16string TypeName() const { return u"index"; }
  // 0 index, 1 primary key, 2 foreign key, 3 unique, 4 text index.
  virtual int32_t IndexType() const = 0;
  // True exactly for the primary key: one row number per key entry.
  virtual bool UniqueKeys() const = 0;
  virtual int32_t IndexColumnCount() const = 0;
  virtual TZQBIndexColumnDefinition* GetIndexColumn(int32_t Index) const = 0;
  // Most characters of a word kept by a text index.
  virtual int32_t TextWordLength() const = 0;
  // Bytes of one key (CalculateIndexKeySize).
  virtual int32_t KeySize() const = 0;
  virtual bool RequiresRebuild() const = 0;
  virtual void SetRequiresRebuild(bool Value) = 0;

  bool TextIndex() const { return IndexType() == ZQBIndexTypeTextIndex; }
  // (4 x KeySize + 51) rounded up to a multiple of 8: four entries fit.
  int32_t RequiredPageSize() const;
  // KeySize + 4 (unique) or KeySize + 2; RowStreamSize 0 or 8.
  int32_t KeyStreamSize() const;
  int32_t RowStreamSize() const;
};

// Key size of an index: the sum over its columns of (source Size + 1); a
// text index TextWordLength x character size + 3 (character size 1 in
// character set 0, 2 in character set 1).
int32_t CalculateIndexKeySize(const TZQBIndexDefinition& Index, int32_t CharacterSet);
// (4 x KeySize + 51) rounded up to a multiple of 8.
int32_t CalculateRequiredIndexPageSize(int32_t KeySize);

// What the index file asks of its table manager besides the table file's
// own needs (TZQBTableFileOwner).
class TZQBIndexFileOwner {
 public:
  virtual ~TZQBIndexFileOwner() = default;
  // The table definition's page size (a multiple of 8) and cache size.
  virtual int32_t IndexPageSize() = 0;
  virtual int32_t MaxIndexBufferSize() = 0;
  // The table's indexes, in the table's index order.
  virtual int32_t IndexCount() = 0;
  virtual TZQBIndexDefinition* GetIndex(int32_t Index) = 0;
  // The row file's last row number (verification bounds a leaf's Number).
  virtual int32_t RowFileLastNumber() = 0;
};

// Entry order of two keys of one index: the key columns (TZQBKeyValues
// Compare of A against B, partial 0, case-sensitive), then, when
// CompareRowIDs, the row IDs.
int32_t CompareIndexEntries(TZQBKeyValues* A, TZQBKeyValues* B, bool CompareRowIDs);

// ---- A key column read and written in place in a page --------------------------
// Every access positions the key's page buffer at the key entry's offset +
// KeyOffset. The value is bound to its slot (TZQBValue::InPlaceSlot), so two
// key values of one fixed-width type compare straight from the page bytes;
// the key rebinds it whenever it moves (Rebind).
class TZQBIndexKeyValue : public TZQBValue {
 public:
  // The owner key's character set; index column BindPosition of the key's
  // index and its source column; the slot at BindOffset within the key.
  TZQBIndexKeyValue(TZQBIndexKey* Owner, int32_t BindPosition, int32_t BindOffset);

  TZQBIndexKey* IndexKey() const { return FIndexKey; }
  TZQBRowColumn* Column() const { return FColumn; }
  // The column's Length (text index: TextWordLength).
  int32_t ColumnLength() const { return FColumnLength; }
  // The column's Size (text index: TextWordLength x character size + 2).
  int32_t ColumnSize() const { return FColumnSize; }
  int32_t KeyPosition() const { return FKeyPosition; }
  int32_t KeyOffset() const { return FKeyOffset; }
  // Binds the value to its slot on the key's current page and entry
  // (unbound while the key has no page).
  void Rebind();

  // A fixed-width number (SMALLINT, INTEGER, DATE, TIME, BIGINT,
  // TIMESTAMP) of the value's own type, not NULL, goes into the slot as the
  // general assignment writes it (the presence byte where it is 0, then the
  // number), the slot found once; everything else takes the general
  // assignment.
  void Assign(TZQBValue* FromValue) override;
  bool GetNull() override;
  void SetNullFlag(bool Value) override;
  int32_t GetSize() override;
  void SetSize(int32_t Value) override;
  int32_t GetLength() override;
  void SetLength(int32_t Value) override;
  TZQBMemoryStream* GetBlob() override;
  void GetString(std::u16string& Value) override;
  void GetAnsiString(std::string& Value) override;
  void GetUnicodeString(std::u16string& Value) override;
  const char* GetAnsiStringBuffer(int32_t& Length) override;
  const char16_t* GetUnicodeStringBuffer(int32_t& Length) override;
  void GetBytes(TZQBBytes& Value) override;
  const uint8_t* GetBytesBuffer(int32_t& Length) override;
  bool GetBoolean() override;
  int16_t GetSmallInt() override;
  int32_t GetInteger() override;
  int64_t GetLargeInt() override;
  int64_t GetCurrency() override;
  double GetDouble() override;
  // Values longer than the column are cut without an error.
  void SetString(const std::u16string& Value) override;
  void SetAnsiString(const std::string& Value) override;
  void SetUnicodeString(const std::u16string& Value) override;
  void SetBytes(const TZQBBytes& Value) override;
  void SetBlob(TZQBStream* Stream, int32_t Size) override;
  void SetBoolean(bool Value) override;
  void SetSmallInt(int16_t Value) override;
  void SetInteger(int32_t Value) override;
  void SetLargeInt(int64_t Value) override;
  void SetCurrency(int64_t Value) override;
  void SetDouble(double Value) override;

 private:
  bool IsCharacter() const;
  bool IsBytes() const;
  bool IsVariable() const;
  int32_t CharSize() const;
  // Byte offset of the slot in the page buffer.
  int32_t SlotOffset() const;
  // The page buffer positioned at the slot + Delta (601 without a page).
  TZQBMemoryStream& BufferAt(int32_t Delta) const;
  // Stored data of a character or byte slot: where it starts and its count
  // in units, never reaching past the buffer.
  int32_t StoredCount(int32_t& DataOffset, int32_t UnitSize) const;
  void StoreText(const std::u16string& Value);
  void StoreAnsiText(const std::string& Value);

  TZQBIndexKey* FIndexKey;
  int32_t FKeyPosition;
  int32_t FKeyOffset;
  TZQBRowColumn* FColumn = nullptr;
  int32_t FColumnLength = 0;
  int32_t FColumnSize = 0;
};

// ---- Free-standing key values of one index ------------------------------------------
// Used to search for and to insert entries. It does not create its values:
// its users add values of their own (it does not own them).
class TZQBIndexKeyValues : public TZQBKeyValues {
 public:
  TZQBIndexKeyValues(int32_t CharacterSetToUse, TZQBIndexDefinition* Owner);

  TZQBIndexDefinition* OwnerIndex() const { return FOwnerIndex; }

  // Clears the values and sets RowID to 0.
  void Clear() override;
  // The index column's Collation and Descending (0 / False beyond the
  // index's columns).
  int32_t GetColumnCollation(int32_t Index) override;
  bool GetColumnDescending(int32_t Index) override;
  int32_t GetRowID() override { return FRowID; }
  void SetRowID(int32_t Value) override { FRowID = Value; }

 protected:
  TZQBIndexKeyValues(int32_t CharacterSetToUse, TZQBIndexDefinition* Owner, bool DefaultOwnsValues);

  TZQBIndexDefinition* FOwnerIndex;
  int32_t FRowID = 0;
};

// One column of a detached key copy: typed like the source column (text
// index: variable character of TextWordLength), held to its defined length,
// never raising truncation errors.
class TZQBContainedIndexKeyValue : public TZQBContainedValue {
 public:
  explicit TZQBContainedIndexKeyValue(int32_t CharacterSetToUse);

 protected:
  bool GetDefaultUseDefinedLength() const override { return true; }
};

// A detached copy of an index key, owning one contained value per index
// column, created at construction.
class TZQBContainedIndexKeyValues : public TZQBIndexKeyValues {
 public:
  TZQBContainedIndexKeyValues(int32_t CharacterSetToUse, TZQBIndexDefinition* Owner);
  ~TZQBContainedIndexKeyValues() override;

  // The value of index column Index, typed as above.
  TZQBValue* CreateValue(int32_t Index) override;
  bool GetDefaultOwnsValues() const override { return true; }
  // Count := FromValues' count (a partial key stays partial, up to the
  // index's columns), then the key assignment with the row ID.
  void Assign(TZQBValues* FromValues) override;
};
