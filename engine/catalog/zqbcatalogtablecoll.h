// Table collections of a schema: the owning lists of stored tables
// (TZQBBaseTables) and of temporary tables and maintenance copies
// (TZQBTemporaryTables), the schema's non-owning list of all its tables and
// views (TZQBVirtualTables, at most 4096), the non-owning table lists of
// foreign-key links, batch operations and transactions (TZQBReferencedTables),
// a view's referenced tables and views (TZQBReferencedVirtualTables), and the
// privileges of a table (TZQBTablePrivileges).
//
// Names are unique among a schema's tables and views as follows (CheckUnique,
// run by Add and Insert before the member is placed; a clash is 400):
//
//   collection           checks a new member against
//   TZQBBaseTables       itself, the schema's TemporaryTables, Views, TemporaryViews
//   TZQBTemporaryTables  nothing for a maintenance copy; otherwise itself, the
//                        schema's Tables, Views, TemporaryViews
//   TZQBViews            itself, the schema's Tables
//
// A stored table or view being renamed is checked against the same lists
// (CheckRename).
//   TZQBTemporaryViews   itself, the schema's Tables, TemporaryTables, Views
//
// A collection's CheckingDuplicates flag is set while its own check runs, so
// the cross-checks never run in circles. A schema's tables and views together
// are at most 4096: a stored table or view beyond that is refused (405)
// before it joins, and a schema that holds exactly 4096 validates.
//
// System tables (BLOB block size 64 ANSI / 128 Unicode, buffers 4096 rows,
// 8192 indexes, 4096 BLOBs; columns after the hidden "__RowID"; plain
// one-column indexes named after their column):
//   Tables           Name, Description, Attributes, Version, ReadOnly,
//                    Encrypted, RowSize, IndexPageSize, BlobBlockSize,
//                    PublishBlockSize, PublishCompression, MaxRowBufferSize,
//                    MaxIndexBufferSize, MaxBlobBufferSize,
//                    MaxPublishBufferSize, Published, PublishedOn, PublishID,
//                    PublishType, DefaultsEnabled, GeneratedEnabled,
//                    CreateSQL, DropSQL; index Name
//   TemporaryTables  Name ... MaxBlobBufferSize (the first twelve without the
//                    publishing columns); index Name
//   TablePrivileges  Name, Privilege, GrantedTo, GrantedBy; indexes Name, GrantedTo
#pragma once

#include <cstdint>
#include <string>

#include "engine/catalog/zqbcatalogobj.h"
#include "engine/catalog/zqbprivileges.h"

class TZQBVirtualTable;
class TZQBBaseTable;
class TZQBSchema;

// Most tables and views one schema holds together.
inline constexpr int32_t ZQBMaxVirtualTableCount = 4096;

class TZQBColumn;

// Defines a system table on an empty stored table: the settings of every
// system table (BLOB block size GetMinBlobBlockSize of the table's character
// set, buffers 4096, 8192 and 4096), then the columns and plain one-column
// indexes in the order asked.
class TZQBSystemTableDefinition {
 public:
  explicit TZQBSystemTableDefinition(TZQBBaseTable* Table);

  // VARCHAR(Length) ignoring case (names are VARCHAR(40)).
  TZQBSystemTableDefinition& VarChar(const std::u16string& Name, int32_t Length = 40);
  // CLOB; IgnoreCase for the CREATE and DROP texts.
  TZQBSystemTableDefinition& Clob(const std::u16string& Name, bool IgnoreCase = false);
  TZQBSystemTableDefinition& Integer(const std::u16string& Name);
  TZQBSystemTableDefinition& Boolean(const std::u16string& Name);
  TZQBSystemTableDefinition& Decimal(const std::u16string& Name, int32_t Scale);
  TZQBSystemTableDefinition& TimeStamp(const std::u16string& Name);
  // Any other column: a data type code (engine/values/zqbdatatype.h) with
  // its length for character types; IgnoreCase for character columns.
  TZQBSystemTableDefinition& Column(const std::u16string& Name, int32_t DataType,
                                    int32_t Length = 0, bool IgnoreCase = false);
  // A plain index named after its one ascending column.
  TZQBSystemTableDefinition& Index(const std::u16string& ColumnName);

 private:
  TZQBColumn* AddColumn(const std::u16string& Name, int32_t DataType, int32_t SubType,
                        int32_t Length, int32_t Scale, bool IgnoreCase);
  TZQBBaseTable* FTable;
};

// Ascending LockSlot, ascending ID, and the batch order: the smaller
// BatchTimeStamp first, then a table after the tables it depends upon.
int32_t CompareTablesByLockSlot(TZQBConfigObject* A, TZQBConfigObject* B);
int32_t CompareTablesByID(TZQBConfigObject* A, TZQBConfigObject* B);
int32_t CompareTablesByBatchTimeStamp(TZQBConfigObject* A, TZQBConfigObject* B);

// A schema's tables and views (not owned), at most 4096.
class TZQBVirtualTables : public TZQBPrivilegedCatalogObjects {
 public:
  TZQBVirtualTables(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog, false) {
    SetNameIndexed(true);
  }

