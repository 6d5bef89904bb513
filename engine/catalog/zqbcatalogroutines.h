// Routines of a database catalogue: stored procedures and functions of a
// schema. A routine's body is either SQL in the procedural language, kept as
// its declaration text from the kind word on (TZQBUserRoutine: the parser's
// text, never rewritten by the builder), or a routine of an external module
// named with EXTERNAL NAME. TZQBRoutineParam is one declared parameter (or a
// function's result), TZQBProcedures and TZQBFunctions are a schema's two
// owning collections (a procedure and a function of one schema never share a
// name), TZQBRoutines the schema's derived list of both (functions first).
//
// Record form of a parameter (after the base record; both forms, no gate):
//   ParamType, DataType, SubType, Length, Size, Scale, Collation   i32 each
//
// Record form of a routine (after the privileged schema object's record:
// base record, Attributes from 2.04, owner and privileges, UserVersion from
// 2.04):
//   #  field               type                          read
//   1  ImplementationType  i32                           always
//   2  SecurityType        i32                           always
//   3  Definition          string (the declaration)      always
//   4  ModuleName          string                        always
//   5  Params              collection of parameters      always
//   6  ResultParam         parameter record              always
//   7  RoutineVersion      Currency (i64)                2.04 or later
//   8  LockSlot            i32                           always
// The checksum form writes the same items, each part in its checksum form.
//
// Lock space in the database lock file (S = LockSlot, 1 to 4096):
//   ltShared, ltExclusive   offset 33566721 + S x 4096, range 4096, index S + 12290
//   every other type        0, 0, -1
//
// SQL: "PROCEDURE "<name>" (<params>)" CR LF, the RETURNS line of a
// function, then "EXTERNAL NAME "<module>"" or the body from its first BEGIN
// word; with attributes the DESCRIPTION, VERSION (always, two decimals) and
// ATTRIBUTES lines. CREATE prefixes "CREATE "; DROP PROCEDURE/FUNCTION "<name>".
// A rename writes the new name quoted (inner quotes doubled) in the header
// and in every call the body makes of the routine itself.
#pragma once

#include <cstdint>
#include <string>

#include "engine/catalog/zqbcatalogobj.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcollections.h"
#include "engine/catalog/zqbprivileges.h"

class TZQBModule;
class TZQBParamValues;
class TZQBRoutine;
class TZQBSchema;

// Lock-file places of routines (see the table above).
inline constexpr int32_t ZQBRoutineLockOffset = 33566721;
inline constexpr int32_t ZQBRoutineLockRange = 4096;
inline constexpr int32_t ZQBRoutineLockIndex = 12290;

// ImplementationType.
inline constexpr int32_t ZQBRoutineSQL = 0;
inline constexpr int32_t ZQBRoutineExternal = 1;

class TZQBRoutineParam : public TZQBCatalogObject {
 public:
  TZQBRoutineParam(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBCatalogObject(OwnerConfig, OwnerCatalog) {}

  int32_t ParamType() const { return FParamType; }
  void SetParamType(int32_t Value);
  int32_t DataType() const { return FDataType; }
  // Resets SubType, Length, Size, Scale and Collation to the type's defaults.
  void SetDataType(int32_t Value);
  int32_t SubType() const { return FSubType; }
  void SetSubType(int32_t Value);
  int32_t Length() const { return FLength; }
  void SetLength(int32_t Value);
  int32_t Size() const { return FSize; }
  int32_t Scale() const { return FScale; }
  void SetScale(int32_t Value);
  int32_t Collation() const { return FCollation; }
  void SetCollation(int32_t Value);
  std::u16string DataTypeName() const;
  // "IN", "OUT", "INOUT", "RETURNS" or '' for ParamType 0 to 4.
  std::u16string ModeKeyword() const;
  // "Unknown", "In", "Out", "InOut" (the Mode column), "Result" for 4.
  std::u16string ModeName() const;

  std::u16string GetTypeName() const override { return u"routine parameter"; }
  // Deferred while the owning routine has no ID: a routine's parameters
  // take their IDs when it joins its schema (TZQBRoutine::AssignID), so a
  // routine refused before it joins has taken none.
  void AssignID() override;
  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TZQBMemoryStream& Stream, bool CRCOnly) override;
  void Load(TZQBMemoryStream& Stream) override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly,
                              bool Restricted) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBRoutineParam)); }

 private:
  int32_t FParamType = 0;
  int32_t FDataType = 0;
  int32_t FSubType = 0;
  int32_t FLength = 0;
  int32_t FSize = 0;
  int32_t FScale = 0;
  int32_t FCollation = 0;
};

