// Tables of a database catalogue. TZQBPrivilegedSchemaObject is the base of
// every privileged object of a schema (tables, views, routines): it adds the
// user version of the VERSION clause. TZQBVirtualTable is what stored tables
// and views share: columns, indexes, triggers, the lock slot and the working
// flags of maintenance, batch operations and cached updates. TZQBBaseTable is
// a stored table: user and temporary tables, maintenance copies, system
// information tables and result tables. It adds the structure checksum, the
// block and buffer sizes, constraints, publishing and the working fields of
// ALTER TABLE. The table collections live in their own unit; the checksum
// form, the alter state and the ALTER text are in zqbcatalogtablealter.cpp.
//
// Every table and view has the hidden INTEGER column "__RowID" first; a
// stored table without a primary key has the hidden constraint and index
// "__PrimaryKey" on it. Neither is ever rendered.
//
// Record form (after the privileged object's record: base record, Attributes
// from 2.04, owner and privileges). Save writes the current form; Load reads
// under the gates of the catalogue version (ten-thousandths):
//
//   #   field                 type      read when
//   9   UserVersion           i64       2.04 or later
//   10  Columns               collection
//   11  Indexes               collection
//   12  Triggers              collection  above 1.02
//   13  LockSlot              i32
//   --- (views continue here with their own fields)
//   14  CheckSum              u32
//   15  UserVersion (old)     i64       below 2.04 (never written)
//   16  Encrypted             u8
//   17  RowsetRowSize         i32
//   18  IndexPageSize         i32
//   19  BlobBlockSize         i32
//   20  PublishBlockSize      i32       2.00 or later
//   21  Constraints           collection
//   22  Triggers (old)        collection  below 1.03 (never written)
//   23  MaxRow/Index/BlobBufferSize  i32 x 3  above 1.04
//   24  MaxPublishBufferSize  i32       2.00 or later
//   25  PublishCompression    i32       2.00 or later
//   26  Published             u8        2.00 or later
//   27  PublishedOn           i64       2.00 or later
//   28  PublishID             string    2.00 or later
//   29  PublishType           i32       2.04 or later
//
// Checksum form (Save with CRCOnly): Name, Hidden, UserVersion, the non-system
// columns' and indexes' checksum forms (count first), Encrypted,
// RowsetRowSize, IndexPageSize, BlobBlockSize, PublishBlockSize,
// PublishCompression, Published. The checksum is the memory stream's CRC-32
// of that form (register starting at 0xFFFFFFFF, no final inversion).
//
// Lock space in the database lock file (S = LockSlot, slots from 1):
//
//   lock type               offset                    range  index
//   ltShared, ltExclusive   12289 + (S - 1) x 4096    4096   S + 2
//   ltTransaction           16789504 + S              1      S + 4098
//   ltRead, ltWrite         16793601 + (S - 1) x 4096 4096   S + 8194
//   ltNone                  0                         0      -1
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/catalog/zqbalterstate.h"
#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogconstraints.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogobj.h"
#include "engine/catalog/zqbcatalogtriggers.h"
#include "engine/foundation/zqbstrlist.h"

class TZQBBaseTable;
class TZQBBaseTableDifference;
class TZQBBaseTableObjects;
class TZQBReferencedTables;
class TZQBSchema;

// 1.00, the user version of a new schema object.
inline constexpr int64_t ZQBDefaultUserVersion = 10000;

// Lock-file places of tables and views (see the table above).
inline constexpr int32_t ZQBTableSharedLockOffset = 12289;
inline constexpr int32_t ZQBTableTransactionLockOffset = 16789504;
inline constexpr int32_t ZQBTableReadWriteLockOffset = 16793601;
inline constexpr int32_t ZQBTableLockRange = 4096;

// Smallest buffer sizes of a stored table.
inline constexpr int32_t ZQBMinRowBufferSize = 4096;
inline constexpr int32_t ZQBMinIndexBufferSize = 8192;
inline constexpr int32_t ZQBMinBlobBufferSize = 4096;
inline constexpr int32_t ZQBMinPublishBufferSize = 4096;

// Fills a system information table's rows.
using TZQBLoadTableMethod = std::function<void()>;
// Makes an instance of the collection kind whose BuildTable defines a system
// information table's columns and indexes.
using TZQBConfigObjectsClass = std::function<std::unique_ptr<TZQBConfigObjects>()>;

