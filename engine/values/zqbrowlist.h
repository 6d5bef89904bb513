// Row value lists and row locks. TZQBRowValues holds one row value per
// column of a column list, all bound to one row buffer that the deriving
// row object supplies; it compares and copies rows, streams their column
// area, loads and saves their large objects in one call, and leaves three
// operations to the kind of row that derives from it: reading a large
// object, writing one, and evaluating a computed column's expression.
// TZQBRowLocks is the set of locked row numbers of a table or cursor with
// the owner of each lock.
//
// Row stream form (Save / Load), at the stream's position:
//
//   bytes              content
//   RowSize - 17       the row buffer from byte 17 to its end, as it lies
//                      (slot layout: zqbrow.h; computed columns have no bytes)
//   Count (optional)   one Boolean byte per value in column order: its
//                      Modified flag (StreamModified)
//
// Nothing in the form names the columns: writer and reader use the same
// column list. Load refuses a stream that holds fewer bytes than the form
// needs ("Stream read error", EZQBPlainException) and then changes nothing.
//
// A row values object belongs to one row object and a row-locks object to
// one table manager or cursor, used by one session thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "engine/foundation/zqbcommon.h"
#include "engine/values/zqbvaluelist.h"

class TZQBExprToken;
class TZQBMemoryStream;
class TZQBRowColumnList;
class TZQBRowColumns;
class TZQBRowValue;
class TZQBSparseBitmap;
class TZQBValue;

class TZQBRowValues : public TZQBValues {
 public:
  // The values of ColumnsToUse (not owned) with the character set;
  // RaiseTruncationErrors True. Computed columns get computed values when
  // CreateComputed, else static values whose offset is the next slot's: the
  // owner must then never read or write them. Values are created here by
  // this class's CreateValue (a constructor does not reach a subclass).
  TZQBRowValues(int32_t CharacterSetToUse, TZQBRowColumns* ColumnsToUse, bool CreateComputed);
  ~TZQBRowValues() override;

  TZQBRowColumns* Columns() const { return FColumns; }
  TZQBMemoryStream* BufferStream() const { return FBufferStream; }
  // Binds the list to another row buffer (not owned); each value bound in
  // place binds to it again (RebindSlot); then Reset.
  void SetBufferStream(TZQBMemoryStream* Stream);
  bool RaiseTruncationErrors() const { return FRaiseTruncationErrors; }
  void SetRaiseTruncationErrors(bool Value) { FRaiseTruncationErrors = Value; }
  bool CreateComputedColumns() const { return FCreateComputedColumns; }
  bool Modified() const { return FModified; }
  // SetModified(Value) on every value, then Modified := Value.
  void SetModified(bool Value);
  // The value at Index as a row value.
  TZQBRowValue* RowValue(int32_t Index) const;
  // The next Reset has work: a value took on Modified, a loaded
  // large-object stream or an evaluated result (its values call it).
  void NoteResetWork() { FResetPending = true; }

