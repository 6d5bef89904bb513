// Constraints of a stored table: TZQBConstraint (a primary key, foreign key,
// unique or check constraint) with its member objects, and TZQBConstraints,
// the table's list. A key constraint is enforced by an index of the same table
// (index type = constraint type) that refers back through OwnerConstraintID; a
// foreign key names a target table of the same schema, the target columns
// and the target table's primary-key or unique constraint, which lists the
// foreign keys that refer to it (its source constraints). A check constraint
// holds its condition as stored SQL over the table's columns.
//
// Constraint types and referential actions:
//
//   type  SQL / Constraints table  messages                      parts
//   1     "Primary Key"            "primary key constraint"      columns, source constraints
//   2     "Foreign Key"            "foreign key constraint"      columns, target table columns
//   3     "Unique"                 "unique constraint"           columns, source constraints
//   4     "Check"                  "check constraint"            check expression, selections
//
//   action 0 "No Action", 1 "Cascade", 2 "Set Null", 3 "Set Default",
//   4 "Restrict"; Validate accepts only 0 and 4.
//
// Member records (after the base record ID, Hidden, ReadOnly; the checksum
// form is the base checksum form followed by the same integers):
//   constraint column     ColumnID (i32)
//   target table column   TargetColumnID (i32)
//   source constraint     SourceTableID (i32), SourceTableConstraintID (i32)
//
// Constraint record (after the base record ID, Name, Description, Hidden,
// ReadOnly):
//   ConstraintType (i32), then by type
//     1, 3  constraint columns (collection form), EnforcingIndexID (i32),
//           source constraints (collection form)
//     2     constraint columns, EnforcingIndexID, TargetTableID (i32), target
//           table columns (collection form), TargetTableConstraintID,
//           UpdateAction, DeleteAction (i32 each)
//     4     the check condition's text (string)
//   ErrorCode (i32), ErrorMessage (string): written always, read from 2.04.
// The checksum form is the same sequence with the checksum forms.
//
// The owning table gives the list its columns and indexes (SetColumns,
// SetIndexes); references to other tables are stored as IDs and found in the
// owning table's schema on first use (a table being maintained is replaced by
// its maintenance copy of the same ID), then cached until ResetReferences.
#pragma once

#include <cstdint>
#include <string>

#include "engine/catalog/zqbalterstate.h"
#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogobj.h"

class TZQBBaseTable;
class TZQBSchema;
class TZQBConstraint;
class TZQBConstraints;

inline constexpr int32_t ZQBConstraintPrimaryKey = 1;
inline constexpr int32_t ZQBConstraintForeignKey = 2;
inline constexpr int32_t ZQBConstraintUnique = 3;
inline constexpr int32_t ZQBConstraintCheck = 4;

inline constexpr int32_t ZQBActionNoAction = 0;
inline constexpr int32_t ZQBActionCascade = 1;
inline constexpr int32_t ZQBActionSetNull = 2;
inline constexpr int32_t ZQBActionSetDefault = 3;
inline constexpr int32_t ZQBActionRestrict = 4;

// The hidden primary key a stored table without one gets (constraint and index).
inline constexpr char16_t ZQBSystemPrimaryKeyName[] = u"__PrimaryKey";

// ---- Constraint columns -------------------------------------------------------------------------

// One column of a key constraint, in order, by its table column's ID.
class TZQBConstraintColumn : public TZQBCatalogObject {
 public:
  TZQBConstraintColumn(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBCatalogObject(OwnerConfig, OwnerCatalog) {}

  int32_t ColumnID() const { return FColumnID; }
  // Found by ID in the owning table's columns (401 when missing) and cached.
  TZQBColumn* GetColumn();
  void SetColumn(TZQBColumn* Value);
  TZQBConstraint* Constraint() const;

  [[noreturn]] virtual void BlobColumnError() const;

  std::u16string GetName() const override;
  bool GetNameRequired() const override { return false; }
  std::u16string GetTypeName() const override { return u"constraint column"; }
  void ResetReferences() override;
  TZQBConfigObject* GetDependencyParentObject() override;
  void CollectDependency(TZQBConfigObject* ReferencedObject) override;
  void ReferenceIDChanged(TZQBConfigObject* ReferencedObject, int32_t NewID) override;
  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TZQBMemoryStream& Stream, bool CRCOnly) override;
  void Load(TZQBMemoryStream& Stream) override;
  void Validate() override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly,
                              bool Restricted) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBConstraintColumn)); }

 private:
  TZQBColumn* FColumn = nullptr;
  int32_t FColumnID = 0;
};

