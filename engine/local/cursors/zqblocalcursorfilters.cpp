// Local cursor: filter layers, the filter bitmap and the filter operations
// (user filters of CreateFilter and its relatives, query filters of query
// execution). Each layer's query filters and then its user filters are ANDed
// into the filter bitmap, layer after layer, so every layer narrows the rows
// of the layers before it; a very selective expression filter on an indexed
// cursor also becomes a key range of the active index. See zqblocalcursor.h
// and README.md, Filter layers.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>

#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/local/cursors/zqbfilterexpr.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/cursors/zqblocalfilter.h"
#include "engine/local/files/zqbindexfile.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbvirtualtablemgr.h"
#include "engine/sql/zqbeval.h"
#include "engine/sql/zqboptimizer.h"
#include "engine/values/zqbvalue.h"
#include "platform/zqbpltext.h"

namespace {

// A filter whose rows are fewer than this share of the physical rows (in
// whole percent, truncated) is turned into a key range of the active index.
constexpr int32_t kExprRangePercent = 1;
// The no-index threshold of user filters.
constexpr double kUserFilterNoIndexThreshold = 2.0;

std::u16string MessageOf(const std::exception& E) {
  if (auto* engine = dynamic_cast<const EZQBBaseException*>(&E)) return engine->Message();
  return zqbpl::Utf8ToUtf16(E.what());
}

// A reference whose value belongs to the statement or routine that runs the
// query and may change between its executions.
bool IsBoundReference(const TZQBExprToken* Token) {
  switch (Token->TokenType) {
    case ttDYNPARAMREF:
    case ttPARAMREF:
    case ttVARIABLEREF:
    case ttROWCOLUMNREF:
    case ttARRAYELEMENTREF:
      return true;
    default:
      return false;
  }
}

bool ContainsBoundReference(const TZQBExprToken* Token) {
  if (Token == nullptr) return false;
  if (IsBoundReference(Token)) return true;
  if (ContainsBoundReference(Token->LeftToken()) || ContainsBoundReference(Token->RightToken()))
    return true;
  for (int32_t i = 0; i < Token->NumArguments(); ++i)
    if (ContainsBoundReference(Token->Argument(i))) return true;
  return false;
}

// The copy of a sub-query token keeps nothing of the query's own tree: it
// holds the value that answers for the query (QueryResult's).
void BindQueryCopy(TZQBExprToken* Original, TZQBExprToken* Copy,
                   const TZQBLocalCursor::TZQBQueryResultCopier& QueryResult) {
  for (int32_t i = 0; i < Copy->NumArguments(); ++i) {
    TZQBExprToken* argument = Copy->Argument(i);
    Copy->SetArgument(i, nullptr);
    FreeTokenTree(argument);
  }
  Copy->SetNumArguments(0);
  for (TZQBExprToken* operand : {Copy->LeftToken(), Copy->RightToken()}) {
    TZQBExprToken* freed = operand;
    FreeTokenTree(freed);
  }
  Copy->SetLeftToken(nullptr);
  Copy->SetRightToken(nullptr);
  Copy->SourceToken = nullptr;
  Copy->TargetToken = nullptr;
  Copy->EvalState.reset();
  Copy->Value = QueryResult(Original);
  if (Copy->Value == nullptr) throw EZQBPlainException(u"Invalid expression token");
}

// Copy is a copy of Original (same shape): each reference to a parameter or
// variable holds a copy of the value Original's reference holds now, each
// sub-query (with QueryResult) the value QueryResult gives, and nothing in
// the copy points back into Original's tree.
void BindTokenCopy(TZQBExprEvaluator& Evaluator, TZQBExprToken* Original, TZQBExprToken* Copy,
                   const TZQBLocalCursor::TZQBQueryResultCopier* QueryResult = nullptr) {
  if (Original == nullptr || Copy == nullptr) return;
  Copy->FilterObject = nullptr;
  Copy->OptimizeWhereSource = nullptr;
  if (QueryResult != nullptr && Original->TokenType == ttQUERY) {
    BindQueryCopy(Original, Copy, *QueryResult);
    return;
  }
  if (IsBoundReference(Original)) {
    // The reference keeps its kind (plans show it as written) but no longer
    // reaches its declaration: its value is the one bound here.
    Copy->SourceToken = nullptr;
    Copy->EvalState.reset();
    if (Original->Value == nullptr) Evaluator.Evaluate(Original);
    if (TZQBValue* value = Original->Value.get()) {
      auto bound = std::make_unique<TZQBContainedValue>(Evaluator.CharacterSet());
      bound->SetDataType(value->DataType());
      bound->SetSubType(value->SubType());
      bound->SetLength(value->Length());
      bound->SetScale(value->Scale());
      bound->SetCollation(value->Collation());
      bound->SetRaiseTruncationErrors(false);
      bound->Assign(value);
      Copy->Value = std::move(bound);
    }
  } else if (Copy->TokenType == ttCOLUMNREF) {
    // A column of the cursor's table is read from the row being filtered.
    Copy->SourceToken = nullptr;
  }
  BindTokenCopy(Evaluator, Original->LeftToken(), Copy->LeftToken(), QueryResult);
  BindTokenCopy(Evaluator, Original->RightToken(), Copy->RightToken(), QueryResult);
  for (int32_t i = 0; i < Original->NumArguments() && i < Copy->NumArguments(); ++i)
    BindTokenCopy(Evaluator, Original->Argument(i), Copy->Argument(i), QueryResult);
}

}  // namespace

// ---- Layers ------------------------------------------------------------------------------

TZQBCursorFilterLayer::TZQBCursorFilterLayer() = default;

TZQBCursorFilterLayer::~TZQBCursorFilterLayer() {
  // The order of FreeFilterLayers: sequence range, expression range,
  // bounding range, user filters (with the range filter), query filters.
  SeqRangeFilter.reset();
  ExprRangeFilter.reset();
  BoundRangeFilter.reset();
  RangeFilter = nullptr;
  UserFilters.reset();
  QueryFilters.reset();
}

void TZQBLocalCursor::MoveRangeMark() {
  static std::atomic<uint64_t> marks{0};
  FRangeMark = ++marks;
}

void TZQBLocalCursor::AddFilterLayer() {
  if (FLayers.empty()) PushFilterLayer();
  PushFilterLayer();
}

void TZQBLocalCursor::PushFilterLayer() {
  MoveRangeMark();
  auto layer = std::make_unique<TZQBCursorFilterLayer>();
  layer->QueryFilters = std::make_unique<TZQBLocalFilters>(this);
  layer->UserFilters = std::make_unique<TZQBLocalFilters>(this);
  layer->ActiveIndex = GetActiveIndex();
  auto range = std::make_unique<TZQBRangeFilter>(this);
  layer->RangeFilter = range.get();
  layer->UserFilters->Add(std::move(range), true);
  layer->BoundRangeFilter = std::make_unique<TZQBRangeFilter>(this);
  layer->ExprRangeFilter = std::make_unique<TZQBExprRangeFilter>(this);
  layer->SeqRange = false;
  layer->SeqRangeFilter = std::make_unique<TZQBSeqRangeFilter>(this);
  FLayers.push_back(std::move(layer));
}

