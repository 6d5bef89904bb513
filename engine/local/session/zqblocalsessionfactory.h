// What a local session gives its local databases and stores, and the
// factory that makes them.
//
// TZQBLocalSessionServices is the session as its local database managers
// (TZQBLocalDatabaseSession, and through them the table managers' owner) and
// its local store managers (TZQBLocalStoreSession) see it: every answer comes
// from the session itself (its settings, users, checks, status messages,
// log, evaluator and SQL machinery). One lives with each session
// (TZQBLocalSessionManager::LocalServices).
//
// TZQBLocalSessionManagerFactory makes TZQBLocalDatabaseManager and
// TZQBLocalStoreManager objects over a session's services and drives them for
// the session. It is what a session uses when no other factory was set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/local/session/zqblocalsession.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/database/zqbstoremgr.h"

class TZQBLocalSessionServices : public TZQBLocalDatabaseSession, public TZQBLocalStoreSession {
 public:
  explicit TZQBLocalSessionServices(TZQBLocalSessionManager& Session) : FSession(Session) {}
  ~TZQBLocalSessionServices() override;
  TZQBLocalSessionServices(const TZQBLocalSessionServices&) = delete;
  TZQBLocalSessionServices& operator=(const TZQBLocalSessionServices&) = delete;

  TZQBLocalSessionManager& Session() const { return FSession; }

  // -- Configuration and engine
  TZQBConfig* Config() override;
  TZQBEngineManagerSettings& EngineSettings() override;
  TZQBLockManager& ConfigLockManager() override;
  TZQBFileManager& ConfigurationFileManager() override;
  void SetTimeStamp(int64_t Value) override;
  int64_t GetNextTimeStamp() override;

  // -- Session settings and facts
  int32_t CharacterSet() override;
  bool KeepTablesOpen() override;
  int32_t RowLockRetries() override;
  int32_t RowLockWait() override;
  TZQBRowLockProtocol RowLockProtocol() override;
  bool DetectRowChanges() override;
  bool FlushWrites() override;
  std::u16string SessionProcessName() override;
  int32_t SessionHandle() override;
  std::u16string SessionName() override;
  std::u16string GetEffectiveUserName() override;
  TZQBCompressionManager& CompressionManager() override;
  void Sleep(int32_t Milliseconds) override;

  // -- Services
  // 503 unless the current user holds Privilege on the object.
  void RequirePrivilege(TZQBPrivilegedSchemaObject* Object, int32_t Privilege,
                        const std::u16string& OperationText) override;
  bool SetProgress(int32_t PercentDone) override;
  void StatusMessage(const std::u16string& Msg) override;
  void LogMessage(const std::u16string& Msg) override;
  void LogEvent(int32_t EventCategory, int32_t EventFunctionCode, int32_t EventErrorCode,
                const std::u16string& EventDescription) override;
  void LogException(const std::exception& E, int32_t FunctionCode) override;
  void ReportVerifyStatus(int32_t Phase, const std::u16string& Detail) override;
  void StartProgress() override;
  void EndProgress() override;
  bool CheckProgressInterval(int32_t PercentDone) override;
  bool ProgressStopped() override;

  // -- Current user
  void PushCurrentUser() override;
  void SetCurrentUser(TZQBUser* User) override;
  void PopCurrentUser() override;
  TZQBUser* SystemUser() override;

  // -- Evaluator and the statement layer
  TZQBExprEvaluator& Evaluator() override;
  // A copy of Context becomes the session evaluator's context in force;
  // PopContext frees it and puts back the one in force before.
  void PushContext(const TZQBEvaluatorContext& Context) override;
  void PopContext() override;
  TZQBEvaluatorContext* CurrentContext() override;
  // Trigger conditions and bodies come with the procedural language: a
  // table with triggers raises "not built" when one would run.
  bool EvaluateTriggerCondition(TZQBTrigger* Trigger, TZQBRowValues* OldRowValues,
                                TZQBRowValues* NewRowValues) override;
  void ExecuteTriggerBody(TZQBTrigger* Trigger, TZQBRowValues* OldRowValues,
                          TZQBRowValues* NewRowValues) override;
  // The local cursors' ZQBCreateLocalCursor.
  std::unique_ptr<TZQBCursor> CreateLocalCursor(TZQBVirtualTableManager* Manager,
                                                const std::u16string& CursorName, bool ReadOnly,
                                                bool Exclusive, int32_t ActiveIndex) override;
  std::unique_ptr<TZQBViewQueryManager> CreateViewQueryManager(
      TZQBViewManager* ViewManager) override;
  std::unique_ptr<TZQBTableManager> CreateQueryResultTableManager(TZQBBaseTable* Table) override;
  void ResetPreparedObject(TZQBHandleObject& Object) override;

