// Views and sub-query values (zqbquerymgr.h, section "Views and sub-query
// values"): the query manager of a view or derived table, the value of the
// next query of a set operation, the value of a sub-query inside an
// expression, and the query manager's own sub-query walks.
#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "engine/catalog/zqbcatalogviews.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/foundation/zqberror.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/execution/zqbquerymgr.h"
#include "engine/local/tables/zqbviewmgr.h"
#include "engine/sql/zqbtoken.h"

namespace {

TZQBExprToken* Arg(const TZQBExprToken* Token, int32_t Index) {
  return Token != nullptr && Index < Token->NumArguments() ? Token->Argument(Index) : nullptr;
}

// The query continues a set operation (it has a set operator).
bool IsNextQuery(const TZQBExprToken* Query) {
  const TZQBExprToken* op = Arg(Query, ZQBQuerySetOperatorArg);
  return op != nullptr && op->TokenOperator != toNONE;
}

// The query of a derived table: its rows come through the temporary view
// of the FROM item, whose manager runs it.
bool IsDerivedTableQuery(const TZQBExprToken* Query) {
  const TZQBExprToken* upper = Query->UpperToken;
  return upper != nullptr && upper->TokenType == ttTABLEREF;
}

std::unique_ptr<TZQBValue> CreateQueryValue(TZQBLocalExprEvaluator* Evaluator,
                                            int32_t CharacterSetToUse, TZQBExprToken* Token) {
  if (IsDerivedTableQuery(Token)) return nullptr;
  if (IsNextQuery(Token))
    return std::make_unique<TZQBQueryManagerValue>(Evaluator, CharacterSetToUse, Token);
  if (!ZQBIsSubQuery(Token)) return nullptr;
  return std::make_unique<TZQBQueryValue>(Evaluator, CharacterSetToUse, Token);
}

const bool GQueryValuesRegistered = [] {
  ZQBSetTokenValueFactory(ttQUERY, &CreateQueryValue);
  return true;
}();

// The query values directly below Token (not inside them), with the queries
// of derived tables and the next query of a set operation left out: each of
// those has a manager of its own that looks after its sub-queries.
template <typename TAction>
void ForEachSubQuery(TZQBExprToken* Token, bool Top, TAction Action) {
  if (Token == nullptr) return;
  if (!Top && Token->TokenType == ttQUERY) {
    if (!IsDerivedTableQuery(Token) && !IsNextQuery(Token)) Action(Token);
    return;
  }
  ForEachSubQuery(Token->LeftToken(), false, Action);
  ForEachSubQuery(Token->RightToken(), false, Action);
  for (int32_t i = 0; i < Token->NumArguments(); ++i)
    ForEachSubQuery(Token->Argument(i), false, Action);
}

}  // namespace

void ZQBRegisterQueryValues() {
  (void)GQueryValuesRegistered;
  ZQBSetTokenValueFactory(ttQUERY, &CreateQueryValue);
}

// ---- The query manager's sub-queries and next query --------------------------------------

void TZQBQueryManager::PrepareSubQueries(TZQBExprToken* Token) {
  FTreeWithoutSubQueries = Token;
  ForEachSubQuery(Token, true, [this](TZQBExprToken* Query) {
    FTreeWithoutSubQueries = nullptr;
    FEvaluator->CreateTokenValue(Query);
    if (auto* value = dynamic_cast<TZQBQueryManagerValue*>(Query->Value.get())) value->Prepare();
  });
}

void TZQBQueryManager::InitializeSubQueries(TZQBExprToken* Token) {
  if (Token != nullptr && Token == FTreeWithoutSubQueries) return;
  ForEachSubQuery(Token, true, [](TZQBExprToken* Query) {
    if (auto* value = dynamic_cast<TZQBQueryManagerValue*>(Query->Value.get())) value->Initialize();
  });
}

