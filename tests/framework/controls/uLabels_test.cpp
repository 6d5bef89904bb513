// The ID label, the look-up label, the link-table combo and the date-time
// picker offscreen on the shared fixture: the label texts ("#,###", the
// empty value, no field), the copy to the clipboard, the look-up of one ID
// done once, the linked record's text with and without a display script,
// the View message, the relink menu without the open record and the relink
// itself, the picker's read-only look, emphasis and bold settings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTime>

#include <cmath>

#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uFrameworkCombos.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uLiveQuery.h"
#include "platform/data/zqbdataset.h"
#include "platform/data/zqbmemdataset.h"
#include "platform/gui/zqbqtconvert.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using kvtest::U8;
using TList = std::vector<std::u16string>;

// Zero gives an empty text and not "0", so a record without an ID shows no number. The other rows
// pin the grouping on both sides of its limits: 999 stays whole, 1000 becomes "1,000", 1234567
// gets two commas, and -1234 keeps its sign in front without a comma after it.
TEST(LabelTexts, ThousandsAndTheIDLabel) {
  struct TCase {
    int64_t Value;
    const char* Text;
  } cases[] = {{0, ""},        {5, "5"},           {999, "999"},       {1000, "1,000"},
               {1234, "1,234"}, {1234567, "1,234,567"}, {-1234, "-1,234"}, {100000, "100,000"}};
  for (const TCase& c : cases) EXPECT_EQ(U8(ThousandsText(c.Value)), c.Text) << c.Value;
  // With a name in front, the text is that name, a colon, "data", the field and the grouped
  // number. ID 0 drops the number but keeps the space after the last colon, and an empty name also
  // drops the word "data", leaving "ID: 1,234".
  EXPECT_EQ(U8(IDLabelText(u"Status", u"ID", 1234)), "Status: data ID: 1,234");
  EXPECT_EQ(U8(IDLabelText(u"Status", u"ID", 0)), "Status: data ID: ");
  EXPECT_EQ(U8(IDLabelText(u"", u"ID", 1234)), "ID: 1,234");
  // The comparison includes the carriage returns between the lines and the %d where the ID goes,
  // so a change in the layout of the statement fails here too.
  EXPECT_EQ(U8(AuthorLookupSQL()), " SELECT \r   FullName, \r   ID \r FROM People \r WHERE ID = %d");
  EXPECT_EQ(U8(LinkTableViewFailedText(u"Organisations", 12)),
            "Unable to find BusinessObject for table Organisations or ID 12. \ryou may not have the security-rights "
            "needed to see this record.");
}

// Gives the tests a form for the controls and an in-memory dataset with one integer field, ID,
// behind a data source. Tests that need real tables open queries of their own on the fixture
// database instead.
class Labels : public kvtest::TFrameworkFixture {
 protected:
  // The rows depend on their order. Acme gets ID 2, so Bolt is 3, Cogs 4 and Dyes 5. The comments
  // then link to 12, which no organisation here has, to 1, and to 3, which is Bolt; the combo test
  // walks through them in that order.
  std::vector<std::u16string> MoreTables() override {
    return {u"INSERT INTO Organisations (Name) VALUES ('Acme')", u"INSERT INTO Organisations (Name) VALUES ('Bolt')",
            u"INSERT INTO Organisations (Name) VALUES ('Cogs')", u"INSERT INTO Organisations (Name) VALUES ('Dyes')",
            u"INSERT INTO Comments (LinkTable, LinkID, Name) VALUES ('Organisations', 12, 'a')",
            u"INSERT INTO Comments (LinkTable, LinkID, Name) VALUES ('Organisations', 1, 'b')",
            u"INSERT INTO Comments (LinkTable, LinkID, Name) VALUES ('Organisations', 3, 'c')"};
  }
  // The field must be defined before CreateDataSet, which builds the dataset from the definitions.
  // The dataset starts empty, and tests fill it with Add.
  void SetUp() override {
    kvtest::TFrameworkFixture::SetUp();
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(0, 0, 400, 200);
    Data = std::make_unique<TMemDataSet>(nullptr);
    Data->FieldDefs()->Add(u"ID", ftInteger);
    Data->CreateDataSet();
    Source = std::make_unique<TDataSource>(nullptr);
    Source->SetDataSet(Data.get());
    // Starts from an empty list, because the combo test compares the whole list of timed messages
    // and not just the last one.
    Dialogs.TimedMessages.clear();
  }
  // Takes things down from user to used: the form with its bound controls, then the data source,
  // then the dataset it points to. The recent-records source is set through a global function, so
  // it is cleared here to keep one test's list out of the next.
  void TearDown() override {
    Form.reset();
    Source.reset();
    Data.reset();
    SetRecentRecordsSource(nullptr);
    kvtest::TFrameworkFixture::TearDown();
  }
  // Appends and posts one record. With Null set, the ID is left unassigned and the given number is
  // ignored, which gives a record with an empty field and not one holding 0.
  void Add(int32_t ID, bool Null = false) {
    Data->Append();
    if (!Null) Data->FieldByName(u"ID")->SetAsInteger(ID);
    Data->Post();
  }
  std::unique_ptr<TForm> Form;
  std::unique_ptr<TMemDataSet> Data;
  std::unique_ptr<TDataSource> Source;
};

