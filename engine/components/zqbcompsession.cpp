// The session component (see zqbcompsession.h).
#include "engine/components/zqbcompsession.h"

#include <algorithm>

#include "engine/components/zqbcompdatabase.h"
#include "engine/components/zqbcomperror.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbsync.h"
#include "engine/remote/zqbmixedsession.h"
#include "engine/remote/zqbremotesession.h"
#include "engine/services/zqbenginemgr.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/values/zqbdatetime.h"

namespace {

// Runs the life of one database session: collects settings, builds a local or remote session
// manager from them at connect time, and tears it down again. Setters store values in fields;
// ConfigureSession copies them into FHandle before opening it and logging in, so most setters
// refuse changes while connected, and the few that allow them also push the value to the live
// handle. Events raised by the manager come back through the Do methods and HandleLogin to the
// application's handlers. The list of databases is shared state guarded by FDatabaseSection, while
// the other fields are used without a lock.
constexpr char16_t kOpenSession[] = u"Cannot perform this operation on an open session";

// The hook is a function-local static, so it is constructed on first use, even when another static
// initializer installs a hook early. There is one for the whole process, and reading or replacing
// it takes no lock.
TZQBRemoteLoginHook& LoginHook() {
  static TZQBRemoteLoginHook hook;
  return hook;
}

// Enters the section for the lifetime of a scope, so it is left on early returns and on exceptions
// too, such as the index error in GetDatabase. It keeps a reference, so the section must outlive
// the guard.
class TSectionGuard {
 public:
  explicit TSectionGuard(TZQBCriticalSection& Section) : FSection(Section) { FSection.Enter(); }
  ~TSectionGuard() { FSection.Leave(); }

 private:
  TZQBCriticalSection& FSection;
};

}  // namespace

// Replaces the hook for all sessions at once. HandleLogin tests it before calling, so passing an
// empty hook switches it off. A session's own OnLogin takes precedence over it.
void SetRemoteLoginHook(TZQBRemoteLoginHook Hook) { LoginHook() = std::move(Hook); }

// The component initialization runs before the engine instance is fetched. The check for an
// auto-named session comes before AddSession, because a constructor that throws gets no destructor
// call and nothing would take the registration back.
TZQBSession::TZQBSession(TComponent* AOwner)
    : TComponent(AOwner), FDatabaseSection(std::make_unique<TZQBCriticalSection>()) {
  ZQBComponentsInitialize();
  if (AOwner != nullptr) {
    // An auto-named session tolerates no second session under the same owner; SetAutoSessionName
    // enforces the same rule from the other side.
    for (int32_t i = 0; i < AOwner->ComponentCount(); ++i) {
      auto* other = dynamic_cast<TZQBSession*>(AOwner->Components(i));
      if (other != nullptr && other != this && other->FAutoSessionName) {
        // The owner must let go of the pointer first, since no session object remains after the
        // throw.
        AOwner->RemoveComponent(this);
        throw EDatabaseError(u"This auto-session already exists");
      }
    }
  }
  TZQBEngineInstance& engine = *ZQBEngineInstance();
  engine.AddSession(this);
  // The engine's current settings become this session's starting values. They are copies, so a
  // later change in the engine does not reach a session that already exists.
  FCharacterSet = engine.FCharacterSet;
  FLocalSignature = engine.FSignature;
  FLocalEncryptionPassword = engine.FEncryptionPassword;
  FLocalConfigMemory = engine.FConfigMemory;
  FLocalConfigPath = engine.FConfigPath;
  FLocalConfigName = engine.FConfigName;
  FLocalConfigExtension = engine.FConfigExtension;
  FLocalLockExtension = engine.FLockExtension;
  FLocalLogExtension = engine.FLogExtension;
  FLocalMaxLogFileSize = engine.FMaxLogFileSize;
  FLocalLogCategories = engine.FLogCategories;
  FLocalCatalogName = engine.FCatalogName;
  FLocalCatalogExtension = engine.FCatalogExtension;
  FLocalBackupExtension = engine.FBackupExtension;
  FLocalUpdateExtension = engine.FUpdateExtension;
  FLocalTableExtension = engine.FTableExtension;
  FLocalTableIndexExtension = engine.FTableIndexExtension;
  FLocalTableBlobExtension = engine.FTableBlobExtension;
  FLocalTablePublishExtension = engine.FTablePublishExtension;
  FLocalTempTablesPath = engine.FTempTablesPath;
  FLocalShowUserPasswords = engine.FShowUserPasswords;
  FLocalShowDatabaseCatalogInfo = engine.FShowDatabaseCatalogInfo;
  FLocalCacheModules = engine.FCacheModules;
  // The remote side starts from the same engine signature and password as the local side, but
  // keeps its own fields, so either can be changed alone.
  FRemoteSignature = engine.FSignature;
  FRemoteEncryptionPassword = engine.FEncryptionPassword;
  FRemoteParams = std::make_unique<TParams>();
}