class TZQBConstraintColumns : public TZQBCatalogObjects {
 public:
  TZQBConstraintColumns(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBCatalogObjects(OwnerConfig, OwnerCatalog) {}

  TZQBConstraintColumn* GetConstraintColumn(int32_t Index) const {
    return static_cast<TZQBConstraintColumn*>(Object(Index));
  }
  // Adds a constraint column on Column (validated as it joins).
  TZQBConstraintColumn* AddColumn(TZQBColumn* Column);

  std::u16string GetTypeName() const override { return u"constraint column"; }
  TZQBConfigObject* CreateObject() override;
  bool IsDuplicate(TZQBConfigObject*, TZQBConfigObject*) override { return false; }
  std::u16string GetCreateSQLSeparator() const override { return u", "; }
  std::u16string GetTableName() const override { return u"ConstraintColumns"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBConstraintColumns)); }
};

// One referenced column of a foreign key, paired by position with the
// constraint columns, by the target table column's ID.
class TZQBTargetTableColumn : public TZQBCatalogObject {
 public:
  TZQBTargetTableColumn(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBCatalogObject(OwnerConfig, OwnerCatalog) {}

  int32_t TargetColumnID() const { return FTargetColumnID; }
  // Found by ID in the columns of the constraint's target table (401).
  TZQBColumn* GetTargetColumn();
  void SetTargetColumn(TZQBColumn* Value);
  TZQBConstraint* Constraint() const;

  std::u16string GetName() const override;
  bool GetNameRequired() const override { return false; }
  std::u16string GetTypeName() const override { return u"constraint column"; }
  void ResetReferences() override;
  TZQBConfigObject* GetDependencyParentObject() override;
  void CollectDependency(TZQBConfigObject* ReferencedObject) override;
  void ReferenceIDChanged(TZQBConfigObject* ReferencedObject, int32_t NewID) override;
  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TZQBMemoryStream& Stream, bool CRCOnly) override;
  void Load(TZQBMemoryStream& Stream) override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly,
                              bool Restricted) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBTargetTableColumn)); }

 private:
  TZQBColumn* FTargetColumn = nullptr;
  int32_t FTargetColumnID = 0;
};

class TZQBTargetTableColumns : public TZQBCatalogObjects {
 public:
  TZQBTargetTableColumns(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBCatalogObjects(OwnerConfig, OwnerCatalog) {}

  TZQBTargetTableColumn* GetTargetTableColumn(int32_t Index) const {
    return static_cast<TZQBTargetTableColumn*>(Object(Index));
  }
  TZQBTargetTableColumn* AddColumn(TZQBColumn* Column);

  std::u16string GetTypeName() const override { return u"constraint column"; }
  TZQBConfigObject* CreateObject() override;
  bool IsDuplicate(TZQBConfigObject*, TZQBConfigObject*) override { return false; }
  std::u16string GetCreateSQLSeparator() const override { return u", "; }

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBTargetTableColumns)); }
};

