// Catalogue-side object bases and the catalogue expression.
//
// TZQBCatalogObject and TZQBPrivilegedCatalogObject are configuration
// objects that also know their catalogue (TZQBCatalog): they take their IDs
// from it, answer its version and mark it modified; their collections
// (TZQBCatalogObjects, TZQBPrivilegedCatalogObjects) do the same. A
// collection without a catalogue (the columns of a cursor or a result set)
// carries its own version and character set.
//
// TZQBCatalogExpr is the compiled piece of SQL a catalogue object stores. It
// parses its text with the configuration's parser, validates it with its
// validater (binding every name through the catalogue with the rights of
// EffectiveUser) and renders it with its builder, so that what is stored is
// the builder's normalised text of the compiled tree. Binding failures leave
// as error 700 at the offending token, with the lookup's message inside.
#pragma once

#include <cstdint>
#include <string>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcollections.h"
#include "engine/catalog/zqbprivileges.h"
#include "engine/foundation/zqberror.h"
#include "engine/sql/zqbexpr.h"

class TZQBExprParser;
class TZQBExprValidater;
class TZQBExprBuilder;

// Answers shared by the four bases: the catalogue's version, its Modified
// flag (set only for members with a parent that are neither system nor
// temporary objects).
namespace zqbcatalogbase {
bool GetModified(const TZQBCatalog* Catalog);
void SetModified(TZQBConfigObject* Object, TZQBCatalog* Catalog, bool Value);
// Whether a collection of Catalog reads its records into a probe member: the
// catalogue is a scratch copy checking a body, and the collection lies below
// its schemas (the schemas themselves load in full, so the check still sees
// them).
inline bool ProbesLoad(const TZQBConfigObject* Collection, const TZQBCatalog* Catalog) {
  return Catalog != nullptr && Catalog->CheckingBody() && Collection->Parent() != Catalog;
}
}  // namespace zqbcatalogbase

class TZQBCatalogObject : public TZQBConfigObject {
 public:
  TZQBCatalogObject(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBConfigObject(OwnerConfig), FCatalog(OwnerCatalog) {}

  TZQBCatalog* Catalog() const { return FCatalog; }

  int64_t GetConfigVersion() const override { return FCatalog ? FCatalog->Version() : 0; }
  bool GetModified() const override { return zqbcatalogbase::GetModified(FCatalog); }
  void SetModified(bool Value) override { zqbcatalogbase::SetModified(this, FCatalog, Value); }
  void AssignID() override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBCatalogObject)); }
  void SetCatalogField(TZQBCatalog* Value) { FCatalog = Value; }

 private:
  TZQBCatalog* FCatalog;
};

class TZQBCatalogObjects : public TZQBConfigObjects {
 public:
  TZQBCatalogObjects(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog, bool DefaultOwns = true)
      : TZQBConfigObjects(OwnerConfig, DefaultOwns), FCatalog(OwnerCatalog) {}

  TZQBCatalog* Catalog() const { return FCatalog; }
  // The catalogue's version and the configuration's character set when a
  // catalogue is set, else the stored fields.
  int64_t CatalogVersion() const;
  void SetCatalogVersion(int64_t Value) { FCatalogVersion = Value; }
  int32_t CatalogCharacterSet() const;
  void SetCatalogCharacterSet(int32_t Value) { FCatalogCharacterSet = Value; }

  int32_t GetConfigCharacterSet() const override { return CatalogCharacterSet(); }
  bool GetModified() const override { return zqbcatalogbase::GetModified(FCatalog); }
  void SetModified(bool Value) override { zqbcatalogbase::SetModified(this, FCatalog, Value); }

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBCatalogObjects)); }
  bool ProbesLoad() const override {
    return TZQBConfigObjects::ProbesLoad() || zqbcatalogbase::ProbesLoad(this, FCatalog);
  }

 private:
  TZQBCatalog* FCatalog;
  int64_t FCatalogVersion = 0;
  int32_t FCatalogCharacterSet = 0;
};

