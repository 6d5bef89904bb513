// Constraints of a stored table (see zqbcatalogconstraints.h).
#include "engine/catalog/zqbcatalogconstraints.h"

#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbparser.h"
#include "engine/sql/zqbvalidate.h"
#include "engine/values/zqbdatatype.h"
#include "engine/catalog/zqbsqltext.h"

namespace {

// Catalogue version from which a stored constraint record ends with an error code and an error
// message. TZQBConstraint::Load compares Version() with it: at 20399 the two fields are not read,
// at 20400 they are.
constexpr int64_t kVersion204 = 20400;
constexpr char16_t kCRLF[] = u"\r\n";

std::u16string ReadText(TZQBMemoryStream& Stream) {
  std::u16string text;
  Stream.ReadString(text);
  return text;
}

// Primary key and unique constraints are handled alike: both hold their own columns, an enforcing
// index and the list of foreign keys that refer to them.
bool IsKeyType(int32_t Type) {
  return Type == ZQBConstraintPrimaryKey || Type == ZQBConstraintUnique;
}

// The stored table with ID among the schema's tables: a table being
// maintained gives way to its maintenance copy (the temporary table of the
// same ID). A table temporary for the session looks among the temporary
// tables first.
TZQBBaseTable* FindSchemaTable(TZQBSchema* Schema, int32_t ID, bool TemporaryFirst) {
  // GetTargetSchema returns null while a constraint is not in a table's list, so this case is
  // reported as a missing table with code 401. MemberColumnName and the Compare methods catch
  // EZQBException and go on with an empty name.
  if (Schema == nullptr) throw EZQBException(401, FormatMessageText(
                                                      u"The %s with ID %s does not exist",
                                                      {u"table", IntToString(ID)}));
  TZQBBaseTables* tables = Schema->Tables();
  TZQBTemporaryTables* temporaries = Schema->TemporaryTables();
  // Matches by ID alone and does not ask whether the temporary table is a maintenance copy; the
  // stricter test is made further down, for a stored table under maintenance.
  auto inTemporaries = [&]() -> TZQBBaseTable* {
    for (int32_t i = 0; i < temporaries->Count(); ++i)
      if (temporaries->Object(i)->ID() == ID) return temporaries->GetTable(i);
    return nullptr;
  };
  if (TemporaryFirst)
    if (TZQBBaseTable* table = inTemporaries()) return table;
  // The qualified call selects the FindByID of TZQBConfigObjects itself, with no virtual dispatch.
  // A miss has to come back as null here, because the temporary tables may still hold the ID.
  auto* found = static_cast<TZQBBaseTable*>(tables->TZQBConfigObjects::FindByID(ID, false));
  if (found != nullptr) {
    // A table under maintenance is not handed out itself. Only a temporary table with the same ID
    // and the Maintenance mark can stand in for it; a session table that happens to share the ID
    // does not count.
    if (!found->Maintaining()) return found;
    for (int32_t i = 0; i < temporaries->Count(); ++i) {
      TZQBBaseTable* copy = temporaries->GetTable(i);
      if (copy->ID() == ID && copy->Maintenance()) return copy;
    }
    temporaries->IDNotFoundError(ID);
  }
  // Second chance for a constraint of an ordinary table. With ID 7 in both lists, TemporaryFirst
  // true gives the temporary table, while false gives the stored one as long as it is not under
  // maintenance.
  if (!TemporaryFirst)
    if (TZQBBaseTable* table = inTemporaries()) return table;
  tables->IDNotFoundError(ID);
  // Closes the last path, so the function either returns a table or raises. Callers such as
  // GetTargetColumn and GetSourceTableConstraint rely on this and use the result without a null
  // check.
  throw EZQBException(401, IntToString(ID));
}

bool IsSessionTemporary(const TZQBBaseTable* Table) {
  return Table != nullptr && Table->TemporaryForSession();
}

// Compare two member lists with IDs or by names.
bool SameMembers(TZQBCatalogObjects* A, TZQBCatalogObjects* B, bool CompareID) {
  // Two missing lists count as equal, and a missing list differs from one that is present, even an
  // empty one.
  if (A == nullptr || B == nullptr) return A == B;
  return A->Compare(B, CompareID);
}

// Sorting by ID first puts equal IDs next to each other before the duplicates are removed. A null
// list is left alone, since only check constraints have these lists.
void SortUnique(TZQBSelectedConfigObjects* List) {
  if (List == nullptr) return;
  List->SortByID();
  List->RemoveDuplicates();
}

// Matches by ID rather than by pointer, so another instance of the same object is found too. A
// null list holds nothing.
bool Holds(TZQBSelectedConfigObjects* List, const TZQBConfigObject* Object) {
  for (int32_t i = 0; List != nullptr && i < List->Count(); ++i)
    if (List->Object(i)->ID() == Object->ID()) return true;
  return false;
}

// Each member's GetCreateSQL is just its quoted name, so members A and B give both quoted names
// with a comma and a space between them. A null or empty list gives empty text.
std::u16string JoinNames(TZQBCatalogObjects* Members) {
  std::u16string text;
  for (int32_t i = 0; Members != nullptr && i < Members->Count(); ++i) {
    if (i > 0) text += u", ";
    text += Members->Object(i)->GetCreateSQL(false, false, false);
  }
  return text;
}

}  // namespace

// ---- Shared by constraint and target table columns ----------------------------------------------

namespace {

// Both kinds of member name one column by ID and cache it; they differ only
// in the table the column is looked up in.

TZQBConstraint* OwningConstraint(const TZQBConfigObject* Member) {
  // The parent of a member is the list, and the parent of that list is the constraint, as NewPart
  // sets it up. The result is null for a member not yet in a list, or in a list that belongs to
  // something else.
  return Member->Parent() != nullptr ? dynamic_cast<TZQBConstraint*>(Member->Parent()->Parent())
                                     : nullptr;
}

// The pointer is a cache and the ID is what gets stored. Null clears only the cache, so the next
// getter looks the column up again by the old ID. With ColumnID 5, a column with ID 5 changes just
// the pointer, while one with ID 8 also changes the ID and sets the modified flag.
void SetMemberColumn(TZQBConfigObject* Member, TZQBColumn*& Cached, int32_t& ColumnID,
                     TZQBColumn* Value) {
  Cached = Value;
  if (Value == nullptr || Value->ID() == ColumnID) return;
  ColumnID = Value->ID();
  Member->SetModified(true);
}

// The looked-up column's name; empty when it is missing.
template <typename Lookup>
std::u16string MemberColumnName(Lookup&& Find) {
  // The lookup can raise, for example when the target table is gone. Names are read while
  // comparing members and while building error texts, where a second exception would hide the real
  // result.
  try {
    TZQBColumn* column = Find();
    return column != nullptr ? column->Name() : std::u16string();
  } catch (const EZQBException&) {
    return {};
  }
}

// Dependencies are reported at the level of the table, so a member passes the question on to its
// constraint, which answers with its table when it has one. A member without a constraint answers
// with itself.
TZQBConfigObject* MemberDependencyParent(TZQBConfigObject* Member) {
  TZQBConstraint* constraint = OwningConstraint(Member);
  return constraint != nullptr ? constraint->GetDependencyParentObject() : Member;
}

// The ID alone does not decide, since ReferencedObject may also be a table, an index or a
// constraint; the type test keeps equal numbers of different kinds apart. The dependency is
// recorded for the whole constraint, not for the member.
void CollectMemberDependency(TZQBConfigObject* Member, int32_t ColumnID,
                             TZQBConfigObject* ReferencedObject) {
  TZQBConstraint* constraint = OwningConstraint(Member);
  if (constraint == nullptr || ReferencedObject->ID() != ColumnID ||
      dynamic_cast<TZQBColumn*>(ReferencedObject) == nullptr)
    return;
  ReferencedObject->GetDependencies()->Add(constraint);
}

// ReferencedObject must still carry its old ID when this runs, because that ID is how the holders
// of the reference are recognised. With ColumnID 5 and a column changing from 5 to 9, the stored
// ID becomes 9.
void ChangeMemberColumnID(int32_t& ColumnID, TZQBConfigObject* ReferencedObject, int32_t NewID) {
  if (dynamic_cast<TZQBColumn*>(ReferencedObject) != nullptr &&
      ReferencedObject->ID() == ColumnID)
    ColumnID = NewID;
}

// Members are known by their column, not by their own ID.
template <typename Member>
bool SameMemberColumn(Member* Self, Member* Other, int32_t Member::*ColumnID, bool CompareID) {
  // Without CompareID each side finds its name through its own table, so columns with IDs 3 and 7
  // that are both called Total are equal by name and different by ID. Letter case is ignored.
  if (Other == nullptr) return false;
  return CompareID ? Self->*ColumnID == Other->*ColumnID
                   : EqualsIgnoreCase(Self->GetName(), Other->GetName());
}

}  // namespace

// ---- Constraint column ---------------------------------------------------------------------------

TZQBConstraint* TZQBConstraintColumn::Constraint() const { return OwningConstraint(this); }

