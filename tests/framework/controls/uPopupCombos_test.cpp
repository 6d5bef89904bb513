// The searchable popup combos and the lookups offscreen on the shared
// fixture, the GUI's clock injected, every modal through the scripted
// answerer: the distinct values of a field (the filter's own blanks kept),
// adding a value, the batch replacement with a quote in the new value
// (stored literally, never SQL), the ID combo's record text, its write at
// the record's update and its null for the blank row, no edit for the row
// already shown, a typed letter opening the list with its search, a space
// kept in a text combo, the check combo marking its text, the
// business-object combo's rights; the lookups' SQL, View button and bold
// setting, and a dependent lookup reading each master's list once. The
// Screenshot suite pictures a combo dropped down and filtered, and a lookup.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "framework/business/uFrameworkStores.h"
#include "framework/controls/uContentViews.h"
#include "framework/controls/uFrameworkCombos.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uLiveQuery.h"
#include "platform/data/zqbdataset.h"
#include "platform/data/zqbmemdataset.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using kvtest::U8;
using TList = std::vector<std::u16string>;

// Time here moves only when a test writes Now or something calls Sleep, so waits take no real
// time. A negative Sleep counts as zero, which keeps the clock from running backwards.
class TFakeClock : public TWaitClock {
 public:
  int64_t Now = 1000;
  void Sleep(int32_t Milliseconds) override { Now += std::max(0, Milliseconds); }
  int64_t NowMs() override { return Now; }
};

// Compares whole strings, doubled and trailing blanks included, so any change to the spacing or
// quoting of a built statement shows up here.
TEST(PopupComboRules, TheSQLTextsAndLabelTexts) {
  EXPECT_EQ(U8(DistinctValuesSQL(u"City", u"People", TkvDistinctType::dtNotComplete)),
            "SELECT DISTINCT \"City\" FROM \"People\"  WHERE Complete = false  ORDER BY \"City\" ");
  EXPECT_EQ(U8(DistinctValuesSQL(u"City", u"People", TkvDistinctType::dtComplete)),
            "SELECT DISTINCT \"City\" FROM \"People\"  WHERE Complete = true  ORDER BY \"City\" ");
  EXPECT_EQ(U8(DistinctValuesSQL(u"City", u"People", TkvDistinctType::dtAllRecords)),
            "SELECT DISTINCT \"City\" FROM \"People\"  ORDER BY \"City\" ");
  // Each single quote in the new value is doubled, so the value stays one string literal: O'Hare'
  // becomes O''Hare'' and the text after it is data, not a second statement.
  EXPECT_EQ(U8(BatchChangeSQL(u"People", u"City", u"Paris", u"O'Hare'; DROP TABLE People --")),
            "UPDATE \"People\" SET \"City\" = 'O''Hare''; DROP TABLE People --' WHERE \"City\" = 'Paris'");
  EXPECT_EQ(U8(BusinessObjectNamesSQL()), " SELECT Name FROM BusinessObjects WHERE NOT BusObjType = 'U' ORDER BY Name ");
  // The %d stays in the text as a placeholder for the record's ID, to be filled in when a record
  // is looked up.
  EXPECT_EQ(U8(TableLookupDisplaySQL(u"Drinks")), " SELECT Name, ID FROM \"Drinks\" WHERE ID = %d ");
  EXPECT_EQ(U8(TableLookupListSQL(u"Drinks")), " SELECT Name, ID FROM \"Drinks\" ORDER BY Name ");
  // Names with blanks, quotes or a percent sign stay one quoted name.
  EXPECT_EQ(U8(DistinctValuesSQL(u"First \"N\"ame", u"Order Lines", TkvDistinctType::dtAllRecords)),
            "SELECT DISTINCT \"First \"\"N\"\"ame\" FROM \"Order Lines\"  ORDER BY \"First \"\"N\"\"ame\" ");
  // The display text is a format string, so a percent sign in the table name must be doubled. With
  // a single one, the formatting step would take "% D" for a placeholder of its own.
  EXPECT_EQ(U8(TableLookupDisplaySQL(u"100% Drinks")), " SELECT Name, ID FROM \"100%% Drinks\" WHERE ID = %d ");
  struct TCase {
    const char16_t* Comma;
    const char16_t* Value;
    bool Held;
  } cases[] = {{u"Paris,Oslo", u"Oslo", true}, {u"Paris,Oslo", u"Osl", false}, {u"Paris", u"Paris", true},
               {u"", u"Paris", false},         {u"Paris,Oslo", u"Paris,Oslo", true}};
  // A value is held when it equals one whole entry, so Osl is not found in Paris,Oslo. The last
  // case shows that a value equal to the entire comma text counts as well.
  for (const TCase& c : cases) EXPECT_EQ(CommaTextHolds(c.Comma, c.Value), c.Held) << U8(c.Value);
}