class TZQBPrivilegedCatalogObject : public TZQBPrivilegedConfigObject {
 public:
  TZQBPrivilegedCatalogObject(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
      : TZQBPrivilegedConfigObject(OwnerConfig), FCatalog(OwnerCatalog) {}
  TZQBPrivilegedCatalogObject(TZQBConfig* OwnerConfig, TZQBUser* OwnerUser,
                              TZQBCatalog* OwnerCatalog)
      : TZQBPrivilegedConfigObject(OwnerConfig, OwnerUser), FCatalog(OwnerCatalog) {}

  TZQBCatalog* Catalog() const { return FCatalog; }

  int64_t GetConfigVersion() const override { return FCatalog ? FCatalog->Version() : 0; }
  bool GetModified() const override { return zqbcatalogbase::GetModified(FCatalog); }
  void SetModified(bool Value) override { zqbcatalogbase::SetModified(this, FCatalog, Value); }
  void AssignID() override;

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBPrivilegedCatalogObject)); }

 private:
  TZQBCatalog* FCatalog;
};

class TZQBPrivilegedCatalogObjects : public TZQBPrivilegedConfigObjects {
 public:
  TZQBPrivilegedCatalogObjects(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog,
                               bool DefaultOwns = true)
      : TZQBPrivilegedConfigObjects(OwnerConfig, DefaultOwns), FCatalog(OwnerCatalog) {}

  TZQBCatalog* Catalog() const { return FCatalog; }

  bool GetModified() const override { return zqbcatalogbase::GetModified(FCatalog); }
  void SetModified(bool Value) override { zqbcatalogbase::SetModified(this, FCatalog, Value); }

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBPrivilegedCatalogObjects)); }
  bool ProbesLoad() const override {
    return TZQBPrivilegedConfigObjects::ProbesLoad() || zqbcatalogbase::ProbesLoad(this, FCatalog);
  }

 private:
  TZQBCatalog* FCatalog;
};

// The stored SQL of a catalogue object.
class TZQBCatalogExpr : public TZQBCompiledExpr {
 public:
  // ParentObject owns the expression; it then sets Catalog.
  explicit TZQBCatalogExpr(TZQBConfigObject* ParentObject) : FParent(ParentObject) {}
  // Frees the tree through ReleaseToken (derived tables hand back their views).
  ~TZQBCatalogExpr() override;

  TZQBCatalog* Catalog() const { return FCatalog; }
  // The first catalogue set also becomes the OriginalCatalog.
  void SetCatalog(TZQBCatalog* Value);
  TZQBCatalog* OriginalCatalog() const { return FOriginalCatalog; }
  void RestoreCatalog() { FCatalog = FOriginalCatalog; }
  TZQBConfigObject* Parent() const { return FParent; }
  TZQBUser* EffectiveUser() const { return FEffectiveUser; }
  void SetEffectiveUser(TZQBUser* Value) { FEffectiveUser = Value; }

  // The table or view whose SQL part the expression is; nil here.
  virtual TZQBConfigObject* GetParentTable() { return nullptr; }

  std::u16string GetTypeName() const override { return u"expression"; }
  TZQBTokenPtr Parse() override;
  void ValidateTokens() override;
  void Unlock() override;
  // The builder's text of Token (the whole tree when nil), without line
  // breaks; empty when there is no builder.
  std::u16string Build(TZQBExprToken* Token, bool Plan, bool PlanCosts,
                       bool ShowParameterValues) override;
  void ExpressionChanged() override;
  // Compiles the expression and stores the builder's text of its tree, so
  // that what is stored is the normalised text; compiled afterwards.
  void Normalize();

