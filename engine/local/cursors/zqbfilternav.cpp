// Filter navigators. See zqbfilternav.h and README.md, Filter navigators.
#include "engine/local/cursors/zqbfilternav.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include "engine/catalog/zqbcursorrow.h"
#include "engine/local/cursors/zqbcursornav.h"
#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqbpattern.h"
#include "engine/foundation/zqbwords.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/cursors/zqblocalfilter.h"
#include "engine/local/files/zqbindexfile.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbindexpage.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbvirtualtablemgr.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/sql/zqbeval.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbrow.h"
#include "engine/values/zqbvalue.h"

namespace {

// The column side of a condition: the left side of a comparison, argument 0
// of an extended condition or a function.
TZQBExprToken* ColumnSide(TZQBExprToken* Token) {
  if (Token->TokenType == ttBINARY) return Token->LeftToken();
  if (Token->NumArguments() > 0) return Token->Argument(0);
  return nullptr;
}

// A token without a column side counts as case sensitive. The flag goes into the searches and
// comparisons of an index walk. When it is set, both shortcuts that need an exact comparison are
// off: taking page runs, and ending at the single key of a unique index.
bool CaseFlag(TZQBExprToken* Token) {
  TZQBExprToken* column = ColumnSide(Token);
  return column != nullptr && column->IgnoreCase();
}

// Whether a value side holds a null (a row value: any of its elements).
bool SideHasNull(TZQBExprToken* Side) {
  // A missing side or a side without a value counts as null. Callers rely on this: once the test
  // says no, they read Side->Value without checking the pointer again, as the LIKE branches do
  // with the pattern.
  if (Side == nullptr) return true;
  if (Side->TokenType == ttROWVALUE) {
    for (int32_t i = 0; i < Side->NumArguments(); ++i)
      if (SideHasNull(Side->Argument(i))) return true;
    return false;
  }
  return Side->Value == nullptr || Side->Value->Null();
}

// The evaluated values of a value side as search key values (references).
void SetSideKey(TZQBIndexKeyValues* Key, TZQBExprToken* Side) {
  // The key is emptied first because one key object serves many searches in turn, such as the
  // elements of an IN list. A value left over from the previous element would lengthen the next
  // search key.
  Key->DeleteAll();
  Key->SetRowID(0);
  if (Side == nullptr) return;
  if (Side->TokenType == ttROWVALUE) {
    for (int32_t i = 0; i < Side->NumArguments(); ++i)
      if (Side->Argument(i) != nullptr) Key->Add(Side->Argument(i)->Value.get());
    return;
  }
  Key->Add(Side->Value.get());
}

TZQBVirtualTableManager* FilterTableManager(TZQBLocalFilter* Filter) {
  return Filter->Cursor()->TableManager();
}

// The rows worth reading at once from set bit Number of Bitmap: up to its
// farthest set bit within a read-ahead of Count rows, none beyond it.
int32_t BitmapSpan(TZQBSparseBitmap* Bitmap, int32_t Number, int32_t Count) {
  // With Number 10, Count 8 and bits 10, 12 and 15 set in a large bitmap, end starts at 18,
  // PriorBitSet moves it back to 15, and the span is 6 rows. The sum is taken in 64 bits so that a
  // high row number cannot overflow before it is cut to the bitmap's size.
  int32_t end = int32_t(std::min<int64_t>(int64_t(Number) + Count - 1, Bitmap->BitCount())) + 1;
  if (!Bitmap->PriorBitSet(end) || end < Number) return 1;
  return end - Number + 1;
}

// The value of a bound that stays the same for every row of a scan (a
// constant or a parameter), evaluated once; nullptr for any other bound.
TZQBValue* FixedBoundValue(TZQBExprToken* Bound, TZQBExprEvaluator* Evaluator) {
  // A column reference or a computed expression may differ from row to row, so it yields nullptr
  // and the caller's Prepare gives up. For the accepted kinds the result stays in Bound->Value
  // after this one evaluation, and TInPlaceTextCondition reads it from there for each row.
  if (Bound->TokenType != ttCONST && Bound->TokenType != ttDYNPARAMREF &&
      Bound->TokenType != ttPARAMREF)
    return nullptr;
  Evaluator->Evaluate(Bound);
  return Bound->Value.get();
}

// A condition of one integer column of the scanned rows against values that
// stay the same for every row (constants, parameters), answered from the
// row's bytes: `c BETWEEN x AND y`, `c NOT BETWEEN x AND y` and the six
// comparisons with the column on either side. It holds only where the
// general evaluation compares the numbers alone (the values of the column's
// own integer type), so that both give the same rows: a NULL column or
// bound is never True. Any other condition leaves Prepared False.
class TInPlaceIntegerCondition {
 public:
  // Token read with CurrentRowValues = Values (the scan's row values).
  bool Prepare(TZQBExprToken* Token, TZQBRowValues* Values, TZQBExprEvaluator* Evaluator) {
    // The steps run from cheap to costly: find the column and bounds, check the column's slot and
    // type, evaluate the bounds, then turn them into one inclusive range. A refusal can leave some
    // fields already set, so callers must go by Prepared and not by the other fields.
    TZQBExprToken* column = nullptr;
    TZQBExprToken* low = nullptr;
    TZQBExprToken* high = nullptr;
    if (Token->TokenType == ttEXTBINARY &&
        (Token->TokenOperator == toBETWEEN || Token->TokenOperator == toNOTBETWEEN) &&
        Token->NumArguments() == 3) {
      column = Token->Argument(0);
      low = Token->Argument(1);
      high = Token->Argument(2);
      FOutside = Token->TokenOperator == toNOTBETWEEN;
    } else if (Token->TokenType == ttBINARY && IsComparison(Token->TokenOperator)) {
      TZQBExprToken* left = Token->LeftToken();
      TZQBExprToken* right = Token->RightToken();
      if (left == nullptr || right == nullptr) return false;
      TZQBTokenOperator op = Token->TokenOperator;
      // With the column on the right the sides are swapped and the operator is mirrored, so that 5
      // < c is handled as c > 5. If neither side is a column, the swap does no harm, because the
      // column test further down refuses the token.
      if (left->TokenType != ttCOLUMNREF) {
        std::swap(left, right);
        op = Mirrored(op);
      }
      column = left;
      // One bound as both ends of a range: c = x is x..x, c < x is ..x-1.
      if (!SetComparison(op)) return false;
      low = right;
    } else {
      return false;
    }
    if (column == nullptr || low == nullptr || column->TokenType != ttCOLUMNREF) return false;
    const int32_t position = column->Position;
    if (Values == nullptr || position < 0 || position >= Values->Count()) return false;
    // The offset of the column within the row image is asked of a TZQBStaticRowValue. Other kinds
    // of row value end here and leave the condition to the evaluator.
    auto* value = dynamic_cast<TZQBStaticRowValue*>(Values->RowValue(position));
    if (value == nullptr) return false;
    FType = value->DataType();
    // Holds can decode just these three widths: 2, 4 and 8 bytes. FType must also be known before
    // the bounds are read, since BoundOf checks each bound against it.
    if (FType != ZQB_DT_SMALLINT && FType != ZQB_DT_INTEGER && FType != ZQB_DT_BIGINT)
      return false;
    FOffset = value->Column()->RowOffset();
    if (FOffset < 0) return false;
    int64_t from = 0;
    int64_t to = 0;
    if (!BoundOf(low, Evaluator, from)) return false;
    if (high != nullptr) {
      if (!BoundOf(high, Evaluator, to)) return false;
    } else {
      to = from;
    }
    // BETWEEN uses its two bounds as they stand. Reversed bounds need no special case: BETWEEN 10
    // AND 5 asks for v >= 10 and v <= 5, which no number meets, and NOT BETWEEN with the same
    // bounds then holds for every number that is not NULL.
    if (FKind == kBetween || high != nullptr) {
      FLow = from;
      FHigh = to;
    } else {
      ApplyComparison(from);
    }
    // Set last, after every check has passed, so an early return above leaves the condition
    // unprepared.
    FPrepared = true;
    return true;
  }

  bool Prepared() const { return FPrepared; }

  // The truth for a row image (a NULL or missing column is never True).
  bool Holds(const TZQBMemoryStream* Row) const {
    const int32_t width = FType == ZQB_DT_SMALLINT ? 2 : FType == ZQB_DT_INTEGER ? 4 : 8;
    // A NULL bound settles the answer before the row is read. The size test asks for the flag byte
    // plus the full width at FOffset, so a row image that ends too early is treated like a NULL
    // column and nothing is read beyond its end.
    if (FBoundNull || Row->Size() < FOffset + 1 + width) return false;
    const uint8_t* p = Row->Memory() + FOffset;
    // The byte ahead of the number is a flag, and zero means that the column is NULL. The test
    // comes before FOutside is applied, otherwise a NULL would pass NOT BETWEEN and the unequal
    // comparison.
    if (p[0] == 0) return false;
    // Little-endian, as the row's stream stores them.
    uint64_t bits = 0;
    // The loop runs from the highest byte down. For a SMALLINT stored as 2C 01, bits becomes 01
    // and then 012C, which is 300.
    for (int32_t k = width - 1; k >= 0; --k) bits = bits << 8 | p[1 + k];
    // Narrowing to the column's own width before widening to 64 bits keeps the sign. The SMALLINT
    // bytes FE FF give FFFE, which as an int16_t is -2, where a direct conversion to 64 bits would
    // give 65534.
    const int64_t v = FType == ZQB_DT_SMALLINT  ? int64_t(int16_t(uint16_t(bits)))
                      : FType == ZQB_DT_INTEGER ? int64_t(int32_t(uint32_t(bits)))
                                                : int64_t(bits);
    const bool inside = v >= FLow && v <= FHigh;
    return FOutside ? !inside : inside;
  }

 private:
  // kBetween is also the starting value, and it means that the two bounds were given directly. The
  // other kinds hold one bound, which ApplyComparison widens into a range.
  enum TKind { kBetween, kEqual, kNotEqual, kBelow, kAtMost, kAbove, kAtLeast };

