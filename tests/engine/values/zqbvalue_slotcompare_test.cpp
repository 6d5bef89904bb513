// Tests of the prepared slot comparison (TZQBSlotComparator) and of the
// prepared path of row list comparisons: every result must be the one of
// the general TZQBValue::Compare of the same values, read through the raw
// slots, for every fixed-width type in both character sets, NULLs, NaN,
// negative zero and the extremes included.
#include "engine/values/zqbvalue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbrow.h"
#include "engine/values/zqbrowlist.h"
#include "engine/values/zqbvaluelist.h"
#include "tests/engine/values/zqbtestcolumns.h"

namespace {

using zqbtest::TMovingSlotValue;
using zqbtest::TTestColumns;
using zqbtest::TTestRowValues;
using zqbtest::TValueReference;

int32_t GeneralCompare(TZQBValue* A, TZQBValue* B) {
  TValueReference a(A);
  TValueReference b(B);
  return a.Compare(&b, 0, false, 0);
}

// Stores one table value raw; index 0 is NULL.
using TSetter = std::function<void(TZQBValue*, size_t)>;

struct TTypeCase {
  const char* Name;
  int32_t DataType;
  int32_t SubType;
  int32_t Scale;
  size_t Count;  // values, NULL included
  TSetter Set;
};

template <typename T>
TSetter Numbers(std::vector<T> Values, void (TZQBValue::*Writer)(T)) {
  return [Values, Writer](TZQBValue* Value, size_t Index) {
    if (Index == 0) {
      Value->SetNull(true);
    } else {
      Value->SetNullFlag(false);  // the raw writers leave the null state
      (Value->*Writer)(Values[Index - 1]);
    }
  };
}

const std::vector<int16_t> kInt16 = {std::numeric_limits<int16_t>::min(), -1, 0, 1,
                                     std::numeric_limits<int16_t>::max()};
const std::vector<int32_t> kInt32 = {std::numeric_limits<int32_t>::min(), -86400000, -1, 0, 1,
                                     86399999, std::numeric_limits<int32_t>::max()};
const std::vector<int64_t> kInt64 = {std::numeric_limits<int64_t>::min(),
                                     -INT64_C(63776680200000),
                                     -1,
                                     0,
                                     1,
                                     INT64_C(63776680200000),
                                     std::numeric_limits<int64_t>::max() - 1,
                                     std::numeric_limits<int64_t>::max()};
const std::vector<double> kDoubles = {-std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::lowest(),
                                      -1.5,
                                      -std::numeric_limits<double>::denorm_min(),
                                      -0.0,
                                      0.0,
                                      std::numeric_limits<double>::denorm_min(),
                                      1.5,
                                      std::numeric_limits<double>::max(),
                                      std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::quiet_NaN(),
                                      -std::numeric_limits<double>::quiet_NaN()};

std::vector<TTypeCase> FixedWidthCases() {
  const TSetter booleans = [](TZQBValue* Value, size_t Index) {
    if (Index == 0) {
      Value->SetNull(true);
    } else {
      Value->SetNullFlag(false);
      Value->SetBoolean(Index == 2);
    }
  };
  return {
      {"Boolean", ZQB_DT_BOOLEAN, 0, 0, 3, booleans},
      {"SmallInt", ZQB_DT_SMALLINT, 0, 0, kInt16.size() + 1,
       Numbers<int16_t>(kInt16, &TZQBValue::SetSmallInt)},
      {"Integer", ZQB_DT_INTEGER, 0, 0, kInt32.size() + 1,
       Numbers<int32_t>(kInt32, &TZQBValue::SetInteger)},
      {"BigInt", ZQB_DT_BIGINT, 0, 0, kInt64.size() + 1,
       Numbers<int64_t>(kInt64, &TZQBValue::SetLargeInt)},
      {"Float", ZQB_DT_FLOAT, 0, 0, kDoubles.size() + 1,
       Numbers<double>(kDoubles, &TZQBValue::SetDouble)},
      {"Decimal0", ZQB_DT_DECIMAL, 0, 0, kInt64.size() + 1,
       Numbers<int64_t>(kInt64, &TZQBValue::SetCurrency)},
      {"Decimal4", ZQB_DT_DECIMAL, 0, 4, kInt64.size() + 1,
       Numbers<int64_t>(kInt64, &TZQBValue::SetCurrency)},
      {"Date", ZQB_DT_DATE, 0, 0, kInt32.size() + 1,
       Numbers<int32_t>(kInt32, &TZQBValue::SetInteger)},
      {"Time", ZQB_DT_TIME, 0, 0, kInt32.size() + 1,
       Numbers<int32_t>(kInt32, &TZQBValue::SetInteger)},
      {"Timestamp", ZQB_DT_TIMESTAMP, 0, 0, kInt64.size() + 1,
       Numbers<int64_t>(kInt64, &TZQBValue::SetLargeInt)},
      {"YearMonth", ZQB_DT_YEARMONTH_INTERVAL, ZQB_ST_YEAR_TO_MONTH, 0, kInt32.size() + 1,
       Numbers<int32_t>(kInt32, &TZQBValue::SetInteger)},
      {"DayTime", ZQB_DT_DAYTIME_INTERVAL, ZQB_ST_MSECOND, 0, kInt64.size() + 1,
       Numbers<int64_t>(kInt64, &TZQBValue::SetLargeInt)},
  };
}

std::u16string ColumnName(size_t Index) { return u"C" + std::u16string(1, char16_t(u'A' + Index)); }

// Every pair of the table, both character sets: the slots compared by the
// prepared comparator, the bound values through CompareValues and the
// general Compare agree.
TEST(SlotComparatorTest, MatchesTheGeneralCompareForEveryFixedWidthType) {
  for (int32_t cs : {0, 1}) {
    for (const TTypeCase& c : FixedWidthCases()) {
      SCOPED_TRACE(std::string(c.Name) + " set " + std::to_string(cs));
      TTestColumns columns(cs);
      for (size_t i = 0; i < c.Count; ++i)
        columns.Add(ColumnName(i), c.DataType, c.SubType, 0, c.Scale);
      columns.Layout();
      TTestRowValues row(cs, columns);
      for (size_t i = 0; i < c.Count; ++i) c.Set(row.Items(int32_t(i)), i);
      for (size_t i = 0; i < c.Count; ++i) {
        for (size_t j = 0; j < c.Count; ++j) {
          TZQBValue* a = row.Items(int32_t(i));
          TZQBValue* b = row.Items(int32_t(j));
          const TZQBSlotComparator comparator(*a, *b);
          ASSERT_TRUE(comparator.Covered());
          const uint8_t* slotA = row.FBuffer.Memory() + columns.Column(int32_t(i)).RowOffset();
          const uint8_t* slotB = row.FBuffer.Memory() + columns.Column(int32_t(j)).RowOffset();
          ASSERT_EQ(a->Null(), i == 0);
          const int32_t expected = GeneralCompare(a, b);
          EXPECT_EQ(comparator.Compare(slotA, slotB), expected) << i << " " << j;
          EXPECT_EQ(comparator.CompareValues(a, b, 0, false, 0), expected) << i << " " << j;
          EXPECT_EQ(a->Compare(b, 0, false, 0), expected) << i << " " << j;
          EXPECT_EQ(a->CompareInPlace(b, 0, false, 0), expected) << i << " " << j;
        }
      }
    }
  }
}

// The in-place comparison follows a change of the data type after binding
// (the pair check is derived from both), and a slot whose buffer does not
// hold all of it goes to the raw slots.
TEST(SlotComparatorTest, InPlaceFollowsTypeChangesAndShortBuffers) {
  TTestColumns columns(1);
  columns.Add(u"A", ZQB_DT_INTEGER);
  columns.Add(u"B", ZQB_DT_INTEGER);
  columns.Layout();
  TTestRowValues row(1, columns);
  TZQBValue* a = row.Items(0);
  TZQBValue* b = row.Items(1);
  a->SetAsInteger(5);
  b->SetAsInteger(7);
  EXPECT_EQ(a->CompareInPlace(b, 0, false, 0), -1);
  // Both Time now: still one type, compared from the slots.
  a->SetDataType(ZQB_DT_TIME);
  b->SetDataType(ZQB_DT_TIME);
  EXPECT_EQ(a->CompareInPlace(b, 0, false, 0), -1);
  EXPECT_EQ(b->CompareInPlace(a, 0, false, 0), 1);
  // A Date against a Time is not a same-type pair: the general path, which
  // reads the Time as a Date.
  a->SetDataType(ZQB_DT_DATE);
  bool generalThrew = false;
  bool inPlaceThrew = false;
  int32_t general = 0;
  int32_t inPlace = 0;
  try {
    general = GeneralCompare(a, b);
  } catch (const EZQBException&) {
    generalThrew = true;
  }
  try {
    inPlace = a->CompareInPlace(b, 0, false, 0);
  } catch (const EZQBException&) {
    inPlaceThrew = true;
  }
  EXPECT_EQ(inPlaceThrew, generalThrew);
  EXPECT_EQ(inPlace, general);
  a->SetDataType(ZQB_DT_INTEGER);
  b->SetDataType(ZQB_DT_INTEGER);

  // The second slot cut off by a shorter buffer: the row values' raw slots
  // read what is there, and the in-place comparison gives their result.
  TZQBMemoryStream shortBuffer(1);
  shortBuffer.SetSize(columns.Column(1).RowOffset() + 3);
  std::memcpy(shortBuffer.Memory(), row.FBuffer.Memory(), size_t(shortBuffer.Size()));
  row.SetBufferStream(&shortBuffer);
  EXPECT_EQ(a->CompareInPlace(b, 0, false, 0), GeneralCompare(a, b));
  EXPECT_EQ(b->CompareInPlace(a, 0, false, 0), GeneralCompare(b, a));
  row.SetBufferStream(&row.FBuffer);
  EXPECT_EQ(a->CompareInPlace(b, 0, false, 0), -1);
}

// Binary text order of two bound character values, read word by word from
// the slots: every length up to 40 units, a difference at every position
// (below and above, units above 0x7FFF included), trailing spaces and
// partial lengths; the raw-slot comparison is the reference.
TEST(SlotComparatorTest, InPlaceTextMatchesTheRawSlotsAtEveryLength) {
  constexpr int32_t kLength = 40;
  for (int32_t cs : {0, 1}) {
    for (int32_t subType : {ZQB_ST_VARIABLE, ZQB_ST_FIXED}) {
      SCOPED_TRACE(std::to_string(cs) + " " + std::to_string(subType));
      TTestColumns columns(cs);
      columns.Add(u"A", ZQB_DT_CHAR, subType, kLength);
      columns.Add(u"B", ZQB_DT_CHAR, subType, kLength);
      columns.Layout();
      TTestRowValues row(cs, columns);
      TZQBValue* a = row.Items(0);
      TZQBValue* b = row.Items(1);
      const char16_t high = cs == 1 ? u'\xFFFD' : u'z';
      const char16_t low = cs == 1 ? u'\x0100' : u'a';
      for (int32_t n = 0; n <= kLength; ++n) {
        std::u16string base;
        for (int32_t i = 0; i < n; ++i) base += char16_t(u'A' + i % 26);
        std::vector<std::pair<std::u16string, std::u16string>> pairs = {
            {base, base}, {base, base + u" "}, {base + u"  ", base}, {base, base + u"x"}};
        for (int32_t at = 0; at < n; ++at) {
          for (char16_t c : {low, high, u' ', u'@'}) {
            std::u16string other = base;
            other[size_t(at)] = c;
            pairs.emplace_back(base, other);
            pairs.emplace_back(other.substr(0, size_t(at) + 1), base);
          }
        }
        for (const auto& [x, y] : pairs) {
          a->SetAsString(x.substr(0, kLength));
          b->SetAsString(y.substr(0, kLength));
          for (int32_t partial : {0, 1, n / 2, n, n + 1}) {
            const int32_t expected = GeneralCompare(a, b);
            TValueReference rawA(a);
            TValueReference rawB(b);
            const int32_t expectedPartial = rawA.Compare(&rawB, partial, false, 0);
            ASSERT_EQ(a->CompareInPlace(b, 0, false, 0), expected) << n;
            ASSERT_EQ(a->CompareInPlace(b, partial, false, 0), expectedPartial)
                << n << " " << partial;
            ASSERT_EQ(b->CompareInPlace(a, partial, false, 0), -expectedPartial)
                << n << " " << partial;
          }
        }
      }
    }
  }
}

// InPlaceUnits lends what the raw slots read: the units and count of text
// and bytes, the presence flag, and nothing for other types, unbound values
// or a buffer that does not hold the presence byte.
TEST(SlotComparatorTest, InPlaceUnitsAreWhatTheRawSlotsRead) {
  for (int32_t cs : {0, 1}) {
    for (int32_t subType : {ZQB_ST_VARIABLE, ZQB_ST_FIXED}) {
      SCOPED_TRACE(std::to_string(cs) + " " + std::to_string(subType));
      TTestColumns columns(cs);
      columns.Add(u"T", ZQB_DT_CHAR, subType, 6);
      columns.Add(u"Y", ZQB_DT_BYTES, subType, 4);
      columns.Add(u"I", ZQB_DT_INTEGER);
      columns.Layout();
      TTestRowValues row(cs, columns);
      for (const char16_t* text : {u"", u"ab", u"abc de", u"x "}) {
        row.Items(0)->SetAsString(text);
        row.Items(1)->SetAsBytes(TZQBBytes{1, 2, 3});
        for (int32_t i : {0, 1}) {
          TZQBValue* value = row.Items(i);
          bool present = false;
          int32_t count = -1;
          int32_t unitSize = 0;
          const uint8_t* units = value->InPlaceUnits(present, count, unitSize);
          ASSERT_NE(units, nullptr);
          EXPECT_TRUE(present);
          TValueReference raw(value);
          int32_t bytes = 0;
          const uint8_t* expected = raw.GetBytesBuffer(bytes);
          EXPECT_EQ(unitSize, i == 1 || cs == 0 ? 1 : 2);
          ASSERT_EQ(count * unitSize, bytes) << i;
          EXPECT_EQ(std::memcmp(units, expected, size_t(bytes)), 0);
        }
      }
      bool present = true;
      int32_t count = -1;
      int32_t unitSize = 0;
      row.Items(0)->SetNull(true);
      ASSERT_NE(row.Items(0)->InPlaceUnits(present, count, unitSize), nullptr);
      EXPECT_FALSE(present);
      EXPECT_EQ(count, 0);
      EXPECT_EQ(row.Items(2)->InPlaceUnits(present, count, unitSize), nullptr);  // Integer
      TValueReference unbound(row.Items(1));
      EXPECT_EQ(unbound.InPlaceUnits(present, count, unitSize), nullptr);
      // A buffer that ends inside the text: only what it holds; before the
      // presence byte: nothing.
      row.Items(0)->SetAsString(u"abcdef");
      const int32_t offset = columns.Column(0).RowOffset();
      row.FBuffer.SetSize(offset + 4);
      const uint8_t* units = row.Items(0)->InPlaceUnits(present, count, unitSize);
      ASSERT_NE(units, nullptr);
      EXPECT_TRUE(present);
      const int32_t dataOffset = subType == ZQB_ST_VARIABLE ? 3 : 1;
      EXPECT_EQ(count, (4 - dataOffset) / unitSize);
      row.FBuffer.SetSize(offset);
      EXPECT_EQ(row.Items(0)->InPlaceUnits(present, count, unitSize), nullptr);
    }
  }
}

// The order itself on a few pairs that matter.
TEST(SlotComparatorTest, NullFirstNaNLastNegativeZeroEqual) {
  TTestColumns columns(1);
  for (size_t i = 0; i < 2; ++i) columns.Add(ColumnName(i), ZQB_DT_FLOAT);
  columns.Layout();
  TTestRowValues row(1, columns);
  TZQBValue* a = row.Items(0);
  TZQBValue* b = row.Items(1);
  const TZQBSlotComparator comparator(*a, *b);
  const uint8_t* slotA = row.FBuffer.Memory() + columns.Column(0).RowOffset();
  const uint8_t* slotB = row.FBuffer.Memory() + columns.Column(1).RowOffset();
  struct {
    double A;
    bool NullA;
    double B;
    bool NullB;
    int32_t Expected;
  } const cases[] = {
      {0, true, 0, true, 0},
      {0, true, -std::numeric_limits<double>::infinity(), false, -1},
      {std::numeric_limits<double>::quiet_NaN(), false, 0, true, 1},
      {std::numeric_limits<double>::quiet_NaN(), false, std::numeric_limits<double>::infinity(),
       false, 1},
      {std::numeric_limits<double>::quiet_NaN(), false, -std::numeric_limits<double>::quiet_NaN(),
       false, 0},
      {-0.0, false, 0.0, false, 0},
      {-1.5, false, -0.0, false, -1},
  };
  for (const auto& c : cases) {
    if (c.NullA)
      a->SetNull(true);
    else
      a->SetAsDouble(c.A);
    if (c.NullB)
      b->SetNull(true);
    else
      b->SetAsDouble(c.B);
    EXPECT_EQ(comparator.Compare(slotA, slotB), c.Expected) << c.A << " " << c.B;
    EXPECT_EQ(comparator.Compare(slotB, slotA), -c.Expected) << c.A << " " << c.B;
  }
}

// Text, bytes, large objects and pairs of two types are left to Compare.
TEST(SlotComparatorTest, OtherPairsAreNotCoveredAndFallBack) {
  for (int32_t cs : {0, 1}) {
    TTestColumns columns(cs);
    columns.Add(u"I", ZQB_DT_INTEGER);
    columns.Add(u"L", ZQB_DT_BIGINT);
    columns.Add(u"S", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 8);
    columns.Add(u"T", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 8);
    columns.Add(u"X", ZQB_DT_BYTES, ZQB_ST_VARIABLE, 4);
    columns.Add(u"Y", ZQB_DT_BYTES, ZQB_ST_VARIABLE, 4);
    columns.Add(u"D", ZQB_DT_DATE);
    columns.Add(u"P", ZQB_DT_TIMESTAMP);
    columns.Layout();
    TTestRowValues row(cs, columns);
    row.Items(0)->SetAsInteger(7);
    row.Items(1)->SetAsLargeInt(9);
    row.Items(2)->SetAsString(u"ab");
    row.Items(3)->SetAsString(u"ab  ");
    row.Items(4)->SetAsBytes(TZQBBytes{1, 2});
    row.Items(5)->SetAsBytes(TZQBBytes{1, 2, 0});
    row.Items(6)->SetAsDate(738000);
    row.Items(7)->SetAsTimeStamp(int64_t{738000} * 86400000 + 5);
    const int32_t pairs[][2] = {{0, 1}, {1, 0}, {2, 3}, {4, 5}, {6, 7}, {7, 6}};
    for (const auto& p : pairs) {
      TZQBValue* a = row.Items(p[0]);
      TZQBValue* b = row.Items(p[1]);
      const TZQBSlotComparator comparator(*a, *b);
      EXPECT_FALSE(comparator.Covered()) << p[0] << " " << p[1];
      EXPECT_EQ(comparator.Width(), 0);
      EXPECT_EQ(comparator.CompareValues(a, b, 0, false, 0), a->Compare(b, 0, false, 0))
          << p[0] << " " << p[1];
    }
    // An unprepared comparator covers nothing either.
    EXPECT_FALSE(TZQBSlotComparator().Covered());
  }
}

// A value whose slot its buffer does not wholly hold takes the general path.
TEST(SlotComparatorTest, UnboundValuesFallBack) {
  TZQBContainedValue a(1);
  TZQBContainedValue b(1);
  a.SetDataType(ZQB_DT_TIMESTAMP);
  b.SetDataType(ZQB_DT_TIMESTAMP);
  a.SetAsTimeStamp(5);
  b.SetAsTimeStamp(4);
  const TZQBSlotComparator comparator(a, b);
  ASSERT_TRUE(comparator.Covered());
  EXPECT_EQ(comparator.CompareValues(&a, &b, 0, false, 0), 1);
  b.SetNull(true);
  EXPECT_EQ(comparator.CompareValues(&a, &b, 0, false, 0), 1);
  EXPECT_EQ(comparator.CompareValues(&b, &a, 0, false, 0), -1);
}

// ---- Row lists ------------------------------------------------------------------

// A row of every fixed-width type, a hidden column, a text column between
// them; each position's value is drawn from its table.
struct TRowFixture {
  explicit TRowFixture(int32_t CharacterSet) : Columns(CharacterSet), Cases(FixedWidthCases()) {
    for (size_t i = 0; i < Cases.size(); ++i) {
      Columns.Add(ColumnName(i), Cases[i].DataType, Cases[i].SubType, 0, Cases[i].Scale);
      if (i == 3) Columns.Add(u"S", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 6);
    }
    Columns.Add(u"H", ZQB_DT_INTEGER).FHidden = true;
    Columns.Layout();
  }
  // Position of the text column and of the hidden one.
  static constexpr int32_t kText = 4;
  int32_t Hidden() const { return Columns.Count() - 1; }

