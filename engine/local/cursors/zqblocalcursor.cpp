// Local cursor: opening, reset, change detection, key ranges of the filter
// layers and navigation in physical row order. See zqblocalcursor.h.
#include "engine/local/cursors/zqblocalcursor.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <initializer_list>
#include <stdexcept>
#include <typeinfo>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqblockable.h"
#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/cursors/zqbcursorcache.h"
#include "engine/local/cursors/zqbfilternav.h"
#include "engine/local/cursors/zqbindexedcursor.h"
#include "engine/local/cursors/zqblocalfilter.h"
#include "engine/local/files/zqbindexfile.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/local/tables/zqbviewmgr.h"
#include "engine/local/tables/zqbvirtualtablemgr.h"
#include "engine/values/zqbcolumns.h"
#include "engine/values/zqbrow.h"
#include "engine/values/zqbrowlist.h"
#include "engine/values/zqbvalue.h"

// ---- Key ranges ----------------------------------------------------------------------------

void TZQBCursorKeyRange::Prepare(TZQBIndexDefinition* Definition, int32_t Number,
                                 int32_t CharacterSet) {
  if (FStartKeyValues && FIndexNumber == Number) return;
  FIndexNumber = Number;
  FStartKeyValues = std::make_unique<TZQBContainedIndexKeyValues>(CharacterSet, Definition);
  FEndKeyValues = std::make_unique<TZQBContainedIndexKeyValues>(CharacterSet, Definition);
}

void TZQBCursorKeyRange::Unprepare() {
  FActive = false;
  FIndexNumber = -1;
  FStartKeyValues.reset();
  FEndKeyValues.reset();
}

// ---- Creation and reset --------------------------------------------------------------------

TZQBLocalCursor::TZQBLocalCursor(TZQBVirtualTableManager* TableManagerToUse,
                                 const std::u16string& CursorName, bool OpenReadOnly,
                                 bool OpenExclusive, TZQBLocalCursorSpare* Spare)
    : TZQBCursor(CursorName, TableManagerToUse->Owner()->CharacterSet(), OpenReadOnly,
                 OpenExclusive),
      FTableManager(TableManagerToUse),
      FStoredTableManager(dynamic_cast<TZQBTableManager*>(TableManagerToUse)) {
  try {
    // The layout and indexes are copies of the table manager's: the cursor
    // shares their definitions, not the objects. A freed cursor's copies of
    // the same definitions serve as they are (a prepared statement holds
    // its table open: they cannot change while its spare is kept).
    TZQBIndexes* indexes = FTableManager->Indexes();
    if (Spare != nullptr && Spare->TableManager == FTableManager && Spare->Columns &&
        Spare->CursorIndexes && Spare->SourceColumns == FTableManager->Columns() &&
        Spare->SourceIndexes == indexes &&
        Spare->Columns->Count() == FTableManager->Columns()->Count() &&
        Spare->CursorIndexes->Count() == (indexes != nullptr ? indexes->Count() : 0)) {
      SetColumns(std::move(Spare->Columns));
      FIndexes = std::move(Spare->CursorIndexes);
      FIndexes->SetCursor(this);
      FLayoutSerial = Spare->LayoutSerial;
    } else {
      static std::atomic<uint64_t> serials{0};
      FLayoutSerial = ++serials;
      auto columns = std::make_unique<TZQBColumns>(nullptr, nullptr);
      columns->SetCatalogCharacterSet(FCharacterSet);
      columns->Assign(FTableManager->Columns(), true);
      columns->UpdateLayout();
      SetColumns(std::move(columns));
      if (indexes != nullptr) FIndexes->Assign(indexes, true);
    }
    if (Spare != nullptr && Spare->TableManager == FTableManager && Spare->RowsetNavigator &&
        Spare->RowsetNavigator->RowsetManager() == FTableManager->RowsetManager()) {
      FRowsetNavigator = std::move(Spare->RowsetNavigator);
      FRowsetNavigator->Rebind(this);
    } else {
      FRowsetNavigator =
          std::make_unique<TZQBCursorRowsetNavigator>(this, FTableManager->RowsetManager());
    }
    TZQBIndexManager* indexManager = FTableManager->IndexManager();
    // The last cursor's key lists serve while they were made for the same
    // index definitions (they hold no values between cursors).
    std::vector<std::unique_ptr<TZQBIndexKeyValues>>* spareKeys =
        Spare != nullptr && Spare->TableManager == FTableManager &&
                Spare->KeyValues.size() == size_t(FIndexes->Count())
            ? &Spare->KeyValues
            : nullptr;
    FIndexNavigators.reserve(size_t(FIndexes->Count()));
    FKeyValues.reserve(size_t(FIndexes->Count()));
    for (int32_t i = 0; indexManager != nullptr && i < FIndexes->Count(); ++i) {
      // Made at the first use of the index (IndexNavigator).
      FIndexNavigators.emplace_back();
      TZQBIndexDefinition* definition = indexManager->IndexOwner()->GetIndex(i);
      std::unique_ptr<TZQBIndexKeyValues>* spare =
          spareKeys != nullptr ? &(*spareKeys)[size_t(i)] : nullptr;
      if (spare != nullptr && *spare && (*spare)->OwnerIndex() == definition &&
          (*spare)->Count() == 0) {
        FKeyValues.push_back(std::move(*spare));
        continue;
      }
      auto keys = std::make_unique<TZQBIndexKeyValues>(FCharacterSet, definition);
      keys->SetCapacity(definition->IndexColumnCount());
      FKeyValues.push_back(std::move(keys));
    }
    if (spareKeys != nullptr) spareKeys->clear();
    FFilterBitmap = std::make_unique<TZQBSparseBitmap>(false, true, 0);
    FUpdateCounter = FTableManager->UpdateCounter();
  } catch (...) {
    // The use of the table manager was handed over: give it back.
    FReset = true;
    FLayers.clear();
    FIndexNavigators.clear();
    FRowsetNavigator.reset();
    FTableManager->Close(false, true, true);
    throw;
  }
}

