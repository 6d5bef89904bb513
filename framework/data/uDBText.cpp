/*
 * Helpers that read, quote, cut and mask SQL text and format dates and HTML, followed by a small
 * string store. Two scanners label each character of a SQL text. SQLTextParts serves script
 * cutting and secret masking, while SQLTextPlaces yields the place for which SQLValueAt shapes a
 * value. They differ on unclosed marks, so one can't stand in for the other. The functions in
 * kvtext keep no state between calls; TkvStringStore holds its own items, ordered by upper-cased
 * key.
 */
#include "framework/data/uDBText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/foundation/zqbcharset.h"
#include "platform/core/zqbstrings.h"
#include "platform/core/zqbsysutils.h"

namespace kvtext {

// Changes only a to z, one unit for one, so a position found in the result is also valid in the
// original. ReplacedNoCase depends on that.
std::u16string UpperText(std::u16string S) {
  for (auto& c : S)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return S;
}

// An empty From returns S unchanged, since it would match at each position.
std::u16string Replaced(std::u16string S, const std::u16string& From, const std::u16string& To) {
  if (From.empty()) return S;
  // The search resumes behind the inserted text, so doubling a quote ("'" to "''") ends instead of
  // finding its own output again.
  for (size_t at = S.find(From); at != std::u16string::npos; at = S.find(From, at + To.size()))
    S.replace(at, From.size(), To);
  return S;
}

// Searches upper-cased copies but cuts from S itself, so the text between matches keeps its case.
std::u16string ReplacedNoCase(const std::u16string& S, const std::u16string& From, const std::u16string& To) {
  if (From.empty()) return S;
  const std::u16string upper = UpperText(S), from = UpperText(From);
  std::u16string out;
  size_t last = 0;
  for (size_t at = upper.find(from); at != std::u16string::npos; at = upper.find(from, at + from.size())) {
    out += S.substr(last, at - last) + To;
    last = at + from.size();
  }
  return out + S.substr(last);
}

// Floor drops the time of day, also before the epoch: 25569.75 gives 1970-01-01 and -0.25 gives
// 1899-12-29.
std::u16string ShortDateText(double DateTime) {
  // Days since 1899-12-30; 1970-01-01 is day 25569.
  const TCivilDate date = CivilDateOfDay(int64_t(std::floor(DateTime)) - 25569);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lld", static_cast<long long>(date.Year),
                static_cast<long long>(date.Month), static_cast<long long>(date.Day));
  return std::u16string(buffer, buffer + std::strlen(buffer));
}

std::u16string ShortTimeText(double DateTime) {
  // Measured from the floor, so the fraction is never negative: -0.25 gives 0.75, shown as
  // 18:00:00.
  const double fraction = DateTime - std::floor(DateTime);
  int64_t seconds = int64_t(std::llround(fraction * 86400.0));
  // Rounding can reach 86400, as for 0.999999. The clamp shows 23:59:59 then, because 24:00:00
  // would belong to a day that ShortDateText doesn't show.
  seconds = std::clamp<int64_t>(seconds, 0, 86399);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return std::u16string(buffer, buffer + std::strlen(buffer));
}

// One pass over the source, so the ampersand of an entity just written isn't escaped again. Quotes
// adds both quote characters, as text inside an attribute needs.
std::u16string EscapeHTML(const std::u16string& S, bool Quotes) {
  std::u16string out;
  out.reserve(S.size());
  for (char16_t c : S) {
    if (c == u'<') out += u"&lt;";
    else if (c == u'>') out += u"&gt;";
    else if (c == u'&') out += u"&amp;";
    else if (Quotes && c == u'"') out += u"&quot;";
    else if (Quotes && c == u'\'') out += u"&#39;";
    else out += c;
  }
  return out;
}

