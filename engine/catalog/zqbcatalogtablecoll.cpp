// Table collections of a schema (see zqbcatalogtablecoll.h).
#include "engine/catalog/zqbcatalogtablecoll.h"

#include <algorithm>
#include <vector>

#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqblockable.h"
#include "engine/values/zqbdatatype.h"

namespace {

// Keeps the table lists of a schema and builds the definitions of system tables. The stored and
// temporary lists find their schema through their parent and use it to test a new name against its
// tables and views, temporary ones included. A change in the stored list also has the schema
// rebuild its combined list. The referenced lists add without these tests and can be sorted into
// batch order or stripped of duplicates. The BuildTable methods chain calls of
// TZQBSystemTableDefinition, columns first and then the indexes that look them up.
constexpr int32_t kSystemRowBufferSize = 4096;
constexpr int32_t kSystemIndexBufferSize = 8192;
constexpr int32_t kSystemBlobBufferSize = 4096;

// Compares instead of subtracting, so values far apart cannot overflow: Order(5, 9) gives -1 and
// Order(9, 5) gives 1.
int32_t Order(int64_t A, int64_t B) { return A < B ? -1 : (A > B ? 1 : 0); }

// The member test of a collection alone, without the cross-checks its own
// CheckUnique would add.
void CheckMembers(TZQBConfigObjects* Collection, TZQBConfigObject* NewObject) {
  // The qualified name turns off virtual dispatch. A null list has no names to clash with.
  if (Collection != nullptr) Collection->TZQBConfigObjects::CheckUnique(NewObject);
}

}  // namespace

// ---- System table definition -------------------------------------------------------------------

TZQBSystemTableDefinition::TZQBSystemTableDefinition(TZQBBaseTable* Table) : FTable(Table) {
  FTable->SetBlobBlockSize(GetMinBlobBlockSize(FTable->ConfigCharacterSet()));
  FTable->SetMaxRowBufferSize(kSystemRowBufferSize);
  FTable->SetMaxIndexBufferSize(kSystemIndexBufferSize);
  FTable->SetMaxBlobBufferSize(kSystemBlobBufferSize);
}

// The column methods all end here. A column is described completely before it joins, so the list
// never receives a half-made one.
TZQBColumn* TZQBSystemTableDefinition::AddColumn(const std::u16string& Name, int32_t DataType,
                                                 int32_t SubType, int32_t Length, int32_t Scale,
                                                 bool IgnoreCase) {
  TZQBColumns* columns = FTable->Columns();
  auto* column = static_cast<TZQBColumn*>(columns->GetNewObject());
  column->SetName(Name);
  column->SetDataType(DataType);
  column->SetSubType(SubType);
  // A length of 0 means that none was given, as for Integer or Clob, and leaves the column's own
  // length alone.
  if (Length != 0) column->SetLength(Length);
  column->SetScale(Scale);
  if (IgnoreCase) column->SetIgnoreCase(true);
  try {
    columns->Add(column);
  } catch (...) {
    // Until Add succeeds nobody else holds the column, so it must be deleted here; once Add has
    // returned, the list owns it.
    delete column;
    throw;
  }
  columns->UpdateLayout();
  return column;
}

TZQBSystemTableDefinition& TZQBSystemTableDefinition::VarChar(const std::u16string& Name,
                                                              int32_t Length) {
  AddColumn(Name, ZQB_DT_CHAR, ZQB_ST_VARIABLE, Length, 0, true);
  return *this;
}

TZQBSystemTableDefinition& TZQBSystemTableDefinition::Clob(const std::u16string& Name,
                                                           bool IgnoreCase) {
  AddColumn(Name, ZQB_DT_BLOB, ZQB_ST_CLOB, 0, 0, IgnoreCase);
  return *this;
}

TZQBSystemTableDefinition& TZQBSystemTableDefinition::Integer(const std::u16string& Name) {
  AddColumn(Name, ZQB_DT_INTEGER, 0, 0, 0, false);
  return *this;
}

TZQBSystemTableDefinition& TZQBSystemTableDefinition::Boolean(const std::u16string& Name) {
  AddColumn(Name, ZQB_DT_BOOLEAN, 0, 0, 0, false);
  return *this;
}

TZQBSystemTableDefinition& TZQBSystemTableDefinition::Decimal(const std::u16string& Name,
                                                              int32_t Scale) {
  AddColumn(Name, ZQB_DT_DECIMAL, 0, 0, Scale, false);
  return *this;
}

