// The engine manager (contract in zqbenginemgr.h; lock order in README,
// Engine manager).
#include "engine/services/zqbenginemgr.h"

#include <limits>
#include <string>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbsync.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbloggedstmts.h"
#include "engine/services/zqbmemfilemgr.h"
#include "engine/values/zqbdatetime.h"

namespace {

constexpr int32_t kSessionManagerLockError = 506;
constexpr int64_t kLargestInt64 = std::numeric_limits<int64_t>::max();

// The ticks elapsed since Start reach WaitTimeout (unsigned differences).
bool TimedOut(uint32_t StartTicks, uint32_t WaitTimeout) {
  // Elapsed equal to the timeout counts as timed out, so a WaitTimeout of 0 is reached at the
  // first test (0 >= 0).
  return TZQBEnvironment::CalcElapsedTime(StartTicks, TZQBEnvironment::GetTickCount()) >=
         WaitTimeout;
}

// The identity rules of FindSessionManager: a unique ID when given, else the
// process name, session name and thread id when a process name is given,
// else no check.
bool IdentityMatches(TZQBEngineSessionManager& Session, const std::u16string& SessionUniqueID,
                     const std::u16string& SessionProcessName, const std::u16string& SessionName,
                     int32_t SessionThreadID) {
  // The first identity given decides alone: with a unique ID, the process name, session name and
  // thread id are not looked at.
  if (!SessionUniqueID.empty()) return EqualsIgnoreCase(Session.UniqueID(), SessionUniqueID);
  if (!SessionProcessName.empty()) {
    return EqualsIgnoreCase(Session.ProcessName(), SessionProcessName) &&
           EqualsIgnoreCase(Session.Name(), SessionName) && Session.ThreadID() == SessionThreadID;
  }
  return true;
}

}  // namespace

// ---- Engine variants of the OS file managers ----------------------------------

TZQBEngineOSFileManager::TZQBEngineOSFileManager(TZQBEngineManager* EngineManagerToUse)
    : FEngineManager(EngineManagerToUse) {}

int64_t TZQBEngineOSFileManager::GetMaximumFileSize() { return kLargestInt64; }

TZQBEngineBufferedOSFileManager::TZQBEngineBufferedOSFileManager(
    TZQBEngineManager* EngineManagerToUse)
    : FEngineManager(EngineManagerToUse) {}

TZQBEngineBufferedOSFileManager::~TZQBEngineBufferedOSFileManager() {
  // Reset runs here, not just in the base destructor, because virtual calls made during it still
  // reach this class's overrides, which need FEngineManager and its settings.
  try {
    Reset();
  } catch (...) {
    // A destructor cannot report; the base destructor tries once more.
  }
}

int64_t TZQBEngineBufferedOSFileManager::GetMaximumLockedFileSize() { return kLargestInt64; }

int64_t TZQBEngineBufferedOSFileManager::GetMaximumFileSize() { return kLargestInt64; }

int32_t TZQBEngineBufferedOSFileManager::GetFlushInterval() {
  return FEngineManager->Settings().BufferedFileIOFlushInterval();
}

int32_t TZQBEngineBufferedOSFileManager::GetFileBufferBlockSize(const std::u16string& FileName) {
  // Per-file settings come first; a file for which Find returns nothing takes the base class's
  // value. The three methods below follow the same pattern.
  const TZQBBufferedFileIOSetting* setting =
      FEngineManager->Settings().BufferedFileIOSettings().Find(FileName);
  if (setting == nullptr) return TZQBBufferedOSFileManager::GetFileBufferBlockSize(FileName);
  const int64_t bytes = setting->FileBufferBlockSizeInBytes();
  // The setting is 64-bit but the result is 32-bit, so larger values are capped: 3221225472 bytes
  // (3 GiB) becomes 2147483647 where a plain cast would turn negative.
  return bytes > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                     : static_cast<int32_t>(bytes);
}

int64_t TZQBEngineBufferedOSFileManager::GetMaximumFileBufferSize(const std::u16string& FileName) {
  const TZQBBufferedFileIOSetting* setting =
      FEngineManager->Settings().BufferedFileIOSettings().Find(FileName);
  if (setting == nullptr) return TZQBBufferedOSFileManager::GetMaximumFileBufferSize(FileName);
  return setting->MaximumFileBufferSizeInBytes();
}

int32_t TZQBEngineBufferedOSFileManager::GetFileBufferFlushAge(const std::u16string& FileName) {
  const TZQBBufferedFileIOSetting* setting =
      FEngineManager->Settings().BufferedFileIOSettings().Find(FileName);
  if (setting == nullptr) return TZQBBufferedOSFileManager::GetFileBufferFlushAge(FileName);
  return setting->FileBufferFlushAge();
}

