// Jobs of the session: the bookkeeping a database server's scheduler does in
// its job session (the due jobs, a run's start and stop with the retry
// rule), the run of a job's body, the enable and disable switches, the reset
// of a job's last run and the refresh of the Configuration table Jobs; and
// the server-session statements of a local session. See README, Jobs.
//
// Every operation runs under the caller's session lock. The exclusive lock
// StartJob takes on a job in the configuration's lock file marks the job as
// running for every session and process until StopJob releases it.
#include <string>

#include "engine/catalog/zqbjobs.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbstrlist.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/session/zqbconfigmgr.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/services/zqblogmgr.h"
#include "engine/values/zqbdatetime.h"

namespace {

// Both log entries written here carry this function code: the start entry of ExecuteJob and the
// refusal that StopJob records.
constexpr int32_t kExecuteJobFunctionCode = 94;

// Text without its trailing blanks.
std::u16string TrimmedRight(const std::u16string& Text) {
  // Only u' ' is cut, so a tab or line break at the end stays. "Night  " has 7 characters: end
  // moves from 7 to 5 and the result is "Night". A text of blanks alone gives an empty string.
  size_t end = Text.size();
  while (end > 0 && Text[end - 1] == u' ') --end;
  return Text.substr(0, end);
}

// Runs Work between BeginRead and EndRead of Manager (EndRead also on failure).
template <typename TWork>
void InReadBracket(TZQBConfigManager& Manager, TWork&& Work) {
  // BeginRead stands outside the try on purpose: if it raises, no bracket is open and EndRead must
  // not run. Once it has returned, each way out passes exactly one EndRead.
  Manager.BeginRead();
  try {
    Work();
  } catch (...) {
    Manager.EndRead();
    throw;
  }
  Manager.EndRead();
}

}  // namespace

// ---- Clock ------------------------------------------------------------------------------

void TZQBLocalSessionManager::SetJobClock(TZQBJobClock Clock) { FJobClock = std::move(Clock); }

// A clock given to SetJobClock replaces the current time both for the test of which jobs are due
// and for the run times StopJob records, so the two stay comparable.
int64_t TZQBLocalSessionManager::JobTimeStamp() const {
  return FJobClock ? FJobClock() : CurrentTimeStamp(false);
}

// ---- The scheduler's operations -----------------------------------------------------------

void TZQBLocalSessionManager::GetJobsToExecute(TZQBStringsList& JobNames,
                                               const std::u16string& JobCategory,
                                               bool IsStartup) {
  JobNames.Clear();
  // Both sides of the category comparison are trimmed, so padding in the stored value or in the
  // argument makes no difference. A category that is empty after trimming switches the filter off,
  // and jobs of every category qualify.
  const std::u16string category = TrimmedRight(JobCategory);
  InReadBracket(*FConfigManager, [&] {
    // Read once before the loop, so that all jobs are measured against the same moment however
    // long the list is.
    const int64_t now = JobTimeStamp();
    TZQBJobs* jobs = FConfig->Jobs();
    for (int32_t i = 0; i < jobs->Count(); ++i) {
      TZQBJob* job = jobs->GetJob(i);
      // A disabled job is passed over, and so is one still marked by StartJob, which keeps a job
      // from being listed again before StopJob has cleared the mark.
      if (!job->Enabled() || job->InProgress()) continue;
      if (!category.empty() && !EqualsIgnoreCase(TrimmedRight(job->RunCategory()), category))
        continue;
      if (job->RequiresScheduling(IsStartup, now)) JobNames.Add(job->Name());
    }
  });
}

// An unknown name raises instead of leaving the two texts untouched, because FindByName is asked
// to insist on a match. An empty JobUserName tells the caller that the job has no user it can run
// as.
void TZQBLocalSessionManager::GetJobDetails(const std::u16string& JobName,
                                            std::u16string& JobDescription,
                                            std::u16string& JobUserName) {
  InReadBracket(*FConfigManager, [&] {
    auto* job = static_cast<TZQBJob*>(FConfig->Jobs()->FindByName(JobName, true));
    JobDescription = job->Description();
    // Never the System user in place of a missing or disabled run user.
    TZQBUser* user = job->GetRunnableUser();
    JobUserName = user != nullptr ? user->Name() : std::u16string();
  });
}

// The lock comes before the mark: if LockObject raises because the job is already locked
// elsewhere, InProgress is not set by this call. StopJob undoes both steps.
void TZQBLocalSessionManager::StartJob(const std::u16string& JobName) {
  InReadBracket(*FConfigManager, [&] {
    auto* job = static_cast<TZQBJob*>(FConfig->Jobs()->FindByName(JobName, true));
    FLockManager->LockObject(job, ltExclusive, -1);
    job->SetInProgress(true);
  });
}

