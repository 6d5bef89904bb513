// Views of a database catalogue. A view is a stored query treated as a
// table: it has columns and indexes like a table but no files; its rows come
// from running its query. TZQBView keeps the query (TZQBViewDefinition, the
// builder's text of the compiled tree), the check option, whether the
// query's result is live (Updateable: its rows can be changed through the
// view) and the tables, views and functions the query names. The same class
// serves derived tables (the sub-queries of a FROM clause), which live as
// temporary views of the default schema while their query runs: they are
// never parsed alone, never stored and list no references.
//
// Columns and indexes: compiling a view derives its columns from the
// query's result (zqbcatalogresult.h); they stay as they are while the
// result still has the same visible names and types. When they are rebuilt,
// the indexes created on the view whose columns all remain are created
// again (with their IDs); the catalogue's Modified flag is put back unless
// such an index was lost. A view whose result is live refuses indexes (902).
//
// Record form (after the virtual table's items 1 to 13, no version gate):
//
//   #   field        type
//   14  Definition   string: the query's text
//   15  WithCheck    u8
//   16  Updateable   u8
//
// The checksum form is the virtual table's, then the same three items.
//
// SQL: "VIEW "<name>" AS" CR LF <query>, with the attribute lines WITH CHECK
// OPTION, DESCRIPTION, VERSION (always, two decimals), ATTRIBUTES; CREATE
// prefixes it; DROP VIEW "<name>". A view's indexes are statements of their
// own.
#pragma once

#include <cstdint>
#include <string>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogobj.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbprivileges.h"

class TZQBView;
class TZQBSchema;

// Code of every view error.
inline constexpr int32_t ZQBViewErrorCode = 902;

// Stored SQL parsed as a query (queries, schema and table qualifiers allowed).
class TZQBCatalogQuery : public TZQBCatalogExpr {
 public:
  using TZQBCatalogExpr::TZQBCatalogExpr;
  std::u16string GetTypeName() const override { return u"query"; }
  TZQBTokenPtr Parse() override;
};

// The query of one view (its parent).
class TZQBViewDefinition : public TZQBCatalogQuery {
 public:
  explicit TZQBViewDefinition(TZQBView* ParentView);

  TZQBView* View() const { return FView; }

  // The view's name and " view".
  std::u16string GetTypeName() const override;
  // A derived table's tree belongs to the query that contains it.
  bool GetOwnsTokens() const override;
  void TableFound(TZQBExprToken* Token) override;
  void FunctionFound(TZQBExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;

 private:
  TZQBView* FView;
};

class TZQBView : public TZQBVirtualTable {
 public:
  TZQBView(TZQBConfig* OwnerConfig, TZQBUser* OwnerUser, TZQBCatalog* OwnerCatalog);
  TZQBView(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog);
  ~TZQBView() override;

  TZQBViewDefinition* Definition() const { return FDefinition; }
  bool WithCheck() const { return FWithCheck; }
  void SetWithCheck(bool Value);
  bool Updateable() const { return FUpdateable; }
  void SetUpdateable(bool Value);
  TZQBReferencedVirtualTables* ReferencedTables() const { return FReferencedTables; }
  // The functions the query calls (not owned).
  TZQBSelectedConfigObjects* ReferencedFunctions() const { return FReferencedFunctions; }
  const std::u16string& AlterSQL() const { return FAlterSQL; }

  // The definition's hooks: the table or view a table token names joins
  // ReferencedTables, the user function a call was bound to joins
  // ReferencedFunctions (neither for a derived table).
  void TableFound(TZQBExprToken* Token);
  void FunctionFound(TZQBExprToken* Token);
  // Sorts both lists by ID without duplicates; empties both.
  void FinishReferences();
  void ClearReferences();
  // Run by the definition after its query was compiled and after it was
  // dropped (see the header comment).
  void DefinitionCompiled();
  void DefinitionDecompiled();

  // Gives the result table of the view's query the view's visible indexes.
  void CreateResultTableIndexes(TZQBBaseTable* ResultTable);
  std::u16string GetViewDefinitionSQL(bool IncludeAttributes);
  // The property lines of TargetView that differ, each after CR LF.
  std::u16string GetAlterPropertiesSQL(TZQBView* TargetView);

  // 88: 902 "You cannot create an index on an updateable view"; never returns.
  [[noreturn]] virtual void UpdateableViewIndexError() const;

