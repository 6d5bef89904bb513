// Filter navigators. See zqbfilternav.h.
#include "engine/local/cursors/zqbfilternav.h"

#include "engine/catalog/zqbcursorrow.h"
#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqbwords.h"
#include "engine/local/cursors/zqblocalfilter.h"
#include "engine/local/zqbrowfile.h"
#include "engine/local/zqbindexfile.h"

TZQBFilterRowsetNavigatorLockProgress::TZQBFilterRowsetNavigatorLockProgress(
    TZQBFilterRowsetNavigator* RowsetNavigator)
    : FRowsetNavigator(RowsetNavigator) {
  SetInterval(ZQBFilterLockInterval);
}

TZQBFilterRowsetNavigator::TZQBFilterRowsetNavigator(TZQBLocalFilter* OwnerFilter,
                                                     TZQBRowsetManager* Owner)
    : TZQBRowsetNavigator(Owner),
      FFilter(OwnerFilter),
      FFilterLockProgress(std::make_unique<TZQBFilterRowsetNavigatorLockProgress>(this)) {}
TZQBFilterRowsetNavigator::~TZQBFilterRowsetNavigator() = default;

bool TZQBFilterRowsetNavigator::BuildUnoptimizedBitmap(TZQBSparseBitmap*, TZQBTokenOperator,
                                                       TZQBExprToken*, TZQBExprEvaluator*) {
  ZQBRaiseNotBuilt("TZQBFilterRowsetNavigator::BuildUnoptimizedBitmap");
}
bool TZQBFilterRowsetNavigator::BuildUnoptimizedRangeBitmap(TZQBSparseBitmap*, int32_t,
                                                            TZQBContainedIndexKeyValues*,
                                                            TZQBContainedIndexKeyValues*) {
  ZQBRaiseNotBuilt("BuildUnoptimizedRangeBitmap");
}
bool TZQBFilterRowsetNavigator::BuildNonDeletedBitmap(TZQBSparseBitmap*, TZQBTokenOperator) {
  ZQBRaiseNotBuilt("TZQBFilterRowsetNavigator::BuildNonDeletedBitmap");
}

TZQBFilterIndexNavigator::TZQBFilterIndexNavigator(TZQBLocalFilter* OwnerFilter,
                                                   TZQBIndexManager* Owner, int32_t Number)
    : TZQBIndexNavigator(Owner, Number), FFilter(OwnerFilter) {}
TZQBFilterIndexNavigator::~TZQBFilterIndexNavigator() = default;

void TZQBFilterIndexNavigator::SetKeyValueCount(TZQBExprToken*) {
  ZQBRaiseNotBuilt("SetKeyValueCount");
}
bool TZQBFilterIndexNavigator::Descending() { ZQBRaiseNotBuilt("Descending"); }
bool TZQBFilterIndexNavigator::BuildOptimizedBitmap(TZQBExprToken*) {
  ZQBRaiseNotBuilt("BuildOptimizedBitmap");
}
bool TZQBFilterIndexNavigator::BuildUnoptimizedBitmap(TZQBSparseBitmap*, TZQBTokenOperator,
                                                      TZQBExprToken*) {
  ZQBRaiseNotBuilt("TZQBFilterIndexNavigator::BuildUnoptimizedBitmap");
}
bool TZQBFilterIndexNavigator::BuildOptimizedContainsBitmap(TZQBExprToken*, TZQBWordList*) {
  ZQBRaiseNotBuilt("BuildOptimizedContainsBitmap");
}
bool TZQBFilterIndexNavigator::BuildUnoptimizedContainsBitmap(TZQBSparseBitmap*, TZQBExprToken*,
                                                              TZQBWordList*) {
  ZQBRaiseNotBuilt("BuildUnoptimizedContainsBitmap");
}
bool TZQBFilterIndexNavigator::BuildNonDeletedBitmap(TZQBSparseBitmap*) {
  ZQBRaiseNotBuilt("TZQBFilterIndexNavigator::BuildNonDeletedBitmap");
}
bool TZQBFilterIndexNavigator::BuildOptimizedRangeBitmap(TZQBSparseBitmap*) {
  ZQBRaiseNotBuilt("BuildOptimizedRangeBitmap");
}
int32_t TZQBFilterIndexNavigator::CountOptimized(TZQBExprToken*) {
  ZQBRaiseNotBuilt("CountOptimized");
}
int32_t TZQBFilterIndexNavigator::CountUnoptimized(TZQBExprToken*) {
  ZQBRaiseNotBuilt("CountUnoptimized");
}
int32_t TZQBFilterIndexNavigator::CountOptimizedContains(TZQBExprToken*, TZQBWordList*) {
  ZQBRaiseNotBuilt("CountOptimizedContains");
}
int32_t TZQBFilterIndexNavigator::SetLikePrefixKey(TZQBExprToken*, const std::u16string&,
                                                   char16_t) {
  ZQBRaiseNotBuilt("SetLikePrefixKey");
}
void TZQBFilterIndexNavigator::SetWordPrefixKey(TZQBExprToken*, const std::u16string&) {
  ZQBRaiseNotBuilt("SetWordPrefixKey");
}
