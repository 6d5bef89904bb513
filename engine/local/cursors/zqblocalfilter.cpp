// Local filters and their lists. See zqblocalfilter.h and README.md, Filters.
#include "engine/local/cursors/zqblocalfilter.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <utility>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqbmath.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbwords.h"
#include "engine/local/cursors/zqbfilterexpr.h"
#include "engine/local/cursors/zqbfilternav.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/files/zqbindexfile.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/sql/zqbeval.h"
#include "engine/sql/zqboptimizer.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbvalue.h"

namespace {

// A comparison has its column in the left token and its value in the right one, while other
// indexed conditions keep the column in argument 0 and the values after it. BuildIndexedBitmap and
// IndexSeekToken use this test to tell the two layouts apart.
bool IsComparison(TZQBTokenOperator Operator) {
  return Operator == toEQ || Operator == toNE || Operator == toLT || Operator == toLE ||
         Operator == toGT || Operator == toGE;
}

// These operators are answered with a word list from a text index, so BuildIndexedBitmap handles
// them before it looks for an ordinary index or evaluates key values.
bool IsContainsFamily(TZQBTokenOperator Operator) {
  return Operator == toCONTAINS || Operator == toCONTAINSANY || Operator == toNOTCONTAINS ||
         Operator == toNOTCONTAINSANY;
}

// A condition selects a row only when it is known to be true. A missing value and a NULL result
// both count as false, so a comparison with NULL rejects the row.
bool Truth(TZQBExprToken* Token) {
  return Token->Value != nullptr && !Token->Value->Null() && Token->Value->AsBoolean();
}

}  // namespace

// ---- TZQBLocalFilter ---------------------------------------------------------------------

TZQBLocalFilter::TZQBLocalFilter(TZQBLocalCursor* OwnerCursor)
    : FCursor(OwnerCursor), FBitmap(std::make_unique<TZQBSparseBitmap>(true, true, 0)) {
  // There is one navigator slot for each index the cursor has at this moment, and the slots stay
  // empty until GetIndexNavigator fills them. The number is not refreshed here later, so a higher
  // index number gets no navigator. Without a cursor there are no slots.
  FNumIndexNavigators = OwnerCursor != nullptr ? OwnerCursor->Indexes()->Count() : 0;
  FIndexNavigators.resize(size_t(FNumIndexNavigators));
}

TZQBLocalFilter::~TZQBLocalFilter() { FreeNavigators(); }

// The answer goes out twice, in Continue and as the result. False means the work in progress
// should stop.
bool TZQBLocalFilter::SetProgress(int32_t PercentDone, bool& Continue) {
  Continue = FCursor->TableManager()->Owner()->CheckProgressInterval(PercentDone);
  return Continue;
}

// Switching a filter off empties its bitmap. Switching it on fills nothing: the rows appear only
// after an Update or the row methods below. Setting the value it already has leaves the bitmap as
// it is.
void TZQBLocalFilter::SetActive(bool Value) {
  if (Value == FActive) return;
  FActive = Value;
  if (!Value) FBitmap->ClearBits();
}

void TZQBLocalFilter::SetPosition(int32_t Value) { FPosition = Value; }
void TZQBLocalFilter::SetDependencies(bool Value) { FDependencies = Value; }
void TZQBLocalFilter::Prepare(int32_t) {}
void TZQBLocalFilter::Unprepare() {}
void TZQBLocalFilter::Optimize() {}
void TZQBLocalFilter::Assign(TZQBLocalFilter*) {}
// The base class has no condition of its own, so it accepts every row. ValidateRow relies on the
// override in the derived class for the real verdict.
bool TZQBLocalFilter::CheckRow(TZQBRowValues*) { return true; }

// A row number must lie within the bitmap's bit count before its bit is touched. The count only
// grows here: with 5 bits, row 8 raises it to 8, while row 3 leaves it at 5.
void TZQBLocalFilter::RaiseBitCount(int32_t RowNumber) {
  if (FBitmap->BitCount() < RowNumber) FBitmap->SetBitCount(RowNumber);
}

// Tests the row through the virtual CheckRow and writes the verdict to the bitmap in both
// directions, so a row that qualified before and no longer does loses its bit.
bool TZQBLocalFilter::ValidateRow(int32_t RowNumber, TZQBRowValues* RowValues) {
  RaiseBitCount(RowNumber);
  const bool passes = CheckRow(RowValues);
  if (passes)
    FBitmap->SetBit(RowNumber);
  else
    FBitmap->ClearBit(RowNumber, true);
  return passes;
}

// Marks the row without testing it. Derived filters call this first, which also raises the bit
// count, and then clear the bit again if their condition fails.
void TZQBLocalFilter::UpdateRow(int32_t RowNumber, TZQBRowValues*) {
  RaiseBitCount(RowNumber);
  FBitmap->SetBit(RowNumber);
}

void TZQBLocalFilter::DeleteRow(int32_t RowNumber) {
  RaiseBitCount(RowNumber);
  FBitmap->ClearBit(RowNumber, true);
}

TZQBFilterRowsetNavigator* TZQBLocalFilter::GetRowsetNavigator() {
  // A navigator is looked for in three steps: the one this filter already has, a spare one from
  // the cursor, and last a new one. It then stays with the filter until it is given away or freed.
  if (!FRowsetNavigator) FRowsetNavigator = FCursor->TakeSpareFilterRowsetNavigator(this);
  if (!FRowsetNavigator)
    FRowsetNavigator = std::make_unique<TZQBFilterRowsetNavigator>(
        this, FCursor->TableManager()->RowsetManager());
  return FRowsetNavigator.get();
}

TZQBFilterIndexNavigator* TZQBLocalFilter::GetIndexNavigator(int32_t IndexNumber) {
  // An index number outside the slots gives null instead of an error, so callers have to test the
  // result.
  if (IndexNumber < 0 || IndexNumber >= FNumIndexNavigators) return nullptr;
  TZQBIndexManager* manager = FCursor->TableManager()->IndexManager();
  // The index manager is shared, and this call changes its current index even when the navigator
  // already exists. Code that depends on the current index must not assume it is unchanged after
  // asking for a navigator.
  manager->SetIndexNumber(IndexNumber);
  auto& slot = FIndexNavigators[size_t(IndexNumber)];
  if (!slot) slot = FCursor->TakeSpareFilterNavigator(IndexNumber, this);
  if (!slot) slot = std::make_unique<TZQBFilterIndexNavigator>(this, manager, IndexNumber);
  return slot.get();
}

// Hands the navigators to the pool so that other filters can reuse them. The moved slots become
// null but stay in place, so a later GetIndexNavigator call simply fills them again.
void TZQBLocalFilter::GiveIndexNavigators(
    std::vector<std::unique_ptr<TZQBFilterIndexNavigator>>& Pool) {
  for (auto& navigator : FIndexNavigators)
    if (navigator) Pool.push_back(std::move(navigator));
}

