// Authorizations, privileges and privileged objects (see zqbprivileges.h).
#include "engine/catalog/zqbprivileges.h"

#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbusers.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"

namespace {

// The position of a name is its privilege number, and the same number serves as the bit in the
// effective mask and as the value TZQBPrivilege saves. Reordering the names would give stored
// grants another meaning, so a new order must not be introduced here. For example, "update" maps
// to 2, and bit 2 contributes 4 to the mask.
const char16_t* const PrivilegeNames[] = {u"Select",   u"Insert",  u"Update", u"Delete",
                                          u"Create",   u"Alter",   u"Drop",   u"Maintain",
                                          u"Backup",   u"Restore", u"Execute", u"All"};
// Has to equal the number of entries above, since both lookups use it as their bound.
constexpr int32_t PrivilegeNameCount = 12;
// The grant and revoke loops stop at 10, so entry 11, All, never becomes a privilege of its own
// through them.
constexpr int32_t StoredPrivilegeCount = 11;  // 0 to 10

// A null object gives false as well, because dynamic_cast of a null pointer yields null.
bool IsAuthorization(TZQBConfigObject* Object) {
  return dynamic_cast<TZQBAuthorization*>(Object) != nullptr;
}

// Empty when there is no configuration or it has no System user yet. An object that takes an empty
// owner name from here is resolved later by GetOwner, through the owner ID.
std::u16string SystemUserName(TZQBConfig* Config) {
  return Config && Config->SystemUser() ? Config->SystemUser()->Name() : std::u16string();
}

}  // namespace

std::u16string GetPrivilegeName(int32_t Number) {
  if (Number < 0 || Number >= PrivilegeNameCount) return {};
  return PrivilegeNames[Number];
}

// Matches without regard to case and returns -1 for an unknown name, a number that IsPrivilegeSet
// and IncludePrivilege both treat as out of range.
int32_t GetPrivilegeNumber(const std::u16string& Name) {
  for (int32_t i = 0; i < PrivilegeNameCount; ++i)
    if (EqualsIgnoreCase(Name, PrivilegeNames[i])) return i;
  return -1;
}

// The range test comes before the shift because shifting a 32-bit value by 32 or more is
// undefined, and the unsigned cast keeps bit 31 from being smeared by the sign. With a mask of 5,
// number 2 gives 5 >> 2 = 1 and is set, while number 1 gives 2, whose lowest bit is 0.
bool IsPrivilegeSet(int32_t Privileges, int32_t Number) {
  return Number >= 0 && Number < 32 && ((uint32_t(Privileges) >> Number) & 1u) != 0;
}

// A number outside 0 to 31 leaves the mask as it was.
void IncludePrivilege(int32_t& Privileges, int32_t Number) {
  if (Number >= 0 && Number < 32) Privileges = int32_t(uint32_t(Privileges) | (1u << Number));
}

// ---- TZQBAuthorization -------------------------------------------------------------------

void TZQBAuthorization::BuildDependencies() {
  TZQBConfig* config = Config();
  if (!config) return;
  if (config->Users()) config->Users()->CollectDependency(this);
  if (config->Roles()) config->Roles()->CollectDependency(this);
  if (config->Databases()) config->Databases()->CollectDependency(this);
  if (config->Jobs()) config->Jobs()->CollectDependency(this);
  if (config->Stores()) config->Stores()->CollectDependency(this);
}

// Must run while this authorization still carries its old name: the holders find their references
// by comparing stored names with Name(), and would match nothing once the name had changed.
void TZQBAuthorization::AlterDependents(const std::u16string& NewName) {
  TZQBConfig* config = Config();
  if (!config) return;
  // The database entries first: their catalogues change as one step or not
  // at all, and when they cannot, nothing of the configuration has changed.
  if (config->Databases()) config->Databases()->ReferenceRenamed(this, NewName);
  if (config->Users()) config->Users()->ReferenceRenamed(this, NewName);
  if (config->Roles()) config->Roles()->ReferenceRenamed(this, NewName);
  if (config->Jobs()) config->Jobs()->ReferenceRenamed(this, NewName);
  if (config->Stores()) config->Stores()->ReferenceRenamed(this, NewName);
  // A new epoch makes every cached effective mask stale, since UpdateEffectivePrivileges compares
  // the epoch it stored with the current one.
  config->NewAuthorizationEpoch();
}

