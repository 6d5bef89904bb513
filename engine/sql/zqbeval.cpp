// Expression evaluator: the three dispatch tables, the tree walks and every
// handler that needs no engine state (arithmetic, logic, comparisons,
// predicates, scalar and conditional functions, CAST, aggregate results).
// Integer arithmetic is checked: a result outside 64 bits raises the value's
// range error (1011), a narrower node type is range-checked by its setter.
// Decimal values are 64-bit counts of ten-thousandths; products and integer
// quotients of Decimals are exact in 128 bits and round to nearest, ties to
// even.
#include "engine/sql/zqbeval.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbformat.h"
#include "engine/foundation/zqbmath.h"
#include "engine/foundation/zqbpattern.h"
#include "engine/foundation/zqbstring.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbdatetime.h"
#include "engine/values/zqbparams.h"
#include "platform/zqbplenv.h"

namespace {

using int128 = __int128;

// Decimals are held as counts of this unit, so 1.5 is 15000. Code that mixes a Decimal with an
// integer or a double has to bring both sides to one unit first, and the product of two counts
// carries the factor twice.
constexpr int64_t kCurrencyScale = 10000;

// Operand kinds of the numeric matrix.
enum TNumberKind { nkNone, nkInt32, nkInt64, nkFloat, nkDecimal };

// Smallint shares the 32-bit kind with Integer, so one branch of EvaluateNumbers serves both.
// Text, Booleans, dates and intervals give nkNone; a handler that can take those types must test
// for them before it asks for the kind, because nkNone ends in RaiseUnwritten.
TNumberKind NumberKind(int32_t DataType) {
  switch (DataType) {
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER:
      return nkInt32;
    case ZQB_DT_BIGINT:
      return nkInt64;
    case ZQB_DT_FLOAT:
      return nkFloat;
    case ZQB_DT_DECIMAL:
      return nkDecimal;
    default:
      return nkNone;
  }
}

bool IsIntegerKind(TNumberKind Kind) { return Kind == nkInt32 || Kind == nkInt64; }

// A BLOB counts as text only with the CLOB subtype. IsBytesType takes the BLOBs of every other
// subtype, so no operand satisfies both tests and their order in EvaluateAddOperands does not
// matter.
bool IsTextType(const TZQBExprToken* Token) {
  return Token->DataType() == ZQB_DT_CHAR ||
         (Token->DataType() == ZQB_DT_BLOB && Token->SubType() == ZQB_ST_CLOB);
}

bool IsBytesType(const TZQBExprToken* Token) {
  return Token->DataType() == ZQB_DT_BYTES ||
         (Token->DataType() == ZQB_DT_BLOB && Token->SubType() != ZQB_ST_CLOB);
}

// The token keeps ownership, and the pointer is null until CreateTokenValue has run. A handler may
// therefore use V on a child after evaluating it, not before; the handler's own node already has
// its value, since DispatchToken creates a missing one first.
TZQBValue* V(const TZQBExprToken* Token) { return Token->Value.get(); }

std::u16string Int128ToText(int128 Value) {
  const bool negative = Value < 0;
  // Negating in the unsigned type gives the right magnitude even for the smallest 128-bit value,
  // which has no positive counterpart in int128.
  unsigned __int128 u =
      negative ? -static_cast<unsigned __int128>(Value) : static_cast<unsigned __int128>(Value);
  std::u16string digits;
  // The loop body runs once before the test so that 0 yields the text "0" and not an empty string.
  // Digits come out lowest first, hence the insertion at the front.
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + static_cast<int>(u % 10)));
    u /= 10;
  } while (u != 0);
  if (negative) digits.insert(digits.begin(), u'-');
  return digits;
}

// A count of ten-thousandths as decimal text with four places.
std::u16string ScaledToText(int128 Value) {
  // The sign is taken off before the padding and put back last, otherwise the filling zeros would
  // land in front of it. The count -5 becomes "5", then "00005", then "0.0005" and finally
  // "-0.0005".
  const bool negative = Value < 0;
  std::u16string digits = Int128ToText(negative ? -Value : Value);
  while (digits.size() < 5) digits.insert(digits.begin(), u'0');
  // The padding to five digits guarantees one digit before the point; without it a count below
  // 10000 would give a text that begins with the point, or the iterator would run before the start
  // of the string.
  digits.insert(digits.end() - 4, u'.');
  if (negative) digits.insert(digits.begin(), u'-');
  return digits;
}

std::u16string FloatText(double Value) {
  // Enough for an error detail; the value layer has the exact text forms.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", Value);
  std::u16string text;
  for (const char* p = buffer; *p != 0; ++p) text.push_back(static_cast<char16_t>(*p));
  return text;
}

// Numerator / Denominator (Denominator != 0) rounded to nearest, ties to
// even.
int128 DivideHalfEven(int128 Numerator, int128 Denominator) {
  // With the denominator made positive, twice the remainder's magnitude can be compared with it
  // directly below, and the sign of the result depends on the numerator alone.
  if (Denominator < 0) {
    Numerator = -Numerator;
    Denominator = -Denominator;
  }
  int128 quotient = Numerator / Denominator;
  int128 remainder = Numerator % Denominator;
  if (remainder == 0) return quotient;
  // Doubling the remainder avoids a fraction in the comparison with one half. 5 / 2 has quotient 2
  // and twice = 2, a tie with an even quotient, so it stays 2; 7 / 2 has quotient 3, a tie with an
  // odd quotient, so it becomes 4.
  const int128 twice = (remainder < 0 ? -remainder : remainder) * 2;
  // The direction comes from the numerator because the truncated quotient can be 0 and then has no
  // sign. For -3 / 4 the quotient is 0 and twice is 6, above 4, so the step gives -1.
  const int step = Numerator < 0 ? -1 : 1;
  if (twice > Denominator || (twice == Denominator && (quotient % 2) != 0)) quotient += step;
  return quotient;
}

// Numerator / Denominator (Denominator > 0) rounded half away from zero.
int128 DivideHalfAway(int128 Numerator, int128 Denominator) {
  // Ties move away from zero whatever the quotient's parity, unlike DivideHalfEven: 10001 / 2 has
  // quotient 5000 and twice = 2, so the result is 5001, and -10001 / 2 gives -5001. EvaluateAvg
  // uses this for Decimal averages.
  int128 quotient = Numerator / Denominator;
  const int128 remainder = Numerator % Denominator;
  const int128 twice = (remainder < 0 ? -remainder : remainder) * 2;
  if (twice >= Denominator && remainder != 0) quotient += Numerator < 0 ? -1 : 1;
  return quotient;
}

// Asked before a 128-bit result is narrowed to a stored 64-bit count; the cast alone would drop
// the high bits without any sign of it.
bool FitsInt64(int128 Value) {
  return Value >= std::numeric_limits<int64_t>::min() &&
         Value <= std::numeric_limits<int64_t>::max();
}

// Decides between the 32-bit setter and the 64-bit one. Callers compute in 64 bits first, then ask
// here, so a sum such as 2147483647 + 1 is seen as 2147483648 and not as a wrapped negative
// number.
bool FitsInt32(int64_t Value) {
  return Value >= std::numeric_limits<int32_t>::min() &&
         Value <= std::numeric_limits<int32_t>::max();
}

// A double rounded half away from zero to a 64-bit integer; false when it is
// not finite or outside the range.
bool RoundDoubleToInt64(double Value, int64_t& Result) {
  const double rounded = std::round(Value);
  // The upper bound is exclusive because 2 to the power 63 is exactly representable as a double
  // but not as an int64_t. Writing the test as a negated conjunction also rejects NaN, for which
  // both comparisons are false.
  if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) return false;
  Result = static_cast<int64_t>(rounded);
  return true;
}

// The value's text for an error detail; empty when even that fails.
std::u16string SafeText(TZQBValue* Value) {
  // A missing value and a NULL both give the empty text, so RaiseUnwritten can call this for an
  // operand in any state.
  if (Value == nullptr || Value->Null()) return std::u16string();
  try {
    return Value->AsString();
  } catch (const EZQBException&) {
    return std::u16string();
  }
}

// ---- Hot-path reads and writes ------------------------------------------------
// A value bound in place to a slot (zqbvalue.h, In-place slot) is read
// straight from it: byte 0 the presence flag, the data little-endian after
// it. Every other value goes through its accessors. Writers of a result whose
// type is the computation's own store through the raw slot, as the typed
// setter would after its conversion switch. The results are those of the
// accessors and setters.

template <typename T>
[[gnu::always_inline]] inline bool ReadBoundSlot(TZQBValue* Value, T& Result) {
  // The slot's data are little-endian, so copying them straight into a T is right only on a
  // little-endian host. Elsewhere the function declines and the caller falls back to the accessor.
  if constexpr (std::endian::native != std::endian::little) {
    return false;
  } else {
    const uint8_t* slot = Value->InPlaceSlot(static_cast<int32_t>(sizeof(T)));
    // A NULL slot also answers false. False thus means "use the accessor" and not "NULL"; callers
    // that need the NULL state ask for it separately.
    if (slot == nullptr || slot[0] == 0) return false;
    // The datum starts one byte into the slot, after the presence flag, so it may be unaligned for
    // T; memcpy reads it without an aligned load.
    std::memcpy(&Result, slot + 1, sizeof(T));
    return true;
  }
}

// The value when it is of the plain contained class (the evaluator's own
// results and constants), whose accessors are then called directly; nullptr
// for any other class. The type descriptors are compared by address: one
// that is not unique only means the general path is taken.
[[gnu::always_inline]] inline TZQBContainedValue* Plain(TZQBValue* Value) {
  // The exact class is required, not a derived one. Callers follow up with qualified calls such as
  // TZQBContainedValue::GetNull, which bypass virtual dispatch and would skip the overrides of a
  // class like TZQBInContainedValue or TZQBCastContainedValue.
  return &typeid(*Value) == &typeid(TZQBContainedValue) ? static_cast<TZQBContainedValue*>(Value)
                                                        : nullptr;
}

// The node's state when it is of class T (T::kKind), else nullptr.
template <typename T>
[[gnu::always_inline]] inline T* StateOf(const TZQBExprToken* Token) {
  // The cast is static and rests on Kind alone, so each state class needs a kKind of its own: the
  // LIKE pattern uses 1, the integer plan 2 and the no-plan mark 3. Two classes sharing a number
  // would be read as one another.
  TZQBEvalState* state = Token->EvalState.get();
  return state != nullptr && state->Kind == T::kKind ? static_cast<T*>(state) : nullptr;
}

// The raw stream of a plain contained value holds a fixed-width datum at
// offset 0 (layout: zqbvalue.h); these read and write it as the value's raw
// slots do (position after the datum), falling back to them when the
// stream does not hold the datum yet.
template <typename T>
[[gnu::always_inline]] inline bool ReadRaw(TZQBContainedValue* Value, T& Result) {
  if constexpr (std::endian::native != std::endian::little) {
    return false;
  } else {
    TZQBMemoryStream* stream = Value->TZQBContainedValue::GetBlob();
    // A value that has not been written yet has a stream shorter than the datum. Declining here
    // sends the caller to the regular getter instead of reading past the stream's end.
    if (stream->Size() < static_cast<int32_t>(sizeof(T)) || stream->Memory() == nullptr)
      return false;
    std::memcpy(&Result, stream->Memory(), sizeof(T));
    stream->Position(static_cast<int32_t>(sizeof(T)));
    return true;
  }
}

template <typename T>
[[gnu::always_inline]] inline bool WriteRaw(TZQBContainedValue* Value, T Datum) {
  if constexpr (std::endian::native != std::endian::little) {
    return false;
  } else {
    TZQBMemoryStream* stream = Value->TZQBContainedValue::GetBlob();
    // This overwrites a datum that is already there and does not grow the stream. The first write
    // to a fresh value therefore goes through the caller's regular setter, and later rows take the
    // short path.
    if (stream->Size() < static_cast<int32_t>(sizeof(T)) || stream->Memory() == nullptr)
      return false;
    std::memcpy(stream->Memory(), &Datum, sizeof(T));
    stream->Position(static_cast<int32_t>(sizeof(T)));
    return true;
  }
}

// Assumes the value is of Integer type and not NULL; it checks neither. IntegerOf tests the type
// first, and OwnInteger reads the NULL flag before it calls this.
[[gnu::always_inline]] inline int32_t PlainInteger(TZQBContainedValue* Value) {
  int32_t x;
  if (ReadRaw(Value, x)) return x;
  return Value->TZQBContainedValue::GetInteger();
}

[[gnu::always_inline]] inline bool PlainBoolean(TZQBContainedValue* Value) {
  uint8_t x;
  if (ReadRaw(Value, x)) return x != 0;
  return Value->TZQBContainedValue::GetBoolean();
}

// The NULL flag is cleared separately because WriteRaw touches the data bytes only. Without this
// line a value that was NULL for the previous row would stay NULL although it holds the new
// number.
[[gnu::always_inline]] inline void PlainSetInteger(TZQBContainedValue* Value, int32_t Datum) {
  Value->TZQBContainedValue::SetNullFlag(false);
  if (!WriteRaw(Value, Datum)) Value->TZQBContainedValue::SetInteger(Datum);
}

// A Boolean is stored as one byte, 1 or 0, while PlainBoolean accepts any nonzero byte as True.
[[gnu::always_inline]] inline void PlainSetBoolean(TZQBContainedValue* Value, bool Datum) {
  Value->TZQBContainedValue::SetNullFlag(false);
  if (!WriteRaw(Value, static_cast<uint8_t>(Datum ? 1 : 0)))
    Value->TZQBContainedValue::SetBoolean(Datum);
}

[[gnu::always_inline]] inline bool IsNull(TZQBValue* Value) {
  // Three sources are tried from the cheapest on: the presence byte of a bound slot, the flag of a
  // plain value called without virtual dispatch, then the virtual accessor for all other classes.
  if (const uint8_t* slot = Value->InPlaceSlot(0)) return slot[0] == 0;
  if (TZQBContainedValue* plain = Plain(Value)) return plain->TZQBContainedValue::GetNull();
  return Value->Null();
}

// A bound value is one slot, and a plain contained value one datum: any
// element NULL is the value NULL.
[[gnu::always_inline]] inline bool IsAnyNull(TZQBValue* Value) {
  if (const uint8_t* slot = Value->InPlaceSlot(0)) return slot[0] == 0;
  if (TZQBContainedValue* plain = Plain(Value)) return plain->TZQBContainedValue::GetNull();
  return Value->AnyNull();
}

[[gnu::always_inline]] inline int32_t IntegerOf(TZQBValue* Value) {
  // The shortcuts hold for the Integer type alone, as they copy four raw bytes. A Smallint or any
  // other type goes to AsInteger, which converts.
  if (Value->DataType() == ZQB_DT_INTEGER) {
    int32_t x;
    if (ReadBoundSlot(Value, x)) return x;
    if (TZQBContainedValue* plain = Plain(Value)) return PlainInteger(plain);
  }
  return Value->AsInteger();
}

// An Integer operand read without its accessors: from its bound slot (the
// buffer holds the presence byte and the four data bytes) or from a plain
// contained value. False for every other value, which the general path
// reads; Null then says nothing.
// FastInteger of a value that holds its own data: a parameter reads as the
// plain contained value it is (it changes none of the raw slots).
[[gnu::always_inline]] inline bool OwnInteger(TZQBValue* Value, bool& Null, int32_t& Result) {
  if constexpr (std::endian::native == std::endian::little) {
    if (const uint8_t* slot = Value->InPlaceSlot(4)) {
      // The slot's bytes are copied even when the flag says NULL, so Result is meaningful only
      // after Null has been tested.
      Null = slot[0] == 0;
      std::memcpy(&Result, slot + 1, 4);
      return true;
    }
  }
  const std::type_info* type = &typeid(*Value);
  // Two exact classes are accepted: the plain contained value and the parameter value. A value of
  // another class answers false, because its overrides might change what the qualified calls below
  // would read.
  if (type == &typeid(TZQBContainedValue) || type == &typeid(TZQBParamValue)) {
    auto* plain = static_cast<TZQBContainedValue*>(Value);
    Null = plain->TZQBContainedValue::GetNull();
    if (!Null) Result = PlainInteger(plain);
    return true;
  }
  return false;
}

// An Integer value read in place: one bound to its slot, a plain contained
// one, or a reference to either of Integer type (its raw slots are that
// value's, so the reading is the same).
[[gnu::always_inline]] inline bool FastInteger(TZQBValue* Value, bool& Null, int32_t& Result) {
  // The type test comes first since OwnInteger itself copies four bytes without asking what they
  // are.
  if (Value->DataType() != ZQB_DT_INTEGER) return false;
  if (OwnInteger(Value, Null, Result)) return true;
  // One step of forwarding is followed. The target must be another object and of Integer type too;
  // a target that OwnInteger cannot read leaves the value to the general path.
  TZQBValue* target = Value->ForwardedValue();
  return target != nullptr && target != Value && target->DataType() == ZQB_DT_INTEGER &&
         OwnInteger(target, Null, Result);
}

// Integer slots are widened here as well, so mixed Integer and Bigint operands can be computed in
// 64 bits. A NULL slot falls through to AsLargeInt, but EvaluateNumbers calls this after NULLs
// have been ruled out.
int64_t LargeIntOf(TZQBValue* Value) {
  if (Value->DataType() == ZQB_DT_BIGINT) {
    int64_t x;
    if (ReadBoundSlot(Value, x)) return x;
  } else if (Value->DataType() == ZQB_DT_INTEGER) {
    int32_t x;
    if (ReadBoundSlot(Value, x)) return x;
  }
  return Value->AsLargeInt();
}

bool IsIntegerDataType(int32_t DataType) {
  return DataType == ZQB_DT_SMALLINT || DataType == ZQB_DT_INTEGER || DataType == ZQB_DT_BIGINT;
}

// The number of a value of one of the integer types, by its own reader.
[[gnu::always_inline]] inline int64_t IntegerNumberOf(TZQBValue* Value) {
  // The default branch reads eight bytes as a Bigint, so the caller has to make sure beforehand
  // that the type is one of the three integer types, as CompareOperands does with
  // IsIntegerDataType.
  switch (Value->DataType()) {
    case ZQB_DT_SMALLINT: {
      int16_t x;
      if (ReadBoundSlot(Value, x)) return x;
      return Value->GetSmallInt();
    }
    case ZQB_DT_INTEGER: {
      int32_t x;
      if (ReadBoundSlot(Value, x)) return x;
      if (TZQBContainedValue* plain = Plain(Value)) return PlainInteger(plain);
      return Value->GetInteger();
    }
    default: {
      int64_t x;
      if (ReadBoundSlot(Value, x)) return x;
      return Value->GetLargeInt();
    }
  }
}

// A Boolean operand's value (AsBoolean, without its conversion switch for a
// Boolean).
[[gnu::always_inline]] inline bool BooleanOf(TZQBValue* Value) {
  // Non-Boolean operands are converted by AsBoolean. NULL is not looked at here, so callers test
  // it first; ConditionTruth returns kUnknown before it gets this far.
  if (Value->DataType() != ZQB_DT_BOOLEAN) return Value->AsBoolean();
  if (TZQBContainedValue* plain = Plain(Value)) return PlainBoolean(plain);
  return Value->GetBoolean();
}

// The node's own type decides the route: a Boolean node is written directly, one of another type
// through the converting setter. Clearing the NULL flag is part of the direct route, because
// SetBoolean is called after it as a raw store.
[[gnu::always_inline]] inline void StoreBoolean(TZQBValue* Result, bool Value) {
  if (Result->DataType() == ZQB_DT_BOOLEAN) {
    if (TZQBContainedValue* plain = Plain(Result)) {
      PlainSetBoolean(plain, Value);
      return;
    }
    Result->SetNullFlag(false);
    Result->SetBoolean(Value);
  } else {
    Result->SetAsBoolean(Value);
  }
}

// A Bigint node takes the number by plain widening. Other types, such as Smallint or Float, go
// through SetAsInteger, so a number that does not fit a narrower type meets that setter's range
// check.
[[gnu::always_inline]] inline void StoreInteger(TZQBValue* Result, int32_t Value) {
  if (Result->DataType() == ZQB_DT_INTEGER) {
    if (TZQBContainedValue* plain = Plain(Result)) {
      PlainSetInteger(plain, Value);
      return;
    }
    Result->SetNullFlag(false);
    Result->SetInteger(Value);
  } else if (Result->DataType() == ZQB_DT_BIGINT) {
    Result->SetNullFlag(false);
    Result->SetLargeInt(Value);
  } else {
    Result->SetAsInteger(Value);
  }
}

