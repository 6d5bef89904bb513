// iCalendar events: reading, writing back, the line division, and the data
// layer's calendar import into Events.
#include "framework/business/uICALConvertor.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "framework/data/uDB.h"
#include "tests/support/ukvframeworkfixture.h"

// The heap this test binary takes while a measure is on: every operator
// new and delete goes through malloc and free here and, while
// gMeasuring is set, adds or removes what it holds.
std::atomic<bool> gMeasuring{false};
std::atomic<int64_t> gHeld{0};
std::atomic<int64_t> gPeak{0};

void* CountedAlloc(size_t aSize) {
  void* p = std::malloc(aSize == 0 ? 1 : aSize);
  if (p == nullptr) throw std::bad_alloc();
  if (gMeasuring.load(std::memory_order_relaxed)) {
    const int64_t held = gHeld.fetch_add(int64_t(malloc_usable_size(p))) + int64_t(malloc_usable_size(p));
    int64_t peak = gPeak.load();
    while (held > peak && !gPeak.compare_exchange_weak(peak, held)) {
    }
  }
  return p;
}
void CountedFree(void* p) {
  if (p == nullptr) return;
  if (gMeasuring.load(std::memory_order_relaxed)) gHeld.fetch_sub(int64_t(malloc_usable_size(p)));
  std::free(p);
}

