// libFuzzer target over the iCalendar reader (uICALConvertor.h): the input
// is a calendar text in UTF-8 read with LoadRawData. What must hold for
// any text:
//   - reading, the getters, ToString and the writing never fail, crash,
//     leak or take undefined behaviour;
//   - every property is listed once (names compared without regard to
//     case), and its value is what FindCommandValue answers;
//   - the event written back (AsICALStrings) reads again with the same
//     summary, location and description.
// corpus/icalendar_fuzz/ seeds it with an invitation, folded lines and
// nested components.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "framework/business/uICALConvertor.h"

namespace {

std::u16string Upper(std::u16string S) {
  for (char16_t& c : S)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return S;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 65536) return 0;
  const std::u16string text = ZQBFromUtf8(std::string(reinterpret_cast<const char*>(Data), Size));
  TiCalendarEventManager e;
  e.LoadRawData(text);
  std::set<std::u16string> names;
  for (const TiCalLine& l : e.List()) {
    if (!names.insert(Upper(l.Command)).second) std::abort();
    if (e.FindCommandValue(l.Command) != l.Value) std::abort();
  }
  (void)e.ToString();
  (void)e.IsAnEvent();
  std::u16string written;
  for (const std::u16string& l : e.AsICALStrings()) written += l + u"\r\n";
  TiCalendarEventManager again;
  again.LoadRawData(written);
  if (again.Summary() != e.Summary() || again.Location() != e.Location() || again.Description() != e.Description())
    std::abort();
  return 0;
}