// Bigint results are stored directly. For an Integer node the converting setter does the
// narrowing, which is where a 64-bit result too large for the node is caught.
void StoreLargeInt(TZQBValue* Result, int64_t Value) {
  if (Result->DataType() == ZQB_DT_BIGINT) {
    Result->SetNullFlag(false);
    Result->SetLargeInt(Value);
  } else {
    Result->SetAsLargeInt(Value);
  }
}

// Assign, done here for two plain contained Integer values when the source
// holds a datum (what Assign does for them).
void AssignResult(TZQBValue* Result, TZQBValue* From) {
  TZQBContainedValue* result = Plain(Result);
  TZQBContainedValue* from = Plain(From);
  // The shortcut needs both sides plain, distinct, of Integer type and the source not NULL. A NULL
  // source has to go through Assign so that the NULL state is carried over as well.
  if (result != nullptr && from != nullptr && result != from &&
      result->DataType() == ZQB_DT_INTEGER && from->DataType() == ZQB_DT_INTEGER &&
      !from->TZQBContainedValue::GetNull()) {
    PlainSetInteger(result, PlainInteger(from));
    return;
  }
  Result->Assign(From);
}

// The text of a character value, lent by the value where it holds UTF-16
// units (character set 1), else read into Scratch.
std::u16string_view TextOf(TZQBValue* Value, std::u16string& Scratch) {
  // The returned view may point into the value or into Scratch, so it is good only while both stay
  // unchanged. Two texts that are needed at the same time need two scratch strings, as
  // FTextScratch and FPatternScratch in LikeSubject.
  if (Value->DataType() == ZQB_DT_CHAR && Value->CharacterSet() == 1) {
    int32_t length = 0;
    TZQBContainedValue* plain = Plain(Value);
    const char16_t* units = plain != nullptr
                                ? plain->TZQBContainedValue::GetUnicodeStringBuffer(length)
                                : Value->GetUnicodeStringBuffer(length);
    if (units == nullptr || length <= 0) return std::u16string_view();
    // A view of char16_t requires aligned units. A text lying at an odd address, possible in a
    // packed row buffer, is copied into Scratch first.
    if (reinterpret_cast<uintptr_t>(units) % alignof(char16_t) == 0)
      return std::u16string_view(units, static_cast<size_t>(length));
    Scratch.resize(static_cast<size_t>(length));
    std::memcpy(Scratch.data(), units, sizeof(char16_t) * static_cast<size_t>(length));
    return Scratch;
  }
  if (Value->DataType() == ZQB_DT_CHAR ||
      (Value->DataType() == ZQB_DT_BLOB && Value->SubType() == ZQB_ST_CLOB)) {
    Scratch.clear();
    Value->GetString(Scratch);
  } else {
    Scratch = Value->AsString();
  }
  return Scratch;
}

// The length of the literal prefix of a pattern that is that prefix and a
// run of '%' (no '_', no escape character, the escape not '%'); 0 for
// every other pattern.
size_t LikePrefix(std::u16string_view Pattern, char16_t Escape) {
  // The scan stops at the first wildcard or escape character. An Escape of 0 means there is none.
  // 'abc%' gives 3, 'abc%%' also 3, while 'abc', '%' and 'a%b' give 0 and go to the full matcher.
  size_t prefix = 0;
  while (prefix < Pattern.size() && Pattern[prefix] != u'%' && Pattern[prefix] != u'_' &&
         (Escape == 0 || Pattern[prefix] != Escape))
    ++prefix;
  // At least one unit must follow the prefix, since 'abc' without '%' asks for equality and not
  // for a prefix. An escape of '%' is excluded because '%' then no longer works as a plain
  // wildcard.
  bool prefixPattern = prefix > 0 && prefix < Pattern.size() && Escape != u'%';
  // The rest has to consist of '%' alone. In 'a%b' the scan meets 'b', so comparing the prefix
  // would accept texts that do not end in b.
  for (size_t i = prefix; prefixPattern && i < Pattern.size(); ++i)
    prefixPattern = Pattern[i] == u'%';
  return prefixPattern ? prefix : 0;
}

// LIKE, with the common pattern of a literal prefix and a run of '%' done
// by one comparison of the prefix (what MatchLikePattern does for that
// pattern).
bool MatchLike(uint32_t Collation, std::u16string_view Text, std::u16string_view Pattern,
               char16_t Escape) {
  const size_t prefix = LikePrefix(Pattern, Escape);
  if (prefix == 0) return MatchLikePattern(Collation, Text, Pattern, Escape, u'_', u'%');
  // A text shorter than the prefix cannot match, and the check also keeps the comparison below
  // from reading past the end of the text.
  if (Text.size() < prefix) return false;
  const int32_t n = static_cast<int32_t>(prefix);
  // Both sides are cut to the same number of units, so what follows the prefix in the text has no
  // influence, which is exactly the meaning of the trailing '%'.
  return CompareCollatedBuffers(Collation, Text.data(), n, Pattern.data(), n, 0, false) == 0;
}

// MatchLike over Count UTF-16LE units in place at Units (any alignment). A
// prefix pattern under collation 0 (the binary order, where two runs of one
// length are equal only when their units are) compares the bytes; every
// other case reads the units aligned (into Scratch when they are not).
bool MatchLikeUnits(uint32_t Collation, const uint8_t* Units, int32_t Count,
                    std::u16string_view Pattern, char16_t Escape, std::u16string& Scratch) {
  if constexpr (std::endian::native == std::endian::little) {
    // Under another collation two different unit sequences may count as equal, for example in a
    // comparison that ignores case. The unit-by-unit shortcut is therefore limited to collation 0.
    if (Collation == 0) {
      const size_t prefix = LikePrefix(Pattern, Escape);
      if (prefix != 0) {
        if (static_cast<size_t>(Count) < prefix) return false;
        for (size_t i = 0; i < prefix; ++i) {
          char16_t unit;
          std::memcpy(&unit, Units + sizeof(char16_t) * i, sizeof(char16_t));
          if (unit != Pattern[i]) return false;
        }
        return true;
      }
    }
  }
  // A zero or negative count becomes an empty text, so neither the resize nor the view below is
  // given a converted negative size.
  const size_t count = Count > 0 ? static_cast<size_t>(Count) : 0;
  std::u16string_view text;
  if (count != 0) {
    if (std::endian::native == std::endian::little &&
        reinterpret_cast<uintptr_t>(Units) % alignof(char16_t) == 0) {
      text = std::u16string_view(reinterpret_cast<const char16_t*>(Units), count);
    } else {
      Scratch.resize(count);
      std::memcpy(Scratch.data(), Units, sizeof(char16_t) * count);
      // The units are stored little-endian, so on a big-endian host the two bytes of each unit are
      // swapped after the copy. That host cannot borrow the buffer and always takes this branch.
      if constexpr (std::endian::native != std::endian::little)
        for (char16_t& unit : Scratch) unit = static_cast<char16_t>((unit >> 8) | (unit << 8));
      text = Scratch;
    }
  }
  return MatchLike(Collation, text, Pattern, Escape);
}

}  // namespace

// ---- TZQBInContainedValue ---------------------------------------------------

TZQBInContainedValue::TZQBInContainedValue(int32_t CharacterSetToUse, TZQBExprToken* Token)
    : TZQBContainedValue(CharacterSetToUse),
      FToken(Token),
      FValues(std::make_unique<TZQBInValues>(CharacterSetToUse)) {
  // Argument 0 is the tested value, so the list needs room for one element fewer than there are
  // arguments.
  FValues->SetCapacity(Token->NumArguments() > 1 ? Token->NumArguments() - 1 : 0);
}

TZQBInContainedValue::~TZQBInContainedValue() = default;

void TZQBInContainedValue::AddValue(TZQBValue* ValueToAdd) { FValues->Add(ValueToAdd); }

// The collation comes from the tested operand, argument 0. FindValue takes it from the same place;
// a list sorted under one collation and searched under another would miss elements.
void TZQBInContainedValue::SortValues() {
  const TZQBExprToken* first = FToken->NumArguments() > 0 ? FToken->Argument(0) : nullptr;
  FValues->Sort(first != nullptr ? first->Collation : 0);
}

// The list's search answers 0 for a hit, hence the comparison. EvaluateIn must have called
// SortValues after the last AddValue, because the search relies on the sorted order.
bool TZQBInContainedValue::FindValue(TZQBValue* Value) {
  const TZQBExprToken* first = FToken->NumArguments() > 0 ? FToken->Argument(0) : nullptr;
  int32_t index = 0;
  return FValues->FindValue(Value, first != nullptr ? first->Collation : 0, index) == 0;
}

// ---- Construction and dispatch --------------------------------------------

TZQBExprEvaluator::TZQBExprEvaluator(int32_t CharacterSetToUse) : FCharacterSet(CharacterSetToUse) {
  FillTables();
}

TZQBExprEvaluator::~TZQBExprEvaluator() = default;

void TZQBExprEvaluator::FillTables() {
  using E = TZQBExprEvaluator;
  // Tables are indexed from the first code of their range, so toADD sits at index 0. A new
  // operator code needs its entry here; the two helpers further down do the same for predicates
  // and functions.
  auto op = [this](TZQBTokenOperator Code, TZQBEvaluateHandler Handler) {
    FOperatorsTable[Code - toADD] = Handler;
  };
  op(toADD, &E::EvaluateAdd);
  op(toAND, &E::EvaluateAnd);
  op(toDIV, &E::EvaluateDiv);
  // All six comparisons share one handler, which reads the operator from the node again and turns
  // the sign of one comparison into the answer through CompareOutcomes.
  op(toEQ, &E::EvaluateCompare);
  op(toGE, &E::EvaluateCompare);
  op(toGT, &E::EvaluateCompare);
  op(toLE, &E::EvaluateCompare);
  op(toLT, &E::EvaluateCompare);
  op(toMOD, &E::EvaluateMod);
  op(toMUL, &E::EvaluateMul);
  op(toNE, &E::EvaluateCompare);
  op(toNEGATE, &E::EvaluateNegate);
  op(toNOT, &E::EvaluateNot);
  op(toOR, &E::EvaluateOr);
  op(toSUB, &E::EvaluateSub);
  op(toSUBINTERVAL, &E::EvaluateSubInterval);

  auto ext = [this](TZQBTokenOperator Code, TZQBEvaluateHandler Handler) {
    FExtOperatorsTable[Code - ZQB_FIRST_PREDICATE] = Handler;
  };
  // IN and NOT IN have separate handlers, whereas BETWEEN, LIKE and the two CONTAINS forms share
  // one with their negation and invert the answer inside it.
  ext(toBETWEEN, &E::EvaluateBetween);
  ext(toCONTAINS, &E::EvaluateContainsPredicate);
  ext(toCONTAINSANY, &E::EvaluateContainsPredicate);
  ext(toIN, &E::EvaluateIn);
  ext(toISNOTNULL, &E::EvaluateIsNotNull);
  ext(toISNULL, &E::EvaluateIsNull);
  ext(toLIKE, &E::EvaluateLike);
  ext(toNOTBETWEEN, &E::EvaluateBetween);
  ext(toNOTCONTAINS, &E::EvaluateContainsPredicate);
  ext(toNOTCONTAINSANY, &E::EvaluateContainsPredicate);
  ext(toNOTIN, &E::EvaluateNotIn);
  ext(toNOTLIKE, &E::EvaluateLike);

  // Pointers to virtual members dispatch through the object, so an override
  // of a derived evaluator is what these entries reach.
  auto fn = [this](TZQBTokenOperator Code, TZQBEvaluateHandler Handler) {
    FFunctionsTable[Code - ZQB_FIRST_FUNCTION] = Handler;
  };
  fn(toABORTED, &E::EvaluateAborted);
  fn(toABS, &E::EvaluateAbs);
  fn(toACOS, &E::EvaluateMathFunction);
  fn(toASIN, &E::EvaluateMathFunction);
  fn(toATAN, &E::EvaluateMathFunction);
  fn(toATAN2, &E::EvaluateTwoArgumentMath);
  fn(toAVG, &E::EvaluateAvg);
  fn(toBOF, &E::EvaluateCursorFunction);
  fn(toCARDINALITY, &E::EvaluateCardinality);
  fn(toCAST, &E::EvaluateCast);
  fn(toCEILING, &E::EvaluateCeilingFloor);
  fn(toCOALESCE, &E::EvaluateCoalesce);
  fn(toCOLCOUNT, &E::EvaluateCursorFunction);
  fn(toCOLNAME, &E::EvaluateCursorFunction);
  fn(toCONCAT, &E::EvaluateConcat);
  fn(toCOS, &E::EvaluateMathFunction);
  fn(toCOT, &E::EvaluateMathFunction);
  fn(toCOUNT, &E::EvaluateCount);
  fn(toCURCOMPUTER, &E::EvaluateCurrentComputer);
  fn(toCURDATABASE, &E::EvaluateCurrentDatabase);
  fn(toCURDATE, &E::EvaluateCurrentDateTime);
  fn(toCURGUID, &E::EvaluateCurrentGUID);
  fn(toCURSESSIONID, &E::EvaluateCurrentSessionID);
  fn(toCURTIME, &E::EvaluateCurrentDateTime);
  fn(toCURTIMESTAMP, &E::EvaluateCurrentDateTime);
  fn(toCURUSER, &E::EvaluateCurrentUser);
  fn(toCURVERSION, &E::EvaluateCurrentVersion);
  fn(toDEGREES, &E::EvaluateMathFunction);
  fn(toEOF, &E::EvaluateCursorFunction);
  fn(toERRORCODE, &E::EvaluateErrorFunction);
  fn(toERRORMSG, &E::EvaluateErrorFunction);
  fn(toEXISTS, &E::EvaluateExistsFunction);
  fn(toEXP, &E::EvaluateMathFunction);
  // The loop relies on the EXTRACT codes being consecutive from toEXTRACTDAY to toEXTRACTYEAR. A
  // code inserted into that range would be sent to EvaluateExtract too.
  for (int32_t code = toEXTRACTDAY; code <= toEXTRACTYEAR; ++code)
    fn(static_cast<TZQBTokenOperator>(code), &E::EvaluateExtract);
  fn(toFLOOR, &E::EvaluateCeilingFloor);
  fn(toICASE, &E::EvaluateICase);
  fn(toIFNULL, &E::EvaluateIfNull);
  fn(toIIF, &E::EvaluateIIf);
  fn(toINTRANS, &E::EvaluateInTransaction);
  fn(toLASTIDENTITY, &E::EvaluateLastIdentity);
  fn(toLEFT, &E::EvaluateLeftRight);
  fn(toLENGTH, &E::EvaluateLength);
  fn(toLIST, &E::EvaluateList);
  fn(toLOADINGUPDATES, &E::EvaluateLoadingUpdates);
  fn(toLOG, &E::EvaluateMathFunction);
  fn(toLOG10, &E::EvaluateMathFunction);
  fn(toLOWER, &E::EvaluateCase);
  fn(toMAX, &E::EvaluateMax);
  fn(toMIN, &E::EvaluateMin);
  fn(toNULLIF, &E::EvaluateNullIf);
  fn(toOCCURS, &E::EvaluatePosOccurs);
  fn(toOPERATION, &E::EvaluateOperation);
  fn(toPI, &E::EvaluatePi);
  fn(toPOS, &E::EvaluatePosOccurs);
  fn(toPOWER, &E::EvaluateTwoArgumentMath);
  fn(toQUOTEDSTR, &E::EvaluateQuotedStr);
  fn(toRADIANS, &E::EvaluateMathFunction);
  fn(toRAND, &E::EvaluateRand);
  fn(toREPEATSTR, &E::EvaluateRepeat);
  fn(toREPLACE, &E::EvaluateReplace);
  fn(toRIGHT, &E::EvaluateLeftRight);
  fn(toROUND, &E::EvaluateRoundTruncate);
  fn(toROWCOUNT, &E::EvaluateCursorFunction);
  fn(toROWSAFFECTED, &E::EvaluateStatementFunction);
  fn(toRUNSUM, &E::EvaluateRunSum);
  fn(toSENSITIVE, &E::EvaluateCursorFunction);
  fn(toSIGN, &E::EvaluateSign);
  fn(toSIN, &E::EvaluateMathFunction);
  fn(toSQRT, &E::EvaluateMathFunction);
  fn(toSTDDEV, &E::EvaluateStdDev);
  fn(toSTMTRESULT, &E::EvaluateStmtResult);
  fn(toSUBSTRING, &E::EvaluateSubstring);
  fn(toSUM, &E::EvaluateSum);
  fn(toSUMSQUARE, &E::EvaluateSumSquare);
  fn(toTAN, &E::EvaluateMathFunction);
  fn(toTRIMBOTH, &E::EvaluateTrim);
  fn(toTRIMLEADING, &E::EvaluateTrim);
  fn(toTRIMTRAILING, &E::EvaluateTrim);
  fn(toTRUNCATE, &E::EvaluateRoundTruncate);
  fn(toUDF, &E::EvaluateRoutine);
  fn(toUPPER, &E::EvaluateCase);
  // toCASEOPTION, toCASERESULT, toEXTRACT and toTRIM have no entry: the
  // parser never leaves them on a function reference.
}

// The ranges are tested one after the other and must not overlap. A code outside all three gives
// nullptr, and so can an inside code that FillTables left without a handler.
TZQBExprEvaluator::TZQBEvaluateHandler TZQBExprEvaluator::OperatorHandler(
    TZQBTokenOperator Operator) const {
  if (Operator >= toADD && Operator <= ZQB_LAST_OPERATOR) return FOperatorsTable[Operator - toADD];
  if (Operator >= ZQB_FIRST_FUNCTION && Operator <= ZQB_LAST_FUNCTION)
    return FFunctionsTable[Operator - ZQB_FIRST_FUNCTION];
  if (Operator >= ZQB_FIRST_PREDICATE && Operator <= ZQB_LAST_PREDICATE)
    return FExtOperatorsTable[Operator - ZQB_FIRST_PREDICATE];
  return nullptr;
}

// The three public entry points accept nullptr, so a caller may pass an absent clause without
// testing it. The walks behind them expect a real token.
void TZQBExprEvaluator::Initialize(TZQBExprToken* Token) {
  if (Token != nullptr) InitializeTokens(Token);
}

void TZQBExprEvaluator::Evaluate(TZQBExprToken* Token) {
  if (Token != nullptr) EvaluateToken(Token);
}

void TZQBExprEvaluator::Reset(TZQBExprToken* Token) {
  if (Token != nullptr) ResetTokens(Token);
}

void TZQBExprEvaluator::DispatchToken(TZQBExprToken* Token) {
  // Values are made on the first dispatch and kept on the node, so later rows reuse the object.
  // The handlers write into V(Token) without testing it because of this line.
  if (Token->Value == nullptr) CreateTokenValue(Token);
  TZQBEvaluateHandler handler = nullptr;
  const TZQBTokenOperator op = Token->TokenOperator;
  const TZQBTokenType type = Token->TokenType;
  // Binary operators are called straight from the table without the handler test further down. An
  // operator code that can stand on a ttBINARY node therefore needs an entry in FillTables.
  if (type == ttBINARY && op >= toADD && op <= ZQB_LAST_OPERATOR) {
    (this->*FOperatorsTable[op - toADD])(Token);
    return;
  }
  switch (type) {
    case ttBINARY:
    case ttUNARY:
      if (op >= toADD && op <= ZQB_LAST_OPERATOR) handler = FOperatorsTable[op - toADD];
      break;
    case ttEXTBINARY:
      if (op >= ZQB_FIRST_PREDICATE && op <= ZQB_LAST_PREDICATE)
        handler = FExtOperatorsTable[op - ZQB_FIRST_PREDICATE];
      break;
    case ttFUNCREF:
      if (op >= ZQB_FIRST_FUNCTION && op <= ZQB_LAST_FUNCTION)
        handler = FFunctionsTable[op - ZQB_FIRST_FUNCTION];
      break;
    case ttQUERY:
      EvaluateQuery(Token);
      return;
    case ttROWVALUE:
      EvaluateRowValue(Token);
      return;
    case ttTABLEREF:
      EvaluateCursor(Token);
      return;
    default:
      return;  // constants, references and variables hold their datum
  }
  // Reached for a unary, predicate or function node whose code lies outside its range or has no
  // entry, such as toTRIM on a function reference. Raising here prevents a call through a null
  // member pointer.
  if (handler == nullptr) throw EZQBPlainException(u"Invalid expression token");
  (this->*handler)(Token);
}

