// Containers of engine object references: a list with optional ownership, a
// stack that owns what it holds, and a cache of prepared objects under a
// numeric key that hands each object to one user at a time and, when full,
// reuses the least recently used free entry.
// Storage grows in steps of GetCapacityIncrement (256) and never shrinks.
// None of them locks: the owner serialises access (the cache belongs to one
// session and is used under that session's lock).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/foundation/zqbcommon.h"

using TZQBObjectsArray = std::vector<TZQBBaseObject*>;

// List of object references, 0-based. An index outside 0..Count - 1 (0..Count
// for Insert) raises std::out_of_range. With OwnsObjects the list frees on
// Clear, on destruction and on Delete/Remove with FreeObject.
class TZQBObjectList : public TZQBBaseObject {
 public:
  explicit TZQBObjectList(bool OwnsObjects);
  ~TZQBObjectList() override;
  TZQBObjectList(const TZQBObjectList&) = delete;
  TZQBObjectList& operator=(const TZQBObjectList&) = delete;

  virtual int32_t GetCapacityIncrement() const { return 256; }

  int32_t Count() const { return FCount; }
  TZQBBaseObject* GetObject(int32_t Index) const;
  // Replaces the reference; frees nothing.
  void SetObject(int32_t Index, TZQBBaseObject* Value);
  // Lowest index holding Value (same reference), -1 when none.
  int32_t Find(const TZQBBaseObject* Value) const;
  void Add(TZQBBaseObject* Value);
  void Insert(int32_t Index, TZQBBaseObject* Value);
  void Delete(int32_t Index, bool FreeObject);
  bool Remove(const TZQBBaseObject* Value, bool FreeObject);
  // Frees owned objects from the last to the first; Count becomes 0.
  void Clear();

 private:
  void CheckIndex(int32_t Index, int32_t Limit) const;
  void Grow(int32_t NewCount);

  bool FOwnsObjects;
  int32_t FCount = 0;
  int32_t FCapacity = 0;
  TZQBObjectsArray FObjects;
};

// Stack of objects; owns them: the destructor frees what is left, top down.
class TZQBObjectStack : public TZQBBaseObject {
 public:
  TZQBObjectStack() = default;
  ~TZQBObjectStack() override;
  TZQBObjectStack(const TZQBObjectStack&) = delete;
  TZQBObjectStack& operator=(const TZQBObjectStack&) = delete;

  virtual int32_t GetCapacityIncrement() const { return 256; }

  int32_t Count() const { return FCount; }
  void Push(TZQBBaseObject* Value);
  // Pushes the elements in order: the last one ends on top.
  void Push(const TZQBObjectsArray& Value);
  // Removes and returns the top; nil when empty.
  TZQBBaseObject* Pop();
  TZQBBaseObject* Peek() const;

 private:
  int32_t FCount = 0;
  int32_t FCapacity = 0;
  TZQBObjectsArray FObjects;
};

// One cache entry; next = less recently used in the recency list.
class TZQBCachedObject : public TZQBBaseObject {
 public:
  TZQBCachedObject(uint32_t ID, TZQBBaseObject* ObjectRef) : FID(ID), FObjectRef(ObjectRef) {}
  TZQBCachedObject(const TZQBCachedObject&) = delete;
  TZQBCachedObject& operator=(const TZQBCachedObject&) = delete;

  uint32_t ID() const { return FID; }
  void SetID(uint32_t Value) { FID = Value; }
  TZQBBaseObject* ObjectRef() const { return FObjectRef; }
  void SetObjectRef(TZQBBaseObject* Value) { FObjectRef = Value; }
  int32_t UseCount() const { return FUseCount; }
  void IncUseCount() { ++FUseCount; }
  // Never below 0.
  void DecUseCount() {
    if (FUseCount > 0) --FUseCount;
  }

 private:
  friend class TZQBObjectCache;
  uint32_t FID;
  TZQBBaseObject* FObjectRef;
  int32_t FUseCount = 0;
  TZQBCachedObject* FNextObject = nullptr;
  TZQBCachedObject* FPrevObject = nullptr;
};

// Called with the object of an entry that leaves the cache while in use.
using TZQBObjectCacheRemovalEvent = std::function<void(TZQBBaseObject* AObjectRef)>;

// Cache of objects under a 32-bit ID. Several entries may carry one ID (one
// per concurrently used copy); an entry in use (UseCount > 0) is never handed
// out twice. The cache owns its entries and frees the cached objects only on
// eviction and on Clear(true); the destructor leaves the objects alone.
class TZQBObjectCache : public TZQBBaseObject {
 public:
  explicit TZQBObjectCache(int32_t AMaxCount);
  ~TZQBObjectCache() override;
  TZQBObjectCache(const TZQBObjectCache&) = delete;
  TZQBObjectCache& operator=(const TZQBObjectCache&) = delete;

  // The newest free entry with that ID, now in use; nil when none.
  TZQBBaseObject* Get(uint32_t AID);
  // Stores the object, in use. When full, the least recently used free entry
  // is reused (its object freed); when none is free the cache grows.
  void Add(uint32_t AID, TZQBBaseObject* AObjectRef);
  // Gives an object back (newest entry holding it); unknown refs do nothing.
  void Put(const TZQBBaseObject* AObjectRef);
  // Empties the cache; with AFreeObjectRefs free entries' objects are freed
  // and entries in use are reported through OnRemove instead.
  void Clear(bool AFreeObjectRefs);

  const TZQBObjectCacheRemovalEvent& OnRemove() const { return FOnRemove; }
  void SetOnRemove(TZQBObjectCacheRemovalEvent Value) { FOnRemove = std::move(Value); }

 private:
  TZQBCachedObject* Entry(int32_t Index) const;
  void LinkFirst(TZQBCachedObject* Entry);
  void Unlink(TZQBCachedObject* Entry);
  void MoveToFront(TZQBCachedObject* Entry);

  TZQBObjectList FObjects{true};  // the entries, in the order they were created
  int32_t FMaxCount;
  TZQBCachedObject* FFirstObject = nullptr;  // most recently used
  TZQBCachedObject* FLastObject = nullptr;   // least recently used
  TZQBObjectCacheRemovalEvent FOnRemove;
  bool FClearing = false;
};