// Walks from the member through its constraint to the constraint list and takes the columns from
// there, because the list may have been given columns other than the table's. The result is cached
// until ResetReferences, Load, Assign or SetColumn. It is null while the member is not attached to
// a list with columns.
TZQBColumn* TZQBConstraintColumn::GetColumn() {
  if (FColumn != nullptr) return FColumn;
  TZQBConstraint* constraint = Constraint();
  TZQBConstraints* list = constraint != nullptr ? constraint->Constraints() : nullptr;
  TZQBColumns* columns = list != nullptr ? list->GetColumns() : nullptr;
  if (columns == nullptr) return nullptr;
  FColumn = static_cast<TZQBColumn*>(columns->FindByID(FColumnID, true));
  return FColumn;
}

void TZQBConstraintColumn::SetColumn(TZQBColumn* Value) {
  SetMemberColumn(this, FColumn, FColumnID, Value);
}

std::u16string TZQBConstraintColumn::GetName() const {
  // GetName is const but the lookup behind it fills the column cache, hence the cast.
  // TZQBTargetTableColumn::GetName does the same.
  return MemberColumnName([this] { return const_cast<TZQBConstraintColumn*>(this)->GetColumn(); });
}

void TZQBConstraintColumn::BlobColumnError() const {
  const std::u16string text =
      FormatMessageText(u"The BLOB column %s cannot be used in a constraint", {GetName()});
  MetadataError(text, 0, 0);
  // MetadataError always raises; the compiler cannot see through the call.
  throw EZQBException(100, text);
}

// Drops the cached pointer only. FColumnID stays, so the next GetColumn finds the column again,
// which is needed once the column objects may have been replaced.
void TZQBConstraintColumn::ResetReferences() {
  TZQBCatalogObject::ResetReferences();
  FColumn = nullptr;
}

TZQBConfigObject* TZQBConstraintColumn::GetDependencyParentObject() {
  return MemberDependencyParent(this);
}

void TZQBConstraintColumn::CollectDependency(TZQBConfigObject* ReferencedObject) {
  CollectMemberDependency(this, FColumnID, ReferencedObject);
}

void TZQBConstraintColumn::ReferenceIDChanged(TZQBConfigObject* ReferencedObject, int32_t NewID) {
  ChangeMemberColumnID(FColumnID, ReferencedObject, NewID);
}

void TZQBConstraintColumn::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBCatalogObject::Assign(FromObject, CopyReferences);
  if (auto* from = dynamic_cast<TZQBConstraintColumn*>(FromObject)) {
    FColumnID = from->FColumnID;
    // The pointer is not copied, because the copy may sit in another table with column objects of
    // its own. The first GetColumn resolves the copied ID there.
    FColumn = nullptr;
  }
}

bool TZQBConstraintColumn::Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) {
  // The base comparison gets false even when CompareID is true, so a difference between the
  // members' own IDs does not decide; CompareID applies to the referenced column alone.
  if (!TZQBCatalogObject::Compare(ObjectToCompare, false)) return false;
  return SameMemberColumn(this, dynamic_cast<TZQBConstraintColumn*>(ObjectToCompare),
                          &TZQBConstraintColumn::FColumnID, CompareID);
}

void TZQBConstraintColumn::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  TZQBCatalogObject::Save(Stream, CRCOnly);
  // Only the ID goes into the record. Load has to read it right after the base part, in the same
  // order, and clears the cached pointer because the ID may now name another column.
  Stream.WriteInteger(FColumnID);
}

void TZQBConstraintColumn::Load(TZQBMemoryStream& Stream) {
  TZQBCatalogObject::Load(Stream);
  FColumnID = Stream.ReadInteger();
  FColumn = nullptr;
}

// Rejects a BLOB column as a member of a constraint. A member that is not attached has no column
// to look at and passes this test.
void TZQBConstraintColumn::Validate() {
  TZQBCatalogObject::Validate();
  TZQBColumn* column = GetColumn();
  if (column != nullptr && column->DataType() == ZQB_DT_BLOB) BlobColumnError();
}

// The three flags are ignored: a member contributes only its quoted name, which JoinNames puts
// into the column list.
std::u16string TZQBConstraintColumn::GetCreateSQL(bool, bool, bool) { return Quoted(GetName()); }

TZQBConfigObject* TZQBConstraintColumns::CreateObject() {
  return new TZQBConstraintColumn(Config(), Catalog());
}

// The column is set before Add, so the member already knows its column when the list checks and
// takes it. Until Add succeeds this method owns the member, which is why a refused one is deleted
// here before the exception goes on to the caller.
TZQBConstraintColumn* TZQBConstraintColumns::AddColumn(TZQBColumn* Column) {
  auto* member = static_cast<TZQBConstraintColumn*>(GetNewObject());
  member->SetColumn(Column);
  try {
    Add(member);
  } catch (...) {
    delete member;
    throw;
  }
  return member;
}

// ---- Target table column ---------------------------------------------------------------------------

TZQBConstraint* TZQBTargetTableColumn::Constraint() const { return OwningConstraint(this); }

TZQBColumn* TZQBTargetTableColumn::GetTargetColumn() {
  if (FTargetColumn != nullptr) return FTargetColumn;
  TZQBConstraint* constraint = Constraint();
  // Returns null for a constraint outside a table. Without this test GetTargetTable would be
  // called with no schema to search and would raise.
  if (constraint == nullptr || constraint->Table() == nullptr) return nullptr;
  TZQBBaseTable* target = constraint->GetTargetTable();
  // The ID is searched among the columns of the target table, not of the constraint's own table;
  // this is the one real difference from TZQBConstraintColumn.
  FTargetColumn = static_cast<TZQBColumn*>(target->Columns()->FindByID(FTargetColumnID, true));
  return FTargetColumn;
}

void TZQBTargetTableColumn::SetTargetColumn(TZQBColumn* Value) {
  SetMemberColumn(this, FTargetColumn, FTargetColumnID, Value);
}

std::u16string TZQBTargetTableColumn::GetName() const {
  return MemberColumnName([this] { return const_cast<TZQBTargetTableColumn*>(this)->GetTargetColumn(); });
}

void TZQBTargetTableColumn::ResetReferences() {
  TZQBCatalogObject::ResetReferences();
  FTargetColumn = nullptr;
}

TZQBConfigObject* TZQBTargetTableColumn::GetDependencyParentObject() {
  return MemberDependencyParent(this);
}

// Reacts to columns of the target table, so a foreign key is recorded as a dependent of the
// columns it refers to as well as of its own.
void TZQBTargetTableColumn::CollectDependency(TZQBConfigObject* ReferencedObject) {
  CollectMemberDependency(this, FTargetColumnID, ReferencedObject);
}

void TZQBTargetTableColumn::ReferenceIDChanged(TZQBConfigObject* ReferencedObject, int32_t NewID) {
  ChangeMemberColumnID(FTargetColumnID, ReferencedObject, NewID);
}

void TZQBTargetTableColumn::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBCatalogObject::Assign(FromObject, CopyReferences);
  if (auto* from = dynamic_cast<TZQBTargetTableColumn*>(FromObject)) {
    FTargetColumnID = from->FTargetColumnID;
    // As with the constraint columns, the target column has to be found again through the
    // constraint that owns the copy.
    FTargetColumn = nullptr;
  }
}

bool TZQBTargetTableColumn::Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) {
  if (!TZQBCatalogObject::Compare(ObjectToCompare, false)) return false;
  return SameMemberColumn(this, dynamic_cast<TZQBTargetTableColumn*>(ObjectToCompare),
                          &TZQBTargetTableColumn::FTargetColumnID, CompareID);
}

void TZQBTargetTableColumn::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  TZQBCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FTargetColumnID);
}

void TZQBTargetTableColumn::Load(TZQBMemoryStream& Stream) {
  TZQBCatalogObject::Load(Stream);
  FTargetColumnID = Stream.ReadInteger();
  FTargetColumn = nullptr;
}

std::u16string TZQBTargetTableColumn::GetCreateSQL(bool, bool, bool) { return Quoted(GetName()); }

TZQBConfigObject* TZQBTargetTableColumns::CreateObject() {
  return new TZQBTargetTableColumn(Config(), Catalog());
}

// Column has to come from the foreign key's target table, since only its ID is kept and
// GetTargetColumn searches that table for it later. A member that Add refuses is deleted here.
TZQBTargetTableColumn* TZQBTargetTableColumns::AddColumn(TZQBColumn* Column) {
  auto* member = static_cast<TZQBTargetTableColumn*>(GetNewObject());
  member->SetTargetColumn(Column);
  try {
    Add(member);
  } catch (...) {
    delete member;
    throw;
  }
  return member;
}

// ---- Source constraint ---------------------------------------------------------------------------

TZQBConstraint* TZQBSourceConstraint::Constraint() const {
  return Parent() != nullptr ? dynamic_cast<TZQBConstraint*>(Parent()->Parent()) : nullptr;
}

// The table holding the foreign key is looked for in the schema of the key's own table, because
// GetTargetSchema gives that schema in both directions of the reference.
TZQBSchema* TZQBSourceConstraint::GetSourceSchema() const {
  TZQBConstraint* constraint = Constraint();
  return constraint != nullptr ? constraint->GetTargetSchema() : nullptr;
}

