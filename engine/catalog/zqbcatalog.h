// The database catalogue's root, TZQBCatalog: the object every catalogue
// member reaches through its Catalog field. It keeps the catalogue's version,
// its own Modified flag and the last ID handed out, owns the schemas with the
// built-in Information (a system object, never stored) and Default schemas,
// answers the catalogue's places in the database lock file, hands out the
// lock slots of new tables, views and routines, finds tables, and is the
// place where the names in stored SQL are bound (the catalogue expression's
// hooks call the operations below).
//
// Catalogue body (Save; little-endian; the checksum form has the same items):
//   order  item      form
//   1      Version   Currency (i64 ten-thousandths): Save writes the current
//                    form and stamps 2.05; Load reads under the stored one
//   2      LastID    i32
//   3      Schemas   collection record (the Default schema and any others;
//                    the Information schema is a system object, never stored)
// Load refuses a version above 2.05 (100) before anything else is read, then
// reads the whole body into a scratch catalogue first: a damaged body (an
// impossible count, a record cut short, no Default schema) is refused with
// 100 and this catalogue stays as it was (a catalogue never loaded with
// nothing below its schemas reads it once, in place, and puts back its
// stored form on a failure). Stored members merge by ID into the live
// schemas, so a reloaded table is the same object.
//
// Lock space of the catalogue in the database lock file:
//   ltTransaction   offset 8192, range 1,    index 1
//   ltRead/ltWrite  offset 8193, range 4096, index 2
// (tables and views: zqbcatalogtables.h; the database entry: zqblockmgr.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/catalog/zqblockable.h"
#include "engine/sql/zqbtoken.h"

class TZQBBaseTable;
class TZQBColumn;
class TZQBColumns;
class TZQBIndex;
class TZQBSchema;
class TZQBSchemas;
class TZQBUser;
class TZQBView;
class TZQBVirtualTable;

// The session's handlers of the temporary views of derived tables.
using TZQBAddTemporaryViewEvent = std::function<void(TZQBView* ViewToAdd)>;
using TZQBRemoveTemporaryViewEvent = std::function<void(TZQBView*& ViewToRemove)>;

// Lock slots of tables, views and routines: 1 to 4096.
inline constexpr int32_t ZQBMaxLockSlots = 4096;

// The tables one validation of a statement found for its FROM and target
// table tokens, so that the columns of a table look it up (and check its
// visibility) once: kept by the statement's expression for one validation
// only, as the catalogue may change between statements. Only stored tables
// and views are kept (a derived table's view can go with its token).
class TZQBTableLookups {
 public:
  // The table found for Source (with its names as they were then) and User.
  TZQBVirtualTable* Find(const TZQBExprToken* Source, const TZQBUser* User) const {
    for (const TEntry& e : FFound)
      if (e.Source == Source && e.User == User && e.Name == Source->Name &&
          e.SchemaName == Source->SourceName)
        return e.Table;
    return nullptr;
  }
  // The table found for Source with any user's rights (the table a look-up
  // without rights finds: a user's look-up finds the same one or fails).
  TZQBVirtualTable* FindForAnyUser(const TZQBExprToken* Source) const {
    for (const TEntry& e : FFound)
      if (e.Source == Source && e.Name == Source->Name && e.SchemaName == Source->SourceName)
        return e.Table;
    return nullptr;
  }
  void Add(const TZQBExprToken* Source, const TZQBUser* User, TZQBVirtualTable* Table) {
    if (FFound.empty()) FFound.reserve(8);
    FFound.push_back({Source, User, Source->Name, Source->SourceName, Table});
  }
  // The column the last probe of an unqualified column (TableHasColumn)
  // found for Column in Table: the binding of that column to the same table
  // takes it from here (while its name is still the column's) instead of
  // searching the columns again.
  void NoteProbedColumn(const TZQBExprToken* Column, const TZQBVirtualTable* Table,
                        TZQBColumn* Found) {
    FProbe = {Column, Table, Found};
  }
  TZQBColumn* ProbedColumn(const TZQBExprToken* Column, const TZQBVirtualTable* Table) const;
  void Clear() {
    FFound.clear();
    FProbe = {};
  }

