// A double click on a memo cell of the data grid opens the memo window on
// that field of the grid's query; other cells do not. A data layout's
// long-text editor opens the same window on its field.
#include <gtest/gtest.h>

#include <QTest>
#include <QTextCursor>

#include <string>
#include <vector>

#include "framework/controls/uLongTextEdits.h"
#include "framework/forms/uFrameworkForms.h"
#include "framework/layouts/uDataLayouts.h"
#include "framework/layouts/uGrids.h"
#include "framework/layouts/uLayoutControllers.h"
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

TEST_F(GridMemoCell, ADataLayoutsMemoOpensTheMemoWindowOnItsField) {
  InstallLayoutForms();
  TkvQuery q(nullptr);
  q.SQL()->SetText(u"SELECT ID, Name, Body FROM Letters ORDER BY ID");
  q.SetRequestSensitive(true);
  q.Open();
  auto* l = new TkvDBLayout(&Form, &q, u"Letters");
  l->LoadSettings();
  auto* body = dynamic_cast<TkvDBCLOBEditor*>(l->FindControlByFieldName(u"Body"));
  ASSERT_NE(body, nullptr);
  q.Next();
  l->MemoClick(body);
  TkvMemoForm* memo = TkvMemoForm::Global();
  EXPECT_TRUE(memo->Visible());
  ASSERT_NE(memo->Field(), nullptr);
  EXPECT_EQ(memo->Field()->FieldName(), u"Body");
  EXPECT_EQ(memo->MemoContent(), u"Second letter");
  EXPECT_TRUE(memo->tbPost->Visible());
  // Typed and posted in the window: the layout's editor shows it too.
  memo->Memo->setFocus();
  memo->Memo->moveCursor(QTextCursor::End);
  QTest::keyClicks(memo->Memo, ", again");
  memo->PostClick(nullptr);
  EXPECT_EQ(q.FieldByName(u"Body")->AsString(), u"Second letter, again");
  EXPECT_EQ(body->Text(), u"Second letter, again");
  memo->tbCloseClick(nullptr);
  delete l;
}

}  // namespace