  TZQBVirtualTable* GetVirtualTable(int32_t Index) const;
  void SortByLockSlot() { Sort(CompareTablesByLockSlot); }

  std::u16string GetTypeName() const override { return u"table or view"; }
  void SetModified(bool) override {}
  int32_t GetMaxCount() const override { return ZQBMaxVirtualTableCount; }
  bool GetDefaultOwnsObjects() const override { return false; }

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBVirtualTables)); }
};

// The tables and views a view refers to (not owned).
class TZQBReferencedVirtualTables : public TZQBSelectedConfigObjects {
 public:
  explicit TZQBReferencedVirtualTables(TZQBConfig* OwnerConfig = nullptr)
      : TZQBSelectedConfigObjects(OwnerConfig) {}
  TZQBVirtualTable* GetVirtualTable(int32_t Index) const;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBReferencedVirtualTables)); }
};

// The stored tables of a schema (owning).
class TZQBBaseTables : public TZQBPrivilegedCatalogObjects {
 public:
  TZQBBaseTables(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog, bool DefaultOwns = true)
      : TZQBPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog, DefaultOwns) {
    SetNameIndexed(true);
  }

  TZQBBaseTable* GetTable(int32_t Index) const;
  // The schema that holds the list (its Parent), nil outside a schema.
  TZQBSchema* Schema() const;
  bool CheckingDuplicates() const { return FCheckingDuplicates; }
  // ResetPublishID of every member (after a backup is restored).
  void ResetPublishIDs();

  std::u16string GetTypeName() const override { return u"table"; }
  TZQBConfigObject* CreateObject() override;
  TZQBConfigObject* CreateObjectForOwner(TZQBUser* OwnerUser) override;
  // Itself, then the schema's TemporaryTables, Views and TemporaryViews.
  void CheckUnique(TZQBConfigObject* NewObject) override;
  // A new name is checked against the same lists.
  void CheckRename(TZQBConfigObject* ObjectToRename, const std::u16string& NewName) override;
  // The schema's tables and views have room for one more (405), then the
  // inherited placement.
  void Add(TZQBConfigObject* NewObject) override;
  void Insert(int32_t InsertPos, TZQBConfigObject* NewObject) override;
  // Refreshes the schema's VirtualTables.
  void ObjectsChanged() override;
  std::u16string GetTableName() const override { return u"Tables"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBBaseTables)); }

 private:
  bool FCheckingDuplicates = false;
};

// The temporary tables of a schema and, in the default schema, the
// maintenance copies (owning). They never mark the catalogue modified.
class TZQBTemporaryTables : public TZQBPrivilegedCatalogObjects {
 public:
  TZQBTemporaryTables(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog) {}

  TZQBBaseTable* GetTable(int32_t Index) const;
  TZQBSchema* Schema() const;
  bool CheckingDuplicates() const { return FCheckingDuplicates; }

  std::u16string GetTypeName() const override { return u"temporary table"; }
  void SetModified(bool) override {}
  TZQBConfigObject* CreateObject() override;
  TZQBConfigObject* CreateObjectForOwner(TZQBUser* OwnerUser) override;
  // Nothing for a maintenance copy; otherwise itself, then the schema's
  // Tables, Views and TemporaryViews.
  void CheckUnique(TZQBConfigObject* NewObject) override;
  std::u16string GetTableName() const override { return u"TemporaryTables"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBTemporaryTables)); }

 private:
  bool FCheckingDuplicates = false;
};

// A list of tables owned elsewhere: a table's ConstraintTables, a schema's
// BatchTables and TransactionTables.
class TZQBReferencedTables : public TZQBBaseTables {
 public:
  TZQBReferencedTables(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBBaseTables(OwnerConfig, OwnerCatalog, false) {}

  void SortByLockSlot() { Sort(CompareTablesByLockSlot); }
  void SortByID() { Sort(CompareTablesByID); }
  // Batch time stamp, then foreign-key dependency (a stable order: tables
  // that neither order keep their places).
  void SortByTimeStamp();
  // From the last member down to the second, a member with the ID of the
  // member before it leaves the list (sort first).
  void RemoveDuplicates();

  std::u16string GetTypeName() const override { return u"referenced table"; }
  void SetModified(bool) override {}
  void ObjectsChanged() override {}
  bool GetDefaultOwnsObjects() const override { return false; }
  void CheckUnique(TZQBConfigObject*) override {}
  void Add(TZQBConfigObject* NewObject) override;
  void Insert(int32_t InsertPos, TZQBConfigObject* NewObject) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBReferencedTables)); }
};

class TZQBTablePrivileges : public TZQBPrivileges {
 public:
  explicit TZQBTablePrivileges(TZQBConfig* OwnerConfig = nullptr) : TZQBPrivileges(OwnerConfig) {}
  std::u16string GetTableName() const override { return u"TablePrivileges"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

// Runs Check with Flag set (cleared also when Check raises); nothing while
// Flag is already set. The unique-name checks of the table and view
// collections run under their CheckingDuplicates flag through it.
template <typename TCheck>
void GuardedDuplicateCheck(bool& Flag, TCheck Check) {
  if (Flag) return;
  Flag = true;
  try {
    Check();
  } catch (...) {
    Flag = false;
    throw;
  }
  Flag = false;
}
