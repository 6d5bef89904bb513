// Operating-system and buffered files: OS byte-range locks in a shared
// manager (through two streams, from a forked child, released by kill -9,
// between two managers of one process), in-process locks and kept-open files
// in an exclusive manager, no-overwrite rename, names found ignoring case,
// the read-only fallback, short reads, fsync on flush, the buffered file's
// sizes and the flush timer's age rule with an injected clock; a closed
// file's object taken again for other files.
#include "engine/services/zqbosfilemgr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstrlist.h"
#include "engine/foundation/zqbthread.h"
#include "platform/zqbplfile.h"
#include "platform/zqbpltext.h"
#include "tests/platform/zqbtestfolder.h"

namespace {

namespace fs = std::filesystem;

// The engine's plain manager: files shared between processes, OS locks.
class TSharedOSFileManager : public TZQBOSFileManager {
 public:
  TSharedOSFileManager() { Initialize(); }
  bool GetExclusiveFileAccess() override { return false; }
  int64_t GetMaximumLockedFileSize() override { return 128000000000LL; }
};

class TExclusiveOSFileManager : public TZQBOSFileManager {
 public:
  TExclusiveOSFileManager() { Initialize(); }
};

// A buffered manager with settable flush age, flush-to-disk and interval.
class TTestBufferedManager : public TZQBBufferedOSFileManager {
 public:
  explicit TTestBufferedManager(int32_t FlushAge = 120, bool FlushDisk = false,
                                int32_t Interval = 60)
      : FFlushAge(FlushAge), FFlushDisk(FlushDisk), FInterval(Interval) {}
  int32_t GetFileBufferFlushAge(const std::u16string&) override { return FFlushAge; }
  bool GetFileBufferFlushDisk(const std::u16string&) override { return FFlushDisk; }
  int32_t GetFlushInterval() override { return FInterval; }

