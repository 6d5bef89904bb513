// The framework's common services (see uFrameworkFunctions.h).
#include "framework/business/uFrameworkFunctions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "framework/data/uDBText.h"
#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbshell.h"
#include "platform/core/zqbsysutils.h"

namespace {

// Empty until SetTextMeasurer installs one; GetTextWidth then falls back on an estimate.
TkvTextMeasurer gMeasurer;
// While this is empty a save question counts as cancelled, both in AskSaveFileName and in
// SaveTextFile.
TkvSaveFileAsker gSaveFileAsker;
// Raised before use, so the first name is "_1". It starts again with each run, so the names are
// unique only within one process.
int32_t gUniqueNameCounter = 0;
// Not an owning pointer: the application object owns the instance, and the watcher in
// FrameworkFunctions clears this when the instance goes.
TkvFrameworkFunctions* gFunctions = nullptr;

std::u16string U16(const std::string& S) { return ZQBFromUtf8(S); }
std::u16string Num(int64_t N) { return U16(std::to_string(N)); }
// Pads to two digits, 7 to "07" while 12 stays "12". Meant for values from 0 up, as the sign of a
// negative number would follow the zero.
std::u16string Two(int32_t N) { return (N < 10 ? u"0" : u"") + Num(N); }

// Whole days and the time of day of a date-time.
struct TDateParts {
  int32_t Year, Month, Day, Hour, Minute, Second;
};

// Splits a date-time into the whole day at or before it and the time counted forward from that
// day. For -1.25 the day is -2 and the remaining 0.75 is 18:00.
TDateParts Decode(double Value) {
  int64_t days = int64_t(Value);
  // The cast cuts towards zero, so a negative value with a fraction lands one day too late and is
  // moved back.
  if (double(days) > Value) --days;
  double fraction = Value - double(days);
  // Rounds to the nearest millisecond, because a fraction of a day seldom has an exact binary form
  // and a plain cut could show the second before.
  int64_t ms = int64_t(fraction * 86400000.0 + 0.5);
  // Rounding can reach a full 24 hours. A time a fraction of a millisecond before midnight becomes
  // 00:00:00 of the next day, as hour 24 must not come out.
  if (ms >= 86400000) {
    ++days;
    ms -= 86400000;
  }
  const TCivilDate date = CivilDateOfDay(days - 25569);  // 1970-01-01 is day 25569
  // Milliseconds left over are dropped, so 10:00:00.999 still reads 10:00:00.
  const int64_t secs = ms / 1000;
  return {int32_t(date.Year),   int32_t(date.Month),        int32_t(date.Day),
          int32_t(secs / 3600), int32_t(secs / 60 % 60), int32_t(secs % 60)};
}

// 1 Sunday ... 7 Saturday.
int32_t DayOfWeek(double Value) {
  // Takes the same whole day as Decode, so a date and its weekday agree for negative values too.
  int64_t days = int64_t(Value);
  if (double(days) > Value) --days;
  // Day 0 is a Saturday: (0 + 7 + 6) % 7 + 1 = 7. Day 25569 leaves 5, and (5 + 13) % 7 + 1 = 5, a
  // Thursday. Adding 7 keeps the remainder of a negative day from going below zero.
  return int32_t(((days % 7) + 7 + 6) % 7) + 1;
}

std::u16string ShortDate(double Value) {
  const TDateParts p = Decode(Value);
  return Two(p.Day) + u"/" + Two(p.Month) + u"/" + Num(p.Year);
}

std::u16string LongTime(double Value) {
  const TDateParts p = Decode(Value);
  return Two(p.Hour) + u":" + Two(p.Minute) + u":" + Two(p.Second);
}

std::u16string ReplaceAll(std::u16string S, const std::u16string& From, const std::u16string& To) {
  // An empty search text is found at every position, so the loop below would not end.
  if (From.empty()) return S;
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again.
  for (size_t at = S.find(From); at != std::u16string::npos; at = S.find(From, at + To.size()))
    S.replace(at, From.size(), To);
  return S;
}

// Changes A to Z only; accented and other letters pass unchanged, so comparisons built on this are
// case-blind for ASCII alone.
char16_t LowerAscii(char16_t C) { return C >= u'A' && C <= u'Z' ? char16_t(C + 32) : C; }

// True for a folder as well as a file. A name that cannot be queried counts as not existing.
bool Exists(const std::u16string& Name) {
  struct stat st {};
  return ::stat(ZQBToUtf8(Name).c_str(), &st) == 0;
}

std::u16string LowerText(std::u16string S) {
  for (char16_t& c : S) c = LowerAscii(c);
  return S;
}

// The module's start and end: the end sets ApplicationExiting before the
// other modules are finalised, so that nothing makes windows or runs SQL.
struct TModuleLife {
  TModuleLife() {
    TraceMessage(u"uFrameworkFunctions Initialization");
    // The handler captures nothing, since atexit takes a plain function pointer. It runs on a
    // normal exit, not when the process aborts.
    std::atexit([] {
      ApplicationExiting = true;
      TraceMessage(u"uFrameworkFunctions Finalization");
    });
  }
};
// Exists only for its constructor, which runs while the program's static objects are being set up.
const TModuleLife gModuleLife;

}  // namespace