void TZQBLocalFilter::GiveRowsetNavigator(
    std::vector<std::unique_ptr<TZQBFilterRowsetNavigator>>& Pool) {
  if (FRowsetNavigator) Pool.push_back(std::move(FRowsetNavigator));
}

void TZQBLocalFilter::FreeNavigators() {
  FRowsetNavigator.reset();
  for (auto& navigator : FIndexNavigators) navigator.reset();
}

// ---- TZQBLocalFilters --------------------------------------------------------------------

TZQBLocalFilters::TZQBLocalFilters(TZQBLocalCursor* OwnerCursor) : FCursor(OwnerCursor) {}

TZQBLocalFilters::~TZQBLocalFilters() {
  // An exception leaving a destructor would end the program, so whatever DeleteAll rethrows stops
  // here.
  try {
    DeleteAll();
  } catch (...) {
  }
}

bool TZQBLocalFilters::GetActive() const {
  for (int32_t i = 0; i < FCount; ++i)
    if (FFilters[size_t(i)]->Active()) return true;
  return false;
}

void TZQBLocalFilters::GrowCapacity(int32_t NewCount) {
  if (NewCount <= FCapacity) return;
  // Room is reserved in steps of eight: a count of 8 gives 8 and a count of 9 gives (9 + 7) / 8 *
  // 8 = 16.
  FCapacity = (NewCount + 7) / 8 * 8;
  FFilters.reserve(size_t(FCapacity));
}

int32_t TZQBLocalFilters::IndexOf(const TZQBLocalFilter* Filter) const {
  for (int32_t i = 0; i < FCount; ++i)
    if (FFilters[size_t(i)].get() == Filter) return i;
  return -1;
}

// Takes ownership and gives the filter its handle. The list is kept in rising order of execution
// type; with OptimizationOrder, filters of one type are also placed by falling optimization level.
// The order matters because Evaluate feeds the rows of earlier filters to later ones. A null
// filter is ignored.
void TZQBLocalFilters::Add(std::unique_ptr<TZQBLocalFilter> Filter, bool OptimizationOrder) {
  if (!Filter) return;
  Filter->SetHandle(IncrementCounter(FLastHandle, 1));
  // After the last filter whose execution type is not above its own.
  int32_t position = FCount;
  // Filters of equal type are not passed, so a new one goes behind them: with types 1, 1, 3 a new
  // type 1 lands at position 2. In the second loop, levels 3, 1 and a new level 2 give 3, 2, 1,
  // and equal levels again keep their order of arrival.
  while (position > 0 &&
         FFilters[size_t(position - 1)]->ExecutionType() > Filter->ExecutionType())
    --position;
  // Then forward over the filters of its type with a lower level.
  if (OptimizationOrder)
    while (position > 0 &&
           FFilters[size_t(position - 1)]->ExecutionType() == Filter->ExecutionType() &&
           FFilters[size_t(position - 1)]->OptimizeType() < Filter->OptimizeType())
      --position;
  GrowCapacity(FCount + 1);
  FFilters.insert(FFilters.begin() + position, std::move(Filter));
  ++FCount;
}

void TZQBLocalFilters::Delete(TZQBLocalFilter* Filter) {
  const int32_t index = IndexOf(Filter);
  if (index < 0) return;
  // The filter leaves the list and the count before it is destroyed, so anything its destructor
  // sets off sees a list that no longer contains it. A filter that is not in the list is left
  // alone.
  std::unique_ptr<TZQBLocalFilter> removed = std::move(FFilters[size_t(index)]);
  FFilters.erase(FFilters.begin() + index);
  --FCount;
  removed.reset();
}

// The filters move to a local list and the count drops to zero first, so the object is already
// empty and consistent while they are being destroyed, last one first.
void TZQBLocalFilters::DeleteAll() {
  std::vector<std::unique_ptr<TZQBLocalFilter>> filters = std::move(FFilters);
  FFilters.clear();
  FCount = 0;
  std::exception_ptr failure;
  while (!filters.empty()) {
    try {
      filters.back().reset();
    } catch (...) {
      // Only the first failure is remembered. It is rethrown after the loop, so one failing filter
      // does not keep the others from being released.
      if (!failure) failure = std::current_exception();
    }
    filters.pop_back();
  }
  if (failure) std::rethrow_exception(failure);
}

// Finds a filter by its handle and refreshes what depends on its place in the list: its position
// and whether later filters build on it. Both can go stale when filters are added or deleted, so
// they are worked out at each call.
TZQBLocalFilter* TZQBLocalFilters::Validate(int32_t FilterHandle) {
  for (int32_t i = 0; i < FCount; ++i) {
    TZQBLocalFilter* filter = FFilters[size_t(i)].get();
    if (filter->Handle() != FilterHandle) continue;
    filter->SetDependencies(false);
    filter->SetPosition(i);
    SetDependencies(filter);
    return filter;
  }
  FCursor->RaiseFilterError(u"Filter not found");
  ZQBRaiserReturned();
}

// A later active filter below the full level starts from the bitmaps of the filters before it, as
// Evaluate does. When there is one, a change to this filter's rows also affects that filter's
// bitmap. The flag is only ever set here; Validate clears it beforehand.
void TZQBLocalFilters::SetDependencies(TZQBLocalFilter* Filter) {
  const int32_t index = IndexOf(Filter);
  if (index < 0) return;
  for (int32_t i = index + 1; i < FCount; ++i) {
    TZQBLocalFilter* later = FFilters[size_t(i)].get();
    if (later->Active() && later->OptimizeType() < ZQBOptimizeFull) {
      Filter->SetDependencies(true);
      return;
    }
  }
}

// Tests values against the active filters without touching a bitmap, so it can stop at the first
// refusal. With no active filter the row passes.
bool TZQBLocalFilters::CheckRow(TZQBRowValues* NewRowValues) {
  for (int32_t i = 0; i < FCount; ++i) {
    TZQBLocalFilter* filter = FFilters[size_t(i)].get();
    if (filter->Active() && !filter->CheckRow(NewRowValues)) return false;
  }
  return true;
}

// Unlike CheckRow, this does not stop when a filter refuses the row: each active filter has a
// bitmap of its own, and all of them need the new verdict.
void TZQBLocalFilters::ValidateRow(int32_t ExistingRowNumber, TZQBRowValues* ExistingRowValues) {
  for (int32_t i = 0; i < FCount; ++i) {
    TZQBLocalFilter* filter = FFilters[size_t(i)].get();
    if (filter->Active()) filter->ValidateRow(ExistingRowNumber, ExistingRowValues);
  }
}

void TZQBLocalFilters::DeleteRow(int32_t ExistingRowNumber) {
  for (int32_t i = 0; i < FCount; ++i) {
    TZQBLocalFilter* filter = FFilters[size_t(i)].get();
    if (filter->Active()) filter->DeleteRow(ExistingRowNumber);
  }
}

// A count of zero or less leaves the bitmap's size unchanged, as does an inactive filter.
void TZQBLocalFilters::SetFilterBitCount(TZQBLocalFilter* Filter, int32_t BitCount) {
  if (Filter != nullptr && Filter->Active() && BitCount > 0)
    Filter->Bitmap()->SetBitCount(BitCount);
}