void TZQBQueryManager::ResetSubQueries(TZQBExprToken* Token) {
  ForEachSubQuery(Token, true, [](TZQBExprToken* Query) {
    if (auto* value = dynamic_cast<TZQBQueryManagerValue*>(Query->Value.get())) value->Reset();
  });
  if (TZQBExprToken* next = Arg(Token, ZQBQueryNextQueryArg))
    if (auto* value = dynamic_cast<TZQBQueryManagerValue*>(next->Value.get())) value->Reset();
}

TZQBQueryManager* TZQBQueryManager::NextQueryManager() {
  TZQBExprToken* next = Arg(FTokens, ZQBQueryNextQueryArg);
  if (next == nullptr) return nullptr;
  FEvaluator->CreateTokenValue(next);
  auto* value = dynamic_cast<TZQBQueryManagerValue*>(next->Value.get());
  if (value == nullptr) return nullptr;
  if (!value->Prepared()) {
    value->Prepare();
    // The tables the next query reads are this query's sources too: a change
    // of any of them rebuilds the merged result.
    TZQBQueryManager* manager = value->QueryManager();
    for (int32_t i = 0; i < manager->NumReferencedTableManagers(); ++i)
      AddReferencedTableManager(this, manager, manager->ReferencedTableManager(i));
  }
  return value->QueryManager();
}

bool TZQBQueryManager::ExecuteNextQuery(TZQBQueryManager* InputManager) {
  if (InputManager == nullptr) return true;
  TZQBExprToken* next = Arg(FTokens, ZQBQueryNextQueryArg);
  auto* value = next != nullptr ? dynamic_cast<TZQBQueryManagerValue*>(next->Value.get()) : nullptr;
  if (value != nullptr && value->QueryManager() == InputManager) return value->Execute();
  std::unique_ptr<TZQBCursor> cursor;
  bool foundChanges = false;
  return InputManager->Execute(false, std::u16string(), false, false, cursor, foundChanges, false);
}

// ---- View query manager ---------------------------------------------------------------------

namespace {

TZQBLocalExprEvaluator* ViewEvaluator(TZQBViewManager* View) {
  return dynamic_cast<TZQBLocalExprEvaluator*>(&View->Evaluator());
}

TZQBExprToken* ViewTokens(TZQBViewManager* View) {
  TZQBView* view = View->View();
  return view != nullptr && view->Definition() != nullptr ? view->Definition()->Tokens() : nullptr;
}

}  // namespace

// The view's query runs in the view's database, whatever database the
// statement that opened it addresses: this manager's context and the view
// manager's own (which the view manager installs around the query's
// preparation and runs) are bound to it.
TZQBLocalViewQueryManager::TZQBLocalViewQueryManager(TZQBViewManager* OwnerViewManager)
    : TZQBQueryManager(ViewEvaluator(OwnerViewManager), ViewTokens(OwnerViewManager)),
      FViewManager(OwnerViewManager) {
  auto* database = dynamic_cast<TZQBLocalDatabaseManager*>(OwnerViewManager->DatabaseManager());
  if (database == nullptr) return;
  FContext->SetDatabaseManager(database);
  if (OwnerViewManager->Context().DatabaseManager() == nullptr)
    OwnerViewManager->Context().SetDatabaseManager(database);
}

void TZQBLocalViewQueryManager::Prepare() {
  // A view that was uninitialised let go of its tree; the definition still
  // holds it while the view is open.
  if (FTokens == nullptr) FTokens = ViewTokens(FViewManager);
  TZQBQueryManager::Prepare();
}

void TZQBLocalViewQueryManager::CloseResultTableManager() {
  if (FResultTableManager != nullptr) FResultTableManager->Close(false, true, true);
}

void TZQBLocalViewQueryManager::PushFilterLayer(TZQBCursor& Cursor) {
  if (auto* local = dynamic_cast<TZQBLocalCursor*>(&Cursor)) local->AddFilterLayer();
}

void TZQBLocalViewQueryManager::CreateResultTableIndexes(TZQBBaseTable* ResultTable) {
  if (TZQBView* view = FViewManager->View()) view->CreateResultTableIndexes(ResultTable);
}

