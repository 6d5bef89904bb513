// The mixed session: the local session that opens a store defined as remote
// (store type 2) through a remote session of its own, logged in to the
// server the store's definition names. Every other store is local.
#pragma once

#include <memory>
#include <string>

#include "engine/local/session/zqblocalsession.h"
#include "engine/services/zqbstoremgr.h"

class TZQBRemoteSessionManager;
class TZQBStore;

class TZQBMixedSessionManager : public TZQBLocalSessionManager {
 public:
  using TZQBLocalSessionManager::TZQBLocalSessionManager;
  TZQBStoreManager* CreateStoreManager(TZQBStore* Store) override;
};

// A remote store of a mixed session: each open connects and logs in, each
// close logs out; the file operations go to the server's store unchanged.
class TZQBMixedStoreManager : public TZQBStoreManager {
 public:
  TZQBMixedStoreManager(TZQBStore* StoreToManage, TZQBMixedSessionManager* SessionManagerToUse);
  ~TZQBMixedStoreManager() override;

  void Open(TZQBLockType StoreLockType) override;
  void Close(bool ForceClose) override;
  void RefreshFiles(const std::u16string& FilesToList) override;
  int64_t BeginReadFile(const std::u16string& FileToRead) override;
  int32_t ReadFile(TZQBMemoryStream& DestStream, int32_t BytesToRead) override;
  void CancelReadFile() override;
  void EndReadFile() override;
  void BeginWriteFile(const std::u16string& FileToWrite) override;
  int32_t WriteFile(TZQBMemoryStream& SourceStream, int32_t BytesToWrite) override;
  void CancelWriteFile() override;
  void EndWriteFile() override;
  void CopyFile(const std::u16string& FileToCopy, const std::u16string& NewFileName) override;
  void RenameFile(const std::u16string& FileToRename, const std::u16string& NewFileName) override;
  void DeleteFile(const std::u16string& FileToDelete) override;

  TZQBRemoteSessionManager& RemoteSession() const { return *FRemoteSessionManager; }
  TZQBStore* Store() const { return FStore; }

 private:
  void OpenRemoteSession();
  void CloseRemoteSession();
  TZQBStoreManager& Remote();

  TZQBStore* FStore;  // the configuration's
  TZQBMixedSessionManager* FSessionManager;
  std::unique_ptr<TZQBRemoteSessionManager> FRemoteSessionManager;
  TZQBStoreManager* FRemoteStoreManager = nullptr;  // the remote session's
};
