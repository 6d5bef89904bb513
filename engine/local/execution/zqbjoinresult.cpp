// Joins read live: the live join cursor and the query manager's side of it
// (see zqbjoinresult.h and README.md, Joins read live).
#include "engine/local/execution/zqbjoinresult.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <typeinfo>

#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogresult.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/cursors/zqbcursorvalue.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/execution/zqbquerymgr.h"
#include "engine/sql/zqbtreeops.h"
#include "engine/values/zqbcolumns.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbrow.h"
#include "engine/values/zqbvalue.h"

namespace {

constexpr int32_t kTableJoinsArg = 2;
// The most a live join keeps of its rows; a larger result is stored.
constexpr size_t ZQBLiveJoinMaxBytes = size_t(64) << 20;

TZQBExprToken* ArgOrNil(const TZQBExprToken* Token, int32_t Index) {
  return Token != nullptr && Index < Token->NumArguments() ? Token->Argument(Index) : nullptr;
}

// Whether the tree below Token (Token itself not counted when Root) holds a
// sub-query, a variable or a row variable.
bool HoldsQueryOrVariable(const TZQBExprToken* Token, bool Root) {
  if (Token == nullptr) return false;
  if (!Root) switch (Token->TokenType) {
      case ttQUERY:
      case ttVARIABLEREF:
      case ttROWVARIABLE:
      case ttROWCOLUMNREF:
        return true;
      default:
        break;
    }
  if (HoldsQueryOrVariable(Token->LeftToken(), false) ||
      HoldsQueryOrVariable(Token->RightToken(), false))
    return true;
  for (int32_t i = 0; i < Token->NumArguments(); ++i)
    if (HoldsQueryOrVariable(Token->Argument(i), false)) return true;
  return false;
}

// The values of a table token and of the tables joined under it, in walk
// order; False when one has no cursor value.
bool CollectValues(TZQBExprToken* Table, std::vector<TZQBCursorValue*>& Values) {
  if (Table == nullptr) return false;
  TZQBValue* held = Table->Value.get();
  // A table's value is a cursor value of that class exactly, nearly always.
  auto* value = held != nullptr && typeid(*held) == typeid(TZQBCursorValue)
                    ? static_cast<TZQBCursorValue*>(held)
                    : dynamic_cast<TZQBCursorValue*>(held);
  if (value == nullptr || value->Cursor() == nullptr) return false;
  Values.push_back(value);
  TZQBExprToken* joins = ArgOrNil(Table, kTableJoinsArg);
  for (int32_t i = 0; joins != nullptr && i < joins->NumArguments(); ++i) {
    TZQBExprToken* join = joins->Argument(i);
    if (join == nullptr) continue;
    if (!CollectValues(join->TargetToken, Values)) return false;
  }
  return true;
}

bool IsIntegerType(int32_t DataType) {
  return DataType == ZQB_DT_SMALLINT || DataType == ZQB_DT_INTEGER || DataType == ZQB_DT_BIGINT;
}

// Whether a query selects columns only, none of them hidden.
bool SelectsOnlyVisibleColumns(TZQBExprToken* Tokens) {
  TZQBExprToken* select = ZQBArg(Tokens, ZQBQuerySelectArg);
  if (select == nullptr || select->NumArguments() == 0) return false;
  for (int32_t i = 0; i < select->NumArguments(); ++i) {
    TZQBExprToken* column = select->Argument(i);
    if (column == nullptr || column->Hidden) return false;
    TZQBExprToken* expr = ZQBArg(column, 0);
    if (expr == nullptr || expr->TokenType != ttCOLUMNREF) return false;
  }
  return true;
}

// Whether a result's columns hold a large object, whose values live in
// blocks of their own rather than in the rows as the result table stores
// them.
bool HoldsLargeObjects(TZQBColumns* Columns) {
  for (int32_t i = 0; i < Columns->Count(); ++i)
    if (Columns->GetColumn(i)->DataType() == ZQB_DT_BLOB) return true;
  return false;
}

}  // namespace

// ---- The query manager's side -----------------------------------------------------------

bool TZQBQueryManager::LiveJoinEligible() const {
  if (FTokens == nullptr || !FWantLiveResult || FLiveResult || FNamedResultTable != nullptr ||
      FNoTableResult || FSingleRowResult || FGroupedResult || FOrderedResult || FDistinctResult ||
      FMergedResult || FMergedInputResult || FChainMember || FRangedResult || FParamsResult ||
      FAlwaysExecute || FResultTableManager == nullptr || ZQBIsSubQuery(FTokens) ||
      FTokens->UpperToken != nullptr)
    return false;
  if (dynamic_cast<const TZQBViewQueryManager*>(this) != nullptr) return false;
  if (HoldsQueryOrVariable(FTokens, true)) return false;
  if (!SelectsOnlyVisibleColumns(FTokens)) return false;
  if (FResultTable != nullptr && HoldsLargeObjects(FResultTable->Columns())) return false;
  // A join: more than one table.
  TZQBExprToken* from = ZQBArg(FTokens, ZQBQueryFromArg);
  if (from == nullptr || from->NumArguments() == 0) return false;
  if (from->NumArguments() == 1) {
    TZQBExprToken* joins = ArgOrNil(from->Argument(0), kTableJoinsArg);
    if (joins == nullptr || joins->NumArguments() == 0) return false;
  }
  return true;
}

bool TZQBQueryManager::KeptResultEligible() const {
  if (FKeptRowsLimit <= 0 || FWantLiveResult || FGenerateExecutionPlan || FTokens == nullptr ||
      FLiveResult || FNamedResultTable != nullptr || FNoTableResult || FSingleRowResult ||
      FGroupedResult || FOrderedResult || FDistinctResult || FMergedResult || FMergedInputResult ||
      FChainMember || FRangedResult || FParamsResult || FAlwaysExecute ||
      FResultTableManager == nullptr || ZQBIsSubQuery(FTokens) || FTokens->UpperToken != nullptr)
    return false;
  // A statement whose last result did not fit stores the next one at once
  // (a walk cut short at the limit would be walked again).
  if (FExecutionCount > 0 && FAffectedRowCount > FKeptRowsLimit) return false;
  if (FExecutionCount > 0 && FKeptRowsBytes > 0 && FResultTable != nullptr &&
      int64_t(FAffectedRowCount) * FResultTable->Columns()->RowsetRowSize() > FKeptRowsBytes)
    return false;
  if (FResultTable != nullptr && HoldsLargeObjects(FResultTable->Columns())) return false;
  // What the tokens allow is looked at once: they stay while the manager does.
  if (FKeptRowsShape < 0) {
    auto shape = [&] {
      if (dynamic_cast<const TZQBViewQueryManager*>(this) != nullptr) return false;
      if (HoldsQueryOrVariable(FTokens, true)) return false;
      if (!SelectsOnlyVisibleColumns(FTokens)) return false;
      TZQBExprToken* from = ZQBArg(FTokens, ZQBQueryFromArg);
      return from != nullptr && from->NumArguments() > 0;
    };
    FKeptRowsShape = shape() ? 1 : 0;
  }
  return FKeptRowsShape == 1;
}

