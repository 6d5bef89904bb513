// Database entries of a configuration (see zqbdatabases.h).
#include "engine/catalog/zqbdatabases.h"

#include <vector>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbcatalogviews.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/services/zqblockmgr.h"
#include "engine/values/zqbdatatype.h"
#include "engine/catalog/zqbsqltext.h"

namespace {


// Implements the entry for one database, the list of such entries and the column layouts of two
// system tables. While a catalogue is attached, an entry repeats its lock and transaction calls on
// the catalogue's Default schema, entry first on the way in and last on the way out. Renames and
// drops run between begin and end calls on the configuration, and the owner and grants kept by the
// base class follow only once the catalogue has changed. The list treats all its entries as one
// step, so it calls the unbracketed catalogue methods of the entries instead of their overrides,
// which would open each update a second time.
bool IsSharedOrExclusive(TZQBLockType LockType) {
  return LockType == ltShared || LockType == ltExclusive;
}

bool IsReadOrWrite(TZQBLockType LockType) { return LockType == ltRead || LockType == ltWrite; }

// The Default schema's collections a rename, drop or dependency search walks,
// in this order.
template <typename TVisit>
void ForEachSchemaCollection(TZQBSchema* Schema, TVisit Visit) {
  // The casts to the common base let one visitor serve all four collection types. The visitors
  // passed in here test their argument for null, so a collection the schema does not have is
  // passed over.
  Visit(static_cast<TZQBConfigObject*>(Schema->Tables()));
  Visit(static_cast<TZQBConfigObject*>(Schema->Views()));
  Visit(static_cast<TZQBConfigObject*>(Schema->Procedures()));
  Visit(static_cast<TZQBConfigObject*>(Schema->Functions()));
}

}  // namespace

// ---- TZQBDatabaseContainer ------------------------------------------------------------

TZQBDatabaseContainer::TZQBDatabaseContainer(TZQBConfig* OwnerConfig)
    : TZQBPrivilegedConfigObject(OwnerConfig) {}

TZQBDatabaseContainer::TZQBDatabaseContainer(TZQBConfig* OwnerConfig, TZQBUser* OwnerUser)
    : TZQBPrivilegedConfigObject(OwnerConfig, OwnerUser),
      FDefaultCollation(0),
      FMaxSessionCount(ZQBDefaultMaxSessionCount) {}

void TZQBDatabaseContainer::SetPath(const std::u16string& Value) {
  // Setting the value already held returns early and leaves the modified mark alone; the other
  // setters follow the same pattern. The comparison is exact, so a path that differs only in
  // letter case counts as a change.
  if (Value == FPath) return;
  FPath = Value;
  SetModified(true);
}

void TZQBDatabaseContainer::SetInMemory(bool Value) {
  if (Value == FInMemory) return;
  FInMemory = Value;
  SetModified(true);
}

void TZQBDatabaseContainer::SetEncryptedCatalog(bool Value) {
  if (Value == FEncryptedCatalog) return;
  FEncryptedCatalog = Value;
  SetModified(true);
}

void TZQBDatabaseContainer::SetDefaultCollation(int32_t Value) {
  if (Value == FDefaultCollation) return;
  FDefaultCollation = Value;
  SetModified(true);
}

void TZQBDatabaseContainer::SetMaxSessionCount(int32_t Value) {
  if (Value == FMaxSessionCount) return;
  FMaxSessionCount = Value;
  SetModified(true);
}

void TZQBDatabaseContainer::CatalogNotReadError() const {
  TZQBConfigObject::MetadataError(u"The catalog was not read properly", 0, 0);
}