void SetTextMeasurer(TkvTextMeasurer Measurer) { gMeasurer = std::move(Measurer); }
void SetSaveFileAsker(TkvSaveFileAsker Asker) { gSaveFileAsker = std::move(Asker); }
// FileName goes in as the proposed name and comes back as the chosen one. An empty choice counts
// as a cancel, so True guarantees a usable text.
bool AskSaveFileName(const std::u16string& DefaultExt, const std::u16string& Filter, std::u16string& FileName) {
  return gSaveFileAsker && gSaveFileAsker(DefaultExt, Filter, FileName) && !FileName.empty();
}

void FrameworkTrace(const std::u16string& aMessage) {
  // The clock is read once, so that the date and the time of a line written around midnight belong
  // to the same moment.
  const double now = LocalNow();
  TraceMessage(Application()->Title() + u" " + aMessage + u" " + ShortDate(now) + u" " + LongTime(now));
}

void TraceMessageFmt(const std::u16string& aFormat, std::initializer_list<Variant> Args) {
  FrameworkTrace(Format(aFormat, Args));
}

// ---- texts ----

std::u16string TkvFrameworkFunctions::StringDelete(const std::u16string& aString, int32_t StartPos, int32_t Count) const {
  // A start outside the text or a count below 1 leaves the text as it is. A count that runs past
  // the end is allowed, as erase stops there: "ABCDE" with 2 and 2 gives "ADE", with 4 and 99
  // "ABC".
  if (StartPos < 1 || StartPos > int32_t(aString.size()) || Count < 1) return aString;
  std::u16string s = aString;
  s.erase(size_t(StartPos - 1), size_t(Count));
  return s;
}

std::u16string TkvFrameworkFunctions::FirstLetter(const std::u16string& aString) const {
  return aString.empty() ? u"" : aString.substr(0, 1);
}

// Each ASCII capital after the first character gets a space before it: "SalesOrder" becomes "Sales
// Order". Capitals in a row are split as well, so "SQLText" becomes "S Q L Text".
std::u16string TkvFrameworkFunctions::AddSpacesToMultiCapWords(const std::u16string& aMultiCapWord) const {
  if (aMultiCapWord.empty()) return u"";
  std::u16string s(1, aMultiCapWord[0]);
  for (size_t i = 1; i < aMultiCapWord.size(); ++i) {
    if (aMultiCapWord[i] >= u'A' && aMultiCapWord[i] <= u'Z') s += u' ';
    s += aMultiCapWord[i];
  }
  return s;
}

std::u16string TkvFrameworkFunctions::ClassNameToTitle(const std::u16string& aClassName) const {
  std::u16string s;
  // Starting at 1 drops the first character, whatever it is: "TkvReport" gives "kv Report".
  for (size_t i = 1; i < aClassName.size(); ++i) {
    if (aClassName[i] >= u'A' && aClassName[i] <= u'Z') s += u' ';
    s += aClassName[i];
  }
  return s;
}

std::u16string TkvFrameworkFunctions::NiceClassName(const std::u16string& aClassName) const {
  std::u16string s = aClassName;
  if (s.rfind(u"Tkv", 0) == 0) s.erase(0, 3);
  if (s.rfind(u"T", 0) == 0) s.erase(0, 1);
  // The parts are cut out wherever they stand, with case respected, and before the spacing, which
  // would break "HTML" into single letters. "TkvHTMLReport" goes through "HTMLReport" and
  // "Report".
  for (const char16_t* part : {u"DB", u"HTML", u"cx", u"frm"}) s = ReplaceAll(s, part, u"");
  return AddSpacesToMultiCapWords(s);
}

