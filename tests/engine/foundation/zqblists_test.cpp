// Object list, object stack and object cache: order, ownership and eviction.
#include "engine/foundation/zqblists.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

// Counts its destructions.
class TCounted : public TZQBBaseObject {
 public:
  // Keeps a reference to the test's counter, which therefore has to outlive the object.
  explicit TCounted(int& Freed) : FFreed(Freed) {}
  // Overrides a virtual destructor, so objects freed through a TZQBBaseObject pointer are counted
  // too.
  ~TCounted() override { ++FFreed; }

 private:
  int& FFreed;
};

std::vector<TZQBBaseObject*> Items(const TZQBObjectList& L) {
  std::vector<TZQBBaseObject*> items;
  for (int32_t i = 0; i < L.Count(); ++i) items.push_back(L.GetObject(i));
  return items;
}

// ---- list -------------------------------------------------------------------

TEST(TZQBObjectList, DeleteInsertRemoveFind) {
  // These objects live on the stack, so the list must be created as non-owning.
  TZQBBaseObject a, b, c, d;
  TZQBObjectList l(false);
  l.Add(&a);
  l.Add(&b);
  l.Add(&c);
  l.Insert(1, &d);
  EXPECT_EQ(Items(l), (std::vector<TZQBBaseObject*>{&a, &d, &b, &c}));
  l.Delete(0, false);
  EXPECT_EQ(Items(l), (std::vector<TZQBBaseObject*>{&d, &b, &c}));
  EXPECT_FALSE(l.Remove(&a, false));
  EXPECT_TRUE(l.Remove(&d, false));
  EXPECT_EQ(Items(l), (std::vector<TZQBBaseObject*>{&b, &c}));
  // The list is now b, c, b, which puts the insertion at Count at index 3.
  l.Add(&b);
  EXPECT_EQ(l.Find(&b), 0);  // the first of two equal references
  EXPECT_EQ(l.Find(&a), -1);
  l.Insert(l.Count(), &a);  // Insert at Count appends
  EXPECT_EQ(l.GetObject(3), &a);
  l.SetObject(3, &d);
  EXPECT_EQ(l.GetObject(3), &d);
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
}

TEST(TZQBObjectList, IndexOutsideTheListIsARangeError) {
  TZQBBaseObject a;
  TZQBObjectList l(false);
  l.Add(&a);
  EXPECT_THROW(l.GetObject(1), std::out_of_range);
  EXPECT_THROW(l.GetObject(-1), std::out_of_range);
  EXPECT_THROW(l.SetObject(1, &a), std::out_of_range);
  EXPECT_THROW(l.Delete(1, false), std::out_of_range);
  // Index 1 equals Count and would append, so 2 is the first index that Insert refuses.
  EXPECT_THROW(l.Insert(2, &a), std::out_of_range);
  EXPECT_EQ(l.Count(), 1);
}

TEST(TZQBObjectList, OwningListFreesOnClearAndOnDeleteWithFree) {
  int freed = 0;
  auto* kept = new TCounted(freed);
  {
    TZQBObjectList l(true);
    l.Add(new TCounted(freed));
    l.Add(kept);
    l.Add(new TCounted(freed));
    // Without the free flag the object leaves even an owning list alive, and the test has to
    // delete it at the end.
    l.Delete(1, false);
    EXPECT_EQ(freed, 0);
    l.Delete(0, true);
    EXPECT_EQ(freed, 1);
    l.Add(new TCounted(freed));
    l.Clear();
    // One object came from Delete and two from Clear: the third one added and the one added just
    // before.
    EXPECT_EQ(freed, 3);
    EXPECT_EQ(l.Count(), 0);
    l.Add(new TCounted(freed));
  }
  EXPECT_EQ(freed, 4);  // the destructor clears
  delete kept;
}

TEST(TZQBObjectList, NonOwningListFreesNothing) {
  int freed = 0;
  TCounted a(freed);
  {
    TZQBObjectList l(false);
    l.Add(&a);
    // The free flag has no effect in a non-owning list; deleting this stack object would be an
    // error.
    l.Delete(0, true);
    l.Add(&a);
  }
  EXPECT_EQ(freed, 0);
}

