// The abstract prepared script: see zqbscriptmgr.h.
#include "engine/services/zqbscriptmgr.h"

TZQBScriptManager::~TZQBScriptManager() = default;
