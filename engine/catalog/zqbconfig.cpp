// The configuration root (see zqbconfig.h).
#include "engine/catalog/zqbconfig.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/services/zqblockmgr.h"

namespace {

constexpr int32_t ZQBConfigID = 1;
constexpr int32_t ZQBMaxInteger = 2147483647;
constexpr int32_t ZQBLockSlotCount = 4096;
constexpr int32_t ZQBModuleLockSlots = 1024;
// Section gates of the configuration body.
constexpr int64_t MigratorsAfterVersion = 10200;  // 1.02 has none
constexpr int64_t StoresVersion = 20000;          // 2.00
constexpr int64_t ModulesVersion = 20400;         // 2.04

bool CollectionHoldsID(const TZQBConfigObjects* Objects, int32_t ID) {
  if (!Objects) return false;
  for (int32_t i = 0; i < Objects->Count(); ++i)
    if (Objects->Object(i) && Objects->Object(i)->ID() == ID) return true;
  return false;
}

// Visits the privileged members of Objects that are not temporary (temporary
// objects number themselves in their collection) and each one's privileges.
template <typename TVisit>
void ForEachStoredPrivileged(const TZQBConfigObjects* Objects, TVisit Visit) {
  for (int32_t i = 0; Objects && i < Objects->Count(); ++i) {
    auto* member = dynamic_cast<TZQBPrivilegedConfigObject*>(Objects->Object(i));
    if (!member || member->Temporary()) continue;
    Visit(member->ID());
    for (int32_t j = 0; j < member->Privileges()->Count(); ++j)
      Visit(member->Privileges()->Object(j)->ID());
  }
}

// The lowest lock slot (1 to 4096) that no member of Objects holds, the
// members' slots read by SlotOf; 0 when all are taken.
template <typename TMember>
int32_t LowestFreeLockSlot(const TZQBConfigObjects* Objects, int32_t (TMember::*SlotOf)() const) {
  TZQBBitmap slots;
  slots.SetBitCount(ZQBLockSlotCount);
  for (int32_t i = 0; Objects && i < Objects->Count(); ++i) {
    const int32_t slot = (static_cast<const TMember*>(Objects->Object(i))->*SlotOf)();
    if (slot > 0 && slot <= ZQBLockSlotCount) slots.SetBit(slot);
  }
  int32_t result = 0;
  return slots.NextBitClear(result) ? result : 0;
}

}  // namespace

TZQBConfig::TZQBConfig(TZQBConfig* OwnerConfig, const std::u16string& AdministratorPassword)
    : TZQBLockableConfigObject(OwnerConfig) {
  // The root is its own configuration: every member asks it for IDs, the
  // character set, the version and the Modified flag.
  SetConfig(this);
  SetID(ZQBConfigID);
  FLastID = 2;
  FDataTypes = new TZQBDataTypes(this);
  FCollations = new TZQBCollations(this);
  FModules = new TZQBModules(this);
  FTextFilters = new TZQBTextFilters(this);
  FWordGenerators = new TZQBWordGenerators(this);
  FMigrators = new TZQBMigrators(this);
  FAuthorizations = new TZQBAuthorizations(this);
  FUsers = new TZQBUsers(this);
  FRoles = new TZQBRoles(this);
  FDatabases = new TZQBDatabaseContainers(this);
  FJobs = new TZQBJobs(this);
  FStores = new TZQBStores(this);
  for (TZQBConfigObject* collection :
       {static_cast<TZQBConfigObject*>(FDataTypes), static_cast<TZQBConfigObject*>(FCollations),
        static_cast<TZQBConfigObject*>(FModules), static_cast<TZQBConfigObject*>(FTextFilters),
        static_cast<TZQBConfigObject*>(FWordGenerators), static_cast<TZQBConfigObject*>(FMigrators),
        static_cast<TZQBConfigObject*>(FAuthorizations), static_cast<TZQBConfigObject*>(FUsers),
        static_cast<TZQBConfigObject*>(FRoles), static_cast<TZQBConfigObject*>(FDatabases),
        static_cast<TZQBConfigObject*>(FJobs),
        static_cast<TZQBConfigObject*>(FStores)})
    collection->SetParent(this);
  CreateDefaultWordGenerator();
  CreateSystemUser();
  CreateAdministratorsRole();
  CreatePublicRole();
  CreateAdministratorUser(AdministratorPassword);
  CreateConfigurationDatabase();
  CreateCacheDatabase();
  CreateTemporaryStore();
  FModified = false;
}