  // -- Definition changes of tables
  TZQBUser* CurrentUser() override;
  bool IsSystemUser() override;
  void RequireAdministrator(const std::u16string& OperationText) override;
  void RequireDatabasePrivilege(TZQBPrivilegedConfigObject* Database, int32_t Privilege,
                                const std::u16string& OperationText) override;
  void ReportCreateStatus(int32_t Phase, TZQBConfigObject* Object) override;
  void ReportDropStatus(int32_t Phase, TZQBConfigObject* Object) override;
  void ReportRenameStatus(int32_t Phase, TZQBConfigObject* Object) override;
  void ReportEmptyStatus(int32_t Phase, TZQBConfigObject* Table) override;
  void ReportAlterStatus(int32_t Phase, TZQBConfigObject* Table) override;
  void ReportTableVerifyStatus(int32_t Phase, TZQBConfigObject* Table) override {
    FSession.ReportVerifyStatus(Phase, Table);
  }
  void ReportTableOptimizeStatus(int32_t Phase, TZQBConfigObject* Table) override {
    FSession.ReportOptimizeStatus(Phase, Table);
  }

  // -- Prepared statements, procedures and scripts: the local statement and
  // procedure managers (scripts come with the procedural language).
  int32_t StatementCacheSize() override;
  int32_t ProcedureCacheSize() override;
  void SetStatementCacheSize(int32_t Value) override;
  void SetProcedureCacheSize(int32_t Value) override;
  std::unique_ptr<TZQBScriptManager> PrepareLocalScript(TZQBLocalDatabaseManager* Database,
                                                        const std::u16string& Text) override;
  bool HasDebugNotification() override;
  void UserStatusMessage(const std::u16string& Msg) override;
  // The context in force runs in the database of the trigger's table when it
  // names none (the table manager's context does not).
  void BindTriggerDatabase(TZQBTrigger* Trigger);
  void DebugNotification(int32_t LineNumber, const std::exception* Exception,
                         bool PauseOnException) override;
  void DebugCompletion(bool Stopped) override;
  std::unique_ptr<TZQBStatementManager> PrepareLocalStatement(TZQBLocalDatabaseManager* Database,
                                                              const std::u16string& Text,
                                                              int32_t StartLine,
                                                              int32_t StartColumn) override;
  std::unique_ptr<TZQBProcedureManager> PrepareLocalProcedure(TZQBLocalDatabaseManager* Database,
                                                              const std::u16string& Text) override;
  // The session's OpenDatabase of another database (a local one).
  TZQBLocalDatabaseManager* OpenDatabase(const std::u16string& DatabaseName,
                                         TZQBLockType LockType) override;
  void ReportStatementStatus(int32_t Phase, const std::u16string& StatementTypeName, bool Timed,
                             uint32_t ElapsedMilliseconds, bool HasRowCount,
                             int32_t RowsAffected) override;
  uint32_t TotalProgressTime() override;
  std::u16string GetCurrentUserName() override;
  std::u16string SessionDescription() override;
  TZQBEngineManagerSettings& SharedEngineSettings() override;
  // The PASSWORD operands of Text as a fresh parser marks them (a parse in
  // progress in the session is left alone).
  std::vector<TZQBTextRange> GetSecretRanges(const std::u16string& Text) override;

  // -- Users as the Information schema sees them
  TZQBUser* GetSavedUser() override;
  bool IsAdministrator(TZQBUser* User) override;
  std::u16string GetCollationName(int32_t Collation) override;

  // -- Cached updates: the session's cached-updates manager.
  TZQBCursorCachedUpdatesManager* GetCachedUpdatesManager() override;
  // -- The Configuration database's tables (the session's own)
  bool IsConfigurationDatabase(TZQBDatabaseContainer* Database) override;
  void PopulateConfigTable(TZQBTableManager* TableManager) override;
  void BringConfigTableSourceUpToDate(TZQBBaseTable* Table) override;

  // -- Stores of the database managers (backup and update files): the
  // session's OpenStore of a local store, and CloseStore.
  TZQBLocalStoreManager* OpenLocalStore(const std::u16string& StoreName,
                                        TZQBLockType StoreLockType) override;
  void CloseLocalStore(TZQBLocalStoreManager* Store) override;

  // -- Drop, rename, trace data, privileges, comparison and migration of a
  //    database: the session's configuration read bracket, status messages,
  //    the text of a prepared object and COMPARE DATABASE.
  void BeginConfigRead() override;
  void EndConfigRead() override;
  void ReportGrantPrivilegeStatus(int32_t Phase, TZQBConfigObject* Object,
                                  const std::u16string& PrivilegeName) override;
  void ReportRevokePrivilegeStatus(int32_t Phase, TZQBConfigObject* Object,
                                   const std::u16string& PrivilegeName) override;
  void ReportMigrateStatus(int32_t Phase, TZQBConfigObject* Object) override;
  std::u16string GetPreparedObjectTraceText(TZQBHandleObject& Object) override;
  bool CompareDatabase(const std::u16string& DatabaseName, const std::u16string& TargetDatabaseName,
                       char16_t StatementTerminator) override;
  // -- Import and export of tables: the session's "Importing" and
  // "Exporting" status messages.
  void ReportImportStatus(int32_t Phase, TZQBConfigObject* Table) override {
    FSession.ReportImportStatus(Phase, Table);
  }
  void ReportExportStatus(int32_t Phase, TZQBConfigObject* Table) override {
    FSession.ReportExportStatus(Phase, Table);
  }

