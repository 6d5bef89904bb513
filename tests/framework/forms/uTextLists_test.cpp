// The Status, Types and comment text lists offscreen on the framework
// fixture, every modal window through the scripted answerer: the comment
// pick list of a table (the data layer's picker opens it), its Add (an
// empty text adds nothing), Edit (one checked row) and Delete (the checked
// rows in one statement); the Types pick list with descriptions, its Edit
// starting from the name alone; the Status and Types editors (the design
// caption until Fetch, the link fields from the constraints to Types, a
// table without any), and their rows written with bound values. The
// Screenshot suite shows both editors under Xvfb.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/data/uDB.h"
#include "framework/forms/uFrameworkDialogs.h"
#include "framework/forms/uFrameworkForms.h"
#include "framework/forms/uGlobalDialogs.h"
#include "framework/forms/uTextLists.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using kvtest::U8;
using Lines = std::vector<std::u16string>;

// Checks the text lists from two sides: what the windows show, and what the tables hold
// afterwards, read with Rows as fields joined by a bar. The fixture makes its own Types, Status,
// Orders and Comments rows, whose numbering the tests rely on. Pick lists are opened through the
// data layer or by calling their click handlers directly, and a text entry is scripted with Type
// before the Add or Edit that opens it. Questions are answered from a queue in Dialogs, which also
// collects the messages the handlers leave.
TModalAnswer Answered(int32_t Result) {
  TModalAnswer a;
  a.Result = Result;
  return a;
}

// The list's entries without the store's blank first one.
Lines Entries(TListBox* aList) {
  // Entries without any character but spaces are dropped wherever they stand, so a list holding
  // just the blank row compares equal to an empty one.
  Lines e;
  for (int32_t i = 0; i < aList->Count(); ++i)
    if (aList->Strings(i).find_first_not_of(u' ') != std::u16string::npos) e.push_back(aList->Strings(i));
  return e;
}

// Checks the row as a click does: the row current and checked.
void Check(TkvSearchableCheckList* aList, const std::u16string& aText) {
  // There is no early exit: rows with the same text all get checked, and the last one stays
  // current. A text that is not in the list changes nothing.
  for (int32_t i = 0; i < aList->Count(); ++i)
    if (aList->Strings(i) == aText) {
      aList->SetItemIndex(i);
      aList->SetChecked(i, true);
    }
}