// The entry belongs to a primary key or unique constraint and names the table whose foreign key
// refers to it. A key in a session table has the temporary tables searched first. The result is
// not null, since FindSchemaTable raises when nothing fits.
TZQBBaseTable* TZQBSourceConstraint::GetSourceTable() {
  if (FSourceTable != nullptr) return FSourceTable;
  TZQBConstraint* constraint = Constraint();
  FSourceTable = FindSchemaTable(GetSourceSchema(), FSourceTableID,
                                 constraint != nullptr && IsSessionTemporary(constraint->Table()));
  return FSourceTable;
}

// Null clears only the cached pointer; the stored ID remains and is used for the next lookup. The
// modified flag is set only when the ID really changes.
void TZQBSourceConstraint::SetSourceTable(TZQBBaseTable* Value) {
  FSourceTable = Value;
  if (Value == nullptr || Value->ID() == FSourceTableID) return;
  FSourceTableID = Value->ID();
  SetModified(true);
}

// Resolves the table first and then the foreign key within it, so a missing table raises before
// the constraint is looked for.
TZQBConstraint* TZQBSourceConstraint::GetSourceTableConstraint() {
  if (FSourceTableConstraint != nullptr) return FSourceTableConstraint;
  FSourceTableConstraint = static_cast<TZQBConstraint*>(
      GetSourceTable()->Constraints()->FindByID(FSourceTableConstraintID, true));
  return FSourceTableConstraint;
}

void TZQBSourceConstraint::SetSourceTableConstraint(TZQBConstraint* Value) {
  FSourceTableConstraint = Value;
  if (Value == nullptr || Value->ID() == FSourceTableConstraintID) return;
  FSourceTableConstraintID = Value->ID();
  SetModified(true);
}

void TZQBSourceConstraint::AssignSourceTableID(int32_t ID) {
  // Zero means that no table has been set. The first ID given is kept: after 12 has been assigned,
  // a later call with 15 changes nothing.
  if (FSourceTableID != 0) return;
  FSourceTableID = ID;
  SetModified(true);
}

void TZQBSourceConstraint::ResetReferences() {
  TZQBCatalogObject::ResetReferences();
  FSourceTable = nullptr;
  FSourceTableConstraint = nullptr;
}

TZQBConfigObject* TZQBSourceConstraint::GetDependencyParentObject() {
  TZQBConstraint* constraint = Constraint();
  return constraint != nullptr ? constraint->GetDependencyParentObject() : this;
}

// Only the source table is matched. An object that has the ID of the foreign key itself adds no
// dependency here.
void TZQBSourceConstraint::CollectDependency(TZQBConfigObject* ReferencedObject) {
  TZQBConstraint* constraint = Constraint();
  if (constraint == nullptr || ReferencedObject->ID() != FSourceTableID ||
      dynamic_cast<TZQBBaseTable*>(ReferencedObject) == nullptr)
    return;
  ReferencedObject->GetDependencies()->Add(constraint);
}

void TZQBSourceConstraint::ReferenceIDChanged(TZQBConfigObject* ReferencedObject, int32_t NewID) {
  // Tables and constraints are told apart by type before their IDs are compared, so a table with
  // the same number as the stored foreign key changes only the table ID.
  if (dynamic_cast<TZQBBaseTable*>(ReferencedObject) != nullptr &&
      ReferencedObject->ID() == FSourceTableID)
    FSourceTableID = NewID;
  else if (dynamic_cast<TZQBConstraint*>(ReferencedObject) != nullptr &&
           ReferencedObject->ID() == FSourceTableConstraintID)
    FSourceTableConstraintID = NewID;
}

void TZQBSourceConstraint::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBCatalogObject::Assign(FromObject, CopyReferences);
  if (auto* from = dynamic_cast<TZQBSourceConstraint*>(FromObject)) {
    FSourceTableID = from->FSourceTableID;
    FSourceTableConstraintID = from->FSourceTableConstraintID;
    FSourceTable = nullptr;
    FSourceTableConstraint = nullptr;
  }
}

bool TZQBSourceConstraint::Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) {
  if (!TZQBCatalogObject::Compare(ObjectToCompare, false)) return false;
  auto* other = dynamic_cast<TZQBSourceConstraint*>(ObjectToCompare);
  if (other == nullptr) return false;
  if (CompareID)
    return FSourceTableID == other->FSourceTableID &&
           FSourceTableConstraintID == other->FSourceTableConstraintID;
  // The table name is filled in before the foreign key is looked up, so when only the foreign key
  // is missing, the table names still take part in the comparison. Whatever could not be found
  // stays empty.
  auto names = [](TZQBSourceConstraint* Entry, std::u16string& Table, std::u16string& Key) {
    try {
      Table = Entry->GetSourceTable()->Name();
      Key = Entry->GetSourceTableConstraint()->Name();
    } catch (const EZQBException&) {
    }
  };
  std::u16string table1, key1, table2, key2;
  names(this, table1, key1);
  names(other, table2, key2);
  return EqualsIgnoreCase(table1, table2) && EqualsIgnoreCase(key1, key2);
}

void TZQBSourceConstraint::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  TZQBCatalogObject::Save(Stream, CRCOnly);
  // Load reads these two numbers in the same order, after the base part; swapping them on one side
  // would turn table IDs into constraint IDs.
  Stream.WriteInteger(FSourceTableID);
  Stream.WriteInteger(FSourceTableConstraintID);
}

void TZQBSourceConstraint::Load(TZQBMemoryStream& Stream) {
  TZQBCatalogObject::Load(Stream);
  FSourceTableID = Stream.ReadInteger();
  FSourceTableConstraintID = Stream.ReadInteger();
  FSourceTable = nullptr;
  FSourceTableConstraint = nullptr;
}

TZQBConfigObject* TZQBSourceConstraints::CreateObject() {
  return new TZQBSourceConstraint(Config(), Catalog());
}

// Both references are set before Add so that the list receives a complete entry. If Add raises,
// the entry is still owned here and is deleted.
TZQBSourceConstraint* TZQBSourceConstraints::AddSourceConstraint(TZQBBaseTable* SourceTable,
                                                                 TZQBConstraint* SourceConstraint) {
  auto* entry = static_cast<TZQBSourceConstraint*>(GetNewObject());
  entry->SetSourceTable(SourceTable);
  entry->SetSourceTableConstraint(SourceConstraint);
  try {
    Add(entry);
  } catch (...) {
    delete entry;
    throw;
  }
  return entry;
}

// Removes entries whose foreign key no longer refers back to this key. An entry stays only if its
// table is found, that table still has the constraint, and the constraint's target constraint ID
// is the owner's ID. A list without an owner in a table is not repaired, as there is no schema to
// search.
void TZQBSourceConstraints::Validate() {
  TZQBCatalogObjects::Validate();
  auto* owner = Parent() != nullptr ? dynamic_cast<TZQBConstraint*>(Parent()) : nullptr;
  if (owner == nullptr || owner->Table() == nullptr) return;
  // Dropping a stale entry is a repair of the list, not a change of the
  // catalogue: whatever the flag said before (other changes of the same
  // update bracket included) it says afterwards.
  const bool wasModified = GetModified();
  bool repaired = false;
  // Runs from the end so that removing entry i does not shift the entries still to be visited.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TZQBSourceConstraint* entry = GetSourceConstraint(i);
    TZQBConstraint* foreignKey = nullptr;
    try {
      TZQBBaseTable* table = entry->GetSourceTable();
      // Searches by ID in the table's present list instead of calling GetSourceTableConstraint,
      // which could return a cached pointer to a constraint that has since left the table.
      foreignKey = static_cast<TZQBConstraint*>(
          table->Constraints()->FindByID(entry->SourceTableConstraintID(), false));
    } catch (const EZQBException&) {
      foreignKey = nullptr;
    }
    if (foreignKey != nullptr && foreignKey->TargetTableConstraintID() == owner->ID()) continue;
    // Delete(i) only takes the entry out of the list; the object is freed separately, as
    // RemoveSourceConstraint also does.
    Delete(i);
    delete entry;
    repaired = true;
  }
  if (repaired && Catalog() != nullptr) Catalog()->SetModified(wasModified);
}

// ---- Check expression ---------------------------------------------------------------------------

TZQBCheckExpr::TZQBCheckExpr(TZQBConstraint* ParentConstraint) : TZQBCatalogExpr(ParentConstraint) {
  SetCatalog(ParentConstraint->Catalog());
}

// The cast is unchecked, so the parent has to be a constraint. The constructor accepts nothing
// else.
TZQBConstraint* TZQBCheckExpr::Constraint() const { return static_cast<TZQBConstraint*>(Parent()); }

std::u16string TZQBCheckExpr::GetTypeName() const {
  return Constraint()->Name() + u" check constraint expression";
}

