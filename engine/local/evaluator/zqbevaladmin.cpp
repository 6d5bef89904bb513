// Administrative statements of the session's evaluator that work through the
// context's current database manager: VERIFY, REPAIR, OPTIMIZE and EMPTY
// TABLE, and the trigger, defaults and generated forms of ENABLE and
// DISABLE; the failure guard and the clause readings that every
// administrative statement shares; and the registry through which the
// session library hands its administrative statements (backup, restore,
// update files, publishing, store files, grants, server sessions) to the
// statement table of every evaluator made afterwards. Design: README.md,
// Administrative statements.
//
// Every handler answers nil. A failure inside a handler is written once to
// the configuration's log with the handler's function code and raised again
// unchanged.
#include <array>
#include <mutex>
#include <string>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/services/zqblogmgr.h"
#include "engine/values/zqbvalue.h"

namespace {

// Function codes of the handlers.
constexpr int32_t kVerifyTableCode = 119;
constexpr int32_t kRepairTableCode = 124;
constexpr int32_t kOptimizeTableCode = 125;
constexpr int32_t kEmptyTableCode = 129;
constexpr int32_t kEnableTriggerCode = 155;
constexpr int32_t kDisableTriggerCode = 156;
constexpr int32_t kEnableDefaultsCode = 270;
constexpr int32_t kDisableDefaultsCode = 271;
constexpr int32_t kEnableGeneratedCode = 272;
constexpr int32_t kDisableGeneratedCode = 273;

// DDL object kinds of ENABLE and DISABLE handled here.
constexpr int32_t kTriggerKind = 13;
constexpr int32_t kDefaultsKind = 19;
constexpr int32_t kGeneratedKind = 20;

// The statement-table entries registered by other layers (nil: none).
struct TRegistry {
  std::mutex Lock;
  TZQBStatementsTable Table{};
};

TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

}  // namespace

void ZQBRegisterStatementHandlers(const TZQBStatementHandlerRegistration* First, size_t Count) {
  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  for (size_t i = 0; i < Count; ++i) {
    const TZQBStatementHandlerRegistration& entry = First[i];
    if (entry.Operator < ZQB_FIRST_STATEMENT || entry.Operator > ZQB_LAST_STATEMENT) continue;
    registry.Table[static_cast<size_t>(entry.Operator - ZQB_FIRST_STATEMENT)] = entry.Handler;
  }
}

// ---- Filling ----------------------------------------------------------------------------

void TZQBLocalExprEvaluator::FillAdminHandlers() {
  using E = TZQBLocalExprEvaluator;
  auto statement = [this](TZQBTokenOperator Operator, TZQBStatementEvaluator Handler) {
    FStatementsTable[static_cast<size_t>(Operator - ZQB_FIRST_STATEMENT)] = Handler;
  };
  statement(toVERIFYTABLE, &E::VerifyTable);
  statement(toREPAIRTABLE, &E::RepairTable);
  statement(toOPTIMIZETABLE, &E::OptimizeTable);
  statement(toEMPTYTABLE, &E::EmptyTable);
  auto set = [](TZQBDDLStatementsTable& Table, int32_t Kind, TZQBStatementEvaluator Handler) {
    Table[static_cast<size_t>(Kind - 1)] = Handler;
  };
  set(FEnableStatementsTable, kTriggerKind, &E::EnableTrigger);
  set(FDisableStatementsTable, kTriggerKind, &E::DisableTrigger);
  set(FEnableStatementsTable, kDefaultsKind, &E::EnableDefaults);
  set(FDisableStatementsTable, kDefaultsKind, &E::DisableDefaults);
  set(FEnableStatementsTable, kGeneratedKind, &E::EnableGenerated);
  set(FDisableStatementsTable, kGeneratedKind, &E::DisableGenerated);

  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  for (size_t i = 0; i < registry.Table.size(); ++i)
    if (TZQBStatementEvaluator handler = registry.Table[i]) FStatementsTable[i] = handler;
}

// ---- Shared operations ------------------------------------------------------------------

void TZQBLocalExprEvaluator::LogAdminException(const std::exception& E,
                                               int32_t FunctionCode) const {
  TZQBEvaluatorContext* context = Context();
  TZQBLocalDatabaseManager* database =
      context != nullptr ? context->CurrentDatabaseManager() : nullptr;
  if (database == nullptr || database->SessionManager() == nullptr) return;
  try {
    database->SessionManager()->LogException(E, FunctionCode);
  } catch (...) {
    // The failure being logged is what travels on.
  }
}

TZQBStringsArray TZQBLocalExprEvaluator::TableListNames(const TZQBExprToken* ListToken) {
  TZQBStringsArray names;
  if (ListToken == nullptr) return names;
  for (int32_t i = 0; i < ListToken->NumArguments(); ++i)
    if (const TZQBExprToken* name = ListToken->Argument(i)) names.push_back(name->Name);
  return names;
}