  static bool IsComparison(TZQBTokenOperator Op) {
    return Op == toEQ || Op == toNE || Op == toLT || Op == toLE || Op == toGT || Op == toGE;
  }
  // This exchanges the sides and does not negate: x < c becomes c > x, not c >= x. Equal and
  // unequal read the same from both sides and pass through unchanged.
  static TZQBTokenOperator Mirrored(TZQBTokenOperator Op) {
    switch (Op) {
      case toLT: return toGT;
      case toLE: return toGE;
      case toGT: return toLT;
      case toGE: return toLE;
      default: return Op;
    }
  }
  bool SetComparison(TZQBTokenOperator Op) {
    switch (Op) {
      case toEQ: FKind = kEqual; return true;
      case toNE: FKind = kNotEqual; return true;
      case toLT: FKind = kBelow; return true;
      case toLE: FKind = kAtMost; return true;
      case toGT: FKind = kAbove; return true;
      case toGE: FKind = kAtLeast; return true;
      default: return false;
    }
  }
  // Each comparison becomes an inclusive range over all 64-bit numbers, so Holds needs one test
  // for every operator. With a bound of 10, below gives the least number to 9, at least gives 10
  // to the greatest, and unequal gives 10 to 10 with FOutside set.
  void ApplyComparison(int64_t Bound) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    FLow = kMin;
    FHigh = kMax;
    switch (FKind) {
      case kEqual: FLow = FHigh = Bound; break;
      case kNotEqual: FLow = FHigh = Bound; FOutside = true; break;
      case kBelow:
        // Bound - 1 would overflow here. The range stays the full one and FOutside inverts it, so
        // no number can satisfy it. The branch for kAbove does the same at the other end.
        if (Bound == kMin) FOutside = true;  // nothing is below the least
        else FHigh = Bound - 1;
        break;
      case kAtMost: FHigh = Bound; break;
      case kAbove:
        if (Bound == kMax) FOutside = true;  // nothing is above the greatest
        else FLow = Bound + 1;
        break;
      case kAtLeast: FLow = Bound; break;
      case kBetween: break;
    }
  }
  // A bound the same for every row, of the column's own type; a NULL one
  // makes every row unknown.
  bool BoundOf(TZQBExprToken* Bound, TZQBExprEvaluator* Evaluator, int64_t& Number) {
    TZQBValue* value = FixedBoundValue(Bound, Evaluator);
    if (value == nullptr) return false;
    // The NULL test comes before the type test, so a NULL of any type is accepted. Returning true
    // keeps the condition prepared, and Holds can then refuse every row at once instead of leaving
    // each one to the evaluator.
    if (value->AnyNull()) {
      FBoundNull = true;
      Number = 0;
      return true;
    }
    // The types must match exactly because the getter below is chosen by the column's type. A
    // BIGINT bound against an INTEGER column is therefore refused, and the general evaluation
    // handles it.
    if (value->DataType() != FType) return false;
    Number = FType == ZQB_DT_SMALLINT  ? value->GetSmallInt()
             : FType == ZQB_DT_INTEGER ? value->GetInteger()
                                       : value->GetLargeInt();
    return true;
  }

  bool FPrepared = false;
  TKind FKind = kBetween;
  bool FOutside = false;
  bool FBoundNull = false;
  int32_t FType = 0;
  int32_t FOffset = 0;
  // Both ends belong to the range. FOutside decides whether the rows inside it or those outside it
  // qualify.
  int64_t FLow = 0;
  int64_t FHigh = 0;
};

// A condition of one text column of the scanned rows against texts that
// stay the same for every row: `c BETWEEN x AND y`, `c NOT BETWEEN x AND y`
// and the six comparisons with the column on the left. Each row's value is
// compared in place with the bounds, under the collation and partial length
// the evaluator would use (the column's for BETWEEN, the left side's for a
// comparison), without the evaluator's tokens; a NULL column or bound is
// never True. Any other condition leaves Prepared False.
class TInPlaceTextCondition {
 public:
  bool Prepare(TZQBExprToken* Token, TZQBRowValues* Values, TZQBExprEvaluator* Evaluator) {
    // Unlike the integer condition, this one does not swap sides, so a column on the right is
    // refused. FHigh stays nullptr for the six comparisons, and the check of the bounds below
    // relies on that to skip it.
    TZQBExprToken* column = nullptr;
    if (Token->TokenType == ttEXTBINARY &&
        (Token->TokenOperator == toBETWEEN || Token->TokenOperator == toNOTBETWEEN) &&
        Token->NumArguments() == 3) {
      column = Token->Argument(0);
      FLow = Token->Argument(1);
      FHigh = Token->Argument(2);
      FOperator = Token->TokenOperator;
    } else if (Token->TokenType == ttBINARY &&
               (Token->TokenOperator == toEQ || Token->TokenOperator == toNE ||
                Token->TokenOperator == toLT || Token->TokenOperator == toLE ||
                Token->TokenOperator == toGT || Token->TokenOperator == toGE)) {
      column = Token->LeftToken();
      FLow = Token->RightToken();
      FOperator = Token->TokenOperator;
    } else {
      return false;
    }
    if (column == nullptr || FLow == nullptr || column->TokenType != ttCOLUMNREF) return false;
    const int32_t position = column->Position;
    if (Values == nullptr || position < 0 || position >= Values->Count()) return false;
    auto* value = dynamic_cast<TZQBStaticRowValue*>(Values->RowValue(position));
    if (value == nullptr || value->DataType() != ZQB_DT_CHAR) return false;
    if (!BoundOf(FLow, Evaluator) || (FHigh != nullptr && !BoundOf(FHigh, Evaluator)))
      return false;
    // The position is kept, not the row value found at it, because Holds is given the row values
    // with each call and looks the slot up again.
    FPosition = position;
    FCollation = column->Collation;
    FPartialLength = Token->PartialLength;
    FPrepared = true;
    return true;
  }

  bool Prepared() const { return FPrepared; }

  // The truth for the row Values are bound to.
  bool Holds(TZQBRowValues* Values) const {
    // NULL is settled before the operator is looked at, since the unequal comparison and NOT
    // BETWEEN would otherwise accept it: their test is an inverted match.
    if (FBoundNull) return false;
    TZQBRowValue* value = Values->RowValue(FPosition);
    if (value->GetNull()) return false;
    // The sign of this one comparison answers all six plain operators. For the two BETWEEN forms
    // it is only the lower half of the test, and the switch falls through to the upper half.
    const int32_t low =
        value->CompareInPlace(FLow->Value.get(), FPartialLength, false, FCollation);
    switch (FOperator) {
      case toEQ: return low == 0;
      case toNE: return low != 0;
      case toLT: return low < 0;
      case toLE: return low <= 0;
      case toGT: return low > 0;
      case toGE: return low >= 0;
      default: break;
    }
    // The upper bound is compared only when the value is not below the lower one. For BETWEEN 'b'
    // AND 'd', the value 'a' is settled by the first comparison, while 'c' needs both.
    const bool inside =
        low >= 0 &&
        value->CompareInPlace(FHigh->Value.get(), FPartialLength, false, FCollation) <= 0;
    return FOperator == toBETWEEN ? inside : !inside;
  }

 private:
  // As with the integers, a NULL bound is accepted whatever its type and turns every row down
  // later. Any other bound must be ZQB_DT_CHAR, or the condition is left to the evaluator.
  bool BoundOf(TZQBExprToken* Bound, TZQBExprEvaluator* Evaluator) {
    TZQBValue* value = FixedBoundValue(Bound, Evaluator);
    if (value == nullptr) return false;
    if (value->AnyNull()) {
      FBoundNull = true;
      return true;
    }
    return value->DataType() == ZQB_DT_CHAR;
  }

  bool FPrepared = false;
  bool FBoundNull = false;
  TZQBTokenOperator FOperator = toNONE;
  // These point to tokens of the expression and are not owned. Holds reads their Value for each
  // row, so the tokens must keep the values evaluated in Prepare until the scan has ended.
  TZQBExprToken* FLow = nullptr;
  TZQBExprToken* FHigh = nullptr;
  int32_t FPosition = 0;
  int32_t FCollation = 0;
  int32_t FPartialLength = 0;
};

// 50 of 200 reports 25 percent. An empty total reports 0 instead of dividing by zero, and Done
// past Total is held at 100. The result tells the caller whether to go on, and the scans and walks
// that use it return false when it is false.
bool CheckSessionProgress(TZQBLocalFilter* Filter, int64_t Done, int64_t Total) {
  const int32_t percent = Total > 0 ? int32_t(Done * 100 / Total) : 0;
  return FilterTableManager(Filter)->Owner()->CheckProgressInterval(percent > 100 ? 100 : percent);
}

}  // namespace

// ---- Lock progress --------------------------------------------------------------------

TZQBFilterRowsetNavigatorLockProgress::TZQBFilterRowsetNavigatorLockProgress(
    TZQBFilterRowsetNavigator* RowsetNavigator)
    : FRowsetNavigator(RowsetNavigator) {}

// ---- Rowset navigator -------------------------------------------------------------------

TZQBFilterRowsetNavigator::TZQBFilterRowsetNavigator(TZQBLocalFilter* OwnerFilter,
                                                     TZQBRowsetManager* Owner)
    : TZQBRowsetNavigator(Owner),
      FFilter(OwnerFilter),
      FFilterLockProgress(std::make_unique<TZQBFilterRowsetNavigatorLockProgress>(this)),
      FScanRowValues(std::make_unique<TZQBRowsetRowValues>(Owner, true)),
      FScanRowBytes(
          std::make_unique<TZQBMemoryStream>(Owner->TableManager()->Settings().CharacterSet())) {}

TZQBFilterRowsetNavigator::~TZQBFilterRowsetNavigator() = default;

void TZQBFilterRowsetNavigator::Rebind(TZQBLocalFilter* OwnerFilter) {
  Recycle();
  FFilter = OwnerFilter;
}

// The returned object is the same for each row and is filled anew by each call. Values of one row
// must be used or copied before the next row is asked for, as the range scan does by assigning its
// keys.
TZQBRowValues* TZQBFilterRowsetNavigator::FilterRowValues(TZQBRowsetRow* Row) {
  // A query result's generated and computed columns (FFilterCursorRow)
  // come with the query manager's result tables.
  FScanRowValues->CopyRow(Row, FScanRowBytes.get());
  return FScanRowValues.get();
}

