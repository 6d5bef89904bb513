// The record rules on live queries over the framework's tables: refusals
// with their exact texts, the completed-row lock and its reset, the
// lock-if-complete warning, the complete condition, child sync, the value
// validations as one table, and the collection's registration rules.
#include "framework/data/uRecordRules.h"

#include <gtest/gtest.h>

#include <cmath>

#include "framework/data/uLiveQuery.h"
#include "platform/core/zqbprogram.h"
#include "tests/framework/data/ukvframeworkworld.h"

namespace {

// Runs the record rules of live queries against small tables that Extra adds to the framework
// world. Most rules reach a query through the `[Properties]` text in its table's description; the
// others are added by a test through `Constraints`, before the step they should govern. A test
// then edits, posts, inserts or deletes, and reads the outcome back from the tables with `Rows`,
// so stored data is checked and not just the query's fields. Questions for the user are scripted:
// text and answer have to be queued in `Dialogs.Questions` before the call that asks, and messages
// are read from `Dialogs` afterwards.
class TRecordRulesTest : public kvtest::TFrameworkWorldTest {
 protected:
  // The inserts name no ID, so their order decides the numbers the tests use: in Orders 'open' is
  // row 1 and 'finish' is row 2, and items 1 and 2 belong to order 1, item 3 to order 2. Adding a
  // row in front of these shifts the IDs passed to `SetID`. Inside a description the properties
  // are separated by `\r`, and quotes are doubled because the whole text is an SQL string. BadSync
  // lists two tables against one field on purpose.
  std::vector<std::u16string> Extra() override {
    const std::u16string id = kvtest::FirstIDOne();
    return {
        u"CREATE TABLE Orders (" + id +
            u", Name VARCHAR(60), Complete BOOLEAN, Current BOOLEAN, PRIMARY KEY (ID)) DESCRIPTION '[Properties] "
            u"\rLockIfCompleteSecurityLevel=3\rCompleteCondition=Name = ''finish''\rSyncCompleteTables=OrderItems\r"
            u"SyncCompleteFields=OrdersID\rSyncCurrentTables=OrderItems\rSyncCurrentFields=OrdersID'",
        u"CREATE TABLE OrderItems (" + id + u", OrdersID INTEGER, Complete BOOLEAN, Current BOOLEAN, PRIMARY KEY (ID))",
        u"INSERT INTO Orders (Name, Complete, Current) VALUES ('open', FALSE, TRUE)",
        u"INSERT INTO Orders (Name, Complete, Current) VALUES ('finish', FALSE, TRUE)",
        u"INSERT INTO OrderItems (OrdersID, Complete, Current) VALUES (1, FALSE, FALSE)",
        u"INSERT INTO OrderItems (OrdersID, Complete, Current) VALUES (1, FALSE, FALSE)",
        u"INSERT INTO OrderItems (OrdersID, Complete, Current) VALUES (2, FALSE, FALSE)",
        u"CREATE TABLE Locked (" + id +
            u", Name VARCHAR(60), Complete BOOLEAN, PRIMARY KEY (ID)) DESCRIPTION '[Properties]\r"
            u"LockIfCompleteSecurityLevel=5'",
        u"INSERT INTO Locked (Name, Complete) VALUES ('sealed', TRUE)",
        u"CREATE TABLE BadCondition (" + id +
            u", Name VARCHAR(60), Complete BOOLEAN, PRIMARY KEY (ID)) DESCRIPTION '[Properties]\r"
            u"CompleteCondition=NoSuchColumn = 1'",
        u"INSERT INTO BadCondition (Name, Complete) VALUES ('x', FALSE)",
        u"CREATE TABLE BadSync (" + id +
            u", Name VARCHAR(60), PRIMARY KEY (ID)) DESCRIPTION '[Properties]\rSyncCurrentTables=A,B\r"
            u"SyncCurrentFields=X'",
        u"CREATE TABLE Tree (" + id + u", ParentID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))",
        u"INSERT INTO Tree (ParentID, Name) VALUES (0, 'root')",
        u"CREATE TABLE Measures (" + id + u", Amount FLOAT, Title VARCHAR(20), Due TIMESTAMP, PRIMARY KEY (ID))",
        u"INSERT INTO Measures (Amount, Title) VALUES (2, 'two')",
    };
  }
};

// All cases share one edit of row 1 that is never posted. No validation is registered on this
// query, so setting a bad value succeeds and `ValidateValue`, called directly, is what refuses it.
TEST_F(TRecordRulesTest, ValueValidations) {
  TkvLiveQuery q(nullptr, u"Measures");
  q.SetID(1);
  q.Edit();
  // Whole days are needed for the date limits: with a time of day left in, today + 183 would not
  // land on the limit exactly. The same value goes to `ValidateValue`, so a test running over
  // midnight still compares against one date.
  const double today = std::floor(LocalNow());
  struct TCase {
    TValidationType Type;
    const char16_t* Field;
    Variant Value;
    const char16_t* Refusal;  // nullptr: accepted
  };
  // The cases sit on both sides of each limit. 183 days away is accepted and 184 refused, in both
  // directions; today itself passes `vLessThanToday` but fails `vGreaterThanToday`.
  const TCase cases[] = {
      {vGreaterThanZero, u"Amount", Variant(0.0), u"Value of Amount must be greater 0, please re-edit data."},
      {vGreaterThanZero, u"Amount", Variant(-1.0), u"Value of Amount must be greater 0, please re-edit data."},
      {vGreaterThanZero, u"Amount", Variant(0.5), nullptr},
      {vNotEmptyStr, u"Title", Variant(std::u16string()), u"Value of Title must not be blank, please re-edit data."},
      {vNotEmptyStr, u"Title", Variant(std::u16string(u"t")), nullptr},
      {vWithinSixMonths, u"Due", Variant::FromDateTime(today - 183), nullptr},
      {vWithinSixMonths, u"Due", Variant::FromDateTime(today + 183), nullptr},
      {vWithinSixMonths, u"Due", Variant::FromDateTime(today - 184),
       u"Value Due is well outside normal range, please correct."},
      {vWithinSixMonths, u"Due", Variant::FromDateTime(today + 184),
       u"Value Due is well outside normal range, please correct."},
      {vGreaterThanToday, u"Due", Variant::FromDateTime(today + 1), nullptr},
      {vGreaterThanToday, u"Due", Variant::FromDateTime(today), u"Value of Due must be greater than today's date: "},
      {vLessThanToday, u"Due", Variant::FromDateTime(today), nullptr},
      {vLessThanToday, u"Due", Variant::FromDateTime(today + 1), u"Value of Due must be on or before today's date: "},
  };
  for (const TCase& c : cases) {
    TField* f = q.FieldByName(c.Field);
    f->SetValue(c.Value);
    const std::string what = kvtest::U8(c.Field) + " " + kvtest::U8(f->AsString());
    try {
      ValidateValue(f, c.Type, today);
      EXPECT_EQ(c.Refusal, nullptr) << what << " accepted";
    } catch (const EkvDBError& e) {
      // Has to stop the test here, since the next line builds a string from `Refusal` and may not
      // do so from a null pointer.
      ASSERT_NE(c.Refusal, nullptr) << what << " refused: " << kvtest::U8(e.Message());
      // Compares only as many characters as the expected text has, because the two texts about
      // today's date end in a colon and the rest of the message is left open.
      EXPECT_EQ(e.Message().substr(0, std::u16string(c.Refusal).size()), c.Refusal) << what;
    }
  }
  q.Cancel();
}

// The stored Amount is 2. After 0.5 is accepted and -1 refused, the field goes back to 2, not to
// the 0.5 set in the same edit, and the post therefore stores 2.
TEST_F(TRecordRulesTest, ARefusedValueIsTakenBack) {
  TkvLiveQuery q(nullptr, u"Measures");
  q.SetID(1);
  // The registered rule runs while the value is being set, which is why the throw is expected from
  // `SetAsFloat` and not from `Post`.
  q.Constraints->AddValidation(q.FieldByName(u"Amount"), vGreaterThanZero);
  q.Edit();
  q.FieldByName(u"Amount")->SetAsFloat(0.5);
  EXPECT_THROW(q.FieldByName(u"Amount")->SetAsFloat(-1), EkvDBError);
  EXPECT_DOUBLE_EQ(q.FieldByName(u"Amount")->AsFloat(), 2) << "the stored value again";
  q.Post();
  EXPECT_EQ(Rows(u"SELECT Amount FROM Measures"), (std::vector<std::u16string>{u"2"}));
}

TEST_F(TRecordRulesTest, SecurityLevelsRefuseWithTheirTexts) {
  struct TCase {
    // Level 1 lets the test's user through and level 4 does not. An `Insert` of 0 adds no insert
    // rule, and inserting then falls under the edit level: the third case inserts but gets the
    // edit texts.
    int32_t Open, Edit, Insert;
    const char16_t* Operation;
    // The message shown says "security rights" where the exception says "security", so the two are
    // kept apart and each is compared in full.
    const char16_t* Timed;
    const char16_t* Error;
  };
  const TCase cases[] = {
      {4, 1, 0, u"open", u"You do not have adequate security rights to open this database",
       u"You do not have adequate security to open this database"},
      {1, 4, 0, u"edit", u"You do not have adequate security rights to edit this database",
       u"You do not have adequate security to edit this database"},
      {1, 4, 0, u"insert", u"You do not have adequate security rights to edit this database",
       u"You do not have adequate security to edit this database"},
      {1, 1, 4, u"insert", u"You do not have adequate security rights to add records to this database",
       u"You do not have adequate security to add records to this database"},
  };
  for (const TCase& c : cases) {
    // A new query for each case keeps the levels of one case from adding to the next.
    TkvLiveQuery q(nullptr, u"Tree");
    // Opened directly: RefreshData reports a refusal in the message log.
    q.SQL()->SetText(u"SELECT * FROM Tree");
    // For edit and insert the query is opened before the levels are set; the open case has to meet
    // its level on the first `Open`.
    if (std::u16string(c.Operation) != u"open") q.Open();
    q.CreateSecurityConstraints(c.Open, c.Edit);
    if (c.Insert > 0) q.Constraints->AddSecurityLevelInsert(c.Insert);
    // Emptied so that the last timed message can only come from this case.
    Dialogs.TimedMessages.clear();
    try {
      if (std::u16string(c.Operation) == u"open") q.Open();
      if (std::u16string(c.Operation) == u"edit") q.Edit();
      if (std::u16string(c.Operation) == u"insert") q.Insert();
      ADD_FAILURE() << kvtest::U8(c.Operation) << " allowed";
    } catch (const EkvDBError& e) {
      EXPECT_EQ(e.Message(), c.Error);
    }
    ASSERT_FALSE(Dialogs.TimedMessages.empty());
    EXPECT_EQ(Dialogs.TimedMessages.back(), c.Timed);
    // A refused open leaves the query closed, while a refused edit or insert leaves it browsing
    // the row.
    EXPECT_EQ(q.State(), std::u16string(c.Operation) == u"open" ? dsInactive : dsBrowse);
  }
}

// Answering No aborts both the edit and the delete and leaves the row as it was. Answering Yes
// resets the flag and goes on into the edit.
TEST_F(TRecordRulesTest, ACompleteRowIsResetOnlyWhenTheUserSaysYes) {
  TkvLiveQuery q(nullptr, u"Jobs");
  q.SetID(2);
  ASSERT_TRUE(q.FieldByName(u"Complete")->AsBoolean());
  // Cleared first so the history check at the end sees only what this test causes.
  Exec(u"DELETE FROM EditHistory");
  Dialogs.Questions.push_back({u"Reset Complete = \"false\" to allow further editing?", false});
  EXPECT_THROW(q.Edit(), EAbort);
  EXPECT_EQ(q.State(), dsBrowse);
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Record already marked as complete, no further editing");
  Dialogs.Questions.push_back({u"Reset Complete = \"false\" to allow further editing?", false});
  EXPECT_THROW(q.Delete(), EAbort) << "deleting asks too";
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Jobs WHERE ID = 2"), (std::vector<std::u16string>{u"1"}));
  ASSERT_TRUE(Dialogs.Questions.empty()) << "asked for the delete";

  Dialogs.Questions.push_back({u" Record already marked as complete, cannot edit data.\n\r Reset Complete", true});
  q.Edit();
  EXPECT_EQ(q.State(), dsEdit);
  EXPECT_FALSE(q.FieldByName(u"Complete")->AsBoolean()) << "the row was read again";
  q.Cancel();
  // The flag stays False although the edit was cancelled: the reset is stored on its own before
  // editing begins and is not part of the edit.
  EXPECT_EQ(Rows(u"SELECT Complete FROM Jobs WHERE ID = 2"), (std::vector<std::u16string>{u"False"}));
  // One row in all, so the two refused attempts left no history.
  EXPECT_EQ(Rows(u"SELECT ChangeType, LinkID FROM EditHistory"), (std::vector<std::u16string>{u"ResetComplete|2"}));
}

// Locked asks for level 5, which the user lacks. No question is queued here: the rule shows a
// message and aborts, with no offer to reset the flag.
TEST_F(TRecordRulesTest, ACompleteRowBelowTheLockLevelCannotBeEdited) {
  TkvLiveQuery q(nullptr, u"Locked");
  q.SetID(1);
  EXPECT_THROW(q.Edit(), EAbort);
  EXPECT_EQ(Dialogs.Messages,
            (std::vector<std::u16string>{u"Record already marked as complete and LOCKED, cannot edit without Security of: 5."}));
  EXPECT_EQ(q.State(), dsBrowse);
}

TEST_F(TRecordRulesTest, SettingCompleteWarnsOnceAndNoKeepsItOpen) {
  TkvLiveQuery q(nullptr, u"Orders");
  const auto names = q.Constraints->HandlerNames();
  // The rule comes from the table's description alone, and must be registered once or the user
  // would be asked twice.
  EXPECT_EQ(std::count(names.begin(), names.end(), u"WarnLockIfComplete"), 1);
  q.SetID(1);
  q.Edit();
  q.FieldByName(u"Complete")->SetAsBoolean(true);
  Dialogs.Questions.push_back(
      {u"WARNING: This data-record will be \"Locked\" once a record is set complete.\rEditing will no longer be "
       u"possible for users with SecurityLevel below 3.\rContinue?",
       false});
  // The No does not raise: `Post` returns normally and the stored flag stays False.
  q.Post();
  EXPECT_EQ(Dialogs.AskedQuestions.size(), 1u);
  EXPECT_EQ(Rows(u"SELECT Complete FROM Orders WHERE ID = 1"), (std::vector<std::u16string>{u"False"}));
}

// Order 2 is named 'finish' and so meets the condition. Only Current is edited, yet the post also
// sets Complete, and item 3 receives True and False. Items 1 and 2 keep their values because the
// copy follows OrdersID.
TEST_F(TRecordRulesTest, TheCompleteConditionCompletesAStoredRowAndSyncsItsChildren) {
  TkvLiveQuery q(nullptr, u"Orders");
  q.SetID(2);
  q.Edit();
  q.FieldByName(u"Current")->SetAsBoolean(false);
  q.Post();
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"This record is now set \"Complete\" by the system.");
  EXPECT_EQ(Rows(u"SELECT Complete, Current FROM Orders WHERE ID = 2"), (std::vector<std::u16string>{u"True|False"}));
  EXPECT_EQ(Rows(u"SELECT OrdersID, Complete, Current FROM OrderItems ORDER BY ID"),
            (std::vector<std::u16string>{u"1|False|False", u"1|False|False", u"2|True|False"}));
  // Nothing is changed in this edit, but order 1 has Current True and its items had False, so the
  // post turns both items from False|False into False|True.
  q.SetID(1);
  q.Edit();
  q.Post();
  EXPECT_EQ(Rows(u"SELECT Complete, Current FROM OrderItems WHERE OrdersID = 1"),
            (std::vector<std::u16string>{u"False|True", u"False|True"}))
      << "every post copies the flags, changed or not; 'open' does not meet the condition";
}

