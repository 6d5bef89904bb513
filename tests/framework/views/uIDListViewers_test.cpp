// The HTML list viewers on the shared fixture offscreen, the list script of
// Staff given through the business-object hooks: a field's ID list shown as
// links ("12," one link, blanks the "No records ... click to add" link, junk
// the problem heading without reaching SQL), the content query, a link
// opening its record, the pick window writing " 3, 12 " back, the missing
// data link; the viewer without a data link; the HTML memo; the list view
// of a resource. Under Xvfb: a viewer with two links, their colour against
// the style sheet's background.
#include "framework/views/uIDListViewers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uFrameworkCombos.h"
#include "framework/controls/uGUISubClasses.h"
#include "framework/data/uDB.h"
#include "framework/data/uLiveQuery.h"
#include "framework/forms/uListForms.h"
#include "framework/views/uIDListViewersLogic.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"
#include "tests/support/ukvframeworkfixture.h"

namespace uIDListViewers_test {

namespace {

using namespace kvtest;

// A live query stands on one Projects row, and a data source hands that row's field to the viewer
// under test, which looks the IDs up in Staff. Moving the query with SetID is enough to refresh a
// bound viewer. Results are read from the viewer's HTML, the recorded hook calls and the field
// itself. Modal windows are answered from a script, so each Expect must be set before the click
// that opens its window. The viewers without a data link get their IDs directly.
const char16_t kStaffList[] = u"SELECT Name, ID FROM Staff ORDER BY Name";

// Sets only the modal result, for answers that need nothing else.
TModalAnswer Answered(int32_t Result) {
  TModalAnswer a;
  a.Result = Result;
  return a;
}

class IDListViewers : public TFrameworkFixture {
 protected:
  // Each Projects row holds one form of the list: two IDs, a trailing comma, blanks, SQL text,
  // NULL, and an ID that Staff does not have. The name with an ampersand and angle brackets shows
  // whether names are escaped in the links.
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE Staff (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(40))",
            u"INSERT INTO Staff (ID, Name) VALUES (3, 'Cleo')",
            u"INSERT INTO Staff (ID, Name) VALUES (7, 'Ann & <Bo>')",
            u"INSERT INTO Staff (ID, Name) VALUES (12, 'Zed')",
            u"CREATE TABLE Projects (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(40), Members VARCHAR(200), "
            u"Page VARCHAR(200))",
            u"INSERT INTO Projects (ID, Name, Members, Page) VALUES (1, 'two', ' 3, 7 ', '<p>Plan <b>A</b></p>')",
            u"INSERT INTO Projects (ID, Name, Members) VALUES (2, 'trailing', '12,')",
            u"INSERT INTO Projects (ID, Name, Members) VALUES (3, 'blanks', '  ')",
            u"INSERT INTO Projects (ID, Name, Members) VALUES (4, 'junk', '3); DELETE FROM Staff; --')",
            u"INSERT INTO Projects (ID, Name, Members) VALUES (5, 'none', NULL)",
            u"INSERT INTO Projects (ID, Name, Members) VALUES (6, 'gone', '99')"};
  }
  void SetUp() override {
    TFrameworkFixture::SetUp();
    Answers.OnUnexpected = [](const std::u16string& d) { ADD_FAILURE() << "unexpected modal: " << ZQBToUtf8(d); };
    // A viewer takes its list query from this text while it is being set up, so it must be in
    // place before the viewer is made.
    Hooks.Texts[{u"Staff", u"ListScript"}] = kStaffList;
    Hooks.Current[u"Staff"] = -1;
    Query = std::make_unique<TkvLiveQuery>(nullptr, u"Projects");
    Query->SetID(1);
    Source = std::make_unique<TDataSource>(nullptr);
    Source->SetDataSet(Query.get());
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(0, 0, 520, 160);
  }
  void TearDown() override {
    // The form goes first, because its viewers are bound to the source, and the source goes before
    // the query it points to.
    Form.reset();
    Source.reset();
    Query.reset();
    TFrameworkFixture::TearDown();
  }
  // The checked rows' IDs of a pick window, in list order.
  static std::u16string Checked(TkvSearchableCheckListForm* aPick) {
    // The IDs come in the order of the rows, which the list script sorts by name, and not in the
    // order they were checked.
    std::u16string s;
    for (int32_t i = 0; i < aPick->SearchableCheckList->Count(); ++i)
      if (aPick->SearchableCheckList->Checked(i))
        s += (s.empty() ? u"" : u",") + ZQBFromUtf8(std::to_string(aPick->SearchableCheckList->IDs(i)));
    return s;
  }
  TkvIDListViewer* NewViewer() {
    // The form owns the viewer. The empty last argument is the linked field, so the pick window's
    // list is not narrowed.
    auto* v = new TkvIDListViewer(Form.get(), Source.get(), u"Staff", u"Members", u"");
    v->SetAlign(alClient);
    return v;
  }
  TScriptedAnswerer Answers;
  std::unique_ptr<TkvLiveQuery> Query;
  std::unique_ptr<TDataSource> Source;
  std::unique_ptr<TForm> Form;
};

