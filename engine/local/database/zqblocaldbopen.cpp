// Local database manager: opening tables and routines, preparing statements,
// procedures and scripts through the database's caches (see zqblocaldb.h and
// zqbcachedmgrs.h).
//
// Every manager a prepare creates is entered in the database's registry of
// its kind until it is freed: the registry frees what is still there when the
// database closes, and a manager the cache gives up leaves the registry
// before it is destroyed. Operation texts and logged failures never carry the
// operand of a PASSWORD clause: the text is masked with the parser's marks
// (RedactText) before it enters an error message.
#include <exception>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogroutines.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcatalogviews.h"
#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbdatabases.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/database/zqbcachedmgrs.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/files/zqbjournal.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/services/zqbprocmgr.h"
#include "engine/services/zqbscriptmgr.h"
#include "engine/services/zqbstmtmgr.h"

namespace {

// Ends a catalogue read at the end of a scope.
class TCatalogRead {
 public:
  // If BeginRead throws, no object comes into being and the destructor does not run, so a read
  // that never began is not ended.
  explicit TCatalogRead(TZQBCatalogManager& Manager) : FManager(Manager) { FManager.BeginRead(); }
  ~TCatalogRead() {
    // The destructor may run while another exception unwinds, and an exception leaving a
    // destructor ends the program. A failing EndRead is therefore dropped, and the caller does not
    // learn of it.
    try {
      FManager.EndRead();
    } catch (...) {
    }
  }
  // A copy would end the same read a second time.
  TCatalogRead(const TCatalogRead&) = delete;
  TCatalogRead& operator=(const TCatalogRead&) = delete;

 private:
  TZQBCatalogManager& FManager;
};

// Frees a registered manager: out of the registry first.
void ReleaseManager(TZQBHandleObjects& Registry, TZQBHandleObject* Manager) {
  // Null is accepted here, which FreeScriptManager relies on, as it passes its pointer on
  // untested.
  if (Manager == nullptr) return;
  Registry.RemoveObject(Manager, false);
  delete Manager;
}

}  // namespace

void TZQBLocalDatabaseManager::CreateCaches() {
  // A system database returns before either cache is made. The prepare, free and clear methods
  // test the cache pointers, so without caches each prepare builds a new manager and each free
  // destroys it.
  if (FDatabase->SystemObject()) return;
  // A size below 1 switches this cache off. The callback is how the cache gives a manager up: it
  // leaves the registry and is deleted. It captures this manager, so the cache must not outlive
  // it.
  if (const int32_t size = FSessionManager->StatementCacheSize(); size >= 1)
    FCachedStatementManagers = std::make_unique<TZQBCachedStatementManagers>(
        size, [this](TZQBExecutableManager* M) { ReleaseManager(StatementManagers(), M); });
  if (const int32_t size = FSessionManager->ProcedureCacheSize(); size >= 1)
    FCachedProcedureManagers = std::make_unique<TZQBCachedProcedureManagers>(
        size, [this](TZQBExecutableManager* M) { ReleaseManager(ProcedureManagers(), M); });
}

std::u16string TZQBLocalDatabaseManager::SafeOperationText(const char16_t* Operation,
                                                           const std::u16string& Text) {
  std::u16string shown;
  try {
    // Finding the secrets can itself fail on a text, for instance a malformed one. The whole text
    // is then replaced, so an error about a bad statement cannot reveal what masking would have
    // hidden.
    shown = RedactText(Text, FSessionManager->GetSecretRanges(Text));
  } catch (...) {
    // Without the marks nothing of the text is shown.
    shown = ZQB_REDACTED_SECRET;
  }
  return FormatMessageText(Operation, {shown});
}

// ---- Tables, views and routines ----------------------------------------------------------

