/*
 * Keeps the schemas of one database with everything in them, and binds the names in a query's
 * tokens to those objects. Load and Save move the catalogue body through a memory stream; a
 * damaged body is found by reading under a guard and leaves the members as they were. GetNextID
 * hands out object IDs and ForEachObject walks their holders. ResolveReference is the centre of
 * the binding: TokenCatalog picks the database, GetTokenSchema the schema, FindVirtualTable the
 * table, and GetBaseColumn follows view columns to their origin. Derived tables become temporary
 * views in AddDerivedTable and go again in ReleaseToken.
 */
#include "engine/catalog/zqbcatalog.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogroutines.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcatalogviews.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbpattern.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/services/zqblockmgr.h"
#include "engine/values/zqbparams.h"

namespace {
// The largest int32_t: GetNextID compares with it before it increments, so the counter cannot
// overflow.
constexpr int32_t kMaxID = 2147483647;
constexpr int32_t kMaximumReachedErrorCode = 405;
constexpr int32_t kCatalogID = 1;
constexpr int32_t kNotFoundErrorCode = 401;
// Bound on the links followed from a view column to its base column.
constexpr int32_t kMaxOriginSteps = 64;
// Load and Assign find the Default schema again by this name, so the name stored in a body has to
// match it.
constexpr char16_t kDefaultSchemaName[] = u"Default";
// The catalogue's regions of the database lock file.
constexpr ZQBLockMap::TTransactionSpace kCatalogSpace{
    ZQBLockMap::CatalogTransactionOffset, ZQBLockMap::CatalogTransactionIndex,
    ZQBLockMap::CatalogReadWriteOffset, ZQBLockMap::CatalogReadWriteIndex};

// A null list counts as empty and null entries are skipped, so callers pass collections on without
// testing them.
void ForEachMember(const TZQBConfigObjects* List,
                   const std::function<void(const TZQBConfigObject*)>& Visit) {
  for (int32_t i = 0; List != nullptr && i < List->Count(); ++i)
    if (List->Object(i) != nullptr) Visit(List->Object(i));
}

// The lock slot of a routine, from its place in the lock-file map.
int32_t RoutineLockSlot(const TZQBConfigObject* Routine) {
  // An object that has no lock index gives 0, the value LowestFreeSlot ignores.
  const auto* lockable = dynamic_cast<const TZQBLockableConfigObject*>(Routine);
  if (lockable == nullptr) return 0;
  // Reverses the map: a slot is the distance of the routine's shared lock index from the index of
  // slot 0. If slot 0 lies at 500, an index of 503 gives slot 3. Results outside 1 to
  // ZQBMaxLockSlots become 0 in the next line.
  const int32_t slot = lockable->GetLockIndex(ltShared) - ZQBLockMap::RoutineIndex(0);
  return slot >= 1 && slot <= ZQBMaxLockSlots ? slot : 0;
}

// Marks the taken slots in a bitmap and asks it for a clear bit. Zero, negative and too large
// entries are dropped and duplicates just set their bit again. The answer 0 means that no slot is
// left, so callers must not take it for a slot.
int32_t LowestFreeSlot(const std::vector<int32_t>& Taken) {
  TZQBBitmap slots;
  slots.SetBitCount(ZQBMaxLockSlots);
  for (int32_t slot : Taken)
    if (slot > 0 && slot <= ZQBMaxLockSlots) slots.SetBit(slot);
  int32_t result = 0;
  return slots.NextBitClear(result) ? result : 0;
}

// The session's OnObjectRemoved stays quiet while a scratch catalogue loads.
class TObjectRemovedMute {
 public:
  explicit TObjectRemovedMute(TZQBConfig* Config) : FConfig(Config) {
    // The handler is swapped with the empty FSaved, which silences the event; the destructor swaps
    // it back, also when an exception unwinds the scope.
    if (FConfig != nullptr) std::swap(FSaved, FConfig->OnObjectRemoved);
  }
  ~TObjectRemovedMute() {
    if (FConfig != nullptr) std::swap(FSaved, FConfig->OnObjectRemoved);
  }
  // A copy would swap the handler a second time at its end and leave the session muted, so copying
  // is ruled out.
  TObjectRemovedMute(const TObjectRemovedMute&) = delete;
  TObjectRemovedMute& operator=(const TObjectRemovedMute&) = delete;

 private:
  TZQBConfig* FConfig;
  TZQBObjectRemovedEvent FSaved;
};

// The view's query selects table columns only. Such a view is read live, its
// rows being its table's rows; a view that computes a column is read from
// its own result, whose rows hold its columns in its own order.
bool ViewSelectsPlainColumns(TZQBView* View) {
  // Any missing piece (no definition, no tokens, no select list) answers false, which sends the
  // caller to the view's own result instead of the live rows.
  const TZQBExprToken* query = View->Definition() != nullptr ? View->Definition()->Tokens() : nullptr;
  constexpr int32_t kSelectListArg = 2;
  const TZQBExprToken* select =
      query != nullptr && query->NumArguments() > kSelectListArg ? query->Argument(kSelectListArg)
                                                                 : nullptr;
  if (select == nullptr) return false;
  for (int32_t i = 0; i < select->NumArguments(); ++i) {
    const TZQBExprToken* column = select->Argument(i);
    // Hidden columns do not count: a view with a hidden computed column and otherwise plain ones
    // still passes as plain.
    if (column == nullptr || column->Hidden) continue;
    const TZQBExprToken* expression = column->NumArguments() > 0 ? column->Argument(0) : nullptr;
    if (expression == nullptr || expression->TokenType != ttCOLUMNREF) return false;
  }
  return true;
}

}  // namespace

TZQBCatalog::TZQBCatalog(TZQBConfig* OwnerConfig) : TZQBLockableConfigObject(OwnerConfig) {
  // The catalogue's own ID is fixed and not drawn from GetNextID. ForEachObject visits the
  // catalogue too, so after a restart of the numbers ID 1 is found in use.
  SetID(kCatalogID);
  // The list has to exist before the two Add calls below, which make their schemas through it.
  FSchemas = new TZQBSchemas(OwnerConfig, this);
  FSchemas->SetParent(this);
  AddInformationSchema();
  AddDefaultSchema();
  // The two schemas took their IDs: a new catalogue is modified.
  FModified = true;
}

TZQBCatalog::~TZQBCatalog() {
  try {
    // Compiled trees go while the schema list and both schema pointers are still set, because
    // releasing a token looks its schema up through them (see ReleaseToken).
    FSchemas->Decompile();
  } catch (...) {
    // A handler that fails while trees are freed must not end the process.
  }
  delete FSchemas;
  FSchemas = nullptr;
  FInformationSchema = nullptr;
  FDefaultSchema = nullptr;
}

