// The search form of the prompt macros offscreen on the shared fixture,
// every modal through the scripted answerer: texts that ask nothing, one
// question per distinct name, the default captions, the true/false choice,
// the Status, Types, business-object and resource look-ups, the dates,
// a number box that holds no number, cancelling, an unclosed macro, the
// prompts of a search gone at the next, and a framework query whose stored
// search runs with the answers (typed quotes kept inside one literal). The
// Screenshot suite pictures the form under Xvfb.
#include <gtest/gtest.h>

#include <QDir>
#include <QRadioButton>
#include <QTest>

#include <string>
#include <vector>

#include "framework/controls/uContentViews.h"
#include "framework/controls/uFrameworkCombos.h"
#include "framework/data/uDB.h"
#include "framework/forms/uSQLPromptMacros.h"
#include "platform/gui/zqbdateedits.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"
#include "platform/gui/zqbstdctrls.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using kvtest::U8;

// Only Result is set here; the other fields keep TModalAnswer's defaults. Callers pass mrNone when
// a click inside the handler has already decided how the form ends.
TModalAnswer Answered(int32_t Result) {
  TModalAnswer a;
  a.Result = Result;
  return a;
}

// Copies the list into a vector so that one EXPECT_EQ compares count, order and texts together,
// and a failure prints both sides.
std::vector<std::u16string> Lines(const TStringList& L) {
  std::vector<std::u16string> v;
  for (int32_t i = 0; i < L.Count(); ++i) v.push_back(L.Get(i));
  return v;
}

// The fixture drives the one global form through scripted modals: a test queues its answers first,
// then calls Execute, which runs them while the form is up. The form outlives each Execute, so
// LatestParamsNames and LatestParamsValues carry over from one search to the next within a test.
class SearchForm : public kvtest::TFrameworkFixture {
 protected:
  // The expected IDs in the tests rest on the order of these inserts. 'Jobs: Finished', 'Home' and
  // 'coffee' are each the second row of their table but come first when sorted by name, so for the
  // status and type look-ups a list position cannot pass for an ID. The 'Orders' and 'Urgent' rows
  // belong to other link tables and must not show up in the lists for Jobs and Phones.
  std::vector<std::u16string> MoreTables() override {
    const std::u16string id = kvtest::FirstIDOne();
    return {
        u"DROP TABLE Status",
        u"CREATE TABLE Status (" + id +
            u", Name VARCHAR(40), LinkTable VARCHAR(40), FullName VARCHAR(60), PRIMARY KEY (ID))",
        u"INSERT INTO Status (Name, LinkTable, FullName) VALUES ('Open', 'Jobs', 'Jobs: Open')",
        u"INSERT INTO Status (Name, LinkTable, FullName) VALUES ('Closed', 'Jobs', 'Jobs: Finished')",
        u"INSERT INTO Status (Name, LinkTable, FullName) VALUES ('New', 'Orders', 'Orders: New')",
        u"DROP TABLE Types",
        u"CREATE TABLE Types (" + id +
            u", Name VARCHAR(40), LinkTable VARCHAR(40), LinkField VARCHAR(40), PRIMARY KEY (ID))",
        u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Mobile', 'Phones', 'TypeID')",
        u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Home', 'Phones', 'TypeID')",
        u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Urgent', 'Jobs', 'KindID')",
        u"CREATE TABLE Drinks (" + id + u", Name VARCHAR(60), PRIMARY KEY (ID))",
        u"INSERT INTO Drinks (Name) VALUES ('tea')",
        u"INSERT INTO Drinks (Name) VALUES ('coffee')",
        u"INSERT INTO Drinks (Name) VALUES ('water')",
    };
  }
  void SetUp() override {
    kvtest::TFrameworkFixture::SetUp();
    // A modal that no test queued an answer for becomes a test failure carrying its description,
    // so tests that queue nothing also prove that nothing was shown.
    Answers.OnUnexpected = [](const std::u16string& d) { ADD_FAILURE() << "unexpected modal: " << U8(d); };
    // Stands in for the stored resources: [LU Drinks] finds its look-up SQL here by name, and an
    // unknown name gets an empty text. TearDown takes the function out again because it is set
    // globally, not on the fixture.
    SetResourceSQLLookup([](const std::u16string& aName) -> std::u16string {
      if (aName == u"Drinks") return u"SELECT Name, ID FROM Drinks ORDER BY Name";
      if (aName == u"DrinkNames") return u"SELECT Name FROM Drinks ORDER BY Name";
      return u"";
    });
    // The list script behind [BO People]: the name shown comes first and the ID second, the same
    // column order as in the Drinks look-up.
    Hooks.Texts[{u"People", u"ListScript"}] = u"SELECT FullName, ID FROM People ORDER BY FullName";
    Form = TkvWHERESQLParsingForm::Global();
  }
  void TearDown() override {
    SetResourceSQLLookup(nullptr);
    // A queued answer left over means that an expected form or message never appeared, which the
    // test body alone would not notice.
    EXPECT_EQ(Answers.Pending(), 0u);
    kvtest::TFrameworkFixture::TearDown();
  }
  // The form shown: Fill sets its prompts, then "Run Search" is clicked.
  void RunSearch(std::function<void()> Fill) {
    // This only queues the answer, so it must be called before Execute. Fill is captured by value
    // because RunSearch has returned by the time the form appears. An ASSERT that fails inside
    // Fill leaves Fill alone: the button is still clicked and the search goes on with whatever was
    // entered.
    Answers.Expect(TModalKind::Form, u"Database Search Form: ", [this, Fill](TModalRequest&) {
      Fill();
      QTest::mouseClick(Form->SearchButton, Qt::LeftButton);
      return Answered(mrNone);
    });
  }
  // Gives null when the form has no prompt of that name or the prompt is no edit box; the same
  // goes for Combo and its combo boxes.
  TEdit* Edit(const std::u16string& Name) { return dynamic_cast<TEdit*>(Form->PromptControl(Name)); }
  TkvComboBox* Combo(const std::u16string& Name) { return dynamic_cast<TkvComboBox*>(Form->PromptControl(Name)); }
  // Entry must match a list line exactly. The ASSERTs return from Pick only, so after a failure
  // the caller carries on with the combo unchanged.
  static void Pick(TkvComboBox* C, const std::u16string& Entry) {
    ASSERT_NE(C, nullptr);
    const int32_t i = C->Items().IndexOf(Entry);
    ASSERT_GE(i, 0) << U8(Entry);
    C->SetItemIndex(i);
  }
  TScriptedAnswerer Answers;
  // Borrowed from Global() in SetUp; the fixture never deletes it.
  TkvWHERESQLParsingForm* Form = nullptr;
};

