// The business objects' windows, offscreen on the shared fixture: a grid,
// rapid-entry and data-viewer resource each opens its real window (made
// once, reused, docked into a parent when given), a "ResourcesID=" link of a
// data viewer runs its resource for the viewer's record, and a business
// object's searches list their records in the searchable list window.
#include "framework/views/uBusinessObjectViews.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <string>
#include <vector>

#include "framework/business/uEntities.h"
#include "framework/forms/uListForms.h"
#include "framework/layouts/uGridForms.h"
#include "framework/views/uDataviewers.h"
#include "framework/views/uImageResources.h"
#include "platform/data/zqbdataset.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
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
    s.push_back(Resource(u"Order by link", u"Record", u"Grid", 0, u"Orders",
                         u"SELECT ID, Name FROM Orders WHERE ID = %d"));
    return s;
  }
  std::vector<std::u16string> MoreTables() override {
    std::vector<std::u16string> s = TBusinessWorld::MoreTables();
    s.push_back(u"INSERT INTO People (FullName, Password, SecurityLevelID) VALUES ('Pat O''Brien', 'x', 1)");
    s.push_back(u"INSERT INTO People (FullName, Password, SecurityLevelID) VALUES ('Sean O''Brien', 'x', 1)");
    return s;
  }
  void SetUp() override {
    TBusinessWorld::SetUp();
    RegisterRecordingWindows();
    InstallImageResources();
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
  EXPECT_EQ(gridForm->IniName, u"DataGridOrdergrid");
  EXPECT_EQ(gridForm->SQLStr(), u"SELECT ID, Name FROM Orders ORDER BY ID");
  EXPECT_EQ(gridForm->Grid->SaveID(), grid->ID);
  EXPECT_EQ(gridForm->width(), Screen()->Width() * 2 / 3);
  ASSERT_TRUE(gridForm->Grid->Q()->Active());
  EXPECT_EQ(gridForm->Grid->Q()->RecordCount(), 2);
  // A second run: the same window, the SQL read again.
  Exec(u"INSERT INTO Orders (Name) VALUES ('third')");
  EXPECT_EQ(grid->Execute(nullptr), gridForm);
  EXPECT_EQ(gridForm->Grid->Q()->RecordCount(), 3);

  TkvResource* entry = ResourceByName(u"Order entry");
  auto* entryForm = dynamic_cast<TkvRapidEntryGridForm*>(entry->Execute(nullptr));
  ASSERT_NE(entryForm, nullptr);
  EXPECT_EQ(entryForm->ResourceID(), entry->ID);
  EXPECT_TRUE(entryForm->isVisible());
  EXPECT_EQ(entryForm->Caption(), U16(std::to_string(entry->ID)) + u", Order entry");

  TkvResource* page = ResourceByName(u"Order page");
  page->SetVariableID(2);
  auto* viewer = dynamic_cast<TkvDataviewer*>(page->Execute(nullptr));
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->TableName(), u"Orders");
  EXPECT_NE(viewer->Content().find(u"closed"), std::u16string::npos);
  EXPECT_EQ(viewer->Content().find(u"first"), std::u16string::npos);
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
  entryForm->SetParent(nullptr);
}

TEST_F(BusinessObjectViews, AResourceLinkRunsForTheViewersRecord) {
  TkvForm holder(nullptr, u"Holder");
  TkvDataviewer viewer(&holder, u"Links", alClient, ditImagesDB);
  viewer.SetTableName(u"Orders");
  viewer.SetID(1);
  viewer.URLClick(u"ResourcesID=12");
  TkvResource* linked = ResourceByID(12);
  EXPECT_EQ(linked->ResName, u"Order by link");
  auto* form = dynamic_cast<TkvListGridForm*>(linked->GridForm);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->SQLStr(), u"SELECT ID, Name FROM Orders WHERE ID = 1");
  EXPECT_EQ(form->Grid->Q()->RecordCount(), 1);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM EditHistory WHERE LinkTable = 'Resources' AND LinkID = 12 AND ChangeType = "
                 u"'Grid Order by link'"),
            std::vector<std::u16string>{u"1"});
}

TEST_F(BusinessObjectViews, SearchesListTheirRecordsInTheSearchForm) {
  TkvBusinessObject* people = BusinessObjectByName(u"People", false);
  ASSERT_NE(people, nullptr);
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

}  // namespace

}  // namespace uBusinessObjectViews_test
