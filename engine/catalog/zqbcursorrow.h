// What a cursor hands to its users: the row (TZQBCursorRow) with its values
// over a row buffer of the cursor's column layout, its bookmark values and
// its key values; the cursor's visible columns (each mapped to a column of
// the layout) and selections of them; the cursor's indexes and the bookmark
// columns copied from the active index; and detached value lists typed after
// cursor columns or the active index (locate values, range and find keys,
// bookmarks). The layout is a catalogue column list without a catalogue
// (TZQBColumns), the indexes are catalogue indexes over it (TZQBIndex), and
// cursor and bookmark columns are catalogue objects of their own kinds, so
// the cursor shares the catalogue's definitions, never a copy of them.
//
// Stream form of a cursor row (Save / Load, little-endian):
//
//   field            size  content
//   Number           4     Int32 row number of the row source (0 = none)
//   Status           1     row status as stored
//   Version          4     Int32
//   UpdateCounter    4     Int32
//   InternalCounter  4     Int32
//   values           ...   the row stream form (zqbrowlist.h), with the
//                          modified flags when StreamModified
//   BLOB section     ...   only when StreamBlobs: Int32 count n of the large
//                          objects marked modified, then n times: Int32
//                          column position, Int32 byte length, the bytes
//
// Stream form of a cursor column (Save / Load; strings in the stream's
// character set, as every configuration-object record):
//
//   field            size  content
//   ID               4     Int32
//   Name             ...   string
//   Description      ...   string
//   Hidden           1     Boolean
//   ReadOnly         1     Boolean
//   SourceColumnID   4     Int32 ID of the column of the layout it shows
//
// Stream form of a mapped cursor column list: Int32 count, then each
// member's position in the cursor's CursorColumns (Int32).
//
// Load refuses a stream that ends early or names a position that is not a
// large-object column ("Stream read error", EZQBPlainException).
// A row and its lists belong to the cursor's session thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/foundation/zqbcommon.h"
#include "engine/foundation/zqbstream.h"
#include "engine/values/zqbcolumns.h"
#include "engine/values/zqbrowlist.h"
#include "engine/values/zqbvaluelist.h"

class TZQBCursor;
class TZQBCursorRow;
class TZQBContainedValue;

// ---- Cursor indexes --------------------------------------------------------

// The cursor's indexes: catalogue indexes whose columns refer to the
// cursor's Columns; type name "index", so an unknown name is 401 "The index
// <name> does not exist".
class TZQBCursorIndexes : public TZQBIndexes {
 public:
  explicit TZQBCursorIndexes(TZQBCursor* Owner);

  TZQBCursor* Cursor() const { return FCursor; }
  // The indexes of a freed cursor serve Owner, which takes its Columns too
  // (a local cursor's spare definitions).
  void SetCursor(TZQBCursor* Owner) { FCursor = Owner; }
  // The cursor's Columns.
  TZQBColumns* GetColumns() const override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBCursorIndexes)); }

 private:
  TZQBCursor* FCursor;
};

// One bookmark column: an index column copied from the active index whose
// source column is resolved by ID in the owner's Columns on first use.
class TZQBBookmarkColumn : public TZQBIndexColumn {
 public:
  TZQBBookmarkColumn(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBIndexColumn(OwnerConfig, OwnerCatalog) {}

  // The index column's fields and its resolved source column.
  void AssignFromIndexColumn(TZQBIndexColumn* FromColumn);
  TZQBColumn* SourceColumn() { return GetSourceColumn(); }
  // Found by ID in the owning list's Columns (nullptr when missing) and
  // cached.
  TZQBColumn* GetSourceColumn() override;
  void ResetReferences() override;
  std::u16string GetTypeName() const override { return u"bookmark column"; }
  // A copy of a column its index has already checked: nothing to refuse.
  void Validate() override {}

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBBookmarkColumn)); }

 private:
  TZQBColumn* FSourceColumn = nullptr;
};