std::unique_ptr<TZQBCursor> TZQBLocalViewQueryManager::CreateResultCursor(
    const std::u16string& CursorName, bool ReadOnly, bool Indexed) {
  if (FResultTableManager == nullptr) return nullptr;
  if (FLiveResult) {
    std::unique_ptr<TZQBCursor> cursor =
        TZQBQueryManager::CreateResultCursor(CursorName, ReadOnly, Indexed);
    if (auto* local = dynamic_cast<TZQBLocalCursor*>(cursor.get())) {
      try {
        local->AddViewManager(FViewManager);
      } catch (...) {
        cursor.reset();
        throw;
      }
    }
    return cursor;
  }
  // The cursor reads the result through the view manager, which holds the
  // use of it: the use the execution took for a cursor goes back.
  TZQBView* view = FViewManager->View();
  std::unique_ptr<TZQBCursor> cursor =
      ZQBCreateLocalCursor(FViewManager, view != nullptr ? view->Name() : CursorName, true, false,
                           Indexed || FRangedResult ? FResultIndex : -1);
  try {
    if (auto* local = dynamic_cast<TZQBLocalCursor*>(cursor.get())) local->SetQueryManager(this);
    FResultTableManager->Close(false, true, true);
  } catch (...) {
    cursor.reset();
    throw;
  }
  return cursor;
}

// ---- Query manager value (the next query of a set operation) -----------------------------

TZQBQueryManagerValue::TZQBQueryManagerValue(TZQBLocalExprEvaluator* EvaluatorToUse,
                                             int32_t CharacterSetToUse, TZQBExprToken* TokensToUse)
    : TZQBReferenceValue(CharacterSetToUse), FEvaluator(EvaluatorToUse), FTokens(TokensToUse) {
  SetDataType(TokensToUse->DataType());
  SetSubType(TokensToUse->SubType());
  SetScale(TokensToUse->Scale());
  SetCollation(TokensToUse->Collation);
  FQueryManager = std::make_unique<TZQBQueryManager>(EvaluatorToUse, TokensToUse);
  FQueryManager->SetWantLiveResult(true);
}

// The value goes with its token (the tree is reset or freed): a manager that
// was not reset before forgets the tree without touching it.
TZQBQueryManagerValue::~TZQBQueryManagerValue() {
  if (FQueryManager != nullptr) FQueryManager->ReleaseTokens();
}

TZQBValue* TZQBQueryManagerValue::GetReferencedValue() { return nullptr; }

void TZQBQueryManagerValue::Initialize() { FQueryManager->SetExecutionCount(0); }

void TZQBQueryManagerValue::Reset() { FQueryManager->ResetExecution(); }

void TZQBQueryManagerValue::Prepare() {
  if (FPrepared && FQueryManager->Tokens() != nullptr) return;
  if (FPrepared) {
    // A manager that was reset is spent: a new one runs the query.
    DropResult();
    FQueryManager = std::make_unique<TZQBQueryManager>(FEvaluator, FTokens);
    FQueryManager->SetWantLiveResult(true);
  }
  FQueryManager->Prepare();
  FPrepared = true;
}

void TZQBQueryManagerValue::DropResult() {}

bool TZQBQueryManagerValue::Execute() {
  Prepare();
  std::unique_ptr<TZQBCursor> cursor;
  bool foundChanges = false;
  return FQueryManager->Execute(false, std::u16string(), false, false, cursor, foundChanges, false);
}

// ---- Query value (a sub-query inside an expression) --------------------------------------