// The plain form of ScanAhead, with one read-ahead for every row. It suits scans that visit each
// number in turn, where the rows after the current one will be needed anyway.
template <typename TNext, typename TVisit>
bool TZQBFilterRowsetNavigator::Scan(int32_t First, TNext Next, int32_t ReadAheadCount,
                                     bool SetBits, TVisit Visit) {
  return ScanAhead(First, Next, [&](int32_t) { return ReadAheadCount; }, SetBits, Visit);
}

// Next gives the following row number, and 0 or a number past the last row ends the scan. It is
// called after Visit, so Visit may clear the current row's bit: Next looks only for bits after
// that number. The result is false only if the session stopped the scan, and the visits made until
// then are not undone.
template <typename TNext, typename TAhead, typename TVisit>
bool TZQBFilterRowsetNavigator::ScanAhead(int32_t First, TNext Next, TAhead Ahead, bool SetBits,
                                          TVisit Visit) {
  (void)SetBits;
  TZQBRowsetManager* manager = RowsetManager();
  TZQBVirtualTableManager* table = FilterTableManager(FFilter);
  // The last number is read once, so rows added while the scan runs lie beyond its end and are not
  // visited.
  const int32_t last = manager->GetLastNumber();
  // The destructor calls Finish on each way out, also when Visit throws. It is set up before
  // Start, so the two calls stay paired.
  struct TFinish {
    TZQBProgress* Progress;
    ~TFinish() { Progress->Finish(); }
  } finish{FFilterLockProgress.get()};
  FFilterLockProgress->Start();
  bool result = true;
  int64_t done = 0;
  // A table the cache holds with room for a read ahead is read through the
  // cache, so that the next scan finds it there; a larger one is walked past
  // the cache, which it would only turn over row by row. The first rows of a
  // scan still go through the cache: a key's few candidates are then there
  // for the cursor that reads them next.
  constexpr int64_t kRowsBeforeWalk = 64;
  // With 1000 rows, a read-ahead of 100 and a cache of 1050 rows, 1100 exceeds 1050 and the table
  // counts as large. The sum is made in 64 bits because both numbers are 32-bit.
  const bool walkLarge =
      int64_t(last) + manager->MaxReadAheadBufferCount() > manager->MaxBufferCount();
  std::optional<TZQBRowsetWalk> walk;
  for (int32_t number = First; number >= 1 && number <= last; number = Next(number)) {
    // The walk is created only once 64 rows have been visited. A scan over a few candidates ends
    // before that and never sets one up, even on a large table.
    if (walkLarge && !walk && done >= kRowsBeforeWalk) walk.emplace(manager);
    const int32_t readAhead = std::max(Ahead(number), 1);
    if (walk) {
      // The row is released straight after the visit, so Visit must not keep a pointer to it. The
      // same holds for the cached branch, where the row goes back to the manager at the end of its
      // block.
      Visit(number, walk->Take(number, readAhead));
      walk->Release();
    } else {
      TZQBRowsetRow* row = manager->GetRow(number, true, ZQB_DIRECTION_FORWARD, readAhead);
      // The row is put back even when Visit throws. Its scope also ends before the table's read
      // lock may be given up below, so the scan holds no row at that point.
      struct TPut {
        TZQBRowsetManager* Manager;
        TZQBRowsetRow* Row;
        ~TPut() {
          if (Row != nullptr) Manager->PutRow(Row);
        }
      } put{manager, row};
      Visit(number, row);
    }
    if (!FFilterLockProgress->CheckInterval()) table->UnlockObject(ltRead);
    ++done;
    // The session is asked only on the rounds where the lock progress has looked, not for each
    // row. A refusal ends the scan and becomes its result.
    if (!FFilterLockProgress->Looked()) continue;
    result = CheckSessionProgress(FFilter, done, last);
    if (!result) break;
  }
  return result;
}

// With toAND the bitmap holds the candidates so far: only its set bits are visited, and those that
// fail are cleared. With any other operator the old bits are dropped and all rows are tested from
// number 1. A false result means the scan was stopped and the bitmap is only partly worked
// through.
bool TZQBFilterRowsetNavigator::BuildUnoptimizedBitmap(TZQBSparseBitmap* Bitmap,
                                                       TZQBTokenOperator UpperOperator,
                                                       TZQBExprToken* Token,
                                                       TZQBExprEvaluator* Evaluator) {
  TZQBRowsetManager* manager = RowsetManager();
  TZQBTableManagerOwner* owner = FilterTableManager(FFilter)->Owner();
  const int32_t readAhead = manager->MaxReadAheadBufferCount();
  // The bound values are read once, with the scan's row values current (a
  // column's slot is found in them).
  TInPlaceIntegerCondition inPlace;
  TInPlaceTextCondition inPlaceText;
  // The integer form is tried first and the text form only when that one refuses. Without a
  // current context or a token neither is prepared, and truth falls back to the evaluator.
  if (TZQBEvaluatorContext* context = owner->CurrentContext(); context != nullptr && Token != nullptr)
    if (!inPlace.Prepare(Token, FScanRowValues.get(), Evaluator))
      inPlaceText.Prepare(Token, FScanRowValues.get(), Evaluator);
  // The three ways differ in cost. The integer test reads the row's bytes directly, the text test
  // first copies the row into the scan's row values, and the general one also runs the evaluator
  // with those values made current.
  auto truth = [&](TZQBRowsetRow* Row) {
    if (inPlace.Prepared()) return inPlace.Holds(Row->BufferStream());
    if (inPlaceText.Prepared()) return inPlaceText.Holds(FilterRowValues(Row));
    TZQBEvaluatorContext* context = owner->CurrentContext();
    TZQBRowValues* previous = context != nullptr ? context->CurrentRowValues : nullptr;
    TZQBRowValues* values = FilterRowValues(Row);
    if (context != nullptr) context->CurrentRowValues = values;
    // The context is shared with whatever evaluation was under way, so its former row values are
    // put back after each row, also when Evaluate throws.
    struct TRestore {
      TZQBEvaluatorContext* Context;
      TZQBRowValues* Previous;
      ~TRestore() {
        if (Context != nullptr) Context->CurrentRowValues = Previous;
      }
    } restore{context, previous};
    Evaluator->Evaluate(Token);
    // A condition that evaluates to NULL is unknown and counts as not met.
    return Token->Value != nullptr && !Token->Value->Null() && Token->Value->AsBoolean();
  };
  if (UpperOperator == toAND) {
    int32_t first = 0;
    // Row numbers start at 1, so a search from 0 finds the first set bit. Without one there are no
    // candidates left, and the table is not read at all.
    if (!Bitmap->NextBitSet(first)) return true;
    return ScanAhead(
        first,
        [&](int32_t Number) {
          int32_t next = Number;
          return Bitmap->NextBitSet(next) ? next : 0;
        },
        [&](int32_t Number) { return BitmapSpan(Bitmap, Number, readAhead); }, false,
        [&](int32_t Number, TZQBRowsetRow* Row) {
          // The status is tested first, so the condition is not evaluated for a row that is not
          // live. Such a row loses its bit like one that fails.
          if (Row->Status() != ZQBRowStatusLive || !truth(Row)) Bitmap->ClearBit(Number, true);
        });
  }
  Bitmap->ClearBits();
  return Scan(
      1, [](int32_t Number) { return Number + 1; }, readAhead, true,
      [&](int32_t Number, TZQBRowsetRow* Row) {
        if (Row->Status() == ZQBRowStatusLive && truth(Row)) Bitmap->SetBit(Number);
      });
}

// The bitmap is only read here. The result is the lowest and the highest key, in the order of the
// given index, among the live rows it marks. If it marks none, the two key values are left as the
// caller passed them.
bool TZQBFilterRowsetNavigator::BuildUnoptimizedRangeBitmap(
    TZQBSparseBitmap* Bitmap, int32_t IndexNumber, TZQBContainedIndexKeyValues* StartKeyValues,
    TZQBContainedIndexKeyValues* EndKeyValues) {
  TZQBLocalCursor* cursor = FFilter->Cursor();
  int32_t first = 0;
  if (!Bitmap->NextBitSet(first)) return true;
  bool any = false;
  return ScanAhead(
      first,
      [&](int32_t Number) {
        int32_t next = Number;
        return Bitmap->NextBitSet(next) ? next : 0;
      },
      [&](int32_t Number) {
        return BitmapSpan(Bitmap, Number, RowsetManager()->MaxReadAheadBufferCount());
      },
      false,
      [&](int32_t, TZQBRowsetRow* Row) {
        if (Row->Status() != ZQBRowStatusLive) return;
        // The cursor builds the key in its own key values for this index, and the next row builds
        // it again there. The ends are therefore taken over with Assign and not kept as pointers.
        cursor->BuildKeyValues(FilterRowValues(Row), IndexNumber);
        TZQBIndexKeyValues* key = cursor->GetKeyValues(IndexNumber);
        if (key == nullptr) return;
        // The first live row sets both ends, as there is nothing to compare with yet. For keys 5,
        // 2 and 9 the pair goes from 5 and 5 to 2 and 5, and then to 2 and 9.
        if (!any) {
          StartKeyValues->Assign(key);
          EndKeyValues->Assign(key);
          any = true;
          return;
        }
        if (key->Compare(StartKeyValues, 0, false) < 0) StartKeyValues->Assign(key);
        if (key->Compare(EndKeyValues, 0, false) > 0) EndKeyValues->Assign(key);
      });
}

// This has the same two forms as the condition scan, with the row's status as the only test: toAND
// removes rows that are not live from the bitmap, and any other operator builds it afresh from all
// live rows.
bool TZQBFilterRowsetNavigator::BuildNonDeletedBitmap(TZQBSparseBitmap* Bitmap,
                                                      TZQBTokenOperator Operator) {
  const int32_t readAhead = RowsetManager()->MaxReadAheadBufferCount();
  if (Operator == toAND) {
    int32_t first = 0;
    if (!Bitmap->NextBitSet(first)) return true;
    return ScanAhead(
        first,
        [&](int32_t Number) {
          int32_t next = Number;
          return Bitmap->NextBitSet(next) ? next : 0;
        },
        [&](int32_t Number) { return BitmapSpan(Bitmap, Number, readAhead); }, false,
        [&](int32_t Number, TZQBRowsetRow* Row) {
          if (Row->Status() != ZQBRowStatusLive) Bitmap->ClearBit(Number, true);
        });
  }
  Bitmap->ClearBits();
  return Scan(
      1, [](int32_t Number) { return Number + 1; }, readAhead, true,
      [&](int32_t Number, TZQBRowsetRow* Row) {
        if (Row->Status() == ZQBRowStatusLive) Bitmap->SetBit(Number);
      });
}

