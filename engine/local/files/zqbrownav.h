// Row-order navigator: walks the row file of one table in physical order (row
// 1 to LastNumber) and is the only writer of rows into it (Insert, Update,
// Delete). Its moves do not skip deleted rows (IsRowValid is the base one);
// filtering navigators derive from it. Every row taken from the row file is
// put back before the operation returns, also when an error leaves it. A
// move that meets another session's changes returns False (Search: 1) with
// FoundChanges and leaves the position as it was (see README, Row-order
// navigator). Used by one session thread.
#pragma once

#include <cstdint>
#include <memory>
#include <typeinfo>

#include "engine/values/zqbnavigator.h"

class TZQBMemoryStream;
class TZQBRowsetManager;
class TZQBRowsetRow;
class TZQBRowsetRowValues;
class TZQBRowValues;
class TZQBValues;

class TZQBRowsetNavigator : public TZQBNavigator {
 public:
  explicit TZQBRowsetNavigator(TZQBRowsetManager* Owner);
  ~TZQBRowsetNavigator() override;

  TZQBRowsetManager* RowsetManager() const { return FRowsetManager; }
  // The navigator's own copy of the current row (number 0: none).
  TZQBRowsetRow* Row() const {
    TakeHandedRow();
    return FRow.get();
  }
  // The current row's number, status, version and counters, without taking
  // its bytes into the navigator's copy when a step left them in the run
  // read past the cache (Row() and RowValues() take them).
  const TZQBRowsetRow* RowHeader() const { return FRow.get(); }
  // nullptr clears the position; a row with FRow's number, version and
  // update counter changes nothing (unless the current row's bytes are
  // still in the run); any other is copied.
  void SetRow(TZQBRowsetRow* Value);
  TZQBRowsetRowValues* RowValues() const {
    TakeHandedRow();
    return FRowValues.get();
  }
  // A step through the run read past the cache leaves the row's bytes in
  // the run until the navigator's copy is looked at: then the current row
  // goes into Target as Target->Assign(RowValues()) would put it there (its
  // values' state reset, the bytes past the header copied), straight from
  // the run, and True. False (nothing done) when the navigator's copy holds
  // the row, or Target has no buffer of its own.
  bool HandRunRow(TZQBRowValues* Target) const {
    return FRunRowPending && HandPendingRunRow(Target);
  }
  // Makes a copy of Image (a row of this file as another navigator of it
  // read it) the current row, as GotoNumber to its number would, without
  // taking the row from the file: the caller knows the stored row is Image.
  void TakeRowImage(TZQBRowsetRow* Image);
  // After a write of the current row through this navigator's owner: when
  // the row file's cache holds the row as the navigator's copy describes it
  // (number, status, version, update counter), the copy is the stored row
  // and the position is settled as GotoNumber to it settles it, without
  // taking the row again; False (nothing changed) otherwise.
  bool SettleOnCachedRow();
  // Back to the state of a navigator just made, keeping what it allocated:
  // no position, no row of an earlier operation. Only between operations.
  void Recycle();

