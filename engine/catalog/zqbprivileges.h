// Authorizations, privileges and privileged objects. An authorization is a
// user or role to which privileges are granted; a privilege is a number (0
// Select ... 10 Execute) granted to one authorization by one user; a
// privileged object has an owner user and a collection of privileges, and its
// visibility and permitted operations follow from the privileges of the user
// who works. Grantees, grantors and owners are stored by name, resolved on
// first use and cached until ResetReferences.
//
// Privilege record, after the base record (ID, Hidden, ReadOnly):
//   4 Number i32 | 5 GrantedToName string | 6 GrantedByName string
// Checksum form: Hidden, Number, GrantedToName, GrantedByName.
//
// Privileged object record, after the lockable record:
//   7a OwnerName string (version 2.00 or later) | 7b OwnerID i32 (before 2.00)
//   8  Privileges: collection record
// Checksum form: the lockable checksum form only.
//
// The effective-privilege cache of an object is valid for one user ID and
// one authorization epoch of the configuration: granting or revoking a role,
// dropping or renaming an authorization and rebuilding the authorizations list
// start a new epoch, so no cached answer survives a change of role membership.
#pragma once

#include <cstdint>
#include <string>

#include "engine/catalog/zqblockable.h"

class TZQBUser;

// ---- Privilege numbers ---------------------------------------------------------------
inline constexpr int32_t ZQBPrivilegeSelect = 0;
inline constexpr int32_t ZQBPrivilegeInsert = 1;
inline constexpr int32_t ZQBPrivilegeUpdate = 2;
inline constexpr int32_t ZQBPrivilegeDelete = 3;
inline constexpr int32_t ZQBPrivilegeCreate = 4;
inline constexpr int32_t ZQBPrivilegeAlter = 5;
inline constexpr int32_t ZQBPrivilegeDrop = 6;
inline constexpr int32_t ZQBPrivilegeMaintain = 7;
inline constexpr int32_t ZQBPrivilegeBackup = 8;
inline constexpr int32_t ZQBPrivilegeRestore = 9;
inline constexpr int32_t ZQBPrivilegeExecute = 10;
inline constexpr int32_t ZQBPrivilegeAll = 11;
// Owner names are stored from 2.00 on.
inline constexpr int64_t ZQBOwnerNameVersion = 20000;

// "Select" ... "Execute", "All"; '' outside 0 to 11.
std::u16string GetPrivilegeName(int32_t Number);
// The number of a name (ignoring case and trailing blanks); -1 otherwise.
int32_t GetPrivilegeNumber(const std::u16string& Name);
// A privilege set is a 32-bit integer whose bit N stands for privilege N.
bool IsPrivilegeSet(int32_t Privileges, int32_t Number);
void IncludePrivilege(int32_t& Privileges, int32_t Number);

// ---- Authorizations ----------------------------------------------------------------------

// A user or role. Its dependency hooks cover every place of the configuration
// that can name it (users and roles here; database entries, jobs and stores
// join when the configuration has them).
class TZQBAuthorization : public TZQBLockableConfigObject {
 public:
  explicit TZQBAuthorization(TZQBConfig* OwnerConfig = nullptr)
      : TZQBLockableConfigObject(OwnerConfig) {}
  std::u16string GetTypeName() const override { return u"authorization"; }
  bool GetUseAttributes() const override { return true; }
  void BuildDependencies() override;
  void AlterDependents(const std::u16string& NewName) override;
  void DropDependents() override;
};

// Every user, then every role; owns nothing.
class TZQBAuthorizations : public TZQBConfigObjects {
 public:
  // Found by name (a privilege's grantee, when its table's rights are first
  // worked out) without a copy of each member's name.
  explicit TZQBAuthorizations(TZQBConfig* OwnerConfig = nullptr)
      : TZQBConfigObjects(OwnerConfig, false) {
    SetNameIndexed(true);
  }
  TZQBAuthorization* GetAuthorization(int32_t Index) const;
  bool GetDefaultOwnsObjects() const override { return false; }
  std::u16string GetTypeName() const override { return u"authorization"; }
  std::u16string GetTableName() const override { return u"Authorizations"; }
  // Name, Description, Attributes, CreateSQL, DropSQL; index Name.
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

// ---- Privileges ------------------------------------------------------------------------------

class TZQBPrivilege : public TZQBConfigObject {
 public:
  explicit TZQBPrivilege(TZQBConfig* OwnerConfig = nullptr) : TZQBConfigObject(OwnerConfig) {}

  int32_t Number() const { return FNumber; }
  void SetNumber(int32_t Value);
  const std::u16string& GrantedToName() const { return FGrantedToName; }
  const std::u16string& GrantedByName() const { return FGrantedByName; }
  // The cached grantee, or the authorization named GrantedToName; nil when none.
  TZQBAuthorization* GetGrantedTo();
  void SetGrantedTo(TZQBAuthorization* Value);
  // The cached grantor, or the user named GrantedByName, or the System user.
  TZQBUser* GetGrantedBy();
  void SetGrantedBy(TZQBUser* Value);