// The order matters: disconnect while the database list and the engine registration still exist,
// then detach the remaining databases, then leave the engine.
TZQBSession::~TZQBSession() {
  SetComponentState(csDestroying);
  // An exception leaving a destructor would terminate the program, so errors from closing or from
  // the disconnect events end here.
  try {
    if (Connected()) Disconnect();
  } catch (...) {
  }
  // Databases still registered (owned elsewhere) forget this session.
  std::vector<TZQBDatabase*> left;
  {
    // Only the copy is made under the lock. The notifications run outside it, so a database that
    // answers by calling RemoveDatabase can change FDatabases without disturbing the loop.
    TSectionGuard guard(*FDatabaseSection);
    left = FDatabases;
  }
  for (TZQBDatabase* d : left) d->Notification(this, opRemove);
  TZQBEngineInstance* engine = ZQBEngineInstance();
  if (engine != nullptr) {
    // Only an auto-named session holds a number; for the others there is nothing to give back.
    if (FAutoSessionName) engine->ReleaseSessionNumber(FSessionNumber);
    engine->RemoveSession(this);
  }
}

// ---- Settings -----------------------------------------------------------------------

void TZQBSession::CheckInactive() const {
  if (Connected()) throw EDatabaseError(kOpenSession);
}

// The equality test comes before the check, so assigning the present value again is harmless on an
// open session; only a real change throws. If it throws, the field is untouched.
template <typename T>
void TZQBSession::SetClosed(T& Field, const T& Value) {
  if (Field == Value) return;
  CheckInactive();
  Field = Value;
}

// Same contract as SetClosed, but the comparison is explicitly case-sensitive, so changing "Key"
// to "key" in a signature or password counts as a change.
void TZQBSession::SetCaseSensitiveText(std::u16string& Field, const std::u16string& Value) {
  if (EqualsCaseSensitive(Field, Value)) return;
  CheckInactive();
  Field = Value;
}

// An empty value is ignored rather than stored, so an extension cannot be cleared this way. The
// leading dot is added after the comparison: "abc" is stored as ".abc", and assigning "abc" again
// counts as a change and needs a closed session, while ".abc" does not.
void TZQBSession::SetExtension(std::u16string& Field, const std::u16string& Value) {
  if (Value.empty() || Value == Field) return;
  CheckInactive();
  Field = Value[0] == u'.' ? Value : u"." + Value;
}

// Passes on the remote settings that may change during a connection. The cast gives null both when
// there is no handle and when the session is local; the values then just wait in the fields for
// ConfigureRemoteSession. A new setting of this kind has to be added in both places.
void TZQBSession::RemoteChanged() {
  auto* remote = dynamic_cast<TZQBRemoteSessionManager*>(FHandle.get());
  if (remote == nullptr) return;
  remote->SetCompression(FRemoteCompression);
  remote->SetTracing(FRemoteTrace);
  remote->SetConnectionTimeout(FRemoteConnectionTimeout);
  remote->SetPing(FRemotePing);
  remote->SetPingInterval(FRemotePingInterval);
  remote->SetTimeout(FRemoteTimeout);
}

