// Numeric helpers. Rounding and truncation follow the engine's fixed rules
// (half away from zero; a 1e-12 nudge before float truncation); every
// float-to-integer step is range-checked first.
#include "engine/foundation/zqbmath.h"

#include <atomic>
#include <cmath>

#include "platform/zqbplthread.h"

namespace {

// Exactly representable as a double, whereas INT64_MAX is not and would round up to this value.
// The upper bound is therefore tested as exclusive, while -2^63 itself is a valid result.
constexpr double kTwoPow63 = 9223372036854775808.0;

[[noreturn]] void RaiseInvalidOperation() {
  throw EZQBMathError(u"Invalid floating point operation");
}

[[noreturn]] void RaiseDivisionByZero() {
  throw EZQBMathError(u"Floating point division by zero");
}

[[noreturn]] void RaiseOverflow() { throw EZQBMathError(u"Floating point overflow"); }

[[noreturn]] void RaiseRangeError() { throw EZQBRangeError(u"Range check error"); }

// 10 to the power Decimals (0..20), computed in single precision and widened:
// exact up to 10 decimals.
double DecimalScale(int32_t Decimals) {
  if (Decimals > 20) Decimals = 20;
  if (Decimals < 0) Decimals = 0;
  return static_cast<double>(static_cast<float>(std::pow(10.0, Decimals)));
}

// 10^Decimals * 10000 for Decimals 1..3.
int64_t CurrencyScale(int32_t Decimals) {
  int64_t m = 10000;
  for (int32_t i = 0; i < Decimals; ++i) m *= 10;
  return m;
}

int64_t CheckedCurrency(__int128 Value) {
  if (Value > INT64_MAX || Value < INT64_MIN) RaiseRangeError();
  return static_cast<int64_t>(Value);
}

int64_t CheckedInteger(double Value) {
  // NaN fails every comparison, so it needs its own test. The check must precede the cast, which
  // is undefined for values outside the 64-bit range.
  if (std::isnan(Value) || Value >= kTwoPow63 || Value < -kTwoPow63) RaiseRangeError();
  return static_cast<int64_t>(Value);
}

}  // namespace

int32_t MinInteger(int32_t A, int32_t B) { return A < B ? A : B; }
int32_t MaxInteger(int32_t A, int32_t B) { return A > B ? A : B; }
int64_t MinLargeInt(int64_t A, int64_t B) { return A < B ? A : B; }
int64_t MaxLargeInt(int64_t A, int64_t B) { return A > B ? A : B; }

int32_t IncrementCounter(int32_t& Counter, int32_t Amount) {
  // A counter standing at INT32_MAX restarts at Amount: with Amount 3, 10 becomes 13 and INT32_MAX
  // becomes 3. The other branch adds as unsigned to avoid signed overflow.
  if (Counter == INT32_MAX)
    Counter = Amount;
  else
    Counter = static_cast<int32_t>(static_cast<uint32_t>(Counter) + static_cast<uint32_t>(Amount));
  return Counter;
}

int32_t InterlockedIncrementCounter(int32_t& Counter, int32_t RestartValue) {
  std::atomic_ref<int32_t> counter(Counter);
  for (;;) {
    int32_t old_value = counter.load();
    const int32_t new_value = old_value == INT32_MAX ? RestartValue : old_value + 1;
    // The exchange succeeds only if no other thread changed the counter since the load; otherwise
    // the loop reads it again. At INT32_MAX the restart value itself is stored and returned.
    const bool swapped = counter.compare_exchange_strong(old_value, new_value);
    zqbpl::SleepMilliseconds(0);
    if (swapped) return new_value;
  }
}

double TruncateFloat(double Value, int32_t Decimals) {
  if (Value == 0) return 0;
  if (Decimals > 20) Decimals = 20;
  const double scale = DecimalScale(Decimals);
  // The nudge offsets decimals stored slightly too low. 0.29 * 100 gives 28.999999999999996, which
  // would truncate to 0.28; nudged, it passes 29 and yields 0.29. It grows with the magnitude and
  // is at least 1e-12. Truncation to whole numbers below does not use it.
  double nudge = std::fabs(Value) * 1e-12;
  if (nudge < 1e-12) nudge = 1e-12;
  if (Decimals < 1) return std::trunc(Value);
  const double scaled = (Value > 0 ? Value + nudge : Value - nudge) * scale;
  // A NaN or a scaled value beyond the 64-bit range has no integer step.
  if (!(std::fabs(scaled) < kTwoPow63)) return Value;
  return static_cast<double>(static_cast<int64_t>(scaled)) / scale;
}