 private:
  struct TProbe {
    const TZQBExprToken* Column = nullptr;
    const TZQBVirtualTable* Table = nullptr;
    TZQBColumn* Found = nullptr;
  };
  TProbe FProbe;
  struct TEntry {
    const TZQBExprToken* Source;
    const TZQBUser* User;
    std::u16string Name;
    std::u16string SchemaName;
    TZQBVirtualTable* Table;
  };
  std::vector<TEntry> FFound;
};

class TZQBCatalog : public TZQBLockableConfigObject {
 public:
  // ID 1; the schemas with Information (ID 3) and Default (ID 4), LastID 4,
  // modified.
  explicit TZQBCatalog(TZQBConfig* OwnerConfig = nullptr);
  // Decompiles the schemas, then frees them.
  ~TZQBCatalog() override;

  TZQBSchemas* Schemas() const { return FSchemas; }
  TZQBSchema* InformationSchema() const { return FInformationSchema; }
  TZQBSchema* DefaultSchema() const { return FDefaultSchema; }
  // The database entry that owns the catalogue (its Parent).
  TZQBConfigObject* Database() const { return Parent(); }

  TZQBAddTemporaryViewEvent OnAddTemporaryView;
  TZQBRemoveTemporaryViewEvent OnRemoveTemporaryView;
  void DoAddTemporaryView(TZQBView* View);
  void DoRemoveTemporaryView(TZQBView*& View);

  // The lowest lock slot (1 to 4096) no table or view, respectively no
  // routine, of the Default schema holds; 0 when all are taken.
  int32_t GetNewVirtualTableLockSlot();
  int32_t GetNewRoutineLockSlot();

  // With IncludeTemporary the schema's temporary tables, then its temporary
  // views (no user, never raising); then its tables and views as
  // EffectiveUser sees them (nil, or the not-found and privilege errors when
  // RaiseException). FindTable answers stored and temporary tables only.
  TZQBVirtualTable* FindVirtualTable(TZQBSchema* Schema, const std::u16string& TableName,
                                     TZQBUser* EffectiveUser, bool RaiseException,
                                     bool IncludeTemporary);
  TZQBBaseTable* FindTable(TZQBSchema* Schema, const std::u16string& TableName,
                           TZQBUser* EffectiveUser, bool RaiseException, bool IncludeTemporary);

  int32_t LastID() const { return FLastID; }
  void SetLastID(int32_t Value) { FLastID = Value; }
  int64_t Version() const { return FVersion; }
  // True while this catalogue is the scratch copy of CheckBody.
  bool CheckingBody() const { return FCheckingBody; }
  // Stores Value and marks the catalogue modified when it differs.
  void SetVersion(int64_t Value);

  // The next object ID; marks the catalogue modified. After 2147483647 the
  // numbers start again at 1 and then skip every ID still held (IDInUse);
  // 405 when no ID is free.
  int32_t GetNextID();

