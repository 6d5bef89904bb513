// The editors' completion lists, text templates and the text of an
// editor as HTML (see uEditControlsLogic.h).
#include "framework/controls/uEditControlsLogic.h"

#include <algorithm>

#include "framework/data/uDB.h"
#include "framework/data/uDBText.h"
#include "platform/core/zqbsysutils.h"

// ---- Completion ------------------------------------------------------------------------------

// The trailing blanks belong to the entries.
const std::vector<std::u16string>& DmlSQLCompletions() {
  // The list is built on the first call and lives to the end of the program, so callers may keep
  // the reference. CompletionMatches goes through a list in order, so the order here is the order
  // in which matches come out.
  static const std::vector<std::u16string> list = {
      u"SELECT ",
      u"FROM ",
      u"WHERE ",
      u"HAVING ",
      u"LEFT JOIN ",
      u"GROUP BY ",
      u"ORDER BY ",
      u"RANGE  TO  ",
      u"DISTINCT ",
      u"UNION ALL ",
      u"BETWEEN  AND  ",
      u"BETWEEN DATE [MinDate] AND DATE [MaxDate] ",
      u"COALESCE( ",
      u"COALESCE( , '')",
      u"Current_Date ",
      u"Current_Timestamp ",
      u"[MinDate] ",
      u"[MaxDate] ",
      u"[CurrentUser] ",
      u"[LU <resourcename>] ",
      u"[STR 'Prompt Text'] ",
      u"[BO <tablename>] ",
      u"[LUTypes <fieldname>, <tablename>] ",
      u"[LUStatus <tablename>] ",
      u"[NUM <prompt>] ",
      u"[BOOL ] ",
      u"[LUSTR <resourcename>] ",
      u"INTERVAL '1' YEAR ",
      u"INTERVAL '1' MONTH ",
      u"INTERVAL '1' DAY ",
      u"INTERVAL '1' HOUR ",
      u"INTERVAL '1' SECOND ",
  };
  return list;
}

