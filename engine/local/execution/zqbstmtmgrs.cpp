#include "engine/local/execution/zqbstmtmgrs.h"

#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/zqblocaldb.h"
#include "engine/local/zqbtablemgr.h"
#include "engine/values/zqbparams.h"

// ---- TZQBDatabaseStatement ----------------------------------------------------------------

TZQBDatabaseStatement::TZQBDatabaseStatement(TZQBCatalog* CatalogToUse,
                                             TZQBUser* EffectiveUserToUse)
    : TZQBCatalogStatement(nullptr) {
  SetCatalog(CatalogToUse);
  SetEffectiveUser(EffectiveUserToUse);
}

TZQBDatabaseStatement::~TZQBDatabaseStatement() { Clear(); }

TZQBTokenPtr TZQBDatabaseStatement::Parse() { ZQBRaiseNotBuilt("TZQBDatabaseStatement::Parse"); }

void TZQBDatabaseStatement::ExpressionChanged() { SetCompiled(false); }

// ---- TZQBLocalStatementManager ------------------------------------------------------------

TZQBLocalStatementManager::TZQBLocalStatementManager(TZQBLocalDatabaseManager* DatabaseManagerToUse)
    : FDatabaseManager(DatabaseManagerToUse) {}

TZQBLocalStatementManager::~TZQBLocalStatementManager() = default;

void TZQBLocalStatementManager::Prepare(const std::u16string&) {
  ZQBRaiseNotBuilt("TZQBLocalStatementManager::Prepare");
}
TZQBCursor* TZQBLocalStatementManager::Execute() {
  ZQBRaiseNotBuilt("TZQBLocalStatementManager::Execute");
}
void TZQBLocalStatementManager::ResetStatement() {}
TZQBParamValuesOwner TZQBLocalStatementManager::CreateParamValues() {
  return TZQBParamValuesOwner(new TZQBReferencedParamValues(FDatabaseManager->CharacterSet()),
                              [](TZQBParamValues* Values) { delete Values; });
}
bool TZQBLocalStatementManager::GetLiveResult() { return false; }
std::u16string TZQBLocalStatementManager::GetExecutionPlan() { return {}; }
int32_t TZQBLocalStatementManager::GetAffectedRowCount() { return 0; }
uint32_t TZQBLocalStatementManager::GetElapsedTime() { return FElapsedTime; }
bool TZQBLocalStatementManager::GetStmtResult() { return FStmtResult; }
void TZQBLocalStatementManager::CollectParams(TZQBExprToken*) {
  ZQBRaiseNotBuilt("TZQBLocalStatementManager::CollectParams");
}
void TZQBLocalStatementManager::InitializeStatementValues(TZQBExprToken*) {}
void TZQBLocalStatementManager::ResetStatementValues(TZQBExprToken*) {}
void TZQBLocalStatementManager::ResetParameterDependents(TZQBExprToken*) {}

// ---- TZQBLocalProcedureManager ------------------------------------------------------------

TZQBLocalProcedureManager::TZQBLocalProcedureManager(TZQBLocalDatabaseManager* DatabaseManagerToUse)
    : FDatabaseManager(DatabaseManagerToUse) {}

TZQBLocalProcedureManager::~TZQBLocalProcedureManager() = default;

void TZQBLocalProcedureManager::Prepare(const std::u16string&) {
  ZQBRaiseNotBuilt("TZQBLocalProcedureManager::Prepare");
}
TZQBCursor* TZQBLocalProcedureManager::Execute() {
  ZQBRaiseNotBuilt("TZQBLocalProcedureManager::Execute");
}
TZQBValue* TZQBLocalProcedureManager::GetResultValue() { return nullptr; }
void TZQBLocalProcedureManager::SaveParamValues(TZQBExprToken*) {
  ZQBRaiseNotBuilt("TZQBLocalProcedureManager::SaveParamValues");
}
void TZQBLocalProcedureManager::RestoreParamValues(TZQBExprToken*) {
  ZQBRaiseNotBuilt("TZQBLocalProcedureManager::RestoreParamValues");
}
void TZQBLocalProcedureManager::RefreshParamValues() {}
void TZQBLocalProcedureManager::CloseRoutine() {}
TZQBParamValuesOwner TZQBLocalProcedureManager::CreateParamValues() {
  return TZQBParamValuesOwner(new TZQBReferencedParamValues(FDatabaseManager->CharacterSet()),
                              [](TZQBParamValues* Values) { delete Values; });
}
TZQBCatalog* TZQBLocalProcedureManager::Catalog() const { return FDatabaseManager->Catalog(); }
void TZQBLocalProcedureManager::CollectParams() {}
