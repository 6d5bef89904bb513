// Session-level database operations: backup, restore, comparison,
// publishing, unpublishing and update files, run by the database manager
// under the configuration's read lock with the session's status messages;
// and the session's default stores and migrator.
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/session/zqbconfigmgr.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/services/zqbdbmgr.h"

namespace {

// Phase 1 of a failure: its handler's exception cannot replace the failure.
template <class TReport>
void ReportFailure(TReport&& Report) {
  try {
    // Anything Report raises ends in the empty handler below, so the bare throw in the calling
    // handler still rethrows the exception that was being handled there.
    Report();
  } catch (...) {
  }
}

}  // namespace

// Runs one operation on one database between status calls: Report gets 0 before the work, 2 when
// Run returns true, and 1 when Run returns false or an exception ends the work. A false result
// from Run comes back to the caller as false, while an exception travels on after the read lock is
// released.
bool TZQBLocalSessionManager::RunDatabaseOperation(
    const std::u16string& OperationText, bool RequireWritable, const std::u16string& DatabaseName,
    void (TZQBLocalSessionManager::*Report)(int32_t, TZQBConfigObject*),
    const std::function<bool(TZQBDatabaseManager&)>& Run) {
  // Both checks come before BeginRead, so a refusal here leaves no read lock to release.
  CheckLoggedIn(OperationText);
  if (RequireWritable) RequireConfigWritable(OperationText);
  FConfigManager->BeginRead();
  bool completed = false;
  try {
    // The container is used below without a null test, so this code relies on the lookup raising
    // for an unknown name. No status is sent in that case, because there is no container to report
    // on.
    TZQBConfigObject* container = FConfig->Databases()->FindByName(DatabaseName, true);
    (this->*Report)(0, container);
    // This block starts only after status 0 has gone out, so a status 1 from its handler always
    // follows a 0. If Report itself raises in the first or the last call, the exception goes
    // straight to the outer handler and no further status is sent.
    try {
      container->CheckSystemObject();
      completed = Run(*GetDatabaseManager(static_cast<TZQBDatabaseContainer*>(container)));
    } catch (...) {
      ReportFailure([&] { (this->*Report)(1, container); });
      throw;
    }
    (this->*Report)(completed ? 2 : 1, container);
  } catch (...) {
    // The lock is released here on failure and below on success; a path that missed both would
    // leave the configuration read-locked.
    FConfigManager->EndRead();
    throw;
  }
  FConfigManager->EndRead();
  return completed;
}

bool TZQBLocalSessionManager::BackupDatabase(const std::u16string& DatabaseName,
                                             const std::u16string& BackupName,
                                             const std::u16string& StoreName,
                                             const TZQBStringsArray& TablesToBackup,
                                             const std::u16string& BackupDescription,
                                             int32_t BackupCompression, bool BackupCatalog,
                                             bool BackupCatalogOnly, bool BackupUpdates) {
  // The lambda holds the arguments by reference, which works because RunDatabaseOperation calls it
  // before returning. The false means that a backup does not ask for a writable configuration.
  return RunDatabaseOperation(
      FormatMessageText(u"BACKUP DATABASE %s", {DatabaseName}), false, DatabaseName,
      &TZQBLocalSessionManager::ReportBackupStatus, [&](TZQBDatabaseManager& Manager) {
        return Factory().BackupDatabase(Manager, BackupName, StoreName, TablesToBackup,
                                        BackupDescription, BackupCompression, BackupCatalog,
                                        BackupCatalogOnly, BackupUpdates);
      });
}

