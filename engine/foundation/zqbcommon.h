// Root and handle objects of the engine, and the handle registry.
// Every engine class descends from TZQBBaseObject; objects a client names by a
// number descend from TZQBHandleObject. A TZQBHandleObjects registry issues the
// lowest free handle in 1..capacity, owns the objects registered in it and, when
// lockable, keeps one readers/writer lock per handle (the session lock).
// Threading: the owner serialises adds, removes, finds and walks; only the lazy
// creation and the freeing of per-handle locks are guarded here (FLockSection).
// A per-handle lock taken on one thread may be released on another.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class TZQBBitmap;
class TZQBCriticalSection;
class TZQBReadWriteLock;

// Root of all engine classes. Holds no data; its virtual destructor lets the
// engine's containers free any engine object they own.
class TZQBBaseObject {
 public:
  TZQBBaseObject() = default;
  virtual ~TZQBBaseObject() = default;
};

// Sets a flag for the lifetime of a scope (a re-entry guard).
class TZQBFlagScope {
 public:
  explicit TZQBFlagScope(bool& Flag) : FFlag(Flag) { FFlag = true; }
  ~TZQBFlagScope() { FFlag = false; }
  TZQBFlagScope(const TZQBFlagScope&) = delete;
  TZQBFlagScope& operator=(const TZQBFlagScope&) = delete;

 private:
  bool& FFlag;
};

// An engine object a client names by a number. Handle 0 = not registered.
class TZQBHandleObject : public TZQBBaseObject {
 public:
  TZQBHandleObject() = default;
  TZQBHandleObject(const TZQBHandleObject&) = delete;
  TZQBHandleObject& operator=(const TZQBHandleObject&) = delete;

  int32_t Handle() const { return FHandle; }
  void SetHandle(int32_t Value) { FHandle = Value; }

 private:
  int32_t FHandle = 0;
};

// Registry of handle objects with a fixed capacity (handles 1..MaximumSize).
// Invariants: bit h of FHandles is set exactly when FObjects[h] holds the object
// registered under h; a free handle's slot is nil (so a later AddObject never
// meets a stale entry); FNumObjects never shrinks and the arrays never shrink.
// Per-handle locks live until the registry is destroyed and are reused by the
// next object given the same handle.
class TZQBHandleObjects : public TZQBBaseObject {
 public:
  TZQBHandleObjects(int32_t MaximumSize, bool ObjectsAreLockable);
  ~TZQBHandleObjects() override;
  TZQBHandleObjects(const TZQBHandleObjects&) = delete;
  TZQBHandleObjects& operator=(const TZQBHandleObjects&) = delete;

  // Registers Value under the lowest free handle and stores it in Value.Handle.
  // Full: EZQBPlainException "Handle objects container capacity (%s) exceeded".
  // With AcquireLock on a lockable registry the new object's lock is taken
  // (1 ms); failure: "Cannot lock new handle object (%s)", object stays registered.
  void AddObject(TZQBHandleObject* Value, bool AcquireLock);
  // Registers Value under the handle it carries; an object already there is
  // replaced without being freed. Out-of-range handles are ignored.
  void SetObject(TZQBHandleObject* Value);
  // Unregisters Value's handle (slot set to nil) without changing Value.Handle
  // and without freeing anything. Out-of-range handles are ignored.
  void ClearObject(TZQBHandleObject* Value);
  // Unregisters Value; Value.Handle becomes 0 in every case. True only when the
  // handle was registered. With ReleaseLock the object's lock is released
  // (not while FreeObjects runs).
  bool RemoveObject(TZQBHandleObject* Value, bool ReleaseLock);

  bool ObjectExists(int32_t Handle) const;
  TZQBHandleObject* FindObject(int32_t Handle) const;
  // The registered object with the lowest handle above Handle; Handle becomes
  // its handle. Start with 0.
  bool NextObject(int32_t& Handle, TZQBHandleObject*& HandleObject) const;

  // Takes the object's lock exclusively, waiting at most WaitTimeout ms
  // (0xFFFFFFFF: no limit). False when not lockable, out of range, never stored,
  // or timed out.
  bool LockObject(TZQBHandleObject* Value, uint32_t WaitTimeout);
  bool UnlockObject(TZQBHandleObject* Value);

  // Frees every registered object.
  void FreeObjects();

  int32_t NumObjects() const { return FNumObjects; }
  // Only ever raises NumObjects, growing the arrays.
  void SetNumObjects(int32_t Value);

 private:
  bool InRange(int32_t Handle) const;

  std::unique_ptr<TZQBBitmap> FHandles;
  bool FLockableObjects;
  bool FFreeing = false;
  std::vector<TZQBHandleObject*> FObjects;
  std::unique_ptr<TZQBCriticalSection> FLockSection;
  // Lock of each handle, created on first use under FLockSection and read
  // without it, hence atomic. Owned; freed by the destructor.
  std::unique_ptr<std::atomic<TZQBReadWriteLock*>[]> FObjectLocks;
  int32_t FNumObjects = 0;
  int32_t FObjectExpandCount;
  int32_t FObjectCapacity = 0;
};