// Items are joined as they are, without quotes, so an item that holds a comma can't be told apart
// afterwards. The text is for reading, not for parsing back.
std::u16string TkvFrameworkFunctions::CommaTextWithSpaces(const TStrings& aList) const {
  std::u16string s;
  for (int32_t i = 0; i < aList.Count(); ++i) s += (i ? u", " : u"") + aList.Get(i);
  return s;
}

std::u16string TkvFrameworkFunctions::CommaTextWithSpaces(const std::vector<std::u16string>& aList) const {
  std::u16string s;
  for (size_t i = 0; i < aList.size(); ++i) s += (i ? u", " : u"") + aList[i];
  return s;
}

int32_t TkvFrameworkFunctions::CountOccurrencesOfChar(const std::u16string& Value, char16_t aChar) const {
  int32_t n = 0;
  for (char16_t c : Value) n += c == aChar ? 1 : 0;
  return n;
}

int32_t TkvFrameworkFunctions::LastPosEx(const std::u16string& aSubString, const std::u16string& aString) const {
  if (aSubString.empty()) return 0;
  int32_t last = 0;
  // Walks forward over matches that do not overlap and keeps the last, so "aa" in "aaa" gives 1,
  // not 2. The result counts from 1, and 0 means not found.
  for (size_t at = aString.find(aSubString); at != std::u16string::npos; at = aString.find(aSubString, at + aSubString.size()))
    last = int32_t(at) + 1;
  return last;
}

std::u16string TkvFrameworkFunctions::CharReturnsToSpaces(const std::u16string& aInputString) const {
  // The pair goes first so that a CR LF becomes one space; the loop after it would turn it into
  // two.
  std::u16string s = ReplaceAll(aInputString, u"\r\n", u" ");
  for (char16_t& c : s)
    if (c == u'\n' || c == u'\f' || c == u'\r') c = u' ';
  return s;
}

// Strips spaces, commas and CRs in any mix from the end, so "a, \r" gives "a". A line feed stops
// it, and a text of nothing else comes back empty.
std::u16string TkvFrameworkFunctions::RemoveFinalSpaceComma(const std::u16string& aString) const {
  size_t end = aString.size();
  while (end > 0 && (aString[end - 1] == u' ' || aString[end - 1] == u',' || aString[end - 1] == u'\r')) --end;
  return aString.substr(0, end);
}

std::u16string TkvFrameworkFunctions::RemoveInitialSpaceComma(const std::u16string& aString) const {
  size_t start = 0;
  while (start < aString.size() && (aString[start] == u' ' || aString[start] == u',' || aString[start] == u'\r')) ++start;
  return aString.substr(start);
}

// The space is among the removed characters, so words run together: "Smith, J." gives "SmithJ".
// Spaces in the result can come only from line breaks and form feeds, which are turned into spaces
// last.
std::u16string TkvFrameworkFunctions::RemoveSpacesCommasStops(const std::u16string& aInputString) const {
  static const std::u16string kRemoved = u" ,.-\"()/\\:;#_*&%\u00a3!+=@<>?'";
  std::u16string s;
  for (char16_t c : aInputString)
    if (kRemoved.find(c) == std::u16string::npos) s += c;
  return CharReturnsToSpaces(s);
}

std::u16string TkvFrameworkFunctions::GetSafeName(const std::u16string& aString) const {
  static const std::u16string kRemoved = u"%.,\"'!#*@~;:?/><\\|[]{}()+=&^$\u00a3\u20ac- ";
  std::u16string s;
  for (char16_t c : aString)
    if (kRemoved.find(c) == std::u16string::npos) s += c;
  // A text made only of removed characters would leave no name, so a generated one stands in and
  // the result is never empty. Two such calls give different names.
  return s.empty() ? GetUniqueName() : s;
}

std::u16string TkvFrameworkFunctions::ReplaceSpaceChars(const std::u16string& aString, char16_t aReplaceChar) const {
  std::u16string s = aString;
  for (char16_t& c : s)
    if (c == u' ') c = aReplaceChar;
  return s;
}

// Removes the brackets only; what stood between them stays, so "<b>x</b>" gives "bx/b".
std::u16string TkvFrameworkFunctions::StripAngledTags(const std::u16string& Value) const {
  std::u16string s;
  for (char16_t c : Value)
    if (c != u'<' && c != u'>') s += c;
  return s;
}

