// Local database manager: table creation, temporary tables, drop, rename and
// empty (see zqblocaldb.h).
//
// A definition change of a stored table runs inside the catalogue manager's
// update bracket (the catalogue's transaction lock, the file written with
// its backup copy at EndUpdate, the previous state reloaded at
// CancelUpdate); a drop or rename also holds the table's exclusive lock, so
// that it fails (300) while another session uses the table. Temporary
// tables never reach the catalogue file:
//
//   session temporary (CREATE TEMPORARY TABLE): visible by name to this
//     session; dropped and renamed without privileges, also inside a
//     transaction; a rename keeps the internal name its files carry
//   internal temporary (query results, cached updates): named after the
//     asked prefix and the lowest free number
//
// Both kinds live in the default schema's temporary table list and are
// dropped with their files when the database manager closes.
//
// Order of the file and catalogue steps, so that a failed statement loses
// nothing: a drop of a stored table writes the catalogue first and deletes
// the files afterwards (a catalogue that cannot be written leaves the table
// and its files as they were); a rename renames the files, then writes the
// catalogue, and puts the files' names back when that write fails.
#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbdatabases.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/files/zqbblobfile.h"
#include "engine/local/files/zqbchangelog.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbtablemgr.h"

namespace {

constexpr std::u16string_view kCreateTableText = u"CREATE TABLE %s";
constexpr std::u16string_view kCreateTemporaryTableText = u"CREATE TEMPORARY TABLE %s";
constexpr std::u16string_view kDropTableText = u"DROP TABLE %s";
constexpr std::u16string_view kRenameTableText = u"RENAME TABLE %s TO %s";
constexpr std::u16string_view kEmptyTableText = u"EMPTY TABLE %s";

bool IsTemporaryTable(const TZQBBaseTable* Table) {
  return Table->Temporary() || Table->TemporaryForSession();
}

// The Information schema's "TemporaryTables" rows are built again at their
// next use.
void MarkTemporaryTablesNotLoaded(TZQBCatalog* Catalog) {
  TZQBSchema* information = Catalog->InformationSchema();
  if (information == nullptr) return;
  if (TZQBConfigObject* table =
          information->Tables()->TZQBConfigObjects::FindByName(u"TemporaryTables", false))
    static_cast<TZQBBaseTable*>(table)->SetTableLoaded(false);
}

}  // namespace

// ---- CREATE TABLE -------------------------------------------------------------------------

TZQBBaseTable* TZQBLocalDatabaseManager::BeginCreateTable(const std::u16string& NewTableName) {
  const std::u16string text = FormatMessageText(kCreateTableText, {NewTableName});
  CheckDatabaseOpen(text);
  CheckDatabaseNotReadOnly(text);
  CheckNoActiveTransaction(text);
  FSessionManager->RequireDatabasePrivilege(FDatabase, ZQBPrivilegeCreate, text);
  if (!FSessionManager->IsSystemUser()) FDatabase->CheckSystemObject();
  FCatalogManager->BeginUpdate();
  TZQBBaseTable* table = nullptr;
  try {
    table = static_cast<TZQBBaseTable*>(
        FCatalog->DefaultSchema()->Tables()->GetNewObject(FSessionManager->CurrentUser()));
    table->SetName(NewTableName);
    table->SetInternalName(NewTableName);
    table->SetLockSlot(FCatalog->GetNewVirtualTableLockSlot());
    table->GrantDefaultPrivileges();
    FSessionManager->ReportCreateStatus(0, table);
  } catch (...) {
    // The caller has no definition to cancel with: the bracket ends here.
    delete table;
    ZQBQuietly([&] { FCatalogManager->CancelUpdate(); });
    throw;
  }
  return table;
}