class PopupCombos : public kvtest::TFrameworkFixture {
 protected:
  // The order of the inserts matters, because the IDs count up from one and the tests use them as
  // literals: tea 1, coffee 2, water 3, steam 4, juice 5. Kind 1 holds tea and coffee, kind 2 the
  // other three. The first order has no drink and kind 1; the second has water and kind 2. New
  // drinks belong at the end of the list, or the literal IDs in the tests no longer fit.
  std::vector<std::u16string> MoreTables() override {
    const std::u16string id = kvtest::FirstIDOne();
    return {
        u"ALTER TABLE People ADD COLUMN City VARCHAR(40)",
        u"ALTER TABLE People ADD COLUMN Complete BOOLEAN",
        u"UPDATE People SET City = 'Paris', Complete = FALSE WHERE FullName = 'Ada Smith'",
        u"UPDATE People SET City = 'Oslo', Complete = TRUE WHERE FullName = 'Bob O''Neil'",
        u"INSERT INTO People (FullName, City, Complete) VALUES ('Cy Young', 'Paris', FALSE)",
        u"INSERT INTO People (FullName, City, Complete) VALUES ('Di Hart', 'New  York', FALSE)",
        u"CREATE TABLE Drinks (" + id + u", Name VARCHAR(60), KindID INTEGER, PRIMARY KEY (ID))",
        u"INSERT INTO Drinks (Name, KindID) VALUES ('tea', 1)",
        u"INSERT INTO Drinks (Name, KindID) VALUES ('coffee', 1)",
        u"INSERT INTO Drinks (Name, KindID) VALUES ('water', 2)",
        u"INSERT INTO Drinks (Name, KindID) VALUES ('steam', 2)",
        u"INSERT INTO Drinks (Name, KindID) VALUES ('juice', 2)",
        u"CREATE TABLE Orders (" + id + u", DrinkID INTEGER, KindID INTEGER, Note VARCHAR(40), PRIMARY KEY (ID))",
        u"INSERT INTO Orders (DrinkID, KindID, Note) VALUES (NULL, 1, 'first')",
        u"INSERT INTO Orders (DrinkID, KindID, Note) VALUES (3, 2, 'second')",
        u"INSERT INTO BusinessObjects (Name, BusObjType) VALUES ('People', 'M')",
        u"INSERT INTO BusinessObjects (Name, BusObjType) VALUES ('Us''ers', 'M')",
        u"INSERT INTO BusinessObjects (Name, BusObjType) VALUES ('Hidden', 'U')",
        u"CREATE TABLE \"Order Lines\" (" + id + u", \"First Name\" VARCHAR(40), Complete BOOLEAN, PRIMARY KEY (ID))",
        u"INSERT INTO \"Order Lines\" (\"First Name\", Complete) VALUES ('Ann', FALSE)",
        u"INSERT INTO \"Order Lines\" (\"First Name\", Complete) VALUES ('Bo', FALSE)",
        u"INSERT INTO \"Order Lines\" (\"First Name\", Complete) VALUES ('Ann', FALSE)",
        u"INSERT INTO \"Order Lines\" (\"First Name\", Complete) VALUES ('Cy', TRUE)",
    };
  }
  // The base SetUp must run first, since the Orders query opened below needs the tables to exist.
  // The clock and the SQL lookup are installed before a test builds its first control.
  void SetUp() override {
    kvtest::TFrameworkFixture::SetUp();
    SetWaitClock(&Clock);
    // A modal without a scripted answer fails the test at once and gives the text that was shown,
    // so a new or reworded dialog cannot pass unnoticed.
    Answers.OnUnexpected = [](const std::u16string& d) { ADD_FAILURE() << "unexpected modal: " << U8(d); };
    // Stands in for the SQL resources: Drinks finds one name by its ID, DrinksList gives the names
    // with their IDs, and DrinksOfKind takes a master value for its %d. An unknown name gives an
    // empty text, which the NoSuchResource check relies on.
    SetResourceSQLLookup([](const std::u16string& aName) -> std::u16string {
      if (aName == u"DrinksList") return u"SELECT Name, ID FROM Drinks ORDER BY Name";
      if (aName == u"Drinks") return u"SELECT Name FROM Drinks WHERE ID = %d";
      if (aName == u"DrinkNames") return u"SELECT Name FROM Drinks ORDER BY Name";
      if (aName == u"DrinksOfKind") return u"SELECT Name, ID FROM Drinks WHERE KindID = %d ORDER BY Name";
      return u"";
    });
    // The tests create their controls with new and hand them this form, directly or through a
    // panel, as owner. That is why they never delete them.
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(0, 0, 400, 300);
    Orders = std::make_unique<TkvLiveQuery>(nullptr, u"Orders");
    Orders->SQL()->SetText(u"SELECT ID, DrinkID, KindID, Note FROM Orders ORDER BY ID");
    Orders->Open();
    Source = std::make_unique<TDataSource>(nullptr);
    Source->SetDataSet(Orders.get());
    // Drops whatever was recorded during the set-up, so a test that compares the messages sees
    // only its own.
    Dialogs.Messages.clear();
    Dialogs.TimedMessages.clear();
  }
  // Takes things down from user to used: the form with its data-aware combos, then the source they
  // read through, then the query behind that source. The hooks are process-wide, and Clock is a
  // member of this fixture, so they are cleared before the fixture goes away.
  void TearDown() override {
    Form.reset();
    Source.reset();
    Orders.reset();
    SetResourceSQLLookup(nullptr);
    SetValuePicker(nullptr);
    SetWaitClock(nullptr);
    // A scripted answer left over means that a modal the test expected never came up.
    EXPECT_EQ(Answers.Pending(), 0u);
    kvtest::TFrameworkFixture::TearDown();
  }
  // Gives the rows as the list holds them at that moment, so after a search it returns the
  // filtered rows and not the full list.
  static TList Entries(const TListBox* L) {
    TList e;
    for (int32_t i = 0; i < L->Count(); ++i) e.push_back(L->Strings(i));
    return e;
  }
  // The pause after the last key, then the list's refill.
  void Pause(TkvSearchState* S) {
    // The clock is moved by hand and the timer's handler is called directly, so the refill does
    // not depend on the event loop. With the timer disabled there is no refill pending and nothing
    // is called.
    Clock.Now += 150;
    if (S->ListTimer->Enabled()) S->ListTimer->OnTimer(S->ListTimer);
  }
  // Only moves the selection; the combo takes the entry over at its close-up. An entry that is not
  // in the list leaves the selection as it was, and among equal entries the last one wins.
  static void Choose(TkvSearchableList* L, const std::u16string& Entry) {
    for (int32_t i = 0; i < L->Count(); ++i)
      if (L->Strings(i) == Entry) L->SetItemIndex(i);
  }
  TFakeClock Clock;
  TScriptedAnswerer Answers;
  std::unique_ptr<TForm> Form;
  std::unique_ptr<TkvLiveQuery> Orders;
  std::unique_ptr<TDataSource> Source;
};

