// Schema object managers and their pools: the open/close rules, the use
// count and the object locks shared by tables, views and routines.
#include "engine/local/tables/zqbschemaobjmgr.h"

#include <algorithm>

#include "engine/catalog/zqbcatalogtables.h"
#include "engine/services/zqblockmgr.h"

// ---- TZQBSchemaObjectManagerOwner --------------------------------------------------

void TZQBSchemaObjectManagerOwner::NoteParked(TZQBSchemaObjectManager* Manager) {
  // Any earlier entry goes first, so a manager stands in the list once: noting it again moves it
  // to the end and never counts twice against the limit.
  ForgetParked(Manager);
  FParked.push_back(Manager);
  // With 32 managers parked, noting one more makes 33 and the front one is dropped, which brings
  // the list back to 32.
  if (FParked.size() <= ParkedLimit) return;
  TZQBSchemaObjectManager* oldest = FParked.front();
  // The entry leaves the list before its parts are released: the table manager's
  // ReleaseParkedParts calls ForgetParked on this same vector and then finds nothing left to
  // erase.
  FParked.erase(FParked.begin());
  oldest->ReleaseParkedParts();
}

void TZQBSchemaObjectManagerOwner::ForgetParked(const TZQBSchemaObjectManager* Manager) {
  const auto it = std::find(FParked.begin(), FParked.end(), Manager);
  if (it != FParked.end()) FParked.erase(it);
}

// ---- TZQBSchemaObjectManager -------------------------------------------------------

TZQBSchemaObjectManager::TZQBSchemaObjectManager(TZQBSchemaObjectManagerOwner* OwnerDatabaseManager,
                                                 TZQBPrivilegedSchemaObject* SchemaObjectToManage)
    : FDatabaseManager(OwnerDatabaseManager), FSchemaObject(SchemaObjectToManage) {}

bool TZQBSchemaObjectManager::GetDefaultKeepOpen(bool) { return false; }
void TZQBSchemaObjectManager::OpenObject() {}
void TZQBSchemaObjectManager::ReopenObject(bool) {}
void TZQBSchemaObjectManager::OpenReferencedObjects() {}
void TZQBSchemaObjectManager::InitializeObject() {}
void TZQBSchemaObjectManager::UninitializeObject() {}
void TZQBSchemaObjectManager::CloseReferencedObjects() {}
void TZQBSchemaObjectManager::CloseObject() {}
bool TZQBSchemaObjectManager::InTransaction() { return false; }
void TZQBSchemaObjectManager::ReleaseParkedParts() {}

void TZQBSchemaObjectManager::ForceClose() {
  // Close returns early when a close of this object is already running. The cleared flag still
  // lets that outer close go on to CloseObject once no use is left.
  FKeepOpen = false;
  Close(true, true, true);
}

void TZQBSchemaObjectManager::Initialize() {
  try {
    InitializeObject();
    FInitialized = true;
  } catch (...) {
    try {
      // This runs on a half-initialised object, so an UninitializeObject override must cope with
      // steps that InitializeObject never reached.
      UninitializeObject();
    } catch (...) {
      // The first failure is the one to report.
    }
    FInitialized = false;
    throw;
  }
}

void TZQBSchemaObjectManager::Open(bool OpenReferenced) {
  // A nested open finds the flag set and goes straight to the count at the end, so OpenObject and
  // ReopenObject cannot recurse through objects that refer to each other.
  if (!FOpening) {
    TZQBFlagScope opening(FOpening);
    if (!FOpened) {
      try {
        // The table manager's answer depends on whether the object is exclusively locked, so the
        // caller's lock has to be in place before Open runs.
        FKeepOpen = GetDefaultKeepOpen(OpenReferenced);
        OpenObject();
        // Set between the two steps: after a failed OpenObject, CloseObject still sees Opened()
        // false, and a table manager then parks none of its half-made parts.
        FOpened = true;
        Initialize();
      } catch (...) {
        try {
          CloseObject();
        } catch (...) {
          // The failure of the open is the one to report.
        }
        FOpened = false;
        throw;
      }
    } else if (FUseCount == 0) {
      // An idle kept-open object: pick up what other sessions changed.
      if (!InTransaction()) {
        ReopenObject(OpenReferenced);
        // Keep-open can only be switched off here. Under an exclusive lock the last close must
        // really close the object, or the idle object would go on holding that lock.
        FKeepOpen = FKeepOpen && !FSchemaObject->LockState().Contains(lsExclusiveLocked);
      }
      if (!FInitialized) Initialize();
    }
    if (OpenReferenced) {
      // If this throws, neither count has changed, though the object itself stays opened and
      // initialised. The pool's Open then removes the manager when its use count is 0.
      OpenReferencedObjects();
      ++FRefOpenCount;
    }
  }
  // A nested open made while OpenReferencedObjects runs is counted; one made during OpenObject or
  // a first InitializeObject is not, as one of the two flags is still false.
  if (FOpened && FInitialized) ++FUseCount;
}