std::unique_ptr<TZQBCursor> TZQBQueryManager::CreateKeptResultCursor(const std::u16string& CursorName,
                                                                     bool Indexed, bool& Completed) {
  Completed = PrepareSourceCursors(true);
  if (!Completed) return nullptr;
  // The last freed result cursor itself, parked, opened again over the use
  // of the result table the execution took (its walk's lists with it) while
  // its index is the one wanted; else a new one, which takes the last
  // cursor's layout as a cursor of the stored rows does.
  std::unique_ptr<TZQBLiveJoinCursor> cursor;
  std::unique_ptr<TZQBLocalCursorSpare> spare;
  std::unique_ptr<TZQBLocalCursor> kept = std::move(FKeptCursor);
  // (Only the kept rows' cursor, of that class exactly, comes back: see
  // WantsResultCursorBack.)
  TZQBLocalCursor* back = kept.get();
  if (auto* parked = back != nullptr && typeid(*back) == typeid(TZQBLiveJoinCursor)
                         ? static_cast<TZQBLiveJoinCursor*>(back)
                         : nullptr;
      parked != nullptr && parked->ActiveIndex() == (Indexed ? FResultIndex : -1) &&
      parked->Revive(FResultTableManager, CursorName, true)) {
    kept.release();
    cursor.reset(parked);
  } else {
    kept.reset();
    spare = std::move(FCursorSpare);
    cursor = std::make_unique<TZQBLiveJoinCursor>(this, FResultTableManager, CursorName, spare.get());
    if (spare != nullptr) cursor->AdoptSpare(*spare);
    cursor->SwapBuffers(FSpareLiveJoinRows, FSpareLiveJoinOrdinals, FSpareLiveJoinImages);
  }
  cursor->SetKeptRows();
  if (Indexed) cursor->SetActiveIndex(FResultIndex);
  // The cursor columns the last cursor had over the same layout (its own
  // when it came back) serve while they are still exactly the default
  // mapping of the table's columns.
  const bool ownColumns = spare == nullptr && cursor->CursorColumns()->Count() > 0;
  if ((!ownColumns && (spare == nullptr || !cursor->AdoptSpareCursorColumns(*spare))) ||
      !MapsDefaultTableColumns(*cursor)) {
    cursor->CursorColumns()->Clear();
    cursor->MapDefaultTableColumns();
  }
  cursor->SetQueryManager(this);
  struct TLimit {
    int32_t& Limit;
    int64_t& Bytes;
    ~TLimit() {
      Limit = 0;
      Bytes = 0;
    }
  } limit{FLiveJoinRowLimit, FLiveJoinByteLimit};
  FLiveJoinRowLimit = FKeptRowsLimit;
  FLiveJoinByteLimit = FKeptRowsBytes;
  if (!cursor->Start(true, Completed)) {
    // As a live join that cannot be kept: the cursor made instead takes a
    // new use of the result table.
    FResultTableManager->Open(true);
    cursor.reset();
    return nullptr;
  }
  // The result table stays as the execution emptied it.
  FKeptResultLeftEmpty = true;
  return cursor;
}

void TZQBQueryManager::KeepLiveJoinBuffers(std::vector<int32_t>& Rows,
                                           std::vector<int32_t>& Ordinals,
                                           std::vector<uint8_t>& Images) noexcept {
  constexpr size_t kMaxKeptBytes = size_t(256) << 10;
  if (Images.capacity() > kMaxKeptBytes ||
      (Rows.capacity() + Ordinals.capacity()) * sizeof(int32_t) > kMaxKeptBytes)
    return;
  FSpareLiveJoinRows.swap(Rows);
  FSpareLiveJoinOrdinals.swap(Ordinals);
  FSpareLiveJoinImages.swap(Images);
}

bool TZQBQueryManager::MapsDefaultTableColumns(TZQBLocalCursor& Cursor) {
  TZQBColumns* columns = Cursor.Columns();
  TZQBCursorColumns* cursorColumns = Cursor.CursorColumns();
  int32_t k = 0;
  for (int32_t i = 0; i < columns->Count(); ++i) {
    TZQBColumn* column = columns->GetColumn(i);
    if (column->Hidden()) continue;
    TZQBCursorColumn* mapped = k < cursorColumns->Count() ? cursorColumns->GetCursorColumn(k) : nullptr;
    ++k;
    if (mapped == nullptr || mapped->Name() != column->Name() ||
        mapped->Description() != column->Description() ||
        mapped->ReadOnly() != column->ReadOnly() || mapped->Hidden() ||
        !mapped->InternalName().empty() || mapped->SourceColumnID() != column->ID() ||
        mapped->GetSourceColumn() != column)
      return false;
  }
  return k == cursorColumns->Count();
}

void TZQBQueryManager::EmptyResultTable() {
  if (!FKeptResultLeftEmpty) FResultTableManager->Empty(true);
  FKeptResultLeftEmpty = false;
}

int64_t TZQBQueryManager::LiveJoinSourceCounter(TZQBLiveJoinMarks* Marks) {
  int64_t sum = 0;
  for (int32_t i = 0; i < FNumReferencedTableManagers; ++i) {
    TZQBTableManager* manager = FReferencedTableManagers[size_t(i)];
    if (manager == nullptr) continue;
    manager->CheckForChangesBeforeMove();
    sum += manager->GetUpdateCounter();
  }
  if (Marks == nullptr) return sum;
  // Each table checked above is, until its journal shows another commit or
  // its counter moves, as its caches hold it: the marks its check went by
  // answer the next checks.
  Marks->Usable = false;
  Marks->Journals.clear();
  bool usable = true;
  for (int32_t i = 0; usable && i < FNumReferencedTableManagers; ++i) {
    TZQBTableManager* manager = FReferencedTableManagers[size_t(i)];
    if (manager == nullptr) continue;
    TZQBJournalMark mark;
    std::shared_ptr<TZQBJournal> journal = manager->MoveCheckMark(mark);
    if (journal == nullptr) {
      usable = false;
      break;
    }
    auto same = [&](const auto& K) {
      return K.first == journal && K.second.Generation == mark.Generation &&
             K.second.ScanEnd == mark.ScanEnd && K.second.LastSequence == mark.LastSequence &&
             K.second.CommitCount == mark.CommitCount;
    };
    const bool known = std::any_of(Marks->Journals.begin(), Marks->Journals.end(), same);
    if (!known) Marks->Journals.emplace_back(std::move(journal), mark);
  }
  if (usable) Marks->Usable = true;
  else Marks->Journals.clear();
  return sum;
}