TEST_F(PopupCombos, ADistinctComboListsTheValuesOfItsFieldsRows) {
  auto* panel = new TPanel(Form.get());
  panel->SetParent(Form.get());
  TkvQuery people(nullptr);
  people.RefreshData(u"SELECT ID, City FROM People ORDER BY ID");
  TDataSource source(nullptr);
  source.SetDataSet(&people);
  auto* combo = new TkvDBDistinctCombo(panel, &source, u"City", u"People", TkvDistinctType::dtNotComplete);
  // The panel is passed as owner, yet the combo's parent is the form the panel sits on.
  EXPECT_EQ(combo->Parent(), Form.get());
  EXPECT_EQ(U8(combo->SQLStr), "SELECT DISTINCT \"City\" FROM \"People\"  WHERE Complete = false  ORDER BY \"City\" ");
  EXPECT_EQ(combo->Color(), TColor(0xF1FACF));
  EXPECT_EQ(combo->Height(), 26);
  // The query stands on its first row, Ada Smith, whose city is Paris.
  EXPECT_EQ(U8(combo->Text()), "Paris");
  combo->DropDown();
  // Three people are not complete: two in Paris, which DISTINCT folds into one entry, and one in
  // New  York, whose double blank must survive. Oslo belongs to a complete record and is left out.
  // The row of five blanks comes first and is the empty choice.
  EXPECT_EQ(Entries(combo->SearchableList), (TList{u"     ", u"New  York", u"Paris"}));
  // Its menu: no "&Refresh Data", the three commands.
  TList captions;
  for (int32_t i = 0; i < combo->PopupMenu->Items()->Count(); ++i)
    captions.push_back(combo->PopupMenu->Items()->Items(i)->Caption());
  EXPECT_EQ(captions, (TList{u"-", u"Choose value from list", u"Run batch changes on database for City",
                             u"Add new value to the list for City"}));
  combo->CloseUp();
}

TEST_F(PopupCombos, AddingAValueToTheDistinctList) {
  TkvQuery people(nullptr);
  people.RefreshData(u"SELECT ID, City FROM People ORDER BY ID");
  TDataSource source(nullptr);
  source.SetDataSet(&people);
  auto* combo = new TkvDBDistinctCombo(Form.get(), &source, u"City", u"People", TkvDistinctType::dtAllRecords);
  // Stands for opening the context menu. The entries are taken after it, so the comparison below
  // starts from the list as the menu's commands find it.
  combo->MenuPopup();
  const TList before = Entries(combo->SearchableList);
  // Cancelled, or a value already there: nothing changes.
  Answers.Expect(TModalKind::Input, u"Add new list value for City", TModalAnswer{mrCancel, u"", clBlack, {}});
  combo->AddValueClick(nullptr);
  // Oslo is only on a complete record, but this combo covers all records, so it counts as present.
  Answers.Expect(TModalKind::Input, u"Add new list value for City", TModalAnswer{mrOk, u"Oslo", clBlack, {}});
  combo->AddValueClick(nullptr);
  EXPECT_EQ(Dialogs.Messages, TList{u"Text \"Oslo\" already present in DB, no need to add"});
  EXPECT_EQ(Entries(combo->SearchableList), before);
  // A new one joins the list and becomes the text.
  Answers.Expect(TModalKind::Input, u"Add new list value for City", TModalAnswer{mrOk, u"Rome", clBlack, {}});
  combo->AddValueClick(nullptr);
  // Rome also sorts after New  York, Oslo and Paris, so the last place is right for it in the
  // alphabetical list as well.
  EXPECT_EQ(Entries(combo->SearchableList).back(), u"Rome");
  EXPECT_EQ(U8(combo->Text()), "Rome");
}

