// The framework functions as one table of calls and results, and the
// operations that touch files, the trace and the messages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbsysutils.h"
#include "tests/platform/zqbtestfolder.h"

namespace {

// File names and literals in these tests are UTF-8, while the framework functions take and return
// UTF-16, so they are converted here.
std::u16string U(const std::string& S) { return ZQBFromUtf8(S); }

// Days since 1899-12-30 of a date and time.
double DateTime(int Y, int M, int D, int h = 0, int n = 0, int s = 0) {
  // Counts days from 1970-01-01 in the Gregorian calendar. The year is taken to start in March,
  // which puts the leap day at its end, so no month needs a leap year test. Example: 2024-03-05
  // gives era 5, yoe 24, doy 4 and doe 8770, and 5 * 146097 + 8770 - 719468 = 19787.
  auto days = [](int y, int m, int d) {
    y -= m <= 2;
    // Division in C++ rounds towards zero; taking off 399 first makes negative years round down,
    // so yoe stays within 0 to 399.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // March to July have 153 days together, and the pattern repeats from August, so the integer
    // division gives the days before each month.
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
  };
  // 25569 is the number of days from 1899-12-30 to 1970-01-01, so 2024-03-05 becomes 45356. The
  // time of day is added as a fraction, with noon as 0.5.
  return days(Y, M, D) + 25569.0 + (h * 3600 + n * 60 + s) / 86400.0;
}

// Each row holds a call as a lambda that the loop runs later. The lambdas capture f and t0 by
// reference, so both must live as long as the table.
TEST(FrameworkFunctions, TableOfResults) {
  TkvFrameworkFunctions* f = FrameworkFunctions();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FrameworkFunctions(), f);  // one shared instance
  // The 59 seconds are there on purpose: the ICS text is expected to end in 0700Z, with the
  // seconds written as 00.
  const double t0 = DateTime(2024, 3, 5, 9, 7, 59);
  // Call is only the label printed on a failure. Numbers and truth values are turned into text so
  // that one result type serves every row.
  struct TCase {
    const char* Call;
    std::function<std::u16string()> Got;
    std::u16string Expected;
  };
  // Positions count from 1: StringDelete takes three characters from position 2 of "abcdef" and
  // leaves "aef", and LastPosEx finds the last "ab" of "abab" at 3, with 0 for none. IsInteger
  // accepts the signed 32-bit range, so -2147483648 passes and 2147483648 does not. Weekday counts
  // include both end days but no weekend: Saturday to Monday gives 1, Monday to Friday 5. Days of
  // the week start at Sunday, which makes 5 Thursday. NextColor goes round its list, and a colour
  // not in the pastel list leads to 0xD6EEF5.
  const std::vector<TCase> cases = {
      {"NiceClassName TkvDBSyntaxEdit", [&] { return f->NiceClassName(u"TkvDBSyntaxEdit"); }, u"Syntax Edit"},
      {"NiceClassName TForm1", [&] { return f->NiceClassName(u"TForm1"); }, u"Form1"},
      {"NiceClassName TkvBusObjForm", [&] { return f->NiceClassName(u"TkvBusObjForm"); }, u"Bus Obj Form"},
      {"AddSpaces ABC", [&] { return f->AddSpacesToMultiCapWords(u"ABC"); }, u"A B C"},
      {"ClassNameToTitle", [&] { return f->ClassNameToTitle(u"TBusinessObject"); }, u" Business Object"},
      {"StringDelete", [&] { return f->StringDelete(u"abcdef", 2, 3); }, u"aef"},
      {"StringDelete outside", [&] { return f->StringDelete(u"abc", 5, 1); }, u"abc"},
      {"FirstLetter", [&] { return f->FirstLetter(u"Word"); }, u"W"},
      {"LastPosEx twice", [&] { return U(std::to_string(f->LastPosEx(u"ab", u"abab"))); }, u"3"},
      {"LastPosEx none", [&] { return U(std::to_string(f->LastPosEx(u"x", u"abab"))); }, u"0"},
      {"CharReturnsToSpaces", [&] { return f->CharReturnsToSpaces(u"a\r\nb\nc\rd\fe"); }, u"a b c d e"},
      {"RemoveFinalSpaceComma", [&] { return f->RemoveFinalSpaceComma(u"a, b, "); }, u"a, b"},
      {"RemoveFinalSpaceComma only", [&] { return f->RemoveFinalSpaceComma(u" , ,"); }, u""},
      {"RemoveInitialSpaceComma", [&] { return f->RemoveInitialSpaceComma(u"\r, x,"); }, u"x,"},
      {"RemoveSpacesCommasStops", [&] { return f->RemoveSpacesCommasStops(u"A b.c-d\r\ne_f"); }, u"Abcd e" u"f"},
      {"StripAngledTags", [&] { return f->StripAngledTags(u"<b>x</b>"); }, u"bx/b"},
      {"ReplaceSpaceChars", [&] { return f->ReplaceSpaceChars(u"a b c", u'_'); }, u"a_b_c"},
      {"IsInteger quoted", [&] { return f->IsInteger(u"'42'") ? u"True" : u"False"; }, u"True"},
      {"IsInteger abc", [&] { return f->IsInteger(u"abc") ? u"True" : u"False"; }, u"False"},
      {"IsInteger empty", [&] { return f->IsInteger(u"") ? u"True" : u"False"; }, u"False"},
      {"IsInteger too big", [&] { return f->IsInteger(u"2147483648") ? u"True" : u"False"; }, u"False"},
      {"IsInteger lowest", [&] { return f->IsInteger(u"-2147483648") ? u"True" : u"False"; }, u"True"},
      {"CommaTextWithSpaces", [&] { return f->CommaTextWithSpaces(std::vector<std::u16string>{u"a", u"b", u"c"}); }, u"a, b, c"},
      {"DateToICSFormat", [&] { return f->DateToICSFormat(t0); }, u"20240305T090700Z"},
      {"DayOfWeek 5 long", [&] { return f->DayOfWeekAlphabetic(5, dowLong); }, u"Thursday"},
      {"DayOfWeek 5 short", [&] { return f->DayOfWeekAlphabetic(5, dowShort); }, u"Thur"},
      {"DayOfWeek 0", [&] { return f->DayOfWeekAlphabetic(0, dowLong); }, u"Number out of range"},
      {"Month 6 short", [&] { return f->MonthAphabetic(6, dowShort); }, u"June"},
      {"Month 9 short", [&] { return f->MonthAphabetic(9, dowShort); }, u"Sept"},
      {"Month 13", [&] { return f->MonthAphabetic(13, dowShort); }, u"Number out of range"},
      {"Month 0", [&] { return f->MonthAphabetic(0, dowLong); }, u"Number out of range"},
      {"Duration 1.5 days", [&] { return f->DurationIntervalMessage(t0, t0 + 1.5); }, u"1 days 12 hours "},
      {"Duration 2 d 3 h", [&] { return f->DurationIntervalMessage(t0, t0 + 2 + 3.0 / 24); }, u"2 days 3 hours "},
      {"Duration 1 h 1 min 5 s", [&] { return f->DurationIntervalMessage(0, (3600 + 65) / 86400.0); },
       u"1 hour 1 min 5 sec."},
      {"Duration under a second", [&] { return f->DurationIntervalMessage(0, 0.5 / 86400); }, u""},
      {"SQL 95 s plain", [&] { return f->SQLDurationIntervalMessage(0, 95 / 86400.0, false); },
       u"Very Slow, operation has taken more than 90 seconds.\r95.00"},
      {"SQL 50 s plain", [&] { return f->SQLDurationIntervalMessage(0, 50 / 86400.0, false); },
       u"Quite Slow, operation has taken more than 40 seconds.\r50.00"},
      {"SQL 10.5 s plain", [&] { return f->SQLDurationIntervalMessage(0, 10.5 / 86400.0, false); },
       u"Slow, operation has taken more than 10 seconds.\r10.50 seconds."},
      {"SQL 10.5 s HTML", [&] { return f->SQLDurationIntervalMessage(0, 10.5 / 86400.0, true); },
       u"<p><b>Slow,</b> operation has taken more than 10 seconds.\r<font color = \"#550000\">10.50 seconds </p>"},
      {"SQL 5 s plain", [&] { return f->SQLDurationIntervalMessage(0, 5 / 86400.0, false); }, u"5.00 seconds."},
      {"SQL 5 s HTML", [&] { return f->SQLDurationIntervalMessage(0, 5 / 86400.0, true); }, u"5.00 seconds"},
      {"SQL 1234 s HTML", [&] { return f->SQLDurationIntervalMessage(0, 1234.5 / 86400.0, true); },
       u"<p font color = \"#DD0000\"><b>Very Slow,</b> operation has taken more than 90 seconds.\r1,234.50 seconds </p>"},
      {"GetFileNamePath", [&] { return f->GetFileNamePath(u"/home/a/b.txt"); }, u"/home/a/"},
      {"GetFileNamePath Windows", [&] { return f->GetFileNamePath(u"C:\\x\\y.txt"); }, u"C:\\x\\"},
      {"GetFileNamePath none", [&] { return f->GetFileNamePath(u"b.txt"); }, u""},
      {"GetFileNameWithoutPath", [&] { return f->GetFileNameWithoutPath(u"/home/a/b.txt"); }, u"b.txt"},
      {"GetTempDir", [&] { return f->GetTempDir(); }, u""},
      {"Weekdays Sat to Mon", [&] { return U(std::to_string(f->CountDaysOfWeekBetween(DateTime(2024, 3, 9), DateTime(2024, 3, 11)))); }, u"1"},
      {"Weekdays Mon to Fri", [&] { return U(std::to_string(f->CountDaysOfWeekBetween(DateTime(2024, 3, 4), DateTime(2024, 3, 8)))); }, u"5"},
      {"FrameworkColor 7", [&] { return U(std::to_string(uint32_t(f->FrameworkColor(7)))); }, u"4278190093"},
      {"FrameworkColor 31", [&] { return U(std::to_string(f->FrameworkColor(31))); }, u"31"},
      {"FrameworkColor 5", [&] { return U(std::to_string(f->FrameworkColor(5))); }, U(std::to_string(0xF0CAA6))},
      {"FrameworkColor 1184", [&] { return U(std::to_string(f->FrameworkColor(1184))); }, U(std::to_string(0x7AA0FF))},
      {"FrameworkColor 20004070", [&] { return U(std::to_string(f->FrameworkColor(20004070))); }, U(std::to_string(0xDDA0DD))},
      {"NextColor standard", [&] { return U(std::to_string(f->NextColor(0x000080, false))); }, U(std::to_string(0x008080))},
      {"NextColor pastel", [&] { return U(std::to_string(f->NextColor(0xD6EEF5, true))); }, U(std::to_string(0xC08080))},
      {"NextColor unknown", [&] { return U(std::to_string(f->NextColor(0x123456, true))); }, U(std::to_string(0xD6EEF5))},
      {"NextColor last wraps", [&] { return U(std::to_string(f->NextColor(0x0000FF, false))); }, u"0"},
      {"StringListToSimpleHTML", [&] {
         TStringList l;
         l.Add(u"a");
         l.Add(u"b");
         return f->StringListToSimpleHTML(u"T", l);
       }, u"<HTML><BODY><H1>T</H1><HR>a<br>b<br></BODY></HTML>"},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Got(), c.Expected) << c.Call;
  // The counter: an underscore and the next number, also for a name of
  // punctuation only.
  const std::u16string first = f->GetUniqueName();
  // The counter is shared by the whole process and may have moved on before this test, so the
  // checks build on the number just read and not on a fixed one.
  const int n = std::stoi(ZQBToUtf8(first.substr(1)));
  EXPECT_EQ(f->GetUniqueName(), U("_" + std::to_string(n + 1)));
  // Nothing of this text is left once the punctuation is removed, so the name comes from the same
  // counter. That makes it n + 2, and another call in between would shift it.
  EXPECT_EQ(f->GetSafeName(u"%.,!"), U("_" + std::to_string(n + 2)));
  // The apostrophe, the spaces, the pound sign and the hyphen all go; the letters and the digit
  // stay.
  EXPECT_EQ(f->GetSafeName(u"Ann's \u00a3 Shop-1"), u"AnnsShop1");
}

