// The editors' completion lists, templates, template captions and insertion,
// and the text as HTML; the catalogue list on the framework fixture.
#include "framework/controls/uEditControlsLogic.h"
#include "framework/data/uStatementRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/ukvframeworkfixture.h"

namespace {

using kvtest::U8;
using Texts = std::vector<std::u16string>;

// Compares whole entries, so a missing or extra trailing blank counts as a different entry.
size_t Occurrences(const Texts& L, const std::u16string& S) {
  return size_t(std::count(L.begin(), L.end(), S));
}

// The counts 32 and 101 are part of the contract: the combined list below must come to 133, and
// the editor tests address entries by their index in it. Adding or removing an entry means
// changing the numbers here and there.
TEST(EditControlsLogic, CompletionListsHoldTheirEntriesWithTrailingBlanks) {
  const Texts& dml = DmlSQLCompletions();
  const Texts& ddl = DdlSQLCompletions();
  ASSERT_EQ(dml.size(), 32u);
  ASSERT_EQ(ddl.size(), 101u);
  EXPECT_EQ(dml.front(), u"SELECT ");
  EXPECT_EQ(dml.back(), u"INTERVAL '1' SECOND ");
  EXPECT_EQ(ddl.front(), u"GENERATED ALWAYS AS ");
  EXPECT_EQ(ddl.back(), u"Configuration.Files ");
  // Entries as written: inner and trailing blanks, quotes, none missing.
  for (const std::u16string& e :
       {u"RANGE  TO  ", u"BETWEEN  AND  ", u"COALESCE( , '')", u"[LU <resourcename>] ",
        u"[STR 'Prompt Text'] ", u"[BO <tablename>] ", u"[LUTypes <fieldname>, <tablename>] ",
        u"[LUStatus <tablename>] ", u"[NUM <prompt>] ", u"[BOOL ] ",
        u"[LUSTR <resourcename>] "})
    EXPECT_EQ(Occurrences(dml, e), 1u) << U8(e);
  // "OPEN Crsr USING" is listed with and without its trailing blank. Both are entries of their
  // own, and each must be found exactly once.
  for (const std::u16string& e :
       {u"DECIMAL(19, 4) DEFAULT 0 NOT NULL", u"RETURN Result;", u"PREPARE Stmt FROM",
        u"OPEN Crsr USING", u"OPEN Crsr USING ",
        u"CONSTRAINT \"<fieldname>\" FOREIGN KEY (\"<fieldname>\") REFERENCES \"<tablename>\" "
        u"(\"ID\") ",
        u"EXCEPTION RAISE ERROR CODE 20001 MESSAGE ' ", u"FETCH FIRST FROM Crsr(') INTO ",
        u"RENAME CONSTRAINT ", u"DESCRIPTION 'Custom, <mastertable>, resourcename>' ",
        u"LockIfCompleteSecurityLevel=101 "})
    EXPECT_EQ(Occurrences(ddl, e), 1u) << U8(e);
  // This entry stands in the list twice, so removing duplicates would fail here and would also
  // shift the indexes behind it.
  EXPECT_EQ(Occurrences(ddl, u"SecurityLevelDelete=10 "), 2u);
  EXPECT_EQ(Occurrences(ddl, u"SecurityLevelEdit=10 "), 1u);

  Texts list;
  FillDdlSQL(list);
  ASSERT_EQ(list.size(), 133u);
  EXPECT_TRUE(std::equal(dml.begin(), dml.end(), list.begin()))
      << "the data-statement entries come first";
  // The list still holds the 133 entries from before, and the count must be the same afterwards.
  FillPascal(list);
  EXPECT_EQ(list.size(), 133u);
}

// The expected matches stand in list order. "DEFAULT " also matches the entry equal to it, while
// "DECIMAL(19, 4) DEFAULT 0 NOT NULL" stays out because the word is not at its start.
TEST(EditControlsLogic, CompletionMatchesAreCaseSensitivePrefixes) {
  Texts list;
  FillDdlSQL(list);
  struct TCase {
    std::u16string Word;
    Texts Expected;
  } cases[] = {
      {u"SEL", {u"SELECT "}},
      {u"sel", {}},
      {u"[LU",
       {u"[LU <resourcename>] ", u"[LUTypes <fieldname>, <tablename>] ",
        u"[LUStatus <tablename>] ", u"[LUSTR <resourcename>] "}},
      {u"DEFAULT ",
       {u"DEFAULT ", u"DEFAULT Current_Date ", u"DEFAULT Current_Timestamp ",
        u"DEFAULT true NOT NULL ", u"DEFAULT false NOT NULL "}},
      {u"Information.T",
       {u"Information.Tables ", u"Information.TableColumns ", u"Information.Triggers "}},
  };
  for (const TCase& c : cases) EXPECT_EQ(CompletionMatches(list, c.Word), c.Expected) << U8(c.Word);
}

// The "-" entries are separators and count towards the sizes, so an index into a list is also a
// position in the template menu.
TEST(EditControlsLogic, TemplateListsAndCaptions) {
  const Texts& sql = DefaultSQLTemplates();
  const Texts& html = DefaultHTMLTemplates();
  const Texts& script = DefaultPascalTemplates();
  ASSERT_EQ(sql.size(), 23u);
  ASSERT_EQ(html.size(), 15u);
  ASSERT_EQ(script.size(), 8u);
  EXPECT_EQ(Occurrences(sql, u"-"), 3u);
  EXPECT_EQ(Occurrences(html, u"-"), 2u);
  EXPECT_EQ(sql[2], u"GROUP BY ?\r");
  EXPECT_EQ(sql[16], u"WHERE ?ID = %d  \r");
  EXPECT_EQ(html[8], u"<p class=\"SQLScript\">?v</p>\r");
  EXPECT_EQ(
      html[11],
      u"<table "
      u"class=\"TwoColTable\"><tbody>\r<tr><td><p>?&nbsp;</p></td>\r<td><p>&nbsp;</p></td></tr>\r"
      u"</tbody></table>\r\r");
  // No script template has a caret mark, which is why inserting one takes the path without a mark.
  EXPECT_TRUE(std::none_of(script.begin(), script.end(), [](const std::u16string& t) {
    return t.find(u'?') != std::u16string::npos;
  }));
  struct TCase {
    std::u16string Template, Caption;
  } cases[] = {
      {u"-", u"-"},
      {sql[0], u"SELECT \r   \r\nFROM \rWHERE  ..."},
      {sql[2], u"GROUP BY \r ..."},
      {sql[22], u" CREATE TABLE \"\" \r( \r\"ID\" INT ..."},
      {html[0], u"\r<p>&nbsp;</p>\r ..."},
      {script[1], u"for i:= 0 to DM.RecordCount - ..."},
      {script[7], u"RunSQL(' UPDATE ') \r      SET ..."},
  };
  // A caption is the template without its "?" and with " ..." added, line breaks kept; a separator
  // stays a bare "-". The captions of sql[22], script[1] and script[7] each keep 29 characters
  // before the " ...".
  for (const TCase& c : cases) EXPECT_EQ(TemplateCaption(c.Template), c.Caption) << U8(c.Template);
}

// The new caret is the insertion point plus the position of the first "?" in the template: 16 + 9
// = 25 in the second case. All marks are dropped from the text, so "X?Y?" at 1 gives "AXYB" with
// the caret at 2. Without a mark the caret is 3 - 1 = 2, and at 0 it stays 0 instead of going
// negative. A caret past the end, 9 in "ab", is taken as 2.
TEST(EditControlsLogic, InsertingATemplatePutsTheCaretAtItsMark) {
  struct TCase {
    std::u16string Text;
    int32_t Caret;
    std::u16string Template, Expected;
    int32_t ExpectedCaret;
  } cases[] = {
      {u"", 0, u"GROUP BY ?\r", u"GROUP BY \r", 9},
      {u"SELECT * FROM T\r", 16, u"GROUP BY ?\r", u"SELECT * FROM T\rGROUP BY \r", 25},
      {u"AB", 1, u"X?Y?", u"AXYB", 2},
      // Without a mark the caret ends one character before the insertion.
      {u"abc", 3, u"RunSQL('') \r", u"abcRunSQL('') \r", 2},
      {u"", 0, u"RunSQL('') \r", u"RunSQL('') \r", 0},
      {u"ab", 9, u"?", u"ab", 2},
  };
  for (const TCase& c : cases) {
    const TkvTemplateInsertion r = InsertTemplate(c.Text, c.Caret, c.Template);
    EXPECT_EQ(r.Text, c.Expected) << U8(c.Template);
    EXPECT_EQ(r.Caret, c.ExpectedCaret) << U8(c.Template);
  }
}

// The "&" of a produced "&lt;" must not be escaped again. The expected font tag holds a backslash
// before each of its quotes; they are characters of the result, not only of this literal.
TEST(EditControlsLogic, TextAsHTMLEscapesAndBreaksLines) {
  EXPECT_EQ(
      TextAsHTML(u"SELECT a<b & c\rFROM T"),
      u"<font face=\\\"Consolas\\\" color=\\\"Green\\\">SELECT a&lt;b &amp; c<br/>FROM T</font>");
}

class EditControlsCatalogue : public kvtest::TFrameworkFixture {};

TEST_F(EditControlsCatalogue, SchemaNamesComeFromTheConnectedCatalogue) {
  Texts list;
  FillSchemaSQL(list);
  EXPECT_EQ(Occurrences(list, u"People "), 1u);
  EXPECT_EQ(Occurrences(list, u"PhoneNumber, "), 1u);
  EXPECT_EQ(Occurrences(list, u"TypeID "), 1u);
  // Without a connection the list must stay empty. The flag is set back before the check, so what
  // follows runs connected again.
  DBConnected = false;
  Texts none;
  FillSchemaSQL(none);
  DBConnected = true;
  EXPECT_TRUE(none.empty());
}

}  // namespace

