// Virtual table manager: the common manager of an open table or view. It is
// the only entry for inserting, updating and deleting one row: it checks that
// the table is writable and that the user holds the privilege, locks and
// re-checks the row according to the session's row-locking protocol, fires
// the table's BEFORE, AFTER and ERROR triggers around the physical write
// (the subclasses': tables in zqbtablemgr.h, views in zqbviewmgr.h) and lets
// ERROR triggers retry or swallow a failure.
//
// A row operation nests: a trigger body may change rows of the same table.
// Each level keeps its own trigger state (the OLD row image), pushed on a
// stack, so the OLD values of an outer operation survive an inner one.
//
//   Insert:  CheckReadOnly, CheckPrivilege(1)
//            repeat while an ERROR trigger asks for a retry:
//              BEFORE triggers -> InsertTableRow -> AFTER triggers
//              an engine failure goes to the ERROR triggers; one that ran
//              drops the failure (stop on abort, retry on retry)
//   Update:  as Insert with CheckPrivilege(2), after locking (optimistic) or
//            re-checking (pessimistic) the cached row; trigger state pushed
//   Delete:  as Update with CheckPrivilege(3); the row is always locked and
//            checked for modification
//
// Trigger bodies run as the table's owner (system tables as the System
// user), never as the user who changes the row.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/zqbcatalogtriggers.h"
#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqblockable.h"
#include "engine/foundation/zqbcommon.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqblists.h"
#include "engine/local/tables/zqbschemaobjmgr.h"
#include "engine/services/zqbsessionmgr.h"

class EZQBException;
class TZQBBaseTable;
class TZQBBlobManager;
class TZQBColumns;
class TZQBCompressionManager;
class TZQBCursor;
class TZQBCursorCachedUpdatesManager;
class TZQBEngineManagerSettings;
class TZQBExprEvaluator;
class TZQBExprToken;
class TZQBFileManager;
class TZQBIndexManager;
class TZQBIndexes;
class TZQBMemoryStream;
class TZQBPublishedUpdatesManager;
class TZQBRowValues;
class TZQBRowsetManager;
class TZQBRowsetRow;
class TZQBRowsetRowValues;
class TZQBTableManager;
class TZQBStatementSavepoints;
class TZQBTrigger;
class TZQBUser;
class TZQBVirtualTable;
class TZQBVirtualTableManager;

// Row operations, as triggers and constraint checks see them.
enum TZQBTableOperation : int32_t {
  toInsertRow = 0,
  toUpdateRow = 1,
  toDeleteRow = 2,
  toLoadRow = 3,
  toVerifyRow = 4
};

// The session's row-locking protocol (TZQBRowLockProtocol, the abstract
// session's): pessimistic locks a row when editing begins (Update only
// re-checks it), optimistic locks it for the write only.

// Function code of a logged trigger failure ("Execute Trigger").
inline constexpr int32_t ZQBExecuteTriggerFunctionCode = 153;

// Error codes and texts of the row operations.
inline constexpr int32_t ZQBReadOnlyErrorCode = 403;
inline constexpr int32_t ZQBLockRowErrorCode = 1005;
inline constexpr int32_t ZQBUnlockRowErrorCode = 1006;
inline constexpr int32_t ZQBRowModifiedErrorCode = 1008;
inline constexpr int32_t ZQBRowNotVisibleErrorCode = 1010;
inline constexpr int32_t ZQBRowCorruptedErrorCode = 1012;
inline constexpr std::u16string_view ZQBReadOnlyText =
    u"The %s %s is read-only and this operation cannot be performed (%s)";
inline constexpr std::u16string_view ZQBLockRowText = u"Cannot lock the row in the %s %s";
inline constexpr std::u16string_view ZQBUnlockRowText = u"Cannot unlock the row in the %s %s";
inline constexpr std::u16string_view ZQBRowModifiedText =
    u"The row has been modified since last cached for the %s %s";
inline constexpr std::u16string_view ZQBRowCorruptedText =
    u"The row has been corrupted since last cached for the %s %s";