void TZQBSession::SetSessionDescription(const std::u16string& V) { SetClosed(FSessionDescription, V); }
void TZQBSession::SetSessionType(TZQBSessionType V) { SetClosed(FSessionType, V); }
void TZQBSession::SetCharacterSet(TZQBCharacterSet V) { SetClosed(FCharacterSet, V); }
void TZQBSession::SetLoginUser(const std::u16string& V) { SetClosed(FLoginUser, V); }
void TZQBSession::SetLoginPassword(const std::u16string& V) { SetClosed(FLoginPassword, V); }
void TZQBSession::SetKeepTablesOpen(bool V) { SetClosed(FKeepTablesOpen, V); }
void TZQBSession::SetForceBufferFlush(bool V) { SetClosed(FForceBufferFlush, V); }
// The comparison uses the raw value and the floor is applied afterwards: 50 is stored as 100, and
// giving 50 again is still treated as a change. The floor also keeps the value positive for the
// unsigned cast in ConfigureSession.
void TZQBSession::SetProgressTimeInterval(int32_t V) {
  if (V == FProgressTimeInterval) return;
  CheckInactive();
  FProgressTimeInterval = std::max(V, 100);
}
void TZQBSession::SetSQLStmtCacheSize(int32_t V) { SetClosed(FSQLStmtCacheSize, V); }
void TZQBSession::SetFuncProcCacheSize(int32_t V) { SetClosed(FFuncProcCacheSize, V); }

// The four record settings from here on may change at any time: the field serves the next connect
// and the handle gets the value at once. The cast relies on both protocol enums using the same
// ordinals.
void TZQBSession::SetRecordLockProtocol(TZQBRecordLockProtocol V) {
  FRecordLockProtocol = V;
  if (Connected()) FHandle->SetRowLockProtocol(TZQBRowLockProtocol(V));
}
// Negative counts become 0, and the handle is given the corrected field, not the raw argument.
void TZQBSession::SetRecordLockRetryCount(int32_t V) {
  FRecordLockRetryCount = std::max(V, 0);
  if (Connected()) FHandle->SetRowLockRetries(FRecordLockRetryCount);
}
void TZQBSession::SetRecordLockWaitTime(int32_t V) {
  FRecordLockWaitTime = std::max(V, 0);
  if (Connected()) FHandle->SetRowLockWait(FRecordLockWaitTime);
}
void TZQBSession::SetRecordChangeDetection(bool V) {
  FRecordChangeDetection = V;
  if (Connected()) FHandle->SetDetectRowChanges(V);
}

void TZQBSession::SetLocalSignature(const std::u16string& V) { SetCaseSensitiveText(FLocalSignature, V); }
void TZQBSession::SetLocalEncryptionPassword(const std::u16string& V) {
  SetCaseSensitiveText(FLocalEncryptionPassword, V);
}
void TZQBSession::SetLocalConfigMemory(bool V) { SetClosed(FLocalConfigMemory, V); }
void TZQBSession::SetLocalConfigPath(const std::u16string& V) { SetClosed(FLocalConfigPath, V); }
void TZQBSession::SetLocalConfigName(const std::u16string& V) { SetClosed(FLocalConfigName, V); }
void TZQBSession::SetLocalConfigExtension(const std::u16string& V) { SetExtension(FLocalConfigExtension, V); }
void TZQBSession::SetLocalLockExtension(const std::u16string& V) { SetExtension(FLocalLockExtension, V); }
void TZQBSession::SetLocalLogExtension(const std::u16string& V) { SetExtension(FLocalLogExtension, V); }
void TZQBSession::SetLocalMaxLogFileSize(int32_t V) { SetClosed(FLocalMaxLogFileSize, V); }
void TZQBSession::SetLocalLogCategories(TZQBLogCategories V) { SetClosed(FLocalLogCategories, V); }
void TZQBSession::SetLocalCatalogName(const std::u16string& V) { SetClosed(FLocalCatalogName, V); }
void TZQBSession::SetLocalCatalogExtension(const std::u16string& V) { SetExtension(FLocalCatalogExtension, V); }
void TZQBSession::SetLocalBackupExtension(const std::u16string& V) { SetExtension(FLocalBackupExtension, V); }
void TZQBSession::SetLocalUpdateExtension(const std::u16string& V) { SetExtension(FLocalUpdateExtension, V); }
void TZQBSession::SetLocalTableExtension(const std::u16string& V) { SetExtension(FLocalTableExtension, V); }
void TZQBSession::SetLocalTableIndexExtension(const std::u16string& V) {
  SetExtension(FLocalTableIndexExtension, V);
}
void TZQBSession::SetLocalTableBlobExtension(const std::u16string& V) {
  SetExtension(FLocalTableBlobExtension, V);
}
void TZQBSession::SetLocalTablePublishExtension(const std::u16string& V) {
  SetExtension(FLocalTablePublishExtension, V);
}
void TZQBSession::SetLocalTempTablesPath(const std::u16string& V) { SetClosed(FLocalTempTablesPath, V); }
void TZQBSession::SetLocalShowUserPasswords(bool V) { SetClosed(FLocalShowUserPasswords, V); }
void TZQBSession::SetLocalShowDatabaseCatalogInfo(bool V) { SetClosed(FLocalShowDatabaseCatalogInfo, V); }
void TZQBSession::SetLocalCacheModules(bool V) { SetClosed(FLocalCacheModules, V); }