  void ExpandSelectColumns(TZQBExprToken* QueryToken, TZQBExprToken* TableToken,
                           TZQBExprToken* WildcardToken, int32_t& Position) override;
  void ExpandTableColumns(TZQBExprToken* TableToken, TZQBExprToken* ListToken) override;
  // A token that names another database begins reading that database's
  // catalogue (the configuration's OnBeginReadCatalog) and is marked
  // DatabaseOpen; 401 when the effective user knows no database of that
  // name. The read ends through CloseTokenDatabase, which acts on a marked
  // token only.
  void OpenTokenDatabase(TZQBExprToken* Token) override;
  void CloseTokenDatabase(TZQBExprToken* Token) override;
  TZQBTokenPtr GetFunctionParam(const std::u16string& FunctionName, int32_t Index) override;
  TZQBTokenPtr GetRoutineParam(const std::u16string& RoutineName, int32_t Index) override;
  bool TableHasColumn(TZQBExprToken* TableToken, TZQBExprToken* ColumnToken) override;
  void ResolveColumnReference(TZQBExprToken* Token, TZQBTokenType Kind, bool Flag) override;
  void ReleaseToken(TZQBExprToken* Token) override;
  bool IsTextIndexedColumn(TZQBExprToken* Token) override;

 protected:
  // The parser, validater and builder: the configuration's of the catalogue.
  virtual TZQBExprParser* ParserToUse();
  virtual TZQBExprValidater* ValidaterToUse();
  virtual TZQBExprBuilder* BuilderToUse();
  // Catalogue binding of Token with this expression's defaults.
  void ResolveThroughCatalog(TZQBExprToken* Token, TZQBTokenType Kind, bool Flag);
  // Runs Action; an error other than 700 is raised again as 700 at Token.
  template <typename TAction>
  void AtToken(TZQBExprToken* Token, TAction Action);

 private:
  TZQBCatalog* FCatalog = nullptr;
  // The tables found while ValidateTokens runs (FValidating), by their tokens.
  TZQBTableLookups FTableLookups;
  bool FValidating = false;
  TZQBCatalog* FOriginalCatalog = nullptr;
  TZQBConfigObject* FParent;
  TZQBUser* FEffectiveUser = nullptr;
};

// A stored statement (a prepared statement, a trigger definition).
class TZQBCatalogStatement : public TZQBCatalogExpr {
 public:
  using TZQBCatalogExpr::TZQBCatalogExpr;

  std::u16string GetTypeName() const override { return u"statement"; }
  TZQBTokenPtr Parse() override;
  // In CREATE and ALTER TRIGGER: the trigger's table.
  std::u16string GetDefaultTableName(TZQBExprToken* Token) override;
  // In CREATE and ALTER TRIGGER: OldRow and NewRow as the trigger's action
  // allows them; an unqualified or refused reference stays without source.
  void ResolveRowColumn(TZQBExprToken* Token) override;

 private:
  // The CREATE or ALTER TRIGGER root, or nil.
  TZQBExprToken* TriggerStatement() const;
};

// The body of a procedure, function, job or script.
class TZQBCatalogRoutine : public TZQBCatalogStatement {
 public:
  using TZQBCatalogStatement::TZQBCatalogStatement;

  std::u16string GetTypeName() const override { return u"routine"; }
  TZQBTokenPtr Parse() override;
  // Writes NewName over the routine's name in the text's header (quoted,
  // inner quotes doubled); the tree is dropped and the owner marked.
  virtual void Rename(const std::u16string& NewName);

 protected:
  // Answered by the owners: a function body has no cursor return, and a
  // body written before 2.04 has its dynamic parameters converted.
  virtual bool IsFunctionBody() const { return false; }
  virtual int64_t GetRoutineVersion() const { return ZQBCurrentConfigVersion; }
};

// A body of the configuration (job, script): parsed as a job.
class TZQBConfigRoutine : public TZQBCatalogRoutine {
 public:
  using TZQBCatalogRoutine::TZQBCatalogRoutine;
  TZQBTokenPtr Parse() override;
};

class TZQBScriptRoutine : public TZQBConfigRoutine {
 public:
  using TZQBConfigRoutine::TZQBConfigRoutine;
  std::u16string GetTypeName() const override { return u"script"; }
};

template <typename TAction>
void TZQBCatalogExpr::AtToken(TZQBExprToken* Token, TAction Action) {
  try {
    Action();
  } catch (const EZQBException& E) {
    if (E.ErrorCode() == ZQB_EXPRESSION_ERROR) throw;
    ExpressionError(E.ErrorMsg(), Token->Line, Token->Col);
    throw;
  }
}