// "SecurityLevelDelete=10 " stands twice in the list.
const std::vector<std::u16string>& DdlSQLCompletions() {
  // The CONSTRAINT entry is written as two adjacent literals that the language joins into one. A
  // comma between them would split it into two broken entries.
  static const std::vector<std::u16string> list = {
      u"GENERATED ALWAYS AS ",
      u"COMPUTED ALWAYS AS ",
      u"DEFAULT ",
      u"DEFAULT Current_Date ",
      u"DEFAULT Current_Timestamp ",
      u"DECLARE ",
      u"VARCHAR(30) ",
      u"VARCHAR(200) ",
      u"VARCHAR(500) ",
      u"BOOLEAN ",
      u"BOOLEAN DEFAULT true NOT NULL ",
      u"BOOLEAN DEFAULT false NOT NULL ",
      u"DEFAULT true NOT NULL ",
      u"DEFAULT false NOT NULL ",
      u"INTEGER ",
      u"FLOAT(7, 2) DEFAULT 0 NOT NULL ",
      u"FLOAT(7, 2) ",
      u"DECIMAL(19, 4) DEFAULT 0 NOT NULL",
      u"DECIMAL(19, 4) ",
      u"TIMESTAMP ",
      u"RETURN ",
      u"RETURN Result;",
      u"CONSTRAINT \"<fieldname>\" FOREIGN KEY (\"<fieldname>\") REFERENCES \"<tablename>\" "
      u"(\"ID\") ",
      u"DECLARE Crsr CURSOR FOR Stmt; ",
      u"Crsr CURSOR FOR Stmt; ",
      u"OPEN Crsr ",
      u"OPEN Crsr USING ",
      u"CLOSE Crsr; ",
      u"PREPARE Stmt USING ",
      u"CREATE TABLE ",
      u"ALTER TABLE ",
      u"DROP TABLE ",
      u"RENAME TABLE  TO ",
      u"CREATE FUNCTION ",
      u"ALTER FUNCTION ",
      u"DROP FUNCTION ",
      u"RENAME FUNCTION  TO ",
      u"CREATE INDEX ",
      u"ALTER INDEX ",
      u"DROP INDEX ",
      u"RENAME INDEX  TO ",
      u"CREATE PROCEDURE ",
      u"ALTER PROCEDURE ",
      u"DROP PROCEDURE ",
      u"RENAME PROCEDURE  TO ",
      u"CREATE STORE ",
      u"ALTER STORE ",
      u"DROP STORE ",
      u"RENAME STORE  TO ",
      u"CREATE VIEW ",
      u"ALTER VIEW ",
      u"DROP VIEW ",
      u"RENAME VIEW  TO ",
      u"ADD COLUMN ",
      u"ALTER COLUMN ",
      u"DROP COLUMN ",
      u"RENAME COLUMN  TO ",
      u"ADD CONSTRAINT ",
      u"ALTER CONSTRAINT ",
      u"DROP CONSTRAINT ",
      u"RENAME CONSTRAINT ",
      u"DELETE FROM ",
      u"UPDATE ",
      u"EXCEPTION RAISE ERROR CODE 20001 MESSAGE ' ",
      u"EXECUTE IMMEDIATE ",
      u"FETCH FIRST FROM Crsr(') INTO ",
      u"FETCH NEXT FROM Crsr(') INTO ",
      u"PREPARE Stmt FROM",
      u"OPEN Crsr USING",
      u"DESCRIPTION '' ",
      u"DESCRIPTION '[Properties]' ",
      u"DESCRIPTION 'Parent' ",
      u"DESCRIPTION 'Default' ",
      u"DESCRIPTION 'Distinct' ",
      u"DESCRIPTION 'ReuseLast' ",
      u"DESCRIPTION 'Dependent, <resourcename>, <masterfield>, <optionalmastertable>' ",
      u"DESCRIPTION 'Custom, <mastertable>, resourcename>' ",
      u"DESCRIPTION 'CurrentUser' ",
      u"ReuseLast=1 ",
      u"CurrentUser=1 ",
      u"SecurityLevelEdit=10 ",
      u"SecurityLevelDelete=10 ",
      u"SecurityLevelDelete=10 ",
      u"OnlyAuthorEdits=1 ",
      u"OnlyAuthorDeletes=1 ",
      u"LockIfCompleteSecurityLevel=101 ",
      u"AddForecasts=1 ",
      u"AddDuplicateRecord=1 ",
      u"AddDataExport=1 ",
      u"Information.Stores ",
      u"Information.Tables ",
      u"Information.TableColumns ",
      u"Information.Triggers ",
      u"Information.Functions ",
      u"Information.Procedures ",
      u"Configuration.ServerSession ",
      u"Configuration.LoggedStatements ",
      u"Configuration.LogEvents ",
      u"Configuration.Databases ",
      u"Configuration.Jobs ",
      u"Configuration.Files ",
  };
  return list;
}

void FillDmlSQL(std::vector<std::u16string>& aList) {
  // Entries are appended, so what the caller already holds in aList stays in front, and calling
  // this twice doubles them.
  const auto& dml = DmlSQLCompletions();
  aList.insert(aList.end(), dml.begin(), dml.end());
}

void FillDdlSQL(std::vector<std::u16string>& aList) {
  // The data-statement words go in first, so they also come first among the matches of
  // CompletionMatches.
  FillDmlSQL(aList);
  const auto& ddl = DdlSQLCompletions();
  aList.insert(aList.end(), ddl.begin(), ddl.end());
}

