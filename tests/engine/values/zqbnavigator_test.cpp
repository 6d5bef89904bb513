// Tests of the navigator interface: ValidatePosition over a navigator of N
// rows whose moves behave as the row-order navigator's do (a failed Next
// keeps the row and sets EOF, a failed Prior keeps it and sets BOF).
#include "engine/values/zqbnavigator.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/values/zqbvaluelist.h"

namespace {

// Replays a navigator over rows 1 to FRows, with 0 for no row, so that a test can watch the
// inherited ValidatePosition at work. First, Last and GotoNumber place FPosition and the two
// flags, then call ValidatePosition, which asks IsRowValid about rows and steps on through Next
// and Prior. A step that changes the row validates again, so control runs round the same methods
// until a row is settled. Tests set the public fields before they move.
class TTestNavigator : public TZQBNavigator {
 public:
  explicit TTestNavigator(int32_t Rows) : FRows(Rows) {}

  int32_t GetRowCount() override { return FRows; }
  void ResetPosition() override { FPosition = 0; }
  int32_t GetRowNumber() override { return FPosition; }
  // Records the row before deciding, so FVisited holds rejected and out-of-range rows too. While
  // FValid is unset the base rule decides and FOutOfRange is not consulted.
  bool IsRowValid(int32_t RowNumber, int32_t Direction, bool& OutOfRange) override {
    FVisited.push_back(RowNumber);
    if (!FValid) return TZQBNavigator::IsRowValid(RowNumber, Direction, OutOfRange);
    OutOfRange = FOutOfRange ? FOutOfRange(RowNumber, Direction) : false;
    return FValid(RowNumber);
  }
  int32_t Search(TZQBValues* /*SearchValues*/, int32_t /*PartialLength*/,
                 bool /*CaseInsensitive*/, bool& FoundChanges) override {
    FoundChanges = false;
    return 1;
  }
  // Takes the number without a check against FRows. Both flags are cleared first, so what a test
  // sees afterwards comes from the validation. The result ignores the flags: landing on a row with
  // EOF set still counts as success.
  bool GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) override {
    FoundChanges = false;
    FPosition = NewNumber;
    FBOF = false;
    FEOF = false;
    ValidatePosition(Direction, FoundChanges);
    return !FoundChanges && FPosition != 0;
  }
  void GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) override {
    GotoNumber(NewSequenceNumber, ZQB_DIRECTION_NONE, FoundChanges);
  }
  bool First(bool& FoundChanges) override {
    FoundChanges = false;
    FPosition = FRows > 0 ? 1 : 0;
    FBOF = true;
    FEOF = FRows == 0;
    ValidatePosition(ZQB_DIRECTION_FORWARD, FoundChanges);
    return !FEOF;
  }
  bool Last(bool& FoundChanges) override {
    FoundChanges = false;
    FPosition = FRows;
    FEOF = true;
    FBOF = FRows == 0;
    ValidatePosition(ZQB_DIRECTION_BACKWARD, FoundChanges);
    return !FBOF;
  }
  bool Next(bool& FoundChanges) override {
    FoundChanges = false;
    ++FMoves;
    // Next and Prior share one count that starts at 1; zero switches the trigger off. Returning
    // here, before FPosition changes, leaves the row where the changes were found.
    if (FChangesAtMove != 0 && FMoves == FChangesAtMove) {
      FoundChanges = true;
      return false;
    }
    if (FPosition < FRows) {
      ++FPosition;
      FBOF = false;
      ValidatePosition(ZQB_DIRECTION_FORWARD, FoundChanges);
    } else {
      FEOF = true;
    }
    return !FEOF;
  }
  bool Prior(bool& FoundChanges) override {
    FoundChanges = false;
    ++FMoves;
    if (FChangesAtMove != 0 && FMoves == FChangesAtMove) {
      FoundChanges = true;
      return false;
    }
    // Row 1 and the empty position 0 both take the else branch, which keeps the position and sets
    // BOF.
    if (FPosition > 1) {
      --FPosition;
      FEOF = false;
      ValidatePosition(ZQB_DIRECTION_BACKWARD, FoundChanges);
    } else {
      FBOF = true;
    }
    return !FBOF;
  }

  int32_t FRows;
  int32_t FPosition = 0;
  int32_t FMoves = 0;
  int32_t FChangesAtMove = 0;
  std::function<bool(int32_t)> FValid;
  std::function<bool(int32_t, int32_t)> FOutOfRange;
  std::vector<int32_t> FVisited;
};

// The qualified names reach the base versions past the overrides. The flags start as true so that
// a base method that left them alone would fail.
TEST(NavigatorTest, BaseOperations) {
  TTestNavigator nav(3);
  bool changes = true;
  EXPECT_TRUE(nav.TZQBNavigator::First(changes));
  EXPECT_FALSE(changes);
  changes = true;
  EXPECT_TRUE(nav.TZQBNavigator::Last(changes));
  EXPECT_FALSE(changes);
  EXPECT_EQ(nav.GetReadAhead(1, ZQB_DIRECTION_FORWARD, 10), 1);
  bool outOfRange = true;
  EXPECT_TRUE(nav.TZQBNavigator::IsRowValid(2, ZQB_DIRECTION_FORWARD, outOfRange));
  EXPECT_FALSE(outOfRange);
}