// Without a parser the result is null, meaning no expression tree. Initialize gives the parser
// this expression to work on and therefore comes before ParseExpr.
TZQBTokenPtr TZQBCheckExpr::Parse() {
  TZQBExprParser* parser = ParserToUse();
  if (parser == nullptr) return nullptr;
  parser->Initialize(this);
  return parser->ParseExpr({});
}

// The constraint's schema is unknown until it is part of a table, so a fixed name is returned in
// that case. GetDefaultTableName returns empty text in the same situation.
std::u16string TZQBCheckExpr::GetDefaultSchemaName(TZQBExprToken*) {
  TZQBSchema* schema = Constraint()->GetTargetSchema();
  return schema != nullptr ? schema->Name() : std::u16string(u"Default");
}

std::u16string TZQBCheckExpr::GetDefaultTableName(TZQBExprToken*) {
  TZQBConfigObject* table = GetParentTable();
  return table != nullptr ? table->Name() : std::u16string();
}

void TZQBCheckExpr::ColumnFound(TZQBExprToken* Token) { Constraint()->CheckColumnFound(Token); }
void TZQBCheckExpr::FunctionFound(TZQBExprToken* Token) { Constraint()->CheckFunctionFound(Token); }
void TZQBCheckExpr::AfterCompile() { Constraint()->AfterCheckCompile(); }
void TZQBCheckExpr::AfterDecompile() { Constraint()->AfterCheckDecompile(); }
TZQBConfigObject* TZQBCheckExpr::GetParentTable() { return Constraint()->Table(); }

// ---- Constraint ---------------------------------------------------------------------------------

