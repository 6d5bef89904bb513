// The local session, TZQBLocalSessionManager: the in-process engine session.
// It owns one loaded copy of the engine configuration with the managers of
// its three files (lock, configuration, log: zqbconfigmgr.h), the session's
// SQL machinery (parser, validater, builder, compressor), its private
// Configuration database and the temporary files store, and the registries of
// the database and store managers it opened. It logs a user in, keeps the
// logged-in user apart from the effective user of internal work, makes the
// fixed checks every configuration-level change begins with, writes log
// events and sends status messages, fills the built-in data types and
// collations, and runs the configuration-object DDL (create, alter, drop,
// rename of the nine kinds; grants and revokes).
//
// States (see README, Session states):
//   created --Open [Initialize, OpenConfiguration]--> open
//   open --Login--> logged in --Logout--> open
//   open / logged in --Close [Logout, CloseConfiguration, Finalize]--> created
// A failed Open leaves the session created with nothing built; settings
// change only while created (408).
//
// Threading: one thread at a time, the one holding the session lock of the
// engine's registry (Lock / TryLock / Unlock); nothing here locks by itself.
// Sessions and processes meet in the lock file: each open session holds a
// slot byte, each logged-in session a shared lock on its user, and every
// configuration change holds the configuration's transaction lock from
// BeginUpdate to EndUpdate or CancelUpdate.
//
// The managers of databases and stores are made and driven through a
// TZQBLocalManagerFactory, so that the session depends only on the abstract
// database and store managers.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/local/tables/zqbcatalogmgr.h"
#include "engine/services/zqbenginemgr.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqblockmgr.h"

class TZQBCachedUpdatesManager;
class TZQBCompressionManager;
class TZQBConfigLockManager;
class TZQBConfigManager;
class TZQBExpr;
class TZQBExprBuilder;
class TZQBExprParser;
class TZQBExprValidater;
class TZQBEvaluatorContext;
class TZQBLocalExprEvaluator;
class TZQBFileManager;
class TZQBLocalLogManager;
class TZQBLocalSessionManager;
class TZQBLocalSessionServices;
class TZQBLog;
class TZQBLogEvent;
class TZQBStoreManager;
class TZQBStringsList;
class TZQBDatabaseManager;
// Configuration tables, locks and statistics.
class TZQBTableManager;

// ---- Function codes written by the session ------------------------------------
inline constexpr int32_t ZQBOpenSessionFunctionCode = 1;
inline constexpr int32_t ZQBLoginFunctionCode = 3;
inline constexpr int32_t ZQBLogoutFunctionCode = 4;
inline constexpr int32_t ZQBSetInformationCollateFunctionCode = 10;
// ZQBOpenDatabaseFunctionCode (33) comes with the catalogue file's manager.
inline constexpr int32_t ZQBOpenStoreFunctionCode = 38;
// Error code of a failure that is no engine error.
inline constexpr int32_t ZQBNonEngineErrorCode = 9999;

// What the session asks of the managers of its databases and stores: made
// for one database entry or store, then opened, closed, dropped and reset
// through these calls. The local database and store managers provide it;
// tests use doubles.
class TZQBLocalManagerFactory {
 public:
  virtual ~TZQBLocalManagerFactory() = default;

  // A new, unopened manager of the database (the registry then owns it).
  virtual TZQBDatabaseManager* CreateDatabaseManager(TZQBDatabaseContainer* Container,
                                                     TZQBFileManager& FileManagerToUse,
                                                     TZQBLocalSessionManager& Session,
                                                     bool CreateSchemaInformation) = 0;
  // The full path of the database's folder, and whether it exists.
  virtual std::u16string GetDatabasePath(TZQBDatabaseManager& Manager) = 0;
  virtual bool DatabasePathExists(TZQBDatabaseManager& Manager) = 0;
  // Unless KeepContents, deletes the database's files and folder.
  virtual void DropDatabase(TZQBDatabaseManager& Manager, bool KeepContents) = 0;
  // -- Database rename (zqblocalsessionfactory.cpp)
  // The database takes NewName where its files are in use: refused while
  // another session uses it. Nothing here.
  virtual void RenameDatabase(TZQBDatabaseManager& Manager, const std::u16string& NewName) {
    (void)Manager, (void)NewName;
  }
  // Resets the prepared scripts, procedures and statements; then the cursors.
  virtual void ResetPreparedManagers(TZQBDatabaseManager& Manager) = 0;
  virtual void ResetCursors(TZQBDatabaseManager& Manager) = 0;
  // Every Information table of the database is built again on next use.
  virtual void InformationTablesChanged(TZQBDatabaseManager& Manager) = 0;
  // The catalogue manager's read and update brackets.
  virtual void BeginReadCatalog(TZQBDatabaseManager& Manager) = 0;
  virtual void EndReadCatalog(TZQBDatabaseManager& Manager) = 0;
  virtual void BeginUpdateCatalog(TZQBDatabaseManager& Manager) = 0;
  virtual void EndUpdateCatalog(TZQBDatabaseManager& Manager) = 0;
  virtual void CancelUpdateCatalog(TZQBDatabaseManager& Manager) = 0;
  // The catalogue is marked modified and its file manager takes up the
  // entry's encryption setting (the next EndUpdate rewrites the file).
  virtual void ReinitializeCatalog(TZQBDatabaseManager& Manager) = 0;