// One foreign key of some table that refers to the owning key constraint.
class TZQBSourceConstraint : public TZQBCatalogObject {
 public:
  TZQBSourceConstraint(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBCatalogObject(OwnerConfig, OwnerCatalog) {}

  int32_t SourceTableID() const { return FSourceTableID; }
  int32_t SourceTableConstraintID() const { return FSourceTableConstraintID; }
  // The key constraint that owns the entry, and the schema of its table.
  TZQBConstraint* Constraint() const;
  TZQBSchema* GetSourceSchema() const;
  // Found by ID among the source schema's tables (the maintenance copy of a
  // table being maintained; 401 when missing) and cached.
  TZQBBaseTable* GetSourceTable();
  void SetSourceTable(TZQBBaseTable* Value);
  // Found by ID among the source table's constraints (401) and cached.
  TZQBConstraint* GetSourceTableConstraint();
  void SetSourceTableConstraint(TZQBConstraint* Value);
  // Stores ID and marks modified only while SourceTableID is 0.
  void AssignSourceTableID(int32_t ID);

  bool GetNameRequired() const override { return false; }
  std::u16string GetTypeName() const override { return u"source constraint"; }
  void ResetReferences() override;
  TZQBConfigObject* GetDependencyParentObject() override;
  void CollectDependency(TZQBConfigObject* ReferencedObject) override;
  void ReferenceIDChanged(TZQBConfigObject* ReferencedObject, int32_t NewID) override;
  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TZQBMemoryStream& Stream, bool CRCOnly) override;
  void Load(TZQBMemoryStream& Stream) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBSourceConstraint)); }

 private:
  TZQBBaseTable* FSourceTable = nullptr;
  int32_t FSourceTableID = 0;
  TZQBConstraint* FSourceTableConstraint = nullptr;
  int32_t FSourceTableConstraintID = 0;
};

class TZQBSourceConstraints : public TZQBCatalogObjects {
 public:
  TZQBSourceConstraints(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBCatalogObjects(OwnerConfig, OwnerCatalog) {}

  TZQBSourceConstraint* GetSourceConstraint(int32_t Index) const {
    return static_cast<TZQBSourceConstraint*>(Object(Index));
  }
  // Adds an entry for the foreign key SourceConstraint of SourceTable.
  TZQBSourceConstraint* AddSourceConstraint(TZQBBaseTable* SourceTable,
                                            TZQBConstraint* SourceConstraint);

  std::u16string GetTypeName() const override { return u"source constraint"; }
  TZQBConfigObject* CreateObject() override;
  bool IsDuplicate(TZQBConfigObject*, TZQBConfigObject*) override { return false; }
  // Members first; then, from the last entry to the first, an entry whose
  // foreign key no longer exists or no longer refers to the owning key
  // constraint is deleted. The repair leaves the catalogue's Modified flag
  // as it was.
  void Validate() override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBSourceConstraints)); }
};

// ---- Check expression -------------------------------------------------------------------------

// The condition of a check constraint; its parent object is the constraint.
class TZQBCheckExpr : public TZQBCatalogExpr {
 public:
  explicit TZQBCheckExpr(TZQBConstraint* ParentConstraint);

  TZQBConstraint* Constraint() const;

  // "<constraint> check constraint expression".
  std::u16string GetTypeName() const override;
  TZQBTokenPtr Parse() override;
  std::u16string GetDefaultSchemaName(TZQBExprToken* Token) override;
  std::u16string GetDefaultTableName(TZQBExprToken* Token) override;
  void ColumnFound(TZQBExprToken* Token) override;
  void FunctionFound(TZQBExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;
  TZQBConfigObject* GetParentTable() override;
};

// ---- Constraint ---------------------------------------------------------------------------------

class TZQBConstraint : public TZQBCatalogObject {
 public:
  TZQBConstraint(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog);
  ~TZQBConstraint() override;

  // ---- Type and parts --------------------------------------------------------------------
  int32_t ConstraintType() const { return FConstraintType; }
  // On a change: stores Value, creates the parts the type needs that do not
  // exist yet (keeping those present) and marks modified.
  void SetConstraintType(int32_t Value);
  // "primary key constraint" ...; '' for other types.
  std::u16string GetConstraintTypeName() const;
  std::u16string ConstraintTypeName() const { return GetConstraintTypeName(); }
  // "Primary Key" ...; '' for other types.
  std::u16string GetCreateConstraintTypeName() const;
  // "No Action" ... "Restrict"; '' for other values.
  static std::u16string GetCreateActionName(int32_t Action);