bool TZQBQueryManager::LiveJoinSourcesHold(const TZQBLiveJoinMarks& Marks, int64_t Counter) {
  if (!Marks.Usable) return false;
  // Another session's or process's commit moves its journal past the mark;
  // this session's own writes (committed or not) move the counters.
  for (const auto& [journal, mark] : Marks.Journals)
    if (!journal->UnchangedSince(mark)) return false;
  int64_t sum = 0;
  for (int32_t i = 0; i < FNumReferencedTableManagers; ++i)
    if (TZQBTableManager* manager = FReferencedTableManagers[size_t(i)])
      sum += manager->GetUpdateCounter();
  return sum == Counter;
}

bool TZQBQueryManager::WalkLiveJoin(std::vector<int32_t>& Rows, std::vector<int32_t>& Ordinals,
                                    std::vector<uint8_t>& Images, int32_t& ImageSize,
                                    int32_t& Count, bool WantProgress, bool& Continue) {
  Continue = true;
  Rows.clear();
  Ordinals.clear();
  Images.clear();
  ImageSize = 0;
  Count = 0;
  // The images' bound: a kept result's own when it has one.
  const size_t maxBytes = FLiveJoinByteLimit > 0 ? std::min(ZQBLiveJoinMaxBytes, size_t(FLiveJoinByteLimit))
                                                 : ZQBLiveJoinMaxBytes;
  FLiveJoinValues.clear();
  TZQBExprToken* from = ZQBArg(FTokens, ZQBQueryFromArg);
  for (int32_t i = 0; from != nullptr && i < from->NumArguments(); ++i)
    if (!CollectValues(from->Argument(i), FLiveJoinValues)) return false;
  if (FLiveJoinValues.empty()) return false;
  // The order of the result table's "__OrderBy" index: none (the walk's),
  // or one integer select column. Read once per result table.
  if (FLiveJoinOrderUsable < 0 || FLiveJoinOrderTable != FResultTable) {
    FLiveJoinOrderColumn = -1;
    FLiveJoinDescending = false;
    FLiveJoinOrderUsable = 1;
    FLiveJoinOrderTable = FResultTable;
    TZQBConfigObject* found = FResultTable != nullptr
                                  ? FResultTable->Indexes()->FindByName(ZQBOrderByIndexName, false)
                                  : nullptr;
    if (auto* order = dynamic_cast<TZQBIndex*>(found)) {
      TZQBIndexColumns* columns = order->IndexColumns();
      TZQBIndexColumn* column = columns->Count() == 1 ? columns->GetIndexColumn(0) : nullptr;
      TZQBColumn* source = column != nullptr ? column->GetSourceColumn() : nullptr;
      if (source == nullptr || !IsIntegerType(source->DataType()) || source->Position() < 1) {
        FLiveJoinOrderUsable = 0;
      } else {
        FLiveJoinOrderColumn = source->Position() - 1;
        FLiveJoinDescending = column->Descending();
      }
    }
  }
  if (FLiveJoinOrderUsable == 0) return false;
  TZQBExprToken* orderExpr =
      FLiveJoinOrderColumn >= 0 ? ZQBArg(ArgOrNil(ZQBArg(FTokens, ZQBQuerySelectArg),
                                                  FLiveJoinOrderColumn),
                                         0)
                                : nullptr;
  if (FLiveJoinOrderColumn >= 0 && orderExpr == nullptr) return false;

  const size_t width = FLiveJoinValues.size();
  std::vector<int64_t>& keys = FLiveJoinKeys;
  keys.clear();
  // The keys of a large walk are not kept for the next one.
  struct TKeysRoom {
    std::vector<int64_t>& Keys;
    ~TKeysRoom() {
      if (Keys.capacity() > 4096) std::vector<int64_t>().swap(Keys);
    }
  } keysRoom{keys};
  TZQBCursorValue* driver = GetSourceCursorValue(0);
  if (driver == nullptr || driver->Cursor() == nullptr) return false;
  // The result table stays empty while a cursor reads the kept rows: its
  // next rows take the IDs after its last one.
  FLiveJoinFirstRowID = FResultTableManager->RowsetManager()->LastRowID();
  // The walk holds the stored tables' read locks across its moves.
  TZQBTableReadWindows windows;
  for (TZQBCursorValue* value : FLiveJoinValues) {
    TZQBVirtualTableManager* manager = value->Cursor()->TableManager();
    // A stored table's manager is of that class exactly; a result table's
    // or a view's is not.
    windows.Open(manager != nullptr && typeid(*manager) == typeid(TZQBTableManager)
                     ? static_cast<TZQBTableManager*>(manager)
                     : dynamic_cast<TZQBTableManager*>(manager));
  }
  if (FResultRowValues == nullptr) CreateResultRows();
  FContext->ResultRowValues = FResultRowValues.get();
  TZQBEvaluatorContext* previous = FEvaluator->PushContext(FContext.get());
  FEvaluator->Context()->ResultRowValues = FResultRowValues.get();
  bool ordered = true;
  bool fits = true;
  // The row copy is planned afresh at the walk's first row.
  FRowCopy.Looked = false;
  FRowCopy.LastCopied = false;
  int32_t lastRowID = 0;
  // The order key's slot in a copied row's image (-1: none; -2: not looked
  // at yet); the copy's plan stays for the walk.
  int64_t keySlot = -2;
  // The image of the last row when it was copied straight into it.
  constexpr size_t kNoImage = size_t(-1);
  size_t directAt = kNoImage;
  auto restoreResultRow = [&]() noexcept {
    if (directAt == kNoImage) return;
    TZQBMemoryStream* buffer = FResultRowValues->BufferStream();
    if (buffer != nullptr && buffer->Memory() != nullptr && buffer->Size() == ImageSize &&
        directAt + size_t(ImageSize) <= Images.size()) {
      FResultRow->SetNumber(0);
      FResultRow->Initialize();
      std::memcpy(buffer->Memory(), Images.data() + directAt, size_t(ImageSize));
    }
    directAt = kNoImage;
  };
  try {
    bool& cont = Continue;
    bool found = driver->FirstRow(WantProgress, cont);
    TZQBSourceRowCounters counters;
    if (found && cont) {
      counters.DriverRowNumber = driver->Cursor()->GetRowNumber();
      counters.DriverRowCount = driver->Cursor()->GetRowCount();
    }
    while (found && cont) {
      if (CheckPostJoinConditions()) {
        if (FLiveJoinRowLimit > 0 && Count >= FLiveJoinRowLimit) {
          fits = false;
          break;
        }
        for (TZQBCursorValue* value : FLiveJoinValues)
          Rows.push_back(value->PastLastRow() ? 0 : value->ActiveRow()->Number());
        // The row as the result table would store it, with the row ID its
        // place in the walk would give it there.
        lastRowID = FLiveJoinFirstRowID + Count + 1;
        Ordinals.push_back(Count + 1);
        // After the first row, a row the plan copies goes straight into its
        // image; the result row's buffer is given the last such image once,
        // after the walk.
        bool direct = false;
        if (Count > 0 && ImageSize > 0) {
          const size_t at = Images.size();
          if (at + size_t(ImageSize) > maxBytes) {
            fits = false;
            break;
          }
          Images.resize(at + size_t(ImageSize));
          direct = CopyWalkedRow(lastRowID, Images.data() + at, ImageSize);
          if (direct)
            directAt = at;
          else
            Images.resize(at);
        }
        if (!direct) {
          directAt = kNoImage;
          FillWalkedRow(lastRowID);
          TZQBMemoryStream* buffer = FResultRowValues->BufferStream();
          if (buffer == nullptr || buffer->Memory() == nullptr) {
            fits = false;
            break;
          }
          if (Count > 0 && ImageSize != int32_t(buffer->Size())) {
            fits = false;
            break;
          }
          ImageSize = int32_t(buffer->Size());
          if (Images.size() + size_t(ImageSize) > maxBytes) {
            fits = false;
            break;
          }
          // The lists take the room of a row per row of the driving table
          // at once (a kept result's no more than its limit), instead of
          // growing by copies: a join on a key gives about that many.
          if (Count == 0 && counters.DriverRowCount > 0) {
            const size_t rows = size_t(FLiveJoinRowLimit > 0
                                           ? std::min(FLiveJoinRowLimit, counters.DriverRowCount)
                                           : counters.DriverRowCount);
            const size_t room =
                std::min(rows, maxBytes / size_t(std::max(ImageSize, 1)));
            Images.reserve(room * size_t(ImageSize));
            Rows.reserve(room * width);
            Ordinals.reserve(room);
            if (orderExpr != nullptr) keys.reserve(room);
          }
          Images.insert(Images.end(), buffer->Memory(), buffer->Memory() + ImageSize);
        }
        if (orderExpr != nullptr && FRowCopy.LastCopied && keySlot == -2)
          keySlot = CopiedIntegerSlot(orderExpr);
        if (orderExpr != nullptr && FRowCopy.LastCopied && keySlot >= 0 &&
            keySlot + 5 <= ImageSize) {
          // An INTEGER column of a copied row: its bytes in the image.
          const uint8_t* slot = Images.data() + (Images.size() - size_t(ImageSize)) + keySlot;
          if (slot[0] == 0) {
            ordered = false;
            break;
          }
          const uint32_t bits = uint32_t(slot[1]) | (uint32_t(slot[2]) << 8) |
                                (uint32_t(slot[3]) << 16) | (uint32_t(slot[4]) << 24);
          keys.push_back(int64_t(int32_t(bits)));
        } else if (orderExpr != nullptr) {
          // The column of a copied row is the source value the copy read;
          // otherwise the expression is evaluated, a column reference read
          // through the value it stands for.
          TZQBValue* key = CopiedSourceValue(orderExpr);
          if (key == nullptr) {
            FEvaluator->Evaluate(orderExpr);
            key = orderExpr->Value.get();
            if (TZQBValue* forwarded = key != nullptr ? key->ForwardedValue() : nullptr)
              key = forwarded;
          }
          if (key == nullptr || key->Null()) {
            ordered = false;
            break;
          }
          keys.push_back(key->AsLargeInt());
        }
        ++Count;
      }
      found = NextSourceRow(driver, WantProgress, counters, cont);
    }
  } catch (...) {
    restoreResultRow();
    FRowCopy.LastCopied = false;
    FEvaluator->PopContext(previous);
    FContext->ResultRowValues = nullptr;
    throw;
  }
  // The result row as the last row's copy leaves it.
  restoreResultRow();
  FinishRowCopies(lastRowID);
  FEvaluator->PopContext(previous);
  FContext->ResultRowValues = nullptr;
  // The rows the walk left are read again when a combination names them.
  for (TZQBCursorValue* value : FLiveJoinValues) value->ActiveRow()->SetNumber(0);
  if (!ordered || !fits) return false;
  const bool descendingOrder = FLiveJoinDescending;
  // A walk that met the keys in order (the first table walked in its key's
  // order) needs no sort.
  const bool inOrder =
      orderExpr == nullptr ||
      std::is_sorted(keys.begin(), keys.end(), [&](int64_t A, int64_t B) {
        return descendingOrder ? A > B : A < B;
      });
  if (!inOrder && Count > 1) {
    // The index keeps equal keys in the order their rows were stored: the
    // walk's.
    std::vector<int32_t> order(static_cast<size_t>(Count));
    std::iota(order.begin(), order.end(), 0);
    const bool descending = FLiveJoinDescending;
    std::stable_sort(order.begin(), order.end(), [&](int32_t A, int32_t B) {
      return descending ? keys[size_t(A)] > keys[size_t(B)] : keys[size_t(A)] < keys[size_t(B)];
    });
    bool sorted = true;
    for (int32_t i = 0; i < Count && sorted; ++i) sorted = order[size_t(i)] == i;
    if (!sorted) {
      std::vector<int32_t> moved(Rows.size());
      for (int32_t i = 0; i < Count; ++i)
        std::copy_n(Rows.begin() + int64_t(order[size_t(i)]) * int64_t(width), width,
                    moved.begin() + int64_t(i) * int64_t(width));
      Rows.swap(moved);
      std::vector<int32_t> ordinals(Ordinals.size());
      for (int32_t i = 0; i < Count; ++i) ordinals[size_t(i)] = Ordinals[size_t(order[size_t(i)])];
      Ordinals.swap(ordinals);
      std::vector<uint8_t> images(Images.size());
      for (int32_t i = 0; i < Count; ++i)
        std::copy_n(Images.begin() + int64_t(order[size_t(i)]) * ImageSize, ImageSize,
                    images.begin() + int64_t(i) * ImageSize);
      Images.swap(images);
    }
  }
  return true;
}