// The holders match by name here too, so the authorization must still exist with its name intact.
// The new epoch at the end covers masks of objects that held no direct reference, such as those a
// user reached through a dropped role.
void TZQBAuthorization::DropDependents() {
  TZQBConfig* config = Config();
  if (!config) return;
  if (config->Databases()) config->Databases()->ReferenceDropped(this);
  if (config->Users()) config->Users()->ReferenceDropped(this);
  if (config->Roles()) config->Roles()->ReferenceDropped(this);
  if (config->Jobs()) config->Jobs()->ReferenceDropped(this);
  if (config->Stores()) config->Stores()->ReferenceDropped(this);
  config->NewAuthorizationEpoch();
}

// The cast is unchecked and relies on this collection holding nothing but authorizations.
TZQBAuthorization* TZQBAuthorizations::GetAuthorization(int32_t Index) const {
  return static_cast<TZQBAuthorization*>(Object(Index));
}

// ---- TZQBPrivilege ------------------------------------------------------------------------

void TZQBPrivilege::SetNumber(int32_t Value) {
  // Setting the same number again does not mark the privilege as modified.
  if (Value == FNumber) return;
  FNumber = Value;
  SetModified(true);
}

// The name is what is stored; the pointer is a cache filled at the first call. A name that is not
// found returns null and is looked up again next time.
TZQBAuthorization* TZQBPrivilege::GetGrantedTo() {
  if (FGrantedTo) return FGrantedTo;
  if (Config() && Config()->Authorizations())
    FGrantedTo = static_cast<TZQBAuthorization*>(
        Config()->Authorizations()->FindByName(FGrantedToName, false));
  return FGrantedTo;
}

// Null clears the cached pointer but keeps the name, so the next GetGrantedTo resolves the name
// again. A name that differs only in case does not count as a change.
void TZQBPrivilege::SetGrantedTo(TZQBAuthorization* Value) {
  FGrantedTo = Value;
  if (Value && !EqualsIgnoreCase(Value->Name(), FGrantedToName)) {
    FGrantedToName = Value->Name();
    SetModified(true);
  }
}

// A grantor that cannot be found is answered with the System user, but FGrantedByName keeps the
// old name and Save goes on writing it.
TZQBUser* TZQBPrivilege::GetGrantedBy() {
  if (FGrantedBy) return FGrantedBy;
  if (Config() && Config()->Users())
    FGrantedBy = static_cast<TZQBUser*>(Config()->Users()->FindByName(FGrantedByName, false));
  if (!FGrantedBy && Config()) FGrantedBy = Config()->SystemUser();
  return FGrantedBy;
}

void TZQBPrivilege::SetGrantedBy(TZQBUser* Value) {
  FGrantedBy = Value;
  if (Value && !EqualsIgnoreCase(Value->Name(), FGrantedByName)) {
    FGrantedByName = Value->Name();
    SetModified(true);
  }
}

// Only the pointers are dropped. The names stay, and the getters resolve them afresh.
void TZQBPrivilege::ResetReferences() {
  TZQBConfigObject::ResetReferences();
  FGrantedTo = nullptr;
  FGrantedBy = nullptr;
}

void TZQBPrivilege::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBConfigObject::Assign(FromObject, CopyReferences);
  // A source that is not a privilege leaves the number and both names untouched, with just the
  // base class part copied.
  if (auto* from = dynamic_cast<TZQBPrivilege*>(FromObject)) {
    FNumber = from->FNumber;
    FGrantedToName = from->FGrantedToName;
    FGrantedByName = from->FGrantedByName;
  }
}

// The names are compared without regard to case, in line with the lookups. For an object that is
// not a privilege the base class's answer stands.
bool TZQBPrivilege::Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) {
  if (!TZQBConfigObject::Compare(ObjectToCompare, CompareID)) return false;
  if (auto* other = dynamic_cast<TZQBPrivilege*>(ObjectToCompare))
    return FNumber == other->FNumber && EqualsIgnoreCase(FGrantedToName, other->FGrantedToName) &&
           EqualsIgnoreCase(FGrantedByName, other->FGrantedByName);
  return true;
}

// Load reads these three values in the same order after the base part, so the two methods must
// change together.
void TZQBPrivilege::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  TZQBConfigObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FNumber);
  Stream.WriteString(FGrantedToName);
  Stream.WriteString(FGrantedByName);
}

void TZQBPrivilege::Load(TZQBMemoryStream& Stream) {
  TZQBConfigObject::Load(Stream);
  FNumber = Stream.ReadInteger();
  FGrantedToName.clear();
  FGrantedByName.clear();
  Stream.ReadString(FGrantedToName);
  Stream.ReadString(FGrantedByName);
  // The pointers may belong to the names held before the load, so they are cleared and resolved
  // again on demand.
  FGrantedTo = nullptr;
  FGrantedBy = nullptr;
}