void TZQBCatalog::AddInformationSchema() {
  // The unique_ptr holds the schema until Add has returned; if a setter or Add throws, the schema
  // is freed and FInformationSchema stays unset. From release on, the list holds it and the member
  // is a plain pointer into the list.
  std::unique_ptr<TZQBSchema> schema(static_cast<TZQBSchema*>(FSchemas->GetNewObject()));
  schema->SetSystemObject(true);
  schema->SetName(u"Information");
  schema->SetDescription(u"Information Schema");
  FSchemas->Add(schema.get());
  FInformationSchema = schema.release();
}

void TZQBCatalog::AddDefaultSchema() {
  std::unique_ptr<TZQBSchema> schema(static_cast<TZQBSchema*>(FSchemas->GetNewObject()));
  schema->SetName(kDefaultSchemaName);
  schema->SetDescription(u"Default Schema");
  FSchemas->Add(schema.get());
  FDefaultSchema = schema.release();
}

// The handler is optional: without one the view just stays in the schema's temporary list, where
// AddDerivedTable put it.
void TZQBCatalog::DoAddTemporaryView(TZQBView* View) {
  if (OnAddTemporaryView) OnAddTemporaryView(View);
}

// The pointer is passed by reference, so the handler may change the caller's variable.
// ReleaseToken therefore hands over a variable of its own.
void TZQBCatalog::DoRemoveTemporaryView(TZQBView*& View) {
  if (OnRemoveTemporaryView) OnRemoveTemporaryView(View);
}

// Collects the slots of the Default schema's tables and views and picks a free one. Nothing is
// reserved: until an object with the slot is in the schema, a second call gives the same answer.
int32_t TZQBCatalog::GetNewVirtualTableLockSlot() {
  std::vector<int32_t> taken;
  TZQBVirtualTables* tables = FDefaultSchema != nullptr ? FDefaultSchema->VirtualTables() : nullptr;
  for (int32_t i = 0; tables != nullptr && i < tables->Count(); ++i)
    if (tables->GetVirtualTable(i) != nullptr) taken.push_back(tables->GetVirtualTable(i)->LockSlot());
  return LowestFreeSlot(taken);
}

// Same search as for virtual tables, but over the routines, whose slots are worked out from their
// lock index by RoutineLockSlot. Here too the slot counts as taken only once the routine is in the
// schema.
int32_t TZQBCatalog::GetNewRoutineLockSlot() {
  std::vector<int32_t> taken;
  if (FDefaultSchema != nullptr)
    ForEachMember(FDefaultSchema->Routines(),
                  [&](const TZQBConfigObject* Routine) { taken.push_back(RoutineLockSlot(Routine)); });
  return LowestFreeSlot(taken);
}

// Searches temporary tables, then temporary views, then the stored tables and views, so a
// temporary object hides a stored one of the same name. The effective user and RaiseException
// matter only for the stored ones; a temporary hit is returned without the user being looked at.
TZQBVirtualTable* TZQBCatalog::FindVirtualTable(TZQBSchema* Schema, const std::u16string& TableName,
                                                TZQBUser* EffectiveUser, bool RaiseException,
                                                bool IncludeTemporary) {
  if (Schema == nullptr) Schema = FDefaultSchema;
  if (IncludeTemporary) {
    if (TZQBConfigObject* table = Schema->TemporaryTables()->FindByName(TableName, false))
      return static_cast<TZQBVirtualTable*>(static_cast<TZQBBaseTable*>(table));
    if (TZQBConfigObject* view = Schema->TemporaryViewList()->FindByName(TableName, false))
      return dynamic_cast<TZQBVirtualTable*>(view);
  }
  return static_cast<TZQBVirtualTable*>(
      Schema->VirtualTables()->FindByName(TableName, EffectiveUser, RaiseException));
}

// Like FindVirtualTable, but for base tables: views are not searched, so the name of a view ends
// as not found, with an exception or null as RaiseException says.
TZQBBaseTable* TZQBCatalog::FindTable(TZQBSchema* Schema, const std::u16string& TableName,
                                      TZQBUser* EffectiveUser, bool RaiseException,
                                      bool IncludeTemporary) {
  if (Schema == nullptr) Schema = FDefaultSchema;
  if (IncludeTemporary)
    if (TZQBConfigObject* table = Schema->TemporaryTables()->FindByName(TableName, false))
      return static_cast<TZQBBaseTable*>(table);
  return static_cast<TZQBBaseTable*>(
      Schema->Tables()->FindByName(TableName, EffectiveUser, RaiseException));
}

// ---- Object slots --------------------------------------------------------------------------

void TZQBCatalog::SetTemporary(bool Value) {
  // Only the Default schema follows the flag; the Information schema is not told. The same holds
  // for SetTemporaryForSession and Reset.
  TZQBLockableConfigObject::SetTemporary(Value);
  if (FDefaultSchema != nullptr) FDefaultSchema->SetTemporary(Value);
}

void TZQBCatalog::SetTemporaryForSession(bool Value) {
  TZQBLockableConfigObject::SetTemporaryForSession(Value);
  if (FDefaultSchema != nullptr) FDefaultSchema->SetTemporaryForSession(Value);
}

int32_t TZQBCatalog::GetMemorySize() const {
  return TZQBLockableConfigObject::GetMemorySize() + FSchemas->GetMemorySize();
}

int32_t TZQBCatalog::GetMemoryCount() const {
  return TZQBLockableConfigObject::GetMemoryCount() + FSchemas->GetMemoryCount();
}

// FLastID and FBodyLoaded are not touched here. A catalogue that had loaded a body still counts as
// loaded, so its next Load takes the path that checks the body first.
void TZQBCatalog::Reset() {
  TZQBLockableConfigObject::Reset();
  if (FDefaultSchema != nullptr) FDefaultSchema->Reset();
}

// A source that is no catalogue gives just the base class part; version, ID counter and schemas
// stay as they are.
void TZQBCatalog::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBLockableConfigObject::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TZQBCatalog*>(FromObject);
  if (from == nullptr) return;
  FVersion = from->FVersion;
  FLastID = from->FLastID;
  FSchemas->Assign(from->FSchemas, CopyReferences);
  // Assigning the schemas may replace the objects in the list, so the pointer is looked up again
  // and not kept.
  FDefaultSchema = static_cast<TZQBSchema*>(FSchemas->FindByName(kDefaultSchemaName, false));
  // Assigned members count like loaded ones: HoldsNoMembers answers false from now on, and a later
  // Load checks its body before it merges.
  FBodyLoaded = true;
}

