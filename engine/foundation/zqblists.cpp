// Object list, object stack and object cache (contracts in zqblists.h).
// An object being freed is always taken out of its container first, so a
// destructor that looks at the container finds it consistent.
#include "engine/foundation/zqblists.h"

#include <memory>
#include <stdexcept>

#include "engine/foundation/zqbtype.h"

// ---- TZQBObjectList -------------------------------------------------------

TZQBObjectList::TZQBObjectList(bool OwnsObjects) : FOwnsObjects(OwnsObjects) {}

// Clear frees the objects only when the list owns them; otherwise destruction just drops the
// references.
TZQBObjectList::~TZQBObjectList() { Clear(); }

void TZQBObjectList::CheckIndex(int32_t Index, int32_t Limit) const {
  // Limit is inclusive: callers pass FCount - 1 to reach an existing element and FCount to insert
  // at the end. On an empty list the former is -1, so every index is rejected.
  if (Index < 0 || Index > Limit) throw std::out_of_range("Object list index out of bounds");
}

void TZQBObjectList::Grow(int32_t NewCount) {
  if (NewCount <= FCapacity) return;
  // The vector is sized to the capacity, not to the count. Slots from FCount upwards hold nullptr,
  // and Delete and Clear restore that when they vacate a slot. With the default increment of 256,
  // a 257th element takes the capacity from 256 to 512.
  FCapacity = RoundUpToMultiple(NewCount, GetCapacityIncrement());
  FObjects.resize(static_cast<size_t>(FCapacity), nullptr);
}

TZQBBaseObject* TZQBObjectList::GetObject(int32_t Index) const {
  CheckIndex(Index, FCount - 1);
  return FObjects[static_cast<size_t>(Index)];
}

void TZQBObjectList::SetObject(int32_t Index, TZQBBaseObject* Value) {
  CheckIndex(Index, FCount - 1);
  FObjects[static_cast<size_t>(Index)] = Value;
}

int32_t TZQBObjectList::Find(const TZQBBaseObject* Value) const {
  for (int32_t i = 0; i < FCount; ++i)
    if (FObjects[static_cast<size_t>(i)] == Value) return i;
  return -1;
}

void TZQBObjectList::Add(TZQBBaseObject* Value) {
  Grow(FCount + 1);
  FObjects[static_cast<size_t>(FCount)] = Value;
  ++FCount;
}

void TZQBObjectList::Insert(int32_t Index, TZQBBaseObject* Value) {
  CheckIndex(Index, FCount);
  Grow(FCount + 1);
  // The shift runs from the end down so that each reference is copied before its slot is
  // overwritten. Inserting at 1 into a, b, c moves c to 3 and b to 2, then writes slot 1.
  for (int32_t i = FCount; i > Index; --i)
    FObjects[static_cast<size_t>(i)] = FObjects[static_cast<size_t>(i - 1)];
  FObjects[static_cast<size_t>(Index)] = Value;
  ++FCount;
}

void TZQBObjectList::Delete(int32_t Index, bool FreeObject) {
  CheckIndex(Index, FCount - 1);
  // The reference is saved first because the shift below overwrites its slot.
  TZQBBaseObject* held = FObjects[static_cast<size_t>(Index)];
  for (int32_t i = Index; i < FCount - 1; ++i)
    FObjects[static_cast<size_t>(i)] = FObjects[static_cast<size_t>(i + 1)];
  FObjects[static_cast<size_t>(FCount - 1)] = nullptr;
  --FCount;
  // Both the caller's request and ownership are needed to free. The count and slots are already
  // settled here, so the object's destructor no longer finds itself at this position.
  if (FreeObject && FOwnsObjects) delete held;
}

bool TZQBObjectList::Remove(const TZQBBaseObject* Value, bool FreeObject) {
  // Only the lowest matching index is removed; further duplicates of the reference stay in the
  // list.
  const int32_t index = Find(Value);
  if (index < 0) return false;
  Delete(index, FreeObject);
  return true;
}

