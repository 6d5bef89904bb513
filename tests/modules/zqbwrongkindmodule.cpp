// Test library that is no module of any kind: it lacks ValidateZQBModule.
#include <cstdint>

#include "tests/modules/zqbtestmodule.h"

ZQB_MODULE_EXPORT TZQBModuleBool OpenZQBModule(TZQBModuleHandle* ModuleHandle) {
  *ModuleHandle = 1;
  return 1;
}

ZQB_MODULE_EXPORT TZQBModuleBool CloseZQBModule(TZQBModuleHandle) { return 1; }
