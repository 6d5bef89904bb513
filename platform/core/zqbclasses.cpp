// The root objects (see zqbclasses.h).
#include "platform/core/zqbclasses.h"

#include <algorithm>

#include "platform/core/zqbsysutils.h"

// Provides the base of the object tree: class information, component ownership, removal notices,
// and the collection and bit set helpers. A component sits in its owner's FComponents and points
// back through FOwner; InsertComponent and RemoveComponent change both together and then notify.
// FFreeNotifies links components outside ownership, with an entry on both sides, so whichever dies
// first can tell the other.
TObject::~TObject() = default;

const TClassInfo* TObject::StaticClassInfo() {
  static const TClassInfo info{u"TObject", nullptr};
  return &info;
}

bool TObject::InheritsFrom(const TClassInfo* Info) const {
  // Classes are compared by the address of their TClassInfo, so a class must hand out the same
  // object on each call.
  for (const TClassInfo* c = ClassInfo(); c != nullptr; c = c->Parent)
    if (c == Info) return true;
  return false;
}

void TPersistent::Assign(const TPersistent* Source) {
  if (Source != nullptr) {
    // The source does the copying, as it knows its own contents; the AssignTo below is the
    // fallback that refuses.
    Source->AssignTo(this);
    return;
  }
  throw EConvertError(u"Cannot assign a nil to a " + ClassName());
}

void TPersistent::AssignTo(TPersistent* Dest) const {
  throw EConvertError(u"Cannot assign a " + ClassName() + u" to a " + Dest->ClassName());
}

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  FComponentState |= csDestroying;
  // Everyone who asked hears of the removal; each forgets this component.
  while (!FFreeNotifies.empty()) {
    TComponent* other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    // Both ends of the link are cut before the call, so the handler may free the other component
    // without leaving a stale pointer here.
    auto& back = other->FFreeNotifies;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
    other->Notification(this, opRemove);
  }
  while (!FComponents.empty()) {
    TComponent* child = FComponents.back();
    // Taken out first, so that the child's destructor finds no owner and does not come back to
    // this list.
    RemoveComponent(child);
    delete child;
  }
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

void TComponent::SetName(const std::u16string& NewName) { FName = NewName; }

void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  // Asking twice leaves one entry, so the notice comes once.
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(AComponent);
    AComponent->FFreeNotifies.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent),
                      FFreeNotifies.end());
  auto& back = AComponent->FFreeNotifies;
  back.erase(std::remove(back.begin(), back.end(), this), back.end());
}

void TComponent::Loaded() { FComponentState &= ~uint32_t(csLoading); }

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove) RemoveFreeNotification(AComponent);
}

void TComponent::Notify(TComponent* AComponent, TOperation Operation) {
  // This component hears first, then its children. A new component is already in the list and
  // hears of its own insertion; a removed one has left and does not.
  Notification(AComponent, Operation);
  // A handler may free components: walk a copy, skipping ones gone meanwhile
  // (a child still at its place is there; only a moved one is searched for,
  // so that an owner of many components hears each insert in linear time).
  const std::vector<TComponent*> children = FComponents;
  for (size_t i = 0; i < children.size(); ++i) {
    TComponent* child = children[i];
    const bool there = (i < FComponents.size() && FComponents[i] == child) ||
                       std::find(FComponents.begin(), FComponents.end(), child) != FComponents.end();
    if (there) child->Notification(AComponent, Operation);
  }
}

// Expects a component without an owner, since a former owner's list is not touched.
void TComponent::InsertComponent(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
  Notify(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  auto it = std::find(FComponents.begin(), FComponents.end(), AComponent);
  if (it == FComponents.end()) return;
  FComponents.erase(it);
  AComponent->FOwner = nullptr;
  Notify(AComponent, opRemove);
}

TLoadingScope::TLoadingScope(TComponent& Component) : FComponent(Component) {
  FComponent.FComponentState |= csLoading | csReading;
}

TLoadingScope::~TLoadingScope() {
  // An exception leaving a destructor would end the program, so it is dropped here; call Finish
  // directly to receive what Loaded throws.
  if (!FFinished) {
    try {
      Finish();
    } catch (...) {
    }
  }
}

void TLoadingScope::Finish() {
  if (FFinished) return;
  // Set before Loaded runs, so that a throw there does not make the destructor run it again.
  FFinished = true;
  FComponent.FComponentState &= ~uint32_t(csReading);
  FComponent.Loaded();
}

int32_t TCollectionItem::Index() const { return FCollection ? FCollection->IndexOf(this) : -1; }

TCollection::TCollection(TItemFactory Factory) : FFactory(std::move(Factory)) {}
TCollection::~TCollection() = default;

TCollectionItem* TCollection::Add() {
  FItems.push_back(FFactory ? FFactory(this) : std::make_unique<TCollectionItem>(this));
  Changed();
  return FItems.back().get();
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  FItems.clear();
  Changed();
}

void TCollection::Delete(int32_t Index) {
  // Index must be from 0 to the count less one.
  FItems.erase(FItems.begin() + Index);
  Changed();
}

int32_t TCollection::IndexOf(const TCollectionItem* Item) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == Item) return int32_t(i);
  return -1;
}

void TCollection::EndUpdate() {
  // Reports when the outermost update ends, whether or not something changed; a surplus call does
  // nothing.
  if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TCollection::Changed() {
  if (FUpdateCount == 0 && OnChange) OnChange(this);
}

void TBits::SetSize(int32_t Value) {
  if (Value < 0) throw EConvertError(u"Bits index out of range");
  FBits.resize(size_t(Value), false);
}

bool TBits::Bits(int32_t Index) const {
  if (Index < 0) throw EConvertError(u"Bits index out of range");
  // Reading past the end gives False and does not grow the set.
  return size_t(Index) < FBits.size() && FBits[size_t(Index)];
}

void TBits::SetBits(int32_t Index, bool Value) {
  if (Index < 0) throw EConvertError(u"Bits index out of range");
  // Writing past the end grows the set, even for False: with 4 bits, SetBits(9, true) makes 10,
  // and 4 to 8 are False.
  if (size_t(Index) >= FBits.size()) SetSize(Index + 1);
  FBits[size_t(Index)] = Value;
}

int32_t TBits::OpenBit() const {
  for (size_t i = 0; i < FBits.size(); ++i)
    if (!FBits[i]) return int32_t(i);
  // With no clear bit the answer is the size, the index at which SetBits would append: 3 for three
  // set bits.
  return int32_t(FBits.size());
}