void* operator new(size_t aSize) { return CountedAlloc(aSize); }
void* operator new[](size_t aSize) { return CountedAlloc(aSize); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { CountedFree(p); }

namespace {

using namespace kvtest;

// The most heap Action held at once beyond what was held before it.
template <typename TAction>
int64_t PeakHeap(TAction&& Action) {
  gHeld = 0;
  gPeak = 0;
  gMeasuring = true;
  Action();
  gMeasuring = false;
  return gPeak.load();
}

// A calendar text: an event with Count lines made by Line(n).
template <typename TLine>
std::u16string EventText(size_t Count, TLine&& Line) {
  std::u16string s = u"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:s\r\nDTSTART:20240101T100000\r\n";
  for (size_t n = 0; n < Count; ++n) s += Line(n);
  return s + u"DTEND:20240101T110000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

std::u16string Num(size_t n) { return ZQBFromUtf8(std::to_string(n)); }

void WriteFile(const std::string& aFile, const std::u16string& aText) {
  std::ofstream out(aFile, std::ios::binary | std::ios::trunc);
  out << ZQBToUtf8(aText);
}

// A fixed zone two hours east of UTC for the test's length.
class TZoneGuard {
 public:
  explicit TZoneGuard(const char* Zone) {
    if (const char* old = std::getenv("TZ")) FOld = old, FHad = true;
    setenv("TZ", Zone, 1);
    tzset();
  }
  ~TZoneGuard() {
    if (FHad)
      setenv("TZ", FOld.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string FOld;
  bool FHad = false;
};

// Days since 1899-12-30 of a local date and time (fixed arithmetic).
double Serial(int Y, int M, int D, int h, int m, int s) {
  std::tm t{};
  t.tm_year = Y - 1900;
  t.tm_mon = M - 1;
  t.tm_mday = D;
  t.tm_isdst = 0;
  // Days from 1970 by the civil calendar, via timegm of the date alone.
  const double days = double(timegm(&t) / 86400);
  return days + 25569.0 + (h * 3600 + m * 60 + s) / 86400.0;
}

const char16_t kInvitation[] =
    u"BEGIN:VCALENDAR\r\n"
    u"VERSION:2.0\r\n"
    u"PRODID:-//Somebody//Mail//EN\r\n"
    u"BEGIN:VEVENT\r\n"
    u"DTSTART:20240131T083000Z\r\n"
    u"DTEND:20240131T093000Z\r\n"
    u"SUMMARY:Team review\r\n"
    u"LOCATION:Room 1\\, east wing\r\n"
    u"ORGANIZER;CN=\"Ann: Boss\":mailto:ann@example.org\r\n"
    u"DESCRIPTION:Meet at 10:30 in the hall. The agenda is at https://example.or\r\n"
    u" g/agenda?x=1\\nBring notes\\; and pens\r\n"
    u"UID:abc-123@example.org\r\n"
    u"BEGIN:VALARM\r\n"
    u"TRIGGER:-PT15M\r\n"
    u"DESCRIPTION:Reminder\r\n"
    u"ACTION:DISPLAY\r\n"
    u"END:VALARM\r\n"
    u"END:VEVENT\r\n"
    u"END:VCALENDAR\r\n";

const char16_t kDescription[] =
    u"Meet at 10:30 in the hall. The agenda is at https://example.org/agenda?x=1\rBring notes; and "
    u"pens";

TEST(ICalendar, AnEventReadWrittenBackAndReadAgainIsTheSame) {
  TZoneGuard zone("UTC-2");  // POSIX: two hours east of UTC
  TiCalendarEventManager first;
  first.LoadRawData(kInvitation);
  ASSERT_TRUE(first.IsAnEvent());
  EXPECT_EQ(first.Summary(), u"Team review");
  EXPECT_EQ(first.Location(), u"Room 1, east wing");
  EXPECT_EQ(first.Description(), kDescription) << "the alarm's DESCRIPTION is not the event's";
  EXPECT_EQ(first.Organizer(), u"ann@example.org");
  EXPECT_EQ(first.FindCommandValue(u"uid"), u"abc-123@example.org") << "names match without regard to case";
  EXPECT_FALSE(first.HasCommand(u"TRIGGER"));
  // UTC read as local time (two hours on).
  EXPECT_NEAR(first.StartDate(), Serial(2024, 1, 31, 10, 30, 0), 1e-6);
  EXPECT_NEAR(first.EndDate(), Serial(2024, 1, 31, 11, 30, 0), 1e-6);
  EXPECT_EQ(first.ToString(),
            u"Team review\r\nStart: 2024\\01\\31 10-30-00\r\nEnd: 2024\\01\\31 11-30-00\r\n"
            u"Organizer: ann@example.org\r\nLocation: Room 1, east wing\r\nClass: "
            u"PUBLIC\r\nStatus: CONFIRMED\r\n"
            u"Description: " +
                std::u16string(kDescription));

  const std::string file = ::testing::TempDir() + "roundtrip.ics";
  first.SaveToFile(ZQBFromUtf8(file));
  std::ifstream in(file, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A whole calendar, its times in UTC, no zone line.
  EXPECT_EQ(written.rfind("BEGIN:VCALENDAR\r\n", 0), 0u);
  EXPECT_NE(written.find("\r\nDTSTAMP: "), std::string::npos);
  EXPECT_NE(written.find("\r\nDTSTART:20240131T083000Z\r\n"), std::string::npos);
  EXPECT_NE(written.find("\r\nDTEND:20240131T093000Z\r\n"), std::string::npos);
  EXPECT_EQ(written.find("TZID"), std::string::npos);
  EXPECT_NE(written.find("\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"), std::string::npos);
  for (size_t at = 0, next; (next = written.find("\r\n", at)) != std::string::npos; at = next + 2)
    EXPECT_LE(next - at, 75u) << "a line longer than 75 characters is folded";

  TiCalendarEventManager again;
  again.LoadFromFile(ZQBFromUtf8(file));
  ASSERT_TRUE(again.IsAnEvent());
  EXPECT_EQ(again.Summary(), first.Summary());
  EXPECT_EQ(again.Location(), first.Location());
  EXPECT_EQ(again.Description(), first.Description());
  EXPECT_EQ(again.Organizer(), first.Organizer());
  EXPECT_EQ(again.FindCommandValue(u"UID"), u"abc-123@example.org");
  EXPECT_NEAR(again.StartDate(), first.StartDate(), 1e-6);
  EXPECT_NEAR(again.EndDate(), first.EndDate(), 1e-6);
  std::remove(file.c_str());
}

TEST(ICalendar, HowALineIsDivided) {
  struct TCase {
    const char16_t* Line;
    const char16_t* Name;
    const char16_t* Params;
    const char16_t* Value;
  };
  const TCase cases[] = {
      {u"DESCRIPTION:from 10:30 to 11:00", u"DESCRIPTION", u"", u"from 10:30 to 11:00"},
      {u"SUMMARY:", u"SUMMARY", u"", u""},
      {u"DTSTART;TZID=\"Zone: odd\":20240101T100000", u"DTSTART", u"TZID=\"Zone: odd\"", u"20240101T100000"},
      {u"X-THING;A=1;B=2:one\\;two\\,three\\\\four", u"X-THING", u"A=1;B=2", u"one;two,three\\four"},
      {u"URL:https://example.org:8080/x", u"URL", u"", u"https://example.org:8080/x"},
      {u"no separator here", u"", u"", u""},
  };
  for (const TCase& c : cases) {
    const TiCalLine l = ParseICalLine(c.Line);
    EXPECT_EQ(l.Command, c.Name) << ZQBToUtf8(c.Line);
    EXPECT_EQ(l.SubCommand, c.Params) << ZQBToUtf8(c.Line);
    EXPECT_EQ(l.Value, c.Value) << ZQBToUtf8(c.Line);
  }
}

TEST(ICalendar, TextsThatHoldNoEventAndOddValues) {
  TZoneGuard zone("UTC-2");
  TiCalendarEventManager none;
  none.LoadRawData(
      u"BEGIN:VCALENDAR\r\nSUMMARY:x\r\nDTSTART:20240101T100000\r\nDTEND:20240101T110000\r\n"
      u"END:VCALENDAR\r\n");
  EXPECT_FALSE(none.IsAnEvent()) << "properties outside an event are no event";
  EXPECT_TRUE(none.List().empty());
  EXPECT_EQ(none.StartDate(), 0.0);
  EXPECT_EQ(none.EventClass(), u"PUBLIC");
  EXPECT_EQ(none.EventStatus(), u"CONFIRMED");

  // The later of two lines of one name; the last of two events; a date
  // alone at the current time of day; local times without "Z" unchanged.
  TiCalendarEventManager e;
  e.LoadRawData(
      u"BEGIN:VEVENT\r\nSUMMARY:first event\r\nEND:VEVENT\r\n"
      u"BEGIN:VEVENT\r\nSUMMARY:old\r\nsummary:new\r\nDTSTART;VALUE=DATE:20240131\r\n"
      u"DTEND:20240131T170000\r\nSTATUS:TENTATIVE\r\nEND:VEVENT\r\n");
  ASSERT_TRUE(e.IsAnEvent());
  EXPECT_EQ(e.Summary(), u"new");
  EXPECT_EQ(e.EventStatus(), u"TENTATIVE");
  EXPECT_EQ(std::floor(e.StartDate()), std::floor(Serial(2024, 1, 31, 0, 0, 0)));
  EXPECT_NEAR(e.EndDate(), Serial(2024, 1, 31, 17, 0, 0), 1e-6);

  TiCalendarEventManager bad;
  bad.LoadRawData(
      u"BEGIN:VEVENT\r\nDTSTART:2024-01-31\r\nDTEND:20241340T100000\r\nSUMMARY:s\r\nEND:"
      u"VEVENT\r\n");
  EXPECT_EQ(bad.StartDate(), 0.0);
  EXPECT_EQ(bad.EndDate(), 0.0);

  // Written in UTC with the seconds as 00.
  EXPECT_EQ(TiCalendarEventManager::DateToValue(Serial(2024, 3, 5, 9, 7, 59)), u"20240305T070700Z");
  EXPECT_EQ(TiCalendarEventManager::DateToValue(Serial(2024, 1, 1, 1, 0, 0)), u"20231231T230000Z");
}

// Reading time grows with the text's length alone, whatever its lines: the
// time a character of the largest text takes stays near that of the
// smallest. Each size is timed as the best of three; a step that takes
// longer than a generous limit ends the table there.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

TEST(ICalendar, ReadingTimeIsLinearInTheTextsLength) {
  struct TShape {
    const char* Name;
    std::u16string (*Line)(size_t);
  };
  const TShape shapes[] = {
      {"distinct property names", [](size_t n) { return u"X-PROP-" + Num(n) + u":value " + Num(n) + u"\r\n"; }},
      {"one name again and again", [](size_t n) { return u"X-SAME;N=" + Num(n) + u":value\r\n"; }},
      {"empty lines", [](size_t) { return std::u16string(u"\r\n"); }},
      {"one property folded",
       [](size_t n) { return n == 0 ? std::u16string(u"DESCRIPTION:x") : u" folded " + Num(n) + u"\r\n"; }},
      {"nested components", [](size_t n) { return u"BEGIN:VALARM\r\nX-A-" + Num(n) + u":v\r\nEND:VALARM\r\n"; }},
  };
  const size_t counts[] = {1000, 4000, 16000};
  const auto limit = std::chrono::seconds(20);
  for (const TShape& shape : shapes) {
    double first = 0, last = 0;
    for (size_t count : counts) {
      const std::u16string text = EventText(count, shape.Line);
      // The thread's own CPU time, the best of five: on a loaded machine
      // the wall clock also counts the time other work took the core.
      double best = 1e100;
      for (int run = 0; run < 5; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = ThreadCpuSeconds();
        TiCalendarEventManager e;
        e.LoadRawData(text);
        const double cpu = ThreadCpuSeconds() - cpu0;
        const auto took = std::chrono::steady_clock::now() - t0;
        ASSERT_LT(took, limit) << shape.Name << ", " << count << " lines";
        ASSERT_TRUE(e.IsAnEvent()) << shape.Name;
        best = std::min(best, cpu / double(text.size()));
      }
      (count == counts[0] ? first : last) = best;
    }
    // Sixteen times the text: a reading that grew with its square would
    // take sixteen times as long a character.
    EXPECT_LT(last, first * 5) << shape.Name << ": " << first * 1e9 << " ns a character for the smallest, "
                               << last * 1e9 << " for the largest";
  }
}

// The heap a read takes is a small multiple of the file: the file's text
// and what the event keeps of it.
TEST(ICalendar, ReadingTakesMemoryOfASmallMultipleOfTheFile) {
  struct TCase {
    const char* Name;
    std::u16string Text;
    int64_t Times;  // at most this many bytes of heap a byte of the file
  };
  std::u16string empty = u"BEGIN:VEVENT\r\n";
  empty.append(size_t(2) << 20, u'\n');
  const TCase cases[] = {
      {"2 MB of empty lines", empty, 4},
      {"short distinct properties", EventText(100000, [](size_t n) { return u"X-" + Num(n) + u":v\r\n"; }), 20},
      {"ordinary lines",
       EventText(
           20000,
           [](size_t n) { return u"ATTENDEE;CN=Person " + Num(n) + u":mailto:p" + Num(n) + u"@example.org\r\n"; }),
       7},
  };
  const std::string file = ::testing::TempDir() + "memory.ics";
  for (const TCase& c : cases) {
    WriteFile(file, c.Text);
    const int64_t bytes = int64_t(std::filesystem::file_size(file));
    const int64_t peak = PeakHeap([&] {
      TiCalendarEventManager e;
      e.LoadFromFile(ZQBFromUtf8(file));
    });
    EXPECT_LE(peak, bytes * c.Times) << c.Name << ": " << peak << " bytes of heap for a file of " << bytes;
  }
  std::remove(file.c_str());
}

class ICalendarImport : public TFrameworkFixture {
 protected:
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE Events (" + FirstIDOne() +
            u", StaffID INTEGER, DateStart TIMESTAMP, DateEnd TIMESTAMP, Memo CLOB, PRIMARY KEY (ID))"};
  }
  void TearDown() override {
    SetCalendarEventReaderFactory({});
    TFrameworkFixture::TearDown();
  }
};

TEST_F(ICalendarImport, AnIcsFileGoesIntoEvents) {
  TZoneGuard zone("UTC-2");
  InstallCalendarReader();
  const std::string file = ::testing::TempDir() + "invite.ics";
  {
    std::ofstream out(file, std::ios::binary);
    out << ZQBToUtf8(kInvitation);
  }
  const std::string empty = ::testing::TempDir() + "noevent.ics";
  {
    std::ofstream out(empty, std::ios::binary);
    out << "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
  }
  TkvDBObject* db = DBObject();
  EXPECT_EQ(db->InsertExternalCalendarEventToDatabase(ZQBFromUtf8(empty), true),
            u"File did not load correctly, or did not include any event details");
  EXPECT_EQ(db->InsertExternalCalendarEventToDatabase(u"/nonexistent/folder/x.ics", true),
            u"File did not load correctly, or did not include any event details");
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Events"), std::vector<std::u16string>{u"0"});

  EXPECT_EQ(db->InsertExternalCalendarEventToDatabase(ZQBFromUtf8(file), true).rfind(u"Team review\r\nStart: ", 0), 0u);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Events WHERE DateStart = TIMESTAMP '2024-01-31 10:30:00' AND "
                 u"DateEnd = "
                 u"TIMESTAMP '2024-01-31 11:30:00' AND Memo LIKE 'Team review' + #13 + #10 + 'Organizer: "
                 u"ann@example.org%Meet at 10:30%'"),
            std::vector<std::u16string>{u"1"});
  std::remove(file.c_str());
  std::remove(empty.c_str());
}

// A file above the bound is refused before it is read, with a message that
// says why, directly and through the import; one at the bound is read.
TEST_F(ICalendarImport, AFileAboveTheBoundIsRefusedWithItsReason) {
  InstallCalendarReader();
  const std::string file = ::testing::TempDir() + "huge.ics";
  WriteFile(file, kInvitation);
  std::filesystem::resize_file(file, TiCalendarEventManager::kMaxFileBytes + 1);  // sparse: nothing written
  const std::u16string name = ZQBFromUtf8(file);
  const std::u16string message = u"The calendar file \"" + name +
                                 u"\" is 16777217 bytes; a calendar file may have at most "
                                 u"16777216 bytes";
  TiCalendarEventManager e;
  e.LoadRawData(kInvitation);
  int64_t peak = 0;
  try {
    peak = PeakHeap([&] { e.LoadFromFile(name); });
    ADD_FAILURE() << "an oversize file was read";
  } catch (const ECalendarFileTooLarge& x) {
    gMeasuring = false;
    peak = gPeak.load();
    EXPECT_EQ(x.Message(), message);
  }
  EXPECT_LT(peak, int64_t(1) << 20) << "refused before it is read";
  EXPECT_EQ(e.Summary(), u"Team review") << "the event read before stays";

  try {
    DBObject()->InsertExternalCalendarEventToDatabase(name, true);
    ADD_FAILURE() << "an oversize file was imported";
  } catch (const Exception& x) {
    EXPECT_EQ(x.Message(), message);
  }
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Events"), std::vector<std::u16string>{u"0"});

  // At the bound: read (the invitation, then blanks that hold nothing).
  std::filesystem::resize_file(file, TiCalendarEventManager::kMaxFileBytes);
  TiCalendarEventManager atBound;
  atBound.LoadFromFile(name);
  EXPECT_TRUE(atBound.IsAnEvent());
  std::remove(file.c_str());
}

}  // namespace