// Brings one filter's bitmap up to date. True also stands for nothing to do, as for an inactive
// filter or a table without rows; false means the filter's Update did not finish.
bool TZQBLocalFilters::Evaluate(TZQBLocalFilter* FilterToEvaluate, int32_t BitCount,
                                int32_t IndexNumber, bool ForceUpdate, bool WantProgress) {
  SetFilterBitCount(FilterToEvaluate, BitCount);
  if (BitCount < 1 || FilterToEvaluate == nullptr || !FilterToEvaluate->Active()) return true;
  TZQBTokenOperator upper = toNONE;
  if (FilterToEvaluate->OptimizeType() < ZQBOptimizeFull) {
    // Only the rows the active filters before it left can qualify.
    TZQBSparseBitmap* bitmap = FilterToEvaluate->Bitmap();
    // The first active filter's rows are copied and the following ones are intersected with them.
    // With rows 1, 2, 3 in the first and 2, 3, 5 in the second, a third filter starts from 2 and
    // 3. If no active filter comes before it, upper stays toNONE and Update gets no starting rows.
    for (int32_t i = 0; i < FCount; ++i) {
      TZQBLocalFilter* filter = FFilters[size_t(i)].get();
      if (filter == FilterToEvaluate) break;
      if (!filter->Active()) continue;
      if (upper == toNONE)
        bitmap->Assign(*filter->Bitmap());
      else
        bitmap->AndBits(*filter->Bitmap());
      upper = toAND;
    }
    // The copied bitmap may have another size, so the count is set again to cover the table's
    // rows.
    bitmap->SetBitCount(BitCount);
  }
  return FilterToEvaluate->Update(upper, IndexNumber, ForceUpdate, WantProgress);
}

// Evaluates in list order, because a later filter may start from the bitmaps just built for the
// earlier ones. It stops at the first filter that does not finish, leaving those after it sized
// but not updated.
bool TZQBLocalFilters::EvaluateFrom(int32_t StartPosition, int32_t BitCount, int32_t IndexNumber,
                                    bool ForceUpdate, bool WantProgress) {
  const int32_t start = StartPosition < 0 ? 0 : StartPosition;
  for (int32_t i = start; i < FCount; ++i) SetFilterBitCount(FFilters[size_t(i)].get(), BitCount);
  bool result = true;
  for (int32_t i = start; i < FCount; ++i) {
    result = Evaluate(FFilters[size_t(i)].get(), BitCount, IndexNumber, ForceUpdate, WantProgress);
    if (!result) break;
  }
  return result;
}

// Intersects the active filters' bitmaps into FilterBitmap. The three flags are only set to true,
// never cleared, so the caller must initialise them. If FoundActive is still false afterwards,
// FilterBitmap has not been written and says nothing about the rows.
void TZQBLocalFilters::Build(TZQBSparseBitmap* FilterBitmap, TZQBRangeFilter* BoundingRangeFilter,
                             bool& FoundExpr, bool& FoundRange, bool& FoundActive) {
  for (int32_t i = 0; i < FCount; ++i) {
    TZQBLocalFilter* filter = FFilters[size_t(i)].get();
    if (!filter->Active()) continue;
    // Only the plain range type contributes bounds. The expression and sequence range filters have
    // other execution types and are therefore reported through FoundExpr.
    if (filter->ExecutionType() == ZQBFilterExecRange) {
      if (BoundingRangeFilter != nullptr) BoundingRangeFilter->Assign(filter);
      FoundRange = true;
    } else {
      FoundExpr = true;
    }
    // The first active filter replaces whatever FilterBitmap held; intersecting with its old
    // content could lose rows. If the caller passes FoundActive as true, the existing content
    // takes part in the intersection instead.
    if (!FoundActive) {
      FilterBitmap->Assign(*filter->Bitmap());
      FoundActive = true;
    } else {
      FilterBitmap->AndBits(*filter->Bitmap());
    }
  }
}

// ---- TZQBExprFilter ----------------------------------------------------------------------

// The filter's context in force for one piece of work; the previous one
// comes back also on an exception.
class TZQBFilterContextScope {
 public:
  TZQBFilterContextScope(TZQBExprFilter* Filter, TZQBRowValues* RowValues)
      : FOwner(Filter->Cursor()->TableManager()->Owner()) {
    // The row is set in a copy, so the filter's own context does not keep a pointer to values that
    // may be gone after this piece of work. A null row means that no current row is in force.
    TZQBEvaluatorContext context = Filter->Context();
    context.CurrentRowValues = RowValues;
    FOwner->PushContext(context);
  }
  ~TZQBFilterContextScope() { FOwner->PopContext(); }
  // Each scope pops exactly the context it pushed. A copy would pop a second time and take away
  // someone else's context.
  TZQBFilterContextScope(const TZQBFilterContextScope&) = delete;
  TZQBFilterContextScope& operator=(const TZQBFilterContextScope&) = delete;

 private:
  TZQBTableManagerOwner* FOwner;
};

// The rows of the key searches of one state of a cursor's table: keyed by
// the index and the searched value's data type and integer value, for the
// table's update counter and the row count they were found at. The cursor
// keeps them for every query filter it gets (a prepared join's next
// execution searches the same keys). Bounded: past the bounds a key is
// searched each time.
struct TZQBKeySeekRows {
  static constexpr size_t kMaxKeys = 4096;
  static constexpr size_t kMaxRows = 65536;
  struct TKey {
    int32_t IndexNumber;
    // The data type is part of the key, so the same number searched as SMALLINT and as BIGINT is
    // kept as two entries.
    int32_t DataType;
    int64_t Value;
    bool operator==(const TKey& Other) const {
      return IndexNumber == Other.IndexNumber && DataType == Other.DataType &&
             Value == Other.Value;
    }
  };
  struct THash {
    // Different keys may share a hash. That costs only time, since the map still compares all
    // three fields through operator==.
    size_t operator()(const TKey& Key) const {
      return std::hash<int64_t>()(Key.Value) ^ (size_t(Key.DataType) << 1) ^
             (size_t(uint32_t(Key.IndexNumber)) << 8);
    }
  };
  int32_t UpdateCounter = 0;
  // No table has -1 rows, so the first Bind never takes the fresh object for one that already
  // matches.
  int32_t BitCount = -1;
  // The total length of the kept row lists, counted separately so the kMaxRows bound can be tested
  // without walking the map.
  size_t RowCount = 0;
  std::unordered_map<TKey, std::vector<int32_t>, THash> Rows;

  // Forgets every key unless the state is the one given.
  void Bind(int32_t Counter, int32_t Bits) {
    // Both numbers have to match. An update in place can leave the row count at 100 while the
    // counter goes from 7 to 8, and the kept rows may then no longer have the searched value.
    if (Counter == UpdateCounter && Bits == BitCount) return;
    Rows.clear();
    RowCount = 0;
    UpdateCounter = Counter;
    BitCount = Bits;
  }
};