void TZQBSchemaObjectManager::Close(bool ForceClose, bool CloseReferenced, bool UnlockAfterClose) {
  if (!FOpened) return;
  // Counted down before the FClosing test, so a nested close still gives up its use. The count
  // stops at 0, which lets idle objects be closed through this method too.
  if (FUseCount > 0) --FUseCount;
  if (FClosing) return;
  TZQBFlagScope closing(FClosing);
  if (CloseReferenced && FRefOpenCount > 0) {
    --FRefOpenCount;
    CloseReferencedObjects();
  }
  // Runs whenever the count is 0, also for an idle object uninitialised before, so
  // UninitializeObject must bear being called twice. It comes before CloseObject because overrides
  // may still need the opened object.
  if (ForceClose || FUseCount == 0) {
    try {
      UninitializeObject();
    } catch (...) {
      FInitialized = false;
      throw;
    }
    FInitialized = false;
  }
  if (ForceClose || (FUseCount == 0 && !FKeepOpen)) {
    // Unlocked and marked closed also when closing fails.
    auto finish = [&] {
      // A forced close can arrive with uses outstanding, for example a count of 3; they are all
      // dropped here, and their later Close calls return at once because FOpened is false.
      FUseCount = 0;
      FOpened = false;
      if (UnlockAfterClose) {
        UnlockObject(FSchemaObject->LockState().Contains(lsExclusiveLocked) ? ltExclusive
                                                                             : ltShared);
      }
    };
    try {
      CloseObject();
    } catch (...) {
      try {
        finish();
      } catch (...) {
        // The failure of the close is the one to report.
      }
      throw;
    }
    finish();
  }
}

bool TZQBSchemaObjectManager::LockObject(TZQBLockType LockType) {
  if (LockType == ltNone) return false;
  // Read and write locks, and the transaction lock, still go to the lock manager under an
  // exclusive lock; only shared and exclusive requests are answered from this state.
  const TZQBLockStates state = FSchemaObject->LockState();
  // This session's exclusive lock covers every other lock of the object.
  if (state.Contains(lsExclusiveLocked) && (LockType == ltShared || LockType == ltExclusive))
    return false;
  // The use count must be 0: with users on the object, the shared lock is theirs and stays.
  if (LockType == ltExclusive && FKeepOpen && FUseCount == 0 && state.Contains(lsSharedLocked))
    UnlockObject(ltShared);
  return FDatabaseManager->DatabaseLockManager().LockObject(FSchemaObject, LockType, -1);
}

void TZQBSchemaObjectManager::UnlockObject(TZQBLockType LockType) {
  // While pinned, an ltRead unlock does nothing here, so the holder of the pin has to clear it
  // before giving the lock back.
  if (LockType == ltNone || (LockType == ltRead && FReadLockPinned)) return;
  FDatabaseManager->DatabaseLockManager().UnlockObject(FSchemaObject, LockType);
}

void TZQBSchemaObjectManager::CheckPrivilege(int32_t Privilege,
                                             const std::u16string& OperationText) {
  FDatabaseManager->RequirePrivilege(FSchemaObject, Privilege, OperationText);
}

bool TZQBSchemaObjectManager::ContextProgress(int32_t PercentDone) {
  return FDatabaseManager->SetProgress(PercentDone);
}

void TZQBSchemaObjectManager::ContextStatusMessage(const std::u16string& Msg) {
  FDatabaseManager->StatusMessage(Msg);
}

void TZQBSchemaObjectManager::ContextLogMessage(const std::u16string& Msg) {
  FDatabaseManager->LogMessage(Msg);
}

// ---- TZQBSchemaObjectManagers ------------------------------------------------------

TZQBSchemaObjectManagers::TZQBSchemaObjectManagers(
    TZQBSchemaObjectManagerOwner* OwnerDatabaseManager)
    : FDatabaseManager(OwnerDatabaseManager),
      FManagers(std::make_unique<TZQBHandleObjects>(MaxManagers, false)) {}

TZQBSchemaObjectManagers::~TZQBSchemaObjectManagers() {
  // A manager still opened holds its files and its lock: it is closed before
  // it is freed. A destructor never raises.
  int32_t handle = 0;
  TZQBHandleObject* object = nullptr;
  while (FManagers->NextObject(handle, object)) {
    auto* manager = static_cast<TZQBSchemaObjectManager*>(object);
    manager->SchemaObject()->SetManagerHandle(0);
    try {
      manager->ForceClose();
    } catch (...) {
    }
  }
  // Freed only after the whole walk, because closing one manager can still reach others of the
  // pool.
  FManagers->FreeObjects();
}