  // The database-level operations with the caller's arguments: the manager
  // opens and locks the database and checks the user's privileges itself.
  // True when the operation completed, false when it was cancelled through
  // the session's progress events.
  virtual bool BackupDatabase(TZQBDatabaseManager& Manager, const std::u16string& BackupName,
                              const std::u16string& StoreName, const TZQBStringsArray& Tables,
                              const std::u16string& Description, int32_t Compression,
                              bool BackupCatalog, bool BackupCatalogOnly, bool BackupUpdates) = 0;
  virtual bool RestoreDatabase(TZQBDatabaseManager& Manager, const std::u16string& BackupName,
                               const std::u16string& StoreName, const TZQBStringsArray& Tables,
                               bool RestoreCatalog, bool RestoreCatalogOnly,
                               bool ResetPublishedTables) = 0;
  virtual bool CompareDatabase(TZQBDatabaseManager& Manager, TZQBDatabaseManager& Target,
                               char16_t StatementTerminator) = 0;
  virtual bool PublishDatabase(TZQBDatabaseManager& Manager, const TZQBStringsArray& Tables,
                               int32_t PublishBy) = 0;
  virtual bool UnpublishDatabase(TZQBDatabaseManager& Manager, const TZQBStringsArray& Tables) = 0;
  virtual bool SaveDatabaseUpdates(TZQBDatabaseManager& Manager, const std::u16string& UpdatesName,
                                   const std::u16string& StoreName, const TZQBStringsArray& Tables,
                                   bool RemoveUpdates, const std::u16string& Description,
                                   int32_t Compression, bool OnlyIfNotEmpty) = 0;
  virtual bool LoadDatabaseUpdates(TZQBDatabaseManager& Manager, const std::u16string& UpdatesName,
                                   const std::u16string& StoreName, const TZQBStringsArray& Tables,
                                   int32_t LoadOptions) = 0;

  // A new, unopened manager of a local store (the registry then owns it).
  virtual TZQBStoreManager* CreateStoreManager(TZQBStore* Store, TZQBFileManager& FileManagerToUse,
                                               TZQBLocalSessionManager& Session) = 0;
  // Unless KeepContents, deletes a local store's files and folder.
  virtual void DropStore(TZQBStoreManager& Manager, bool KeepContents) = 0;
};

// The factory of every session created from now on (not owned; nullptr:
// the local database and store managers, ZQBLocalManagerFactory of
// zqblocalsessionfactory.h).
void SetDefaultLocalManagerFactory(TZQBLocalManagerFactory* Factory);
TZQBLocalManagerFactory* DefaultLocalManagerFactory();
// The process's factory of local database and store managers
// (zqblocalsessionfactory.cpp).
TZQBLocalManagerFactory& ZQBLocalManagerFactory();

// ---- Settings --------------------------------------------------------------------

// The settings of one session: the engine's settings, copied at creation,
// that refuse changes while their session is open (408).
class TZQBLocalSessionEngineManagerSettings : public TZQBEngineManagerSettings {
 public:
  TZQBLocalSessionEngineManagerSettings(TZQBEngineManager* EngineManager,
                                        TZQBLocalSessionManager* SessionManager);

  TZQBLocalSessionManager* SessionManager() const { return FSessionManager; }
  // RaiseEngineOpenError while the session is open.
  void CheckNotOpen(const std::u16string& Operation) override;

  // The password the built-in Administrator user of a new configuration
  // gets; empty (the default): it cannot log in until an administrator
  // gives it one. Never logged or shown.
  const std::u16string& AdministratorPassword() const { return FAdministratorPassword; }
  void SetAdministratorPassword(const std::u16string& Value);

 private:
  TZQBLocalSessionManager* FSessionManager;  // not owned
  std::u16string FAdministratorPassword;
};

// The configuration objects that take privileges.
enum TZQBPrivilegedConfigObjectType : int32_t { otDatabase = 0, otStore = 1 };

// The kinds of configuration object the DDL of the session handles.
enum class TZQBConfigObjectKind {
  Database,
  User,
  Role,
  Job,
  Store,
  Module,
  TextFilter,
  WordGenerator,
  Migrator
};

// ---- Session locks and statistics (zqblocalsessionstats.cpp) -------------------------
// Function codes of statement logging.
inline constexpr int32_t ZQBEnableStatementLoggingFunctionCode = 510;
inline constexpr int32_t ZQBDisableStatementLoggingFunctionCode = 511;
// The listings grow by this many entries and never shrink.
inline constexpr int32_t ZQBListingGrowth = 256;
// Lock type of a row lock in a TZQBLock (after the five TZQBLockType values).
inline constexpr int32_t ZQBRowLockType = 6;

// One lock a session holds: the database, the object, its type name with
// every word capitalized ("Table", "Temporary Table"), the lock type (1
// shared, 2 exclusive, 3 read, 4 write, 5 transaction, 6 row) and, for a row
// lock, the row number (0 otherwise).
class TZQBLock {
 public:
  std::u16string FDatabaseName;
  std::u16string FObjectName;
  std::u16string FObjectType;
  int32_t FLockType = 0;
  int32_t FNumber = 0;
};
using TZQBLocks = std::vector<std::unique_ptr<TZQBLock>>;
// The LockType text of a lock listing's row: "Shared", "Exclusive", "Read",
// "Write", "Transaction" or "Row" for lock types 1 to 6, '' otherwise.
std::u16string ZQBLockTypeText(int32_t LockType);

// The buffer of one file of one open table: its buffer name with every word
// capitalized ("Row", "Index Page", "BLOB Block", "Published Updates Log
// Block"), sizes in bytes, and the counters; HitRatio in ten-thousandths
// (Currency), Hits / (Hits + Misses) rounded half away from zero to two
// decimals, 0 without accesses.
class TZQBStatistics {
 public:
  std::u16string FDatabaseName;
  std::u16string FTableName;
  std::u16string FBufferManagerName;
  int32_t FMaxBufferSize = 0;
  int32_t FCurrentBufferSize = 0;
  int64_t FHits = 0;
  int64_t FMisses = 0;
  int64_t FHitRatio = 0;
  int64_t FReads = 0;
  int64_t FBytesRead = 0;
  int64_t FWrites = 0;
  int64_t FBytesWritten = 0;
};
using TZQBStatisticsArray = std::vector<std::unique_ptr<TZQBStatistics>>;

// ---- The session -----------------------------------------------------------------

