// Configuration object collections (see zqbcollections.h).
#include "engine/catalog/zqbcollections.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbobjectkind.h"
#include "engine/foundation/zqbcharset.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbmath.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbtype.h"

namespace {

constexpr int32_t ZQBAlreadyExistsErrorCode = 400;
constexpr int32_t ZQBNotFoundErrorCode = 401;
constexpr int32_t ZQBMaximumReachedErrorCode = 405;
constexpr int32_t ZQBCapacityStep = 8;
// Charged by GetMemorySize for each place of capacity, filled or not: a capacity of 16 counts as
// 128 bytes.
constexpr int32_t ZQBEntryMemorySize = 8;
// Below this many members a name-indexed collection scans its list.
constexpr int32_t ZQBNameIndexMinCount = 8;

// Shared by the whole process; see GetUniqueInternalName.
int32_t NextInternalNameNumber = 0;

// Takes 64 bits because callers pass the difference of two 32-bit values. 2147483647 minus -1 is
// 2147483648, which does not fit in int32_t and would turn the order round if it wrapped; widened,
// it gives 1 as it should.
int32_t Sign(int64_t Value) { return Value < 0 ? -1 : (Value > 0 ? 1 : 0); }

// EqualsIgnoreCase of two names, most pairs that differ told apart by their
// ends: the first units of names that do not start with a blank are among
// their significant units, and names that do not end with a blank are
// compared whole (the comparison ignores trailing blanks only).
bool SameMemberName(std::u16string_view A, std::u16string_view B) {
  if (!A.empty() && !B.empty()) {
    // "abc" and "abcd" are told apart here without reading their text. "abc" and "abc " are not,
    // since one ends with a blank, and go on to the full comparison.
    if (A.back() != u' ' && B.back() != u' ' && A.size() != B.size()) return false;
    const char16_t a = A.front();
    const char16_t b = B.front();
    // Both units go through the folding table first, so "Orders" and "orders" pass on to
    // EqualsIgnoreCase while "Orders" and "items" stop here.
    if (a != b && a != u' ' && b != u' ' && UpperCaseTable[a] != UpperCaseTable[b]) return false;
  }
  return EqualsIgnoreCase(A, B);
}

}  // namespace

int32_t CompareConfigObjectIDs(TZQBConfigObject* A, TZQBConfigObject* B) {
  return Sign(int64_t(A->ID()) - B->ID());
}

int32_t CompareConfigObjectNames(TZQBConfigObject* A, TZQBConfigObject* B) {
  return CompareIgnoreCase(A->GetName(), B->GetName());
}

int32_t CompareDependencyOrders(TZQBConfigObject* A, TZQBConfigObject* B) {
  return Sign(int64_t(A->DependencyOrder()) - B->DependencyOrder());
}

// ---- TZQBConfigObjects ----------------------------------------------------------------

TZQBConfigObjects::TZQBConfigObjects(TZQBConfig* OwnerConfig, bool DefaultOwns)
    : TZQBConfigObject(OwnerConfig), FOwnsObjects(DefaultOwns) {}

// The members by folded name. Guarded by Lock: the map views the members'
// Name fields and is current while Epoch equals
// TZQBConfigObject::NamesEpoch() (0: rebuild).
struct TZQBConfigObjects::TNameIndex {
  // Hash and equality of names folded as EqualsIgnoreCase compares them.
  struct THash {
    // Has to agree with TEqual: names that compare equal must give the same hash, or the map would
    // look in the wrong bucket and miss them. Hence the trailing blanks are dropped and the units
    // folded first, so that "Orders " and "ORDERS" hash alike.
    size_t operator()(std::u16string_view Name) const {
      size_t n = Name.size();
      while (n > 0 && Name[n - 1] == u' ') --n;
      uint64_t hash = 14695981039346656037ull;
      for (size_t i = 0; i < n; ++i) {
        hash ^= UpperCaseTable[Name[i]];
        hash *= 1099511628211ull;
      }
      return size_t(hash);
    }
  };
  struct TEqual {
    bool operator()(std::u16string_view A, std::u16string_view B) const {
      return EqualsIgnoreCase(A, B);
    }
  };
  std::mutex Lock;
  uint64_t Epoch = 0;
  // The keys are views, not copies, so an entry is valid only while its member lives and keeps its
  // Name. After a change the old entries may point to freed text; they are cleared, not looked up,
  // because the Epoch test comes before the search.
  std::unordered_map<std::u16string_view, TZQBConfigObject*, THash, TEqual> Members;
};

// Calling it again with True keeps the index already there. With False the index goes, and
// FindByName returns to scanning by GetName.
void TZQBConfigObjects::SetNameIndexed(bool Value) {
  if (Value && !FNameIndex) FNameIndex = std::make_unique<TNameIndex>();
  if (!Value) FNameIndex.reset();
}

// Only marks the map as stale; the work is left to the next look-up that needs the map. A run of
// Add calls therefore costs one rebuild, not one for each call. Without an index there is nothing
// to do.
void TZQBConfigObjects::NamesChanged() {
  if (!FNameIndex) return;
  const std::lock_guard<std::mutex> guard(FNameIndex->Lock);
  FNameIndex->Epoch = 0;
}

