// Schemas of a database catalogue (see zqbcatalogschemas.h).
#include "engine/catalog/zqbcatalogschemas.h"

#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcatalogviews.h"
#include "engine/foundation/zqberror.h"

namespace {

// Builds a schema out of its collections and passes work on to them. The constructors create the
// collections and make the schema their parent, which is how a table list gets back to it to have
// the combined list of tables and views rebuilt. Copying, comparing, saving and loading handle the
// schema's own part first, then its tables, views, procedures and functions. Lock and transaction
// calls also reach the tables of FTransactionTables, schema first on the way in and tables first
// on the way out.
bool TouchesTransactionTables(TZQBLockType LockType) {
  return LockType == ltWrite || LockType == ltTransaction;
}

}  // namespace

// ---- Schema objects and difference ---------------------------------------------------------------

void TZQBSchemaObjects::SelectObjects() {
  FSchema->Tables()->AddToSelection(this);
  FSchema->ViewList()->AddToSelection(this);
  FSchema->Functions()->AddToSelection(this);
  FSchema->Procedures()->AddToSelection(this);
}

// Tries the casts in turn and asks the list of the matching kind for an object under the source's
// owner. The result is null for an object without privileges and for a kind not listed here, so a
// caller must be ready for that.
TZQBConfigObject* TZQBSchemaObjects::CreateObjectLike(TZQBConfigObject* SourceObject) {
  // The new object belongs to this schema's collection without being one of
  // its members, so that the references it copies by ID resolve here.
  auto* privileged = dynamic_cast<TZQBPrivilegedConfigObject*>(SourceObject);
  if (privileged == nullptr) return nullptr;
  TZQBUser* owner = privileged->GetOwner();
  if (dynamic_cast<TZQBBaseTable*>(SourceObject) != nullptr)
    return FSchema->Tables()->GetNewObject(owner);
  if (dynamic_cast<TZQBView*>(SourceObject) != nullptr)
    return FSchema->ViewList()->GetNewObject(owner);
  if (dynamic_cast<TZQBFunction*>(SourceObject) != nullptr)
    return FSchema->Functions()->GetNewObject(owner);
  if (dynamic_cast<TZQBProcedure*>(SourceObject) != nullptr)
    return FSchema->Procedures()->GetNewObject(owner);
  return nullptr;
}

// ---- Schema -------------------------------------------------------------------------------------

TZQBSchema::TZQBSchema(TZQBConfig* OwnerConfig, TZQBUser* OwnerUser, TZQBCatalog* OwnerCatalog)
    : TZQBPrivilegedCatalogObject(OwnerConfig, OwnerUser, OwnerCatalog) {
  CreateCollections();
}