TZQBConfig::~TZQBConfig() {
  // Members refer to the configuration while they are freed; the lists go
  // first so that no collection rebuilds them from freed members.
  delete FStores;
  FStores = nullptr;
  FTemporaryStore = nullptr;
  delete FJobs;
  FJobs = nullptr;
  delete FDatabases;
  FDatabases = nullptr;
  FConfigDatabase = nullptr;
  FCacheDatabase = nullptr;
  delete FRoles;
  FRoles = nullptr;
  delete FUsers;
  FUsers = nullptr;
  FAdminUser = nullptr;
  delete FAuthorizations;
  FAuthorizations = nullptr;
  delete FMigrators;
  FMigrators = nullptr;
  // Filters and generators give their module uses back before the modules go.
  delete FWordGenerators;
  FWordGenerators = nullptr;
  FDefaultWordGenerator = nullptr;
  delete FTextFilters;
  FTextFilters = nullptr;
  delete FModules;
  FModules = nullptr;
  delete FCollations;
  delete FDataTypes;
}

void TZQBConfig::CreateDefaultWordGenerator() {
  auto generator = std::unique_ptr<TZQBWordGenerator>(
      static_cast<TZQBWordGenerator*>(FWordGenerators->GetNewObject()));
  generator->SetName(u"Default");
  generator->SetDescription(u"Default Word Generator");
  generator->SetSystemObject(true);
  FWordGenerators->Add(generator.get());
  FDefaultWordGenerator = generator.release();
}

void TZQBConfig::CreateSystemUser() {
  auto user = std::unique_ptr<TZQBUser>(static_cast<TZQBUser*>(FUsers->GetNewObject()));
  user->SetName(u"System");
  user->SetDescription(u"System User");
  user->SetSystemObject(true);
  user->SetLockSlot(GetNewUserLockSlot());
  FUsers->Add(user.get());
  FSystemUser = user.release();
}

void TZQBConfig::CreateAdministratorsRole() {
  auto role = std::unique_ptr<TZQBRole>(static_cast<TZQBRole*>(FRoles->GetNewObject()));
  role->SetName(u"Administrators");
  role->SetDescription(u"Administrators Role");
  role->SetSystemObject(true);
  FRoles->Add(role.get());
  FAdminRole = role.release();
}

void TZQBConfig::CreatePublicRole() {
  auto role = std::unique_ptr<TZQBRole>(static_cast<TZQBRole*>(FRoles->GetNewObject()));
  role->SetName(u"Public");
  role->SetDescription(u"Public Role");
  role->SetSystemObject(true);
  FRoles->Add(role.get());
  FPublicRole = role.release();
}

void TZQBConfig::CreateAdministratorUser(const std::u16string& Password) {
  // Not a system object: it is stored, and can be changed or dropped.
  auto user = std::unique_ptr<TZQBUser>(static_cast<TZQBUser*>(FUsers->GetNewObject()));
  user->SetName(u"Administrator");
  user->SetDescription(u"Administrator User");
  // Hashed when first needed: a stored configuration loaded next replaces it.
  if (!Password.empty()) user->SetPendingPassword(Password);
  user->SetLockSlot(GetNewUserLockSlot());
  FUsers->Add(user.get());
  FAdminUser = user.release();
  FAdminUser->GrantRole(FSystemUser, FAdminRole);
}

