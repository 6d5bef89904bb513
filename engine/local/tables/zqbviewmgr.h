// View and routine managers and the three manager pools of an open local
// database: tables (TZQBTableManagers), views (TZQBViewManagers), functions
// and procedures (TZQBRoutineManagers), 4,096 managers each.
//
// A view manager behaves like a table manager: its cursors run the view's
// query, and every row, batch, index and stream operation goes to the
// manager of the table under the view (FBaseTableManager), found while the
// view is initialised by following the query's result table manager through
// views built on views until a table manager is reached. For an updateable
// view that is the one base table; for a read-only view the view's result
// table. The view's own Insert, Update and Delete (the virtual table
// manager's) check the view's read-only flag and privileges and fire the
// view's triggers; the physical write then runs on the base table, with its
// constraints but without its triggers.
//
//   created --Open [OpenObject: compile, query manager made;
//                   InitializeObject: prepare, result decided, base found]--> in use
//   in use --Close (last user) [UninitializeObject: base forgotten, result
//                   table closed, query reset; CloseObject: query manager
//                   freed, view decompiled]--> closed
//
// A view's query is compiled, prepared and run as the view's owner (system
// views as the System user), never as the user who opens the view, so a user
// reads through a view only what its owner may read.
//
// A routine manager compiles a function or procedure and, for a routine of
// an external module, loads the module while the routine is open. Closing a
// routine never fails: a module that cannot be unloaded is written to the
// configuration's log.
//
// The table pool fans a database transaction out to every table manager in
// handle order (managers that are not opened do nothing), so it is the one
// place where a database commit writes the tables' files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/local/tables/zqbschemaobjmgr.h"
#include "engine/local/tables/zqbvirtualtablemgr.h"

class TZQBBaseTable;
class TZQBCursor;
class TZQBExprToken;
class TZQBRoutine;
class TZQBTableManager;
class TZQBView;
class TZQBViewManager;

// The query of a view as the view manager drives it (the statement layer's
// view query manager).
class TZQBViewQueryManager {
 public:
  virtual ~TZQBViewQueryManager() = default;

  virtual void SetWantLiveResult(bool Value) = 0;
  virtual void SetWantConstrained(bool Value) = 0;
  // Makes the query's execution plan.
  virtual void Prepare() = 0;
  // Decides between a live result and a result table.
  virtual void PrepareResult(bool Value) = 0;
  virtual void ResetExecution() = 0;
  // How many times the query ran; a derived table's starts again at 0 with
  // each execution of the statement around it.
  virtual void SetExecutionCount(int32_t Value) { (void)Value; }
  // Runs the query; with GenerateCursor the result cursor is the caller's.
  virtual bool Execute(bool GenerateCursor, const std::u16string& ResultCursorName,
                       bool ReadOnlyCursor, bool IndexedCursor,
                       std::unique_ptr<TZQBCursor>& ResultCursor, bool& FoundChanges,
                       bool ShowProgress) = 0;
  // The manager of the query's result: the base table's for a live result,
  // the result table's otherwise; nullptr before PrepareResult.
  virtual TZQBVirtualTableManager* ResultTableManager() = 0;
  // Closes the result table's manager when there is one (Close(false, true,
  // true)).
  virtual void CloseResultTableManager() = 0;
  // A new filter layer on a cursor the query made: the filters and ranges
  // the user sets on a view's cursor sit on those of the view's query.
  virtual void PushFilterLayer(TZQBCursor& Cursor) = 0;
};

// The value a query token (a sub-query's query manager) or a table-reference
// token (its cursor) keeps between two runs of a view's query: made ready
// before the query runs, reset after.
class TZQBViewQueryValue {
 public:
  virtual ~TZQBViewQueryValue() = default;
  virtual void Initialize() = 0;
  virtual void Reset() = 0;
};

// What the pools and the view managers ask of the open database beyond the
// table managers' owner: the statement layer's objects.
class TZQBManagerPoolOwner : public TZQBTableManagerOwner {
 public:
  // The query manager of a view's query.
  virtual std::unique_ptr<TZQBViewQueryManager> CreateViewQueryManager(
      TZQBViewManager* ViewManager) = 0;
  // The manager of a query result table; nullptr while the statement layer
  // has none, and a plain table manager is made.
  virtual std::unique_ptr<TZQBTableManager> CreateQueryResultTableManager(TZQBBaseTable* Table);
};