// Needs FNameIndex to be set, which FindByName tests first. With 7 members the list is scanned and
// the lock is not taken; from 8 on the map answers. Both ways give the first member of the name in
// list order.
TZQBConfigObject* TZQBConfigObjects::FindIndexedName(std::u16string_view SearchName) {
  if (Count() < ZQBNameIndexMinCount) {
    for (TZQBConfigObject* member : FObjects)
      if (member && SameMemberName(member->Name(), SearchName)) return member;
    return nullptr;
  }
  // Read before the build: a name changed meanwhile makes the next look-up
  // build again.
  const uint64_t epoch = NamesEpoch();
  TNameIndex& index = *FNameIndex;
  const std::lock_guard<std::mutex> guard(index.Lock);
  // One test covers both reasons to rebuild: NamesChanged has put 0 here after a membership
  // change, or the process-wide epoch has moved on since the map was built.
  if (index.Epoch != epoch) {
    index.Members.clear();
    index.Members.reserve(FObjects.size());
    // The first member of a name wins, as the list scan finds it.
    for (TZQBConfigObject* member : FObjects)
      if (member) {
        member->MarkNameIndexed();
        index.Members.emplace(std::u16string_view(member->Name()), member);
      }
    index.Epoch = epoch;
  }
  const auto it = index.Members.find(SearchName);
  return it == index.Members.end() ? nullptr : it->second;
}

// A non-owning collection leaves its objects alone, since their owner frees them. Empty places are
// harmless because deleting a null pointer does nothing.
TZQBConfigObjects::~TZQBConfigObjects() {
  if (!FOwnsObjects) return;
  for (auto it = FObjects.rbegin(); it != FObjects.rend(); ++it) delete *it;
}

// Needed 9 gives a capacity of 16, and a later call with 12 changes nothing. FCapacity is kept
// apart from the vector's own capacity because GetMemorySize reports from it.
void TZQBConfigObjects::GrowCapacity(int32_t Needed) {
  if (Needed <= FCapacity) return;
  FCapacity = RoundUpToMultiple(Needed, ZQBCapacityStep);
  FObjects.reserve(size_t(FCapacity));
}

// A negative Value counts as 0, and an unchanged count returns before anything is marked as
// modified. Members made here get their place but no ID and no check for duplicates or the
// maximum; Assign uses this to get a list of the right length before it copies the contents.
void TZQBConfigObjects::SetCount(int32_t Value) {
  if (Value < 0) Value = 0;
  if (Value == Count()) return;
  if (Value < Count()) {
    while (Count() > Value) {
      TZQBConfigObject* last = FObjects.back();
      // Taken off the list before it is freed, so the list does not hold a dying object while its
      // destructor runs.
      FObjects.pop_back();
      if (FOwnsObjects) delete last;
    }
  } else {
    GrowCapacity(Value);
    while (Count() < Value) {
      if (FOwnsObjects) {
        TZQBConfigObject* member = GetNewObject();
        member->SetPosition(Count());
        FObjects.push_back(member);
      } else {
        // A non-owning list cannot make objects, so it grows by empty places for the caller to
        // fill, as Assign does. This is one reason why the loops over FObjects test for null.
        FObjects.push_back(nullptr);
      }
    }
  }
  NamesChanged();
  if (FOwnsObjects) SetModified(true);
}

// The forms are filled strictly in order, so SecondAfterParent must match the place of the last %s
// in LongForm. The not-found texts name the value before the parent and pass False; the maximum
// text has it in brackets at the end and passes True. The short form has no parent, so there the
// flag makes no difference.
std::u16string TZQBConfigObjects::CollectionMessage(std::u16string_view LongForm,
                                                    std::u16string_view ShortForm,
                                                    std::u16string_view First,
                                                    std::u16string_view Second,
                                                    bool SecondAfterParent) const {
  const std::u16string parentType = GetParentTypeName();
  const std::u16string parentName = GetParentName();
  if (!parentType.empty() && !parentName.empty()) {
    if (SecondAfterParent)
      return FormatMessageText(LongForm, {First, parentType, parentName, Second});
    return FormatMessageText(LongForm, {First, Second, parentType, parentName});
  }
  return FormatMessageText(ShortForm, {First, Second});
}

// Asks IsDuplicate about the members one by one, so a kind can change what counts as a duplicate
// by overriding that alone. NewObject itself is passed over, and the error names the member
// already in the list.
void TZQBConfigObjects::CheckUnique(TZQBConfigObject* NewObject) {
  for (TZQBConfigObject* member : FObjects)
    if (member && member != NewObject && IsDuplicate(NewObject, member)) AlreadyExistsError(member);
}

// With a name index the stored Name is what GetName answers, so it is compared directly without
// asking GetName for either object.
bool TZQBConfigObjects::IsDuplicate(TZQBConfigObject* NewObject, TZQBConfigObject* ExistingObject) {
  if (FNameIndex) return EqualsIgnoreCase(NewObject->Name(), ExistingObject->Name());
  return EqualsIgnoreCase(NewObject->GetName(), ExistingObject->GetName());
}

void TZQBConfigObjects::AlreadyExistsError(TZQBConfigObject* ExistingObject) const {
  const std::u16string parentType = GetParentTypeName();
  const std::u16string parentName = GetParentName();
  std::u16string text;
  if (!parentType.empty() && !parentName.empty())
    text = FormatMessageText(u"The %s %s already exists in the %s %s",
                             {ExistingObject->GetTypeName(), ExistingObject->GetName(), parentType,
                              parentName});
  else
    text = FormatMessageText(u"The %s %s already exists",
                             {ExistingObject->GetTypeName(), ExistingObject->GetName()});
  throw EZQBException(ZQBAlreadyExistsErrorCode, text);
}