inline constexpr std::u16string_view ZQBRowNotVisibleText =
    u"The row is no longer visible in the %s %s";

// Raised by an operation whose body is not part of this build yet.
[[noreturn]] void ZQBRaiseNotBuilt(const char* Operation);
// Ends a raiser whose overridable raise returned after all.
[[noreturn]] void ZQBRaiserReturned();

// ---- Evaluator context -------------------------------------------------------------
// What a piece of work evaluated by the session's evaluator sees and changes:
// the database it runs in, its callbacks and flags, and, for table managers,
// the table, the row whose columns its column references read and, inside a
// trigger body, the operation, the failure an ERROR trigger handles and the
// flags the body sets (retry the operation, abort it). The evaluator installs
// a copy with PushContext and reinstates the previous one with PopContext, so
// the owner's own context never changes (engine/local/evaluator/README.md,
// Contexts). It references managers, tables and rows; it owns nothing but
// its copy of the caught exception.

// The debugger's request to the evaluating thread; the evaluator itself only
// tells esStop from the others.
enum TZQBEvaluationState : uint8_t { esRun = 0, esStepOver = 1, esStepInto = 2, esStop = 3 };

// The evaluation state as one byte that another thread (the script
// debugger's stop request) may write while the evaluating thread reads it.
class TZQBEvaluationStateField {
 public:
  TZQBEvaluationStateField(TZQBEvaluationState Value = esRun) : FValue(Value) {}
  TZQBEvaluationStateField(const TZQBEvaluationStateField& Other) : FValue(Other.Load()) {}
  TZQBEvaluationStateField& operator=(const TZQBEvaluationStateField& Other) {
    FValue.store(Other.Load(), std::memory_order_relaxed);
    return *this;
  }
  TZQBEvaluationStateField& operator=(TZQBEvaluationState Value) {
    FValue.store(Value, std::memory_order_relaxed);
    return *this;
  }
  operator TZQBEvaluationState() const { return Load(); }

 private:
  TZQBEvaluationState Load() const {
    return static_cast<TZQBEvaluationState>(FValue.load(std::memory_order_relaxed));
  }
  std::atomic<uint8_t> FValue;
};

// The context's own copy of a caught engine exception: it stays readable
// after the handler that caught it has ended and the original is gone.
// Assigning a pointer copies the exception (nullptr clears the copy).
class TZQBCaughtException {
 public:
  TZQBCaughtException() = default;
  TZQBCaughtException(const EZQBException* Exception) { *this = Exception; }
  TZQBCaughtException& operator=(const EZQBException* Exception) {
    if (Exception != nullptr)
      FException.emplace(*Exception);
    else
      FException.reset();
    return *this;
  }
  const EZQBException* get() const { return FException ? &*FException : nullptr; }
  const EZQBException* operator->() const { return get(); }
  explicit operator bool() const { return FException.has_value(); }
  friend bool operator==(const TZQBCaughtException& A, std::nullptr_t) {
    return !A.FException.has_value();
  }

 private:
  std::optional<EZQBException> FException;
};

class TZQBLocalDatabaseManager;

using TZQBUserStatusMessageEvent =
    std::function<void(const std::u16string& StatusMessage, bool UserStatus)>;
// Exception: the raised exception, or nullptr before the statement runs.
using TZQBEvaluatorNotificationEvent =
    std::function<void(TZQBExprToken* Token, const std::exception* Exception)>;

class TZQBEvaluatorContext {
 public:
  // Every field; the same as the copy assignment.
  void Assign(const TZQBEvaluatorContext& ContextToAssign) { *this = ContextToAssign; }
  // Every field but the four handlers (a context whose handlers are
  // copies of ContextToAssign's already takes the rest without copying
  // them again). A field added to the context is added here too.
  void AssignState(const TZQBEvaluatorContext& ContextToAssign) {
    Aborted = ContextToAssign.Aborted;
    StatementResult = ContextToAssign.StatementResult;
    EvaluationState = ContextToAssign.EvaluationState;
    NotifyExceptions = ContextToAssign.NotifyExceptions;
    CurException = ContextToAssign.CurException.get();
    RetryAfterException = ContextToAssign.RetryAfterException;
    LoadingUpdates = ContextToAssign.LoadingUpdates;
    FoundErrors = ContextToAssign.FoundErrors;
    OperationType = ContextToAssign.OperationType;
    CurrentTable = ContextToAssign.CurrentTable;
    CurrentRowValues = ContextToAssign.CurrentRowValues;
    ResultRowValues = ContextToAssign.ResultRowValues;
    Manager = ContextToAssign.Manager;
    FDatabaseManager = ContextToAssign.FDatabaseManager;
    FCurrentDatabaseManager = ContextToAssign.FCurrentDatabaseManager;
  }

  TZQBLocalDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
  TZQBLocalDatabaseManager* CurrentDatabaseManager() const { return FCurrentDatabaseManager; }
  // Both the database and the current database.
  void SetDatabaseManager(TZQBLocalDatabaseManager* Manager) {
    FDatabaseManager = Manager;
    FCurrentDatabaseManager = Manager;
  }
  void SetCurrentDatabaseManager(TZQBLocalDatabaseManager* Manager) {
    FCurrentDatabaseManager = Manager;
  }
  // Closes a current database other than the context's own (Close(False))
  // and makes the context's own current again, also when closing raises
  // (defined with the evaluator, engine/local/evaluator).
  void ResetCurrentDatabase();

  TZQBProgressEvent OnProgress;
  TZQBUserStatusMessageEvent OnStatusMessage;
  TZQBLogMessageEvent OnLogMessage;
  TZQBEvaluatorNotificationEvent OnNotification;
  bool Aborted = false;
  bool StatementResult = false;
  TZQBEvaluationStateField EvaluationState;
  bool NotifyExceptions = false;
  TZQBCaughtException CurException;
  bool RetryAfterException = false;
  bool LoadingUpdates = false;
  bool FoundErrors = false;
  TZQBTableOperation OperationType = toInsertRow;
  TZQBVirtualTable* CurrentTable = nullptr;
  TZQBRowValues* CurrentRowValues = nullptr;
  TZQBRowValues* ResultRowValues = nullptr;
  // The manager whose progress, status and log messages the context's
  // evaluation reports (ContextProgress and the others).
  TZQBSchemaObjectManager* Manager = nullptr;

 private:
  TZQBLocalDatabaseManager* FDatabaseManager = nullptr;
  TZQBLocalDatabaseManager* FCurrentDatabaseManager = nullptr;
};

// ---- What a table manager asks of its open database and session -------------------
// The local database manager implements it (with the session it belongs
// to); tests use a small double.
class TZQBTableManagerOwner : public TZQBSchemaObjectManagerOwner {
 public:
  // -- Files
  // The database's own file manager (tables of the Default schema).
  virtual TZQBFileManager& DatabaseFileManager() = 0;
  // The engine manager's file manager for the Configuration database
  // (tables of the Information schema).
  virtual TZQBFileManager& ConfigurationFileManager() = 0;
  virtual TZQBEngineManagerSettings& EngineSettings() = 0;
  virtual std::u16string DatabaseName() = 0;
  virtual std::u16string DatabasePath() = 0;
  virtual bool DatabaseSessionIsolated() = 0;
  // The engine's SetTimeStamp: raises the engine's last time stamp to Value.
  virtual void SetTimeStamp(int64_t Value) = 0;

  // -- Session settings and facts
  virtual int32_t CharacterSet() = 0;
  virtual bool KeepTablesOpen() = 0;
  virtual int32_t RowLockRetries() = 0;  // default 15
  virtual int32_t RowLockWait() = 0;     // milliseconds, default 100
  virtual TZQBRowLockProtocol RowLockProtocol() = 0;
  virtual bool DetectRowChanges() = 0;
  virtual bool FlushWrites() = 0;
  virtual std::u16string SessionProcessName() = 0;
  virtual int32_t SessionHandle() = 0;
  virtual std::u16string SessionName() = 0;
  // The session's effective user name (tables built per user).
  virtual std::u16string GetEffectiveUserName() = 0;
  // The session's compression manager (BLOB values, change records, backups).
  virtual TZQBCompressionManager& CompressionManager() = 0;
  // Sleeps the session's thread (row lock waits).
  virtual void Sleep(int32_t Milliseconds) = 0;

