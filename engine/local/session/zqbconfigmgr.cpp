// The configuration's lock, configuration and log file managers.
#include "engine/local/session/zqbconfigmgr.h"

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/services/zqbfilemgr.h"

namespace {

constexpr std::u16string_view kFileRestoredText =
    u"The configuration file %s was left incomplete by a write that did not finish and has been "
    u"restored from its backup copy %s: the change that write made is lost";
constexpr std::u16string_view kDropErrorText = u"The file %s could not be deleted (%s)";

// A warning about a configuration file; a log that cannot take it (closed,
// dropped, failing) loses the warning, never the operation that reports it.
void LogFileWarning(TZQBLocalSessionManager* Session, const std::u16string& Text) {
  // Without a session there is no log to write to, so the text is dropped.
  if (Session == nullptr) return;
  try {
    Session->LogEvent(lcWarning, ZQBOpenSessionFunctionCode, 0, Text);
  } catch (...) {
  }
}

}  // namespace

std::u16string ZQBConfigFileName(TZQBLocalSessionManager& Session, const std::u16string& FileName) {
  const TZQBEngineManagerSettings& settings = Session.Settings();
  // The isolation setting counts only for a configuration in memory; on disk it is not looked at.
  if (!settings.ConfigMemory()) {
    // The configuration object may not exist yet, in which case the path comes from the settings.
    // A path "C:\Data" and a file name "F" give "C:\Data\F"; an empty path leaves just "F".
    const std::u16string path = Session.Config() != nullptr ? Session.Config()->Path()
                                                            : settings.ConfigPath();
    return IncludeTrailingBackslash(path) + FileName;
  }
  if (settings.ConfigMemorySessionIsolation()) {
    // Process name "PC1:4120", handle 7, session name "CacheManager" and file name "F" give
    // "PC1:4120\7\CacheManager\F". The handle keeps sessions with equal names apart.
    return IncludeTrailingBackslash(Session.ProcessName()) +
           IncludeTrailingBackslash(IntToString(Session.Handle())) +
           IncludeTrailingBackslash(Session.Name()) + FileName;
  }
  return FileName;
}

// ---- Lock file ----------------------------------------------------------------------

TZQBConfigLockManager::TZQBConfigLockManager(TZQBLockableConfigObject* ConfigObjectToManage,
                                             TZQBFileManager* FileManagerToUse,
                                             TZQBLocalSessionManager* SessionManagerToUse)
    : TZQBLockManager(ConfigObjectToManage, FileManagerToUse),
      FSessionManager(SessionManagerToUse) {}

TZQBConfigLockManager::~TZQBConfigLockManager() {
  // The base destructor cannot reach the overrides Close calls.
  try {
    // An exception that left a destructor would end the program, so a failing Close is swallowed.
    Close();
  } catch (...) {
  }
}

std::u16string TZQBConfigLockManager::GetFullFileName() {
  // The session is used without a null check, so it must be given at construction and outlive this
  // manager.
  return ZQBConfigFileName(*FSessionManager, FileName());
}

void TZQBConfigLockManager::DoDropError(const std::u16string& ErrorMessage) {
  LogFileWarning(FSessionManager, FormatMessageText(kDropErrorText, {GetFullFileName(), ErrorMessage}));
}

// ---- Configuration file -----------------------------------------------------------------

TZQBConfigManager::TZQBConfigManager(TZQBLockableConfigObject* ConfigObjectToManage,
                                     TZQBLockManager* LockManagerToUse,
                                     TZQBFileManager* FileManagerToUse,
                                     TZQBLocalSessionManager* SessionManagerToUse)
    : TZQBConfigObjectManager(ConfigObjectToManage, LockManagerToUse, FileManagerToUse),
      FSessionManager(SessionManagerToUse) {}

TZQBConfigManager::~TZQBConfigManager() {
  try {
    // Closed here for the same reason as in the lock manager: once this destructor has ended,
    // virtual calls no longer reach this class's file names and digests.
    Close();
  } catch (...) {
  }
}

std::u16string TZQBConfigManager::GetFullFileName() {
  return ZQBConfigFileName(*FSessionManager, FileName());
}

std::u16string TZQBConfigManager::GetFullBackupCopyFileName() {
  // The same rule as for the main file, so the backup copy lies in the same place and differs only
  // in its file name.
  return ZQBConfigFileName(*FSessionManager, BackupCopyFileName());
}

const TZQBDigest& TZQBConfigManager::GetEngineSignatureDigest() {
  return FSessionManager->Settings().SignatureDigest();
}

bool TZQBConfigManager::ValidateSignature(const TZQBDigest& DigestToValidate) {
  // The settings decide which signatures are accepted; the digest is not compared with
  // GetEngineSignatureDigest here.
  return FSessionManager->Settings().ValidateSignature(DigestToValidate);
}

const TZQBDigest& TZQBConfigManager::GetEnginePasswordDigest() {
  // Needed for every configuration file, since GetEngineEncrypted returns true in all cases.
  return FSessionManager->Settings().EncryptionPasswordDigest();
}

void TZQBConfigManager::DoFileRestored() {
  if (FSessionManager == nullptr) return;
  try {
    // Logged as lcError because a change was lost, while a file that could not be deleted is only
    // an lcWarning. The names are put together inside the try, so a failure in that is swallowed
    // too.
    FSessionManager->LogEvent(lcError, ZQBOpenSessionFunctionCode, 0,
                              FormatMessageText(kFileRestoredText,
                                                {GetFullFileName(), GetFullBackupCopyFileName()}));
  } catch (...) {
    // A log that cannot take the event loses it, never the open.
  }
}

void TZQBConfigManager::DoDropError(const std::u16string& ErrorMessage) {
  // The failed delete is only reported; nothing is raised from here for a file that stays behind.
  LogFileWarning(FSessionManager, FormatMessageText(kDropErrorText, {GetFullFileName(), ErrorMessage}));
}

// ---- Log file ------------------------------------------------------------------------------

TZQBLocalLogManager::TZQBLocalLogManager(TZQBLog* LogToManage, TZQBLockManager* LockManagerToUse,
                                         TZQBFileManager* FileManagerToUse,
                                         TZQBLocalSessionManager* SessionManagerToUse)
    : TZQBLogManager(LogToManage, LockManagerToUse, FileManagerToUse),
      FSessionManager(SessionManagerToUse) {}

TZQBLocalLogManager::~TZQBLocalLogManager() {
  try {
    // The log manager closes while its own GetFullFileName can still be reached, as the other two
    // managers do.
    Close();
  } catch (...) {
  }
}

std::u16string TZQBLocalLogManager::GetFullFileName() {
  // The log follows the same rule as the lock and configuration files, so the three lie together.
  // For a cache session, which is in memory and isolated, that means under its own process name,
  // handle and session name.
  return ZQBConfigFileName(*FSessionManager, FileName());
}
