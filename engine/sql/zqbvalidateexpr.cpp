// Validater, expressions: the walk that binds and types every node of an
// expression, the operand and result rules of the binary and unary
// operators, the predicates, the common type of result expressions,
// assignment and CAST compatibility and declared data types. Validation
// inserts no conversion nodes: mixed operands keep their own types and only
// the result is typed. See zqbvalidate.h.
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbexpr.h"
#include "engine/sql/zqbvalidate.h"
#include "engine/sql/zqbvalidatehelpers.h"
#include "engine/values/zqbdatatype.h"

using namespace zqbvalidate;

namespace {

// The loop walks the type codes as one run from ZQB_DT_CHAR to ZQB_DT_DAYTIME_INTERVAL, so a new
// type has to get a code inside that range to be picked up here. The static is filled on the first
// call and then shared by reference.
const TZQBTypeSet& AllTypes() {
  static const TZQBTypeSet set = [] {
    TZQBTypeSet s;
    for (int32_t t = ZQB_DT_CHAR; t <= ZQB_DT_DAYTIME_INTERVAL; ++t) s.Add(t);
    return s;
  }();
  return set;
}

// Serves as the left set of toADD and of the four ordering comparisons. Equality uses AllTypes
// instead, so Booleans can be tested for equality but not ordered.
const TZQBTypeSet& AllButBoolean() {
  static const TZQBTypeSet set = [] {
    TZQBTypeSet s;
    for (int32_t t = ZQB_DT_CHAR; t <= ZQB_DT_DAYTIME_INTERVAL; ++t)
      if (t != ZQB_DT_BOOLEAN) s.Add(t);
    return s;
  }();
  return set;
}

// The listed subtypes are the bits 8, 16, 32 and 64 and every unbroken run of them, for example 56
// = 32 + 16 + 8. The bit 128 is in none of them, which keeps such intervals usable beside a Time.
const TZQBTypeSet& TimeFieldIntervals() {
  static const TZQBTypeSet set =
      TZQBTypeSet{}.Add(ZQB_DT_DAYTIME_INTERVAL, {8, 16, 24, 32, 48, 56, 64, 96, 112, 120});
  return set;
}

// Returned by value because CastTypeSet goes on adding types to the result. A shared static would
// be changed by those calls.
TZQBTypeSet CharOrBytes() {
  return TZQBTypeSet{}
      .Add(ZQB_DT_CHAR, {ZQB_ST_VARIABLE, ZQB_ST_FIXED})
      .Add(ZQB_DT_BYTES, {ZQB_ST_VARIABLE, ZQB_ST_FIXED});
}

// The left operand sets of the binary operators.
TZQBTypeSet BuildLeftSet(TZQBTokenOperator Op) {
  using namespace zqbtypes;
  // These sets must agree with BinaryResultType: a left type admitted here needs a result there
  // for the right types that BuildRightSet pairs with it.
  switch (Op) {
    case toADD:
      // Addition doubles as concatenation, so character, byte and large object operands are
      // admitted beside numbers, dates and intervals.
      return AllButBoolean();
    case toSUB:
      return Numeric() | TZQBTypeSet{ZQB_DT_DATE, ZQB_DT_TIME, ZQB_DT_TIMESTAMP} | Intervals();
    case toMUL:
    case toDIV:
      return Numeric() | SingleFieldIntervals();
    case toMOD:
      return Integer() | SingleFieldIntervals();
    case toEQ:
    case toNE:
      return AllTypes();
    case toLT:
    case toLE:
    case toGT:
    case toGE:
      return AllButBoolean();
    case toAND:
    case toOR:
      return Boolean();
    default:
      // An operator without a case gets an empty set. toSUBINTERVAL has none either, but
      // CheckOperands finishes that operator itself and does not come here for it.
      return TZQBTypeSet{};
  }
}

// The right operand set that the left operand's type selects.
TZQBTypeSet BuildRightSet(TZQBTokenOperator Op, int32_t L, int32_t LS) {
  using namespace zqbtypes;
  // lob is true for a CLOB as well, so the tests below look at clob first. By the time a line
  // tests lob, what is left is a large object that is not a CLOB.
  const bool lob = L == ZQB_DT_BLOB;
  const bool clob = lob && LS == ZQB_ST_CLOB;
  const TZQBTypeSet text = TZQBTypeSet{ZQB_DT_CHAR}.Add(ZQB_DT_BLOB, {ZQB_ST_CLOB});
  const TZQBTypeSet bytes = TZQBTypeSet{ZQB_DT_BYTES}.Add(ZQB_DT_BLOB, {0});
  const TZQBTypeSet ym = TZQBTypeSet{ZQB_DT_YEARMONTH_INTERVAL};
  const TZQBTypeSet dt = TZQBTypeSet{ZQB_DT_DAYTIME_INTERVAL};
  // The single-field flags decide whether an integer may stand beside the interval. With several
  // fields nothing would say which field the integer counts.
  const bool ymSingle = L == ZQB_DT_YEARMONTH_INTERVAL && (LS == ZQB_ST_YEAR || LS == ZQB_ST_MONTH);
  const bool dtSingle = L == ZQB_DT_DAYTIME_INTERVAL && IsSingleFieldInterval(L, LS);
  switch (Op) {
    case toADD:
      if (L == ZQB_DT_CHAR || clob) return text;
      if (L == ZQB_DT_BYTES || lob) return bytes;
      // Integers can be added to a single-field interval from either side: this line covers the
      // integer on the left, the interval branches below cover it on the right. FLOAT and DECIMAL
      // have no such pairing.
      if (IsIntegerType(L)) return Numeric() | SingleFieldIntervals();
      if (L == ZQB_DT_FLOAT || L == ZQB_DT_DECIMAL) return Numeric();
      if (L == ZQB_DT_DATE || L == ZQB_DT_TIMESTAMP) return Intervals();
      if (L == ZQB_DT_TIME) return TimeFieldIntervals();
      if (L == ZQB_DT_YEARMONTH_INTERVAL) {
        TZQBTypeSet set = ym | TZQBTypeSet{ZQB_DT_DATE, ZQB_DT_TIME, ZQB_DT_TIMESTAMP};
        return ymSingle ? set | Integer() : set;
      }
      if (L == ZQB_DT_DAYTIME_INTERVAL) {
        TZQBTypeSet set = dt | TZQBTypeSet{ZQB_DT_DATE, ZQB_DT_TIMESTAMP};
        // A Time plus an interval with a DAY field has no type: refused.
        if (!IsDayFieldInterval(L, LS)) set.Add(ZQB_DT_TIME);
        return dtSingle ? set | Integer() : set;
      }
      return TZQBTypeSet{};
    case toSUB:
      // Unlike addition, subtraction does not let an integer on the left meet an interval:
      // interval minus integer is accepted, integer minus interval is not.
      if (IsNumericType(L)) return Numeric();
      if (L == ZQB_DT_DATE) return TZQBTypeSet{ZQB_DT_DATE} | Intervals();
      if (L == ZQB_DT_TIME) return TZQBTypeSet{ZQB_DT_TIME} | TimeFieldIntervals();
      // A timestamp minus a date is accepted, while the DATE line above leaves out
      // ZQB_DT_TIMESTAMP. BinaryResultType matches this: it has no result for a date minus a
      // timestamp.
      if (L == ZQB_DT_TIMESTAMP) return TZQBTypeSet{ZQB_DT_DATE, ZQB_DT_TIMESTAMP} | Intervals();
      if (L == ZQB_DT_YEARMONTH_INTERVAL) return ymSingle ? ym | Integer() : ym;
      if (L == ZQB_DT_DAYTIME_INTERVAL) return dtSingle ? dt | Integer() : dt;
      return TZQBTypeSet{};
    case toMUL:
      if (IsIntegerType(L)) return Numeric() | SingleFieldIntervals();
      if (L == ZQB_DT_FLOAT || L == ZQB_DT_DECIMAL) return Numeric();
      // An interval times an interval has no type: only integer factors.
      if (ymSingle || dtSingle) return Integer();
      return TZQBTypeSet{};
    case toDIV:
      if (IsNumericType(L)) return Numeric();
      if (ymSingle || dtSingle) return Integer();
      return TZQBTypeSet{};
    case toMOD:
      if (IsIntegerType(L)) return Integer();
      if (ymSingle || dtSingle) return Integer();
      return TZQBTypeSet{};
    case toEQ:
    case toNE:
    case toLT:
    case toLE:
    case toGT:
    case toGE:
      if (L == ZQB_DT_CHAR || clob) return text;
      if (L == ZQB_DT_BYTES || lob) return bytes;
      // Boolean and integer compare in both directions: this line takes an integer on the right,
      // and the next one takes a Boolean when the integer is on the left.
      if (L == ZQB_DT_BOOLEAN) return BooleanOrInteger();
      if (IsIntegerType(L)) return Boolean() | Numeric() | SingleFieldIntervals();
      if (L == ZQB_DT_FLOAT || L == ZQB_DT_DECIMAL) return Numeric();
      if (L == ZQB_DT_DATE || L == ZQB_DT_TIMESTAMP) return TZQBTypeSet{ZQB_DT_DATE, ZQB_DT_TIMESTAMP};
      if (L == ZQB_DT_TIME) return Time();
      if (L == ZQB_DT_YEARMONTH_INTERVAL) {
        // Intervals compare only with their exact subtype, because the set names LS alone. A YEAR
        // interval against a MONTH interval is refused, but either of them accepts an integer.
        TZQBTypeSet set = TZQBTypeSet{}.Add(L, {LS});
        return ymSingle ? set | Integer() : set;
      }
      if (L == ZQB_DT_DAYTIME_INTERVAL) {
        TZQBTypeSet set = TZQBTypeSet{}.Add(L, {LS});
        return dtSingle ? set | Integer() : set;
      }
      return TZQBTypeSet{};
    case toAND:
    case toOR:
      return Boolean();
    default:
      return TZQBTypeSet{};
  }
}

// The vector is filled starting from toNONE and then indexed by the operator's own value, so this
// depends on toNONE being zero and on the operators up to toSUB having consecutive values.
// Operators outside that range get the shared empty set.
const TZQBTypeSet& LeftSet(TZQBTokenOperator Op) {
  static const std::vector<TZQBTypeSet> sets = [] {
    std::vector<TZQBTypeSet> v;
    for (int32_t op = toNONE; op <= toSUB; ++op) v.push_back(BuildLeftSet(static_cast<TZQBTokenOperator>(op)));
    return v;
  }();
  static const TZQBTypeSet empty;
  return Op >= toNONE && Op <= toSUB ? sets[Op] : empty;
}

// The right sets of the binary operators for every left type and valid
// subtype, built once (the subtype matters for large objects and intervals).
int32_t SubTypeSlot(int32_t Type, int32_t Sub) {
  // Maps the sparse day-time subtype values to dense slots in ascending order, the first valid
  // value getting 0. Invalid values stay -1, which RightSet takes as a sign not to use its table.
  static const std::array<int8_t, 256> dayTime = [] {
    std::array<int8_t, 256> slots{};
    slots.fill(-1);
    int8_t next = 0;
    for (int32_t s = 1; s < 256; ++s)
      if (IsValidDayTimeSubType(s)) slots[s] = next++;
    return slots;
  }();
  switch (Type) {
    case ZQB_DT_BLOB:
      return Sub == ZQB_ST_CLOB ? 1 : (Sub == 0 ? 0 : -1);
    case ZQB_DT_YEARMONTH_INTERVAL:
      return Sub == ZQB_ST_MONTH ? 0 : Sub == ZQB_ST_YEAR ? 1 : Sub == ZQB_ST_YEAR_TO_MONTH ? 2 : -1;
    case ZQB_DT_DAYTIME_INTERVAL:
      // The range test must come before the lookup, since the subtype comes from a token and the
      // array has 256 entries.
      return Sub >= 0 && Sub < 256 ? dayTime[Sub] : -1;
    default:
      // The remaining types share one slot whatever their subtype, because BuildRightSet does not
      // look at LS for them.
      return 0;
  }
}

// The table holds a set per operator, left type and subtype slot, each built
// the first time a validation asks for it: a statement meets a handful of
// them, and building (or only clearing) all of them at once cost more than
// most statements' whole validation. A built entry never changes; its
// pointer publishes it to the other threads.
const TZQBTypeSet& RightSet(TZQBTokenOperator Op, int32_t L, int32_t LS) {
  // Type codes from 0 to 14 fit in the table. A higher code is not an error: it is answered
  // through the uncached path below, so raise this when types are added to keep them cached.
  constexpr int32_t kTypes = 15;
  constexpr int32_t kSlots = 15;  // the most subtypes of one type (day-time intervals)
  // The operator dimension runs from toADD to toSUB and relies on the right-hand operators having
  // values between those two. Others take the uncached path.
  constexpr size_t kEntries = static_cast<size_t>(toSUB - toADD + 1) * kTypes * kSlots;
  struct TTable {
    using TEntry = std::atomic<const TZQBTypeSet*>;
    // The parentheses after the array value-initialise the atomics, so an entry that was not built
    // yet reads as null.
    std::unique_ptr<TEntry[]> Sets{new TEntry[kEntries]()};
    // Owns the sets. Holding them through pointers matters: when the vector grows it moves the
    // pointers, and the sets stay at the addresses already published in Sets.
    std::vector<std::unique_ptr<const TZQBTypeSet>> Built;
    // Serialises the threads that build an entry and guards Built. Readers of a finished entry do
    // not take it.
    std::mutex Lock;
  };
  static TTable table;
  // Holds an answer that has no table entry. The next uncached call on the same thread overwrites
  // it, so the returned reference must be used before then.
  thread_local TZQBTypeSet other;
  const int32_t slot = L >= 0 && L < kTypes ? SubTypeSlot(L, LS) : -1;
  if (Op < toADD || Op > toSUB || slot < 0) {
    other = BuildRightSet(Op, L, LS);
    return other;
  }
  // Row-major position of operator, type and slot. With the operator toADD, type 2 and slot 3 it
  // is (0 * 15 + 2) * 15 + 3 = 33; the next operator's entries begin 225 further on.
  const size_t index = (static_cast<size_t>(Op - toADD) * kTypes + size_t(L)) * kSlots + size_t(slot);
  // The acquire load pairs with the release store below: a thread that sees the pointer also sees
  // the completed set behind it.
  const TZQBTypeSet* set = table.Sets[index].load(std::memory_order_acquire);
  if (set == nullptr) {
    const std::lock_guard<std::mutex> guard(table.Lock);
    // Looked up again under the lock, as another thread may have built the entry between the first
    // load and here. Relaxed order is enough because the mutex already orders the two threads.
    set = table.Sets[index].load(std::memory_order_relaxed);
    if (set == nullptr) {
      // Only large objects and intervals have subtypes that change the set.
      const bool bySubType = L == ZQB_DT_BLOB || IsIntervalType(L);
      // Types whose subtype does not matter are built with subtype 0, so the shared entry does not
      // depend on which subtype happened to ask first.
      table.Built.push_back(
          std::make_unique<const TZQBTypeSet>(BuildRightSet(Op, L, bySubType ? LS : 0)));
      set = table.Built.back().get();
      // Stored last, once the set is complete and owned by Built. Publishing earlier would let a
      // reader without the lock follow a pointer to an unfinished set.
      table.Sets[index].store(set, std::memory_order_release);
    }
  }
  return *set;
}

// The smallest unbroken run of day-time fields that holds every field of
// Bits (DAY plus MSECOND is DAY TO MSECOND).
int32_t DayTimeRun(int32_t Bits) {
  int32_t high = 0;
  int32_t low = 0;
  // Scans from the highest field bit down: the first bit found becomes high and the last one low.
  // For Bits 80 (64 + 16) that gives high 64 and low 16, and the second loop fills in 32 for a run
  // of 112.
  for (int32_t b = ZQB_ST_DAY; b >= ZQB_ST_MSECOND; b >>= 1) {
    if ((Bits & b) == 0) continue;
    if (high == 0) high = b;
    low = b;
  }
  int32_t run = 0;
  // The test for zero ends the loop when Bits held no field. Then high and low are both 0, and
  // shifting 0 would go on without end.
  for (int32_t b = high; b >= low && b != 0; b >>= 1) run |= b;
  return run;
}

// The subtype of two intervals of one kind joined.
int32_t JoinIntervalSubTypes(int32_t DataType, int32_t A, int32_t B) {
  if (DataType == ZQB_DT_DAYTIME_INTERVAL) return DayTimeRun(A | B);
  // Year-month intervals have two fields, so a plain union cannot leave a gap that would have to
  // be filled.
  return A | B;
}

bool IsCharOrLob(int32_t T) { return T == ZQB_DT_CHAR || T == ZQB_DT_BYTES || T == ZQB_DT_BLOB; }

// The holder of a row value's members, where a wrong count is reported.
TZQBExprToken* RowHolder(TZQBExprToken* Token) {
  if (Token->TokenType == ttQUERY && ZQBArg(Token, 2) != nullptr) return ZQBArg(Token, 2);
  return Token;
}

}  // namespace

