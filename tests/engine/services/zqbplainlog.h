// A log object for the log manager's tests and fuzz target: named "Log", of a
// given character set, with nothing to store or validate.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/zqbstream.h"
#include "engine/services/zqblogmgr.h"

namespace zqblocktest {

class TPlainLog : public TZQBLog {
 public:
  explicit TPlainLog(int32_t ACharacterSet = 0) : FCharacterSet(ACharacterSet) { SetName(u"Log"); }
  std::u16string GetTypeName() const override { return u"log"; }
  int32_t GetConfigCharacterSet() const override { return FCharacterSet; }
  bool GetModified() const override { return false; }
  void SetModified(bool) override {}
  void Save(TZQBMemoryStream&, bool) override {}
  void Load(TZQBMemoryStream&) override {}
  void Validate() override {}
  void Reset() override {}

 private:
  int32_t FCharacterSet;
};

}  // namespace zqblocktest