void TZQBConfigObjects::IDNotFoundError(int32_t SearchID) const {
  throw EZQBException(ZQBNotFoundErrorCode,
                      CollectionMessage(u"The %s %s does not exist in the %s %s",
                                        u"The %s %s does not exist", GetTypeName(),
                                        IntToString(SearchID), false));
}

void TZQBConfigObjects::NameNotFoundError(const std::u16string& SearchName) const {
  throw EZQBException(ZQBNotFoundErrorCode,
                      CollectionMessage(u"The %s %s does not exist in the %s %s",
                                        u"The %s %s does not exist", GetTypeName(), SearchName,
                                        false));
}

void TZQBConfigObjects::MaximumReachedError() const {
  throw EZQBException(
      ZQBMaximumReachedErrorCode,
      CollectionMessage(u"The maximum number of %ss in the %s %s has been reached (%s)",
                        u"The maximum number of %ss has been reached (%s)", GetTypeName(),
                        IntToString(GetMaxCount()), true));
}

TZQBConfigObject* TZQBConfigObjects::FindByID(int32_t SearchID, bool RaiseException) {
  for (TZQBConfigObject* member : FObjects)
    if (member && member->ID() == SearchID) return member;
  // IDNotFoundError does not return, so the null below is reached only when the caller asked for
  // no exception.
  if (RaiseException) IDNotFoundError(SearchID);
  return nullptr;
}

TZQBConfigObject* TZQBConfigObjects::FindByName(const std::u16string& SearchName,
                                                bool RaiseException) {
  if (FNameIndex) {
    if (TZQBConfigObject* member = FindIndexedName(SearchName)) return member;
  } else {
    for (TZQBConfigObject* member : FObjects)
      if (member && EqualsIgnoreCase(member->GetName(), SearchName)) return member;
  }
  if (RaiseException) NameNotFoundError(SearchName);
  return nullptr;
}

// The name index holds Name and not InternalName, so this scans the list even when the collection
// is indexed.
TZQBConfigObject* TZQBConfigObjects::FindByInternalName(const std::u16string& SearchName,
                                                        bool RaiseException) {
  for (TZQBConfigObject* member : FObjects)
    if (member && EqualsIgnoreCase(member->InternalName(), SearchName)) return member;
  if (RaiseException) NameNotFoundError(SearchName);
  return nullptr;
}

// Members are freed from the last to the first, each taken off the list beforehand. The capacity
// stays as it was. Only an owning collection is marked as modified, as emptying a selection
// changes no stored data.
void TZQBConfigObjects::Clear() {
  if (FOwnsObjects) {
    while (!FObjects.empty()) {
      TZQBConfigObject* last = FObjects.back();
      FObjects.pop_back();
      delete last;
    }
    SetModified(true);
  } else {
    FObjects.clear();
  }
  NamesChanged();
  ObjectsChanged();
}

// The result has its parent and flags but no place, position or ID: it is not in FObjects yet, so
// the caller has to place it or free it. The flags are copied from the collection, so a member of
// a temporary collection starts out temporary.
TZQBConfigObject* TZQBConfigObjects::GetNewObject() {
  TZQBConfigObject* result = CreateObject();
  if (!result) return nullptr;
  result->SetParent(this);
  result->SetSystemObject(SystemObject());
  result->SetTemporary(Temporary());
  result->SetTemporaryForSession(TemporaryForSession());
  return result;
}

void TZQBConfigObjects::AssignMemberID(TZQBConfigObject* NewObject) {
  if (NewObject->Temporary()) {
    // A temporary member that arrives with an ID keeps it and the local counter does not move.
    if (NewObject->ID() == 0) NewObject->SetID(IncrementCounter(FLastLocalID, 1));
  } else {
    NewObject->AssignID();
  }
}

void TZQBConfigObjects::CheckMaxCount() const {
  // Checked before a member is placed, so a full collection never holds
  // more than GetMaxCount members and never raises once it holds them.
  if (Count() >= GetMaxCount()) MaximumReachedError();
}

// The order matters. The maximum and the duplicates are checked before NewObject is touched, so a
// refused object is unchanged. The flags are set before AssignMemberID because Temporary decides
// where the ID comes from. Validate runs last before the list changes: if it raises, the object
// has its parent and ID but is not a member, and the caller still has to free it. Once placed, it
// belongs to the collection.
void TZQBConfigObjects::Add(TZQBConfigObject* NewObject) {
  if (!FOwnsObjects) {
    GrowCapacity(Count() + 1);
    FObjects.push_back(NewObject);
    NamesChanged();
    ObjectsChanged();
    return;
  }
  CheckMaxCount();
  CheckUnique(NewObject);
  NewObject->SetParent(this);
  // The flags are only ever raised here: a system or temporary object put into an ordinary
  // collection keeps its flag.
  if (SystemObject() && !NewObject->SystemObject()) NewObject->SetSystemObject(true);
  if (Temporary() && !NewObject->Temporary()) NewObject->SetTemporary(true);
  AssignMemberID(NewObject);
  NewObject->Validate();
  GrowCapacity(Count() + 1);
  NewObject->SetPosition(Count());
  FObjects.push_back(NewObject);
  NamesChanged();
  // Adding a system or temporary member leaves the collection's Modified state as it is.
  if (!NewObject->SystemObject() && !NewObject->Temporary()) SetModified(true);
  ObjectsChanged();
}

