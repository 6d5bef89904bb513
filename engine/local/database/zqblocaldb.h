// Local database manager: one database of the configuration, opened by one
// local session. The session makes it the first time it uses the database
// and reaches the same object at every later use. It owns the database's
// catalogue, the catalogue file manager and the lock file manager, and the
// pools of table, view and routine managers; every database-level operation
// of the local engine runs through it. It is the table managers' owner: what
// a table, view or routine asks of its open database and session.
//
//   created (closed, UseCount 0)
//     --Open [path made when missing, lock and catalogue files opened, the
//             database object locked shared or exclusive]--> open (UseCount 1)
//   open --Open--> open (UseCount + 1; the files only reread what changed)
//   open --Close (UseCount to 0), or Close(true)
//          [rollback, managers closed, registries freed, lock released,
//           files closed]--> closed
//
// Files of a database, in its folder (GetDatabasePath: the database entry's
// path, relative to the configuration path unless it is absolute):
//
//   file                           name (engine settings)            default
//   catalogue file                 CatalogName + CatalogExtension    ZQBDatabase.ZQBCat
//   database lock file             CatalogName + LockExtension       ZQBDatabase.ZQBLck
//   backup copy of the catalogue   ... + CatalogExtension + CopyExt. ZQBDatabase.ZQBCat.Old
//
// With a file manager that keeps its files in memory only, the folder part is
// the database's name (with session isolation: the session's process name,
// handle and name, then the database's name), see zqbdblockmgr.h.
//
// A session uses its database managers from one thread at a time; between
// sessions and processes the database object's locks in the lock file guard
// the database (see engine/services/README.md, Lock file).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/zqbcatalogtables.h"
#include "engine/local/tables/zqbcatalogmgr.h"
#include "engine/local/tables/zqbdblockmgr.h"
#include "engine/local/tables/zqbviewmgr.h"
#include "engine/foundation/zqbredact.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbprocmgr.h"
#include "engine/services/zqbscriptmgr.h"
#include "engine/services/zqbstmtmgr.h"

class TZQBBaseTable;
class TZQBCachedProcedureManagers;
class TZQBCachedStatementManagers;
class TZQBCursorCachedUpdatesManager;
class TZQBCatalog;
class TZQBConfig;
class TZQBConfigObject;
class TZQBDatabaseContainer;
class TZQBFunction;
class TZQBIndex;
class TZQBJournal;
class TZQBLockableConfigObject;
class TZQBPrivilegedCatalogObjects;
class TZQBPrivilegedConfigObject;
class TZQBPrivilegedSchemaObject;
class TZQBProcedure;
class TZQBSchemaObjectManagers;
class TZQBTrigger;
class TZQBView;
class TZQBVirtualTable;
class TZQBLocalDatabaseManager;
class TZQBLocalStoreManager;
class TZQBSchema;
class TZQBTableManager;

// Function codes of the configuration's log.
inline constexpr int32_t ZQBCloseDatabaseFunctionCode = 34;
inline constexpr int32_t ZQBOpenTableFunctionCode = 123;
inline constexpr int32_t ZQBPrepareStatementFunctionCode = 250;
inline constexpr int32_t ZQBPrepareProcedureFunctionCode = 260;
inline constexpr int32_t ZQBPrepareScriptFunctionCode = 360;

// Error codes and texts of the database manager; each takes the database's
// type name, its name and the operation text (the path) in this order.
inline constexpr int32_t ZQBDatabaseNotOpenErrorCode = 402;
inline constexpr int32_t ZQBDatabaseReadOnlyErrorCode = 403;
inline constexpr int32_t ZQBPathNotFoundErrorCode = 401;
inline constexpr int32_t ZQBTransactionErrorCode = 404;
inline constexpr std::u16string_view ZQBDatabaseNotOpenText =
    u"The %s %s must be open in order to perform this operation (%s)";
inline constexpr std::u16string_view ZQBDatabaseReadOnlyText =
    u"The %s %s is read-only and this operation cannot be performed (%s)";
inline constexpr std::u16string_view ZQBPathNotFoundText =
    u"The path specified for the %s %s does not exist (%s)";
inline constexpr std::u16string_view ZQBTransactionErrorText = u"Transaction error: %s";
inline constexpr std::u16string_view ZQBActiveTransactionText =
    u"This operation cannot be performed while the %s %s has an active transaction (%s)";
inline constexpr std::u16string_view ZQBNoTransactionText =
    u"This operation cannot be performed without an active transaction on the %s %s (%s)";
inline constexpr std::u16string_view ZQBPathCreatedText =
    u"The database path %s was not present on disk and was automatically created";

// The local session as its database managers see it: its settings, users,
// evaluator and log, and the statement layer's objects. The local session
// manager implements it; tests use a small double.
class TZQBLocalDatabaseSession {
 public:
  virtual ~TZQBLocalDatabaseSession() = default;

  // -- Configuration and engine
  virtual TZQBConfig* Config() = 0;
  virtual TZQBEngineManagerSettings& EngineSettings() = 0;
  // The configuration's lock manager: its session slot and session-checked
  // flag are this session's in every lock file.
  virtual TZQBLockManager& ConfigLockManager() = 0;
  // The engine manager's file manager for the Configuration database.
  virtual TZQBFileManager& ConfigurationFileManager() = 0;
  virtual void SetTimeStamp(int64_t Value) = 0;
  // The engine manager's next time stamp (change records of published tables).
  virtual int64_t GetNextTimeStamp() = 0;

  // -- Session settings and facts
  virtual int32_t CharacterSet() = 0;
  virtual bool KeepTablesOpen() = 0;
  virtual int32_t RowLockRetries() = 0;
  virtual int32_t RowLockWait() = 0;
  virtual TZQBRowLockProtocol RowLockProtocol() = 0;
  virtual bool DetectRowChanges() = 0;
  virtual bool FlushWrites() = 0;
  virtual std::u16string SessionProcessName() = 0;
  virtual int32_t SessionHandle() = 0;
  virtual std::u16string SessionName() = 0;
  virtual std::u16string GetEffectiveUserName() = 0;
  virtual TZQBCompressionManager& CompressionManager() = 0;
  virtual void Sleep(int32_t Milliseconds) = 0;

  // -- Services
  virtual void RequirePrivilege(TZQBPrivilegedSchemaObject* Object, int32_t Privilege,
                                const std::u16string& OperationText) = 0;
  virtual bool SetProgress(int32_t PercentDone) = 0;
  virtual void StatusMessage(const std::u16string& Msg) = 0;
  virtual void LogMessage(const std::u16string& Msg) = 0;
  virtual void LogEvent(int32_t EventCategory, int32_t EventFunctionCode, int32_t EventErrorCode,
                        const std::u16string& EventDescription) = 0;
  virtual void LogException(const std::exception& E, int32_t FunctionCode) = 0;
  virtual void ReportVerifyStatus(int32_t Phase, const std::u16string& Detail) = 0;
  virtual void StartProgress() = 0;
  virtual void EndProgress() = 0;
  virtual bool CheckProgressInterval(int32_t PercentDone) = 0;
  // Whether a check of the running use answered False (see TZQBProgress).
  virtual bool ProgressStopped() { return false; }

  // -- Current user
  virtual void PushCurrentUser() = 0;
  virtual void SetCurrentUser(TZQBUser* User) = 0;
  virtual void PopCurrentUser() = 0;
  virtual TZQBUser* SystemUser() = 0;

