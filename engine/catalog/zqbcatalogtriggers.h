// Trigger definitions: TZQBTriggerColumn(s) (the OF list of an update
// trigger, by table column ID), TZQBTriggerExpr (the WHEN condition),
// TZQBTriggerRoutine (the body), TZQBTrigger and TZQBTriggers (the triggers
// of one table or view, in firing order, with twelve derived lists, one per
// action time and row operation). The owning table gives its trigger list
// its columns (SetColumns) and is the list's Parent.
//
// Action times: 1 Before, 2 After, 3 Error, 4 Instead Of. Action types:
// 1 Insert (NewRow), 2 Update, 4 All, 5 Load Update (OldRow and NewRow),
// 3 Delete (OldRow). A trigger of type 4 is in the Insert, Update, Delete and
// Load lists of its time; an Instead Of trigger is in no list.
//
// Trigger column record: base record (ID, Hidden, ReadOnly), ColumnID (i32);
// checksum form: base checksum form, ColumnID.
// Trigger record (after the base record, ID, Name, Description, Hidden,
// ReadOnly):
//   order  field            type      written when
//   1      ActionTime       i32       always
//   2      ActionType       i32       always
//   3      OF list          collection  ActionType is 2
//   4      condition text   string    always (empty for none)
//   5      body text        string    always
//   6      RoutineVersion   Currency  always; read from 2.04
// The checksum form has the same order with the checksum forms of the base
// record and of the OF list. Enabled, the position flags and the reference
// selections live in memory only: a loaded trigger is enabled.
//
// The stored body is the text the parser keeps for a trigger definition:
// TRIGGER "name" CR LF, then the body as written.
//
// System tables (after the hidden "__RowID"; names VARCHAR(40) ignoring
// case; BLOB block 64 ANSI / 128 Unicode, buffers 4096, 8192, 4096):
//   Triggers        TableName, Name, Description CLOB, ActionTime and
//                   ActionType VARCHAR(15), Condition CLOB, Definition CLOB,
//                   Enabled BOOLEAN, OrdinalPos INTEGER, CreateSQL and
//                   DropSQL CLOB ignoring case; indexes TableName, Name
//   TriggerColumns  TableName, TriggerName, ColumnName, OrdinalPos INTEGER;
//                   indexes TableName, TriggerName, ColumnName
#pragma once

#include <cstdint>
#include <string>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogobj.h"

class TZQBTrigger;
class TZQBTriggers;

inline constexpr int32_t ZQBTriggerBefore = 1;
inline constexpr int32_t ZQBTriggerAfter = 2;
inline constexpr int32_t ZQBTriggerError = 3;
inline constexpr int32_t ZQBTriggerInsteadOf = 4;

inline constexpr int32_t ZQBTriggerInsert = 1;
inline constexpr int32_t ZQBTriggerUpdate = 2;
inline constexpr int32_t ZQBTriggerDelete = 3;
inline constexpr int32_t ZQBTriggerAll = 4;
inline constexpr int32_t ZQBTriggerLoadUpdate = 5;

// "Before", "After", "Error", "Instead Of"; '' for other values.
std::u16string GetTriggerActionTimeName(int32_t ActionTime);
// "Insert", "Update", "Delete", "All", "Load Update"; '' for other values.
std::u16string GetTriggerActionTypeName(int32_t ActionType);

// One column of the OF list.
class TZQBTriggerColumn : public TZQBCatalogObject {
 public:
  TZQBTriggerColumn(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBCatalogObject(OwnerConfig, OwnerCatalog) {}

  int32_t ColumnID() const { return FColumnID; }
  // Found by ID among the owning table's columns (401 when missing), cached.
  virtual TZQBColumn* GetColumn();
  // Caches the column and stores its ID (modified when the ID changes).
  void SetColumn(TZQBColumn* Value);
  TZQBTrigger* Trigger() const;

  bool GetNameRequired() const override { return false; }
  std::u16string GetTypeName() const override { return u"trigger column"; }
  void ResetReferences() override;
  TZQBConfigObject* GetDependencyParentObject() override;
  void CollectDependency(TZQBConfigObject* ReferencedObject) override;
  void ReferenceIDChanged(TZQBConfigObject* ReferencedObject, int32_t NewID) override;
  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TZQBMemoryStream& Stream, bool CRCOnly) override;
  void Load(TZQBMemoryStream& Stream) override;
  // The quoted column name.
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly,
                              bool Restricted) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBTriggerColumn)); }

 private:
  TZQBColumn* FColumn = nullptr;
  int32_t FColumnID = 0;
};

