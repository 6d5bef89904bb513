// The mixed session and its remote stores.
#include "engine/remote/zqbmixedsession.h"

#include "engine/catalog/zqbstores.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbenv.h"
#include "engine/remote/zqbremotesession.h"

// The null test comes first, because the store type is read through the pointer; a null store
// takes the local path. A remote store gets a manager from new that nothing here keeps, so it
// lives on through the returned pointer alone.
TZQBStoreManager* TZQBMixedSessionManager::CreateStoreManager(TZQBStore* Store) {
  if (Store != nullptr && Store->StoreType() == ZQBStoreTypeRemote) return new TZQBMixedStoreManager(Store, this);
  return TZQBLocalSessionManager::CreateStoreManager(Store);
}

// Makes the remote session object at once, on the engine manager of the local session, but does
// not connect it. Connecting waits for Open, so a store that is never opened costs no connection.
TZQBMixedStoreManager::TZQBMixedStoreManager(TZQBStore* StoreToManage, TZQBMixedSessionManager* SessionManagerToUse)
    : FStore(StoreToManage),
      FSessionManager(SessionManagerToUse),
      FRemoteSessionManager(std::make_unique<TZQBRemoteSessionManager>(SessionManagerToUse->EngineManager(), false)) {}

// Closes a store that is still open. In a destructor the virtual call reaches this class's Close,
// and an exception that left from here would end the program, hence the wrapper.
TZQBMixedStoreManager::~TZQBMixedStoreManager() {
  ZQBQuietly([&] { Close(true); });
}

void TZQBMixedStoreManager::OpenRemoteSession() {
  TZQBRemoteSessionManager& remote = *FRemoteSessionManager;
  TZQBMixedSessionManager& local = *FSessionManager;
  // The local session's settings are copied at each open. A later change to them reaches this
  // connection at the next open, not before.
  remote.SetKeepTablesOpen(local.KeepTablesOpen());
  remote.SetRowLockProtocol(local.RowLockProtocol());
  remote.SetRowLockRetries(local.RowLockRetries());
  remote.SetRowLockWait(local.RowLockWait());
  remote.SetDetectRowChanges(local.DetectRowChanges());
  remote.SetFlushWrites(local.FlushWrites());
  remote.SetProgressInterval(local.ProgressInterval());
  remote.Settings().SetCharacterSet(local.Settings().CharacterSet());
  remote.SetCompression(FStore->Compression());
  // The store's own signature wins, and the session's is used when the store has none; the
  // communication password below follows the same rule.
  remote.Settings().SetSignature(FStore->Signature().empty() ? local.Settings().Signature() : FStore->Signature());
  remote.SetEncrypted(FStore->Encrypted());
  remote.Settings().SetCommsEncryptionPassword(FStore->EncryptionPassword().empty()
                                                    ? local.Settings().CommsEncryptionPassword()
                                                    : FStore->EncryptionPassword());
  remote.SetHost(FStore->HostName());
  remote.SetAddress(FStore->Address());
  remote.SetPort(FStore->Port());
  remote.SetService(FStore->Service());
  remote.SetTimeout(FStore->Timeout());
  remote.SetPing(FStore->Ping());
  remote.SetPingInterval(FStore->PingInterval());
  try {
    // The connection is identified by computer name and process ID, for example "PC1:4321" for
    // process 4321 on a computer named PC1.
    remote.Open(TZQBEnvironment::GetComputerName() + u":" + IntToString(int32_t(TZQBEnvironment::GetProcessID())),
                local.Name(), local.Description());
    remote.Login(FStore->UserName(), FStore->Password());
  } catch (...) {
    // A login that fails after a successful open would leave the connection up, so it is closed
    // first. The caller still gets the first exception, not one from the close.
    ZQBQuietly([&] { remote.Close(); });
    throw;
  }
}

// The logout is a request to the server, so it has to go out while the connection is open.
void TZQBMixedStoreManager::CloseRemoteSession() {
  FRemoteSessionManager->Logout();
  FRemoteSessionManager->Close();
}

// Opening twice is harmless: the second call returns at once. The remote side comes up first and
// the base class last, so when the server cannot be reached the base Open has not run. The
// server's store is opened shared whatever lock type was asked for; StoreLockType goes to the base
// class.
void TZQBMixedStoreManager::Open(TZQBLockType StoreLockType) {
  if (Opened()) return;
  OpenRemoteSession();
  try {
    FRemoteStoreManager = FRemoteSessionManager->OpenStore(FStore->RemoteStore(), ltShared, false);
  } catch (...) {
    ZQBQuietly([&] { CloseRemoteSession(); });
    throw;
  }
  TZQBStoreManager::Open(StoreLockType);
}

// Works back in order: the base class, then the server's store while the session is still logged
// in, then the session itself. Closing a store that is not open does nothing.
void TZQBMixedStoreManager::Close(bool ForceClose) {
  if (!Opened()) return;
  TZQBStoreManager::Close(ForceClose);
  if (FRemoteStoreManager != nullptr) FRemoteSessionManager->CloseStore(FRemoteStoreManager);
  ZQBQuietly([&] { CloseRemoteSession(); });
}

// Gives the file operations the server's store. The pointer is null until Open has stored it, and
// the return below relies on StoreError not coming back.
TZQBStoreManager& TZQBMixedStoreManager::Remote() {
  if (FRemoteStoreManager == nullptr) FStore->StoreError(u"The store is not open");
  return *FRemoteStoreManager;
}

void TZQBMixedStoreManager::RefreshFiles(const std::u16string& FilesToList) {
  // The list is cleared before the request, so when the server fails the caller finds an empty
  // list, not the names of an earlier call.
  FilesList().Clear();
  Remote().RefreshFiles(FilesToList);
  FilesList().Assign(Remote().FilesList());
}
// The file calls from here on go straight to the server's store, which keeps the state of a read
// or write in progress. Results and errors come back as the server's store gives them.
int64_t TZQBMixedStoreManager::BeginReadFile(const std::u16string& F) { return Remote().BeginReadFile(F); }
int32_t TZQBMixedStoreManager::ReadFile(TZQBMemoryStream& D, int32_t N) { return Remote().ReadFile(D, N); }
void TZQBMixedStoreManager::CancelReadFile() { Remote().CancelReadFile(); }
void TZQBMixedStoreManager::EndReadFile() { Remote().EndReadFile(); }
void TZQBMixedStoreManager::BeginWriteFile(const std::u16string& F) { Remote().BeginWriteFile(F); }
int32_t TZQBMixedStoreManager::WriteFile(TZQBMemoryStream& S, int32_t N) { return Remote().WriteFile(S, N); }
void TZQBMixedStoreManager::CancelWriteFile() { Remote().CancelWriteFile(); }
void TZQBMixedStoreManager::EndWriteFile() { Remote().EndWriteFile(); }
void TZQBMixedStoreManager::CopyFile(const std::u16string& F, const std::u16string& N) { Remote().CopyFile(F, N); }
void TZQBMixedStoreManager::RenameFile(const std::u16string& F, const std::u16string& N) { Remote().RenameFile(F, N); }
void TZQBMixedStoreManager::DeleteFile(const std::u16string& F) { Remote().DeleteFile(F); }