namespace {

// The key of a searched value that is kept: one non-NULL integer value.
bool KeySeekRowsKey(TZQBExprToken* Side, int32_t& DataType, int64_t& Value) {
  // DataType and Value are meaningful only when the result is true, since DataType may already be
  // written when a later test fails. Row values, NULL and types other than the three integer ones
  // are searched each time.
  if (Side == nullptr || Side->TokenType == ttROWVALUE || Side->Value == nullptr) return false;
  TZQBValue* value = Side->Value.get();
  DataType = value->DataType();
  if (DataType != ZQB_DT_SMALLINT && DataType != ZQB_DT_INTEGER && DataType != ZQB_DT_BIGINT)
    return false;
  // A column reference answers through the value it stands for: that value
  // is asked once instead of once for the NULL test and once for the number.
  if (TZQBValue* forwarded = value->ForwardedValue()) value = forwarded;
  if (value->Null()) return false;
  Value = value->AsLargeInt();
  return true;
}

}  // namespace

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
    FContext.Manager = ContextToUse->Manager;
  }
  // The cursor's own table manager stands in when the given context names none. The cursor must
  // not be null here, although the base constructor accepts that.
  if (FContext.Manager == nullptr) FContext.Manager = OwnerCursor->TableManager();
  // The cast gives null when the session's evaluator is of another class. The methods that use
  // FEvaluator test for this and fall back to simpler behaviour.
  FEvaluator =
      dynamic_cast<TZQBLocalExprEvaluator*>(&OwnerCursor->TableManager()->Owner()->Evaluator());
  if (MakeExpr) FinishCreate();
}

TZQBExprFilter::~TZQBExprFilter() {
  try {
    // The tokens must still exist while the evaluator resets them, so this comes before the
    // expression is released. Exceptions are dropped because a destructor must not let them out.
    Unprepare();
  } catch (...) {
  }
  FExpr.reset();
}

void TZQBExprFilter::FinishCreate() { FExpr = CreateExpr(); }

std::unique_ptr<TZQBFilterExpr> TZQBExprFilter::CreateExpr() {
  auto expr = std::make_unique<TZQBFilterExpr>(this);
  if (FContext.DatabaseManager() != nullptr)
    expr->SetCatalog(FContext.DatabaseManager()->Catalog());
  return expr;
}

TZQBExprToken* TZQBExprFilter::RootToken() const {
  return FExpr != nullptr ? FExpr->Tokens() : nullptr;
}

void TZQBExprFilter::Prepare(int32_t) {
  TZQBExprToken* root = RootToken();
  if (root == nullptr) return;
  // The evaluator works with the context on top of its stack, so the filter's own context has to
  // be in force before the tokens are initialised.
  TZQBFilterContextScope scope(this, nullptr);
  FCursor->TableManager()->Owner()->Evaluator().Initialize(root);
}

void TZQBExprFilter::Unprepare() {
  if (FExpr == nullptr) return;
  TZQBExprToken* root = RootToken();
  // Tokens that belong to someone else are not reset, because their owner may still be using them.
  // Their bitmaps are dropped in either case, since those were built for this filter.
  if (root != nullptr && FExpr->OwnsTokens()) {
    TZQBFilterContextScope scope(this, nullptr);
    FCursor->TableManager()->Owner()->Evaluator().Reset(root);
  }
  ResetBitmaps(*FExpr);
}

void TZQBExprFilter::Optimize() {
  if (FExpr != nullptr) FExpr->Optimize();
}

void TZQBExprFilter::ResetChangedBitmaps(bool ForceUpdate) {
  TZQBExprToken* root = RootToken();
  if (root == nullptr) return;
  if (FEvaluator != nullptr) {
    FEvaluator->CheckParamsChanged(root, ForceUpdate);
    return;
  }
  // Without the session's evaluator no parameter is remembered: only a
  // forced update drops the bitmaps.
  if (ForceUpdate) ResetBitmaps(*FExpr);
}

// Builds the root token's bitmap and transfers it to the filter's own. The token bitmaps stay
// behind as a cache, so when nothing has changed a later call can reuse them without a new scan.
// The index number is ignored: each token finds its own index.
bool TZQBExprFilter::Update(TZQBTokenOperator UpperOperator, int32_t, bool ForceUpdate,
                            bool WantProgress) {
  TZQBExprToken* root = RootToken();
  if (root == nullptr) return true;
  ResetChangedBitmaps(ForceUpdate);
  const int32_t bitCount = FBitmap->BitCount();
  bool rebuilt = false;
  bool result = true;
  // With toAND, FBitmap already holds the rows left by earlier filters. They go down as the source
  // so that scans can skip the others, and are intersected once more afterwards because the index
  // searches ignore the source and answer for the whole table.
  if (UpperOperator == toAND) {
    result = BuildBitmap(root, FBitmap.get(), rebuilt, WantProgress);
    if (root->Bitmap() != nullptr) FBitmap->AndBits(*root->Bitmap());
  } else {
    result = BuildBitmap(root, nullptr, rebuilt, WantProgress);
    if (root->Bitmap() != nullptr) FBitmap->Assign(*root->Bitmap());
  }
  // Copying a bitmap can change its size, so the count from before the build is put back.
  FBitmap->SetBitCount(bitCount);
  return result;
}

// Evaluates the expression with the given values as the current row. A filter without an
// expression accepts the row, and a NULL result refuses it.
bool TZQBExprFilter::EvaluateRow(TZQBRowValues* RowValues) {
  TZQBExprToken* root = RootToken();
  if (root == nullptr) return true;
  TZQBFilterContextScope scope(this, RowValues);
  FCursor->TableManager()->Owner()->Evaluator().Evaluate(root);
  return Truth(root);
}

bool TZQBExprFilter::CheckRow(TZQBRowValues* RowValues) { return EvaluateRow(RowValues); }

void TZQBExprFilter::UpdateRow(int32_t RowNumber, TZQBRowValues* RowValues) {
  TZQBLocalFilter::UpdateRow(RowNumber, RowValues);
  if (!EvaluateRow(RowValues)) FBitmap->ClearBit(RowNumber, true);
}

void TZQBExprFilter::EvaluateValue(TZQBExprToken* Token) {
  if (Token != nullptr) FCursor->TableManager()->Owner()->Evaluator().Evaluate(Token);
}

bool TZQBExprFilter::BuildBitmap(TZQBExprToken* Token, TZQBSparseBitmap* Source, bool& Rebuilt,
                                 bool WantProgress) {
  Rebuilt = false;
  // With no rows there is nothing to build, and the token may then have no bitmap at all. That is
  // why Update tests the root's bitmap for null.
  if (Token == nullptr || FBitmap->BitCount() == 0) return true;
  // The context is pushed once here for the whole token tree; BuildTokenBitmap calls itself
  // without pushing it again.
  TZQBFilterContextScope scope(this, nullptr);
  return BuildTokenBitmap(Token, Source, Rebuilt, WantProgress);
}

