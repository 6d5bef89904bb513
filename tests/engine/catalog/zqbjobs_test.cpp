// Jobs: the due test and the next run at given times (month ends and leap
// years included), the retry bookkeeping, the run-user rule, the record form,
// CREATE JOB text and the lock space.
#include "engine/catalog/zqbjobs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/catalog/zqbconfig.h"
#include "engine/foundation/zqbcalendar.h"
#include "tests/engine/catalog/zqbcatalogdouble.h"
#include "tests/engine/catalog/zqbcatalogsupport.h"
#include "tests/engine/catalog/zqbconfigtables.h"

using namespace zqbcatalogtest;

namespace {

// Gives a date as a day number, the unit of a job's start and end date.
int32_t D(int32_t Year, int32_t Month, int32_t Day) {
  return int32_t(DayNumberOfDate(Year, Month, Day));
}
// Gives a time of day in milliseconds since midnight: T(8, 30) is 8 * 3600000 + 30 * 60000 =
// 30600000. A whole day stays below 86400000 and fits 32 bits.
int32_t T(int32_t Hour, int32_t Minute, int32_t Second = 0) {
  return Hour * 3600000 + Minute * 60000 + Second * 1000;
}
// Gives a moment in milliseconds, with the day number in front. The cast has to come before the
// multiplication: 25 days already make 2160000000, more than a 32-bit int can hold.
int64_t TS(int32_t Year, int32_t Month, int32_t Day, int32_t Hour, int32_t Minute,
           int32_t Second = 0) {
  return int64_t(D(Year, Month, Day)) * 86400000 + T(Hour, Minute, Second);
}

// A job of RunType on every day and month, all day, from 2000 to 2099.
struct TJobSpec {
  // The cases set these fields by designated initialisers, which C++ accepts only in the order of
  // declaration, so moving a field breaks them.
  int32_t RunType = ZQBJobDaily;
  int32_t Interval = 0;
  int32_t StartTime = 0;
  // The setter stretches this to the last millisecond of the second, so the window covers the
  // whole day.
  int32_t EndTime = T(23, 59, 59);
  const char* Days = "1111111";  // Monday first
  int32_t DayNumber = 0;
  // Which of the weekdays in a month, used together with DayOfWeek: 1 is the first and 5 the last,
  // even in a month that has four. December 2024 has Fridays on the 6th, 13th, 20th and 27th, and
  // 5 picks the 27th.
  int32_t DayOfMonth = 0;
  int32_t DayOfWeek = 0;
  // January first.
  const char* Months = "111111111111";
  // 0 means that the job has not run yet.
  int64_t LastRun = 0;
};

// Builds a job that belongs to no configuration, so it has no run user and the caller owns it.
std::unique_ptr<TZQBJob> MakeJob(const TJobSpec& Spec) {
  auto job = std::make_unique<TZQBJob>();
  job->SetName(u"J");
  job->SetRunType(Spec.RunType);
  job->SetInterval(Spec.Interval);
  job->SetStartDate(D(2000, 1, 1));
  job->SetEndDate(D(2099, 12, 31));
  job->SetStartTime(Spec.StartTime);
  job->SetEndTime(Spec.EndTime);
  // The setters count days and months from 1, the text from 0.
  for (int32_t i = 1; i <= 7; ++i) job->SetDays(i, Spec.Days[i - 1] == '1');
  for (int32_t i = 1; i <= 12; ++i) job->SetMonths(i, Spec.Months[i - 1] == '1');
  job->SetDayNumber(Spec.DayNumber);
  job->SetDayOfMonth(Spec.DayOfMonth);
  job->SetDayOfWeek(Spec.DayOfWeek);
  job->SetLastRun(Spec.LastRun);
  return job;
}

}  // namespace

