// Checks that a call raises the engine error it should. A test that only
// catches the error in a try block passes when the error stops being raised;
// these helpers fail then, naming what was raised instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "engine/foundation/zqberror.h"

namespace zqbtest {

// Runs Call and gives the engine error it raised; empty when it raised none.
// Any other exception goes on to the test, which then fails.
template <typename TCall>
std::optional<EZQBException> RaisedError(TCall&& Call) {
  try {
    std::forward<TCall>(Call)();
  } catch (const EZQBException& E) {
    return E;
  }
  return std::nullopt;
}

// Success when Call raised error Code with the message Text.
template <typename TCall>
::testing::AssertionResult RaisesError(TCall&& Call, int32_t Code, const std::u16string& Text) {
  const std::optional<EZQBException> raised = RaisedError(std::forward<TCall>(Call));
  if (!raised) return ::testing::AssertionFailure() << "no error raised";
  if (raised->ErrorCode() != Code || raised->ErrorMsg() != Text) {
    return ::testing::AssertionFailure()
           << "raised " << raised->ErrorCode() << ": " << raised->what();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace zqbtest