void TZQBQueryManager::ReadLiveJoinRow(const uint8_t* Image, int32_t ImageSize, int32_t Number,
                                       TZQBCursorRow* Row) {
  Row->SetNumber(Number);
  Row->SetStatus(0);
  Row->SetVersion(0);
  Row->SetUpdateCounter(0);
  Row->SetInternalCounter(0);
  // A row of slots takes the image's bytes as its Assign from the result
  // row holding the image would, without loading the result row first.
  TZQBRowValues* target = Row->Values() != nullptr ? Row->Values()->SlotRows() : nullptr;
  TZQBMemoryStream* result = FResultRowValues ? FResultRowValues->BufferStream() : nullptr;
  if (target != nullptr && target != FResultRowValues.get() && result != nullptr &&
      result->Size() == ImageSize) {
    target->Reset();
    TZQBMemoryStream* buffer = target->BufferStream();
    if (buffer == nullptr || buffer->Memory() == nullptr) return;
    const int64_t bytes = std::min<int64_t>(buffer->Size(), ImageSize) - ZQB_ROW_HEADER_SIZE;
    if (bytes > 0)
      std::memmove(buffer->Memory() + ZQB_ROW_HEADER_SIZE, Image + ZQB_ROW_HEADER_SIZE,
                   size_t(bytes));
    return;
  }
  LoadLiveJoinRow(Image, ImageSize);
  Row->Values()->Assign(FResultRowValues.get());
}

