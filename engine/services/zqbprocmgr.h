// The abstract prepared stored procedure that a session hands out: its
// parameters (output parameters are left in them by Execute), what the client
// wants of an execution and the time the last one took. Implemented by the
// local engine and the remote client; freed through its database manager.
#pragma once

#include <cstdint>

#include "engine/services/zqbstmtmgr.h"

class TZQBProcedureManager : public TZQBExecutableManager {
 public:
  TZQBProcedureManager() = default;
  ~TZQBProcedureManager() override;
  // Execute leaves output parameters in ParamValues.
};