class TZQBTriggerColumns : public TZQBCatalogObjects {
 public:
  TZQBTriggerColumns(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBCatalogObjects(OwnerConfig, OwnerCatalog) {}

  TZQBTriggerColumn* GetTriggerColumn(int32_t Index) const {
    return static_cast<TZQBTriggerColumn*>(Object(Index));
  }
  // Adds a member on Column and answers it.
  TZQBTriggerColumn* AddColumn(TZQBColumn* Column);
  // Whether a member stands for the column of ID.
  bool HoldsColumnID(int32_t SearchID) const;

  std::u16string GetTypeName() const override { return u"trigger column"; }
  TZQBConfigObject* CreateObject() override;
  bool IsDuplicate(TZQBConfigObject*, TZQBConfigObject*) override { return false; }
  std::u16string GetCreateSQLSeparator() const override { return u", "; }
  std::u16string GetTableName() const override { return u"TriggerColumns"; }
  // TableName, TriggerName, ColumnName, OrdinalPos; an index on each name.
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBTriggerColumns)); }
};

// The WHEN condition: a Boolean expression over OldRow and NewRow.
class TZQBTriggerExpr : public TZQBCatalogExpr {
 public:
  explicit TZQBTriggerExpr(TZQBTrigger* ParentTrigger);

  TZQBTrigger* Trigger() const;

  // The trigger's name, " check constraint expression".
  std::u16string GetTypeName() const override;
  void ValidateTokens() override;
  std::u16string GetDefaultTableName(TZQBExprToken* Token) override;
  void ResolveRowColumn(TZQBExprToken* Token) override;
  void ColumnFound(TZQBExprToken* Token) override;
  // The reference selections sorted again (the body may be compiled first).
  void AfterCompile() override;
  TZQBConfigObject* GetParentTable() override;
};

// The body: parsed as a trigger routine (TRIGGER "name" CR LF body).
class TZQBTriggerRoutine : public TZQBCatalogRoutine {
 public:
  explicit TZQBTriggerRoutine(TZQBTrigger* ParentTrigger);

  TZQBTrigger* Trigger() const;

  // The trigger's name, " trigger".
  std::u16string GetTypeName() const override;
  TZQBTokenPtr Parse() override;
  std::u16string GetDefaultTableName(TZQBExprToken* Token) override;
  void ResolveRowColumn(TZQBExprToken* Token) override;
  void ColumnFound(TZQBExprToken* Token) override;
  void FunctionFound(TZQBExprToken* Token) override;
  void ProcedureFound(TZQBExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;
  TZQBConfigObject* GetParentTable() override;

 protected:
  int64_t GetRoutineVersion() const override;
};

class TZQBTrigger : public TZQBCatalogObject {
 public:
  // Enabled; the OF list, condition, body and the four reference
  // selections; RoutineVersion the catalogue's version.
  TZQBTrigger(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog);
  ~TZQBTrigger() override;

