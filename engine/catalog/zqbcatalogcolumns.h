// Column definitions: TZQBColumn (one column of a table, view, result or
// cursor), TZQBColumns (the owning list that lays the columns out in the
// stored row) and TZQBSelectedColumns (a non-owning selection). They
// implement the value layer's column interfaces (engine/values/zqbcolumns.h),
// so a row buffer is laid out from them directly.
//
// Row layout (UpdateLayout, after every Validate, Assign and Load of the
// list): RowsetRowSize starts at 17; each column in order gets RowOffset =
// RowsetRowSize and, unless computed, adds Size + 1 (9 for a large object).
//
// Column record (after the base record; the gates read the owning list's
// CatalogVersion as ten-thousandths):
//
//   order  field            type    written when
//   1-5    DataType, SubType, Length, Size, Scale   i32 each, always
//   6      Collation        i32     full form
//   7      Required         u8      full form
//   8-9    ErrorCode, ErrorMessage   i32, string; full form, 2.04 or later
//   10     Generated        u8      full form, above 1.00
//   11     generate text    string  Generated
//   12-15  Identity, DefaultIdentity (u8), SeedValue, IncrementValue (i32)
//   16     Computed         u8      then the compute text when set
//   17     Defaulted        u8      then the default text when set
//   18     BlobCompression  i32
//   19     Origin           string
//   20-21  OriginUnique, OriginKey   u8; 1.07 or later
//
// The checksum form is the base checksum form, fields 1-5, Identity,
// Computed and BlobCompression.
#pragma once

#include <cstdint>
#include <string>

#include "engine/catalog/zqbalterstate.h"
#include "engine/catalog/zqbcatalogobj.h"
#include "engine/values/zqbcolumns.h"

class TZQBColumn;
class TZQBColumns;
class TZQBSelectedColumns;

class TZQBExprToken;

// Finds the table or view a table token names in a catalogue, answering its
// columns (the catalogue's FindTableColumns, handed in by its operations).
using TZQBTableColumnsFinder = TZQBColumns* (*)(TZQBCatalog*, TZQBExprToken*, TZQBConfigObject*&);
// A chain of column origins is followed at most this far.
inline constexpr int32_t ZQBMaxOriginSteps = 256;

// Most columns in one list.
inline constexpr int32_t ZQBMaxColumnCount = 2048;
// The hidden row identifier every table, view and result table has first.
inline constexpr char16_t ZQBRowIDColumnName[] = u"__RowID";

// An expression owned by a column.
class TZQBColumnExpr : public TZQBCatalogExpr {
 public:
  explicit TZQBColumnExpr(TZQBColumn* ParentColumn);

  TZQBColumn* Column() const;
  bool OwnsExprTokens() const { return FOwnsExprTokens; }
  void SetOwnsExprTokens(bool Value) { FOwnsExprTokens = Value; }

  std::u16string GetTypeName() const override;
  bool GetOwnsTokens() const override { return FOwnsExprTokens; }
  TZQBTokenPtr Parse() override;
  void ValidateTokens() override;
  std::u16string GetDefaultSchemaName(TZQBExprToken* Token) override;
  std::u16string GetDefaultTableName(TZQBExprToken* Token) override;
  void ResolveColumnReference(TZQBExprToken* Token, TZQBTokenType Kind, bool Flag) override;
  bool TableQualifierAllowed() override { return Catalog() == nullptr; }
  TZQBConfigObject* GetParentTable() override;

 protected:
  // "column expression", "generated column expression" ...
  virtual std::u16string KindText() const { return u"column expression"; }
  virtual TZQBParseOptions Options() const { return TZQBParseOptions{poNoUDFs}; }
  TZQBColumns* Columns() const;
  TZQBExprParser* ParserToUse() override;
  TZQBExprValidater* ValidaterToUse() override;
  TZQBExprBuilder* BuilderToUse() override;

 private:
  bool FOwnsExprTokens = true;
};

