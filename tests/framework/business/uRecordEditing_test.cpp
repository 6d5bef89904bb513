// Business-object record editing and duplication.
#include <gtest/gtest.h>

#include "tests/framework/business/ukvbusinessworld.h"

namespace {

using namespace kvtest;

// Drives inserting, posting, duplicating, deleting and closing of records through business
// objects, then reads the tables back to see what was stored. The fixture adds a Tickets table,
// with one row under ID 5, and a BusinessObjects row for it before the objects are built. A test
// queues its answers in Dialogs.Questions, makes the call, and checks the result, the dialog texts
// and the rows. Rows gives one text per row, its columns joined by "|".
class RecordEditing : public TBusinessWorld {
 protected:
  std::vector<std::u16string> MoreTables() override {
    // The base statements stay in front and the three for Tickets follow in order, since the
    // INSERT needs the table the CREATE makes.
    std::vector<std::u16string> s = TBusinessWorld::MoreTables();
    s.push_back(u"CREATE TABLE Tickets (ID INTEGER, Name VARCHAR(60), PRIMARY KEY (ID))");
    s.push_back(u"INSERT INTO Tickets (ID, Name) VALUES (5, 'taken')");
    s.push_back(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Tickets', 'N', 50, 30)");
    return s;
  }
  void SetUp() override {
    TBusinessWorld::SetUp();
    RegisterRecordingWindows();
    BuildObjects();
  }
};

TEST_F(RecordEditing, ANewRecordWhoseIDCollidesIsStoredUnderAFreshOne) {
  TkvBusinessObject* tickets = BO(u"Tickets");
  ASSERT_NE(tickets, nullptr);
  tickets->Insert();
  ASSERT_EQ(tickets->State(), dsInsert);
  EXPECT_TRUE(tickets->ExistingHolderForm()->DataButtonsEnabled);
  // ID 5 belongs to the seeded row "taken", so this post runs into the primary key.
  tickets->FieldByName(u"ID")->SetValue(Variant(5));
  tickets->FieldByName(u"Name")->SetValue(Variant(std::u16string(u"new one")));
  tickets->Post();
  const std::vector<std::u16string> rows = Rows(u"SELECT ID, Name FROM Tickets ORDER BY ID");
  // Stops the test here if the second row is absent, because rows[1] is indexed below.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], u"5|taken");
  // Cuts the ID out of the joined row: "6|new one" gives "6" and then 6. Only a value above 5 is
  // required, not a particular one.
  const int32_t fresh = std::stoi(ZQBToUtf8(rows[1].substr(0, rows[1].find(u'|'))));
  EXPECT_GT(fresh, 5);
  EXPECT_EQ(rows[1].substr(rows[1].find(u'|') + 1), u"new one");
  // The history row keeps the ID that was refused, 5, and not the one the record ended up with.
  EXPECT_EQ(Rows(u"SELECT LinkTable, ChangeType, StatusID, LinkID FROM EditHistory WHERE ChangeType = 'DUP-KEY'"),
            std::vector<std::u16string>{u"Tickets|DUP-KEY|-1|5"});
  EXPECT_EQ(tickets->GetID(), fresh) << "the window on the new record";
  EXPECT_TRUE(tickets->RecentList->Exists(fresh));
}

TEST_F(RecordEditing, OtherPostingErrorsReachTheCaller) {
  TkvBusinessObject* tickets = BO(u"Tickets");
  tickets->Insert();
  tickets->FieldByName(u"Name")->SetValue(Variant(std::u16string(u"no id")));
  // NULL in the key: not a collision.
  tickets->FieldByName(u"ID")->SetValue(Variant::Null());
  EXPECT_ANY_THROW(tickets->Post());
  // COUNT gives a row even when nothing matches, so the expected result is the text "0" and not an
  // empty list.
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM EditHistory WHERE ChangeType = 'DUP-KEY'"), std::vector<std::u16string>{u"0"});
  tickets->Cancel();
}

TEST_F(RecordEditing, ARecordThatOtherRowsReferToStaysAndTheMessageNamesTheirTable) {
  TkvBusinessObject* orders = BO(u"Orders");
  orders->SetID(1);
  // The entry is added by hand so that the list has something to lose if a refused delete touched
  // it.
  orders->RecentList->Add(u"first", 1, false);
  const int32_t recent = orders->RecentList->Count();
  Dialogs.Questions = {{u"Delete Orders Record, are you sure?", true}};
  EXPECT_FALSE(orders->Delete());
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(),
            u"The Orders record cannot be deleted: rows of OrderLines refer to it.\rDelete those rows first.");
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Orders WHERE ID = 1"), std::vector<std::u16string>{u"1"});
  EXPECT_EQ(orders->RecentList->Count(), recent) << "the record stays in its recent list";
  EXPECT_EQ(orders->GetID(), 1);
  // Without the rows that refer to it, it goes.
  Exec(u"DELETE FROM OrderLines WHERE OrdersID = 1");
  // Queued again because the first Delete used up its answer.
  Dialogs.Questions = {{u"Delete Orders Record, are you sure?", true}};
  EXPECT_TRUE(orders->Delete());
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Orders WHERE ID = 1"), std::vector<std::u16string>{u"0"});
}

TEST_F(RecordEditing, ADuplicateCopiesItsChildRowsWhenAsked) {
  TkvBusinessObject* orders = BO(u"Orders");
  orders->DuplicatePauseMs = 0;
  orders->SetID(1);
  Dialogs.Questions = {{u"Duplicate 2 \"Child\" records in the \"OrderLines\" table for the new record?", true}};
  orders->DuplicateRecord(nullptr);
  // The copy gets the highest ID, so MAX finds it. It stays text because it is joined into the
  // statements below.
  const std::u16string newID = Rows(u"SELECT MAX(ID) FROM Orders")[0];
  EXPECT_EQ(Rows(u"SELECT Name FROM Orders WHERE ID = " + newID), std::vector<std::u16string>{u"first - copy"});
  EXPECT_EQ(Rows(u"SELECT Item, Qty FROM OrderLines WHERE OrdersID = " + newID + u" ORDER BY Item"),
            (std::vector<std::u16string>{u"bolt|3", u"nut|5"}));
  // The source order still has its two lines: the child rows are copied, not moved.
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM OrderLines WHERE OrdersID = 1"), std::vector<std::u16string>{u"2"});
  EXPECT_EQ(U16(std::to_string(orders->GetID())), newID);
  // No to the question: the order alone.
  orders->SetID(1);
  // A shortened text is enough to match the question, as the full wording was already checked
  // above.
  Dialogs.Questions = {{u"Duplicate 2 \"Child\" records", false}};
  orders->DuplicateRecord(nullptr);
  const std::u16string second = Rows(u"SELECT MAX(ID) FROM Orders")[0];
  // Had no second copy been made, MAX(ID) would still give newID.
  EXPECT_NE(second, newID);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM OrderLines WHERE OrdersID = " + second), std::vector<std::u16string>{u"0"});
}

TEST_F(RecordEditing, ATableWithoutChildrenCopiesOnlyTheRecord) {
  TkvBusinessObject* sales = BO(u"SalesOrders");
  sales->DuplicatePauseMs = 0;
  sales->SetID(1);
  // No question is queued: without child rows there is nothing to ask.
  sales->DuplicateRecord(nullptr);
  EXPECT_EQ(Rows(u"SELECT Name FROM SalesOrders ORDER BY ID"), (std::vector<std::u16string>{u"big", u"big - copy"}));
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Opening duplicate record ... ");
  EXPECT_EQ(sales->GetID(), 2);
}

TEST_F(RecordEditing, DeletingChecksCompleteTheLevelAndAsks) {
  TkvBusinessObject* orders = BO(u"Orders");
  orders->SetID(2);
  // Order 2 is refused for being complete before any question comes up, so none is queued.
  EXPECT_FALSE(orders->Delete());
  EXPECT_EQ(Dialogs.Messages.back(), u"Record is marked \"Complete\" cannot delete.");
  orders->SetID(1);
  Dialogs.Questions = {{u"Delete Orders Record, are you sure?", false}};
  EXPECT_FALSE(orders->Delete());
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"cancelled");
  // A level equal to the object's may delete (Tickets needs 50).
  TkvBusinessObject* tickets = BO(u"Tickets");
  tickets->SetID(5);
  Dialogs.Questions = {{u"Delete Tickets Record, are you sure?", true}};
  EXPECT_TRUE(tickets->Delete());
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Tickets"), std::vector<std::u16string>{u"0"});
  // rfind with start 0 can match only at the front, so this is a "starts with" test. The object's
  // own list keeps the entry under a marked name, while the shared list below drops it.
  EXPECT_EQ(tickets->RecentList->GetName(0).rfind(u"[DELETED] ", 0), 0u);
  EXPECT_FALSE(BusinessObjects()->RecentlyOpenedRecordsList()->Exists(5));
}

TEST_F(RecordEditing, ClosingPostsAndClosesWithoutMakingAWindow) {
  TkvBusinessObject* sales = BO(u"SalesOrders");
  sales->SetID(1);
  sales->StartEditing();
  sales->FieldByName(u"Name")->SetValue(Variant(std::u16string(u"bigger")));
  // Post is not called here. The new name reaches the table only because Close posts the pending
  // edit.
  sales->Close();
  EXPECT_EQ(Rows(u"SELECT Name FROM SalesOrders"), std::vector<std::u16string>{u"bigger"});
  EXPECT_FALSE(sales->Active());
  EXPECT_EQ(dynamic_cast<TRecordingWindow*>(sales->ExistingHolderForm())->Closes, 1);
  TkvBusinessObject* products = BO(u"Products");
  // Products has not been opened in this test, so closing it must leave it without a holder form.
  products->Close();
  EXPECT_EQ(products->ExistingHolderForm(), nullptr);
}

}  // namespace
