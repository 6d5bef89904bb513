// iCalendar events (RFC 5545): TiCalendarEventManager reads the event
// (VEVENT) of an iCalendar text or file and answers its start, end,
// summary, organizer, location, class, status and description; it writes
// an event back as a whole VCALENDAR. The data layer's calendar import
// (TkvDBObject::InsertExternalCalendarEventToDatabase) reads files through
// it once InstallCalendarReader has put it behind the reader factory.
//
// Reading: folded lines are unfolded (a line break followed by a blank or
// a tab continues the line before); a property's name ends at its first
// ";" or ":", its parameters run to the first ":" outside a quoted
// parameter value, and its value is everything after that colon, with the
// text escapes decoded ("\n" a carriage return, "\,", "\;", "\\"). With
// several events only the last counts; the properties of a component nested
// in the event (an alarm's VALARM) are not the event's. Properties are
// found by name (without regard to case) wherever they stand; a name read
// twice keeps the later line. Date-times ending in "Z" are UTC and become
// local time; others are read as local time. A date without a time gets
// the current time of day.
//
// Writing (AsICALStrings, SaveToFile): a whole VCALENDAR holding the
// event's start, end, summary, location, class, description, organizer
// and UID, its times in UTC with "Z" (seconds written as "00"), text values
// escaped and long lines folded at 75 characters.
//
// Cost: reading takes time linear in the text's length (two passes over
// it, the properties found through a hash of their names) and memory of a
// small multiple of it: the text itself (two bytes a character), the
// unfolded lines kept in FullContent and one entry per distinct property
// name. A file of ordinary lines needs about five times its size; one
// made of nothing but short distinct properties about fifteen times.
// LoadFromFile refuses a file larger than kMaxFileBytes before reading any
// of it (ECalendarFileTooLarge): an invitation or an exported event is a
// few kilobytes, and the bound keeps the largest read under a few hundred
// megabytes.
//
// Threading: one object per thread; the local-time conversion uses the
// C library's time zone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/zqbsysutils.h"

// One property line.
struct TiCalLine {
  std::u16string Command;     // the property's name
  std::u16string SubCommand;  // its parameters (between the first ";" and the value)
  std::u16string Value;
};

// A calendar file above TiCalendarEventManager::kMaxFileBytes: "The
// calendar file "<name>" is <n> bytes; a calendar file may have at most
// 16777216 bytes".
class ECalendarFileTooLarge : public Exception {
 public:
  using Exception::Exception;
  ~ECalendarFileTooLarge() override;
};

class TiCalendarEventManager {
 public:
  // The largest calendar file LoadFromFile reads (16 MiB).
  static constexpr uint64_t kMaxFileBytes = uint64_t(16) * 1024 * 1024;

  // Reads the file (its encoding by byte-order mark, else UTF-8); one that
  // cannot be opened raises Exception, one above kMaxFileBytes
  // ECalendarFileTooLarge, both before anything is read.
  void LoadFromFile(const std::u16string& aFileName);
  // Parses the last event of the text; one without "BEGIN:VEVENT" gives
  // nothing.
  void LoadRawData(const std::u16string& aRawDataStr);
  // Adds the line, or replaces the line of that name (which then moves to
  // the end).
  void AddLine(const std::u16string& aCommand, const std::u16string& aSubCommand, const std::u16string& aValue);
  void Clear();

  // The value of the property of that name ("" when absent).
  std::u16string FindCommandValue(const std::u16string& aCommandName) const;
  bool HasCommand(const std::u16string& aCommandName) const;
  std::u16string Summary() const { return FindCommandValue(u"SUMMARY"); }
  std::u16string Organizer() const { return FindCommandValue(u"ORGANIZER"); }
  std::u16string Description() const { return FindCommandValue(u"DESCRIPTION"); }
  std::u16string Location() const { return FindCommandValue(u"LOCATION"); }
  // CLASS, else "PUBLIC"; STATUS, else "CONFIRMED".
  std::u16string EventClass() const;
  std::u16string EventStatus() const;
  // Local date-times (days since 1899-12-30); 0 when absent or unreadable.
  double StartDate() const;
  double EndDate() const;
  // DTSTART, DTEND and SUMMARY present.
  bool IsAnEvent() const;
  std::u16string LongDescription() const;
  std::u16string ToString() const;
  // A local date-time as iCalendar UTC: yyyymmddThhmm00Z.
  static std::u16string DateToValue(double aDate);
  // An iCalendar date or date-time value as local time (0: unreadable).
  static double ValueToDate(const std::u16string& aValue);

  // The lines of the event as a VCALENDAR.
  std::vector<std::u16string> AsICALStrings() const;
  // Writes AsICALStrings, each line ended by CR LF (UTF-8).
  void SaveToFile(const std::u16string& aFileName) const;

  // One line per property name, in the order last read or added.
  std::vector<TiCalLine> List() const;
  // Every unfolded line of the events read, each followed by CR LF.
  const std::u16string& FullContent() const { return FFullContent; }
  // The identifier written after "PRODID:".
  static constexpr const char16_t* kProductID = u"-//Ulmex//UlmDBUtil Calendar//EN";

 private:
  // A line kept as one text: its name, its parameters, its value.
  struct TEntry {
    std::u16string Text;
    uint32_t NameLength;
    uint32_t ParamsLength;
    uint64_t Order;  // when it was last read or added
    std::u16string_view Name() const { return std::u16string_view(Text).substr(0, NameLength); }
    TiCalLine Line() const;
  };
  // The entry of that name (nullptr: none).
  const TEntry* Find(const std::u16string& aName) const;
  // The entry of that name in FIndex's slot (its index + 1), or the empty
  // slot where it would go.
  size_t Slot(const std::u16string& aName) const;
  void Grow();
  std::vector<TEntry> FList;
  // Open addressing on the upper-cased name: 0 empty, else the entry's
  // index + 1; at most half full.
  std::vector<uint32_t> FIndex;
  uint64_t FNextOrder = 0;
  std::u16string FFullContent;
};

// Splits one unfolded content line into name, parameters and value (the
// value's escapes decoded).
TiCalLine ParseICalLine(const std::u16string& aLine);

// Puts TiCalendarEventManager behind the data layer's calendar reader
// factory (idempotent).
void InstallCalendarReader();
