// Two processes open a new table at the same time: under the table's
// transaction lock only the first creates its files; the second, which waits
// for that lock, finds them and opens them (the first one's row included).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/engine/local/zqbtablemgrworld.h"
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
    child.Report('r');
    // Finds no files, waits for the transaction lock, then finds them.
    TZQBTableManager* m = other.Open(u"Parent");
    const int rows = m->RowCount();
    other.Close(m);
    return rows;
  }));
  ASSERT_EQ(child.Answer(), 'r');
  // Give the other process time to reach the lock it waits for.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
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
