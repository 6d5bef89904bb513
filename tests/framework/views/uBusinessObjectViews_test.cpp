// The business objects' windows, offscreen on the shared fixture: a grid,
// rapid-entry and data-viewer resource each opens its real window (made
// once, reused, docked into a parent when given), a "ResourcesID=" link of a
// data viewer runs its resource for the viewer's record, a business
// object's searches list their records in the searchable list window, and a
// saved search shows in the table's view grid: a window of its own without
// a main window, a page of the main window's page control with one.
#include "framework/views/uBusinessObjectViews.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/business/uEntities.h"
#include "framework/forms/uListForms.h"
#include "framework/forms/uTreeForms.h"
#include "framework/layouts/uBOGrids.h"
#include "framework/layouts/uGridForms.h"
#include "framework/views/uDataviewers.h"
#include "framework/views/uImageResources.h"
#include "platform/data/zqbdataset.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbtoolbars.h"
#include "tests/framework/business/ukvbusinessworld.h"

namespace uBusinessObjectViews_test {

namespace {

using namespace kvtest;

TModalAnswer Answered(int32_t aResult) {
  TModalAnswer a;
  a.Result = aResult;
  return a;
}

class BusinessObjectViews : public TBusinessWorld {
 protected:
  std::vector<std::u16string> MoreResources() override {
    std::vector<std::u16string> s = {u"INSERT INTO Types (Name) VALUES ('Dataviewer')"};
    for (const std::u16string& r : std::vector<std::u16string>{
             Resource(u"Order grid", u"Entity", u"Grid", 0, u"Orders", u"SELECT ID, Name FROM Orders ORDER BY ID"),
             Resource(u"Order entry", u"Entity", u"Rapid Entry Grid", 0, u"Orders",
                      u"SELECT ID, Name FROM Orders ORDER BY ID"),
             Resource(u"Order page", u"Record", u"Dataviewer", 0, u"Orders",
                      u"SELECT ID, Name FROM Orders WHERE ID = %d", u"", u"Orders"),
         })
      s.push_back(r);
    // Fillers up to the resource of ID 12.
    for (int i = 4; i <= 11; ++i) s.push_back(Resource(u"Filler " + U16(std::to_string(i)), u"System", u"Grid", 0, u""));
    // IDs follow the order of insertion: three resources, then eight fillers for 4 to 11, and so
    // 12 for this one, the ID the link test uses. A resource added further up needs one filler
    // less. The %d takes the ID of the viewer's record.
    s.push_back(Resource(u"Order by link", u"Record", u"Grid", 0, u"Orders",
                         u"SELECT ID, Name FROM Orders WHERE ID = %d"));
    return s;
  }
  std::vector<std::u16string> MoreTables() override {
    // The base world's tables and people are kept. The two people added share a surname with an
    // apostrophe, doubled here as SQL literals need, for the search test to find.
    std::vector<std::u16string> s = TBusinessWorld::MoreTables();
    s.push_back(u"INSERT INTO People (FullName, Password, SecurityLevelID) VALUES ('Pat O''Brien', 'x', 1)");
    s.push_back(u"INSERT INTO People (FullName, Password, SecurityLevelID) VALUES ('Sean O''Brien', 'x', 1)");
    return s;
  }
  void SetUp() override {
    TBusinessWorld::SetUp();
    RegisterRecordingWindows();
    InstallImageResources();
    // The real windows are installed after the recording ones, since the tests expect the real
    // classes from Execute. BuildObjects comes last, once the tables are filled and the windows
    // are in place.
    InstallBusinessObjectViews();
    BuildObjects();
  }
  void TearDown() override {
    ReleaseBusinessObjects();  // the resources own their windows
    UninstallBusinessObjectViews();
    TBusinessWorld::TearDown();
  }
  TScriptedAnswerer Answers;
};

TEST_F(BusinessObjectViews, EachKindOpensItsRealWindowOnceAndReusesIt) {
  TkvResource* grid = ResourceByName(u"Order grid");
  auto* gridForm = dynamic_cast<TkvListGridForm*>(grid->Execute(nullptr));
  ASSERT_NE(gridForm, nullptr);
  EXPECT_EQ(grid->GridForm, gridForm);
  EXPECT_TRUE(gridForm->isVisible());
  EXPECT_EQ(gridForm->Caption(), U16(std::to_string(grid->ID)) + u", Order grid");
  // The settings name is "DataGrid" and the resource's name without its blank.
  EXPECT_EQ(gridForm->IniName, u"DataGridOrdergrid");
  EXPECT_EQ(gridForm->SQLStr(), u"SELECT ID, Name FROM Orders ORDER BY ID");
  EXPECT_EQ(gridForm->Grid->SaveID(), grid->ID);
  // Integer arithmetic, multiplied first: a screen 800 wide gives 1600 / 3 = 533.
  EXPECT_EQ(gridForm->width(), Screen()->Width() * 2 / 3);
  ASSERT_TRUE(gridForm->Grid->Q()->Active());
  EXPECT_EQ(gridForm->Grid->Q()->RecordCount(), 2);
  // A second run: the same window, the SQL read again.
  Exec(u"INSERT INTO Orders (Name) VALUES ('third')");
  // The same pointer shows that no second window was made, and 3 in place of 2 that the query ran
  // again.
  EXPECT_EQ(grid->Execute(nullptr), gridForm);
  EXPECT_EQ(gridForm->Grid->Q()->RecordCount(), 3);

  TkvResource* entry = ResourceByName(u"Order entry");
  auto* entryForm = dynamic_cast<TkvRapidEntryGridForm*>(entry->Execute(nullptr));
  ASSERT_NE(entryForm, nullptr);
  EXPECT_EQ(entryForm->ResourceID(), entry->ID);
  EXPECT_TRUE(entryForm->isVisible());
  EXPECT_EQ(entryForm->Caption(), U16(std::to_string(entry->ID)) + u", Order entry");

  TkvResource* page = ResourceByName(u"Order page");
  // The ID fills the %d of the resource's SQL. Order 2 is the one named "closed", so the page must
  // hold that word and not "first", the name of order 1.
  page->SetVariableID(2);
  auto* viewer = dynamic_cast<TkvDataviewer*>(page->Execute(nullptr));
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->TableName(), u"Orders");
  EXPECT_NE(viewer->Content().find(u"closed"), std::u16string::npos);
  EXPECT_EQ(viewer->Content().find(u"first"), std::u16string::npos);
  // Execute hands back the viewer, the control with the page, while DataviewerForm is the window
  // around it, which carries the caption.
  auto* window = dynamic_cast<TkvForm*>(page->DataviewerForm);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->Caption(), U16(std::to_string(page->ID)) + u", Order page");
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(page->Execute(nullptr), viewer);