// ---- Index navigator --------------------------------------------------------------------

TZQBFilterIndexNavigator::TZQBFilterIndexNavigator(TZQBLocalFilter* OwnerFilter,
                                                   TZQBIndexManager* Owner, int32_t Number)
    : TZQBIndexNavigator(Owner, Number), FFilter(OwnerFilter) {
  TZQBIndexDefinition* index = Owner->IndexOwner()->GetIndex(Number);
  const int32_t characterSet = OwnerFilter->Cursor()->CharacterSet();
  // SetWordPrefixKey writes a word into the first value of this key, so a text index needs a key
  // that brings its own values. For other indexes the values are added from the expression's
  // tokens before each search.
  if (index != nullptr && index->TextIndex())
    FKeyValues = std::make_unique<TZQBContainedIndexKeyValues>(characterSet, index);
  else
    FKeyValues = std::make_unique<TZQBIndexKeyValues>(characterSet, index);
  FUpperKeyValues = std::make_unique<TZQBIndexKeyValues>(characterSet, index);
}

TZQBFilterIndexNavigator::~TZQBFilterIndexNavigator() = default;

void TZQBFilterIndexNavigator::Rebind(TZQBLocalFilter* OwnerFilter) {
  Recycle();
  FFilter = OwnerFilter;
  FKeyCounter = nullptr;
  FCountBitCount = 0;
  FFindingEnds = false;
  FRowCollector = nullptr;
  FFirstMarked = 0;
  FLastMarked = 0;
  FMarkedForward = true;
  FWalkForward = true;
  FSingleKey = false;
  FKeyValueCount = 1;
}

// This is how many leading index columns the condition speaks of: (a, b) = (1, 2) gives 2, a
// single column gives 1. KeyHasNull and the IS NULL walk look at just these columns, so it must be
// set before a walk starts. Otherwise the count of an earlier condition would be used.
void TZQBFilterIndexNavigator::SetKeyValueCount(TZQBExprToken* Token) {
  FKeyValueCount = 1;
  if (Token == nullptr) return;
  TZQBExprToken* side = Token->TokenType == ttBINARY ? Token->RightToken()
                        : Token->NumArguments() > 0  ? Token->Argument(0)
                                                     : nullptr;
  if (side != nullptr && side->TokenType == ttROWVALUE && side->NumArguments() > 0)
    FKeyValueCount = side->NumArguments();
}

// Only the first index column decides the direction, and a missing index counts as ascending. The
// walks choose from this which end to start at and which sign of comparison to accept.
bool TZQBFilterIndexNavigator::Descending() {
  TZQBIndexDefinition* index = FIndexManager->IndexOwner()->GetIndex(FIndexNumber);
  return index != nullptr && index->IndexColumnCount() > 0 &&
         index->GetIndexColumn(0)->Descending();
}

void TZQBFilterIndexNavigator::ReleaseReadLock() {
  FilterTableManager(FFilter)->UnlockObject(ltRead);
}

bool TZQBFilterIndexNavigator::KeyHasNull() { return Key()->AnyNull(FKeyValueCount); }

// The destinations are tried in a fixed order: counter, row collector, value collector, ends, and
// the bitmap last. When one of the first four is active, Bitmap may be nullptr, and FCountBitCount
// takes the place of the bitmap's size as the highest row number accepted.
void TZQBFilterIndexNavigator::MarkKey(TZQBSparseBitmap* Bitmap) {
  const int32_t number = GetRowNumber();
  if (FKeyCounter != nullptr) {
    if (number >= 1 && number <= FCountBitCount) ++*FKeyCounter;
    return;
  }
  if (FRowCollector != nullptr) {
    if (number >= 1 && number <= FCountBitCount) FRowCollector->push_back(number);
    return;
  }
  if (FValueCollector != nullptr) {
    if (number >= 1 && number <= FCountBitCount) TakeKeyValues(number);
    return;
  }
  if (FFindingEnds) {
    // Aggregates pass over a NULL in the leading column.
    if (number < 1 || number > FCountBitCount || Key()->AnyNull(1)) return;
    // The first hit is kept and the last one is overwritten each time, both in walk order.
    // FindEndRow uses the noted direction to tell which of them is the lower.
    if (FFirstMarked == 0) FFirstMarked = number;
    FLastMarked = number;
    FMarkedForward = FWalkForward;
    return;
  }
  if (number >= 1 && number <= Bitmap->BitCount()) Bitmap->SetBit(number);
}

// One row adds one entry to Rows and Nulls and one entry per column to Values, so the three stay
// in step. With two columns holding 7 and NULL, Values gains 7 and 0, and Nulls gains 2, which is
// bit 1. The 0 only holds the place, and the mask has room for 64 columns.
void TZQBFilterIndexNavigator::TakeKeyValues(int32_t RowNumber) {
  TZQBKeyValueRows& into = *FValueCollector;
  TZQBIndexKey* key = Key();
  uint64_t nulls = 0;
  into.Rows.push_back(RowNumber);
  for (size_t c = 0; c < into.Columns.size(); ++c) {
    TZQBValue* value = key->Items(into.Columns[c]);
    if (value->GetNull()) {
      nulls |= uint64_t(1) << c;
      into.Values.push_back(0);
    } else {
      into.Values.push_back(value->AsLargeInt());
    }
  }
  into.Nulls.push_back(nulls);
}

void TZQBFilterIndexNavigator::CollectKeyRowValues(bool Forward) {
  TZQBIndexKey* key = Key();
  TZQBKeyValueRows& into = *FValueCollector;
  // From the current row to the entry's last (Forward) or first row, as
  // CountKeyRows walks them; the key stays on the last row passed. The
  // entry's rows share its values: they are read once.
  const size_t first = into.Size();
  const int32_t rows = key->RowCount();
  int32_t row = key->RowIndex();
  for (;;) {
    const int32_t number = key->Number();
    if (number < 1) break;
    if (number <= FCountBitCount) {
      // Only the first accepted row of the entry is read from the key. For the rest the values are
      // copied from that row's place: with first 3 and a width of 2, column 1 is found at index 7.
      if (into.Size() == first) {
        TakeKeyValues(number);
      } else {
        into.Rows.push_back(number);
        const size_t width = into.Columns.size();
        for (size_t c = 0; c < width; ++c) {
          const int64_t value = into.Values[first * width + c];
          into.Values.push_back(value);
        }
        const uint64_t nulls = into.Nulls[first];
        into.Nulls.push_back(nulls);
      }
    }
    // The end is tested before moving, so the key does not leave the entry. A row above
    // FCountBitCount is passed over but does not stop the loop, since later rows of the same entry
    // may still be in range.
    if (Forward ? row + 1 >= rows : row <= 0) break;
    row += Forward ? 1 : -1;
    key->MoveToRow(row);
  }
}

// Three arrays belong together, so an order of indexes is sorted and not the arrays themselves.
// Rows 5, 2, 5 give the order 1, 0, 2 and the result 2, 5. The sort is stable, so the entry
// collected first is the one kept for a repeated row.
void TZQBKeyValueRows::SortUnique() {
  std::vector<size_t> order(Rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t A, size_t B) { return Rows[A] < Rows[B]; });
  TZQBKeyValueRows sorted;
  sorted.Columns = Columns;
  const size_t width = Columns.size();
  for (size_t i : order) {
    // A row can be collected twice, for example when an IN list repeats a value. After sorting,
    // equal rows are neighbours, so a look at the last one taken is enough.
    if (!sorted.Rows.empty() && sorted.Rows.back() == Rows[i]) continue;
    sorted.Rows.push_back(Rows[i]);
    sorted.Values.insert(sorted.Values.end(), Values.begin() + std::ptrdiff_t(i * width),
                         Values.begin() + std::ptrdiff_t((i + 1) * width));
    sorted.Nulls.push_back(Nulls[i]);
  }
  *this = std::move(sorted);
}

namespace {

// A walk's bound for the length of one walk (an exact comparison only:
// partial and case-insensitive comparisons are taken key by key).
template <typename TBound, typename TQualifies, typename TValues>
class TWalkBoundScopeOf {
 public:
  // The old bound is saved and the new one is set for the life of this object. It holds the
  // address of Qualifies, which must therefore outlive the scope. RefusedPage is cleared because a
  // page refused under another bound may be accepted under this one.
  TWalkBoundScopeOf(TBound& Bound, const TQualifies& Qualifies, TValues* Values, bool Exact)
      : FBound(Bound), FSaved(Bound) {
    if (Exact) {
      FBound.Qualifies = &Qualifies;
      FBound.Values = Values;
      FBound.RefusedPage = 0;
    } else {
      // For an inexact comparison the bound is emptied, not left alone. A leftover bound would let
      // Walk take page runs that were tested against the wrong values.
      FBound = TBound{};
    }
  }
  ~TWalkBoundScopeOf() { FBound = FSaved; }
  TWalkBoundScopeOf(const TWalkBoundScopeOf&) = delete;
  TWalkBoundScopeOf& operator=(const TWalkBoundScopeOf&) = delete;

 private:
  TBound& FBound;
  TBound FSaved;
};

}  // namespace

