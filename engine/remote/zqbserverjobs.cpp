// The server's job scheduler (see README.md, Jobs): the monitor thread that
// starts due jobs, the job threads that run them each in a job session of
// its own as the job's run user, the bookkeeping of each run in the
// manager's job session, and the job switches.
//
// Threads: the monitor waits on the manager's condition FJobWait until the
// earliest next run of a schedulable job (never longer than to the next
// minute, where every due test may change, and never less than a second),
// or until a job run ended, a switch was used or the server stops. Job-state
// operations run under the job session's lock; each run has its own session,
// so runs go on side by side with each other and with client requests.
#include <algorithm>
#include <chrono>

#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbjobs.h"
#include "engine/catalog/zqbusers.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/cursors/zqbcursorvalue.h"
#include "engine/local/execution/zqbnamedresult.h"
#include "engine/local/execution/zqbroutinevalues.h"
#include "engine/local/session/zqbconfigmgr.h"
#include "engine/remote/zqbremoteproto.h"
#include "engine/remote/zqbserver.h"
#include "engine/values/zqbdatetime.h"

namespace {

// Runs the server's due jobs and records how each run ended. A monitor pass collects the due
// names, marks each job as started and hands it to a job thread, which runs the body in a session
// of its own and queues its outcome in FEndedRuns. The monitor, or StopJobScheduler once the
// monitor is gone, empties that queue, records each outcome and drops the thread. FJobWaitLock
// guards the queue and the FJobsChanged flag. Errors of the job switches reach their caller, while
// those of a pass or a run go to HandleServerException.
constexpr int32_t kCheckJobsFunctionCode = 308;
constexpr int32_t kExecuteJobFunctionCode = 94;
constexpr int64_t kJobMinute = 60000;
// The monitor's shortest and longest waits between two passes.
constexpr int64_t kMinJobWait = 1000;
constexpr int64_t kMaxJobWait = kJobMinute;

std::u16string JobProcessText() {
  return TZQBEnvironment::GetComputerName() + u":" + IntToString(int32_t(TZQBEnvironment::GetProcessID()));
}

// Only trailing spaces go, so a text of nothing but spaces becomes empty; WaitForJobs then treats
// such a category as no filter.
std::u16string TrimmedRightText(const std::u16string& Text) {
  size_t end = Text.size();
  while (end > 0 && Text[end - 1] == u' ') --end;
  return Text.substr(0, end);
}

}  // namespace

// ---- Sessions ----------------------------------------------------------------------------------

void TZQBServerSystemSessionManager::LoginJobUser(const std::u16string& UserName) {
  ConfigManager()->BeginRead();
  try {
    auto* user = static_cast<TZQBUser*>(Config()->Users()->FindByName(UserName, false));
    // An empty or unknown name ends in the login error, and the catch below gives the read lock
    // back before the error leaves.
    if (user == nullptr || UserName.empty()) RaiseLoginError(ZQB_TEXT_LOGIN_INCORRECT);
    SetCurrentUser(user);
  } catch (...) {
    ConfigManager()->EndRead();
    throw;
  }
  ConfigManager()->EndRead();
  ServerEngineManager().DoSessionManagerEvent(meLogin, *this);
}

void TZQBServerSystemSessionManager::LogoutJobUser() {
  SetCurrentUser(nullptr);
  ServerEngineManager().DoSessionManagerEvent(meLogout, *this);
}

void TZQBServerJobSessionManager::Open(const std::u16string& SessionProcessName, const std::u16string& SessionName,
                                       const std::u16string& SessionDescription) {
  if (Opened()) return;
  TZQBServerSystemSessionManager::Open(SessionProcessName, SessionName, SessionDescription);
  ServerEngineManager().DoSessionManagerEvent(meOpen, *this);
}

void TZQBServerJobSessionManager::Close() {
  if (!Opened()) return;
  try {
    TZQBServerSystemSessionManager::Close();
  } catch (...) {
    // The close event is due even when closing failed; it is raised quietly so that the first
    // exception is the one that reaches the caller.
    ZQBQuietly([&] { ServerEngineManager().DoSessionManagerEvent(meClose, *this); });
    throw;
  }
  ServerEngineManager().DoSessionManagerEvent(meClose, *this);
}

// ---- Threads -----------------------------------------------------------------------------------

TZQBServerJobMonitorThread::TZQBServerJobMonitorThread(TZQBServerEngineManager* Owner)
    : TZQBThread(tpLower), FOwner(Owner) {}

TZQBServerJobMonitorThread::~TZQBServerJobMonitorThread() {
  // Stop has to come first: it wakes the monitor, which could otherwise sit in WaitForJobs for up
  // to a minute while the destructor waits.
  Stop();
  TerminateAndWait();
}