TZQBSchema::TZQBSchema(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
    : TZQBPrivilegedCatalogObject(OwnerConfig, OwnerCatalog) {
  CreateCollections();
}

void TZQBSchema::CreateCollections() {
  TZQBConfig* config = Config();
  TZQBCatalog* catalog = Catalog();
  // A table list reaches its schema through this parent. Without it the list would skip the name
  // checks against its sibling lists, the room check and the refresh of the combined list.
  auto own = [this](TZQBConfigObject* Collection) { Collection->SetParent(this); };
  // Created ahead of FTables and FViews, as FRoutines is ahead of FProcedures and FFunctions.
  // Since the destructor runs in reverse, a combined list is still there while the lists it is
  // filled from are deleted.
  own(FVirtualTables = new TZQBVirtualTables(config, catalog));
  own(FTables = new TZQBBaseTables(config, catalog));
  own(FTemporaryTables = new TZQBTemporaryTables(config, catalog));
  own(FBatchTables = new TZQBReferencedTables(config, catalog));
  own(FTransactionTables = new TZQBReferencedTables(config, catalog));
  own(FViews = new TZQBViews(config, catalog));
  own(FTemporaryViews = new TZQBTemporaryViews(config, catalog));
  own(FRoutines = new TZQBRoutines(config, catalog));
  own(FProcedures = new TZQBProcedures(config, catalog));
  own(FFunctions = new TZQBFunctions(config, catalog));
  FSchemaObjects = new TZQBSchemaObjects(config, this);
  FSchemaDifference = new TZQBSchemaDifference(config);
}

TZQBSchema::~TZQBSchema() {
  // Reverse order of creation. The derived lists own nothing; each pointer
  // is cleared as its list goes, so a refresh run meanwhile sees no list.
  auto drop = [](auto*& List) {
    delete List;
    List = nullptr;
  };
  drop(FSchemaDifference);
  drop(FSchemaObjects);
  drop(FFunctions);
  drop(FProcedures);
  drop(FRoutines);
  drop(FTemporaryViews);
  drop(FViews);
  // The referenced lists go before FTemporaryTables and FTables, so they do not outlive the tables
  // of this schema that they point to.
  drop(FTransactionTables);
  drop(FBatchTables);
  drop(FTemporaryTables);
  drop(FTables);
  drop(FVirtualTables);
}

// The header only forward-declares TZQBViews and keeps FViews under its base type. The downcast
// holds because CreateCollections puts a TZQBViews in it.
TZQBViews* TZQBSchema::Views() const { return static_cast<TZQBViews*>(FViews); }

TZQBTemporaryViews* TZQBSchema::TemporaryViews() const {
  return static_cast<TZQBTemporaryViews*>(FTemporaryViews);
}

template <typename TAction>
void TZQBSchema::ForEachStored(TAction Action) const {
  Action(static_cast<TZQBConfigObjects*>(FTables));
  Action(static_cast<TZQBConfigObjects*>(FViews));
  Action(static_cast<TZQBConfigObjects*>(FProcedures));
  Action(static_cast<TZQBConfigObjects*>(FFunctions));
}

// Rebuilds the list from nothing on each call, which keeps tables ahead of views without any
// patching: with 3 tables and 2 views, the views stand at positions 3 and 4.
void TZQBSchema::RefreshVirtualTables() {
  // Called while the schema is built or torn down too: a list not there
  // (yet, or any more) adds nothing.
  if (FVirtualTables == nullptr) return;
  FVirtualTables->Clear();
  if (FTables != nullptr)
    for (int32_t i = 0; i < FTables->Count(); ++i) FVirtualTables->Add(FTables->Object(i));
  if (FViews != nullptr)
    for (int32_t i = 0; i < FViews->Count(); ++i) FVirtualTables->Add(FViews->Object(i));
}

// The combined list is where tables and views are counted together, so it is the one asked.
// TZQBBaseTables calls this before a member joins, while a refusal can still leave everything as
// it was.
void TZQBSchema::CheckVirtualTableRoom() const { FVirtualTables->CheckMaxCount(); }

// Functions precede procedures here, while ForEachStored visits procedures first, so a position in
// this list says nothing about the order in a stored record.
void TZQBSchema::RefreshRoutines() {
  // Called while the schema is built or torn down too (see above).
  if (FRoutines == nullptr) return;
  FRoutines->Clear();
  if (FFunctions != nullptr)
    for (int32_t i = 0; i < FFunctions->Count(); ++i) FRoutines->Add(FFunctions->Object(i));
  if (FProcedures != nullptr)
    for (int32_t i = 0; i < FProcedures->Count(); ++i) FRoutines->Add(FProcedures->Object(i));
}

// ---- Flags, references, memory ----

void TZQBSchema::SetSystemObject(bool Value) {
  TZQBPrivilegedCatalogObject::SetSystemObject(Value);
  ForEachStored([&](TZQBConfigObjects* List) { List->SetSystemObject(Value); });
}

void TZQBSchema::SetTemporary(bool Value) {
  TZQBPrivilegedCatalogObject::SetTemporary(Value);
  ForEachStored([&](TZQBConfigObjects* List) { List->SetTemporary(Value); });
}

void TZQBSchema::SetTemporaryForSession(bool Value) {
  TZQBPrivilegedCatalogObject::SetTemporaryForSession(Value);
  ForEachStored([&](TZQBConfigObjects* List) { List->SetTemporaryForSession(Value); });
}

void TZQBSchema::ResetReferences() {
  TZQBPrivilegedCatalogObject::ResetReferences();
  // The test covers a call made before the selection object exists or after the destructor has
  // dropped it.
  if (FSchemaObjects != nullptr) FSchemaObjects->Clear();
}

int32_t TZQBSchema::GetMemorySize() const {
  int32_t size = TZQBPrivilegedCatalogObject::GetMemorySize();
  for (const TZQBConfigObjects* list :
       {static_cast<TZQBConfigObjects*>(FTables), static_cast<TZQBConfigObjects*>(FTemporaryTables),
        static_cast<TZQBConfigObjects*>(FTemporaryViews),
        static_cast<TZQBConfigObjects*>(FBatchTables),
        static_cast<TZQBConfigObjects*>(FTransactionTables),
        static_cast<TZQBConfigObjects*>(FViews), static_cast<TZQBConfigObjects*>(FVirtualTables),
        static_cast<TZQBConfigObjects*>(FProcedures), static_cast<TZQBConfigObjects*>(FFunctions),
        static_cast<TZQBConfigObjects*>(FRoutines)})
    size += list->GetMemorySize();
  return size;
}

int32_t TZQBSchema::GetMemoryCount() const {
  int32_t count = TZQBPrivilegedCatalogObject::GetMemoryCount();
  for (const TZQBConfigObjects* list :
       {static_cast<TZQBConfigObjects*>(FTables), static_cast<TZQBConfigObjects*>(FTemporaryTables),
        static_cast<TZQBConfigObjects*>(FTemporaryViews), static_cast<TZQBConfigObjects*>(FViews),
        static_cast<TZQBConfigObjects*>(FVirtualTables),
        static_cast<TZQBConfigObjects*>(FProcedures), static_cast<TZQBConfigObjects*>(FFunctions),
        static_cast<TZQBConfigObjects*>(FRoutines)})
    count += list->GetMemoryCount();
  return count;
}

void TZQBSchema::Reset() {
  TZQBPrivilegedCatalogObject::Reset();
  FTables->Reset();
  FViews->Reset();
  FFunctions->Reset();
  FProcedures->Reset();
}

// ---- Copy, comparison, record ----

void TZQBSchema::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBPrivilegedCatalogObject::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TZQBSchema*>(FromObject);
  if (from == nullptr) return;
  FTables->Assign(from->FTables, CopyReferences);
  FViews->Assign(from->FViews, CopyReferences);
  FProcedures->Assign(from->FProcedures, CopyReferences);
  FFunctions->Assign(from->FFunctions, CopyReferences);
}