  // ---- Deferred to the deriving row object ---------------------------------
  // Fills BlobStream (empty on entry) with the large object that begins at
  // BlockNumber, decompressed when asked; the reader sizes the stream.
  virtual void ReadBlobStream(int32_t BlockNumber, TZQBMemoryStream* BlobStream,
                              bool Decompress) = 0;
  // Stores BlobStream for the row of that version at the compression level;
  // BlockNumber comes in as the current first block (0 = none) and returns
  // the first block of the stored value; CompressedSize the stored size.
  virtual void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber,
                               TZQBMemoryStream* BlobStream, int32_t BlobCompression,
                               int32_t& CompressedSize) = 0;

  // ---- Virtual operations ---------------------------------------------------
  // Capacity for every column, then CreateValue(i) for each in order.
  virtual void CreateValues();
  // Evaluates a computed column's expression with this row as the current
  // row and assigns the result to ResultValue when given.
  virtual void EvaluateExpr(TZQBExprToken* ExprTokens, TZQBValue* ResultValue) = 0;
  // Compares this row's value at the Position of ColumnsToCompare[i] with
  // ValuesToCompare[i] for i below Min(both counts); hidden columns are not
  // skipped; PartialLength applies at the last position of ColumnsToCompare.
  virtual int32_t Compare(TZQBValues* ValuesToCompare, int32_t PartialLength,
                          bool CaseInsensitive, TZQBRowColumnList* ColumnsToCompare);
  // The row stream form above.
  virtual void Save(TZQBMemoryStream& Stream, bool StreamModified);
  // Reset, then the column area from the stream's position into the buffer
  // from byte 17 (the buffer already has the row size); with
  // StreamModified each value's flag, except that computed and generated
  // columns' flags are read and dropped.
  virtual void Load(TZQBMemoryStream& Stream, bool StreamModified);
  // Each large-object column's value loads, or saves, its stream.
  virtual void LoadBlobStreams();
  virtual void SaveBlobStreams(int32_t RowVersion);
  // Every value's UnloadBlobStream.
  virtual void UnloadBlobStreams();
  // Every value's Reset, then Modified := False; returns at once when no
  // value took on anything a Reset clears since the last one (FResetPending).
  virtual void Reset();

  using TZQBValues::Compare;
  using TZQBValues::Load;
  using TZQBValues::Save;

  // ---- Overrides --------------------------------------------------------------
  // A TZQBStaticRowValue, or a TZQBComputedRowValue for a computed column
  // when computed values were asked for.
  TZQBValue* CreateValue(int32_t Index) override;
  // Zeroes the whole buffer (header included, so every value reads NULL),
  // then Reset.
  void Clear() override;
  // From another row: Reset, then its bytes from 17 on copied over this
  // buffer's from 17 on, as many as both hold (the header stays this row's);
  // from any other list: the value-by-value assignment.
  void Assign(TZQBValues* FromValues) override;
  // Positions below Min(both counts); a hidden column compares equal.
  // Against a row of the same column list the fixed-width columns compare
  // straight from the two row buffers through comparators prepared once
  // per binding (TZQBSlotComparator); other positions and other lists
  // compare value by value, with the same results.
  int32_t Compare(TZQBValues* ValuesToCompare, int32_t PartialLength,
                  bool CaseInsensitive) override;

  // Each large-object column's value takes the block number of NewValues'
  // value at the same position; ClearBlobBlockNumbers sets them to 0.
  void SetBlobBlockNumbers(TZQBRowValues* NewValues);
  void ClearBlobBlockNumbers();

 private:
  friend class TZQBRowValue;

  // The value-by-value comparison from position First on (hidden columns
  // compare equal).
  int32_t CompareValuesFrom(TZQBValues* ValuesToCompare, int32_t First, int32_t PartialLength,
                            bool CaseInsensitive);
  // Compare of one position, by the rules for character values.
  int32_t CompareAt(TZQBValue* Value, TZQBValue* Other, bool Last, int32_t PartialLength,
                    bool CaseInsensitive);

  // The prepared row comparison: runs of positions of one kind (slots of
  // one fixed-width type one after the other, hidden columns, the rest)
  // with their comparator and first slot offset, read from the values and
  // columns again after each binding to a buffer (the catalogue moves no
  // column while a row is bound); its end is the bytes a buffer must hold
  // for every covered slot. Built on the first comparison after a binding, so that
  // binding stays as cheap as it was.
  struct TSlotPlan;
  // The plan, brought up to date; nullptr when this list cannot take the
  // prepared path (no buffer, a buffer shorter than the covered slots).
  const TSlotPlan* PreparedSlotPlan();
  int32_t ComparePrepared(TZQBRowValues& Other, const TSlotPlan& Plan,
                          const TSlotPlan& OtherPlan, int32_t PartialLength,
                          bool CaseInsensitive);

  // Set at construction.
  TZQBRowColumns* FColumns;
  bool FCreateComputedColumns;

  TZQBMemoryStream* FBufferStream = nullptr;
  bool FRaiseTruncationErrors = true;
  bool FModified = false;
  std::unique_ptr<TSlotPlan> FSlotPlan;
  bool FSlotPlanStale = true;
};

// Who holds a row lock.
class TZQBRowLock : public TZQBBaseObject {
 public:
  TZQBRowLock(TZQBBaseObject* LockOwner, bool KeepTrans)
      : FOwner(LockOwner), FKeepTransaction(KeepTrans) {}
  ~TZQBRowLock() override { FOwner = nullptr; }
  TZQBRowLock(const TZQBRowLock&) = delete;
  TZQBRowLock& operator=(const TZQBRowLock&) = delete;

  TZQBBaseObject* Owner() const { return FOwner; }
  void SetOwner(TZQBBaseObject* Value) { FOwner = Value; }
  bool KeepTransaction() const { return FKeepTransaction; }
  void SetKeepTransaction(bool Value) { FKeepTransaction = Value; }

 private:
  TZQBBaseObject* FOwner;  // not owned
  bool FKeepTransaction;
};

// Locked row numbers (1 .. 2147483647) with one lock record each, owned by
// the set. Numbers below 1 are never stored. A set that keeps its empty nodes
// does not free and make them again when rows come and go one at a time (the
// locks a table's cursors hold while they change rows); its memory follows
// the most rows it ever held.
//
// Rows added as a run (AddRun) share one owner and flag and are kept as a
// range, without a record of their own: a statement that locks thousands of
// consecutive rows costs one entry. Every operation answers for a row of a
// run as for a row added alone; the first one that hands out the row's
// record (Find or FindNext with a record) takes the row out of its range into
// a record of its own, which the caller may then take over as before.
//
// The first few rows locked alone (a cursor's row while it changes it, the
// row a transaction deletes by key) are kept in a small list beside the
// bitmap, so that locking and unlocking one row makes and frees no bitmap
// node. The list, the bitmap and the ranges never hold the same row.
class TZQBRowLocks : public TZQBBaseObject {
 public:
  explicit TZQBRowLocks(bool KeepEmptyNodes = false);
  ~TZQBRowLocks() override;
  TZQBRowLocks(const TZQBRowLocks&) = delete;
  TZQBRowLocks& operator=(const TZQBRowLocks&) = delete;

