/*
 * Gives tables and views their behaviour as schema objects: owned parts, stream form, validation,
 * lock positions, foreign-key links and SQL text. Three layers build on each other: a user
 * version, then columns, indexes and triggers, then constraints, sizes and publishing settings for
 * stored tables. An operation typically runs the layer below first and then passes the call on to
 * the owned part lists. A new stored table is filled by DoDynamicCreation, while a saved one comes
 * back through Load, whose field order depends on the config version. Foreign-key walks share one
 * flag that ends recursion, and a table under maintenance sends reference changes to its
 * maintenance copy.
 */
#include "engine/catalog/zqbcatalogtables.h"

#include <algorithm>

#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbusers.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbtype.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbdatetime.h"
#include "engine/catalog/zqbsqltext.h"

namespace {

// Config versions at which the stream layout changes, compared with GetConfigVersion in the Load
// methods. The comparisons differ on the boundary: a stream of exactly 10200 still has its
// triggers after the constraints, and one of exactly 10400 has no buffer sizes, while 20000 and
// 20400 already bring their new fields.
constexpr int64_t kVersion102 = 10200;
constexpr int64_t kVersion104 = 10400;
constexpr int64_t kVersion200 = 20000;
constexpr int64_t kVersion204 = 20400;
// Page, block and row sizes are held as multiples of this. The setters round to it, and Validate
// refuses a page or block size that is not a multiple.
constexpr int32_t kSizeMultiple = 8;
constexpr int32_t kMaxPublishCompression = 9;


// Adds Member to Collection, freeing it when Add refuses it.
template <typename T>
T* AddOrFree(TZQBConfigObjects* Collection, T* Member) {
  // Ownership passes to the collection only when Add returns. After a refusal the pointer is dead,
  // so a caller must not touch or free the member again in its own handler.
  try {
    Collection->Add(Member);
  } catch (...) {
    delete Member;
    throw;
  }
  return Member;
}

// Clears Flag again however the guarded walk ends.
class TFlagGuard {
 public:
  // The destructor writes false rather than the earlier value, so two guards on one flag must not
  // nest: the inner one would clear it while the outer walk still runs. Each user therefore tests
  // the flag and returns before building a guard.
  explicit TFlagGuard(bool& Flag) : FFlag(Flag) { FFlag = true; }
  ~TFlagGuard() { FFlag = false; }
  // Not copyable, because the end of a copy would clear the flag while the first guard is still in
  // use.
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  bool& FFlag;
};

}  // namespace

// ---- Schema object -------------------------------------------------------------------------------

TZQBPrivilegedSchemaObject::TZQBPrivilegedSchemaObject(TZQBConfig* OwnerConfig,
                                                       TZQBUser* OwnerUser,
                                                       TZQBCatalog* OwnerCatalog)
    : TZQBPrivilegedCatalogObject(OwnerConfig, OwnerUser, OwnerCatalog) {}

TZQBPrivilegedSchemaObject::TZQBPrivilegedSchemaObject(TZQBConfig* OwnerConfig,
                                                       TZQBCatalog* OwnerCatalog)
    : TZQBPrivilegedCatalogObject(OwnerConfig, OwnerCatalog) {}

// Two steps up: the parent is the collection that holds the object, and the parent of that
// collection is the schema. The answer is null for an object that is in no collection, or whose
// collection has no parent.
TZQBConfigObject* TZQBPrivilegedSchemaObject::SchemaObject() const {
  return Parent() != nullptr ? Parent()->Parent() : nullptr;
}

// Also null when the grandparent exists but is not a schema, so callers test the result before
// using it.
TZQBSchema* TZQBPrivilegedSchemaObject::GetSchema() const {
  return dynamic_cast<TZQBSchema*>(SchemaObject());
}

// An unchanged value returns early, so setting the same version again does not mark the object
// modified.
void TZQBPrivilegedSchemaObject::SetUserVersion(int64_t Value) {
  if (Value == FUserVersion) return;
  FUserVersion = Value;
  SetModified(true);
}

void TZQBPrivilegedSchemaObject::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBPrivilegedCatalogObject::Assign(FromObject, CopyReferences);
  if (auto* from = dynamic_cast<TZQBPrivilegedSchemaObject*>(FromObject))
    FUserVersion = from->FUserVersion;
}

// An object of another kind has no user version to compare, so the verdict of the inherited
// comparison stands and the answer is true.
bool TZQBPrivilegedSchemaObject::Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) {
  if (!TZQBPrivilegedCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* other = dynamic_cast<TZQBPrivilegedSchemaObject*>(ObjectToCompare);
  return other == nullptr || other->FUserVersion == FUserVersion;
}

void TZQBPrivilegedSchemaObject::SaveUserVersion(TZQBMemoryStream& Stream) {
  Stream.WriteCurrency(FUserVersion);
}

// Writes the field directly instead of through SetUserVersion, so reading a stored object does not
// mark it modified.
void TZQBPrivilegedSchemaObject::LoadUserVersion(TZQBMemoryStream& Stream) {
  FUserVersion = Stream.ReadCurrency();
}

void TZQBPrivilegedSchemaObject::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  TZQBPrivilegedCatalogObject::Save(Stream, CRCOnly);
  SaveUserVersion(Stream);
}

void TZQBPrivilegedSchemaObject::Load(TZQBMemoryStream& Stream) {
  TZQBPrivilegedCatalogObject::Load(Stream);
  // Streams before 20400 do not hold the user version at this place. For a stored table
  // TZQBBaseTable::Load reads it later, after the check sum, so exactly one of the two places
  // reads it for any given version.
  if (GetConfigVersion() >= kVersion204) LoadUserVersion(Stream);
}

// ---- Virtual table -------------------------------------------------------------------------------

TZQBVirtualTable::TZQBVirtualTable(TZQBConfig* OwnerConfig, TZQBUser* OwnerUser,
                                   TZQBCatalog* OwnerCatalog)
    : TZQBPrivilegedSchemaObject(OwnerConfig, OwnerUser, OwnerCatalog) {
  MakeParts();
}

