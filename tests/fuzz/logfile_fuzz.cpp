// libFuzzer target over the log file reader: arbitrary bytes are stored as
// the engine log of a configuration (in a memory file manager), then the log
// manager opens it, reads every event oldest first, appends one event and
// reads them all again, as a session that shows the log does. What must hold
// for any file (see README, Log file):
//   - a read returns at most one event per stored record (never an endless
//     walk around the ring), and never reads past a record;
//   - after the append the newest event read is the one appended;
//   - the file never grows beyond the maximum size by more than one record.
//
// Input: byte 0 the manager's settings, the rest is the file.
//   bit 0     Unicode configuration (1,024-byte records), else ANSI (512)
//   bits 1-2  maximum file size: the header and 4, 16, 64 or 1,024 records
// A step may fail only with the update error 101; anything else (a crash, a
// sanitizer report, another exception, a broken rule above) is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/zqbstream.h"
#include "engine/services/zqblogmgr.h"
#include "engine/services/zqbmemfilemgr.h"
#include "tests/engine/services/zqblocksupport.h"
#include "tests/engine/services/zqbplainlog.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

using namespace zqblocktest;
using zqbfuzz::Check;
using zqbfuzz::Step;

constexpr int32_t kLogHeaderSize = 4;
constexpr int32_t kRecordCounts[] = {4, 16, 64, 1024};

class TFuzzLogManager : public TZQBLogManager {
 public:
  using TZQBLogManager::TZQBLogManager;
  ~TFuzzLogManager() override {
    try {
      Close();
    } catch (...) {
    }
  }
  std::u16string GetFullFileName() override { return u"Test.ZQBLog"; }
};

// Reads every event; the count is bounded by the records the file holds.
int64_t ReadAll(TZQBLogManager& Logs, int64_t MaxEvents, TZQBLogEvent& Last) {
  int64_t count = 0;
  TZQBLogEvent event(&Logs);
  Logs.BeginRead();
  for (bool more = Logs.First(event); more; more = Logs.Next(event)) {
    Check(++count <= MaxEvents);
    Last.Assign(event);
  }
  Logs.EndRead();
  return count;
}

int64_t FileSize(TZQBFileManager& Files) {
  std::unique_ptr<TZQBFileStream> stream = Files.OpenFile(u"Test.ZQBLog", {});
  return stream->GetSize();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > 1 << 20) return 0;
  const int32_t charset = (Data[0] & 1) != 0 ? 1 : 0;
  const int32_t recordSize = charset == 1 ? 1024 : 512;
  const int32_t maximum = kLogHeaderSize + kRecordCounts[(Data[0] >> 1) & 3] * recordSize;
  TZQBMemoryFileManager files;
  files.Initialize();
  {
    std::unique_ptr<TZQBFileStream> stream = files.CreateFile(u"Test.ZQBLog", {});
    if (Size > 1) stream->Write(Data + 1, int32_t(Size - 1));
  }
  TPlainLog log(charset);
  TTestLockManager locks(&log, &files, u"");
  TFuzzLogManager logs(&log, &locks, &files);
  locks.Open();
  logs.SetMaximumFileSize(maximum);
  if (!Step({101}, false, [&] { logs.Open(); })) return 0;
  const int64_t stored = std::max<int64_t>(0, (FileSize(files) - kLogHeaderSize) / recordSize) + 1;
  TZQBLogEvent last(&logs);
  Step({101}, false, [&] { ReadAll(logs, stored, last); });
  TZQBLogEvent event(&logs);
  event.Category = lcWarning;
  event.FunctionCode = 33;
  event.ErrorCode = 601;
  event.Description = u"The table T is corrupt";
  event.Version = 23600;
  event.UserName = u"Admin";
  if (!Step({101}, false, [&] { logs.LogEvent(event); })) return 0;
  const int64_t size = FileSize(files);
  Check(size <= std::max<int64_t>(maximum, int64_t(Size) - 1) + recordSize);
  const int64_t after = std::max<int64_t>(0, (size - kLogHeaderSize) / recordSize) + 1;
  Step({101}, false, [&] {
    Check(ReadAll(logs, after, last) >= 1);
    Check(last.Compare(event));
  });
  return 0;
}