void TZQBLocalCursor::FreeFilterLayers() {
  MoveRangeMark();
  while (!FLayers.empty()) FLayers.pop_back();
  FFilterBitmap.reset();
  FRowsByRange = false;
  FRangeEndAt = {};
  FActiveFilters = false;
  FFilterRowCount = 0;
}

void TZQBLocalCursor::ParkFilterLayers() {
  // A single layer holding no user filter of its own (its range filter
  // only) stays, in the state of a new one: the next execution of the
  // cursor's query sets its ranges and filters on it again. The filters
  // stay prepared for their index (their key values), and a sequence range
  // keeps its last walk, which it takes again only over the same table
  // state (TZQBSeqRangeFilter::KeptWalk). Anything else goes.
  if (FLayers.size() != 1 || FLayers.front()->UserFilters->Count() != 1 ||
      FLayers.front()->UserFilters->Filters(0) != FLayers.front()->RangeFilter ||
      FLayers.front()->ActiveIndex != GetActiveIndex()) {
    FreeFilterLayers();
    return;
  }
  MoveRangeMark();
  TZQBCursorFilterLayer& layer = *FLayers.front();
  layer.QueryFilters->DeleteAll();
  layer.QueryFilters->SetLastHandle(0);
  layer.Range.SetActive(false);
  layer.SeqRange = false;
  for (TZQBRangeFilter* filter : {layer.RangeFilter, layer.BoundRangeFilter.get(),
                                  static_cast<TZQBRangeFilter*>(layer.ExprRangeFilter.get()),
                                  static_cast<TZQBRangeFilter*>(layer.SeqRangeFilter.get())}) {
    filter->SetActive(false);
    filter->Bitmap()->ClearBits();
    filter->Bitmap()->SetBitCount(0);
  }
  if (FFilterBitmap != nullptr) {
    FFilterBitmap->ClearBits();
    FFilterBitmap->SetBitCount(0);
  }
  FRowsByRange = false;
  FRangeEndAt = {};
  FActiveFilters = false;
  FFilterRowCount = 0;
}

void TZQBLocalCursor::RecomputeActiveFilters() {
  MoveRangeMark();
  FActiveFilters = false;
  for (auto it = FLayers.rbegin(); it != FLayers.rend(); ++it) {
    TZQBCursorFilterLayer& layer = **it;
    // A key range set but not yet built into the layer's range filter counts
    // as the active range filter it is about to be.
    if (layer.QueryFilters->Active() || layer.UserFilters->Active() || layer.Range.Active() ||
        layer.SeqRange || layer.SeqRangeFilter->Active()) {
      FActiveFilters = true;
      return;
    }
  }
}

void TZQBLocalCursor::SyncFilterBitCount() {
  FFilterBitmap->SetBitCount(FTableManager->PhysicalRowCount());
}

bool TZQBLocalCursor::GetFiltersInEffect() { return FStatic || FActiveFilters || FKeyRead; }

void TZQBLocalCursor::SetStatic(bool Value) {
  // A static cursor keeps a bitmap: a key read becomes its filter first.
  if (FKeyRead) RunFrame(ZQBFuncActivateFilter, [] {});
  // ... and rows given by the range's keys their bitmap.
  if (Value && FRowsByRange) MakeFilterBitmap();
  const bool wasStatic = FStatic;
  FStatic = Value;
  if (!Value) {
    // Rows the cursor wrote while static are in no filter's bitmap yet: the
    // next operation sees a changed table and builds the filters again.
    if (wasStatic) --FUpdateCounter;
    return;
  }
  RecomputeActiveFilters();
  if (FActiveFilters) return;
  SyncFilterBitCount();
  FFilterRowCount = FFilterBitmap->BitCount();
  FFilterBitmap->SetBits();
}

// ---- Building the filter bitmap ------------------------------------------------------------

void TZQBLocalCursor::ReevaluateFilters(bool ForceUpdate) {
  SyncFilterBitCount();
  if (!GetFiltersInEffect() || FKeyRead) return;
  const int32_t bitCount = FFilterBitmap->BitCount();
  for (auto& layer : FLayers) {
    layer->QueryFilters->EvaluateFrom(0, bitCount, layer->ActiveIndex, ForceUpdate, false);
    layer->UserFilters->EvaluateFrom(0, bitCount, layer->ActiveIndex, ForceUpdate, false);
  }
}

int32_t TZQBLocalCursor::RebuildFilters() {
  // A key read searches its key at every move: nothing to build.
  if (!GetFiltersInEffect() || FStatic || FKeyRead) return 0;
  ReevaluateFilters(true);
  return BuildFilters();
}

void TZQBLocalCursor::ResetRangeFilters() {
  MoveRangeMark();
  for (auto& layer : FLayers) {
    layer->ExprRangeFilter->SetActive(false);
    layer->SeqRangeFilter->SetActive(false);
    layer->BoundRangeFilter->SetActive(false);
  }
}

void TZQBLocalCursor::SyncRangeFilter(TZQBCursorFilterLayer& Layer) {
  TZQBRangeFilter* filter = Layer.RangeFilter;
  TZQBCursorKeyRange& range = Layer.Range;
  if (!range.Active() || range.StartKeyValues() == nullptr) {
    if (filter->Active()) {
      filter->SetActive(false);
      ReevaluateDependants(Layer, filter);
    }
    return;
  }
  // Unchanged bounds keep the rows the filter holds (row changes through
  // the cursor keep them current).
  if (filter->Active() && filter->IndexNumber() == range.IndexNumber() &&
      filter->StartKeyValues() != nullptr &&
      filter->StartKeyValues()->Compare(range.StartKeyValues(), 0, false) == 0 &&
      filter->EndKeyValues()->Compare(range.EndKeyValues(), 0, false) == 0 &&
      filter->StartKeyValues()->Count() == range.StartKeyValues()->Count() &&
      filter->EndKeyValues()->Count() == range.EndKeyValues()->Count())
    return;
  filter->SetActive(false);
  if (filter->IndexNumber() != range.IndexNumber()) filter->Unprepare();
  filter->Prepare(range.IndexNumber());
  filter->StartKeyValues()->Assign(range.StartKeyValues());
  filter->EndKeyValues()->Assign(range.EndKeyValues());
  filter->SetActive(true);
  SyncFilterBitCount();
  filter->Bitmap()->SetBitCount(FFilterBitmap->BitCount());
  filter->Update(toNONE, range.IndexNumber(), true, false);
  ReevaluateDependants(Layer, filter);
}

void TZQBLocalCursor::ReevaluateDependants(TZQBCursorFilterLayer& Layer, TZQBLocalFilter* Filter) {
  // The user filters after it that were built over its rows are built again.
  TZQBLocalFilters* filters = Layer.UserFilters.get();
  filters->Validate(Filter->Handle());
  if (!Filter->Dependencies()) return;
  SyncFilterBitCount();
  filters->EvaluateFrom(Filter->Position() + 1, FFilterBitmap->BitCount(), Layer.ActiveIndex, true,
                        false);
}

