// Numeric helpers shared by the whole engine: minimum and maximum, the
// wrap-around counters (versions, row IDs, handles, update cycles), rounding
// and truncation of doubles and currency values (64-bit counts of
// ten-thousandths: 1.5 is 15000), and the mathematical helpers behind the SQL
// functions. Only InterlockedIncrementCounter is safe on a counter that other
// threads change; every other routine is a plain computation.
//
// Floating-point errors (an argument outside the function's domain, a division
// by zero, an overflow) raise EZQBMathError; an integer result outside the
// 64-bit range raises EZQBRangeError. No routine here casts an out-of-range
// double to an integer.
#pragma once

#include <cstdint>

#include "engine/foundation/zqberror.h"

class EZQBMathError : public EZQBBaseException {
 public:
  explicit EZQBMathError(const std::u16string& Msg) : EZQBBaseException(Msg) {}
};

class EZQBRangeError : public EZQBBaseException {
 public:
  explicit EZQBRangeError(const std::u16string& Msg) : EZQBBaseException(Msg) {}
};

int32_t MinInteger(int32_t A, int32_t B);
int32_t MaxInteger(int32_t A, int32_t B);
int64_t MinLargeInt(int64_t A, int64_t B);
int64_t MaxLargeInt(int64_t A, int64_t B);

// Not atomic: Counter becomes Amount when it is 2147483647, else
// Counter + Amount in 32-bit two's-complement arithmetic. Returns the new value.
int32_t IncrementCounter(int32_t& Counter, int32_t Amount);
// Atomic increment by 1 that restarts at RestartValue after 2147483647: a
// compare-and-swap loop that yields the thread after every attempt.
int32_t InterlockedIncrementCounter(int32_t& Counter, int32_t RestartValue);

// Truncation toward zero at Decimals places (capped at 20), with a nudge of
// |Value| * 1e-12 (at least 1e-12) so that 2.3 stays 2.3. A value whose scaled
// form reaches 2^63 is returned as it is.
double TruncateFloat(double Value, int32_t Decimals);
// Rounding half away from zero at Decimals places (capped at 20), in double.
double RoundFloat(double Value, int32_t Decimals);
// Currency truncation toward zero / rounding half away from zero at Decimals
// places; Decimals of 4 or more leave the value as it is. Exact (128-bit)
// arithmetic; a rounded result beyond the 64-bit range raises EZQBRangeError.
int64_t TruncateCurrency(int64_t Value, int32_t Decimals);
int64_t RoundCurrency(int64_t Value, int32_t Decimals);

// Outside -1..1: EZQBMathError.
double ArcCosine(double X);
double ArcSine(double X);
// The angle of the point (X, Y); the first argument is Y.
double ArcTangent2(double Y, double X);
double Tangent(double X);
// 1 / tan(X); a tangent of 0 raises EZQBMathError (division by zero).
double Cotangent(double X);
double RadiansToDegrees(double X);
double DegreesToRadians(double X);
// 0: EZQBMathError (division by zero); below 0: EZQBMathError (invalid).
double Logarithm10(double X);
// A NaN or an infinity from finite arguments raises EZQBMathError.
double RaiseToPower(double Base, double Exponent);
// Smallest integer not below X / largest not above X, in 64 bits; NaN or a
// result outside the 64-bit range raises EZQBRangeError.
int64_t CeilingOfFloat(double X);
int64_t FloorOfFloat(double X);