// Values outside 0 to 9 are pulled to the nearest end, so 12 becomes 9 and -1 becomes 0. No closed
// session is needed, because RemoteChanged updates a live connection.
void TZQBSession::SetRemoteCompression(int32_t V) {
  FRemoteCompression = std::clamp(V, 0, 9);
  RemoteChanged();
}
void TZQBSession::SetRemoteSignature(const std::u16string& V) { SetCaseSensitiveText(FRemoteSignature, V); }
void TZQBSession::SetRemoteEncryption(bool V) { SetClosed(FRemoteEncryption, V); }
void TZQBSession::SetRemoteEncryptionPassword(const std::u16string& V) {
  SetCaseSensitiveText(FRemoteEncryptionPassword, V);
}
void TZQBSession::SetRemoteHost(const std::u16string& V) { SetClosed(FRemoteHost, V); }
void TZQBSession::SetRemoteAddress(const std::u16string& V) { SetClosed(FRemoteAddress, V); }
void TZQBSession::SetRemotePort(int32_t V) { SetClosed(FRemotePort, V); }
void TZQBSession::SetRemoteService(const std::u16string& V) { SetClosed(FRemoteService, V); }
void TZQBSession::SetRemoteTrace(bool V) {
  FRemoteTrace = V;
  RemoteChanged();
}
// Like the other remote time settings, this one has a lower bound instead of an error: 0 or a
// negative value becomes 1.
void TZQBSession::SetRemoteConnectionTimeout(int32_t V) {
  FRemoteConnectionTimeout = std::max(V, 1);
  RemoteChanged();
}
void TZQBSession::SetRemotePing(bool V) {
  FRemotePing = V;
  RemoteChanged();
}
void TZQBSession::SetRemotePingInterval(int32_t V) {
  FRemotePingInterval = std::max(V, 10);
  RemoteChanged();
}
void TZQBSession::SetRemoteTimeout(int32_t V) {
  FRemoteTimeout = std::max(V, 60);
  RemoteChanged();
}

// ---- Names ------------------------------------------------------------------------

void TZQBSession::SetSessionName(const std::u16string& Value) {
  if (Value == FSessionName) return;
  // While the name is automatic, only UpdateAutoSessionName may change it; it raises the flag
  // around its call to this method.
  if (FAutoSessionName && !FUpdatingAutoSessionName)
    throw EDatabaseError(u"Cannot perform this operation on the open auto-session");
  CheckInactive();
  if (!Value.empty()) {
    TZQBSession* other = ZQBEngineInstance()->FindSession(Value);
    if (other != nullptr && other != this)
      throw EDatabaseError(u"Session name '" + Value + u"' already exists");
  }
  FSessionName = Value;
}

// Switching on needs a closed session that is the only session component of its owner. Switching
// off gives the number back but leaves the last generated name in place.
void TZQBSession::SetAutoSessionName(bool Value) {
  if (Value == FAutoSessionName) return;
  TZQBEngineInstance& engine = *ZQBEngineInstance();
  if (Value) {
    CheckInactive();
    if (Owner() != nullptr) {
      for (int32_t i = 0; i < Owner()->ComponentCount(); ++i) {
        auto* other = dynamic_cast<TZQBSession*>(Owner()->Components(i));
        if (other != nullptr && other != this)
          throw EDatabaseError(u"The open auto-session can be the only open session");
      }
    }
    // The number has to exist before the name is built from it. If naming fails, it is returned
    // and the field goes back to -1, so the destructor, which looks at FAutoSessionName, has
    // nothing to release.
    FSessionNumber = engine.AllocateSessionNumber();
    try {
      UpdateAutoSessionName();
    } catch (...) {
      engine.ReleaseSessionNumber(FSessionNumber);
      FSessionNumber = -1;
      throw;
    }
    // Set last, so the session counts as auto-named only once the whole change has succeeded.
    FAutoSessionName = true;
  } else {
    engine.ReleaseSessionNumber(FSessionNumber);
    FSessionNumber = -1;
    FAutoSessionName = false;
  }
}