TEST_F(PopupCombos, ABatchReplacementStoresAQuoteLiterally) {
  TkvQuery people(nullptr);
  people.RefreshData(u"SELECT ID, City FROM People ORDER BY ID");
  TDataSource source(nullptr);
  source.SetDataSet(&people);
  auto* combo = new TkvDBDistinctCombo(Form.get(), &source, u"City", u"People", TkvDistinctType::dtAllRecords);
  TList offered;
  // The picker stands in for the form that offers the old values. It keeps its arguments for the
  // checks below and picks Paris. It refers to the local variable offered, so it must not be
  // called once the test has ended; TearDown removes it.
  SetValuePicker([&](TComponent*, const std::u16string& aIniName, const std::u16string& aCommaText,
                     const std::u16string& aCaption) {
    offered = {aIniName, aCommaText, aCaption};
    return std::u16string(u"Paris");
  });
  // The command asks twice. The first question comes before anything is chosen; the second names
  // field, table, old and new value, so it can only follow the picker and the input box.
  Dialogs.Questions.push_back({u"Are you sure you want to continue? \n\r ... this will run script to change data", true});
  Dialogs.Questions.push_back(
      {u" All records for datafield City in data table People with the value Paris  will be changed to Paris "
       u"O'Hare'; DROP TABLE Drinks -- ... are you sure you want to continue?",
       true});
  Answers.Expect(TModalKind::Input, u"Enter Data",
                 TModalAnswer{mrOk, u"Paris O'Hare'; DROP TABLE Drinks --", clBlack, {}});
  combo->BatchChangeClick(nullptr);
  ASSERT_EQ(offered.size(), 3u);
  EXPECT_EQ(U8(offered[0]), "PeopleCityBatchChangeForm");
  EXPECT_EQ(U8(offered[2]), "Batch Changes Form");
  // The new value itself begins with Paris, so this one pattern finds the two changed rows and
  // would also show a row left at the old value.
  EXPECT_EQ(Rows(u"SELECT FullName, City FROM People WHERE City LIKE 'Paris%' ORDER BY ID"),
            (TList{u"Ada Smith|Paris O'Hare'; DROP TABLE Drinks --", u"Cy Young|Paris O'Hare'; DROP TABLE Drinks --"}));
  // All five drinks are still there, so the DROP TABLE in the new value was stored as text and not
  // run.
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Drinks"), TList{u"5"});
  // The list is read again; the combo's own text stays.
  EXPECT_NE(U8(combo->SearchableList->CommaText()).find("O'Hare"), std::string::npos);
  EXPECT_EQ(U8(combo->Text()), "Paris");

  // No at the first question, or an empty new value: nothing runs.
  Dialogs.Questions.push_back({u"Are you sure you want to continue?", false});
  combo->BatchChangeClick(nullptr);
  Dialogs.Questions.push_back({u"Are you sure you want to continue?", true});
  Answers.Expect(TModalKind::Input, u"Enter Data", TModalAnswer{mrOk, u"", clBlack, {}});
  combo->BatchChangeClick(nullptr);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM People WHERE City LIKE 'Paris O%'"), TList{u"2"});
}

// A table and a column whose names hold blanks: the list and the batch
// replacement both run.
TEST_F(PopupCombos, NamesWithBlanksListAndReplace) {
  TkvQuery lines(nullptr);
  lines.RefreshData(u"SELECT ID, \"First Name\" FROM \"Order Lines\" ORDER BY ID");
  TDataSource source(nullptr);
  source.SetDataSet(&lines);
  auto* combo =
      new TkvDBDistinctCombo(Form.get(), &source, u"First Name", u"Order Lines", TkvDistinctType::dtNotComplete);
  combo->DropDown();
  // Ann is on two open lines and appears once. Cy is on a complete line and is left out.
  EXPECT_EQ(Entries(combo->SearchableList), (TList{u"     ", u"Ann", u"Bo"}));
  combo->CloseUp();
  SetValuePicker([](TComponent*, const std::u16string&, const std::u16string&, const std::u16string&) {
    return std::u16string(u"Ann");
  });
  Dialogs.Questions.push_back({u"Are you sure you want to continue?", true});
  Dialogs.Questions.push_back({u" All records for datafield First Name in data table Order Lines", true});
  Answers.Expect(TModalKind::Input, u"Enter Data", TModalAnswer{mrOk, u"Anne", clBlack, {}});
  combo->BatchChangeClick(nullptr);
  // The streamed text is evaluated only when the check fails, that is when there is a message, so
  // front() is not called on an empty list.
  EXPECT_TRUE(Dialogs.Messages.empty()) << U8(Dialogs.Messages.front());
  // The replacement reaches both lines that held Ann, not just the current one, and leaves Bo and
  // Cy alone.
  EXPECT_EQ(Rows(u"SELECT \"First Name\" FROM \"Order Lines\" ORDER BY ID"), (TList{u"Anne", u"Bo", u"Anne", u"Cy"}));
}