TEST_F(SearchForm, TextsThatAskNothingAreExpandedWithoutTheForm) {
  EXPECT_EQ(U8(Form->Execute(u"WHERE AuthorID = [CurrentUser] OR EditorID = [CurrentUser]", u"")),
            "WHERE AuthorID = 2 OR EditorID = 2   ");
  // Two [CurrentUser] macros leave a single record, and its value is blank although 2 went into
  // the SQL.
  EXPECT_EQ(Lines(Form->LatestParamsNames), std::vector<std::u16string>{u"for Current User"});
  EXPECT_EQ(Lines(Form->LatestParamsValues), std::vector<std::u16string>{u""});
  EXPECT_EQ(U8(Form->Execute(u"SELECT * FROM People", u"")), "SELECT * FROM People   ");
  // The names of the search before are gone: each completed Execute starts its record afresh, even
  // when the text holds no macro.
  EXPECT_TRUE(Form->LatestParamsNames.Count() == 0);
  EXPECT_TRUE(Answers.Shown().empty());
}

TEST_F(SearchForm, OneQuestionPerNamePutIntoEveryPlace) {
  RunSearch([this] {
    EXPECT_EQ(U8(Form->Caption()), "Database Search Form: People search");
    ASSERT_EQ(Form->Prompts().size(), 1u);
    EXPECT_EQ(U8(Form->PromptCaption(u"Name")->Caption()), "Name");
    EXPECT_EQ(U8(Form->PromptControl(u"Name")->Hint()), "Enter search text here");
    // One prompt makes 140 + 40 * 1 = 180.
    EXPECT_EQ(Form->Height(), 180);
    QTest::keyClicks(Edit(u"Name"), "O'Brien");
  });
  // The quotes in 'Name' are dropped from the prompt's name, so both macros share one question.
  // Outside a literal the value gets its own quotes; inside the LIKE literal only its quote is
  // doubled.
  EXPECT_EQ(U8(Form->Execute(u"WHERE Name = [STR 'Name'] OR Note LIKE '%[STR Name]%'", u"People search")),
            "WHERE Name = 'O''Brien' OR Note LIKE '%O''Brien%'   ");
  // Recording goes by macro, not by question: one answer put in at two places is listed twice.
  EXPECT_EQ(Lines(Form->LatestParamsNames), (std::vector<std::u16string>{u"Text Search", u"Text Search"}));
  EXPECT_EQ(Lines(Form->LatestParamsValues), (std::vector<std::u16string>{u"O'Brien", u"O'Brien"}));
}