void TZQBLocalCursor::BuildLayerFilters(TZQBLocalFilters* Filters, TZQBCursorFilterLayer& Layer,
                                        bool& FoundExpr, bool& FoundRange, bool& FoundActive) {
  Filters->Build(FFilterBitmap.get(), Layer.BoundRangeFilter.get(), FoundExpr, FoundRange,
                 FoundActive);
}

bool TZQBLocalCursor::BuildLayerSequenceRange(TZQBCursorFilterLayer& Layer, bool IntoFilterBitmap,
                                              int32_t* RowsSet, bool* ByKeys) {
  if (ByKeys != nullptr) *ByKeys = false;
  if (!Layer.SeqRange) return false;
  TZQBSeqRangeFilter* sequence = Layer.SeqRangeFilter.get();
  TZQBRangeFilter* bounding = Layer.BoundRangeFilter.get();
  if (IntoFilterBitmap && !bounding->Assigned()) {
    // The range's rows are the filter bitmap's: built there, never copied
    // through the range filters' own bitmaps.
    sequence->Prepare(Layer.ActiveIndex);
    sequence->Bitmap()->ClearBits();
    bool byKeys = ByKeys != nullptr;
    int32_t rows = 0;
    if (!byKeys || !TakeKeptWalk(*sequence, rows)) {
      sequence->KeptWalk() = {};
      rows = WalkSequenceRange(FFilterBitmap.get(), sequence->IndexNumber(),
                               sequence->StartSequenceNumber(), sequence->EndSequenceNumber(),
                               sequence->StartKeyValues(), sequence->EndKeyValues(),
                               byKeys ? &byKeys : nullptr);
      if (byKeys) KeepWalk(*sequence, rows);
    }
    if (RowsSet != nullptr) *RowsSet = rows;
    if (ByKeys != nullptr) *ByKeys = byKeys;
    sequence->SetActive(true);
    bounding->AssignBounds(sequence);
    return true;
  }
  sequence->Bitmap()->SetBitCount(FFilterBitmap->BitCount());
  sequence->Update(toNONE, Layer.ActiveIndex, true, false);
  sequence->SetActive(true);
  bounding->Assign(sequence);
  return false;
}

void TZQBLocalCursor::KeepWalk(TZQBSeqRangeFilter& Sequence, int32_t Rows) {
  // Only a walk that found the rows by their keys: its bitmap is empty.
  TZQBSeqRangeFilter::TKeptWalk& kept = Sequence.KeptWalk();
  kept = {};
  if (FStoredTableManager == nullptr || FRangeEndAt.TreeStamp == 0 || Rows < 1) return;
  kept.IndexNumber = Sequence.IndexNumber();
  kept.StartSequenceNumber = Sequence.StartSequenceNumber();
  kept.EndSequenceNumber = Sequence.EndSequenceNumber();
  kept.Rows = Rows;
  kept.UpdateCounter = FTableManager->UpdateCounter();
  kept.BitCount = FFilterBitmap->BitCount();
  kept.TreeStamp = FRangeEndAt.TreeStamp;
  kept.Page = FRangeEndAt.Page;
  kept.KeyIndex = FRangeEndAt.KeyIndex;
  kept.RowIndex = FRangeEndAt.RowIndex;
  kept.StartsAtFirst = FRangeEndAt.StartsAtFirst;
  kept.Valid = true;
}

bool TZQBLocalCursor::TakeKeptWalk(TZQBSeqRangeFilter& Sequence, int32_t& Rows) {
  TZQBSeqRangeFilter::TKeptWalk& kept = Sequence.KeptWalk();
  if (!kept.Valid || FStoredTableManager == nullptr ||
      kept.IndexNumber != Sequence.IndexNumber() ||
      kept.StartSequenceNumber != Sequence.StartSequenceNumber() ||
      kept.EndSequenceNumber != Sequence.EndSequenceNumber())
    return false;
  // Whatever another session committed since is seen first (the walk's
  // moves would see it): the table's counters then moved on.
  CheckTableChanges();
  TZQBIndexManager* indexManager = FTableManager->IndexManager();
  if (indexManager == nullptr || kept.UpdateCounter != FTableManager->UpdateCounter() ||
      kept.TreeStamp != indexManager->TreeStamp() ||
      kept.BitCount != FFilterBitmap->BitCount())
    return false;
  FFilterBitmap->ClearBits();
  FRangeEndAt = {};
  FRangeEndAt.TreeStamp = kept.TreeStamp;
  FRangeEndAt.Page = kept.Page;
  FRangeEndAt.KeyIndex = kept.KeyIndex;
  FRangeEndAt.RowIndex = kept.RowIndex;
  FRangeEndAt.StartsAtFirst = kept.StartsAtFirst;
  Rows = kept.Rows;
  return true;
}