// Answers one part per character. A quote or block comment that never closes stays Code and
// reading goes on at the next character, so one stray apostrophe doesn't hide the rest of the
// text. A doubled quote needs no special case: 'a''b' is read as two touching Quoted runs.
std::vector<TSQLTextPart> SQLTextParts(const std::u16string& Text) {
  const size_t n = Text.size();
  std::vector<TSQLTextPart> parts(n, TSQLTextPart::Code);
  // Once a mark has no closing one further on, no later mark of its kind has
  // one either: remembering that keeps the reading linear.
  bool openSingle = true, openDouble = true, openBlock = true;
  auto mark = [&](size_t From, size_t To, TSQLTextPart Part) {
    for (size_t k = From; k < To; ++k) parts[k] = Part;
  };
  size_t i = 0;
  while (i < n) {
    const char16_t c = Text[i];
    if (c == u'\'' || c == u'"') {
      bool& open = c == u'\'' ? openSingle : openDouble;
      const size_t end = open ? Text.find(c, i + 1) : std::u16string::npos;
      if (end == std::u16string::npos) {
        open = false;
        ++i;
        continue;
      }
      mark(i, end + 1, TSQLTextPart::Quoted);
      i = end + 1;
    } else if (c == u'-' && i + 1 < n && Text[i + 1] == u'-') {
      // The line break itself stays Code; only the characters before it belong to the comment.
      size_t end = Text.find_first_of(u"\r\n", i + 2);
      if (end == std::u16string::npos) end = n;
      mark(i, end, TSQLTextPart::LineComment);
      i = end;
    } else if (c == u'/' && i + 1 < n && Text[i + 1] == u'*') {
      const size_t end = openBlock ? Text.find(u"*/", i + 2) : std::u16string::npos;
      if (end == std::u16string::npos) {
        openBlock = false;
        ++i;
        continue;
      }
      mark(i, end + 2, TSQLTextPart::BlockComment);
      i = end + 2;
    } else {
      ++i;
    }
  }
  return parts;
}

