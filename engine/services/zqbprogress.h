// Pacing of progress reports for long operations (backup, restore, repair,
// store-file copies, long queries, message transfers) and the user's way to
// stop them. Uses nest: only the outermost use reports percentages (0 % at its
// Start, 100 % at its Finish, and at most once per Interval in between); nested
// uses only ask, at the same pace, whether to continue. Subclasses bind the four
// abstract operations to their target (session events, client/server transfer
// events, executor, server trace) and may carry a richer TZQBProgressInfo.
//
// States:   idle (use count 0) --Start--> running (1) --Start/Finish--> nested (2+)
//           running --Finish--> idle, TotalTime available until the next Start.
// Ticks come from the coarse clock (zqbpl::GetCoarseTickCount: steps of the
// kernel's timer tick). Tick differences are taken with
// TZQBEnvironment::CalcElapsedTime, so a wrap of
// the 32-bit tick count is harmless. A progress object belongs to one session or
// transfer and is used by the thread that holds it; it has no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/zqbcommon.h"

class TZQBProgressInfo : public TZQBBaseObject {
 public:
  TZQBProgressInfo() = default;
  TZQBProgressInfo(const TZQBProgressInfo&) = delete;
  TZQBProgressInfo& operator=(const TZQBProgressInfo&) = delete;

  virtual void Reset() { FPercentDone = 0; }
  virtual void Complete() { FPercentDone = 100; }

  int32_t PercentDone() const { return FPercentDone; }
  void SetPercentDone(int32_t Value) { FPercentDone = Value; }

 private:
  int32_t FPercentDone = 0;
};

class TZQBProgress : public TZQBBaseObject {
 public:
  TZQBProgress() = default;
  ~TZQBProgress() override;
  TZQBProgress(const TZQBProgress&) = delete;
  TZQBProgress& operator=(const TZQBProgress&) = delete;

  // The information object; made by CreateProgressInfo on first use (a
  // constructor cannot reach the subclass's override).
  TZQBProgressInfo& ProgressInfo();

  // Begins a use: the outermost reports 0 %, a nested one only abort-checks.
  virtual void Start();
  // Reports (outermost use) or abort-checks (any other use count) when Interval
  // has passed since the last one; True unless that call answered False. When
  // the interval has not passed it reads the tick count once and calls nothing.
  virtual bool CheckInterval();
  // Reports or asks at once: DoProgress at use count 1, else DoAbortCheck.
  virtual bool UpdateProgress();
  // Ends a use: the outermost reports 100 %, a nested one only abort-checks;
  // nothing without a use running.
  virtual void Finish();
  // Delivered when idle, or with UserStatus at use count 1; otherwise dropped.
  virtual void Status(const std::u16string& StatusMsg, bool UserStatus);
  virtual void Log(const std::u16string& LogMsg);

  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t Value) { FInterval = Value; }
  int32_t UseCount() const { return FUseCount; }
  // A check answered False during the outermost use: every later check of
  // that use answers False at once, so that the work nested in it (a view,
  // a derived table, a sub-query) and the work around it stop together,
  // never going on with what a stopped part had made so far. The next
  // outermost Start clears it.
  bool Stopped() const { return FStopped; }
  // Milliseconds from the outermost Start to its Finish; 0 while running or
  // before any finished use.
  uint32_t TotalTime() const { return GetTotalTime(); }
  uint32_t GetTotalTime() const;

 protected:
  virtual std::unique_ptr<TZQBProgressInfo> CreateProgressInfo();
  // Report the outermost use's information; True to continue.
  virtual bool DoProgress() = 0;
  // Ask whether to continue (nested use); True to continue.
  virtual bool DoAbortCheck() = 0;
  virtual void DoStatus(const std::u16string& StatusMsg, bool UserStatus) = 0;
  virtual void DoLog(const std::u16string& LogMsg) = 0;

 private:
  bool Answered(bool Continue);
  bool FStopped = false;
  uint32_t FInterval = 1000;
  int32_t FUseCount = 0;
  uint32_t FStartTicks = 0;
  uint32_t FStartIntervalTicks = 0;
  uint32_t FEndIntervalTicks = 0;
  uint32_t FAbortStartIntervalTicks = 0;
  uint32_t FAbortEndIntervalTicks = 0;
  uint32_t FEndTicks = 0;
  std::unique_ptr<TZQBProgressInfo> FProgressInfo;
};