TEST_F(IDListViewers, TheFieldsIDListAsLinks) {
  TkvIDListViewer* v = NewViewer();
  // The statement keeps its %s, to be filled with the IDs of the current record. The pick window
  // uses the script unchanged, since it has to offer everyone.
  EXPECT_EQ(v->SQLStr, u"SELECT Name, ID FROM Staff  WHERE ID IN (%s) ORDER BY Name");
  EXPECT_EQ(v->SearchListFormSQL, kStaffList);
  struct TCase {
    int32_t Row;
    const char16_t* HTML;
  };
  // The links follow the query's order by name, not the field's: row 1 stores 3, 7 but shows Ann
  // (7) before Cleo (3). Row 6 holds a valid ID without a Staff row, so the query runs and finds
  // nothing, which gives another text than an empty list does.
  const TCase cases[] = {
      {1, u"<html><body> <a HREF = \"7\"> Ann &amp; &lt;Bo&gt;,</a>  <a HREF = \"3\"> Cleo,</a> </body></html>"},
      {2, u"<html><body> <a HREF = \"12\"> Zed,</a> </body></html>"},
      {3, u"<a HREF = \"No Records\">No records ... click to add</a>"},
      {5, u"<a HREF = \"No Records\">No records ... click to add</a>"},
      {4, u"<h3>Some problem loading content ... </h3>"},
      {6, u"<html><body><b> no records ... </b></body></html>"},
  };
  for (const TCase& c : cases) {
    Query->SetID(c.Row);
    EXPECT_EQ(v->HTML(), c.HTML) << c.Row;
    // The style sheet has to be set for the fixed contents too, not only for the links.
    EXPECT_EQ(v->StyleSheet().rfind(u"<!-- ID List Style Sheet -->", 0), 0u);
  }
  // The junk list never reached SQL: the Staff rows are all there.
  Query->SetID(4);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Staff"), std::vector<std::u16string>{u"3"});
  EXPECT_EQ(DBExecQ()->SQL()->Text().find(u"DELETE"), std::u16string::npos);
}

TEST_F(IDListViewers, LinksOpenRecordsAndTheNoRecordsLinkOpensThePickWindow) {
  TkvIDListViewer* v = NewViewer();
  // The link's address is just the ID; the table to open comes from the viewer.
  v->URLClick(u"7");
  EXPECT_EQ(Hooks.Calls, std::vector<std::u16string>{u"OpenRecord Staff 7"});
  v->URLClick(u"7; DROP TABLE Staff");
  EXPECT_EQ(Hooks.Calls.size(), 1u) << "an address that is no ID opens nothing";

  // The "No records" link: the pick window with nothing checked; the user
  // checks Cleo and Zed, and the field takes " 3, 12 ".
  Query->SetID(3);
  int32_t shown = 0;
  Answers.Expect(TModalKind::Form, u"Add Linked Records", [&](TModalRequest& r) {
    auto* pick = dynamic_cast<TkvSearchableCheckListForm*>(r.Form);
    // A check that returns from the function, such as ASSERT, cannot be used in a lambda with a
    // result, so a wrong window is reported here and then cancelled below.
    EXPECT_NE(pick, nullptr);
    if (pick == nullptr) return Answered(mrCancel);
    ++shown;
    EXPECT_EQ(Checked(pick), u"");
    EXPECT_EQ(pick->ItemsCount(), 4) << "the blank entry and the three people";
    pick->CheckItems({u"3", u"12"});
    return Answered(mrOk);
  });
  v->URLClick(u"No Records");
  EXPECT_EQ(shown, 1);
  // OK has changed only the field of the record in edit; the table is read after the post.
  EXPECT_EQ(Query->FieldByName(u"Members")->AsString(), u" 3, 12 ");
  EXPECT_EQ(v->HTML(), u"<html><body> <a HREF = \"3\"> Cleo,</a>  <a HREF = \"12\"> Zed,</a> </body></html>");
  Query->Post();
  EXPECT_EQ(Rows(u"SELECT Members FROM Projects WHERE ID = 3"), std::vector<std::u16string>{u" 3, 12 "});

  // The "..." button opens it with the field's IDs checked.
  Query->SetID(1);
  Answers.Expect(TModalKind::Form, u"Add Linked Records", [&](TModalRequest& r) {
    auto* pick = dynamic_cast<TkvSearchableCheckListForm*>(r.Form);
    EXPECT_EQ(pick, v->SearchListForm) << "made once";
    // The field stores 3 before 7, but Ann's row stands above Cleo's, so the checked rows read
    // 7,3.
    if (pick != nullptr) EXPECT_EQ(Checked(pick), u"7,3");
    return Answered(mrOk);
  });
  v->btnShow->click();
  // An expectation that was not used would mean the button opened no window.
  EXPECT_EQ(Answers.Pending(), 0u);
  EXPECT_EQ(v->btnShow->Hint(), u"Click to edit the list of items ");
  EXPECT_EQ(v->Hint(), u"Double click to edit the list of items");
  // Drops whatever the second OK wrote to the field, so no edit is left pending at TearDown.
  Query->Cancel();
}

