// Handle registry: lowest free handle, capacity, walks, ownership, and the
// per-handle locks (taken on one thread, released on another).
#include "engine/foundation/zqbcommon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/zqberror.h"
#include "tests/support/zqbthreadwait.h"

namespace {

// Counts its destructions.
class TCounted : public TZQBHandleObject {
 public:
  // Only a reference to the counter is kept, so the counter must outlive the object. The tests
  // declare it before the registry, because the registry's destructor may still free objects that
  // increment it.
  explicit TCounted(int& Freed) : FFreed(Freed) {}
  ~TCounted() override { ++FFreed; }

 private:
  int& FFreed;
};

// Removes itself from its registry when freed, as engine objects do.
class TSelfRemoving : public TZQBHandleObject {
 public:
  TSelfRemoving(TZQBHandleObjects& Registry, int& Removed)
      : FRegistry(Registry), FRemoved(Removed) {}
  ~TSelfRemoving() override {
    // Counts only a removal that found the object still registered. When the registry itself does
    // the freeing, the entry is already gone and the answer is false. The call comes from inside
    // FreeObjects, so the registry has to accept re-entry there.
    if (FRegistry.RemoveObject(this, true)) ++FRemoved;
  }

 private:
  TZQBHandleObjects& FRegistry;
  int& FRemoved;
};

// Fills every handle from 1 to 16, checks that a further add is refused without side effects on
// the object, then frees a handle in the middle to show that it is the one reused.
TEST(TZQBHandleObjects, HandsOutTheLowestFreeHandleUpToCapacity) {
  int freed = 0;
  // The second argument makes the registry lockable. It has nothing to do with ownership: a
  // registry built with false still frees the objects it holds when it is destroyed.
  TZQBHandleObjects registry(16, false);
  std::vector<TCounted*> objects;
  for (int32_t i = 1; i <= 16; ++i) {
    auto* o = new TCounted(freed);
    registry.AddObject(o, false);
    EXPECT_EQ(o->Handle(), i);
    objects.push_back(o);
  }
  auto extra = std::make_unique<TCounted>(freed);
  try {
    registry.AddObject(extra.get(), false);
    ADD_FAILURE() << "no exception";
  } catch (const EZQBPlainException& e) {
    EXPECT_EQ(e.Message(), u"Handle objects container capacity (16) exceeded");
  }
  // A refused add must leave the handle at 0, otherwise the object would look registered and could
  // be mistaken for the owner of a slot.
  EXPECT_EQ(extra->Handle(), 0);
  // NumObjects is one more than the highest handle in use, not a count of live objects: 17 for
  // handles 1 to 16 here, and 4 in SetObjectReplacesWithoutFreeing, where one object sits at 3.
  EXPECT_EQ(registry.NumObjects(), 17);

  // Index 4 holds handle 5, since handles start at 1.
  TCounted* fifth = objects[4];
  EXPECT_TRUE(registry.RemoveObject(fifth, false));
  EXPECT_EQ(fifth->Handle(), 0);
  EXPECT_EQ(registry.FindObject(5), nullptr);
  EXPECT_FALSE(registry.RemoveObject(fifth, false));
  // Handles 1 to 4 and 6 to 16 are taken, so the add that failed before now gets 5.
  registry.AddObject(extra.get(), false);
  EXPECT_EQ(extra->Handle(), 5);
  EXPECT_EQ(registry.FindObject(5), extra.get());
  // extra belongs to a unique_ptr that dies before the registry, so it has to leave the registry
  // first or it would be freed twice.
  EXPECT_TRUE(registry.RemoveObject(extra.get(), false));
  // RemoveObject hands the object back without freeing it. The delete is therefore up to the test,
  // and the count of 1 proves that nothing was freed earlier.
  delete fifth;
  EXPECT_EQ(freed, 1);
}

TEST(TZQBHandleObjects, CapacityOf4098) {
  int freed = 0;
  {
    TZQBHandleObjects registry(4098, true);
    for (int32_t i = 1; i <= 4098; ++i) registry.AddObject(new TCounted(freed), false);
    TCounted extra(freed);
    EXPECT_THROW(registry.AddObject(&extra, false), EZQBPlainException);
    EXPECT_EQ(extra.Handle(), 0);
    // A walk starts from handle 0. NextObject moves on to the next occupied handle and returns
    // false after the last, so handles come in rising order.
    int32_t handle = 0, visited = 0, last = 0;
    TZQBHandleObject* object = nullptr;
    while (registry.NextObject(handle, object)) {
      EXPECT_EQ(object->Handle(), handle);
      EXPECT_GT(handle, last);
      last = handle;
      ++visited;
    }
    EXPECT_EQ(visited, 4098);
    EXPECT_EQ(last, 4098);
    freed = 0;  // extra and the registry's 4098 objects are freed at the end of the scope
  }
  EXPECT_EQ(freed, 4099);
}

TEST(TZQBHandleObjects, MisuseGivesFalseOrNil) {
  TZQBHandleObjects registry(8, false);
  TZQBHandleObject a;
  registry.AddObject(&a, false);
  // Valid handles run from 1 to the capacity of 8. These are the value just below that range, a
  // negative one, and the value just above it.
  for (int32_t h : {0, -1, 9}) {
    EXPECT_EQ(registry.FindObject(h), nullptr) << h;
    EXPECT_FALSE(registry.ObjectExists(h)) << h;
  }
  EXPECT_TRUE(registry.ObjectExists(1));
  TZQBHandleObject unregistered;
  EXPECT_FALSE(registry.RemoveObject(&unregistered, true));
  EXPECT_EQ(unregistered.Handle(), 0);
  // 9 is one past the capacity of 8. SetObject, ClearObject and RemoveObject must all check the
  // range before they touch a slot.
  unregistered.SetHandle(9);
  registry.SetObject(&unregistered);  // out of range: ignored
  registry.ClearObject(&unregistered);
  EXPECT_FALSE(registry.RemoveObject(&unregistered, false));
  // RemoveObject resets the handle even when it answers false: it was 9 before the call.
  EXPECT_EQ(unregistered.Handle(), 0);
  EXPECT_FALSE(registry.UnlockObject(&a));  // not lockable
  EXPECT_FALSE(registry.LockObject(&a, 0));
  // a lives on the stack, so it must be taken out before the registry's destructor would try to
  // free it.
  EXPECT_TRUE(registry.RemoveObject(&a, false));

  TZQBHandleObjects empty(8, false);
  int32_t handle = 0;
  TZQBHandleObject* object = nullptr;
  EXPECT_FALSE(empty.NextObject(handle, object));
}

TEST(TZQBHandleObjects, WalkSurvivesRemovingTheObjectJustReturned) {
  TZQBHandleObjects registry(32, false);
  std::vector<std::unique_ptr<TZQBHandleObject>> objects;
  for (int i = 0; i < 6; ++i) {
    objects.push_back(std::make_unique<TZQBHandleObject>());
    registry.AddObject(objects.back().get(), false);
  }
  registry.RemoveObject(objects[2].get(), false);  // a gap at 3
  std::vector<int32_t> visited;
  int32_t handle = 0;
  TZQBHandleObject* object = nullptr;
  // The walk goes on from the handle number and not from the object, so the object just returned
  // may be removed, and even freed, before the next call.
  while (registry.NextObject(handle, object)) {
    visited.push_back(handle);
    EXPECT_TRUE(registry.RemoveObject(object, false));
  }
  EXPECT_EQ(visited, (std::vector<int32_t>{1, 2, 4, 5, 6}));
  EXPECT_EQ(registry.FindObject(1), nullptr);
}

// A cleared object stays its owner's: a later AddObject at its handle must not
// free it (it was freed elsewhere meanwhile; ASan reports a double free).
TEST(TZQBHandleObjects, ClearObjectLeavesNoStaleEntry) {
  int freed = 0;
  TZQBHandleObjects registry(4, false);
  auto* a = new TCounted(freed);
  registry.AddObject(a, false);
  // ClearObject empties the slot but leaves the object's own handle at 1, unlike RemoveObject,
  // which sets it to 0.
  registry.ClearObject(a);
  EXPECT_EQ(a->Handle(), 1);
  EXPECT_EQ(registry.FindObject(1), nullptr);
  EXPECT_FALSE(registry.ObjectExists(1));
  delete a;
  EXPECT_EQ(freed, 1);
  auto* b = new TCounted(freed);
  registry.AddObject(b, false);
  // Handle 1 is the lowest free one again. Were the old pointer still in the slot, this add could
  // free a second time.
  EXPECT_EQ(b->Handle(), 1);
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(registry.FindObject(1), b);
}

TEST(TZQBHandleObjects, SetObjectReplacesWithoutFreeing) {
  int freed = 0;
  auto* first = new TCounted(freed);
  {
    TZQBHandleObjects registry(4, false);
    auto* second = new TCounted(freed);
    // SetObject stores an object under the handle it already carries, so SetHandle has to come
    // first.
    second->SetHandle(3);
    first->SetHandle(3);
    registry.SetObject(first);
    // The slot at 3 passes to second, and first goes back to the test undeleted.
    registry.SetObject(second);
    EXPECT_EQ(freed, 0);
    EXPECT_EQ(registry.FindObject(3), second);
    EXPECT_EQ(registry.NumObjects(), 4);
    TZQBHandleObject next;
    registry.AddObject(&next, false);
    // Storing directly at 3 leaves 1 and 2 free, so AddObject still starts from the lowest.
    EXPECT_EQ(next.Handle(), 1);
    registry.RemoveObject(&next, false);
  }
  EXPECT_EQ(freed, 1);  // the registry freed only the object it held
  delete first;
}

TEST(TZQBHandleObjects, FreeObjectsWithSelfRemovingObjects) {
  int removed = 0;
  TZQBHandleObjects registry(8, true);
  for (int i = 0; i < 3; ++i) registry.AddObject(new TSelfRemoving(registry, removed), true);
  // Each destructor calls RemoveObject on the registry being emptied, so a slot must be cleared
  // before its object is deleted.
  registry.FreeObjects();
  EXPECT_EQ(removed, 0);  // already cleared: RemoveObject answers false
  int32_t handle = 0;
  TZQBHandleObject* object = nullptr;
  EXPECT_FALSE(registry.NextObject(handle, object));
}

TEST(TZQBHandleObjects, LockTakenOnOneThreadIsReleasedOnAnother) {
  TZQBHandleObjects registry(4098, true);
  TZQBHandleObject session;
  // With true, AddObject also takes the lock of the new handle. The thread has ended by the time
  // the lock is released, so the lock cannot be bound to its owner as a std::mutex is.
  std::thread([&] { registry.AddObject(&session, true); }).join();
  ASSERT_EQ(session.Handle(), 1);
  EXPECT_FALSE(registry.LockObject(&session, 0));  // held: no wait with time-out 0
  bool released = false;
  std::thread([&] { released = registry.UnlockObject(&session); }).join();
  EXPECT_TRUE(released);
  EXPECT_TRUE(registry.LockObject(&session, 0));
  EXPECT_TRUE(registry.UnlockObject(&session));
  EXPECT_TRUE(registry.RemoveObject(&session, false));
}

TEST(TZQBHandleObjects, AWaitingLockIsGrantedWhenReleasedElsewhere) {
  TZQBHandleObjects registry(16, true);
  TZQBHandleObject session;
  registry.AddObject(&session, true);
  // A plain bool is enough here, as it is read only after join. returned is atomic because it is
  // read while the waiter still runs.
  bool locked = false;
  std::atomic<bool> returned{false};
  std::promise<std::string> waiterTask;
  std::thread waiter([&] {
    // The id is published before the blocking call, so that the main thread can watch this thread
    // go to sleep.
    waiterTask.set_value(zqbtest::CurrentTaskId());
    locked = registry.LockObject(&session, 5000);
    returned = true;
  });
  // The release comes once the waiter is parked in LockObject.
  EXPECT_TRUE(zqbtest::WaitUntilSleeping(waiterTask.get_future().get()));
  EXPECT_FALSE(returned.load());
  std::thread([&] { registry.UnlockObject(&session); }).join();
  waiter.join();
  EXPECT_TRUE(locked);
  // The waiter's lock is still held at this point; passing true releases it along with the
  // removal.
  EXPECT_TRUE(registry.RemoveObject(&session, true));
}

// Locks belong to handles, not to objects. A lock left held by a removed object is met by the next
// object that gets the same handle.
TEST(TZQBHandleObjects, LocksOutliveTheirObjects) {
  TZQBHandleObjects registry(16, true);
  TZQBHandleObject a, b, c;
  registry.AddObject(&a, true);
  EXPECT_TRUE(registry.RemoveObject(&a, true));  // releases the lock
  registry.AddObject(&b, true);                  // same handle, same lock, free again
  EXPECT_EQ(b.Handle(), 1);
  EXPECT_TRUE(registry.RemoveObject(&b, false));  // keeps the lock held
  try {
    // c gets handle 1, whose lock b left held. The object is registered before the lock is tried,
    // so the exception leaves it in the registry and the caller has to remove it.
    registry.AddObject(&c, true);
    ADD_FAILURE() << "no exception";
  } catch (const EZQBPlainException& e) {
    EXPECT_EQ(e.Message(), u"Cannot lock new handle object (1)");
  }
  EXPECT_EQ(c.Handle(), 1);  // stays registered
  EXPECT_EQ(registry.FindObject(1), &c);
  // Releases the lock that was taken for b, through c, because both had handle 1.
  EXPECT_TRUE(registry.UnlockObject(&c));
  EXPECT_TRUE(registry.RemoveObject(&c, false));
  TZQBHandleObject never;
  never.SetHandle(7);  // in range but never stored
  // No object was ever added at 7, so there is no lock to take or release, and both calls answer
  // false instead of failing.
  EXPECT_FALSE(registry.UnlockObject(&never));
  EXPECT_FALSE(registry.LockObject(&never, 0));
}

}  // namespace