// The interval cases count in calendar units rather than in elapsed time. Every 2 days after 09:00
// on 1 March is due from 00:00 on 3 March, after 39 hours. Every 3 hours after 08:10 is due from
// 11:00. Hourly runs follow the minute of the start time: after 09:31 with a start at 08:30 the
// next is due at 10:30, not 10:31.
TEST(JobTest, DueTest) {
  struct TCase {
    const char* Name;
    TJobSpec Spec;
    // The moment is passed in and no clock is read, so the cases give the same result on any day.
    int64_t Now;
    // The answer expected when the server is not starting up.
    bool Due;
  } cases[] = {
      // Every 15 minutes after 09:50: the bound is 15 + 50 - 60 = 5 past the hour.
      {"minutes 10:04",
       {.RunType = ZQBJobEveryMinutes, .Interval = 15, .LastRun = TS(2024, 3, 6, 9, 50)},
       TS(2024, 3, 6, 10, 4),
       false},
      {"minutes 10:05",
       {.RunType = ZQBJobEveryMinutes, .Interval = 15, .LastRun = TS(2024, 3, 6, 9, 50)},
       TS(2024, 3, 6, 10, 5),
       true},
      {"minutes same hour",
       {.RunType = ZQBJobEveryMinutes, .Interval = 15, .LastRun = TS(2024, 3, 6, 9, 10)},
       TS(2024, 3, 6, 9, 25),
       true},
      {"minutes earlier hour",
       {.RunType = ZQBJobEveryMinutes, .Interval = 15, .LastRun = TS(2024, 3, 6, 9, 10)},
       TS(2024, 3, 6, 8, 59),
       false},
      {"minutes over midnight",
       {.RunType = ZQBJobEveryMinutes, .Interval = 15, .LastRun = TS(2024, 3, 5, 23, 55)},
       TS(2024, 3, 6, 0, 0),
       true},
      // Monthly on day 31: the last day of shorter months, leap years too.
      {"day 31 leap Feb 29",
       {.RunType = ZQBJobMonthly, .DayNumber = 31},
       TS(2024, 2, 29, 12, 0),
       true},
      {"day 31 leap Feb 28",
       {.RunType = ZQBJobMonthly, .DayNumber = 31},
       TS(2024, 2, 28, 12, 0),
       false},
      {"day 31 Feb 28", {.RunType = ZQBJobMonthly, .DayNumber = 31}, TS(2023, 2, 28, 12, 0), true},
      {"day 31 Apr 30", {.RunType = ZQBJobMonthly, .DayNumber = 31}, TS(2024, 4, 30, 12, 0), true},
      {"day 31 Apr 29", {.RunType = ZQBJobMonthly, .DayNumber = 31}, TS(2024, 4, 29, 12, 0), false},
      {"day 31 Jan 31", {.RunType = ZQBJobMonthly, .DayNumber = 31}, TS(2024, 1, 31, 12, 0), true},
      {"past the end date",
       {.RunType = ZQBJobMonthly, .DayNumber = 30},
       TS(2100, 2, 28, 12, 0),
       false},  // past EndDate
      {"day 15 on 15", {.RunType = ZQBJobMonthly, .DayNumber = 15}, TS(2024, 4, 15, 12, 0), true},
      {"day 15 on 30", {.RunType = ZQBJobMonthly, .DayNumber = 15}, TS(2024, 4, 30, 12, 0), false},
      {"day 15 month off",
       {.RunType = ZQBJobMonthly, .DayNumber = 15, .Months = "101111111111"},
       TS(2024, 2, 15, 12, 0),
       false},
      {"day 15 ran today",
       {.RunType = ZQBJobMonthly, .DayNumber = 15, .LastRun = TS(2024, 4, 15, 1, 0)},
       TS(2024, 4, 15, 12, 0),
       false},
      // Last Friday and first Monday of the month.
      {"last Fri",
       {.RunType = ZQBJobMonthly, .DayOfMonth = 5, .DayOfWeek = 5},
       TS(2024, 5, 31, 12, 0),
       true},
      {"not last Fri",
       {.RunType = ZQBJobMonthly, .DayOfMonth = 5, .DayOfWeek = 5},
       TS(2024, 5, 24, 12, 0),
       false},
      {"first Mon",
       {.RunType = ZQBJobMonthly, .DayOfMonth = 1, .DayOfWeek = 1},
       TS(2024, 7, 1, 12, 0),
       true},
      {"second Mon",
       {.RunType = ZQBJobMonthly, .DayOfMonth = 1, .DayOfWeek = 1},
       TS(2024, 7, 8, 12, 0),
       false},
      // Hourly from 08:30 after a run at 09:31: due again from 10:30.
      {"hourly 10:00",
       {.RunType = ZQBJobHourly, .StartTime = T(8, 30), .LastRun = TS(2024, 3, 6, 9, 31)},
       TS(2024, 3, 6, 10, 0),
       false},
      {"hourly 10:29",
       {.RunType = ZQBJobHourly, .StartTime = T(8, 30), .LastRun = TS(2024, 3, 6, 9, 31)},
       TS(2024, 3, 6, 10, 29),
       false},
      {"hourly 10:30",
       {.RunType = ZQBJobHourly, .StartTime = T(8, 30), .LastRun = TS(2024, 3, 6, 9, 31)},
       TS(2024, 3, 6, 10, 30),
       true},
      {"hourly next day",
       {.RunType = ZQBJobHourly, .StartTime = T(8, 30), .LastRun = TS(2024, 3, 5, 23, 31)},
       TS(2024, 3, 6, 8, 30),
       true},
      // Every 3 hours after 22:10 yesterday: from 01:00 on (3 + 22 - 24).
      {"3 hours 00:59",
       {.RunType = ZQBJobEveryHours, .Interval = 3, .LastRun = TS(2024, 3, 5, 22, 10)},
       TS(2024, 3, 6, 0, 59),
       false},
      {"3 hours 01:00",
       {.RunType = ZQBJobEveryHours, .Interval = 3, .LastRun = TS(2024, 3, 5, 22, 10)},
       TS(2024, 3, 6, 1, 0),
       true},
      {"3 hours same day",
       {.RunType = ZQBJobEveryHours, .Interval = 3, .LastRun = TS(2024, 3, 6, 8, 10)},
       TS(2024, 3, 6, 10, 59),
       false},
      {"3 hours same day due",
       {.RunType = ZQBJobEveryHours, .Interval = 3, .LastRun = TS(2024, 3, 6, 8, 10)},
       TS(2024, 3, 6, 11, 0),
       true},
      // Every 2 days, every 2 weeks on Monday.
      {"2 days early",
       {.RunType = ZQBJobEveryDays, .Interval = 2, .LastRun = TS(2024, 3, 1, 9, 0)},
       TS(2024, 3, 2, 9, 0),
       false},
      {"2 days",
       {.RunType = ZQBJobEveryDays, .Interval = 2, .LastRun = TS(2024, 3, 1, 9, 0)},
       TS(2024, 3, 3, 0, 0),
       true},
      {"2 weeks early",
       {.RunType = ZQBJobEveryWeeks,
        .Interval = 2,
        .Days = "1000000",
        .LastRun = TS(2024, 3, 4, 9, 0)},
       TS(2024, 3, 11, 9, 0),
       false},
      {"2 weeks",
       {.RunType = ZQBJobEveryWeeks,
        .Interval = 2,
        .Days = "1000000",
        .LastRun = TS(2024, 3, 4, 9, 0)},
       TS(2024, 3, 18, 9, 0),
       true},
      // Daily and weekly by day of the week, once a day.
      {"daily Mon on Mon", {.RunType = ZQBJobDaily, .Days = "1000000"}, TS(2024, 3, 4, 9, 0), true},
      {"daily Mon on Tue",
       {.RunType = ZQBJobDaily, .Days = "1000000"},
       TS(2024, 3, 5, 9, 0),
       false},
      {"daily ran today",
       {.RunType = ZQBJobDaily, .LastRun = TS(2024, 3, 5, 1, 0)},
       TS(2024, 3, 5, 9, 0),
       false},
      {"weekly Sun",
       {.RunType = ZQBJobWeekly, .Days = "0000001", .LastRun = TS(2024, 3, 3, 1, 0)},
       TS(2024, 3, 10, 0, 0),
       true},
      // Time window, date range, once, start-up.
      {"before window",
       {.RunType = ZQBJobDaily, .StartTime = T(8, 0), .EndTime = T(17, 0)},
       TS(2024, 3, 5, 7, 59, 59),
       false},
      {"end of window",
       {.RunType = ZQBJobDaily, .StartTime = T(8, 0), .EndTime = T(17, 0)},
       TS(2024, 3, 5, 17, 0, 0) + 999,
       true},
      {"after window",
       {.RunType = ZQBJobDaily, .StartTime = T(8, 0), .EndTime = T(17, 0)},
       TS(2024, 3, 5, 17, 0, 1),
       false},
      {"before dates", {.RunType = ZQBJobDaily}, TS(1999, 12, 31, 12, 0), false},
      {"once", {.RunType = ZQBJobOnce}, TS(2024, 3, 5, 12, 0), true},
      {"once has run",
       {.RunType = ZQBJobOnce, .LastRun = TS(2024, 3, 1, 1, 0)},
       TS(2024, 3, 5, 12, 0),
       false},
      {"at start, not at start", {.RunType = ZQBJobAtServerStart}, TS(2024, 3, 5, 12, 0), false},
      {"unknown type", {.RunType = 42}, TS(2024, 3, 5, 12, 0), false},
  };
  // An unknown run type is among the cases and must be not due, rather than raise an error.
  for (const TCase& c : cases) {
    auto job = MakeJob(c.Spec);
    // The check after it repeats the question for server start. Its condition also asks for a
    // moment before 2100, because MakeJob ends every job on 31 December 2099.
    EXPECT_EQ(job->RequiresScheduling(false, c.Now), c.Due) << c.Name;
    // At start-up only the start-up jobs are due.
    EXPECT_EQ(job->RequiresScheduling(true, c.Now),
              c.Spec.RunType == ZQBJobAtServerStart && c.Now < TS(2100, 1, 1, 0, 0))
        << c.Name;
  }
}