void TZQBConfig::CreateConfigurationDatabase() {
  auto database = std::unique_ptr<TZQBDatabaseContainer>(
      static_cast<TZQBDatabaseContainer*>(FDatabases->GetNewObject(FSystemUser)));
  database->SetName(u"Configuration");
  database->SetDescription(u"Configuration Database");
  database->SetSystemObject(true);
  database->SetReadOnly(true);
  database->SetSessionIsolation(true);
  FDatabases->Add(database.get());
  FConfigDatabase = database.release();
  FConfigDatabase->GrantDefaultPrivileges();
  FConfigDatabase->GrantPrivilege(FSystemUser, FPublicRole, ZQBPrivilegeSelect);
}

void TZQBConfig::CreateCacheDatabase() {
  auto database = std::unique_ptr<TZQBDatabaseContainer>(
      static_cast<TZQBDatabaseContainer*>(FDatabases->GetNewObject(FSystemUser)));
  database->SetName(u"__Cursor__Cache");
  database->SetDescription(u"Cached Cursors Database");
  database->SetSystemObject(true);
  database->SetSessionIsolation(true);
  FDatabases->Add(database.get());
  FCacheDatabase = database.release();
  FCacheDatabase->GrantDefaultPrivileges();
  FCacheDatabase->GrantAllPrivileges(FSystemUser, FPublicRole);
}

TZQBUser* TZQBConfig::AdminUser() const {
  // The pointer is kept only while the user is a member (it may be dropped).
  for (int32_t i = 0; FAdminUser && FUsers && i < FUsers->Count(); ++i)
    if (FUsers->Object(i) == FAdminUser) return FAdminUser;
  return nullptr;
}

void TZQBConfig::DoBeginReadCatalog(TZQBDatabaseContainer* Database) {
  if (OnBeginReadCatalog) OnBeginReadCatalog(Database);
}

void TZQBConfig::DoEndReadCatalog(TZQBDatabaseContainer* Database) {
  if (OnEndReadCatalog) OnEndReadCatalog(Database);
}

void TZQBConfig::DoBeginUpdateCatalog(TZQBDatabaseContainer* Database) {
  if (OnBeginUpdateCatalog) OnBeginUpdateCatalog(Database);
}

void TZQBConfig::DoCancelUpdateCatalog(TZQBDatabaseContainer* Database) {
  if (OnCancelUpdateCatalog) OnCancelUpdateCatalog(Database);
}

void TZQBConfig::DoEndUpdateCatalog(TZQBDatabaseContainer* Database) {
  if (OnEndUpdateCatalog) OnEndUpdateCatalog(Database);
}

std::u16string TZQBConfig::DoGetInformationCollationName(int32_t Collation) {
  return OnGetInformationCollationName ? OnGetInformationCollationName(Collation)
                                       : std::u16string();
}

void TZQBConfig::CreateTemporaryStore() {
  // Temporary before it joins its collection, so that it and its privileges
  // take local IDs and never mark the configuration modified.
  auto store = std::unique_ptr<TZQBStore>(
      static_cast<TZQBStore*>(FStores->GetNewObject(FSystemUser)));
  store->SetName(u"__Temp_Files");
  store->SetDescription(u"Temporary Files Store");
  store->SetSystemObject(true);
  store->SetTemporary(true);
  FStores->Add(store.get());
  FTemporaryStore = store.release();
  FTemporaryStore->GrantDefaultPrivileges();
}

void TZQBConfig::SetVersion(int64_t Value) {
  if (Value == FVersion) return;
  FVersion = Value;
  FModified = true;
}

void TZQBConfig::DoObjectRemoved(TZQBConfigObject* ConfigObject) {
  if (OnObjectRemoved) OnObjectRemoved(ConfigObject);
}