TEST_F(PopupCombos, AnIDComboShowsTheRecordAndWritesTheChosenID) {
  auto* combo = new TkvDBSearchableIDCombo(Form.get(), u"Drinks");
  combo->SetDataField(u"DrinkID");
  combo->SetDataSource(Source.get());
  EXPECT_TRUE(combo->ReadOnlyText());
  // First order: no drink.
  EXPECT_EQ(U8(combo->Text()), "");
  combo->DropDown();
  EXPECT_TRUE(combo->DroppedDown());
  // With a null in the field no row is selected, not even the blank first one.
  EXPECT_EQ(combo->SearchableList->ItemIndex(), -1);
  EXPECT_EQ(Entries(combo->SearchableList), (TList{u"     ", u"coffee", u"juice", u"steam", u"tea", u"water"}));
  Choose(combo->SearchableList, u"water");
  combo->CloseUp();
  EXPECT_FALSE(combo->DroppedDown());
  EXPECT_EQ(U8(combo->Text()), "water");
  // The close-up has put the dataset into edit, but the table is unchanged until Post. The ID
  // stored then is 3, the one of water, and not the name.
  EXPECT_EQ(Orders->State(), dsEdit);
  Orders->Post();
  EXPECT_EQ(Rows(u"SELECT DrinkID FROM Orders WHERE ID = 1"), TList{u"3"});
  // The blank first row clears it again.
  combo->DropDown();
  EXPECT_EQ(U8(combo->SearchableList->Selected()), "water");
  Choose(combo->SearchableList, u"     ");
  combo->CloseUp();
  Orders->Post();
  // Choosing the blank row must give a null. A zero or the five blanks would refer to a drink that
  // does not exist.
  EXPECT_EQ(Rows(u"SELECT DrinkID FROM Orders WHERE ID = 1"), TList{u"NULL"});
  EXPECT_EQ(U8(combo->Text()), "");
  // The second order shows its drink; choosing it again edits nothing.
  Orders->Next();
  EXPECT_EQ(U8(combo->Text()), "water");
  combo->DropDown();
  Choose(combo->SearchableList, u"water");
  combo->CloseUp();
  // The chosen ID equals the one in the record, so the dataset stays in browse and the user is not
  // left with an edit that changes nothing.
  EXPECT_EQ(Orders->State(), dsBrowse);
}

TEST_F(PopupCombos, TypingALetterIntoAClosedComboSearchesTheList) {
  auto* combo = new TkvDBSearchableIDCombo(Form.get(), u"Drinks");
  combo->SetDataField(u"DrinkID");
  combo->SetDataSource(Source.get());
  Form->Show();
  // The key goes to the closed combo. It has to do two things: open the list, and become the first
  // letter of the search instead of being lost.
  QTest::keyClicks(combo, "t");
  ASSERT_TRUE(combo->DroppedDown());
  EXPECT_EQ(U8(combo->SearchableList->SearchText), "t");
  Pause(combo->SearchableList);
  // The search matches anywhere in the name, so steam and water are found as well as tea. The
  // blank row is gone while a search is active.
  EXPECT_EQ(Entries(combo->SearchableList), (TList{u"steam", u"tea", u"water"}));
  // The list has the keys now.
  QTest::keyClicks(combo->SearchableList, "ea");
  Pause(combo->SearchableList);
  EXPECT_EQ(U8(combo->SearchableList->SearchText), "tea");
  // Water holds the letters t, e and a, but not "tea" in one piece, so it drops out; steam
  // contains it and stays.
  EXPECT_EQ(Entries(combo->SearchableList), (TList{u"steam", u"tea"}));
  QTest::keyClick(combo->SearchableList, Qt::Key_Backspace);
  Pause(combo->SearchableList);
  EXPECT_EQ(Entries(combo->SearchableList), (TList{u"steam", u"tea", u"water"}));
  // The index counts within the filtered rows: 1 is tea here, while in the full list it would be
  // coffee.
  combo->SearchableList->SetItemIndex(1);
  QTest::keyClick(combo->SearchableList, Qt::Key_Return);
  EXPECT_FALSE(combo->DroppedDown());
  EXPECT_EQ(U8(combo->Text()), "tea");
  // After the close-up all rows show again.
  EXPECT_EQ(combo->SearchableList->Count(), 6);
}

TEST_F(PopupCombos, ThePlatformPopupEditOpensAndClosesTheCombos) {
  // F4 and Alt+Down open each kind of combo; hiding the popup window (a
  // click outside, Escape) runs the close-up once, which writes the pick.
  auto* idCombo = new TkvDBSearchableIDCombo(Form.get(), u"Drinks");
  idCombo->SetDataField(u"DrinkID");
  idCombo->SetDataSource(Source.get());
  auto* textCombo = new TkvSearchableTextCombo(Form.get(), u"DrinkNames", false);
  // Moves the second combo down, away from the first, which keeps its default position on the
  // form.
  textCombo->SetTop(40);
  Form->Show();
  struct TCase {
    TkvPopupComboBase* Combo;
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
  } cases[] = {{idCombo, Qt::Key_F4, Qt::NoModifier}, {textCombo, Qt::Key_Down, Qt::AltModifier}};
  for (const TCase& c : cases) {
    EXPECT_TRUE(dynamic_cast<TPopupEdit*>(c.Combo) != nullptr);
    QTest::keyClick(c.Combo, c.Key, c.Modifiers);
    ASSERT_TRUE(c.Combo->DroppedDown()) << U8(c.Combo->ClassName());
    EXPECT_EQ(c.Combo->PopupWindow()->Widget()->height(), 300);
    EXPECT_EQ(c.Combo->PopupWindow()->Widget()->width(), c.Combo->Width());
  }
  Choose(idCombo->SearchableList, u"juice");
  // Hides the window itself without calling CloseUp, the way the platform does, so the close-up
  // has to be run by the popup's own handling.
  idCombo->PopupWindow()->Widget()->hide();
  EXPECT_FALSE(idCombo->DroppedDown());
  EXPECT_EQ(U8(idCombo->Text()), "juice");
  EXPECT_EQ(Orders->State(), dsEdit);
  Orders->Post();
  EXPECT_EQ(Rows(u"SELECT Name FROM Drinks WHERE ID = (SELECT DrinkID FROM Orders WHERE ID = 1)"), TList{u"juice"});
  Choose(textCombo->SearchableList, u"tea");
  textCombo->CloseUp();
  EXPECT_FALSE(textCombo->DroppedDown());
  EXPECT_EQ(U8(textCombo->Text()), "tea");
  // Closing a closed combo runs no second close-up.
  textCombo->SetText(u"kept");
  textCombo->CloseUp();
  EXPECT_EQ(U8(textCombo->Text()), "kept");
}

