// The three files of a local session's configuration: the lock file
// (TZQBConfigLockManager: the session's slot, the locks of the configuration,
// the log, users, jobs, stores and modules), the configuration file
// (TZQBConfigManager: the configuration kept whole, always enciphered) and the
// log file (TZQBLocalLogManager). The formats and protocols are the base
// managers' (engine/services: zqblockmgr.h, zqbobjmgr.h, zqblogmgr.h); these
// classes tie them to their session: where the files lie (the location rule
// below), where the session's lock slot is kept, and which signature and
// password digests the configuration file uses.
//
// Location rule, for a file name N held by a manager:
//   configuration on disk (ConfigMemory off)     Config.Path + "\" + N
//   in memory, one set per session (isolation)   ProcessName\ Handle\ Name\ N
//   in memory, shared by the process's sessions  N
// A separator is added only to a non-empty part that lacks one, after
// trimming blanks (IncludeTrailingBackslash).
#pragma once

#include <cstdint>
#include <string>

#include "engine/services/zqblockmgr.h"
#include "engine/services/zqblogmgr.h"
#include "engine/services/zqbobjmgr.h"

class TZQBLocalSessionManager;

// The full name of one configuration file of the session by the location rule.
std::u16string ZQBConfigFileName(TZQBLocalSessionManager& Session, const std::u16string& FileName);

class TZQBConfigLockManager : public TZQBLockManager {
 public:
  // The object locks a configuration lock file holds under exclusive file
  // access.
  static constexpr int32_t ReadWriteLockCount = ZQBLockMap::ConfigReadWriteLockCount;

  TZQBConfigLockManager(TZQBLockableConfigObject* ConfigObjectToManage,
                        TZQBFileManager* FileManagerToUse,
                        TZQBLocalSessionManager* SessionManagerToUse);
  // Closes; never raises.
  ~TZQBConfigLockManager() override;

  TZQBLocalSessionManager* SessionManager() const { return FSessionManager; }

  std::u16string GetFullFileName() override;
  int32_t GetSessionLockSlot() override { return FSessionLockSlot; }
  void SetSessionLockSlot(int32_t Value) override { FSessionLockSlot = Value; }
  bool GetSessionChecked() override { return FSessionChecked; }
  void SetSessionChecked(bool Value) override { FSessionChecked = Value; }
  int32_t GetReadWriteLockCount() override { return ReadWriteLockCount; }
  // A warning event naming the file that could not be deleted.
  void DoDropError(const std::u16string& ErrorMessage) override;

 private:
  TZQBLocalSessionManager* FSessionManager;  // not owned
  int32_t FSessionLockSlot = 0;              // 0: none yet
  bool FSessionChecked = false;
};

class TZQBConfigManager : public TZQBConfigObjectManager {
 public:
  TZQBConfigManager(TZQBLockableConfigObject* ConfigObjectToManage,
                    TZQBLockManager* LockManagerToUse, TZQBFileManager* FileManagerToUse,
                    TZQBLocalSessionManager* SessionManagerToUse);
  // Closes; never raises.
  ~TZQBConfigManager() override;

  TZQBLocalSessionManager* SessionManager() const { return FSessionManager; }

  std::u16string GetFullFileName() override;
  std::u16string GetFullBackupCopyFileName() override;
  // The session settings' signature digest and signature check.
  const TZQBDigest& GetEngineSignatureDigest() override;
  bool ValidateSignature(const TZQBDigest& DigestToValidate) override;
  // Always True: the configuration file is always enciphered.
  bool GetEngineEncrypted() override { return true; }
  const TZQBDigest& GetEnginePasswordDigest() override;
  // Warning events: a torn file put back from its backup copy, a failed drop.
  void DoFileRestored() override;
  void DoDropError(const std::u16string& ErrorMessage) override;

 private:
  TZQBLocalSessionManager* FSessionManager;  // not owned
};

class TZQBLocalLogManager : public TZQBLogManager {
 public:
  TZQBLocalLogManager(TZQBLog* LogToManage, TZQBLockManager* LockManagerToUse,
                      TZQBFileManager* FileManagerToUse,
                      TZQBLocalSessionManager* SessionManagerToUse);
  // Closes; never raises.
  ~TZQBLocalLogManager() override;

  TZQBLocalSessionManager* SessionManager() const { return FSessionManager; }

  std::u16string GetFullFileName() override;

 private:
  TZQBLocalSessionManager* FSessionManager;  // not owned
};
