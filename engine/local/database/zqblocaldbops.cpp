// Local database manager: the database as a whole: its files dropped, its
// name changed, a trace of what is open in it, and grants and revokes on its
// tables, views and routines (see zqblocaldb.h).
//
// Drop and Rename take the database object's exclusive lock, so both fail
// with 300 while any other session (or another open of this one) uses the
// database, and then nothing has changed. Drop removes nothing before the
// catalogue's backup copy is written: up to there a failure leaves the
// database as it was. From the first table on it removes; a table whose
// files cannot all be deleted stops it with the catalogue written for the
// tables that remain, never a folder of table files without a catalogue
// (which would no longer open, nor drop).
#include <exception>
#include <memory>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogroutines.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcatalogviews.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbdatabases.h"
#include "engine/catalog/zqbprivileges.h"
#include "engine/foundation/zqbredact.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/files/zqbblobfile.h"
#include "engine/local/files/zqbchangelog.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbjournal.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/files/zqbtablefile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbfilemgr.h"

namespace {

constexpr std::u16string_view kGrantText = u"GRANT %s ON %s TO %s";
constexpr std::u16string_view kRevokeText = u"REVOKE %s ON %s FROM %s";
constexpr std::u16string_view kTraceSeparator = u"\r\n\r\n";

template <class TStep>
void RunStep(std::exception_ptr& First, TStep&& Step) {
  try {
    Step();
  } catch (...) {
    if (!First) First = std::current_exception();
  }
}

// The first of the table's files that is still on disk after its drop
// (empty: none is).
std::u16string RemainingTableFile(TZQBTableManager* Manager) {
  std::u16string remaining;
  Manager->CreateFileManagers();
  try {
    TZQBTableFileManager* files[4] = {Manager->GetRowsetManager(), Manager->GetIndexManager(),
                                      Manager->GetBlobManager(),
                                      Manager->GetPublishedUpdatesManager()};
    for (TZQBTableFileManager* file : files) {
      if (file == nullptr) continue;
      file->InitializeHeader();
      if (file->FileExists()) {
        remaining = file->FullFileName();
        break;
      }
    }
  } catch (...) {
    Manager->FreeFileManagers();
    throw;
  }
  Manager->FreeFileManagers();
  return remaining;
}

// Every member of List leaves it, last first, and is freed; Managers (may be
// nil) first lets go of its manager.
void DropSchemaObjects(TZQBPrivilegedCatalogObjects* List, TZQBSchemaObjectManagers* Managers) {
  for (int32_t i = List->Count() - 1; i >= 0; --i) {
    auto* object = static_cast<TZQBPrivilegedSchemaObject*>(List->Object(i));
    if (Managers != nullptr) Managers->Remove(object);
    List->Remove(object);
    delete object;
  }
}

// The tables' journal names its database: before the database takes
// another name, whatever the journal holds is finished into the table files
// under the old name (the journal opened through the first table, then
// checkpointed), and the journal goes; the first commit under the new name
// starts a new one.
void RetireJournal(TZQBLocalDatabaseManager& Database, const std::u16string& Path) {
  TZQBFileManager& files = *Database.FileManager();
  if (files.GetVirtualOnly()) return;
  const std::u16string journal = IncludeTrailingBackslash(Path) +
                                 Database.EngineSettings().CatalogName() +
                                 std::u16string(ZQBJournalExtension);
  if (!files.FileExists(journal, {})) return;
  TZQBBaseTables* tables = Database.Catalog()->DefaultSchema()->Tables();
  if (tables->Count() > 0) {
    auto* manager =
        static_cast<TZQBTableManager*>(Database.TableManagers()->Get(tables->GetTable(0), true));
    manager->CreateFileManagers();
    try {
      TZQBTableFileManager* rows = manager->GetRowsetManager();
      rows->InitializeHeader();
      if (std::shared_ptr<TZQBJournal> opened = TZQBJournal::ForFile(rows))
        opened->CheckpointNow();
    } catch (...) {
      manager->FreeFileManagers();
      throw;
    }
    manager->FreeFileManagers();
  }
  files.DeleteFile(journal);
}

}  // namespace