// A next run respects interval, days and window together. Hourly from 08:30 after a run at 09:31
// would give 10:30, but with a window that ends at 10:00 the answer moves to 08:30 on the
// following day. A job that is due already gives Now itself.
TEST(JobTest, NextRun) {
  struct TCase {
    const char* Name;
    TJobSpec Spec;
    int64_t Now;
    // 0 stands for no further run: a job of type once that has run, a weekly job without days, a
    // window that ends before it starts, a moment after the end date, or a job that runs at server
    // start.
    int64_t Next;
  } cases[] = {
      {"daily Mon from Tue",
       {.RunType = ZQBJobDaily, .StartTime = T(8, 0), .EndTime = T(17, 0), .Days = "1000000"},
       TS(2024, 3, 5, 12, 0),
       TS(2024, 3, 11, 8, 0)},
      {"daily in window",
       {.RunType = ZQBJobDaily, .StartTime = T(8, 0), .EndTime = T(17, 0)},
       TS(2024, 3, 5, 12, 0),
       TS(2024, 3, 5, 12, 0)},
      {"daily ran today",
       {.RunType = ZQBJobDaily,
        .StartTime = T(8, 0),
        .EndTime = T(17, 0),
        .LastRun = TS(2024, 3, 5, 9, 0)},
       TS(2024, 3, 5, 12, 0),
       TS(2024, 3, 6, 8, 0)},
      {"day 31 in a leap Feb",
       {.RunType = ZQBJobMonthly, .StartTime = T(6, 0), .DayNumber = 31},
       TS(2024, 2, 1, 12, 0),
       TS(2024, 2, 29, 6, 0)},
      {"day 31 in Feb",
       {.RunType = ZQBJobMonthly, .StartTime = T(6, 0), .DayNumber = 31},
       TS(2023, 2, 1, 12, 0),
       TS(2023, 2, 28, 6, 0)},
      {"last Fri of Dec",
       {.RunType = ZQBJobMonthly, .DayOfMonth = 5, .DayOfWeek = 5, .Months = "000000000001"},
       TS(2024, 1, 1, 0, 0),
       TS(2024, 12, 27, 0, 0)},
      {"15 minutes",
       {.RunType = ZQBJobEveryMinutes, .Interval = 15, .LastRun = TS(2024, 3, 6, 9, 50)},
       TS(2024, 3, 6, 9, 55),
       TS(2024, 3, 6, 10, 5)},
      {"hourly at :30",
       {.RunType = ZQBJobHourly, .StartTime = T(8, 30), .LastRun = TS(2024, 3, 6, 9, 31)},
       TS(2024, 3, 6, 9, 40),
       TS(2024, 3, 6, 10, 30)},
      {"hourly past window",
       {.RunType = ZQBJobHourly,
        .StartTime = T(8, 30),
        .EndTime = T(10, 0),
        .LastRun = TS(2024, 3, 6, 9, 31)},
       TS(2024, 3, 6, 9, 40),
       TS(2024, 3, 7, 8, 30)},
      {"3 hours",
       {.RunType = ZQBJobEveryHours,
        .Interval = 3,
        .StartTime = T(0, 20),
        .LastRun = TS(2024, 3, 6, 8, 25)},
       TS(2024, 3, 6, 8, 30),
       TS(2024, 3, 6, 11, 20)},
      {"2 weeks on Mon",
       {.RunType = ZQBJobEveryWeeks,
        .Interval = 2,
        .Days = "1000000",
        .LastRun = TS(2024, 3, 4, 9, 0)},
       TS(2024, 3, 5, 0, 0),
       TS(2024, 3, 18, 0, 0)},
      {"10 days",
       {.RunType = ZQBJobEveryDays,
        .Interval = 10,
        .StartTime = T(1, 0),
        .LastRun = TS(2024, 12, 25, 9, 0)},
       TS(2024, 12, 26, 0, 0),
       TS(2025, 1, 4, 1, 0)},
      {"once",
       {.RunType = ZQBJobOnce, .StartTime = T(9, 0)},
       TS(2024, 3, 5, 8, 0),
       TS(2024, 3, 5, 9, 0)},
      {"once has run",
       {.RunType = ZQBJobOnce, .LastRun = TS(2024, 3, 1, 0, 0)},
       TS(2024, 3, 5, 8, 0),
       0},
      {"no day", {.RunType = ZQBJobWeekly, .Days = "0000000"}, TS(2024, 3, 5, 8, 0), 0},
      {"no window",
       {.RunType = ZQBJobDaily, .StartTime = T(9, 0), .EndTime = T(8, 0)},
       TS(2024, 3, 5, 8, 0),
       0},
      {"after the end date", {.RunType = ZQBJobDaily}, TS(2100, 1, 1, 0, 0), 0},
      {"at server start", {.RunType = ZQBJobAtServerStart}, TS(2024, 3, 5, 8, 0), 0},
  };
  for (const TCase& c : cases) {
    auto job = MakeJob(c.Spec);
    const int64_t next = job->GetNextRun(c.Now);
    EXPECT_EQ(next, c.Next) << c.Name;
    // What is shown is when the job is due.
    if (next != 0) {
      // Ties the two methods together: a moment given by GetNextRun has to pass the due test as
      // well.
      EXPECT_TRUE(job->RequiresScheduling(false, next)) << c.Name;
      // Looks one minute earlier, where the job must not be due yet; otherwise the result would be
      // too late. For the 15-minute case that is 10:04 against 10:05. The look back is left out
      // when it would fall before Now, as when the result is Now itself.
      EXPECT_FALSE(next > c.Now && job->RequiresScheduling(false, next - 60000) &&
                   next - 60000 >= c.Now)
          << c.Name;
    }
  }
}