TEST_F(IDListViewers, SettingUpBeforeTheScriptsAreLoadedRaises) {
  // Without the list script the viewers cannot build their queries, and setting one up must raise
  // instead of leaving it half made.
  Hooks.Texts.clear();
  // The exception is caught by hand because its text is checked as well, which EXPECT_THROW does
  // not do.
  try {
    TkvIDListViewer v(Form.get(), Source.get(), u"Staff", u"Members", u"");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              u"Attempt to set TableName of IDList prior to retrieving properties of BusinessObject: \"Staff\", cannot "
              u"set up IDList for \"Members\"");
  }
  // This viewer gets its table after it is made, so the constructor passes and the setter raises.
  // It has no field, so the message names the table twice.
  TkvIDListViewerNODB n(Form.get());
  try {
    n.SetTableName(u"Staff");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              u"Attempt to set TableName of IDList prior to retrieving Business-Object properties of BusinessObject: "
              u"\"Staff\", cannot set up IDList for \"Staff\"");
  }
  // Types: the pick window's SQL limited to the linked field, its quotes doubled.
  Hooks.Texts[{u"Types", u"ListScript"}] = u"SELECT Name, ID FROM Types ORDER BY Name";
  TkvIDListViewer t(Form.get(), Source.get(), u"Types", u"Members", u"O'Kind");
  // The condition goes in front of ORDER BY, and the quote in O'Kind is doubled so that it stays
  // inside the SQL text.
  EXPECT_EQ(t.SearchListFormSQL,
            u"SELECT Name, ID FROM Types   WHERE UPPER(LinkField) = UPPER('O''Kind')  ORDER BY Name");
}

TEST_F(IDListViewers, WithoutADataLinkTheProblemHeadingAndAMessage) {
  TkvIDListViewer v(Form.get(), nullptr, u"Staff", u"", u"");
  EXPECT_EQ(v.HTML(), u"<h3>Some problem loading content ... </h3>");
  // Editing without a data link must end in a message; a pick window would count as an unexpected
  // modal and fail the test.
  v.EditListClick();
  EXPECT_EQ(Dialogs.Messages, std::vector<std::u16string>{u"No data has been assigned to this list as yet"});
}

TEST_F(IDListViewers, TheViewerWithoutADataLinkShowsItsIDs) {
  TkvIDListViewerNODB v(Form.get());
  // The IDs are set before the table on purpose: there is no query to run yet, so the page stays
  // empty.
  v.SetIDs(u"3");
  EXPECT_EQ(v.HTML(), u"") << "no table yet: nothing runs";
  v.SetTableName(u"Staff");
  v.SetIDs(u"12, 3");
  EXPECT_EQ(v.HTML(), u"<html><body> <a HREF = \"3\"> Cleo,</a>  <a HREF = \"12\"> Zed,</a> </body></html>");
  // A list without any ID shows the problem heading here, unlike the bound viewer, which offers
  // the link to add records. IDs() still returns the refused text as it was given.
  for (const char16_t* bad : {u"", u" , ", u"3 OR 1=1"}) {
    v.SetIDs(bad);
    EXPECT_EQ(v.HTML(), u"<h3>Some problem loading content ... </h3>") << ZQBToUtf8(bad);
    EXPECT_EQ(v.IDs(), bad);
  }
  // The last list was refused, yet the link opens its record, because the ID comes from the link
  // itself.
  v.URLClick(u"12");
  EXPECT_EQ(Hooks.Calls, std::vector<std::u16string>{u"OpenRecord Staff 12"});
  Answers.Expect(TModalKind::Form, u"Add Linked Records", [&](TModalRequest& r) {
    auto* pick = dynamic_cast<TkvSearchableCheckListForm*>(r.Form);
    if (pick != nullptr) pick->CheckItems({u"3", u"7"});
    return Answered(mrOk);
  });
  v.EditListClick();
  // The IDs come back in the window's order by name, Ann (7) before Cleo (3), and without the
  // outer blanks of the stored form.
  EXPECT_EQ(v.IDs(), u"7, 3");
  EXPECT_EQ(v.HTML(), u"<html><body> <a HREF = \"7\"> Ann &amp; &lt;Bo&gt;,</a>  <a HREF = \"3\"> Cleo,</a> </body></html>");
}