TEST_F(PopupCombos, ATextComboKeepsABlankAndTakesThePickedEntry) {
  auto* combo = new TkvSearchableTextCombo(Form.get(), u"DrinkNames", false);
  Form->Show();
  // In a text combo a blank is ordinary input and goes into the edit, whereas a letter typed into
  // a closed combo opens the list.
  QTest::keyClicks(combo, " ");
  EXPECT_FALSE(combo->DroppedDown());
  EXPECT_EQ(U8(combo->Text()), " ");
  combo->SetText(u"coffee");
  combo->DropDown();
  EXPECT_EQ(U8(combo->SearchableList->Selected()), "coffee");
  Choose(combo->SearchableList, u"juice");
  combo->CloseUp();
  EXPECT_EQ(U8(combo->Text()), "juice");
  // Enter opens it; the resource that does not exist gives no SQL.
  auto* none = new TkvSearchableTextCombo(Form.get(), u"NoSuchResource", false);
  EXPECT_EQ(U8(none->SQLStr), "");
}

TEST_F(PopupCombos, ACheckComboMarksTheEntryEqualToItsText) {
  auto* combo = new TkvDBSearchableTextCheckCombo(Form.get(), u"DrinkNames", false);
  combo->SetDataField(u"Note");
  combo->SetDataSource(Source.get());
  combo->SetText(u"coffee");
  combo->DropDown();
  const int32_t i = combo->SearchableList->ItemIndex();
  ASSERT_GE(i, 0);
  EXPECT_EQ(U8(combo->SearchableList->Strings(i)), "coffee");
  EXPECT_TRUE(combo->SearchableList->Checked(i));
  // The dataset is in edit before any entry is chosen in the list, so the record counts as changed
  // from here on.
  EXPECT_EQ(Orders->State(), dsEdit);
  // Enter in the open list closes it; the text goes to the field.
  combo->SearchableList->SetItemIndex(combo->SearchableList->Count() - 1);
  combo->CloseUp();
  // Field and edit text are compared with each other, so this holds for whichever entry is last in
  // the list.
  EXPECT_EQ(U8(Orders->FieldByName(u"Note")->AsString()), U8(combo->Text()));
  EXPECT_TRUE(combo->DataModified);
  // Drops the unposted change, so the query is not taken down in the middle of an edit.
  Orders->Cancel();
}

TEST_F(PopupCombos, TheBusinessObjectComboListsTablesAndNeedsRightsToView) {
  TkvQuery q(nullptr);
  q.RefreshData(u"SELECT ID, Name FROM BusinessObjects ORDER BY ID");
  TDataSource source(nullptr);
  source.SetDataSet(&q);
  auto* combo = new TkvDBBusObjCombo(Form.get(), u"Name");
  combo->SetDataSource(&source);
  combo->DropDown();
  // Hidden has the type U, which the combo's SQL excludes. The quote in Us'ers comes through as a
  // single character.
  EXPECT_EQ(Entries(combo->SearchableList), (TList{u"     ", u"People", u"Us'ers"}));
  combo->CloseUp();
  ASSERT_NE(combo->ViewButton, nullptr);
  EXPECT_FALSE(combo->ViewButton->Enabled());
  EXPECT_EQ(U8(combo->ViewButton->Hint()), "Only users with Security Level above 99 can open Business Object records");
  combo->SetText(u"Us'ers");
  // Us'ers was the second business object inserted, hence 2. The quote in the name must not break
  // the search for its ID.
  EXPECT_EQ(combo->BusinessObjectID(), 2);
  // The whole text is searched as one name, and no object is called that, so the result is 0, the
  // answer for "not found". Were the quotes to end the literal, the condition would be true for
  // every row and an ID would come back.
  combo->SetText(u"x' OR '1'='1");
  EXPECT_EQ(combo->BusinessObjectID(), 0);
}

