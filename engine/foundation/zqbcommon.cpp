// Handle registry (contract and invariants in zqbcommon.h).
// A handle's slot is nil whenever its bit is clear: ClearObject and
// RemoveObject nil the slot, so AddObject never has a stale entry to free
// (freeing one could free an object that was owned and freed elsewhere).
#include "engine/foundation/zqbcommon.h"

#include <algorithm>
#include <cassert>
#include <string>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbsync.h"
#include "engine/foundation/zqbtype.h"

// MaximumSize fixes the highest handle, while the slot array grows on demand in steps of a
// sixteenth of it: 62 for 1000. The lower bound of 1 keeps the step from being 0 for sizes under
// 16.
TZQBHandleObjects::TZQBHandleObjects(int32_t MaximumSize, bool ObjectsAreLockable)
    : FHandles(std::make_unique<TZQBBitmap>()),
      FLockableObjects(ObjectsAreLockable),
      FLockSection(std::make_unique<TZQBCriticalSection>()),
      FObjectExpandCount(std::max(MaximumSize / 16, 1)) {
  FHandles->SetBitCount(std::max(MaximumSize, 0));
}

TZQBHandleObjects::~TZQBHandleObjects() {
  // Objects go before locks. The lock objects live until this destructor, since removing an object
  // leaves its lock in place for the next holder of the handle.
  FreeObjects();
  if (FLockableObjects && FObjectLocks) {
    TZQBCriticalSectionGuard guard(*FLockSection);
    for (int32_t i = 0; i < FObjectCapacity; ++i) {
      delete FObjectLocks[static_cast<size_t>(i)].exchange(nullptr);
    }
  }
}

bool TZQBHandleObjects::InRange(int32_t Handle) const {
  // Handles are 1-based; 0 is what RemoveObject leaves in an object that is no longer registered.
  return Handle >= 1 && Handle <= FHandles->BitCount();
}

void TZQBHandleObjects::SetNumObjects(int32_t Value) {
  // FNumObjects is one more than the highest handle stored so far, as slot 0 stays unused. It
  // never falls, so removing objects does not shrink the arrays.
  if (Value <= FNumObjects) return;
  FNumObjects = Value;
  if (FNumObjects <= FObjectCapacity) return;
  const int32_t capacity = RoundUpToMultiple(FNumObjects, FObjectExpandCount);
  FObjects.resize(static_cast<size_t>(capacity), nullptr);
  if (FLockableObjects) {
    // Growth runs under the owner's exclusive serialisation, so no LockObject
    // reads the old array meanwhile.
    auto locks = std::make_unique<std::atomic<TZQBReadWriteLock*>[]>(static_cast<size_t>(capacity));
    // Only the pointers move. A lock that is held during growth remains the same object and can
    // still be released through the new array; added entries start as null.
    for (int32_t i = 0; i < capacity; ++i) {
      TZQBReadWriteLock* lock =
          i < FObjectCapacity ? FObjectLocks[static_cast<size_t>(i)].load() : nullptr;
      locks[static_cast<size_t>(i)].store(lock);
    }
    FObjectLocks = std::move(locks);
  }
  FObjectCapacity = capacity;
}

void TZQBHandleObjects::AddObject(TZQBHandleObject* Value, bool AcquireLock) {
  int32_t handle = 0;
  if (!FHandles->NextBitClear(handle)) {
    throw EZQBPlainException(FormatMessageText(u"Handle objects container capacity (%s) exceeded",
                                               {IntToString(FHandles->BitCount())}));
  }
  FHandles->SetBit(handle);
  SetNumObjects(handle + 1);
  TZQBHandleObject*& slot = FObjects[static_cast<size_t>(handle)];
  assert(slot == nullptr && "a free handle's slot is always nil");
  slot = Value;
  Value->SetHandle(handle);
  if (AcquireLock && FLockableObjects && !LockObject(Value, 1)) {
    throw EZQBPlainException(
        FormatMessageText(u"Cannot lock new handle object (%s)", {IntToString(handle)}));
  }
}

// Puts an object back under the handle it already carries, for example after ClearObject. Whatever
// the slot held is replaced without being deleted, and a handle out of range is ignored.
void TZQBHandleObjects::SetObject(TZQBHandleObject* Value) {
  const int32_t handle = Value->Handle();
  if (!InRange(handle)) return;
  FHandles->SetBit(handle);
  SetNumObjects(handle + 1);
  FObjects[static_cast<size_t>(handle)] = Value;
}