// The version takes part in the comparison but the ID counter does not: two catalogues with the
// same schemas are equal even if one has handed out more IDs.
bool TZQBCatalog::Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) {
  if (!TZQBLockableConfigObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* other = dynamic_cast<TZQBCatalog*>(ObjectToCompare);
  return other != nullptr && FVersion == other->FVersion &&
         FSchemas->Compare(other->FSchemas, CompareID);
}

void TZQBCatalog::Validate() {
  TZQBLockableConfigObject::Validate();
  FSchemas->Validate();
}

// ---- Body ----------------------------------------------------------------------------------

void TZQBCatalog::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  // Every member writes the current form, so the body says so: a body that
  // carried a loaded older version over the current form would be read back
  // through the wrong version gates.
  FVersion = ZQBCurrentConfigVersion;
  // LoadBody reads in this same order: version, last ID, schemas. A change here needs the same
  // change there and a version gate for older bodies.
  Stream.WriteCurrency(FVersion);
  Stream.WriteInteger(FLastID);
  FSchemas->Save(Stream, CRCOnly);
  // A pass for the checksum stores nothing, so the catalogue must stay marked as modified or its
  // changes could go unsaved.
  if (!CRCOnly) FModified = false;
}

void TZQBCatalog::Load(TZQBMemoryStream& Stream) {
  // Three ways lead on from the version test: a scratch catalogue reads plainly, a catalogue with
  // members has the body checked first and then merged, and an empty one reads once and rolls back
  // on failure.
  const int32_t start = Stream.Position();
  // A newer body is refused before anything else is read; this catalogue
  // stays as it was.
  CheckVersion(Stream.ReadCurrency());
  // The version was only peeked at; LoadBody reads the body from its first field, the version
  // included.
  Stream.Position(start);
  // This is the scratch catalogue of CheckBody: it already reads under that call's guard and is
  // thrown away afterwards, so it needs neither a second guard nor a stored copy to go back to.
  if (FCheckingBody) {
    LoadBody(Stream);
    return;
  }
  // Merging changes the existing objects in place, so the body is read through once before any of
  // them is touched. CheckBody puts the stream position back, and LoadBody starts at the same
  // place. The price is two passes over the body.
  if (!HoldsNoMembers()) {
    CheckBody(Stream);
    LoadBody(Stream);
    return;
  }
  // Nothing below the schemas to keep: the body is read once, in place, and
  // a damaged one puts back the stored form this catalogue had.
  const TObjectRemovedMute mute(Config());
  TZQBMemoryStream held(Stream.CharacterSet());
  // Saves the schema list and not the whole catalogue: Save would also set FVersion and clear
  // FModified, which are kept in the locals below.
  FSchemas->Save(held, false);
  const int64_t version = FVersion;
  const int32_t lastID = FLastID;
  const bool modified = FModified, wrapped = FIDsWrapped;
  try {
    // The guard can raise its error only after LoadBody has finished, when schemas, version,
    // counter and flags are already changed. That is why the handler below puts back every one of
    // them.
    ReadGuarded(Stream, [&](TZQBMemoryStream& Body) { LoadBody(Body); });
    // Tested inside the try block, so that a readable body without the schema is rolled back as
    // well.
    if (FDefaultSchema == nullptr)
      MetadataError(u"The catalogue body holds no Default schema", 0, 0);
  } catch (...) {
    try {
      // Saving left the position at the end; loading needs it back at the first byte.
      held.Position(0);
      FSchemas->Load(held);
    } catch (...) {
      // The body's failure is the one reported.
    }
    // The failed load may have replaced or dropped the schema object, so the old pointer cannot be
    // kept.
    FDefaultSchema = static_cast<TZQBSchema*>(FSchemas->FindByName(kDefaultSchemaName, false));
    FVersion = version;
    FLastID = lastID;
    FModified = modified;
    FIDsWrapped = wrapped;
    // LoadBody may already have set this flag. It was false on this path (HoldsNoMembers requires
    // it), and with it false again a further Load can take the single-pass way.
    FBodyLoaded = false;
    throw;
  }
}

void TZQBCatalog::LoadBody(TZQBMemoryStream& Stream) {
  FVersion = Stream.ReadCurrency();
  FLastID = Stream.ReadInteger();
  FSchemas->Load(Stream);
  // Merging keeps the Default schema's object when its ID is stored.
  FDefaultSchema = static_cast<TZQBSchema*>(FSchemas->FindByName(kDefaultSchemaName, false));
  // Whether the numbers have started again is not stored but worked out: an object with an ID
  // above the counter can only come from before the restart. With FLastID 12 and an object holding
  // 2147483000 the flag is set; with FLastID 40 and a highest ID of 40 it is not.
  int32_t highest = 0;
  ForEachObject([&](const TZQBConfigObject* Object) { highest = std::max(highest, Object->ID()); });
  FIDsWrapped = highest > FLastID;
  // Cleared after the schemas are read, since a call of GetNextID during loading would have set
  // it.
  FModified = false;
  FBodyLoaded = true;
}

// Tells whether Load may read in place: no body was loaded or assigned yet, just the two schemas
// of the constructor are there, and the Default schema has no tables, views, routines or temporary
// objects that a failed read could damage.
bool TZQBCatalog::HoldsNoMembers() const {
  if (FBodyLoaded || FSchemas->Count() != 2 || FDefaultSchema == nullptr ||
      FInformationSchema == nullptr)
    return false;
  const TZQBSchema* schema = FDefaultSchema;
  return schema->Tables()->Count() == 0 && schema->Views()->Count() == 0 &&
         schema->Procedures()->Count() == 0 && schema->Functions()->Count() == 0 &&
         schema->TemporaryTables()->Count() == 0 && schema->TemporaryViews()->Count() == 0;
}

