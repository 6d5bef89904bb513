// Helpers of the module tests: the paths of the test module libraries
// (tests/modules, built by CMake), a configuration whose folder holds them,
// parameter lists, and the test hooks some libraries export.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbmodules.h"
#include "engine/foundation/zqbenv.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbparams.h"
#include "platform/zqbpltext.h"

namespace zqbmoduletest {

inline std::u16string ModulePath(const char* Path) { return zqbpl::Utf8ToUtf16(Path); }
inline std::u16string RoutinesModule() { return ModulePath(ZQB_TEST_MODULE_ROUTINES); }
inline std::u16string TextFilterModule() { return ModulePath(ZQB_TEST_MODULE_TEXTFILTER); }
inline std::u16string WordGeneratorModule() { return ModulePath(ZQB_TEST_MODULE_WORDGEN); }
inline std::u16string MigratorModule() { return ModulePath(ZQB_TEST_MODULE_MIGRATOR); }
inline std::u16string WrongKindModule() { return ModulePath(ZQB_TEST_MODULE_WRONGKIND); }
inline std::u16string WrongCharSetModule() { return ModulePath(ZQB_TEST_MODULE_WRONGCHARSET); }

// The folder part of a path, without its trailing separator.
inline std::u16string FolderOf(const std::u16string& Path) {
  return Path.substr(0, Path.find_last_of(u'/'));
}

// A configuration of the given character set; its folder is the one the
// test libraries are built in.
inline std::unique_ptr<TZQBConfig> NewConfig(int32_t CharacterSet = 1) {
  auto config = std::make_unique<TZQBConfig>();
  config->SetCharacterSet(CharacterSet);
  config->SetPath(FolderOf(RoutinesModule()));
  config->SetName(u"ZQBConfig");
  return config;
}

inline TZQBModule* AddModule(TZQBConfig& Config, const std::u16string& Name,
                             const std::u16string& Path) {
  auto module = std::make_unique<TZQBModule>(&Config);
  module->SetName(Name);
  module->SetPath(Path);
  module->SetLockSlot(Config.GetNewModuleLockSlot());
  Config.Modules()->Add(module.get());
  return module.release();
}

inline TZQBParamValue* AddParam(TZQBParamValues& List, const std::u16string& Name,
                                int32_t ParamType, int32_t DataType, int32_t Length = 0) {
  TZQBParamValue* p = List.CreateNew();
  p->SetName(Name);
  p->SetParamType(ParamType);
  p->SetDataType(DataType);
  if (Length > 0) p->SetLength(Length);
  return p;
}

// An export of a test library outside the module interface, looked up in
// the process's one loaded copy (the library stays loaded while Keep lives).
class TLibraryHook {
 public:
  explicit TLibraryHook(const std::u16string& Path)
      : FHandle(TZQBEnvironment::LoadLibrary(Path)) {}
  ~TLibraryHook() { TZQBEnvironment::FreeLibrary(FHandle); }
  TLibraryHook(const TLibraryHook&) = delete;
  TLibraryHook& operator=(const TLibraryHook&) = delete;
  template <class T>
  T Get(const char16_t* Name) const {
    return reinterpret_cast<T>(TZQBEnvironment::GetFunctionPtr(FHandle, Name));
  }

 private:
  uintptr_t FHandle;
};

// The routines library's fault modes (tests/modules/zqbroutinesmodule.cpp).
class TRoutinesMode {
 public:
  explicit TRoutinesMode(int32_t Mode) : FHook(RoutinesModule()) { Set(Mode); }
  ~TRoutinesMode() { Set(0); }
  int32_t OpenHandles() const { return FHook.Get<int32_t (*)()>(u"ZQBTestOpenHandles")(); }
  void Set(int32_t Mode) const { FHook.Get<void (*)(int32_t)>(u"ZQBTestSetMode")(Mode); }

 private:
  TLibraryHook FHook;
};

}  // namespace zqbmoduletest
