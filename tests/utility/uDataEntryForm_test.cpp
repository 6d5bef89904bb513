// The data-entry dialog: its rules without a window (an entry's part of
// the UPDATE, the statement, the values by name, the kinds of fields), and
// the dialog offscreen on the shared fixture, as a prompt and as a batch
// editor of the selected records (a typed "%" never reaching a format
// routine); its picture under Xvfb.
#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uFrameworkCombos.h"
#include "framework/data/uDB.h"
#include "platform/gui/zqbdateedits.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbstdctrls.h"
#include "tests/support/ukvframeworkfixture.h"
#include "utility/uDataEntryForm.h"
#include "utility/uDataEntryFormLogic.h"

namespace {

using namespace kvtest;
using dataentry::TEntryValue;

// The ISO form in which a date entry's value is read back. The prompt test works from today's
// date, so its expected text has to be computed the same way.
std::u16string DateText(const QDate& aDate) { return aDate.toString("yyyy-MM-dd").toStdU16String(); }

TEST(DataEntryRules, EachEntrysPartOfTheUpdate) {
  struct TCase {
    TEntryValue Entry;
    std::u16string SQL;
  };
  // An empty right side means that the entry adds nothing to the UPDATE. The numeric kinds go in
  // without quotes, so their text has to be a whole number literal or be dropped: "5; DROP TABLE
  // T" starts well and still gives nothing, "1,5" fails on its comma and "." has no digit. The
  // other kinds are quoted with each apostrophe doubled, so O'Neil becomes 'O''Neil', and percent
  // signs pass through as they are.
  const TCase cases[] = {
      {{u"A", detString, u"x"}, u"A = 'x'"},
      {{u"A", detAuto, u"O'Neil"}, u"A = 'O''Neil'"},
      {{u"A", detString, u"100% of %s"}, u"A = '100% of %s'"},
      {{u"B", detInteger, u"5"}, u"B = 5"},
      {{u"B", detInteger, u"-12"}, u"B = -12"},
      {{u"B", detInteger, u"5; DROP TABLE T"}, u""},
      {{u"C", detFloat, u"1.5e3"}, u"C = 1.5e3"},
      {{u"C", detCurrency, u"12.25"}, u"C = 12.25"},
      {{u"C", detFloat, u"1,5"}, u""},
      {{u"C", detFloat, u"."}, u""},
      {{u"D", detDate, u"2026-03-04"}, u"D = '2026-03-04'"},
      {{u"E", detBoolean, u"true"}, u"E = 'true'"},
      {{u"F", detLookup, u"Leeds"}, u"F = 'Leeds'"},
      {{u"G", detStringList, u"System"}, u"G = 'System'"},
      {{u"M", detMemo, u"long text"}, u""},
  };
  for (const TCase& c : cases) EXPECT_EQ(dataentry::AsSQLString(c.Entry), c.SQL) << U8(c.Entry.Text);
}

TEST(DataEntryRules, TheStatementAndTheValuesByName) {
  // Two of the four entries must drop out, the empty string between A and B and the memo at the
  // end, without leaving a stray comma in the SET list.
  const std::vector<TEntryValue> entries = {
      {u"A", detString, u"x"}, {u"Empty", detString, u""}, {u"B", detInteger, u"5"}, {u"M", detMemo, u""}};
  EXPECT_EQ(dataentry::ResultSQL(u"T", entries, u"WHERE ID = 1"), u"UPDATE T SET A = 'x', B = 5 WHERE ID = 1");
  // An empty statement stands for "nothing to run". It results from a missing table, from a
  // missing WHERE clause, which would otherwise let the UPDATE reach every record, and from
  // entries of which none has a usable value.
  EXPECT_EQ(dataentry::ResultSQL(u"", entries, u"WHERE ID = 1"), u"");
  EXPECT_EQ(dataentry::ResultSQL(u"T", entries, u""), u"");
  EXPECT_EQ(dataentry::ResultSQL(u"T", {{u"Empty", detString, u""}, {u"N", detInteger, u"no"}}, u"WHERE ID = 1"), u"");
  // The ID into the WHERE clause, nothing else of the text touched.
  EXPECT_EQ(dataentry::WhereWithID(u"WHERE ID = %d", 42), u"WHERE ID = 42");
  // The percent sign in 'a%' comes before the placeholder. A format routine would try to read it
  // as a placeholder of its own, so the ID has to go in by replacing the exact text "%d".
  EXPECT_EQ(dataentry::WhereWithID(u"WHERE Name LIKE 'a%' AND ID = %d", 7), u"WHERE Name LIKE 'a%' AND ID = 7");
  // Without a "%d" the clause comes back unchanged and the ID is not used.
  EXPECT_EQ(dataentry::WhereWithID(u"WHERE ID = 1", 7), u"WHERE ID = 1");
  // Values by name: "-1" for none or empty, the last of a name.
  const std::vector<TEntryValue> named = {{u"RunAs", detString, u"System"},
                                          {u"JobName", detString, u""},
                                          {u"Twice", detString, u"first"},
                                          {u"Twice", detString, u"second"}};
  EXPECT_EQ(dataentry::ItemValue(named, u"RunAs"), u"System");
  EXPECT_EQ(dataentry::ItemValue(named, u"JobName"), u"-1");
  EXPECT_EQ(dataentry::ItemValue(named, u"Nobody"), u"-1");
  EXPECT_EQ(dataentry::ItemValue(named, u"Twice"), u"second");
  EXPECT_EQ(dataentry::ItemValue(named, u"runas"), u"-1") << "names count with their letter case";
}

TEST(DataEntryRules, TheKindOfAField) {
  // A field type without a kind of its own falls to detAuto. Both text types map to one kind, as
  // do both memo types, and ftDateTime shares detDate with ftDate.
  const std::pair<TFieldType, TkvDataEntryType> cases[] = {
      {ftString, detString},   {ftWideString, detString}, {ftInteger, detInteger}, {ftBoolean, detBoolean},
      {ftFloat, detFloat},     {ftCurrency, detCurrency}, {ftDate, detDate},       {ftDateTime, detDate},
      {ftMemo, detMemo},       {ftWideMemo, detMemo},     {ftLargeint, detAuto},   {ftTime, detAuto},
      {ftTimeStamp, detAuto},  {ftBlob, detAuto},
  };
  for (const auto& [field, kind] : cases) EXPECT_EQ(dataentry::KindOfField(field), kind) << field;
}

class DataEntryDialog : public TFrameworkFixture {
 protected:
  // The inserts leave out the ID and rely on numbering from 1, so Leeds is 1, York 2 and Hull 3.
  // The tests below use 2 and 3 as literals: adding or reordering a record here changes what they
  // address. Leeds and Hull are the open places.
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE Places (" + FirstIDOne() +
                u", Name VARCHAR(60), Visits INTEGER, Notes CLOB, Open BOOLEAN, PRIMARY KEY (ID))",
            u"INSERT INTO Places (Name, Visits, Notes, Open) VALUES ('Leeds', 3, 'north', TRUE)",
            u"INSERT INTO Places (Name, Visits, Notes, Open) VALUES ('York', 1, 'walls', FALSE)",
            u"INSERT INTO Places (Name, Visits, Notes, Open) VALUES ('Hull', 2, 'port', TRUE)"};
  }
  // Puts text into an entry through key events, as a user would. The box is emptied first because
  // the keys add to what it holds. The function returns void because ASSERT_NE needs that, and a
  // failed assertion leaves this helper but not the calling test.
  static void Type(TkvDataEdit* aEntry, const std::u16string& aText) {
    ASSERT_NE(aEntry, nullptr);
    auto* edit = dynamic_cast<TEdit*>(aEntry->CustomEdit());
    ASSERT_NE(edit, nullptr);
    edit->SetText(u"");
    QTest::keyClicks(edit, QString::fromStdU16String(aText));
  }
};