double RoundFloat(double Value, int32_t Decimals) {
  if (Value == 0) return 0;
  if (Decimals > 20) Decimals = 20;
  const double scale = DecimalScale(Decimals);
  // Adding a half with the sign of the value and then cutting towards zero rounds halves away from
  // zero: 2.5 becomes 3, -2.5 becomes -3, and 0.125 to 2 decimals becomes 0.13.
  if (Value > 0) {
    if (Decimals < 1) return std::trunc(Value + 0.5);
    return std::trunc(Value * scale + 0.5) / scale;
  }
  if (Value < 0) {
    if (Decimals < 1) return std::trunc(Value - 0.5);
    return std::trunc(Value * scale - 0.5) / scale;
  }
  return Value;  // NaN
}

int64_t TruncateCurrency(int64_t Value, int32_t Decimals) {
  if (Value == 0 || Decimals >= 4) return Value;
  if (Decimals < 1) return (Value / 10000) * 10000;
  const int64_t m = CurrencyScale(Decimals);
  // The product can exceed 64 bits, hence the wider type. For 12.3456 (123456) and 2 decimals, m
  // is 1000000, t is 12345600, q is 1234 and the result is 123400. Division cuts towards zero, so
  // the result never grows in magnitude and needs no range check.
  const __int128 t = static_cast<__int128>(Value) * m / 10000;
  const __int128 q = t / 10000;
  return static_cast<int64_t>(q * 100000000 / m);
}

int64_t RoundCurrency(int64_t Value, int32_t Decimals) {
  if (Value == 0 || Decimals >= 4) return Value;
  const __int128 half = Value > 0 ? 5000 : -5000;
  if (Decimals < 1) return CheckedCurrency((static_cast<__int128>(Value) + half) / 10000 * 10000);
  const int64_t m = CurrencyScale(Decimals);
  const __int128 t = static_cast<__int128>(Value) * m / 10000;
  // Same scaling as TruncateCurrency, with a signed half added before the cut: 123456 to 2
  // decimals gives 12350600 / 10000 = 1235, hence 123500. Rounding away from zero can pass the
  // 64-bit limits, so the result is checked and raises a range error.
  const __int128 r = (t + half) / 10000;
  return CheckedCurrency(r * 100000000 / m);
}

double ArcCosine(double X) {
  // NaN fails both comparisons and passes through to a NaN result; only real numbers outside -1..1
  // raise. ArcSine does the same.
  if (X < -1 || X > 1) RaiseInvalidOperation();
  return std::acos(X);
}

double ArcSine(double X) {
  if (X < -1 || X > 1) RaiseInvalidOperation();
  return std::asin(X);
}

double ArcTangent2(double Y, double X) { return std::atan2(Y, X); }

double Tangent(double X) { return std::tan(X); }

double Cotangent(double X) {
  const double t = std::tan(X);
  // Catches an exact zero tangent, as for X = 0. A double near pi gives a tiny nonzero tangent and
  // so a very large finite result.
  if (t == 0) RaiseDivisionByZero();
  return 1 / t;
}

double RadiansToDegrees(double X) { return X * 57.29577951308232; }

double DegreesToRadians(double X) { return X * 0.017453292519943295; }

double Logarithm10(double X) {
  if (X == 0) RaiseDivisionByZero();
  if (X < 0) RaiseInvalidOperation();
  return std::log10(X);
}

double RaiseToPower(double Base, double Exponent) {
  const double r = std::pow(Base, Exponent);
  // Errors are raised only when the operands did not already carry the NaN or infinity. -8 to the
  // power 0.5 is invalid, 0 to the power -1 is a division by zero and 10 to the power 400
  // overflows.
  if (std::isnan(r) && !std::isnan(Base) && !std::isnan(Exponent)) RaiseInvalidOperation();
  if (std::isinf(r) && std::isfinite(Base) && std::isfinite(Exponent)) {
    if (Base == 0) RaiseDivisionByZero();
    RaiseOverflow();
  }
  return r;
}

// Rounds first and checks afterwards, so NaN, infinities and results beyond 64 bits raise a range
// error. -2.5 gives -2 here and -3 from FloorOfFloat.
int64_t CeilingOfFloat(double X) { return CheckedInteger(std::ceil(X)); }

int64_t FloorOfFloat(double X) { return CheckedInteger(std::floor(X)); }