void FillSchemaSQL(std::vector<std::u16string>& aList) {
  // Without a connection aList is left as it was; the fixed words of the other fill functions do
  // not depend on the database.
  if (!DBConnected) return;
  static const struct {
    const char16_t* SQL;
    // The text put after each name takes the place of the trailing blank that the fixed entries
    // carry. Column names get a comma and a blank, so that a column list can be typed on.
    const char16_t* After;
  } kQueries[] = {
      {u" SELECT Name FROM Information.Tables ", u" "},
      {u" SELECT DISTINCT Name FROM Information.TableColumns ", u", "},
      {u" SELECT DISTINCT Name FROM Information.Functions ", u" "},
      {u" SELECT DISTINCT Name FROM Information.Views ", u" "},
  };
  // One query object serves all four statements in turn, so each must be finished with before the
  // next SQL is given to it.
  TkvQuery* q = DBExecQ();
  for (const auto& query : kQueries) {
    q->RefreshData(query.SQL);
    // A statement that did not open adds no names, and the loop still goes on to the next one.
    if (q->Active())
      for (q->First(); !q->Eof(); q->Next())
        aList.push_back(q->Fields(0)->AsString() + query.After);
    // This stands outside the check above, so the shared query is released whether or not it
    // opened, and is not left holding the last catalogue statement.
    q->CloseUnprepare();
  }
}

// The empty body keeps the same signature as the other fill functions; aList is not touched.
void FillPascal(std::vector<std::u16string>& /*aList*/) {}

std::vector<std::u16string> CompletionMatches(const std::vector<std::u16string>& aList,
                                              const std::u16string& aWord) {
  std::vector<std::u16string> matches;
  // compare looks at no more than the first aWord.size() characters and copes with a shorter
  // entry, which then simply differs. An empty aWord equals the empty start of each entry, so the
  // whole list comes back.
  for (const std::u16string& entry : aList)
    if (entry.compare(0, aWord.size(), aWord) == 0) matches.push_back(entry);
  return matches;
}

// ---- Templates -------------------------------------------------------------------------------

const std::vector<std::u16string>& DefaultSQLTemplates() {
  // InsertTemplate removes each "?" of a template, so an entry cannot put a literal question mark
  // into the text. Only the first one places the caret.
  static const std::vector<std::u16string> list = {
      u"SELECT \r  ? \r\nFROM \rWHERE ",
      u"  LEFT JOIN ? ON ( = .ID) \r",
      u"GROUP BY ?\r",
      u"HAVING ?\r",
      u"-",
      u"COALESCE(? , 0) AS \"\",  \r",
      u"IF(? THEN  ELSE ) AS \"\", \r",
      u"CAST(? AS ) AS \"\", \r",
      u"EXTRACT(? FROM ) AS \"\",  \r",
      u"REPLACE('?' WITH '' IN  ) AS \"\",  \r",
      u"SUBSTRING(? FROM  FOR ) AS \"\",  \r",
      u"-",
      u"WHERE ?DateDone BETWEEN DATE [MinDate] AND DATE [MaxDate] \r",
      u"WHERE ?DateDone >= Current_Date - INTERVAL '1' MONTH \r",
      u"WHERE (?DateDone BETWEEN CAST([MinDate] AS TIMESTAMP) AND CAST([MaxDate] AS TIMESTAMP)",
      u"WHERE ?TimeDone >= Current_Timestamp - INTERVAL '1' MONTH  \r",
      u"WHERE ?ID = %d  \r",
      u"WHERE ?ID IN   \r      (SELECT \r       FROM \r      )",
      u"-",
      u"CREATE PROCEDURE \"?\" (IN aID INTEGER)\rBEGIN\r\rEND",
      u"   DECLARE Crsr CURSOR FOR Stmt;",
      u"   DECLARE Result VARCHAR; ",
      u" CREATE TABLE \"?\" \r( \r\"ID\" INTEGER DEFAULT UID() NOT NULL, \rCONSTRAINT "
      u"\"PrimaryKey\" PRIMARY KEY (\"ID\"), \r)",
  };
  return list;
}

