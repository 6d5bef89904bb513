// The combo-box family on the shared fixture database, offscreen: the day
// of the week shown from and written to an integer field (the blank entry
// clears it, a value out of range shows one blank, a read-only field makes
// a read-only combo), the status combo's text and colour and its write at
// close-up only when the ID changed (a failing write kept pending), the
// View buttons, the holder panel, the Enter key, and the SQL-fed combo's
// IDs and notices.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uFrameworkCombos.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uStatus.h"
#include "framework/data/uTypes.h"
#include "platform/data/zqbdataset.h"
#include "platform/data/zqbmemdataset.h"
#include "platform/gui/zqbqtconvert.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using kvtest::U8;

TEST(DayOfWeekCombo, NumbersAndNamesBothWays) {
  const char16_t* names[] = {u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday", u"Sunday"};
  for (int32_t n = 1; n <= 7; ++n) {
    EXPECT_EQ(TkvDOWCombo::DayName(n), names[n - 1]);
    EXPECT_EQ(TkvDOWCombo::DayNumber(names[n - 1]), n);
  }
  for (int32_t n : {0, -1, 8, 9}) EXPECT_EQ(TkvDOWCombo::DayName(n), u" ") << n;
  for (const char16_t* s : {u"monday", u" ", u"", u"Mon", u"Monday "}) EXPECT_EQ(TkvDOWCombo::DayNumber(s), -1) << U8(s);
}

// A form with one integer field's records in memory.
class ComboFamily : public kvtest::TFrameworkFixture {
 protected:
  std::vector<std::u16string> MoreTables() override {
    const std::u16string id = kvtest::FirstIDOne();
    return {
        u"DROP TABLE Status",
        u"CREATE TABLE Status (" + id +
            u", LogicalOrder INTEGER, Name VARCHAR(40), LinkTable VARCHAR(40), FullName VARCHAR(60), Current "
            u"BOOLEAN, Color INTEGER, PRIMARY KEY (ID))",
        u"INSERT INTO Status (LogicalOrder, Name, LinkTable, FullName, Current, Color) VALUES (1, 'Open', 'Jobs', "
        u"'Jobs: Open', TRUE, 255)",
        u"INSERT INTO Status (LogicalOrder, Name, LinkTable, FullName, Current, Color) VALUES (2, 'Closed', 'Jobs', "
        u"'Jobs: Finished', TRUE, 65280)",
        u"INSERT INTO Status (LogicalOrder, Name, LinkTable, FullName, Current, Color) VALUES (1, 'New', 'Orders', "
        u"'Orders: New', TRUE, 3)",
        u"DROP TABLE Types",
        u"CREATE TABLE Types (" + id +
            u", Name VARCHAR(40), LinkTable VARCHAR(40), LinkField VARCHAR(40), Current BOOLEAN, Color INTEGER, "
            u"PRIMARY KEY (ID))",
        u"INSERT INTO Types (Name, LinkTable, LinkField, Current, Color) VALUES ('Mobile', 'Phones', 'TypeID', TRUE, "
        u"5)",
        u"INSERT INTO Types (Name, LinkTable, LinkField, Current, Color) VALUES ('Home', 'Phones', 'TypeID', TRUE, 6)",
        u"INSERT INTO Types (Name, LinkTable, LinkField, Current, Color) VALUES ('Urgent', 'Jobs', 'KindID', TRUE, 7)",
        u"CREATE TABLE Drinks (" + id + u", Name VARCHAR(60), PRIMARY KEY (ID))",
        u"INSERT INTO Drinks (Name) VALUES ('tea')",
        u"INSERT INTO Drinks (Name) VALUES ('coffee')",
        u"INSERT INTO Drinks (Name) VALUES ('water')",
    };
  }
  void SetUp() override {
    kvtest::TFrameworkFixture::SetUp();
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(0, 0, 400, 200);
    Data = std::make_unique<TMemDataSet>(nullptr);
    Data->FieldDefs()->Add(u"ID", ftInteger);
    Data->FieldDefs()->Add(u"Value", ftInteger);
    Data->CreateDataSet();
    Source = std::make_unique<TDataSource>(nullptr);
    Source->OnDataChange = [this](TObject*, TField* F) {
      if (F != nullptr && F->FieldName() == u"Value") ++ValueWrites;
    };
    Dialogs.TimedMessages.clear();
    Dialogs.Messages.clear();
  }
  void TearDown() override {
    Form.reset();
    Source.reset();
    Data.reset();
    ReleaseStatusQuery();
    ReleaseTypesQuery();
    kvtest::TFrameworkFixture::TearDown();
  }
  // Rows of (ID, Value); a value of 0 stays null.
  void Rows(std::initializer_list<std::pair<int32_t, int32_t>> R) {
    for (const auto& [id, value] : R) {
      Data->Append();
      Data->FieldByName(u"ID")->SetAsInteger(id);
      if (value != 0) Data->FieldByName(u"Value")->SetAsInteger(value);
      Data->Post();
    }
    Source->SetDataSet(Data.get());
    Data->First();
    ValueWrites = 0;
  }
  TField* Value() const { return Data->FieldByName(u"Value"); }
  // What the user does: open the list, pick the entry of that text, close it.
  static void Pick(TkvBaseComboBox* C, const std::u16string& Entry) {
    C->DropDown();
    C->SetItemIndex(C->Items().IndexOf(Entry));
    C->CloseUp();
    QApplication::processEvents();
  }
  std::unique_ptr<TForm> Form;
  std::unique_ptr<TMemDataSet> Data;
  std::unique_ptr<TDataSource> Source;
  int32_t ValueWrites = 0;
};

TEST_F(ComboFamily, ADayOfWeekFieldShowsItsDayAndTheBlankEntryClearsIt) {
  Rows({{1, 3}, {2, 9}, {3, 0}});
  auto* c = new TkvDOWCombo(Form.get());
  c->SetDataSource(Source.get());
  c->SetDataField(u"Value");
  std::vector<std::u16string> entries;
  for (int32_t i = 0; i < c->Items().Count(); ++i) entries.push_back(c->Items().Get(i));
  EXPECT_EQ(entries, (std::vector<std::u16string>{u" ", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday",
                                                  u"Saturday", u"Sunday"}));
  EXPECT_EQ(c->Text(), u"Wednesday");
  EXPECT_EQ(c->ID(), 3);
  Data->Next();
  EXPECT_EQ(c->Text(), u" ");
  Data->Next();
  EXPECT_EQ(c->Text(), u" ");
  EXPECT_EQ(c->ID(), -1);
  // The blank entry clears the field.
  Data->First();
  Pick(c, u" ");
  EXPECT_TRUE(Value()->IsNull());
  EXPECT_EQ(c->ID(), -1);
  EXPECT_EQ(Data->State(), dsEdit);
  Data->Post();
  EXPECT_TRUE(Value()->IsNull());
  // A day is stored as its number.
  Pick(c, u"Friday");
  EXPECT_EQ(Value()->AsInteger(), 5);
  Data->Post();
  EXPECT_EQ(c->Text(), u"Friday");
}

TEST_F(ComboFamily, AReadOnlyDayFieldMakesAReadOnlyCombo) {
  Rows({{1, 2}});
  Value()->SetReadOnly(true);
  auto* c = new TkvDOWCombo(Form.get());
  c->SetDataSource(Source.get());
  c->SetDataField(u"Value");
  EXPECT_TRUE(c->ReadOnly());
  EXPECT_FALSE(c->Enabled());
  EXPECT_EQ(c->Font().Style & fsBold, uint32_t(fsBold));
  EXPECT_EQ(c->Font().Color, TColor(0x5A7692));
  EXPECT_EQ(c->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(c->Text(), u"Tuesday");
  Pick(c, u"Sunday");
  EXPECT_EQ(Value()->AsInteger(), 2);
  EXPECT_EQ(ValueWrites, 0);
}

TEST_F(ComboFamily, AStatusComboWritesItsIDAtCloseUpOnlyWhenItChanged) {
  Rows({{1, 0}, {2, 1}});
  auto* c = new TkvStatusCombo(Form.get(), u"Jobs", u"Value");
  c->SetDataSource(Source.get());
  std::vector<std::u16string> entries;
  for (int32_t i = 0; i < c->Items().Count(); ++i) entries.push_back(c->Items().Get(i));
  EXPECT_EQ(entries, (std::vector<std::u16string>{u"     ", u"Jobs: Finished", u"Jobs: Open"}));
  // No status: an empty text in the Status default colour.
  EXPECT_EQ(c->Text(), u"");
  EXPECT_EQ(c->Color(), TColor(0xDFDBB5));
  ASSERT_NE(c->ViewButton, nullptr);
  EXPECT_FALSE(c->ViewButton->Enabled());
  // Choosing a status writes it and colours the edit.
  Pick(c, u"Jobs: Finished");
  EXPECT_EQ(Value()->AsInteger(), 2);
  EXPECT_EQ(ValueWrites, 1);
  EXPECT_EQ(c->Color(), TColor(65280));
  EXPECT_FALSE(c->DataModified);
  EXPECT_TRUE(c->ViewButton->Enabled());
  Data->Post();
  // The entry already shown again: nothing written.
  Pick(c, u"Jobs: Finished");
  EXPECT_EQ(ValueWrites, 1);
  EXPECT_FALSE(Data->Modified());
  Data->Cancel();
  // The record with status 1: its name and colour; the View button stays
  // disabled for ID 1.
  Data->Next();
  EXPECT_EQ(c->Text(), u"Jobs: Open");
  EXPECT_EQ(c->Color(), TColor(255));
  EXPECT_FALSE(c->ViewButton->Enabled());
  // The blank entry clears the field.
  Pick(c, u"     ");
  EXPECT_TRUE(Value()->IsNull());
  EXPECT_EQ(c->Text(), u"");
}

TEST_F(ComboFamily, ATypesComboListsTheTypesOfItsTableAndField) {
  Rows({{1, 2}});
  auto* c = new TkvTypesCombo(Form.get(), u"Phones", u"Value", u"TypeID");
  c->SetDataSource(Source.get());
  EXPECT_EQ(c->LinkField(), u"TypeID");
  std::vector<std::u16string> entries;
  for (int32_t i = 0; i < c->Items().Count(); ++i) entries.push_back(c->Items().Get(i));
  EXPECT_EQ(entries, (std::vector<std::u16string>{u"     ", u"Home", u"Mobile"}));
  EXPECT_EQ(c->Text(), u"Home");
  EXPECT_EQ(c->Color(), TColor(0xB6DCC5));
  Pick(c, u"Mobile");
  EXPECT_EQ(Value()->AsInteger(), 1);
  EXPECT_EQ(c->Color(), TColor(0xB6DCC5)) << "the colour stays";
  // Without a shared field the data field is the link field.
  auto* d = new TkvTypesCombo(Form.get(), u"Jobs", u"KindID", u"");
  EXPECT_EQ(d->LinkField(), u"KindID");
  EXPECT_EQ(d->Items().Count(), 2);
  d->ViewButtonClick(d->ViewButton);
  EXPECT_EQ(Dialogs.Messages.back(),
            u"No record chosen for \"KindID\", (or value may not have been \"posted\" to the database) cannot show "
            u"edit-window.");
}

TEST_F(ComboFamily, AFailedWriteIsSwallowedAndTheChosenIDStaysPending) {
  Rows({{1, 1}, {2, 2}});
  auto* c = new TkvStatusCombo(Form.get(), u"Jobs", u"Value");
  c->SetDataSource(Source.get());
  Value()->SetReadOnly(true);
  Pick(c, u"Jobs: Finished");
  EXPECT_TRUE(c->DataModified);
  EXPECT_EQ(c->ID(), 2);
  EXPECT_EQ(Value()->AsInteger(), 1);
  // The next record change does not overwrite the chosen ID.
  Data->Next();
  Data->First();
  EXPECT_EQ(c->ID(), 2);
  EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(ComboFamily, TheStatusViewButtonRefusesWithoutAChosenRecord) {
  Rows({{1, 0}});
  auto* c = new TkvStatusCombo(Form.get(), u"Jobs", u"Value");
  c->SetDataSource(Source.get());
  EXPECT_FALSE(c->ViewButton->Enabled());
  c->ViewButtonClick(c->ViewButton);
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0],
            u"No record chosen for \"StatusID\", (or value may not have been \"posted\" to the database) cannot show "
            u"edit-window.");
  // The combo sits on its holder panel with the button beside it.
  TkvSaveablePanel* panel = c->HolderPanel();
  EXPECT_EQ(c->Parent(), panel);
  EXPECT_EQ(panel->MainControl, c);
  EXPECT_EQ(c->ViewButton->Parent(), panel);
  EXPECT_EQ(c->ViewButton->Caption(), u"View");
  EXPECT_EQ(c->ViewButton->Width(), 40);
  EXPECT_EQ(c->ViewButton->focusPolicy(), Qt::NoFocus);
  // Moving the combo moves its panel.
  auto* other = new TPanel(Form.get());
  other->SetParent(Form.get());
  c->SetParent(other);
  EXPECT_EQ(panel->Parent(), other);
  EXPECT_EQ(c->Parent(), panel);
}

TEST_F(ComboFamily, EnterOpensAndClosesTheList) {
  Rows({{1, 3}});
  auto* c = new TkvDOWCombo(Form.get());
  c->SetDataSource(Source.get());
  c->SetDataField(u"Value");
  Form->Show();
  uint16_t key = VK_RETURN;
  c->ComboKeyDown(c, key, 0);
  EXPECT_EQ(key, 0);
  EXPECT_EQ(Data->State(), dsEdit) << "the list opened";
  EXPECT_EQ(c->OldID, 3);
  key = VK_RETURN;
  c->ComboKeyDown(c, key, ssShift);
  QApplication::processEvents();
  EXPECT_EQ(ValueWrites, 0);
  key = 'A';
  c->ComboKeyDown(c, key, 0);
  EXPECT_EQ(key, 'A') << "other keys are the combo's own";
}

TEST_F(ComboFamily, TheSQLFedComboGivesTheChosenEntrysID) {
  auto* c = new TkvComboBox(Form.get(), u"SELECT Name, ID FROM Drinks ORDER BY Name");
  EXPECT_EQ(c->Color(), TColor(0xFFFFFF));
  std::vector<std::u16string> entries;
  for (int32_t i = 0; i < c->Items().Count(); ++i) entries.push_back(c->Items().Get(i));
  EXPECT_EQ(entries, (std::vector<std::u16string>{u"     ", u"coffee", u"tea", u"water"}));
  EXPECT_EQ(c->GetID(), -1);
  EXPECT_EQ(Dialogs.TimedMessages, (std::vector<std::u16string>{u"Cannot access ID, no item selected from the list"}));
  c->SetID(2);
  EXPECT_EQ(c->Text(), u"coffee");
  EXPECT_EQ(c->GetID(), 2);
  c->SetID(77);
  EXPECT_EQ(c->Text(), u"coffee") << "no entry has that ID";
  // One "Refresh Data" item whatever the number of texts.
  c->SetSQLStr(u"SELECT Name, ID FROM Drinks WHERE ID > 1 ORDER BY Name");
  int32_t refreshItems = 0;
  for (int32_t i = 0; i < c->PopupMenu->Items()->Count(); ++i)
    if (c->PopupMenu->Items()->Items(i)->Caption() == u"Refresh Data") ++refreshItems;
  EXPECT_EQ(refreshItems, 1);
  EXPECT_EQ(c->Items().Count(), 3);
  EXPECT_EQ(c->ItemIndex(), -1);
  // "Refresh Data" reads the rows again.
  Exec(u"INSERT INTO Drinks (Name) VALUES ('juice')");
  c->RefreshDataClick(nullptr);
  EXPECT_EQ(c->Items().Count(), 3) << "the stored list";
  c->RefreshDataClick(c->PopupMenu->Items()->Items(0));
  EXPECT_EQ(c->Items().Count(), 4);
}

TEST_F(ComboFamily, AOneColumnListHasNoIDs) {
  auto* c = new TkvComboBox(Form.get(), u"SELECT Name FROM Drinks ORDER BY Name");
  c->SetItemIndex(1);
  EXPECT_EQ(c->GetID(), -1);
  EXPECT_EQ(Dialogs.Messages, (std::vector<std::u16string>{u"No record found for this ID"}));
}

TEST_F(ComboFamily, TheSameTableNameTwiceAddsOneViewButton) {
  auto* c = new TkvComboBox(Form.get(), u"SELECT Name, ID FROM Drinks ORDER BY Name");
  c->SetParent(Form.get());
  c->SetBounds(10, 10, 150, 22);
  const int32_t width = c->Width();
  c->SetTableName(u"Drinks");
  c->SetTableName(u"Drinks");
  TkvSaveablePanel* panel = c->HolderPanel();
  EXPECT_EQ(panel->Width(), width + 2 + 40 + 2);
  EXPECT_EQ(panel->Left(), 10);
  int32_t buttons = 0;
  for (QObject* o : panel->children())
    if (dynamic_cast<TButton*>(o) != nullptr) ++buttons;
  EXPECT_EQ(buttons, 1);
  // Nothing chosen: the View button refuses.
  c->ViewButton->click();
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"No \"Drinks\" record selected");
  // A chosen record opens through the business objects.
  c->SetID(3);
  c->ViewButton->click();
  EXPECT_EQ(Dialogs.Messages.size(), 0u);
}

}  // namespace
