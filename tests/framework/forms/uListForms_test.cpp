// The list windows on the shared fixture database, offscreen, every modal
// through the scripted answerer: the Status pick of a table (any letter
// case, the chosen ID or -1, a quoted table name), the settings names, the
// messages of a list without SQL, the single-selection IDs, a search that
// leaves one row opening its record, and the saved settings of a shown
// list window. The Screenshot suite pictures a searchable list window with
// its label under Xvfb.
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/controls/uToolbars.h"
#include "framework/data/uSystemDB.h"
#include "framework/forms/uListForms.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"
#include "tests/support/ukvframeworkfixture.h"

namespace uListForms_test {

namespace {

using namespace kvtest;

TModalAnswer Answered(int32_t Result) {
  TModalAnswer a;
  a.Result = Result;
  return a;
}

class ListForms : public TFrameworkFixture {
 protected:
  std::vector<std::u16string> MoreTables() override {
    return {
        u"DROP TABLE Status",
        u"CREATE TABLE Status (" + FirstIDOne() + u", Name VARCHAR(60), LinkTable VARCHAR(60), PRIMARY KEY (ID))",
        u"INSERT INTO Status (Name, LinkTable) VALUES ('Active', 'People')",   // 1
        u"INSERT INTO Status (Name, LinkTable) VALUES ('Paid', 'Invoices')",   // 2
        u"INSERT INTO Status (Name, LinkTable) VALUES ('Left', 'PEOPLE')",     // 3
        u"INSERT INTO Status (Name, LinkTable) VALUES ('Retired', 'people')",  // 4
        u"INSERT INTO Status (Name, LinkTable) VALUES ('Quoted', 'O''Neil')",  // 5
    };
  }
  void SetUp() override {
    TFrameworkFixture::SetUp();
    Answers.OnUnexpected = [](const std::u16string& d) { ADD_FAILURE() << "unexpected modal: " << ZQBToUtf8(d); };
  }
  static std::vector<std::u16string> Entries(TListBox* List) {
    std::vector<std::u16string> e;
    // The store's blank first entry (no ID) is left out.
    for (int32_t i = 0; i < List->Count(); ++i)
      if (List->Strings(i).find_first_not_of(u' ') != std::u16string::npos) e.push_back(List->Strings(i));
    std::sort(e.begin(), e.end());
    return e;
  }
  static int32_t RowOf(TListBox* List, const std::u16string& Name) {
    for (int32_t i = 0; i < List->Count(); ++i)
      if (List->Strings(i) == Name) return i;
    return -1;
  }
  TScriptedAnswerer Answers;
};

TEST_F(ListForms, StatusPickListsTheTablesRowsInAnyCaseAndGivesTheChosenID) {
  std::vector<std::u16string> shown;
  std::u16string caption, iniName;
  Answers.Expect(TModalKind::Form, u"Pick a new status for: People", [&](TModalRequest& r) {
    auto* form = dynamic_cast<TkvSearchableCheckListForm*>(r.Form);
    EXPECT_NE(form, nullptr);
    if (form == nullptr) return Answered(mrCancel);
    caption = form->Caption();
    iniName = form->IniName;
    TkvSearchableCheckList* list = form->SearchableCheckList;
    shown = Entries(list);
    // A click on the entry checks it; a double click closes the window.
    const int32_t row = RowOf(list, u"Left");
    const QRect at = list->ItemRect(row);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at.center());
    return Answered(mrOk);
  });
  EXPECT_EQ(TkvSearchableCheckListForm::PickStatusIDForTable(u"People"), 3);
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"Active", u"Left", u"Retired"}));
  EXPECT_EQ(caption, u"Pick a new status for: People");
  EXPECT_EQ(iniName, u"QuickSearchForm");

  // Closed with nothing checked (the current row alone is no choice).
  Answers.Expect(TModalKind::Form, u"Pick a new status for: people", [&](TModalRequest& r) {
    auto* form = dynamic_cast<TkvSearchableCheckListForm*>(r.Form);
    if (form != nullptr) form->SearchableCheckList->SetItemIndex(0);
    return Answered(mrCancel);
  });
  EXPECT_EQ(TkvSearchableCheckListForm::PickStatusIDForTable(u"people"), -1);
  EXPECT_EQ(Answers.Pending(), 0u);
}