void TZQBQueryManager::LoadLiveJoinRow(const uint8_t* Image, int32_t ImageSize) {
  if (FResultRowValues == nullptr) CreateResultRows();
  FResultRow->SetNumber(0);
  FResultRow->Initialize();
  BindResultRow();
  TZQBMemoryStream* buffer = FResultRowValues->BufferStream();
  if (buffer == nullptr || buffer->Memory() == nullptr || buffer->Size() != ImageSize)
    throw std::logic_error("a live join row does not fit the result row");
  std::memcpy(buffer->Memory(), Image, size_t(ImageSize));
}

void TZQBQueryManager::FillLiveJoinResult(const std::vector<int32_t>& Ordinals,
                                          const std::vector<uint8_t>& Images, int32_t ImageSize) {
  FKeptResultLeftEmpty = false;
  TZQBVirtualTableManager* manager = FResultTableManager;
  TZQBTableManager* table = dynamic_cast<TZQBTableManager*>(manager);
  if (table == nullptr) throw std::logic_error("a live join's result is not a stored table");
  const int32_t count = int32_t(Ordinals.size());
  // The rows go in in walk order, so that each takes the row ID it showed.
  std::vector<int32_t> byOrdinal(size_t(count), -1);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t ordinal = Ordinals[size_t(i)];
    if (ordinal < 1 || ordinal > count) throw std::logic_error("a live join's rows are out of step");
    byOrdinal[size_t(ordinal - 1)] = i;
  }
  if (manager->RowCount() != 0 || manager->RowsetManager()->LastRowID() != FLiveJoinFirstRowID)
    throw std::logic_error("a live join's result table was written");
  FCreatingResult = true;
  bool deferred = false;
  manager->BeginBatchUpdate();
  try {
    int32_t order = -1;
    TZQBIndexes* indexes = manager->Indexes();
    for (int32_t i = 0; indexes != nullptr && i < indexes->Count(); ++i)
      if (EqualsIgnoreCase(indexes->Object(i)->Name(), ZQBOrderByIndexName)) order = i;
    if (order >= 0) deferred = table->DeferIndex(order);
    for (int32_t k = 0; k < count; ++k) {
      LoadLiveJoinRow(Images.data() + int64_t(byOrdinal[size_t(k)]) * ImageSize, ImageSize);
      int32_t number = 0;
      table->InsertResultRow(FResultRowValues.get(), number);
      if ((k + 1) % 65536 == 0) manager->FlushBatchUpdate();
    }
    if (deferred) {
      manager->FlushBatchUpdate();
      table->BuildDeferredIndex();
      deferred = false;
    }
  } catch (...) {
    // As a failed fill: the rows stay with their index, or the result goes
    // empty.
    bool indexLost = deferred;
    if (deferred && table->DeferredIndex() >= 0) {
      try {
        table->BuildDeferredIndex();
        indexLost = false;
      } catch (...) {
      }
    }
    FCreatingResult = false;
    manager->EndBatchUpdate();
    if (indexLost) ZQBQuietly([&] { manager->Empty(true); });
    throw;
  }
  FCreatingResult = false;
  manager->EndBatchUpdate();
  FResultCreated = true;
  FLastMaxRows = FEndRange;
}

bool TZQBQueryManager::FillLiveJoinResult() {
  FKeptResultLeftEmpty = false;
  FResultTableManager->Empty(true);
  FResultCreated = false;
  FCreatingResult = true;
  bool completed = false;
  try {
    completed = GenerateResultRows(false);
  } catch (...) {
    FCreatingResult = false;
    throw;
  }
  FCreatingResult = false;
  return completed;
}

void TZQBQueryManager::SettleLiveJoinCursors() {
  for (int32_t i = 0; i < FNumResultCursorReferences; ++i)
    if (auto* live = dynamic_cast<TZQBLiveJoinCursor*>(FResultCursorReferences[size_t(i)]))
      if (live->Live()) live->Settle();
}

// ---- The cursor -----------------------------------------------------------------------------

TZQBLiveJoinCursor::TZQBLiveJoinCursor(TZQBQueryManager* Manager, TZQBVirtualTableManager* Table,
                                       const std::u16string& CursorName,
                                       TZQBLocalCursorSpare* Spare)
    : TZQBIndexedLocalCursor(Table, CursorName, true, false, Spare), FManager(Manager) {}

TZQBLiveJoinCursor::~TZQBLiveJoinCursor() {
  // While the link stands the manager lives (it detaches its cursors when
  // it goes).
  if (FKeptRows && FManager != nullptr &&
      QueryManager() == static_cast<TZQBCursorQueryManager*>(FManager))
    FManager->KeepLiveJoinBuffers(FRows, FOrdinals, FImages);
}

bool TZQBLiveJoinCursor::Parkable() const noexcept {
  return FKeptRows && typeid(*this) == typeid(TZQBLiveJoinCursor);
}