void TZQBDatabaseContainer::CollectDependency(TZQBConfigObject* ReferencedObject) {
  TZQBPrivilegedConfigObject::CollectDependency(ReferencedObject);
  TZQBConfig* config = Config();
  // The begin call stands outside the try block: if it throws, no read was begun and no end call
  // is made. Once it has succeeded, both the normal path and the catch block end the read exactly
  // once.
  if (config) config->DoBeginReadCatalog(this);
  try {
    const bool attached = FCatalog && FCatalog->DefaultSchema();
    // A built-in entry's catalogue belongs to its sessions and holds no
    // stored objects; it is searched only while one is attached.
    if (!attached && !SystemObject()) CatalogNotReadError();
    if (attached)
      ForEachSchemaCollection(FCatalog->DefaultSchema(), [ReferencedObject](TZQBConfigObject* c) {
        if (c) c->CollectDependency(ReferencedObject);
      });
  } catch (...) {
    if (config) config->DoEndReadCatalog(this);
    throw;
  }
  if (config) config->DoEndReadCatalog(this);
}

void TZQBDatabaseContainer::CatalogReferenceRenamed(TZQBConfigObject* ReferencedObject,
                                                    const std::u16string& NewName) {
  // The test comes before the first collection is touched, so a missing catalogue raises the error
  // with nothing changed. An error further on can leave some collections changed and others not;
  // this method undoes nothing, so the caller must hold an open update that it can cancel.
  if (!FCatalog || !FCatalog->DefaultSchema()) CatalogNotReadError();
  ForEachSchemaCollection(FCatalog->DefaultSchema(),
                          [ReferencedObject, &NewName](TZQBConfigObject* c) {
                            if (c) c->ReferenceRenamed(ReferencedObject, NewName);
                          });
}

void TZQBDatabaseContainer::CatalogReferenceDropped(TZQBConfigObject* ReferencedObject) {
  // The same precondition as for a rename: a catalogue with a Default schema must be attached, and
  // the caller brackets the update. There is no exception for built-in entries here, so a caller
  // has to leave out those without a catalogue.
  if (!FCatalog || !FCatalog->DefaultSchema()) CatalogNotReadError();
  ForEachSchemaCollection(FCatalog->DefaultSchema(), [ReferencedObject](TZQBConfigObject* c) {
    if (c) c->ReferenceDropped(ReferencedObject);
  });
}

void TZQBDatabaseContainer::ReferenceRenamed(TZQBConfigObject* ReferencedObject,
                                             const std::u16string& NewName) {
  // The catalogue first: when it cannot change, the entry keeps its own
  // owner and grants as well and the error reaches the caller.
  TZQBConfig* config = Config();
  if (config) config->DoBeginUpdateCatalog(this);
  try {
    // This calls the catalogue part only. An error cancels the update and is raised again before
    // the base class call at the end is reached.
    CatalogReferenceRenamed(ReferencedObject, NewName);
  } catch (...) {
    if (config) config->DoCancelUpdateCatalog(this);
    throw;
  }
  if (config) config->DoEndUpdateCatalog(this);
  TZQBPrivilegedConfigObject::ReferenceRenamed(ReferencedObject, NewName);
}

void TZQBDatabaseContainer::ReferenceDropped(TZQBConfigObject* ReferencedObject) {
  TZQBConfig* config = Config();
  // The order matches that of a rename: the catalogue is changed and its update closed before the
  // base class drops its own references. If any earlier step throws, the entry still holds the
  // owner and grants it had.
  if (config) config->DoBeginUpdateCatalog(this);
  try {
    CatalogReferenceDropped(ReferencedObject);
  } catch (...) {
    if (config) config->DoCancelUpdateCatalog(this);
    throw;
  }
  if (config) config->DoEndUpdateCatalog(this);
  TZQBPrivilegedConfigObject::ReferenceDropped(ReferencedObject);
}

int32_t TZQBDatabaseContainer::GetMemorySize() const {
  // An attached catalogue is counted in full although the entry does not own it, so the result
  // grows and shrinks as the catalogue is set and cleared.
  return TZQBPrivilegedConfigObject::GetMemorySize() + StringByteSize(FPath) +
         (FCatalog ? FCatalog->GetMemorySize() : 0);
}

int32_t TZQBDatabaseContainer::GetMemoryCount() const {
  return TZQBPrivilegedConfigObject::GetMemoryCount() + (FCatalog ? FCatalog->GetMemoryCount() : 0);
}

