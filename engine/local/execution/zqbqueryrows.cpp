// Query result rows: the five generation plans (no table, grouped, distinct,
// single row, plain), HAVING and select-column references after grouping,
// and the set operations that merge the next query's result into this one
// (zqbquerymgr.h, section "result rows and set operations"; README.md,
// Result rows).
//
// Select column i lands in item i + 1 of the result row values; item 0 is
// the result table's "__RowID". While rows are generated the evaluator runs
// in the manager's own context, whose ResultRowValues are the manager's, so
// aggregates accumulate into the current result row.
//
// Set operations: every input row of EXCEPT ALL deletes at most one equal row
// of this result, and every input row of INTERSECT ALL keeps at most one
// equal row of it ({1,1,1} INTERSECT ALL {1} gives one row).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <unordered_set>
#include <vector>

#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogresult.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/cursors/zqbcursorvalue.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/cursors/zqblocalfilter.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/evaluator/zqbtokenvalues.h"
#include "engine/local/execution/zqbquerymgr.h"
#include "engine/local/files/zqbindexfile.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbrow.h"
#include "engine/values/zqbvalue.h"

namespace {

constexpr int32_t kRowStatusDeleted = 1;
// A set-operation chain is never longer than this (the parser's nesting limit).
constexpr int32_t kMaxChainSteps = 1024;
// Processed combinations between two flushes of the result batch, and the
// bytes of rows inserted at most between two: the batch's rows wait in the
// result table's cache until a flush, so wide rows are flushed by their
// bytes long before their count (a result larger than the memory is never
// held in it whole).
constexpr int32_t kFlushInterval = 65536;
constexpr int64_t kFlushBytes = 8 * 1024 * 1024;
// At most this many source rows in a one-table plain plan: the "__OrderBy"
// keys are inserted with their rows instead of built in bulk afterwards.
constexpr int32_t kFewResultRows = 64;
// The "__Distinct" key covers the first 128 select columns (items 1..128).
constexpr int32_t kMaxKeyItems = ZQBMaxDistinctColumns + 1;

TZQBExprToken* ArgumentOrNil(const TZQBExprToken* Token, int32_t Index) {
  if (Token == nullptr || Index < 0 || Index >= Token->NumArguments()) return nullptr;
  return Token->Argument(Index);
}

int32_t ListCount(const TZQBExprToken* List) { return List != nullptr ? List->NumArguments() : 0; }

// A condition's value is True (not NULL).
bool IsTrue(TZQBExprToken* Condition) {
  TZQBValue* value = Condition->Value.get();
  return value != nullptr && !value->Null() && value->AsBoolean();
}

// The value a reference stands for; the value itself otherwise.
TZQBValue* EffectiveValue(TZQBValue* Value) {
  // A reference forwards to the value it stands for (a virtual call, not a
  // cast per item and row).
  TZQBValue* referenced = Value->ForwardedValue();
  return referenced != nullptr ? referenced : Value;
}

TZQBTableManager* AsTableManager(TZQBVirtualTableManager* Manager) {
  auto* table = dynamic_cast<TZQBTableManager*>(Manager);
  if (table == nullptr) ZQBRaiseNotBuilt("result rows of a result that is not a table");
  return table;
}

bool IsAggregate(TZQBTokenOperator Operator, TZQBTokenOperator Which) { return Operator == Which; }

// Every stored table the query walks gets a read window for the walk (see
// TZQBTableManager, read windows); views and results have none.
void OpenSourceReadWindows(TZQBQueryManager& M, TZQBTableReadWindows& Windows) {
  for (int32_t i = 0;; ++i) {
    TZQBCursorValue* value = M.GetSourceCursorValue(i);
    if (value == nullptr) break;
    if (value->Cursor() == nullptr) continue;
    Windows.Open(dynamic_cast<TZQBTableManager*>(value->Cursor()->TableManager()));
  }
}

// A stored row of Manager read into a working row of its own (the cache's
// row is released at once).
class TWorkRow {
 public:
  explicit TWorkRow(TZQBVirtualTableManager* Manager)
      : FManager(Manager),
        FRow(Manager->CreateNewRow()),
        FValues(std::make_unique<TZQBRowsetRowValues>(Manager->RowsetManager(), false)) {
    FValues->SetRaiseTruncationErrors(false);
    FValues->SetRow(FRow.get());
  }
  TWorkRow(const TWorkRow&) = delete;
  TWorkRow& operator=(const TWorkRow&) = delete;

  // False for a deleted row.
  bool Read(int32_t RowNumber) {
    TZQBRowsetRow* stored = FManager->GetRow(RowNumber, 1);
    try {
      FRow->Assign(stored);
      FRow->SetNumber(RowNumber);
    } catch (...) {
      FManager->PutRow(stored);
      throw;
    }
    FManager->PutRow(stored);
    FValues->SetRow(FRow.get());
    return FRow->Status() != kRowStatusDeleted;
  }
  TZQBRowsetRow* Row() const { return FRow.get(); }
  TZQBRowsetRowValues* Values() const { return FValues.get(); }

 private:
  TZQBVirtualTableManager* FManager;
  std::unique_ptr<TZQBRowsetRow> FRow;
  std::unique_ptr<TZQBRowsetRowValues> FValues;
};

// Whether the values at the positions CopyResultRowValues copies (visible
// on both sides, at most the key's positions with KeyOnly) are equal.
bool SameCopiedValues(TZQBRowValues* A, TZQBRowValues* B, bool KeyOnly) {
  int32_t count = std::min(A->Count(), B->Count());
  if (KeyOnly) count = std::min(count, kMaxKeyItems);
  for (int32_t i = 0; i < count; ++i) {
    if (A->RowValue(i)->Column()->Hidden() || B->RowValue(i)->Column()->Hidden()) continue;
    TZQBValue* a = A->Items(i);
    TZQBValue* b = B->Items(i);
    if (a->Null() != b->Null()) return false;
    if (a->Null()) continue;
    if (a->Compare(b, 0, false, a->Collation()) != 0) return false;
  }
  return true;
}

}  // namespace

// ---- Working rows and result indexes ---------------------------------------------------------

void TZQBQueryManager::CreateResultRows() {
  TZQBVirtualTableManager* manager = FResultTableManager;
  TZQBRowsetManager* rowset = manager->RowsetManager();
  std::unique_ptr<TZQBRowsetRowValues> values;
  std::unique_ptr<TZQBRowsetRowValues> compareValues;
  if (FSpareValuesRowset == rowset && rowset != nullptr) {
    values = std::move(FSpareResultRowValues);
    compareValues = std::move(FSpareResultCompareRowValues);
  }
  FreeResultRows();
  FResultRow = manager->CreateNewRow();
  if (values == nullptr) {
    values = std::make_unique<TZQBRowsetRowValues>(rowset, true);
    values->SetRaiseTruncationErrors(false);
  }
  FResultRowValues = std::move(values);
  FResultRowValues->SetRow(FResultRow.get());
  FResultCompareRow = manager->CreateNewRow();
  if (compareValues == nullptr) {
    compareValues = std::make_unique<TZQBRowsetRowValues>(rowset, true);
    compareValues->SetRaiseTruncationErrors(false);
  }
  FResultCompareRowValues = std::move(compareValues);
  FResultCompareRowValues->SetRow(FResultCompareRow.get());
}

void TZQBQueryManager::FreeResultRows(bool KeepValues) {
  FColumnCopies.clear();
  FBoundResultMemory = nullptr;
  FBoundResultSize = -1;
  if (FResultRowValues != nullptr) FResultRowValues->SetRow(nullptr);
  if (FResultCompareRowValues != nullptr) FResultCompareRowValues->SetRow(nullptr);
  FSpareResultRowValues.reset();
  FSpareResultCompareRowValues.reset();
  FSpareValuesRowset = nullptr;
  if (KeepValues && FResultRowValues != nullptr && FResultCompareRowValues != nullptr &&
      FResultTableManager != nullptr) {
    FSpareResultRowValues = std::move(FResultRowValues);
    FSpareResultCompareRowValues = std::move(FResultCompareRowValues);
    FSpareValuesRowset = FResultTableManager->RowsetManager();
  }
  FResultRowValues.reset();
  FResultRow.reset();
  FResultCompareRowValues.reset();
  FResultCompareRow.reset();
}

void TZQBQueryManager::CreateResultKey() {
  FreeResultKey();
  TZQBTableManager* table = AsTableManager(FResultTableManager);
  TZQBIndexDefinition* definition = table->GetIndex(FResultIndex);
  FResultKeyValues = std::make_unique<TZQBIndexKeyValues>(table->Owner()->CharacterSet(), definition);
  FResultKeyValues->SetCapacity(definition->IndexColumnCount());
}