TZQBVirtualTable::TZQBVirtualTable(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
    : TZQBPrivilegedSchemaObject(OwnerConfig, OwnerCatalog) {
  MakeParts();
}

// Shared by both constructors. Each part list gets this table as its parent, which is what lets
// the members find their way up to the table. The columns are made first because the triggers are
// handed the column list.
void TZQBVirtualTable::MakeParts() {
  FColumns = new TZQBColumns(Config(), Catalog());
  FColumns->SetParent(this);
  FIndexes = new TZQBIndexes(Config(), Catalog());
  FIndexes->SetParent(this);
  FTriggers = new TZQBTriggers(Config(), Catalog());
  FTriggers->SetParent(this);
  FTriggers->SetColumns(FColumns);
}

// Frees the parts in the reverse order of their creation. The triggers hold a pointer to the
// column list, so the columns go last.
TZQBVirtualTable::~TZQBVirtualTable() {
  delete FTriggers;
  delete FIndexes;
  delete FColumns;
}

void TZQBVirtualTable::SetLockSlot(int32_t Value) {
  if (Value == FLockSlot) return;
  FLockSlot = Value;
  SetModified(true);
}

// Adds the hidden integer row ID column. It has to be the first column added, because
// CreateSystemConstraint takes column 0 as the row ID. The layout is updated once the column has
// joined the list.
void TZQBVirtualTable::CreateSystemColumns() {
  auto* column = static_cast<TZQBColumn*>(FColumns->GetNewObject());
  column->SetHidden(true);
  column->SetName(ZQBRowIDColumnName);
  column->SetDataType(ZQB_DT_INTEGER);
  AddOrFree(FColumns, column);
  FColumns->UpdateLayout();
}

// The flag is pushed down into the part lists, not looked up from the table, so a change has to
// come through this method to reach them. The stored table overrides it to include its
// constraints; the two temporary flags below work the same way.
void TZQBVirtualTable::SetSystemObject(bool Value) {
  TZQBPrivilegedSchemaObject::SetSystemObject(Value);
  FColumns->SetSystemObject(Value);
  FIndexes->SetSystemObject(Value);
  FTriggers->SetSystemObject(Value);
}

void TZQBVirtualTable::SetTemporary(bool Value) {
  TZQBPrivilegedSchemaObject::SetTemporary(Value);
  FColumns->SetTemporary(Value);
  FIndexes->SetTemporary(Value);
  FTriggers->SetTemporary(Value);
}

void TZQBVirtualTable::SetTemporaryForSession(bool Value) {
  TZQBPrivilegedSchemaObject::SetTemporaryForSession(Value);
  FColumns->SetTemporaryForSession(Value);
  FIndexes->SetTemporaryForSession(Value);
  FTriggers->SetTemporaryForSession(Value);
}

void TZQBVirtualTable::BuildDependencies() {
  // What can refer to a table or view: the tables and views of its schema
  // (their columns, indexes, constraints and triggers).
  TZQBSchema* schema = GetSchema();
  if (schema != nullptr && schema->VirtualTables() != nullptr)
    schema->VirtualTables()->CollectDependency(this);
}

// The counterpart of BuildDependencies for a rename: the schema's list of all tables and views
// receives the new name, and each table's ReferenceRenamed carries it into its own parts. Without
// a schema nothing happens.
void TZQBVirtualTable::AlterDependents(const std::u16string& NewName) {
  TZQBSchema* schema = GetSchema();
  if (schema != nullptr && schema->VirtualTables() != nullptr)
    schema->VirtualTables()->ReferenceRenamed(this, NewName);
}

void TZQBVirtualTable::CollectDependency(TZQBConfigObject* ReferencedObject) {
  TZQBPrivilegedSchemaObject::CollectDependency(ReferencedObject);
  FColumns->CollectDependency(ReferencedObject);
  FIndexes->CollectDependency(ReferencedObject);
  FTriggers->CollectDependency(ReferencedObject);
}

void TZQBVirtualTable::ReferenceIDChanged(TZQBConfigObject* ReferencedObject, int32_t NewID) {
  TZQBPrivilegedSchemaObject::ReferenceIDChanged(ReferencedObject, NewID);
  FColumns->ReferenceIDChanged(ReferencedObject, NewID);
  FIndexes->ReferenceIDChanged(ReferencedObject, NewID);
  FTriggers->ReferenceIDChanged(ReferencedObject, NewID);
}

void TZQBVirtualTable::ReferenceRenamed(TZQBConfigObject* ReferencedObject,
                                        const std::u16string& NewName) {
  TZQBPrivilegedSchemaObject::ReferenceRenamed(ReferencedObject, NewName);
  FColumns->ReferenceRenamed(ReferencedObject, NewName);
  FIndexes->ReferenceRenamed(ReferencedObject, NewName);
  FTriggers->ReferenceRenamed(ReferencedObject, NewName);
}

void TZQBVirtualTable::ReferenceDropped(TZQBConfigObject* ReferencedObject) {
  TZQBPrivilegedSchemaObject::ReferenceDropped(ReferencedObject);
  FIndexes->ReferenceDropped(ReferencedObject);
}

int32_t TZQBVirtualTable::GetMemorySize() const {
  return TZQBPrivilegedSchemaObject::GetMemorySize() + FColumns->GetMemorySize() +
         FIndexes->GetMemorySize() + FTriggers->GetMemorySize();
}

int32_t TZQBVirtualTable::GetMemoryCount() const {
  return TZQBPrivilegedSchemaObject::GetMemoryCount() + FColumns->GetMemoryCount() +
         FIndexes->GetMemoryCount() + FTriggers->GetMemoryCount();
}

void TZQBVirtualTable::Reset() {
  TZQBPrivilegedSchemaObject::Reset();
  FColumns->Reset();
  FIndexes->Reset();
  FTriggers->Reset();
}

// The lock slot is not copied, so the target keeps its own position in the lock space. When the
// source is not a table or view, only the inherited part is taken over.
void TZQBVirtualTable::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBPrivilegedSchemaObject::Assign(FromObject, CopyReferences);
  if (auto* from = dynamic_cast<TZQBVirtualTable*>(FromObject)) {
    FColumns->Assign(from->FColumns, CopyReferences);
    FIndexes->Assign(from->FIndexes, CopyReferences);
    FTriggers->Assign(from->FTriggers, CopyReferences);
  }
}

// The cheaper inherited comparison runs first, and the part lists are compared only while
// everything so far is equal. Lock slots are not looked at, so two tables that differ only there
// are equal.
bool TZQBVirtualTable::Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) {
  if (!TZQBPrivilegedSchemaObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* other = dynamic_cast<TZQBVirtualTable*>(ObjectToCompare);
  if (other == nullptr) return true;
  return FColumns->Compare(other->FColumns, CompareID) &&
         FIndexes->Compare(other->FIndexes, CompareID) &&
         FTriggers->Compare(other->FTriggers, CompareID);
}

// The order written here is the order LoadParts reads: columns, indexes, triggers, lock slot.
// Change both together, or every field after the change is read from the wrong place.
void TZQBVirtualTable::SaveParts(TZQBMemoryStream& Stream, bool CRCOnly) {
  FColumns->Save(Stream, CRCOnly);
  FIndexes->Save(Stream, CRCOnly);
  FTriggers->Save(Stream, CRCOnly);
  Stream.WriteInteger(FLockSlot);
}

// TriggersHere is false for streams up to version 10200, where the triggers of a stored table come
// after its constraints and TZQBBaseTable::Load reads them. The lock slot follows directly in
// either case.
void TZQBVirtualTable::LoadParts(TZQBMemoryStream& Stream, bool TriggersHere) {
  FColumns->Load(Stream);
  FIndexes->Load(Stream);
  if (TriggersHere) FTriggers->Load(Stream);
  FLockSlot = Stream.ReadInteger();
}

void TZQBVirtualTable::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  TZQBPrivilegedSchemaObject::Save(Stream, CRCOnly);
  SaveParts(Stream, CRCOnly);
}

void TZQBVirtualTable::Load(TZQBMemoryStream& Stream) {
  TZQBPrivilegedSchemaObject::Load(Stream);
  LoadParts(Stream, GetConfigVersion() > kVersion102);
}

