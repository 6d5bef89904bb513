// Query result rows: the five generation plans, HAVING and select-column
// references after grouping, and the set operations (zqbquerymgr.h, section
// "result rows and set operations").
#include "engine/local/execution/zqbquerymgr.h"

bool TZQBQueryManager::GenerateResultRows(bool) {
  ZQBRaiseNotBuilt("TZQBQueryManager::GenerateResultRows");
}
bool TZQBQueryManager::NextSourceRow(TZQBCursorValue*, bool, TZQBSourceRowCounters&, bool&) {
  ZQBRaiseNotBuilt("TZQBQueryManager::NextSourceRow");
}
bool TZQBQueryManager::CheckPostJoinConditions() {
  ZQBRaiseNotBuilt("TZQBQueryManager::CheckPostJoinConditions");
}
void TZQBQueryManager::FillResultRow() { ZQBRaiseNotBuilt("TZQBQueryManager::FillResultRow"); }
void TZQBQueryManager::FillGroupColumns() {
  ZQBRaiseNotBuilt("TZQBQueryManager::FillGroupColumns");
}
void TZQBQueryManager::AccumulateResultColumns(bool) {
  ZQBRaiseNotBuilt("TZQBQueryManager::AccumulateResultColumns");
}
void TZQBQueryManager::FinishResultRows() {
  ZQBRaiseNotBuilt("TZQBQueryManager::FinishResultRows");
}
void TZQBQueryManager::ComputeSelectColumnRefs() {
  ZQBRaiseNotBuilt("TZQBQueryManager::ComputeSelectColumnRefs");
}
bool TZQBQueryManager::IsNewResultRow(bool) {
  ZQBRaiseNotBuilt("TZQBQueryManager::IsNewResultRow");
}
void TZQBQueryManager::MergeResult(TZQBTokenOperator, TZQBQueryManager*) {
  ZQBRaiseNotBuilt("TZQBQueryManager::MergeResult");
}
void TZQBQueryManager::CopyResultRowValues(TZQBRowValues*, bool) {
  ZQBRaiseNotBuilt("TZQBQueryManager::CopyResultRowValues");
}
void TZQBQueryManager::CreateResultRows() {
  ZQBRaiseNotBuilt("TZQBQueryManager::CreateResultRows");
}
void TZQBQueryManager::FreeResultRows() {}
void TZQBQueryManager::CreateResultKey() {
  ZQBRaiseNotBuilt("TZQBQueryManager::CreateResultKey");
}
void TZQBQueryManager::FreeResultKey() {}
void TZQBQueryManager::UseGroupByIndex() {
  ZQBRaiseNotBuilt("TZQBQueryManager::UseGroupByIndex");
}
void TZQBQueryManager::UseOrderByIndex() {
  ZQBRaiseNotBuilt("TZQBQueryManager::UseOrderByIndex");
}
void TZQBQueryManager::UseDistinctIndex() {
  ZQBRaiseNotBuilt("TZQBQueryManager::UseDistinctIndex");
}
