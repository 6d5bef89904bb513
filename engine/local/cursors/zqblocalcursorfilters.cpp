// Local cursor: filter layers, the filter bitmap and the filter operations
// (user filters of CreateFilter and its relatives, query filters of query
// execution). See zqblocalcursor.h and README.md, Filter layers.
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/cursors/zqblocalfilter.h"
#include "engine/local/zqbindexfile.h"
#include "engine/local/zqbvirtualtablemgr.h"

bool TZQBLocalCursor::CheckRangeFilter(TZQBRangeFilter* Filter, TZQBRowValues* RowValues,
                                       int32_t IndexNumber) {
  if (Filter == nullptr || Filter->StartKeyValues() == nullptr) return false;
  if (IndexNumber < 0 || IndexNumber >= FIndexes->Count() ||
      size_t(IndexNumber) >= FKeyValues.size())
    return false;
  BuildKeyValues(RowValues, IndexNumber);
  TZQBIndexKeyValues* key = FKeyValues[size_t(IndexNumber)].get();
  return Filter->StartKeyValues()->Compare(key, 0, false) != 1 &&
         Filter->EndKeyValues()->Compare(key, 0, false) != -1;
}

void TZQBLocalCursor::BuildSequenceRangeBitmap(TZQBSparseBitmap*, int32_t, int32_t, int32_t,
                                               TZQBContainedIndexKeyValues*,
                                               TZQBContainedIndexKeyValues*) {
  ZQBRaiseNotBuilt("TZQBLocalCursor::BuildSequenceRangeBitmap");
}
void TZQBLocalCursor::AddFilterLayer() { ZQBRaiseNotBuilt("TZQBLocalCursor::AddFilterLayer"); }
void TZQBLocalCursor::FreeFilterLayers() {
  ZQBRaiseNotBuilt("TZQBLocalCursor::FreeFilterLayers");
}
void TZQBLocalCursor::SyncFilterBitCount() {
  ZQBRaiseNotBuilt("TZQBLocalCursor::SyncFilterBitCount");
}
void TZQBLocalCursor::ReevaluateFilters(bool) {
  ZQBRaiseNotBuilt("TZQBLocalCursor::ReevaluateFilters");
}
void TZQBLocalCursor::ResetRangeFilters() {
  ZQBRaiseNotBuilt("TZQBLocalCursor::ResetRangeFilters");
}
void TZQBLocalCursor::SetStatic(bool) { ZQBRaiseNotBuilt("TZQBLocalCursor::SetStatic"); }
TZQBLocalFilter* TZQBLocalCursor::CreateQueryFilter(TZQBEvaluatorContext*, TZQBExprToken*, bool,
                                                    bool, bool, double, TZQBExprToken*, bool) {
  ZQBRaiseNotBuilt("TZQBLocalCursor::CreateQueryFilter");
}
void TZQBLocalCursor::DropQueryFilter(int32_t) {
  ZQBRaiseNotBuilt("TZQBLocalCursor::DropQueryFilter");
}
bool TZQBLocalCursor::ActivateQueryFilter(int32_t, bool) {
  ZQBRaiseNotBuilt("TZQBLocalCursor::ActivateQueryFilter");
}