  // nil when the type has no such part.
  TZQBConstraintColumns* ConstraintColumns() const { return FConstraintColumns; }
  TZQBTargetTableColumns* TargetTableColumns() const { return FTargetTableColumns; }
  TZQBSourceConstraints* SourceConstraints() const { return FSourceConstraints; }
  TZQBCheckExpr* CheckExpr() const { return FCheckExpr; }
  TZQBSelectedColumns* ReferencedCheckColumns() const { return FReferencedCheckColumns; }
  TZQBSelectedConfigObjects* ReferencedCheckFunctions() const { return FReferencedCheckFunctions; }

  // ---- References ------------------------------------------------------------------------
  // The owning table's list and the owning table (nil outside a table).
  TZQBConstraints* Constraints() const;
  TZQBBaseTable* Table() const;
  int32_t EnforcingIndexID() const { return FEnforcingIndexID; }
  bool EnforcingIndexSet() const { return FEnforcingIndexID != 0; }
  // Found by ID among the owning table's indexes (401) and cached.
  TZQBIndex* GetEnforcingIndex();
  void SetEnforcingIndex(TZQBIndex* Value);
  // The schema of the owning table.
  TZQBSchema* GetTargetSchema() const;
  int32_t TargetTableID() const { return FTargetTableID; }
  // Found by ID among the tables of the target schema; the maintenance copy
  // of the same ID while the found table is being maintained (401).
  TZQBBaseTable* GetTargetTable();
  // TemporaryForeignKeyError when exactly one of the owning table and Value
  // is temporary for the session, unless that one is a maintenance copy.
  void SetTargetTable(TZQBBaseTable* Value);
  // Stores ID and marks modified only while TargetTableID is 0.
  void AssignTargetTableID(int32_t ID);
  int32_t TargetTableConstraintID() const { return FTargetTableConstraintID; }
  TZQBConstraint* GetTargetTableConstraint();
  void SetTargetTableConstraint(TZQBConstraint* Value);
  // Deletes and frees the first source constraint whose foreign key has
  // Value's ID; 401 with Value's ID when there is none.
  void RemoveSourceConstraint(TZQBConstraint* Value);

  // ---- Attributes --------------------------------------------------------------------------
  int32_t UpdateAction() const { return FUpdateAction; }
  void SetUpdateAction(int32_t Value);
  int32_t DeleteAction() const { return FDeleteAction; }
  void SetDeleteAction(int32_t Value);
  int32_t ErrorCode() const { return FErrorCode; }
  void SetErrorCode(int32_t Value);
  const std::u16string& ErrorMessage() const { return FErrorMessage; }
  void SetErrorMessage(const std::u16string& Value);
  bool Altered() const { return FAltered; }
  void SetAltered(bool Value) { FAltered = Value; }

  // ---- Alter and SQL -------------------------------------------------------------------------
  // 100 "You cannot alter the constraint type" when NewConstraintType differs.
  void CheckConstraintTypeAlter(int32_t NewConstraintType) const;
  // Sets Altered; always holds asConstraintsAltered.
  TZQBAlterStates GetAlterState(TZQBConstraint* OldConstraint);
  // "PRIMARY KEY ("a", "b")", "FOREIGN KEY ... REFERENCES ...", "CHECK ...",
  // the ERROR CODE line and, when asked, the DESCRIPTION line.
  std::u16string GetConstraintDefinitionSQL(bool IncludeDescription);
  // CR LF "DESCRIPTION '...'" when Target's description differs exactly.
  std::u16string GetAlterDescriptionSQL(TZQBConstraint* Target) const;

  // ---- Check expression hooks ----------------------------------------------------------------
  void CheckColumnFound(TZQBExprToken* Token);
  void CheckFunctionFound(TZQBExprToken* Token);
  void AfterCheckCompile();
  void AfterCheckDecompile();

  // ---- Errors (engine error 100) --------------------------------------------------------------
  [[noreturn]] virtual void InvalidConstraintTypeError() const;
  [[noreturn]] virtual void InvalidActionError() const;
  [[noreturn]] void TemporaryForeignKeyError() const;