void TZQBVirtualTable::Validate() {
  TZQBPrivilegedSchemaObject::Validate();
  FColumns->Validate();
  FIndexes->Validate();
  FTriggers->Validate();
}

void TZQBVirtualTable::Compile() {
  FColumns->Compile();
  FTriggers->Compile();
}

void TZQBVirtualTable::Decompile() {
  FColumns->Decompile();
  FTriggers->Decompile();
}

// Stops at the first part that reports a dependency. The indexes are not asked.
bool TZQBVirtualTable::DependencyExists(TZQBConfigObject* SourceObject, bool OrderedOnly) {
  return TZQBPrivilegedSchemaObject::DependencyExists(SourceObject, OrderedOnly) ||
         FColumns->DependencyExists(SourceObject, OrderedOnly) ||
         FTriggers->DependencyExists(SourceObject, OrderedOnly);
}

// Shared and exclusive locks use one area and read and write locks another, so the two kinds of a
// pair meet on the same positions and can conflict. Slots count from 1: slot 1 starts at the base
// offset and slot 3 at the base plus two ranges. A transaction lock is a single position, the base
// plus the slot, so slot 1 lies one past the base.
int32_t TZQBVirtualTable::GetLockSpaceOffset(TZQBLockType LockType) const {
  switch (LockType) {
    case ltShared:
    case ltExclusive:
      return ZQBTableSharedLockOffset + (FLockSlot - 1) * ZQBTableLockRange;
    case ltRead:
    case ltWrite:
      return ZQBTableReadWriteLockOffset + (FLockSlot - 1) * ZQBTableLockRange;
    case ltTransaction:
      return ZQBTableTransactionLockOffset + FLockSlot;
    default:
      return 0;
  }
}

// Must agree with GetLockSpaceOffset: table locks there advance by ZQBTableLockRange for each
// slot, so a longer range would reach into the next table's positions. The transaction offset
// advances by one, hence a length of 1.
int32_t TZQBVirtualTable::GetLockSpaceRange(TZQBLockType LockType) const {
  switch (LockType) {
    case ltShared:
    case ltExclusive:
    case ltRead:
    case ltWrite:
      return ZQBTableLockRange;
    case ltTransaction:
      return 1;
    default:
      return 0;
  }
}

// Gives each table three separate indexes. For slots 1 to 4096, the most tables a schema holds,
// shared and exclusive take 3 to 4098, transaction 4099 to 8194, and read and write 8195 to 12290.
// The bands touch without overlapping, so raising the table limit means moving these constants as
// well. An unknown lock type gives -1.
int32_t TZQBVirtualTable::GetLockIndex(TZQBLockType LockType) const {
  switch (LockType) {
    case ltShared:
    case ltExclusive:
      return FLockSlot + 2;
    case ltRead:
    case ltWrite:
      return FLockSlot + 8194;
    case ltTransaction:
      return FLockSlot + 4098;
    default:
      return -1;
  }
}

// ---- Stored table: construction and fields ------------------------------------------------------

TZQBBaseTable::TZQBBaseTable(TZQBConfig* OwnerConfig, TZQBUser* OwnerUser,
                             TZQBCatalog* OwnerCatalog)
    : TZQBVirtualTable(OwnerConfig, OwnerUser, OwnerCatalog) {
  InitStoredFields();
}