bool TZQBEngineBufferedOSFileManager::GetFileBufferFlushDisk(const std::u16string& FileName) {
  const TZQBBufferedFileIOSetting* setting =
      FEngineManager->Settings().BufferedFileIOSettings().Find(FileName);
  if (setting == nullptr) return TZQBBufferedOSFileManager::GetFileBufferFlushDisk(FileName);
  return setting->FileBufferFlushDisk();
}

// ---- Engine session manager -----------------------------------------------------

TZQBEngineSessionManager::TZQBEngineSessionManager(TZQBEngineManager* EngineManagerToUse,
                                                   bool AcquireLock)
    : FEngineManager(EngineManagerToUse) {
  try {
    // Derived constructors run after this registration, so until they do, virtual calls such as
    // IsUserSession reach the base versions.
    FEngineManager->AddSessionManager(this, AcquireLock);
  } catch (...) {
    // Registered but not locked: the destructor will not run for a failed
    // constructor, so unregister here.
    FEngineManager->RemoveSessionManager(this, false);
    throw;
  }
}

TZQBEngineSessionManager::~TZQBEngineSessionManager() {
  // Takes the write side of the engine lock, so a thread that holds that lock must not delete a
  // session. FReleaseLockOnFree says whether the session's own lock is released with the entry.
  FEngineManager->RemoveSessionManager(this, FReleaseLockOnFree);
}

void TZQBEngineSessionManager::Lock(uint32_t WaitTimeout) {
  FEngineManager->LockSessionManager(this, WaitTimeout);
}

bool TZQBEngineSessionManager::TryLock(uint32_t WaitTimeout) {
  return FEngineManager->TryLockSessionManager(this, WaitTimeout);
}

void TZQBEngineSessionManager::Unlock() { FEngineManager->UnlockSessionManager(this); }

// Only sets a flag and returns at once; the running operation has to notice it. FindSessionManager
// calls this without owning the session's lock.
void TZQBEngineSessionManager::CancelProgress() { FProgressAborted = true; }

int32_t TZQBEngineSessionManager::GetThreadID() { return 0; }

// Sessions that keep this answer are passed over by NextSessionManager, but FindSessionManager
// still finds them by handle.
bool TZQBEngineSessionManager::IsUserSession() { return false; }

// ---- Engine manager: creation -----------------------------------------------------

TZQBEngineManager::TZQBEngineManager()
    : FVersion(ZQBEngineVersion),
      FBuildNumber(ZQBEngineBuildNumber),
      FCatalogVersion(ZQBEngineCatalogVersion),
      FSettings(std::make_unique<TZQBEngineManagerSettings>()),
      FMemoryDatabaseFileManager(std::make_unique<TZQBMemoryFileManager>()),
      FMemoryFileManager(std::make_unique<TZQBMemoryFileManager>()),
      FFileManagerSection(std::make_unique<TZQBCriticalSection>()),
      FEngineLock(std::make_unique<TZQBReadWriteLock>()),
      FSessionManagers(std::make_unique<TZQBHandleObjects>(ZQBMaxSessionManagers, true)),
      FTimeStampSection(std::make_unique<TZQBCriticalSection>()),
      FTimeStamp(CurrentTimeStamp(false)),
      FLoggedStatements(std::make_unique<TZQBLoggedStatements>()) {
  // The registry's arrays take their full size now, so the per-handle lock
  // array never moves while a thread takes a session lock without holding
  // the engine lock (Lock, TryLock, Unlock).
  FSessionManagers->SetNumObjects(ZQBMaxSessionManagers + 1);
  FLoggedStatements->SetMaxCount(128);
  // The settings get a plain pointer; FLoggedStatements remains the owner.
  FSettings->SetLoggedStatements(FLoggedStatements.get());
}

TZQBEngineManager::~TZQBEngineManager() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report a failed close.
  }
  try {
    // Sessions made while closed: freed while everything they may use is there.
    FreeSessionManagers();
  } catch (...) {
  }
  // Freed in an explicit order. The registry goes before the engine lock that guards it, and the
  // file managers go before FSettings, because the buffered manager's destructor calls Reset and
  // its overrides read the settings.
  FLoggedStatements.reset();
  FTimeStampSection.reset();
  FSessionManagers.reset();
  FEngineLock.reset();
  FBufferedOSFileManager.reset();
  FOSFileManager.reset();
  FMemoryFileManager.reset();
  FMemoryDatabaseFileManager.reset();
  FSettings.reset();
}

