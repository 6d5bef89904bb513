// What a cursor hands to its users: the row (TZQBCursorRow) with its values
// over a row buffer of the cursor's column layout, its bookmark values and
// its key values; the cursor's visible columns (each mapped to a column of
// the layout) and selections of them; the cursor's indexes and the bookmark
// columns copied from the active index; and detached value lists typed after
// cursor columns or the active index (locate values, range and find keys,
// bookmarks). The value layer sits below the catalogue, so the layout is seen
// through the interfaces of zqbcolumns.h and the cursor keeps indexes of its
// own (filled by the implementation when it opens).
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

#include "engine/foundation/zqbcommon.h"
#include "engine/foundation/zqbstream.h"
#include "engine/values/zqbcolumns.h"
#include "engine/values/zqbrowlist.h"
#include "engine/values/zqbvaluelist.h"

class TZQBCursor;
class TZQBCursorRow;
class TZQBContainedValue;

// Error 401 "The %s %s does not exist" (a name not found in a collection).
constexpr int32_t ZQB_NOT_FOUND_ERROR = 401;
[[noreturn]] void RaiseNameNotFoundError(const std::u16string& TypeName,
                                         const std::u16string& Name);

// Index types that matter to a cursor.
constexpr int32_t ZQB_INDEX_TYPE_INDEX = 0;
constexpr int32_t ZQB_INDEX_TYPE_PRIMARY_KEY = 1;
constexpr int32_t ZQB_INDEX_TYPE_TEXT = 4;

// The column of Columns with that catalogue ID; nullptr when none.
TZQBRowColumn* FindColumnByID(TZQBRowColumnList* Columns, int32_t ID);

// ---- Cursor indexes --------------------------------------------------------

// One column of a cursor index: a column of the cursor's Columns.
struct TZQBCursorIndexColumn {
  TZQBRowColumn* SourceColumn = nullptr;
  int32_t Collation = 0;
  bool Descending = false;
};

// An index usable for ordering a cursor.
class TZQBCursorIndex : public TZQBBaseObject {
 public:
  TZQBCursorIndex(const std::u16string& IndexName, int32_t TypeOfIndex)
      : FName(IndexName), FIndexType(TypeOfIndex) {}
  TZQBCursorIndex(const TZQBCursorIndex&) = delete;
  TZQBCursorIndex& operator=(const TZQBCursorIndex&) = delete;

  const std::u16string& Name() const { return FName; }
  int32_t IndexType() const { return FIndexType; }
  int32_t Position() const { return FPosition; }
  void SetPosition(int32_t Value) { FPosition = Value; }
  int32_t ColumnCount() const { return static_cast<int32_t>(FIndexColumns.size()); }
  const TZQBCursorIndexColumn& IndexColumn(int32_t Index) const {
    return FIndexColumns.at(static_cast<size_t>(Index));
  }
  void AddColumn(TZQBRowColumn* SourceColumn, int32_t Collation, bool Descending) {
    FIndexColumns.push_back({SourceColumn, Collation, Descending});
  }

 private:
  std::u16string FName;
  int32_t FIndexType;
  int32_t FPosition = -1;
  std::vector<TZQBCursorIndexColumn> FIndexColumns;
};

// The cursor's indexes, owned; type name "index".
class TZQBCursorIndexes : public TZQBBaseObject {
 public:
  explicit TZQBCursorIndexes(TZQBCursor* Owner) : FCursor(Owner) {}
  TZQBCursorIndexes(const TZQBCursorIndexes&) = delete;
  TZQBCursorIndexes& operator=(const TZQBCursorIndexes&) = delete;

  TZQBCursor* Cursor() const { return FCursor; }
  int32_t Count() const { return static_cast<int32_t>(FIndexes.size()); }
  TZQBCursorIndex* GetIndex(int32_t Number) const {
    return FIndexes.at(static_cast<size_t>(Number)).get();
  }
  // Appends the index and gives it its position.
  TZQBCursorIndex* Add(std::unique_ptr<TZQBCursorIndex> Index);
  void Clear() { FIndexes.clear(); }
  // Compared without regard to case; with RaiseException a missing name
  // raises 401 "The index <name> does not exist".
  TZQBCursorIndex* FindByName(const std::u16string& Name, bool RaiseException) const;
  // Position of the first index of that type, -1 when none.
  int32_t GetIndexNumberForType(int32_t IndexType) const;

 private:
  TZQBCursor* FCursor;
  std::vector<std::unique_ptr<TZQBCursorIndex>> FIndexes;
};

// One bookmark column: a copy of an index column whose source column is
// resolved by ID in the owner's Columns on first use.
class TZQBBookmarkColumn {
 public:
  TZQBBookmarkColumn(TZQBRowColumns* Columns, const TZQBCursorIndexColumn& FromColumn);

  int32_t SourceColumnID() const { return FSourceColumnID; }
  TZQBRowColumn* SourceColumn();
  int32_t Collation() const { return FCollation; }
  bool Descending() const { return FDescending; }
  void ResetReferences() { FSourceColumn = nullptr; }

 private:
  TZQBRowColumns* FColumns;
  int32_t FSourceColumnID;
  TZQBRowColumn* FSourceColumn;
  int32_t FCollation;
  bool FDescending;
};

// The bookmark columns: a copy of the active index's columns over the
// cursor's Columns; type name "bookmark column".
class TZQBBookmarkColumns : public TZQBBaseObject {
 public:
  explicit TZQBBookmarkColumns(TZQBRowColumns* Columns) : FColumns(Columns) {}
  TZQBBookmarkColumns(const TZQBBookmarkColumns&) = delete;
  TZQBBookmarkColumns& operator=(const TZQBBookmarkColumns&) = delete;

