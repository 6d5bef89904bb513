// The engine manager: the root of one running engine. It owns the settings,
// the four file managers (memory-database, memory, operating-system and
// buffered operating-system), the registry of every session manager of the
// engine (4098 handles, one session lock per handle), the engine lock that
// guards that registry, the source of unique time stamps and the list of
// logged slow statements. TZQBEngineSessionManager is the abstract session
// bound to an engine: it registers itself when created and is locked through
// the engine's registry.
//
// Lock order (see README, Engine manager): the engine lock (read side for
// look-ups and loops, write side for adding and removing), then a session's
// lock. Look-ups never wait for a session lock while they hold the engine
// lock: they try it with a zero wait, leave, yield and retry until their
// time-out. Time stamps have their own critical section.
//
// States:  created (closed) --Open [DoOpen]--> open --Close [DoClose]--> closed
//          (a failed DoOpen runs DoClose and leaves the engine closed; Close
//          frees every registered session manager; settings change only while
//          closed, error 408).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/zqbcommon.h"
#include "engine/services/zqbfilemgr.h"
#include "engine/services/zqbosfilemgr.h"
#include "engine/services/zqbsessionmgr.h"

class TZQBCriticalSection;
class TZQBEngineManager;
class TZQBEngineManagerSettings;
class TZQBLoggedStatements;
class TZQBMemoryFileManager;
class TZQBReadWriteLock;
class TZQBStore;

// Engine version numbers, as Currency (ten-thousandths).
inline constexpr int64_t ZQBEngineVersion = 23600;  // 2.36
inline constexpr int32_t ZQBEngineBuildNumber = 1;
inline constexpr int64_t ZQBEngineCatalogVersion = 20500;  // 2.05
// Capacity of the engine's registry of session managers.
inline constexpr int32_t ZQBMaxSessionManagers = 4098;

// ---- Engine variants of the OS file managers ----------------------------------

// Plain OS files shared with other processes and locked by byte ranges.
class TZQBEngineOSFileManager : public TZQBOSFileManager {
 public:
  explicit TZQBEngineOSFileManager(TZQBEngineManager* EngineManagerToUse);

  bool GetExclusiveFileAccess() override { return false; }
  int64_t GetMaximumLockedFileSize() override { return 128000000000; }
  int64_t GetMaximumFileSize() override;  // the largest 64-bit integer

  TZQBEngineManager* EngineManager() const { return FEngineManager; }

 private:
  TZQBEngineManager* FEngineManager;  // not owned
};

// OS files through the block cache, opened for this process alone; the flush
// interval and the per-file buffering come from the engine's settings.
class TZQBEngineBufferedOSFileManager : public TZQBBufferedOSFileManager {
 public:
  explicit TZQBEngineBufferedOSFileManager(TZQBEngineManager* EngineManagerToUse);
  // Stops the flush timer before this class's part is gone.
  ~TZQBEngineBufferedOSFileManager() override;

  bool GetExclusiveFileAccess() override { return true; }
  int64_t GetMaximumLockedFileSize() override;  // the largest 64-bit integer
  int64_t GetMaximumFileSize() override;        // the largest 64-bit integer
  // Settings.BufferedFileIOFlushInterval.
  int32_t GetFlushInterval() override;
  // With a matching per-file setting (Settings.BufferedFileIOSettings.Find):
  // its block size x 1024, buffer size x 1048576, flush age and flush-disk
  // flag; otherwise the inherited values.
  int32_t GetFileBufferBlockSize(const std::u16string& FileName) override;
  int64_t GetMaximumFileBufferSize(const std::u16string& FileName) override;
  int32_t GetFileBufferFlushAge(const std::u16string& FileName) override;
  bool GetFileBufferFlushDisk(const std::u16string& FileName) override;

  TZQBEngineManager* EngineManager() const { return FEngineManager; }

 private:
  TZQBEngineManager* FEngineManager;  // not owned
};

// ---- Engine session manager -----------------------------------------------------

class TZQBEngineSessionManager : public TZQBSessionManager {
 public:
  // Registers with the engine (AddSessionManager); with AcquireLock the
  // creating thread holds the session from the start. A full registry raises
  // the registry's capacity error.
  TZQBEngineSessionManager(TZQBEngineManager* EngineManagerToUse, bool AcquireLock);
  // RemoveSessionManager(this, ReleaseLockOnFree).
  ~TZQBEngineSessionManager() override;

  // The engine's LockSessionManager (506 on time-out), TryLockSessionManager
  // and UnlockSessionManager.
  void Lock(uint32_t WaitTimeout) override;
  bool TryLock(uint32_t WaitTimeout) override;
  void Unlock() override;
  // Records that another thread asked the running operation to stop.
  void CancelProgress() override;

  // 0 here; a server user session answers its serving thread's id.
  virtual int32_t GetThreadID();
  // Whether NextSessionManager visits this session; False here.
  virtual bool IsUserSession();

