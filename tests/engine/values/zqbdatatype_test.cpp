// Tests of the data type descriptors: names, SQL text, sizes and the
// attribute normalisers, as tables of cases.
#include "engine/values/zqbdatatype.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/zqbpltext.h"

namespace {

// Compares the data type functions with tables of literal cases and with sweeps over small ranges
// of type and subtype codes. Text results go through U8 first, so that a mismatch prints as
// readable UTF-8. The normaliser tests load a row's starting values into local variables, let the
// engine change them through reference arguments and compare the outcome, so a row also states
// which attributes must stay as they were.
std::string U8(const std::u16string& s) { return zqbpl::Utf16ToUtf8(s); }

struct NameCase {
  int32_t DataType;
  int32_t SubType;
  const char16_t* Name;
};

// Names written out once more, so that a changed text in the engine's table
// shows here: every kind of type, both GUID forms, CLOB, and the shortest,
// longest and a middle interval of each kind; then codes outside the table.
const NameCase kNames[] = {
    {1, 0, u"VarChar"},
    {1, 130, u"Char"},
    {1, 140, u"GUID"},
    {2, 0, u"VarByte"},
    {2, 130, u"Byte"},
    {2, 140, u"GUID"},
    {3, 0, u"BLOB"},
    {3, 150, u"CLOB"},
    {4, 0, u"Boolean"},
    {7, 0, u"BigInt"},
    {9, 0, u"Decimal"},
    {12, 0, u"Timestamp"},
    {13, 2, u"Interval Month"},
    {13, 6, u"Interval Year To Month"},
    {14, 8, u"Interval MSecond"},
    {14, 112, u"Interval Hour To Second"},
    {14, 248, u"Interval Day To MSecond"},
    // Outside the table.
    {1, 150, u"Unknown"},
    {13, 0, u"Unknown"},
    {14, 40, u"Unknown"},
    {4, 130, u"Unknown"},
    {0, 0, u"Unknown"},
    {15, 0, u"Unknown"},
};

TEST(DataTypeNameTest, NamesOfTypesAndSubtypes) {
  for (const NameCase& c : kNames) {
    EXPECT_EQ(U8(GetDataTypeName(c.DataType, c.SubType)), U8(c.Name))
        << c.DataType << "/" << c.SubType;
  }
}

// Every type and subtype that has a name: the name reads back as the same
// type ("GUID" as the character form), no two others share a name, and an
// interval is named exactly when its subtype is valid.
TEST(DataTypeNameTest, EveryNameReadsBackAsItsType) {
  std::set<std::u16string> names;
  int32_t named = 0;
  for (int32_t dt = -1; dt <= 16; ++dt) {
    for (int32_t st = -1; st <= 256; ++st) {
      const std::u16string name = GetDataTypeName(dt, st);
      // These checks have to stand before the skip of unknown names below, or a valid interval
      // subtype that lacks a name would pass unnoticed.
      if (dt == 13) {
        EXPECT_EQ(name != u"Unknown", IsValidYearMonthSubType(st)) << st;
      } else if (dt == 14) {
        EXPECT_EQ(name != u"Unknown", IsValidDayTimeSubType(st)) << st;
      }
      if (name == u"Unknown") continue;
      ++named;
      // Types 1 and 2 both call subtype 140 "GUID". Type 1 comes first in the sweep and enters the
      // name, so the byte form must stay out of the set, and reading the name back can yield only
      // type 1.
      const bool byteGuid = dt == 2 && st == 140;
      if (!byteGuid) {
        EXPECT_TRUE(names.insert(name).second) << "repeated " << U8(name);
      }
      // Starting from -1 exposes a call that leaves its outputs unwritten; 0 would not, because it
      // is a regular subtype.
      int32_t readType = -1, readSubType = -1;
      GetDataTypeFromName(name, readType, readSubType);
      EXPECT_EQ(readType, byteGuid ? 1 : dt) << U8(name);
      EXPECT_EQ(readSubType, st) << U8(name);
    }
  }
  EXPECT_GT(named, 0);
}

TEST(DataTypeNameTest, FromNameIgnoresCaseAndTrailingSpaces) {
  struct {
    const char16_t* Name;
    int32_t DataType, SubType;
  } cases[] = {
      {u"varchar  ", 1, 0},
      {u"INTERVAL DAY TO SECOND", 14, 240},
      {u"clob", 3, 150},
      {u"  VarChar", 0, 0},  // leading spaces count
      {u"Text", 0, 0},
      {u"", 0, 0},
      {u"Interval", 0, 0},
  };
  for (const auto& c : cases) {
    int32_t dt = 99, st = 99;
    GetDataTypeFromName(c.Name, dt, st);
    EXPECT_EQ(dt, c.DataType) << U8(c.Name);
    EXPECT_EQ(st, c.SubType) << U8(c.Name);
  }
}

// The result holds just the fields, without the word INTERVAL. A subtype of the other interval
// type gives an empty text: 8 is MSECOND under 14 but nothing under 13, and 2 is MONTH under 13
// but nothing under 14.
TEST(DataTypeNameTest, IntervalSubTypeNames) {
  struct {
    int32_t DataType, SubType;
    const char16_t* Name;
  } cases[] = {
      {13, 2, u"MONTH"},          {13, 4, u"YEAR"},           {13, 6, u"YEAR TO MONTH"},
      {14, 8, u"MSECOND"},        {14, 24, u"SECOND TO MSECOND"},
      {14, 240, u"DAY TO SECOND"}, {14, 248, u"DAY TO MSECOND"},
      {14, 96, u"HOUR TO MINUTE"}, {13, 8, u""},             {14, 2, u""},
      {1, 0, u""},                {6, 0, u""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(U8(GetIntervalSubTypeName(c.DataType, c.SubType)), U8(c.Name))
        << c.DataType << "/" << c.SubType;
}

// A length of 0 drops the parentheses, and a decimal shows its precision of 19 only when the scale
// is not 0. Types 1 and 3 fall back to VARCHAR and BLOB on a bad subtype, whereas an interval
// gives an empty text, as unknown types do.
TEST(DataTypeSQLTest, SqlTextOfEveryType) {
  struct {
    int32_t DataType, SubType, Length, Scale;
    const char16_t* SQL;
  } cases[] = {
      {1, 0, 40, 0, u"VARCHAR(40)"},
      {1, 0, 0, 0, u"VARCHAR"},
      {1, 130, 10, 0, u"CHAR(10)"},
      {1, 130, 0, 0, u"CHAR"},
      {1, 140, 38, 0, u"GUID"},
      {1, 77, 5, 0, u"VARCHAR(5)"},  // any other subtype reads as variable
      {2, 0, 16, 0, u"VARBYTE(16)"},
      {2, 0, 0, 0, u"VARBYTE"},
      {2, 130, 4, 0, u"BYTE(4)"},
      {2, 140, 16, 0, u"GUID"},
      {3, 0, 0, 0, u"BLOB"},
      {3, 150, 0, 0, u"CLOB"},
      {3, 7, 0, 0, u"BLOB"},
      {4, 0, 0, 0, u"BOOLEAN"},
      {5, 0, 0, 0, u"SMALLINT"},
      {6, 0, 0, 0, u"INTEGER"},
      {7, 0, 0, 0, u"BIGINT"},
      {8, 0, 0, 0, u"FLOAT"},
      {9, 0, 0, 0, u"DECIMAL"},
      {9, 0, 0, 2, u"DECIMAL(19,2)"},
      {9, 0, 0, 4, u"DECIMAL(19,4)"},
      {10, 0, 0, 0, u"DATE"},
      {11, 0, 0, 0, u"TIME"},
      {12, 0, 0, 0, u"TIMESTAMP"},
      {13, 6, 0, 0, u"INTERVAL YEAR TO MONTH"},
      {13, 2, 0, 0, u"INTERVAL MONTH"},
      {13, 3, 0, 0, u""},
      {14, 240, 0, 0, u"INTERVAL DAY TO SECOND"},
      {14, 8, 0, 0, u"INTERVAL MSECOND"},
      {14, 40, 0, 0, u""},
      {0, 0, 0, 0, u""},
      {99, 0, 0, 0, u""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(U8(GetDataTypeSQL(c.DataType, c.SubType, c.Length, c.Scale)), U8(c.SQL))
        << c.DataType << "/" << c.SubType << "/" << c.Length << "/" << c.Scale;
}

// Length counts for types 1, 2 and 3 only, and character set 1 doubles it for type 1 alone: 10
// characters take 20 bytes, but 7 bytes stay 7. The fixed-size types ignore it, so type 4 with
// length 9 still takes 1 byte.
TEST(DataTypeSizeTest, SizesByType) {
  struct {
    // In the last row the doubled length would be 4294967294, which does not fit in 32 bits, so
    // the largest int32_t is expected.
    int32_t CharacterSet, DataType, Length, Size;
  } cases[] = {
      {0, 1, 10, 10}, {1, 1, 10, 20}, {0, 2, 7, 7},  {1, 2, 7, 7},  {1, 3, 100, 100},
      {0, 4, 9, 1},   {0, 5, 0, 2},   {0, 6, 0, 4},  {0, 7, 0, 8},  {0, 8, 0, 8},
      {0, 9, 0, 8},   {0, 10, 0, 4},  {0, 11, 0, 4}, {0, 12, 0, 8}, {0, 13, 0, 4},
      {0, 14, 0, 8},  {0, 0, 5, 0},   {0, 15, 5, 0},
      {1, 1, 2147483647, 2147483647},  // saturates instead of overflowing
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetDataTypeSize(c.CharacterSet, c.DataType, c.Length), c.Size)
        << c.CharacterSet << "/" << c.DataType << "/" << c.Length;
}

// A day-time subtype is a sum of adjacent field bits: 8 for milliseconds, 16 seconds, 32 minutes,
// 64 hours and 128 days. Five bits give 5+4+3+2+1 = 15 unbroken runs. 40 = 32+8 is invalid because
// it leaves out the seconds between.
TEST(DataTypeSubTypeTest, ValidIntervalSubTypes) {
  int dayTime = 0;
  for (int32_t st = -1; st <= 256; ++st) {
    if (IsValidDayTimeSubType(st)) ++dayTime;
    EXPECT_EQ(IsValidYearMonthSubType(st), st == 2 || st == 4 || st == 6) << st;
  }
  EXPECT_EQ(dayTime, 15);
  for (int32_t st : {8, 16, 24, 32, 48, 56, 64, 96, 112, 120, 128, 192, 224, 240, 248})
    EXPECT_TRUE(IsValidDayTimeSubType(st)) << st;
}

// The six attributes the normalisers work on.
struct Attrs {
  // The rows below fill these fields by position, so a change of their order silently changes what
  // the rows mean.
  int32_t DataType, SubType, Length, Size, Scale, Collation;
  bool operator==(const Attrs&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Attrs& a) {
  return os << "{" << a.DataType << "," << a.SubType << "," << a.Length << "," << a.Size << ","
            << a.Scale << "," << a.Collation << "}";
}

// Switching to type 1 or 2 leaves length and size alone, even when they came from another type: a
// decimal of size 8 becomes a VarChar of length 0 and size 8. ApplyLength is the call that
// recomputes the size. For the fixed-size types both are set here.
TEST(DataTypeApplyTest, ApplyDataType) {
  struct {
    int32_t CharacterSet;
    Attrs Before;
    int32_t NewDataType;
    Attrs After;
  } cases[] = {
      // Character: 130/140 kept, any other subtype 0; scale 0; rest stays.
      {0, {2, 130, 10, 10, 3, 5}, 1, {1, 130, 10, 10, 0, 5}},
      {0, {3, 150, 0, 0, 0, 7}, 1, {1, 0, 0, 0, 0, 7}},
      {0, {9, 0, 0, 8, 2, 0}, 1, {1, 0, 0, 8, 0, 0}},
      // Bytes: same subtype rule; scale and collation 0.
      {0, {1, 140, 38, 38, 0, 1033}, 2, {2, 140, 38, 38, 0, 0}},
      {0, {1, 150, 5, 9, 0, 1033}, 2, {2, 0, 5, 9, 0, 0}},
      // Large object: non-CLOB subtype 0 with collation 0; length, size, scale 0.
      {1, {1, 0, 20, 44, 0, 1033}, 3, {3, 0, 0, 0, 0, 0}},
      {1, {3, 150, 20, 40, 0, 1033}, 3, {3, 150, 0, 0, 0, 1033}},
      // Fixed-size types.
      {0, {1, 130, 20, 20, 0, 1033}, 4, {4, 0, 0, 1, 0, 0}},
      {0, {1, 0, 20, 24, 0, 0}, 5, {5, 0, 0, 2, 0, 0}},
      {0, {1, 0, 20, 24, 0, 0}, 6, {6, 0, 0, 4, 0, 0}},
      {0, {1, 0, 20, 24, 0, 0}, 7, {7, 0, 0, 8, 0, 0}},
      {0, {1, 0, 20, 24, 0, 0}, 8, {8, 0, 0, 8, 0, 0}},
      {0, {9, 0, 0, 8, 3, 0}, 9, {9, 0, 0, 8, 0, 0}},
      {0, {1, 0, 20, 24, 0, 0}, 10, {10, 0, 0, 4, 0, 0}},
      {0, {1, 0, 20, 24, 0, 0}, 11, {11, 0, 0, 4, 0, 0}},
      {0, {1, 0, 20, 24, 0, 0}, 12, {12, 0, 0, 8, 0, 0}},
      // Intervals: a valid subtype is kept, any other becomes 0.
      {0, {14, 6, 0, 8, 0, 0}, 13, {13, 6, 0, 4, 0, 0}},
      {0, {14, 8, 0, 8, 0, 0}, 13, {13, 0, 0, 4, 0, 0}},
      {0, {13, 6, 0, 4, 0, 0}, 14, {14, 0, 0, 8, 0, 0}},
      {0, {1, 248, 3, 7, 2, 9}, 14, {14, 248, 0, 8, 0, 0}},
      // Unknown code: only the code changes.
      {0, {1, 130, 10, 10, 0, 5}, 42, {42, 130, 10, 10, 0, 5}},
  };
  for (const auto& c : cases) {
    // Working on a copy keeps c.Before intact for the failure message, as the call overwrites its
    // reference arguments.
    Attrs a = c.Before;
    ApplyDataType(c.CharacterSet, c.NewDataType, a.DataType, a.SubType, a.Length, a.Size, a.Scale,
                  a.Collation);
    EXPECT_EQ(a, c.After) << c.Before << " -> " << c.NewDataType;
  }
}

// Subtype 140 brings its own length: 38 characters for type 1, which makes 76 bytes in character
// set 1, and 16 bytes for type 2 even in that set. Subtypes 0 and 130 keep length and size:
// turning a VarChar of length 10 and size 14 into Char leaves 14, where ApplyLength would compute
// 10.
TEST(DataTypeApplyTest, ApplySubType) {
  struct {
    int32_t CharacterSet;
    Attrs Before;
    int32_t NewSubType;
    Attrs After;
  } cases[] = {
      {0, {1, 0, 10, 14, 0, 3}, 130, {1, 130, 10, 14, 0, 3}},
      {0, {1, 0, 10, 14, 0, 3}, 140, {1, 140, 38, 38, 0, 3}},
      {1, {1, 0, 10, 24, 0, 3}, 140, {1, 140, 38, 76, 0, 3}},
      {0, {1, 130, 10, 10, 0, 3}, 0, {1, 0, 10, 10, 0, 3}},
      {0, {1, 130, 10, 10, 0, 3}, 150, {1, 130, 10, 10, 0, 3}},  // ignored
      {1, {2, 0, 10, 14, 0, 0}, 140, {2, 140, 16, 16, 0, 0}},
      {0, {2, 0, 10, 14, 0, 0}, 130, {2, 130, 10, 14, 0, 0}},
      {0, {2, 0, 10, 14, 0, 0}, 7, {2, 0, 10, 14, 0, 0}},
      // CLOB to BLOB drops the collation; other values leave everything.
      {0, {3, 150, 0, 30, 0, 1033}, 0, {3, 0, 0, 30, 0, 0}},
      {0, {3, 0, 0, 30, 0, 0}, 150, {3, 150, 0, 30, 0, 0}},
      {0, {3, 150, 0, 30, 0, 1033}, 130, {3, 150, 0, 30, 0, 1033}},
      {0, {13, 2, 0, 4, 0, 0}, 6, {13, 6, 0, 4, 0, 0}},
      {0, {13, 2, 0, 4, 0, 0}, 8, {13, 2, 0, 4, 0, 0}},
      {0, {14, 8, 0, 8, 0, 0}, 224, {14, 224, 0, 8, 0, 0}},
      {0, {14, 8, 0, 8, 0, 0}, 40, {14, 8, 0, 8, 0, 0}},
      // Any other type gets subtype 0.
      {0, {6, 130, 0, 4, 0, 0}, 130, {6, 0, 0, 4, 0, 0}},
      {0, {0, 5, 0, 0, 0, 0}, 130, {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Attrs a = c.Before;
    ApplySubType(c.CharacterSet, a.DataType, c.NewSubType, a.SubType, a.Length, a.Size, a.Scale,
                 a.Collation);
    EXPECT_EQ(a, c.After) << c.Before << " -> " << c.NewSubType;
  }
}

// Size is length times character width plus a length prefix, which only subtype 0 of types 1 and 2
// carries: 2 bytes when SmallPrefix is true, otherwise 4. Ten characters in set 1 thus take 10*2+4
// = 24 bytes. A CLOB doubles in set 1 but has no prefix; GetDataTypeSize cannot tell it from a
// BLOB, as it takes no subtype.
TEST(DataTypeApplyTest, ApplyLength) {
  struct {
    int32_t CharacterSet, DataType, SubType, NewLength;
    bool SmallPrefix;
    int32_t Length, Size;  // before: Length 1, Size 99
  } cases[] = {
      {0, 1, 0, 10, true, 10, 12},
      {0, 1, 0, 10, false, 10, 14},
      {1, 1, 0, 10, true, 10, 22},
      {1, 1, 0, 10, false, 10, 24},
      {0, 1, 130, 10, false, 10, 10},
      {1, 1, 130, 10, true, 10, 20},
      {1, 1, 140, 38, false, 38, 76},
      {0, 2, 0, 10, true, 10, 12},
      {1, 2, 0, 10, false, 10, 14},
      {1, 2, 130, 10, false, 10, 10},
      {1, 3, 150, 10, false, 10, 20},
      {0, 3, 150, 10, false, 10, 10},
      {1, 3, 0, 10, false, 10, 10},
      {0, 6, 0, 10, false, 0, 99},
      {0, 14, 8, 10, false, 0, 99},
      {1, 1, 0, 2147483647, false, 2147483647, 2147483647},  // saturates
  };
  for (const auto& c : cases) {
    // The 99 shows whether size was written: types 6 and 14 must reset the length to 0 yet leave
    // the size as it was.
    int32_t length = 1, size = 99;
    ApplyLength(c.CharacterSet, c.DataType, c.SubType, c.NewLength, length, size, c.SmallPrefix);
    EXPECT_EQ(length, c.Length) << c.CharacterSet << "/" << c.DataType << "/" << c.SubType;
    EXPECT_EQ(size, c.Size) << c.CharacterSet << "/" << c.DataType << "/" << c.SubType;
  }
}

// For type 9 a scale of 7 or -1 is ignored and the old 3 stays, while 0 is a real value that
// replaces it. On types 6 and 1 the scale is forced to 0.
TEST(DataTypeApplyTest, ApplyScaleAndCollation) {
  struct {
    int32_t DataType, SubType, NewScale, Before, After;
  } scales[] = {
      {9, 0, 2, 0, 2}, {9, 0, 4, 1, 4}, {9, 0, 0, 3, 0}, {9, 0, 7, 3, 3},
      {9, 0, -1, 3, 3}, {6, 0, 2, 2, 0}, {1, 0, 2, 0, 0},
  };
  for (const auto& c : scales) {
    int32_t scale = c.Before;
    ApplyScale(c.DataType, c.SubType, c.NewScale, scale);
    EXPECT_EQ(scale, c.After) << c.DataType << " " << c.NewScale;
  }
  struct {
    int32_t DataType, SubType, NewCollation, After;
  } collations[] = {
      {1, 0, 1033, 1033}, {1, 130, 1033, 1033}, {3, 150, 1031, 1031},
      {3, 0, 1031, 0},    {2, 0, 1031, 0},      {6, 0, 1031, 0},
  };
  for (const auto& c : collations) {
    // No row expects 77, so the call must write each time: the new collation for type 1 and CLOB,
    // and 0 for the others.
    int32_t collation = 77;
    ApplyCollation(c.DataType, c.SubType, c.NewCollation, collation);
    EXPECT_EQ(collation, c.After) << c.DataType << "/" << c.SubType;
  }
}

}  // namespace
