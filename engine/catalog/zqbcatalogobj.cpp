/*
 * Ties catalogue objects and compiled SQL text to their catalogue. An expression takes the parser,
 * validater and builder from the catalogue's configuration and initializes the parser and
 * validater with itself before each use. While the text is compiled, the binding hooks pass table,
 * column and parameter lookups on to the catalogue; table lookups are kept in FTableLookups only
 * while FValidating is set. Statements and routines replace the parse step, and statements also
 * bind the OldRow and NewRow references of a trigger. With no catalogue to use, parsing returns
 * null and building returns an empty string.
 */
#include "engine/catalog/zqbcatalogobj.h"

#include "engine/catalog/zqbconfig.h"
#include "engine/foundation/zqbsqlscan.h"
#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbbuilder.h"
#include "engine/sql/zqbparser.h"
#include "engine/sql/zqbvalidate.h"

// ---- Shared answers ----------------------------------------------------------------------

bool zqbcatalogbase::GetModified(const TZQBCatalog* Catalog) {
  return Catalog != nullptr && Catalog->Modified();
}

// The catalogue is marked only for an object that has a parent and is neither a system object nor
// temporary, so building a detached object or changing a temporary one leaves the catalogue's own
// state alone.
void zqbcatalogbase::SetModified(TZQBConfigObject* Object, TZQBCatalog* Catalog, bool Value) {
  if (Catalog != nullptr && Object->Parent() != nullptr && !Object->SystemObject() &&
      !Object->Temporary() && !Object->TemporaryForSession())
    Catalog->SetModified(Value);
}

// Only an ID of 0 is replaced, so an object that already has one keeps it. Without a catalogue the
// ID stays 0 and can be assigned later.
void TZQBCatalogObject::AssignID() {
  if (FCatalog != nullptr && ID() == 0) SetID(FCatalog->GetNextID());
}

void TZQBPrivilegedCatalogObject::AssignID() {
  if (FCatalog != nullptr && ID() == 0) SetID(FCatalog->GetNextID());
}

// A list without a catalogue answers from its own FCatalogVersion; once a catalogue is set, that
// field is ignored.
int64_t TZQBCatalogObjects::CatalogVersion() const {
  return FCatalog != nullptr ? FCatalog->Version() : FCatalogVersion;
}

int32_t TZQBCatalogObjects::CatalogCharacterSet() const {
  return FCatalog != nullptr ? FCatalog->ConfigCharacterSet() : FCatalogCharacterSet;
}

// ---- Catalogue expression ----------------------------------------------------------------

TZQBCatalogExpr::~TZQBCatalogExpr() {
  try {
    // Done here because virtual calls stop reaching this class's overrides once its destructor has
    // finished.
    Clear();
  } catch (...) {
    // A handler that fails while a tree is freed must not end the process.
  }
}

void TZQBCatalogExpr::SetCatalog(TZQBCatalog* Value) {
  FCatalog = Value;
  // Only the first catalogue that is not null is remembered as the original; later calls change
  // FCatalog alone.
  if (FOriginalCatalog == nullptr) FOriginalCatalog = Value;
}

// Null when there is no catalogue or it has no configuration. Callers must test for this and then
// give up quietly.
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
  // Must come before ParserToUse, which reads FCatalog.
  RestoreCatalog();
  TZQBExprParser* parser = ParserToUse();
  if (parser == nullptr) return nullptr;
  parser->Initialize(this);
  return parser->ParseExpr(TZQBParseOptions{poAllowSchemaQualifier, poAllowTableQualifier});
}