TZQBBaseTable::TZQBBaseTable(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
    : TZQBVirtualTable(OwnerConfig, OwnerCatalog) {
  InitStoredFields();
}

// Runs after the TZQBVirtualTable constructor, so the columns and indexes handed to the
// constraints already exist. The default page and block sizes depend on the character set, where 1
// is kept and any other value counts as 0.
void TZQBBaseTable::InitStoredFields() {
  FConstraints = new TZQBConstraints(Config(), Catalog());
  FConstraints->SetParent(this);
  FConstraints->SetColumns(Columns());
  FConstraints->SetIndexes(Indexes());
  const int32_t characterSet = ConfigCharacterSet() == 1 ? 1 : 0;
  FRowsetRowSize = RoundUpToMultiple(Columns()->RowsetRowSize(), kSizeMultiple);
  FIndexPageSize = GetDefaultIndexPageSize(characterSet);
  FBlobBlockSize = GetDefaultBlobBlockSize(characterSet);
  FPublishBlockSize = GetDefaultPublishBlockSize(characterSet);
  FUpdatePublishIDs = std::make_unique<TZQBStringsList>();
}

// Runs before the base destructor, so the constraints are freed while the column and index lists
// they point to are still there. The lists created on demand may be null here, which delete
// accepts.
TZQBBaseTable::~TZQBBaseTable() {
  delete FTableDifference;
  delete FTableObjects;
  delete FConstraintTables;
  delete FConstraints;
}

void TZQBBaseTable::SetEncrypted(bool Value) {
  if (Value == FEncrypted) return;
  FEncrypted = Value;
  SetModified(true);
}

namespace {

// The setters' rule: act on a difference from the stored value (before
// rounding), store the normalised value and mark the table modified.
void SetSize(TZQBBaseTable* Table, int32_t& Field, int32_t Value, int32_t Stored) {
  // With 4096 stored, asking for 4096 changes nothing. Asking for 4090 differs from the stored
  // value, rounds up to 4096 again, and still marks the table modified although the field ends up
  // the same.
  if (Value == Field) return;
  Field = Stored;
  Table->SetModified(true);
}

}  // namespace

// Lasts only until the next Validate, which works the row size out again from the columns.
void TZQBBaseTable::SetRowsetRowSize(int32_t Value) {
  SetSize(this, FRowsetRowSize, Value, RoundUpToMultiple(Value, kSizeMultiple));
}

// Only rounds; a page size under the minimum is accepted here and refused later by Validate. The
// two block size setters below follow the same rule.
void TZQBBaseTable::SetIndexPageSize(int32_t Value) {
  SetSize(this, FIndexPageSize, Value, RoundUpToMultiple(Value, kSizeMultiple));
}

void TZQBBaseTable::SetBlobBlockSize(int32_t Value) {
  SetSize(this, FBlobBlockSize, Value, RoundUpToMultiple(Value, kSizeMultiple));
}

void TZQBBaseTable::SetPublishBlockSize(int32_t Value) {
  SetSize(this, FPublishBlockSize, Value, RoundUpToMultiple(Value, kSizeMultiple));
}

// Unlike the page and block sizes, a buffer size under its minimum is raised at once, so zero or a
// negative value becomes the minimum. Validate still checks it, because Load and Assign write the
// fields without the setters.
void TZQBBaseTable::SetMaxRowBufferSize(int32_t Value) {
  SetSize(this, FMaxRowBufferSize, Value, std::max(Value, ZQBMinRowBufferSize));
}

void TZQBBaseTable::SetMaxIndexBufferSize(int32_t Value) {
  SetSize(this, FMaxIndexBufferSize, Value, std::max(Value, ZQBMinIndexBufferSize));
}

void TZQBBaseTable::SetMaxBlobBufferSize(int32_t Value) {
  SetSize(this, FMaxBlobBufferSize, Value, std::max(Value, ZQBMinBlobBufferSize));
}

void TZQBBaseTable::SetMaxPublishBufferSize(int32_t Value) {
  SetSize(this, FMaxPublishBufferSize, Value, std::max(Value, ZQBMinPublishBufferSize));
}

// Stored as given, with no rounding or limit. A value outside 0 to 9 is refused only when the
// table is validated.
void TZQBBaseTable::SetPublishCompression(int32_t Value) {
  SetSize(this, FPublishCompression, Value, Value);
}

void TZQBBaseTable::SetPublishType(int32_t Value) { SetSize(this, FPublishType, Value, Value); }

// Each switch from unpublished to published takes a new time stamp and a new GUID, so unpublishing
// and publishing again gives the table a different publish ID. Setting the current value again
// returns early and keeps the existing ID.
void TZQBBaseTable::SetIsPublished(bool Value) {
  if (Value == FPublished) return;
  FPublished = Value;
  if (Value) {
    FPublishedOn = CurrentTimeStamp(false);
    FPublishID = NewGUIDString();
  } else {
    FPublishedOn = 0;
    FPublishID.clear();
  }
  SetModified(true);
}

// Replaces the ID but leaves the publishing time alone. An unpublished table keeps its empty ID
// and is not marked modified.
void TZQBBaseTable::ResetPublishID() {
  if (!FPublished) return;
  FPublishID = NewGUIDString();
  SetModified(true);
}

// Created on first use, so tables without foreign-key links carry no list. It refers to tables
// owned elsewhere: clearing or deleting the list leaves those tables alive.
TZQBReferencedTables* TZQBBaseTable::GetConstraintTables() {
  if (FConstraintTables == nullptr) {
    FConstraintTables = new TZQBReferencedTables(Config(), Catalog());
    FConstraintTables->SetParent(this);
  }
  return FConstraintTables;
}

// The copy sits among the schema's temporary tables under the same ID as this table, which is how
// it is found. The answer is null when the table is not being maintained, has no schema, has no
// such entry, or is itself the entry found.
TZQBBaseTable* TZQBBaseTable::MaintenanceCopy() const {
  if (!Maintaining()) return nullptr;
  TZQBSchema* schema = GetSchema();
  if (schema == nullptr || schema->TemporaryTables() == nullptr) return nullptr;
  auto* list = static_cast<TZQBConfigObjects*>(schema->TemporaryTables());
  auto* copy = dynamic_cast<TZQBBaseTable*>(list->FindByID(ID(), false));
  return copy != this ? copy : nullptr;
}

// Tests the field rather than calling GetConstraintTables, which would create the list just to
// answer that it is empty.
bool TZQBBaseTable::GetHasConstraintTables() const {
  return FConstraintTables != nullptr && FConstraintTables->Count() > 0;
}

// ---- Stored table: system primary key and candidate keys ---------------------------------------

void TZQBBaseTable::CheckForPrimaryKeyConstraint() {
  if (FConstraints->PrimaryKey() == nullptr) CreateSystemConstraint(false);
}

// Builds the hidden primary key over the row ID column, for a table without a primary key of its
// own. Column 0 must be the row ID; it is created when the table has no columns yet. With Altering
// set only the constraint is added and no index is made for it.
void TZQBBaseTable::CreateSystemConstraint(bool Altering) {
  TZQBColumn* rowID = Columns()->Count() > 0 ? Columns()->GetColumn(0) : nullptr;
  if (rowID == nullptr) CreateSystemColumns();
  rowID = Columns()->GetColumn(0);
  auto* constraint = static_cast<TZQBConstraint*>(FConstraints->GetNewObject());
  // Until AddOrFree is reached the constraint belongs to nobody, so a failure while it is being
  // filled in has to free it here.
  try {
    constraint->SetHidden(true);
    constraint->SetConstraintType(ZQBConstraintPrimaryKey);
    constraint->SetName(ZQBSystemPrimaryKeyName);
    constraint->ConstraintColumns()->AddColumn(rowID);
  } catch (...) {
    delete constraint;
    throw;
  }
  AddOrFree(FConstraints, constraint);
  if (Altering) return;
  auto* index = static_cast<TZQBIndex*>(Indexes()->GetNewObject());
  try {
    index->SetHidden(true);
    index->SetName(ZQBSystemPrimaryKeyName);
    index->SetIndexType(ZQBIndexPrimaryKey);
    // The two objects are linked in both directions: the index stores the constraint's ID here,
    // and the constraint receives the index at the end, once both have joined their lists.
    index->SetOwnerConstraintID(constraint->ID());
    index->IndexColumns()->AddColumn(rowID);
    AddOrFree(Indexes(), index);
  } catch (...) {
    // The constraint goes again with its index, so nothing refused stays.
    FConstraints->Delete(constraint->Position());
    delete constraint;
    throw;
  }
  constraint->SetEnforcingIndex(index);
}

// The counterpart of CreateSystemConstraint; the answer tells whether a system key was found. Both
// the hidden flag and the name must match, so a visible constraint that happens to use the name
// stays.
bool TZQBBaseTable::RemoveSystemConstraint(bool Altering) {
  for (int32_t i = 0; i < FConstraints->Count(); ++i) {
    TZQBConstraint* constraint = FConstraints->GetConstraint(i);
    if (!constraint->Hidden() || !EqualsIgnoreCase(constraint->Name(), ZQBSystemPrimaryKeyName))
      continue;
    // The index is looked up through the constraint's stored ID, so this has to happen before the
    // constraint is freed. While altering, the index is left in place.
    if (!Altering && constraint->EnforcingIndexSet()) {
      TZQBConfigObject* index = Indexes()->FindByID(constraint->EnforcingIndexID(), false);
      if (index != nullptr) {
        Indexes()->Delete(index->Position());
        delete index;
      }
    }
    // Delete takes the constraint off the list, and the object is freed separately. Returning at
    // once keeps the loop from going on with positions that have just shifted.
    FConstraints->Delete(i);
    delete constraint;
    return true;
  }
  return false;
}

// Finds the primary key or unique constraint that a foreign key's target columns refer to. Count,
// order, column IDs and data types must all agree: a key on (A, B) does not match target columns
// (B, A), nor a target of A alone. The first match wins, and finding none raises an error, so the
// result is never null.
TZQBConstraint* TZQBBaseTable::GetConstraintForColumns(TZQBTargetTableColumns* TargetColumns) {
  const int32_t n = TargetColumns->Count();
  for (int32_t c = 0; c < FConstraints->Count(); ++c) {
    TZQBConstraint* constraint = FConstraints->GetConstraint(c);
    if (constraint->ConstraintType() != ZQBConstraintPrimaryKey &&
        constraint->ConstraintType() != ZQBConstraintUnique)
      continue;
    TZQBConstraintColumns* columns = constraint->ConstraintColumns();
    if (columns == nullptr || columns->Count() != n) continue;
    bool matches = true;
    for (int32_t i = 0; matches && i < n; ++i) {
      TZQBColumn* mine = columns->GetConstraintColumn(i)->GetColumn();
      TZQBColumn* theirs = TargetColumns->GetTargetTableColumn(i)->GetTargetColumn();
      // A column that cannot be resolved on either side counts as a mismatch, which also protects
      // the ID and type reads that follow.
      matches = mine != nullptr && theirs != nullptr && mine->ID() == theirs->ID() &&
                mine->DataType() == theirs->DataType();
    }
    if (matches) return constraint;
  }
  NoCandidateKeyError(TargetColumns);
  // NoCandidateKeyError always raises; the compiler cannot see through the call.
  throw EZQBException(100, u"No candidate keys");
}

void TZQBBaseTable::NoCandidateKeyError(TZQBTargetTableColumns* TargetColumns) const {
  std::u16string names;
  for (int32_t i = 0; i < TargetColumns->Count(); ++i) {
    if (i > 0) names += u",";
    TZQBColumn* column = TargetColumns->GetTargetTableColumn(i)->GetTargetColumn();
    if (column != nullptr) names += column->TZQBConfigObject::Name();
  }
  TableError(FormatMessageText(u"No candidate keys exist in the %s table for the foreign key columns [%s]",
                               {Name(), names}));
}

void TZQBBaseTable::InvalidPublishCompressionError() const {
  TableError(
      FormatMessageText(u"The compression %s is invalid", {IntToString(FPublishCompression)}));
}

void TZQBBaseTable::TableError(const std::u16string& Message) const {
  MetadataError(Message, 0, 0);
  // MetadataError always raises; the compiler cannot see through the call.
  throw EZQBException(100, Message);
}

// ---- Stored table: constraint tables -------------------------------------------------------------

void TZQBBaseTable::SetConstraintTableIDs() {
  // Fills in table IDs still at 0 on both ends of the foreign keys. A target ID of 0 is taken to
  // mean this table itself, so it must be set before GetTargetTable is asked. The target then
  // stamps this table's ID on its matching source entries.
  for (int32_t c = 0; c < FConstraints->Count(); ++c) {
    TZQBConstraint* constraint = FConstraints->GetConstraint(c);
    if (constraint->ConstraintType() != ZQBConstraintForeignKey) continue;
    if (constraint->TargetTableID() == 0) constraint->AssignTargetTableID(ID());
    if (TZQBBaseTable* target = constraint->GetTargetTable())
      target->SetSourceConstraintTableIDs(this);
  }
}

// Called on the target of a foreign key. Only entries still at 0 are filled, so links that already
// name their source table keep it.
void TZQBBaseTable::SetSourceConstraintTableIDs(TZQBBaseTable* SourceTable) {
  for (int32_t c = 0; c < FConstraints->Count(); ++c) {
    TZQBConstraint* constraint = FConstraints->GetConstraint(c);
    if (constraint->ConstraintType() != ZQBConstraintPrimaryKey &&
        constraint->ConstraintType() != ZQBConstraintUnique)
      continue;
    TZQBSourceConstraints* sources = constraint->SourceConstraints();
    for (int32_t s = 0; sources != nullptr && s < sources->Count(); ++s)
      if (sources->GetSourceConstraint(s)->SourceTableID() == 0)
        sources->GetSourceConstraint(s)->AssignSourceTableID(SourceTable->ID());
  }
}

// Rebuilds the list of tables linked by foreign keys in either direction: the sources that refer
// to this table's keys, and the targets of its own foreign keys. A foreign key to the table itself
// puts the table in its own list. Does nothing while another foreign-key walk is using this table.
void TZQBBaseTable::SetupConstraintTables() {
  if (FProcessingConstraintTables) return;
  TFlagGuard guard(FProcessingConstraintTables);
  FIsTargetOfForeignKey = false;
  if (FConstraintTables != nullptr) FConstraintTables->Clear();
  for (int32_t c = 0; c < FConstraints->Count(); ++c) {
    TZQBConstraint* constraint = FConstraints->GetConstraint(c);
    // References are reset before any table is looked up below, so that the lookups start afresh.
    // The foreign key at the far end of each source link is reset for the same reason.
    constraint->ResetReferences();
    const int32_t type = constraint->ConstraintType();
    if (type == ZQBConstraintPrimaryKey || type == ZQBConstraintUnique) {
      TZQBSourceConstraints* sources = constraint->SourceConstraints();
      if (sources == nullptr) continue;
      // Set as soon as one source entry exists, even if its table cannot be resolved and so does
      // not join the list.
      if (sources->Count() > 0) FIsTargetOfForeignKey = true;
      for (int32_t s = 0; s < sources->Count(); ++s) {
        TZQBSourceConstraint* source = sources->GetSourceConstraint(s);
        source->ResetReferences();
        if (TZQBConstraint* foreignKey = source->GetSourceTableConstraint())
          foreignKey->ResetReferences();
        if (TZQBBaseTable* table = source->GetSourceTable()) GetConstraintTables()->Add(table);
      }
    } else if (type == ZQBConstraintForeignKey) {
      if (TZQBBaseTable* target = constraint->GetTargetTable()) GetConstraintTables()->Add(target);
    }
  }
  if (FConstraintTables != nullptr) {
    // Sorting has to come first, because RemoveDuplicates compares only neighbours. Two foreign
    // keys to the same table add it twice; its equal lock slots bring the entries together and one
    // of them leaves.
    FConstraintTables->SortByLockSlot();
    FConstraintTables->RemoveDuplicates();
  }
}

// Undoes SetupConstraintTables without looking anything up again: the list is emptied, the
// foreign-key target flag is cleared, and the references of constraints and source entries are
// reset. The shared flag keeps it from clearing the list in the middle of a walk.
void TZQBBaseTable::ResetConstraintTables() {
  if (FProcessingConstraintTables) return;
  TFlagGuard guard(FProcessingConstraintTables);
  FIsTargetOfForeignKey = false;
  if (FConstraintTables != nullptr) FConstraintTables->Clear();
  for (int32_t c = 0; c < FConstraints->Count(); ++c) {
    TZQBConstraint* constraint = FConstraints->GetConstraint(c);
    constraint->ResetReferences();
    const int32_t type = constraint->ConstraintType();
    TZQBSourceConstraints* sources = constraint->SourceConstraints();
    if ((type != ZQBConstraintPrimaryKey && type != ZQBConstraintUnique) || sources == nullptr)
      continue;
    for (int32_t s = 0; s < sources->Count(); ++s) sources->GetSourceConstraint(s)->ResetReferences();
  }
}

// Takes this table's foreign keys out of the tables they refer to, whose key constraints keep a
// source entry for each. The target is marked as having a constraint altered, a mark that its
// ResetReferences clears again.
void TZQBBaseTable::RemoveSourceConstraints() {
  for (int32_t c = 0; c < FConstraints->Count(); ++c) {
    TZQBConstraint* constraint = FConstraints->GetConstraint(c);
    if (constraint->ConstraintType() != ZQBConstraintForeignKey) continue;
    TZQBBaseTable* target = constraint->GetTargetTable();
    if (target == nullptr) continue;
    target->SetAlteringConstraint(true);
    if (TZQBConstraint* referred = constraint->GetTargetTableConstraint())
      referred->RemoveSourceConstraint(constraint);
  }
}

// Follows foreign keys depth first. With A referring to B and B to C, A depends upon C through B.
// If B also refers back to A, the inner call on A finds the flag set and answers false, so the
// walk ends and the other foreign keys are still tried.
bool TZQBBaseTable::DependsUponTable(TZQBBaseTable* TableToCheck) {
  // A cycle of foreign keys is being walked: the table answers nothing more.
  if (FProcessingConstraintTables) return false;
  TFlagGuard guard(FProcessingConstraintTables);
  for (int32_t c = 0; c < FConstraints->Count(); ++c) {
    TZQBConstraint* constraint = FConstraints->GetConstraint(c);
    if (constraint->ConstraintType() != ZQBConstraintForeignKey) continue;
    TZQBBaseTable* target = constraint->GetTargetTable();
    // A foreign key to the table itself says nothing about other tables.
    if (target == nullptr || target == this) continue;
    if (target == TableToCheck || target->DependsUponTable(TableToCheck)) return true;
  }
  return false;
}

// The dependency list is refreshed first, since views may have been added or changed since it was
// last built. Dependants that are not views are left as they are.
void TZQBBaseTable::DecompileDependentViews() {
  UpdateDependencies();
  TZQBSelectedConfigObjects* dependants = GetDependencies();
  for (int32_t i = 0; i < dependants->Count(); ++i) {
    // A virtual table that is not a stored table is a view.
    TZQBConfigObject* dependant = dependants->Object(i);
    if (dynamic_cast<TZQBVirtualTable*>(dependant) != nullptr &&
        dynamic_cast<TZQBBaseTable*>(dependant) == nullptr)
      dependant->Decompile();
  }
}

// The page size can only grow here. The index's need is rounded up to a whole multiple of the
// default page size for its character set: with a default of 8192, a need of 9000 gives 16384. The
// field is written directly, so this does not mark the table modified.
void TZQBBaseTable::AdjustIndexPageSize(TZQBIndex* Index) {
  const int32_t characterSet = Index->ConfigCharacterSet() == 1 ? 1 : 0;
  const int32_t required = RoundUpToMultiple(Index->IndexColumns()->RequiredPageSize(),
                                             GetDefaultIndexPageSize(characterSet));
  FIndexPageSize = std::max(FIndexPageSize, required);
}

// Carries a column's collation into the key indexes that use it. Matching is by column ID, so one
// column may be updated in several indexes.
void TZQBBaseTable::ResetKeyIndexCollations(TZQBColumn* Column) {
  for (int32_t i = 0; i < Indexes()->Count(); ++i) {
    TZQBIndex* index = Indexes()->GetIndex(i);
    // A range test on the type codes, so it relies on the key index types being numbered from
    // primary key to unique without a plain index type in between.
    if (index->IndexType() < ZQBIndexPrimaryKey || index->IndexType() > ZQBIndexUnique) continue;
    TZQBIndexColumns* columns = index->IndexColumns();
    for (int32_t c = 0; c < columns->Count(); ++c)
      if (columns->GetIndexColumn(c)->SourceColumnID() == Column->TZQBConfigObject::ID())
        columns->GetIndexColumn(c)->SetCollation(Column->Collation());
  }
}

// ---- Stored table: slots -------------------------------------------------------------------------

void TZQBBaseTable::SetSystemObject(bool Value) {
  TZQBVirtualTable::SetSystemObject(Value);
  FConstraints->SetSystemObject(Value);
}

void TZQBBaseTable::SetTemporary(bool Value) {
  TZQBVirtualTable::SetTemporary(Value);
  FConstraints->SetTemporary(Value);
}

void TZQBBaseTable::SetTemporaryForSession(bool Value) {
  TZQBVirtualTable::SetTemporaryForSession(Value);
  FConstraints->SetTemporaryForSession(Value);
}

// A maintenance copy lives among the temporary tables but stands for a stored table, so its
// messages say "table".
std::u16string TZQBBaseTable::GetTypeName() const {
  return (Temporary() || TemporaryForSession()) && !Maintenance() ? u"temporary table" : u"table";
}

// Ends any alteration in progress. Once the maintaining mark is gone, MaintenanceCopy answers null
// and reference changes reach the table's own parts again. The list of table objects is emptied
// but kept for reuse.
void TZQBBaseTable::ResetReferences() {
  TZQBVirtualTable::ResetReferences();
  SetMaintaining(false);
  FDelayedConstraintCheck = false;
  FAlteringConstraint = false;
  FAlterState = {};
  FAlterBackupFiles = true;
  if (FTableObjects != nullptr) FTableObjects->Clear();
}

// While the table is being maintained, its copy's parts are the ones that receive dependency and
// reference calls. The static_casts in the callers hold because both possible results are stored
// tables.
TZQBVirtualTable* TZQBBaseTable::DependencyTarget() {
  TZQBBaseTable* copy = MaintenanceCopy();
  return copy != nullptr ? copy : this;
}

void TZQBBaseTable::CollectDependency(TZQBConfigObject* ReferencedObject) {
  auto* target = static_cast<TZQBBaseTable*>(DependencyTarget());
  if (target == this) {
    TZQBVirtualTable::CollectDependency(ReferencedObject);
    FConstraints->CollectDependency(ReferencedObject);
    return;
  }
  // Goes to the copy's part lists one by one instead of calling CollectDependency on the copy, so
  // neither table's inherited schema-object step runs in this case.
  target->Columns()->CollectDependency(ReferencedObject);
  target->Indexes()->CollectDependency(ReferencedObject);
  target->Triggers()->CollectDependency(ReferencedObject);
  target->Constraints()->CollectDependency(ReferencedObject);
}

void TZQBBaseTable::ReferenceIDChanged(TZQBConfigObject* ReferencedObject, int32_t NewID) {
  // Skips the TZQBVirtualTable version on purpose of routing: that one would update this table's
  // own columns, indexes and triggers, while the parts to update may be the copy's.
  // ReferenceRenamed below is built the same way.
  TZQBPrivilegedSchemaObject::ReferenceIDChanged(ReferencedObject, NewID);
  auto* target = static_cast<TZQBBaseTable*>(DependencyTarget());
  target->Columns()->ReferenceIDChanged(ReferencedObject, NewID);
  target->Indexes()->ReferenceIDChanged(ReferencedObject, NewID);
  target->Constraints()->ReferenceIDChanged(ReferencedObject, NewID);
  target->Triggers()->ReferenceIDChanged(ReferencedObject, NewID);
}

void TZQBBaseTable::ReferenceRenamed(TZQBConfigObject* ReferencedObject,
                                     const std::u16string& NewName) {
  TZQBPrivilegedSchemaObject::ReferenceRenamed(ReferencedObject, NewName);
  auto* target = static_cast<TZQBBaseTable*>(DependencyTarget());
  target->Columns()->ReferenceRenamed(ReferencedObject, NewName);
  target->Indexes()->ReferenceRenamed(ReferencedObject, NewName);
  target->Constraints()->ReferenceRenamed(ReferencedObject, NewName);
  target->Triggers()->ReferenceRenamed(ReferencedObject, NewName);
}

int32_t TZQBBaseTable::GetMemorySize() const {
  int32_t size = TZQBVirtualTable::GetMemorySize() + FConstraints->GetMemorySize() +
                 StringByteSize(FPublishID);
  if (FConstraintTables != nullptr) size += FConstraintTables->GetMemorySize();
  return size;
}

int32_t TZQBBaseTable::GetMemoryCount() const {
  return TZQBVirtualTable::GetMemoryCount() + FConstraints->GetMemoryCount();
}

void TZQBBaseTable::Reset() {
  TZQBVirtualTable::Reset();
  FConstraints->Reset();
}

// Publishing state is copied field by field rather than through SetIsPublished, so the target
// takes over the source's publish ID and time instead of receiving new ones. The check sum is not
// copied, and since Compare looks at it, an assigned table can still compare unequal to its
// source.
void TZQBBaseTable::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBVirtualTable::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TZQBBaseTable*>(FromObject);
  if (from == nullptr) return;
  FEncrypted = from->FEncrypted;
  FRowsetRowSize = from->FRowsetRowSize;
  FIndexPageSize = from->FIndexPageSize;
  FBlobBlockSize = from->FBlobBlockSize;
  FPublishBlockSize = from->FPublishBlockSize;
  FConstraints->Assign(from->FConstraints, CopyReferences);
  FMaxRowBufferSize = from->FMaxRowBufferSize;
  FMaxIndexBufferSize = from->FMaxIndexBufferSize;
  FMaxBlobBufferSize = from->FMaxBlobBufferSize;
  FMaxPublishBufferSize = from->FMaxPublishBufferSize;
  FPublishCompression = from->FPublishCompression;
  FPublished = from->FPublished;
  FPublishedOn = from->FPublishedOn;
  FPublishID = from->FPublishID;
  FPublishType = from->FPublishType;
}

