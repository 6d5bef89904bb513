// The syntax editors on the shared fixture database, offscreen: a typed
// script run piece by piece with its message-log entries, the error
// question and its No, a selection of 11 characters run alone after the
// explain-once notice, "No SQL Passed in", the popup's enabling, the
// catalogue's names in the highlighter after DatabaseName, "Test SQL" on
// every "!" piece, the raw-data grid through the grid window service, the
// template menus and the "?" caret, saving with Ctrl+S, lossless loading,
// the data-aware editor's field and its edit mode before a replacement.
// The Screenshot suite shows a coloured script under Xvfb.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTest>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/business/uFrameworkStores.h"
#include "framework/business/uSQLStatements.h"
#include "framework/controls/uContentViews.h"
#include "framework/controls/uEditControls.h"
#include "framework/controls/uEditControlsLogic.h"
#include "framework/controls/uGUISubClasses.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using kvtest::U16;
using kvtest::U8;

// The grid window service as the layouts will give it: records each call
// and the rows it was given.
class TRecordingGridService : public TkvGridWindowService {
 public:
  // Rows is counted during the call, so it stays valid after the query has been closed or
  // reopened.
  struct TCall {
    std::u16string Name, Caption;
    int32_t Rows = 0;
  };
  std::vector<TCall> Calls;
  // Kept so that a test can play the closing of the window by calling it.
  std::function<void()> Close;
  // Walks the data set to its end to count the rows and does not keep the pointer; only the count
  // and the two texts are recorded.
  void ShowGridWindow(const std::u16string& Name, const std::u16string& Caption, TDataSet* Data,
                      std::function<void()> OnCloseQuery) override {
    int32_t rows = 0;
    for (Data->First(); !Data->Eof(); Data->Next()) ++rows;
    Calls.push_back({Name, Caption, rows});
    Close = std::move(OnCloseQuery);
  }
};

// The answer of a file dialog closed with OK on the given file.
TModalAnswer Opened(const std::string& File) {
  TModalAnswer a;
  a.Result = mrOk;
  a.Text = U16(File);
  return a;
}

// Gives each test a form filled by one SQL editor that is connected to the fixture database. The
// form is the editor's owner, so Edit is a plain pointer that must not be used after Form.reset().
// Tests queue the answers to expected questions in Dialogs.Questions before they click, then check
// the log, the messages and the tables.
class SyntaxEdit : public kvtest::TFrameworkFixture {
 protected:
  // Orders starts with two rows, and tests rely on it: they expect 2 affected rows, take ID 1 as
  // "first", and clean up with ID > 2. The view is there so that view names can be told from table
  // names in the catalogue.
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE Orders (" + kvtest::FirstIDOne() + u", Title VARCHAR(60), PRIMARY KEY (ID))",
            u"INSERT INTO Orders (Title) VALUES ('first')", u"INSERT INTO Orders (Title) VALUES ('second')",
            u"CREATE VIEW OpenOrders AS SELECT ID, Title FROM Orders"};
  }
  // The base setup comes first, since the editor is given the session and database names of its
  // DBObject().
  void SetUp() override {
    kvtest::TFrameworkFixture::SetUp();
    // Replaces the wait of the explain-once notice with nothing, so that no test has to sit
    // through it.
    SetExplainOnceWait([](int32_t) {});
    // Forgets which notices were shown, otherwise an earlier test could have used up the one that
    // a later test expects.
    SQLEditorExplanations().Clear();
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(0, 0, 640, 400);
    Edit = new TkvSyntaxEdit(Form.get(), stSQL);
    Edit->SetAlign(alClient);
    Edit->AddExecuteAndSave();
    Edit->SetSessionName(DBObject()->SessionName());
    // Loads the catalogue's names into the highlighter and the completion list, so the tests start
    // with both filled.
    Edit->SetDatabaseName(DBObject()->DatabaseName());
    // Emptied last, so that nothing logged or shown during the setup counts in a test.
    Log.Clear();
    Dialogs.TimedMessages.clear();
  }
  // The form goes first, because its editor works on the database that the base teardown takes
  // care of.
  void TearDown() override {
    Form.reset();
    // The recording service is a local of the test body and is gone by now, so the registered
    // pointer must not stay.
    SetGridWindowService(nullptr);
    SetExplainOnceWait(nullptr);
    kvtest::TFrameworkFixture::TearDown();
  }
  // The log's paragraphs, newest first.
  std::vector<std::u16string> Paragraphs() const {
    // Cuts the log after each closing tag with its CR, 5 characters that stay part of the
    // paragraph. Text after the last one is left out.
    std::vector<std::u16string> out;
    const std::u16string& t = Log.LogText();
    for (size_t at = 0; at < t.size();) {
      size_t end = t.find(u"</p>\r", at);
      if (end == std::u16string::npos) break;
      out.push_back(t.substr(at, end + 5 - at));
      at = end + 5;
    }
    return out;
  }
  // Counts the entries that contain the part; an entry with several hits counts once.
  int32_t Count(const std::vector<std::u16string>& List, const std::u16string& Part) const {
    int32_t n = 0;
    for (const std::u16string& s : List) n += s.find(Part) != std::u16string::npos ? 1 : 0;
    return n;
  }
  std::unique_ptr<TForm> Form;
  TkvSyntaxEdit* Edit = nullptr;
};