  void Fill(TZQBRowValues& Row, std::mt19937& Random) {
    int32_t position = 0;
    for (size_t i = 0; i < Cases.size(); ++i, ++position) {
      if (position == kText) {
        static const char16_t* const texts[] = {u"", u"ab", u"ab  ", u"b"};
        if (Random() % 5 == 0)
          Row.Items(position)->SetNull(true);
        else
          Row.Items(position)->SetAsString(texts[Random() % 4]);
        ++position;
      }
      // Mostly NULLs and a few values, so that equal positions are common
      // and the comparison walks on.
      const size_t pick = Random() % 3 == 0 ? Random() % Cases[i].Count : Random() % 2;
      Cases[i].Set(Row.Items(position), pick);
    }
    Row.Items(Hidden())->SetAsInteger(int32_t(Random() % 3));
  }

  TTestColumns Columns;
  std::vector<TTypeCase> Cases;
};

// The expected result: the row against a list of the other row's values
// read through raw slots, which takes the value-by-value path.
int32_t ValueByValue(TZQBRowValues& Row, TZQBRowValues& Other,
                     std::vector<std::unique_ptr<TValueReference>>& Keep) {
  Keep.clear();
  TZQBValues list(Other.CharacterSet());
  // The list does not own what it holds here: it is emptied before it goes.
  for (int32_t i = 0; i < Other.Count(); ++i) {
    Keep.push_back(std::make_unique<TValueReference>(Other.Items(i)));
    list.Add(Keep.back().get());
  }
  const int32_t result = Row.Compare(&list, 0, false);
  list.DeleteAll();
  return result;
}

TEST(RowValuesPreparedCompareTest, MatchesValueByValueComparison) {
  for (int32_t cs : {0, 1}) {
    SCOPED_TRACE(cs);
    TRowFixture f(cs);
    TTestRowValues x(cs, f.Columns);
    TTestRowValues y(cs, f.Columns);
    std::mt19937 random(uint32_t(17 + cs));
    std::vector<std::unique_ptr<TValueReference>> keep;
    int32_t results[3] = {0, 0, 0};
    for (int32_t trial = 0; trial < 400; ++trial) {
      f.Fill(x, random);
      if (trial % 4 == 0) {
        y.Assign(&x);  // equal rows, then one position changed
        const int32_t position = int32_t(random() % uint32_t(f.Columns.Count()));
        if (position != TRowFixture::kText && position != f.Hidden()) {
          const size_t c = size_t(position < TRowFixture::kText ? position : position - 1);
          f.Cases[c].Set(y.Items(position), random() % f.Cases[c].Count);
        }
      } else {
        f.Fill(y, random);
      }
      const int32_t expected = ValueByValue(x, y, keep);
      ASSERT_EQ(x.Compare(&y, 0, false), expected) << trial;
      ASSERT_EQ(y.Compare(&x, 0, false), ValueByValue(y, x, keep)) << trial;
      ASSERT_EQ(x.Compare(&x, 0, false), 0);
      ++results[expected + 1];
    }
    // The table reaches every outcome.
    EXPECT_GT(results[0], 0);
    EXPECT_GT(results[1], 0);
    EXPECT_GT(results[2], 0);
  }
}

TEST(RowValuesPreparedCompareTest, HiddenColumnsCompareEqual) {
  TRowFixture f(1);
  TTestRowValues x(1, f.Columns);
  TTestRowValues y(1, f.Columns);
  x.Items(f.Hidden())->SetAsInteger(1);
  y.Items(f.Hidden())->SetAsInteger(2);
  EXPECT_EQ(x.Compare(&y, 0, false), 0);
  y.Items(0)->SetAsBoolean(true);
  EXPECT_EQ(x.Compare(&y, 0, false), -1);
  EXPECT_EQ(y.Compare(&x, 0, false), 1);
}

// Runs of one fixed-width type side by side, cut by a hidden column, a text
// column and a type change: every position that decides, NULLs included,
// gives the value-by-value result.
TEST(RowValuesPreparedCompareTest, RunsOfOneTypeMatchValueByValue) {
  TTestColumns columns(1);
  const int32_t types[] = {ZQB_DT_INTEGER, ZQB_DT_INTEGER,   ZQB_DT_INTEGER, ZQB_DT_INTEGER,
                           ZQB_DT_INTEGER, ZQB_DT_TIMESTAMP, ZQB_DT_TIMESTAMP, ZQB_DT_CHAR,
                           ZQB_DT_DECIMAL, ZQB_DT_DECIMAL,   ZQB_DT_FLOAT,   ZQB_DT_FLOAT};
  const int32_t count = int32_t(std::size(types));
  for (int32_t i = 0; i < count; ++i) {
    zqbtest::TTestColumn& column =
        columns.Add(ColumnName(size_t(i)), types[i], types[i] == ZQB_DT_CHAR ? ZQB_ST_VARIABLE : 0,
                    types[i] == ZQB_DT_CHAR ? 4 : 0);
    if (i == 2) column.FHidden = true;  // inside the first run
  }
  columns.Layout();
  TTestRowValues x(1, columns);
  TTestRowValues y(1, columns);
  auto setNumber = [&](TZQBValue* V, int32_t Type, int32_t Number) {
    if (Type == ZQB_DT_TIMESTAMP)
      V->SetAsTimeStamp(Number);
    else if (Type == ZQB_DT_DECIMAL)
      V->SetAsCurrency(int64_t{Number} * 10000);  // whole units at scale 0
    else
      V->SetAsInteger(Number);
  };
  auto fill = [&](TZQBRowValues& Row) {
    for (int32_t i = 0; i < count; ++i) {
      TZQBValue* v = Row.Items(i);
      if (types[i] == ZQB_DT_CHAR)
        v->SetAsString(u"ab");
      else if (types[i] == ZQB_DT_FLOAT)
        v->SetAsDouble(1.5);
      else
        setNumber(v, types[i], i);
    }
  };
  std::vector<std::unique_ptr<TValueReference>> keep;
  fill(x);
  fill(y);
  EXPECT_EQ(x.Compare(&y, 0, false), 0);
  for (int32_t at = 0; at < count; ++at) {
    for (int32_t change = 0; change < 3; ++change) {
      fill(y);
      TZQBValue* v = y.Items(at);
      if (change == 0) {
        v->SetNull(true);
      } else if (types[at] == ZQB_DT_CHAR) {
        v->SetAsString(change == 1 ? u"a" : u"ac");
      } else if (types[at] == ZQB_DT_FLOAT) {
        v->SetAsDouble(change == 1 ? -2.0 : std::numeric_limits<double>::quiet_NaN());
      } else {
        setNumber(v, types[at], at + (change == 1 ? -1 : 1));
      }
      SCOPED_TRACE(std::to_string(at) + " " + std::to_string(change));
      const int32_t expected = ValueByValue(x, y, keep);
      EXPECT_EQ(x.Compare(&y, 0, false), expected);
      EXPECT_EQ(y.Compare(&x, 0, false), ValueByValue(y, x, keep));
      EXPECT_EQ(expected == 0, at == 2);  // the hidden column never decides
    }
  }
}

// The plan follows a new buffer, and a buffer too short for the slots
// leaves the comparison to the values.
TEST(RowValuesPreparedCompareTest, FollowsRebindingAndShortBuffers) {
  TTestColumns columns(0);
  columns.Add(u"A", ZQB_DT_INTEGER);
  columns.Add(u"B", ZQB_DT_TIMESTAMP);
  columns.Layout();
  TTestRowValues x(0, columns);
  TTestRowValues y(0, columns);
  x.Items(0)->SetAsInteger(5);
  x.Items(1)->SetAsTimeStamp(10);
  y.Items(0)->SetAsInteger(5);
  y.Items(1)->SetAsTimeStamp(11);
  EXPECT_EQ(x.Compare(&y, 0, false), -1);

  TZQBMemoryStream other(0);
  other.SetSize(columns.RowsetRowSize());
  std::memcpy(other.Memory(), y.FBuffer.Memory(), size_t(columns.RowsetRowSize()));
  y.SetBufferStream(&other);
  y.Items(1)->SetAsTimeStamp(9);
  EXPECT_EQ(x.Compare(&y, 0, false), 1);
  EXPECT_EQ(y.Compare(&x, 0, false), -1);

  // Short: the Timestamp slot is not wholly there.
  other.SetSize(columns.Column(1).RowOffset() + 4);
  std::vector<std::unique_ptr<TValueReference>> keep;
  EXPECT_EQ(x.Compare(&y, 0, false), ValueByValue(x, y, keep));
  EXPECT_EQ(y.Compare(&x, 0, false), ValueByValue(y, x, keep));
  y.SetBufferStream(&y.FBuffer);
  EXPECT_EQ(x.Compare(&y, 0, false), -1);
}

}  // namespace

