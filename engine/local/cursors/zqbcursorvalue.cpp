// Table reference values. See zqbcursorvalue.h.
//
// Row combinations of a table with joins J0..Jn-1 (their dependents D0..):
//
//   FirstRow   this table's first valid row; then PositionJoins: every
//              dependent from its start (its join condition activated for
//              the current rows); a failing join moves this table on
//   NextRow    AdvanceJoin(n - 1): the last dependent's next row, else the
//              one before it moves and the later ones start again from the
//              start; when every join is exhausted this table moves on
//
// A dependent restarted because an earlier dependent moved is positioned
// again, its join condition re-activated: a condition may refer to any
// earlier dependent of the list, and a bitmap built for that dependent's
// previous row would give wrong combinations. An inner-joined dependent
// without a match for the new row moves the earlier dependent on again.
//
// A table that ends without a combination positions its joins for its end
// only where a combination can show it at its end (EndShown: a left outer
// join on the way to it); an inner-joined table at its end makes the tables
// before it move on, and its dependents start again from their start.
#include "engine/local/cursors/zqbcursorvalue.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/cursors/zqblocalfilter.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/local/tables/zqbvirtualtablemgr.h"
#include "engine/services/zqbsessionmgr.h"
#include "engine/sql/zqbtoken.h"
#include "engine/sql/zqbtreeops.h"
#include "engine/values/zqbcolumns.h"
#include "engine/values/zqbdatatype.h"

namespace {

// Argument 2 of a table reference: the list of its joins.
constexpr int32_t kJoinListArgument = 2;

std::unique_ptr<TZQBValue> CreateCursorValue(TZQBLocalExprEvaluator* Evaluator,
                                             int32_t CharacterSetToUse, TZQBExprToken* Token) {
  return std::make_unique<TZQBCursorValue>(Evaluator, CharacterSetToUse, Token);
}

// Registered when this unit is linked in; ZQBRegisterCursorValues does the
// same explicitly.
const bool GCursorValuesRegistered = [] {
  ZQBSetTokenValueFactory(ttTABLEREF, &CreateCursorValue);
  return true;
}();

// Whether the rewind's own change check is the whole refresh of a cursor on
// Manager: a stored table's own manager answers it from the journal's
// commits since its last header read (../tables/README.md, Change
// detection), and the rewind takes the new counter. Result tables (whose
// full check runs their query again), Configuration and Information tables
// (their rows are loaded from elsewhere) take the explicit refresh.
bool RewindSeesChanges(TZQBVirtualTableManager* Manager) {
  if (Manager == nullptr || typeid(*Manager) != typeid(TZQBTableManager)) return false;
  auto* stored = static_cast<TZQBTableManager*>(Manager);
  TZQBBaseTable* table = stored->Table();
  TZQBTableManagerOwner* owner = stored->Owner();
  return table != nullptr && owner != nullptr && !owner->IsConfigurationTable(table) &&
         !owner->IsInformationTable(table);
}

}  // namespace

void ZQBRegisterCursorValues() {
  (void)GCursorValuesRegistered;
  ZQBSetTokenValueFactory(ttTABLEREF, &CreateCursorValue);
}

// ---- Construction and destruction ---------------------------------------------------------

TZQBCursorValue::TZQBCursorValue(TZQBLocalExprEvaluator* EvaluatorToUse, int32_t CharacterSetToUse,
                                 TZQBExprToken* TableToken)
    : TZQBTableReferenceValue(CharacterSetToUse), FEvaluator(EvaluatorToUse), FToken(TableToken) {}

TZQBCursorValue::~TZQBCursorValue() {
  FActiveRow.reset();
  TZQBLocalDatabaseManager* database = FDatabaseManager;
  FDatabaseManager = nullptr;
  if (FCursor != nullptr) {
    TZQBLocalCursor* cursor = FCursor;
    FCursor = nullptr;
    if (database != nullptr) database->Cursors().RemoveObject(cursor, false);
    try {
      delete cursor;
    } catch (...) {
      // Freeing a cursor gives its table back; a failure there must not
      // keep the database open as well.
    }
  }
  if (database != nullptr) {
    try {
      database->Close(false);
    } catch (...) {
      // A destructor cannot report it; the database's own log has it.
    }
  }
}

