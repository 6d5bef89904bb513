// The configuration root, TZQBConfig: the object that owns the users, roles,
// database entries, jobs, stores, modules, text filters, word generators and
// migrators of one engine configuration, with its eight built-in objects (the
// Default word generator, the System user, the Administrators and Public
// roles, the Administrator user, the Configuration and cursor-cache
// databases and the temporary files store). It hands
// out object IDs and user, job and store lock slots, keeps the
// configuration's character set, metadata version and Modified flag for every
// member, and keeps the authorizations list (every user, then every role).
//
// Configuration body (Save; little-endian):
//   order  item            form
//   1      Version         Currency (i64 ten-thousandths)
//   2      LastID          i32
//   3..5   TextFilters, WordGenerators, Migrators   collection records
//   6      Users           collection record
//   7      Roles           collection record
//   8..11  Databases, Jobs, Stores, Modules        collection records
// Load gates: Migrators above 1.02, Stores from 2.00, Modules from 2.04; a
// version above 2.05 is refused (100) before anything else is read. Save
// stamps the current version (2.05) before it writes. A body is loaded into a scratch
// configuration first: a damaged one (negative or impossible count, a
// record cut short) is refused with 100 and leaves this one as it was.
//
// Lock space of the configuration in its lock file:
//   ltTransaction   offset 4096, range 1,    index 0
//   ltRead/ltWrite  offset 4097, range 4096, index 1
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/catalog/zqbdatabases.h"
#include "engine/catalog/zqbjobs.h"
#include "engine/catalog/zqbmigrators.h"
#include "engine/catalog/zqbstores.h"
#include "engine/catalog/zqbmodules.h"
#include "engine/catalog/zqbtextfilters.h"
#include "engine/catalog/zqbusers.h"

class TZQBExprParser;
class TZQBExprValidater;
class TZQBExprBuilder;

using TZQBObjectRemovedEvent = std::function<void(TZQBConfigObject* ConfigObject)>;
// A warning about an object for the configuration log (category 1); the
// message never holds a secret.
using TZQBConfigWarningEvent =
    std::function<void(TZQBConfigObject* ConfigObject, const std::u16string& Message)>;

class TZQBConfig : public TZQBLockableConfigObject {
 public:
  // ID 1, LastID 2; the collections, then the built-in objects in this
  // order: the Default word generator, the System user (lock slot 1), the
  // Administrators and Public roles, the Administrator user (lock slot 2,
  // granted the Administrators role), the Configuration and cursor-cache
  // databases and the temporary files store, with their grants.
  // AdministratorPassword is the initial administrator password setting;
  // without one the Administrator user has no password and cannot log in
  // until an administrator gives it one (no password is built in).
  explicit TZQBConfig(TZQBConfig* OwnerConfig = nullptr,
                      const std::u16string& AdministratorPassword = {});
  ~TZQBConfig() override;

  int32_t LastID() const { return FLastID; }
  int64_t Version() const { return FVersion; }
  // Stores a different value and sets Modified.
  void SetVersion(int64_t Value);
  int32_t CharacterSet() const { return FCharacterSet; }
  void SetCharacterSet(int32_t Value) { FCharacterSet = Value; }
  const std::u16string& Path() const { return FPath; }
  void SetPath(const std::u16string& Value) { FPath = Value; }

  TZQBUser* SystemUser() const { return FSystemUser; }
  // The built-in Administrator user (stored; nil once it has been dropped).
  TZQBUser* AdminUser() const;
  // The built-in "Configuration" and "__Cursor__Cache" database entries.
  TZQBDatabaseContainer* ConfigDatabase() const { return FConfigDatabase; }
  TZQBDatabaseContainer* CacheDatabase() const { return FCacheDatabase; }
  TZQBDatabaseContainers* Databases() const { return FDatabases; }
  TZQBRole* AdminRole() const { return FAdminRole; }
  TZQBRole* PublicRole() const { return FPublicRole; }
  TZQBDataTypes* DataTypes() const { return FDataTypes; }
  TZQBCollations* Collations() const { return FCollations; }
  TZQBAuthorizations* Authorizations() const { return FAuthorizations; }
  TZQBUsers* Users() const { return FUsers; }
  TZQBRoles* Roles() const { return FRoles; }
  TZQBJobs* Jobs() const { return FJobs; }
  TZQBMigrators* Migrators() const { return FMigrators; }
  TZQBStores* Stores() const { return FStores; }
  // The built-in "__Temp_Files" store: a temporary system store, never stored.
  TZQBStore* TemporaryStore() const { return FTemporaryStore; }
  TZQBModules* Modules() const { return FModules; }
  TZQBTextFilters* TextFilters() const { return FTextFilters; }
  TZQBWordGenerators* WordGenerators() const { return FWordGenerators; }
  // The built-in "Default" word generator (a system object, never stored).
  TZQBWordGenerator* DefaultWordGenerator() const { return FDefaultWordGenerator; }