const std::vector<std::u16string>& DefaultHTMLTemplates() {
  // The "?" may stand inside a tag: in the image entry the caret lands right after "ID=", ready
  // for the number. The table entry is again several literals joined into one.
  static const std::vector<std::u16string> list = {
      u"\r<p>?&nbsp;</p>\r",
      u"<h1>?&nbsp;</h1>\r",
      u"<h2>?&nbsp;</h2>\r",
      u"<h3>?&nbsp;</h3>\r",
      u"<h4>?&nbsp;</h4>\r",
      u"-",
      u"<p class=\"tip\">?&nbsp;</p>\r",
      u"<p class=\"ImgCaption\">?&nbsp;</p>\r",
      u"<p class=\"SQLScript\">?v</p>\r",
      u"-",
      u"<p><img src=\"ID=?\">&nbsp;</p>\r",
      u"<table "
      u"class=\"TwoColTable\"><tbody>\r<tr><td><p>?&nbsp;</p></td>\r<td><p>&nbsp;</p></td></tr>\r</"
      u"tbody></table>\r\r",
      u"<tr><td><p>?&nbsp;</p></td>\r<td><p>&nbsp;</p></td></tr>\r",
      u"<ol>\r<li>?&nbsp;</li>\r</ol>\r",
      u"<ul>\r<li>?&nbsp;</li>\r</ul>\r",
  };
  return list;
}

const std::vector<std::u16string>& DefaultPascalTemplates() {
  // No entry here has a "?", so InsertTemplate takes its way without a mark for all of them.
  static const std::vector<std::u16string> list = {
      u"for i:= 0 to  do \r  begin \r    \r  end; \r",
      u"for i:= 0 to DM.RecordCount - 1 do \r  begin \r    \r    Q.Next;\r  end; \r",
      u"Q.FieldByName('').AsString \r",
      u"Q.FieldByName('').AsFloat \r",
      u"Q.FieldByName('').AsInteger \r",
      u"Q.FieldByName('').AsDateTime \r",
      u"RunSQL('') \r",
      u"RunSQL(' UPDATE ') \r      SET  = \r      WHERE ID = ",
  };
  return list;
}

std::u16string TemplateCaption(const std::u16string& aTemplate) {
  // The separator must leave here first, or it would come out as "- ..." and no longer be
  // recognisable as one.
  if (aTemplate == u"-") return aTemplate;
  std::u16string text = aTemplate;
  text.erase(std::remove(text.begin(), text.end(), u'?'), text.end());
  // The marks are gone before the cut, so they do not use up any of the 29 characters. The dots
  // follow even when nothing was cut: "GROUP BY ?\r" gives "GROUP BY ", the CR and " ...". A
  // caption thus has at most 33 characters.
  return text.substr(0, kTemplateCaptionLength) + u" ...";
}

TkvTemplateInsertion InsertTemplate(const std::u16string& aText, int32_t aCaret,
                                    const std::u16string& aTemplate) {
  // A caret before the start or past the end is brought back into the text, so both substr calls
  // below get a valid position.
  const size_t at = size_t(std::clamp<int32_t>(aCaret, 0, int32_t(aText.size())));
  const size_t mark = aTemplate.find(u'?');
  // The position is 1-based so that 0 can stand for "no mark". It is taken from the template
  // before the marks are removed; nothing is removed ahead of the first mark, so it also holds for
  // the inserted text.
  const int32_t q = mark == std::u16string::npos ? 0 : int32_t(mark) + 1;
  std::u16string inserted = aTemplate;
  inserted.erase(std::remove(inserted.begin(), inserted.end(), u'?'), inserted.end());
  TkvTemplateInsertion result;
  result.Text = aText.substr(0, at) + inserted + aText.substr(at);
  // With the text "ab", caret 1 and template "X?Y", Q is 2, the text becomes "aXYb" and the caret
  // 1 + 2 - 1 = 2, between X and Y. Without a mark the sum is one less than the insertion offset,
  // which at offset 0 would be -1; max keeps it at 0.
  result.Caret = std::max(0, int32_t(at) + q - 1);
  return result;
}

// ---- Text as HTML ----------------------------------------------------------------------------

std::u16string TextAsHTML(const std::u16string& aText) {
  // Escaping has to come before the line breaks are replaced, or the angle brackets of the "<br/>"
  // tags would be escaped as well.
  std::u16string body = kvtext::EscapeHTML(aText, false);
  // Only the CR is replaced; the LF of a CR LF pair stays in the text behind the tag.
  body = kvtext::Replaced(body, u"\r", u"<br/>");
  return u"<font face=\\\"Consolas\\\" color=\\\"Green\\\">" + body + u"</font>";
}