// A form made without a table and a WHERE clause has nothing to update, so OK just closes it and
// the caller reads the values by name.
TEST_F(DataEntryDialog, APromptGivesItsValuesByName) {
  TkvDataEntryForm form(nullptr);
  EXPECT_EQ(form.Caption(), u"Data Entry Form");
  EXPECT_EQ(form.Width(), 500);
  EXPECT_EQ(form.Font().Name, u"Verdana");
  EXPECT_EQ(form.Font().Size, 10);
  const QDate today = QDate::currentDate();
  form.AddItem(u"JobName", Variant(u""), detString);
  form.AddItem(u"RunAs", Variant(u"System"), detString);
  form.AddItem(u"FromDate", Variant::FromDateTime(DateOfQDate(today)), detDate);
  form.AddItem(u"ToDate", Variant::FromDateTime(DateOfQDate(today.addDays(365))), detDate);
  form.AddListItem(u"User", u"Administrator, System");
  form.NoTestOnClose = true;
  EXPECT_EQ(form.DEPanel->ItemCount, 5);
  // The entries: named after their items, 180 wide at 110, 35 apart.
  const std::vector<TkvDataEdit*> entries = form.DEPanel->Entries();
  ASSERT_EQ(entries.size(), 5u);
  // The names carry a further part after the prefix, so the comparison stops at the prefix's
  // length. The tops run 36, 71, 106, 141 and 176.
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::u16string prefix = u"DEFEdit" + entries[i]->FieldName + u"_";
    EXPECT_EQ(entries[i]->Name().substr(0, prefix.size()), prefix);
    EXPECT_EQ(entries[i]->CustomEdit()->Left(), 110);
    EXPECT_EQ(entries[i]->CustomEdit()->Width(), 180);
    EXPECT_EQ(entries[i]->CustomEdit()->Top(), int32_t(i) * 35 + 36);
  }
  EXPECT_NE(entries[0]->Name(), form.Item(u"RunAs")->Name());
  EXPECT_NE(dynamic_cast<TDateEdit*>(form.Item(u"FromDate")->CustomEdit()), nullptr);
  auto* users = dynamic_cast<TkvComboBox*>(form.Item(u"User")->CustomEdit());
  ASSERT_NE(users, nullptr);
  // The item has to be found as "System", without the blank that follows the comma in the list
  // text.
  EXPECT_EQ(users->Items().IndexOf(u"System") >= 0, true);
  TScriptedAnswerer answers;
  // The callback plays the user while the dialog is up: it picks a user and clicks OK. It returns
  // mrNone so that the click decides the outcome and not the scripted answer.
  answers.Expect(TModalKind::Form, u"Data Entry Form", [&](TModalRequest&) {
    users->SetText(u"System");
    form.btnOK->Click();
    TModalAnswer a;
    a.Result = mrNone;
    return a;
  });
  form.ShowModal();
  // Nothing pending means that the callback really ran, so the values read below were taken after
  // the click on OK.
  EXPECT_EQ(answers.Pending(), 0u);
  EXPECT_TRUE(form.DataDone);
  EXPECT_TRUE(Dialogs.AskedQuestions.empty()) << "a prompt asks nothing";
  EXPECT_EQ(form.ItemValue(u"JobName"), u"-1");
  EXPECT_EQ(form.ItemValue(u"RunAs"), u"System");
  EXPECT_EQ(form.ItemValue(u"FromDate"), DateText(today));
  EXPECT_EQ(form.ItemValue(u"ToDate"), DateText(today.addDays(365)));
  EXPECT_EQ(form.ItemValue(u"User"), u"System");
  EXPECT_EQ(form.ItemValue(u"Nobody"), u"-1");
  for (const std::u16string& m : Dialogs.TimedMessages) EXPECT_NE(m, u"Data Changed") << "a prompt changes nothing";
}