  int32_t Count() const;
  // Nothing when the row is already locked (the first owner stays).
  void Add(TZQBBaseObject* LockOwner, int32_t RowNumber, bool KeepTrans);
  // Rows First .. Last, as Add would leave them (a row already locked keeps
  // its owner), kept as one range; joined with a range of the same owner and
  // flag that ends just before or starts just after it.
  void AddRun(TZQBBaseObject* LockOwner, int32_t First, int32_t Last, bool KeepTrans);
  // RowNumber added as AddRun(LockOwner, RowNumber, RowNumber, KeepTrans)
  // adds it, unless the set holds it already: False then, and nothing
  // changes. The row one past the last range of the same owner and flag (a
  // transaction's rows inserted one by one) takes no search.
  bool AddIfFree(TZQBBaseObject* LockOwner, int32_t RowNumber, bool KeepTrans);
  // Stores the given record for the row; the set owns it from now on (a
  // different record stored before is freed).
  void AddRowLock(int32_t RowNumber, TZQBRowLock* RowLockToAdd);
  bool Find(int32_t RowNumber) const;
  bool Find(int32_t RowNumber, TZQBRowLock*& RowLock) const;
  // Moves RowNumber to the next locked row above it; False (and a nullptr
  // record) when there is none.
  bool FindNext(int32_t& RowNumber) const;
  bool FindNext(int32_t& RowNumber, TZQBRowLock*& RowLock) const;
  // Unlocks the row without freeing its record: the caller that took it
  // with Find owns it now (and may store it again with AddRowLock).
  void Delete(int32_t RowNumber);
  // Unlocks the row and frees its record.
  void Remove(int32_t RowNumber);
  // Unlocks rows First .. Last and frees their records.
  void RemoveRange(int32_t First, int32_t Last);
  // Unlocks every row and frees every record.
  void RemoveAll();

 private:
  struct TRun {
    int32_t Last = 0;
    TZQBBaseObject* Owner = nullptr;  // not owned
    bool KeepTransaction = false;
  };
  using TRuns = std::map<int32_t, TRun>;
  // The range holding RowNumber, or end.
  TRuns::iterator RunOf(int32_t RowNumber) const;
  // Takes RowNumber out of its range (Run); with a record, the row gets one
  // of its own in FLocks.
  void SplitRun(TRuns::iterator Run, int32_t RowNumber, bool MakeRecord) const;

  // Stores the record of a row that no part of the set holds: in the small
  // list while it has room, else in the bitmap.
  void StoreRecord(int32_t RowNumber, TZQBRowLock* Lock) const;
  // The position of RowNumber in the small list, or -1.
  int FewIndex(int32_t RowNumber) const {
    for (int i = 0; i < FFewCount; ++i)
      if (FFew[i].Row == RowNumber) return i;
    return -1;
  }
  // Takes entry Index out of the small list (its record is not freed).
  void DropFew(int Index) const {
    FFew[Index] = FFew[FFewCount - 1];
    FFew[FFewCount - 1] = TFew{};
    --FFewCount;
  }

  struct TFew {
    int32_t Row = 0;
    TZQBRowLock* Lock = nullptr;  // owned by the set
  };
  static constexpr int kFewRows = 4;
  mutable TFew FFew[kFewRows];
  mutable int FFewCount = 0;
  std::unique_ptr<TZQBSparseBitmap> FLocks;
  // Ranges of rows added as runs: first row -> the range; disjoint from each
  // other and from the rows of FLocks. Splitting one out for its record
  // (Find) changes no row's state, so it is allowed through const.
  mutable TRuns FRuns;
  mutable int64_t FRunRows = 0;
  // Whether the bitmap was given a row since it was last emptied whole: a
  // set that never needed it (a cursor's few rows, the rows locked in runs)
  // asks it nothing.
  mutable bool FBitsUsed = false;
  bool BitSet(int32_t RowNumber) const;
  // Extends the last range by RowNumber when it is the row just after it, of
  // the same owner and flag, and held nowhere else in the set.
  bool ExtendLastRun(TZQBBaseObject* LockOwner, int32_t RowNumber, bool KeepTrans);
  // Rows FFoundFirst .. FFoundLast lie in ranges (the range Find met last);
  // forgotten whenever a row leaves a range. Adding rows to ranges keeps
  // them true.
  mutable int32_t FFoundFirst = 1;
  mutable int32_t FFoundLast = 0;
  void ForgetFoundRun() const {
    FFoundFirst = 1;
    FFoundLast = 0;
  }
};