bool TZQBSchema::Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) {
  if (!TZQBPrivilegedCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* other = dynamic_cast<TZQBSchema*>(ObjectToCompare);
  if (other == nullptr) return true;
  return FTables->Compare(other->FTables, CompareID) &&
         FViews->Compare(other->FViews, CompareID) &&
         FProcedures->Compare(other->FProcedures, CompareID) &&
         FFunctions->Compare(other->FFunctions, CompareID);
}

void TZQBSchema::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  TZQBPrivilegedCatalogObject::Save(Stream, CRCOnly);
  ForEachStored([&](TZQBConfigObjects* List) { List->Save(Stream, CRCOnly); });
}

void TZQBSchema::Load(TZQBMemoryStream& Stream) {
  TZQBPrivilegedCatalogObject::Load(Stream);
  // Nothing here names the lists in the stream, so they must be read in the very order in which
  // Save wrote them.
  ForEachStored([&](TZQBConfigObjects* List) { List->Load(Stream); });
}

void TZQBSchema::Validate() {
  TZQBPrivilegedCatalogObject::Validate();
  ForEachStored([&](TZQBConfigObjects* List) { List->Validate(); });
}

void TZQBSchema::Decompile() {
  TZQBPrivilegedCatalogObject::Decompile();
  ForEachStored([&](TZQBConfigObjects* List) { List->Decompile(); });
}

