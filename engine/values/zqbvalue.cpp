// Typed values: the base TZQBValue (errors, null state, attribute writers,
// clearing, text form) and the contained and reference storage kinds. See
// zqbvalue.h for the raw stream layout and the null-state contract.
#include "engine/values/zqbvalue.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/values/zqbconvert.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbdatetime.h"
// Code-page conversion as the memory stream does it (NUL characters kept).
#include "platform/zqbpllocale.h"

namespace {

// The three places take the kind of thing, its name and the detail, in that order. RaiseValueError
// called with "value", "12" and a detail text reads "An error occurred with the value 12 (...)".
const char16_t kValueErrorTemplate[] = u"An error occurred with the %s %s (%s)";

// These are the two types whose raw stream begins with a stored count when the subtype is
// variable; a fixed subtype takes its length from the declaration instead. AddLengthPrefix relies
// on this to size the stream.
bool IsVariableCharOrBytes(int32_t DataType, int32_t SubType) {
  return (DataType == ZQB_DT_CHAR || DataType == ZQB_DT_BYTES) && SubType == ZQB_ST_VARIABLE;
}

// ANSI code page of a collation's locale (flag bits 20..23 cleared).
int32_t CollationCodePage(int32_t Collation) {
  // ClearCollationFlags changes its argument, so it gets a copy here and the caller's collation
  // keeps its flag bits.
  uint32_t locale = static_cast<uint32_t>(Collation);
  ClearCollationFlags(locale);
  return static_cast<int32_t>(TZQBEnvironment::LocaleToCodePage(locale));
}

// Text form of the types 4 to 14: Decimal without fixed decimals, Time and
// Timestamp in the 24-hour form, intervals in the value's own subtype.
std::u16string NumberText(TZQBValue& Value) {
  // AsString sends every type here that it does not read as text or bytes itself, so a data type
  // without a case below ends in the conversion error.
  switch (Value.DataType()) {
    case ZQB_DT_BOOLEAN:
      return BooleanToText(Value.GetBoolean());
    case ZQB_DT_SMALLINT:
      return IntToString(Value.GetSmallInt());
    case ZQB_DT_INTEGER:
      return IntToString(Value.GetInteger());
    case ZQB_DT_BIGINT:
      return LargeIntToString(Value.GetLargeInt());
    case ZQB_DT_FLOAT:
      return FloatToText(Value.GetDouble());
    case ZQB_DT_DECIMAL:
      return CurrencyToText(Value.GetCurrency(), 0);
    case ZQB_DT_DATE:
      return DateToText(Value.GetInteger());
    case ZQB_DT_TIME:
      return TimeToText(Value.GetInteger(), true);
    case ZQB_DT_TIMESTAMP:
      return TimeStampToText(Value.GetLargeInt(), true);
    case ZQB_DT_YEARMONTH_INTERVAL:
      return YearMonthIntervalToText(Value.GetInteger(), Value.SubType());
    case ZQB_DT_DAYTIME_INTERVAL:
      return DayTimeIntervalToText(Value.GetLargeInt(), Value.SubType());
    default:
      break;
  }
  // IncludeValue must not matter here: RaiseConversionError takes its name from the text it is
  // given and never calls AsString. The range and truncation raisers do call AsString, and
  // AsString leads back to this function.
  Value.RaiseConversionError(std::u16string(), false);
  return std::u16string();  // not reached: the raisers always throw
}

// Restores a stream's position when a large-object slot is done with it.
class TStreamPositionKeeper {
 public:
  explicit TStreamPositionKeeper(TZQBMemoryStream& Stream)
      : FStream(Stream), FPosition(Stream.Position()) {}
  // The old position is cut to the present size because the slot may have shrunk in between:
  // position 10 in a stream that now holds 4 bytes comes back as 4. Being a destructor, it also
  // runs when the work on the slot ends in an exception.
  ~TStreamPositionKeeper() { FStream.Position(std::min(FPosition, FStream.Size())); }
  TStreamPositionKeeper(const TStreamPositionKeeper&) = delete;
  TStreamPositionKeeper& operator=(const TStreamPositionKeeper&) = delete;

 private:
  TZQBMemoryStream& FStream;
  int32_t FPosition;
};

}  // namespace

// ---- TZQBValue --------------------------------------------------------------

TZQBValue::TZQBValue(int32_t CharacterSetToUse) : FCharacterSet(CharacterSetToUse) {
  // The slot key is renewed wherever the data type or the slot binding changes: here, in
  // SetDataType and in BindSlot. CompareSlots picks the direct comparison of fixed-width values by
  // that key alone, so a new place that changes FDataType must renew it too.
  RefreshSlotKey();
}

TZQBValue::~TZQBValue() = default;

// Every raiser below ends here, and this always throws, so code after a call to one of them does
// not run.
void TZQBValue::RaiseValueError(std::u16string_view Kind, std::u16string_view Name,
                                std::u16string_view Detail) {
  throw EZQBException(ZQB_VALUE_ERROR, FormatMessageText(kValueErrorTemplate, {Kind, Name, Detail}));
}

std::u16string TZQBValue::TruncationErrorDetail(const std::u16string& ValueText,
                                                bool IncludeValue) {
  return IncludeValue ? FormatMessageText(u"The value %s would result in truncation", {ValueText})
                      : std::u16string(u"The value would result in truncation");
}

std::u16string TZQBValue::RangeErrorDetail(const std::u16string& ValueText,
                                           bool IncludeValue) const {
  const std::u16string typeName = RangeTypeName();
  return IncludeValue
             ? FormatMessageText(
                   u"The value %s is out of the range of permissible values for the %s type",
                   {ValueText, typeName})
             : FormatMessageText(
                   u"The value is out of the range of permissible values for the %s type",
                   {typeName});
}

std::u16string TZQBValue::ConversionErrorDetail(const std::u16string& ValueText,
                                                bool IncludeValue) {
  return IncludeValue
             ? FormatMessageText(u"A conversion error occurred with the value %s", {ValueText})
             : std::u16string(u"A conversion error occurred with the value");
}

// A plain value has no name: a writer's error names the stored value, a
// reader's the text it read.
void TZQBValue::RaiseTruncationError(const std::u16string& ValueText, bool IncludeValue) {
  // The detail is built first and the name second. With IncludeValue the name is what the value
  // holds at this moment, so a writer has to raise before it stores anything if the message is to
  // name the old contents.
  const std::u16string detail = TruncationErrorDetail(ValueText, IncludeValue);
  RaiseValueError(u"value", IncludeValue ? AsString() : ValueText, detail);
}

void TZQBValue::RaiseRangeError(const std::u16string& ValueText, bool IncludeValue) {
  const std::u16string detail = RangeErrorDetail(ValueText, IncludeValue);
  RaiseValueError(u"value", IncludeValue ? AsString() : ValueText, detail);
}

// Unlike the other two raisers, this one names the text it was given whether or not IncludeValue
// is set: a value that cannot be converted may have no text form to show.
void TZQBValue::RaiseConversionError(const std::u16string& ValueText, bool IncludeValue) {
  RaiseValueError(u"value", ValueText, ConversionErrorDetail(ValueText, IncludeValue));
}

void TZQBValue::SetDataType(int32_t Value) {
  FDataType = Value;
  RefreshSlotKey();
}

void TZQBValue::SetSubType(int32_t Value) { FSubType = Value; }

void TZQBValue::SetScale(int32_t Value) { FScale = Value; }

// The code page is derived from the collation and has to follow it, since the 8-bit text readers
// and writers pass FCodePage and not the collation. An override therefore ends by calling this
// method, as the one of TZQBContainedValue does.
void TZQBValue::SetCollation(int32_t Value) {
  FCollation = Value;
  FCodePage = CollationCodePage(Value);
}

// A single value has no parts, so the question whether any of it is null is the plain null test.
bool TZQBValue::GetAnyNull() { return GetNull(); }

int32_t TZQBValue::GetMemorySize() {
  return static_cast<int32_t>(sizeof(TZQBValue)) + StringByteSize(FString1) +
         StringByteSize(FString2);
}

// Going to null first writes the type's zero or empty contents and sets the flag last, so the
// value ends as null whatever the setters called by Clear do. Leaving null changes just the flag:
// the contents stay as they were until the caller stores new ones.
void TZQBValue::SetNull(bool Value) {
  if (Value == GetNull()) return;
  if (Value) Clear();
  SetNullFlag(Value);
}

// Writes zero or empty contents through the same setters that a caller uses, so each storage kind
// clears its own storage. It does not set the null state itself; SetNull does that after calling
// it. A type without a case is left alone.
void TZQBValue::Clear() {
  switch (FDataType) {
    case ZQB_DT_CHAR:
      SetString(std::u16string());
      break;
    case ZQB_DT_BLOB:
      if (FSubType == ZQB_ST_CLOB)
        SetString(std::u16string());
      else
        SetBytes(TZQBBytes());
      break;
    case ZQB_DT_BYTES:
      SetBytes(TZQBBytes());
      break;
    case ZQB_DT_BOOLEAN:
      SetBoolean(false);
      break;
    case ZQB_DT_SMALLINT:
      SetSmallInt(0);
      break;
    case ZQB_DT_INTEGER:
    case ZQB_DT_DATE:
    case ZQB_DT_TIME:
    case ZQB_DT_YEARMONTH_INTERVAL:
      SetInteger(0);
      break;
    case ZQB_DT_BIGINT:
    case ZQB_DT_TIMESTAMP:
    case ZQB_DT_DAYTIME_INTERVAL:
      SetLargeInt(0);
      break;
    case ZQB_DT_FLOAT:
      SetDouble(0.0);
      break;
    case ZQB_DT_DECIMAL:
      SetCurrency(0);
      break;
    default:
      break;
  }
}