TEST(JobTest, TimesKeepTheirSecondsWhole) {
  // The start lies 118 milliseconds after the end, yet both are in the same second.
  auto job =
      MakeJob({.RunType = ZQBJobDaily, .StartTime = T(10, 0) + 123, .EndTime = T(10, 0) + 5});
  // The start is cut down to its second and the end raised to the last millisecond, which gives
  // 36000000 to 36000999. Kept as they were, the times would form an empty window and GetNextRun
  // would return 0.
  EXPECT_EQ(job->StartTime(), T(10, 0));
  EXPECT_EQ(job->EndTime(), T(10, 0) + 999);
  // A window of one second still has a next run.
  EXPECT_EQ(job->GetNextRun(TS(2024, 3, 5, 9, 0)), TS(2024, 3, 5, 10, 0));
}

TEST(JobTest, FailedRunsDisableTheJobAfterTheRetries) {
  auto job = MakeJob({});
  // With 3 retries allowed, the first three failures are just counted and the job stays enabled.
  for (int i = 1; i <= 3; ++i) {
    job->SetLastRunError(3, TS(2024, 3, 5, 9, i));
    EXPECT_TRUE(job->Enabled());
    EXPECT_EQ(job->RunRetries(), i);
    EXPECT_EQ(job->LastRunError(), TS(2024, 3, 5, 9, i));
  }
  // The fourth failure is one more than allowed. It disables the job and clears the count and the
  // time of the error, so a job that is enabled again starts with all its retries.
  job->SetLastRunError(3, TS(2024, 3, 5, 9, 4));
  EXPECT_FALSE(job->Enabled());
  EXPECT_EQ(job->RunRetries(), 0);
  EXPECT_EQ(job->LastRunError(), 0);
  // Failures are kept apart from runs: none of the four calls has set a last run.
  EXPECT_EQ(job->LastRun(), 0);
}