 private:
  int32_t FFlushAge;
  bool FFlushDisk;
  int32_t FInterval;
};

// The injected clock of the flush-age tests.
int64_t GClock = 0;
int64_t TestClock() { return GClock; }

class OSFileManagerTest : public TScratchFolderTest {
 protected:
  OSFileManagerTest() : TScratchFolderTest("zqbosfile") {}
  std::u16string Name(const std::string& Leaf) const {
    return zqbpl::Utf8ToUtf16(FDir + "/" + Leaf);
  }
  static std::string ReadAll(TZQBFileStream& Stream) {
    std::string text(size_t(Stream.GetSize()), '\0');
    Stream.SetPosition(0);
    EXPECT_EQ(Stream.Read(text.data(), int32_t(text.size())), int32_t(text.size()));
    return text;
  }
};

// The error-600 text of a manager failure, or "" when Body did not raise.
std::u16string FileErrorOf(const std::function<void()>& Body) {
  try {
    Body();
  } catch (const EZQBException& e) {
    EXPECT_EQ(e.ErrorCode(), 600);
    return e.ErrorMsg();
  }
  return u"";
}

TEST_F(OSFileManagerTest, SharedManagerLocksOneByteThroughTwoStreamsAndAcrossProcesses) {
  TSharedOSFileManager manager;
  const int64_t row = manager.MaximumLockedFileSize() + 5;
  auto first = manager.CreateFile(Name("t.zqbtbl"), {foLockable});
  auto second = manager.OpenFile(Name("t.zqbtbl"), {foLockable});
  EXPECT_EQ(first->FileObject(), second->FileObject());
  EXPECT_TRUE(first->LockRegion(row, 1));
  EXPECT_FALSE(second->LockRegion(row, 1));
  EXPECT_FALSE(second->UnlockRegion(row + 1, 1));  // not locked

  // A forked child sees the byte locked and the next one free.
  const std::u16string name = Name("t.zqbtbl");
  EXPECT_EQ(RunChild([&] {
              TSharedOSFileManager child;
              auto s = child.OpenFile(name, {foLockable});
              if (s->LockRegion(row, 1)) return 1;
              if (!s->LockRegion(row + 1, 1)) return 2;
              return 0;
            }),
            0);
  EXPECT_TRUE(second->UnlockRegion(row, 1));
  EXPECT_FALSE(first->UnlockRegion(row, 1));

  // A child that holds the byte and is killed releases it.
  const auto holder = StartHoldingChild([&] {
    // Manager, stream and lock stay until the kill.
    auto* child = new TSharedOSFileManager;
    TZQBFileStream* s = child->OpenFile(name, {foLockable}).release();
    return s->LockRegion(row, 1);
  });
  ASSERT_TRUE(holder->Started()) << "the child could not lock the byte";
  EXPECT_FALSE(first->LockRegion(row, 1));
  EXPECT_TRUE(holder->Kill());
  EXPECT_TRUE(first->LockRegion(row, 1));
}

TEST_F(OSFileManagerTest, LocksConflictBetweenTwoManagersOfOneProcess) {
  TSharedOSFileManager a, b;
  auto sa = a.CreateFile(Name("l.zqblck"), {foHidden});
  auto sb = b.OpenFile(Name("l.zqblck"), {foHidden});
  EXPECT_TRUE(sa->LockRegion(0, 1));
  EXPECT_FALSE(sb->LockRegion(0, 1));
  EXPECT_TRUE(sb->LockRegion(1, 4096));
  EXPECT_FALSE(sa->LockRegion(4096, 1));
  sa.reset();  // the last use closes the handle and its locks go
  EXPECT_TRUE(sb->LockRegion(0, 1));
}

TEST_F(OSFileManagerTest, ExclusiveManagerKeepsLockableFilesOpenAndLocksInProcess) {
  TExclusiveOSFileManager manager;
  {
    auto s = manager.CreateFile(Name("k.zqbtbl"), {foLockable});
    EXPECT_EQ(s->Write("abc", 3), 3);
    auto t = manager.OpenFile(Name("k.zqbtbl"), {foLockable});
    EXPECT_TRUE(s->LockRegion(100, 10));
    EXPECT_FALSE(t->LockRegion(109, 1));
  }
  auto* file = dynamic_cast<TZQBOSFile*>(manager.Files(0));
  ASSERT_NE(file, nullptr);
  EXPECT_NE(file->Handle(), nullptr);  // kept open after the last use
  // Another manager cannot share the exclusively held file.
  TSharedOSFileManager other;
  const std::u16string error = FileErrorOf([&] { other.OpenFile(Name("k.zqbtbl"), {}); });
  EXPECT_EQ(error, u"File manager error (Cannot open file " + Name("k.zqbtbl") +
                       u" (OS Error: Device or resource busy))");
  // Creating it again keeps the content: the handle stayed open.
  {
    auto s = manager.CreateFile(Name("k.zqbtbl"), {foLockable});
    EXPECT_EQ(ReadAll(*s), "abc");
  }
  manager.Reset();
  EXPECT_EQ(ReadText("k.zqbtbl"), "abc");
  // In a shared manager a second create truncates.
  TSharedOSFileManager shared;
  shared.CreateFile(Name("k.zqbtbl"), {foLockable});
  EXPECT_EQ(ReadText("k.zqbtbl"), "");
}

TEST_F(OSFileManagerTest, RenameOntoAnExistingNameIsRefused) {
  WriteText("a.zqbtbl", "A");
  WriteText("b.zqbtbl", "B");
  TSharedOSFileManager manager;
  struct Case {
    std::string Target;
  } cases[] = {{"b.zqbtbl"}, {"B.ZQBTBL"}};
  for (const Case& c : cases) {
    const std::u16string error =
        FileErrorOf([&] { manager.RenameFile(Name("a.zqbtbl"), Name(c.Target)); });
    EXPECT_EQ(error, u"File manager error (Cannot rename the file " + Name("a.zqbtbl") + u" to " +
                         Name(c.Target) + u" (OS Error: File exists))");
  }
  EXPECT_EQ(ReadText("a.zqbtbl"), "A");
  EXPECT_EQ(ReadText("b.zqbtbl"), "B");
  manager.RenameFile(Name("a.zqbtbl"), Name("c.zqbtbl"));
  EXPECT_FALSE(fs::exists(Path("a.zqbtbl")));
  EXPECT_EQ(ReadText("c.zqbtbl"), "A");
}

TEST_F(OSFileManagerTest, DeleteRefusedWhileAnotherManagerHoldsTheFile) {
  WriteText("d.zqbtbl", "D");
  TSharedOSFileManager holder, manager;
  auto s = holder.OpenFile(Name("d.zqbtbl"), {});
  EXPECT_EQ(FileErrorOf([&] { manager.DeleteFile(Name("d.zqbtbl")); }),
            u"File manager error (Cannot delete the file " + Name("d.zqbtbl") +
                u" (OS Error: Device or resource busy))");
  s.reset();
  manager.DeleteFile(Name("d.zqbtbl"));
  EXPECT_FALSE(fs::exists(Path("d.zqbtbl")));
  EXPECT_EQ(FileErrorOf([&] { manager.DeleteFile(Name("d.zqbtbl")); }),
            u"File manager error (Cannot delete the file " + Name("d.zqbtbl") +
                u" (OS Error: No such file or directory))");
}

TEST_F(OSFileManagerTest, NamesAreFoundIgnoringCase) {
  fs::create_directory(Path("db"));
  WriteText("db/customers.zqbtbl", "0123456789");
  WriteText("db/orders.ZQBTbl", "");
  WriteText("db/orders.zqbidx", "");
  TSharedOSFileManager manager;
  const std::u16string given = Name("DB/Customers.ZQBTbl");
  EXPECT_TRUE(manager.FileExists(given, {}));
  EXPECT_EQ(manager.FileSize(given, {}), 10);
  EXPECT_GT(manager.FileModification(given, {}), 0);
  EXPECT_EQ(manager.FileSize(Name("db"), {}), 0);  // a folder
  EXPECT_TRUE(manager.FileExists(Name("db"), {}));
  EXPECT_FALSE(manager.FileExists(Name("db/none"), {}));
  {
    auto s = manager.OpenFile(given, {foLockable});
    EXPECT_EQ(ReadAll(*s), "0123456789");
  }
  // "\" separates like "/", trailing spaces do not count.
  auto s = manager.OpenFile(zqbpl::Utf8ToUtf16(FDir) + u"\\db\\CUSTOMERS.zqbtbl  ", {});
  EXPECT_EQ(s->GetSize(), 10);

  TZQBStringsList names;
  manager.GetFileNames(Name("db/*.ZQBTBL"), false, names);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names.Strings()[0], u"customers");
  EXPECT_EQ(names.Strings()[1], u"orders");
  TZQBStringsList all;
  manager.GetFileNames(Name("db/orders.*"), true, all);
  ASSERT_EQ(all.Count(), 2);
  EXPECT_EQ(all.Strings()[0], u"orders.ZQBTbl");
  EXPECT_EQ(all.Strings()[1], u"orders.zqbidx");
}