// Fills the bitmap of one token and, for AND and OR, those of its two sides first. A bitmap that
// already exists is reused when no Source is given. Rebuilt tells the parent whether it must
// combine again, and a false result ends the work all the way up.
bool TZQBExprFilter::BuildTokenBitmap(TZQBExprToken* Token, TZQBSparseBitmap* Source,
                                      bool& Rebuilt, bool WantProgress) {
  Rebuilt = false;
  TZQBExprEvaluator& evaluator = FCursor->TableManager()->Owner()->Evaluator();
  const bool created = Token->CheckBitmap();
  TZQBSparseBitmap* bitmap = Token->Bitmap();
  const int32_t bitCount = FBitmap->BitCount();

  // 1. MIN or MAX of a column: the row with the extreme non-null value.
  if (Token->TokenType == ttFUNCREF &&
      (Token->TokenOperator == toMIN || Token->TokenOperator == toMAX)) {
    Rebuilt = created || Source != nullptr;
    if (!Rebuilt) return true;
    // The index found is remembered in the token, so the lookup is not repeated on later builds. A
    // negative number means none has been found so far.
    if (Token->OptimizeNumber < 0 && Token->NumArguments() > 0)
      Token->OptimizeNumber = GetIndexNumberForToken(Token->Argument(0));
    TZQBFilterIndexNavigator* navigator = GetIndexNavigatorForNumber(Token->OptimizeNumber);
    if (Source != nullptr) bitmap->Assign(*Source);
    bitmap->SetBitCount(bitCount);
    if (navigator == nullptr) {
      // Without an index the extreme value cannot be found here, and the bitmap becomes empty
      // rather than keeping the rows copied from Source.
      bitmap->ClearBits();
      return true;
    }
    return navigator->BuildUnoptimizedBitmap(bitmap, Source != nullptr ? toAND : toNONE, Token);
  }

  // 2. A condition that references no column: all rows or none.
  if (!Token->ContainsColumnRef()) {
    Rebuilt = created || Source != nullptr;
    if (!Rebuilt) return true;
    bitmap->SetBitCount(bitCount);
    // The condition gives the same answer for all rows, so one evaluation replaces a scan. For 1 =
    // 2 or a NULL result the bitmap is emptied; for 1 = 1 it holds Source's rows or, without a
    // Source, the rows that are not deleted.
    EvaluateValue(Token);
    if (!Truth(Token)) {
      bitmap->ClearBits();
      return true;
    }
    if (Source != nullptr) {
      bitmap->Assign(*Source);
      bitmap->SetBitCount(bitCount);
      return true;
    }
    if (TZQBFilterIndexNavigator* navigator = GetScanIndexNavigator())
      return navigator->BuildNonDeletedBitmap(bitmap);
    return GetRowsetNavigator()->BuildNonDeletedBitmap(bitmap, toNONE);
  }

  // 3. A row scan, over Source's rows when given.
  if (Token->OptimizeType == ZQBOptimizeRowScan) {
    // A given Source may hold other rows than last time, so the scan is repeated even if the
    // bitmap already exists.
    Rebuilt = created || Source != nullptr;
    if (!Rebuilt) return true;
    if (Source != nullptr) {
      bitmap->Assign(*Source);
      bitmap->SetBitCount(bitCount);
      return GetRowsetNavigator()->BuildUnoptimizedBitmap(bitmap, toAND, Token, &evaluator);
    }
    bitmap->SetBitCount(bitCount);
    return GetRowsetNavigator()->BuildUnoptimizedBitmap(bitmap, toNONE, Token, &evaluator);
  }

  // 4. Index scans.
  if (Token->Value == nullptr) evaluator.CreateTokenValue(Token);
  if (Token->TokenType == ttBINARY &&
      (Token->TokenOperator == toAND || Token->TokenOperator == toOR)) {
    const bool isAnd = Token->TokenOperator == toAND;
    bool leftRebuilt = false;
    bool rightRebuilt = false;
    // Under OR, only the left side is limited to Source. The right side may then add rows outside
    // it, which does no harm because the caller intersects the result with the same rows again.
    if (!BuildTokenBitmap(Token->LeftToken(), Source, leftRebuilt, WantProgress)) return false;
    TZQBSparseBitmap* leftBitmap = Token->LeftToken()->Bitmap();
    // For AND the right side need only look at rows the left side accepted. For OR it must see
    // them all, since a row refused on the left can still qualify on the right.
    if (!BuildTokenBitmap(Token->RightToken(), isAnd ? leftBitmap : nullptr, rightRebuilt,
                          WantProgress))
      return false;
    Rebuilt = leftRebuilt || rightRebuilt || created;
    if (!Rebuilt) return true;
    // With left rows 1, 3, 4 and right rows 3, 4, 6, AND gives 3, 4 and OR gives 1, 3, 4, 6. The
    // result goes into this token's bitmap, so both sides keep theirs for reuse.
    bitmap->Assign(*leftBitmap);
    bitmap->SetBitCount(bitCount);
    if (isAnd)
      bitmap->AndBits(*Token->RightToken()->Bitmap());
    else
      bitmap->OrBits(*Token->RightToken()->Bitmap());
    return true;
  }
  return BuildIndexedBitmap(Token, created, Rebuilt, WantProgress);
}

