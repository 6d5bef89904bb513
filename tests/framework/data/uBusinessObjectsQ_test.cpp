// The business-objects query and its default scripts over the framework's
// tables: script tests with their message-log entries and totals, the view
// script change on post, the tools, and the default texts byte for byte.
#include "framework/data/uBusinessObjectsQ.h"

#include <gtest/gtest.h>

#include "tests/framework/data/ukvframeworkworld.h"

namespace {

// Adds to the framework's tables the objects these tests work on. People has all five scripts and
// two searches, Phones has a valid view script and a list script that fails, and Invoices has
// nothing but its name. Plain and Visits exist only to have default searches generated from their
// columns.
class TBusinessObjectsQTest : public kvtest::TFrameworkWorldTest {
 protected:
  std::vector<std::u16string> Extra() override {
    const std::u16string id = kvtest::FirstIDOne();
    return {
        u"INSERT INTO BusinessObjects (Name, DisplayScript, ListScript, ViewScript, SummaryScript, DiaryScript) VALUES "
        u"('People', 'SELECT FullName FROM People WHERE ID = %d', 'SELECT FullName, ID FROM People ORDER BY FullName', "
        u"'SELECT * FROM People %s', 'SELECT COUNT(*) FROM People', 'SELECT ID FROM People')",
        u"INSERT INTO BusinessObjects (Name, DisplayScript, ListScript, ViewScript) VALUES ('Phones', '', 'SELECT "
        u"NoSuch FROM Phones', 'SELECT * FROM Phones %s')",
        u"INSERT INTO BusinessObjects (Name) VALUES ('Invoices')",
        u"INSERT INTO Searches (Name, SQLStr, LinkTable) VALUES ('All', '', 'People')",
        u"INSERT INTO Searches (Name, SQLStr, LinkTable) VALUES ('Smiths', 'WHERE FullName LIKE ''%Smith%''', "
        u"'People')",
        u"CREATE TABLE Plain (" + id + u", Note VARCHAR(20), PRIMARY KEY (ID))",
        u"CREATE TABLE Visits (" + id +
            u", PeopleID INTEGER, StatusID INTEGER, AddressTypeID INTEGER, DateDone DATE, DateCreated DATE, Current "
            u"BOOLEAN, Complete BOOLEAN, FullName VARCHAR(40), PRIMARY KEY (ID))",
    };
  }
  size_t Count(const std::u16string& Part) {
    size_t n = 0;
    // The search resumes one character after the last hit, so overlapping hits count too. Part
    // must not be empty, as an empty string is found at every position. The whole log is searched,
    // which is why tests clear it between two runs.
    for (size_t at = Log.LogText().find(Part); at != std::u16string::npos; at = Log.LogText().find(Part, at + 1)) ++n;
    return n;
  }
  // The query on the row of that object.
  void Open(TBusinessObjectsQ& Q, const std::u16string& Name) {
    // The name goes into the SQL text as it is, so it must not contain an apostrophe. Calling this
    // again moves the same query to another object.
    Q.RefreshData(u"SELECT * FROM BusinessObjects WHERE Name = '" + Name + u"'");
    ASSERT_TRUE(Q.DataPresent()) << kvtest::U8(Name);
  }
};

TEST_F(TBusinessObjectsQTest, FiveValidScriptsAndTwoSearchesTestWithoutErrors) {
  Hooks.Current[u"BusinessObjects"] = 1;
  TBusinessObjectsQ q(nullptr, u"BusinessObjects");
  Open(q, u"People");
  q.Test_All_SQL_Scripts();
  // One entry each for the display, list, view, summary and diary scripts.
  EXPECT_EQ(Count(u"Tested OK. \"People\""), 5u) << kvtest::U8(Log.LogText());
  EXPECT_EQ(Count(u"<a href=\"BusinessObjects,1\">Business Objects \"ViewScript\" for Tested OK. \"People\"</a>"), 1u);
  EXPECT_EQ(Count(u"<p class=\"Success\">Searches present for Business Object: <br>\"All<br>Smiths\"</p>"), 1u);
  // The searches are reported on their own and do not add to the five.
  EXPECT_EQ(Count(u"<p class=\"Success\">Tested 5 Business Object Scripts with no Errors</p>"), 1u);
}

TEST_F(TBusinessObjectsQTest, MissingAndFailingScriptsAreCountedApart) {
  TBusinessObjectsQ q(nullptr, u"BusinessObjects");
  Open(q, u"Phones");
  q.Test_All_SQL_Scripts();
  EXPECT_EQ(Count(u"No Display script present for Phones"), 1u);
  EXPECT_EQ(Count(u"No Summary script present for Phones"), 1u);
  EXPECT_EQ(Count(u"No Diary script present for Phones"), 1u);
  EXPECT_EQ(Count(u"<p class=\"Error\">NO \"SEARCHES\" found, please add at least one"), 1u);
  // Only the list and view scripts are present, which makes 2 tested, and the unknown column
  // NoSuch makes 1 error. The three missing scripts and the missing searches are logged but enter
  // neither number.
  EXPECT_EQ(Count(u"<p class=\"Error\">Tested 2 Business Object Scripts with 1 Errors</p>"), 1u) << kvtest::U8(Log.LogText());
  Log.Clear();
  Open(q, u"Invoices");
  q.Test_All_SQL_Scripts();
  EXPECT_EQ(Count(u"<p class=\"Error\">No View script present for Invoices.</p>\r<div class=\"Hidden\">Framework cannot "
                  u"function without a View Script.</div>"),
            1u)
      << kvtest::U8(Log.LogText());
  // The missing view script is logged as an error, yet the total stays at none because nothing was
  // run.
  EXPECT_EQ(Count(u"Tested 0 Business Object Scripts with no Errors"), 1u);
}

TEST_F(TBusinessObjectsQTest, ChangingTheViewScriptAsksOnPost) {
  TBusinessObjectsQ q(nullptr, u"BusinessObjects");
  Open(q, u"People");
  q.Edit();
  // Changing another field first shows that Post asks only when ViewScript itself has changed.
  q.FieldByName(u"Settings")->SetAsString(u"x");
  q.Post();
  EXPECT_TRUE(Dialogs.AskedQuestions.empty()) << "the view script did not change";
  // Gives the searches a layout, so that the empty value found after the post proves it was
  // cleared.
  Exec(u"UPDATE Searches SET ObjectProperties = 'layout'");
  q.Edit();
  q.FieldByName(u"ViewScript")->SetAsString(u"SELECT ID FROM People %s");
  Dialogs.Questions.push_back({u"ViewScript changed, ObjectProperties of \"Searches\" for this entity be invalid if "
                               u"field-names are added, or changd. \rUpdate ObjectProperties of Searches?",
                               true});
  q.Post();
  EXPECT_EQ(Rows(u"SELECT ObjectProperties FROM Searches WHERE ID = 1"), (std::vector<std::u16string>{u""}));
  // Two timed messages close the post: the update of the searches first, then the outcome of the
  // choice list. That makes the first one the last but one.
  EXPECT_EQ(Dialogs.TimedMessages[Dialogs.TimedMessages.size() - 2], u"Searches ObjectProperties updated");
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"ViewScript run once") << "the scripted choice is the preselected one";