TEST_F(OSFileManagerTest, ReadOnlyFileOpensReadOnlyAndRefusesWrites) {
  WriteText("r.zqbtbl", "read");
  fs::permissions(Path("r.zqbtbl"), fs::perms::owner_read | fs::perms::group_read);
  TSharedOSFileManager manager;
  auto s = manager.OpenFile(Name("r.zqbtbl"), {foLockable});
  EXPECT_TRUE(s->Options().Contains(foReadOnly));
  s->SetPosition(1);
  EXPECT_EQ(s->Write("x", 1), -1);
  EXPECT_EQ(s->GetPosition(), 1);
  char c = 0;
  EXPECT_EQ(s->Read(&c, 1), 1);
  EXPECT_EQ(c, 'e');
  EXPECT_EQ(ReadText("r.zqbtbl"), "read");
}

TEST_F(OSFileManagerTest, AClosedFilesObjectServesTheNextFilesAsANewOneWould) {
  TSharedOSFileManager manager, other;
  const int64_t row = manager.MaximumLockedFileSize() + 7;
  WriteText("r.zqbtbl", "read");
  fs::permissions(Path("r.zqbtbl"), fs::perms::owner_read | fs::perms::group_read);
  {
    auto a = manager.CreateFile(Name("a.zqbtbl"), {foLockable});
    EXPECT_EQ(a->Write("aaaa", 4), 4);
    EXPECT_TRUE(a->LockRegion(row, 1));
    auto r = manager.OpenFile(Name("r.zqbtbl"), {foLockable});
    EXPECT_TRUE(r->Options().Contains(foReadOnly));
  }
  EXPECT_EQ(manager.NumFiles(), 0);
  // The next files take the closed objects: each with its own name, options,
  // contents and no lock of the file before.
  WriteText("b.zqbtbl", "bbbb");
  WriteText("c.zqbtbl", "cccc");
  auto b = manager.OpenFile(Name("b.zqbtbl"), {foLockable});
  auto c = manager.OpenFile(Name("c.zqbtbl"), {foHidden});
  EXPECT_NE(b->FileObject(), c->FileObject());
  EXPECT_EQ(zqbpl::Utf16ToUtf8(b->FileObject()->FileNameInTable()), zqbpl::Utf16ToUtf8(Name("b.zqbtbl")));
  EXPECT_EQ(zqbpl::Utf16ToUtf8(c->FileName()), zqbpl::Utf16ToUtf8(Name("c.zqbtbl")));
  EXPECT_TRUE(b->Options() == TZQBFileOptions{foLockable});
  EXPECT_TRUE(c->Options() == TZQBFileOptions{foHidden});
  EXPECT_EQ(ReadAll(*b), "bbbb");
  EXPECT_EQ(ReadAll(*c), "cccc");
  EXPECT_EQ(b->FileObject()->NumLocks(), 0);
  b->SetPosition(4);
  EXPECT_EQ(b->Write("!", 1), 1);
  EXPECT_EQ(ReadText("b.zqbtbl"), "bbbb!");
  EXPECT_EQ(ReadText("a.zqbtbl"), "aaaa");
  EXPECT_TRUE(b->LockRegion(row, 1));
  auto a = other.OpenFile(Name("a.zqbtbl"), {foLockable});
  EXPECT_TRUE(a->LockRegion(row, 1));  // the closed file's lock went with it
  auto b2 = other.OpenFile(Name("b.zqbtbl"), {foLockable});
  EXPECT_FALSE(b2->LockRegion(row, 1));
  b.reset();
  c.reset();

  // A file gone since its object was closed fails as a first open does;
  // the file made again under the name opens with what it holds now.
  a.reset();
  b2.reset();
  fs::remove(Path("b.zqbtbl"));
  EXPECT_EQ(FileErrorOf([&] { manager.OpenFile(Name("b.zqbtbl"), {foLockable}); }),
            u"File manager error (Cannot open file " + Name("b.zqbtbl") +
                u" (OS Error: No such file or directory))");
  EXPECT_EQ(manager.NumFiles(), 0);
  WriteText("b.zqbtbl", "new");
  EXPECT_EQ(ReadAll(*manager.OpenFile(Name("b.zqbtbl"), {foLockable})), "new");

  // More files at once than the manager keeps objects of, twice over.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<TZQBFileStream>> streams;
    for (int i = 0; i < 12; ++i) {
      const std::string leaf = "m" + std::to_string(round) + "_" + std::to_string(i) + ".zqbtbl";
      streams.push_back(manager.CreateFile(Name(leaf), {foLockable}));
      EXPECT_EQ(streams.back()->Write(leaf.data(), int32_t(leaf.size())), int32_t(leaf.size()));
    }
    for (int i = 0; i < 12; ++i) {
      const std::string leaf = "m" + std::to_string(round) + "_" + std::to_string(i) + ".zqbtbl";
      EXPECT_EQ(zqbpl::Utf16ToUtf8(streams[size_t(i)]->FileName()), zqbpl::Utf16ToUtf8(Name(leaf)));
      EXPECT_EQ(ReadAll(*streams[size_t(i)]), leaf);
    }
    streams.clear();
    EXPECT_EQ(manager.NumFiles(), 0);
  }
}