// Row values A and B have one member count (else the error stands at
// CountAt's holder); Each is given every pair of members that are both there.
template <typename TEach>
void TZQBExprValidater::ForEachMemberPair(TZQBExprToken* A, TZQBExprToken* B,
                                          TZQBExprToken* CountAt, TEach&& Each) {
  const int32_t count = RowValueCount(A);
  // Counts are compared before any member is visited, so Each does not run on rows of different
  // size.
  if (count != RowValueCount(B))
    InvalidExpressionError(RowHolder(CountAt), u"invalid number of row value members specified");
  for (int32_t i = 0; i < count; ++i) {
    TZQBExprToken* a = RowValueMember(A, i);
    TZQBExprToken* b = RowValueMember(B, i);
    // A missing member is passed over without an error, and the callbacks may therefore rely on
    // two non-null tokens.
    if (a != nullptr && b != nullptr) Each(a, b);
  }
}

// ---- Result types ---------------------------------------------------------------------------

int32_t TZQBExprValidater::BinaryResultType(TZQBTokenOperator Op, int32_t L, int32_t LS, int32_t R,
                                            int32_t RS) {
  // Assumes that CheckOperands has accepted the operands. The shared branch for toADD, toSUB and
  // toMUL gives a string type for a character operand under all three operators, and it is the
  // operand sets that keep strings out of subtraction and multiplication.
  switch (Op) {
    case toADD:
    case toSUB:
    case toMUL:
      if (L == ZQB_DT_CHAR) return R == ZQB_DT_BLOB ? ZQB_DT_BLOB : ZQB_DT_CHAR;
      if (L == ZQB_DT_BYTES) return R == ZQB_DT_BLOB ? ZQB_DT_BLOB : ZQB_DT_BYTES;
      if (L == ZQB_DT_BLOB) return ZQB_DT_BLOB;
      if (IsNumericType(L) && IsNumericType(R)) {
        // The wider operand wins in the order FLOAT, DECIMAL, BIGINT. Everything narrower gives
        // INTEGER, so two SMALLINT operands add up to an INTEGER.
        if (L == ZQB_DT_FLOAT || R == ZQB_DT_FLOAT) return ZQB_DT_FLOAT;
        if (L == ZQB_DT_DECIMAL || R == ZQB_DT_DECIMAL) return ZQB_DT_DECIMAL;
        if (L == ZQB_DT_BIGINT || R == ZQB_DT_BIGINT) return ZQB_DT_BIGINT;
        return ZQB_DT_INTEGER;
      }
      // Covers an integer added to or multiplied by an interval. The result is the interval's
      // type, and BinaryResultSubType likewise takes the right operand's subtype.
      if (IsIntegerType(L) && IsIntervalType(R)) return R;
      if (Op == toSUB) {
        if (L == ZQB_DT_DATE && R == ZQB_DT_DATE) return ZQB_DT_DAYTIME_INTERVAL;
        if (L == ZQB_DT_TIME && R == ZQB_DT_TIME) return ZQB_DT_DAYTIME_INTERVAL;
        if (L == ZQB_DT_TIMESTAMP && (R == ZQB_DT_DATE || R == ZQB_DT_TIMESTAMP))
          return ZQB_DT_DAYTIME_INTERVAL;
      }
      if (L == ZQB_DT_DATE && R == ZQB_DT_YEARMONTH_INTERVAL) return ZQB_DT_DATE;
      // An interval of subtype ZQB_ST_DAY moves a date by whole days and leaves it a DATE. With
      // another day-time subtype the result needs a time part and becomes a TIMESTAMP.
      if (L == ZQB_DT_DATE && R == ZQB_DT_DAYTIME_INTERVAL)
        return RS == ZQB_ST_DAY ? ZQB_DT_DATE : ZQB_DT_TIMESTAMP;
      if (L == ZQB_DT_TIME && R == ZQB_DT_DAYTIME_INTERVAL) return ZQB_DT_TIME;
      if (L == ZQB_DT_TIMESTAMP && IsIntervalType(R)) return ZQB_DT_TIMESTAMP;
      if (IsIntervalType(L)) {
        // Catches interval with integer and interval with interval of the same kind. Past this
        // point the right operand would have to be a date, time or timestamp, which only addition
        // can combine with an interval on the left.
        if (IsIntegerType(R) || R == L) return L;
        if (Op != toADD) return ZQB_DT_NONE;
        if (R == ZQB_DT_DATE) {
          if (L == ZQB_DT_YEARMONTH_INTERVAL || LS == ZQB_ST_DAY) return ZQB_DT_DATE;
          return ZQB_DT_TIMESTAMP;
        }
        if (R == ZQB_DT_TIME) {
          if (L == ZQB_DT_YEARMONTH_INTERVAL) return ZQB_DT_TIMESTAMP;
          // Gives no type for the same pair that BuildRightSet refuses, a day-time interval with a
          // DAY field plus a Time. The two places have to change together.
          return IsDayFieldInterval(L, LS) ? ZQB_DT_NONE : ZQB_DT_TIME;
        }
        if (R == ZQB_DT_TIMESTAMP) return ZQB_DT_TIMESTAMP;
      }
      return ZQB_DT_NONE;
    case toDIV:
      if (IsNumericType(L) && IsNumericType(R)) {
        if (L == ZQB_DT_FLOAT || R == ZQB_DT_FLOAT) return ZQB_DT_FLOAT;
        if (L == ZQB_DT_DECIMAL || R == ZQB_DT_DECIMAL) return ZQB_DT_DECIMAL;
        // Two integers divide to FLOAT, not to an integer type, so the result type of 7 / 2 leaves
        // room for the fraction.
        return ZQB_DT_FLOAT;
      }
      if (IsIntervalType(L) && IsIntegerType(R)) return L;
      return ZQB_DT_NONE;
    case toMOD:
      if (IsIntegerType(L) && IsIntegerType(R))
        return L == ZQB_DT_BIGINT || R == ZQB_DT_BIGINT ? ZQB_DT_BIGINT : ZQB_DT_INTEGER;
      if (IsIntervalType(L) && IsIntegerType(R)) return L;
      return ZQB_DT_NONE;
    case toEQ:
    case toNE:
    case toLT:
    case toLE:
    case toGT:
    case toGE:
    case toAND:
    case toOR:
      // Comparisons and logical operators give a Boolean whatever the operands are; their fitness
      // is judged by CheckOperands.
      return ZQB_DT_BOOLEAN;
    default:
      return ZQB_DT_NONE;
  }
}