// Adds the link tables to the shared fixture and scripts the windows; the tests below and the
// screenshot suite build on it.
class TextLists : public kvtest::TFrameworkFixture {
 protected:
  std::vector<std::u16string> MoreTables() override {
    // The ID column definition is shared by the tables made here. IDs count up from 1 in insert
    // order, and the numbers behind the rows are what the tests use, so a new row belongs at the
    // end of its group.
    const std::u16string id = kvtest::FirstIDOne();
    // Types and Status are dropped and made anew with the columns needed here, and Types comes
    // before Orders, whose foreign keys refer to it. Each group has rows meant to stay out:
    // 'Elsewhere' has the right field but the wrong table, 'Active' and 'Vegetarian' belong to
    // People. 'ORDERS' in capitals must still count as Orders. The constraints carry their field's
    // name, which the Types editor lists.
    return {
        u"DROP TABLE Types",
        u"CREATE TABLE Types (" + id +
            u", Name VARCHAR(60), Description VARCHAR(200), LinkTable VARCHAR(60), LinkField VARCHAR(60), PRIMARY "
            u"KEY (ID))",
        u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Retail', 'Orders', 'OrderTypeID')",        // 1
        u"INSERT INTO Types (Name, Description, LinkTable, LinkField) VALUES ('Trade', 'with discount', "
        u"'Orders', 'OrderTypeID')",                                                                        // 2
        u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Post', 'Orders', 'ShipTypeID')",           // 3
        u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Elsewhere', 'People', 'OrderTypeID')",     // 4
        u"DROP TABLE Status",
        u"CREATE TABLE Status (" + id + u", Name VARCHAR(60), LinkTable VARCHAR(60), PRIMARY KEY (ID))",
        u"INSERT INTO Status (Name, LinkTable) VALUES ('Open', 'Orders')",
        u"INSERT INTO Status (Name, LinkTable) VALUES ('Shipped', 'Orders')",
        u"INSERT INTO Status (Name, LinkTable) VALUES ('Active', 'People')",
        u"CREATE TABLE Orders (" + id +
            u", OrderTypeID INTEGER, ShipTypeID INTEGER, PRIMARY KEY (ID), CONSTRAINT OrderTypeID FOREIGN KEY "
            u"(OrderTypeID) REFERENCES Types (ID), CONSTRAINT ShipTypeID FOREIGN KEY (ShipTypeID) REFERENCES Types "
            u"(ID))",
        u"INSERT INTO Comments (LinkTable, LinkID, Name, Memo) VALUES ('Orders', 5, 'c', 'Call first')",    // 1
        u"INSERT INTO Comments (LinkTable, LinkID, Name, Memo) VALUES ('ORDERS', 6, 'c', 'Fragile')",       // 2
        u"INSERT INTO Comments (LinkTable, LinkID, Name, Memo) VALUES ('Orders', 5, 'c', 'Leave at door')", // 3
        u"INSERT INTO Comments (LinkTable, LinkID, Name, Memo) VALUES ('People', 2, 'c', 'Vegetarian')",    // 4
    };
  }
  void SetUp() override {
    kvtest::TFrameworkFixture::SetUp();
    InstallFrameworkForms();
    NoticeSettings().WaitLimit = 0;
    Answers.OnUnexpected = [](const std::u16string& d) { ADD_FAILURE() << "unexpected modal: " << U8(d); };
  }
  void TearDown() override {
    // The Types pick list is one shared window, so it is released after each test to keep links
    // and checks from reaching the next.
    TkvAddTextFromTypesForm::ReleaseGlobal();
    FreeGlobalDialogs();
    kvtest::TFrameworkFixture::TearDown();
  }
  // The text input window answered with aText.
  void Type(const std::u16string& aCaption, const std::u16string& aText, std::u16string* aStart = nullptr) {
    // The lambda runs after Type has returned, when the window opens, so the text and the pointer
    // are captured by value. The string aStart points to must live until then.
    Answers.Expect(TModalKind::Form, aCaption, [aText, aStart](TModalRequest& r) {
      auto* input = dynamic_cast<TkvStringInputForm*>(r.Form);
      EXPECT_NE(input, nullptr);
      if (input == nullptr) return Answered(mrCancel);
      // Read before the new text goes in, or the test would see its own text instead of the one
      // the window opened with.
      if (aStart != nullptr) *aStart = input->memEnteredText->Text();
      input->memEnteredText->SetText(aText);
      // Answers with the result itself, without a click on the window's button.
      return Answered(mrOk);
    });
  }
  TScriptedAnswerer Answers;
};