void TZQBConfig::DoWarning(TZQBConfigObject* ConfigObject, const std::u16string& Message) {
  if (OnWarning) OnWarning(ConfigObject, Message);
}

void TZQBConfig::DoModuleLoad(TZQBModule* Module) {
  if (OnModuleLoad) OnModuleLoad(Module);
}

void TZQBConfig::DoModuleLoadError(TZQBModule* Module, const std::exception& LoadException) {
  if (OnModuleLoadError) OnModuleLoadError(Module, LoadException);
}

void TZQBConfig::DoModuleCallback(TZQBModule* Module, int32_t ID, uintptr_t Data,
                                  int32_t& DataSize) {
  if (OnModuleCallback) OnModuleCallback(Module, ID, Data, DataSize);
}

void TZQBConfig::DoModuleUnload(TZQBModule* Module) {
  if (OnModuleUnload) OnModuleUnload(Module);
}

int32_t TZQBConfig::GetNewModuleLockSlot() {
  TZQBBitmap slots;
  slots.SetBitCount(ZQBModuleLockSlots);
  for (int32_t i = 0; FModules && i < FModules->Count(); ++i) {
    const int32_t slot = FModules->GetModule(i)->LockSlot();
    if (slot > 0) slots.SetBit(slot);
  }
  int32_t result = 0;
  return slots.NextBitClear(result) ? result : 0;
}

void TZQBConfig::UnloadAllModules() {
  for (int32_t i = 0; FModules && i < FModules->Count(); ++i)
    FModules->GetModule(i)->FreeLibraryInstance(true);
}

bool TZQBConfig::IDInUse(int32_t ID) const {
  if (ID == this->ID()) return true;
  if (CollectionHoldsID(FUsers, ID) || CollectionHoldsID(FRoles, ID) ||
      CollectionHoldsID(FJobs, ID) || CollectionHoldsID(FMigrators, ID))
    return true;
  if (CollectionHoldsID(FTextFilters, ID) || CollectionHoldsID(FWordGenerators, ID)) return true;
  for (int32_t i = 0; FUsers && i < FUsers->Count(); ++i)
    if (CollectionHoldsID(FUsers->GetUser(i)->UserRoles(), ID)) return true;
  bool held = false;
  auto visit = [&held, ID](int32_t MemberID) { held = held || MemberID == ID; };
  ForEachStoredPrivileged(FStores, visit);
  ForEachStoredPrivileged(FDatabases, visit);
  return held;
}

int32_t TZQBConfig::GetNextID() {
  FModified = true;
  // Once the numbers have started again from 1, IDs still held are skipped,
  // so that a reloaded body never mixes two objects up by ID.
  for (int32_t tries = 0; tries < ZQBMaxInteger; ++tries) {
    if (FLastID >= ZQBMaxInteger) {
      FLastID = 1;
      FIDsWrapped = true;
    } else {
      ++FLastID;
    }
    if (!FIDsWrapped || !IDInUse(FLastID)) break;
  }
  return FLastID;
}

int32_t TZQBConfig::MaxIDInUse() const {
  int32_t result = ID();
  auto scan = [&result](const TZQBConfigObjects* Objects) {
    for (int32_t i = 0; Objects && i < Objects->Count(); ++i)
      if (Objects->Object(i) && Objects->Object(i)->ID() > result) result = Objects->Object(i)->ID();
  };
  scan(FUsers);
  scan(FRoles);
  scan(FJobs);
  scan(FMigrators);
  scan(FTextFilters);
  scan(FWordGenerators);
  for (int32_t i = 0; FUsers && i < FUsers->Count(); ++i) scan(FUsers->GetUser(i)->UserRoles());
  auto visit = [&result](int32_t MemberID) {
    if (MemberID > result) result = MemberID;
  };
  ForEachStoredPrivileged(FStores, visit);
  ForEachStoredPrivileged(FDatabases, visit);
  return result;
}