  // "Test ALL Searches": the self-test runner tests the object's searches
  // with the new view script.
  Log.Clear();
  q.Edit();
  // The only difference from the text just posted is a second blank before %s, and that is enough
  // to count as a change.
  q.FieldByName(u"ViewScript")->SetAsString(u"SELECT ID FROM People  %s");
  Dialogs.Questions.push_back({u"ViewScript changed, ObjectProperties of \"Searches\" for this entity be invalid if "
                               u"field-names are added, or changd. \rUpdate ObjectProperties of Searches?",
                               false});
  // Refusing the update of the searches does not end the dialogue: the choice of what to test
  // still follows, and this picks its entry for all searches.
  Dialogs.NextListChoice = 2;
  q.Post();
  EXPECT_EQ(Count(u"Testing Searches-SQL statements for \"People\""), 1u) << kvtest::U8(Log.LogText());
}

TEST_F(TBusinessObjectsQTest, ToolsOfOneObject) {
  // This field list has no StatusID, the column the status records depend on, so the first tool
  // must refuse.
  Hooks.Texts[{u"Phones", u"FieldsList"}] = u"\"ID\", \"PeopleID\", \"PhoneNumber\"";
  Hooks.Texts[{u"People", u"ListContents"}] = u"People: 2 columns";
  TBusinessObjectsQ q(nullptr, u"BusinessObjects");
  Open(q, u"Phones");
  q.Add_Status_Records();
  EXPECT_EQ(Dialogs.Messages.back(), u"Table \"Phones\" does not have a \"StatusID\" field, cannot add records");
  q.Add_Types_Records();
  EXPECT_EQ(Dialogs.LinkLists, (std::vector<std::u16string>{u"Types Phones"}));
  q.Show_Edit_Form();
  // The whole list is compared, so this also shows that the two tools before made no hook call of
  // their own.
  EXPECT_EQ(Hooks.Calls, (std::vector<std::u16string>{u"OpenRecord Phones 3"}));
  Open(q, u"Invoices");
  // Invoices has no records. Show_Edit_Form therefore asks first and, on yes, inserts a record
  // where Phones had one opened.
  Dialogs.Questions.push_back({u"No records have yet been added to this data-table, add one now?", true});
  q.Show_Edit_Form();
  EXPECT_EQ(Hooks.Calls.back(), u"InsertRecord Invoices");
  Open(q, u"People");
  q.List_Business_Object_Contents();
  EXPECT_EQ(Dialogs.Messages.back(), u"People: 2 columns");
}

