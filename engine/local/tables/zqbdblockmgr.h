// The two files of an open local database besides its tables: the lock file,
// where the sessions of all processes claim a slot and lock the database's
// objects by byte ranges, and the catalogue file (zqbcatalogmgr.h). This unit
// holds what both file managers ask of the database manager that owns them
// (TZQBDatabaseFileOwner), the rule that places both files, and the database
// lock manager TZQBDatabaseLockManager. The lock regions are the engine's
// (engine/services/README.md, Lock file).
#pragma once

#include <cstdint>
#include <string>

#include "engine/services/zqblockmgr.h"

class TZQBEngineManagerSettings;
class TZQBFileManager;

// The local database manager as its lock and catalogue files see it: the
// database entry, its session and the session's engine settings. The local
// database manager implements it; tests use a small double.
class TZQBDatabaseFileOwner {
 public:
  virtual ~TZQBDatabaseFileOwner() = default;

  // The database entry.
  virtual std::u16string DatabaseName() = 0;
  // The folder of the database's files (GetDatabasePath).
  virtual std::u16string DatabasePath() = 0;
  virtual bool InMemory() = 0;
  // Each session of an in-memory database has files of its own.
  virtual bool SessionIsolation() = 0;
  // The catalogue file's header and body are enciphered.
  virtual bool EncryptedCatalog() = 0;
  virtual bool SystemObject() = 0;
  virtual bool Temporary() = 0;
  // The session that opened the database.
  virtual std::u16string SessionProcessName() = 0;
  virtual int32_t SessionHandle() = 0;
  virtual std::u16string SessionName() = 0;
  virtual const TZQBEngineManagerSettings& EngineSettings() = 0;
  // An event in the configuration's log (category, function code, error
  // code, text).
  virtual void LogEvent(int32_t Category, int32_t FunctionCode, int32_t ErrorCode,
                        const std::u16string& Text) = 0;
  // Drops the cached statement and procedure managers, which were prepared
  // against the catalogue that is about to change.
  virtual void DropCachedManagers() = 0;
};

// The full name of one of the database's files:
// - real files (the file manager is not VirtualOnly): the database path
//   with a trailing backslash, then FileName;
// - memory files with session isolation: the session's process name, its
//   handle in decimal, its name and the database's name, each with a
//   trailing backslash, then FileName (each session has its own files);
// - memory files otherwise: the database's name with a trailing backslash,
//   then FileName.
std::u16string ZQBDatabaseFileName(TZQBDatabaseFileOwner& Owner, TZQBFileManager& Files,
                                   const std::u16string& FileName);

// The database's lock file: the lock manager over the database entry, with
// the session's slot remembered for this open database.
class TZQBDatabaseLockManager : public TZQBLockManager {
 public:
  // Lock places the lock manager sets up under exclusive file access.
  static constexpr int32_t ReadWriteLockCount = ZQBLockMap::DatabaseReadWriteLockCount;

  // ConfigObjectToManage is the database entry. The file name is the
  // session's engine settings' CatalogName + LockExtension.
  TZQBDatabaseLockManager(TZQBLockableConfigObject* ConfigObjectToManage,
                          TZQBFileManager* FileManagerToUse,
                          TZQBDatabaseFileOwner* DatabaseManagerToUse);
  // Closes; never raises.
  ~TZQBDatabaseLockManager() override;

  TZQBDatabaseFileOwner* DatabaseManager() const { return FDatabaseManager; }

  std::u16string GetFullFileName() override;
  int32_t GetSessionLockSlot() override { return FSessionLockSlot; }
  void SetSessionLockSlot(int32_t Value) override { FSessionLockSlot = Value; }
  bool GetSessionChecked() override { return FSessionChecked; }
  void SetSessionChecked(bool Value) override { FSessionChecked = Value; }
  int32_t GetReadWriteLockCount() override { return ReadWriteLockCount; }

 private:
  TZQBDatabaseFileOwner* FDatabaseManager;  // not owned
  int32_t FSessionLockSlot = 0;             // 0: none yet
  bool FSessionChecked = false;
};