// The walk starts from where the caller has placed the navigator and goes on while keys qualify.
// It returns false only when FoundChanges is set, and what has been marked is then incomplete and
// must be built again. Running out of keys, or meeting one that does not qualify, is a normal end.
bool TZQBFilterIndexNavigator::Walk(TZQBSparseBitmap* Bitmap, bool Forward, TWalkMode Mode,
                                    const std::function<bool()>& Qualifies,
                                    bool& FoundChanges) {
  FWalkForward = Forward;
  // A count takes the rows of a key entry at once: they share its key
  // values, so what qualifies one qualifies them all.
  // Key values are taken the same way: one value for the entry's rows.
  const bool byKey = (FKeyCounter != nullptr || FValueCollector != nullptr) &&
                     !GetRangeInEffect() && !GetRestrictedKey();
  // Returns whether the navigator still stands on a valid row. The single-row form says yes at
  // once. The form that takes a whole key entry moves the key within the entry, so it asks for the
  // row number again.
  auto mark = [&] {
    if (!byKey) {
      MarkKey(Bitmap);
      return true;
    }
    if (FKeyCounter != nullptr)
      *FKeyCounter += Key()->CountKeyRows(Forward, FCountBitCount);
    else
      CollectKeyRowValues(Forward);
    return GetRowNumber() >= 1;
  };
  while (!FoundChanges && !(Forward ? EoF() : BoF())) {
    if (GetRowNumber() < 1) break;
    // Keys come in index order, so the first one outside the bound ends the walk: none after it
    // can qualify.
    if (!Qualifies()) break;
    bool marked = true;
    // NonNull passes over a key with a NULL and goes on. AllNull and NoNull end the walk at the
    // first key of the other sort, which works because NULLs lie together at one end of the index
    // and the caller starts at the fitting end. Every takes all keys, NULL or not.
    switch (Mode) {
      case TWalkMode::NonNull:
        if (!KeyHasNull()) {
          marked = mark();
        } else if (byKey) {
          // Skipped whole: the other rows of the key hold the same NULL.
          if (Forward)
            Key()->LastRow();
          else
            Key()->FirstRow();
        }
        break;
      case TWalkMode::AllNull:
        if (!Key()->AllNull(FKeyValueCount)) return true;
        marked = mark();
        break;
      case TWalkMode::NoNull:
        if (KeyHasNull()) return true;
        marked = mark();
        break;
      case TWalkMode::Every:
        marked = mark();
        break;
    }
    if (!marked) break;
    // An equality on the whole key of a unique index has one key at most.
    if (FSingleKey) break;
    // The current key has qualified and been marked by now, so the page run needs to cover only
    // the entries after it. The step below then carries on from where the run ended.
    if (Forward && !byKey && FWalkBound.Qualifies != nullptr && Mode == TWalkMode::NonNull &&
        !GetRangeInEffect() && !GetRestrictedKey())
      TakePageRun(Bitmap, Mode);
    if (!(Forward ? Next(FoundChanges) : Prior(FoundChanges))) break;
  }
  return !FoundChanges;
}

// When the last key of the page lies within the bound, so do all keys between the current one and
// it, because the page is in order. With a bound of below 100 and a page holding 10 to 90, one
// comparison of 90 replaces one for each entry.
void TZQBFilterIndexNavigator::TakePageRun(TZQBSparseBitmap* Bitmap, TWalkMode Mode) {
  TZQBIndexKey* key = Key();
  TZQBIndexPage* page = Page();
  // A refused page is remembered so that its end is not compared again for each of its keys. On
  // the last entry there is nothing left to take.
  if (key == nullptr || page == nullptr || page->Number() == FWalkBound.RefusedPage ||
      key->OnLastEntry())
    return;
  // The helper key is kept between runs and made anew only when the index it was made for is no
  // longer the current one.
  if (!FRunEndKey || FRunEndKey->OwnerIndex() != key->OwnerIndex())
    FRunEndKey = std::make_unique<TZQBIndexKey>(FCharacterSet, key->OwnerIndex());
  FRunEndKey->SetIndexPage(page);
  FRunEndKey->Last();
  if (!(*FWalkBound.Qualifies)(FRunEndKey->Compare(FWalkBound.Values, 0, false))) {
    // The bound falls within this page. Walk goes on key by key and finds the exact end itself.
    FWalkBound.RefusedPage = page->Number();
    return;
  }
  // As Next within the page: no range or restricted key to leave, the
  // entries counted against a looping chain.
  FBOF = false;
  FEOF = false;
  // Only the plain case writes to the bitmap directly. In the others Bitmap may be nullptr, and
  // each entry goes through MarkKey, which knows the active destination.
  const bool plain = FKeyCounter == nullptr && FRowCollector == nullptr &&
                     FValueCollector == nullptr && !FFindingEnds;
  if (!plain) {
    while (key->Next()) {
      CountEntryStep(ZQB_DIRECTION_FORWARD);
      if (Mode == TWalkMode::NonNull && KeyHasNull()) continue;
      MarkKey(Bitmap);
    }
    return;
  }
  // A NULL in the leading column sorts before (after, descending) every
  // value: between two entries without one, none holds one. A longer key's
  // later columns are asked entry by entry.
  const bool nullTests = Mode == TWalkMode::NonNull &&
                         (FKeyValueCount != 1 || key->AnyNull(1) || FRunEndKey->AnyNull(1));
  // Consecutive row numbers (a key's rows, an index in row order) go into
  // the bitmap as one run.
  const int32_t bitCount = Bitmap->BitCount();
  // Zero in runFrom means that no run is open, which works because row numbers start at 1. Rows 4,
  // 5, 6, 9 set the range 4 to 6 when 9 arrives, and 9 to 9 after the loop.
  int32_t runFrom = 0;
  int32_t runTo = 0;
  while (key->Next()) {
    CountEntryStep(ZQB_DIRECTION_FORWARD);
    if (nullTests && KeyHasNull()) continue;
    const int32_t number = key->Number();
    if (number < 1 || number > bitCount) continue;
    if (runFrom != 0 && number == runTo + 1) {
      runTo = number;
      continue;
    }
    if (runFrom != 0) Bitmap->SetBitRange(runFrom, runTo);
    runFrom = number;
    runTo = number;
  }
  // The loop writes a run only when the next one begins, so the last run is still open here.
  if (runFrom != 0) Bitmap->SetBitRange(runFrom, runTo);
}

int32_t TZQBFilterIndexNavigator::CompareKey(TZQBIndexKeyValues* Values, int32_t PartialLength,
                                             bool CaseInsensitive) {
  return Key()->Compare(Values, PartialLength, CaseInsensitive);
}

bool TZQBFilterIndexNavigator::WalkFromFirst(TZQBSparseBitmap* Bitmap, TWalkMode Mode,
                                             const std::function<bool(int32_t)>& Qualifies,
                                             TZQBIndexKeyValues* Values, int32_t PartialLength,
                                             bool CaseInsensitive, bool& FoundChanges) {
  // First returns false for an index without keys and for one that changed meanwhile. Only the
  // second case is reported as false, so that the caller starts again.
  if (!First(FoundChanges)) return !FoundChanges;
  TWalkBoundScopeOf<TWalkBound, std::function<bool(int32_t)>, TZQBIndexKeyValues> bound(
      FWalkBound, Qualifies, Values, PartialLength == 0 && !CaseInsensitive);
  return Walk(
      Bitmap, true, Mode,
      [&] { return Qualifies(CompareKey(Values, PartialLength, CaseInsensitive)); },
      FoundChanges);
}

bool TZQBFilterIndexNavigator::WalkFromLast(TZQBSparseBitmap* Bitmap, TWalkMode Mode,
                                            const std::function<bool(int32_t)>& Qualifies,
                                            TZQBIndexKeyValues* Values, int32_t PartialLength,
                                            bool CaseInsensitive, bool& FoundChanges) {
  if (!Last(FoundChanges)) return !FoundChanges;
  // No bound is set for this walk, because page runs are taken only going forward. Each key is
  // compared by itself.
  return Walk(
      Bitmap, false, Mode,
      [&] { return Qualifies(CompareKey(Values, PartialLength, CaseInsensitive)); },
      FoundChanges);
}

// SearchValues decides where the walk starts and Values what each key is tested against. An
// equality passes the same key for both, while BETWEEN seeks its first bound in index order and
// tests against the other.
bool TZQBFilterIndexNavigator::WalkFromSearch(TZQBSparseBitmap* Bitmap, TWalkMode Mode,
                                              TZQBIndexKeyValues* SearchValues,
                                              const std::function<bool(int32_t)>& Qualifies,
                                              TZQBIndexKeyValues* Values, int32_t PartialLength,
                                              bool CaseInsensitive, bool& FoundChanges) {
  const int32_t found = Search(SearchValues, PartialLength, CaseInsensitive, FoundChanges);
  if (FoundChanges) return false;
  // The seek lands on the first entry in index order that does not sort
  // before the values, also for a partial prefix on a descending index.
  if (found < 0 || EoF()) return true;
  TWalkBoundScopeOf<TWalkBound, std::function<bool(int32_t)>, TZQBIndexKeyValues> bound(
      FWalkBound, Qualifies, Values, PartialLength == 0 && !CaseInsensitive);
  return Walk(
      Bitmap, true, Mode,
      [&] { return Qualifies(CompareKey(Values, PartialLength, CaseInsensitive)); },
      FoundChanges);
}

bool TZQBFilterIndexNavigator::BuildOptimizedBitmap(TZQBExprToken* Token) {
  TZQBSparseBitmap* bitmap = Token->Bitmap();
  if (bitmap == nullptr) return true;
  return BuildOptimized(Token, bitmap);
}

// Without a bitmap the same walk counts rows, and BitCount bounds the row numbers accepted. The
// counter is a local variable, so the member must be cleared on the exception path as well, or it
// would point to a variable that is gone.
int32_t TZQBFilterIndexNavigator::CountOptimizedRows(TZQBExprToken* Token, int32_t BitCount) {
  int32_t count = 0;
  FKeyCounter = &count;
  FCountBitCount = BitCount;
  try {
    BuildOptimized(Token, nullptr);
  } catch (...) {
    FKeyCounter = nullptr;
    throw;
  }
  FKeyCounter = nullptr;
  return count;
}

// Runs the condition's walk and keeps only the two ends of what it passes, leaving out keys whose
// leading column is NULL. The result is 0 when no key qualifies.
int32_t TZQBFilterIndexNavigator::FindEndRow(TZQBExprToken* Token, int32_t BitCount,
                                             bool Lowest) {
  FFindingEnds = true;
  FCountBitCount = BitCount;
  FFirstMarked = FLastMarked = 0;
  FMarkedForward = true;
  try {
    BuildOptimized(Token, nullptr);
  } catch (...) {
    FFindingEnds = false;
    throw;
  }
  FFindingEnds = false;
  // Going forward, the first hit is the lowest in index order; going backward, the last one is.
  // For c > 5 on an ascending index the walk runs backward, so the lowest row wanted is
  // FLastMarked.
  return Lowest == FMarkedForward ? FFirstMarked : FLastMarked;
}