// Follows one label over two records, 1234 and 0, and then onto a field that does not exist. The
// label is bound while the dataset stands on the last added record, so First is needed before the
// first caption check.
TEST_F(Labels, TheIDLabelShowsTheRecordsIDAndCopiesIt) {
  Add(1234);
  Add(0);
  auto* label = new TkvIDLabel(Form.get(), u"Status");
  label->SetParent(Form.get());
  EXPECT_EQ(U8(label->Hint()), "ID for the current data record");
  EXPECT_EQ(label->Color(), TColor(0xC0C0C0));
  EXPECT_NE(label->Font().Style & fsBold, 0u);
  EXPECT_EQ(U8(label->PopupMenu->Items()->Items(0)->Caption()), "Copy \"ID\" to clip-board");
  label->SetDataSource(Source.get());
  label->SetDataField(u"ID");
  Data->First();
  EXPECT_EQ(U8(label->Caption()), "Status: data ID: 1,234");
  // The clipboard gets the plain number, "1234", not the grouped "1,234" of the caption, so it can
  // be pasted as an ID.
  label->CopyIDClick(nullptr);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "1234");
  Data->Next();
  EXPECT_EQ(U8(label->Caption()), "Status: data ID: ");
  // An unknown field has a text of its own, "[no value]", which keeps it apart from a known field
  // whose value is 0, where the caption ends after the colon.
  label->SetDataField(u"Missing");
  EXPECT_EQ(U8(label->Caption()), "[no value]");
}

// Shows that the label keeps its text as long as the ID stays the same. The first two jobs both
// have author 2, and the name is changed in the database between them; a second read would show
// "Ada Jones", so the old name proves that none took place. The third job has another author, and
// the text changes.
TEST_F(Labels, TheLookupLabelLooksUpAnIDOnce) {
  TkvQuery jobs(nullptr);
  jobs.RefreshData(u"SELECT ID, AuthorID FROM Jobs ORDER BY ID");
  TDataSource source(nullptr);
  source.SetDataSet(&jobs);
  TkvROLULabel* label = TkvROLULabel::GetAuthorLookup(Form.get(), u"AuthorID", &source);
  EXPECT_EQ(label->Color(), TColor(0x808080));
  EXPECT_TRUE(label->isReadOnly());
  EXPECT_EQ(U8(label->Text()), "Ada Smith");
  EXPECT_EQ(label->ID(), 2);
  // The same ID again reads nothing (a changed name is not seen).
  Exec(u"UPDATE People SET FullName = 'Ada Jones' WHERE ID = 2");
  jobs.Next();
  EXPECT_EQ(U8(label->Text()), "Ada Smith");
  jobs.Next();
  EXPECT_EQ(U8(label->Text()), "Bob O'Neil");
  // An empty or 0 field: -1 once, an empty text.
  auto* byID = new TkvROLULabel(Form.get(), u"SELECT FullName FROM People WHERE ID = %d");
  // The source is attached while the dataset is still empty, and the record with the null ID is
  // added before the field is named, so the label meets the null value when it binds.
  byID->SetDataSource(Source.get());
  Add(0, true);
  byID->SetDataField(u"ID");
  EXPECT_EQ(byID->ID(), -1);
  EXPECT_EQ(U8(byID->Text()), "");
}

