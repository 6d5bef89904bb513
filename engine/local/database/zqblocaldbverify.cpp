// Local database manager: VERIFY TABLE, REPAIR TABLE and OPTIMIZE TABLE.
// Each chooses the table inside a catalogue read bracket, checks the
// database's state and the caller's Maintain privilege, takes the locks and
// hands the work to the table manager (zqbtablemgrverify.cpp,
// zqbtablemgroptimize.cpp):
//
//   verify    the table's read lock (other readers go on, writers wait)
//   repair    the table in the repair state and exclusively locked; the
//             state ends also when the repair fails
//   optimize  the rows into a session-temporary copy under the exclusive
//             lock, then, under the transaction and write locks, the
//             table's files become backup copies and the copy's files take
//             their names; a failure of the exchange puts the old files
//             back; a failed or stopped optimization deletes the copy's
//             files and leaves the table as it was
//
// The file exchanges go through the table files' rename and backup-copy
// operations, which settle the database's journal before a file changes
// its name.
#include <exception>
#include <string>

#include "engine/foundation/zqberror.h"
#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbdatabases.h"
#include "engine/catalog/zqbprivileges.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/tables/zqbcatalogmgr.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"

namespace {

constexpr std::u16string_view kVerifyTableText = u"VERIFY TABLE %s";
constexpr std::u16string_view kRepairTableText = u"REPAIR TABLE %s";
constexpr std::u16string_view kOptimizeTableText = u"OPTIMIZE TABLE %s";

// Ends the catalogue's read bracket on every way out.
class TCatalogRead {
 public:
  explicit TCatalogRead(TZQBCatalogManager* Manager) : FManager(Manager) { FManager->BeginRead(); }
  ~TCatalogRead() { ZQBQuietly([&] { FManager->EndRead(); }); }
  TCatalogRead(const TCatalogRead&) = delete;
  TCatalogRead& operator=(const TCatalogRead&) = delete;

 private:
  TZQBCatalogManager* FManager;
};

}  // namespace

// ---- VERIFY TABLE and REPAIR TABLE ----------------------------------------------------

bool TZQBLocalDatabaseManager::VerifyTable(const std::u16string& TableName, bool StructureOnly) {
  const std::u16string text = FormatMessageText(kVerifyTableText, {TableName});
  CheckDatabaseOpen(text);
  CheckDatabaseNotReadOnly(text);
  CheckNoActiveTransaction(text);
  ClearCachedManagers(true);
  TCatalogRead read(FCatalogManager.get());
  auto* table = static_cast<TZQBBaseTable*>(FCatalog->DefaultSchema()->Tables()->FindByName(
      TableName, FSessionManager->CurrentUser(), true));
  FSessionManager->RequireDatabasePrivilege(FDatabase, ZQBPrivilegeMaintain,
                                            FormatMessageText(kVerifyTableText, {table->Name()}));
  if (!FSessionManager->IsSystemUser()) table->CheckSystemObject();
  auto* manager = static_cast<TZQBTableManager*>(FTableManagers->Open(table, ltShared));
  bool foundErrors = false;
  try {
    FSessionManager->ReportTableVerifyStatus(0, table);
    manager->LockObject(ltRead);
    bool verified = false;
    try {
      verified = manager->Verify(foundErrors, false, StructureOnly);
    } catch (...) {
      ZQBQuietly([&] { manager->UnlockObject(ltRead); });
      throw;
    }
    manager->UnlockObject(ltRead);
    FSessionManager->ReportTableVerifyStatus(verified ? 2 : 1, table);
  } catch (...) {
    ZQBQuietly([&] { FSessionManager->ReportTableVerifyStatus(1, table); });
    ZQBQuietly([&] { manager->Close(false, true, true); });
    throw;
  }
  manager->Close(false, true, true);
  return foundErrors;
}

