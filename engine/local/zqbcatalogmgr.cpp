// The database's catalogue file manager.
#include "engine/local/zqbcatalogmgr.h"

#include "engine/catalog/zqbcatalog.h"
#include "engine/foundation/zqbstring.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbfilemgr.h"

namespace {

constexpr int32_t kWarningCategory = 1;

constexpr std::u16string_view kCatalogCreatedText =
    u"The database catalog file %s was not present on disk and was automatically created";
constexpr std::u16string_view kCatalogRestoredText =
    u"The database catalog file %s was damaged and has been restored from its backup copy";

}  // namespace

// The catalogue is handed to the base as the config object it manages and is kept a second time in
// FCatalog under its own type. Both file names are fixed here, once, from the engine settings.
// DatabaseManagerToUse is dereferenced at once and again by the overrides that Close reaches, so
// it must not be null and must outlive this object.
TZQBCatalogManager::TZQBCatalogManager(TZQBCatalog* ConfigObjectToManage,
                                       TZQBLockManager* LockManagerToUse,
                                       TZQBFileManager* FileManagerToUse,
                                       TZQBDatabaseFileOwner* DatabaseManagerToUse)
    : TZQBConfigObjectManager(ConfigObjectToManage, LockManagerToUse, FileManagerToUse),
      FDatabaseManager(DatabaseManagerToUse),
      FCatalog(ConfigObjectToManage) {
  const TZQBEngineManagerSettings& settings = FDatabaseManager->EngineSettings();
  const std::u16string name = settings.CatalogName() + settings.CatalogExtension();
  SetFileName(name);
  // The copy extension goes behind the full file name, so the catalogue's own extension stays
  // inside the backup's name.
  SetBackupCopyFileName(name + settings.CopyExtension());
}

TZQBCatalogManager::~TZQBCatalogManager() {
  // The base destructor cannot reach the overrides Close calls.
  try {
    // An exception leaving a destructor would end the program, so a failing Close is dropped here.
    // A caller that must learn of the failure has to call Close before destruction.
    Close();
  } catch (...) {
  }
}

std::u16string TZQBCatalogManager::GetFullFileName() {
  return ZQBDatabaseFileName(*FDatabaseManager, *FileManager(), FileName());
}

std::u16string TZQBCatalogManager::GetFullBackupCopyFileName() {
  // Memory files take no backup copies, so this is the database folder's name
  // for memory databases too.
  return IncludeTrailingBackslash(FDatabaseManager->DatabasePath()) + BackupCopyFileName();
}

const TZQBDigest& TZQBCatalogManager::GetEngineSignatureDigest() {
  return FDatabaseManager->EngineSettings().SignatureDigest();
}

bool TZQBCatalogManager::ValidateSignature(const TZQBDigest& DigestToValidate) {
  return FDatabaseManager->EngineSettings().ValidateSignature(DigestToValidate);
}

// Whether the catalogue is encrypted is decided per database, while the password digest comes from
// the engine settings.
bool TZQBCatalogManager::GetEngineEncrypted() { return FDatabaseManager->EncryptedCatalog(); }

const TZQBDigest& TZQBCatalogManager::GetEnginePasswordDigest() {
  return FDatabaseManager->EngineSettings().EncryptionPasswordDigest();
}

// In-memory, system and temporary databases return before anything is logged; DoFileRestored has
// no such filter.
void TZQBCatalogManager::DoFileCreated() {
  if (FDatabaseManager->InMemory() || FDatabaseManager->SystemObject() ||
      FDatabaseManager->Temporary())
    return;
  FDatabaseManager->LogEvent(kWarningCategory, ZQBOpenDatabaseFunctionCode, 0,
                             FormatMessageText(kCatalogCreatedText, {GetFullFileName()}));
}

void TZQBCatalogManager::DoFileRestored() {
  FDatabaseManager->LogEvent(kWarningCategory, ZQBOpenDatabaseFunctionCode, 0,
                             FormatMessageText(kCatalogRestoredText, {GetFullFileName()}));
}

void TZQBCatalogManager::DoBeginUpdate() { FDatabaseManager->DropCachedManagers(); }
