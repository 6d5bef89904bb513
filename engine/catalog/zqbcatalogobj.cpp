#include "engine/catalog/zqbcatalogobj.h"

#include "engine/catalog/zqbconfig.h"
#include "engine/sql/zqbbuilder.h"
#include "engine/sql/zqbparser.h"
#include "engine/sql/zqbvalidate.h"

// ---- Shared answers ----------------------------------------------------------------------

bool zqbcatalogbase::GetModified(const TZQBCatalog* Catalog) {
  return Catalog != nullptr && Catalog->Modified();
}

void zqbcatalogbase::SetModified(TZQBConfigObject* Object, TZQBCatalog* Catalog, bool Value) {
  if (Catalog != nullptr && Object->Parent() != nullptr && !Object->SystemObject() &&
      !Object->Temporary() && !Object->TemporaryForSession())
    Catalog->SetModified(Value);
}

void TZQBCatalogObject::AssignID() {
  if (FCatalog != nullptr && ID() == 0) SetID(FCatalog->GetNextID());
}

void TZQBPrivilegedCatalogObject::AssignID() {
  if (FCatalog != nullptr && ID() == 0) SetID(FCatalog->GetNextID());
}

int64_t TZQBCatalogObjects::CatalogVersion() const {
  return FCatalog != nullptr ? FCatalog->Version() : FCatalogVersion;
}

int32_t TZQBCatalogObjects::CatalogCharacterSet() const {
  return FCatalog != nullptr ? FCatalog->ConfigCharacterSet() : FCatalogCharacterSet;
}

// ---- Catalogue expression ----------------------------------------------------------------

TZQBCatalogExpr::~TZQBCatalogExpr() {
  try {
    Clear();
  } catch (...) {
    // A handler that fails while a tree is freed must not end the process.
  }
}

void TZQBCatalogExpr::SetCatalog(TZQBCatalog* Value) {
  FCatalog = Value;
  if (FOriginalCatalog == nullptr) FOriginalCatalog = Value;
}

TZQBExprParser* TZQBCatalogExpr::ParserToUse() {
  return FCatalog != nullptr && FCatalog->Config() != nullptr ? FCatalog->Config()->Parser()
                                                                : nullptr;
}

TZQBExprValidater* TZQBCatalogExpr::ValidaterToUse() {
  return FCatalog != nullptr && FCatalog->Config() != nullptr ? FCatalog->Config()->Validater()
                                                                : nullptr;
}

TZQBExprBuilder* TZQBCatalogExpr::BuilderToUse() {
  return FCatalog != nullptr && FCatalog->Config() != nullptr ? FCatalog->Config()->Builder()
                                                                : nullptr;
}

TZQBTokenPtr TZQBCatalogExpr::Parse() {
  RestoreCatalog();
  TZQBExprParser* parser = ParserToUse();
  if (parser == nullptr) return nullptr;
  parser->Initialize(this);
  return parser->ParseExpr(TZQBParseOptions{poAllowSchemaQualifier, poAllowTableQualifier});
}

void TZQBCatalogExpr::ValidateTokens() {
  RestoreCatalog();
  TZQBExprValidater* validater = ValidaterToUse();
  if (validater == nullptr) return;
  validater->Initialize(this);
  validater->SetRequiredDataType(0);
  validater->SetRequiredSubType(0);
  try {
    validater->Validate();
  } catch (...) {
    validater->Initialize(this);
    validater->Unlock();
    throw;
  }
}

void TZQBCatalogExpr::Unlock() {
  RestoreCatalog();
  TZQBExprValidater* validater = ValidaterToUse();
  if (validater == nullptr) return;
  validater->Initialize(this);
  validater->Unlock();
}