// Walks the token tree depth first (token, left, right, arguments in order):
// every query token and table-reference token whose value is a
// TZQBViewQueryValue is initialised (reset); InitializeViewValues also
// clears running-sum function values, so running sums start again with each
// cursor.
void InitializeViewValues(TZQBExprToken* Token);
void ResetViewValues(TZQBExprToken* Token);

// The user a schema object's stored SQL runs as: its owner, the System user
// for system objects and objects without an owner.
TZQBUser* ZQBObjectRunUser(TZQBPrivilegedSchemaObject* Object, TZQBTableManagerOwner& Owner);

class TZQBViewManager : public TZQBVirtualTableManager {
 public:
  TZQBViewManager(TZQBManagerPoolOwner* OwnerDatabaseManager,
                  TZQBPrivilegedSchemaObject* SchemaObjectToManage);
  ~TZQBViewManager() override;

  TZQBView* View() const { return FView; }
  TZQBViewQueryManager* QueryManager() const { return FQueryManager.get(); }
  // nullptr while the view is not initialised.
  TZQBVirtualTableManager* BaseTableManager() const { return FBaseTableManager; }

  // --- opening and closing ---
  // Compiles the view, makes its query manager (live result wanted,
  // constrained when the view has the check option).
  void OpenObject() override;
  // Prepares the query, lets it decide its result, finds the base manager.
  void InitializeObject() override;
  void UninitializeObject() override;
  void CloseObject() override;

  // The cursor of the view's query, with a filter layer of its own.
  // Exclusive is not passed on.
  std::unique_ptr<TZQBCursor> CreateCursor(const std::u16string& CursorName, bool ReadOnly,
                                           bool Exclusive, bool Indexed) override;

  // --- the base table manager's getters ---
  TZQBRowsetManager* GetRowsetManager() override;
  TZQBIndexManager* GetIndexManager() override;
  TZQBBlobManager* GetBlobManager() override;
  TZQBPublishedUpdatesManager* GetPublishedUpdatesManager() override;
  int32_t GetRowCount() override;
  int32_t GetPhysicalRowCount() override;
  int32_t GetRowSize() override;
  int32_t GetUpdateCounter() override;
  int32_t GetBatchSize() override;
  bool GetEncrypted() override;
  // The base table's columns and indexes (the view's own while the view is
  // not initialised).
  TZQBColumns* GetColumns() override;
  TZQBIndexes* GetIndexes() override;

  // --- the base table manager's operations, with the same arguments ---
  void InsertTableRow(TZQBRowValues* NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                      int32_t& NewRowUpdateCounter, bool KeepExistingValues) override;
  void UpdateTableRow(TZQBRowValues* ExistingRowValues, int32_t ExistingRowNumber,
                      int32_t ExistingRowVersion, int32_t& ExistingRowUpdateCounter) override;
  void DeleteTableRow(TZQBRowValues* ExistingRowValues, int32_t ExistingRowNumber,
                      int32_t ExistingRowVersion, int32_t& ExistingRowUpdateCounter) override;
  bool CheckForChanges(bool ManualRefresh) override;
  void BeginBatchUpdate() override;
  void FlushBatchUpdate() override;
  void EndBatchUpdate() override;
  void AbortBatchUpdate() override;
  void Flush() override;
  void Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, int32_t RowID,
               bool SkipRowModifiedCheck, bool ForceRowModifiedCheck) override;
  bool LockAndRefresh(TZQBBaseObject* RowOwner, int32_t RowNumber, int32_t RowVersion,
                      int32_t RowUpdateCounter, int32_t RowID, bool SkipRowModifiedCheck,
                      bool ForceRowModifiedCheck, bool KeepTransactionLock) override;
  void CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber) override;
  void Unlock(int32_t RowNumber) override;
  void UnlockAll(TZQBBaseObject* LockOwner) override;
  std::unique_ptr<TZQBRowsetRow> CreateNewRow() override;
  TZQBRowsetRow* GetRow(int32_t RowNumber, int32_t Direction) override;
  void PutRow(TZQBRowsetRow* Row) override;
  bool CreateIndex(int32_t IndexNumber, bool CreateEmpty) override;
  void BeginAlterIndex(int32_t IndexNumber) override;
  bool EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows) override;
  void CancelAlterIndex(int32_t IndexNumber) override;
  bool DropIndex(int32_t IndexNumber, bool CreateBackup) override;
  bool Empty(bool IgnoreConstraints) override;
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TZQBMemoryStream* BlobStream,
                      bool Decompress) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TZQBMemoryStream* BlobStream,
                       int32_t BlobCompression, int32_t& CompressedSize) override;
  void ReadPublishedUpdatesStream(int32_t& BlockNumber, TZQBMemoryStream* PublishedUpdatesStream,
                                  bool Decompress) override;
  void WritePublishedUpdatesStream(TZQBMemoryStream* PublishedUpdatesStream,
                                   int32_t PublishedUpdatesCompression) override;

 private:
  // The result table manager of the query, followed through views built on
  // views to a table manager.
  void FindBaseTableManager();
  // The base manager for an operation; 402 naming the operation while the
  // view is not initialised.
  TZQBVirtualTableManager& Base(const char16_t* Operation);
  [[noreturn]] void RaiseNotOpen(const char16_t* Operation);

  TZQBManagerPoolOwner* FPoolOwner;  // not owned
  TZQBView* FView;                   // the catalogue's
  std::unique_ptr<TZQBViewQueryManager> FQueryManager;  // while opened
  TZQBVirtualTableManager* FBaseTableManager = nullptr;  // not owned
};