class TZQBLocalSessionManager : public TZQBEngineSessionManager {
 public:
  // Registers the session with the engine and copies the engine's settings;
  // nothing is opened. CreateConfigInformation: build the Configuration
  // database's tables when the configuration opens.
  TZQBLocalSessionManager(TZQBEngineManager* EngineManagerToUse, bool AcquireLock,
                          bool CreateConfigInformation);
  // Close (errors swallowed), then the settings and the registration.
  ~TZQBLocalSessionManager() override;

  // ---- Lifecycle (zqblocalsession.cpp) ----------------------------------------
  void Open(const std::u16string& SessionProcessName, const std::u16string& SessionName,
            const std::u16string& SessionDescription) override;
  void Close() override;
  // 409 "The configuration path is empty" for a configuration on disk
  // without a path.
  virtual void CheckConfigPath();
  [[noreturn]] virtual void RaiseConfigurationError(const std::u16string& Message);
  virtual std::unique_ptr<TZQBConfigLockManager> CreateLockManager();
  virtual void OpenConfiguration();
  virtual void CloseConfiguration();
  // 202 "An error occurred with the %s %s (%s)" for a module.
  [[noreturn]] void RaiseModuleError(TZQBConfigObject* Module, const std::u16string& Message);

  // The manager of a database (of a store) of the configuration: the one its
  // entry's handle names, else a new unopened one in the registry.
  TZQBDatabaseManager* GetDatabaseManager(TZQBDatabaseContainer* Container);
  TZQBStoreManager* GetStoreManager(TZQBStore* Store);
  virtual TZQBStoreManager* CreateStoreManager(TZQBStore* Store);
  void RemoveDatabaseManager(TZQBDatabaseContainer* Container);
  void RemoveStoreManager(TZQBStore* Store);
  void ResetDatabaseManagers();
  void CloseDatabaseManagers();
  void CloseStoreManagers();
  void FreeDatabaseManagers();
  void FreeStoreManagers();
  void OpenConfigDatabase();
  void CloseConfigDatabase();
  void DropConfigDatabase();
  void OpenTemporaryStore();
  void CloseTemporaryStore();
  // The Configuration database's tables; nothing unless the session was
  // created to build them (they are filled on demand by their own unit).
  virtual void CreateConfigurationInformationTables();

  TZQBDatabaseManager* OpenDatabase(const std::u16string& DatabaseName,
                                    TZQBLockType DatabaseLockType) override;
  void CloseDatabase(TZQBDatabaseManager*& DatabaseManagerToClose) override;
  TZQBStoreManager* OpenStore(const std::u16string& StoreName, TZQBLockType StoreLockType,
                              bool LocalOnly) override;
  void CloseStore(TZQBStoreManager*& StoreManagerToClose) override;
  // 1306 "Error with the %s %s (%s)" of a store, and its fixed forms.
  [[noreturn]] virtual void RaiseStoreObjectError(TZQBStore* Store, const std::u16string& Message);
  [[noreturn]] virtual void RaiseRemoteStoreError(TZQBStore* Store);
  void FreeCachedStatementManagers(const std::u16string& DatabaseName) override;
  void FreeCachedProcedureManagers(const std::u16string& DatabaseName) override;

  // ---- Session-level database operations (zqblocalsessiondb.cpp) ------------------
  // Each checks the login (publishing also the writable configuration), finds
  // the database, refuses a system database (200) and runs the manager's
  // operation under the configuration's read lock, with its status messages.
  // True when the operation completed; false when it was cancelled (reported
  // as not completed, never as done).
  bool BackupDatabase(const std::u16string& DatabaseName, const std::u16string& BackupName,
                      const std::u16string& StoreName, const TZQBStringsArray& TablesToBackup,
                      const std::u16string& BackupDescription, int32_t BackupCompression,
                      bool BackupCatalog, bool BackupCatalogOnly, bool BackupUpdates);
  bool RestoreDatabase(const std::u16string& DatabaseName, const std::u16string& BackupName,
                       const std::u16string& StoreName, const TZQBStringsArray& TablesToRestore,
                       bool RestoreCatalog, bool RestoreCatalogOnly, bool ResetPublishedTables);
  bool CompareDatabase(const std::u16string& DatabaseName, const std::u16string& TargetDatabaseName,
                       char16_t StatementTerminator);
  bool PublishDatabase(const std::u16string& DatabaseName, const TZQBStringsArray& TablesToPublish,
                       int32_t PublishBy);
  bool UnpublishDatabase(const std::u16string& DatabaseName,
                         const TZQBStringsArray& TablesToUnpublish);
  bool SaveDatabaseUpdates(const std::u16string& DatabaseName, const std::u16string& UpdatesName,
                           const std::u16string& StoreName, const TZQBStringsArray& TablesToSave,
                           bool RemoveUpdates, const std::u16string& UpdatesDescription,
                           int32_t UpdatesCompression, bool OnlyIfNotEmpty);
  bool LoadDatabaseUpdates(const std::u16string& DatabaseName, const std::u16string& UpdatesName,
                           const std::u16string& StoreName, const TZQBStringsArray& TablesToLoad,
                           int32_t LoadOptions);
  // The session's default stores and migrator: an empty name clears the
  // setting; any other must name a store visible to the current user (a
  // migrator of the configuration).
  void SetBackupsStore(const std::u16string& StoreName);
  void SetUpdatesStore(const std::u16string& StoreName);
  void SetFilesStore(const std::u16string& StoreName);
  void SetMigrator(const std::u16string& MigratorName);

  // ---- Store files (zqblocalsessionstores.cpp) ---------------------------------------
  [[noreturn]] virtual void RaiseStoreFileReadError(TZQBStore* Store, const std::u16string& FileName);
  [[noreturn]] virtual void RaiseStoreFileWriteError(TZQBStore* Store,
                                                     const std::u16string& FileName);
  // File names are plain names (1306 otherwise). A copy needs Select on the
  // source store and Create on the destination store; between stores it
  // moves the file in chunks of 65536 bytes with progress. True when it
  // completed, false when it was cancelled (no destination file is kept).
  bool CopyStoreFile(const std::u16string& SourceStoreName, const std::u16string& SourceFileName,
                     const std::u16string& DestFileName, const std::u16string& DestStoreName);
  void RenameStoreFile(const std::u16string& StoreName, const std::u16string& FileName,
                       const std::u16string& NewFileName);
  void DeleteStoreFile(const std::u16string& StoreName, const std::u16string& FileName);