// True for an optional sign and digits that fit in 32 bits. Quotes are ignored wherever they
// stand, so '12' in quotes passes; spaces, an empty text and a lone sign do not.
bool TkvFrameworkFunctions::IsInteger(const std::u16string& aString) const {
  std::u16string s;
  for (char16_t c : aString)
    if (c != u'\'' && c != u'"') s += c;
  if (s.empty()) return false;
  size_t i = 0;
  if (s[0] == u'-' || s[0] == u'+') i = 1;
  if (i == s.size()) return false;
  int64_t value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < u'0' || s[i] > u'9') return false;
    value = value * 10 + (s[i] - u'0');
    // Checked at each digit, so a long row of digits can't overflow the 64-bit value. 2147483648
    // is let through here because it is valid with a minus sign; the last line decides by the
    // sign.
    if (value > 2147483648LL) return false;
  }
  return s[0] == u'-' ? value <= 2147483648LL : value <= 2147483647LL;
}

std::unique_ptr<TStringList> TkvFrameworkFunctions::StringToStringList(const std::u16string& aString,
                                                                      char16_t aSeparator) const {
  auto list = std::make_unique<TStringList>();
  // An empty text gives an empty list, not a list with one empty item. It also makes the call to
  // back() further down valid.
  if (aString.empty()) return list;
  if (aSeparator == u',') {
    for (const std::u16string& item : SplitCommaText(aString)) list->Add(item);
    return list;
  }
  if (aSeparator == u'!') {
    // The framework's statement end: the one cut every script runner uses.
    for (const std::u16string& item : kvtext::CutScriptAtSeparators(aString)) list->Add(item);
    return list;
  }
  std::u16string s = aString;
  // With a separator at the end the loop cuts the last item like the others. One that is already
  // there is not doubled, so "a;b" and "a;b;" both give two items.
  if (s.back() != aSeparator) s += aSeparator;
  for (size_t at = s.find(aSeparator); at != std::u16string::npos; at = s.find(aSeparator)) {
    list->Add(s.substr(0, at));
    // Only a CR after the separator goes with it, so that an item that
    // follows on the same line keeps its first letter.
    size_t cut = at + 1;
    if (cut < s.size() && s[cut] == u'\r') ++cut;
    s.erase(0, cut);
  }
  if (list->Count() == 0) list->Add(s);
  return list;
}

std::u16string TkvFrameworkFunctions::StringListToSimpleHTML(const std::u16string& aTitle, const TStrings& aContent) const {
  std::u16string s = u"<HTML><BODY><H1>" + aTitle + u"</H1><HR>";
  for (int32_t i = 0; i < aContent.Count(); ++i) s += aContent.Get(i) + u"<br>";
  return s + u"</BODY></HTML>";
}

// Can be const because the counter belongs to the file, not to the object; instances share it and
// don't repeat each other's names.
std::u16string TkvFrameworkFunctions::GetUniqueName() const { return u"_" + Num(++gUniqueNameCounter); }

// The estimate turns points into pixels at 96 per inch and takes half as the width of a character:
// size 8 gives 8 * 96 / 72 = 10, then 5, so four characters measure 20. At least 1 is used for
// tiny sizes. The font name and bold count only with a measurer installed.
int32_t TkvFrameworkFunctions::GetTextWidth(const std::u16string& aText, const TkvTextFont& aFont) const {
  if (gMeasurer) return gMeasurer(aText, aFont);
  // Without a GUI: an average width of the font's size.
  return int32_t(aText.size()) * std::max(1, aFont.Size * 96 / 72 / 2);
}

// ---- dates and durations ----

std::u16string TkvFrameworkFunctions::YearMonth() const {
  const TDateParts p = Decode(LocalNow());
  // Year first and months padded, so that names built from these texts sort in date order.
  return Num(p.Year) + u"-" + Two(p.Month);
}

std::u16string TkvFrameworkFunctions::YearMonthDay() const {
  const TDateParts p = Decode(LocalNow());
  return Num(p.Year) + u"-" + Two(p.Month) + u"-" + Two(p.Day);
}

std::u16string TkvFrameworkFunctions::MonthDay() const {
  const TDateParts p = Decode(LocalNow());
  return Two(p.Month) + u"-" + Two(p.Day);
}

std::u16string TkvFrameworkFunctions::DateToICSFormat(double aDateTime) const {
  const TDateParts p = Decode(aDateTime);
  const std::u16string year = Num(p.Year);
  // The year is filled to four digits, 987 to "0987". The min keeps the unsigned subtraction from
  // wrapping when a year has more than four. Seconds are written as 00 whatever the value holds.
  return std::u16string(4 - std::min<size_t>(4, year.size()), u'0') + year + Two(p.Month) + Two(p.Day) + u"T" +
         Two(p.Hour) + Two(p.Minute) + u"00Z";
}