// Builds the name from the component name and the number plus one: "Main" with number 0 becomes
// "Main_1". The flag lets SetSessionName accept the change and is lowered on the error path too,
// otherwise later manual renames would slip through.
void TZQBSession::UpdateAutoSessionName() {
  FUpdatingAutoSessionName = true;
  try {
    SetSessionName(FormatMessageText(u"%s_%s", {Name(), IntToString(FSessionNumber + 1)}));
  } catch (...) {
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
  UpdateAutoSessionNames();
}

// Makes the databases of the same owner follow the session's name. Names that differ only in case
// count as equal and are left alone, which avoids needless assignments.
void TZQBSession::UpdateAutoSessionNames() {
  if (Owner() == nullptr) return;
  for (int32_t i = 0; i < Owner()->ComponentCount(); ++i) {
    auto* database = dynamic_cast<TZQBDatabase*>(Owner()->Components(i));
    if (database != nullptr && !EqualsIgnoreCase(database->SessionName(), FSessionName))
      database->SetSessionName(FSessionName);
  }
}

// The generated name contains the component name, so it is rebuilt after the base class has stored
// the new one.
void TZQBSession::SetName(const std::u16string& NewName) {
  TComponent::SetName(NewName);
  if (FAutoSessionName) UpdateAutoSessionName();
}

// Finishes what streaming had to postpone. The databases get the session name before the connect,
// and the stored request is cleared before it as well, so a failed connect does not leave it
// pending.
void TZQBSession::Loaded() {
  TComponent::Loaded();
  if (FAutoSessionName) UpdateAutoSessionNames();
  const bool connect = FStreamedConnected;
  FStreamedConnected = false;
  if (connect) SetConnected(true);
}

void TZQBSession::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // A database inserted into the owner takes this auto-named session in its
  // own constructor (it is not one yet while it is being inserted).
  (void)AComponent;
  (void)Operation;
}

// ---- Databases ----------------------------------------------------------------------

int32_t TZQBSession::DatabaseCount() const {
  TSectionGuard guard(*FDatabaseSection);
  return int32_t(FDatabases.size());
}

// Negative and too large indexes throw instead of returning null. The lock protects the list, not
// the lifetime of the returned database.
TZQBDatabase* TZQBSession::GetDatabase(int32_t Index) const {
  TSectionGuard guard(*FDatabaseSection);
  if (Index < 0 || size_t(Index) >= FDatabases.size())
    throw EDatabaseError(u"List index out of bounds");
  return FDatabases[size_t(Index)];
}

// Stores the pointer without checking for duplicates; a database added twice would need two
// removals.
void TZQBSession::AddDatabase(TZQBDatabase* Database) {
  TSectionGuard guard(*FDatabaseSection);
  FDatabases.push_back(Database);
}

// Takes out the first matching entry and deletes nothing. An unknown database is ignored, so
// calling it again does no harm.
void TZQBSession::RemoveDatabase(TZQBDatabase* Database) {
  TSectionGuard guard(*FDatabaseSection);
  auto it = std::find(FDatabases.begin(), FDatabases.end(), Database);
  if (it != FDatabases.end()) FDatabases.erase(it);
}

// Compares without regard to case and returns the first match in order of registration, or null
// when there is none.
TZQBDatabase* TZQBSession::FindDatabase(const std::u16string& DatabaseName) const {
  TSectionGuard guard(*FDatabaseSection);
  for (TZQBDatabase* d : FDatabases)
    if (EqualsIgnoreCase(d->DatabaseName(), DatabaseName)) return d;
  return nullptr;
}

// ---- Connect and disconnect ---------------------------------------------------------

TZQBSessionManager* TZQBSession::Handle() {
  if (!Connected()) SetConnected(true);
  return FHandle.get();
}

std::u16string TZQBSession::CurrentUser() const {
  return FHandle ? FHandle->GetCurrentUserName() : std::u16string();
}

// Returns 0 for a local session as well as for one without a handle.
int32_t TZQBSession::CurrentRemoteID() const {
  auto* remote = dynamic_cast<TZQBRemoteSessionManager*>(FHandle.get());
  return remote != nullptr ? remote->ServerHandle() : 0;
}

