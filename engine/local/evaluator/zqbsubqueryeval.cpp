// The local evaluator's sub-query operations: a query token's value runs the
// query (scalar uses then read the value itself), IN searches its result and
// EXISTS asks whether it has a row. The values are the execution layer's
// (TZQBSubQueryValue); a query token without one answers nothing here.
#include <typeinfo>
#include <vector>

#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/evaluator/zqbtokenvalues.h"
#include "engine/sql/zqbtoken.h"
#include "engine/values/zqbvalue.h"

namespace {

// The query token's value as a sub-query value. Asked for every row an IN or
// a scalar sub-query is evaluated for; the cast is a cross cast (the
// interface is not a base of TZQBValue).
TZQBSubQueryValue* SubQueryValue(TZQBExprToken* Token) {
  TZQBValue* value = Token != nullptr ? Token->Value.get() : nullptr;
  if (value == nullptr) return nullptr;
  return KeptValueCast<TZQBSubQueryValue>(value, typeid(*value));
}

void StoreTruth(TZQBExprToken* ResultToken, bool Value) {
  TZQBValue* result = ResultToken->Value.get();
  if (result == nullptr) return;
  result->SetNullFlag(false);
  result->SetAsBoolean(Value);
}

}  // namespace

void TZQBLocalExprEvaluator::EvaluateQuery(TZQBExprToken* Token) {
  if (TZQBSubQueryValue* value = SubQueryValue(Token)) value->ExecuteQuery();
}

void TZQBLocalExprEvaluator::EvaluateInQuery(TZQBExprToken* LeftToken, int32_t PartialLength,
                                             TZQBExprToken* QueryToken,
                                             TZQBExprToken* ResultToken) {
  TZQBSubQueryValue* query = SubQueryValue(QueryToken);
  if (query == nullptr || LeftToken == nullptr || LeftToken->Value == nullptr) {
    StoreTruth(ResultToken, false);
    return;
  }
  std::vector<TZQBValue*> values;
  if (LeftToken->TokenType == ttROWVALUE) {
    for (int32_t i = 0; i < LeftToken->NumArguments(); ++i) {
      TZQBExprToken* element = LeftToken->Argument(i);
      if (element != nullptr && element->Value != nullptr) values.push_back(element->Value.get());
    }
  } else {
    values.push_back(LeftToken->Value.get());
  }
  StoreTruth(ResultToken,
             query->LocateValues(values, PartialLength, LeftToken->IgnoreCase()));
}

void TZQBLocalExprEvaluator::EvaluateExists(TZQBExprToken* QueryToken, TZQBExprToken* ResultToken) {
  TZQBSubQueryValue* query = SubQueryValue(QueryToken);
  StoreTruth(ResultToken, query != nullptr && query->HasRows());
}