TEST_F(TBusinessObjectsQTest, DefaultViewScriptOfPhones) {
  TBusinessObjectsQ q(nullptr, u"BusinessObjects");
  Open(q, u"Phones");
  // Phones takes the alias P and the joined People gets the longer Pe, which keeps the two apart.
  // The join follows from the PeopleID column, and the closing %s stays in the text as a
  // placeholder.
  EXPECT_EQ(q.DefaultObjectViewScript(),
            u" SELECT \r    ID, \r    PeopleID, \r    PhoneNumber\r \r  FROM Phones P\r  LEFT JOIN People Pe ON Pe.ID = "
            u"P.PeopleID \r\r%s");
  // Without a name column the ID, cast to text, has to serve as "Name".
  EXPECT_EQ(q.DefaultDisplayScript(), u" SELECT \r    CAST(\"ID\" as VARCHAR)  as \"Name\", ID \r FROM \"Phones\" \r WHERE ID = %d ")
      << "Phones has no name column";
  Open(q, u"People");
  EXPECT_EQ(q.FirstLetter(), u"P") << "kept from the first row it was taken on";
}

TEST_F(TBusinessObjectsQTest, DefaultViewsOfInvoices) {
  TBusinessObjectsQ q(nullptr, u"BusinessObjects");
  Open(q, u"Invoices");
  // The link column PeopleID gives the grouping and the numeric Amount the sum. The view's name
  // joins the object's first letter to the linked table, giving I_People, and "!" ends the
  // statement.
  EXPECT_EQ(q.DefaultViewsScript(),
            u"    /*****  VIEW SCRIPTS FOR : Invoices   *****/\r\rCREATE VIEW I_People AS SELECT \r  PeopleID,\r  "
            u"SUM(Amount) as SumAmount\rFROM Invoices\rGROUP BY PeopleID!\r\r");
  Open(q, u"Phones");
  EXPECT_EQ(q.DefaultViewsScript(), u"    /*****  VIEW SCRIPTS FOR : Phones   *****/\r\r")
      << "no numeric column: the header only";
}