// Answers one condition for the whole table and has no Source parameter, so callers that want
// fewer rows must intersect afterwards. An existing bitmap is left as it is; it is filled only
// when it has just been created.
bool TZQBExprFilter::BuildIndexedBitmap(TZQBExprToken* Token, bool Created, bool& Rebuilt,
                                        bool) {
  TZQBSparseBitmap* bitmap = Token->Bitmap();
  const int32_t bitCount = FBitmap->BitCount();
  const bool comparison = Token->TokenType == ttBINARY && IsComparison(Token->TokenOperator);
  const TZQBTokenOperator op = Token->TokenOperator;
  const bool extended = Token->TokenType == ttEXTBINARY;
  if (!comparison && !extended) return true;
  if (extended && IsContainsFamily(op)) {
    Rebuilt = Created;
    if (!Rebuilt) return true;
    bitmap->SetBitCount(bitCount);
    if (Token->OptimizeNumber < 0 && Token->NumArguments() > 0)
      Token->OptimizeNumber = GetTextIndexNumberForToken(Token->Argument(0));
    TZQBFilterIndexNavigator* navigator = GetIndexNavigatorForNumber(Token->OptimizeNumber);
    if (navigator == nullptr || Token->NumArguments() < 2) {
      bitmap->ClearBits();
      return true;
    }
    // The search text is evaluated once, before the walk, and split into words by the index that
    // will be searched. A NULL search text is treated as an empty one.
    EvaluateValue(Token->Argument(1));
    TZQBValue* search = Token->Argument(1)->Value.get();
    std::unique_ptr<TZQBWordList> words =
        FCursor->Indexes()->GetIndex(Token->OptimizeNumber)->BuildWordList(
            search == nullptr || search->Null() ? std::u16string() : search->AsString(), true);
    bool result = Token->TokenID == 1
                      ? navigator->BuildOptimizedContainsBitmap(Token, words.get())
                      : navigator->BuildUnoptimizedContainsBitmap(bitmap, Token, words.get());
    if (result && (op == toNOTCONTAINS || op == toNOTCONTAINSANY)) {
      // Every row without the words: rows whose column is null included,
      // deleted rows never.
      bitmap->SetBitCount(bitCount);
      // The complement is taken over the full bit count set just before. With six rows and the
      // words in rows 2 and 5, it gives 1, 3, 4, 6; if row 4 is deleted, the intersection with the
      // existing rows leaves 1, 3, 6.
      bitmap->NotBits();
      result = GetRowsetNavigator()->BuildNonDeletedBitmap(bitmap, toAND);
    }
    return result;
  }
  Rebuilt = Created;
  if (!Rebuilt) return true;
  bitmap->SetBitCount(bitCount);
  // The value sides.
  if (comparison) {
    // The navigator compares keys with values that stay the same during the walk, so they are
    // evaluated before it starts. The column side is left out because it differs from row to row.
    EvaluateValue(Token->RightToken());
  } else {
    for (int32_t i = 1; i < Token->NumArguments(); ++i) EvaluateValue(Token->Argument(i));
  }
  TZQBExprToken* column = comparison ? Token->LeftToken()
                          : Token->NumArguments() > 0 ? Token->Argument(0)
                                                      : nullptr;
  if (Token->OptimizeNumber < 0 && column != nullptr)
    Token->OptimizeNumber = GetIndexNumberForToken(column);
  TZQBFilterIndexNavigator* navigator = GetIndexNavigatorForNumber(Token->OptimizeNumber);
  if (navigator == nullptr) {
    // No index serves the condition after all: the rows themselves decide.
    TZQBExprEvaluator& evaluator = FCursor->TableManager()->Owner()->Evaluator();
    return GetRowsetNavigator()->BuildUnoptimizedBitmap(bitmap, toNONE, Token, &evaluator);
  }
  if (comparison) return navigator->BuildOptimizedBitmap(Token);
  switch (op) {
    case toBETWEEN:
    case toNOTBETWEEN:
    case toIN:
    case toISNULL:
    case toISNOTNULL:
      return navigator->BuildOptimizedBitmap(Token);
    // NOT IN is answered by testing entries along a walk, whereas IN goes directly to the keys of
    // its elements.
    case toNOTIN:
      return navigator->BuildUnoptimizedBitmap(bitmap, toNONE, Token);
    case toLIKE:
    case toNOTLIKE:
      if (Token->TokenID == 1) return navigator->BuildOptimizedBitmap(Token);
      return navigator->BuildUnoptimizedBitmap(bitmap, toNONE, Token);
    default:
      return true;
  }
}

// Returns the root token when the whole filter is a single condition that index key searches
// answer completely, otherwise null. An AND or OR at the root never qualifies. With OneWalk,
// conditions such as <>, IN and NOT BETWEEN are refused too, because they may need several
// separate stretches of the index.
TZQBExprToken* TZQBExprFilter::IndexSeekToken(bool OneWalk) {
  TZQBExprToken* token = RootToken();
  if (token == nullptr || token->OptimizeType != ZQBOptimizeFull || token->OptimizeNumber < 0 ||
      !token->ContainsColumnRef())
    return nullptr;
  const TZQBTokenOperator op = token->TokenOperator;
  if (token->TokenType == ttBINARY && IsComparison(op))
    return OneWalk && op == toNE ? nullptr : token;
  if (token->TokenType != ttEXTBINARY) return nullptr;
  switch (op) {
    case toBETWEEN:
      return token;
    case toNOTBETWEEN:
    case toIN:
    case toISNULL:
    case toISNOTNULL:
      return OneWalk ? nullptr : token;
    case toLIKE:
      // LIKE is accepted under the same TokenID test with which BuildIndexedBitmap chooses the
      // optimized build, so both places agree on which patterns the index can search.
      return token->TokenID == 1 ? token : nullptr;
    case toNOTLIKE:
      return !OneWalk && token->TokenID == 1 ? token : nullptr;
    default:
      return nullptr;
  }
}

// Prepares a token from IndexSeekToken for the navigator. The caller must already have put the
// filter's context in force, since the values may refer to it.
void TZQBExprFilter::EvaluateSeekValues(TZQBExprToken* Token) {
  if (Token->Value == nullptr) FCursor->TableManager()->Owner()->Evaluator().CreateTokenValue(Token);
  if (Token->TokenType == ttBINARY) {
    EvaluateValue(Token->RightToken());
  } else {
    for (int32_t i = 1; i < Token->NumArguments(); ++i) EvaluateValue(Token->Argument(i));
  }
}

namespace {

// A seek of several walks that may mark the same row twice: IN with an
// element twice, NOT BETWEEN with its bounds reversed. A bitmap holds such a
// row once; a count or a list of the walks' rows must too.
bool WalksMayMeet(const TZQBExprToken* Token) {
  return Token->TokenType == ttEXTBINARY &&
         (Token->TokenOperator == toIN || Token->TokenOperator == toNOTBETWEEN);
}

}  // namespace

// Counts the qualifying rows without building a bitmap. A result of -1 means that this filter
// cannot be counted through an index, which is different from 0, where the search ran and found
// nothing.
int32_t TZQBExprFilter::CountIndexedRows(int32_t BitCount) {
  TZQBExprToken* token = IndexSeekToken(false);
  if (token == nullptr) return -1;
  TZQBFilterIndexNavigator* navigator = GetIndexNavigatorForNumber(token->OptimizeNumber);
  if (navigator == nullptr) return -1;
  TZQBFilterContextScope scope(this, nullptr);
  EvaluateSeekValues(token);
  if (!WalksMayMeet(token)) return navigator->CountOptimizedRows(token, BitCount);
  std::vector<int32_t> rows;
  navigator->CollectOptimizedRows(token, BitCount, rows);
  std::sort(rows.begin(), rows.end());
  // For IN (5, 5) with the value in rows 3 and 8, the walks collect 3, 8, 3, 8. Sorted and made
  // unique, that gives a count of 2 instead of 4. Sorting has to come first because unique removes
  // only neighbours.
  return int32_t(std::unique(rows.begin(), rows.end()) - rows.begin());
}

// Finds the first or last qualifying row in the order of the given index. The condition must be
// searched through that same index and in one walk; otherwise an end of the walk would not be the
// end of the whole result, and -1 is returned.
int32_t TZQBExprFilter::FindIndexedEndRow(int32_t IndexNumber, int32_t BitCount, bool Lowest) {
  TZQBExprToken* token = IndexSeekToken(true);
  if (token == nullptr || token->OptimizeNumber != IndexNumber) return -1;
  TZQBFilterIndexNavigator* navigator = GetIndexNavigatorForNumber(token->OptimizeNumber);
  if (navigator == nullptr) return -1;
  TZQBFilterContextScope scope(this, nullptr);
  EvaluateSeekValues(token);
  return navigator->FindEndRow(token, BitCount, Lowest);
}