void TZQBServerJobMonitorThread::Stop() {
  Terminate();
  FOwner->WakeJobMonitor();
}

void TZQBServerJobMonitorThread::Execute() {
  FOwner->CheckJobsToRun(true);
  while (!Terminated()) {
    FOwner->CheckJobsToRun(false);
    FOwner->WaitForJobs(*this);
    std::vector<std::pair<TZQBServerJobThread*, bool>> ended;
    {
      std::lock_guard<std::mutex> guard(FOwner->FJobWaitLock);
      // Swapping the list out keeps FJobWaitLock short: JobThreadDone waits for the job session's
      // lock, and ending runs must still be able to queue themselves meanwhile.
      ended.swap(FOwner->FEndedRuns);
    }
    for (const auto& run : ended) FOwner->JobThreadDone(run.first, run.second);
  }
}

TZQBServerJobThread::TZQBServerJobThread(TZQBServerEngineManager* Owner, const std::u16string& AJobName,
                                         const std::u16string& AJobDescription, const std::u16string& AJobUserName)
    : TZQBThread(tpLower),
      FOwner(Owner),
      FJobName(AJobName),
      FJobDescription(AJobDescription),
      FJobUserName(AJobUserName) {}

TZQBServerJobThread::~TZQBServerJobThread() { TerminateAndWait(); }

void TZQBServerJobThread::CancelRun() {
  // Holding the lock during CancelProgress keeps the session alive: ExecuteJob has to pass
  // SetRunSession(nullptr), which takes the same lock, before it destroys the session.
  std::lock_guard<std::mutex> guard(FRunSessionLock);
  if (FRunSession != nullptr) FRunSession->CancelProgress();
}

void TZQBServerJobThread::SetRunSession(TZQBServerJobSessionManager* Session) {
  std::lock_guard<std::mutex> guard(FRunSessionLock);
  FRunSession = Session;
}

void TZQBServerJobThread::Execute() {
  const bool success = FOwner->ExecuteJob(FJobName, FJobDescription, FJobUserName, this);
  // This must be the last step, since the scheduler may drop the thread once its outcome is
  // queued; the destructor then waits for Execute to return.
  FOwner->JobRunEnded(this, success);
}

// ---- Engine manager ------------------------------------------------------------------------------

template <typename TWork>
void TZQBServerEngineManager::InJobSession(TWork&& Work) {
  // Needs an existing FJobSession. The lock is waited for without limit and is given back on both
  // ways out, so Work may throw.
  FJobSession->Lock(ZQBInfiniteWait);
  try {
    Work(*FJobSession);
  } catch (...) {
    FJobSession->Unlock();
    throw;
  }
  FJobSession->Unlock();
}

void TZQBServerEngineManager::StartJobScheduler() {
  FJobSession = std::make_unique<TZQBServerSystemSessionManager>(this, false, false);
  FJobSession->Open(JobProcessText(), u"JobManager", u"Job Manager Session");
  FJobSession->LoginSystemUser();
  FJobThreads = std::make_unique<TZQBThreadList>();
  {
    std::lock_guard<std::mutex> guard(FJobWaitLock);
    FJobsChanged = false;
    FEndedRuns.clear();
  }
  // The monitor is created last, as its first pass already uses FJobSession and FJobThreads.
  FJobMonitor = TZQBThread::Create<TZQBServerJobMonitorThread>(this);
}

void TZQBServerEngineManager::StopJobScheduler() {
  if (FJobMonitor) {
    FJobMonitor->Stop();
    FJobMonitor->WaitFor();
    FJobMonitor.reset();
  }
  if (FJobThreads) {
    // Running bodies are asked to stop at their next progress check; every
    // run that ended is still recorded.
    FJobThreads->Lock();
    // All runs are cancelled before the first wait, so they wind down side by side. An ending run
    // queues itself under FJobWaitLock, not under this list's lock, so waiting here does not block
    // it.
    for (int32_t i = 0; i < FJobThreads->Count(); ++i)
      static_cast<TZQBServerJobThread*>(FJobThreads->GetThread(i))->CancelRun();
    for (int32_t i = 0; i < FJobThreads->Count(); ++i) FJobThreads->GetThread(i)->WaitFor();
    FJobThreads->Unlock();
    std::vector<std::pair<TZQBServerJobThread*, bool>> ended;
    {
      std::lock_guard<std::mutex> guard(FJobWaitLock);
      ended.swap(FEndedRuns);
    }
    for (const auto& run : ended) JobThreadDone(run.first, run.second);
    FJobThreads->Clear();
    FJobThreads.reset();
  }
  if (FJobSession) {
    // The job session goes last, because JobThreadDone above still records results through it; a
    // failing logout does not keep Close from running.
    ZQBQuietly([&] { FJobSession->LogoutSystemUser(); });
    ZQBQuietly([&] { FJobSession->Close(); });
    FJobSession.reset();
  }
}