  // The serving thread unlocks the session only for a moment to report
  // progress: look-ups must not take it meanwhile.
  void BeginProgressUpdate() { FInProgressUpdate = true; }
  // Clears the in-progress-update mark and the abort request.
  void EndProgressUpdate() {
    FInProgressUpdate = false;
    FProgressAborted = false;
  }

  TZQBEngineManager* EngineManager() const { return FEngineManager; }
  bool ReleaseLockOnFree() const { return FReleaseLockOnFree; }
  void SetReleaseLockOnFree(bool Value) { FReleaseLockOnFree = Value; }
  int32_t ThreadID() { return GetThreadID(); }
  bool InProgressUpdate() const { return FInProgressUpdate; }
  bool ProgressAborted() const { return FProgressAborted; }

 private:
  TZQBEngineManager* FEngineManager;  // not owned
  bool FReleaseLockOnFree = false;
  // Written and read by different threads.
  std::atomic<bool> FInProgressUpdate{false};
  std::atomic<bool> FProgressAborted{false};
};

// ---- Engine manager -------------------------------------------------------------

class TZQBEngineManager : public TZQBBaseObject {
 public:
  // The time source of GetNextTimeStamp: local engine time stamps.
  using TZQBTimeStampSource = int64_t (*)();

  // Version 2.36, build 1, catalogue version 2.05; the settings, the file
  // managers, the engine lock, the registry, the time-stamp section,
  // FTimeStamp := the current local time stamp, the logged-statements list.
  TZQBEngineManager();
  // Close, then everything in the reverse order of creation.
  ~TZQBEngineManager() override;
  TZQBEngineManager(const TZQBEngineManager&) = delete;
  TZQBEngineManager& operator=(const TZQBEngineManager&) = delete;

  // ---- Virtual operations ----------------------------------------------------
  // A new TZQBEngineOSFileManager / TZQBEngineBufferedOSFileManager; a server
  // engine returns its own. Called once, on first use of the manager (a
  // constructor cannot reach a subclass's override).
  virtual std::unique_ptr<TZQBOSFileManager> CreateOSFileManager();
  virtual std::unique_ptr<TZQBBufferedOSFileManager> CreateBufferedOSFileManager();
  // Initializes the memory-database, memory and OS file managers, and the
  // buffered one when Settings.BufferedFileIO.
  virtual void DoOpen();
  // FreeSessionManagers, then resets the buffered (when BufferedFileIO), OS,
  // memory and memory-database file managers.
  virtual void DoClose();
  // EZQBException 506 "Cannot lock the session manager (ID: <ID>)".
  [[noreturn]] virtual void RaiseSessionManagerLockError(int32_t ID);
  // Nothing when open; else DoOpen, then Opened. A failing DoOpen runs
  // DoClose and the failure travels on.
  virtual void Open();
  // Nothing when closed; else DoClose; Opened is False afterwards even when
  // DoClose fails.
  virtual void Close();
  // Strictly increasing across all threads of the engine, also when the clock
  // stands still or goes back.
  virtual int64_t GetNextTimeStamp();
  // Job switches of a server engine; nothing here, JobEnabled False.
  virtual void EnableJob(const std::u16string& JobName);
  virtual void EnableJobs();
  virtual void DisableJob(const std::u16string& JobName);
  virtual void DisableJobs();
  virtual bool JobEnabled(const std::u16string& JobName);

  // ---- Time stamps -------------------------------------------------------------
  // Raises the last time stamp handed out to Value; never lowers it.
  void SetTimeStamp(int64_t Value);
  // Test hook: time stamps are taken from Source (nullptr: the wall clock).
  void SetTimeStampSourceForTest(TZQBTimeStampSource Source) { FTimeStampSource.store(Source); }

  // ---- File managers -----------------------------------------------------------
  // The memory manager when InMemory, else the buffered OS manager when
  // BufferedFileIO, else the OS manager.
  TZQBFileManager& GetConfigFileManager(bool InMemory);
  // The memory-database manager for an in-memory database; the memory manager
  // for the engine's own system databases (the Configuration database and the
  // cursor cache); otherwise the buffered OS manager when BufferedFileIO, else
  // the OS manager. The system databases are recognised by their entry, not by
  // their names, so that a user database may carry any name.
  TZQBFileManager& GetFileManagerForDatabase(bool DatabaseInMemory, bool SystemDatabase);
  // For a database entry (anything with InMemory() and SystemObject()).
  template <class TDatabase>
  TZQBFileManager& GetFileManagerForDatabase(const TDatabase& Database) {
    return GetFileManagerForDatabase(Database.InMemory(), Database.SystemObject());
  }
  // Always the OS manager: store files are never buffered.
  TZQBFileManager& GetFileManagerForStore(const TZQBStore* Store);
  // Forwarded to the buffered OS manager when BufferedFileIO, else the OS one.
  void GetAllBufferedFileIOStatistics(TZQBIOStatisticsArray& Statistics);
  void GetBufferedFileIOStatistics(const std::u16string& Mask, TZQBIOStatistics& Statistics);