TZQBSystemTableDefinition& TZQBSystemTableDefinition::TimeStamp(const std::u16string& Name) {
  AddColumn(Name, ZQB_DT_TIMESTAMP, 0, 0, 0, false);
  return *this;
}

TZQBSystemTableDefinition& TZQBSystemTableDefinition::Column(const std::u16string& Name,
                                                             int32_t DataType, int32_t Length,
                                                             bool IgnoreCase) {
  AddColumn(Name, DataType, 0, Length, 0, IgnoreCase);
  return *this;
}

TZQBSystemTableDefinition& TZQBSystemTableDefinition::Index(const std::u16string& ColumnName) {
  TZQBIndexes* indexes = FTable->Indexes();
  auto* index = static_cast<TZQBIndex*>(indexes->GetNewObject());
  index->SetName(ColumnName);
  index->SetIndexType(ZQBIndexPlain);
  try {
    // Inside the try because the lookup can fail as well as Add; either way the index is not yet
    // in a list and is deleted.
    index->IndexColumns()->AddColumn(FTable->Columns()->FindColumn(ColumnName, true));
    indexes->Add(index);
  } catch (...) {
    delete index;
    throw;
  }
  return *this;
}

// ---- Orderings ------------------------------------------------------------------------------------

int32_t CompareTablesByLockSlot(TZQBConfigObject* A, TZQBConfigObject* B) {
  // The transaction tables are locked in ascending slot order. Sessions that take shared tables in
  // one common order cannot wait for each other in a ring.
  return Order(static_cast<TZQBVirtualTable*>(A)->LockSlot(),
               static_cast<TZQBVirtualTable*>(B)->LockSlot());
}

// Puts entries with the same ID side by side, which RemoveDuplicates needs.
int32_t CompareTablesByID(TZQBConfigObject* A, TZQBConfigObject* B) {
  return Order(A->ID(), B->ID());
}

int32_t CompareTablesByBatchTimeStamp(TZQBConfigObject* A, TZQBConfigObject* B) {
  auto* a = static_cast<TZQBBaseTable*>(A);
  auto* b = static_cast<TZQBBaseTable*>(B);
  // A nonzero order settles it. Equal stamps give 0, which counts as false, and only then does
  // dependency decide: the table that depends on the other is placed after it.
  if (const int32_t order = Order(a->BatchTimeStamp(), b->BatchTimeStamp())) return order;
  if (a->DependsUponTable(b)) return 1;
  if (b->DependsUponTable(a)) return -1;
  return 0;
}

// ---- Lists of tables and views ---------------------------------------------------------------------

TZQBVirtualTable* TZQBVirtualTables::GetVirtualTable(int32_t Index) const {
  return static_cast<TZQBVirtualTable*>(Object(Index));
}

TZQBVirtualTable* TZQBReferencedVirtualTables::GetVirtualTable(int32_t Index) const {
  return static_cast<TZQBVirtualTable*>(Object(Index));
}

// ---- Stored tables ----------------------------------------------------------------------------------

TZQBBaseTable* TZQBBaseTables::GetTable(int32_t Index) const {
  return static_cast<TZQBBaseTable*>(Object(Index));
}

TZQBSchema* TZQBBaseTables::Schema() const {
  // Null when the list has no parent or a parent that is no schema; the callers then skip what
  // needs the sibling lists.
  return Parent() != nullptr ? dynamic_cast<TZQBSchema*>(Parent()) : nullptr;
}

void TZQBBaseTables::ResetPublishIDs() {
  for (int32_t i = 0; i < Count(); ++i) GetTable(i)->ResetPublishID();
}

TZQBConfigObject* TZQBBaseTables::CreateObject() { return new TZQBBaseTable(Config(), Catalog()); }

TZQBConfigObject* TZQBBaseTables::CreateObjectForOwner(TZQBUser* OwnerUser) {
  return new TZQBBaseTable(Config(), OwnerUser, Catalog());
}

void TZQBBaseTables::CheckRename(TZQBConfigObject* ObjectToRename, const std::u16string& NewName) {
  TZQBConfigObjects::CheckRename(ObjectToRename, NewName);
  if (TZQBSchema* schema = Schema()) {
    // A new name must be free in the sibling lists too. The base version is called on each,
    // because an override of theirs could come back to this list.
    for (TZQBConfigObjects* list : {static_cast<TZQBConfigObjects*>(schema->TemporaryTables()),
                                    static_cast<TZQBConfigObjects*>(schema->ViewList()),
                                    static_cast<TZQBConfigObjects*>(schema->TemporaryViewList())})
      if (list != nullptr) list->TZQBConfigObjects::CheckRename(ObjectToRename, NewName);
  }
}