TEST(TZQBObjectList, GrowsPastOneCapacityStep) {
  // The vector gets its full size at once, since growing it later would move the objects the list
  // points to.
  std::vector<TZQBBaseObject> objects(600);
  TZQBObjectList l(false);
  for (auto& o : objects) l.Add(&o);
  l.Insert(0, &objects[599]);
  ASSERT_EQ(l.Count(), 601);
  EXPECT_EQ(l.GetObject(0), &objects[599]);
  EXPECT_EQ(l.GetObject(600), &objects[599]);
  // Inserting at 0 moves each element up by one, so object 299 is now at 300.
  EXPECT_EQ(l.GetObject(300), &objects[299]);
}

// ---- stack ------------------------------------------------------------------

TEST(TZQBObjectStack, PushPopPeek) {
  // Pop hands the object back to the caller, who deletes it. An empty stack answers with null and
  // does not throw.
  int freed = 0;
  auto* a = new TCounted(freed);
  auto* b = new TCounted(freed);
  TZQBObjectStack s;
  EXPECT_EQ(s.Pop(), nullptr);
  EXPECT_EQ(s.Peek(), nullptr);
  s.Push(a);
  s.Push(b);
  EXPECT_EQ(s.Pop(), b);
  EXPECT_EQ(s.Peek(), a);
  EXPECT_EQ(s.Count(), 1);
  EXPECT_EQ(s.Pop(), a);
  EXPECT_EQ(s.Pop(), nullptr);
  delete a;
  delete b;
}

TEST(TZQBObjectStack, PushArrayAndFreeOnDestruction) {
  int freed = 0;
  auto* x = new TCounted(freed);
  auto* y = new TCounted(freed);
  {
    TZQBObjectStack s;
    s.Push(TZQBObjectsArray{x, y});
    EXPECT_EQ(s.Peek(), y);  // the last element ends on top
    for (int i = 0; i < 300; ++i) s.Push(new TCounted(freed));
    EXPECT_EQ(s.Count(), 302);
  }
  // The two from the array and the 300 pushed singly are still on the stack, and its destructor
  // frees them.
  EXPECT_EQ(freed, 302);
}

// ---- cache ------------------------------------------------------------------

TEST(TZQBObjectCache, FullCacheReusesTheLeastRecentlyUsedFreeEntry) {
  int freedX = 0, freedY = 0, freedZ = 0;
  auto* x = new TCounted(freedX);
  auto* y = new TCounted(freedY);
  auto* z = new TCounted(freedZ);
  TZQBObjectCache cache(2);
  cache.Add(1, x);
  cache.Add(2, y);
  // An added entry counts as in use until it is Put back, and just free entries can be evicted.
  // Without these calls the third Add would find nothing to replace.
  cache.Put(x);
  cache.Put(y);
  // The cache is at its limit of 2, and x, the older free entry, gives way and is destroyed.
  cache.Add(3, z);
  EXPECT_EQ(freedX, 1);
  EXPECT_EQ(cache.Get(1), nullptr);
  EXPECT_EQ(cache.Get(2), y);
  cache.Put(y);
  cache.Put(z);
  EXPECT_EQ(cache.Get(3), z);
  cache.Put(z);
  cache.Clear(true);
  EXPECT_EQ(freedY, 1);
  EXPECT_EQ(freedZ, 1);
}

// Same steps as the test before, except that Get touches x, which moves the eviction from x to y.
TEST(TZQBObjectCache, RecencyDecidesTheVictim) {
  int freedX = 0, freedY = 0, freedZ = 0;
  auto* x = new TCounted(freedX);
  auto* y = new TCounted(freedY);
  auto* z = new TCounted(freedZ);
  TZQBObjectCache cache(2);
  cache.Add(1, x);
  cache.Add(2, y);
  cache.Put(x);
  cache.Put(y);
  EXPECT_EQ(cache.Get(1), x);  // x becomes the most recently used
  cache.Put(x);
  cache.Add(3, z);
  EXPECT_EQ(freedY, 1);
  EXPECT_EQ(freedX, 0);
  cache.Put(z);
  cache.Clear(true);
  EXPECT_EQ(freedX, 1);
  EXPECT_EQ(freedZ, 1);
}

