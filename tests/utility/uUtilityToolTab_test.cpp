// The utility's window as a framework main window's "DB Utility" tool page:
// the maker the utility installs makes it for that kind only, and the page
// holds it hosted (no picker, the tree filled from the open database), made
// once however often the page is asked for.
#include <gtest/gtest.h>

#include <QTest>

#include <memory>

#include "framework/forms/uFrameworkForms.h"
#include "framework/forms/uTreeForms.h"
#include "platform/gui/zqbguiapp.h"
#include "tests/support/ukvframeworkfixture.h"
#include "utility/frmCSVImportUtility.h"
#include "utility/uDBManagementUtility.h"

namespace {

class UtilityToolTab : public kvtest::TFrameworkFixture {
 protected:
  void TearDown() override {
    SetMainApp(nullptr);
    Tools.reset();
    NeighbourWindows() = TkvNeighbourWindows();
    kvtest::TFrameworkFixture::TearDown();
  }
  std::unique_ptr<TkvMainAppToolsForm> Tools;
};

TEST_F(UtilityToolTab, TheDBUtilityPageHoldsTheUtilityHosted) {
  NeighbourWindows() = TkvNeighbourWindows();
  InstallUtilityWindows();
  Tools = std::make_unique<TkvMainAppToolsForm>(nullptr);
  Tools->SetBounds(0, 0, 1000, 700);
  Tools->Show();
  SetMainApp(Tools.get());
  MainApp()->ShowDBUtility(false);
  auto* utility = dynamic_cast<TfrmDBManagementUtility*>(Tools->DBUtilityForm);
  ASSERT_NE(utility, nullptr);
  TTabSheet* page = Tools->PageControl->PageByCaption(u"DB Utility");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(utility->Parent(), page);
  EXPECT_TRUE(utility->Hosted());
  EXPECT_FALSE(utility->pnlDBPicker->Visible());
  EXPECT_EQ(utility->DatabaseName(), u"app");
  MainApp()->ShowDBUtility(false);
  EXPECT_EQ(Tools->DBUtilityForm, utility);
  EXPECT_EQ(Tools->PageControl->PageCount(), 1);
  EXPECT_EQ(Tools->PageControl->ActivePage(), page);
}

TEST_F(UtilityToolTab, TheCSVUtilityOpensInItsPage) {
  NeighbourWindows() = TkvNeighbourWindows();
  InstallUtilityWindows();
  Tools = std::make_unique<TkvMainAppToolsForm>(nullptr);
  Tools->SetBounds(0, 0, 1000, 700);
  Tools->Show();
  SetMainApp(Tools.get());
  Dialogs.Questions.push_back({u"Open utility allowing data to be imported into the database from CSV Files.", true});
  MainApp()->ShowCSVImportUtility();
  auto* csv = dynamic_cast<TfrmCSVImportUtility*>(Tools->CSVImportForm);
  ASSERT_NE(csv, nullptr);
  TTabSheet* page = Tools->PageControl->PageByCaption(u"CSV Import Utility");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(csv->Parent(), page);
  EXPECT_EQ(Tools->PageControl->ActivePage(), page);
}

}  // namespace
