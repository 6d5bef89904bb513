// Numeric helpers: counters, rounding and truncation, the math functions and
// their floating-point and range errors.
#include "engine/foundation/zqbmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

TEST(ZQBMath, MinMax) {
  EXPECT_EQ(MinInteger(-3, 2), -3);
  EXPECT_EQ(MaxInteger(-3, 2), 2);
  EXPECT_EQ(MinLargeInt(INT64_MIN, 0), INT64_MIN);
  EXPECT_EQ(MaxLargeInt(INT64_MAX, 0), INT64_MAX);
}

// Only a counter already at 2147483647 restarts from zero, so 2147483647 plus 7 gives 7. Other
// sums wrap in two's complement: 2147483640 plus 10 is 2147483650, less 2^32 is -2147483646.
TEST(ZQBMath, IncrementCounterWrapsAtTheTop) {
  struct Case {
    int32_t counter, amount, result;
  } cases[] = {{2147483647, 1, 1},          {2147483646, 1, 2147483647}, {5, 10, 15},
               {2147483647, 7, 7},          {2147483640, 10, -2147483646},  // two's complement
               {-5, -2147483647, 2147483644}};
  for (const Case& c : cases) {
    // The counter is passed by reference and changed, so each case works on a copy. The return
    // value and the variable must agree afterwards.
    int32_t counter = c.counter;
    EXPECT_EQ(IncrementCounter(counter, c.amount), c.result) << c.counter << " + " << c.amount;
    EXPECT_EQ(counter, c.result);
  }
}

TEST(ZQBMath, InterlockedIncrementCounterRestartsAndCountsEveryThread) {
  int32_t counter = 2147483647;
  EXPECT_EQ(InterlockedIncrementCounter(counter, 1), 1);
  EXPECT_EQ(counter, 1);
  // The count starts from zero so that four threads of 500 steps must give exactly 2000; a lost
  // update would leave it lower.
  counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&counter] {
      for (int i = 0; i < 500; ++i) InterlockedIncrementCounter(counter, 1);
    });
  // Every thread must be joined before the counter is read. Destroying a thread that is still
  // joinable would also end the process.
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 2000);
}

// Truncation goes toward zero, so -2.75 to one decimal is -2.7, not -2.8. A decimals value of -1
// acts as 0, and 25 gives the same result as 20.
TEST(ZQBMath, TruncateFloat) {
  struct Case {
    double value;
    int32_t decimals;
    double result;
  } cases[] = {{2.3, 1, 2.3},   {-2.75, 1, -2.7}, {5.9, 0, 5},      {0, 3, 0},
               {-5.9, 0, -5},   {1.2399, 2, 1.23}, {2.3, 25, 2.3},  {123.456, -1, 123}};
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(TruncateFloat(c.value, c.decimals), c.result) << c.value << "," << c.decimals;
  EXPECT_EQ(TruncateFloat(2.3, 25), TruncateFloat(2.3, 20));
}