int32_t TZQBLocalCursor::BuildFilters() {
  MoveRangeMark();
  FRowsByRange = false;
  FRangeEndAt = {};
  if (FKeyRead) return std::max(FKeyReadCount, 0);
  for (auto& layer : FLayers) SyncRangeFilter(*layer);
  // The derived ranges are made again below; a layer's sequence range
  // counts by its flag.
  ResetRangeFilters();
  RecomputeActiveFilters();
  if (!GetFiltersInEffect()) {
    FFilterBitmap->ClearBits();
    FFilterRowCount = 0;
    return 0;
  }
  if (FStatic && !FActiveFilters) return FFilterRowCount;
  SyncFilterBitCount();
  FFilterRowCount = FFilterBitmap->BitCount();
  bool foundActive = false;
  // The filter bitmap's bits as the build counted them (-1: not known, they
  // are counted at the end).
  int32_t rowsSet = -1;
  for (size_t i = 0; i < FLayers.size(); ++i) {
    TZQBCursorFilterLayer& layer = *FLayers[i];
    if (i > 0) rowsSet = -1;
    bool foundRange = false;
    bool foundExpr = false;
    // Whether the bounding range's rows are those of the filter bitmap.
    bool boundByBitmap = false;
    BuildLayerFilters(layer.QueryFilters.get(), layer, foundExpr, foundRange, foundActive);
    if (!layer.SeqRange)
      BuildLayerFilters(layer.UserFilters.get(), layer, foundExpr, foundRange, foundActive);
    if (foundActive) {
      // Fewer than 2 of every 100 physical rows pass: the rows become a key
      // range of the active index, so that index moves stay inside it.
      const int32_t bitCount = FFilterBitmap->BitCount();
      if (foundExpr && layer.ActiveIndex != -1 && FFilterRowCount > 0 && bitCount > 0 &&
          int32_t(std::trunc(100.0 * double(FFilterBitmap->TotalBitsSet()) / double(bitCount))) <=
              kExprRangePercent) {
        TZQBExprRangeFilter* exprRange = layer.ExprRangeFilter.get();
        TZQBRangeFilter* bounding = layer.BoundRangeFilter.get();
        exprRange->UpdateFrom(FFilterBitmap.get(), layer.ActiveIndex);
        exprRange->SetActive(true);
        if (!bounding->Assigned() && !layer.SeqRange) {
          // The expression range alone bounds the layer: its rows are the
          // filter bitmap's, which needs no copy and no AND with itself.
          bounding->TakeBounds(exprRange);
          boundByBitmap = true;
        } else {
          exprRange->Bitmap()->Assign(*FFilterBitmap);
          bounding->Assign(exprRange);
        }
      }
      BuildLayerSequenceRange(layer);
    } else {
      foundActive = true;
      if (i == 0 && layer.SeqRange) {
        // Nothing filters before the sequence range: its walk takes every
        // row of the index as it comes, and the filter bitmap becomes the
        // range's rows alone (built there), so the first rows of a large
        // table cost their own keys only, never a bit for every row.
        TZQBFlagScope building(FBuildingFilters);
        int32_t rows = -1;
        // With nothing after it either (no user filter, no later layer),
        // a range whose ends split no run of equal keys is its keys: the
        // walk sets no bit (RowsByRange).
        const bool byKeysAllowed = !FWholeFilterBitmap && !FStatic &&
                                   FStoredTableManager != nullptr && FLayers.size() == 1 &&
                                   !layer.UserFilters->Active();
        bool byKeys = false;
        boundByBitmap =
            BuildLayerSequenceRange(layer, true, &rows, byKeysAllowed ? &byKeys : nullptr);
        if (boundByBitmap) rowsSet = rows;
        FRowsByRange = boundByBitmap && byKeys;
      } else {
        if (i == 0) FFilterBitmap->SetBits();
        BuildLayerSequenceRange(layer);
      }
    }
    if (foundRange || layer.ExprRangeFilter->Active() || layer.SeqRangeFilter->Active()) {
      TZQBRangeFilter* bounding = layer.BoundRangeFilter.get();
      bounding->SetActive(true);
      if (!boundByBitmap) {
        rowsSet = -1;
        if (foundExpr || i > 0)
          FFilterBitmap->AndBits(*bounding->Bitmap());
        else
          FFilterBitmap->Assign(*bounding->Bitmap());
      }
      if (layer.SeqRangeFilter->Active()) {
        // An active user filter takes rows out of the range's.
        if (layer.UserFilters->Active()) rowsSet = -1;
        bool userExpr = false;
        bool userRange = false;
        BuildLayerFilters(layer.UserFilters.get(), layer, userExpr, userRange, foundActive);
      }
    }
  }
  // The bit count follows the table's rows; a count that drops bits
  // (fewer rows than the walk saw) leaves the bits to be counted.
  const int32_t walked = FFilterBitmap->BitCount();
  SyncFilterBitCount();
  if (FFilterBitmap->BitCount() < walked) rowsSet = -1;
  if (FRowsByRange && rowsSet < 0) {
    // Not expected (the walk refuses rows beyond the bit count): the rows
    // are counted from a bitmap made for them.
    FRowsByRange = false;
    FRangeEndAt = {};
    TZQBFlagScope whole(FWholeFilterBitmap);
    return BuildFilters();
  }
  if (FRowsByRange) FRangeEndAt.Mark = FRangeMark;
  FFilterRowCount = rowsSet >= 0 ? rowsSet : FFilterBitmap->TotalBitsSet();
  return FFilterRowCount;
}

void TZQBLocalCursor::MakeFilterBitmap() {
  if (!FRowsByRange) return;
  FRowsByRange = false;
  FRangeEndAt = {};
  TZQBFlagScope whole(FWholeFilterBitmap);
  BuildFilters();
}

int32_t TZQBLocalCursor::StepPastRangeEnd(uint64_t Mark, uint64_t TreeStamp, int32_t Page,
                                          int32_t KeyIndex, int32_t RowIndex) const {
  const TRangeEndAt& end = FRangeEndAt;
  if (!FRowsByRange || end.Mark == 0 || Mark != end.Mark || FRangeMark != end.Mark ||
      TreeStamp != end.TreeStamp)
    return -1;
  // The entry stepped from lies inside the range, so not after its last
  // entry: a last entry on another page lies on a later leaf.
  if (Page != end.Page) return 0;
  return KeyIndex > end.KeyIndex || (KeyIndex == end.KeyIndex && RowIndex > end.RowIndex) ? 1
                                                                                           : 0;
}

int32_t TZQBLocalCursor::BuildSequenceRangeBitmap(TZQBSparseBitmap* Bitmap, int32_t IndexNumber,
                                                  int32_t StartSequenceNumber,
                                                  int32_t EndSequenceNumber,
                                                  TZQBContainedIndexKeyValues* StartKeyValues,
                                                  TZQBContainedIndexKeyValues* EndKeyValues) {
  return WalkSequenceRange(Bitmap, IndexNumber, StartSequenceNumber, EndSequenceNumber,
                           StartKeyValues, EndKeyValues, nullptr);
}