int32_t TZQBPrivilege::GetMemorySize() const {
  return TZQBConfigObject::GetMemorySize() + StringByteSize(FGrantedToName) +
         StringByteSize(FGrantedByName);
}

// The privileged object that holds this privilege (its collection's parent).
namespace {
// Null for a privilege that has not been added to a collection, or whose collection has no parent.
TZQBConfigObject* HoldingObject(const TZQBConfigObject* Privilege) {
  return Privilege->Parent() ? Privilege->Parent()->Parent() : nullptr;
}
}  // namespace

// The dependency recorded is the object that holds the privilege, not the privilege itself. Each
// matching privilege offers its holder again, so one holder may be passed to Add several times.
void TZQBPrivilege::CollectDependency(TZQBConfigObject* ReferencedObject) {
  if (!IsAuthorization(ReferencedObject)) return;
  const std::u16string& name = ReferencedObject->Name();
  if (EqualsIgnoreCase(FGrantedToName, name) || EqualsIgnoreCase(FGrantedByName, name)) {
    if (TZQBConfigObject* holder = HoldingObject(this)) ReferencedObject->GetDependencies()->Add(holder);
  }
}

// Grantee and grantor are tested separately because one authorization can be both, as when a user
// grants a privilege to himself.
void TZQBPrivilege::ReferenceRenamed(TZQBConfigObject* ReferencedObject,
                                     const std::u16string& NewName) {
  if (!IsAuthorization(ReferencedObject)) return;
  const std::u16string& name = ReferencedObject->Name();
  if (EqualsIgnoreCase(FGrantedToName, name)) {
    FGrantedToName = NewName;
    SetModified(true);
  }
  if (EqualsIgnoreCase(FGrantedByName, name)) {
    FGrantedByName = NewName;
    SetModified(true);
  }
}

// Handles the grantor alone, which passes to the System user so that the grant survives. A
// privilege granted to the dropped authorization is removed by the holding object's
// ReferenceDropped, which calls this method for the remaining ones.
void TZQBPrivilege::ReferenceDropped(TZQBConfigObject* ReferencedObject) {
  if (!IsAuthorization(ReferencedObject)) return;
  if (EqualsIgnoreCase(FGrantedByName, ReferencedObject->Name())) {
    FGrantedByName = SystemUserName(Config());
    FGrantedBy = nullptr;
    SetModified(true);
  }
}

TZQBPrivilege* TZQBPrivileges::GetPrivilege(int32_t Index) const {
  return static_cast<TZQBPrivilege*>(Object(Index));
}

// The grantor is left out, so the same privilege given to one grantee by two grantors is a
// duplicate. FindPrivilege uses the same pair of number and grantee.
bool TZQBPrivileges::IsDuplicate(TZQBConfigObject* NewObject, TZQBConfigObject* ExistingObject) {
  auto* a = static_cast<TZQBPrivilege*>(NewObject);
  auto* b = static_cast<TZQBPrivilege*>(ExistingObject);
  return a->Number() == b->Number() && EqualsIgnoreCase(a->GrantedToName(), b->GrantedToName());
}

// The collection keeps no modified state of its own; the privileged object it belongs to answers
// for it.
bool TZQBPrivileges::GetModified() const { return Parent() ? Parent()->GetModified() : false; }

// The argument is ignored: any call marks the parent as modified, and the flag cannot be cleared
// through the collection.
void TZQBPrivileges::SetModified(bool) {
  if (Parent()) Parent()->SetModified(true);
}

// ---- TZQBPrivilegedConfigObject --------------------------------------------------------------

TZQBPrivilegedConfigObject::TZQBPrivilegedConfigObject(TZQBConfig* OwnerConfig)
    : TZQBLockableConfigObject(OwnerConfig),
      FOwnerName(SystemUserName(OwnerConfig)),
      FPrivileges(new TZQBPrivileges(OwnerConfig)) {
  FPrivileged = true;
  // The parent link is what lets a change of a privilege reach this object's modified flag, and
  // what HoldingObject follows.
  FPrivileges->SetParent(this);
}