  // -- Session services
  // LogEvent (category 0 information, 1 warning, 2 error).
  virtual void LogEvent(int32_t EventCategory, int32_t EventFunctionCode, int32_t EventErrorCode,
                        const std::u16string& EventDescription) = 0;
  // Logs a failure of the operation FunctionCode names before it travels on.
  virtual void LogException(const std::exception& E, int32_t FunctionCode) = 0;
  virtual void ReportVerifyStatus(int32_t Phase, const std::u16string& Detail) = 0;
  virtual void StartProgress() = 0;
  virtual void EndProgress() = 0;
  // False when the user asked to stop.
  virtual bool CheckProgressInterval(int32_t PercentDone) = 0;

  // -- Current user
  virtual void PushCurrentUser() = 0;
  virtual void SetCurrentUser(TZQBUser* User) = 0;
  virtual void PopCurrentUser() = 0;
  // The configuration's System user.
  virtual TZQBUser* SystemUser() = 0;

  // -- Evaluator
  // The session's evaluator and its context stack.
  virtual TZQBExprEvaluator& Evaluator() = 0;
  virtual void PushContext(const TZQBEvaluatorContext& Context) = 0;
  virtual void PopContext() = 0;
  // The context installed last (nullptr when none).
  virtual TZQBEvaluatorContext* CurrentContext() = 0;
  // Trigger WHEN conditions and bodies, in the context installed last, with
  // OldRowValues and NewRowValues bound to the body's OLD and NEW rows (either
  // may be nullptr); the previous bindings come back afterwards.
  virtual bool EvaluateTriggerCondition(TZQBTrigger* Trigger, TZQBRowValues* OldRowValues,
                                        TZQBRowValues* NewRowValues) = 0;
  virtual void ExecuteTriggerBody(TZQBTrigger* Trigger, TZQBRowValues* OldRowValues,
                                  TZQBRowValues* NewRowValues) = 0;
  // A cursor over the table (the statement layer's); nullptr while none is
  // available. ActiveIndex: -1 for row order, else the index number.
  virtual std::unique_ptr<TZQBCursor> CreateLocalCursor(TZQBVirtualTableManager* Manager,
                                                        const std::u16string& CursorName,
                                                        bool ReadOnly, bool Exclusive,
                                                        int32_t ActiveIndex) {
    (void)Manager, (void)CursorName, (void)ReadOnly, (void)Exclusive, (void)ActiveIndex;
    return nullptr;
  }

  // -- Other objects of the database
  // The manager of another table of the same database from the table pool
  // (created when it has none yet).
  virtual TZQBTableManager* GetTableManager(TZQBBaseTable* Table) = 0;
  // The database is inside a transaction.
  virtual bool InTransaction() = 0;
  // The statement savepoints of the database's transaction (nullptr: none).
  virtual TZQBStatementSavepoints* StatementSavepoints() { return nullptr; }
  // The engine's next time stamp (every change record carries one); the engine
  // manager gives it, so the database manager must answer it.
  virtual int64_t GetNextTimeStamp() { ZQBRaiseNotBuilt("GetNextTimeStamp"); }
  // Error 1304 "Error saving updates for the %s %s (%s)": "database", the
  // database's name and Message (zqbtablemgrlog.cpp).
  [[noreturn]] void RaiseSaveUpdatesError(const std::u16string& Message);
  // The table is of the Default schema of the Configuration database (rows
  // the session builds) or of this database's Information schema.
  virtual bool IsConfigurationTable(TZQBBaseTable* Table) { return (void)Table, false; }
  virtual bool IsInformationTable(TZQBBaseTable* Table) { return (void)Table, false; }
  // The session rebuilds the rows of a Configuration or Information table;
  // BringUpToDate reloads the configuration (or catalogue) it is built from.
  virtual void BringTableSourceUpToDate(TZQBBaseTable* Table) { (void)Table; }
  virtual void LoadTableRows(TZQBBaseTable* Table) { (void)Table; }
  // The database manager's error 1305 "Error loading the updates for the %s
  // %s (%s)" (database type name and name, Message).
  [[noreturn]] virtual void RaiseLoadUpdatesError(const std::u16string& Message);