TEST_F(ListForms, ATableNamedWithAQuoteIsQuotedNeverSpliced) {
  struct TCase {
    const char16_t* Table;
    const char16_t* SQL;
  } cases[] = {
      {u"People", u"SELECT Name, ID FROM Status WHERE UPPER(LinkTable) = UPPER('People') "},
      {u"O'Neil", u"SELECT Name, ID FROM Status WHERE UPPER(LinkTable) = UPPER('O''Neil') "},
      {u"x') OR 1=1 --", u"SELECT Name, ID FROM Status WHERE UPPER(LinkTable) = UPPER('x'') OR 1=1 --') "},
  };
  for (const TCase& c : cases) EXPECT_EQ(StatusPickSQL(c.Table), c.SQL) << ZQBToUtf8(c.Table);

  std::vector<std::u16string> shown;
  Answers.Expect(TModalKind::Form, u"O'Neil", [&](TModalRequest& r) {
    if (auto* form = dynamic_cast<TkvSearchableCheckListForm*>(r.Form)) {
      shown = Entries(form->SearchableCheckList);
      form->CheckAnItem(u"5");
    }
    return Answered(mrOk);
  });
  EXPECT_EQ(TkvSearchableCheckListForm::PickStatusIDForTable(u"O'Neil"), 5);
  EXPECT_EQ(shown, std::vector<std::u16string>{u"Quoted"});
  EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(ListForms, AListWithoutSQLSaysSoOnRefreshAndKeepsItsSettingsName) {
  TkvSearchableCheckListForm check(nullptr, u"");
  EXPECT_EQ(check.IniName, u"QuickSearchForm");
  check.RefreshClick(nullptr);
  TkvSearchableListForm search(nullptr, u"People SearchableListForm");
  EXPECT_EQ(search.IniName, u"People SearchableListForm");
  search.RefreshClick(nullptr);
  EXPECT_EQ(Dialogs.Messages, (std::vector<std::u16string>{
                                  u"Search List SQL definition is missing, cannot refresh (ERR: uListForms 1056)",
                                  u"Search List SQL definition is missing, cannot refresh (ERR: LUCustom 3737)"}));
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Setting up list for first use");
  // Without a business-object table there is no Open button and Enter opens nothing.
  EXPECT_EQ(search.tbOpen, nullptr);
  EXPECT_EQ(search.MainToolbar->ControlByCaption(u"Open"), nullptr);
  // A list that comes back empty says so and stays usable.
  search.SetSQLStr(u"SELECT Name, ID FROM Status WHERE ID < 0");
  EXPECT_EQ(Dialogs.Messages.back(),
            u"Search List is currently empty, you may need to add data to other tables to see results here ...");
  EXPECT_TRUE(Entries(search.SearchableList).empty());
}

TEST_F(ListForms, SingleSelectionGivesNoIDsButTheCheckedID) {
  for (bool multi : {false, true}) {
    TkvSearchableCheckListForm form(nullptr, u"Picks", multi);
    form.SetSQLStr(u"SELECT Name, ID FROM Status WHERE UPPER(LinkTable) = 'PEOPLE'");
    EXPECT_EQ(form.ItemsCount(), 4);  // with the blank entry
    form.SearchableCheckList->SetItemIndex(0);
    form.CheckItems({u"1", u"4"});
    EXPECT_EQ(form.SelectedIDs(), multi ? u"1, 4" : u"") << multi;
    EXPECT_EQ(form.SelectedID(), multi ? 1 : 4) << multi;
    form.UncheckAllClick(nullptr);
    EXPECT_EQ(form.SelectedID(), -1);
  }
}

TEST_F(ListForms, ASearchLeavingOneRowOpensItsRecord) {
  TkvSearchableListForm form(nullptr, u"StatusSearchableListForm");
  form.SetSQLStr(u"SELECT Name, ID FROM Status");
  EXPECT_EQ(form.Count(), 6);  // with the blank entry
  form.SetBOTableName(u"Status");
  ASSERT_NE(form.tbOpen, nullptr);
  form.SetSearchText(u"re");  // Retired only
  EXPECT_EQ(form.Count(), 1);
  EXPECT_EQ(form.ID(), 4);
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Search found single record ...");
  EXPECT_EQ(Hooks.Calls.back(), u"OpenRecord Status 4");
  // Enter on the list opens the current row too.
  form.SetSearchText(u"");
  form.SetSearchText(u"a");
  EXPECT_EQ(Entries(form.SearchableList), (std::vector<std::u16string>{u"Active", u"Paid"}));
  form.SetID(2);
  uint16_t key = VK_RETURN;
  form.SearchableList->OnKeyDown(form.SearchableList, key, {});
  EXPECT_EQ(Hooks.Calls.back(), u"OpenRecord Status 2");
}

// A key typed as soon as the search window shows searches: its list holds
// the keyboard, not a button of its toolbar.
TEST_F(ListForms, AShownSearchWindowsListTakesTheTypedKeys) {
  TkvSearchableListForm form(nullptr, u"StatusSearchableListForm");
  form.SetSQLStr(u"SELECT Name, ID FROM Status");
  form.SetBOTableName(u"Status");
  form.Show();
  QCoreApplication::processEvents();
  EXPECT_EQ(form.focusWidget(), form.SearchableList);
  QTest::keyClicks(form.focusWidget() != nullptr ? form.focusWidget() : &form, "re");
  EXPECT_EQ(form.SearchText(), u"re");
  form.Close();
}

TEST_F(ListForms, AShownListWindowStoresItsPlaceUnderItsExactName) {
  {
    TkvSearchableCheckListForm form(nullptr, u"People SearchableListForm");
    form.Show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.SettingsLoaded);
    form.SetBounds(40, 60, 300, 400);
    form.Close();
  }
  TZQBQuery q(nullptr);
  q.SetDatabaseName(SystemDatabase()->DatabaseName());
  q.SetSessionName(DBObject()->SessionName());
  q.SQL()->SetText(u"SELECT ElementName || '|' || CAST(StaffID AS VARCHAR(9)) || '|' || Value FROM "
                   u"ConfigurationSettings WHERE SectionName = 'People SearchableListForm'");
  q.Open();
  std::vector<std::u16string> rows;
  for (q.First(); !q.Eof(); q.Next()) rows.push_back(q.Fields(0)->AsString());
  q.Close();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(0, 15), u"FormSettings|0|");
  EXPECT_NE(rows[0].find(u"[People SearchableListForm]"), std::u16string::npos) << ZQBToUtf8(rows[0]);
  EXPECT_NE(rows[0].find(u"Left=40"), std::u16string::npos);
  EXPECT_NE(rows[0].find(u"Top=60"), std::u16string::npos);
  TkvSearchableCheckListForm again(nullptr, u"People SearchableListForm");
  again.Show();
  QCoreApplication::processEvents();
  EXPECT_EQ(again.Left(), 40);
  EXPECT_EQ(again.Top(), 60);
  EXPECT_EQ(again.Width(), 300);
  again.Hide();
}