void TZQBLiveJoinCursor::ParkOwnState() {
  // The room the manager would keep (KeepLiveJoinBuffers), no more.
  constexpr size_t kMaxKeptBytes = size_t(256) << 10;
  if (FImages.capacity() > kMaxKeptBytes ||
      (FRows.capacity() + FOrdinals.capacity()) * sizeof(int32_t) > kMaxKeptBytes) {
    std::vector<int32_t>().swap(FRows);
    std::vector<int32_t>().swap(FOrdinals);
    std::vector<uint8_t>().swap(FImages);
  }
  FRows.clear();
  FOrdinals.clear();
  FImages.clear();
  FLive = false;
  FWidth = 0;
  FCount = 0;
  FImageSize = 0;
  FPosition = 0;
  FAtBOF = true;
  FAtEOF = true;
  FSourceCounter = 0;
  FSourceMarks = TZQBLiveJoinMarks();
  FCheckedSinceRead = false;
  FKeptRows = false;
}

void TZQBLiveJoinCursor::SwapBuffers(std::vector<int32_t>& Rows, std::vector<int32_t>& Ordinals,
                                     std::vector<uint8_t>& Images) noexcept {
  FRows.swap(Rows);
  FOrdinals.swap(Ordinals);
  FImages.swap(Images);
}

bool TZQBLiveJoinCursor::Start(bool WantProgress, bool& Completed) {
  FSourceCounter = FManager->LiveJoinSourceCounter(FKeptRows ? nullptr : &FSourceMarks);
  if (!FManager->WalkLiveJoin(FRows, FOrdinals, FImages, FImageSize, FCount, WantProgress,
                              Completed))
    return false;
  FWidth = FManager->LiveJoinWidth();
  FLive = true;
  FPosition = FCount > 0 ? 1 : 0;
  FAtBOF = true;
  FAtEOF = FCount == 0;
  return true;
}

bool TZQBLiveJoinCursor::Walk() {
  std::vector<int32_t> current;
  if (FPosition >= 1 && FPosition <= FCount)
    current.assign(FRows.begin() + int64_t(FPosition - 1) * FWidth,
                   FRows.begin() + int64_t(FPosition) * FWidth);
  const int32_t position = FPosition;
  FSourceCounter = FManager->LiveJoinSourceCounter(&FSourceMarks);
  bool completed = true;
  if (!FManager->WalkLiveJoin(FRows, FOrdinals, FImages, FImageSize, FCount, false, completed)) {
    FCount = 0;
    FRows.clear();
    FOrdinals.clear();
    FImages.clear();
    FPosition = position;
    return false;
  }
  FWidth = FManager->LiveJoinWidth();
  FPosition = std::min(position, FCount);
  if (!current.empty() && int32_t(current.size()) == FWidth) {
    for (int32_t i = 0; i < FCount; ++i)
      if (std::equal(current.begin(), current.end(), FRows.begin() + int64_t(i) * FWidth)) {
        FPosition = i + 1;
        break;
      }
  }
  if (FCount == 0) {
    FPosition = 0;
    FAtBOF = FAtEOF = true;
  } else if (FPosition == 0) {
    FPosition = 1;
  }
  return true;
}

bool TZQBLiveJoinCursor::CheckSources() {
  FCheckedSinceRead = true;
  // Kept rows are the result as it was made.
  if (FKeptRows) return false;
  if (FManager->LiveJoinSourcesHold(FSourceMarks, FSourceCounter)) return false;
  // The tables' own checks: a change found walks again; none, and the
  // marks they went by answer the next moves.
  if (FManager->LiveJoinSourceCounter(&FSourceMarks) == FSourceCounter) return false;
  if (!Walk()) SettleFrom(false);
  return true;
}

void TZQBLiveJoinCursor::Place(int32_t Position) {
  FPosition = std::clamp(Position, FCount > 0 ? 1 : 0, FCount);
}

void TZQBLiveJoinCursor::Settle() {
  if (!FLive) return;
  // The kept rows when the sources still are as they were taken, else the
  // rows of a new walk.
  bool kept = true;
  if (!FKeptRows && FManager->LiveJoinSourceCounter() != FSourceCounter) kept = Walk();
  SettleFrom(kept);
}

void TZQBLiveJoinCursor::SettleFrom(bool KeptRows) {
  if (!FLive) return;
  FLive = false;
  // The journals are not held past the live reads.
  FSourceMarks = TZQBLiveJoinMarks();
  const int32_t position = FPosition;
  const bool bof = FAtBOF;
  const bool eof = FAtEOF;
  std::vector<int32_t> ordinals;
  std::vector<uint8_t> images;
  ordinals.swap(FOrdinals);
  images.swap(FImages);
  FRows.clear();
  FRows.shrink_to_fit();
  if (KeptRows)
    FManager->FillLiveJoinResult(ordinals, images, FImageSize);
  else
    FManager->FillLiveJoinResult();
  if (FKeptRows) {
    // The stored rows are the kept ones: the cursor takes them up without
    // the refresh that would run the query again over changed sources.
    SyncUpdateCounter(true);
    ResyncNavigator();
  } else {
    TZQBIndexedLocalCursor::Refresh();
  }
  if (position >= 1 && !(bof && position == 1)) {
    TZQBIndexedLocalCursor::SetToSequenceNumber(position);
    if (eof) TZQBIndexedLocalCursor::Next();
  } else {
    TZQBIndexedLocalCursor::First();
  }
}

bool TZQBLiveJoinCursor::IsBOF() { return FLive ? FAtBOF : TZQBIndexedLocalCursor::IsBOF(); }
bool TZQBLiveJoinCursor::IsEOF() { return FLive ? FAtEOF : TZQBIndexedLocalCursor::IsEOF(); }

int32_t TZQBLiveJoinCursor::GetRowNumber() {
  return FLive ? FPosition : TZQBIndexedLocalCursor::GetRowNumber();
}

void TZQBLiveJoinCursor::SetRowNumber(int32_t Value) {
  if (!FLive) return TZQBIndexedLocalCursor::SetRowNumber(Value);
  SetToSequenceNumber(Value);
}

int32_t TZQBLiveJoinCursor::GetRowCount() {
  if (!FLive) return TZQBIndexedLocalCursor::GetRowCount();
  CheckSources();
  return FLive ? FCount : TZQBIndexedLocalCursor::GetRowCount();
}

int32_t TZQBLiveJoinCursor::GetTotalRowCount() {
  if (!FLive) return TZQBIndexedLocalCursor::GetTotalRowCount();
  CheckSources();
  return FLive ? FCount : TZQBIndexedLocalCursor::GetTotalRowCount();
}