  // ---- Jobs (zqblocalsessionjobs.cpp) ----------------------------------------------
  // The operations a database server's scheduler calls in its job session,
  // and the switches and reset of the SQL statements (see README, Jobs).
  // Enabled, InProgress, LastRunError and RunRetries are state of this
  // session's loaded configuration; only LastRun reaches the file.
  //
  // The names of the jobs due now (enabled, not in progress, of the
  // category when one is given, ignoring case and trailing blanks).
  void GetJobsToExecute(TZQBStringsList& JobNames, const std::u16string& JobCategory,
                        bool IsStartup);
  // The job's description and the name of the user it runs as; empty when
  // the job has no runnable user (it never runs as anybody else).
  void GetJobDetails(const std::u16string& JobName, std::u16string& JobDescription,
                     std::u16string& JobUserName);
  // The job's exclusive lock (its own time-out) and InProgress; a lock
  // failure leaves the job idle.
  void StartJob(const std::u16string& JobName);
  // Ends the run StartJob began. A success writes LastRun and clears the
  // failed runs counted so far; a failure counts one more (more than
  // JobRetries disable the job). A job without a runnable user was not run:
  // its failure is recorded and an Error event says why.
  void StopJob(const std::u16string& JobName, bool JobSuccess, int32_t JobRetries);
  // Runs the job's body in this session as the logged-in user (500 without
  // one); the Information event 94 comes after the body was prepared.
  void ExecuteJob(const std::u16string& JobName);
  void EnableJob(const std::u16string& JobName);
  void EnableJobs();
  void DisableJob(const std::u16string& JobName);
  void DisableJobs();
  // False for a name that does not exist.
  bool JobEnabled(const std::u16string& JobName);
  // Forgets the job's last run (administrators; the job's exclusive lock).
  void ResetJob(const std::u16string& JobName);
  // The Configuration table Jobs is built again at its next read.
  void ResetJobsTable();
  // The local time stamp the job operations take as now; by default the
  // system clock. Tests and the scheduler's own clock set it.
  using TZQBJobClock = std::function<int64_t()>;
  void SetJobClock(TZQBJobClock Clock);
  int64_t JobTimeStamp() const;

  // ---- Server sessions (zqblocalsessionjobs.cpp) ------------------------------------
  // DISCONNECT and REMOVE SERVER SESSION: administrators only (500, 502
  // with the operation text); a local session has no server sessions, so
  // nothing else happens. The server's sessions override them and call
  // these first.
  virtual void DisconnectSession(int32_t SessionID);
  virtual void RemoveSession(int32_t SessionID);

  // The module callback (IDs 1 to 5); texts in the configuration's character
  // set without a terminating zero.
  void ModuleCallback(TZQBModule* Module, int32_t ID, uintptr_t Data, int32_t& DataSize);

