// Query sources: source and join filters, join order and the plan text of
// queries (zqbquerymgr.h, section "sources, query filters, join order,
// plan").
#include "engine/local/execution/zqbquerymgr.h"

bool TZQBQueryManager::PrepareSourceCursors(bool) {
  ZQBRaiseNotBuilt("TZQBQueryManager::PrepareSourceCursors");
}
void TZQBQueryManager::CreateSourceFilters() {
  ZQBRaiseNotBuilt("TZQBQueryManager::CreateSourceFilters");
}
void TZQBQueryManager::DropSourceFilters() {}
bool TZQBQueryManager::ApplySourceFilters(int32_t, int32_t, bool) {
  ZQBRaiseNotBuilt("TZQBQueryManager::ApplySourceFilters");
}
void TZQBQueryManager::WritePostJoinFilterPlan() {
  ZQBRaiseNotBuilt("TZQBQueryManager::WritePostJoinFilterPlan");
}
bool TZQBQueryManager::OptimizeJoinOrder() {
  ZQBRaiseNotBuilt("TZQBQueryManager::OptimizeJoinOrder");
}
void TZQBQueryManager::ComputeTableFigures(TZQBExprToken*, bool) {
  ZQBRaiseNotBuilt("TZQBQueryManager::ComputeTableFigures");
}
void TZQBQueryManager::ComputeJoinFigures(TZQBExprToken*, bool) {
  ZQBRaiseNotBuilt("TZQBQueryManager::ComputeJoinFigures");
}
void TZQBQueryManager::CreateJoinFilters() {
  ZQBRaiseNotBuilt("TZQBQueryManager::CreateJoinFilters");
}
void TZQBQueryManager::DropJoinFilters() {}
void TZQBQueryManager::WriteJoinPlan() { ZQBRaiseNotBuilt("TZQBQueryManager::WriteJoinPlan"); }
void TZQBQueryManager::WriteSourceTableLine(TZQBExprToken*) {
  ZQBRaiseNotBuilt("TZQBQueryManager::WriteSourceTableLine");
}
std::u16string TZQBQueryManager::GetTableDisplayName(TZQBExprToken*) {
  ZQBRaiseNotBuilt("TZQBQueryManager::GetTableDisplayName");
}
bool TZQBQueryManager::SetupLiveResult(TZQBLocalCursor*) {
  ZQBRaiseNotBuilt("TZQBQueryManager::SetupLiveResult");
}
void TZQBQueryManager::ClearLiveFilter() {}
void TZQBQueryManager::SetupLiveFilter(TZQBLocalCursor*) {
  ZQBRaiseNotBuilt("TZQBQueryManager::SetupLiveFilter");
}
bool TZQBQueryManager::ApplyLiveFilter(TZQBLocalCursor*, bool) {
  ZQBRaiseNotBuilt("TZQBQueryManager::ApplyLiveFilter");
}
void TZQBQueryManager::WritePlanHeader() { ZQBRaiseNotBuilt("TZQBQueryManager::WritePlanHeader"); }
void TZQBQueryManager::WritePlanFooter(bool) {
  ZQBRaiseNotBuilt("TZQBQueryManager::WritePlanFooter");
}
void TZQBQueryManager::WriteMergedPlan(TZQBQueryManager*) {
  ZQBRaiseNotBuilt("TZQBQueryManager::WriteMergedPlan");
}
