// The COMPARE DATABASE statement (see zqblocalevaluator.h): its arguments
// are 0 the database, 1 the target database and 2 the STATEMENT TERM CHAR
// text (nil when not written).
#include <string>

#include "engine/foundation/zqberror.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/zqblocaldb.h"
#include "engine/local/zqbtablemgr.h"

namespace {

// Function code of COMPARE DATABASE failures in the configuration's log.
constexpr int32_t kCompareDatabaseCode = 36;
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