  bool GetNameRequired() const override { return false; }
  std::u16string GetName() const override { return GetPrivilegeName(FNumber); }
  std::u16string GetTypeName() const override { return u"privilege"; }
  void ResetReferences() override;
  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TZQBMemoryStream& Stream, bool CRCOnly) override;
  void Load(TZQBMemoryStream& Stream) override;
  int32_t GetMemorySize() const override;
  void CollectDependency(TZQBConfigObject* ReferencedObject) override;
  void ReferenceRenamed(TZQBConfigObject* ReferencedObject, const std::u16string& NewName) override;
  void ReferenceDropped(TZQBConfigObject* ReferencedObject) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBPrivilege)); }

 private:
  int32_t FNumber = 0;
  TZQBAuthorization* FGrantedTo = nullptr;  // cached
  std::u16string FGrantedToName;
  TZQBUser* FGrantedBy = nullptr;  // cached
  std::u16string FGrantedByName;
};

class TZQBPrivileges : public TZQBConfigObjects {
 public:
  explicit TZQBPrivileges(TZQBConfig* OwnerConfig = nullptr) : TZQBConfigObjects(OwnerConfig) {}
  TZQBPrivilege* GetPrivilege(int32_t Index) const;
  TZQBConfigObject* CreateObject() override { return new TZQBPrivilege(Config()); }
  std::u16string GetTypeName() const override { return u"privilege"; }
  // The same number granted to the same authorization.
  bool IsDuplicate(TZQBConfigObject* NewObject, TZQBConfigObject* ExistingObject) override;
  // The parent's flag; any change marks the parent modified.
  bool GetModified() const override;
  void SetModified(bool Value) override;
  // The frame every privileges table shares (the kinds name the table):
  // Name, Privilege VARCHAR(15), GrantedTo, GrantedBy; indexes Name and
  // GrantedTo.
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

// ---- Privileged objects ------------------------------------------------------------------------

enum TZQBObjectState : uint8_t { osInTransaction, osInBatchUpdate, osInRepair, osUpdatingCheckSum };

// A set of TZQBObjectState, bit 0 (value 1) for the first member.
class TZQBObjectStates {
 public:
  constexpr bool Contains(TZQBObjectState Member) const { return (FBits >> Member) & 1u; }
  constexpr void Include(TZQBObjectState Member) { FBits = uint8_t(FBits | (1u << Member)); }
  constexpr void Exclude(TZQBObjectState Member) { FBits = uint8_t(FBits & ~(1u << Member)); }
  constexpr uint8_t ToByte() const { return FBits; }

 private:
  uint8_t FBits = 0;
};

class TZQBPrivilegedConfigObject : public TZQBLockableConfigObject {
 public:
  // Owner nil, OwnerName the System user's name.
  explicit TZQBPrivilegedConfigObject(TZQBConfig* OwnerConfig = nullptr);
  // Owner OwnerUser (the System user's name when nil).
  TZQBPrivilegedConfigObject(TZQBConfig* OwnerConfig, TZQBUser* OwnerUser);
  ~TZQBPrivilegedConfigObject() override;

  bool DynamicCreation() const { return FDynamicCreation; }
  void SetDynamicCreation(bool Value) { FDynamicCreation = Value; }
  bool DynamicallyCreated() const { return FDynamicallyCreated; }
  int32_t ManagerHandle() const { return FManagerHandle; }
  void SetManagerHandle(int32_t Value) { FManagerHandle = Value; }
  const std::u16string& OwnerName() const { return FOwnerName; }
  int32_t OwnerID() const { return FOwnerID; }
  TZQBUser* GetOwner();
  void SetOwner(TZQBUser* Value);
  TZQBPrivileges* Privileges() const { return PrivilegeList(); }
  int32_t EffectivePrivileges() const { return FEffectivePrivileges; }
  TZQBObjectStates ObjectState() const { return FObjectState; }

  // ---- Slots 73 to 84 ---------------------------------------------------------------
  virtual void DoDynamicCreation() { FDynamicallyCreated = true; }
  virtual void GrantAllPrivileges(TZQBUser* EffectiveUser, TZQBAuthorization* GrantTo);
  virtual void GrantRestrictedPrivileges(TZQBUser* EffectiveUser, TZQBAuthorization* GrantTo);
  virtual void StartTransaction() { FObjectState.Include(osInTransaction); }
  virtual void EndTransaction() { FObjectState.Exclude(osInTransaction); }
  virtual void StartBatchUpdate() { FObjectState.Include(osInBatchUpdate); }
  virtual void EndBatchUpdate() { FObjectState.Exclude(osInBatchUpdate); }
  virtual void StartRepair() { FObjectState.Include(osInRepair); }
  virtual void EndRepair() { FObjectState.Exclude(osInRepair); }
  virtual void StartUpdatingCheckSum() { FObjectState.Include(osUpdatingCheckSum); }
  virtual void EndUpdatingCheckSum() { FObjectState.Exclude(osUpdatingCheckSum); }