// During streaming the other properties may not have been read yet, so the wish is kept for
// Loaded. Afterwards, setting the present state does nothing and raises no events.
void TZQBSession::SetConnected(bool Value) {
  if (HasState(csReading)) {
    FStreamedConnected = Value;
    return;
  }
  if (Value == Connected()) return;
  if (Value)
    Connect();
  else
    Disconnect();
}

// Called by ConfigureSession for stLocal only, after the handle was created and before it is
// opened. The static cast depends on that: with a remote manager in FHandle it would be undefined
// behaviour.
void TZQBSession::ConfigureLocalSettings() {
  auto& s = static_cast<TZQBLocalSessionManager&>(*FHandle).Settings();
  s.SetCharacterSet(int32_t(FCharacterSet));
  s.SetSignature(FLocalSignature);
  s.SetEncryptionPassword(FLocalEncryptionPassword);
  // The one local password serves both for stored data and for communication; the remote side has
  // a separate field for the latter.
  s.SetCommsEncryptionPassword(FLocalEncryptionPassword);
  s.SetConfigMemory(FLocalConfigMemory);
  s.SetConfigPath(FLocalConfigPath);
  s.SetConfigName(FLocalConfigName);
  s.SetConfigExtension(FLocalConfigExtension);
  s.SetLockExtension(FLocalLockExtension);
  s.SetLogExtension(FLocalLogExtension);
  s.SetMaximumLogFileSize(FLocalMaxLogFileSize);
  int32_t categories = 0;
  // Bit c of the mask stands for category c: for category 2 the test is against 1u << 2, which is
  // 4. Bits outside the range from lcInformation to lcError are dropped.
  for (int32_t c = lcInformation; c <= lcError; ++c)
    if (FLocalLogCategories & (1u << c)) IncludeLogCategory(categories, c);
  s.SetLogCategories(categories);
  s.SetCatalogName(FLocalCatalogName);
  s.SetCatalogExtension(FLocalCatalogExtension);
  s.SetBackupExtension(FLocalBackupExtension);
  s.SetUpdateExtension(FLocalUpdateExtension);
  s.SetRowExtension(FLocalTableExtension);
  s.SetIndexExtension(FLocalTableIndexExtension);
  s.SetBlobExtension(FLocalTableBlobExtension);
  s.SetPublishExtension(FLocalTablePublishExtension);
  s.SetTempTablesPath(FLocalTempTablesPath);
  s.SetShowPasswords(FLocalShowUserPasswords);
  s.SetShowCatalogInfo(FLocalShowDatabaseCatalogInfo);
  s.SetCacheModuleLibraries(FLocalCacheModules);
}

// Requires a remote manager in FHandle, which ConfigureSession creates for stRemote. Everything is
// set before Open, including settings such as host and encryption that cannot change later.
void TZQBSession::ConfigureRemoteSession() {
  auto& remote = static_cast<TZQBRemoteSessionManager&>(*FHandle);
  remote.Settings().SetCharacterSet(int32_t(FCharacterSet));
  remote.SetCompression(FRemoteCompression);
  remote.Settings().SetSignature(FRemoteSignature);
  remote.SetEncrypted(FRemoteEncryption);
  remote.Settings().SetCommsEncryptionPassword(FRemoteEncryptionPassword);
  remote.SetHost(FRemoteHost);
  remote.SetAddress(FRemoteAddress);
  remote.SetPort(FRemotePort);
  remote.SetService(FRemoteService);
  remote.SetTracing(FRemoteTrace);
  remote.SetConnectionTimeout(FRemoteConnectionTimeout);
  remote.SetPing(FRemotePing);
  remote.SetPingInterval(FRemotePingInterval);
  remote.SetTimeout(FRemoteTimeout);
  // The callbacks capture this session, so it must outlive the manager; owning the manager through
  // FHandle ensures that. They go through the Do methods, which look up the event at call time, so
  // a handler assigned after the connect still works.
  remote.SetOnSendProgress([this](int32_t NumBytes, int32_t PercentDone) {
    DoRemoteSendProgress(NumBytes, PercentDone);
  });
  remote.SetOnReceiveProgress([this](int32_t NumBytes, int32_t PercentDone) {
    DoRemoteReceiveProgress(NumBytes, PercentDone);
  });
  remote.SetOnTrace([this](const TZQBCommsTrace& Trace) { DoRemoteTrace(Trace); });
  remote.SetOnTimeout([this](bool& StayConnected) { DoRemoteTimeout(StayConnected); });
  remote.SetOnReconnect([this](bool& Handled, bool& Continue, bool& StopAsking) {
    DoRemoteReconnect(Handled, Continue, StopAsking);
  });
}