// Generated and computed expressions: what they use goes to the column's
// ReferencedColumns, ReferencesFunctions and ReferencedFunctions.
class TZQBGeneratedColumnExpr : public TZQBColumnExpr {
 public:
  using TZQBColumnExpr::TZQBColumnExpr;
  void ValidateTokens() override;
  void ColumnFound(TZQBExprToken* Token) override;
  void FunctionFound(TZQBExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;

 protected:
  std::u16string KindText() const override { return u"generated column expression"; }
  TZQBParseOptions Options() const override { return {}; }
};

class TZQBComputedColumnExpr : public TZQBGeneratedColumnExpr {
 public:
  using TZQBGeneratedColumnExpr::TZQBGeneratedColumnExpr;

 protected:
  std::u16string KindText() const override { return u"computed column expression"; }
  TZQBParseOptions Options() const override { return TZQBParseOptions{poNoUDFs}; }
};

// The default expression: what it uses goes to the default lists. Without a
// catalogue it has no tree.
class TZQBDefaultColumnExpr : public TZQBColumnExpr {
 public:
  using TZQBColumnExpr::TZQBColumnExpr;
  TZQBTokenPtr Parse() override;
  void ValidateTokens() override;
  void ColumnFound(TZQBExprToken* Token) override;
  void FunctionFound(TZQBExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;

 protected:
  std::u16string KindText() const override { return u"column default expression"; }
  TZQBParseOptions Options() const override { return {}; }
};

class TZQBColumn : public TZQBCatalogObject, public TZQBRowColumn {
 public:
  TZQBColumn(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog);
  ~TZQBColumn() override;

  // ---- Row column interface -----------------------------------------------------
  int32_t ID() const override { return TZQBConfigObject::ID(); }
  const std::u16string& Name() const override { return TZQBConfigObject::Name(); }
  int32_t Position() const override { return TZQBConfigObject::Position(); }
  int32_t DataType() const override { return FDataType; }
  int32_t SubType() const override { return FSubType; }
  int32_t Length() const override { return FLength; }
  int32_t Size() const override { return FSize; }
  int32_t Scale() const override { return FScale; }
  int32_t Collation() const override { return FCollation; }
  int32_t RowOffset() const override { return FRowOffset; }
  bool Hidden() const override { return TZQBConfigObject::Hidden(); }
  bool ReadOnly() const override { return TZQBConfigObject::ReadOnly(); }
  bool Computed() const override { return FComputed; }
  bool Generated() const override { return FGenerated; }
  int32_t BlobCompression() const override { return FBlobCompression; }
  TZQBRowColumnList* ReferencingColumns() override;
  TZQBExprToken* ComputeExprTokens() override;
  std::u16string ComputeExprTypeName() const override;
  std::u16string Description() const override { return TZQBConfigObject::Description(); }