void TZQBConfigObjects::Insert(int32_t InsertPos, TZQBConfigObject* NewObject) {
  // With 4 members, -3 becomes 0 and 99 becomes 4, which appends. The iterators computed below
  // would be invalid for a place outside the list.
  InsertPos = std::clamp(InsertPos, 0, Count());
  if (!FOwnsObjects) {
    GrowCapacity(Count() + 1);
    FObjects.insert(FObjects.begin() + InsertPos, NewObject);
    NamesChanged();
    return;
  }
  CheckMaxCount();
  CheckUnique(NewObject);
  NewObject->SetParent(this);
  if (SystemObject() && !NewObject->SystemObject()) NewObject->SetSystemObject(true);
  if (Temporary() && !NewObject->Temporary()) NewObject->SetTemporary(true);
  AssignMemberID(NewObject);
  NewObject->Validate();
  GrowCapacity(Count() + 1);
  FObjects.insert(FObjects.begin() + InsertPos, NewObject);
  // Starts at InsertPos, so it numbers the new member as well as those moved up by one.
  RenumberPositions(InsertPos);
  NamesChanged();
  if (!NewObject->SystemObject() && !NewObject->Temporary()) SetModified(true);
  ObjectsChanged();
}

// Remove finds a member through its Position, so this must run after a change that moves members
// of an owning collection. Places before FromIndex have not moved and are left out.
void TZQBConfigObjects::RenumberPositions(int32_t FromIndex) {
  for (int32_t i = std::max(FromIndex, 0); i < Count(); ++i)
    if (FObjects[size_t(i)]) FObjects[size_t(i)]->SetPosition(i);
}

// Only checks; the caller does the renaming. The name is validated for a selection too, but
// duplicates matter only where the members are owned. The object itself is passed over, so
// changing "orders" to "Orders" is allowed.
void TZQBConfigObjects::CheckRename(TZQBConfigObject* ObjectToRename, const std::u16string& NewName) {
  ValidateName(NewName);
  if (!FOwnsObjects) return;
  for (TZQBConfigObject* member : FObjects)
    if (member && member != ObjectToRename &&
        (FNameIndex ? EqualsIgnoreCase(member->Name(), NewName)
                      : EqualsIgnoreCase(member->GetName(), NewName)))
      AlreadyExistsError(member);
}

// Takes the object off the list without freeing it, even in an owning collection: from then on the
// caller answers for it. A place outside the list is ignored and marks nothing as modified.
void TZQBConfigObjects::Delete(int32_t DeletePos) {
  if (DeletePos < 0 || DeletePos >= Count()) return;
  FObjects.erase(FObjects.begin() + DeletePos);
  NamesChanged();
  if (FOwnsObjects) {
    RenumberPositions(DeletePos);
    SetModified(true);
  }
  ObjectsChanged();
}

void TZQBConfigObjects::Remove(TZQBConfigObject* ObjectToRemove) {
  if (!ObjectToRemove) return;
  if (FOwnsObjects) {
    const int32_t pos = ObjectToRemove->Position();
    // Position alone is not proof of membership: an object of another collection may have the same
    // number. Comparing the pointer keeps Remove from deleting a stranger's place.
    if (pos < 0 || pos >= Count() || FObjects[size_t(pos)] != ObjectToRemove) return;
    Delete(pos);
    ObjectToRemove->SetRemoved(true);
    return;
  }
  // A selection cannot use Position, which belongs to the owning collection, and so has to search.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    if (FObjects[size_t(i)] == ObjectToRemove) {
      Delete(i);
      return;
    }
  }
}

void TZQBConfigObjects::Sort(TZQBConfigObjectsCompare CompareFunction) {
  if (FObjects.empty()) return;
  // std::sort may swap members that compare equal, so callers who need a fixed order must use a
  // comparison without ties. The comparison functions read both objects, so the list must have no
  // empty places.
  std::sort(FObjects.begin(), FObjects.end(), [CompareFunction](TZQBConfigObject* A, TZQBConfigObject* B) {
    return CompareFunction(A, B) < 0;
  });
  NamesChanged();
}

// Gives the lowest free number: with T1 and T3 present the answer is T2. The name is not reserved,
// so a second call before the object is added gives the same name again.
std::u16string TZQBConfigObjects::GetUniqueName(const std::u16string& Prefix) {
  for (int32_t n = 1;; ++n) {
    std::u16string candidate = Prefix + IntToString(n);
    if (!FindByName(candidate, false)) return candidate;
  }
}

// Numbers come from a counter shared by the process, so they move on with each try and gaps are
// not filled, unlike in GetUniqueName. The candidate is made a valid identifier before the
// look-up, so the name checked is exactly the name returned.
std::u16string TZQBConfigObjects::GetUniqueInternalName(const std::u16string& Prefix) {
  for (;;) {
    const int32_t n = InterlockedIncrementCounter(NextInternalNameNumber, 1);
    std::u16string candidate = MakeValidIdentifierName(Prefix + IntToString(n));
    if (!FindByInternalName(candidate, false)) return candidate;
  }
}