TZQBConstraint::TZQBConstraint(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
    : TZQBCatalogObject(OwnerConfig, OwnerCatalog) {}

TZQBConstraint::~TZQBConstraint() {
  // Type 0 is neither a key nor a foreign key, so neither Free method holds back the shared column
  // list. The first one deletes it and sets it to null, and deleting null in the second does
  // nothing.
  FConstraintType = 0;
  FreeKeyParts();
  FreeForeignKeyParts();
  FreeCheckParts();
}

TZQBConstraints* TZQBConstraint::Constraints() const {
  return Parent() != nullptr ? dynamic_cast<TZQBConstraints*>(Parent()) : nullptr;
}

// Null as long as the constraint is not in a table's list. Many methods here use that to recognise
// a detached constraint.
TZQBBaseTable* TZQBConstraint::Table() const {
  TZQBConstraints* list = Constraints();
  return list != nullptr ? list->Table() : nullptr;
}

// A constraint in a list uses the version that the list reports, so Load reads the record layout
// of that catalogue. A detached one falls back to the version of its configuration.
int64_t TZQBConstraint::Version() const {
  TZQBConstraints* list = Constraints();
  return list != nullptr ? list->CatalogVersion() : ConfigVersion();
}

// ---- Parts by type ----

namespace {
// A new part takes the constraint's flags, as its members will.
template <typename TPart>
TPart* NewPart(TZQBConstraint* Owner) {
  auto* part = new TPart(Owner->Config(), Owner->Catalog());
  // Members find their constraint as the parent of their list, so without this link neither their
  // columns nor their dependencies could be resolved.
  part->SetParent(Owner);
  part->SetSystemObject(Owner->SystemObject());
  part->SetTemporary(Owner->Temporary());
  part->SetTemporaryForSession(Owner->TemporaryForSession());
  return part;
}
}  // namespace

// Creates only what is missing, so a second call keeps existing parts and their contents. The
// column list is shared with the foreign key type and may already be there.
void TZQBConstraint::CreateKeyParts() {
  if (FConstraintColumns == nullptr) FConstraintColumns = NewPart<TZQBConstraintColumns>(this);
  if (FSourceConstraints == nullptr) FSourceConstraints = NewPart<TZQBSourceConstraints>(this);
}

void TZQBConstraint::CreateForeignKeyParts() {
  if (FConstraintColumns == nullptr) FConstraintColumns = NewPart<TZQBConstraintColumns>(this);
  if (FTargetTableColumns == nullptr) FTargetTableColumns = NewPart<TZQBTargetTableColumns>(this);
}

void TZQBConstraint::CreateCheckParts() {
  if (FCheckExpr == nullptr) FCheckExpr = new TZQBCheckExpr(this);
  // This list and the function list are results of compiling. Save does not write them and Assign
  // does not copy them; CollectDependency and the two change methods call Compile before using
  // them.
  if (FReferencedCheckColumns == nullptr) {
    FReferencedCheckColumns = new TZQBSelectedColumns(Config());
    FReferencedCheckColumns->SetParent(this);
  }
  if (FReferencedCheckFunctions == nullptr) {
    FReferencedCheckFunctions = new TZQBSelectedConfigObjects(Config());
    FReferencedCheckFunctions->SetParent(this);
  }
}

void TZQBConstraint::FreeKeyParts() {
  delete FSourceConstraints;
  FSourceConstraints = nullptr;
  // The column list is also needed by a foreign key and survives when the constraint is about to
  // be one. FConstraintType must therefore already hold the new type when this is called.
  if (FConstraintType != ZQBConstraintForeignKey) {
    delete FConstraintColumns;
    FConstraintColumns = nullptr;
  }
}

void TZQBConstraint::FreeForeignKeyParts() {
  delete FTargetTableColumns;
  FTargetTableColumns = nullptr;
  // The counterpart of the test in FreeKeyParts: the column list stays for a primary key or unique
  // constraint.
  if (!IsKeyType(FConstraintType)) {
    delete FConstraintColumns;
    FConstraintColumns = nullptr;
  }
}

void TZQBConstraint::FreeCheckParts() {
  delete FCheckExpr;
  FCheckExpr = nullptr;
  delete FReferencedCheckColumns;
  FReferencedCheckColumns = nullptr;
  delete FReferencedCheckFunctions;
  FReferencedCheckFunctions = nullptr;
}

// Brings the parts in line with FConstraintType, freeing before creating. When a foreign key
// becomes a primary key, the target columns go, the column list stays because both kinds use it,
// and a source list is added. After this the parts of the current type are not null, which Assign
// and Load depend on.
void TZQBConstraint::MatchParts() {
  switch (FConstraintType) {
    case ZQBConstraintPrimaryKey:
    case ZQBConstraintUnique:
      FreeForeignKeyParts();
      FreeCheckParts();
      CreateKeyParts();
      break;
    case ZQBConstraintForeignKey:
      FreeKeyParts();
      FreeCheckParts();
      CreateForeignKeyParts();
      break;
    case ZQBConstraintCheck:
      FreeKeyParts();
      FreeForeignKeyParts();
      CreateCheckParts();
      break;
    default:
      FreeKeyParts();
      FreeForeignKeyParts();
      FreeCheckParts();
      break;
  }
}

// Visits the member lists that belong to the current type. The expression and reference lists of a
// check constraint are not visited, so the memory methods add them separately.
template <typename TAction>
void TZQBConstraint::ForEachPart(TAction Action) const {
  if (IsKeyType(FConstraintType)) {
    if (FConstraintColumns != nullptr) Action(FConstraintColumns);
    if (FSourceConstraints != nullptr) Action(FSourceConstraints);
  } else if (FConstraintType == ZQBConstraintForeignKey) {
    if (FConstraintColumns != nullptr) Action(FConstraintColumns);
    if (FTargetTableColumns != nullptr) Action(FTargetTableColumns);
  }
}

// Adds the parts the new type needs but frees none of the old ones; that is done by MatchParts or
// the destructor. The type is set first because the rest of the class decides by it which parts to
// use.
void TZQBConstraint::SetConstraintType(int32_t Value) {
  if (Value == FConstraintType) return;
  FConstraintType = Value;
  switch (Value) {
    case ZQBConstraintPrimaryKey:
    case ZQBConstraintUnique:
      CreateKeyParts();
      break;
    case ZQBConstraintForeignKey:
      CreateForeignKeyParts();
      break;
    case ZQBConstraintCheck:
      CreateCheckParts();
      break;
    default:
      break;
  }
  SetModified(true);
}

std::u16string TZQBConstraint::GetConstraintTypeName() const {
  switch (FConstraintType) {
    case ZQBConstraintPrimaryKey:
      return u"primary key constraint";
    case ZQBConstraintForeignKey:
      return u"foreign key constraint";
    case ZQBConstraintUnique:
      return u"unique constraint";
    case ZQBConstraintCheck:
      return u"check constraint";
    default:
      return {};
  }
}

// Wording for SQL, as opposed to the lower case wording for messages above.
// GetConstraintDefinitionSQL puts it in upper case, so Foreign Key is written as FOREIGN KEY. An
// unknown type gives empty text.
std::u16string TZQBConstraint::GetCreateConstraintTypeName() const {
  switch (FConstraintType) {
    case ZQBConstraintPrimaryKey:
      return u"Primary Key";
    case ZQBConstraintForeignKey:
      return u"Foreign Key";
    case ZQBConstraintUnique:
      return u"Unique";
    case ZQBConstraintCheck:
      return u"Check";
    default:
      return {};
  }
}

// Names all five actions, although Validate accepts only No Action and Restrict for a foreign key.
// An unknown value gives empty text.
std::u16string TZQBConstraint::GetCreateActionName(int32_t Action) {
  switch (Action) {
    case ZQBActionNoAction:
      return u"No Action";
    case ZQBActionCascade:
      return u"Cascade";
    case ZQBActionSetNull:
      return u"Set Null";
    case ZQBActionSetDefault:
      return u"Set Default";
    case ZQBActionRestrict:
      return u"Restrict";
    default:
      return {};
  }
}

// ---- References ----

TZQBIndex* TZQBConstraint::GetEnforcingIndex() {
  if (FEnforcingIndex != nullptr) return FEnforcingIndex;
  // The index list comes from the constraint list, which may have been given one other than the
  // table's own. Without any index list the result is null, and nothing is cached.
  TZQBConstraints* list = Constraints();
  TZQBIndexes* indexes = list != nullptr ? list->GetIndexes() : nullptr;
  if (indexes == nullptr) return nullptr;
  FEnforcingIndex = static_cast<TZQBIndex*>(indexes->FindByID(FEnforcingIndexID, true));
  return FEnforcingIndex;
}

void TZQBConstraint::SetEnforcingIndex(TZQBIndex* Value) {
  FEnforcingIndex = Value;
  if (Value == nullptr || Value->ID() == FEnforcingIndexID) return;
  FEnforcingIndexID = Value->ID();
  SetModified(true);
}

// The schema of the constraint's own table is also where the target is searched, so a foreign key
// and its target lie in the same schema.
TZQBSchema* TZQBConstraint::GetTargetSchema() const {
  TZQBBaseTable* table = Table();
  return table != nullptr ? table->GetSchema() : nullptr;
}

TZQBBaseTable* TZQBConstraint::GetTargetTable() {
  if (FTargetTable != nullptr) return FTargetTable;
  // A constraint of a session table prefers a session table with the target ID, whereas one of a
  // stored table looks at the stored tables first.
  FTargetTable = FindSchemaTable(GetTargetSchema(), FTargetTableID, IsSessionTemporary(Table()));
  return FTargetTable;
}

void TZQBConstraint::SetTargetTable(TZQBBaseTable* Value) {
  TZQBBaseTable* table = Table();
  // A foreign key may not join a session table with a stored one, unless the session table of the
  // pair is a maintenance copy standing in for a stored table. The test comes before any
  // assignment, so a refused target leaves the constraint unchanged. It is skipped while the
  // constraint has no table, because there is nothing to compare with.
  if (Value != nullptr && table != nullptr &&
      IsSessionTemporary(table) != IsSessionTemporary(Value)) {
    TZQBBaseTable* temporary = IsSessionTemporary(table) ? table : Value;
    if (!temporary->Maintenance()) TemporaryForeignKeyError();
  }
  FTargetTable = Value;
  if (Value == nullptr || Value->ID() == FTargetTableID) return;
  FTargetTableID = Value->ID();
  SetModified(true);
}

void TZQBConstraint::AssignTargetTableID(int32_t ID) {
  // An ID that is already set wins; only a constraint whose target is still 0 takes the new one.
  if (FTargetTableID != 0) return;
  FTargetTableID = ID;
  SetModified(true);
}

TZQBConstraint* TZQBConstraint::GetTargetTableConstraint() {
  if (FTargetTableConstraint != nullptr) return FTargetTableConstraint;
  FTargetTableConstraint = static_cast<TZQBConstraint*>(
      GetTargetTable()->Constraints()->FindByID(FTargetTableConstraintID, true));
  return FTargetTableConstraint;
}

void TZQBConstraint::SetTargetTableConstraint(TZQBConstraint* Value) {
  FTargetTableConstraint = Value;
  if (Value == nullptr || Value->ID() == FTargetTableConstraintID) return;
  FTargetTableConstraintID = Value->ID();
  SetModified(true);
}

void TZQBConstraint::RemoveSourceConstraint(TZQBConstraint* Value) {
  if (FSourceConstraints != nullptr) {
    for (int32_t i = 0; i < FSourceConstraints->Count(); ++i) {
      TZQBSourceConstraint* entry = FSourceConstraints->GetSourceConstraint(i);
      TZQBConstraint* foreignKey = nullptr;
      // An entry whose table or foreign key cannot be found is skipped, so it does not end the
      // search for the one that is wanted.
      try {
        foreignKey = entry->GetSourceTableConstraint();
      } catch (const EZQBException&) {
        foreignKey = nullptr;
      }
      // Only the first entry with the ID is removed, and the method returns right after it, so the
      // loop does not go on over a list that has changed.
      if (foreignKey == nullptr || foreignKey->ID() != Value->ID()) continue;
      FSourceConstraints->Delete(i);
      delete entry;
      return;
    }
    FSourceConstraints->IDNotFoundError(Value->ID());
  }
  // Reached when the constraint has no source list at all, as with a foreign key or a check
  // constraint.
  throw EZQBException(401, FormatMessageText(u"The %s with ID %s does not exist",
                                             {u"source constraint", IntToString(Value->ID())}));
}

// ---- Attributes ----

void TZQBConstraint::SetUpdateAction(int32_t Value) {
  // Setting the same value again does not mark the constraint as modified. The action itself is
  // not checked here but in Validate.
  if (Value == FUpdateAction) return;
  FUpdateAction = Value;
  SetModified(true);
}

void TZQBConstraint::SetDeleteAction(int32_t Value) {
  if (Value == FDeleteAction) return;
  FDeleteAction = Value;
  SetModified(true);
}

void TZQBConstraint::SetErrorCode(int32_t Value) {
  if (Value == FErrorCode) return;
  FErrorCode = Value;
  SetModified(true);
}

void TZQBConstraint::SetErrorMessage(const std::u16string& Value) {
  if (Value == FErrorMessage) return;
  FErrorMessage = Value;
  SetModified(true);
}

void TZQBConstraint::SetHidden(bool Value) {
  if (Value == Hidden()) return;
  TZQBCatalogObject::SetHidden(Value);
  SetModified(true);
}

void TZQBConstraint::SetSystemObject(bool Value) {
  TZQBCatalogObject::SetSystemObject(Value);
  // Passes the flag on to the lists that exist now; lists created later take it from the
  // constraint in NewPart. Either order therefore gives lists that agree with their constraint.
  ForEachPart([&](TZQBCatalogObjects* Part) { Part->SetSystemObject(Value); });
}

void TZQBConstraint::SetTemporary(bool Value) {
  TZQBCatalogObject::SetTemporary(Value);
  ForEachPart([&](TZQBCatalogObjects* Part) { Part->SetTemporary(Value); });
}

void TZQBConstraint::SetTemporaryForSession(bool Value) {
  TZQBCatalogObject::SetTemporaryForSession(Value);
  ForEachPart([&](TZQBCatalogObjects* Part) { Part->SetTemporaryForSession(Value); });
}

// ---- Errors ----

void TZQBConstraint::ConstraintError(const std::u16string& Message) const {
  MetadataError(Message, 0, 0);
  throw EZQBException(100, Message);
}

void TZQBConstraint::InvalidConstraintTypeError() const {
  ConstraintError(u"The constraint type is invalid");
}

void TZQBConstraint::InvalidActionError() const {
  ConstraintError(u"The constraint update or delete action is invalid or not supported");
}

void TZQBConstraint::TemporaryForeignKeyError() const {
  ConstraintError(
      u"Foreign keys cannot be established between temporary tables and non-temporary tables");
}

void TZQBConstraint::CheckConstraintTypeAlter(int32_t NewConstraintType) const {
  if (NewConstraintType != FConstraintType)
    ConstraintError(u"You cannot alter the constraint type");
}

// ---- Check expression hooks ----

void TZQBConstraint::CheckColumnFound(TZQBExprToken* Token) {
  // Only tokens without a source token are recorded, as a column of this constraint's own table.
  // Position is a zero-based index into the column list: with 4 columns, 0 to 3 are taken, while
  // -1 and 4 are ignored. A column used twice is added twice, and AfterCheckCompile removes the
  // repeat.
  if (Token->SourceToken != nullptr || FReferencedCheckColumns == nullptr) return;
  TZQBConstraints* list = Constraints();
  TZQBColumns* columns = list != nullptr ? list->GetColumns() : nullptr;
  if (columns == nullptr || Token->Position < 0 || Token->Position >= columns->Count()) return;
  FReferencedCheckColumns->Add(columns->GetColumn(Token->Position));
}

void TZQBConstraint::CheckFunctionFound(TZQBExprToken* Token) {
  // Only user function calls count, not the other function tokens. Position is an index into the
  // functions of the schema, with the same range test as for columns.
  if (Token->TokenOperator != toUDF || FReferencedCheckFunctions == nullptr) return;
  TZQBSchema* schema = GetTargetSchema();
  TZQBConfigObjects* functions = schema != nullptr ? schema->Functions() : nullptr;
  if (functions == nullptr || Token->Position < 0 || Token->Position >= functions->Count()) return;
  FReferencedCheckFunctions->Add(functions->Object(Token->Position));
}

// An expression that uses columns with IDs 5, 2 and 5 ends with the list 2, 5.
void TZQBConstraint::AfterCheckCompile() {
  SortUnique(FReferencedCheckColumns);
  SortUnique(FReferencedCheckFunctions);
}

// Emptied so that the next compile starts afresh and references the expression no longer contains
// do not remain.
void TZQBConstraint::AfterCheckDecompile() {
  if (FReferencedCheckColumns != nullptr) FReferencedCheckColumns->Clear();
  if (FReferencedCheckFunctions != nullptr) FReferencedCheckFunctions->Clear();
}

void TZQBConstraint::Compile() {
  // The column hooks need the table to turn positions into columns, so a detached check constraint
  // is left uncompiled. Other types have no expression, and the call does nothing for them.
  if (FConstraintType == ZQBConstraintCheck && FCheckExpr != nullptr && Table() != nullptr)
    FCheckExpr->Compile();
}

void TZQBConstraint::Decompile() {
  if (FConstraintType == ZQBConstraintCheck && FCheckExpr != nullptr) FCheckExpr->Decompile();
}

// ---- Dependencies ----

void TZQBConstraint::ResetReferences() {
  TZQBCatalogObject::ResetReferences();
  // The IDs are untouched, so each getter finds its object again on the next call. This has to
  // happen before the cached objects are used again after being replaced or freed.
  FEnforcingIndex = nullptr;
  FTargetTable = nullptr;
  FTargetTableConstraint = nullptr;
}

void TZQBConstraint::BuildDependencies() {
  // The tables and views of the schema collect what refers to the constraint.
  TZQBSchema* schema = GetTargetSchema();
  if (schema != nullptr) schema->VirtualTables()->CollectDependency(this);
}

TZQBConfigObject* TZQBConstraint::GetDependencyParentObject() {
  TZQBBaseTable* table = Table();
  return table != nullptr ? static_cast<TZQBConfigObject*>(table) : this;
}

void TZQBConstraint::CollectDependency(TZQBConfigObject* ReferencedObject) {
  // A check constraint knows what it refers to only after compiling. Without this call the lists
  // below could be empty and the dependency would be missed.
  Compile();
  auto addTo = [&] { ReferencedObject->GetDependencies()->Add(this); };
  const int32_t id = ReferencedObject->ID();
  const bool isIndex = dynamic_cast<TZQBIndex*>(ReferencedObject) != nullptr;
  switch (FConstraintType) {
    case ZQBConstraintPrimaryKey:
    case ZQBConstraintUnique:
      if (isIndex && id == FEnforcingIndexID) addTo();
      // The source list is not asked here, although ReferenceIDChanged does update it: a foreign
      // key depends on the key it refers to, not the other way round.
      if (FConstraintColumns != nullptr) FConstraintColumns->CollectDependency(ReferencedObject);
      break;
    case ZQBConstraintForeignKey:
      if (isIndex && id == FEnforcingIndexID)
        addTo();
      else if (dynamic_cast<TZQBBaseTable*>(ReferencedObject) != nullptr && id == FTargetTableID)
        addTo();
      else if (dynamic_cast<TZQBConstraint*>(ReferencedObject) != nullptr &&
               id == FTargetTableConstraintID)
        addTo();
      // The member lists are asked in addition to the tests above, since those cover the index,
      // table and constraint but not columns.
      if (FConstraintColumns != nullptr) FConstraintColumns->CollectDependency(ReferencedObject);
      if (FTargetTableColumns != nullptr) FTargetTableColumns->CollectDependency(ReferencedObject);
      break;
    case ZQBConstraintCheck:
      if (FReferencedCheckColumns != nullptr)
        FReferencedCheckColumns->CollectDependency(ReferencedObject);
      if (FReferencedCheckFunctions != nullptr)
        FReferencedCheckFunctions->CollectDependency(ReferencedObject);
      break;
    default:
      break;
  }
}

void TZQBConstraint::ReferenceIDChanged(TZQBConfigObject* ReferencedObject, int32_t NewID) {
  Compile();
  // This is the old ID, so the object must not have taken NewID yet. If an index changes from 4 to
  // 9, FEnforcingIndexID 4 becomes 9; with the new ID already in place, nothing would match.
  const int32_t id = ReferencedObject->ID();
  const bool isIndex = dynamic_cast<TZQBIndex*>(ReferencedObject) != nullptr;
  switch (FConstraintType) {
    case ZQBConstraintPrimaryKey:
    case ZQBConstraintUnique:
      if (isIndex && id == FEnforcingIndexID) FEnforcingIndexID = NewID;
      if (FConstraintColumns != nullptr)
        FConstraintColumns->ReferenceIDChanged(ReferencedObject, NewID);
      // A key also holds the IDs of the tables and foreign keys that refer to it, and these have
      // to follow the change or Validate would drop the entries as stale.
      if (FSourceConstraints != nullptr)
        FSourceConstraints->ReferenceIDChanged(ReferencedObject, NewID);
      break;
    case ZQBConstraintForeignKey:
      if (isIndex && id == FEnforcingIndexID)
        FEnforcingIndexID = NewID;
      else if (dynamic_cast<TZQBBaseTable*>(ReferencedObject) != nullptr && id == FTargetTableID)
        FTargetTableID = NewID;
      else if (dynamic_cast<TZQBConstraint*>(ReferencedObject) != nullptr &&
               id == FTargetTableConstraintID)
        FTargetTableConstraintID = NewID;
      if (FConstraintColumns != nullptr)
        FConstraintColumns->ReferenceIDChanged(ReferencedObject, NewID);
      if (FTargetTableColumns != nullptr)
        FTargetTableColumns->ReferenceIDChanged(ReferencedObject, NewID);
      break;
    case ZQBConstraintCheck:
      if (FReferencedCheckColumns != nullptr)
        FReferencedCheckColumns->ReferenceIDChanged(ReferencedObject, NewID);
      if (FReferencedCheckFunctions != nullptr)
        FReferencedCheckFunctions->ReferenceIDChanged(ReferencedObject, NewID);
      break;
    default:
      break;
  }
}

void TZQBConstraint::ReferenceRenamed(TZQBConfigObject* ReferencedObject,
                                      const std::u16string& NewName) {
  Compile();
  // The other types refer to columns, tables and indexes by ID, so a new name does not touch them.
  // A check constraint keeps names in its expression and has to be rewritten.
  if (FConstraintType != ZQBConstraintCheck || FCheckExpr == nullptr) return;
  TZQBTokenType kind;
  if (dynamic_cast<TZQBColumn*>(ReferencedObject) != nullptr &&
      Holds(FReferencedCheckColumns, ReferencedObject))
    kind = ttCOLUMNREF;
  else if (dynamic_cast<TZQBColumn*>(ReferencedObject) == nullptr &&
           Holds(FReferencedCheckFunctions, ReferencedObject))
    kind = ttFUNCREF;
  else
    return;
  // Searches for the object's present name, so this has to run before the object itself is
  // renamed. The token kind keeps a function apart from a column with the same name.
  FCheckExpr->RenameSymbols(kind, ReferencedObject->Name(), NewName);
  SetModified(true);
}

// ---- Memory ----

int32_t TZQBConstraint::GetMemorySize() const {
  int32_t size = TZQBCatalogObject::GetMemorySize();
  ForEachPart([&](TZQBCatalogObjects* Part) { size += Part->GetMemorySize(); });
  if (FCheckExpr != nullptr) size += FCheckExpr->GetMemorySize();
  if (FReferencedCheckColumns != nullptr) size += FReferencedCheckColumns->GetMemorySize();
  if (FReferencedCheckFunctions != nullptr) size += FReferencedCheckFunctions->GetMemorySize();
  // The message counts in bytes: 10 characters add 20.
  return size + int32_t(FErrorMessage.size() * sizeof(char16_t));
}

int32_t TZQBConstraint::GetMemoryCount() const {
  int32_t count = TZQBCatalogObject::GetMemoryCount();
  ForEachPart([&](TZQBCatalogObjects* Part) { count += Part->GetMemoryCount(); });
  // The expression counts as one block here, unlike the lists, which report counts of their own.
  if (FCheckExpr != nullptr) ++count;
  if (FReferencedCheckColumns != nullptr) count += FReferencedCheckColumns->GetMemoryCount();
  if (FReferencedCheckFunctions != nullptr) count += FReferencedCheckFunctions->GetMemoryCount();
  return count;
}

void TZQBConstraint::Reset() {
  TZQBCatalogObject::Reset();
  ForEachPart([&](TZQBCatalogObjects* Part) { Part->Reset(); });
}

// ---- Copy and comparison ----

void TZQBConstraint::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBCatalogObject::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TZQBConstraint*>(FromObject);
  if (from == nullptr) return;
  FConstraintType = from->FConstraintType;
  // The type has to be set first, because MatchParts reads it. Afterwards the parts for this type
  // exist and are used below without null checks.
  MatchParts();
  switch (FConstraintType) {
    case ZQBConstraintPrimaryKey:
    case ZQBConstraintUnique:
      FConstraintColumns->Assign(from->FConstraintColumns, CopyReferences);
      FEnforcingIndexID = from->FEnforcingIndexID;
      FSourceConstraints->Assign(from->FSourceConstraints, CopyReferences);
      break;
    case ZQBConstraintForeignKey:
      FConstraintColumns->Assign(from->FConstraintColumns, CopyReferences);
      FEnforcingIndexID = from->FEnforcingIndexID;
      FTargetTableID = from->FTargetTableID;
      FTargetTableColumns->Assign(from->FTargetTableColumns, CopyReferences);
      FTargetTableConstraintID = from->FTargetTableConstraintID;
      FUpdateAction = from->FUpdateAction;
      FDeleteAction = from->FDeleteAction;
      break;
    case ZQBConstraintCheck:
      FCheckExpr->Assign(from->FCheckExpr, CopyReferences);
      break;
    default:
      break;
  }
  FErrorCode = from->FErrorCode;
  FErrorMessage = from->FErrorMessage;
  // The IDs are now those of the other constraint, so pointers cached for the old IDs must not be
  // used any more.
  ResetReferences();
}