TEST_F(TextLists, TheDataLayersPickerShowsATablesComments) {
  std::u16string caption;
  Lines shown;
  // Matches on part of the caption; the full caption is copied out and compared after the showing.
  Answers.Expect(TModalKind::Form, u"for the \"Orders\" table", [&](TModalRequest& r) {
    auto* form = dynamic_cast<TkvAddTextFromCommentsForm*>(r.Form);
    EXPECT_NE(form, nullptr);
    if (form == nullptr) return Answered(mrCancel);
    caption = form->Caption();
    shown = Entries(form->SearchableCheckList);
    EXPECT_EQ(form->IniName, u"AddTextFromCommentsForm");
    EXPECT_EQ(form->LinkTable, u"Orders");
    // Checked in a different order from the table's, and the result is searched for both texts
    // below, so their order in it does not matter.
    Check(form->SearchableCheckList, u"Fragile");
    Check(form->SearchableCheckList, u"Call first");
    return Answered(mrOk);
  });
  const std::u16string picked = DBObject()->PickCommentsLinkedToTable(u"Orders");
  EXPECT_EQ(caption, u"Select a \"Comment\" for the \"Orders\" table");
  // The order of the rows is not under test here, so the copy is sorted before comparing.
  std::sort(shown.begin(), shown.end());
  // Three of the four comments: 'Fragile' is linked to 'ORDERS' and is still found, while the one
  // for People stays out.
  EXPECT_EQ(shown, (Lines{u"Call first", u"Fragile", u"Leave at door"}));
  EXPECT_NE(picked.find(u"Fragile"), std::u16string::npos) << U8(picked);
  EXPECT_NE(picked.find(u"Call first"), std::u16string::npos) << U8(picked);
  EXPECT_EQ(picked.find(u"Leave"), std::u16string::npos) << U8(picked);
  EXPECT_EQ(Answers.Pending(), 0u);
}

TEST_F(TextLists, TheCommentSQLQuotesTheTableAsALiteral) {
  // The single quote in the name is doubled, so O'Neil becomes 'O''Neil' and remains one literal.
  EXPECT_EQ(TkvAddTextFromCommentsForm::CommentsSQL(u"O'Neil"),
            u"SELECT Memo, ID from Comments WHERE UPPER(LinkTable) = UPPER('O''Neil') ");
  // With a record's ID the statement also narrows to that record and orders by the first 20
  // characters of the memo.
  EXPECT_EQ(TkvAddTextFromCommentsForm::CommentsSQL(u"Orders", 5),
            u" SELECT Memo, ID  FROM Comments WHERE UPPER(LinkTable) = UPPER('Orders') AND LinkID = 5  ORDER BY "
            u"CAST(Memo as VARCHAR(20)) ");
  // The field name goes in as a literal too: its four quotes are doubled, so the OR inside is
  // compared as text and not run as a condition.
  EXPECT_EQ(TkvAddTextFromTypesForm::TypesSQL(u"Orders", u"x' OR 'a'='a"),
            u"SELECT   IF(\"Description\" IS NULL     THEN Name ELSE Name + ': ' + CAST(\"Description\" AS "
            u"VARCHAR(500))) as Name, ID  FROM \"Types\" WHERE UPPER(LinkTable) = UPPER('Orders') AND "
            u"UPPER(LinkField) = UPPER('x'' OR ''a''=''a')  ORDER BY Name ");
}

TEST_F(TextLists, DeletingThreeCheckedCommentsIsOneStatement) {
  // Inserted before the form reads its list, as the fifth row, so that the rows to delete are not
  // all neighbours.
  Exec(u"INSERT INTO Comments (LinkTable, LinkID, Name, Memo) VALUES ('Orders', 7, 'c', 'Ring twice')");  // 5
  TkvAddTextFromCommentsForm form;
  form.LinkTable = u"Orders";
  // The statement has to be set before RefreshClick, which runs it and fills the list.
  form.SetSQLStr(TkvAddTextFromCommentsForm::CommentsSQL(u"Orders"));
  form.RefreshClick(&form);
  // Nothing checked: the message, nothing asked.
  form.DeleteClick(&form);
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(), u"Please selected 1 or more items before deleting");
  // These are the rows with IDs 1, 2 and 5; 3 stays unchecked as the one that must survive for
  // Orders.
  for (const char16_t* t : {u"Call first", u"Fragile", u"Ring twice"}) Check(form.SearchableCheckList, t);
  // Queues a No, so the delete must end with all five rows still in the table.
  Dialogs.Questions.push_back({u"Delete selected item(s). Are you sure?", false});
  form.DeleteClick(&form);
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"cancelled");
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Comments").front(), u"5");
  // No row is checked again before this second try: the refused delete left the three checks as
  // they were.
  Dialogs.Questions.push_back({u"Delete selected item(s). Are you sure?", true});
  Log.Clear();
  form.DeleteClick(&form);
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"done");
  // From 1 to 5, the checked 1, 2 and 5 are gone; 3 and the People comment 4 remain.
  EXPECT_EQ(Rows(u"SELECT ID, Memo FROM Comments ORDER BY ID"), (Lines{u"3|Leave at door", u"4|Vegetarian"}));
  EXPECT_EQ(Entries(form.SearchableCheckList), (Lines{u"Leave at door"})) << "the list read again";
}