std::u16string TZQBLocalExprEvaluator::TableListText(const TZQBStringsArray& Names) {
  if (Names.empty()) return u"All Tables";
  std::u16string text;
  for (const std::u16string& name : Names) {
    if (!text.empty()) text += u", ";
    text += name;
  }
  return text;
}

char16_t TZQBLocalExprEvaluator::ClauseCharacter(TZQBExprToken* Clause, char16_t Default) {
  if (Clause == nullptr) return Default;
  // An empty text has no first character: the clause's default stands.
  const std::u16string text = ClauseString(Clause);
  return text.empty() ? Default : text.front();
}

// ---- Table maintenance --------------------------------------------------------------------

TZQBExprToken* TZQBLocalExprEvaluator::VerifyTable(TZQBExprToken* Token) {
  RunAdminOperation(kVerifyTableCode, [&] {
    const bool result =
        DDLDatabaseManager()->VerifyTable(ZQBArgName(Token, 0), ZQBArg(Token, 1) != nullptr);
    Context()->StatementResult = result;
  });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::RepairTable(TZQBExprToken* Token) {
  RunAdminOperation(kRepairTableCode, [&] {
    // The STATISTICS clause (argument 2) is accepted; the repair has no
    // statistics to build.
    const bool result =
        DDLDatabaseManager()->RepairTable(ZQBArgName(Token, 0), ZQBArg(Token, 1) != nullptr);
    Context()->StatementResult = result;
  });
  if (ZQBArg(Token, 2) != nullptr)
    LogIgnoredAdminClause(kRepairTableCode, u"STATISTICS", ZQBArgName(Token, 0));
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::OptimizeTable(TZQBExprToken* Token) {
  RunAdminOperation(kOptimizeTableCode, [&] {
    DDLDatabaseManager()->OptimizeTable(ZQBArgName(Token, 0), ZQBArgName(Token, 1),
                                        ZQBArg(Token, 2) == nullptr);
  });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::EmptyTable(TZQBExprToken* Token) {
  RunAdminOperation(kEmptyTableCode, [&] {
    DDLDatabaseManager()->EmptyTable(ZQBArgName(Token, 0), ZQBArg(Token, 1) != nullptr);
  });
  return nullptr;
}

// ---- ENABLE and DISABLE of triggers, defaults and generated columns -------------------------

TZQBExprToken* TZQBLocalExprEvaluator::EnableTrigger(TZQBExprToken* Token) {
  RunAdminOperation(kEnableTriggerCode, [&] {
    TZQBLocalDatabaseManager* database = DDLDatabaseManager();
    // Without a trigger name (TRIGGERS) every trigger of the table.
    if (ZQBArg(Token, 0) != nullptr)
      database->EnableTrigger(ZQBArgName(Token, 2), ZQBArgName(Token, 0));
    else
      database->EnableTriggers(ZQBArgName(Token, 2));
  });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::DisableTrigger(TZQBExprToken* Token) {
  RunAdminOperation(kDisableTriggerCode, [&] {
    TZQBLocalDatabaseManager* database = DDLDatabaseManager();
    if (ZQBArg(Token, 0) != nullptr)
      database->DisableTrigger(ZQBArgName(Token, 2), ZQBArgName(Token, 0));
    else
      database->DisableTriggers(ZQBArgName(Token, 2));
  });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::EnableDefaults(TZQBExprToken* Token) {
  RunAdminOperation(kEnableDefaultsCode,
                    [&] { DDLDatabaseManager()->EnableDefaults(ZQBArgName(Token, 0)); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::DisableDefaults(TZQBExprToken* Token) {
  RunAdminOperation(kDisableDefaultsCode,
                    [&] { DDLDatabaseManager()->DisableDefaults(ZQBArgName(Token, 0)); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::EnableGenerated(TZQBExprToken* Token) {
  RunAdminOperation(kEnableGeneratedCode,
                    [&] { DDLDatabaseManager()->EnableGenerated(ZQBArgName(Token, 0)); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::DisableGenerated(TZQBExprToken* Token) {
  RunAdminOperation(kDisableGeneratedCode,
                    [&] { DDLDatabaseManager()->DisableGenerated(ZQBArgName(Token, 0)); });
  return nullptr;
}

void TZQBLocalExprEvaluator::LogIgnoredAdminClause(int32_t FunctionCode,
                                                   const std::u16string& Clause,
                                                   const std::u16string& TableName) {
  TZQBEvaluatorContext* context = Context();
  TZQBLocalDatabaseManager* database =
      context != nullptr ? context->CurrentDatabaseManager() : nullptr;
  if (database == nullptr || database->SessionManager() == nullptr) return;
  try {
    database->SessionManager()->LogEvent(
        lcWarning, FunctionCode, 0,
        FormatMessageText(u"The %s clause of the table %s was accepted and not applied",
                          {Clause, TableName}));
  } catch (...) {
    // A warning that cannot be written does not fail the statement.
  }
}
