// The link-table query ties new rows to a record; the searches query keeps
// search menus current and test-runs searches into the message log.
#include "framework/data/uLinkTableQueries.h"

#include <gtest/gtest.h>

#include "tests/framework/data/ukvframeworkworld.h"

namespace {

// Each test sets up one query object, calls it, and then looks at what it left behind: table rows
// through Rows, log text through Log, calls into the application through Hooks and windows through
// Dialogs. The tables and texts a search needs are put into Hooks before the call, and answers to
// questions are queued in Dialogs before the call that asks them. The rows from Extra are shared
// by the search tests, which open the first of them as ID 1.
class TLinkTableQueriesTest : public kvtest::TFrameworkWorldTest {
 protected:
  // Only "By ID" and "Broken" are current searches for People, which gives the "2 records" and the
  // one error the test-all case expects. Another current People row here would change both
  // numbers.
  std::vector<std::u16string> Extra() override {
    return {
        u"INSERT INTO Searches (Name, SQLStr, LinkTable, Current) VALUES ('By ID', 'WHERE ID = 12', 'People', TRUE)",
        u"INSERT INTO Searches (Name, SQLStr, LinkTable, Current) VALUES ('Broken', 'WHERE NoSuch = 1', 'People', "
        u"TRUE)",
        u"INSERT INTO Searches (Name, SQLStr, LinkTable, Current) VALUES ('Old', 'WHERE 1 = 1', 'People', FALSE)",
        u"INSERT INTO Searches (Name, SQLStr, LinkTable, Current) VALUES ('Orphan', '', 'Nowhere', TRUE)",
    };
  }
  // Each search resumes one character after the start of the last hit, so overlapping hits count
  // too: "aa" is found twice in "aaa".
  size_t Count(const std::u16string& Part) {
    size_t n = 0;
    for (size_t at = Log.LogText().find(Part); at != std::u16string::npos; at = Log.LogText().find(Part, at + 1)) ++n;
    return n;
  }
};

TEST_F(TLinkTableQueriesTest, ANewRowIsTiedToTheNamedRecordBeforeItsFirstPost) {
  TkvLinkTableQ q(nullptr, u"Comments");
  q.SetLinkTable(u"People");
  // The link values have to be in place before Insert, because the new row already shows them
  // before any field is set by hand.
  q.LinkID = 12;
  q.LinkField = u"unused";
  q.RefreshData(u"SELECT * FROM Comments");
  q.Insert();
  EXPECT_EQ(q.FieldByName(u"LinkTable")->AsString(), u"People");
  EXPECT_EQ(q.FieldByName(u"LinkID")->AsInteger(), 12);
  EXPECT_EQ(q.FindField(u"LinkField"), nullptr) << "a table without that column is left alone";
  q.FieldByName(u"Name")->SetAsString(u"note");
  q.Post();
  // The test never sets AuthorID; the 2 is filled in by the query.
  EXPECT_EQ(Rows(u"SELECT LinkTable, LinkID, Name, AuthorID FROM Comments"),
            (std::vector<std::u16string>{u"People|12|note|2"}));
}

TEST_F(TLinkTableQueriesTest, PostingASearchReloadsItsObjectsSearchesThenWritesHistory) {
  Hooks.Current[u"People"] = 2;
  TSearchesQ q(nullptr, u"Searches");
  q.LinkTable = u"People";
  q.SetID(1);
  // Emptied after the row is opened, so the single history row found later can come only from this
  // edit.
  Exec(u"DELETE FROM EditHistory");
  q.Edit();
  q.FieldByName(u"Name")->SetAsString(u"By the ID");
  q.Post();
  // The reload names the table the search belongs to, while the history row below names the
  // Searches table itself.
  EXPECT_EQ(Hooks.Calls, (std::vector<std::u16string>{u"RefreshSearches People"}));
  EXPECT_EQ(Rows(u"SELECT LinkTable, ChangeType FROM EditHistory"), (std::vector<std::u16string>{u"Searches|Edt"}));
  q.Insert();
  EXPECT_EQ(q.FieldByName(u"LinkTable")->AsString(), u"People");
  q.Cancel();
}

TEST_F(TLinkTableQueriesTest, TestSearchRunsTheWhereTextInTheViewScript) {
  Hooks.Current[u"People"] = 2;
  Hooks.Texts[{u"People", u"ViewScript"}] = u"SELECT * FROM People %s";
  TSearchesQ q(nullptr, u"Searches");
  q.SetID(1);
  // The WHERE text takes the place of %s in the view script: SELECT * FROM People WHERE ID = 12.
  q.TestSearch(u"People", u"WHERE ID = 12", 1);
  EXPECT_EQ(q.ErrorCount, 0);
  EXPECT_NE(Log.LogText().find(u"<a href=\"Searches, 1\">Search \"By ID\" run for table: People RecordID: 1</a>"),
            std::u16string::npos)
      << kvtest::U8(Log.LogText());
  q.TestSearch(u"Nowhere", u"", 4);
  EXPECT_EQ(q.ErrorCount, 0) << "a missing business object is no counted error";
  EXPECT_EQ(Count(u"Searches test error: Table \"Nowhere\" not provided with a record in the BusinessObjects table."),
            1u);
  // An entry with record 0 still gets past the business object check that stopped "Nowhere"; the
  // run ends later, for want of a ViewScript text.
  Hooks.Current[u"Empty"] = 0;
  q.TestSearch(u"Empty", u"", 5);
  EXPECT_EQ(Count(u"Searches test. No SQL \"ViewScript\" found for this record (5)"), 1u);
  EXPECT_EQ(q.ErrorCount, 0);
  // The column NoSuch makes the query fail to open, and this is the first of the four runs to
  // raise ErrorCount.
  q.TestSearch(u"People", u"WHERE NoSuch = 1", 2);
  EXPECT_EQ(q.ErrorCount, 1);
  EXPECT_EQ(Count(u"Error opening data For table: People RecordID: 2"), 1u);
}

TEST_F(TLinkTableQueriesTest, TestAllSearchesOfATableCountsTheErrors) {
  Hooks.Current[u"People"] = 2;
  Hooks.Texts[{u"People", u"ViewScript"}] = u"SELECT * FROM People %s";
  TSearchesQ q(nullptr, u"Searches");
  q.SetID(1);
  Dialogs.Questions.push_back({u"TEST ALL SQL FOR THIS \"LinkTable\" This may take some time as it involves actually "
                               u"running SQL for 2 records. Do you want to continue?",
                               true});
  q.Test_All_Searches_For_This_LinkTable();
  // "By ID" opens and "Broken" does not, so one of the two searches is counted.
  EXPECT_EQ(q.ErrorCount, 1);
  EXPECT_EQ(Count(u"<p class=\"SectionEnd\">Test All Complete, 1 errors noted</p>"), 1u);
  Dialogs.Questions.push_back({u"running SQL for 2 records", false});
  q.Test_All_Searches_For_This_LinkTable();
  // The log still holds the line of the first run, so a count of 1 means the refused run added
  // none.
  EXPECT_EQ(Count(u"Test All Complete"), 1u) << "No ends it";

  // The whole database's searches go through the self-test runner, which asks first.
  Dialogs.Questions.push_back({u"TEST ALL SEARCHES This may take some time", true});
  q.Test_ALL_Searches_Whole_DB();
  EXPECT_EQ(Count(u"Testing All Searches-SQL statements."), 1u) << kvtest::U8(Log.LogText());
}

TEST_F(TLinkTableQueriesTest, RefreshSearchesAndTheViewScriptWindow) {
  TSearchesQ q(nullptr, u"Searches");
  q.SetID(1);
  Dialogs.Questions.push_back({u"Refresh all Searches in the App", false});
  q.Refresh_Searches();
  Dialogs.Questions.push_back({u"Refresh all Searches in the App", true});
  q.Refresh_Searches();
  EXPECT_EQ(Hooks.Calls, (std::vector<std::u16string>{u"PopulateSearches"}));
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Done");
  // "Done" is shown after the refused call as well, so only the single PopulateSearches call tells
  // that one refresh ran.
  EXPECT_EQ(std::count(Dialogs.TimedMessages.begin(), Dialogs.TimedMessages.end(), u"Done"), 2);
  q.Show_BusinessObjects_View_Script();
  ASSERT_EQ(Dialogs.DataViewers.size(), 1u);
  // The viewer writes every value escaped: the texts carry no markup.
  EXPECT_EQ(Dialogs.DataViewers[0].rfind(u"Business Object VIEW Script| SELECT 'RecordID: '", 0), 0u);
  EXPECT_EQ(Dialogs.DataViewers[0].find(u"<"), std::u16string::npos) << kvtest::U8(Dialogs.DataViewers[0]);
  EXPECT_NE(Dialogs.DataViewers[0].find(u"WHERE UPPER(Name) = UPPER('People') "), std::u16string::npos);
}

}  // namespace