namespace {

// A value typed like Model, holding what Model holds.
std::unique_ptr<TZQBContainedValue> CopyValue(TZQBValue* Model, int32_t CharacterSetToUse) {
  auto copy = std::make_unique<TZQBContainedValue>(CharacterSetToUse);
  ZQBCopyValueInto(*copy, Model);
  return copy;
}

// The rows of a sub-query taken when its statement let go of it, for a
// cursor that outlives the statement: the scalar value (the first column of
// the first row, NULL without a row), IN (a row holding the values, compared
// as the result cursor's Locate compares them) and EXISTS answer from them.
// A sub-query whose rows could not be read raises that failure at each use.
class TZQBSubQueryRowsValue final : public TZQBReferenceValue, public TZQBSubQueryValue {
 public:
  TZQBSubQueryRowsValue(int32_t CharacterSetToUse, const TZQBExprToken* Query)
      : TZQBReferenceValue(CharacterSetToUse) {
    SetDataType(Query->DataType());
    SetSubType(Query->SubType());
    SetScale(Query->Scale());
    SetCollation(Query->Collation);
    FNullValue = std::make_unique<TZQBContainedValue>(CharacterSetToUse);
    FNullValue->SetDataType(Query->DataType());
    FNullValue->SetSubType(Query->SubType());
    FNullValue->SetScale(Query->Scale());
    FNullValue->SetCollation(Query->Collation);
    FNullValue->SetNull(true);
  }

  // Every row of Cursor that is there, its visible columns in order.
  void TakeRows(TZQBCursor& Cursor) {
    TZQBCursorColumns* visible = Cursor.CursorColumns();
    const int32_t count = visible != nullptr ? visible->Count() : 0;
    std::vector<int32_t> positions;
    for (int32_t i = 0; i < count; ++i) {
      TZQBColumn* source = visible->GetCursorColumn(i)->SourceColumn();
      if (source == nullptr) break;
      positions.push_back(source->Position());
    }
    std::unique_ptr<TZQBCursorRow> row(Cursor.CreateRow(true));
    if (Cursor.GetRowCount() == 0) return;
    for (Cursor.First(); !Cursor.IsEOF(); Cursor.Next()) {
      Cursor.GetCurrentRow(row.get(), false);
      if (row->Status() != 0) continue;
      TRow values;
      for (int32_t position : positions)
        values.push_back(CopyValue(row->Values()->Items(position), CharacterSet()));
      if (FProbes.empty())
        for (const auto& value : values) FProbes.push_back(CopyValue(value.get(), CharacterSet()));
      FRows.push_back(std::move(values));
    }
  }
  void SetFailure(std::exception_ptr Failure) {
    FRows.clear();
    FSorted.clear();
    FSortedValid = false;
    FFailure = std::move(Failure);
  }

  TZQBValue* GetReferencedValue() override {
    if (FRows.empty() || FRows.front().empty()) {
      FNullValue->SetNull(true);
      return FNullValue.get();
    }
    return FRows.front().front().get();
  }
  bool ExecuteQuery() override {
    if (FFailure) std::rethrow_exception(FFailure);
    return true;
  }
  bool LocateValues(const std::vector<TZQBValue*>& Values, int32_t PartialLength,
                    bool CaseInsensitive) override {
    const size_t count = FProbes.size();
    if (count == 0 || Values.empty()) return false;
    for (size_t i = 0; i < count; ++i) {
      TZQBValue* value = i < Values.size() ? Values[i] : nullptr;
      // NULL equals nothing.
      if (value == nullptr || value->AnyNull()) return false;
      FProbes[i]->Assign(value);
    }
    SortRows(CaseInsensitive);
    // The rows without NULLs in key order: those that equal the probes
    // (the last column to PartialLength) are next to each other.
    size_t low = 0;
    size_t high = FSorted.size();
    while (low < high) {
      const size_t middle = low + (high - low) / 2;
      const int32_t c = CompareToProbes(*FSorted[middle], PartialLength, CaseInsensitive);
      if (c == 0) return true;
      if (c < 0)
        low = middle + 1;
      else
        high = middle;
    }
    return false;
  }
  bool HasRows() override { return !FRows.empty(); }

 private:
  using TRow = std::vector<std::unique_ptr<TZQBContainedValue>>;