TEST(JobTest, AJobRunsOnlyAsItsOwnUser) {
  SetUserPasswordHashIterations(1000);
  TZQBConfig config;
  config.SetName(u"ZQBConfig");
  auto* ann = static_cast<TZQBUser*>(config.Users()->GetNewObject());
  ann->SetName(u"Ann");
  ann->SetLockSlot(config.GetNewUserLockSlot());
  config.Users()->Add(ann);
  auto* job = static_cast<TZQBJob*>(config.Jobs()->GetNewObject());
  job->SetName(u"Nightly");
  job->SetRunUser(ann);
  config.Jobs()->Add(job);
  // Receives the reason when no user is returned. It stays empty when the run may go ahead.
  std::u16string refusal;
  EXPECT_EQ(job->GetRunUserForRun(3, TS(2024, 3, 5, 1, 0), refusal), ann);
  EXPECT_TRUE(refusal.empty());
  // A disabled run user: the run is refused and counted as failed.
  ann->SetDisabled(true);
  EXPECT_EQ(job->GetRunUserForRun(3, TS(2024, 3, 5, 1, 0), refusal), nullptr);
  EXPECT_EQ(refusal,
            u"The job Nightly was not run because its run user Ann does not exist or is disabled");
  // The refusal uses up a retry, so a job whose user stays disabled does not go on being tried for
  // ever.
  EXPECT_EQ(job->RunRetries(), 1);
  // Enabled again so that the refusal further down can come from the missing user alone.
  ann->SetDisabled(false);
  // The job is among the user's dependants; renaming the user follows.
  ann->UpdateDependencies();
  ASSERT_EQ(ann->GetDependencies()->Count(), 1);
  EXPECT_EQ(ann->GetDependencies()->Object(0), job);
  // The job already shows the new name here, before the user itself is renamed below.
  ann->AlterDependencies(u"Anna");
  EXPECT_EQ(job->RunUserName(), u"Anna");
  ann->SetName(u"Anna");
  // Dropped: the job runs as nobody, never as the System user, and a new
  // user of the old name does not take it over.
  ann->DropDependencies();
  // Follows DropDependencies, so that no job still refers to the user when it goes. Remove gives
  // the object back to the caller, which then has to delete it.
  config.Users()->Remove(ann);
  delete ann;
  // Unlike the owner of a database, which becomes System when its user is dropped, the run user is
  // left empty. Falling back to System would give the job more rights than it had.
  EXPECT_EQ(job->RunUserName(), u"");
  EXPECT_EQ(job->GetRunUser(), nullptr);
  EXPECT_EQ(job->GetRunUserForRun(3, TS(2024, 3, 5, 2, 0), refusal), nullptr);
  // A job without a run user gets a text of its own, different from the one for a disabled user.
  EXPECT_EQ(refusal, u"The job Nightly was not run because it has no run user");
  auto* again = static_cast<TZQBUser*>(config.Users()->GetNewObject());
  again->SetName(u"Anna");
  config.Users()->Add(again);
  EXPECT_EQ(job->GetRunUser(), nullptr);
}