TZQBPrivilegedConfigObject::TZQBPrivilegedConfigObject(TZQBConfig* OwnerConfig, TZQBUser* OwnerUser)
    : TZQBLockableConfigObject(OwnerConfig), FPrivileges(new TZQBPrivileges(OwnerConfig)) {
  FPrivileged = true;
  FPrivileges->SetParent(this);
  if (OwnerUser) {
    FOwner = OwnerUser;
    FOwnerName = OwnerUser->Name();
  }
  // Covers both a missing owner and an owner whose name is still empty.
  if (FOwnerName.empty()) FOwnerName = SystemUserName(OwnerConfig);
}

TZQBPrivilegedConfigObject::~TZQBPrivilegedConfigObject() { delete FPrivileges; }

// Changes the name and leaves a cached FOwner alone, so a caller that moves ownership to another
// user clears FOwner itself, as ReferenceDropped does. The comparison is exact, so unlike in
// SetOwner a change of case counts as a modification.
void TZQBPrivilegedConfigObject::SetOwnerName(const std::u16string& Value) {
  if (Value == FOwnerName) return;
  FOwnerName = Value;
  SetModified(true);
}

// Resolves by name when there is one, otherwise by the stored ID. A name that no user has is
// replaced by the System user's, so calling this while the named user is absent changes the
// ownership, without marking the object as modified.
TZQBUser* TZQBPrivilegedConfigObject::GetOwner() {
  if (FOwner) return FOwner;
  TZQBConfig* config = Config();
  if (!config || !config->Users()) return nullptr;
  if (!FOwnerName.empty()) {
    FOwner = static_cast<TZQBUser*>(config->Users()->FindByName(FOwnerName, false));
    if (!FOwner) {
      FOwner = config->SystemUser();
      FOwnerName = SystemUserName(config);
    }
    return FOwner;
  }
  // Asks for an exception when the ID is unknown; the next line uses the result without a test and
  // depends on that.
  FOwner = static_cast<TZQBUser*>(config->Users()->FindByID(FOwnerID, true));
  FOwnerName = FOwner->Name();
  return FOwner;
}

// Null only clears the cache; the owner name remains and GetOwner resolves it again.
void TZQBPrivilegedConfigObject::SetOwner(TZQBUser* Value) {
  FOwner = Value;
  if (Value && !EqualsIgnoreCase(Value->Name(), FOwnerName)) {
    FOwnerName = Value->Name();
    SetModified(true);
  }
}

// GrantPrivilege skips what the grantee already has, so repeating this call only fills gaps.
void TZQBPrivilegedConfigObject::GrantAllPrivileges(TZQBUser* EffectiveUser,
                                                    TZQBAuthorization* GrantTo) {
  for (int32_t n = 0; n < StoredPrivilegeCount; ++n) GrantPrivilege(EffectiveUser, GrantTo, n);
}

void TZQBPrivilegedConfigObject::GrantRestrictedPrivileges(TZQBUser* EffectiveUser,
                                                           TZQBAuthorization* GrantTo) {
  for (int32_t n = ZQBPrivilegeSelect; n <= ZQBPrivilegeDelete; ++n)
    GrantPrivilege(EffectiveUser, GrantTo, n);
}

// Called before an object is looked at, from ObjectVisible and from the collection's searches, so
// that a dynamic object is completed at its first use.
void TZQBPrivilegedConfigObject::CheckDynamicCreation() {
  if (FDynamicCreation && !FDynamicallyCreated) DoDynamicCreation();
}

// Compares names and not pointers, so no grantee has to be resolved. The scan is linear, and a
// null grantee finds nothing.
TZQBPrivilege* TZQBPrivilegedConfigObject::FindPrivilege(TZQBAuthorization* GrantedTo,
                                                         int32_t Number) {
  if (!GrantedTo) return nullptr;
  for (int32_t i = 0; i < PrivilegeList()->Count(); ++i) {
    TZQBPrivilege* privilege = PrivilegeList()->GetPrivilege(i);
    if (privilege->Number() == Number && EqualsIgnoreCase(privilege->GrantedToName(), GrantedTo->Name()))
      return privilege;
  }
  return nullptr;
}

void TZQBPrivilegedConfigObject::GrantPrivilege(TZQBUser* EffectiveUser, TZQBAuthorization* GrantTo,
                                                int32_t PrivilegeToGrant) {
  // An existing grant is kept as it is, including its original grantor.
  if (FindPrivilege(GrantTo, PrivilegeToGrant)) return;
  auto* privilege = new TZQBPrivilege(Config());
  try {
    privilege->SetNumber(PrivilegeToGrant);
    privilege->SetGrantedTo(GrantTo);
    privilege->SetGrantedBy(EffectiveUser);
    PrivilegeList()->Add(privilege);
  } catch (...) {
    // Until Add has succeeded the privilege belongs to this method and must be freed here. The
    // cached mask is reset on this path too.
    delete privilege;
    ResetEffectivePrivileges();
    throw;
  }
  ResetEffectivePrivileges();
}