TEST(TZQBObjectCache, EntriesInUseAreNeverHandedOutTwice) {
  int freed = 0;
  auto* x = new TCounted(freed);
  auto* x2 = new TCounted(freed);
  TZQBObjectCache cache(1);
  cache.Add(1, x);
  cache.Add(1, x2);  // x is in use: a second entry, beyond MaxCount
  EXPECT_EQ(freed, 0);
  // Both entries for key 1 are in use, so Get finds none to hand out.
  EXPECT_EQ(cache.Get(1), nullptr);
  cache.Put(x);
  EXPECT_EQ(cache.Get(1), x);
  EXPECT_EQ(cache.Get(1), nullptr);
  cache.Put(nullptr);  // nothing
  TZQBBaseObject stranger;
  cache.Put(&stranger);  // nothing
  // x is still held from the earlier Get, which leaves x2 as the one free entry.
  cache.Put(x2);
  EXPECT_EQ(cache.Get(1), x2);  // the newest free entry
  cache.Put(x2);
  cache.Put(x);
  cache.Put(x);  // the use count never drops below 0
  // Had the extra Put pushed the count below 0 or freed the entry twice, the three calls here
  // would not give x2, x and then null.
  EXPECT_EQ(cache.Get(1), x2);
  EXPECT_EQ(cache.Get(1), x);
  EXPECT_EQ(cache.Get(1), nullptr);
  // With false, Clear empties the cache without freeing, so the test deletes both objects itself.
  cache.Clear(false);
  EXPECT_EQ(freed, 0);
  delete x;
  delete x2;
}

TEST(TZQBObjectCache, ClearReportsEntriesInUseAndFreesTheOthers) {
  int freed = 0;
  auto* used = new TCounted(freed);
  auto* idle1 = new TCounted(freed);
  auto* idle2 = new TCounted(freed);
  std::vector<TZQBBaseObject*> reported;
  TZQBObjectCache cache(10);
  // The handler receives the entry still in use. It clears the cache again from inside Clear to
  // show that re-entry neither reports nor frees anything twice.
  cache.SetOnRemove([&](TZQBBaseObject* Ref) {
    reported.push_back(Ref);
    cache.Clear(true);  // a nested Clear is ignored
  });
  cache.Add(1, idle1);
  cache.Add(2, used);
  cache.Add(3, idle2);
  cache.Put(idle1);
  cache.Put(idle2);
  cache.Clear(true);
  EXPECT_EQ(reported, (std::vector<TZQBBaseObject*>{used}));
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(cache.Get(1), nullptr);
  EXPECT_EQ(cache.Get(3), nullptr);
  // Clear dropped the entry in use without destroying it, so whoever holds it must delete it.
  delete used;
}

TEST(TZQBObjectCache, AHandlerThatRaisesLeavesTheCacheUsable) {
  int freed = 0;
  auto* used = new TCounted(freed);
  auto* idle = new TCounted(freed);
  TZQBObjectCache cache(10);
  cache.SetOnRemove([](TZQBBaseObject*) { throw std::runtime_error("handler"); });
  cache.Add(1, idle);
  cache.Put(idle);
  // Added after the idle entry, and Clear reaches the newer one first, so the handler throws
  // before the idle entry is touched.
  cache.Add(2, used);
  EXPECT_THROW(cache.Clear(true), std::runtime_error);
  // The entry in use left the cache; the older idle entry is still there.
  EXPECT_EQ(cache.Get(1), idle);
  // Get marked the entry as in use; unless it is Put back, the second Clear would not free it.
  cache.Put(idle);
  cache.SetOnRemove(nullptr);
  cache.Clear(true);  // not blocked by the failed one
  EXPECT_EQ(freed, 1);
  delete used;
}

TEST(TZQBObjectCache, DestructorLeavesTheObjects) {
  int freed = 0;
  auto* x = new TCounted(freed);
  {
    TZQBObjectCache cache(2);
    cache.Add(1, x);
    // Even a free entry survives the cache's destructor, unlike objects in a stack or an owning
    // list. To have the cache free its objects, call Clear(true) before it goes away.
    cache.Put(x);
  }
  EXPECT_EQ(freed, 0);
  delete x;
}

}  // namespace