  // ---- Operations ----------------------------------------------------------------------
  void CheckDynamicCreation();
  // Nothing when already granted to GrantTo; otherwise a new privilege added.
  void GrantPrivilege(TZQBUser* EffectiveUser, TZQBAuthorization* GrantTo, int32_t PrivilegeToGrant);
  void RevokePrivilege(TZQBAuthorization* WasGrantedTo, int32_t PrivilegeToRevoke);
  void RevokeAllPrivileges(TZQBAuthorization* WasGrantedTo);
  TZQBPrivilege* FindPrivilege(TZQBAuthorization* GrantedTo, int32_t Number);
  void GrantDefaultPrivileges();
  // The default privileges granted at the first use of the privileges (any
  // read, check, grant, revoke, copy or save), for an object whose list is
  // seldom read: a statement's result table. What is granted then is what
  // GrantDefaultPrivileges grants now; the owner is resolved now.
  void DeferDefaultPrivileges();
  bool DefaultPrivilegesDeferred() const { return FDefaultPrivilegesDeferred; }
  void GrantOwnerPrivileges();
  // Select or Execute among the effective privileges.
  bool ObjectVisible(TZQBUser* EffectiveUser);
  bool CheckPrivilege(TZQBUser* EffectiveUser, int32_t PrivilegeToCheck);
  void RemoveOwner(TZQBUser* OwnerToRemove);
  void UpdateOwner(TZQBUser* OwnerToUpdate, const std::u16string& NewName);
  void ResetEffectivePrivileges();
  void UpdateEffectivePrivileges(TZQBUser* EffectiveUser);

  // ---- Overrides --------------------------------------------------------------------------
  std::u16string GetTypeName() const override { return u"privileged object"; }
  bool GetUseAttributes() const override { return true; }
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  void ResetReferences() override;
  void Reset() override;
  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  void Validate() override;
  void Save(TZQBMemoryStream& Stream, bool CRCOnly) override;
  void Load(TZQBMemoryStream& Stream) override;
  int32_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void CollectDependency(TZQBConfigObject* ReferencedObject) override;
  void ReferenceRenamed(TZQBConfigObject* ReferencedObject, const std::u16string& NewName) override;
  void ReferenceDropped(TZQBConfigObject* ReferencedObject) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBPrivilegedConfigObject)); }

 private:
  void SetOwnerName(const std::u16string& Value);
  // The privileges, the deferred defaults granted first.
  TZQBPrivileges* PrivilegeList() const {
    if (FDefaultPrivilegesDeferred) GrantDeferredPrivileges();
    return FPrivileges;
  }
  void GrantDeferredPrivileges() const;

  bool FDynamicCreation = false;
  mutable bool FDefaultPrivilegesDeferred = false;
  bool FDynamicallyCreated = false;
  TZQBUser* FOwner = nullptr;  // cached
  int32_t FOwnerID = 0;
  std::u16string FOwnerName;
  TZQBPrivileges* FPrivileges;  // owned, Parent = this
  int32_t FEffectiveUserID = 0;
  int64_t FEffectiveEpoch = 0;
  bool FEffectivePrivilegesSet = false;
  int32_t FEffectivePrivileges = 0;
  TZQBObjectStates FObjectState;
  int32_t FManagerHandle = 0;
};

class TZQBPrivilegedConfigObjects : public TZQBConfigObjects {
 public:
  // DefaultOwns False makes a list of objects owned elsewhere.
  explicit TZQBPrivilegedConfigObjects(TZQBConfig* OwnerConfig = nullptr, bool DefaultOwns = true)
      : TZQBConfigObjects(OwnerConfig, DefaultOwns) {}

  using TZQBConfigObjects::FindByID;
  using TZQBConfigObjects::FindByInternalName;
  using TZQBConfigObjects::FindByName;
  using TZQBConfigObjects::GetNewObject;

  TZQBConfigObject* CreateObject() override { return nullptr; }
  virtual TZQBConfigObject* CreateObjectForOwner(TZQBUser*) { return nullptr; }
  virtual TZQBConfigObject* GetNewObject(TZQBUser* OwnerUser);
  // 401 for an ID no member has, whatever RaiseException says; a found object
  // passes dynamic creation; with EffectiveUser and RaiseException an invisible
  // object is reported as absent.
  virtual TZQBConfigObject* FindByID(int32_t SearchID, TZQBUser* EffectiveUser, bool RaiseException);
  virtual TZQBConfigObject* FindByName(const std::u16string& SearchName, TZQBUser* EffectiveUser,
                                       bool RaiseException);
  virtual TZQBConfigObject* FindByInternalName(const std::u16string& SearchName,
                                               TZQBUser* EffectiveUser, bool RaiseException);
};