namespace {

int32_t Sign(int64_t V) { return V < 0 ? -1 : (V > 0 ? 1 : 0); }

// The row buffer resized, reallocated and freed between comparisons of its
// bound values: every comparison reads the slots where they are now (under
// the address sanitizer a read of memory the buffer let go fails the test).
TEST(SlotComparatorTest, InPlaceFollowsTheBufferThroughResizing) {
  TTestColumns columns(1);
  columns.Add(u"A", ZQB_DT_INTEGER);
  columns.Add(u"B", ZQB_DT_INTEGER);
  columns.Add(u"C", ZQB_DT_TIMESTAMP);
  columns.Add(u"D", ZQB_DT_TIMESTAMP);
  columns.Layout();
  TTestRowValues row(1, columns);
  TZQBValue* a = row.Items(0);
  TZQBValue* b = row.Items(1);
  TZQBValue* c = row.Items(2);
  TZQBValue* d = row.Items(3);
  const int32_t rowSize = row.FBuffer.Size();
  ASSERT_GE(rowSize, columns.Column(3).RowOffset() + 9);
  for (int32_t step = 0; step < 40; ++step) {
    SCOPED_TRACE(step);
    // Grown by a new block each time (the memory moves), then the values are
    // written anew and compared; every other step back to the row's size.
    row.FBuffer.SetSize(step % 2 == 0 ? rowSize + 4096 * (step + 1) : rowSize);
    const int32_t x = step * 7 % 5 - 2;
    const int32_t y = step % 3 - 1;
    a->SetAsInteger(x);
    b->SetAsInteger(y);
    c->SetAsTimeStamp(INT64_C(63776680200000) + y);
    d->SetAsTimeStamp(INT64_C(63776680200000) + x);
    EXPECT_EQ(a->CompareInPlace(b, 0, false, 0), Sign(int64_t{x} - y));
    EXPECT_EQ(b->CompareInPlace(a, 0, false, 0), Sign(int64_t{y} - x));
    EXPECT_EQ(c->CompareInPlace(d, 0, false, 0), Sign(int64_t{y} - x));
    // Rewritten in place (no resize): the same slots, the new data.
    a->SetAsInteger(y);
    EXPECT_EQ(a->CompareInPlace(b, 0, false, 0), 0);
    b->SetNull(true);
    EXPECT_EQ(a->CompareInPlace(b, 0, false, 0), 1);
    EXPECT_EQ(b->CompareInPlace(a, 0, false, 0), -1);
  }

  // Cut below the end of the second Timestamp slot, without and with the
  // memory given back: the raw slots decide.
  a->SetAsInteger(1);
  b->SetAsInteger(2);
  c->SetAsTimeStamp(3);
  d->SetAsTimeStamp(4);
  EXPECT_EQ(c->CompareInPlace(d, 0, false, 0), -1);
  row.FBuffer.SetSize(columns.Column(3).RowOffset() + 4);
  EXPECT_EQ(c->CompareInPlace(d, 0, false, 0), GeneralCompare(c, d));
  EXPECT_EQ(d->CompareInPlace(c, 0, false, 0), GeneralCompare(d, c));
  EXPECT_EQ(a->CompareInPlace(b, 0, false, 0), -1);
  row.FBuffer.SetShrinkAllowed(true);
  row.FBuffer.SetSize(columns.Column(1).RowOffset() + 2);
  EXPECT_EQ(a->CompareInPlace(b, 0, false, 0), GeneralCompare(a, b));
  EXPECT_EQ(b->CompareInPlace(a, 0, false, 0), GeneralCompare(b, a));
  // Freed: nothing is there.
  row.FBuffer.SetCapacity(0);
  EXPECT_EQ(row.FBuffer.Memory(), nullptr);
  EXPECT_EQ(a->CompareInPlace(b, 0, false, 0), GeneralCompare(a, b));
  EXPECT_EQ(c->CompareInPlace(d, 0, false, 0), GeneralCompare(c, d));
  // Whole again (zeroed: both NULL), then written.
  row.FBuffer.SetSize(rowSize);
  EXPECT_EQ(a->CompareInPlace(b, 0, false, 0), 0);
  a->SetAsInteger(9);
  b->SetAsInteger(8);
  EXPECT_EQ(a->CompareInPlace(b, 0, false, 0), 1);
}

// Values moved from slot to slot of one buffer, with the buffer reallocated
// and cut between the moves: a slot the buffer does not hold reads as NULL.
TEST(SlotComparatorTest, InPlaceMovedValuesFollowTheBuffer) {
  constexpr int32_t kSlots = 64;
  for (int32_t type : {ZQB_DT_INTEGER, ZQB_DT_DECIMAL, ZQB_DT_TIMESTAMP}) {
    SCOPED_TRACE(type);
    const int32_t width = type == ZQB_DT_INTEGER ? 4 : 8;
    const int32_t slot = 1 + width;
    TZQBMemoryStream buffer(1);
    std::vector<int64_t> numbers(kSlots);
    // Writes every slot (slot 5 NULL) at the buffer's current memory.
    auto fill = [&](int32_t Seed) {
      for (int32_t i = 0; i < kSlots; ++i) {
        numbers[size_t(i)] = (i * 37 + Seed) % 11 - 5 + (width == 8 ? INT64_C(1) << 40 : 0);
        uint8_t* p = buffer.Memory() + i * slot;
        p[0] = i == 5 ? 0 : 1;
        if (width == 4) {
          const int32_t v = int32_t(numbers[size_t(i)]);
          std::memcpy(p + 1, &v, 4);
        } else {
          std::memcpy(p + 1, &numbers[size_t(i)], 8);
        }
      }
    };
    auto expected = [&](int32_t I, int32_t J, int32_t Size) {
      const bool nullI = I == 5 || (I + 1) * slot > Size;
      const bool nullJ = J == 5 || (J + 1) * slot > Size;
      if (nullI || nullJ) return int32_t{!nullI} - int32_t{!nullJ};
      return Sign(numbers[size_t(I)] - numbers[size_t(J)]);
    };
    buffer.SetSize(kSlots * slot);
    fill(0);
    TMovingSlotValue a(type, &buffer);
    TMovingSlotValue b(type, &buffer);
    for (int32_t round = 0; round < 12; ++round) {
      SCOPED_TRACE(round);
      // Reallocated (grown, then back) or cut below the last slots.
      int32_t size = kSlots * slot;
      if (round % 3 == 0) {
        buffer.SetSize(size + 8192 * (round + 1));
        buffer.SetSize(size);
      } else if (round % 3 == 1) {
        buffer.SetShrinkAllowed(true);
        buffer.SetSize(size - slot - 3);
        size = size - slot - 3;
      } else {
        buffer.SetSize(size);
      }
      if (buffer.Size() == kSlots * slot) fill(round);
      for (int32_t i = 0; i < kSlots; ++i) {
        const int32_t j = (i * 13 + round) % kSlots;
        a.Move(i * slot);
        b.Move(j * slot);
        ASSERT_EQ(a.CompareInPlace(&b, 0, false, 0), expected(i, j, size)) << i << " " << j;
        ASSERT_EQ(b.CompareInPlace(&a, 0, false, 0), expected(j, i, size)) << i << " " << j;
      }
      // Beyond the buffer and back, then a resize with the values parked
      // on their slots.
      a.Move(kSlots * slot);
      b.Move(1);
      EXPECT_EQ(a.CompareInPlace(&b, 0, false, 0), GeneralCompare(&a, &b));
      a.Move(0);
      b.Move(slot);
      buffer.SetSize(kSlots * slot + 16);
      buffer.SetSize(kSlots * slot);
      fill(round + 1);
      EXPECT_EQ(a.CompareInPlace(&b, 0, false, 0), expected(0, 1, kSlots * slot));
    }
  }
}

// A pair follows one side rebound to another buffer and back: on one
// buffer or on two, each reads its own buffer's slot.
TEST(SlotComparatorTest, InPlaceFollowsOneSideRebound) {
  for (int32_t type : {ZQB_DT_INTEGER, ZQB_DT_DECIMAL}) {
    SCOPED_TRACE(type);
    const int32_t width = type == ZQB_DT_INTEGER ? 4 : 8;
    const int32_t slot = 1 + width;
    // Slot i of a buffer holds the number Base + i.
    auto fill = [&](TZQBMemoryStream& Buffer, int64_t Base) {
      Buffer.SetSize(2 * slot);
      for (int32_t i = 0; i < 2; ++i) {
        uint8_t* p = Buffer.Memory() + i * slot;
        p[0] = 1;
        const int64_t v = Base + i;
        std::memcpy(p + 1, &v, size_t(width));  // little-endian: the low bytes
      }
    };
    TZQBMemoryStream one(1);
    TZQBMemoryStream two(1);
    fill(one, 0);
    fill(two, 10);
    struct TStep {
      const TZQBMemoryStream* BufferA;
      int32_t SlotA;
      const TZQBMemoryStream* BufferB;
      int32_t SlotB;
      int32_t Expected;  // of a against b
    };
    const TStep steps[] = {
        {&one, 0, &one, 1, -1},  // 0 against 1
        {&one, 1, &two, 1, -1},  // 1 against 11
        {&two, 1, &two, 1, 0},   // 11 against 11
        {&two, 0, &two, 1, -1},  // 10 against 11
        {&two, 0, &one, 1, 1},   // 10 against 1
        {&one, 1, &one, 1, 0},   // 1 against 1
    };
    TMovingSlotValue a(type, &one);
    TMovingSlotValue b(type, &one);
    for (const TStep& step : steps) {
      a.Rebind(step.BufferA, step.SlotA * slot);
      b.Rebind(step.BufferB, step.SlotB * slot);
      EXPECT_EQ(a.CompareInPlace(&b, 0, false, 0), step.Expected);
      EXPECT_EQ(b.CompareInPlace(&a, 0, false, 0), -step.Expected);
      EXPECT_EQ(a.CompareInPlace(&b, 0, false, 0), GeneralCompare(&a, &b));
    }
  }
}

// Presence bytes other than 0 and 1 mean present, on one buffer and on two;
// a pair on two buffers where only the other's buffer is cut below its slot
// takes the raw slots (which read it as NULL).
TEST(SlotComparatorTest, InPlacePresenceBytesAndTwoBuffers) {
  for (int32_t type : {ZQB_DT_INTEGER, ZQB_DT_DECIMAL, ZQB_DT_TIMESTAMP}) {
    SCOPED_TRACE(type);
    const int32_t width = type == ZQB_DT_INTEGER ? 4 : 8;
    const int32_t slot = 1 + width;
    const uint8_t presence[] = {0, 1, 2, 0x80, 0xFF};
    constexpr int32_t kCount = 5;
    // Slot i holds presence[i] and the number 7 - i.
    auto fill = [&](TZQBMemoryStream& Buffer) {
      Buffer.SetSize(kCount * slot);
      for (int32_t i = 0; i < kCount; ++i) {
        uint8_t* p = Buffer.Memory() + i * slot;
        p[0] = presence[i];
        const int64_t v = 7 - i;
        std::memcpy(p + 1, &v, size_t(width));  // little-endian: the low bytes
      }
    };
    auto expected = [&](int32_t I, int32_t J) {
      const bool presentI = presence[I] != 0;
      const bool presentJ = presence[J] != 0;
      if (!presentI || !presentJ) return int32_t{presentI} - int32_t{presentJ};
      return Sign(int64_t{J} - I);
    };
    TZQBMemoryStream one(1);
    TZQBMemoryStream other(1);
    fill(one);
    fill(other);
    TMovingSlotValue a(type, &one);
    TMovingSlotValue b(type, &one);
    TMovingSlotValue c(type, &other);
    for (int32_t i = 0; i < kCount; ++i) {
      for (int32_t j = 0; j < kCount; ++j) {
        a.Move(i * slot);
        b.Move(j * slot);
        c.Move(j * slot);
        ASSERT_EQ(a.CompareInPlace(&b, 0, false, 0), expected(i, j)) << i << " " << j;
        ASSERT_EQ(a.CompareInPlace(&c, 0, false, 0), expected(i, j)) << i << " " << j;
        ASSERT_EQ(c.CompareInPlace(&a, 0, false, 0), expected(j, i)) << i << " " << j;
      }
    }
    // The other buffer cut in its last slot: c there reads as NULL, a
    // (present, on the whole buffer) sorts after it.
    other.SetShrinkAllowed(true);
    other.SetSize(kCount * slot - 1);
    a.Move(1 * slot);
    c.Move((kCount - 1) * slot);
    EXPECT_EQ(a.CompareInPlace(&c, 0, false, 0), 1);
    EXPECT_EQ(c.CompareInPlace(&a, 0, false, 0), -1);
    EXPECT_EQ(a.CompareInPlace(&c, 0, false, 0), GeneralCompare(&a, &c));
  }
}

}  // namespace