  // ---- Environment -------------------------------------------------------------
  int32_t GetCharacterSet() override;
  uint32_t GetTickCount() override;
  // EndTicks - BeginTicks modulo 2^32.
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) override;
  bool IsUserSession() override;
  // What the Configuration database shows of a session of the database
  // server: the state tables ServerSessions, ServerSessionLocks and
  // ServerSessionStatistics list the sessions whose ServerSessionState
  // answers True, and SessionStatistics is empty in a session for which
  // InDatabaseServer answers True. A local engine's sessions answer False
  // to both.
  struct TServerSessionState {
    int64_t Created = 0;
    int64_t LastConnected = 0;
    bool Connected = false;
    bool Encrypted = false;
    std::u16string Address;
  };
  virtual bool InDatabaseServer() const { return false; }
  virtual bool ServerSessionState(TServerSessionState& State) const;

  // ---- Procedural language (engine/local/evaluator/zqbevalcontrol.cpp) ----------
  // Also asks the running routine body or script to stop (from any thread):
  // it ends at its next statement test, a script's transaction rolled back.
  void CancelProgress() override;

  // ---- Login, user context and checks (zqblocalsessionlogin.cpp) ---------------
  void Login(const std::u16string& UserName, const std::u16string& Password) override;
  void Logout() override;
  virtual bool GetLoggedIn();
  virtual void CheckLoggedIn(const std::u16string& OperationText);
  // The user at the bottom of the user stack (the logged-in one) while the
  // stack is not empty, else the current user; empty when none.
  std::u16string GetCurrentUserName() override;
  std::u16string GetEffectiveUserName();
  void PushCurrentUser();
  void PopCurrentUser();
  TZQBUser* GetSavedUser();
  void SetCurrentUser(TZQBUser* User);
  bool IsSystemUser(TZQBUser* User = nullptr);
  bool IsAdministrator(TZQBUser* User = nullptr);
  void RequireAdministrator(const std::u16string& OperationText);
  void RequireConfigWritable(const std::u16string& OperationText);
  void RequirePrivilege(TZQBPrivilegedConfigObject* Object, int32_t PrivilegeToCheck,
                        const std::u16string& OperationText);
  [[noreturn]] virtual void RaiseLoginError(const std::u16string& Message);
  [[noreturn]] virtual void RaiseNotLoggedInError(const std::u16string& OperationText);
  [[noreturn]] virtual void RaiseAdministratorPrivilegesError(const std::u16string& OperationText);
  [[noreturn]] virtual void RaiseConfigReadOnlyError(const std::u16string& OperationText);
  [[noreturn]] virtual void RaisePrivilegeError(const std::u16string& OperationText);

  // ---- Log events and status messages (zqblocalsessionlog.cpp) ------------------
  void LogEvent(int32_t EventCategory, int32_t EventFunctionCode, int32_t EventErrorCode,
                const std::u16string& EventDescription);
  virtual void FillLogEvent();
  // An error event for a failed operation; the caller raises E again. A
  // failure of the log itself never replaces E: it is dropped here.
  void LogException(const std::exception& E, int32_t FunctionCode);
  static std::u16string GetFixedText(bool Fixed);
  void ReportStatementStatus(int32_t Phase, const TZQBExpr& Statement, bool Timed,
                             uint32_t ElapsedMilliseconds, bool HasRowCount, int32_t RowsAffected);
  void ReportStatementStatus(int32_t Phase, const std::u16string& StatementTypeName, bool Timed,
                             uint32_t ElapsedMilliseconds, bool HasRowCount, int32_t RowsAffected);
  void ReportCreateStatus(int32_t Phase, TZQBConfigObject* Object);
  void ReportAlterStatus(int32_t Phase, TZQBConfigObject* Object,
                         const std::u16string& Detail = {});
  void ReportDropStatus(int32_t Phase, TZQBConfigObject* Object);
  void ReportRenameStatus(int32_t Phase, TZQBConfigObject* Object);
  void ReportEmptyStatus(int32_t Phase, TZQBConfigObject* Table);
  void ReportVerifyStatus(int32_t Phase, TZQBConfigObject* Object,
                          const std::u16string& Detail = {});
  void ReportOptimizeStatus(int32_t Phase, TZQBConfigObject* Table);
  void ReportImportStatus(int32_t Phase, TZQBConfigObject* Table);
  void ReportExportStatus(int32_t Phase, TZQBConfigObject* Table);
  void ReportBackupStatus(int32_t Phase, TZQBConfigObject* Database);
  void ReportRestoreStatus(int32_t Phase, TZQBConfigObject* Database);
  void ReportCompareStatus(int32_t Phase, TZQBConfigObject* Database,
                           TZQBConfigObject* TargetDatabase);
  void ReportMigrateStatus(int32_t Phase, TZQBConfigObject* Database);
  void ReportPublishStatus(int32_t Phase, TZQBConfigObject* Database);
  void ReportUnpublishStatus(int32_t Phase, TZQBConfigObject* Database);
  void ReportSaveUpdatesStatus(int32_t Phase, TZQBConfigObject* Database);
  void ReportLoadUpdatesStatus(int32_t Phase, TZQBConfigObject* Database);
  void ReportCopyFileStatus(int32_t Phase, TZQBConfigObject* Store, const std::u16string& FileName);
  void ReportRenameFileStatus(int32_t Phase, TZQBConfigObject* Store,
                              const std::u16string& FileName);
  void ReportDeleteFileStatus(int32_t Phase, TZQBConfigObject* Store,
                              const std::u16string& FileName);
  void ReportGrantPrivilegeStatus(int32_t Phase, TZQBConfigObject* Object,
                                  const std::u16string& PrivilegeText);
  void ReportRevokePrivilegeStatus(int32_t Phase, TZQBConfigObject* Object,
                                   const std::u16string& PrivilegeText);
  void ReportGrantRoleStatus(int32_t Phase, TZQBConfigObject* User, TZQBConfigObject* Role);
  void ReportRevokeRoleStatus(int32_t Phase, TZQBConfigObject* User, TZQBConfigObject* Role);
  void ReportSettingSet(const std::u16string& SettingName);
  void ReportObjectReset(TZQBConfigObject* Object);
  void ReportObjectEnabled(TZQBConfigObject* Object);
  void ReportObjectDisabled(TZQBConfigObject* Object);
  void ReportSettingEnabled(TZQBConfigObject* Object, const std::u16string& Setting);
  void ReportSettingDisabled(TZQBConfigObject* Object, const std::u16string& Setting);

  // ---- Data types and collations (zqblocalsessiontypes.cpp) ----------------------
  void CreateDataTypes();
  void CreateCollations();
  std::u16string GetCollationName(int32_t ID) override;
  std::u16string GetInformationCollationName(int32_t ID);
  void SetInformationCollation(const std::u16string& CollationName);
  void DatabaseCatalogsChanged();

  // ---- Configuration-object DDL (zqblocalsessionddl.cpp) --------------------------
  TZQBDatabaseContainer* BeginCreateDatabase(const std::u16string& NewDatabaseName);
  void EndCreateDatabase(TZQBDatabaseContainer* NewDatabase);
  void CancelCreateDatabase(TZQBDatabaseContainer* NewDatabase);
  TZQBDatabaseContainer* BeginAlterDatabase(const std::u16string& ExistingDatabaseName);
  void EndAlterDatabase(TZQBDatabaseContainer* ExistingDatabase,
                        TZQBDatabaseContainer*& NewDatabase);
  void CancelAlterDatabase(TZQBDatabaseContainer* ExistingDatabase,
                           TZQBDatabaseContainer*& NewDatabase);
  void DropDatabase(const std::u16string& DatabaseName, bool KeepContents);
  void RenameDatabase(const std::u16string& ExistingDatabaseName,
                      const std::u16string& NewDatabaseName);

  TZQBUser* BeginCreateUser(const std::u16string& NewUserName);
  void EndCreateUser(TZQBUser* NewUser);
  void CancelCreateUser(TZQBUser* NewUser);
  TZQBUser* BeginAlterUser(const std::u16string& ExistingUserName);
  void EndAlterUser(TZQBUser* ExistingUser);
  void CancelAlterUser(TZQBUser* ExistingUser);
  void DropUser(const std::u16string& UserName);
  void RenameUser(const std::u16string& ExistingUserName, const std::u16string& NewUserName);

  TZQBRole* BeginCreateRole(const std::u16string& NewRoleName);
  void EndCreateRole(TZQBRole* NewRole);
  void CancelCreateRole(TZQBRole* NewRole);
  TZQBRole* BeginAlterRole(const std::u16string& ExistingRoleName);
  void EndAlterRole(TZQBRole* ExistingRole);
  void CancelAlterRole(TZQBRole* ExistingRole);
  void DropRole(const std::u16string& RoleName);
  void RenameRole(const std::u16string& ExistingRoleName, const std::u16string& NewRoleName);

  TZQBJob* BeginCreateJob(const std::u16string& NewJobName);
  void EndCreateJob(TZQBJob* NewJob);
  void CancelCreateJob(TZQBJob* NewJob);
  TZQBJob* BeginAlterJob(const std::u16string& ExistingJobName);
  void EndAlterJob(TZQBJob* ExistingJob);
  void CancelAlterJob(TZQBJob* ExistingJob);
  void DropJob(const std::u16string& JobName);
  void RenameJob(const std::u16string& ExistingJobName, const std::u16string& NewJobName);

  TZQBStore* BeginCreateStore(const std::u16string& NewStoreName);
  void EndCreateStore(TZQBStore* NewStore);
  void CancelCreateStore(TZQBStore* NewStore);
  TZQBStore* BeginAlterStore(const std::u16string& ExistingStoreName);
  void EndAlterStore(TZQBStore* ExistingStore);
  void CancelAlterStore(TZQBStore* ExistingStore);
  void DropStore(const std::u16string& StoreName, bool KeepContents);
  void RenameStore(const std::u16string& ExistingStoreName, const std::u16string& NewStoreName);

  TZQBModule* BeginCreateModule(const std::u16string& NewModuleName);
  void EndCreateModule(TZQBModule* NewModule);
  void CancelCreateModule(TZQBModule* NewModule);
  TZQBModule* BeginAlterModule(const std::u16string& ExistingModuleName);
  void EndAlterModule(TZQBModule* ExistingModule);
  void CancelAlterModule(TZQBModule* ExistingModule);
  void DropModule(const std::u16string& ModuleName);
  void RenameModule(const std::u16string& ExistingModuleName, const std::u16string& NewModuleName);

  TZQBTextFilter* BeginCreateTextFilter(const std::u16string& NewTextFilterName);
  void EndCreateTextFilter(TZQBTextFilter* NewTextFilter);
  void CancelCreateTextFilter(TZQBTextFilter* NewTextFilter);
  TZQBTextFilter* BeginAlterTextFilter(const std::u16string& ExistingTextFilterName);
  void EndAlterTextFilter(TZQBTextFilter* ExistingTextFilter);
  void CancelAlterTextFilter(TZQBTextFilter* ExistingTextFilter);
  void DropTextFilter(const std::u16string& TextFilterName);
  void RenameTextFilter(const std::u16string& ExistingTextFilterName,
                        const std::u16string& NewTextFilterName);

  TZQBWordGenerator* BeginCreateWordGenerator(const std::u16string& NewWordGeneratorName);
  void EndCreateWordGenerator(TZQBWordGenerator* NewWordGenerator);
  void CancelCreateWordGenerator(TZQBWordGenerator* NewWordGenerator);
  TZQBWordGenerator* BeginAlterWordGenerator(const std::u16string& ExistingWordGeneratorName);
  void EndAlterWordGenerator(TZQBWordGenerator* ExistingWordGenerator);
  void CancelAlterWordGenerator(TZQBWordGenerator* ExistingWordGenerator);
  void DropWordGenerator(const std::u16string& WordGeneratorName);
  void RenameWordGenerator(const std::u16string& ExistingWordGeneratorName,
                           const std::u16string& NewWordGeneratorName);

  TZQBMigrator* BeginCreateMigrator(const std::u16string& NewMigratorName);
  void EndCreateMigrator(TZQBMigrator* NewMigrator);
  void CancelCreateMigrator(TZQBMigrator* NewMigrator);
  TZQBMigrator* BeginAlterMigrator(const std::u16string& ExistingMigratorName);
  void EndAlterMigrator(TZQBMigrator* ExistingMigrator);
  void CancelAlterMigrator(TZQBMigrator* ExistingMigrator);
  void DropMigrator(const std::u16string& MigratorName);
  void RenameMigrator(const std::u16string& ExistingMigratorName,
                      const std::u16string& NewMigratorName);

  void GrantRole(const std::u16string& UserName, const std::u16string& RoleName);
  void RevokeRole(const std::u16string& UserName, const std::u16string& RoleName);
  void GrantPrivilege(const std::u16string& AuthorizationName, const std::u16string& ObjectName,
                      TZQBPrivilegedConfigObjectType ObjectType, int32_t PrivilegeToGrant);
  void RevokePrivilege(const std::u16string& AuthorizationName, const std::u16string& ObjectName,
                       TZQBPrivilegedConfigObjectType ObjectType, int32_t PrivilegeToRevoke);

  // ---- Configuration database tables (zqbconfigtables.cpp) -------------------------
  // One in-memory table of the Configuration database's default schema per
  // Configuration table, filled on demand (see README, Configuration tables).
  void CreateConfigTable(TZQBConfigObjectsClass TableLoadClass, TZQBLoadTableMethod LoadMethod,
                         bool AlwaysLoadTable, bool NonCatalogTableLoad);
  // Empties and refills one table as System for the effective user; nothing
  // while the tables are being made or another one is being filled.
  void PopulateConfigTable(TZQBTableManager* TableManager);
  // The read bracket of the log (LogEvents) or the configuration (the
  // others): a file changed since it was read marks the tables not loaded.
  void BringConfigTableSourceUpToDate(TZQBBaseTable* Table);
  // The table being filled (nullptr when none).
  TZQBTableManager* ConfigTableManager() const { return FConfigTableManager; }
  // The Configuration table of the name (nullptr when there is none).
  TZQBBaseTable* FindConfigTable(const std::u16string& TableName);

  // ---- Locks, statistics, statement logging (zqblocalsessionstats.cpp) ----------------
  // Appends the locks and the buffer statistics of the session's databases
  // (its Configuration database aside) to FLocks and FStatistics.
  void GetLocks();
  void FreeLocks();
  void GetStatistics();
  void FreeStatistics();
  // Hits, misses, reads and writes of every file of the open tables := 0.
  void ClearStatistics();
  int32_t NumLocks() const { return FNumLocks; }
  int32_t LocksCapacity() const { return FLocksCapacity; }
  const TZQBLock& Locks(int32_t Index) const { return *FLocks[size_t(Index)]; }
  int32_t NumStatistics() const { return FNumStatistics; }
  int32_t StatisticsCapacity() const { return FStatisticsCapacity; }
  const TZQBStatistics& Statistics(int32_t Index) const { return *FStatistics[size_t(Index)]; }
  // The engine's statement logging (administrators): the minimum in seconds
  // (0 logs every statement) and the list's size; -1 keeps a setting.
  void EnableStatementLogging(int32_t MinStatementExecutionTime, int32_t MaxLoggedStatements);
  void DisableStatementLogging();
  // ResetSessionStatistics clears this session's statistics when SessionID
  // is its own; a local session serves no other session, so for any other
  // ID it changes nothing and writes a warning.
  virtual void ResetSessionStatistics(int32_t SessionID);

  // ---- Properties -------------------------------------------------------------------
  TZQBLocalSessionEngineManagerSettings& Settings() const { return *FSettings; }
  bool Initialized() const { return FInitialized; }
  bool CreateConfigInformation() const { return FCreateConfigInformation; }
  TZQBConfig* Config() const { return FConfig.get(); }
  TZQBConfigManager* ConfigManager() const { return FConfigManager.get(); }
  TZQBFileManager* ConfigFileManager() const { return FConfigFileManager; }
  TZQBConfigLockManager* LockManager() const { return FLockManager.get(); }
  TZQBLocalLogManager* LogManager() const { return FLogManager.get(); }
  TZQBCompressionManager* CompressionManager() const { return FCompressionManager.get(); }
  TZQBExprParser* Parser() const { return FParser.get(); }
  TZQBExprValidater* Validater() const { return FValidater.get(); }
  TZQBExprBuilder* Builder() const { return FBuilder.get(); }
  // The session's evaluator and its own evaluation context (progress,
  // status and log messages go to the session); built by Initialize.
  TZQBLocalExprEvaluator* Evaluator() const { return FEvaluator.get(); }
  TZQBEvaluatorContext* Context() const { return FContext.get(); }
  TZQBUser* CurrentUser() const { return FCurrentUser; }
  int32_t CurrentUserID() const { return FCurrentUserID; }
  int32_t NumCurrentUsers() const { return FNumCurrentUsers; }
  bool LoggedIn() { return GetLoggedIn(); }
  TZQBDatabaseManager* ConfigDatabaseManager() const { return FConfigDatabaseManager; }
  TZQBStoreManager* TemporaryStoreManager() const { return FTemporaryStoreManager; }
  bool DroppingConfigDatabase() const { return FDroppingConfigDatabase; }
  const std::u16string& BackupsStore() const { return FBackupsStore; }
  const std::u16string& FilesStore() const { return FFilesStore; }
  const std::u16string& UpdatesStore() const { return FUpdatesStore; }
  const std::u16string& Migrator() const { return FMigrator; }
  const std::u16string& InformationCollation() const { return FInformationCollation; }
  int32_t InformationCollationID() const { return FInformationCollationID; }
  // ---- The session as its local databases and stores see it (zqblocalsessionfactory.cpp) ----
  // Made at the first use and kept with the session.
  TZQBLocalSessionServices& LocalServices();

  // The factory of database and store managers (not owned).
  TZQBLocalManagerFactory* ManagerFactory() const { return FManagerFactory; }
  void SetManagerFactory(TZQBLocalManagerFactory* Value) { FManagerFactory = Value; }

  // ---- Cached updates (zqbcachedupdatesmgr.cpp) -----------------------------------------
  // A new cached-updates manager of this session, opened (nullptr: the
  // session caches no updates).
  virtual std::unique_ptr<TZQBCachedUpdatesManager> CreateCachedUpdatesManager();
  // The session's manager, made by CreateCachedUpdatesManager at the first
  // use; nullptr when the session caches no updates. Closing the
  // configuration closes it first; Finalize frees it.
  TZQBCachedUpdatesManager* GetCachedUpdatesManager();
  TZQBCachedUpdatesManager* CachedUpdatesManager() const { return FCachedUpdatesManager.get(); }

 protected:
  void Initialize();
  void Finalize();

 private:
  // The manager factory, or an internal error when there is none.
  TZQBLocalManagerFactory& Factory();
  // Configuration handlers installed by Initialize.
  void ObjectRemoved(TZQBConfigObject* ConfigObject);
  void BeginReadCatalog(TZQBDatabaseContainer* Database);
  void EndReadCatalog(TZQBDatabaseContainer* Database);
  void BeginUpdateCatalog(TZQBDatabaseContainer* Database);
  void CancelUpdateCatalog(TZQBDatabaseContainer* Database);
  void EndUpdateCatalog(TZQBDatabaseContainer* Database);
  // One step of a catalogue bracket run on the entry's database manager.
  using TCatalogStep = void (TZQBLocalManagerFactory::*)(TZQBDatabaseManager&);
  void OpenForCatalog(TZQBDatabaseContainer* Database, TCatalogStep Step);
  void CloseAfterCatalog(TZQBDatabaseContainer* Database, TCatalogStep Step);
  void ModuleLoad(TZQBModule* Module);
  void ModuleLoadError(TZQBModule* Module, const std::exception& LoadException);
  void ModuleUnload(TZQBModule* Module);
  void SaveConfigObject(TZQBConfigObject* ConfigObject);
  // OpenStore with the store object found for it.
  TZQBStoreManager* OpenStoreObject(const std::u16string& StoreName, TZQBLockType StoreLockType,
                                    bool LocalOnly, TZQBStore*& Store);
  // A database operation's frame (checks, read bracket, look-up, system
  // object, status phases); Run answers whether the operation completed.
  bool RunDatabaseOperation(const std::u16string& OperationText, bool RequireWritable,
                            const std::u16string& DatabaseName,
                            void (TZQBLocalSessionManager::*Report)(int32_t, TZQBConfigObject*),
                            const std::function<bool(TZQBDatabaseManager&)>& Run);
  void SetStoreSetting(std::u16string& Field, const std::u16string& StoreName,
                       const std::u16string& SettingName);
  // A setting's Configuration tables (all of them: after another session
  // changed the configuration file) are rebuilt at their next read; nothing
  // while the session has none.
  virtual void ConfigurationTableChanged(const std::u16string& TableName);
  virtual void ConfigurationTablesChanged();
  // One status message of the session (UserStatus False).
  void Status(const std::u16string& Text);
  void ReportObjectStatus(int32_t Phase, TZQBConfigObject* Object, const char16_t* Verb,
                          const char16_t* Noun, const char16_t* Participle,
                          const std::u16string& Detail = {});

  // ---- DDL frames (zqblocalsessionddl.cpp) ----
  TZQBConfigObjects* KindCollection(TZQBConfigObjectKind Kind);
  TZQBConfigObject* BeginCreateObject(TZQBConfigObjectKind Kind, const std::u16string& Name);
  void EndCreateObject(TZQBConfigObjectKind Kind, TZQBConfigObject* Object);
  void CancelCreateObject(TZQBConfigObjectKind Kind, TZQBConfigObject* Object);
  TZQBConfigObject* BeginAlterObject(TZQBConfigObjectKind Kind, const std::u16string& Name);
  void EndAlterObject(TZQBConfigObjectKind Kind, TZQBConfigObject* Object);
  void CancelAlterObject(TZQBConfigObjectKind Kind, TZQBConfigObject* Object);
  void DropObject(TZQBConfigObjectKind Kind, const std::u16string& Name, bool KeepContents);
  void RenameObject(TZQBConfigObjectKind Kind, const std::u16string& OldName,
                    const std::u16string& NewName);
  // Whether the alteration of Object takes its exclusive lock.
  bool AlterLocks(TZQBConfigObjectKind Kind, TZQBConfigObject* Object);
  void GrantOrRevokeRole(bool Grant, const std::u16string& UserName,
                         const std::u16string& RoleName);
  void GrantOrRevokePrivilege(bool Grant, const std::u16string& AuthorizationName,
                              const std::u16string& ObjectName,
                              TZQBPrivilegedConfigObjectType ObjectType, int32_t Privilege);

  // Set at construction.
  bool FInitialized = false;
  std::unique_ptr<TZQBLocalSessionEngineManagerSettings> FSettings;
  bool FCreateConfigInformation;
  TZQBLocalManagerFactory* FManagerFactory;  // not owned
  // What the local databases and stores ask of the session (zqblocalsessionfactory.cpp).
  std::shared_ptr<TZQBLocalSessionServices> FLocalServices;
  // Built by Initialize, freed by Finalize.
  std::unique_ptr<TZQBCompressionManager> FCompressionManager;
  std::unique_ptr<TZQBExprParser> FParser;
  std::unique_ptr<TZQBExprValidater> FValidater;
  std::unique_ptr<TZQBExprBuilder> FBuilder;
  std::unique_ptr<TZQBLocalExprEvaluator> FEvaluator;  // made and freed under FEvaluatorGuard
  // Another thread's stop request (CancelProgress, from a server thread that
  // finds the session busy) reaches the evaluator while the owner may be
  // closing the session: the evaluator is made and freed, and the request
  // passed on, under this lock.
  std::mutex FEvaluatorGuard;
  std::unique_ptr<TZQBEvaluatorContext> FContext;
  std::unique_ptr<TZQBConfig> FConfig;
  std::unique_ptr<TZQBConfigManager> FConfigManager;
  TZQBFileManager* FConfigFileManager = nullptr;  // not owned
  std::unique_ptr<TZQBConfigLockManager> FLockManager;
  std::unique_ptr<TZQBLog> FLog;
  std::unique_ptr<TZQBLocalLogManager> FLogManager;
  std::unique_ptr<TZQBLogEvent> FEvent;
  // The user context (Login, PushCurrentUser).
  int32_t FCurrentUserID = 0;
  std::u16string FCurrentUserName;
  TZQBUser* FCurrentUser = nullptr;  // the configuration's
  int32_t FNumCurrentUsers = 0;
  std::vector<TZQBUser*> FCurrentUsers;
  // References into the registries.
  TZQBDatabaseManager* FConfigDatabaseManager = nullptr;
  TZQBStoreManager* FTemporaryStoreManager = nullptr;
  bool FCreatingConfigDatabase = false;
  bool FDroppingConfigDatabase = false;
  std::u16string FBackupsStore;
  std::u16string FFilesStore;
  std::u16string FUpdatesStore;
  std::u16string FMigrator;
  std::u16string FInformationCollation;
  int32_t FInformationCollationID = 0;

  // ---- Cached updates ----
  void CloseCachedUpdatesManager();
  void FreeCachedUpdatesManager();
  std::unique_ptr<TZQBCachedUpdatesManager> FCachedUpdatesManager;
  // The clock of the job operations (nil: the system clock).
  TZQBJobClock FJobClock;
  // ---- Configuration tables, locks and statistics (zqbconfigtables.cpp,
  // zqblocalsessionstats.cpp).
  void AddLock(TZQBLockableConfigObject* Object, const std::u16string& DatabaseName,
               int32_t LockType, int32_t Number);
  void AddObjectLocks(TZQBLockableConfigObject* Object, const std::u16string& DatabaseName);
  // Every table manager counted by the listings: open, not temporary, not
  // of an Information schema, of a database other than Configuration.
  void ForEachCountedTable(const std::function<void(TZQBDatabaseManager&, TZQBTableManager&)>& Visit);
  TZQBTableManager* FConfigTableManager = nullptr;  // the table being filled
  bool FPopulatingConfigDatabase = false;
  TZQBLocks FLocks;
  int32_t FLocksCapacity = 0;
  int32_t FNumLocks = 0;
  TZQBStatisticsArray FStatistics;
  int32_t FStatisticsCapacity = 0;
  int32_t FNumStatistics = 0;
};