// ---- Open -----------------------------------------------------------------------------------

void TZQBCursorValue::Open() {
  OpenUnpositioned();
  FCursor->First();
  FCursor->ReadCurrentRow(FActiveRow.get());
}

void TZQBCursorValue::OpenUnpositioned() {
  FKeyRow = false;
  if (FCursor != nullptr) {
    if (!RewindSeesChanges(FCursor->TableManager())) FCursor->Refresh();
  } else {
    TZQBEvaluatorContext* context = FEvaluator != nullptr ? FEvaluator->Context() : nullptr;
    TZQBLocalDatabaseManager* current =
        context != nullptr ? context->CurrentDatabaseManager() : nullptr;
    if (current == nullptr) RaiseClosedCursorError(FToken->Name, FToken->Line, FToken->Col);
    if (!FToken->DatabaseName.empty()) {
      FDatabaseManager = current->SessionManager()->OpenDatabase(FToken->DatabaseName, ltShared);
    } else {
      current->Open(ltShared);
      FDatabaseManager = current;
    }
    try {
      TZQBCursor* cursor = FDatabaseManager->OpenQueryTable(FToken->SourceName, FToken->Name, false);
      FCursor = static_cast<TZQBLocalCursor*>(cursor);
      FActiveRow.reset(FCursor->CreateRow(true));
    } catch (...) {
      if (FCursor != nullptr) {
        FDatabaseManager->Cursors().RemoveObject(FCursor, false);
        delete FCursor;
        FCursor = nullptr;
      }
      TZQBLocalDatabaseManager* database = FDatabaseManager;
      FDatabaseManager = nullptr;
      database->Close(false);
      throw;
    }
  }
  FSearching = false;
  FSearchKeyKind = 0;
  FKeyChanges = 0;
  FKeptTaken = nullptr;
  FKeptCapture = false;
  // Each execution may keep again what the last one gave up.
  FKeptMisses = 0;
  FKeptOff = false;
}

// ---- Rows of this table ----------------------------------------------------------------------

bool TZQBCursorValue::AtEnd() { return FSearching || FKeyRow ? FSearchEnd : FCursor->IsEOF(); }

bool TZQBCursorValue::StartUniqueKeyRead(int32_t IndexNumber, const std::vector<TZQBValue*>& KeyValues) {
  if (FCursor == nullptr || FSearching || NumJoins() != 0 || FCursor->GetActiveIndex() != -1 ||
      FCursor->GetFiltersInEffect())
    return false;
  FKeyRow = true;
  FKeyIndex = IndexNumber;
  FKeyValues = KeyValues;
  FSearchEnd = true;
  return true;
}

bool TZQBCursorValue::StartKeySearch(int32_t FilterHandle) {
  FSearching = false;
  FSearchTaken = 0;
  int32_t counter = 0;
  if (!FCursor->SeekQueryFilterFirstRow(FilterHandle, FSearchRows, counter)) return false;
  FSearching = true;
  FSearchHandle = FilterHandle;
  FSearchUpdateCounter = counter;
  if (!FSearchRows.empty()) FSearchTaken = FSearchRows.front();
  FNextSearchRow = 0;
  FSearchEnd = false;
  return true;
}

