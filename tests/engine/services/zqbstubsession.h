// The session operations that the services tests do not exercise, answered
// the same way for every double: Unicode, no user, the environment's clock,
// no collations, and no databases or stores to open. A double derives from
// TStubSession<the session class it stands for> and overrides the rest.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/zqbenv.h"
#include "engine/services/zqbsessionmgr.h"

namespace zqbtest {

template <typename TSessionBase>
class TStubSession : public TSessionBase {
 public:
  using TSessionBase::TSessionBase;

  int32_t GetCharacterSet() override { return 1; }
  std::u16string GetCurrentUserName() override { return {}; }
  uint32_t GetTickCount() override { return TZQBEnvironment::GetTickCount(); }
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) override {
    return TZQBEnvironment::CalcElapsedTime(BeginTicks, EndTicks);
  }
  std::u16string GetCollationName(int32_t) override { return {}; }
  void Login(const std::u16string&, const std::u16string&) override {}
  void Logout() override {}
  TZQBDatabaseManager* OpenDatabase(const std::u16string&, TZQBLockType) override {
    return nullptr;
  }
  TZQBStoreManager* OpenStore(const std::u16string&, TZQBLockType, bool) override {
    return nullptr;
  }
  void FreeCachedStatementManagers(const std::u16string&) override {}
  void FreeCachedProcedureManagers(const std::u16string&) override {}
};

}  // namespace zqbtest