// Runs Read over the stream and raises an error if it went past the body's end. With a body of 100
// bytes read from 0, the memory grows to 164; a record of 8 bytes that starts at 96 leaves the
// position at 104, beyond 100, and is refused. A read that stops at 100 or earlier passes, so
// bytes left over are not reported.
void TZQBCatalog::ReadGuarded(TZQBMemoryStream& Stream,
                              const std::function<void(TZQBMemoryStream&)>& Read) {
  // Reads never fail at the end of a stream: they give zeros. The body is
  // followed by zero bytes while it is read, so a record that runs past
  // the body's end moves the position beyond it, where it can be seen.
  constexpr int32_t guard = 64;
  const int32_t start = Stream.Position();
  const int32_t size = Stream.Size();
  // A stream of its own memory takes the zeros behind its body (within its
  // capacity as a rule, so nothing is copied); one over borrowed memory is
  // read in a copy.
  std::optional<TZQBMemoryStream> copy;
  TZQBMemoryStream* checked = &Stream;
  int32_t end = size;
  if (Stream.OwnsMemory()) {
    Stream.SetSize(int64_t(size) + guard);
  } else {
    // The copy starts at the current position and not at the stream's beginning. Of 100 bytes with
    // the position at 20 it takes 80, is read from 0, and its end is 80. A position past the size
    // gives a length of 0.
    const int32_t length = std::max(size - start, 0);
    copy.emplace(Stream.CharacterSet());
    copy->SetSize(int64_t(length) + guard);
    if (length > 0) std::memcpy(copy->Memory(), Stream.Memory() + start, size_t(length));
    checked = &*copy;
    end = length;
  }
  // Memory is asked for again after SetSize, which may have moved it. The zeros are written out
  // because the grown part may hold old bytes.
  std::memset(checked->Memory() + end, 0, size_t(guard));
  checked->Position(checked == &Stream ? start : 0);
  // Puts the stream back when the function is left, also by an exception from Read: the size if
  // the stream itself was extended, and the start position in both cases, so that the caller can
  // read the body again.
  struct TRestore {
    TZQBMemoryStream& Stream;
    int32_t Size, Start;
    bool Own;
    ~TRestore() {
      if (Own) Stream.SetSize(Size);
      Stream.Position(Start);
    }
  } restore{Stream, size, start, checked == &Stream};
  Read(*checked);
  if (checked->Position() > end)
    MetadataError(u"The catalogue body ends inside a stored record", 0, 0);
}

void TZQBCatalog::CheckBody(TZQBMemoryStream& Stream) {
  // The scratch catalogue keeps its schemas, so the Default schema can be
  // looked for; every collection below them reads its records into one
  // probe member (TZQBConfigObjects::Load), so the check builds no tables,
  // columns or indexes.
  const TObjectRemovedMute mute(Config());
  // Declared after the mute, so it is destroyed before the handler is back and the removal of its
  // objects stays quiet too.
  TZQBCatalog scratch(Config());
  // Has to be set before Load is called: it makes Load go straight to LoadBody.
  scratch.FCheckingBody = true;
  ReadGuarded(Stream, [&](TZQBMemoryStream& Body) { scratch.Load(Body); });
  // LoadBody looks the schema up in what it has read, so null here means that the body did not
  // bring one.
  if (scratch.DefaultSchema() == nullptr)
    MetadataError(u"The catalogue body holds no Default schema", 0, 0);
}

// ---- Lock space ----------------------------------------------------------------------------

int32_t TZQBCatalog::GetLockSpaceOffset(TZQBLockType LockType) const {
  return kCatalogSpace.Offset(LockType);
}

int32_t TZQBCatalog::GetLockSpaceRange(TZQBLockType LockType) const {
  return kCatalogSpace.Range(LockType);
}

int32_t TZQBCatalog::GetLockIndex(TZQBLockType LockType) const {
  return kCatalogSpace.Index(LockType);
}

// ---- IDs -----------------------------------------------------------------------------------

void TZQBCatalog::ForEachObject(const std::function<void(const TZQBConfigObject*)>& Visit) const {
  // Visits the catalogue, then each schema with its tables, views and routines, a parent before
  // its members. A new kind of object that takes IDs from GetNextID must be added here; otherwise
  // IDInUse misses it and its ID could be given out twice after a restart.
  Visit(this);
  ForEachMember(FSchemas, [&](const TZQBConfigObject* SchemaObject) {
    Visit(SchemaObject);
    const auto* schema = static_cast<const TZQBSchema*>(SchemaObject);
    ForEachMember(schema->VirtualTables(), [&](const TZQBConfigObject* TableObject) {
      Visit(TableObject);
      const auto* table = static_cast<const TZQBVirtualTable*>(TableObject);
      ForEachMember(table->Columns(), Visit);
      ForEachMember(table->Indexes(), [&](const TZQBConfigObject* Index) {
        Visit(Index);
        ForEachMember(static_cast<const TZQBIndex*>(Index)->IndexColumns(), Visit);
      });
      ForEachMember(table->Triggers(), [&](const TZQBConfigObject* Trigger) {
        Visit(Trigger);
        ForEachMember(static_cast<const TZQBTrigger*>(Trigger)->TriggerColumns(), Visit);
      });
      // Constraints belong to base tables; for a view the cast gives null and the step is skipped.
      // Both column lists of a constraint hold objects with IDs.
      if (const auto* stored = dynamic_cast<const TZQBBaseTable*>(table))
        ForEachMember(stored->Constraints(), [&](const TZQBConfigObject* ConstraintObject) {
          Visit(ConstraintObject);
          const auto* constraint = static_cast<const TZQBConstraint*>(ConstraintObject);
          ForEachMember(constraint->ConstraintColumns(), Visit);
          ForEachMember(constraint->TargetTableColumns(), Visit);
        });
    });
    // A routine's parameters hold IDs of their own.
    const auto visitRoutine = [&](const TZQBConfigObject* RoutineObject) {
      Visit(RoutineObject);
      ForEachMember(static_cast<const TZQBRoutine*>(RoutineObject)->Params(), Visit);
    };
    ForEachMember(schema->Procedures(), visitRoutine);
    ForEachMember(schema->Functions(), visitRoutine);
  });
}

bool TZQBCatalog::IDInUse(int32_t ID) const {
  // The walk has no early end, so each call costs a pass over the whole catalogue. GetNextID
  // therefore asks only after a restart of the numbers.
  bool found = false;
  ForEachObject([&](const TZQBConfigObject* Object) { found = found || Object->ID() == ID; });
  return found;
}

void TZQBCatalog::SetVersion(int64_t Value) {
  // Setting the same version again must not mark the catalogue as modified.
  if (Value == FVersion) return;
  FVersion = Value;
  FModified = true;
}

int32_t TZQBCatalog::GetNextID() {
  FModified = true;
  // Once the numbers have started again from 1, IDs still held are skipped,
  // so that merge-load by ID never mixes two objects up.
  for (int32_t tries = 0; tries < kMaxID; ++tries) {
    // Tested before the increment. At 2147483647 the counter goes to 1 and the flag is set; 1
    // belongs to the catalogue itself, so the next round tries 2, then 3, until an ID is free.
    if (FLastID >= kMaxID) {
      FLastID = 1;
      FIDsWrapped = true;
    } else {
      ++FLastID;
    }
    // Before the first restart, each number above the counter is unused, and the search through
    // the catalogue is saved. The number of tries is bounded, so a full range ends in the
    // exception and not in an endless loop.
    if (!FIDsWrapped || !IDInUse(FLastID)) return FLastID;
  }
  throw EZQBException(kMaximumReachedErrorCode,
                      FormatMessageText(u"The maximum number of %ss has been reached (%s)",
                                        {u"object", IntToString(kMaxID)}));
}

