// Log manager: the file's head and record layout, the ring that starts over at
// MaximumFileSize, reading oldest to newest across batches and the wrap,
// text cuts (the ANSI record always fits), redacted passwords, and two
// processes appending to one log.
#include "engine/services/zqblogmgr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/foundation/zqbstream.h"
#include "platform/zqbplfile.h"
#include "tests/support/zqbforkedchild.h"
#include "tests/support/zqbreadfile.h"
#include "zqbplainlog.h"
#include "zqblocksupport.h"

namespace zqblogmgr_test {

using namespace zqblocktest;

namespace {

using TBytes = std::vector<uint8_t>;

TBytes ReadNative(const std::string& Path) {
  return zqbtest::ReadFileBytes<TBytes::value_type>(Path);
}

int32_t IntAt(const TBytes& Bytes, size_t Offset) {
  int32_t v = 0;
  std::memcpy(&v, Bytes.data() + Offset, 4);
  return v;
}

class TTestLogManager : public TZQBLogManager {
 public:
  TTestLogManager(TZQBLog* Log, TZQBLockManager* Locks, TZQBFileManager* Files,
                  std::u16string AFolder)
      : TZQBLogManager(Log, Locks, Files), FFolder(std::move(AFolder)) {
    SetFileName(u"Test.ZQBLog");
  }
  ~TTestLogManager() override { Close(); }
  std::u16string GetFullFileName() override { return FFolder + FileName(); }