// Validates the token tree in place. On success nothing is unlocked here; that is left to
// Unlock(). On failure the validater is unlocked before the exception goes on.
void TZQBCatalogExpr::ValidateTokens() {
  RestoreCatalog();
  TZQBExprValidater* validater = ValidaterToUse();
  if (validater == nullptr) return;
  validater->Initialize(this);
  validater->SetRequiredDataType(0);
  validater->SetRequiredSubType(0);
  // The tables found are kept for this validation only.
  FTableLookups.Clear();
  FValidating = true;
  try {
    validater->Validate();
  } catch (...) {
    // The flag and the lookups are reset before the validater is touched again, so they are not
    // left behind even if Initialize or Unlock throws.
    FValidating = false;
    FTableLookups.Clear();
    // Points the validater at this expression again, so that Unlock works on this tree.
    validater->Initialize(this);
    validater->Unlock();
    throw;
  }
  FValidating = false;
  FTableLookups.Clear();
}

void TZQBCatalogExpr::Unlock() {
  RestoreCatalog();
  TZQBExprValidater* validater = ValidaterToUse();
  if (validater == nullptr) return;
  validater->Initialize(this);
  validater->Unlock();
}

// Renders Token, or the whole tree when Token is null, as text on one line. All the builder
// options are set on each call because the builder belongs to the configuration and may still hold
// another caller's settings.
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
  // Copied out before ClearExpr empties the builder.
  std::u16string result = builder->ExpressionLiteral();
  builder->ClearExpr();
  return result;
}

void TZQBCatalogExpr::ExpressionChanged() {
  TZQBCompiledExpr::ExpressionChanged();
  if (FParent != nullptr) FParent->SetModified(true);
}

// Rewrites the text in the builder's own form. The second Compile is needed because the tree still
// comes from the old text. An empty result, as when there is no builder, or an unchanged one
// leaves the expression as it is.
void TZQBCatalogExpr::Normalize() {
  Compile();
  const std::u16string built = Build(nullptr, false, false, false);
  if (built.empty() || built == Expression()) return;
  SetExpression(built);
  Compile();
}

// ---- Binding hooks -----------------------------------------------------------------------

void TZQBCatalogExpr::ResolveThroughCatalog(TZQBExprToken* Token, TZQBTokenType Kind, bool Flag) {
  if (FCatalog == nullptr) return;
  // The default schema and table name only serve a row column and a column
  // not bound to a FROM item; the other references are bound without them.
  const bool defaults =
      Kind == ttROWCOLUMNREF ||
      (Kind == ttCOLUMNREF && (Token->TokenType != ttCOLUMNREF || Token->SourceToken == nullptr));
  // For example, a ttCOLUMNREF token with a SourceToken gets two empty strings, while the same
  // token without one gets both defaults. Outside ValidateTokens the lookup list is passed as
  // null, since nothing would clear it afterwards.
  FCatalog->ResolveReference(Token, Kind, Flag, FEffectiveUser, GetParentTable(),
                             defaults ? GetDefaultSchemaName(Token) : std::u16string(),
                             defaults ? GetDefaultTableName(Token) : std::u16string(),
                             FValidating ? &FTableLookups : nullptr);
}

// Takes ownership of WildcardToken, so the caller must not use it afterwards. Position is the
// star's index in the select list on entry, and the catalogue receives it by reference once the
// star is gone. Without a catalogue the star is removed and nothing replaces it.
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

// Begins a catalogue read on another database that the token names. The expression's own database
// is skipped and DatabaseOpen stays false, so CloseTokenDatabase does nothing for it.
void TZQBCatalogExpr::OpenTokenDatabase(TZQBExprToken* Token) {
  if (Token == nullptr || Token->DatabaseName.empty() || Token->DatabaseOpen ||
      FCatalog == nullptr || FCatalog->Config() == nullptr)
    return;
  TZQBConfig* config = FCatalog->Config();
  auto* database = static_cast<TZQBDatabaseContainer*>(
      config->Databases()->FindByName(Token->DatabaseName, FEffectiveUser, true));
  if (database == FCatalog->Database()) return;
  config->DoBeginReadCatalog(database);
  // Set only after the read has begun; if DoBeginReadCatalog throws, there is no read to end.
  Token->DatabaseOpen = true;
}