bool TZQBLocalDatabaseManager::RepairTable(const std::u16string& TableName, bool StructureOnly) {
  const std::u16string text = FormatMessageText(kRepairTableText, {TableName});
  CheckDatabaseOpen(text);
  CheckDatabaseNotReadOnly(text);
  CheckNoActiveTransaction(text);
  ClearCachedManagers(true);
  TCatalogRead read(FCatalogManager.get());
  auto* table = static_cast<TZQBBaseTable*>(FCatalog->DefaultSchema()->Tables()->FindByName(
      TableName, FSessionManager->CurrentUser(), true));
  FSessionManager->RequireDatabasePrivilege(FDatabase, ZQBPrivilegeMaintain,
                                            FormatMessageText(kRepairTableText, {table->Name()}));
  if (!FSessionManager->IsSystemUser()) table->CheckSystemObject();
  // The repair state lets the files open although a write did not
  // complete; it ends on every way out, so that the check applies again.
  table->StartRepair();
  bool foundErrors = false;
  try {
    auto* manager = static_cast<TZQBTableManager*>(FTableManagers->Open(table, ltExclusive));
    try {
      FSessionManager->ReportTableVerifyStatus(0, table);
      const bool repaired = manager->Verify(foundErrors, true, StructureOnly);
      FSessionManager->ReportTableVerifyStatus(repaired ? 2 : 1, table);
    } catch (...) {
      ZQBQuietly([&] { FSessionManager->ReportTableVerifyStatus(1, table); });
      ZQBQuietly([&] { manager->Close(false, true, true); });
      throw;
    }
    manager->Close(false, true, true);
  } catch (...) {
    table->EndRepair();
    throw;
  }
  table->EndRepair();
  return foundErrors;
}

// ---- OPTIMIZE TABLE -------------------------------------------------------------------

TZQBBaseTable* TZQBLocalDatabaseManager::CreateTemporaryTableCopy(TZQBBaseTable* Table) {
  TZQBTemporaryTables* list = FCatalog->DefaultSchema()->TemporaryTables();
  auto* copy = static_cast<TZQBBaseTable*>(list->GetNewObject(FSessionManager->CurrentUser()));
  try {
    copy->SetTemporaryForSession(true);
    copy->SetMaintenance(true);
    copy->SetTemporaryMaintenance(Table->TemporaryForSession());
    copy->Assign(Table, true);
    // The copy stays what it is whatever the definition copied says.
    copy->SetTemporaryForSession(true);
    copy->SetMaintenance(true);
    copy->SetTemporaryMaintenance(Table->TemporaryForSession());
    copy->AssignCheckSum(Table->CheckSum());
    // Unique over processes, threads and time: the copy's files are named
    // after it.
    const std::u16string prefix = TZQBEnvironment::ComputerName() +
                                  LargeIntToString(TZQBEnvironment::ProcessID()) +
                                  LargeIntToString(TZQBEnvironment::ThreadID()) +
                                  LargeIntToString(TZQBEnvironment::TickCount()) + Name();
    copy->SetInternalName(list->GetUniqueInternalName(prefix));
    copy->SetParent(list);
    list->Add(copy);
  } catch (...) {
    if (copy->Position() == -1) delete copy;
    throw;
  }
  // Identity values are copied with the rows, never drawn anew.
  TZQBColumns* columns = copy->Columns();
  for (int32_t i = 0; i < columns->Count(); ++i) {
    TZQBColumn* column = columns->GetColumn(i);
    column->SetOldPosition(column->Position());
    column->SetAlterRestartIdentity(false);
  }
  Table->SetMaintaining(true);
  return copy;
}

