// Local filters and their lists. See zqblocalfilter.h.
#include "engine/local/cursors/zqblocalfilter.h"

#include "engine/foundation/zqbbitmap.h"
#include "engine/local/cursors/zqbfilterexpr.h"
#include "engine/local/cursors/zqbfilternav.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/zqbindexfile.h"


// ---- TZQBLocalFilter ---------------------------------------------------------------------

TZQBLocalFilter::TZQBLocalFilter(TZQBLocalCursor* OwnerCursor)
    : FCursor(OwnerCursor), FBitmap(std::make_unique<TZQBSparseBitmap>(true, true, 0)) {
  FNumIndexNavigators = OwnerCursor != nullptr ? OwnerCursor->Indexes()->Count() : 0;
  FIndexNavigators.resize(size_t(FNumIndexNavigators));
}

TZQBLocalFilter::~TZQBLocalFilter() { FreeNavigators(); }

bool TZQBLocalFilter::SetProgress(int32_t, bool&) { ZQBRaiseNotBuilt("SetProgress"); }
void TZQBLocalFilter::SetActive(bool) { ZQBRaiseNotBuilt("SetActive"); }
void TZQBLocalFilter::SetPosition(int32_t Value) { FPosition = Value; }
void TZQBLocalFilter::SetDependencies(bool Value) { FDependencies = Value; }
void TZQBLocalFilter::Prepare(int32_t) {}
void TZQBLocalFilter::Unprepare() {}
void TZQBLocalFilter::Optimize() {}
void TZQBLocalFilter::Assign(TZQBLocalFilter*) {}
bool TZQBLocalFilter::CheckRow(TZQBRowValues*) { return true; }
bool TZQBLocalFilter::ValidateRow(int32_t, TZQBRowValues*) { ZQBRaiseNotBuilt("ValidateRow"); }
void TZQBLocalFilter::UpdateRow(int32_t, TZQBRowValues*) { ZQBRaiseNotBuilt("UpdateRow"); }
void TZQBLocalFilter::DeleteRow(int32_t) { ZQBRaiseNotBuilt("DeleteRow"); }
TZQBFilterRowsetNavigator* TZQBLocalFilter::GetRowsetNavigator() {
  ZQBRaiseNotBuilt("GetRowsetNavigator");
}
TZQBFilterIndexNavigator* TZQBLocalFilter::GetIndexNavigator(int32_t) {
  ZQBRaiseNotBuilt("GetIndexNavigator");
}
void TZQBLocalFilter::FreeNavigators() {
  FRowsetNavigator.reset();
  for (auto& navigator : FIndexNavigators) navigator.reset();
}
void TZQBLocalFilter::RaiseBitCount(int32_t RowNumber) {
  if (FBitmap->BitCount() < RowNumber) FBitmap->SetBitCount(RowNumber);
}

// ---- TZQBLocalFilters --------------------------------------------------------------------