class TZQBRoutineManager : public TZQBSchemaObjectManager {
 public:
  // Function code of a logged failure to close a routine ("None").
  static constexpr int32_t CloseFunctionCode = 0;

  TZQBRoutineManager(TZQBTableManagerOwner* OwnerDatabaseManager,
                     TZQBPrivilegedSchemaObject* SchemaObjectToManage);

  TZQBRoutine* Routine() const { return FRoutine; }

  // Compiles the routine; loads the module of an external one.
  void OpenObject() override;
  // An SQL routine's body is made ready in the evaluator.
  void InitializeObject() override;
  void UninitializeObject() override;
  // Unloads the module of an external routine and decompiles; a failure is
  // logged, never raised.
  void CloseObject() override;

 private:
  TZQBTableManagerOwner* FOwner;  // not owned
  TZQBRoutine* FRoutine;          // the catalogue's
};

// ---- Pools ----------------------------------------------------------------------------

class TZQBTableManagers : public TZQBSchemaObjectManagers {
 public:
  explicit TZQBTableManagers(TZQBManagerPoolOwner* OwnerDatabaseManager);

  // A query result table manager for a result table, else a table manager.
  std::unique_ptr<TZQBSchemaObjectManager> CreateManager(
      TZQBSchemaObjectManagerOwner* OwnerDatabaseManager,
      TZQBPrivilegedSchemaObject* SchemaObject) override;

  // The database transaction on every table manager in handle order
  // (StartTransaction(true), Commit(FlushAfterCommit), Rollback).
  void StartTransaction();
  void Commit(bool FlushAfterCommit);
  void Rollback();

 private:
  TZQBManagerPoolOwner* FPoolOwner;  // not owned
};

class TZQBViewManagers : public TZQBSchemaObjectManagers {
 public:
  explicit TZQBViewManagers(TZQBManagerPoolOwner* OwnerDatabaseManager);

  std::unique_ptr<TZQBSchemaObjectManager> CreateManager(
      TZQBSchemaObjectManagerOwner* OwnerDatabaseManager,
      TZQBPrivilegedSchemaObject* SchemaObject) override;

 private:
  TZQBManagerPoolOwner* FPoolOwner;  // not owned
};

class TZQBRoutineManagers : public TZQBSchemaObjectManagers {
 public:
  explicit TZQBRoutineManagers(TZQBManagerPoolOwner* OwnerDatabaseManager);

  std::unique_ptr<TZQBSchemaObjectManager> CreateManager(
      TZQBSchemaObjectManagerOwner* OwnerDatabaseManager,
      TZQBPrivilegedSchemaObject* SchemaObject) override;

 private:
  TZQBManagerPoolOwner* FPoolOwner;  // not owned
};