TEST_F(OSFileManagerTest, ShortReadsAndMissingFiles) {
  TSharedOSFileManager manager;
  auto s = manager.CreateFile(Name("s.dat"), {});
  EXPECT_EQ(s->Write("0123456789", 10), 10);
  s->SetPosition(6);
  char buf[16] = {};
  EXPECT_EQ(s->Read(buf, 16), 4);  // the bytes up to the end
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(s->GetPosition(), 10);
  EXPECT_EQ(s->Read(buf, 16), 0);
  s->SetPosition(1000);
  EXPECT_EQ(s->Read(buf, 16), 0);
  EXPECT_EQ(s->GetPosition(), 1000);
  s->SetSize(4);
  EXPECT_EQ(s->GetPosition(), 4);
  EXPECT_EQ(s->GetSize(), 4);
  EXPECT_EQ(FileErrorOf([&] { manager.OpenFile(Name("missing"), {}); }),
            u"File manager error (Cannot open file " + Name("missing") +
                u" (OS Error: No such file or directory))");
  EXPECT_EQ(FileErrorOf([&] { manager.CreateFile(Name("nodir/x"), {}); }),
            u"File manager error (Cannot create file " + Name("nodir/x") +
                u" (OS Error: No such file or directory))");
  EXPECT_EQ(manager.NumFiles(), 1);
}