// Types the script through the keyboard instead of setting the text, so the editor's own key
// handling builds the line breaks between the pieces.
TEST_F(SyntaxEdit, TypedScriptRunsPieceByPieceWithItsLogEntries) {
  Form->Show();
  Edit->setFocus();
  QTest::keyClicks(Edit, "CREATE TABLE T1 (ID INTEGER)!");
  QTest::keyClick(Edit, Qt::Key_Return);
  QTest::keyClicks(Edit, "INSERT INTO T1 (ID) VALUES (1)!");
  QTest::keyClick(Edit, Qt::Key_Return);
  // The last statement has no "!" and still counts as a piece.
  QTest::keyClicks(Edit, "INSERT INTO T1 (ID) VALUES (2)");
  // Three pieces: the count includes every piece.
  Dialogs.Questions.push_back({u"Execute 3 SQL Statements. Are you sure?", true});
  Edit->ExecSQLStatementsClick(Edit);
  EXPECT_EQ(Rows(u"SELECT ID FROM T1 ORDER BY ID"), (std::vector<std::u16string>{u"1", u"2"}));
  // The log puts the newest entry first, so the list reads backwards: the end, the two inserts,
  // the CREATE TABLE and the start. The CREATE TABLE reports no row count.
  const std::vector<std::u16string> expected = {
      u"<p class=\"SectionEnd\">Completed running SQL Statements from DB Utility</p>\r",
      u"<p class=\"SQL\">SQL Executed OK, 1 rows affected.</p>\r",
      u"<p class=\"SQL\">SQL Executed OK, 1 rows affected.</p>\r",
      u"<p class=\"SQL\">SQL Executed OK</p>\r",
      u"<p class=\"SectionStart\">Starting to run SQL Statements from DB Utility</p>\r",
  };
  EXPECT_EQ(Paragraphs(), expected) << U8(Log.LogText());
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(), u"Completed running SQL Statements");
  EXPECT_TRUE(Edit->GoodToContinueExecSQL);
}

// The second of three statements fails. With No the third must not run, so the table stays empty;
// with Yes it holds the 7. Either way the run ends with the same closing entry and message.
TEST_F(SyntaxEdit, AnErrorAsksWhetherToContinue) {
  struct TCase {
    bool Continue;
    std::vector<std::u16string> Rows;
  } cases[] = {{false, {}}, {true, {u"7"}}};
  // The table of the first round remains in the database, so each round makes its own: E1, then
  // E2.
  int32_t table = 0;
  for (const TCase& c : cases) {
    const std::u16string name = u"E" + U16(std::to_string(++table));
    Log.Clear();
    Edit->SetText(u"CREATE TABLE " + name + u" (ID INTEGER)!\rINSERT INTO Missing (ID) VALUES (1)!\rINSERT INTO " +
                  name + u" (ID) VALUES (7)!\r");
    // Three statements are asked for as four, because the CR after the last "!" makes one more
    // piece.
    Dialogs.Questions.push_back({u"Execute 4 SQL Statements", true});
    Dialogs.Questions.push_back({u"Routine generated an error, Continue?", c.Continue});
    Edit->ExecSQLStatementsClick(Edit);
    EXPECT_EQ(Rows(u"SELECT ID FROM " + name), c.Rows) << c.Continue;
    const std::vector<std::u16string> p = Paragraphs();
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(p.front(), u"<p class=\"SectionEnd\">Completed running SQL Statements from DB Utility</p>\r");
    EXPECT_EQ(Count(p, u"<p class=\"Error\">ExecSQL execution raised an error: "), 1) << U8(Log.LogText());
    // The answer to the question stays readable in the flag after the run.
    EXPECT_EQ(Edit->GoodToContinueExecSQL, c.Continue);
    EXPECT_EQ(Dialogs.Messages.back(), u"Completed running SQL Statements");
  }
}

// The error text quotes the statement, and the log is HTML. A raw "<" or "&" from the statement
// would be read as markup there.
TEST_F(SyntaxEdit, ErrorTextsAreEscapedInTheLog) {
  Edit->SetText(u"SELECT * FROM Nowhere WHERE A < 'x&y'");
  Dialogs.Questions.push_back({u"Execute SQL Statement?", true});
  Edit->ExecSQLStatementsClick(Edit);
  const std::u16string& t = Log.LogText();
  EXPECT_NE(t.find(u"A &lt; &#39;x&amp;y&#39;"), std::u16string::npos) << U8(t);
  EXPECT_EQ(t.find(u"A < "), std::u16string::npos);
  // Newest first: the outcome, then what ran.
  const std::vector<std::u16string> p = Paragraphs();
  // A single statement writes no start and end entries, unlike a script, so two paragraphs are all
  // there is.
  ASSERT_EQ(p.size(), 2u) << U8(t);
  EXPECT_NE(p[0].find(u"ExecSQL execution raised an error: "), std::u16string::npos);
  EXPECT_NE(p[0].find(u"<br> Running SQL Statement:</p>"), std::u16string::npos);
  // rfind with position 0 tests for a prefix.
  EXPECT_EQ(p[1].rfind(u"<p class=\"SQL\">SELECT * FROM Nowhere", 0), 0u);
}

// The log must be empty as well: nothing may be written before the question is answered.
TEST_F(SyntaxEdit, OneStatementAskedAndCancelled) {
  Edit->SetText(u"INSERT INTO Orders (Title) VALUES ('third')");
  Dialogs.Questions.push_back({u"Execute SQL Statement?", false});
  Edit->ExecSQLStatementsClick(Edit);
  EXPECT_EQ(Dialogs.Messages.back(), u"Cancelled");
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Orders"), std::vector<std::u16string>{u"2"});
  EXPECT_TRUE(Log.LogText().empty());
}

// The first statement with its CR takes 31 characters, so the selection starts at 31 and covers
// the 14 of "DELETE FROM S1". The row put in before each run must be gone afterwards, and a 5 in
// the table would show that the unselected INSERT ran too.
TEST_F(SyntaxEdit, ASelectionOfElevenCharactersRunsAloneAfterTheNotice) {
  const std::u16string notice = u"Only part of the text in the SQL Window is highlighted, \rOnly this segment will be "
                                u"run, the rest will be untouched.";
  Exec(u"CREATE TABLE S1 (ID INTEGER)");
  // "DELETE FROM S1" is selected (14 characters) inside a longer text.
  Edit->SetText(u"INSERT INTO S1 (ID) VALUES (5)\rDELETE FROM S1");
  // The second round shows that the selection still runs alone when the notice is no longer shown.
  for (int run = 0; run < 2; ++run) {
    Exec(u"INSERT INTO S1 (ID) VALUES (1)");
    Edit->SetSelStart(31);
    Edit->SetSelLength(14);
    ASSERT_EQ(Edit->SelText(), u"DELETE FROM S1");
    Dialogs.Questions.push_back({u"Execute SQL Statement?", true});
    Edit->ExecSQLStatementsClick(Edit);
    EXPECT_TRUE(Rows(u"SELECT ID FROM S1").empty()) << run;
  }
  // Shown the first time only.
  EXPECT_EQ(Count(Dialogs.TimedMessages, notice), 1);
  // Ten characters or fewer: the whole text runs (and fails as one).
  Edit->SetSelStart(31);
  // Ten characters are one below the limit, so the selection is ignored. Both lines go to the
  // engine as one statement, since no "!" parts them, and the log shows their CR as "<br>".
  Edit->SetSelLength(10);
  Dialogs.Questions.push_back({u"Execute SQL Statement?", true});
  Edit->ExecSQLStatementsClick(Edit);
  EXPECT_NE(Log.LogText().find(u"INSERT INTO S1 (ID) VALUES (5)<br>DELETE FROM S1"), std::u16string::npos);
}