std::u16string TZQBCatalogExpr::Build(TZQBExprToken* Token, bool Plan, bool PlanCosts,
                                      bool ShowParameterValues) {
  TZQBExprBuilder* builder = BuilderToUse();
  if (builder == nullptr) return {};
  builder->SetIndentationLevel(-1);
  builder->SetIncludeLineBreaks(false);
  builder->SetIncludePlan(Plan);
  builder->SetIncludePlanCosts(PlanCosts);
  builder->SetIncludeParameterValues(ShowParameterValues);
  const TZQBExprToken* root = Token != nullptr ? Token : Tokens();
  builder->ClearExpr();
  if (root != nullptr && root->TokenType == ttDYNSTATEMENT)
    builder->BuildStatement(root);
  else
    builder->BuildExpr(root);
  std::u16string result = builder->ExpressionLiteral();
  builder->ClearExpr();
  return result;
}

void TZQBCatalogExpr::ExpressionChanged() {
  TZQBCompiledExpr::ExpressionChanged();
  if (FParent != nullptr) FParent->SetModified(true);
}

// ---- Binding hooks -----------------------------------------------------------------------

void TZQBCatalogExpr::ResolveThroughCatalog(TZQBExprToken* Token, TZQBTokenType Kind, bool Flag) {
  if (FCatalog == nullptr) return;
  FCatalog->ResolveReference(Token, Kind, Flag, FEffectiveUser, GetParentTable(),
                             GetDefaultSchemaName(Token), GetDefaultTableName(Token));
}

void TZQBCatalogExpr::ExpandSelectColumns(TZQBExprToken* QueryToken, TZQBExprToken* TableToken,
                                          TZQBExprToken* WildcardToken, int32_t& Position) {
  // The star leaves the select list and is freed whatever happens.
  if (WildcardToken->UpperToken != nullptr) WildcardToken->UpperToken->DeleteArgument(Position);
  TZQBTokenPtr wildcard(WildcardToken);
  if (FCatalog != nullptr)
    FCatalog->ExpandSelectColumns(QueryToken, TableToken, wildcard.get(), Position);
}

void TZQBCatalogExpr::ExpandTableColumns(TZQBExprToken* TableToken, TZQBExprToken* ListToken) {
  if (FCatalog != nullptr) FCatalog->ExpandTableColumns(TableToken, ListToken);
}

TZQBTokenPtr TZQBCatalogExpr::GetFunctionParam(const std::u16string& FunctionName, int32_t Index) {
  return FCatalog != nullptr ? FCatalog->GetFunctionParam(FunctionName, Index) : nullptr;
}

TZQBTokenPtr TZQBCatalogExpr::GetRoutineParam(const std::u16string& RoutineName, int32_t Index) {
  return FCatalog != nullptr ? FCatalog->GetRoutineParam(RoutineName, Index) : nullptr;
}

bool TZQBCatalogExpr::TableHasColumn(TZQBExprToken* TableToken, TZQBExprToken* ColumnToken) {
  if (ColumnToken == nullptr || ColumnToken->TokenType != ttCOLUMNREF || FCatalog == nullptr)
    return false;
  try {
    return FCatalog->TableHasColumn(TableToken, ColumnToken);
  } catch (const EZQBException&) {
    return false;
  }
}

void TZQBCatalogExpr::ResolveColumnReference(TZQBExprToken* Token, TZQBTokenType Kind, bool Flag) {
  AtToken(Token, [&] { ResolveThroughCatalog(Token, Kind, Flag); });
}

void TZQBCatalogExpr::ReleaseToken(TZQBExprToken* Token) {
  if (FCatalog == nullptr || Token->TokenType != ttTABLEREF || Token->TokenOperator != toDERIVED)
    return;
  AtToken(Token, [&] { FCatalog->ReleaseToken(Token); });
}

bool TZQBCatalogExpr::IsTextIndexedColumn(TZQBExprToken* Token) {
  bool result = false;
  if (FCatalog != nullptr) AtToken(Token, [&] { result = FCatalog->IsTextIndexedColumn(Token); });
  return result;
}