// Whether the comparison result C (-1, 0 or 1) makes the operator True.
// Which of the comparison results -1, 0 and 1 (bits 0, 1 and 2) make the
// comparison operator True.
[[gnu::always_inline]] static inline uint32_t CompareOutcomes(TZQBTokenOperator Operator) {
  // Worked through for toLE: 0b011 has bits 0 and 1 set, so "less" and "equal" are True and
  // "greater" is False. NULL has no bit, so callers must deal with it before they ask.
  switch (Operator) {
    case toEQ:
      return 0b010;
    case toNE:
      return 0b101;
    case toLT:
      return 0b001;
    case toLE:
      return 0b011;
    case toGT:
      return 0b100;
    default:  // toGE
      return 0b110;
  }
}

// The two comparisons with 0 reduce C to its sign before it is used as a shift, so a comparison
// routine may return any negative or positive number. C = -7 gives bit 0, 0 gives bit 1 and 7
// gives bit 2.
[[gnu::always_inline]] static inline bool CompareOutcome(TZQBTokenOperator Operator, int32_t C) {
  return ((CompareOutcomes(Operator) >> (int32_t{C > 0} - int32_t{C < 0} + 1)) & 1) != 0;
}

// A comparison of two Integer operands made of ADD, SUB and MUL over
// constants and bound references keeps on its node its operand nodes in
// evaluation order (operands before the node that uses them). Each use
// checks every node, from the comparison down, against what it was when
// the plan was made (its value object, kind, operator, operands and data
// type) and computes the nodes in order, writing each result through the
// plain value's own setter as the handlers do. A NULL, an overflow or a
// result value of another class leaves the row to the handlers; a changed
// node makes the plan again.
class TZQBIntegerPlan final : public TZQBEvalState {
 public:
  static constexpr int32_t kKind = 2;
  // The limit applies to operands and operators separately, so a comparison can hold sixteen of
  // each. One that needs more gets no plan and stays with the handlers.
  static constexpr int32_t kMaxNodes = 16;
  TZQBIntegerPlan() : TZQBEvalState(kKind) {}

  // A node and what it was when the plan was made. Numbers: the operands
  // that hold their value first (in their order), then the results of the
  // operator nodes in evaluation order; an operator node's Left and Right
  // say which numbers it takes.
  struct TNode {
    TZQBExprToken* Token;
    // Value and the two child tokens are borrowed pointers kept for identity tests.
    // ReadPlanOperand and RunIntegerPlan compare them with what the node holds now before they use
    // the value behind them.
    TZQBValue* Value;
    TZQBExprToken* LeftToken;
    TZQBExprToken* RightToken;
    TZQBTokenType Type;
    TZQBTokenOperator Operator;
    // Indexes into the array of numbers that RunIntegerPlan fills, not into Operands or Operators.
    // PlanIntegerComparison converts them once the final operand count is known.
    uint8_t Left;
    uint8_t Right;
  };
  TZQBExprToken* LeftToken = nullptr;  // the comparison's operands
  TZQBExprToken* RightToken = nullptr;
  TZQBTokenOperator Operator = toNONE;  // the comparison's
  uint32_t Outcomes = 0;                // CompareOutcomes of Operator
  uint8_t LeftNumber = 0;               // their numbers
  uint8_t RightNumber = 0;
  int32_t OperandCount = 0;
  int32_t OperatorCount = 0;
  TNode Operands[kMaxNodes];
  TNode Operators[kMaxNodes];
};

// Marks a comparison that has no plan (until the node is reset).
class TZQBNoPlan final : public TZQBEvalState {
 public:
  // Without this mark a comparison that cannot be planned would be analysed again on every row,
  // because CompareHandlers makes a plan whenever the node has no state.
  static constexpr int32_t kKind = 3;
  TZQBNoPlan() : TZQBEvalState(kKind) {}
};

namespace {

// What RunIntegerPlan answers besides the truths 0 and 1.
constexpr int32_t kPlanStale = 2;     // a node changed: make the plan again
constexpr int32_t kPlanHandlers = 3;  // this row goes to the handlers
// Kept apart from kPlanHandlers because a NULL in one of the comparison's own operands needs no
// further work: CompareTruth sets the result to NULL and is done.
constexpr int32_t kPlanNull = 4;      // an operand is NULL: the comparison is NULL

// Reads an operand of the plan into Number: 0, or what RunIntegerPlan
// answers for it. A NULL answers NullAnswer (Number then says nothing): the
// handlers for an operand inside the operators, kPlanNull for one of the
// comparison's own.
[[gnu::always_inline]] inline int32_t ReadPlanOperand(const TZQBIntegerPlan::TNode& Node,
                                                      int64_t& Number,
                                                      int32_t NullAnswer = kPlanHandlers) {
  const TZQBExprToken* token = Node.Token;
  TZQBValue* value = token->Value.get();
  // Identity is checked on three points: the value object, the kind of node and the declared type.
  // If the tree was reset or rewritten, one of them differs and the plan is made again instead of
  // reading a value of another node.
  if (value != Node.Value || token->TokenType != Node.Type || token->DataType() != ZQB_DT_INTEGER)
    return kPlanStale;
  bool null = false;
  int32_t x = 0;
  // A value the plan cannot read in place (a procedural variable, a
  // reference to one) is read by the handlers; making the plan again would
  // not change that.
  if (!FastInteger(value, null, x)) return kPlanHandlers;
  // Inside an ADD, SUB or MUL the answer is kPlanHandlers, because the operator nodes above the
  // operand must become NULL too, and the handlers do that.
  if (null) return NullAnswer;
  Number = x;
  return 0;
}

// The truth (0 or 1) of the plan's comparison, computed as the handlers
// compute it.
[[gnu::always_inline]] inline int32_t RunIntegerPlan(const TZQBIntegerPlan& Plan,
                                                     const TZQBExprToken* Token) {
  // The comparison's own shape is checked before the nodes beneath it. If an operand token was
  // replaced, the tokens stored in the plan may no longer belong to the tree.
  if (Token->LeftToken() != Plan.LeftToken || Token->RightToken() != Plan.RightToken ||
      Token->TokenOperator != Plan.Operator)
    return kPlanStale;
  // Each is read before it is compared (a NULL or stale operand returns
  // first); the zeros only spare the compiler that proof.
  int64_t x = 0;
  int64_t y = 0;
  if (Plan.OperatorCount == 0) {
    // Two operands that hold their values. Both are read before a NULL
    // answers, as the handlers read both before they look at either's NULL.
    const int32_t left = ReadPlanOperand(Plan.Operands[0], x, kPlanNull);
    // Stale and unreadable answers return at once, a NULL does not: the right operand still has to
    // be looked at, as it may be stale or unreadable and that answer goes first.
    if (left == kPlanStale || left == kPlanHandlers) return left;
    const int32_t right = ReadPlanOperand(Plan.Operands[1], y, kPlanNull);
    if (right == kPlanStale || right == kPlanHandlers) return right;
    // Here each answer is either 0 or kPlanNull, so a nonzero union means that at least one side
    // is NULL.
    if ((left | right) != 0) return kPlanNull;
  } else {
    // The nodes are checked from the comparison down (the operator nodes
    // in the reverse of their evaluation order), so that no node is read
    // before its parent is known to still hold it.
    const TZQBIntegerPlan::TNode* const first = Plan.Operators;
    // Operators are stored with children before parents, so walking from the end meets a parent
    // before its children. The last entry is one of the comparison's own operands, which was
    // compared above.
    for (const TZQBIntegerPlan::TNode* node = first + Plan.OperatorCount; node != first;) {
      --node;
      const TZQBExprToken* token = node->Token;
      if (token->Value.get() != node->Value || token->TokenType != ttBINARY ||
          token->TokenOperator != node->Operator || token->DataType() != ZQB_DT_INTEGER ||
          token->LeftToken() != node->LeftToken || token->RightToken() != node->RightToken)
        return kPlanStale;
    }
    // The layout is operands first, then operator results. For a + b > c the numbers 0, 1 and 2
    // are a, b and c, and number 3 receives the sum. The size covers sixteen operands plus sixteen
    // results.
    int64_t numbers[2 * TZQBIntegerPlan::kMaxNodes];
    int64_t* number = numbers;
    for (int32_t i = 0; i < Plan.OperandCount; ++i, ++number)
      if (const int32_t answer = ReadPlanOperand(Plan.Operands[i], *number)) return answer;
    for (const TZQBIntegerPlan::TNode *node = first, *end = first + Plan.OperatorCount; node != end;
         ++node, ++number) {
      const int64_t a = numbers[node->Left];
      const int64_t b = numbers[node->Right];
      // Two 32-bit factors cannot overflow 64 bits: the largest product, that of -2147483648 with
      // itself, is 2 to the power 62. Later nodes again take 32-bit inputs, because a result that
      // does not fit leaves the plan.
      const int64_t r = node->Operator == toADD ? a + b : node->Operator == toSUB ? a - b : a * b;
      TZQBValue* value = node->Value;
      TZQBContainedValue* plain = value->DataType() == ZQB_DT_INTEGER ? Plain(value) : nullptr;
      // Results stored for earlier nodes need no undoing. The handlers evaluate the whole row
      // again, overwrite them and raise the range error where it is due.
      if (plain == nullptr || !FitsInt32(r)) return kPlanHandlers;
      // Intermediate results are written to their nodes as well as to the array, so code that
      // reads an inner node's value after the comparison finds the same as after the handlers.
      PlainSetInteger(plain, static_cast<int32_t>(r));
      *number = r;
    }
    x = numbers[Plan.LeftNumber];
    y = numbers[Plan.RightNumber];
  }
  // The sign of the comparison selects a bit of Outcomes. With x = 7 and y = 5 the shift is 2; for
  // toGT the mask 0b100 then gives 1, for toLE the mask 0b011 gives 0.
  return static_cast<int32_t>((Plan.Outcomes >> (int32_t{x > y} - int32_t{x < y} + 1)) & 1);
}

}  // namespace

int32_t TZQBExprEvaluator::PlanIntegerOperand(TZQBIntegerPlan& Plan, TZQBExprToken* Node) {
  // Both the token and its value must be Integer, since the plan copies raw 32-bit data. The value
  // must exist already, which is why the plan is made after the comparison has been evaluated
  // once.
  if (Node == nullptr || Node->Value == nullptr || Node->DataType() != ZQB_DT_INTEGER ||
      Node->Value->DataType() != ZQB_DT_INTEGER)
    return -1;
  const TZQBTokenOperator op = Node->TokenOperator;
  if (Node->TokenType == ttBINARY && (op == toADD || op == toSUB || op == toMUL)) {
    // The recursion adds the children before the node itself, which yields the evaluation order
    // the plan needs. A child that cannot be planned makes the whole comparison unplannable; -1 is
    // passed up to PlanIntegerComparison.
    const int32_t left = PlanIntegerOperand(Plan, Node->LeftToken());
    const int32_t right = left < 0 ? -1 : PlanIntegerOperand(Plan, Node->RightToken());
    if (right < 0 || Plan.OperatorCount == TZQBIntegerPlan::kMaxNodes) return -1;
    Plan.Operators[Plan.OperatorCount++] = {Node,
                                            Node->Value.get(),
                                            Node->LeftToken(),
                                            Node->RightToken(),
                                            Node->TokenType,
                                            op,
                                            static_cast<uint8_t>(left),
                                            static_cast<uint8_t>(right)};
    // Operator results are numbered from kOperatorNumber for now, because their final place
    // depends on how many operands the rest of the tree still adds. This needs kOperatorNumber to
    // be at least kMaxNodes, so that the two ranges stay distinct.
    return kOperatorNumber + Plan.OperatorCount - 1;
  }
  // A node with a handler, such as a function or a query, gets its value by being evaluated. The
  // plan reads leaves without evaluating them, so it can take only nodes that already hold their
  // datum.
  if (HasHandler(Node->TokenType) || Plan.OperandCount == TZQBIntegerPlan::kMaxNodes) return -1;
  Plan.Operands[Plan.OperandCount++] = {
      Node, Node->Value.get(), nullptr, nullptr, Node->TokenType, op, 0, 0};
  return Plan.OperandCount - 1;
}

// For (a + b) > c the operands become 0, 1 and 2 and the sum is first kOperatorNumber, then 0 + 3
// = 3 after the renumbering. LeftNumber is then 3 and RightNumber 2.
void TZQBExprEvaluator::PlanIntegerComparison(TZQBExprToken* Token) {
  auto plan = std::make_unique<TZQBIntegerPlan>();
  plan->LeftToken = Token->LeftToken();
  plan->RightToken = Token->RightToken();
  plan->Operator = Token->TokenOperator;
  plan->Outcomes = CompareOutcomes(plan->Operator);
  const int32_t left = PlanIntegerOperand(*plan, plan->LeftToken);
  const int32_t right = left < 0 ? -1 : PlanIntegerOperand(*plan, plan->RightToken);
  if (right < 0) {
    // An incomplete plan is dropped with the local pointer. The mark stays until the state is
    // reset, so a tree whose nodes change later is reconsidered after Reset and not before.
    Token->EvalState = std::make_unique<TZQBNoPlan>();
    return;
  }
  // Operator numbers follow the operands' numbers.
  auto number = [&](int32_t N) {
    // Numbers below kOperatorNumber are operands and keep their place; the others move to directly
    // behind the last operand.
    return static_cast<uint8_t>(N >= kOperatorNumber ? N - kOperatorNumber + plan->OperandCount
                                                     : N);
  };
  for (int32_t i = 0; i < plan->OperatorCount; ++i) {
    plan->Operators[i].Left = number(plan->Operators[i].Left);
    plan->Operators[i].Right = number(plan->Operators[i].Right);
  }
  plan->LeftNumber = number(left);
  plan->RightNumber = number(right);
  Token->EvalState = std::move(plan);
}

// Tries the plan first and takes the handlers when it has no answer. In every case the truth is
// both returned and stored in the node, so EvaluateCompare can ignore the return value while AND
// and OR use it directly.
[[gnu::always_inline]] inline int32_t TZQBExprEvaluator::CompareTruth(TZQBExprToken* Token) {
  if (const TZQBIntegerPlan* plan = StateOf<TZQBIntegerPlan>(Token)) {
    const int32_t truth = RunIntegerPlan(*plan, Token);
    // The plan's answers 0 and 1 are returned as truths without conversion, which holds only while
    // the constants have these values.
    static_assert(kFalse == 0 && kTrue == 1);
    if (truth <= kTrue) {
      StoreBoolean(V(Token), truth == kTrue);
      return truth;
    }
    if (truth == kPlanNull) {
      V(Token)->SetNull(true);
      return kUnknown;
    }
    // Dropping the state makes CompareHandlers build a new plan after this row. For kPlanHandlers
    // the plan is kept, because a NULL or an overflow concerns this row and not the shape of the
    // tree.
    if (truth == kPlanStale) Token->EvalState.reset();
  }
  return CompareHandlers(Token);
}

int32_t TZQBExprEvaluator::CompareHandlers(TZQBExprToken* Token) {
  const TZQBExprToken* left = Token->LeftToken();
  // The left operand's kind picks the route: arithmetic whose value exists hands its result over
  // in a register, anything else is read from its value after evaluation.
  const int32_t truth = left->Value != nullptr && left->TokenType == ttBINARY &&
                                (left->TokenOperator == toADD || left->TokenOperator == toSUB ||
                                 left->TokenOperator == toMUL)
                            ? CompareArithmetic(Token)
                            : CompareOther(Token);
  // Planning comes after the evaluation because PlanIntegerOperand requires the values of all
  // nodes to exist. The first row therefore goes through the handlers, and the plan serves from
  // the second row on.
  if (Token->EvalState == nullptr) PlanIntegerComparison(Token);
  return truth;
}

[[gnu::always_inline]] inline int32_t TZQBExprEvaluator::EvaluateTruth(TZQBExprToken* Token) {
  // A comparison or LIKE with its value answers from its handler; every
  // other condition goes out of line.
  if (Token->Value != nullptr) {
    const TZQBTokenOperator op = Token->TokenOperator;
    // One bit per comparison code allows a single shift in place of six tests. The asserts and the
    // test op < 32 keep the shift within the 32 bits of the mask.
    constexpr uint32_t kCompare =
        (1u << toEQ) | (1u << toNE) | (1u << toLT) | (1u << toLE) | (1u << toGT) | (1u << toGE);
    static_assert(toNE < 32 && toLT < 32 && toGE < 32);
    if (Token->TokenType == ttBINARY) {
      if (op < 32 && ((kCompare >> op) & 1) != 0) return CompareTruth(Token);
    } else if (Token->TokenType == ttEXTBINARY && (op == toLIKE || op == toNOTLIKE)) {
      return LikeTruth(Token);
    }
  }
  return ConditionTruth(Token);
}

int32_t TZQBExprEvaluator::ConditionTruth(TZQBExprToken* Token) {
  // EvaluateTruth sends nodes without a value here, comparisons and LIKE included. That is why
  // they are recognised a second time below, once the value has been created.
  if (Token->Value == nullptr) CreateTokenValue(Token);
  const TZQBTokenOperator op = Token->TokenOperator;
  if (Token->TokenType == ttBINARY) {
    switch (op) {
      case toEQ:
      case toNE:
      case toLT:
      case toLE:
      case toGT:
      case toGE:
        return CompareTruth(Token);
      default:
        break;
    }
  } else if (Token->TokenType == ttEXTBINARY && (op == toLIKE || op == toNOTLIKE)) {
    return LikeTruth(Token);
  }
  EvaluateToken(Token);
  TZQBValue* value = V(Token);
  // NULL is tested before the Boolean is read, as BooleanOf does not look at the flag. This turns
  // the stored value into the three truths that AND, OR and CASE work with.
  if (value->Null()) return kUnknown;
  return BooleanOf(value) ? kTrue : kFalse;
}

// ---- Values and walks -------------------------------------------------------

std::unique_ptr<TZQBValue> TZQBExprEvaluator::CreateContainedValue(TZQBExprToken* Token) {
  std::unique_ptr<TZQBContainedValue> value;
  // Only a CAST with a declared length gets the cast class; one without a length has a plain value
  // like most other nodes.
  if (Token->TokenType == ttFUNCREF && Token->TokenOperator == toCAST && Token->Length() > 0) {
    value = std::make_unique<TZQBCastContainedValue>(FCharacterSet);
  } else if (Token->TokenType == ttEXTBINARY && Token->TokenOperator == toIN) {
    // The special list value fits only elements that stay the same from row to row, because
    // EvaluateIn collects and sorts them once. One column or expression among the elements, or a
    // missing one, selects the plain value and the element-by-element search.
    bool constants = true;
    for (int32_t i = 1; i < Token->NumArguments() && constants; ++i) {
      const TZQBExprToken* element = Token->Argument(i);
      constants = element != nullptr &&
                  (element->TokenType == ttCONST || element->TokenType == ttDYNPARAMREF);
    }
    if (constants)
      value = std::make_unique<TZQBInContainedValue>(FCharacterSet, Token);
    else
      value = std::make_unique<TZQBContainedValue>(FCharacterSet);
  } else {
    value = std::make_unique<TZQBContainedValue>(FCharacterSet);
  }
  // Intermediate results are created with truncation errors switched off, for all three classes
  // alike.
  value->SetRaiseTruncationErrors(false);
  return value;
}

void TZQBExprEvaluator::CreateTokenValue(TZQBExprToken* Token) {
  if (Token->Value != nullptr) return;
  Token->Value = CreateContainedValue(Token);
  TZQBValue* value = Token->Value.get();
  // Type, length, scale and collation are set before the constant's text is stored, because
  // SetAsString converts the text to the type the value has at that moment.
  value->SetDataType(Token->DataType());
  value->SetSubType(Token->SubType());
  value->SetLength(Token->Length());
  value->SetScale(Token->Scale());
  value->SetCollation(Token->Collation);
  // A node that is no constant starts as NULL. This is also what a caller sees when a virtual
  // operation with an empty body leaves the value untouched.
  if (Token->TokenType == ttCONST && !Token->NullConstant())
    value->SetAsString(Token->TokenConstant);
  else
    value->SetNull(true);
}

// Children come before their parent, so an override of InitializeToken may rely on the nodes below
// being ready. Left, right and arguments are all visited because a node may use either form;
// missing ones are skipped.
void TZQBExprEvaluator::InitializeTokens(TZQBExprToken* Token) {
  if (Token->LeftToken() != nullptr) InitializeTokens(Token->LeftToken());
  if (Token->RightToken() != nullptr) InitializeTokens(Token->RightToken());
  for (int32_t i = 0; i < Token->NumArguments(); ++i)
    if (Token->Argument(i) != nullptr) InitializeTokens(Token->Argument(i));
  InitializeToken(Token);
}