  // ---- Fields -------------------------------------------------------------------
  TZQBColumns* Columns() const;
  void SetRowOffset(int32_t Value) { FRowOffset = Value; }
  bool Required() const { return FRequired; }
  int32_t ErrorCode() const { return FErrorCode; }
  const std::u16string& ErrorMessage() const { return FErrorMessage; }
  bool Identity() const { return FIdentity; }
  bool DefaultIdentity() const { return FDefaultIdentity; }
  int32_t SeedValue() const { return FSeedValue; }
  int32_t IncrementValue() const { return FIncrementValue; }
  bool Defaulted() const { return FDefaulted; }
  TZQBGeneratedColumnExpr* GenerateExpr() const { return FGenerateExpr; }
  TZQBComputedColumnExpr* ComputeExpr() const { return FComputeExpr; }
  TZQBDefaultColumnExpr* DefaultExpr() const { return FDefaultExpr; }
  TZQBSelectedColumns* ReferencedColumns() const { return FReferencedColumns; }
  TZQBSelectedConfigObjects* ReferencedFunctions() const { return FReferencedFunctions; }
  bool ReferencesFunctions() const { return FReferencesFunctions; }
  void SetReferencesFunctions(bool Value) { FReferencesFunctions = Value; }
  TZQBSelectedColumns* ReferencedDefaultColumns() const { return FReferencedDefaultColumns; }
  TZQBSelectedConfigObjects* ReferencedDefaultFunctions() const {
    return FReferencedDefaultFunctions;
  }
  // Created on first use.
  TZQBSelectedColumns* GetReferencingColumns();
  bool HasReferencingColumns() const;
  const std::u16string& Origin() const { return FOrigin; }
  bool OriginUnique() const { return FOriginUnique; }
  void SetOriginUnique(bool Value) { FOriginUnique = Value; }
  bool OriginKey() const { return FOriginKey; }
  void SetOriginKey(bool Value) { FOriginKey = Value; }
  int32_t OriginPosition() const { return FOriginPosition; }
  void SetOriginPosition(int32_t Value) { FOriginPosition = Value; }
  int32_t OldPosition() const { return FOldPosition; }
  void SetOldPosition(int32_t Value) { FOldPosition = Value; }
  bool AlterRestartIdentity() const { return FAlterRestartIdentity; }
  // Raises RestartIdentityError for a column that is not an identity.
  void SetAlterRestartIdentity(bool Value);
  int32_t LastValue() const { return FLastValue; }
  void SetLastValue(int32_t Value) { FLastValue = Value; }

  std::u16string DataTypeName() const;
  int32_t RowsetSize() const { return GetRowsetSize(); }
  int32_t IndexSize() const { return FSize + 1; }
  bool IgnoreCase() const { return (FCollation & (1 << 20)) != 0; }
  bool IgnoreAccent() const { return (FCollation & (1 << 21)) != 0; }
  bool IgnoreKana() const { return (FCollation & (1 << 22)) != 0; }
  bool IgnoreWidth() const { return (FCollation & (1 << 23)) != 0; }

  // ---- Setters: each normalises through the value layer with the list's
  // character set and marks the column modified when the value changes.
  void SetDataType(int32_t Value);
  void SetSubType(int32_t Value);
  void SetLength(int32_t Value);
  void SetScale(int32_t Value);
  void SetCollation(int32_t Value);
  void SetIgnoreCase(bool Value) { SetCollationBit(20, Value); }
  void SetIgnoreAccent(bool Value) { SetCollationBit(21, Value); }
  void SetIgnoreKana(bool Value) { SetCollationBit(22, Value); }
  void SetIgnoreWidth(bool Value) { SetCollationBit(23, Value); }
  void SetRequired(bool Value);
  void SetErrorCode(int32_t Value);
  void SetErrorMessage(const std::u16string& Value);
  void SetGenerated(bool Value);
  void SetIdentity(bool Value);
  void SetDefaultIdentity(bool Value);
  void SetSeedValue(int32_t Value);
  void SetIncrementValue(int32_t Value);
  void SetComputed(bool Value);
  void SetDefaulted(bool Value);
  void SetBlobCompression(int32_t Value);
  // Compared ignoring case: a change of case alone is not stored.
  void SetOrigin(const std::u16string& Value);

  // ---- Errors (engine error 100) --------------------------------------------------
  [[noreturn]] virtual void InvalidDataTypeError() const;
  [[noreturn]] virtual void SizeBelowMinimumError() const;
  [[noreturn]] virtual void SizeAboveMaximumError() const;
  [[noreturn]] virtual void ScaleBelowMinimumError() const;
  [[noreturn]] virtual void ScaleAboveMaximumError() const;
  [[noreturn]] virtual void InvalidIdentityTypeError() const;
  [[noreturn]] virtual void IdentityDefaultError() const;
  [[noreturn]] virtual void RestartIdentityError() const;
  [[noreturn]] virtual void InvalidCompressionError() const;
  [[noreturn]] virtual void IdentityGeneratedError() const;
  [[noreturn]] virtual void GeneratedDefaultError() const;

