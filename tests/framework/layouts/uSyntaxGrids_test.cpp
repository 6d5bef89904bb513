// The SQL editor's docked raw-data grid on the shared fixture database,
// offscreen: the framework's data grid under the editor, in the editor's
// parent, showing the query's rows, made once.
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
#include "tests/support/ukvframeworkfixture.h"

namespace {

class SyntaxDockedGrid : public kvtest::TFrameworkFixture {
 protected:
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE Notes (" + kvtest::FirstIDOne() + u", Title VARCHAR(60), PRIMARY KEY (ID))",
            u"INSERT INTO Notes (Title) VALUES ('a')", u"INSERT INTO Notes (Title) VALUES ('b')",
            u"INSERT INTO Notes (Title) VALUES ('c')"};
  }
  void TearDown() override {
    SetDockedDataGridMaker(nullptr);
    kvtest::TFrameworkFixture::TearDown();
  }
};

TEST_F(SyntaxDockedGrid, TheDataGridShowsTheRowsUnderTheEditor) {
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
  EXPECT_EQ(grid->Parent(), page.get());
  EXPECT_EQ(grid->Align(), alBottom);
  EXPECT_EQ(grid->DataSet(), edit->LocalQ);
  EXPECT_TRUE(edit->LocalQ->Active());
  EXPECT_EQ(edit->LocalQ->RecordCount(), 3);
  ASSERT_NE(edit->Splitter, nullptr);
  EXPECT_EQ(edit->Splitter->Parent(), page.get());
  // Again: the same grid with the new rows.
  edit->SetText(u"SELECT ID FROM Notes WHERE ID > 1");
  edit->ShowDataGridClick(edit);
  EXPECT_EQ(edit->DockedGrid->Control(), grid);
  EXPECT_EQ(edit->LocalQ->RecordCount(), 2);
  page->Show();
  EXPECT_LE(edit->Top() + edit->Height(), edit->Splitter->Top()) << grid->Top() << " " << grid->Height() << " " << page->Height() << " " << edit->Splitter->Top();
  EXPECT_LE(edit->Splitter->Top() + edit->Splitter->Height(), grid->Top());
  EXPECT_EQ(grid->Top() + grid->Height(), page->ClientHeight());
  edit->CloseQueryAndGrid();
  EXPECT_FALSE(edit->LocalQ->Active());
}

}  // namespace