class TZQBPrivilegedSchemaObject : public TZQBPrivilegedCatalogObject {
 public:
  TZQBPrivilegedSchemaObject(TZQBConfig* OwnerConfig, TZQBUser* OwnerUser,
                             TZQBCatalog* OwnerCatalog);
  TZQBPrivilegedSchemaObject(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog);

  // The schema whose collection holds the object (the parent's parent); nil
  // outside a schema.
  TZQBSchema* GetSchema() const;
  // The parent's parent as an object (what GetSchema answers, untyped).
  TZQBConfigObject* SchemaObject() const;
  int64_t UserVersion() const { return FUserVersion; }
  void SetUserVersion(int64_t Value);

  bool GetUseAttributes() const override { return true; }
  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TZQBMemoryStream& Stream, bool CRCOnly) override;
  void Load(TZQBMemoryStream& Stream) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBPrivilegedSchemaObject)); }
  // Writes or reads UserVersion alone (a stored table writes it after the
  // privileges; older catalogues keep it after the checksum).
  void SaveUserVersion(TZQBMemoryStream& Stream);
  void LoadUserVersion(TZQBMemoryStream& Stream);

 private:
  int64_t FUserVersion = ZQBDefaultUserVersion;
};

class TZQBVirtualTable : public TZQBPrivilegedSchemaObject {
 public:
  TZQBVirtualTable(TZQBConfig* OwnerConfig, TZQBUser* OwnerUser, TZQBCatalog* OwnerCatalog);
  TZQBVirtualTable(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog);
  ~TZQBVirtualTable() override;

  TZQBColumns* Columns() const { return FColumns; }
  TZQBIndexes* Indexes() const { return FIndexes; }
  TZQBTriggers* Triggers() const { return FTriggers; }
  int32_t LockSlot() const { return FLockSlot; }
  void SetLockSlot(int32_t Value);
  bool Maintenance() const { return FMaintenance; }
  void SetMaintenance(bool Value) { FMaintenance = Value; }
  bool TemporaryMaintenance() const { return FTemporaryMaintenance; }
  void SetTemporaryMaintenance(bool Value) { FTemporaryMaintenance = Value; }
  bool Maintaining() const { return FMaintaining; }
  void SetMaintaining(bool Value) { FMaintaining = Value; }
  bool BatchOperation() const { return FBatchOperation; }
  void SetBatchOperation(bool Value) { FBatchOperation = Value; }
  bool LoadingCache() const { return FLoadingCache; }
  void SetLoadingCache(bool Value) { FLoadingCache = Value; }
  bool Cached() const { return FCached; }
  void SetCached(bool Value) { FCached = Value; }
  // Whether the object is a TZQBView (set by its constructors): the name
  // binding of every column reference tests it instead of a dynamic cast.
  bool IsView() const { return FIsView; }

  // Adds the hidden "__RowID" INTEGER column; called on a new table or view
  // before any other column, so that it is column 0.
  void CreateSystemColumns();

  // 87: raises when the object may not carry a user index; nothing here.
  virtual void CheckIndexable() {}

  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  bool GetNameValidation() const override { return !FMaintenance; }
  std::u16string GetTypeName() const override { return u"table or view"; }
  void BuildDependencies() override;
  void AlterDependents(const std::u16string& NewName) override;
  void CollectDependency(TZQBConfigObject* ReferencedObject) override;
  void ReferenceIDChanged(TZQBConfigObject* ReferencedObject, int32_t NewID) override;
  void ReferenceRenamed(TZQBConfigObject* ReferencedObject, const std::u16string& NewName) override;
  void ReferenceDropped(TZQBConfigObject* ReferencedObject) override;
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
  bool DependencyExists(TZQBConfigObject* SourceObject, bool OrderedOnly) override;
  int32_t GetLockSpaceOffset(TZQBLockType LockType) const override;
  int32_t GetLockSpaceRange(TZQBLockType LockType) const override;
  int32_t GetLockIndex(TZQBLockType LockType) const override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBVirtualTable)); }
  // The owners of dependency questions (the maintenance copy while
  // Maintaining, for a stored table).
  virtual TZQBVirtualTable* DependencyTarget() { return this; }
  // The record parts of a virtual table (items 10 to 13), without the
  // privileged record and the user version.
  void SaveParts(TZQBMemoryStream& Stream, bool CRCOnly);
  void LoadParts(TZQBMemoryStream& Stream, bool TriggersHere);

 private:
  void MakeParts();

  TZQBColumns* FColumns = nullptr;    // owned
  TZQBIndexes* FIndexes = nullptr;    // owned
  TZQBTriggers* FTriggers = nullptr;  // owned
  int32_t FLockSlot = 0;
  bool FMaintenance = false;
  bool FTemporaryMaintenance = false;
  bool FMaintaining = false;
  bool FBatchOperation = false;
  bool FLoadingCache = false;
  bool FCached = false;

 protected:
  bool FIsView = false;
};

