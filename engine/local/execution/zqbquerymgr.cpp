// Query manager: result kinds, result tables and execution (zqbquerymgr.h,
// section "kinds, result tables, execution").
#include "engine/local/execution/zqbquerymgr.h"

#include "engine/catalog/zqbcatalogtables.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/zqbindexfile.h"
#include "engine/local/zqblocaldb.h"
#include "engine/local/zqbrowfile.h"

int32_t TZQBQueryResultTableManager::GetUpdateCounter() {
  if (FQueryManager == nullptr || FQueryManager->CreatingResult())
    return TZQBTableManager::GetUpdateCounter();
  return FQueryManager->GetSourceUpdateCounter();
}

bool TZQBQueryResultTableManager::CheckForChanges(bool ManualRefresh) {
  ZQBRaiseNotBuilt("TZQBQueryResultTableManager::CheckForChanges");
  (void)ManualRefresh;
}

TZQBQueryManager::TZQBQueryManager(TZQBLocalExprEvaluator* EvaluatorToUse,
                                   TZQBExprToken* TokensToUse)
    : TZQBExecutionManager(EvaluatorToUse, TokensToUse) {}

TZQBQueryManager::~TZQBQueryManager() = default;

void TZQBQueryManager::Prepare() { ZQBRaiseNotBuilt("TZQBQueryManager::Prepare"); }
bool TZQBQueryManager::HasParams() { ZQBRaiseNotBuilt("TZQBQueryManager::HasParams"); }
void TZQBQueryManager::EvaluateParams() { ZQBRaiseNotBuilt("TZQBQueryManager::EvaluateParams"); }
void TZQBQueryManager::ResetExecution() { FTokens = nullptr; }
void TZQBQueryManager::CreateResultTableIndexes(TZQBBaseTable*) {}
std::unique_ptr<TZQBCursor> TZQBQueryManager::CreateResultCursor(const std::u16string&, bool,
                                                                 bool) {
  ZQBRaiseNotBuilt("TZQBQueryManager::CreateResultCursor");
}
bool TZQBQueryManager::Execute(bool, const std::u16string&, bool, bool,
                               std::unique_ptr<TZQBCursor>&, bool&, bool) {
  ZQBRaiseNotBuilt("TZQBQueryManager::Execute");
}
TZQBCursorValue* TZQBQueryManager::GetSourceCursorValue(int32_t) { return nullptr; }
void TZQBQueryManager::AddResultCursorReference(TZQBLocalCursor*) {}
void TZQBQueryManager::RemoveResultCursorReference(TZQBLocalCursor*) {}
void TZQBQueryManager::CloseResultTable() {}
void TZQBQueryManager::CollectReferencedTables() {
  ZQBRaiseNotBuilt("TZQBQueryManager::CollectReferencedTables");
}
void TZQBQueryManager::CollectTokenTableManagers(TZQBExprToken*) {
  ZQBRaiseNotBuilt("TZQBQueryManager::CollectTokenTableManagers");
}
void TZQBQueryManager::AddReferencedTableManager(TZQBQueryManager*, TZQBQueryManager*,
                                                 TZQBTableManager*) {
  ZQBRaiseNotBuilt("TZQBQueryManager::AddReferencedTableManager");
}
void TZQBQueryManager::StoreUpdateCounter() {
  ZQBRaiseNotBuilt("TZQBQueryManager::StoreUpdateCounter");
}
int32_t TZQBQueryManager::GetSourceUpdateCounter() { return 0; }
bool TZQBQueryManager::CheckSourceChanges() {
  ZQBRaiseNotBuilt("TZQBQueryManager::CheckSourceChanges");
}
bool TZQBQueryManager::PrepareResult(bool) { ZQBRaiseNotBuilt("TZQBQueryManager::PrepareResult"); }
void TZQBQueryManager::EvaluateRange() { ZQBRaiseNotBuilt("TZQBQueryManager::EvaluateRange"); }
void TZQBQueryManager::ConfigureLiveCursorColumns(TZQBLocalCursor*) {
  ZQBRaiseNotBuilt("TZQBQueryManager::ConfigureLiveCursorColumns");
}
void TZQBQueryManager::CheckScalarQuery(TZQBCursor*) {
  ZQBRaiseNotBuilt("TZQBQueryManager::CheckScalarQuery");
}
void TZQBQueryManager::RaiseScalarQueryError(const std::u16string&) {
  ZQBRaiseNotBuilt("TZQBQueryManager::RaiseScalarQueryError");
}
void TZQBQueryManager::AssignIntoTargets(TZQBCursor*) {
  ZQBRaiseNotBuilt("TZQBQueryManager::AssignIntoTargets");
}
void TZQBQueryManager::FreeResultTable() {}
void TZQBQueryManager::FreeResultCursors() {}