bool TZQBConstraint::Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) {
  if (!TZQBCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* other = dynamic_cast<TZQBConstraint*>(ObjectToCompare);
  if (other == nullptr) return false;
  // Differences of letter case in the error message do not count as a change.
  if (FConstraintType != other->FConstraintType || FErrorCode != other->FErrorCode ||
      !EqualsIgnoreCase(FErrorMessage, other->FErrorMessage))
    return false;
  switch (FConstraintType) {
    case ZQBConstraintPrimaryKey:
    case ZQBConstraintUnique:
      // The source list is left out, since it describes foreign keys of other tables and not the
      // key itself. The enforcing index counts only in a comparison by ID.
      return SameMembers(FConstraintColumns, other->FConstraintColumns, CompareID) &&
             (!CompareID || FEnforcingIndexID == other->FEnforcingIndexID);
    case ZQBConstraintForeignKey: {
      if (!SameMembers(FConstraintColumns, other->FConstraintColumns, CompareID)) return false;
      if (CompareID) {
        if (FEnforcingIndexID != other->FEnforcingIndexID ||
            FTargetTableID != other->FTargetTableID)
          return false;
      } else {
        // By name, the target tables are compared instead of their IDs. Each side has its own try
        // block, so a target missing on one side does not stop the other from being read; a
        // missing one has an empty name.
        std::u16string mine, theirs;
        try {
          mine = GetTargetTable()->Name();
        } catch (const EZQBException&) {
        }
        try {
          theirs = other->GetTargetTable()->Name();
        } catch (const EZQBException&) {
        }
        if (!EqualsIgnoreCase(mine, theirs)) return false;
      }
      if (!SameMembers(FTargetTableColumns, other->FTargetTableColumns, CompareID)) return false;
      // The target constraint is compared only by ID. In a comparison by name, the target table
      // and its columns stand for it.
      if (CompareID && FTargetTableConstraintID != other->FTargetTableConstraintID) return false;
      return FUpdateAction == other->FUpdateAction && FDeleteAction == other->FDeleteAction;
    }
    case ZQBConstraintCheck:
      if (FCheckExpr == nullptr || other->FCheckExpr == nullptr)
        return FCheckExpr == other->FCheckExpr;
      return FCheckExpr->Compare(other->FCheckExpr);
    default:
      return true;
  }
}

// Primary keys count as the same constraint whatever their names, because IsDuplicate allows only
// one in a table. That is why a renamed primary key can be altered, and BuildAlterSQL has a rename
// step for it.
bool TZQBConstraint::Same(TZQBConfigObject* ObjectToCompare) {
  auto* other = dynamic_cast<TZQBConstraint*>(ObjectToCompare);
  if (other == nullptr || other->FConstraintType != FConstraintType) return false;
  return FConstraintType == ZQBConstraintPrimaryKey || TZQBCatalogObject::Same(ObjectToCompare);
}

// Called on the new constraint with the old one as argument, to tell how much work the change
// causes. Other columns need a rebuild of the table and its indexes. For a foreign key, another
// target or action, such as Restrict in place of No Action, needs only asKeyConstraintAltered. Any
// other difference, like a new error message, leaves just asConstraintsAltered.
TZQBAlterStates TZQBConstraint::GetAlterState(TZQBConstraint* OldConstraint) {
  FAltered = true;
  TZQBAlterStates result{asConstraintsAltered};
  const TZQBAlterStates keyRebuild{asRebuild, asRebuildIndexes, asKeyConstraintAltered};
  const bool columnsDiffer =
      !SameMembers(FConstraintColumns, OldConstraint->FConstraintColumns, true);
  switch (FConstraintType) {
    case ZQBConstraintPrimaryKey:
    case ZQBConstraintUnique:
      if (columnsDiffer) result += keyRebuild;
      break;
    case ZQBConstraintForeignKey:
      if (columnsDiffer)
        result += keyRebuild;
      else if (FTargetTableID != OldConstraint->FTargetTableID ||
               !SameMembers(FTargetTableColumns, OldConstraint->FTargetTableColumns, true) ||
               FTargetTableConstraintID != OldConstraint->FTargetTableConstraintID ||
               FUpdateAction != OldConstraint->FUpdateAction ||
               FDeleteAction != OldConstraint->FDeleteAction)
        result += TZQBAlterStates{asKeyConstraintAltered};
      break;
    case ZQBConstraintCheck: {
      // An expression missing on either side counts as altered, even if both are missing.
      const bool same = FCheckExpr != nullptr && OldConstraint->FCheckExpr != nullptr &&
                        FCheckExpr->Compare(OldConstraint->FCheckExpr);
      if (!same) result += TZQBAlterStates{asCheckConstraintAltered};
      break;
    }
    default:
      break;
  }
  return result;
}

// ---- Record form ----

void TZQBConstraint::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  TZQBCatalogObject::Save(Stream, CRCOnly);
  // The type stands before the parts because Load needs it to create the right parts and to know
  // which fields follow.
  Stream.WriteInteger(FConstraintType);
  switch (FConstraintType) {
    case ZQBConstraintPrimaryKey:
    case ZQBConstraintUnique:
      FConstraintColumns->Save(Stream, CRCOnly);
      Stream.WriteInteger(FEnforcingIndexID);
      FSourceConstraints->Save(Stream, CRCOnly);
      break;
    case ZQBConstraintForeignKey:
      // The order of this block is the record layout and has to match Load field by field. The
      // lists are used without null checks, as they are created together with the type.
      FConstraintColumns->Save(Stream, CRCOnly);
      Stream.WriteInteger(FEnforcingIndexID);
      Stream.WriteInteger(FTargetTableID);
      FTargetTableColumns->Save(Stream, CRCOnly);
      Stream.WriteInteger(FTargetTableConstraintID);
      Stream.WriteInteger(FUpdateAction);
      Stream.WriteInteger(FDeleteAction);
      break;
    case ZQBConstraintCheck:
      FCheckExpr->Save(Stream);
      break;
    default:
      break;
  }
  Stream.WriteInteger(FErrorCode);
  Stream.WriteString(FErrorMessage);
}