void TZQBServerEngineManager::WakeJobMonitor() {
  {
    std::lock_guard<std::mutex> guard(FJobWaitLock);
    FJobsChanged = true;
  }
  FJobWait.notify_all();
}

void TZQBServerEngineManager::JobRunEnded(TZQBServerJobThread* JobThread, bool JobSuccess) {
  {
    std::lock_guard<std::mutex> guard(FJobWaitLock);
    // Runs on the job thread, so it only queues the result. The thread's destructor waits for the
    // thread itself, which therefore must not be the one to drop it.
    FEndedRuns.emplace_back(JobThread, JobSuccess);
  }
  FJobWait.notify_all();
}

void TZQBServerEngineManager::WaitForJobs(const TZQBServerJobMonitorThread& Monitor) {
  int64_t wait = kMaxJobWait;
  try {
    InJobSession([&](TZQBServerSystemSessionManager& Jobs) {
      const int64_t now = Jobs.JobTimeStamp();
      // Inside a day every due test depends on the hour and minute only.
      wait = kJobMinute - now % kJobMinute;
      const std::u16string category = TrimmedRightText(JobRunCategory);
      Jobs.ConfigManager()->BeginRead();
      try {
        TZQBJobs* jobs = Jobs.Config()->Jobs();
        for (int32_t i = 0; i < jobs->Count(); ++i) {
          TZQBJob* job = jobs->GetJob(i);
          if (!job->Enabled() || job->InProgress()) continue;
          if (!category.empty() && !EqualsIgnoreCase(TrimmedRightText(job->RunCategory()), category)) continue;
          const int64_t next = job->GetNextRun(now);
          // With now at 125000 the minute boundary gives a wait of 55000; a next run at 150000
          // lowers it to 25000.
          if (next > 0) wait = std::min(wait, next - now);
        }
      } catch (...) {
        Jobs.ConfigManager()->EndRead();
        throw;
      }
      Jobs.ConfigManager()->EndRead();
    });
  } catch (const std::exception& E) {
    HandleServerException(E, kCheckJobsFunctionCode);
  }
  // A next run already past or only 200 ms away gives a wait of 1000 ms, which keeps a job that
  // could not be started from spinning the loop. After an error the last computed wait applies, at
  // first the full minute.
  wait = std::clamp(wait, kMinJobWait, kMaxJobWait);
  std::unique_lock<std::mutex> lock(FJobWaitLock);
  // The test runs under the lock, so a change or an ended run that came in before the wait ends it
  // at once instead of being missed.
  FJobWait.wait_for(lock, std::chrono::milliseconds(wait),
                    [&] { return FJobsChanged || !FEndedRuns.empty() || Monitor.Terminated(); });
  FJobsChanged = false;
}

void TZQBServerEngineManager::CheckJobsToRun(bool IsStartup) {
  try {
    TZQBStringsList names;
    InJobSession([&](TZQBServerSystemSessionManager& Jobs) {
      Jobs.GetJobsToExecute(names, JobRunCategory, IsStartup);
    });
    for (int32_t i = 0; i < names.Count(); ++i) {
      const std::u16string name = names.Strings()[size_t(i)];
      std::u16string description;
      std::u16string user;
      // If the lookup fails, the error is handled there and user stays empty; the run then ends in
      // ExecuteJob as a failure, which StopJob records.
      GetJobDetails(name, description, user);
      // A job another server runs (its lock is taken) is not run here too.
      if (!StartJob(name)) continue;
      try {
        // A run that ends at once is still removed only after it was added, because its entry in
        // FEndedRuns is looked at after this pass.
        FJobThreads->Add(TZQBThread::Create<TZQBServerJobThread>(this, name, description, user));
      } catch (...) {
        // Without a thread nobody would report the end of the job, so the start is closed as a
        // failed run; the remaining names are given up for this pass.
        StopJob(name, false);
        throw;
      }
    }
  } catch (const std::exception& E) {
    HandleServerException(E, kCheckJobsFunctionCode);
  }
}

void TZQBServerEngineManager::GetJobDetails(const std::u16string& JobName, std::u16string& JobDescription,
                                            std::u16string& JobUserName) {
  try {
    InJobSession([&](TZQBServerSystemSessionManager& Jobs) { Jobs.GetJobDetails(JobName, JobDescription, JobUserName); });
  } catch (const std::exception& E) {
    HandleServerException(E, kExecuteJobFunctionCode);
  }
}