// Each case gives two pieces. In the second one only the "!" after the comment cuts; those in
// 'a!b', "not!" and "nor!" do not. A wrong cut would change the number in the question as well as
// the stored titles.
TEST_F(SyntaxEdit, MarksCutOnlyInCodeAndKeepTheNextStatementWhole) {
  struct TCase {
    const char16_t* Script;
    int32_t Pieces;
    std::vector<std::u16string> Titles;  // Orders' titles afterwards, beyond the two
  } cases[] = {
      // The character after a mark stays unless it is a CR.
      {u"INSERT INTO Orders (Title) VALUES ('x')!INSERT INTO Orders (Title) VALUES ('y')", 2, {u"x", u"y"}},
      // Marks inside literals, quoted names and comments do not cut.
      {u"INSERT INTO Orders (\"Title\") VALUES ('a!b') /* not! here */!\r\n-- nor! here\r\n"
       u"INSERT INTO Orders (Title) VALUES ('c')",
       2, {u"a!b", u"c"}},
  };
  for (const TCase& c : cases) {
    // Removes what the round before inserted and keeps the two rows of the fixture.
    Exec(u"DELETE FROM Orders WHERE ID > 2");
    Log.Clear();
    Edit->SetText(c.Script);
    Dialogs.Questions.push_back({U16("Execute " + std::to_string(c.Pieces) + " SQL Statements"), true});
    Edit->ExecSQLStatementsClick(Edit);
    std::vector<std::u16string> expected = {u"first", u"second"};
    expected.insert(expected.end(), c.Titles.begin(), c.Titles.end());
    EXPECT_EQ(Rows(u"SELECT Title FROM Orders ORDER BY ID"), expected) << U8(Log.LogText());
    // The titles alone would not show a superfluous piece that failed, so the log must be free of
    // errors too.
    EXPECT_EQ(Log.LogText().find(u"raised an error"), std::u16string::npos) << U8(Log.LogText());
  }
}

// The text ends with its third "!", so there is no fourth piece. Even "SELECT 1" with its 8
// characters is too short to run, and the log holds nothing between start and end.
TEST_F(SyntaxEdit, ShortPiecesAreCountedButNotRun) {
  Edit->SetText(u"SELECT 1!\r!\rX!");
  Dialogs.Questions.push_back({u"Execute 3 SQL Statements. Are you sure?", true});
  Edit->ExecSQLStatementsClick(Edit);
  const std::vector<std::u16string> expected = {
      u"<p class=\"SectionEnd\">Completed running SQL Statements from DB Utility</p>\r",
      u"<p class=\"SectionStart\">Starting to run SQL Statements from DB Utility</p>\r",
  };
  EXPECT_EQ(Paragraphs(), expected);
  EXPECT_EQ(Dialogs.Messages.back(), u"Completed running SQL Statements");
}

// ExecSQL gives its outcome back as text. Blank input is answered with a message and does not
// reach the engine as a statement.
TEST_F(SyntaxEdit, EmptyTextsRunNothing) {
  for (const char16_t* text : {u"", u" ", u"\r"}) EXPECT_EQ(Edit->ExecSQL(text), u"No SQL Passed in");
  EXPECT_EQ(Edit->ExecSQL(u"UPDATE Orders SET Title = Title"), u"SQL Executed OK, 2 rows affected.");
  // A stray "%" is text, never a format.
  EXPECT_EQ(Edit->ExecSQL(u"SELECT '%d %s' FROM Orders").rfind(u"SQL Executed OK", 0), 0u);
}

// A lone query is offered the grid, the test and the plan, but not Execute. A "!" after it makes
// it a script, which turns on Execute and the parser form as well. "!ab" has a mark and yet
// enables nothing, not even Clear. The word select inside a comment or a literal does not make a
// query.
TEST_F(SyntaxEdit, ThePopupEnablesByTheText) {
  struct TCase {
    const char16_t* Text;
    bool Execute, Query, Parser, Clear;
  } cases[] = {
      {u"SELECT ID FROM Orders", false, true, false, true},
      {u"SELECT ID FROM Orders!\rSELECT 1", true, true, true, true},
      {u"  UPDATE Orders SET Title = 'x'", true, false, false, true},
      {u"!ab", false, false, false, false},
      {u"/* SELECT */ DELETE FROM Orders", true, false, false, true},
      // Queries as people type them.
      {u"select * from \"Orders\"", false, true, false, true},
      {u"\r\n  -- the orders\r\n/* all */ Select ID FROM Orders", false, true, false, true},
      {u"update Orders set Title = 'select'", true, false, false, true},
  };
  for (const TCase& c : cases) {
    Edit->SetText(c.Text);
    // The states are worked out when the menu pops up, so this call must follow each change of the
    // text.
    Edit->PopupMenuPopup(Edit->PopupMenu);
    auto enabled = [&](const char16_t* caption) { return Edit->PopupMenu->ItemByCaption(caption)->Enabled; };
    const std::string what = U8(c.Text);
    EXPECT_EQ(enabled(u"Execute SQL Statement(s)"), c.Execute) << what;
    EXPECT_EQ(enabled(u"Show raw data in Grid"), c.Query) << what;
    EXPECT_EQ(enabled(u"Test SQL"), c.Query) << what;
    EXPECT_EQ(enabled(u"Show SQL Plan / Optimization"), c.Query) << what;
    EXPECT_EQ(enabled(u"Show SQL Parser Form"), c.Parser) << what;
    EXPECT_EQ(enabled(u"Clear SQL"), c.Clear) << what;
  }
  // The menu's order.
  std::vector<std::u16string> captions;
  // Separators are items too and are compared as "-", so the grouping is fixed along with the
  // order.
  for (int32_t i = 0; i < Edit->PopupMenu->Items()->Count(); ++i)
    captions.push_back(Edit->PopupMenu->Items()->Items(i)->Caption());
  const std::vector<std::u16string> expected = {u"Print Contents",
                                                u"-",
                                                u"&Search / Find",
                                                u"Find &Next",
                                                u"Find &Previous",
                                                u"Find and &Replace",
                                                u"-",
                                                u"Add From Template",
                                                u"Show SQL Parser Form",
                                                u"-",
                                                u"Execute SQL Statement(s)",
                                                u"-",
                                                u"Load SQL Statement from Disk",
                                                u"Save SQL Statement to Disk",
                                                u"Save As",
                                                u"Clear SQL",
                                                u"-",
                                                u"Add script created using SQL Modeller",
                                                u"Test SQL",
                                                u"Show SQL Plan / Optimization",
                                                u"Show raw data in Grid"};
  EXPECT_EQ(captions, expected);
}