// Zero counts as empty for numbers, dates, times and intervals, while a Boolean is never empty, as
// False is a real answer. The null state is not looked at. Text goes by GetLength, which in a
// contained value of fixed length is the declared length, so a fixed text of 10 spaces is not
// empty.
bool TZQBValue::GetEmpty() {
  int32_t length = 0;
  switch (FDataType) {
    case ZQB_DT_CHAR:
      return GetLength() == 0;
    case ZQB_DT_BLOB:
      if (FSubType == ZQB_ST_CLOB) return GetLength() == 0;
      GetBytesBuffer(length);
      return length == 0;
    case ZQB_DT_BYTES:
      GetBytesBuffer(length);
      return length == 0;
    case ZQB_DT_BOOLEAN:
      return false;
    case ZQB_DT_SMALLINT:
      return GetSmallInt() == 0;
    case ZQB_DT_INTEGER:
    case ZQB_DT_DATE:
    case ZQB_DT_TIME:
    case ZQB_DT_YEARMONTH_INTERVAL:
      return GetInteger() == 0;
    case ZQB_DT_BIGINT:
    case ZQB_DT_TIMESTAMP:
    case ZQB_DT_DAYTIME_INTERVAL:
      return GetLargeInt() == 0;
    case ZQB_DT_FLOAT:
      return GetDouble() == 0.0;
    case ZQB_DT_DECIMAL:
      return GetCurrency() == 0;
    default:
      return false;
  }
}

// ---- Comparison ---------------------------------------------------------------

namespace {

int32_t CompareNumbers(int64_t A, int64_t B) { return A < B ? -1 : (A > B ? 1 : 0); }

// A total order on doubles: NaN equals NaN and sorts after every number, so
// an index holding NaN finds its own entries.
int32_t CompareDoubles(double A, double B) {
  // Plain < and > are both false when NaN takes part, which would make NaN equal to every number
  // and break the order of a sort. With these tests NaN against 5 gives 1, 5 against NaN gives -1,
  // and two NaN give 0.
  if (std::isnan(A)) return std::isnan(B) ? 0 : 1;
  if (std::isnan(B)) return -1;
  return A < B ? -1 : (A > B ? 1 : 0);
}

// A 64-bit integer against ten-thousandths, exact.
int32_t CompareIntegerWithCurrency(int64_t A, int64_t B) {
  // The product needs more than 64 bits for large integers, hence the 128-bit type. The integer 3
  // against the decimal 2.5, held as 25000, compares 30000 with 25000 and gives 1, with no
  // rounding on either side.
  const __int128 a = static_cast<__int128>(A) * 10000;
  return a < B ? -1 : (a > B ? 1 : 0);
}

const char16_t kStreamReadError[] = u"Stream read error";

// ---- In-place slots -------------------------------------------------------------
//
// A bound value's slot (byte 0 presence, data from byte 1; zqbrow.h):
//
//   type                        data bytes read
//   1, 2 variable (subtype 0)   1-2 UInt16 count, then the count (at most
//                               the declared length) of units
//   1, 2 fixed                  the declared length of units
//   4 / 5                       1 / 2
//   6, 10, 11, 13               4
//   7, 8, 9, 12, 14             8
//
// Reads never reach past the buffer: a count is cut to the units the buffer
// holds, as the row values' raw slots cut it.

// A fixed-width datum at offset 0 of a raw stream, read as the stream's
// typed reader from position 0 reads it (the position ends after it); false
// when the stream does not hold it (the typed reader decides then).
template <typename T>
inline bool ReadDatumAtStart(TZQBMemoryStream& Stream, T& Result) {
  // The bytes are copied as they lie, which matches the stream form on a little-endian machine;
  // elsewhere the caller falls back to the typed reader. The copy also avoids any demand on the
  // alignment of the stream's memory.
  if constexpr (std::endian::native != std::endian::little) {
    return false;
  } else {
    if (Stream.Size() < static_cast<int32_t>(sizeof(T)) || Stream.Memory() == nullptr)
      return false;
    std::memcpy(&Result, Stream.Memory(), sizeof(T));
    Stream.Position(static_cast<int32_t>(sizeof(T)));
    return true;
  }
}

// Four UTF-16LE units at P as one little-endian word.
inline uint64_t LoadUnits4(const uint8_t* P) {
  uint64_t x;
  std::memcpy(&x, P, 8);
  if constexpr (std::endian::native != std::endian::little) x = __builtin_bswap64(x);
  return x;
}

// The order of two words of four units each by their lowest differing
// unit (the first of the text): -1, 0 or 1, without a branch.
inline int32_t CompareUnitWords(uint64_t X, uint64_t Y) {
  // The lowest set bit of the XOR lies in the first unit that differs, and clearing the low four
  // bits of its number gives the start of that unit: a first difference at bit 21 gives shift 16,
  // the second unit. Setting bit 63 covers equal words, where the count would be 64 and too large
  // a shift; they compare their last units and give 0.
  const int shift = std::countr_zero((X ^ Y) | (uint64_t{1} << 63)) & ~15;
  const uint32_t a = static_cast<uint16_t>(X >> shift);
  const uint32_t b = static_cast<uint16_t>(Y >> shift);
  return int32_t{a > b} - int32_t{a < b};
}

// Of the word pairs in text order, the first that differs (the last pair
// when all are equal), chosen without a branch.
inline void FirstDifferingWords(uint64_t& X, uint64_t& Y, uint64_t X2, uint64_t Y2) {
  // X, Y come first in the text; X2, Y2 replace them only when they agree.
  const bool same = X == Y;
  // The test is held in a variable because X is replaced first: asking X == Y again for the second
  // line would compare the new X with the old Y and could mix words of two pairs.
  X = same ? X2 : X;
  Y = same ? Y2 : Y;
}

// The first N code units of A and B in the binary order (unsigned units):
// -1, 0 or 1. Units are compared four at a time, and a text is covered by
// words that may overlap (the overlapped units are equal or already
// decided), so that no unit is read past N; up to 16 units compare without
// a branch on the data, as the short texts of keys do.
[[gnu::always_inline]] inline int32_t CompareWideUnits(const uint8_t* A, const uint8_t* B,
                                                       int32_t N) {
  // A word load takes four units, so shorter texts go unit by unit. Each unit is put together from
  // its low and high byte, which needs no alignment. N of 0 or less compares nothing and gives 0.
  if (N < 4) {
    for (int32_t i = 0; i < N; ++i) {
      const uint32_t a = A[2 * i] | (uint32_t{A[2 * i + 1]} << 8);
      const uint32_t b = B[2 * i] | (uint32_t{B[2 * i + 1]} << 8);
      if (a != b) return a < b ? -1 : 1;
    }
    return 0;
  }
  // Two words cover 4 to 8 units, the second one ending at the last unit. With N = 5 they are
  // units 0 to 3 and 1 to 4: when the first words agree, units 1 to 3 are known to be equal and
  // unit 4 alone can decide.
  if (N <= 8) {
    uint64_t x = LoadUnits4(A);
    uint64_t y = LoadUnits4(B);
    FirstDifferingWords(x, y, LoadUnits4(A + 2 * (N - 4)), LoadUnits4(B + 2 * (N - 4)));
    return CompareUnitWords(x, y);
  }
  int32_t i = 0;
  // The loop stops with 9 to 16 units left, which the four words after it always cover. With N =
  // 20 it compares units 0 to 7, then stops at i = 8 with 12 left; the tail then takes units 8 to
  // 15 and 12 to 19.
  for (; N - i > 16; i += 8) {
    const uint64_t x0 = LoadUnits4(A + 2 * i);
    const uint64_t y0 = LoadUnits4(B + 2 * i);
    const uint64_t x1 = LoadUnits4(A + 2 * i + 8);
    const uint64_t y1 = LoadUnits4(B + 2 * i + 8);
    if (((x0 ^ y0) | (x1 ^ y1)) != 0)
      return x0 != y0 ? CompareUnitWords(x0, y0) : CompareUnitWords(x1, y1);
  }
  // 8 < N - i <= 16: the eight units at i and the last eight.
  uint64_t x = LoadUnits4(A + 2 * i);
  uint64_t y = LoadUnits4(B + 2 * i);
  uint64_t x1 = LoadUnits4(A + 2 * i + 8);
  uint64_t y1 = LoadUnits4(B + 2 * i + 8);
  uint64_t x2 = LoadUnits4(A + 2 * (N - 8));
  uint64_t y2 = LoadUnits4(B + 2 * (N - 8));
  const uint64_t x3 = LoadUnits4(A + 2 * (N - 4));
  const uint64_t y3 = LoadUnits4(B + 2 * (N - 4));
  // The pairs are folded from the back to the front. Each step keeps the earlier pair if it
  // differs and otherwise takes what the later ones left, so x and y end as the first differing
  // pair in text order. Folding from the front would need the same tests in another form, as an
  // earlier pair must always win.
  FirstDifferingWords(x2, y2, x3, y3);
  FirstDifferingWords(x1, y1, x2, y2);
  FirstDifferingWords(x, y, x1, y1);
  return CompareUnitWords(x, y);
}

// Counts back over trailing spaces, which in UTF-16LE are the bytes 32 and 0. Other white space
// stays, and a text of nothing but spaces comes out with 0 units, equal to an empty one.
inline int32_t TrimmedSlotUnits(const uint8_t* Data, int32_t Count, int32_t UnitSize) {
  if (UnitSize == 1) {
    while (Count > 0 && Data[Count - 1] == ' ') --Count;
  } else {
    while (Count > 0 && Data[2 * Count - 2] == ' ' && Data[2 * Count - 1] == 0) --Count;
  }
  return Count;
}

// Text in the binary order of collation 0 without case folding, as the
// collated buffer comparison orders it: PartialLength above 0 compares that
// many units, else trailing spaces do not count; an equal prefix leaves the
// (trimmed) lengths to decide.
[[gnu::always_inline]] inline int32_t CompareSlotText(const uint8_t* P1, int32_t Length1,
                                                      const uint8_t* P2, int32_t Length2,
                                                      int32_t PartialLength, int32_t UnitSize) {
  // Without PartialLength, "ab" followed by two spaces is trimmed to 2 units and equals "ab". With
  // PartialLength 3, "abcdef" and "abcxyz" compare n = 3 units and are equal, and no spaces are
  // trimmed.
  int32_t n;
  if (PartialLength > 0) {
    n = std::min({Length1, Length2, PartialLength});
  } else {
    Length1 = TrimmedSlotUnits(P1, Length1, UnitSize);
    Length2 = TrimmedSlotUnits(P2, Length2, UnitSize);
    n = std::min(Length1, Length2);
  }
  int32_t r = 0;
  if (UnitSize == 1) {
    if (n > 0) {
      // memcmp compares unsigned bytes but promises just the sign of its result, so the result is
      // brought to -1, 0 or 1 here.
      const int c = std::memcmp(P1, P2, static_cast<size_t>(n));
      r = int32_t{c > 0} - int32_t{c < 0};
    }
  } else {
    r = CompareWideUnits(P1, P2, n);
  }
  // When both texts hold PartialLength units, what follows them is of no interest. If one is
  // shorter, the length still decides: "ab" against "abc" with PartialLength 3 has n = 2 and equal
  // units, so it gives -1.
  if (PartialLength > 0 && n == PartialLength) return r;
  const int32_t byLength = int32_t{Length1 > Length2} - int32_t{Length1 < Length2};
  return r != 0 ? r : byLength;
}

// UTF-16 units at an odd address (a row slot puts text after its presence
// byte and count) are copied into Scratch first: a char16_t read needs two-
// byte alignment. Scratch keeps its capacity, so this allocates only when a
// longer text comes.
const char16_t* AlignedUnits(const char16_t* Units, int32_t Length, std::u16string& Scratch) {
  // Units already aligned come back as they are, without a copy. Otherwise the result points into
  // Scratch and lasts until Scratch is next changed, so the two texts of one comparison need two
  // different strings; the callers use FString1 and FString2.
  if (Units == nullptr || Length <= 0 ||
      reinterpret_cast<uintptr_t>(Units) % alignof(char16_t) == 0)
    return Units;
  Scratch.resize(static_cast<size_t>(Length));
  std::memcpy(Scratch.data(), Units, sizeof(char16_t) * static_cast<size_t>(Length));
  return Scratch.data();
}

}  // namespace