TEST_F(OSFileManagerTest, OpenOrCreateMakesAMissingFileAndNeverTruncates) {
  TSharedOSFileManager plain;
  TTestBufferedManager buffered;
  buffered.Initialize();
  TZQBFileManager* managers[] = {&plain, &buffered};
  for (TZQBFileManager* manager : managers) {
    SCOPED_TRACE(manager == &plain ? "plain" : "buffered");
    const std::u16string name = Name(manager == &plain ? "p.dat" : "b.dat");
    // Two managers stand for two processes: the second opens what the first
    // made and wrote, whichever of them comes first.
    TSharedOSFileManager other;
    auto first = manager->OpenOrCreateFile(name, {});
    EXPECT_EQ(first->GetSize(), 0);
    EXPECT_FALSE(first->Options().Contains(foReadOnly));
    EXPECT_EQ(first->Write("made", 4), 4);
    first->Flush();
    auto second = other.OpenOrCreateFile(name, {});
    EXPECT_EQ(ReadAll(*second), "made");
  }
  // A file the system lets only be read opens read-only; a missing folder is
  // the create error.
  WriteText("r.dat", "read");
  fs::permissions(Path("r.dat"), fs::perms::owner_read | fs::perms::group_read);
  auto r = plain.OpenOrCreateFile(Name("r.dat"), {});
  EXPECT_TRUE(r->Options().Contains(foReadOnly));
  EXPECT_EQ(ReadAll(*r), "read");
  EXPECT_EQ(FileErrorOf([&] { plain.OpenOrCreateFile(Name("nodir/x"), {}); }),
            u"File manager error (Cannot create file " + Name("nodir/x") +
                u" (OS Error: No such file or directory))");
  EXPECT_EQ(plain.NumFiles(), 1);
}

TEST_F(OSFileManagerTest, FlushCallsFsync) {
  TSharedOSFileManager manager;
  auto s = manager.CreateFile(Name("f.dat"), {});
  auto* file = static_cast<TZQBOSFile*>(s->FileObject());
  s->Write("x", 1);
  s->Flush();
  EXPECT_EQ(file->Handle()->Flushes(), 1);
}

TEST_F(OSFileManagerTest, BufferedFlushWritesAndFsyncsOnlyWhenAsked) {
  struct Case {
    bool FlushDisk;
    bool Dirty;
    int64_t Fsyncs;
  } cases[] = {{true, true, 1}, {true, false, 0}, {false, true, 0}};
  for (const Case& c : cases) {
    TTestBufferedManager manager(120, c.FlushDisk);
    manager.Initialize();
    auto s = manager.CreateFile(Name("b.dat"), {});
    auto* file = static_cast<TZQBBufferedOSFile*>(s->FileObject());
    if (c.Dirty) {
      EXPECT_EQ(s->Write("hello", 5), 5);
    }
    s->Flush();
    EXPECT_EQ(file->Handle()->Flushes(), c.Fsyncs) << c.FlushDisk << c.Dirty;
    EXPECT_EQ(ReadText("b.dat"), c.Dirty ? "hello" : "");
  }
}

