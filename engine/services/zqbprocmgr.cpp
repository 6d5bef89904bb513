// The abstract prepared procedure: see zqbprocmgr.h.
#include "engine/services/zqbprocmgr.h"

TZQBProcedureManager::~TZQBProcedureManager() = default;

TZQBParamValues* TZQBProcedureManager::ParamValues() {
  if (!FParamValues) FParamValues = CreateParamValues();
  return FParamValues.get();
}