TEST_F(PopupCombos, LookupsOverATableAndTheirViewButton) {
  Hooks.Current[u"Drinks"] = 0;  // the user may open Drinks records
  TkvDBLookup* lookup = TkvDBLookup::GetDBLookup(Form.get(), u"Drinks", u"Orders", u"DrinkID", u"DrinkID", Source.get());
  EXPECT_EQ(U8(lookup->Name()), "DrinksOrdersLUCombo");
  // The lookup needs two statements: the combo's own finds the name for one ID, and the list's
  // reads all rows to choose from.
  EXPECT_EQ(U8(lookup->SearchableCombo->SQLStr), " SELECT Name, ID FROM \"Drinks\" WHERE ID = %d ");
  EXPECT_EQ(U8(lookup->SearchableCombo->SearchableList->SQLStr), " SELECT Name, ID FROM \"Drinks\" ORDER BY Name ");
  EXPECT_EQ(lookup->Color(), TColor(0x92AADE));
  EXPECT_EQ(lookup->Height(), 26);
  EXPECT_EQ(lookup->ViewButton, nullptr);  // no business object named
  lookup->SetTableName(u"Drinks");
  ASSERT_NE(lookup->ViewButton, nullptr);
  EXPECT_EQ(U8(lookup->ViewButton->Caption()), "View");
  EXPECT_EQ(lookup->ViewButton->Width(), 40);
  // A record chosen enables View, which opens it.
  lookup->SetID(5);
  EXPECT_EQ(U8(lookup->SearchableCombo->Text()), "juice");
  EXPECT_TRUE(lookup->ViewButton->Enabled());
  QTest::mouseClick(lookup->ViewButton, Qt::LeftButton);
  // The hook records the request in place of opening a record window, so both the table and the ID
  // that View passes on can be checked.
  EXPECT_EQ(Hooks.Calls, TList{u"OpenRecord Drinks 5"});
  // Reset by a master: empty, View disabled, and a click only explains.
  lookup->SetID(-1);
  EXPECT_EQ(U8(lookup->SearchableCombo->Text()), "");
  EXPECT_FALSE(lookup->ViewButton->Enabled());
  Answers.Expect(TModalKind::Message,
                 u"No record chosen for data-field: \"DrinkID\", (or value may not have been \"posted\" to the "
                 u"database) cannot show edit-window.",
                 mrOk);
  // The handler is called directly because a disabled button takes no mouse clicks. It has to
  // check for a missing record itself and must not rely on the button's state.
  lookup->ViewButtonClick(nullptr);
  EXPECT_EQ(Hooks.Calls.size(), 1u);
  // A table the user may not open gives no View button.
  TkvDBLookup* other = TkvDBLookup::GetDBLookup(Form.get(), u"Drinks", u"Orders", u"DrinkID", u"DrinkID", Source.get());
  other->SetTableName(u"Secrets");
  EXPECT_EQ(other->ViewButton, nullptr);
}

TEST_F(PopupCombos, TheBoldSettingIsKeptPerTableAndField) {
  TkvDBLookup* lookup = TkvDBLookup::GetDBLookup(Form.get(), u"Drinks", u"Orders", u"DrinkID", u"DrinkID", Source.get());
  lookup->FontBoldClick(nullptr);
  EXPECT_NE(lookup->SearchableCombo->Font().Style & fsBold, 0u);
  lookup->SaveSettings();
  // The section is the table name followed by the field name, Orders and DrinkID, so lookups on
  // other fields keep their own setting.
  EXPECT_TRUE(lookup->GetIni()->ReadBool(u"OrdersDrinkID", u"FontBold", false));
  lookup->FontBoldClick(nullptr);
  EXPECT_EQ(lookup->SearchableCombo->Font().Style, 0u);
  lookup->SaveSettings();
  // The default "?" tells a stored false from a missing key: switching bold off has to be written,
  // not just left out. The next check does the same with true as its default.
  EXPECT_NE(U8(lookup->GetIni()->ReadString(u"OrdersDrinkID", u"FontBold", u"?")), "?");
  EXPECT_FALSE(lookup->GetIni()->ReadBool(u"OrdersDrinkID", u"FontBold", true));
  // A new lookup on the same field reads it back.
  TkvDBLookup* again = TkvDBLookup::GetDBLookup(Form.get(), u"Drinks", u"Orders", u"DrinkID", u"DrinkID", Source.get());
  // Sets the value through the new lookup's own settings, so the bold font that follows can only
  // come from LoadSettings.
  again->GetIni()->WriteBool(u"OrdersDrinkID", u"FontBold", true);
  again->LoadSettings();
  EXPECT_NE(again->SearchableCombo->Font().Style & fsBold, 0u);
}

TEST_F(PopupCombos, ADependentLookupReadsEachMastersListOnce) {
  // KindID is the master field in the current order. Its value replaces the %d in the DrinksOfKind
  // text, so each master value gives a statement of its own.
  auto* lookup = new TkvDBDependentLookup(Form.get(), u"Drinks", u"DrinksOfKind", u"KindID");
  lookup->SearchableCombo->SetDataField(u"DrinkID");
  lookup->SearchableCombo->SetDataSource(Source.get());
  TkvDBSearchableIDCombo* combo = lookup->SearchableCombo;
  combo->DropDown();
  EXPECT_EQ(Entries(combo->SearchableList), (TList{u"     ", u"coffee", u"tea"}));
  const std::u16string kindOne = combo->SearchableList->SQLStr;
  EXPECT_EQ(U8(kindOne), "SELECT Name, ID FROM Drinks WHERE KindID = 1 ORDER BY Name");
  combo->CloseUp();
  // Adds a row behind the list's back. If the list were read again, cocoa would show up in the
  // next check.
  Exec(u"INSERT INTO Drinks (Name, KindID) VALUES ('cocoa', 1)");
  combo->DropDown();
  EXPECT_EQ(Entries(combo->SearchableList), (TList{u"     ", u"coffee", u"tea"}));
  // The rows are kept under their SQL text, so opening the list again for kind 1 finds the first
  // reading and the count stays at one.
  EXPECT_EQ(ListStore()->ReturnStore(kindOne, false)->ReadCount(), 1);
  combo->CloseUp();
  // The next order's master value: that kind's rows.
  Orders->Next();
  // The second order has kind 2, so the statement is a new one and its rows are read. Its drink,
  // water, is among them and is selected.
  combo->DropDown();
  EXPECT_EQ(Entries(combo->SearchableList), (TList{u"     ", u"juice", u"steam", u"water"}));
  EXPECT_EQ(combo->SearchableList->Selected(), u"water");
  combo->CloseUp();
}