// Keeps the pointer and not the bytes, so the buffer has to outlive the binding or be replaced by
// another call. For text and bytes, Length is the declared length in units, and it limits what is
// read from the slot.
void TZQBValue::BindSlot(const TZQBMemoryStream* Buffer, int32_t Offset, int32_t Length) {
  FSlotBuffer = Buffer;
  FSlotOffset = Offset;
  FSlotLength = Length;
  RefreshSlotKey();
}

// A nullptr means that this value cannot be read in place and the caller has to use the ordinary
// readers; the output arguments are then not to be used. A null value gives a pointer too, but
// with Present False and Count 0, and that pointer is to the presence byte, not to text.
const uint8_t* TZQBValue::InPlaceUnits(bool& Present, int32_t& Count, int32_t& UnitSize) const {
  if (FDataType != ZQB_DT_CHAR && FDataType != ZQB_DT_BYTES) return nullptr;
  if (FDataType == ZQB_DT_CHAR && FCharacterSet != 0 && FCharacterSet != 1) return nullptr;
  if (FSlotBuffer == nullptr) return nullptr;
  const int32_t size = FSlotBuffer->Size();
  // The unsigned comparison checks both ends at once: an offset of -1 becomes 4294967295, which is
  // beyond any stream size.
  if (static_cast<uint32_t>(FSlotOffset) >= static_cast<uint32_t>(size)) return nullptr;
  const uint8_t* memory = FSlotBuffer->Memory();
  Present = memory[FSlotOffset] != 0;
  UnitSize = FDataType == ZQB_DT_BYTES || FCharacterSet == 0 ? 1 : 2;
  if (!Present) {
    Count = 0;
    return memory + FSlotOffset;
  }
  return SlotUnits(memory, size, FSlotOffset, FSlotLength, FSubType == ZQB_ST_VARIABLE, UnitSize,
                   Count);
}

// Kept inline in its two callers: it sits under every comparison of text
// keys and rows.
[[gnu::always_inline]] inline bool TZQBValue::CompareSlots(const TZQBValue& Other,
                                                           int32_t PartialLength,
                                                           bool CaseInsensitive,
                                                           int32_t CompareCollation,
                                                           int32_t& Result) {
  // False means that the slots could not decide and Result is not set; the caller then has to take
  // the slower path. Fixed-width types need equal, non-zero keys, so two values with different
  // slot forms never have their bytes compared directly.
  if (FDataType != ZQB_DT_CHAR && FDataType != ZQB_DT_BYTES) {
    const uint8_t* slotA;
    const uint8_t* slotB;
    if (FSlotKey == 0 || FSlotKey != Other.FSlotKey ||
        !FixedSlotPair(Other, SlotKeySpan(FSlotKey), slotA, slotB))
      return false;
    Result = CompareFixedSlotData(FSlotKey, slotA, slotB);
    return true;
  }
  // Units by the receiver's character set, as its buffer readers take them.
  if (FDataType == ZQB_DT_CHAR && FCharacterSet != 0 && FCharacterSet != 1) return false;
  // Both values need a buffer of their own here, though it may be the same one: a row compared
  // with itself or with another row takes the same path.
  if (FSlotBuffer == nullptr || Other.FSlotBuffer == nullptr) return false;
  // Both presence bytes inside their buffers (a negative offset never is;
  // a buffer of a size above 0 holds memory).
  const int32_t sizeA = FSlotBuffer->Size();
  const int32_t sizeB = Other.FSlotBuffer->Size();
  if (static_cast<uint32_t>(FSlotOffset) >= static_cast<uint32_t>(sizeA) ||
      static_cast<uint32_t>(Other.FSlotOffset) >= static_cast<uint32_t>(sizeB))
    return false;
  const uint8_t* memoryA = FSlotBuffer->Memory();
  const uint8_t* memoryB = Other.FSlotBuffer->Memory();
  const uint8_t presentA = memoryA[FSlotOffset];
  const uint8_t presentB = memoryB[Other.FSlotOffset];
  // Null sorts before every value and equals another null: with A null and B present the result is
  // 0 - 1 = -1. This is the same order that Compare keeps on its slower path, and the two have to
  // stay alike, since which path runs depends on the binding alone.
  if ((presentA == 0) | (presentB == 0)) {
    Result = int32_t{presentA != 0} - int32_t{presentB != 0};
    return true;
  }
  const int32_t unit = FDataType == ZQB_DT_BYTES || FCharacterSet == 0 ? 1 : 2;
  int32_t length1 = 0;
  int32_t length2 = 0;
  // Each side is read with its own offset, declared length and subtype, so a variable text and a
  // fixed one can be compared. The unit size is the receiver's for both.
  const uint8_t* p1 = SlotUnits(memoryA, sizeA, FSlotOffset, FSlotLength,
                                FSubType == ZQB_ST_VARIABLE, unit, length1);
  const uint8_t* p2 = SlotUnits(memoryB, sizeB, Other.FSlotOffset, Other.FSlotLength,
                                Other.FSubType == ZQB_ST_VARIABLE, unit, length2);
  // Bytes compare in full: PartialLength, the collation and CaseInsensitive have no effect on
  // them. For text, collation 0 without case folding takes the short path, and the other
  // collations go to the collated buffer functions.
  if (FDataType == ZQB_DT_BYTES)
    Result = CompareByteBuffers(p1, length1, p2, length2);
  else if (CompareCollation == 0 && !CaseInsensitive)
    Result = CompareSlotText(p1, length1, p2, length2, PartialLength, unit);
  else if (unit == 1)
    Result = CompareCollatedAnsiBuffers(static_cast<uint32_t>(CompareCollation),
                                        reinterpret_cast<const char*>(p1), length1,
                                        reinterpret_cast<const char*>(p2), length2,
                                        PartialLength, CaseInsensitive);
  else
    Result = CompareCollatedBuffers(
        static_cast<uint32_t>(CompareCollation),
        AlignedUnits(reinterpret_cast<const char16_t*>(p1), length1, FString1), length1,
        AlignedUnits(reinterpret_cast<const char16_t*>(p2), length2, FString2), length2,
        PartialLength, CaseInsensitive);
  return true;
}