void TZQBLiveJoinCursor::ReadCurrentRow(TZQBCursorRow* Row) {
  if (!FLive) return TZQBIndexedLocalCursor::ReadCurrentRow(Row);
  if (FPosition >= 1 && FPosition <= FCount) {
    FManager->ReadLiveJoinRow(FImages.data() + int64_t(FPosition - 1) * FImageSize, FImageSize,
                              FOrdinals[size_t(FPosition - 1)], Row);
    return;
  }
  Row->Values()->Clear();
  Row->SetNumber(0);
  Row->SetStatus(0);
  Row->SetVersion(0);
  Row->SetUpdateCounter(0);
  Row->SetInternalCounter(0);
}

void TZQBLiveJoinCursor::GetCurrentRow(TZQBCursorRow* CurrentRow, bool LockIt) {
  if (FLive && !LockIt) {
    // A read right after a move takes that move's check.
    if (!FCheckedSinceRead) CheckSources();
    FCheckedSinceRead = false;
    if (FLive) return ReadCurrentRow(CurrentRow);
  }
  Settle();
  TZQBIndexedLocalCursor::GetCurrentRow(CurrentRow, LockIt);
}

bool TZQBLiveJoinCursor::SaveCurrentRowBytes(TZQBMemoryStream& Stream) {
  if (!FLive) return TZQBIndexedLocalCursor::SaveCurrentRowBytes(Stream);
  // What ReadLiveJoinRow gives a row of the layout: the combination's
  // ordinal, zero header fields, the image past its header as far as the
  // layout's row reaches (the result row may hold more). Kept rows are
  // never checked against their sources, so nothing is skipped here.
  if (!FKeptRows || OnFilterRow() || FPosition < 1 || FPosition > FCount) return false;
  const int32_t size = Columns()->RowsetRowSize();
  if (size > FImageSize || size < ZQB_ROW_HEADER_SIZE) return false;
  // The whole row through one pointer: the ordinal (little-endian, as the
  // stream's integers are), then the zero flag and counters, then the image.
  uint8_t* out = Stream.WriteSpace(size);
  const uint32_t ordinal = uint32_t(FOrdinals[size_t(FPosition - 1)]);
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(ordinal >> (8 * i));
  std::memset(out + 4, 0, size_t(ZQB_ROW_HEADER_SIZE - 4));
  const int32_t bytes = size - ZQB_ROW_HEADER_SIZE;
  if (bytes > 0)
    std::memcpy(out + ZQB_ROW_HEADER_SIZE,
                FImages.data() + int64_t(FPosition - 1) * FImageSize + ZQB_ROW_HEADER_SIZE, size_t(bytes));
  FCheckedSinceRead = false;
  return true;
}

void TZQBLiveJoinCursor::First() {
  if (!FLive) return TZQBIndexedLocalCursor::First();
  CheckSources();
  if (!FLive) return TZQBIndexedLocalCursor::First();
  Place(1);
  FAtBOF = true;
  FAtEOF = FCount == 0;
  FilterCurrentRow(ZQB_FILTER_NEXT);
}

void TZQBLiveJoinCursor::Last() {
  if (!FLive) return TZQBIndexedLocalCursor::Last();
  CheckSources();
  if (!FLive) return TZQBIndexedLocalCursor::Last();
  Place(FCount);
  FAtBOF = FCount == 0;
  FAtEOF = true;
  FilterCurrentRow(ZQB_FILTER_PRIOR);
}

void TZQBLiveJoinCursor::NextRow() {
  if (!FLive) return TZQBIndexedLocalCursor::NextRow();
  CheckSources();
  if (!FLive) return TZQBIndexedLocalCursor::NextRow();
  if (FCount == 0) {
    FAtBOF = FAtEOF = true;
  } else if (FPosition >= FCount) {
    FAtBOF = false;
    FAtEOF = true;
  } else {
    ++FPosition;
    FAtBOF = FAtEOF = false;
  }
}

void TZQBLiveJoinCursor::PriorRow() {
  if (!FLive) return TZQBIndexedLocalCursor::PriorRow();
  CheckSources();
  if (!FLive) return TZQBIndexedLocalCursor::PriorRow();
  if (FCount == 0) {
    FAtBOF = FAtEOF = true;
  } else if (FPosition <= 1) {
    FAtBOF = true;
    FAtEOF = false;
  } else {
    --FPosition;
    FAtBOF = FAtEOF = false;
  }
}

void TZQBLiveJoinCursor::Next() {
  if (!FLive) return TZQBIndexedLocalCursor::Next();
  NextRow();
  FilterCurrentRow(ZQB_FILTER_NEXT);
}

void TZQBLiveJoinCursor::Prior() {
  if (!FLive) return TZQBIndexedLocalCursor::Prior();
  PriorRow();
  FilterCurrentRow(ZQB_FILTER_PRIOR);
}

bool TZQBLiveJoinCursor::Refresh() {
  // A refresh of kept rows is a result cursor's: the query runs again when
  // a source changed.
  if (FKeptRows) Settle();
  if (!FLive) return TZQBIndexedLocalCursor::Refresh();
  const bool changed = CheckSources();
  if (FLive) FilterCurrentRow(ZQB_FILTER_FIRST);
  return changed;
}

