// The database's lock file manager and the placing of the database's files.
#include "engine/local/tables/zqbdblockmgr.h"

#include "engine/foundation/zqbconv.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbfilemgr.h"

// Places a database's lock and catalogue files by one shared rule, on disk or in memory, and gives
// the lock manager its file name; both file managers call the function, so the two files stay side
// by side.
std::u16string ZQBDatabaseFileName(TZQBDatabaseFileOwner& Owner, TZQBFileManager& Files,
                                   const std::u16string& FileName) {
  if (!Files.VirtualOnly()) return IncludeTrailingBackslash(Owner.DatabasePath()) + FileName;
  std::u16string folder;
  if (Owner.SessionIsolation()) {
    folder = IncludeTrailingBackslash(Owner.SessionProcessName()) +
             IncludeTrailingBackslash(IntToString(Owner.SessionHandle())) +
             IncludeTrailingBackslash(Owner.SessionName());
  }
  // With isolation, process "app", handle 12, session "S1" and database "Sales" give
  // "app\12\S1\Sales\" before the file name; without it just "Sales\", which all sessions share.
  return folder + IncludeTrailingBackslash(Owner.DatabaseName()) + FileName;
}

TZQBDatabaseLockManager::TZQBDatabaseLockManager(TZQBLockableConfigObject* ConfigObjectToManage,
                                                 TZQBFileManager* FileManagerToUse,
                                                 TZQBDatabaseFileOwner* DatabaseManagerToUse)
    : TZQBLockManager(ConfigObjectToManage, FileManagerToUse),
      FDatabaseManager(DatabaseManagerToUse) {
  const TZQBEngineManagerSettings& settings = FDatabaseManager->EngineSettings();
  // Uses the catalogue's base name with another extension, so the two files differ only there.
  SetFileName(settings.CatalogName() + settings.LockExtension());
}

TZQBDatabaseLockManager::~TZQBDatabaseLockManager() {
  // The base destructor cannot reach the overrides Close calls.
  try {
    Close();
  } catch (...) {
  }
}

std::u16string TZQBDatabaseLockManager::GetFullFileName() {
  return ZQBDatabaseFileName(*FDatabaseManager, *FileManager(), FileName());
}
