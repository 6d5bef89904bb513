// The session's job operations driven as a database server's scheduler
// drives them, with the session's clock set by the test: which jobs are due,
// a run's start and stop with the retry rule, a run user that no longer
// exists, the switches and the reset of a job's last run.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbjobs.h"
#include "engine/catalog/zqbusers.h"
#include "engine/foundation/zqbcalendar.h"
#include "engine/foundation/zqbstrlist.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "engine/services/zqblogmgr.h"
#include "tests/engine/local/session/zqbsessiondbworld.h"

namespace {

using namespace zqbsessiondbtest;
using zqbsessiontest::ErrorCodeOf;

// Local time stamp of a day of 2026 at noon.
int64_t Noon(int64_t Month, int64_t Day) {
  int32_t date = 0;
  EXPECT_TRUE(EncodeDateValue(2026, Month, Day, date, false));
  return DateToTimeStamp(date, false) + 12 * 3600000LL;
}

class LocalSessionJobs : public TSessionDbWorld {
 protected:
  void SetUp() override {
    TSessionDbWorld::SetUp();
    Session().SetJobClock([this] { return Now; });
  }
  void Run(const std::string& Text) {
    TZQBLocalStatementManager statement(&Db());
    statement.Prepare(U16(Text));
    std::unique_ptr<TZQBCursor> result(statement.Execute());
  }
  // A daily job of Administrator, due every day of 2025 to 2030.
  void CreateJob(const std::string& Name, const std::string& Clauses = "",
                 const std::string& User = "Administrator", const std::string& Body = "BEGIN END") {
    Run("CREATE JOB \"" + Name + "\" RUN AS \"" + User +
        "\" FROM DATE '2025-01-01' TO DATE '2030-12-31' DAILY BETWEEN TIME '00:00:00' AND TIME "
        "'23:59:59' " +
        Clauses + " " + Body);
  }
  TZQBJob* Job(const std::u16string& Name) {
    return static_cast<TZQBJob*>(Session().Config()->Jobs()->FindByName(Name, true));
  }
  std::vector<std::u16string> Due(const std::u16string& Category = u"") {
    TZQBStringsList names;
    Session().GetJobsToExecute(names, Category, false);
    return std::vector<std::u16string>(names.Strings().begin(),
                                       names.Strings().begin() + names.Count());
  }
  // The events written while Body ran.
  std::vector<std::pair<int32_t, std::u16string>> EventsOf(const std::function<void()>& Body) {
    auto read = [&] {
      std::vector<std::pair<int32_t, std::u16string>> events;
      TZQBLogManager& log = *Session().LogManager();
      TZQBLogEvent event(&log);
      log.BeginRead();
      for (bool more = log.First(event); more; more = log.Next(event))
        events.emplace_back(event.Category * 1000 + event.FunctionCode, event.Description);
      log.EndRead();
      return events;
    };
    const size_t since = read().size();
    Body();
    auto events = read();
    events.erase(events.begin(), events.begin() + std::ptrdiff_t(since));
    return events;
  }

