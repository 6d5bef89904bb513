// Migrators of a configuration: a migrator names an external module of kind
// 400 that reads another database (its parameters, its objects, the CREATE
// statements that rebuild them here, its rows as INSERT texts or as values
// of one prepared INSERT). TZQBMigrator holds the module reference, the one
// open module handle and the parameter values, wraps the module's calls and
// drives a migration into a target database (Migrate); TZQBMigrators is the
// configuration's collection, and five more collection kinds only define
// the tables that list a session's current migrator.
//
// Record form (full and checksum form alike): the base record
// (zqbconfigobj.h), then ModuleName as a string. The configuration stores
// the collection only above version 1.02.
//
// Migration texts come from a module that reads foreign data, so none runs
// unchecked: each statement must be of the kind its step makes (CREATE TABLE
// for a table, INSERT for a row, CREATE INDEX for an index ...; see
// README, Migrators) or it is refused with 202 "Module execution error";
// the target prepares it as exactly one statement, never a script, and runs
// it with the rights of the migrating user.
//
// States: closed (ModuleHandle 0) --OpenModule--> open (one use of the
// module library) --CloseModule--> closed. Migrate opens and always closes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcollections.h"

class TZQBModule;
class TZQBParamValue;
class TZQBParamValues;
class TZQBStringsList;

// The target database of a migration, as the database layer gives it for
// the migrating user. Statements reach it one at a time, each of the kind of
// its step; it prepares each as exactly one statement (never a script) and
// runs it with the migrating user's rights, never as the System user.
class TZQBMigrationTarget {
 public:
  virtual ~TZQBMigrationTarget() = default;
  // Gives parameter Param the value of the Index-th assignment of the
  // migration (0-based, in the order they were given).
  virtual void AssignParam(int32_t Index, TZQBParamValue& Param) = 0;
  // Runs Statement; answers whether it created a table (what the by-table
  // migration asks before it copies rows).
  virtual bool ExecuteStatement(const std::u16string& Statement) = 0;
  // Opens the table or view ObjectName for its rows.
  virtual void OpenObject(const std::u16string& ObjectName) = 0;
  // Prepares the INSERT of one table's rows once; answers its parameter
  // values, which the migrator fills for each row before ExecutePrepared.
  virtual TZQBParamValues& PrepareInsert(const std::u16string& Statement) = 0;
  virtual void ExecutePrepared() = 0;
  // After each row copied; False cancels the migration after that row.
  virtual bool Progress(const std::u16string& ObjectName, int32_t Row, int32_t RowsToInsert) = 0;
};

class TZQBMigrator : public TZQBConfigObject {
 public:
  explicit TZQBMigrator(TZQBConfig* OwnerConfig = nullptr);
  // Closes the module, then frees ParamValues.
  ~TZQBMigrator() override;

  const std::u16string& ModuleName() const { return FModuleName; }
  // The cached module, else the configuration's module of ModuleName (401
  // when there is none).
  TZQBModule* GetModule();
  // Caches Value; a different name is taken and marks the migrator.
  void SetModule(TZQBModule* Value);
  uintptr_t ModuleHandle() const { return FModuleHandle; }
  TZQBParamValues& ParamValues() const { return *FParamValues; }

  // Loads the module for kind 400 and opens a handle (once); a failing open
  // gives the use back.
  void OpenModule();
  // Closes the handle and gives the use back (nothing when closed).
  void CloseModule();
  // ParamValues := the module's parameters with their current values.
  void GetParams();
  // Hands ParamValues back to the module.
  void SetParams();
  // The module exports GetZQBObjectNames: it is migrated by objects.
  virtual bool GetObjectMigratorModule();
  // The module exports both prepared-insert entry points.
  virtual bool GetInsertParamsMigratorModule();