TEST_F(SearchForm, EmptyNamesAskWithTheDefaultCaptionsAndTheChoiceIsTrueOrFalse) {
  RunSearch([this] {
    EXPECT_EQ(U8(Form->PromptCaption(u"EnterText")->Caption()), "EnterText");
    EXPECT_EQ(U8(Form->PromptCaption(u"EnterNumber")->Caption()), "EnterNumber");
    EXPECT_EQ(U8(Form->PromptCaption(u"TrueOrFalse")->Caption()), "TrueOrFalse");
    auto* choice = dynamic_cast<TRadioGroup*>(Form->PromptControl(u"TrueOrFalse"));
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->ItemIndex(), 0);
    EXPECT_EQ(choice->Height(), 50);
    QTest::keyClicks(Edit(u"EnterText"), "x");
    QTest::keyClicks(Edit(u"EnterNumber"), "5");
    // Button 0 is true and is chosen at the start, so button 1 has to be clicked to get false.
    choice->Button(1)->click();
  });
  EXPECT_EQ(U8(Form->Execute(u"A = [STR] AND B = [NUM] AND C = [BOOL]", u"")), "A = 'x' AND B = 5 AND C = false   ");
  // Records go kind by kind, so the number comes ahead of the text although [STR] stands first in
  // the SQL.
  EXPECT_EQ(Lines(Form->LatestParamsNames),
            (std::vector<std::u16string>{u"Number Search", u"Text Search", u"True / False"}));
  // The next search has none of these prompts: its one choice is its own.
  RunSearch([this] {
    ASSERT_EQ(Form->Prompts().size(), 1u);
    EXPECT_EQ(Form->PromptControl(u"TrueOrFalse"), nullptr);
    int32_t groups = 0;
    // Counts the controls really left in the holder; a leftover group from the first search would
    // make this 2 even if Prompts() no longer listed it.
    for (int32_t i = 0; i < Form->SearchFieldsHolder->ControlCount(); ++i)
      if (dynamic_cast<TRadioGroup*>(Form->SearchFieldsHolder->Controls(i)) != nullptr) ++groups;
    EXPECT_EQ(groups, 1);
    dynamic_cast<TRadioGroup*>(Form->PromptControl(u"Active"))->Button(0)->click();
  });
  EXPECT_EQ(U8(Form->Execute(u"Active = [BOOL Active]", u"")), "Active = true   ");
}

TEST_F(SearchForm, StatusAndTypesLookupsGiveTheChosenRowsID) {
  RunSearch([this] {
    TkvComboBox* types = Combo(u"TypeID");
    TkvComboBox* status = Combo(u"JobsStatus");
    ASSERT_NE(types, nullptr);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(U8(Form->PromptCaption(u"TypeID")->Caption()), "Pick TypeID");
    EXPECT_EQ(U8(Form->PromptCaption(u"JobsStatus")->Caption()), "Pick Status");
    // TColor keeps blue in the high byte: 0xDFDBB5 is red 181, green 219, blue 223, the values the
    // screenshot test looks for.
    EXPECT_EQ(status->Color(), TColor(0xDFDBB5));
    EXPECT_EQ(types->Color(), TColor(0xB6DCC5));
    // Only the rows of that link table (and field), after the blank one.
    std::vector<std::u16string> entries;
    for (int32_t i = 0; i < types->Items().Count(); ++i) entries.push_back(types->Items().Get(i));
    EXPECT_EQ(entries, (std::vector<std::u16string>{u"     ", u"Home", u"Mobile"}));
    // The combo starts on the blank line, so nothing counts as picked until the user chooses.
    EXPECT_EQ(status->ItemIndex(), 0);
    Pick(types, u"Home");
    Pick(status, u"Jobs: Finished");
  });
  EXPECT_EQ(U8(Form->Execute(u"TypeID = [LUTypes TypeID, Phones] AND StatusID = [LUStatus Jobs]", u"")),
            "TypeID = 2 AND StatusID = 2   ");
  // Status is recorded before Types, the reverse of their order in the SQL.
  EXPECT_EQ(Lines(Form->LatestParamsNames), (std::vector<std::u16string>{u"Status Search", u"Types Search"}));
  EXPECT_EQ(Lines(Form->LatestParamsValues), (std::vector<std::u16string>{u"Jobs: Finished", u"Home"}));
}