TEST_F(TBusinessObjectsQTest, DefaultSearchesOfAPlainTable) {
  TBusinessObjectsQ q(nullptr, u"BusinessObjects");
  Open(q, u"People");
  // The table comes from the argument and not from the row, which is on People. Plain has just ID
  // and Note, so only the two searches that need no particular column appear. The quotes around
  // Plain are doubled because the condition is itself inside an SQL literal.
  EXPECT_EQ(q.DefaultSearchesScript(u"Plain"),
            u"    /**** DEFAULT SEARCHES FOR Plain ****/\r\r"
            u" INSERT INTO Searches (Name, SQLStr, Application, LinkTable, AuthorID) \r VALUES ('All Records', '', "
            u"'General', 'Plain', 1)! \r\r"
            u" INSERT INTO Searches (Name, SQLStr, Application, LinkTable, AuthorID) \r VALUES ('Search Date Edited', "
            u"'WHERE ID IN \r  ( SELECT LinkID FROM EditHistory \r   WHERE DateCreated BETWEEN DATE [MinDate] \r   AND "
            u"DATE [MaxDate] \r   AND UPPER(LinkTable) = UPPER(''Plain'') ) ', 'General', 'Plain', 1)! \r\r");
}

TEST_F(TBusinessObjectsQTest, DefaultSearchesFollowTheColumns) {
  TBusinessObjectsQ q(nullptr, u"BusinessObjects");
  Open(q, u"People");
  const std::u16string s = q.DefaultSearchesScript(u"Visits");
  auto names = [&] {
    std::vector<std::u16string> n;
    for (size_t at = s.find(u"VALUES ('"); at != std::u16string::npos; at = s.find(u"VALUES ('", at + 1))
      n.push_back(s.substr(at + 9, s.find(u"', '", at) - at - 9));
    return n;
  }();
  // The order is not that of the columns: PeopleID is the second column of Visits but its search
  // comes seventh. AddressTypeID and DateCreated bring no search.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"All Records", u"Search Date Edited", u"Search \"DateDone\"",
                                                u"Current Only", u"Not Complete", u"Search FullName", u"Pick People",
                                                u"Pick Record StatusID"}))
      << kvtest::U8(s);
  EXPECT_NE(s.find(u"'WHERE PeopleID = [BO People] '"), std::u16string::npos);
  EXPECT_NE(s.find(u"'WHERE UPPER(\"FullName\") LIKE UPPER(''%[STR ]%'') '"), std::u16string::npos);
  EXPECT_NE(s.find(u"'WHERE StatusID = [LUStatus Visits] '"), std::u16string::npos);
}

TEST_F(TBusinessObjectsQTest, GeneratedScriptsGoIntoTheRow) {
  TBusinessObjectsQ q(nullptr, u"BusinessObjects");
  Open(q, u"Phones");
  q.Edit();
  // The answers are queued in the order the questions come: go on, keep the list script, replace
  // the view script, add the diary script. No answer is queued for the display script, since an
  // empty one is filled without asking.
  Dialogs.Questions.push_back({u"System will auto-generate View, List and Display Scripts for this object, Continue?", true});
  Dialogs.Questions.push_back({u"ListScript has been edited, overwrite?", false});
  Dialogs.Questions.push_back({u"ViewScript has been edited, overwrite?", true});
  Dialogs.Questions.push_back({u"Add Default Diary Script?", true});
  q.Generate_Default_Scripts();
  EXPECT_EQ(q.FieldByName(u"DisplayScript")->AsString(), q.DefaultDisplayScript()) << "it was empty";
  EXPECT_EQ(q.FieldByName(u"ListScript")->AsString(), u"SELECT NoSuch FROM Phones");
  EXPECT_EQ(q.FieldByName(u"ViewScript")->AsString(), q.DefaultObjectViewScript());
  // With a start position of 0, rfind can match only at the beginning, so this tests the prefix
  // and leaves the rest of the script open.
  EXPECT_EQ(q.FieldByName(u"DiaryScript")->AsString().rfind(u"--TEST SCRIPT, **assumes existence of DateDone** \rSELECT \r", 0), 0u);
  EXPECT_TRUE(q.Modified());
  // Nothing was posted, so Cancel drops the generated texts and takes the query out of edit state
  // for the next check.
  q.Cancel();
  EXPECT_THROW(
      {
        Dialogs.Questions.push_back({u"System will auto-generate View, List and Display Scripts", true});
        Dialogs.Questions.push_back({u"ListScript has been edited, overwrite?", true});
        q.Generate_Default_Scripts();
      },
      EDatabaseError)
      << "outside edit or insert state";
  // The exception can cut the run short before both answers are used, so the rest is dropped.
  Dialogs.Questions.clear();
}

}  // namespace
