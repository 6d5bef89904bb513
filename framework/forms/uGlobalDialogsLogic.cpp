// The dialog service's window-free operations (see uGlobalDialogsLogic.h).
#include "framework/forms/uGlobalDialogsLogic.h"

#include <chrono>

#include "platform/core/zqbstrings.h"

namespace {

// Turns plain values into the texts the dialogs need, and keeps elapsed time. The free functions
// hold no state: each result depends on the arguments alone. TkvStopWatch is the exception, since
// its calls build on the time held from earlier ones.
std::u16string AsciiUpper(std::u16string Text) {
  for (char16_t& c : Text)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  return Text;
}

std::u16string Decimal(int64_t V) {
  const std::string s = std::to_string(V);
  return std::u16string(s.begin(), s.end());
}

// The steady clock does not follow changes of the system time, so only differences between two
// readings mean anything.
int64_t StopWatchNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::u16string ShortFileNameOf(const std::u16string& aFileNameWithPath, bool aRemoveAfterFinalDot) {
  const size_t slash = aFileNameWithPath.find_last_of(u"\\/");
  std::u16string name = slash == std::u16string::npos ? aFileNameWithPath : aFileNameWithPath.substr(slash + 1);
  if (aRemoveAfterFinalDot) {
    const size_t dot = name.rfind(u'.');
    // erase stops at the end of the text, so a short extension goes whole: "a.b.txt" becomes
    // "a.b", and ".txt" becomes empty.
    if (dot != std::u16string::npos) name.erase(dot, 20);
  }
  return name;
}

bool TextFileKeeps(char16_t C) {
  // The range from the single quote to "]" takes in the digits and capitals; tabs, "$", "&" and
  // letters outside ASCII are dropped.
  return C == u'\n' || C == u'\r' || C == u' ' || C == u'!' || C == u'"' || C == u'#' || C == u'%' ||
         (C >= u'\'' && C <= u']') || C == u'_' || (C >= u'a' && C <= u'z') || C == u'|';
}

std::u16string FilterTextFileChars(const std::u16string& Text) {
  std::u16string kept;
  kept.reserve(Text.size());
  for (char16_t c : Text)
    if (TextFileKeeps(c)) kept += c;
  return kept;
}

// For the field Name, "o'brien,x" gives "WHERE UPPER(Name) LIKE '%O''BRIEN%'" and "AND
// UPPER(Name) LIKE '%X%'". The field goes in as given, so it must be a valid SQL expression.
std::vector<std::u16string> ParseSearchLines(const std::u16string& aSearchString, const std::u16string& aSearchField) {
  std::vector<std::u16string> lines;
  for (const std::u16string& word : SplitCommaText(aSearchString)) {
    std::u16string literal;
    for (char16_t c : AsciiUpper(word)) {
      literal += c;
      if (c == u'\'') literal += c;
    }
    lines.push_back((lines.empty() ? u"WHERE " : u"AND  ") + (u"UPPER(" + aSearchField + u") LIKE '%") + literal +
                    u"%'");
  }
  return lines;
}

std::u16string ApplicationVersionText(const TkvVersionFacts& F) {
  if (F.Major <= 0) return u"Application: \"" + F.Title + u"\" DB version: " + F.EngineVersion;
  const std::u16string head =
      u"App: \"" + F.Title + u"\" version: " + Decimal(F.Major) + u"." + Decimal(F.Minor) + u". build: " + Decimal(F.Build);
  if (F.Connected)
    return head + u". (engine: " + F.EngineVersion + u" 64bit) DB: \"" + F.DatabaseName + u"\"";
  return head + u" 64bit.";
}

std::u16string GridRowsToCSV(const std::vector<std::vector<std::u16string>>& Rows) {
  std::u16string text;
  bool first = true;
  for (const std::vector<std::u16string>& row : Rows) {
    // Stays true for a row without cells too, so such a row adds no blank line.
    bool allEmpty = true;
    std::u16string line;
    for (size_t i = 0; i < row.size(); ++i) {
      const std::u16string& cell = row[i];
      if (!cell.empty()) allEmpty = false;
      if (i > 0) line += u',';
      if (cell.find_first_of(u",\"\r\n") == std::u16string::npos) {
        line += cell;
        continue;
      }
      // The cell b"c is written as "b""c".
      line += u'"';
      for (char16_t c : cell) {
        line += c;
        if (c == u'"') line += c;
      }
      line += u'"';
    }
    if (allEmpty) continue;
    if (!first) text += u"\r\n";
    text += line;
    first = false;
  }
  return text;
}

bool DownloadURLAllowed(const std::u16string& aURL) {
  std::u16string lower = aURL;
  for (char16_t& c : lower)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  size_t rest = 0;
  if (lower.rfind(u"http://", 0) == 0)
    rest = 7;
  else if (lower.rfind(u"https://", 0) == 0)
    rest = 8;
  else
    return false;
  if (rest >= lower.size()) return false;
  const char16_t c = lower[rest];
  return c != u'/' && c != u'?' && c != u'#';
}

void TkvStopWatch::Start() {
  // A second Start must not move FStartedAt, or the stretch already running would be lost.
  if (FRunning) return;
  FRunning = true;
  FStartedAt = StopWatchNowMs();
}

void TkvStopWatch::Pause() {
  if (!FRunning) return;
  FHeld += StopWatchNowMs() - FStartedAt;
  FRunning = false;
}

void TkvStopWatch::Stop() {
  FRunning = false;
  // Clears the time, so Elapsed has to be read before Stop.
  FHeld = 0;
}

// Run 2000 ms, pause, then run 500 ms more: 2000 held plus 500 running gives 2.5.
double TkvStopWatch::Elapsed() const { return double(FHeld + (FRunning ? StopWatchNowMs() - FStartedAt : 0)) / 1000.0; }