// The bookmark columns: a copy of the active index's columns over the
// cursor's Columns; type name "bookmark column".
class TZQBBookmarkColumns : public TZQBIndexColumns {
 public:
  explicit TZQBBookmarkColumns(TZQBColumns* Columns)
      : TZQBIndexColumns(nullptr, nullptr), FColumns(Columns) {}

  TZQBColumns* Columns() const { return FColumns; }
  // A new layout: the copies go.
  void SetColumns(TZQBColumns* Value);
  TZQBBookmarkColumn* GetColumn(int32_t Index) const {
    return static_cast<TZQBBookmarkColumn*>(Object(Index));
  }
  // Replaces the list with copies of the index's columns (nullptr: none).
  void AssignFromIndex(TZQBIndex* Index);

  std::u16string GetTypeName() const override { return u"bookmark column"; }
  TZQBConfigObject* CreateObject() override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBBookmarkColumns)); }

 private:
  TZQBColumns* FColumns;
};

// ---- Cursor columns ----------------------------------------------------------

class TZQBCursorColumns;

// A visible column of a cursor, mapped to a column of the cursor's Columns.
// Its record is the base record (ID, Name, Description, Hidden, ReadOnly)
// followed by SourceColumnID; see the table at the top.
class TZQBCursorColumn : public TZQBCatalogObject {
 public:
  TZQBCursorColumn(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBCatalogObject(OwnerConfig, OwnerCatalog) {}

  // The cursor of the list the column was made by (nullptr without one).
  TZQBCursor* Cursor() const;
  int32_t SourceColumnID() const { return FSourceColumnID; }
  // Resolved on first use by ID in the cursor's Columns (nullptr when the
  // ID names none).
  TZQBColumn* GetSourceColumn();
  TZQBColumn* SourceColumn() { return GetSourceColumn(); }
  // Stores the column and its ID.
  void SetSourceColumn(TZQBColumn* Value);

  std::u16string GetTypeName() const override { return u"column"; }
  // The base fields and, from another cursor column, SourceColumnID.
  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  // The base comparison and the same SourceColumnID.
  bool Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) override;
  // Forgets the resolved column.
  void ResetReferences() override;
  // The base record (or checksum form), then SourceColumnID (Int32).
  void Save(TZQBMemoryStream& Stream, bool CRCOnly) override;
  // Refuses a record that ends early ("Stream read error") and then changes
  // nothing.
  void Load(TZQBMemoryStream& Stream) override;
  void Save(TZQBMemoryStream& Stream) { Save(Stream, false); }

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBCursorColumn)); }

 private:
  int32_t FSourceColumnID = 0;
  TZQBColumn* FSourceColumn = nullptr;
};

// The cursor's visible columns; type name "column" (an unknown name is 401
// "The column <name> does not exist"). The cursor's own list owns its
// members; a mapped list (TZQBMappedCursorColumns) does not.
class TZQBCursorColumns : public TZQBCatalogObjects {
 public:
  explicit TZQBCursorColumns(TZQBCursor* Owner) : TZQBCursorColumns(Owner, true) {}

  TZQBCursor* Cursor() const { return FCursor; }
  // The list moves to another cursor with the layout its columns name.
  void SetCursor(TZQBCursor* Owner) { FCursor = Owner; }
  TZQBCursorColumn* GetCursorColumn(int32_t Index) const {
    return static_cast<TZQBCursorColumn*>(Object(Index));
  }
  TZQBCursorColumn* FindColumn(const std::u16string& Name, bool RaiseException) {
    return static_cast<TZQBCursorColumn*>(FindByName(Name, RaiseException));
  }
  // Position of a member, -1 when it is not one.
  int32_t IndexOf(const TZQBCursorColumn* Column) const;

  std::u16string GetTypeName() const override { return u"column"; }
  TZQBConfigObject* CreateObject() override;
  int32_t GetMaxCount() const override { return ZQBMaxColumnCount; }