void TZQBPrivilegedConfigObject::RevokePrivilege(TZQBAuthorization* WasGrantedTo,
                                                 int32_t PrivilegeToRevoke) {
  TZQBPrivilege* privilege = FindPrivilege(WasGrantedTo, PrivilegeToRevoke);
  if (!privilege) return;
  // The entry leaves the list before the object is freed, so the list never holds a dangling
  // pointer. The position has to be read first.
  PrivilegeList()->Delete(privilege->Position());
  delete privilege;
  ResetEffectivePrivileges();
}

void TZQBPrivilegedConfigObject::RevokeAllPrivileges(TZQBAuthorization* WasGrantedTo) {
  for (int32_t n = 0; n < StoredPrivilegeCount; ++n) RevokePrivilege(WasGrantedTo, n);
}

// The owner is resolved now because the grants are made later, and must go to the user who owned
// the object at this moment. A system object skips this, since its defaults do not involve an
// owner. Without a configuration there is no one to grant to, so nothing is deferred.
void TZQBPrivilegedConfigObject::DeferDefaultPrivileges() {
  if (!Config()) return;
  if (!SystemObject()) GetOwner();
  FDefaultPrivilegesDeferred = true;
  ResetEffectivePrivileges();
}

void TZQBPrivilegedConfigObject::GrantDeferredPrivileges() const {
  // The flag is cleared before granting, because GrantPrivilege itself goes through
  // PrivilegeList() and would otherwise start the deferred grants again.
  FDefaultPrivilegesDeferred = false;
  const_cast<TZQBPrivilegedConfigObject*>(this)->GrantDefaultPrivileges();
}

// A system object gives the System user everything and the admin and public roles Select to Delete
// only: 11 + 4 + 4 = 19 entries. Another object gives everything to the System user, the admin
// role and the owner, and Select to Delete to the public role: 11 + 11 + 11 + 4 = 37 entries, or
// 26 when the System user is the owner.
void TZQBPrivilegedConfigObject::GrantDefaultPrivileges() {
  FDefaultPrivilegesDeferred = false;
  TZQBConfig* config = Config();
  if (!config) return;
  TZQBUser* system = config->SystemUser();
  if (SystemObject()) {
    GrantAllPrivileges(system, system);
    GrantRestrictedPrivileges(system, config->AdminRole());
  } else {
    TZQBUser* owner = GetOwner();
    // When the System user is the owner, the last grant of this branch already serves him.
    if (owner != system) GrantAllPrivileges(system, system);
    GrantAllPrivileges(system, config->AdminRole());
    GrantAllPrivileges(system, owner);
  }
  GrantRestrictedPrivileges(system, config->PublicRole());
}

void TZQBPrivilegedConfigObject::GrantOwnerPrivileges() {
  if (Config()) GrantAllPrivileges(Config()->SystemUser(), GetOwner());
}

// Has to follow any change to the privilege list, as neither the user ID nor the epoch reveals
// one. The flag decides whether the mask is valid, because an epoch of 0 is also what an object
// without a configuration uses.
void TZQBPrivilegedConfigObject::ResetEffectivePrivileges() {
  FEffectiveUserID = 0;
  FEffectiveEpoch = 0;
  FEffectivePrivilegesSet = false;
  FEffectivePrivileges = 0;
}

