// Navigator interface: the base moves and ValidatePosition. See
// zqbnavigator.h for the protocol.
#include "engine/values/zqbnavigator.h"

#include "engine/foundation/zqbcommon.h"

bool TZQBNavigator::IsRowValid(int32_t /*RowNumber*/, int32_t /*Direction*/, bool& OutOfRange) {
  OutOfRange = false;
  return true;
}

int32_t TZQBNavigator::GetReadAhead(int32_t /*StartingRowNumber*/, int32_t /*Direction*/,
                                    int32_t /*MaxReadAhead*/) {
  return 1;
}

bool TZQBNavigator::First(bool& FoundChanges) {
  FoundChanges = false;
  return true;
}

bool TZQBNavigator::Last(bool& FoundChanges) {
  FoundChanges = false;
  return true;
}

void TZQBNavigator::ValidatePosition(int32_t Direction, bool& FoundChanges) {
  // Next and Prior below may validate the row they land on; without this check each step would
  // start its own passes inside this one.
  if (FValidating) return;
  TZQBFlagScope guard(FValidating);
  if (GetRowCount() > 0) {
    bool outOfRange = false;
    if (Direction == ZQB_DIRECTION_NONE || Direction == ZQB_DIRECTION_FORWARD) {
      // Next may alter BOF while stepping over rejected rows, so the caller's value is kept and
      // put back.
      const bool bof = FBOF;
      while (!FEOF) {
        if (IsRowValid(GetRowNumber(), ZQB_DIRECTION_FORWARD, outOfRange)) {
          FBOF = bof;
          return;
        }
        if (outOfRange) break;
        Next(FoundChanges);
        // Leaves the flags as the move left them, since the caller refreshes and repeats.
        if (FoundChanges) return;
      }
      outOfRange = false;
      // Starts where the forward pass stopped. With BOF clear, rows 1 to 3 and only row 1
      // acceptable, a start on 2 rejects 2 and 3, then walks back to 1 and sets EOF.
      while (!FBOF) {
        if (IsRowValid(GetRowNumber(), ZQB_DIRECTION_BACKWARD, outOfRange)) {
          FBOF = bof;
          FEOF = true;
          return;
        }
        if (outOfRange) break;
        Prior(FoundChanges);
        if (FoundChanges) return;
      }
    } else {
      const bool eof = FEOF;
      while (!FBOF) {
        if (IsRowValid(GetRowNumber(), ZQB_DIRECTION_BACKWARD, outOfRange)) {
          FEOF = eof;
          return;
        }
        if (outOfRange) break;
        Prior(FoundChanges);
        if (FoundChanges) return;
      }
      // Keeps the backward pass's answer from ending this one.
      outOfRange = false;
      while (!FEOF) {
        if (IsRowValid(GetRowNumber(), ZQB_DIRECTION_FORWARD, outOfRange)) {
          FBOF = true;
          FEOF = eof;
          return;
        }
        if (outOfRange) break;
        Next(FoundChanges);
        if (FoundChanges) return;
      }
    }
  }
  // Also reached directly when there are no rows.
  ResetPosition();
  FBOF = true;
  FEOF = true;
}