TEST_F(TRecordRulesTest, ACompleteConditionTheEngineRejectsIsReportedAndThePostGoesOn) {
  TkvLiveQuery q(nullptr, u"BadCondition");
  q.SetID(1);
  q.Edit();
  q.FieldByName(u"Name")->SetAsString(u"y");
  q.Post();
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  // `rfind` with position 0 tests for a prefix; what follows "FULL ERROR" is the engine's own
  // wording and is not fixed here.
  EXPECT_EQ(Dialogs.Messages[0].rfind(u"Call to \"Complete Condition Constraint\" raised an error. The "
                                      u"\"CompleteCondition\" provided for the table\"BadCondition\":\r\"NoSuchColumn "
                                      u"= 1\"\rmay be incorrect. Please tell your administrator to update it.\rFULL "
                                      u"ERROR: \r",
                                      0),
            0u)
      << kvtest::U8(Dialogs.Messages[0]);
  EXPECT_NE(Log.LogText().find(u"NoSuchColumn"), std::u16string::npos) << "the failing text is in the message log";
  // The new name is stored and Complete stays False, so a condition that fails counts as not met
  // and does not block the post.
  EXPECT_EQ(Rows(u"SELECT Name, Complete FROM BadCondition"), (std::vector<std::u16string>{u"y|False"}));
}