class TZQBBaseTable : public TZQBVirtualTable {
 public:
  TZQBBaseTable(TZQBConfig* OwnerConfig, TZQBUser* OwnerUser, TZQBCatalog* OwnerCatalog);
  TZQBBaseTable(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog);
  ~TZQBBaseTable() override;

  // ---- Stored fields -------------------------------------------------------------
  uint32_t CheckSum() const { return FCheckSum; }
  bool Encrypted() const { return FEncrypted; }
  int32_t RowsetRowSize() const { return FRowsetRowSize; }
  int32_t IndexPageSize() const { return FIndexPageSize; }
  int32_t BlobBlockSize() const { return FBlobBlockSize; }
  int32_t PublishBlockSize() const { return FPublishBlockSize; }
  TZQBConstraints* Constraints() const { return FConstraints; }
  int32_t MaxRowBufferSize() const { return FMaxRowBufferSize; }
  int32_t MaxIndexBufferSize() const { return FMaxIndexBufferSize; }
  int32_t MaxBlobBufferSize() const { return FMaxBlobBufferSize; }
  int32_t MaxPublishBufferSize() const { return FMaxPublishBufferSize; }
  int32_t PublishCompression() const { return FPublishCompression; }
  bool IsPublished() const { return FPublished; }
  int64_t PublishedOn() const { return FPublishedOn; }
  const std::u16string& PublishID() const { return FPublishID; }
  int32_t PublishType() const { return FPublishType; }

  // Setters: each acts only when the value differs from the stored one (the
  // comparison is made before rounding) and then marks the table modified.
  void SetEncrypted(bool Value);
  void SetRowsetRowSize(int32_t Value);         // rounded up to a multiple of 8
  void SetIndexPageSize(int32_t Value);         // rounded up to a multiple of 8
  void SetBlobBlockSize(int32_t Value);         // rounded up to a multiple of 8
  void SetPublishBlockSize(int32_t Value);      // rounded up to a multiple of 8
  void SetMaxRowBufferSize(int32_t Value);      // at least 4096
  void SetMaxIndexBufferSize(int32_t Value);    // at least 8192
  void SetMaxBlobBufferSize(int32_t Value);     // at least 4096
  void SetMaxPublishBufferSize(int32_t Value);  // at least 4096
  void SetPublishCompression(int32_t Value);    // checked by Validate
  void SetPublishType(int32_t Value);
  // True: PublishedOn := now (local), PublishID := a new GUID text; False:
  // 0 and ''.
  void SetIsPublished(bool Value);
  // A new PublishID when published; PublishedOn stays.
  void ResetPublishID();