// For callers that expect bound values: it goes to the slots without asking SlotBound first. A
// value without a buffer does no harm, since CompareSlots then answers False and Compare does the
// work with the same result.
int32_t TZQBValue::CompareBoundValues(TZQBValue* ValueToCompare, int32_t PartialLength,
                                      bool CaseInsensitive, int32_t CompareCollation) {
  const TZQBValue& b = *ValueToCompare;
  if (FDataType == b.FDataType) {
    int32_t result;
    if (CompareSlots(b, PartialLength, CaseInsensitive, CompareCollation, result)) return result;
  }
  return Compare(ValueToCompare, PartialLength, CaseInsensitive, CompareCollation);
}

int32_t TZQBValue::Compare(TZQBValue* ValueToCompare, int32_t PartialLength, bool CaseInsensitive,
                           int32_t CompareCollation) {
  TZQBValue& b = *ValueToCompare;
  // Two values bound in place, of one type: straight from the slots.
  if (SlotBound() && b.SlotBound() && FDataType == b.FDataType) {
    int32_t result;
    if (CompareSlots(b, PartialLength, CaseInsensitive, CompareCollation, result)) return result;
  }
  const bool aNull = GetNull();
  const bool bNull = b.GetNull();
  // Two nulls are equal and a null comes first. Past this line both values are present, and
  // CompareOtherType relies on that, as it does not test for null itself.
  if (aNull || bNull) return aNull == bNull ? 0 : (aNull ? -1 : 1);
  if (FDataType != b.DataType())
    return CompareOtherType(ValueToCompare, PartialLength, CaseInsensitive, CompareCollation);
  const uint32_t collation = static_cast<uint32_t>(CompareCollation);
  switch (FDataType) {
    // A CLOB compares as text and any other large object as bytes, so the subtype has to be tested
    // before the case for CHAR is entered.
    case ZQB_DT_BLOB:
      if (FSubType != ZQB_ST_CLOB) goto CompareBytesInPlace;
      [[fallthrough]];
    case ZQB_DT_CHAR: {
      int32_t length1 = 0;
      int32_t length2 = 0;
      // The receiver's character set chooses the buffer reader for both sides. The pointers lead
      // into the values' own storage, so nothing may be written to either value until the
      // comparison is done.
      if (FCharacterSet == 0) {
        const char* p1 = GetAnsiStringBuffer(length1);
        const char* p2 = b.GetAnsiStringBuffer(length2);
        return CompareCollatedAnsiBuffers(collation, p1, length1, p2, length2, PartialLength,
                                          CaseInsensitive);
      }
      if (FCharacterSet == 1) {
        const char16_t* p1 = GetUnicodeStringBuffer(length1);
        const char16_t* p2 = b.GetUnicodeStringBuffer(length2);
        p1 = AlignedUnits(p1, length1, FString1);
        p2 = AlignedUnits(p2, length2, FString2);
        return CompareCollatedBuffers(collation, p1, length1, p2, length2, PartialLength,
                                      CaseInsensitive);
      }
      return 0;
    }
    case ZQB_DT_BYTES:
    CompareBytesInPlace : {
      int32_t length1 = 0;
      int32_t length2 = 0;
      const uint8_t* p1 = GetBytesBuffer(length1);
      const uint8_t* p2 = b.GetBytesBuffer(length2);
      return CompareByteBuffers(p1, length1, p2, length2);
    }
    case ZQB_DT_BOOLEAN:
      return CompareNumbers(GetBoolean() ? 1 : 0, b.GetBoolean() ? 1 : 0);
    case ZQB_DT_SMALLINT:
      return CompareNumbers(GetSmallInt(), b.GetSmallInt());
    case ZQB_DT_INTEGER:
    case ZQB_DT_DATE:
    case ZQB_DT_TIME:
    case ZQB_DT_YEARMONTH_INTERVAL:
      return CompareNumbers(GetInteger(), b.GetInteger());
    case ZQB_DT_BIGINT:
    case ZQB_DT_TIMESTAMP:
    case ZQB_DT_DAYTIME_INTERVAL:
      return CompareNumbers(GetLargeInt(), b.GetLargeInt());
    case ZQB_DT_DECIMAL:
      return CompareNumbers(GetCurrency(), b.GetCurrency());
    case ZQB_DT_FLOAT:
      return CompareDoubles(GetDouble(), b.GetDouble());
    default:
      return 0;
  }
}

// The other value is in most cases converted to the type of this one, so the receiver decides how
// the pair is compared. Called from Compare when both values are present and their types differ.
int32_t TZQBValue::CompareOtherType(TZQBValue* ValueToCompare, int32_t PartialLength,
                                    bool CaseInsensitive, int32_t CompareCollation) {
  TZQBValue& b = *ValueToCompare;
  const int32_t bType = b.DataType();
  switch (FDataType) {
    case ZQB_DT_BLOB:
      if (FSubType != ZQB_ST_CLOB) goto CompareBytesOfOther;
      [[fallthrough]];
    case ZQB_DT_CHAR: {
      const std::u16string bText = b.AsString();
      return CompareCollatedText(static_cast<uint32_t>(CompareCollation), ReadOwnText(), bText,
                                 PartialLength, CaseInsensitive);
    }
    case ZQB_DT_BYTES:
    CompareBytesOfOther : {
      const TZQBBytes bBytes = b.AsBytes();
      GetBytes(FBytes1);
      return CompareBytes(FBytes1, bBytes);
    }
    case ZQB_DT_BOOLEAN:
      return CompareNumbers(GetBoolean() ? 1 : 0, b.AsBoolean() ? 1 : 0);
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER:
    case ZQB_DT_BIGINT: {
      // The integer is widened to 64 bits and then compared in the form of the other type, so that
      // fractions count. 5 against the float 5.5 compares 5.0 with 5.5, and against the decimal
      // 5.5 it compares 50000 with 55000; both give -1. Converting 5.5 to an integer instead would
      // lose the half.
      const int64_t a = FDataType == ZQB_DT_SMALLINT  ? GetSmallInt()
                        : FDataType == ZQB_DT_INTEGER ? GetInteger()
                                                      : GetLargeInt();
      switch (bType) {
        case ZQB_DT_BOOLEAN:
        case ZQB_DT_SMALLINT:
        case ZQB_DT_INTEGER:
        case ZQB_DT_BIGINT:
          return CompareNumbers(a, b.AsLargeInt());
        case ZQB_DT_FLOAT:
          return CompareDoubles(static_cast<double>(a), b.GetDouble());
        case ZQB_DT_DECIMAL:
          return CompareIntegerWithCurrency(a, b.GetCurrency());
        default:
          return 0;
      }
    }
    case ZQB_DT_FLOAT:
      return CompareDoubles(GetDouble(), b.AsDouble());
    case ZQB_DT_DECIMAL:
      return CompareNumbers(GetCurrency(), b.AsCurrency());
    case ZQB_DT_DATE:
      return CompareNumbers(GetInteger(), b.AsDate());
    case ZQB_DT_TIME:
      return CompareNumbers(GetInteger(), b.AsTime());
    case ZQB_DT_TIMESTAMP:
      // Against a date just the date part of the timestamp counts, so a timestamp at half past ten
      // equals the date of its day. A date as receiver asks the other side for its date as well,
      // so both orders of the operands agree.
      if (bType == ZQB_DT_DATE) return CompareNumbers(AsDate(), b.GetInteger());
      return CompareNumbers(GetLargeInt(), b.AsTimeStamp());
    case ZQB_DT_YEARMONTH_INTERVAL:
      // The other interval is read in this value's subtype first, so that both numbers count the
      // same unit.
      return CompareNumbers(GetInteger(), b.GetYearMonthInterval(FSubType));
    case ZQB_DT_DAYTIME_INTERVAL:
      return CompareNumbers(GetLargeInt(), b.GetDayTimeInterval(FSubType));
    default:
      return 0;
  }
}

// ---- Assignment -----------------------------------------------------------------

bool TZQBValue::SameAnsiCodePage(TZQBValue& Other) const {
  // The process code page is single-byte: a text's bytes are its
  // characters, so counts and truncation agree with the UTF-16 form.
  auto processAnsi = [](int32_t CodePage) {
    // Code page 0 stands for the process's own ANSI page here, so 0 and that page's number are
    // taken as the same.
    return CodePage == 0 || CodePage == int32_t(zqbpl::kAnsiCodePage);
  };
  return FCharacterSet == 0 && Other.CharacterSet() == 0 && processAnsi(FCodePage) &&
         processAnsi(Other.CodePage());
}