 private:
  std::u16string FFolder;
};

// One session's log: the log object (which owns the lock file here), its
// lock manager and log manager.
struct TSession {
  TPlainLog Log;
  TTestLockManager Locks;
  TTestLogManager Logs;
  TSession(TZQBFileManager& Files, const std::u16string& Folder, int32_t CharacterSet = 1,
           int32_t MaximumSize = 262144)
      : Log(CharacterSet), Locks(&Log, &Files, Folder), Logs(&Log, &Locks, &Files, Folder) {
    Locks.Open();
    Logs.SetMaximumFileSize(MaximumSize);
    Logs.Open();
  }
  void Append(int32_t ErrorCode, const std::u16string& Description = u"event",
              const std::vector<TZQBTextRange>& Secrets = {}) {
    TZQBLogEvent e(&Logs);
    e.Category = lcError;
    e.FunctionCode = 33;
    e.ErrorCode = ErrorCode;
    e.Description = Description;
    e.DescriptionSecrets = Secrets;
    e.Version = 23600;
    e.Build = 1;
    Logs.LogEvent(e);
  }
  // The ErrorCodes of all stored events, oldest first.
  std::vector<int32_t> ReadAll() {
    std::vector<int32_t> codes;
    TZQBLogEvent e(&Logs);
    Logs.BeginRead();
    for (bool more = Logs.First(e); more; more = Logs.Next(e)) codes.push_back(e.ErrorCode);
    Logs.EndRead();
    return codes;
  }
};

std::vector<int32_t> Range(int32_t From, int32_t To) {
  std::vector<int32_t> r;
  for (int32_t i = From; i <= To; ++i) r.push_back(i);
  return r;
}

class LogManagerTest : public ::testing::Test {
 protected:
  TScratchFolder Folder;
  TSharedOSFileManager Files;
  std::string LogPath() const { return Folder.NativePath("Test.ZQBLog"); }
};

}  // namespace

TEST_F(LogManagerTest, FirstEventGoesToRecordOneAndTheHeadSaysTwo) {
  TSession s(Files, Folder.Path());
  EXPECT_EQ(s.Logs.RecordSize(), 1024);
  EXPECT_TRUE(s.ReadAll().empty());
  s.Append(504, u"abc");
  const TBytes bytes = ReadNative(LogPath());
  ASSERT_EQ(bytes.size(), 4u + 1024u);
  EXPECT_EQ(TBytes(bytes.begin(), bytes.begin() + 4), (TBytes{0x02, 0x00, 0x00, 0x00}));
  EXPECT_EQ(IntAt(bytes, 4), 2);     // Category: error
  EXPECT_EQ(IntAt(bytes, 8), 33);    // FunctionCode
  EXPECT_EQ(IntAt(bytes, 12), 504);  // ErrorCode
  EXPECT_EQ(IntAt(bytes, 16), 3);    // Description: 3 characters, UTF-16LE
  EXPECT_EQ(TBytes(bytes.begin() + 20, bytes.begin() + 26), (TBytes{'a', 0, 'b', 0, 'c', 0}));
  EXPECT_EQ(IntAt(bytes, 26 + 8), 23600);  // Version, after DateTime
  EXPECT_EQ(s.Logs.NextEventNumber(), 2);
  EXPECT_TRUE(s.Log.LockState().Empty());
}

TEST_F(LogManagerTest, RingStartsOverAtTheMaximumSizeAndReadsOldestFirst) {
  TSession s(Files, Folder.Path(), 1, 4 + 3 * 1024);
  for (int32_t i = 1; i <= 4; ++i) s.Append(i);
  const TBytes bytes = ReadNative(LogPath());
  EXPECT_EQ(bytes.size(), 3076u);
  EXPECT_EQ(IntAt(bytes, 0), 2);
  EXPECT_EQ(IntAt(bytes, 4 + 8), 4);  // the fourth event is record 1
  EXPECT_EQ(s.ReadAll(), (std::vector<int32_t>{2, 3, 4}));
}

struct TReadCase {
  const char* Name;
  int32_t CharacterSet;
  int32_t MaximumRecords;
  int32_t Events;
};

class LogManagerReadTest : public LogManagerTest,
                           public ::testing::WithParamInterface<TReadCase> {};

TEST_P(LogManagerReadTest, EveryStoredEventIsReturnedOnceOldestFirst) {
  const TReadCase& c = GetParam();
  const int32_t recordSize = c.CharacterSet == 1 ? 1024 : 512;
  TSession s(Files, Folder.Path(), c.CharacterSet, 4 + c.MaximumRecords * recordSize);
  for (int32_t i = 1; i <= c.Events; ++i) s.Append(i);
  const int32_t kept = std::min(c.Events, c.MaximumRecords);
  EXPECT_EQ(s.ReadAll(), Range(c.Events - kept + 1, c.Events));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogManagerReadTest,
    ::testing::Values(TReadCase{"FewerThanOneBatch", 1, 100, 5},      // from record 1, no wrap
                      TReadCase{"SeveralBatches", 1, 200, 100},       // 31 records a batch
                      TReadCase{"WrappedAcrossBatches", 1, 70, 150},  // oldest at record 11
                      TReadCase{"WrappedAtTheEnd", 1, 10, 20},  // the head points past the end
                      TReadCase{"AnsiWrapped", 0, 100, 230}),   // 63 records a batch
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(LogManagerTest, LongTextsAreCutAndAnAnsiRecordAlwaysFits) {
  for (int32_t set : {1, 0}) {
    SCOPED_TRACE(set);
    TScratchFolder folder;
    TSession s(Files, folder.Path(), set);
    TZQBLogEvent e(&s.Logs);
    e.Description = std::u16string(400, u'd');
    e.ProductType = std::u16string(40, u'p');
    e.UserName = std::u16string(40, u'u');
    e.ProcessName = std::u16string(40, u'n');
    e.SessionName = std::u16string(40, u's');
    e.SessionDescription = std::u16string(80, u'x');
    e.Address = std::u16string(40, u'a');
    e.Encrypted = true;
    e.ErrorCode = 1;
    s.Logs.LogEvent(e);
    e.ErrorCode = 2;
    s.Logs.LogEvent(e);
    TZQBLogEvent r(&s.Logs);
    s.Logs.BeginRead();
    ASSERT_TRUE(s.Logs.First(r));
    EXPECT_EQ(r.Description, std::u16string(set == 1 ? 300 : 267, u'd'));
    EXPECT_EQ(r.ProductType, std::u16string(10, u'p'));
    EXPECT_EQ(r.UserName, std::u16string(30, u'u'));
    EXPECT_EQ(r.ProcessName, std::u16string(30, u'n'));
    EXPECT_EQ(r.SessionName, std::u16string(30, u's'));
    EXPECT_EQ(r.SessionDescription, std::u16string(60, u'x'));
    EXPECT_EQ(r.Address, std::u16string(16, u'a'));
    EXPECT_TRUE(r.Encrypted);
    ASSERT_TRUE(s.Logs.Next(r));  // the second record starts where it should
    EXPECT_EQ(r.ErrorCode, 2);
    EXPECT_TRUE(r.Encrypted);
    EXPECT_FALSE(s.Logs.Next(r));
    s.Logs.EndRead();
  }
}

TEST_F(LogManagerTest, DamagedCountNeverReachesIntoTheNextRecord) {
  TSession s(Files, Folder.Path(), 0);
  s.Append(1);
  s.Append(2);
  {
    // A description count far beyond the record.
    std::fstream f(LogPath(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4 + 12);
    const int32_t huge = 100000;
    f.write(reinterpret_cast<const char*>(&huge), 4);
  }
  EXPECT_EQ(s.ReadAll(), (std::vector<int32_t>{1, 2}));
}

TEST_F(LogManagerTest, PasswordsNeverReachTheLogFile) {
  TSession s(Files, Folder.Path());
  s.Append(1, u"CREATE USER \"Bob\" PASSWORD 'hunter2secret'", {{28, 15}});  // the parser's mark
  const TBytes bytes = ReadNative(LogPath());
  const std::u16string needle = u"hunter2";
  const auto* n = reinterpret_cast<const uint8_t*>(needle.data());
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), n, n + needle.size() * 2), bytes.end());
  TZQBLogEvent r(&s.Logs);
  s.Logs.BeginRead();
  ASSERT_TRUE(s.Logs.First(r));
  s.Logs.EndRead();
  EXPECT_EQ(r.Description, u"CREATE USER \"Bob\" PASSWORD '<Password>'");
}