bool TZQBExprFilter::CollectIndexedKeyValues(int32_t IndexNumber, int32_t BitCount,
                                             TZQBKeyValueRows& Values) {
  // Cleared before any test, so a false result leaves no values from an earlier call behind.
  Values.Clear();
  TZQBExprToken* token = IndexSeekToken(false);
  if (token == nullptr || token->OptimizeNumber != IndexNumber) return false;
  TZQBFilterIndexNavigator* navigator = GetIndexNavigatorForNumber(token->OptimizeNumber);
  if (navigator == nullptr) return false;
  TZQBFilterContextScope scope(this, nullptr);
  EvaluateSeekValues(token);
  navigator->CollectOptimizedKeyValues(token, BitCount, Values);
  if (WalksMayMeet(token)) Values.SortUnique();
  return true;
}

bool TZQBExprFilter::KeySeek() {
  TZQBExprToken* token = IndexSeekToken(true);
  return token != nullptr && token->TokenType == ttBINARY && token->TokenOperator == toEQ;
}

// Returns the rows of an equality search, taken from the cursor's kept keys where possible. False
// means that the filter is no such search, and Rows is then untouched; true with empty Rows means
// that no row has the value.
bool TZQBExprFilter::CollectKeySeekRows(int32_t BitCount, int32_t UpdateCounter,
                                        std::vector<int32_t>& Rows) {
  if (!KeySeek()) return false;
  TZQBExprToken* token = RootToken();
  TZQBExprToken* side = token->RightToken();
  TZQBKeySeekRows::TKey key{};
  key.IndexNumber = token->OptimizeNumber;
  // A reference to the cursor's own pointer, so an object created further down stays with the
  // cursor and serves later filters too.
  std::shared_ptr<TZQBKeySeekRows>& kept = FCursor->KeySeekRows();
  // A kept key of a column of the current row of another table (a join's
  // outer row) is read as it stands: such a reference needs no evaluation,
  // and the filter's context would only take away a current row that the
  // evaluator's context has not got either.
  if (kept && token->Value != nullptr && side != nullptr && side->Value != nullptr &&
      (side->TokenType == ttLINKEDCOLUMNREF ||
       (side->TokenType == ttCOLUMNREF &&
        (FEvaluator == nullptr || FEvaluator->Context() == nullptr ||
         FEvaluator->Context()->CurrentRowValues == nullptr))) &&
      KeySeekRowsKey(side, key.DataType, key.Value)) {
    // Binding comes before the lookup, so rows found in another state of the table are forgotten
    // and cannot be returned.
    kept->Bind(UpdateCounter, BitCount);
    auto found = kept->Rows.find(key);
    if (found != kept->Rows.end()) {
      Rows = found->second;
      return true;
    }
  }
  // Rows kept for the key were found through this index's navigator; the
  // search needs it.
  TZQBFilterIndexNavigator* navigator = GetIndexNavigatorForNumber(token->OptimizeNumber);
  if (navigator == nullptr) return false;
  TZQBFilterContextScope scope(this, nullptr);
  EvaluateSeekValues(token);
  // The key is read again here because the value side has only now been evaluated. A value that
  // gives no key, NULL for example, is still searched but its rows are not kept.
  const bool keep = KeySeekRowsKey(side, key.DataType, key.Value);
  if (keep) {
    if (!kept) kept = std::make_shared<TZQBKeySeekRows>();
    kept->Bind(UpdateCounter, BitCount);
    auto found = kept->Rows.find(key);
    if (found != kept->Rows.end()) {
      Rows = found->second;
      return true;
    }
  }
  Rows.clear();
  navigator->CollectOptimizedRows(token, BitCount, Rows);
  // The order a filtered walk in row order gives.
  std::sort(Rows.begin(), Rows.end());
  Rows.erase(std::unique(Rows.begin(), Rows.end()), Rows.end());
  // The bounds limit only what is kept, not what is returned. With 65000 rows kept, a result of
  // 600 would make 65600, above 65536, so it is handed to the caller but not stored.
  if (keep && kept->Rows.size() < TZQBKeySeekRows::kMaxKeys &&
      kept->RowCount + Rows.size() <= TZQBKeySeekRows::kMaxRows) {
    kept->Rows.emplace(key, Rows);
    kept->RowCount += Rows.size();
  }
  return true;
}

int32_t TZQBExprFilter::GetIndexNumberForToken(TZQBExprToken* Token) {
  return Token != nullptr ? FCursor->Indexes()->GetIndexNumberForToken(Token) : -1;
}

int32_t TZQBExprFilter::GetTextIndexNumberForToken(TZQBExprToken* Token) {
  return Token != nullptr ? FCursor->Indexes()->GetTextIndexNumberForToken(Token) : -1;
}

TZQBFilterIndexNavigator* TZQBExprFilter::GetIndexNavigatorForNumber(int32_t IndexNumber) {
  if (IndexNumber < 0) return nullptr;
  return GetIndexNavigator(IndexNumber);
}

// Picks an index for visiting the existing rows when no condition favours one: the primary key if
// there is one, otherwise the first index. Null tells the caller to walk the rows themselves.
TZQBFilterIndexNavigator* TZQBExprFilter::GetScanIndexNavigator() {
  TZQBIndexes* indexes = FCursor->Indexes();
  for (int32_t i = 0; i < indexes->Count(); ++i)
    if (indexes->GetIndex(i)->IndexType() == ZQBIndexPrimaryKey) return GetIndexNavigator(i);
  if (indexes->Count() > 0) return GetIndexNavigator(0);
  return nullptr;
}

TZQBQueryFilter::TZQBQueryFilter(TZQBLocalCursor* OwnerCursor,
                                 const TZQBEvaluatorContext* ContextToUse)
    : TZQBExprFilter(OwnerCursor, ContextToUse, false) {
  // A virtual call made in a base constructor would reach the base class's CreateExpr. The base is
  // therefore told not to make the expression, and it is created here, where the override in this
  // class is in force.
  FinishCreate();
}