TZQBLocalCursor::~TZQBLocalCursor() {
  FFreeing = true;
  // A row still lent out is its owner's alone from now on.
  if (FLentRow != nullptr) {
    FLentRow->FLender = nullptr;
    FLentRow = nullptr;
  }
  try {
    Reset();
  } catch (const std::exception& E) {
    FTableManager->Owner()->LogException(E, ZQBFuncFreeCursor);
  }
  if (FStatementValue != nullptr) {
    // The statement whose result this is goes last: its manager must not
    // reach a cursor that is half gone.
    FQueryManagerLink.Set(nullptr);
    ZQBQuietly([&] { FStatementValue.reset(); });
  }
}

// ---- Parked with the query manager -------------------------------------------------------

// Not inlined: a compiler that sees the global allocation inside it would
// take the class's delete for a mismatched one.
[[gnu::noinline]] void* TZQBLocalCursor::operator new(std::size_t Size) { return ::operator new(Size); }

void TZQBLocalCursor::operator delete(TZQBLocalCursor* Cursor, std::destroying_delete_t) noexcept {
  if (Cursor->ParkWithQueryManager()) return;
  // The whole object: the destructor is virtual, the storage is the most
  // derived object's.
  void* storage = dynamic_cast<void*>(Cursor);
  Cursor->~TZQBLocalCursor();
  ::operator delete(storage);
}

bool TZQBLocalCursor::ParkWithQueryManager() noexcept {
  TZQBCursorQueryManager* manager = FQueryManagerLink.Get();
  // A class of its own may hold more than this releases (Parkable).
  if (manager == nullptr || FReset || FResetting || FParked || !Parkable()) return false;
  if (Handle() != 0 || FStatic || FCachedUpdatesCursor != nullptr ||
      FCachedUpdatesManager != nullptr || FStatementValue != nullptr || !FViewManagers.empty() ||
      FHoldingReadLock || FTableManager->IndexManager() == nullptr ||
      !manager->WantsResultCursorBack(*this))
    return false;
  try {
    // What Reset releases, in its order; what a new cursor would make again
    // stays.
    ParkOwnState();
    FSynchronizeRow.reset();
    FWorkRow.reset();
    UnlockAllRows();
    CollectFilterNavigators();
    if (FLayers.empty() && FFilterBitmap != nullptr) {
      // No layer was made: the bitmap stays, as empty as a new cursor's.
      MoveRangeMark();
      FFilterBitmap->ClearBits();
      FFilterBitmap->SetBitCount(0);
      FActiveFilters = false;
      FFilterRowCount = 0;
    } else {
      ParkFilterLayers();
    }
    FKeyRead = false;
    FKeyReadCount = -1;
    FKeyReadRow = 0;
    FKeySeekRows.reset();
    for (auto& keys : FKeyValues)
      if (keys) keys->DeleteAll();
    FValidateRow.reset();
    FOnFilterRow = nullptr;
    FFilterRow = nullptr;
    FBOF = false;
    FEOF = false;
    FRowsToRead = 1;
    FConstrained = false;
    FSynchronized = true;
    FUserFilterExecutionTime = 0;
    FParkedSourceColumns = FTableManager->Columns();
    FParkedSourceIndexes = FTableManager->Indexes();
    FQueryManagerLink.Set(nullptr);
    // Nothing is left for the destructor's Reset, also when the close fails.
    FReset = true;
    FTableManager->Close(false, true, true);
  } catch (...) {
    // Destroyed instead, as any other cursor: what is left goes then.
    return false;
  }
  FParked = true;
  manager->KeepResultCursor(std::unique_ptr<TZQBLocalCursor>(this));
  return true;
}