// Of the publishing settings only the block size takes part. Tables that differ just in publish
// ID, publishing time, type, compression or publish buffer size are equal.
bool TZQBBaseTable::Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) {
  if (!TZQBVirtualTable::Compare(ObjectToCompare, CompareID)) return false;
  auto* other = dynamic_cast<TZQBBaseTable*>(ObjectToCompare);
  if (other == nullptr) return true;
  return FCheckSum == other->FCheckSum && FEncrypted == other->FEncrypted &&
         FRowsetRowSize == other->FRowsetRowSize && FIndexPageSize == other->FIndexPageSize &&
         FBlobBlockSize == other->FBlobBlockSize &&
         FPublishBlockSize == other->FPublishBlockSize &&
         FConstraints->Compare(other->FConstraints, CompareID) &&
         FMaxRowBufferSize == other->FMaxRowBufferSize &&
         FMaxIndexBufferSize == other->FMaxIndexBufferSize &&
         FMaxBlobBufferSize == other->FMaxBlobBufferSize;
}

void TZQBBaseTable::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  // The check-sum form has a layout of its own, and nothing of the full form follows it.
  if (CRCOnly) {
    SaveCheckSumForm(Stream);
    return;
  }
  TZQBVirtualTable::Save(Stream, false);
  // From here on the order must match the newest branch of Load. A new field needs a version test
  // there, because older streams do not contain it.
  Stream.WriteTZQBLongWord(FCheckSum);
  Stream.WriteBoolean(FEncrypted);
  Stream.WriteInteger(FRowsetRowSize);
  Stream.WriteInteger(FIndexPageSize);
  Stream.WriteInteger(FBlobBlockSize);
  Stream.WriteInteger(FPublishBlockSize);
  FConstraints->Save(Stream, false);
  Stream.WriteInteger(FMaxRowBufferSize);
  Stream.WriteInteger(FMaxIndexBufferSize);
  Stream.WriteInteger(FMaxBlobBufferSize);
  Stream.WriteInteger(FMaxPublishBufferSize);
  Stream.WriteInteger(FPublishCompression);
  Stream.WriteBoolean(FPublished);
  Stream.WriteLargeInt(FPublishedOn);
  Stream.WriteString(FPublishID);
  Stream.WriteInteger(FPublishType);
}