TEST(JobTest, CreateText) {
  TZQBConfig config;
  // The job is never added to the list, so the test has to free it.
  std::unique_ptr<TZQBJob> owned(static_cast<TZQBJob*>(config.Jobs()->GetNewObject()));
  TZQBJob* job = owned.get();
  // The name begins with the letters of BEGIN, so a search for the bare letters would cut the
  // definition at the wrong place.
  job->SetName(u"BEGINNER");
  job->SetRunUser(config.SystemUser());
  job->SetStartDate(D(2024, 1, 1));
  job->SetEndDate(D(2024, 12, 31));
  job->SetRunType(ZQBJobMonthly);
  // Second week and weekday 2 give SECOND TUE in the text. DayNumber stays unset, since a monthly
  // job uses one form or the other.
  job->SetDayOfMonth(2);
  job->SetDayOfWeek(2);
  job->SetMonths(1, true);
  job->SetMonths(7, true);
  job->SetStartTime(T(8, 0));
  job->SetEndTime(T(17, 30));
  job->SetRunCategory(u"Night");
  // BEGIN appears in the quoted name, in both kinds of comment and in a string before the real
  // one, which is in lower case. The body in the statement has to start at that last one and drop
  // everything before it.
  job->Definition()->SetExpression(
      u"JOB \"BEGINNER\" -- begin here\r\n/* BEGIN */ 'BEGIN' begin\r\n  DELETE FROM "
      u"t;\r\nEND\r\n");
  job->SetDescription(u"It's monthly");
  // A start on the full minute is written without seconds, while the end shows the .999 that the
  // setter added to 17:30. VERSION 1.00 is the version a new job starts with, stored as 10000.
  EXPECT_EQ(job->GetCreateSQL(false, false, false),
            u"CREATE JOB \"BEGINNER\"\r\nRUN AS \"System\"\r\n"
            u"FROM DATE '2024-01-01' TO DATE '2024-12-31'\r\n"
            u"MONTHLY ON SECOND TUE OF JAN, JUL\r\n"
            u"BETWEEN TIME '08:00' AND TIME '17:30:00.999'\r\n"
            u"CATEGORY 'Night'\r\n"
            u"begin\r\n  DELETE FROM t;\r\nEND\r\n"
            u"DESCRIPTION 'It''s monthly'\r\nVERSION 1.00");
  EXPECT_EQ(job->GetDropSQL(false, false), u"DROP JOB \"BEGINNER\"");
  struct TCase {
    int32_t RunType;
    const char* Days;
    std::u16string Clause;
  } cases[] = {
      {ZQBJobOnce, "0000000", u"ONCE"},
      {ZQBJobDaily, "1111111", u"DAILY ON MON, TUE, WED, THU, FRI, SAT, SUN"},
      {ZQBJobWeekly, "1001000", u"WEEKLY ON MON, THU"},
      {ZQBJobEveryDays, "0000000", u"EVERY 3 DAYS"},
      {ZQBJobEveryWeeks, "0000011", u"EVERY 3 WEEKS ON SAT, SUN"},
      {ZQBJobHourly, "0100000", u"HOURLY ON TUE"},
      {ZQBJobEveryHours, "0010000", u"EVERY 3 HOURS ON WED"},
      {ZQBJobEveryMinutes, "0000100", u"EVERY 3 MINUTES ON FRI"},
      {ZQBJobAtServerStart, "0000000", u"AT SERVER START"},
  };
  for (const TCase& c : cases) {
    // Every case has an interval of 3, but it appears just in the EVERY clauses. In the same way
    // the months, all set by default, do not appear, because none of these types is monthly.
    auto plain = MakeJob({.RunType = c.RunType, .Interval = 3, .Days = c.Days});
    plain->Definition()->SetExpression(u"BEGIN END");
    const std::u16string sql = plain->GetCreateSQL(false, false, false);
    // The clause is searched with its line breaks on both sides, so extra words before or after it
    // make the search fail.
    EXPECT_NE(
        sql.find(u"\r\n" + c.Clause + u"\r\nBETWEEN TIME '00:00' AND TIME '23:59:59.999'\r\n"),
        std::u16string::npos)
        << U8(sql);
    // 14 is the length of the line break and "VERSION 1.00", 2 + 12. Without a description the
    // version directly follows the body.
    EXPECT_EQ(sql.substr(sql.size() - 14), u"\r\nVERSION 1.00");
  }
  // Monthly by day number; a body without BEGIN is taken whole.
  auto byDay = MakeJob({.RunType = ZQBJobMonthly, .DayNumber = 31, .Months = "010000000000"});
  byDay->Definition()->SetExpression(u"CALL p()  ");
  const std::u16string sql = byDay->GetCreateSQL(false, false, false);
  EXPECT_NE(sql.find(u"\r\nMONTHLY ON DAY 31 OF FEB\r\n"), std::u16string::npos) << U8(sql);
  // The two blanks after the call are cut off before the version clause.
  EXPECT_NE(sql.find(u"\r\nCALL p()\r\nVERSION 1.00"), std::u16string::npos) << U8(sql);
}

// The word is found in any case and the body keeps its spelling. Quoted names, comments and
// strings are passed over, so a string that is never closed hides the BEGIN after it. When no
// BEGIN is found the whole text is the body, as it is for an empty text.
TEST(JobTest, DefinitionBodyIsFoundWordByWord) {
  struct TCase {
    std::u16string Text;
    std::u16string Body;
  } cases[] = {
      {u"JOB j BEGIN x END", u"BEGIN x END"},
      {u"JOB \"BEGIN\" begin x END", u"begin x END"},
      {u"JOB BEGINNER BeGiN x", u"BeGiN x"},
      {u"JOB j -- BEGIN\r\nBEGIN", u"BEGIN"},
      {u"no body here", u"no body here"},
      {u"", u""},
      {u"'unterminated BEGIN", u"'unterminated BEGIN"},
  };
  for (const TCase& c : cases) EXPECT_EQ(TZQBJob::DefinitionBody(c.Text), c.Body) << U8(c.Text);
}

TEST(JobTest, MonthlyDayNumberIsChecked) {
  TZQBConfig config;
  config.SetName(u"ZQBConfig");
  // The values next to the allowed range of 1 to 31 on both sides, and a negative one.
  for (int32_t day : {0, 32, -1}) {
    auto* job = static_cast<TZQBJob*>(config.Jobs()->GetNewObject());
    job->SetName(u"M");
    job->SetRunType(ZQBJobMonthly);
    job->SetDayNumber(day);
    std::u16string message;
    // The check is made when the job is added, not by the setter, so type and day number can be
    // set in either order.
    EXPECT_EQ(ErrorCodeOf([&] { config.Jobs()->Add(job); }, &message), 100) << day;
    EXPECT_EQ(message,
              u"There is an error in the metadata for the job M in the configuration ZQBConfig "
              u"(Day number for month must be between 1 and 31)");
    // Add has refused the job, so the list does not own it.
    delete job;
  }
  // A day of the week instead of a day number needs none.
  auto* job = static_cast<TZQBJob*>(config.Jobs()->GetNewObject());
  job->SetName(u"W");
  job->SetRunType(ZQBJobMonthly);
  job->SetDayOfMonth(5);
  job->SetDayOfWeek(5);
  // DayNumber is still 0 here, the value refused above. It passes because week and weekday are
  // set.
  EXPECT_EQ(ErrorCodeOf([&] { config.Jobs()->Add(job); }), 0);
}