// ---- Error positions -------------------------------------------------------------------------

namespace {

// The length of the line break at aText[i] (0 when none).
size_t LineBreakAt(const std::u16string& aText, size_t i) {
  // A CR looks ahead for its LF, so that the pair counts as one break of length 2 and not as two
  // lines. The caller must pass an i inside the text.
  if (aText[i] == u'\r') return i + 1 < aText.size() && aText[i + 1] == u'\n' ? 2 : 1;
  return aText[i] == u'\n' ? 1 : 0;
}

}  // namespace

int32_t OffsetOfLineColumn(const std::u16string& aText, int32_t aLine, int32_t aColumn) {
  size_t at = 0;
  for (int32_t line = 1; line < aLine; ++line) {
    while (at < aText.size() && LineBreakAt(aText, at) == 0) ++at;
    if (at >= aText.size()) return int32_t(aText.size());
    at += LineBreakAt(aText, at);
  }
  // The walk stops at the break or at the end of the text, so a column that is too large never
  // runs into the next line. Columns below 1 give the line's start.
  for (int32_t column = 1; column < aColumn && at < aText.size() && LineBreakAt(aText, at) == 0; ++column) ++at;
  return int32_t(at);
}

void LineColumnOfOffset(const std::u16string& aText, int32_t aOffset, int32_t& aLine, int32_t& aColumn) {
  aLine = 1;
  aColumn = 1;
  // A negative offset counts as 0 and one past the end as the text's length, so the loop never
  // reads outside the text.
  const size_t end = std::min(size_t(std::max(aOffset, 0)), aText.size());
  for (size_t i = 0; i < end;) {
    const size_t brk = LineBreakAt(aText, i);
    if (brk == 0) {
      ++aColumn;
      ++i;
    } else if (i + brk > end) {
      // Between the CR and the LF of one break: still on its line.
      ++aColumn;
      // This happens only when end lies one past the CR, so i now equals end and the loop stops
      // before the LF could be counted as a break of its own.
      ++i;
    } else {
      ++aLine;
      aColumn = 1;
      i += brk;
    }
  }
}

TkvRunPieceLocator::TkvRunPieceLocator(const std::u16string& aSQL, bool aScript) {
  if (!aScript) {
    FRun = aSQL;
    // FSource must have one entry for each character of FRun. Here nothing is left out, so each
    // character maps to its own offset.
    for (size_t i = 0; i < aSQL.size(); ++i) FSource.push_back(int32_t(i));
    return;
  }
  // What the run cutter keeps: code and quoted text, no comment.
  const std::vector<kvtext::TSQLTextPart> parts = kvtext::SQLTextParts(aSQL);
  // The loop relies on parts holding one kind for each character of aSQL. If in seven characters
  // only the first and last are kept, FRun has two characters and FSource is {0, 6}.
  for (size_t i = 0; i < aSQL.size(); ++i)
    if (parts[i] == kvtext::TSQLTextPart::Code || parts[i] == kvtext::TSQLTextPart::Quoted) {
      FRun += aSQL[i];
      FSource.push_back(int32_t(i));
    }
}

int32_t TkvRunPieceLocator::Locate(const std::u16string& aPiece) {
  // The search starts behind the piece found last, so two equal statements in a script are found
  // at their own places. The pieces must therefore be passed in the order they run.
  const size_t at = FRun.find(aPiece, FNext);
  if (at == std::u16string::npos) {
    // The old piece is forgotten, so ErrorOffset answers -1 rather than a place in the wrong
    // statement. FNext stays as it was, so a later piece can still be found.
    FPieceStart = -1;
    FPiece.clear();
    return -1;
  }
  FPieceStart = int32_t(at);
  FPiece = aPiece;
  FNext = at + aPiece.size();
  // An empty piece can be found at the very end of FRun, where FSource has no entry; the answer is
  // then the offset behind the last kept character.
  return at < FSource.size() ? FSource[at] : int32_t(FSource.empty() ? 0 : FSource.back() + 1);
}