int32_t TZQBExprValidater::BinaryResultSubType(TZQBTokenOperator Op, int32_t L, int32_t LS,
                                               int32_t R, int32_t RS) {
  // Runs parallel to BinaryResultType and must be given the same operands, since the two answers
  // are stored side by side on one token.
  switch (Op) {
    case toADD:
    case toMUL:
      if (IsIntegerType(L)) return IsIntervalType(R) ? RS : 0;
      // Two intervals of one kind are joined, so 64 plus 16 becomes 112, the run that covers both.
      // With an integer on the right the left subtype stays as it is.
      if (IsIntervalType(L)) return R == L ? JoinIntervalSubTypes(L, LS, RS) : LS;
      // Concatenating with a large object on the right takes that object's subtype. Otherwise the
      // result keeps just the subtype bits that both operands have.
      if (Op == toADD && (L == ZQB_DT_CHAR || L == ZQB_DT_BYTES))
        return R == ZQB_DT_BLOB ? RS : (LS & RS);
      if (Op == toADD && L == ZQB_DT_BLOB) return LS;
      return 0;
    case toSUB:
      if (L == ZQB_DT_DATE && R == ZQB_DT_DATE) return ZQB_ST_DAY;
      if (L == ZQB_DT_TIME && R == ZQB_DT_TIME) return 120;
      // 248 has the five bits from 8 to 128 set, one more than the 120 that a difference of two
      // times gets above.
      if (L == ZQB_DT_TIMESTAMP && (R == ZQB_DT_DATE || R == ZQB_DT_TIMESTAMP)) return 248;
      if (IsIntervalType(L)) return R == L ? JoinIntervalSubTypes(L, LS, RS) : LS;
      return 0;
    case toDIV:
    case toMOD:
      // The operand sets leave an integer as the divisor of an interval, so in validated
      // expressions this gives the left subtype unchanged.
      if (IsIntervalType(L)) return R == L ? JoinIntervalSubTypes(L, LS, RS) : LS;
      return 0;
    default:
      return 0;
  }
}

