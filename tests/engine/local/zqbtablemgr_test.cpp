// Table manager: open and close of a real table (its files, the objects it
// owns, the keep-open state, the file manager its schema gives), the file
// set of a new and of a damaged table, and a failed pool open.
#include <gtest/gtest.h>

#include "tests/engine/local/zqbtablemgrworld.h"

namespace {

using namespace zqbtablemgrtest;

class TableManager : public TTableManagerWorld {};

TEST_F(TableManager, FirstOpenCreatesTheFilesOfANewTable) {
  TTestSession& s = Session();
  TZQBTableManager* m = s.Open(u"Parent");
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->Opened());
  EXPECT_TRUE(m->Initialized());
  EXPECT_EQ(m->UseCount(), 1);
  EXPECT_TRUE(FileExists(u"Parent.ZQBTbl"));
  EXPECT_TRUE(FileExists(u"Parent.ZQBIdx"));
  EXPECT_FALSE(FileExists(u"Parent.ZQBBlb"));
  s.Close(m);
  EXPECT_FALSE(m->Opened());
}

}  // namespace
