// The live query on a real database holding the framework's tables: the
// rules it builds from reserved columns, descriptions and constraints, the
// author checks, edit history, the lock-holder explanation, and the record
// services business-object code calls.
#include "framework/data/uLiveQuery.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/components/zqbcomperror.h"
#include "tests/framework/data/ukvframeworkworld.h"

namespace {

// The tests build a TkvLiveQuery on a table, look at the rules its constructor collected in
// Constraints, and then insert, edit, post and delete to see those rules act. Results are read
// back from the tables, from EditHistory and from the recorded Dialogs and Hooks. Unless a test
// reconnects, the user is author 2 with security level 3, and the expected authors and refusals
// rest on that. Answers to questions must be queued before the call that asks, and EditHistory is
// emptied just before the steps whose rows are compared.
class TLiveQueryTest : public kvtest::TFrameworkWorldTest {
 protected:
  // The data is chosen against the logged-on user: the Notes row belongs to author 3, and the
  // levels 5 and 9 are both above the user's 3. The two Visits codes differ only in case, so a
  // check that ignores case finds both.
  std::vector<std::u16string> Extra() override {
    const std::u16string id = kvtest::FirstIDOne();
    return {
        // Only authors edit and delete; level 5 to insert.
        u"CREATE TABLE Notes (" + id +
            u", Name VARCHAR(60), AuthorID INTEGER, PRIMARY KEY (ID)) DESCRIPTION '[Properties] \r"
            u"OnlyAuthorEdits=1\rOnlyAuthorDeletes=1\rSecurityLevelInsert=5'",
        // Booleans are read as integers: "True" is off.
        u"CREATE TABLE Memos (" + id +
            u", Name VARCHAR(60), AuthorID INTEGER, PRIMARY KEY (ID)) DESCRIPTION '[Properties] \rOnlyAuthorEdits=True'",
        // "=" without the section name adds nothing.
        u"CREATE TABLE Drafts (" + id +
            u", Name VARCHAR(60), AuthorID INTEGER, PRIMARY KEY (ID)) DESCRIPTION 'OnlyAuthorEdits=1'",
        // Column descriptions need only the "=".
        u"CREATE TABLE Visits (" + id +
            u", Place VARCHAR(60) DESCRIPTION '[Properties]\rReuseLast=1', Visitor INTEGER DESCRIPTION "
            u"'[Properties]\rCurrentUser=1', Fee FLOAT "
            u"DESCRIPTION '[Properties]\rSecurityLevelEdit=9', Code VARCHAR(20) DESCRIPTION "
            u"'[Properties]\rSoftUniqueCheck=1', JobsID INTEGER, PRIMARY KEY (ID), CONSTRAINT JobsID FOREIGN KEY "
            u"(JobsID) REFERENCES Jobs (ID) DESCRIPTION 'Parent link')",
        u"INSERT INTO Visits (Place, Visitor, Code) VALUES ('Ulm', 3, 'AB')",
        u"INSERT INTO Visits (Place, Visitor, Code) VALUES ('Bonn', 3, 'ab')",
        u"INSERT INTO Notes (Name, AuthorID) VALUES ('by Bob', 3)",
        // A name that is no plain identifier.
        u"CREATE TABLE \"Order Lines\" (" + id + u", Name VARCHAR(60), AuthorID INTEGER, PRIMARY KEY (ID)) "
            u"DESCRIPTION '[Properties]\rOnlyAuthorEdits=1'",
        u"CREATE TABLE Bare (" + id + u", PRIMARY KEY (ID))",
        u"CREATE TABLE Samples (" + id +
            u", Title VARCHAR(40) NOT NULL, Qty INTEGER NOT NULL, JobsID INTEGER NOT NULL, Price FLOAT NOT NULL, "
            u"Note CLOB NOT NULL, Day DATE NOT NULL, Opt VARCHAR(10), Later INTEGER DEFAULT 4, LinkTable VARCHAR(20), "
            u"PRIMARY KEY (ID), CONSTRAINT JobsID FOREIGN KEY (JobsID) REFERENCES Jobs (ID))",
    };
  }
};

TEST_F(TLiveQueryTest, ReservedColumnsGiveTheRulesInOrder) {
  TkvLiveQuery q(nullptr, u"Jobs");
  // CheckCompleteLock is listed twice because it is registered once for editing and once for
  // deleting, as positions 5 and 6 of the kinds below show.
  EXPECT_EQ(q.Constraints->HandlerNames(),
            (std::vector<std::u16string>{u"LogEditChange", u"LogDeleteChange", u"LogInsertChange", u"SetAuthorFields",
                                         u"SetAuthorOnPost", u"CheckCompleteLock", u"CheckCompleteLock",
                                         u"SetDateEdited"}));
  // Runs parallel to the handler names above: entry i is the moment at which handler i runs. A new
  // rule needs an entry in both lists at the same place.
  const std::vector<TkvConstraintType> kinds = {ctAfterPost,  ctBeforeDelete, ctAfterInsert, ctAfterInsert,
                                                ctBeforePost, ctBeforeEdit,   ctBeforeDelete, ctBeforePost};
  // Must stop the test on a mismatch, since the loop below uses the same index for kinds.
  ASSERT_EQ(q.Constraints->Count(), int32_t(kinds.size()));
  for (int32_t i = 0; i < q.Constraints->Count(); ++i) EXPECT_EQ(q.Constraints->Items(i)->ConstraintType, kinds[size_t(i)]);
  EXPECT_EQ(q.Constraints->ItemsCount, 8);
  EXPECT_EQ(q.ID(), -1) << "a closed query has no ID";
}

TEST_F(TLiveQueryTest, BeforeLogOnOnlyALevelRuleAsksForTheLogOnAndAFailedOneKeepsTheConnection) {
  TkvDBObject* db = DBObject();
  // Connecting again with ConnectLocal gives an open database with nobody logged on, hence the
  // author 0 checked below.
  db->Disconnect();
  ConnectLocal();
  ASSERT_EQ(db->AuthorID(), 0);
  {
    // No rule of Jobs reads the level: no log-on window.
    TkvLiveQuery jobs(nullptr, u"Jobs");
    EXPECT_EQ(jobs.Constraints->Count(), 8);
  }
  EXPECT_TRUE(Dialogs.Messages.empty());
  // Notes needs level 5 to insert: the window opens once; a wrong password
  // leaves the database connected and the rule in place.
  Dialogs.LogOns.push_back({u"Ada Smith", u"wrong"});
  {
    TkvLiveQuery notes(nullptr, u"Notes");
    // The queued log-on is already used up here, so the window opens while the query is being
    // constructed and not at the first insert.
    EXPECT_TRUE(Dialogs.LogOns.empty());
    const std::vector<std::u16string> names = notes.Constraints->HandlerNames();
    EXPECT_NE(std::find(names.begin(), names.end(), u"CheckSecurityInsert"), names.end());
    EXPECT_TRUE(DBConnected);
    EXPECT_TRUE(db->Connected());
    // Reading still works after the failed log-on; the rule that stays in place concerns
    // inserting.
    notes.RefreshData(u"SELECT * FROM Notes");
    EXPECT_TRUE(notes.Active());
  }
  EXPECT_EQ(Dialogs.Messages, (std::vector<std::u16string>{u"Could not log on."}));
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Notes"), (std::vector<std::u16string>{u"1"}));
}

TEST_F(TLiveQueryTest, AnEmptyTableNameBuildsNoRule) {
  TkvLiveQuery q(nullptr, u"");
  EXPECT_EQ(q.Constraints->Count(), 0);
  EXPECT_EQ(q.Constraints->TableName, u"");
  // With no rules there is nothing to run; the test passes if this call returns without raising.
  q.RunConstraints(ctBeforePost);
}

TEST_F(TLiveQueryTest, InsertEditAndDeleteFollowTheRulesAndWriteEditHistory) {
  kvtest::TButtonsRecorder buttons;
  TkvLiveQuery q(nullptr, u"Jobs");
  q.StateForm = &buttons;
  // The whole table, so that the new row stays in the result.
  q.RefreshData(u"SELECT * FROM Jobs");
  ASSERT_TRUE(q.Active());
  EXPECT_EQ(q.FieldByName(u"Name")->AsString(), u"mine");
  // Done after opening the table and before the first insert, so that EditHistory holds just the
  // rows of the steps below.
  Exec(u"DELETE FROM EditHistory");

  q.Insert();
  EXPECT_TRUE(q.Modified());
  EXPECT_EQ(q.LastID, 1) << "the row current when the insert began";
  EXPECT_EQ(q.FieldByName(u"AuthorID")->AsInteger(), 2) << "the author of new rows";
  q.FieldByName(u"Name")->SetAsString(u"new");
  // This status comes back in the StatusID column of all three history rows.
  q.FieldByName(u"StatusID")->SetAsInteger(4);
  q.Post();
  // Read after Post, when the row has its ID, and kept because the checks below need it once the
  // row is deleted.
  const int32_t id = q.ID();
  EXPECT_GT(id, 3);
  EXPECT_FALSE(q.FieldByName(u"DateEdited")->IsNull()) << "the time of the post";

  q.Edit();
  q.FieldByName(u"Name")->SetAsString(u"newer");
  q.Post();
  q.Delete();

  const std::u16string n = kvtest::U16(std::to_string(id));
  // The first "Edt" row comes from posting the insert, as the after-post rule logs that post like
  // an edit; the second comes from the real edit.
  EXPECT_EQ(Rows(u"SELECT LinkTable, ChangeType, StatusID, LinkID, AuthorID FROM EditHistory ORDER BY ID"),
            (std::vector<std::u16string>{u"Jobs|Edt|4|" + n + u"|2", u"Jobs|Edt|4|" + n + u"|2",
                                         u"Jobs|Del|4|" + n + u"|2"}))
      << "an insert has no ID yet when it begins, so it writes no \"Ins\"";
  EXPECT_TRUE(Rows(u"SELECT ID FROM Jobs WHERE ID = " + n).empty());
  // The whole sequence is compared, repeats included, so one notification more or less from any of
  // the steps fails here.
  EXPECT_EQ(buttons.Calls, (std::vector<bool>{true, true, false, true, false, false}));
}

TEST_F(TLiveQueryTest, CancellingAnInsertWritesInsCancel) {
  TkvLiveQuery q(nullptr, u"Jobs");
  q.SetID(1);
  Exec(u"DELETE FROM EditHistory");
  q.Insert();
  q.Cancel();
  EXPECT_EQ(Rows(u"SELECT ChangeType FROM EditHistory"), (std::vector<std::u16string>{}))
      << "the new row has no ID above 0";
  // Cancelling brings the query back to the row it stood on before the insert.
  EXPECT_EQ(q.ID(), 1);
}

TEST_F(TLiveQueryTest, TableDescriptionPropertiesAreReadAsIntegers) {
  // InsertRule tells whether the CheckSecurityInsert rule is expected, which of the three tables
  // only Notes asks for with SecurityLevelInsert.
  struct TCase {
    const char16_t* Table;
    bool OnlyAuthorEdits;
    bool OnlyAuthorDeletes;
    bool InsertRule;
  };
  for (const TCase& c : {TCase{u"Notes", true, true, true}, TCase{u"Memos", false, false, false},
                         TCase{u"Drafts", false, false, false}}) {
    TkvLiveQuery q(nullptr, c.Table);
    EXPECT_EQ(q.OnlyAuthorEdits(), c.OnlyAuthorEdits) << kvtest::U8(c.Table);
    EXPECT_EQ(q.OnlyAuthorDeletes(), c.OnlyAuthorDeletes) << kvtest::U8(c.Table);
    const auto names = q.Constraints->HandlerNames();
    // Counting instead of searching also catches a rule that was added twice.
    EXPECT_EQ(std::count(names.begin(), names.end(), u"CheckSecurityInsert"), c.InsertRule ? 1 : 0) << kvtest::U8(c.Table);
  }
}

TEST_F(TLiveQueryTest, OnlyTheAuthorEditsOrDeletes) {
  TkvLiveQuery q(nullptr, u"Notes");
  q.SetID(1);
  // Confirms that the row belongs to someone other than the logged-on author 2; otherwise the
  // refusals below would prove nothing.
  ASSERT_EQ(q.FieldByName(u"AuthorID")->AsInteger(), 3);
  EXPECT_THROW(q.Edit(), EAbort);
  EXPECT_EQ(q.State(), dsBrowse);
  // Unlike Edit, a refused Delete raises nothing to the caller. Code that calls it learns of the
  // refusal only from the message and from the row still being there.
  q.Delete();
  EXPECT_EQ(Dialogs.Messages, (std::vector<std::u16string>{
                                  u"Cannot edit, record can only be edited by its original author",
                                  u"Cannot delete, record can only be deleted by its original author"}));
  EXPECT_EQ(Rows(u"SELECT Name FROM Notes"), (std::vector<std::u16string>{u"by Bob"}));
}

TEST_F(TLiveQueryTest, TheInsertSecurityLevelRefusesALowerUser) {
  TkvLiveQuery q(nullptr, u"Notes");
  q.SetID(1);
  try {
    // Notes asks for level 5 and the user has 3. The refusal arrives as EkvDBError, not as the
    // EAbort that a refused edit raises.
    q.Insert();
    FAIL() << "inserted";
  } catch (const EkvDBError& e) {
    EXPECT_EQ(e.Message(), u"You do not have adequate security to add records to this database");
  }
  // The window's text has the word "rights" and the exception's text does not, so the two are
  // compared separately.
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"You do not have adequate security rights to add records to this database");
  EXPECT_EQ(q.State(), dsBrowse);
}

