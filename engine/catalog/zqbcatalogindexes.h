// Index definitions: TZQBIndexColumn (one column of an index, by its table
// column's ID), TZQBIndexColumns (the ordered columns with the key size and
// the index page size they need), TZQBIndex (a plain, key or text index of a
// table or view) and TZQBIndexes (a table's indexes, at most 512).
//
// Index types: 0 plain ("INDEX"), 1 primary key, 2 foreign key, 3 unique
// (these three belong to their constraint), 4 text ("TEXT INDEX").
//
// Key size: a text index's TextWordLength x bytes per character + 3; any
// other the sum of its columns' Size + 1. Required page size: 4 x (key +
// 10) + 11, rounded up to a multiple of 8.
//
// Index column record: base record (ID, Hidden, ReadOnly), SourceColumnID,
// Collation (i32), DefaultCollation, Descending (u8); checksum form: base
// checksum form, the source column's name, Collation.
// Index record: base record, IndexType, the index columns (count, records),
// OwnerConstraintID for types 1 to 3; for type 4 TextWordLength,
// TextFilterTypeColumnID, then WordGeneratorName (2.03 or later) or
// WordGeneratorID. Checksum form: base checksum form, IndexType, the
// columns' checksum form, TextWordLength for type 4.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/catalog/zqbalterstate.h"
#include "engine/catalog/zqbcatalogcolumns.h"

class TZQBIndex;
class TZQBIndexes;
class TZQBWordList;

inline constexpr int32_t ZQBIndexPlain = 0;
inline constexpr int32_t ZQBIndexPrimaryKey = 1;
inline constexpr int32_t ZQBIndexForeignKey = 2;
inline constexpr int32_t ZQBIndexUnique = 3;
inline constexpr int32_t ZQBIndexText = 4;
inline constexpr int32_t ZQBMaxIndexCount = 512;

// Smallest index page that holds keys of KeySize bytes.
int32_t RequiredIndexPageSize(int32_t KeySize);

class TZQBIndexColumn : public TZQBCatalogObject {
 public:
  TZQBIndexColumn(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBCatalogObject(OwnerConfig, OwnerCatalog) {}

  int32_t SourceColumnID() const { return FSourceColumnID; }
  int32_t Collation() const { return FCollation; }
  bool DefaultCollation() const { return FDefaultCollation; }
  bool Descending() const { return FDescending; }
  void SetDescending(bool Value);
  // Only for character and CLOB source columns; clears DefaultCollation.
  void SetCollation(int32_t Value);
  // Takes the column's ID and, for character and CLOB columns, its
  // collation (ignoring case in a text index).
  void SetSourceColumn(TZQBColumn* Value);
  // Found by ID in the table's columns (401 when missing) and cached.
  virtual TZQBColumn* GetSourceColumn();
  void ResetCollation(TZQBColumn* ColumnToReset);
  TZQBIndex* Index() const;

  [[noreturn]] virtual void BlobColumnError() const;
  [[noreturn]] virtual void TextIndexColumnError() const;

  std::u16string GetName() const override;
  bool GetNameRequired() const override { return false; }
  std::u16string GetTypeName() const override { return u"index column"; }
  void ResetReferences() override;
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
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBIndexColumn)); }

 private:
  bool IsText() const;
  [[noreturn]] void IndexColumnError(const std::u16string& Message) const;

  TZQBColumn* FSourceColumn = nullptr;
  int32_t FSourceColumnID = 0;
  int32_t FCollation = 0;
  bool FDefaultCollation = false;
  bool FDescending = false;
};

class TZQBIndexColumns : public TZQBCatalogObjects {
 public:
  TZQBIndexColumns(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBCatalogObjects(OwnerConfig, OwnerCatalog) {}

  TZQBIndexColumn* GetIndexColumn(int32_t Index) const {
    return static_cast<TZQBIndexColumn*>(Object(Index));
  }
  // Adds an index column on Column.
  TZQBIndexColumn* AddColumn(TZQBColumn* Column, bool Descending = false);
  int32_t KeySize() const { return FKeySize; }
  void SetKeySize(int32_t Value);
  int32_t RequiredPageSize() const { return FRequiredPageSize; }
  void CalculateSizes();

  std::u16string GetTypeName() const override { return u"index column"; }
  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  void Load(TZQBMemoryStream& Stream) override;
  void Validate() override;
  TZQBConfigObject* CreateObject() override;
  bool IsDuplicate(TZQBConfigObject*, TZQBConfigObject*) override { return false; }
  void ObjectsChanged() override { CalculateSizes(); }
  std::u16string GetCreateSQLSeparator() const override { return u", "; }
  std::u16string GetTableName() const override { return u"IndexColumns"; }

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBIndexColumns)); }

 private:
  int32_t FKeySize = 0;
  int32_t FRequiredPageSize = 0;
};

class TZQBIndex : public TZQBCatalogObject {
 public:
  TZQBIndex(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog);
  ~TZQBIndex() override;