// Reads every layout from before 10200 up to the newest. Fields that a version lacks are not
// touched and keep the values they had, which for a new table are its defaults. For example, a
// stream of version 10300 has triggers among the inherited parts, the user version after the check
// sum, and neither buffer sizes nor publishing fields.
void TZQBBaseTable::Load(TZQBMemoryStream& Stream) {
  const int64_t version = GetConfigVersion();
  TZQBVirtualTable::Load(Stream);
  FCheckSum = Stream.ReadLongWord();
  if (version < kVersion204) LoadUserVersion(Stream);
  FEncrypted = Stream.ReadBoolean();
  FRowsetRowSize = Stream.ReadInteger();
  FIndexPageSize = Stream.ReadInteger();
  FBlobBlockSize = Stream.ReadInteger();
  if (version >= kVersion200) FPublishBlockSize = Stream.ReadInteger();
  FConstraints->Load(Stream);
  // The other half of the test in TZQBVirtualTable::Load: up to 10200 the triggers come here,
  // after the constraints, and later they come with the columns and indexes. The two conditions
  // must stay exact opposites, or triggers are read twice or not at all.
  if (version <= kVersion102) Triggers()->Load(Stream);
  if (version > kVersion104) {
    FMaxRowBufferSize = Stream.ReadInteger();
    FMaxIndexBufferSize = Stream.ReadInteger();
    FMaxBlobBufferSize = Stream.ReadInteger();
  }
  if (version >= kVersion200) {
    FMaxPublishBufferSize = Stream.ReadInteger();
    FPublishCompression = Stream.ReadInteger();
    FPublished = Stream.ReadBoolean();
    FPublishedOn = Stream.ReadLargeInt();
    FPublishID.clear();
    Stream.ReadString(FPublishID);
  }
  if (version >= kVersion204) FPublishType = Stream.ReadInteger();
}

