// The database catalogue's root, TZQBCatalog: the object every catalogue
// member reaches through its Catalog field. It keeps the catalogue's version,
// its own Modified flag and the last ID handed out, and it is the place where
// the names in stored SQL are bound (the catalogue expression's hooks call
// the operations below). This unit holds the root's identity and ID source;
// the binding operations answer nothing here and are given their schemas,
// tables and views by the catalogue's storage unit, which derives from it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/catalog/zqblockable.h"
#include "engine/sql/zqbtoken.h"

class TZQBColumns;
class TZQBIndex;
class TZQBUser;
class TZQBView;
class TZQBVirtualTable;

class TZQBCatalog : public TZQBLockableConfigObject {
 public:
  // ID 1, LastID 2.
  explicit TZQBCatalog(TZQBConfig* OwnerConfig = nullptr);

  int32_t LastID() const { return FLastID; }
  void SetLastID(int32_t Value) { FLastID = Value; }
  int64_t Version() const { return FVersion; }
  // Stores Value and marks the catalogue modified when it differs.
  void SetVersion(int64_t Value);

  // The next object ID; marks the catalogue modified. After 2147483647 the
  // numbers start again at 1 and then skip every ID still held (IDInUse);
  // 405 when no ID is free.
  int32_t GetNextID();

  int64_t GetConfigVersion() const override { return FVersion; }
  bool GetModified() const override { return FModified; }
  void SetModified(bool Value) override { FModified = Value; }
  bool GetNameRequired() const override { return false; }
  std::u16string GetTypeName() const override { return u"catalog"; }

  // ---- Name binding for stored SQL --------------------------------------------
  // Token bound as a reference of Kind (ttCOLUMNREF, ttROWCOLUMNREF,
  // ttTABLEREF, ttFUNCREF, ttPROCREF, ttCOLLATIONREF) with the rights of
  // EffectiveUser; ParentTable (the table or view whose SQL is compiled) and
  // the default schema and table names stand in for missing qualifiers.
  // Failures raise the collections' not-found and privilege errors.
  virtual void ResolveReference(TZQBExprToken* Token, TZQBTokenType Kind, bool IncludeTemporary,
                                TZQBUser* EffectiveUser, TZQBConfigObject* ParentTable,
                                const std::u16string& DefaultSchemaName,
                                const std::u16string& DefaultTableName);
  // Whether the table or view of TableToken has the column of ColumnToken;
  // never raises.
  virtual bool TableHasColumn(TZQBExprToken* TableToken, TZQBExprToken* ColumnToken);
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
  // Nil here: this root holds no routines.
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
  // or view (temporary ones included, no user; not found raises); nil here.
  virtual TZQBColumns* FindTableColumns(TZQBExprToken* TableToken, TZQBConfigObject*& Table);
  // Whether an object of the catalogue holds ID; asked only after the IDs
  // have wrapped.
  virtual bool IDInUse(int32_t) const { return false; }

 private:
  int32_t FLastID = 2;
  bool FIDsWrapped = false;
  int64_t FVersion = 0;
  bool FModified = false;
};