TEST_F(LogManagerTest, EventNamesCompareAndAssign) {
  TSession s(Files, Folder.Path());
  TZQBLogEvent e(&s.Logs), f(&s.Logs);
  for (auto [category, name] :
       {std::pair{0, "Information"}, {1, "Warning"}, {2, "Error"}, {5, ""}}) {
    e.Category = category;
    EXPECT_EQ(U8(e.CategoryName()), name);
  }
  e.FunctionCode = 10001;
  EXPECT_EQ(U8(e.FunctionName()), "User Function [10001]");
  e.UserName = u"Admin";
  f.Assign(e);
  EXPECT_TRUE(f.Compare(e));
  f.UserName = u"ADMIN";
  EXPECT_TRUE(f.Compare(e));
  f.SessionID = 7;
  EXPECT_FALSE(f.Compare(e));
}

TEST_F(LogManagerTest, ReadOnlyLogRefusesAppends) {
  TSession s(Files, Folder.Path());
  s.Log.SetReadOnly(true);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { s.Append(1); }, &message), 101);
  EXPECT_EQ(U8(message),
            "ZorbricDB Error #101 There was an error updating the log Log (The file is read-only)");
}

TEST_F(LogManagerTest, ReadersSeeAppendsOfOtherSessions) {
  TSession a(Files, Folder.Path()), b(Files, Folder.Path());
  int changes = 0;
  b.Logs.LogEventsChanged = [&](TZQBLog*) { ++changes; };
  a.Append(1);
  a.Append(2);
  EXPECT_EQ(b.ReadAll(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(changes, 1);
  b.Append(3);
  EXPECT_EQ(a.ReadAll(), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(LogManagerTest, ADeferredFlushLeavesTheAppendVisibleAndTheFlushToItsOwner) {
  TSession a(Files, Folder.Path()), b(Files, Folder.Path());
  int asked = 0;
  a.Logs.DeferFlush = [&] { ++asked; };
  const int64_t flushes = zqbpl::TPlFile::ProcessFlushes();
  a.Append(1);
  a.Append(2);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(zqbpl::TPlFile::ProcessFlushes(), flushes) << "an append flushed the file itself";
  // Written at once: another session reads both.
  EXPECT_EQ(b.ReadAll(), (std::vector<int32_t>{1, 2}));
  // One flush by any session's manager covers them.
  b.Logs.Flush();
  EXPECT_EQ(zqbpl::TPlFile::ProcessFlushes(), flushes + 1);
  // Without the handler an append flushes as before.
  b.Append(3);
  EXPECT_EQ(zqbpl::TPlFile::ProcessFlushes(), flushes + 2);
}

TEST_F(LogManagerTest, TwoProcessesAppendToOneRingAndReadItBack) {
  constexpr int32_t kRecords = 8, kEach = 30;
  zqbtest::TForkedChild child;
  ASSERT_TRUE(child.Start([&] {
    TSharedOSFileManager files;
    TSession session(files, Folder.Path(), 1, 4 + kRecords * 1024);
    if (!child.Report('r') || child.Listen() != 'g') return 2;
    for (int32_t i = 1; i <= kEach; ++i) session.Append(2000 + i);
    return 0;
  }));
  // The child made the log file; the parent opens it only then, so that the
  // two never both find it missing and create it.
  ASSERT_EQ(child.Answer(), 'r');
  TSession parent(Files, Folder.Path(), 1, 4 + kRecords * 1024);
  ASSERT_TRUE(child.Tell('g'));
  for (int32_t i = 1; i <= kEach; ++i) parent.Append(1000 + i);
  ASSERT_EQ(child.Wait(), 0);

  EXPECT_EQ(ReadNative(LogPath()).size(), size_t(4 + kRecords * 1024));
  const std::vector<int32_t> codes = parent.ReadAll();
  ASSERT_EQ(codes.size(), size_t(kRecords));
  // Oldest to newest: each process's events in the order it appended them,
  // ending with the last event of one of the two.
  int32_t lastParent = 0, lastChild = 0;
  for (int32_t code : codes) {
    int32_t& last = code < 2000 ? lastParent : lastChild;
    EXPECT_GT(code, last);
    last = code;
  }
  EXPECT_TRUE(codes.back() == 1000 + kEach || codes.back() == 2000 + kEach);
  // 60 events in a ring of 8: the head points at record 60 mod 8 + 1.
  EXPECT_EQ(IntAt(ReadNative(LogPath()), 0), 60 % kRecords + 1);
}

namespace {

// The operating-system manager of a child whose first open of the log file
// stops once the manager has been asked for the file's object (the open has
// found the log missing, if it looks): it tells the parent 'e' and goes on at
// the parent's 'g'.
class TPausingFileManager : public TSharedOSFileManager {
 public:
  explicit TPausingFileManager(zqbtest::TForkedChild& Child) : FChild(Child) {}
  std::unique_ptr<TZQBFile> CreateFileObject(const std::u16string& FileName,
                                             TZQBFileOptions Options) override {
    if (!FPaused && FileName.ends_with(u"Test.ZQBLog")) {
      FPaused = true;
      if (!FChild.Report('e') || FChild.Listen() != 'g') throw std::runtime_error("no go");
    }
    return TSharedOSFileManager::CreateFileObject(FileName, Options);
  }

 private:
  zqbtest::TForkedChild& FChild;
  bool FPaused = false;
};

}  // namespace

TEST_F(LogManagerTest, TwoProcessesMakingTheLogAtOnceLoseNoRecord) {
  constexpr int32_t kEach = 5;
  zqbtest::TForkedChild child;
  ASSERT_TRUE(child.Start([&] {
    TPausingFileManager files(child);
    TSession session(files, Folder.Path());
    for (int32_t i = 1; i <= kEach; ++i) session.Append(2000 + i);
    return 0;
  }));
  // The child is opening the log, which does not exist yet; the parent makes
  // it and appends before the child's open goes on.
  ASSERT_EQ(child.Answer(), 'e');
  TSession parent(Files, Folder.Path());
  for (int32_t i = 1; i <= kEach; ++i) parent.Append(1000 + i);
  ASSERT_TRUE(child.Tell('g'));
  ASSERT_EQ(child.Wait(), 0);

  std::vector<int32_t> expected = Range(1001, 1000 + kEach);
  for (int32_t code : Range(2001, 2000 + kEach)) expected.push_back(code);
  EXPECT_EQ(parent.ReadAll(), expected);
  EXPECT_EQ(ReadNative(LogPath()).size(), size_t(4 + 2 * kEach * 1024));
}

}  // namespace zqblogmgr_test