// Splits at the separator, with rules the cases fix one by one. One CR right after a separator is
// dropped but the LF behind it stays, hence "\nB". A separator at the end adds no empty item,
// quotes around an item are removed, text without a separator is one item, and empty text gives
// none.
TEST(FrameworkFunctions, StringToStringList) {
  TkvFrameworkFunctions* f = FrameworkFunctions();
  struct TCase {
    std::u16string Text;
    char16_t Separator;
    std::vector<std::u16string> Items;
  } cases[] = {
      {u"A!\r\nB!", u'!', {u"A", u"\nB"}},
      {u"x!y", u'!', {u"x", u"y"}},  // the letter after "!" is kept (not a CR)
      {u"SELECT 1!SELECT 2!", u'!', {u"SELECT 1", u"SELECT 2"}},
      {u"whole text", u'!', {u"whole text"}},
      {u"a,\"b c\",d", u',', {u"a", u"b c", u"d"}},
      {u"", u'!', {}},
  };
  for (const TCase& c : cases) {
    auto list = f->StringToStringList(c.Text, c.Separator);
    std::vector<std::u16string> items;
    // Copied into a vector so that number, order and content are compared at once.
    for (int32_t i = 0; i < list->Count(); ++i) items.push_back(list->Get(i));
    EXPECT_EQ(items, c.Items) << ZQBToUtf8(c.Text);
  }
}