// The fixture's setup has already set the database name, so the names are expected to be there
// from the start.
TEST_F(SyntaxEdit, DatabaseNameLoadsTheCatalogueNames) {
  ASSERT_NE(Edit->SynSQL, nullptr);
  std::vector<std::u16string> expected;
  // Tables come first and views after them, each in the order the catalogue returns them; the
  // comparison below depends on that order.
  for (const std::u16string& t : Rows(u"SELECT Name FROM Information.Tables")) expected.push_back(t);
  for (const std::u16string& v : Rows(u"SELECT Name FROM Information.Views")) expected.push_back(v);
  EXPECT_EQ(Edit->SynSQL->TableNames(), expected);
  EXPECT_NE(std::find(expected.begin(), expected.end(), u"OpenOrders"), expected.end());
  EXPECT_NE(std::find(expected.begin(), expected.end(), u"Orders"), expected.end());
  // A copy: the list is reloaded below.
  const std::vector<std::u16string> completion = Edit->CompletionList;
  // Stops the test on a short list, as the checks below index up to 132 and step 133 entries in.
  ASSERT_GT(completion.size(), 133u);
  // The 32 data-statement entries, then the 101 definition entries, then
  // the catalogue's names.
  const std::pair<size_t, const char16_t*> fixed[] = {{0, u"SELECT "},
                                                       {1, u"FROM "},
                                                       {7, u"RANGE  TO  "},
                                                       {31, u"INTERVAL '1' SECOND "},
                                                       {32, u"GENERATED ALWAYS AS "},
                                                       {61, u"CREATE TABLE "},
                                                       {113, u"SecurityLevelDelete=10 "},
                                                       {114, u"SecurityLevelDelete=10 "},
                                                       {132, u"Configuration.Files "}};
  // Index 32 is the first definition entry, right after the 32 data-statement entries 0 to 31. The
  // entry that stands twice is found at 113 and 114.
  for (const auto& [at, entry] : fixed) EXPECT_EQ(completion[at], entry) << at;
  // Getting begin() + 133 back means not found, so a table name must not appear among the fixed
  // entries.
  EXPECT_EQ(std::find(completion.begin(), completion.begin() + 133, u"Orders "), completion.begin() + 133);
  EXPECT_NE(std::find(completion.begin() + 133, completion.end(), u"Orders "), completion.end());
  // Column names carry a comma and a blank, table names only a blank.
  EXPECT_NE(std::find(completion.begin() + 133, completion.end(), u"Title, "), completion.end());
  // An empty name reloads the fixed lists and leaves the names.
  Edit->SetDatabaseName(u"");
  // Equal to the copy taken before, so the reload neither drops the catalogue's names nor adds the
  // fixed entries a second time.
  EXPECT_EQ(Edit->SynSQL->TableNames(), expected);
  EXPECT_EQ(Edit->CompletionList, completion);
}

// Uses an editor of its own, because the fixture's editor loaded its names while the connection
// was open.
TEST_F(SyntaxEdit, DisconnectedDatabaseCompletesFromTheFixedListsOnly) {
  auto fresh = std::make_unique<TkvSyntaxEdit>(nullptr, stSQL);
  // A name planted beforehand shows that the highlighter's list is left alone and not emptied.
  fresh->SynSQL->SetTableNames({u"Before"});
  DBObject()->Disconnect();
  fresh->SetDatabaseName(u"app");
  EXPECT_EQ(fresh->SynSQL->TableNames(), std::vector<std::u16string>{u"Before"});
  EXPECT_EQ(fresh->CompletionList.size(), 133u);
}

// The selected 21 characters are exactly the first query. If the selection counted, only one
// message would appear.
TEST_F(SyntaxEdit, TestSQLPassesEveryPieceBlankOnesToo) {
  Edit->SetText(u"SELECT ID FROM Orders!\r!\rSELECT Title FROM Orders!\r");
  Edit->SetSelStart(0);
  Edit->SetSelLength(21);  // the selection does not count here
  Edit->TestSQLClick(Edit);
  // Every piece of the list cutter is tested: the two queries, the blank
  // piece between the marks (no SELECT in it) and what follows the last one.
  const std::unique_ptr<TStringList> pieces = FrameworkFunctions()->StringToStringList(Edit->Text(), u'!');
  // Cut with the same function and mark as the expectation needs, so the test does not have to
  // assume whether the final CR makes a piece.
  ASSERT_GE(pieces->Count(), 3);
  EXPECT_EQ(pieces->Get(1), u"");
  EXPECT_EQ(Count(Dialogs.TimedMessages, u"Tested OK."), 2);
  // Whatever is not one of the two queries must report the missing keyword, so the two counts add
  // up to one message per piece.
  EXPECT_EQ(Count(Dialogs.TimedMessages, u"SQL Keyword \"SELECT\" not found"), pieces->Count() - 2);
  EXPECT_EQ(int32_t(Dialogs.TimedMessages.size()), pieces->Count());
}