int32_t TkvRunPieceLocator::ErrorOffset(int32_t aLine, int32_t aColumn) const {
  if (FPieceStart < 0) return -1;
  const size_t at = size_t(FPieceStart) + size_t(OffsetOfLineColumn(FPiece, aLine, aColumn));
  if (at < FSource.size()) return FSource[at];
  // An error reported at the end of the last piece has no character of its own; it is placed just
  // behind the last kept one.
  return FSource.empty() ? 0 : FSource.back() + 1;
}

// ---- Per-field emphasis --------------------------------------------------------------------

std::u16string EmphasisSection(const std::u16string& aTableName, const std::u16string& aFieldName) {
  if (aTableName.empty() || aFieldName.empty()) return {};
  return aTableName + aFieldName;
}

int32_t ToggleEmphasisColour(int32_t aCurrent, int32_t aEmphasis) {
  return aCurrent == aEmphasis ? kEmphasisWhite : aEmphasis;
}

// ---- Conditional formatting ----------------------------------------------------------------

bool ConditionalEmphasis(TConditionalFormatType aType, double aValue, double aLow, double aHigh) {
  switch (aType) {
    case cftBelow: return aValue < aLow;
    case cftAbove: return aValue > aHigh;
    // With limits 10 and 20, cftBetween emphasises 5 and 25 but not 10, 15 or 20, while cftOutside
    // below emphasises 15. The names read the other way round, so go by the comparisons when
    // changing either.
    case cftBetween: return aValue > aHigh || aValue < aLow;
    case cftOutside: return aLow < aValue && aValue < aHigh;
  }
  // Reached only when aType holds a number that is none of the four enumerators.
  return false;
}

namespace {
std::u16string TrimmedEditorText(const std::u16string& aText) {
  // Only blanks and tabs are cut, so a line break at either end stays and makes the conversions
  // fail. A text of blanks alone becomes empty.
  size_t b = 0, e = aText.size();
  while (b < e && (aText[b] == u' ' || aText[b] == u'\t')) ++b;
  while (e > b && (aText[e - 1] == u' ' || aText[e - 1] == u'\t')) --e;
  return aText.substr(b, e - b);
}
bool EditorDigits(const std::u16string& t, size_t& i, size_t aCount, int32_t& aValue) {
  // Reads exactly aCount digits and moves i behind them, so the caller goes on with the next
  // separator. A shorter number such as the "1" in "2024-1-05" fails on the character after it.
  aValue = 0;
  for (size_t n = 0; n < aCount; ++n, ++i) {
    if (i >= t.size() || t[i] < u'0' || t[i] > u'9') return false;
    aValue = aValue * 10 + (t[i] - u'0');
  }
  return true;
}
}  // namespace

bool TryEditorNumber(const std::u16string& aText, double& aValue) {
  const std::u16string t = TrimmedEditorText(aText);
  // The form is checked by hand before std::stod sees the text, because stod would also accept
  // "nan", "inf" and hexadecimal numbers.
  size_t i = 0;
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) ++i;
  // Digits before and after the point are counted together, so "5." and ".5" are numbers, while a
  // lone "." or sign is not.
  size_t digits = 0;
  while (i < t.size() && t[i] >= u'0' && t[i] <= u'9') ++i, ++digits;
  if (i < t.size() && t[i] == u'.') {
    ++i;
    while (i < t.size() && t[i] >= u'0' && t[i] <= u'9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
    ++i;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) ++i;
    size_t exp = 0;
    while (i < t.size() && t[i] >= u'0' && t[i] <= u'9') ++i, ++exp;
    if (exp == 0) return false;
  }
  // Anything left over fails the text: "1,000" stops at the comma.
  if (i != t.size()) return false;
  // At this point the text holds only digits, signs, a point and an exponent letter, so narrowing
  // the characters to char loses nothing.
  std::string ascii(t.begin(), t.end());
  try {
    size_t used = 0;
    aValue = std::stod(ascii, &used);
    // stod takes its decimal point from the C locale and may stop early, so a result counts only
    // if the whole text was used. A number beyond double's range, such as "1e999", makes it throw
    // and gives false. aValue may already be written when false comes back.
    return used == ascii.size();
  } catch (...) {
    return false;
  }
}