  // Into a parent: docked, filling it, without a border.
  TPanel parent(nullptr);
  parent.SetBounds(0, 0, 400, 300);
  EXPECT_EQ(entry->Execute(&parent), entryForm);
  EXPECT_EQ(entryForm->Parent(), &parent);
  EXPECT_EQ(entryForm->Align(), alClient);
  // The form is taken out before the panel, a local, is destroyed: the resource owns the form, and
  // a parent widget deletes its children with itself.
  entryForm->SetParent(nullptr);
}

TEST_F(BusinessObjectViews, AResourceLinkRunsForTheViewersRecord) {
  // Declared before the viewer that stands in it, since locals are destroyed in reverse order and
  // the viewer has to go first.
  TkvForm holder(nullptr, u"Holder");
  TkvDataviewer viewer(&holder, u"Links", alClient, ditImagesDB);
  viewer.SetTableName(u"Orders");
  viewer.SetID(1);
  // The link names resource 12 and the viewer supplies the record: its ID 1 replaces the %d, so
  // the SQL ends in "ID = 1" and one order is listed.
  viewer.URLClick(u"ResourcesID=12");
  TkvResource* linked = ResourceByID(12);
  EXPECT_EQ(linked->ResName, u"Order by link");
  auto* form = dynamic_cast<TkvListGridForm*>(linked->GridForm);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->SQLStr(), u"SELECT ID, Name FROM Orders WHERE ID = 1");
  EXPECT_EQ(form->Grid->Q()->RecordCount(), 1);
  // Running the resource also leaves a line in the edit history, its change type made up of the
  // resource's type and name. The count of 1 shows that one click writes it once.
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM EditHistory WHERE LinkTable = 'Resources' AND LinkID = 12 AND ChangeType = "
                 u"'Grid Order by link'"),
            std::vector<std::u16string>{u"1"});
}