std::u16string TkvFrameworkFunctions::DayOfWeekAlphabetic(int32_t aDOW, TkvPartDateFormat aDOWFormat) const {
  static const char16_t* const kLong[] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};
  // The short names differ in length ("Thur" beside "Mon", and "June" and "Sept" among the
  // months), so don't rely on a fixed width.
  static const char16_t* const kShort[] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thur", u"Fri", u"Sat"};
  // Numbering is that of DayOfWeek, 1 for Sunday. The check keeps the index within the table, and
  // a bad number yields a text rather than an error.
  if (aDOW < 1 || aDOW > 7) return u"Number out of range";
  return aDOWFormat == dowLong ? kLong[aDOW - 1] : kShort[aDOW - 1];
}

std::u16string TkvFrameworkFunctions::MonthAphabetic(int32_t aMonthNum, TkvPartDateFormat aDOWFormat) const {
  static const char16_t* const kLong[] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                          u"July",    u"August",   u"September", u"October", u"November", u"December"};
  static const char16_t* const kShort[] = {u"Jan", u"Feb", u"Mar",  u"Apr", u"May", u"June",
                                           u"Jul", u"Aug", u"Sept", u"Oct", u"Nov", u"Dec"};
  if (aMonthNum < 1 || aMonthNum > 12) return u"Number out of range";
  return aDOWFormat == dowLong ? kLong[aMonthNum - 1] : kShort[aMonthNum - 1];
}

int32_t TkvFrameworkFunctions::CountDaysOfWeekBetween(double aStartDate, double aEndDate) const {
  // The message does not end the method. With a start a day or more after the end the loop has
  // nothing to do and the result is 0.
  if (aStartDate > aEndDate)
    ShowTimedMessage(Format(u"Start date %s is later than end date %s ... cannot calculate days between",
                            {ShortDate(aStartDate), ShortDate(aEndDate)}));
  int32_t count = 0;
  // For whole-day values both ends count. Days 25569 to 25573 run from Thursday to Monday and give
  // 3, as the weekend is skipped.
  for (double d = aStartDate; d < aEndDate + 1; d += 1) {
    const int32_t dow = DayOfWeek(d);
    if (dow >= 2 && dow <= 6) ++count;
  }
  return count;
}

// Parts that are zero are left out, and a span below one second gives an empty text. 180184
// seconds read "2 days 2 hours 3 min 4 sec.". The small addition before the cut makes up for a
// difference of two date-times that falls just short of a whole second.
std::u16string TkvFrameworkFunctions::DurationIntervalMessage(double aStartTime, double aEndTime) const {
  const double span = aEndTime - aStartTime;
  if (span < 0) return u"";  // no part is positive
  // Whole seconds first, so that a day made of 86,400 seconds counts whole.
  int64_t total = int64_t(span * 86400.0 + 1e-6);
  const int64_t d = total / 86400;
  total %= 86400;
  const int64_t h = total / 3600;
  total %= 3600;
  const int64_t m = total / 60;
  const int64_t s = total % 60;
  std::u16string r;
  if (d >= 1) r += Num(d) + u" days ";
  if (h > 1) r += Num(h) + u" hours ";
  else if (h == 1) r += u"1 hour ";
  if (m > 0) r += Num(m) + u" min ";
  if (s > 0) r += Num(s) + u" sec.";
  return r;
}

std::u16string TkvFrameworkFunctions::SQLDurationIntervalMessage(double aStartTime, double aEndTime, bool aWithHTML) const {
  const double seconds = (aEndTime - aStartTime) * 86400.0;
  const std::u16string n = FormatFloat(u"#,##0.00", seconds);
  // The limits are tested from the highest down, so the first that fits is the right one. They are
  // strict: exactly 90 seconds is still "Quite Slow", and exactly 10 gets no warning.
  if (seconds > 90)
    return aWithHTML ? u"<p font color = \"#DD0000\"><b>Very Slow,</b> operation has taken more than 90 seconds.\r" + n +
                           u" seconds </p>"
                     : u"Very Slow, operation has taken more than 90 seconds.\r" + n;
  if (seconds > 40)
    return aWithHTML ? u"<p font color = \"#990000\"><b>Quite Slow,</b> operation has taken more than 40 seconds.\r" + n +
                           u" seconds </p>"
                     : u"Quite Slow, operation has taken more than 40 seconds.\r" + n;
  if (seconds > 10)
    return aWithHTML ? u"<p><b>Slow,</b> operation has taken more than 10 seconds.\r<font color = \"#550000\">" + n +
                           u" seconds </p>"
                     : u"Slow, operation has taken more than 10 seconds.\r" + n + u" seconds.";
  return aWithHTML ? n + u" seconds" : n + u" seconds.";
}