TEST_F(OSFileManagerTest, BufferedSizeCountsUnwrittenBlocks) {
  TTestBufferedManager manager;
  manager.Initialize();
  auto s = manager.CreateFile(Name("z.dat"), {});
  EXPECT_EQ(s->Write(std::string(5000, 'z').data(), 5000), 5000);
  EXPECT_EQ(s->GetSize(), 5000);
  EXPECT_EQ(manager.FileSize(Name("z.dat"), {}), 0);  // the disk lags behind
  s->SetSize(100);
  EXPECT_EQ(s->GetSize(), 100);
  EXPECT_EQ(manager.FileSize(Name("z.dat"), {}), 100);
  EXPECT_EQ(ReadText("z.dat"), std::string(100, 'z'));
  TZQBIOStatistics stats;
  s->FileObject()->GetStatistics(stats);
  EXPECT_EQ(stats.BlockSize, 4096);
  EXPECT_EQ(stats.MaxSize, 8388608);
  // The last close writes what is left.
  s->SetPosition(100);
  s->Write("!", 1);
  s.reset();
  EXPECT_EQ(ReadText("z.dat"), std::string(100, 'z') + "!");
}

TEST_F(OSFileManagerTest, TimerVisitFlushesOnlyFilesPastTheirFlushAge) {
  GClock = 63842378400000;  // 2024-01-31 10:00
  TTestBufferedManager manager;
  manager.SetTimeStampSourceForTest(&TestClock);
  manager.Initialize();
  EXPECT_EQ(manager.FlushInterval(), 60);
  EXPECT_EQ(manager.FlushTimer().Interval(), 60000u);
  EXPECT_TRUE(manager.FlushTimer().Enabled());
  auto old = manager.CreateFile(Name("old.dat"), {});
  auto recent = manager.CreateFile(Name("recent.dat"), {});
  auto never = manager.CreateFile(Name("never.dat"), {});
  old->Write("old", 3);
  recent->Write("recent", 6);
  never->Write("never", 5);
  old->FileObject()->SetFileFlushed(GClock - 130000);
  recent->FileObject()->SetFileFlushed(GClock - 100000);
  EXPECT_EQ(never->FileObject()->FileFlushed(), 0);

  manager.FlushTimer().OnTimer()(&manager.FlushTimer());  // one visit
  EXPECT_EQ(ReadText("old.dat"), "old");
  EXPECT_EQ(ReadText("recent.dat"), "");
  EXPECT_EQ(ReadText("never.dat"), "never");  // never flushed: flushes at once
  EXPECT_EQ(old->FileObject()->FileFlushed(), GClock);

  GClock += 60000;  // the next visit: the recent file is 160 s old now
  manager.FlushTimer().OnTimer()(&manager.FlushTimer());
  EXPECT_EQ(ReadText("recent.dat"), "recent");
}

TEST_F(OSFileManagerTest, FlushTimerThreadWritesBack) {
  TTestBufferedManager manager(0, false, 1);  // every second, no age
  manager.Initialize();
  auto s = manager.CreateFile(Name("t.dat"), {});
  s->Write("tick", 4);
  // Bounded well beyond the one-second period: the timer thread runs at a
  // lower priority and may wait long on a loaded machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ReadText("t.dat") != "tick" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ReadText("t.dat"), "tick");
  s.reset();
  manager.Reset();
  EXPECT_FALSE(manager.FlushTimer().Enabled());
}

TEST_F(OSFileManagerTest, TemporaryFileIsDeletedWithItsLastStream) {
  TSharedOSFileManager manager;
  auto s = manager.CreateFile(Name("tmp.zqbtbl"), {foTemporary, foExclusive});
  EXPECT_TRUE(fs::exists(Path("tmp.zqbtbl")));
  s.reset();
  EXPECT_FALSE(fs::exists(Path("tmp.zqbtbl")));
}

TEST_F(OSFileManagerTest, CreateAndDeletePath) {
  TSharedOSFileManager manager;
  EXPECT_TRUE(manager.CreatePath(Name("A/B/")));
  EXPECT_TRUE(fs::is_directory(Path("A/B")));
  EXPECT_TRUE(manager.PathExists(Name("a/b")));
  EXPECT_TRUE(manager.CreatePath(u""));
  EXPECT_TRUE(manager.CreatePath(u"bare"));  // no separator: nothing created
  EXPECT_FALSE(fs::exists("bare"));
  EXPECT_FALSE(manager.DeletePath(Name("A")));  // not empty
  EXPECT_TRUE(manager.DeletePath(Name("A/B/")));
  EXPECT_FALSE(manager.PathExists(Name("A/B")));
}

}  // namespace