// Rows are added behind those already in the vector, in walk order and without removing repeats.
void TZQBFilterIndexNavigator::CollectOptimizedRows(TZQBExprToken* Token, int32_t BitCount,
                                                    std::vector<int32_t>& Rows) {
  FRowCollector = &Rows;
  FCountBitCount = BitCount;
  try {
    BuildOptimized(Token, nullptr);
  } catch (...) {
    FRowCollector = nullptr;
    throw;
  }
  FRowCollector = nullptr;
}

void TZQBFilterIndexNavigator::CollectOptimizedKeyValues(TZQBExprToken* Token, int32_t BitCount,
                                                         TZQBKeyValueRows& Values) {
  FValueCollector = &Values;
  FCountBitCount = BitCount;
  try {
    BuildOptimized(Token, nullptr);
  } catch (...) {
    FValueCollector = nullptr;
    throw;
  }
  FValueCollector = nullptr;
}

// The work has two halves. The first fills the search keys and picks a walk for the operator,
// stored in build; the second runs it until it completes without a change by another session. An
// operator not handled here returns true and leaves the bitmap as it was.
bool TZQBFilterIndexNavigator::BuildOptimized(TZQBExprToken* Token, TZQBSparseBitmap* Bitmap) {
  // Without a bitmap the walk counts (or collects) the keys it would mark;
  // a walk that starts again after changes starts from nothing.
  TZQBSparseBitmap* bitmap = Bitmap;
  int32_t* counter = FKeyCounter;
  std::vector<int32_t>* collector = FRowCollector;
  const size_t collected = collector != nullptr ? collector->size() : 0;
  TZQBKeyValueRows* valueCollector = FValueCollector;
  const size_t valuesCollected = valueCollector != nullptr ? valueCollector->Size() : 0;
  // Collectors are cut back to their size on entry, not emptied. If 3 rows were there before and a
  // walk added 5 before it met a change, the next attempt starts with those 3 again.
  auto clear = [&] {
    if (bitmap != nullptr) bitmap->ClearBits();
    if (counter != nullptr) *counter = 0;
    if (collector != nullptr) collector->resize(collected);
    if (valueCollector != nullptr) valueCollector->Resize(valuesCollected);
    FFirstMarked = FLastMarked = 0;
  };
  SetKeyValueCount(Token);
  const bool descending = Descending();
  const bool ci = CaseFlag(Token);
  TZQBIndexKeyValues* key = FKeyValues.get();
  TZQBIndexKeyValues* upper = FUpperKeyValues.get();
  // The sign tells where a key lies in index order, not which value is greater. On a descending
  // index the smaller values come later and compare as greater, which is why the operators below
  // swap lt with gt and one end with the other.
  auto lt = [](int32_t C) { return C < 0; };
  auto le = [](int32_t C) { return C <= 0; };
  auto gt = [](int32_t C) { return C > 0; };
  auto ge = [](int32_t C) { return C >= 0; };
  auto eq = [](int32_t C) { return C == 0; };
  const TWalkMode nonNull = TWalkMode::NonNull;
  bool foundChanges = false;
  std::function<bool(bool&)> build;
  // The walks in build capture this by reference and run only at the end. The LIKE branch can
  // therefore still replace it once the prefix is known.
  int32_t partial = Token->PartialLength;

  if (Token->TokenType == ttBINARY) {
    TZQBExprToken* right = Token->RightToken();
    // A comparison with NULL is true for no row, so the result is made empty without a walk.
    if (SideHasNull(right)) {
      clear();
      return true;
    }
    SetSideKey(key, right);
    switch (Token->TokenOperator) {
      case toEQ:
        build = [&](bool& fc) {
          // A whole key of a unique index compared exactly: the walk ends at
          // the key the search found.
          TZQBIndexDefinition* index = FIndexManager->IndexOwner()->GetIndex(FIndexNumber);
          FSingleKey = index != nullptr && index->UniqueKeys() && partial == 0 && !ci &&
                       FKeyValueCount == index->IndexColumnCount();
          // The flag is taken back when the walk ends or throws. If it stayed set, a later walk
          // would stop after its first key.
          struct TSingleKeyEnd {
            bool& Flag;
            ~TSingleKeyEnd() { Flag = false; }
          } end{FSingleKey};
          return WalkFromSearch(bitmap, nonNull, key, eq, key, partial, ci, fc);
        };
        break;
      case toLT:
        // On a descending index with 9, 7, 5, 3, c < 5 starts at 3, marks it, and stops at 5. On
        // an ascending one the same rows lie at the front, and the walk starts there.
        build = [&](bool& fc) {
          return descending ? WalkFromLast(bitmap, nonNull, gt, key, partial, ci, fc)
                            : WalkFromFirst(bitmap, nonNull, lt, key, partial, ci, fc);
        };
        break;
      case toLE:
        build = [&](bool& fc) {
          return descending ? WalkFromLast(bitmap, nonNull, ge, key, partial, ci, fc)
                            : WalkFromFirst(bitmap, nonNull, le, key, partial, ci, fc);
        };
        break;
      case toGT:
        build = [&](bool& fc) {
          return descending ? WalkFromFirst(bitmap, nonNull, lt, key, partial, ci, fc)
                            : WalkFromLast(bitmap, nonNull, gt, key, partial, ci, fc);
        };
        break;
      case toGE:
        build = [&](bool& fc) {
          return descending ? WalkFromFirst(bitmap, nonNull, le, key, partial, ci, fc)
                            : WalkFromLast(bitmap, nonNull, ge, key, partial, ci, fc);
        };
        break;
      case toNE:
        // Two walks close in on the value from both ends: with 3, 5, 5, 9 and the value 5, the
        // first marks 3 and the second 9. If the first meets changes, the second is skipped, since
        // everything is built again.
        build = [&](bool& fc) {
          if (!WalkFromFirst(bitmap, nonNull, lt, key, partial, ci, fc)) return false;
          return WalkFromLast(bitmap, nonNull, gt, key, partial, ci, fc);
        };
        break;
      default:
        return true;
    }
  } else if (Token->TokenType == ttEXTBINARY) {
    switch (Token->TokenOperator) {
      case toBETWEEN:
      case toNOTBETWEEN: {
        if (Token->NumArguments() < 3 || SideHasNull(Token->Argument(1)) ||
            SideHasNull(Token->Argument(2))) {
          clear();
          return true;
        }
        // key: the bound the walk starts at in index order, upper: the other.
        SetSideKey(key, Token->Argument(descending ? 2 : 1));
        SetSideKey(upper, Token->Argument(descending ? 1 : 2));
        if (Token->TokenOperator == toBETWEEN)
          build = [&](bool& fc) {
            // On a descending index, BETWEEN 3 AND 7 seeks 7 and goes on until it has passed 3.
            // With reversed bounds the first key found already fails the test, and nothing is
            // marked.
            return WalkFromSearch(bitmap, nonNull, key, le, upper, partial, ci, fc);
          };
        else
          build = [&](bool& fc) {
            if (!WalkFromFirst(bitmap, nonNull, lt, key, partial, ci, fc)) return false;
            return WalkFromLast(bitmap, nonNull, gt, upper, partial, ci, fc);
          };
        break;
      }
      case toIN:
        // Argument 0 is the column, so the list starts at 1. Each element gets its own search with
        // the same key object, and a NULL element is skipped because it equals nothing. A change
        // during any of them starts the whole list over.
        build = [&](bool& fc) {
          for (int32_t i = 1; i < Token->NumArguments(); ++i) {
            TZQBExprToken* element = Token->Argument(i);
            if (SideHasNull(element)) continue;
            SetSideKey(key, element);
            if (!WalkFromSearch(bitmap, nonNull, key, eq, key, partial, ci, fc)) return false;
          }
          return true;
        };
        break;
      case toISNULL:
        // NULLs come first on an ascending index and last on a descending one. The walk starts at
        // that end and stops at the first key that is not NULL.
        build = [&](bool& fc) {
          if (descending) {
            if (!Last(fc)) return !fc;
            return Walk(bitmap, false, TWalkMode::AllNull, [] { return true; }, fc);
          }
          if (!First(fc)) return !fc;
          return Walk(bitmap, true, TWalkMode::AllNull, [] { return true; }, fc);
        };
        break;
      case toISNOTNULL:
        // This starts from the end opposite to the NULLs, so all keys that hold values are passed
        // before the first NULL ends the walk.
        build = [&](bool& fc) {
          if (descending) {
            if (!First(fc)) return !fc;
            return Walk(bitmap, true, TWalkMode::NoNull, [] { return true; }, fc);
          }
          if (!Last(fc)) return !fc;
          return Walk(bitmap, false, TWalkMode::NoNull, [] { return true; }, fc);
        };
        break;
      case toLIKE:
      case toNOTLIKE: {
        TZQBExprToken* pattern = Token->NumArguments() > 1 ? Token->Argument(1) : nullptr;
        if (SideHasNull(pattern)) {
          clear();
          return true;
        }
        char16_t escape = 0;
        if (Token->NumArguments() > 2 && Token->Argument(2) != nullptr) {
          const std::u16string& text = Token->Argument(2)->TokenConstant;
          if (!text.empty()) escape = text[0];
        }
        const std::u16string text = pattern->Value->AsString();
        const int32_t prefix = SetLikePrefixKey(Token, text, escape);
        partial = Token->PartialLength;
        // True for a pattern such as '%', which has no text ahead of its wildcard. LIKE then takes
        // every key that is not NULL, and NOT LIKE takes none.
        const bool emptyPrefix = !text.empty() && prefix == 0;
        if (Token->TokenOperator == toLIKE) {
          if (emptyPrefix)
            build = [&](bool& fc) {
              if (descending) {
                if (!First(fc)) return !fc;
                return Walk(bitmap, true, TWalkMode::NoNull, [] { return true; }, fc);
              }
              if (!Last(fc)) return !fc;
              return Walk(bitmap, false, TWalkMode::NoNull, [] { return true; }, fc);
            };
          else
            build = [&](bool& fc) {
              return WalkFromSearch(bitmap, nonNull, key, eq, key, partial, ci, fc);
            };
        } else {
          if (emptyPrefix) {
            clear();
            return true;
          }
          // The keys with the prefix form one block in the index. The two walks mark what lies
          // before and behind it, each stopping at the block.
          build = [&](bool& fc) {
            if (!WalkFromFirst(bitmap, nonNull, lt, key, partial, ci, fc)) return false;
            return WalkFromLast(bitmap, nonNull, gt, key, partial, ci, fc);
          };
        }
        break;
      }
      default:
        return true;
    }
  } else {
    return true;
  }
  // The return value of build is not needed: foundChanges says whether the attempt was disturbed.
  // Each round clears first, so a broken attempt leaves nothing behind.
  do {
    foundChanges = false;
    clear();
    build(foundChanges);
  } while (foundChanges);
  return true;
}