  // ---- Fields ---------------------------------------------------------------------
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value) { FEnabled = Value; }
  bool OldEnabled() const { return FOldEnabled; }
  // OldEnabled := Enabled, and back (loading updates without triggers).
  void SaveEnabled() { FOldEnabled = FEnabled; }
  void RestoreEnabled() { FEnabled = FOldEnabled; }
  int32_t ActionTime() const { return FActionTime; }
  void SetActionTime(int32_t Value);
  int32_t ActionType() const { return FActionType; }
  void SetActionType(int32_t Value);
  std::u16string GetActionTimeName() const { return GetTriggerActionTimeName(FActionTime); }
  std::u16string GetActionTypeName() const { return GetTriggerActionTypeName(FActionType); }
  TZQBTriggerColumns* TriggerColumns() const { return FTriggerColumns; }
  TZQBTriggerExpr* ConditionExpr() const { return FConditionExpr; }
  TZQBTriggerRoutine* Definition() const { return FDefinition; }
  TZQBSelectedColumns* ReferencedOldRowColumns() const { return FReferencedOldRowColumns; }
  TZQBSelectedColumns* ReferencedNewRowColumns() const { return FReferencedNewRowColumns; }
  // The default schema's functions and procedures the body calls.
  TZQBSelectedConfigObjects* ReferencedFunctions() const { return FReferencedFunctions; }
  TZQBSelectedConfigObjects* ReferencedProcedures() const { return FReferencedProcedures; }
  bool PositionChanged() const { return FPositionChanged; }
  void SetPositionChanged(bool Value) { FPositionChanged = Value; }
  int32_t OldPosition() const { return FOldPosition; }
  void SetOldPosition(int32_t Value) { FOldPosition = Value; }
  int64_t RoutineVersion() const { return FRoutineVersion; }

  // The owning collection, its table or view (the collection's Parent), the
  // table's name and columns; nil or '' without them.
  TZQBTriggers* Triggers() const;
  TZQBConfigObject* Table() const;
  std::u16string TableName() const;
  TZQBColumns* TableColumns() const;

  // ---- Binding hooks of the condition and the body -----------------------------------
  // A reference qualified by OldRow or NewRow becomes a row column
  // reference; its source is the body's row variable when the action type
  // has that row. True when a row was bound (the caller then binds the
  // column through the catalogue).
  bool TriggerResolveRowColumn(TZQBExprToken* Token);
  void TriggerColumnFound(TZQBExprToken* Token);
  void TriggerFunctionFound(TZQBExprToken* Token);
  void TriggerProcedureFound(TZQBExprToken* Token);
  void AfterTriggerCompile();
  void AfterTriggerDecompile();

  // ---- SQL ----------------------------------------------------------------------------
  // TRIGGER "n" <time> <type>[ OF cols] ON "t"[ CR LF WHEN c] CR LF body
  // [ CR LF DESCRIPTION '...'].
  std::u16string GetTriggerDefinitionSQL(bool IncludeDescription);
  std::u16string GetAlterDescriptionSQL(TZQBTrigger* Target) const;

  // ---- Errors (engine error 100) --------------------------------------------------------
  [[noreturn]] virtual void InvalidActionTimeError() const;
  [[noreturn]] virtual void InvalidActionTypeError() const;

  // ---- Overrides ------------------------------------------------------------------------
  // Marking modified also stamps RoutineVersion with the catalogue's version.
  void SetModified(bool Value) override;
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  std::u16string GetTypeName() const override { return u"trigger"; }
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
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBTrigger)); }

 private:
  [[noreturn]] void TriggerError(const std::u16string& Message) const;

  bool FEnabled = true;
  bool FOldEnabled = true;
  int32_t FActionTime = 0;
  int32_t FActionType = 0;
  TZQBTriggerColumns* FTriggerColumns;
  TZQBTriggerExpr* FConditionExpr;
  TZQBTriggerRoutine* FDefinition;
  TZQBSelectedColumns* FReferencedOldRowColumns;
  TZQBSelectedColumns* FReferencedNewRowColumns;
  TZQBSelectedConfigObjects* FReferencedFunctions;
  TZQBSelectedConfigObjects* FReferencedProcedures;
  bool FPositionChanged = false;
  int32_t FOldPosition = 0;
  int64_t FRoutineVersion = 0;
  std::u16string FAlterSQL;
};

// A non-owning list of triggers (one of the derived lists).
class TZQBReferencedTriggers : public TZQBCatalogObjects {
 public:
  TZQBReferencedTriggers(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBCatalogObjects(OwnerConfig, OwnerCatalog, false) {}

  TZQBTrigger* GetTrigger(int32_t Index) const { return static_cast<TZQBTrigger*>(Object(Index)); }

  bool GetDefaultOwnsObjects() const override { return false; }
  std::u16string GetTypeName() const override { return u"trigger"; }
  void SetModified(bool) override {}
  void ObjectsChanged() override {}

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBReferencedTriggers)); }
};