// ---- Overrides of the object slots --------------------------------------------------------

void TZQBConfigObjects::SetSystemObject(bool Value) {
  TZQBConfigObject::SetSystemObject(Value);
  for (TZQBConfigObject* member : FObjects)
    if (member) member->SetSystemObject(Value);
}

void TZQBConfigObjects::SetTemporary(bool Value) {
  TZQBConfigObject::SetTemporary(Value);
  for (TZQBConfigObject* member : FObjects)
    if (member) member->SetTemporary(Value);
}

void TZQBConfigObjects::SetTemporaryForSession(bool Value) {
  TZQBConfigObject::SetTemporaryForSession(Value);
  for (TZQBConfigObject* member : FObjects)
    if (member) member->SetTemporaryForSession(Value);
}

// Empty for a collection without a parent, which makes CollectionMessage and AlreadyExistsError
// use their short texts.
std::u16string TZQBConfigObjects::GetParentName() const {
  return Parent() ? Parent()->GetName() : std::u16string();
}

void TZQBConfigObjects::CollectDependency(TZQBConfigObject* ReferencedObject) {
  // The referenced object is passed over, so it is not asked whether it depends on itself.
  for (TZQBConfigObject* member : FObjects)
    if (member && member != ReferencedObject) member->CollectDependency(ReferencedObject);
}

void TZQBConfigObjects::ReferenceIDChanged(TZQBConfigObject* ReferencedObject, int32_t NewID) {
  for (TZQBConfigObject* member : FObjects)
    if (member) member->ReferenceIDChanged(ReferencedObject, NewID);
}

void TZQBConfigObjects::ReferenceRenamed(TZQBConfigObject* ReferencedObject,
                                         const std::u16string& NewName) {
  for (TZQBConfigObject* member : FObjects)
    if (member) member->ReferenceRenamed(ReferencedObject, NewName);
}

void TZQBConfigObjects::ReferenceDropped(TZQBConfigObject* ReferencedObject) {
  // Goes by index and reads Count again at each step, so the loop stays valid if a member's answer
  // to the drop changes this list; iterators would not survive that.
  for (int32_t i = 0; i < Count(); ++i)
    if (FObjects[size_t(i)]) FObjects[size_t(i)]->ReferenceDropped(ReferencedObject);
}

void TZQBConfigObjects::AddToSelection(TZQBSelectedConfigObjects* Selection) {
  for (TZQBConfigObject* member : FObjects)
    if (member) member->AddToSelection(Selection);
}

// A selection counts its own places but not its objects, which are counted by the collection that
// owns them. An owning collection of 3 members with capacity 8 gives its base size, 64, and the
// sizes of the 3 members.
int32_t TZQBConfigObjects::GetMemorySize() const {
  int32_t size = TZQBConfigObject::GetMemorySize() + FCapacity * ZQBEntryMemorySize;
  if (FOwnsObjects)
    for (TZQBConfigObject* member : FObjects)
      if (member) size += member->GetMemorySize();
  return size;
}

// One for the collection, one for each place, and then what the members report: 3 members
// reporting 1 each give 1 + 3 + 3 = 7.
int32_t TZQBConfigObjects::GetMemoryCount() const {
  int32_t count = 1;
  if (FOwnsObjects) {
    count += Count();
    for (TZQBConfigObject* member : FObjects)
      if (member) count += member->GetMemoryCount();
  }
  return count;
}

void TZQBConfigObjects::Reset() {
  TZQBConfigObject::Reset();
  for (TZQBConfigObject* member : FObjects)
    if (member) member->Reset();
}

void TZQBConfigObjects::ResetID() {
  if (!FOwnsObjects) return;
  for (TZQBConfigObject* member : FObjects)
    if (member) member->ResetID();
}

// SetCount first evens out the lengths, then the contents are copied place by place. With 5
// members here and 3 in the source, the last two are freed and the first three overwritten, so
// they remain the same objects with new contents. A selection takes over the pointers instead, and
// both lists then show the same objects.
void TZQBConfigObjects::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  auto* from = ZQBObjectOfKind<TZQBConfigObjects>(FromObject, this);
  if (!from) return;
  SetCount(from->Count());
  for (int32_t i = 0; i < Count(); ++i) {
    if (FOwnsObjects) {
      if (FObjects[size_t(i)] && from->FObjects[size_t(i)])
        FObjects[size_t(i)]->Assign(from->FObjects[size_t(i)], CopyReferences);
    } else {
      FObjects[size_t(i)] = from->FObjects[size_t(i)];
    }
  }
  NamesChanged();
  ObjectsChanged();
}

// Order counts: the same members in another order are not equal. Owning collections compare
// contents, and an empty place on either side makes them unequal. Selections compare pointers, so
// CompareID has no effect there.
bool TZQBConfigObjects::Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) {
  auto* other = dynamic_cast<TZQBConfigObjects*>(ObjectToCompare);
  if (!other || other->Count() != Count()) return false;
  for (int32_t i = 0; i < Count(); ++i) {
    TZQBConfigObject* mine = FObjects[size_t(i)];
    TZQBConfigObject* theirs = other->FObjects[size_t(i)];
    if (FOwnsObjects) {
      if (!mine || !theirs || !mine->Compare(theirs, CompareID)) return false;
    } else if (mine != theirs) {
      return false;
    }
  }
  return true;
}