// ---- Rows lent to the next CreateRow ------------------------------------------------------

TZQBLocalCursorRow::TZQBLocalCursorRow(TZQBLocalCursor* Owner, bool CreateComputedColumns)
    : TZQBCursorRow(Owner, CreateComputedColumns), FCreateComputedColumns(CreateComputedColumns) {}

// Not inlined, as the cursor's own (see TZQBLocalCursor::operator new).
[[gnu::noinline]] void* TZQBLocalCursorRow::operator new(std::size_t Size) {
  return ::operator new(Size);
}

void TZQBLocalCursorRow::operator delete(TZQBLocalCursorRow* Row,
                                         std::destroying_delete_t) noexcept {
  TZQBLocalCursor* lender = Row->FLender;
  Row->FLender = nullptr;
  if (lender != nullptr && lender->TakeBackRow(Row)) return;
  // The class is final: the object is the whole storage.
  Row->~TZQBLocalCursorRow();
  ::operator delete(Row);
}

bool TZQBLocalCursorRow::Reusable(TZQBRowColumns* Columns) const {
  TZQBCursorRowValues* values = Values();
  TZQBMemoryStream* buffer = BufferStream();
  if (Columns == nullptr || values == nullptr || buffer == nullptr ||
      values->Columns() != Columns || values->BufferStream() != buffer ||
      values->CreateComputedColumns() != FCreateComputedColumns ||
      values->Count() != Columns->Count() ||
      buffer->Size() != std::max(Columns->RowsetRowSize(), ZQB_ROW_HEADER_SIZE))
    return false;
  for (int32_t i = 0; i < values->Count(); ++i) {
    const TZQBRowValue* value = values->RowValue(i);
    const TZQBRowColumn* column = Columns->GetColumn(i);
    if (value == nullptr || value->Column() != column || value->DataType() != column->DataType() ||
        value->SubType() != column->SubType() || value->Scale() != column->Scale())
      return false;
  }
  return true;
}

void TZQBLocalCursorRow::Recycle() {
  SetNumber(0);
  SetStatus(0);
  SetVersion(0);
  SetUpdateCounter(0);
  SetInternalCounter(0);
  TZQBCursorRowValues* values = Values();
  values->SetRaiseTruncationErrors(true);
  for (int32_t i = 0; i < values->Count(); ++i) {
    TZQBRowValue* value = values->RowValue(i);
    if (value->Collation() != value->OriginalCollation()) value->ResetCollation();
  }
  // The buffer zeroed and every value unmodified (no large object loaded);
  // set unmodified once more, so that none was modified before its last
  // change either.
  values->Clear();
  values->SetModified(false);
  KeyValues()->DeleteAll();
  BookmarkValues()->DeleteAll();
}

TZQBCursorRow* TZQBLocalCursor::CreateRow(bool CreateComputedColumns) {
  std::unique_ptr<TZQBLocalCursorRow> row;
  // The spare was found reusable when it came back, and nothing has touched
  // it since; a cursor's layout stays while the cursor does.
  if (FSpareRow && FSpareRow->CreatesComputedColumns() == CreateComputedColumns &&
      FSpareRow->Cursor() == this && FSpareRow->Values()->Columns() == Columns()) {
    row = std::move(FSpareRow);
    // The active index may have changed since the row was made.
    row->ResetBookmarkValues();
  } else {
    FSpareRow.reset();
    row = std::make_unique<TZQBLocalCursorRow>(this, CreateComputedColumns);
  }
  // One row at a time comes back: the first one lent out while none is.
  if (FLentRow == nullptr) {
    row->FLender = this;
    FLentRow = row.get();
  }
  return row.release();
}

bool TZQBLocalCursor::TakeBackRow(TZQBLocalCursorRow* Row) noexcept {
  if (Row != FLentRow) return false;
  FLentRow = nullptr;
  if (FFreeing || FResetting || FSpareRow != nullptr || Row->Cursor() != this ||
      !Row->Reusable(Columns()))
    return false;
  try {
    Row->Recycle();
  } catch (...) {
    return false;
  }
  FSpareRow.reset(Row);
  return true;
}

bool TZQBLocalCursor::Parkable() const noexcept {
  return typeid(*this) == typeid(TZQBIndexedLocalCursor);
}