void TZQBValue::Assign(TZQBValue* FromValue) {
  TZQBValue& from = *FromValue;
  // The null state is taken over first. If the source is null, SetNull has already cleared the
  // contents and nothing is left to copy. Assigning a value to itself stops here too, before the
  // scratch fields and streams are used as source and target at once.
  SetNull(from.GetNull());
  if (GetNull() || FromValue == this) return;
  if (FDataType != from.DataType()) {
    AssignOtherType(FromValue);
    return;
  }
  switch (FDataType) {
    case ZQB_DT_BYTES:
      from.GetBytes(FBytes1);
      SetBytes(FBytes1);
      return;
    case ZQB_DT_BLOB:
      if (FSubType != ZQB_ST_CLOB) {
        SetNullFlag(false);
        TZQBMemoryStream* source = from.GetBlob();
        if (source == nullptr) {
          SetBlob(nullptr, 0);
        } else {
          // SetBlob reads from the source stream and moves its position, so the position is put
          // back: assigning from a value leaves that value as it was found.
          const int32_t position = source->Position();
          SetBlob(source, 0);
          source->Position(position);
        }
        return;
      }
      [[fallthrough]];
    case ZQB_DT_CHAR:
      if (FDataType == ZQB_DT_CHAR && SameAnsiCodePage(from)) {
        // Both hold the text as bytes of the one ANSI code page: the bytes
        // move as they are, without the round trip through UTF-16.
        thread_local std::string text;
        // The text string keeps its capacity for the life of the thread, so copying many short
        // texts rarely allocates. A storage kind that has no buffer to point into returns nullptr
        // and is read by GetAnsiString instead. SetAnsiString still applies the target's own
        // length rules.
        int32_t length = 0;
        const char* bytes = from.GetAnsiStringBuffer(length);
        if (bytes != nullptr)
          text.assign(bytes, size_t(std::max(length, 0)));
        else
          from.GetAnsiString(text);
        SetAnsiString(text);
        return;
      }
      // The text travels through this value's scratch string, which is then the argument of its
      // own setter. A setter must therefore not overwrite FString1 before it is done with its
      // argument.
      FString1.clear();
      from.GetString(FString1);
      SetString(FString1);
      return;
    case ZQB_DT_BOOLEAN:
      SetBoolean(from.GetBoolean());
      return;
    case ZQB_DT_SMALLINT:
      SetSmallInt(from.GetSmallInt());
      return;
    case ZQB_DT_INTEGER:
    case ZQB_DT_DATE:
    case ZQB_DT_TIME:
      SetInteger(from.GetInteger());
      return;
    case ZQB_DT_BIGINT:
    case ZQB_DT_TIMESTAMP:
      SetLargeInt(from.GetLargeInt());
      return;
    case ZQB_DT_FLOAT:
      SetDouble(from.GetDouble());
      return;
    case ZQB_DT_DECIMAL: {
      const int64_t c = from.GetCurrency();
      // The source may carry more decimals than this value's scale allows, so the amount is
      // rounded to this scale before it is stored. With scale 2, 1.2345 held as 12345 becomes
      // 1.23, held as 12300.
      SetCurrency(RoundToScale(c, CurrencyToText(c, 0)));
      return;
    }
    case ZQB_DT_YEARMONTH_INTERVAL:
      // The source's subtype goes along because the bare number does not say which unit it counts;
      // the same holds for the day-time interval below.
      SetYearMonthInterval(from.GetInteger(), from.SubType());
      return;
    case ZQB_DT_DAYTIME_INTERVAL:
      SetDayTimeInterval(from.GetLargeInt(), from.SubType());
      return;
    default:
      return;
  }
}

// ---- Value stream form ------------------------------------------------------------

void TZQBValue::Save(TZQBMemoryStream& Stream) {
  // The first byte is 1 for null, with nothing after it, and 0 when data follows. Load reads the
  // same form but takes the type from its own value, so writer and reader must agree on the data
  // type.
  if (GetNull()) {
    Stream.WriteByte(1);
    return;
  }
  Stream.WriteByte(0);
  switch (FDataType) {
    case ZQB_DT_CHAR: {
      // In place when the stream keeps the value's character set; the
      // stored 8-bit text is already in the value's code page.
      int32_t length = 0;
      // The count is in characters and stands before the text: "abc" as UTF-16 takes 1 + 4 + 6 =
      // 11 bytes with the null byte. If the two character sets differ, WriteString converts the
      // text and writes the count itself.
      if (Stream.CharacterSet() == 1 && FCharacterSet == 1) {
        const char16_t* p = GetUnicodeStringBuffer(length);
        Stream.WriteInteger(length);
        if (length > 0) Stream.Write(p, length * 2);
      } else if (Stream.CharacterSet() == 0 && FCharacterSet == 0) {
        const char* p = GetAnsiStringBuffer(length);
        Stream.WriteInteger(length);
        if (length > 0) Stream.Write(p, length);
      } else {
        Stream.WriteString(ReadOwnText(), 0, false, FCodePage);
      }
      return;
    }
    case ZQB_DT_BYTES: {
      int32_t length = 0;
      const uint8_t* p = GetBytesBuffer(length);
      Stream.WriteInteger(length);
      if (length > 0) Stream.Write(p, length);
      return;
    }
    case ZQB_DT_BLOB: {
      TZQBMemoryStream* blob = GetBlob();
      // A missing stream is written as size 0, like an empty one. The bytes are taken from the
      // object's memory, so its reading position does not move.
      const int32_t size = blob ? blob->Size() : 0;
      Stream.WriteInteger(size);
      if (size > 0) Stream.Write(blob->Memory(), size);
      return;
    }
    case ZQB_DT_BOOLEAN:
      Stream.WriteBoolean(GetBoolean());
      return;
    case ZQB_DT_SMALLINT:
      Stream.WriteSmallInt(GetSmallInt());
      return;
    case ZQB_DT_INTEGER:
    case ZQB_DT_DATE:
    case ZQB_DT_TIME:
    case ZQB_DT_YEARMONTH_INTERVAL:
      Stream.WriteInteger(GetInteger());
      return;
    case ZQB_DT_BIGINT:
    case ZQB_DT_TIMESTAMP:
    case ZQB_DT_DAYTIME_INTERVAL:
      Stream.WriteLargeInt(GetLargeInt());
      return;
    case ZQB_DT_FLOAT:
      Stream.WriteDouble(GetDouble());
      return;
    case ZQB_DT_DECIMAL:
      Stream.WriteCurrency(GetCurrency());
      return;
    default:
      return;
  }
}

void TZQBValue::Load(TZQBMemoryStream& Stream) {
  // The start is kept for the failure cases. Both the length check and the decimal branch go back
  // to it before they throw, so a caller can try the same bytes again.
  const int32_t start = Stream.Position();
  // Every length is checked against what is left before anything is read
  // or stored; a short stream leaves the value and the position alone.
  auto require = [&](int64_t Count) {
    if (Count < 0 || int64_t(Stream.Size()) - int64_t(Stream.Position()) < Count) {
      Stream.Position(start);
      throw EZQBPlainException(kStreamReadError);
    }
  };
  require(1);
  if (Stream.ReadByte() != 0) {
    SetNull(true);
    return;
  }
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BYTES:
    case ZQB_DT_BLOB: {
      require(4);
      const int32_t count = Stream.ReadInteger();
      const int64_t unit =
          (FDataType == ZQB_DT_CHAR && Stream.CharacterSet() == 1) ? 2 : 1;
      // The product is formed in 64 bits: a damaged count of 1500000000 with two bytes a character
      // asks for 3000000000 bytes, which would turn negative in 32 bits. The null state and the
      // contents change after this check, not before.
      require(int64_t(count) * unit);
      SetNull(false);
      if (FDataType == ZQB_DT_CHAR) {
        // ReadString reads the count itself, so the position goes back over the 4 bytes that were
        // read for the check.
        Stream.Position(Stream.Position() - 4);
        FString1.clear();
        Stream.ReadString(FString1, false, FCodePage);
        SetString(FString1);
      } else if (FDataType == ZQB_DT_BYTES) {
        FBytes1.resize(static_cast<size_t>(count));
        if (count > 0) Stream.Read(FBytes1.data(), count);
        SetBytes(FBytes1);
      } else {
        const int32_t dataStart = Stream.Position();
        // An empty object is stored without passing the stream, so nothing is loaded from it.
        if (count < 1)
          SetBlob(nullptr, 0);
        else
          SetBlob(&Stream, count);
        // The position is set outright to the end of the object, so that the next value is read
        // from the right place however SetBlob left the stream.
        Stream.Position(dataStart + count);
      }
      return;
    }
    default:
      break;
  }
  // The other types read the data bytes of their slot; a type without one
  // reads nothing.
  const int32_t width = FixedSlotWidth(FDataType);
  // A type without data bytes is just marked as present; its null byte was all there was to read.
  if (width == 0) {
    SetNull(false);
    return;
  }
  require(width);
  if (FDataType == ZQB_DT_DECIMAL) {
    // Rounding to the value's scale can leave its range: a refused value
    // leaves the value and the position alone, as a short stream does.
    const int64_t c = Stream.ReadCurrency();
    int64_t rounded = 0;
    try {
      rounded = RoundToScale(c, CurrencyToText(c, 0));
    } catch (...) {
      Stream.Position(start);
      throw;
    }
    SetNull(false);
    SetCurrency(rounded);
    return;
  }
  SetNull(false);
  // From here the width picks the reader, since types of one width share a stored form: the 4-byte
  // case serves integers, dates, times and year-month intervals. Decimals have left already, so of
  // the 8-byte types just the float needs its own reader.
  switch (width) {
    case 1:
      SetBoolean(Stream.ReadBoolean());
      return;
    case 2:
      SetSmallInt(Stream.ReadSmallInt());
      return;
    case 4:
      SetInteger(Stream.ReadInteger());
      return;
    default:
      break;
  }
  if (FDataType == ZQB_DT_FLOAT) {
    SetDouble(Stream.ReadDouble());
  } else {
    SetLargeInt(Stream.ReadLargeInt());
  }
}

// ---- Record-buffer form ---------------------------------------------------------------

namespace {

// The record buffer may put a field at any address, so values are copied bytewise here and in
// LoadRawValue; a cast pointer would demand alignment.
template <typename T>
void StoreRaw(void* Buffer, T Value) {
  std::memcpy(Buffer, &Value, sizeof(T));
}

template <typename T>
T LoadRawValue(const void* Buffer) {
  T v;
  std::memcpy(&v, Buffer, sizeof(T));
  return v;
}

}  // namespace