TEST_F(PopupCombos, ADependentTextComboReloadsWhenItsMasterChanges) {
  TkvDBLookup* master = TkvDBLookup::GetDBLookup(Form.get(), u"Drinks", u"Orders", u"DrinkID", u"DrinkID", Source.get());
  auto* combo = new TkvDBDependentTextCombo(Form.get(), u"DrinksOfKind", master, false);
  combo->SetDataField(u"Note");
  combo->SetDataSource(Source.get());
  // The master's ID itself fills the %d here, so choosing drink 1 asks for the drinks of kind 1,
  // and drink 2 further down asks for kind 2.
  master->SetID(1);
  combo->DropDown();
  EXPECT_EQ(Entries(combo->SearchableList), (TList{u"     ", u"coffee", u"tea"}));
  combo->CloseUp();
  // The same master: the list stays as it was read.
  Exec(u"INSERT INTO Drinks (Name, KindID) VALUES ('cocoa', 1)");
  combo->DropDown();
  EXPECT_EQ(Entries(combo->SearchableList), (TList{u"     ", u"coffee", u"tea"}));
  combo->CloseUp();
  // Another master: that master's rows, read from the database.
  master->SetID(2);
  combo->DropDown();
  EXPECT_EQ(Entries(combo->SearchableList), (TList{u"     ", u"juice", u"steam", u"water"}));
  combo->CloseUp();
  // Going back to the first master reads its rows anew, so cocoa appears now. This differs from
  // the dependent lookup above, which keeps the rows of each master value.
  master->SetID(1);
  combo->DropDown();
  EXPECT_EQ(Entries(combo->SearchableList), (TList{u"     ", u"cocoa", u"coffee", u"tea"}));
  combo->CloseUp();
  Orders->Cancel();
}

class ScreenshotPopupCombos : public PopupCombos {
 protected:
  void SetUp() override {
    // The skip returns before the fixture is set up, but googletest still calls TearDown, which
    // therefore has to cope with a form, source and query that were never created.
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    PopupCombos::SetUp();
    // Saving an image does not create its folder, so the folder has to be there first; an existing
    // one is fine.
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
};

TEST_F(ScreenshotPopupCombos, AComboDroppedDownAndFilteredAndALookup) {
  TkvDBLookup* lookup = TkvDBLookup::GetDBLookup(Form.get(), u"Drinks", u"Orders", u"DrinkID", u"DrinkID", Source.get());
  Hooks.Current[u"Drinks"] = 0;
  lookup->SetTableName(u"Drinks");
  lookup->SetBounds(10, 10, 300, 26);
  lookup->SetID(3);
  auto* combo = new TkvSearchableTextCombo(Form.get(), u"DrinkNames", false);
  combo->SetBounds(10, 60, 300, 24);
  Form->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  const QImage panel = Form->grab().toImage();
  panel.save(QString(ZQB_SCREENSHOT_DIR) + "/lookup-panel.png");
  // The lookup's colour beside its View button.
  const QColor lookupColour = panel.pixelColor(lookup->Left() + 42 + 150, lookup->Top() + lookup->Height() / 2);
  EXPECT_EQ(lookupColour, QColor(222, 170, 146));
  combo->setFocus();
  QTest::keyClicks(combo, "t");
  ASSERT_TRUE(combo->DroppedDown());
  // The first letter went to the combo and opened the list; this one goes to the list, which has
  // the keys by then. Together they search for "te".
  QTest::keyClicks(combo->SearchableList, "e");
  Pause(combo->SearchableList);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(combo->PopupWindow()));
  // Lets pending paint events run, so the picture shows the filtered rows.
  QApplication::processEvents();
  const QImage list = combo->PopupWindow()->grab().toImage();
  list.save(QString(ZQB_SCREENSHOT_DIR) + "/popup-combo-filtered.png");
  EXPECT_EQ(Entries(combo->SearchableList), (TList{u"steam", u"tea", u"water"}));
  // The label shows the search in capitals, though it was typed in small letters, and counts the
  // rows that match.
  EXPECT_EQ(U8(combo->SearchableList->SearchLabel->Caption()), "searching on: TE, 3 records.");
  // Under the edit, as wide as it.
  EXPECT_EQ(combo->PopupWindow()->Widget()->width(), combo->Width());
  // The popup is a window of its own with screen coordinates, so the combo's lower edge has to be
  // mapped to the screen before the two can be compared.
  EXPECT_EQ(combo->PopupWindow()->Widget()->geometry().top(), combo->mapToGlobal(QPoint(0, combo->height())).y());
  combo->CloseUp();
}

}  // namespace