void TZQBConfigObjects::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  if (!FOwnsObjects) return;
  // Counted in a pass of its own because the number comes before the records. Both loops must use
  // the same test, since Load reads exactly as many records as the number says: 5 members, 2 of
  // them system objects, store a 3 and three records.
  int32_t stored = 0;
  for (TZQBConfigObject* member : FObjects)
    if (member && !member->SystemObject()) ++stored;
  Stream.WriteInteger(stored);
  for (TZQBConfigObject* member : FObjects)
    if (member && !member->SystemObject()) member->Save(Stream, CRCOnly);
}

void TZQBConfigObjects::Load(TZQBMemoryStream& Stream) {
  if (!FOwnsObjects) {
    ObjectsChanged();
    return;
  }
  const int32_t n = Stream.ReadInteger();
  // A negative count is damage, not an empty list: read as 0 it would free
  // every stored member. Each record takes at least its 4-byte ID: a count
  // beyond what is left in the stream is a damaged body, not a reason to
  // allocate.
  if (n < 0 || n > Stream.Available() / 4)
    MetadataError(u"The stored member count is not valid", 0, 0);
  if (ProbesLoad()) {
    // A body being checked: every record is read into one probe member.
    if (n > 0) {
      // The probe is never put into the list, and the unique_ptr frees it even if a damaged record
      // makes Load raise. The records are read in turn only to move through the stream, so the
      // members in the collection stay as they are.
      const std::unique_ptr<TZQBConfigObject> probe(NewLoadedMember());
      for (int32_t i = 0; i < n; ++i) probe->Load(Stream);
    }
    return;
  }
  // With an empty list there is nothing to match by ID, so the records are simply appended.
  if (n >= 1 && Count() == 0) {
    GrowCapacity(n);
    for (int32_t i = 0; i < n; ++i) {
      TZQBConfigObject* member = NewLoadedMember();
      // Placed before it is loaded: if the record cannot be read, the member already belongs to
      // the collection and is freed with it.
      FObjects.push_back(member);
      member->Load(Stream);
      member->SetPosition(i);
    }
    NamesChanged();
    ObjectsChanged();
    return;
  }
  // Clears the marks for the sweep at the end, which takes a member still without one as no longer
  // stored.
  for (TZQBConfigObject* member : FObjects)
    if (member) member->SetLoaded(false);
  // The first place after the last system member. With system members at 0 and 1, b is 2 and the
  // first stored record goes to place 2.
  int32_t b = 0;
  for (int32_t i = 0; i < Count(); ++i)
    if (FObjects[size_t(i)] && FObjects[size_t(i)]->SystemObject()) b = i + 1;
  for (int32_t j = 0; j < n; ++j) {
    // Looks ahead without using up the ID, as the member's own Load reads the record from its
    // start.
    const int32_t id = PeekID(Stream);
    const int32_t at = b + j;
    TZQBConfigObject* member = nullptr;
    // A reload of an unchanged body finds every member in its place: it
    // is then loaded where it stands, without moving the list.
    if (at < Count() && FObjects[size_t(at)] && FObjects[size_t(at)]->ID() == id) {
      member = FObjects[size_t(at)];
    } else {
      // Places before this one are already settled, so the search starts behind it. For a list
      // with IDs 1, 2, 3 and stored IDs 3, 1, the first step moves 3 to the front, giving 3, 1, 2;
      // the second finds 1 in its place; 2 is left for the sweep. As k is greater than at, the
      // erase does not shift the target place.
      for (int32_t k = at + 1; k < Count(); ++k) {
        if (FObjects[size_t(k)] && FObjects[size_t(k)]->ID() == id) {
          member = FObjects[size_t(k)];
          FObjects.erase(FObjects.begin() + k);
          break;
        }
      }
      if (!member) member = NewLoadedMember();
      GrowCapacity(Count() + 1);
      FObjects.insert(FObjects.begin() + std::min<int32_t>(at, Count()), member);
    }
    member->SetPosition(at);
    member->Load(Stream);
  }
  // Runs backwards so that an erase does not shift the places still to be visited. System members
  // are kept although no record is stored for them.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TZQBConfigObject* member = FObjects[size_t(i)];
    if (!member || member->Loaded() || member->SystemObject()) continue;
    // Must come before the erase and the delete, while the member is still alive and in the list,
    // so that whoever is told can still read it.
    if (Config()) Config()->DoObjectRemoved(member);
    FObjects.erase(FObjects.begin() + i);
    delete member;
  }
  NamesChanged();
  ObjectsChanged();
}

bool TZQBConfigObjects::ProbesLoad() const { return Config() && Config()->CheckingBody(); }

// Gives Load a member it can use without a null test; a kind that creates none ends in an error
// instead.
TZQBConfigObject* TZQBConfigObjects::NewLoadedMember() {
  TZQBConfigObject* member = GetNewObject();
  if (!member) MetadataError(u"The stored members cannot be created", 0, 0);
  return member;
}

void TZQBConfigObjects::Validate() {
  ValidateName(Name());
  if (!FOwnsObjects) return;
  // A collection may hold exactly GetMaxCount members.
  if (Count() > GetMaxCount()) MaximumReachedError();
  for (TZQBConfigObject* member : FObjects)
    if (member) member->Validate();
}

void TZQBConfigObjects::Compile() {
  for (TZQBConfigObject* member : FObjects)
    if (member) member->Compile();
}