  int64_t GetConfigVersion() const override { return FVersion; }
  bool GetModified() const override { return FModified; }
  void SetModified(bool Value) override { FModified = Value; }
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  bool GetNameRequired() const override { return false; }
  std::u16string GetTypeName() const override { return u"catalog"; }
  int32_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void Reset() override;
  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) override;
  // Writes the body; a full save (not CRCOnly) clears Modified.
  void Save(TZQBMemoryStream& Stream, bool CRCOnly) override;
  void Load(TZQBMemoryStream& Stream) override;
  void Validate() override;
  int32_t GetLockSpaceOffset(TZQBLockType LockType) const override;
  int32_t GetLockSpaceRange(TZQBLockType LockType) const override;
  int32_t GetLockIndex(TZQBLockType LockType) const override;

  // ---- Name binding for stored SQL --------------------------------------------
  // The Default schema for a token without SourceName, else the schema of
  // that name (nil or 401 as asked).
  TZQBSchema* GetTokenSchema(const TZQBExprToken* Token, bool RaiseException);
  // The table or view a column or row column reference names: its FROM
  // table's, else (qualified, or without ParentTable) DefaultTableName's or
  // the qualifier's in DefaultSchemaName's schema, else ParentTable.
  TZQBVirtualTable* GetReferencedTable(TZQBExprToken* Token, TZQBUser* EffectiveUser,
                                       TZQBConfigObject* ParentTable,
                                       const std::u16string& DefaultSchemaName,
                                       const std::u16string& DefaultTableName,
                                       bool IncludeTemporary, TZQBTableLookups* Lookups = nullptr);
  // Token bound as a reference of Kind (ttCOLUMNREF, ttROWCOLUMNREF,
  // ttTABLEREF, ttFUNCREF, ttPROCREF, ttCOLLATIONREF) with the rights of
  // EffectiveUser; ParentTable (the table or view whose SQL is compiled) and
  // the default schema and table names stand in for missing qualifiers.
  // Failures raise the collections' not-found and privilege errors.
  // Lookups (one validation's) keeps the tables found by their tokens.
  virtual void ResolveReference(TZQBExprToken* Token, TZQBTokenType Kind, bool IncludeTemporary,
                                TZQBUser* EffectiveUser, TZQBConfigObject* ParentTable,
                                const std::u16string& DefaultSchemaName,
                                const std::u16string& DefaultTableName,
                                TZQBTableLookups* Lookups = nullptr);
  // Whether the table or view of TableToken has the column of ColumnToken;
  // never raises. Lookups (one validation's) keeps the tables found by their
  // tokens.
  virtual bool TableHasColumn(TZQBExprToken* TableToken, TZQBExprToken* ColumnToken,
                              TZQBTableLookups* Lookups = nullptr);
  // A new token for parameter Index of a function (routines: then of a
  // procedure) of the default schema; nil when there is none.
  virtual TZQBTokenPtr GetFunctionParam(const std::u16string& FunctionName, int32_t Index);
  virtual TZQBTokenPtr GetRoutineParam(const std::u16string& RoutineName, int32_t Index);
  // Replace a star select column by the visible columns of the tables (the
  // star is already out of the select list; its owner frees it): one copy
  // of the star per column at Position, which advances, bound to its table
  // token. ExpandTableColumns appends a bound column reference per visible
  // column of the table to ListToken.
  virtual void ExpandSelectColumns(TZQBExprToken* QueryToken, TZQBExprToken* TableToken,
                                   TZQBExprToken* WildcardToken, int32_t& Position);
  virtual void ExpandTableColumns(TZQBExprToken* TableToken, TZQBExprToken* ListToken);
  // Hands a derived table's temporary view back when its tree is released.
  virtual void ReleaseToken(TZQBExprToken* Token);
  virtual bool IsTextIndexedColumn(TZQBExprToken* Token);
  // The default schema's user function or procedure of that name, for the
  // reference lists of stored routines; 401 when missing and RaiseException.
  virtual TZQBConfigObject* FindFunction(const std::u16string& Name, bool RaiseException);
  virtual TZQBConfigObject* FindProcedure(const std::u16string& Name, bool RaiseException);

  // ---- Result-table layouts (zqbcatalogresult.h) ------------------------------
  // What a validated query (its ttQUERY token) produces, and its result laid
  // out as a table.
  bool ReturnsLiveResult(TZQBExprToken* QueryToken, int32_t& LiveIndex);
  bool ReturnsNoTableResult(TZQBExprToken* QueryToken);
  bool ReturnsParamsResult(TZQBExprToken* QueryToken);
  bool ReturnsGroupedResult(TZQBExprToken* QueryToken);
  bool ReturnsOrderedResult(TZQBExprToken* QueryToken);
  bool ReturnsDistinctResult(TZQBExprToken* QueryToken);
  bool ReturnsMergedResult(TZQBExprToken* QueryToken);
  bool ReturnsMergedInputResult(TZQBExprToken* QueryToken);
  bool ReturnsSingleRowResult(TZQBExprToken* QueryToken);
  bool ReturnsFunctionResult(TZQBExprToken* QueryToken);
  bool ReturnsRangedResult(TZQBExprToken* QueryToken);
  void BuildResultTable(TZQBExprToken* QueryToken, TZQBVirtualTable* TableToUse,
                        bool IncludePrimaryKey, bool IncludeColumnOrigins);
  void BuildLiveResultTable(TZQBExprToken* QueryToken, TZQBVirtualTable* TableToUse);
  void BuildUpdatesTable(TZQBVirtualTable* TableToUse);
  void BuildResultIndex(TZQBColumns* ColumnsToUse, TZQBIndex* IndexToUse,
                        TZQBExprToken* TokensToUse, int32_t MaxColumns);
  void BuildDefaultResultIndex(TZQBExprToken* QueryToken, TZQBColumns* ColumnsToUse,
                               TZQBIndex* IndexToUse, TZQBExprToken* TokensToUse);
  TZQBVirtualTable* GetQueryBaseTable(TZQBExprToken* QueryToken, bool FollowViews);
  bool IndexMatchesColumns(TZQBExprToken* QueryToken, TZQBColumns* Columns, TZQBIndex* Index,
                           TZQBExprToken* ItemsToken);
  void SetViewOriginPositions(TZQBView* View, int32_t& Position);

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBCatalog)); }
  // The columns of the table or view a table token names, with that table
  // or view (temporary ones included, no user; not found raises); a view's
  // query is compiled first.
  virtual TZQBColumns* FindTableColumns(TZQBExprToken* TableToken, TZQBConfigObject*& Table);
  // The column a column of an updateable view stands for (its origins
  // followed to a stored table or a view that is not updateable).
  TZQBColumn* GetBaseColumn(TZQBColumn* Column);
  // Whether an object of the catalogue holds ID (the schemas, their tables,
  // views and routines, and the columns, indexes, constraints and triggers
  // of tables and views with their own parts); asked only after the IDs
  // have wrapped.
  virtual bool IDInUse(int32_t ID) const;

 private:
  // The catalogue that binds the names of a table, function or procedure
  // token: this one, or that of the database the token names (401 when the
  // configuration has none of that name, 100 when its catalogue is not read:
  // the statement begins reading it before it binds the name).
  TZQBCatalog* TokenCatalog(const TZQBExprToken* Token);
  // A derived table of Schema becomes a temporary view named uniquely.
  void AddDerivedTable(TZQBSchema* Schema, TZQBExprToken* Token, TZQBUser* EffectiveUser);
  void AddInformationSchema();
  void AddDefaultSchema();
  // Calls Visit with every object of the catalogue that holds an ID.
  void ForEachObject(const std::function<void(const TZQBConfigObject*)>& Visit) const;
  // Reads the body at the stream's position into a scratch catalogue: 100
  // for a damaged body, before this catalogue changes.
  void CheckBody(TZQBMemoryStream& Stream);
  // Version, LastID and the schemas from the stream, merged by ID.
  void LoadBody(TZQBMemoryStream& Stream);
  // Never loaded, and nothing below its two schemas: a body can be taken
  // in place, what it held put back from its stored form on a failure.
  bool HoldsNoMembers() const;
  // Read over the body at the stream's position, zero guard bytes behind
  // it; 100 when Read ended past the body.
  void ReadGuarded(TZQBMemoryStream& Stream, const std::function<void(TZQBMemoryStream&)>& Read);

  int32_t FLastID = 2;
  bool FIDsWrapped = false;
  int64_t FVersion = 0;
  bool FModified = false;
  // This is the scratch copy of CheckBody (memory only).
  bool FCheckingBody = false;
  // A body was taken (Load or Assign).
  bool FBodyLoaded = false;
  TZQBSchemas* FSchemas = nullptr;  // owned, Parent = this
  TZQBSchema* FInformationSchema = nullptr;
  TZQBSchema* FDefaultSchema = nullptr;
};