void TZQBHandleObjects::ClearObject(TZQBHandleObject* Value) {
  const int32_t handle = Value->Handle();
  if (!InRange(handle)) return;
  FHandles->ClearBit(handle);
  // The object keeps its handle and its lock is not released, unlike in RemoveObject. The bound is
  // needed because a handle can be in range while the slot array has not yet grown that far.
  if (handle < FNumObjects) FObjects[static_cast<size_t>(handle)] = nullptr;
}

bool TZQBHandleObjects::RemoveObject(TZQBHandleObject* Value, bool ReleaseLock) {
  const int32_t handle = Value->Handle();
  if (!InRange(handle) || !FHandles->BitSet(handle)) {
    Value->SetHandle(0);
    return false;
  }
  FHandles->ClearBit(handle);
  // No bound check is needed: AddObject and SetObject grow the array whenever they set a bit.
  FObjects[static_cast<size_t>(handle)] = nullptr;
  // Must come before the handle is reset, because UnlockObject finds the lock by the object's
  // handle.
  if (ReleaseLock && FLockableObjects && !FFreeing) UnlockObject(Value);
  Value->SetHandle(0);
  return true;
}

bool TZQBHandleObjects::ObjectExists(int32_t Handle) const {
  return InRange(Handle) && FHandles->BitSet(Handle);
}

TZQBHandleObject* TZQBHandleObjects::FindObject(int32_t Handle) const {
  if (!ObjectExists(Handle)) return nullptr;
  return FObjects[static_cast<size_t>(Handle)];
}

bool TZQBHandleObjects::NextObject(int32_t& Handle, TZQBHandleObject*& HandleObject) const {
  // Pass 0 to begin and then the handle last returned. At the end both parameters keep their
  // previous values.
  int32_t handle = std::max(Handle, 0);
  if (!FHandles->NextBitSet(handle)) return false;
  Handle = handle;
  HandleObject = FObjects[static_cast<size_t>(handle)];
  return true;
}

bool TZQBHandleObjects::LockObject(TZQBHandleObject* Value, uint32_t WaitTimeout) {
  const int32_t handle = Value->Handle();
  if (!FLockableObjects || !InRange(handle) || handle >= FNumObjects) return false;
  std::atomic<TZQBReadWriteLock*>& entry = FObjectLocks[static_cast<size_t>(handle)];
  TZQBReadWriteLock* lock = entry.load(std::memory_order_acquire);
  // Locks are created on first use. The second load inside the critical section stops two threads
  // from each creating one, and the release store pairs with the acquire loads so that a thread
  // seeing the pointer also sees a fully built lock.
  if (lock == nullptr) {
    TZQBCriticalSectionGuard guard(*FLockSection);
    lock = entry.load(std::memory_order_acquire);
    if (lock == nullptr) {
      lock = new TZQBReadWriteLock();
      entry.store(lock, std::memory_order_release);
    }
  }
  return lock->EnterWrite(WaitTimeout);
}

bool TZQBHandleObjects::UnlockObject(TZQBHandleObject* Value) {
  const int32_t handle = Value->Handle();
  if (!FLockableObjects || !InRange(handle) || handle >= FNumObjects) return false;
  TZQBReadWriteLock* lock =
      FObjectLocks[static_cast<size_t>(handle)].load(std::memory_order_acquire);
  // A null entry means that no object with this handle has ever been locked.
  if (lock == nullptr) return false;
  return lock->LeaveWrite();
}

void TZQBHandleObjects::FreeObjects() {
  FFreeing = true;
  struct TFreeingGuard {
    bool& Flag;
    // Resets the flag on every way out of the function, so RemoveObject releases locks again
    // afterwards.
    ~TFreeingGuard() { Flag = false; }
  } guard{FFreeing};
  int32_t handle = 0;
  TZQBHandleObject* object = nullptr;
  while (NextObject(handle, object)) {
    // The bit is cleared before the delete, so a destructor that calls RemoveObject finds itself
    // unregistered and gets false. The scan then goes on from the same handle.
    ClearObject(object);
    delete object;
  }
}