TEST_F(TRecordRulesTest, SyncListsOfDifferentLengthsRaise) {
  try {
    // The mismatch of two tables and one field is raised while the query is being constructed,
    // before any row is opened.
    TkvLiveQuery q(nullptr, u"BadSync");
    FAIL() << "built";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              u"System is attempting to add \"Sync Current\" constraints to the database in error for the table "
              u"\"BadSync\".\rSync Table(s): \"A,B\"\rSync Field(s): \"X\"");
  }
}

// Works on a bare collection without a query. Repeated author, hidden-field and sync calls extend
// the list of one handler, and repeating the lock level or the condition adds nothing, but
// `AddCompleteLocksRecordConstraint` registers again on each call. T3 with `stNormal` yields no
// handler and stays out of the Complete list. The names come back in the order of first
// registration.
TEST_F(TRecordRulesTest, ListRulesRegisterOneItem) {
  TkvConstraintCollection c(u"Jobs");
  c.AddAuthorConstraint(u"AuthorID");
  c.AddAuthorConstraint(u"OwnerID");
  c.AddCompleteLocksRecordConstraint();
  c.AddCompleteLocksRecordConstraint();
  c.AddHiddenField(u"A");
  c.AddHiddenField(u"B");
  c.AddSyncConstraint(u"T1", u"F1", stComplete);
  c.AddSyncConstraint(u"T2", u"F2", stComplete);
  c.AddSyncConstraint(u"T3", u"F3", stNormal);
  c.SetLockIfCompleteSecurityLevel(3);
  c.SetLockIfCompleteSecurityLevel(4);
  c.SetCompleteCondition(u"A = 1");
  c.SetCompleteCondition(u"A = 2");
  EXPECT_EQ(c.HandlerNames(),
            (std::vector<std::u16string>{u"SetAuthorFields", u"CheckCompleteLock", u"CheckCompleteLock", u"HideFields",
                                         u"SyncCompleteChildren", u"WarnLockIfComplete", u"CheckLockIfComplete",
                                         u"ApplyCompleteCondition"}));
  EXPECT_EQ(c.AuthorFieldsList.CommaText(), u"AuthorID,OwnerID");
  EXPECT_EQ(c.SyncCompleteTableNames.CommaText(), u"T1,T2");
}