void TZQBDatabaseContainer::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBPrivilegedConfigObject::Assign(FromObject, CopyReferences);
  // An object of another type, or null, gives a null pointer from the cast, and then only the base
  // class part has been assigned.
  auto* from = dynamic_cast<TZQBDatabaseContainer*>(FromObject);
  if (!from) return;
  // The fields are copied directly, without the setters and their modified mark. The attached
  // catalogue is left out because the entry does not own it; the target keeps whatever catalogue
  // it has, and its session isolation setting too.
  FPath = from->FPath;
  FInMemory = from->FInMemory;
  FEncryptedCatalog = from->FEncryptedCatalog;
  FMaxSessionCount = from->FMaxSessionCount;
  FDefaultCollation = from->FDefaultCollation;
}

void TZQBDatabaseContainer::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  TZQBPrivilegedConfigObject::Save(Stream, CRCOnly);
  // The order of these writes is the record format, and Load must read the same items in the same
  // order. The checksum flag only reaches the base class; the items here are written in both
  // forms.
  Stream.WriteString(FPath);
  Stream.WriteBoolean(FInMemory);
  Stream.WriteBoolean(FEncryptedCatalog);
  Stream.WriteInteger(FMaxSessionCount);
  Stream.WriteInteger(FDefaultCollation);
}

void TZQBDatabaseContainer::Load(TZQBMemoryStream& Stream) {
  TZQBPrivilegedConfigObject::Load(Stream);
  // The version decides which items the record holds, so it is fetched before the first optional
  // item is read.
  const int64_t version = GetConfigVersion();
  FPath.clear();
  Stream.ReadString(FPath);
  FInMemory = Stream.ReadBoolean();
  // Reading an item that an older record does not hold would shift every later read. With version
  // 10600 the flag is skipped and the next item read is the session count; from 10601 on the flag
  // is read first. A skipped item leaves the member at its current value.
  if (version > ZQBEncryptedCatalogAfterVersion) FEncryptedCatalog = Stream.ReadBoolean();
  FMaxSessionCount = Stream.ReadInteger();
  // This test includes its boundary, unlike the one for the encryption flag: a record of exactly
  // 20400 already holds the collation.
  if (version >= ZQBDefaultCollationVersion) FDefaultCollation = Stream.ReadInteger();
}

std::u16string TZQBDatabaseContainer::GetCreateSQL(bool, bool, bool Restricted) {
  std::u16string sql = u"CREATE DATABASE " + Quoted(Name());
  // Each clause goes on a line of its own, with the break placed in front, so the statement does
  // not end in an empty line. With Restricted set, the PATH clause is still written but holds an
  // empty literal, which keeps the folder out of the text.
  auto line = [&sql](const std::u16string& Line) { sql += u"\r\n" + Line; };
  if (FInMemory)
    line(u"IN MEMORY");
  else
    line(u"PATH " + Literal(Restricted ? std::u16string() : FPath));
  line(FEncryptedCatalog ? u"ENCRYPTED CATALOG" : u"UNENCRYPTED CATALOG");
  if (!Description().empty()) line(u"DESCRIPTION " + Literal(TrimSQL(Description())));
  if (!Attributes().empty()) line(u"ATTRIBUTES " + Literal(TrimSQL(Attributes())));
  return sql;
}

std::u16string TZQBDatabaseContainer::GetDropSQL(bool, bool) {
  return u"DROP DATABASE " + Quoted(Name());
}

int32_t TZQBDatabaseContainer::GetLockSpaceOffset(TZQBLockType LockType) const {
  // This method, GetLockSpaceRange and GetLockIndex sort the lock types into the same three
  // groups, and a new lock type has to be added to all of them. A type in none of the groups gets
  // offset 0, range 0 and index -1.
  if (IsSharedOrExclusive(LockType)) return ZQBLockMap::DatabaseOffset;
  if (LockType == ltTransaction) return ZQBLockMap::DatabaseTransactionOffset;
  if (IsReadOrWrite(LockType)) return ZQBLockMap::DatabaseReadWriteOffset;
  return 0;
}