  // ---- Module calls on the open handle ------------------------------------------
  // Virtual so that a test can stand in for a module that answers otherwise.
  virtual void GetObjectNames(TZQBStringsList& ObjectNames);
  virtual void GetCreateObjectStatement(const std::u16string& ObjectName,
                                        const std::u16string& ObjectType, bool PostCreate,
                                        std::u16string& CreateObjectStatement);
  virtual void GetTableNames(TZQBStringsList& TableNames);
  virtual void GetCreateTableStatement(const std::u16string& TableName,
                                       std::u16string& CreateTableStatement);
  virtual void GetIndexNames(const std::u16string& TableName, TZQBStringsList& IndexNames);
  virtual void GetCreateIndexStatement(const std::u16string& TableName,
                                       const std::u16string& IndexName,
                                       std::u16string& CreateIndexStatement);
  virtual void GetTriggerNames(const std::u16string& TableName, TZQBStringsList& TriggerNames);
  virtual void GetCreateTriggerStatement(const std::u16string& TableName,
                                         const std::u16string& TriggerName,
                                         std::u16string& CreateTriggerStatement);
  virtual void GetViewNames(TZQBStringsList& ViewNames);
  virtual void GetCreateViewStatement(const std::u16string& ViewName,
                                      std::u16string& CreateViewStatement);
  virtual void GetFunctionNames(TZQBStringsList& FunctionNames);
  virtual void GetCreateFunctionStatement(const std::u16string& FunctionName,
                                          std::u16string& CreateFunctionStatement);
  virtual void GetProcedureNames(TZQBStringsList& ProcedureNames);
  virtual void GetCreateProcedureStatement(const std::u16string& ProcedureName,
                                           std::u16string& CreateProcedureStatement);
  virtual void GetRowsToInsert(const std::u16string& TableName, int32_t& RowsToInsert);
  virtual void GetInsertStatement(const std::u16string& TableName, std::u16string& InsertStatement);
  virtual void GetInsertParamStatement(const std::u16string& TableName,
                                       std::u16string& InsertStatement);
  virtual void GetInsertParams(const std::u16string& TableName, TZQBParamValues& InsertParamValues);

  // ---- Migration -------------------------------------------------------------------
  // Migrates into Target: parameters (AssignedParams names the parameters
  // the Target assigns, in order; 401 for a name the module lacks), then
  // the objects from StartTable on (all when empty), their rows when
  // CopyRows, their indexes and triggers, and the final pass. The module is
  // closed whatever happens. True when completed, False when cancelled.
  bool Migrate(TZQBMigrationTarget& Target, const std::vector<std::u16string>& AssignedParams,
               bool CopyRows, const std::u16string& StartTable);

  // ---- Overrides -------------------------------------------------------------------
  std::u16string GetTypeName() const override { return u"migrator"; }
  void ResetReferences() override;
  void CollectDependency(TZQBConfigObject* ReferencedObject) override;
  void ReferenceRenamed(TZQBConfigObject* ReferencedObject, const std::u16string& NewName) override;
  // Forgets the cached module when it is the one dropped.
  void ReferenceDropped(TZQBConfigObject* ReferencedObject) override;
  int32_t GetMemorySize() const override;
  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TZQBMemoryStream& Stream, bool CRCOnly) override;
  void Load(TZQBMemoryStream& Stream) override;
  std::u16string GetCreateSQL(bool, bool, bool) override;
  std::u16string GetDropSQL(bool, bool) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBMigrator)); }

 private:
  class TRun;

  std::u16string FModuleName;
  TZQBModule* FModule = nullptr;  // cached, not owned
  uintptr_t FModuleHandle = 0;
  std::unique_ptr<TZQBParamValues> FParamValues;
};

// "Unknown", "In", "Out", "InOut" for the parameter types 0 to 3 (the
// MigratorParams Mode column); '' for any other.
std::u16string GetMigratorParamModeName(int32_t ParamType);

class TZQBMigrators : public TZQBConfigObjects {
 public:
  explicit TZQBMigrators(TZQBConfig* OwnerConfig = nullptr) : TZQBConfigObjects(OwnerConfig) {}
  TZQBMigrator* GetMigrator(int32_t Index) const {
    return static_cast<TZQBMigrator*>(Object(Index));
  }
  TZQBConfigObject* CreateObject() override { return new TZQBMigrator(Config()); }
  std::u16string GetTypeName() const override { return u"migrator"; }
  std::u16string GetTableName() const override { return u"Migrators"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

// The tables of the current migrator's parameters and object names.
class TZQBMigratorParams : public TZQBConfigObjects {
 public:
  using TZQBConfigObjects::TZQBConfigObjects;
  std::u16string GetTableName() const override { return u"MigratorParams"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

class TZQBMigratorTables : public TZQBConfigObjects {
 public:
  using TZQBConfigObjects::TZQBConfigObjects;
  std::u16string GetTableName() const override { return u"MigratorTables"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

class TZQBMigratorViews : public TZQBConfigObjects {
 public:
  using TZQBConfigObjects::TZQBConfigObjects;
  std::u16string GetTableName() const override { return u"MigratorViews"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

class TZQBMigratorFunctions : public TZQBConfigObjects {
 public:
  using TZQBConfigObjects::TZQBConfigObjects;
  std::u16string GetTableName() const override { return u"MigratorFunctions"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

class TZQBMigratorProcedures : public TZQBConfigObjects {
 public:
  using TZQBConfigObjects::TZQBConfigObjects;
  std::u16string GetTableName() const override { return u"MigratorProcedures"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};
