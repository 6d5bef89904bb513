// TZQBNavigator: the abstract walker over the rows of one table file in one
// order (physical row order, or the order of one index; filtering
// navigators derive from both). It fixes the position flags, the protocol of
// every move and ValidatePosition, which after a move steps over the rows
// that IsRowValid rejects and settles BOF and EOF.
//
// Protocol of the moves: each sets FoundChanges := False first. When the
// file turned out to have been changed by another session, a move sets
// FoundChanges := True and returns False (Search: non-zero) without
// completing; the caller refreshes and repeats it. A move returns True when
// it ended on an acceptable row: First and Next answer whether EOF is clear,
// Prior and Last whether BOF is clear. A row number is the row's number in
// the row file, also for index navigators; 0 means no current row.
//
// Position states (the flags after a completed move):
//
//   on a row, BOF/EOF clear     --Next fails [Next]-->      same row, EOF
//   on a row                    --Prior fails [Prior]-->    same row, BOF
//   any                         --no acceptable row [ValidatePosition]-->
//                                 no row (RowNumber 0), BOF and EOF
//
// A navigator belongs to one cursor and is used by one session thread.
#pragma once

#include <cstdint>

#include "engine/foundation/zqbcommon.h"

class TZQBValues;

// Direction codes of every operation.
constexpr int32_t ZQB_DIRECTION_NONE = 0;
constexpr int32_t ZQB_DIRECTION_FORWARD = 1;
constexpr int32_t ZQB_DIRECTION_BACKWARD = 2;

class TZQBNavigator : public TZQBBaseObject {
 public:
  TZQBNavigator() = default;
  TZQBNavigator(const TZQBNavigator&) = delete;
  TZQBNavigator& operator=(const TZQBNavigator&) = delete;

  // No acceptable row before (BoF) or after (EoF) the current one.
  bool BoF() const { return FBOF; }
  bool EoF() const { return FEOF; }
  void SetBOF(bool Value) { FBOF = Value; }
  void SetEOF(bool Value) { FEOF = Value; }
  int32_t RowCount() { return GetRowCount(); }
  int32_t RowNumber() { return GetRowNumber(); }

  // ---- Virtual operations ---------------------------------------------------
  // Rows reachable by this navigator.
  virtual int32_t GetRowCount() = 0;
  // Clears the current position (no row).
  virtual void ResetPosition() = 0;
  // Whether the row at the current position is acceptable; OutOfRange :=
  // True when the position has left the navigator's range, so that no
  // further row in Direction can be acceptable. Base: every row, in range.
  virtual bool IsRowValid(int32_t RowNumber, int32_t Direction, bool& OutOfRange);
  virtual int32_t GetRowNumber() = 0;
  // How many rows to read ahead; base 1.
  virtual int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction,
                               int32_t MaxReadAhead);
  // Positions on the first row whose values match SearchValues (the value
  // list comparison); 0 = found.
  virtual int32_t Search(TZQBValues* SearchValues, int32_t PartialLength, bool CaseInsensitive,
                         bool& FoundChanges) = 0;
  virtual bool GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) = 0;
  // Positions on the n-th row of the navigator's order.
  virtual void GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) = 0;
  // Base: True, no move.
  virtual bool First(bool& FoundChanges);
  virtual bool Next(bool& FoundChanges) = 0;
  virtual bool Prior(bool& FoundChanges) = 0;
  // Base: True, no move.
  virtual bool Last(bool& FoundChanges);
  // Called by the moves right after they positioned on a candidate row.
  // Direction 0 or 1 looks forward first, then backward; 2 the other way
  // round. A pass stops at the first acceptable row, at an OutOfRange
  // answer, or when a nested move found changes (which ends the whole
  // validation). No acceptable row: ResetPosition, BOF and EOF. A nested
  // call (from a move inside a pass) returns at once.
  virtual void ValidatePosition(int32_t Direction, bool& FoundChanges);

 protected:
  bool FBOF = false;
  bool FEOF = false;
  bool FValidating = false;
};
