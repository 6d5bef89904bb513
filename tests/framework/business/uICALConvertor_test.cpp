// iCalendar events: reading, writing back, the line division, and the data
// layer's calendar import into Events.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "framework/business/uICALConvertor.h"
#include "framework/data/uDB.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using namespace kvtest;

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
    u"Meet at 10:30 in the hall. The agenda is at https://example.org/agenda?x=1\rBring notes; and pens";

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
            u"Organizer: ann@example.org\r\nLocation: Room 1, east wing\r\nClass: PUBLIC\r\nStatus: CONFIRMED\r\n"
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
  none.LoadRawData(u"BEGIN:VCALENDAR\r\nSUMMARY:x\r\nDTSTART:20240101T100000\r\nDTEND:20240101T110000\r\n"
                   u"END:VCALENDAR\r\n");
  EXPECT_FALSE(none.IsAnEvent()) << "properties outside an event are no event";
  EXPECT_TRUE(none.List().empty());
  EXPECT_EQ(none.StartDate(), 0.0);
  EXPECT_EQ(none.EventClass(), u"PUBLIC");
  EXPECT_EQ(none.EventStatus(), u"CONFIRMED");

  // The later of two lines of one name; the last of two events; a date
  // alone at the current time of day; local times without "Z" unchanged.
  TiCalendarEventManager e;
  e.LoadRawData(u"BEGIN:VEVENT\r\nSUMMARY:first event\r\nEND:VEVENT\r\n"
                u"BEGIN:VEVENT\r\nSUMMARY:old\r\nsummary:new\r\nDTSTART;VALUE=DATE:20240131\r\n"
                u"DTEND:20240131T170000\r\nSTATUS:TENTATIVE\r\nEND:VEVENT\r\n");
  ASSERT_TRUE(e.IsAnEvent());
  EXPECT_EQ(e.Summary(), u"new");
  EXPECT_EQ(e.EventStatus(), u"TENTATIVE");
  EXPECT_EQ(std::floor(e.StartDate()), std::floor(Serial(2024, 1, 31, 0, 0, 0)));
  EXPECT_NEAR(e.EndDate(), Serial(2024, 1, 31, 17, 0, 0), 1e-6);

  TiCalendarEventManager bad;
  bad.LoadRawData(u"BEGIN:VEVENT\r\nDTSTART:2024-01-31\r\nDTEND:20241340T100000\r\nSUMMARY:s\r\nEND:VEVENT\r\n");
  EXPECT_EQ(bad.StartDate(), 0.0);
  EXPECT_EQ(bad.EndDate(), 0.0);

  // Written in UTC with the seconds as 00.
  EXPECT_EQ(TiCalendarEventManager::DateToValue(Serial(2024, 3, 5, 9, 7, 59)), u"20240305T070700Z");
  EXPECT_EQ(TiCalendarEventManager::DateToValue(Serial(2024, 1, 1, 1, 0, 0)), u"20231231T230000Z");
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

  EXPECT_EQ(db->InsertExternalCalendarEventToDatabase(ZQBFromUtf8(file), true).rfind(u"Team review\r\nStart: ", 0),
            0u);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Events WHERE DateStart = TIMESTAMP '2024-01-31 10:30:00' AND DateEnd = "
                 u"TIMESTAMP '2024-01-31 11:30:00' AND Memo LIKE 'Team review' + #13 + #10 + 'Organizer: "
                 u"ann@example.org%Meet at 10:30%'"),
            std::vector<std::u16string>{u"1"});
  std::remove(file.c_str());
  std::remove(empty.c_str());
}

}  // namespace