void TZQBBaseTables::CheckUnique(TZQBConfigObject* NewObject) {
  GuardedDuplicateCheck(FCheckingDuplicates, [&] {
    TZQBConfigObjects::CheckUnique(NewObject);
    if (TZQBSchema* schema = Schema()) {
      CheckMembers(schema->TemporaryTables(), NewObject);
      CheckMembers(schema->ViewList(), NewObject);
      CheckMembers(schema->TemporaryViewList(), NewObject);
    }
  });
}

void TZQBBaseTables::Add(TZQBConfigObject* NewObject) {
  // Only a list that owns its tables counts against the limit; references add no new table to the
  // schema. Asking before the base call means that a refusal leaves the list unchanged.
  if (OwnsObjects())
    if (TZQBSchema* schema = Schema()) schema->CheckVirtualTableRoom();
  TZQBPrivilegedCatalogObjects::Add(NewObject);
}

void TZQBBaseTables::Insert(int32_t InsertPos, TZQBConfigObject* NewObject) {
  if (OwnsObjects())
    if (TZQBSchema* schema = Schema()) schema->CheckVirtualTableRoom();
  TZQBPrivilegedCatalogObjects::Insert(InsertPos, NewObject);
}

void TZQBBaseTables::ObjectsChanged() {
  // The combined list keeps pointers of its own, so without this it would go on showing removed
  // tables and miss new ones.
  if (TZQBSchema* schema = Schema()) schema->RefreshVirtualTables();
}

void TZQBBaseTables::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"Name")
      .Clob(u"Description")
      .Clob(u"Attributes")
      .Decimal(u"Version", 2)
      .Boolean(u"ReadOnly")
      .Boolean(u"Encrypted")
      .Integer(u"RowSize")
      .Integer(u"IndexPageSize")
      .Integer(u"BlobBlockSize")
      .Integer(u"PublishBlockSize")
      .Integer(u"PublishCompression")
      .Integer(u"MaxRowBufferSize")
      .Integer(u"MaxIndexBufferSize")
      .Integer(u"MaxBlobBufferSize")
      .Integer(u"MaxPublishBufferSize")
      .Boolean(u"Published")
      .TimeStamp(u"PublishedOn")
      .VarChar(u"PublishID", 60)
      .VarChar(u"PublishType", 15)
      .Boolean(u"DefaultsEnabled")
      .Boolean(u"GeneratedEnabled")
      .Clob(u"CreateSQL", true)
      .Clob(u"DropSQL", true)
      .Index(u"Name");
}

// ---- Temporary tables --------------------------------------------------------------------------------

TZQBBaseTable* TZQBTemporaryTables::GetTable(int32_t Index) const {
  return static_cast<TZQBBaseTable*>(Object(Index));
}

TZQBSchema* TZQBTemporaryTables::Schema() const {
  return Parent() != nullptr ? dynamic_cast<TZQBSchema*>(Parent()) : nullptr;
}

TZQBConfigObject* TZQBTemporaryTables::CreateObject() {
  return new TZQBBaseTable(Config(), Catalog());
}

TZQBConfigObject* TZQBTemporaryTables::CreateObjectForOwner(TZQBUser* OwnerUser) {
  return new TZQBBaseTable(Config(), OwnerUser, Catalog());
}

void TZQBTemporaryTables::CheckUnique(TZQBConfigObject* NewObject) {
  // A maintenance copy takes the maintained table's name.
  auto* table = dynamic_cast<TZQBVirtualTable*>(NewObject);
  // Leaves before any test, even the one among this list's own members. An object that is no table
  // or view gives a null cast and takes the full check.
  if (table != nullptr && table->Maintenance()) return;
  GuardedDuplicateCheck(FCheckingDuplicates, [&] {
    TZQBConfigObjects::CheckUnique(NewObject);
    if (TZQBSchema* schema = Schema()) {
      CheckMembers(schema->Tables(), NewObject);
      CheckMembers(schema->ViewList(), NewObject);
      CheckMembers(schema->TemporaryViewList(), NewObject);
    }
  });
}