  // Module records are read without their lock slot, and a module without
  // one gets a new slot when it is saved (False by default).
  bool FixModuleLockSlot() const { return FFixModuleLockSlot; }
  void SetFixModuleLockSlot(bool Value) { FFixModuleLockSlot = Value; }
  // Keep module libraries loaded (and set up) when their use count drops
  // to 0, until UnloadAllModules or the module's end.
  bool CacheModuleLibraries() const { return FCacheModuleLibraries; }
  void SetCacheModuleLibraries(bool Value) { FCacheModuleLibraries = Value; }
  TZQBModuleLoadEvent OnModuleLoad;
  TZQBModuleLoadErrorEvent OnModuleLoadError;
  TZQBModuleCallbackEvent OnModuleCallback;
  TZQBModuleUnloadEvent OnModuleUnload;
  void DoModuleLoad(TZQBModule* Module);
  void DoModuleLoadError(TZQBModule* Module, const std::exception& LoadException);
  void DoModuleCallback(TZQBModule* Module, int32_t ID, uintptr_t Data, int32_t& DataSize);
  void DoModuleUnload(TZQBModule* Module);
  // The lowest lock slot (1 to 1024) no module holds; 0 when all are taken.
  int32_t GetNewModuleLockSlot();
  // Releases every module's library with Force, in collection order.
  void UnloadAllModules();

  // The session's handlers that make a database's catalogue available for a
  // look (read) or a change (update), and end or cancel that.
  TZQBCatalogEvent OnBeginReadCatalog;
  TZQBCatalogEvent OnEndReadCatalog;
  TZQBCatalogEvent OnBeginUpdateCatalog;
  TZQBCatalogEvent OnCancelUpdateCatalog;
  TZQBCatalogEvent OnEndUpdateCatalog;
  void DoBeginReadCatalog(TZQBDatabaseContainer* Database);
  void DoEndReadCatalog(TZQBDatabaseContainer* Database);
  void DoBeginUpdateCatalog(TZQBDatabaseContainer* Database);
  void DoCancelUpdateCatalog(TZQBDatabaseContainer* Database);
  void DoEndUpdateCatalog(TZQBDatabaseContainer* Database);

  TZQBObjectRemovedEvent OnObjectRemoved;
  TZQBConfigWarningEvent OnWarning;
  // The session's parser, validater and builder (not owned), through which
  // catalogue expressions compile and render their stored SQL.
  TZQBExprParser* Parser() const { return FParser; }
  void SetParser(TZQBExprParser* Value) { FParser = Value; }
  TZQBExprValidater* Validater() const { return FValidater; }
  void SetValidater(TZQBExprValidater* Value) { FValidater = Value; }
  TZQBExprBuilder* Builder() const { return FBuilder; }
  void SetBuilder(TZQBExprBuilder* Value) { FBuilder = Value; }
  // The name of a collation number in the SQL of column definitions.
  std::function<std::u16string(int32_t Collation)> OnGetInformationCollationName;
  // Held for the owner; the configuration never calls it.
  std::function<std::u16string(int32_t Collation)> OnGetCollationName;
  // The event's answer, or '' when no routine is assigned.
  std::u16string DoGetInformationCollationName(int32_t Collation);
  // This is the scratch copy in which a stored body is checked before it is
  // loaded (memory only): its collections only read their records.
  bool CheckingBody() const { return FCheckingBody; }
  void DoObjectRemoved(TZQBConfigObject* ConfigObject);
  void DoWarning(TZQBConfigObject* ConfigObject, const std::u16string& Message);