std::unique_ptr<TZQBOSFileManager> TZQBEngineManager::CreateOSFileManager() {
  return std::make_unique<TZQBEngineOSFileManager>(this);
}

std::unique_ptr<TZQBBufferedOSFileManager> TZQBEngineManager::CreateBufferedOSFileManager() {
  return std::make_unique<TZQBEngineBufferedOSFileManager>(this);
}

TZQBOSFileManager& TZQBEngineManager::OSFileManager() {
  // The manager is created at first use; the section keeps two threads from each creating one. It
  // guards only the creation, not later use of the returned reference, which stays valid until the
  // engine is destroyed.
  TZQBCriticalSectionGuard guard(*FFileManagerSection);
  if (!FOSFileManager) FOSFileManager = CreateOSFileManager();
  return *FOSFileManager;
}

TZQBBufferedOSFileManager& TZQBEngineManager::BufferedOSFileManager() {
  TZQBCriticalSectionGuard guard(*FFileManagerSection);
  if (!FBufferedOSFileManager) FBufferedOSFileManager = CreateBufferedOSFileManager();
  return *FBufferedOSFileManager;
}

// ---- Open and close -----------------------------------------------------------------

void TZQBEngineManager::DoOpen() {
  FMemoryDatabaseFileManager->Initialize();
  FMemoryFileManager->Initialize();
  OSFileManager().Initialize();
  // DoClose tests this setting again, so it has to keep its value while the engine is open;
  // otherwise Initialize and Reset would not pair up.
  if (FSettings->BufferedFileIO()) BufferedOSFileManager().Initialize();
}

void TZQBEngineManager::DoClose() {
  // Sessions go first, while the file managers they may still use are intact.
  FreeSessionManagers();
  if (FSettings->BufferedFileIO()) BufferedOSFileManager().Reset();
  OSFileManager().Reset();
  FMemoryFileManager->Reset();
  FMemoryDatabaseFileManager->Reset();
}

void TZQBEngineManager::Open() {
  if (FOpened) return;
  try {
    DoOpen();
  } catch (...) {
    // DoOpen may have stopped halfway, so DoClose must cope with managers that were not yet
    // initialized. Its own failure is swallowed, and the throw below passes on the original
    // exception.
    try {
      DoClose();
    } catch (...) {
      // The open failure is the one reported.
    }
    throw;
  }
  // Set only after every manager is initialized, so a failed Open leaves the engine closed and can
  // be tried again.
  FOpened = true;
  FSettings->SetOpened(true);
}

void TZQBEngineManager::Close() {
  if (!FOpened) return;
  // The guard marks the engine closed when Close ends, even if DoClose raises. Until then the
  // engine still counts as open; afterwards a second Close, such as the destructor's, does
  // nothing.
  struct TClosedGuard {
    TZQBEngineManager* Engine;
    ~TClosedGuard() {
      Engine->FOpened = false;
      Engine->FSettings->SetOpened(false);
    }
  } guard{this};
  DoClose();
}

void TZQBEngineManager::RaiseSessionManagerLockError(int32_t ID) {
  throw EZQBException(
      kSessionManagerLockError,
      FormatMessageText(u"Cannot lock the session manager (ID: %s)", {IntToString(ID)}));
}

// ---- Time stamps ---------------------------------------------------------------------

int64_t TZQBEngineManager::CurrentLocalTimeStamp() const {
  // Loaded once into a local, so the null test and the call use the same function even if another
  // thread changes the source in between.
  const TZQBTimeStampSource source = FTimeStampSource.load();
  return source != nullptr ? source() : CurrentTimeStamp(false);
}

int64_t TZQBEngineManager::GetNextTimeStamp() {
  TZQBCriticalSectionGuard guard(*FTimeStampSection);
  const int64_t now = CurrentLocalTimeStamp();
  // Stamps strictly increase even when the clock stands still or goes back. With FTimeStamp at
  // 1000, a clock of 1000 gives 1001, a clock of 998 then gives 1002, and a clock of 1005 gives
  // 1005.
  if (now > FTimeStamp) {
    FTimeStamp = now;
  } else {
    ++FTimeStamp;
  }
  return FTimeStamp;
}

void TZQBEngineManager::SetTimeStamp(int64_t Value) {
  TZQBCriticalSectionGuard guard(*FTimeStampSection);
  // Moves only forward: a smaller or equal Value is ignored, so stamps already handed out are not
  // repeated. The next stamp is greater than Value.
  if (Value > FTimeStamp) FTimeStamp = Value;
}

// ---- Jobs ----------------------------------------------------------------------------