// ---- files, folders and the system ----

std::u16string TkvFrameworkFunctions::ApplicationPath() const { return U16(ProgramFolder()); }

std::u16string TkvFrameworkFunctions::GetFileNamePath(const std::u16string& aFileNameWithPath) const {
  const size_t at = aFileNameWithPath.find_last_of(u"/\\:");
  // The separator stays with the path, so this and GetFileNameWithoutPath join back to the full
  // name: "/data/a.txt" splits into "/data/" and "a.txt".
  return at == std::u16string::npos ? u"" : aFileNameWithPath.substr(0, at + 1);
}

std::u16string TkvFrameworkFunctions::GetFileNameWithoutPath(const std::u16string& aFileNameWithPath) const {
  const size_t at = aFileNameWithPath.find_last_of(u"/\\:");
  return at == std::u16string::npos ? aFileNameWithPath : aFileNameWithPath.substr(at + 1);
}

double TkvFrameworkFunctions::FileCreationDate(const std::u16string& aFileName) const {
  // An empty name asks for the date of the running program's own file.
  const std::string name = aFileName.empty() ? ProgramFileName() : ZQBToUtf8(aFileName);
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return 0;
  // Local time: the offset of the local zone at that moment.
  struct tm local {};
  const time_t t = st.st_mtime;
  localtime_r(&t, &local);
  // Seconds since 1970 become days and are moved to the day count used here. With no zone offset,
  // 43200 seconds give 25569.5, noon on 1970-01-01.
  return 25569.0 + (double(t) + double(local.tm_gmtoff)) / 86400.0;
}

std::u16string TkvFrameworkFunctions::EnsureFileNameUnique(const std::u16string& aFileName,
                                                          const std::u16string& aExtension) const {
  std::u16string name = aFileName + aExtension;
  // Tries numbers upwards until a name is free: "Report.txt", "Report-001.txt", "Report-010.txt"
  // and past 999 simply "-1000". The extension must bring its own dot. Nothing is created here, so
  // the name is free only at the time of the test.
  for (int64_t n = 1; Exists(name); ++n)
    name = aFileName + (n < 10 ? u"-00" : n < 100 ? u"-0" : u"-") + Num(n) + aExtension;
  return name;
}

bool TkvFrameworkFunctions::CreateDir(const std::u16string& aDirectory) const {
  std::error_code ec;
  const std::filesystem::path p(ZQBToUtf8(aDirectory));
  // Tested first because create_directory also answers False for a folder that is already there.
  // With the error code passed in, a failure comes back as a result instead of an exception.
  if (std::filesystem::is_directory(p, ec)) return true;
  // Makes the last level only; a missing parent folder ends in the message below.
  if (std::filesystem::create_directory(p, ec)) return true;
  ShowMessage(Format(u"Unable to create folder / directory \"%s\", please create this folder manually and try again.",
                     {aDirectory}));
  return false;
}

bool TkvFrameworkFunctions::OpenFile(const std::u16string& aFileName) const {
  std::u16string error;
  if (ShellOpen(aFileName, error)) return true;
  ShowMessage(u"Sorry, failed to Open: " + aFileName + u"\n\rSYSTEM MESSAGE: \n\r" + error);
  return false;
}

bool TkvFrameworkFunctions::OpenFolder(const std::u16string& aFilePath) const {
  // ShellOpen would also take a file or a web address, so anything that is not a folder is turned
  // away before it.
  if (ClassifyShellTarget(aFilePath) != TShellTarget::Folder) {
    ShowMessage(Format(u"Unable to find folder: \"%s\"", {aFilePath}));
    return false;
  }
  std::u16string error;
  if (ShellOpen(aFilePath, error)) return true;
  ShowMessage(Format(u"Unable to find folder: \"%s\"", {aFilePath}));
  return false;
}