TEST_F(TextLists, AddingAndEditingComments) {
  TkvAddTextFromCommentsForm form;
  form.LinkTable = u"Orders";
  // Limits the list to record 5, which gives rows 1 and 3. The form's own LinkID is not set by
  // this, and that is why the first add below writes NULL.
  form.SetSQLStr(TkvAddTextFromCommentsForm::CommentsSQL(u"Orders", 5));
  form.RefreshClick(&form);
  // An empty text adds no row.
  Type(u"Enter a new value", u"");
  form.AddClick(&form);
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"cancelled");
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Comments").front(), u"4");
  // Without a record: three values; with one: the record's ID too.
  Type(u"Enter a new value", u"Bob's gate");
  form.AddClick(&form);
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"done");
  // From here the adds belong to record 5, so the next row carries the ID in its last column.
  form.LinkID = 5;
  Type(u"Enter a new value", u"Side door");
  form.AddClick(&form);
  // The fixture's comments end at ID 4, so this reads just the two added rows.
  EXPECT_EQ(Rows(u"SELECT LinkTable, Name, Memo, LinkID FROM Comments WHERE ID > 4 ORDER BY ID"),
            (Lines{u"Orders|Linked Comment|Bob's gate|NULL", u"Orders|Linked Comment|Side door|5"}));
  EXPECT_EQ(Entries(form.SearchableCheckList).size(), 2u) << "the list is not read again after an add";
  // Edit: exactly one checked row.
  form.EditClick(&form);
  EXPECT_EQ(Dialogs.Messages.back(), u"Please selected 1 item before editing");
  Check(form.SearchableCheckList, u"Call first");
  std::u16string start;
  Type(u"Update value", u"Call 'first'", &start);
  form.EditClick(&form);
  EXPECT_EQ(start, u"Call first");
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Done");
  EXPECT_EQ(Rows(u"SELECT Memo FROM Comments WHERE ID = 1"), (Lines{u"Call 'first'"}));
  // The same text again is no change.
  Type(u"Update value", u"Call first");
  form.EditClick(&form);
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"cancelled");
  EXPECT_EQ(Answers.Pending(), 0u);
}