int32_t TZQBExprValidater::BinaryResultCollation(TZQBTokenOperator Op, int32_t L, int32_t LS,
                                                 int32_t LeftCollation) {
  // Only concatenation that starts with text has a collation, and it is the left operand's. The
  // right operand's collation plays no part in the result.
  if (Op == toADD && (L == ZQB_DT_CHAR || (L == ZQB_DT_BLOB && LS == ZQB_ST_CLOB)))
    return LeftCollation;
  return 0;
}

// NEGATE hands the operand's type through, so a negated interval stays the same kind of interval
// and UnaryResultSubType keeps its fields.
int32_t TZQBExprValidater::UnaryResultType(TZQBTokenOperator Op, int32_t OperandType) {
  if (Op == toNOT) return ZQB_DT_BOOLEAN;
  if (Op == toNEGATE) return OperandType;
  return ZQB_DT_NONE;
}

int32_t TZQBExprValidater::UnaryResultSubType(TZQBTokenOperator Op, int32_t, int32_t OperandSubType) {
  return Op == toNEGATE ? OperandSubType : 0;
}

namespace {
// The sets the last assignments asked for (a statement asks for a few
// kinds, once per value): each is 480 bytes built from several others.
struct TAssignableEntry {
  // The three fields after Valid are the arguments that Set was built from and form the key of the
  // entry. While Valid is false the rest must not be matched.
  bool Valid = false;
  bool ValueIsLob = false;
  int32_t DataType = 0;
  int32_t SubType = 0;
  TZQBTypeSet Set;
};
constexpr size_t kAssignableEntries = 8;
}  // namespace

// Answers from a small cache per thread, so no lock is needed. The reference points into that
// cache and a later miss on the same thread may overwrite it: use it at once and do not store it.
const TZQBTypeSet& TZQBExprValidater::AssignableTypeSet(bool ValueIsLob, int32_t DataType,
                                                        int32_t SubType) {
  thread_local std::array<TAssignableEntry, kAssignableEntries> entries;
  thread_local size_t next = 0;
  for (const TAssignableEntry& e : entries)
    if (e.Valid && e.ValueIsLob == ValueIsLob && e.DataType == DataType && e.SubType == SubType)
      return e.Set;
  TAssignableEntry& entry = entries[next];
  // Replacement is round robin: after entry 7 comes entry 0 again, no matter how recently that one
  // was used.
  next = (next + 1) % kAssignableEntries;
  // Cleared before the rebuild and set again at the very end. If building the set throws, the
  // entry is then not found under its old key with contents that no longer belong to it.
  entry.Valid = false;
  entry.Set = BuildAssignableTypeSet(ValueIsLob, DataType, SubType);
  entry.ValueIsLob = ValueIsLob;
  entry.DataType = DataType;
  entry.SubType = SubType;
  entry.Valid = true;
  return entry.Set;
}

TZQBTypeSet TZQBExprValidater::BuildAssignableTypeSet(bool ValueIsLob, int32_t DataType,
                                                      int32_t SubType) {
  using namespace zqbtypes;
  // Starting from Null() lets a NULL go into every supported target. The returns for unsupported
  // types and subtypes give a fresh empty set instead, which leaves NULL out too.
  TZQBTypeSet set = Null();
  switch (DataType) {
    case ZQB_DT_CHAR:
      set.Add(ZQB_DT_CHAR);
      // A CLOB is listed for a character target only when the value is itself a large object. That
      // makes the set depend on the value, which is why ValueIsLob is part of the cache key.
      if (ValueIsLob) set.Add(ZQB_DT_BLOB, {ZQB_ST_CLOB});
      return set;
    case ZQB_DT_BYTES:
      set.Add(ZQB_DT_BYTES);
      if (ValueIsLob) set.Add(ZQB_DT_BLOB, {0});
      return set;
    case ZQB_DT_BLOB:
      if (SubType == ZQB_ST_CLOB) return set.Add(ZQB_DT_BLOB, {ZQB_ST_CLOB}).Add(ZQB_DT_CHAR);
      return set.Add(ZQB_DT_BLOB, {0}).Add(ZQB_DT_BYTES);
    case ZQB_DT_BOOLEAN:
      return set | BooleanOrInteger();
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER:
    case ZQB_DT_BIGINT:
      // The exchange is one-sided: a Boolean target names integers as sources, but an integer
      // target names numbers and single-field intervals and no Booleans.
      return set | Numeric() | SingleFieldIntervals();
    case ZQB_DT_FLOAT:
    case ZQB_DT_DECIMAL:
      return set | Numeric();
    case ZQB_DT_DATE:
      return set.Add(ZQB_DT_DATE);
    case ZQB_DT_TIME:
      return set.Add(ZQB_DT_TIME);
    case ZQB_DT_TIMESTAMP:
      // A date can be stored in a timestamp, but the DATE target above does not list timestamps.
      // Dropping the time part takes an explicit CAST, which CastTypeSet allows.
      return set.Add(ZQB_DT_DATE).Add(ZQB_DT_TIMESTAMP);
    case ZQB_DT_YEARMONTH_INTERVAL:
      // Single-field targets take integers or exactly their own subtype, so a MONTH interval
      // cannot go into a YEAR target. The YEAR TO MONTH target names no subtype and takes no
      // integers.
      if (SubType == ZQB_ST_YEAR || SubType == ZQB_ST_MONTH)
        return set.Add(Integer()).Add(DataType, {SubType});
      if (SubType == ZQB_ST_YEAR_TO_MONTH) return set.Add(DataType);
      return TZQBTypeSet{};
    case ZQB_DT_DAYTIME_INTERVAL:
      switch (SubType) {
        // Subtypes that are a single bit follow the same rule as YEAR and MONTH: integers or the
        // identical subtype.
        case 8: case 16: case 32: case 64: case 128:
          return set.Add(Integer()).Add(DataType, {SubType});
        case 24:
          // The targets with several fields accept the runs that begin at the same highest bit. A
          // target of 56 (32 + 16 + 8) takes 32, 48 and 56 but not 16 or 24, which lack the bit
          // 32.
          return set.Add(DataType, {16, 24});
        case 48: case 56:
          return set.Add(DataType, {32, 48, 56});
        case 96: case 112: case 120:
          return set.Add(DataType, {64, 96, 112, 120});
        case 192: case 224: case 240: case 248:
          return set.Add(DataType, {128, 192, 224, 240, 248});
        default:
          return TZQBTypeSet{};
      }
    default:
      return TZQBTypeSet{};
  }
}

