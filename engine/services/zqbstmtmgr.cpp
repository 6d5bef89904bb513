// The abstract prepared statement: see zqbstmtmgr.h.
#include "engine/services/zqbstmtmgr.h"

TZQBExecutableManager::~TZQBExecutableManager() = default;

TZQBParamValues* TZQBExecutableManager::ParamValues() {
  // The list is kept for later calls; a null result is not, so CreateParamValues is asked again.
  if (!FParamValues) FParamValues = CreateParamValues();
  return FParamValues.get();
}

TZQBStatementManager::~TZQBStatementManager() = default;