// Answers one place per character. Here an unclosed literal or block comment runs to the end of
// the text. Names and numbers are consumed whole and stay Code.
std::vector<TSQLPlace> SQLTextPlaces(const std::u16string& Text) {
  const size_t n = Text.size();
  std::vector<TSQLPlace> places(n, TSQLPlace::Code);
  auto mark = [&](size_t From, size_t To, TSQLPlace Place) {
    for (size_t k = From; k < To && k < n; ++k) places[k] = Place;
  };
  auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  auto exponent = [](char16_t c) { return c == u'e' || c == u'E'; };
  auto lineBreak = [](char16_t c) { return c == u'\r' || c == u'\n'; };
  size_t i = 0;
  while (i < n) {
    const char16_t c = Text[i];
    const char16_t next = i + 1 < n ? Text[i + 1] : char16_t(0);
    if (c <= 32) {
      ++i;
    } else if (c == u'-' && next == u'-') {
      size_t end = i + 2;
      while (end < n && !lineBreak(Text[end])) ++end;
      mark(i, end, TSQLPlace::LineComment);
      i = end;
    } else if (c == u'/' && next == u'*') {
      const size_t close = Text.find(u"*/", i + 2);
      const size_t end = close == std::u16string::npos ? n : close + 2;
      mark(i, end, TSQLPlace::BlockComment);
      i = end;
    } else if (IsIdentifierStartChar(c)) {
      // The X counts only as the first character of a name: in ax'01' the name loop takes "ax" and
      // the quote opens an ordinary literal. The X stays Code; the place starts at the quote.
      if ((c == u'X' || c == u'x') && next == u'\'') {
        const size_t close = Text.find(u'\'', i + 2);
        const size_t end = close == std::u16string::npos ? n : close + 1;
        mark(i + 1, end, TSQLPlace::BinaryLiteral);
        i = end;
      } else {
        ++i;
        while (i < n && IsIdentifierChar(Text[i])) ++i;
      }
    } else if (c == u'#') {
      ++i;
      while (i < n && digit(Text[i])) ++i;
    } else if (c == u'\'') {
      size_t j = i + 1;
      for (;;) {
        if (j >= n) break;
        if (Text[j] == u'\'') {
          // A doubled quote stays inside the literal, so 'a''b' is one run of six characters.
          if (j + 1 < n && Text[j + 1] == u'\'') {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
      mark(i, j, TSQLPlace::Literal);
      i = j;
    } else if (c == u'"') {
      size_t j = i + 1;
      for (;;) {
        // A line break ends a quoted name even without its closing quote; what follows is read as
        // code again.
        if (j >= n || lineBreak(Text[j])) break;
        if (Text[j] == u'"') {
          if (j + 1 < n && Text[j + 1] == u'"') {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
      mark(i, j, TSQLPlace::Identifier);
      i = j;
    } else if (digit(c) || (c == u'.' && digit(next))) {
      const bool fraction = c == u'.';
      ++i;
      while (i < n && digit(Text[i])) ++i;
      while (i < n) {
        const char16_t d = Text[i];
        // A sign belongs to the number only right after an exponent letter: 1e-5 is taken whole,
        // while 1-5 stops at the minus.
        if (digit(d) || exponent(d) || (d == u'.' && !fraction) ||
            ((d == u'+' || d == u'-') && exponent(Text[i - 1])))
          ++i;
        else
          break;
      }
    } else {
      ++i;
    }
  }
  return places;
}

// Shapes Value so that it can't end the place it is put into. Before and After are the characters
// next to the gap; a Before of 0 means there is none.
std::u16string SQLValueAt(TSQLPlace Place, const std::u16string& Value, char16_t Before, char16_t After) {
  auto breaksToBlanks = [](std::u16string S) {
    for (char16_t& c : S)
      if (c == u'\r' || c == u'\n') c = u' ';
    return S;
  };
  switch (Place) {
    case TSQLPlace::Code: {
      // In code the value brings its own quotes: O'Brien becomes 'O''Brien'.
      std::u16string s = u"'" + Replaced(Value, u"'", u"''") + u"'";
      // Without the blank, a preceding X would turn the value into a binary literal, and another
      // name character would touch its quote.
      if (Before != 0 && IsIdentifierChar(Before)) s.insert(0, 1, u' ');
      // Keeps the closing quote from pairing with the next one into a doubled quote.
      if (After == u'\'') s += u' ';
      return s;
    }
    case TSQLPlace::Literal: return Replaced(Value, u"'", u"''");
    case TSQLPlace::BinaryLiteral: return Replaced(Value, u"'", u"");
    case TSQLPlace::Identifier: return breaksToBlanks(Replaced(Value, u"\"", u"\"\""));
    // A line break would end the comment and leave the rest of the value as code.
    case TSQLPlace::LineComment: return breaksToBlanks(Value);
    case TSQLPlace::BlockComment: {
      std::u16string s = Replaced(Value, u"*/", u"* /");
      if (!s.empty() && s.back() == u'*') s += u' ';
      if (!s.empty() && s.front() == u'/' && Before == u'*') s.insert(0, 1, u' ');
      if (s.empty() && Before == u'*' && After == u'/') s = u" ";
      return s;
    }
  }
  return std::u16string();
}

std::u16string SQLIdentifier(const std::u16string& Name) {
  std::u16string s = u"\"";
  for (char16_t c : Name) {
    s += c == u'\r' || c == u'\n' ? u' ' : c;
    // The quote was written once above; this second one doubles it, so a"b becomes "a""b".
    if (c == u'"') s += c;
  }
  return s + u"\"";
}

// A "!" inside quotes or comments doesn't separate. One behind an unclosed quote does, as
// SQLTextParts leaves that text Code.
std::vector<size_t> ScriptSeparatorPositions(const std::u16string& Text) {
  std::vector<size_t> at;
  if (Text.find(u'!') == std::u16string::npos) return at;
  const std::vector<TSQLTextPart> parts = SQLTextParts(Text);
  for (size_t i = 0; i < Text.size(); ++i)
    if (Text[i] == u'!' && parts[i] == TSQLTextPart::Code) at.push_back(i);
  return at;
}

// "a!\rb" gives "a" and "b", and "a!b!" gives no empty third piece. Only a CR directly behind the
// separator is dropped; an LF stays at the start of the next piece.
std::vector<std::u16string> CutScriptAtSeparators(const std::u16string& Text) {
  std::vector<std::u16string> pieces;
  if (Text.empty()) return pieces;
  const std::vector<size_t> ends = ScriptSeparatorPositions(Text);
  size_t start = 0;
  for (size_t at : ends) {
    pieces.push_back(Text.substr(start, at - start));
    start = at + 1;
    if (start < Text.size() && Text[start] == u'\r') ++start;
  }
  // The supplied final "!" ends what is left, even an empty rest after a
  // dropped CR.
  if (ends.empty() || ends.back() != Text.size() - 1) pieces.push_back(Text.substr(start));
  return pieces;
}

}  // namespace kvtext

// ---- TkvStringStore ----------------------------------------------------------------------------

namespace {
std::u16string EscapedHTML(const std::u16string& S) { return kvtext::EscapeHTML(S, false); }
}  // namespace

// Keeps FItems sorted by upper-cased key. A key that differs only in ASCII case counts as present,
// and the first text stays.
void TkvStringStore::AddStringPair(const std::u16string& aIndexString, const std::u16string& aStoredString) {
  const std::u16string key = kvtext::UpperText(aIndexString);
  auto it = FItems.begin();
  for (; it != FItems.end(); ++it) {
    const std::u16string other = kvtext::UpperText(it->first);
    if (other == key) return;
    if (other > key) break;
  }
  FItems.insert(it, {aIndexString, aStoredString});
}

// An unknown key and a stored empty text both answer "".
std::u16string TkvStringStore::ReturnContent(const std::u16string& aIndexString) const {
  const std::u16string key = kvtext::UpperText(aIndexString);
  for (const auto& item : FItems)
    if (kvtext::UpperText(item.first) == key) return item.second;
  return u"";
}

std::u16string TkvStringStore::CommaText() const {
  TStringList list;
  for (const auto& item : FItems) list.Add(item.first);
  return list.CommaText();
}

std::u16string TkvStringStore::AllResources() const {
  std::u16string page = u"<html><body><h1>Resources used by the system</h1>";
  for (const auto& item : FItems)
    page += u"<h3>" + EscapedHTML(item.first) + u"</h3><p class=\"SQL\">" + EscapedHTML(item.second) + u"</p>";
  return page + u"</body></html>";
}

namespace {

// Characters above 127 count as part of a word, so a keyword joined to an accented letter isn't
// taken for the keyword.
bool IsWordCharacter(char16_t C) {
  return (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || (C >= u'0' && C <= u'9') || C == u'_' || C > 127;
}

bool IsBlank(char16_t C) { return C == u' ' || C == u'\t' || C == u'\r' || C == u'\n'; }

}  // namespace

// Replaces the literal behind the whole word PASSWORD or SIGNATURE, in either case, with '***':
// PASSWORD 'abc' becomes PASSWORD '***'. Words inside quotes or comments are passed over, and text
// outside the replaced literals is copied unchanged.
std::u16string kvtext::MaskSQLSecrets(const std::u16string& Text) {
  const std::vector<TSQLTextPart> parts = SQLTextParts(Text);
  const size_t n = Text.size();
  std::u16string out;
  size_t copied = 0;
  size_t i = 0;
  while (i < n) {
    if (parts[i] != TSQLTextPart::Code || !IsWordCharacter(Text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < n && parts[end] == TSQLTextPart::Code && IsWordCharacter(Text[end])) ++end;
    const std::u16string word = UpperText(Text.substr(i, end - i));
    i = end;
    if (word != u"PASSWORD" && word != u"SIGNATURE") continue;
    size_t p = end;
    // Blanks and comments may stand between the word and its literal; they are kept in the output.
    while (p < n && ((parts[p] == TSQLTextPart::Code && IsBlank(Text[p])) || parts[p] == TSQLTextPart::LineComment ||
                     parts[p] == TSQLTextPart::BlockComment))
      ++p;
    if (p >= n || Text[p] != u'\'') continue;
    // The literal: its quoted run, or the rest of a text that never closes it.
    size_t close = p + 1;
    // Follows touching Quoted runs, so all of 'a''b' is masked and not just its first half. An
    // opening quote still marked Code never closes, and then everything to the end is masked.
    if (parts[p] == TSQLTextPart::Quoted)
      while (close < n && parts[close] == TSQLTextPart::Quoted) ++close;
    else
      close = n;
    out += Text.substr(copied, p - copied) + u"'***'";
    copied = close;
    // Resumes behind the literal, so a later secret in the same text is masked too.
    i = close;
  }
  return out + Text.substr(copied);
}