TZQBTypeSet TZQBExprValidater::CastTypeSet(int32_t DataType, int32_t SubType) {
  using namespace zqbtypes;
  // DataType and SubType describe the target of the CAST, and the set returned holds the types the
  // source may have. Strings and bytes are accepted as the source for every supported target.
  switch (DataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BYTES:
    case ZQB_DT_BLOB:
      // Character, byte and large object targets take whatever type comes.
      return AllTypes();
    case ZQB_DT_BOOLEAN:
    case ZQB_DT_FLOAT:
    case ZQB_DT_DECIMAL:
      return CharOrBytes() | Boolean() | Numeric();
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER:
    case ZQB_DT_BIGINT:
      // Integers differ from FLOAT and DECIMAL by also taking single-field intervals, the reverse
      // of the integer sources that the single-field interval targets accept below.
      return CharOrBytes() | Boolean() | Numeric() | SingleFieldIntervals();
    case ZQB_DT_DATE:
      // A timestamp can be cut down to its date or its time, and the TIMESTAMP case takes either
      // of them back. DATE and TIME do not convert into each other.
      return CharOrBytes().Add(ZQB_DT_DATE).Add(ZQB_DT_TIMESTAMP);
    case ZQB_DT_TIME:
      return CharOrBytes().Add(ZQB_DT_TIME).Add(ZQB_DT_TIMESTAMP);
    case ZQB_DT_TIMESTAMP:
      return CharOrBytes().Add(ZQB_DT_DATE).Add(ZQB_DT_TIME).Add(ZQB_DT_TIMESTAMP);
    case ZQB_DT_YEARMONTH_INTERVAL:
      if (SubType == ZQB_ST_YEAR_TO_MONTH) return CharOrBytes().Add(DataType);
      return CharOrBytes().Add(DataType) | Integer();
    case ZQB_DT_DAYTIME_INTERVAL:
      if (IsSingleFieldInterval(DataType, SubType)) return CharOrBytes().Add(DataType) | Integer();
      return CharOrBytes().Add(DataType);
    default:
      return TZQBTypeSet{};
  }
}

// ---- The walk ---------------------------------------------------------------------------------

void TZQBExprValidater::ValidateExpression(TZQBExprToken* Token) {
  // Tolerating null lets callers pass an optional argument straight in without testing it first.
  if (Token == nullptr) return;
  switch (Token->TokenType) {
    case ttCOLUMNREF:
      ValidateColumnRef(Token);
      break;
    case ttCONST:
      ValidateConstant(Token);
      break;
    case ttBINARY:
      ValidateBinary(Token);
      break;
    case ttUNARY:
      ValidateUnary(Token);
      break;
    case ttEXTBINARY:
      ValidatePredicate(Token);
      break;
    case ttFUNCREF:
      ValidateFunction(Token);
      break;
    case ttQUERY:
      ValidateSubQuery(Token);
      break;
    case ttROWVALUE:
      // Members are typed one by one, and a member may itself be a row value, since only arrays
      // are refused here. Missing members are skipped, as in ForEachMemberPair.
      for (int32_t i = 0; i < Token->NumArguments(); ++i) {
        TZQBExprToken* member = Token->Argument(i);
        if (member == nullptr) continue;
        ValidateExpression(member);
        CheckNoArrayRef(member);
      }
      break;
    case ttVARIABLEREF:
    case ttARRAYREF:
      ValidateVariableRef(Token);
      break;
    case ttARRAYELEMENTREF:
      // The expression nested under argument 0 is typed first, then the reference itself is
      // resolved like a plain variable.
      ValidateExpression(ZQBArg(ZQBArg(Token, 0), 0));
      ValidateVariableRef(Token);
      break;
    case ttPARAMREF:
      ResolveParameter(Token, true);
      CopySourceType(Token);
      if (FTransformBooleans) TransformBoolean(Token);
      break;
    case ttDYNPARAMREF:
      // Resolved once: a parameter that already has its source token is left alone when the walk
      // meets it again, which keeps a type inferred meanwhile.
      if (Token->SourceToken == nullptr) ResolveDynamicParameter(Token);
      break;
    case ttCURSORREF:
      ResolveCursor(Token);
      break;
    case ttSTATEMENTREF:
      ResolveStatement(Token);
      break;
    default:
      break;
  }
}

// For places that need one scalar value. The checks come after the walk because resolving a name
// can change what kind of token it is.
void TZQBExprValidater::ValidateOperand(TZQBExprToken* Token) {
  ValidateExpression(Token);
  CheckNoRowValue(Token);
  CheckNoArrayRef(Token);
}

void TZQBExprValidater::ValidateVariableRef(TZQBExprToken* Token) {
  // A variable takes precedence over a parameter of the same name. Both first tries pass false so
  // that a miss can fall through to the next lookup; the last call repeats the variable lookup
  // with true to have the failure reported.
  if (!ResolveVariable(Token, false)) {
    if (ResolveParameter(Token, false))
      Token->TokenType = ttPARAMREF;
    else
      ResolveVariable(Token, true);
  }
  // The type comes from the resolved source, so this has to follow the lookups above, and the
  // Boolean transform in turn needs the type.
  CopySourceType(Token);
  if (FTransformBooleans) TransformBoolean(Token);
}

// An explicit COLLATE replaces the collation the token got from its source. It must therefore run
// after CopySourceType or the column lookup, which would otherwise overwrite it.
void TZQBExprValidater::ApplyCollateClause(TZQBExprToken* Token) {
  CheckCollations(Token);
  TZQBExprToken* clause = ZQBArg(Token, 1);
  if (clause != nullptr && clause->TokenOperator == toCOLLATE && ZQBArg(clause, 0) != nullptr)
    Token->Collation = ZQBArg(clause, 0)->Collation;
}

void TZQBExprValidater::ValidateColumnRef(TZQBExprToken* Token) {
  // A star stands for many columns and gets no type of its own. Only a qualified one needs its
  // source looked up.
  if (Token->Name == u"*") {
    if (!Token->SourceName.empty()) ResolveSourceColumn(Token);
    return;
  }
  // Inside a block an unqualified name is tried as a variable, then as a parameter, and only then
  // as a column, so local names hide columns. A qualified name skips this step.
  if (Token->SourceName.empty() && Token->FindBlockToken() != nullptr) {
    if (ResolveVariable(Token, false)) {
      CopySourceType(Token);
      ValidateExpression(ZQBArg(ZQBArg(Token, 0), 0));
      ApplyCollateClause(Token);
    } else if (ResolveParameter(Token, false)) {
      Token->TokenType = ttPARAMREF;
      CopySourceType(Token);
      ApplyCollateClause(Token);
    }
  }
  if (Token->TokenType == ttCOLUMNREF) {
    CheckRowIdentifier(Token);
    // Tested again because CheckRowIdentifier can turn the token into a row column reference,
    // which is already bound and must not be looked up among the columns.
    if (Token->TokenType == ttCOLUMNREF) {
      if (Token->SourceToken == nullptr) ResolveSourceColumn(Token);
      ResolveColumnName(Token, ttCOLUMNREF, false);
    }
    ApplyCollateClause(Token);
    // Reported for ordinary and row columns alike, but not for names that turned out to be
    // variables or parameters.
    FExpr->ColumnFound(Token);
  }
  if (FTransformBooleans) TransformBoolean(Token);
}

void TZQBExprValidater::CheckRowIdentifier(TZQBExprToken* Token) {
  FExpr->ResolveRowColumn(Token);
  if (Token->TokenType == ttROWCOLUMNREF && Token->SourceToken == nullptr)
    InvalidExpressionError(Token, u"the column reference must be prefaced with a row identifier");
}