// The order is fixed: create the manager, apply the common settings, apply those of the session
// type, open, then log in. An exception may leave a half-configured handle behind, which Connect
// cleans up.
void TZQBSession::ConfigureSession() {
  TZQBEngineInstance& engine = *ZQBEngineInstance();
  if (FSessionType == stRemote) {
    FHandle = std::make_unique<TZQBRemoteSessionManager>(engine.Handle(), false);
  } else {
    // The password is set through the local pointer, before the move into FHandle.
    auto local = std::make_unique<TZQBMixedSessionManager>(engine.Handle(), false, true);
    // The administrator password of a configuration this session creates.
    local->Settings().SetAdministratorPassword(engine.FAdministratorPassword);
    FHandle = std::move(local);
  }
  FHandle->SetKeepTablesOpen(FKeepTablesOpen);
  FHandle->SetRowLockProtocol(TZQBRowLockProtocol(FRecordLockProtocol));
  FHandle->SetRowLockRetries(FRecordLockRetryCount);
  FHandle->SetRowLockWait(FRecordLockWaitTime);
  FHandle->SetDetectRowChanges(FRecordChangeDetection);
  FHandle->SetFlushWrites(FForceBufferFlush);
  FHandle->SetProgressInterval(uint32_t(FProgressTimeInterval));
  FHandle->SetStatementCacheSize(FSQLStmtCacheSize);
  FHandle->SetProcedureCacheSize(FFuncProcCacheSize);
  // Without the engine's flag, the session's local fields and its character set are not passed to
  // a local manager.
  if (FSessionType == stLocal && engine.FUseLocalSessionEngineSettings) ConfigureLocalSettings();
  if (FSessionType == stRemote) ConfigureRemoteSession();
  // The first argument identifies the calling process as computer name, colon and process ID, for
  // example "HOST:4120".
  FHandle->Open(TZQBEnvironment::GetComputerName() + u":" +
                    LargeIntToString(int64_t(TZQBEnvironment::GetProcessID())),
                FSessionName, FSessionDescription);
  // Must be in place before Login, which is where the manager may need to ask for a user name and
  // password.
  FHandle->SetOnLogin([this](bool& Handled, std::u16string& UserName, std::u16string& Password,
                             bool& Continue) { HandleLogin(Handled, UserName, Password, Continue); });
  FHandle->Login(FLoginUser, FLoginPassword);
}

// Checks and preparation come first, outside the try block: if the engine, BeforeConnect or the
// name check fails, there is no handle yet and no disconnect is run.
void TZQBSession::Connect() {
  TZQBEngine* engine = GetGlobalEngine();
  if (engine->EngineType() == etServer && FSessionType == stRemote)
    throw EDatabaseError(u"Cannot connect a remote session with the server engine");
  engine->SetActive(true);
  DoBeforeConnect();
  // Tested after BeforeConnect, so a handler of that event can still supply the name.
  if (FSessionName.empty()) throw EDatabaseError(u"Session name is missing");
  try {
    ZQBHandle(TZQBErrorWay::Convert, [&] { ConfigureSession(); });
    DoAfterConnect();
  } catch (...) {
    // Undoes a partly made connection, also when AfterConnect throws; the disconnect events
    // therefore fire for a failed connect too. An error from the clean-up is swallowed so that the
    // rethrow reports the original cause.
    try {
      Disconnect();
    } catch (...) {
    }
    throw;
  }
}

// Databases go first, while the session manager they work with still exists, then the logout, then
// the handle. An exception from BeforeDisconnect leaves everything as it was.
void TZQBSession::Disconnect() {
  DoBeforeDisconnect();
  {
    std::vector<TZQBDatabase*> databases;
    {
      TSectionGuard guard(*FDatabaseSection);
      // Works on a copy because deleting or closing a database may change the registered list, and
      // the lock must not be held during that work.
      databases = FDatabases;
    }
    // Runs backwards, so the database registered last is closed first. With three entries i takes
    // the values 2, 1, 0; with none the body is not entered.
    for (size_t i = databases.size(); i-- > 0;) {
      TZQBDatabase* d = databases[i];
      // Temporary databases are destroyed together with the connection; the others belong to
      // someone else and are only closed, ready for use with the next connect.
      if (d->Temporary())
        delete d;
      else
        d->Close();
    }
  }
  if (FHandle) {
    const bool done = ZQBHandle(TZQBErrorWay::ConvertIgnoreAbort, [&] {
      FHandle->Logout();
      FHandle->Close();
    });
    // The handle is dropped only when logout and close ran through; if ZQBHandle returns false,
    // FHandle is kept.
    if (done) FHandle.reset();
  }
  DoAfterDisconnect();
}

