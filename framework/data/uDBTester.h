// TkvDBTester: the framework's self-test runner. It keeps the registry of
// the framework's internal statements under fixed names (the texts the
// owning parts of the framework run for the same purposes, placeholders
// kept), in the order in which they were added; adding a name already
// present keeps the first text.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/zqbclasses.h"

class TkvDBTester : public TComponent {
  ZQB_CLASS(TkvDBTester, TComponent)
 public:
  // Creates the registry with the framework's 32 statements.
  explicit TkvDBTester(TComponent* AOwner);

  void AddInternalSQLForTesting(const std::u16string& aName, const std::u16string& aSQLStr);
  int32_t InternalSQLCount() const { return int32_t(FInternalSQL.size()); }
  const std::u16string& InternalSQLName(int32_t Index) const { return FInternalSQL.at(size_t(Index)).first; }
  const std::u16string& InternalSQLText(int32_t Index) const { return FInternalSQL.at(size_t(Index)).second; }
  // The text registered under aName ("" when none).
  std::u16string InternalSQL(const std::u16string& aName) const;

 private:
  void CreateInternalSQLStore();
  std::vector<std::pair<std::u16string, std::u16string>> FInternalSQL;
};