// Without a selection both SELECTs are sent as one text, which fails. With a selection only the
// selected query is run, and its text becomes the caption of the window.
TEST_F(SyntaxEdit, RawDataGridThroughTheGridWindowService) {
  TRecordingGridService grids;
  SetGridWindowService(&grids);
  Edit->SetText(u"SELECT ID FROM Orders\rSELECT ID FROM Orders WHERE ID = 1");
  Edit->ShowDataGridClick(Edit);
  // The whole text is no query: the query reports it and no window shows.
  EXPECT_TRUE(grids.Calls.empty());
  Edit->SetText(u"SELECT ID, Title FROM Orders\r\rSELECT ID FROM Orders WHERE ID = 1");
  Edit->SetSelStart(0);
  // The first query is 28 characters long and two CRs follow, so the second one starts at 30.
  Edit->SetSelLength(28);
  Edit->ShowDataGridClick(Edit);
  ASSERT_EQ(grids.Calls.size(), 1u);
  EXPECT_EQ(grids.Calls[0].Name, u"SyntaxRawDataGrid");
  EXPECT_EQ(grids.Calls[0].Rows, 2);
  EXPECT_TRUE(Edit->GridShowing());
  // The query has to stay open while the window shows its rows.
  EXPECT_TRUE(Edit->LocalQ->Active());
  Edit->SetSelStart(30);
  // One more than the 34 characters left in the text; the selection ends with the text, as the
  // caption checked below shows.
  Edit->SetSelLength(35);
  Edit->ShowDataGridClick(Edit);
  ASSERT_EQ(grids.Calls.size(), 2u);
  EXPECT_EQ(grids.Calls[1].Rows, 1);
  EXPECT_EQ(grids.Calls[1].Caption, u"SELECT ID FROM Orders WHERE ID = 1");
  // Closing the window is what closes the query and clears the showing state.
  grids.Close();
  EXPECT_FALSE(Edit->LocalQ->Active());
  EXPECT_FALSE(Edit->GridShowing());
}

// The three texts differ in letter case, leading blanks and comments, and each must still be taken
// as a query. A row count in the log would mean that it was run as a changing statement.
TEST_F(SyntaxEdit, AnExecutedQueryShowsItsRowsAndNeverRowsAffected) {
  TRecordingGridService grids;
  SetGridWindowService(&grids);
  const char16_t* queries[] = {
      u"select * from \"Orders\"",
      u"  \r\n-- both orders\r\nSELECT ID, Title FROM Orders",
      u"/* all of them */ Select Title From Orders Order By ID",
  };
  for (const char16_t* q : queries) {
    Log.Clear();
    grids.Calls.clear();
    Edit->SetText(q);
    Dialogs.Questions.push_back({u"Execute SQL Statement?", true});
    Edit->ExecSQLStatementsClick(Edit);
    ASSERT_EQ(grids.Calls.size(), 1u) << U8(q);
    EXPECT_EQ(grids.Calls[0].Rows, 2) << U8(q);
    EXPECT_TRUE(Edit->GridShowing());
    const std::u16string& t = Log.LogText();
    EXPECT_NE(t.find(u"SQL Executed OK, the rows are shown in the grid"), std::u16string::npos) << U8(t);
    EXPECT_EQ(t.find(u"rows affected"), std::u16string::npos) << U8(t);
  }
  // In a script the query's rows replace the ones shown before.
  grids.Calls.clear();
  // The insert runs before the query, so the grid must get three rows: the fixture's two and the
  // new one.
  Edit->SetText(u"insert into Orders (Title) values ('third')!\rselect ID from Orders!");
  Dialogs.Questions.push_back({u"Execute 2 SQL Statements", true});
  Edit->ExecSQLStatementsClick(Edit);
  // One call only, as the insert opens no window.
  ASSERT_EQ(grids.Calls.size(), 1u);
  EXPECT_EQ(grids.Calls[0].Rows, 3);
  const std::vector<std::u16string> p = Paragraphs();
  // Entry 0 is the end of the script, so the query's outcome is at 1 and that of the insert before
  // it at 2.
  ASSERT_GE(p.size(), 3u);
  EXPECT_EQ(p[1], u"<p class=\"SQL\">SQL Executed OK, the rows are shown in the grid</p>\r");
  EXPECT_EQ(p[2], u"<p class=\"SQL\">SQL Executed OK, 1 rows affected.</p>\r");
  grids.Close();
}

TEST_F(SyntaxEdit, AnErrorIsGivenInTheEditorsLinesWithTheCaretThere) {
  struct TCase {
    const char16_t* Text;
    int32_t SelStart, SelLength;  // the part run (0, 0: the whole text)
    int32_t Line, Column;         // the error's place in the editor, from 1
    int32_t Questions;            // 1: one statement, else the script's count
  } cases[] = {
      // One statement: the engine's place as it is.
      {u"SELECT Nope FROM Orders", 0, 0, 1, 8, 1},
      {u"\r\nSELECT ID\r\n  FROM Nowhere", 0, 0, 3, 8, 1},
      // A script: the failing piece's place, its comments removed before it ran.
      {u"INSERT INTO Orders (Title) VALUES ('x')!\r-- a note\r/* two\rlines */ UPDATE Orders SET Nope = 1!", 0, 0, 4,
       28, 2},
      // A part of the text: its place within the editor.
      {u"SELECT 1 FROM Orders\rUPDATE Orders SET Nope = 1", 21, 26, 2, 19, 1},
  };
  for (const TCase& c : cases) {
    Log.Clear();
    Edit->SetText(c.Text);
    Edit->SetSelStart(c.SelStart);
    Edit->SetSelLength(c.SelLength);
    if (c.Questions == 1)
      Dialogs.Questions.push_back({u"Execute SQL Statement?", true});
    else
      Dialogs.Questions.push_back({U16("Execute " + std::to_string(c.Questions) + " SQL Statements"), true});
    // Only a script asks whether to go on after an error; a single statement has nothing left to
    // run.
    if (c.Questions > 1) Dialogs.Questions.push_back({u"Routine generated an error, Continue?", true});
    Edit->ExecSQLStatementsClick(Edit);
    const std::string what = U8(c.Text);
    // The caret's line and column count from 0, the places in the log from 1.
    EXPECT_EQ(Edit->CaretLine() + 1, c.Line) << what;
    EXPECT_EQ(Edit->CaretColumn() + 1, c.Column) << what;
    // The selection is dropped, so the caret alone marks the error.
    EXPECT_EQ(Edit->SelLength(), 0) << what;
    const std::u16string place =
        U16("(line " + std::to_string(c.Line) + ", column " + std::to_string(c.Column) + " of the editor)");
    // An error entry of the log, naming the place.
    bool found = false;
    // The prefix and the place must be in the same paragraph; the place on its own could come from
    // another entry.
    for (const std::u16string& p : Paragraphs())
      found = found || (p.rfind(u"<p class=\"Error\">ExecSQL execution raised an error: ", 0) == 0 &&
                        p.find(place) != std::u16string::npos);
    EXPECT_TRUE(found) << what << "\n" << U8(Log.LogText());
  }
  // "Show raw data in Grid" puts the caret at its error too.
  Log.Clear();
  Edit->SetText(u"select ID,\r  Nope from Orders");
  Edit->ShowDataGridClick(Edit);
  EXPECT_EQ(Edit->CaretLine(), 1);
  EXPECT_EQ(Edit->CaretColumn(), 2);
  EXPECT_NE(Log.LogText().find(u"(line 2, column 3 of the editor)"), std::u16string::npos) << U8(Log.LogText());
  EXPECT_NE(Log.LogText().find(u"<p class=\"Error\">"), std::u16string::npos);
  // The failed query must not stay open.
  EXPECT_FALSE(Edit->LocalQ->Active());
}