TZQBLocalFilters::TZQBLocalFilters(TZQBLocalCursor* OwnerCursor) : FCursor(OwnerCursor) {}
TZQBLocalFilters::~TZQBLocalFilters() { DeleteAll(); }
bool TZQBLocalFilters::GetActive() const { ZQBRaiseNotBuilt("TZQBLocalFilters::GetActive"); }
void TZQBLocalFilters::Add(std::unique_ptr<TZQBLocalFilter>, bool) {
  ZQBRaiseNotBuilt("TZQBLocalFilters::Add");
}
void TZQBLocalFilters::Delete(TZQBLocalFilter*) { ZQBRaiseNotBuilt("TZQBLocalFilters::Delete"); }
void TZQBLocalFilters::DeleteAll() {
  FFilters.clear();
  FCount = 0;
}
TZQBLocalFilter* TZQBLocalFilters::Validate(int32_t) {
  ZQBRaiseNotBuilt("TZQBLocalFilters::Validate");
}
void TZQBLocalFilters::SetDependencies(TZQBLocalFilter*) {
  ZQBRaiseNotBuilt("TZQBLocalFilters::SetDependencies");
}
bool TZQBLocalFilters::CheckRow(TZQBRowValues*) { ZQBRaiseNotBuilt("TZQBLocalFilters::CheckRow"); }
void TZQBLocalFilters::ValidateRow(int32_t, TZQBRowValues*) {
  ZQBRaiseNotBuilt("TZQBLocalFilters::ValidateRow");
}
void TZQBLocalFilters::DeleteRow(int32_t) { ZQBRaiseNotBuilt("TZQBLocalFilters::DeleteRow"); }
bool TZQBLocalFilters::Evaluate(TZQBLocalFilter*, int32_t, int32_t, bool, bool) {
  ZQBRaiseNotBuilt("TZQBLocalFilters::Evaluate");
}
bool TZQBLocalFilters::EvaluateFrom(int32_t, int32_t, int32_t, bool, bool) {
  ZQBRaiseNotBuilt("TZQBLocalFilters::EvaluateFrom");
}
void TZQBLocalFilters::Build(TZQBSparseBitmap*, TZQBRangeFilter*, bool&, bool&, bool&) {
  ZQBRaiseNotBuilt("TZQBLocalFilters::Build");
}
void TZQBLocalFilters::SetFilterBitCount(TZQBLocalFilter*, int32_t) {
  ZQBRaiseNotBuilt("TZQBLocalFilters::SetFilterBitCount");
}
void TZQBLocalFilters::GrowCapacity(int32_t) { ZQBRaiseNotBuilt("GrowCapacity"); }
int32_t TZQBLocalFilters::IndexOf(const TZQBLocalFilter*) const { return -1; }

// ---- TZQBExprFilter ----------------------------------------------------------------------

TZQBExprFilter::TZQBExprFilter(TZQBLocalCursor* OwnerCursor,
                               const TZQBEvaluatorContext* ContextToUse)
    : TZQBExprFilter(OwnerCursor, ContextToUse, true) {}

TZQBExprFilter::TZQBExprFilter(TZQBLocalCursor* OwnerCursor,
                               const TZQBEvaluatorContext* ContextToUse, bool MakeExpr)
    : TZQBLocalFilter(OwnerCursor) {
  SetExecutionType(ZQBFilterExecExpr);
  if (ContextToUse != nullptr) {
    FContext.SetDatabaseManager(ContextToUse->CurrentDatabaseManager());
    FContext.CurrentTable = ContextToUse->CurrentTable;
  }
  if (MakeExpr) FinishCreate();
}

TZQBExprFilter::~TZQBExprFilter() = default;

void TZQBExprFilter::FinishCreate() { ZQBRaiseNotBuilt("TZQBExprFilter::Create"); }
void TZQBExprFilter::Prepare(int32_t) { ZQBRaiseNotBuilt("TZQBExprFilter::Prepare"); }
void TZQBExprFilter::Unprepare() {}
void TZQBExprFilter::Optimize() { ZQBRaiseNotBuilt("TZQBExprFilter::Optimize"); }
bool TZQBExprFilter::Update(TZQBTokenOperator, int32_t, bool, bool) {
  ZQBRaiseNotBuilt("TZQBExprFilter::Update");
}
bool TZQBExprFilter::CheckRow(TZQBRowValues*) { ZQBRaiseNotBuilt("TZQBExprFilter::CheckRow"); }
void TZQBExprFilter::UpdateRow(int32_t, TZQBRowValues*) {
  ZQBRaiseNotBuilt("TZQBExprFilter::UpdateRow");
}
std::unique_ptr<TZQBFilterExpr> TZQBExprFilter::CreateExpr() {
  ZQBRaiseNotBuilt("TZQBExprFilter::CreateExpr");
}
void TZQBExprFilter::ResetChangedBitmaps(bool) { ZQBRaiseNotBuilt("ResetChangedBitmaps"); }
bool TZQBExprFilter::BuildBitmap(TZQBExprToken*, TZQBSparseBitmap*, bool&, bool) {
  ZQBRaiseNotBuilt("TZQBExprFilter::BuildBitmap");
}
int32_t TZQBExprFilter::GetIndexNumberForToken(TZQBExprToken*) {
  ZQBRaiseNotBuilt("GetIndexNumberForToken");
}
int32_t TZQBExprFilter::GetTextIndexNumberForToken(TZQBExprToken*) {
  ZQBRaiseNotBuilt("GetTextIndexNumberForToken");
}
TZQBFilterIndexNavigator* TZQBExprFilter::GetIndexNavigatorForNumber(int32_t) {
  ZQBRaiseNotBuilt("GetIndexNavigatorForNumber");
}
TZQBFilterIndexNavigator* TZQBExprFilter::GetScanIndexNavigator() {
  ZQBRaiseNotBuilt("GetScanIndexNavigator");
}
TZQBExprToken* TZQBExprFilter::RootToken() const { ZQBRaiseNotBuilt("RootToken"); }
bool TZQBExprFilter::EvaluateRow(TZQBRowValues*) { ZQBRaiseNotBuilt("EvaluateRow"); }
bool TZQBExprFilter::BuildIndexedBitmap(TZQBExprToken*, TZQBSparseBitmap*, bool&, bool) {
  ZQBRaiseNotBuilt("BuildIndexedBitmap");
}
void TZQBExprFilter::EvaluateValue(TZQBExprToken*) { ZQBRaiseNotBuilt("EvaluateValue"); }