  // ---- Overrides of the navigator ----------------------------------------------
  int32_t GetRowCount() override;  // live rows
  void ResetPosition() override;
  int32_t GetRowNumber() override;
  int32_t Search(TZQBValues* SearchValues, int32_t PartialLength, bool CaseInsensitive,
                 bool& FoundChanges) override;
  bool GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) override;
  void GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) override;
  bool First(bool& FoundChanges) override;
  bool Next(bool& FoundChanges) override;
  bool Prior(bool& FoundChanges) override;
  bool Last(bool& FoundChanges) override;

  // ---- Row writes ----------------------------------------------------------------
  virtual void Insert(int32_t NewVersion, TZQBRowValues* NewValues, int32_t& NewNumber,
                      int32_t& NewUpdateCounter);
  virtual void Update(TZQBRowValues* ExistingValues, int32_t ExistingNumber,
                      int32_t& ExistingUpdateCounter);
  // 1007 "The row has been deleted since last cached" when the stored row is
  // not live, or no longer the row ExistingValues describe (another version
  // when they are bound to a row of this file, another row ID when they
  // carry one); nothing changes then. ExistingValues may be nullptr.
  virtual void Delete(TZQBRowValues* ExistingValues, int32_t ExistingNumber,
                      int32_t& ExistingUpdateCounter);

 protected:
  // First and Last from row Number (1 .. LastNumber) instead of the first and
  // last row: Number taken with ReadAhead rows read in Direction, then BOF,
  // EOF and the position settled as those moves do. A navigator that knows
  // which rows it accepts starts at the first (last) of them.
  bool FirstFrom(int32_t Number, int32_t Direction, int32_t ReadAhead, bool& FoundChanges);
  bool LastFrom(int32_t Number, int32_t Direction, int32_t ReadAhead, bool& FoundChanges);
  // Next and Prior onto row Number instead of the row beside the current
  // one (Number after it, before it): Number taken with ReadAhead rows read
  // forward (backward), then BOF, EOF and the position settled as those
  // moves do.
  bool NextTo(int32_t Number, int32_t ReadAhead, bool& FoundChanges);
  bool PriorTo(int32_t Number, int32_t ReadAhead, bool& FoundChanges);
  // A move that finds no acceptable row: no position, BOF and EOF.
  void ClearPosition();
  // Takes row Number with read-ahead in Direction and makes it current;
  // False when changes were found.
  bool TakeRow(int32_t Number, int32_t Direction, int32_t ReadAhead, bool& FoundChanges);
  // TakeRow for a row FindCachedBuffer answered, without looking it up
  // again: the row is taken as a retrieval from the cache takes it (no
  // change check, as there). False, with nothing taken, for a row not loaded
  // yet or not live, which TakeRow takes (and checks).
  bool TakeCachedRow(TZQBRowsetRow* Cached);
  // NextTo for a forward walk over rows read once: row Number comes from
  // the navigator's own run of rows read past the cache (ReadAhead rows
  // from Number read into it when the run does not hold Number), so that
  // the walk neither places nor ejects a cache buffer per row. Where the
  // cache may hold what the file does not (this session's unwritten
  // changes), and for a row the cache holds, the row is taken from the
  // cache as NextTo takes it. The run is the file's bytes as the change
  // check before its read found them: any move of the file's update
  // counter since (another session's commit seen by a check, this
  // session's flushed change, an emptied cache) drops it.
  bool NextToPastCache(int32_t Number, int32_t ReadAhead, bool& FoundChanges);
  // Whether the run read past the cache holds row Number as the file has it
  // now (no read needed to take it).
  bool RunHolds(int32_t Number) const;

 private:
  // The empty check of every move: no row buffers gives no row, BOF and EOF.
  bool IsEmpty();
  // The run row FRunRow shows made current: its header at once, its bytes
  // when looked at (TakeHandedRow) or handed on (HandRunRow).
  void SetRunRow();
  void TakeHandedRow() const {
    if (FRunRowPending) TakeRunRow();
  }
  void TakeRunRow() const;
  bool HandPendingRunRow(TZQBRowValues* Target) const;

  TZQBRowsetManager* FRowsetManager;  // not owned
  std::unique_ptr<TZQBRowsetRow> FRow;
  std::unique_ptr<TZQBRowsetRowValues> FRowValues;
  TZQBRowsetRow* FSearchRow = nullptr;  // cached, within one operation
  std::unique_ptr<TZQBRowsetRowValues> FSearchRowValues;
  TZQBRowsetRow* FUpdateRow = nullptr;  // cached, within one operation
  std::unique_ptr<TZQBRowsetRowValues> FUpdateRowValues;
  // The last class of a delete's values that is not row-file values.
  const std::type_info* FNotRowValues = nullptr;
  // Rows FRunStart .. FRunEnd - 1 read past the cache into FRun when the
  // file's update counter was FRunCounter; FRunRow shows one of them.
  std::unique_ptr<TZQBMemoryStream> FRun;
  std::unique_ptr<TZQBRowsetRow> FRunRow;
  int32_t FRunStart = 0;
  int32_t FRunEnd = 0;
  int32_t FRunCounter = 0;
  // FRow's header is that of the row at FRunImage in FRun, its bytes (and
  // FRowValues' state) still an earlier row's. FRun keeps the image until
  // it is read again, which takes the row first.
  mutable bool FRunRowPending = false;
  const uint8_t* FRunImage = nullptr;
  int32_t FRunImageSize = 0;
};