void TZQBCatalogExpr::CloseTokenDatabase(TZQBExprToken* Token) {
  if (Token == nullptr || !Token->DatabaseOpen) return;
  // Cleared before the read is ended, so a repeated call, or one after a failure, cannot end the
  // same read twice.
  Token->DatabaseOpen = false;
  TZQBConfig* config = FCatalog != nullptr ? FCatalog->Config() : nullptr;
  if (config == nullptr) return;
  // Found without the user's view: what was begun is ended whatever the
  // user may see now.
  auto* database =
      static_cast<TZQBDatabaseContainer*>(config->Databases()->FindByName(Token->DatabaseName, false));
  if (database != nullptr) config->DoEndReadCatalog(database);
}

TZQBTokenPtr TZQBCatalogExpr::GetFunctionParam(const std::u16string& FunctionName, int32_t Index) {
  return FCatalog != nullptr ? FCatalog->GetFunctionParam(FunctionName, Index) : nullptr;
}

TZQBTokenPtr TZQBCatalogExpr::GetRoutineParam(const std::u16string& RoutineName, int32_t Index) {
  return FCatalog != nullptr ? FCatalog->GetRoutineParam(RoutineName, Index) : nullptr;
}

// A lookup that fails with an EZQBException counts as "no such column"; other exceptions pass
// through.
bool TZQBCatalogExpr::TableHasColumn(TZQBExprToken* TableToken, TZQBExprToken* ColumnToken) {
  if (ColumnToken == nullptr || ColumnToken->TokenType != ttCOLUMNREF || FCatalog == nullptr)
    return false;
  try {
    return FCatalog->TableHasColumn(TableToken, ColumnToken,
                                    FValidating ? &FTableLookups : nullptr);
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
  // Dropped before the catalogue releases the derived table, so that no lookup outlives it.
  FTableLookups.Clear();
  AtToken(Token, [&] { FCatalog->ReleaseToken(Token); });
}

bool TZQBCatalogExpr::IsTextIndexedColumn(TZQBExprToken* Token) {
  bool result = false;
  if (FCatalog != nullptr) AtToken(Token, [&] { result = FCatalog->IsTextIndexedColumn(Token); });
  return result;
}

// ---- Statements and routines -------------------------------------------------------------------

namespace {
// Kind of the CREATE and ALTER TRIGGER statements.
constexpr int32_t kTriggerStatement = 13;
constexpr int32_t kActionInsert = 1;
constexpr int32_t kActionDelete = 3;
constexpr int64_t kVersion204 = 20400;
}  // namespace

TZQBTokenPtr TZQBCatalogStatement::Parse() {
  RestoreCatalog();
  TZQBExprParser* parser = ParserToUse();
  if (parser == nullptr) return nullptr;
  parser->Initialize(this);
  return parser->ParseStatement(
      TZQBParseOptions{poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier});
}

// Returns the root only for CREATE or ALTER TRIGGER, otherwise null, so other statements fall back
// to the ordinary binding.
TZQBExprToken* TZQBCatalogStatement::TriggerStatement() const {
  TZQBExprToken* root = Tokens();
  if (root == nullptr || root->TokenType != ttDYNSTATEMENT || root->TokenID != kTriggerStatement ||
      (root->TokenOperator != toCREATE && root->TokenOperator != toALTER))
    return nullptr;
  return root;
}

// In a trigger statement, columns without a table default to the table named by the third
// argument, which may be absent.
std::u16string TZQBCatalogStatement::GetDefaultTableName(TZQBExprToken* Token) {
  TZQBExprToken* trigger = TriggerStatement();
  if (trigger != nullptr && trigger->NumArguments() > 2 && trigger->Argument(2) != nullptr)
    return trigger->Argument(2)->Name;
  return TZQBCatalogExpr::GetDefaultTableName(Token);
}

// Binds OldRow or NewRow, in any letter case, to slot 0 or 1 of the trigger's row list. In an
// insert trigger OldRow leaves row at -1, as NewRow does in a delete trigger; the token then keeps
// its ttROWCOLUMNREF type but gets no source. NewRow in an insert trigger still uses slot 1, so
// the list needs both slots even when one row does not apply.
void TZQBCatalogStatement::ResolveRowColumn(TZQBExprToken* Token) {
  TZQBExprToken* trigger = TriggerStatement();
  if (trigger == nullptr) return;
  Token->TokenType = ttROWCOLUMNREF;
  TZQBExprToken* definition = trigger->NumArguments() > 0 ? trigger->Argument(0) : nullptr;
  TZQBExprToken* rows =
      definition != nullptr && definition->NumArguments() > 1 ? definition->Argument(1) : nullptr;
  if (rows == nullptr) return;
  const int32_t action = definition->TokenID;
  int32_t row = -1;
  if (EqualsIgnoreCase(Token->SourceName, u"OldRow") && action != kActionInsert) row = 0;
  if (EqualsIgnoreCase(Token->SourceName, u"NewRow") && action != kActionDelete) row = 1;
  if (row < 0 || row >= rows->NumArguments()) return;
  // The validater tells the old row (0) from the new one (1) by TokenID.
  Token->TokenID = row;
  Token->SourceToken = rows->Argument(row);
  if (Token->SourceToken == nullptr) return;
  // The row's column of the trigger's table gives the type.
  AtToken(Token, [&] { ResolveThroughCatalog(Token, ttROWCOLUMNREF, false); });
}

TZQBTokenPtr TZQBCatalogRoutine::Parse() {
  RestoreCatalog();
  TZQBExprParser* parser = ParserToUse();
  if (parser == nullptr) return nullptr;
  parser->Initialize(this);
  TZQBParseOptions options{poCheckEndRoutine};
  // A routine of version 20399 is parsed with poConvertDynamic, one of 20400 is not.
  if (GetRoutineVersion() < kVersion204) options = options + poConvertDynamic;
  // Functions leave before poAllowCursorReturn is added, so only procedures get that option.
  if (IsFunctionBody()) return parser->ParseFunctionRoutine(options);
  options = options + poAllowCursorReturn;
  return parser->ParseProcedureRoutine(options);
}

// Replaces the second token of the text, which must therefore start with one keyword followed by
// the name. With NewName Bar, "FUNCTION Foo(x)" becomes FUNCTION "Bar" (x).
void TZQBCatalogRoutine::Rename(const std::u16string& NewName) {
  const std::u16string& text = Expression();
  int32_t position = 1;
  const std::u16string keyword = GetNextSQLToken(text, position);
  GetNextSQLToken(text, position);  // the old name
  // The new name is always written quoted, so that any identifier reads
  // back as one name.
  std::u16string result = keyword + u" " + QuoteString(NewName, u'"') + u" ";
  // position counts from 1 and substr from 0: if it is 13 after the name, copying starts at index
  // 12. The test covers a text that ends with the name, where a start beyond the end would make
  // substr throw.
  if (position >= 1 && size_t(position - 1) < text.size()) result += text.substr(size_t(position - 1));
  SetExpression(result);
}

// Unlike a catalogue routine, a job takes no parameters and may switch databases, and it goes
// through ParseJobRoutine. The version test for poConvertDynamic is the same.
TZQBTokenPtr TZQBConfigRoutine::Parse() {
  RestoreCatalog();
  TZQBExprParser* parser = ParserToUse();
  if (parser == nullptr) return nullptr;
  parser->Initialize(this);
  TZQBParseOptions options{poNoParameters, poAllowDatabaseUse, poAllowSchemaQualifier,
                           poAllowTableQualifier, poCheckEndRoutine};
  if (GetRoutineVersion() < kVersion204) options = options + poConvertDynamic;
  return parser->ParseJobRoutine(options);
}