void TZQBLocalDatabaseManager::EndCreateTable(TZQBBaseTable* NewTable) {
  FCatalog->DefaultSchema()->Tables()->Add(NewTable);
  try {
    NewTable->SetCheckSum();
    TZQBTableManager* manager = GetTableManager(NewTable);
    // Files of an earlier table of this name that are still on disk become
    // backup copies (the row and index files always, the BLOB file with
    // BLOB columns, the change log when published); whatever is left under
    // the names goes. The new table's files are made at its first open.
    bool present[4] = {false, false, false, false};
    manager->CreateFileManagers();
    try {
      TZQBTableFileManager* files[4] = {manager->GetRowsetManager(), manager->GetIndexManager(),
                                        manager->GetBlobManager(),
                                        manager->GetPublishedUpdatesManager()};
      for (int i = 0; i < 4; ++i) {
        files[i]->InitializeHeader();
        present[i] = files[i]->FileExists();
      }
    } catch (...) {
      manager->FreeFileManagers();
      throw;
    }
    manager->FreeFileManagers();
    manager->CreateBackupCopy(true, present[0], present[1], present[2], present[3], false);
    manager->Drop(true);
    FCatalogManager->EndUpdate();
  } catch (...) {
    // The definition leaves with CancelCreateTable: no manager may keep it.
    ZQBQuietly([&] { FTableManagers->Remove(NewTable); });
    throw;
  }
  FSessionManager->ReportCreateStatus(2, NewTable);
  FLastCreatedTable = NewTable;
}

void TZQBLocalDatabaseManager::CancelCreateTable(TZQBBaseTable* NewTable) {
  if (NewTable != nullptr) {
    ZQBQuietly([&] { FSessionManager->ReportCreateStatus(1, NewTable); });
    // A definition that joined the list (its creation failed at the end)
    // leaves it again; either way nothing else holds it now.
    if (NewTable->Position() != -1) {
      FTableManagers->Remove(NewTable);
      FCatalog->DefaultSchema()->Tables()->Remove(NewTable);
    }
    delete NewTable;
  }
  FLastCreatedTable = nullptr;
  FCatalogManager->CancelUpdate();
}

// ---- Temporary tables ---------------------------------------------------------------------

TZQBBaseTable* TZQBLocalDatabaseManager::BeginCreateTemporaryTable(const std::u16string& TableName,
                                                                   bool SessionScope) {
  if (SessionScope) {
    const std::u16string text = FormatMessageText(kCreateTemporaryTableText, {TableName});
    CheckDatabaseOpen(text);
    CheckDatabaseNotReadOnly(text);
    if (!FSessionManager->IsSystemUser()) FDatabase->CheckSystemObject();
  }
  TZQBTemporaryTables* list = FCatalog->DefaultSchema()->TemporaryTables();
  auto* table =
      static_cast<TZQBBaseTable*>(list->GetNewObject(FSessionManager->CurrentUser()));
  try {
    if (SessionScope)
      table->SetTemporaryForSession(true);
    else
      table->SetTemporary(true);
    if (!TableName.empty()) table->SetName(SessionScope ? TableName : list->GetUniqueName(TableName));
    // Unique over processes, threads and time: the table's files are named
    // after it.
    const std::u16string prefix = TZQBEnvironment::ComputerName() +
                                  LargeIntToString(TZQBEnvironment::ProcessID()) +
                                  LargeIntToString(TZQBEnvironment::ThreadID()) +
                                  LargeIntToString(TZQBEnvironment::TickCount()) + Name();
    table->SetInternalName(list->GetUniqueInternalName(prefix));
    if (table->Name().empty()) table->SetName(table->InternalName());
    table->SetParent(list);
    // A statement's result table is this session's alone and its privileges
    // are seldom asked for: they are granted at their first use.
    if (SessionScope)
      table->GrantDefaultPrivileges();
    else
      table->DeferDefaultPrivileges();
    if (SessionScope) FSessionManager->ReportCreateStatus(0, table);
  } catch (...) {
    delete table;
    throw;
  }
  return table;
}

void TZQBLocalDatabaseManager::EndCreateTemporaryTable(TZQBBaseTable* NewTable) {
  FCatalog->DefaultSchema()->TemporaryTables()->Add(NewTable);
  if (NewTable->TemporaryForSession()) {
    MarkTemporaryTablesNotLoaded(FCatalog.get());
    FSessionManager->ReportCreateStatus(2, NewTable);
  }
}

void TZQBLocalDatabaseManager::CancelCreateTemporaryTable(TZQBBaseTable* NewTable) {
  if (NewTable == nullptr) return;
  if (NewTable->TemporaryForSession())
    ZQBQuietly([&] { FSessionManager->ReportCreateStatus(1, NewTable); });
  if (NewTable->Position() == -1) delete NewTable;
}

