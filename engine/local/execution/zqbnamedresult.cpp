// CREATE TABLE ... AS run through a query manager (see zqbnamedresult.h).
#include "engine/local/execution/zqbnamedresult.h"

#include <memory>

#include "engine/catalog/zqbcursor.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/execution/zqbquerymgr.h"

namespace {

// The query's result goes into Table (its rows only with IncludeRows); no
// cursor is made and the progress is shown.
void RunQueryIntoTable(TZQBLocalExprEvaluator* Evaluator, TZQBExprToken* QueryToken,
                       TZQBBaseTable* Table, bool IncludeRows) {
  auto manager = std::make_unique<TZQBQueryManager>(Evaluator, QueryToken);
  manager->SetNamedResultTable(Table);
  manager->SetIncludeNamedResultRows(IncludeRows);
  manager->Prepare();
  std::unique_ptr<TZQBCursor> cursor;
  bool foundChanges = false;
  manager->Execute(false, std::u16string(), false, false, cursor, foundChanges, true);
}

}  // namespace

void ZQBRegisterNamedResultRunner() { ZQBSetNamedResultRunner(&RunQueryIntoTable); }
