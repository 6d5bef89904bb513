// The abstract engine session (contract in zqbsessionmgr.h).
#include "engine/services/zqbsessionmgr.h"

#include <algorithm>
#include <cassert>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbstoremgr.h"

namespace {

// Registries of a session: 4096 handles each, no per-object locks.
constexpr int32_t kSessionRegistrySize = 4096;
// Size of the transfer buffer of a store-file copy.
constexpr int32_t kCopyChunkSize = 65536;
constexpr int32_t kStoreError = 1306;

[[noreturn]] void ThrowStoreError(const std::u16string& StoreName, const std::u16string& Msg) {
  throw EZQBException(kStoreError,
                      FormatMessageText(u"Error with the %s %s (%s)", {u"store", StoreName, Msg}));
}

// Raises through the (virtual) RaiseStoreError; should an override return,
// error 1306 is raised all the same.
[[noreturn]] void RaiseStoreErrorThrough(TZQBSessionManager& Session,
                                         const std::u16string& StoreName,
                                         const std::u16string& Msg) {
  Session.RaiseStoreError(StoreName, Msg);
  ThrowStoreError(StoreName, Msg);
}

// Percentage of a copy, computed in floating point and truncated.
int32_t CopyPercentDone(int64_t Transferred, int64_t Total) {
  if (Total <= 0) return 100;
  const double percent = static_cast<double>(Transferred) / static_cast<double>(Total) * 100.0;
  return static_cast<int32_t>(std::clamp(percent, 0.0, 100.0));
}

}  // namespace

// ---- TZQBSessionProgress --------------------------------------------------------

TZQBSessionProgress::TZQBSessionProgress(TZQBSessionManager* SessionManagerToUse)
    : FSessionManager(SessionManagerToUse) {}

bool TZQBSessionProgress::DoProgress() {
  return FSessionManager->DoProgress(ProgressInfo().PercentDone());
}

bool TZQBSessionProgress::DoAbortCheck() { return FSessionManager->DoAbortCheck(); }

void TZQBSessionProgress::DoStatus(const std::u16string& StatusMsg, bool /*UserStatus*/) {
  FSessionManager->DoStatusMessage(StatusMsg);
}

void TZQBSessionProgress::DoLog(const std::u16string& LogMsg) {
  FSessionManager->DoLogMessage(LogMsg);
}

// ---- TZQBSessionManager: creation -----------------------------------------------

TZQBSessionManager::TZQBSessionManager()
    : FUniqueID(NewGUIDString()),
      FProgress(std::make_unique<TZQBSessionProgress>(this)),
      FDatabaseManagers(std::make_unique<TZQBHandleObjects>(kSessionRegistrySize, false)),
      FStoreManagers(std::make_unique<TZQBHandleObjects>(kSessionRegistrySize, false)),
      FCursors(std::make_unique<TZQBHandleObjects>(kSessionRegistrySize, false)),
      FStatementManagers(std::make_unique<TZQBHandleObjects>(kSessionRegistrySize, false)),
      FProcedureManagers(std::make_unique<TZQBHandleObjects>(kSessionRegistrySize, false)),
      FScriptManagers(std::make_unique<TZQBHandleObjects>(kSessionRegistrySize, false)) {}

TZQBSessionManager::~TZQBSessionManager() {
  // Explicit order: the objects freed here may still reach the registries
  // that are freed after theirs.
  FScriptManagers.reset();
  FProcedureManagers.reset();
  FStatementManagers.reset();
  FCursors.reset();
  FStoreManagers.reset();
  FDatabaseManagers.reset();
  FProgress.reset();
}

// ---- Events -------------------------------------------------------------------------

bool TZQBSessionManager::DoLogin(std::u16string& UserName, std::u16string& Password,
                                 bool& Continue) {
  bool handled = false;
  if (FOnLogin) FOnLogin(handled, UserName, Password, Continue);
  return handled;
}

bool TZQBSessionManager::DoProgress(int32_t PercentDone) {
  bool continued = true;
  if (FOnProgress) FOnProgress(PercentDone, continued);
  return continued;
}

bool TZQBSessionManager::DoAbortCheck() {
  bool continued = true;
  if (FOnAbortCheck) FOnAbortCheck(continued);
  return continued;
}

void TZQBSessionManager::DoStatusMessage(const std::u16string& StatusMessage) {
  if (FOnStatusMessage) FOnStatusMessage(StatusMessage);
}

void TZQBSessionManager::DoLogMessage(const std::u16string& LogMessage) {
  if (FOnLogMessage) FOnLogMessage(LogMessage);
}

// ---- Store errors -----------------------------------------------------------------

void TZQBSessionManager::RaiseStoreError(const std::u16string& StoreName,
                                         const std::u16string& Msg) {
  ThrowStoreError(StoreName, Msg);
}

void TZQBSessionManager::RaiseStoreReadError(const std::u16string& StoreName,
                                             const std::u16string& FileName) {
  RaiseStoreErrorThrough(*this, StoreName,
                         FormatMessageText(u"Error reading from the file %s", {FileName}));
}