TEST(ZQBMath, TruncateFloatBeyondTheIntegerRangeReturnsTheValue) {
  // 1e17 fits in 64 bits by itself, but counted in hundredths it is 1e19, above the limit of about
  // 9.22e18. Such values come back unchanged.
  const double big[] = {1e300, -1e300, 9.3e18, 1e17};
  for (double v : big) EXPECT_EQ(TruncateFloat(v, 2), v) << v;
  // NaN compares unequal to itself, so it can't go through the equality loop above.
  EXPECT_TRUE(std::isnan(TruncateFloat(std::nan(""), 2)));
  EXPECT_TRUE(std::isinf(TruncateFloat(INFINITY, 0)));
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The double nearest to 1.005 lies
// slightly below it, so two decimals give 1.0, while 1.25 is exact and becomes 1.3.
TEST(ZQBMath, RoundFloat) {
  struct Case {
    double value;
    int32_t decimals;
    double result;
  } cases[] = {{2.5, 0, 3},     {-2.5, 0, -3},   {1.005, 2, 1.0},  {0, 2, 0},
               {1.25, 1, 1.3},  {-1.25, 1, -1.3}, {2.4, -3, 2}};
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(RoundFloat(c.value, c.decimals), c.result) << c.value << "," << c.decimals;
  EXPECT_EQ(RoundFloat(1.23456789, 25), RoundFloat(1.23456789, 20));
}

TEST(ZQBMath, CurrencyRoundingAndTruncation) {
  // Values are in ten-thousandths: 12350 is 1.2350, which to two decimals rounds to 12400 and
  // truncates to 12300. Four or more decimals leave the value as it is.
  struct Case {
    int64_t value;
    int32_t decimals;
    int64_t rounded, truncated;
  } cases[] = {
      {12345, 2, 12300, 12300},       {12350, 2, 12400, 12300},   {-12350, 2, -12400, -12300},
      {12399, 2, 12400, 12300},       {123456, 4, 123456, 123456}, {123456, 9, 123456, 123456},
      {125000, 0, 130000, 120000},    {-129900, 0, -130000, -120000},
      {0, 2, 0, 0},                   {15, 3, 20, 10},             {-5, 3, -10, 0},
      {INT64_MAX, 4, INT64_MAX, INT64_MAX}};
  for (const Case& c : cases) {
    EXPECT_EQ(RoundCurrency(c.value, c.decimals), c.rounded) << c.value << "," << c.decimals;
    EXPECT_EQ(TruncateCurrency(c.value, c.decimals), c.truncated) << c.value << "," << c.decimals;
  }
}

TEST(ZQBMath, CurrencyNearTheLimitsIsExact) {
  // -922337203685477.5807 truncates to -922337203685477.5; rounded it would be .6.
  EXPECT_EQ(TruncateCurrency(INT64_MIN + 1, 1), -9223372036854775000);
  EXPECT_EQ(RoundCurrency(INT64_MIN, 2), -9223372036854775800);
  EXPECT_EQ(TruncateCurrency(INT64_MAX, 3), 9223372036854775800);
  // Rounding away from zero past either end of the range is a range error.
  EXPECT_THROW(RoundCurrency(INT64_MAX, 0), EZQBRangeError);
  EXPECT_THROW(RoundCurrency(INT64_MIN + 1, 1), EZQBRangeError);
  EXPECT_EQ(TruncateCurrency(INT64_MIN, 0), -9223372036854770000);
}

TEST(ZQBMath, MathFunctions) {
  EXPECT_DOUBLE_EQ(ArcCosine(1), 0);
  EXPECT_DOUBLE_EQ(ArcSine(1), M_PI / 2);
  EXPECT_DOUBLE_EQ(ArcTangent2(1, 0), M_PI / 2);  // Y first
  EXPECT_DOUBLE_EQ(ArcTangent2(0, -1), M_PI);
  EXPECT_DOUBLE_EQ(Tangent(M_PI / 4), std::tan(M_PI / 4));
  EXPECT_DOUBLE_EQ(Cotangent(M_PI / 4), 1 / std::tan(M_PI / 4));
  EXPECT_DOUBLE_EQ(RadiansToDegrees(M_PI), 180);
  EXPECT_DOUBLE_EQ(DegreesToRadians(180), M_PI);
  EXPECT_DOUBLE_EQ(Logarithm10(1000), 3);
  EXPECT_DOUBLE_EQ(RaiseToPower(2, 10), 1024);
  EXPECT_DOUBLE_EQ(RaiseToPower(4, 0.5), 2);
}

TEST(ZQBMath, FloatingPointErrorsRaise) {
  EXPECT_THROW(ArcCosine(2), EZQBMathError);
  EXPECT_THROW(ArcSine(-1.5), EZQBMathError);
  EXPECT_THROW(Cotangent(0), EZQBMathError);
  EXPECT_THROW(Logarithm10(0), EZQBMathError);
  EXPECT_THROW(Logarithm10(-1), EZQBMathError);
  // A negative base with a fractional exponent has no real result, and 1.0 / 3 is not exactly one
  // third anyway.
  EXPECT_THROW(RaiseToPower(-8, 1.0 / 3), EZQBMathError);
  EXPECT_THROW(RaiseToPower(0, -1), EZQBMathError);
  // 10^400 is past the largest double, about 1.8e308, so overflow raises instead of returning
  // infinity.
  EXPECT_THROW(RaiseToPower(10, 400), EZQBMathError);
}

TEST(ZQBMath, CeilingAndFloorIn64Bits) {
  struct Case {
    double value;
    int64_t ceiling, floor;
  } cases[] = {{-0.5, 0, -1},
               {2.1, 3, 2},
               {-2.1, -2, -3},
               {7, 7, 7},
               {3e9, 3000000000, 3000000000},
               {-3e9 - 0.5, -3000000000, -3000000001},
               {-9223372036854775808.0, INT64_MIN, INT64_MIN}};
  for (const Case& c : cases) {
    EXPECT_EQ(CeilingOfFloat(c.value), c.ceiling) << c.value;
    EXPECT_EQ(FloorOfFloat(c.value), c.floor) << c.value;
  }
}

TEST(ZQBMath, CeilingAndFloorOutsideInt64RaiseRangeError) {
  // The first value is 2^63, one more than INT64_MAX. Its negative is INT64_MIN and is accepted in
  // the test above, so the two ends need different comparisons.
  const double bad[] = {9223372036854775808.0, 1e19, -1e19, 1e300, INFINITY, -INFINITY,
                        std::numeric_limits<double>::quiet_NaN()};
  for (double v : bad) {
    EXPECT_THROW(CeilingOfFloat(v), EZQBRangeError) << v;
    EXPECT_THROW(FloorOfFloat(v), EZQBRangeError) << v;
  }
}

}  // namespace