// Parts are validated first, because the row size below is worked out from the columns. The size
// checks then stop at the first failure, as TableError raises.
void TZQBBaseTable::Validate() {
  TZQBVirtualTable::Validate();
  FConstraints->Validate();
  // A table under maintenance and a maintenance copy share one ID, so both are left out of
  // stamping table IDs on foreign-key links.
  if (!Maintaining() && !Maintenance()) SetConstraintTableIDs();
  // Always worked out again from the columns, which is why the row size has no minimum or multiple
  // check below.
  FRowsetRowSize = RoundUpToMultiple(Columns()->RowsetRowSize(), kSizeMultiple);
  const int32_t characterSet = ConfigCharacterSet() == 1 ? 1 : 0;
  const auto refuse = [this](const char16_t* Text, int32_t Minimum) {
    TableError(FormatMessageText(Text, {IntToString(Minimum)}));
  };
  if (FIndexPageSize < GetMinIndexPageSize(characterSet))
    refuse(u"The index page size is below the minimum of %s", GetMinIndexPageSize(characterSet));
  if (FIndexPageSize % kSizeMultiple != 0)
    refuse(u"The index page size must be a multiple of %s", kSizeMultiple);
  if (FBlobBlockSize < GetMinBlobBlockSize(characterSet))
    refuse(u"The BLOB block size is below the minimum of %s", GetMinBlobBlockSize(characterSet));
  if (FBlobBlockSize % kSizeMultiple != 0)
    refuse(u"The BLOB block size must be a multiple of %s", kSizeMultiple);
  if (FPublishBlockSize < GetMinPublishBlockSize(characterSet))
    refuse(u"The published updates log block size is below the minimum of %s",
          GetMinPublishBlockSize(characterSet));
  if (FPublishBlockSize % kSizeMultiple != 0)
    refuse(u"The published updates log block size must be a multiple of %s", kSizeMultiple);
  if (FMaxRowBufferSize < ZQBMinRowBufferSize)
    refuse(u"The row buffer size is below the minimum of %s", ZQBMinRowBufferSize);
  if (FMaxIndexBufferSize < ZQBMinIndexBufferSize)
    refuse(u"The index buffer size is below the minimum of %s", ZQBMinIndexBufferSize);
  if (FMaxBlobBufferSize < ZQBMinBlobBufferSize)
    refuse(u"The BLOB buffer size is below the minimum of %s", ZQBMinBlobBufferSize);
  if (FMaxPublishBufferSize < ZQBMinPublishBufferSize)
    refuse(u"The published updates log buffer size is below the minimum of %s",
          ZQBMinPublishBufferSize);
  if (FPublishCompression < 0 || FPublishCompression > kMaxPublishCompression)
    InvalidPublishCompressionError();
}

