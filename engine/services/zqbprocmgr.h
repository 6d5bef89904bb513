// The abstract prepared stored procedure that a session hands out: its
// parameters (output parameters are left in them by Execute), what the client
// wants of an execution and the time the last one took. Implemented by the
// local engine and the remote client; freed through its database manager.
#pragma once

#include <cstdint>

#include "engine/services/zqbstmtmgr.h"

class TZQBProcedureManager : public TZQBHandleObject {
 public:
  TZQBProcedureManager() = default;
  ~TZQBProcedureManager() override;

  // Made once by CreateParamValues on first use.
  TZQBParamValues* ParamValues();

  bool WantProgress() const { return FWantProgress; }
  void SetWantProgress(bool Value) { FWantProgress = Value; }
  bool WantStatusMessages() const { return FWantStatusMessages; }
  void SetWantStatusMessages(bool Value) { FWantStatusMessages = Value; }
  bool WantLogMessages() const { return FWantLogMessages; }
  void SetWantLogMessages(bool Value) { FWantLogMessages = Value; }
  uint32_t ElapsedTime() { return GetElapsedTime(); }

  virtual TZQBParamValuesOwner CreateParamValues() = 0;
  virtual uint32_t GetElapsedTime() = 0;
  // Runs the procedure: its result cursor or nil.
  virtual TZQBCursor* Execute() = 0;

 private:
  TZQBParamValuesOwner FParamValues{nullptr, nullptr};
  bool FWantProgress = false;
  bool FWantStatusMessages = false;
  bool FWantLogMessages = false;
};