std::u16string TkvFrameworkFunctions::SaveTextFile(const std::u16string& aFileString, const std::u16string& aFileExt,
                                                   const std::u16string& aFileName, bool aSaveSilently) const {
  const std::u16string fileName = aFileName.empty() ? u"Text File Export" : aFileName;
  auto write = [&](const std::u16string& Name) {
    // Binary mode writes the UTF-8 bytes exactly as converted, and an existing file is replaced.
    std::ofstream out(ZQBToUtf8(Name), std::ios::binary | std::ios::trunc);
    const std::string bytes = ZQBToUtf8(aFileString);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Closed before the test, since buffered data may reach the disk only now and a full disk
    // would otherwise go unnoticed.
    out.close();
    if (!out) throw Exception(u"Cannot write the file \"" + Name + u"\"");
    Application()->SetHint(Name + u" saved to disk ");
  };
  // Here a failed write leaves as an exception for the caller to handle, unlike in the branch that
  // asks the user.
  if (aSaveSilently) {
    write(fileName);
    return fileName;
  }
  try {
    std::u16string upper = aFileExt;
    for (char16_t& c : upper)
      if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    const std::u16string filter = aFileExt.empty() ? u"Text files|*.txt| All files (*.*)|*.*"
                                                   : Format(u"%s files|*.%s| All files (*.*)|*.*", {upper, aFileExt});
    // Holds the proposed name on the way in and the user's choice on the way out.
    std::u16string chosen = fileName;
    if (!gSaveFileAsker || !gSaveFileAsker(aFileExt, filter, chosen) || chosen.empty()) {
      ShowMessage(u"User cancelled, file not saved");
      Application()->SetHint(u"Action cancelled, no file saved.");
      return u"";
    }
    write(chosen);
    return chosen;
  } catch (...) {
    // A failed write ends like a cancelled question, with an empty name. Callers must treat an
    // empty result as "nothing saved".
    return u"";
  }
}

bool TkvFrameworkFunctions::RunAtStartUp(const std::u16string& aFolder, const std::u16string& aExeName) const {
  // The name also becomes the name of the entry file, so it must be a bare name; a separator would
  // put the entry in another folder.
  if (aExeName.empty() || aExeName.find_first_of(u"/\\") != std::u16string::npos) return false;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path dir;
  // The variable counts only when it holds an absolute path; otherwise the folder under HOME is
  // used, and without either the answer is False.
  if (xdg != nullptr && *xdg == '/')
    dir = std::filesystem::path(xdg) / "autostart";
  else if (home != nullptr && *home)
    dir = std::filesystem::path(home) / ".config" / "autostart";
  else
    return false;
  std::error_code ec;
  // The error is not looked at here: if the folder is missing, the entry file can't be opened and
  // the final test returns False.
  std::filesystem::create_directories(dir, ec);
  // The program's path quoted as desktop entries quote arguments.
  std::string exec = ZQBToUtf8(aFolder + u"/" + aExeName), quoted = "\"";
  for (char c : exec) {
    // Within the quotes these four characters need a backslash, so /opt/a$b becomes "/opt/a\$b".
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // A line break would end the Exec line early and start a new one. Leaving here comes before
    // the file is opened, so an earlier entry stays as it was.
    if (c == '\n' || c == '\r') return false;
    quoted += c;
  }
  quoted += '"';
  const std::filesystem::path file = dir / (ZQBToUtf8(aExeName) + ".desktop");
  // An entry from an earlier call is replaced, so repeated calls leave one entry.
  std::ofstream out(file, std::ios::trunc);
  out << "[Desktop Entry]\nType=Application\nName=" << ZQBToUtf8(aExeName) << "\nExec=" << quoted << "\n";
  out.close();
  return bool(out);
}

bool TkvFrameworkFunctions::ProcessExists(const std::u16string& exeFileName) const {
  const std::u16string wanted = LowerText(exeFileName);
  std::error_code ec;
  // If /proc can't be opened the loop runs over nothing and the answer is False.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    // Only folders whose names are all digits stand for processes.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // Collects the names a process may be known by. Linux cuts comm to 15 characters, so a longer
    // name can match only through the command line or the exe link. A process that ends meanwhile
    // just yields fewer names.
    std::vector<std::u16string> names;
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    if (std::getline(comm, line)) names.push_back(U16(line));
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    std::string argv0;
    // Arguments are separated by zero bytes, so reading up to the first gives the program as it
    // was started. Kernel threads have an empty command line.
    if (std::getline(cmdline, argv0, '\0') && !argv0.empty()) {
      names.push_back(U16(argv0));
      names.push_back(U16(std::filesystem::path(argv0).filename().string()));
    }
    std::error_code linkError;
    const std::filesystem::path exe = std::filesystem::read_symlink(entry.path() / "exe", linkError);
    // The link of another user's process often can't be read; that process is then judged by its
    // other names.
    if (!linkError) {
      names.push_back(U16(exe.string()));
      names.push_back(U16(exe.filename().string()));
    }
    // Both full paths and bare names were collected, so the caller may pass either. The calling
    // program is in the list too and finds itself.
    for (const std::u16string& n : names)
      if (LowerText(n) == wanted) return true;
  }
  return false;
}

