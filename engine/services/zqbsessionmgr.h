// The abstract engine session: one user's connection to an engine, in this
// process or through a database server. It holds the session's identity, its
// row-locking and caching settings, the registries of everything the session
// has opened (database and store managers, cursors, statement, procedure and
// script managers; 4096 handles each, no per-object locks), its progress
// object and its seven events. The engine session manager (zqbenginemgr.h)
// binds it to an engine; the local and remote session managers implement the
// abstract operations.
//
// Threading: a session is used by one thread at a time, the one holding its
// lock (Lock / TryLock / Unlock, see README, Lock order); nothing here locks
// by itself. CancelProgress is the one operation meant for another thread.
//
// States:   created --Open--> opened --Login--> logged in --Logout--> opened
//           opened --Close--> created (then reopened or freed)
// While DebugNotification runs, the seven events are parked in their saved
// copies (SaveEvents / RestoreEvents) so a handler that uses the session does
// not re-enter its own handlers; they come back also when the handler raises.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "engine/foundation/zqbcommon.h"
#include "engine/services/zqbprogress.h"

class TZQBDatabaseManager;
class TZQBSessionManager;
class TZQBStoreManager;
class TZQBStream;
enum TZQBLockType : int32_t;

// How rows are locked for editing (sent to a server as one byte).
enum TZQBRowLockProtocol : uint8_t { rpPessimistic = 0, rpOptimistic = 1 };

// The session's events; an empty function is a nil event.
using TZQBHandledLoginEvent = std::function<void(bool& Handled, std::u16string& UserName,
                                                 std::u16string& Password, bool& Continue)>;
using TZQBProgressEvent = std::function<void(int32_t PercentDone, bool& Continue)>;
using TZQBAbortCheckEvent = std::function<void(bool& Continue)>;
using TZQBStatusMessageEvent = std::function<void(const std::u16string& StatusMessage)>;
using TZQBLogMessageEvent = std::function<void(const std::u16string& LogMessage)>;
using TZQBDebugNotificationEvent =
    std::function<void(int32_t SourceLine, const std::exception* Exception, bool PauseOnException)>;
using TZQBDebugCompletionEvent = std::function<void(bool Stopped)>;

// The progress object of a session: reports through the session's events.
class TZQBSessionProgress : public TZQBProgress {
 public:
  explicit TZQBSessionProgress(TZQBSessionManager* SessionManagerToUse);

  TZQBSessionManager* SessionManager() const { return FSessionManager; }

 protected:
  // The session's DoProgress with the information's PercentDone.
  bool DoProgress() override;
  bool DoAbortCheck() override;
  void DoStatus(const std::u16string& StatusMsg, bool UserStatus) override;
  void DoLog(const std::u16string& LogMsg) override;

 private:
  TZQBSessionManager* FSessionManager;  // not owned
};

class TZQBSessionManager : public TZQBHandleObject {
 public:
  // UniqueID a new GUID text; the progress object; the six registries in the
  // order database, store, cursor, statement, procedure, script; row locking
  // rpPessimistic, 15 retries, 100 ms wait; ODBC version 3.
  TZQBSessionManager();
  // Frees the registries in reverse order (script, procedure, statement,
  // cursor, store, database managers), freeing everything still registered,
  // then the progress object.
  ~TZQBSessionManager() override;

  // ---- Events --------------------------------------------------------------
  // OnLogin with Handled initially False; returns Handled (False without a
  // handler).
  virtual bool DoLogin(std::u16string& UserName, std::u16string& Password, bool& Continue);
  // OnProgress with Continue initially True; returns Continue (True without).
  virtual bool DoProgress(int32_t PercentDone);
  // OnAbortCheck with Continue initially True; returns Continue.
  virtual bool DoAbortCheck();
  virtual void DoStatusMessage(const std::u16string& StatusMessage);
  virtual void DoLogMessage(const std::u16string& LogMessage);