// Ends what StartJob began. A successful run is stored as a configuration update with its time and
// without an earlier error; a failed one goes through the retry bookkeeping with JobRetries. The
// time is taken once at the top, so either path records the moment of the call.
void TZQBLocalSessionManager::StopJob(const std::u16string& JobName, bool JobSuccess,
                                      int32_t JobRetries) {
  const int64_t now = JobTimeStamp();
  if (JobSuccess) {
    FConfigManager->BeginUpdate();
    try {
      auto* job = static_cast<TZQBJob*>(FConfig->Jobs()->FindByName(JobName, true));
      job->SetInProgress(false);
      job->SetLastRun(now);
      job->ClearLastRunError();
      // The lock is released only when this job object shows it as held exclusively, so a stop
      // without a preceding lock does not try to unlock.
      if (job->LockState().Contains(lsExclusiveLocked)) FLockManager->UnlockObject(job, ltExclusive);
      FConfigManager->EndUpdate();
    } catch (...) {
      // EndUpdate can raise after the update is already closed. The test keeps CancelUpdate from
      // being called with no update open, which could hide the first exception.
      if (FConfigManager->Updating()) FConfigManager->CancelUpdate();
      throw;
    }
    return;
  }
  // Filled by GetRunUserForRun when there is no runnable user. In that case the failed run is
  // already recorded there, so SetLastRunError is skipped and the run is not counted twice. The
  // text is logged only after the read bracket has closed.
  std::u16string refusal;
  InReadBracket(*FConfigManager, [&] {
    auto* job = static_cast<TZQBJob*>(FConfig->Jobs()->FindByName(JobName, true));
    job->SetInProgress(false);
    // A job without a runnable user was never run: GetRunUserForRun records
    // the failed run and says why.
    if (job->GetRunUserForRun(JobRetries, now, refusal) != nullptr)
      job->SetLastRunError(JobRetries, now);
    if (job->LockState().Contains(lsExclusiveLocked)) FLockManager->UnlockObject(job, ltExclusive);
  });
  if (!refusal.empty()) LogEvent(lcError, kExecuteJobFunctionCode, 0, refusal);
}

// Works in two stages. The job is found, compiled and its body initialized inside the read
// bracket; the body then runs after EndRead, so the bracket is not kept open for the length of the
// job. StartJob and StopJob are not called from here: marking, locking and recording the run are
// up to the caller.
void TZQBLocalSessionManager::ExecuteJob(const std::u16string& JobName) {
  const std::u16string text = FormatMessageText(u"EXECUTE JOB %s", {JobName});
  CheckLoggedIn(text);
  auto* database = dynamic_cast<TZQBLocalDatabaseManager*>(FConfigDatabaseManager);
  if (database == nullptr)
    throw EZQBPlainException(u"A job needs the session's Configuration database to run in");
  TZQBJob* job = nullptr;
  TZQBExprToken* body = nullptr;
  InReadBracket(*FConfigManager, [&] {
    job = static_cast<TZQBJob*>(FConfig->Jobs()->FindByName(JobName, true));
    TZQBJobRoutine* definition = job->Definition();
    // The definition needs the Configuration database's catalogue before Compile, which follows
    // directly.
    definition->SetCatalog(database->Catalog());
    try {
      job->Compile();
      body = definition->Tokens();
      // Initialization needs the session's context on the evaluator with the Configuration
      // database as its database manager. PushContext returns the context that was in force, and
      // each exit hands that same pointer back to PopContext.
      TZQBEvaluatorContext* previous = FEvaluator->PushContext(FContext.get());
      try {
        FEvaluator->Context()->SetDatabaseManager(database);
        if (body != nullptr) FEvaluator->Initialize(body);
      } catch (...) {
        FEvaluator->PopContext(previous);
        throw;
      }
      FEvaluator->PopContext(previous);
    } catch (...) {
      definition->Unlock();
      throw;
    }
    definition->Unlock();
  });
  LogEvent(lcInformation, kExecuteJobFunctionCode, 0,
           FormatMessageText(u"Job: %s Description: %s", {job->Name(), job->Description()}));
  // The context pushed for initialization is gone by now, so the run pushes its own and sets the
  // database again.
  TZQBEvaluatorContext* previous = FEvaluator->PushContext(FContext.get());
  try {
    FEvaluator->Context()->SetDatabaseManager(database);
    if (body != nullptr) FEvaluator->ExecuteRoutineBody(body);
  } catch (...) {
    // Reset comes before PopContext on both paths, so the body is reset while the context it ran
    // in is still in force. A job without a body has nothing to run or reset.
    if (body != nullptr) FEvaluator->Reset(body);
    FEvaluator->PopContext(previous);
    throw;
  }
  if (body != nullptr) FEvaluator->Reset(body);
  FEvaluator->PopContext(previous);
}

// ---- Switches and reset ---------------------------------------------------------------------