// Installed for local and remote sessions alike. The session's own event wins over the
// process-wide hook, and Handled tells the manager whether either was there. With OnLogin,
// Continue keeps the caller's value unless the handler changes it; the hook's return value
// replaces it.
void TZQBSession::HandleLogin(bool& Handled, std::u16string& UserName, std::u16string& Password,
                              bool& Continue) {
  if (OnLogin) {
    Handled = true;
    OnLogin(this, UserName, Password, Continue);
  } else if (LoginHook()) {
    Handled = true;
    Continue = LoginHook()(UserName, Password);
  } else {
    Handled = false;
  }
}

void TZQBSession::DoBeforeConnect() {
  if (BeforeConnect) BeforeConnect(this);
}
void TZQBSession::DoAfterConnect() {
  if (AfterConnect) AfterConnect(this);
}
void TZQBSession::DoBeforeDisconnect() {
  if (BeforeDisconnect) BeforeDisconnect(this);
}
void TZQBSession::DoAfterDisconnect() {
  if (AfterDisconnect) AfterDisconnect(this);
}
// Without a handler the answer is to give up the connection, so nothing waits for a decision that
// nobody will make.
void TZQBSession::DoRemoteTimeout(bool& StayConnected) {
  if (OnRemoteTimeout)
    OnRemoteTimeout(this, StayConnected);
  else
    StayConnected = false;
}
// Handled stays false without a handler, and Continue and StopAsking are then left as the caller
// set them.
void TZQBSession::DoRemoteReconnect(bool& Handled, bool& Continue, bool& StopAsking) {
  Handled = false;
  if (OnRemoteReconnect) {
    Handled = true;
    OnRemoteReconnect(this, Continue, StopAsking);
  }
}
void TZQBSession::DoRemoteSendProgress(int32_t NumBytes, int32_t PercentDone) {
  if (OnRemoteSendProgress) OnRemoteSendProgress(this, NumBytes, PercentDone);
}
void TZQBSession::DoRemoteReceiveProgress(int32_t NumBytes, int32_t PercentDone) {
  if (OnRemoteReceiveProgress) OnRemoteReceiveProgress(this, NumBytes, PercentDone);
}
// Without a handler the record is not filled at all. Otherwise one member record is reused for
// each trace, so a handler that wants to keep the data must copy it. The time stamp is converted
// to the date-time form used by the components.
void TZQBSession::DoRemoteTrace(const TZQBCommsTrace& Trace) {
  if (!OnRemoteTrace) return;
  FRemoteSessionTrace.DateTime = TimeStampValueToDateTime(Trace.DateTime);
  FRemoteSessionTrace.ElapsedTime = Trace.ElapsedTime;
  FRemoteSessionTrace.Compression = Trace.Compression;
  FRemoteSessionTrace.FunctionCode = Trace.FunctionCode;
  FRemoteSessionTrace.FunctionName = Trace.FunctionName();
  FRemoteSessionTrace.ResultCode = Trace.ResultCode;
  FRemoteSessionTrace.Size = Trace.Size;
  FRemoteSessionTrace.Info = Trace.Info;
  OnRemoteTrace(this, FRemoteSessionTrace);
}
// Continue is not touched without a handler, so the caller's initial value decides whether the
// work goes on.
void TZQBSession::DoProgress(int32_t PercentDone, bool& Continue) {
  if (OnProgress) OnProgress(this, PercentDone, Continue);
}
void TZQBSession::DoStatusMessage(const std::u16string& StatusMessage) {
  if (OnStatusMessage) OnStatusMessage(this, StatusMessage);
}
void TZQBSession::DoLogMessage(const std::u16string& LogMessage) {
  if (OnLogMessage) OnLogMessage(this, LogMessage);
}