bool TZQBLocalCursor::Revive(TZQBVirtualTableManager* TableManagerToUse,
                             const std::u16string& CursorName, bool OpenReadOnly) {
  if (!FParked || TableManagerToUse != FTableManager || FExclusive) return false;
  TZQBIndexManager* indexManager = FTableManager->IndexManager();
  TZQBIndexes* indexes = FTableManager->Indexes();
  if (indexManager == nullptr || FParkedSourceColumns != FTableManager->Columns() ||
      FParkedSourceIndexes != indexes || indexes == nullptr ||
      FColumns->Count() != FTableManager->Columns()->Count() ||
      FIndexes->Count() != indexes->Count() || FIndexNavigators.size() != size_t(indexes->Count()) ||
      FKeyValues.size() != size_t(indexes->Count()))
    return false;
  for (size_t i = 0; i < FKeyValues.size(); ++i)
    if (!FKeyValues[i] || FKeyValues[i]->OwnerIndex() != indexManager->IndexOwner()->GetIndex(int32_t(i)))
      return false;
  if (FFilterBitmap == nullptr) FFilterBitmap = std::make_unique<TZQBSparseBitmap>(false, true, 0);
  // Every navigator in the state of a new one.
  FRowsetNavigator->Rebind(this);
  for (auto& navigator : FIndexNavigators)
    if (navigator) navigator->Rebind(this);
  if (FRangeNavigator) FRangeNavigator->Rebind(this);
  if (FKeyCountNavigator) FKeyCountNavigator->Rebind(this);
  FName = CursorName;
  FReadOnly = OpenReadOnly;
  FUpdateCounter = FTableManager->UpdateCounter();
  MoveRangeMark();
  FParked = false;
  FReset = false;
  return true;
}

void TZQBLocalCursor::Reset() {
  if (FReset || FResetting) return;
  FResetting = true;
  struct TDone {
    TZQBLocalCursor* C;
    ~TDone() {
      C->FReset = true;
      C->FResetting = false;
    }
  } done{this};
  // The cache cursor goes back to its manager first; the rest is released
  // also when that fails.
  std::exception_ptr cacheFailure;
  if (FCachedUpdatesCursor != nullptr) {
    TZQBIndexedLocalCursor* cache = FCachedUpdatesCursor;
    FCachedUpdatesCursor = nullptr;
    try {
      FCachedUpdatesManager->FreeCacheCursor(cache);
    } catch (...) {
      cacheFailure = std::current_exception();
    }
  }
  FSynchronizeRow.reset();
  FWorkRow.reset();
  UnlockAllRows();
  // The filters' index navigators go with the spare of the query manager.
  FSpareFilterNavigators.clear();
  FSpareFilterRowsetNavigators.clear();
  if (FQueryManagerLink.Get() != nullptr) ZQBQuietly([&] { CollectFilterNavigators(); });
  FreeFilterLayers();
  FKeyCountNavigator.reset();
  FKeyRead = false;
  OfferSpare();
  FRangeNavigator.reset();
  FSpareFilterNavigators.clear();
  FSpareFilterRowsetNavigators.clear();
  FIndexNavigators.clear();
  for (auto& keys : FKeyValues) keys->DeleteAll();
  FKeyValues.clear();
  FRowsetNavigator.reset();
  CloseViewManagers();
  FTableManager->Close(false, true, true);
  if (cacheFailure) std::rethrow_exception(cacheFailure);
}

TZQBVirtualTable* TZQBLocalCursor::GetTable() const { return FTableManager->VirtualTable(); }

TZQBCursorIndexNavigator* TZQBLocalCursor::IndexNavigator(int32_t Index) const {
  if (Index < 0 || size_t(Index) >= FIndexNavigators.size()) return nullptr;
  std::unique_ptr<TZQBCursorIndexNavigator>& slot = FIndexNavigators[size_t(Index)];
  if (!slot)
    slot = std::make_unique<TZQBCursorIndexNavigator>(const_cast<TZQBLocalCursor*>(this),
                                                      FTableManager->IndexManager(), Index);
  return slot.get();
}

// ---- Spare parts ------------------------------------------------------------------------------

TZQBLocalCursorSpare::TZQBLocalCursorSpare() = default;
TZQBLocalCursorSpare::~TZQBLocalCursorSpare() = default;