  // ---- Working fields ------------------------------------------------------------
  bool ProcessingConstraintTables() const { return FProcessingConstraintTables; }
  // Created on first use; lists the tables linked by foreign keys, owning none.
  TZQBReferencedTables* GetConstraintTables();
  bool GetHasConstraintTables() const;
  bool IsTargetOfForeignKey() const { return FIsTargetOfForeignKey; }
  bool DefaultsEnabled() const { return FDefaultsEnabled; }
  void SetDefaultsEnabled(bool Value) { FDefaultsEnabled = Value; }
  bool GeneratedEnabled() const { return FGeneratedEnabled; }
  void SetGeneratedEnabled(bool Value) { FGeneratedEnabled = Value; }
  const TZQBLoadTableMethod& TableLoadMethod() const { return FTableLoadMethod; }
  void SetTableLoadMethod(TZQBLoadTableMethod Value) { FTableLoadMethod = std::move(Value); }
  const TZQBConfigObjectsClass& TableLoadClass() const { return FTableLoadClass; }
  void SetTableLoadClass(TZQBConfigObjectsClass Value) { FTableLoadClass = std::move(Value); }
  bool TableLoaded() const { return FTableLoaded; }
  void SetTableLoaded(bool Value) { FTableLoaded = Value; }
  bool AlwaysLoadTable() const { return FAlwaysLoadTable; }
  void SetAlwaysLoadTable(bool Value) { FAlwaysLoadTable = Value; }
  bool NonCatalogTableLoad() const { return FNonCatalogTableLoad; }
  void SetNonCatalogTableLoad(bool Value) { FNonCatalogTableLoad = Value; }
  const std::u16string& TableLoadUserName() const { return FTableLoadUserName; }
  void SetTableLoadUserName(const std::u16string& Value) { FTableLoadUserName = Value; }
  int64_t BatchOffset() const { return FBatchOffset; }
  void SetBatchOffset(int64_t Value) { FBatchOffset = Value; }
  int64_t BatchSize() const { return FBatchSize; }
  void SetBatchSize(int64_t Value) { FBatchSize = Value; }
  int64_t BatchPos() const { return FBatchPos; }
  void SetBatchPos(int64_t Value) { FBatchPos = Value; }
  int64_t BatchTimeStamp() const { return FBatchTimeStamp; }
  void SetBatchTimeStamp(int64_t Value) { FBatchTimeStamp = Value; }
  bool DelayedConstraintCheck() const { return FDelayedConstraintCheck; }
  void SetDelayedConstraintCheck(bool Value) { FDelayedConstraintCheck = Value; }
  bool AlteringConstraint() const { return FAlteringConstraint; }
  void SetAlteringConstraint(bool Value) { FAlteringConstraint = Value; }
  TZQBAlterStates AlterState() const { return FAlterState; }
  void SetAlterState(TZQBAlterStates Value) { FAlterState = Value; }
  bool AlterBackupFiles() const { return FAlterBackupFiles; }
  void SetAlterBackupFiles(bool Value) { FAlterBackupFiles = Value; }
  bool LoadingUpdates() const { return FLoadingUpdates; }
  void SetLoadingUpdates(bool Value) { FLoadingUpdates = Value; }
  TZQBStringsList* UpdatePublishIDs() const { return FUpdatePublishIDs.get(); }
  bool ResultSet() const { return FResultSet; }
  void SetResultSet(bool Value) { FResultSet = Value; }
  // A result table of one row whose files live in process memory.
  bool ResultInMemory() const { return FResultInMemory; }
  void SetResultInMemory(bool Value) { FResultInMemory = Value; }
  // A working flag of the table manager: no warning when the table is made.
  bool SuppressCreateWarning() const { return FSuppressCreateWarning; }
  void SetSuppressCreateWarning(bool Value) { FSuppressCreateWarning = Value; }
  // Created on first use (zqbcatalogtablealter.cpp).
  TZQBBaseTableObjects* GetTableObjects();
  TZQBBaseTableDifference* GetTableDifference();
  const std::u16string& AlterSQL() const { return FAlterSQL; }

  // ---- Operations ----------------------------------------------------------------
  // CreateSystemConstraint(False) when no constraint is a primary key.
  void CheckForPrimaryKeyConstraint();
  // Adds the hidden primary key "__PrimaryKey" on column 0 and, unless
  // Altering, its hidden index (the constraint's enforcing index).
  void CreateSystemConstraint(bool Altering);
  // Removes the first hidden "__PrimaryKey" constraint (and, unless
  // Altering, its index); False when there is none.
  bool RemoveSystemConstraint(bool Altering);
  // The first primary-key or unique constraint whose columns match the
  // target columns by ID and data type, in order; NoCandidateKeyError when
  // none does.
  TZQBConstraint* GetConstraintForColumns(TZQBTargetTableColumns* TargetColumns);
  // The table's ID where references were made before it had one.
  void SetConstraintTableIDs();
  void SetSourceConstraintTableIDs(TZQBBaseTable* SourceTable);
  void SetupConstraintTables();
  void ResetConstraintTables();
  void RemoveSourceConstraints();
  // Whether a foreign key of this table leads, through any chain, to
  // TableToCheck. Foreign keys to the table itself are passed over, so the
  // answer is a strict order between tables.
  bool DependsUponTable(TZQBBaseTable* TableToCheck);
  void DecompileDependentViews();
  // IndexPageSize raised to the index's required page size, rounded up to a
  // multiple of the default page size; not marked modified.
  void AdjustIndexPageSize(TZQBIndex* Index);
  // The collation of Column to the key-index columns over it.
  void ResetKeyIndexCollations(TZQBColumn* Column);

  // Checksum, alter state and ALTER text (zqbcatalogtablealter.cpp).
  // CheckSum := GetCRC32 of the checksum form; marks modified.
  void SetCheckSum();
  void AssignCheckSum(uint32_t NewCheckSum);
  // Called on the new definition with the current one.
  TZQBAlterStates GetAlterState(TZQBBaseTable* OldTable);
  // The property clauses of TargetTable that differ, each after CR LF.
  std::u16string GetAlterPropertiesSQL(TZQBBaseTable* TargetTable);