// ---- Name binding ------------------------------------------------------------------------

TZQBSchema* TZQBCatalog::GetTokenSchema(const TZQBExprToken* Token, bool RaiseException) {
  // In a table or routine token SourceName is the schema; without one the Default schema is meant.
  // In a column token the same field names a table, so such tokens must not be passed here.
  if (Token->SourceName.empty()) return FDefaultSchema;
  return static_cast<TZQBSchema*>(FSchemas->FindByName(Token->SourceName, RaiseException));
}

TZQBCatalog* TZQBCatalog::TokenCatalog(const TZQBExprToken* Token) {
  if (Token == nullptr || Token->DatabaseName.empty()) return this;
  // A token that spells out this database's own name must give this very object: callers compare
  // the result with this, and would otherwise forward the call to themselves.
  if (Database() != nullptr && EqualsIgnoreCase(Token->DatabaseName, Database()->Name())) return this;
  // Binding another database's names here would answer this database's
  // objects: they are bound by that database's own catalogue.
  if (Config() == nullptr)
    throw EZQBException(kNotFoundErrorCode, FormatMessageText(u"The database %s does not exist",
                                                              {Token->DatabaseName}));
  auto* database = static_cast<TZQBDatabaseContainer*>(
      Config()->Databases()->FindByName(Token->DatabaseName, true));
  TZQBCatalog* catalog = database->Catalog();
  // A database may be known by name while its catalogue has not been read; that is reported as
  // such and not as a missing table.
  if (catalog == nullptr || catalog->DefaultSchema() == nullptr) database->CatalogNotReadError();
  return catalog;
}

// Returns the column that TableHasColumn noted, if it was for the same token and table, and null
// otherwise. The name is compared as well, because the token may have been renamed since the
// probe.
TZQBColumn* TZQBTableLookups::ProbedColumn(const TZQBExprToken* Column,
                                           const TZQBVirtualTable* Table) const {
  // Column names are unique in a table as EqualsIgnoreCase compares them:
  // the probed column is the one a search by the name finds.
  return FProbe.Column == Column && FProbe.Table == Table && FProbe.Found != nullptr &&
                 EqualsIgnoreCase(FProbe.Found->Name(), Column->Name)
             ? FProbe.Found
             : nullptr;
}

// Finds the table of a column in one of three ways: by its source token if it has one, by a table
// name if the column is qualified or no parent is given, and else by taking ParentTable itself.
TZQBVirtualTable* TZQBCatalog::GetReferencedTable(TZQBExprToken* Token, TZQBUser* EffectiveUser,
                                                  TZQBConfigObject* ParentTable,
                                                  const std::u16string& DefaultSchemaName,
                                                  const std::u16string& DefaultTableName,
                                                  bool IncludeTemporary, TZQBTableLookups* Lookups) {
  if (Token->TokenType == ttCOLUMNREF && Token->SourceToken != nullptr) {
    TZQBExprToken* source = Token->SourceToken;
    TZQBCatalog* catalog = TokenCatalog(source);
    // The lookups hold tables of this catalogue found with the temporary ones included. For
    // another catalogue or a search without temporary tables they could give a wrong table, so
    // they are left out.
    if (catalog != this || !IncludeTemporary) Lookups = nullptr;
    if (Lookups != nullptr)
      if (TZQBVirtualTable* known = Lookups->Find(source, EffectiveUser)) return known;
    TZQBVirtualTable* table = catalog->FindVirtualTable(catalog->GetTokenSchema(source, true),
                                                        source->Name, EffectiveUser, true,
                                                        IncludeTemporary);
    // Temporary objects are not kept: ReleaseToken can have a temporary view freed, and the stored
    // pointer would then point at nothing.
    if (Lookups != nullptr && table != nullptr && !table->Temporary() &&
        !table->TemporaryForSession())
      Lookups->Add(source, EffectiveUser, table);
    return table;
  }
  if (!Token->SourceName.empty() || ParentTable == nullptr) {
    TZQBSchema* schema =
        DefaultSchemaName.empty()
            ? FDefaultSchema
            : static_cast<TZQBSchema*>(FSchemas->FindByName(DefaultSchemaName, true));
    // OldRow and NewRow are no tables but the row of the default table. With the default table
    // Orders, NewRow.Total is looked up in Orders, while Items.Total is looked up in Items.
    const bool rowName = EqualsIgnoreCase(Token->SourceName, u"OldRow") ||
                         EqualsIgnoreCase(Token->SourceName, u"NewRow");
    const std::u16string& name =
        Token->SourceName.empty() || rowName ? DefaultTableName : Token->SourceName;
    return FindVirtualTable(schema, name, EffectiveUser, true, IncludeTemporary);
  }
  // The cast is not checked: a caller that passes a parent must pass a table or a view.
  return static_cast<TZQBVirtualTable*>(ParentTable);
}

// Follows origins one link at a time. If V2.A has the origin V1.B and V1.B the origin T.C, the
// first step reaches B in V1 and the second C in T. T is no view, so C is the answer. A column
// without an origin is returned as it is, and the step bound ends a chain that leads back to
// itself.
TZQBColumn* TZQBCatalog::GetBaseColumn(TZQBColumn* Column) {
  // A column of an updateable view stands for the column its origin names;
  // the chain ends at a stored table or a view that is not updateable.
  TZQBColumn* current = Column;
  for (int32_t step = 0; step < kMaxOriginSteps && !current->Origin().empty(); ++step) {
    TZQBExprToken table;
    table.TokenType = ttTABLEREF;
    std::u16string column;
    // An origin is a qualified name of up to four parts: database, schema, table and column.
    // FindTableColumns honours the database part, so a chain may lead into another catalogue.
    SplitQualifiedName(current->Origin(), table.DatabaseName, table.SourceName, table.Name, column);
    TZQBConfigObject* found = nullptr;
    TZQBColumns* columns = FindTableColumns(&table, found);
    if (columns == nullptr) break;
    current = columns->FindColumn(column, true);
    auto* view = dynamic_cast<TZQBView*>(found);
    if (view == nullptr || !view->Updateable()) break;
  }
  return current;
}

