// The SQL literal conversions, the interval arithmetic, the field type
// mapping and the parameter exchange.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "engine/components/zqbcompengine.h"
#include "engine/components/zqbcomperror.h"
#include "engine/values/zqbconvert.h"
#include "engine/values/zqbdatetime.h"
#include "engine/values/zqbparams.h"

namespace {

// 2021-01-31 and friends as platform date-times.
double Date(int Y, int M, int D) {
  // The buffer holds ten characters and a terminator for a four-digit year: Date(2021, 2, 28)
  // prints "2021-02-28", which takes 11 of the 16 bytes.
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", Y, M, D);
  // The value comes from the engine's own date reader, so each expectation built on Date also
  // rests on SQLStrToDate and needs the global engine to exist.
  return GetGlobalEngine()->SQLStrToDate(ZQBFromUtf8(text));
}

// Each row calls its conversion while the table is being built, so a conversion that throws ends
// the test before a single row is compared.
TEST(SQLLiteralsTest, WriteAndReadTheEnginesTextForms) {
  TZQBEngine* e = GetGlobalEngine();
  // Times are fractions of a day: 13:05 is 13/24 + 5/1440, about 0.5451, and seven seconds are
  // 7/86400. The first has no seconds, so its text leaves them out; the second has some, so they
  // are written.
  const double t1305 = 13.0 / 24 + 5.0 / 1440;
  const double t0007 = 7.0 / 86400;
  struct TCase {
    const char* Name;
    std::u16string Got;
    std::u16string Expected;
  } cases[] = {
      {"quote", e->QuotedSQLStr(u"O'Brien"), u"'O''Brien'"},
      {"quote tab", e->QuotedSQLStr(u"a\tb"), u"'a'+#9+'b'"},
      {"quote lf", e->QuotedSQLStr(u"a\nb"), u"'a\nb'"},
      {"date", e->DateToSQLStr(Date(2021, 2, 28)), u"2021-02-28"},
      {"time 12h", e->TimeToSQLStr(t1305, false), u"01:05 PM"},
      {"time 24h", e->TimeToSQLStr(t1305, true), u"13:05"},
      {"time 12h seconds", e->TimeToSQLStr(t0007, false), u"12:00:07 AM"},
      {"time 24h seconds", e->TimeToSQLStr(t0007, true), u"00:00:07"},
      {"stamp", e->DateTimeToSQLStr(Date(2021, 2, 28) + t1305, true), u"2021-02-28 13:05"},
      {"ym year-month", e->YearMonthIntervalToSQLStr(14, ymYearMonth), u"1-02"},
      {"ym year", e->YearMonthIntervalToSQLStr(14, ymYear), u"1"},
      {"ym month", e->YearMonthIntervalToSQLStr(14, ymMonth), u"14"},
      {"ym unknown", e->YearMonthIntervalToSQLStr(14, ymUnknown), u""},
      {"dt day-second", e->DayTimeIntervalToSQLStr(90061000, dtDaySecond), u"1 1:01:01"},
      {"dt unknown", e->DayTimeIntervalToSQLStr(5, dtUnknown), u""},
      {"boolean", e->BooleanToSQLStr(true), u"TRUE"},
      {"float", e->FloatToSQLStr(1.5), u"1.5"},
      {"currency scale", e->CurrToSQLStr(15000, 2), u"1.50"},
      {"currency plain", e->CurrToSQLStr(20000, 0), u"2"},
      {"binary", e->BinaryToSQLStr({0x0A, 0xFF}), u"0AFF"},
  };
  // The row's name goes into the failure message, because the compared texts alone would not tell
  // which conversion gave them.
  for (const auto& c : cases) EXPECT_EQ(c.Got, c.Expected) << c.Name;
  EXPECT_TRUE(e->SQLStrToBoolean(u"true"));
  // Blanks around a float are accepted, while the currency reader refuses a leading blank, as the
  // table of bad texts below shows.
  EXPECT_DOUBLE_EQ(e->SQLStrToFloat(u" 2.5e1 "), 25.0);
  // Currency values are whole numbers of ten-thousandths: -1.25 reads as -12500, just as 15000 is
  // written as 1.50 above.
  EXPECT_EQ(e->SQLStrToCurr(u"-1.25"), -12500);
  // Hex digits are read in either case, two to a byte: "0a" gives 0x0A. An odd number of digits is
  // an error, as "ABC" shows below.
  EXPECT_EQ(e->SQLStrToBinary(u"0aFF"), (TZQBBytes{0x0A, 0xFF}));
  // Year-month intervals are counted in months, so 1-02 is 1 * 12 + 2 = 14.
  EXPECT_EQ(e->SQLStrToYearMonthInterval(u"1-02", ymYearMonth), 14);
  // With the unknown subtype the result is 0 even for text that is no interval, where a known
  // subtype would raise an error.
  EXPECT_EQ(e->SQLStrToYearMonthInterval(u"junk", ymUnknown), 0);
  EXPECT_DOUBLE_EQ(e->SQLStrToTime(u"01:05 PM"), t1305);
  EXPECT_DOUBLE_EQ(e->SQLStrToDateTime(u"2021-02-28 13:05"), Date(2021, 2, 28) + t1305);
}

// The readers are held as functions and run one by one inside the try block below, so each error
// can be checked against its own row. Two rows share the binary message: one has a character that
// is no hex digit, the other an odd length.
TEST(SQLLiteralsTest, BadTextGivesItsMessage) {
  TZQBEngine* e = GetGlobalEngine();
  struct TCase {
    std::function<void()> Read;
    const char16_t* Message;
  } cases[] = {
      {[&] { e->SQLStrToBoolean(u"yes"); }, u"Invalid SQL-formatted boolean string"},
      {[&] { e->SQLStrToDate(u"2021-13-40"); }, u"Invalid SQL-formatted date string"},
      {[&] { e->SQLStrToTime(u"25:99"); }, u"Invalid SQL-formatted time string"},
      {[&] { e->SQLStrToDateTime(u"not a date"); }, u"Invalid SQL date/time values"},
      {[&] { e->SQLStrToFloat(u"1e"); }, u"Invalid SQL-formatted float string"},
      {[&] { e->SQLStrToCurr(u" 1.5"); }, u"Invalid SQL-formatted currency string"},
      {[&] { e->SQLStrToBinary(u"0x"); }, u"Invalid SQL-formatted binary string"},
      {[&] { e->SQLStrToBinary(u"ABC"); }, u"Invalid SQL-formatted binary string"},
      {[&] { e->SQLStrToYearMonthInterval(u"x", ymYear); },
       u"Invalid SQL-formatted year-month interval string"},
      {[&] { e->SQLStrToDayTimeInterval(u"x", dtDay); },
       u"Invalid SQL-formatted day-time interval string"},
  };
  for (const auto& c : cases) {
    try {
      c.Read();
      // ADD_FAILURE records the miss and lets the loop go on, whereas FAIL would leave the test
      // and hide the rows after it.
      ADD_FAILURE() << "no error for " << ZQBToUtf8(c.Message);
    } catch (const EConvertError& err) {
      // Only EConvertError is caught. An exception of another type leaves the loop and fails the
      // test.
      EXPECT_EQ(err.Message(), c.Message);
    }
  }
}

TEST(IntervalArithmeticTest, CutsToTheSubtypesParts) {
  TZQBEngine* e = GetGlobalEngine();
  // February has no day 31, so the day is cut to the last one of the target month: 31 January plus
  // one month is 28 February.
  EXPECT_DOUBLE_EQ(e->AddYearMonthToDate(Date(2021, 1, 31), 1, ymMonth), Date(2021, 2, 28));
  // The year subtype uses whole years only: 13 months become 12, the odd month is dropped, and the
  // date lands on 31 January 2022.
  EXPECT_DOUBLE_EQ(e->AddYearMonthToDate(Date(2021, 1, 31), 13, ymYear), Date(2022, 1, 31));
  const double noon = 0.5;
  // The date part is cut to the month's end as above, while the time of day is carried over
  // unchanged.
  EXPECT_DOUBLE_EQ(e->AddYearMonthToDateTime(Date(2021, 1, 31) + noon, 1, ymMonth),
                   Date(2021, 2, 28) + noon);
  // The difference is a day and a half, and the day subtype keeps only the whole day: 86400000
  // milliseconds.
  EXPECT_EQ(e->SubtractDateTimeFromDateTimeAsDayTime(Date(2021, 1, 2) + noon, Date(2021, 1, 1),
                                                     dtDay),
            86400000);
  // 43200000 milliseconds are 12 hours, so noon moves to midnight of the next day. The carry into
  // the date must work too.
  EXPECT_DOUBLE_EQ(e->AddDayTimeToDateTime(Date(2021, 1, 1) + noon, 43200000, dtHour),
                   Date(2021, 1, 2));
  // An unknown subtype adds nothing, so the five months are ignored and the date comes back as it
  // was.
  EXPECT_DOUBLE_EQ(e->AddYearMonthToDate(Date(2021, 1, 31), 5, ymUnknown), Date(2021, 1, 31));
}

TEST(FieldTypeMappingTest, BothDirections) {
  EXPECT_EQ(FieldTypeToDataType(ftCurrency), 8);
  // ftWord and ftAutoInc share the engine type 6, so the engine type alone cannot tell which field
  // type it came from.
  EXPECT_EQ(FieldTypeToDataType(ftWord), 6);
  EXPECT_EQ(FieldTypeToDataType(ftAutoInc), 6);
  EXPECT_EQ(FieldTypeToSubType(ftGuid), 140);
  EXPECT_EQ(FieldTypeToSubType(ftWideMemo), 150);
  EXPECT_EQ(FieldTypeToDataType(ftCursor), 0);
  // The same three numbers give ftWideString or ftGuid, and only the last argument decides between
  // them.
  EXPECT_EQ(DataTypeToFieldType(1, 140, 1, false), ftWideString);
  EXPECT_EQ(DataTypeToFieldType(1, 140, 1, true), ftGuid);
  EXPECT_EQ(DataTypeToFieldType(3, 150, 0, false), ftMemo);
  EXPECT_EQ(DataTypeToFieldType(14, 0, 1, false), ftLargeint);
  // Numbers without a mapping give ftUnknown instead of an error, here for the first argument and
  // on the next line for the third.
  EXPECT_EQ(DataTypeToFieldType(15, 0, 1, false), ftUnknown);
  EXPECT_EQ(DataTypeToFieldType(1, 0, 7, false), ftUnknown);
  EXPECT_EQ(ParamTypeFromEngine(3), ptInputOutput);
  EXPECT_EQ(ParamTypeFromEngine(9), ptUnknown);
  EXPECT_EQ(ParamTypeToEngine(ptResult), 4);
}

// The exchange is tested in three parts: new values built from parameters and read back, existing
// values filled from parameters, and parameters made from values.
TEST(ParamExchangeTest, CopiesTypesAndValuesBetweenTheLists) {
  TParams params;
  TParam* bcd = params.AddParam();
  bcd->SetName(u"Price");
  bcd->SetParamType(ptInput);
  bcd->SetDataType(ftBCD);
  bcd->SetSize(2);
  bcd->SetValue(Variant(1.25));
  TParam* text = params.AddParam();
  text->SetName(u"Name");
  text->SetParamType(ptOutput);
  text->SetDataType(ftString);
  text->SetSize(20);
  TZQBParamValues values(1);
  // The call fills an empty list with one value for each parameter. ftBCD becomes type 9 and the
  // parameter's size 2 becomes the value's scale.
  CreateParamValuesFromParams(&params, &values);
  ASSERT_EQ(values.Count(), 2);
  EXPECT_EQ(values.Params(0)->DataType(), 9);
  EXPECT_EQ(values.Params(0)->Scale(), 2);
  EXPECT_EQ(values.Params(1)->ParamType(), 2);
  // An output is set on the engine's side, so the next call has something to bring back into the
  // parameter.
  values.Params(1)->SetAsVariant(TZQBVariant::FromText(TZQBVariantKind::vkUString, u"out"));
  AssignParamsFromParamValues(&params, &values);
  EXPECT_EQ(text->Value().AsString(), u"out");

  // All three values start out as 9. A null after the call therefore shows that the call cleared
  // it, not that it was never set.
  TZQBParamValues three(1);
  for (int i = 0; i < 3; ++i) {
    TZQBParamValue* v = three.CreateNew();
    v->SetDataType(6);
    v->SetAsVariant(TZQBVariant::FromInt(TZQBVariantKind::vkInteger, 9));
  }
  AssignParamValuesFromParams(&params, &three);
  // There are only two parameters, so the third value has no partner and ends up null. The second
  // ends null although its output parameter still holds "out" from the step before.
  EXPECT_TRUE(three.Params(2)->Null());
  EXPECT_FALSE(three.Params(0)->Null());  // an input parameter fills its value
  EXPECT_TRUE(three.Params(1)->Null());   // an output one does not

  TParams fresh;
  TZQBParamValues decimal(1);
  TZQBParamValue* d = decimal.CreateNew();
  d->SetDataType(9);
  d->SetScale(4);
  d->SetParamType(1);
  d->SetName(u"D");
  // This is the way back from the first part: type 9 becomes ftBCD again and the scale 4 becomes
  // the parameter's size.
  UpdateParamsFromValues(&fresh, &decimal);
  ASSERT_EQ(fresh.Count(), 1);
  EXPECT_EQ(fresh.Items(0)->Size(), 4);
  EXPECT_EQ(fresh.Items(0)->DataType(), ftBCD);
  DefaultParamTypesToInput(&fresh);
  EXPECT_EQ(fresh.Items(0)->ParamType(), ptInput);
}

}  // namespace