namespace {

// Queries as the engine reads them: any letter case, after blanks, line
// breaks and both kinds of comment; a SELECT further in is no query.
TEST(EditControlsLogic, QueriesAreTextsTheEngineReadsAsSelect) {
  // The keyword must be a whole word, hence "selectx 1" is no query. A SELECT inside a comment
  // does not count either: after the line comment ends, "delete" is the first word read.
  const struct {
    const char16_t* Text;
    bool Query;
  } cases[] = {
      {u"SELECT * FROM \"Items\"", true},
      {u"select * from \"Items\"", true},
      {u"SeLeCt 1", true},
      {u"   \r\n\t  select 1", true},
      {u"-- the items\r\nselect * from Items", true},
      {u"/* a\r\n block */ select * from Items", true},
      {u"/* one */ -- two\r\n  /* three */\rselect 1", true},
      {u"insert into Items (N) select N from Old", false},
      {u"update Items set Name = 'select'", false},
      {u"delete from Items", false},
      {u"create table T (A INTEGER)", false},
      {u"-- select * from Items\r\ndelete from Items", false},
      {u"/* select */ delete from Items", false},
      {u"selectx 1", false},
      {u"", false},
      {u"   ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsQueryStatement(c.Text), c.Query) << U8(c.Text);
}

TEST(EditControlsLogic, LinesAndColumnsBreakAsTheEngineBreaksThem) {
  // Lines broken by CR LF, CR and LF; "X" stands at line 4, column 3.
  const std::u16string text = u"ab\r\ncd\ref\n  X";
  const struct {
    int32_t Line, Column, Offset;
  } cases[] = {
      {1, 1, 0}, {1, 2, 1}, {2, 1, 4}, {2, 2, 5}, {3, 2, 8}, {4, 3, 12},
      // A column past its line's end stays at the end; a line past the text
      // is its end.
      {1, 9, 2}, {9, 1, 13},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OffsetOfLineColumn(text, c.Line, c.Column), c.Offset) << c.Line << ":" << c.Column;
    // These two places were pulled back to a real offset, so they cannot be read back: offset 2
    // can never give column 9 again.
    if (c.Line == 9 || c.Column == 9) continue;
    int32_t line = 0, column = 0;
    LineColumnOfOffset(text, c.Offset, line, column);
    EXPECT_EQ(line, c.Line) << c.Offset;
    EXPECT_EQ(column, c.Column) << c.Offset;
  }
}

TEST(EditControlsLogic, PiecesOfAScriptAreLocatedInTheTextRunDespiteComments) {
  // The second piece runs without its comments: its "Nope" (line 3, column
  // 8 of the piece as run) stands at offset 73 of the text.
  const std::u16string text =
      u"INSERT INTO T (A) VALUES ('a!b')!\r"  // 0 .. 33 (the CR goes with the "!")
      u"-- first\r"                            // 34 .. 42
      u"/* two\rlines */ \r"                   // 43 .. 59
      u"SELECT Nope FROM T!";                  // 60 ..
  TkvRunPieceLocator locator(text, true);
  // ErrorOffset refers to the piece located last, so each Locate comes before the places asked for
  // in that piece.
  EXPECT_EQ(locator.Locate(u"INSERT INTO T (A) VALUES ('a!b')"), 0);
  EXPECT_EQ(locator.ErrorOffset(1, 15), 14);
  // As run: "\r" (from the line comment's end), " \r" and the SELECT.
  const std::u16string second = u"\r \rSELECT Nope FROM T";
  // The piece begins with the CR that ends "-- first", at 42, and not with the block comment or
  // the SELECT after it.
  EXPECT_EQ(locator.Locate(second), 42);
  EXPECT_EQ(locator.ErrorOffset(3, 8), 67);
  EXPECT_EQ(text.substr(67, 4), u"Nope");
  // A text without "!" runs as it is.
  TkvRunPieceLocator whole(u"-- note\rSELECT Nope", false);
  EXPECT_EQ(whole.Locate(u"-- note\rSELECT Nope"), 0);
  // The comment and its CR take 8 characters, and column 8 of the second line adds 7.
  EXPECT_EQ(whole.ErrorOffset(2, 8), 15);
  // Nothing located: no offset.
  TkvRunPieceLocator none(u"SELECT 1", true);
  EXPECT_EQ(none.Locate(u"DELETE"), -1);
  EXPECT_EQ(none.ErrorOffset(1, 1), -1);
}

}  // namespace