// ---- Locks and transactions ----

void TZQBSchema::Lock(TZQBLockType LockType) {
  // Taken outside the try: if the schema itself cannot be locked, no table has been touched yet
  // and nothing needs giving back.
  TZQBPrivilegedCatalogObject::Lock(LockType);
  if (!TouchesTransactionTables(LockType)) return;
  // Declared outside the try so that the handler knows how far the loop came. If the table at
  // index 2 fails, locked is still 2, and the handler unlocks tables 1 and 0 and then the schema.
  int32_t locked = 0;
  try {
    for (; locked < FTransactionTables->Count(); ++locked)
      FTransactionTables->GetTable(locked)->Lock(LockType);
  } catch (...) {
    // Give back, newest first, what this call took; the first failure is
    // what the caller hears of.
    for (int32_t i = locked - 1; i >= 0; --i) {
      // Each unlock has a try of its own, so an engine error in one does not keep the others from
      // being released.
      try {
        FTransactionTables->GetTable(i)->Unlock(LockType);
      } catch (const EZQBException&) {
      }
    }
    try {
      TZQBPrivilegedCatalogObject::Unlock(LockType);
    } catch (const EZQBException&) {
    }
    throw;
  }
}

// Walks the list as it stands now, so TransactionTables must not change between Lock and Unlock,
// or the tables released would differ from those locked.
void TZQBSchema::Unlock(TZQBLockType LockType) {
  if (TouchesTransactionTables(LockType))
    for (int32_t i = 0; i < FTransactionTables->Count(); ++i)
      FTransactionTables->GetTable(i)->Unlock(LockType);
  TZQBPrivilegedCatalogObject::Unlock(LockType);
}

void TZQBSchema::IncTransactionLockCount() {
  TZQBPrivilegedCatalogObject::IncTransactionLockCount();
  for (int32_t i = 0; i < FTransactionTables->Count(); ++i)
    FTransactionTables->GetTable(i)->IncTransactionLockCount();
}

void TZQBSchema::DecTransactionLockCount() {
  for (int32_t i = 0; i < FTransactionTables->Count(); ++i)
    FTransactionTables->GetTable(i)->DecTransactionLockCount();
  TZQBPrivilegedCatalogObject::DecTransactionLockCount();
}

void TZQBSchema::StartTransaction() {
  TZQBPrivilegedCatalogObject::StartTransaction();
  for (int32_t i = 0; i < FTransactionTables->Count(); ++i)
    FTransactionTables->GetTable(i)->StartTransaction();
}

void TZQBSchema::EndTransaction() {
  // The tables end their part while the schema is still in the transaction, the reverse of
  // StartTransaction.
  for (int32_t i = 0; i < FTransactionTables->Count(); ++i)
    FTransactionTables->GetTable(i)->EndTransaction();
  TZQBPrivilegedCatalogObject::EndTransaction();
}

// ---- Schemas ---------------------------------------------------------------------------------------

TZQBConfigObject* TZQBSchemas::CreateObject() { return new TZQBSchema(Config(), Catalog()); }

TZQBConfigObject* TZQBSchemas::CreateObjectForOwner(TZQBUser* OwnerUser) {
  return new TZQBSchema(Config(), OwnerUser, Catalog());
}

void TZQBSchemas::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  // Index looks its column up by name, so it has to follow the call that adds Name. The definition
  // object lives only for this statement; the columns and the index stay with the table.
  TZQBSystemTableDefinition(TableToUse).VarChar(u"Name").Clob(u"Description").Index(u"Name");
}