void TZQBSessionManager::RaiseStoreWriteError(const std::u16string& StoreName,
                                              const std::u16string& FileName) {
  RaiseStoreErrorThrough(*this, StoreName,
                         FormatMessageText(u"Error writing to the file %s", {FileName}));
}

void TZQBSessionManager::RaiseStreamReadError(const std::u16string& StoreName,
                                              const std::u16string& FileName) {
  RaiseStoreErrorThrough(
      *this, StoreName,
      FormatMessageText(u"Error reading the file %s from the input stream", {FileName}));
}

void TZQBSessionManager::RaiseStreamWriteError(const std::u16string& StoreName,
                                               const std::u16string& FileName) {
  RaiseStoreErrorThrough(
      *this, StoreName,
      FormatMessageText(u"Error writing the file %s to the output stream", {FileName}));
}

void TZQBSessionManager::SetRowLockingParameters() {}

// ---- Lifecycle --------------------------------------------------------------------

void TZQBSessionManager::Open(const std::u16string& SessionProcessName,
                              const std::u16string& SessionName,
                              const std::u16string& SessionDescription) {
  FOpened = true;
  FProcessName = SessionProcessName;
  FName = SessionName;
  FDescription = SessionDescription;
}

void TZQBSessionManager::Close() { FOpened = false; }

void TZQBSessionManager::CloseDatabase(TZQBDatabaseManager*& DatabaseManagerToClose) {
  if (DatabaseManagerToClose != nullptr) DatabaseManagerToClose->Close(false);
}

void TZQBSessionManager::CloseStore(TZQBStoreManager*& StoreManagerToClose) {
  if (StoreManagerToClose != nullptr) StoreManagerToClose->Close(false);
}

// ---- Progress ------------------------------------------------------------------------

void TZQBSessionManager::StartProgress() { FProgress->Start(); }

bool TZQBSessionManager::CheckProgressInterval(int32_t PercentDone) {
  FProgress->ProgressInfo().SetPercentDone(PercentDone);
  return FProgress->CheckInterval();
}

bool TZQBSessionManager::CheckProgressInterval() { return FProgress->CheckInterval(); }

bool TZQBSessionManager::SetProgress(int32_t PercentDone) {
  FProgress->ProgressInfo().SetPercentDone(PercentDone);
  return FProgress->UpdateProgress();
}

void TZQBSessionManager::CancelProgress() {}

void TZQBSessionManager::EndProgress() { FProgress->Finish(); }

void TZQBSessionManager::StatusMessage(const std::u16string& Msg, bool UserStatus) {
  FProgress->Status(Msg, UserStatus);
}

void TZQBSessionManager::LogMessage(const std::u16string& Msg) { FProgress->Log(Msg); }

void TZQBSessionManager::DebugNotification(int32_t LineNumber, const std::exception* Exception,
                                           bool PauseOnException) {
  SaveEvents();
  struct TRestoreGuard {
    TZQBSessionManager* Session;
    ~TRestoreGuard() { Session->RestoreEvents(); }
  } guard{this};
  if (FSaveOnDebugNotification) FSaveOnDebugNotification(LineNumber, Exception, PauseOnException);
}

void TZQBSessionManager::DebugCompletion(bool Stopped) {
  if (FOnDebugCompletion) FOnDebugCompletion(Stopped);
}

void TZQBSessionManager::SaveEvents() {
  FSaveOnLogin = std::move(FOnLogin);
  FSaveOnProgress = std::move(FOnProgress);
  FSaveOnAbortCheck = std::move(FOnAbortCheck);
  FSaveOnStatusMessage = std::move(FOnStatusMessage);
  FSaveOnLogMessage = std::move(FOnLogMessage);
  FSaveOnDebugNotification = std::move(FOnDebugNotification);
  FSaveOnDebugCompletion = std::move(FOnDebugCompletion);
  // A moved-from std::function is unspecified: clear explicitly.
  FOnLogin = nullptr;
  FOnProgress = nullptr;
  FOnAbortCheck = nullptr;
  FOnStatusMessage = nullptr;
  FOnLogMessage = nullptr;
  FOnDebugNotification = nullptr;
  FOnDebugCompletion = nullptr;
}

void TZQBSessionManager::RestoreEvents() {
  FOnLogin = FSaveOnLogin;
  FOnProgress = FSaveOnProgress;
  FOnAbortCheck = FSaveOnAbortCheck;
  FOnStatusMessage = FSaveOnStatusMessage;
  FOnLogMessage = FSaveOnLogMessage;
  FOnDebugNotification = FSaveOnDebugNotification;
  FOnDebugCompletion = FSaveOnDebugCompletion;
}

// ---- Store-file copies ---------------------------------------------------------------

void TZQBSessionManager::ReportStoreFileCopy(int32_t Stage, const std::u16string& StoreName,
                                             const std::u16string& FileName) {
  std::u16string msg;
  switch (Stage) {
    case 0:
      msg = FormatMessageText(u"%s the file %s in the %s %s...",
                              {u"Copying", FileName, u"store", StoreName});
      break;
    case 1:
      msg = FormatMessageText(u"The %s of the file %s in the %s %s did not complete",
                              {u"copy", FileName, u"store", StoreName});
      break;
    case 2:
      msg = FormatMessageText(u"The file %s in the %s %s was %s successfully",
                              {FileName, u"store", StoreName, u"copied"});
      break;
    default:
      return;
  }
  StatusMessage(msg, false);
}