// With ShowGridInParent set, the rows go to a grid placed in the editor's own parent. The second
// click must reuse that grid, so the maker runs once.
TEST_F(SyntaxEdit, DockedGridStaysUnderTheEditorOnce) {
  struct TGrid : IkvDockedDataGrid {
    explicit TGrid(TComponent* Owner) : Panel(new TPanel(Owner)) {}
    TControl* Control() override { return Panel; }
    void SetDataSet(TDataSet* Data) override { Shown = Data; }
    TPanel* Panel;
    TDataSet* Shown = nullptr;
  };
  int32_t made = 0;
  TGrid* last = nullptr;
  // Keeps a plain pointer to the grid it hands over. The editor owns the grid from then on, and
  // the checks below read it while the editor still exists.
  SetDockedDataGridMaker([&](TComponent* Owner) {
    ++made;
    auto g = std::make_unique<TGrid>(Owner);
    last = g.get();
    return g;
  });
  Edit->ShowGridInParent = true;
  Edit->SetText(u"SELECT ID FROM Orders");
  Edit->ShowDataGridClick(Edit);
  Edit->ShowDataGridClick(Edit);
  // The maker refers to locals of this test and must not outlive it.
  SetDockedDataGridMaker(nullptr);
  EXPECT_EQ(made, 1);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Shown, Edit->LocalQ);
  EXPECT_EQ(last->Panel->Parent(), Form.get());
  EXPECT_EQ(last->Panel->Align(), alBottom);
  ASSERT_NE(Edit->Splitter, nullptr);
  EXPECT_EQ(Edit->Splitter->Parent(), Form.get());
  // Takes the data set away from the grid and closes the query, but keeps the grid itself.
  Edit->CloseQueryAndGrid();
  EXPECT_EQ(last->Shown, nullptr);
  EXPECT_FALSE(Edit->LocalQ->Active());
}

// The counts are those of the default template lists, separators included. The XML type has no
// templates, and its text wraps.
TEST_F(SyntaxEdit, TemplateMenusListEveryTemplate) {
  struct TCase {
    TkvSyntaxType Type;
    size_t Count;
  } cases[] = {{stSQL, 23}, {stHTML, 15}, {stPascal, 8}};
  for (const TCase& c : cases) {
    TkvBaseSyntaxEdit e(nullptr, c.Type);
    ASSERT_NE(e.TemplatesList, nullptr);
    TMenuItem* menu = e.TemplatesList->TemplateMenuItem();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(size_t(menu->Count()), c.Count) << c.Type;
    EXPECT_EQ(menu->Parent(), e.PopupMenu->Items());
    // Item i of the menu must stand for template i, since a click has to find its template.
    for (int32_t i = 0; i < menu->Count(); ++i)
      EXPECT_EQ(menu->Items(i)->Caption(), TemplateCaption(e.TemplatesList->GetItems(i)));
  }
  TkvBaseSyntaxEdit xml(nullptr, stXML);
  EXPECT_EQ(xml.TemplatesList, nullptr);
  EXPECT_TRUE(xml.WordWrap());
}

// These editors have no form and no data source, so a click on the menu item works on the text
// alone.
TEST_F(SyntaxEdit, PickingATemplatePutsTheCaretAtItsMark) {
  auto db = std::make_unique<TkvDBSyntaxEdit>(nullptr, stSQL);
  TMenuItem* menu = db->TemplatesList->TemplateMenuItem();
  TMenuItem* groupBy = nullptr;
  // Looks the item up by its template text, as the caption differs: the mark is gone and " ..." is
  // added.
  for (int32_t i = 0; i < menu->Count(); ++i)
    if (db->TemplatesList->GetItems(i) == u"GROUP BY ?\r") groupBy = menu->Items(i);
  ASSERT_NE(groupBy, nullptr);
  groupBy->Click();
  EXPECT_EQ(db->Text(), u"GROUP BY \r");
  EXPECT_EQ(db->SelStart(), 9);
  // A script template has no mark: the caret one before the insertion point.
  TkvBaseSyntaxEdit script(nullptr, stPascal);
  script.SetText(u"ab");
  script.SetSelStart(2);
  // Inserted at 2, so the caret goes to 2 - 1 = 1.
  script.TemplatesList->TemplateMenuItem()->Items(6)->Click();
  EXPECT_EQ(script.Text(), u"abRunSQL('') \r");
  EXPECT_EQ(script.SelStart(), 1);
}