namespace {

// The value a key search of Filter looks for, when it is a column of
// another table's current row read as it stands (the optimiser links such a
// column): 1 with an integer in Number, 2 with a text as its stored bytes in
// Bytes and Length (good while that row stands); 0 for any other value, and
// for NULL.
int32_t ReadSearchKey(TZQBLocalFilter* Filter, int64_t& Number, const uint8_t*& Bytes,
                      int32_t& Length) {
  TZQBExprFilter* filter = Filter != nullptr ? Filter->AsExprFilter() : nullptr;
  TZQBExprToken* root = filter != nullptr ? filter->RootToken() : nullptr;
  if (root == nullptr || root->TokenType != ttBINARY || root->TokenOperator != toEQ) return 0;
  TZQBExprToken* side = root->RightToken();
  if (side == nullptr || side->TokenType != ttLINKEDCOLUMNREF || side->Value == nullptr) return 0;
  TZQBValue* value = side->Value.get();
  const int32_t type = value->DataType();
  if (TZQBValue* forwarded = value->ForwardedValue()) value = forwarded;
  if (value->DataType() != type || value->Null()) return 0;
  switch (type) {
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER:
    case ZQB_DT_BIGINT:
      Number = value->AsLargeInt();
      return 1;
    case ZQB_DT_CHAR:
      // The same bytes of the same column are the same text.
      Length = 0;
      Bytes = value->GetBytesBuffer(Length);
      return Bytes != nullptr && Length >= 0 ? 2 : 0;
    default:
      return 0;
  }
}

}  // namespace

bool TZQBCursorValue::StartKeySearch(TZQBLocalFilter* Filter, const TZQBExprToken* JoinToken) {
  const int32_t handle = Filter->Handle();
  FKeptTaken = nullptr;
  FKeptCapture = false;
  // Outer keys in any order that repeat (a joined table smaller than the
  // outer range) find their kept searches; the key is read for every row.
  const bool keep = KeptRowsServe(Filter, JoinToken);
  // Outer rows in the order of the key (a detail table stored by its
  // master's key) repeat it: the rows the last search found serve again
  // while the table shows no change. Equal texts find the same rows under
  // any collation. Keys that keep changing are read now and then only (after
  // 8 changes in a row, every 32nd search and the one after it).
  const bool compare = FSearchKeyKind != 0 && FSearching && FSearchHandle == handle &&
                       !FSearchRows.empty();
  const bool sample = FKeyChanges < 8 || FKeyChanges % 32 == 0;
  int64_t number = 0;
  const uint8_t* bytes = nullptr;
  int32_t length = 0;
  const int32_t kind = keep || compare || sample ? ReadSearchKey(Filter, number, bytes, length) : 0;
  if (keep && kind != 1 && ++FKeptMisses >= 16) FKeptOff = true;
  if (keep && kind == 1 && TakeKeptSearch(Filter, JoinToken, number)) return true;
  if (compare && kind == FSearchKeyKind &&
      (kind == 1 ? number == FSearchKeyNumber
                 : size_t(length) == FSearchKeyText.size() &&
                       (length == 0 || std::memcmp(bytes, FSearchKeyText.data(), size_t(length)) == 0)) &&
      FCursor->KeySearchRowsHold(FSearchUpdateCounter)) {
    FKeyChanges = 0;
    const int32_t first = FSearchRows.front();
    FSearchTaken = FCursor->RowNumber() == first ? first : 0;
    FNextSearchRow = 0;
    FSearchEnd = false;
    if (keep && kind == 1) OfferKeptSearch(JoinToken, number);
    return true;
  }
  if (FKeyChanges < INT32_MAX) ++FKeyChanges;
  FSearchKeyKind = 0;
  if (!StartKeySearch(handle)) return false;
  if (keep && kind == 1) OfferKeptSearch(JoinToken, number);
  if (!sample && !(keep && kind == 1)) return true;
  FSearchKeyKind = kind;
  FSearchKeyNumber = number;
  if (kind == 2) FSearchKeyText.assign(reinterpret_cast<const char*>(bytes), size_t(length));
  return true;
}

namespace {

// A join's condition (argument 0 of its token).
const TZQBExprToken* JoinCondition(const TZQBExprToken* JoinToken) {
  return JoinToken != nullptr && JoinToken->NumArguments() > 0 ? JoinToken->Argument(0) : nullptr;
}

}  // namespace