void TZQBPrivilegedConfigObject::UpdateEffectivePrivileges(TZQBUser* EffectiveUser) {
  // Called for its effect: deferred defaults are granted first, since each grant resets the mask
  // and would undo one that was being built.
  PrivilegeList();
  if (!EffectiveUser) {
    ResetEffectivePrivileges();
    return;
  }
  const int64_t epoch = Config() ? Config()->AuthorizationEpoch() : 0;
  // The mask is kept for one user at a time, so alternating between two users computes it anew at
  // each switch.
  if (FEffectivePrivilegesSet && FEffectiveUserID == EffectiveUser->ID() && FEffectiveEpoch == epoch)
    return;
  FEffectivePrivilegesSet = true;
  FEffectiveUserID = EffectiveUser->ID();
  FEffectiveEpoch = epoch;
  FEffectivePrivileges = 0;
  // An object's privileges come in runs of one grantee (the owner's, a
  // role's): a grantee like the one before answers as it did.
  TZQBAuthorization* previous = nullptr;
  bool previousApplies = false;
  for (int32_t i = 0; i < PrivilegeList()->Count(); ++i) {
    TZQBPrivilege* privilege = PrivilegeList()->GetPrivilege(i);
    TZQBAuthorization* grantee = privilege->GetGrantedTo();
    // A grantee whose name no longer resolves contributes nothing.
    if (!grantee) continue;
    // The 37 default entries of an ordinary object form four runs, so the user or role question is
    // asked four times. The mask is the union of what applies: Insert granted to the user (2) with
    // Select and Update granted to a role of his (1 + 4) gives 7.
    if (grantee != previous) {
      previousApplies = false;
      if (auto* user = dynamic_cast<TZQBUser*>(grantee))
        previousApplies = user->ID() == EffectiveUser->ID();
      else if (auto* role = dynamic_cast<TZQBRole*>(grantee))
        previousApplies = EffectiveUser->HasBeenGrantedRole(role);
      previous = grantee;
    }
    if (previousApplies) IncludePrivilege(FEffectivePrivileges, privilege->Number());
  }
}

// Either Select or Execute is enough to see an object; holding only others, such as Alter or Drop,
// leaves it invisible.
bool TZQBPrivilegedConfigObject::ObjectVisible(TZQBUser* EffectiveUser) {
  CheckDynamicCreation();
  UpdateEffectivePrivileges(EffectiveUser);
  return IsPrivilegeSet(FEffectivePrivileges, ZQBPrivilegeSelect) ||
         IsPrivilegeSet(FEffectivePrivileges, ZQBPrivilegeExecute);
}

// All is refused outright because it is not checked as a single bit. Without a user the mask is 0
// and the answer is false.
bool TZQBPrivilegedConfigObject::CheckPrivilege(TZQBUser* EffectiveUser, int32_t PrivilegeToCheck) {
  UpdateEffectivePrivileges(EffectiveUser);
  return PrivilegeToCheck != ZQBPrivilegeAll && IsPrivilegeSet(FEffectivePrivileges, PrivilegeToCheck);
}

void TZQBPrivilegedConfigObject::RemoveOwner(TZQBUser* OwnerToRemove) {
  // Deferred defaults have to be granted before the owner changes, while the old owner is still
  // the one in FOwner.
  PrivilegeList();
  // Ownership passes to the System user, but the former owner's privileges stay and the object is
  // not marked as modified; ReferenceDropped does both of these.
  if (!OwnerToRemove || !EqualsIgnoreCase(OwnerToRemove->Name(), FOwnerName)) return;
  FOwnerName = SystemUserName(Config());
  FOwner = Config() ? Config()->SystemUser() : nullptr;
}

void TZQBPrivilegedConfigObject::UpdateOwner(TZQBUser* OwnerToUpdate, const std::u16string& NewName) {
  PrivilegeList();
  if (!OwnerToUpdate || !EqualsIgnoreCase(OwnerToUpdate->Name(), FOwnerName)) return;
  FOwnerName = NewName;
  // Drops the cached owner so that NewName is looked up at the next GetOwner. The user must bear
  // NewName by then, or GetOwner will hand the object to the System user.
  ResetReferences();
}

void TZQBPrivilegedConfigObject::SetSystemObject(bool Value) {
  TZQBLockableConfigObject::SetSystemObject(Value);
  // The privilege list carries the same flag as its object; the two setters for temporary objects
  // below keep this rule as well.
  PrivilegeList()->SetSystemObject(Value);
}

void TZQBPrivilegedConfigObject::SetTemporary(bool Value) {
  TZQBLockableConfigObject::SetTemporary(Value);
  PrivilegeList()->SetTemporary(Value);
}

void TZQBPrivilegedConfigObject::SetTemporaryForSession(bool Value) {
  TZQBLockableConfigObject::SetTemporaryForSession(Value);
  PrivilegeList()->SetTemporaryForSession(Value);
}

void TZQBPrivilegedConfigObject::ResetReferences() {
  // The deferred defaults take the owner resolved when they were deferred.
  PrivilegeList();
  TZQBLockableConfigObject::ResetReferences();
  ResetEffectivePrivileges();
  FOwner = nullptr;
}

void TZQBPrivilegedConfigObject::Reset() {
  TZQBLockableConfigObject::Reset();
  PrivilegeList()->Reset();
}