  // ---- Alter, binding and SQL ------------------------------------------------------
  TZQBAlterStates GetAlterState(TZQBColumn* OldColumn);
  // The column's ID-free description for a token bound to it: position
  // (OriginPosition when set), description, type and collation.
  void BindToken(TZQBExprToken* Token) const;
  // The column a result or view column comes from: its origin chain
  // followed to a stored table or to a view that is not updateable.
  TZQBColumn* BaseColumn(TZQBCatalog* InCatalog, TZQBTableColumnsFinder Find);
  // OriginKey and OriginUnique of a result or view column: its origin chain
  // is followed (an origin without a database names one of the database
  // reached so far) until a stored table; the first primary-key or unique
  // constraint of that table holding the column sets the flag.
  void SetOriginConstraintInfo(TZQBCatalog* InCatalog, TZQBTableColumnsFinder Find);
  // Type, COLLATE, COMPRESSION, the value clause, NOT NULL and, when asked
  // and not empty, DESCRIPTION.
  std::u16string GetDefinitionSQL(bool IncludeDescription);

  // ---- Overrides --------------------------------------------------------------------
  int32_t GetConfigCharacterSet() const override;
  void SetHidden(bool Value) override;
  void SetReadOnly(bool Value) override;
  std::u16string GetTypeName() const override { return u"column"; }
  void BuildDependencies() override;
  void AlterDependents(const std::u16string& NewName) override;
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
  void CheckSystemObject() const override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly,
                              bool Restricted) override;
  std::u16string GetAlterSQL() override { return FAlterSQL; }
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBColumn)); }

 private:
  [[noreturn]] void ColumnError(const std::u16string& Message) const;
  void SetCollationBit(int32_t Bit, bool Value);
  void CollationChanged();
  // The three expressions made or freed to match the flags, without
  // touching ReadOnly.
  void MakeGenerateExpr(bool Present);
  void MakeComputeExpr(bool Present);
  void MakeDefaultExpr(bool Present);
  void MatchReferenceLists();
  // Records this column as a dependant of whatever it uses (compiling first).
  void CollectUses(TZQBConfigObject* ReferencedObject);
  int64_t Version() const;

  int32_t FRowOffset = 0;
  int32_t FDataType = 0;
  int32_t FSubType = 0;
  int32_t FLength = 0;
  int32_t FSize = 0;
  int32_t FScale = 0;
  int32_t FCollation = 0;
  bool FRequired = false;
  int32_t FErrorCode = 0;
  std::u16string FErrorMessage;
  bool FGenerated = false;
  TZQBGeneratedColumnExpr* FGenerateExpr = nullptr;
  bool FIdentity = false;
  bool FDefaultIdentity = false;
  int32_t FSeedValue = 0;
  int32_t FIncrementValue = 1;
  bool FComputed = false;
  TZQBComputedColumnExpr* FComputeExpr = nullptr;
  TZQBSelectedColumns* FReferencedColumns = nullptr;
  TZQBSelectedColumns* FReferencingColumns = nullptr;
  bool FReferencesFunctions = false;
  TZQBSelectedConfigObjects* FReferencedFunctions = nullptr;
  bool FDefaulted = false;
  TZQBDefaultColumnExpr* FDefaultExpr = nullptr;
  TZQBSelectedColumns* FReferencedDefaultColumns = nullptr;
  TZQBSelectedConfigObjects* FReferencedDefaultFunctions = nullptr;
  int32_t FBlobCompression = 0;
  // One step along the origin: the column Origin names and the table or
  // view that holds it; nil when the finder knows no such table.
  TZQBColumn* OriginColumn(TZQBCatalog* InCatalog, TZQBTableColumnsFinder Find,
                           TZQBConfigObject*& Table) const;

  std::u16string FOrigin;
  bool FOriginUnique = false;
  bool FOriginKey = false;
  int32_t FOriginPosition = 0;
  int32_t FOldPosition = 0;
  bool FAlterRestartIdentity = false;
  int32_t FLastValue = 0;
  std::u16string FAlterSQL;
};