  // LastID + 1; after 2147483647 the numbers start again at 1, and from then
  // on every ID still held by an object of the configuration is skipped.
  // Sets Modified.
  int32_t GetNextID();
  // The lowest lock slot (1 to 4096) no user holds; 0 when all are taken.
  int32_t GetNewUserLockSlot();
  // The lowest lock slot (1 to 4096) no job (store) holds; 0 when all are taken.
  int32_t GetNewJobLockSlot();
  int32_t GetNewStoreLockSlot();
  // The System user, or a user granted the Administrators role.
  bool IsAdministrator(TZQBUser* EffectiveUser);
  // Clears Authorizations and adds every user, then every role.
  void RefreshAuthorizations();
  // Changes whenever role membership or the authorizations change; the
  // effective-privilege caches of privileged objects are valid for one epoch.
  int64_t AuthorizationEpoch() const { return FAuthorizationEpoch; }
  void NewAuthorizationEpoch() { ++FAuthorizationEpoch; }

  int32_t GetConfigCharacterSet() const override { return FCharacterSet; }
  int64_t GetConfigVersion() const override { return FVersion; }
  bool GetModified() const override { return FModified; }
  void SetModified(bool Value) override { FModified = Value; }
  bool GetNameRequired() const override { return false; }
  bool GetNameValidation() const override { return false; }
  std::u16string GetTypeName() const override { return u"configuration"; }
  int32_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void Reset() override;
  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  void Save(TZQBMemoryStream& Stream, bool CRCOnly) override;
  void Load(TZQBMemoryStream& Stream) override;
  void Validate() override;
  int32_t GetLockSpaceOffset(TZQBLockType LockType) const override;
  int32_t GetLockSpaceRange(TZQBLockType LockType) const override;
  int32_t GetLockIndex(TZQBLockType LockType) const override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBConfig)); }

 private:
  bool IDInUse(int32_t ID) const;
  int32_t MaxIDInUse() const;
  // Reads the body at the stream's position in a scratch configuration
  // first, so that a damaged body (a negative or impossible count, a record
  // cut short) is refused with 100 before this configuration changes.
  void CheckBody(TZQBMemoryStream& Stream);
  void CreateDefaultWordGenerator();
  void CreateSystemUser();
  void CreateAdministratorsRole();
  void CreatePublicRole();
  void CreateAdministratorUser(const std::u16string& Password);
  void CreateConfigurationDatabase();
  void CreateCacheDatabase();
  void CreateTemporaryStore();

  int32_t FLastID = 2;
  // The IDs have run past 2147483647 and started again (memory only).
  bool FIDsWrapped = false;
  // This is the scratch copy of CheckBody (memory only).
  bool FCheckingBody = false;
  int64_t FVersion = 0;
  int32_t FCharacterSet = 0;
  std::u16string FPath;
  bool FModified = false;
  int64_t FAuthorizationEpoch = 1;
  TZQBUser* FSystemUser = nullptr;
  TZQBUser* FAdminUser = nullptr;
  TZQBDatabaseContainer* FConfigDatabase = nullptr;
  TZQBDatabaseContainer* FCacheDatabase = nullptr;
  TZQBDatabaseContainers* FDatabases = nullptr;
  TZQBRole* FAdminRole = nullptr;
  TZQBRole* FPublicRole = nullptr;
  // Owned collections, Parent = this.
  TZQBDataTypes* FDataTypes = nullptr;
  TZQBCollations* FCollations = nullptr;
  TZQBAuthorizations* FAuthorizations = nullptr;
  TZQBUsers* FUsers = nullptr;
  TZQBRoles* FRoles = nullptr;
  TZQBJobs* FJobs = nullptr;
  TZQBMigrators* FMigrators = nullptr;
  TZQBStores* FStores = nullptr;
  TZQBStore* FTemporaryStore = nullptr;
  TZQBModules* FModules = nullptr;
  TZQBTextFilters* FTextFilters = nullptr;
  TZQBWordGenerators* FWordGenerators = nullptr;
  TZQBWordGenerator* FDefaultWordGenerator = nullptr;
  bool FFixModuleLockSlot = false;
  bool FCacheModuleLibraries = false;
  TZQBExprParser* FParser = nullptr;
  TZQBExprValidater* FValidater = nullptr;
  TZQBExprBuilder* FBuilder = nullptr;
};
