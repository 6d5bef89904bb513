// Definition statements of the session's evaluator for the schema objects
// other than tables: indexes, text indexes, views, triggers, functions and
// procedures (CREATE, ALTER, DROP, RENAME), through the context's current
// database manager; and the registry through which a layer above the
// evaluator (the session library, for the configuration objects) hands
// handlers to the DDL tables of every evaluator made afterwards.
//
// Every create or alter runs in RunDDLBracket (Begin, Apply, End; Cancel on
// failure; the engine error logged with the function code and raised
// again). Where the database manager's End gives its bracket up itself when
// it fails, the End step takes the object out of the bracket's hands first,
// so that the cancel that follows finds nothing left to undo.
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogroutines.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcatalogtriggers.h"
#include "engine/catalog/zqbcatalogviews.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbtextfilters.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/values/zqbvalue.h"

namespace {

// Function codes of the handlers (text indexes log with the index codes).
constexpr int32_t kCreateIndexCode = 140;
constexpr int32_t kAlterIndexCode = 141;
constexpr int32_t kDropIndexCode = 142;
constexpr int32_t kRenameIndexCode = 143;
constexpr int32_t kCreateViewCode = 130;
constexpr int32_t kAlterViewCode = 131;
constexpr int32_t kDropViewCode = 132;
constexpr int32_t kRenameViewCode = 134;
constexpr int32_t kCreateTriggerCode = 150;
constexpr int32_t kAlterTriggerCode = 151;
constexpr int32_t kDropTriggerCode = 152;
constexpr int32_t kRenameTriggerCode = 154;
constexpr int32_t kCreateFunctionCode = 160;
constexpr int32_t kAlterFunctionCode = 161;
constexpr int32_t kDropFunctionCode = 162;
constexpr int32_t kRenameFunctionCode = 163;
constexpr int32_t kCreateProcedureCode = 170;
constexpr int32_t kAlterProcedureCode = 171;
constexpr int32_t kDropProcedureCode = 172;
constexpr int32_t kRenameProcedureCode = 173;

// DDL object kinds of this unit.
constexpr int32_t kFunctionKind = 3;
constexpr int32_t kIndexKind = 4;
constexpr int32_t kProcedureKind = 8;
constexpr int32_t kTextIndexKind = 12;
constexpr int32_t kTriggerKind = 13;
constexpr int32_t kViewKind = 15;

constexpr size_t kVerbCount = 8;

// The source text of a clause as written: the parser's literal runs up to
// the next token, so the blanks and line breaks before a following clause
// (DESCRIPTION ...) are not part of it.
std::u16string WrittenText(const std::u16string& Literal) {
  size_t end = Literal.size();
  while (end > 0 && (Literal[end - 1] == u' ' || Literal[end - 1] == u'\t' ||
                     Literal[end - 1] == u'\r' || Literal[end - 1] == u'\n'))
    --end;
  return Literal.substr(0, end);
}

// NO BACKUP FILES (argument 7 of index statements) keeps no backup copy.
bool BackupFile(const TZQBExprToken* Token) { return ZQBArg(Token, 7) == nullptr; }

// The handlers registered by other layers, by verb and kind (nil: none).
struct TRegistry {
  std::mutex Lock;
  std::array<TZQBDDLStatementsTable, kVerbCount> Tables{};
};

TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

// Whether Trigger is a member of Triggers (its list owns it then).
bool InList(TZQBTriggers* Triggers, const TZQBTrigger* Trigger) {
  for (int32_t i = 0; i < Triggers->Count(); ++i)
    if (Triggers->Object(i) == Trigger) return true;
  return false;
}

struct TIndexChange {
  TZQBVirtualTable* Table = nullptr;
  TZQBIndex* Existing = nullptr;
  TZQBIndex* New = nullptr;
};

struct TTriggerChange {
  TZQBBaseTable* Table = nullptr;
  TZQBTrigger* Trigger = nullptr;
};

}  // namespace