class TZQBRoutineParams : public TZQBCatalogObjects {
 public:
  TZQBRoutineParams(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBCatalogObjects(OwnerConfig, OwnerCatalog) {}

  TZQBRoutineParam* GetParam(int32_t Index) const {
    return static_cast<TZQBRoutineParam*>(Object(Index));
  }

  std::u16string GetTypeName() const override { return u"routine parameter"; }
  TZQBConfigObject* CreateObject() override { return new TZQBRoutineParam(Config(), Catalog()); }
  std::u16string GetCreateSQLSeparator() const override { return u", "; }

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBRoutineParams)); }
};

// Collections that only define the parameter tables.
class TZQBProcedureParams : public TZQBRoutineParams {
 public:
  using TZQBRoutineParams::TZQBRoutineParams;
  std::u16string GetTableName() const override { return u"ProcedureParams"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

class TZQBFunctionParams : public TZQBRoutineParams {
 public:
  using TZQBRoutineParams::TZQBRoutineParams;
  std::u16string GetTableName() const override { return u"FunctionParams"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

// The declaration of a procedure or function (its routine is the parent):
// parsed as the routine kind, with the language level of the routine's
// RoutineVersion; the calls met while it is validated become the routine's
// references.
class TZQBUserRoutine : public TZQBCatalogRoutine {
 public:
  explicit TZQBUserRoutine(TZQBRoutine* ParentRoutine);

  TZQBRoutine* Routine() const;

  // The routine's name and kind word ("AddOne procedure").
  std::u16string GetTypeName() const override;
  void FunctionFound(TZQBExprToken* Token) override;
  void ProcedureFound(TZQBExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;

 protected:
  int64_t GetRoutineVersion() const override;
};

class TZQBProcedureRoutine : public TZQBUserRoutine {
 public:
  using TZQBUserRoutine::TZQBUserRoutine;
};

class TZQBFunctionRoutine : public TZQBUserRoutine {
 public:
  using TZQBUserRoutine::TZQBUserRoutine;

 protected:
  bool IsFunctionBody() const override { return true; }
};

class TZQBSelectedProcedures : public TZQBSelectedConfigObjects {
 public:
  using TZQBSelectedConfigObjects::TZQBSelectedConfigObjects;
  TZQBRoutine* GetProcedure(int32_t Index) const;
};

class TZQBSelectedFunctions : public TZQBSelectedConfigObjects {
 public:
  using TZQBSelectedConfigObjects::TZQBSelectedConfigObjects;
  TZQBRoutine* GetFunction(int32_t Index) const;
};

class TZQBRoutine : public TZQBPrivilegedSchemaObject {
 public:
  TZQBRoutine(TZQBConfig* OwnerConfig, TZQBUser* OwnerUser, TZQBCatalog* OwnerCatalog);
  TZQBRoutine(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog);
  // Closes the module, then frees the parts.
  ~TZQBRoutine() override;

  int32_t ImplementationType() const { return FImplementationType; }
  void SetImplementationType(int32_t Value);
  int32_t SecurityType() const { return FSecurityType; }
  void SetSecurityType(int32_t Value);
  TZQBUserRoutine* Definition() const { return FDefinition; }
  const std::u16string& ModuleName() const { return FModuleName; }
  // Resolved once by name among the configuration's modules (401 when none).
  TZQBModule* GetModule();
  // Takes the module's name into ModuleName (nil: '').
  void SetModule(TZQBModule* Value);
  TZQBRoutineParams* Params() const { return FParams; }
  TZQBRoutineParam* ResultParam() const { return FResultParam; }
  uintptr_t ModuleHandle() const { return FModuleHandle; }
  int64_t RoutineVersion() const { return FRoutineVersion; }
  int32_t LockSlot() const { return FLockSlot; }
  void SetLockSlot(int32_t Value);
  TZQBSelectedFunctions* ReferencedFunctions() const { return FReferencedFunctions; }
  TZQBSelectedProcedures* ReferencedProcedures() const { return FReferencedProcedures; }
  int32_t GetNumInputParams() const;
  int32_t GetNumOutputParams() const;
  bool IsFunction() const;

  // ---- Building from a parsed declaration (the routine token) ----------------
  void BuildParams(TZQBExprToken* Tokens);
  void BuildResultParam(TZQBExprToken* Tokens);
  // EXTERNAL NAME: the module (401 when none, 202 when not of routines).
  void BuildModule(TZQBExprToken* Tokens);

  // ---- External routines -----------------------------------------------------
  void OpenModule();
  void CloseModule();
  // Sends ParamValues (declared parameters in order, a function's result
  // after them) and reads the OUT, INOUT and result values back.
  void CallExternalRoutine(TZQBParamValues& ParamValues);

  // ---- References of the body ------------------------------------------------
  void AddReferencedFunction(TZQBExprToken* Token);
  void AddReferencedProcedure(TZQBExprToken* Token);
  void FinishReferences();
  void ClearReferences();

  // ---- SQL ---------------------------------------------------------------------
  // The definition text from its first BEGIN word (the whole text without one).
  std::u16string GetDefinitionBody() const;
  std::u16string BuildRoutineSQL(bool WithAttributes);
  std::u16string BuildAlterAttributes(TZQBRoutine* TargetObject);

  // ---- Overrides -----------------------------------------------------------------
  void SetModified(bool Value) override;
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  std::u16string GetTypeName() const override { return u"routine"; }
  void ResetReferences() override;
  // The routine's ID, then those of its parameters that have none.
  void AssignID() override;
  void BuildDependencies() override;
  void AlterDependents(const std::u16string& NewName) override;
  void CollectDependency(TZQBConfigObject* ReferencedObject) override;
  void ReferenceRenamed(TZQBConfigObject* ReferencedObject, const std::u16string& NewName) override;
  void BuildAlterSQL(int32_t DifferenceType, TZQBConfigObject* TargetObject,
                     char16_t StatementTerminator) override;
  int32_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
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
  int32_t GetLockSpaceOffset(TZQBLockType LockType) const override;
  int32_t GetLockSpaceRange(TZQBLockType LockType) const override;
  int32_t GetLockIndex(TZQBLockType LockType) const override;
  void GrantAllPrivileges(TZQBUser* EffectiveUser, TZQBAuthorization* GrantTo) override;
  void GrantRestrictedPrivileges(TZQBUser* EffectiveUser, TZQBAuthorization* GrantTo) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBRoutine)); }
  // Called by the kinds' constructors: the definition of the kind.
  virtual TZQBUserRoutine* CreateDefinition() = 0;
  void MakeParts();

 private:
  int32_t FImplementationType = ZQBRoutineSQL;
  int32_t FSecurityType = 0;
  TZQBUserRoutine* FDefinition = nullptr;  // owned
  std::u16string FModuleName;
  TZQBModule* FModule = nullptr;           // cache
  TZQBRoutineParams* FParams = nullptr;    // owned
  TZQBRoutineParam* FResultParam = nullptr;  // owned
  uintptr_t FModuleHandle = 0;
  int64_t FRoutineVersion = 0;
  int32_t FLockSlot = 0;
  TZQBSelectedFunctions* FReferencedFunctions = nullptr;    // owned selection
  TZQBSelectedProcedures* FReferencedProcedures = nullptr;  // owned selection
  std::u16string FAlterSQL;
};

class TZQBProcedure : public TZQBRoutine {
 public:
  TZQBProcedure(TZQBConfig* OwnerConfig, TZQBUser* OwnerUser, TZQBCatalog* OwnerCatalog);
  TZQBProcedure(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog);
  std::u16string GetTypeName() const override { return u"procedure"; }
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBProcedure)); }
  TZQBUserRoutine* CreateDefinition() override { return new TZQBProcedureRoutine(this); }
};