TEST_F(TextLists, TheTypesPickList) {
  TkvAddTextFromTypesForm* form = TkvAddTextFromTypesForm::Global();
  EXPECT_EQ(TkvAddTextFromTypesForm::Global(), form) << "one window";
  Lines shown;
  Answers.Expect(TModalKind::Form, u"\"OrderTypeID\" for the \"Orders\" table", [&](TModalRequest& r) {
    auto* f = dynamic_cast<TkvAddTextFromTypesForm*>(r.Form);
    EXPECT_EQ(f, form);
    shown = Entries(form->SearchableCheckList);
    // A row with a description reads as name, colon and description; Retail has none and shows its
    // name alone.
    Check(form->SearchableCheckList, u"Trade: with discount");
    return Answered(mrOk);
  });
  EXPECT_EQ(PickTypesTextsWindow(u"Orders", u"OrderTypeID"), u"Trade: with discount");
  // Compared without sorting, because the Types statement orders by name.
  EXPECT_EQ(shown, (Lines{u"Retail", u"Trade: with discount"}));
  // The checked row's ID can still be read after the window has closed; Trade is the second row
  // inserted.
  EXPECT_EQ(form->SelectedID(), 2);
  // The data layer's picker: the ID of the row checked.
  Answers.Expect(TModalKind::Form, u"Select a \"ShipTypeID\" for the \"Orders\" table", [&](TModalRequest& r) {
    auto* f = dynamic_cast<TkvAddTextFromTypesForm*>(r.Form);
    // The pick is made by text and the result is an ID: Post is the third row, hence 3.
    if (f != nullptr) Check(f->SearchableCheckList, u"Post");
    return Answered(mrOk);
  });
  EXPECT_EQ(DBObject()->PickTypesIDLinkedToTable(u"Orders", u"ShipTypeID"), 3);
  // Edit starts from the name alone and writes the name.
  std::u16string start;
  Type(u"Update value", u"Wholesale", &start);
  // The shared form still has Trade checked from its first showing; the pick of Post in between
  // did not change it.
  form->EditClick(form);
  EXPECT_EQ(start, u"Trade");
  // The description is left alone although the list shows both in one text.
  EXPECT_EQ(Rows(u"SELECT Name, Description FROM Types WHERE ID = 2"), (Lines{u"Wholesale|with discount"}));
  // Add: the link table and field with the text.
  Type(u"Enter a new value", u"Export");
  // The link table and field come from the form, which was last opened for OrderTypeID. The new
  // row follows the fixture's four and gets ID 5.
  form->AddClick(form);
  EXPECT_EQ(Rows(u"SELECT LinkTable, LinkField, Name FROM Types WHERE ID = 5"), (Lines{u"Orders|OrderTypeID|Export"}));
  // Delete: one checked row, after the question.
  form->RefreshClick(form);
  form->SearchableCheckList->UncheckAll();
  Check(form->SearchableCheckList, u"Retail");
  Dialogs.Questions.push_back({u"Delete selected item. Are you sure?", true});
  form->DeleteClick(form);
  EXPECT_TRUE(Rows(u"SELECT ID FROM Types WHERE ID = 1").empty());
  EXPECT_EQ(Answers.Pending(), 0u);
}

TEST_F(TextLists, TheStatusEditorKeepsItsCaptionUntilFetch) {
  // Three steps with different effects: making the form gives the design caption, setting the
  // table fills the rows, and Fetch sets the caption that names the table.
  TkvStatusEditForm form(nullptr);
  EXPECT_EQ(form.IniName, u"ListFormStatus");
  EXPECT_EQ(form.Caption(), u"kvBaseListForm");
  form.SetLinkTableName(u"Orders");
  // Naming the table is enough to load its rows; 'Active' belongs to People and stays out.
  EXPECT_EQ(Entries(form.ListBox), (Lines{u"Open", u"Shipped"}));
  EXPECT_EQ(form.Caption(), u"kvBaseListForm");
  form.Fetch();
  EXPECT_EQ(form.Caption(), u"Editing  values for Orders table in Status");
  // A table without rows shows none.
  form.SetLinkTableName(u"Nothing");
  EXPECT_TRUE(Entries(form.ListBox).empty());
  ASSERT_NE(form.tbSave, nullptr);
  // Nothing has been edited, so there is nothing to save and the button is off.
  EXPECT_FALSE(form.tbSave->Enabled());
}