void TZQBConstraint::Load(TZQBMemoryStream& Stream) {
  TZQBCatalogObject::Load(Stream);
  FConstraintType = Stream.ReadInteger();
  // The lists must exist before they can read themselves, so the parts are matched as soon as the
  // type is known. Parts left from an earlier type are freed here.
  MatchParts();
  ResetReferences();
  switch (FConstraintType) {
    case ZQBConstraintPrimaryKey:
    case ZQBConstraintUnique:
      FConstraintColumns->Load(Stream);
      FEnforcingIndexID = Stream.ReadInteger();
      FSourceConstraints->Load(Stream);
      break;
    case ZQBConstraintForeignKey:
      FConstraintColumns->Load(Stream);
      FEnforcingIndexID = Stream.ReadInteger();
      FTargetTableID = Stream.ReadInteger();
      FTargetTableColumns->Load(Stream);
      FTargetTableConstraintID = Stream.ReadInteger();
      FUpdateAction = Stream.ReadInteger();
      FDeleteAction = Stream.ReadInteger();
      break;
    case ZQBConstraintCheck:
      FCheckExpr->Load(Stream);
      break;
    default:
      break;
  }
  // Records of earlier versions end before these fields; reading them anyway would take bytes of
  // whatever follows in the stream. In that case the two members keep the values they had.
  if (Version() >= kVersion204) {
    FErrorCode = Stream.ReadInteger();
    FErrorMessage = ReadText(Stream);
  }
}

// ---- Validation ----

void TZQBConstraint::Validate() {
  TZQBCatalogObject::Validate();
  // The range test takes the primary key as the lowest type value and the check constraint as the
  // highest. A new type outside that range would be refused here.
  if (FConstraintType < ZQBConstraintPrimaryKey || FConstraintType > ZQBConstraintCheck)
    InvalidConstraintTypeError();
  if (IsKeyType(FConstraintType)) {
    // This can change the list: entries whose foreign key no longer refers to this key are
    // removed.
    FSourceConstraints->Validate();
  } else if (FConstraintType == ZQBConstraintForeignKey) {
    // Cascade, Set Null and Set Default have names and can be set, but a foreign key with one of
    // them fails here, for update as well as for delete.
    auto accepted = [](int32_t Action) {
      return Action == ZQBActionNoAction || Action == ZQBActionRestrict;
    };
    if (!accepted(FUpdateAction) || !accepted(FDeleteAction)) InvalidActionError();
  }
}

