// Two processes open a new table at the same time: under the table's
// transaction lock only the first creates its files; the second, which waits
// for that lock, finds them and opens them (the first one's row included).
#include <gtest/gtest.h>

#include "tests/engine/local/tables/zqbtablemgrworld.h"
#include "tests/support/zqbforkedchild.h"

namespace {

using namespace zqbtablemgrtest;

class TableManagerProcesses : public TTableManagerWorld {};

TEST_F(TableManagerProcesses, TwoSessionsOpeningANewTableCreateItsFilesOnce) {
  TTestSession& s = Session();
  const std::u16string folder = Folder.Path();
  // The first session holds the transaction lock before anyone opens.
  auto* manager = static_cast<TZQBTableManager*>(s.Pool.Get(s.Table(u"Parent"), true));
  ASSERT_TRUE(manager->LockObject(ltTransaction));

  zqbtest::TForkedChild child;
  ASSERT_TRUE(child.Start([&]() -> int {
    child.CloseInheritedFiles();
    zqblocktest::TSharedOSFileManager files;
    TTestSession other(files, folder);
    other.BuildTables();
    // Tells the other process when it asks for the transaction lock, that
    // is after it found no files.
    other.Locks.OnWriteLock = [&](TZQBLockableConfigObject*, TZQBLockType LockType) {
      if (LockType == ltTransaction) child.Report('w');
    };
    TZQBTableManager* m = other.Open(u"Parent");
    const int rows = m->RowCount();
    other.Close(m);
    return rows;
  }));
  ASSERT_EQ(child.Answer(), 'w');
  TZQBTableManager* m = s.Open(u"Parent");
  ASSERT_EQ(m, manager);
  TTestRow row(m);
  row[1]->SetAsInteger(1);
  ASSERT_TRUE(m->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false));
  s.Close(m);
  manager->UnlockObject(ltTransaction);
  EXPECT_EQ(s.Table(u"Parent")->LockState(), TZQBLockStates());
  // The other process opened the files this one created, row and all.
  EXPECT_EQ(child.Wait(), 1);
}

}  // namespace