void TZQBObjectList::Clear() {
  if (!FOwnsObjects) {
    for (int32_t i = 0; i < FCount; ++i) FObjects[static_cast<size_t>(i)] = nullptr;
    FCount = 0;
    return;
  }
  // FCount is read again on each pass, so a destructor that takes other entries out of this list
  // simply shortens the loop.
  while (FCount > 0) {
    TZQBBaseObject* held = FObjects[static_cast<size_t>(FCount - 1)];
    FObjects[static_cast<size_t>(FCount - 1)] = nullptr;
    --FCount;
    delete held;
  }
}

// ---- TZQBObjectStack ------------------------------------------------------

TZQBObjectStack::~TZQBObjectStack() {
  while (FCount > 0) delete Pop();
}

void TZQBObjectStack::Push(TZQBBaseObject* Value) {
  if (FCount + 1 > FCapacity) {
    FCapacity = RoundUpToMultiple(FCount + 1, GetCapacityIncrement());
    FObjects.resize(static_cast<size_t>(FCapacity), nullptr);
  }
  FObjects[static_cast<size_t>(FCount)] = Value;
  ++FCount;
}

void TZQBObjectStack::Push(const TZQBObjectsArray& Value) {
  // Each element goes through the single Push, so growth is checked per object and an empty array
  // changes nothing.
  for (TZQBBaseObject* object : Value) Push(object);
}

TZQBBaseObject* TZQBObjectStack::Pop() {
  if (FCount == 0) return nullptr;
  --FCount;
  TZQBBaseObject* top = FObjects[static_cast<size_t>(FCount)];
  // The vacated slot is cleared so the stack keeps no reference to an object that now belongs to
  // the caller.
  FObjects[static_cast<size_t>(FCount)] = nullptr;
  return top;
}

TZQBBaseObject* TZQBObjectStack::Peek() const {
  return FCount == 0 ? nullptr : FObjects[static_cast<size_t>(FCount - 1)];
}

// ---- TZQBObjectCache ------------------------------------------------------

TZQBObjectCache::TZQBObjectCache(int32_t AMaxCount) : FMaxCount(AMaxCount) {}

// The list frees the entries; the cached objects are left to their owners.
TZQBObjectCache::~TZQBObjectCache() = default;

TZQBCachedObject* TZQBObjectCache::Entry(int32_t Index) const {
  // The unchecked cast holds because Add is the only place that fills FObjects, and it stores
  // nothing but TZQBCachedObject.
  return static_cast<TZQBCachedObject*>(FObjects.GetObject(Index));
}

// Expects an entry that is not linked, since both its links are overwritten. In an empty recency
// list the entry becomes first and last at once.
void TZQBObjectCache::LinkFirst(TZQBCachedObject* Entry) {
  Entry->FPrevObject = nullptr;
  Entry->FNextObject = FFirstObject;
  if (FFirstObject != nullptr) FFirstObject->FPrevObject = Entry;
  FFirstObject = Entry;
  if (FLastObject == nullptr) FLastObject = Entry;
}

void TZQBObjectCache::Unlink(TZQBCachedObject* Entry) {
  // An end pointer moves only when the entry really sits at that end. Unlinking B from A, B, C
  // joins A to C and leaves both ends alone; unlinking A makes B the first.
  if (Entry->FPrevObject != nullptr)
    Entry->FPrevObject->FNextObject = Entry->FNextObject;
  else if (FFirstObject == Entry)
    FFirstObject = Entry->FNextObject;
  if (Entry->FNextObject != nullptr)
    Entry->FNextObject->FPrevObject = Entry->FPrevObject;
  else if (FLastObject == Entry)
    FLastObject = Entry->FPrevObject;
  Entry->FNextObject = nullptr;
  Entry->FPrevObject = nullptr;
}