// Only date, time and interval constants have their text checked here; constants of other types
// return through the default. Interval text is checked against the subtype too, since that decides
// which fields it must contain.
void TZQBExprValidater::ValidateConstant(TZQBExprToken* Token) {
  const std::u16string& text = Token->TokenConstant;
  const int32_t type = Token->DataType();
  bool valid = true;
  switch (type) {
    case ZQB_DT_DATE:
      valid = IsDateText(text);
      break;
    case ZQB_DT_TIME:
      valid = IsTimeText(text);
      break;
    case ZQB_DT_TIMESTAMP:
      valid = IsTimeStampText(text);
      break;
    case ZQB_DT_YEARMONTH_INTERVAL:
      valid = IsYearMonthIntervalText(text, Token->SubType());
      break;
    case ZQB_DT_DAYTIME_INTERVAL:
      valid = IsDayTimeIntervalText(text, Token->SubType());
      break;
    default:
      return;
  }
  if (!valid) TypeSetError(Token, TZQBTypeSet{type});
}

// ---- Operators --------------------------------------------------------------------------------

void TZQBExprValidater::ValidateBinary(TZQBExprToken* Token) {
  TZQBExprToken* left = Token->LeftToken();
  TZQBExprToken* right = Token->RightToken();
  // Operands are walked before the operator, because the checks and the result rules below read
  // their types.
  ValidateExpression(left);
  ValidateExpression(right);
  // A rewrite of an operand (the Boolean transform) keeps the operand node.
  CheckNoArrayRef(left);
  CheckNoArrayRef(right);
  const TZQBTokenOperator op = Token->TokenOperator;
  // Must run before the result is computed: it may give a dynamic parameter operand its type,
  // which the calls below then read. The token's own type is passed for toSUBINTERVAL, the one
  // operator whose check uses it.
  CheckOperands(op, Token->DataType(), Token->SubType(), left, right);
  // This operator carries its interval type already, and the check above has just relied on it.
  // Going on would replace it with ZQB_DT_NONE.
  if (op == toSUBINTERVAL) return;
  const int32_t type = BinaryResultType(op, left->DataType(), left->SubType(), right->DataType(),
                                        right->SubType());
  const int32_t subType = BinaryResultSubType(op, left->DataType(), left->SubType(),
                                              right->DataType(), right->SubType());
  Token->SetDataType(type);
  Token->SetSubType(subType);
  Token->Collation =
      BinaryResultCollation(op, left->DataType(), left->SubType(), left->Collation);
  if (op == toADD && IsCharOrLob(left->DataType()) && IsCharOrLob(right->DataType())) {
    // Added in 64 bits and capped, as two large lengths overflow an int32_t: 2000000000 +
    // 200000000 is stored as 2147483647.
    const int64_t sum = int64_t{left->Length()} + right->Length();
    Token->SetLength(static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX)));
  } else if (type == ZQB_DT_DECIMAL && op == toDIV) {
    // The evaluator computes a Decimal quotient to the four places a Decimal
    // holds (10.00 / 3 is 3.3333): the quotient keeps them all.
    constexpr int32_t kQuotientScale = 4;
    Token->SetScale(kQuotientScale);
  } else if (type == ZQB_DT_DECIMAL) {
    // Sums, differences and products take the larger operand scale, so scales 2 and 4 give 4. A
    // product does not add the two scales together.
    Token->SetScale(std::max(left->Scale(), right->Scale()));
  }
}

void TZQBExprValidater::CheckOperands(TZQBTokenOperator Op, int32_t DataType, int32_t SubType,
                                      TZQBExprToken* Left, TZQBExprToken* Right) {
  // Also called for row members and for the arguments of IN and BETWEEN, which pass 0 for DataType
  // and SubType because just the toSUBINTERVAL case reads them.
  switch (Op) {
    case toADD:
    case toSUB:
    case toMUL:
    case toDIV:
    case toAND:
    case toOR:
      CheckNoRowValue(Left);
      CheckNoRowValue(Right);
      // Inference comes before the type checks at the end, so that an untyped parameter is judged
      // by the type it takes from the other operand.
      InferFromDynamicParameter(Left, Right);
      break;
    case toMOD:
      CheckNoRowValue(Left);
      CheckNoRowValue(Right);
      break;
    case toEQ:
    case toNE:
    case toLT:
    case toLE:
    case toGT:
    case toGE: {
      const bool leftRow = IsRowValue(Left);
      const bool rightRow = IsRowValue(Right);
      if (leftRow && !rightRow) ExpectedError(Right, u"row value");
      if (rightRow && !leftRow) ExpectedError(Left, u"row value");
      if (leftRow) {
        // Rows are compared member by member under the same operator, and the recursion also
        // handles rows nested in rows. The error for different member counts is placed on the
        // right operand.
        ForEachMemberPair(Left, Right, Right, [&](TZQBExprToken* l, TZQBExprToken* r) {
          CheckOperands(Op, 0, 0, l, r);
        });
        return;
      }
      InferFromDynamicParameter(Left, Right);
      break;
    }
    case toSUBINTERVAL: {
      // When the interval wanted has year, month or day fields, a Time operand cannot supply them
      // and is left out of the accepted types.
      const bool dayField = DataType == ZQB_DT_YEARMONTH_INTERVAL ||
                            IsDayFieldInterval(DataType, SubType);
      const TZQBTypeSet stamps = dayField
                                     ? TZQBTypeSet{ZQB_DT_DATE, ZQB_DT_TIMESTAMP}
                                     : TZQBTypeSet{ZQB_DT_DATE, ZQB_DT_TIME, ZQB_DT_TIMESTAMP};
      // The left operand is settled first because it selects what the right one may be: a date
      // goes with a date and a time with a time.
      CheckTypeSet(Left, stamps);
      if (Left->DataType() == ZQB_DT_DATE)
        CheckTypeSet(Right, zqbtypes::Date());
      else if (Left->DataType() == ZQB_DT_TIME)
        CheckTypeSet(Right, zqbtypes::Time());
      else
        CheckTypeSet(Right, stamps);
      return;
    }
    default:
      return;
  }
  CheckTypeSet(Left, LeftSet(Op));
  // The right set depends on the left operand's type, so the left check must come first. An
  // unsuitable left operand is then reported as such and not blamed on the right one.
  CheckTypeSet(Right, RightSet(Op, Left->DataType(), Left->SubType()));
}

void TZQBExprValidater::ValidateUnary(TZQBExprToken* Token) {
  TZQBExprToken* operand = Token->LeftToken();
  if (operand == nullptr) return;
  ValidateExpression(operand);
  operand = Token->LeftToken();
  CheckNoRowValue(operand);
  CheckNoArrayRef(operand);
  const TZQBTokenOperator op = Token->TokenOperator;
  if (op == toNEGATE) {
    // Negation applies to numbers and intervals alike, so it offers no single type for a
    // parameter. NOT does, and types its parameter as Boolean below.
    if (IsDynamicParameter(operand))
      InvalidExpressionError(operand, u"dynamic parameter type cannot be inferred");
    CheckTypeSet(operand, zqbtypes::NumericOrInterval());
  } else if (op == toNOT) {
    if (IsDynamicParameter(operand)) TypeDynamicParameter(operand, ZQB_DT_BOOLEAN);
    CheckTypeSet(operand, zqbtypes::Boolean());
  }
  Token->SetDataType(UnaryResultType(op, operand->DataType()));
  Token->SetSubType(UnaryResultSubType(op, operand->DataType(), operand->SubType()));
  // Length and scale pass through, so negating a DECIMAL with scale 2 keeps scale 2.
  Token->SetLength(operand->Length());
  Token->SetScale(operand->Scale());
}

// ---- Predicates ---------------------------------------------------------------------------------

