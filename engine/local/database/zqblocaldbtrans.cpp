// Local database manager: database transactions (see zqblocaldb.h).
//
// A transaction covers the named tables of the default schema, or all of
// them. The engine keeps no undo log: each table of the transaction defers
// the writes of its files until commit, and rollback throws them away. At
// database level a transaction is
//
//   none --StartTransaction [catalogue read lock; list set and sorted by
//          lock slot; ltTransaction on the database object (the list covers
//          every table and the lock file is shared) or on each listed table
//          in list order; database and listed tables marked in transaction;
//          open table managers defer their writes]--> in transaction
//   in transaction --Commit(KeepTransactionLocks) [ltWrite in the same
//          order; the one write-back; ltWrite released; the tables defer
//          again]--> in transaction
//   in transaction --Commit / Rollback [written or discarded; marks
//          cleared; ltTransaction released, last first; unused managers
//          closed; list emptied]--> none
//
// A failure on the way in releases every lock taken and empties the list;
// a failed commit releases its write locks and leaves the transaction open
// (locks, list and marks), so that the caller can roll back.
#include <vector>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbdatabases.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/files/zqbjournal.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/services/zqbfilemgr.h"

namespace {

// Function codes of the configuration's log.
constexpr int32_t kStartTransactionFunctionCode = 40;
constexpr int32_t kCommitTransactionFunctionCode = 41;
constexpr int32_t kRollbackTransactionFunctionCode = 42;

constexpr std::u16string_view kStartTransactionText = u"START TRANSACTION ON %s";
constexpr std::u16string_view kCommitText = u"COMMIT ON %s";
constexpr std::u16string_view kRollbackText = u"ROLLBACK ON %s";

}  // namespace

// ---- The transaction table list ---------------------------------------------------------

void TZQBLocalDatabaseManager::SetTransactionTables(const TZQBStringsArray& TableNames) {
  TZQBSchema* schema = FCatalog->DefaultSchema();
  TZQBReferencedTables* list = schema->TransactionTables();
  list->Clear();
  TZQBBaseTables* tables = schema->Tables();
  try {
    if (!TableNames.empty()) {
      // Temporary tables are not searched; a name the user may not see is
      // not found.
      for (const std::u16string& name : TableNames)
        list->Add(tables->FindByName(name, FSessionManager->CurrentUser(), true));
    } else {
      for (int32_t i = 0; i < tables->Count(); ++i) list->Add(tables->Object(i));
    }
    list->SortByLockSlot();
    list->RemoveDuplicates();
  } catch (...) {
    list->Clear();
    throw;
  }
}

void TZQBLocalDatabaseManager::ClearTransactionTables() {
  FCatalog->DefaultSchema()->TransactionTables()->Clear();
}

void TZQBLocalDatabaseManager::LockTransactionTables(TZQBLockType LockType, int32_t LockTimeout) {
  TZQBSchema* schema = FCatalog->DefaultSchema();
  TZQBReferencedTables* list = schema->TransactionTables();
  if (!FLockManager->FileManager()->ExclusiveFileAccess() &&
      list->Count() == schema->Tables()->Count()) {
    if (FTransactionLockHook) FTransactionLockHook(FDatabase, LockType, true);
    FLockManager->LockObject(FDatabase, LockType, LockTimeout);
    return;
  }
  int32_t locked = 0;
  try {
    for (; locked < list->Count(); ++locked) {
      TZQBBaseTable* table = list->GetTable(locked);
      if (FTransactionLockHook) FTransactionLockHook(table, LockType, true);
      FLockManager->LockObject(table, LockType, LockTimeout);
    }
  } catch (...) {
    // Every lock this call took goes back, newest first; the refusal is
    // what the caller hears of.
    for (int32_t i = locked - 1; i >= 0; --i) {
      TZQBBaseTable* table = list->GetTable(i);
      try {
        if (FTransactionLockHook) FTransactionLockHook(table, LockType, false);
        FLockManager->UnlockObject(table, LockType);
      } catch (...) {
      }
    }
    throw;
  }
}