void TZQBLocalCursor::OfferSpare() noexcept {
  TZQBCursorQueryManager* manager = FQueryManagerLink.Get();
  TZQBIndexManager* indexManager = FTableManager->IndexManager();
  if (manager == nullptr || indexManager == nullptr || FCachedUpdatesManager != nullptr) return;
  if (std::none_of(FIndexNavigators.begin(), FIndexNavigators.end(),
                   [](const auto& Navigator) { return Navigator != nullptr; }))
    return;
  try {
    auto spare = std::make_unique<TZQBLocalCursorSpare>();
    spare->TableManager = FTableManager;
    spare->IndexManager = indexManager;
    for (size_t i = 0; i < FIndexNavigators.size(); ++i)
      spare->Indexes.push_back(indexManager->IndexOwner()->GetIndex(int32_t(i)));
    spare->IndexNavigators = std::move(FIndexNavigators);
    FIndexNavigators.clear();
    spare->RowsetNavigator = std::move(FRowsetNavigator);
    spare->RangeNavigator = std::move(FRangeNavigator);
    // The key lists hold references to the cursor's rows only: emptied, they
    // serve the next cursor as new ones.
    for (auto& keys : FKeyValues)
      if (keys) keys->DeleteAll();
    spare->KeyValues = std::move(FKeyValues);
    FKeyValues.clear();
    if (FFreeing && FColumns && FIndexes) {
      // Nothing of the cursor refers to them any more when they go.
      FValidateRow.reset();
      FValidateColumns->Clear();
      FBookmarkColumns->SetColumns(nullptr);
      // The cursor columns go with the layout they name; the cursor keeps an
      // empty list for what is left of its destruction.
      auto empty = std::make_unique<TZQBCursorColumns>(this);
      spare->CursorColumns = std::move(FCursorColumns);
      FCursorColumns = std::move(empty);
      spare->SourceColumns = FTableManager->Columns();
      spare->SourceIndexes = FTableManager->Indexes();
      spare->Columns = std::move(FColumns);
      spare->CursorIndexes = std::move(FIndexes);
      spare->LayoutSerial = FLayoutSerial;
    }
    spare->FilterNavigators = std::move(FSpareFilterNavigators);
    FSpareFilterNavigators.clear();
    spare->FilterRowsetNavigators = std::move(FSpareFilterRowsetNavigators);
    FSpareFilterRowsetNavigators.clear();
    manager->KeepCursorSpare(std::move(spare));
  } catch (...) {
    // Nothing is kept: the navigators go as they would have.
  }
}

bool TZQBLocalCursor::AdoptSpareCursorColumns(TZQBLocalCursorSpare& Spare) {
  if (!Spare.CursorColumns || Spare.TableManager != FTableManager ||
      Spare.LayoutSerial != FLayoutSerial || FCursorColumns->Count() != 0)
    return false;
  Spare.CursorColumns->SetCursor(this);
  FCursorColumns = std::move(Spare.CursorColumns);
  return true;
}

void TZQBLocalCursor::AdoptSpare(TZQBLocalCursorSpare& Spare) {
  TZQBIndexManager* indexManager = FTableManager->IndexManager();
  if (Spare.TableManager != FTableManager || Spare.IndexManager != indexManager ||
      indexManager == nullptr || Spare.Indexes.size() != FIndexNavigators.size() ||
      Spare.IndexNavigators.size() != FIndexNavigators.size())
    return;
  for (size_t i = 0; i < FIndexNavigators.size(); ++i)
    if (Spare.Indexes[i] != indexManager->IndexOwner()->GetIndex(int32_t(i))) return;
  for (size_t i = 0; i < FIndexNavigators.size(); ++i) {
    std::unique_ptr<TZQBCursorIndexNavigator>& spare = Spare.IndexNavigators[i];
    if (FIndexNavigators[i] || !spare || spare->IndexNumber() != int32_t(i)) continue;
    spare->Rebind(this);
    FIndexNavigators[i] = std::move(spare);
  }
  if (Spare.RangeNavigator && !FRangeNavigator && Spare.RangeNavigator->IndexNumber() >= 0 &&
      size_t(Spare.RangeNavigator->IndexNumber()) < FIndexNavigators.size()) {
    Spare.RangeNavigator->Rebind(this);
    FRangeNavigator = std::move(Spare.RangeNavigator);
  }
  for (auto& navigator : Spare.FilterNavigators)
    if (navigator) FSpareFilterNavigators.push_back(std::move(navigator));
  Spare.FilterNavigators.clear();
  TZQBRowsetManager* rows = FTableManager->RowsetManager();
  for (auto& navigator : Spare.FilterRowsetNavigators)
    if (navigator && navigator->RowsetManager() == rows)
      FSpareFilterRowsetNavigators.push_back(std::move(navigator));
  Spare.FilterRowsetNavigators.clear();
}

std::unique_ptr<TZQBFilterRowsetNavigator> TZQBLocalCursor::TakeSpareFilterRowsetNavigator(
    TZQBLocalFilter* Filter) {
  if (FSpareFilterRowsetNavigators.empty()) return nullptr;
  std::unique_ptr<TZQBFilterRowsetNavigator> navigator =
      std::move(FSpareFilterRowsetNavigators.back());
  FSpareFilterRowsetNavigators.pop_back();
  navigator->Rebind(Filter);
  return navigator;
}

std::unique_ptr<TZQBFilterIndexNavigator> TZQBLocalCursor::TakeSpareFilterNavigator(
    int32_t IndexNumber, TZQBLocalFilter* Filter) {
  for (auto it = FSpareFilterNavigators.begin(); it != FSpareFilterNavigators.end(); ++it) {
    if (*it == nullptr || (*it)->IndexNumber() != IndexNumber) continue;
    std::unique_ptr<TZQBFilterIndexNavigator> navigator = std::move(*it);
    FSpareFilterNavigators.erase(it);
    navigator->Rebind(Filter);
    return navigator;
  }
  return nullptr;
}