int32_t TZQBConfig::GetNewUserLockSlot() { return LowestFreeLockSlot(FUsers, &TZQBUser::LockSlot); }

int32_t TZQBConfig::GetNewJobLockSlot() { return LowestFreeLockSlot(FJobs, &TZQBJob::LockSlot); }

int32_t TZQBConfig::GetNewStoreLockSlot() {
  return LowestFreeLockSlot(FStores, &TZQBStore::LockSlot);
}

bool TZQBConfig::IsAdministrator(TZQBUser* EffectiveUser) {
  if (!EffectiveUser) return false;
  return EffectiveUser == FSystemUser || EffectiveUser->HasBeenGrantedRole(FAdminRole);
}

void TZQBConfig::RefreshAuthorizations() {
  NewAuthorizationEpoch();
  if (!FAuthorizations) return;
  FAuthorizations->Clear();
  for (int32_t i = 0; FUsers && i < FUsers->Count(); ++i) FAuthorizations->Add(FUsers->Object(i));
  for (int32_t i = 0; FRoles && i < FRoles->Count(); ++i) FAuthorizations->Add(FRoles->Object(i));
}

int32_t TZQBConfig::GetMemorySize() const {
  return TZQBLockableConfigObject::GetMemorySize() + StringByteSize(FPath) +
         FUsers->GetMemorySize() + FRoles->GetMemorySize() + FDataTypes->GetMemorySize() +
         FCollations->GetMemorySize() + FModules->GetMemorySize() +
         FTextFilters->GetMemorySize() + FWordGenerators->GetMemorySize() +
         FAuthorizations->GetMemorySize() + FDatabases->GetMemorySize() + FJobs->GetMemorySize() +
         FStores->GetMemorySize() +
         FMigrators->GetMemorySize();
}

int32_t TZQBConfig::GetMemoryCount() const {
  return TZQBLockableConfigObject::GetMemoryCount() + FUsers->GetMemoryCount() +
         FRoles->GetMemoryCount() + FDataTypes->GetMemoryCount() + FCollations->GetMemoryCount() +
         FModules->GetMemoryCount() + FTextFilters->GetMemoryCount() +
         FWordGenerators->GetMemoryCount() + FAuthorizations->GetMemoryCount() +
         FDatabases->GetMemoryCount() + FJobs->GetMemoryCount() + FMigrators->GetMemoryCount() +
         FStores->GetMemoryCount();
}

void TZQBConfig::Reset() {
  TZQBLockableConfigObject::Reset();
  FTextFilters->Reset();
  FWordGenerators->Reset();
  FUsers->Reset();
  FRoles->Reset();
  FDatabases->Reset();
  FJobs->Reset();
  FMigrators->Reset();
  FStores->Reset();
  FModules->Reset();
}

void TZQBConfig::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBLockableConfigObject::Assign(FromObject, CopyReferences);
  if (auto* from = dynamic_cast<TZQBConfig*>(FromObject)) {
    FVersion = from->FVersion;
    FLastID = from->FLastID;
  }
}

void TZQBConfig::Validate() {
  TZQBLockableConfigObject::Validate();
  FUsers->Validate();
  FRoles->Validate();
  FDatabases->Validate();
  FJobs->Validate();
  FStores->Validate();
  FModules->Validate();
}

void TZQBConfig::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  // Every collection and member writes the current form, so the body says
  // so: a body that carried a loaded older version (or none) over the
  // current form would be read back through the wrong version gates.
  FVersion = ZQBCurrentConfigVersion;
  Stream.WriteCurrency(FVersion);
  Stream.WriteInteger(FLastID);
  FTextFilters->Save(Stream, CRCOnly);
  FWordGenerators->Save(Stream, CRCOnly);
  FMigrators->Save(Stream, CRCOnly);
  FUsers->Save(Stream, CRCOnly);
  FRoles->Save(Stream, CRCOnly);
  FDatabases->Save(Stream, CRCOnly);
  FJobs->Save(Stream, CRCOnly);
  FStores->Save(Stream, CRCOnly);
  FModules->Save(Stream, CRCOnly);
  FModified = false;
}

