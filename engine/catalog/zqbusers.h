// Users and roles of a configuration. A user carries a password, the time of
// its last change, a disabled flag, its slot in the configuration lock file,
// a session limit and the roles granted to it; a role is a named
// authorization granted to users. User and role names are kept apart from
// each other: a new user or role, and a rename, may take neither a user's nor
// a role's name.
//
// Passwords are never kept in the clear: the Password field holds a salted
// slow hash, "$pbkdf2-sha256$<iterations>$<salt>$<hash>" (PBKDF2-HMAC-SHA256
// over the UTF-8 of the password without its trailing blanks, 16 bytes of
// salt, 32 bytes of hash, both in base64), and a login verifies it in
// constant time. A field without the prefix is a password stored by an older
// engine: it is verified as text and hashed when the user is next saved.
//
// User record, after the lockable record (ID, Name, Description, Hidden,
// ReadOnly, Attributes):
//   7 Password string | 8 PasswordChanged i64 (read from 2.04) | 9 Disabled u8
//   10 LockSlot i32 | 11 MaxSessionCount i32 | 12 UserRoles collection record
// The checksum form has Name, Hidden, then fields 7 to 12 (granted roles in
// their checksum form).
//
// Granted-role record, after the base record (ID, Hidden, ReadOnly):
//   4 RoleID i32 | 5 GrantedByName string (both also in the checksum form)
//
// Lock space of a user in the configuration lock file (lock slot s):
//   ltShared, ltExclusive: offset 8194 + 4096 * s, range 4096, index s + 3
// A logged-in session holds a shared lock on its user (one byte), so an
// exclusive lock (alter, rename, drop) fails with 300 while it is logged in.
#pragma once

#include <cstdint>
#include <string>

#include "engine/catalog/zqbprivileges.h"

class TZQBRole;
class TZQBUserRoles;

// The iterations of a new password hash. Verification always uses the count
// stored in the hash, so a changed setting never invalidates stored hashes.
inline constexpr int32_t ZQBPasswordHashIterations = 600000;
// The iterations new hashes use (process-wide, ZQBPasswordHashIterations by
// default; clamped to 1 .. 10,000,000). Tests lower it to stay fast.
int32_t UserPasswordHashIterations();
void SetUserPasswordHashIterations(int32_t Value);
// A new user's session limit and the number of users a configuration holds.
inline constexpr int32_t ZQBDefaultMaxSessionCount = 4096;
inline constexpr int32_t ZQBMaxUserCount = 4096;

// The process's count of password key derivations (hashes and
// verifications alike), for benchmarks and tests.
int64_t UserPasswordDerivations();
// The stored form of Password ("$pbkdf2-sha256$..."); Password without its
// trailing blanks is hashed with a fresh salt. The process remembers the
// new hash with a keyed digest of the password (memory only, a key of its
// own), so that the first verification of that hash is answered without a
// second derivation: a new configuration's log in costs one hash.
std::u16string HashUserPassword(const std::u16string& Password);
// Whether Password (trailing blanks ignored) matches Stored: a hash is
// verified in constant time (the first verification of a hash this process
// made answers from its remembered digest and forgets it); a text without
// the hash prefix is compared as text with case, trailing blanks ignored.
bool VerifyUserPassword(const std::u16string& Stored, const std::u16string& Password);
bool IsHashedUserPassword(const std::u16string& Stored);
// False, after the work of verifying Password against a hash of the current
// iteration count: a login of a user that does not exist (or may not log
// in) takes as long as one with a wrong password.
bool VerifyAbsentUserPassword(const std::u16string& Password);

class TZQBUser : public TZQBAuthorization {
 public:
  explicit TZQBUser(TZQBConfig* OwnerConfig = nullptr);
  ~TZQBUser() override;

  // The stored hash (see above); never the clear text.
  const std::u16string& Password() const {
    HashPendingPassword();
    return FPassword;
  }
  // 100 for an empty Value; a password that already verifies changes nothing;
  // otherwise the new hash is stored, PasswordChanged := now (local).
  void SetPassword(const std::u16string& Value);
  // A new user's first password whose hash is made only when it is first
  // needed (Password, Login, Save, Assign): a built-in user's default that
  // the stored configuration then replaces (Load) is never hashed. 100 for
  // an empty Value; PasswordChanged := now (local).
  void SetPendingPassword(const std::u16string& Value);
  int64_t PasswordChanged() const { return FPasswordChanged; }
  bool Disabled() const { return FDisabled; }
  void SetDisabled(bool Value);
  int32_t LockSlot() const { return FLockSlot; }
  void SetLockSlot(int32_t Value);
  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  void SetMaxSessionCount(int32_t Value);
  TZQBUserRoles* UserRoles() const { return FUserRoles; }

  // 73: not the System user, not disabled, and the password verifies.
  virtual bool Login(const std::u16string& LoginPassword);
  bool HasBeenGrantedRole(TZQBRole* Role);
  void GrantRole(TZQBUser* EffectiveUser, TZQBRole* RoleToGrant);
  void RevokeRole(TZQBRole* RoleToRevoke);