void TZQBObjectCache::MoveToFront(TZQBCachedObject* Entry) {
  if (Entry == FFirstObject) return;
  Unlink(Entry);
  LinkFirst(Entry);
}

TZQBBaseObject* TZQBObjectCache::Get(uint32_t AID) {
  // The scan follows creation order, not recency, from the newest entry down. A match that is
  // still in use is passed over, so two users of one ID get different objects. The caller returns
  // the object with Put to make it available again.
  for (int32_t i = FObjects.Count() - 1; i >= 0; --i) {
    TZQBCachedObject* entry = Entry(i);
    if (entry->FID == AID && entry->FUseCount == 0) {
      MoveToFront(entry);
      entry->FUseCount = 1;
      return entry->FObjectRef;
    }
  }
  return nullptr;
}

void TZQBObjectCache::Add(uint32_t AID, TZQBBaseObject* AObjectRef) {
  TZQBCachedObject* entry = nullptr;
  if (FObjects.Count() >= FMaxCount) {
    // Walks from the least recently used end towards the front and takes the first free entry.
    // With a maximum of 2 and both entries in use, none is found and a third is created below.
    for (TZQBCachedObject* e = FLastObject; e != nullptr; e = e->FPrevObject) {
      if (e->FUseCount == 0) {
        entry = e;
        break;
      }
    }
    if (entry != nullptr) {
      TZQBBaseObject* victim = entry->FObjectRef;
      // The reference is cleared before the delete so that a destructor calling Put with its own
      // address finds no entry here.
      entry->FObjectRef = nullptr;
      delete victim;
      MoveToFront(entry);
      entry->FID = AID;
      entry->FObjectRef = AObjectRef;
    }
  }
  if (entry == nullptr) {
    entry = new TZQBCachedObject(AID, AObjectRef);
    FObjects.Add(entry);
    LinkFirst(entry);
  }
  // Both paths arrive with a use count of 0, as a new entry starts there and a reused one was
  // chosen for it, so the object is stored with exactly one user.
  entry->IncUseCount();
}

void TZQBObjectCache::Put(const TZQBBaseObject* AObjectRef) {
  if (AObjectRef == nullptr) return;
  for (int32_t i = FObjects.Count() - 1; i >= 0; --i) {
    TZQBCachedObject* entry = Entry(i);
    if (entry->FObjectRef == AObjectRef) {
      // Giving an object back does not change its recency; the position still reflects the last
      // Get or Add.
      entry->DecUseCount();
      return;
    }
  }
}

void TZQBObjectCache::Clear(bool AFreeObjectRefs) {
  if (FClearing) return;  // a removal handler called back
  FClearing = true;
  // The guard resets FClearing on every way out, including an exception from the removal handler;
  // otherwise later calls to Clear would return at once.
  struct TClearingGuard {
    bool& Flag;
    ~TClearingGuard() { Flag = false; }
  } guard{FClearing};
  // Newest to oldest; each entry leaves the cache before its object is
  // reported or freed, so a handler that raises leaves the rest consistent.
  while (FObjects.Count() > 0) {
    const int32_t last = FObjects.Count() - 1;
    TZQBCachedObject* entry = Entry(last);
    Unlink(entry);
    // FObjects owns its entries, so false is passed to keep this one alive while its object is
    // handled. The unique_ptr below then frees it at the end of the pass, also when the handler
    // raises.
    FObjects.Delete(last, false);
    const std::unique_ptr<TZQBCachedObject> owned(entry);
    if (!AFreeObjectRefs) continue;
    // An object in use is never freed here: it is reported if a handler is set and otherwise left
    // untouched. Only the entry goes.
    if (entry->FUseCount != 0) {
      if (FOnRemove) FOnRemove(entry->FObjectRef);
    } else {
      TZQBBaseObject* held = entry->FObjectRef;
      entry->FObjectRef = nullptr;
      delete held;
    }
  }
}