// Returns whether there is a value: False for null, with the buffer untouched. With a null Buffer
// it answers that question without writing. A large object returns True but writes nothing. The
// caller must provide room for the whole form; for text that is the stored length plus a closing
// NUL of one or two bytes.
bool TZQBValue::SaveRaw(void* Buffer, bool VCLFormat) {
  if (GetNull()) return false;
  if (Buffer == nullptr) return true;
  uint8_t* out = static_cast<uint8_t*>(Buffer);
  switch (FDataType) {
    case ZQB_DT_CHAR: {
      int32_t length = 0;
      if (FCharacterSet == 0) {
        const char* p = GetAnsiStringBuffer(length);
        if (length > 0) std::memcpy(out, p, size_t(length));
        // The closing NUL is the only mark of the text's end in this form. LoadRaw has no count to
        // go by and reads up to the first one.
        out[length] = 0;
      } else {
        const char16_t* p = GetUnicodeStringBuffer(length);
        if (length > 0) std::memcpy(out, p, size_t(length) * 2);
        StoreRaw<uint16_t>(out + size_t(length) * 2, 0);
      }
      break;
    }
    case ZQB_DT_BYTES: {
      int32_t length = 0;
      const uint8_t* p = GetBytesBuffer(length);
      if (length == 0) break;
      if (FSubType == ZQB_ST_VARIABLE) {
        // The count is 16 bits: a longer value cannot travel in this form.
        length = std::min(length, 65535);
        StoreRaw<uint16_t>(out, uint16_t(length));
        out += 2;
      }
      std::memcpy(out, p, size_t(length));
      break;
    }
    case ZQB_DT_BLOB:
      break;
    case ZQB_DT_BOOLEAN:
      // In VCLFormat a Boolean takes two bytes with all bits set for True, otherwise one byte with
      // 1. LoadRaw takes any non-zero value as True and must be given the same VCLFormat, as the
      // widths differ.
      if (VCLFormat)
        StoreRaw<uint16_t>(out, GetBoolean() ? 0xFFFF : 0);
      else
        StoreRaw<uint8_t>(out, GetBoolean() ? 1 : 0);
      break;
    case ZQB_DT_SMALLINT:
      StoreRaw<int16_t>(out, GetSmallInt());
      break;
    case ZQB_DT_INTEGER:
    case ZQB_DT_DATE:
    case ZQB_DT_TIME:
    case ZQB_DT_YEARMONTH_INTERVAL:
      StoreRaw<int32_t>(out, GetInteger());
      break;
    case ZQB_DT_BIGINT:
    case ZQB_DT_DAYTIME_INTERVAL:
      StoreRaw<int64_t>(out, GetLargeInt());
      break;
    case ZQB_DT_FLOAT:
      StoreRaw<double>(out, GetDouble());
      break;
    case ZQB_DT_DECIMAL:
      // VCLFormat holds the amount as a BCD with this value's scale; the other form is the 64-bit
      // count of ten-thousandths, so 2.5 is stored as 25000.
      if (VCLFormat)
        StoreRaw<TZQBBcd>(out, CurrencyToBcd(GetCurrency(), FScale));
      else
        StoreRaw<int64_t>(out, GetCurrency());
      break;
    case ZQB_DT_TIMESTAMP:
      if (VCLFormat)
        StoreRaw<double>(out, static_cast<double>(GetLargeInt()));
      else
        StoreRaw<int64_t>(out, GetLargeInt());
      break;
    default:
      break;
  }
  return true;
}

void TZQBValue::LoadRaw(const void* Buffer, bool VCLFormat) {
  if (Buffer == nullptr) {
    SetNull(true);
    return;
  }
  // Sets just the flag, without SetNull, because the contents are about to be stored below.
  SetNullFlag(false);
  const uint8_t* in = static_cast<const uint8_t*>(Buffer);
  switch (FDataType) {
    case ZQB_DT_CHAR:
      if (FCharacterSet == 0) {
        SetAnsiString(std::string(reinterpret_cast<const char*>(in)));
      } else {
        FString1.clear();
        // Reads two bytes at a time up to a zero unit, which the buffer must contain. The copy
        // into c allows an odd address.
        for (const uint8_t* p = in;; p += 2) {
          const char16_t c = LoadRawValue<char16_t>(p);
          if (c == 0) break;
          FString1.push_back(c);
        }
        SetUnicodeString(FString1);
      }
      return;
    case ZQB_DT_BYTES: {
      int32_t length = 0;
      if (FSubType == ZQB_ST_VARIABLE) {
        length = LoadRawValue<uint16_t>(in);
        in += 2;
      } else {
        // A fixed value has no count in the buffer, so the value's own length says how many bytes
        // to take; a negative one counts as 0.
        length = std::max(GetLength(), 0);
      }
      FBytes1.assign(in, in + length);
      SetBytes(FBytes1);
      return;
    }
    case ZQB_DT_BOOLEAN:
      SetBoolean(VCLFormat ? LoadRawValue<uint16_t>(in) != 0 : in[0] != 0);
      return;
    case ZQB_DT_SMALLINT:
      SetSmallInt(LoadRawValue<int16_t>(in));
      return;
    case ZQB_DT_INTEGER:
    case ZQB_DT_DATE:
    case ZQB_DT_TIME:
    case ZQB_DT_YEARMONTH_INTERVAL:
      SetInteger(LoadRawValue<int32_t>(in));
      return;
    case ZQB_DT_BIGINT:
    case ZQB_DT_DAYTIME_INTERVAL:
      SetLargeInt(LoadRawValue<int64_t>(in));
      return;
    case ZQB_DT_FLOAT:
      SetDouble(LoadRawValue<double>(in));
      return;
    case ZQB_DT_DECIMAL: {
      int64_t c = 0;
      if (VCLFormat) {
        if (!TryBcdToCurrency(LoadRawValue<TZQBBcd>(in), c))
          RaiseConversionError(std::u16string(), true);
      } else {
        c = LoadRawValue<int64_t>(in);
      }
      SetCurrency(RoundToScale(c, CurrencyToText(c, 0)));
      return;
    }
    case ZQB_DT_TIMESTAMP:
      if (VCLFormat) {
        // The range test is a negation so that NaN, for which both comparisons are false, is
        // refused as well. The lower bound itself fits into 64 bits and is allowed; the upper one
        // is one more than the largest integer and is not.
        const double ms = LoadRawValue<double>(in);
        // Whole milliseconds within 64 bits; anything else is no timestamp.
        if (!(ms >= -9223372036854775808.0 && ms < 9223372036854775808.0))
          RaiseConversionError(FloatToText(ms), true);
        // The cast drops a fraction towards zero: 1500.7 becomes 1500.
        SetLargeInt(static_cast<int64_t>(ms));
      } else {
        SetLargeInt(LoadRawValue<int64_t>(in));
      }
      return;
    default:
      return;
  }
}

// Works on locals, not on the scratch fields: the raisers call it while a
// caller's argument may still be one of them.
std::u16string TZQBValue::AsString() {
  switch (FDataType) {
    case ZQB_DT_CHAR: {
      std::u16string text;
      GetString(text);
      return text;
    }
    case ZQB_DT_BLOB:
      if (FSubType == ZQB_ST_CLOB) {
        std::u16string text;
        GetString(text);
        return text;
      }
      [[fallthrough]];
    case ZQB_DT_BYTES: {
      TZQBBytes bytes;
      GetBytes(bytes);
      return BytesToHex(bytes);
    }
    default:
      return NumberText(*this);
  }
}

// ---- TZQBContainedValue -------------------------------------------------------

TZQBContainedValue::TZQBContainedValue(int32_t CharacterSetToUse)
    : TZQBContainedValue(CharacterSetToUse, false) {}

// A new value starts as null. DefaultUseDefinedLength decides whether the declared length limits
// variable text and bytes; while it does, FRaiseTruncationErrors says that text which does not fit
// raises an error.
TZQBContainedValue::TZQBContainedValue(int32_t CharacterSetToUse, bool DefaultUseDefinedLength)
    : TZQBValue(CharacterSetToUse),
      FNull(true),
      FUseDefinedLength(DefaultUseDefinedLength),
      FRaiseTruncationErrors(true),
      FRawStream(CharacterSetToUse) {}

TZQBContainedValue::~TZQBContainedValue() = default;

int32_t TZQBContainedValue::CharSize() const { return GetCharSize(FCharacterSet); }

// The 4-byte count at the start of a variable value: characters for text, bytes for byte values.
// To be called for the variable subtype alone, as other values have data there. The count is
// returned as it is stored, so whoever takes data by it has to limit it first, as CharBufferCount
// does. Leaves the position behind the count.
int32_t TZQBContainedValue::StoredCount() {
  TZQBMemoryStream& s = FRawStream;
  if constexpr (std::endian::native == std::endian::little) {
    // ReadInteger from position 0, without the call.
    if (s.Size() >= 4 && s.Memory() != nullptr) {
      int32_t count;
      std::memcpy(&count, s.Memory(), 4);
      s.Position(4);
      return count;
    }
  }
  s.Position(0);
  return s.ReadInteger();
}

void TZQBContainedValue::AddLengthPrefix(int32_t& Size) const {
  if (IsVariableCharOrBytes(FDataType, FSubType)) Size += ZQB_LENGTH_PREFIX;
}

