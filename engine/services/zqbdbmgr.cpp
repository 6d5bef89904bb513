// The abstract database manager: see zqbdbmgr.h.
#include "engine/services/zqbdbmgr.h"

namespace {
constexpr int32_t kMaximumRegisteredObjects = 4096;
}

TZQBDatabaseManager::TZQBDatabaseManager()
    : FCursors(std::make_unique<TZQBHandleObjects>(kMaximumRegisteredObjects, false)),
      FStatementManagers(std::make_unique<TZQBHandleObjects>(kMaximumRegisteredObjects, false)),
      FProcedureManagers(std::make_unique<TZQBHandleObjects>(kMaximumRegisteredObjects, false)),
      FScriptManagers(std::make_unique<TZQBHandleObjects>(kMaximumRegisteredObjects, false)) {}

TZQBDatabaseManager::~TZQBDatabaseManager() = default;

void TZQBDatabaseManager::Open(TZQBLockType /*DatabaseLockType*/) { FOpened = true; }

void TZQBDatabaseManager::Close(bool /*ForceClose*/) {
  // Cleared before any object is freed, so Opened() already answers false while the registered
  // objects are being destroyed.
  FOpened = false;
  // FreeObjects works on the contents and the four registries themselves stay, so a manager opened
  // again after Close goes on using the same ones.
  FScriptManagers->FreeObjects();
  FProcedureManagers->FreeObjects();
  FStatementManagers->FreeObjects();
  FCursors->FreeObjects();
}