  // -- Stores (TZQBLocalStoreSession)
  void ReportCopyFileStatus(int32_t Phase, TZQBConfigObject* Store,
                            const std::u16string& FileName) override;
  [[noreturn]] void RaiseStoreFileReadError(TZQBStore* Store,
                                            const std::u16string& FileName) override;
  [[noreturn]] void RaiseStoreFileWriteError(TZQBStore* Store,
                                             const std::u16string& FileName) override;

 private:
  TZQBLocalSessionManager& FSession;
  // The contexts in force before each PushContext, innermost last.
  std::vector<TZQBEvaluatorContext*> FSavedContexts;
};

class TZQBLocalSessionManagerFactory : public TZQBLocalManagerFactory {
 public:
  TZQBDatabaseManager* CreateDatabaseManager(TZQBDatabaseContainer* Container,
                                             TZQBFileManager& FileManagerToUse,
                                             TZQBLocalSessionManager& Session,
                                             bool CreateSchemaInformation) override;
  std::u16string GetDatabasePath(TZQBDatabaseManager& Manager) override;
  bool DatabasePathExists(TZQBDatabaseManager& Manager) override;
  // Closes the database, then the manager's Drop: unless KeepContents (or
  // when its folder is missing), under the exclusive database lock and once
  // the catalogue's backup copy stands, every table's files (last table
  // first), then the catalogue file (its backup copy stays), the lock file,
  // the tables' journal and the folder when it is empty.
  void DropDatabase(TZQBDatabaseManager& Manager, bool KeepContents) override;
  // The manager's Rename: the database object takes NewName under the
  // exclusive database lock (300 while another session uses it).
  void RenameDatabase(TZQBDatabaseManager& Manager, const std::u16string& NewName) override;
  void ResetPreparedManagers(TZQBDatabaseManager& Manager) override;
  void ResetCursors(TZQBDatabaseManager& Manager) override;
  void InformationTablesChanged(TZQBDatabaseManager& Manager) override;
  void BeginReadCatalog(TZQBDatabaseManager& Manager) override;
  void EndReadCatalog(TZQBDatabaseManager& Manager) override;
  void BeginUpdateCatalog(TZQBDatabaseManager& Manager) override;
  void EndUpdateCatalog(TZQBDatabaseManager& Manager) override;
  void CancelUpdateCatalog(TZQBDatabaseManager& Manager) override;
  void ReinitializeCatalog(TZQBDatabaseManager& Manager) override;
  // Backup and restore, comparison, publishing and update files run in the
  // local database manager.
  bool BackupDatabase(TZQBDatabaseManager& Manager, const std::u16string& BackupName,
                      const std::u16string& StoreName, const TZQBStringsArray& Tables,
                      const std::u16string& Description, int32_t Compression, bool BackupCatalog,
                      bool BackupCatalogOnly, bool BackupUpdates) override;
  bool RestoreDatabase(TZQBDatabaseManager& Manager, const std::u16string& BackupName,
                       const std::u16string& StoreName, const TZQBStringsArray& Tables,
                       bool RestoreCatalog, bool RestoreCatalogOnly,
                       bool ResetPublishedTables) override;
  bool CompareDatabase(TZQBDatabaseManager& Manager, TZQBDatabaseManager& Target,
                       char16_t StatementTerminator) override;
  bool PublishDatabase(TZQBDatabaseManager& Manager, const TZQBStringsArray& Tables,
                       int32_t PublishBy) override;
  bool UnpublishDatabase(TZQBDatabaseManager& Manager, const TZQBStringsArray& Tables) override;
  bool SaveDatabaseUpdates(TZQBDatabaseManager& Manager, const std::u16string& UpdatesName,
                           const std::u16string& StoreName, const TZQBStringsArray& Tables,
                           bool RemoveUpdates, const std::u16string& Description,
                           int32_t Compression, bool OnlyIfNotEmpty) override;
  bool LoadDatabaseUpdates(TZQBDatabaseManager& Manager, const std::u16string& UpdatesName,
                           const std::u16string& StoreName, const TZQBStringsArray& Tables,
                           int32_t LoadOptions) override;
  TZQBStoreManager* CreateStoreManager(TZQBStore* Store, TZQBFileManager& FileManagerToUse,
                                       TZQBLocalSessionManager& Session) override;
  void DropStore(TZQBStoreManager& Manager, bool KeepContents) override;

 private:
  static TZQBLocalDatabaseManager& Local(TZQBDatabaseManager& Manager);
};