// Besides filling FKeyValues, this writes Token->PartialLength, and callers must read it again
// afterwards. The result is the length of the prefix, and 0 means that nothing stands ahead of the
// wildcard.
int32_t TZQBFilterIndexNavigator::SetLikePrefixKey(TZQBExprToken* Token,
                                                   const std::u16string& Pattern,
                                                   char16_t EscapeChar) {
  TZQBExprToken* pattern = Token->NumArguments() > 1 ? Token->Argument(1) : nullptr;
  if (!FLikeKey) FLikeKey = std::make_unique<TZQBContainedValue>(FFilter->Cursor()->CharacterSet());
  if (pattern != nullptr && pattern->Value != nullptr) {
    TZQBValue* source = pattern->Value.get();
    FLikeKey->SetDataType(source->DataType());
    FLikeKey->SetSubType(source->SubType());
    // The value takes the type of the pattern but is made at least as long as its text. A pattern
    // of 5 characters whose value has a length of 3 gets 5.
    FLikeKey->SetLength(source->Length() > int32_t(Pattern.size()) ? source->Length()
                                                                    : int32_t(Pattern.size()));
    FLikeKey->SetScale(source->Scale());
    FLikeKey->SetCollation(source->Collation());
  } else {
    FLikeKey->SetDataType(ZQB_DT_CHAR);
    FLikeKey->SetLength(int32_t(Pattern.size()));
  }
  FLikeKey->SetRaiseTruncationErrors(false);
  std::u16string prefix = Pattern;
  int32_t length = 0;
  if (IsLikePrefixPattern(Pattern, u'%', EscapeChar) ||
      (!Pattern.empty() && Pattern.back() == u'%')) {
    length = ExtractLikePrefix(prefix, u'%', EscapeChar);
    Token->PartialLength = length;
  } else {
    // Without a closing wildcard the whole text is the key and is compared in full, which a
    // partial length of 0 stands for.
    Token->PartialLength = 0;
    length = int32_t(prefix.size());
  }
  FLikeKey->SetAsString(prefix);
  FKeyValues->DeleteAll();
  FKeyValues->SetRowID(0);
  FKeyValues->Add(FLikeKey.get());
  return length;
}

// The wildcard for words is '*' and there is no escape character. The text goes into the first
// value that the key brings itself, so this works with the key made for a text index; a key
// without values is left without a word.
void TZQBFilterIndexNavigator::SetWordPrefixKey(TZQBExprToken* Token, const std::u16string& Word) {
  std::u16string prefix = Word;
  const int32_t length = ExtractLikePrefix(prefix, u'*', 0);
  Token->PartialLength = length;
  FKeyValues->Clear();
  if (FKeyValues->Count() > 0) FKeyValues->Items(0)->SetAsString(prefix);
}

bool TZQBFilterIndexNavigator::BuildUnoptimizedBitmap(TZQBSparseBitmap* Bitmap,
                                                      TZQBTokenOperator UpperOperator,
                                                      TZQBExprToken* Token) {
  SetKeyValueCount(Token);
  const int64_t total = FIndexManager->ExternalKeys();
  if (Token->TokenType == ttFUNCREF && (Token->TokenOperator == toMIN || Token->TokenOperator == toMAX)) {
    // The extreme value lies at the start of the index for MIN on an
    // ascending index and MAX on a descending one, else at its end.
    const bool fromStart = (Token->TokenOperator == toMIN) != Descending();
    bool foundChanges = false;
    bool cancelled = false;
    int32_t reached = 0;
    do {
      foundChanges = false;
      cancelled = false;
      reached = 0;
      // For toAND the bits are the candidates, and the search below still has to ask them, so they
      // are kept until the row is found.
      if (UpperOperator != toAND) Bitmap->ClearBits();
      bool more = fromStart ? First(foundChanges) : Last(foundChanges);
      int64_t done = 0;
      while (more && !foundChanges && GetRowNumber() >= 1) {
        const int32_t number = GetRowNumber();
        // Keys are passed until one is not NULL and, for toAND, belongs to a candidate row. As the
        // search starts at the extreme end, the first such key holds the extreme value.
        if (!Key()->AnyNull(1) && (UpperOperator != toAND || Bitmap->BitSet(number))) {
          reached = number;
          break;
        }
        if (!CheckSessionProgress(FFilter, ++done, total)) {
          cancelled = true;
          break;
        }
        more = fromStart ? Next(foundChanges) : Prior(foundChanges);
      }
    } while (foundChanges);
    if (cancelled) return false;
    // The result is one row at most. If no key fits, reached is 0 and the bitmap ends up empty.
    Bitmap->ClearBits();
    if (reached > 0 && reached <= Bitmap->BitCount()) Bitmap->SetBit(reached);
    return true;
  }

  TZQBSparseBitmap* bitmap = Token->Bitmap() != nullptr ? Token->Bitmap() : Bitmap;
  // The test for one key, chosen here and called in the loop below. It captures by reference, so
  // pattern, escape and collation are declared outside the switch and outlive their case; negate
  // is local to its case and is captured by value.
  std::function<bool()> marks;
  std::u16string pattern;
  char16_t escape = 0;
  uint32_t collation = 0;
  const bool ci = CaseFlag(Token);
  switch (Token->TokenOperator) {
    case toLIKE:
    case toNOTLIKE: {
      TZQBExprToken* patternToken = Token->NumArguments() > 1 ? Token->Argument(1) : nullptr;
      if (SideHasNull(patternToken)) {
        bitmap->ClearBits();
        return true;
      }
      pattern = patternToken->Value->AsString();
      if (Token->NumArguments() > 2 && Token->Argument(2) != nullptr &&
          Token->Argument(2)->Value != nullptr && !Token->Argument(2)->Value->Null()) {
        const std::u16string text = Token->Argument(2)->Value->AsString();
        if (!text.empty()) escape = text[0];
      }
      collation = uint32_t(Token->Argument(0)->Collation);
      const bool negate = Token->TokenOperator == toNOTLIKE;
      marks = [&, negate] {
        const bool match =
            MatchLikePattern(collation, Key()->Items(0)->AsString(), pattern, escape, u'_', u'%');
        return match != negate;
      };
      break;
    }
    case toNOTIN:
      marks = [&] {
        for (int32_t i = 1; i < Token->NumArguments(); ++i) {
          TZQBExprToken* element = Token->Argument(i);
          if (SideHasNull(element)) continue;
          SetSideKey(FKeyValues.get(), element);
          if (Key()->Compare(FKeyValues.get(), Token->PartialLength, ci) == 0) return false;
        }
        return true;
      };
      break;
    default:
      return true;
  }
  bool foundChanges = false;
  do {
    foundChanges = false;
    bitmap->ClearBits();
    bool more = First(foundChanges);
    int64_t done = 0;
    while (more && !foundChanges && GetRowNumber() >= 1) {
      // A NULL key is refused before the test, because the negated forms would otherwise accept
      // it.
      if (!KeyHasNull() && marks()) MarkKey(bitmap);
      // A stop by the session leaves the bitmap half built, and false tells the caller so. A
      // change by another session is different: it ends the inner loop, and the outer one starts
      // again from an empty bitmap.
      if (!CheckSessionProgress(FFilter, ++done, total)) return false;
      more = Next(foundChanges);
    }
  } while (foundChanges);
  return true;
}

bool TZQBFilterIndexNavigator::BuildOptimizedContainsBitmap(TZQBExprToken* Token,
                                                            TZQBWordList* Words) {
  TZQBSparseBitmap* bitmap = Token->Bitmap();
  if (bitmap == nullptr) return true;
  // The bitmap is emptied before the words are looked at, so a search without words gives no rows.
  // The NOT operators collect the same rows as their positive forms here, and nothing in this
  // method inverts the result.
  bitmap->ClearBits();
  if (Words == nullptr || Words->NumWords() == 0) return true;
  const bool any =
      Token->TokenOperator == toCONTAINSANY || Token->TokenOperator == toNOTCONTAINSANY;
  TZQBSparseBitmap temporary(true, true, 0);
  for (int32_t w = 0; w < Words->NumWords(); ++w) {
    temporary.SetBitCount(bitmap->BitCount());
    bool foundChanges = false;
    do {
      foundChanges = false;
      temporary.ClearBits();
      SetWordPrefixKey(Token, Words->Words()[size_t(w)]->Value());
      // Each word is sought by its prefix and the walk goes on while keys equal it over that
      // length. The return value is not used, since foundChanges already drives the repeat.
      WalkFromSearch(&temporary, TWalkMode::Every, FKeyValues.get(),
                     [](int32_t C) { return C == 0; }, FKeyValues.get(), Token->PartialLength,
                     false, foundChanges);
    } while (foundChanges);
    // The first word must be assigned, because combining an empty bitmap by AND would stay empty.
    // With rows 1, 2, 5 for one word and 2, 5, 7 for the next, the ANY forms give 1, 2, 5, 7 and
    // the others 2, 5.
    if (w == 0)
      bitmap->Assign(temporary);
    else if (any)
      bitmap->OrBits(temporary);
    else
      bitmap->AndBits(temporary);
  }
  return true;
}

