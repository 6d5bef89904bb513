// The root objects of the platform. TObject names its class and its parent
// class at run time (ClassName, ClassParent), declared per class with
// ZQB_CLASS. TPersistent copies through Assign / AssignTo. TComponent owns
// the components created with it as owner and frees them (the last first)
// when it goes; it tells its owner's components of an insertion or removal
// (Notification) and tells every component that asked for it
// (FreeNotification) when it is freed. Its loading state (csLoading,
// csReading) is set by TLoadingScope, whose end calls Loaded. TCollection
// holds items made by its Add. TBits is a growable set of bits.
//
// Threading: none of these lock; a component and its owned tree belong to
// the thread that uses them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The class facts of one class: its name and its parent's facts.
struct TClassInfo {
  const char16_t* Name;
  const TClassInfo* Parent;
};

// Declares the class facts of Class, whose parent class is Parent.
#define ZQB_CLASS(Class, Parent)                                        \
 public:                                                                \
  static const TClassInfo* StaticClassInfo() {                          \
    static const TClassInfo info{u## #Class, Parent::StaticClassInfo()}; \
    return &info;                                                       \
  }                                                                     \
  const TClassInfo* ClassInfo() const override { return StaticClassInfo(); }

class TObject {
 public:
  TObject() = default;
  virtual ~TObject();
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;

  static const TClassInfo* StaticClassInfo();
  virtual const TClassInfo* ClassInfo() const { return StaticClassInfo(); }
  std::u16string ClassName() const { return ClassInfo()->Name; }
  // The parent class's facts; nullptr for TObject.
  const TClassInfo* ClassParent() const { return ClassInfo()->Parent; }
  // Whether the object's class is Info's class or descends from it.
  bool InheritsFrom(const TClassInfo* Info) const;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

class TPersistent : public TObject {
  ZQB_CLASS(TPersistent, TObject)
 public:
  // Source's AssignTo(this); a nil Source or one that cannot be copied
  // raises EConvertError "Cannot assign a <Source> to a <this>".
  virtual void Assign(const TPersistent* Source);

 protected:
  virtual void AssignTo(TPersistent* Dest) const;
};

enum TComponentStateFlag : uint32_t {
  csLoading = 1,
  csReading = 2,
  csDesigning = 4,
  csDestroying = 8
};
enum TOperation { opInsert, opRemove };

class TComponent : public TPersistent {
  ZQB_CLASS(TComponent, TPersistent)
 public:
  // With an owner: the owner inserts it (and notifies its components).
  explicit TComponent(TComponent* AOwner);
  // Sets csDestroying, tells the components that asked (FreeNotification),
  // frees the owned components, the last first, and leaves the owner.
  ~TComponent() override;

  TComponent* Owner() const { return FOwner; }
  const std::u16string& Name() const { return FName; }
  virtual void SetName(const std::u16string& NewName);
  int32_t ComponentCount() const { return int32_t(FComponents.size()); }
  TComponent* Components(int32_t Index) const { return FComponents.at(size_t(Index)); }
  uint32_t ComponentState() const { return FComponentState; }
  bool HasState(TComponentStateFlag Flag) const { return (FComponentState & Flag) != 0; }

  // AComponent will tell this component (opRemove) when it is freed.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // The end of loading: clears csLoading.
  virtual void Loaded();
  virtual void Notification(TComponent* AComponent, TOperation Operation);

  // Owner side of the tree (the constructor and destructor call them).
  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);

 protected:
  void SetComponentState(uint32_t Flags) { FComponentState |= Flags; }
  void ClearComponentState(uint32_t Flags) { FComponentState &= ~Flags; }

 private:
  friend class TLoadingScope;
  void Notify(TComponent* AComponent, TOperation Operation);

  TComponent* FOwner = nullptr;
  std::u16string FName;
  uint32_t FComponentState = 0;
  std::vector<TComponent*> FComponents;      // owned
  std::vector<TComponent*> FFreeNotifies;    // not owned, two-way
};

// Marks a component as being read from a stored form (csLoading and
// csReading) for its lifetime; at its end csReading is cleared and Loaded
// runs (which clears csLoading). A failure of Loaded reaches Finish's
// caller; the destructor swallows it when Finish was not called.
class TLoadingScope {
 public:
  explicit TLoadingScope(TComponent& Component);
  ~TLoadingScope();
  TLoadingScope(const TLoadingScope&) = delete;
  TLoadingScope& operator=(const TLoadingScope&) = delete;
  void Finish();

 private:
  TComponent& FComponent;
  bool FFinished = false;
};

class TCollection;

class TCollectionItem : public TPersistent {
  ZQB_CLASS(TCollectionItem, TPersistent)
 public:
  explicit TCollectionItem(TCollection* Collection) : FCollection(Collection) {}
  TCollection* Collection() const { return FCollection; }
  int32_t Index() const;

 private:
  TCollection* FCollection;
};

class TCollection : public TPersistent {
  ZQB_CLASS(TCollection, TPersistent)
 public:
  using TItemFactory = std::function<std::unique_ptr<TCollectionItem>(TCollection*)>;
  // Items are made by Factory (plain TCollectionItem when empty).
  explicit TCollection(TItemFactory Factory = {});
  ~TCollection() override;

  TCollectionItem* Add();
  void Clear();
  void Delete(int32_t Index);
  int32_t Count() const { return int32_t(FItems.size()); }
  TCollectionItem* Items(int32_t Index) const { return FItems.at(size_t(Index)).get(); }
  int32_t IndexOf(const TCollectionItem* Item) const;
  // Nested; Changed (Update) runs when the outermost EndUpdate ends.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  int32_t UpdateCount() const { return FUpdateCount; }
  TNotifyEvent OnChange;

 protected:
  void Changed();

 private:
  TItemFactory FFactory;
  std::vector<std::unique_ptr<TCollectionItem>> FItems;
  int32_t FUpdateCount = 0;
};

class TBits : public TObject {
  ZQB_CLASS(TBits, TObject)
 public:
  int32_t Size() const { return int32_t(FBits.size()); }
  // A negative size raises EConvertError "Bits index out of range".
  void SetSize(int32_t Value);
  // Reading past Size gives False; writing past it grows the set.
  bool Bits(int32_t Index) const;
  void SetBits(int32_t Index, bool Value);
  // The lowest clear bit (Size when every bit is set).
  int32_t OpenBit() const;

 private:
  std::vector<bool> FBits;
};
