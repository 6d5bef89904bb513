// The abstract prepared statement: see zqbstmtmgr.h.
#include "engine/services/zqbstmtmgr.h"

TZQBStatementManager::~TZQBStatementManager() = default;

TZQBParamValues* TZQBStatementManager::ParamValues() {
  if (!FParamValues) FParamValues = CreateParamValues();
  return FParamValues.get();
}