void TZQBBaseTable::Compile() {
  TZQBVirtualTable::Compile();
  FConstraints->Compile();
}

void TZQBBaseTable::Decompile() {
  TZQBVirtualTable::Decompile();
  FConstraints->Decompile();
}

bool TZQBBaseTable::DependencyExists(TZQBConfigObject* SourceObject, bool OrderedOnly) {
  return TZQBVirtualTable::DependencyExists(SourceObject, OrderedOnly) ||
         FConstraints->DependencyExists(SourceObject, OrderedOnly);
}

// ---- Stored table: SQL text ----------------------------------------------------------------------

std::u16string TZQBBaseTable::GetCreateSQL(bool IncludeDependentObjects,
                                           bool DependentObjectsOnly, bool Restricted) {
  // Columns and constraints go inside the brackets and the settings follow. Constraints are joined
  // with a comma only when there are some, and an empty description or attributes text leaves its
  // clause out. The row size is not written, since it follows from the columns, and neither is
  // whether the table is published.
  std::u16string result = u"CREATE TABLE " + Quoted(Name()) + u"\r\n(";
  const std::u16string columns = Columns()->GetCreateSQL(true, false, false);
  if (!columns.empty()) result += u"\r\n" + columns;
  const std::u16string constraints =
      FConstraints->GetCreateSQL(IncludeDependentObjects, DependentObjectsOnly, Restricted);
  if (!constraints.empty()) result += u",\r\n" + constraints;
  result += u"\r\n)";
  const std::u16string description = TrimSQL(Description());
  if (!description.empty()) result += u"\r\nDESCRIPTION " + Literal(description);
  result += u"\r\nVERSION " + VersionText(UserVersion());
  result += ReadOnly() ? u"\r\nREADONLY" : u"\r\nREADWRITE";
  result += FEncrypted ? u"\r\nENCRYPTED" : u"\r\nUNENCRYPTED";
  result += u"\r\nINDEX PAGE SIZE " + IntToString(FIndexPageSize);
  result += u"\r\nBLOB BLOCK SIZE " + IntToString(FBlobBlockSize);
  result += u"\r\nPUBLISH BLOCK SIZE " + IntToString(FPublishBlockSize);
  result += u"\r\nPUBLISH COMPRESSION " + IntToString(FPublishCompression);
  result += u"\r\nMAX ROW BUFFER SIZE " + IntToString(FMaxRowBufferSize);
  result += u"\r\nMAX INDEX BUFFER SIZE " + IntToString(FMaxIndexBufferSize);
  result += u"\r\nMAX BLOB BUFFER SIZE " + IntToString(FMaxBlobBufferSize);
  result += u"\r\nMAX PUBLISH BUFFER SIZE " + IntToString(FMaxPublishBufferSize);
  const std::u16string attributes = TrimSQL(Attributes());
  if (!attributes.empty()) result += u"\r\nATTRIBUTES " + Literal(attributes);
  return result;
}

// Two tables whose foreign keys refer to each other cannot both be created complete, as one of
// them would name a table that does not exist yet. Such constraints are added by ALTER TABLE once
// the tables are there. Without mutual dependencies the text is empty.
std::u16string TZQBBaseTable::GetPostCreateSQL() {
  if (!GetHasMutualDependencies()) return {};
  return u"ALTER TABLE " + Quoted(Name()) + u"\r\n" + FConstraints->GetCreateSQL(true, true, false);
}

// The mirror of GetPostCreateSQL: constraints that tie tables to each other are dropped before the
// tables, since otherwise neither could go first.
std::u16string TZQBBaseTable::GetPreDropSQL() {
  if (!GetHasMutualDependencies()) return {};
  return u"ALTER TABLE " + Quoted(Name()) + u"\r\n" + FConstraints->GetDropSQL(true, true);
}

std::u16string TZQBBaseTable::GetDropSQL(bool, bool) { return u"DROP TABLE " + Quoted(Name()); }

// ---- Stored table: privileges and dynamic creation ---------------------------------------------

void TZQBBaseTable::GrantAllPrivileges(TZQBUser* EffectiveUser, TZQBAuthorization* GrantTo) {
  // Relies on the privilege codes running without gaps from select to drop. A new code placed
  // between them is granted here as well.
  for (int32_t n = ZQBPrivilegeSelect; n <= ZQBPrivilegeDrop; ++n)
    GrantPrivilege(EffectiveUser, GrantTo, n);
}

void TZQBBaseTable::GrantRestrictedPrivileges(TZQBUser* EffectiveUser,
                                              TZQBAuthorization* GrantTo) {
  // System tables can be read but not changed, so only select is granted on them. Other tables
  // also get the codes from insert to delete.
  GrantPrivilege(EffectiveUser, GrantTo, ZQBPrivilegeSelect);
  if (SystemObject()) return;
  for (int32_t n = ZQBPrivilegeInsert; n <= ZQBPrivilegeDelete; ++n)
    GrantPrivilege(EffectiveUser, GrantTo, n);
}

// Fills in a table that is created in memory. The row ID column comes first so that it is column
// 0, then the hidden key over it, and only then the columns of the table's own definition.
void TZQBBaseTable::DoDynamicCreation() {
  CreateSystemColumns();
  CreateSystemConstraint(false);
  GrantDefaultPrivileges();
  if (TZQBConfig* config = Config())
    GrantPrivilege(config->SystemUser(), config->PublicRole(), ZQBPrivilegeSelect);
  // The definition object is needed only for BuildTable and is freed at the end of the block. A
  // table without a load class, or one whose class returns nothing, keeps just its system column
  // and key.
  if (FTableLoadClass) {
    std::unique_ptr<TZQBConfigObjects> definition = FTableLoadClass();
    if (definition) definition->BuildTable(Catalog(), this);
  }
  // Runs after BuildTable so that the added columns count towards the row size and the sizes set
  // there are checked. A failure raises before the inherited creation step.
  Validate();
  TZQBVirtualTable::DoDynamicCreation();
}