  // -- Cached updates
  // The session's cached-updates manager, made at its first use (nullptr: the
  // session caches no updates).
  virtual TZQBCursorCachedUpdatesManager* GetCachedUpdatesManager() { return nullptr; }
};

// ---- Trigger state -----------------------------------------------------------------
// The row images of one level of trigger execution.
class TZQBTriggerState : public TZQBBaseObject {
 public:
  explicit TZQBTriggerState(TZQBVirtualTableManager* Owner);
  ~TZQBTriggerState() override;
  TZQBTriggerState(const TZQBTriggerState&) = delete;
  TZQBTriggerState& operator=(const TZQBTriggerState&) = delete;

  TZQBVirtualTableManager* VirtualTableManager() const { return FVirtualTableManager; }
  TZQBRowsetRow* OldRow() const { return FOldRow.get(); }
  TZQBRowsetRowValues* OldRowValues() const { return FOldRowValues.get(); }
  TZQBRowsetRow* TriggerRow() const { return FTriggerRow; }
  TZQBRowsetRowValues* TriggerRowValues() const { return FTriggerRowValues.get(); }

  // Fills the OLD image from stored row ExistingRowNumber: only the columns
  // some trigger references as OLD (a computed one through the columns it
  // references). The stored row goes back to the cache also on a failure.
  void Initialize(int32_t ExistingRowNumber);

 private:
  TZQBVirtualTableManager* FVirtualTableManager;
  std::unique_ptr<TZQBRowsetRow> FOldRow;
  std::unique_ptr<TZQBRowsetRowValues> FOldRowValues;
  TZQBRowsetRow* FTriggerRow = nullptr;  // borrowed from the cache while initialising
  std::unique_ptr<TZQBRowsetRowValues> FTriggerRowValues;
};

// ---- Virtual table manager ---------------------------------------------------------
class TZQBVirtualTableManager : public TZQBSchemaObjectManager {
 public:
  TZQBVirtualTableManager(TZQBTableManagerOwner* OwnerDatabaseManager,
                          TZQBPrivilegedSchemaObject* SchemaObjectToManage);
  ~TZQBVirtualTableManager() override;
  TZQBVirtualTableManager(const TZQBVirtualTableManager&) = delete;
  TZQBVirtualTableManager& operator=(const TZQBVirtualTableManager&) = delete;

  TZQBTableManagerOwner* Owner() const { return FOwner; }
  TZQBVirtualTable* VirtualTable() const { return FVirtualTable; }
  TZQBTriggerState* TriggerState() const { return FTriggerState; }
  TZQBExprEvaluator& Evaluator() const;
  TZQBEvaluatorContext& Context() { return FContext; }

  TZQBRowsetManager* RowsetManager() { return GetRowsetManager(); }
  TZQBIndexManager* IndexManager() { return GetIndexManager(); }
  TZQBBlobManager* BlobManager() { return GetBlobManager(); }
  TZQBPublishedUpdatesManager* PublishedUpdatesManager() { return GetPublishedUpdatesManager(); }
  int32_t RowCount() { return GetRowCount(); }
  int32_t PhysicalRowCount() { return GetPhysicalRowCount(); }
  int32_t RowSize() { return GetRowSize(); }
  int32_t UpdateCounter() { return GetUpdateCounter(); }
  int32_t BatchSize() { return GetBatchSize(); }
  bool Encrypted() { return GetEncrypted(); }
  TZQBColumns* Columns() { return GetColumns(); }
  TZQBIndexes* Indexes() { return GetIndexes(); }