void ZQBRegisterDDLHandlers(const TZQBDDLHandlerRegistration* First, size_t Count) {
  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  for (size_t i = 0; i < Count; ++i) {
    const TZQBDDLHandlerRegistration& entry = First[i];
    const auto verb = static_cast<size_t>(entry.Verb);
    if (verb >= kVerbCount || entry.Kind < 1 || entry.Kind > ZQB_DDL_OBJECT_KINDS) continue;
    registry.Tables[verb][static_cast<size_t>(entry.Kind - 1)] = entry.Handler;
  }
}

// ---- Filling ----------------------------------------------------------------------------

void TZQBLocalExprEvaluator::FillObjectDDLHandlers() {
  using E = TZQBLocalExprEvaluator;
  auto set = [](TZQBDDLStatementsTable& Table, int32_t Kind, TZQBStatementEvaluator Handler) {
    Table[static_cast<size_t>(Kind - 1)] = Handler;
  };
  set(FCreateStatementsTable, kIndexKind, &E::CreateIndex);
  set(FAlterStatementsTable, kIndexKind, &E::AlterIndex);
  set(FDropStatementsTable, kIndexKind, &E::DropIndex);
  set(FRenameStatementsTable, kIndexKind, &E::RenameIndex);
  // Text indexes are dropped and renamed as indexes.
  set(FCreateStatementsTable, kTextIndexKind, &E::CreateTextIndex);
  set(FAlterStatementsTable, kTextIndexKind, &E::AlterTextIndex);
  set(FDropStatementsTable, kTextIndexKind, nullptr);
  set(FRenameStatementsTable, kTextIndexKind, nullptr);
  set(FCreateStatementsTable, kViewKind, &E::CreateView);
  set(FAlterStatementsTable, kViewKind, &E::AlterView);
  set(FDropStatementsTable, kViewKind, &E::DropView);
  set(FRenameStatementsTable, kViewKind, &E::RenameView);
  set(FCreateStatementsTable, kTriggerKind, &E::CreateTrigger);
  set(FAlterStatementsTable, kTriggerKind, &E::AlterTrigger);
  set(FDropStatementsTable, kTriggerKind, &E::DropTrigger);
  set(FRenameStatementsTable, kTriggerKind, &E::RenameTrigger);
  set(FCreateStatementsTable, kFunctionKind, &E::CreateFunction);
  set(FAlterStatementsTable, kFunctionKind, &E::AlterFunction);
  set(FDropStatementsTable, kFunctionKind, &E::DropFunction);
  set(FRenameStatementsTable, kFunctionKind, &E::RenameFunction);
  set(FCreateStatementsTable, kProcedureKind, &E::CreateProcedure);
  set(FAlterStatementsTable, kProcedureKind, &E::AlterProcedure);
  set(FDropStatementsTable, kProcedureKind, &E::DropProcedure);
  set(FRenameStatementsTable, kProcedureKind, &E::RenameProcedure);

  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  TZQBDDLStatementsTable* tables[kVerbCount] = {
      &FCreateStatementsTable, &FAlterStatementsTable,   &FDropStatementsTable,
      &FRenameStatementsTable, &FEnableStatementsTable,  &FDisableStatementsTable,
      &FResetStatementsTable,  &FSetStatementsTable};
  for (size_t verb = 0; verb < kVerbCount; ++verb)
    for (size_t kind = 0; kind < size_t(ZQB_DDL_OBJECT_KINDS); ++kind)
      if (TZQBStatementEvaluator handler = registry.Tables[verb][kind])
        (*tables[verb])[kind] = handler;
}

// ---- Clause values ----------------------------------------------------------------------

std::u16string TZQBLocalExprEvaluator::ClauseString(TZQBExprToken* Clause) {
  Evaluate(Clause);
  return Clause->Value->AsString();
}

int32_t TZQBLocalExprEvaluator::ClauseInteger(TZQBExprToken* Clause) {
  Evaluate(Clause);
  return Clause->Value->AsInteger();
}