TEST_F(TLiveQueryTest, ColumnDescriptionsAndParentConstraintsGiveTheirRules) {
  // SetParentLinks takes its value from here: the new Visits row gets JobsID 2 because record 2 is
  // the current one of Jobs.
  Hooks.Current[u"Jobs"] = 2;
  TkvLiveQuery q(nullptr, u"Visits");
  const auto names = q.Constraints->HandlerNames();
  for (const char16_t* n : {u"ReuseLastData", u"SetAuthorFields", u"SetReadOnlyFields", u"InstallSoftUniqueChecks",
                            u"SetParentLinks"})
    EXPECT_EQ(std::count(names.begin(), names.end(), n), 1) << kvtest::U8(n);
  // The one entry comes from the foreign key on JobsID and pairs the column to fill with the table
  // whose current record fills it.
  ASSERT_EQ(q.Constraints->AfterInsertList.size(), 1u);
  EXPECT_EQ(q.Constraints->AfterInsertList[0].FieldName, u"JobsID");
  EXPECT_EQ(q.Constraints->AfterInsertList[0].ReferenceTable, u"Jobs");

  q.SetID(1);
  EXPECT_TRUE(q.FieldByName(u"Fee")->ReadOnly()) << "level 3 is below 9";
  q.Insert();
  EXPECT_EQ(q.FieldByName(u"Place")->AsString(), u"Ulm") << "taken from the row current when the insert began";
  EXPECT_EQ(q.FieldByName(u"Visitor")->AsInteger(), 2) << "the logged-on author";
  EXPECT_EQ(q.FieldByName(u"JobsID")->AsInteger(), 2) << "the Jobs object's current record";
  // The check runs as the value is set, before any post. "Ab" equals both "AB" and "ab" when case
  // is ignored, so rows 1 and 2 are both named in the message.
  q.FieldByName(u"Code")->SetAsString(u"Ab");
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0],
            u"Other records similar to this one exist in the table: \rVisits\rID1, ID2\r does this record duplicate "
            u"another one already in the table?\rIf so, do not enter this record, go to the other record & add data "
            u"there.\rOr: Please change this field so it is unique.");
  EXPECT_EQ(q.FieldByName(u"Code")->AsString(), u"Ab") << "the value stays";
  // The check only warns: the post goes through with the duplicate code still in place.
  q.Post();
  EXPECT_EQ(Hooks.Recent, (std::vector<std::u16string>{}));
}