// ---- DROP DATABASE -------------------------------------------------------------------------

void TZQBLocalDatabaseManager::Drop(bool KeepContents) {
  if (KeepContents) return;
  const std::u16string path = GetDatabasePath();
  // A memory database has no folder of its own to look for.
  const bool virtualOnly = FFileManager->GetVirtualOnly();
  if (!virtualOnly && !FFileManager->PathExists(path)) return;
  ClearCachedManagers(true);
  // Files this call opens are closed by it; an open database keeps its own.
  const bool filesOpened = FUseCount == 0;
  auto closeFiles = [&] {
    if (!filesOpened) return;
    ZQBQuietly([&] { FCatalogManager->Close(); });
    ZQBQuietly([&] { FLockManager->Close(); });
  };
  // Only a lock this call took is released again (an exclusive open of
  // this session keeps its own).
  bool locked = false;
  try {
    FLockManager->Open();
    FCatalogManager->Open();
    locked = LockDatabase(ltExclusive);
  } catch (...) {
    closeFiles();
    throw;
  }
  auto unlock = [&] {
    if (locked) UnlockDatabase(ltExclusive);
    locked = false;
  };
  // The safety net first: until it stands nothing is removed.
  try {
    FCatalogManager->CreateBackupCopy();
  } catch (...) {
    ZQBQuietly(unlock);
    closeFiles();
    throw;
  }

  TZQBSchema* schema = FCatalog->DefaultSchema();
  std::exception_ptr failure;
  // The journal goes with the tables: this database holds it no longer.
  RunStep(failure, [&] { FHeldJournal.reset(); });
  RunStep(failure, [&] {
    TZQBBaseTables* tables = schema->Tables();
    for (int32_t i = tables->Count() - 1; i >= 0; --i) {
      TZQBBaseTable* table = tables->GetTable(i);
      auto* manager = static_cast<TZQBTableManager*>(FTableManagers->Get(table, true));
      if (manager->Opened()) manager->Close(true, true, true);
      manager->Drop(false);
      // A file the drop left (its deletion failed quietly) is deleted once
      // more, so that its failure is the file manager's own error.
      std::u16string remaining = RemainingTableFile(manager);
      for (int attempt = 0; attempt < 4 && !remaining.empty(); ++attempt) {
        FFileManager->DeleteFile(remaining);
        remaining = RemainingTableFile(manager);
      }
      if (!remaining.empty())
        FFileManager->RaiseError(FormatMessageText(ZQBFileDeleteErrorText, {remaining, u""}));
      table->RemoveSourceConstraints();
      FTableManagers->Remove(table);
      tables->Remove(table);
      delete table;
    }
    DropSchemaObjects(schema->ViewList(), FViewManagers.get());
    DropSchemaObjects(schema->Procedures(), FRoutineManagers.get());
    DropSchemaObjects(schema->Functions(), FRoutineManagers.get());
  });
  const bool tablesLeft = failure && schema->Tables()->Count() > 0;

  if (tablesLeft) {
    // What is gone leaves the catalogue, written while the database is
    // still held; the rest stays a database.
    RunStep(failure, [&] {
      FCatalogManager->BeginUpdate();
      try {
        FCatalog->SetModified(true);
        FCatalogManager->EndUpdate();
      } catch (...) {
        ZQBQuietly([&] { FCatalogManager->CancelUpdate(); });
        throw;
      }
    });
    RunStep(failure, unlock);
    closeFiles();
    std::rethrow_exception(failure);
  }
  RunStep(failure, unlock);
  RunStep(failure, [&] { FCatalogManager->Drop(); });
  // A system database (the session's Configuration database) keeps nothing
  // behind, not even the catalogue's backup copy.
  if (FDatabase->SystemObject())
    RunStep(failure, [&] {
      const std::u16string copy = FCatalogManager->FullBackupCopyFileName();
      if (FFileManager->FileExists(copy, {})) FFileManager->DeleteFile(copy);
    });
  RunStep(failure, [&] { FLockManager->Drop(); });
  if (!virtualOnly) {
    // The tables' journal goes with the tables (a dropped database has no
    // commit left to finish).
    RunStep(failure, [&] {
      const std::u16string journal = IncludeTrailingBackslash(path) +
                                     EngineSettings().CatalogName() +
                                     std::u16string(ZQBJournalExtension);
      if (FFileManager->FileExists(journal, {})) FFileManager->DeleteFile(journal);
    });
    RunStep(failure, [&] { FFileManager->DeletePath(path); });
  }
  if (failure) std::rethrow_exception(failure);
}