void TZQBQueryManager::FreeResultKey() { FResultKeyValues.reset(); }

namespace {

// The position of the result table's index Name; -1 when it has none.
int32_t FindResultIndex(TZQBVirtualTableManager* Manager, const char16_t* Name) {
  TZQBIndexes* indexes = Manager != nullptr ? Manager->Indexes() : nullptr;
  if (indexes == nullptr) return -1;
  for (int32_t i = 0; i < indexes->Count(); ++i)
    if (EqualsIgnoreCase(indexes->Object(i)->Name(), Name)) return i;
  return -1;
}

}  // namespace

// An index the result does not have leaves the order as it is.
void TZQBQueryManager::UseGroupByIndex() {
  const int32_t index = FindResultIndex(FResultTableManager, ZQBGroupByIndexName);
  if (index >= 0) FResultIndex = index;
}

void TZQBQueryManager::UseOrderByIndex() {
  const int32_t index = FindResultIndex(FResultTableManager, ZQBOrderByIndexName);
  if (index >= 0) FResultIndex = index;
}

void TZQBQueryManager::UseDistinctIndex() {
  const int32_t index = FindResultIndex(FResultTableManager, ZQBDistinctIndexName);
  if (index >= 0) FResultIndex = index;
}

// ---- Row generation --------------------------------------------------------------------------

namespace {

TZQBExprToken* SelectList(const TZQBQueryManager& M) {
  return ArgumentOrNil(M.Tokens(), ZQBQuerySelectArg);
}

// The expression of select column i.
TZQBExprToken* SelectExpr(const TZQBQueryManager& M, int32_t Index) {
  return ArgumentOrNil(ArgumentOrNil(SelectList(M), Index), 0);
}

// The first FROM table's cursor value, which walks every row combination.
TZQBCursorValue* DriverValue(TZQBQueryManager& M) {
  TZQBCursorValue* driver = M.GetSourceCursorValue(0);
  // Table references always get cursor values once that factory exists.
  if (driver == nullptr) ZQBRaiseNotBuilt("cursor values of table references");
  if (driver->Cursor() == nullptr)
    throw std::logic_error("the first FROM table of the query has no open cursor value");
  return driver;
}

// The value sets of the DISTINCT and ORDERED aggregates are kept per result
// row number: a new generation starts them all empty, so nothing of an
// earlier execution is taken for a value of the new groups.
void FreeAggregateGroupValues(const TZQBQueryManager& M) {
  TZQBExprToken* list = SelectList(M);
  for (int32_t i = 0; i < ListCount(list); ++i) {
    TZQBExprToken* expr = SelectExpr(M, i);
    if (expr == nullptr || expr->TokenType != ttFUNCREF) continue;
    if (auto* value = dynamic_cast<TZQBAggregateFunctionReferenceValue*>(expr->Value.get()))
      value->FreeGroupValues();
  }
}

// The result row's values of the insert: a new row every time; answers the
// new row's number.
int32_t InsertResultRow(TZQBTableManager* Table, TZQBRowsetRowValues* Values) {
  int32_t number = 0;
  Table->InsertResultRow(Values, number);
  return number;
}

// Groups at most held in memory by a grouped generation, and the bytes of
// row copies at most; the groups found after these take the "__GroupBy"
// index path.
constexpr int64_t kMaxMappedGroups = 4096;
constexpr int64_t kMaxMappedBytes = int64_t(16) << 20;

// The groups of a grouped generation held in memory: the group's key, as
// the result table's "__GroupBy" index holds and compares it (collations,
// NULLs together), maps to a copy of the group's stored row, into which the
// aggregates accumulate. The copies are written to the result table once,
// at the end (WriteBack); until then the stored rows keep the values of
// the group's first source row. A group is stored when it is first met, so
// its row number (the key of DISTINCT and LIST value sets) is its own from
// the start.
class TGroupMap {
 public:
  TGroupMap(TZQBTableManager* Table, int32_t IndexNumber)
      : FTable(Table),
        FDefinition(Table->GetIndex(IndexNumber)),
        FCharacterSet(Table->Owner()->CharacterSet()),
        FProbe(FCharacterSet, FDefinition),
        FLimit(size_t(std::clamp<int64_t>(kMaxMappedBytes / std::max(1, Table->RowSize()), 1,
                                          kMaxMappedGroups))) {
    FProbe.SetCapacity(FDefinition->IndexColumnCount());
  }
  TGroupMap(const TGroupMap&) = delete;
  TGroupMap& operator=(const TGroupMap&) = delete;

  // A text index or an empty key compares otherwise, and large objects
  // live in blocks of the table, not in a row copy: no map for these.
  // Values: the result table's row values.
  bool Usable(TZQBRowValues* Values) const {
    if (FDefinition->TextIndex() || FDefinition->IndexColumnCount() == 0) return false;
    for (int32_t i = 0; i < Values->Count(); ++i)
      if (Values->Items(i)->DataType() == ZQB_DT_BLOB) return false;
    return true;
  }
  bool Full() const { return FGroups.size() >= FLimit; }

  // The held row of the group of Values' key; nil when the group is not held.
  TZQBRowsetRow* Find(TZQBRowValues* Values) {
    BuildProbe(Values);
    auto found = FMap.find(TKeyRef{FProbeHash, &FProbe});
    if (found == FMap.end()) return nullptr;
    found->second->Changed = true;
    return found->second->Row.get();
  }

  // Holds the stored row Number as the group of Values' key.
  void Add(TZQBRowValues* Values, int32_t Number) {
    BuildProbe(Values);
    auto group = std::make_unique<TGroup>();
    group->Key = std::make_unique<TZQBContainedIndexKeyValues>(FCharacterSet, FDefinition);
    group->Key->Assign(&FProbe);
    group->Row = FTable->CreateNewRow();
    TZQBRowsetRow* stored = FTable->GetRow(Number, 1);
    try {
      group->Row->Assign(stored);
      group->Row->SetNumber(Number);
    } catch (...) {
      FTable->PutRow(stored);
      throw;
    }
    FTable->PutRow(stored);
    FMap.emplace(TKeyRef{FProbeHash, group->Key.get()}, group.get());
    FGroups.push_back(std::move(group));
  }

  // Writes the held rows whose aggregates changed after the group's first
  // row, in row number order, through Values.
  void WriteBack(TZQBRowsetRowValues* Values) {
    for (const auto& group : FGroups) {
      if (!group->Changed) continue;
      TZQBRowsetRow* row = group->Row.get();
      Values->SetRow(row);
      // Binding the row cleared the marks of the accumulated values: the
      // update finds the keys that moved among the values marked.
      for (int32_t i = 1; i < Values->Count(); ++i) Values->RowValue(i)->SetModified(true);
      int32_t counter = row->UpdateCounter();
      FTable->UpdateTableRow(Values, row->Number(), row->Version(), counter);
    }
  }

 private:
  struct TGroup {
    std::unique_ptr<TZQBContainedIndexKeyValues> Key;
    std::unique_ptr<TZQBRowsetRow> Row;
    bool Changed = false;
  };
  // A key with a hash of its integer values: equal keys have equal
  // hashes, so the map orders by the hash first and compares the keys as
  // the index does only when the hashes are equal.
  struct TKeyRef {
    uint64_t Hash;
    TZQBIndexKeyValues* Key;
  };
  struct TKeyLess {
    bool operator()(const TKeyRef& A, const TKeyRef& B) const {
      if (A.Hash != B.Hash) return A.Hash < B.Hash;
      return A.Key->Compare(B.Key, 0, false) < 0;
    }
  };

  // The key of Values as TZQBTableManager::BuildIndexKey makes it.
  void BuildProbe(TZQBRowValues* Values) {
    FProbe.DeleteAll();
    const int32_t count = FDefinition->IndexColumnCount();
    uint64_t hash = 0;
    for (int32_t i = 0; i < count; ++i) {
      TZQBValue* value = Values->Items(FDefinition->GetIndexColumn(i)->SourceColumn()->Position());
      FProbe.Add(value);
      // Only exact integers count: text under a collation, decimals and
      // the other kinds compare equal in more than one form.
      uint64_t part = 0;
      const int32_t type = value->DataType();
      if ((type == ZQB_DT_SMALLINT || type == ZQB_DT_INTEGER || type == ZQB_DT_BIGINT) &&
          !value->Null())
        part = uint64_t(value->AsLargeInt()) * 0x9E3779B97F4A7C15ull + 1;
      hash = (hash ^ part) * 0x100000001B3ull + uint64_t(i);
    }
    FProbeHash = hash;
  }