TEST_F(SearchForm, ATypesMacroWithoutItsTableShowsTheFormatAndStillAsks) {
  // Queued ahead of the form because the format message comes up before it. The faulty macro gets
  // no prompt and expands to nothing, which leaves "TypeID = " followed directly by " AND".
  Answers.Expect(TModalKind::Message, u"SQL not correctly formated for \"Types\" look-up list", mrOk);
  RunSearch([this] { QTest::keyClicks(Edit(u"Name"), "a"); });
  EXPECT_EQ(U8(Form->Execute(u"TypeID = [LUTypes TypeID] AND Name = [STR Name]", u"")),
            "TypeID =  AND Name = 'a'   ");
}

TEST_F(SearchForm, BusinessObjectResourceAndEchoedLookups) {
  RunSearch([this] {
    EXPECT_EQ(U8(Form->PromptCaption(u"People")->Caption()), "People");
    EXPECT_EQ(U8(Form->PromptCaption(u"Drinks")->Caption()), "Drinks");
    Pick(Combo(u"People"), u"Bob O'Neil");
    Pick(Combo(u"Drinks"), u"water");
  });
  // [EO People] has no prompt of its own: it repeats the answer given for [BO People], here Bob
  // O'Neil's ID 3.
  EXPECT_EQ(U8(Form->Execute(u"P = [BO People] AND D = [LU Drinks] AND Q = [EO People]", u"")),
            "P = 3 AND D = 3 AND Q = 3   ");
  // The second People record is the echo; it comes before Drinks although it stands last in the
  // text.
  EXPECT_EQ(Lines(Form->LatestParamsNames),
            (std::vector<std::u16string>{u"Pick People", u"Pick People", u"Lookup Drinks"}));
  EXPECT_EQ(Lines(Form->LatestParamsValues),
            (std::vector<std::u16string>{u"Bob O'Neil", u"Bob O'Neil", u"water"}));
}

TEST_F(SearchForm, PickedDatesGoInQuotedWithABlankOnEachSide) {
  RunSearch([this] {
    ASSERT_NE(Form->MinDatePicker, nullptr);
    ASSERT_NE(Form->MaxDatePicker, nullptr);
    EXPECT_EQ(U8(Form->PromptCaption(u"MinDatePicker")->Caption()), "Enter Minimum Date");
    EXPECT_EQ(U8(Form->PromptCaption(u"MaxDatePicker")->Caption()), "Enter Maximum Date");
    Form->MinDatePicker->setDate(QDate(2026, 1, 2));
    Form->MaxDatePicker->setDate(QDate(2026, 12, 31));
  });
  // The blanks around each date add to those of the text, hence two after DATE. At the end the
  // date's own blank and the three closing ones make four.
  EXPECT_EQ(U8(Form->Execute(u"WHERE d BETWEEN DATE [MinDate] AND DATE [MaxDate]", u"")),
            "WHERE d BETWEEN DATE  '2026-01-02'  AND DATE  '2026-12-31'    ");
  EXPECT_EQ(Lines(Form->LatestParamsNames), (std::vector<std::u16string>{u"MinDate", u"MaxDate"}));
  EXPECT_EQ(Lines(Form->LatestParamsValues), (std::vector<std::u16string>{u"2026-01-02", u"2026-12-31"}));
}