TEST(JobTest, RecordFormAndReload) {
  TZQBConfig config;
  config.SetCharacterSet(1);
  config.SetVersion(ZQBCurrentConfigVersion);
  auto* job = static_cast<TZQBJob*>(config.Jobs()->GetNewObject());
  job->SetName(u"J");
  job->SetRunUser(config.SystemUser());
  job->SetRunType(ZQBJobHourly);
  // Small day numbers are enough, since the dates are stored and compared as plain integers here.
  job->SetStartDate(10);
  job->SetEndDate(20);
  job->SetStartTime(T(1, 0));
  job->SetEndTime(T(2, 0));
  job->SetInterval(4);
  job->SetDays(3, true);
  job->SetMonths(12, true);
  job->SetDayNumber(7);
  job->Definition()->SetExpression(u"BEGIN END");
  job->SetLastRun(123456789);
  // The first slot given out is 1, which the record ends with.
  job->SetLockSlot(config.GetNewJobLockSlot());
  config.Jobs()->Add(job);
  EXPECT_EQ(job->LockSlot(), 1);
  // Comes from the version of the configuration, without being set by the test.
  EXPECT_EQ(job->RoutineVersion(), ZQBCurrentConfigVersion);
  // The job's own part of the record, in the order of the file form. It starts with the job's
  // version, the run user's name and an empty category.
  TRecord tail;
  tail.I64(10000).Str(u"System").Str(u"").I32(ZQBJobHourly).I32(10).I32(20).I32(T(1, 0));
  // The end time is stored as the setter left it, with 999 milliseconds added.
  tail.I32(T(2, 0) + 999).I32(4);
  for (int i = 1; i <= 7; ++i) tail.Bool(i == 3);
  tail.I32(7).I32(0).I32(0);
  for (int i = 1; i <= 12; ++i) tail.Bool(i == 12);
  // The record closes with the definition, the last run, the routine version and the lock slot.
  tail.Str(u"BEGIN END").I64(123456789).I64(ZQBCurrentConfigVersion).I32(1);
  const TBytes record = SavedBytes(*job);
  ASSERT_GE(record.size(), tail.Bytes().size());
  EXPECT_EQ(TBytes(record.end() - tail.Bytes().size(), record.end()), tail.Bytes());

  const TBytes body = SavedBytes(config);
  // Needs the character set before loading but no version, because the version is the first value
  // in the stream.
  TZQBConfig other;
  other.SetCharacterSet(1);
  TZQBMemoryStream stream(1);
  FillStream(stream, body);
  other.Load(stream);
  EXPECT_EQ(stream.Position(), stream.Size());
  ASSERT_EQ(other.Jobs()->Count(), 1);
  TZQBJob* copy = other.Jobs()->GetJob(0);
  EXPECT_EQ(copy->Definition()->Expression(), u"BEGIN END");
  // The run user is stored by name and has to be found again among the users of the configuration
  // that loads it.
  EXPECT_EQ(copy->GetRunUser(), other.SystemUser());
  EXPECT_TRUE(copy->Enabled());
  // Saving what was loaded gives the same bytes, so no field is lost or changed on the way
  // through.
  EXPECT_EQ(SavedBytes(other), body);
  // Merge-load keeps the live job and its memory-only Enabled flag.
  job->SetEnabled(false);
  TZQBMemoryStream again(1);
  FillStream(again, body);
  config.Load(again);
  // The same object and not an equal one, so pointers to the job remain valid over a reload.
  EXPECT_EQ(config.Jobs()->GetJob(0), job);
  EXPECT_FALSE(job->Enabled());
}

TEST(JobTest, LoadedJobsWithoutDays) {
  // A version 2.03 record: no UserVersion and no RoutineVersion.
  for (int32_t runType : {ZQBJobDaily, ZQBJobWeekly, ZQBJobEveryWeeks, ZQBJobEveryMinutes}) {
    // Written by hand, because saving gives the current form and could not produce one without the
    // two version fields.
    TRecord body;
    body.I64(20300).I32(9).I32(0).I32(0).I32(0).I32(0).I32(0).I32(0);  // up to Databases
    body.I32(1);                                                       // Jobs
    body.I32(8).Str(u"J").Str(u"").Bool(false).Bool(false);
    body.Str(u"").Str(u"").I32(runType).I32(1).I32(99999999).I32(0).I32(T(23, 59) + 59999).I32(1);
    // No day is set, the condition this test is about.
    for (int i = 0; i < 7; ++i) body.Bool(false);
    body.I32(0).I32(0).I32(0);
    for (int i = 0; i < 12; ++i) body.Bool(true);
    body.Str(u"BEGIN END").I64(0).I32(3);
    body.I32(0);  // Stores
    TZQBConfig config;
    config.SetCharacterSet(1);
    TZQBMemoryStream stream(1);
    FillStream(stream, body.Bytes());
    config.Load(stream);
    EXPECT_EQ(stream.Position(), stream.Size()) << runType;
    ASSERT_EQ(config.Jobs()->Count(), 1);
    TZQBJob* job = config.Jobs()->GetJob(0);
    // The record has no version for the job, so it gets 10000, the same as a new one.
    EXPECT_EQ(job->UserVersion(), 10000);
    EXPECT_EQ(job->LockSlot(), 3);
    // For daily and minute jobs no days are taken to mean every day, since they would otherwise
    // never run. For the weekly types the days are the schedule itself, so an empty set stays
    // empty and the job is not due.
    const bool allDays = runType == ZQBJobDaily || runType == ZQBJobEveryMinutes;
    EXPECT_EQ(job->DayNames(), allDays ? u"Mon, Tue, Wed, Thu, Fri, Sat, Sun" : u"") << runType;
    // With no last run, the whole day as window and all months set, the days alone decide the
    // result.
    EXPECT_EQ(job->RequiresScheduling(false, TS(2024, 3, 5, 12, 0)), allDays) << runType;
  }
}

