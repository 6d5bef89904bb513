// The end of a walk over a real table's row file: a header whose NextNumber
// was lowered below the rows stored ends the walk in the corrupt error
// instead of hiding the rows above it; a table that another process appends
// to while this one walks it is read without an error (the appended rows
// come with a header change, which repositions the walk). Every wait on the
// other process is bounded (tests/support/zqbforkedchild.h).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/local/files/zqbrownav.h"
#include "engine/local/files/zqbtablefile.h"
#include "tests/engine/local/tables/zqbtablemgrworld.h"
#include "tests/support/zqbforkedchild.h"

namespace {

using namespace zqbtablemgrtest;

constexpr int32_t kScanEndFirstRows = 10;
constexpr int32_t kScanEndAppended = 300;

class RowScanEnd : public TTableManagerWorld {
 protected:
  static void InsertScanEndRow(TZQBTableManager* Manager, int32_t ID) {
    TTestRow row(Manager);
    row[1]->SetAsInteger(ID);
    row[2]->SetAsString(u"row");
    ASSERT_TRUE(
        Manager->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false));
  }

  // One move of the table's row navigator as a cursor makes it: the change
  // check first (it may take the read lock), the move, the lock given back;
  // repeated while the move met another session's changes.
  static bool ScanEndMove(TZQBTableManager* Manager, bool First) {
    TZQBRowsetNavigator* nav = Manager->RowsetNavigator();
    for (;;) {
      bool changes = false;
      Manager->CheckForChangesBeforeMove();
      bool moved = false;
      try {
        moved = First ? nav->First(changes) : nav->Next(changes);
      } catch (...) {
        Manager->UnlockObject(ltRead);
        throw;
      }
      Manager->UnlockObject(ltRead);
      if (!changes) return moved;
    }
  }

  // The row IDs of the live rows, walked in row order from the first row.
  static std::vector<int32_t> ScanEndLiveRows(TZQBTableManager* Manager) {
    std::vector<int32_t> ids;
    TZQBRowsetNavigator* nav = Manager->RowsetNavigator();
    for (bool more = ScanEndMove(Manager, true); more && ids.size() < 100000;
         more = ScanEndMove(Manager, false))
      if (nav->Row()->Status() == ZQBRowStatusLive) ids.push_back(nav->Row()->RowID());
    return ids;
  }

  std::string ParentRowFile() { return Folder.NativePath("Parent.ZQBTbl"); }
};

TEST_F(RowScanEnd, AWalkOverAHeaderCountingFewerRowsThanStoredIsCorrupt) {
  TTestSession& s = Session();
  TZQBTableManager* m = s.Open(u"Parent");
  for (int32_t id = 1; id <= 6; ++id) InsertScanEndRow(m, id);
  ASSERT_EQ(ScanEndLiveRows(m).size(), 6u);
  s.Close(m);
  s.Pool.RemoveAllUnused();
  {
    // NextNumber 7 lowered to 4, with no manager holding the file.
    std::fstream file(ParentRowFile(), std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file.good());
    file.seekp(ZQBTableFileNextNumberOffset);
    const char four[4] = {4, 0, 0, 0};
    file.write(four, 4);
  }
  m = s.Open(u"Parent");
  std::u16string message;
  size_t seen = 0;
  const int32_t code = zqbtabletest::ErrorCodeOf([&] { seen = ScanEndLiveRows(m).size(); },
                                                 &message);
  s.Close(m);
  EXPECT_EQ(code, 601) << seen;
  EXPECT_EQ(message, u"The table Parent is corrupt (Invalid total row count (3))")
      << U8(message);
}

TEST_F(RowScanEnd, AWalkWhileAnotherProcessAppendsEndsWithoutAnError) {
  TTestSession& s = Session();
  TZQBTableManager* m = s.Open(u"Parent");
  for (int32_t id = 1; id <= kScanEndFirstRows; ++id) InsertScanEndRow(m, id);
  ASSERT_EQ(ScanEndLiveRows(m).size(), size_t(kScanEndFirstRows));

  const std::u16string folder = Folder.Path();
  zqbtest::TForkedChild child;
  ASSERT_TRUE(child.Start([&]() -> int {
    child.CloseInheritedFiles();
    zqblocktest::TSharedOSFileManager files;
    TTestSession other(files, folder);
    other.BuildTables();
    TZQBTableManager* writer = other.Open(u"Parent");
    if (child.Listen() != 'g') return 2;
    // One commit per row: each appends a row buffer behind the header.
    for (int32_t id = kScanEndFirstRows + 1; id <= kScanEndFirstRows + kScanEndAppended; ++id) {
      TTestRow row(writer);
      row[1]->SetAsInteger(id);
      row[2]->SetAsString(u"appended");
      if (!writer->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false))
        return 3;
    }
    other.Close(writer);
    child.Report('d');
    return 0;
  }));
  ASSERT_TRUE(child.Tell('g'));

  // Walks until the other process has appended its last row (bounded).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  size_t last = kScanEndFirstRows;
  int32_t walks = 0;
  bool done = false;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    done = child.Answer(0) == 'd';
    std::vector<int32_t> ids;
    std::u16string message;
    ASSERT_EQ(zqbtabletest::ErrorCodeOf([&] { ids = ScanEndLiveRows(m); }, &message), 0)
        << U8(message);
    ++walks;
    // Rows are only added: each walk sees the earlier ones, each row once.
    EXPECT_GE(ids.size(), last);
    EXPECT_LE(ids.size(), size_t(kScanEndFirstRows + kScanEndAppended));
    EXPECT_EQ(std::set<int32_t>(ids.begin(), ids.end()).size(), ids.size());
    last = ids.size();
  }
  ASSERT_TRUE(done) << walks << " walks";
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(ScanEndLiveRows(m).size(), size_t(kScanEndFirstRows + kScanEndAppended));
  s.Close(m);
}

}  // namespace