  int32_t IndexType() const { return FIndexType; }
  void SetIndexType(int32_t Value);
  bool UniqueKeys() const { return FUniqueKeys; }
  TZQBIndexColumns* IndexColumns() const { return FIndexColumns; }
  int32_t OwnerConstraintID() const { return FOwnerConstraintID; }
  void SetOwnerConstraintID(int32_t Value);
  int32_t TextWordLength() const { return FTextWordLength; }
  void SetTextWordLength(int32_t Value);
  int32_t TextFilterTypeColumnID() const { return FTextFilterTypeColumnID; }
  // nil when none; else found by ID in the table's columns (401 when missing).
  TZQBColumn* GetTextFilterTypeColumn();
  void SetTextFilterTypeColumn(TZQBColumn* Value);
  int32_t WordGeneratorID() const { return FWordGeneratorID; }
  void SetWordGeneratorID(int32_t Value);
  const std::u16string& WordGeneratorName() const { return FWordGeneratorName; }
  void SetWordGeneratorName(const std::u16string& Value);
  bool Altered() const { return FAltered; }
  void SetAltered(bool Value) { FAltered = Value; }
  TZQBAlterStates AlterState() const { return FAlterState; }
  void SetAlterState(TZQBAlterStates Value) { FAlterState = Value; }
  bool RequiresRebuild() const { return FRequiresRebuild; }
  void SetRequiresRebuild(bool Value) { FRequiresRebuild = Value; }
  // A hidden "__OrderBy", "__Distinct" or "__GroupBy" index of a result.
  bool ResultSetIndex() const;
  TZQBIndexes* Indexes() const;

  void ResetCollation(TZQBColumn* ColumnToReset);
  // The words of Text as this text index splits it (SearchWords: as a
  // search text, keeping "*" wildcards), in a list on the collation of the
  // index's first column; no text filter applies.
  std::unique_ptr<TZQBWordList> BuildWordList(const std::u16string& Text, bool SearchWords);
  TZQBAlterStates GetAlterState(TZQBIndex* OldIndex);
  // "INDEX"/"TEXT INDEX" name ON table (columns), with the attribute lines
  // when asked.
  std::u16string GetIndexDefinitionSQL(bool IncludeAttributes);
  std::u16string GetAlterAttributesSQL(TZQBIndex* Target);

  [[noreturn]] virtual void WordSizeBelowMinimumError() const;
  [[noreturn]] virtual void WordSizeAboveMaximumError() const;
  [[noreturn]] virtual void FilterTypeColumnError() const;

  int32_t GetConfigCharacterSet() const override;
  void SetHidden(bool Value) override;
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  std::u16string GetTypeName() const override { return u"index"; }
  void ResetReferences() override;
  void CollectDependency(TZQBConfigObject* ReferencedObject) override;
  void ReferenceIDChanged(TZQBConfigObject* ReferencedObject, int32_t NewID) override;
  void AddToSelection(TZQBSelectedConfigObjects* Selection) override;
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
  void CheckSystemObject() const override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly,
                              bool Restricted) override;
  std::u16string GetAlterSQL() override { return FAlterSQL; }
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBIndex)); }

 private:
  [[noreturn]] void IndexError(const std::u16string& Message) const;
  int64_t Version() const;
  std::u16string TableName() const;
  std::u16string WordGeneratorText() const;

  int32_t FIndexType = ZQBIndexPlain;
  bool FUniqueKeys = false;
  TZQBIndexColumns* FIndexColumns;
  int32_t FOwnerConstraintID = 0;
  int32_t FTextWordLength = 30;
  int32_t FTextFilterTypeColumnID = 0;
  TZQBColumn* FTextFilterTypeColumn = nullptr;
  int32_t FWordGeneratorID = 0;
  std::u16string FWordGeneratorName;
  bool FAltered = false;
  TZQBAlterStates FAlterState;
  bool FRequiresRebuild = false;
  std::u16string FAlterSQL;
};

class TZQBIndexes : public TZQBCatalogObjects {
 public:
  TZQBIndexes(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBCatalogObjects(OwnerConfig, OwnerCatalog) {}

  TZQBIndex* GetIndex(int32_t Index) const { return static_cast<TZQBIndex*>(Object(Index)); }
  // The owning table's or view's columns (the list's Parent); nil outside
  // a table or view.
  virtual TZQBColumns* GetColumns() const;
  // The index page size of the stored table that owns the list; 0 when the
  // list belongs to no stored table.
  virtual int32_t GetIndexPageSize() const;

  int32_t GetIndexNumberForType(int32_t IndexType) const;
  // The non-text index that serves a column reference or row value: the
  // smallest key that qualifies, the first of equal ones; -1 when none.
  int32_t GetIndexNumberForToken(const TZQBExprToken* Token) const;
  int32_t GetTextIndexNumberForToken(const TZQBExprToken* Token) const;

  std::u16string GetTypeName() const override { return u"index"; }
  TZQBConfigObject* CreateObject() override;
  int32_t GetMaxCount() const override { return ZQBMaxIndexCount; }
  std::u16string GetTableName() const override { return u"Indexes"; }

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBIndexes)); }

};
