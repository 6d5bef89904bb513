// ALTER TABLE at database level: the guards of BeginAlterTable and the
// catalogue's update bracket, which every way out of a refused or cancelled
// alteration closes again.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/foundation/zqberror.h"
#include "engine/local/tables/zqbcatalogmgr.h"
#include "engine/local/database/zqblocaldb.h"
#include "tests/engine/local/database/zqblocaldbworld.h"

namespace {

using zqblocaldbtest::TDatabaseSession;
using zqblocaldbtest::TDatabaseWorld;
using zqblocktest::U8;

struct TRaised {
  int32_t Code = 0;
  std::string Message;
};

TRaised Raised(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EZQBException& e) {
    return {e.ErrorCode(), U8(e.ErrorMsg())};
  }
  return {};
}

class LocalDatabaseAlter : public ::testing::Test {
 protected:
  TDatabaseWorld World;
  TDatabaseSession First{World};
  TZQBLocalDatabaseManager& Db() { return *First.Manager; }
};

// A closed database refuses with the operation text and opens no bracket.
TEST_F(LocalDatabaseAlter, AClosedDatabaseRefusesWithTheOperationText) {
  const TRaised raised = Raised([&] { Db().BeginAlterTable(u"T"); });
  EXPECT_EQ(raised.Code, 402);
  EXPECT_EQ(raised.Message,
            "The database DB must be open in order to perform this operation (ALTER TABLE T)");
  EXPECT_FALSE(Db().CatalogManager()->Updating());
}

// A table that is not there is refused and the bracket is cancelled; a
// cancel without a new definition closes the bracket as well.
TEST_F(LocalDatabaseAlter, ARefusedOrCancelledAlterationClosesTheBracket) {
  Db().Open(ltShared);
  const TRaised raised = Raised([&] { Db().BeginAlterTable(u"Missing"); });
  EXPECT_NE(raised.Code, 0);
  EXPECT_NE(raised.Message.find("Missing"), std::string::npos) << raised.Message;
  EXPECT_FALSE(Db().CatalogManager()->Updating());
  Db().CatalogManager()->BeginUpdate();
  TZQBBaseTable* none = nullptr;
  Db().CancelAlterTable(nullptr, none);
  EXPECT_FALSE(Db().CatalogManager()->Updating());
  EXPECT_EQ(none, nullptr);
  Db().Close(false);
}

}  // namespace