int32_t TZQBDatabaseContainer::GetLockSpaceRange(TZQBLockType LockType) const {
  if (IsSharedOrExclusive(LockType)) return ZQBLockMap::RegionRange;
  if (LockType == ltTransaction) return ZQBLockMap::DatabaseTransactionRange;
  if (IsReadOrWrite(LockType)) return ZQBLockMap::DatabaseReadWriteRange;
  return 0;
}

int32_t TZQBDatabaseContainer::GetLockIndex(TZQBLockType LockType) const {
  if (IsSharedOrExclusive(LockType)) return ZQBLockMap::DatabaseIndex;
  if (LockType == ltTransaction) return ZQBLockMap::DatabaseTransactionIndex;
  if (IsReadOrWrite(LockType)) return ZQBLockMap::DatabaseReadWriteIndex;
  return -1;
}

// The lock state and transaction marks travel to the Default schema while
// the catalogue is attached; without one only the entry carries them.
void TZQBDatabaseContainer::Lock(TZQBLockType LockType) {
  // The entry is locked before the schema, so a failure here leaves the schema untouched.
  TZQBPrivilegedConfigObject::Lock(LockType);
  if (FCatalog && FCatalog->DefaultSchema()) {
    try {
      FCatalog->DefaultSchema()->Lock(LockType);
    } catch (...) {
      // The schema refused the lock, so the one just taken on the entry is given back. The caller
      // sees the error with neither of them locked by this call.
      TZQBPrivilegedConfigObject::Unlock(LockType);
      throw;
    }
  }
}

void TZQBDatabaseContainer::Unlock(TZQBLockType LockType) {
  // Release runs in the reverse order of Lock. Whether a catalogue is attached is tested anew in
  // each call, so the same catalogue must stay attached from Lock to Unlock, or the schema's locks
  // and unlocks no longer pair up.
  if (FCatalog && FCatalog->DefaultSchema()) FCatalog->DefaultSchema()->Unlock(LockType);
  TZQBPrivilegedConfigObject::Unlock(LockType);
}

void TZQBDatabaseContainer::IncTransactionLockCount() {
  // The count is raised on the entry and then on the schema, and DecTransactionLockCount lowers it
  // in reverse order. As with locks, the two calls pair up only if the catalogue stays the same
  // between them.
  TZQBPrivilegedConfigObject::IncTransactionLockCount();
  if (FCatalog && FCatalog->DefaultSchema()) FCatalog->DefaultSchema()->IncTransactionLockCount();
}

void TZQBDatabaseContainer::DecTransactionLockCount() {
  if (FCatalog && FCatalog->DefaultSchema()) FCatalog->DefaultSchema()->DecTransactionLockCount();
  TZQBPrivilegedConfigObject::DecTransactionLockCount();
}

void TZQBDatabaseContainer::StartTransaction() {
  // The entry is marked before the schema, and EndTransaction clears the schema first, so the
  // entry's transaction encloses that of the schema.
  TZQBPrivilegedConfigObject::StartTransaction();
  if (FCatalog && FCatalog->DefaultSchema()) FCatalog->DefaultSchema()->StartTransaction();
}

void TZQBDatabaseContainer::EndTransaction() {
  if (FCatalog && FCatalog->DefaultSchema()) FCatalog->DefaultSchema()->EndTransaction();
  TZQBPrivilegedConfigObject::EndTransaction();
}

void TZQBDatabaseContainer::GrantAllPrivileges(TZQBUser* EffectiveUser,
                                               TZQBAuthorization* GrantTo) {
  // A privilege that applies to databases has to be listed here to be part of a full grant. The
  // restricted grant below gives select alone.
  for (int32_t number : {ZQBPrivilegeSelect, ZQBPrivilegeCreate, ZQBPrivilegeAlter,
                         ZQBPrivilegeDrop, ZQBPrivilegeMaintain, ZQBPrivilegeBackup,
                         ZQBPrivilegeRestore})
    GrantPrivilege(EffectiveUser, GrantTo, number);
}

void TZQBDatabaseContainer::GrantRestrictedPrivileges(TZQBUser* EffectiveUser,
                                                      TZQBAuthorization* GrantTo) {
  GrantPrivilege(EffectiveUser, GrantTo, ZQBPrivilegeSelect);
}