// Gives each test a scratch folder to write in; Path turns a plain name into one inside it.
class FrameworkFiles : public TScratchFolderTest {
 protected:
  FrameworkFiles() : TScratchFolderTest("kvfiles") {}
};

TEST_F(FrameworkFiles, UniqueNamesAndSavedText) {
  TkvFrameworkFunctions* f = FrameworkFunctions();
  const std::u16string base = U(Path("Report"));
  EXPECT_EQ(f->EnsureFileNameUnique(base, u".pdf"), base + u".pdf");
  // The temporary stream is closed at the end of the statement, so the file exists on disk before
  // the next name is asked for.
  std::ofstream(Path("Report.pdf")) << "x";
  std::ofstream(Path("Report-001.pdf")) << "x";
  EXPECT_EQ(f->EnsureFileNameUnique(base, u".pdf"), base + u"-002.pdf");
  // Takes the numbers up to 009, so that the next one shows the padding to three digits: 010 and
  // not 0010.
  for (int i = 2; i <= 9; ++i) std::ofstream(Path("Report-00" + std::to_string(i) + ".pdf")) << "x";
  EXPECT_EQ(f->EnsureFileNameUnique(base, u".pdf"), base + u"-010.pdf");
  // Silent save: written, the hint set, the name returned.
  const std::u16string name = U(Path("out.txt"));
  EXPECT_EQ(f->SaveTextFile(u"caf\u00e9", u"txt", name, true), name);
  std::ifstream in(Path("out.txt"));
  std::string text;
  std::getline(in, text);
  // The é is stored as its two UTF-8 bytes, and the line starts with the text itself, without a
  // byte order mark.
  EXPECT_EQ(text, "caf\xc3\xa9");
  EXPECT_EQ(Application()->Hint(), name + u" saved to disk ");
  // Not silent with nobody to ask: cancelled, nothing written.
  SetSaveFileAsker([](const std::u16string& Ext, const std::u16string& Filter, std::u16string&) {
    // The asker receives the extension and a filter built from it, and returning false stands for
    // a user who cancels. SaveTextFile then answers with an empty name.
    EXPECT_EQ(Ext, u"csv");
    EXPECT_EQ(Filter, u"CSV files|*.csv| All files (*.*)|*.*");
    return false;
  });
  EXPECT_EQ(f->SaveTextFile(u"x", u"csv", U(Path("n.csv")), false), u"");
  EXPECT_EQ(Application()->Hint(), u"Action cancelled, no file saved.");
  // The asker is shared by the process, so it is taken out again before other tests can meet it.
  SetSaveFileAsker(nullptr);
  EXPECT_TRUE(f->CreateDir(U(Path("sub"))));
  // A folder that already exists counts as success, so callers need not look first.
  EXPECT_TRUE(f->CreateDir(U(Path("sub"))));
  EXPECT_EQ(f->FileCreationDate(U(Path("missing"))), 0);
  // The date is in days since 1899-12-30, where 45000 is 2023-03-15. A file made just now lies
  // above that; a missing file gives 0.
  EXPECT_GT(f->FileCreationDate(name), 45000);
}