TZQBSchemaObjectManager* TZQBLocalDatabaseManager::OpenTableManager(
    const std::u16string& SchemaName, const std::u16string& TableName, bool Exclusive) {
  // The catalogue read covers the lookup, the open and the refresh below, and ends on every way
  // out, including the early return and the throws.
  TCatalogRead read(*FCatalogManager);
  TZQBSchema* schema = GetSchema(SchemaName);
  TZQBVirtualTable* object = FCatalog->FindVirtualTable(
      schema, TableName, FSessionManager->CurrentUser(), true, true);
  const TZQBLockType lockType = Exclusive ? ltExclusive : ltShared;
  TZQBVirtualTableManager* manager = nullptr;
  bool temporaryView = false;
  if (auto* table = dynamic_cast<TZQBBaseTable*>(object)) {
    // The mark is set on the catalogue's table object itself, so it outlasts this open. A table
    // already read-only is left as it is.
    if (!table->ReadOnly() && FDatabase->ReadOnly()) table->SetReadOnly(true);
    if (table->Maintenance()) {
      // The working copies of alteration and optimization: opened without a
      // lock (the operation holds the table).
      manager = static_cast<TZQBVirtualTableManager*>(FTableManagers->Get(table, true));
      manager->Open(true);
    } else {
      // The refresh below reads the files an idle reopen would read first
      // (TZQBTableManager::SetRefreshFollowsOpen); a manager made by this
      // open opens its files itself. The table pool holds table managers.
      TZQBSchemaObjectManager* existing = FTableManagers->Find(table);
      // The flag is set just on a manager that existed before this open and must be taken back on
      // both outcomes. Left set, it would also apply to a later open that no refresh follows.
      if (existing != nullptr) static_cast<TZQBTableManager*>(existing)->SetRefreshFollowsOpen(true);
      try {
        manager = static_cast<TZQBVirtualTableManager*>(FTableManagers->Open(table, lockType));
      } catch (...) {
        // A manager the failed open kept serves other openers later.
        if (TZQBSchemaObjectManager* kept = FTableManagers->Find(table))
          static_cast<TZQBTableManager*>(kept)->SetRefreshFollowsOpen(false);
        throw;
      }
      // Here the earlier pointer serves merely as a sign that the flag was set; the call goes to
      // the manager the open returned.
      if (existing != nullptr) static_cast<TZQBTableManager*>(manager)->SetRefreshFollowsOpen(false);
    }
  } else if (auto* view = dynamic_cast<TZQBView*>(object)) {
    temporaryView = view->Temporary();
    manager = static_cast<TZQBVirtualTableManager*>(FViewManagers->Open(view, lockType));
  } else {
    // Null is not an error at this level: OpenTable and OpenQueryTable hand it on as a null
    // cursor, and ImportTable and ExportTable raise on it.
    return nullptr;
  }
  // A temporary view skips the refresh, and with it the release of the read lock. Base tables,
  // working copies included, and other views go through both.
  if (!temporaryView) {
    try {
      manager->CheckForChanges(true);
    } catch (...) {
      // Unlock and close are tried separately, so a failed unlock does not keep the manager open.
      // Their own errors are swallowed and the error of the refresh reaches the caller.
      try {
        manager->UnlockObject(ltRead);
      } catch (...) {
      }
      try {
        manager->Close(false, true, true);
      } catch (...) {
      }
      throw;
    }
    manager->UnlockObject(ltRead);
  }
  // This comes after the refresh, and each open tries again until a journal has been found. Once
  // one is held, later opens skip the search.
  if (!FHeldJournal) HoldJournal(manager);
  return manager;
}

void TZQBLocalDatabaseManager::HoldJournal(TZQBSchemaObjectManager* Manager) {
  // A view's manager fails this cast, so opening a view holds no journal and leaves the search to
  // a later table.
  auto* table = dynamic_cast<TZQBTableManager*>(Manager);
  if (table == nullptr) return;
  TZQBRowsetManager* rows = table->GetRowsetManager();
  // Only a journal the table's files already took: found, not opened.
  if (rows == nullptr || rows->Journal() == nullptr) return;
  FHeldJournal = TZQBJournal::ForFile(rows);
}

namespace {

// A cursor of the table's or view's manager, registered with the database; a
// failure closes the manager again.
TZQBCursor* CreateRegisteredCursor(TZQBDatabaseManager& Database,
                                   TZQBSchemaObjectManager* Manager,
                                   const std::u16string& TableName, bool OpenReadOnly,
                                   bool OpenExclusive, bool Indexed) {
  if (Manager == nullptr) return nullptr;
  try {
    // The cursor is owned locally until it is registered. If AddObject throws, it is destroyed
    // while unwinding, before the handler closes the manager it was made from.
    std::unique_ptr<TZQBCursor> cursor = static_cast<TZQBVirtualTableManager*>(Manager)->CreateCursor(
        TableName, OpenReadOnly, OpenExclusive, Indexed);
    Database.Cursors().AddObject(cursor.get(), false);
    return cursor.release();
  } catch (...) {
    try {
      // Once the manager has been passed in, this function answers for the open: the caller gets
      // no cursor through which it could close it.
      Manager->Close(false, true, true);
    } catch (...) {
    }
    throw;
  }
}

}  // namespace