  TZQBTableManager* FTable;
  TZQBIndexDefinition* FDefinition;
  int32_t FCharacterSet;
  TZQBIndexKeyValues FProbe;
  size_t FLimit;
  uint64_t FProbeHash = 0;
  std::map<TKeyRef, TGroup*, TKeyLess> FMap;
  std::vector<std::unique_ptr<TGroup>> FGroups;
};

}  // namespace

bool TZQBQueryManager::GenerateResultRows(bool WantProgress) {
  TZQBVirtualTableManager* manager = FResultTableManager;
  TZQBTableManager* table = AsTableManager(manager);
  bool completed = false;
  bool keyMade = false;
  bool deferred = false;
  TZQBEvaluatorContext* previous = nullptr;
  bool pushed = false;
  // Declared before the batch update: the windows close after its end.
  TZQBTableReadWindows windows;
  auto prepare = [&] {
    const bool prepared = PrepareSourceCursors(WantProgress);
    if (prepared) OpenSourceReadWindows(*this, windows);
    return prepared;
  };
  // The select items' tokens stand while the rows are made.
  FAccumulateExprs.clear();
  FAccumulateRefers.clear();
  manager->BeginBatchUpdate();
  try {
    CreateResultRows();
    FreeAggregateGroupValues(*this);
    FContext->ResultRowValues = FResultRowValues.get();
    previous = FEvaluator->PushContext(FContext.get());
    pushed = true;
    FEvaluator->Context()->ResultRowValues = FResultRowValues.get();

    TZQBSourceRowCounters counters;
    // Walks the row combinations from the first, calling Visit for each one
    // that passes the post-join conditions; Stop (optional) is asked before
    // each combination. Answers whether the walk was not stopped by progress.
    auto walk = [&](TZQBCursorValue* driver, const std::function<void()>& Visit,
                    const std::function<bool()>& Stop, bool StartFromCurrent) -> bool {
      bool cont = true;
      bool found = StartFromCurrent ? true : driver->FirstRow(WantProgress, cont);
      if (!cont) return false;
      if (!found) return true;
      counters = TZQBSourceRowCounters();
      counters.DriverRowNumber = driver->Cursor()->GetRowNumber();
      counters.DriverRowCount = driver->Cursor()->GetRowCount();
      while (true) {
        if (Stop && Stop()) return true;
        if (CheckPostJoinConditions()) Visit();
        if (!NextSourceRow(driver, WantProgress, counters, cont)) break;
      }
      return cont;
    };
    const int64_t rowBytes = std::max<int64_t>(1, table->RowsetRowSize());
    int64_t bytesSinceFlush = 0;
    auto flush = [&] {
      bytesSinceFlush += rowBytes;
      if (counters.Processed % kFlushInterval == 0 || bytesSinceFlush >= kFlushBytes) {
        manager->FlushBatchUpdate();
        bytesSinceFlush = 0;
      }
    };
    auto newRow = [&] {
      FResultRow->SetNumber(0);
      FResultRow->Initialize();
      FResultRowValues->SetRow(FResultRow.get());
      FResultRowValues->Clear();
    };
    // The "__OrderBy" index of a result table of this manager's own, when
    // empty and not the index the plan searches (Searched), is built from
    // the rows once they are all there: one bulk build instead of an insert
    // per row (TZQBTableManager::DeferIndex). It is built before anything
    // reads it: the grouped plan's last steps, a merge, the result cursor.
    auto deferOrder = [&](int32_t Searched) {
      if (FNamedResultTable != nullptr) return;
      const int32_t order = FindResultIndex(manager, ZQBOrderByIndexName);
      if (order >= 0 && order != Searched) deferred = table->DeferIndex(order);
    };
    auto buildOrder = [&] {
      if (!deferred) return;
      // The queued rows go to the file first: the build reads them from it.
      manager->FlushBatchUpdate();
      table->BuildDeferredIndex();
      deferred = false;
    };

    if (FNoTableResult) {
      completed = prepare();
      if (completed) {
        newRow();
        if (FSingleRowResult) {
          // A query without FROM reads one row: its aggregates see it once
          // (COUNT(*) is 1).
          AccumulateResultColumns(false);
          InsertResultRow(table, FResultRowValues.get());
          FinishResultRows();
        } else {
          FillResultRow();
          InsertResultRow(table, FResultRowValues.get());
        }
      }
    } else if (FGroupedResult) {
      completed = prepare();
      if (completed) {
        UseGroupByIndex();
        deferOrder(FResultIndex);
        TGroupMap groups(table, FResultIndex);
        const bool mapped = groups.Usable(FResultRowValues.get());
        TZQBCursorValue* driver = DriverValue(*this);
        completed = walk(
            driver,
            [&] {
              newRow();
              FillGroupColumns();
              if (TZQBRowsetRow* held = mapped ? groups.Find(FResultRowValues.get()) : nullptr) {
                FResultRowValues->SetRow(held);
                AccumulateResultColumns(false);
              } else if (mapped && !groups.Full()) {
                // A group the map does not hold was not stored before.
                AccumulateResultColumns(false);
                groups.Add(FResultRowValues.get(),
                           InsertResultRow(table, FResultRowValues.get()));
              } else if (table->SearchIndexRow(FResultRow.get(), FResultRowValues.get(),
                                               FResultIndex, true)) {
                FResultRowValues->SetRow(FResultRow.get());
                AccumulateResultColumns(false);
                int32_t counter = FResultRow->UpdateCounter();
                manager->UpdateTableRow(FResultRowValues.get(), FResultRow->Number(),
                                        FResultRow->Version(), counter);
              } else {
                AccumulateResultColumns(false);
                InsertResultRow(table, FResultRowValues.get());
              }
              flush();
            },
            nullptr, false);
        groups.WriteBack(FResultRowValues.get());
        FResultRowValues->SetRow(FResultRow.get());
        buildOrder();
        UseOrderByIndex();
        FinishResultRows();
        // SELECT DISTINCT: the rows the groups gave, each once.
        const TZQBExprToken* list = SelectList(*this);
        if (list != nullptr && list->TokenOperator == toDISTINCT) RemoveDuplicateResultRows();
      }
    } else if (FDistinctResult) {
      completed = prepare();
      if (completed) {
        UseDistinctIndex();
        deferOrder(FResultIndex);
        CreateResultKey();
        keyMade = true;
        TZQBCursorValue* driver = DriverValue(*this);
        completed = walk(
            driver,
            [&] {
              FillResultRow();
              if (IsNewResultRow(false)) {
                InsertResultRow(table, FResultRowValues.get());
                flush();
              }
            },
            nullptr, false);
        UseOrderByIndex();
        FreeResultKey();
        keyMade = false;
      }
    } else if (FSingleRowResult) {
      completed = prepare();
      if (completed) {
        TZQBCursorValue* driver = DriverValue(*this);
        newRow();
        if (FFunctionResult) {
          GenerateFunctionRow(driver);
        } else {
          bool seen = false;
          if (FIndexKeyRead)
            seen = AccumulateIndexKeyValues(driver);
          else
            completed = walk(
                driver,
                [&] {
                  AccumulateResultColumns(false);
                  seen = true;
                },
                nullptr, false);
          if (!seen) {
            // No row combination: COUNT gives 0, every other aggregate NULL.
            AccumulateResultColumns(true);
            for (int32_t i = 0; i < ListCount(SelectList(*this)); ++i) {
              TZQBExprToken* expr = SelectExpr(*this, i);
              if (expr != nullptr && expr->TokenType == ttFUNCREF &&
                  IsAggregate(expr->TokenOperator, toCOUNT))
                FResultRowValues->Items(i + 1)->SetAsInteger(0);
            }
          }
        }
        InsertResultRow(table, FResultRowValues.get());
        if (!FFunctionResult) {
          UseOrderByIndex();
          FinishResultRows();
        }
      }
    } else {
      completed = FContinuingResult ? true : prepare();
      if (completed && FContinuingResult) OpenSourceReadWindows(*this, windows);
      if (completed) {
        TZQBCursorValue* driver = DriverValue(*this);
        // A table alone whose filters leave a few rows (a look-up by key)
        // gives a few result rows: their keys go in one by one, which costs
        // less than the pages of a bulk build.
        const bool fewRows = !FContinuingResult && GetSourceCursorValue(1) == nullptr &&
                             (driver->UniqueKeyRead() || driver->Cursor()->GetRowCount() <= kFewResultRows);
        if (!fewRows) deferOrder(-1);
        std::function<bool()> stop;
        if (!FOrderedResult && FEndRange != -1)
          stop = [&] { return manager->RowCount() >= FEndRange; };
        if (FContinuingResult) {
          // The row at which the last generation stopped is where this one
          // goes on; a finished walk left the cursor at its end.
          const bool atRow = driver->Cursor() != nullptr && !driver->Cursor()->IsEOF();
          if (atRow)
            completed = walk(
                driver,
                [&] {
                  FillResultRow();
                  InsertResultRow(table, FResultRowValues.get());
                  flush();
                },
                stop, true);
        } else {
          completed = walk(
              driver,
              [&] {
                FillResultRow();
                InsertResultRow(table, FResultRowValues.get());
                flush();
              },
              stop, false);
        }
        UseOrderByIndex();
      }
    }

    buildOrder();
    if (completed) {
      FResultCreated = true;
      FLastMaxRows = FEndRange;
      // A chain A op1 B op2 C is merged from the left: (A op1 B) op2 C. The
      // first query runs every later one on its own rows only and merges
      // them into its result in turn.
      TZQBQueryManager* owner = this;
      TZQBQueryManager* input = FMergedResult && !FChainMember ? NextQueryManager() : nullptr;
      bool duplicates = !FDistinctResult;
      for (int32_t step = 0; input != nullptr && completed && step < kMaxChainSteps; ++step) {
        input->FChainMember = true;
        input->SetWantExecutionPlan(FGenerateExecutionPlan);
        completed = owner->ExecuteNextQuery(input);
        WriteMergedPlan(input);
        if (!completed) break;
        const TZQBExprToken* marker = ArgumentOrNil(input->FTokens, ZQBQuerySetOperatorArg);
        const TZQBTokenOperator op = marker != nullptr ? marker->TokenOperator : toUNIONALL;
        const bool removes = op == toUNION || op == toEXCEPT || op == toINTERSECT;
        if (removes && duplicates) RemoveDuplicateResultRows();
        MergeResult(op, input);
        if (op == toUNIONALL) duplicates = true;
        if (removes) duplicates = false;
        owner = input;
        input = input->FMergedResult ? input->NextQueryManager() : nullptr;
        if (input != nullptr)
          for (int32_t i = 0; i < input->NumReferencedTableManagers(); ++i)
            AddReferencedTableManager(this, input, input->ReferencedTableManager(i));
      }
    }
  } catch (...) {
    if (pushed) FEvaluator->PopContext(previous);
    FContext->ResultRowValues = nullptr;
    if (keyMade) FreeResultKey();
    FreeResultRows();
    // The rows stay until the next execution empties the result: their
    // index follows them, and without it the result goes empty.
    bool indexLost = deferred;
    if (deferred && table->DeferredIndex() >= 0) {
      try {
        table->BuildDeferredIndex();
        indexLost = false;
      } catch (...) {
      }
    }
    manager->EndBatchUpdate();
    if (indexLost) ZQBQuietly([&] { manager->Empty(true); });
    throw;
  }
  FEvaluator->PopContext(previous);
  FContext->ResultRowValues = nullptr;
  // The value lists serve the next fill of this result table.
  FreeResultRows(true);
  manager->EndBatchUpdate();
  return completed;
}