void TZQBLocalDatabaseManager::OptimizeTable(const std::u16string& TableName,
                                             const std::u16string& IndexName, bool BackupFiles) {
  const std::u16string text = FormatMessageText(kOptimizeTableText, {TableName});
  CheckDatabaseOpen(text);
  CheckDatabaseNotReadOnly(text);
  CheckNoActiveTransaction(text);
  ClearCachedManagers(true);
  TCatalogRead read(FCatalogManager.get());
  auto* table = static_cast<TZQBBaseTable*>(FCatalog->DefaultSchema()->Tables()->FindByName(
      TableName, FSessionManager->CurrentUser(), true));
  FSessionManager->RequireDatabasePrivilege(FDatabase, ZQBPrivilegeMaintain,
                                            FormatMessageText(kOptimizeTableText, {table->Name()}));
  if (!FSessionManager->IsSystemUser()) table->CheckSystemObject();
  // The named index, else the primary key; a table without one goes in
  // row order.
  TZQBIndex* index = nullptr;
  if (!IndexName.empty()) {
    index = static_cast<TZQBIndex*>(table->Indexes()->FindByName(IndexName, true));
  } else {
    const int32_t primary = table->Indexes()->GetIndexNumberForType(ZQBIndexPrimaryKey);
    if (primary >= 0) index = table->Indexes()->GetIndex(primary);
  }

  FSessionManager->ReportTableOptimizeStatus(0, table);
  bool optimized = false;
  std::exception_ptr failure;
  TZQBBaseTable* copy = nullptr;
  try {
    copy = CreateTemporaryTableCopy(table);
    TZQBTableManager* manager = nullptr;
    TZQBTableManager* copyManager = nullptr;
    try {
      manager = static_cast<TZQBTableManager*>(FTableManagers->Open(table, ltExclusive));
      copyManager = static_cast<TZQBTableManager*>(FTableManagers->Open(copy, ltExclusive));
      optimized = manager->Optimize(copyManager, index);
    } catch (...) {
      optimized = false;
      failure = std::current_exception();
    }
    // The copy's files are written and closed before they are exchanged; a
    // failure to do so fails the optimization like any other.
    if (copyManager != nullptr) {
      try {
        copyManager->Close(false, true, true);
      } catch (...) {
        if (!failure) failure = std::current_exception();
        optimized = false;
      }
    }
    if (manager != nullptr) {
      try {
        manager->Close(false, true, true);
      } catch (...) {
        if (!failure) failure = std::current_exception();
        optimized = false;
      }
    }
    ZQBQuietly([&] { ClearCachedManagers(true); });
    TZQBTableManager* tableManager = GetTableManager(table);
    TZQBTableManager* copyTableManager = GetTableManager(copy);
    if (optimized) {
      // A manager kept open would go on reading the files that become the
      // backup copies: it closes them first.
      if (tableManager->UseCount() == 0 && tableManager->KeepOpen())
        tableManager->Close(true, true, true);
      tableManager->LockObject(ltTransaction);
      bool writeLocked = false;
      try {
        tableManager->LockObject(ltWrite);
        writeLocked = true;
        tableManager->CreateBackupCopy(true, true, true, true, true, false);
        try {
          const std::u16string fileName =
              table->Temporary() ? table->InternalName() : table->Name();
          copyTableManager->Rename(fileName, true, true, true, true);
          FCatalog->Reset();
          if (!BackupFiles) tableManager->DropBackupCopy(true, true, true, true);
        } catch (...) {
          ZQBQuietly([&] { tableManager->RestoreBackupCopy(true, true, true, true, true); });
          ZQBQuietly([&] { tableManager->DropBackupCopy(true, true, true, true); });
          throw;
        }
      } catch (...) {
        optimized = false;
        if (!failure) failure = std::current_exception();
      }
      if (writeLocked) ZQBQuietly([&] { tableManager->UnlockObject(ltWrite); });
      ZQBQuietly([&] { tableManager->UnlockObject(ltTransaction); });
    } else {
      ZQBQuietly([&] { FCatalog->Reset(); });
      ZQBQuietly([&] { copyTableManager->Drop(false); });
    }
  } catch (...) {
    optimized = false;
    if (!failure) failure = std::current_exception();
  }
  if (copy != nullptr) {
    ZQBQuietly([&] { FTableManagers->Remove(copy); });
    ZQBQuietly([&] { RemoveTemporaryTable(copy); });
  }
  // The source is no longer being maintained whatever happened.
  table->SetMaintaining(false);
  ZQBQuietly([&] { FSessionManager->ReportTableOptimizeStatus(optimized ? 2 : 1, table); });
  if (failure) std::rethrow_exception(failure);
}