TEST_F(BusinessObjectViews, SearchesListTheirRecordsInTheSearchForm) {
  TkvBusinessObject* people = BusinessObjectByName(u"People", false);
  ASSERT_NE(people, nullptr);
  // The search ignores case and takes the apostrophe as text, so the lower-case name finds both
  // records.
  people->ExecuteTextSearch(u"o'brien");
  TkvBOSearchForm* form = people->SearchForm();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Count(), 2);
  auto* window = dynamic_cast<TkvSearchableListForm*>(Screen()->Forms(Screen()->FormCount() - 1));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->Caption(), u"RECORD Search: People ... searching on \"o'brien\"");
  EXPECT_EQ(window->IniName, u"PeopleSearchableListForm");
  EXPECT_TRUE(window->isVisible());
  ASSERT_EQ(window->SearchableList->Count(), 2);
  EXPECT_EQ(window->SearchableList->Strings(0), u"Pat O'Brien");
  // The pick: chosen without opening the record; "Open" hidden meanwhile.
  bool openHidden = false;
  // PickID runs the window modally, so the reply is scripted beforehand. The handler notes whether
  // "Open" is hidden while the window is up, as it is back by the time PickID returns. A form of
  // another class is cancelled, so that the call still ends.
  Answers.Expect(TModalKind::Form, u"RECORD Search", [&](TModalRequest& r) {
    auto* f = dynamic_cast<TkvSearchableListForm*>(r.Form);
    if (f == nullptr) return Answered(mrCancel);
    openHidden = f->tbOpen != nullptr && !f->tbOpen->Visible();
    f->SearchableList->SetItemIndex(2);  // after the blank head line: Ada, Bob
    return Answered(mrOk);
  });
  const int32_t before = people->GetID();
  const int32_t picked = people->PickID();
  EXPECT_TRUE(openHidden);
  EXPECT_TRUE(window->tbOpen->Visible());
  EXPECT_EQ(people->GetID(), before) << "a pick opens nothing";
  EXPECT_EQ(Rows(u"SELECT FullName FROM People WHERE ID = " + U16(std::to_string(picked))),
            std::vector<std::u16string>{u"Bob O'Neil"})
      << "the second line of the list script's rows";
}

// ---- The search grid ----

// The grid toolbar's button of that caption (nullptr: none).
std::vector<TToolButton*> ToolbarButtons(TkvDataGrid* aGrid, const std::u16string& aCaption) {
  // findChildren searches at every depth and finds hidden buttons too; the cast leaves out buttons
  // of other classes, which have no Caption to ask for.
  std::vector<TToolButton*> out;
  for (QToolButton* q : aGrid->Toolbar->findChildren<QToolButton*>())
    if (auto* b = dynamic_cast<TToolButton*>(q); b != nullptr && b->Caption() == aCaption) out.push_back(b);
  return out;
}

TToolButton* ToolbarButton(TkvDataGrid* aGrid, const std::u16string& aCaption) {
  std::vector<TToolButton*> found = ToolbarButtons(aGrid, aCaption);
  return found.empty() ? nullptr : found[0];
}