  TZQBMemoryFileManager& MemoryDatabaseFileManager() const { return *FMemoryDatabaseFileManager; }
  TZQBMemoryFileManager& MemoryFileManager() const { return *FMemoryFileManager; }
  TZQBOSFileManager& OSFileManager();
  TZQBBufferedOSFileManager& BufferedOSFileManager();

  // ---- Session-manager registry ------------------------------------------------
  // Under the write side: registers it (giving it its handle); with AcquireLock
  // the calling thread also takes its session lock.
  void AddSessionManager(TZQBEngineSessionManager* SessionManager, bool AcquireLock);
  // Under the write side: unregisters it (releasing its lock when
  // ReleaseLock); False when it was not registered.
  bool RemoveSessionManager(TZQBEngineSessionManager* SessionManager, bool ReleaseLock);
  // Its session lock within WaitTimeout ms; else error 506 with its handle.
  void LockSessionManager(TZQBEngineSessionManager* SessionManager, uint32_t WaitTimeout);
  bool TryLockSessionManager(TZQBEngineSessionManager* SessionManager, uint32_t WaitTimeout);
  void UnlockSessionManager(TZQBEngineSessionManager* SessionManager);
  bool SessionManagerExists(int32_t Handle);
  // Looks Handle up; with AcquireLock also takes its session lock, retrying
  // until WaitTimeout (then error 506). Identity check, once the lock is held:
  // a non-empty SessionUniqueID must equal the session's UniqueID; otherwise a
  // non-empty SessionProcessName must equal its ProcessName, with SessionName
  // its Name and SessionThreadID its ThreadID; otherwise nothing is checked
  // (texts ignore case and trailing spaces). A mismatch releases the lock and
  // answers False at once. With CancelSessionProgress, a session held by
  // another thread whose identity matches is asked to stop (CancelProgress).
  // Serving a request only on the sessions of its own connection is the
  // server's rule, checked by its caller.
  bool FindSessionManager(int32_t Handle, TZQBEngineSessionManager*& SessionManager,
                          bool AcquireLock, uint32_t WaitTimeout, bool CancelSessionProgress,
                          const std::u16string& SessionUniqueID,
                          const std::u16string& SessionProcessName,
                          const std::u16string& SessionName, int32_t SessionThreadID);
  // A loop over the user sessions in ascending handle order, bracketed by
  // Begin/EndSessionManagerLoop (the read side, held for the whole loop).
  // Start with Handle 0; CurHandle is the caller's own session, which it
  // already holds and which is therefore not locked again.
  void BeginSessionManagerLoop();
  bool NextSessionManager(int32_t& Handle, TZQBEngineSessionManager*& SessionManager,
                          int32_t CurHandle, bool AcquireLock, uint32_t WaitTimeout);
  void EndSessionManagerLoop();
  // Frees every registered session manager.
  void FreeSessionManagers();

  // ---- Properties ----------------------------------------------------------------
  int64_t Version() const { return FVersion; }
  int32_t BuildNumber() const { return FBuildNumber; }
  int64_t CatalogVersion() const { return FCatalogVersion; }
  TZQBEngineManagerSettings& Settings() const { return *FSettings; }
  bool Opened() const { return FOpened; }
  TZQBLoggedStatements& LoggedStatements() const { return *FLoggedStatements; }

 private:
  int64_t CurrentLocalTimeStamp() const;

  std::atomic<bool> FOpened{false};
  // Set at construction.
  int64_t FVersion;
  int32_t FBuildNumber;
  int64_t FCatalogVersion;
  std::unique_ptr<TZQBEngineManagerSettings> FSettings;
  std::unique_ptr<TZQBMemoryFileManager> FMemoryDatabaseFileManager;
  std::unique_ptr<TZQBMemoryFileManager> FMemoryFileManager;
  // Made on first use under FFileManagerSection.
  std::unique_ptr<TZQBCriticalSection> FFileManagerSection;
  std::unique_ptr<TZQBOSFileManager> FOSFileManager;
  std::unique_ptr<TZQBBufferedOSFileManager> FBufferedOSFileManager;
  // Guarded by FEngineLock (its membership); each handle's session lock lives
  // in the registry.
  std::unique_ptr<TZQBReadWriteLock> FEngineLock;
  std::unique_ptr<TZQBHandleObjects> FSessionManagers;
  // Guarded by FTimeStampSection.
  std::unique_ptr<TZQBCriticalSection> FTimeStampSection;
  int64_t FTimeStamp = 0;
  std::atomic<TZQBTimeStampSource> FTimeStampSource{nullptr};
  std::unique_ptr<TZQBLoggedStatements> FLoggedStatements;
};