void TZQBConfigObjects::Decompile() {
  for (TZQBConfigObject* member : FObjects)
    if (member) member->Decompile();
}

bool TZQBConfigObjects::DependencyExists(TZQBConfigObject* SourceObject, bool OrderedOnly) {
  for (TZQBConfigObject* member : FObjects)
    if (member && member->DependencyExists(SourceObject, OrderedOnly)) return true;
  return false;
}

std::u16string TZQBConfigObjects::GetCreateSQL(bool IncludeDependentObjects,
                                               bool DependentObjectsOnly, bool Restricted) {
  std::u16string result;
  for (TZQBConfigObject* member : FObjects) {
    if (!member || member->Hidden()) continue;
    const std::u16string text =
        member->GetCreateSQL(IncludeDependentObjects, DependentObjectsOnly, Restricted);
    if (text.empty()) continue;
    // The separator goes in only between texts that are not empty, so a member with nothing to say
    // leaves no stray comma: "a", "" and "b" give "a", the separator and "b".
    if (!result.empty()) result += GetCreateSQLSeparator();
    result += text;
  }
  return result;
}

std::u16string TZQBConfigObjects::GetDropSQL(bool IncludeDependentObjects,
                                             bool DependentObjectsOnly) {
  std::u16string result;
  for (TZQBConfigObject* member : FObjects) {
    if (!member || member->Hidden()) continue;
    const std::u16string text = member->GetDropSQL(IncludeDependentObjects, DependentObjectsOnly);
    if (text.empty()) continue;
    // Drop texts are joined by the same separator as create texts, so a kind that overrides
    // GetCreateSQLSeparator changes both.
    if (!result.empty()) result += GetCreateSQLSeparator();
    result += text;
  }
  return result;
}

// ---- TZQBSelectedConfigObjects --------------------------------------------------------------

void TZQBSelectedConfigObjects::Build() {
  // A built selection is kept as it is until Clear resets the flag, so changes to the underlying
  // objects do not show up before then.
  if (FBuilt) return;
  Clear();
  SelectObjects();
  // Sorting by ID first settles the order of objects that do not depend on each other, since
  // SetDependencyOrder numbers them as it meets them.
  SortByID();
  SetDependencyOrder();
  SortByDependencyOrder();
  FBuilt = true;
}

// Numbers the members from 1 in repeated passes, with 0 meaning not yet placed. An object waits
// while another unplaced one is its referee. If V refers to T and the list is V, T, the first pass
// skips V and gives T 1, and the second gives V 2. Needs members that start at 0 and are listed
// once, because the loop ends when the numbers given reach Count.
void TZQBSelectedConfigObjects::SetDependencyOrder() {
  int32_t placed = 0;
  while (placed < Count()) {
    bool placedAny = false;
    for (TZQBConfigObject* k : FObjects) {
      if (k->DependencyOrder() != 0) continue;
      TZQBConfigObject* referee = nullptr;
      for (TZQBConfigObject* l : FObjects) {
        if (l == k || l->DependencyOrder() != 0) continue;
        if (l->DependencyExists(k, true)) {
          referee = l;
          break;
        }
      }
      // Two objects that refer to each other would wait for ever, so the first one met is placed
      // at once.
      if (!referee || k->DependencyExists(referee, true)) {
        k->SetDependencyOrder(++placed);
        placedAny = true;
      }
    }
    // A pass that places nothing means a longer ring, such as A to B to C and back to A. Numbering
    // the rest in list order brings placed up to Count and ends the loop.
    if (!placedAny) {
      for (TZQBConfigObject* k : FObjects)
        if (k->DependencyOrder() == 0) k->SetDependencyOrder(++placed);
    }
  }
}

void TZQBSelectedConfigObjects::RemoveDuplicates() {
  // Keeps the first of a run: IDs 4, 7, 7, 9 lose the member at place 2. Going backwards, a
  // deletion does not move the pairs still to be compared.
  for (int32_t i = Count() - 1; i >= 1; --i)
    if (FObjects[size_t(i)]->ID() == FObjects[size_t(i - 1)]->ID()) Delete(i);
}

// Matches by ID, not by pointer, and records the owner of this selection as the dependant, not the
// member. A selection without a parent stands for no object and adds nothing.
void TZQBSelectedConfigObjects::CollectDependency(TZQBConfigObject* ReferencedObject) {
  if (!Parent()) return;
  for (TZQBConfigObject* member : FObjects)
    if (member && member->ID() == ReferencedObject->ID())
      ReferencedObject->GetDependencies()->Add(Parent());
}

// Must be called while ReferencedObject still has its old ID, as that is how its entry is found.
// The list is then sorted by ID again, because the new number may belong elsewhere and
// RemoveDuplicates compares neighbours only.
void TZQBSelectedConfigObjects::ReferenceIDChanged(TZQBConfigObject* ReferencedObject,
                                                   int32_t NewID) {
  for (TZQBConfigObject* member : FObjects) {
    if (member && member->ID() == ReferencedObject->ID()) {
      member->SetID(NewID);
      break;
    }
  }
  SortByID();
}

void TZQBSelectedConfigObjects::Clear() {
  TZQBConfigObjects::Clear();
  FBuilt = false;
}

// ---- TZQBConfigObjectsDifference ------------------------------------------------------------

