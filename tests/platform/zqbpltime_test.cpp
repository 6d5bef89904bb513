// Tick count: monotonic milliseconds truncated to 32 bits, injectable; the
// wall clock's fields against the system clock, in UTC and in a set zone.
#include "platform/zqbpltime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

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

// The coarse count is the same count in the kernel tick's steps: never ahead
// of the precise one read after it, behind it by a few ticks at most (a tick
// can be skipped while a processor idles; a tenth of a second is far more
// than that), moving with it over a sleep, and replaced by the test's source
// as well.
TEST(PlatformTime, CoarseTickCountFollowsTheTickCountInSteps) {
  constexpr uint32_t kLagBound = 100;
  for (int i = 0; i < 200; ++i) {
    // Read between two precise counts: a pause of the thread between the
    // reads only widens the window.
    const uint32_t before = zqbpl::GetTickCount();
    const uint32_t coarse = zqbpl::GetCoarseTickCount();
    const uint32_t after = zqbpl::GetTickCount();
    // Unsigned differences: a coarse count ahead of after is huge.
    ASSERT_LE(after - coarse, after - before + kLagBound)
        << coarse << " in " << before << ".." << after;
  }
  const uint32_t start = zqbpl::GetCoarseTickCount();
  zqbpl::SleepMilliseconds(2 * kLagBound);
  const uint32_t elapsed = zqbpl::GetCoarseTickCount() - start;
  EXPECT_GE(elapsed, kLagBound);
  EXPECT_LT(elapsed, 5000u);
  zqbpl::SetTickSourceForTest(&FixedTick);
  EXPECT_EQ(zqbpl::GetCoarseTickCount(), 0xFFFFFFFAu);
  zqbpl::SetTickSourceForTest(nullptr);
  EXPECT_LT(static_cast<uint32_t>(zqbpl::GetTickCount() - zqbpl::GetCoarseTickCount()), kLagBound);
}

namespace {

// Milliseconds since 1970 that the calendar fields name.
int64_t FieldsMs(const zqbpl::TPlClockFields& F) {
  using namespace std::chrono;
  const sys_days day{year{F.Year} / month{static_cast<unsigned>(F.Month)} /
                     static_cast<unsigned>(F.Day)};
  return duration_cast<milliseconds>(day.time_since_epoch()).count() +
         ((int64_t{F.Hour} * 60 + F.Minute) * 60 + F.Second) * 1000 + F.MSecond;
}

int64_t SystemMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Sets the process's time zone for one test and puts the old one back.
class TZoneScope {
 public:
  explicit TZoneScope(const char* Zone) {
    const char* old = std::getenv("TZ");
    if (old != nullptr) FOld = old;
    setenv("TZ", Zone, 1);
    tzset();
  }
  ~TZoneScope() {
    if (FOld) {
      setenv("TZ", FOld->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> FOld;
};

TEST(PlatformWallClock, FieldsAreInRange) {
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

TEST(PlatformWallClock, UtcMatchesTheSystemClock) {
  const int64_t before = SystemMs();
  const int64_t read = FieldsMs(zqbpl::ReadWallClock(true));
  const int64_t after = SystemMs();
  EXPECT_GE(read, before);
  EXPECT_LE(read, after);
}

TEST(PlatformWallClock, LocalTimeIsTheSystemClockInTheProcessZone) {
  // A fixed zone five and a half hours east of UTC, without daylight time.
  TZoneScope zone("<+0530>-05:30");
  constexpr int64_t kOffsetMs = (5 * 60 + 30) * 60 * 1000;
  const int64_t before = SystemMs();
  const int64_t read = FieldsMs(zqbpl::ReadWallClock(false));
  const int64_t after = SystemMs();
  EXPECT_GE(read, before + kOffsetMs);
  EXPECT_LE(read, after + kOffsetMs);
}

}  // namespace
