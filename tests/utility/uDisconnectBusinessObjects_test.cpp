// The utility's "Disconnect All" with business objects open: each object on
// a record closes first, its unposted change asked about.
#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

#include "platform/gui/zqbguiapp.h"
#include "tests/framework/business/ukvbusinessworld.h"
#include "utility/uDBManagementUtility.h"

namespace {

using namespace kvtest;

// The window is a member rather than a local so that TearDown can destroy it even when an ASSERT
// has left the test body early.
class DisconnectBusinessObjects : public TBusinessWorld {
 protected:
  // The window goes before the base fixture is torn down, because it was opened on what that
  // fixture set up.
  void TearDown() override {
    Window.reset();
    TBusinessWorld::TearDown();
  }
  std::unique_ptr<TfrmDBManagementUtility> Window;
};

TEST_F(DisconnectBusinessObjects, AnOpenOrderClosesFirstItsChangeAskedAbout) {
  Exec(u"INSERT INTO Orders (Name) VALUES ('third')");
  // The second round relies on the first: Yes stores "kept", then "dropped" is typed and refused,
  // so the record must still read "kept".
  for (bool save : {true, false}) {
    Window = std::make_unique<TfrmDBManagementUtility>(nullptr);
    Window->Show();
    if (!DBConnected) ConnectLocal();
    if (DBObject()->AuthorID() == 0) {
      Dialogs.LogOns.push_back({u"Ada Smith", u"ada pw"});
      ASSERT_TRUE(DBObject()->LogOn());
    }
    BuildObjects();
    TkvBusinessObject* orders = BO(u"Orders");
    ASSERT_NE(orders, nullptr);
    orders->SetID(3);
    orders->StartEditing();
    ASSERT_EQ(orders->State(), dsEdit);
    orders->FieldByName(u"Name")->SetValue(Variant(std::u16string(save ? u"kept" : u"dropped")));
    Dialogs.Questions = {{u"Save the changes to \"Order ", save}};
    Window->DisconnectAllClick();
    EXPECT_TRUE(Dialogs.Questions.empty());
    EXPECT_FALSE(DBConnected);
    EXPECT_EQ(BusinessObjects()->Count(), 0) << "the objects went with the connection";
    EXPECT_EQ(BusinessObjectHooks(), nullptr);
    Window.reset();
    // Disconnect All closed the connection, so the check needs a new one, which the next round
    // then finds open.
    ConnectLocal();
    EXPECT_EQ(Rows(u"SELECT Name FROM Orders WHERE ID = 3"), std::vector<std::u16string>{u"kept"})
        << "saved in the first round, left as it was in the second";
  }
}

}  // namespace