  int64_t Now = Noon(6, 1);
};

TEST_F(LocalSessionJobs, TheEleventhFailureInARowDisablesTheJob) {
  CreateJob("j");
  for (int32_t run = 1; run <= 10; ++run) {
    Session().StartJob(u"j");
    Session().StopJob(u"j", false, 10);
    EXPECT_EQ(Job(u"j")->RunRetries(), run);
  }
  EXPECT_EQ(Job(u"j")->LastRunError(), Now);
  EXPECT_TRUE(Session().JobEnabled(u"j"));
  EXPECT_EQ(Due(), std::vector<std::u16string>{u"j"}) << "a failed run is retried";
  Session().StartJob(u"j");
  Session().StopJob(u"j", false, 10);
  EXPECT_FALSE(Session().JobEnabled(u"j"));
  EXPECT_EQ(Job(u"j")->RunRetries(), 0);
  EXPECT_EQ(Job(u"j")->LastRunError(), 0);
  EXPECT_TRUE(Due().empty());
  EXPECT_EQ(Job(u"j")->LastRun(), 0) << "failures never write a last run";
}

TEST_F(LocalSessionJobs, ASuccessForgetsTheFailuresBeforeIt) {
  CreateJob("j");
  for (int32_t run = 0; run < 10; ++run) Session().StopJob(u"j", false, 10);
  Session().StartJob(u"j");
  Session().StopJob(u"j", true, 10);
  EXPECT_EQ(Job(u"j")->LastRun(), Now);
  EXPECT_EQ(Job(u"j")->RunRetries(), 0);
  EXPECT_EQ(Job(u"j")->LastRunError(), 0);
  for (int32_t run = 0; run < 10; ++run) Session().StopJob(u"j", false, 10);
  EXPECT_TRUE(Session().JobEnabled(u"j"));
  // The last run reached the configuration file.
  Reopen();
  EXPECT_EQ(Job(u"j")->LastRun(), Noon(6, 1));
  EXPECT_EQ(Job(u"j")->RunRetries(), 0);
}

TEST_F(LocalSessionJobs, DueJobsAreIdleEnabledOfTheCategoryAndNotRunToday) {
  CreateJob("a", "CATEGORY 'Night  '");
  CreateJob("b", "CATEGORY 'Day'");
  CreateJob("c");
  EXPECT_EQ(Due(), (std::vector<std::u16string>{u"a", u"b", u"c"}));
  EXPECT_EQ(Due(u"NIGHT"), std::vector<std::u16string>{u"a"});
  EXPECT_EQ(Due(u"day "), std::vector<std::u16string>{u"b"});
  Session().StartJob(u"a");
  EXPECT_EQ(Due(), (std::vector<std::u16string>{u"b", u"c"})) << "a running job is not due";
  Session().StopJob(u"a", true, 10);
  Session().DisableJob(u"b");
  EXPECT_EQ(Due(), std::vector<std::u16string>{u"c"}) << "a ran today, b is disabled";
  Now = Noon(6, 2);
  EXPECT_EQ(Due(), (std::vector<std::u16string>{u"a", u"c"}));
  Session().EnableJob(u"b");
  EXPECT_EQ(Due(), (std::vector<std::u16string>{u"a", u"b", u"c"}));
  TZQBStringsList startup;
  Session().GetJobsToExecute(startup, u"", true);
  EXPECT_EQ(startup.Count(), 0) << "only jobs that run at server start are due then";
}

// A job's RUN AS always names an existing user: the run user is not dropped
// while the job names it; a run user that may not log in (disabled) is not
// replaced by anybody else.
TEST_F(LocalSessionJobs, AJobWhoseRunUserCannotRunIsNotRunAsAnybodyElse) {
  Run("CREATE USER \"bob\" PASSWORD 'pw'");
  CreateJob("j", "", "bob");
  std::u16string description, user;
  Session().GetJobDetails(u"j", description, user);
  EXPECT_EQ(user, u"bob");
  EXPECT_EQ(ErrorCodeOf([&] { Run("DROP USER \"bob\""); }), 201);
  Session().GetJobDetails(u"j", description, user);
  EXPECT_EQ(user, u"bob");
  static_cast<TZQBUser*>(Session().Config()->Users()->FindByName(u"bob", true))->SetDisabled(true);
  // The scheduler starts and stops the run without running it.
  Session().StartJob(u"j");
  const auto events = EventsOf([&] { Session().StopJob(u"j", false, 10); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, lcError * 1000 + 94);
  EXPECT_NE(U8(events[0].second).find("was not run"), std::string::npos) << U8(events[0].second);
  EXPECT_EQ(Job(u"j")->RunRetries(), 1);
  EXPECT_FALSE(Job(u"j")->InProgress());
}

TEST_F(LocalSessionJobs, SwitchesAndResetsCheckTheJobAndTheUser) {
  CreateJob("j");
  EXPECT_FALSE(Session().JobEnabled(u"nope"));
  EXPECT_EQ(ErrorCodeOf([&] { Session().EnableJob(u"nope"); }), 401);
  EXPECT_EQ(ErrorCodeOf([&] { Session().ResetJob(u"nope"); }), 401);
  EXPECT_EQ(ErrorCodeOf([&] { Session().StartJob(u"nope"); }), 401);
  Session().DisableJobs();
  EXPECT_FALSE(Session().JobEnabled(u"j"));
  Session().EnableJobs();
  EXPECT_TRUE(Session().JobEnabled(u"j"));
  // A reset sets LastRun to 0 in the configuration file.
  Session().StopJob(u"j", true, 10);
  Session().ResetJob(u"j");
  EXPECT_EQ(Job(u"j")->LastRun(), 0);
  Reopen();
  EXPECT_EQ(Job(u"j")->LastRun(), 0);
  // A job running in another session keeps its lock: the reset fails on it
  // after the job's lock time-out.
  Run("ALTER JOB \"j\" RUN AS \"Administrator\" FROM DATE '2025-01-01' TO DATE '2030-12-31' "
      "DAILY BETWEEN TIME '00:00:00' AND TIME '23:59:59' BEGIN END");
  TSessionDb other(*Engine, u"O");
  other.Session->StartJob(u"j");
  EXPECT_EQ(ErrorCodeOf([&] { Session().ResetJob(u"j"); }), 300);
  EXPECT_EQ(ErrorCodeOf([&] { Session().StartJob(u"j"); }), 300);
  EXPECT_FALSE(Job(u"j")->InProgress());
  other.Session->StopJob(u"j", true, 10);
  Session().ResetJob(u"j");
}

TEST_F(LocalSessionJobs, ExecuteJobLogsTheJobBeforeItsBodyRuns) {
  CreateJob("j", "", "Administrator", "BEGIN LOG WARNING EVENT 'from the job'; END");
  const auto events = EventsOf([&] { Session().ExecuteJob(u"j"); });
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, lcInformation * 1000 + 94);
  EXPECT_EQ(events[0].second, u"Job: j Description: ");
  // The body ran after the job's event: its LOG EVENT is the second.
  EXPECT_EQ(events[1].first, lcWarning * 1000 + 500);
  EXPECT_EQ(events[1].second, u"from the job");
  Session().Logout();
  EXPECT_EQ(ErrorCodeOf([&] { Session().ExecuteJob(u"j"); }), 500);
}

TEST_F(LocalSessionJobs, AFailingJobBodyRaisesItsErrorAfterTheJobsEvent) {
  CreateJob("j", "", "Administrator",
            "BEGIN RAISE ERROR CODE 10001 MESSAGE 'job failed'; END");
  std::u16string message;
  int32_t code = 0;
  const auto events = EventsOf([&] { code = ErrorCodeOf([&] { Session().ExecuteJob(u"j"); }, &message); });
  EXPECT_EQ(code, 10001);
  EXPECT_EQ(message, u"job failed");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].first, lcInformation * 1000 + 94);
  // The session stays usable: the next run fails the same way.
  EXPECT_EQ(ErrorCodeOf([&] { Session().ExecuteJob(u"j"); }), 10001);
}

}  // namespace
