// The utility's "Connect" on an application database: after the log-on the
// business objects of the user's level exist behind the data layer's hooks
// and self-test services, the resources cache serves the grid windows, a
// data viewer's "ResourcesID=" link runs its resource; "Disconnect All" and
// the window's end free them.
#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

#include "framework/layouts/uBusObjForms.h"
#include "framework/layouts/uGridForms.h"
#include "framework/views/uBusinessObjectViews.h"
#include "framework/views/uDataviewers.h"
#include "framework/views/uImageResources.h"
#include "platform/core/zqbclassregistry.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbstdctrls.h"
#include "tests/framework/business/ukvbusinessworld.h"
#include "tests/utility/ukvutilitysessions.h"
#include "utility/uDBManagementUtility.h"

namespace {

using namespace kvtest;

class ConnectBusinessObjects : public TBusinessWorld {
 protected:
  std::vector<std::u16string> MoreResources() override {
    return {Resource(u"Order list", u"Entity", u"Grid", 0, u"Orders", u"SELECT ID, Name FROM Orders ORDER BY ID")};
  }
  void SetUp() override {
    TBusinessWorld::SetUp();
    RegisterRecordingWindows();
    InstallImageResources();
    WriteRegistrySession(u"Alpha", U16(Path("config")), u"app", u"", 12010, kAdmin);
    // The fixture's own connection goes: the window connects.
    ReleaseBusinessObjects();
    SetBusinessObjectHooks(nullptr);
    DBObject()->Disconnect();
  }
  void TearDown() override {
    Window.reset();
    UninstallBusinessObjectViews();
    TBusinessWorld::TearDown();
  }
  std::unique_ptr<TfrmDBManagementUtility> Window;
};

TEST_F(ConnectBusinessObjects, TheObjectsComeWithTheLogOnAndGoWithTheDisconnect) {
  ASSERT_EQ(BusinessObjectHooks(), nullptr);
  Window = std::make_unique<TfrmDBManagementUtility>(nullptr);
  Window->Show();
  Window->cmbSessionsList->SetText(u"Alpha");
  Window->cmbSessionsListChange();
  Dialogs.LogOns.push_back({u"Ada Smith", u"ada pw"});
  Window->btnConnectClick();
  ASSERT_TRUE(DBConnected);
  ASSERT_TRUE(Dialogs.LogOns.empty());
  // The user's (level 50) objects behind the hooks and the self tests.
  ASSERT_NE(BusinessObjectHooks(), nullptr);
  EXPECT_TRUE(BusinessObjectHooks()->Exists(u"Orders"));
  EXPECT_FALSE(BusinessObjectHooks()->Exists(u"Secrets"));
  ASSERT_NE(SelfTestServices(), nullptr);
  EXPECT_NE(SelfTestServices()->BusinessObjectByName(u"Orders"), nullptr);
  // The grid windows read their resources from the cache.
  const TkvGridResource r = GridResourceByName(u"Order list");
  EXPECT_TRUE(r.Populated);
  EXPECT_TRUE(ResourcesQueryExists());
  EXPECT_EQ(ResourceByName(u"Order list")->ID, r.ID);

  // A data viewer's link runs the resource: its grid window opens.
  OpenViewerLink(u"ResourcesID=" + U16(std::to_string(r.ID)), u"Orders", 1);
  auto* grid = dynamic_cast<TkvListGridForm*>(ResourceByID(r.ID)->GridForm);
  ASSERT_NE(grid, nullptr);
  EXPECT_TRUE(grid->isVisible());
  EXPECT_EQ(grid->Caption(), U16(std::to_string(r.ID)) + u", Order list");
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM EditHistory WHERE LinkTable = 'Resources' AND ChangeType = 'Grid Order list'"),
            std::vector<std::u16string>{u"1"});

  // A record opens in the business-object window the utility installs (the
  // shared world's recording windows set aside).
  UnregisterRecordingWindows();
  ASSERT_TRUE(FindClassMaker(u"uFrameworkForms.TkvFrameworkForm"));
  BusinessObjectHooks()->OpenRecord(u"Orders", 1);
  TkvBusObjDBLayoutForm* record = BusObjFormOf(BusinessObjectByName(u"Orders", false));
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(record->isVisible());
  EXPECT_EQ(BusinessObjectByName(u"Orders", false)->GetID(), 1);

  Window->DisconnectAllClick();
  EXPECT_FALSE(FindClassMaker(u"uFrameworkForms.TkvFrameworkForm"));
  EXPECT_EQ(BusinessObjectHooks(), nullptr);
  EXPECT_EQ(SelfTestServices(), nullptr);
  EXPECT_EQ(BusinessObjects()->Count(), 0);
  EXPECT_FALSE(ResourcesQueryExists());
}

}  // namespace
