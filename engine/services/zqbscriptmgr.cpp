// The abstract prepared script: see zqbscriptmgr.h.
#include "engine/services/zqbscriptmgr.h"

TZQBScriptManager::~TZQBScriptManager() = default;

TZQBParamValues* TZQBScriptManager::ParamValues() {
  if (!FParamValues) FParamValues = CreateParamValues();
  return FParamValues.get();
}