TEST_F(DataEntryDialog, OKUpdatesTheSelectedRecordsAndATypedPercentStaysText) {
  const int32_t york = 2;
  TkvDataEntryForm form(nullptr, u"Places", u"WHERE ID = %d");
  // The ID is kept in the form and goes into the "%d" of the WHERE clause when OK runs the
  // statement.
  form.ID = york;
  form.AddItem(u"Name", Variant(u""), detString);
  form.AddItem(u"Visits", Variant(u""), detInteger);
  form.AddItem(u"Notes", Variant(u"ignored"), detMemo);
  Type(form.Item(u"Name"), u"50% %s %d York's");
  Type(form.Item(u"Visits"), u"9");
  // The statement still holds two "%d", the typed one in the name and the placeholder of the WHERE
  // clause. The ID must go into the clause alone: replaced over the whole text, it would also
  // write a 2 into York's new name.
  EXPECT_EQ(form.ResultSQLStr(), u"UPDATE Places SET Name = '50% %s %d York''s', Visits = 9 WHERE ID = %d");
  // No at the question: nothing is run, the dialog closes undone.
  Dialogs.Questions.push_back({u"Change selected records so fields match new values?", false});
  form.btnOKClick();
  EXPECT_FALSE(form.DataDone);
  EXPECT_EQ(Rows(u"SELECT Name FROM Places WHERE ID = 2"), std::vector<std::u16string>{u"York"});
  // The same form is used again. The refusal left its entries as they were, so a Yes now runs the
  // statement that was held back before.
  Dialogs.Questions.push_back({u"Change selected records so fields match new values?", true});
  form.btnOKClick();
  EXPECT_TRUE(form.DataDone);
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Data Changed");
  // All three records are read, so a change that reached Leeds or Hull would show. York's notes
  // stay 'walls' although the memo entry was given a text.
  EXPECT_EQ(Rows(u"SELECT Name, Visits, Notes FROM Places ORDER BY ID"),
            (std::vector<std::u16string>{u"Leeds|3|north", u"50% %s %d York's|9|walls", u"Hull|2|port"}));
  // The accepted update leaves one history record with the table and the ID. The refused attempt
  // before it left none, or there would be two rows here.
  EXPECT_EQ(Rows(u"SELECT LinkTable, ChangeType, LinkID FROM EditHistory WHERE ChangeType = 'DataEntry'"),
            std::vector<std::u16string>{u"Places|DataEntry|2"});
}