// Without a file name "Save As" is disabled. Ctrl+Shift+S must not be taken for Ctrl+S, so the
// file may not exist after the first key press.
TEST_F(SyntaxEdit, ControlSSavesOnceAFileNameIsKnown) {
  const std::u16string file = U16(Path("saved.sql"));
  Edit->SetText(u"SELECT 1 FROM Orders");
  Edit->PopupMenuPopup(Edit->PopupMenu);
  EXPECT_FALSE(Edit->PopupMenu->ItemByCaption(u"Save As")->Enabled);
  Edit->SaveFileName = file;
  Form->Show();
  // The keys are sent to the editor, which needs the focus in a visible form for them.
  Edit->setFocus();
  QTest::keyClick(Edit, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(std::ifstream(U8(file)).good());
  QTest::keyClick(Edit, Qt::Key_S, Qt::ControlModifier);
  std::ifstream in(U8(file), std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "SELECT 1 FROM Orders");
  EXPECT_FALSE(Edit->Modified());
  // Enabled by the save itself, as the menu has not popped up again since it was disabled.
  EXPECT_TRUE(Edit->PopupMenu->ItemByCaption(u"Save As")->Enabled);
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Done ... file saved");
}

// The sample holds what a conversion could lose: two-byte UTF-8 letters, "&", "$", "^", "~",
// braces, a tab, backquotes and a CR LF.
TEST_F(SyntaxEdit, LoadingKeepsEveryCharacter) {
  const std::string bytes = "SELECT '\xc3\xa9t\xc3\xa9 & $x ^ ~ {c}'\t`q` FROM Orders!\r\n";
  const std::string file = Path("load.sql");
  // The stream is a temporary and closes at the end of the statement, so the bytes are in the file
  // before it is loaded.
  std::ofstream(file, std::ios::binary) << bytes;
  TScriptedAnswerer answers;
  answers.Expect(TModalKind::OpenFile, u"", Opened(file));
  Edit->LoadSQLToEdit(Edit);
  // An empty editor takes the text after two CRs.
  EXPECT_EQ(Edit->Text(), u"\r\rSELECT '\u00e9t\u00e9 & $x ^ ~ {c}'\t`q` FROM Orders!\r\n");
  // Loading also sets the name under which Ctrl+S saves.
  EXPECT_EQ(Edit->SaveFileName, U16(file));
  // Into an editor with text: the question, No appends after two CRs.
  answers.Expect(TModalKind::OpenFile, u"", Opened(file));
  // No means append: the old text stays, then come two CRs and the file once more.
  Dialogs.Questions.push_back({u"There already is some code in the Editor, replace it?", false});
  Edit->LoadSQLToEdit(Edit);
  EXPECT_EQ(Edit->Text(), u"\r\rSELECT '\u00e9t\u00e9 & $x ^ ~ {c}'\t`q` FROM Orders!\r\n\r\rSELECT '\u00e9t\u00e9 & $x ^ ~ "
                          u"{c}'\t`q` FROM Orders!\r\n");
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"SQL script added to the SQL Editor window, please view it there");
}

// The data-aware editor on a field of the Orders table.
class DBSyntaxEdit : public SyntaxEdit {
 protected:
  // The query asks for an updatable result, because the tests edit the rows and post them.
  void SetUp() override {
    SyntaxEdit::SetUp();
    Query = std::make_unique<TkvQuery>(nullptr);
    Query->SQL()->SetText(u"SELECT ID, Title FROM Orders ORDER BY ID");
    Query->SetRequestSensitive(true);
    Query->Open();
    Source = std::make_unique<TDataSource>(nullptr);
    Source->SetDataSet(Query.get());
  }
  // Taken down from the user to the used: the form with the bound editors, then the data source,
  // then the query. The check covers a setup that ended before the query was made. The base resets
  // the form again, which does nothing on an empty pointer.
  void TearDown() override {
    Form.reset();
    Source.reset();
    if (Query) Query->CloseUnprepare();
    Query.reset();
    SyntaxEdit::TearDown();
  }
  std::unique_ptr<TkvQuery> Query;
  std::unique_ptr<TDataSource> Source;
};

TEST_F(DBSyntaxEdit, ShowsTheFieldAndEditsBeforeAReplacement) {
  struct TDialog : IkvTextSearchDialog {
    bool Execute() override { return true; }
    std::u16string SearchText() override { return u"ir"; }
    void SetSearchText(const std::u16string&) override {}
    std::u16string ReplaceText() override { return u"IR"; }
    bool CaseSensitive() override { return true; }
    bool SearchBackwards() override { return false; }
  };
  SetTextSearchDialogMaker([](TComponent*, bool) { return std::make_unique<TDialog>(); });
  int32_t asked = 0;
  // Called once, as "first" holds a single "ir".
  SetConfirmReplaceAsker([&](TComponent*, const TRect&, int32_t, int32_t, int32_t, const std::u16string& s) {
    ++asked;
    EXPECT_EQ(s, u"ir");
    return raReplaceAll;
  });
  auto* db = new TkvDBSyntaxEdit(Form.get(), stSQL);
  db->SetDataSource(Source.get());
  db->SetDataField(u"Title");
  EXPECT_EQ(db->Text(), u"first");
  EXPECT_EQ(Query->State(), dsBrowse);
  db->ReplaceClick(db);
  // Both makers are global hooks, and the second refers to a local of this test, so they are
  // removed before the checks.
  SetTextSearchDialogMaker(nullptr);
  SetConfirmReplaceAsker(nullptr);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(db->Text(), u"fIRst");
  EXPECT_EQ(Query->State(), dsEdit);
  Query->Post();
  EXPECT_EQ(Rows(u"SELECT Title FROM Orders WHERE ID = 1"), std::vector<std::u16string>{u"fIRst"});
  // Moving to the next record must refresh the editor with that record's field.
  Query->Next();
  EXPECT_EQ(db->Text(), u"second");
  EXPECT_EQ(db->TextAsHTML(), TextAsHTML(u"second"));
}

// The caret is set to 5, the end of "first", so the typed text is appended. The first key has to
// bring the query from browse into edit state.
TEST_F(DBSyntaxEdit, TypingEditsTheRecordAndPostWritesTheText) {
  auto* db = new TkvDBSyntaxEdit(Form.get(), stSQL);
  db->SetAlign(alClient);
  db->SetDataSource(Source.get());
  db->SetDataField(u"Title");
  Form->Show();
  db->setFocus();
  db->SetSelStart(5);
  QTest::keyClicks(db, " one");
  EXPECT_EQ(Query->State(), dsEdit);
  EXPECT_EQ(db->Text(), u"first one");
  Query->Post();
  EXPECT_EQ(Rows(u"SELECT Title FROM Orders WHERE ID = 1"), std::vector<std::u16string>{u"first one"});
  // The syntax type's templates: the caret mark in a bound editor.
  db->Clear();
  db->InsertTemplate(u"GROUP BY ?\r");
  EXPECT_EQ(db->Text(), u"GROUP BY \r");
  EXPECT_EQ(db->SelStart(), 9);
}

