// The mixed session (see zqbmixedsession.h).
#include "engine/components/zqbmixedsession.h"

#include "engine/catalog/zqbstores.h"

namespace {
// Keeps one process-wide factory in a function-local static, made at first use, and consults it
// each time a session creates a store manager.
TZQBRemoteStoreFactory& RemoteFactory() {
  static TZQBRemoteStoreFactory factory;
  return factory;
}
}  // namespace

void SetRemoteStoreFactory(TZQBRemoteStoreFactory Value) { RemoteFactory() = std::move(Value); }

TZQBStoreManager* TZQBMixedSessionManager::CreateStoreManager(TZQBStore* Store) {
  // Calling an empty std::function throws, so the factory is tested first.
  if (Store->StoreType() == ZQBStoreTypeRemote && RemoteFactory())
    return RemoteFactory()(Store, EngineManager()->GetFileManagerForStore(Store), *this);
  return TZQBLocalSessionManager::CreateStoreManager(Store);
}
