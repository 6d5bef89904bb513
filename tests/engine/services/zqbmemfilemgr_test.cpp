// Memory files: chunked content, sizes, and content kept across closes.
#include "engine/services/zqbmemfilemgr.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstrlist.h"

namespace {

// Exercises an in-memory file manager through the same stream calls a disk file would take. The
// fixture gives each test its own initialized Manager, so file names and counts never carry over
// between tests. Streams come from the manager and share one file object per name, which stays in
// the manager with its bytes after the last stream closes. Many tests therefore use inner scopes
// or reset() to close streams at an exact point, since creating over a file depends on whether it
// is in use.
class MemoryFiles : public ::testing::Test {
 protected:
  void SetUp() override { Manager.Initialize(); }
  // The cast is unchecked, so pass only streams that came from this fixture's Manager.
  TZQBMemoryFile* FileOf(TZQBFileStream& Stream) {
    return static_cast<TZQBMemoryFile*>(Stream.FileObject());
  }
  TZQBMemoryFileManager Manager;
};

}  // namespace

TEST_F(MemoryFiles, BaseCapabilities) {
  EXPECT_TRUE(Manager.ExclusiveFileAccess());
  EXPECT_TRUE(Manager.VirtualOnly());
  EXPECT_TRUE(Manager.CaseInsensitive());
  EXPECT_EQ(Manager.MaximumFileSize(), 2000000000);
  EXPECT_TRUE(Manager.PathExists(u"C:\\Nowhere"));
  EXPECT_TRUE(Manager.CreatePath(u"C:\\Nowhere"));
  EXPECT_TRUE(Manager.DeletePath(u"C:\\Nowhere"));
}

TEST_F(MemoryFiles, WriteBeyondTheEndAllocatesZeroedChunks) {
  auto s = Manager.CreateFile(u"M", {});
  std::vector<uint8_t> ten(10, 0x5A);
  s->SetPosition(20000);
  EXPECT_EQ(s->Write(ten.data(), 10), 10);
  EXPECT_EQ(s->Size(), 20010);
  // Chunks are 16384 bytes, so 20010 bytes need two of them: 2 * 16384 = 32768.
  EXPECT_EQ(FileOf(*s)->TotalBufferSize(), 32768);
  // Filled with 0xFF beforehand, so the zeros compared below can only have come from the read.
  std::vector<uint8_t> head(20000, 0xFF);
  s->SetPosition(0);
  EXPECT_EQ(s->Read(head.data(), 20000), 20000);
  EXPECT_EQ(head, std::vector<uint8_t>(20000, 0));
  std::vector<uint8_t> tail(50);
  // The previous read left the position at 20000, so only 10 of the 50 bytes asked for remain
  // before the end at 20010.
  EXPECT_EQ(s->Read(tail.data(), 50), 10);
  EXPECT_EQ(std::vector<uint8_t>(tail.begin(), tail.begin() + 10), ten);
}

TEST_F(MemoryFiles, SizeChangesKeepTheChunksUntilZero) {
  auto s = Manager.CreateFile(u"M", {});
  std::vector<uint8_t> bytes(100);
  // Values run from 1 to 100 and are never 0, so a byte cleared by the shrink would show up in the
  // comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i + 1);
  s->Write(bytes.data(), 100);
  s->SetSize(10);
  EXPECT_EQ(FileOf(*s)->TotalBufferSize(), 16384);
  s->SetSize(100);
  std::vector<uint8_t> back(100);
  s->SetPosition(0);
  EXPECT_EQ(s->Read(back.data(), 100), 100);
  EXPECT_EQ(back, bytes);  // the old bytes 10 to 99 show again
  // Only size zero gives the chunk back; the cut to 10 above kept all 16384 bytes.
  s->SetSize(0);
  EXPECT_EQ(FileOf(*s)->TotalBufferSize(), 0);
}

TEST_F(MemoryFiles, ReadsAtTheEndOrBeforeTheStartReturnNothing) {
  auto s = Manager.CreateFile(u"M", {});
  std::vector<uint8_t> bytes(40000, 3);
  EXPECT_EQ(s->Write(bytes.data(), 40000), 40000);
  TZQBFile* file = s->FileObject();
  std::vector<uint8_t> out(10);
  EXPECT_EQ(file->Read(40000, 10, out.data()), 0);
  EXPECT_EQ(file->Read(-1, 10, out.data()), 0);
  EXPECT_EQ(file->Write(0, 0, out.data()), 0);
  // A negative offset is an error for a write (-1), while the same mistake on a read just yields 0
  // bytes.
  EXPECT_EQ(file->Write(-5, 10, out.data()), -1);
  EXPECT_EQ(file->GetFileSize(), 40000);
  // A range across a chunk boundary.
  std::vector<uint8_t> across(100, 9);
  // Covers offsets 16334 to 16433, 50 bytes on each side of the boundary, and stays inside the
  // 40000 bytes already written.
  EXPECT_EQ(file->Write(16384 - 50, 100, across.data()), 100);
  std::vector<uint8_t> check(100);
  EXPECT_EQ(file->Read(16384 - 50, 100, check.data()), 100);
  EXPECT_EQ(check, across);
  EXPECT_EQ(file->GetFileCreated(), 0);
  EXPECT_EQ(file->GetFileModified(), 0);
}