void TZQBLocalDatabaseManager::UnlockTransactionTables(TZQBLockType UnlockType) {
  if (FDatabase->LockState().Contains(lsTransactionLocked)) {
    if (FTransactionLockHook) FTransactionLockHook(FDatabase, UnlockType, false);
    FLockManager->UnlockObject(FDatabase, UnlockType);
    return;
  }
  TZQBReferencedTables* list = FCatalog->DefaultSchema()->TransactionTables();
  // Every table is unlocked also when one refuses; the first refusal goes on.
  std::exception_ptr failure;
  for (int32_t i = list->Count() - 1; i >= 0; --i) {
    TZQBBaseTable* table = list->GetTable(i);
    try {
      if (FTransactionLockHook) FTransactionLockHook(table, UnlockType, false);
      FLockManager->UnlockObject(table, UnlockType);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TZQBLocalDatabaseManager::WriteBackTransaction(bool Durable) {
  // The present files of every table of the transaction go to disk as one
  // journal commit: a process killed meanwhile leaves all of them as before
  // or all as after. Then each table ends its commit (nothing is left to
  // write): its files stop deferring and its transaction row locks go.
  std::vector<TZQBTableFileManager*> files;
  int32_t handle = 0;
  TZQBSchemaObjectManager* next = nullptr;
  while (FTableManagers->NextManager(handle, next)) {
    auto* manager = static_cast<TZQBTableManager*>(next);
    if (!manager->Opened() || !manager->InTransaction() || manager->InBatchUpdate()) continue;
    for (TZQBTableFileManager* file : manager->PresentFiles()) files.push_back(file);
  }
  TZQBJournal::CommitFiles(files, Durable);
  FTableManagers->Commit(Durable);
}

// ---- Start, commit and roll back ------------------------------------------------------------

void TZQBLocalDatabaseManager::StartTransaction(const TZQBStringsArray& TableNames,
                                                int32_t LockTimeout) {
  try {
    // The operation's text is made for the refusal only.
    if (FDatabase->ObjectState().Contains(osInTransaction))
      CheckNoActiveTransaction(FormatMessageText(kStartTransactionText, {Name()}));
    FCatalogManager->BeginRead();
    try {
      SetTransactionTables(TableNames);
      try {
        LockTransactionTables(ltTransaction, LockTimeout);
        try {
          FDatabase->StartTransaction();
          FTableManagers->StartTransaction();
        } catch (...) {
          // A manager whose files could not start deferring put them back
          // itself; the marks and the locks go here.
          try {
            FDatabase->EndTransaction();
          } catch (...) {
          }
          try {
            UnlockTransactionTables(ltTransaction);
          } catch (...) {
          }
          throw;
        }
      } catch (...) {
        ClearTransactionTables();
        throw;
      }
    } catch (...) {
      try {
        FCatalogManager->EndRead();
      } catch (...) {
      }
      throw;
    }
    FCatalogManager->EndRead();
  } catch (const std::exception& e) {
    try {
      LogException(e, kStartTransactionFunctionCode);
    } catch (...) {
    }
    throw;
  }
}

void TZQBLocalDatabaseManager::Commit(bool Flush, bool KeepLocks) {
  try {
    if (!FDatabase->ObjectState().Contains(osInTransaction))
      CheckActiveTransaction(FormatMessageText(kCommitText, {Name()}));
    // Statements that run on past the commit start their savepoints afresh.
    FStatementSavepoints->Clear();
    LockTransactionTables(ltWrite, -1);
    try {
      WriteBackTransaction(Flush || FSessionManager->FlushWrites());
      // Still in the transaction: every table defers its writes again, so
      // that a later rollback discards only what changed after this commit.
      if (KeepLocks) FTableManagers->StartTransaction();
    } catch (...) {
      // The transaction stays open: the tables that wrote already defer
      // again, so that nothing of it reaches the disk before the caller
      // commits or rolls back.
      try {
        FTableManagers->StartTransaction();
      } catch (...) {
      }
      try {
        UnlockTransactionTables(ltWrite);
      } catch (...) {
      }
      throw;
    }
    UnlockTransactionTables(ltWrite);
    if (!KeepLocks) {
      FDatabase->EndTransaction();
      std::exception_ptr failure;
      try {
        UnlockTransactionTables(ltTransaction);
      } catch (...) {
        failure = std::current_exception();
      }
      try {
        FTableManagers->CloseAllUnused();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
      ClearTransactionTables();
      if (failure) std::rethrow_exception(failure);
    }
  } catch (const std::exception& e) {
    try {
      LogException(e, kCommitTransactionFunctionCode);
    } catch (...) {
    }
    throw;
  }
}

void TZQBLocalDatabaseManager::Rollback() {
  try {
    CheckActiveTransaction(FormatMessageText(kRollbackText, {Name()}));
    // Every step runs; the first failure goes on afterwards, so that no
    // mark, lock or list outlives the transaction.
    std::exception_ptr failure;
    auto step = [&failure](auto&& Action) {
      try {
        Action();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    };
    FStatementSavepoints->Clear();
    step([&] { FTableManagers->Rollback(); });
    step([&] { FDatabase->EndTransaction(); });
    step([&] { UnlockTransactionTables(ltTransaction); });
    step([&] { FTableManagers->CloseAllUnused(); });
    ClearTransactionTables();
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    try {
      LogException(e, kRollbackTransactionFunctionCode);
    } catch (...) {
    }
    throw;
  }
}
