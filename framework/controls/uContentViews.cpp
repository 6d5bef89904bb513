// The controls' interfaces of the content views (see uContentViews.h).
#include "framework/controls/uContentViews.h"

#include <cstdlib>
#include <string>

#include "platform/gui/zqbdialogs.h"

namespace {

// Borrowed, not owned: whoever registers a holder must register nullptr before destroying it, or
// the two image list functions would follow a dead pointer.
IkvImageResources* gImages = nullptr;

// Made at the first call, so a maker can be installed during static initialisation, and never
// destroyed, so late calls during shutdown still find it. The other accessors of this shape work
// alike.
TkvHtmlPanelMaker& HtmlPanelMaker() {
  static TkvHtmlPanelMaker* maker = new TkvHtmlPanelMaker;  // lives to the end of the process
  return *maker;
}

TkvIntegerAsker& IntegerAsker() {
  static TkvIntegerAsker* asker = new TkvIntegerAsker;  // lives to the end of the process
  return *asker;
}

TkvResourceSQLLookup& SQLLookup() {
  static TkvResourceSQLLookup* lookup = new TkvResourceSQLLookup;  // lives to the end of the process
  return *lookup;
}

// The input box's answer as a whole number.
bool TextToInteger(const std::u16string& Text, int32_t& Value) {
  const size_t b = Text.find_first_not_of(u' ');
  if (b == std::u16string::npos) return false;
  // Only blanks are trimmed; a tab at either end fails the digit test below.
  const std::u16string t = Text.substr(b, Text.find_last_not_of(u' ') - b + 1);
  if (t.empty()) return false;
  int64_t v = 0;
  size_t i = 0;
  const bool negative = t[0] == u'-';
  if (negative || t[0] == u'+') i = 1;
  // A sign on its own is no number.
  if (i == t.size()) return false;
  for (; i < t.size(); ++i) {
    if (t[i] < u'0' || t[i] > u'9') return false;
    v = v * 10 + (t[i] - u'0');
    // Tested after each digit, so v never gets near overflowing 64 bits. The extra 1 lets the
    // digits of -2147483648 through; the same digits without the minus fail the range test after
    // the loop.
    if (v > int64_t(INT32_MAX) + 1) return false;
  }
  v = negative ? -v : v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  Value = int32_t(v);
  return true;
}

}  // namespace

IkvImageResources::~IkvImageResources() = default;
IkvChart::~IkvChart() = default;
IkvHtmlPanel::~IkvHtmlPanel() = default;

void SetImageResources(IkvImageResources* Resources) { gImages = Resources; }
IkvImageResources* ImageResourcesOfControls() { return gImages; }
TImageList* SharedToolbarImages() { return gImages != nullptr ? gImages->ToolbarImages() : nullptr; }
TImageList* SharedFrameworkImages() { return gImages != nullptr ? gImages->FrameworkImageList() : nullptr; }

void SetHtmlPanelMaker(TkvHtmlPanelMaker Maker) { HtmlPanelMaker() = std::move(Maker); }

std::unique_ptr<IkvHtmlPanel> MakeHtmlPanel(TComponent* aOwner, const std::u16string& aIniName) {
  // The test is needed because calling an empty std::function throws std::bad_function_call.
  return HtmlPanelMaker() ? HtmlPanelMaker()(aOwner, aIniName) : nullptr;
}

void SetIntegerAsker(TkvIntegerAsker Asker) { IntegerAsker() = std::move(Asker); }

int32_t AskInteger(const std::u16string& aPrompt, int32_t aDefault, int32_t aMax, int32_t aMin) {
  // An installed asker gets the arguments unchanged, and its answer is returned without being
  // bounded here.
  if (IntegerAsker()) return IntegerAsker()(aPrompt, aDefault, aMax, aMin);
  std::u16string text;
  // Digits and a minus sign are plain ASCII, so widening them one by one is exact.
  for (char c : std::to_string(aDefault)) text += char16_t(c);
  if (!InputQuery(u"", aPrompt, text)) return aDefault;
  int32_t value = 0;
  if (!TextToInteger(text, value)) return aDefault;
  // Only a typed number is bounded: 250 with aMax 100 gives 100, while aDefault is returned as it
  // is, even from outside the range.
  if (value > aMax) return aMax;
  if (value < aMin) return aMin;
  return value;
}

void SetResourceSQLLookup(TkvResourceSQLLookup Lookup) { SQLLookup() = std::move(Lookup); }

std::u16string ResourceSQL(const std::u16string& aResName) {
  return SQLLookup() ? SQLLookup()(aResName) : std::u16string();
}

namespace {
TkvDataviewerMaker& DataviewerMaker() {
  static TkvDataviewerMaker* maker = new TkvDataviewerMaker;  // lives to the end of the process
  return *maker;
}
}  // namespace

void SetDataviewerMaker(TkvDataviewerMaker Maker) { DataviewerMaker() = std::move(Maker); }

std::unique_ptr<IkvDataviewer> MakeDataviewer(TComponent* aOwner, const std::u16string& aIniName) {
  return DataviewerMaker() ? DataviewerMaker()(aOwner, aIniName) : nullptr;
}

namespace {
TkvDataviewerOpener& DataviewerOpener() {
  static TkvDataviewerOpener* opener = new TkvDataviewerOpener;  // lives to the end of the process
  return *opener;
}
}  // namespace

void SetDataviewerOpener(TkvDataviewerOpener Opener) { DataviewerOpener() = std::move(Opener); }

void OpenDataviewer(const std::u16string& Caption, const std::u16string& SQL) {
  if (DataviewerOpener()) DataviewerOpener()(Caption, SQL);
}