void TZQBConfig::Load(TZQBMemoryStream& Stream) {
  if (!FCheckingBody) {
    // A newer body is refused before anything else is read, as it always
    // was (its version is kept); any other body is checked as a whole.
    const int32_t start = Stream.Position();
    const int64_t version = Stream.ReadCurrency();
    Stream.Position(start);
    if (version > ZQBCurrentConfigVersion) {
      FVersion = version;
      CheckVersion(FVersion);
    }
    CheckBody(Stream);
  }
  FVersion = Stream.ReadCurrency();
  CheckVersion(FVersion);
  FLastID = Stream.ReadInteger();
  FTextFilters->Load(Stream);
  FWordGenerators->Load(Stream);
  if (FVersion > MigratorsAfterVersion) FMigrators->Load(Stream);
  FUsers->Load(Stream);
  FRoles->Load(Stream);
  FDatabases->Load(Stream);
  FJobs->Load(Stream);
  if (FVersion >= StoresVersion) FStores->Load(Stream);
  if (FVersion >= ModulesVersion) FModules->Load(Stream);
  FIDsWrapped = MaxIDInUse() > FLastID;
  FModified = false;
}

void TZQBConfig::CheckBody(TZQBMemoryStream& Stream) {
  // Reads never fail at the end of a stream: they give zeros. The body is
  // read with zero bytes behind it, so a record that runs past the body's
  // end moves the position beyond it, where it can be seen. The scratch
  // configuration's collections read their records into one probe member
  // each (TZQBConfigObjects::Load), so the check builds no lists.
  constexpr int32_t guard = 64;
  const int32_t start = Stream.Position();
  const int32_t end = Stream.Size();
  const int32_t size = std::max(end - start, 0);
  TZQBConfig scratch;
  scratch.FCheckingBody = true;
  scratch.SetCharacterSet(FCharacterSet);
  scratch.SetFixModuleLockSlot(FFixModuleLockSlot);
  if (!Stream.OwnsMemory()) {
    // A stream over memory it does not own cannot grow: a copy is checked.
    TZQBMemoryStream copy(Stream.CharacterSet());
    copy.SetSize(int64_t(size) + guard);
    if (size > 0) std::memcpy(copy.Memory(), Stream.Memory() + start, size_t(size));
    std::memset(copy.Memory() + size, 0, size_t(guard));
    copy.Position(0);
    scratch.Load(copy);
    if (copy.Position() > size)
      MetadataError(u"The configuration body ends inside a stored record", 0, 0);
    return;
  }
  // In place: the guard goes behind the body for the check and the stream
  // has its size and position back afterwards, also when the check fails.
  struct TRestore {
    TZQBMemoryStream& Stream;
    int32_t End;
    int32_t Start;
    ~TRestore() {
      Stream.SetSize(End);
      Stream.Position(Start);
    }
  } restore{Stream, end, start};
  Stream.SetSize(int64_t(end) + guard);
  std::memset(Stream.Memory() + end, 0, size_t(guard));
  Stream.Position(start);
  scratch.Load(Stream);
  if (Stream.Position() > end)
    MetadataError(u"The configuration body ends inside a stored record", 0, 0);
}

int32_t TZQBConfig::GetLockSpaceOffset(TZQBLockType LockType) const {
  return ZQBLockMap::ConfigSpace.Offset(LockType);
}

int32_t TZQBConfig::GetLockSpaceRange(TZQBLockType LockType) const {
  return ZQBLockMap::ConfigSpace.Range(LockType);
}

int32_t TZQBConfig::GetLockIndex(TZQBLockType LockType) const {
  return ZQBLockMap::ConfigSpace.Index(LockType);
}