class TZQBFunction : public TZQBRoutine {
 public:
  TZQBFunction(TZQBConfig* OwnerConfig, TZQBUser* OwnerUser, TZQBCatalog* OwnerCatalog);
  TZQBFunction(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog);
  std::u16string GetTypeName() const override { return u"function"; }
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBFunction)); }
  TZQBUserRoutine* CreateDefinition() override { return new TZQBFunctionRoutine(this); }
};

// The procedures of a schema (owning).
class TZQBProcedures : public TZQBPrivilegedCatalogObjects {
 public:
  TZQBProcedures(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog) {}

  TZQBProcedure* GetProcedure(int32_t Index) const {
    return static_cast<TZQBProcedure*>(Object(Index));
  }
  TZQBSchema* Schema() const;

  std::u16string GetTypeName() const override { return u"procedure"; }
  TZQBConfigObject* CreateObject() override;
  TZQBConfigObject* CreateObjectForOwner(TZQBUser* OwnerUser) override;
  // Itself, then the schema's functions.
  void CheckUnique(TZQBConfigObject* NewObject) override;
  // Rebuilds the schema's Routines.
  void ObjectsChanged() override;
  std::u16string GetTableName() const override { return u"Procedures"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBProcedures)); }

 private:
  bool FCheckingDuplicates = false;
};