// Takes the same order as InitializeTokens, so a node is reset after everything beneath it.
void TZQBExprEvaluator::ResetTokens(TZQBExprToken* Token) {
  if (Token->LeftToken() != nullptr) ResetTokens(Token->LeftToken());
  if (Token->RightToken() != nullptr) ResetTokens(Token->RightToken());
  for (int32_t i = 0; i < Token->NumArguments(); ++i)
    if (Token->Argument(i) != nullptr) ResetTokens(Token->Argument(i));
  ResetToken(Token);
}

// A plan or a LIKE pattern holds pointers to value objects. Dropping it together with the value
// keeps it from outliving what it describes, and the next evaluation creates both anew.
void TZQBExprEvaluator::ResetToken(TZQBExprToken* Token) {
  Token->EvalState.reset();
  Token->Value.reset();
}

// Does nothing by default; a derived evaluator overrides it to prepare single nodes during the
// walk of Initialize.
void TZQBExprEvaluator::InitializeToken(TZQBExprToken*) {}

// Ends in an exception on every path, so callers use it as the last statement of a default branch
// or right after a failed test without a return. The operand's text becomes the error detail;
// nullptr gives an empty one.
void TZQBExprEvaluator::RaiseUnwritten(TZQBExprToken* Token, TZQBExprToken* Operand) {
  const std::u16string text = Operand != nullptr ? SafeText(V(Operand)) : std::u16string();
  Token->Value->RaiseConversionError(text, true);
  // A value class whose raiser returns still must not leave the old result.
  throw EZQBException(ZQB_VALUE_ERROR, text);
}

// ---- Virtual operations of the engine state (empty here) -------------------

void TZQBExprEvaluator::EvaluateRowValue(TZQBExprToken* Token) {
  // The elements keep their own values and the row stores nothing but the NULL flag. (NULL, NULL)
  // is NULL, (1, NULL) is not, and a row without elements is NULL because the flag starts as true.
  bool allNull = true;
  for (int32_t i = 0; i < Token->NumArguments(); ++i) {
    TZQBExprToken* element = Token->Argument(i);
    if (element == nullptr) continue;
    EvaluateToken(element);
    if (!V(element)->Null()) allNull = false;
  }
  if (allNull)
    V(Token)->SetNull(true);
  else
    V(Token)->SetNullFlag(false);
}

// These empty bodies leave the node's value as it is. For a value just created that is NULL; for a
// reused one it is whatever it held before. An override has to write V(Token) itself.
void TZQBExprEvaluator::EvaluateQuery(TZQBExprToken*) {}
void TZQBExprEvaluator::EvaluateCursor(TZQBExprToken*) {}
void TZQBExprEvaluator::EvaluateRoutine(TZQBExprToken*) {}
void TZQBExprEvaluator::EvaluateCount(TZQBExprToken*) {}
void TZQBExprEvaluator::EvaluateList(TZQBExprToken*) {}
void TZQBExprEvaluator::EvaluateMax(TZQBExprToken*) {}
void TZQBExprEvaluator::EvaluateMin(TZQBExprToken*) {}
void TZQBExprEvaluator::EvaluateSum(TZQBExprToken*) {}
void TZQBExprEvaluator::EvaluateSumSquare(TZQBExprToken*) {}
// The arguments are, in order, the tested operand, the partial length, the query and the node that
// receives the answer. An override writes the answer of IN; EvaluateNotIn inverts it afterwards.
void TZQBExprEvaluator::EvaluateInQuery(TZQBExprToken*, int32_t, TZQBExprToken*, TZQBExprToken*) {}
void TZQBExprEvaluator::EvaluateExists(TZQBExprToken*, TZQBExprToken*) {}
void TZQBExprEvaluator::EvaluateContains(TZQBExprToken*, TZQBExprToken*, TZQBExprToken*) {}
void TZQBExprEvaluator::EvaluateContainsAny(TZQBExprToken*, TZQBExprToken*, TZQBExprToken*) {}
void TZQBExprEvaluator::EvaluateErrorFunction(TZQBExprToken*) {}
// Unlike its neighbours this one writes a definite False, so without an override the function is
// not NULL.
void TZQBExprEvaluator::EvaluateAborted(TZQBExprToken* Token) { V(Token)->SetAsBoolean(false); }
void TZQBExprEvaluator::EvaluateCursorFunction(TZQBExprToken*) {}
void TZQBExprEvaluator::EvaluateStatementFunction(TZQBExprToken*) {}
void TZQBExprEvaluator::EvaluateCardinality(TZQBExprToken*) {}
void TZQBExprEvaluator::EvaluateCurrentComputer(TZQBExprToken*) {}
void TZQBExprEvaluator::EvaluateCurrentDatabase(TZQBExprToken*) {}
void TZQBExprEvaluator::EvaluateCurrentSessionID(TZQBExprToken*) {}
void TZQBExprEvaluator::EvaluateCurrentUser(TZQBExprToken*) {}
void TZQBExprEvaluator::EvaluateCurrentVersion(TZQBExprToken*) {}
void TZQBExprEvaluator::EvaluateInTransaction(TZQBExprToken*) {}
void TZQBExprEvaluator::EvaluateLastIdentity(TZQBExprToken*) {}
void TZQBExprEvaluator::EvaluateLoadingUpdates(TZQBExprToken*) {}
void TZQBExprEvaluator::EvaluateOperation(TZQBExprToken*) {}
void TZQBExprEvaluator::EvaluateStmtResult(TZQBExprToken* Token) {
  EvaluateStatementFunction(Token);
}

// ---- Arithmetic ---------------------------------------------------------------

void TZQBExprEvaluator::EvaluateNumbers(TZQBExprToken* Token, TZQBTokenOperator Operator,
                                        TZQBExprToken* Left, TZQBExprToken* Right) {
  const TNumberKind lk = NumberKind(Left->DataType());
  const TNumberKind rk = NumberKind(Right->DataType());
  // The raiser does not return, so from here on both kinds are numeric. The callers have already
  // evaluated both operands and ruled out NULL; neither is checked again.
  if (lk == nkNone) RaiseUnwritten(Token, Left);
  if (rk == nkNone) RaiseUnwritten(Token, Right);
  TZQBValue* a = V(Left);
  TZQBValue* b = V(Right);
  TZQBValue* result = V(Token);

  if (lk == nkInt32 && rk == nkInt32) {
    const int64_t x = IntegerOf(a);
    const int64_t y = IntegerOf(b);
    // Computed in 64 bits, where no sum, difference or product of two 32-bit numbers can overflow.
    // The result is tested for 32 bits afterwards.
    const int64_t r = Operator == toADD ? x + y : Operator == toSUB ? x - y : x * y;
    if (FitsInt32(r))
      StoreInteger(result, static_cast<int32_t>(r));
    else
      result->SetAsLargeInt(r);  // the setter range-checks a narrower node type
    return;
  }
  if (lk == nkFloat || rk == nkFloat) {
    // Float 1.5 with Decimal 2.25 gives x = 15000 and y = 22500. The sum 37500 / 10000 is 3.75,
    // and the product has to be divided by the scale twice: 337500000 / 100000000 is 3.375.
    if (lk == nkDecimal || rk == nkDecimal) {
      // Both in ten-thousandths as doubles.
      const double x =
          lk == nkFloat ? a->AsDouble() * kCurrencyScale : static_cast<double>(a->AsCurrency());
      const double y =
          rk == nkFloat ? b->AsDouble() * kCurrencyScale : static_cast<double>(b->AsCurrency());
      if (Operator == toADD)
        result->SetAsDouble((x + y) / kCurrencyScale);
      else if (Operator == toSUB)
        result->SetAsDouble((x - y) / kCurrencyScale);
      else
        result->SetAsDouble(x * y / (double(kCurrencyScale) * kCurrencyScale));
      return;
    }
    const double x = a->AsDouble();
    const double y = b->AsDouble();
    result->SetAsDouble(Operator == toADD ? x + y : Operator == toSUB ? x - y : x * y);
    return;
  }

  if (lk == nkDecimal || rk == nkDecimal) {
    int128 r;
    if (lk == nkDecimal && rk == nkDecimal) {
      // Widened to 128 bits before the operation, so neither the sum nor the product of two counts
      // can overflow. The product carries the scale twice and is divided once: 0.0005 * 0.5 is 5 *
      // 5000 = 25000, a tie that rounds to the even count 2.
      const int128 x = a->AsCurrency();
      const int128 y = b->AsCurrency();
      if (Operator == toADD)
        r = x + y;
      else if (Operator == toSUB)
        r = x - y;
      else
        r = DivideHalfEven(x * y, kCurrencyScale);
    } else {
      // A Decimal with an integer, in either order.
      const bool decimalLeft = lk == nkDecimal;
      const int128 scaled = decimalLeft ? a->AsCurrency() : b->AsCurrency();
      const int64_t n = decimalLeft ? b->AsLargeInt() : a->AsLargeInt();
      if (Operator == toMUL) {
        int64_t product = 0;
        const double p = static_cast<double>(scaled) * static_cast<double>(n);
        if (!RoundDoubleToInt64(p, product))
          result->RaiseRangeError(ScaledToText(scaled * n), true);
        r = product;
      } else {
        // Sums need both sides in the same unit, so the integer is scaled up: 3 + 0.25 is 30000 +
        // 2500 = 32500. For a difference the order matters, hence the assignment of x and y by the
        // side the Decimal stands on.
        const int128 whole = int128{n} * kCurrencyScale;
        const int128 x = decimalLeft ? scaled : whole;
        const int128 y = decimalLeft ? whole : scaled;
        r = Operator == toADD ? x + y : x - y;
      }
    }
    // Checked before the narrowing cast, so a sum beyond the 64-bit count raises a range error
    // with its exact text instead of a wrapped number.
    if (!FitsInt64(r)) result->RaiseRangeError(ScaledToText(r), true);
    result->SetAsCurrency(static_cast<int64_t>(r));
    return;
  }

  const int64_t x = LargeIntOf(a);
  const int64_t y = LargeIntOf(b);
  int64_t r = 0;
  // The compiler built-ins report the overflow and store the wrapped result in r, which is used
  // only when no overflow was reported.
  bool overflow;
  if (Operator == toADD)
    overflow = __builtin_add_overflow(x, y, &r);
  else if (Operator == toSUB)
    overflow = __builtin_sub_overflow(x, y, &r);
  else
    overflow = __builtin_mul_overflow(x, y, &r);
  if (overflow) {
    // Computed once more in 128 bits purely for the error text, because r no longer holds the true
    // number.
    const int128 exact = Operator == toADD   ? int128{x} + y
                         : Operator == toSUB ? int128{x} - y
                                             : int128{x} * y;
    result->RaiseRangeError(Int128ToText(exact), true);
  }
  StoreLargeInt(result, r);
}

// What IntegerOperand and IntegerArithmetic answer: an Integer's 32 bits
// in the low half, or one of these in the high half.
constexpr uint64_t kIntegerNull = uint64_t{1} << 32;   // an Integer that is NULL
constexpr uint64_t kIntegerOther = uint64_t{2} << 32;  // not an Integer read by FastInteger
constexpr uint64_t kIntegerRead = uint64_t{4} << 32;   // read the node's value

// FastInteger of Value in that form.
[[gnu::always_inline]] static inline uint64_t IntegerAnswer(TZQBValue* Value) {
  bool null = false;
  int32_t x = 0;
  if (!FastInteger(Value, null, x)) return kIntegerOther;
  // The detour over uint32_t keeps a negative number from being sign-extended into the high half,
  // where the flags are: -1 becomes 0x00000000FFFFFFFF and not a word with all flags set.
  return null ? kIntegerNull : uint64_t{static_cast<uint32_t>(x)};
}

// An operand answered kIntegerRead, read now that every operand is evaluated.
[[gnu::always_inline]] static inline uint64_t IntegerRead(uint64_t Answer, TZQBExprToken* Operand) {
  // Separates evaluating from reading. A left operand that answered kIntegerRead is read here
  // after the right one has been evaluated too, so a change made by evaluating the right side is
  // seen.
  return Answer == kIntegerRead ? IntegerAnswer(V(Operand)) : Answer;
}

// EvaluateToken of an operand of ADD, SUB, MUL or a comparison. An ADD, SUB
// or MUL with its value is evaluated by what its table entry runs
// (IntegerArithmetic) and answers what IntegerAnswer reads from its value
// (without reading it back); every other node answers kIntegerRead, so that
// its value is read once all operands are evaluated, as the handlers read
// them.
[[gnu::always_inline]] inline uint64_t TZQBExprEvaluator::IntegerOperand(TZQBExprToken* Token) {
  // Nested arithmetic is entered directly, without the way through EvaluateToken and the table.
  // The test for the value is needed because that way is also what creates a missing one.
  if (Token->Value != nullptr && Token->TokenType == ttBINARY) {
    switch (Token->TokenOperator) {
      case toADD:
        return IntegerArithmetic<toADD>(Token);
      case toSUB:
        return IntegerArithmetic<toSUB>(Token);
      case toMUL:
        return IntegerArithmetic<toMUL>(Token);
      default:
        break;
    }
  }
  EvaluateToken(Token);
  return kIntegerRead;
}

// ADD, SUB and MUL: two Integer operands read by FastInteger are computed
// here as EvaluateNumbers computes them (NULL when either is NULL); every
// other pair goes to the operator's general rules.
template <TZQBTokenOperator Operator>
uint64_t TZQBExprEvaluator::IntegerArithmetic(TZQBExprToken* Token) {
  // Both operands are evaluated, left before right, even when the left one is NULL. The general
  // rules below rely on this: the three Operands methods read the values without evaluating
  // anything.
  uint64_t x = IntegerOperand(Token->LeftToken());
  uint64_t y = IntegerOperand(Token->RightToken());
  TZQBExprToken* left = Token->LeftToken();
  TZQBExprToken* right = Token->RightToken();
  if (left->DataType() == ZQB_DT_INTEGER && right->DataType() == ZQB_DT_INTEGER) {
    x = IntegerRead(x, left);
    y = IntegerRead(y, right);
    // The flags occupy separate bits above the 32 data bits, so the union of both answers tests
    // the two operands with one comparison.
    if (((x | y) & kIntegerOther) == 0) {
      TZQBValue* result = V(Token);
      if (((x | y) & kIntegerNull) != 0) {
        result->SetNull(true);
        // Reads the result back instead of answering NULL outright, because the node itself need
        // not be of Integer type; in that case the parent has to see kIntegerOther.
        return IntegerAnswer(result);
      }
      const int32_t a = static_cast<int32_t>(x);
      const int32_t b = static_cast<int32_t>(y);
      const int64_t r = Operator == toADD   ? int64_t{a} + b
                        : Operator == toSUB ? int64_t{a} - b
                                            : int64_t{a} * b;
      // Integer operands may have a Bigint node, which takes the full 64-bit result. The answer
      // then becomes kIntegerOther, and the parent goes on with the general rules.
      if (!FitsInt32(r)) {
        result->SetAsLargeInt(r);  // the setter range-checks a narrower node type
        return IntegerAnswer(result);
      }
      if (result->DataType() == ZQB_DT_INTEGER) {
        if (TZQBContainedValue* plain = Plain(result)) {
          // StoreInteger's own path; the value now reads r.
          PlainSetInteger(plain, static_cast<int32_t>(r));
          return uint64_t{static_cast<uint32_t>(r)};
        }
      }
      StoreInteger(result, static_cast<int32_t>(r));
      return IntegerAnswer(result);
    }
  }
  // Taken when an operand is not an Integer that can be read in place. The constexpr branches
  // leave a single call in each instance of the template.
  if constexpr (Operator == toADD)
    EvaluateAddOperands(Token, left, right);
  else if constexpr (Operator == toSUB)
    EvaluateSubOperands(Token, left, right);
  else
    EvaluateMulOperands(Token, left, right);
  return IntegerAnswer(V(Token));
}

void TZQBExprEvaluator::EvaluateAdd(TZQBExprToken* Token) { IntegerArithmetic<toADD>(Token); }

void TZQBExprEvaluator::EvaluateAddOperands(TZQBExprToken* Token, TZQBExprToken* Left,
                                            TZQBExprToken* Right) {
  TZQBValue* a = V(Left);
  TZQBValue* b = V(Right);
  TZQBValue* result = V(Token);
  // NULL is decided before any type is looked at, so a NULL operand gives NULL even for a pair of
  // types that has no rule.
  if (IsNull(a) || IsNull(b)) {
    result->SetNull(true);
    return;
  }
  const int32_t rdt = Right->DataType();
  // The left operand's type chooses the rule. With text on the left the right side is converted to
  // text and appended, so the result depends on the order of the operands.
  if (IsTextType(Left)) {
    result->SetAsString(a->AsString() + b->AsString());
    return;
  }
  if (IsBytesType(Left)) {
    TZQBBytes joined = a->AsBytes();
    const TZQBBytes tail = b->AsBytes();
    joined.insert(joined.end(), tail.begin(), tail.end());
    result->SetAsBytes(joined);
    return;
  }
  switch (Left->DataType()) {
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER:
    case ZQB_DT_BIGINT:
    case ZQB_DT_FLOAT:
    case ZQB_DT_DECIMAL:
      EvaluateNumbers(Token, toADD, Left, Right);
      return;
    case ZQB_DT_DATE:
      // The interval's subtype comes from the operand that is the interval, since it says in which
      // unit its number is to be read.
      if (rdt == ZQB_DT_YEARMONTH_INTERVAL) {
        result->SetAsDate(
            AddYearMonthIntervalToDate(a->AsDate(), b->AsYearMonthInterval(), Right->SubType()));
        return;
      }
      // A day-time interval can carry hours and smaller parts, which a date cannot hold. The date
      // is therefore turned into a timestamp first, and the result is a timestamp as well.
      if (rdt == ZQB_DT_DAYTIME_INTERVAL) {
        result->SetAsTimeStamp(AddDayTimeIntervalToTimeStamp(
            DateToTimeStamp(a->AsDate(), false), b->AsDayTimeInterval(), Right->SubType()));
        return;
      }
      break;
    case ZQB_DT_TIME:
      if (rdt == ZQB_DT_DAYTIME_INTERVAL) {
        result->SetAsTime(
            AddDayTimeIntervalToTime(a->AsTime(), b->AsDayTimeInterval(), Right->SubType()));
        return;
      }
      break;
    case ZQB_DT_TIMESTAMP:
      if (rdt == ZQB_DT_YEARMONTH_INTERVAL) {
        result->SetAsTimeStamp(AddYearMonthIntervalToTimeStamp(
            a->AsTimeStamp(), b->AsYearMonthInterval(), Right->SubType()));
        return;
      }
      if (rdt == ZQB_DT_DAYTIME_INTERVAL) {
        result->SetAsTimeStamp(AddDayTimeIntervalToTimeStamp(
            a->AsTimeStamp(), b->AsDayTimeInterval(), Right->SubType()));
        return;
      }
      break;
    case ZQB_DT_YEARMONTH_INTERVAL:
      // Interval plus date is the mirrored form of date plus interval: the operands swap places in
      // the call, and the subtype now comes from the left side.
      if (rdt == ZQB_DT_DATE) {
        result->SetAsDate(
            AddYearMonthIntervalToDate(b->AsDate(), a->AsYearMonthInterval(), Left->SubType()));
        return;
      } else {
        // Year-month intervals are stored in 32 bits. Adding them in 64 bits first lets the range
        // test see the true sum before the cast narrows it.
        const int64_t sum = int64_t{a->AsYearMonthInterval()} + b->AsYearMonthInterval();
        if (!FitsInt32(sum)) result->RaiseRangeError(Int128ToText(sum), true);
        result->SetAsYearMonthInterval(static_cast<int32_t>(sum));
        return;
      }
    case ZQB_DT_DAYTIME_INTERVAL:
      if (rdt == ZQB_DT_DATE) {
        result->SetAsTimeStamp(AddDayTimeIntervalToTimeStamp(
            DateToTimeStamp(b->AsDate(), false), a->AsDayTimeInterval(), Left->SubType()));
        return;
      } else {
        const int64_t x = a->AsDayTimeInterval();
        const int64_t y = b->AsDayTimeInterval();
        int64_t sum = 0;
        if (__builtin_add_overflow(x, y, &sum))
          result->RaiseRangeError(Int128ToText(int128{x} + y), true);
        result->SetAsDayTimeInterval(sum);
        return;
      }
    default:
      break;
  }
  RaiseUnwritten(Token, Right);
}