int32_t TZQBLocalCursor::WalkSequenceRange(TZQBSparseBitmap* Bitmap, int32_t IndexNumber,
                                           int32_t StartSequenceNumber, int32_t EndSequenceNumber,
                                           TZQBContainedIndexKeyValues* StartKeyValues,
                                           TZQBContainedIndexKeyValues* EndKeyValues,
                                           bool* ByKeys) {
  // A range without rows keeps its key values, NULL: the lists own them, so
  // they are cleared, never dropped.
  if (IndexNumber < 0 || size_t(IndexNumber) >= FIndexNavigators.size()) {
    if (ByKeys != nullptr) *ByKeys = false;
    Bitmap->ClearBits();
    StartKeyValues->Clear();
    EndKeyValues->Clear();
    return 0;
  }
  // A navigator of its own that skips the rows the filters built so far
  // left out (the filter bitmap as it is at this moment).
  if (!FRangeNavigator || FRangeNavigator->IndexNumber() != IndexNumber)
    FRangeNavigator = std::make_unique<TZQBCursorIndexNavigator>(
        this, FTableManager->IndexManager(), IndexNumber);
  TZQBCursorIndexNavigator* navigator = FRangeNavigator.get();
  // Without ByKeys every row's bit is set; with it none, until the walk
  // finds that the keys do not give the rows (then it walks again, setting
  // them).
  bool setBits = ByKeys == nullptr;
  bool foundChanges = false;
  bool again = false;
  int32_t rows = 0;
  do {
    foundChanges = false;
    again = false;
    rows = 0;
    Bitmap->ClearBits();
    FRangeEndAt = {};
    // While the filters are being built every row counts as in them, and
    // the range navigator knows no range: the leaf's next entry is the next
    // row, taken without a move's checks (the state holds for the walk).
    const bool inLeaf = FBuildingFilters && !navigator->GetRangeInEffect();
    const auto step = [&] {
      if (!inLeaf || !navigator->StepInLeaf()) navigator->Next(foundChanges);
    };
    // Whether the entry before the first one has the first one's key (the
    // key's rows then begin before the range): the walk to the range's
    // start (its positions are counted from the first) stops one entry
    // earlier to see it.
    bool startSplitsKey = false;
    if (!setBits && StartSequenceNumber > 1) {
      navigator->GotoSequenceNumber(StartSequenceNumber - 1, foundChanges);
      if (foundChanges) continue;
      if (!navigator->EoF()) {
        StartKeyValues->Assign(navigator->Key());
        step();
        if (foundChanges) continue;
        startSplitsKey =
            !navigator->EoF() && StartKeyValues->Compare(navigator->Key(), 0, false) == 0;
      }
    } else {
      navigator->GotoSequenceNumber(StartSequenceNumber, foundChanges);
    }
    if (foundChanges || navigator->EoF()) {
      StartKeyValues->Clear();
      EndKeyValues->Clear();
      // No row: the (empty) bitmap gives them, never keys of NULLs.
      if (!foundChanges) setBits = true;
      continue;
    }
    StartKeyValues->Assign(navigator->Key());
    // The range's last entry, where the keys give the rows: the active
    // index navigator's step from inside the range compares its position
    // with it instead of the keys.
    const auto noteEnd = [&] {
      FRangeEndAt.TreeStamp = navigator->IndexManager()->TreeStamp();
      FRangeEndAt.Page = navigator->Page()->Number();
      FRangeEndAt.KeyIndex = navigator->Key()->KeyIndex();
      FRangeEndAt.RowIndex = navigator->Key()->RowIndex();
    };
    // The end key is the last row's: taken at the range's last position, or
    // once after a walk that stopped earlier (not a key copy per row).
    int32_t lastSequence = 0;
    int32_t lastNumber = 0;
    bool endTaken = false;
    // Whether the walk's rows are those of its keys so far.
    bool keysGiveRows = !setBits && !startSplitsKey;
    for (int32_t sequence = StartSequenceNumber;
         !foundChanges && !navigator->EoF() && sequence <= EndSequenceNumber; ++sequence) {
      const int32_t number = navigator->GetRowNumber();
      if (number < 1) {
        keysGiveRows = false;
        break;
      }
      if (setBits) {
        if (number > Bitmap->BitCount()) Bitmap->SetBitCount(number);
        Bitmap->SetBit(number);
      } else if (number > Bitmap->BitCount()) {
        // A row beyond the bit count: the bitmap's own count decides.
        keysGiveRows = false;
      }
      ++rows;
      lastSequence = sequence;
      lastNumber = number;
      endTaken = sequence == EndSequenceNumber;
      if (endTaken) {
        EndKeyValues->Assign(navigator->Key());
        if (!setBits) noteEnd();
      }
      step();
    }
    if (foundChanges) continue;
    if (endTaken) {
      // The entry after the last one: of the same key, the key's rows
      // reach beyond the range.
      if (keysGiveRows && !navigator->EoF() &&
          EndKeyValues->Compare(navigator->Key(), 0, false) == 0)
        keysGiveRows = false;
    } else if (lastSequence == 0) {
      // No row taken: the end key stays as it was.
      keysGiveRows = false;
    } else if (navigator->GetRowNumber() == lastNumber) {
      EndKeyValues->Assign(navigator->Key());
      if (!setBits) noteEnd();
    } else {
      navigator->GotoSequenceNumber(lastSequence, foundChanges);
      if (foundChanges) continue;
      EndKeyValues->Assign(navigator->Key());
      if (!setBits) noteEnd();
    }
    if (!setBits && !keysGiveRows) {
      setBits = true;
      again = true;
    }
  } while (foundChanges || again);
  if (ByKeys != nullptr) *ByKeys = !setBits;
  if (setBits)
    FRangeEndAt = {};
  else
    FRangeEndAt.StartsAtFirst = StartSequenceNumber == 1;
  return rows;
}

// ---- Membership ----------------------------------------------------------------------------

bool TZQBLocalCursor::RowMatchesFilters(TZQBRowValues* RowValues) {
  if (!GetFiltersInEffect()) return true;
  for (auto& layer : FLayers) SyncRangeFilter(*layer);
  for (auto& layer : FLayers)
    if (!layer->QueryFilters->CheckRow(RowValues)) return false;
  for (auto& layer : FLayers)
    if (!layer->UserFilters->CheckRow(RowValues)) return false;
  return true;
}

bool TZQBLocalCursor::RowInFilter(int32_t RowNumber) {
  // A key read's rows are those its restricted navigator reaches.
  if (FKeyRead) return true;
  if (FBuildingFilters || !GetFiltersInEffect() || !FFilterBitmap) return true;
  // Rows given by the range's keys: the bitmap is made for the question.
  if (FRowsByRange) MakeFilterBitmap();
  if (RowNumber < 1 || RowNumber > FFilterBitmap->BitCount()) return false;
  return FFilterBitmap->BitSet(RowNumber);
}

bool TZQBLocalCursor::CheckRangeFilter(TZQBCursorKeyRange* Filter, TZQBRowValues* RowValues,
                                       int32_t IndexNumber) {
  if (Filter == nullptr || !Filter->Active()) return true;
  if (IndexNumber < 0 || IndexNumber >= FIndexes->Count()) return true;
  BuildKeyValues(RowValues, IndexNumber);
  TZQBIndexKeyValues* key = FKeyValues[size_t(IndexNumber)].get();
  return Filter->StartKeyValues()->Compare(key, 0, false) != 1 &&
         Filter->EndKeyValues()->Compare(key, 0, false) != -1;
}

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

bool TZQBLocalCursor::RowInRange(TZQBRowValues* RowValues) { return RowMatchesFilters(RowValues); }

void TZQBLocalCursor::UpdateFiltersForRow(int32_t RowNumber, int32_t RowStatus,
                                          TZQBRowValues* RowValues) {
  if (FStatic || RowNumber < 1) return;
  SyncFilterBitCount();
  if (!GetFiltersInEffect()) return;
  for (auto& layer : FLayers) SyncRangeFilter(*layer);
  for (auto& layer : FLayers) {
    if (RowStatus == ZQBRowStatusDeleted) {
      layer->QueryFilters->DeleteRow(RowNumber);
      layer->UserFilters->DeleteRow(RowNumber);
    } else {
      layer->QueryFilters->ValidateRow(RowNumber, RowValues);
      layer->UserFilters->ValidateRow(RowNumber, RowValues);
    }
  }
  BuildFilters();
}

// ---- User filters ----------------------------------------------------------------------------

void TZQBLocalCursor::RaiseUserFilterFailure(const std::exception& E, int32_t FunctionCode) {
  FTableManager->Owner()->LogException(E, FunctionCode);
  // A filter error (an unknown handle) travels on as it is, not wrapped in
  // a second one.
  if (auto* engine = dynamic_cast<const EZQBException*>(&E);
      engine != nullptr && engine->ErrorCode() == ZQB_FILTER_ERROR)
    throw *engine;
  RaiseFilterError(MessageOf(E));
  ZQBRaiserReturned();
}