void TZQBExprValidater::ValidatePredicate(TZQBExprToken* Token) {
  switch (Token->TokenOperator) {
    case toCONTAINS:
    case toCONTAINSANY:
    case toNOTCONTAINS:
    case toNOTCONTAINSANY: {
      TZQBExprToken* column = ZQBArg(Token, 0);
      TZQBExprToken* search = ZQBArg(Token, 1);
      if (column == nullptr || search == nullptr) return;
      ValidateExpression(column);
      ValidateExpression(search);
      CheckNoRowValue(column);
      CheckNoArrayRef(column);
      CheckNoRowValue(search);
      CheckNoArrayRef(search);
      if (IsDynamicParameter(search)) TypeDynamicParameter(search, ZQB_DT_CHAR);
      // Checked after validation on purpose: ValidateColumnRef may have turned the name into a
      // variable or a parameter, and those are refused here even if they hold text.
      CheckTokenKind(column, {ttCOLUMNREF});
      CheckText(column);
      CheckText(search);
      Token->SetDataType(ZQB_DT_BOOLEAN);
      if (!IsTextIndexedColumn(column))
        InvalidExpressionError(column,
                               u"CONTAINS or DOES NOT CONTAIN can only be used with a "
                               u"text-indexed column with a matching collation");
      return;
    }
    case toISNULL:
    case toISNOTNULL:
      if (TZQBExprToken* operand = ZQBArg(Token, 0)) {
        ValidateExpression(operand);
        // Arrays are refused but row values are not, so a whole row can be tested for NULL.
        CheckNoArrayRef(ZQBArg(Token, 0));
      }
      return;
    case toLIKE:
    case toNOTLIKE: {
      TZQBExprToken* value = ZQBArg(Token, 0);
      TZQBExprToken* pattern = ZQBArg(Token, 1);
      if (value == nullptr || pattern == nullptr) return;
      ValidateExpression(value);
      ValidateExpression(pattern);
      CheckNoRowValue(value);
      CheckNoArrayRef(value);
      CheckNoRowValue(pattern);
      CheckNoArrayRef(pattern);
      TZQBExprToken* escape = ZQBArg(Token, 2);
      if (escape != nullptr) {
        ValidateExpression(escape);
        CheckNoArrayRef(escape);
      }
      // At most one side may be untyped. After this test the other side is known: an untyped value
      // becomes CHAR, and an untyped pattern takes the type of the value.
      if (IsDynamicParameter(value) && IsDynamicParameter(pattern))
        InvalidExpressionError(value, u"dynamic parameter type cannot be inferred");
      if (IsDynamicParameter(value)) TypeDynamicParameter(value, ZQB_DT_CHAR);
      if (IsDynamicParameter(pattern)) TypeDynamicParameterAs(pattern, value);
      CheckText(value);
      CheckText(pattern);
      if (escape != nullptr) {
        CheckTokenKind(escape, {ttCONST});
        CheckText(escape);
        // Limits the escape to one character but lets an empty constant through, as its length of
        // 0 is not above 1.
        if (StringLength(escape->TokenConstant) > 1)
          InvalidExpressionError(escape, u"only a single character allowed");
      }
      Token->SetDataType(ZQB_DT_BOOLEAN);
      return;
    }
    case toBETWEEN:
    case toNOTBETWEEN:
    case toIN:
    case toNOTIN: {
      const int32_t n = Token->NumArguments();
      TZQBExprToken* model = nullptr;
      for (int32_t i = 0; i < n; ++i) {
        TZQBExprToken* a = Token->Argument(i);
        if (a == nullptr) continue;
        ValidateExpression(a);
        CheckNoArrayRef(a);
      }
      // The first argument with a known type becomes the model for the dynamic parameters. For a
      // parameter tested IN (1, 2) the model is the constant 1, and the parameter takes its type
      // before it is compared with the list.
      for (int32_t i = 0; i < n && model == nullptr; ++i)
        if (Token->Argument(i) != nullptr && !IsDynamicParameter(Token->Argument(i)))
          model = Token->Argument(i);
      TZQBExprToken* first = ZQBArg(Token, 0);
      if (first == nullptr) return;
      if (model == nullptr)
        InvalidExpressionError(first, u"dynamic parameter type cannot be inferred");
      if (IsDynamicParameter(first)) TypeDynamicParameterAs(first, model);
      for (int32_t i = 1; i < n; ++i) {
        TZQBExprToken* a = Token->Argument(i);
        if (a == nullptr) continue;
        if (IsDynamicParameter(a)) TypeDynamicParameterAs(a, model);
        // Every further argument is checked against the first under the rules of equality. This
        // brings the row value handling along, and it applies to BETWEEN as well.
        CheckOperands(toEQ, 0, 0, first, a);
      }
      Token->SetDataType(ZQB_DT_BOOLEAN);
      return;
    }
    default:
      return;
  }
}

void TZQBExprValidater::ValidateSubQuery(TZQBExprToken* Token) {
  {
    // The transform is switched off while the inner query is validated and restored when the
    // braces close. The test below needs the restored value, so it has to stay outside that scope.
    TValueScope<bool> off(FTransformBooleans, false);
    ValidateQuery(Token, true);
  }
  if (FTransformBooleans && IsScalarSubquery(Token)) TransformBoolean(Token);
}

// Judges by position alone: a subquery that is a set member, or sits directly under EXISTS, IN or
// a derived table, yields rows and not a single value. Where the parent or grandparent is missing
// the answer is false.
bool TZQBExprValidater::IsScalarSubquery(const TZQBExprToken* Query) const {
  if (IsSetMember(Query)) return false;
  const TZQBExprToken* parent = Query->UpperToken;
  if (parent == nullptr) return false;
  switch (parent->TokenOperator) {
    case toEXISTS:
    case toIN:
    case toNOTIN:
    case toDERIVED:
      return false;
    default:
      break;
  }
  const TZQBExprToken* grand = parent->UpperToken;
  return grand != nullptr && grand->TokenOperator != toCREATE && grand->TokenOperator != toINSERT;
}

// ---- Dynamic parameters and common types ------------------------------------------------------

void TZQBExprValidater::InferFromDynamicParameter(TZQBExprToken* Left, TZQBExprToken* Right) {
  const bool left = IsDynamicParameter(Left);
  const bool right = IsDynamicParameter(Right);
  // With both sides untyped there is nothing to infer from. Past this line at most one of the two
  // flags is set, so the calls below cannot copy an unknown type.
  if (left && right) InvalidExpressionError(Left, u"dynamic parameter type cannot be inferred");
  if (left) TypeDynamicParameterAs(Left, Right);
  if (right) TypeDynamicParameterAs(Right, Left);
}

void TZQBExprValidater::TypeDynamicParameter(TZQBExprToken* Token, int32_t DataType,
                                             int32_t SubType) {
  if (!IsDynamicParameter(Token)) return;
  // The type is put on the parameter that the reference points to and then copied back to the
  // reference, so both agree afterwards. A token without a source is the parameter itself.
  TZQBExprToken* parameter = Token->SourceToken != nullptr ? Token->SourceToken : Token;
  parameter->SetDataType(DataType);
  parameter->SetSubType(SubType);
  // A variable-length string or byte parameter gets length 0, which clears a length left from an
  // earlier typing.
  if ((DataType == ZQB_DT_CHAR || DataType == ZQB_DT_BYTES) && SubType == ZQB_ST_VARIABLE)
    parameter->SetLength(0);
  if (parameter != Token) Token->AssignType(parameter);
}

void TZQBExprValidater::TypeDynamicParameterAs(TZQBExprToken* Token, const TZQBExprToken* Model) {
  if (!IsDynamicParameter(Token) || Model == nullptr) return;
  TZQBExprToken* parameter = Token->SourceToken != nullptr ? Token->SourceToken : Token;
  parameter->AssignType(Model);
  if (parameter != Token) Token->AssignType(parameter);
}