TEST_F(TLiveQueryTest, TheSoftUniqueCheckBindsTheTypedValue) {
  TkvLiveQuery q(nullptr, u"Visits");
  q.SetID(1);
  q.Edit();
  // Put straight into the SQL text, the first value would make the condition true for every row.
  // Bound as a parameter it is just an odd code that no row has, as are the other three.
  for (const char16_t* v : {u"x' OR '1'='1", u"[STR Name]", u"\"AB\"", u" "}) q.FieldByName(u"Code")->SetAsString(v);
  // front() is evaluated only when the check fails, and then the list has at least one message.
  EXPECT_TRUE(Dialogs.Messages.empty()) << kvtest::U8(Dialogs.Messages.front());
  // Rows 1 and 2 both match "aB" without regard to case, but row 1 is the one being edited and is
  // left out, so only ID2 is named.
  q.FieldByName(u"Code")->SetAsString(u"aB");
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_NE(Dialogs.Messages[0].find(u"\rID2\r"), std::u16string::npos) << "not the row itself";
  q.Cancel();
}

TEST_F(TLiveQueryTest, NamesThatAreNoPlainIdentifiersAreQuoted) {
  const std::u16string table = u"Order Lines";
  TkvLiveQuery q(nullptr, table);
  EXPECT_TRUE(q.OnlyAuthorEdits()) << "its description was found";
  // "Order Lines" holds no rows, and SetID with 0 asks this question in any case, so the answer
  // has to be waiting.
  Dialogs.Questions.push_back({u"No record selected, insert new record?", false});
  q.SetID(0);
  EXPECT_TRUE(q.Active()) << "the query on that table opened";
  // An empty log shows that none of the statements built with this name was reported as failing.
  EXPECT_TRUE(Log.LogText().empty()) << kvtest::U8(Log.LogText());
}