int32_t TZQBContainedValue::GetSize() { return FRawStream.Size(); }

void TZQBContainedValue::SetSize(int32_t Value) { FRawStream.SetSize(Value); }

// A variable value reports what it holds now, a fixed one what was declared. A large object goes
// by its stream, in characters for a Unicode CLOB: 10 bytes give 5 there and 10 in any other large
// object. Types without a length give 0.
int32_t TZQBContainedValue::GetLength() {
  switch (FDataType) {
    case ZQB_DT_CHAR:
    case ZQB_DT_BYTES:
      return FSubType == ZQB_ST_VARIABLE ? StoredCount() : FLength;
    case ZQB_DT_BLOB:
      if (FSubType == ZQB_ST_CLOB && FCharacterSet == 1) return FRawStream.Size() / 2;
      return FRawStream.Size();
    default:
      return 0;
  }
}

// ApplyLength works out the declared length and the stream size through its reference arguments.
// The stream is touched only if the size really changes.
void TZQBContainedValue::SetLength(int32_t Value) {
  int32_t size = FRawStream.Size();
  ApplyLength(FCharacterSet, FDataType, FSubType, Value, FLength, size, false);
  if (size < 0) size = 0;  // a negative declared length stores nothing
  if (size != FRawStream.Size()) FRawStream.SetSize(size);
}

void TZQBContainedValue::SetDataType(int32_t Value) {
  if (Value == FDataType) return;
  // The old length has to be read before ApplyDataType changes the type, as GetLength goes by the
  // type. If the new type reports the same length, the size it worked out is used, with room for
  // the count added where one is stored; otherwise SetLength brings the old length back.
  const int32_t oldLength = GetLength();
  int32_t size = GetSize();
  ApplyDataType(FCharacterSet, Value, FDataType, FSubType, FLength, size, FScale, FCollation);
  RefreshSlotKey();
  if (GetLength() == oldLength) {
    AddLengthPrefix(size);
    FRawStream.SetSize(size);
  } else {
    SetLength(oldLength);
  }
}

void TZQBContainedValue::SetSubType(int32_t Value) {
  if (Value == FSubType) return;
  const int32_t oldLength = GetLength();
  int32_t size = GetSize();
  // Kept to tell afterwards whether the new subtype fixed the length by itself; in that case the
  // old length must not be restored.
  const int32_t oldDeclaredLength = FLength;
  ApplySubType(FCharacterSet, FDataType, Value, FSubType, FLength, size, FScale, FCollation);
  if (FSubType == ZQB_ST_GUID && FLength != oldDeclaredLength) {
    // The GUID subtype fixes the length (38 characters or 16 bytes); going
    // back to the previous length would leave a GUID that holds nothing.
    FRawStream.SetSize(size);
  } else if (FDataType == ZQB_DT_BLOB) {
    // BLOB and CLOB share one stream; only the unit of the length changes,
    // so the stored bytes stay as they are (cutting a Unicode CLOB to its
    // character count would drop half of it).
  } else if (GetLength() == oldLength) {
    AddLengthPrefix(size);
    FRawStream.SetSize(size);
  } else {
    SetLength(oldLength);
  }
}

void TZQBContainedValue::SetScale(int32_t Value) {
  if (Value != FScale) ApplyScale(FDataType, FSubType, Value, FScale);
}

void TZQBContainedValue::SetCollation(int32_t Value) {
  // ApplyCollation works on a copy, and the result goes through the base method, which sets the
  // collation and its code page together. Writing FCollation directly would leave the old code
  // page in use.
  int32_t collation = FCollation;
  if (Value != FCollation) ApplyCollation(FDataType, FSubType, Value, collation);
  TZQBValue::SetCollation(collation);
}

// The contained value has one reader for wide text, so both names give the same result.
void TZQBContainedValue::GetString(std::u16string& Value) {
  GetUnicodeString(Value);
}

void TZQBContainedValue::GetUnicodeString(std::u16string& Value) {
  TZQBMemoryStream& s = FRawStream;
  switch (FDataType) {
    case ZQB_DT_CHAR:
      s.Position(0);
      if (FSubType == ZQB_ST_VARIABLE)
        s.ReadString(Value, false, FCodePage);
      else
        s.ReadFixedString(Value, FLength, FCodePage);
      break;
    case ZQB_DT_BLOB: {
      // A large object keeps its stream position across the read, so that someone reading it piece
      // by piece is not disturbed. For CHAR this is not needed, as each access sets the position
      // itself.
      TStreamPositionKeeper keep(s);
      s.Position(0);
      s.ReadFixedString(Value, FCharacterSet == 1 ? s.Size() / 2 : s.Size(), FCodePage);
      break;
    }
    default:
      break;
  }
}

void TZQBContainedValue::GetAnsiString(std::string& Value) {
  TZQBMemoryStream& s = FRawStream;
  switch (FDataType) {
    case ZQB_DT_CHAR:
      s.Position(0);
      if (FSubType == ZQB_ST_VARIABLE)
        s.ReadAnsiString(Value, false, FCodePage);
      else
        s.ReadFixedAnsiString(Value, FLength, FCodePage);
      break;
    case ZQB_DT_BLOB: {
      TStreamPositionKeeper keep(s);
      s.Position(0);
      s.ReadFixedAnsiString(Value, FCharacterSet == 1 ? s.Size() / 2 : s.Size(), FCodePage);
      break;
    }
    default:
      break;
  }
}

// Returns how many whole units really lie in the stream and points Data at the first one. For a
// variable Unicode text whose stream holds 14 bytes but whose count says 100, the 4-byte count
// leaves 10 bytes of room and the result is 5.
int32_t TZQBContainedValue::CharBufferCount(int32_t UnitSize, const uint8_t*& Data) {
  TZQBMemoryStream& s = FRawStream;
  int64_t offset = 0;
  int64_t count = 0;
  switch (FDataType) {
    case ZQB_DT_CHAR:
      if (FSubType == ZQB_ST_VARIABLE) {
        offset = ZQB_LENGTH_PREFIX;
        count = StoredCount();
      } else {
        count = FLength;
      }
      break;
    case ZQB_DT_BLOB:
      count = s.Size() / UnitSize;
      break;
    default:
      Data = nullptr;
      return 0;
  }
  // Never reach past the stored data, whatever the count says.
  // UnitSize is 1 or 2; a negative room gives 0 either way.
  const int64_t room = s.Size() - offset;
  count = std::max<int64_t>(0, std::min(count, UnitSize == 2 ? room >> 1 : room / UnitSize));
  // With a count of 0, Data may still be non-null and lie at or past the end, so it may be read
  // for the returned number of units and no further.
  Data = s.Memory() ? s.Memory() + offset : nullptr;
  return Data ? static_cast<int32_t>(count) : 0;
}

// The pointer leads into the raw stream and lasts until the value is next written or resized.
// Length alone marks the end of the text, as nothing here adds a closing NUL.
const char* TZQBContainedValue::GetAnsiStringBuffer(int32_t& Length) {
  const uint8_t* p = nullptr;
  Length = CharBufferCount(1, p);
  return reinterpret_cast<const char*>(p);
}

const char16_t* TZQBContainedValue::GetUnicodeStringBuffer(int32_t& Length) {
  const uint8_t* p = nullptr;
  Length = CharBufferCount(2, p);
  return reinterpret_cast<const char16_t*>(p);
}

const uint8_t* TZQBContainedValue::GetBytesBuffer(int32_t& Length) {
  TZQBMemoryStream& s = FRawStream;
  const int64_t size = s.Size();
  int64_t offset = 0;
  int64_t bytes = 0;
  switch (FDataType) {
    case ZQB_DT_CHAR:
      if (FSubType == ZQB_ST_VARIABLE) {
        offset = ZQB_LENGTH_PREFIX;
        // For text the stored count is in characters, so it is multiplied by the character size: 5
        // characters of UTF-16 are 10 bytes. The product is formed in 64 bits and then cut to what
        // the stream holds.
        bytes = static_cast<int64_t>(std::max(StoredCount(), 0)) * CharSize();
      } else {
        bytes = static_cast<int64_t>(std::max(FLength, 0)) * CharSize();
      }
      break;
    case ZQB_DT_BYTES:
      if (FSubType == ZQB_ST_VARIABLE) {
        offset = ZQB_LENGTH_PREFIX;
        bytes = std::max(StoredCount(), 0);
      } else {
        bytes = std::max(FLength, 0);
      }
      break;
    case ZQB_DT_BLOB:
      bytes = size;
      break;
    default:
      Length = 0;
      return nullptr;
  }
  // Never point past the stored data.
  bytes = std::max<int64_t>(0, std::min(bytes, size - offset));
  Length = static_cast<int32_t>(bytes);
  if (!s.Memory()) return nullptr;
  return s.Memory() + offset;
}

void TZQBContainedValue::GetBytes(TZQBBytes& Value) {
  // For a type that is neither text, bytes nor a large object, Value is left as the caller passed
  // it, not emptied.
  if (FDataType != ZQB_DT_CHAR && FDataType != ZQB_DT_BYTES && FDataType != ZQB_DT_BLOB) return;
  int32_t length = 0;
  const uint8_t* p = GetBytesBuffer(length);
  // Without memory both ends of the range are nullptr, which gives an empty result and avoids
  // arithmetic on a null pointer.
  Value.assign(p, p ? p + length : p);
}