void TZQBExprEvaluator::EvaluateSub(TZQBExprToken* Token) { IntegerArithmetic<toSUB>(Token); }

void TZQBExprEvaluator::EvaluateSubOperands(TZQBExprToken* Token, TZQBExprToken* Left,
                                            TZQBExprToken* Right) {
  TZQBValue* a = V(Left);
  TZQBValue* b = V(Right);
  TZQBValue* result = V(Token);
  if (IsNull(a) || IsNull(b)) {
    result->SetNull(true);
    return;
  }
  const int32_t rdt = Right->DataType();
  // The difference of two points in time is an interval, and the node's own subtype says which
  // fields it has. Where an interval is subtracted, the right operand's subtype is used instead.
  const int32_t ownSubType = Token->SubType();
  switch (Left->DataType()) {
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER:
    case ZQB_DT_BIGINT:
    case ZQB_DT_FLOAT:
    case ZQB_DT_DECIMAL:
      EvaluateNumbers(Token, toSUB, Left, Right);
      return;
    case ZQB_DT_DATE:
      // The right side decides the kind of result: date minus date is an interval, date minus
      // year-month interval is a date, and date minus day-time interval is a timestamp, because
      // parts of a day may remain.
      if (rdt == ZQB_DT_DATE) {
        result->SetAsDayTimeInterval(
            SubtractDatesAsDayTimeInterval(a->AsDate(), b->AsDate(), ownSubType));
        return;
      }
      if (rdt == ZQB_DT_YEARMONTH_INTERVAL) {
        result->SetAsDate(SubtractYearMonthIntervalFromDate(a->AsDate(), b->AsYearMonthInterval(),
                                                            Right->SubType()));
        return;
      }
      if (rdt == ZQB_DT_DAYTIME_INTERVAL) {
        result->SetAsTimeStamp(SubtractDayTimeIntervalFromTimeStamp(
            DateToTimeStamp(a->AsDate(), false), b->AsDayTimeInterval(), Right->SubType()));
        return;
      }
      break;
    case ZQB_DT_TIME:
      if (rdt == ZQB_DT_TIME) {
        result->SetAsDayTimeInterval(
            SubtractTimesAsDayTimeInterval(a->AsTime(), b->AsTime(), ownSubType));
        return;
      }
      if (rdt == ZQB_DT_DAYTIME_INTERVAL) {
        result->SetAsTime(
            SubtractDayTimeIntervalFromTime(a->AsTime(), b->AsDayTimeInterval(), Right->SubType()));
        return;
      }
      break;
    case ZQB_DT_TIMESTAMP:
      if (rdt == ZQB_DT_TIMESTAMP) {
        result->SetAsDayTimeInterval(
            SubtractTimeStampsAsDayTimeInterval(a->AsTimeStamp(), b->AsTimeStamp(), ownSubType));
        return;
      }
      if (rdt == ZQB_DT_YEARMONTH_INTERVAL) {
        result->SetAsTimeStamp(SubtractYearMonthIntervalFromTimeStamp(
            a->AsTimeStamp(), b->AsYearMonthInterval(), Right->SubType()));
        return;
      }
      if (rdt == ZQB_DT_DAYTIME_INTERVAL) {
        result->SetAsTimeStamp(SubtractDayTimeIntervalFromTimeStamp(
            a->AsTimeStamp(), b->AsDayTimeInterval(), Right->SubType()));
        return;
      }
      break;
    case ZQB_DT_YEARMONTH_INTERVAL:
      if (rdt == ZQB_DT_YEARMONTH_INTERVAL) {
        // Widened before the subtraction for the same reason as in the sum: the 32-bit result
        // could wrap before the test.
        const int64_t d = int64_t{a->AsYearMonthInterval()} - b->AsYearMonthInterval();
        if (!FitsInt32(d)) result->RaiseRangeError(Int128ToText(d), true);
        result->SetAsYearMonthInterval(static_cast<int32_t>(d));
        return;
      }
      break;
    case ZQB_DT_DAYTIME_INTERVAL:
      if (rdt == ZQB_DT_DAYTIME_INTERVAL) {
        const int64_t x = a->AsDayTimeInterval();
        const int64_t y = b->AsDayTimeInterval();
        int64_t d = 0;
        if (__builtin_sub_overflow(x, y, &d))
          result->RaiseRangeError(Int128ToText(int128{x} - y), true);
        result->SetAsDayTimeInterval(d);
        return;
      }
      break;
    default:
      break;
  }
  // Reached when the left type has no rule for this right type, since the inner tests break out of
  // the switch instead of returning. The right operand's text becomes the error detail.
  RaiseUnwritten(Token, Right);
}

void TZQBExprEvaluator::EvaluateSubInterval(TZQBExprToken* Token) {
  TZQBExprToken* left = Token->LeftToken();
  TZQBExprToken* right = Token->RightToken();
  EvaluateToken(left);
  EvaluateToken(right);
  TZQBValue* a = V(left);
  TZQBValue* b = V(right);
  TZQBValue* result = V(Token);
  if (IsNull(a) || IsNull(b)) {
    result->SetNull(true);
    return;
  }
  // The type of the node, set when the statement was prepared, says which interval is wanted. Both
  // flags can be false, and then the method falls through to the error at its end.
  const bool yearMonth = Token->DataType() == ZQB_DT_YEARMONTH_INTERVAL;
  const bool dayTime = Token->DataType() == ZQB_DT_DAYTIME_INTERVAL;
  const int32_t subType = Token->SubType();
  const int32_t ldt = left->DataType();
  // As soon as one side has no time of day, both are read as dates, so the time part of a
  // timestamp on the left does not count.
  if (ldt == ZQB_DT_DATE || (ldt == ZQB_DT_TIMESTAMP && right->DataType() == ZQB_DT_DATE)) {
    const int32_t d1 = a->AsDate();
    const int32_t d2 = b->AsDate();
    if (yearMonth) {
      result->SetAsYearMonthInterval(SubtractDatesAsYearMonthInterval(d1, d2, subType));
      return;
    }
    if (dayTime) {
      result->SetAsDayTimeInterval(SubtractDatesAsDayTimeInterval(d1, d2, subType));
      return;
    }
  } else if (ldt == ZQB_DT_TIMESTAMP) {
    // Years and months are taken from the date parts of the two timestamps; the day-time form uses
    // the full timestamps.
    if (yearMonth) {
      result->SetAsYearMonthInterval(
          SubtractDatesAsYearMonthInterval(a->AsDate(), b->AsDate(), subType));
      return;
    }
    if (dayTime) {
      result->SetAsDayTimeInterval(
          SubtractTimeStampsAsDayTimeInterval(a->AsTimeStamp(), b->AsTimeStamp(), subType));
      return;
    }
  } else if (ldt == ZQB_DT_TIME && dayTime) {
    result->SetAsDayTimeInterval(SubtractTimesAsDayTimeInterval(a->AsTime(), b->AsTime(), subType));
    return;
  }
  RaiseUnwritten(Token, left);
}

void TZQBExprEvaluator::EvaluateMul(TZQBExprToken* Token) { IntegerArithmetic<toMUL>(Token); }

void TZQBExprEvaluator::EvaluateMulOperands(TZQBExprToken* Token, TZQBExprToken* Left,
                                            TZQBExprToken* Right) {
  TZQBValue* a = V(Left);
  TZQBValue* b = V(Right);
  TZQBValue* result = V(Token);
  if (IsNull(a) || IsNull(b)) {
    result->SetNull(true);
    return;
  }
  const int32_t ldt = Left->DataType();
  // The interval is expected on the left and an integer on the right. An interval on the right
  // with a number on the left goes on to EvaluateNumbers, which rejects it as not numeric.
  if (ldt == ZQB_DT_YEARMONTH_INTERVAL || ldt == ZQB_DT_DAYTIME_INTERVAL) {
    if (!IsIntegerKind(NumberKind(Right->DataType()))) RaiseUnwritten(Token, Right);
    if (ldt == ZQB_DT_YEARMONTH_INTERVAL)
      result->SetAsYearMonthInterval(
          MultiplyYearMonthInterval(b->AsLargeInt(), a->AsYearMonthInterval(), Left->SubType()));
    else
      result->SetAsDayTimeInterval(
          MultiplyDayTimeInterval(b->AsLargeInt(), a->AsDayTimeInterval(), Left->SubType()));
    return;
  }
  EvaluateNumbers(Token, toMUL, Left, Right);
}

void TZQBExprEvaluator::EvaluateDiv(TZQBExprToken* Token) {
  TZQBExprToken* left = Token->LeftToken();
  TZQBExprToken* right = Token->RightToken();
  EvaluateToken(left);
  EvaluateToken(right);
  TZQBValue* a = V(left);
  TZQBValue* b = V(right);
  TZQBValue* result = V(Token);
  if (IsNull(a) || IsNull(b)) {
    result->SetNull(true);
    return;
  }
  const int32_t ldt = left->DataType();
  const TNumberKind rk = NumberKind(right->DataType());
  if (ldt == ZQB_DT_YEARMONTH_INTERVAL || ldt == ZQB_DT_DAYTIME_INTERVAL) {
    if (!IsIntegerKind(rk)) RaiseUnwritten(Token, right);
    const int64_t divisor = b->AsLargeInt();
    // Tested before the helper is called, so an interval divided by 0 gives NULL, the same answer
    // as for the numbers further down.
    if (divisor == 0) {
      result->SetNull(true);
    } else if (ldt == ZQB_DT_YEARMONTH_INTERVAL) {
      result->SetAsYearMonthInterval(
          DivideYearMonthInterval(divisor, a->AsYearMonthInterval(), left->SubType()));
    } else {
      result->SetAsDayTimeInterval(
          DivideDayTimeInterval(divisor, a->AsDayTimeInterval(), left->SubType()));
    }
    return;
  }
  const TNumberKind lk = NumberKind(ldt);
  if (lk == nkNone) RaiseUnwritten(Token, left);
  if (rk == nkNone) RaiseUnwritten(Token, right);
  // A zero divisor of any kind gives NULL.
  const bool zero = rk == nkFloat     ? b->AsDouble() == 0.0
                    : rk == nkDecimal ? b->AsCurrency() == 0
                                      : b->AsLargeInt() == 0;
  if (zero) {
    result->SetNull(true);
    return;
  }
  // Two integers give a fraction here: 7 / 2 is 3.5. A node of another type receives the double
  // through SetAsDouble, which converts it to that type.
  if ((IsIntegerKind(lk) && IsIntegerKind(rk)) || rk == nkFloat || lk == nkFloat) {
    // Integer by integer, anything by Float, Float by anything: double.
    result->SetAsDouble(a->AsDouble() / b->AsDouble());
    return;
  }
  if (IsIntegerKind(lk)) {  // integer by Decimal: exact, ties to even
    // The quotient must be a count, and dividing by a count removes one factor of the scale, so
    // the integer is multiplied by it twice. 1 / 3.0000 is 100000000 / 30000, rounded to 3333,
    // which is 0.3333.
    const int128 q = DivideHalfEven(int128{a->AsLargeInt()} * 100000000, b->AsCurrency());
    if (!FitsInt64(q)) result->RaiseRangeError(ScaledToText(q), true);
    result->SetAsCurrency(static_cast<int64_t>(q));
    return;
  }
  double q;
  // A count divided by a plain integer is still a count: 10.0000 / 4 is 100000 / 4 = 25000. In the
  // other case AsDouble gives the real numbers, whose quotient has to be scaled up again.
  if (IsIntegerKind(rk))  // Decimal by integer
    q = static_cast<double>(a->AsCurrency()) / static_cast<double>(b->AsLargeInt());
  else  // Decimal by Decimal
    q = a->AsDouble() / b->AsDouble() * kCurrencyScale;
  int64_t scaled = 0;
  if (!RoundDoubleToInt64(q, scaled)) result->RaiseRangeError(FloatText(q / kCurrencyScale), true);
  result->SetAsCurrency(scaled);
}

void TZQBExprEvaluator::EvaluateMod(TZQBExprToken* Token) {
  TZQBExprToken* left = Token->LeftToken();
  TZQBExprToken* right = Token->RightToken();
  EvaluateToken(left);
  EvaluateToken(right);
  TZQBValue* a = V(left);
  TZQBValue* b = V(right);
  TZQBValue* result = V(Token);
  if (a->AnyNull() || b->AnyNull()) {
    result->SetNull(true);
    return;
  }
  const int32_t ldt = left->DataType();
  const int32_t rdt = right->DataType();
  const TNumberKind lk = NumberKind(ldt);
  const TNumberKind rk = NumberKind(rdt);
  // Truncating remainder: the sign of the dividend. A divisor of -1 gives 0
  // (the quotient of the smallest integer by -1 does not exist).
  auto remainder = [](int64_t X, int64_t Y) { return Y == -1 ? 0 : X % Y; };
  // Both operands are read as Integer, and the remainder is smaller in magnitude than the divisor
  // or 0, so the cast back to 32 bits loses nothing. A zero divisor gives NULL, as in EvaluateDiv,
  // and has to be tested before the operator, which is undefined for it.
  if (lk == nkInt32 && rk == nkInt32) {
    const int64_t y = b->AsInteger();
    if (y == 0) {
      result->SetNull(true);
      return;
    }
    result->SetAsInteger(static_cast<int32_t>(remainder(a->AsInteger(), y)));
    return;
  }
  // One Bigint is enough for the 64-bit route. Float and Decimal operands have no rule here and
  // end at the error below.
  if (IsIntegerKind(lk) && IsIntegerKind(rk)) {
    const int64_t y = b->AsLargeInt();
    if (y == 0) {
      result->SetNull(true);
      return;
    }
    result->SetAsLargeInt(remainder(a->AsLargeInt(), y));
    return;
  }
  if (ldt == ZQB_DT_YEARMONTH_INTERVAL && rdt == ZQB_DT_YEARMONTH_INTERVAL) {
    const int64_t y = b->AsYearMonthInterval();
    if (y == 0) {
      result->SetNull(true);
      return;
    }
    result->SetAsYearMonthInterval(static_cast<int32_t>(remainder(a->AsYearMonthInterval(), y)));
    return;
  }
  if (ldt == ZQB_DT_DAYTIME_INTERVAL && rdt == ZQB_DT_DAYTIME_INTERVAL) {
    const int64_t y = b->AsDayTimeInterval();
    if (y == 0) {
      result->SetNull(true);
      return;
    }
    result->SetAsDayTimeInterval(remainder(a->AsDayTimeInterval(), y));
    return;
  }
  // Blames the left operand when it is no number, otherwise the right one. An interval with an
  // integer divisor therefore reports the interval.
  RaiseUnwritten(Token, lk == nkNone ? left : right);
}

void TZQBExprEvaluator::EvaluateNegate(TZQBExprToken* Token) {
  TZQBExprToken* operand = Token->LeftToken();
  EvaluateToken(operand);
  TZQBValue* a = V(operand);
  TZQBValue* result = V(Token);
  if (a->Null()) {
    result->SetNull(true);
    return;
  }
  switch (operand->DataType()) {
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER: {
      // The widening matters for -2147483648, whose negation needs 33 bits. It then goes to the
      // 64-bit setter, which a Bigint node accepts and a narrower one rejects with a range error.
      const int64_t n = -int64_t{a->AsInteger()};
      if (FitsInt32(n))
        result->SetAsInteger(static_cast<int32_t>(n));
      else
        result->SetAsLargeInt(n);
      return;
    }
    case ZQB_DT_BIGINT: {
      const int64_t n = a->AsLargeInt();
      // The smallest 64-bit number has no positive counterpart, and negating it would be
      // undefined. The error text is computed in 128 bits for the same reason.
      if (n == std::numeric_limits<int64_t>::min())
        result->RaiseRangeError(Int128ToText(-int128{n}), true);
      result->SetAsLargeInt(-n);
      return;
    }
    case ZQB_DT_FLOAT:
      result->SetAsDouble(-a->AsDouble());
      return;
    case ZQB_DT_DECIMAL: {
      const int64_t n = a->AsCurrency();
      if (n == std::numeric_limits<int64_t>::min())
        result->RaiseRangeError(ScaledToText(-int128{n}), true);
      result->SetAsCurrency(-n);
      return;
    }
    case ZQB_DT_YEARMONTH_INTERVAL: {
      const int64_t n = -int64_t{a->AsYearMonthInterval()};
      if (!FitsInt32(n)) result->RaiseRangeError(Int128ToText(n), true);
      result->SetAsYearMonthInterval(static_cast<int32_t>(n));
      return;
    }
    case ZQB_DT_DAYTIME_INTERVAL: {
      const int64_t n = a->AsDayTimeInterval();
      if (n == std::numeric_limits<int64_t>::min())
        result->RaiseRangeError(Int128ToText(-int128{n}), true);
      result->SetAsDayTimeInterval(-n);
      return;
    }
    default:
      RaiseUnwritten(Token, operand);
  }
}

// ---- Logic and comparison -----------------------------------------------------

void TZQBExprEvaluator::EvaluateAnd(TZQBExprToken* Token) {
  TZQBValue* result = V(Token);
  // Works on truths and not on values, so a comparison or LIKE beneath answers without being read
  // back. An unknown left side does not end the evaluation, because NULL AND False is False.
  const int32_t a = EvaluateTruth(Token->LeftToken());
  if (a == kFalse) {
    StoreBoolean(result, false);  // the right side is not evaluated
    return;
  }
  const int32_t b = EvaluateTruth(Token->RightToken());
  if (b == kFalse)
    StoreBoolean(result, false);
  else if (a == kUnknown || b == kUnknown)
    result->SetNull(true);
  else
    StoreBoolean(result, true);
}

void TZQBExprEvaluator::EvaluateOr(TZQBExprToken* Token) {
  TZQBValue* result = V(Token);
  // The mirror of AND: True on the left decides alone, and an unknown left side still needs the
  // right one, because NULL OR True is True.
  const int32_t a = EvaluateTruth(Token->LeftToken());
  if (a == kTrue) {
    StoreBoolean(result, true);  // the right side is not evaluated
    return;
  }
  const int32_t b = EvaluateTruth(Token->RightToken());
  if (b == kTrue)
    StoreBoolean(result, true);
  else if (a == kUnknown || b == kUnknown)
    result->SetNull(true);
  else
    StoreBoolean(result, false);
}

void TZQBExprEvaluator::EvaluateNot(TZQBExprToken* Token) {
  TZQBExprToken* operand = Token->LeftToken();
  EvaluateToken(operand);
  TZQBValue* a = V(operand);
  // NOT NULL is NULL, so the flag is tested before the operand is read as a Boolean.
  if (a->Null())
    V(Token)->SetNull(true);
  else
    StoreBoolean(V(Token), !a->AsBoolean());
}

void TZQBExprEvaluator::EvaluateCompare(TZQBExprToken* Token) { CompareTruth(Token); }

int32_t TZQBExprEvaluator::CompareOther(TZQBExprToken* Token) {
  // Both sides are evaluated before either is read, and the tokens are fetched after that. A NULL
  // on the left does not save the evaluation of the right side.
  EvaluateToken(Token->LeftToken());
  EvaluateToken(Token->RightToken());
  TZQBExprToken* left = Token->LeftToken();
  TZQBExprToken* right = Token->RightToken();
  bool xNull = false;
  bool yNull = false;
  int32_t x32 = 0;
  int32_t y32 = 0;
  // When one side cannot be read in place, what has been read so far is dropped and
  // CompareOperands starts over from the values, including their NULL test.
  if (!FastInteger(V(left), xNull, x32) || !FastInteger(V(right), yNull, y32))
    return CompareOperands(Token, left, right);
  // Two Integer operands read in place, NULL as IsAnyNull reads it.
  TZQBValue* result = V(Token);
  if (xNull || yNull) {
    result->SetNull(true);
    return kUnknown;
  }
  const bool answer = CompareOutcome(Token->TokenOperator, int32_t{x32 > y32} - int32_t{x32 < y32});
  StoreBoolean(result, answer);
  return answer ? kTrue : kFalse;
}

// CompareTruth of a comparison whose left operand is an ADD, SUB or MUL
// with its value: that operand answers its result without a read back.
int32_t TZQBExprEvaluator::CompareArithmetic(TZQBExprToken* Token) {
  // The answer of the left side may be kIntegerRead, when it was evaluated in the ordinary way. It
  // is then turned into a number only after the right side has been evaluated.
  const uint64_t x = IntegerOperand(Token->LeftToken());
  EvaluateToken(Token->RightToken());
  // The left operand is read first, as the handlers read it.
  const uint64_t left = IntegerRead(x, Token->LeftToken());
  return CompareIntegers(Token, left, IntegerAnswer(V(Token->RightToken())));
}

