// The SQL statements of statement logging and session statistics: the
// evaluator's ENABLE STATEMENT LOGGING [MINIMUM EXECUTION n] [MAXIMUM LOGGED
// n] and DISABLE STATEMENT LOGGING handlers (DDL object kind 25) and RESET
// [SERVER] SESSION STATISTICS n (kind 18). They are methods of the
// evaluator defined here, because they work through the session manager of
// the context's current database, which the evaluator library does not
// link; ZQBRegisterSessionStatisticsHandlers hands them to the DDL tables.
//
// ENABLE and DISABLE log a failure with 510 and 511 and raise it again; a
// clause that is not written passes -1. RESET SESSION STATISTICS evaluates
// its operand as an integer outside the logging frame: it logs nothing.
#include "engine/foundation/zqberror.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/local/session/zqblocalsessionfactory.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/sql/zqbtoken.h"

namespace {

constexpr int32_t kStatementLoggingKind = 25;
constexpr int32_t kSessionStatisticsKind = 18;

// The session manager that the current database of the evaluator's context
// belongs to.
TZQBLocalSessionManager& SessionOf(TZQBLocalDatabaseManager* Database) {
  auto* services = dynamic_cast<TZQBLocalSessionServices*>(Database->SessionManager());
  if (services == nullptr)
    throw EZQBPlainException(u"A session statement needs a local session to work in");
  return services->Session();
}

}  // namespace

TZQBExprToken* TZQBLocalExprEvaluator::EnableStatementLogging(TZQBExprToken* Token) {
  RunDDLOperation(ZQBEnableStatementLoggingFunctionCode, [&] {
    TZQBLocalSessionManager& session = SessionOf(DDLDatabaseManager());
    TZQBExprToken* minimum = ZQBArg(Token, 0);
    TZQBExprToken* maximum = ZQBArg(Token, 1);
    const int32_t minimumSeconds = minimum != nullptr ? ClauseInteger(minimum) : -1;
    const int32_t maximumCount = maximum != nullptr ? ClauseInteger(maximum) : -1;
    session.EnableStatementLogging(minimumSeconds, maximumCount);
  });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::DisableStatementLogging(TZQBExprToken*) {
  RunDDLOperation(ZQBDisableStatementLoggingFunctionCode,
                  [&] { SessionOf(DDLDatabaseManager()).DisableStatementLogging(); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::ResetSessionStatistics(TZQBExprToken* Token) {
  TZQBLocalSessionManager& session = SessionOf(DDLDatabaseManager());
  TZQBExprToken* operand = ZQBArg(Token, 0);
  session.ResetSessionStatistics(operand != nullptr ? ClauseInteger(operand) : 0);
  return nullptr;
}

void ZQBRegisterSessionStatisticsHandlers() {
  using E = TZQBLocalExprEvaluator;
  using V = TZQBDDLVerb;
  static const TZQBDDLHandlerRegistration kHandlers[] = {
      {V::Enable, kStatementLoggingKind, &E::EnableStatementLogging},
      {V::Disable, kStatementLoggingKind, &E::DisableStatementLogging},
      {V::Reset, kSessionStatisticsKind, &E::ResetSessionStatistics},
  };
  ZQBRegisterDDLHandlers(kHandlers, sizeof(kHandlers) / sizeof(kHandlers[0]));
}
