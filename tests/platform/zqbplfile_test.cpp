// Files at the OS edge: share modes, OFD byte-range locks with the per-file
// table, locks seen by (and released with) another process, no-overwrite
// rename, delete refused while held, case-insensitive names, read-only mode
// bits, short reads and directory listing. The child-process cases run in forked
// children: the test itself needs a second process.
#include "platform/zqbplfile.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/zqbtestfolder.h"

namespace zqbpl {
namespace {

namespace fs = std::filesystem;

class PlFileTest : public TScratchFolderTest {
 protected:
  PlFileTest() : TScratchFolderTest("zqbplfile") {}
};

TEST_F(PlFileTest, CreateWriteReadAndShortReads) {
  TPlFile f;
  ASSERT_EQ(f.Open(Path("a.dat"), PL_FILE_CREATE), 0);
  EXPECT_EQ(f.Write(0, "0123456789", 10), 10);
  char buf[32] = {};
  EXPECT_EQ(f.Read(4, buf, 32), 6);  // ends at the end of the file
  EXPECT_EQ(std::string(buf, 6), "456789");
  EXPECT_EQ(f.Read(10, buf, 5), 0);
  EXPECT_EQ(f.Read(100, buf, 5), 0);
  EXPECT_EQ(f.Read(0, buf, -1), -1);
  int64_t size = 0;
  EXPECT_EQ(f.GetSize(size), 0);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(f.SetSize(4), 0);
  EXPECT_EQ(f.GetSize(size), 0);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(f.Flush(), 0);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(f.Read(0, buf, 1), -1);
  EXPECT_EQ(ReadText("a.dat"), "0123");
  // New files are not world-readable.
  struct stat st {};
  ASSERT_EQ(stat(Path("a.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0007, 0u);
}

TEST_F(PlFileTest, OpenMissingAndFolder) {
  TPlFile f;
  EXPECT_EQ(f.Open(Path("missing"), 0), ENOENT);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(f.Open(FDir, 0), EISDIR);
  EXPECT_EQ(f.Open(FDir, PL_FILE_READ_ONLY), EISDIR);
}

TEST_F(PlFileTest, ShareModes) {
  WriteText("s.dat", "keep");
  struct Case {
    uint32_t First, Second;
    int Result;
  } cases[] = {
      {0, 0, 0},
      {0, PL_FILE_READ_ONLY, 0},
      {0, PL_FILE_EXCLUSIVE, EBUSY},
      {PL_FILE_EXCLUSIVE, 0, EBUSY},
      {PL_FILE_EXCLUSIVE, PL_FILE_READ_ONLY, EBUSY},
      {PL_FILE_EXCLUSIVE, PL_FILE_CREATE, EBUSY},
  };
  for (const Case& c : cases) {
    TPlFile a, b;
    ASSERT_EQ(a.Open(Path("s.dat"), c.First), 0);
    EXPECT_EQ(b.Open(Path("s.dat"), c.Second), c.Result) << c.First << " " << c.Second;
  }
  // A refused create did not truncate.
  EXPECT_EQ(ReadText("s.dat"), "keep");
  TPlFile c;
  ASSERT_EQ(c.Open(Path("s.dat"), PL_FILE_CREATE), 0);
  EXPECT_EQ(ReadText("s.dat"), "");
}

TEST_F(PlFileTest, OpenAlwaysMakesAMissingFileAndNeverTruncates) {
  TPlFile a, b;
  ASSERT_EQ(a.Open(Path("o.dat"), PL_FILE_OPEN_ALWAYS), 0);
  EXPECT_EQ(a.Write(0, "first", 5), 5);
  // A second open of the name it made keeps what the first wrote.
  ASSERT_EQ(b.Open(Path("o.dat"), PL_FILE_OPEN_ALWAYS), 0);
  int64_t size = 0;
  EXPECT_EQ(b.GetSize(size), 0);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(b.Write(5, "+", 1), 1);
  EXPECT_EQ(a.Close(), 0);
  EXPECT_EQ(b.Close(), 0);
  EXPECT_EQ(ReadText("o.dat"), "first+");
  // Read-only and exclusive opens take the flag too; a refused share truncates nothing.
  ASSERT_EQ(a.Open(Path("o.dat"), PL_FILE_OPEN_ALWAYS | PL_FILE_READ_ONLY), 0);
  EXPECT_EQ(b.Open(Path("o.dat"), PL_FILE_OPEN_ALWAYS | PL_FILE_EXCLUSIVE), EBUSY);
  EXPECT_EQ(ReadText("o.dat"), "first+");
}

TEST_F(PlFileTest, CreateNewMakesExactlyTheNameGivenAndNeverOpensAnExistingFile) {
  WriteText("Result.tmp", "kept");
  TPlFile a, b;
  // The name is taken as given: a name differing in case only is another file.
  ASSERT_EQ(a.Open(Path("result.tmp"), PL_FILE_CREATE_NEW | PL_FILE_EXCLUSIVE), 0);
  EXPECT_EQ(a.FileName(), Path("result.tmp"));
  EXPECT_EQ(a.Write(0, "new", 3), 3);
  EXPECT_EQ(ReadText("Result.tmp"), "kept");
  // The exact name exists now: no second open of it, and nothing is cut.
  EXPECT_EQ(b.Open(Path("result.tmp"), PL_FILE_CREATE_NEW), EEXIST);
  EXPECT_EQ(b.Open(Path("Result.tmp"), PL_FILE_CREATE_NEW | PL_FILE_CREATE), EEXIST);
  EXPECT_FALSE(b.IsOpen());
  EXPECT_EQ(a.Close(), 0);
  EXPECT_EQ(ReadText("result.tmp"), "new");
  EXPECT_EQ(ReadText("Result.tmp"), "kept");
}

TEST_F(PlFileTest, LocksThroughOneFileRefuseOverlaps) {
  TPlFile f;
  ASSERT_EQ(f.Open(Path("l.dat"), PL_FILE_CREATE), 0);
  struct Case {
    int64_t Offset, Length;
    bool Granted;
  } cases[] = {
      {100, 10, true}, {109, 1, false}, {110, 5, true},   {95, 5, true},
      {95, 6, false},  {100, 1, false}, {90, 100, false}, {0, 1, true},
  };
  for (const Case& c : cases) {
    bool granted = !c.Granted;
    EXPECT_EQ(f.Lock(c.Offset, c.Length, granted), 0);
    EXPECT_EQ(granted, c.Granted) << c.Offset << "," << c.Length;
  }
  EXPECT_EQ(f.NumLocks(), 4);
  bool released = true;
  EXPECT_EQ(f.Unlock(100, 9, released), 0);  // not the held length
  EXPECT_FALSE(released);
  EXPECT_EQ(f.Unlock(101, 9, released), 0);
  EXPECT_FALSE(released);
  EXPECT_EQ(f.Unlock(100, 10, released), 0);
  EXPECT_TRUE(released);
  EXPECT_EQ(f.Unlock(100, 10, released), 0);
  EXPECT_FALSE(released);
  bool granted = false;
  EXPECT_EQ(f.Lock(100, 10, granted), 0);
  EXPECT_TRUE(granted);
  // Ranges that are not byte ranges are refused as errors.
  EXPECT_EQ(f.Lock(5, 0, granted), EINVAL);
  EXPECT_EQ(f.Lock(-1, 1, granted), EINVAL);
  EXPECT_EQ(f.Lock(INT64_MAX, 2, granted), EINVAL);
  // Far offsets (row lock bytes lie beyond 128,000,000,000).
  EXPECT_EQ(f.Lock(128000000000LL + 7, 1, granted), 0);
  EXPECT_TRUE(granted);
}

TEST_F(PlFileTest, LocksConflictBetweenTwoOpensOfOneProcess) {
  TPlFile a, b;
  ASSERT_EQ(a.Open(Path("l.dat"), PL_FILE_CREATE), 0);
  ASSERT_EQ(b.Open(Path("l.dat"), 0), 0);
  bool granted = false;
  ASSERT_EQ(a.Lock(7, 1, granted), 0);
  ASSERT_TRUE(granted);
  EXPECT_EQ(b.Lock(7, 1, granted), 0);
  EXPECT_FALSE(granted);
  EXPECT_EQ(b.Lock(0, 100, granted), 0);
  EXPECT_FALSE(granted);
  EXPECT_EQ(b.Lock(8, 1, granted), 0);
  EXPECT_TRUE(granted);
  // b holds nothing at 7: its unlock is refused and a's lock stays.
  bool released = true;
  EXPECT_EQ(b.Unlock(7, 1, released), 0);
  EXPECT_FALSE(released);
  EXPECT_EQ(b.Lock(7, 1, granted), 0);
  EXPECT_FALSE(granted);
  a.Close();
  EXPECT_EQ(b.Lock(7, 1, granted), 0);
  EXPECT_TRUE(granted);
}

TEST_F(PlFileTest, OneByteLocksReleasedTogetherOnlyWhenEachIsHeldAlone) {
  TPlFile a, b;
  ASSERT_EQ(a.Open(Path("u.dat"), PL_FILE_CREATE), 0);
  ASSERT_EQ(b.Open(Path("u.dat"), 0), 0);
  bool granted = false;
  for (int64_t offset = 10; offset < 15; ++offset) {
    ASSERT_EQ(a.Lock(offset, 1, granted), 0);
    ASSERT_TRUE(granted);
  }
  ASSERT_EQ(a.Lock(20, 2, granted), 0);
  ASSERT_TRUE(granted);
  // Refused, releasing nothing: a byte not held (15), a byte of a longer
  // range (20, 21), a run starting at no held byte.
  struct Case {
    int64_t Offset, Count;
  } refused[] = {{10, 6}, {20, 2}, {9, 3}, {14, 2}};
  for (const Case& c : refused) {
    bool released = true;
    EXPECT_EQ(a.UnlockBytes(c.Offset, c.Count, released), 0);
    EXPECT_FALSE(released) << c.Offset << "," << c.Count;
  }
  EXPECT_EQ(a.NumLocks(), 6);
  EXPECT_EQ(b.Lock(12, 1, granted), 0);
  EXPECT_FALSE(granted);
  // A run inside the held bytes goes with one call; the rest stay held.
  bool released = false;
  EXPECT_EQ(a.UnlockBytes(11, 3, released), 0);
  EXPECT_TRUE(released);
  EXPECT_EQ(a.NumLocks(), 3);
  for (int64_t offset = 11; offset < 14; ++offset) {
    EXPECT_EQ(b.Lock(offset, 1, granted), 0);
    EXPECT_TRUE(granted) << offset;
  }
  EXPECT_EQ(b.Lock(10, 1, granted), 0);
  EXPECT_FALSE(granted);
  EXPECT_EQ(b.Lock(14, 1, granted), 0);
  EXPECT_FALSE(granted);
  EXPECT_EQ(a.UnlockBytes(11, 1, released), 0);  // released already
  EXPECT_FALSE(released);
  EXPECT_EQ(a.UnlockBytes(5, 0, released), EINVAL);
}

// One-byte locks released as a list: every listed byte is free afterwards;
// the file's other ranges between them (another thread's byte, a longer
// range) stay held, and so does another open's byte inside the stretch; a
// list with a byte not held alone, out of order or empty releases nothing.
TEST_F(PlFileTest, AListOfOneByteLocksIsReleasedAroundTheFilesOtherRanges) {
  TPlFile a, b;
  ASSERT_EQ(a.Open(Path("l.dat"), PL_FILE_CREATE), 0);
  ASSERT_EQ(b.Open(Path("l.dat"), 0), 0);
  bool granted = false;
  ASSERT_EQ(b.Lock(22, 1, granted), 0);
  ASSERT_TRUE(granted);
  for (int64_t offset : {10, 11, 12, 14, 20, 25, 30}) {
    ASSERT_EQ(a.Lock(offset, 1, granted), 0);
    ASSERT_TRUE(granted) << offset;
  }
  ASSERT_EQ(a.Lock(16, 3, granted), 0);
  ASSERT_TRUE(granted);
  struct Case {
    std::vector<int64_t> Offsets;
    int Error;
  } refused[] = {{{10, 12, 13}, 0}, {{10, 16}, 0}, {{17}, 0}, {{22}, 0},
                 {{12, 10}, EINVAL}, {{10, 10}, EINVAL}, {{}, EINVAL}};
  for (const Case& c : refused) {
    bool released = true;
    EXPECT_EQ(a.UnlockByteList(c.Offsets.data(), c.Offsets.size(), released), c.Error)
        << testing::PrintToString(c.Offsets);
    EXPECT_FALSE(released) << testing::PrintToString(c.Offsets);
  }
  EXPECT_EQ(a.NumLocks(), 8);
  // 11 and 16..18 lie between listed bytes: the stretches go around them.
  const std::vector<int64_t> mine = {10, 12, 14, 20, 25};
  bool released = false;
  EXPECT_EQ(a.UnlockByteList(mine.data(), mine.size(), released), 0);
  EXPECT_TRUE(released);
  EXPECT_EQ(a.NumLocks(), 3);
  for (int64_t offset = 9; offset <= 31; ++offset) {
    const bool heldByA = offset == 11 || (offset >= 16 && offset <= 18) || offset == 30;
    EXPECT_EQ(b.Lock(offset, 1, granted), 0);
    // b's own byte is refused by b's table.
    EXPECT_EQ(granted, !heldByA && offset != 22) << offset;
  }
  // b's byte inside a's stretch 20..25 was never released.
  EXPECT_EQ(a.Lock(22, 1, granted), 0);
  EXPECT_FALSE(granted);
  EXPECT_EQ(a.UnlockByteList(mine.data(), 1, released), 0);  // released already
  EXPECT_FALSE(released);
  for (int64_t offset : {11, 30}) {
    EXPECT_EQ(a.Unlock(offset, 1, released), 0);
    EXPECT_TRUE(released) << offset;
  }
  EXPECT_EQ(a.Unlock(16, 3, released), 0);
  EXPECT_TRUE(released);
}

// Another thread takes bytes between the listed ones while lists are
// released: each of its bytes stays held by the file for every other open
// from its lock to its own unlock.
TEST_F(PlFileTest, AThreadsByteBetweenTheListedBytesStaysHeldWhileTheListIsReleased) {
  TPlFile a, b;
  ASSERT_EQ(a.Open(Path("t.dat"), PL_FILE_CREATE), 0);
  ASSERT_EQ(b.Open(Path("t.dat"), 0), 0);
  std::atomic<bool> done{false};
  std::atomic<int> lost{0};
  std::thread other([&] {
    for (int64_t round = 0; !done.load(); ++round) {
      const int64_t offset = 101 + 2 * (round % 20);
      bool granted = false;
      if (a.Lock(offset, 1, granted) != 0 || !granted) continue;
      bool probe = false;
      if (b.Lock(offset, 1, probe) == 0 && probe) {
        ++lost;
        b.Unlock(offset, 1, probe);
      }
      a.Unlock(offset, 1, granted);
    }
  });
  std::vector<int64_t> mine;
  for (int64_t offset = 100; offset <= 140; offset += 2) mine.push_back(offset);
  bool failed = false;
  for (int round = 0; round < 2000 && !failed; ++round) {
    bool granted = false;
    for (int64_t offset : mine) {
      EXPECT_EQ(a.Lock(offset, 1, granted), 0);
      EXPECT_TRUE(granted) << offset;
      failed = failed || !granted;
    }
    bool released = false;
    EXPECT_EQ(a.UnlockByteList(mine.data(), mine.size(), released), 0);
    EXPECT_TRUE(released);
    failed = failed || !released;
  }
  done = true;
  other.join();
  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(a.NumLocks(), 0);
}

// A part released out of a held range: the bytes kept on either side stay
// held against another open and another process, the part is free, and the
// table holds exactly the pieces (each can be released on its own).
TEST_F(PlFileTest, APartReleasedOutOfAHeldRangeLeavesTheRestHeldInPieces) {
  const std::string name = Path("s.dat");
  TPlFile a, b;
  ASSERT_EQ(a.Open(name, PL_FILE_CREATE), 0);
  ASSERT_EQ(b.Open(name, 0), 0);
  bool granted = false;
  ASSERT_EQ(a.Lock(10, 10, granted), 0);  // bytes 10 .. 19
  ASSERT_TRUE(granted);
  ASSERT_EQ(a.Lock(30, 3, granted), 0);  // bytes 30 .. 32
  ASSERT_TRUE(granted);
  auto theyCanLock = [&](int64_t Offset) {
    bool got = false;
    EXPECT_EQ(b.Lock(Offset, 1, got), 0);
    bool released = false;
    if (got) EXPECT_EQ(b.Unlock(Offset, 1, released), 0);
    return got;
  };
  // Refused, releasing nothing: not inside one held range.
  struct Case {
    int64_t Offset, Length;
  } refused[] = {{9, 2}, {18, 3}, {19, 12}, {20, 1}, {25, 2}, {30, 4}, {5, 40}};
  for (const Case& c : refused) {
    bool released = true;
    EXPECT_EQ(a.UnlockPart(c.Offset, c.Length, released), 0);
    EXPECT_FALSE(released) << c.Offset << "," << c.Length;
  }
  EXPECT_EQ(a.NumLocks(), 2);
  for (int64_t offset : {10, 15, 19, 30, 32}) EXPECT_FALSE(theyCanLock(offset)) << offset;

  // The middle, then each end: every step keeps the rest held.
  struct Step {
    int64_t Offset, Length;
    int32_t Locks;
    std::vector<int64_t> Held, Free;
  } steps[] = {
      {13, 3, 3, {10, 12, 16, 19, 30}, {13, 14, 15}},
      {10, 1, 3, {11, 12, 16, 19}, {10, 13}},
      {19, 1, 3, {11, 12, 16, 18}, {19, 20}},
      {30, 3, 2, {11, 12, 16, 18}, {30, 31, 32}},  // a whole range
  };
  for (const Step& step : steps) {
    bool released = false;
    EXPECT_EQ(a.UnlockPart(step.Offset, step.Length, released), 0);
    EXPECT_TRUE(released) << step.Offset;
    EXPECT_EQ(a.NumLocks(), step.Locks) << step.Offset;
    for (int64_t offset : step.Held) EXPECT_FALSE(theyCanLock(offset)) << offset;
    for (int64_t offset : step.Free) EXPECT_TRUE(theyCanLock(offset)) << offset;
  }
  // Another process sees the same.
  EXPECT_EQ(RunChild([&] {
              TPlFile c;
              if (c.Open(name, 0) != 0) return 10;
              bool g = true;
              if (c.Lock(12, 1, g) != 0 || g) return 11;
              if (c.Lock(16, 1, g) != 0 || g) return 12;
              if (c.Lock(13, 3, g) != 0 || !g) return 13;
              return 0;
            }),
            0);
  // The pieces are ranges of their own: what was released is not held, a
  // piece goes by Unlock, and a released part may be locked again.
  bool released = true;
  EXPECT_EQ(a.UnlockPart(14, 1, released), 0);
  EXPECT_FALSE(released);
  EXPECT_EQ(a.Unlock(10, 10, released), 0);
  EXPECT_FALSE(released);
  EXPECT_EQ(a.Unlock(11, 2, released), 0);
  EXPECT_TRUE(released);
  EXPECT_EQ(a.Lock(13, 3, granted), 0);
  EXPECT_TRUE(granted);
  EXPECT_EQ(a.Lock(15, 2, granted), 0);  // overlaps both the new range and 16 .. 18
  EXPECT_FALSE(granted);
  EXPECT_EQ(a.Unlock(16, 3, released), 0);
  EXPECT_TRUE(released);
  EXPECT_EQ(a.Unlock(13, 3, released), 0);
  EXPECT_TRUE(released);
  EXPECT_EQ(a.NumLocks(), 0);
  for (int64_t offset = 10; offset < 33; ++offset) EXPECT_TRUE(theyCanLock(offset)) << offset;
  EXPECT_EQ(a.UnlockPart(5, 0, released), EINVAL);
  EXPECT_EQ(a.UnlockPart(-1, 2, released), EINVAL);
  a.Close();
  EXPECT_EQ(a.UnlockPart(10, 1, released), EBADF);
}

TEST_F(PlFileTest, ReadOnlyOpenStillTakesWriteLocks) {
  WriteText("r.dat", "x");
  TPlFile a, b;
  ASSERT_EQ(a.Open(Path("r.dat"), PL_FILE_READ_ONLY), 0);
  ASSERT_EQ(b.Open(Path("r.dat"), PL_FILE_READ_ONLY), 0);
  EXPECT_TRUE(a.ReadOnly());
  EXPECT_EQ(a.Write(0, "y", 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(a.SetSize(0), EBADF);
  bool granted = false;
  ASSERT_EQ(a.Lock(3, 1, granted), 0);
  EXPECT_TRUE(granted);
  EXPECT_EQ(b.Lock(3, 1, granted), 0);
  EXPECT_FALSE(granted);
  EXPECT_EQ(ReadText("r.dat"), "x");
}

TEST_F(PlFileTest, AnotherProcessSeesTheLockAndKillReleasesIt) {
  const std::string name = Path("p.dat");
  TPlFile f;
  ASSERT_EQ(f.Open(name, PL_FILE_CREATE), 0);
  bool granted = false;
  ASSERT_EQ(f.Lock(42, 1, granted), 0);
  ASSERT_TRUE(granted);
  // The child is refused byte 42 and granted byte 43.
  EXPECT_EQ(RunChild([&] {
              TPlFile c;
              if (c.Open(name, 0) != 0) return 10;
              bool g = true;
              if (c.Lock(42, 1, g) != 0 || g) return 11;
              if (c.Lock(43, 1, g) != 0 || !g) return 12;
              return 0;
            }),
            0);
  f.Close();

  // A child holds byte 5 and is killed: the lock goes with it.
  const auto holder = StartHoldingChild([&] {
    auto* c = new TPlFile;  // open, with its lock, until the kill
    bool g = false;
    return c->Open(name, 0) == 0 && c->Lock(5, 1, g) == 0 && g;
  });
  ASSERT_TRUE(holder->Started()) << "the child could not lock the byte";
  TPlFile g;
  ASSERT_EQ(g.Open(name, 0), 0);
  EXPECT_EQ(g.Lock(5, 1, granted), 0);
  EXPECT_FALSE(granted);
  EXPECT_TRUE(holder->Kill());
  EXPECT_EQ(g.Lock(5, 1, granted), 0);
  EXPECT_TRUE(granted);
}

// A range waiter on a second open of the file blocks in the system: until
// another process lets go (by an unlock, or by dying), until the file's own
// lock goes, or until its time limit, never earlier. A thread with every
// signal blocked still ends its wait at the limit and keeps its mask.
TEST_F(PlFileTest, ARangeWaiterWaitsForTheHoldersReleaseOrItsTimeLimit) {
  using Clock = std::chrono::steady_clock;
  const std::string name = Path("w.dat");
  TPlFile f;
  ASSERT_EQ(f.Open(name, PL_FILE_CREATE), 0);
  std::unique_ptr<TPlRangeWaiter> waiter;
  ASSERT_EQ(f.OpenRangeWaiter(waiter), 0);
  ASSERT_NE(waiter, nullptr);
  // Waits on a thread of its own: whether the range was found free, and
  // after how many milliseconds.
  struct TWait {
    int Error = -1;
    bool Free = false;
    int64_t Milliseconds = -1;
  };
  auto waitOn = [&](int64_t Offset, int64_t MaxMilliseconds, bool BlockAllSignals, const std::function<void()>& Meanwhile) {
    TWait result;
    std::thread thread([&] {
      sigset_t all, before, after;
      sigfillset(&all);
      if (BlockAllSignals) pthread_sigmask(SIG_BLOCK, &all, nullptr);
      pthread_sigmask(SIG_BLOCK, nullptr, &before);
      const auto start = Clock::now();
      result.Error = waiter->WaitUntilFree(Offset, 1, MaxMilliseconds * 1000, result.Free);
      result.Milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      pthread_sigmask(SIG_BLOCK, nullptr, &after);
      const int signal = RangeWaitSignal();
      if (signal != 0 && sigismember(&before, signal) != sigismember(&after, signal)) result.Error = -2;
    });
    // The waiter is given time to block before anything lets go.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Meanwhile();
    thread.join();
    return result;
  };
  ASSERT_NE(RangeWaitSignal(), 0) << "no real-time signal to end a wait with";

  // A child holds byte 5 until told to let go, then byte 5 stays free.
  zqbtest::TForkedChild child;
  ASSERT_TRUE(child.Start([&] {
    TPlFile c;
    bool g = false;
    if (c.Open(name, 0) != 0 || c.Lock(5, 1, g) != 0 || !g) return 10;
    child.Report('y');
    if (child.Listen() != 'r') return 11;
    if (c.Unlock(5, 1, g) != 0 || !g) return 12;
    child.Report('u');
    child.Hold();
    return 0;
  }));
  ASSERT_EQ(child.Answer(), 'y');
  for (const bool blockAll : {false, true}) {
    SCOPED_TRACE(blockAll ? "every signal blocked" : "signals as they were");
    const TWait timedOut = waitOn(5, 300, blockAll, [] {});
    EXPECT_EQ(timedOut.Error, 0);
    EXPECT_FALSE(timedOut.Free);
    EXPECT_GE(timedOut.Milliseconds, 300);
    EXPECT_LT(timedOut.Milliseconds, 300 + 3000);
  }
  // Other bytes are free at once.
  const TWait other = waitOn(6, 20000, false, [] {});
  EXPECT_TRUE(other.Free);
  EXPECT_LT(other.Milliseconds, 10000);
  const TWait released = waitOn(5, 20000, false, [&] { ASSERT_TRUE(child.Tell('r')); });
  EXPECT_EQ(released.Error, 0);
  EXPECT_TRUE(released.Free);
  EXPECT_LT(released.Milliseconds, 10000);
  EXPECT_EQ(child.Answer(), 'u');
  // The waiter keeps nothing: the file takes the byte.
  bool granted = false;
  EXPECT_EQ(f.Lock(5, 1, granted), 0);
  EXPECT_TRUE(granted);
  EXPECT_EQ(f.Unlock(5, 1, granted), 0);
  child.Kill();

  // A child that holds byte 7 is killed: its lock goes with it.
  const auto holder = StartHoldingChild([&] {
    auto* c = new TPlFile;  // open, with its lock, until the kill
    bool g = false;
    return c->Open(name, 0) == 0 && c->Lock(7, 1, g) == 0 && g;
  });
  ASSERT_TRUE(holder->Started()) << "the child could not lock the byte";
  const TWait killed = waitOn(7, 20000, false, [&] { EXPECT_TRUE(holder->Kill()); });
  EXPECT_TRUE(killed.Free);
  EXPECT_LT(killed.Milliseconds, 10000);

  // The file's own lock counts as another holder's, and its release ends
  // the wait.
  ASSERT_EQ(f.Lock(9, 1, granted), 0);
  ASSERT_TRUE(granted);
  const TWait own = waitOn(9, 20000, false, [&] {
    bool released = false;
    EXPECT_EQ(f.Unlock(9, 1, released), 0);
  });
  EXPECT_TRUE(own.Free);
  EXPECT_LT(own.Milliseconds, 10000);
}

TEST_F(PlFileTest, RenameNeverOverwrites) {
  WriteText("a.dat", "A");
  WriteText("b.dat", "B");
  EXPECT_EQ(RenameFile(Path("a.dat"), Path("b.dat")), EEXIST);
  EXPECT_EQ(RenameFile(Path("a.dat"), Path("B.DAT")), EEXIST);  // b.dat in other case
  EXPECT_EQ(ReadText("a.dat"), "A");
  EXPECT_EQ(ReadText("b.dat"), "B");
  EXPECT_EQ(RenameFile(Path("missing"), Path("c.dat")), ENOENT);
  EXPECT_EQ(RenameFile(Path("A.Dat"), Path("c.dat")), 0);  // source found ignoring case
  EXPECT_FALSE(fs::exists(Path("a.dat")));
  EXPECT_EQ(ReadText("c.dat"), "A");
  // A change of case of the file itself.
  EXPECT_EQ(RenameFile(Path("c.dat"), Path("C.DAT")), 0);
  EXPECT_TRUE(fs::exists(Path("C.DAT")));
  EXPECT_FALSE(fs::exists(Path("c.dat")));
}

TEST_F(PlFileTest, RenameAndDeleteRefusedWhileOpenElsewhere) {
  WriteText("h.dat", "H");
  {
    TPlFile held;
    ASSERT_EQ(held.Open(Path("h.dat"), PL_FILE_READ_ONLY), 0);
    EXPECT_EQ(DeleteFile(Path("h.dat")), EBUSY);
    EXPECT_EQ(RenameFile(Path("h.dat"), Path("i.dat")), EBUSY);
    EXPECT_EQ(ReadText("h.dat"), "H");
  }
  EXPECT_EQ(DeleteFile(Path("H.dat")), 0);
  EXPECT_FALSE(fs::exists(Path("h.dat")));
  EXPECT_EQ(DeleteFile(Path("h.dat")), ENOENT);
  EXPECT_EQ(DeleteFile(FDir), EISDIR);
}

TEST_F(PlFileTest, RenameAcrossFileSystemsCopies) {
  struct stat a {
  }, b{};
  if (stat("/dev/shm", &b) != 0 || stat(FDir.c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system";
  WriteText("x.dat", std::string(3 << 20, 'x'));
  const std::string target = "/dev/shm/zqbplfile_" + std::to_string(getpid()) + ".dat";
  ASSERT_EQ(RenameFile(Path("x.dat"), target), 0);
  EXPECT_FALSE(fs::exists(Path("x.dat")));
  EXPECT_EQ(fs::file_size(target), uintmax_t{3 << 20});
  WriteText("y.dat", "y");
  EXPECT_EQ(RenameFile(Path("y.dat"), target), EEXIST);
  EXPECT_TRUE(fs::exists(Path("y.dat")));
  fs::remove(target);
}

TEST_F(PlFileTest, NamesResolveIgnoringCaseAndTrailingSpaces) {
  fs::create_directory(Path("data"));
  WriteText("data/customers.zqbtbl", "C");
  WriteText("data/\xc3\xa4rger.txt", "U");  // "ärger.txt"
  WriteText("data/kelvin.txt", "K");
  WriteText("data/\xe2\x84\xaa" "ey.txt", "K");  // "Key.txt", the Kelvin sign on disk
  fs::create_directory(Path("data/sub"));
  WriteText("data/sub/Deep.TXT", "D");
  struct Case {
    std::string Given, Resolved;
  } cases[] = {
      {"data/customers.zqbtbl", "data/customers.zqbtbl"},
      {"data/Customers.ZQBTbl", "data/customers.zqbtbl"},
      {"DATA/CUSTOMERS.ZQBTBL", "data/customers.zqbtbl"},
      {"data/customers.zqbtbl  ", "data/customers.zqbtbl"},
      {"Data  /Customers.ZQBTbl ", "data/customers.zqbtbl"},
      {"Data/New.ZQBTbl", "data/New.ZQBTbl"},  // absent: kept as given
      {"Other/X/y", "Other/X/y"},
      {"data/\xc3\x84RGER.TXT", "data/\xc3\xa4rger.txt"},    // "ÄRGER.TXT"
      {"data/\xe2\x84\xaa" "elvin.txt", "data/kelvin.txt"},  // the Kelvin sign folds to k
      {"data/kelvin.tx", "data/kelvin.tx"},                   // a shorter name: absent
      {"data/KEY.TXT", "data/\xe2\x84\xaa" "ey.txt"},         // an ASCII name finds it
      {"data/ke.txt", "data/ke.txt"},                         // absent beside it
      {"data/sub/deep.txt", "data/sub/Deep.TXT"},             // only the last part differs
      {"DATA/SUB/DEEP.TXT ", "data/sub/Deep.TXT"},
      {"DATA/sub/none.txt", "data/sub/none.txt"},             // absent: its folder resolved
      {"data//sub/deep.txt", "data/sub/Deep.TXT"},            // an empty part is dropped
      {"data/sub/./deep.txt", "data/sub/./Deep.TXT"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ResolveFileName(Path(c.Given)), Path(c.Resolved)) << c.Given;
  TPlFile f;
  ASSERT_EQ(f.Open(Path("Data/Customers.ZQBTbl"), PL_FILE_READ_ONLY), 0);
  EXPECT_EQ(f.FileName(), Path("data/customers.zqbtbl"));
  char c = 0;
  EXPECT_EQ(f.Read(0, &c, 1), 1);
  EXPECT_EQ(c, 'C');
  EXPECT_TRUE(FileExists(Path("DATA/customers.ZQBTBL")));
  EXPECT_TRUE(DirectoryExists(Path("Data")));
  EXPECT_FALSE(DirectoryExists(Path("data/customers.zqbtbl")));
  // Two names that differ only in case: neither is guessed.
  WriteText("data/Two", "1");
  WriteText("data/two", "2");
  EXPECT_EQ(ResolveFileName(Path("data/TWO")), Path("data/TWO"));
  EXPECT_FALSE(FileExists(Path("data/TWO")));
}

TEST_F(PlFileTest, ReadOnlyAttributeIsTheModeBits) {
  WriteText("ro.dat", "R");
  TPlFileStatus status;
  ASSERT_TRUE(GetFileStatus(Path("ro.dat"), status));
  EXPECT_FALSE(status.ReadOnly);
  EXPECT_EQ(status.Size, 1);
  EXPECT_FALSE(status.IsDirectory);
  EXPECT_GT(status.Modified, 0);
  EXPECT_GT(status.Created, 0);
  EXPECT_LE(status.Created, status.Modified + 1000);
  ASSERT_EQ(chmod(Path("ro.dat").c_str(), 0444), 0);
  ASSERT_TRUE(GetFileStatus(Path("ro.dat"), status));
  EXPECT_TRUE(status.ReadOnly);
  TPlFileStatus missing;
  errno = 0;
  EXPECT_FALSE(GetFileStatus(Path("none"), missing));
  EXPECT_EQ(errno, ENOENT);
  TPlFile f;
  ASSERT_EQ(f.Open(Path("ro.dat"), 0), 0);
  TPlFileStatus byHandle;
  ASSERT_EQ(f.GetStatus(byHandle), 0);
  EXPECT_TRUE(byHandle.ReadOnly);
  EXPECT_EQ(byHandle.Modified, status.Modified);
}

TEST_F(PlFileTest, DirectoriesAndListing) {
  EXPECT_EQ(CreateDirectory(Path("sub")), 0);
  EXPECT_EQ(CreateDirectory(Path("sub")), EEXIST);
  EXPECT_TRUE(DirectoryExists(Path("SUB")));
  WriteText("sub/f", "f");
  EXPECT_NE(RemoveDirectory(Path("sub")), 0);  // not empty
  fs::remove(Path("sub/f"));
  EXPECT_EQ(RemoveDirectory(Path("Sub")), 0);
  EXPECT_FALSE(DirectoryExists(Path("sub")));

  for (const char* n : {"T1.ZQBTbl", "t2.zqbtbl", "t3.ZQBIdx", "[x].zqbtbl", "plain"})
    WriteText(n, "");
  fs::create_directory(Path("dir.zqbtbl"));
  struct Case {
    std::string Mask;
    std::vector<std::string> Names;
  } cases[] = {
      {"*.ZQBTBL", {"T1.ZQBTbl", "[x].zqbtbl", "t2.zqbtbl"}},
      {"t?.zqb*", {"T1.ZQBTbl", "t2.zqbtbl", "t3.ZQBIdx"}},
      {"[x].*", {"[x].zqbtbl"}},
      {"*.*", {"T1.ZQBTbl", "[x].zqbtbl", "plain", "t2.zqbtbl", "t3.ZQBIdx"}},
      {"none*", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    ListFiles(Path(c.Mask), names);
    EXPECT_EQ(names, c.Names) << c.Mask;
  }
  std::vector<std::string> names;
  ListFiles(Path("missing/*"), names);
  EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace zqbpl
