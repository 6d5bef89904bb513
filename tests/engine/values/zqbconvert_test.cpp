// Tests of value conversions: every type read through the typed readers and
// written through the typed writers, with exact results, roundings and the
// 1011 texts of truncation, range and conversion errors; the interval
// accessors with a subtype; assignment between types; the variant and the
// binary-coded decimal forms.
#include "engine/values/zqbconvert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbdatetime.h"
#include "engine/values/zqbvalue.h"
#include "platform/zqbpltext.h"

namespace {

// Brings engine text to the narrow strings in which the expected results are written, so they can
// be compared and printed by the test framework.
std::string U8(const std::u16string& s) { return zqbpl::Utf16ToUtf8(s); }

// Gives two upper-case digits per byte in storage order, which makes the byte order of a stored
// number visible: the Integer 7 shows as 07000000, lowest byte first.
std::string Hex(const TZQBBytes& b) {
  static const char d[] = "0123456789ABCDEF";
  std::string r;
  for (uint8_t x : b) {
    // The upper four bits come first and the lower four second, so 0x3A gives 3 and then A.
    r += d[x >> 4];
    r += d[x & 15];
  }
  return r;
}

// The four settings that Make applies to a value, in the order of the brace lists below. Fields
// left out keep 0, so TType{9, 0, 0, 2} is needed to reach the scale.
struct TType {
  int32_t DataType;
  int32_t SubType = 0;
  // 0 means that no length is set at all; Make then skips the call.
  int32_t Length = 0;
  // The number of decimals that the Decimal writers keep. Raw stores do not round to it: a raw
  // 15000 in a Decimal of scale 0 still reads as 1.5.
  int32_t Scale = 0;
};

// Builds an empty value of the given type. It starts as NULL, as VariantsByType checks, so a test
// that stores raw data has to clear the flag itself, while the converting writers do that on their
// own. The main loops pass both 0 and 1 as the character set; the other tests take the default 1.
std::unique_ptr<TZQBContainedValue> Make(const TType& T, int32_t CharacterSet = 1) {
  auto v = std::make_unique<TZQBContainedValue>(CharacterSet);
  v->SetDataType(T.DataType);
  v->SetSubType(T.SubType);
  if (T.Length != 0) v->SetLength(T.Length);
  v->SetScale(T.Scale);
  return v;
}

// The result of Body as text, or "1011: <message>" when it raises 1011.
std::string Outcome(const std::function<std::string()>& Body) {
  // Turns a raised engine error into text, so that a single expected string can describe either a
  // result or a failure. Only EZQBException is caught; another kind of exception leaves the
  // function and fails the test.
  try {
    return Body();
  } catch (const EZQBException& e) {
    // The error code is put first, so an expected text that begins with 1011 also checks the
    // number and not just the wording.
    return std::to_string(e.ErrorCode()) + ": " + U8(e.ErrorMsg());
  }
}

// Takes 64 bits so that one helper serves the Boolean, 16-bit, 32-bit and 64-bit results without
// loss; true becomes 1.
std::string N(int64_t v) { return std::to_string(v); }
// Uses the engine's own float formatting. Expected texts built with it, such as the one for 1e30,
// therefore follow that format instead of spelling it out.
std::string D(double v) { return U8(FloatToText(v)); }

const TType kVarChar{1};
const TType kVarByte{2};
// Fixed length of 4 bytes. Unlike the variable kVarByte, this type can be read raw as an Integer:
// the bytes 1, 1, 0, 0 give 1 + 256 = 257.
const TType kByte4{2, 130, 4};
const TType kBlob{3};
// Shares data type 3 with kBlob and differs only in the subtype, yet text in it converts like a
// VarChar, where a BLOB raises an error.
const TType kClob{3, 150};
const TType kBoolean{4};
const TType kSmallInt{5};
const TType kInteger{6};
const TType kBigInt{7};
const TType kFloat{8};
// Amounts are held in ten-thousandths, so 15000 is 1.5. With scale 0 the writers round to whole
// numbers: 12345 is stored as 10000.
const TType kDecimal{9};
const TType kDecimal2{9, 0, 0, 2};
const TType kDate{10};
const TType kTime{11};
const TType kTimeStamp{12};
// Year-month intervals are stored in months, and their subtypes add up by field: 2 for Month, 4
// for Year, and 6 = 4 + 2 for Year To Month. Reading as a plain number works for a single field;
// 30 months read as 2 from a Year interval, but raise an error from Year To Month.
const TType kMonths{13, 2};
const TType kYears{13, 4};
const TType kYearToMonth{13, 6};
// Day-time intervals are stored in milliseconds. Their subtypes add up in the same way: the cases
// use 16 for Second, 32 for Minute, 64 for Hour, 128 for Day, 192 = 128 + 64 for Day To Hour, and
// 248 for Day To MSecond.
const TType kSeconds{14, 16};
const TType kDayToMSecond{14, 248};

// The common start of the expected errors. The value in text form follows, then the reason in
// brackets.
const std::string kConv = "1011: An error occurred with the value ";

// The source is filled without conversion and then read through a converting reader, so a wrong
// result points at the reader and not at a writer.
struct TReadCase {
  const char* Name;
  TType Type;
  std::function<void(TZQBValue&)> Store;  // raw store of the source
  std::function<std::string(TZQBValue&)> Read;
  // The result as text, or the complete error text as Outcome builds it.
  std::string Expected;
};

TEST(ValueConversionTest, ReadersGiveExactResultsAndErrors) {
  // The day number that results when 0001-01-01 is counted as day 1.
  const int64_t day = 738945;  // 2024-02-29
  // Milliseconds, with the time of day on top of the whole days: 12:34:56.789 is 43200000 +
  // 2040000 + 56789 = 45296789.
  const int64_t ts = day * 86400000 + 45296789;
  // Makes a store function for a literal. The inner lambda keeps only the pointer, which stays
  // valid because string literals live as long as the program.
  auto text = [](const char16_t* t) { return [t](TZQBValue& v) { v.SetString(t); }; };
  // Some results worked out: the interval 1-02 is 12 + 2 = 14 months. The text 1 2:03:04.005 is
  // 86400000 + 7200000 + 180000 + 4005 = 93784005 ms. Fractions are cut toward zero on the way to
  // whole numbers, so -2.7 gives -2 and the Decimal -1234.5678 gives -1234. A Float tie goes to
  // the even neighbour: 0.00125 is 12.5 ten-thousandths and gives 12. A BigInt of 2^62 fails as
  // Decimal because the factor 10000 takes it beyond 64 bits. Narrowing an interval drops the
  // smaller fields: 90061001 ms as Day To Hour leaves 25 hours, 90000000.
  const std::vector<TReadCase> cases = {
      {"text as SmallInt out of range", kVarChar, text(u"70000"),
       [](TZQBValue& v) { return N(v.AsSmallInt()); },
       kConv + "70000 (The value is out of the range of permissible values for the SmallInt type)"},
      {"text as Integer", kVarChar, text(u"70000"), [](TZQBValue& v) { return N(v.AsInteger()); },
       "70000"},
      {"text as Integer beyond 32 bits", kVarChar, text(u"3000000000"),
       [](TZQBValue& v) { return N(v.AsInteger()); },
       kConv + "3000000000 (The value is out of the range of permissible values for the Integer "
               "type)"},
      {"text that is no number", kVarChar, text(u"12a"),
       [](TZQBValue& v) { return N(v.AsLargeInt()); },
       kConv + "12a (A conversion error occurred with the value)"},
      {"text as Boolean", kVarChar, text(u"true"),
       [](TZQBValue& v) { return N(v.AsBoolean()); }, "1"},
      {"text as Decimal", kVarChar, text(u"-1.25"),
       [](TZQBValue& v) { return N(v.AsCurrency()); }, "-12500"},
      {"text as Float NAN", kVarChar, text(u"NAN"),
       [](TZQBValue& v) { return N(std::isnan(v.AsDouble())); }, "1"},
      {"text as Date", kVarChar, text(u"2024-02-29"), [](TZQBValue& v) { return N(v.AsDate()); },
       N(day)},
      {"text as Time", kVarChar, text(u"12:34:56.789"),
       [](TZQBValue& v) { return N(v.AsTime()); }, "45296789"},
      {"text as Timestamp", kVarChar, text(u"2024-02-29 12:34:56.789"),
       [](TZQBValue& v) { return N(v.AsTimeStamp()); }, N(ts)},
      {"text as year-month interval", kVarChar, text(u"1-02"),
       [](TZQBValue& v) { return N(v.AsYearMonthInterval()); }, "14"},
      {"text as day-time interval", kVarChar, text(u"1 2:03:04.005"),
       [](TZQBValue& v) { return N(v.AsDayTimeInterval()); }, N(93784005)},
      {"text as bad Date", kVarChar, text(u"2023-02-29"),
       [](TZQBValue& v) { return N(v.AsDate()); },
       kConv + "2023-02-29 (A conversion error occurred with the value)"},
      {"CLOB text as Integer", kClob, text(u"42"), [](TZQBValue& v) { return N(v.AsInteger()); },
       "42"},
      {"BLOB as Integer", kBlob, [](TZQBValue& v) { v.SetBytes({1, 2}); },
       [](TZQBValue& v) { return N(v.AsInteger()); },
       kConv + "0102 (A conversion error occurred with the value)"},
      {"BLOB as year-month interval", kBlob, [](TZQBValue& v) { v.SetBytes({1}); },
       [](TZQBValue& v) { return N(v.GetYearMonthInterval(4)); },
       kConv + "01 (A conversion error occurred with the value)"},
      {"fixed Byte(4) as Integer, raw", kByte4, [](TZQBValue& v) { v.SetBytes({1, 1, 0, 0}); },
       [](TZQBValue& v) { return N(v.AsInteger()); }, "257"},
      {"fixed Byte(4) as BigInt", kByte4, [](TZQBValue& v) { v.SetBytes({1, 1, 0, 0}); },
       [](TZQBValue& v) { return N(v.AsLargeInt()); },
       kConv + "01010000 (A conversion error occurred with the value)"},
      {"VarByte as Integer", kVarByte, [](TZQBValue& v) { v.SetBytes({1, 0, 0, 0}); },
       [](TZQBValue& v) { return N(v.AsInteger()); },
       kConv + "01000000 (A conversion error occurred with the value)"},
      {"Boolean as Decimal", kBoolean, [](TZQBValue& v) { v.SetBoolean(true); },
       [](TZQBValue& v) { return N(v.AsCurrency()); }, "10000"},
      {"Boolean as Date", kBoolean, [](TZQBValue& v) { v.SetBoolean(true); },
       [](TZQBValue& v) { return N(v.AsDate()); },
       kConv + "TRUE (A conversion error occurred with the value)"},
      {"Integer -5 as Boolean", kInteger, [](TZQBValue& v) { v.SetInteger(-5); },
       [](TZQBValue& v) { return N(v.AsBoolean()); }, "1"},
      {"Integer as SmallInt out of range", kInteger, [](TZQBValue& v) { v.SetInteger(-40000); },
       [](TZQBValue& v) { return N(v.AsSmallInt()); },
       kConv + "-40000 (The value is out of the range of permissible values for the SmallInt "
               "type)"},
      {"BigInt as Decimal overflows", kBigInt,
       [](TZQBValue& v) { v.SetLargeInt(INT64_C(1) << 62); },
       [](TZQBValue& v) { return N(v.AsCurrency()); },
       kConv + "4611686018427387904 (The value is out of the range of permissible values for "
               "the Decimal type)"},
      {"BigInt as Float", kBigInt, [](TZQBValue& v) { v.SetLargeInt(-3); },
       [](TZQBValue& v) { return D(v.AsDouble()); }, "-3"},
      {"Float -2.7 as Integer", kFloat, [](TZQBValue& v) { v.SetDouble(-2.7); },
       [](TZQBValue& v) { return N(v.AsInteger()); }, "-2"},
      {"Float 2.5 as Decimal", kFloat, [](TZQBValue& v) { v.SetDouble(2.5); },
       [](TZQBValue& v) { return N(v.AsCurrency()); }, "25000"},
      {"Float ties to even into Decimal", kFloat, [](TZQBValue& v) { v.SetDouble(0.00125); },
       [](TZQBValue& v) { return N(v.AsCurrency()); }, "12"},
      {"Float beyond 64 bits as BigInt", kFloat, [](TZQBValue& v) { v.SetDouble(1e30); },
       [](TZQBValue& v) { return N(v.AsLargeInt()); },
       kConv + D(1e30) + " (The value is out of the range of permissible values for the BigInt "
                         "type)"},
      {"Float NaN as Integer", kFloat,
       [](TZQBValue& v) { v.SetDouble(std::numeric_limits<double>::quiet_NaN()); },
       [](TZQBValue& v) { return N(v.AsInteger()); },
       kConv + "NAN (The value is out of the range of permissible values for the Integer type)"},
      {"Float as Decimal beyond range", kFloat, [](TZQBValue& v) { v.SetDouble(1e16); },
       [](TZQBValue& v) { return N(v.AsCurrency()); },
       kConv + D(1e16) + " (The value is out of the range of permissible values for the Decimal "
                         "type)"},
      {"Decimal as Integer", kDecimal, [](TZQBValue& v) { v.SetCurrency(-12345678); },
       [](TZQBValue& v) { return N(v.AsInteger()); }, "-1234"},
      {"Decimal as Float", kDecimal, [](TZQBValue& v) { v.SetCurrency(12345678); },
       [](TZQBValue& v) { return D(v.AsDouble()); }, "1234.5678"},
      {"Date as Timestamp", kDate, [=](TZQBValue& v) { v.SetInteger(int32_t(day)); },
       [](TZQBValue& v) { return N(v.AsTimeStamp()); }, N(day * 86400000)},
      {"Date as BigInt", kDate, [=](TZQBValue& v) { v.SetInteger(int32_t(day)); },
       [](TZQBValue& v) { return N(v.AsLargeInt()); },
       kConv + "2024-02-29 (A conversion error occurred with the value)"},
      {"Date as Integer", kDate, [=](TZQBValue& v) { v.SetInteger(int32_t(day)); },
       [](TZQBValue& v) { return N(v.AsInteger()); }, N(day)},
      {"Timestamp as Integer", kTimeStamp, [=](TZQBValue& v) { v.SetLargeInt(ts); },
       [](TZQBValue& v) { return N(v.AsInteger()); },
       kConv + "2024-02-29 12:34:56.789 (A conversion error occurred with the value)"},
      {"Timestamp as Date", kTimeStamp, [=](TZQBValue& v) { v.SetLargeInt(ts); },
       [](TZQBValue& v) { return N(v.AsDate()); }, N(day)},
      {"Timestamp as Time", kTimeStamp, [=](TZQBValue& v) { v.SetLargeInt(ts); },
       [](TZQBValue& v) { return N(v.AsTime()); }, "45296789"},
      {"Time as Timestamp (day 0)", kTime, [](TZQBValue& v) { v.SetInteger(1000); },
       [](TZQBValue& v) { return N(v.AsTimeStamp()); }, "1000"},
      {"Date as date-time", kDate, [](TZQBValue& v) { v.SetInteger(693594 + 2); },
       [](TZQBValue& v) { return D(v.AsDateTime()); }, "2"},
      {"Year interval of 30 months as Integer", kYears, [](TZQBValue& v) { v.SetInteger(30); },
       [](TZQBValue& v) { return N(v.AsInteger()); }, "2"},
      {"Year To Month as Integer", kYearToMonth, [](TZQBValue& v) { v.SetInteger(30); },
       [](TZQBValue& v) { return N(v.AsInteger()); },
       kConv + "2-06 (A conversion error occurred with the value)"},
      {"Second interval as SmallInt", kSeconds, [](TZQBValue& v) { v.SetLargeInt(5500); },
       [](TZQBValue& v) { return N(v.AsSmallInt()); }, "5"},
      {"Day To MSecond as BigInt", kDayToMSecond, [](TZQBValue& v) { v.SetLargeInt(5500); },
       [](TZQBValue& v) { return N(v.AsLargeInt()); },
       kConv + "0 0:00:05.500 (A conversion error occurred with the value)"},
      {"Integer as year-month interval", kInteger, [](TZQBValue& v) { v.SetInteger(3); },
       [](TZQBValue& v) { return N(v.AsYearMonthInterval()); }, "3"},
      {"Integer as day-time interval (days)", kInteger, [](TZQBValue& v) { v.SetInteger(3); },
       [](TZQBValue& v) { return N(v.AsDayTimeInterval()); }, N(3 * 86400000LL)},
      {"Integer as Year interval", kInteger, [](TZQBValue& v) { v.SetInteger(3); },
       [](TZQBValue& v) { return N(v.GetYearMonthInterval(4)); }, "36"},
      {"Integer as Year To Month interval", kInteger, [](TZQBValue& v) { v.SetInteger(3); },
       [](TZQBValue& v) { return N(v.GetYearMonthInterval(6)); },
       kConv + "3 (A conversion error occurred with the value)"},
      {"Integer as Hour interval", kInteger, [](TZQBValue& v) { v.SetInteger(3); },
       [](TZQBValue& v) { return N(v.GetDayTimeInterval(64)); }, N(3 * 3600000LL)},
      {"BigInt as Day interval beyond 64 bits", kBigInt,
       [](TZQBValue& v) { v.SetLargeInt(INT64_MAX / 100); },
       [](TZQBValue& v) { return N(v.GetDayTimeInterval(16)); },
       kConv + N(INT64_MAX / 100) +
           " (The value is out of the range of permissible values for the Interval Second "
           "type)"},
      {"Year To Month as Year: whole years", kYearToMonth, [](TZQBValue& v) { v.SetInteger(30); },
       [](TZQBValue& v) { return N(v.GetYearMonthInterval(4)); }, "24"},
      {"Day To MSecond as Day To Hour", kDayToMSecond,
       [](TZQBValue& v) { v.SetLargeInt(90061001); },
       [](TZQBValue& v) { return N(v.GetDayTimeInterval(192)); }, "90000000"},
      {"text as Hour To Minute interval", kVarChar, text(u"2:30"),
       [](TZQBValue& v) { return N(v.GetDayTimeInterval(96)); }, N(150 * 60000LL)},
      {"Integer as bytes", kInteger, [](TZQBValue& v) { v.SetInteger(7); },
       [](TZQBValue& v) { return Hex(v.AsBytes()); }, "07000000"},
      {"SmallInt as bytes", kSmallInt, [](TZQBValue& v) { v.SetSmallInt(-2); },
       [](TZQBValue& v) { return Hex(v.AsBytes()); }, "FEFF"},
      {"Float as bytes", kFloat, [](TZQBValue& v) { v.SetDouble(1.0); },
       [](TZQBValue& v) { return Hex(v.AsBytes()); }, "000000000000F03F"},
      {"Decimal as text", kDecimal, [](TZQBValue& v) { v.SetCurrency(15000); },
       [](TZQBValue& v) { return U8(v.AsString()); }, "1.5"},
      {"Time as text", kTime, [](TZQBValue& v) { v.SetInteger(45296789); },
       [](TZQBValue& v) { return U8(v.AsString()); }, "12:34:56.789"},
      {"Integer as large object", kInteger, [](TZQBValue& v) { v.SetInteger(1); },
       [](TZQBValue& v) { return N(v.AsBlob() != nullptr); },
       kConv + "1 (A conversion error occurred with the value)"},
  };
  // Both character sets must give the same results, numbers and error texts alike, so the cases
  // carry one expected string for the two passes.
  for (int32_t cs = 0; cs <= 1; ++cs)
    for (const TReadCase& c : cases) {
      auto v = Make(c.Type, cs);
      // Make returns a NULL value, and the raw stores are not relied on to change that. Cleared
      // here, the reader has to convert the stored data.
      v->SetNullFlag(false);
      // Stays outside Outcome on purpose of the check: an error raised by the raw store fails the
      // test and cannot pass for the expected error of the reader.
      c.Store(*v);
      EXPECT_EQ(Outcome([&] { return c.Read(*v); }), c.Expected) << c.Name << " cs " << cs;
    }
}

// The reverse of TReadCase: the conversion happens on the way in, and the result is read back raw,
// so a converting reader cannot hide a wrongly stored value.
struct TWriteCase {
  const char* Name;
  TType Type;
  std::function<void(TZQBValue&)> Write;
  std::function<std::string(TZQBValue&)> Raw;  // the stored result, read raw
  // In the range errors of these fresh targets the first value is 0 and the refused one stands in
  // the brackets, as in "value 0 (The value 70000 is out of the range". A text that is no number
  // appears in both places.
  std::string Expected;
};

// Covers the converting writers for each kind of source, among them text, bytes, intervals,
// date-times and variants.
TEST(ValueConversionTest, WritersStoreExactResultsAndRaise) {
  // Gives ten-thousandths without applying the scale, so the rounding done by the writer is
  // visible.
  auto cur = [](TZQBValue& v) { return N(v.GetCurrency()); };
  auto i32 = [](TZQBValue& v) { return N(v.GetInteger()); };
  auto i64 = [](TZQBValue& v) { return N(v.GetLargeInt()); };
  // The raw text getter fills a string passed to it, hence the local variable. Padding is kept, so
  // FALSE in a Char(6) comes back with one trailing space.
  auto txt = [](TZQBValue& v) {
    std::u16string s;
    v.GetString(s);
    return U8(s);
  };
  // Rounding to the scale takes ties away from zero: 1.125 is 11250 and becomes 11300 at scale 2,
  // -1.125 becomes -11300, and the text 1.25 becomes 13000 at scale 1. A whole number fills a
  // single-field interval in units of that field: 2 years are 24 months, 3 minutes 180000 ms. The
  // bytes 99 3A are 0x3A99 = 15001, rounded to 15000 at scale 2. The date-time 2.5 is day 693594 +
  // 2 = 693596 and half a day, 43200000 ms. Going out, 90061001 ms count as 25 whole hours or 1
  // whole day.
  const std::vector<TWriteCase> cases = {
      {"Double 1.125 into Decimal(2)", kDecimal2, [](TZQBValue& v) { v.SetAsDouble(1.125); }, cur,
       "11300"},
      {"Double -1.125 into Decimal(2)", kDecimal2, [](TZQBValue& v) { v.SetAsDouble(-1.125); },
       cur, "-11300"},
      {"Currency 1.235 into Decimal(2)", kDecimal2, [](TZQBValue& v) { v.SetAsCurrency(12350); },
       cur, "12400"},
      {"text 1.25 into Decimal scale 1", TType{9, 0, 0, 1},
       [](TZQBValue& v) { v.SetAsString(u"1.25"); }, cur, "13000"},
      {"Integer -5 into Boolean", kBoolean, [](TZQBValue& v) { v.SetAsInteger(-5); },
       [](TZQBValue& v) { return N(v.GetBoolean()); }, "0"},
      {"Integer 2 into Year interval", kYears, [](TZQBValue& v) { v.SetAsInteger(2); }, i32, "24"},
      {"Integer into Year To Month", kYearToMonth, [](TZQBValue& v) { v.SetAsInteger(2); }, i32,
       kConv + "2 (A conversion error occurred with the value 2)"},
      {"Integer 3 into Minute interval", TType{14, 32}, [](TZQBValue& v) { v.SetAsInteger(3); },
       i64, "180000"},
      {"BigInt into Month interval beyond 32 bits", kMonths,
       [](TZQBValue& v) { v.SetAsLargeInt(INT64_C(1) << 40); }, i32,
       kConv + "0 (The value 1099511627776 is out of the range of permissible values for the "
               "Interval Month type)"},
      {"Integer 70000 into SmallInt", kSmallInt, [](TZQBValue& v) { v.SetAsInteger(70000); },
       [](TZQBValue& v) { return N(v.GetSmallInt()); },
       kConv + "0 (The value 70000 is out of the range of permissible values for the SmallInt "
               "type)"},
      {"BigInt max into Decimal", kDecimal, [](TZQBValue& v) { v.SetAsLargeInt(INT64_MAX); }, cur,
       kConv + "0 (The value 9223372036854775807 is out of the range of permissible values for "
               "the Decimal type)"},
      {"Double 3e9 into Integer", kInteger, [](TZQBValue& v) { v.SetAsDouble(3e9); }, i32,
       kConv + "0 (The value " + D(3e9) +
           " is out of the range of permissible values for the Integer type)"},
      {"Double NaN into BigInt", kBigInt,
       [](TZQBValue& v) { v.SetAsDouble(std::numeric_limits<double>::quiet_NaN()); }, i64,
       kConv + "0 (The value NAN is out of the range of permissible values for the BigInt type)"},
      {"Double -2.7 into Integer", kInteger, [](TZQBValue& v) { v.SetAsDouble(-2.7); }, i32, "-2"},
      {"Currency 40000.5 into SmallInt", kSmallInt,
       [](TZQBValue& v) { v.SetAsCurrency(400005000); },
       [](TZQBValue& v) { return N(v.GetSmallInt()); },
       kConv + "0 (The value 40000 is out of the range of permissible values for the SmallInt "
               "type)"},
      {"Double into Decimal beyond range", kDecimal, [](TZQBValue& v) { v.SetAsDouble(1e300); },
       cur,
       kConv + "0 (The value " + D(1e300) +
           " is out of the range of permissible values for the Decimal type)"},
      {"Integer -1 into Date", kDate, [](TZQBValue& v) { v.SetAsInteger(-1); }, i32,
       kConv + "-1 (A conversion error occurred with the value -1)"},
      {"BigInt into Date", kDate, [](TZQBValue& v) { v.SetAsLargeInt(5); }, i32,
       kConv + "5 (A conversion error occurred with the value 5)"},
      {"BigInt into Timestamp", kTimeStamp, [](TZQBValue& v) { v.SetAsLargeInt(5); }, i64, "5"},
      {"text no number into Integer", kInteger, [](TZQBValue& v) { v.SetAsString(u"x1"); }, i32,
       kConv + "x1 (A conversion error occurred with the value x1)"},
      {"text beyond 32 bits into Integer", kInteger,
       [](TZQBValue& v) { v.SetAsString(u"70000000000"); }, i32,
       kConv + "0 (The value 70000000000 is out of the range of permissible values for the "
               "Integer type)"},
      {"hex text into VarByte", kVarByte, [](TZQBValue& v) { v.SetAsString(u"0aFF"); },
       [](TZQBValue& v) { return Hex(v.AsBytes()); }, "0AFF"},
      {"odd hex text into VarByte", kVarByte, [](TZQBValue& v) { v.SetAsString(u"0AF"); },
       [](TZQBValue& v) { return Hex(v.AsBytes()); },
       kConv + "0AF (A conversion error occurred with the value 0AF)"},
      {"text into Day To Hour interval", TType{14, 192},
       [](TZQBValue& v) { v.SetAsString(u"1 2"); }, i64, N(26 * 3600000LL)},
      {"Currency into VarChar", kVarChar, [](TZQBValue& v) { v.SetAsCurrency(15000); }, txt,
       "1.5"},
      {"Boolean into Char(6)", TType{1, 130, 6}, [](TZQBValue& v) { v.SetAsBoolean(false); }, txt,
       "FALSE "},
      {"Date into Timestamp", kTimeStamp, [](TZQBValue& v) { v.SetAsDate(2); }, i64,
       N(2 * 86400000LL)},
      {"Timestamp into Time", kTime, [](TZQBValue& v) { v.SetAsTimeStamp(86400000LL + 5); }, i32,
       "5"},
      {"Timestamp into Integer", kInteger, [](TZQBValue& v) { v.SetAsTimeStamp(5); }, i32,
       kConv + "0000-00-00 00:00:00.005 (A conversion error occurred with the value "
               "0000-00-00 00:00:00.005)"},
      {"date-time into Date", kDate, [](TZQBValue& v) { v.SetAsDateTime(2.5); }, i32,
       N(693596)},
      {"date-time into Timestamp", kTimeStamp, [](TZQBValue& v) { v.SetAsDateTime(2.5); }, i64,
       N(693596LL * 86400000 + 43200000)},
      {"bytes into Integer", kInteger, [](TZQBValue& v) { v.SetAsBytes({7, 0, 0, 0, 9}); }, i32,
       "7"},
      {"bytes into Decimal(2) rounded", kDecimal2,
       [](TZQBValue& v) { v.SetAsBytes({0x99, 0x3A, 0, 0, 0, 0, 0, 0}); }, cur, "15000"},
      {"too few bytes into Integer", kInteger, [](TZQBValue& v) { v.SetAsBytes({7, 0}); }, i32,
       kConv + "0700 (A conversion error occurred with the value 0700)"},
      {"Year To Month 30 into Integer", kInteger,
       [](TZQBValue& v) { v.SetYearMonthInterval(30, 6); }, i32,
       kConv + "2-06 (A conversion error occurred with the value 2-06)"},
      {"Year 30 months into Integer", kInteger,
       [](TZQBValue& v) { v.SetYearMonthInterval(30, 4); }, i32, "2"},
      {"Hour interval into BigInt", kBigInt,
       [](TZQBValue& v) { v.SetDayTimeInterval(90061001, 64); }, i64, "25"},
      {"Day interval into VarChar", kVarChar,
       [](TZQBValue& v) { v.SetDayTimeInterval(90061001, 128); }, txt, "1"},
      {"Month interval into a Year interval, raw", kYears,
       [](TZQBValue& v) { v.SetYearMonthInterval(14, 2); }, i32, "14"},
      {"year-month into Date", kDate, [](TZQBValue& v) { v.SetAsYearMonthInterval(14); }, i32,
       kConv + "1-02 (A conversion error occurred with the value 1-02)"},
      {"text variant into VarByte", kVarByte,
       [](TZQBValue& v) { v.SetAsVariant(TZQBVariant::FromText(TZQBVariantKind::vkUString, u"AB")); },
       [](TZQBValue& v) { return Hex(v.AsBytes()); }, "41004200"},
      {"double variant into Date", kDate,
       [](TZQBValue& v) { v.SetAsVariant(TZQBVariant::FromFloat(TZQBVariantKind::vkDouble, 3)); },
       i32, N(693597)},
      {"byte-array variant into Integer", kInteger,
       [](TZQBValue& v) { v.SetAsVariant(TZQBVariant::FromBytes({1})); }, i32,
       kConv + "01 (A conversion error occurred with the value)"},
      {"large object into Integer", kInteger, [](TZQBValue& v) { v.SetAsBlob(nullptr); }, i32,
       kConv + "0 (A conversion error occurred with the value 0)"},
  };
  for (int32_t cs = 0; cs <= 1; ++cs)
    for (const TWriteCase& c : cases) {
      auto v = Make(c.Type, cs);
      // Write and raw read share one Outcome. When the write raises, the raw read is skipped and
      // the error text becomes the result.
      EXPECT_EQ(Outcome([&] {
                  c.Write(*v);
                  return c.Raw(*v);
                }),
                c.Expected)
          << c.Name << " cs " << cs;
      // Applies to the error cases too. The value was NULL when Make returned it, so the flag must
      // have been cleared although the conversion failed.
      EXPECT_FALSE(v->Null()) << c.Name << ": a writer clears NULL, also when it raises";
    }
}

// A time carries no date, so the writer has to supply one. The expected day depends on when the
// test runs and is therefore bounded by two readings of the clock.
TEST(ValueConversionTest, TimeIntoTimestampTakesTodaysLocalDate) {
  auto v = Make(kTimeStamp);
  // Read before and again after the write. If midnight falls in between, the two dates differ by
  // one and either is accepted.
  const int32_t before = CurrentDate(false);
  // 1000 ms after midnight, that is 00:00:01.
  v->SetAsTime(1000);
  const int32_t after = CurrentDate(false);
  const int64_t got = v->GetLargeInt();
  // The remainder by the length of a day, 86400000 ms, is the time part; the quotient below is the
  // day number.
  EXPECT_EQ(got % 86400000, 1000);
  EXPECT_GE(got / 86400000, before);
  EXPECT_LE(got / 86400000, after);
}

// Complements the NULL check of the writer cases: a refused write may clear the flag, but it must
// not touch the number already stored.
TEST(ValueConversionTest, FailedWriteLeavesTheDataUnchanged) {
  auto v = Make(kSmallInt);
  v->SetAsInteger(12);
  // 70000 is above 32767, the largest 16-bit value, so the range check has to raise before
  // anything is stored.
  EXPECT_THROW(v->SetAsInteger(70000), EZQBException);
  EXPECT_EQ(v->GetSmallInt(), 12);
}

// Assign picks the conversion from the types of the two values. Each case fills the source raw,
// assigns it and looks at the receiver as text.
TEST(ValueConversionTest, AssignBetweenTypesUsesTheWriters) {
  struct TCase {
    const char* Name;
    TType From;
    std::function<void(TZQBValue&)> Store;
    TType To;
    // A leading @ marks a receiver that holds bytes; the loop then compares the bytes decoded as
    // characters in place of AsString.
    std::string Expected;  // AsString of the receiver, or the error
  };
  // Assigning text to a byte type copies its characters, so ab stays ab, whereas SetAsString on a
  // VarByte reads the text as hex digits. The Decimal 1.2355 becomes 1.24 at scale 2. A Date
  // assigned to a Timestamp gets midnight, which is printed without seconds.
  const std::vector<TCase> cases = {
      {"text into Integer", kVarChar, [](TZQBValue& v) { v.SetString(u"12"); }, kInteger, "12"},
      {"Integer into text", kInteger, [](TZQBValue& v) { v.SetInteger(-5); }, kVarChar, "-5"},
      {"Float into Integer", kFloat, [](TZQBValue& v) { v.SetDouble(-2.7); }, kInteger, "-2"},
      {"Decimal into Decimal(2)", kDecimal, [](TZQBValue& v) { v.SetCurrency(12355); }, kDecimal2,
       "1.24"},
      {"text into VarByte: the stored characters", kVarChar,
       [](TZQBValue& v) { v.SetString(u"ab"); }, kVarByte, "@ab"},
      {"text into BLOB: characters", kVarChar, [](TZQBValue& v) { v.SetString(u"ab"); }, kBlob,
       "@ab"},
      {"VarByte into Integer", kByte4, [](TZQBValue& v) { v.SetBytes({3, 0, 0, 0}); }, kInteger,
       "3"},
      {"CLOB into Integer", kClob, [](TZQBValue& v) { v.SetString(u"7"); }, kInteger, "7"},
      {"BLOB into VarChar: bytes as characters", kBlob, [](TZQBValue& v) { v.SetString(u"hi"); },
       kVarChar, "hi"},
      {"BLOB into Integer", kBlob, [](TZQBValue& v) { v.SetBytes({1}); }, kInteger,
       kConv + "0 (A conversion error occurred with the value)"},
      {"Month interval into Integer", kMonths, [](TZQBValue& v) { v.SetInteger(14); }, kInteger,
       "14"},
      {"Date into Timestamp", kDate, [](TZQBValue& v) { v.SetInteger(738945); }, kTimeStamp,
       "2024-02-29 00:00"},
      {"Boolean into Float", kBoolean, [](TZQBValue& v) { v.SetBoolean(true); }, kFloat, "1"},
  };
  for (int32_t cs = 0; cs <= 1; ++cs)
    for (const TCase& c : cases) {
      auto from = Make(c.From, cs);
      // The source has to be non-NULL for its data to be converted; as before, the raw store is
      // not relied on for that.
      from->SetNullFlag(false);
      c.Store(*from);
      // The receiver is built with the same character set as the source, so the cases do not cover
      // a change of set.
      auto to = Make(c.To, cs);
      EXPECT_EQ(Outcome([&] {
                  to->Assign(from.get());
                  // rfind with position 0 can match only at the start, which makes it a prefix
                  // test.
                  if (c.Expected.rfind("@", 0) == 0) {
                    // Byte targets: the bytes as characters of this set.
                    std::u16string s;
                    TZQBBytes b = to->AsBytes();
                    // In set 1 a character takes two bytes, low byte first: 61 00 gives 0x0061,
                    // the letter a. In set 0 each byte is one character. Decoding by set lets both
                    // passes share the expected @ab.
                    if (cs == 1)
                      for (size_t i = 0; i + 1 < b.size(); i += 2) s += char16_t(b[i] | b[i + 1] << 8);
                    else
                      for (uint8_t x : b) s += char16_t(x);
                    // The mark is put back in front so that the result can equal the expected
                    // string.
                    return "@" + U8(s);
                  }
                  return U8(to->AsString());
                }),
                c.Expected)
          << c.Name << " cs " << cs;
    }
}

// Checks which kind of variant each type hands out, as well as the value in it, and that a variant
// is converted to the type of the receiver when it is written.
TEST(ValueConversionTest, VariantsByType) {
  auto v = Make(kInteger);
  // Nothing has been written yet, so the new value answers with the NULL variant and not with the
  // number 0.
  EXPECT_EQ(v->AsVariant(), TZQBVariant::Null());
  v->SetAsInteger(5);
  EXPECT_EQ(v->AsVariant(), TZQBVariant::FromInt(TZQBVariantKind::vkInteger, 5));
  // A default-constructed variant sets NULL again, although the value held 5 before.
  v->SetAsVariant(TZQBVariant());
  EXPECT_TRUE(v->Null());
  auto d = Make(kDecimal);
  d->SetAsVariant(TZQBVariant::FromCurrency(12345));  // rounded to scale 0
  EXPECT_EQ(d->AsVariant(), TZQBVariant::FromCurrency(10000));
  auto t = Make(kVarChar);
  // The integer is converted on the way in. The value then hands out text, because the kind
  // follows the type of the receiver and not that of the source.
  t->SetAsVariant(TZQBVariant::FromInt(TZQBVariantKind::vkInt64, -7));
  EXPECT_EQ(t->AsVariant(), TZQBVariant::FromText(TZQBVariantKind::vkUString, u"-7"));
  auto date = Make(kDate);
  // Date-times count from day 693594, so three days later gives 3.0 below.
  date->SetAsDate(693594 + 3);
  EXPECT_EQ(date->AsVariant(), TZQBVariant::FromDateTime(3.0));
  // A variant of unknown kind has no conversion and must raise, even for a text receiver.
  EXPECT_THROW(t->SetAsVariant(TZQBVariant::FromUnknown()), EZQBException);
}

// Checks the decimal record byte by byte, then as a round trip, and last with records that cannot
// be converted or need rounding.
TEST(ValueConversionTest, BcdRecordForm) {
  // 15000 ten-thousandths are 1.5, laid out here with 2 decimal places.
  const TZQBBcd bcd = CurrencyToBcd(15000, 2);
  EXPECT_EQ(bcd.Precision, 32);
  EXPECT_EQ(bcd.SignSpecialPlaces, 2);
  // Each byte holds two digits, the first in its upper half. Of 32 digits with 2 places, 30 come
  // before the decimal point, so the 1 is digit 30, the lower half of byte 14, and the decimals 50
  // fill byte 15. The remaining bytes must be 0.
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(bcd.Fraction[i], i == 14 ? 0x01 : i == 15 ? 0x50 : 0) << i;
  int64_t back = 0;
  // With 4 places nothing is rounded, so each amount must come back unchanged. The two extremes
  // matter most: the magnitude of INT64_MIN is one more than INT64_MAX, so it cannot be negated
  // within 64 bits.
  for (int64_t c : {int64_t(0), int64_t(-12345678), INT64_MAX, INT64_MIN}) {
    ASSERT_TRUE(TryBcdToCurrency(CurrencyToBcd(c, 4), back)) << c;
    EXPECT_EQ(back, c);
  }
  TZQBBcd bad = bcd;
  // Puts the half-byte A where a decimal digit belongs; a valid digit is 0 to 9, so the record
  // must be refused.
  bad.Fraction[3] = 0xA0;
  EXPECT_FALSE(TryBcdToCurrency(bad, back));
  TZQBBcd big{};  // 25 integer digits do not fit ten-thousandths in 64 bits
  big.Precision = 25;
  // The first of the 25 digits is 9 and there are no decimal places, which makes the number 9
  // times 10 to the 24th.
  big.Fraction[0] = 0x90;
  EXPECT_FALSE(TryBcdToCurrency(big, back));
  TZQBBcd places{};  // 0.00005 rounds half away to 0.0001
  places.Precision = 5;
  // The low bits hold the number of places, 5, and the bit 0x80 makes the number negative.
  places.SignSpecialPlaces = 5 | 0x80;
  // The upper half of byte 2 is the fifth digit. The digits are then 00005, all of them behind the
  // decimal point.
  places.Fraction[2] = 0x50;
  ASSERT_TRUE(TryBcdToCurrency(places, back));
  // The amount is -0.5 ten-thousandths. Rounding the tie away from zero gives -1, where rounding
  // to the even neighbour would give 0.
  EXPECT_EQ(back, -1);
}

}  // namespace