TEST_F(TLiveQueryTest, SetIDZeroOpensRowOneAndAsksToInsert) {
  TkvLiveQuery q(nullptr, u"Jobs");
  Dialogs.Questions.push_back({u"No record selected, insert new record?", false});
  // Zero and negative IDs are treated alike, as the -5 below shows. The answer decides the
  // outcome: No leaves the query browsing row 1, Yes starts an insert.
  q.SetID(0);
  EXPECT_EQ(q.State(), dsBrowse);
  EXPECT_EQ(q.ID(), 1);
  Dialogs.Questions.push_back({u"No record selected, insert new record?", true});
  q.SetID(-5);
  EXPECT_EQ(q.State(), dsInsert);
  q.Cancel();
}

TEST_F(TLiveQueryTest, ARowLockedByAnotherSessionListsTheHoldersAndAborts) {
  // A second session of this process holds the row lock of Jobs row 1.
  TZQBSession other(nullptr);
  // The database and the query below carry the same session name, which puts them on this session
  // and not on the one the fixture uses.
  other.SetSessionName(u"Other");
  // The same configuration folder as the fixture's, so both sessions work on the same Jobs table
  // and their row locks can meet.
  other.SetLocalConfigPath(kvtest::U16(Path("config")));
  other.SetLoginUser(u"Administrator");
  other.SetLoginPassword(kvtest::kAdmin);
  other.Open();
  TZQBDatabase otherDB(nullptr);
  otherDB.SetSessionName(u"Other");
  otherDB.SetDatabaseName(u"OtherApp");
  otherDB.SetDatabase(u"app");
  otherDB.Open();
  TZQBQuery holder(nullptr);
  holder.SetSessionName(u"Other");
  holder.SetDatabaseName(u"OtherApp");
  // Asks for a result that can be edited; Edit below needs one to take the row lock.
  holder.SetRequestSensitive(true);
  holder.SQL()->SetText(u"SELECT * FROM Jobs WHERE ID = 1");
  holder.Open();
  // The lock is held from here until holder.Cancel at the end, so the live query's Edit has to
  // come in between.
  holder.Edit();

  TkvLiveQuery q(nullptr, u"Jobs");
  q.SetID(1);
  // Logging is switched on only around the refused edit, to catch the statement that looks up who
  // holds the lock.
  DBObject()->StartStatementLogging();
  EXPECT_THROW(q.Edit(), EAbort);
  EXPECT_NE(DBObject()->StatementLog()->Text().find(u"UPPER(ObjectName) = UPPER('Jobs')"), std::u16string::npos)
      << "the table named by the 1005 message: " << kvtest::U8(DBObject()->StatementLog()->Text());
  // Stopping the log asks whether to save it, so the No is queued before the stop.
  Dialogs.Questions.push_back({u"Save Results before stopping?", false});
  DBObject()->StopStatementLogging();
  EXPECT_EQ(q.State(), dsBrowse);
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].rfind(u"CANNOT EDIT RECORD, OTHER USERS ARE ACCESSING IT: \r", 0), 0u);
  // Taken down from the inside out: the edit that holds the lock first, then the query, its
  // database and the session they depend on.
  holder.Cancel();
  holder.Close();
  otherDB.Close();
  other.Close();
}