namespace {

// One job's switch: found (401), a system job only for the System user (200).
void SwitchJob(TZQBLocalSessionManager& Session, TZQBJob* Job, bool Enabled) {
  // The check precedes SetEnabled, so a refused job keeps its state and no status message is sent
  // for it.
  if (!Session.IsSystemUser()) Job->CheckSystemObject();
  Job->SetEnabled(Enabled);
  if (Enabled)
    Session.ReportObjectEnabled(Job);
  else
    Session.ReportObjectDisabled(Job);
}

}  // namespace

void TZQBLocalSessionManager::EnableJob(const std::u16string& JobName) {
  const std::u16string text = FormatMessageText(u"ENABLE JOB %s", {JobName});
  CheckLoggedIn(text);
  RequireAdministrator(text);
  InReadBracket(*FConfigManager, [&] {
    SwitchJob(*this, static_cast<TZQBJob*>(FConfig->Jobs()->FindByName(JobName, true)), true);
  });
}

void TZQBLocalSessionManager::DisableJob(const std::u16string& JobName) {
  const std::u16string text = FormatMessageText(u"DISABLE JOB %s", {JobName});
  CheckLoggedIn(text);
  RequireAdministrator(text);
  InReadBracket(*FConfigManager, [&] {
    SwitchJob(*this, static_cast<TZQBJob*>(FConfig->Jobs()->FindByName(JobName, true)), false);
  });
}

// Each job passes through the same switch as in EnableJob, with its own status message, and one
// read bracket spans the whole loop.
void TZQBLocalSessionManager::EnableJobs() {
  CheckLoggedIn(u"ENABLE JOBS");
  RequireAdministrator(u"ENABLE JOBS");
  InReadBracket(*FConfigManager, [&] {
    for (int32_t i = 0; i < FConfig->Jobs()->Count(); ++i)
      SwitchJob(*this, FConfig->Jobs()->GetJob(i), true);
  });
}

void TZQBLocalSessionManager::DisableJobs() {
  CheckLoggedIn(u"DISABLE JOBS");
  RequireAdministrator(u"DISABLE JOBS");
  InReadBracket(*FConfigManager, [&] {
    for (int32_t i = 0; i < FConfig->Jobs()->Count(); ++i)
      SwitchJob(*this, FConfig->Jobs()->GetJob(i), false);
  });
}

// FindByName is told here not to insist on a match, so an unknown name answers false instead of
// raising.
bool TZQBLocalSessionManager::JobEnabled(const std::u16string& JobName) {
  bool enabled = false;
  InReadBracket(*FConfigManager, [&] {
    auto* job = static_cast<TZQBJob*>(FConfig->Jobs()->FindByName(JobName, false));
    enabled = job != nullptr && job->Enabled();
  });
  return enabled;
}

// The checks run before BeginUpdate, so a refused caller opens no update. Inside, the job's lock
// is taken after the update has begun and is kept until EndUpdate has finished, so no run can
// start on the job between the change and its storing.
void TZQBLocalSessionManager::ResetJob(const std::u16string& JobName) {
  const std::u16string text = FormatMessageText(u"RESET JOB %s", {JobName});
  CheckLoggedIn(text);
  RequireAdministrator(text);
  RequireConfigWritable(text);
  FConfigManager->BeginUpdate();
  try {
    auto* job = static_cast<TZQBJob*>(FConfig->Jobs()->FindByName(JobName, true));
    if (!IsSystemUser()) job->CheckSystemObject();
    // A running job holds this lock: the reset fails on it.
    FLockManager->LockObject(job, ltExclusive, -1);
    try {
      job->SetLastRun(0);
      FConfigManager->EndUpdate();
      ReportObjectReset(job);
    } catch (...) {
      // Reached only once the lock is held; a failing LockObject goes straight to the outer
      // handler, which has no lock to release.
      FLockManager->UnlockObject(job, ltExclusive);
      throw;
    }
    FLockManager->UnlockObject(job, ltExclusive);
  } catch (...) {
    // If the failure came from ReportObjectReset, EndUpdate has already completed and there is no
    // update left to cancel.
    if (FConfigManager->Updating()) FConfigManager->CancelUpdate();
    throw;
  }
}

void TZQBLocalSessionManager::ResetJobsTable() { ConfigurationTableChanged(u"Jobs"); }

// ---- Server sessions -------------------------------------------------------------------------

void TZQBLocalSessionManager::DisconnectSession(int32_t SessionID) {
  const std::u16string text = FormatMessageText(u"DISCONNECT SESSION %s", {IntToString(SessionID)});
  CheckLoggedIn(text);
  RequireAdministrator(text);
}

void TZQBLocalSessionManager::RemoveSession(int32_t SessionID) {
  const std::u16string text = FormatMessageText(u"REMOVE SESSION %s", {IntToString(SessionID)});
  CheckLoggedIn(text);
  RequireAdministrator(text);
}
