// What a row of values reads of its column definitions. The value layer sits
// below the catalogue, so rows and keys see columns only through these
// interfaces: the catalogue's column (TZQBColumn), its column list
// (TZQBColumns) and its selections (TZQBSelectedColumns) implement them.
// Cursors sit above the catalogue (engine/catalog/zqbcursor.h) and lay their
// rows out over catalogue column lists.
//
// Row layout the column list has assigned before a row is bound to it: the
// running size starts at ZQB_ROW_HEADER_SIZE; each column in order gets
// RowOffset = the running size and, unless it is computed, adds its slot
// size (GetRowsetSize: 9 for a large object, Size + 1 otherwise). A computed
// column has no slot; its offset is where the next column's slot starts.
//
// A row value reads its column's RowOffset and Length once, when it is created
// and when its row values are bound to a buffer (SetBufferStream), and
// compares in place with them: a column list does not move a column while a
// row is bound to it.
#pragma once

#include <cstdint>
#include <string>

class TZQBExprToken;
class TZQBRowColumnList;

// Bytes of the row header in front of the first column slot.
constexpr int32_t ZQB_ROW_HEADER_SIZE = 17;
// Slot of a large object: presence byte, Int32 first block, Int32 size.
constexpr int32_t ZQB_BLOB_SLOT_SIZE = 9;

// One column definition as a row value reads it.
class TZQBRowColumn {
 public:
  virtual ~TZQBRowColumn() = default;

  // Catalogue identity; 0 for a column that exists only in memory (such a
  // column's large-object stream is never unloaded).
  virtual int32_t ID() const = 0;
  virtual const std::u16string& Name() const = 0;
  // Index of the column in its column list (and so of its value in a row).
  virtual int32_t Position() const = 0;
  // Type attributes (data type codes of zqbdatatype.h). Size is the bytes
  // of the stored value without the presence byte (with the 2-byte count of
  // a variable character or byte column).
  virtual int32_t DataType() const = 0;
  virtual int32_t SubType() const = 0;
  virtual int32_t Length() const = 0;
  virtual int32_t Size() const = 0;
  virtual int32_t Scale() const = 0;
  virtual int32_t Collation() const = 0;
  // Byte offset of the column's slot in the row buffer.
  virtual int32_t RowOffset() const = 0;
  virtual bool Hidden() const = 0;
  // Set for computed and generated columns.
  virtual bool ReadOnly() const = 0;
  virtual bool Computed() const = 0;
  virtual bool Generated() const = 0;
  // zlib level of a large-object column, 0 = stored uncompressed.
  virtual int32_t BlobCompression() const = 0;
  // The computed and generated columns whose expressions name this column;
  // nullptr when there are none.
  virtual TZQBRowColumnList* ReferencingColumns() = 0;
  // The token tree of a computed column's expression (not owned by the
  // caller; nullptr for other columns) and the expression's type name.
  virtual TZQBExprToken* ComputeExprTokens() = 0;
  virtual std::u16string ComputeExprTypeName() const = 0;
  // The column's description text; empty unless the catalogue keeps one.
  virtual std::u16string Description() const { return {}; }

  // Bytes of the column's slot in a row: 9 for a large object, else Size + 1.
  int32_t GetRowsetSize() const { return DataType() == 3 ? ZQB_BLOB_SLOT_SIZE : Size() + 1; }
};

// An ordered list of columns that does not own them (a selection).
class TZQBRowColumnList {
 public:
  virtual ~TZQBRowColumnList() = default;
  virtual int32_t Count() const = 0;
  virtual TZQBRowColumn* GetColumn(int32_t Index) const = 0;
};

// The column list that defines a row.
class TZQBRowColumns : public TZQBRowColumnList {
 public:
  // The large-object columns (data type 3) in column order; nullptr or an
  // empty list when there are none.
  virtual TZQBRowColumnList* BlobColumns() = 0;
  // Bytes of the stored row: the header and every slot.
  virtual int32_t RowsetRowSize() const = 0;
};