TEST_F(SearchForm, ANumberBoxThatHoldsNoNumberKeepsTheFormOpen) {
  // RunSearch clicks only once, so this answer is written out: the first click must be refused and
  // the second accepted while the same form stays up.
  Answers.Expect(TModalKind::Form, u"Database Search Form: ", [this](TModalRequest&) {
    QTest::keyClicks(Edit(u"Age"), "1 OR 1=1");
    // Queued from inside the form's handler, just before the click that raises the message, since
    // that click does not return until the message is answered.
    Answers.Expect(TModalKind::Message, u"\"1 OR 1=1\" is not a number: please enter a number for Age", mrOk);
    QTest::mouseClick(Form->SearchButton, Qt::LeftButton);
    EXPECT_FALSE(Form->SearchCompleted);
    EXPECT_EQ(Form->ModalResult(), mrNone);
    // SetText replaces the whole content; typing more keys would add to the refused text.
    Edit(u"Age")->SetText(u"12");
    QTest::mouseClick(Form->SearchButton, Qt::LeftButton);
    return Answered(mrNone);
  });
  EXPECT_EQ(U8(Form->Execute(u"WHERE Age > [NUM Age]", u"")), "WHERE Age > 12   ");
}

TEST_F(SearchForm, CancellingGivesNothingAndKeepsTheLastAnswers) {
  RunSearch([this] { QTest::keyClicks(Edit(u"Name"), "kept"); });
  ASSERT_EQ(U8(Form->Execute(u"Name = [STR Name]", u"")), "Name = 'kept'   ");
  Answers.Expect(TModalKind::Form, u"Database Search Form: ", mrCancel);
  // A cancelled search returns a wholly empty text, without even the three closing blanks, so a
  // caller can tell it from a search that ran.
  EXPECT_EQ(U8(Form->Execute(u"Age = [NUM Age]", u"")), "");
  // The record still belongs to the earlier [STR Name] search; cancelling must not clear or
  // overwrite it.
  EXPECT_EQ(Lines(Form->LatestParamsNames), std::vector<std::u16string>{u"Text Search"});
  EXPECT_EQ(Lines(Form->LatestParamsValues), std::vector<std::u16string>{u"kept"});
  EXPECT_TRUE(Form->SearchCompleted == false);
}

TEST_F(SearchForm, AnUnclosedMacroIsRefusedWithAMessage) {
  // Only the message is queued, so a form opening for the unclosed macro would fail the test.
  Answers.Expect(TModalKind::Message, u"has no closing \"]\"", mrOk);
  EXPECT_EQ(U8(Form->Execute(u"WHERE Name = [STR Name", u"")), "");
}

TEST_F(SearchForm, AFrameworkQueryRunsItsStoredSearchWithTheAnswers) {
  TkvFormsDialogService service;
  // Queries reach the search form through the global dialog service. The pointer is to a local, so
  // the fixture's Dialogs must be put back before the test ends.
  SetDialogService(&service);
  // The second case types quotes that would match every row if they ended the literal; kept inside
  // as 'x'' OR ''1''=''1' they form one name that nobody has, so no row is expected.
  struct TCase {
    const char* Typed;
    std::vector<std::u16string> Rows;
  } cases[] = {{"Bob O'Neil", {u"Bob O'Neil"}}, {"x' OR '1'='1", {}}, {"Ada Smith", {u"Ada Smith"}}};
  for (const TCase& c : cases) {
    RunSearch([this, &c] { QTest::keyClicks(Edit(u"Name"), c.Typed); });
    TkvQuery q(nullptr);
    q.RefreshData(u"SELECT FullName FROM People WHERE FullName = [STR Name] ORDER BY FullName");
    std::vector<std::u16string> rows;
    // Active is tested before Eof so that a query which did not open yields no rows and fails at
    // the comparison.
    for (q.First(); q.Active() && !q.Eof(); q.Next()) rows.push_back(q.Fields(0)->AsString());
    EXPECT_EQ(rows, c.Rows) << c.Typed;
    EXPECT_EQ(Lines(q.LatestParamsNames), std::vector<std::u16string>{u"Text Search"});
    // The query keeps the answer as typed, before any quote is doubled.
    EXPECT_EQ(U8(Lines(q.LatestParamsValues).at(0)), c.Typed);
  }
  // A search the user closes runs nothing and reports no failure.
  const int32_t logged = Log.EntryCount();
  Answers.Expect(TModalKind::Form, u"Database Search Form: ", mrCancel);
  TkvQuery q(nullptr);
  q.RefreshData(u"SELECT FullName FROM People WHERE FullName = [STR Name]");
  EXPECT_FALSE(q.Active());
  // No new log entry shows that closing the form is treated as the user's choice and not as an
  // error.
  EXPECT_EQ(Log.EntryCount(), logged);
  SetDialogService(&Dialogs);
}