TZQBSchemaObjectManager* TZQBSchemaObjectManagers::Find(
    TZQBPrivilegedSchemaObject* SchemaObject) const {
  const int32_t handle = SchemaObject->ManagerHandle();
  if (handle == 0) return nullptr;
  auto* found = static_cast<TZQBSchemaObjectManager*>(FManagers->FindObject(handle));
  // A handle of another pool's registry names another object's manager.
  return found != nullptr && found->SchemaObject() == SchemaObject ? found : nullptr;
}

TZQBSchemaObjectManager* TZQBSchemaObjectManagers::Get(TZQBPrivilegedSchemaObject* SchemaObject,
                                                       bool) {
  if (TZQBSchemaObjectManager* found = Find(SchemaObject)) return found;
  // The local pointer owns the manager until release() below, so a failure to register it frees
  // it.
  std::unique_ptr<TZQBSchemaObjectManager> manager = CreateManager(FDatabaseManager, SchemaObject);
  FManagers->AddObject(manager.get(), false);
  // Read after AddObject, since the manager's handle belongs to its place in the registry.
  SchemaObject->SetManagerHandle(manager->Handle());
  return manager.release();
}

TZQBSchemaObjectManager* TZQBSchemaObjectManagers::Open(TZQBPrivilegedSchemaObject* SchemaObject,
                                                        TZQBLockType LockType) {
  TZQBSchemaObjectManager* manager = Get(SchemaObject, true);
  try {
    if (manager->Opening()) {
      manager->Open(true);
    } else {
      // Only a lock this call took is given back on failure: a lock held
      // already belongs to the object's other users.
      const bool locked = manager->LockObject(LockType);
      try {
        manager->Open(true);
      } catch (...) {
        if (locked) {
          try {
            manager->UnlockObject(LockType);
          } catch (...) {
            // The failure of the open is the one to report.
          }
        }
        throw;
      }
    }
  } catch (...) {
    // This also covers a lock that could not be had: an idle kept-open manager is then closed and
    // freed, while one with users survives the failed call.
    if (manager->UseCount() == 0) {
      try {
        Remove(SchemaObject);
      } catch (...) {
        // The failure of the open is the one to report.
      }
    }
    throw;
  }
  return manager;
}

void TZQBSchemaObjectManagers::Discard(TZQBSchemaObjectManager* Manager) {
  // Frees the manager even when ForceClose throws; the error still reaches the caller.
  std::unique_ptr<TZQBSchemaObjectManager> owned(Manager);
  Manager->SchemaObject()->SetManagerHandle(0);
  // Out of the registry before the close, so a lookup made while it closes cannot return a manager
  // about to be freed.
  FManagers->RemoveObject(Manager, false);
  Manager->ForceClose();
}

void TZQBSchemaObjectManagers::Remove(TZQBPrivilegedSchemaObject* SchemaObject) {
  const int32_t handle = SchemaObject->ManagerHandle();
  if (handle == 0) return;
  auto* manager = static_cast<TZQBSchemaObjectManager*>(FManagers->FindObject(handle));
  if (manager == nullptr || manager->SchemaObject() != SchemaObject) {
    // The handle names nothing here or another object's manager, so only the handle is cleared and
    // that manager is left alone.
    SchemaObject->SetManagerHandle(0);
    return;
  }
  Discard(manager);
}

void TZQBSchemaObjectManagers::CloseAll() {
  int32_t handle = 0;
  TZQBSchemaObjectManager* manager = nullptr;
  while (NextManager(handle, manager)) {
    // Without this, Close would leave an idle kept-open object opened with its shared lock.
    manager->SetKeepOpen(false);
    manager->Close(false, true, true);
  }
}

void TZQBSchemaObjectManagers::CloseAllUnused() {
  int32_t handle = 0;
  TZQBSchemaObjectManager* manager = nullptr;
  while (NextManager(handle, manager)) {
    if (manager->UseCount() == 0) manager->Close(false, true, true);
  }
}

void TZQBSchemaObjectManagers::RemoveAllUnused() {
  int32_t handle = 0;
  TZQBSchemaObjectManager* manager = nullptr;
  while (NextManager(handle, manager)) {
    // Discard frees the manager, so the walk goes on from the handle number alone and the pointer
    // must not be used again.
    if (!manager->Opened()) Discard(manager);
  }
}

bool TZQBSchemaObjectManagers::NextManager(int32_t& Handle,
                                           TZQBSchemaObjectManager*& Manager) const {
  TZQBHandleObject* object = nullptr;
  if (!FManagers->NextObject(Handle, object)) return false;
  Manager = static_cast<TZQBSchemaObjectManager*>(object);
  return true;
}
