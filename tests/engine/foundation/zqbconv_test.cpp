// Number, date and time text in both directions, and the readers' refusal
// of malformed text without raising.
#include "engine/foundation/zqbconv.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "engine/foundation/zqbcalendar.h"
#include "platform/zqbpltext.h"

namespace {

// Turns UTF-16 text into UTF-8 so that a failing input can be streamed into a gtest message.
std::string U8(const std::u16string& S) { return zqbpl::Utf16ToUtf8(S); }

TEST(ZQBConv, IntegersAndHex) {
  EXPECT_EQ(IntToString(0), u"0");
  // Written as a subtraction because 2147483648 does not fit an int, so the plain literal would
  // have a wider type.
  EXPECT_EQ(IntToString(-2147483647 - 1), u"-2147483648");
  EXPECT_EQ(LargeIntToString(INT64_MIN), u"-9223372036854775808");
  EXPECT_EQ(LargeIntToString(INT64_MAX), u"9223372036854775807");
  EXPECT_EQ(ByteToHex(0x0A), u"0A");
  // Integers are padded to eight digits, and negative ones show their two's complement bits.
  EXPECT_EQ(IntegerToHex(255), u"000000FF");
  EXPECT_EQ(IntegerToHex(-1), u"FFFFFFFF");
  EXPECT_EQ(BytesToHex({}), u"");
  EXPECT_EQ(BytesToHex({0x0A, 0xFF, 0x00}), u"0AFF00");
}

TEST(ZQBConv, TryHexToBytes) {
  // Starts non-empty to show that the result replaces the old content and is not appended to it.
  TZQBBytes bytes{1};
  EXPECT_TRUE(TryHexToBytes(u"0aFF", bytes));
  EXPECT_EQ(bytes, (TZQBBytes{0x0A, 0xFF}));
  EXPECT_TRUE(TryHexToBytes(u"", bytes));
  EXPECT_TRUE(bytes.empty());
  // Odd lengths, letters beyond F, a space and a sign. Each pair must be two hex digits, so "-1"
  // is not read as a number.
  for (const char16_t* bad : {u"A", u"0G", u"zz", u"0 ", u"-1", u"abc"}) {
    // A refused text leaves the caller's bytes as they were, even if its first digits were good.
    bytes = {7};
    EXPECT_FALSE(TryHexToBytes(bad, bytes)) << U8(bad);
    EXPECT_EQ(bytes, TZQBBytes{7}) << U8(bad);
  }
}

// The strict reader: digits with an optional minus, no plus sign, no blanks and no fraction,
// within 64 bits.
TEST(ZQBConv, TryTextToLargeInt) {
  struct Case {
    const char16_t* text;
    bool ok;
    int64_t value;
  } cases[] = {{u"0", true, 0},
               {u"-0", true, 0},
               {u"123", true, 123},
               {u"-9223372036854775808", true, INT64_MIN},
               {u"9223372036854775807", true, INT64_MAX},
               {u"9223372036854775808", false, 0},  // beyond 64 bits: false, no raise
               {u"-9223372036854775809", false, 0},
               {u"99999999999999999999999", false, 0},
               {u"1 ", false, 0},
               {u" 1", false, 0},
               {u"+1", false, 0},
               {u"-", false, 0},
               {u"", false, 0},
               {u"1.0", false, 0},
               {u"1e3", false, 0}};
  for (const Case& c : cases) {
    // Preset to 77 because a refused text must set the value to 0, not leave it alone. The float
    // and currency readers do the opposite and keep the old value.
    int64_t v = 77;
    EXPECT_EQ(TryTextToLargeInt(c.text, v), c.ok) << U8(c.text);
    EXPECT_EQ(v, c.value) << U8(c.text);
    EXPECT_EQ(IsLargeIntText(c.text), c.ok) << U8(c.text);
  }
}

// The second argument of IsIntegerText says whether negative values are allowed. Range is checked
// in either mode, against 32 bits.
TEST(ZQBConv, IsIntegerAndCharCodeText) {
  EXPECT_TRUE(IsIntegerText(u"2147483647", false));
  EXPECT_FALSE(IsIntegerText(u"2147483648", true));
  EXPECT_TRUE(IsIntegerText(u"-2147483648", true));
  EXPECT_FALSE(IsIntegerText(u"-2147483649", true));
  EXPECT_FALSE(IsIntegerText(u"-1", false));
  // Passes although negatives are not allowed: the test is on the value, which is 0, and not on
  // the minus sign.
  EXPECT_TRUE(IsIntegerText(u"-0", false));
  EXPECT_FALSE(IsIntegerText(u"9223372036854775808", true));
  // IsCharCodeText takes the number with or without the # and demands 0 to 65535.
  // TryTextToCharCode needs the # but does not limit the value to 16 bits, so the two do not
  // accept the same texts.
  EXPECT_TRUE(IsCharCodeText(u"#65"));
  EXPECT_TRUE(IsCharCodeText(u"65535"));
  EXPECT_FALSE(IsCharCodeText(u"#65536"));
  EXPECT_FALSE(IsCharCodeText(u"#-1"));
  char16_t ch = u'x';
  EXPECT_TRUE(TryTextToCharCode(u"#65", ch));
  EXPECT_EQ(ch, u'A');
  // 65601 is 65536 + 65, so cutting it to 16 bits leaves 65, the letter A.
  EXPECT_TRUE(TryTextToCharCode(u"#65601", ch));  // low 16 bits
  EXPECT_EQ(ch, u'A');
  EXPECT_FALSE(TryTextToCharCode(u"65", ch));
  EXPECT_FALSE(TryTextToCharCode(u"#", ch));
  EXPECT_FALSE(TryTextToCharCode(u"#99999999999999999999", ch));
}

TEST(ZQBConv, Booleans) {
  EXPECT_EQ(BooleanToText(true), u"TRUE");
  EXPECT_EQ(BooleanToText(false), u"FALSE");
  bool v = false;
  EXPECT_TRUE(TryTextToBoolean(u"true", v));
  EXPECT_TRUE(v);
  EXPECT_TRUE(TryTextToBoolean(u"False", v));
  EXPECT_FALSE(v);
  EXPECT_FALSE(TryTextToBoolean(u"1", v));
  EXPECT_FALSE(TryTextToBoolean(u"yes", v));
  // StringToBoolean also takes numbers, with 0 as false and -1 as true, while TryTextToBoolean
  // accepts the two words only. Both ignore case.
  EXPECT_TRUE(StringToBoolean(u"True"));
  EXPECT_FALSE(StringToBoolean(u"0"));
  EXPECT_TRUE(StringToBoolean(u"-1"));
  EXPECT_THROW(StringToBoolean(u"maybe"), EZQBConvertError);
}

TEST(ZQBConv, StrictConversionsRaise) {
  EXPECT_EQ(StringToInteger(u"-42"), -42);
  // The raising conversion accepts a leading plus, which TryTextToLargeInt refuses.
  EXPECT_EQ(StringToInteger(u"+42"), 42);
  EXPECT_EQ(StringToLargeInt(u"9223372036854775807"), INT64_MAX);
  // Currency is held as a whole number of ten-thousandths, so 1.5 is 15000.
  EXPECT_EQ(StringToCurrency(u"1.5"), 15000);
  EXPECT_EQ(StringToCurrency(u"1.23456"), 12346);  // a fifth decimal rounds
  // Exactly halfway: -12345.5 ten-thousandths goes to -12346, away from zero.
  EXPECT_EQ(StringToCurrency(u"-1.23455"), -12346);
  EXPECT_DOUBLE_EQ(StringToFloat(u"1.5e3"), 1500);
  // 2147483648 is one above the largest 32-bit integer, so it fails on range while the others fail
  // on form.
  for (const char16_t* bad : {u"", u"-", u"1 ", u"x", u"2147483648", u"1.0"})
    EXPECT_THROW(StringToInteger(bad), EZQBConvertError) << U8(bad);
  EXPECT_THROW(StringToLargeInt(u"9223372036854775808"), EZQBConvertError);
  // 1e400 is well formed but too large for a double. It raises and does not become infinity.
  for (const char16_t* bad : {u"-", u".", u"1E", u"1E5.2", u"1,5", u"", u"1e400"})
    EXPECT_THROW(StringToFloat(bad), EZQBConvertError) << U8(bad);
  // 922337203685478 needs scaling by 10000, which gives 9223372036854780000, just beyond the
  // 64-bit limit of 9223372036854775807.
  for (const char16_t* bad : {u"-", u".", u"1.2.3", u"922337203685478", u""})
    EXPECT_THROW(StringToCurrency(bad), EZQBConvertError) << U8(bad);
  try {
    StringToInteger(u"abc");
    FAIL();
  } catch (const EZQBConvertError& e) {
    EXPECT_EQ(e.Message(), u"'abc' is not a valid integer value");
  }
}

// Text carries at most 15 significant digits. 123456789012345 has exactly 15 and stays plain,
// while 1e15 would need 16 and switches to an exponent. Small values switch too: -0.0015 is plain,
// 1e-5 is not.
TEST(ZQBConv, FloatText) {
  struct Case {
    double value;
    const char16_t* text;
  } cases[] = {{1.5, u"1.5"},          {-0.0015, u"-0.0015"},  {100, u"100"},
               {0.1, u"0.1"},          {1e15, u"1E15"},        {1e-5, u"1E-5"},
               {123456789012345, u"123456789012345"},          {1.0 / 3, u"0.333333333333333"},
               {-2.5e-300, u"-2.5E-300"}};
  for (const Case& c : cases) EXPECT_EQ(FloatToText(c.value), c.text) << c.value;
  EXPECT_EQ(FloatToText(INFINITY), u"INF");
  EXPECT_EQ(FloatToText(-INFINITY), u"-INF");
  EXPECT_EQ(FloatToText(NAN), u"NAN");
}

// Outer blanks are trimmed and the point may stand first or last, but a leading plus is refused on
// ordinary numbers. Too small and too large differ: 1e-400 is accepted as 0, 1e400 is refused.
TEST(ZQBConv, TryTextToFloat) {
  struct Case {
    const char16_t* text;
    bool ok;
    double value;
  } cases[] = {{u"-1.5e-3", true, -0.0015}, {u"  2.5 ", true, 2.5},  {u"1E+2", true, 100},
               {u".5", true, 0.5},          {u"5.", true, 5},        {u"1e-400", true, 0},
               {u"+1", false, 0},           {u"1,5", false, 0},      {u"1 000", false, 0},
               {u"", false, 0},             {u"1..2", false, 0},     {u"1e2e3", false, 0},
               {u"1e+-2", false, 0},        {u"--1", false, 0},      {u"1-2", false, 0},
               // These pass the character scan but are no numbers: false, no raise.
               {u"-", false, 0},            {u".", false, 0},        {u"1E", false, 0},
               {u"1E5.2", false, 0},        {u"1E5-", false, 0},     {u"1e400", false, 0}};
  for (const Case& c : cases) {
    double v = 42;
    // Set inside EXPECT_NO_THROW, so it needs a start value in case the call raises before
    // assigning.
    bool ok = false;
    EXPECT_NO_THROW(ok = TryTextToFloat(c.text, v)) << U8(c.text);
    EXPECT_EQ(ok, c.ok) << U8(c.text);
    // A refused text leaves the 42 in place.
    EXPECT_DOUBLE_EQ(v, c.ok ? c.value : 42) << U8(c.text);
    EXPECT_EQ(IsFloatText(c.text), c.ok) << U8(c.text);
  }
  double v = 0;
  EXPECT_TRUE(TryTextToFloat(u"inf", v));
  EXPECT_EQ(v, INFINITY);
  // The infinity words take a plus sign, although "+1" is refused above.
  EXPECT_TRUE(TryTextToFloat(u"+INF", v));
  EXPECT_EQ(v, INFINITY);
  EXPECT_TRUE(TryTextToFloat(u"-Inf", v));
  EXPECT_EQ(v, -INFINITY);
  EXPECT_TRUE(TryTextToFloat(u" nan ", v));
  // A NaN is unequal even to itself, so the bits are compared. The pattern expected is a quiet NaN
  // with the sign bit set.
  EXPECT_EQ(std::bit_cast<uint64_t>(v), 0xFFF8000000000000u);
}

TEST(ZQBConv, FloatTextRoundTrips) {
  for (double x : {1.5, -0.0015, 1e15, 1e-5, 123.456, -7e200, 0.1 + 0.2}) {
    double back = 0;
    ASSERT_TRUE(TryTextToFloat(FloatToText(x), back)) << x;
    // Compared with the value of the written text and not with x, since 15 digits can lose the
    // tail: 0.1 + 0.2 is slightly above 0.3 but is written as 0.3.
    EXPECT_DOUBLE_EQ(back, std::stod(U8(FloatToText(x)))) << x;
  }
}

// The decimals argument is a minimum, not a limit. 15000 with 2 is padded to 1.50, 12345 with 2
// keeps all four places as 1.2345, and 15000 with 0 drops its trailing zeros to give 1.5.
TEST(ZQBConv, CurrencyText) {
  struct Case {
    int64_t value;
    int32_t decimals;
    const char16_t* text;
  } cases[] = {{15000, 2, u"1.50"},  {15000, 0, u"1.5"},   {-1234, 0, u"-0.1234"},
               {120000, 0, u"12"},   {120000, 3, u"12.000"}, {12345, 2, u"1.2345"},
               {0, 0, u"0"},         {INT64_MIN, 0, u"-922337203685477.5808"},
               {INT64_MAX, 0, u"922337203685477.5807"}};
  for (const Case& c : cases) EXPECT_EQ(CurrencyToText(c.value, c.decimals), c.text) << c.value;
}

// Stricter than the float reader: no outer blanks and no exponent. A fifth decimal is rounded, not
// refused, and the largest accepted value ends in .5807, one ten-thousandth below the first
// refused one.
TEST(ZQBConv, TryTextToCurrency) {
  struct Case {
    const char16_t* text;
    bool ok;
    int64_t value;
  } cases[] = {{u"-0.1234", true, -1234},
               {u"1.5", true, 15000},
               {u"12", true, 120000},
               {u".5", true, 5000},
               {u"1.23456", true, 12346},
               {u"922337203685477.5807", true, INT64_MAX},
               {u" 1.5", false, 0},  // not trimmed
               {u"1.5 ", false, 0},
               {u"+1", false, 0},
               {u"1e2", false, 0},
               {u"1.2.3", false, 0},
               {u"", false, 0},
               {u"-", false, 0},
               {u".", false, 0},
               {u"922337203685477.5808", false, 0},
               {u"99999999999999999999999", false, 0}};
  for (const Case& c : cases) {
    // Must still be 42 after a refusal, as with TryTextToFloat.
    int64_t v = 42;
    bool ok = false;
    EXPECT_NO_THROW(ok = TryTextToCurrency(c.text, v)) << U8(c.text);
    EXPECT_EQ(ok, c.ok) << U8(c.text);
    EXPECT_EQ(v, c.ok ? c.value : 42) << U8(c.text);
  }
}

// The unit is picked from the exact count and the rounding to two decimals comes after. So
// 1048575, one byte short of a megabyte, is 1023.999 KB and shows as 1024KB, not 1MB. TB is the
// largest unit, so INT64_MAX stays in it with seven digits.
TEST(ZQBConv, FormatByteSize) {
  struct Case {
    int64_t count;
    const char16_t* text;
  } cases[] = {{0, u"0B"},         {512, u"512B"},        {1023, u"1023B"},
               {1024, u"1KB"},     {1536, u"1.5KB"},      {1048575, u"1024KB"},
               {1048576, u"1MB"},  {1073741824, u"1GB"},  {1099511627776, u"1TB"},
               {1234567, u"1.18MB"}, {1100, u"1.07KB"},   {INT64_MAX, u"8388608TB"}};
  for (const Case& c : cases) EXPECT_EQ(FormatByteSize(c.count), c.text) << c.count;
  // Written as a currency value (the locale's decimal separator).
  EXPECT_EQ(FormatByteSize(1536), CurrencyToString(15000) + u"KB");
}

// Dates are day numbers in which 1 is 0001-01-01; zero and below have no date and print as zeros.
// Years may exceed four digits: 100000 years are 250 cycles of 400 years with 146097 days each,
// which gives 36524250 for the last day.
TEST(ZQBConv, DateText) {
  EXPECT_EQ(DateToText(1), u"0001-01-01");
  EXPECT_EQ(DateToText(0), u"0000-00-00");
  EXPECT_EQ(DateToText(-3), u"0000-00-00");
  EXPECT_EQ(DateToText(738945), u"2024-02-29");
  EXPECT_EQ(DateToText(36524250), u"100000-12-31");
  struct Case {
    const char16_t* text;
    bool ok;
    int32_t date;
  } cases[] = {{u"2024-2-29", true, 738945},     {u" 2024-02-29 ", true, 738945},
               {u"0099-12-31", true, 36159},     {u"0001-01-01", true, 1},
               {u"100000-12-31", true, 36524250}, {u"2024/02/09", false, 0},
               {u"2024-02-30", false, 0},        {u"2023-02-29", false, 0},
               {u"2024-02-09 10:00", false, 0},  {u"0000-01-01", false, 0},
               {u"2024-13-01", false, 0},        {u"2024-01", false, 0},
               {u"", false, 0},                  {u"99999999999-01-01", false, 0}};
  for (const Case& c : cases) {
    // A refused text must overwrite this with 0, which is the day number for no date.
    int32_t d = 77;
    EXPECT_EQ(TryTextToDate(c.text, d), c.ok) << U8(c.text);
    EXPECT_EQ(d, c.date) << U8(c.text);
    EXPECT_EQ(IsDateText(c.text), c.ok) << U8(c.text);
  }
}

// Times are milliseconds since midnight. Seconds show only when seconds or milliseconds are not
// zero, and milliseconds only when they are not zero: 65000 gives 00:01:05, but 1 gives
// 00:00:00.001. In the 12-hour form both midnight and noon are written as 12.
TEST(ZQBConv, TimeText) {
  struct Case {
    int32_t time;
    bool use24;
    const char16_t* text;
  } cases[] = {{0, true, u"00:00"},           {45296007, true, u"12:34:56.007"},
               {43200000, false, u"12:00 PM"}, {0, false, u"12:00 AM"},
               {81000000, false, u"10:30 PM"}, {3600000, false, u"01:00 AM"},
               {60000 + 5000, true, u"00:01:05"}, {1, true, u"00:00:00.001"},
               {86399999, true, u"23:59:59.999"}};
  for (const Case& c : cases) EXPECT_EQ(TimeToText(c.time, c.use24), c.text) << c.time;
}

// Parts after the hour may be left out, and an empty hour counts as 0, so ":30" is half past
// midnight. AM and PM work in any case but need a blank before them, which is why "10:30PM" is
// refused.
TEST(ZQBConv, TryTextToTime) {
  struct Case {
    const char16_t* text;
    bool ok;
    int32_t time;
  } cases[] = {{u" 7:5 ", true, 7 * 3600000 + 5 * 60000},
               {u"12:00 am", true, 0},
               {u"12:00:00 PM", true, 43200000},
               {u"10:30 PM", true, 81000000},
               {u"01:00 AM", true, 3600000},
               {u":30", true, 30 * 60000},
               {u"10:00:00.5", true, 36000005},  // milliseconds, not a fraction
               {u"12:34:56.007", true, 45296007},
               {u"23:59:59.999", true, 86399999},
               {u"10", true, 36000000},
               {u"10:30PM", false, 0},
               {u"24:00", false, 0},
               {u"10:60", false, 0},
               {u"10:00:00.1000", false, 0},
               {u"10:30 XM", false, 0},
               {u"1a:00", false, 0},
               {u"-1:00", false, 0},
               {u"99999999999:00", false, 0}};
  for (const Case& c : cases) {
    // A refusal writes 0, which is also midnight, so callers have to look at the returned flag.
    int32_t t = 77;
    EXPECT_EQ(TryTextToTime(c.text, t), c.ok) << U8(c.text);
    EXPECT_EQ(t, c.time) << U8(c.text);
    EXPECT_EQ(IsTimeText(c.text), c.ok) << U8(c.text);
  }
}

TEST(ZQBConv, TimeStampText) {
  // A time stamp is the day number times 86400000 plus the time of day. For 2024-01-31 that is
  // 738916 * 86400000 = 63842342400000, and ten hours add 36000000.
  EXPECT_EQ(TimeStampToText(63842378400000, true), u"2024-01-31 10:00");
  EXPECT_EQ(TimeStampToText(63842378400000, false), u"2024-01-31 10:00 AM");
  EXPECT_EQ(TimeStampToText(0, true), u"0000-00-00 00:00");
  // The time may be left out and then counts as midnight. The date may not, so " 10:00" is
  // refused.
  struct Case {
    const char16_t* text;
    bool ok;
    int64_t ts;
  } cases[] = {{u"2024-01-31 10:00", true, 63842378400000},
               {u"2024-01-31", true, 63842342400000},
               {u" 2024-01-31 10:00:00.5 ", true, 63842378400005},
               {u"2024-01-31 10:00 PM", true, 63842378400000 + 43200000},
               {u"2024-01-31 25:00", false, 0},
               {u"2024-02-30 10:00", false, 0},
               {u" 10:00", false, 0},
               {u"", false, 0}};
  for (const Case& c : cases) {
    int64_t ts = 77;
    EXPECT_EQ(TryTextToTimeStamp(c.text, ts), c.ok) << U8(c.text);
    EXPECT_EQ(ts, c.ts) << U8(c.text);
    EXPECT_EQ(IsTimeStampText(c.text), c.ok) << U8(c.text);
  }
}

// Subtype 2 is months, 4 is years and 6 is both; other values give an empty text when writing and
// false when reading. Years alone are cut toward zero, so -14 months becomes -1. The sign is
// written on the leading part, and a leading 0 carries none, so -5 months is 0-05.
TEST(ZQBConv, YearMonthIntervalText) {
  struct Case {
    int32_t months, subtype;
    const char16_t* text;
  } cases[] = {{14, 6, u"1-02"}, {-14, 6, u"-1-02"}, {14, 2, u"14"}, {14, 4, u"1"},
               {-5, 6, u"0-05"}, {-14, 4, u"-1"},    {14, 3, u""},   {0, 6, u"0-00"}};
  for (const Case& c : cases)
    EXPECT_EQ(YearMonthIntervalToText(c.months, c.subtype), c.text) << c.months << "/" << c.subtype;
  // A leading minus covers both parts: "-1-02" is -(12 + 2) = -14. The result must fit 32 bits
  // after the years are multiplied: 178956971 * 12 is 2147483652, just over the limit.
  struct ReadCase {
    const char16_t* text;
    int32_t subtype;
    bool ok;
    int32_t months;
  } reads[] = {{u"-1-02", 6, true, -14}, {u"1-02", 6, true, 14},    {u" 1-2 ", 6, true, 14},
               {u"0-05", 6, true, 5},    {u"1--2", 6, false, 0},    {u"1", 6, false, 0},
               {u"14", 2, true, 14},     {u"-3", 4, true, -36},     {u"1-02", 2, false, 0},
               {u"14", 8, false, 0},     {u"178956971", 4, false, 0},  // beyond 32 bits
               {u"2147483648", 2, false, 0}};
  for (const ReadCase& c : reads) {
    int32_t m = 77;
    EXPECT_EQ(TryTextToYearMonthInterval(c.text, c.subtype, m), c.ok) << U8(c.text);
    EXPECT_EQ(m, c.months) << U8(c.text);
    EXPECT_EQ(IsYearMonthIntervalText(c.text, c.subtype), c.ok) << U8(c.text);
  }
}

TEST(ZQBConv, DayTimeIntervalText) {
  // One hour, two minutes, three seconds and four milliseconds, 3723004 in all. Each part has its
  // own value, so a swapped or dropped part shows in the text.
  const int64_t h1m2s3ms4 = 3600000 + 2 * 60000 + 3000 + 4;
  struct Case {
    int64_t ms;
    int32_t subtype;
    const char16_t* text;
  } cases[] = {{90061001, 248, u"1 1:01:01.001"},
               {-90000, 48, u"-1:30"},
               {h1m2s3ms4, 120, u"1:02:03.004"},
               {h1m2s3ms4, 8, u"3723004"},
               {h1m2s3ms4, 16, u"3723"},
               {h1m2s3ms4, 24, u"3723.004"},
               {h1m2s3ms4, 32, u"62"},
               {h1m2s3ms4, 56, u"62:03.004"},
               {h1m2s3ms4, 64, u"1"},
               {h1m2s3ms4, 96, u"1:02"},
               {h1m2s3ms4, 112, u"1:02:03"},
               {90061001, 128, u"1"},
               {90061001, 192, u"1 1"},
               {90061001, 224, u"1 1:01"},
               {90061001, 240, u"1 1:01:01"},
               {-90061001, 248, u"-1 1:01:01.001"},
               {-500, 24, u"0.500"},
               {INT64_MIN, 8, u"-9223372036854775808"},
               {90061001, 40, u""}};
  // The subtype is a sum of units: 8 milliseconds, 16 seconds, 32 minutes, 64 hours and 128 days.
  // The largest unit named takes everything above it, so 3723004 is 62 under 32 but 1:02 under 96.
  // Units must be adjacent: 40 is minutes and milliseconds without seconds, and gives an empty
  // text.
  for (const Case& c : cases)
    EXPECT_EQ(DayTimeIntervalToText(c.ms, c.subtype), c.text) << c.ms << "/" << c.subtype;
}

// The text must have exactly the parts its subtype names. A leading minus covers all of them, so
// "-1:30" is -90 seconds. Parts may run over, as in 1:75, which is 60 + 75 minutes or 2:15, but
// each must fit 32 bits: 2147483648 is refused even where it is the only part.
TEST(ZQBConv, TryTextToDayTimeInterval) {
  struct Case {
    const char16_t* text;
    int32_t subtype;
    bool ok;
    int64_t ms;
  } cases[] = {{u"1 1:01:01.001", 248, true, 90061001},
               {u"-1 1:01:01.001", 248, true, -90061001},
               {u"-1:30", 48, true, -90000},
               {u"1:75", 96, true, 2 * 3600000 + 15 * 60000},  // parts not range-checked
               {u" 3723004 ", 8, true, 3723004},
               {u"3723.004", 24, true, 3723004},
               {u"0.500", 24, true, 500},
               {u"1 1", 192, true, 90000000},
               {u"1:02:03", 112, true, 3723000},
               {u"1:02", 112, false, 0},  // a missing part fails
               {u"1:-2", 96, false, 0},
               {u"1 1:01", 248, false, 0},
               {u"1:02:03.004", 8, false, 0},
               {u"2147483648", 8, false, 0},
               {u"1", 40, false, 0},
               {u"", 16, false, 0}};
  for (const Case& c : cases) {
    // Preset to a value no case expects, to show that a refusal writes 0.
    int64_t ms = 77;
    EXPECT_EQ(TryTextToDayTimeInterval(c.text, c.subtype, ms), c.ok) << U8(c.text) << "/" << c.subtype;
    EXPECT_EQ(ms, c.ms) << U8(c.text) << "/" << c.subtype;
    EXPECT_EQ(IsDayTimeIntervalText(c.text, c.subtype), c.ok) << U8(c.text);
  }
}

TEST(ZQBConv, IntervalTextRoundTrips) {
  // All 15 runs of adjacent units that can be formed from the five: five single ones, then four,
  // three, two and one of growing length.
  const int32_t subtypes[] = {8, 16, 24, 32, 48, 56, 64, 96, 112, 120, 128, 192, 224, 240, 248};
  for (int32_t st : subtypes) {
    for (int64_t v : {int64_t{90061001}, int64_t{-90061001}, int64_t{86399999}, int64_t{0}}) {
      // Units below the smallest one named are lost in the text, so the value is cut the same way
      // before comparing. Under 128, 90061001 keeps one day, which is 86400000.
      const int64_t truncated = EncodeDayTimeInterval(DecodeDayTimeInterval(v, st));
      int64_t back = 0;
      ASSERT_TRUE(TryTextToDayTimeInterval(DayTimeIntervalToText(v, st), st, back)) << v << "/" << st;
      EXPECT_EQ(back, truncated) << v << "/" << st;
    }
  }
}

}  // namespace