namespace {

// What AggregateIndexKeyValues sets one select item to.
struct TKeyAggregate {
  TZQBValue* Item = nullptr;
  bool Null = true;
  bool Integer = false;  // a count or an INTEGER sum, else a 64-bit value
  bool Wide = false;     // a BIGINT sum
  int64_t Value = 0;
};

// COUNT, SUM, MIN or MAX (without DISTINCT) of Column of Rows (-1: COUNT(*))
// into Out, as the aggregate would accumulate them one by one in row order;
// False where the aggregate's own steps must decide: a SUM that may leave
// its type on the way (the range error names the step, so the order
// counts), or a type pairing the aggregate treats otherwise.
bool AggregateKeyColumn(const TZQBExprToken* Aggregate, const TZQBKeyValueRows& Rows,
                        int32_t Column, TKeyAggregate& Out) {
  const size_t rows = Rows.Size();
  auto present = [&](size_t R) { return Column < 0 || !Rows.Null(R, size_t(Column)); };
  switch (Aggregate->TokenOperator) {
    case toCOUNT: {
      size_t count = 0;
      for (size_t r = 0; r < rows; ++r) count += present(r) ? 1 : 0;
      if (count >= size_t(INT32_MAX)) return false;
      Out.Integer = true;
      Out.Null = false;
      Out.Value = int64_t(count);
      return true;
    }
    case toMIN:
    case toMAX: {
      if (Column < 0) return false;
      const bool min = Aggregate->TokenOperator == toMIN;
      for (size_t r = 0; r < rows; ++r) {
        if (!present(r)) continue;
        const int64_t value = Rows.Value(r, size_t(Column));
        if (Out.Null || (min ? value < Out.Value : value > Out.Value)) Out.Value = value;
        Out.Null = false;
      }
      return true;
    }
    case toSUM: {
      if (Column < 0) return false;
      const TZQBExprToken* argument = Aggregate->Argument(0);
      const int32_t argumentType = argument->DataType();
      switch (Aggregate->DataType()) {
        case ZQB_DT_SMALLINT:
        case ZQB_DT_INTEGER:
          if (argumentType != ZQB_DT_SMALLINT && argumentType != ZQB_DT_INTEGER) return false;
          break;
        case ZQB_DT_BIGINT:
          if (argumentType != ZQB_DT_INTEGER && argumentType != ZQB_DT_BIGINT) return false;
          Out.Wide = true;
          break;
        default:
          return false;
      }
      // The negative and the positive values each within the type: no
      // order of the additions leaves it.
      __int128 low = 0;
      __int128 high = 0;
      for (size_t r = 0; r < rows; ++r) {
        if (!present(r)) continue;
        const int64_t value = Rows.Value(r, size_t(Column));
        (value < 0 ? low : high) += value;
        Out.Null = false;
      }
      const __int128 minimum = Out.Wide ? __int128(INT64_MIN) : __int128(INT32_MIN);
      const __int128 maximum = Out.Wide ? __int128(INT64_MAX) : __int128(INT32_MAX);
      if (low < minimum || high > maximum) return false;
      Out.Value = int64_t(low + high);
      Out.Integer = !Out.Wide;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

bool TZQBQueryManager::AggregateIndexKeyValues() {
  std::vector<TKeyAggregate> results;
  for (int32_t i = 0; i < ListCount(SelectList(*this)); ++i) {
    TZQBExprToken* expr = SelectExpr(*this, i);
    if (expr == nullptr || i + 1 >= FResultRowValues->Count()) continue;
    // Computed from the other items afterwards (AVG from its SUM and COUNT).
    if (expr->ContainsSelectColumnRef()) continue;
    if (expr->TokenType != ttFUNCREF || expr->TokenID != 0 || expr->NumArguments() != 1)
      return false;
    const TZQBExprToken* argument = expr->Argument(0);
    if (argument == nullptr || argument->TokenType != ttCOLUMNREF) return false;
    int32_t column = -1;
    if (argument->Name != u"*") {
      for (size_t c = 0; c < FIndexKeyPositions.size() && column < 0; ++c)
        if (FIndexKeyPositions[c] == argument->Position) column = int32_t(c);
      if (column < 0) return false;
    }
    TKeyAggregate result;
    result.Item = FResultRowValues->Items(i + 1);
    if (!AggregateKeyColumn(expr, FIndexKeyRows, column, result)) return false;
    results.push_back(result);
  }
  for (const TKeyAggregate& result : results) {
    if (result.Null)
      result.Item->SetNull(true);
    else if (result.Integer)
      result.Item->SetAsInteger(int32_t(result.Value));
    else
      result.Item->SetAsLargeInt(result.Value);
  }
  return true;
}

bool TZQBQueryManager::AccumulateIndexKeyValues(TZQBCursorValue* Driver) {
  if (FIndexKeyRows.Size() == 0) return false;
  // HAVING evaluates the aggregates itself: they accumulate value by value.
  if (ArgumentOrNil(FTokens, ZQBQueryHavingArg) == nullptr && AggregateIndexKeyValues())
    return true;
  // The aggregates read their columns from the driver's row: the values each
  // row's keys gave stand in those columns in turn, as if the row had been
  // read, in row order.
  TZQBValues* row = Driver->GetActiveRowValues();
  if (row == nullptr) ZQBRaiseNotBuilt("the source row of an index read");
  std::vector<TZQBValue*> slots;
  for (int32_t position : FIndexKeyPositions) {
    if (position < 0 || position >= row->Count()) ZQBRaiseNotBuilt("the source row of an index read");
    slots.push_back(row->Items(position));
  }
  if (!std::is_sorted(FIndexKeyRows.Rows.begin(), FIndexKeyRows.Rows.end()))
    FIndexKeyRows.SortUnique();
  for (size_t r = 0; r < FIndexKeyRows.Size(); ++r) {
    for (size_t c = 0; c < slots.size(); ++c) {
      if (FIndexKeyRows.Null(r, c))
        slots[c]->SetNull(true);
      else
        slots[c]->SetAsLargeInt(FIndexKeyRows.Value(r, c));
    }
    AccumulateResultColumns(false);
  }
  return true;
}

void TZQBQueryManager::GenerateFunctionRow(TZQBCursorValue* Driver) {
  TZQBExprToken* aggregate = SelectExpr(*this, 0);
  TZQBLocalCursor* cursor = Driver->Cursor();
  if (aggregate == nullptr || cursor == nullptr) return;
  if (aggregate->TokenOperator == toCOUNT) {
    FResultRowValues->Items(1)->SetAsInteger(FIndexRowCount >= 0 ? FIndexRowCount
                                                                 : cursor->GetRowCount());
    return;
  }
  if (FIndexEndRow >= 0) {
    // The seek's walk found the row (none: the value stays NULL).
    if (FIndexEndRow == 0) return;
    cursor->SetRowNumber(FIndexEndRow);
    cursor->ReadCurrentRow(Driver->ActiveRow());
    TZQBExprToken* argument = ArgumentOrNil(aggregate, 0);
    if (argument != nullptr) {
      FEvaluator->Evaluate(argument);
      if (argument->Value != nullptr) FResultRowValues->Items(1)->Assign(argument->Value.get());
    }
    return;
  }
  // The values the condition's index keys gave.
  if (FIndexKeyRead) {
    AccumulateIndexKeyValues(Driver);
    return;
  }
  // MIN or MAX over an index: the filter leaves the extreme row(s).
  TZQBLocalFilter* filter =
      cursor->CreateQueryFilter(FContext.get(), aggregate, false, false, false, 2.0, nullptr, false);
  const int32_t handle = filter->Handle();
  try {
    cursor->ActivateQueryFilter(handle, false);
    bool cont = true;
    if (Driver->FirstRow(false, cont)) {
      TZQBExprToken* argument = ArgumentOrNil(aggregate, 0);
      if (argument != nullptr) {
        FEvaluator->Evaluate(argument);
        if (argument->Value != nullptr) FResultRowValues->Items(1)->Assign(argument->Value.get());
      }
    }
  } catch (...) {
    cursor->DropQueryFilter(handle);
    throw;
  }
  cursor->DropQueryFilter(handle);
}

bool TZQBQueryManager::NextSourceRow(TZQBCursorValue* Driver, bool WantProgress,
                                     TZQBSourceRowCounters& Counters, bool& Continue) {
  Continue = true;
  if (WantProgress && Counters.DriverRowCount > 0 && FContext->DatabaseManager() != nullptr) {
    const int64_t percent = int64_t(Counters.DriverRows) * 100 / Counters.DriverRowCount;
    Continue = FContext->DatabaseManager()->CheckProgressInterval(int32_t(std::min<int64_t>(percent, 100)));
  }
  if (!Continue) return false;
  const bool found = Driver->NextRow(WantProgress, Continue);
  if (!found || !Continue) return false;
  const int32_t number = Driver->Cursor()->GetRowNumber();
  if (number != Counters.DriverRowNumber) {
    Counters.DriverRowNumber = number;
    ++Counters.DriverRows;
  }
  ++Counters.Processed;
  return true;
}

bool TZQBQueryManager::CheckPostJoinConditions() {
  TZQBExprToken* where = ArgumentOrNil(FTokens, ZQBQueryWhereArg);
  if (ListCount(where) == 0) return true;
  bool result = true;
  for (int32_t i = 0; i < where->NumArguments(); ++i) {
    TZQBExprToken* condition = where->Argument(i);
    if (condition == nullptr) continue;
    FEvaluator->Evaluate(condition);
    result = IsTrue(condition);
    if (!result) break;
  }
  return result;
}

namespace {

// The stored value a select expression's value names: a stored column of a
// source row whose slot has the layout of the result column's (type,
// subtype, length, size, scale, character set and code page; no large
// object, no computed or generated column), else nullptr.
TZQBStaticRowValue* SameLayoutSource(TZQBValue* Value, TZQBValue* Referenced,
                                     TZQBStaticRowValue* To) {
  auto* from = dynamic_cast<TZQBStaticRowValue*>(Referenced);
  if (from == nullptr || To == nullptr || from == To) return nullptr;
  TZQBRowColumn* source = from->Column();
  TZQBRowColumn* target = To->Column();
  if (source == nullptr || target == nullptr) return nullptr;
  const int32_t type = source->DataType();
  if (type == ZQB_DT_BLOB || type == ZQB_DT_NONE) return nullptr;
  if (source->Computed() || source->Generated() || target->Computed() || target->Generated() ||
      target->ReadOnly())
    return nullptr;
  if (Value->DataType() != type || Value->SubType() != source->SubType()) return nullptr;
  if (from->DataType() != type || To->DataType() != type || target->DataType() != type ||
      source->SubType() != target->SubType() || source->Length() != target->Length() ||
      source->Size() != target->Size() || source->Scale() != target->Scale() ||
      from->CharacterSet() != To->CharacterSet() || from->CodePage() != To->CodePage())
    return nullptr;
  return from;
}

// The places of a slot copy, taken from the columns once: offsets in the row
// buffers, the slot's size, and for a variable character or byte column the
// bytes a unit takes (0: the whole slot goes) and the length.
struct TSlotPlaces {
  int64_t FromOffset = -1;
  int64_t ToOffset = -1;
  int64_t Slot = 0;
  int64_t Unit = 0;
  int64_t Length = 0;
};

TSlotPlaces SlotPlaces(TZQBStaticRowValue& From, TZQBStaticRowValue& To) {
  TSlotPlaces places;
  TZQBRowColumn* column = From.Column();
  places.Slot = column->GetRowsetSize();
  places.FromOffset = column->RowOffset();
  places.ToOffset = To.Column()->RowOffset();
  places.Length = column->Length();
  if ((column->DataType() == ZQB_DT_CHAR || column->DataType() == ZQB_DT_BYTES) &&
      column->SubType() == ZQB_ST_VARIABLE)
    places.Unit =
        column->DataType() == ZQB_DT_CHAR && From.CharacterSet() == CharacterSetUnicode ? 2 : 1;
  return places;
}

// Copies the stored bytes of From's slot into To's (same layout, at Copy's
// places): the presence byte, and of a variable character or byte value its
// count and the units it counts. False (nothing done) when a slot lies
// outside its row buffer.
bool CopyStoredSlot(TZQBStaticRowValue& From, TZQBStaticRowValue& To, const TSlotPlaces& Copy) {
  TZQBMemoryStream* source = From.RowValues()->BufferStream();
  TZQBMemoryStream* target = To.RowValues()->BufferStream();
  if (source == nullptr || target == nullptr || source->Memory() == nullptr ||
      target->Memory() == nullptr)
    return false;
  const int64_t slot = Copy.Slot;
  if (Copy.FromOffset < 0 || Copy.ToOffset < 0 || Copy.FromOffset + slot > source->Size() ||
      Copy.ToOffset + slot > target->Size())
    return false;
  const uint8_t* bytes = source->Memory() + Copy.FromOffset;
  int64_t count = slot;
  if (bytes[0] == 0) {
    count = 1;
  } else if (Copy.Unit > 0) {
    const int64_t units =
        std::min<int64_t>(int64_t(bytes[1]) | (int64_t(bytes[2]) << 8), Copy.Length);
    count = std::min<int64_t>(slot, 3 + std::max<int64_t>(units, 0) * Copy.Unit);
  }
  std::memcpy(target->Memory() + Copy.ToOffset, bytes, size_t(count));
  To.SetModified(true);
  return true;
}

}  // namespace

void TZQBQueryManager::BindResultRow() {
  TZQBMemoryStream* stream = FResultRow->BufferStream();
  if (FResultRowValues->Row() == FResultRow.get() && stream != nullptr &&
      FResultRowValues->BufferStream() == stream && stream->Memory() == FBoundResultMemory &&
      stream->Size() == FBoundResultSize) {
    FResultRowValues->Reset();
    return;
  }
  FResultRowValues->SetRow(FResultRow.get());
  FBoundResultMemory = stream != nullptr ? stream->Memory() : nullptr;
  FBoundResultSize = stream != nullptr ? stream->Size() : -1;
}

void TZQBQueryManager::FillResultRow() {
  FResultRow->SetNumber(0);
  FResultRow->Initialize();
  BindResultRow();
  FResultRowValues->Clear();
  TZQBExprToken* list = SelectList(*this);
  const int32_t count = ListCount(list);
  if (FColumnCopies.size() != size_t(std::max(count, 0))) {
    FColumnCopies.clear();
    FColumnCopies.resize(size_t(std::max(count, 0)));
  }
  for (int32_t i = 0; i < count; ++i) {
    TZQBExprToken* expr = SelectExpr(*this, i);
    if (expr == nullptr || i + 1 >= FResultRowValues->Count()) continue;
    FEvaluator->Evaluate(expr);
    TZQBValue* value = expr->Value.get();
    if (value == nullptr) continue;
    TZQBValue* item = FResultRowValues->Items(i + 1);
    // A plain column of a source row goes over as its stored bytes when the
    // result column stores it alike; anything else is assigned as a value.
    if (expr->TokenType == ttCOLUMNREF) {
      TColumnCopy& copy = FColumnCopies[size_t(i)];
      auto* reference = copy.Value == value ? static_cast<TZQBReferenceValue*>(value)
                                            : dynamic_cast<TZQBReferenceValue*>(value);
      TZQBValue* referenced = reference != nullptr ? reference->GetReferencedValue() : nullptr;
      if (reference != nullptr && referenced != nullptr) {
        if (copy.Value != value || copy.Referenced != referenced || copy.To != item) {
          copy.Value = value;
          copy.Referenced = referenced;
          copy.To = dynamic_cast<TZQBStaticRowValue*>(item);
          copy.From = SameLayoutSource(value, referenced, copy.To);
          if (copy.From != nullptr) {
            const TSlotPlaces places = SlotPlaces(*copy.From, *copy.To);
            copy.FromOffset = places.FromOffset;
            copy.ToOffset = places.ToOffset;
            copy.Slot = places.Slot;
            copy.Unit = places.Unit;
            copy.Length = places.Length;
          }
        }
        if (copy.From != nullptr &&
            CopyStoredSlot(*copy.From, *copy.To,
                           TSlotPlaces{copy.FromOffset, copy.ToOffset, copy.Slot, copy.Unit,
                                       copy.Length}))
          continue;
      }
    }
    item->Assign(value);
  }
}

namespace {

// Count bytes (at most a slot's) from From to To; a short count without a
// call.
inline void CopySlotBytes(uint8_t* To, const uint8_t* From, size_t Count) {
  if (Count >= 8 && Count <= 16) {
    std::memcpy(To, From, 8);
    std::memcpy(To + Count - 8, From + Count - 8, 8);
  } else if (Count >= 4 && Count < 8) {
    std::memcpy(To, From, 4);
    std::memcpy(To + Count - 4, From + Count - 4, 4);
  } else if (Count < 4) {
    for (size_t i = 0; i < Count; ++i) To[i] = From[i];
  } else {
    std::memcpy(To, From, Count);
  }
}

// The bytes an INTEGER slot holds for a value that is not null: the
// presence byte, then the value, low byte first.
void IntegerSlotBytes(int32_t Value, uint8_t (&Bytes)[5]) {
  const uint32_t bits = uint32_t(Value);
  Bytes[0] = 1;
  for (int i = 0; i < 4; ++i) Bytes[1 + i] = uint8_t(bits >> (8 * i));
}

}  // namespace

void TZQBQueryManager::FillWalkedRow(int32_t RowID) {
  if (CopyResultRow(RowID)) {
    FRowCopy.LastCopied = true;
    return;
  }
  FillResultRow();
  FResultRowValues->Items(0)->SetAsInteger(RowID);
  FRowCopy.LastCopied = false;
  FRowCopy.Verified = false;
  if (!FRowCopy.Looked) PlanRowCopy(RowID);
}

bool TZQBQueryManager::CopyWalkedRow(int32_t RowID, uint8_t* Image, int64_t ImageSize) {
  if (Image == nullptr || ImageSize != FBoundResultSize || !FRowCopy.Usable ||
      FRowCopy.RowIDOffset < 0 || !CopyResultRow(RowID, Image))
    return false;
  FRowCopy.LastCopied = true;
  return true;
}

void TZQBQueryManager::PlanRowCopy(int32_t RowID) {
  FRowCopy.Looked = true;
  FRowCopy.Usable = false;
  FRowCopy.Verified = false;
  FRowCopy.RowIDOffset = -1;
  FRowCopy.Sources.clear();
  FRowCopy.Slots.clear();
  TZQBEvaluatorContext* context = FEvaluator->Context();
  TZQBMemoryStream* target = FResultRow->BufferStream();
  if (context == nullptr || context->CurrentRowValues != nullptr || target == nullptr ||
      FResultRowValues->Row() != FResultRow.get() || FResultRowValues->BufferStream() != target ||
      target->Memory() == nullptr || target->Memory() != FBoundResultMemory ||
      target->Size() != FBoundResultSize)
    return;
  const int32_t count = ListCount(SelectList(*this));
  if (count < 1 || FColumnCopies.size() != size_t(count)) return;
  for (int32_t i = 0; i < count; ++i) {
    // Every column went over as its stored bytes, through a column reference
    // that reads a table's current row.
    TZQBExprToken* expr = SelectExpr(*this, i);
    if (expr == nullptr || expr->TokenType != ttCOLUMNREF || i + 1 >= FResultRowValues->Count())
      return;
    const TColumnCopy& copy = FColumnCopies[size_t(i)];
    TZQBValue* value = expr->Value.get();
    if (value == nullptr || copy.From == nullptr || copy.Value != value ||
        copy.To != FResultRowValues->Items(i + 1) ||
        typeid(*value) != typeid(TZQBColumnReferenceValue))
      return;
    auto* reference = static_cast<TZQBColumnReferenceValue*>(value);
    TZQBExprToken* token = reference->Token();
    if (reference->Evaluator() != FEvaluator || token == nullptr ||
        token->TokenType != ttCOLUMNREF || token->SourceToken == nullptr)
      return;
    TZQBValue* sourceValue = token->SourceToken->Value.get();
    auto* table = dynamic_cast<TZQBTableReferenceValue*>(sourceValue);
    TZQBValues* values = table != nullptr ? table->ActiveRowValues() : nullptr;
    if (values == nullptr || token->Position < 0 || token->Position >= values->Count() ||
        values->Items(token->Position) != copy.Referenced || copy.Referenced != copy.From ||
        copy.From->RowValues() == nullptr || copy.To->RowValues() != FResultRowValues.get())
      return;
    // The column's own layout was checked when its copy was made; the
    // target slot lies in the bound buffer.
    if (copy.FromOffset < 0 || copy.ToOffset < 0 || copy.Slot < 1 ||
        copy.ToOffset + copy.Slot > FBoundResultSize)
      return;
    size_t source = 0;
    while (source < FRowCopy.Sources.size() && FRowCopy.Sources[source].Token != token->SourceToken)
      ++source;
    if (source == FRowCopy.Sources.size()) {
      TRowCopySource made;
      made.Token = token->SourceToken;
      made.Value = sourceValue;
      made.Table = table;
      made.Values = values;
      made.Rows = copy.From->RowValues();
      FRowCopy.Sources.push_back(made);
    }
    TRowCopySource& from = FRowCopy.Sources[source];
    if (from.Values != values || from.Rows != copy.From->RowValues()) return;
    from.End = std::max(from.End, copy.FromOffset + copy.Slot);
    TRowCopySlot slot;
    slot.Expr = expr;
    slot.Source = source;
    slot.Position = token->Position;
    slot.From = copy.From;
    slot.To = copy.To;
    slot.FromOffset = copy.FromOffset;
    slot.ToOffset = copy.ToOffset;
    slot.Slot = copy.Slot;
    slot.Unit = copy.Unit;
    slot.Length = copy.Length;
    FRowCopy.Slots.push_back(slot);
  }
  // The modified flags are set once at the walk's end: no column whose
  // change marks others.
  auto marksOthers = [](TZQBRowValue* Value) {
    TZQBRowColumnList* referencing = Value->Column()->ReferencingColumns();
    return referencing != nullptr && referencing->Count() > 0;
  };
  for (const TRowCopySlot& slot : FRowCopy.Slots)
    if (marksOthers(slot.To)) return;
  auto* rowID = dynamic_cast<TZQBStaticRowValue*>(FResultRowValues->Items(0));
  if (rowID == nullptr || marksOthers(rowID)) return;
  // The row ID goes in as the bytes its value wrote for this row, when they
  // are an INTEGER slot's.
  TZQBRowColumn* column = rowID->Column();
  const int64_t offset = column->RowOffset();
  uint8_t bytes[5];
  IntegerSlotBytes(RowID, bytes);
  if (column->DataType() == ZQB_DT_INTEGER && !column->Computed() && !column->Generated() &&
      column->GetRowsetSize() == 5 && offset >= 0 && offset + 5 <= FBoundResultSize &&
      rowID->RowValues() == FResultRowValues.get() &&
      std::memcmp(target->Memory() + offset, bytes, 5) == 0)
    FRowCopy.RowIDOffset = offset;
  FRowCopy.Context = context;
  FRowCopy.Usable = true;
}

bool TZQBQueryManager::CopyResultRow(int32_t RowID, uint8_t* Image) {
  if (!FRowCopy.Usable || (Image != nullptr && FRowCopy.RowIDOffset < 0)) return false;
  // What FillResultRow would read: the same context, the same result row
  // over the same buffer, and each column's value in the source row the plan
  // names, with the slots inside its buffer.
  TZQBEvaluatorContext* context = FEvaluator->Context();
  if (context != FRowCopy.Context || context->CurrentRowValues != nullptr) return false;
  TZQBMemoryStream* target = FResultRow->BufferStream();
  if (target == nullptr || FResultRowValues->Row() != FResultRow.get() ||
      FResultRowValues->BufferStream() != target || target->Memory() != FBoundResultMemory ||
      target->Size() != FBoundResultSize)
    return false;
  for (TRowCopySource& source : FRowCopy.Sources) {
    if (source.Token->Value.get() != source.Value ||
        source.Table->ActiveRowValues() != source.Values)
      return false;
    TZQBMemoryStream* stream = source.Rows->BufferStream();
    if (stream == nullptr || stream->Memory() == nullptr || stream->Size() < source.End)
      return false;
    source.Memory = stream->Memory();
  }
  // The value lists of the sources and of the result row keep their values
  // while the lists stay (the sources' are checked per row above): the
  // slots are looked at again only after a row that was filled instead.
  if (!FRowCopy.Verified) {
    for (size_t k = 0; k < FRowCopy.Slots.size(); ++k) {
      const TRowCopySlot& slot = FRowCopy.Slots[k];
      TZQBValues* values = FRowCopy.Sources[slot.Source].Values;
      if (slot.Position >= values->Count() || values->Items(slot.Position) != slot.From ||
          FResultRowValues->Items(int32_t(k) + 1) != slot.To)
        return false;
    }
    FRowCopy.Verified = true;
  }
  uint8_t* memory = Image;
  if (memory == nullptr) {
    FResultRow->SetNumber(0);
    FResultRow->Initialize();
    memory = target->Memory();
    std::memset(memory, 0, size_t(FBoundResultSize));
  }
  // Each slot as CopyStoredSlot copies it: the presence byte, and of a
  // variable value its count and the units it counts.
  for (const TRowCopySlot& slot : FRowCopy.Slots) {
    const uint8_t* bytes = FRowCopy.Sources[slot.Source].Memory + slot.FromOffset;
    int64_t count = slot.Slot;
    if (bytes[0] == 0) {
      count = 1;
    } else if (slot.Unit > 0) {
      const int64_t units =
          std::min<int64_t>(int64_t(bytes[1]) | (int64_t(bytes[2]) << 8), slot.Length);
      count = std::min<int64_t>(slot.Slot, 3 + std::max<int64_t>(units, 0) * slot.Unit);
    }
    CopySlotBytes(memory + slot.ToOffset, bytes, size_t(count));
  }
  if (FRowCopy.RowIDOffset >= 0) {
    uint8_t id[5];
    IntegerSlotBytes(RowID, id);
    std::memcpy(memory + FRowCopy.RowIDOffset, id, 5);
  } else {
    FResultRowValues->Items(0)->SetAsInteger(RowID);
  }
  return true;
}

TZQBValue* TZQBQueryManager::CopiedSourceValue(const TZQBExprToken* Expr) const {
  if (!FRowCopy.LastCopied || Expr == nullptr) return nullptr;
  for (const TRowCopySlot& slot : FRowCopy.Slots)
    if (slot.Expr == Expr) return slot.From;
  return nullptr;
}

int64_t TZQBQueryManager::CopiedIntegerSlot(const TZQBExprToken* Expr) const {
  if (!FRowCopy.Usable || Expr == nullptr) return -1;
  for (const TRowCopySlot& slot : FRowCopy.Slots) {
    if (slot.Expr != Expr) continue;
    TZQBRowColumn* column = slot.To->Column();
    if (column == nullptr || column->DataType() != ZQB_DT_INTEGER || column->Computed() ||
        column->Generated() || column->GetRowsetSize() != 5 || slot.Slot != 5 || slot.Unit != 0 ||
        slot.ToOffset < 0 || slot.ToOffset + 5 > FBoundResultSize)
      return -1;
    return slot.ToOffset;
  }
  return -1;
}

void TZQBQueryManager::FinishRowCopies(int32_t LastRowID) {
  if (!FRowCopy.LastCopied) return;
  FRowCopy.LastCopied = false;
  // The flags FillResultRow leaves, then the row ID's.
  FResultRowValues->Reset();
  for (const TRowCopySlot& slot : FRowCopy.Slots) slot.To->SetModified(true);
  FResultRowValues->Items(0)->SetAsInteger(LastRowID);
}

void TZQBQueryManager::FillGroupColumns() {
  TZQBExprToken* group = ArgumentOrNil(FTokens, ZQBQueryGroupByArg);
  for (int32_t g = 0; g < ListCount(group); ++g) {
    TZQBExprToken* reference = ArgumentOrNil(group->Argument(g), 0);
    TZQBExprToken* column = reference != nullptr ? reference->SourceToken : nullptr;
    TZQBExprToken* expr = ArgumentOrNil(column, 0);
    if (expr == nullptr) continue;
    const int32_t item = column->Position + 1;
    if (item < 1 || item >= FResultRowValues->Count()) continue;
    FEvaluator->Evaluate(expr);
    if (expr->Value != nullptr) FResultRowValues->Items(item)->Assign(expr->Value.get());
  }
}

void TZQBQueryManager::AccumulateResultColumns(bool EmptyInput) {
  TZQBExprToken* list = SelectList(*this);
  for (int32_t i = 0; i < ListCount(list); ++i) {
    TZQBExprToken* expr = SelectExpr(*this, i);
    if (expr == nullptr || i + 1 >= FResultRowValues->Count()) continue;
    if (size_t(i) >= FAccumulateExprs.size()) {
      FAccumulateExprs.resize(size_t(i) + 1, nullptr);
      FAccumulateRefers.resize(size_t(i) + 1, false);
    }
    if (FAccumulateExprs[size_t(i)] != expr) {
      FAccumulateExprs[size_t(i)] = expr;
      FAccumulateRefers[size_t(i)] = expr->ContainsSelectColumnRef();
    }
    if (FAccumulateRefers[size_t(i)]) continue;
    if (EmptyInput && expr->ContainsColumnRef()) continue;
    // An aggregate over no rows has no value (COUNT's 0 is set by the
    // caller), whatever its argument: MAX(22) over no rows is NULL.
    if (EmptyInput && expr->TokenType == ttFUNCREF && expr->ContainsAggregate()) continue;
    FEvaluator->Evaluate(expr);
    TZQBValue* item = FResultRowValues->Items(i + 1);
    TZQBValue* value = expr->Value.get();
    if (value == nullptr || value == item || EffectiveValue(value) == item) continue;
    item->Assign(value);
  }
}

void TZQBQueryManager::ComputeSelectColumnRefs() {
  TZQBExprToken* list = SelectList(*this);
  for (int32_t i = ListCount(list) - 1; i >= 0; --i) {
    TZQBExprToken* expr = SelectExpr(*this, i);
    if (expr == nullptr || !expr->ContainsSelectColumnRef() || i + 1 >= FResultRowValues->Count())
      continue;
    FEvaluator->Evaluate(expr);
    TZQBValue* item = FResultRowValues->Items(i + 1);
    TZQBValue* value = expr->Value.get();
    if (value == nullptr || value == item || EffectiveValue(value) == item) continue;
    item->Assign(value);
  }
}

void TZQBQueryManager::FinishResultRows() {
  TZQBVirtualTableManager* manager = FResultTableManager;
  TZQBTableManager* table = AsTableManager(manager);

  bool refers = false;
  TZQBExprToken* list = SelectList(*this);
  for (int32_t i = 0; i < ListCount(list) && !refers; ++i) {
    TZQBExprToken* expr = SelectExpr(*this, i);
    refers = expr != nullptr && expr->ContainsSelectColumnRef();
  }
  if (refers) {
    // The rows in the result's order first: updating them moves keys of the
    // index being walked.
    std::vector<int32_t> numbers;
    numbers.reserve(size_t(std::max(0, manager->RowCount())));
    const int32_t limit = manager->PhysicalRowCount();
    for (bool more = table->ReadFirstIndexRow(FResultCompareRow.get(), FResultIndex);
         more && int32_t(numbers.size()) < limit;
         more = table->ReadNextIndexRow(FResultCompareRow.get(), FResultIndex))
      numbers.push_back(FResultCompareRow->Number());
    for (int32_t number : numbers) {
      TZQBRowsetRow* stored = manager->GetRow(number, 1);
      FResultRow->Assign(stored);
      manager->PutRow(stored);
      FResultRow->SetNumber(number);
      FResultRowValues->SetRow(FResultRow.get());
      if (FResultRow->Status() == kRowStatusDeleted) continue;
      ComputeSelectColumnRefs();
      int32_t counter = FResultRow->UpdateCounter();
      manager->UpdateTableRow(FResultRowValues.get(), number, FResultRow->Version(), counter);
    }
  }

  TZQBExprToken* having = ArgumentOrNil(FTokens, ZQBQueryHavingArg);
  if (having != nullptr) {
    const int32_t count = manager->PhysicalRowCount();
    for (int32_t number = 1; number <= count; ++number) {
      TZQBRowsetRow* stored = manager->GetRow(number, 1);
      FResultRow->Assign(stored);
      manager->PutRow(stored);
      FResultRow->SetNumber(number);
      FResultRowValues->SetRow(FResultRow.get());
      if (FResultRow->Status() == kRowStatusDeleted) continue;
      FEvaluator->Evaluate(having);
      if (IsTrue(having)) continue;
      int32_t counter = FResultRow->UpdateCounter();
      manager->DeleteTableRow(FResultRowValues.get(), number, FResultRow->Version(), counter);
    }
  }
}

bool TZQBQueryManager::IsNewResultRow(bool LoadRow) {
  TZQBTableManager* table = AsTableManager(FResultTableManager);
  const int32_t columns = ListCount(SelectList(*this));
  if (columns <= ZQBMaxDistinctColumns) {
    const bool found =
        table->SearchIndexRow(FResultRow.get(), FResultRowValues.get(), FResultIndex, LoadRow);
    if (found && LoadRow) FResultRowValues->SetRow(FResultRow.get());
    return !found;
  }
  // The key covers the first 128 columns: the rows with an equal key are
  // compared in all their values.
  if (!table->SearchIndexRow(FResultCompareRow.get(), FResultRowValues.get(), FResultIndex, true))
    return true;
  const int32_t limit = FResultTableManager->PhysicalRowCount();
  for (int32_t step = 0; step < limit; ++step) {
    FResultCompareRowValues->SetRow(FResultCompareRow.get());
    if (!SameCopiedValues(FResultCompareRowValues.get(), FResultRowValues.get(), true)) break;
    if (SameCopiedValues(FResultCompareRowValues.get(), FResultRowValues.get(), false)) {
      if (LoadRow) {
        FResultRow->Assign(FResultCompareRow.get());
        FResultRowValues->SetRow(FResultRow.get());
      }
      return false;
    }
    if (!table->ReadNextIndexRow(FResultCompareRow.get(), FResultIndex)) break;
  }
  return true;
}

void TZQBQueryManager::CopyResultRowValues(TZQBRowValues* Values, bool KeyOnly) {
  FResultRow->SetNumber(0);
  FResultRow->Initialize();
  FResultRowValues->SetRow(FResultRow.get());
  FResultRowValues->Clear();
  int32_t count = std::min(FResultRowValues->Count(), Values->Count());
  if (KeyOnly) count = std::min(count, kMaxKeyItems);
  for (int32_t i = 0; i < count; ++i) {
    if (FResultRowValues->RowValue(i)->Column()->Hidden() || Values->RowValue(i)->Column()->Hidden())
      continue;
    FResultRowValues->Items(i)->Assign(Values->Items(i));
  }
}

// ---- Set operations --------------------------------------------------------------------------

namespace {

// Rows 1 .. physical row count of Manager, deleted rows skipped; Visit gets
// each row read into Work.
template <typename TVisit>
void ForEachStoredRow(TZQBVirtualTableManager* Manager, TWorkRow& Work, TVisit Visit) {
  const int32_t count = Manager->PhysicalRowCount();
  for (int32_t number = 1; number <= count; ++number)
    if (Work.Read(number)) Visit(number);
}

}  // namespace

void TZQBQueryManager::RemoveDuplicateResultRows() {
  TZQBVirtualTableManager* manager = FResultTableManager;
  if (manager == nullptr) return;
  UseDistinctIndex();
  CreateResultKey();
  try {
    TWorkRow work(manager);
    ForEachStoredRow(manager, work, [&](int32_t number) {
      CopyResultRowValues(work.Values(), true);
      // The search finds the first of the equal rows in index order, which
      // is not the order of their numbers (a deleted row's number goes to a
      // later row): a row that finds another one goes, the one that finds
      // itself stays, and stays the first of its equal rows while the later
      // ones go.
      if (IsNewResultRow(true) || FResultRow->Number() == number) return;
      int32_t counter = work.Row()->UpdateCounter();
      manager->DeleteTableRow(work.Values(), number, work.Row()->Version(), counter);
    });
  } catch (...) {
    FreeResultKey();
    throw;
  }
  FreeResultKey();
  UseOrderByIndex();
}

void TZQBQueryManager::MergeResult(TZQBTokenOperator SetOperator, TZQBQueryManager* InputManager) {
  TZQBVirtualTableManager* manager = FResultTableManager;
  TZQBTableManager* table = AsTableManager(manager);
  TZQBVirtualTableManager* input = InputManager->ResultTableManager();
  if (input == nullptr) return;

  switch (SetOperator) {
    case toUNION: {
      UseDistinctIndex();
      CreateResultKey();
      TWorkRow work(input);
      ForEachStoredRow(input, work, [&](int32_t) {
        CopyResultRowValues(work.Values(), false);
        if (IsNewResultRow(false)) InsertResultRow(table, FResultRowValues.get());
      });
      FreeResultKey();
      UseOrderByIndex();
      break;
    }
    case toUNIONALL: {
      TWorkRow work(input);
      ForEachStoredRow(input, work, [&](int32_t) {
        CopyResultRowValues(work.Values(), false);
        InsertResultRow(table, FResultRowValues.get());
      });
      UseOrderByIndex();
      break;
    }
    case toINTERSECT:
    case toINTERSECTALL: {
      // Each input row keeps at most one equal row of this result: with ALL
      // the input rows already matched are not matched again.
      const bool all = SetOperator == toINTERSECTALL;
      TZQBTableManager* inputTable = AsTableManager(input);
      InputManager->CreateResultRows();
      InputManager->UseDistinctIndex();
      InputManager->CreateResultKey();
      try {
        std::unordered_set<int32_t> matched;
        TWorkRow work(manager);
        ForEachStoredRow(manager, work, [&](int32_t number) {
          InputManager->CopyResultRowValues(work.Values(), true);
          bool keep = !InputManager->IsNewResultRow(true);
          if (keep && all) {
            keep = false;
            const int32_t limit = input->PhysicalRowCount();
            for (int32_t step = 0; step < limit; ++step) {
              TZQBRowsetRow* row = InputManager->FResultRow.get();
              if (!SameCopiedValues(InputManager->FResultRowValues.get(), work.Values(), true))
                break;
              if (matched.insert(row->Number()).second) {
                keep = true;
                break;
              }
              if (!inputTable->ReadNextIndexRow(row, InputManager->FResultIndex)) break;
              InputManager->FResultRowValues->SetRow(row);
            }
          }
          if (!keep) {
            int32_t counter = work.Row()->UpdateCounter();
            manager->DeleteTableRow(work.Values(), number, work.Row()->Version(), counter);
          }
        });
      } catch (...) {
        InputManager->FreeResultKey();
        InputManager->FreeResultRows();
        throw;
      }
      InputManager->FreeResultKey();
      InputManager->FreeResultRows();
      break;
    }
    case toEXCEPT:
    case toEXCEPTALL: {
      UseDistinctIndex();
      CreateResultKey();
      TWorkRow work(input);
      ForEachStoredRow(input, work, [&](int32_t) {
        CopyResultRowValues(work.Values(), true);
        if (IsNewResultRow(true)) return;
        int32_t counter = FResultRow->UpdateCounter();
        manager->DeleteTableRow(FResultRowValues.get(), FResultRow->Number(), FResultRow->Version(),
                                counter);
      });
      FreeResultKey();
      UseOrderByIndex();
      break;
    }
    default:
      break;
  }
}