void TZQBPrivilegedConfigObject::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBLockableConfigObject::Assign(FromObject, CopyReferences);
  if (auto* from = dynamic_cast<TZQBPrivilegedConfigObject*>(FromObject)) {
    FOwnerName = from->FOwnerName;
    // Going through PrivilegeList() on the source grants its deferred defaults first, so the copy
    // receives them too.
    PrivilegeList()->Assign(from->PrivilegeList(), CopyReferences);
  }
}

void TZQBPrivilegedConfigObject::Validate() {
  TZQBLockableConfigObject::Validate();
  // Deferred defaults wait: each privilege is validated as it is added.
  FPrivileges->Validate();
}

void TZQBPrivilegedConfigObject::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  TZQBLockableConfigObject::Save(Stream, CRCOnly);
  // A checksum covers neither owner nor privileges, so granting, revoking or changing the owner
  // does not alter it.
  if (CRCOnly) return;
  // Older configurations store the owner's ID in place of the name. Load makes the same test, and
  // both must agree or the privileges that follow would be read from the wrong position.
  if (GetConfigVersion() >= ZQBOwnerNameVersion) {
    // An object known only by its owner ID gets its name filled in here before it is written.
    if (FOwnerName.empty()) GetOwner();
    Stream.WriteString(FOwnerName);
  } else {
    TZQBUser* owner = GetOwner();
    Stream.WriteInteger(owner ? owner->ID() : FOwnerID);
  }
  PrivilegeList()->Save(Stream, false);
}

void TZQBPrivilegedConfigObject::Load(TZQBMemoryStream& Stream) {
  TZQBLockableConfigObject::Load(Stream);
  if (GetConfigVersion() >= ZQBOwnerNameVersion) {
    FOwnerName.clear();
    Stream.ReadString(FOwnerName);
  } else {
    // An old record names its owner by ID: the stored user's name replaces
    // the default (the System user's) when that user exists.
    FOwnerID = Stream.ReadInteger();
    TZQBConfig* config = Config();
    TZQBConfigObject* owner =
        config && config->Users() ? config->Users()->FindByID(FOwnerID, false) : nullptr;
    FOwnerName = owner ? owner->Name() : SystemUserName(config);
  }
  PrivilegeList()->Load(Stream);
  // The owner and mask cached before belong to the replaced name and list.
  FOwner = nullptr;
  ResetEffectivePrivileges();
}

// Going through PrivilegeList() means that even measuring an object carries out its deferred
// grants, so the size includes them.
int32_t TZQBPrivilegedConfigObject::GetMemorySize() const {
  return TZQBLockableConfigObject::GetMemorySize() + StringByteSize(FOwnerName) +
         PrivilegeList()->GetMemorySize();
}

int32_t TZQBPrivilegedConfigObject::GetMemoryCount() const {
  return TZQBLockableConfigObject::GetMemoryCount() + PrivilegeList()->GetMemoryCount();
}

// The object reports itself when it is owned by the authorization; its privileges then report it
// for grants given to or by that authorization.
void TZQBPrivilegedConfigObject::CollectDependency(TZQBConfigObject* ReferencedObject) {
  if (!IsAuthorization(ReferencedObject)) return;
  if (EqualsIgnoreCase(FOwnerName, ReferencedObject->Name()))
    ReferencedObject->GetDependencies()->Add(this);
  PrivilegeList()->CollectDependency(ReferencedObject);
}

// The owner name is compared with the old name, so the rename must not have happened yet. The
// cached mask is not reset here; AlterDependents ends with a new epoch, which does that.
void TZQBPrivilegedConfigObject::ReferenceRenamed(TZQBConfigObject* ReferencedObject,
                                                  const std::u16string& NewName) {
  if (!IsAuthorization(ReferencedObject)) return;
  if (EqualsIgnoreCase(FOwnerName, ReferencedObject->Name())) SetOwnerName(NewName);
  PrivilegeList()->ReferenceRenamed(ReferencedObject, NewName);
}