 protected:
  TZQBCursorColumns(TZQBCursor* Owner, bool OwnsObjects);
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBCursorColumns)); }

  TZQBCursor* FCursor;
};

// A selection of the cursor's columns; owns nothing.
class TZQBMappedCursorColumns : public TZQBCursorColumns {
 public:
  explicit TZQBMappedCursorColumns(TZQBCursor* Owner) : TZQBCursorColumns(Owner, false) {}

  bool GetDefaultOwnsObjects() const override { return false; }
  // The mapped-column stream form above (also as the checksum form). Load
  // replaces the selection; a position outside the cursor's CursorColumns is
  // a stream read error and changes nothing.
  void Save(TZQBMemoryStream& Stream, bool CRCOnly) override;
  void Load(TZQBMemoryStream& Stream) override;
  void Save(TZQBMemoryStream& Stream) { Save(Stream, false); }

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBMappedCursorColumns)); }
};

// A selection of layout columns; owns nothing.
class TZQBMappedColumns : public TZQBSelectedColumns {
 public:
  TZQBMappedColumns() = default;
  // The source column of each member, in order.
  void Assign(TZQBMappedCursorColumns* FromColumns);
  using TZQBSelectedColumns::Assign;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBMappedColumns)); }
};

// ---- Row values and keys --------------------------------------------------------

// The values of a cursor row: BLOB reads and writes and computed columns go
// to the cursor (BLOB reads with the row's Version).
class TZQBCursorRowValues : public TZQBRowValues {
 public:
  TZQBCursorRowValues(TZQBCursorRow* Owner, TZQBRowColumns* ColumnsToUse, bool CreateComputed);

  TZQBCursorRow* CursorRow() const { return FCursorRow; }

  void ReadBlobStream(int32_t BlockNumber, TZQBMemoryStream* BlobStream, bool Decompress) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TZQBMemoryStream* BlobStream,
                       int32_t BlobCompression, int32_t& CompressedSize) override;
  void EvaluateExpr(TZQBExprToken* ExprTokens, TZQBValue* ResultValue) override;

 private:
  TZQBCursorRow* FCursorRow;
};

// References to a row's values in the order of the active index. Collation
// and descending flag per position are the active index column's. RowID:
// the row's first value (the row ID) when the active index is of type 0, 2
// or 3, else 0; writing it does nothing.
class TZQBCursorKeyValues : public TZQBKeyValues {
 public:
  explicit TZQBCursorKeyValues(TZQBCursorRow* Owner);

  TZQBCursorRow* CursorRow() const { return FCursorRow; }
  int32_t GetColumnCollation(int32_t Index) override;
  bool GetColumnDescending(int32_t Index) override;
  int32_t GetRowID() override;
  void SetRowID(int32_t /*Value*/) override {}

 private:
  TZQBCursorRow* FCursorRow;
};

class TZQBBookmarkValues : public TZQBCursorKeyValues {
 public:
  using TZQBCursorKeyValues::TZQBCursorKeyValues;
};

// A key detached from any row: one owned contained value per column of the
// active index (as it is at creation), typed after the column's source
// column with the index column's collation, plus a row ID.
class TZQBContainedCursorKeyValues : public TZQBKeyValues {
 public:
  explicit TZQBContainedCursorKeyValues(TZQBCursor* Owner);
  ~TZQBContainedCursorKeyValues() override;

  TZQBCursor* Cursor() const { return FCursor; }
  // The key moves to another cursor of the same layout and active index.
  void SetCursor(TZQBCursor* Owner) { FCursor = Owner; }
  int32_t GetColumnCollation(int32_t Index) override;
  bool GetColumnDescending(int32_t Index) override;
  int32_t GetRowID() override { return FRowID; }
  void SetRowID(int32_t Value) override { FRowID = Value; }

 private:
  TZQBCursor* FCursor;
  int32_t FRowID = 0;
  std::vector<std::unique_ptr<TZQBContainedValue>> FOwned;
};

