// Progress pacing: 0 % once at the outermost Start, 100 % once at its Finish,
// at most one report per interval, nested uses only abort-check, status
// filtering, a stop holding for the rest of its use, and TotalTime across a
// tick-count wrap. Ticks are injected.
#include "engine/services/zqbprogress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/zqbpltime.h"

namespace {

uint32_t gTicks = 0;
uint32_t TestTicks() { return gTicks; }

class TestProgress : public TZQBProgress {
 public:
  std::vector<int32_t> Reports;  // PercentDone of each DoProgress
  int32_t AbortChecks = 0;
  bool Answer = true;
  std::vector<std::u16string> Statuses;
  std::vector<std::u16string> Logs;

 protected:
  bool DoProgress() override {
    Reports.push_back(ProgressInfo().PercentDone());
    return Answer;
  }
  bool DoAbortCheck() override {
    ++AbortChecks;
    return Answer;
  }
  void DoStatus(const std::u16string& StatusMsg, bool) override { Statuses.push_back(StatusMsg); }
  void DoLog(const std::u16string& LogMsg) override { Logs.push_back(LogMsg); }
};

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gTicks = 1000;
    zqbpl::SetTickSourceForTest(&TestTicks);
  }
  void TearDown() override { zqbpl::SetTickSourceForTest(nullptr); }
};

TEST_F(ProgressTest, StartAndFinishReportOnce) {
  TestProgress p;
  p.Start();
  EXPECT_EQ(p.Reports, (std::vector<int32_t>{0}));
  gTicks += 250;
  EXPECT_EQ(p.TotalTime(), 0u);  // running
  p.Finish();
  EXPECT_EQ(p.Reports, (std::vector<int32_t>{0, 100}));
  EXPECT_EQ(p.AbortChecks, 0);
  EXPECT_EQ(p.TotalTime(), 250u);
}

TEST_F(ProgressTest, AtMostOneReportPerInterval) {
  TestProgress p;
  p.Start();
  p.ProgressInfo().SetPercentDone(10);
  gTicks += 10;
  EXPECT_TRUE(p.CheckInterval());
  gTicks += 10;
  EXPECT_TRUE(p.CheckInterval());
  EXPECT_EQ(p.Reports.size(), 1u);
  gTicks = 1000 + 1000;  // one interval after the start
  p.ProgressInfo().SetPercentDone(40);
  p.Answer = false;
  EXPECT_FALSE(p.CheckInterval());  // the report's answer
  EXPECT_EQ(p.Reports, (std::vector<int32_t>{0, 40}));
  gTicks += 999;
  EXPECT_FALSE(p.CheckInterval());  // stopped for the rest of the use
  EXPECT_EQ(p.Reports.size(), 2u);
  EXPECT_EQ(p.AbortChecks, 0);
}

// A stop answered anywhere in a use holds for the whole use, nested parts
// and the work around them alike, without asking again; the next use starts
// afresh. Outside a use each question stands alone.
TEST_F(ProgressTest, AStopHoldsForTheRestOfTheUse) {
  TestProgress p;
  p.Start();
  p.Start();  // a nested part: a view's query, say
  gTicks += 1000;
  p.Answer = false;
  EXPECT_FALSE(p.CheckInterval());
  EXPECT_EQ(p.AbortChecks, 2);
  p.Answer = true;
  EXPECT_FALSE(p.CheckInterval());
  EXPECT_FALSE(p.UpdateProgress());
  EXPECT_EQ(p.AbortChecks, 2);
  EXPECT_TRUE(p.Stopped());
  p.Finish();
  gTicks += 1000;
  EXPECT_FALSE(p.CheckInterval());  // the outer use stops too
  EXPECT_EQ(p.Reports.size(), 1u);
  p.Finish();
  EXPECT_TRUE(p.Stopped());  // still readable after the use
  p.Start();
  EXPECT_FALSE(p.Stopped());
  gTicks += 1000;
  EXPECT_TRUE(p.CheckInterval());
  p.Finish();

  TestProgress idle;
  idle.Answer = false;
  gTicks += 1000;
  EXPECT_FALSE(idle.CheckInterval());
  idle.Answer = true;
  gTicks += 1000;
  EXPECT_TRUE(idle.CheckInterval());
  EXPECT_FALSE(idle.Stopped());
}

TEST_F(ProgressTest, IntervalZeroReportsEveryCheck) {
  TestProgress p;
  p.SetInterval(0);
  p.Start();
  for (int i = 0; i < 3; ++i) p.CheckInterval();
  EXPECT_EQ(p.Reports.size(), 4u);
}

TEST_F(ProgressTest, NestedUseOnlyAbortChecks) {
  TestProgress p;
  p.Start();
  p.Start();  // nested
  EXPECT_EQ(p.Reports.size(), 1u);
  EXPECT_EQ(p.AbortChecks, 1);
  gTicks += 1000;
  p.CheckInterval();
  EXPECT_EQ(p.Reports.size(), 1u);
  EXPECT_EQ(p.AbortChecks, 2);
  p.UpdateProgress();
  EXPECT_EQ(p.AbortChecks, 3);
  p.Finish();  // nested end
  EXPECT_EQ(p.AbortChecks, 4);
  EXPECT_EQ(p.Reports.size(), 1u);
  p.CheckInterval();  // the outermost use reports again
  EXPECT_EQ(p.Reports.size(), 2u);
  p.UpdateProgress();
  EXPECT_EQ(p.Reports.size(), 3u);
  p.Finish();
  EXPECT_EQ(p.Reports.back(), 100);
  EXPECT_EQ(p.UseCount(), 0);
}

TEST_F(ProgressTest, FinishWithoutStartDoesNothing) {
  TestProgress p;
  p.Finish();
  EXPECT_TRUE(p.Reports.empty());
  EXPECT_EQ(p.AbortChecks, 0);
  EXPECT_EQ(p.UseCount(), 0);
  EXPECT_EQ(p.TotalTime(), 0u);
}

TEST_F(ProgressTest, StatusDeliveredWhenIdleOrUserStatusAtDepthOne) {
  TestProgress p;
  p.Status(u"idle", false);
  p.Start();
  p.Status(u"dropped", false);
  p.Status(u"user", true);
  p.Start();
  p.Status(u"nested user", true);
  p.Log(u"log");
  EXPECT_EQ(p.Statuses, (std::vector<std::u16string>{u"idle", u"user"}));
  EXPECT_EQ(p.Logs, (std::vector<std::u16string>{u"log"}));
}

TEST_F(ProgressTest, TotalTimeAcrossTickWrap) {
  TestProgress p;
  gTicks = 0xFFFFFFF0u;
  p.Start();
  gTicks = 0x10;
  p.CheckInterval();  // 32 ms: no report
  EXPECT_EQ(p.Reports.size(), 1u);
  p.Finish();
  EXPECT_EQ(p.TotalTime(), 32u);
}

}  // namespace