void TZQBEngineManager::EnableJob(const std::u16string& /*JobName*/) {}
// The base manager runs no jobs: enabling and disabling do nothing, and JobEnabled answers false
// for every name.
void TZQBEngineManager::EnableJobs() {}
void TZQBEngineManager::DisableJob(const std::u16string& /*JobName*/) {}
void TZQBEngineManager::DisableJobs() {}
bool TZQBEngineManager::JobEnabled(const std::u16string& /*JobName*/) { return false; }

// ---- File managers ---------------------------------------------------------------------

TZQBFileManager& TZQBEngineManager::GetConfigFileManager(bool InMemory) {
  // This memory manager is shared with system databases; other in-memory databases live in
  // FMemoryDatabaseFileManager.
  if (InMemory) return *FMemoryFileManager;
  if (FSettings->BufferedFileIO()) return BufferedOSFileManager();
  return OSFileManager();
}

TZQBFileManager& TZQBEngineManager::GetFileManagerForDatabase(bool DatabaseInMemory,
                                                              bool SystemDatabase) {
  // Tested before SystemDatabase, so a database with both flags set goes to the database memory
  // manager.
  if (DatabaseInMemory) return *FMemoryDatabaseFileManager;
  if (SystemDatabase) return *FMemoryFileManager;
  if (FSettings->BufferedFileIO()) return BufferedOSFileManager();
  return OSFileManager();
}

TZQBFileManager& TZQBEngineManager::GetFileManagerForStore(const TZQBStore* /*Store*/) {
  // Stores use the unbuffered manager whatever the BufferedFileIO setting says.
  return OSFileManager();
}

void TZQBEngineManager::GetAllBufferedFileIOStatistics(TZQBIOStatisticsArray& Statistics) {
  // The figures come only from the manager the current setting selects; the other one's are not
  // added.
  if (FSettings->BufferedFileIO()) {
    BufferedOSFileManager().GetAllFileIOStatistics(Statistics);
  } else {
    OSFileManager().GetAllFileIOStatistics(Statistics);
  }
}

void TZQBEngineManager::GetBufferedFileIOStatistics(const std::u16string& Mask,
                                                    TZQBIOStatistics& Statistics) {
  if (FSettings->BufferedFileIO()) {
    BufferedOSFileManager().GetFileIOStatistics(Mask, Statistics);
  } else {
    OSFileManager().GetFileIOStatistics(Mask, Statistics);
  }
}

// ---- Session-manager registry ------------------------------------------------------------

void TZQBEngineManager::AddSessionManager(TZQBEngineSessionManager* SessionManager,
                                          bool AcquireLock) {
  TZQBWriteGuard guard(*FEngineLock);
  FSessionManagers->AddObject(SessionManager, AcquireLock);
}

bool TZQBEngineManager::RemoveSessionManager(TZQBEngineSessionManager* SessionManager,
                                             bool ReleaseLock) {
  TZQBWriteGuard guard(*FEngineLock);
  return FSessionManagers->RemoveObject(SessionManager, ReleaseLock);
}

void TZQBEngineManager::LockSessionManager(TZQBEngineSessionManager* SessionManager,
                                           uint32_t WaitTimeout) {
  // Waits without the engine lock, so that a long wait does not hold up threads adding or removing
  // sessions. The caller must make sure the session is not freed meanwhile.
  if (!FSessionManagers->LockObject(SessionManager, WaitTimeout)) {
    RaiseSessionManagerLockError(SessionManager->Handle());
  }
}

bool TZQBEngineManager::TryLockSessionManager(TZQBEngineSessionManager* SessionManager,
                                              uint32_t WaitTimeout) {
  return FSessionManagers->LockObject(SessionManager, WaitTimeout);
}

void TZQBEngineManager::UnlockSessionManager(TZQBEngineSessionManager* SessionManager) {
  FSessionManagers->UnlockObject(SessionManager);
}

bool TZQBEngineManager::SessionManagerExists(int32_t Handle) {
  // The answer holds only while the lock is held; the session may be gone by the time the caller
  // acts on it.
  TZQBReadGuard guard(*FEngineLock);
  return FSessionManagers->ObjectExists(Handle);
}