// Works in passes whose order matters: find a model, type the parameters from it, check each
// expression against it, then widen the result over all of them. The token's arguments before
// FirstIndex are not touched.
void TZQBExprValidater::InferResultType(int32_t FirstIndex, TZQBExprToken* Token) {
  const int32_t n = Token->NumArguments();
  TZQBExprToken* model = nullptr;
  for (int32_t i = FirstIndex; i < n && model == nullptr; ++i) {
    TZQBExprToken* a = Token->Argument(i);
    // NULL constants and untyped parameters cannot serve as the model, since neither says anything
    // about the type.
    if (a != nullptr && !a->NullConstant() && !IsDynamicParameter(a)) model = a;
  }
  if (model == nullptr) {
    for (int32_t i = FirstIndex; i < n; ++i)
      if (IsDynamicParameter(Token->Argument(i)))
        InvalidExpressionError(Token->Argument(i), u"dynamic parameter type cannot be inferred");
    // The steps below read through model, so control must not come back from here while it is
    // null.
    InvalidExpressionError(ZQBArg(Token, FirstIndex) != nullptr ? ZQBArg(Token, FirstIndex) : Token,
                           u"at least one of the result expressions must be non-NULL");
  }
  for (int32_t i = FirstIndex; i < n; ++i)
    if (IsDynamicParameter(Token->Argument(i))) TypeDynamicParameterAs(Token->Argument(i), model);
  // Expressions must be assignable to the model, which makes their order count. TIMESTAMP followed
  // by DATE passes, while DATE followed by TIMESTAMP is refused before any widening.
  for (int32_t i = FirstIndex; i < n; ++i)
    if (Token->Argument(i) != nullptr) CheckAssignable(Token->Argument(i), model);
  // The result starts as the model and grows from there. INTEGER, BIGINT and DECIMAL with scale 2
  // lead from INTEGER over BIGINT to DECIMAL with scale 2.
  Token->AssignType(model);
  for (int32_t i = FirstIndex; i < n; ++i)
    if (Token->Argument(i) != nullptr) WidenResultType(Token, Token->Argument(i));
}

void TZQBExprValidater::WidenResultType(TZQBExprToken* Token, const TZQBExprToken* Other) {
  const int32_t type = Token->DataType();
  const int32_t other = Other->DataType();
  switch (type) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BYTES:
      // A large object among the expressions replaces the string type entirely, taking over its
      // subtype and the other type details with AssignType.
      if (other == ZQB_DT_BLOB) {
        Token->AssignType(Other);
        return;
      }
      if (other != type) return;
      if (Token->SubType() != ZQB_ST_VARIABLE && Other->SubType() == ZQB_ST_VARIABLE)
        Token->SetSubType(ZQB_ST_VARIABLE);
      // The longest expression sets the length: 10 and 25 give 25. An expression of another type,
      // such as a NULL, has already left on the line above.
      if (Other->Length() > Token->Length()) Token->SetLength(Other->Length());
      return;
    case ZQB_DT_SMALLINT:
      // Relies on the order of the type codes: those from ZQB_DT_INTEGER to ZQB_DT_DECIMAL must be
      // exactly the numeric types wider than SMALLINT. The INTEGER case below uses the same trick.
      if (other >= ZQB_DT_INTEGER && other <= ZQB_DT_DECIMAL) Token->AssignType(Other);
      return;
    case ZQB_DT_INTEGER:
      if (other >= ZQB_DT_BIGINT && other <= ZQB_DT_DECIMAL) Token->AssignType(Other);
      return;
    case ZQB_DT_BIGINT:
      if (other == ZQB_DT_FLOAT || other == ZQB_DT_DECIMAL) Token->AssignType(Other);
      return;
    case ZQB_DT_DECIMAL:
      // FLOAT outranks DECIMAL here as in BinaryResultType. Otherwise the result stays DECIMAL and
      // only its scale can grow.
      if (other == ZQB_DT_FLOAT)
        Token->AssignType(Other);
      else if (Other->Scale() > Token->Scale())
        Token->SetScale(Other->Scale());
      return;
    default:
      return;
  }
}

void TZQBExprValidater::CheckAssignable(TZQBExprToken* Value, TZQBExprToken* Target) {
  const bool valueRow = IsRowValue(Value);
  const bool targetRow = IsRowValue(Target);
  // Either both sides are row values or neither is. After these two tests valueRow speaks for
  // both.
  if (targetRow && !valueRow) ExpectedError(Value, u"row value");
  if (valueRow && !targetRow) ExpectedError(Value, u"expression");
  if (valueRow) {
    ForEachMemberPair(Value, Target, Value,
                      [&](TZQBExprToken* v, TZQBExprToken* t) { CheckAssignable(v, t); });
    return;
  }
  // An untyped parameter takes the target's type and then goes through the same check as other
  // values.
  if (IsDynamicParameter(Value)) TypeDynamicParameterAs(Value, Target);
  CheckTypeSet(Value, AssignableTypeSet(Value->DataType() == ZQB_DT_BLOB, Target->DataType(),
                                        Target->SubType()));
}

void TZQBExprValidater::CheckCastTypes(TZQBExprToken* Value, TZQBExprToken* Token) {
  CheckTypeSet(Value, CastTypeSet(Token->DataType(), Token->SubType()));
}

void TZQBExprValidater::ValidateDataTypeToken(TZQBExprToken* Token) {
  const int32_t type = Token->DataType();
  auto applyLength = [this, Token]() {
    TZQBExprToken* length = ZQBArg(Token, 0);
    // Without a declared length the token keeps the one it has.
    if (length == nullptr) return;
    CheckInteger(length);
    const int64_t value = StringToLargeInt(length->TokenConstant);
    // Compared as a 64-bit value, so a length beyond INT32_MAX is refused here and not wrapped by
    // the cast below. Zero and negative lengths are refused as well.
    if (value <= 0 || value > INT32_MAX)
      InvalidExpressionError(length, u"an invalid length was specified");
    Token->SetLength(static_cast<int32_t>(value));
  };
  auto applyCollation = [this, Token]() {
    TZQBExprToken* collation = ZQBArg(Token, 1);
    // Argument 1 is tested for its kind before use; for a DECIMAL the same position holds the
    // scale.
    if (collation == nullptr || collation->TokenType != ttCOLLATIONREF) return;
    ResolveColumnName(collation, ttCOLLATIONREF, true);
    Token->Collation = collation->Collation;
  };
  switch (type) {
    case ZQB_DT_CHAR:
      // A GUID has a fixed length, so a length written in the declaration is not even looked at.
      // Bytes below follow the same rule with their own constant.
      if (Token->SubType() == ZQB_ST_GUID)
        Token->SetLength(ZQB_GUID_CHAR_LENGTH);
      else
        applyLength();
      applyCollation();
      return;
    case ZQB_DT_BYTES:
      if (Token->SubType() == ZQB_ST_GUID)
        Token->SetLength(ZQB_GUID_BYTE_LENGTH);
      else
        applyLength();
      return;
    case ZQB_DT_BLOB:
      if (Token->SubType() == ZQB_ST_CLOB) applyCollation();
      return;
    case ZQB_DT_DECIMAL:
      if (TZQBExprToken* scale = ZQBArg(Token, 1)) {
        CheckInteger(scale);
        // An oversized scale is clamped before the narrowing cast and not refused: 5000000000
        // becomes 2147483647.
        Token->SetScale(static_cast<int32_t>(
            std::clamp<int64_t>(StringToLargeInt(scale->TokenConstant), INT32_MIN, INT32_MAX)));
      }
      return;
    default:
      // Types that reach this point take no options to check. The range test accepts the codes
      // from ZQB_DT_BOOLEAN to ZQB_DT_DAYTIME_INTERVAL, and whatever lies outside is reported as
      // unknown.
      if (type >= ZQB_DT_BOOLEAN && type <= ZQB_DT_DAYTIME_INTERVAL) return;
      InvalidExpressionError(Token, u"an invalid or unknown data type was specified");
  }
}

// ---- Constant options ------------------------------------------------------------------------

void TZQBExprValidater::CheckConstantText(TZQBExprToken* Token) {
  // A missing option is accepted, as in the two checks that follow. The token kind is tested
  // before the type, so a column or variable of the right type is still refused.
  if (Token == nullptr) return;
  CheckTokenKind(Token, {ttCONST});
  CheckText(Token);
}

void TZQBExprValidater::CheckConstantInteger(TZQBExprToken* Token) {
  if (Token == nullptr) return;
  CheckTokenKind(Token, {ttCONST});
  CheckInteger(Token);
}

void TZQBExprValidater::CheckConstantNumber(TZQBExprToken* Token) {
  if (Token == nullptr) return;
  CheckTokenKind(Token, {ttCONST});
  CheckNumeric(Token);
}