void TZQBLocalDatabaseManager::RemoveTemporaryTable(TZQBBaseTable*& ExistingTable) {
  if (ExistingTable == nullptr) return;
  // Its manager goes first: none may outlive the definition.
  FTableManagers->Remove(ExistingTable);
  FCatalog->DefaultSchema()->TemporaryTables()->Remove(ExistingTable);
  delete ExistingTable;
  ExistingTable = nullptr;
}

void TZQBLocalDatabaseManager::DropAllTemporaryTables() {
  TZQBTemporaryTables* list = FCatalog->DefaultSchema()->TemporaryTables();
  for (int32_t i = list->Count() - 1; i >= 0; --i) {
    TZQBBaseTable* table = list->GetTable(i);
    std::exception_ptr failure;
    try {
      TZQBTableManager* manager = GetTableManager(table);
      manager->LockObject(ltExclusive);
      try {
        manager->Drop(false);
        manager->DropBackupCopy(true, true, true, true);
        list->Remove(table);
      } catch (...) {
        failure = std::current_exception();
      }
      try {
        manager->UnlockObject(ltExclusive);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    // The manager and the definition go also after a failure.
    ZQBQuietly([&] { FTableManagers->Remove(table); });
    if (!table->Removed()) list->Remove(table);
    delete table;
    if (failure) std::rethrow_exception(failure);
  }
}

// ---- DROP TABLE ---------------------------------------------------------------------------

void TZQBLocalDatabaseManager::DropTable(const std::u16string& TableName) {
  const std::u16string text = FormatMessageText(kDropTableText, {TableName});
  CheckDatabaseOpen(text);
  CheckDatabaseNotReadOnly(text);
  TZQBSchema* schema = FCatalog->DefaultSchema();
  FCatalogManager->BeginUpdate();
  bool updating = true;
  TZQBBaseTable* table = nullptr;
  bool reported = false;
  try {
    table = FCatalog->FindTable(schema, TableName, FSessionManager->CurrentUser(), true, true);
    const bool temporary = IsTemporaryTable(table);
    const bool session = table->TemporaryForSession();
    if (temporary) {
      updating = false;
      FCatalogManager->CancelUpdate();
    }
    FSessionManager->ReportDropStatus(0, table);
    reported = true;
    if (!session) {
      CheckNoActiveTransaction(text);
      FSessionManager->RequireDatabasePrivilege(FDatabase, ZQBPrivilegeDrop, text);
    }
    if (!FSessionManager->IsSystemUser()) table->CheckSystemObject();
    table->CheckDependencies(u"dropped");
    TZQBTableManager* manager = GetTableManager(table);
    manager->LockObject(ltExclusive);
    try {
      if (manager->UseCount() == 0 && manager->KeepOpen()) manager->Close(true, true, true);
      if (temporary) {
        manager->Drop(false);
        if (session) manager->DropBackupCopy(true, true, true, true);
      }
      table->RemoveSourceConstraints();
      if (temporary) {
        schema->TemporaryTables()->Remove(table);
        if (session) MarkTemporaryTablesNotLoaded(FCatalog.get());
      } else {
        schema->Tables()->Remove(table);
        // The catalogue without the table is written before its files go.
        FCatalogManager->EndUpdate();
        updating = false;
        manager->Drop(false);
      }
    } catch (...) {
      ZQBQuietly([&] { manager->UnlockObject(ltExclusive); });
      throw;
    }
    manager->UnlockObject(ltExclusive);
    FTableManagers->Remove(table);
    FSessionManager->ReportDropStatus(2, table);
  } catch (...) {
    if (reported) ZQBQuietly([&] { FSessionManager->ReportDropStatus(1, table); });
    if (updating) ZQBQuietly([&] { FCatalogManager->CancelUpdate(); });
    if (table != nullptr && table->Removed()) {
      ZQBQuietly([&] { FTableManagers->Remove(table); });
      delete table;
    }
    throw;
  }
  if (table->Removed()) delete table;
}

// ---- RENAME TABLE -------------------------------------------------------------------------

void TZQBLocalDatabaseManager::RenameTable(const std::u16string& ExistingTableName,
                                           const std::u16string& NewTableName) {
  const std::u16string text =
      FormatMessageText(kRenameTableText, {ExistingTableName, NewTableName});
  CheckDatabaseOpen(text);
  CheckDatabaseNotReadOnly(text);
  TZQBSchema* schema = FCatalog->DefaultSchema();
  FCatalogManager->BeginUpdate();
  bool updating = true;
  TZQBBaseTable* table = nullptr;
  bool reported = false;
  try {
    table =
        FCatalog->FindTable(schema, ExistingTableName, FSessionManager->CurrentUser(), true, true);
    const bool session = table->TemporaryForSession();
    if (IsTemporaryTable(table)) {
      updating = false;
      FCatalogManager->CancelUpdate();
    }
    FSessionManager->ReportRenameStatus(0, table);
    reported = true;
    if (!session) {
      CheckNoActiveTransaction(text);
      FSessionManager->RequireDatabasePrivilege(FDatabase, ZQBPrivilegeAlter, text);
    }
    if (!FSessionManager->IsSystemUser()) table->CheckSystemObject();
    schema->Tables()->CheckRename(table, NewTableName);
    TZQBTableManager* manager = GetTableManager(table);
    manager->LockObject(ltExclusive);
    try {
      if (manager->UseCount() == 0 && manager->KeepOpen()) manager->Close(true, true, true);
      const std::u16string oldInternalName = table->InternalName();
      if (!session) manager->Rename(NewTableName, true, true, true, true);
      try {
        table->AlterDependencies(NewTableName);
        table->SetName(NewTableName);
        if (!session) table->SetInternalName(NewTableName);
        if (updating) {
          FCatalogManager->EndUpdate();
          updating = false;
        }
      } catch (...) {
        // The catalogue keeps the old name: so do the files.
        if (!session) {
          ZQBQuietly([&] { manager->Rename(oldInternalName, true, true, true, true); });
          table->SetInternalName(oldInternalName);
        }
        throw;
      }
    } catch (...) {
      ZQBQuietly([&] { manager->UnlockObject(ltExclusive); });
      throw;
    }
    manager->UnlockObject(ltExclusive);
    FSessionManager->ReportRenameStatus(2, table);
  } catch (...) {
    if (reported) ZQBQuietly([&] { FSessionManager->ReportRenameStatus(1, table); });
    if (updating) ZQBQuietly([&] { FCatalogManager->CancelUpdate(); });
    throw;
  }
}

// ---- EMPTY TABLE --------------------------------------------------------------------------

void TZQBLocalDatabaseManager::EmptyTable(const std::u16string& ExistingTableName,
                                          bool IgnoreConstraints) {
  const std::u16string text = FormatMessageText(kEmptyTableText, {ExistingTableName});
  CheckDatabaseOpen(text);
  CheckDatabaseNotReadOnly(text);
  TZQBBaseTable* table = FCatalog->FindTable(FCatalog->DefaultSchema(), ExistingTableName,
                                             FSessionManager->CurrentUser(), true, true);
  FSessionManager->ReportEmptyStatus(0, table);
  bool emptied = false;
  try {
    if (!table->TemporaryForSession()) {
      CheckNoActiveTransaction(text);
      const std::u16string ownText = FormatMessageText(kEmptyTableText, {table->Name()});
      if (IgnoreConstraints)
        FSessionManager->RequireAdministrator(ownText);
      else
        FSessionManager->RequirePrivilege(table, ZQBPrivilegeDelete, ownText);
    }
    if (!FSessionManager->IsSystemUser()) table->CheckSystemObject();
    auto* manager = static_cast<TZQBTableManager*>(FTableManagers->Open(table, ltShared));
    try {
      emptied = manager->Empty(IgnoreConstraints);
    } catch (...) {
      ZQBQuietly([&] { manager->Close(false, true, true); });
      throw;
    }
    manager->Close(false, true, true);
  } catch (...) {
    ZQBQuietly([&] { FSessionManager->ReportEmptyStatus(1, table); });
    throw;
  }
  FSessionManager->ReportEmptyStatus(emptied ? 2 : 1, table);
}