  std::u16string GetTypeName() const override { return u"user"; }
  bool IsValidIdentifier(const std::u16string& Name) const override;
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  void CollectDependency(TZQBConfigObject* ReferencedObject) override;
  void ReferenceRenamed(TZQBConfigObject* ReferencedObject, const std::u16string& NewName) override;
  void ReferenceDropped(TZQBConfigObject* ReferencedObject) override;
  int32_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  int32_t GetLockSpaceOffset(TZQBLockType LockType) const override;
  int32_t GetLockSpaceRange(TZQBLockType LockType) const override;
  int32_t GetLockIndex(TZQBLockType LockType) const override;
  void Save(TZQBMemoryStream& Stream, bool CRCOnly) override;
  void Load(TZQBMemoryStream& Stream) override;
  std::u16string GetCreateSQL(bool, bool, bool) override;
  std::u16string GetDropSQL(bool, bool) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBUser)); }

 private:
  // The pending password becomes the hash (and is wiped).
  void HashPendingPassword() const;
  // Wipes the pending password.
  void DropPendingPassword() const;

  // The hash; mutable so that the hash of a pending password can be made
  // when it is first read.
  mutable std::u16string FPassword;
  // A password whose hash is not made yet (SetPendingPassword), else empty.
  mutable std::u16string FPendingPassword;
  int64_t FPasswordChanged = 0;
  bool FDisabled = false;
  int32_t FLockSlot = 0;
  int32_t FMaxSessionCount = ZQBDefaultMaxSessionCount;
  TZQBUserRoles* FUserRoles;  // owned, Parent = this
};

class TZQBUsers : public TZQBConfigObjects {
 public:
  explicit TZQBUsers(TZQBConfig* OwnerConfig = nullptr) : TZQBConfigObjects(OwnerConfig) {}
  TZQBUser* GetUser(int32_t Index) const;
  TZQBConfigObject* CreateObject() override { return new TZQBUser(Config()); }
  std::u16string GetTypeName() const override { return u"user"; }
  int32_t GetMaxCount() const override { return ZQBMaxUserCount; }
  // The users, then the configuration's roles.
  void CheckUnique(TZQBConfigObject* NewObject) override;
  // The users, then the configuration's roles (a user may not take a role's name).
  void CheckRename(TZQBConfigObject* ObjectToRename, const std::u16string& NewName) override;
  void ObjectsChanged() override;
  std::u16string GetTableName() const override { return u"Users"; }
  // Name, Password (case-sensitive), PasswordLastChanged, Description,
  // Attributes, CreateSQL, DropSQL; index Name.
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;

 private:
  bool FCheckingDuplicates = false;
};

class TZQBRole : public TZQBAuthorization {
 public:
  explicit TZQBRole(TZQBConfig* OwnerConfig = nullptr) : TZQBAuthorization(OwnerConfig) {}
  std::u16string GetTypeName() const override { return u"role"; }
  bool IsValidIdentifier(const std::u16string& Name) const override;
  std::u16string GetCreateSQL(bool, bool, bool) override;
  std::u16string GetDropSQL(bool, bool) override;
};

class TZQBRoles : public TZQBConfigObjects {
 public:
  explicit TZQBRoles(TZQBConfig* OwnerConfig = nullptr) : TZQBConfigObjects(OwnerConfig) {}
  TZQBRole* GetRole(int32_t Index) const;
  TZQBConfigObject* CreateObject() override { return new TZQBRole(Config()); }
  std::u16string GetTypeName() const override { return u"role"; }
  // The roles, then the configuration's users.
  void CheckUnique(TZQBConfigObject* NewObject) override;
  void CheckRename(TZQBConfigObject* ObjectToRename, const std::u16string& NewName) override;
  void ObjectsChanged() override;
  std::u16string GetTableName() const override { return u"Roles"; }
  // Name, Description, Attributes, CreateSQL, DropSQL; index Name.
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;

 private:
  bool FCheckingDuplicates = false;
};

// A role granted to a user (the user holds it in UserRoles).
class TZQBUserRole : public TZQBConfigObject {
 public:
  explicit TZQBUserRole(TZQBConfig* OwnerConfig = nullptr) : TZQBConfigObject(OwnerConfig) {}

  int32_t RoleID() const { return FRoleID; }
  const std::u16string& GrantedByName() const { return FGrantedByName; }
  // The cached role, or the configuration's role with RoleID (401 when none).
  TZQBRole* GetRole();
  void SetRole(TZQBRole* Value);
  // The cached grantor, or the user named GrantedByName, or the System user.
  TZQBUser* GetGrantedBy();
  void SetGrantedBy(TZQBUser* Value);

  bool GetNameRequired() const override { return false; }
  std::u16string GetName() const override;
  std::u16string GetTypeName() const override { return u"granted role"; }
  void ResetReferences() override;
  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  int32_t GetMemorySize() const override;
  void CollectDependency(TZQBConfigObject* ReferencedObject) override;
  void ReferenceRenamed(TZQBConfigObject* ReferencedObject, const std::u16string& NewName) override;
  void ReferenceDropped(TZQBConfigObject* ReferencedObject) override;
  void Save(TZQBMemoryStream& Stream, bool CRCOnly) override;
  void Load(TZQBMemoryStream& Stream) override;
  std::u16string GetCreateSQL(bool, bool, bool) override;
  std::u16string GetDropSQL(bool, bool) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBUserRole)); }

 private:
  TZQBUser* HoldingUser() const;

  TZQBRole* FRole = nullptr;  // cached
  int32_t FRoleID = 0;
  TZQBUser* FGrantedBy = nullptr;  // cached
  std::u16string FGrantedByName;
};

class TZQBUserRoles : public TZQBConfigObjects {
 public:
  explicit TZQBUserRoles(TZQBConfig* OwnerConfig = nullptr) : TZQBConfigObjects(OwnerConfig) {}
  TZQBUserRole* GetUserRole(int32_t Index) const;
  TZQBConfigObject* CreateObject() override { return new TZQBUserRole(Config()); }
  std::u16string GetTypeName() const override { return u"granted role"; }
  // The same role ID.
  bool IsDuplicate(TZQBConfigObject* NewObject, TZQBConfigObject* ExistingObject) override;
  std::u16string GetTableName() const override { return u"UserRoles"; }
  // Name (the role), GrantedTo, GrantedBy, CreateSQL, DropSQL; indexes Name
  // and GrantedTo.
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};