  static int32_t CompareColumn(TZQBValue* Stored, TZQBValue* Other, bool Last,
                               int32_t PartialLength, bool CaseInsensitive) {
    return Stored->Compare(Other, Last ? PartialLength : 0, CaseInsensitive, Stored->Collation());
  }
  int32_t CompareToProbes(const TRow& Row, int32_t PartialLength, bool CaseInsensitive) {
    const size_t count = FProbes.size();
    for (size_t i = 0; i < count; ++i)
      if (const int32_t c = CompareColumn(Row[i].get(), FProbes[i].get(), i + 1 == count,
                                          PartialLength, CaseInsensitive);
          c != 0)
        return c;
    return 0;
  }
  // FSorted: the rows without a NULL column, in the order of their columns
  // (made once for each way of comparing case).
  void SortRows(bool CaseInsensitive) {
    if (FSortedValid && FSortedCaseInsensitive == CaseInsensitive) return;
    FSorted.clear();
    for (const TRow& row : FRows) {
      bool nulls = false;
      for (const auto& value : row) nulls = nulls || value->GetNull();
      if (!nulls) FSorted.push_back(&row);
    }
    std::stable_sort(FSorted.begin(), FSorted.end(), [&](const TRow* A, const TRow* B) {
      for (size_t i = 0; i < A->size(); ++i)
        if (const int32_t c =
                CompareColumn((*A)[i].get(), (*B)[i].get(), false, 0, CaseInsensitive);
            c != 0)
          return c < 0;
      return false;
    });
    FSortedValid = true;
    FSortedCaseInsensitive = CaseInsensitive;
  }

  std::vector<TRow> FRows;
  std::vector<const TRow*> FSorted;
  bool FSortedValid = false;
  bool FSortedCaseInsensitive = false;
  // One value a column, typed like it: what IN searches is converted to the
  // column's type first, as the result cursor's search values are.
  std::vector<std::unique_ptr<TZQBContainedValue>> FProbes;
  std::unique_ptr<TZQBContainedValue> FNullValue;
  std::exception_ptr FFailure;
};

}  // namespace

std::unique_ptr<TZQBValue> ZQBCopySubQueryResult(TZQBLocalExprEvaluator& Evaluator,
                                                 TZQBExprToken* Query) {
  auto rows = std::make_unique<TZQBSubQueryRowsValue>(Evaluator.CharacterSet(), Query);
  try {
    if (Query->Value == nullptr) Evaluator.CreateTokenValue(Query);
    auto* value = dynamic_cast<TZQBQueryValue*>(Query->Value.get());
    if (value == nullptr || !ZQBIsSubQuery(Query) || Query->TokenOperator == toCORRELATED)
      throw EZQBPlainException(u"Invalid expression token");
    // Runs only when it has not run for this execution yet.
    value->ExecuteQuery();
    if (value->ResultCursor() != nullptr) rows->TakeRows(*value->ResultCursor());
  } catch (...) {
    rows->SetFailure(std::current_exception());
  }
  return rows;
}

TZQBLocalCursor::TZQBQueryResultCopier ZQBSubQueryResultCopier(TZQBLocalExprEvaluator& Evaluator) {
  return [&Evaluator](TZQBExprToken* Query) { return ZQBCopySubQueryResult(Evaluator, Query); };
}

TZQBQueryValue::TZQBQueryValue(TZQBLocalExprEvaluator* EvaluatorToUse, int32_t CharacterSetToUse,
                               TZQBExprToken* TokensToUse)
    : TZQBQueryManagerValue(EvaluatorToUse, CharacterSetToUse, TokensToUse) {
  FNullValue = std::make_unique<TZQBContainedValue>(CharacterSetToUse);
  FNullValue->SetDataType(TokensToUse->DataType());
  FNullValue->SetSubType(TokensToUse->SubType());
  FNullValue->SetScale(TokensToUse->Scale());
  FNullValue->SetCollation(TokensToUse->Collation);
  FNullValue->SetNull(true);
}

TZQBQueryValue::~TZQBQueryValue() { DropResult(); }