// The viewer gets the whole text although 28 characters are selected, unlike the raw-data grid.
// The second click reuses the window, so the maker runs once while two texts are run.
TEST_F(DBSyntaxEdit, DataViewerWindowShowsTheWholeText) {
  struct TViewer : IkvDataviewer {
    explicit TViewer(TComponent* Owner, std::vector<std::u16string>* Runs) : Panel(new TPanel(Owner)), Ran(Runs) {}
    TControl* Control() override { return Panel; }
    void SetContent(const std::u16string&) override {}
    std::u16string StyleSheet() override { return u""; }
    void SetStyleSheet(const std::u16string&) override {}
    void Execute(const std::u16string& aSQLStr) override { Ran->push_back(aSQLStr); }
    std::u16string TableName() override { return u""; }
    void SetTableName(const std::u16string&) override {}
    TPanel* Panel;
    // Points to the test's list, which is declared before the editor and therefore outlives it and
    // its viewer.
    std::vector<std::u16string>* Ran;
  };
  std::vector<std::u16string> runs;
  int32_t made = 0;
  SetDataviewerMaker([&](TComponent* Owner, const std::u16string& IniName) -> std::unique_ptr<IkvDataviewer> {
    ++made;
    EXPECT_EQ(IniName, u"SyntaxDataViewerForm");
    return std::make_unique<TViewer>(Owner, &runs);
  });
  TkvDBSyntaxEdit db(nullptr, stSQL);
  db.SetText(u"SELECT ID, Title FROM Orders\rSELECT 1");
  db.SetSelStart(0);
  db.SetSelLength(28);
  db.ShowDataViewerClick(&db);
  db.SetText(u"SELECT Title FROM Orders");
  db.ShowDataViewerClick(&db);
  SetDataviewerMaker(nullptr);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(runs, (std::vector<std::u16string>{u"SELECT ID, Title FROM Orders\rSELECT 1", u"SELECT Title FROM Orders"}));
  ASSERT_NE(db.DataviewerForm, nullptr);
  EXPECT_EQ(db.DataviewerForm->Name(), u"SyntaxDataViewerForm");
  EXPECT_EQ(db.DataViewer->Control()->Name(), u"SyntaxDataViewer");
  EXPECT_EQ(db.DataViewer->Control()->Align(), alClient);
}

// The data-aware editor has no templates for the script type, while the base editor offers eight.
TEST_F(DBSyntaxEdit, ScriptTypeHasNoHighlighterCompletionOrTemplates) {
  TkvDBSyntaxEdit pascal(nullptr, stPascal);
  EXPECT_EQ(pascal.Highlighter(), nullptr);
  EXPECT_EQ(pascal.AutoComplete, nullptr);
  EXPECT_EQ(pascal.TemplatesList, nullptr);
  TkvDBSyntaxEdit sql(nullptr, stSQL);
  // Only the data-statement entries, without the definition entries and catalogue names that the
  // other SQL editor adds.
  EXPECT_EQ(sql.CompletionList, DmlSQLCompletions());
  EXPECT_NE(sql.PopupMenu->ItemByCaption(u"Print Code Contents of Memo"), nullptr);
  EXPECT_NE(sql.PopupMenu->ItemByCaption(u"Show data in Data-viewer"), nullptr);
  // The highlighter knows the view's name although no database name was set on this editor.
  const std::vector<std::u16string>& tables = sql.SynSQL->TableNames();
  EXPECT_NE(std::find(tables.begin(), tables.end(), u"OpenOrders"), tables.end());
}

// ---- pictures ----

class ScreenshotSyntaxEdit : public SyntaxEdit {
 protected:
  // The skip leaves before the base setup, so nothing is created. GoogleTest still calls TearDown
  // afterwards, which then finds an empty form.
  void SetUp() override {
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    SyntaxEdit::SetUp();
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
};

// Whether the rectangle holds a pixel of that colour.
bool HasColour(const QImage& Image, const QRect& Rect, const QColor& Colour) {
  // The bounds of a QRect are inclusive, hence "<=". One pixel of the exact colour is enough,
  // since smoothed edges of the letters have mixed colours.
  for (int y = Rect.top(); y <= Rect.bottom(); ++y)
    for (int x = Rect.left(); x <= Rect.right(); ++x)
      if (Image.pixelColor(x, y) == Colour) return true;
  return false;
}

TEST_F(ScreenshotSyntaxEdit, ColouredScript) {
  TFont f = Edit->Font();
  f.Size = 14;
  Edit->SetFont(f);
  Edit->SetText(u"-- open orders\rSELECT ID, Title\rFROM Orders\rWHERE Title = 'first'!\r");
  Form->Show();
  // A window that is not yet exposed may not have been painted, so the picture waits for it.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  QTest::qWait(50);
  const QImage image = Form->grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/syntax-edit.png");
  const int line = Edit->LineHeight();
  const int left = Edit->GutterWidth();
  const QFontMetrics metrics(Edit->font());
  // Gives the area of a word from its line and the text before it. The text starts 4 pixels right
  // of the gutter and 4 below the top. The editor fills the form, so its coordinates hold for the
  // picture of the form too.
  auto rectOf = [&](int Line, const char* Before, const char* Word) {
    const int x = left + 4 + metrics.horizontalAdvance(QString::fromUtf8(Before));
    return QRect(x, 4 + Line * line, metrics.horizontalAdvance(QString::fromUtf8(Word)), line);
  };
  // The comment is green, the table name blue and the literal red. Each is looked for only in its
  // own word's area, so a colour elsewhere in the text cannot satisfy the check.
  EXPECT_TRUE(HasColour(image, rectOf(0, "", "-- open orders"), QColor(0x00, 0x80, 0x00)));
  EXPECT_TRUE(HasColour(image, rectOf(2, "FROM ", "Orders"), QColor(0x00, 0x00, 0xFF)));
  EXPECT_TRUE(HasColour(image, rectOf(3, "WHERE Title = ", "'first'"), QColor(0xFF, 0x00, 0x00)));
  // The gutter's numbers stand left of the text.
  EXPECT_GE(left, metrics.horizontalAdvance(QStringLiteral("0000")));
}

}  // namespace