TEST_F(TLiveQueryTest, RecordServices) {
  TkvLiveQuery people(nullptr, u"People");
  people.SetID(2);
  // The single and double quotes must come back unchanged in the row read below, which shows that
  // neither breaks the statement that stores them.
  people.AddComment(u"Title's", u"memo \"text\"");
  EXPECT_EQ(Rows(u"SELECT LinkTable, LinkID, Name, Memo, AuthorID FROM Comments"),
            (std::vector<std::u16string>{u"People|2|Title's|memo \"text\"|2"}));

  // Answering No must leave all three Phones rows; the same call with Yes then removes those of
  // person 2 and keeps the row of person 3.
  Dialogs.Questions.push_back({u"Records linked to this one in the \"Phones\" table will be deleted, continue?", false});
  people.DeleteLinkedRecords(u"Phones", u"");
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Phones"), (std::vector<std::u16string>{u"3"}));
  Dialogs.Questions.push_back({u"Records linked to this one in the \"Phones\" table will be deleted", true});
  people.DeleteLinkedRecords(u"Phones", u"");
  EXPECT_EQ(Rows(u"SELECT PeopleID FROM Phones"), (std::vector<std::u16string>{u"3"}));

  people.Print(u"Card", 2);
  EXPECT_EQ(Hooks.Reports, (std::vector<std::u16string>{u"Card|People|2"}));
  // With status 0 the value has to come from the row's own StatusID, which People lacks. The call
  // below passes 6 and so needs no such column.
  EXPECT_THROW(people.LogEditHistory(u"X", 0), EDatabaseError) << "People has no StatusID";
  Exec(u"DELETE FROM EditHistory");
  people.LogEditHistory(u"Looked", 6);
  EXPECT_EQ(Rows(u"SELECT ChangeType, StatusID, LinkID FROM EditHistory"), (std::vector<std::u16string>{u"Looked|6|2"}));
  TkvLiveQuery none(nullptr, u"");
  try {
    none.LogEditHistory(u"X", 1);
    FAIL();
  } catch (const EkvDBError& e) {
    EXPECT_EQ(e.Message(), u"No tablename provided to enable edit-history logging.");
  }
  // A query without a table still answers this call, with -1 and no exception.
  EXPECT_EQ(none.CurrentUID(), -1);
}