TZQBValue* TZQBQueryValue::GetReferencedValue() {
  if (!FHasCurrentRow || FResultCursor == nullptr || FResultCursorRow == nullptr) {
    FNullValue->SetNull(true);
    return FNullValue.get();
  }
  TZQBCursorColumns* columns = FResultCursor->CursorColumns();
  TZQBColumn* source =
      columns != nullptr && columns->Count() > 0 ? columns->GetCursorColumn(0)->SourceColumn()
                                                 : nullptr;
  if (source == nullptr) {
    FNullValue->SetNull(true);
    return FNullValue.get();
  }
  return FResultCursorRow->Values()->Items(source->Position());
}

void TZQBQueryValue::ReadResultRow() {
  FHasCurrentRow = false;
  if (FResultCursor == nullptr || FResultCursorRow == nullptr) return;
  if (FResultCursor->GetRowCount() == 0) return;
  // A row deleted since the cursor was positioned is passed over.
  for (; !FResultCursor->IsEOF(); FResultCursor->Next()) {
    FResultCursor->GetCurrentRow(FResultCursorRow.get(), false);
    if (FResultCursorRow->Status() == 0) {
      FHasCurrentRow = true;
      return;
    }
  }
}

void TZQBQueryValue::DropResult() {
  FSubQueryValues.reset();
  FSubQueryColumns.reset();
  FResultCursorRow.reset();
  FResultCursor.reset();
  FHasCurrentRow = false;
}

bool TZQBQueryValue::Execute() {
  Prepare();
  bool foundChanges = false;
  bool completed = false;
  FHasCurrentRow = false;
  try {
    if (FResultCursor == nullptr) {
      completed = FQueryManager->Execute(true, FTokens->Name, true, false, FResultCursor,
                                         foundChanges, false);
      if (FResultCursor != nullptr)
        FResultCursorRow.reset(FResultCursor->CreateRow(true));
    } else {
      completed = FQueryManager->Execute(false, std::u16string(), true, false, FResultCursor,
                                         foundChanges, false);
    }
    ReadResultRow();
  } catch (...) {
    // A failed run leaves no cursor (the manager frees it): nothing made
    // over it is kept, and the next run starts with a new cursor.
    DropResult();
    throw;
  }
  return completed;
}

void TZQBQueryValue::CreateSubQueryColumns() {
  if (FSubQueryColumns != nullptr || FResultCursor == nullptr) return;
  auto columns = std::make_unique<TZQBMappedCursorColumns>(FResultCursor.get());
  TZQBCursorColumns* visible = FResultCursor->CursorColumns();
  for (int32_t i = 0; visible != nullptr && i < visible->Count(); ++i)
    columns->Add(visible->GetCursorColumn(i));
  FSubQueryValues =
      std::make_unique<TZQBContainedCursorColumnValues>(FResultCursor->CharacterSet(), columns.get());
  FSubQueryColumns = std::move(columns);
}

bool TZQBQueryValue::ExecuteQuery() {
  // An uncorrelated query keeps its result until its count goes back to 0.
  if (FResultCursor != nullptr && FTokens->TokenOperator != toCORRELATED &&
      FQueryManager->Tokens() != nullptr && FQueryManager->ExecutionCount() > 0)
    return true;
  return Execute();
}

bool TZQBQueryValue::LocateValues(const std::vector<TZQBValue*>& Values, int32_t PartialLength,
                                  bool CaseInsensitive) {
  if (FResultCursor == nullptr || Values.empty()) return false;
  CreateSubQueryColumns();
  const int32_t count = FSubQueryValues->Count();
  if (count == 0) return false;
  for (int32_t i = 0; i < count; ++i) {
    TZQBValue* value = size_t(i) < Values.size() ? Values[size_t(i)] : nullptr;
    // NULL equals nothing.
    if (value == nullptr || value->AnyNull()) return false;
    FSubQueryValues->Items(i)->Assign(value);
  }
  if (FResultCursor->GetRowCount() == 0) return false;
  return FResultCursor->Locate(FSubQueryColumns.get(), FSubQueryValues.get(), PartialLength,
                               CaseInsensitive);
}

bool TZQBQueryValue::HasRows() {
  return FResultCursor != nullptr && FResultCursor->GetRowCount() > 0;
}