TZQBQueryFilter::TZQBQueryFilter(TZQBLocalCursor* OwnerCursor,
                                 const TZQBEvaluatorContext* ContextToUse)
    : TZQBExprFilter(OwnerCursor, ContextToUse, false) {
  FinishCreate();
}
std::unique_ptr<TZQBFilterExpr> TZQBQueryFilter::CreateExpr() {
  ZQBRaiseNotBuilt("TZQBQueryFilter::CreateExpr");
}

// ---- Range filters -----------------------------------------------------------------------

TZQBRangeFilter::TZQBRangeFilter(TZQBLocalCursor* OwnerCursor)
    : TZQBRangeFilter(OwnerCursor, ZQBFilterExecRange, ZQBOptimizeFull) {}
TZQBRangeFilter::TZQBRangeFilter(TZQBLocalCursor* OwnerCursor, int32_t ExecutionType,
                                 int32_t OptimizeType)
    : TZQBLocalFilter(OwnerCursor) {
  SetExecutionType(ExecutionType);
  SetOptimizeType(OptimizeType);
}
TZQBRangeFilter::~TZQBRangeFilter() { Unprepare(); }
void TZQBRangeFilter::SetActive(bool) { ZQBRaiseNotBuilt("TZQBRangeFilter::SetActive"); }
void TZQBRangeFilter::Prepare(int32_t) { ZQBRaiseNotBuilt("TZQBRangeFilter::Prepare"); }
void TZQBRangeFilter::Unprepare() {
  FStartKeyValues.reset();
  FEndKeyValues.reset();
  FPrepared = false;
}
void TZQBRangeFilter::Assign(TZQBLocalFilter*) { ZQBRaiseNotBuilt("TZQBRangeFilter::Assign"); }
bool TZQBRangeFilter::Update(TZQBTokenOperator, int32_t, bool, bool) {
  ZQBRaiseNotBuilt("TZQBRangeFilter::Update");
}
bool TZQBRangeFilter::CheckRow(TZQBRowValues*) { ZQBRaiseNotBuilt("TZQBRangeFilter::CheckRow"); }
void TZQBRangeFilter::UpdateRow(int32_t, TZQBRowValues*) {
  ZQBRaiseNotBuilt("TZQBRangeFilter::UpdateRow");
}

TZQBExprRangeFilter::TZQBExprRangeFilter(TZQBLocalCursor* OwnerCursor)
    : TZQBRangeFilter(OwnerCursor, ZQBFilterExecExprRange, ZQBOptimizeRowScan) {}
bool TZQBExprRangeFilter::Update(TZQBTokenOperator, int32_t, bool, bool) {
  ZQBRaiseNotBuilt("TZQBExprRangeFilter::Update");
}

TZQBSeqRangeFilter::TZQBSeqRangeFilter(TZQBLocalCursor* OwnerCursor)
    : TZQBRangeFilter(OwnerCursor, ZQBFilterExecSeqRange, ZQBOptimizeFull) {}
bool TZQBSeqRangeFilter::Update(TZQBTokenOperator, int32_t, bool, bool) {
  ZQBRaiseNotBuilt("TZQBSeqRangeFilter::Update");
}