namespace {
constexpr size_t kSpareFilterRowsetNavigators = 4;
}  // namespace

void TZQBLocalCursor::CollectFilterNavigators() {
  auto give = [&](TZQBLocalFilter* Filter) {
    if (Filter == nullptr) return;
    Filter->GiveIndexNavigators(FSpareFilterNavigators);
    // A few rowset navigators: the query filter's and the ranges'.
    if (FSpareFilterRowsetNavigators.size() < kSpareFilterRowsetNavigators)
      Filter->GiveRowsetNavigator(FSpareFilterRowsetNavigators);
  };
  for (auto& layer : FLayers) {
    for (TZQBLocalFilters* list : {layer->QueryFilters.get(), layer->UserFilters.get()})
      for (int32_t i = 0; list != nullptr && i < list->Count(); ++i) give(list->Filters(i));
    give(layer->BoundRangeFilter.get());
    give(layer->ExprRangeFilter.get());
    give(layer->SeqRangeFilter.get());
  }
  // At most one per index is kept: a statement's filter walks one.
  std::vector<std::unique_ptr<TZQBFilterIndexNavigator>> kept;
  for (auto& navigator : FSpareFilterNavigators) {
    const bool seen = std::any_of(kept.begin(), kept.end(), [&](const auto& Kept) {
      return Kept->IndexNumber() == navigator->IndexNumber();
    });
    if (!seen) kept.push_back(std::move(navigator));
  }
  FSpareFilterNavigators = std::move(kept);
}

// ---- Views ----------------------------------------------------------------------------------

void TZQBLocalCursor::AddViewManager(TZQBViewManager* ViewManager) {
  if (ViewManager == nullptr) return;
  if (NumViewManagers() >= ZQBMaxViewNesting)
    RaiseViewNestingError(ViewManager->VirtualTable()->Name());
  // Room for the deepest nesting at the first view: a cursor on a table
  // alone allocates none.
  if (FViewManagers.capacity() == 0) FViewManagers.reserve(ZQBMaxViewNesting);
  FViewManagers.push_back(ViewManager);
}

void TZQBLocalCursor::CloseViewManagers() {
  std::vector<TZQBViewManager*> managers;
  managers.swap(FViewManagers);
  for (TZQBViewManager* manager : managers) manager->Close(false, true, true);
}

TZQBVirtualTable* TZQBLocalCursor::GetEffectiveTable() const {
  if (!FViewManagers.empty()) return FViewManagers.back()->VirtualTable();
  return GetTable();
}

// ---- Raisers --------------------------------------------------------------------------------

void TZQBLocalCursor::RaiseViewNestingError(const std::u16string& ViewName) {
  throw EZQBException(
      ZQB_VIEW_NESTING_ERROR,
      FormatMessageText(u"An error occurred with the view %s (%s)",
                        {ViewName, FormatMessageText(u"Views cannot be nested more than %s "
                                                     u"levels deep",
                                                     {u"6"})}));
}

void TZQBLocalCursor::RaiseClosedCursorError() const {
  throw EZQBException(ZQB_CURSOR_ERROR,
                      FormatMessageText(u"An error occurred with the cursor %s (%s)",
                                        {FName, u"An attempt was made to access a closed cursor"}));
}

void TZQBLocalCursor::RaiseConstraintError() {
  throw EZQBException(ZQB_CURSOR_CONSTRAINT_ERROR,
                      u"The cursor is constrained and this row violates the current cursor "
                      u"constraint condition(s)");
}

void TZQBLocalCursor::RaiseLocateError(const std::u16string& Message) {
  throw EZQBException(ZQB_LOCATE_ERROR, FormatMessageText(u"A locate error occurred (%s)",
                                                          {Message}));
}

// ---- The common frame -----------------------------------------------------------------------

void TZQBLocalCursor::ReleaseReadLock() {
  if (FHoldingReadLock) return;
  // A frame that took no read lock (the table's own lock covered its change
  // check) has none to give back: the lock manager's release finds the same.
  TZQBPrivilegedSchemaObject* object = FTableManager->SchemaObject();
  if (object != nullptr && !object->LockState().Contains(lsReadLocked)) return;
  FTableManager->UnlockObject(ltRead);
}

void TZQBLocalCursor::FailFrame(int32_t FunctionCode, const std::exception& E) noexcept {
  try {
    ReleaseReadLock();
  } catch (...) {
  }
  try {
    if (FunctionCode != 0) FTableManager->Owner()->LogException(E, FunctionCode);
  } catch (...) {
  }
}