void TZQBTemporaryTables::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  // The layout of stored tables without the publishing, default, generated and SQL text columns,
  // so positions differ after BlobBlockSize: MaxRowBufferSize is the 10th column here and the 12th
  // there.
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"Name")
      .Clob(u"Description")
      .Clob(u"Attributes")
      .Decimal(u"Version", 2)
      .Boolean(u"ReadOnly")
      .Boolean(u"Encrypted")
      .Integer(u"RowSize")
      .Integer(u"IndexPageSize")
      .Integer(u"BlobBlockSize")
      .Integer(u"MaxRowBufferSize")
      .Integer(u"MaxIndexBufferSize")
      .Integer(u"MaxBlobBufferSize")
      .Index(u"Name");
}

// ---- Referenced tables --------------------------------------------------------------------------------

void TZQBReferencedTables::Add(TZQBConfigObject* NewObject) { TZQBConfigObjects::Add(NewObject); }

void TZQBReferencedTables::Insert(int32_t InsertPos, TZQBConfigObject* NewObject) {
  // Goes straight to the base collection, as Add does, so a reference is not held to the room
  // check of the stored tables.
  TZQBConfigObjects::Insert(InsertPos, NewObject);
}

void TZQBReferencedTables::SortByTimeStamp() {
  // By time stamp first; among tables of one stamp, a table comes after the
  // tables it depends upon, otherwise the list order holds. Dependency is no
  // strict order across a cycle, so it is applied by picking, not by a sort
  // comparison: of the tables left, the first that depends on none of the
  // others (the first of all when a cycle leaves none).
  std::vector<TZQBBaseTable*> tables;
  tables.reserve(size_t(Count()));
  for (int32_t i = 0; i < Count(); ++i) tables.push_back(GetTable(i));
  // Stability matters: tables of one stamp keep their list order, on which the picking below
  // depends.
  std::stable_sort(tables.begin(), tables.end(), [](TZQBBaseTable* A, TZQBBaseTable* B) {
    return A->BatchTimeStamp() < B->BatchTimeStamp();
  });
  std::vector<TZQBBaseTable*> ordered;
  ordered.reserve(tables.size());
  size_t start = 0;
  while (start < tables.size()) {
    // Finds the end of the run of equal stamps. Stamps 5, 5, 7 give the ranges 0 to 2 and 2 to 3,
    // the end not included.
    size_t end = start;
    while (end < tables.size() && tables[end]->BatchTimeStamp() == tables[start]->BatchTimeStamp())
      ++end;
    std::vector<TZQBBaseTable*> left(tables.begin() + ptrdiff_t(start),
                                     tables.begin() + ptrdiff_t(end));
    // With A, B, C left and A depending on C, the rounds pick B, then C, then A. Each round takes
    // one table out, so the loop ends.
    while (!left.empty()) {
      // Stays 0 when each table left depends on another, so a cycle still yields a pick.
      size_t pick = 0;
      for (size_t i = 0; i < left.size(); ++i) {
        bool dependsOnOther = false;
        // The pointer test keeps a table that is listed twice from counting as its own obstacle.
        for (size_t j = 0; j < left.size() && !dependsOnOther; ++j)
          dependsOnOther = j != i && left[i] != left[j] && left[i]->DependsUponTable(left[j]);
        if (!dependsOnOther) {
          pick = i;
          break;
        }
      }
      ordered.push_back(left[pick]);
      left.erase(left.begin() + ptrdiff_t(pick));
    }
    start = end;
  }
  for (size_t i = 0; i < ordered.size(); ++i) FObjects[i] = ordered[i];
  // Writing FObjects directly bypasses Add and Insert, so the base collection has to be told.
  NamesChanged();
}

void TZQBReferencedTables::RemoveDuplicates() {
  // Compares neighbours only, so equal IDs must be adjacent: 3, 3, 7 becomes 3, 7, but 3, 7, 3
  // stays as it is. Going down keeps a deletion from shifting entries still to be looked at.
  for (int32_t i = Count() - 1; i >= 1; --i)
    if (Object(i)->ID() == Object(i - 1)->ID()) Delete(i);
}

// ---- Table privileges ------------------------------------------------------------------------------------

void TZQBTablePrivileges::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  // Both indexes are plain, so a table name or a grantee can stand in several rows.
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"Name")
      .VarChar(u"Privilege", 15)
      .VarChar(u"GrantedTo")
      .VarChar(u"GrantedBy")
      .Index(u"Name")
      .Index(u"GrantedTo");
}
