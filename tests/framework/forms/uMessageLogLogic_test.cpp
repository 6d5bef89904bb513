// The message log's entries, page, display text, saved log and the
// connected-users entry.
#include "framework/forms/uMessageLogLogic.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/data/uFrameworkServices.h"
#include "framework/data/uSystemDB.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using kvtest::U8;

// The process's message log set to a fresh one for a test.
class MessageLogText : public ::testing::Test {
 protected:
  void SetUp() override { SetMessageLog(&Log); }
  // Detaches the log before the fixture is destroyed; otherwise the process would keep a pointer
  // to a Log that no longer exists.
  void TearDown() override { SetMessageLog(nullptr); }
  TkvMessageLog Log;
};

TEST_F(MessageLogText, EntriesAndTheirOrder) {
  // The cases show the rules of an entry: an empty class becomes "Standard", an Href wraps the
  // text in a link, "FileName" gets a link even with an empty Href, and a Hidden text adds a
  // second block. Text and Hidden go in as HTML without escaping, and each block ends in a single
  // \r.
  struct TCase {
    std::u16string Class, Text, Href, Hidden, Entry;
  } cases[] = {
      {u"", u"Hello <b>you</b>", u"", u"", u"<p class=\"Standard\">Hello <b>you</b></p>\r"},
      {u"Success", u"Done", u"", u"", u"<p class=\"Success\">Done</p>\r"},
      {u"", u"Open", u"People,5", u"",
       u"<p class=\"Standard\"><a href=\"People,5\">Open</a></p>\r"},
      {u"FileName", u"x.pdf", u"", u"", u"<p class=\"FileName\"><a href=\"\">x.pdf</a></p>\r"},
      {u"Error", u"Failed", u"", u"Full <b>details</b>",
       u"<p class=\"Error\">Failed</p>\r<div class=\"Hidden\">Full <b>details</b></div>\r"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(MessageLogEntry(c.Class, c.Text, c.Href, c.Hidden), c.Entry) << U8(c.Text);

  // The first flag asks for prepending, so the newer entry "second" ends up above "first".
  AddTextToMessageLog(u"first", true, true);
  AddToMessageLog(u"Note", u"second", u"", u"", true, true);
  EXPECT_EQ(Log.LogText(), u"<p class=\"Note\">second</p>\r<p class=\"Standard\">first</p>\r");
  // With the flag false the entry replaces the whole log instead of joining it.
  AddTextToMessageLog(u"alone", false, true);
  EXPECT_EQ(Log.LogText(), u"<p class=\"Standard\">alone</p>\r");
  AddToMessageLogFmt(u"%d rows in %s", {5, u"People"}, true, true);
  // The percent sign after 100 is not meant as a placeholder. The expected entry is the raw format
  // text, so the argument 1 is dropped and "%d" stays as written.
  AddToMessageLogFmt(u"100% done %d", {1}, true, true);
  EXPECT_EQ(Log.LogText(),
            u"<p class=\"Standard\">100% done %d</p>\r<p class=\"Standard\">5 rows in People</p>\r"
            u"<p class=\"Standard\">alone</p>\r");
}

TEST_F(MessageLogText, SQLErrorsAreThreeEscapedParagraphs) {
  // Covers both kinds of line break: the \r becomes <br> and a \n after it stays, so "\r\n" gives
  // "<br>\n" while the lone \r in the message gives just "<br>".
  AddSQLErrorToMessageLog(u"SELECT * FROM T WHERE A<B\r\nAND C = 'x&y'",
                          u"Bad \"token\" <here>\rline 2", true, true);
  EXPECT_EQ(Log.LogText(),
            u"<p class=\"Error\">SQL Script Error</p>\r"
            u"<p class=\"SQL\">SELECT * FROM T WHERE A&lt;B<br>\nAND C = &#39;x&amp;y&#39;</p>\r"
            u"<p class=\"Error\">Bad &quot;token&quot; &lt;here&gt;<br>line 2</p>\r");
  Log.Clear();
  // Without an error message there is neither a heading nor an error paragraph, only the SQL.
  AddSQLErrorToMessageLog(u"SELECT 1", u"", true, true);
  EXPECT_EQ(Log.LogText(), u"<p class=\"SQL\">SELECT 1</p>\r");
  // Without prepending each paragraph replaces the log; the last one is
  // always prepended.
  AddSQLErrorToMessageLog(u"SELECT 2", u"oops", false, true);
  EXPECT_EQ(Log.LogText(),
            u"<p class=\"Error\">SQL Script Error</p>\r<p class=\"SQL\">SELECT 2</p>\r");
}

TEST_F(MessageLogText, PageAndDisplayText) {
  const std::u16string style(kMessageLogStyleSheet);
  // rfind with position 0 can match only at the very start, so this checks that the sheet begins
  // with its marker.
  EXPECT_EQ(style.rfind(u"<!-- MESSAGE LOG STYLE SHEET -->", 0), 0u);
  for (const std::u16string& rule :
       {u"background-color: #CCCCCC", u".Success { font-weight: bold; color: rgb(9, 89, 3)",
        u".Hidden {", u".SectionEnd {", u".MajorError {"})
    EXPECT_NE(style.find(rule), std::u16string::npos) << U8(rule);
  EXPECT_EQ(MessageLogPage(u"<style>x</style>", u"<p class=\"Standard\">a</p>\r"),
            u"<html><style>x</style><body><p class=\"Standard\">a</p>\r</body></html>");

  AddToMessageLog(u"Error", u"Hover over this message to see the full details.", u"",
                  u"SELECT \"a\" < 2", true, true);
  AddToMessageLog(u"", u"plain", u"", u"", true, true);
  // The hidden text has a div of its own. Ending the block at the first </div> would leave "
  // tail</div>" behind on the page, so the inner pair has to be counted.
  AddToMessageLog(u"", u"nested", u"T,1", u"<div>inner</div> tail", true, true);
  const std::u16string stored = Log.LogText();
  EXPECT_EQ(stored,
            u"<p class=\"Standard\"><a href=\"T,1\">nested</a></p>\r<div "
            u"class=\"Hidden\"><div>inner</div> tail</div>\r"
            u"<p class=\"Standard\">plain</p>\r"
            u"<p class=\"Error\">Hover over this message to see the full details.</p>\r"
            u"<div class=\"Hidden\">SELECT \"a\" < 2</div>\r");
  // Each hidden block moves into the title of the paragraph before it, escaped so that its quotes
  // and tags cannot end the attribute. The paragraph without a block gets no title.
  EXPECT_EQ(MessageLogDisplayText(stored),
            u"<p class=\"Standard\" title=\"&lt;div&gt;inner&lt;/div&gt; tail\"><a "
            u"href=\"T,1\">nested</a></p>\r"
            u"<p class=\"Standard\">plain</p>\r"
            u"<p class=\"Error\" title=\"SELECT &quot;a&quot; &lt; 2\">Hover over this message to "
            u"see the full "
            u"details.</p>\r");
  EXPECT_EQ(Log.LogText(), stored) << "the stored text stays as it was";
  // A block without a paragraph before it, and an unclosed one, stay.
  const std::u16string odd =
      u"<div class=\"Hidden\">x</div>\r<p class=\"A\">b</p>\r<div class=\"Hidden\">open";
  EXPECT_EQ(MessageLogDisplayText(odd), odd);
}

TEST(MessageLogSaving, TheSavedTextIsCutWithItsMarkerAndHeaded) {
  // Days since 30 December 1899, with the time as the fraction: .75 is 18:00. The header shows the
  // date only, day before month.
  const double march5th2024 = 45356.75;
  struct TCase {
    std::u16string Log;
    // A text longer than this keeps MaxLength - 1 characters, so 4 leaves "012"; one of exactly
    // this length is not cut. The marker comes on top of the limit, and 0 leaves the marker alone.
    int32_t MaxLength;
    std::u16string Kept;
  } cases[] = {
      {u"0123456789", 4, u"012\r\n<i>*** Earlier Messages Deleted ....</i>"},
      {u"0123456789", 10, u"0123456789"},
      {u"0123456789", 0, u"\r\n<i>*** Earlier Messages Deleted ....</i>"},
  };
  for (const TCase& c : cases) {
    // A copy, because SavedMessageLogText changes the log it is given: it cuts the text there too,
    // but puts the header only into the text it returns.
    std::u16string log = c.Log;
    EXPECT_EQ(SavedMessageLogText(log, c.MaxLength, march5th2024),
              u"<hr><h4><i>... older, messages saved \"05/03/2024\"...</i></h4><br>" + c.Kept);
    EXPECT_EQ(log, c.Kept);
  }
}

class MessageLogStore : public kvtest::TFrameworkFixture {};

TEST_F(MessageLogStore, SavedPerUserAndLoadedAgain) {
  Log.Clear();
  SaveMessageLog(100);  // an empty log stores nothing
  // The default "none" coming back shows that nothing was stored, where an empty default could not
  // be told from a stored empty text.
  EXPECT_EQ(SystemIniFile()->ReadString(kMessageLogSection, kMessageLogIdent, u"none", true),
            u"none");
  AddTextToMessageLog(u"kept for later", true, true);
  const std::u16string entry = Log.LogText();
  // The limit is far above the length of the one entry, so nothing is cut and the saved text must
  // end with the whole entry.
  SaveMessageLog(1000);
  const std::u16string saved =
      SystemIniFile()->ReadString(kMessageLogSection, kMessageLogIdent, u"", true);
  // Only the start of the header is compared, since the date after it changes with the day of the
  // run.
  EXPECT_EQ(saved.rfind(u"<hr><h4><i>... older, messages saved \"", 0), 0u) << U8(saved);
  EXPECT_EQ(saved.substr(saved.size() - entry.size()), entry);
  EXPECT_EQ(SystemIniFile()->ReadString(kMessageLogSection, kMessageLogIdent, u"shared", false),
            u"shared")
      << "stored for the current user only";
  EXPECT_EQ(Log.LogText(), entry) << "the log in memory gets no header";
  Log.Clear();
  LoadMessageLog();
  // The loaded log includes the "older" header, so entries added from now on stand apart from the
  // earlier ones.
  EXPECT_EQ(Log.LogText(), saved);
}

TEST_F(MessageLogStore, WithoutTheUsersViewAMessageAndNoEntry) {
  Log.Clear();
  EXPECT_FALSE(ListConnectedUsers());
  // An ASSERT, because back() on an empty vector is undefined behaviour.
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(),
            u"Unable to locate the SystemDB database-view \"Statistics_UserSummary\", please ask "
            u"your administrator to "
            u"add this to your framework.");
  EXPECT_EQ(Log.LogText().find(u"<table>"), std::u16string::npos);
}

}  // namespace