// The triggers of one table or view, in firing order; names unique within
// the table, ignoring case.
class TZQBTriggers : public TZQBCatalogObjects {
 public:
  TZQBTriggers(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBCatalogObjects(OwnerConfig, OwnerCatalog) {}
  ~TZQBTriggers() override;

  TZQBTrigger* GetTrigger(int32_t Index) const { return static_cast<TZQBTrigger*>(Object(Index)); }
  TZQBTrigger* FindTrigger(const std::u16string& SearchName, bool RaiseException) {
    return static_cast<TZQBTrigger*>(FindByName(SearchName, RaiseException));
  }
  // The owning table's or view's columns.
  virtual TZQBColumns* GetColumns() const { return FColumns; }
  void SetColumns(TZQBColumns* Value) { FColumns = Value; }

  // The derived lists, each created empty on first use.
  TZQBReferencedTriggers* GetBeforeInsertTriggers() { return List(FBeforeInsertTriggers); }
  TZQBReferencedTriggers* GetAfterInsertTriggers() { return List(FAfterInsertTriggers); }
  TZQBReferencedTriggers* GetErrorInsertTriggers() { return List(FErrorInsertTriggers); }
  TZQBReferencedTriggers* GetBeforeUpdateTriggers() { return List(FBeforeUpdateTriggers); }
  TZQBReferencedTriggers* GetAfterUpdateTriggers() { return List(FAfterUpdateTriggers); }
  TZQBReferencedTriggers* GetErrorUpdateTriggers() { return List(FErrorUpdateTriggers); }
  TZQBReferencedTriggers* GetBeforeDeleteTriggers() { return List(FBeforeDeleteTriggers); }
  TZQBReferencedTriggers* GetAfterDeleteTriggers() { return List(FAfterDeleteTriggers); }
  TZQBReferencedTriggers* GetErrorDeleteTriggers() { return List(FErrorDeleteTriggers); }
  TZQBReferencedTriggers* GetBeforeLoadTriggers() { return List(FBeforeLoadTriggers); }
  TZQBReferencedTriggers* GetAfterLoadTriggers() { return List(FAfterLoadTriggers); }
  TZQBReferencedTriggers* GetErrorLoadTriggers() { return List(FErrorLoadTriggers); }

  // Rebuilds the derived lists from the members, in collection order.
  void SetupTriggerInformation();

  std::u16string GetTypeName() const override { return u"trigger"; }
  TZQBConfigObject* CreateObject() override;
  void ObjectsChanged() override { SetupTriggerInformation(); }
  std::u16string GetTableName() const override { return u"Triggers"; }
  // TableName, Name, Description, ActionTime, ActionType, Condition,
  // Definition, Enabled, OrdinalPos, CreateSQL, DropSQL; indexes TableName
  // and Name.
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
  int32_t GetMemorySize() const override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBTriggers)); }

 private:
  TZQBReferencedTriggers* List(TZQBReferencedTriggers*& Field);

  TZQBReferencedTriggers* FBeforeInsertTriggers = nullptr;
  TZQBReferencedTriggers* FAfterInsertTriggers = nullptr;
  TZQBReferencedTriggers* FErrorInsertTriggers = nullptr;
  TZQBReferencedTriggers* FBeforeUpdateTriggers = nullptr;
  TZQBReferencedTriggers* FAfterUpdateTriggers = nullptr;
  TZQBReferencedTriggers* FErrorUpdateTriggers = nullptr;
  TZQBReferencedTriggers* FBeforeDeleteTriggers = nullptr;
  TZQBReferencedTriggers* FAfterDeleteTriggers = nullptr;
  TZQBReferencedTriggers* FErrorDeleteTriggers = nullptr;
  TZQBReferencedTriggers* FBeforeLoadTriggers = nullptr;
  TZQBReferencedTriggers* FAfterLoadTriggers = nullptr;
  TZQBReferencedTriggers* FErrorLoadTriggers = nullptr;
  TZQBColumns* FColumns = nullptr;
};