// The functions of a schema (owning).
class TZQBFunctions : public TZQBPrivilegedCatalogObjects {
 public:
  TZQBFunctions(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog) {}

  TZQBFunction* GetFunction(int32_t Index) const {
    return static_cast<TZQBFunction*>(Object(Index));
  }
  TZQBSchema* Schema() const;

  std::u16string GetTypeName() const override { return u"function"; }
  TZQBConfigObject* CreateObject() override;
  TZQBConfigObject* CreateObjectForOwner(TZQBUser* OwnerUser) override;
  // Itself, then the schema's procedures.
  void CheckUnique(TZQBConfigObject* NewObject) override;
  void ObjectsChanged() override;
  std::u16string GetTableName() const override { return u"Functions"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBFunctions)); }

 private:
  bool FCheckingDuplicates = false;
};

// Every function, then every procedure, of a schema (not owning, at most
// 4096, never marks the catalogue).
class TZQBRoutines : public TZQBPrivilegedCatalogObjects {
 public:
  TZQBRoutines(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog, false) {}

  TZQBRoutine* GetRoutine(int32_t Index) const { return static_cast<TZQBRoutine*>(Object(Index)); }
  void SortByLockSlot();
  static int32_t CompareLockSlots(TZQBConfigObject* Item1, TZQBConfigObject* Item2);

  bool GetDefaultOwnsObjects() const override { return false; }
  void SetModified(bool) override {}
  int32_t GetMaxCount() const override { return 4096; }
  std::u16string GetTypeName() const override { return u"routine"; }

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBRoutines)); }
};

class TZQBProcedurePrivileges : public TZQBPrivileges {
 public:
  explicit TZQBProcedurePrivileges(TZQBConfig* OwnerConfig = nullptr)
      : TZQBPrivileges(OwnerConfig) {}
  std::u16string GetTableName() const override { return u"ProcedurePrivileges"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};

class TZQBFunctionPrivileges : public TZQBPrivileges {
 public:
  explicit TZQBFunctionPrivileges(TZQBConfig* OwnerConfig = nullptr)
      : TZQBPrivileges(OwnerConfig) {}
  std::u16string GetTableName() const override { return u"FunctionPrivileges"; }
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};