void TZQBCatalog::ResolveReference(TZQBExprToken* Token, TZQBTokenType Kind, bool IncludeTemporary,
                                   TZQBUser* EffectiveUser, TZQBConfigObject* ParentTable,
                                   const std::u16string& DefaultSchemaName,
                                   const std::u16string& DefaultTableName,
                                   TZQBTableLookups* Lookups) {
  // A name of another database, or a column of one of its tables, is bound
  // there: its tables, views, routines and their columns are that
  // catalogue's, and the effective user's rights are checked on them there.
  const TZQBExprToken* named =
      Kind == ttTABLEREF || Kind == ttFUNCREF || Kind == ttPROCREF ? Token
      : Kind == ttCOLUMNREF || Kind == ttROWCOLUMNREF              ? Token->SourceToken
                                                                   : nullptr;
  if (TZQBCatalog* other = TokenCatalog(named); other != this) {
    // The parent table, the default names and the lookups belong to this catalogue, so they are
    // not passed on. The other catalogue sees its own name in the token and resolves it without
    // forwarding again.
    other->ResolveReference(Token, Kind, IncludeTemporary, EffectiveUser, nullptr, {}, {});
    return;
  }
  switch (Kind) {
    case ttCOLLATIONREF: {
      std::u16string base;
      bool ci = false, ai = false, ki = false, wi = false;
      ParseCollationName(Token->Name, base, ci, ai, ki, wi);
      // The name holds a base collation and the flags for case, accent, kana and width. The base
      // is looked up by name, the flags go to the token. Without a configuration the token stays
      // unbound.
      TZQBConfigObject* collation =
          Config() != nullptr ? Config()->Collations()->FindByName(base, true) : nullptr;
      if (collation == nullptr) return;
      Token->Collation = collation->ID();
      Token->SetIgnoreCase(ci);
      Token->SetIgnoreAccent(ai);
      Token->SetIgnoreKana(ki);
      Token->SetIgnoreWidth(wi);
      return;
    }
    case ttCOLUMNREF: {
      TZQBVirtualTable* table = GetReferencedTable(Token, EffectiveUser, ParentTable,
                                                   DefaultSchemaName, DefaultTableName, true,
                                                   Lookups);
      TZQBColumn* column;
      TZQBView* view = table->IsView() ? static_cast<TZQBView*>(table) : nullptr;
      // An updateable view is bound to the column at the end of its origins, because its rows are
      // those of the table below. Any other view is bound to its own columns, in the next branch.
      if (view != nullptr && view->Updateable()) {
        view->Compile();
        TZQBColumn* own = view->Columns()->FindColumn(Token->Name, true);
        column = GetBaseColumn(own);
        // Name keeps what the query wrote; OriginName gets the name the column has at its base.
        Token->OriginName = column->Name();
        if (!ViewSelectsPlainColumns(view)) {
          column->BindToken(Token);
          // Set after BindToken, which would leave the base column's position in place. The rows
          // come from the view's own result, where the column sits at the view's position.
          Token->Position = own->Position();
          return;
        }
        // The rows come through the chain of views down to the first one
        // that computes a column: that view is answered from its own result
        // table, which holds the column at its place among the view's own.
        TZQBColumn* current = own;
        // Walks the same chain as GetBaseColumn, but stops at the first computing view. If V2
        // selects plainly from V1 and V1 computes a column, the token gets its type from the base
        // table's column and its position from V1. If no such view is met, the base column's
        // binding after the branches applies.
        for (int32_t step = 0; step < kMaxOriginSteps && !current->Origin().empty(); ++step) {
          TZQBExprToken inner;
          inner.TokenType = ttTABLEREF;
          std::u16string name;
          SplitQualifiedName(current->Origin(), inner.DatabaseName, inner.SourceName, inner.Name,
                             name);
          TZQBConfigObject* found = nullptr;
          TZQBColumns* columns = FindTableColumns(&inner, found);
          if (columns == nullptr) break;
          current = columns->FindColumn(name, true);
          auto* through = dynamic_cast<TZQBView*>(found);
          if (through == nullptr || !through->Updateable()) break;
          through->Compile();
          if (!ViewSelectsPlainColumns(through)) {
            column->BindToken(Token);
            Token->Position = current->Position();
            return;
          }
        }
      } else if (view != nullptr) {
        view->Compile();
        column = table->Columns()->FindColumn(Token->Name, true);
      } else {
        // TableHasColumn may just have found this column for the same token, which saves a second
        // search by name.
        column = Lookups != nullptr ? Lookups->ProbedColumn(Token, table) : nullptr;
        if (column == nullptr) column = table->Columns()->FindColumn(Token->Name, true);
      }
      column->BindToken(Token);
      return;
    }
    case ttROWCOLUMNREF: {
      // With a parent table, temporary tables are searched only if the parent is a session table
      // itself; without a parent they are searched too.
      const bool temporary = ParentTable != nullptr ? ParentTable->TemporaryForSession() : true;
      TZQBVirtualTable* table = GetReferencedTable(Token, EffectiveUser, ParentTable,
                                                   DefaultSchemaName, DefaultTableName, temporary);
      TZQBColumn* column = table->Columns()->FindColumn(Token->Name, true);
      column->BindToken(Token);
      // A row column is the table's own column: never an origin position.
      Token->Position = column->Position();
      return;
    }
    case ttFUNCREF:
    case ttPROCREF: {
      TZQBSchema* schema = GetTokenSchema(Token, true);
      // A call statement may name a function: the function answers it.
      if (Kind == ttPROCREF && schema->Functions()->FindByName(Token->Name, EffectiveUser, false))
        return;
      TZQBPrivilegedCatalogObjects* routines =
          Kind == ttFUNCREF ? static_cast<TZQBPrivilegedCatalogObjects*>(schema->Functions())
                            : static_cast<TZQBPrivilegedCatalogObjects*>(schema->Procedures());
      auto* routine =
          static_cast<TZQBRoutine*>(routines->FindByName(Token->Name, EffectiveUser, true));
      // For a procedure it is enough that it was found with the user's rights; there is no result
      // type to put into the token.
      if (routine == nullptr || Kind != ttFUNCREF) return;
      // A function call has the type of the function's result.
      const TZQBRoutineParam* result = routine->ResultParam();
      Token->SetDataType(result->DataType());
      Token->SetSubType(result->SubType());
      Token->SetLength(result->Length());
      Token->SetScale(result->Scale());
      Token->Position = routine->Position();
      return;
    }
    case ttTABLEREF: {
      TZQBSchema* schema = GetTokenSchema(Token, true);
      if (Token->TokenOperator != toDERIVED) {
        // The token itself gets nothing from the table: the search raises the error for an unknown
        // name, and its result is kept for the columns that follow.
        TZQBVirtualTable* table =
            FindVirtualTable(schema, Token->Name, EffectiveUser, true, IncludeTemporary);
        // Its columns find it by this token (with the temporary tables, as here).
        if (Lookups != nullptr && IncludeTemporary && table != nullptr && !table->Temporary() &&
            !table->TemporaryForSession() && Lookups->Find(Token, EffectiveUser) == nullptr)
          Lookups->Add(Token, EffectiveUser, table);
        return;
      }
      // An ID of 0 means that no view exists yet for this derived table, so binding the same token
      // again makes no second one. ReleaseToken sets the ID back to 0.
      if (Token->ID == 0) AddDerivedTable(schema, Token, EffectiveUser);
      return;
    }
    default:
      return;
  }
}