  // --- cursors, getters (zqbvirtualtablemgr.cpp; the table's in zqbtablemgr.cpp) ---
  // Indexed: a cursor in the order of the primary-key index; read-only when
  // ReadOnly or the table is read-only. Raises when no cursor layer exists.
  virtual std::unique_ptr<TZQBCursor> CreateCursor(const std::u16string& CursorName, bool ReadOnly,
                                                   bool Exclusive, bool Indexed);
  virtual TZQBRowsetManager* GetRowsetManager() { return nullptr; }
  virtual TZQBIndexManager* GetIndexManager() { return nullptr; }
  virtual TZQBBlobManager* GetBlobManager() { return nullptr; }
  virtual TZQBPublishedUpdatesManager* GetPublishedUpdatesManager() { return nullptr; }
  virtual int32_t GetRowCount() { return 0; }
  virtual int32_t GetPhysicalRowCount() { return 0; }
  virtual int32_t GetRowSize() { return 0; }
  virtual int32_t GetUpdateCounter() { return 0; }
  virtual int32_t GetBatchSize() { return 0; }
  virtual bool GetEncrypted() { return false; }
  virtual TZQBColumns* GetColumns();
  virtual TZQBIndexes* GetIndexes();

  // --- triggers and raisers (zqbvirtualtablemgr.cpp) ---
  virtual void InitializeTriggers();
  virtual void ResetTriggers();
  [[noreturn]] virtual void RaiseLockRowError();
  [[noreturn]] virtual void RaiseUnlockRowError();
  [[noreturn]] virtual void RaiseRowDeletedError();
  [[noreturn]] virtual void RaiseRowModifiedError();
  [[noreturn]] virtual void RaiseRowCorruptedError();
  [[noreturn]] virtual void RaiseRowNotVisibleError();
  [[noreturn]] virtual void RaiseReadOnlyError(const std::u16string& Operation);
  // Nothing here; tables fill column defaults.
  virtual void AssignDefaultValues(TZQBRowValues* RowValues);