bool TZQBLocalExprEvaluator::ClauseBoolean(TZQBExprToken* Clause) {
  Evaluate(Clause);
  return Clause->Value->AsBoolean();
}

int64_t TZQBLocalExprEvaluator::ClauseCurrency(TZQBExprToken* Clause) {
  Evaluate(Clause);
  return Clause->Value->AsCurrency();
}

int32_t TZQBLocalExprEvaluator::ClauseDate(TZQBExprToken* Clause) {
  Evaluate(Clause);
  return Clause->Value->AsDate();
}

int32_t TZQBLocalExprEvaluator::ClauseTime(TZQBExprToken* Clause) {
  Evaluate(Clause);
  return Clause->Value->AsTime();
}

// ---- Indexes and text indexes -------------------------------------------------------------

void TZQBLocalExprEvaluator::AddIndexColumn(TZQBVirtualTable* Table, TZQBIndex* Index,
                                            TZQBExprToken* ColumnToken) {
  TZQBIndexColumns* columns = Index->IndexColumns();
  std::unique_ptr<TZQBIndexColumn> column(
      static_cast<TZQBIndexColumn*>(columns->GetNewObject()));
  column->SetSourceColumn(Table->Columns()->FindColumn(ColumnToken->Name, true));
  if (TZQBExprToken* collate = ZQBArg(ColumnToken, 1))
    column->SetCollation(ApplyCollationClause(ZQBArg(collate, 0)));
  if (const TZQBExprToken* direction = ZQBArg(ColumnToken, 2))
    column->SetDescending(direction->TokenOperator == toDESC);
  columns->Add(column.get());
  static_cast<void>(column.release());
}

void TZQBLocalExprEvaluator::ApplyIndexDefinition(TZQBVirtualTable* Table, TZQBIndex* Index,
                                                  TZQBExprToken* Token) {
  Index->SetAlterState(TZQBAlterStates());
  Index->SetIndexType(ZQBIndexPlain);
  Index->IndexColumns()->Clear();
  if (const TZQBExprToken* list = ZQBArg(Token, 2))
    for (int32_t i = 0; i < list->NumArguments(); ++i)
      AddIndexColumn(Table, Index, list->Argument(i));
  if (TZQBExprToken* description = ZQBArg(Token, 3))
    Index->SetDescription(ClauseString(description));
}

void TZQBLocalExprEvaluator::ApplyTextIndexDefinition(TZQBVirtualTable* Table, TZQBIndex* Index,
                                                      TZQBExprToken* Token) {
  Index->SetIndexType(ZQBIndexText);
  if (TZQBExprToken* length = ZQBArg(Token, 4)) Index->SetTextWordLength(ClauseInteger(length));
  Index->IndexColumns()->Clear();
  if (TZQBExprToken* column = ZQBArg(ZQBArg(Token, 2), 0)) AddIndexColumn(Table, Index, column);
  if (TZQBExprToken* description = ZQBArg(Token, 3))
    Index->SetDescription(ClauseString(description));
  // Clauses not written keep what the index had.
  if (const TZQBExprToken* filterType = ZQBArg(Token, 5))
    Index->SetTextFilterTypeColumn(Table->Columns()->FindColumn(filterType->Name, true));
  if (const TZQBExprToken* generator = ZQBArg(Token, 6)) {
    TZQBConfigObject* found =
        DDLDatabaseManager()->SessionManager()->Config()->WordGenerators()->FindByName(
            generator->Name, true);
    Index->SetWordGeneratorID(found->ID());
    Index->SetWordGeneratorName(found->Name());
  }
}

