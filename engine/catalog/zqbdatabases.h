// Database entries of a configuration: TZQBDatabaseContainer is one database
// the configuration knows (name, folder or memory, catalogue encipherment,
// default collation, session limit, owner and privileges); while the database
// is read or open it holds the database's catalogue, passes its locks and
// transaction marks on to the catalogue's Default schema, and carries renames
// and drops of users and roles into the catalogue.
//
// Entry record, after the privileged object's record (zqbprivileges.h):
//   1 Path string | 2 InMemory bool | 3 EncryptedCatalog bool (above 1.06)
//   4 MaxSessionCount i32 | 5 DefaultCollation i32 (2.04 or later)
// Checksum form: the privileged checksum form, then items 1 to 5.
//
// Lock space of the entry in the database's own lock file:
//   ltShared/ltExclusive  offset 4096,      range 4096,      index 0
//   ltTransaction         offset 16789505,  range 4096,      index 16387
//   ltRead/ltWrite        offset 16793601,  range 16777216,  index 16388
// The transaction and read/write regions cover every table's regions; the
// in-process indexes (exclusive file access) are the entry's own, so that a
// database-wide lock never takes the place of table slot 1's (see README,
// Database entries).
//
// Renames and drops of a user or role reach every entry's catalogue as one
// update: every catalogue is opened for update first, then changed, then
// closed; a catalogue that cannot be read, or an error while one changes,
// cancels every catalogue's update and the error reaches the caller, so no
// grant or ownership is left with the old name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/catalog/zqbprivileges.h"
#include "engine/catalog/zqbusers.h"

class TZQBCatalog;
class TZQBDatabaseContainer;

// The handlers through which the session makes a database's catalogue
// available for a look or a change (TZQBConfig's catalogue events).
using TZQBCatalogEvent = std::function<void(TZQBDatabaseContainer* Database)>;

inline constexpr int32_t ZQBMaxDatabaseCount = 4096;
// EncryptedCatalog is stored above 1.06, DefaultCollation from 2.04.
inline constexpr int64_t ZQBEncryptedCatalogAfterVersion = 10600;
inline constexpr int64_t ZQBDefaultCollationVersion = 20400;

class TZQBDatabaseContainer : public TZQBPrivilegedConfigObject {
 public:
  // The plain form of a stored record: owner the System user, every field
  // 0 until a record is loaded into it.
  explicit TZQBDatabaseContainer(TZQBConfig* OwnerConfig = nullptr);
  // A new entry owned by OwnerUser: MaxSessionCount 4096, DefaultCollation 0.
  TZQBDatabaseContainer(TZQBConfig* OwnerConfig, TZQBUser* OwnerUser);

  const std::u16string& Path() const { return FPath; }
  void SetPath(const std::u16string& Value);
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool Value);
  bool EncryptedCatalog() const { return FEncryptedCatalog; }
  void SetEncryptedCatalog(bool Value);
  int32_t DefaultCollation() const { return FDefaultCollation; }
  void SetDefaultCollation(int32_t Value);
  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  void SetMaxSessionCount(int32_t Value);
  // Set and freed by the database manager, never by the entry.
  TZQBCatalog* Catalog() const { return FCatalog; }
  void SetCatalog(TZQBCatalog* Value) { FCatalog = Value; }
  // Each session gets its own set of an in-memory database's files (memory only).
  bool SessionIsolation() const { return FSessionIsolation; }
  void SetSessionIsolation(bool Value) { FSessionIsolation = Value; }

  // 100 "The catalog was not read properly" for this entry.
  [[noreturn]] void CatalogNotReadError() const;

  // The catalogue parts of a rename or drop of ReferencedObject, without the
  // update brackets (TZQBDatabaseContainers runs them for every entry).
  void CatalogReferenceRenamed(TZQBConfigObject* ReferencedObject, const std::u16string& NewName);
  void CatalogReferenceDropped(TZQBConfigObject* ReferencedObject);

  std::u16string GetTypeName() const override { return u"database"; }
  std::u16string GetParentName() const override { return {}; }
  std::u16string GetParentTypeName() const override { return {}; }
  void CollectDependency(TZQBConfigObject* ReferencedObject) override;
  void ReferenceRenamed(TZQBConfigObject* ReferencedObject, const std::u16string& NewName) override;
  void ReferenceDropped(TZQBConfigObject* ReferencedObject) override;
  int32_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  void Save(TZQBMemoryStream& Stream, bool CRCOnly) override;
  void Load(TZQBMemoryStream& Stream) override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly,
                              bool Restricted) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
  int32_t GetLockSpaceOffset(TZQBLockType LockType) const override;
  int32_t GetLockSpaceRange(TZQBLockType LockType) const override;
  int32_t GetLockIndex(TZQBLockType LockType) const override;
  void Lock(TZQBLockType LockType) override;
  void Unlock(TZQBLockType LockType) override;
  void IncTransactionLockCount() override;
  void DecTransactionLockCount() override;
  void GrantAllPrivileges(TZQBUser* EffectiveUser, TZQBAuthorization* GrantTo) override;
  void GrantRestrictedPrivileges(TZQBUser* EffectiveUser, TZQBAuthorization* GrantTo) override;
  void StartTransaction() override;
  void EndTransaction() override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBDatabaseContainer)); }

 private:
  std::u16string FPath;
  bool FInMemory = false;
  bool FEncryptedCatalog = false;
  int32_t FDefaultCollation = 0;
  int32_t FMaxSessionCount = 0;
  TZQBCatalog* FCatalog = nullptr;  // not owned
  bool FSessionIsolation = false;
};

class TZQBDatabaseContainers : public TZQBPrivilegedConfigObjects {
 public:
  explicit TZQBDatabaseContainers(TZQBConfig* OwnerConfig = nullptr)
      : TZQBPrivilegedConfigObjects(OwnerConfig) {}
  TZQBDatabaseContainer* GetDatabase(int32_t Index) const {
    return static_cast<TZQBDatabaseContainer*>(Object(Index));
  }
  TZQBConfigObject* CreateObject() override { return new TZQBDatabaseContainer(Config()); }
  TZQBConfigObject* CreateObjectForOwner(TZQBUser* OwnerUser) override {
    return new TZQBDatabaseContainer(Config(), OwnerUser);
  }
  std::u16string GetTypeName() const override { return u"database"; }
  std::u16string GetParentName() const override { return {}; }
  std::u16string GetParentTypeName() const override { return {}; }
  int32_t GetMaxCount() const override { return ZQBMaxDatabaseCount; }
  std::u16string GetTableName() const override { return u"Databases"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
  // A rename or drop of a user or role: every entry's catalogue is opened for
  // update, changed and closed as one step (see the file comment); then the
  // entries' own owners and grants follow.
  void ReferenceRenamed(TZQBConfigObject* ReferencedObject, const std::u16string& NewName) override;
  void ReferenceDropped(TZQBConfigObject* ReferencedObject) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBDatabaseContainers)); }

 private:
  // Opens every entry's catalogue for update, runs Change on each, and
  // closes them; on any error cancels every opened one and raises it.
  void UpdateCatalogs(const std::function<void(TZQBDatabaseContainer*)>& Change);
};

class TZQBDatabasePrivileges : public TZQBPrivileges {
 public:
  explicit TZQBDatabasePrivileges(TZQBConfig* OwnerConfig = nullptr)
      : TZQBPrivileges(OwnerConfig) {}
  std::u16string GetTableName() const override { return u"DatabasePrivileges"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};