TZQBCursor* TZQBLocalDatabaseManager::OpenTable(const std::u16string& SchemaName,
                                                const std::u16string& TableName,
                                                bool OpenReadOnly, bool OpenExclusive) {
  try {
    CheckDatabaseOpen(FormatMessageText(u"OPEN TABLE %s", {TableName}));
    // The caches are emptied before the lock is requested, since an idle cached statement that
    // still had the table open would stand in the way of an exclusive open. Shared opens leave
    // them alone.
    if (OpenExclusive) ClearCachedManagers(true);
    TZQBSchemaObjectManager* manager = OpenTableManager(SchemaName, TableName, OpenExclusive);
    return CreateRegisteredCursor(*this, manager, TableName, OpenReadOnly, OpenExclusive, true);
  } catch (const std::exception& e) {
    LogException(e, ZQBOpenTableFunctionCode);
    // The bare throw passes on the original exception object with its own type, so logging changes
    // nothing for the caller.
    throw;
  }
}

TZQBCursor* TZQBLocalDatabaseManager::OpenQueryTable(const std::u16string& SchemaName,
                                                     const std::u16string& TableName,
                                                     bool OpenReadOnly) {
  try {
    // The operation's text is made only for the error.
    if (!Opened()) CheckDatabaseOpen(FormatMessageText(u"OPEN TABLE %s", {TableName}));
    TZQBSchemaObjectManager* manager = OpenTableManager(SchemaName, TableName, false);
    // Unlike OpenTable, this path asks for a shared open every time, leaves the caches alone and
    // creates the cursor with Indexed false.
    return CreateRegisteredCursor(*this, manager, TableName, OpenReadOnly, false, false);
  } catch (const std::exception& e) {
    LogException(e, ZQBOpenTableFunctionCode);
    throw;
  }
}

// The routine is looked up for the current user and opened shared within one catalogue read.
// Unlike a table, it gets no refresh here, and a failure is not logged by this method.
TZQBRoutineManager* TZQBLocalDatabaseManager::OpenRoutine(const std::u16string& SchemaName,
                                                          const std::u16string& RoutineName) {
  TCatalogRead read(*FCatalogManager);
  TZQBSchema* schema = GetSchema(SchemaName);
  auto* routine = static_cast<TZQBRoutine*>(
      schema->Routines()->FindByName(RoutineName, FSessionManager->CurrentUser(), true));
  return static_cast<TZQBRoutineManager*>(FRoutineManagers->Open(routine, ltShared));
}

// ---- Prepared statements, procedures and scripts ------------------------------------------

TZQBStatementManager* TZQBLocalDatabaseManager::PrepareStatement(
    const std::u16string& StatementToPrepare) {
  return PrepareStatement(StatementToPrepare, 0, 0);
}

TZQBStatementManager* TZQBLocalDatabaseManager::PrepareStatement(
    const std::u16string& StatementToPrepare, int32_t StartLine, int32_t StartColumn) {
  try {
    if (!Opened()) RaiseNotOpenError(SafeOperationText(u"PREPARE STATEMENT %s", StatementToPrepare));
    uint32_t id = 0;
    const TZQBPreparedText key{StatementToPrepare, StartLine, StartColumn,
                               FSessionManager->CurrentUser()};
    if (FCachedStatementManagers) {
      id = StringCRC32(StatementToPrepare);
      // A hit is already in the registry from its first prepare, so it is returned without being
      // added again.
      if (TZQBStatementManager* cached = FCachedStatementManagers->Get(id, key)) {
        ++FCachedStatementHits;
        return cached;
      }
    }
    std::unique_ptr<TZQBStatementManager> created =
        FSessionManager->PrepareLocalStatement(this, StatementToPrepare, StartLine, StartColumn);
    // Registration comes before release: if AddObject throws, the unique_ptr still frees the
    // manager.
    StatementManagers().AddObject(created.get(), false);
    TZQBStatementManager* manager = created.release();
    // Key 0 never enters the cache.
    if (id != 0) {
      ++FCachedStatementMisses;
      try {
        FCachedStatementManagers->Add(id, manager, key);
      } catch (...) {
        // By now the registry lists the manager and no smart pointer owns it, so both have to be
        // undone by hand.
        ReleaseManager(StatementManagers(), manager);
        throw;
      }
    }
    return manager;
  } catch (const std::exception& e) {
    LogException(e, ZQBPrepareStatementFunctionCode);
    throw;
  }
}