TEST_F(MemoryFiles, ContentIsKeptWhileTheFileLives) {
  std::vector<uint8_t> bytes{1, 2, 3, 4, 5};
  {
    auto s = Manager.CreateFile(u"C:\\Mem\\Config.ZQBCfg", {foLockable});
    s->Write(bytes.data(), 5);
  }
  ASSERT_EQ(Manager.NumFiles(), 1);
  {
    // The name differs from the created one only in case, yet must reach the same file object as
    // the stream below.
    auto a = Manager.OpenFile(u"c:\\mem\\config.zqbcfg", {});
    auto b = Manager.OpenFile(u"C:\\Mem\\Config.ZQBCfg", {});
    EXPECT_EQ(a->FileObject(), b->FileObject());
    std::vector<uint8_t> back(5);
    EXPECT_EQ(b->Read(back.data(), 5), 5);
    EXPECT_EQ(back, bytes);
    // In use: a create is refused and empties nothing.
    EXPECT_THROW(Manager.CreateFile(u"C:\\Mem\\Config.ZQBCfg", {}), EZQBException);
    EXPECT_EQ(a->Size(), 5);
  }
  Manager.RenameFile(u"C:\\Mem\\Config.ZQBCfg", u"C:\\Mem\\Moved.ZQBCfg");
  {
    auto m = Manager.OpenFile(u"C:\\Mem\\Moved.ZQBCfg", {});
    EXPECT_EQ(m->Size(), 5);
  }
  EXPECT_FALSE(Manager.FileExists(u"C:\\Mem\\Config.ZQBCfg", {}));
  EXPECT_EQ(Manager.FileSize(u"C:\\Mem\\Moved.ZQBCfg", {}), 5);
  TZQBStringsList names;
  // With false the names come back without their extension, hence "Moved" below.
  Manager.GetFileNames(u"C:\\Mem\\*", false, names);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names.Strings()[0], u"Moved");
  // A create while unused empties it.
  {
    auto c = Manager.CreateFile(u"C:\\Mem\\Moved.ZQBCfg", {});
    EXPECT_EQ(c->Size(), 0);
  }
  Manager.DeleteFile(u"C:\\Mem\\Moved.ZQBCfg");
  EXPECT_EQ(Manager.NumFiles(), 0);
}

TEST_F(MemoryFiles, OpenOrCreateMakesAnUnknownNameAndKeepsAKnownOne) {
  {
    auto s = Manager.OpenOrCreateFile(u"C:\\Mem\\Log.ZQBLog", {});
    EXPECT_EQ(s->Size(), 0);
    EXPECT_EQ(s->Write("abc", 3), 3);
    auto t = Manager.OpenOrCreateFile(u"c:\\mem\\log.zqblog", {});
    EXPECT_EQ(t->FileObject(), s->FileObject());
  }
  auto u = Manager.OpenOrCreateFile(u"C:\\Mem\\Log.ZQBLog", {});
  EXPECT_EQ(u->Size(), 3);
  EXPECT_EQ(Manager.NumFiles(), 1);
}

TEST_F(MemoryFiles, UnknownNamesAreNotFound) {
  try {
    Manager.OpenFile(u"C:\\Mem\\None.ZQBTbl", {});
    FAIL();
  } catch (const EZQBException& e) {
    EXPECT_STREQ(e.what(),
                 "ZorbricDB Error #600 File manager error (File C:\\Mem\\None.ZQBTbl not found)");
  }
}

TEST_F(MemoryFiles, LocksAreInProcessAndReleasedWithTheLastStream) {
  auto a = Manager.CreateFile(u"L", {});
  auto b = Manager.OpenFile(u"L", {});
  EXPECT_TRUE(a->LockRegion(1000, 1));
  EXPECT_FALSE(b->LockRegion(1000, 1));
  // No region is unlocked explicitly: closing both streams has to release the lock, because the
  // file itself lives on in the manager.
  a.reset();
  b.reset();
  auto c = Manager.OpenFile(u"L", {});
  EXPECT_TRUE(c->LockRegion(1000, 1));
}

TEST_F(MemoryFiles, ConcurrentOpensAndClosesKeepTheUseCount) {
  // The returned stream is a temporary that closes at the end of this statement, so the threads
  // start with an unused file.
  Manager.CreateFile(u"Shared", {});
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      uint8_t byte = uint8_t(t);
      for (int32_t i = 0; i < 200; ++i) {
        auto s = Manager.OpenFile(u"Shared", {});
        // Each thread writes only its own offset, 0 to 3, so the final size is 4 whatever the
        // interleaving.
        s->SetPosition(t);
        s->Write(&byte, 1);
      }
    });
  for (auto& th : threads) th.join();
  ASSERT_EQ(Manager.NumFiles(), 1);
  // Checked only after the joins: 800 opens and closes must balance to exactly zero, and a lost
  // update would leave a remainder.
  EXPECT_EQ(Manager.Files(0)->UseCount(), 0);
  EXPECT_EQ(Manager.FileSize(u"Shared", {}), 4);
}