TEST(JobTest, NamesLockSpaceAndSlots) {
  TZQBConfig config;
  config.SetName(u"ZQBConfig");
  auto job = MakeJob(
      {.RunType = ZQBJobMonthly, .DayOfMonth = 2, .DayOfWeek = 2, .Months = "100000100000"});
  EXPECT_EQ(job->DayOfMonthName(), u"Second Tue");
  EXPECT_EQ(job->MonthNames(), u"Jan, Jul");
  EXPECT_EQ(GetJobRunTypeName(ZQBJobEveryMinutes), u"Every X Minutes");
  EXPECT_EQ(GetJobRunTypeName(ZQBJobAtServerStart), u"At Server Start");
  // A number that belongs to no run type gives an empty name instead of an error.
  EXPECT_EQ(GetJobRunTypeName(10), u"");
  // Slot 3 is left out to make a gap.
  for (int32_t slot : {1, 2, 4}) {
    auto* member = static_cast<TZQBJob*>(config.Jobs()->GetNewObject());
    // Builds the name from a single digit, so it works for slots up to 9.
    member->SetName(u"J" + std::u16string(1, char16_t(u'0' + slot)));
    member->SetLockSlot(slot);
    config.Jobs()->Add(member);
  }
  // The lowest free slot is used again, before a new one above the highest.
  EXPECT_EQ(config.GetNewJobLockSlot(), 3);
  TZQBJob* second = config.Jobs()->GetJob(1);
  // Each slot has 4096 bytes, so slot 2 starts at 16785410 + 8192 = 16793602.
  EXPECT_EQ(second->GetLockSpaceOffset(ltExclusive), 16785410 + 4096 * 2);
  EXPECT_EQ(second->GetLockSpaceRange(ltShared), 4096);
  EXPECT_EQ(second->GetLockIndex(ltShared), 2 + 4099);
  // Jobs have no read/write locks, so these types give offset 0 and index -1, as ltNone does for a
  // database.
  EXPECT_EQ(second->GetLockSpaceOffset(ltWrite), 0);
  EXPECT_EQ(second->GetLockIndex(ltRead), -1);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { second->LockError(ltExclusive); }, &message), 300);
  EXPECT_EQ(message, u"Cannot lock the job J2 in the configuration ZQBConfig for exclusive access");
  // The definition names itself after its job, so that an error in it can be traced to the job.
  EXPECT_EQ(second->Definition()->GetTypeName(), u"J2 job");
}

TEST(JobTest, JobsTable) {
  TZQBJobs jobs;
  EXPECT_EQ(jobs.GetTableName(), u"Jobs");
  // The layout is compared as one text, so a column that is added, moved or resized makes the test
  // fail and shows both forms.
  EXPECT_EQ(zqbconfigtabletest::TableLayout(jobs),
            "Name:1(40)i Description:3 Attributes:3 Version:9,2 Category:1(15)i UserName:1(40)i "
            "StartDate:10 EndDate:10 Type:1(15)i Interval:6 Days:1(60)i DayNumber:6 "
            "DayOfMonth:1(15)i Months:1(60)i StartTime:11 EndTime:11 Definition:3 LastRun:12 "
            "NextRun:12 Enabled:4 CreateSQL:3i DropSQL:3i | Name");
}

TEST(JobTest, DefinitionCompilesAsAJobRoutine) {
  TCatalogWorld w;
  auto* job = static_cast<TZQBJob*>(w.Config.Jobs()->GetNewObject());
  job->SetName(u"Nightly");
  w.Config.Jobs()->Add(job);
  // The definition gets its catalogue before it is compiled, since the job belongs to the
  // configuration and not to a catalogue.
  job->Definition()->SetCatalog(&w.Catalog);
  job->Definition()->SetExpression(
      u"JOB \"Nightly\"\r\nBEGIN\r\n  DECLARE x INTEGER;\r\n  SET x = 1;\r\nEND");
  job->Compile();
  EXPECT_TRUE(job->Definition()->Compiled());
  job->Decompile();
  EXPECT_FALSE(job->Definition()->Compiled());
  // Errors name the job's routine.
  job->Definition()->SetExpression(u"JOB \"Nightly\"\r\nBEGIN\r\n  SET y = 1;\r\nEND");
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { job->Compile(); }, &message), 700);
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the message and leaves the rest open.
  EXPECT_EQ(message.rfind(u"An error was found in the Nightly job at line 3", 0), 0u)
      << U8(message);
}