// ---- TZQBDatabaseContainers -------------------------------------------------------------

void TZQBDatabaseContainers::UpdateCatalogs(
    const std::function<void(TZQBDatabaseContainer*)>& Change) {
  TZQBConfig* config = Config();
  std::vector<TZQBDatabaseContainer*> opened;
  // Cancels in the reverse order of opening. The list holds exactly the entries whose begin call
  // returned, so an entry whose begin call threw is not cancelled.
  auto cancelAll = [config, &opened]() {
    for (auto it = opened.rbegin(); it != opened.rend(); ++it)
      if (config) config->DoCancelUpdateCatalog(*it);
  };
  try {
    // Every catalogue is opened before any changes, so that one that cannot
    // be read stops the change before anything has been written.
    std::vector<TZQBDatabaseContainer*> toChange;
    for (int32_t i = 0; i < Count(); ++i) {
      TZQBDatabaseContainer* entry = GetDatabase(i);
      if (!entry) continue;
      if (config) config->DoBeginUpdateCatalog(entry);
      // The entry is recorded before its catalogue is examined. If the third of three entries
      // turns out to have no catalogue, its update is already in the list and the cancel order is
      // third, second, first.
      opened.push_back(entry);
      if (entry->Catalog() && entry->Catalog()->DefaultSchema()) {
        toChange.push_back(entry);
      } else if (!entry->SystemObject()) {
        // A built-in entry's catalogue belongs to its sessions and holds no
        // stored objects; it takes part only while one is attached.
        entry->CatalogNotReadError();
      }
    }
    // Only entries with an attached catalogue are changed, but every opened entry is closed
    // afterwards, built-in ones without a catalogue included.
    for (TZQBDatabaseContainer* entry : toChange) Change(entry);
  } catch (...) {
    cancelAll();
    throw;
  }
  for (TZQBDatabaseContainer* entry : opened)
    if (config) config->DoEndUpdateCatalog(entry);
}

void TZQBDatabaseContainers::ReferenceRenamed(TZQBConfigObject* ReferencedObject,
                                              const std::u16string& NewName) {
  UpdateCatalogs([ReferencedObject, &NewName](TZQBDatabaseContainer* Entry) {
    Entry->CatalogReferenceRenamed(ReferencedObject, NewName);
  });
  // The qualified call picks the base class version on purpose. The entry's own override would
  // open and change its catalogue again, although that work has just been completed above.
  for (int32_t i = 0; i < Count(); ++i)
    if (GetDatabase(i))
      GetDatabase(i)->TZQBPrivilegedConfigObject::ReferenceRenamed(ReferencedObject, NewName);
}

void TZQBDatabaseContainers::ReferenceDropped(TZQBConfigObject* ReferencedObject) {
  UpdateCatalogs([ReferencedObject](TZQBDatabaseContainer* Entry) {
    Entry->CatalogReferenceDropped(ReferencedObject);
  });
  for (int32_t i = 0; i < Count(); ++i)
    if (GetDatabase(i)) GetDatabase(i)->TZQBPrivilegedConfigObject::ReferenceDropped(ReferencedObject);
}

// ---- System tables ------------------------------------------------------------------------

void TZQBDatabaseContainers::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  // This declares the columns and the index only; no rows are filled in here.
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"Name")
      .Clob(u"Description")
      .Clob(u"Attributes")
      .VarChar(u"Path", 255)
      .Boolean(u"InMemory")
      .Boolean(u"EncryptedCatalog")
      .VarChar(u"DefaultCollation")
      .VarChar(u"CatalogCharacterSet", 30)
      .Decimal(u"CatalogVersion", 2)
      .Clob(u"CreateSQL", true)
      .Clob(u"DropSQL", true)
      .Index(u"Name");
}

void TZQBDatabasePrivileges::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  // The two indexes serve lookups from either side: by database name, or by the user or role that
  // holds the grant.
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"Name")
      .VarChar(u"Privilege", 15)
      .VarChar(u"GrantedTo")
      .VarChar(u"GrantedBy")
      .Index(u"Name")
      .Index(u"GrantedTo");
}
