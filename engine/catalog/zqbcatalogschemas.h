// Schemas of a database catalogue: TZQBSchema (the tables, temporary tables,
// views, temporary views, procedures and functions of one schema, with the
// derived lists of its tables and views and of its routines, the tables of the
// current batch operation and transaction, and the selection and difference of
// a comparison), TZQBSchemas (the catalogue's schemas), TZQBSchemaObjects and
// TZQBSchemaDifference (what COMPARE DATABASE compares and produces).
//
// Record form of a schema (no version gate of its own):
//   1-5   ID, Name, Description, Hidden, ReadOnly   base record
//   6     Attributes                               string (read from 2.04)
//   7-8   owner and privileges                     privileged record
//   9     Tables                                   collection form
//   10    Views                                    collection form
//   11    Procedures                               collection form
//   12    Functions                                collection form
// Temporary tables and views, the derived lists and the comparison objects
// are never stored; system members are left out by the collection form. The
// checksum form is the privileged checksum form, then the checksum forms of
// Tables, Views, Procedures and Functions.
//
// Locks: a schema has no lock bytes of its own (the catalogue and every
// table and view have theirs). Lock(ltWrite or ltTransaction) locks the
// schema, then every table of TransactionTables in list order (ascending
// LockSlot); when one fails, the locks this call took are released in
// reverse order and the failure (300) passes on. Unlock releases the tables
// first, then the schema. The other lock types touch the schema alone.
//
// Comparison: SchemaDifference.Build(this SchemaObjects, the target's
// SchemaObjects) lists first, in the target's order, the objects only the
// target has (CREATE text) and those both have that differ (ALTER text), then,
// in reverse order of this selection, the objects only this schema has (DROP
// text). Hidden and temporary objects never take part.
#pragma once

#include <cstdint>
#include <string>

#include "engine/catalog/zqbcatalogobj.h"
#include "engine/catalog/zqbcatalogroutines.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbcollections.h"

class TZQBSchema;
class TZQBViews;
class TZQBTemporaryViews;

// The objects of one schema that a comparison looks at: its tables, views,
// functions and procedures (not temporary, not hidden), by ID and
// dependency order.
class TZQBSchemaObjects : public TZQBSelectedConfigObjects {
 public:
  TZQBSchemaObjects(TZQBConfig* OwnerConfig, TZQBSchema* OwnerSchema)
      : TZQBSelectedConfigObjects(OwnerConfig), FSchema(OwnerSchema) {}

  TZQBSchema* Schema() const { return FSchema; }

  void SelectObjects() override;
  // A new, unattached object of SourceObject's kind, owned by its owner.
  TZQBConfigObject* CreateObjectLike(TZQBConfigObject* SourceObject) override;
  std::u16string GetTableName() const override { return u"SchemaObjects"; }

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBSchemaObjects)); }

 private:
  TZQBSchema* FSchema;
};

class TZQBSchemaDifference : public TZQBConfigObjectsDifference {
 public:
  explicit TZQBSchemaDifference(TZQBConfig* OwnerConfig = nullptr)
      : TZQBConfigObjectsDifference(OwnerConfig) {}
  std::u16string GetTableName() const override { return u"SchemaDifference"; }
};

class TZQBSchema : public TZQBPrivilegedCatalogObject {
 public:
  TZQBSchema(TZQBConfig* OwnerConfig, TZQBUser* OwnerUser, TZQBCatalog* OwnerCatalog);
  TZQBSchema(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog);
  ~TZQBSchema() override;

  TZQBBaseTables* Tables() const { return FTables; }
  TZQBTemporaryTables* TemporaryTables() const { return FTemporaryTables; }
  TZQBTemporaryViews* TemporaryViews() const;
  TZQBReferencedTables* BatchTables() const { return FBatchTables; }
  TZQBReferencedTables* TransactionTables() const { return FTransactionTables; }
  TZQBViews* Views() const;
  TZQBVirtualTables* VirtualTables() const { return FVirtualTables; }
  TZQBProcedures* Procedures() const { return FProcedures; }
  TZQBFunctions* Functions() const { return FFunctions; }
  TZQBRoutines* Routines() const { return FRoutines; }
  TZQBSchemaObjects* SchemaObjects() const { return FSchemaObjects; }
  TZQBSchemaDifference* SchemaDifference() const { return FSchemaDifference; }

  // Every table, then every view, in order. Never raises: the 4096 limit is
  // checked before a table or view joins (CheckVirtualTableRoom); Tables and
  // Views call it from their ObjectsChanged.
  void RefreshVirtualTables();
  // 405 when the schema's tables and views already number 4096.
  void CheckVirtualTableRoom() const;
  // Every function, then every procedure, in order (Procedures and
  // Functions call it from their ObjectsChanged; the 4096 limit is asked
  // before a routine joins).
  void RefreshRoutines();
  // The views and temporary views as plain collections (the unique-name
  // checks of the table collections ask their CheckUnique).
  TZQBPrivilegedCatalogObjects* ViewList() const { return FViews; }
  TZQBPrivilegedCatalogObjects* TemporaryViewList() const { return FTemporaryViews; }

  // ---- Overrides -------------------------------------------------------------------------
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  std::u16string GetTypeName() const override { return u"schema"; }
  void ResetReferences() override;
  int32_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void Reset() override;
  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TZQBMemoryStream& Stream, bool CRCOnly) override;
  void Load(TZQBMemoryStream& Stream) override;
  void Validate() override;
  void Decompile() override;
  void Lock(TZQBLockType LockType) override;
  void Unlock(TZQBLockType LockType) override;
  void IncTransactionLockCount() override;
  void DecTransactionLockCount() override;
  void StartTransaction() override;
  void EndTransaction() override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBSchema)); }

 private:
  void CreateCollections();
  // Tables, Views, Procedures and Functions, in this order.
  template <typename TAction>
  void ForEachStored(TAction Action) const;

  TZQBVirtualTables* FVirtualTables = nullptr;
  TZQBBaseTables* FTables = nullptr;
  TZQBTemporaryTables* FTemporaryTables = nullptr;
  TZQBReferencedTables* FBatchTables = nullptr;
  TZQBReferencedTables* FTransactionTables = nullptr;
  TZQBPrivilegedCatalogObjects* FViews = nullptr;           // a TZQBViews
  TZQBPrivilegedCatalogObjects* FTemporaryViews = nullptr;  // a TZQBTemporaryViews
  TZQBRoutines* FRoutines = nullptr;
  TZQBProcedures* FProcedures = nullptr;
  TZQBFunctions* FFunctions = nullptr;
  TZQBSchemaObjects* FSchemaObjects = nullptr;
  TZQBSchemaDifference* FSchemaDifference = nullptr;
};

class TZQBSchemas : public TZQBPrivilegedCatalogObjects {
 public:
  TZQBSchemas(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog) {}

  TZQBSchema* GetSchema(int32_t Index) const { return static_cast<TZQBSchema*>(Object(Index)); }

  std::u16string GetTypeName() const override { return u"schema"; }
  TZQBConfigObject* CreateObject() override;
  TZQBConfigObject* CreateObjectForOwner(TZQBUser* OwnerUser) override;
  std::u16string GetTableName() const override { return u"Schema"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBSchemas)); }
};
