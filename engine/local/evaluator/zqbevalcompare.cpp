// The COMPARE DATABASE and MIGRATE DATABASE statements (see
// zqblocalevaluator.h). COMPARE's arguments are 0 the database, 1 the target
// database and 2 the STATEMENT TERM CHAR text (nil when not written);
// MIGRATE's 0 the migrator, 1 the USING clause, 2 the WITH DATA marker (nil
// for WITH NO DATA and when no WITH is written) and 3 the start table.
#include <string>

#include "engine/foundation/zqberror.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"

namespace {

// Function codes of COMPARE and MIGRATE DATABASE failures in the
// configuration's log.
constexpr int32_t kCompareDatabaseCode = 36;
constexpr int32_t kMigrateDatabaseCode = 54;
// The statement terminator when the statement names none.
constexpr char16_t kDefaultStatementTerminator = u'!';

}  // namespace

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteCompareDatabase(TZQBExprToken* Token) {
  RunDDLOperation(kCompareDatabaseCode, [&] {
    TZQBExprToken* database = Token->Argument(0);
    TZQBExprToken* target = Token->Argument(1);
    if (database == nullptr || target == nullptr)
      throw EZQBPlainException(u"Invalid expression token");
    char16_t terminator = kDefaultStatementTerminator;
    if (TZQBExprToken* term = Token->NumArguments() > 2 ? Token->Argument(2) : nullptr) {
      const std::u16string text = DDLString(term);
      // The validater refuses an empty text; a value without characters
      // keeps the default.
      if (!text.empty()) terminator = text[0];
    }
    DDLDatabaseManager()->SessionManager()->CompareDatabase(database->Name, target->Name,
                                                            terminator);
  });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteMigrateDatabase(TZQBExprToken* Token) {
  RunDDLOperation(kMigrateDatabaseCode, [&] {
    auto argument = [&](int32_t Index) {
      return Token->NumArguments() > Index ? Token->Argument(Index) : nullptr;
    };
    TZQBExprToken* migrator = argument(0);
    if (migrator == nullptr) throw EZQBPlainException(u"Invalid expression token");
    TZQBExprToken* start = argument(3);
    DDLDatabaseManager()->Migrate(migrator->Name, argument(1), argument(2) != nullptr,
                                  start != nullptr ? start->Name : std::u16string());
  });
  return nullptr;
}