// The rest of CompareTruth once both operands are evaluated and read by
// IntegerAnswer.
[[gnu::always_inline]] inline int32_t TZQBExprEvaluator::CompareIntegers(TZQBExprToken* Token,
                                                                         uint64_t X, uint64_t Y) {
  // Not being an Integer comes before being NULL, since the flag of an operand that could not be
  // read says nothing about NULL.
  if (((X | Y) & kIntegerOther) != 0)
    return CompareOperands(Token, Token->LeftToken(), Token->RightToken());
  // Two Integer operands read in place, NULL as IsAnyNull reads it.
  TZQBValue* result = V(Token);
  if (((X | Y) & kIntegerNull) != 0) {
    result->SetNull(true);
    return kUnknown;
  }
  const int32_t x32 = static_cast<int32_t>(X);
  const int32_t y32 = static_cast<int32_t>(Y);
  const bool answer = CompareOutcome(Token->TokenOperator, int32_t{x32 > y32} - int32_t{x32 < y32});
  StoreBoolean(result, answer);
  return answer ? kTrue : kFalse;
}

int32_t TZQBExprEvaluator::CompareOperands(TZQBExprToken* Token, TZQBExprToken* Left,
                                           TZQBExprToken* Right) {
  TZQBValue* a = V(Left);
  TZQBValue* b = V(Right);
  TZQBValue* result = V(Token);
  // For a value of several elements one NULL element is enough to make the whole comparison
  // unknown.
  if (IsAnyNull(a) || IsAnyNull(b)) {
    result->SetNull(true);
    return kUnknown;
  }
  int32_t c;
  const int32_t type = a->DataType();
  // Requires equal types on both sides. Integer against Bigint goes to CompareInPlace, as do all
  // other pairs.
  if (IsIntegerDataType(type) && b->DataType() == type) {
    // Two numbers of one integer type compare as Compare does.
    const int64_t x = IntegerNumberOf(a);
    const int64_t y = IntegerNumberOf(b);
    c = int32_t{x > y} - int32_t{x < y};
  } else {
    // The left operand's collation decides how texts compare, so exchanging the operands can
    // change the answer when their collations differ.
    c = a->CompareInPlace(b, Token->PartialLength, false, Left->Collation);
  }
  const bool answer = CompareOutcome(Token->TokenOperator, c);
  StoreBoolean(result, answer);
  return answer ? kTrue : kFalse;
}

// ---- Predicates ------------------------------------------------------------------

void TZQBExprEvaluator::EvaluateBetween(TZQBExprToken* Token) {
  TZQBExprToken* value = Token->Argument(0);
  TZQBExprToken* low = Token->Argument(1);
  TZQBExprToken* high = Token->Argument(2);
  TZQBValue* result = V(Token);
  EvaluateToken(value);
  // A NULL tested value ends the evaluation before the bounds are touched. A bound that would
  // raise an error or run a query is then not evaluated.
  if (V(value)->AnyNull()) {
    result->SetNull(true);
    return;
  }
  EvaluateToken(low);
  EvaluateToken(high);
  // One NULL bound makes the result NULL even where the other bound would decide: 1 BETWEEN 5 AND
  // NULL is NULL and not False.
  if (V(low)->AnyNull() || V(high)->AnyNull()) {
    result->SetNull(true);
    return;
  }
  TZQBValue* v = V(value);
  TZQBValue* lowValue = V(low);
  TZQBValue* highValue = V(high);
  bool inside;
  const int32_t type = v->DataType();
  // Taken only when all three have the same type, because the getters used below read the stored
  // form without converting it.
  if ((type == ZQB_DT_INTEGER || type == ZQB_DT_BIGINT) && lowValue->DataType() == type &&
      highValue->DataType() == type) {
    // Three integers of one type (none NULL): their numbers decide, as
    // Compare's would.
    const int64_t tested = type == ZQB_DT_INTEGER ? v->GetInteger() : v->GetLargeInt();
    const int64_t from = type == ZQB_DT_INTEGER ? lowValue->GetInteger() : lowValue->GetLargeInt();
    const int64_t to = type == ZQB_DT_INTEGER ? highValue->GetInteger() : highValue->GetLargeInt();
    inside = tested >= from && tested <= to;
  } else {
    const int32_t collation = value->Collation;
    const bool aboveLow = v->CompareInPlace(lowValue, Token->PartialLength, false, collation) >= 0;
    const bool belowHigh =
        v->CompareInPlace(highValue, Token->PartialLength, false, collation) <= 0;
    inside = aboveLow && belowHigh;
  }
  // The limits belong to the range. NOT BETWEEN is the plain inversion, which is correct because
  // the NULL cases have already returned.
  StoreBoolean(result, Token->TokenOperator == toBETWEEN ? inside : !inside);
}

void TZQBExprEvaluator::EvaluateContainsPredicate(TZQBExprToken* Token) {
  TZQBExprToken* column = Token->Argument(0);
  TZQBExprToken* search = Token->Argument(1);
  TZQBValue* result = V(Token);
  EvaluateToken(column);
  // A NULL column gives NULL for the negated forms as well, and the search argument is not
  // evaluated.
  if (V(column)->Null()) {
    result->SetNull(true);
    return;
  }
  EvaluateToken(search);
  const TZQBTokenOperator op = Token->TokenOperator;
  if (op == toCONTAINS || op == toNOTCONTAINS)
    EvaluateContains(column, search, Token);
  else
    EvaluateContainsAny(column, search, Token);
  // The two virtual operations write the positive answer into the node; the inversion for the NOT
  // forms happens here. An override must therefore not look at the negation itself. NULL stays
  // NULL.
  if ((op == toNOTCONTAINS || op == toNOTCONTAINSANY) && !result->Null())
    StoreBoolean(result, !result->AsBoolean());
}

void TZQBExprEvaluator::EvaluateIn(TZQBExprToken* Token) {
  TZQBValue* result = V(Token);
  TZQBExprToken* tested = Token->Argument(0);
  EvaluateToken(tested);
  TZQBValue* value = V(tested);
  if (value->AnyNull()) {
    result->SetNull(true);
    return;
  }
  const int32_t count = Token->NumArguments();
  if (count < 2) {
    StoreBoolean(result, false);
    return;
  }
  TZQBExprToken* first = Token->Argument(1);
  // With a query as argument 1 the rest of the argument list is not looked at. The query is
  // evaluated first, then EvaluateInQuery writes the answer into the node.
  if (first != nullptr && first->TokenType == ttQUERY) {
    EvaluateToken(first);
    EvaluateInQuery(tested, Token->PartialLength, first, Token);
    return;
  }
  // The class of the node's own value tells whether all elements are constants or parameters, as
  // CreateContainedValue decided. No separate flag is kept.
  if (auto* list = dynamic_cast<TZQBInContainedValue*>(result)) {
    // Filled once and then searched on every row until Reset drops the value. A list made up of
    // NULLs alone stays empty, so its elements are evaluated again each time.
    if (list->NumValues() == 0) {
      for (int32_t i = 1; i < count; ++i) {
        TZQBExprToken* element = Token->Argument(i);
        EvaluateToken(element);
        // NULL elements are left out, so they do not turn a miss into NULL: 5 IN (1, NULL) is
        // False here. The loop further down skips them in the same way.
        if (!V(element)->AnyNull()) list->AddValue(V(element));
      }
      list->SortValues();
    }
    StoreBoolean(result, list->FindValue(value));
    return;
  }
  // False is stored first and replaced on the first match, so running through all elements without
  // a match needs no further step. Elements after a match are not evaluated.
  StoreBoolean(result, false);
  for (int32_t i = 1; i < count; ++i) {
    TZQBExprToken* element = Token->Argument(i);
    if (element == nullptr) continue;
    EvaluateToken(element);
    if (V(element)->AnyNull()) continue;
    if (value->CompareInPlace(V(element), Token->PartialLength, false, tested->Collation) == 0) {
      StoreBoolean(result, true);
      return;
    }
  }
}

void TZQBExprEvaluator::EvaluateNotIn(TZQBExprToken* Token) {
  TZQBValue* result = V(Token);
  TZQBExprToken* tested = Token->Argument(0);
  EvaluateToken(tested);
  TZQBValue* value = V(tested);
  if (value->AnyNull()) {
    result->SetNull(true);
    return;
  }
  const int32_t count = Token->NumArguments();
  if (count < 2) {
    StoreBoolean(result, true);
    return;
  }
  TZQBExprToken* first = Token->Argument(1);
  if (first != nullptr && first->TokenType == ttQUERY) {
    EvaluateToken(first);
    EvaluateInQuery(tested, Token->PartialLength, first, Token);
    // EvaluateInQuery answers for IN, so the result is inverted here unless it is NULL.
    if (!result->Null()) StoreBoolean(result, !result->AsBoolean());
    return;
  }
  // All elements are evaluated even after a match; only the comparison is skipped. A list of NULLs
  // alone gives False, as 5 NOT IN (NULL) shows, while 5 NOT IN (1, NULL) is True because the NULL
  // is passed over.
  bool allNull = true;
  bool found = false;
  for (int32_t i = 1; i < count; ++i) {
    TZQBExprToken* element = Token->Argument(i);
    if (element == nullptr) continue;
    EvaluateToken(element);
    if (V(element)->AnyNull()) continue;
    allNull = false;
    if (!found &&
        value->CompareInPlace(V(element), Token->PartialLength, false, tested->Collation) == 0)
      found = true;
  }
  StoreBoolean(result, !allNull && !found);
}

void TZQBExprEvaluator::EvaluateIsNull(TZQBExprToken* Token) {
  TZQBExprToken* operand = Token->Argument(0);
  EvaluateToken(operand);
  // The value of a second argument is not used here; it is merely evaluated. The answer depends on
  // argument 0 alone and is True or False, not NULL.
  if (Token->NumArguments() > 1 && Token->Argument(1) != nullptr) EvaluateToken(Token->Argument(1));
  StoreBoolean(V(Token), V(operand)->Null());
}

void TZQBExprEvaluator::EvaluateIsNotNull(TZQBExprToken* Token) {
  TZQBExprToken* operand = Token->Argument(0);
  EvaluateToken(operand);
  if (Token->NumArguments() > 1 && Token->Argument(1) != nullptr) EvaluateToken(Token->Argument(1));
  // Asks AnyNull where EvaluateIsNull asks Null. For a value of several elements the two can both
  // be False, so one must not be written as the negation of the other.
  StoreBoolean(V(Token), !V(operand)->AnyNull());
}

void TZQBExprEvaluator::EvaluateLike(TZQBExprToken* Token) { LikeTruth(Token); }

// A LIKE whose pattern, and escape when it has one, are constants keeps on
// its node the pattern's text, the escape character and the literal prefix,
// made at its first evaluation. Each use checks that the node's arguments
// are the same constant nodes with the same plain value objects holding the
// same contents (null flag, data type and stored bytes) as when it was
// made; anything else makes it again.
class TZQBLikePattern final : public TZQBEvalState {
 public:
  static constexpr int32_t kKind = 1;
  TZQBLikePattern() : TZQBEvalState(kKind) {}
  // Whether Token's arguments are the constants this was made from.
  bool Fits(const TZQBExprToken* Token) const {
    // The token's address is compared before Holds looks behind the stored pointer. If the
    // argument was replaced, the old pointer may be dead and is not followed.
    if (Token->Argument(1) != FPattern.Token || !FPattern.Holds()) return false;
    // A pattern made without an escape fits only while there is still none; an escape argument
    // that appeared later would change the meaning of the text.
    if (FEscape.Token == nullptr)
      return Token->NumArguments() <= 2 || Token->Argument(2) == nullptr;
    return Token->NumArguments() > 2 && Token->Argument(2) == FEscape.Token && FEscape.Holds();
  }
  // A pattern for Token whose pattern and escape (evaluated, with values)
  // are constants with plain values; nullptr otherwise.
  static std::unique_ptr<TZQBLikePattern> Make(const TZQBExprToken* Token, bool PatternNull,
                                               std::u16string_view Pattern, char16_t Escape) {
    const TZQBExprToken* escape = Token->NumArguments() > 2 ? Token->Argument(2) : nullptr;
    auto state = std::make_unique<TZQBLikePattern>();
    // Only constants with plain values can be cached, since nothing else can be checked cheaply
    // for a change. The caller treats nullptr as "match directly this time".
    if (!state->FPattern.Take(Token->Argument(1))) return nullptr;
    if (escape != nullptr && !state->FEscape.Take(escape)) return nullptr;
    state->Null = PatternNull;
    // The pattern is copied because the view passed in may point into a scratch string that the
    // next call overwrites.
    state->Text.assign(Pattern);
    state->Escape = Escape;
    state->Prefix = PatternNull ? 0 : LikePrefix(Pattern, Escape);
    return state;
  }

  bool Null = false;  // the pattern is NULL
  std::u16string Text;
  char16_t Escape = 0;
  size_t Prefix = 0;  // LikePrefix of the pattern

 private:
  // A constant argument and what its value held.
  struct TConstant {
    const TZQBExprToken* Token = nullptr;
    const TZQBValue* Value = nullptr;
    bool Null = false;
    int32_t DataType = 0;
    std::vector<uint8_t> Bytes;  // the value's stream

    bool Take(const TZQBExprToken* Constant) {
      if (Constant == nullptr || Constant->TokenType != ttCONST || Constant->Value == nullptr)
        return false;
      TZQBContainedValue* plain = Plain(Constant->Value.get());
      if (plain == nullptr) return false;
      const TZQBMemoryStream* stream = plain->TZQBContainedValue::GetBlob();
      Token = Constant;
      Value = plain;
      // Beside the address of the value its contents are recorded, because the same object may be
      // given another text later.
      Null = plain->TZQBContainedValue::GetNull();
      DataType = plain->DataType();
      // An empty stream leaves Bytes empty, which avoids pointer arithmetic on memory that may not
      // be there.
      if (stream->Size() > 0) Bytes.assign(stream->Memory(), stream->Memory() + stream->Size());
      return true;
    }
    [[gnu::always_inline]] bool Holds() const {
      if (Token->TokenType != ttCONST || Token->Value.get() != Value) return false;
      TZQBContainedValue* plain = Plain(Token->Value.get());
      // Flag and type are compared before the bytes, since the same bytes mean something else
      // under another type.
      if (plain == nullptr || plain->TZQBContainedValue::GetNull() != Null ||
          plain->DataType() != DataType)
        return false;
      const TZQBMemoryStream* stream = plain->TZQBContainedValue::GetBlob();
      const size_t size = Bytes.size();
      // Equal sizes are required first, so the loops below stay within both buffers.
      if (static_cast<size_t>(stream->Size()) != size) return false;
      const uint8_t* memory = stream->Memory();
      size_t i = 0;
      // Eight bytes at a time, copied with memcpy because neither buffer has to be aligned; the
      // loop after it takes the remaining zero to seven bytes.
      for (; i + 8 <= size; i += 8) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, memory + i, 8);
        std::memcpy(&y, Bytes.data() + i, 8);
        if (x != y) return false;
      }
      for (; i < size; ++i)
        if (memory[i] != Bytes[i]) return false;
      return true;
    }
  };
  TConstant FPattern;
  TConstant FEscape;
};

namespace {

// Whether Count UTF-16LE units in place at Units (any alignment) start
// with the Length units at Prefix.
[[gnu::always_inline]] inline bool UnitsStartWith(const uint8_t* Units, int32_t Count,
                                                  const char16_t* Prefix, size_t Length) {
  if (static_cast<size_t>(Count) < Length) return false;
  // Each unit is put together from its two bytes, low byte first, which works at any address and
  // on hosts of either byte order.
  for (size_t i = 0; i < Length; ++i)
    if (static_cast<char16_t>(Units[2 * i] | (Units[2 * i + 1] << 8)) != Prefix[i]) return false;
  return true;
}

}  // namespace

int32_t TZQBExprEvaluator::LikeTruth(TZQBExprToken* Token) {
  TZQBExprToken* value = Token->Argument(0);
  EvaluateToken(value);
  // The common case inline: variable UTF-16 text bound in place under
  // collation 0 against a constant pattern of a literal prefix and '%'.
  const auto* state = StateOf<TZQBLikePattern>(Token);
  // All of this must hold for the shortcut: a cached pattern with a literal prefix, binary
  // collation, and constants that have not changed. The cheap tests stand before Fits, which
  // compares the stored bytes.
  if (state != nullptr && state->Prefix != 0 && value->Collation == 0 && state->Fits(Token)) {
    bool present = false;
    int32_t count = 0;
    if (const uint8_t* units = V(value)->InPlaceVarUnits16(present, count)) {
      TZQBValue* result = V(Token);
      // NULL is known from the slot itself, so the value's accessors are not needed.
      if (!present) {
        result->SetNull(true);
        return kUnknown;
      }
      const bool match = UnitsStartWith(units, count, state->Text.data(), state->Prefix);
      const bool answer = Token->TokenOperator == toLIKE ? match : !match;
      StoreBoolean(result, answer);
      return answer ? kTrue : kFalse;
    }
  }
  // Everything else goes on here: the first row, other collations, other patterns and texts that
  // are not bound in place. The subject has already been evaluated and is passed along.
  return LikeSubject(Token, value);
}

int32_t TZQBExprEvaluator::LikeSubject(TZQBExprToken* Token, TZQBExprToken* Subject) {
  TZQBExprToken* value = Subject;
  TZQBValue* result = V(Token);
  // UTF-16 text bound in place is matched in its slot.
  TZQBValue* subject = V(value);
  bool present = false;
  int32_t count = 0;
  int32_t unitSize = 0;
  // Character values bound in place give a pointer to their units, others nullptr. Units that are
  // not two bytes wide are treated as not bound and are read through TextOf.
  const uint8_t* units = subject->DataType() == ZQB_DT_CHAR
                             ? subject->InPlaceUnits(present, count, unitSize)
                             : nullptr;
  if (units != nullptr && unitSize != 2) units = nullptr;
  // The flag of the slot is valid only while units is set; otherwise the value itself is asked. A
  // NULL subject returns before the pattern is evaluated.
  if (units != nullptr ? !present : IsNull(subject)) {
    result->SetNull(true);
    return kUnknown;
  }
  const uint32_t collation = static_cast<uint32_t>(value->Collation);
  auto* state = StateOf<TZQBLikePattern>(Token);
  if (state == nullptr || !state->Fits(Token)) {
    // The old state is released before the arguments are evaluated, so a pattern that raises an
    // error leaves no outdated state behind.
    Token->EvalState.reset();
    state = nullptr;
    TZQBExprToken* pattern = Token->Argument(1);
    EvaluateToken(pattern);
    // An escape argument that is NULL or empty gives no escape character.
    char16_t escape = 0;
    if (Token->NumArguments() > 2 && Token->Argument(2) != nullptr) {
      TZQBExprToken* escapeToken = Token->Argument(2);
      EvaluateToken(escapeToken);
      if (!V(escapeToken)->Null()) {
        const std::u16string_view text = TextOf(V(escapeToken), FPatternScratch);
        // The first unit alone serves as the escape character. It is copied out at once, because
        // the pattern's text is read into the same scratch string next.
        if (!text.empty()) escape = text[0];
      }
    }
    const bool patternNull = V(pattern)->Null();
    const std::u16string_view patternText =
        patternNull ? std::u16string_view() : TextOf(V(pattern), FPatternScratch);
    Token->EvalState = TZQBLikePattern::Make(Token, patternNull, patternText, escape);
    state = static_cast<TZQBLikePattern*>(Token->EvalState.get());
    // Without a cached state the pattern may change with the next row, so it is matched from the
    // local text and nothing is kept.
    if (state == nullptr) {
      // Not constants: matched as they are now.
      if (patternNull) {
        result->SetNull(true);
        return kUnknown;
      }
      const bool match =
          units != nullptr
              ? MatchLikeUnits(collation, units, count, patternText, escape, FTextScratch)
              : MatchLike(collation, TextOf(subject, FTextScratch), patternText, escape);
      const bool answer = Token->TokenOperator == toLIKE ? match : !match;
      StoreBoolean(result, answer);
      return answer ? kTrue : kFalse;
    }
  }
  // A constant NULL pattern is cached too, so later rows answer NULL without evaluating it again.
  if (state->Null) {
    result->SetNull(true);
    return kUnknown;
  }
  bool match;
  // Three routes with the same meaning, from the cheapest on: bytes against the prefix, in-place
  // units against the whole pattern, and the text read from the value.
  if (units != nullptr && collation == 0 && state->Prefix != 0)
    match = UnitsStartWith(units, count, state->Text.data(), state->Prefix);
  else if (units != nullptr)
    match = MatchLikeUnits(collation, units, count, state->Text, state->Escape, FTextScratch);
  else
    match = MatchLike(collation, TextOf(subject, FTextScratch), state->Text, state->Escape);
  const bool answer = Token->TokenOperator == toLIKE ? match : !match;
  StoreBoolean(result, answer);
  return answer ? kTrue : kFalse;
}

