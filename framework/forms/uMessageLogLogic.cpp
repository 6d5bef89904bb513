// The message log's text side (see uMessageLogLogic.h).
#include "framework/forms/uMessageLogLogic.h"

#include <algorithm>
#include <cmath>

#include "framework/data/uDB.h"
#include "framework/data/uDBText.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uSystemDB.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbstrings.h"
#include "platform/core/zqbsysutils.h"

// MessageLogDisplayText searches for the class names "SQL" and "Hidden" literally, so renaming
// either here means changing it there as well.
const char16_t kMessageLogStyleSheet[] =
    u"<!-- MESSAGE LOG STYLE SHEET -->\r"
    u"<style type=\"text/css\">\r"
    u"* { font-family: \"Calibri\"; background-color: #CCCCCC; line-height: 110%; padding-left: "
    u"4px; "
    u"margin-top: 2px; margin-bottom: 2px; }\r"
    u"body { background-color: #CCCCCC; }\r"
    u"p { padding-left: 16px; padding-right: 5px; }\r"
    u"a:hover { font-weight: bold; }\r"
    u".Standard { font-size: 12pt; color: black; padding-left: 16px; padding-bottom: 3px; }\r"
    u".SQL { font-family: \"Courier New\"; font-size: 11pt; color: black; background-color: "
    u"#F1D1B1; "
    u"padding-top: 6px; padding-bottom: 6px; margin-left: 4px; margin-right: 12px; }\r"
    u".SectionStart { font-size: 16pt; font-weight: bold; color: #000077; background-color: "
    u"#dddddd; "
    u"border-bottom-right-radius: 35px; margin-top: 12px; margin-bottom: 20px; }\r"
    u".SectionHeading { font-size: 16pt; font-weight: bold; color: #000077; margin-top: 20px; "
    u"margin-bottom: 4px; }\r"
    u".SectionEnd { font-size: 16pt; font-weight: bold; color: #000077; background-color: #dddddd; "
    u"border-top-left-radius: 35px; padding-top: 16px; margin-top: 20px; margin-bottom: 12px; }\r"
    u".Note { font-weight: bold; color: white; background-color: #333333; border-radius: 15px; "
    u"max-width: 75%; "
    u"padding: 12px; margin-left: 20px; }\r"
    u".Success { font-weight: bold; color: rgb(9, 89, 3); padding-top: 6px; padding-bottom: 6px; "
    u"}\r"
    u".MajorSuccess { font-weight: bold; font-size: 14pt; color: rgb(9, 89, 3); display: block; "
    u"border-left: 8px solid rgb(9, 89, 3); }\r"
    u".Error { font-weight: bold; color: rgb(134, 6, 6); background-color: #cebfbe; }\r"
    u".MajorError { font-weight: bold; font-size: 16pt; color: rgb(134, 6, 6); background-color: "
    u"#cebfbe; "
    u"display: block; border-left: 8px solid rgb(134, 6, 6); }\r"
    u".Trying { font-weight: bold; color: rgb(4, 4, 100); }\r"
    u".FileName { font-size: 12pt; color: rgb(9, 49, 3); }\r"
    u".Hidden { font-weight: bold; background-color: #333333; border-radius: 15px; max-width: 75%; "
    u"padding: 12px; "
    u"margin-left: 20px; display: none; }\r"
    u"p:hover + .Hidden { display: block; color: white; transition: opacity 0.5s; }\r"
    u"</style>\r";

std::u16string MessageLogPage(const std::u16string& aStyleSheet, const std::u16string& aLogText) {
  return u"<html>" + aStyleSheet + u"<body>" + aLogText + u"</body></html>";
}

// Works in two passes: first every SQL paragraph gets its nowrap style, then the text is copied to
// out block by block, each Hidden block turning into a title on the last paragraph already copied.
// For example, a paragraph of class "Error" followed by a Hidden block holding "a & b" comes out
// as that paragraph with title="a &amp; b" and no block.
std::u16string MessageLogDisplayText(const std::u16string& aLogText) {
  static const std::u16string kOpen = u"<div class=\"Hidden\">";
  // Statements and plans keep their lines: the panel scrolls sideways.
  static const std::u16string kSQL = u"<p class=\"SQL\">";
  static const std::u16string kSQLShown = u"<p class=\"SQL\" style=\"white-space: nowrap\">";
  std::u16string text = aLogText;
  // The search resumes behind the longer replacement, so each paragraph is handled once and the
  // loop moves forward.
  for (size_t at = text.find(kSQL); at != std::u16string::npos; at = text.find(kSQL, at + kSQLShown.size()))
    text.replace(at, kSQL.size(), kSQLShown);
  std::u16string out;
  out.reserve(text.size());
  size_t pos = 0;
  size_t guard = 0;  // nothing before this offset of out may take a title
  for (size_t at = text.find(kOpen, pos); at != std::u16string::npos;
       at = text.find(kOpen, pos)) {
    // The block ends at its own "</div>": inner blocks are counted.
    size_t depth = 1, k = at + kOpen.size(), closeAt = std::u16string::npos;
    // With "a<div>b</div>c</div>" after the opening tag, depth goes 1, 2, 1, 0 and closeAt ends at
    // the last "</div>". When no "<div" is left, open is npos, which is larger than close, so the
    // closing branch is taken. k moves past the 4 or 6 characters just matched.
    while (depth > 0) {
      const size_t open = text.find(u"<div", k), close = text.find(u"</div>", k);
      if (close == std::u16string::npos) break;
      if (open < close) {
        ++depth;
        k = open + 4;
      } else {
        --depth;
        closeAt = close;
        k = close + 6;
      }
    }
    if (depth > 0) break;  // an unclosed block stays as it stands
    size_t end = k;
    // The line end after a block belongs to it and goes or stays with it.
    if (end < text.size() && text[end] == u'\r') ++end;
    out += text.substr(pos, at - pos);
    // Only a paragraph whose tag starts with a class attribute can take the title; a plain "<p>"
    // is passed over.
    const size_t p = out.rfind(u"<p class=\"");
    if (p == std::u16string::npos || p < guard) {
      out += text.substr(at, end - at);
    } else {
      const std::u16string content =
          text.substr(at + kOpen.size(), closeAt - at - kOpen.size());
      out.insert(out.find(u'>', p), u" title=\"" + kvtext::EscapeHTML(content) + u"\"");
    }
    // A paragraph takes one title at most. Of two Hidden blocks in a row the first becomes the
    // tooltip and the second stays as a block, since the paragraph now lies before guard.
    // Paragraphs inside a block left in place are shut out the same way.
    guard = out.size();
    pos = end;
  }
  // Carries over what follows the last block handled, including an unclosed block and everything
  // after it.
  return out + text.substr(pos);
}

