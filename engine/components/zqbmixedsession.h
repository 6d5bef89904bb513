// The mixed session: the local session that also reaches stores on other
// servers. A store whose type is remote (2) gets its manager from the
// remote store factory that the remote client installs; every other store,
// and a remote one while no factory is installed, is the local session's
// own (which refuses a remote store with its store error).
#pragma once

#include <functional>

#include "engine/local/session/zqblocalsession.h"

class TZQBMixedSessionManager;

using TZQBRemoteStoreFactory = std::function<TZQBStoreManager*(
    TZQBStore* Store, TZQBFileManager& FileManager, TZQBMixedSessionManager& Session)>;
void SetRemoteStoreFactory(TZQBRemoteStoreFactory Factory);

class TZQBMixedSessionManager : public TZQBLocalSessionManager {
 public:
  using TZQBLocalSessionManager::TZQBLocalSessionManager;
  TZQBStoreManager* CreateStoreManager(TZQBStore* Store) override;
};