// ---- Change detection -----------------------------------------------------------------------

// Every move asks the table manager first whether another session changed
// the table's files (a compare of the files' update counters; the caches are
// dropped only when they moved), so that a committed change is seen by the
// next move also where the rows are cached. A table's own manager answers at
// once while the journal shows no commit since its last check; otherwise the
// check takes the read lock, which the move's frame releases.
void TZQBLocalCursor::CheckTableChanges() {
  // While an export holds the table's read lock no other session can write
  // the table: one check after the lock was taken is enough.
  if (FHoldingReadLock) {
    if (FHeldLockChecked) return;
    FHeldLockChecked = true;
  }
  if (FStoredTableManager)
    FStoredTableManager->CheckForChangesBeforeMove();
  else
    FTableManager->CheckForChanges(false);
}

bool TZQBLocalCursor::SyncUpdateCounter(bool Force) {
  if (FStatic) return false;
  const int32_t counter = FTableManager->UpdateCounter();
  if (!Force && counter == FUpdateCounter) return false;
  FUpdateCounter = counter;
  FKeyReadCount = -1;
  FKeyReadRow = 0;
  RebuildFilters();
  return true;
}

bool TZQBLocalCursor::CheckForChanges() {
  if (FTableManager->UpdateCounter() != FUpdateCounter) return true;
  // A live query result asks its query manager here once queries exist.
  // Generated values may change without a counter change.
  return FColumns->HasGeneratedColumns();
}

void TZQBLocalCursor::ResyncNavigator() {
  bool foundChanges = false;
  do {
    foundChanges = false;
    const int32_t number = FRowsetNavigator->GetRowNumber();
    if (number < 1)
      FRowsetNavigator->ResetPosition();
    else
      FRowsetNavigator->GotoNumber(number, ZQB_DIRECTION_NONE, foundChanges);
    if (foundChanges) SyncUpdateCounter(false);
  } while (foundChanges);
}

void TZQBLocalCursor::GotoRowNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) {
  FoundChanges = false;
  if (NewNumber < 1) {
    FRowsetNavigator->ResetPosition();
  } else {
    FRowsetNavigator->GotoNumber(NewNumber, Direction, FoundChanges);
    // The number came from a key: a deleted status is damage when the
    // table's index still names the row (the copy of a leaf a move works on
    // may be older than a delete).
    const TZQBRowsetRow* row = FRowsetNavigator->RowHeader();
    if (!FoundChanges && FStoredTableManager != nullptr && row != nullptr &&
        row->Status() == ZQBRowStatusDeleted && row->Number() == NewNumber)
      FStoredTableManager->CheckIndexedRowStatus(FRowsetNavigator->Row());
  }
  if (FoundChanges) SyncUpdateCounter(false);
}

int32_t TZQBLocalCursor::GetReadAhead(int32_t /*StartingRowNumber*/, int32_t /*Direction*/,
                                      int32_t MaxReadAhead) {
  return MaxReadAhead;
}

// ---- Key ranges: the indexed cursor's -------------------------------------------------------

bool TZQBLocalCursor::GetRangeInEffect() { return false; }
TZQBKeyValues* TZQBLocalCursor::GetRangeStartValues() { return nullptr; }
TZQBKeyValues* TZQBLocalCursor::GetRangeEndValues() { return nullptr; }

// ---- Position and counts ----------------------------------------------------------------------

// A closed cursor stands on no row: both ends, row number 0.
bool TZQBLocalCursor::IsBOF() { return FReset || FRowsetNavigator->BoF(); }
bool TZQBLocalCursor::IsEOF() { return FReset || FRowsetNavigator->EoF(); }
int32_t TZQBLocalCursor::GetRowNumber() { return FReset ? 0 : FRowsetNavigator->GetRowNumber(); }

int32_t TZQBLocalCursor::GetRowCount() {
  CheckOpen();
  if (FKeyRead) return KeyReadRowCount();
  if (GetFiltersInEffect()) return FFilterRowCount;
  return FTableManager->RowCount();
}

int32_t TZQBLocalCursor::GetTotalRowCount() {
  CheckOpen();
  return FTableManager->RowCount();
}

std::u16string TZQBLocalCursor::GetCollationName(int32_t ID) {
  return Environment->GetCollationName(uint32_t(ID), FCharacterSet);
}

// ---- Navigation -------------------------------------------------------------------------------

void TZQBLocalCursor::First() {
  RunFrame(ZQBFuncFirstRow, [&] {
    CheckTableChanges();
    SyncUpdateCounter(false);
    RetryStep([&](bool& fc) { FRowsetNavigator->First(fc); });
  });
  FilterCurrentRow(ZQB_FILTER_NEXT);
}