  // -- Evaluator and the statement layer
  virtual TZQBExprEvaluator& Evaluator() = 0;
  virtual void PushContext(const TZQBEvaluatorContext& Context) = 0;
  virtual void PopContext() = 0;
  virtual TZQBEvaluatorContext* CurrentContext() = 0;
  virtual bool EvaluateTriggerCondition(TZQBTrigger* Trigger, TZQBRowValues* OldRowValues,
                                        TZQBRowValues* NewRowValues) = 0;
  virtual void ExecuteTriggerBody(TZQBTrigger* Trigger, TZQBRowValues* OldRowValues,
                                  TZQBRowValues* NewRowValues) = 0;
  virtual std::unique_ptr<TZQBCursor> CreateLocalCursor(TZQBVirtualTableManager* Manager,
                                                        const std::u16string& CursorName,
                                                        bool ReadOnly, bool Exclusive,
                                                        int32_t ActiveIndex) = 0;
  virtual std::unique_ptr<TZQBViewQueryManager> CreateViewQueryManager(
      TZQBViewManager* ViewManager) = 0;
  virtual std::unique_ptr<TZQBTableManager> CreateQueryResultTableManager(TZQBBaseTable* Table) = 0;
  // Resets one prepared script, procedure or statement, or one cursor, of a
  // database (the script stops its debugger; the procedure closes its
  // routine; the statement resets its query and evaluator state; a cursor
  // releases what it holds).
  virtual void ResetPreparedObject(TZQBHandleObject& Object) = 0;

  // -- Definition changes of tables (zqblocaldbtables.cpp)
  // The session's current user (nullptr: none); IsSystemUser: it is the
  // System user.
  virtual TZQBUser* CurrentUser() = 0;
  virtual bool IsSystemUser() = 0;
  // 502 when the current user is no administrator.
  virtual void RequireAdministrator(const std::u16string& OperationText) = 0;
  // 503 when the current user lacks Privilege on the database entry.
  virtual void RequireDatabasePrivilege(TZQBPrivilegedConfigObject* Database, int32_t Privilege,
                                        const std::u16string& OperationText) = 0;
  // Status messages of a definition change: phase 0 at the start, 1 on
  // failure, 2 on success.
  virtual void ReportCreateStatus(int32_t Phase, TZQBConfigObject* Object) = 0;
  virtual void ReportDropStatus(int32_t Phase, TZQBConfigObject* Object) = 0;
  virtual void ReportRenameStatus(int32_t Phase, TZQBConfigObject* Object) = 0;
  virtual void ReportEmptyStatus(int32_t Phase, TZQBConfigObject* Table) = 0;
  // -- Table alteration (zqblocaldbalter.cpp)
  // Status of an ALTER TABLE: phase 0 at the start, 1 on failure, 2 on
  // success. Sessions without alteration status report nothing.
  virtual void ReportAlterStatus(int32_t /*Phase*/, TZQBConfigObject* /*Table*/) {}
  // -- Verification, repair and optimization (zqblocaldbverify.cpp)
  // "Verifying" / "Optimizing" status of a table: phase 0 at the start, 1
  // when the work did not complete, 2 on success. Sessions without these
  // statuses report nothing.
  virtual void ReportTableVerifyStatus(int32_t /*Phase*/, TZQBConfigObject* /*Table*/) {}
  virtual void ReportTableOptimizeStatus(int32_t /*Phase*/, TZQBConfigObject* /*Table*/) {}
  // -- Views, indexes, triggers and routines (zqblocaldbschema.cpp)
  // "The %s %s was enabled/disabled successfully" of a trigger, and the
  // "defaults" / "generated" setting of a table switched on or off.
  virtual void ReportObjectEnabled(TZQBConfigObject* /*Object*/) {}
  virtual void ReportObjectDisabled(TZQBConfigObject* /*Object*/) {}
  virtual void ReportSettingEnabled(TZQBConfigObject* /*Object*/,
                                    const std::u16string& /*Setting*/) {}
  virtual void ReportSettingDisabled(TZQBConfigObject* /*Object*/,
                                     const std::u16string& /*Setting*/) {}
  // -- Prepared statements, procedures and scripts (zqblocaldbopen.cpp)
  // Capacity of a database's caches of prepared statements and procedures,
  // read when the database manager is made; below 1: no cache.
  virtual int32_t StatementCacheSize() { return 0; }
  virtual int32_t ProcedureCacheSize() { return 0; }
  // SET STATEMENT CACHE and SET PROCEDURE CACHE: the capacity of the caches
  // of databases opened from now on (open caches keep theirs).
  virtual void SetStatementCacheSize(int32_t Value) { (void)Value; }
  virtual void SetProcedureCacheSize(int32_t Value) { (void)Value; }
  // -- The script debugger (engine/local/execution/zqbscriptmgrs.h)
  // Whether the session has a debug-notification handler; the session's
  // DebugNotification and DebugCompletion events. Sessions without a
  // debugger have none.
  virtual bool HasDebugNotification() { return false; }
  // SET STATUS MESSAGE: a user status message, which reaches the session's
  // event also while an operation's progress bracket is open.
  virtual void UserStatusMessage(const std::u16string& Msg) { StatusMessage(Msg); }
  virtual void DebugNotification(int32_t LineNumber, const std::exception* Exception,
                                 bool PauseOnException) {
    (void)LineNumber, (void)Exception, (void)PauseOnException;
  }
  virtual void DebugCompletion(bool Stopped) { (void)Stopped; }
  // A new local statement manager of Database prepared from Text, whose first
  // character stands at StartLine and StartColumn of a larger text (0, 0: the
  // text stands alone), so that error positions refer to the larger text.
  // A text that does not prepare raises; the half-built manager is freed.
  virtual std::unique_ptr<TZQBStatementManager> PrepareLocalStatement(
      TZQBLocalDatabaseManager* Database, const std::u16string& Text, int32_t StartLine,
      int32_t StartColumn) {
    (void)Database, (void)Text, (void)StartLine, (void)StartColumn;
    ZQBRaiseNotBuilt("PrepareLocalStatement");
  }
  virtual std::unique_ptr<TZQBProcedureManager> PrepareLocalProcedure(
      TZQBLocalDatabaseManager* Database, const std::u16string& Text) {
    (void)Database, (void)Text;
    ZQBRaiseNotBuilt("PrepareLocalProcedure");
  }
  virtual std::unique_ptr<TZQBScriptManager> PrepareLocalScript(TZQBLocalDatabaseManager* Database,
                                                                const std::u16string& Text) {
    (void)Database, (void)Text;
    ZQBRaiseNotBuilt("PrepareLocalScript");
  }
  // -- Other databases of the session (queries over tables of another database)
  // The session's manager of the named database, opened with LockType (one
  // more use); the caller closes it again (Close(False)).
  virtual TZQBLocalDatabaseManager* OpenDatabase(const std::u16string& DatabaseName,
                                                 TZQBLockType LockType) {
    (void)DatabaseName, (void)LockType;
    ZQBRaiseNotBuilt("OpenDatabase");
  }
  // -- What prepared statements and procedures report (execution managers)
  // Status of a statement or routine: phase 0 "Executing the %s...", 1 the
  // failure, 2 the success, with the time and the affected rows when given.
  virtual void ReportStatementStatus(int32_t Phase, const std::u16string& StatementTypeName,
                                     bool Timed, uint32_t ElapsedMilliseconds, bool HasRowCount,
                                     int32_t RowsAffected) {
    (void)Phase, (void)StatementTypeName, (void)Timed, (void)ElapsedMilliseconds,
        (void)HasRowCount, (void)RowsAffected;
  }
  // Milliseconds of the session's last progress bracket (StartProgress to
  // EndProgress).
  virtual uint32_t TotalProgressTime() { return 0; }
  // The logged-in user's name, also while work runs as another user.
  virtual std::u16string GetCurrentUserName() { return GetEffectiveUserName(); }
  virtual std::u16string SessionDescription() { return {}; }
  // The engine's own settings, shared by every session of the engine
  // (statement logging and the list of logged statements); a session without
  // an engine answers its own.
  virtual TZQBEngineManagerSettings& SharedEngineSettings() { return EngineSettings(); }
  // The parser's marks of the PASSWORD operands in Text (also of a text that
  // does not parse), so that no operation text or logged failure carries a
  // secret (RedactText).
  virtual std::vector<TZQBTextRange> GetSecretRanges(const std::u16string& Text) = 0;