// ---- colours ----

TColor TkvFrameworkFunctions::FrameworkColor(int32_t aStateID) const {
  static const TColor kStates[] = {0xFFFFFF, 0xF0FAFF, 0xC4E4FF, 0xAFDDF3, 0x8CE6F0, 0xF0CAA6, 0xFFBF00, clHighlight,
                                   0xEE687B, 0x7FFF00, 0xC0DCC0, 0x8FBC8F, 0x33884D, 0x55AA6F, 0x008080, 0x008CFF,
                                   0x3F85CD, 0x8F8FBC, 0xCBC0FF, 0xEE82EE, 0x8515C7, 0x0000FF, 0x3C14DC, 0x4763FF,
                                   0x00FFFF, 0x00D7FF, 0xFAE6E6, 0xDDDDDD, 0xAAAAAA, 0xDDBDBD, 0x808080};
  // The bound belongs to the table's 31 entries and must change together with it.
  if (aStateID >= 0 && aStateID <= 30) return kStates[aStateID];
  switch (aStateID) {
    case 1178: return 0x90EE90;
    case 1180:
    case 1182:
    case 20003656:
    case 20003659: return 0xC4E4FF;
    case 1184: return 0x7AA0FF;
    case 20001399:
    case 20004070: return 0xDDA0DD;
    case 20001400: return 0xF0FFF0;
    // An unknown number is returned as the colour itself, so a caller can pass a plain colour,
    // except for values that are state numbers above.
    default: return aStateID;
  }
}

TColor TkvFrameworkFunctions::NextColor(TColor aColor, bool PastelShades) const {
  static const std::vector<TColor> kStandard = {0x000000, 0x000080, 0x008080, 0x808000, 0x800000, 0x808080,
                                                0x00FFFF, 0x800080, 0xF0CAA6, 0xFFFF00, 0x3F85CD, 0xFF0000,
                                                0xF0FBFF, 0xFF00FF, 0x008000, 0x0000FF};
  static const std::vector<TColor> kPastel = {0xD6EEF5, 0xC08080, 0x4AA854, 0xC0C0C0, 0xD5FFD5, 0x008080, 0xD3E2E2,
                                              0xFFD2A6, 0xA7D6EF, 0x320064, 0xC18F75, 0xBCBCDE, 0x829A58, 0x92A3B4,
                                              0x8CC6FF, 0x8E5B40, 0x64A9BF, 0xDEE1C6, 0x808080, 0x7E7EFE};
  const std::vector<TColor>& table = PastelShades ? kPastel : kStandard;
  // The first match decides, so a colour must stand only once in a table; a second entry would cut
  // the round short. From 0x000000 the standard table goes to 0x000080, and a colour not found
  // starts at the first entry.
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i] == aColor) return table[(i + 1) % table.size()];  // the last wraps to the first
  return table.front();
}

TkvFrameworkFunctions* FrameworkFunctions() {
  // Made at the first call, and again if the instance was freed while the program still runs.
  // During exit the result can be null, so callers that run then must check it.
  if (gFunctions == nullptr && !ApplicationExiting) {
    gFunctions = new TkvFrameworkFunctions(Application());
    // Forgotten when the application frees it.
    struct TWatch : TComponent {
      TWatch() : TComponent(nullptr) {}
      void Notification(TComponent* C, TOperation Op) override {
        // Other components can send notices too, so only the removal of the current instance
        // clears the pointer.
        if (Op == opRemove && C == gFunctions) gFunctions = nullptr;
      }
    };
    static TWatch* watch = new TWatch;  // lives to the end of the process
    // Registered once for each instance made, while the one watcher serves them all. Without it
    // the pointer would still point to the instance after the application had freed it.
    watch->FreeNotification(gFunctions);
  }
  return gFunctions;
}
