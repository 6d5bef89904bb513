// Pacing of progress reports: see zqbprogress.h. The ticks come from the
// coarse clock: a statement starts and finishes a use, so they are read
// twice a statement, and a report paced by the second needs no finer step.
#include "engine/services/zqbprogress.h"

#include "engine/foundation/zqbenv.h"
#include "platform/zqbpltime.h"

TZQBProgress::~TZQBProgress() = default;

std::unique_ptr<TZQBProgressInfo> TZQBProgress::CreateProgressInfo() {
  return std::make_unique<TZQBProgressInfo>();
}

TZQBProgressInfo& TZQBProgress::ProgressInfo() {
  if (!FProgressInfo) FProgressInfo = CreateProgressInfo();
  return *FProgressInfo;
}

void TZQBProgress::Start() {
  ++FUseCount;
  if (FUseCount > 1) {
    DoAbortCheck();
    return;
  }
  const uint32_t now = zqbpl::GetCoarseTickCount();
  FStopped = false;
  FStartTicks = now;
  FStartIntervalTicks = now;
  FAbortStartIntervalTicks = now;
  FEndTicks = 0;
  ProgressInfo().Reset();
  DoProgress();
}

bool TZQBProgress::CheckInterval() {
  if (FStopped) return false;
  if (FUseCount == 1) {
    FEndIntervalTicks = zqbpl::GetCoarseTickCount();
    if (TZQBEnvironment::CalcElapsedTime(FStartIntervalTicks, FEndIntervalTicks) >= FInterval) {
      FStartIntervalTicks = FEndIntervalTicks;
      return Answered(DoProgress());
    }
    return true;
  }
  FAbortEndIntervalTicks = zqbpl::GetCoarseTickCount();
  if (TZQBEnvironment::CalcElapsedTime(FAbortStartIntervalTicks, FAbortEndIntervalTicks) >=
      FInterval) {
    FAbortStartIntervalTicks = FAbortEndIntervalTicks;
    return Answered(DoAbortCheck());
  }
  return true;
}

bool TZQBProgress::UpdateProgress() {
  if (FStopped) return false;
  return Answered(FUseCount == 1 ? DoProgress() : DoAbortCheck());
}

bool TZQBProgress::Answered(bool Continue) {
  // Only within a use: outside one, each question stands alone.
  if (!Continue && FUseCount > 0) FStopped = true;
  return Continue;
}

void TZQBProgress::Finish() {
  if (FUseCount < 1) return;
  --FUseCount;
  if (FUseCount > 0) {
    DoAbortCheck();
    return;
  }
  FEndTicks = zqbpl::GetCoarseTickCount();
  ProgressInfo().Complete();
  DoProgress();
}

void TZQBProgress::Status(const std::u16string& StatusMsg, bool UserStatus) {
  if (FUseCount == 0 || (UserStatus && FUseCount == 1)) DoStatus(StatusMsg, UserStatus);
}

void TZQBProgress::Log(const std::u16string& LogMsg) { DoLog(LogMsg); }

uint32_t TZQBProgress::GetTotalTime() const {
  if (FUseCount != 0 || FEndTicks == 0) return 0;
  return TZQBEnvironment::CalcElapsedTime(FStartTicks, FEndTicks);
}