TEST(NavigatorTest, EveryRowAcceptableChangesNothingButTheFlags) {
  TTestNavigator nav(5);
  bool changes = false;
  EXPECT_TRUE(nav.First(changes));
  EXPECT_EQ(nav.RowNumber(), 1);
  EXPECT_TRUE(nav.BoF());
  EXPECT_FALSE(nav.EoF());
  EXPECT_TRUE(nav.GotoNumber(3, ZQB_DIRECTION_NONE, changes));
  EXPECT_EQ(nav.RowNumber(), 3);
  EXPECT_FALSE(nav.BoF());
  EXPECT_FALSE(nav.EoF());
  EXPECT_TRUE(nav.Last(changes));
  EXPECT_EQ(nav.RowNumber(), 5);
  EXPECT_TRUE(nav.EoF());
  EXPECT_FALSE(nav.Next(changes));  // keeps the last row
  EXPECT_EQ(nav.RowNumber(), 5);
}

// Row 10 appears twice running: it ends the forward pass and starts the backward one. Each step
// validates again, so exactly 20 visits also show that the inner calls start no walks of their
// own.
TEST(NavigatorTest, AllRowsRejectedWalksOnceEachWay) {
  TTestNavigator nav(10);
  nav.FValid = [](int32_t) { return false; };
  bool changes = false;
  EXPECT_FALSE(nav.First(changes));
  EXPECT_EQ(nav.RowNumber(), 0);
  EXPECT_TRUE(nav.BoF());
  EXPECT_TRUE(nav.EoF());
  std::vector<int32_t> expected;
  for (int32_t i = 1; i <= 10; ++i) expected.push_back(i);
  for (int32_t i = 10; i >= 1; --i) expected.push_back(i);
  EXPECT_EQ(nav.FVisited, expected);
}

TEST(NavigatorTest, EmptyNavigatorHasNoRow) {
  TTestNavigator nav(0);
  bool changes = false;
  EXPECT_FALSE(nav.First(changes));
  EXPECT_TRUE(nav.BoF());
  EXPECT_TRUE(nav.EoF());
  EXPECT_TRUE(nav.FVisited.empty());
}

// Rows 7 to 10 are rejected, then the walk turns back and stops at 5.
TEST(NavigatorTest, ForwardRunOffTheEndSettlesOnTheLastAcceptableRow) {
  TTestNavigator nav(10);
  nav.FValid = [](int32_t Row) { return Row <= 5; };
  bool changes = false;
  EXPECT_TRUE(nav.GotoNumber(7, ZQB_DIRECTION_FORWARD, changes));
  EXPECT_EQ(nav.RowNumber(), 5);
  EXPECT_TRUE(nav.EoF());
  EXPECT_FALSE(nav.BoF());
}

TEST(NavigatorTest, BackwardRunOffTheStartSettlesOnTheFirstAcceptableRow) {
  TTestNavigator nav(10);
  nav.FValid = [](int32_t Row) { return Row >= 6; };
  bool changes = false;
  EXPECT_TRUE(nav.GotoNumber(4, ZQB_DIRECTION_BACKWARD, changes));
  EXPECT_EQ(nav.RowNumber(), 6);
  EXPECT_TRUE(nav.BoF());
  EXPECT_FALSE(nav.EoF());
  // Last and Prior over the same rows.
  EXPECT_TRUE(nav.Last(changes));
  EXPECT_EQ(nav.RowNumber(), 10);
  for (int32_t expected = 9; expected >= 6; --expected) {
    EXPECT_TRUE(nav.Prior(changes));
    EXPECT_EQ(nav.RowNumber(), expected);
  }
  // From 6 the step finds rows 5 to 1 rejected and turns forward to 6 again. The row is
  // acceptable, but BOF is set, so Prior returns false.
  EXPECT_FALSE(nav.Prior(changes));
  EXPECT_EQ(nav.RowNumber(), 6);
  EXPECT_TRUE(nav.BoF());
}

TEST(NavigatorTest, OutOfRangeStopsAPassAtOnce) {
  TTestNavigator nav(10);
  // Rows above 3 are out of the navigator's range going forward.
  nav.FValid = [](int32_t Row) { return Row == 9; };
  // The limit holds going forward only, so row 4 is asked about again on the way back. Row 9 would
  // be accepted but is never reached.
  nav.FOutOfRange = [](int32_t Row, int32_t Direction) {
    return Direction == ZQB_DIRECTION_FORWARD && Row > 3;
  };
  bool changes = false;
  EXPECT_FALSE(nav.GotoNumber(2, ZQB_DIRECTION_FORWARD, changes));
  // Forward: 2, 3, then 4 is out of range; backward from 4 down to 1.
  EXPECT_EQ(nav.FVisited, (std::vector<int32_t>{2, 3, 4, 4, 3, 2, 1}));
  EXPECT_EQ(nav.RowNumber(), 0);
  EXPECT_TRUE(nav.BoF());
  EXPECT_TRUE(nav.EoF());
}

// Move 1 reaches row 2, move 2 reaches row 3, and move 3 reports changes before stepping. Row 8 is
// never asked about, and GotoNumber fails because of FoundChanges although the position is not 0.
TEST(NavigatorTest, ChangesFoundByANestedMoveEndTheValidation) {
  TTestNavigator nav(10);
  nav.FValid = [](int32_t Row) { return Row == 8; };
  nav.FChangesAtMove = 3;
  bool changes = false;
  EXPECT_FALSE(nav.GotoNumber(1, ZQB_DIRECTION_FORWARD, changes));
  EXPECT_TRUE(changes);
  EXPECT_EQ(nav.RowNumber(), 3);  // where the changes were found; not reset
  EXPECT_FALSE(nav.EoF());
}

}  // namespace
