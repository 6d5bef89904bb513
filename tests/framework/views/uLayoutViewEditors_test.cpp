// The HTML editors the business-object layout places for columns described
// as HTML, once the views install their makers: read-only below the level
// the description gives (100 without one), bound to the column.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/data/uLiveQuery.h"
#include "framework/layouts/uDataLayouts.h"
#include "framework/views/uHTMLEditors.h"
#include "framework/views/uLayoutViewEditors.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

class LayoutViewEditors : public kvtest::TFrameworkFixture {
 protected:
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE Pages (" + kvtest::FirstIDOne() +
                u", Title VARCHAR(40), Body CLOB DESCRIPTION 'Content=Html', Draft CLOB DESCRIPTION "
                u"'DisplayFormat=Html\r[Properties]\rSecurityLevelEdit=2\rUseDBImages=1', PRIMARY KEY (ID))",
            u"INSERT INTO Pages (Title, Body, Draft) VALUES ('Home', '<p>Welcome</p>', '<p>Soon</p>')"};
  }
  void TearDown() override {
    Owner.reset();
    SetLayoutViewEditors({});
    kvtest::TFrameworkFixture::TearDown();
  }
  std::unique_ptr<TComponent> Owner = std::make_unique<TComponent>(nullptr);
};

TEST_F(LayoutViewEditors, HtmlColumnsGetTheHtmlEditorLockedBelowTheirLevel) {
  InstallLayoutViewEditors();
  auto* q = new TkvLiveQuery(Owner.get(), u"Pages");
  q->SetID(1);
  auto* l = new TkvBusObjDBLayout(Owner.get(), u"Pages");
  l->SetDataset(q);
  // Ada's level is 3: below the default 100, not below 2.
  struct TCase {
    const char16_t* Field;
    bool ReadOnly, DBImages;
    const char16_t* Text;
  } cases[] = {{u"Body", true, false, u"Welcome"}, {u"Draft", false, true, u"Soon"}};
  for (const TCase& c : cases) {
    auto* editor = dynamic_cast<TkvDBHtmlEditor*>(l->FindControlByFieldName(c.Field));
    ASSERT_NE(editor, nullptr) << kvtest::U8(c.Field);
    EXPECT_EQ(editor->ReadOnly(), c.ReadOnly) << kvtest::U8(c.Field);
    EXPECT_EQ(editor->UseDBImages(), c.DBImages) << kvtest::U8(c.Field);
    EXPECT_EQ(editor->DataField(), c.Field);
    EXPECT_EQ(editor->Text(), c.Text) << kvtest::U8(c.Field);
    EXPECT_EQ(editor->Height(), 50);
  }
  // Without the views' maker the column cannot get its editor: the pass
  // ends with the message.
  SetLayoutViewEditors({});
  auto* again = new TkvBusObjDBLayout(Owner.get(), u"Pages");
  try {
    again->SetDataset(q);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Unable to create Viewer / Editor for HTML-formatted content.");
  }
}

}  // namespace