// Makes a temporary view of the query in a derived table's first argument and points the token to
// it. Until Add is reached the unique_ptr holds the view, so a query that fails to compile leaves
// nothing in the schema.
void TZQBCatalog::AddDerivedTable(TZQBSchema* Schema, TZQBExprToken* Token,
                                  TZQBUser* EffectiveUser) {
  TZQBPrivilegedCatalogObjects* views = Schema->TemporaryViewList();
  std::unique_ptr<TZQBView> view(static_cast<TZQBView*>(views->GetNewObject(EffectiveUser)));
  view->SetTemporary(true);
  // Two queries may use the same name for a derived table, so the view gets a name of its own
  // within the list.
  view->SetName(views->GetUniqueName(Token->Name));
  // Messages about its columns name it as the query wrote it.
  view->SetInternalName(Token->Name);
  view->SetParent(views);
  view->GrantOwnerPrivileges();
  view->Definition()->SetTokens(Token->NumArguments() > 0 ? Token->Argument(0) : nullptr);
  view->Compile();
  views->Add(view.get());
  Token->ID = view->ID();
  // From here on the token carries the unique name, by which later searches and ReleaseToken find
  // the view.
  Token->Name = view->Name();
  DoAddTemporaryView(view.release());
}

// A question and not a binding: an unknown table, an unread catalogue or a view that fails to
// compile answers false where the other methods would raise an EZQBException. Other exception
// types still pass through.
bool TZQBCatalog::TableHasColumn(TZQBExprToken* TableToken, TZQBExprToken* ColumnToken,
                                 TZQBTableLookups* Lookups) {
  if (ColumnToken == nullptr || ColumnToken->TokenType != ttCOLUMNREF) return false;
  try {
    if (Lookups != nullptr && TokenCatalog(TableToken) != this) Lookups = nullptr;
    TZQBColumns* columns = nullptr;
    TZQBVirtualTable* kept = nullptr;
    if (Lookups != nullptr)
      if (TZQBVirtualTable* known = Lookups->FindForAnyUser(TableToken)) {
        // A view has its columns once its query is compiled.
        if (known->IsView()) static_cast<TZQBView*>(known)->Compile();
        columns = known->Columns();
        kept = known;
      }
    if (columns == nullptr) {
      TZQBConfigObject* table = nullptr;
      columns = FindTableColumns(TableToken, table);
      if (Lookups != nullptr && table != nullptr && !table->Temporary() &&
          !table->TemporaryForSession()) {
        kept = static_cast<TZQBVirtualTable*>(table);
        // Added without a user, since no rights were checked in this search; the later binding
        // asks for the table with its own user.
        Lookups->Add(TableToken, nullptr, kept);
      }
    }
    TZQBColumn* found = columns != nullptr ? columns->FindColumn(ColumnToken->Name, false) : nullptr;
    // A stored table's column: its binding (ResolveReference) takes it from
    // here when it finds the same table for this token.
    if (found != nullptr && kept != nullptr && !kept->IsView())
      Lookups->NoteProbedColumn(ColumnToken, kept, found);
    return found != nullptr;
  } catch (const EZQBException&) {
    return false;
  }
}

namespace {
// The declared parameter Index of a Default-schema routine as a parameter
// token (nil past the last one, or when no such routine exists).
TZQBTokenPtr DescribeParam(TZQBPrivilegedCatalogObjects* Routines, const std::u16string& Name,
                           int32_t Index) {
  // The search takes no user, so no rights are checked. Index counts from 0: a routine with two
  // parameters answers 0 and 1, and null for 2 or -1.
  auto* routine =
      Routines != nullptr ? static_cast<TZQBRoutine*>(Routines->FindByName(Name, false)) : nullptr;
  if (routine == nullptr || Index < 0 || Index >= routine->Params()->Count()) return nullptr;
  const TZQBRoutineParam* param = routine->Params()->GetParam(Index);
  auto token = std::make_unique<TZQBExprToken>();
  token->TokenType = ttPARAM;
  // Anything that is neither output nor input-output is described as an input parameter.
  token->TokenOperator = param->ParamType() == ZQB_PARAM_OUTPUT         ? toOUTPUT
                         : param->ParamType() == ZQB_PARAM_INPUT_OUTPUT ? toINPUTOUTPUT
                                                                        : toINPUT;
  token->Name = param->Name();
  token->SetDataType(param->DataType());
  token->SetSubType(param->SubType());
  token->SetLength(param->Length());
  token->SetScale(param->Scale());
  return TZQBTokenPtr(token.release());
}
}  // namespace

TZQBTokenPtr TZQBCatalog::GetFunctionParam(const std::u16string& FunctionName, int32_t Index) {
  return DescribeParam(FDefaultSchema != nullptr ? FDefaultSchema->Functions() : nullptr,
                       FunctionName, Index);
}

TZQBTokenPtr TZQBCatalog::GetRoutineParam(const std::u16string& RoutineName, int32_t Index) {
  if (FDefaultSchema == nullptr) return nullptr;
  // A call statement that names a function passes the function's parameters.
  if (FDefaultSchema->Functions()->FindByName(RoutineName, false) != nullptr)
    return DescribeParam(FDefaultSchema->Functions(), RoutineName, Index);
  return DescribeParam(FDefaultSchema->Procedures(), RoutineName, Index);
}

TZQBColumns* TZQBCatalog::FindTableColumns(TZQBExprToken* TableToken, TZQBConfigObject*& Table) {
  // Cleared first, so the caller sees null if the search below raises. An unknown table raises an
  // exception; it is not answered with null.
  Table = nullptr;
  if (TZQBCatalog* other = TokenCatalog(TableToken); other != this)
    return other->FindTableColumns(TableToken, Table);
  TZQBVirtualTable* table =
      FindVirtualTable(GetTokenSchema(TableToken, true), TableToken->Name, nullptr, true, true);
  // A view has its columns once its query is compiled.
  if (table->IsView()) static_cast<TZQBView*>(table)->Compile();
  Table = table;
  return table->Columns();
}

namespace {
std::u16string SourceNameOf(const TZQBExprToken* TableToken) {
  // A correlation name hides the table name, so generated references use it where the query gave
  // one.
  return TableToken->CorrelationName.empty() ? TableToken->Name : TableToken->CorrelationName;
}
}  // namespace

