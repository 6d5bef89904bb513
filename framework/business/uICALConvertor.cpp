// iCalendar events (see uICALConvertor.h).
#include "framework/business/uICALConvertor.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <memory>
#include <string_view>

#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbsysutils.h"

namespace {

// Turns iCalendar text into a table of properties and writes that table back as a VCALENDAR. A
// load runs from FileText through TLineReader and ParseICalLine to AddLine, which stores the
// property in FList and its position in FIndex; the getters look names up through Find and Slot.
// Dates stay as text in the table and are converted when asked for. TCalendarReader wraps one such
// object for the data layer and clears it before each load, because a text without an event leaves
// earlier properties in place.
char16_t UpperChar(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

bool SameName(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (UpperChar(A[i]) != UpperChar(B[i])) return false;
  return true;
}

bool StartsWithNoCase(const std::u16string& S, std::u16string_view Prefix) {
  return S.size() >= Prefix.size() && SameName(std::u16string_view(S).substr(0, Prefix.size()), Prefix);
}

// ---- Dates: days since 1899-12-30 with the time as the fraction

constexpr int64_t kUnixEpochSerial = 25569;  // 1970-01-01

// Counts days from 1970-01-01 with the year starting in March, so that a leap day comes last and
// needs no special case. For 1970-01-01 the year becomes 1969, giving era 4, yoe 369, doy 306 and
// doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  // The adjustment makes the division round down for negative years too, which keeps yoe between 0
  // and 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct TParts {
  int64_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

double SerialOf(const TParts& p) {
  return double(DaysFromCivil(p.Year, p.Month, p.Day) + kUnixEpochSerial) +
         double(p.Hour * 3600 + p.Minute * 60 + p.Second) / 86400.0;
}

TParts PartsOf(double aSerial) {
  // Rounded to the second first, so that 10:29:59.9999 reads as 10:30:00.
  const int64_t secs = int64_t(std::llround(aSerial * 86400.0));
  int64_t days = secs / 86400, rest = secs % 86400;
  // Division truncates towards zero, so a serial before day 0 has to borrow a day: -0.25 is -21600
  // seconds, which becomes day -1 with 64800 seconds left, 18:00 on 1899-12-29.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const TCivilDate c = CivilDateOfDay(days - kUnixEpochSerial);
  return {c.Year, c.Month, c.Day, rest / 3600, rest / 60 % 60, rest % 60};
}

TParts PartsOfTm(const std::tm& t) {
  return {int64_t(t.tm_year) + 1900, int64_t(t.tm_mon) + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

double UTCToLocal(const TParts& utc) {
  const std::time_t t =
      std::time_t(DaysFromCivil(utc.Year, utc.Month, utc.Day) * 86400 + utc.Hour * 3600 + utc.Minute * 60 + utc.Second);
  std::tm local{};
  // When the C library cannot convert the time, the UTC reading is returned unconverted.
  if (localtime_r(&t, &local) == nullptr) return SerialOf(utc);
  return SerialOf(PartsOfTm(local));
}

TParts LocalToUTC(double aLocal) {
  const TParts p = PartsOf(aLocal);
  std::tm local{};
  local.tm_year = int(p.Year - 1900);
  local.tm_mon = int(p.Month - 1);
  local.tm_mday = int(p.Day);
  local.tm_hour = int(p.Hour);
  local.tm_min = int(p.Minute);
  local.tm_sec = int(p.Second);
  // A negative value has mktime work out whether daylight saving applies on that date; a fixed 0
  // would read summer times as standard time.
  local.tm_isdst = -1;
  const std::time_t t = std::mktime(&local);
  std::tm utc{};
  // On failure the local parts come back unconverted, so the caller still gets a usable date.
  if (t == std::time_t(-1) || gmtime_r(&t, &utc) == nullptr) return p;
  return PartsOfTm(utc);
}

// Pads with zeros but never cuts: 7 at width 2 gives "07", and a longer number keeps all its
// digits. The sign is dropped.
std::u16string Digits(int64_t V, size_t Width) {
  std::u16string s = ZQBFromUtf8(std::to_string(V < 0 ? -V : V));
  if (s.size() < Width) s.insert(0, Width - s.size(), u'0');
  return s;
}

bool AllDigits(const std::u16string& S) {
  if (S.empty()) return false;
  for (char16_t c : S)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// ValueToDate tests AllDigits first, because stoll throws on text that does not begin with a
// number.
int64_t Number(const std::u16string& S) { return std::stoll(ZQBToUtf8(S)); }

// "yyyy\MM\dd hh-mm-ss", the time left out at midnight.
std::u16string EventDateText(double aDate) {
  const TParts p = PartsOf(aDate);
  std::u16string s = Digits(p.Year, 4) + u"\\" + Digits(p.Month, 2) + u"\\" + Digits(p.Day, 2);
  if (p.Hour != 0 || p.Minute != 0 || p.Second != 0)
    s += u" " + Digits(p.Hour, 2) + u"-" + Digits(p.Minute, 2) + u"-" + Digits(p.Second, 2);
  return s;
}

// ---- Text values

std::u16string Unescape(const std::u16string& S) {
  std::u16string r;
  for (size_t i = 0; i < S.size(); ++i) {
    if (S[i] == u'\\' && i + 1 < S.size()) {
      const char16_t n = S[i + 1];
      if (n == u'n' || n == u'N') {
        r += u'\r';
        ++i;
        continue;
      }
      if (n == u',' || n == u';' || n == u'\\') {
        r += n;
        ++i;
        continue;
      }
    }
    // A backslash at the very end, or before a character that is not a known escape, is kept as it
    // stands.
    r += S[i];
  }
  return r;
}

std::u16string Escape(const std::u16string& S) {
  std::u16string r;
  for (size_t i = 0; i < S.size(); ++i) {
    const char16_t c = S[i];
    if (c == u'\\' || c == u',' || c == u';') {
      r += u'\\';
      r += c;
    } else if (c == u'\r' || c == u'\n') {
      r += u"\\n";
      // Skips the LF of a CR LF pair, so that the pair gives one escaped break and not two.
      if (c == u'\r' && i + 1 < S.size() && S[i + 1] == u'\n') ++i;
    } else {
      r += c;
    }
  }
  return r;
}

// A content line folded at 75 characters (each continuation begins with a
// blank).
void AddFolded(std::vector<std::u16string>& Lines, const std::u16string& Line) {
  constexpr size_t kWidth = 75;
  if (Line.size() <= kWidth) {
    Lines.push_back(Line);
    return;
  }
  Lines.push_back(Line.substr(0, kWidth));
  // A continuation takes 74 characters because its leading blank counts towards the 75. A line of
  // 160 characters becomes pieces of 75, 74 and 11, written as lines of 75, 75 and 12.
  for (size_t at = kWidth; at < Line.size(); at += kWidth - 1) Lines.push_back(u" " + Line.substr(at, kWidth - 1));
}

// The unfolded lines of a text, one at a time into a buffer that is
// reused: a line break is CR, LF or CR LF; a line beginning with a blank
// or a tab continues the line before (without that first character); a
// last line without a break counts unless it is empty.
class TLineReader {
 public:
  // Holds a reference to the text, not a copy, so the text must outlive the reader and stay
  // unchanged.
  explicit TLineReader(const std::u16string& aText, size_t aFrom = 0) : FText(aText), FAt(aFrom) {}
  // The next unfolded line and where it began; false at the end.
  bool Next(std::u16string& aLine, size_t& aStart) {
    size_t b = 0, e = 0;
    if (!Physical(b, e)) return false;
    aStart = b;
    aLine.assign(FText, b, e - b);
    for (;;) {
      // Whether a line continues shows only in the line after it, so one line is read ahead; if it
      // does not belong, the position goes back and the next call reads it again.
      const size_t back = FAt;
      if (!Physical(b, e)) break;
      // An empty line has no first character to test and ends the logical line.
      if (e == b || (FText[b] != u' ' && FText[b] != u'\t')) {
        FAt = back;
        break;
      }
      aLine.append(FText, b + 1, e - b - 1);
    }
    return true;
  }

 private:
  bool Physical(size_t& aBegin, size_t& aEnd) {
    if (FAt >= FText.size()) return false;
    aBegin = FAt;
    while (FAt < FText.size() && FText[FAt] != u'\r' && FText[FAt] != u'\n') ++FAt;
    aEnd = FAt;
    // Steps over the break, counting CR LF as one. A text that ends in a break therefore yields no
    // extra empty line.
    if (FAt < FText.size()) FAt += FText[FAt] == u'\r' && FAt + 1 < FText.size() && FText[FAt + 1] == u'\n' ? 2 : 1;
    return true;
  }
  const std::u16string& FText;
  size_t FAt;
};

// Equal without regard to case (ASCII letters), without copying.
bool IsNoCase(const std::u16string& S, std::u16string_view Upper) {
  // Only S is converted, so Upper has to be passed in capitals.
  if (S.size() != Upper.size()) return false;
  for (size_t i = 0; i < S.size(); ++i)
    if (UpperChar(S[i]) != Upper[i]) return false;
  return true;
}

// Letters are upper-cased before they are mixed in, so names that SameName calls equal get equal
// hashes. Slot relies on this to find "Summary" under "SUMMARY".
uint64_t NameHash(std::u16string_view S) {
  uint64_t h = 1469598103934665603ull;
  for (char16_t c : S) h = (h ^ UpperChar(c)) * 1099511628211ull;
  return h;
}

std::u16string FileText(const std::u16string& aFileName) {
  const std::string name = ZQBToUtf8(aFileName);
  std::ifstream in(name, std::ios::binary | std::ios::ate);
  if (!in) throw Exception(u"Unable to open the calendar file \"" + aFileName + u"\"");
  // The file was opened at its end, so the position is its size; it is checked against the limit
  // before the buffer is allocated.
  const std::streamoff size = in.tellg();
  if (size < 0) throw Exception(u"Unable to read the calendar file \"" + aFileName + u"\"");
  auto tooLarge = [&](uint64_t Bytes) {
    return ECalendarFileTooLarge(u"The calendar file \"" + aFileName + u"\" is " + ZQBFromUtf8(std::to_string(Bytes)) +
                                 u" bytes; a calendar file may have at most " +
                                 ZQBFromUtf8(std::to_string(TiCalendarEventManager::kMaxFileBytes)) + u" bytes");
  };
  if (uint64_t(size) > TiCalendarEventManager::kMaxFileBytes) throw tooLarge(uint64_t(size));
  in.seekg(0);
  std::string bytes(size_t(size), '\0');
  in.read(bytes.data(), size);
  // Keeps just the bytes that were really read, in case the file became shorter in the meantime.
  bytes.resize(size_t(in.gcount()));
  // A file that grew since its size was taken is read no further than that.
  auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::u16string s;
  if (bytes.size() >= 2 && ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF))) {
    const bool little = at(0) == 0xFF;
    s.reserve(bytes.size() / 2);
    // Starts behind the two mark bytes and joins the rest in pairs; an odd byte at the end is
    // dropped.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      s += little ? char16_t(at(i) | (at(i + 1) << 8)) : char16_t((at(i) << 8) | at(i + 1));
    return s;
  }
  // The mark is removed so that it cannot become part of the first line's name.
  if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) bytes.erase(0, 3);
  s = ZQBFromUtf8(bytes);
  return s;
}

}  // namespace

// ---- Lines

TiCalLine ParseICalLine(const std::u16string& aLine) {
  TiCalLine l;
  size_t i = 0;
  while (i < aLine.size() && aLine[i] != u';' && aLine[i] != u':') ++i;
  l.Command = aLine.substr(0, i);
  if (i >= aLine.size()) {
    // Neither ";" nor ":": no property.
    l.Command.clear();
    return l;
  }
  if (aLine[i] == u';') {
    const size_t start = i + 1;
    bool quoted = false;
    for (++i; i < aLine.size(); ++i) {
      // Quotes protect a colon inside a parameter: ATTENDEE;CN="A:B":mailto:x splits into the name
      // ATTENDEE, the parameters CN="A:B" and the value mailto:x.
      if (aLine[i] == u'"')
        quoted = !quoted;
      else if (aLine[i] == u':' && !quoted)
        break;
    }
    l.SubCommand = aLine.substr(start, i - start);
  }
  // Without a colon after the parameters the value stays empty, but the property still counts
  // because its name is kept.
  if (i < aLine.size()) l.Value = Unescape(aLine.substr(i + 1));
  return l;
}

ECalendarFileTooLarge::~ECalendarFileTooLarge() = default;

void TiCalendarEventManager::Clear() {
  FList.clear();
  FList.shrink_to_fit();
  FIndex.clear();
  FIndex.shrink_to_fit();
  FFullContent.clear();
}

// Probes from the hashed position onwards, wrapping with the mask. FIndex must be non-empty, a
// power of two in size and hold at least one 0, or the loop would read outside it or never end;
// Grow sees to this, and Find tests for the empty index first.
size_t TiCalendarEventManager::Slot(const std::u16string& aName) const {
  const size_t mask = FIndex.size() - 1;
  for (size_t i = size_t(NameHash(aName)) & mask;; i = (i + 1) & mask) {
    const uint32_t e = FIndex[i];
    if (e == 0 || SameName(FList[e - 1].Name(), aName)) return i;
  }
}

// Rebuilds the whole index from FList, since a new mask changes where a name belongs. Names in
// FList are distinct, so the first free slot will do without comparing. FList itself does not
// move.
void TiCalendarEventManager::Grow() {
  size_t size = FIndex.empty() ? 16 : FIndex.size() * 2;
  while (size < FList.size() * 2 + 2) size *= 2;
  FIndex.assign(size, 0);
  const size_t mask = size - 1;
  for (size_t n = 0; n < FList.size(); ++n) {
    size_t i = size_t(NameHash(FList[n].Name())) & mask;
    while (FIndex[i] != 0) i = (i + 1) & mask;
    FIndex[i] = uint32_t(n + 1);
  }
}

void TiCalendarEventManager::AddLine(const std::u16string& aCommand, const std::u16string& aSubCommand,
                                     const std::u16string& aValue) {
  // Must come before Slot, because growing makes earlier slot numbers meaningless. With 16 slots
  // the ninth entry triggers it: (8 + 1) * 2 = 18 is above 16, and the index doubles to 32.
  if ((FList.size() + 1) * 2 > FIndex.size()) Grow();
  const size_t slot = Slot(aCommand);
  // The three parts are joined and told apart by length. For DTSTART with VALUE=DATE the lengths
  // are 7 and 10, so the value begins at character 17.
  TEntry entry{aCommand + aSubCommand + aValue, uint32_t(aCommand.size()), uint32_t(aSubCommand.size()), FNextOrder++};
  if (FIndex[slot] != 0) {
    // Replaced in place; its order moves it to the end.
    FList[FIndex[slot] - 1] = std::move(entry);
    return;
  }
  FList.push_back(std::move(entry));
  // Taken after the push, so the size is the new entry's index + 1, which leaves 0 free to mean an
  // empty slot.
  FIndex[slot] = uint32_t(FList.size());
}

TiCalLine TiCalendarEventManager::TEntry::Line() const {
  return {Text.substr(0, NameLength), Text.substr(NameLength, ParamsLength), Text.substr(NameLength + ParamsLength)};
}

std::vector<TiCalLine> TiCalendarEventManager::List() const {
  std::vector<const TEntry*> order;
  order.reserve(FList.size());
  for (const TEntry& e : FList) order.push_back(&e);
  // Sorts pointers rather than FList, whose positions FIndex refers to. Order values are never
  // shared, so the result is fully determined.
  std::sort(order.begin(), order.end(), [](const TEntry* A, const TEntry* B) { return A->Order < B->Order; });
  std::vector<TiCalLine> lines;
  lines.reserve(order.size());
  for (const TEntry* e : order) lines.push_back(e->Line());
  return lines;
}

void TiCalendarEventManager::LoadFromFile(const std::u16string& aFileName) { LoadRawData(FileText(aFileName)); }

void TiCalendarEventManager::LoadRawData(const std::u16string& aRawDataStr) {
  std::u16string text;
  size_t start = 0;
  // The last event of the text: where its BEGIN line starts.
  size_t begin = std::u16string::npos;
  {
    // The first pass only notes where the last BEGIN:VEVENT starts. It uses the same unfolding
    // reader as the second pass, so a folded BEGIN line is recognised and its offset is a valid
    // place to resume.
    TLineReader lines(aRawDataStr);
    while (lines.Next(text, start))
      if (IsNoCase(text, u"BEGIN:VEVENT")) begin = start;
  }
  // Returns before anything is cleared, so the properties of an earlier load remain.
  if (begin == std::u16string::npos) return;
  FList.clear();
  FIndex.clear();
  TLineReader lines(aRawDataStr, begin);
  lines.Next(text, start);  // the BEGIN line itself
  int64_t depth = 0;
  while (lines.Next(text, start)) {
    if (text.empty()) continue;
    TiCalLine line = ParseICalLine(text);
    if (IsNoCase(line.Command, u"END")) {
      // Nested components have raised depth by their BEGIN and lowered it by their END, so an END
      // at depth 0 closes the event. The name after END is not compared; if no END comes, reading
      // runs to the end of the text.
      if (depth == 0) break;  // the event's own END:VEVENT
      --depth;
      continue;
    }
    if (IsNoCase(line.Command, u"BEGIN")) {
      ++depth;  // a nested component, an alarm: not the event's
      continue;
    }
    if (depth > 0 || line.Command.empty()) continue;
    // Keeps the line as unfolded, before the escapes are decoded or "mailto:" is removed. The text
    // is added to what earlier loads left, until Clear.
    FFullContent += text;
    FFullContent += u"\r\n";
    if ((IsNoCase(line.Command, u"ORGANIZER") || IsNoCase(line.Command, u"ATTENDEE")) &&
        StartsWithNoCase(line.Value, u"mailto:"))
      line.Value.erase(0, 7);
    AddLine(line.Command, line.SubCommand, line.Value);
  }
}

// The pointer leads into FList, so it holds only until the next AddLine, load or Clear.
const TiCalendarEventManager::TEntry* TiCalendarEventManager::Find(const std::u16string& aName) const {
  if (FIndex.empty()) return nullptr;
  const uint32_t e = FIndex[Slot(aName)];
  return e == 0 ? nullptr : &FList[e - 1];
}

bool TiCalendarEventManager::HasCommand(const std::u16string& aCommandName) const {
  return Find(aCommandName) != nullptr;
}

std::u16string TiCalendarEventManager::FindCommandValue(const std::u16string& aCommandName) const {
  const TEntry* e = Find(aCommandName);
  return e ? e->Text.substr(e->NameLength + e->ParamsLength) : std::u16string();
}

// Tests for presence rather than for an empty value: a CLASS line with nothing after its colon
// gives "", not the default.
std::u16string TiCalendarEventManager::EventClass() const {
  return HasCommand(u"CLASS") ? FindCommandValue(u"CLASS") : u"PUBLIC";
}

std::u16string TiCalendarEventManager::EventStatus() const {
  return HasCommand(u"STATUS") ? FindCommandValue(u"STATUS") : u"CONFIRMED";
}

double TiCalendarEventManager::ValueToDate(const std::u16string& aValue) {
  const size_t t = aValue.find(u'T');
  // For "20240315T143000Z" this takes "20240315"; without a "T" the position is npos and the whole
  // value is taken.
  const std::u16string date = aValue.substr(0, t);
  if (date.size() != 8 || !AllDigits(date)) return 0;
  TParts p;
  p.Year = Number(date.substr(0, 4));
  p.Month = Number(date.substr(4, 2));
  p.Day = Number(date.substr(6, 2));
  if (p.Month < 1 || p.Month > 12 || p.Day < 1 || p.Day > 31) return 0;
  if (t == std::u16string::npos) {
    // A date alone: that day at the current time of day.
    const double now = LocalNow();
    return SerialOf(p) + (now - std::floor(now));
  }
  std::u16string time = aValue.substr(t + 1);
  // The "Z" is noted and removed before the digit test, which would otherwise reject the time.
  const bool utc = !time.empty() && (time.back() == u'Z' || time.back() == u'z');
  if (utc) time.pop_back();
  // Looks at six characters at most, so anything after the seconds is ignored. Four digits are
  // enough: "1430" means 14:30:00.
  time = time.substr(0, 6);
  if (time.size() < 4 || !AllDigits(time)) return 0;
  p.Hour = Number(time.substr(0, 2));
  p.Minute = Number(time.substr(2, 2));
  p.Second = time.size() >= 6 ? Number(time.substr(4, 2)) : 0;
  // Second 60 is allowed for leap seconds and carries over: 23:59:60 becomes midnight of the next
  // day in SerialOf.
  if (p.Hour > 23 || p.Minute > 59 || p.Second > 60) return 0;
  return utc ? UTCToLocal(p) : SerialOf(p);
}

double TiCalendarEventManager::StartDate() const { return ValueToDate(FindCommandValue(u"DTSTART")); }
double TiCalendarEventManager::EndDate() const { return ValueToDate(FindCommandValue(u"DTEND")); }

bool TiCalendarEventManager::IsAnEvent() const {
  return HasCommand(u"DTSTART") && HasCommand(u"DTEND") && HasCommand(u"SUMMARY");
}

// The seconds are dropped, not rounded: 10:30:45 in a zone one hour ahead of UTC ends in T093000Z.
std::u16string TiCalendarEventManager::DateToValue(double aDate) {
  const TParts u = LocalToUTC(aDate);
  return Digits(u.Year, 4) + Digits(u.Month, 2) + Digits(u.Day, 2) + u"T" + Digits(u.Hour, 2) + Digits(u.Minute, 2) +
         u"00Z";
}

// Class and status have defaults when their lines are absent, so their rows are written
// unconditionally, while the other rows appear only when they have text.
std::u16string TiCalendarEventManager::LongDescription() const {
  std::u16string s;
  if (!Organizer().empty()) s += u"Organizer: " + Organizer() + u"\r\n";
  if (!Location().empty()) s += u"Location: " + Location() + u"\r\n";
  s += u"Class: " + EventClass() + u"\r\n";
  s += u"Status: " + EventStatus() + u"\r\n";
  if (!Description().empty()) s += u"Description: " + Description();
  return s;
}

std::u16string TiCalendarEventManager::ToString() const {
  try {
    std::u16string s;
    if (!Summary().empty()) s += Summary() + u"\r\n";
    s += u"Start: " + EventDateText(StartDate()) + u"\r\n";
    s += u"End: " + EventDateText(EndDate()) + u"\r\n";
    return s + LongDescription();
  } catch (const std::exception& e) {
    return u"Attempt to convert Calendar Event resulted in an error\r" + ZQBFromUtf8(e.what());
  }
}

// Builds the calendar from the getters, not from the stored lines, so properties not named here,
// such as STATUS, are not carried over. The current time is taken once so that both stamps agree.
// Text is escaped before add folds it, since escaping makes lines longer.
std::vector<std::u16string> TiCalendarEventManager::AsICALStrings() const {
  const std::u16string now = DateToValue(LocalNow());
  std::vector<std::u16string> lines;
  auto add = [&lines](const std::u16string& L) { AddFolded(lines, L); };
  add(u"BEGIN:VCALENDAR");
  add(u"VERSION:2.0");
  add(u"CALSCALE:GREGORIAN");
  add(std::u16string(u"PRODID:") + kProductID);
  add(u"DTSTAMP: " + now);
  add(u"BEGIN:VEVENT");
  add(u"METHOD:REQUEST");
  add(u"DTSTART:" + DateToValue(StartDate()));
  add(u"DTEND:" + DateToValue(EndDate()));
  add(u"SUMMARY:" + Escape(Summary()));
  if (!Location().empty()) add(u"LOCATION:" + Escape(Location()));
  add(u"CLASS:" + Escape(EventClass()));
  add(u"DESCRIPTION:" + Escape(Description()));
  add(u"ORGANIZER:" + Organizer());
  add(u"LAST-MODIFIED:" + now);
  add(u"UID:" + Escape(FindCommandValue(u"UID")));
  add(u"END:VEVENT");
  add(u"END:VCALENDAR");
  return lines;
}

void TiCalendarEventManager::SaveToFile(const std::u16string& aFileName) const {
  std::u16string text;
  // The text is complete before the file is opened; opening truncates, so an exception while
  // building it leaves an existing file as it was.
  for (const std::u16string& l : AsICALStrings()) text += l + u"\r\n";
  std::ofstream out(ZQBToUtf8(aFileName), std::ios::binary | std::ios::trunc);
  if (!out) throw Exception(u"Unable to write the calendar file \"" + aFileName + u"\"");
  out << ZQBToUtf8(text);
}

// ---- The data layer's reader

namespace {

class TCalendarReader : public TkvCalendarEventReader {
 public:
  void LoadFromFile(const std::u16string& aFileName) override {
    // Needed because a load that finds no event keeps the old properties, and IsAnEvent would then
    // answer for the previous file.
    FEvent.Clear();
    try {
      FEvent.LoadFromFile(aFileName);
    } catch (const ECalendarFileTooLarge&) {
      throw;  // refused: the caller shows why
    } catch (const std::exception&) {
      // Also removes whatever a load that failed halfway had already stored, so IsAnEvent answers
      // false.
      FEvent.Clear();  // an unreadable file holds no event
    }
  }
  bool IsAnEvent() override { return FEvent.IsAnEvent(); }
  double StartDate() override { return FEvent.StartDate(); }
  double EndDate() override { return FEvent.EndDate(); }
  std::u16string Summary() override { return FEvent.Summary(); }
  std::u16string LongDescription() override { return FEvent.LongDescription(); }
  std::u16string ToString() override { return FEvent.ToString(); }

 private:
  TiCalendarEventManager FEvent;
};

}  // namespace

void InstallCalendarReader() {
  // The factory makes a new reader on each call, so readers share no event, and the caller owns
  // the one it gets.
  SetCalendarEventReaderFactory([] { return std::unique_ptr<TkvCalendarEventReader>(new TCalendarReader); });
}