// ---- RENAME DATABASE -----------------------------------------------------------------------

void TZQBLocalDatabaseManager::Rename(const std::u16string& NewName) {
  // The files of an in-memory database are found by its name: under a new
  // name it would open empty, so it keeps the one it has.
  if (InMemory())
    throw EZQBException(ZQBDatabaseReadOnlyErrorCode,
                        FormatMessageText(u"The %s %s is kept in memory and cannot be renamed (%s)",
                                          {TypeName(), Name(),
                                           FormatMessageText(u"RENAME DATABASE %s TO %s",
                                                             {Name(), NewName})}));
  if (!FFileManager->PathExists(GetDatabasePath())) return;
  ClearCachedManagers(true);
  const bool filesOpened = FUseCount == 0;
  std::exception_ptr failure;
  bool locked = false;
  RunStep(failure, [&] {
    FLockManager->Open();
    FCatalogManager->Open();
    locked = LockDatabase(ltExclusive);
    FHeldJournal.reset();
    RetireJournal(*this, GetDatabasePath());
    FDatabase->SetName(NewName);
  });
  if (locked) RunStep(failure, [&] { UnlockDatabase(ltExclusive); });
  if (filesOpened) {
    RunStep(failure, [&] { FCatalogManager->Close(); });
    RunStep(failure, [&] { FLockManager->Close(); });
  }
  if (failure) std::rethrow_exception(failure);
}

// ---- Trace data ----------------------------------------------------------------------------

std::u16string TZQBLocalDatabaseManager::GetTraceData() {
  std::u16string text = u"Database Objects";
  auto piece = [&text](std::u16string_view Label, const std::u16string& Value) {
    text += kTraceSeparator;
    text += Label;
    text += Value;
  };
  auto prepared = [&](TZQBHandleObjects& Registry, std::u16string_view Label) {
    int32_t handle = 0;
    TZQBHandleObject* object = nullptr;
    while (Registry.NextObject(handle, object))
      piece(Label, FSessionManager->GetPreparedObjectTraceText(*object));
  };
  prepared(ScriptManagers(), u"Script: ");
  prepared(ProcedureManagers(), u"Procedure: ");
  prepared(StatementManagers(), u"Statement: ");
  {
    int32_t handle = 0;
    TZQBHandleObject* object = nullptr;
    while (Cursors().NextObject(handle, object)) {
      auto* cursor = dynamic_cast<TZQBCursor*>(object);
      piece(u"Cursor: ", cursor != nullptr ? cursor->Name() : std::u16string());
    }
  }
  text += kTraceSeparator;
  text += u"Temporary Views/Tables";
  TZQBSchema* schema = FCatalog->DefaultSchema();
  TZQBPrivilegedCatalogObjects* views = schema->TemporaryViewList();
  for (int32_t i = 0; i < views->Count(); ++i) {
    auto* view = static_cast<TZQBView*>(views->Object(i));
    const std::u16string definition =
        view->Definition() != nullptr ? view->Definition()->Expression() : std::u16string();
    std::u16string shown;
    try {
      shown = RedactText(definition, FSessionManager->GetSecretRanges(definition));
    } catch (...) {
      shown = ZQB_REDACTED_SECRET;
    }
    piece(u"View: ", shown);
  }
  TZQBTemporaryTables* tables = schema->TemporaryTables();
  for (int32_t i = 0; i < tables->Count(); ++i) piece(u"Table: ", tables->Object(i)->Name());
  return text;
}