// Replaces a wildcard by one select item per visible column, of TableToken alone or, if it is
// null, of every item in the FROM list. Position is the index for the next item and moves on.
// Starting at 1, a table with the columns ID, a hidden one and Name fills places 1 and 2 and
// leaves Position at 3.
void TZQBCatalog::ExpandSelectColumns(TZQBExprToken* QueryToken, TZQBExprToken* TableToken,
                                      TZQBExprToken* WildcardToken, int32_t& Position) {
  TZQBExprToken* list = QueryToken->NumArguments() > 2 ? QueryToken->Argument(2) : nullptr;
  if (list == nullptr) return;
  std::vector<TZQBExprToken*> items;
  if (TableToken != nullptr) {
    items.push_back(TableToken);
  } else if (QueryToken->NumArguments() > ZQB_QUERY_FROM_ARG) {
    const TZQBExprToken* from = QueryToken->Argument(ZQB_QUERY_FROM_ARG);
    for (int32_t i = 0; from != nullptr && i < from->NumArguments(); ++i)
      if (from->Argument(i) != nullptr) items.push_back(from->Argument(i));
  }
  for (TZQBExprToken* item : items) {
    TZQBConfigObject* table = nullptr;
    TZQBColumns* columns = FindTableColumns(item, table);
    for (int32_t c = 0; columns != nullptr && c < columns->Count(); ++c) {
      TZQBColumn* column = columns->GetColumn(c);
      if (column->Hidden()) continue;
      // Each column gets its own copy of the wildcard's tree. It is put into the list before it is
      // bound, so an exception from the binding does not leave it without a holder.
      TZQBExprToken* select = CopyTokenTree(WildcardToken);
      list->InsertArgument(Position, select);
      select->Position = Position;
      ++Position;
      TZQBExprToken* reference = select->NumArguments() > 0 ? select->Argument(0) : nullptr;
      if (reference == nullptr) continue;
      reference->Name = column->Name();
      reference->SourceName = SourceNameOf(item);
      // With the source token set, the binding finds the table through the FROM item itself; the
      // correlation name in SourceName need not be the name of a table.
      reference->SourceToken = item;
      ResolveReference(reference, ttCOLUMNREF, true, nullptr, table, {}, {});
    }
  }
}

void TZQBCatalog::ExpandTableColumns(TZQBExprToken* TableToken, TZQBExprToken* ListToken) {
  TZQBConfigObject* table = nullptr;
  TZQBColumns* columns = FindTableColumns(TableToken, table);
  for (int32_t c = 0; columns != nullptr && c < columns->Count(); ++c) {
    TZQBColumn* column = columns->GetColumn(c);
    // Hidden columns are left out, as in ExpandSelectColumns, so a list made here matches the
    // columns a wildcard gives.
    if (column->Hidden()) continue;
    auto* reference = new TZQBExprToken();
    reference->TokenType = ttCOLUMNREF;
    reference->Name = column->Name();
    reference->SourceToken = TableToken;
    reference->AssignPos(TableToken);
    reference->AddArgument(nullptr);
    reference->AddArgument(nullptr);
    // The list takes the new token before it is bound, for the same reason as in
    // ExpandSelectColumns.
    ListToken->AddArgument(reference);
    ResolveReference(reference, ttCOLUMNREF, true, nullptr, table, {}, {});
  }
}

// Undoes AddDerivedTable. Other tokens, and derived tables that were never bound or are already
// released, have nothing to give back. A missing schema or view is passed over without an error.
void TZQBCatalog::ReleaseToken(TZQBExprToken* Token) {
  if (Token->TokenType != ttTABLEREF || Token->TokenOperator != toDERIVED || Token->ID == 0) return;
  TZQBSchema* schema = GetTokenSchema(Token, false);
  if (schema == nullptr) return;
  TZQBPrivilegedCatalogObjects* views = schema->TemporaryViewList();
  auto* found = dynamic_cast<TZQBView*>(views->FindByName(Token->Name, false));
  if (found == nullptr) return;
  // Cleared before the handler is called, so a second release of the token does nothing.
  Token->ID = 0;
  TZQBView* view = found;
  // The database's handler frees the view, or keeps it while a cursor of
  // its last execution still reads it (until the database closes).
  if (OnRemoveTemporaryView) {
    DoRemoveTemporaryView(view);
    return;
  }
  // Without a handler the view goes here: nothing is left behind in the
  // schema.
  for (int32_t i = 0; i < views->Count(); ++i)
    if (views->Object(i) == found) {
      // The view is taken out of the list first and then deleted, so the list does not hold a
      // freed object. The loop ends there, since its index no longer fits the shorter list.
      views->Remove(found);
      delete found;
      break;
    }
}

bool TZQBCatalog::IsTextIndexedColumn(TZQBExprToken* Token) {
  if (TZQBCatalog* other = TokenCatalog(Token->SourceToken); other != this)
    return other->IsTextIndexedColumn(Token);
  TZQBVirtualTable* table =
      GetReferencedTable(Token, nullptr, nullptr, {}, {}, true);
  TZQBColumn* column;
  auto* view = dynamic_cast<TZQBView*>(table);
  if (view != nullptr) {
    // The rows of such a view are its own result, to which no text index of a table below applies.
    if (!view->Updateable()) return false;
    view->Compile();
    column = GetBaseColumn(view->Columns()->FindColumn(Token->Name, true));
  } else {
    column = table->Columns()->FindColumn(Token->Name, true);
  }
  // The table is taken from the column and not from the name in the query: for a view, the base
  // column lives in another table, perhaps some links down.
  TZQBIndexes* indexes = column->Columns() != nullptr && column->Columns()->Parent() != nullptr
                             ? static_cast<TZQBVirtualTable*>(column->Columns()->Parent())->Indexes()
                             : nullptr;
  if (indexes == nullptr) return false;
  // The index knows the base column's name, not the view's. If a view shows column Body under the
  // name Content, the probe asks for Body, with the collation of the query's own token.
  TZQBExprToken probe;
  probe.TokenType = ttCOLUMNREF;
  probe.Name = column->Name();
  probe.Collation = Token->Collation;
  return indexes->GetTextIndexNumberForToken(&probe) != -1;
}

TZQBConfigObject* TZQBCatalog::FindFunction(const std::u16string& Name, bool RaiseException) {
  // Looks in the Default schema without a user, so no rights are checked. Without that schema the
  // answer is null even if RaiseException is set; FindProcedure does the same.
  return FDefaultSchema != nullptr ? FDefaultSchema->Functions()->FindByName(Name, RaiseException)
                                   : nullptr;
}

TZQBConfigObject* TZQBCatalog::FindProcedure(const std::u16string& Name, bool RaiseException) {
  return FDefaultSchema != nullptr ? FDefaultSchema->Procedures()->FindByName(Name, RaiseException)
                                   : nullptr;
}