bool TZQBContainedValue::GetBoolean() {
  // Read as a byte and then tested, so that any non-zero byte is True; copying it straight into a
  // bool would not be defined for values other than 0 and 1.
  uint8_t x;
  if (ReadDatumAtStart(FRawStream, x)) return x != 0;
  FRawStream.Position(0);
  return FRawStream.ReadBoolean();
}

int16_t TZQBContainedValue::GetSmallInt() {
  FRawStream.Position(0);
  return FRawStream.ReadSmallInt();
}

int64_t TZQBContainedValue::GetLargeInt() {
  int64_t x;
  if (ReadDatumAtStart(FRawStream, x)) return x;
  FRawStream.Position(0);
  return FRawStream.ReadLargeInt();
}

int64_t TZQBContainedValue::GetCurrency() {
  int64_t x;
  // The amount lies in the stream as the 64-bit number of ten-thousandths, so it can be read
  // directly like a large integer. A stream that is too short goes on to the typed reader.
  if (ReadDatumAtStart(FRawStream, x)) return x;
  FRawStream.Position(0);
  return FRawStream.ReadCurrency();
}

double TZQBContainedValue::GetDouble() {
  FRawStream.Position(0);
  return FRawStream.ReadDouble();
}

void TZQBContainedValue::StoreText(const std::u16string& Value) {
  TZQBMemoryStream& s = FRawStream;
  switch (FDataType) {
    case ZQB_DT_CHAR:
      // A fixed text always takes the declared number of characters and has no count in front, so
      // no length test is made in this branch.
      if (FSubType != ZQB_ST_VARIABLE) {
        s.Position(0);
        s.WriteFixedString(Value, FLength, FCodePage);
      } else {
        const int32_t textLength = static_cast<int32_t>(Value.size());
        int32_t count = textLength;
        if (FUseDefinedLength && FLength > 0) {
          // Trailing spaces are no reason for an error. With a declared length of 3, "abc" with
          // two spaces has a trimmed length of 3 and is stored as "abc", while "abcd" raises; with
          // raising turned off, "abcd" is cut to "abc". The test stands before the first write, so
          // a refused text leaves the old contents in place.
          if (FRaiseTruncationErrors && TrimmedLength(Value) > FLength)
            RaiseTruncationError(Value, true);
          count = std::min(FLength, textLength);
        }
        s.Position(0);
        if (count == textLength)
          s.WriteString(Value, 0, false, FCodePage);
        else
          s.WriteString(Value.substr(0, static_cast<size_t>(count)), 0, false, FCodePage);
      }
      // Cuts off what a longer earlier text left behind. The stream size is part of the value's
      // state, as it limits every buffer read.
      s.SetSize(s.Position());
      break;
    case ZQB_DT_BLOB: {
      TStreamPositionKeeper keep(s);
      s.Position(0);
      if (FCharacterSet == 1) {
        s.WriteFixedString(Value, static_cast<int32_t>(Value.size()), FCodePage);
      } else {
        // The text is converted first and written by the length of the converted bytes, because a
        // character may take more than one byte in the code page.
        const std::string bytes = zqbpl::WideToMultiByte(static_cast<uint32_t>(FCodePage), Value);
        s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
      }
      s.SetSize(s.Position());
      break;
    }
    default:
      break;
  }
}

void TZQBContainedValue::StoreAnsiText(const std::string& Value) {
  TZQBMemoryStream& s = FRawStream;
  switch (FDataType) {
    case ZQB_DT_CHAR:
      if (FSubType != ZQB_ST_VARIABLE) {
        s.Position(0);
        s.WriteFixedAnsiString(Value, FLength, FCodePage);
      } else {
        const int32_t textLength = static_cast<int32_t>(Value.size());
        int32_t count = textLength;
        if (FUseDefinedLength && FLength > 0) {
          // Length and limit are counted in bytes here. The text is widened just for the message,
          // once it is known to be too long.
          if (FRaiseTruncationErrors && AnsiBufferTrimmedLength(Value.data(), textLength) > FLength)
            RaiseTruncationError(
                zqbpl::MultiByteToWide(static_cast<uint32_t>(FCodePage), Value), true);
          count = std::min(FLength, textLength);
        }
        s.Position(0);
        if (count == textLength)
          s.WriteAnsiString(Value, 0, false, FCodePage);
        else
          s.WriteAnsiString(Value.substr(0, static_cast<size_t>(count)), 0, false, FCodePage);
      }
      s.SetSize(s.Position());
      break;
    case ZQB_DT_BLOB: {
      TStreamPositionKeeper keep(s);
      s.Position(0);
      if (FCharacterSet == 1) {
        // The number of characters is taken after the conversion, since in a code page with
        // multi-byte characters it can be smaller than the number of bytes.
        const std::u16string text =
            zqbpl::MultiByteToWide(static_cast<uint32_t>(FCodePage), Value);
        s.WriteFixedString(text, static_cast<int32_t>(text.size()), FCodePage);
      } else {
        s.Write(Value.data(), static_cast<int32_t>(Value.size()));
      }
      s.SetSize(s.Position());
      break;
    }
    default:
      break;
  }
}

void TZQBContainedValue::SetString(const std::u16string& Value) { StoreText(Value); }

void TZQBContainedValue::SetUnicodeString(const std::u16string& Value) { StoreText(Value); }

void TZQBContainedValue::SetAnsiString(const std::string& Value) { StoreAnsiText(Value); }

void TZQBContainedValue::SetBytes(const TZQBBytes& Value) {
  TZQBMemoryStream& s = FRawStream;
  const int32_t dataLength = static_cast<int32_t>(Value.size());
  // A declared length of 0 means that there is no limit. The tests below count every byte, so
  // trailing blanks or zeros are not forgiven as trailing spaces are in StoreText.
  const bool checkLength = FUseDefinedLength && FRaiseTruncationErrors && FLength != 0;
  switch (FDataType) {
    case ZQB_DT_CHAR:
      s.Position(0);
      if (FSubType != ZQB_ST_VARIABLE) {
        s.WriteFixedBytes(Value, static_cast<int32_t>(
                                     std::min<int64_t>(static_cast<int64_t>(FLength) * CharSize(),
                                                       INT32_MAX)));
      } else {
        const int32_t charSize = CharSize();
        // The stored count of a text is in characters, so the bytes are divided by the character
        // size: 10 bytes of UTF-16 give a count of 5. GetBytesBuffer multiplies it back.
        const int32_t count = charSize > 0 ? dataLength / charSize : 0;
        if (checkLength && count > FLength) RaiseTruncationError(BytesToHex(Value), true);
        s.WriteInteger(count);
        s.Write(Value.data(), dataLength);
      }
      s.SetSize(s.Position());
      break;
    case ZQB_DT_BYTES:
      s.Position(0);
      if (FSubType != ZQB_ST_VARIABLE) {
        s.WriteFixedBytes(Value, FLength);
      } else {
        if (checkLength && dataLength > FLength) RaiseTruncationError(BytesToHex(Value), true);
        s.WriteBytes(Value, 0, false);
      }
      s.SetSize(s.Position());
      break;
    case ZQB_DT_BLOB: {
      TStreamPositionKeeper keep(s);
      s.SetSize(dataLength);
      s.Position(0);
      s.Write(Value.data(), dataLength);
      break;
    }
    default:
      break;
  }
}

void TZQBContainedValue::SetBlob(TZQBStream* Stream, int32_t Size) {
  // The position is restored after loading and cut to the new size, so a reader that stood at byte
  // 10 stands at byte 4 once the object has 4 bytes. Without a stream the call just sets the size,
  // and size 0 empties the object.
  TStreamPositionKeeper keep(FRawStream);
  FRawStream.SetSize(Size);
  if (Stream) FRawStream.LoadFromStream(*Stream, Size);
}

void TZQBContainedValue::SetBoolean(bool Value) {
  // Every access to a number starts by going to position 0, because the one before it left the
  // position behind the data. This setter and those below write the contents alone; the null flag
  // is the caller's to set, as Load and LoadRaw do before they store.
  FRawStream.Position(0);
  FRawStream.WriteBoolean(Value);
}

void TZQBContainedValue::SetSmallInt(int16_t Value) {
  FRawStream.Position(0);
  FRawStream.WriteSmallInt(Value);
}

void TZQBContainedValue::SetLargeInt(int64_t Value) {
  FRawStream.Position(0);
  FRawStream.WriteLargeInt(Value);
}

void TZQBContainedValue::SetCurrency(int64_t Value) {
  FRawStream.Position(0);
  FRawStream.WriteCurrency(Value);
}

void TZQBContainedValue::SetDouble(double Value) {
  FRawStream.Position(0);
  FRawStream.WriteDouble(Value);
}

int32_t TZQBContainedValue::GetMemorySize() {
  // Memory inside the stream object (its inline bytes) is counted with the
  // instance.
  const auto memory = reinterpret_cast<uintptr_t>(FRawStream.Memory());
  const auto object = reinterpret_cast<uintptr_t>(&FRawStream);
  const bool inside = memory >= object && memory < object + sizeof(FRawStream);
  // The base method counts its own object size and the two scratch strings. Its object size is
  // taken off again, because the size of TZQBContainedValue already includes the base part.
  return TZQBValue::GetMemorySize() - static_cast<int32_t>(sizeof(TZQBValue)) +
         static_cast<int32_t>(sizeof(TZQBContainedValue)) + (inside ? 0 : FRawStream.Capacity());
}
