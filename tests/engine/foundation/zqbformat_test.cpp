// Date, time and number format strings: parsing with error 1400, reading and
// writing by format.
#include "engine/foundation/zqbformat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "engine/foundation/zqbcalendar.h"
#include "engine/foundation/zqberror.h"
#include "platform/zqbpltext.h"

namespace {

// Copies the view into a string first, because the conversion is called with a u16string.
std::string U8(std::u16string_view S) { return zqbpl::Utf16ToUtf8(std::u16string(S)); }

// An impossible date marks the running test as failed but still returns a value, so a mistyped
// expectation shows up instead of passing quietly.
int32_t MakeDate(int64_t Year, int64_t Month, int64_t Day) {
  int32_t date = 0;
  EXPECT_TRUE(EncodeDateValue(Year, Month, Day, date, false));
  return date;
}

int32_t MakeTime(int64_t Hour, int64_t Minute, int64_t Second, int64_t MSecond) {
  int32_t time = 0;
  EXPECT_TRUE(EncodeTimeValue(Hour, Minute, Second, MSecond, time));
  return time;
}

// A faulty format makes ParseDateFormat throw, which leaves this helper and fails the calling
// test.
TZQBDateFormat DateFormat(std::u16string_view Text) {
  TZQBDateFormat format;
  ParseDateFormat(format, Text);
  return format;
}

// Fixes the half-day texts to AM and PM; tests that need others call ParseTimeFormat themselves.
TZQBTimeFormat TimeFormat(std::u16string_view Text) {
  TZQBTimeFormat format;
  ParseTimeFormat(format, Text, u"AM", u"PM");
  return format;
}

TEST(ZQBFormat, ErrorMessageText) {
  // Checks the full visible text, prefix included, while ParseErrors compares ErrorMsg, which has
  // no prefix.
  TZQBDateFormat format;
  try {
    ParseDateFormat(format, u"DD/MM/YYYY/DD");
    FAIL() << "no error";
  } catch (const EZQBException& e) {
    EXPECT_EQ(e.ErrorCode(), 1400);
    EXPECT_EQ(e.Message(),
              u"ZorbricDB Error #1400 Error in the format string DD/MM/YYYY/DD (Too many date "
              u"components)");
  }
}

// time chooses the parser, and detail is the part expected in parentheses after the format string.
struct ErrorCase {
  bool time;
  const char16_t* format;
  const char16_t* detail;
};

TEST(ZQBFormat, ParseErrors) {
  // Too many runs of letters are reported once a date has a fourth or a time a sixth. Widths are
  // checked per kind: a year of one or five letters, a month or day of three, and a millisecond of
  // two are refused. Seconds, milliseconds and the half-day mark may be left out, but hour and
  // minute may not.
  const ErrorCase cases[] = {
      {false, u"DD/MM/YYYY/DD", u"Too many date components"},
      {false, u"DD/MM", u"Missing year (y), month (m), or day (d) component"},
      {false, u"", u"Missing year (y), month (m), or day (d) component"},
      {false, u"D/M/Y", u"Invalid year (y) component"},
      {false, u"D/M/YYYYY", u"Invalid year (y) component"},
      {false, u"DD/MMM/YYYY", u"Invalid month (m) component"},
      {false, u"DDD.MM.YY", u"Invalid day (d) component"},
      {true, u"H:M:S:Z:N:H", u"Too many time components"},
      {true, u"HH", u"Missing hour (h) or minute (m) component"},
      {true, u"HHH:MM", u"Invalid hour (h) component"},
      {true, u"HH:MMM", u"Invalid minute (m) component"},
      {true, u"HH:MM:SSS", u"Invalid second (s) component"},
      {true, u"HH:MM:SS.ZZ", u"Invalid millisecond (z) component"},
      {true, u"HH:MM NN", u"Invalid 12-hour (a) component"},
  };
  for (const ErrorCase& c : cases) {
    try {
      if (c.time) {
        TZQBTimeFormat format;
        ParseTimeFormat(format, c.format, u"AM", u"PM");
      } else {
        TZQBDateFormat format;
        ParseDateFormat(format, c.format);
      }
      // ADD_FAILURE does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "no error for " << U8(c.format);
    } catch (const EZQBException& e) {
      EXPECT_EQ(e.ErrorCode(), FormatStringErrorCode) << U8(c.format);
      EXPECT_EQ(e.ErrorMsg(), u"Error in the format string " + std::u16string(c.format) + u" (" +
                                  c.detail + u")")
          << U8(c.format);
    }
  }
}

TEST(ZQBFormat, ParsedFormats) {
  const TZQBDateFormat dotted = DateFormat(u"DD.MM.YYYY");
  // Components holds the runs in the order of the format, while Pattern keeps the separators
  // around one placeholder per run.
  EXPECT_EQ(dotted.Components[0], u"DD");
  EXPECT_EQ(dotted.Components[1], u"MM");
  EXPECT_EQ(dotted.Components[2], u"YYYY");
  EXPECT_EQ(dotted.Pattern, u"%D.%M.%Y");
  EXPECT_TRUE(dotted.HasSeparators);

  const TZQBDateFormat packed = DateFormat(u"yyyymmdd");
  // Lower case is stored as upper case. With no separators the runs are split where the letter
  // changes.
  EXPECT_EQ(packed.Components[0], u"YYYY");
  EXPECT_EQ(packed.Pattern, u"%Y%M%D");
  EXPECT_FALSE(packed.HasSeparators);

  // Letters of different case are different runs.
  const TZQBDateFormat mixed = DateFormat(u"Dd-MM");
  // "Dd" therefore makes two day components of one letter each, and with MM the three allowed
  // components are used up without a year.
  EXPECT_EQ(mixed.Components[0], u"D");
  EXPECT_EQ(mixed.Components[1], u"D");
  EXPECT_EQ(mixed.Pattern, u"%D%D-%M");

  // Not one component of each kind is demanded.
  EXPECT_EQ(DateFormat(u"DD/MM/DD").Components[2], u"DD");

  TZQBTimeFormat time;
  // The half-day texts are kept exactly as passed, unlike the format letters, which are raised to
  // upper case. The unused fifth component stays empty.
  ParseTimeFormat(time, u"hh:mm:ss n", u"am", u"pm");
  EXPECT_EQ(time.Components[0], u"HH");
  EXPECT_EQ(time.Components[1], u"MM");
  EXPECT_EQ(time.Components[2], u"SS");
  EXPECT_EQ(time.Components[3], u"N");
  EXPECT_EQ(time.Components[4], u"");
  EXPECT_EQ(time.Pattern, u"%H:%M:%S %N");
  EXPECT_EQ(time.AMText, u"am");
  EXPECT_EQ(time.PMText, u"pm");
}

// The expected year, month and day count just when ok is true; failing cases leave them 0.
struct ReadDateCase {
  const char16_t* format;
  const char16_t* text;
  bool ok;
  int64_t year, month, day;
};

TEST(ZQBFormat, ReadDates) {
  // With separators a component may have fewer digits than its format, so "2024-3-9" fits
  // YYYY-MM-DD. Text after the last component is ignored, but a wrong separator, a missing
  // component or a day such as 30 February fails. A format can parse and still never read a date:
  // DD/MM/DD has no year, and a YYY year is refused here.
  const ReadDateCase cases[] = {
      {u"YYYYMMDD", u"20240309", true, 2024, 3, 9},
      {u"YYYY-MM-DD", u"2024-3-9", true, 2024, 3, 9},
      {u"YYYY-MM-DD", u"2024-03-09 junk", true, 2024, 3, 9},
      {u"DD.MM.YYYY", u"09.03.2024", true, 2024, 3, 9},
      {u"D/M/YYYY", u"1/12/0987", true, 987, 12, 1},
      {u"YYYY-MM-DD", u"2024/03/09", false, 0, 0, 0},
      {u"YYYY-MM-DD", u"2024-02-30", false, 0, 0, 0},
      {u"YYYY-MM-DD", u"2024-03", false, 0, 0, 0},
      {u"YYYY-MM-DD", u"2024--09", false, 0, 0, 0},
      {u"YYYY-MM-DD", u"", false, 0, 0, 0},
      {u"YYYY-MM-DD", u"2024-03-99999999999999999999", false, 0, 0, 0},
      {u"DD/MM/DD", u"01/02/03", false, 0, 0, 0},  // no year
      {u"YYY-MM-DD", u"024-03-09", false, 0, 0, 0},
  };
  for (const ReadDateCase& c : cases) {
    // Starting from -1 shows that a failed read writes 0 instead of leaving the variable alone.
    int32_t date = -1;
    EXPECT_EQ(TryFormattedTextToDate(c.text, DateFormat(c.format), date), c.ok)
        << U8(c.format) << " " << U8(c.text);
    if (c.ok)
      EXPECT_EQ(date, MakeDate(c.year, c.month, c.day)) << U8(c.text);
    else
      EXPECT_EQ(date, 0) << U8(c.text);
  }
}

// Uses local time, and adds 1900 because tm_year counts from that year.
int64_t CurrentYear() {
  const std::time_t now = std::time(nullptr);
  std::tm fields{};
  localtime_r(&now, &fields);
  return fields.tm_year + 1900;
}

TEST(ZQBFormat, TwoDigitYearWindow) {
  // The window starts 50 years before the current year: in 2026, '75' is
  // 2075 and '76' is 1976.
  const int64_t start = CurrentYear() - 50;
  const TZQBDateFormat format = DateFormat(u"DD.MM.YY");
  const int64_t first = start % 100;
  const int64_t last = (start + 99) % 100;
  // Writes both digits, so a value below 10 keeps its leading zero, as in "05".
  auto text = [](int64_t TwoDigits) {
    std::u16string t = u"01.02.";
    t.push_back(char16_t(u'0' + TwoDigits / 10));
    t.push_back(char16_t(u'0' + TwoDigits % 10));
    return t;
  };
  int32_t date = 0;
  ASSERT_TRUE(TryFormattedTextToDate(text(first), format, date));
  EXPECT_EQ(date, MakeDate(start, 2, 1));
  ASSERT_TRUE(TryFormattedTextToDate(text(last), format, date));
  // The offset is 99 and not 100: the window holds each two-digit year once, and start + 100 would
  // repeat the digits of start.
  EXPECT_EQ(date, MakeDate(start + 99, 2, 1));
}

// As with the dates, the time fields matter just for cases that are expected to succeed.
struct ReadTimeCase {
  const char16_t* format;
  const char16_t* text;
  bool ok;
  int64_t hour, minute, second, msecond;
};

TEST(ZQBFormat, ReadTimes) {
  // With a half-day mark 12 am becomes hour 0, 12 PM stays 12, and 01 PM becomes 13. The mark is
  // matched without regard to case, and any other text such as XM fails. Millisecond digits are a
  // plain number, not a fraction, so ".5" is 5 milliseconds. Hour 24 and minute 60 are out of
  // range.
  const ReadTimeCase cases[] = {
      {u"HH:MM N", u"12:05 am", true, 0, 5, 0, 0},
      {u"HH:MM N", u"01:05 PM", true, 13, 5, 0, 0},
      {u"HH:MM N", u"12:05 PM", true, 12, 5, 0, 0},
      {u"HH:MM N", u"11:05 AM", true, 11, 5, 0, 0},
      {u"HH:MM N", u"01:05 XM", false, 0, 0, 0, 0},
      {u"HH:MM:SS.ZZZ", u"23:59:58.007", true, 23, 59, 58, 7},
      {u"HH:MM:SS.Z", u"00:00:00.5", true, 0, 0, 0, 5},
      {u"HHMMSS", u"235958", true, 23, 59, 58, 0},
      {u"H:M", u"7:00", true, 7, 0, 0, 0},
      {u"HH:MM", u"24:00", false, 0, 0, 0, 0},
      {u"HH:MM", u"12:60", false, 0, 0, 0, 0},
      {u"HH:MM", u"12-30", false, 0, 0, 0, 0},
  };
  for (const ReadTimeCase& c : cases) {
    int32_t time = -1;
    EXPECT_EQ(TryFormattedTextToTime(c.text, TimeFormat(c.format), time), c.ok)
        << U8(c.format) << " " << U8(c.text);
    if (c.ok)
      EXPECT_EQ(time, MakeTime(c.hour, c.minute, c.second, c.msecond)) << U8(c.text);
    else
      EXPECT_EQ(time, 0) << U8(c.text);
  }
}

TEST(ZQBFormat, ReadTimeStamps) {
  const TZQBDateFormat date = DateFormat(u"DD/MM/YYYY");
  const TZQBTimeFormat time = TimeFormat(u"H:MM N");
  int64_t stamp = -1;
  ASSERT_TRUE(TryFormattedTextToTimeStamp(u"09/03/2024 1:05 PM", date, time, stamp));
  // A time stamp is the date's stamp plus the time value, so both count in the same unit.
  EXPECT_EQ(stamp, DateToTimeStamp(MakeDate(2024, 3, 9), false) + MakeTime(13, 5, 0, 0));
  // Both halves are required: a missing time, an unknown half-day mark or an impossible date each
  // make the read fail, and the stamp is set to 0.
  EXPECT_FALSE(TryFormattedTextToTimeStamp(u"09/03/2024", date, time, stamp));
  EXPECT_EQ(stamp, 0);
  EXPECT_FALSE(TryFormattedTextToTimeStamp(u"09/03/2024 1:05 QM", date, time, stamp));
  EXPECT_FALSE(TryFormattedTextToTimeStamp(u"31/02/2024 1:05 PM", date, time, stamp));
}

struct WriteDateCase {
  const char16_t* format;
  int64_t year, month, day;
  const char16_t* text;
};

TEST(ZQBFormat, WriteDates) {
  // YYYY does not pad, so year 987 is written with three digits. YY takes the last two digits and
  // does pad: 2005 gives 05. A YYY year has no written form, so its placeholder %Y stays in the
  // output.
  const WriteDateCase cases[] = {
      {u"YYYY/M/D", 987, 6, 5, u"987/6/5"},
      {u"YY/MM/DD", 987, 6, 5, u"87/06/05"},
      {u"YY-M-D", 2005, 1, 1, u"05-1-1"},
      {u"DD.MM.YYYY", 2024, 3, 9, u"09.03.2024"},
      {u"YYYYMMDD", 2024, 12, 31, u"20241231"},
      {u"YYY-MM-DD", 2024, 3, 9, u"%Y-03-09"},
  };
  for (const WriteDateCase& c : cases)
    EXPECT_EQ(DateToFormattedText(MakeDate(c.year, c.month, c.day), DateFormat(c.format)),
              c.text)
        << U8(c.format);
}

struct WriteTimeCase {
  const char16_t* format;
  int64_t hour, minute, second, msecond;
  const char16_t* text;
};

TEST(ZQBFormat, WriteTimes) {
  // The half-day mark switches the hour to 12-hour form: 13 becomes 1 PM and 0 becomes 12 AM;
  // without it 13 stays 13. ZZZ pads 7 milliseconds to 007, whereas Z writes a bare 7.
  const WriteTimeCase cases[] = {
      {u"H:MM N", 13, 5, 0, 0, u"1:05 PM"},
      {u"H:MM N", 0, 5, 0, 0, u"12:05 AM"},
      {u"H:MM N", 12, 0, 0, 0, u"12:00 PM"},
      {u"H:MM N", 11, 59, 0, 0, u"11:59 AM"},
      {u"HH:MM", 13, 5, 0, 0, u"13:05"},
      {u"HH:MM:SS.ZZZ", 0, 0, 0, 7, u"00:00:00.007"},
      {u"HH:MM:SS.Z", 0, 0, 0, 7, u"00:00:00.7"},
      {u"H:M:S", 1, 2, 3, 0, u"1:2:3"},
  };
  for (const WriteTimeCase& c : cases)
    EXPECT_EQ(TimeToFormattedText(MakeTime(c.hour, c.minute, c.second, c.msecond),
                                  TimeFormat(c.format)),
              c.text)
        << U8(c.format);
}

TEST(ZQBFormat, TextsWithPercentSignsAreNotRescanned) {
  TZQBTimeFormat format;
  // The PM text looks like the minute placeholder. If the output were searched again after the
  // mark was inserted, it would end in 05 instead of %M.
  ParseTimeFormat(format, u"HH:MM N", u"%H", u"%M");
  EXPECT_EQ(TimeToFormattedText(MakeTime(13, 5, 0, 0), format), u"01:05 %M");
}

TEST(ZQBFormat, TimeStampRoundTrip) {
  const TZQBDateFormat date = DateFormat(u"YYYY-MM-DD");
  const TZQBTimeFormat time = TimeFormat(u"HH:MM:SS");
  // Milliseconds are 0 because the format has no component for them; any other value would be lost
  // in the text and break the round trip.
  const int64_t stamp = DateToTimeStamp(MakeDate(2024, 3, 9), false) + MakeTime(8, 7, 6, 0);
  const std::u16string text = TimeStampToFormattedText(stamp, date, time);
  EXPECT_EQ(text, u"2024-03-09 08:07:06");
  int64_t back = 0;
  ASSERT_TRUE(TryFormattedTextToTimeStamp(text, date, time, back));
  EXPECT_EQ(back, stamp);
}

TEST(ZQBFormat, Floats) {
  double value = 0;
  EXPECT_TRUE(TryFormattedTextToFloat(u"1,5", u',', value));
  // 1.5, -225 and -0.25 are exact in binary, so plain equality is enough here.
  EXPECT_EQ(value, 1.5);
  // Surrounding spaces and an exponent are accepted: -2.25 times 100 gives -225.
  EXPECT_TRUE(TryFormattedTextToFloat(u"  -2,25E2 ", u',', value));
  EXPECT_EQ(value, -225.0);
  EXPECT_TRUE(TryFormattedTextToFloat(u"nan", u',', value));
  // NaN is unequal even to itself, so it has to be tested with isnan.
  EXPECT_TRUE(std::isnan(value));
  EXPECT_TRUE(TryFormattedTextToFloat(u"+Inf", u',', value));
  EXPECT_EQ(value, INFINITY);
  EXPECT_TRUE(TryFormattedTextToFloat(u"-INF", u',', value));
  EXPECT_EQ(value, -INFINITY);
  // A failed float read leaves the variable alone, unlike the date, time and currency reads, which
  // set it to 0.
  value = 7;
  EXPECT_FALSE(TryFormattedTextToFloat(u"1,2,3", u',', value));
  EXPECT_FALSE(TryFormattedTextToFloat(u"abc", u',', value));
  EXPECT_EQ(value, 7);
  EXPECT_EQ(FloatToFormattedText(1.5, u','), u"1,5");
  EXPECT_EQ(FloatToFormattedText(-0.25, u'|'), u"-0|25");
}

TEST(ZQBFormat, Currencies) {
  int64_t value = 9;
  EXPECT_TRUE(TryFormattedTextToCurrency(u"1234,5", u',', value));
  // Currency is an integer count of ten-thousandths: 1234.5 * 10000 = 12345000.
  EXPECT_EQ(value, 12345000);
  // Grouping marks are not accepted, and the failure overwrites the earlier value with 0.
  EXPECT_FALSE(TryFormattedTextToCurrency(u"1.234,5", u',', value));
  EXPECT_EQ(value, 0);
  EXPECT_FALSE(TryFormattedTextToCurrency(u" 1,5", u',', value));  // not trimmed
  // Trailing zeros of the four decimals are dropped, and the separator goes with them when none
  // remain.
  EXPECT_EQ(CurrencyToFormattedText(12345000, u','), u"1234,5");
  EXPECT_EQ(CurrencyToFormattedText(-10000, u','), u"-1");
}

// The Append forms add to the text they are given, the same characters as
// the forms that return a text.
TEST(ZQBFormat, AppendFormsExtendTheirText) {
  const TZQBDateFormat date = DateFormat(u"DD.MM.YY");
  const TZQBTimeFormat time = TimeFormat(u"H:MM:SS.Z N");
  // Midnight hour and 5 milliseconds: the text should show 12 with AM and a single digit 5.
  const int64_t stamp = DateToTimeStamp(MakeDate(1999, 12, 31), false) + MakeTime(0, 7, 6, 5);
  // The initial x must survive, which proves that the calls append and do not replace.
  std::u16string out = u"x";
  AppendTimeStampFormattedText(out, stamp, date, time);
  out.push_back(u'|');
  AppendDateFormattedText(out, MakeDate(2024, 3, 9), date);
  out.push_back(u'|');
  AppendTimeFormattedText(out, MakeTime(23, 0, 0, 0), time);
  out.push_back(u'|');
  AppendCurrencyFormattedText(out, -12345000, u',');
  EXPECT_EQ(out, u"x31.12.99 12:07:06.5 AM|09.03.24|11:00:00.0 PM|-1234,5");
  EXPECT_EQ(TimeStampToFormattedText(stamp, date, time), u"31.12.99 12:07:06.5 AM");
}

TEST(ZQBFormat, CurrencyTexts) {
  // The smallest step, 1, is 0.0001 and needs its inner zeros. -5000 is -0.5, where the sign has
  // to be written although the whole part is 0. INT64_MIN has no positive counterpart in 64 bits,
  // so its digits cannot come from simply negating the value.
  const struct {
    int64_t value;
    const char16_t* text;
    bool readBack;
  } cases[] = {
      {0, u"0", true},
      {1, u"0|0001", true},
      {-1, u"-0|0001", true},
      {10000, u"1", true},
      {-120000, u"-12", true},
      {12300, u"1|23", true},
      {-5000, u"-0|5", true},
      {INT64_MAX, u"922337203685477|5807", false},
      {INT64_MIN, u"-922337203685477|5808", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CurrencyToFormattedText(c.value, u'|'), c.text) << c.value;
    // The cases at the ends of the 64-bit range check writing alone.
    if (!c.readBack) continue;
    int64_t back = 0;
    EXPECT_TRUE(TryFormattedTextToCurrency(c.text, u'|', back)) << c.value;
    EXPECT_EQ(back, c.value);
  }
  // A text longer than any number is read as well (and refused).
  int64_t value = 9;
  EXPECT_FALSE(TryFormattedTextToCurrency(std::u16string(100, u'1'), u'|', value));
  EXPECT_EQ(value, 0);
}

// Leading zeros do not count towards a component's digits; the value 0 may
// be written with any number of them.
TEST(ZQBFormat, ReadComponentsWithLeadingZeros) {
  int32_t date = 0;
  EXPECT_TRUE(TryFormattedTextToDate(u"0000000002024-0003-00009", DateFormat(u"YYYY-MM-DD"), date));
  EXPECT_EQ(date, MakeDate(2024, 3, 9));
  int32_t time = -1;
  // Both the hour and the minute consist of nothing but zeros and read as 0, however many there
  // are.
  EXPECT_TRUE(TryFormattedTextToTime(u"000:00000000000:01", TimeFormat(u"HH:MM:SS"), time));
  EXPECT_EQ(time, MakeTime(0, 0, 1, 0));
  // Dropping the leading zeros still leaves ten digits, 1234567890, which cannot be a minute.
  EXPECT_FALSE(TryFormattedTextToTime(u"1:0000001234567890:00", TimeFormat(u"HH:MM:SS"), time));
}

TEST(ZQBFormat, Booleans) {
  bool value = false;
  // Case and trailing spaces do not matter when the text is compared with the two words.
  EXPECT_TRUE(TryFormattedTextToBoolean(u"yes ", u"YES", u"NO", value));
  EXPECT_TRUE(value);
  EXPECT_TRUE(TryFormattedTextToBoolean(u"No", u"YES", u"NO", value));
  EXPECT_FALSE(value);
  // Set to true so that the check after the failed read can show the value was left as it was.
  value = true;
  EXPECT_FALSE(TryFormattedTextToBoolean(u"maybe", u"YES", u"NO", value));
  EXPECT_TRUE(value);
  EXPECT_EQ(BooleanToFormattedText(true, u"Y", u"N"), u"Y");
  EXPECT_EQ(BooleanToFormattedText(false, u"Y", u"N"), u"N");
}

}  // namespace