bool TZQBEngineManager::FindSessionManager(
    int32_t Handle, TZQBEngineSessionManager*& SessionManager, bool AcquireLock,
    uint32_t WaitTimeout, bool CancelSessionProgress, const std::u16string& SessionUniqueID,
    const std::u16string& SessionProcessName, const std::u16string& SessionName,
    int32_t SessionThreadID) {
  // Stays null when the call returns false or raises.
  SessionManager = nullptr;
  const uint32_t startTicks = TZQBEnvironment::GetTickCount();
  for (;;) {
    {
      TZQBReadGuard guard(*FEngineLock);
      // Looked up again in every round, because the session may have been freed while the engine
      // lock was released.
      auto* session = static_cast<TZQBEngineSessionManager*>(FSessionManagers->FindObject(Handle));
      if (session == nullptr) return false;
      // Without AcquireLock the handle alone decides: no identity check, no wait, and nothing that
      // keeps the session alive once the engine lock is released.
      if (!AcquireLock) {
        SessionManager = session;
        return true;
      }
      // A wait of 0, since waiting here would keep the read side and block every thread that needs
      // the write side. The outer loop does the waiting.
      if (FSessionManagers->LockObject(session, 0)) {
        // A session with an update in progress counts as busy even though its lock was obtained:
        // the lock is given back and the loop tries again until the timeout.
        if (session->InProgressUpdate()) {
          FSessionManagers->UnlockObject(session);
        } else if (!IdentityMatches(*session, SessionUniqueID, SessionProcessName, SessionName,
                                    SessionThreadID)) {
          FSessionManagers->UnlockObject(session);
          // A wrong identity gives the same result as an unknown handle, so the caller cannot tell
          // the two apart.
          return false;
        } else {
          SessionManager = session;
          return true;
        }
      } else if (CancelSessionProgress &&
                 IdentityMatches(*session, SessionUniqueID, SessionProcessName, SessionName,
                                 SessionThreadID)) {
        // Repeated in each round in which the lock is refused, and only for a matching identity,
        // so a reused handle does not cancel another session's work.
        session->CancelProgress();
      }
    }
    // Reached after the read guard has ended, so other threads can add or remove sessions between
    // two attempts.
    TZQBEnvironment::YieldThread();
    if (TimedOut(startTicks, WaitTimeout)) RaiseSessionManagerLockError(Handle);
  }
}

// Holds the read side until EndSessionManagerLoop, so no other thread can change the registry
// during the loop. The looping thread must not create or free a session itself, as that needs the
// write side.
void TZQBEngineManager::BeginSessionManagerLoop() { FEngineLock->EnterRead(ZQBInfiniteWait); }

void TZQBEngineManager::EndSessionManagerLoop() { FEngineLock->LeaveRead(); }

bool TZQBEngineManager::NextSessionManager(int32_t& Handle,
                                           TZQBEngineSessionManager*& SessionManager,
                                           int32_t CurHandle, bool AcquireLock,
                                           uint32_t WaitTimeout) {
  SessionManager = nullptr;
  const uint32_t startTicks = TZQBEnvironment::GetTickCount();
  for (;;) {
    int32_t waitingHandle = 0;
    {
      TZQBReadGuard guard(*FEngineLock);
      // A copy, so that Handle moves on only past a skipped or returned session; a retry after a
      // refused lock starts again from the same place.
      int32_t next = Handle;
      TZQBHandleObject* object = nullptr;
      if (!FSessionManagers->NextObject(next, object)) return false;
      auto* session = static_cast<TZQBEngineSessionManager*>(object);
      if (!session->IsUserSession()) {
        Handle = next;
        // Goes straight to the next handle without yielding or testing the timeout. startTicks is
        // not reset, so the timeout covers the whole call.
        continue;
      }
      // The session with CurHandle is returned without taking its lock, so the caller must not
      // release one for it. With session 1 not a user session, CurHandle 2 and session 3 locked
      // elsewhere, a start at 0 returns 2; the next call waits for 3 and raises with ID 3 at the
      // timeout.
      const bool obtained =
          !AcquireLock || next == CurHandle || FSessionManagers->LockObject(session, 0);
      if (obtained) {
        Handle = next;
        SessionManager = session;
        return true;
      }
      waitingHandle = next;
    }
    TZQBEnvironment::YieldThread();
    if (TimedOut(startTicks, WaitTimeout)) RaiseSessionManagerLockError(waitingHandle);
  }
}

void TZQBEngineManager::FreeSessionManagers() {
  // One at a time: unregister under the write side, then free outside it, so
  // that the destructor's own RemoveSessionManager (which then finds nothing)
  // does not wait for the lock this thread holds. Session locks are left as
  // they are, as the registry's free-all leaves them.
  for (;;) {
    TZQBHandleObject* object = nullptr;
    {
      TZQBWriteGuard guard(*FEngineLock);
      // Each round starts at 0 again, since the entry found before has been taken out. Sessions
      // added meanwhile are freed too, and the loop ends when the registry is empty.
      int32_t handle = 0;
      if (!FSessionManagers->NextObject(handle, object)) return;
      FSessionManagers->ClearObject(object);
    }
    delete object;
  }
}