// Follows the same path as PrepareStatement, but the cache is asked with the text and the current
// user alone, as a procedure has no start position.
TZQBProcedureManager* TZQBLocalDatabaseManager::PrepareProcedure(
    const std::u16string& ProcedureToPrepare) {
  try {
    if (!Opened()) RaiseNotOpenError(SafeOperationText(u"PREPARE PROCEDURE %s", ProcedureToPrepare));
    uint32_t id = 0;
    if (FCachedProcedureManagers) {
      id = StringCRC32(ProcedureToPrepare);
      if (TZQBProcedureManager* cached =
              FCachedProcedureManagers->Get(id, ProcedureToPrepare, FSessionManager->CurrentUser())) {
        ++FCachedProcedureHits;
        return cached;
      }
    }
    std::unique_ptr<TZQBProcedureManager> created =
        FSessionManager->PrepareLocalProcedure(this, ProcedureToPrepare);
    ProcedureManagers().AddObject(created.get(), false);
    TZQBProcedureManager* manager = created.release();
    if (id != 0) {
      ++FCachedProcedureMisses;
      try {
        FCachedProcedureManagers->Add(id, manager, ProcedureToPrepare,
                                      FSessionManager->CurrentUser());
      } catch (...) {
        ReleaseManager(ProcedureManagers(), manager);
        throw;
      }
    }
    return manager;
  } catch (const std::exception& e) {
    LogException(e, ZQBPrepareProcedureFunctionCode);
    throw;
  }
}

TZQBScriptManager* TZQBLocalDatabaseManager::PrepareScript(const std::u16string& ScriptToPrepare) {
  try {
    if (!Opened()) RaiseNotOpenError(SafeOperationText(u"PREPARE SCRIPT %s", ScriptToPrepare));
    // Scripts have no cache: each call builds a new manager, which FreeScriptManager destroys.
    std::unique_ptr<TZQBScriptManager> created =
        FSessionManager->PrepareLocalScript(this, ScriptToPrepare);
    ScriptManagers().AddObject(created.get(), false);
    return created.release();
  } catch (const std::exception& e) {
    LogException(e, ZQBPrepareScriptFunctionCode);
    throw;
  }
}

void TZQBLocalDatabaseManager::FreeStatementManager(TZQBStatementManager*& StatementManager) {
  if (StatementManager == nullptr) return;
  TZQBStatementManager* manager = StatementManager;
  // The caller's pointer is cleared before anything that can throw, so it cannot be used or freed
  // again, even when the release fails.
  StatementManager = nullptr;
  // A cached manager goes back to the cache and stays registered, ready for the next prepare with
  // the same key. One that never entered the cache is unregistered and deleted.
  if (FCachedStatementManagers && FCachedStatementManagers->Cached(manager))
    FCachedStatementManagers->Put(manager);
  else
    ReleaseManager(StatementManagers(), manager);
}

void TZQBLocalDatabaseManager::FreeProcedureManager(TZQBProcedureManager*& ProcedureManager) {
  if (ProcedureManager == nullptr) return;
  TZQBProcedureManager* manager = ProcedureManager;
  ProcedureManager = nullptr;
  if (FCachedProcedureManagers && FCachedProcedureManagers->Cached(manager))
    FCachedProcedureManagers->Put(manager);
  else
    ReleaseManager(ProcedureManagers(), manager);
}

void TZQBLocalDatabaseManager::FreeScriptManager(TZQBScriptManager*& ScriptManager) {
  TZQBScriptManager* manager = ScriptManager;
  ScriptManager = nullptr;
  ReleaseManager(ScriptManagers(), manager);
}

void TZQBLocalDatabaseManager::ClearCachedStatementManagers(bool FreeManagers) {
  // Without a cache this does nothing, so callers need not know whether caching is on.
  if (FCachedStatementManagers) FCachedStatementManagers->Clear(FreeManagers);
}

void TZQBLocalDatabaseManager::ClearCachedProcedureManagers(bool FreeManagers) {
  if (FCachedProcedureManagers) FCachedProcedureManagers->Clear(FreeManagers);
}
