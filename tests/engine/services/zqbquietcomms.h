// A comms manager for drivers without a test framework (benchmarks, fuzz
// targets): a receive time-out gives up, progress and traces are dropped,
// and a comms failure raises 1102 with the manager's message.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/zqberror.h"
#include "engine/services/zqbcommsmgr.h"

namespace zqbtest {

class TQuietCommsManager : public TZQBCommsManager {
 public:
  using TZQBCommsManager::TZQBCommsManager;

 protected:
  void DoReceiveTimeout(bool& StayConnected) override { StayConnected = false; }
  void DoSendProgress(int32_t, int32_t) override {}
  void DoReceiveProgress(int32_t, int32_t) override {}
  void DoCommsError(const std::u16string& ErrorMessage) override {
    throw EZQBException(1102, ErrorMessage);
  }
  void DoTrace(TZQBCommsTrace&) override {}
};

}  // namespace zqbtest
