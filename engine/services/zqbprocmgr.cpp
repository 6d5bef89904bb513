// The abstract prepared procedure: see zqbprocmgr.h.
#include "engine/services/zqbprocmgr.h"

TZQBProcedureManager::~TZQBProcedureManager() = default;