bool TZQBSessionManager::CopyStoreFileToStream(TZQBStoreManager& Store,
                                               const std::u16string& StoreName,
                                               const std::u16string& FileName,
                                               TZQBStream& DestStream) {
  TZQBMemoryStream buffer(GetCharacterSet());
  buffer.SetSize(kCopyChunkSize);
  bool continued = true;
  try {
    const int64_t total = Store.BeginReadFile(FileName);
    int64_t transferred = 0;
    while (continued && transferred < total) {
      buffer.Position(0);
      const int32_t n = Store.ReadFile(buffer, kCopyChunkSize);
      if (n <= 0) RaiseStreamReadError(StoreName, FileName);
      transferred += n;
      continued = CheckProgressInterval(CopyPercentDone(transferred, total));
      buffer.Position(0);
      if (DestStream.CopyFrom(buffer, n) != n) RaiseStreamWriteError(StoreName, FileName);
    }
  } catch (...) {
    Store.CancelReadFile();
    throw;
  }
  Store.EndReadFile();
  return continued;
}

bool TZQBSessionManager::CopyStreamToStoreFile(TZQBStoreManager& Store,
                                               const std::u16string& StoreName,
                                               const std::u16string& FileName,
                                               TZQBStream& SourceStream) {
  TZQBMemoryStream buffer(GetCharacterSet());
  buffer.SetSize(kCopyChunkSize);
  bool continued = true;
  try {
    const int64_t total = SourceStream.Size() - SourceStream.Position();
    Store.BeginWriteFile(FileName);
    int64_t transferred = 0;
    while (continued && transferred < total) {
      buffer.Position(0);
      const int32_t n = buffer.CopyFromStream(SourceStream, kCopyChunkSize);
      if (n <= 0) RaiseStreamReadError(StoreName, FileName);
      transferred += n;
      continued = CheckProgressInterval(CopyPercentDone(transferred, total));
      buffer.Position(0);
      if (Store.WriteFile(buffer, n) != n) RaiseStreamWriteError(StoreName, FileName);
    }
  } catch (...) {
    Store.CancelWriteFile();
    throw;
  }
  Store.EndWriteFile();
  return continued;
}

void TZQBSessionManager::SaveStoreFileToStream(const std::u16string& StoreName,
                                               const std::u16string& FileName,
                                               TZQBStream& DestStream) {
  RunStoreFileCopy(StoreName, FileName, DestStream, true);
}

void TZQBSessionManager::SaveStreamToStoreFile(const std::u16string& StoreName,
                                               const std::u16string& FileName,
                                               TZQBStream& SourceStream) {
  RunStoreFileCopy(StoreName, FileName, SourceStream, false);
}

void TZQBSessionManager::RunStoreFileCopy(const std::u16string& StoreName,
                                          const std::u16string& FileName, TZQBStream& Stream,
                                          bool ToStream) {
  TZQBStoreManager* store = OpenStore(StoreName, ltShared, false);
  assert(store != nullptr);
  try {
    ReportStoreFileCopy(0, StoreName, FileName);
    StartProgress();
    bool continued = false;
    try {
      continued = ToStream ? CopyStoreFileToStream(*store, StoreName, FileName, Stream)
                           : CopyStreamToStoreFile(*store, StoreName, FileName, Stream);
    } catch (...) {
      EndProgress();
      ReportStoreFileCopy(1, StoreName, FileName);
      throw;
    }
    EndProgress();
    ReportStoreFileCopy(continued ? 2 : 1, StoreName, FileName);
  } catch (...) {
    CloseStore(store);
    throw;
  }
  CloseStore(store);
}

// ---- Properties -------------------------------------------------------------------------

void TZQBSessionManager::SetRowLockProtocol(TZQBRowLockProtocol Value) {
  if (Value == FRowLockProtocol) return;
  FRowLockProtocol = Value;
  SetRowLockingParameters();
}

void TZQBSessionManager::SetRowLockRetries(int32_t Value) {
  if (Value == FRowLockRetries) return;
  FRowLockRetries = Value;
  SetRowLockingParameters();
}

void TZQBSessionManager::SetRowLockWait(int32_t Value) {
  if (Value == FRowLockWait) return;
  FRowLockWait = Value;
  SetRowLockingParameters();
}

void TZQBSessionManager::SetDetectRowChanges(bool Value) {
  if (Value == FDetectRowChanges) return;
  FDetectRowChanges = Value;
  SetRowLockingParameters();
}

uint32_t TZQBSessionManager::ProgressInterval() const { return FProgress->Interval(); }

void TZQBSessionManager::SetProgressInterval(uint32_t Value) { FProgress->SetInterval(Value); }

uint32_t TZQBSessionManager::TotalProgressTime() const { return FProgress->TotalTime(); }