TEST_F(SearchForm, PromptsThatCannotBeBuiltStopTheSearch) {
  // The form itself raises the platform's name errors.
  EXPECT_THROW(Form->Execute(u"WHERE Name = [STR 1st]", u""), Exception);
  // Both macros ask for a control named People but of different kinds, an edit and a combo, so
  // they cannot share one prompt.
  EXPECT_THROW(Form->Execute(u"WHERE Name = [STR People] AND ID = [BO People]", u""), Exception);
  // A query meets them as a message and does not run.
  TkvFormsDialogService service;
  SetDialogService(&service);
  // The query turns the exception into this message and stays closed, where a direct Execute lets
  // it through to the caller.
  Answers.Expect(TModalKind::Message, u"\"1st\" is not a valid component name", mrOk);
  TkvQuery q(nullptr);
  q.RefreshData(u"SELECT FullName FROM People WHERE FullName = [STR 1st]");
  EXPECT_FALSE(q.Active());
  SetDialogService(&Dialogs);
}

class ScreenshotSearchForm : public SearchForm {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so neither the fixture's SetUp nor the test body runs
    // when offscreen.
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    SearchForm::SetUp();
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
};

TEST_F(ScreenshotSearchForm, TheFormWithOnePromptOfEachKind) {
  // Declared outside the handler because the window can be grabbed only while the form is up,
  // whereas the pixels are checked after Execute has returned.
  QImage picture;
  RunSearch([this, &picture] {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(Form));
    QTest::keyClicks(Edit(u"Name"), "Smith");
    QTest::keyClicks(Edit(u"Age"), "42");
    Pick(Combo(u"JobsStatus"), u"Jobs: Open");
    // Lets the typed text and the chosen entry be painted before the grab.
    QApplication::processEvents();
    picture = Form->grab().toImage();
    picture.save(QString(ZQB_SCREENSHOT_DIR) + "/macro-search-form.png");
  });
  Form->Execute(u"StatusID = [LUStatus Jobs] AND d > [MinDate] AND Name LIKE '%[STR Name]%' AND Age > [NUM Age] AND "
                u"Active = [BOOL Active] AND P = [BO People]",
                u"Jobs");
  ASSERT_FALSE(picture.isNull());
  // Six prompts: the window is 140 + 40 each (the true/false one 28 more).
  EXPECT_EQ(Form->Height(), 140 + 6 * 40 + 28);
  // The status combo in its colour; the button across the bottom.
  TControl* status = Form->PromptControl(u"JobsStatus");
  // (the style shades the box from its colour: the middle row is near it).
  const QPoint at = status->Widget()->mapTo(Form, QPoint(0, 0));
  int32_t matching = 0;
  // Scans the left half of the box, inside its border, which keeps the edges and the right-hand
  // side out of the count. A pixel matches when each channel is within 12 of the status colour,
  // for example red from 169 to 193.
  for (int32_t y = at.y() + 2; y < at.y() + status->Height() - 2; ++y)
    for (int32_t x = at.x() + 4; x < at.x() + status->Width() / 2; ++x)
      if (const QColor c = picture.pixelColor(x, y);
          std::abs(c.red() - 181) <= 12 && std::abs(c.green() - 219) <= 12 && std::abs(c.blue() - 223) <= 12)
        ++matching;
  EXPECT_GT(matching, 20);
  // Both positions are mapped to the form's coordinates, since each control's own position is
  // relative to its parent.
  const QPoint button = Form->SearchButton->mapTo(Form, QPoint(0, 0));
  EXPECT_GT(button.y(), Form->PromptControl(u"Active")->Widget()->mapTo(Form, QPoint(0, 0)).y());
  EXPECT_GE(Form->SearchButton->Width(), Form->Width() - 12);
}

}  // namespace