TEST_F(TRecordRulesTest, RowServicesOfTheCollection) {
  TkvLiveQuery q(nullptr, u"Tree");
  // Both rules are added before `SetID` opens the row, so the hidden field is already invisible at
  // the first check.
  q.Constraints->AddParentIDConstraint();
  q.Constraints->AddHiddenField(u"Name");
  q.SetID(1);
  EXPECT_FALSE(q.FieldByName(u"Name")->Visible());
  q.Edit();
  // Row 1 is given its own ID as parent; the post does not raise, and the stored ParentID is 0.
  q.FieldByName(u"ParentID")->SetAsInteger(1);
  q.Post();
  EXPECT_EQ(Rows(u"SELECT ParentID FROM Tree"), (std::vector<std::u16string>{u"0"})) << "a row is not its own parent";

  Exec(u"DELETE FROM EditHistory");
  // A row just inserted and not posted has no ID above 0 yet, which is the case the history call
  // has to skip.
  q.Insert();
  q.Constraints->EditHistoryBase(&q, u"Probe");
  q.Cancel();
  EXPECT_TRUE(Rows(u"SELECT ID FROM EditHistory").empty()) << "a row without an ID above 0 writes nothing";

  TkvLiveQuery jobs(nullptr, u"Jobs");
  // Takes the ID as an argument, so the query needs no opened row. It sets the flag in the table
  // and writes the one history row checked below, the table having been emptied before the probe.
  jobs.Constraints->MarkComplete(1);
  EXPECT_EQ(Rows(u"SELECT Complete FROM Jobs WHERE ID = 1"), (std::vector<std::u16string>{u"True"}));
  EXPECT_EQ(Rows(u"SELECT ChangeType, StatusID, LinkID FROM EditHistory"),
            (std::vector<std::u16string>{u"Complete|-1|1"}));
  TkvConstraintCollection none(u"");
  try {
    // The refusal comes from this call, not from constructing the collection, which is outside the
    // try.
    none.MarkComplete(1);
    FAIL();
  } catch (const EkvDBError& e) {
    EXPECT_EQ(e.Message(), u"No tablename supplied for query, cannot mark complete");
  }
}

}  // namespace