std::u16string SavedMessageLogText(std::u16string& aLogText, int32_t aMaxLength, double Today) {
  // The newest entries stand first, so the cut drops the oldest. The marker comes on top of the
  // limit: with aMaxLength 100, a log of 250 characters becomes its first 99 plus the marker. A
  // limit of 1 or less leaves the marker alone; the max calls keep a negative limit from turning
  // into a huge size_t.
  if (aLogText.size() > size_t(std::max(aMaxLength, 0)))
    aLogText = aLogText.substr(0, size_t(std::max(aMaxLength - 1, 0))) + kMessageLogCutMarker;
  // 25569 is the day number of 1970-01-01 counted from 1899-12-30, and floor drops the time of
  // day: 25569.5 gives day 0, written as "01/01/1970".
  const TCivilDate d = CivilDateOfDay(int64_t(std::floor(Today)) - 25569);
  auto two = [](int64_t n) { return (n < 10 ? u"0" : u"") + Format(u"%d", {int32_t(n)}); };
  const std::u16string date =
      two(d.Day) + u"/" + two(d.Month) + u"/" + Format(u"%d", {int32_t(d.Year)});
  return u"<hr><h4><i>... older, messages saved \"" + date + u"\"...</i></h4><br>" + aLogText;
}

void SaveMessageLog(int32_t aMaxLength) {
  std::u16string text = MessageLog()->LogText();
  // Returning here leaves whatever an earlier save wrote untouched.
  if (text.empty()) return;
  const std::u16string saved = SavedMessageLogText(text, aMaxLength, LocalNow());
  // The running log takes the shortened text without the header, so saving twice in one session
  // does not stack headers. A log loaded again does contain its header, and the next save puts a
  // new one above it.
  MessageLog()->SetLogText(text);
  SystemIniFile()->WriteString(kMessageLogSection, kMessageLogIdent, saved, true);
  TraceMessage(u"Message Log Saved");
}

void LoadMessageLog() {
  if (!DBConnected) return;
  MessageLog()->SetLogText(
      SystemIniFile()->ReadString(kMessageLogSection, kMessageLogIdent, u"", true));
}

void AddToMessageLogFmt(const std::u16string& aFormat, std::initializer_list<Variant> aArgs,
                        bool aPrepend, bool aAutoClose) {
  std::u16string text;
  try {
    text = Format(aFormat, aArgs);
  } catch (const Exception&) {
    // The entry is still logged when Format raises: "%d rows" given a text argument appears as "%d
    // rows".
    text = aFormat;
  }
  AddTextToMessageLog(text, aPrepend, aAutoClose);
}

bool ListConnectedUsers() {
  TkvQuery* q = DBExecQ();
  q->RefreshData(u" SELECT *  FROM SystemDB.Statistics_UserSummary  ORDER BY MemoryUse DESC ");
  // A query that is not active after the refresh is taken to mean the view is missing. A view
  // without rows is no failure: the entry then shows just the column names.
  if (!q->Active()) {
    ShowMessage(
        u"Unable to locate the SystemDB database-view \"Statistics_UserSummary\", please ask your "
        u"administrator to "
        u"add this to your framework.");
    return false;
  }
  std::u16string html = u"<hr><table><tr>";
  for (int32_t i = 0; i < q->FieldCount(); ++i)
    html += u"<td><b>" + kvtext::EscapeHTML(q->Fields(i)->FieldName()) + u"</b></td>";
  html += u"</tr>";
  for (q->First(); !q->Eof(); q->Next()) {
    html += u"<tr>";
    for (int32_t i = 0; i < q->FieldCount(); ++i)
      html += u"<td>" + kvtext::EscapeHTML(q->Fields(i)->AsString()) + u"</td>";
    html += u"</tr>";
  }
  // The rows are all in html by now, so the query can be released before the entry is added and
  // the viewer possibly made.
  q->CloseUnprepare();
  AddToMessageLog(u"Standard", html + u"</table><hr>", u"", u"", true, true);
  return true;
}