int32_t TZQBLocalCursor::CreateFilter(const std::u16string& FilterExpression,
                                      bool CaseInsensitiveMatch, bool NoPartialMatch,
                                      bool OptimizationCosts) {
  int32_t handle = 0;
  try {
    RunFrame(0, [&] {
      auto filter = std::make_unique<TZQBExprFilter>(this, &FTableManager->Context());
      TZQBFilterExpr* expr = filter->Expr();
      expr->SetExpression(FilterExpression);
      expr->Compile();
      expr->SetCostOptimization(OptimizationCosts);
      expr->SetNoIndexThreshhold(kUserFilterNoIndexThreshold);
      Normalize(*expr, CaseInsensitiveMatch, NoPartialMatch);
      filter->Prepare(CurrentLayer().ActiveIndex);
      filter->Optimize();
      TZQBLocalFilter* added = filter.get();
      UserFilters()->Add(std::move(filter), true);
      handle = added->Handle();
    });
  } catch (const std::exception& E) {
    RaiseUserFilterFailure(E, ZQBFuncCreateFilter);
  }
  return handle;
}

void TZQBLocalCursor::DropFilter(int32_t FilterHandle) {
  try {
    RunFrame(0, [&] {
      SyncUpdateCounter(false);
      TZQBCursorFilterLayer& layer = CurrentLayer();
      TZQBLocalFilter* filter = layer.UserFilters->Validate(FilterHandle);
      const bool dependencies = filter->Dependencies();
      const int32_t position = filter->Position();
      layer.UserFilters->Delete(filter);
      RecomputeActiveFilters();
      SyncFilterBitCount();
      // The filters after it were built over its rows: they move up into its
      // position and are built again without them.
      if (dependencies)
        layer.UserFilters->EvaluateFrom(position, FFilterBitmap->BitCount(), layer.ActiveIndex,
                                        true, false);
      BuildFilters();
      ResyncNavigator();
    });
  } catch (const std::exception& E) {
    RaiseUserFilterFailure(E, ZQBFuncDropFilter);
  }
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

void TZQBLocalCursor::ActivateFilter(int32_t FilterHandle) {
  try {
    RunFrame(0, [&] {
      SyncUpdateCounter(false);
      TZQBCursorFilterLayer& layer = CurrentLayer();
      TZQBLocalFilter* filter = layer.UserFilters->Validate(FilterHandle);
      filter->SetActive(true);
      FActiveFilters = true;
      {
        // The execution time is recorded also when the evaluation fails.
        TZQBTableManagerOwner* owner = FTableManager->Owner();
        owner->StartProgress();
        struct TFinish {
          TZQBLocalCursor* C;
          TZQBTableManagerOwner* Owner;
          uint32_t Started;
          ~TFinish() {
            try {
              Owner->EndProgress();
            } catch (...) {
            }
            const uint32_t elapsed = TZQBEnvironment::TickCount() - Started;
            C->FUserFilterExecutionTime = double(elapsed) / 1000.0;
          }
        } finish{this, owner, TZQBEnvironment::TickCount()};
        SyncFilterBitCount();
        const int32_t bitCount = FFilterBitmap->BitCount();
        layer.UserFilters->Evaluate(filter, bitCount, layer.ActiveIndex, false, false);
        if (filter->Dependencies())
          layer.UserFilters->EvaluateFrom(filter->Position() + 1, bitCount, layer.ActiveIndex,
                                          true, false);
      }
      BuildFilters();
      ResyncNavigator();
    });
  } catch (const std::exception& E) {
    // A filter whose evaluation failed is left inactive, so the cursor shows
    // the rows it showed before the call.
    try {
      TZQBLocalFilters* filters = CurrentLayer().UserFilters.get();
      for (int32_t i = 0; i < filters->Count(); ++i)
        if (filters->Filters(i)->Handle() == FilterHandle) filters->Filters(i)->SetActive(false);
      RunFrame(0, [&] {
        BuildFilters();
        ResyncNavigator();
      });
    } catch (...) {
    }
    RaiseUserFilterFailure(E, ZQBFuncActivateFilter);
  }
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

void TZQBLocalCursor::DeactivateFilter(int32_t FilterHandle) {
  try {
    RunFrame(0, [&] {
      SyncUpdateCounter(false);
      TZQBCursorFilterLayer& layer = CurrentLayer();
      TZQBLocalFilter* filter = layer.UserFilters->Validate(FilterHandle);
      if (filter->Active()) {
        filter->SetActive(false);
        RecomputeActiveFilters();
        if (filter->Dependencies()) {
          SyncFilterBitCount();
          layer.UserFilters->EvaluateFrom(filter->Position() + 1, FFilterBitmap->BitCount(),
                                          layer.ActiveIndex, true, false);
        }
      }
      BuildFilters();
      ResyncNavigator();
    });
  } catch (const std::exception& E) {
    RaiseUserFilterFailure(E, ZQBFuncDeactivateFilter);
  }
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

// ---- Query filters ---------------------------------------------------------------------------

TZQBLocalFilter* TZQBLocalCursor::CreateQueryFilter(
    TZQBEvaluatorContext* ContextToUse, TZQBExprToken* ConditionTokens, bool CaseInsensitiveMatch,
    bool NoPartialMatch, bool CostOptimization, double NoIndexThreshold,
    TZQBExprToken* TargetTableToken, bool OptimizationOrder, bool OwnTokens,
    const TZQBQueryResultCopier* QueryResult) {
  auto filter = std::make_unique<TZQBQueryFilter>(this, ContextToUse);
  auto* expr = static_cast<TZQBQueryFilterExpr*>(filter->Expr());
  // Without QueryResult a query inside the condition stays the query's:
  // such a condition is evaluated on the query's own tokens.
  const bool queries = OwnTokens && ConditionTokens != nullptr && ConditionTokens->ContainsQuery();
  if (queries && (QueryResult == nullptr || !*QueryResult)) QueryResult = nullptr;
  const bool own = OwnTokens && ConditionTokens != nullptr &&
                   (!queries || QueryResult != nullptr) && ContainsBoundReference(ConditionTokens);
  expr->SetCopyTokens(own);
  expr->SetTokens(ConditionTokens);
  if (own)
    BindTokenCopy(TableManager()->Owner()->Evaluator(), ConditionTokens, expr->Tokens(),
                  queries ? QueryResult : nullptr);
  expr->SetCostOptimization(CostOptimization);
  expr->SetNoIndexThreshhold(NoIndexThreshold);
  if (TargetTableToken != nullptr) SetupLinkedColumns(*expr, TargetTableToken);
  Normalize(*expr, CaseInsensitiveMatch, NoPartialMatch);
  filter->Optimize();
  TZQBLocalFilter* added = filter.get();
  QueryFilters()->Add(std::move(filter), OptimizationOrder);
  return added;
}

void TZQBLocalCursor::DropQueryFilter(int32_t FilterHandle) {
  RunFrame(ZQBFuncDropFilter, [&] {
    TZQBCursorFilterLayer& layer = CurrentLayer();
    TZQBLocalFilter* filter = layer.QueryFilters->Validate(FilterHandle);
    const bool dependencies = filter->Dependencies();
    const int32_t position = filter->Position();
    // The query's own tokens are left as they were before the filter.
    if (auto* queryFilter = dynamic_cast<TZQBQueryFilter*>(filter)) {
      auto* expr = static_cast<TZQBQueryFilterExpr*>(queryFilter->Expr());
      if (!expr->CopyTokens()) SetupLinkedColumns(*expr, nullptr);
    }
    layer.QueryFilters->Delete(filter);
    RecomputeActiveFilters();
    // The table changed since the filters were built: what stays is built
    // again now, without the dropped filter (whose condition, a sub-query
    // say, may be costly and is of no use any more).
    if (SyncUpdateCounter(false)) {
      BuildFilters();
      ResyncNavigator();
      return;
    }
    SyncFilterBitCount();
    if (dependencies)
      layer.QueryFilters->EvaluateFrom(position, FFilterBitmap->BitCount(), layer.ActiveIndex,
                                       true, false);
    BuildFilters();
    ResyncNavigator();
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

void TZQBLocalCursor::DetachQueryFilters(const TZQBQueryResultCopier& QueryResult) {
  TZQBExprEvaluator& evaluator = TableManager()->Owner()->Evaluator();
  for (const auto& layer : FLayers) {
    TZQBLocalFilters* filters = layer->QueryFilters.get();
    for (int32_t i = 0; i < filters->Count(); ++i) {
      auto* filter = dynamic_cast<TZQBQueryFilter*>(filters->Filters(i));
      if (filter == nullptr) continue;
      auto* expr = static_cast<TZQBQueryFilterExpr*>(filter->Expr());
      TZQBExprToken* original = expr->Tokens();
      if (expr->CopyTokens() || original == nullptr) continue;
      const bool queries = original->ContainsQuery();
      if (queries && !QueryResult) continue;
      // The filter's rows stay; the bitmaps on the query's tokens go with
      // them, and the copy builds its own at the next refresh.
      filter->Unprepare();
      expr->SetCopyTokens(true);
      try {
        expr->SetTokens(original);
      } catch (...) {
        expr->SetCopyTokens(false);
        throw;
      }
      BindTokenCopy(evaluator, original, expr->Tokens(), queries ? &QueryResult : nullptr);
      filter->Prepare(layer->ActiveIndex);
    }
  }
}

int32_t TZQBLocalCursor::WithUnfilteredQueryFilter(
    int32_t FilterHandle, const std::function<int32_t(TZQBExprFilter&, int32_t)>& Answer) {
  int32_t result = -1;
  RunFrame(ZQBFuncActivateFilter, [&] {
    SyncUpdateCounter(false);
    RecomputeActiveFilters();
    if (FLayers.size() > 1 || GetFiltersInEffect() || !FViewManagers.empty()) return;
    TZQBCursorFilterLayer& layer = CurrentLayer();
    auto* filter = dynamic_cast<TZQBExprFilter*>(layer.QueryFilters->Validate(FilterHandle));
    if (filter == nullptr || filter->Active()) return;
    SyncFilterBitCount();
    result = Answer(*filter, FFilterBitmap->BitCount());
  });
  return result;
}

int32_t TZQBLocalCursor::CountQueryFilterRows(int32_t FilterHandle) {
  return WithUnfilteredQueryFilter(FilterHandle, [](TZQBExprFilter& Filter, int32_t BitCount) {
    return Filter.CountIndexedRows(BitCount);
  });
}

int32_t TZQBLocalCursor::FindQueryFilterEndRow(int32_t FilterHandle, int32_t IndexNumber,
                                               bool Lowest) {
  return WithUnfilteredQueryFilter(FilterHandle, [&](TZQBExprFilter& Filter, int32_t BitCount) {
    return Filter.FindIndexedEndRow(IndexNumber, BitCount, Lowest);
  });
}

bool TZQBLocalCursor::CollectQueryFilterKeyValues(int32_t FilterHandle, int32_t IndexNumber,
                                                  TZQBKeyValueRows& Values) {
  Values.Clear();
  const int32_t found =
      WithUnfilteredQueryFilter(FilterHandle, [&](TZQBExprFilter& Filter, int32_t BitCount) {
        return Filter.CollectIndexedKeyValues(IndexNumber, BitCount, Values) ? 1 : -1;
      });
  if (found < 0) Values.Clear();
  return found >= 0;
}

namespace {

// The inactive key-seek query filter of Handle in Filters, else nullptr.
TZQBExprFilter* SeekingQueryFilter(TZQBLocalFilters& Filters, int32_t Handle) {
  TZQBLocalFilter* validated = Filters.Validate(Handle);
  TZQBExprFilter* filter = validated != nullptr ? validated->AsExprFilter() : nullptr;
  return filter != nullptr && !filter->Active() && filter->KeySeek() ? filter : nullptr;
}

}  // namespace

bool TZQBLocalCursor::QueryFilterSeeks(int32_t FilterHandle) {
  if (GetActiveIndex() != -1) return false;
  return SeekingQueryFilter(*CurrentLayer().QueryFilters, FilterHandle) != nullptr;
}

bool TZQBLocalCursor::SeekQueryFilterRows(int32_t FilterHandle, std::vector<int32_t>& Rows) {
  int32_t counter = 0;
  return SeekQueryFilter(FilterHandle, Rows, false, counter);
}

bool TZQBLocalCursor::SeekQueryFilterFirstRow(int32_t FilterHandle, std::vector<int32_t>& Rows,
                                              int32_t& SearchCounter) {
  return SeekQueryFilter(FilterHandle, Rows, true, SearchCounter);
}

bool TZQBLocalCursor::SeekQueryFilter(int32_t FilterHandle, std::vector<int32_t>& Rows,
                                      bool TakeFirst, int32_t& SearchCounter) {
  Rows.clear();
  bool result = false;
  bool taken = false;
  RunFrame(ZQBFuncActivateFilter, [&] {
    // Another session's commit moves the update counter, so that rows kept
    // from an earlier search of the same key are not taken.
    CheckTableChanges();
    SyncUpdateCounter(false);
    if (GetActiveIndex() != -1) return;
    // CollectKeySeekRows answers False for a filter that is no key search,
    // as SeekingQueryFilter would: the test is made once.
    TZQBLocalFilter* validated = CurrentLayer().QueryFilters->Validate(FilterHandle);
    TZQBExprFilter* filter = validated != nullptr ? validated->AsExprFilter() : nullptr;
    if (filter == nullptr || filter->Active()) return;
    SyncFilterBitCount();
    if (!filter->CollectKeySeekRows(FFilterBitmap->BitCount(), FTableManager->UpdateCounter(),
                                    Rows))
      return;
    // Only the rows the cursor's other filters leave.
    Rows.erase(std::remove_if(Rows.begin(), Rows.end(),
                              [&](int32_t Number) { return !RowInFilter(Number); }),
               Rows.end());
    result = true;
    SearchCounter = FUpdateCounter;
    if (!TakeFirst || Rows.empty()) return;
    // The first row as SetToSearchedRow takes it, under the same check.
    const int32_t number = Rows.front();
    RetryStep([&](bool& fc) { FRowsetNavigator->TakeRowAlone(number, fc); });
    taken = true;
  });
  if (!result) Rows.clear();
  if (taken) FilterCurrentRow(ZQB_FILTER_FIRST);
  return result;
}

bool TZQBLocalCursor::KeySearchRowsHold(int32_t SearchCounter) {
  bool holds = false;
  RunFrame(ZQBFuncActivateFilter, [&] {
    CheckTableChanges();
    SyncUpdateCounter(false);
    holds = !FStatic && FUpdateCounter == SearchCounter && GetActiveIndex() == -1;
  });
  return holds;
}

bool TZQBLocalCursor::ActivateQueryFilter(int32_t FilterHandle, bool WantProgress) {
  bool result = false;
  RunFrame(ZQBFuncActivateFilter, [&] {
    SyncUpdateCounter(false);
    TZQBCursorFilterLayer& layer = CurrentLayer();
    TZQBLocalFilter* filter = layer.QueryFilters->Validate(FilterHandle);
    filter->SetActive(true);
    FActiveFilters = true;
    SyncFilterBitCount();
    const int32_t bitCount = FFilterBitmap->BitCount();
    result = layer.QueryFilters->Evaluate(filter, bitCount, layer.ActiveIndex, false, WantProgress);
    if (result && filter->Dependencies())
      result = layer.QueryFilters->EvaluateFrom(filter->Position() + 1, bitCount,
                                                layer.ActiveIndex, true, WantProgress);
    BuildFilters();
    ResyncNavigator();
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
  return result;
}

// ---- Key reads -------------------------------------------------------------------------------

bool TZQBLocalCursor::SetKeyRead(const std::vector<TZQBValue*>& KeyValues) {
  const int32_t index = GetActiveIndex();
  if (FKeyRead || index < 0 || FStatic || FLayers.size() > 1 || !FViewManagers.empty())
    return false;
  RecomputeActiveFilters();
  if (FActiveFilters) return false;
  TZQBIndexDefinition* definition = FTableManager->IndexManager()->IndexOwner()->GetIndex(index);
  if (definition == nullptr || definition->TextIndex() ||
      definition->IndexColumnCount() != int32_t(KeyValues.size()))
    return false;
  TZQBCursorIndexNavigator* navigator = IndexNavigator(index);
  if (navigator == nullptr) return false;
  navigator->SetRestrictedKeyValues(index, KeyValues);
  FKeyRead = true;
  FKeyReadCount = -1;
  FKeyReadRow = 0;
  FFilterRowCount = 0;
  return true;
}

bool TZQBLocalCursor::SetToKeyRow(int32_t Index, const std::vector<TZQBValue*>& KeyValues) {
  TZQBIndexManager* indexManager = FTableManager->IndexManager();
  TZQBIndexDefinition* definition =
      indexManager != nullptr ? indexManager->IndexOwner()->GetIndex(Index) : nullptr;
  if (definition == nullptr || GetActiveIndex() != -1 || GetFiltersInEffect() ||
      definition->IndexColumnCount() != int32_t(KeyValues.size()))
    return false;
  bool found = false;
  RunFrame(ZQBFuncSetToRowNumber, [&] {
    CheckTableChanges();
    SyncUpdateCounter(false);
    if (!FKeySearchValues || FKeySearchValues->OwnerIndex() != definition)
      FKeySearchValues = std::make_unique<TZQBContainedIndexKeyValues>(FCharacterSet, definition);
    for (size_t i = 0; i < KeyValues.size(); ++i)
      FKeySearchValues->Items(int32_t(i))->Assign(KeyValues[i]);
    TZQBCursorIndexNavigator* navigator = IndexNavigator(Index);
    indexManager->SetIndexNumber(Index);
    RetryStep([&](bool& fc) {
      // No filter applies (checked above): the search serves only its row
      // number and leaves the navigator reset.
      const int32_t number = navigator->FindRowNumber(FKeySearchValues.get(), fc);
      if (fc) return;
      found = number > 0 && FRowsetNavigator->TakeRowAlone(number, fc) && !fc;
    });
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
  return found;
}

void TZQBLocalCursor::DropKeyRead() {
  if (!FKeyRead) return;
  FKeyRead = false;
  FKeyReadCount = -1;
  FKeyReadRow = 0;
  if (TZQBCursorIndexNavigator* navigator = IndexNavigator(GetActiveIndex())) {
    navigator->ClearRestrictedKey();
    navigator->ResetPosition();
  }
  FRowsetNavigator->ResetPosition();
}

void TZQBLocalCursor::MaterializeKeyRead() {
  const int32_t index = GetActiveIndex();
  TZQBCursorIndexNavigator* navigator = IndexNavigator(index);
  FKeyRead = false;
  FKeyReadCount = -1;
  FKeyReadRow = 0;
  navigator->ClearRestrictedKey();
  // The rows of the key, as SetRange would bound them, but among the query
  // filters: the cursor's own range stays free for its user.
  auto filter = std::make_unique<TZQBRangeFilter>(this);
  filter->Prepare(index);
  filter->StartKeyValues()->Assign(navigator->RestrictedKeyValues());
  filter->StartKeyValues()->SetRowID(0);
  filter->EndKeyValues()->Assign(navigator->RestrictedKeyValues());
  filter->EndKeyValues()->SetRowID(0);
  filter->SetActive(true);
  SyncFilterBitCount();
  filter->Bitmap()->SetBitCount(FFilterBitmap->BitCount());
  filter->Update(toNONE, index, true, false);
  CurrentLayer().QueryFilters->Add(std::move(filter), false);
  FActiveFilters = true;
  BuildFilters();
  ResyncNavigator();
}

int32_t TZQBLocalCursor::KeyReadRowCount() {
  if (FKeyReadCount >= 0) return FKeyReadCount;
  int32_t count = 0;
  try {
    const int32_t index = GetActiveIndex();
    TZQBCursorIndexNavigator* active = IndexNavigator(index);
    if (!FKeyCountNavigator || FKeyCountNavigator->IndexNumber() != index)
      FKeyCountNavigator =
          std::make_unique<TZQBCursorIndexNavigator>(this, FTableManager->IndexManager(), index);
    bool foundChanges = false;
    do {
      foundChanges = false;
      const int32_t found =
          FKeyCountNavigator->Search(active->RestrictedKeyValues(), 0, false, foundChanges);
      if (foundChanges)
        SyncUpdateCounter(false);
      else
        count = found == 0 ? 1 : 0;
    } while (foundChanges);
    FKeyCountNavigator->ResetPosition();
  } catch (const std::exception& E) {
    FailFrame(0, E);
    throw;
  }
  ReleaseReadLock();
  FKeyReadCount = count;
  return count;
}
