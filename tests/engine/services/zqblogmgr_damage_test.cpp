// Log manager over a damaged head: a NextEventNumber beyond the records the
// file holds is taken as the file's real end, so that an append neither grows
// the file up to the stored number nor leaves a gap, and reading returns
// every record the file holds once.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "engine/foundation/zqbstream.h"
#include "engine/services/zqblogmgr.h"
#include "engine/services/zqbmemfilemgr.h"
#include "zqbplainlog.h"
#include "zqblocksupport.h"

using namespace zqblocktest;

namespace {

constexpr int32_t kRecordSize = 512;  // ANSI
const std::u16string kFileName = u"Test.ZQBLog";

class TDamageLogManager : public TZQBLogManager {
 public:
  using TZQBLogManager::TZQBLogManager;
  ~TDamageLogManager() override { Close(); }
  std::u16string GetFullFileName() override { return kFileName; }
};

struct TLogSession {
  TPlainLog Log;
  TTestLockManager Locks;
  TDamageLogManager Logs;
  TLogSession(TZQBFileManager& Files, int32_t MaximumRecords)
      : Locks(&Log, &Files, u""), Logs(&Log, &Locks, &Files) {
    Locks.Open();
    Logs.SetMaximumFileSize(4 + MaximumRecords * kRecordSize);
    Logs.Open();
  }
  void Append(int32_t ErrorCode) {
    TZQBLogEvent e(&Logs);
    e.Category = lcError;
    e.FunctionCode = 33;
    e.ErrorCode = ErrorCode;
    e.Description = u"event";
    Logs.LogEvent(e);
  }
  std::vector<int32_t> ReadAll() {
    std::vector<int32_t> codes;
    TZQBLogEvent e(&Logs);
    Logs.BeginRead();
    for (bool more = Logs.First(e); more && codes.size() < 100; more = Logs.Next(e))
      codes.push_back(e.ErrorCode);
    Logs.EndRead();
    return codes;
  }
};

int64_t FileSize(TZQBFileManager& Files) { return Files.OpenFile(kFileName, {})->GetSize(); }

void PatchFile(TZQBFileManager& Files, int32_t NextEventNumber, int64_t Size) {
  std::unique_ptr<TZQBFileStream> stream = Files.OpenFile(kFileName, {});
  stream->Seek(0, orBeginning);
  stream->Write(&NextEventNumber, 4);
  if (Size >= 0) stream->SetSize(Size);
}

struct THeadCase {
  const char* Name;
  int32_t MaximumRecords;       // the ring's size in records
  int32_t Stored;               // events appended before the damage
  int32_t Head;                 // NextEventNumber written over the head
  int32_t CutBytes;             // bytes taken off the file's end afterwards
  std::vector<int32_t> Before;  // the events read back from the damaged file
  int64_t SizeAfter;            // the file after one more append (event 99)
  std::vector<int32_t> After;   // the events read back then, oldest first
  int32_t HeadAfter;            // the record after the one event 99 went to
};

void PrintTo(const THeadCase& Case, std::ostream* Out) { *Out << Case.Name; }

class LogDamagedHeadTest : public ::testing::TestWithParam<THeadCase> {};

}  // namespace

TEST_P(LogDamagedHeadTest, HeadBeyondTheFileIsTakenAsTheFilesEnd) {
  const THeadCase& c = GetParam();
  TZQBMemoryFileManager files;
  files.Initialize();
  {
    TLogSession writer(files, c.MaximumRecords);
    for (int32_t i = 1; i <= c.Stored; ++i) writer.Append(i);
  }
  PatchFile(files, c.Head, c.CutBytes > 0 ? FileSize(files) - c.CutBytes : -1);
  TLogSession s(files, c.MaximumRecords);
  EXPECT_EQ(s.ReadAll(), c.Before);
  s.Append(99);
  EXPECT_EQ(FileSize(files), c.SizeAfter);
  EXPECT_EQ(s.ReadAll(), c.After);
  std::unique_ptr<TZQBFileStream> stream = files.OpenFile(kFileName, {});
  int32_t head = 0;
  stream->Seek(0, orBeginning);
  ASSERT_EQ(stream->Read(&head, 4), 4);
  EXPECT_EQ(head, c.HeadAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogDamagedHeadTest,
    ::testing::Values(
        // Two records, the head far beyond them: the next event is record 3.
        THeadCase{"FarBeyond", 64, 2, 100000, 0, {1, 2}, 4 + 3 * kRecordSize, {1, 2, 99}, 4},
        THeadCase{"MaxInteger", 64, 2, 2147483647, 0, {1, 2}, 4 + 3 * kRecordSize, {1, 2, 99}, 4},
        // One record beyond the end: no gap is left in front of the event.
        THeadCase{"OneBeyondTheEnd", 64, 2, 4, 0, {1, 2}, 4 + 3 * kRecordSize, {1, 2, 99}, 4},
        // A full ring whose head is beyond it starts over at record 1 and
        // keeps its size.
        THeadCase{"FullRing", 4, 4, 70000, 0, {1, 2, 3, 4}, 4 + 4 * kRecordSize, {2, 3, 4, 99}, 2},
        // The last record was cut short: the new event takes its place.
        THeadCase{"CutLastRecord", 64, 3, 4, 100, {1, 2}, 4 + 3 * kRecordSize, {1, 2, 99}, 4},
        // Nothing but a head saying 50: the event is record 1.
        THeadCase{"HeadOnly", 64, 0, 50, 0, {}, 4 + kRecordSize, {99}, 2}),
    [](const auto& Info) { return std::string(Info.param.Name); });
