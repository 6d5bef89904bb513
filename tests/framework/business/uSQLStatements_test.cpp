// The "!" script cutters, the comment removal, the statement classifier and
// the statement runner (on the framework fixture's real database).
#include "framework/business/uSQLStatements.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/business/uFrameworkStores.h"
#include "framework/data/uDB.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using kvtest::TFrameworkFixture;
using kvtest::U8;
using Pieces = std::vector<std::u16string>;

// Follows an SQL script from raw text to results: cutting at "!", removing comments, naming each
// statement's kind, object and target, grouping the pieces in a tree, and running them on a
// database. Three cutters share the rule that "!" inside quotes does not cut, but they differ in
// what they keep. SQLRunStatements drops comments and one CR after each "!", SplitMultipartSQL
// keeps comments, and SQLScriptPieces changes nothing. The statement list feeds the classifier and
// the tree, and the runner tests script their dialog answers and read the log.
TEST(SQLStatements, RunCutterRemovesCommentsAndCutsAtCodeSeparators) {
  struct TCase {
    std::u16string Text;
    Pieces Expected;
  } cases[] = {
      {u"CREATE TABLE T1 (ID INTEGER)!\r\nINSERT INTO T1 (ID) VALUES (1)!\r\n",
       {u"CREATE TABLE T1 (ID INTEGER)", u"\nINSERT INTO T1 (ID) VALUES (1)", u"\n"}},
      {u"", {}},
      {u"SELECT 1", {u"SELECT 1"}},
      // Only a CR after "!" goes with it: the next statement keeps its letter.
      {u"A!B", {u"A", u"B"}},
      {u"SELECT 1!SELECT 2!", {u"SELECT 1", u"SELECT 2"}},
      {u"A!\r", {u"A", u""}},
      // "!" in a literal or a quoted identifier does not cut.
      {u"SELECT 'a!b' FROM T!\r\nSELECT 2!", {u"SELECT 'a!b' FROM T", u"\nSELECT 2"}},
      {u"SELECT 'it''s!' FROM \"T!\"!", {u"SELECT 'it''s!' FROM \"T!\""}},
      // Comments go first, with any "!" in them; the line break stays.
      {u"SELECT 1 -- no!\r\nFROM T!", {u"SELECT 1 \r\nFROM T"}},
      {u"-- don't\r\nSELECT 'a'!", {u"\r\nSELECT 'a'"}},
      {u"/* one! */SELECT 1 /* two */FROM T!", {u"SELECT 1 FROM T"}},
      {u"SELECT 1!\r\n-- the end", {u"SELECT 1", u"\n"}},
      // "--" in a literal is text.
      {u"SELECT '--x!' FROM T!\r\nSELECT 2!", {u"SELECT '--x!' FROM T", u"\nSELECT 2"}},
      // Unmatched marks stay and cut nothing away.
      {u"SELECT 1 /* open!\r\nSELECT 2!", {u"SELECT 1 /* open", u"\nSELECT 2"}},
      {u"SELECT 'x!\r\nSELECT 2!", {u"SELECT 'x", u"\nSELECT 2"}},
      {u"SELECT 1 */!", {u"SELECT 1 */"}},
      // A block comment ends at its first "*/", as the engine reads it.
      {u"/* a /* b */ c */SELECT 1!", {u" c */SELECT 1"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(SQLRunStatements(c.Text), c.Expected) << U8(c.Text);
}

// Comments stay in the pieces here, and a "!" inside one still does not cut. The CR after a
// separator is dropped, and a final "!" followed by CR leaves no empty last piece, whereas
// SQLRunStatements turns "A!\r" into "A" and an empty text.
TEST(SQLStatements, MultipartStatementsFollowTheSameCut) {
  struct TCase {
    std::u16string Text;
    Pieces Expected;
  } cases[] = {
      {u"A 'x!y'!\rB \"q!\"!C", {u"A 'x!y'", u"B \"q!\"", u"C"}},
      {u"", {}},
      {u"A!BC", {u"A", u"BC"}},
      {u"INSERT INTO T VALUES (1)!\rINSERT INTO T VALUES (2)!\r",
       {u"INSERT INTO T VALUES (1)", u"INSERT INTO T VALUES (2)"}},
      {u"SELECT 1 -- not here!\rFROM T!", {u"SELECT 1 -- not here!\rFROM T"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(SplitMultipartSQL(c.Text), c.Expected) << U8(c.Text);
}

// The pieces joined by "!" give back the script, apart from a separator at its very end. So
// "A!!B!" has an empty piece in the middle but none after the last "!", and a line break after "!"
// stays at the front of the next piece.
TEST(SQLStatements, TreeCutterKeepsEveryPieceAsWritten) {
  struct TCase {
    std::u16string Text;
    Pieces Expected;
  } cases[] = {
      {u"A!!B!", {u"A", u"", u"B"}},
      {u"!A", {u"", u"A"}},
      {u"no marks at all", {u"no marks at all"}},
      {u"A!\r\nB", {u"A", u"\r\nB"}},
      {u"SELECT 'x!y' /* ! */ -- !\r\nFROM T!B", {u"SELECT 'x!y' /* ! */ -- !\r\nFROM T", u"B"}},
      {u"", {}},
  };
  for (const TCase& c : cases) EXPECT_EQ(SQLScriptPieces(c.Text), c.Expected) << U8(c.Text);
}

TEST(SQLStatements, RemoveSQLCommentsKeepsQuotedMarks) {
  struct TCase {
    std::u16string Text, Expected;
  } cases[] = {
      {u"SELECT 1 /* a */ /* b */", u"SELECT 1  "},
      {u"SELECT '/* no */', \"-- id\" -- yes\rFROM T", u"SELECT '/* no */', \"-- id\" \rFROM T"},
      {u"A -- x\nB", u"A \nB"},
      {u"A /* never closed", u"A /* never closed"},
      {u"A */ B", u"A */ B"},
  };
  for (const TCase& c : cases) EXPECT_EQ(RemoveSQLComments(c.Text), c.Expected) << U8(c.Text);
}

// Ten characters, "0123456789", are too few and the whole text is run; the eleventh makes the
// selection count. A few letters marked by accident therefore do not replace the script.
TEST(SQLStatements, TheSelectionRunsWhenItHoldsElevenCharacters) {
  EXPECT_EQ(SQLToRun(u"whole text", u"0123456789"), u"whole text");
  EXPECT_EQ(SQLToRun(u"whole text", u"0123456789A"), u"0123456789A");
  EXPECT_EQ(SQLToRun(u"whole text", u""), u"whole text");
}

TEST(SQLStatements, TheKnownWordsAreFixedTexts) {
  // The spacing is part of the text, including the double blank after "INSERT,". The classifier
  // accepts a word that occurs inside these lists, so an edit here changes what it recognises.
  EXPECT_EQ(std::u16string(KnownKinds),
            u" ALTER, BACKUP, CREATE, DROP, DELETE, DISABLE, ENABLE, EXPORT FROM, GRANT, INSERT,  "
            u"INTO, IMPORT, "
            u"RESTORE, REVOKE, RENAME, RESET, SELECT, UPDATE ");
  EXPECT_EQ(std::u16string(KnownObjects),
            u" DATABASE, FUNCTION, INDEX, JOB, PROCEDURE, ROLE, SESSION, STORE, TABLE, TRIGGER, "
            u"USER, VIEW, "
            u"PRIVILEGES, MODULE, TEXT FILTER, WORD GENERATOR, MIGRATOR");
}

// The first word gives the kind, the second the object and the third the target, after comments
// and braces are removed. INSERT INTO, DELETE FROM and UPDATE are table statements with the table
// as target. Words are matched in capitals only, and a text with fewer than two words counts as an
// empty statement.
TEST(SQLStatements, ClassifierGivesKindObjectAndTarget) {
  struct TCase {
    std::u16string SQL, Kind, Object, Target;
  } cases[] = {
      {u"CREATE TABLE Customers (ID INTEGER)", u"CREATE", u"TABLE", u"Customers"},
      {u"CREATE TABLE \"Old Customers\" (ID INTEGER)", u"CREATE", u"TABLE", u"Old Customers"},
      {u"INSERT INTO Customers (ID) VALUES (1)", u"INSERT", u"TABLE", u"Customers"},
      {u"DELETE FROM Customers WHERE ID = 1", u"DELETE", u"TABLE", u"Customers"},
      {u"UPDATE Customers SET Name = 'x'", u"UPDATE", u"TABLE", u"Customers"},
      {u"DROP VIEW Totals", u"DROP", u"VIEW", u"Totals"},
      {u"SELECT * FROM Customers", u"SELECT", u"UNKNOWN", u"FROM"},
      {u"create table Customers (ID INTEGER)", u"UNKNOWN", u"UNKNOWN", u"Customers"},
      // Parts of a listed word pass: "EXPORT", "INTO", "TEXT".
      {u"EXPORT TABLE Customers TO 'c.csv'", u"EXPORT", u"TABLE", u"Customers"},
      {u"INTO TEXT Something", u"INTO", u"TEXT", u"Something"},
      {u"ROLLBACK WORK", u"UNKNOWN", u"UNKNOWN", u""},
      {u"{note}SELECT * FROM Customers", u"SELECT", u"UNKNOWN", u"FROM"},
      {u"\r\n/* why */ -- and how\rCREATE INDEX ix ON T (A)", u"CREATE", u"INDEX", u"ix"},
      {u"SELECT }} * FROM T }", u"SELECT", u"UNKNOWN", u"*"},
      {u"a,,b , c", u"UNKNOWN", u"UNKNOWN", u"b"},
      {u"-- only a comment\r", u"- EMPTY STATEMENT", u"", u""},
      {u"DROP", u"- EMPTY STATEMENT", u"", u""},
  };
  // Each case gets its own object, since Parse skips a text equal to the one it last saw. In "a,,b
  // , c" the gap between the two commas counts as a word, which makes "b" the third.
  for (const TCase& c : cases) {
    TkvSQLScriptDef def;
    def.Parse(c.SQL);
    EXPECT_EQ(def.SQLKind, c.Kind) << U8(c.SQL);
    EXPECT_EQ(def.SQLObject, c.Object) << U8(c.SQL);
    EXPECT_EQ(def.SQLTarget, c.Target) << U8(c.SQL);
  }
  // Long texts of nested braces and comment lines classify in one pass.
  std::u16string braces =
      std::u16string(100000, u'{') + u"SELECT 1" + std::u16string(100000, u'}') + u" DROP VIEW V";
  std::u16string lines;
  // Together with the braces this tests size: removal that started over after each comment would
  // take far too long on 20000 of them.
  for (int32_t i = 0; i < 20000; ++i) lines += u"-- line\r";
  for (const std::u16string& text : {braces, lines + u"DROP VIEW V"}) {
    TkvSQLScriptDef big;
    big.Parse(text);
    // The SELECT inside the braces is gone as well, because the braces are removed together with
    // what they hold.
    EXPECT_EQ(big.SQLKind + u" " + big.SQLObject + u" " + big.SQLTarget, u"DROP VIEW V");
  }
  TkvSQLScriptDef def;
  def.Parse(u"");
  def.Parse(u"DROP VIEW Totals");
  def.FSQLStatement = u"DROP VIEW Totals";
  // A marker value that parsing would overwrite with "DROP"; if it survives, the second Parse did
  // nothing.
  def.SQLKind = u"kept";
  def.Parse(u"DROP VIEW Totals");
  EXPECT_EQ(def.SQLKind, u"kept") << "a repeat of the last text is not parsed again";
  TkvSQLScriptDef empty;
  // Makes the remembered text differ from the empty one, so that the empty text is parsed and not
  // passed over as a repeat.
  empty.FSQLStatement = u"x";
  empty.Parse(u"");
  EXPECT_EQ(empty.SQLKind, u"- EMPTY STATEMENT");
}

TEST(SQLStatements, StatementListNamesItsPieces) {
  TkvSQLStatementList list;
  // Four pieces of 1, 10, 35 and 11 characters lie on both sides of the limit of eleven.
  list.SetSQLScript(u"x!0123456789!CREATE TABLE Customers (ID INTEGER)!0123456789A!");
  ASSERT_EQ(list.Count(), 4);
  // The number in the name counts from 1 while PositionID counts from 0, so the item at position 2
  // is called "3: ...".
  EXPECT_EQ(list.Items(2).Name(), u"3: CREATE TABLE Customers");
  EXPECT_EQ(list.Items(2).PositionID, 2);
  // Ten characters: neither stored nor classified; eleven: both.
  EXPECT_EQ(list.Items(1).Name(), u"2:   ");
  EXPECT_EQ(list.Items(1).SQLStatement(), u"");
  EXPECT_EQ(list.Items(3).SQLStatement(), u"0123456789A");
  EXPECT_EQ(list.Items(3).SQLKind(), u"UNKNOWN");

  TkvSQLStatementList unclassified;
  // No piece is long enough to be classified, yet all three keep their place and number.
  unclassified.SetSQLScript(u"a!b!short!");
  ASSERT_EQ(unclassified.Count(), 3);
  EXPECT_EQ(unclassified.Items(2).Name(), u"3:   ");

  TkvSQLStatementData item(0);
  // These texts are ignored by the item itself, so the kind stays empty and does not become "-
  // EMPTY STATEMENT", as it would in a direct Parse.
  for (const std::u16string& ignored : {u"", u" ", u"\r"}) {
    item.SetSQLStatement(ignored);
    EXPECT_EQ(item.SQLStatement(), u"");
    EXPECT_EQ(item.SQLKind(), u"");
  }
  item.SetSQLStatement(u"DROP VIEW Totals");
  EXPECT_EQ(item.Name(), u"1: DROP VIEW Totals");
}

TEST(SQLStatements, MarkerPositionsCountOverlappingHits) {
  // The search moves on by one character after a hit, so "aaa" holds "aa" at 1 and at 2. Positions
  // count from 1, which puts the last hit at 9.
  const auto list = MarkerPositions(u"aaa {b} aa", u"aa");
  ASSERT_EQ(list->Count(), 3);
  EXPECT_EQ(list->GetPosition(0), 1);
  EXPECT_EQ(list->GetPosition(1), 2);
  EXPECT_EQ(list->GetPosition(2), 9);
  EXPECT_EQ(list->Strings(2), u"aa");
  EXPECT_EQ(MarkerPositions(u"abc", u"x")->Count(), 0);
  TPositionCounter counter;
  counter.Add(u"{");
  // An entry added without a position reports -1, a value that no real position can have.
  EXPECT_EQ(counter.GetPosition(0), -1);
}

// A node of the tree as "<indent by level><label>" (two blanks a level),
// with " = <statement>" for a node that carries one.
Pieces TreeOutline(const std::vector<TkvSQLTreeNode>& aNodes) {
  // Display order: children after their parent, in the order added.
  Pieces out;
  // Kept in a std::function so that the lambda can call itself by name.
  std::function<void(int32_t, int32_t)> walk = [&](int32_t aParent, int32_t aLevel) {
    for (size_t i = 0; i < aNodes.size(); ++i) {
      // Scans the full list for children of one parent. That keeps siblings in the order they were
      // added, which is the order the tests compare.
      if (aNodes[i].Parent != aParent) continue;
      const TkvSQLTreeNode& n = aNodes[i];
      out.push_back(std::u16string(size_t(aLevel) * 2, u' ') + n.NodeLabel +
                    (n.SQLText.empty() ? u"" : u" = " + n.SQLText));
      walk(int32_t(i), aLevel + 1);
    }
  };
  // -1 is the parent index of the top nodes.
  walk(-1, 0);
  return out;
}

TEST(SQLScriptTree, AScriptWithoutSeparatorIsOneKindOneObjectOneStatement) {
  TkvSQLStatementList list;
  list.SetSQLScript(u"CREATE TABLE Customers (ID INTEGER)");
  // A single statement still gets the full three levels: kind, object, then the statement as a
  // leaf.
  const std::vector<TkvSQLTreeNode> nodes = SQLTreeNodes(list, stoSQLKind);
  EXPECT_EQ(TreeOutline(nodes), (Pieces{u"CREATE", u"  TABLE", u"    Customers (1) = CREATE TABLE Customers (ID INTEGER)"}));
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].ID, u"CREATE");
  // The ID of the middle node joins both words without a blank, so equal objects under different
  // kinds stay apart.
  EXPECT_EQ(nodes[1].ID, u"CREATETABLE");
  EXPECT_EQ(nodes[1].ParentID, u"CREATE");
  // A statement node has no ID of its own and is tied in only by its ParentID.
  EXPECT_EQ(nodes[2].ID, u"");
  EXPECT_EQ(nodes[2].ParentID, u"CREATETABLE");
}

TEST(SQLScriptTree, TheThreeOrderingsGroupTheSameScript) {
  // Two statements share kind and object; a short piece and the empty
  // piece of "!!" gather under the empty top node (their empty pair node
  // equals that node and is not added again).
  const std::u16string script =
      u"CREATE TABLE A (ID INTEGER)!\rINSERT INTO A (ID) VALUES (1)!\rCREATE TABLE B (ID INTEGER)!!\rDROP VIEW "
      u"Totals!short!\rSELECT * FROM A!";
  TkvSQLStatementList list;
  list.SetSQLScript(script);
  // The seven are the five real statements, the empty piece between "!!" as number 4 and "short"
  // as number 6. The numbers in brackets below are these positions.
  ASSERT_EQ(list.Count(), 7);
  struct TCase {
    TkvSQLTreeOrdering Ordering;
    Pieces Outline;
  };
  // By position the list is flat. By kind and by object it is grouped, with the top words in
  // alphabetical order and the empty word first. The leading CR of a piece stays in its statement
  // text but does not show in its label.
  const TCase cases[] = {
      {stoPosition,
       {u"1: CREATE TABLE A = CREATE TABLE A (ID INTEGER)", u"2: INSERT TABLE A = \rINSERT INTO A (ID) VALUES (1)",
        u"3: CREATE TABLE B = \rCREATE TABLE B (ID INTEGER)", u"4:   ", u"5: DROP VIEW Totals = \rDROP VIEW Totals",
        u"6:   ", u"7: SELECT UNKNOWN FROM = \rSELECT * FROM A"}},
      {stoSQLKind,
       {u"", u"   (4)", u"   (6)", u"CREATE", u"  TABLE", u"    A (1) = CREATE TABLE A (ID INTEGER)",
        u"    B (3) = \rCREATE TABLE B (ID INTEGER)", u"DROP", u"  VIEW", u"    Totals (5) = \rDROP VIEW Totals",
        u"INSERT", u"  TABLE", u"    A (2) = \rINSERT INTO A (ID) VALUES (1)", u"SELECT", u"  UNKNOWN",
        u"    FROM (7) = \rSELECT * FROM A"}},
      {stoSQLObject,
       {u"", u"   (4)", u"   (6)", u"TABLE", u"  CREATE", u"    A (1) = CREATE TABLE A (ID INTEGER)",
        u"    B (3) = \rCREATE TABLE B (ID INTEGER)", u"  INSERT", u"    A (2) = \rINSERT INTO A (ID) VALUES (1)",
        u"UNKNOWN", u"  SELECT", u"    FROM (7) = \rSELECT * FROM A", u"VIEW", u"  DROP",
        u"    Totals (5) = \rDROP VIEW Totals"}},
  };
  // One list serves all three orderings, so building a tree must leave the list unchanged.
  for (const TCase& c : cases) EXPECT_EQ(TreeOutline(SQLTreeNodes(list, c.Ordering)), c.Outline) << int(c.Ordering);
}

TEST(SQLScriptTree, AnEmptySecondWordPutsTheStatementUnderItsTopNode) {
  // A piece that is only a comment is an empty statement with no object
  // word: by kind it lands on its top node (whose ID the joined key equals)
  // and its empty object node stays without children; by object it lands
  // on its kind node.
  TkvSQLStatementList list;
  // With its CR the comment is 16 characters long, enough to be classified; a shorter one would
  // have been left without a kind.
  list.SetSQLScript(u"-- nothing here\r!DROP VIEW Totals!");
  ASSERT_EQ(list.Items(0).SQLKind(), u"- EMPTY STATEMENT");
  ASSERT_EQ(list.Items(0).SQLObject(), u"");
  EXPECT_EQ(TreeOutline(SQLTreeNodes(list, stoSQLKind)),
            (Pieces{u"- EMPTY STATEMENT", u"  ", u"   (1) = -- nothing here\r", u"DROP", u"  VIEW",
                    u"    Totals (2) = DROP VIEW Totals"}));
  // Here the empty object word is the top node, and the kind beneath it gives a second level to
  // hang the statement on.
  EXPECT_EQ(TreeOutline(SQLTreeNodes(list, stoSQLObject)),
            (Pieces{u"", u"  - EMPTY STATEMENT", u"     (1) = -- nothing here\r", u"VIEW", u"  DROP",
                    u"    Totals (2) = DROP VIEW Totals"}));
}

TEST(SQLScriptTree, DistinctWordsAreSortedOnce) {
  TkvSQLStatementList list;
  // The two UPDATE statements count once, and "x" is too short to be classified, so it supplies
  // the empty word.
  list.SetSQLScript(u"UPDATE T SET A = 1!DROP TABLE T2222!x!UPDATE T SET B = 2!");
  EXPECT_EQ(SQLDistinctWords(list, false), (Pieces{u"", u"DROP", u"UPDATE"}));
  // True asks for the object words. DROP TABLE and both UPDATE statements give the same one,
  // TABLE.
  EXPECT_EQ(SQLDistinctWords(list, true), (Pieces{u"", u"TABLE"}));
}

class SQLStatementRunner : public TFrameworkFixture {
 protected:
  void SetUp() override {
    TFrameworkFixture::SetUp();
    // The wait is replaced by one that returns at once, so a timed notice does not hold up the
    // tests.
    SetExplainOnceWait([](int32_t) {});
  }
  void TearDown() override {
    SetExplainOnceWait(nullptr);
    TFrameworkFixture::TearDown();
  }
};

TEST_F(SQLStatementRunner, OneStatementGivesItsOutcomeText) {
  // Text of blanks and line breaks only is treated like no text and does not reach the database.
  for (const std::u16string& blank : {u"", u" ", u"\r", u" \r\n\t "})
    EXPECT_EQ(ExecSQLStatement(blank), u"No SQL Passed in") << U8(blank);
  // A statement that changes no rows reports no count, unlike the INSERT that follows.
  EXPECT_EQ(ExecSQLStatement(u"CREATE TABLE T1 (ID INTEGER)"), u"SQL Executed OK");
  EXPECT_EQ(ExecSQLStatement(u"INSERT INTO T1 (ID) VALUES (1)"),
            u"SQL Executed OK, 1 rows affected.");
  EXPECT_EQ(ExecSQLStatement(u"INSERT INTO T1 (ID) VALUES (2)"),
            u"SQL Executed OK, 1 rows affected.");
  EXPECT_EQ(ExecSQLStatement(u"UPDATE T1 SET ID = ID + 10"), u"SQL Executed OK, 2 rows affected.");
  // An SQL error comes back as text and is not thrown. Only its fixed beginning is compared, since
  // the rest is the engine's own message.
  EXPECT_EQ(ExecSQLStatement(u"SELEKT 1").rfind(u"ExecSQL execution raised an error: ", 0), 0u);
  ApplicationExiting = true;
  EXPECT_EQ(ExecSQLStatement(u"DELETE FROM T1"), u"No SQL Passed in");
  // The flag outlives the test, and while it is set statements are turned away as if they were
  // blank.
  ApplicationExiting = false;
}

TEST_F(SQLStatementRunner, ScriptRunsPieceByPieceWithItsLogEntries) {
  Log.Clear();
  // The question says 3 because the LF after the last "!" is a piece too. It is counted but not
  // run, so there are two outcomes.
  Dialogs.Questions.push_back({u"Execute 3 SQL Statements. Are you sure?", true});
  const Pieces outcomes = ExecSQLStatements(
      u"CREATE TABLE T1 (ID INTEGER)!\r\nINSERT INTO T1 (ID) VALUES (1)!\r\n", u"");
  EXPECT_EQ(outcomes, (Pieces{u"SQL Executed OK", u"SQL Executed OK, 1 rows affected."}));
  // The newest entry stands first in the log, so it reads from the end of the section back to its
  // start.
  EXPECT_EQ(Log.LogText(),
            u"<p class=\"SectionEnd\">Completed running SQL Statements from DB Utility</p>\r"
            u"<p class=\"SQL\">SQL Executed OK, 1 rows affected.</p>\r"
            u"<p class=\"SQL\">SQL Executed OK</p>\r"
            u"<p class=\"SectionStart\">Starting to run SQL Statements from DB Utility</p>\r");
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(), u"Completed running SQL Statements");
  EXPECT_EQ(Rows(u"SELECT ID FROM T1"), (Pieces{u"1"}));
}

TEST_F(SQLStatementRunner, NoAfterAnErrorSkipsTheRestAndStillEndsTheSection) {
  Log.Clear();
  Dialogs.Questions.push_back({u"Execute 3 SQL Statements. Are you sure?", true});
  // Asked after the failing INSERT. The No drops both remaining pieces, which leaves one outcome.
  Dialogs.Questions.push_back({u"Routine generated an error, Continue?", false});
  const Pieces outcomes = ExecSQLStatements(
      u"INSERT INTO Nowhere (ID) VALUES (1)!\rCREATE TABLE T2 (ID INTEGER)!\rshort!", u"");
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].rfind(u"ExecSQL execution raised an error: ", 0), 0u) << U8(outcomes[0]);
  // The closing entry is at the top of the log, so the section was ended in spite of the stop.
  EXPECT_EQ(
      Log.LogText().rfind(
          u"<p class=\"SectionEnd\">Completed running SQL Statements from DB Utility</p>\r", 0),
      0u);
  // Looks in the catalogue, because a query on T2 itself would fail if the table is missing, as it
  // should be.
  EXPECT_TRUE(Rows(u"SELECT Name FROM Information.Tables WHERE Name = 'T2'").empty());
  // A No to the first question runs nothing.
  Dialogs.Questions.push_back({u"Execute 2 SQL Statements", false});
  EXPECT_TRUE(ExecSQLStatements(u"CREATE TABLE T3 (ID INTEGER)!\rX!", u"").empty());
  EXPECT_EQ(Dialogs.Messages.back(), u"Cancelled");
}

TEST_F(SQLStatementRunner, OneStatementIsLoggedEscapedAfterItsText) {
  Exec(u"CREATE TABLE T1 (ID INTEGER)");
  Log.Clear();
  // The selection of 11 or more characters runs alone, after the notice.
  Dialogs.Questions.push_back({u"Execute SQL Statement?", true});
  // The selection has far more than ten characters, so it runs in place of the two-statement text
  // and the question uses the wording for a single statement.
  const Pieces outcomes =
      ExecSQLStatements(u"SELECT 1!\rINSERT INTO T1 (ID) SELECT 5 FROM T1 WHERE 1<2",
                        u"INSERT INTO T1 (ID) VALUES (4)");
  EXPECT_EQ(outcomes, (Pieces{u"SQL Executed OK, 1 rows affected."}));
  // The statement is logged before it runs and the outcome after it. With the newest entry first,
  // the outcome therefore stands above the text it belongs to.
  EXPECT_EQ(
      Log.LogText(),
      u"<p class=\"Standard\">SQL Executed OK, 1 rows affected.<br> Running SQL Statement:</p>\r"
      u"<p class=\"SQL\">INSERT INTO T1 (ID) VALUES (4)</p>\r");
  ASSERT_FALSE(Dialogs.TimedMessages.empty());
  EXPECT_EQ(Dialogs.TimedMessages.back().rfind(
                u"Only part of the text in the SQL Window is highlighted", 0),
            0u);
  // A failing statement: its text and the engine's message are escaped.
  Log.Clear();
  Dialogs.Questions.push_back({u"Execute SQL Statement?", true});
  // The literal is never closed, so the statement fails, and its text contains three characters
  // that HTML needs escaped: <, ' and ".
  ExecSQLStatements(u"SELECT * FROM T1 WHERE ID < 'x\"", u"");
  // Searched for and not compared whole, because the log also holds the engine's message, whose
  // wording is not fixed here.
  EXPECT_NE(
      Log.LogText().find(u"<p class=\"SQL\">SELECT * FROM T1 WHERE ID &lt; &#39;x&quot;</p>\r"),
      std::u16string::npos)
      << U8(Log.LogText());
}

}  // namespace