TEST_F(IDListViewers, TheHTMLMemoShowsTheFieldsText) {
  TkvDBHtMemo m(Form.get());
  m.SetDataSource(Source.get());
  m.SetDataField(u"Page");
  m.DataChange();
  EXPECT_EQ(m.HTML(), u"<p>Plan <b>A</b></p>");
  Query->SetID(2);
  // Row 2 has no Page value, and a NULL shows the same fixed page as a missing link would.
  EXPECT_EQ(m.HTML(), u"<body><h3>- no data link provided -</h3></body>");
}

TEST_F(IDListViewers, TheListViewOfAFieldsID) {
  // The resource name matches nothing, which the constructor has to accept; the statement is then
  // given by hand on the next line.
  TkvHtListView l(Form.get(), u"no such resource");
  l.SQLStr = u"SELECT Name, ID FROM Staff WHERE ID = %d";
  l.SetDataSource(Source.get());
  // The bound field is the project's own ID, so project 3 fills the %d with 3 and finds Cleo, who
  // has the same number in Staff.
  l.SetDataField(u"ID");
  l.SetTableName(u"Staff");
  Query->SetID(3);
  EXPECT_NE(l.HTML().find(u"Cleo"), std::u16string::npos) << ZQBToUtf8(l.HTML());
  // Members is NULL in row 5, so there is no ID to look up, and the page names the table instead.
  l.SetDataField(u"Members");
  Query->SetID(5);
  EXPECT_EQ(l.HTML(), u"<HTML><h3>- no data present for Staff -</h3></HTML>");
  // "3, Staff" is not a plain number, so a message appears and nothing opens; the single call
  // recorded below comes from the second click.
  l.ListURLClick(u"3, Staff");
  EXPECT_EQ(Dialogs.Messages,
            std::vector<std::u16string>{u"Unable to open BusinessObject, code is not formatted to allow editing. "});
  l.ListURLClick(u"3");
  EXPECT_EQ(Hooks.Calls, std::vector<std::u16string>{u"OpenRecord Staff 3"});
  EXPECT_EQ(l.Constraints().MinHeight, 90);
}

class ScreenshotIDListViewers : public IDListViewers {
 protected:
  void SetUp() override {
    // Skipping here leaves the query, source and form unset, and the resets in TearDown accept
    // that.
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    IDListViewers::SetUp();
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
};

TEST_F(ScreenshotIDListViewers, TwoLinksOnTheStyleSheetsBackground) {
  TkvIDListViewer* v = NewViewer();
  Form->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  // Pending events are handled first so that the page is laid out and painted before the picture
  // is taken.
  QCoreApplication::processEvents();
  const QImage image = Form->grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/id-list-viewer.png");
  const QColor background(0xEE, 0xEE, 0xCC);
  // The page's background is the style sheet's.
  EXPECT_EQ(image.pixelColor(v->Width() / 2, v->Height() - 30), background);
  // The links' text: a colour far from the background (blue-ish link ink)
  // somewhere on the first line.
  int32_t linkPixels = 0;
  for (int32_t x = 0; x < v->Width() - 40; ++x)
    for (int32_t y = 0; y < 40; ++y) {
      const QColor c = image.pixelColor(x, y);
      // Blue has to lead red by more than 40 and green by more than 20. Pure blue (0, 0, 255)
      // passes, while the background (238, 238, 204) does not, as its blue is the lowest of the
      // three.
      if (c.blue() > c.red() + 40 && c.blue() > c.green() + 20) ++linkPixels;
    }
  // Asking for more than 20 pixels keeps a few stray edge pixels from passing as link text.
  EXPECT_GT(linkPixels, 20) << "two links drawn in the link colour";
  Form->Hide();
}

}  // namespace

}  // namespace uIDListViewers_test