// Each word is matched as a pattern against every key, so one full pass over the index is made per
// word. This also serves words whose '*' does not stand at the end. Without words the bitmap is
// left as it is.
bool TZQBFilterIndexNavigator::BuildUnoptimizedContainsBitmap(TZQBSparseBitmap* Bitmap,
                                                              TZQBExprToken* Token,
                                                              TZQBWordList* Words) {
  if (Words == nullptr || Words->NumWords() == 0) return true;
  const bool any =
      Token->TokenOperator == toCONTAINSANY || Token->TokenOperator == toNOTCONTAINSANY;
  TZQBIndexDefinition* index = FIndexManager->IndexOwner()->GetIndex(FIndexNumber);
  const uint32_t collation =
      index != nullptr && index->IndexColumnCount() > 0
          ? uint32_t(index->GetIndexColumn(0)->Collation())
          : 0;
  const int64_t total = FIndexManager->ExternalKeys();
  TZQBSparseBitmap temporary(true, true, 0);
  for (int32_t w = 0; w < Words->NumWords(); ++w) {
    const std::u16string word = Words->Words()[size_t(w)]->Value();
    temporary.SetBitCount(Bitmap->BitCount());
    bool foundChanges = false;
    do {
      foundChanges = false;
      temporary.ClearBits();
      bool more = First(foundChanges);
      int64_t done = 0;
      while (more && !foundChanges && GetRowNumber() >= 1) {
        if (MatchLikePattern(collation, Key()->Items(0)->AsString(), word, 0, 0, u'*'))
          MarkKey(&temporary);
        if (!CheckSessionProgress(FFilter, ++done, total)) return false;
        more = Next(foundChanges);
      }
    } while (foundChanges);
    if (w == 0)
      Bitmap->Assign(temporary);
    else if (any)
      Bitmap->OrBits(temporary);
    else
      Bitmap->AndBits(temporary);
  }
  return true;
}

// Membership is read from the index: a row is marked when the index holds a key for it, and the
// rows themselves are not read. A false result leaves a partly filled bitmap.
bool TZQBFilterIndexNavigator::BuildNonDeletedBitmap(TZQBSparseBitmap* Bitmap) {
  const int64_t total = FIndexManager->ExternalKeys();
  bool foundChanges = false;
  do {
    foundChanges = false;
    Bitmap->ClearBits();
    bool more = First(foundChanges);
    int64_t done = 0;
    while (more && !foundChanges && GetRowNumber() >= 1) {
      MarkKey(Bitmap);
      if (!CheckSessionProgress(FFilter, ++done, total)) return false;
      more = Next(foundChanges);
    }
  } while (foundChanges);
  return true;
}

// Any filter other than a range filter with start values leaves the bitmap untouched. Both ends
// belong to the range, and the Every mode also marks keys that hold a NULL, as far as they lie
// within it.
bool TZQBFilterIndexNavigator::BuildOptimizedRangeBitmap(TZQBSparseBitmap* Bitmap) {
  auto* range = dynamic_cast<TZQBRangeFilter*>(FFilter);
  if (range == nullptr || range->StartKeyValues() == nullptr) return true;
  FKeyValueCount = 1;
  bool foundChanges = false;
  do {
    foundChanges = false;
    Bitmap->ClearBits();
    WalkFromSearch(Bitmap, TWalkMode::Every, range->StartKeyValues(),
                   [](int32_t C) { return C <= 0; }, range->EndKeyValues(), 0, false,
                   foundChanges);
  } while (foundChanges);
  return true;
}

// ---- Estimates ----------------------------------------------------------------------------

int32_t TZQBFilterIndexNavigator::CountOptimized(TZQBExprToken* Token) {
  // Gives up the read lock on each way out. Exceptions are caught because one that leaves a
  // destructor would end the program.
  struct TRelease {
    TZQBFilterIndexNavigator* Navigator;
    ~TRelease() {
      try {
        Navigator->ReleaseReadLock();
      } catch (...) {
      }
    }
  } release{this};
  SetKeyValueCount(Token);
  const bool descending = Descending();
  const bool ci = CaseFlag(Token);
  TZQBIndexKeyValues* key = FKeyValues.get();
  TZQBIndexKeyValues* upper = FUpperKeyValues.get();
  int32_t partial = Token->PartialLength;
  // R(v), N(v), L, each estimate repeated while another session changed the
  // index.
  auto R = [&](TZQBIndexKeyValues* Values) {
    bool fc = false;
    int32_t result = 0;
    do result = GetRowCountEstimate(Values, partial, ci, fc);
    while (fc);
    ReleaseReadLock();
    return int64_t(result);
  };
  auto N = [&](TZQBIndexKeyValues* Values) {
    bool fc = false;
    int32_t result = 0;
    do result = GetNextRowCountEstimate(Values, partial, ci, fc);
    while (fc);
    ReleaseReadLock();
    return int64_t(result);
  };
  auto L = [&] {
    bool fc = false;
    int32_t result = 0;
    do result = GetLastRowCountEstimate(fc);
    while (fc);
    ReleaseReadLock();
    return int64_t(result);
  };
  int64_t count = 0;
  if (Token->TokenType == ttBINARY) {
    if (SideHasNull(Token->RightToken())) return 0;
    SetSideKey(key, Token->RightToken());
    switch (Token->TokenOperator) {
      case toEQ: count = N(key) - R(key); break;
      case toNE: count = R(key) + L() - N(key); break;
      // On a descending index the smaller values lie behind the key. With 9, 5, 5, 3 and the value
      // 5, R is 1, N is 3 and L is 4, so below is 4 - 3 = 1.
      case toLT: count = descending ? L() - N(key) : R(key); break;
      case toLE: count = descending ? L() - R(key) : N(key); break;
      case toGT: count = descending ? R(key) : L() - N(key); break;
      case toGE: count = descending ? N(key) : L() - R(key); break;
      default: return 0;
    }
  } else if (Token->TokenType == ttEXTBINARY) {
    switch (Token->TokenOperator) {
      case toBETWEEN:
      case toNOTBETWEEN: {
        if (Token->NumArguments() < 3 || SideHasNull(Token->Argument(1)) ||
            SideHasNull(Token->Argument(2)))
          return 0;
        SetSideKey(key, Token->Argument(1));
        SetSideKey(upper, Token->Argument(2));
        // Here lo and hi mean first and last in index order, not smaller and greater. With 3, 5,
        // 5, 9 on an ascending index, BETWEEN 3 AND 5 gives N(5) - R(3) = 3 - 0 = 3, and NOT
        // BETWEEN gives 0 + 4 - 3 = 1.
        TZQBIndexKeyValues* lo = descending ? upper : key;
        TZQBIndexKeyValues* hi = descending ? key : upper;
        count = Token->TokenOperator == toBETWEEN ? N(hi) - R(lo) : R(lo) + L() - N(hi);
        break;
      }
      case toIN:
        for (int32_t i = 1; i < Token->NumArguments(); ++i) {
          if (SideHasNull(Token->Argument(i))) continue;
          SetSideKey(key, Token->Argument(i));
          count += N(key) - R(key);
        }
        break;
      case toISNULL:
      case toISNOTNULL: {
        key->DeleteAll();
        // A new value that is given no content stands for NULL in the search key. N - R then
        // counts the NULL keys, and the rest of the index is the answer to IS NOT NULL. The member
        // keeps the value alive while the key is in use.
        FNullKey = std::make_unique<TZQBContainedValue>(FFilter->Cursor()->CharacterSet());
        key->Add(FNullKey.get());
        count = Token->TokenOperator == toISNULL ? N(key) - R(key) : R(key) + L() - N(key);
        break;
      }
      case toLIKE:
      case toNOTLIKE: {
        TZQBExprToken* pattern = Token->NumArguments() > 1 ? Token->Argument(1) : nullptr;
        if (SideHasNull(pattern)) return 0;
        char16_t escape = 0;
        if (Token->NumArguments() > 2 && Token->Argument(2) != nullptr) {
          const std::u16string& text = Token->Argument(2)->TokenConstant;
          if (!text.empty()) escape = text[0];
        }
        const std::u16string text = pattern->Value->AsString();
        const int32_t prefix = SetLikePrefixKey(Token, text, escape);
        partial = Token->PartialLength;
        const bool emptyPrefix = !text.empty() && prefix == 0;
        if (Token->TokenOperator == toLIKE) {
          if (emptyPrefix) {
            // SetLikePrefixKey has already put FLikeKey into the key, so making it NULL turns the
            // search into one for the NULL keys. All other keys match the pattern, and the
            // comparison must no longer be partial.
            FLikeKey->SetNull(true);
            partial = 0;
            count = R(key) + L() - N(key);
          } else {
            count = N(key) - R(key);
          }
        } else {
          if (emptyPrefix) return 0;
          count = R(key) + L() - N(key);
        }
        break;
      }
      default:
        return 0;
    }
  } else {
    return 0;
  }
  // The numbers are estimates taken one after the other, with the lock given up in between, so
  // their difference can fall below zero. The index's average is used instead.
  if (count < 0) {
    ActivateIndex();
    count = FIndexManager->AverageExternalKeys();
  }
  return count > 2147483647 ? 2147483647 : int32_t(count);
}

// A condition that cannot be narrowed down by a search has to read every key, so the size of the
// whole index is its estimate.
int32_t TZQBFilterIndexNavigator::CountUnoptimized(TZQBExprToken* Token) {
  (void)Token;
  bool fc = false;
  int32_t result = 0;
  do result = GetLastRowCountEstimate(fc);
  while (fc);
  ReleaseReadLock();
  return result;
}

int32_t TZQBFilterIndexNavigator::CountOptimizedContains(TZQBExprToken* Token,
                                                         TZQBWordList* Words) {
  struct TRelease {
    TZQBFilterIndexNavigator* Navigator;
    ~TRelease() {
      try {
        Navigator->ReleaseReadLock();
      } catch (...) {
      }
    }
  } release{this};
  if (Words == nullptr) return 0;
  int64_t count = 0;
  // The words' estimates are added up whichever operator is used. For a search that needs all
  // words, the sum therefore stands for the keys to be read, not for the rows in the result.
  for (int32_t w = 0; w < Words->NumWords(); ++w) {
    SetWordPrefixKey(Token, Words->Words()[size_t(w)]->Value());
    bool fc = false;
    int32_t r = 0;
    int32_t n = 0;
    // Both estimates are repeated when either meets a change, so the difference is not made from
    // two states of the index.
    do {
      r = GetRowCountEstimate(FKeyValues.get(), Token->PartialLength, false, fc);
      if (!fc) n = GetNextRowCountEstimate(FKeyValues.get(), Token->PartialLength, false, fc);
    } while (fc);
    count += int64_t(n) - r;
  }
  if (count < 0) {
    ActivateIndex();
    count = FIndexManager->AverageExternalKeys();
  }
  return count > 2147483647 ? 2147483647 : int32_t(count);
}
