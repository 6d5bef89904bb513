// The SQL editor's docked raw-data grid on the shared fixture database,
// offscreen: the framework's data grid under the editor, in the editor's
// parent, showing the query's rows, made once, its quick filter on them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uEditControls.h"
#include "framework/controls/uGUISubClasses.h"
#include "framework/data/uDB.h"
#include "framework/layouts/uGrids.h"
#include "framework/layouts/uSyntaxGrids.h"
#include "platform/data/zqbdataset.h"
#include "platform/gui/zqbqtconvert.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

class SyntaxDockedGrid : public kvtest::TFrameworkFixture {
 protected:
  // The IDs are generated from 1 in the order of the inserts, so a, b and c are 1, 2 and 3. The
  // statements and the filter in the tests count on that.
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE Notes (" + kvtest::FirstIDOne() + u", Title VARCHAR(60), PRIMARY KEY (ID))",
            u"INSERT INTO Notes (Title) VALUES ('a')", u"INSERT INTO Notes (Title) VALUES ('b')",
            u"INSERT INTO Notes (Title) VALUES ('c')"};
  }
  void TearDown() override {
    // The maker is global, so it is taken out again to keep later tests from getting this grid.
    SetDockedDataGridMaker(nullptr);
    kvtest::TFrameworkFixture::TearDown();
  }
};

TEST_F(SyntaxDockedGrid, TheDataGridShowsTheRowsUnderTheEditor) {
  // Has to come before ShowDataGridClick, which gets its grid from the installed maker.
  InstallDockedDataGrid();
  auto page = std::make_unique<TForm>(nullptr);
  page->SetBounds(0, 0, 600, 500);
  // Owned by the page, which deletes it; the test must not.
  auto* edit = new TkvSyntaxEdit(page.get(), stSQL);
  edit->SetAlign(alClient);
  edit->ShowGridInParent = true;
  edit->AddExecuteAndSave();
  edit->SetText(u"SELECT ID, Title FROM Notes");
  edit->ShowDataGridClick(edit);
  ASSERT_NE(edit->DockedGrid, nullptr);
  auto* grid = dynamic_cast<TkvDataGrid*>(edit->DockedGrid->Control());
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->Parent(), page.get());
  EXPECT_EQ(grid->Align(), alBottom);
  // The grid has no query of its own but shows the editor's, so running a new statement or closing
  // LocalQ changes what it displays.
  EXPECT_EQ(grid->DataSet(), edit->LocalQ);
  EXPECT_TRUE(edit->LocalQ->Active());
  EXPECT_EQ(edit->LocalQ->RecordCount(), 3);
  ASSERT_NE(edit->Splitter, nullptr);
  EXPECT_EQ(edit->Splitter->Parent(), page.get());
  // Again: the same grid with the new rows.
  edit->SetText(u"SELECT ID FROM Notes WHERE ID > 1");
  edit->ShowDataGridClick(edit);
  EXPECT_EQ(edit->DockedGrid->Control(), grid);
  // ID > 1 leaves 2 and 3.
  EXPECT_EQ(edit->LocalQ->RecordCount(), 2);
  // The positions are compared after showing, when the aligned controls have been laid out: editor
  // on top, splitter below it, grid down to the page's edge.
  page->Show();
  EXPECT_LE(edit->Top() + edit->Height(), edit->Splitter->Top()) << grid->Top() << " " << grid->Height() << " " << page->Height() << " " << edit->Splitter->Top();
  EXPECT_LE(edit->Splitter->Top() + edit->Splitter->Height(), grid->Top());
  EXPECT_EQ(grid->Top() + grid->Height(), page->ClientHeight());
  edit->CloseQueryAndGrid();
  EXPECT_FALSE(edit->LocalQ->Active());
}

TEST_F(SyntaxDockedGrid, TheQuickFilterFiltersTheResultUnderTheEditor) {
  InstallDockedDataGrid();
  auto page = std::make_unique<TForm>(nullptr);
  page->SetBounds(0, 0, 600, 500);
  auto* edit = new TkvSyntaxEdit(page.get(), stSQL);
  edit->SetAlign(alClient);
  edit->ShowGridInParent = true;
  edit->AddExecuteAndSave();
  edit->SetText(u"SELECT ID, Title FROM Notes");
  edit->ShowDataGridClick(edit);
  ASSERT_NE(edit->DockedGrid, nullptr);
  auto* grid = dynamic_cast<TkvDataGrid*>(edit->DockedGrid->Control());
  ASSERT_NE(grid, nullptr);
  TkvFilterEditPanel* filter = grid->FilterEditPanel;
  ASSERT_NE(filter, nullptr);
  // Reads what the view displays and not the dataset, so a filter that never reaches the grid is
  // noticed. Column 1 is Title only while the statement selects ID first.
  auto shown = [&] {
    std::vector<std::u16string> titles;
    TGridView* v = grid->GridView();
    for (int r = 0; r < v->GroupModel()->rowCount(); ++r)
      titles.push_back(FromQString(v->GroupModel()->index(r, 1).data().toString()));
    return titles;
  };
  ASSERT_EQ(shown(), (std::vector<std::u16string>{u"a", u"b", u"c"}));
  filter->EditEnter();
  filter->SearchEdit->SetText(u"b");
  filter->RunSearch();
  EXPECT_TRUE(edit->LocalQ->Filtered());
  EXPECT_EQ(shown(), std::vector<std::u16string>{u"b"});
  filter->ClearSearch();
  EXPECT_EQ(shown(), (std::vector<std::u16string>{u"a", u"b", u"c"}));
  // A new statement: the box empty, every row of the new result, and the
  // filter over the new fields.
  filter->SearchEdit->SetText(u"c");
  filter->RunSearch();
  ASSERT_EQ(shown(), std::vector<std::u16string>{u"c"});
  // The columns change places and the row with ID 1 drops out, so a filter kept from the old
  // statement would show up in the checks below.
  edit->SetText(u"SELECT Title, ID FROM Notes WHERE ID > 1");
  edit->ShowDataGridClick(edit);
  EXPECT_EQ(filter->SearchEdit->Text(), u"");
  EXPECT_FALSE(edit->LocalQ->Filtered());
  EXPECT_EQ(grid->GridView()->GroupModel()->rowCount(), 2);
  // No title contains 3, so the match has to come from the ID column: row 3, whose title is c.
  // Title is column 0 in this statement.
  filter->SearchEdit->SetText(u"3");
  filter->RunSearch();
  ASSERT_EQ(grid->GridView()->GroupModel()->rowCount(), 1);
  EXPECT_EQ(grid->GridView()->GroupModel()->index(0, 0).data().toString(), "c");
  edit->CloseQueryAndGrid();
  EXPECT_FALSE(edit->LocalQ->Active());
  // The search for 3 was still on when the query was closed, so closing has to remove the filter
  // as well.
  EXPECT_FALSE(edit->LocalQ->Filtered());
}

}  // namespace