bool TZQBLocalSessionManager::RestoreDatabase(const std::u16string& DatabaseName,
                                              const std::u16string& BackupName,
                                              const std::u16string& StoreName,
                                              const TZQBStringsArray& TablesToRestore,
                                              bool RestoreCatalog, bool RestoreCatalogOnly,
                                              bool ResetPublishedTables) {
  return RunDatabaseOperation(
      FormatMessageText(u"RESTORE DATABASE %s", {DatabaseName}), false, DatabaseName,
      &TZQBLocalSessionManager::ReportRestoreStatus, [&](TZQBDatabaseManager& Manager) {
        return Factory().RestoreDatabase(Manager, BackupName, StoreName, TablesToRestore,
                                         RestoreCatalog, RestoreCatalogOnly, ResetPublishedTables);
      });
}

bool TZQBLocalSessionManager::CompareDatabase(const std::u16string& DatabaseName,
                                              const std::u16string& TargetDatabaseName,
                                              char16_t StatementTerminator) {
  // Two containers take part, which the single-container Report and Run of RunDatabaseOperation
  // cannot carry. The same sequence is therefore written out: login check, read lock, status 0,
  // work, status 2 or 1, release.
  const std::u16string text =
      FormatMessageText(u"COMPARE DATABASE %s TO %s", {DatabaseName, TargetDatabaseName});
  CheckLoggedIn(text);
  FConfigManager->BeginRead();
  bool completed = false;
  try {
    auto* source =
        static_cast<TZQBDatabaseContainer*>(FConfig->Databases()->FindByName(DatabaseName, true));
    auto* target = static_cast<TZQBDatabaseContainer*>(
        FConfig->Databases()->FindByName(TargetDatabaseName, true));
    // Both names are resolved before status 0, so an unknown target ends the operation without any
    // status message.
    ReportCompareStatus(0, source, target);
    try {
      // Both containers are checked before either manager is fetched, and a refusal of either one
      // is reported as 1.
      source->CheckSystemObject();
      target->CheckSystemObject();
      TZQBDatabaseManager* sourceManager = GetDatabaseManager(source);
      TZQBDatabaseManager* targetManager = GetDatabaseManager(target);
      completed = Factory().CompareDatabase(*sourceManager, *targetManager, StatementTerminator);
    } catch (...) {
      ReportFailure([&] { ReportCompareStatus(1, source, target); });
      throw;
    }
    // A comparison that returns false without raising is also reported as 1, and the caller then
    // gets false instead of an exception.
    ReportCompareStatus(completed ? 2 : 1, source, target);
  } catch (...) {
    FConfigManager->EndRead();
    throw;
  }
  FConfigManager->EndRead();
  return completed;
}

bool TZQBLocalSessionManager::PublishDatabase(const std::u16string& DatabaseName,
                                              const TZQBStringsArray& TablesToPublish,
                                              int32_t PublishBy) {
  // The true makes RunDatabaseOperation require a writable configuration before it takes the read
  // lock; of the operations here, only this one and unpublishing ask for that.
  return RunDatabaseOperation(
      FormatMessageText(u"PUBLISH DATABASE %s", {DatabaseName}), true, DatabaseName,
      &TZQBLocalSessionManager::ReportPublishStatus, [&](TZQBDatabaseManager& Manager) {
        return Factory().PublishDatabase(Manager, TablesToPublish, PublishBy);
      });
}

bool TZQBLocalSessionManager::UnpublishDatabase(const std::u16string& DatabaseName,
                                                const TZQBStringsArray& TablesToUnpublish) {
  return RunDatabaseOperation(
      FormatMessageText(u"UNPUBLISH DATABASE %s", {DatabaseName}), true, DatabaseName,
      &TZQBLocalSessionManager::ReportUnpublishStatus, [&](TZQBDatabaseManager& Manager) {
        return Factory().UnpublishDatabase(Manager, TablesToUnpublish);
      });
}