class ScreenshotListForms : public ListForms {
 protected:
  void SetUp() override {
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    ListForms::SetUp();
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
};

TEST_F(ScreenshotListForms, SearchableListWithItsLabel) {
  TkvSearchableListForm form(nullptr, u"StatusSearchableListForm");
  form.SetCaption(u"SEARCH FORM: Status");
  form.SetSQLStr(u"SELECT Name, ID FROM Status");
  form.SetBounds(20, 20, 320, 360);
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QCoreApplication::processEvents();
  const QImage picture = form.grab().toImage();
  picture.save(QString(ZQB_SCREENSHOT_DIR) + "/searchable-list-form.png");
  TLabel* label = form.SearchableList->SearchLabel;
  EXPECT_EQ(label->Caption(), u"type any key to start search, 5 records.");
  // The label lies along the bottom, 24 high, the list fills the room
  // between the toolbar and the label.
  EXPECT_EQ(label->Height(), 24);
  const TControl* holder = form.SearchableList->HolderPanel;
  EXPECT_EQ(holder->Top(), form.MainToolbar->Height());
  EXPECT_EQ(holder->Top() + holder->Height(), form.ClientHeight());
  EXPECT_EQ(label->Top() + label->Height(), holder->Height());
  EXPECT_EQ(form.SearchableList->Height(), holder->Height() - 24);
  // The list's background is the window colour of the list, its first
  // row's text is drawn, and the label's text shows on the label.
  const int32_t listTop = holder->Top();
  const QColor listBack = picture.pixelColor(form.ClientWidth() - 6, listTop + form.SearchableList->Height() - 6);
  EXPECT_EQ(listBack, form.SearchableList->palette().color(QPalette::Base));
  // The first entry is the store's blank one; the second reads "Active".
  const QRect second = form.SearchableList->ItemRect(1);
  ASSERT_EQ(form.SearchableList->Strings(1), u"Active");
  bool rowText = false, labelText = false;
  for (int x = 2; x < 120; ++x) {
    for (int y = listTop + second.top(); y < listTop + second.bottom(); ++y)
      rowText |= picture.pixelColor(x, y).lightness() < 100;
    for (int y = listTop + label->Top() + 4; y < listTop + label->Top() + 20; ++y)
      labelText |= picture.pixelColor(x, y).lightness() < 100;
  }
  EXPECT_TRUE(rowText);
  EXPECT_TRUE(labelText);
  form.Hide();
}

}  // namespace

}  // namespace uListForms_test
