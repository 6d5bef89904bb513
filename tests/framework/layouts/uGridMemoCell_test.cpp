// A double click on a memo cell of the data grid opens the memo window on
// that field of the grid's query; other cells do not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/forms/uFrameworkForms.h"
#include "framework/layouts/uGrids.h"
#include "platform/gui/zqbguiapp.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

class GridMemoCell : public kvtest::TFrameworkFixture {
 protected:
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE Letters (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20), Body CLOB)",
            u"INSERT INTO Letters VALUES (1, 'First', 'Dear reader')",
            u"INSERT INTO Letters VALUES (2, 'Second', 'Second letter')"};
  }
  void SetUp() override {
    TFrameworkFixture::SetUp();
    Form.SetBounds(0, 0, 600, 300);
    SetMainForm(&Form);
  }
  void TearDown() override {
    TkvMemoForm::ReleaseMemoForm();
    SetMainForm(nullptr);
    TFrameworkFixture::TearDown();
  }
  TForm Form{nullptr};
};

TEST_F(GridMemoCell, MemoCellOpensTheMemoWindowOnItsField) {
  auto* g = new TkvDataGrid(&Form);
  g->SetIniName(u"Letters");
  g->SetSQLStr(u"SELECT ID, Name, Body FROM Letters ORDER BY ID");
  ASSERT_TRUE(g->Q()->Active());
  g->Q()->Next();
  // The memo column: the window shows that record's text.
  g->DoubleClickCell(1, 2);
  TkvMemoForm* memo = TkvMemoForm::Global();
  EXPECT_TRUE(memo->Visible());
  ASSERT_NE(memo->Field(), nullptr);
  EXPECT_EQ(memo->Field()->FieldName(), u"Body");
  EXPECT_EQ(memo->MemoContent(), u"Second letter");
  memo->tbCloseClick(nullptr);
  EXPECT_EQ(memo->Field(), nullptr);
}

}  // namespace