  // -- Stores (backup and update files)
  // The session's local store StoreName opened with StoreLockType (one more
  // use; a remote store is refused with the store's error); the caller
  // closes it again with CloseLocalStore.
  virtual TZQBLocalStoreManager* OpenLocalStore(const std::u16string& StoreName,
                                                TZQBLockType StoreLockType) {
    (void)StoreName, (void)StoreLockType;
    ZQBRaiseNotBuilt("OpenLocalStore");
  }
  virtual void CloseLocalStore(TZQBLocalStoreManager* Store) { (void)Store; }

  // -- Import and export of tables (zqblocaldbimpexp.cpp and the local cursors)
  // "Importing" / "Exporting" status of a table or view: phase 0 at the
  // start, 1 when the transfer did not complete, 2 on success. Sessions
  // without these statuses report nothing.
  virtual void ReportImportStatus(int32_t /*Phase*/, TZQBConfigObject* /*Table*/) {}
  virtual void ReportExportStatus(int32_t /*Phase*/, TZQBConfigObject* /*Table*/) {}
  // 503 when the current user lacks Privilege on the store (a configuration
  // object's privilege, as for a database).
  virtual void RequireStorePrivilege(TZQBPrivilegedConfigObject* Store, int32_t Privilege,
                                     const std::u16string& OperationText) {
    RequireDatabasePrivilege(Store, Privilege, OperationText);
  }

  // -- Users as the Information schema sees them (zqblocaldbinfo.cpp)
  // The user saved by the last PushCurrentUser (the user who asked while the
  // rows are built as System).
  virtual TZQBUser* GetSavedUser() = 0;
  virtual bool IsAdministrator(TZQBUser* User) = 0;
  // The session's name of a collation number.
  virtual std::u16string GetCollationName(int32_t Collation) = 0;

  // -- Cached updates of the session's cursors
  // The session's cached-updates manager, made at its first use (nullptr: the
  // session caches no updates).
  virtual TZQBCursorCachedUpdatesManager* GetCachedUpdatesManager() { return nullptr; }
  // -- Drop, rename, trace data, privileges, comparison and migration of a
  //    database (zqblocaldbops.cpp, zqblocaldbcompare.cpp)
  // The configuration's read bracket: users and roles stay as they are
  // while a grant or revoke looks them up.
  virtual void BeginConfigRead() {}
  virtual void EndConfigRead() {}
  // Status of a grant or revoke on a table, view or routine: phase 0 at the
  // start, 1 on failure, 2 on success, with the privilege's name.
  virtual void ReportGrantPrivilegeStatus(int32_t /*Phase*/, TZQBConfigObject* /*Object*/,
                                          const std::u16string& /*PrivilegeName*/) {}
  virtual void ReportRevokePrivilegeStatus(int32_t /*Phase*/, TZQBConfigObject* /*Object*/,
                                           const std::u16string& /*PrivilegeName*/) {}
  // "Migrating the database d..." of the database or of one of its tables.
  virtual void ReportMigrateStatus(int32_t /*Phase*/, TZQBConfigObject* /*Object*/) {}
  // What the trace shows of a prepared script or statement (its SQL text,
  // PASSWORD operands masked) or procedure (the name of its routine); empty
  // for anything else.
  virtual std::u16string GetPreparedObjectTraceText(TZQBHandleObject& /*Object*/) { return {}; }
  // COMPARE DATABASE of the session (the statement's way in).
  virtual bool CompareDatabase(const std::u16string& DatabaseName,
                               const std::u16string& TargetDatabaseName,
                               char16_t StatementTerminator) {
    (void)DatabaseName, (void)TargetDatabaseName, (void)StatementTerminator;
    ZQBRaiseNotBuilt("CompareDatabase");
  }
  // -- The Configuration database's tables (engine/local/session/zqbconfigtables.cpp)
  // Whether Database is the session's own Configuration database, whose
  // default-schema tables the session fills; PopulateConfigTable empties
  // and refills one of them; BringConfigTableSourceUpToDate rereads the
  // configuration (or, for LogEvents, the log) when its file changed.
  virtual bool IsConfigurationDatabase(TZQBDatabaseContainer* Database) {
    return (void)Database, false;
  }
  virtual void PopulateConfigTable(TZQBTableManager* TableManager) { (void)TableManager; }
  virtual void BringConfigTableSourceUpToDate(TZQBBaseTable* Table) { (void)Table; }
};

class TZQBExprToken;

// The kinds of catalogue object a grant or revoke of a database names.
enum TZQBPrivilegedCatalogObjectType : int32_t {
  otTable = 0,
  otView = 1,
  otProcedure = 2,
  otFunction = 3
};