  // --- physical rows, batches, row locks (subclasses; nothing or not built here) ---
  virtual void InsertTableRow(TZQBRowValues* NewRowValues, int32_t& NewRowNumber,
                              int32_t& NewRowVersion, int32_t& NewRowUpdateCounter,
                              bool KeepExistingValues);
  virtual void UpdateTableRow(TZQBRowValues* ExistingRowValues, int32_t ExistingRowNumber,
                              int32_t ExistingRowVersion, int32_t& ExistingRowUpdateCounter);
  virtual void DeleteTableRow(TZQBRowValues* ExistingRowValues, int32_t ExistingRowNumber,
                              int32_t ExistingRowVersion, int32_t& ExistingRowUpdateCounter);
  virtual bool CheckForChanges(bool ManualRefresh);
  virtual void BeginBatchUpdate() {}
  virtual void FlushBatchUpdate() {}
  virtual void EndBatchUpdate() {}
  virtual void AbortBatchUpdate() {}
  virtual void Flush() {}
  virtual void Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                       int32_t RowID, bool SkipRowModifiedCheck, bool ForceRowModifiedCheck);
  virtual bool LockAndRefresh(TZQBBaseObject* RowOwner, int32_t RowNumber, int32_t RowVersion,
                              int32_t RowUpdateCounter, int32_t RowID, bool SkipRowModifiedCheck,
                              bool ForceRowModifiedCheck, bool KeepTransactionLock);
  virtual void CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber);
  virtual void Unlock(int32_t RowNumber);
  virtual void UnlockAll(TZQBBaseObject* LockOwner);
  // A new, unnumbered row of the row file, owned by the caller.
  virtual std::unique_ptr<TZQBRowsetRow> CreateNewRow();
  // A row from the row file's cache; the caller returns it with PutRow.
  virtual TZQBRowsetRow* GetRow(int32_t RowNumber, int32_t Direction);
  virtual void PutRow(TZQBRowsetRow* Row);

  // --- indexes, empty, streams (subclasses; nothing or not built here) ---
  virtual bool CreateIndex(int32_t IndexNumber, bool CreateEmpty);
  virtual void BeginAlterIndex(int32_t IndexNumber);
  virtual bool EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows);
  virtual void CancelAlterIndex(int32_t IndexNumber);
  virtual bool DropIndex(int32_t IndexNumber, bool CreateBackup);
  // True here.
  virtual bool Empty(bool IgnoreConstraints);
  virtual void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TZQBMemoryStream* BlobStream,
                              bool Decompress);
  virtual void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber,
                               TZQBMemoryStream* BlobStream, int32_t BlobCompression,
                               int32_t& CompressedSize);
  virtual void ReadPublishedUpdatesStream(int32_t& BlockNumber,
                                          TZQBMemoryStream* PublishedUpdatesStream,
                                          bool Decompress);
  virtual void WritePublishedUpdatesStream(TZQBMemoryStream* PublishedUpdatesStream,
                                           int32_t PublishedUpdatesCompression);

  // --- row operations with triggers (zqbvirtualtablemgr.cpp) ---
  // True when the row was written.
  bool Insert(TZQBRowValues* NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
              int32_t& NewRowUpdateCounter, bool KeepExistingValues);
  // Updates a cached row; False at once when no value is marked modified.
  bool Update(TZQBBaseObject* ExistingRowOwner, TZQBRowValues* ExistingRowValues,
              int32_t ExistingRowNumber, int32_t ExistingRowVersion,
              int32_t& ExistingRowUpdateCounter);
  bool Delete(TZQBBaseObject* ExistingRowOwner, TZQBRowValues* ExistingRowValues,
              int32_t ExistingRowNumber, int32_t ExistingRowVersion,
              int32_t& ExistingRowUpdateCounter);
  // 403 when the table or view is read-only and not a system object.
  void CheckReadOnly(const std::u16string& Operation);

  // --- trigger machinery (zqbvirtualtablemgr.cpp; loading updates uses it too) ---
  void CreateTriggerStates();
  void FreeTriggerStates();
  void PushTriggerState(int32_t ExistingRowNumber);
  void PopTriggerState();
  // Whether the trigger's body ran.
  bool ExecuteTrigger(TZQBTrigger* Trigger, TZQBTableOperation Operation,
                      TZQBRowValues* OldRowValues, TZQBRowValues* NewRowValues,
                      const EZQBException* CurrentException, bool& Retry, bool& Abort);
  void ExecuteBeforeTriggers(TZQBRowValues* OldRowValues, TZQBRowValues* NewRowValues,
                             TZQBTableOperation Operation, TZQBTableOperation LoadOperation,
                             bool& Abort);
  void ExecuteAfterTriggers(TZQBRowValues* OldRowValues, TZQBRowValues* NewRowValues,
                            TZQBTableOperation Operation, TZQBTableOperation LoadOperation,
                            bool& Abort);
  bool ExecuteErrorTriggers(const EZQBException& CurrentException, TZQBRowValues* OldRowValues,
                            TZQBRowValues* NewRowValues, TZQBTableOperation Operation,
                            TZQBTableOperation LoadOperation, bool& Retry, bool& Abort);
  // The table has triggers of ActionTime for the operation (load: toLoadRow).
  bool HasTriggers(int32_t ActionTime, TZQBTableOperation Operation);

 protected:
  // The user trigger bodies run as: the table's owner; the System user for
  // system objects and tables without an owner.
  TZQBUser* TriggerUser();
  // The triggers of one event in trigger order.
  void GetEventTriggers(int32_t ActionTime, TZQBTableOperation Operation,
                        std::vector<TZQBTrigger*>& List);
  // The retry loop of Insert, Update and Delete around one physical write.
  // Write is called in place (no function object is made for a row).
  template <typename TWrite>
  bool RunRowOperation(TZQBTableOperation Operation, TZQBRowValues* OldRowValues,
                       TZQBRowValues* NewRowValues, TWrite&& Write);
  [[noreturn]] void RaiseTableError(int32_t Code, std::u16string_view Text);

  TZQBTableManagerOwner* FOwner;  // not owned
  TZQBEvaluatorContext FContext;
  TZQBVirtualTable* FVirtualTable;
  TZQBTriggerState* FTriggerState = nullptr;        // owned (top of the stack)
  std::unique_ptr<TZQBObjectStack> FTriggerStates;  // owns the saved states
};