void TZQBPrivilegedConfigObject::ReferenceDropped(TZQBConfigObject* ReferencedObject) {
  if (!IsAuthorization(ReferencedObject)) return;
  if (EqualsIgnoreCase(FOwnerName, ReferencedObject->Name())) {
    // Cleared before the name changes, since SetOwnerName leaves the pointer alone and it would go
    // on naming the dropped user.
    FOwner = nullptr;
    SetOwnerName(SystemUserName(Config()));
  }
  // Runs from the end because Delete shifts the entries behind it. Removing index 3 of 5 moves
  // entry 4 to 3, which has been visited already, and the loop goes on with 2.
  for (int32_t i = PrivilegeList()->Count() - 1; i >= 0; --i) {
    TZQBPrivilege* privilege = PrivilegeList()->GetPrivilege(i);
    if (EqualsIgnoreCase(privilege->GrantedToName(), ReferencedObject->Name())) {
      PrivilegeList()->Delete(i);
      delete privilege;
    } else {
      privilege->ReferenceDropped(ReferencedObject);
    }
  }
  ResetEffectivePrivileges();
}

// ---- TZQBPrivilegedConfigObjects ------------------------------------------------------------

TZQBConfigObject* TZQBPrivilegedConfigObjects::GetNewObject(TZQBUser* OwnerUser) {
  // The new object gets its parent and flags from this collection but is not added to it; that is
  // left to the caller, who also receives null when no object was created.
  TZQBConfigObject* result = CreateObjectForOwner(OwnerUser);
  if (!result) return nullptr;
  result->SetParent(this);
  result->SetSystemObject(SystemObject());
  result->SetTemporary(Temporary());
  result->SetTemporaryForSession(TemporaryForSession());
  return result;
}

namespace {
// Found must not be null. Invisible is set only when a user is given and exceptions are wanted;
// otherwise an object the user may not see is returned like any other, and the caller has to check
// visibility.
TZQBConfigObject* CheckFound(TZQBConfigObject* Found, TZQBUser* EffectiveUser, bool RaiseException,
                             bool& Invisible) {
  Invisible = false;
  if (!Found->IsPrivileged()) return Found;
  auto* privileged = static_cast<TZQBPrivilegedConfigObject*>(Found);
  privileged->CheckDynamicCreation();
  if (EffectiveUser && RaiseException && !privileged->ObjectVisible(EffectiveUser)) Invisible = true;
  return Found;
}
}  // namespace

TZQBConfigObject* TZQBPrivilegedConfigObjects::FindByID(int32_t SearchID, TZQBUser* EffectiveUser,
                                                        bool RaiseException) {
  // The base search is always told to raise, because CheckFound uses its result without a test;
  // RaiseException only decides whether visibility is checked.
  bool invisible = false;
  TZQBConfigObject* found =
      CheckFound(TZQBConfigObjects::FindByID(SearchID, true), EffectiveUser, RaiseException, invisible);
  // An invisible object gives the same error as an unknown ID, so the caller cannot tell the two
  // apart.
  if (invisible) IDNotFoundError(SearchID);
  return found;
}

TZQBConfigObject* TZQBPrivilegedConfigObjects::FindByName(const std::u16string& SearchName,
                                                          TZQBUser* EffectiveUser,
                                                          bool RaiseException) {
  // With RaiseException false a missing name returns null, and the visibility check is skipped as
  // well.
  TZQBConfigObject* found = TZQBConfigObjects::FindByName(SearchName, RaiseException);
  if (!found) return nullptr;
  bool invisible = false;
  CheckFound(found, EffectiveUser, RaiseException, invisible);
  if (invisible) NameNotFoundError(SearchName);
  return found;
}

TZQBConfigObject* TZQBPrivilegedConfigObjects::FindByInternalName(const std::u16string& SearchName,
                                                                  TZQBUser* EffectiveUser,
                                                                  bool RaiseException) {
  // Follows the same rules as FindByName, including the not-found error for an object the user may
  // not see.
  TZQBConfigObject* found = TZQBConfigObjects::FindByInternalName(SearchName, RaiseException);
  if (!found) return nullptr;
  bool invisible = false;
  CheckFound(found, EffectiveUser, RaiseException, invisible);
  if (invisible) NameNotFoundError(SearchName);
  return found;
}

// ---- System table ----------------------------------------------------------------------------

void TZQBAuthorizations::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"Name")
      .Clob(u"Description")
      .Clob(u"Attributes")
      .Clob(u"CreateSQL", true)
      .Clob(u"DropSQL", true)
      .Index(u"Name");
}

void TZQBPrivileges::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  // The longest entry of PrivilegeNames has 8 characters, so each fits the 15 of the Privilege
  // column. The second index serves searches by grantee.
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"Name")
      .VarChar(u"Privilege", 15)
      .VarChar(u"GrantedTo")
      .VarChar(u"GrantedBy")
      .Index(u"Name")
      .Index(u"GrantedTo");
}
