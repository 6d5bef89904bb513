// The free routines over the engine's dynamic arrays.
#include "engine/foundation/zqbtype.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(ZQBType, RoundUpToMultiple) {
  // The last case is the largest multiple of 8 that fits in int32_t. It must come back unchanged,
  // so no step may pass 2147483647 on the way.
  const struct {
    int32_t value, multiple, expected;
  } cases[] = {{0, 8, 0}, {1, 8, 8}, {16, 8, 16}, {17, 8, 24}, {2147483640, 8, 2147483640}};
  for (const auto& c : cases) EXPECT_EQ(RoundUpToMultiple(c.value, c.multiple), c.expected) << c.value;
  // The next multiple of 32 would be 2147483648, one past int32_t.
  EXPECT_THROW(RoundUpToMultiple(2147483647, 32), std::overflow_error);
}

TEST(ZQBType, CompareByteBuffersIsUnsignedAndShorterFirst) {
  const TZQBBytes a{1, 2}, b{1, 2, 3}, hi{0x80}, lo{0x7F}, empty;
  EXPECT_EQ(CompareBytes(a, b), -1);
  EXPECT_EQ(CompareBytes(b, a), 1);
  EXPECT_EQ(CompareBytes(empty, empty), 0);
  // As signed bytes 0x80 would be -128 and sort below 0x7F.
  EXPECT_EQ(CompareBytes(hi, lo), 1);
}

TEST(ZQBType, MoveAndClearStayInsideTheArrays) {
  TZQBBytes dest(4, 9);
  // Ten bytes are asked for, but only 2 and 3 remain from source index 1.
  MoveBytes(TZQBBytes{1, 2, 3}, 1, dest, 2, 10);
  EXPECT_EQ(dest, (TZQBBytes{9, 9, 2, 3}));
  ClearBytes(dest, 1, 100);
  EXPECT_EQ(dest, (TZQBBytes{9, 0, 0, 0}));
  TZQBBytes none;
  MoveBytes(TZQBBytes{1}, 0, none, 0, 1);
  EXPECT_TRUE(none.empty());
}

}  // namespace