bool TZQBCursorValue::KeptRowsServe(TZQBLocalFilter* Filter, const TZQBExprToken* JoinToken) {
  if (FKeptOff || FCursor == nullptr || JoinCondition(JoinToken) == nullptr) return false;
  if (FKeptTable < 0) {
    // A stored table's update counter tells every change of its rows;
    // generated values may change without it, a large object's value is
    // read from its blocks through the row it stands in, and a temporary
    // table (a derived table's rows) is filled again by its query.
    TZQBColumns* columns = FCursor->Columns();
    TZQBVirtualTableManager* manager = FCursor->TableManager();
    FKeptTable = RewindSeesChanges(manager) &&
                         !static_cast<TZQBTableManager*>(manager)->Table()->Temporary() &&
                         columns != nullptr &&
                         !columns->HasGeneratedColumns() && !columns->HasBlobColumns()
                     ? 1
                     : 0;
  }
  if (FKeptTable == 0) return false;
  // Another filter's rows (a condition of this table alone) may change
  // with each execution without a change of the table.
  if (FCursor->GetFiltersInEffect()) return false;
  TZQBExprFilter* filter = Filter->AsExprFilter();
  return filter != nullptr && filter->RootToken() != nullptr;
}

bool TZQBCursorValue::TakeKeptSearch(TZQBLocalFilter* Filter, const TZQBExprToken* JoinToken,
                                     int64_t Key) {
  if (FKeptRows.empty() || FKeptJoin != JoinToken || FKeptCondition != JoinCondition(JoinToken))
    return false;
  auto found = FKeptRows.find(Key);
  if (found == FKeptRows.end()) return false;
  // The check every search makes: another session's commit, or a change of
  // this session's, moves the counter.
  if (!FCursor->KeySearchRowsHold(FKeptCounter)) {
    ClearKeptSearches();
    return false;
  }
  const TKeptSearch& kept = found->second;
  FKeptMisses = 0;
  FSearching = true;
  FSearchHandle = Filter->Handle();
  FSearchUpdateCounter = FKeptCounter;
  FSearchRows.clear();
  if (kept.Found) FSearchRows.push_back(kept.Number);
  FSearchTaken = 0;
  FNextSearchRow = 0;
  FSearchEnd = false;
  FSearchKeyKind = 1;
  FSearchKeyNumber = Key;
  FKeyChanges = 0;
  FKeptTaken = &kept;
  return true;
}

void TZQBCursorValue::OfferKeptSearch(const TZQBExprToken* JoinToken, int64_t Key) {
  if (FSearchRows.size() > 1) return;
  const TZQBExprToken* condition = JoinCondition(JoinToken);
  if (FKeptJoin != JoinToken || FKeptCondition != condition ||
      FKeptCounter != FSearchUpdateCounter) {
    ClearKeptSearches();
    FKeptJoin = JoinToken;
    FKeptCondition = condition;
    FKeptCounter = FSearchUpdateCounter;
  }
  if (FKeptRows.size() >= kKeptSearchKeys || FKeptBytes >= kKeptSearchBytes) {
    if (++FKeptMisses >= 64) FKeptOff = true;
    return;
  }
  if (FSearchRows.empty()) {
    FKeptRows.try_emplace(Key);
    return;
  }
  FKeptCapture = true;
  FKeptCaptureKey = Key;
}

void TZQBCursorValue::KeepSearchedRow() {
  TZQBRowValues* slots = FActiveRow->Values()->SlotRows();
  TZQBMemoryStream* buffer = slots != nullptr ? slots->BufferStream() : nullptr;
  if (buffer == nullptr || buffer->Memory() == nullptr || buffer->Size() < ZQB_ROW_HEADER_SIZE)
    return;
  TKeptSearch& kept = FKeptRows[FKeptCaptureKey];
  kept.Found = true;
  kept.Status = FActiveRow->Status();
  kept.Number = FActiveRow->Number();
  kept.Version = FActiveRow->Version();
  kept.UpdateCounter = FActiveRow->UpdateCounter();
  kept.InternalCounter = FActiveRow->InternalCounter();
  kept.Size = buffer->Size();
  FKeptBytes -= kept.Image.size();
  kept.Image.assign(buffer->Memory() + ZQB_ROW_HEADER_SIZE, buffer->Memory() + buffer->Size());
  FKeptBytes += kept.Image.size();
}