TEST_F(TextLists, TheTypesEditorListsTheLinkFieldsOfATable) {
  TkvTypesEditForm form(nullptr);
  EXPECT_EQ(form.IniName, u"ListFormTypes");
  form.SetLinkTableName(u"Orders");
  // Stops here unless both foreign keys were found, since rows 0 and 1 are read next.
  ASSERT_EQ(form.TypeList->Count(), 2);
  Lines fields = {form.TypeList->Strings(0), form.TypeList->Strings(1)};
  // The order in which the constraints are listed is left open, so a sorted copy is compared and
  // the expectations below depend on which field came first.
  std::sort(fields.begin(), fields.end());
  EXPECT_EQ(fields, (Lines{u"OrderTypeID", u"ShipTypeID"}));
  EXPECT_EQ(form.TypeList->ItemIndex(), 0);
  const std::u16string first = form.TypeList->Strings(0);
  EXPECT_EQ(form.ListBox->LinkFieldValue, first);
  // If OrderTypeID is first the rows are Retail and Trade, otherwise Post. Trade appears without
  // its description here, unlike in the pick list.
  EXPECT_EQ(Entries(form.ListBox), first == u"OrderTypeID" ? (Lines{u"Retail", u"Trade"}) : (Lines{u"Post"}));
  form.TypeList->SetItemIndex(1);
  // Called by hand after the row was changed in code; it loads the rows of the field now selected.
  form.ShowSelectedLinkField();
  EXPECT_EQ(Entries(form.ListBox), first == u"OrderTypeID" ? (Lines{u"Post"}) : (Lines{u"Retail", u"Trade"}));
  EXPECT_EQ(form.Caption(), u"kvBaseListForm");
  // A table without constraints to Types.
  form.SetLinkTableName(u"People");
  EXPECT_EQ(form.TypeList->Count(), 0);
  EXPECT_TRUE(Entries(form.ListBox).empty());
}

TEST_F(TextLists, TheDataLayersListWindowShowsTheEditor) {
  // The design caption is expected because this way of opening the editor fills the rows without
  // calling Fetch.
  Answers.Expect(TModalKind::Form, u"kvBaseListForm", [&](TModalRequest& r) {
    auto* form = dynamic_cast<TkvStatusEditForm*>(r.Form);
    EXPECT_NE(form, nullptr);
    if (form != nullptr) EXPECT_EQ(Entries(form->ListBox), (Lines{u"Active"}));
    return Answered(mrOk);
  });
  TkvFormsDialogService service;
  // The first name chooses the editor, here the Status one, and the second the table whose rows it
  // shows.
  service.ShowLinkTableList(u"Status", u"People");
  EXPECT_EQ(Answers.Pending(), 0u);
}

// Adds nothing to the fixture; the separate name lets the pictures be selected or left out as a
// suite.
class ScreenshotTextLists : public TextLists {};

TEST_F(ScreenshotTextLists, StatusAndTypesEditors) {
  if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "pictures are taken under Xvfb";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TkvStatusEditForm status(nullptr);
  status.SetLinkTableName(u"Orders");
  // Called so that the picture shows the caption with the table's name instead of the design one.
  status.Fetch();
  status.SetBounds(30, 30, 360, 260);
  status.Show();
  TkvTypesEditForm types(nullptr);
  // Placed beside the Status editor, which ends at 30 + 360 = 390, so neither window covers the
  // other.
  types.SetBounds(420, 30, 480, 260);
  types.SetLinkTableName(u"Orders");
  types.Fetch();
  types.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&status));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&types));
  // Lets outstanding layout and paint events run before the pictures and the position checks
  // below.
  QApplication::processEvents();
  const QImage s = status.grab().toImage();
  const QImage t = types.grab().toImage();
  s.save(QString(ZQB_SCREENSHOT_DIR) + "/status-editor.png");
  t.save(QString(ZQB_SCREENSHOT_DIR) + "/types-editor.png");
  // The list fills the window under the toolbar; the Types editor's field
  // list at its left, the rows beside it.
  EXPECT_EQ(status.ListBox->Width(), status.ClientWidth());
  EXPECT_GT(status.ListBox->Top(), 0);
  EXPECT_EQ(types.TypeList->Left(), 0);
  // Strictly greater than the field list's width, so the rows begin beyond its right edge and do
  // not overlap it.
  EXPECT_GT(types.ListBox->Left(), types.TypeList->Width());
  EXPECT_EQ(types.TypeList->Top(), types.ListBox->Top());
}

}  // namespace