// Hidden pages count as well, so 0 means that the page is gone and not just out of sight.
int32_t PagesCaptioned(TkvPageControl* aPages, const std::u16string& aCaption) {
  int32_t n = 0;
  for (int32_t i = 0; i < aPages->PageCount(); ++i)
    if (aPages->Pages(i)->Caption() == aCaption) ++n;
  return n;
}

class SearchViewGrids : public BusinessObjectViews {
 protected:
  std::vector<std::u16string> MoreResources() override {
    std::vector<std::u16string> s = BusinessObjectViews::MoreResources();
    // The three searches cover one match, all lines and a failure: "Many" keeps 1 of the 2 lines,
    // "Every" keeps both, and "Broken" names a column the table lacks, so its query cannot open.
    s.push_back(u"INSERT INTO Searches (Name, Description, SQLStr, LinkTable) VALUES ('Many', 'more than three', "
                u"'WHERE Qty > 3', 'OrderLines')");
    s.push_back(u"INSERT INTO Searches (Name, Description, SQLStr, LinkTable) VALUES ('Every', 'all lines', '', "
                u"'OrderLines')");
    s.push_back(u"INSERT INTO Searches (Name, Description, SQLStr, LinkTable) VALUES ('Broken', 'no such column', "
                u"'WHERE NoSuchColumn > 3', 'OrderLines')");
    return s;
  }
  void SetUp() override {
    // The pause is one setting shared by the tests of the process, so TearDown puts 2000 back for
    // those that follow.
    ViewGridEmptyPauseMs() = 0;
    BusinessObjectViews::SetUp();
  }
  void TearDown() override {
    UninstallBusinessObjectViews();  // the grids go before the main window
    // Tools is nullptr in a test without a main window, and deleting that does nothing. Clearing
    // the main window afterwards lets the next test start without one, which the first test below
    // asserts.
    delete Tools;
    Tools = nullptr;
    SetMainApp(nullptr);
    ViewGridEmptyPauseMs() = 2000;
    // The base class uninstalls the views a second time, so that call has to bear being repeated.
    BusinessObjectViews::TearDown();
  }
  TkvBusinessObject* Lines() { return BusinessObjectByName(u"OrderLines", false); }
  TkvMainAppToolsForm* Tools = nullptr;
};

TEST_F(SearchViewGrids, WithoutAMainWindowASavedSearchShowsInAViewGridWindowOfItsOwn) {
  ASSERT_EQ(MainApp(), nullptr);
  TkvBusinessObject* lines = Lines();
  ASSERT_NE(lines, nullptr);
  // Counted beforehand, so that one more form later means the view's window and nothing else.
  const int32_t forms = Screen()->FormCount();
  ASSERT_TRUE(lines->ShowGrid(u"Many"));
  TkvBOViewGrid* grid = SearchViewGrid(u"OrderLines");
  ASSERT_NE(grid, nullptr);
  TForm* window = SearchViewGridWindow(u"OrderLines");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(grid->Parent(), window);
  EXPECT_EQ(grid->Align(), alClient);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->Caption(), u"OrderLines");
  EXPECT_EQ(window->width(), Screen()->Width() * 2 / 3);
  ASSERT_TRUE(grid->Q()->Active());
  EXPECT_EQ(grid->Q()->RecordCount(), 1);
  EXPECT_EQ(grid->Toolbar->Title(), u"OrderLines - Many. 1 records. ");
  EXPECT_FALSE(lines->GridVisible()) << "no main window, no page";
  EXPECT_EQ(Screen()->FormCount(), forms + 1) << "no data-layer grid window besides";
  // "&Close" closes the window; the next search shows the same grid again.
  TToolButton* close = ToolbarButton(grid, u"&Close");
  ASSERT_NE(close, nullptr);
  close->Click();
  EXPECT_FALSE(window->isVisible());
  ASSERT_TRUE(lines->ShowGrid(u"Every"));
  EXPECT_EQ(SearchViewGrid(u"OrderLines"), grid);
  EXPECT_EQ(SearchViewGridWindow(u"OrderLines"), window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(grid->Q()->RecordCount(), 2);
  EXPECT_EQ(Screen()->FormCount(), forms + 1);
  // A search whose query does not open answers False; run by its texts it
  // also says so.
  EXPECT_FALSE(lines->ShowGrid(u"Broken"));
  // Emptied so that the message found afterwards can only come from the second call.
  Dialogs.TimedMessages.clear();
  EXPECT_FALSE(lines->ShowGrid(u"Broken", u"WHERE NoSuchColumn > 3", u"", 0));
  EXPECT_NE(std::find(Dialogs.TimedMessages.begin(), Dialogs.TimedMessages.end(),
                      u"SQLStr for View \"Broken\" badly formated. ERR uEntities 1618"),
            Dialogs.TimedMessages.end());
}

