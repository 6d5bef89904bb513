// Definition statements of the session's evaluator: the frame every DDL
// handler runs in, and the handlers of tables with their columns and
// constraints (CREATE, ALTER, DROP and RENAME TABLE).
#include <exception>

#include "engine/foundation/zqberror.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/zqblocaldb.h"
#include "engine/local/zqbtablemgr.h"

// ---- The handler frame ------------------------------------------------------------------

TZQBLocalDatabaseManager* TZQBLocalExprEvaluator::DDLDatabaseManager() const {
  TZQBEvaluatorContext* context = Context();
  TZQBLocalDatabaseManager* database =
      context != nullptr ? context->CurrentDatabaseManager() : nullptr;
  if (database == nullptr)
    throw EZQBPlainException(u"A definition statement needs a database to work in");
  return database;
}

void TZQBLocalExprEvaluator::LogDDLException(const std::exception& E, int32_t FunctionCode) const {
  if (dynamic_cast<const EZQBBaseException*>(&E) == nullptr) return;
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

// ---- Handlers of tables -------------------------------------------------------------------

void TZQBLocalExprEvaluator::FillTableDDLHandlers() {}