// ---- Numeric functions -----------------------------------------------------------

void TZQBExprEvaluator::EvaluateMathFunction(TZQBExprToken* Token) {
  TZQBExprToken* argument = Token->Argument(0);
  TZQBValue* result = V(Token);
  EvaluateToken(argument);
  if (V(argument)->Null()) {
    result->SetNull(true);
    return;
  }
  // Every argument type is read as a double, so one path serves integers, Decimals and Floats.
  const double x = V(argument)->AsDouble();
  double r = 0;
  // Helpers report a domain error with an exception, the library functions do not. Both are
  // collected in this flag, and the result is then NULL instead of an error.
  bool failed = false;
  try {
    switch (Token->TokenOperator) {
      case toACOS:
        r = ArcCosine(x);
        break;
      case toASIN:
        r = ArcSine(x);
        break;
      case toATAN:
        r = std::atan(x);
        break;
      case toCOS:
        r = std::cos(x);
        break;
      case toCOT:
        r = Cotangent(x);
        break;
      case toDEGREES:
        r = x * 57.29577951308232;
        break;
      case toEXP:
        r = std::exp(x);
        // An infinite result from a finite argument is an overflow and gives NULL. An argument
        // that is itself infinite passes its result through.
        failed = !std::isfinite(r) && std::isfinite(x);
        break;
      case toLOG:
        // Written as a negation so that NaN fails as well as 0 and negative numbers.
        failed = !(x > 0);
        if (!failed) r = std::log(x);
        break;
      case toLOG10:
        r = Logarithm10(x);
        break;
      case toRADIANS:
        r = x * 0.017453292519943295;
        break;
      case toSIN:
        r = std::sin(x);
        break;
      case toSQRT:
        // Outside the domain: NULL, as for the other functions.
        failed = x < 0;
        if (!failed) r = std::sqrt(x);
        break;
      default:  // toTAN
        r = std::tan(x);
        break;
    }
  } catch (const EZQBMathError&) {
    failed = true;
  }
  if (failed)
    result->SetNull(true);
  else
    result->SetAsDouble(r);
}

void TZQBExprEvaluator::EvaluateAbs(TZQBExprToken* Token) {
  TZQBExprToken* argument = Token->Argument(0);
  TZQBValue* result = V(Token);
  EvaluateToken(argument);
  TZQBValue* a = V(argument);
  if (a->Null()) {
    result->SetNull(true);
    return;
  }
  switch (argument->DataType()) {
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER: {
      const int64_t n = a->AsInteger();
      // Widened before the sign change, because the magnitude of -2147483648 does not fit 32 bits.
      // Such a result goes to the 64-bit setter, which checks the node's type.
      const int64_t r = n < 0 ? -n : n;
      if (FitsInt32(r))
        result->SetAsInteger(static_cast<int32_t>(r));
      else
        result->SetAsLargeInt(r);
      return;
    }
    case ZQB_DT_BIGINT: {
      const int64_t n = a->AsLargeInt();
      // For the smallest 64-bit number the magnitude cannot be stored, so the error is raised
      // before the expression below would negate it.
      if (n == std::numeric_limits<int64_t>::min())
        result->RaiseRangeError(Int128ToText(-int128{n}), true);
      result->SetAsLargeInt(n < 0 ? -n : n);
      return;
    }
    case ZQB_DT_FLOAT:
      result->SetAsDouble(std::fabs(a->AsDouble()));
      return;
    case ZQB_DT_DECIMAL: {
      const int64_t n = a->AsCurrency();
      if (n == std::numeric_limits<int64_t>::min())
        result->RaiseRangeError(ScaledToText(-int128{n}), true);
      result->SetAsCurrency(n < 0 ? -n : n);
      return;
    }
    case ZQB_DT_YEARMONTH_INTERVAL: {
      const int64_t n = a->AsYearMonthInterval();
      const int64_t r = n < 0 ? -n : n;
      if (!FitsInt32(r)) result->RaiseRangeError(Int128ToText(r), true);
      result->SetAsYearMonthInterval(static_cast<int32_t>(r));
      return;
    }
    case ZQB_DT_DAYTIME_INTERVAL: {
      const int64_t n = a->AsDayTimeInterval();
      if (n == std::numeric_limits<int64_t>::min())
        result->RaiseRangeError(Int128ToText(-int128{n}), true);
      result->SetAsDayTimeInterval(n < 0 ? -n : n);
      return;
    }
    default:
      RaiseUnwritten(Token, argument);
  }
}

void TZQBExprEvaluator::EvaluateSign(TZQBExprToken* Token) {
  TZQBExprToken* argument = Token->Argument(0);
  EvaluateToken(argument);
  if (V(argument)->Null()) {
    V(Token)->SetNull(true);
    return;
  }
  const double x = V(argument)->AsDouble();
  // Both comparisons are false for 0 and also for NaN, so both give 0.
  V(Token)->SetAsInteger(x < 0 ? -1 : (x > 0 ? 1 : 0));
}

void TZQBExprEvaluator::EvaluateCeilingFloor(TZQBExprToken* Token) {
  TZQBExprToken* argument = Token->Argument(0);
  TZQBValue* result = V(Token);
  EvaluateToken(argument);
  if (V(argument)->Null()) {
    result->SetNull(true);
    return;
  }
  const double x = V(argument)->AsDouble();
  int64_t r = 0;
  // The helpers raise their own range error without a value; it is replaced by one of the result
  // value that carries the argument's text.
  try {
    r = Token->TokenOperator == toCEILING ? CeilingOfFloat(x) : FloorOfFloat(x);
  } catch (const EZQBRangeError&) {
    result->RaiseRangeError(FloatText(x), true);
  }
  result->SetAsLargeInt(r);
}

void TZQBExprEvaluator::EvaluateRoundTruncate(TZQBExprToken* Token) {
  TZQBExprToken* argument = Token->Argument(0);
  TZQBValue* result = V(Token);
  EvaluateToken(argument);
  TZQBValue* a = V(argument);
  if (a->Null()) {
    result->SetNull(true);
    return;
  }
  // A missing second argument means 0 places, whereas one that is NULL makes the whole result
  // NULL.
  int32_t places = 0;
  if (Token->NumArguments() > 1 && Token->Argument(1) != nullptr) {
    TZQBExprToken* placesToken = Token->Argument(1);
    EvaluateToken(placesToken);
    if (V(placesToken)->Null()) {
      result->SetNull(true);
      return;
    }
    places = V(placesToken)->AsInteger();
  }
  const bool round = Token->TokenOperator == toROUND;
  switch (argument->DataType()) {
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER:
    case ZQB_DT_BIGINT:
      // Integers have no places to cut and negative places are not applied, so ROUND(1234, -2)
      // returns 1234.
      result->SetAsLargeInt(a->AsLargeInt());
      return;
    case ZQB_DT_FLOAT: {
      // Places are held between 0 and 20 for a Float: -3 becomes 0 and 25 becomes 20. For a
      // Decimal only the lower limit is applied here.
      const int32_t n = places > 20 ? 20 : (places < 1 ? 0 : places);
      const double x = a->AsDouble();
      result->SetAsDouble(round ? RoundFloat(x, n) : TruncateFloat(x, n));
      return;
    }
    case ZQB_DT_DECIMAL: {
      const int32_t n = places < 1 ? 0 : places;
      const int64_t x = a->AsCurrency();
      int64_t r = x;
      try {
        r = round ? RoundCurrency(x, n) : TruncateCurrency(x, n);
      } catch (const EZQBRangeError&) {
        result->RaiseRangeError(ScaledToText(x), true);
      }
      result->SetAsCurrency(r);
      return;
    }
    default:
      RaiseUnwritten(Token, argument);
  }
}

void TZQBExprEvaluator::EvaluateTwoArgumentMath(TZQBExprToken* Token) {
  TZQBExprToken* first = Token->Argument(0);
  TZQBExprToken* second = Token->Argument(1);
  TZQBValue* result = V(Token);
  EvaluateToken(first);
  EvaluateToken(second);
  if (V(first)->Null() || V(second)->Null()) {
    result->SetNull(true);
    return;
  }
  const double x = V(first)->AsDouble();
  const double y = V(second)->AsDouble();
  // Stands outside the try block, so an error raised by ArcTangent2 is passed on, while one from
  // RaiseToPower becomes NULL.
  if (Token->TokenOperator == toATAN2) {
    result->SetAsDouble(ArcTangent2(x, y));
    return;
  }
  try {
    result->SetAsDouble(RaiseToPower(x, y));
  } catch (const EZQBMathError&) {
    result->SetNull(true);  // outside the domain (or overflow): NULL
  }
}

void TZQBExprEvaluator::EvaluatePi(TZQBExprToken* Token) {
  V(Token)->SetAsDouble(3.141592653589793);
}

uint64_t TZQBExprEvaluator::NextRandom() {
  while (FRandomState == 0) zqbpl::RandomBytes(&FRandomState, sizeof FRandomState);
  // The three shifts map 0 to 0, so a zero state would yield 0 forever. The loop above draws
  // random bytes until the state is nonzero, which also seeds the generator on first use.
  FRandomState ^= FRandomState >> 12;
  FRandomState ^= FRandomState << 25;
  FRandomState ^= FRandomState >> 27;
  return FRandomState * 2685821657736338717ULL;
}

void TZQBExprEvaluator::EvaluateRand(TZQBExprToken* Token) {
  TZQBValue* result = V(Token);
  // A limit that is present but NULL falls through to the form without a limit.
  if (Token->NumArguments() > 0 && Token->Argument(0) != nullptr) {
    TZQBExprToken* limit = Token->Argument(0);
    EvaluateToken(limit);
    if (!V(limit)->Null()) {
      const int64_t n = V(limit)->AsLargeInt();
      // RAND(6) gives a whole number from 0 to 5, stored as a double. A limit of 0 or below gives
      // 0 and does not advance the generator.
      const uint64_t r = n > 0 ? NextRandom() % static_cast<uint64_t>(n) : 0;
      result->SetAsDouble(static_cast<double>(r));
      return;
    }
  }
  // Keeps the upper 53 bits, as many as a double holds exactly, and scales them by 2 to the power
  // -53. The result is at least 0 and below 1.
  result->SetAsDouble(static_cast<double>(NextRandom() >> 11) * 0x1.0p-53);
}

// ---- String functions --------------------------------------------------------------

void TZQBExprEvaluator::EvaluateConcat(TZQBExprToken* Token) {
  TZQBExprToken* first = Token->Argument(0);
  TZQBExprToken* second = Token->Argument(1);
  EvaluateToken(first);
  EvaluateToken(second);
  // One NULL operand makes the whole text NULL, but both operands have been evaluated by then.
  if (V(first)->Null() || V(second)->Null()) {
    V(Token)->SetNull(true);
    return;
  }
  V(Token)->SetAsString(V(first)->AsString() + V(second)->AsString());
}

void TZQBExprEvaluator::EvaluateLength(TZQBExprToken* Token) {
  TZQBExprToken* argument = Token->Argument(0);
  EvaluateToken(argument);
  // The length of NULL is 0 here and not NULL.
  V(Token)->SetAsInteger(V(argument)->Null() ? 0 : V(argument)->Length());
}

void TZQBExprEvaluator::EvaluateCase(TZQBExprToken* Token) {
  TZQBExprToken* argument = Token->Argument(0);
  EvaluateToken(argument);
  if (V(argument)->Null()) {
    V(Token)->SetNull(true);
    return;
  }
  // The argument's collation selects the rules for the case change, not that of the result node.
  const uint32_t collation = static_cast<uint32_t>(argument->Collation);
  const std::u16string text = V(argument)->AsString();
  V(Token)->SetAsString(Token->TokenOperator == toUPPER ? CollatedUpperCase(collation, text)
                                                        : CollatedLowerCase(collation, text));
}

void TZQBExprEvaluator::EvaluateLeftRight(TZQBExprToken* Token) {
  TZQBExprToken* text = Token->Argument(0);
  TZQBExprToken* count = Token->Argument(1);
  TZQBValue* result = V(Token);
  EvaluateToken(text);
  if (V(text)->Null()) {
    result->SetNull(true);
    return;
  }
  EvaluateToken(count);
  if (V(count)->Null()) {
    result->SetNull(true);
    return;
  }
  const std::u16string s = V(text)->AsString();
  const int64_t n = V(count)->AsLargeInt();
  // The negative case is handled first, which makes the cast to unsigned valid; the count is then
  // limited to the text's length. LEFT('abc', 10) is 'abc' and LEFT('abc', -1) is empty.
  const size_t take = n < 0 ? 0 : (static_cast<uint64_t>(n) > s.size() ? s.size() : size_t(n));
  result->SetAsString(Token->TokenOperator == toLEFT ? s.substr(0, take)
                                                     : s.substr(s.size() - take));
}

void TZQBExprEvaluator::EvaluateSubstring(TZQBExprToken* Token) {
  TZQBExprToken* text = Token->Argument(0);
  TZQBValue* result = V(Token);
  EvaluateToken(text);
  if (V(text)->Null()) {
    result->SetNull(true);
    return;
  }
  TZQBExprToken* startToken = Token->Argument(1);
  EvaluateToken(startToken);
  if (V(startToken)->Null()) {
    result->SetNull(true);
    return;
  }
  const std::u16string s = V(text)->AsString();
  const int64_t length = static_cast<int64_t>(s.size());
  int64_t start = V(startToken)->AsLargeInt();
  // A start below 1 is moved to 1 and the count is not shortened for it: SUBSTRING('abcdef', 0, 3)
  // gives 'abc'.
  if (start < 1) start = 1;
  int64_t count = length - start + 1;
  if (Token->NumArguments() > 2 && Token->Argument(2) != nullptr) {
    TZQBExprToken* countToken = Token->Argument(2);
    EvaluateToken(countToken);
    if (V(countToken)->Null()) {
      result->SetNull(true);
      return;
    }
    count = V(countToken)->AsLargeInt();
  }
  if (count < 0) count = 0;
  // A start behind the end gives an empty text and not NULL. The test must precede substr, which
  // throws when the position is beyond the length.
  if (start > length) {
    result->SetAsString(std::u16string());
    return;
  }
  // With 'abcdef', start 5 and count 10 there are 2 units left, so the result is 'ef'. Positions
  // count from 1, hence the subtraction in the call.
  const int64_t available = length - start + 1;
  result->SetAsString(s.substr(static_cast<size_t>(start - 1),
                               static_cast<size_t>(count < available ? count : available)));
}

void TZQBExprEvaluator::EvaluatePosOccurs(TZQBExprToken* Token) {
  TZQBExprToken* sub = Token->Argument(0);
  TZQBExprToken* text = Token->Argument(1);
  EvaluateToken(sub);
  EvaluateToken(text);
  // A NULL text (or a NULL searched text) gives 0.
  if (V(text)->Null() || V(sub)->Null()) {
    V(Token)->SetAsInteger(0);
    return;
  }
  const std::u16string s = V(text)->AsString();
  const std::u16string part = V(sub)->AsString();
  // Argument 0 is the text looked for and argument 1 the text searched; the same order is passed
  // on to both helpers.
  V(Token)->SetAsInteger(Token->TokenOperator == toPOS ? TextPos(part, s)
                                                       : CountOccurrences(part, s));
}

void TZQBExprEvaluator::EvaluateReplace(TZQBExprToken* Token) {
  TZQBExprToken* oldText = Token->Argument(0);
  TZQBExprToken* newText = Token->Argument(1);
  TZQBExprToken* text = Token->Argument(2);
  EvaluateToken(oldText);
  EvaluateToken(newText);
  EvaluateToken(text);
  // The arguments come as old text, new text and searched text, while ReplaceText takes the
  // searched text first.
  if (V(oldText)->Null() || V(newText)->Null() || V(text)->Null()) {
    V(Token)->SetNull(true);
    return;
  }
  V(Token)->SetAsString(
      ReplaceText(V(text)->AsString(), V(oldText)->AsString(), V(newText)->AsString(), false));
}

void TZQBExprEvaluator::EvaluateRepeat(TZQBExprToken* Token) {
  TZQBExprToken* text = Token->Argument(0);
  TZQBExprToken* count = Token->Argument(1);
  TZQBValue* result = V(Token);
  EvaluateToken(text);
  if (V(text)->Null()) {
    result->SetNull(true);
    return;
  }
  // The count is evaluated only when the text is not NULL.
  EvaluateToken(count);
  if (V(count)->Null()) {
    result->SetNull(true);
    return;
  }
  result->SetAsString(RepeatString(V(text)->AsString(), V(count)->AsInteger()));
}

void TZQBExprEvaluator::EvaluateQuotedStr(TZQBExprToken* Token) {
  TZQBExprToken* text = Token->Argument(0);
  TZQBValue* result = V(Token);
  // An absent, NULL or empty quote argument gives the apostrophe.
  char16_t quote = u'\'';
  if (Token->NumArguments() > 1 && Token->Argument(1) != nullptr) {
    TZQBExprToken* quoteToken = Token->Argument(1);
    // The quote argument is evaluated before the text, and even when the text turns out to be
    // NULL. Only its first unit is used.
    EvaluateToken(quoteToken);
    if (!V(quoteToken)->Null()) {
      const std::u16string q = V(quoteToken)->AsString();
      if (!q.empty()) quote = q[0];
    }
  }
  EvaluateToken(text);
  if (V(text)->Null()) {
    result->SetNull(true);
    return;
  }
  result->SetAsString(QuoteString(V(text)->AsString(), quote));
}

void TZQBExprEvaluator::EvaluateTrim(TZQBExprToken* Token) {
  TZQBExprToken* chars = Token->Argument(0);
  TZQBExprToken* text = Token->Argument(1);
  TZQBValue* result = V(Token);
  EvaluateToken(chars);
  EvaluateToken(text);
  if (V(text)->Null() || V(chars)->Null()) {
    result->SetNull(true);
    return;
  }
  const std::u16string s = V(text)->AsString();
  const std::u16string trim = V(chars)->AsString();
  const TZQBTokenOperator op = Token->TokenOperator;
  // A single character is trimmed by the character helpers. An empty or longer text goes to the
  // string helpers, which take it as a whole argument.
  if (trim.size() == 1) {
    const char16_t c = trim[0];
    result->SetAsString(op == toTRIMBOTH      ? TrimChar(s, c)
                        : op == toTRIMLEADING ? TrimLeadingChar(s, c)
                                              : TrimTrailingChar(s, c));
  } else {
    result->SetAsString(op == toTRIMBOTH      ? TrimString(s, trim)
                        : op == toTRIMLEADING ? TrimLeadingString(s, trim)
                                              : TrimTrailingString(s, trim));
  }
}

// ---- Date and time functions ---------------------------------------------------------

void TZQBExprEvaluator::EvaluateCurrentDateTime(TZQBExprToken* Token) {
  // CURRENT_... (UTC) carries one constant argument.
  const bool utc = Token->NumArguments() > 0 && Token->Argument(0) != nullptr;
  TZQBValue* result = V(Token);
  switch (Token->TokenOperator) {
    case toCURDATE:
      result->SetAsDate(CurrentDate(utc));
      break;
    case toCURTIME:
      result->SetAsTime(CurrentTime(utc));
      break;
    default:
      result->SetAsTimeStamp(CurrentTimeStamp(utc));
      break;
  }
}

void TZQBExprEvaluator::EvaluateCurrentGUID(TZQBExprToken* Token) {
  V(Token)->SetAsString(NewGUIDString());
}

