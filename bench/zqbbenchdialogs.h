// The dialog service of the framework benchmarks: the log-on answered as a
// level-99 person, every question its default, every message dropped.
#pragma once

#include <string>
#include <vector>

#include "framework/data/uFrameworkServices.h"

namespace zqbbench {

class TBenchDialogs : public TkvDialogService {
 public:
  void ShowTimedMessage(const std::u16string&, int32_t) override {}
  void ShowMessage(const std::u16string&) override {}
  bool SimpleCheck(const std::u16string&, bool NoFirst) override { return !NoFirst; }
  bool InputQuery(const std::u16string&, const std::u16string&, std::u16string&) override { return false; }
  int32_t SelectItemFromList(const std::vector<std::u16string>&, int32_t D, const std::u16string&) override {
    return D;
  }
  TkvLogOnResult ShowLogOnForm() override { return {true, 2, 99}; }
  void ShowDatabasePicker(TkvDatabasePick&) override {}
  std::u16string ExpandWhereMacros(const std::u16string& SQL, std::vector<std::u16string>&,
                                   std::vector<std::u16string>&) override {
    return SQL;
  }
  bool ShowProcedureParams(TZQBStoredProc*, const std::u16string&, const std::u16string&) override { return false; }
  void ShowException(const std::u16string&) override {}
};

}  // namespace zqbbench
