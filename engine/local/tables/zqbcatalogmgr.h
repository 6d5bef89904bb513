// The database's catalogue file: the catalogue (TZQBCatalog) kept whole as
// one configuration object in the file CatalogName + CatalogExtension of the
// database's folder ("ZQBDatabase.ZQBCat" by default), with its backup copy
// under that name + CopyExtension (".Old"). The file layout, the update
// protocol and the torn-file restore are the configuration-object manager's
// (engine/services/zqbobjmgr.h); this manager supplies the place of the file,
// the engine's signature and password digests, whether the file is
// enciphered (the database entry's EncryptedCatalog) and the warnings. A
// file of another engine (signature, password, character set, encryption
// status) is refused with 100.
#pragma once

#include <cstdint>
#include <string>

#include "engine/local/tables/zqbdblockmgr.h"
#include "engine/services/zqbobjmgr.h"

class TZQBCatalog;

// Function code of the warnings about the catalogue file: "Open Database".
inline constexpr int32_t ZQBOpenDatabaseFunctionCode = 33;

class TZQBCatalogManager : public TZQBConfigObjectManager {
 public:
  // ConfigObjectToManage is the catalogue. The file names come from the
  // session's engine settings.
  TZQBCatalogManager(TZQBCatalog* ConfigObjectToManage, TZQBLockManager* LockManagerToUse,
                     TZQBFileManager* FileManagerToUse,
                     TZQBDatabaseFileOwner* DatabaseManagerToUse);
  // Closes; never raises.
  ~TZQBCatalogManager() override;

  TZQBDatabaseFileOwner* DatabaseManager() const { return FDatabaseManager; }
  TZQBCatalog* Catalog() const { return FCatalog; }

  std::u16string GetFullFileName() override;
  // The database path with a trailing backslash, then the backup copy's
  // name, for memory databases too.
  std::u16string GetFullBackupCopyFileName() override;
  const TZQBDigest& GetEngineSignatureDigest() override;
  // The current or the default engine signature.
  bool ValidateSignature(const TZQBDigest& DigestToValidate) override;
  bool GetEngineEncrypted() override;
  const TZQBDigest& GetEnginePasswordDigest() override;
  // A catalogue file that is missing from a folder holding table files is
  // not replaced by an empty catalogue (that would orphan every table):
  // error 100 naming the file and, when there is one, its backup copy.
  // Otherwise the base's open, which creates a missing file.
  void OpenFile() override;
  // A missing catalogue file was created: a warning in the configuration's
  // log, unless the database is in memory, a system object or temporary.
  void DoFileCreated() override;
  // A torn catalogue file was put back from its backup copy: a warning.
  void DoFileRestored() override;
  // The cached statement and procedure managers are dropped.
  void DoBeginUpdate() override;

 private:
  TZQBDatabaseFileOwner* FDatabaseManager;  // not owned
  TZQBCatalog* FCatalog;                    // not owned
};