// Walks through the three comments, whose links are 12, 1 and 3. Each step changes what the combo
// can find: first no display script, then a script without a text for ID 1, then a script that
// finds Bolt.
TEST_F(Labels, TheLinkTableComboShowsTheLinkedRecord) {
  TkvLiveQuery comments(nullptr, u"Comments");
  comments.SQL()->SetText(u"SELECT ID, LinkTable, LinkID FROM Comments ORDER BY ID");
  comments.Open();
  TDataSource source(nullptr);
  source.SetDataSet(&comments);
  auto* combo = new TkvLinkTableCombo(Form.get(), true, u"LinkTable", u"LinkID");
  EXPECT_EQ(combo->HolderPanel()->Width(), 220);
  // The holder panel's 220 pixels are shared with the View and Pick buttons at 40 each, which
  // leaves 140 for the combo itself.
  EXPECT_EQ(combo->Width(), 220 - 2 * 40);
  EXPECT_EQ(combo->Color(), TColor(0xADD0DC));
  ASSERT_NE(combo->ViewButton, nullptr);
  ASSERT_NE(combo->PickButton, nullptr);
  EXPECT_EQ(combo->HolderPanel()->Parent(), Form.get());
  combo->SetDataSource(&source);
  // Without a display script: the table and the ID.
  EXPECT_EQ(U8(combo->Text()), "Organisations (ID:12)");
  EXPECT_TRUE(combo->ViewButton->Enabled());
  // Viewing a table without a business object explains.
  combo->ViewButtonClick(nullptr);
  EXPECT_EQ(Dialogs.TimedMessages,
            TList{u"Unable to find BusinessObject for table Organisations or ID 12. \ryou may not have the "
                  u"security-rights needed to see this record."});
  // With one: ID 1 shows nothing, ID 3 the record's text (Acme is 2).
  Hooks.Texts[{u"Organisations", u"DisplayScript"}] = u"SELECT Name FROM Organisations WHERE ID = %d";
  comments.Next();
  EXPECT_EQ(U8(combo->Text()), "");
  // The View button follows the text: a link that resolves to nothing disables it, while the
  // unscripted "Organisations (ID:12)" left it enabled although no such row exists.
  EXPECT_FALSE(combo->ViewButton->Enabled());
  comments.Next();
  EXPECT_EQ(U8(combo->Text()), "Organisations: Bolt");
  // The entry has to be in place before the click, which is then expected to end in a recorded
  // OpenRecord call and no longer in the message seen for ID 12.
  Hooks.Current[u"Organisations"] = 0;
  combo->ViewButtonClick(nullptr);
  EXPECT_EQ(Hooks.Calls, TList{u"OpenRecord Organisations 3"});
}

// Covers the menu's contents and the effect of a choice. The source offers three records, one of
// them the comment being edited; linking that to itself makes no sense, so the menu must leave it
// out.
TEST_F(Labels, TheRelinkMenuNeverOffersTheOpenRecordAndRelinks) {
  TkvLiveQuery comments(nullptr, u"Comments");
  comments.SQL()->SetText(u"SELECT * FROM Comments ORDER BY ID");
  comments.Open();
  TDataSource source(nullptr);
  source.SetDataSet(&comments);
  auto* combo = new TkvLinkTableCombo(Form.get(), true, u"LinkTable", u"LinkID");
  combo->SetDataSource(&source);
  const int32_t open = comments.FieldByName(u"ID")->AsInteger();
  // The lambda holds its own copy of the open ID, so it does not depend on the query's current
  // record when the menu asks for the list.
  SetRecentRecordsSource([open] {
    return std::vector<TkvRecentRecord>{{u"Organisations", u"Acme", 2, 5},
                                        {u"Comments", u"this one", open, 6},
                                        {u"People", u"Bob O'Neil", 3, 7}};
  });
  combo->PickRecentPopup();
  TList captions;
  for (int32_t i = 0; i < combo->pmPickRecent->Items()->Count(); ++i)
    captions.push_back(combo->pmPickRecent->Items()->Items(i)->Caption());
  // Index 0 is the disabled heading, so the choices start at 1. They come in the reverse of the
  // source's order: Bob O'Neil, listed last, stands before Acme.
  EXPECT_EQ(captions, (TList{u"Relink This Record to", u"Bob O'Neil", u"Acme"}));
  EXPECT_FALSE(combo->pmPickRecent->Items()->Items(0)->Enabled);
  // The new link is read back from the database straight after the click, without a Post in the
  // test, so the relink has to store it by itself. The combo must also show the new target at
  // once.
  combo->pmPickRecent->Items()->Items(1)->Click();
  EXPECT_EQ(Rows(u"SELECT LinkTable, LinkID FROM Comments WHERE ID = " + kvtest::U16(std::to_string(open))),
            TList{u"People|3"});
  EXPECT_EQ(U8(combo->Text()), "People (ID:3)");
}