TZQBConfigObjectsDifference::TZQBConfigObjectsDifference(TZQBConfig* OwnerConfig)
    : TZQBSelectedConfigObjects(OwnerConfig), FNewObjects(OwnerConfig) {}

// FNewObjects is a selection and frees nothing itself, so the objects made by Build have to be
// freed here.
TZQBConfigObjectsDifference::~TZQBConfigObjectsDifference() { FreeNewObjects(); }

void TZQBConfigObjectsDifference::FreeNewObjects() {
  for (int32_t i = FNewObjects.Count() - 1; i >= 0; --i) delete FNewObjects.Object(i);
  FNewObjects.Clear();
}

// The list is emptied before the created objects are freed, since it may hold pointers to them.
void TZQBConfigObjectsDifference::Clear() {
  TZQBSelectedConfigObjects::Clear();
  FreeNewObjects();
}

int32_t TZQBConfigObjectsDifference::IndexOfSame(TZQBSelectedConfigObjects* Objects,
                                                 TZQBConfigObject* Target) {
  for (int32_t i = 0; i < Objects->Count(); ++i)
    if (Objects->Object(i)->Same(Target)) return i;
  return -1;
}

void TZQBConfigObjectsDifference::Build(TZQBSelectedConfigObjects* SourceObjects,
                                        TZQBSelectedConfigObjects* TargetObjects,
                                        char16_t StatementTerminator) {
  // Releases the result of an earlier run, including the objects created for it. The loop over the
  // targets then follows their dependency order, so a new object comes after those it refers to.
  Clear();
  SourceObjects->Build();
  TargetObjects->Build();
  for (int32_t t = 0; t < TargetObjects->Count(); ++t) {
    TZQBConfigObject* target = TargetObjects->Object(t);
    if (target->Hidden()) continue;
    const int32_t s = IndexOfSame(SourceObjects, target);
    if (s < 0) {
      TZQBConfigObject* created = TargetObjects->CreateObjectLike(target);
      if (!created) continue;
      // Registered straight after it is made, so it is freed with the others even if copying or
      // building its text raises.
      FNewObjects.Add(created);
      created->Assign(target, false);
      created->BuildAlterSQL(ZQBDifferenceNew, nullptr, StatementTerminator);
      Add(created);
    } else {
      TZQBConfigObject* source = SourceObjects->Object(s);
      // The text is kept in the source object itself. An empty text means that the two do not
      // differ, and the object is not listed.
      source->BuildAlterSQL(ZQBDifferenceAltered, target, StatementTerminator);
      if (!source->GetAlterSQL().empty()) Add(source);
    }
  }
  // Goes backwards through the source's dependency order, so an object is dropped before those it
  // refers to: with T first and V, which refers to it, second, V is listed for dropping ahead of
  // T.
  for (int32_t s = SourceObjects->Count() - 1; s >= 0; --s) {
    TZQBConfigObject* source = SourceObjects->Object(s);
    if (source->Hidden()) continue;
    bool matched = false;
    // Hidden targets are compared here as well, so a source object whose counterpart is hidden is
    // neither altered nor dropped.
    for (int32_t t = 0; t < TargetObjects->Count() && !matched; ++t)
      matched = TargetObjects->Object(t)->Same(source);
    if (matched) continue;
    source->BuildAlterSQL(ZQBDifferenceDropped, nullptr, StatementTerminator);
    Add(source);
  }
}

// ---- System tables ---------------------------------------------------------------------------

namespace {
// The object columns every listing begins with.
TZQBSystemTableDefinition& ObjectColumns(TZQBSystemTableDefinition& Definition) {
  return Definition.VarChar(u"ParentName").VarChar(u"ParentType", 30).VarChar(u"Name").VarChar(
      u"Type", 30);
}
TZQBSystemTableDefinition& ObjectIndexes(TZQBSystemTableDefinition& Definition) {
  // Kept apart from ObjectColumns so that a listing can define its own columns between the shared
  // columns and these indexes.
  return Definition.Index(u"ParentName").Index(u"ParentType").Index(u"Name").Index(u"Type");
}
}  // namespace

void TZQBSelectedConfigObjects::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  TZQBSystemTableDefinition definition(TableToUse);
  ObjectColumns(definition)
      .Clob(u"CreateSQL", true)
      .Clob(u"PostCreateSQL", true)
      .Clob(u"PreDropSQL", true)
      .Clob(u"DropSQL", true);
  ObjectIndexes(definition);
}

void TZQBConfigObjectsDifference::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  TZQBSystemTableDefinition definition(TableToUse);
  ObjectColumns(definition).Clob(u"AlterSQL", true);
  ObjectIndexes(definition);
}

void TZQBDependencies::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  const char16_t* names[] = {u"ParentName",          u"ParentType",          u"Name",
                             u"Type",                u"DependentParentName", u"DependentParentType",
                             u"DependentName",       u"DependentType"};
  // The type columns are 15 wide, but DependentType is 40.
  const int32_t lengths[] = {40, 15, 40, 15, 40, 15, 40, 40};
  TZQBSystemTableDefinition definition(TableToUse);
  // Names and lengths are paired by place, so a new column needs an entry in both arrays and a
  // higher bound here. The index loop below follows the names array by itself.
  for (int i = 0; i < 8; ++i) definition.VarChar(names[i], lengths[i]);
  for (const char16_t* name : names) definition.Index(name);
}