  // ---- Overrides ------------------------------------------------------------------------------
  void SetHidden(bool Value) override;
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  std::u16string GetTypeName() const override { return u"constraint"; }
  void ResetReferences() override;
  void BuildDependencies() override;
  TZQBConfigObject* GetDependencyParentObject() override;
  void CollectDependency(TZQBConfigObject* ReferencedObject) override;
  void ReferenceIDChanged(TZQBConfigObject* ReferencedObject, int32_t NewID) override;
  void ReferenceRenamed(TZQBConfigObject* ReferencedObject, const std::u16string& NewName) override;
  void BuildAlterSQL(int32_t DifferenceType, TZQBConfigObject* TargetObject,
                     char16_t StatementTerminator) override;
  int32_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void Reset() override;
  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) override;
  bool Same(TZQBConfigObject* ObjectToCompare) override;
  void Save(TZQBMemoryStream& Stream, bool CRCOnly) override;
  void Load(TZQBMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  void Decompile() override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly,
                              bool Restricted) override;
  std::u16string GetAlterSQL() override { return FAlterSQL; }
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBConstraint)); }

 private:
  [[noreturn]] void ConstraintError(const std::u16string& Message) const;
  void CreateKeyParts();
  void CreateForeignKeyParts();
  void CreateCheckParts();
  void FreeKeyParts();
  void FreeForeignKeyParts();
  void FreeCheckParts();
  // Frees the parts other types own and creates this type's.
  void MatchParts();
  // The parts of the current type, each flag passed on.
  template <typename TAction>
  void ForEachPart(TAction Action) const;
  int64_t Version() const;
  // A foreign key or not, for the create and drop texts.
  bool Selected(bool IncludeDependentObjects, bool DependentObjectsOnly) const;

  int32_t FConstraintType = 0;
  TZQBConstraintColumns* FConstraintColumns = nullptr;
  TZQBIndex* FEnforcingIndex = nullptr;
  int32_t FEnforcingIndexID = 0;
  TZQBBaseTable* FTargetTable = nullptr;
  int32_t FTargetTableID = 0;
  TZQBTargetTableColumns* FTargetTableColumns = nullptr;
  TZQBConstraint* FTargetTableConstraint = nullptr;
  int32_t FTargetTableConstraintID = 0;
  TZQBSourceConstraints* FSourceConstraints = nullptr;
  int32_t FUpdateAction = ZQBActionNoAction;
  int32_t FDeleteAction = ZQBActionNoAction;
  TZQBCheckExpr* FCheckExpr = nullptr;
  TZQBSelectedColumns* FReferencedCheckColumns = nullptr;
  TZQBSelectedConfigObjects* FReferencedCheckFunctions = nullptr;
  int32_t FErrorCode = 0;
  std::u16string FErrorMessage;
  bool FAltered = false;
  std::u16string FAlterSQL;
};

// The constraints of one stored table; at most one primary key.
class TZQBConstraints : public TZQBCatalogObjects {
 public:
  TZQBConstraints(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBCatalogObjects(OwnerConfig, OwnerCatalog) {}

  TZQBConstraint* GetConstraint(int32_t Index) const {
    return static_cast<TZQBConstraint*>(Object(Index));
  }
  // The owning table's columns and indexes: those set, else the table's.
  virtual TZQBColumns* GetColumns() const;
  void SetColumns(TZQBColumns* Value) { FColumns = Value; }
  virtual TZQBIndexes* GetIndexes() const;
  void SetIndexes(TZQBIndexes* Value) { FIndexes = Value; }
  // The table that owns the list (its Parent), nil outside a table.
  TZQBBaseTable* Table() const;
  // The first constraint of type 1, or nil.
  TZQBConstraint* PrimaryKey() const;

  std::u16string GetTypeName() const override { return u"constraint"; }
  TZQBConfigObject* CreateObject() override;
  // Equal names ignoring case, or both primary keys.
  bool IsDuplicate(TZQBConfigObject* NewObject, TZQBConfigObject* ExistingObject) override;
  // A constraint that is refused (400, 100) leaves the catalogue's Modified
  // flag as it was and is not the list's member.
  void Add(TZQBConfigObject* NewObject) override;
  std::u16string GetTableName() const override { return u"Constraints"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBConstraints)); }

 private:
  TZQBColumns* FColumns = nullptr;
  TZQBIndexes* FIndexes = nullptr;
};