  // ---- Overrides -----------------------------------------------------------------
  void CheckIndexable() override;
  std::u16string GetTypeName() const override;
  void CollectDependency(TZQBConfigObject* ReferencedObject) override;
  void ReferenceIDChanged(TZQBConfigObject* ReferencedObject, int32_t NewID) override;
  void ReferenceRenamed(TZQBConfigObject* ReferencedObject, const std::u16string& NewName) override;
  void BuildAlterSQL(int32_t DifferenceType, TZQBConfigObject* TargetObject,
                     char16_t StatementTerminator) override;
  int32_t GetMemorySize() const override;
  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TZQBMemoryStream& Stream, bool CRCOnly) override;
  void Load(TZQBMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  void Decompile() override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly,
                              bool Restricted) override;
  std::u16string GetAlterSQL() override { return FAlterSQL; }
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
  void GrantAllPrivileges(TZQBUser* EffectiveUser, TZQBAuthorization* GrantTo) override;
  void GrantRestrictedPrivileges(TZQBUser* EffectiveUser, TZQBAuthorization* GrantTo) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBView)); }

 private:
  void MakeParts(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog);
  // The query's visible columns still match the view's (names and types) and
  // its liveness is unchanged.
  bool ColumnsMatch(TZQBExprToken* QueryToken, bool Live);
  // Columns and indexes laid out again from the query; true when an index
  // created on the view could not be kept.
  bool RebuildFromQuery(TZQBExprToken* QueryToken, bool Live);

  TZQBViewDefinition* FDefinition = nullptr;                // owned
  bool FWithCheck = false;
  bool FUpdateable = false;
  TZQBReferencedVirtualTables* FReferencedTables = nullptr;  // owned selection
  TZQBSelectedConfigObjects* FReferencedFunctions = nullptr;  // owned selection
  std::u16string FAlterSQL;
};

// The views of a schema (owning).
class TZQBViews : public TZQBPrivilegedCatalogObjects {
 public:
  TZQBViews(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog) {
    SetNameIndexed(true);
  }

  TZQBView* GetView(int32_t Index) const { return static_cast<TZQBView*>(Object(Index)); }
  // The schema that holds the list (its Parent), nil outside a schema.
  TZQBSchema* Schema() const;
  bool CheckingDuplicates() const { return FCheckingDuplicates; }

  std::u16string GetTypeName() const override { return u"view"; }
  TZQBConfigObject* CreateObject() override;
  TZQBConfigObject* CreateObjectForOwner(TZQBUser* OwnerUser) override;
  // Itself, then the schema's Tables.
  void CheckUnique(TZQBConfigObject* NewObject) override;
  // A new name is checked against the same lists.
  void CheckRename(TZQBConfigObject* ObjectToRename, const std::u16string& NewName) override;
  // The schema's tables and views have room for one more (405), then the
  // inherited placement.
  void Add(TZQBConfigObject* NewObject) override;
  void Insert(int32_t InsertPos, TZQBConfigObject* NewObject) override;
  // Refreshes the schema's VirtualTables.
  void ObjectsChanged() override;
  std::u16string GetTableName() const override { return u"Views"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBViews)); }

 private:
  bool FCheckingDuplicates = false;
};

// The derived tables of a schema (owning); never marks the catalogue.
class TZQBTemporaryViews : public TZQBPrivilegedCatalogObjects {
 public:
  TZQBTemporaryViews(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog) {
    SetNameIndexed(true);
  }

  TZQBView* GetView(int32_t Index) const { return static_cast<TZQBView*>(Object(Index)); }
  TZQBSchema* Schema() const;
  bool CheckingDuplicates() const { return FCheckingDuplicates; }

  std::u16string GetTypeName() const override { return u"derived table"; }
  void SetModified(bool) override {}
  TZQBConfigObject* CreateObject() override;
  TZQBConfigObject* CreateObjectForOwner(TZQBUser* OwnerUser) override;
  // Itself, then the schema's Tables, TemporaryTables and Views.
  void CheckUnique(TZQBConfigObject* NewObject) override;
  // 400 "The %s %s already exists" with the new object's InternalName.
  [[noreturn]] void AlreadyExistsError(TZQBConfigObject* ExistingObject) const override;
  std::u16string GetTableName() const override { return u"TemporaryViews"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBTemporaryViews)); }

 private:
  bool FCheckingDuplicates = false;
  // The object being added, named by AlreadyExistsError.
  TZQBConfigObject* FAdding = nullptr;
};

// Collections that only define the system tables of views' parts.
class TZQBViewColumns : public TZQBColumns {
 public:
  using TZQBColumns::TZQBColumns;
  std::u16string GetTableName() const override { return u"ViewColumns"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

class TZQBViewIndexes : public TZQBIndexes {
 public:
  using TZQBIndexes::TZQBIndexes;
  std::u16string GetTableName() const override { return u"ViewIndexes"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

class TZQBViewIndexColumns : public TZQBIndexes {
 public:
  using TZQBIndexes::TZQBIndexes;
  std::u16string GetTableName() const override { return u"ViewIndexColumns"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

class TZQBViewPrivileges : public TZQBPrivileges {
 public:
  explicit TZQBViewPrivileges(TZQBConfig* OwnerConfig = nullptr) : TZQBPrivileges(OwnerConfig) {}
  std::u16string GetTableName() const override { return u"ViewPrivileges"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};