TEST_F(SearchViewGrids, WithAMainWindowASavedSearchShowsInAPageOfItsPageControl) {
  // A grid shown before the main window came moves to its page.
  ASSERT_TRUE(Lines()->ShowGrid(u"Every"));
  // Without a main window the grid first stands in a window of its own; the next search has to
  // move it and drop that window.
  ASSERT_NE(SearchViewGridWindow(u"OrderLines"), nullptr);
  Tools = new TkvMainAppToolsForm(nullptr);
  SetMainApp(Tools);
  // The page that "&Close" goes back to has to exist first.
  Tools->PageControl->AddTab(u"System Entities", nullptr, -1, clNone, false);
  Tools->Show();
  ASSERT_TRUE(Lines()->ShowGrid(u"Many"));
  EXPECT_EQ(SearchViewGridWindow(u"OrderLines"), nullptr);
  TkvBOViewGrid* grid = SearchViewGrid(u"OrderLines");
  ASSERT_NE(grid, nullptr);
  TkvPageControl* pages = Tools->PageControl;
  ASSERT_EQ(PagesCaptioned(pages, u"OrderLines"), 1);
  TTabSheet* page = pages->ActivePage();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->Caption(), u"OrderLines");
  EXPECT_EQ(grid->Parent(), page);
  EXPECT_EQ(page->ImageIndex(), 15) << "the object's image";
  EXPECT_TRUE(dynamic_cast<TkvTabSheet*>(page)->Closeable);
  EXPECT_TRUE(grid->isVisible());
  ASSERT_TRUE(grid->Q()->Active());
  EXPECT_EQ(grid->Q()->RecordCount(), 1);
  EXPECT_EQ(grid->Toolbar->Title(), u"OrderLines - Many. 1 records. ");
  EXPECT_TRUE(Lines()->GridVisible());
  // "&Close" returns to "System Entities"; the next search shows the same
  // page and grid again.
  TToolButton* close = ToolbarButton(grid, u"&Close");
  ASSERT_NE(close, nullptr);
  close->Click();
  EXPECT_EQ(pages->ActivePage()->Caption(), u"System Entities");
  // Closing hides the page without freeing it, so page and grid may be compared with what the next
  // search shows.
  EXPECT_FALSE(page->TabVisible());
  ASSERT_TRUE(Lines()->ShowGrid(u"Every"));
  EXPECT_EQ(SearchViewGrid(u"OrderLines"), grid);
  EXPECT_EQ(PagesCaptioned(pages, u"OrderLines"), 1);
  EXPECT_EQ(pages->ActivePage(), page);
  EXPECT_TRUE(page->TabVisible());
  EXPECT_EQ(grid->Q()->RecordCount(), 2);
  EXPECT_EQ(ToolbarButtons(grid, u"&Close").size(), 1u) << "one close button however often the page comes back";
  // A disconnect frees the grid with its page.
  DBObject()->Disconnect();
  // After the disconnect the pointers grid and page lead to freed objects, so the checks look both
  // up afresh by name.
  EXPECT_EQ(SearchViewGrid(u"OrderLines"), nullptr);
  EXPECT_EQ(PagesCaptioned(pages, u"OrderLines"), 0);
}

}  // namespace

}  // namespace uBusinessObjectViews_test