TEST_F(DataEntryDialog, ADatasetsFieldsBecomeTheEntries) {
  TkvDataEntryForm form(nullptr, u"Places", u"WHERE Open = TRUE");
  // Without a SELECT there are no fields to build entries from, so Execute stops with a message.
  form.Execute(0);
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"No DataSQLStr, exiting");
  EXPECT_EQ(form.DEPanel->ItemCount, 0);
  form.DataSQLStr = u"SELECT Name, Visits, Notes, Open FROM Places WHERE ID = %d";
  // The 3 goes into the SELECT and picks Hull. The form's own WHERE clause is separate and names
  // the records to be changed, so the record shown and the records updated need not be the same.
  form.Execute(3);
  ASSERT_NE(form.Dataset(), nullptr);
  EXPECT_EQ(form.DEPanel->ItemCount, 4);
  // The height follows the number of entries, 4 * 35 = 140, although rows made from fields stand
  // closer together than that.
  EXPECT_EQ(form.Height(), 4 * 35);
  EXPECT_EQ(form.Item(u"Name")->DataType, detString);
  EXPECT_EQ(form.Item(u"Visits")->DataType, detInteger);
  EXPECT_EQ(form.Item(u"Notes")->DataType, detMemo);
  EXPECT_EQ(form.Item(u"Open")->DataType, detBoolean);
  EXPECT_EQ(form.ItemValue(u"Name"), u"Hull");
  EXPECT_EQ(form.ItemValue(u"Visits"), u"2");
  EXPECT_EQ(form.ItemValue(u"Notes"), u"-1") << "a memo reads as empty";
  // Rows 25 apart for fields.
  EXPECT_EQ(form.Item(u"Visits")->CustomEdit()->Top() - form.Item(u"Name")->CustomEdit()->Top(), 25);
  // The memo never joins the UPDATE; every open place gets the values.
  Type(form.Item(u"Visits"), u"7");
  // Entries that nobody edited join the UPDATE too, with the values read from the dataset. Run as
  // it stands, this statement would give Leeds the name Hull as well.
  EXPECT_EQ(form.ResultSQLStr(),
            u"UPDATE Places SET Name = 'Hull', Visits = 7, Open = 'true' WHERE Open = TRUE");
  // A second dataset replaces the entries.
  form.DataSQLStr = u"SELECT Name FROM Places";
  form.Execute(0);
  EXPECT_EQ(form.DEPanel->ItemCount, 1);
  EXPECT_EQ(form.DEPanel->Entries().size(), 1u);
  EXPECT_EQ(form.ItemValue(u"Visits"), u"-1");
  form.SetCloseDatasetOnClose(true);
  bool canClose = false;
  // canClose starts as false, so the true checked next can come only from the handler, which also
  // closes the dataset because of the flag set above.
  form.OnCloseQuery(&form, canClose);
  EXPECT_TRUE(canClose);
  EXPECT_FALSE(form.Dataset()->Active());
}