bool TZQBServerEngineManager::StartJob(const std::u16string& JobName) {
  try {
    InJobSession([&](TZQBServerSystemSessionManager& Jobs) { Jobs.StartJob(JobName); });
    return true;
  } catch (const std::exception& E) {
    HandleServerException(E, kExecuteJobFunctionCode);
    return false;
  }
}

void TZQBServerEngineManager::StopJob(const std::u16string& JobName, bool JobSuccess) {
  try {
    InJobSession([&](TZQBServerSystemSessionManager& Jobs) { Jobs.StopJob(JobName, JobSuccess, JobRunRetries); });
  } catch (const std::exception& E) {
    HandleServerException(E, kExecuteJobFunctionCode);
  }
}

bool TZQBServerEngineManager::ExecuteJob(const std::u16string& JobName, const std::u16string& JobDescription,
                                         const std::u16string& UserName, TZQBServerJobThread* Thread) {
  // A job without a runnable user is never run as anybody: StopJob records
  // the failure and says why.
  if (UserName.empty()) return false;
  // A body may declare cursors and statements before any script or
  // statement of a client made the engine register their values.
  ZQBRegisterCursorValues();
  ZQBRegisterNamedResultRunner();
  ZQBRegisterRoutineValues();
  auto session = std::make_unique<TZQBServerJobSessionManager>(this, false, true);
  // Registered before Open, so that CancelRun can reach the session while it is still being opened
  // or logged in.
  if (Thread != nullptr) Thread->SetRunSession(session.get());
  bool loggedIn = false;
  bool success = true;
  try {
    session->Open(JobProcessText(), JobName, JobDescription);
    session->LoginJobUser(UserName);
    loggedIn = true;
    session->ExecuteJob(JobName);
  } catch (const std::exception& E) {
    success = false;
    HandleServerException(E, kExecuteJobFunctionCode);
  } catch (...) {
    success = false;
    LogServerEvent(2, kExecuteJobFunctionCode, ZQB_ERR_NON_ENGINE, u"The job failed");
  }
  // Logout is tried only after a login that succeeded, Close in any case, since Close returns at
  // once on a session that never opened. Neither can change the result.
  if (loggedIn) ZQBQuietly([&] { session->LogoutJobUser(); });
  ZQBQuietly([&] { session->Close(); });
  // The thread must forget the session before it is destroyed, or CancelRun could use a dead
  // pointer.
  if (Thread != nullptr) Thread->SetRunSession(nullptr);
  session.reset();
  return success;
}

void TZQBServerEngineManager::JobThreadDone(TZQBServerJobThread* JobThread, bool JobSuccess) {
  // The name is read from the thread object, so recording comes before the removal.
  StopJob(JobThread->JobName(), JobSuccess);
  if (FJobThreads) FJobThreads->Remove(JobThread);
}

void TZQBServerEngineManager::EnableJob(const std::u16string& JobName) {
  // Without a started scheduler there is no job session, and the base class does the work.
  if (!FJobSession) return TZQBEngineManager::EnableJob(JobName);
  InJobSession([&](TZQBServerSystemSessionManager& Jobs) { Jobs.EnableJob(JobName); });
  // The wake-up comes after the job session's lock is released; the monitor then plans its wait
  // anew with the changed switch.
  WakeJobMonitor();
}

void TZQBServerEngineManager::EnableJobs() {
  if (!FJobSession) return TZQBEngineManager::EnableJobs();
  InJobSession([&](TZQBServerSystemSessionManager& Jobs) { Jobs.EnableJobs(); });
  WakeJobMonitor();
}

void TZQBServerEngineManager::DisableJob(const std::u16string& JobName) {
  if (!FJobSession) return TZQBEngineManager::DisableJob(JobName);
  InJobSession([&](TZQBServerSystemSessionManager& Jobs) { Jobs.DisableJob(JobName); });
  WakeJobMonitor();
}

void TZQBServerEngineManager::DisableJobs() {
  if (!FJobSession) return TZQBEngineManager::DisableJobs();
  InJobSession([&](TZQBServerSystemSessionManager& Jobs) { Jobs.DisableJobs(); });
  WakeJobMonitor();
}

bool TZQBServerEngineManager::JobEnabled(const std::u16string& JobName) {
  if (!FJobSession) return TZQBEngineManager::JobEnabled(JobName);
  bool enabled = false;
  InJobSession([&](TZQBServerSystemSessionManager& Jobs) { enabled = Jobs.JobEnabled(JobName); });
  return enabled;
}