void TZQBExprEvaluator::EvaluateExtract(TZQBExprToken* Token) {
  TZQBExprToken* source = Token->Argument(0);
  TZQBValue* result = V(Token);
  EvaluateToken(source);
  TZQBValue* a = V(source);
  if (a->Null()) {
    result->SetNull(true);
    return;
  }
  const int32_t dt = source->DataType();
  const int32_t subType = source->SubType();
  // A timestamp sets both flags, so it can serve date and time fields alike. Intervals set neither
  // and are handled by type in the branches below.
  const bool hasDate = dt == ZQB_DT_DATE || dt == ZQB_DT_TIMESTAMP;
  const bool hasTime = dt == ZQB_DT_TIME || dt == ZQB_DT_TIMESTAMP;
  // Evaluated only when a branch calls them, so the conversion from a timestamp happens for the
  // part that is actually needed.
  auto date = [&]() { return dt == ZQB_DT_DATE ? a->AsDate() : TimeStampToDate(a->AsTimeStamp()); };
  auto time = [&]() { return dt == ZQB_DT_TIME ? a->AsTime() : TimeStampToTime(a->AsTimeStamp()); };
  int64_t r = 0;
  bool written = true;
  switch (Token->TokenOperator) {
    case toEXTRACTYEAR:
      if (hasDate)
        r = DecodeDateValue(date()).Year;
      else if (dt == ZQB_DT_YEARMONTH_INTERVAL)
        r = DecodeYearMonthInterval(a->AsYearMonthInterval(), subType).Years;
      else
        written = false;
      break;
    case toEXTRACTMONTH:
      if (hasDate)
        r = DecodeDateValue(date()).Month;
      else if (dt == ZQB_DT_YEARMONTH_INTERVAL)
        r = DecodeYearMonthInterval(a->AsYearMonthInterval(), subType).Months;
      else
        written = false;
      break;
    case toEXTRACTDAY:
      if (hasDate)
        r = DecodeDateValue(date()).Day;
      else if (dt == ZQB_DT_DAYTIME_INTERVAL)
        r = DecodeDayTimeInterval(a->AsDayTimeInterval(), subType).Days;
      else
        written = false;
      break;
    case toEXTRACTHOUR:
    case toEXTRACTMINUTE:
    case toEXTRACTSECOND:
    case toEXTRACTMSECOND: {
      const TZQBTokenOperator op = Token->TokenOperator;
      if (hasTime) {
        const TZQBTimeParts parts = DecodeTimeValue(time());
        r = op == toEXTRACTHOUR     ? parts.Hour
            : op == toEXTRACTMINUTE ? parts.Minute
            : op == toEXTRACTSECOND ? parts.Second
                                    : parts.MSecond;
      } else if (dt == ZQB_DT_DAYTIME_INTERVAL) {
        const TZQBDayTimeParts parts = DecodeDayTimeInterval(a->AsDayTimeInterval(), subType);
        r = op == toEXTRACTHOUR     ? parts.Hours
            : op == toEXTRACTMINUTE ? parts.Minutes
            : op == toEXTRACTSECOND ? parts.Seconds
                                    : parts.MSeconds;
      } else {
        written = false;
      }
      break;
    }
    case toEXTRACTDAYOFWEEK:
      written = hasDate;
      if (written) r = GetDayOfWeek(date());
      break;
    case toEXTRACTDAYOFYEAR:
      written = hasDate;
      if (written) r = GetDayOfYear(date());
      break;
    default:  // toEXTRACTWEEK
      written = hasDate;
      if (written) r = GetWeekOfYear(date());
      break;
  }
  if (!written) RaiseUnwritten(Token, source);
  // All date fields fit 32 bits, but a field of an interval may be larger; it then takes the
  // 64-bit setter, which checks the node's type.
  if (FitsInt32(r))
    result->SetAsInteger(static_cast<int32_t>(r));
  else
    result->SetAsLargeInt(r);
}

// ---- Conditional functions -------------------------------------------------------------

void TZQBExprEvaluator::EvaluateICase(TZQBExprToken* Token) {
  TZQBValue* result = V(Token);
  TZQBExprToken* conditions = Token->Argument(0);
  TZQBExprToken* results = Token->Argument(1);
  const int32_t count = conditions != nullptr ? conditions->NumArguments() : 0;
  // Conditions and results are two parallel lists, joined by the index. They are tested in order,
  // and only the branch of the first one that holds is evaluated.
  for (int32_t i = 0; i < count; ++i) {
    TZQBExprToken* condition = conditions->Argument(i);
    if (condition == nullptr) continue;
    // The ELSE branch is marked by toDEFAULT in place of a condition. It holds without evaluation,
    // so entries after it would not be reached.
    bool chosen = condition->TokenOperator == toDEFAULT;
    if (!chosen) {
      // An unknown condition does not choose its branch; the search goes on with the next one.
      chosen = EvaluateTruth(condition) == kTrue;
    }
    if (!chosen) continue;
    TZQBExprToken* branch =
        results != nullptr && i < results->NumArguments() ? results->Argument(i) : nullptr;
    // A chosen condition without a result leaves the loop, and the line after it sets NULL, as it
    // does when nothing was chosen.
    if (branch == nullptr) break;
    EvaluateToken(branch);
    AssignResult(result, V(branch));  // a NULL result makes the CASE NULL
    return;
  }
  result->SetNull(true);
}

void TZQBExprEvaluator::EvaluateIIf(TZQBExprToken* Token) {
  TZQBExprToken* condition = Token->Argument(0);
  EvaluateToken(condition);
  // A NULL condition counts as not met and selects argument 2. The branch not taken is not
  // evaluated, so an error in it does not appear.
  const bool holds = !V(condition)->Null() && V(condition)->AsBoolean();
  TZQBExprToken* branch = Token->Argument(holds ? 1 : 2);
  EvaluateToken(branch);
  V(Token)->Assign(V(branch));
}

void TZQBExprEvaluator::EvaluateIfNull(TZQBExprToken* Token) {
  TZQBExprToken* tested = Token->Argument(0);
  EvaluateToken(tested);
  // A function of three arguments: the second is the answer for NULL, the third the answer
  // otherwise. The tested value itself is not returned.
  TZQBExprToken* branch = Token->Argument(V(tested)->Null() ? 1 : 2);
  EvaluateToken(branch);
  V(Token)->Assign(V(branch));
}

void TZQBExprEvaluator::EvaluateCoalesce(TZQBExprToken* Token) {
  TZQBValue* result = V(Token);
  // NULL is set in advance, so an argument list without a usable value needs no further step.
  // Evaluation stops at the first argument that is not NULL.
  result->SetNull(true);
  for (int32_t i = 0; i < Token->NumArguments(); ++i) {
    TZQBExprToken* argument = Token->Argument(i);
    if (argument == nullptr) continue;
    EvaluateToken(argument);
    if (!V(argument)->Null()) {
      result->Assign(V(argument));
      return;
    }
  }
}

void TZQBExprEvaluator::EvaluateNullIf(TZQBExprToken* Token) {
  TZQBExprToken* first = Token->Argument(0);
  TZQBExprToken* second = Token->Argument(1);
  EvaluateToken(first);
  EvaluateToken(second);
  TZQBValue* a = V(first);
  TZQBValue* b = V(second);
  // Equality can hold only when both are present, so a NULL on either side returns the first
  // argument as it is.
  if (!a->Null() && !b->Null() &&
      a->CompareInPlace(b, Token->PartialLength, false, first->Collation) == 0)
    V(Token)->SetNull(true);
  else
    V(Token)->Assign(a);
}

// ---- CAST ------------------------------------------------------------------------------------

// Argument layout: 0 value, 1 target type (not read), 2 date format, 3 time
// format (its arguments 0 and 1: the AM and PM texts), 4 decimal separator,
// 5 Boolean texts (its arguments 0 and 1: the True and False texts); 2..5
// are nil when their clause is missing.
void TZQBExprEvaluator::EvaluateCast(TZQBExprToken* Token) {
  TZQBValue* result = V(Token);
  TZQBExprToken* source = Token->Argument(0);
  EvaluateToken(source);
  TZQBValue* a = V(source);
  if (a->Null()) {
    result->SetNull(true);
    return;
  }
  auto argument = [Token](int32_t Index) -> TZQBExprToken* {
    return Index < Token->NumArguments() ? Token->Argument(Index) : nullptr;
  };
  TZQBExprToken* dateToken = argument(2);
  TZQBExprToken* timeToken = argument(3);
  TZQBExprToken* decimalToken = argument(4);
  TZQBExprToken* booleanToken = argument(5);
  // Without a format clause the value layer converts by its own rules. As soon as one clause is
  // given, the others take the defaults listed below.
  if (dateToken == nullptr && timeToken == nullptr && decimalToken == nullptr &&
      booleanToken == nullptr) {
    result->Assign(a);
    return;
  }
  // The text of an optional clause token (its default when NULL or absent).
  auto text = [this](TZQBExprToken* Clause, const char16_t* Default) -> std::u16string {
    // A missing clause token and a token that evaluates to NULL both lead to the default.
    if (Clause == nullptr) return Default;
    EvaluateToken(Clause);
    return V(Clause)->Null() ? std::u16string(Default) : V(Clause)->AsString();
  };
  auto subText = [&](TZQBExprToken* Clause, int32_t Index,
                     const char16_t* Default) -> std::u16string {
    // The AM, PM, True and False texts are arguments of their clause token. A clause given without
    // them falls back to the default texts.
    if (Clause == nullptr || Index >= Clause->NumArguments()) return Default;
    return text(Clause->Argument(Index), Default);
  };
  const std::u16string dateFormatText = text(dateToken, u"yyyy-mm-dd");
  const std::u16string timeFormatText = text(timeToken, u"hh:mm:ss.zzz");
  const std::u16string amText = subText(timeToken, 0, u"AM");
  const std::u16string pmText = subText(timeToken, 1, u"PM");
  // An empty separator argument keeps the default.
  const std::u16string separator = text(decimalToken, u".");
  const char16_t decimalChar = separator.empty() ? u'.' : separator[0];
  const std::u16string trueText = subText(booleanToken, 0, u"TRUE");
  const std::u16string falseText = subText(booleanToken, 1, u"FALSE");
  TZQBDateFormat dateFormat;
  TZQBTimeFormat timeFormat;
  // Both formats are parsed whenever a clause is present, even if the target needs neither,
  // because the branches below share them.
  ParseDateFormat(dateFormat, dateFormatText);
  ParseTimeFormat(timeFormat, timeFormatText, amText, pmText);

  const int32_t target = Token->DataType();
  const int32_t from = source->DataType();
  // Writing text and reading text are separate directions. For a text target the source type
  // selects the formatter; otherwise the target type selects the reader.
  if (target == ZQB_DT_CHAR || (target == ZQB_DT_BLOB && Token->SubType() == ZQB_ST_CLOB)) {
    switch (from) {
      case ZQB_DT_BOOLEAN:
        result->SetAsString(BooleanToFormattedText(a->AsBoolean(), trueText, falseText));
        return;
      case ZQB_DT_FLOAT:
        result->SetAsString(FloatToFormattedText(a->AsDouble(), decimalChar));
        return;
      case ZQB_DT_DECIMAL:
        result->SetAsString(CurrencyToFormattedText(a->AsCurrency(), decimalChar));
        return;
      case ZQB_DT_DATE:
        result->SetAsString(DateToFormattedText(a->AsDate(), dateFormat));
        return;
      case ZQB_DT_TIME:
        result->SetAsString(TimeToFormattedText(a->AsTime(), timeFormat));
        return;
      case ZQB_DT_TIMESTAMP:
        result->SetAsString(TimeStampToFormattedText(a->AsTimeStamp(), dateFormat, timeFormat));
        return;
      default:
        // Sources that the format clauses say nothing about, integers for example, use their
        // ordinary text.
        result->SetAsString(a->AsString());
        return;
    }
  }
  // Reading text in the formats: text that cannot be read raises 1011.
  bool read = true;
  std::u16string sourceText;
  switch (target) {
    case ZQB_DT_BOOLEAN: {
      sourceText = a->AsString();
      bool b = false;
      // The Try functions report failure by their result, so nothing is stored for an unreadable
      // text and the common error after the switch can name it.
      read = TryFormattedTextToBoolean(sourceText, trueText, falseText, b);
      if (read) result->SetAsBoolean(b);
      break;
    }
    case ZQB_DT_FLOAT: {
      sourceText = a->AsString();
      double d = 0;
      read = TryFormattedTextToFloat(sourceText, decimalChar, d);
      if (read) result->SetAsDouble(d);
      break;
    }
    case ZQB_DT_DECIMAL: {
      sourceText = a->AsString();
      int64_t c = 0;
      read = TryFormattedTextToCurrency(sourceText, decimalChar, c);
      if (read) result->SetAsCurrency(c);
      break;
    }
    case ZQB_DT_DATE: {
      sourceText = a->AsString();
      int32_t d = 0;
      read = TryFormattedTextToDate(sourceText, dateFormat, d);
      if (read) result->SetAsDate(d);
      break;
    }
    case ZQB_DT_TIME: {
      sourceText = a->AsString();
      int32_t t = 0;
      read = TryFormattedTextToTime(sourceText, timeFormat, t);
      if (read) result->SetAsTime(t);
      break;
    }
    case ZQB_DT_TIMESTAMP: {
      sourceText = a->AsString();
      int64_t ts = 0;
      read = TryFormattedTextToTimeStamp(sourceText, dateFormat, timeFormat, ts);
      if (read) result->SetAsTimeStamp(ts);
      break;
    }
    default:
      // Targets without a formatted reader ignore the clauses and are assigned as if there were
      // none.
      result->Assign(a);
      return;
  }
  if (!read) result->RaiseConversionError(sourceText, true);
}

// ---- Aggregate results ----------------------------------------------------------------------

void TZQBExprEvaluator::EvaluateAvg(TZQBExprToken* Token) {
  TZQBValue* result = V(Token);
  if (Token->NumArguments() < 3 || Token->Argument(1) == nullptr || Token->Argument(2) == nullptr)
    RaiseUnwritten(Token, nullptr);  // no running sum and count to read
  TZQBExprToken* sumToken = Token->Argument(1);
  TZQBExprToken* countToken = Token->Argument(2);
  // Argument 1 holds the running sum and argument 2 the running count; argument 0 is not read
  // here. Both have been accumulated elsewhere, and this method only forms the quotient.
  EvaluateToken(sumToken);
  EvaluateToken(countToken);
  TZQBValue* sum = V(sumToken);
  if (sum->Null()) {
    result->SetNull(true);
    return;
  }
  // A NULL count is taken as 0, and each branch answers 0 for it instead of dividing.
  const int64_t count = V(countToken)->Null() ? 0 : V(countToken)->AsLargeInt();
  switch (sumToken->DataType()) {
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER:
    case ZQB_DT_BIGINT:
      // The integer average is truncated towards zero: a sum of 7 over 2 rows gives 3. A Decimal
      // sum is rounded to the nearest count instead.
      result->SetAsLargeInt(count == 0 ? 0 : sum->AsLargeInt() / count);
      return;
    case ZQB_DT_FLOAT:
      result->SetAsDouble(count == 0 ? 0.0 : sum->AsDouble() / static_cast<double>(count));
      return;
    case ZQB_DT_DECIMAL:
      result->SetAsCurrency(
          count == 0 ? 0 : static_cast<int64_t>(DivideHalfAway(sum->AsCurrency(), count)));
      return;
    case ZQB_DT_YEARMONTH_INTERVAL:
      result->SetAsYearMonthInterval(
          count == 0 ? 0 : static_cast<int32_t>(sum->AsYearMonthInterval() / count));
      return;
    case ZQB_DT_DAYTIME_INTERVAL:
      result->SetAsDayTimeInterval(count == 0 ? 0 : sum->AsDayTimeInterval() / count);
      return;
    default:
      RaiseUnwritten(Token, sumToken);
  }
}

void TZQBExprEvaluator::EvaluateStdDev(TZQBExprToken* Token) {
  TZQBValue* result = V(Token);
  if (Token->NumArguments() < 4 || Token->Argument(1) == nullptr || Token->Argument(2) == nullptr ||
      Token->Argument(3) == nullptr)
    RaiseUnwritten(Token, nullptr);
  TZQBExprToken* sumToken = Token->Argument(1);
  TZQBExprToken* squaresToken = Token->Argument(2);
  TZQBExprToken* countToken = Token->Argument(3);
  // Sum, sum of squares and count are the running values from which the deviation is computed
  // without a second pass over the rows.
  EvaluateToken(sumToken);
  EvaluateToken(squaresToken);
  EvaluateToken(countToken);
  if (V(sumToken)->Null() || V(squaresToken)->Null()) {
    result->SetNull(true);
    return;
  }
  const int64_t c = V(countToken)->Null() ? 0 : V(countToken)->AsLargeInt();
  // One row has no deviation, and the division by c - 1 below would be a division by zero.
  if (c == 1) {
    result->SetAsDouble(0.0);
    return;
  }
  const double sum = V(sumToken)->AsDouble();
  // For the values 1, 2 and 3 the sum is 6, the squares 14 and the count 3. q is 36 / 3 = 12, the
  // variance (14 - 12) / 2 = 1, and the result 1.
  const double q = c == 0 ? 0.0 : sum * sum / static_cast<double>(c);
  // Rounding can leave the variance slightly below 0: clamped.
  double variance = (V(squaresToken)->AsDouble() - q) / static_cast<double>(c - 1);
  // The negated test also replaces NaN by 0. For a count of 0 the divisor is -1, so a sum of
  // squares that is not negative ends here as well.
  if (!(variance > 0)) variance = 0;
  result->SetAsDouble(std::sqrt(variance));
}

void TZQBExprEvaluator::EvaluateRunSum(TZQBExprToken* Token) {
  TZQBValue* result = V(Token);
  if (Token->NumArguments() < 2 || Token->Argument(1) == nullptr) RaiseUnwritten(Token, nullptr);
  TZQBExprToken* sumToken = Token->Argument(1);
  EvaluateToken(sumToken);
  TZQBValue* sum = V(sumToken);
  // The node's own value is the memory of this function: it holds the total of the previous rows.
  // Nothing may clear it between rows, and a NULL sum leaves it untouched.
  if (sum->Null()) return;  // the running total stays
  // A NULL total means that no sum has arrived yet, so the first one is added to 0. Reset removes
  // the value, after which a new total starts.
  const bool empty = result->Null();
  // The node's type and not the sum's selects the arithmetic, because the total is read back from
  // the node in that same type.
  switch (Token->DataType()) {
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER: {
      // Added in 64 bits, then tested, so a total that outgrows 32 bits reaches the setter that
      // checks it and does not wrap.
      const int64_t total = (empty ? 0 : int64_t{result->AsInteger()}) + sum->AsInteger();
      if (FitsInt32(total))
        result->SetAsInteger(static_cast<int32_t>(total));
      else
        result->SetAsLargeInt(total);
      return;
    }
    case ZQB_DT_BIGINT: {
      const int64_t x = empty ? 0 : result->AsLargeInt();
      const int64_t y = sum->AsLargeInt();
      int64_t total = 0;
      // The total is stored only after the overflow test, with the exact 128-bit sum as the error
      // text.
      if (__builtin_add_overflow(x, y, &total))
        result->RaiseRangeError(Int128ToText(int128{x} + y), true);
      result->SetAsLargeInt(total);
      return;
    }
    case ZQB_DT_FLOAT:
      result->SetAsDouble((empty ? 0.0 : result->AsDouble()) + sum->AsDouble());
      return;
    case ZQB_DT_DECIMAL: {
      const int64_t x = empty ? 0 : result->AsCurrency();
      const int64_t y = sum->AsCurrency();
      int64_t total = 0;
      if (__builtin_add_overflow(x, y, &total))
        result->RaiseRangeError(ScaledToText(int128{x} + y), true);
      result->SetAsCurrency(total);
      return;
    }
    case ZQB_DT_YEARMONTH_INTERVAL: {
      const int64_t total =
          (empty ? 0 : int64_t{result->AsYearMonthInterval()}) + sum->AsYearMonthInterval();
      if (!FitsInt32(total)) result->RaiseRangeError(Int128ToText(total), true);
      result->SetAsYearMonthInterval(static_cast<int32_t>(total));
      return;
    }
    case ZQB_DT_DAYTIME_INTERVAL: {
      const int64_t x = empty ? 0 : result->AsDayTimeInterval();
      const int64_t y = sum->AsDayTimeInterval();
      int64_t total = 0;
      if (__builtin_add_overflow(x, y, &total))
        result->RaiseRangeError(Int128ToText(int128{x} + y), true);
      result->SetAsDayTimeInterval(total);
      return;
    }
    default:
      RaiseUnwritten(Token, sumToken);
  }
}

void TZQBExprEvaluator::EvaluateExistsFunction(TZQBExprToken* Token) {
  TZQBExprToken* query = Token->NumArguments() > 0 ? Token->Argument(0) : nullptr;
  // The query is evaluated before EvaluateExists looks at it. An absent query is passed on as
  // nullptr, so an override has to accept that.
  if (query != nullptr) EvaluateToken(query);
  EvaluateExists(query, Token);
}