  TZQBRowColumns* Columns() const { return FColumns; }
  void SetColumns(TZQBRowColumns* Value);
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TZQBBookmarkColumn& GetColumn(int32_t Index) { return FItems.at(static_cast<size_t>(Index)); }
  // Replaces the list with copies of the index's columns (empty: none).
  void AssignFromIndex(const TZQBCursorIndex* Index);
  void Clear() { FItems.clear(); }

 private:
  TZQBRowColumns* FColumns;
  std::vector<TZQBBookmarkColumn> FItems;
};

// ---- Cursor columns ----------------------------------------------------------

// A visible column of a cursor, mapped to a column of the cursor's Columns.
class TZQBCursorColumn : public TZQBBaseObject {
 public:
  explicit TZQBCursorColumn(TZQBCursor* Owner) : FCursor(Owner) {}
  TZQBCursorColumn(const TZQBCursorColumn&) = delete;
  TZQBCursorColumn& operator=(const TZQBCursorColumn&) = delete;

  TZQBCursor* Cursor() const { return FCursor; }
  const std::u16string& Name() const { return FName; }
  void SetName(const std::u16string& Value) { FName = Value; }
  const std::u16string& Description() const { return FDescription; }
  void SetDescription(const std::u16string& Value) { FDescription = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  // Index in the owning list (-1 while in none).
  int32_t Position() const { return FPosition; }
  void SetPosition(int32_t Value) { FPosition = Value; }
  int32_t SourceColumnID() const { return FSourceColumnID; }
  // Resolved on first use by ID in the cursor's Columns.
  TZQBRowColumn* GetSourceColumn();
  TZQBRowColumn* SourceColumn() { return GetSourceColumn(); }
  // Stores the column and its ID.
  void SetSourceColumn(TZQBRowColumn* Value);

  // Name, description, read-only flag and source column ID.
  virtual void Assign(const TZQBCursorColumn* FromColumn);
  // The same name (ignoring case), description, read-only flag and source
  // column ID.
  virtual bool Compare(const TZQBCursorColumn* ToColumn) const;
  // Forgets the resolved column.
  virtual void ResetReferences() { FSourceColumn = nullptr; }
  // Name, description (strings of the stream's form), read-only flag
  // (1 byte), then SourceColumnID (Int32).
  virtual void Save(TZQBMemoryStream& Stream);
  virtual void Load(TZQBMemoryStream& Stream);

 private:
  TZQBCursor* FCursor;
  std::u16string FName;
  std::u16string FDescription;
  bool FReadOnly = false;
  int32_t FPosition = -1;
  int32_t FSourceColumnID = 0;
  TZQBRowColumn* FSourceColumn = nullptr;
};

// The cursor's visible columns; type name "column". The cursor's own list
// owns its members; a mapped list (TZQBMappedCursorColumns) does not.
class TZQBCursorColumns : public TZQBBaseObject {
 public:
  explicit TZQBCursorColumns(TZQBCursor* Owner) : TZQBCursorColumns(Owner, true) {}
  ~TZQBCursorColumns() override;
  TZQBCursorColumns(const TZQBCursorColumns&) = delete;
  TZQBCursorColumns& operator=(const TZQBCursorColumns&) = delete;

  TZQBCursor* Cursor() const { return FCursor; }
  bool OwnsObjects() const { return FOwnsObjects; }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TZQBCursorColumn* GetCursorColumn(int32_t Index) const {
    return FItems.at(static_cast<size_t>(Index));
  }
  // A new column of this cursor, not yet added.
  TZQBCursorColumn* GetNewObject() { return new TZQBCursorColumn(FCursor); }
  // An owning list takes the column and sets its position.
  void Add(TZQBCursorColumn* Column);
  void Clear();
  // Compared without regard to case; with RaiseException a missing name
  // raises 401 "The column <name> does not exist".
  TZQBCursorColumn* FindByName(const std::u16string& Name, bool RaiseException) const;
  // Position of a member, -1 when it is not one.
  int32_t IndexOf(const TZQBCursorColumn* Column) const;

 protected:
  TZQBCursorColumns(TZQBCursor* Owner, bool OwnsObjects) : FCursor(Owner), FOwnsObjects(OwnsObjects) {}

  TZQBCursor* FCursor;
  bool FOwnsObjects;
  std::vector<TZQBCursorColumn*> FItems;
};

// A selection of the cursor's columns; owns nothing.
class TZQBMappedCursorColumns : public TZQBCursorColumns {
 public:
  explicit TZQBMappedCursorColumns(TZQBCursor* Owner) : TZQBCursorColumns(Owner, false) {}

  // The mapped-column stream form above. Load replaces the selection; a
  // position outside the cursor's CursorColumns is a stream read error.
  void Save(TZQBMemoryStream& Stream) const;
  void Load(TZQBMemoryStream& Stream);
};

// A selection of layout columns; owns nothing.
class TZQBMappedColumns : public TZQBRowColumnList {
 public:
  int32_t Count() const override { return static_cast<int32_t>(FItems.size()); }
  TZQBRowColumn* GetColumn(int32_t Index) const override {
    return FItems.at(static_cast<size_t>(Index));
  }
  void Add(TZQBRowColumn* Column) { FItems.push_back(Column); }
  void Clear() { FItems.clear(); }
  // The source column of each member, in order.
  void Assign(TZQBMappedCursorColumns* FromColumns);

 private:
  std::vector<TZQBRowColumn*> FItems;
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
