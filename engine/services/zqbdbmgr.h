// The abstract manager of one database that a session opens: it hands out
// table cursors and prepared statements, procedures and scripts, and runs
// transactions. The local engine and the remote client implement it; dataset
// components use only these operations.
//
// Ownership: every cursor and prepared object of the database is entered in
// one of the four registries (capacity 4096 each, no per-object locks) when it
// is created and leaves it when it is freed. Close frees whatever is still
// registered: scripts, procedures, statements, then cursors; the destructor
// frees the registries in the same order.
//
// States: closed --Open--> open --Close--> closed (then reopened or freed).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Lock types of configuration and database objects: the lock manager's type.
#include "engine/catalog/zqblockable.h"
#include "engine/foundation/zqbcommon.h"
#include "engine/foundation/zqbtype.h"

class TZQBCursor;
class TZQBProcedureManager;
class TZQBScriptManager;
class TZQBStatementManager;
class TZQBPrivilegedSchemaObject;

class TZQBDatabaseManager : public TZQBHandleObject {
 public:
  TZQBDatabaseManager();
  ~TZQBDatabaseManager() override;

  bool Opened() const { return FOpened; }

  // Sets Opened; implementations first open the database with the lock type.
  virtual void Open(TZQBLockType DatabaseLockType);
  // Clears Opened and frees every registered script manager, procedure
  // manager, statement manager and cursor, in that order.
  virtual void Close(bool ForceClose);
  // A catalogue reload is about to free Object (a table, view or routine
  // another process dropped): a database whose catalogue holds it lets go
  // of what it keeps of it. The base keeps nothing.
  virtual void SchemaObjectRemoved(TZQBPrivilegedSchemaObject* /*Object*/) {}
  // A cursor over the table.
  virtual TZQBCursor* OpenTable(const std::u16string& SchemaName, const std::u16string& TableName,
                                bool OpenReadOnly, bool OpenExclusive) = 0;
  // The prepared statement (possibly from the cache of prepared statements).
  virtual TZQBStatementManager* PrepareStatement(const std::u16string& StatementToPrepare) = 0;
  virtual TZQBProcedureManager* PrepareProcedure(const std::u16string& ProcedureToPrepare) = 0;
  virtual TZQBScriptManager* PrepareScript(const std::u16string& ScriptToPrepare) = 0;
  // Nil does nothing; a cached statement goes back to its cache, any other is
  // freed; the variable becomes nil.
  virtual void FreeStatementManager(TZQBStatementManager*& StatementManager) = 0;
  virtual void FreeProcedureManager(TZQBProcedureManager*& ProcedureManager) = 0;
  // Frees it; the variable becomes nil.
  virtual void FreeScriptManager(TZQBScriptManager*& ScriptManager) = 0;
  // A transaction over the named tables (all tables when the array is empty),
  // waiting up to LockTimeout for their transaction locks.
  virtual void StartTransaction(const TZQBStringsArray& TableNames, int32_t LockTimeout) = 0;
  // Flush also flushes the table files to disk; KeepLocks keeps the
  // transaction's locks.
  virtual void Commit(bool Flush, bool KeepLocks) = 0;
  virtual void Rollback() = 0;

  TZQBHandleObjects& Cursors() const { return *FCursors; }
  TZQBHandleObjects& StatementManagers() const { return *FStatementManagers; }
  TZQBHandleObjects& ProcedureManagers() const { return *FProcedureManagers; }
  TZQBHandleObjects& ScriptManagers() const { return *FScriptManagers; }

 private:
  bool FOpened = false;
  // Declared in this order so that destruction frees scripts, procedures,
  // statements and then cursors.
  std::unique_ptr<TZQBHandleObjects> FCursors;
  std::unique_ptr<TZQBHandleObjects> FStatementManagers;
  std::unique_ptr<TZQBHandleObjects> FProcedureManagers;
  std::unique_ptr<TZQBHandleObjects> FScriptManagers;
};