void TZQBLocalCursor::Last() {
  RunFrame(ZQBFuncLastRow, [&] {
    CheckTableChanges();
    SyncUpdateCounter(false);
    RetryStep([&](bool& fc) { FRowsetNavigator->Last(fc); });
  });
  FilterCurrentRow(ZQB_FILTER_PRIOR);
}

void TZQBLocalCursor::NextRow() {
  RunFrame(ZQBFuncNextRow, [&] {
    CheckTableChanges();
    if (SyncUpdateCounter(false)) ResyncNavigator();
    RetryStep([&](bool& fc) { FRowsetNavigator->Next(fc); });
  });
}

void TZQBLocalCursor::PriorRow() {
  RunFrame(ZQBFuncPriorRow, [&] {
    CheckTableChanges();
    if (SyncUpdateCounter(false)) ResyncNavigator();
    RetryStep([&](bool& fc) { FRowsetNavigator->Prior(fc); });
  });
}

void TZQBLocalCursor::Next() {
  NextRow();
  FilterCurrentRow(ZQB_FILTER_NEXT);
}

void TZQBLocalCursor::Prior() {
  PriorRow();
  FilterCurrentRow(ZQB_FILTER_PRIOR);
}

void TZQBLocalCursor::SetRowNumber(int32_t Value) {
  RunFrame(ZQBFuncSetToRowNumber, [&] {
    CheckTableChanges();
    SyncUpdateCounter(false);
    RetryStep([&](bool& fc) { FRowsetNavigator->GotoNumber(Value, ZQB_DIRECTION_FORWARD, fc); });
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

void TZQBLocalCursor::SetToSearchedRow(int32_t Number) {
  RunFrame(ZQBFuncSetToRowNumber, [&] {
    CheckTableChanges();
    SyncUpdateCounter(false);
    RetryStep([&](bool& fc) { FRowsetNavigator->TakeRowAlone(Number, fc); });
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

bool TZQBLocalCursor::Refresh() {
  bool changes = false;
  RunFrame(ZQBFuncRefreshCursor, [&] {
    changes = FTableManager->CheckForChanges(true);
    if (!changes) changes = CheckForChanges();
    if (changes) {
      SyncUpdateCounter(true);
      ResyncNavigator();
    }
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
  return changes;
}

// ---- Ranges and keys need an active index -------------------------------------------------------

bool TZQBLocalCursor::Find(TZQBKeyValues* /*Values*/, bool /*NearestMatch*/,
                           bool /*CaseInsensitive*/) {
  FilterCurrentRow(ZQB_FILTER_FIRST);
  return false;
}

void TZQBLocalCursor::SetRange(TZQBKeyValues* /*StartValues*/, TZQBKeyValues* /*EndValues*/) {
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

void TZQBLocalCursor::CancelRange() { FilterCurrentRow(ZQB_FILTER_FIRST); }

void TZQBLocalCursor::SetSequenceRange(int32_t /*StartSeqNumber*/, int32_t /*EndSeqNumber*/) {
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

void TZQBLocalCursor::CancelSequenceRange() { FilterCurrentRow(ZQB_FILTER_FIRST); }

bool TZQBLocalCursor::SetToBookmark(TZQBKeyValues* /*BookmarkValues*/) {
  FilterCurrentRow(ZQB_FILTER_FIRST);
  return false;
}

// ---- Factory ----------------------------------------------------------------------------------------

std::unique_ptr<TZQBCursor> ZQBCreateLocalCursor(TZQBVirtualTableManager* Manager,
                                                 const std::u16string& CursorName, bool ReadOnly,
                                                 bool Exclusive, int32_t ActiveIndex) {
  return ZQBCreateLocalCursor(Manager, CursorName, ReadOnly, Exclusive, ActiveIndex, nullptr);
}

std::unique_ptr<TZQBCursor> ZQBCreateLocalCursor(TZQBVirtualTableManager* Manager,
                                                 const std::u16string& CursorName, bool ReadOnly,
                                                 bool Exclusive, int32_t ActiveIndex,
                                                 TZQBLocalCursorSpare* Spare, bool MapColumns) {
  std::unique_ptr<TZQBLocalCursor> cursor;
  if (ActiveIndex >= 0) {
    auto indexed =
        std::make_unique<TZQBIndexedLocalCursor>(Manager, CursorName, ReadOnly, Exclusive, Spare);
    if (Spare != nullptr) indexed->AdoptSpare(*Spare);
    indexed->SetActiveIndex(ActiveIndex);
    cursor = std::move(indexed);
  } else {
    cursor = std::make_unique<TZQBLocalCursor>(Manager, CursorName, ReadOnly, Exclusive, Spare);
    if (Spare != nullptr) cursor->AdoptSpare(*Spare);
  }
  if (MapColumns) cursor->MapDefaultTableColumns();
  return cursor;
}