  // ---- Environment (implemented by the local and remote sessions) ----------
  // 0 ANSI, 1 Unicode: the character set of the session's settings.
  virtual int32_t GetCharacterSet() = 0;
  // The logged-in user's name; empty when none.
  virtual std::u16string GetCurrentUserName() = 0;
  virtual uint32_t GetTickCount() = 0;
  virtual uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) = 0;

  // ---- Store errors: EZQBException 1306 "Error with the store <name> (<msg>)"
  [[noreturn]] virtual void RaiseStoreError(const std::u16string& StoreName,
                                            const std::u16string& Msg);
  [[noreturn]] virtual void RaiseStoreReadError(const std::u16string& StoreName,
                                                const std::u16string& FileName);
  [[noreturn]] virtual void RaiseStoreWriteError(const std::u16string& StoreName,
                                                 const std::u16string& FileName);
  [[noreturn]] virtual void RaiseStreamReadError(const std::u16string& StoreName,
                                                 const std::u16string& FileName);
  [[noreturn]] virtual void RaiseStreamWriteError(const std::u16string& StoreName,
                                                  const std::u16string& FileName);

  // Called after RowLockProtocol, RowLockRetries, RowLockWait or
  // DetectRowChanges changed; nothing here (a remote session tells its server).
  virtual void SetRowLockingParameters();
  virtual std::u16string GetCollationName(int32_t ID) = 0;

  // ---- The session lock -----------------------------------------------------
  // Takes the session for the calling thread within WaitCount ms; error 506.
  virtual void Lock(uint32_t WaitCount) = 0;
  virtual bool TryLock(uint32_t WaitCount) = 0;
  virtual void Unlock() = 0;

  // ---- Lifecycle ------------------------------------------------------------
  // Sets Opened and stores the process name, name and description.
  virtual void Open(const std::u16string& SessionProcessName, const std::u16string& SessionName,
                    const std::u16string& SessionDescription);
  // Clears Opened.
  virtual void Close();
  virtual void Login(const std::u16string& UserName, const std::u16string& Password) = 0;
  virtual void Logout() = 0;
  // The session's manager of the database, opened with the lock type.
  virtual TZQBDatabaseManager* OpenDatabase(const std::u16string& DatabaseName,
                                            TZQBLockType DatabaseLockType) = 0;
  // The manager's Close(False) (nil does nothing); implementations also set
  // the variable to nil.
  virtual void CloseDatabase(TZQBDatabaseManager*& DatabaseManagerToClose);
  virtual TZQBStoreManager* OpenStore(const std::u16string& StoreName, TZQBLockType StoreLockType,
                                      bool LocalOnly) = 0;
  virtual void CloseStore(TZQBStoreManager*& StoreManagerToClose);

  // ---- Progress -------------------------------------------------------------
  virtual void StartProgress();
  // Sets PercentDone, then the progress object's CheckInterval.
  virtual bool CheckProgressInterval(int32_t PercentDone);
  virtual bool CheckProgressInterval();
  // Sets PercentDone, then reports at once (UpdateProgress).
  virtual bool SetProgress(int32_t PercentDone);
  // Asks a running operation to stop; nothing here.
  virtual void CancelProgress();
  virtual void EndProgress();
  virtual void StatusMessage(const std::u16string& Msg, bool UserStatus);
  virtual void LogMessage(const std::u16string& Msg);
  // SaveEvents; the saved debug-notification handler, when there is one;
  // RestoreEvents in every case.
  virtual void DebugNotification(int32_t LineNumber, const std::exception* Exception,
                                 bool PauseOnException);
  virtual void DebugCompletion(bool Stopped);

  // ---- Store-file copies ----------------------------------------------------
  // Copies a store file into DestStream at its position, in chunks of 65536
  // bytes, reporting progress and the three status messages; a handler that
  // answers False ends the copy normally, reported as not completed. A failure
  // cancels the read, reports "did not complete" and travels on.
  virtual void SaveStoreFileToStream(const std::u16string& StoreName,
                                     const std::u16string& FileName, TZQBStream& DestStream);
  // Copies the rest of SourceStream (from its position) into a store file; a
  // failure cancels the write so that no partial file remains.
  virtual void SaveStreamToStoreFile(const std::u16string& StoreName,
                                     const std::u16string& FileName, TZQBStream& SourceStream);

  virtual void FreeCachedStatementManagers(const std::u16string& DatabaseName) = 0;
  virtual void FreeCachedProcedureManagers(const std::u16string& DatabaseName) = 0;

  // ---- Non-virtual ----------------------------------------------------------
  // Copies the seven events to their saved copies and clears them.
  void SaveEvents();
  // Puts the saved copies back.
  void RestoreEvents();
  // Status message (UserStatus False) of a store-file copy: stage 0 started,
  // 1 did not complete, 2 completed.
  void ReportStoreFileCopy(int32_t Stage, const std::u16string& StoreName,
                           const std::u16string& FileName);

  // ---- Properties -----------------------------------------------------------
  const std::u16string& UniqueID() const { return FUniqueID; }
  bool Opened() const { return FOpened; }
  const std::u16string& Name() const { return FName; }
  const std::u16string& Description() const { return FDescription; }
  const std::u16string& ProcessName() const { return FProcessName; }

  TZQBHandleObjects& DatabaseManagers() const { return *FDatabaseManagers; }
  TZQBHandleObjects& StoreManagers() const { return *FStoreManagers; }
  TZQBHandleObjects& Cursors() const { return *FCursors; }
  TZQBHandleObjects& StatementManagers() const { return *FStatementManagers; }
  TZQBHandleObjects& ProcedureManagers() const { return *FProcedureManagers; }
  TZQBHandleObjects& ScriptManagers() const { return *FScriptManagers; }
  TZQBProgress& Progress() const { return *FProgress; }

  bool KeepTablesOpen() const { return FKeepTablesOpen; }
  void SetKeepTablesOpen(bool Value) { FKeepTablesOpen = Value; }
  TZQBRowLockProtocol RowLockProtocol() const { return FRowLockProtocol; }
  void SetRowLockProtocol(TZQBRowLockProtocol Value);
  int32_t RowLockRetries() const { return FRowLockRetries; }
  void SetRowLockRetries(int32_t Value);
  int32_t RowLockWait() const { return FRowLockWait; }
  void SetRowLockWait(int32_t Value);
  bool DetectRowChanges() const { return FDetectRowChanges; }
  void SetDetectRowChanges(bool Value);
  bool FlushWrites() const { return FFlushWrites; }
  void SetFlushWrites(bool Value) { FFlushWrites = Value; }
  int32_t ODBCVersion() const { return FODBCVersion; }
  void SetODBCVersion(int32_t Value) { FODBCVersion = Value; }
  // The progress object's Interval, in milliseconds.
  uint32_t ProgressInterval() const;
  void SetProgressInterval(uint32_t Value);
  uint32_t TotalProgressTime() const;
  int32_t StatementCacheSize() const { return FStatementCacheSize; }
  void SetStatementCacheSize(int32_t Value) { FStatementCacheSize = Value; }
  int32_t ProcedureCacheSize() const { return FProcedureCacheSize; }
  void SetProcedureCacheSize(int32_t Value) { FProcedureCacheSize = Value; }
  bool WantProgress() const { return FWantProgress; }
  void SetWantProgress(bool Value) { FWantProgress = Value; }
  bool WantStatusMessages() const { return FWantStatusMessages; }
  void SetWantStatusMessages(bool Value) { FWantStatusMessages = Value; }
  bool WantLogMessages() const { return FWantLogMessages; }
  void SetWantLogMessages(bool Value) { FWantLogMessages = Value; }
  int32_t CharacterSet() { return GetCharacterSet(); }
  std::u16string CurrentUserName() { return GetCurrentUserName(); }

  const TZQBHandledLoginEvent& OnLogin() const { return FOnLogin; }
  void SetOnLogin(TZQBHandledLoginEvent Value) { FOnLogin = std::move(Value); }
  const TZQBProgressEvent& OnProgress() const { return FOnProgress; }
  void SetOnProgress(TZQBProgressEvent Value) { FOnProgress = std::move(Value); }
  const TZQBAbortCheckEvent& OnAbortCheck() const { return FOnAbortCheck; }
  void SetOnAbortCheck(TZQBAbortCheckEvent Value) { FOnAbortCheck = std::move(Value); }
  const TZQBStatusMessageEvent& OnStatusMessage() const { return FOnStatusMessage; }
  void SetOnStatusMessage(TZQBStatusMessageEvent Value) { FOnStatusMessage = std::move(Value); }
  const TZQBLogMessageEvent& OnLogMessage() const { return FOnLogMessage; }
  void SetOnLogMessage(TZQBLogMessageEvent Value) { FOnLogMessage = std::move(Value); }
  const TZQBDebugNotificationEvent& OnDebugNotification() const { return FOnDebugNotification; }
  void SetOnDebugNotification(TZQBDebugNotificationEvent Value) {
    FOnDebugNotification = std::move(Value);
  }
  const TZQBDebugCompletionEvent& OnDebugCompletion() const { return FOnDebugCompletion; }
  void SetOnDebugCompletion(TZQBDebugCompletionEvent Value) {
    FOnDebugCompletion = std::move(Value);
  }

 private:
  // A whole store-file copy: opens the store, reports, runs the transfer under
  // progress and closes the store. ToStream: from the file into Stream, else
  // from Stream into the file.
  void RunStoreFileCopy(const std::u16string& StoreName, const std::u16string& FileName,
                        TZQBStream& Stream, bool ToStream);
  // Steps 4 to 6 of a copy: the transfer loop between Begin and End (or
  // Cancel on failure). Returns Continue.
  bool CopyStoreFileToStream(TZQBStoreManager& Store, const std::u16string& StoreName,
                             const std::u16string& FileName, TZQBStream& DestStream);
  bool CopyStreamToStoreFile(TZQBStoreManager& Store, const std::u16string& StoreName,
                             const std::u16string& FileName, TZQBStream& SourceStream);

  // Set at construction.
  std::u16string FUniqueID;
  // Freed last (after the registries).
  std::unique_ptr<TZQBProgress> FProgress;

  bool FOpened = false;
  std::unique_ptr<TZQBHandleObjects> FDatabaseManagers;
  std::unique_ptr<TZQBHandleObjects> FStoreManagers;
  std::unique_ptr<TZQBHandleObjects> FCursors;
  std::unique_ptr<TZQBHandleObjects> FStatementManagers;
  std::unique_ptr<TZQBHandleObjects> FProcedureManagers;
  std::unique_ptr<TZQBHandleObjects> FScriptManagers;
  std::u16string FName;
  std::u16string FDescription;
  std::u16string FProcessName;
  bool FKeepTablesOpen = false;
  TZQBRowLockProtocol FRowLockProtocol = rpPessimistic;
  int32_t FRowLockRetries = 15;
  int32_t FRowLockWait = 100;
  bool FDetectRowChanges = false;
  bool FFlushWrites = false;
  int32_t FODBCVersion = 3;
  int32_t FStatementCacheSize = 0;
  int32_t FProcedureCacheSize = 0;
  bool FWantProgress = false;
  bool FWantStatusMessages = false;
  bool FWantLogMessages = false;

  TZQBHandledLoginEvent FOnLogin;
  TZQBProgressEvent FOnProgress;
  TZQBAbortCheckEvent FOnAbortCheck;
  TZQBStatusMessageEvent FOnStatusMessage;
  TZQBLogMessageEvent FOnLogMessage;
  TZQBDebugNotificationEvent FOnDebugNotification;
  TZQBDebugCompletionEvent FOnDebugCompletion;
  TZQBHandledLoginEvent FSaveOnLogin;
  TZQBProgressEvent FSaveOnProgress;
  TZQBAbortCheckEvent FSaveOnAbortCheck;
  TZQBStatusMessageEvent FSaveOnStatusMessage;
  TZQBLogMessageEvent FSaveOnLogMessage;
  TZQBDebugNotificationEvent FSaveOnDebugNotification;
  TZQBDebugCompletionEvent FSaveOnDebugCompletion;
};