// ---- GRANT and REVOKE on catalogue objects --------------------------------------------------

namespace {

TZQBPrivilegedCatalogObjects* PrivilegedList(TZQBSchema* Schema,
                                             TZQBPrivilegedCatalogObjectType ObjectType) {
  switch (ObjectType) {
    case otTable: return Schema->Tables();
    case otView: return Schema->ViewList();
    case otProcedure: return Schema->Procedures();
    case otFunction: return Schema->Functions();
  }
  return Schema->Tables();
}

}  // namespace

void TZQBLocalDatabaseManager::GrantPrivilege(const std::u16string& AuthorizationName,
                                              const std::u16string& ObjectName,
                                              TZQBPrivilegedCatalogObjectType ObjectType,
                                              int32_t PrivilegeToGrant) {
  ChangePrivilege(true, AuthorizationName, ObjectName, ObjectType, PrivilegeToGrant);
}

void TZQBLocalDatabaseManager::RevokePrivilege(const std::u16string& AuthorizationName,
                                               const std::u16string& ObjectName,
                                               TZQBPrivilegedCatalogObjectType ObjectType,
                                               int32_t PrivilegeToRevoke) {
  ChangePrivilege(false, AuthorizationName, ObjectName, ObjectType, PrivilegeToRevoke);
}

void TZQBLocalDatabaseManager::ChangePrivilege(bool Grant, const std::u16string& AuthorizationName,
                                               const std::u16string& ObjectName,
                                               TZQBPrivilegedCatalogObjectType ObjectType,
                                               int32_t Privilege) {
  const std::u16string privilegeName = GetPrivilegeName(Privilege);
  const std::u16string text = FormatMessageText(Grant ? kGrantText : kRevokeText,
                                                {privilegeName, ObjectName, AuthorizationName});
  CheckDatabaseOpen(text);
  FSessionManager->RequireAdministrator(text);
  CheckDatabaseNotReadOnly(text);
  auto report = [&](int32_t Phase, TZQBConfigObject* Object) {
    if (Grant)
      FSessionManager->ReportGrantPrivilegeStatus(Phase, Object, privilegeName);
    else
      FSessionManager->ReportRevokePrivilegeStatus(Phase, Object, privilegeName);
  };
  // Users and roles are configuration objects: they stay as they are until
  // the catalogue is written.
  FSessionManager->BeginConfigRead();
  try {
    FCatalogManager->BeginUpdate();
    TZQBPrivilegedSchemaObject* object = nullptr;
    bool reported = false;
    try {
      auto* grantee = static_cast<TZQBAuthorization*>(
          FSessionManager->Config()->Authorizations()->FindByName(AuthorizationName, true));
      object = static_cast<TZQBPrivilegedSchemaObject*>(
          PrivilegedList(FCatalog->DefaultSchema(), ObjectType)->FindByName(ObjectName, true));
      report(0, object);
      reported = true;
      if (!FSessionManager->IsSystemUser()) object->CheckSystemObject();
      TZQBUser* user = FSessionManager->CurrentUser();
      if (Grant) {
        if (Privilege == ZQBPrivilegeAll)
          object->GrantAllPrivileges(user, grantee);
        else
          object->GrantPrivilege(user, grantee, Privilege);
      } else {
        if (Privilege == ZQBPrivilegeAll)
          object->RevokeAllPrivileges(grantee);
        else
          object->RevokePrivilege(grantee, Privilege);
      }
      FCatalogManager->EndUpdate();
    } catch (...) {
      if (reported) ZQBQuietly([&] { report(1, object); });
      ZQBQuietly([&] { FCatalogManager->CancelUpdate(); });
      throw;
    }
    report(2, object);
  } catch (...) {
    ZQBQuietly([&] { FSessionManager->EndConfigRead(); });
    throw;
  }
  FSessionManager->EndConfigRead();
}