bool TZQBCursorValue::ReadKeptRow(const TKeptSearch& Kept) {
  TZQBRowValues* slots = FActiveRow->Values()->SlotRows();
  TZQBMemoryStream* buffer = slots != nullptr ? slots->BufferStream() : nullptr;
  if (buffer == nullptr || buffer->Memory() == nullptr || buffer->Size() != Kept.Size) return false;
  // As the cursor's ReadCurrentRow gives the row: its header, then the
  // values' Assign from the row read (their state reset, the bytes past
  // the header copied).
  FActiveRow->SetNumber(Kept.Number);
  FActiveRow->SetStatus(Kept.Status);
  FActiveRow->SetVersion(Kept.Version);
  FActiveRow->SetUpdateCounter(Kept.UpdateCounter);
  FActiveRow->SetInternalCounter(Kept.InternalCounter);
  slots->Reset();
  if (!Kept.Image.empty())
    std::memcpy(buffer->Memory() + ZQB_ROW_HEADER_SIZE, Kept.Image.data(), Kept.Image.size());
  return true;
}

void TZQBCursorValue::ClearKeptSearches() {
  FKeptRows.clear();
  FKeptBytes = 0;
  FKeptMisses = 0;
  FKeptOff = false;
  FKeptTaken = nullptr;
  FKeptCapture = false;
}

void TZQBCursorValue::MoveNextSearchRow() {
  // A kept search's row, read as the search would have read it.
  const TKeptSearch* kept = FKeptTaken;
  FKeptTaken = nullptr;
  if (kept != nullptr && kept->Found && FNextSearchRow == 0 && FSearchRows.size() == 1 &&
      FSearchRows.front() == kept->Number && ReadKeptRow(*kept)) {
    FNextSearchRow = 1;
    FSearchEnd = false;
    return;
  }
  const bool capture = FKeptCapture && FNextSearchRow == 0 && FSearchRows.size() == 1;
  FKeptCapture = false;
  while (FNextSearchRow < FSearchRows.size()) {
    const int32_t number = FSearchRows[FNextSearchRow++];
    // The search took its first row already; any other row, or that one
    // again, is taken now.
    if (FNextSearchRow != 1 || FSearchTaken != number || FCursor->RowNumber() != number)
      FCursor->SetToSearchedRow(number);
    FSearchTaken = 0;
    if (FCursor->UpdateCounter() != FSearchUpdateCounter) {
      // Another session changed the table since the search: search again
      // and go on from this row.
      FSearchTaken = 0;
      if (!FCursor->SeekQueryFilterRows(FSearchHandle, FSearchRows)) FSearchRows.clear();
      FSearchUpdateCounter = FCursor->UpdateCounter();
      FNextSearchRow = size_t(std::lower_bound(FSearchRows.begin(), FSearchRows.end(), number) -
                              FSearchRows.begin());
      continue;
    }
    FCursor->ReadCurrentRow(FActiveRow.get());
    if (!FCursor->IsEOF() && FCursor->RowNumber() == number && FActiveRow->Status() == 0) {
      if (capture && FNextSearchRow == 1 && FSearchUpdateCounter == FKeptCounter)
        KeepSearchedRow();
      FSearchEnd = false;
      return;
    }
  }
  // Past the last row found: no row (NULLs), as a table at its end.
  FSearchEnd = true;
  FActiveRow->Values()->Clear();
}

void TZQBCursorValue::MoveFirstValid() {
  if (FKeyRow) {
    // One search, in one frame with the row's read (another session's
    // change in between is searched again).
    FSearchEnd = !FCursor->SetToKeyRow(FKeyIndex, FKeyValues);
    if (!FSearchEnd) {
      FCursor->ReadCurrentRow(FActiveRow.get());
      FSearchEnd = FActiveRow->Status() != 0;
    }
    if (FSearchEnd) FActiveRow->Values()->Clear();
    return;
  }
  if (FSearching) {
    FNextSearchRow = 0;
    MoveNextSearchRow();
    return;
  }
  FCursor->First();
  FCursor->ReadCurrentRow(FActiveRow.get());
  while (FActiveRow->Status() != 0 && !FCursor->IsEOF()) {
    FCursor->Next();
    FCursor->ReadCurrentRow(FActiveRow.get());
  }
}