class TZQBLocalDatabaseManager : public TZQBDatabaseManager,
                                 public TZQBManagerPoolOwner,
                                 public TZQBDatabaseFileOwner {
 public:
  // Builds the manager: the catalogue of the database entry, the lock and
  // catalogue file managers over FileManagerToUse, the three pools. Nothing
  // is opened or read.
  TZQBLocalDatabaseManager(TZQBDatabaseContainer* DatabaseToManage,
                           TZQBFileManager* FileManagerToUse,
                           TZQBLocalDatabaseSession* SessionManagerToUse,
                           bool CreateSchemaInformation);
  // Close(true), then frees the pools, the file managers and the catalogue,
  // also when the close raises.
  ~TZQBLocalDatabaseManager() override;
  TZQBLocalDatabaseManager(const TZQBLocalDatabaseManager&) = delete;
  TZQBLocalDatabaseManager& operator=(const TZQBLocalDatabaseManager&) = delete;

  // --- properties ---
  TZQBLocalDatabaseSession* SessionManager() const { return FSessionManager; }
  TZQBDatabaseContainer* Database() const { return FDatabase; }
  TZQBCatalog* Catalog() const { return FCatalog.get(); }
  TZQBDatabaseLockManager* LockManager() const { return FLockManager.get(); }
  TZQBFileManager* FileManager() const { return FFileManager; }
  TZQBCatalogManager* CatalogManager() const { return FCatalogManager.get(); }
  TZQBTableManagers* TableManagers() const { return FTableManagers.get(); }
  TZQBViewManagers* ViewManagers() const { return FViewManagers.get(); }
  TZQBRoutineManagers* RoutineManagers() const { return FRoutineManagers.get(); }
  int32_t UseCount() const { return FUseCount; }
  bool InformationSchemaCreated() const { return FInformationSchemaCreated; }
  bool CreateSchemaInformation() const { return FCreateSchemaInformation; }
  int64_t CatalogVersion() { return GetCatalogVersion(); }
  int32_t CatalogCharacterSet() { return GetCatalogCharacterSet(); }

  // --- open and close ---
  // Makes a missing folder (401 when it cannot be made), opens the lock and
  // catalogue files, locks the database object; the first open also takes
  // the catalogue's read-only state. Counts every successful open.
  void Open(TZQBLockType DatabaseLockType) override;
  // One open fewer; the last (or ForceClose) rolls back, closes every
  // manager, frees the registries, releases the lock and closes the files.
  void Close(bool ForceClose) override;
  // ltNone: false. Otherwise the lock manager's lock of the database object
  // within its time-out (300 when it cannot be had).
  bool LockDatabase(TZQBLockType DatabaseLockType);
  void UnlockDatabase(TZQBLockType DatabaseLockType);

  // --- the operations of the later parts ---
  TZQBCursor* OpenTable(const std::u16string& SchemaName, const std::u16string& TableName,
                        bool OpenReadOnly, bool OpenExclusive) override;
  TZQBStatementManager* PrepareStatement(const std::u16string& StatementToPrepare) override;
  TZQBProcedureManager* PrepareProcedure(const std::u16string& ProcedureToPrepare) override;
  TZQBScriptManager* PrepareScript(const std::u16string& ScriptToPrepare) override;
  void FreeStatementManager(TZQBStatementManager*& StatementManager) override;
  void FreeProcedureManager(TZQBProcedureManager*& ProcedureManager) override;
  void FreeScriptManager(TZQBScriptManager*& ScriptManager) override;
  void StartTransaction(const TZQBStringsArray& TableNames, int32_t LockTimeout) override;
  void Commit(bool Flush, bool KeepLocks) override;
  void Rollback() override;

  // --- opening tables and routines, preparing statements (zqblocaldbopen.cpp) ---
  // A shared cursor without an active index (queries and imports).
  TZQBCursor* OpenQueryTable(const std::u16string& SchemaName, const std::u16string& TableName,
                             bool OpenReadOnly);
  // The opened manager of a procedure or function visible to the current user.
  TZQBRoutineManager* OpenRoutine(const std::u16string& SchemaName,
                                  const std::u16string& RoutineName);
  // The opened manager of a table or view (refreshed from disk unless it is a
  // temporary view); nullptr for any other object. No open check.
  TZQBSchemaObjectManager* OpenTableManager(const std::u16string& SchemaName,
                                            const std::u16string& TableName, bool Exclusive);
  TZQBStatementManager* PrepareStatement(const std::u16string& StatementToPrepare,
                                         int32_t StartLine, int32_t StartColumn);
  TZQBCachedStatementManagers* CachedStatementManagers() const {
    return FCachedStatementManagers.get();
  }
  TZQBCachedProcedureManagers* CachedProcedureManagers() const {
    return FCachedProcedureManagers.get();
  }
  int64_t CachedStatementHits() const { return FCachedStatementHits; }
  int64_t CachedStatementMisses() const { return FCachedStatementMisses; }
  int64_t CachedProcedureHits() const { return FCachedProcedureHits; }
  int64_t CachedProcedureMisses() const { return FCachedProcedureMisses; }

  // --- Information schema (zqblocaldbinfo.cpp) ---
  // The 25 tables of the Information schema, once per manager (first Open).
  void CreateInformationSchema();
  void AddInformationTable(TZQBConfigObjectsClass TableLoadClass,
                           TZQBLoadTableMethod TableLoadMethod, bool AlwaysLoadTable,
                           bool NonCatalogTableLoad);
  // Fills one Information table as System for the session's effective user.
  void LoadInformationTable(TZQBTableManager* TableManager);
  TZQBTableManager* InformationTableManager() const { return FInformationTableManager; }
  bool IsInformationTable(TZQBBaseTable* Table) override;
  // The default-schema tables of the session's Configuration database.
  bool IsConfigurationTable(TZQBBaseTable* Table) override;
  void LoadTableRows(TZQBBaseTable* Table) override;
  void BringTableSourceUpToDate(TZQBBaseTable* Table) override;

  // --- files and catalogue ---
  // The database entry's path; a relative one (trimmed) is taken in the
  // configuration path.
  std::u16string GetDatabasePath();
  // The catalogue's version (ten-thousandths) and the character set of the
  // catalogue file; while closed, both files are opened for the look when
  // the folder exists. 0 when there is nothing to read or anything fails.
  int64_t GetCatalogVersion();
  int32_t GetCatalogCharacterSet();
  // The catalogue's Default schema for an empty name, else the schema of
  // that name (401 when there is none).
  TZQBSchema* GetSchema(const std::u16string& SchemaName);
  // "" and "Default": the database's file manager; "Information": the
  // Configuration database's; any other: nullptr.
  TZQBFileManager* GetSchemaFileManager(const std::u16string& SchemaName);

  // --- guard checks and raisers ---
  void CheckDatabaseOpen(const std::u16string& OperationText);
  void CheckDatabaseNotReadOnly(const std::u16string& OperationText);
  void CheckNoActiveTransaction(const std::u16string& OperationText);
  void CheckActiveTransaction(const std::u16string& OperationText);
  [[noreturn]] virtual void RaiseNotOpenError(const std::u16string& OperationText);
  [[noreturn]] virtual void RaiseReadOnlyError(const std::u16string& OperationText);
  [[noreturn]] virtual void RaisePathNotFoundError(const std::u16string& Path);
  [[noreturn]] virtual void RaiseTransactionError(const std::u16string& Message);
  [[noreturn]] virtual void RaiseActiveTransactionError(const std::u16string& OperationText);
  [[noreturn]] virtual void RaiseNoTransactionError(const std::u16string& OperationText);

  // --- caches and resets ---
  // The prepared statement and procedure caches come with the statement
  // layer; while the database has none these do nothing.
  void ClearCachedStatementManagers(bool FreeManagers);
  void ClearCachedProcedureManagers(bool FreeManagers);
  void ClearCachedManagers(bool FreeManagers);
  // Resets every prepared script, procedure and statement (in that order),
  // and every cursor; a Close meanwhile leaves the database open.
  void ResetManagers();
  void ResetCursors();

  // --- catalogue file events ---
  // The catalogue was reloaded: the Information schema's tables are built
  // again at their next use.
  void CatalogChanged();
  // A reload of the catalogue removed Object (another process dropped it):
  // its manager goes from the pool before the object is freed, unless a
  // caller is using it.
  void SchemaObjectRemoved(TZQBPrivilegedSchemaObject* Object) override;
  // The catalogue is being saved: it takes the engine's catalogue version.
  void StampCatalogVersion();

  // --- transactions (zqblocaldbtrans.cpp) ---
  // The default schema's transaction table list: the named tables (401 for
  // a name that matches no table the user sees), or every table when none
  // is named; sorted by lock slot, each table once.
  void SetTransactionTables(const TZQBStringsArray& TableNames);
  void ClearTransactionTables();
  // The database object's lock when the list covers every table (and the
  // lock file is shared), else each listed table's in lock-slot order; a
  // refused lock releases, last first, what this call took.
  void LockTransactionTables(TZQBLockType LockType, int32_t LockTimeout);
  void UnlockTransactionTables(TZQBLockType UnlockType);
  // The one write-back of a database commit: the deferred changes of every
  // table of the transaction, as one journal commit (Durable: flushed to
  // disk).
  void WriteBackTransaction(bool Durable);
  // Called before each lock (Lock true) and unlock request that the
  // transaction operations make, with the object and the lock type.
  using TZQBTransactionLockHook =
      std::function<void(TZQBLockableConfigObject* Object, TZQBLockType LockType, bool Lock)>;
  void SetTransactionLockHook(TZQBTransactionLockHook Hook) { FTransactionLockHook = std::move(Hook); }

  // --- table creation, temporary tables, drop, rename, empty (zqblocaldbtables.cpp) ---
  // CREATE TABLE: an empty definition owned by the current user, with the
  // catalogue in its update bracket until EndCreateTable (files of an
  // earlier table of the name move to their backup copies; the catalogue
  // is written) or CancelCreateTable (the catalogue as it was).
  TZQBBaseTable* BeginCreateTable(const std::u16string& NewTableName);
  void EndCreateTable(TZQBBaseTable* NewTable);
  void CancelCreateTable(TZQBBaseTable* NewTable);
  // CREATE TEMPORARY TABLE (SessionScope) or an internal temporary table;
  // neither reaches the catalogue file.
  TZQBBaseTable* BeginCreateTemporaryTable(const std::u16string& TableName, bool SessionScope);
  void EndCreateTemporaryTable(TZQBBaseTable* NewTable);
  void CancelCreateTemporaryTable(TZQBBaseTable* NewTable);
  // Deletes the table from the temporary table list and frees it; the
  // variable is cleared.
  void RemoveTemporaryTable(TZQBBaseTable*& ExistingTable);
  // Every temporary table, last first, with its files (Close calls it).
  void DropAllTemporaryTables();
  void DropTable(const std::u16string& TableName);
  void RenameTable(const std::u16string& ExistingTableName, const std::u16string& NewTableName);
  void EmptyTable(const std::u16string& ExistingTableName, bool IgnoreConstraints);
  TZQBBaseTable* LastCreatedTable() const { return FLastCreatedTable; }

  // --- backup and restore (zqblocaldbbackup.cpp; the file: zqbbackupfile.h) ---
  // BACKUP DATABASE into the store's file BackupName + the backup extension,
  // written as BackupName + ".Tmp" and given its name only when complete
  // (an earlier backup of the name stays whole until then). False when the
  // progress asked to stop: no ".Tmp" is left and an earlier backup is kept.
  bool Backup(const std::u16string& BackupName, const std::u16string& StoreName,
              const TZQBStringsArray& TablesToBackup, const std::u16string& BackupDescription,
              int32_t BackupCompression, bool BackupCatalog, bool BackupCatalogOnly,
              bool BackupUpdates);
  // RESTORE DATABASE from the store's backup file. The header is read and
  // checked before anything changes. Each table is restored whole or not at
  // all: a stop, a failure or a killed process puts the table's previous
  // files back (the next open finishes that). False when stopped.
  bool Restore(const std::u16string& BackupName, const std::u16string& StoreName,
               const TZQBStringsArray& TablesToRestore, bool RestoreCatalog,
               bool RestoreCatalogOnly, bool ResetPublishedTables);
  // The default schema's batch table list: the named tables (the
  // collection's error for an unknown name) or every table, in object-ID
  // order, each once, with their batch fields zeroed. ClearBatchTables
  // zeroes them again and empties the list.
  void SetBatchTables(const TZQBStringsArray& TableNames);
  void ClearBatchTables();
  // 1300 "Error backing up the %s %s (%s)" and 1301 "Error restoring the %s
  // %s (%s)" with the database's type name and name.
  [[noreturn]] virtual void RaiseBackupError(const std::u16string& Message);
  [[noreturn]] virtual void RaiseRestoreError(const std::u16string& Message);
  // The tables the last Restore restored completely, in order.
  const TZQBStringsArray& RestoredTables() const { return FRestoredTables; }
  // A restore killed inside a table leaves a mark naming it (CatalogName +
  // ".ZQBRst"): the table's previous files are put back and the mark goes.
  // A restore of the catalogue with tables leaves a mark holding the
  // previous catalogue and the tables begun: their previous files and then
  // the previous catalogue are put back. Nothing to do (one existence
  // check) when there is no mark.
  void RecoverInterruptedRestore();

  // --- verification, repair and optimization (zqblocaldbverify.cpp) ---
  // VERIFY TABLE / REPAIR TABLE: whether errors were found (and, for a
  // repair, mended); the findings are in the session's log.
  bool VerifyTable(const std::u16string& TableName, bool StructureOnly);
  bool RepairTable(const std::u16string& TableName, bool StructureOnly);
  // OPTIMIZE TABLE: the rows rewritten in the order of the index IndexName
  // (empty: the primary key; a table without one: row order) into a
  // session-temporary copy whose files then replace the table's; with
  // BackupFiles the previous files stay as backup copies.
  void OptimizeTable(const std::u16string& TableName, const std::u16string& IndexName,
                     bool BackupFiles);
  // A session-temporary maintenance copy of Table's definition (same
  // columns, indexes and checksum, identity values copied, not restarted).
  TZQBBaseTable* CreateTemporaryTableCopy(TZQBBaseTable* Table);

  // --- import and export of tables (zqblocaldbimpexp.cpp) ---
  // IMPORT TABLE: a cursor on the table or view (OpenQueryTable, not
  // read-only), filled from the store's file by the cursor's Import (Select
  // on the store; 403 for a read-only table and, for any user but System,
  // 200 for a system table, before a row is read). A failure leaves the
  // table as it was.
  void ImportTable(const std::u16string& SchemaName, const std::u16string& TableName,
                   const std::u16string& ImportFile, const std::u16string& StoreName,
                   const TZQBStringsArray& ColumnsToImport, int32_t Format, int32_t Encoding,
                   char16_t DelimiterChar, char16_t QuoteChar, const std::u16string& DateFormatStr,
                   const std::u16string& TimeFormatStr, const std::u16string& AMStr,
                   const std::u16string& PMStr, char16_t DecimalChar, const std::u16string& TrueStr,
                   const std::u16string& FalseStr, bool UseHeaders, int32_t MaxRows);
  // EXPORT TABLE: a read-only cursor in primary-key order (OpenTable)
  // written to the store's file by the cursor's Export (Create on the
  // store). The file is written under a temporary name and takes its name
  // only when complete, so a failed or stopped export keeps an earlier file.
  void ExportTable(const std::u16string& SchemaName, const std::u16string& TableName,
                   const std::u16string& ExportFile, const std::u16string& StoreName,
                   const TZQBStringsArray& ColumnsToExport, int32_t Format, int32_t Encoding,
                   char16_t DelimiterChar, char16_t QuoteChar, const std::u16string& DateFormatStr,
                   const std::u16string& TimeFormatStr, const std::u16string& AMStr,
                   const std::u16string& PMStr, char16_t DecimalChar, const std::u16string& TrueStr,
                   const std::u16string& FalseStr, bool IncludeHeaders, int32_t MaxRows);

  // --- publishing and update files (zqblocaldbpublish.cpp) ---
  // PUBLISH / UNPUBLISH DATABASE over the named tables (all when none):
  // 1302 / 1303 for a session-temporary table or (publish) a table without
  // a primary key, before any table changes; tables already in the asked
  // state are skipped. True when they return.
  bool Publish(const TZQBStringsArray& TablesToPublish, int32_t PublishBy);
  bool Unpublish(const TZQBStringsArray& TablesToUnpublish);
  // SAVE UPDATES: the change records of the named published tables into the
  // update file UpdatesName + update extension of the store (written under
  // ".Tmp", made durable and renamed; only then are the records removed
  // when RemoveUpdates). False only when the user stopped the progress.
  bool SaveUpdates(const std::u16string& UpdatesName, const std::u16string& StoreName,
                   const TZQBStringsArray& TablesToSave, bool RemoveUpdates,
                   const std::u16string& UpdatesDescription, int32_t UpdatesCompression,
                   bool OnlyIfNotEmpty);
  // LOAD UPDATES: the file's records of the named tables applied in time
  // stamp order inside one transaction (a stop commits what was applied, a
  // failure rolls back). LoadOptions: bits of TZQBLoadUpdatesOption.
  bool LoadUpdates(const std::u16string& UpdatesName, const std::u16string& StoreName,
                   const TZQBStringsArray& TablesToLoad, int32_t LoadOptions);
  // One row per change record into TableToUse (the catalogue's updates
  // table layout); both require Maintain on the database.
  void LoadUpdatesIntoTable(const std::u16string& UpdatesName, const std::u16string& StoreName,
                            const TZQBStringsArray& TablesToLoad, TZQBBaseTable* TableToUse);
  void LoadPublishedUpdatesIntoTable(const TZQBStringsArray& TablesToLoad,
                                     TZQBBaseTable* TableToUse);
  [[noreturn]] void RaisePublishError(const std::u16string& Message);
  [[noreturn]] void RaiseUnpublishError(const std::u16string& Message);
  // PUBLISH (Publish) or UNPUBLISH of the named tables: the checks, then
  // each table not yet in the asked state switched inside one catalogue
  // update.
  bool SwitchPublishedTables(const TZQBStringsArray& Tables, bool Publish, int32_t PublishBy);

  // --- drop, rename, trace data and privileges (zqblocaldbops.cpp) ---
  // DROP DATABASE's removal of the files (nothing with KeepContents or
  // without a folder): under the exclusive database lock (300 while another
  // session uses it: nothing changes), once the catalogue's backup copy is
  // written (a failure there changes nothing), every table's files, the
  // views and routines, then the catalogue, lock file, journal and folder.
  // A table whose files cannot all be deleted stops the drop: the catalogue
  // is written with the tables that remain, so that the database still
  // opens and a second drop finishes it.
  void Drop(bool KeepContents);
  // The database object takes NewName under the exclusive database lock
  // (300 while another session uses it); files and folder stay as they are.
  // Nothing when the folder does not exist.
  void Rename(const std::u16string& NewName);
  // "Database Objects", the prepared scripts, procedures and statements and
  // the cursors, "Temporary Views/Tables" and the temporary views and
  // tables, each piece after the first preceded by an empty line. Reads the
  // in-memory state only.
  std::u16string GetTraceData();
  // GRANT / REVOKE of a privilege (11: all of the object's) on a table,
  // view, procedure or function to a user or role: administrators only,
  // inside the configuration's read bracket and one catalogue update.
  void GrantPrivilege(const std::u16string& AuthorizationName, const std::u16string& ObjectName,
                      TZQBPrivilegedCatalogObjectType ObjectType, int32_t PrivilegeToGrant);
  void RevokePrivilege(const std::u16string& AuthorizationName, const std::u16string& ObjectName,
                       TZQBPrivilegedCatalogObjectType ObjectType, int32_t PrivilegeToRevoke);

  // --- comparison and migration (zqblocaldbcompare.cpp) ---
  // COMPARE DATABASE: the default schema's SchemaDifference turns this
  // database's objects into the target's (new, altered and dropped objects
  // with their SQL, statements ending with StatementTerminator); the
  // Information table "SchemaDifference" shows it at its next read. Both
  // databases are opened shared for the comparison. True when it returns.
  bool Compare(TZQBLocalDatabaseManager* TargetDatabaseManager, char16_t StatementTerminator);
  // MIGRATE DATABASE FROM the migrator: its module's CREATE statements and,
  // with MigrateData, its rows (defaults and generated values off, in batch
  // updates) run here as the current user, from StartTableName on (all when
  // empty). Parameters: the USING clause (each argument an assignment, the
  // parameter's name on the left, the value expression on the right) or nil.
  // A stopped or failed migration keeps what it made.
  void Migrate(const std::u16string& MigratorName, TZQBExprToken* Parameters, bool MigrateData,
               const std::u16string& StartTableName);
  // Prepares SQL as one statement and executes it; the statement manager is
  // freed also when it fails.
  void ExecuteSQL(const std::u16string& SQL);

  // --- table alteration (zqblocaldbalter.cpp) ---
  // ALTER TABLE: the existing definition with the catalogue in its update
  // bracket. The caller builds the new definition as a temporary copy of it
  // (its alter state says what must be rebuilt), then EndAlterTable carries
  // the change out: the new files are filled by the table manager and take
  // the table's file names, the old ones moving to their backup copies and
  // back again on any failure; the existing object takes the new definition
  // and the catalogue is written. CancelAlterTable abandons it. Either way
  // NewTable is freed and cleared.
  TZQBBaseTable* BeginAlterTable(const std::u16string& ExistingTableName);
  void EndAlterTable(TZQBBaseTable* ExistingTable, TZQBBaseTable*& NewTable);
  void CancelAlterTable(TZQBBaseTable* ExistingTable, TZQBBaseTable*& NewTable);

  // --- views, indexes, triggers, functions and procedures (zqblocaldbschema.cpp) ---
  // Each change runs in one catalogue update bracket: Begin... answers the
  // object to fill in or change, End... writes it, Cancel... gives it up
  // (a new object in no list is freed; the stored catalogue is reread). A
  // session-temporary object never writes the catalogue file.
  TZQBView* BeginCreateView(const std::u16string& NewViewName);
  void EndCreateView(TZQBView* NewView);
  void CancelCreateView(TZQBView* NewView);
  TZQBView* BeginAlterView(const std::u16string& ExistingViewName);
  void EndAlterView(TZQBView* ExistingView);
  void CancelAlterView(TZQBView* ExistingView);
  void DropView(const std::u16string& ViewName);
  void RenameView(const std::u16string& ExistingViewName, const std::u16string& NewViewName);
  // The catalogue's handlers of session-temporary views: an added one only
  // marks "TemporaryViews" for rebuilding; one still open is kept.
  void AddTemporaryView(TZQBView* NewView);
  void RemoveTemporaryView(TZQBView*& ExistingView);
  // Every session-temporary view, last first (Close calls it).
  void DropAllTemporaryViews();

  // BackupFile keeps the table's previous index file as its backup copy.
  TZQBIndex* BeginCreateIndex(const std::u16string& TableName, TZQBVirtualTable*& ExistingTable,
                              const std::u16string& NewIndexName);
  void EndCreateIndex(TZQBVirtualTable* ExistingTable, TZQBIndex* NewIndex, bool BackupFile);
  void CancelCreateIndex(TZQBVirtualTable* ExistingTable, TZQBIndex* NewIndex);
  TZQBIndex* BeginAlterIndex(const std::u16string& TableName, TZQBVirtualTable*& ExistingTable,
                             const std::u16string& ExistingIndexName);
  // NewIndex, the altered definition, is merged into ExistingIndex and
  // freed (cleared).
  void EndAlterIndex(TZQBVirtualTable* ExistingTable, TZQBIndex* ExistingIndex,
                     TZQBIndex*& NewIndex, bool BackupFile);
  void CancelAlterIndex(TZQBVirtualTable* ExistingTable, TZQBIndex* ExistingIndex,
                        TZQBIndex*& NewIndex);
  void DropIndex(const std::u16string& TableName, const std::u16string& IndexName,
                 bool BackupFile);
  void RenameIndex(const std::u16string& TableName, const std::u16string& ExistingIndexName,
                   const std::u16string& NewIndexName);

  // A trigger's Position with PositionChanged places it: first below 0,
  // appended at or past the count.
  TZQBTrigger* BeginCreateTrigger(const std::u16string& TableName, TZQBBaseTable*& ExistingTable,
                                  const std::u16string& NewTriggerName);
  void EndCreateTrigger(TZQBBaseTable* ExistingTable, TZQBTrigger* NewTrigger);
  void CancelCreateTrigger(TZQBBaseTable* ExistingTable, TZQBTrigger* NewTrigger);
  TZQBTrigger* BeginAlterTrigger(const std::u16string& TableName, TZQBBaseTable*& ExistingTable,
                                 const std::u16string& ExistingTriggerName);
  void EndAlterTrigger(TZQBBaseTable* ExistingTable, TZQBTrigger* ExistingTrigger);
  void CancelAlterTrigger(TZQBBaseTable* ExistingTable, TZQBTrigger* ExistingTrigger);
  void DropTrigger(const std::u16string& TableName, const std::u16string& TriggerName);
  void RenameTrigger(const std::u16string& TableName, const std::u16string& ExistingTriggerName,
                     const std::u16string& NewTriggerName);
  // In this session's copy of the catalogue only (a reread brings back the
  // stored states); allowed on a read-only database and in a transaction.
  void EnableTrigger(const std::u16string& TableName, const std::u16string& TriggerName);
  void EnableTriggers(const std::u16string& TableName);
  void DisableTrigger(const std::u16string& TableName, const std::u16string& TriggerName);
  void DisableTriggers(const std::u16string& TableName);
  void EnableDefaults(const std::u16string& TableName);
  void DisableDefaults(const std::u16string& TableName);
  void EnableGenerated(const std::u16string& TableName);
  void DisableGenerated(const std::u16string& TableName);

  TZQBFunction* BeginCreateFunction(const std::u16string& NewFunctionName);
  void EndCreateFunction(TZQBFunction* NewFunction);
  void CancelCreateFunction(TZQBFunction* NewFunction);
  TZQBFunction* BeginAlterFunction(const std::u16string& ExistingFunctionName);
  void EndAlterFunction(TZQBFunction* ExistingFunction);
  void CancelAlterFunction(TZQBFunction* ExistingFunction);
  void DropFunction(const std::u16string& FunctionName);
  // Objects that refer to the routine follow its new name in the same write.
  void RenameFunction(const std::u16string& ExistingFunctionName,
                      const std::u16string& NewFunctionName);
  TZQBProcedure* BeginCreateProcedure(const std::u16string& NewProcedureName);
  void EndCreateProcedure(TZQBProcedure* NewProcedure);
  void CancelCreateProcedure(TZQBProcedure* NewProcedure);
  TZQBProcedure* BeginAlterProcedure(const std::u16string& ExistingProcedureName);
  void EndAlterProcedure(TZQBProcedure* ExistingProcedure);
  void CancelAlterProcedure(TZQBProcedure* ExistingProcedure);
  void DropProcedure(const std::u16string& ProcedureName);
  void RenameProcedure(const std::u16string& ExistingProcedureName,
                       const std::u16string& NewProcedureName);

  // ---- the table managers' owner (TZQBTableManagerOwner) ----
  TZQBLockManager& DatabaseLockManager() override;
  void RequirePrivilege(TZQBPrivilegedSchemaObject* Object, int32_t Privilege,
                        const std::u16string& OperationText) override;
  bool SetProgress(int32_t PercentDone) override;
  void StatusMessage(const std::u16string& Msg) override;
  void LogMessage(const std::u16string& Msg) override;
  TZQBFileManager& DatabaseFileManager() override;
  TZQBFileManager& ConfigurationFileManager() override;
  TZQBEngineManagerSettings& EngineSettings() override;
  std::u16string DatabaseName() override;
  std::u16string DatabasePath() override;
  bool DatabaseSessionIsolated() override;
  void SetTimeStamp(int64_t Value) override;
  int64_t GetNextTimeStamp() override;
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
  void LogEvent(int32_t EventCategory, int32_t EventFunctionCode, int32_t EventErrorCode,
                const std::u16string& EventDescription) override;
  void LogException(const std::exception& E, int32_t FunctionCode) override;
  void ReportVerifyStatus(int32_t Phase, const std::u16string& Detail) override;
  void StartProgress() override;
  void EndProgress() override;
  bool CheckProgressInterval(int32_t PercentDone) override;
  void PushCurrentUser() override;
  void SetCurrentUser(TZQBUser* User) override;
  void PopCurrentUser() override;
  TZQBUser* SystemUser() override;
  TZQBExprEvaluator& Evaluator() override;
  void PushContext(const TZQBEvaluatorContext& Context) override;
  void PopContext() override;
  TZQBEvaluatorContext* CurrentContext() override;
  bool EvaluateTriggerCondition(TZQBTrigger* Trigger, TZQBRowValues* OldRowValues,
                                TZQBRowValues* NewRowValues) override;
  void ExecuteTriggerBody(TZQBTrigger* Trigger, TZQBRowValues* OldRowValues,
                          TZQBRowValues* NewRowValues) override;
  std::unique_ptr<TZQBCursor> CreateLocalCursor(TZQBVirtualTableManager* Manager,
                                                const std::u16string& CursorName, bool ReadOnly,
                                                bool Exclusive, int32_t ActiveIndex) override;
  TZQBTableManager* GetTableManager(TZQBBaseTable* Table) override;
  bool InTransaction() override;
  // The savepoints of the statements inside this database's transaction.
  TZQBStatementSavepoints* StatementSavepoints() override { return FStatementSavepoints.get(); }
  // The session's (cached updates of the cursors on this database).
  TZQBCursorCachedUpdatesManager* GetCachedUpdatesManager() override {
    return FSessionManager->GetCachedUpdatesManager();
  }
  // ---- the pools' (TZQBManagerPoolOwner) ----
  std::unique_ptr<TZQBViewQueryManager> CreateViewQueryManager(
      TZQBViewManager* ViewManager) override;
  std::unique_ptr<TZQBTableManager> CreateQueryResultTableManager(TZQBBaseTable* Table) override;
  // ---- the lock and catalogue files' (TZQBDatabaseFileOwner) ----
  bool InMemory() override;
  bool SessionIsolation() override;
  bool EncryptedCatalog() override;
  bool SystemObject() override;
  bool Temporary() override;
  void DropCachedManagers() override;

 private:
  // Step 7 of Close: the catalogue and lock files closed (an isolated
  // in-memory database's lock file dropped), the count cleared.
  void CloseFiles();
  // The engine settings keep the configuration in memory without session
  // isolation: the lock file keeps no session slot of its own.
  bool SharedMemoryConfiguration();
  std::u16string TypeName() const;
  std::u16string Name() const;

  TZQBLocalDatabaseSession* FSessionManager;  // not owned
  TZQBDatabaseContainer* FDatabase;           // the configuration's
  std::unique_ptr<TZQBCatalog> FCatalog;
  int32_t FUseCount = 0;
  bool FClosing = false;
  bool FResetting = false;
  bool FCreateSchemaInformation = false;
  std::unique_ptr<TZQBDatabaseLockManager> FLockManager;
  std::unique_ptr<TZQBCatalogManager> FCatalogManager;
  TZQBFileManager* FFileManager;  // not owned
  // Outlives the table managers, which leave it when they close.
  std::unique_ptr<TZQBStatementSavepoints> FStatementSavepoints;
  std::unique_ptr<TZQBTableManagers> FTableManagers;
  std::unique_ptr<TZQBViewManagers> FViewManagers;
  std::unique_ptr<TZQBRoutineManagers> FRoutineManagers;
  // The tables' journal, held from the first table opened until the
  // database closes (or before its files are renamed or dropped): a
  // statement that closes its tables leaves it open, so that it is not
  // checkpointed (every table file and the journal flushed) after each one.
  std::shared_ptr<TZQBJournal> FHeldJournal;
  void HoldJournal(TZQBSchemaObjectManager* Manager);
  // GetDatabasePath's last answer for a relative entry path, with the two
  // texts it was made of (every table file's folder asks for it): made
  // again whenever either differs.
  std::mutex FDatabasePathGuard;
  std::u16string FDatabasePathEntry;
  std::u16string FDatabasePathConfig;
  std::u16string FDatabasePathMade;
  bool FInformationSchemaCreated = false;
  TZQBTableManager* FInformationTableManager = nullptr;  // the one being filled
  TZQBBaseTable* FLastCreatedTable = nullptr;
  TZQBTransactionLockHook FTransactionLockHook;
  // Caches of prepared statements and procedures (zqblocaldbopen.cpp).
  std::unique_ptr<TZQBCachedStatementManagers> FCachedStatementManagers;
  int64_t FCachedStatementHits = 0;
  int64_t FCachedStatementMisses = 0;
  std::unique_ptr<TZQBCachedProcedureManagers> FCachedProcedureManagers;
  int64_t FCachedProcedureHits = 0;
  int64_t FCachedProcedureMisses = 0;
  // The operation text with the PASSWORD operands of Text masked.
  std::u16string SafeOperationText(const char16_t* Operation, const std::u16string& Text);
  // Creates the caches the session's settings ask for (not for a system
  // database); the constructor calls it.
  void CreateCaches();

  // Definition changes of views and routines (zqblocaldbschema.cpp): their
  // list, session-temporary list (views), manager pool and texts.
  struct TZQBSchemaObjectKind {
    TZQBPrivilegedCatalogObjects* List;
    TZQBPrivilegedCatalogObjects* TemporaryList;
    TZQBSchemaObjectManagers* Managers;
    std::u16string_view CreateText, AlterText, DropText, RenameText;
    bool Routine;
    const char16_t* InformationTable;  // of the session-temporary objects
  };
  TZQBSchemaObjectKind ViewKind() const;
  TZQBSchemaObjectKind FunctionKind() const;
  TZQBSchemaObjectKind ProcedureKind() const;
  TZQBPrivilegedSchemaObject* BeginCreateSchemaObject(const TZQBSchemaObjectKind& Kind,
                                                      const std::u16string& Name);
  void EndCreateSchemaObject(const TZQBSchemaObjectKind& Kind, TZQBPrivilegedSchemaObject* Object);
  void CancelCreateSchemaObject(const TZQBSchemaObjectKind& Kind, TZQBPrivilegedSchemaObject* Object);
  TZQBPrivilegedSchemaObject* BeginAlterSchemaObject(const TZQBSchemaObjectKind& Kind,
                                                     const std::u16string& Name);
  void EndAlterSchemaObject(const TZQBSchemaObjectKind& Kind, TZQBPrivilegedSchemaObject* Object);
  // Locked: the object whose manager holds the exclusive lock; Reported:
  // the one told of the failure (either may be nil).
  void CancelAlterSchemaObject(const TZQBSchemaObjectKind& Kind, TZQBPrivilegedSchemaObject* Locked,
                               TZQBPrivilegedSchemaObject* Reported);
  // The object of a drop or rename: this session's own one (List its
  // temporary list, the bracket given up: Updating false) or a stored one
  // the user sees (List the kind's list); not found: 401.
  TZQBPrivilegedSchemaObject* FindChangedSchemaObject(const TZQBSchemaObjectKind& Kind,
                                                      const std::u16string& Name,
                                                      TZQBPrivilegedCatalogObjects*& List,
                                                      bool& Updating);
  void DropSchemaObject(const TZQBSchemaObjectKind& Kind, const std::u16string& Name);
  void RenameSchemaObject(const TZQBSchemaObjectKind& Kind, const std::u16string& OldName,
                          const std::u16string& NewName);
  void MarkInformationTableNotLoaded(const std::u16string& Name);
  // The table of an index change; a temporary one gives the bracket up
  // (Updating false).
  TZQBVirtualTable* FindIndexTable(const std::u16string& TableName, bool& Updating);
  TZQBTableManager* OpenIndexTableManager(TZQBVirtualTable* Table);
  void FinishIndexChange(TZQBVirtualTable* Table, TZQBIndex* Index, TZQBTableManager* Manager,
                         bool Updating, bool BackupFile);
  TZQBBaseTable* BeginTriggerChange(const std::u16string& Text, const std::u16string& TableName);
  void SwitchTableSetting(const std::u16string& Text, const std::u16string& TableName,
                          const std::function<void(TZQBBaseTable*)>& Change);
  void SwitchTrigger(const std::u16string& Text, const std::u16string& TableName,
                     const std::u16string& TriggerName, bool Enabled);
  void SwitchColumnValues(const std::u16string& Text, const std::u16string& TableName,
                          bool Defaults, bool Enabled);
  // An index change runs inside the catalogue bracket (false for the
  // indexes of temporary tables).
  bool FIndexUpdating = false;
  // A migration runs its statements here (zqblocaldbcompare.cpp).
  friend class TZQBLocalMigration;
  // Grants and revokes on catalogue objects (zqblocaldbops.cpp).
  void ChangePrivilege(bool Grant, const std::u16string& AuthorizationName,
                       const std::u16string& ObjectName, TZQBPrivilegedCatalogObjectType ObjectType,
                       int32_t Privilege);
  // Backup and restore (zqblocaldbbackup.cpp).
  TZQBStringsArray FRestoredTables;
  std::u16string RestoreMarkFileName();
};