// Writes a start-up entry into the scratch folder and reads it back, then looks for running
// programs by name.
TEST_F(FrameworkFiles, AutostartEntryAndProcessList) {
  TkvFrameworkFunctions* f = FrameworkFunctions();
  const std::string config = Path("config");
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // The configuration folder is redirected for this one call only, so the entry does not reach the
  // user's own start-up folder. The variable is unset straight afterwards.
  EXPECT_TRUE(f->RunAtStartUp(u"/opt/my \"app\"", u"ulmex"));
  ::unsetenv("XDG_CONFIG_HOME");
  std::ifstream in(config + "/autostart/ulmex.desktop");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Folder and program name are joined with a slash and put in quotes, and each quote inside the
  // path gets a backslash.
  EXPECT_NE(all.find("Exec=\"/opt/my \\\"app\\\"/ulmex\""), std::string::npos) << all;
  // The name becomes part of a file name, so one containing a path is refused.
  EXPECT_FALSE(f->RunAtStartUp(u"/opt", u"../x"));
  // The test program itself is the one process certain to be running, so its own name is looked
  // up.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  EXPECT_TRUE(f->ProcessExists(U(self)));
  // The same name with its ASCII letters in upper case must be found too, so the comparison
  // ignores case.
  std::u16string upper = U(self);
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  EXPECT_TRUE(f->ProcessExists(upper));
  EXPECT_FALSE(f->ProcessExists(u"no-such-program-here"));
  EXPECT_FALSE(f->IsWindows64bit());
}

TEST(FrameworkFunctions, TraceLineHasTitleDateAndTime) {
  Application()->SetTitle(u"Ulmex");
  // Trace lines are kept for the whole process; without this the count of one could include lines
  // from earlier tests.
  ClearTraceLines();
  TraceMessageFmt(u"%s has %d rows", {Variant(u"People"), Variant(int32_t(3))});
  const std::vector<std::u16string> lines = TraceLines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string line = ZQBToUtf8(lines[0]);
  EXPECT_EQ(line.rfind("Ulmex People has 3 rows ", 0), 0u) << line;
  // "dd/mm/yyyy hh:nn:ss" at the end.
  ASSERT_GE(line.size(), 19u);
  // The last 19 characters are ten for the date, a space and eight for the time. That puts the
  // slashes at 2 and 5 and the first colon at 13. The length check before it keeps the subtraction
  // from going below zero.
  const std::string tail = line.substr(line.size() - 19);
  EXPECT_EQ(tail[2], '/');
  EXPECT_EQ(tail[5], '/');
  EXPECT_EQ(tail[13], ':');
  // The application object is shared, so the title is emptied again for the tests that follow.
  Application()->SetTitle(u"");
}

}  // namespace