void TZQBCursorValue::MoveNextValid() {
  // A unique key has no second row.
  if (FKeyRow) {
    FSearchEnd = true;
    FActiveRow->Values()->Clear();
    return;
  }
  if (FSearching) {
    MoveNextSearchRow();
    return;
  }
  do {
    FCursor->Next();
    FCursor->ReadCurrentRow(FActiveRow.get());
  } while (FActiveRow->Status() != 0 && !FCursor->IsEOF());
  // Moved past the last row, the navigator still names it: the table at its
  // end shows no row (NULLs), as one that had no row at all.
  if (FCursor->IsEOF()) FActiveRow->Values()->Clear();
}

bool TZQBCursorValue::NoLaterFilteredRow() {
  // The rows of a dependent's join condition are decided when the condition
  // is activated for the current rows of the tables before it; the bitmap
  // then says where the next one is, in row order.
  if (FSearching || FKeyRow || IsFirstTable() || FCursor->ActiveIndex() != -1 || !FCursor->FiltersInEffect() ||
      FCursor->BuildingFilters())
    return false;
  TZQBSparseBitmap* bitmap = FCursor->FilterBitmap();
  if (bitmap == nullptr) return false;
  int32_t number = FCursor->RowNumber();
  if (number < 1) return false;
  return !bitmap->NextBitSet(number);
}

// ---- Joins ------------------------------------------------------------------------------------

TZQBExprToken* TZQBCursorValue::JoinList() const {
  return FToken->NumArguments() > kJoinListArgument ? FToken->Argument(kJoinListArgument)
                                                    : nullptr;
}

int32_t TZQBCursorValue::NumJoins() const {
  TZQBExprToken* list = JoinList();
  return list != nullptr ? list->NumArguments() : 0;
}

TZQBExprToken* TZQBCursorValue::Join(int32_t Index) const { return JoinList()->Argument(Index); }

TZQBCursorValue* TZQBCursorValue::DependentValue(TZQBExprToken* JoinToken) const {
  TZQBExprToken* target = JoinToken->TargetToken;
  if (target == nullptr) return nullptr;
  if (target->Value == nullptr) FEvaluator->CreateTokenValue(target);
  TZQBValue* value = target->Value.get();
  if (value == nullptr) return nullptr;
  // Asked for every outer row: the cast is made again only for another
  // join, value object or value type.
  const std::type_info& type = typeid(*value);
  if (JoinToken != FDependentJoin || value != FDependentSource || FDependentType == nullptr ||
      type != *FDependentType) {
    FDependentJoin = JoinToken;
    FDependentSource = value;
    FDependentType = &type;
    FDependentValue = dynamic_cast<TZQBCursorValue*>(value);
  }
  return FDependentValue;
}

bool TZQBCursorValue::IsFirstTable() const {
  const TZQBExprToken* upper = FToken->UpperToken;
  return upper == nullptr || upper->NumArguments() == 0 || upper->Argument(0) == FToken;
}

bool TZQBCursorValue::PositionJoin(TZQBExprToken* JoinToken, bool WantProgress, bool& Continue) {
  TZQBCursorValue* dependent = DependentValue(JoinToken);
  if (dependent == nullptr || dependent->Cursor() == nullptr)
    RaiseClosedCursorError(JoinToken->TargetToken != nullptr ? JoinToken->TargetToken->Name
                                                             : JoinToken->Name,
                           JoinToken->Line, JoinToken->Col);
  dependent->FEndShown = FEndShown || (JoinToken->TokenOperator != toINNERJOIN &&
                                       JoinToken->TokenOperator != toCROSSJOIN);
  if (JoinToken->TokenOperator != toCROSSJOIN && JoinToken->FilterObject != nullptr) {
    auto* filter = static_cast<TZQBLocalFilter*>(JoinToken->FilterObject);
    if (!dependent->StartKeySearch(filter, JoinToken)) {
      Continue = dependent->Cursor()->ActivateQueryFilter(filter->Handle(), WantProgress);
      if (!Continue) return true;
    }
  }
  const bool found = dependent->FirstRow(WantProgress, Continue);
  return found || JoinToken->TokenOperator == toLEFTOUTERJOIN;
}

