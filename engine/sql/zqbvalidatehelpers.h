// Small helpers the validater's units share: nil-safe argument access, the
// set-operation test of a query, a scope that sets a variable and restores
// it, and the data-type groups the type rules speak of. Internal to the
// validater (zqbvalidate*.cpp).
#pragma once

#include <cstdint>

#include "engine/sql/zqbtoken.h"
#include "engine/values/zqbdatatype.h"

namespace zqbvalidate {

// A query that follows a set operator (its argument 1 carries one).
inline bool IsSetMember(const TZQBExprToken* Query) {
  const TZQBExprToken* marker = ZQBArg(Query, ZQB_QUERY_SETOP_ARG);
  return marker != nullptr && marker->TokenOperator != toNONE;
}

// Sets Variable to Value and puts the old value back when the scope ends.
template <typename T>
class TValueScope {
 public:
  TValueScope(T& Variable, T Value) : FVariable(Variable), FSaved(Variable) { FVariable = Value; }
  ~TValueScope() { FVariable = FSaved; }
  TValueScope(const TValueScope&) = delete;
  TValueScope& operator=(const TValueScope&) = delete;

 private:
  T& FVariable;
  T FSaved;
};

inline bool IsIntegerType(int32_t T) { return T >= ZQB_DT_SMALLINT && T <= ZQB_DT_BIGINT; }
inline bool IsNumericType(int32_t T) { return T >= ZQB_DT_SMALLINT && T <= ZQB_DT_DECIMAL; }
inline bool IsIntervalType(int32_t T) {
  return T == ZQB_DT_YEARMONTH_INTERVAL || T == ZQB_DT_DAYTIME_INTERVAL;
}
// YEAR or MONTH; one of the five day-time fields.
inline bool IsSingleFieldInterval(int32_t T, int32_t S) {
  if (T == ZQB_DT_YEARMONTH_INTERVAL) return S == ZQB_ST_YEAR || S == ZQB_ST_MONTH;
  if (T != ZQB_DT_DAYTIME_INTERVAL) return false;
  return S == ZQB_ST_DAY || S == ZQB_ST_HOUR || S == ZQB_ST_MINUTE || S == ZQB_ST_SECOND ||
         S == ZQB_ST_MSECOND;
}
inline bool IsDayFieldInterval(int32_t T, int32_t S) {
  return T == ZQB_DT_DAYTIME_INTERVAL && (S & ZQB_ST_DAY) != 0;
}
inline bool IsDynamicParameter(const TZQBExprToken* Token) {
  return Token != nullptr && Token->TokenType == ttDYNPARAMREF;
}

}  // namespace zqbvalidate