TEST_F(DataEntryDialog, ReadOnlyDisablesBothButtonsAndCancelSaysSo) {
  TkvDataEntryForm form(nullptr);
  form.SetReadOnly(true);
  EXPECT_FALSE(form.btnOK->Enabled());
  EXPECT_FALSE(form.btnCancel->Enabled());
  form.SetReadOnly(false);
  EXPECT_TRUE(form.btnOK->Enabled());
  // Set by hand, so that the check after the click proves that Cancel resets it.
  form.DataDone = true;
  form.btnCancelClick();
  EXPECT_FALSE(form.DataDone);
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"cancelled");
  form.SetHelpMemo(u"First line");
  // A second call adds a line below the first and does not replace it. Lines count from 0, so this
  // one is Line(1).
  form.SetHelpMemo(u"Second line");
  ASSERT_NE(form.HelpMemo(), nullptr);
  EXPECT_EQ(form.HelpMemo()->LineCount(), 2);
  EXPECT_EQ(form.HelpMemo()->Line(1), u"Second line");
}

// Adds no code. It gives the picture test a suite name of its own, by which it can be selected or
// left out.
class ScreenshotDataEntryDialog : public DataEntryDialog {};

TEST_F(ScreenshotDataEntryDialog, TheDialogWithAJobsEntries) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TkvDataEntryForm form(nullptr);
  form.AddItem(u"JobName", Variant(u"Nightly"), detString);
  form.AddItem(u"RunAs", Variant(u"System"), detString);
  form.AddItem(u"FromDate", Variant::FromDateTime(DateOfQDate(QDate(2026, 3, 4))), detDate);
  form.AddListItem(u"User", u"Administrator, System");
  form.SetHeight(260);
  form.Show();
  // A window that is not yet exposed may not have been laid out and painted. The short wait after
  // this leaves time for pending paint events before the picture is taken.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QTest::qWait(100);
  const QImage image = form.grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/data-entry-form.png");
  EXPECT_EQ(image.width(), 500);
  // The buttons in the 120-pixel panel at the right, the white form.
  EXPECT_EQ(form.ControlsHolderPanel->Width(), 120);
  // QRect::right() is left + width - 1, so a panel that ends at the edge of a 500-pixel form gives
  // 499.
  EXPECT_EQ(form.ControlsHolderPanel->geometry().right(), 499);
  const QPoint ok = form.btnOK->mapTo(&form, QPoint(0, 0));
  EXPECT_EQ(ok.x(), 500 - 120 + 10);
  EXPECT_EQ(ok.y(), 10);
  // The point (440, 200) lies inside the panel, which begins at 500 - 120 = 380, so this checks
  // that the panel is white like the form around it.
  EXPECT_EQ(QColor(image.pixel(500 - 60, 200)), QColor(255, 255, 255));
  form.Close();
}

}  // namespace