void TZQBLiveJoinCursor::SetToSequenceNumber(int32_t Value) {
  if (!FLive) return TZQBIndexedLocalCursor::SetToSequenceNumber(Value);
  CheckSources();
  if (!FLive) return TZQBIndexedLocalCursor::SetToSequenceNumber(Value);
  if (FCount == 0) {
    FPosition = 0;
    FAtBOF = FAtEOF = true;
  } else if (Value > FCount) {
    FPosition = FCount;
    FAtBOF = false;
    FAtEOF = true;
  } else {
    FPosition = std::max(Value, 1);
    FAtBOF = Value <= 1;
    FAtEOF = false;
  }
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

// ---- Served by the result table -------------------------------------------------------------

void TZQBLiveJoinCursor::SetActiveIndex(int32_t Value) {
  // The constructor's caller sets the first index before the cursor is live.
  Settle();
  TZQBIndexedLocalCursor::SetActiveIndex(Value);
}
bool TZQBLiveJoinCursor::GetRangeInEffect() {
  return FLive ? false : TZQBIndexedLocalCursor::GetRangeInEffect();
}
TZQBKeyValues* TZQBLiveJoinCursor::GetRangeStartValues() {
  Settle();
  return TZQBIndexedLocalCursor::GetRangeStartValues();
}
TZQBKeyValues* TZQBLiveJoinCursor::GetRangeEndValues() {
  Settle();
  return TZQBIndexedLocalCursor::GetRangeEndValues();
}
int32_t TZQBLiveJoinCursor::GetReadAhead(int32_t StartingRowNumber, int32_t Direction,
                                         int32_t MaxReadAhead) {
  Settle();
  return TZQBIndexedLocalCursor::GetReadAhead(StartingRowNumber, Direction, MaxReadAhead);
}
bool TZQBLiveJoinCursor::GetFiltersInEffect() {
  return FLive ? false : TZQBIndexedLocalCursor::GetFiltersInEffect();
}
void TZQBLiveJoinCursor::LockRow(TZQBCursorRow* RowToLock, int32_t RetryCount, int32_t WaitTime) {
  Settle();
  TZQBIndexedLocalCursor::LockRow(RowToLock, RetryCount, WaitTime);
}
bool TZQBLiveJoinCursor::SetToBookmark(TZQBKeyValues* BookmarkValues) {
  Settle();
  return TZQBIndexedLocalCursor::SetToBookmark(BookmarkValues);
}
void TZQBLiveJoinCursor::SynchronizeToBookmark(TZQBKeyValues* BookmarkValues, bool BookmarkBOF,
                                               bool BookmarkEOF) {
  Settle();
  TZQBIndexedLocalCursor::SynchronizeToBookmark(BookmarkValues, BookmarkBOF, BookmarkEOF);
}
void TZQBLiveJoinCursor::SetToRowValues(TZQBRowValues* Values) {
  Settle();
  TZQBIndexedLocalCursor::SetToRowValues(Values);
}
bool TZQBLiveJoinCursor::Locate(TZQBMappedCursorColumns* ColumnsToSearch, TZQBValues* ColumnValues,
                                int32_t PartialLength, bool CaseInsensitive) {
  Settle();
  return TZQBIndexedLocalCursor::Locate(ColumnsToSearch, ColumnValues, PartialLength,
                                        CaseInsensitive);
}
bool TZQBLiveJoinCursor::Find(TZQBKeyValues* Values, bool NearestMatch, bool CaseInsensitive) {
  Settle();
  return TZQBIndexedLocalCursor::Find(Values, NearestMatch, CaseInsensitive);
}
void TZQBLiveJoinCursor::SetRange(TZQBKeyValues* StartValues, TZQBKeyValues* EndValues) {
  Settle();
  TZQBIndexedLocalCursor::SetRange(StartValues, EndValues);
}
void TZQBLiveJoinCursor::CancelRange() {
  Settle();
  TZQBIndexedLocalCursor::CancelRange();
}
void TZQBLiveJoinCursor::SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) {
  Settle();
  TZQBIndexedLocalCursor::SetSequenceRange(StartSeqNumber, EndSeqNumber);
}
void TZQBLiveJoinCursor::CancelSequenceRange() {
  Settle();
  TZQBIndexedLocalCursor::CancelSequenceRange();
}
int32_t TZQBLiveJoinCursor::CreateFilter(const std::u16string& FilterExpression,
                                         bool CaseInsensitiveMatch, bool NoPartialMatch,
                                         bool OptimizationCosts) {
  Settle();
  return TZQBIndexedLocalCursor::CreateFilter(FilterExpression, CaseInsensitiveMatch,
                                              NoPartialMatch, OptimizationCosts);
}
void TZQBLiveJoinCursor::DropFilter(int32_t FilterHandle) {
  Settle();
  TZQBIndexedLocalCursor::DropFilter(FilterHandle);
}
void TZQBLiveJoinCursor::ActivateFilter(int32_t FilterHandle) {
  Settle();
  TZQBIndexedLocalCursor::ActivateFilter(FilterHandle);
}
void TZQBLiveJoinCursor::DeactivateFilter(int32_t FilterHandle) {
  Settle();
  TZQBIndexedLocalCursor::DeactivateFilter(FilterHandle);
}
void TZQBLiveJoinCursor::SaveToStream(TZQBStream* DestinationStream, bool WriteSize) {
  Settle();
  TZQBIndexedLocalCursor::SaveToStream(DestinationStream, WriteSize);
}
void TZQBLiveJoinCursor::Export(const std::u16string& ExportFile, const std::u16string& StoreName,
                                const TZQBStringsArray& ColumnsToExport, int32_t Format,
                                int32_t Encoding, char16_t DelimiterChar, char16_t QuoteChar,
                                const std::u16string& DateFormatStr,
                                const std::u16string& TimeFormatStr, const std::u16string& AMStr,
                                const std::u16string& PMStr, char16_t DecimalChar,
                                const std::u16string& TrueStr, const std::u16string& FalseStr,
                                bool IncludeHeaders, int32_t MaxRows) {
  Settle();
  TZQBIndexedLocalCursor::Export(ExportFile, StoreName, ColumnsToExport, Format, Encoding,
                                 DelimiterChar, QuoteChar, DateFormatStr, TimeFormatStr, AMStr,
                                 PMStr, DecimalChar, TrueStr, FalseStr, IncludeHeaders, MaxRows);
}
void TZQBLiveJoinCursor::Copy(TZQBCursor* DestinationCursor) {
  Settle();
  TZQBIndexedLocalCursor::Copy(DestinationCursor);
}
TZQBCursor* TZQBLiveJoinCursor::StartCachedUpdates() {
  Settle();
  return TZQBIndexedLocalCursor::StartCachedUpdates();
}

// ---- Making the cursor ----------------------------------------------------------------------

std::unique_ptr<TZQBCursor> TZQBQueryManager::CreateLiveJoinCursor(const std::u16string& CursorName,
                                                                   bool Indexed, bool WantProgress,
                                                                   bool& Completed) {
  Completed = PrepareSourceCursors(WantProgress);
  if (!Completed) return nullptr;
  auto cursor = std::make_unique<TZQBLiveJoinCursor>(this, FResultTableManager, CursorName);
  if (Indexed) cursor->SetActiveIndex(FResultIndex);
  cursor->MapDefaultTableColumns();
  cursor->SetQueryManager(this);
  // A walk stopped through progress keeps the rows it met (Completed
  // False), as a stopped fill keeps the rows it stored.
  if (!cursor->Start(WantProgress, Completed)) {
    // The cursor gives back its use of the result table; the result cursor
    // made instead takes a new one.
    FResultTableManager->Open(true);
    cursor.reset();
    return nullptr;
  }
  if (FGenerateExecutionPlan) {
    AddPlanLine(u"", false);
    AddPlanLine(u"The joined rows were not stored: the result cursor took them from the source "
                u"tables and takes them again when one of those changes",
                true);
  }
  return cursor;
}