// A bookmark detached from any row (key values plus RowID).
class TZQBContainedBookmarkValues : public TZQBContainedCursorKeyValues {
 public:
  using TZQBContainedCursorKeyValues::TZQBContainedCursorKeyValues;
};

// One owned contained value per member of a cursor column list, typed after
// its source column: values for searches over cursor columns (Locate).
class TZQBContainedCursorColumnValues : public TZQBValues {
 public:
  TZQBContainedCursorColumnValues(int32_t CharacterSetToUse, TZQBCursorColumns* Columns);

  TZQBCursorColumns* CursorColumns() const { return FCursorColumns; }

 private:
  TZQBCursorColumns* FCursorColumns;
};

// ---- The row -------------------------------------------------------------------

class TZQBCursorRow : public TZQBBaseObject {
 public:
  // A buffer of the cursor's row size over its Columns, in its character set.
  TZQBCursorRow(TZQBCursor* Owner, bool CreateComputedColumns);
  ~TZQBCursorRow() override;
  TZQBCursorRow(const TZQBCursorRow&) = delete;
  TZQBCursorRow& operator=(const TZQBCursorRow&) = delete;

  TZQBCursor* Cursor() const { return FCursor; }
  // The row moves to another cursor of the same layout and active index
  // (its values and keys refer to the cursor only through the row).
  void SetCursor(TZQBCursor* Owner) { FCursor = Owner; }
  TZQBMemoryStream* BufferStream() const { return FBufferStream.get(); }
  int32_t Number() const { return FNumber; }
  void SetNumber(int32_t Value) { FNumber = Value; }
  uint8_t Status() const { return FStatus; }
  void SetStatus(uint8_t Value) { FStatus = Value; }
  int32_t Version() const { return FVersion; }
  void SetVersion(int32_t Value) { FVersion = Value; }
  int32_t UpdateCounter() const { return FUpdateCounter; }
  void SetUpdateCounter(int32_t Value) { FUpdateCounter = Value; }
  int32_t InternalCounter() const { return FInternalCounter; }
  void SetInternalCounter(int32_t Value) { FInternalCounter = Value; }
  TZQBCursorRowValues* Values() const { return FValues.get(); }
  TZQBBookmarkValues* BookmarkValues() const { return FBookmarkValues.get(); }
  TZQBCursorKeyValues* KeyValues() const { return FKeyValues.get(); }

  // The header fields and the values.
  virtual void Assign(TZQBCursorRow* FromRow);
  // The forms with StreamModified and StreamBlobs False.
  virtual void Save(TZQBMemoryStream& Stream);
  virtual void Load(TZQBMemoryStream& Stream);
  // The stream form above.
  virtual void Save(TZQBMemoryStream& Stream, bool StreamModified, bool StreamBlobs);
  virtual void Load(TZQBMemoryStream& Stream, bool StreamModified, bool StreamBlobs);

  // Bookmark values := references to the values of the bookmark columns'
  // source columns, in order.
  void ResetBookmarkValues();
  // The five header fields equal and the values equal (no partial length,
  // case-sensitive).
  bool Compare(TZQBCursorRow* RowToCompare);
  // Clears the values; the header fields keep theirs.
  void Initialize();

 private:
  TZQBCursor* FCursor;
  std::unique_ptr<TZQBMemoryStream> FBufferStream;
  int32_t FNumber = 0;
  uint8_t FStatus = 0;
  int32_t FVersion = 0;
  int32_t FUpdateCounter = 0;
  int32_t FInternalCounter = 0;
  std::unique_ptr<TZQBCursorRowValues> FValues;
  std::unique_ptr<TZQBBookmarkValues> FBookmarkValues;
  std::unique_ptr<TZQBCursorKeyValues> FKeyValues;
};

// Empty base of the local and remote filters that CreateFilter hands out
// handles for.
class TZQBFilter : public TZQBHandleObject {
 public:
  TZQBFilter() = default;
};