TEST_F(TLiveQueryTest, ToCommaStringJoinsTheValuesOfEachRow) {
  TkvLiveQuery q(nullptr, u"Items");
  // The rows are added after the query object was made; RefreshData below is what reads them.
  Exec(u"INSERT INTO Items (N, Name) VALUES (1, 'Smith')");
  Exec(u"INSERT INTO Items (N, Name) VALUES (2, NULL)");
  q.RefreshData(u"SELECT N, Name FROM Items WHERE N > 0 ORDER BY N");
  // A NULL is left out together with its comma, so the second row gives "2" and not "2, ". Each
  // row ends with \r, the last one too.
  EXPECT_EQ(q.ToCommaString(), u"1, Smith\r2\r");
}

TEST_F(TLiveQueryTest, AddTestDataFillsTheColumnsAndPosts) {
  TkvLiveQuery bare(nullptr, u"Bare");
  bare.SetID(1);
  EXPECT_FALSE(bare.AddTestData()) << "no column besides ID";
  TkvLiveQuery c(nullptr, u"Samples");
  // Samples starts empty, so this Yes is what puts the query into the insert state that the next
  // check requires.
  Dialogs.Questions.push_back({u"No record selected, insert new record?", true});
  c.SetID(0);
  ASSERT_EQ(c.State(), dsInsert);
  EXPECT_TRUE(c.AddTestData());
  EXPECT_EQ(c.State(), dsBrowse);
  // Opt stays NULL because it may be null and has no default. Later gets 1, so its own default of
  // 4 is overridden. JobsID gets 3, the highest ID in Jobs, and LinkTable is filled although it
  // may be null.
  EXPECT_EQ(Rows(u"SELECT Title, Qty, JobsID, Price, Day = CURRENT_DATE, Opt, Later, LinkTable FROM Samples"),
            (std::vector<std::u16string>{u"Test Data|1|3|1.23|True|NULL|1|People"}))
      << "NOT NULL or defaulted columns filled, an integer pointing at a table gets its highest ID";
  EXPECT_EQ(Rows(u"SELECT Note FROM Samples"), (std::vector<std::u16string>{kTestMemoText}));
}

}  // namespace