  // 88, 89: error 100; never return.
  [[noreturn]] virtual void NoCandidateKeyError(TZQBTargetTableColumns* TargetColumns) const;
  [[noreturn]] virtual void InvalidPublishCompressionError() const;

  // ---- Overrides -----------------------------------------------------------------
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  std::u16string GetTypeName() const override;
  void ResetReferences() override;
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
  bool DependencyExists(TZQBConfigObject* SourceObject, bool OrderedOnly) override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly,
                              bool Restricted) override;
  std::u16string GetPostCreateSQL() override;
  std::u16string GetAlterSQL() override { return FAlterSQL; }
  std::u16string GetPreDropSQL() override;
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
  void DoDynamicCreation() override;
  void GrantAllPrivileges(TZQBUser* EffectiveUser, TZQBAuthorization* GrantTo) override;
  void GrantRestrictedPrivileges(TZQBUser* EffectiveUser, TZQBAuthorization* GrantTo) override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBBaseTable)); }
  TZQBVirtualTable* DependencyTarget() override;

 private:
  void InitStoredFields();
  // The checksum form (CRCOnly Save).
  void SaveCheckSumForm(TZQBMemoryStream& Stream);
  [[noreturn]] void TableError(const std::u16string& Message) const;
  // The maintenance copy of this table while Maintaining, else nil.
  TZQBBaseTable* MaintenanceCopy() const;

  uint32_t FCheckSum = 0;
  bool FEncrypted = false;
  int32_t FRowsetRowSize = 0;
  int32_t FIndexPageSize = 0;
  int32_t FBlobBlockSize = 0;
  int32_t FPublishBlockSize = 0;
  TZQBConstraints* FConstraints = nullptr;  // owned
  bool FProcessingConstraintTables = false;
  TZQBReferencedTables* FConstraintTables = nullptr;  // owned list, owning none
  bool FIsTargetOfForeignKey = false;
  int32_t FMaxRowBufferSize = 32768;
  int32_t FMaxIndexBufferSize = 65536;
  int32_t FMaxBlobBufferSize = 32768;
  int32_t FMaxPublishBufferSize = 32768;
  int32_t FPublishCompression = 0;
  bool FPublished = false;
  int64_t FPublishedOn = 0;
  std::u16string FPublishID;
  int32_t FPublishType = 0;
  bool FDefaultsEnabled = true;
  bool FGeneratedEnabled = true;
  TZQBLoadTableMethod FTableLoadMethod;
  TZQBConfigObjectsClass FTableLoadClass;
  bool FTableLoaded = false;
  bool FAlwaysLoadTable = false;
  bool FNonCatalogTableLoad = false;
  std::u16string FTableLoadUserName;
  int64_t FBatchOffset = 0;
  int64_t FBatchSize = 0;
  int64_t FBatchPos = 0;
  int64_t FBatchTimeStamp = 0;
  bool FDelayedConstraintCheck = false;
  bool FAlteringConstraint = false;
  TZQBAlterStates FAlterState;
  bool FAlterBackupFiles = true;
  bool FLoadingUpdates = false;
  std::unique_ptr<TZQBStringsList> FUpdatePublishIDs;
  bool FResultSet = false;
  bool FResultInMemory = false;
  bool FSuppressCreateWarning = false;
  TZQBBaseTableObjects* FTableObjects = nullptr;        // owned, created on first use
  TZQBBaseTableDifference* FTableDifference = nullptr;  // owned, created on first use
  std::u16string FAlterSQL;
};

// The parts of one table (columns, constraints, indexes, triggers) as a
// selection, for comparing two tables.
class TZQBBaseTableObjects : public TZQBSelectedConfigObjects {
 public:
  TZQBBaseTableObjects(TZQBConfig* OwnerConfig, TZQBBaseTable* OwnerTable)
      : TZQBSelectedConfigObjects(OwnerConfig), FTable(OwnerTable) {}
  TZQBBaseTable* Table() const { return FTable; }
  void SelectObjects() override;
  TZQBConfigObject* CreateObjectLike(TZQBConfigObject* SourceObject) override;

 private:
  TZQBBaseTable* FTable;
};

class TZQBBaseTableDifference : public TZQBConfigObjectsDifference {
 public:
  using TZQBConfigObjectsDifference::TZQBConfigObjectsDifference;
};