// Emphasis and bold are switches: a second click on the same entry takes the setting back. The
// settings reach the ini at SaveSettings, so the test saves after each round before it reads the
// values.
TEST_F(Labels, TheDateTimePickerLooksAndSettings) {
  TkvLiveQuery jobs(nullptr, u"Jobs");
  jobs.SQL()->SetText(u"SELECT ID, DateEdited FROM Jobs ORDER BY ID");
  jobs.Open();
  TDataSource source(nullptr);
  source.SetDataSet(&jobs);
  auto* picker = new TkvDateTimePicker(Form.get(), &source, u"DateEdited");
  EXPECT_EQ(picker->Width(), 172);
  EXPECT_EQ(picker->Height(), 23);
  TList captions;
  for (int32_t i = 0; i < picker->PopupMenu->Items()->Count(); ++i)
    captions.push_back(picker->PopupMenu->Items()->Items(i)->Caption());
  EXPECT_EQ(captions,
            (TList{u"Set Font Bold", u"-", u"Set Emphasis Colour Pink", u"Set Emphasis Colour Green"}));
  // Pink, pink again: white, written at the save.
  picker->EmphasisClick(TColor(kEmphasisPink));
  EXPECT_EQ(picker->DatePick->Color(), TColor(0xCCAAFF));
  EXPECT_EQ(picker->TimePick->Color(), TColor(0xCCAAFF));
  picker->EmphasisClick(TColor(kEmphasisPink));
  EXPECT_EQ(picker->Color(), TColor(0xFFFFFF));
  picker->FontBoldClick(nullptr);
  EXPECT_TRUE(picker->NeedToSave);
  picker->SaveSettings();
  // The section name is the table name joined to the field name, which keeps two pickers on
  // different fields apart. Colours are stored as decimal text: white, 0xFFFFFF, is 16777215.
  EXPECT_EQ(U8(picker->GetIni()->ReadString(u"JobsDateEdited", u"Color", u"")), "16777215");
  EXPECT_EQ(U8(picker->GetIni()->ReadString(u"JobsDateEdited", u"FontBold", u"")), "1");
  picker->EmphasisClick(TColor(kEmphasisGreen));
  picker->FontBoldClick(nullptr);
  picker->SaveSettings();
  EXPECT_EQ(U8(picker->GetIni()->ReadString(u"JobsDateEdited", u"Color", u"")), "7851161");
  EXPECT_EQ(U8(picker->GetIni()->ReadString(u"JobsDateEdited", u"FontBold", u"")), "0");
  // Read-only either way: silver and narrower.
  for (bool readOnly : {false, true}) {
    // The loop starts with false to show that the look does not depend on the value passed; just
    // isReadOnly follows it. The widths fit together: the time part starts at 90 and is 55 wide,
    // which makes the 145 of the whole picker, down from 172.
    picker->SetReadOnly(readOnly);
    EXPECT_EQ(picker->Width(), 145);
    EXPECT_EQ(picker->DatePick->Color(), TColor(0xC0C0C0));
    EXPECT_EQ(picker->TimePick->Color(), TColor(0xC0C0C0));
    EXPECT_EQ(picker->DatePick->isReadOnly(), readOnly);
    EXPECT_EQ(picker->TimePick->Left(), 90);
    EXPECT_EQ(picker->TimePick->Width(), 55);
  }
}

// Date and time are two editors on one field, so a change in one must leave the other's part of
// the value alone. The whole part of the number is the day and the fraction is the time of day.
TEST_F(Labels, TheDateTimePickersTimePartIsAPlatformTimeEdit) {
  TMemDataSet jobs(nullptr);
  jobs.FieldDefs()->Add(u"DateEdited", ftDateTime);
  jobs.CreateDataSet();
  jobs.Append();
  // 2026-03-14 14:35 (46095 days after 1899-12-30, 14:35 a day's 0.607638...).
  jobs.FieldByName(u"DateEdited")->SetAsDateTime(46095 + (14 * 60 + 35) / 1440.0);
  jobs.Post();
  TDataSource source(nullptr);
  source.SetDataSet(&jobs);
  auto* picker = new TkvDateTimePicker(Form.get(), &source, u"DateEdited");
  EXPECT_EQ(picker->TimePick->Kind(), dekTime);
  EXPECT_EQ(U8(picker->DatePick->Text()), "2026-03-14");
  EXPECT_EQ(U8(picker->TimePick->Text()), "14:35");
  // Showing the value must not count as a change; otherwise merely opening a form would put its
  // record into edit.
  EXPECT_EQ(jobs.State(), dsBrowse);
  // The user's time: the record in edit, the day kept, the new time of day.
  picker->TimePick->setTime(QTime(9, 5));
  EXPECT_EQ(jobs.State(), dsEdit);
  const double written = jobs.FieldByName(u"DateEdited")->AsDateTime();
  // The day is compared by its whole part, and the time is rounded to minutes, because a fraction
  // such as 545/1440 has no exact binary form. 9:05 is 9 * 60 + 5 = 545 minutes.
  EXPECT_EQ(int64_t(std::floor(written)), 46095);
  EXPECT_EQ(std::lround((written - 46095) * 1440), 9 * 60 + 5);
  jobs.Cancel();
}

}  // namespace
