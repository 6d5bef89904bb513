// The database's catalogue file manager.
#include "engine/local/tables/zqbcatalogmgr.h"

#include "engine/catalog/zqbcatalog.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbstrlist.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbfilemgr.h"

namespace {

// Adapts the general configuration-object manager to a database's catalogue file. The constructor
// derives the file names from the engine settings, and the overrides answer the base class's
// questions about place, signature, password and encryption from the database manager, so this
// class keeps no copies of them. OpenFile adds a check before the base's open, and the DoFile
// methods turn what the base did to the file into log events. The catalogue and the database
// manager must outlive this object, because the destructor still closes the file through them.
constexpr int32_t kWarningCategory = 1;
constexpr int32_t kErrorCategory = 2;

constexpr std::u16string_view kCatalogCreatedText =
    u"The database catalog file %s was not present on disk and was automatically created";
constexpr std::u16string_view kCatalogMissingText =
    u"The database catalog file %s is missing while the database folder holds table files";
// Appended to the text for a missing catalogue, hence the leading semicolon.
constexpr std::u16string_view kBackupPresentText = u"; its backup copy %s can be restored";
constexpr std::u16string_view kCatalogRestoredText =
    u"The database catalog file %s was left incomplete by a write that did not finish and has "
    u"been restored from its backup copy %s: the change that write made is lost";

}  // namespace

TZQBCatalogManager::TZQBCatalogManager(TZQBCatalog* ConfigObjectToManage,
                                       TZQBLockManager* LockManagerToUse,
                                       TZQBFileManager* FileManagerToUse,
                                       TZQBDatabaseFileOwner* DatabaseManagerToUse)
    : TZQBConfigObjectManager(ConfigObjectToManage, LockManagerToUse, FileManagerToUse),
      FDatabaseManager(DatabaseManagerToUse),
      FCatalog(ConfigObjectToManage) {
  // Read through the member, which is set by now; the base class was constructed before it and
  // could not ask for the names.
  const TZQBEngineManagerSettings& settings = FDatabaseManager->EngineSettings();
  const std::u16string name = settings.CatalogName() + settings.CatalogExtension();
  SetFileName(name);
  // The copy extension follows the whole name instead of replacing its extension: the defaults
  // give "ZQBDatabase.ZQBCat.Old".
  SetBackupCopyFileName(name + settings.CopyExtension());
}

TZQBCatalogManager::~TZQBCatalogManager() {
  // The base destructor cannot reach the overrides Close calls.
  try {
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

bool TZQBCatalogManager::GetEngineEncrypted() { return FDatabaseManager->EncryptedCatalog(); }

const TZQBDigest& TZQBCatalogManager::GetEnginePasswordDigest() {
  return FDatabaseManager->EngineSettings().EncryptionPasswordDigest();
}

void TZQBCatalogManager::OpenFile() {
  TZQBFileManager& files = *FileManager();
  const std::u16string name = GetFullFileName();
  // Has to run before the base's open, which would create an empty catalogue and so hide that one
  // was missing. Temporary catalogues and memory files skip the check.
  if (!FCatalog->Temporary() && !files.VirtualOnly() && !files.FileExists(name, {})) {
    const TZQBEngineManagerSettings& settings = FDatabaseManager->EngineSettings();
    TZQBStringsList tables;
    files.GetFileNames(IncludeTrailingBackslash(FDatabaseManager->DatabasePath()) + u"*" +
                           settings.RowExtension(),
                       true, tables);
    // One table file is enough to refuse. A folder without any counts as a new database and goes
    // on to the base's open.
    if (tables.Count() > 0) {
      std::u16string detail = FormatMessageText(kCatalogMissingText, {name});
      const std::u16string backup = GetFullBackupCopyFileName();
      // The backup copy is only named in the message; nothing is restored here.
      if (files.FileExists(backup, {})) detail += FormatMessageText(kBackupPresentText, {backup});
      RaiseMetadataError(detail);
    }
  }
  TZQBConfigObjectManager::OpenFile();
}

void TZQBCatalogManager::DoFileCreated() {
  // For these databases a newly created catalogue is not worth a warning, so nothing is logged.
  if (FDatabaseManager->InMemory() || FDatabaseManager->SystemObject() ||
      FDatabaseManager->Temporary())
    return;
  FDatabaseManager->LogEvent(kWarningCategory, ZQBOpenDatabaseFunctionCode, 0,
                             FormatMessageText(kCatalogCreatedText, {GetFullFileName()}));
}

void TZQBCatalogManager::DoFileRestored() {
  // Logged with the error category, unlike a created file, because a change has been lost. No kind
  // of database is exempt here.
  FDatabaseManager->LogEvent(kErrorCategory, ZQBOpenDatabaseFunctionCode, 0,
                             FormatMessageText(kCatalogRestoredText,
                                               {GetFullFileName(), GetFullBackupCopyFileName()}));
}

// Called as an update begins, so that no manager prepared against the old catalogue is reused
// after the change.
void TZQBCatalogManager::DoBeginUpdate() { FDatabaseManager->DropCachedManagers(); }