TZQBExprToken* TZQBLocalExprEvaluator::CreateIndex(TZQBExprToken* Token) {
  TZQBLocalDatabaseManager* database = nullptr;
  RunDDLBracket(
      kCreateIndexCode,
      [&] {
        database = DDLDatabaseManager();
        TIndexChange change;
        change.New =
            database->BeginCreateIndex(ZQBArgName(Token, 1), change.Table, ZQBArgName(Token, 0));
        return change;
      },
      [&](TIndexChange& Change) { ApplyIndexDefinition(Change.Table, Change.New, Token); },
      [&](TIndexChange& Change) {
        // A failing EndCreateIndex cancels by itself.
        database->EndCreateIndex(Change.Table, std::exchange(Change.New, nullptr),
                                 BackupFile(Token));
      },
      [&](TIndexChange& Change) { database->CancelCreateIndex(Change.Table, Change.New); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::CreateTextIndex(TZQBExprToken* Token) {
  TZQBLocalDatabaseManager* database = nullptr;
  RunDDLBracket(
      kCreateIndexCode,
      [&] {
        database = DDLDatabaseManager();
        TIndexChange change;
        change.New =
            database->BeginCreateIndex(ZQBArgName(Token, 1), change.Table, ZQBArgName(Token, 0));
        return change;
      },
      [&](TIndexChange& Change) { ApplyTextIndexDefinition(Change.Table, Change.New, Token); },
      [&](TIndexChange& Change) {
        database->EndCreateIndex(Change.Table, std::exchange(Change.New, nullptr),
                                 BackupFile(Token));
      },
      [&](TIndexChange& Change) { database->CancelCreateIndex(Change.Table, Change.New); });
  return nullptr;
}

namespace {

// ALTER INDEX and ALTER TEXT INDEX: a new index assigned from the existing
// one takes the definition; its alter state tells EndAlterIndex whether the
// index file must be rebuilt.
template <typename TApply>
void AlterIndexBracket(TZQBLocalExprEvaluator& Evaluator, TZQBExprToken* Token, TApply&& Apply) {
  TZQBLocalDatabaseManager* database = nullptr;
  Evaluator.RunDDLBracket(
      kAlterIndexCode,
      [&] {
        database = Evaluator.DDLDatabaseManager();
        TIndexChange change;
        change.Existing =
            database->BeginAlterIndex(ZQBArgName(Token, 1), change.Table, ZQBArgName(Token, 0));
        return change;
      },
      [&](TIndexChange& Change) {
        Change.Existing->SetAlterState(TZQBAlterStates());
        Change.New = static_cast<TZQBIndex*>(Change.Table->Indexes()->GetNewObject());
        Change.New->Assign(Change.Existing, true);
        Apply(Change);
        Change.New->SetAlterState(Change.New->GetAlterState(Change.Existing));
      },
      [&](TIndexChange& Change) {
        // Merges New into Existing and clears it; a failure cancels by itself.
        database->EndAlterIndex(Change.Table, Change.Existing, Change.New, BackupFile(Token));
      },
      [&](TIndexChange& Change) {
        database->CancelAlterIndex(Change.Table, Change.Existing, Change.New);
      });
}

}  // namespace

TZQBExprToken* TZQBLocalExprEvaluator::AlterIndex(TZQBExprToken* Token) {
  AlterIndexBracket(
      *this, Token,
      [&](TIndexChange& Change) { ApplyIndexDefinition(Change.Table, Change.New, Token); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::AlterTextIndex(TZQBExprToken* Token) {
  AlterIndexBracket(
      *this, Token,
      [&](TIndexChange& Change) { ApplyTextIndexDefinition(Change.Table, Change.New, Token); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::DropIndex(TZQBExprToken* Token) {
  RunDDLOperation(kDropIndexCode, [&] {
    DDLDatabaseManager()->DropIndex(ZQBArgName(Token, 1), ZQBArgName(Token, 0), BackupFile(Token));
  });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::RenameIndex(TZQBExprToken* Token) {
  RunDDLOperation(kRenameIndexCode, [&] {
    DDLDatabaseManager()->RenameIndex(ZQBArgName(Token, 1), ZQBArgName(Token, 0),
                                      ZQBArgName(Token, 2));
  });
  return nullptr;
}

// ---- Views ---------------------------------------------------------------------------------

void TZQBLocalExprEvaluator::ApplyViewDefinition(TZQBView* View, TZQBExprToken* Token) {
  const std::u16string text = WrittenText(Token->TokenConstant);
  if (text != View->Definition()->Expression()) {
    // A new query: its result gives the columns (and whether the view is
    // updateable) afresh; the indexes go with the old columns.
    View->Indexes()->Clear();
    View->Columns()->Clear();
    View->Definition()->SetExpression(text);
    View->Compile();
  }
  if (TZQBExprToken* check = ZQBArg(Token, 2)) View->SetWithCheck(ClauseBoolean(check));
  if (TZQBExprToken* description = ZQBArg(Token, 3))
    View->SetDescription(ClauseString(description));
  if (TZQBExprToken* version = ZQBArg(Token, 4)) View->SetUserVersion(ClauseCurrency(version));
  if (TZQBExprToken* attributes = ZQBArg(Token, 5)) View->SetAttributes(ClauseString(attributes));
}

TZQBExprToken* TZQBLocalExprEvaluator::CreateView(TZQBExprToken* Token) {
  TZQBLocalDatabaseManager* database = nullptr;
  RunDDLBracket(
      kCreateViewCode,
      [&] {
        database = DDLDatabaseManager();
        return database->BeginCreateView(ZQBArgName(Token, 0));
      },
      [&](TZQBView*& View) { ApplyViewDefinition(View, Token); },
      [&](TZQBView*& View) { database->EndCreateView(View); },
      [&](TZQBView*& View) { database->CancelCreateView(View); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::AlterView(TZQBExprToken* Token) {
  TZQBLocalDatabaseManager* database = nullptr;
  RunDDLBracket(
      kAlterViewCode,
      [&] {
        database = DDLDatabaseManager();
        return database->BeginAlterView(ZQBArgName(Token, 0));
      },
      [&](TZQBView*& View) { ApplyViewDefinition(View, Token); },
      // A failing EndAlterView gives its bracket up by itself.
      [&](TZQBView*& View) { database->EndAlterView(std::exchange(View, nullptr)); },
      [&](TZQBView*& View) { database->CancelAlterView(View); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::DropView(TZQBExprToken* Token) {
  RunDDLOperation(kDropViewCode, [&] { DDLDatabaseManager()->DropView(ZQBArgName(Token, 0)); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::RenameView(TZQBExprToken* Token) {
  RunDDLOperation(kRenameViewCode, [&] {
    DDLDatabaseManager()->RenameView(ZQBArgName(Token, 0), ZQBArgName(Token, 1));
  });
  return nullptr;
}

// ---- Triggers -------------------------------------------------------------------------------

void TZQBLocalExprEvaluator::AddTriggerColumn(TZQBBaseTable* Table, TZQBTrigger* Trigger,
                                              TZQBExprToken* ColumnNameToken) {
  TZQBColumn* column = Table->Columns()->FindColumn(ColumnNameToken->Name, true);
  Trigger->TriggerColumns()->AddColumn(column);
}

void TZQBLocalExprEvaluator::ApplyTriggerDefinition(TZQBBaseTable* Table, TZQBTrigger* Trigger,
                                                    TZQBExprToken* Token) {
  const TZQBExprToken* head = ZQBArg(Token, 0);
  switch (head->TokenOperator) {
    case toBEFORE: Trigger->SetActionTime(ZQBTriggerBefore); break;
    case toAFTER: Trigger->SetActionTime(ZQBTriggerAfter); break;
    case toERROR: Trigger->SetActionTime(ZQBTriggerError); break;
    case toINSTEADOF: Trigger->SetActionTime(ZQBTriggerInsteadOf); break;
    default: break;
  }
  Trigger->SetActionType(head->TokenID);
  Trigger->TriggerColumns()->Clear();
  if (const TZQBExprToken* columns = ZQBArg(Token, 1))
    for (int32_t i = 0; i < columns->NumArguments(); ++i)
      AddTriggerColumn(Table, Trigger, columns->Argument(i));
  if (TZQBExprToken* at = ZQBArg(Token, 3)) {
    // The statement counts from 1, the trigger order from 0.
    const int32_t position = ClauseInteger(at);
    Trigger->SetPositionChanged(true);
    Trigger->SetOldPosition(Trigger->Position());
    Trigger->SetPosition(position > INT32_MIN ? position - 1 : position);
  } else {
    Trigger->SetPositionChanged(false);
  }
  const TZQBExprToken* when = ZQBArg(Token, 4);
  Trigger->ConditionExpr()->SetExpression(when != nullptr ? WrittenText(when->TokenConstant)
                                                          : std::u16string());
  Trigger->Definition()->SetExpression(Token->TokenConstant);
  if (TZQBExprToken* description = ZQBArg(Token, 5))
    Trigger->SetDescription(ClauseString(description));
}

TZQBExprToken* TZQBLocalExprEvaluator::CreateTrigger(TZQBExprToken* Token) {
  TZQBLocalDatabaseManager* database = nullptr;
  RunDDLBracket(
      kCreateTriggerCode,
      [&] {
        database = DDLDatabaseManager();
        TTriggerChange change;
        change.Trigger =
            database->BeginCreateTrigger(ZQBArgName(Token, 2), change.Table, ZQBArgName(Token, 0));
        return change;
      },
      [&](TTriggerChange& Change) { ApplyTriggerDefinition(Change.Table, Change.Trigger, Token); },
      // A failing EndCreateTrigger gives its bracket up (and a loose
      // trigger) by itself.
      [&](TTriggerChange& Change) {
        database->EndCreateTrigger(Change.Table, std::exchange(Change.Trigger, nullptr));
      },
      [&](TTriggerChange& Change) {
        // A trigger given a place by AT is still loose until End puts it
        // there: it is freed as one.
        if (Change.Trigger != nullptr && !InList(Change.Table->Triggers(), Change.Trigger))
          Change.Trigger->SetPosition(-1);
        database->CancelCreateTrigger(Change.Table, Change.Trigger);
      });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::AlterTrigger(TZQBExprToken* Token) {
  TZQBLocalDatabaseManager* database = nullptr;
  RunDDLBracket(
      kAlterTriggerCode,
      [&] {
        database = DDLDatabaseManager();
        TTriggerChange change;
        change.Trigger =
            database->BeginAlterTrigger(ZQBArgName(Token, 2), change.Table, ZQBArgName(Token, 0));
        return change;
      },
      [&](TTriggerChange& Change) { ApplyTriggerDefinition(Change.Table, Change.Trigger, Token); },
      [&](TTriggerChange& Change) {
        database->EndAlterTrigger(Change.Table, std::exchange(Change.Trigger, nullptr));
      },
      [&](TTriggerChange& Change) { database->CancelAlterTrigger(Change.Table, Change.Trigger); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::DropTrigger(TZQBExprToken* Token) {
  RunDDLOperation(kDropTriggerCode, [&] {
    DDLDatabaseManager()->DropTrigger(ZQBArgName(Token, 2), ZQBArgName(Token, 0));
  });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::RenameTrigger(TZQBExprToken* Token) {
  RunDDLOperation(kRenameTriggerCode, [&] {
    DDLDatabaseManager()->RenameTrigger(ZQBArgName(Token, 2), ZQBArgName(Token, 0),
                                        ZQBArgName(Token, 3));
  });
  return nullptr;
}

// ---- Functions and procedures ----------------------------------------------------------------

void TZQBLocalExprEvaluator::ApplyFunctionDefinition(TZQBRoutine* Function, TZQBExprToken* Token) {
  Function->Definition()->SetExpression(Token->TokenConstant);
  TZQBExprToken* routine = ZQBArg(Token, 0);
  Function->BuildParams(routine);
  Function->BuildResultParam(routine);
  Function->BuildModule(routine);
  if (TZQBExprToken* description = ZQBArg(Token, 1))
    Function->SetDescription(ClauseString(description));
  if (TZQBExprToken* version = ZQBArg(Token, 2)) Function->SetUserVersion(ClauseCurrency(version));
  if (TZQBExprToken* attributes = ZQBArg(Token, 3))
    Function->SetAttributes(ClauseString(attributes));
}

void TZQBLocalExprEvaluator::ApplyProcedureDefinition(TZQBRoutine* Procedure,
                                                      TZQBExprToken* Token) {
  ApplyFunctionDefinition(Procedure, Token);
}

TZQBExprToken* TZQBLocalExprEvaluator::CreateFunction(TZQBExprToken* Token) {
  TZQBLocalDatabaseManager* database = nullptr;
  RunDDLBracket(
      kCreateFunctionCode,
      [&] {
        database = DDLDatabaseManager();
        return database->BeginCreateFunction(ZQBArgName(Token, 0));
      },
      [&](TZQBFunction*& Function) { ApplyFunctionDefinition(Function, Token); },
      [&](TZQBFunction*& Function) { database->EndCreateFunction(Function); },
      [&](TZQBFunction*& Function) { database->CancelCreateFunction(Function); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::AlterFunction(TZQBExprToken* Token) {
  TZQBLocalDatabaseManager* database = nullptr;
  RunDDLBracket(
      kAlterFunctionCode,
      [&] {
        database = DDLDatabaseManager();
        return database->BeginAlterFunction(ZQBArgName(Token, 0));
      },
      [&](TZQBFunction*& Function) { ApplyFunctionDefinition(Function, Token); },
      [&](TZQBFunction*& Function) {
        database->EndAlterFunction(std::exchange(Function, nullptr));
      },
      [&](TZQBFunction*& Function) { database->CancelAlterFunction(Function); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::DropFunction(TZQBExprToken* Token) {
  RunDDLOperation(kDropFunctionCode,
                  [&] { DDLDatabaseManager()->DropFunction(ZQBArgName(Token, 0)); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::RenameFunction(TZQBExprToken* Token) {
  RunDDLOperation(kRenameFunctionCode, [&] {
    DDLDatabaseManager()->RenameFunction(ZQBArgName(Token, 0), ZQBArgName(Token, 1));
  });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::CreateProcedure(TZQBExprToken* Token) {
  TZQBLocalDatabaseManager* database = nullptr;
  RunDDLBracket(
      kCreateProcedureCode,
      [&] {
        database = DDLDatabaseManager();
        return database->BeginCreateProcedure(ZQBArgName(Token, 0));
      },
      [&](TZQBProcedure*& Procedure) { ApplyProcedureDefinition(Procedure, Token); },
      [&](TZQBProcedure*& Procedure) { database->EndCreateProcedure(Procedure); },
      [&](TZQBProcedure*& Procedure) { database->CancelCreateProcedure(Procedure); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::AlterProcedure(TZQBExprToken* Token) {
  TZQBLocalDatabaseManager* database = nullptr;
  RunDDLBracket(
      kAlterProcedureCode,
      [&] {
        database = DDLDatabaseManager();
        return database->BeginAlterProcedure(ZQBArgName(Token, 0));
      },
      [&](TZQBProcedure*& Procedure) { ApplyProcedureDefinition(Procedure, Token); },
      [&](TZQBProcedure*& Procedure) {
        database->EndAlterProcedure(std::exchange(Procedure, nullptr));
      },
      [&](TZQBProcedure*& Procedure) { database->CancelAlterProcedure(Procedure); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::DropProcedure(TZQBExprToken* Token) {
  RunDDLOperation(kDropProcedureCode,
                  [&] { DDLDatabaseManager()->DropProcedure(ZQBArgName(Token, 0)); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::RenameProcedure(TZQBExprToken* Token) {
  RunDDLOperation(kRenameProcedureCode, [&] {
    DDLDatabaseManager()->RenameProcedure(ZQBArgName(Token, 0), ZQBArgName(Token, 1));
  });
  return nullptr;
}