bool TryEditorDate(const std::u16string& aText, double& aValue) {
  const std::u16string t = TrimmedEditorText(aText);
  size_t i = 0;
  int32_t y = 0, m = 0, d = 0, hh = 0, nn = 0, ss = 0;
  // The order of the conditions matters: each length check stands before the t[i++] that reads and
  // passes a separator, and each step starts where the one before left i.
  if (!EditorDigits(t, i, 4, y) || i >= t.size() || t[i++] != u'-' || !EditorDigits(t, i, 2, m) || i >= t.size() ||
      t[i++] != u'-' || !EditorDigits(t, i, 2, d))
    return false;
  // The time is optional, but once anything follows the day it must be one blank with hours and
  // minutes; only the seconds may then be missing.
  if (i < t.size()) {
    if (t[i++] != u' ' || !EditorDigits(t, i, 2, hh) || i >= t.size() || t[i++] != u':' || !EditorDigits(t, i, 2, nn))
      return false;
    if (i < t.size() && (t[i++] != u':' || !EditorDigits(t, i, 2, ss))) return false;
    if (i != t.size() || hh > 23 || nn > 59 || ss > 59) return false;
  }
  if (m < 1 || m > 12 || d < 1) return false;
  static const int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // Only February gets the extra day. 2000 is a leap year through the rule of 400 and 1900 is not,
  // so "1900-02-29" fails.
  if (d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return false;
  // Days from the civil date (1970-01-01 is day 25569 of the count).
  const int32_t yy = y - (m <= 2 ? 1 : 0);
  const int32_t era = (yy >= 0 ? yy : yy - 399) / 400;
  const int32_t yoe = yy - era * 400;
  const int32_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A block of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01 era is 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 = 0.
  const int64_t days1970 = int64_t(era) * 146097 + doe - 719468;
  // The time is added as a fraction of a day: "1970-01-01 12:00" gives 25569.5.
  aValue = double(days1970 + 25569) + (hh * 3600 + nn * 60 + ss) / 86400.0;
  return true;
}

bool ConditionalTextEmphasis(TConditionalFormatType aType, const std::u16string& aText, bool aIsDate, double aLow,
                             double aHigh) {
  double v = 0;
  // The text is converted by the field's kind, and aLow and aHigh must be on the same scale: for
  // dates the day count of TryEditorDate.
  if (!(aIsDate ? TryEditorDate(aText, v) : TryEditorNumber(aText, v))) return false;
  return ConditionalEmphasis(aType, v, aLow, aHigh);
}

// ---- Opening files from fields -------------------------------------------------------------

std::u16string MissingFileMessage(const std::u16string& aFileName) {
  return u"File \"" + aFileName + u"\" does not exist or file-name field is blank";
}

// ---- Tags in long texts ----------------------------------------------------------------------

std::vector<TkvTextTag> CollectTextTags(const std::u16string& aText) {
  std::vector<TkvTextTag> tags;
  // The search resumes one character after the "[" and not after its "]", so "[a[b]" gives "[a[b]"
  // at 1 and "[b]" at 3.
  for (size_t open = aText.find(u'['); open != std::u16string::npos; open = aText.find(u'[', open + 1)) {
    const size_t close = aText.find(u']', open);
    // With no "]" behind this "[" there is none behind a later one either, so the search can end.
    if (close == std::u16string::npos) break;
    std::u16string tag = aText.substr(open, close - open + 1);
    // A tag longer than the limit loses its end, its "]" included, so a stored text does not
    // always close.
    if (tag.size() > kTextTagLength) tag.resize(kTextTagLength);
    tags.push_back({tag, int32_t(open) + 1});
  }
  return tags;
}

bool ParseRecordTag(const std::u16string& aSelection, const std::function<bool(const std::u16string&)>& aIsTable,
                    std::u16string& aTable, int32_t& aID) {
  std::u16string s = aSelection;
  if (const size_t open = s.find(u'['); open != std::u16string::npos) s.erase(open, 1);
  if (const size_t close = s.find(u']'); close != std::u16string::npos) s.erase(close, 1);
  // The first blank divides the text: "[Orders 42]" gives the table "Orders" and 42. A table name
  // with a blank in it fails, since the rest is then no number, and so does a second blank before
  // the number.
  const size_t blank = s.find(u' ');
  if (blank == std::u16string::npos) return false;
  const std::u16string table = s.substr(0, blank);
  const std::u16string number = s.substr(blank + 1);
  if (table.empty() || number.empty()) return false;
  size_t i = number[0] == u'-' || number[0] == u'+' ? 1 : 0;
  // A sign alone is no number.
  if (i >= number.size()) return false;
  int64_t v = 0;
  for (; i < number.size(); ++i) {
    if (number[i] < u'0' || number[i] > u'9') return false;
    v = v * 10 + (number[i] - u'0');
    // Checking after each digit keeps v small enough that the next multiplication cannot overflow,
    // however long the text is. The limit applies before the sign, so -2147483648 is refused too.
    if (v > INT32_MAX) return false;
  }
  if (number[0] == u'-') v = -v;
  // The table check comes last, so aIsTable is called only for a well-formed selection; an empty
  // function counts as "no table". aTable and aID are untouched whenever the result is false.
  if (!aIsTable || !aIsTable(table)) return false;
  aTable = table;
  aID = int32_t(v);
  return true;
}

std::u16string TextOfFileBytes(const std::string& aBytes) {
  size_t start = aBytes.size() >= 3 && uint8_t(aBytes[0]) == 0xEF && uint8_t(aBytes[1]) == 0xBB &&
                         uint8_t(aBytes[2]) == 0xBF
                     ? 3
                     : 0;
  // Strict UTF-8: every sequence well formed, no surrogates, no overlong forms.
  std::u16string out;
  bool ok = true;
  for (size_t i = start; i < aBytes.size() && ok;) {
    const uint8_t b = uint8_t(aBytes[i]);
    uint32_t cp = 0;
    size_t n = 0;
    // The lead byte tells how many bytes follow (n) and gives the top bits of the character. A
    // continuation byte in this place, or one from 0xF8 up, ends the UTF-8 reading.
    if (b < 0x80) cp = b, n = 0;
    else if ((b & 0xE0) == 0xC0) cp = b & 0x1F, n = 1;
    else if ((b & 0xF0) == 0xE0) cp = b & 0x0F, n = 2;
    else if ((b & 0xF8) == 0xF0) cp = b & 0x07, n = 3;
    else { ok = false; break; }
    for (size_t k = 1; k <= n; ++k) {
      // A sequence cut off by the end of the bytes fails here as well. For E2 82 AC the value
      // grows from 0x2 over 0x82 to 0x20AC.
      if (i + k >= aBytes.size() || (uint8_t(aBytes[i + k]) & 0xC0) != 0x80) { ok = false; break; }
      cp = (cp << 6) | (uint8_t(aBytes[i + k]) & 0x3F);
    }
    if (!ok) break;
    // The smallest character that needs n following bytes; a smaller value is an overlong form,
    // such as C0 80 for 0.
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ok = false; break; }
    // Characters above 0xFFFF need two UTF-16 units: 0x1F600 less 0x10000 is 0xF600, which gives
    // 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
    i += n + 1;
  }
  if (ok) return out;
  // One bad sequence turns the whole text to Latin-1, so what was decoded before it must be
  // dropped or it would stand there twice.
  out.clear();
  // Each byte becomes the character of the same number, so this way cannot fail: a lone E9 at the
  // end gives U+00E9. It also begins at start, behind a byte-order mark.
  for (size_t i = start; i < aBytes.size(); ++i) out += char16_t(uint8_t(aBytes[i]));
  return out;
}