// A non-owning list of columns.
class TZQBSelectedColumns : public TZQBSelectedConfigObjects, public TZQBRowColumnList {
 public:
  explicit TZQBSelectedColumns(TZQBConfig* OwnerConfig = nullptr)
      : TZQBSelectedConfigObjects(OwnerConfig) {}
  int32_t Count() const override { return TZQBConfigObjects::Count(); }
  TZQBColumn* GetColumn(int32_t Index) const override;
  // Position of the first member with ID, or -1.
  int32_t IndexOfID(int32_t SearchID) const;
};

class TZQBColumns : public TZQBCatalogObjects, public TZQBRowColumns {
 public:
  TZQBColumns(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog);
  ~TZQBColumns() override;

  int32_t Count() const override { return TZQBConfigObjects::Count(); }
  TZQBColumn* GetColumn(int32_t Index) const override;
  TZQBColumn* FindColumn(const std::u16string& SearchName, bool RaiseException) {
    return static_cast<TZQBColumn*>(FindByName(SearchName, RaiseException));
  }
  int32_t RowsetRowSize() const override { return FRowsetRowSize; }

  // The six selections, created on first use.
  TZQBSelectedColumns* BlobColumns() override { return Selection(FBlobColumns); }
  TZQBSelectedColumns* RequiredColumns() { return Selection(FRequiredColumns); }
  TZQBSelectedColumns* GeneratedColumns() { return Selection(FGeneratedColumns); }
  TZQBSelectedColumns* IdentityColumns() { return Selection(FIdentityColumns); }
  TZQBSelectedColumns* ComputedColumns() { return Selection(FComputedColumns); }
  TZQBSelectedColumns* DefaultColumns() { return Selection(FDefaultColumns); }
  bool HasBlobColumns() const { return Has(FBlobColumns); }
  bool HasRequiredColumns() const { return Has(FRequiredColumns); }
  bool HasGeneratedColumns() const { return Has(FGeneratedColumns); }
  bool HasIdentityColumns() const { return Has(FIdentityColumns); }
  bool HasComputedColumns() const { return Has(FComputedColumns); }
  bool HasDefaultColumns() const { return Has(FDefaultColumns); }

  // Used by the column expressions of a list without a catalogue.
  TZQBExprParser* Parser() const { return FParser; }
  void SetParser(TZQBExprParser* Value) { FParser = Value; }
  TZQBExprValidater* Validater() const { return FValidater; }
  void SetValidater(TZQBExprValidater* Value) { FValidater = Value; }
  TZQBExprBuilder* Builder() const { return FBuilder; }
  void SetBuilder(TZQBExprBuilder* Value) { FBuilder = Value; }

  void UpdateLayout();
  void BuildReferencingColumns();

  std::u16string GetTypeName() const override { return u"column"; }
  int32_t GetMemorySize() const override;
  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  void Load(TZQBMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  TZQBConfigObject* CreateObject() override;
  int32_t GetMaxCount() const override { return ZQBMaxColumnCount; }
  std::u16string GetTableName() const override { return u"TableColumns"; }

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBColumns)); }

 private:
  TZQBSelectedColumns* Selection(TZQBSelectedColumns*& Field);
  static bool Has(const TZQBSelectedColumns* Field) {
    return Field != nullptr && Field->Count() > 0;
  }

  TZQBSelectedColumns* FBlobColumns = nullptr;
  TZQBSelectedColumns* FRequiredColumns = nullptr;
  TZQBSelectedColumns* FGeneratedColumns = nullptr;
  TZQBSelectedColumns* FIdentityColumns = nullptr;
  TZQBSelectedColumns* FComputedColumns = nullptr;
  TZQBSelectedColumns* FDefaultColumns = nullptr;
  int32_t FRowsetRowSize = ZQB_ROW_HEADER_SIZE;
  TZQBExprParser* FParser = nullptr;
  TZQBExprValidater* FValidater = nullptr;
  TZQBExprBuilder* FBuilder = nullptr;
};