bool TZQBLocalSessionManager::SaveDatabaseUpdates(
    const std::u16string& DatabaseName, const std::u16string& UpdatesName,
    const std::u16string& StoreName, const TZQBStringsArray& TablesToSave, bool RemoveUpdates,
    const std::u16string& UpdatesDescription, int32_t UpdatesCompression, bool OnlyIfNotEmpty) {
  return RunDatabaseOperation(
      FormatMessageText(u"SAVE UPDATES TO DATABASE %s", {DatabaseName}), false, DatabaseName,
      &TZQBLocalSessionManager::ReportSaveUpdatesStatus, [&](TZQBDatabaseManager& Manager) {
        return Factory().SaveDatabaseUpdates(Manager, UpdatesName, StoreName, TablesToSave,
                                             RemoveUpdates, UpdatesDescription,
                                             UpdatesCompression, OnlyIfNotEmpty);
      });
}

bool TZQBLocalSessionManager::LoadDatabaseUpdates(const std::u16string& DatabaseName,
                                                  const std::u16string& UpdatesName,
                                                  const std::u16string& StoreName,
                                                  const TZQBStringsArray& TablesToLoad,
                                                  int32_t LoadOptions) {
  return RunDatabaseOperation(
      FormatMessageText(u"LOAD UPDATES FOR DATABASE %s", {DatabaseName}), false, DatabaseName,
      &TZQBLocalSessionManager::ReportLoadUpdatesStatus, [&](TZQBDatabaseManager& Manager) {
        return Factory().LoadDatabaseUpdates(Manager, UpdatesName, StoreName, TablesToLoad,
                                             LoadOptions);
      });
}

// ---- Session settings ----------------------------------------------------------------

void TZQBLocalSessionManager::SetStoreSetting(std::u16string& Field,
                                              const std::u16string& StoreName,
                                              const std::u16string& SettingName) {
  // Field refers to one of the session's store members. The read lock covers the lookup, the
  // assignment and the notifications together.
  FConfigManager->BeginRead();
  try {
    // An empty name skips the lookup and so clears the setting. Any other name is looked up for
    // the current user before the assignment, so a lookup that raises leaves the earlier setting
    // in place.
    if (!StoreName.empty()) FConfig->Stores()->FindByName(StoreName, FCurrentUser, true);
    Field = StoreName;
    // The address of Field, not its value, tells which setting this is. A call from
    // SetUpdatesStore matches only FUpdatesStore and so marks only the Updates table as changed.
    if (&Field == &FBackupsStore) ConfigurationTableChanged(u"Backups");
    if (&Field == &FUpdatesStore) ConfigurationTableChanged(u"Updates");
    if (&Field == &FFilesStore) ConfigurationTableChanged(u"Files");
    ReportSettingSet(SettingName);
  } catch (...) {
    FConfigManager->EndRead();
    throw;
  }
  FConfigManager->EndRead();
}

void TZQBLocalSessionManager::SetBackupsStore(const std::u16string& StoreName) {
  SetStoreSetting(FBackupsStore, StoreName, u"backups store");
}

void TZQBLocalSessionManager::SetUpdatesStore(const std::u16string& StoreName) {
  SetStoreSetting(FUpdatesStore, StoreName, u"updates store");
}

void TZQBLocalSessionManager::SetFilesStore(const std::u16string& StoreName) {
  SetStoreSetting(FFilesStore, StoreName, u"files store");
}

void TZQBLocalSessionManager::SetMigrator(const std::u16string& MigratorName) {
  FConfigManager->BeginRead();
  try {
    // As with the stores, an empty name clears the setting and a failed lookup leaves FMigrator
    // unchanged. This lookup takes no user.
    if (!MigratorName.empty()) FConfig->Migrators()->FindByName(MigratorName, true);
    FMigrator = MigratorName;
    // One migrator name bears on five configuration tables, and each is marked as changed once
    // FMigrator holds the new name.
    for (const char16_t* table : {u"MigratorParams", u"MigratorTables", u"MigratorViews",
                                  u"MigratorFunctions", u"MigratorProcedures"})
      ConfigurationTableChanged(table);
    ReportSettingSet(u"migrator");
  } catch (...) {
    FConfigManager->EndRead();
    throw;
  }
  FConfigManager->EndRead();
}
