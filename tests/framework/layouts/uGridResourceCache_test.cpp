// The grid windows' resources from the business objects' resource cache:
// each resource read once.
#include <gtest/gtest.h>

#include "framework/layouts/uGridForms.h"
#include "tests/framework/business/ukvbusinessworld.h"

namespace {

using namespace kvtest;

class GridResourceCache : public TBusinessWorld {
 protected:
  std::vector<std::u16string> MoreResources() override {
    return {Resource(u"Quick Lines", u"Record", u"Rapid Entry Grid", 0, u"Orders", u"SELECT * FROM OrderLines",
                     u"", u"Orders"),
            Resource(u"Hidden Grid", u"Entity", u"Grid", 60, u"Orders")};
  }
  void TearDown() override {
    SetGridResourceLookup({});
    TBusinessWorld::TearDown();
  }
  int32_t IDOf(const std::u16string& Name) {
    return std::stoi(ZQBToUtf8(Rows(u"SELECT ID FROM Resources WHERE Name = '" + Name + u"'")[0]));
  }
};

TEST_F(GridResourceCache, TheCacheServesTheGridWindowsOnceMade) {
  const int32_t id = IDOf(u"Quick Lines");
  // No cache yet: the row is read each time.
  Exec(u"UPDATE Resources SET SQLStr = 'SELECT 1' WHERE Name = 'Quick Lines'");
  EXPECT_EQ(GridResourceByID(id).SQLStr, u"SELECT 1");
  // The business objects make the cache: it serves from then on.
  BuildObjects();
  EXPECT_TRUE(ResourcesQueryExists());
  TkvGridResource r = GridResourceByID(id);
  ASSERT_TRUE(r.Populated);
  EXPECT_EQ(r.ResName, u"Quick Lines");
  EXPECT_EQ(r.TargetTable, u"Orders");
  EXPECT_EQ(r.ImageIndex, 186);
  Exec(u"UPDATE Resources SET SQLStr = 'SELECT 2' WHERE Name = 'Quick Lines'");
  EXPECT_EQ(GridResourceByID(id).SQLStr, u"SELECT 1") << "read once";
  EXPECT_EQ(GridResourceByName(u"Quick Lines").SQLStr, u"SELECT 1");
  // Above the user's level: not there.
  EXPECT_FALSE(GridResourceByID(IDOf(u"Hidden Grid")).Populated);
  EXPECT_FALSE(GridResourceByName(u"Hidden Grid").Populated);
}

TEST_F(GridResourceCache, InstalledAsTheLookup) {
  InstallResourceCacheLookup();
  const int32_t id = IDOf(u"Quick Lines");
  EXPECT_EQ(GridResourceByID(id).SQLStr, u"SELECT * FROM OrderLines");
  EXPECT_TRUE(ResourcesQueryExists()) << "the lookup makes the cache";
  EXPECT_FALSE(GridResourceByID(4711).Populated);
}

}  // namespace