namespace {

// Table and the tables its joins bring in, through their own joins (a walk
// bounded by the join graph's size).
void CollectJoinedTables(const TZQBExprToken* Table, std::vector<const TZQBExprToken*>& Tables) {
  std::vector<const TZQBExprToken*> pending{Table};
  while (!pending.empty() && Tables.size() < 4096) {
    const TZQBExprToken* table = pending.back();
    pending.pop_back();
    if (table == nullptr || std::find(Tables.begin(), Tables.end(), table) != Tables.end())
      continue;
    Tables.push_back(table);
    const TZQBExprToken* joins =
        table->NumArguments() > kJoinListArgument ? table->Argument(kJoinListArgument) : nullptr;
    for (int32_t j = 0; joins != nullptr && j < joins->NumArguments(); ++j)
      if (joins->Argument(j) != nullptr) pending.push_back(joins->Argument(j)->TargetToken);
  }
}

}  // namespace

// Whether join Index, or a join of the tables it brings in, has a condition
// on a table that an earlier join of this list brings in: a cross join's
// table may bring in a table whose condition refers to one of them.
bool TZQBCursorValue::JoinDependsOnEarlier(int32_t Index) const {
  std::vector<const TZQBExprToken*> earlier;
  for (int32_t i = 0; i < Index; ++i)
    if (Join(i) != nullptr) CollectJoinedTables(Join(i)->TargetToken, earlier);
  if (earlier.empty()) return false;
  std::vector<const TZQBExprToken*> below;
  const TZQBExprToken* join = Join(Index);
  CollectJoinedTables(join->TargetToken, below);
  std::vector<const TZQBExprToken*> conditions{join};
  for (const TZQBExprToken* table : below) {
    const TZQBExprToken* joins =
        table->NumArguments() > kJoinListArgument ? table->Argument(kJoinListArgument) : nullptr;
    for (int32_t j = 0; joins != nullptr && j < joins->NumArguments(); ++j)
      if (joins->Argument(j) != nullptr) conditions.push_back(joins->Argument(j));
  }
  for (const TZQBExprToken* holder : conditions) {
    if (holder->TokenOperator == toCROSSJOIN) continue;
    for (const TZQBExprToken* table : earlier)
      if (JoinReferencesTable(holder, table)) return true;
  }
  return false;
}

bool TZQBCursorValue::PositionJoins(bool WantProgress, bool& Continue) {
  const int32_t n = NumJoins();
  int32_t i = 0;
  while (i < n && Continue) {
    if (PositionJoin(Join(i), WantProgress, Continue)) {
      ++i;
      continue;
    }
    if (!Continue) return false;
    // No row of join i for the current rows of the joins before it. When its
    // condition refers to their tables, their next combination may have one.
    if (i > 0 && JoinDependsOnEarlier(i) && AdvanceJoin(i - 1, WantProgress, Continue)) continue;
    // None: the later joins are still positioned (they stand at their ends
    // where their conditions refer to the tables that found nothing).
    for (int32_t k = i + 1; k < n && Continue; ++k) PositionJoin(Join(k), WantProgress, Continue);
    return false;
  }
  return true;
}

void TZQBCursorValue::ResetJoins(bool WantProgress, bool& Continue) {
  const int32_t n = NumJoins();
  for (int32_t i = 0; i < n && Continue; ++i) PositionJoin(Join(i), WantProgress, Continue);
}

bool TZQBCursorValue::AdvanceJoin(int32_t Index, bool WantProgress, bool& Continue) {
  if (Index < 0) return false;
  TZQBExprToken* join = Join(Index);
  if (DependentValue(join)->NextRow(WantProgress, Continue)) return true;
  // Join Index is exhausted for the current rows of the joins before it:
  // move those on and start it again under their new rows.
  while (Continue && AdvanceJoin(Index - 1, WantProgress, Continue)) {
    if (!Continue) return false;
    if (PositionJoin(join, WantProgress, Continue)) return Continue;
  }
  return false;
}