// ---- SQL ----

std::u16string TZQBConstraint::GetConstraintDefinitionSQL(bool IncludeDescription) {
  std::u16string text = UpperCaseString(GetCreateConstraintTypeName());
  // A foreign key on A to column B of table T gives FOREIGN KEY (A) REFERENCES T (B), followed on
  // a new line by ON UPDATE NO ACTION ON DELETE RESTRICT, with the names quoted.
  if (FConstraintType != ZQBConstraintCheck)
    text += u" (" + JoinNames(FConstraintColumns) + u")";
  if (FConstraintType == ZQBConstraintForeignKey) {
    // Raises when the target table cannot be found, so no SQL is produced for a foreign key
    // without its target.
    text += u" REFERENCES " + Quoted(GetTargetTable()->Name()) + u" (" +
            JoinNames(FTargetTableColumns) + u")" + kCRLF + u"   ON UPDATE " +
            UpperCaseString(GetCreateActionName(FUpdateAction)) + u" ON DELETE " +
            UpperCaseString(GetCreateActionName(FDeleteAction));
  }
  if (FConstraintType == ZQBConstraintCheck && FCheckExpr != nullptr)
    text += u" " + FCheckExpr->Expression();
  // Code 0 means that no error of its own is set; a message without a code is not written.
  if (FErrorCode != 0)
    text += kCRLF + std::u16string(u"ERROR CODE ") + IntToString(FErrorCode) + u" MESSAGE " +
            TrimmedLiteral(FErrorMessage);
  if (IncludeDescription && !Description().empty())
    text += kCRLF + std::u16string(u"DESCRIPTION ") + TrimmedLiteral(Description());
  return text;
}

std::u16string TZQBConstraint::GetAlterDescriptionSQL(TZQBConstraint* Target) const {
  // Written only when the description changes. An empty target description still counts as a
  // change if there was one before, so the clause can also clear it.
  if (Target->Description() == Description()) return {};
  return kCRLF + std::u16string(u"DESCRIPTION ") + TrimmedLiteral(Target->Description());
}

// Separates foreign keys from the other types, so that a caller can write them in a later pass
// when the tables they refer to exist. With DependentObjectsOnly only foreign keys are chosen,
// whatever the first flag says; otherwise they are chosen only with IncludeDependentObjects.
bool TZQBConstraint::Selected(bool IncludeDependentObjects, bool DependentObjectsOnly) const {
  const bool foreignKey = FConstraintType == ZQBConstraintForeignKey;
  if (DependentObjectsOnly) return foreignKey;
  return !foreignKey || IncludeDependentObjects;
}

std::u16string TZQBConstraint::GetCreateSQL(bool IncludeDependentObjects,
                                            bool DependentObjectsOnly, bool) {
  if (!Selected(IncludeDependentObjects, DependentObjectsOnly)) return {};
  // The separate pass for foreign keys adds to an existing table and needs ADD in front; inside a
  // table definition the clause begins with CONSTRAINT.
  return std::u16string(DependentObjectsOnly ? u"ADD CONSTRAINT " : u"CONSTRAINT ") +
         Quoted(Name()) + u" " + GetConstraintDefinitionSQL(true);
}

std::u16string TZQBConstraint::GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) {
  if (!Selected(IncludeDependentObjects, DependentObjectsOnly)) return {};
  return u"DROP CONSTRAINT " + Quoted(Name());
}

void TZQBConstraint::BuildAlterSQL(int32_t DifferenceType, TZQBConfigObject* TargetObject,
                                   char16_t) {
  switch (DifferenceType) {
    case ZQBDifferenceNew:
      // DependentObjectsOnly is false here because GetCreateSQL would otherwise write an ADD of
      // its own, giving the word twice.
      FAlterSQL = u"ADD " + GetCreateSQL(true, false, false);
      break;
    case ZQBDifferenceDropped:
      FAlterSQL = GetDropSQL(true, false);
      break;
    case ZQBDifferenceAltered: {
      auto* target = dynamic_cast<TZQBConstraint*>(TargetObject);
      // Compared by name, since the two constraints may come from different catalogues with
      // different IDs. Without a difference the text stays empty.
      if (target == nullptr || Compare(target, false)) {
        FAlterSQL.clear();
        break;
      }
      // The definition is taken from the target without its description, which is added separately
      // and only if it changed.
      const std::u16string definition =
          target->GetConstraintDefinitionSQL(false) + GetAlterDescriptionSQL(target);
      // Only primary keys are matched across different names, so only they may need renaming
      // first. The ALTER part then has to use the new name, because the rename comes before it.
      if (FConstraintType == ZQBConstraintPrimaryKey && !EqualsIgnoreCase(Name(), target->Name()))
        FAlterSQL = u"RENAME CONSTRAINT " + Quoted(Name()) + u" TO " + Quoted(target->Name()) +
                    u"," + kCRLF + u"ALTER CONSTRAINT " + Quoted(target->Name()) + u" AS " +
                    definition;
      else
        FAlterSQL = u"ALTER CONSTRAINT " + Quoted(Name()) + u" AS " + definition;
      break;
    }
    default:
      FAlterSQL.clear();
      break;
  }
}

// ---- Constraint list ---------------------------------------------------------------------------

TZQBBaseTable* TZQBConstraints::Table() const {
  return Parent() != nullptr ? dynamic_cast<TZQBBaseTable*>(Parent()) : nullptr;
}

// Columns given to the list directly take precedence over those of the table. Without either the
// result is null, which the callers check.
TZQBColumns* TZQBConstraints::GetColumns() const {
  if (FColumns != nullptr) return FColumns;
  TZQBBaseTable* table = Table();
  return table != nullptr ? table->Columns() : nullptr;
}

TZQBIndexes* TZQBConstraints::GetIndexes() const {
  if (FIndexes != nullptr) return FIndexes;
  TZQBBaseTable* table = Table();
  return table != nullptr ? table->Indexes() : nullptr;
}

// Returns the first primary key or null. IsDuplicate treats a second one as a duplicate, so the
// first is normally the only one.
TZQBConstraint* TZQBConstraints::PrimaryKey() const {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetConstraint(i)->ConstraintType() == ZQBConstraintPrimaryKey) return GetConstraint(i);
  return nullptr;
}

TZQBConfigObject* TZQBConstraints::CreateObject() {
  return new TZQBConstraint(Config(), Catalog());
}

bool TZQBConstraints::IsDuplicate(TZQBConfigObject* NewObject, TZQBConfigObject* ExistingObject) {
  if (TZQBCatalogObjects::IsDuplicate(NewObject, ExistingObject)) return true;
  auto* added = dynamic_cast<TZQBConstraint*>(NewObject);
  auto* existing = dynamic_cast<TZQBConstraint*>(ExistingObject);
  // Beyond the base test, a second primary key is a duplicate even under another name.
  return added != nullptr && existing != nullptr &&
         added->ConstraintType() == ZQBConstraintPrimaryKey &&
         existing->ConstraintType() == ZQBConstraintPrimaryKey;
}

void TZQBConstraints::Add(TZQBConfigObject* NewObject) {
  // A refused constraint leaves the catalogue as it was: the ID it drew
  // stays used, but the Modified flag goes back.
  const bool wasModified = Catalog() != nullptr && Catalog()->GetModified();
  try {
    TZQBCatalogObjects::Add(NewObject);
  } catch (...) {
    if (Catalog() != nullptr) Catalog()->SetModified(wasModified);
    throw;
  }
}

void TZQBConstraints::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  // The type and action names given by the methods above have at most 11 characters, as in Foreign
  // Key and Set Default, and so fit the width of 15.
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"TableName")
      .VarChar(u"Name")
      .Clob(u"Description")
      .VarChar(u"Type", 15)
      .VarChar(u"EnforcingIndex")
      .VarChar(u"TargetTable")
      .VarChar(u"TargetTableConstraint")
      .VarChar(u"UpdateAction", 15)
      .VarChar(u"DeleteAction", 15)
      .Clob(u"CheckExpr")
      .Integer(u"ErrorCode")
      .Clob(u"ErrorMessage")
      .Clob(u"CreateSQL", true)
      .Clob(u"DropSQL", true)
      .Index(u"TableName")
      .Index(u"Name")
      .Index(u"Type")
      .Index(u"TargetTable");
}

void TZQBConstraintColumns::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  // A constraint can have several columns, so the position is kept beside the column name; their
  // order matters in the SQL text, where JoinNames writes them in list order.
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"TableName")
      .VarChar(u"ConstraintName")
      .VarChar(u"ColumnName")
      .Integer(u"OrdinalPos")
      .Index(u"TableName")
      .Index(u"ConstraintName")
      .Index(u"ColumnName");
}
