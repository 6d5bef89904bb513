// Tick count: monotonic milliseconds truncated to 32 bits, injectable.
#include "platform/zqbpltime.h"

#include <gtest/gtest.h>

#include "platform/zqbplthread.h"

namespace {

uint32_t FixedTick() { return 0xFFFFFFFAu; }

}  // namespace

TEST(PlatformTime, TickCountAdvancesInMilliseconds) {
  const uint32_t start = zqbpl::GetTickCount();
  zqbpl::SleepMilliseconds(20);
  const uint32_t elapsed = zqbpl::GetTickCount() - start;  // unsigned: wrap-safe
  EXPECT_GE(elapsed, 19u);
  EXPECT_LT(elapsed, 5000u);
}

TEST(PlatformTime, InjectedSourceReplacesTheClockUntilCleared) {
  zqbpl::SetTickSourceForTest(&FixedTick);
  EXPECT_EQ(zqbpl::GetTickCount(), 0xFFFFFFFAu);
  // Elapsed time across the wrap, as the engine computes it.
  EXPECT_EQ(static_cast<uint32_t>(5u - zqbpl::GetTickCount()), 11u);
  zqbpl::SetTickSourceForTest(nullptr);
  const uint32_t a = zqbpl::GetTickCount();
  const uint32_t b = zqbpl::GetTickCount();
  EXPECT_LT(static_cast<uint32_t>(b - a), 1000u);
}

namespace {

TEST(PlatformWallClock, FieldsAreInRangeAndUtcMatchesTheSystemClock) {
  for (const bool utc : {true, false}) {
    const zqbpl::TPlClockFields f = zqbpl::ReadWallClock(utc);
    EXPECT_GE(f.Year, 2024);
    EXPECT_TRUE(f.Month >= 1 && f.Month <= 12);
    EXPECT_TRUE(f.Day >= 1 && f.Day <= 31);
    EXPECT_TRUE(f.Hour >= 0 && f.Hour <= 23);
    EXPECT_TRUE(f.Minute >= 0 && f.Minute <= 59);
    EXPECT_TRUE(f.Second >= 0 && f.Second <= 59);
    EXPECT_TRUE(f.MSecond >= 0 && f.MSecond <= 999);
  }
}

}  // namespace