std::unique_ptr<TZQBFilterExpr> TZQBQueryFilter::CreateExpr() {
  auto expr = std::make_unique<TZQBQueryFilterExpr>(this);
  if (FContext.DatabaseManager() != nullptr)
    expr->SetCatalog(FContext.DatabaseManager()->Catalog());
  return expr;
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

void TZQBRangeFilter::SetActive(bool Value) {
  TZQBLocalFilter::SetActive(Value);
  // The next Assign then starts over with a plain copy instead of combining with bounds from
  // before the filter was switched off.
  if (!Value) FAssigned = false;
}

void TZQBRangeFilter::Prepare(int32_t IndexNumber) {
  // The first call decides the index. Later calls with another number change nothing until
  // Unprepare, which is why the other methods use FIndexNumber after this call and not the number
  // they were given.
  if (FPrepared) return;
  TZQBIndexDefinition* index =
      FCursor->TableManager()->IndexManager()->IndexOwner()->GetIndex(IndexNumber);
  FIndexNumber = IndexNumber;
  FStartKeyValues = std::make_unique<TZQBContainedIndexKeyValues>(FCursor->CharacterSet(), index);
  FEndKeyValues = std::make_unique<TZQBContainedIndexKeyValues>(FCursor->CharacterSet(), index);
  FPrepared = true;
}

void TZQBRangeFilter::Unprepare() {
  FPrepared = false;
  FStartKeyValues.reset();
  FEndKeyValues.reset();
}

// Gathers several ranges into one filter. The bitmap is intersected, while the bounds widen to
// enclose the ranges given: 10 to 20 followed by 5 to 15 gives the bounds 5 to 20 but only the
// rows common to both. The bounds alone therefore do not decide whether a row qualifies. Filters
// that are not active, prepared ranges are ignored.
void TZQBRangeFilter::Assign(TZQBLocalFilter* ObjectToAssign) {
  auto* range = dynamic_cast<TZQBRangeFilter*>(ObjectToAssign);
  if (range == nullptr || !range->Active() || range->StartKeyValues() == nullptr) return;
  Prepare(range->IndexNumber());
  if (!FAssigned) {
    FStartKeyValues->Assign(range->StartKeyValues());
    FEndKeyValues->Assign(range->EndKeyValues());
    FBitmap->Assign(*range->Bitmap());
    FAssigned = true;
    return;
  }
  // The bounds are compared in index order, the order the range's scan
  // walks (for an ascending index the same as the values' order).
  if (range->StartKeyValues()->Compare(FStartKeyValues.get(), 0, false) < 0)
    FStartKeyValues->Assign(range->StartKeyValues());
  if (range->EndKeyValues()->Compare(FEndKeyValues.get(), 0, false) > 0)
    FEndKeyValues->Assign(range->EndKeyValues());
  FBitmap->AndBits(*range->Bitmap());
}

// Takes over another range's bounds, but not its bitmap, and only if none have been assigned yet.
// The given range may lose its bounds in the process; AssignBounds is the variant that leaves them
// alone.
void TZQBRangeFilter::TakeBounds(TZQBRangeFilter* Range) {
  if (Range == nullptr || !Range->Active() || Range->StartKeyValues() == nullptr || FAssigned)
    return;
  Prepare(Range->IndexNumber());
  // Prepare may have kept an earlier index. Only key values of the same index can be exchanged by
  // swapping pointers; otherwise they are copied into the objects made for this filter's index.
  if (FIndexNumber == Range->IndexNumber()) {
    std::swap(FStartKeyValues, Range->FStartKeyValues);
    std::swap(FEndKeyValues, Range->FEndKeyValues);
  } else {
    FStartKeyValues->Assign(Range->StartKeyValues());
    FEndKeyValues->Assign(Range->EndKeyValues());
  }
  FAssigned = true;
}

void TZQBRangeFilter::AssignBounds(TZQBRangeFilter* Range) {
  if (Range == nullptr || !Range->Active() || Range->StartKeyValues() == nullptr || FAssigned)
    return;
  Prepare(Range->IndexNumber());
  FStartKeyValues->Assign(Range->StartKeyValues());
  FEndKeyValues->Assign(Range->EndKeyValues());
  FAssigned = true;
}

// Builds the rows between the two bounds from the index alone. The operator and the force flag are
// ignored, so the range is searched at every call.
bool TZQBRangeFilter::Update(TZQBTokenOperator, int32_t IndexNumberToUse, bool, bool) {
  Prepare(IndexNumberToUse);
  TZQBFilterIndexNavigator* navigator = GetIndexNavigator(FIndexNumber);
  if (navigator == nullptr) return true;
  return navigator->BuildOptimizedRangeBitmap(FBitmap.get());
}

bool TZQBRangeFilter::CheckRow(TZQBRowValues* RowValues) {
  // Leaves the comparison with the bounds to the cursor, using the index the bounds were prepared
  // for. Prepare must have run, since it sets that number and creates the key values.
  return FCursor->CheckRangeFilter(this, RowValues, FIndexNumber);
}

void TZQBRangeFilter::UpdateRow(int32_t RowNumber, TZQBRowValues* RowValues) {
  TZQBLocalFilter::UpdateRow(RowNumber, RowValues);
  if (!CheckRow(RowValues)) FBitmap->ClearBit(RowNumber, true);
}

TZQBExprRangeFilter::TZQBExprRangeFilter(TZQBLocalCursor* OwnerCursor)
    : TZQBRangeFilter(OwnerCursor, ZQBFilterExecExprRange, ZQBOptimizeRowScan) {}

// Narrows the bitmap it is given and reads the rows rather than an index. The caller may pass a
// bitmap of its own, in which case the filter's bitmap is not touched; Update passes the filter's.
bool TZQBExprRangeFilter::UpdateFrom(TZQBSparseBitmap* Rows, int32_t IndexNumberToUse) {
  Prepare(IndexNumberToUse);
  return GetRowsetNavigator()->BuildUnoptimizedRangeBitmap(Rows, FIndexNumber,
                                                           FStartKeyValues.get(),
                                                           FEndKeyValues.get());
}

bool TZQBExprRangeFilter::Update(TZQBTokenOperator, int32_t IndexNumberToUse, bool, bool) {
  return UpdateFrom(FBitmap.get(), IndexNumberToUse);
}

TZQBSeqRangeFilter::TZQBSeqRangeFilter(TZQBLocalCursor* OwnerCursor)
    : TZQBRangeFilter(OwnerCursor, ZQBFilterExecSeqRange, ZQBOptimizeFull) {}

void TZQBSeqRangeFilter::Prepare(int32_t IndexNumber) {
  // A walk kept from earlier bounds must not outlive them, so it is dropped when new ones are
  // about to be created. A repeated Prepare changes no bounds and keeps it.
  if (!FPrepared) FKeptWalk = {};
  TZQBRangeFilter::Prepare(IndexNumber);
}

void TZQBSeqRangeFilter::Unprepare() {
  FKeptWalk = {};
  TZQBRangeFilter::Unprepare();
}

bool TZQBSeqRangeFilter::Update(TZQBTokenOperator, int32_t IndexNumberToUse, bool, bool) {
  // The bitmap is about to be built anew, so the kept walk is dropped even if the filter is
  // already prepared, a case in which Prepare would leave it in place.
  FKeptWalk = {};
  Prepare(IndexNumberToUse);
  // Prepare has to come first because it creates both key value objects and sets the index number
  // passed here. The cursor's method returns nothing, so this filter always reports that it
  // finished.
  FCursor->BuildSequenceRangeBitmap(FBitmap.get(), FIndexNumber, FStartSequenceNumber,
                                    FEndSequenceNumber, FStartKeyValues.get(),
                                    FEndKeyValues.get());
  return true;
}
