// Version information of a module file. ELF files have no version resource:
// a module's version texts are empty, only the file name is kept.
#include "engine/foundation/zqbversion.h"

#include <memory>

#include "platform/zqbplenv.h"

TZQBVersionInfo::TZQBVersionInfo(const std::string& ModuleFileName)
    : FFileName(ModuleFileName) {}

TZQBVersionInfo* EngineVersionInfo = nullptr;

namespace {

struct EngineVersionInfoLifetime {
  EngineVersionInfoLifetime()
      : Instance(std::make_unique<TZQBVersionInfo>(zqbpl::ModuleFileName())) {
    EngineVersionInfo = Instance.get();
  }
  ~EngineVersionInfoLifetime() {
    EngineVersionInfo = nullptr;
    Instance.reset();
  }
  std::unique_ptr<TZQBVersionInfo> Instance;
};

EngineVersionInfoLifetime TheEngineVersionInfo;

}  // namespace