bool TZQBCursorValue::FindJoinedRow(bool WantProgress, bool& Continue) {
  bool result = false;
  while (Continue && !AtEnd()) {
    result = PositionJoins(WantProgress, Continue);
    if (result) return true;
    MoveNextValid();
    if (WantProgress) Continue = CheckProgress();
  }
  // At the end without a combination: where a combination can show this
  // table at its end, the tables joined to this one are positioned for its
  // end too, instead of keeping the last rows tried.
  if (AtEnd() && EndShown() && Continue) ResetJoins(WantProgress, Continue);
  return result && !AtEnd();
}

bool TZQBCursorValue::FirstRow(bool WantProgress, bool& Continue) {
  if (FCursor == nullptr) RaiseClosedCursorError(FToken->Name, FToken->Line, FToken->Col);
  MoveFirstValid();
  if (AtEnd()) {
    if (EndShown()) ResetJoins(WantProgress, Continue);
    return false;
  }
  if (NumJoins() == 0) return true;
  return FindJoinedRow(WantProgress, Continue);
}

bool TZQBCursorValue::NextRow(bool WantProgress, bool& Continue) {
  if (FCursor == nullptr) RaiseClosedCursorError(FToken->Name, FToken->Line, FToken->Col);
  // A table at its end (a left-joined one without a match) has no next
  // combination, whatever its own dependents still hold.
  if (AtEnd()) return false;
  if (NumJoins() == 0) {
    if (NoLaterFilteredRow()) return false;
    MoveNextValid();
    return !AtEnd();
  }
  if (AdvanceJoin(NumJoins() - 1, WantProgress, Continue)) return true;
  if (!Continue) return false;
  MoveNextValid();
  return FindJoinedRow(WantProgress, Continue);
}

bool TZQBCursorValue::CheckProgress() {
  if (FDatabaseManager == nullptr) return true;
  TZQBLocalDatabaseSession* session = FDatabaseManager->SessionManager();
  if (auto* manager = dynamic_cast<TZQBSessionManager*>(session))
    return manager->CheckProgressInterval();
  return session != nullptr ? session->CheckProgressInterval(0) : true;
}

// ---- Derived tables --------------------------------------------------------------------------

TZQBViewQueryManager* TZQBCursorValue::DerivedTableQuery() const {
  if (FCursor == nullptr) return nullptr;
  auto* query = dynamic_cast<TZQBViewQueryManager*>(FCursor->QueryManager());
  TZQBVirtualTable* view = FCursor->GetEffectiveTable();
  return query != nullptr && view != nullptr && view->Temporary() ? query : nullptr;
}

void TZQBCursorValue::Initialize() {
  if (TZQBViewQueryManager* query = DerivedTableQuery()) query->SetExecutionCount(0);
}

void TZQBCursorValue::Reset() {
  if (TZQBViewQueryManager* query = DerivedTableQuery()) query->ResetExecution();
}

// ---- The value --------------------------------------------------------------------------------

TZQBValue* TZQBCursorValue::GetReferencedValue() {
  if (FCursor == nullptr || FActiveRow == nullptr)
    RaiseClosedCursorError(FToken->Name, FToken->Line, FToken->Col);
  TZQBCursorColumns* columns = FCursor->CursorColumns();
  int32_t position = 0;
  if (columns != nullptr && columns->Count() > 0) {
    TZQBColumn* source = columns->GetCursorColumn(0)->SourceColumn();
    if (source != nullptr) position = source->Position();
  }
  return FActiveRow->Values()->Items(position);
}

TZQBValues* TZQBCursorValue::GetActiveRowValues() {
  return FCursor != nullptr && FActiveRow != nullptr ? FActiveRow->Values() : nullptr;
}

void TZQBCursorValue::RaiseClosedCursorError(const std::u16string& CursorName, int32_t Line,
                                             int32_t Column) {
  const std::u16string line = IntToString(Line);
  const std::u16string column = IntToString(Column);
  throw EZQBException(
      ZQB_CLOSED_CURSOR_ERROR,
      FormatMessageText(u"An error occurred with the cursor %s at line %s and column %s (%s)",
                        {CursorName, line, column, u"An attempt was made to access a closed cursor"}));
}
