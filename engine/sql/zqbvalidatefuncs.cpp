// Validater, built-in functions: the functions table and one handler per
// function family. Each handler validates its arguments, gives a dynamic
// parameter argument the type its position implies, checks the arguments'
// type classes and types the result; functions without a handler keep the
// type the parser gave them. See zqbvalidate.h.
#include <algorithm>
#include <climits>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbexpr.h"
#include "engine/sql/zqbvalidate.h"
#include "engine/sql/zqbvalidatehelpers.h"
#include "engine/values/zqbdatatype.h"

using namespace zqbvalidate;

namespace {

// The value of a constant count or length, clamped to what a length holds.
int32_t ConstantLength(const TZQBExprToken* Token) {
  // Reading the number as 64 bits before clamping matters: 3000000000 becomes 2147483647 here and
  // -5 becomes 0, whereas narrowing straight to int32_t could turn a large count into a negative
  // length.
  const int64_t value = StringToLargeInt(Token->TokenConstant);
  return static_cast<int32_t>(std::clamp<int64_t>(value, 0, INT32_MAX));
}

// Accepts null so that a handler can pass an optional argument, such as the length of SUBSTRING,
// without testing it first.
bool IsConstant(const TZQBExprToken* Token) {
  return Token != nullptr && Token->TokenType == ttCONST;
}

}  // namespace

// Writes only the slots of the operators listed here. ValidateFunction takes a null slot to mean
// that there is no handler, so the other slots must already be null. A new function needs an entry
// here before its handler can run.
void TZQBExprValidater::FillFunctionsTable() {
  using V = TZQBExprValidater;
  // The slot number is the operator's distance from ZQB_FIRST_FUNCTION, the same sum that
  // ValidateFunction does. There is no range test here, so each operator listed must lie between
  // ZQB_FIRST_FUNCTION and ZQB_LAST_FUNCTION.
  auto set = [this](std::initializer_list<TZQBTokenOperator> Ops, THandler Handler) {
    for (TZQBTokenOperator op : Ops) FFunctionsTable[op - ZQB_FIRST_FUNCTION] = Handler;
  };
  set({toSUM, toRUNSUM}, &V::ValidateSumFunction);
  set({toSUMSQUARE}, &V::ValidateSumSquareFunction);
  set({toMIN, toMAX}, &V::ValidateMinMaxFunction);
  set({toAVG}, &V::ValidateAvgFunction);
  set({toSTDDEV}, &V::ValidateStdDevFunction);
  set({toCOUNT}, &V::ValidateCountFunction);
  set({toLIST}, &V::ValidateListFunction);
  set({toICASE}, &V::ValidateCaseFunction);
  set({toCASEOPTION}, &V::ValidateCaseOptions);
  set({toCASERESULT}, &V::ValidateCaseResults);
  set({toCAST}, &V::ValidateCastFunction);
  set({toUPPER, toLOWER}, &V::ValidateUpperLowerFunction);
  set({toLEFT, toRIGHT}, &V::ValidateLeftRightFunction);
  set({toREPEATSTR}, &V::ValidateRepeatFunction);
  set({toSUBSTRING}, &V::ValidateSubstringFunction);
  set({toCONCAT}, &V::ValidateConcatFunction);
  set({toTRIM, toTRIMBOTH, toTRIMLEADING, toTRIMTRAILING}, &V::ValidateTrimFunction);
  set({toREPLACE}, &V::ValidateReplaceFunction);
  set({toPOS, toOCCURS, toLASTIDENTITY}, &V::ValidatePosFunction);
  set({toLENGTH}, &V::ValidateLengthFunction);
  set({toQUOTEDSTR}, &V::ValidateQuotedStrFunction);
  set({toABS}, &V::ValidateAbsFunction);
  set({toROUND, toTRUNCATE}, &V::ValidateRoundFunction);
  set({toACOS, toASIN, toATAN, toCOS, toCOT, toDEGREES, toEXP, toLOG, toLOG10, toRADIANS, toSIN,
       toSQRT, toTAN},
      &V::ValidateFloatFunction);
  set({toCEILING, toFLOOR, toSIGN}, &V::ValidateIntegerFunction);
  set({toATAN2, toPOWER}, &V::ValidateTwoFloatFunction);
  set({toPI}, &V::ValidatePiFunction);
  set({toRAND}, &V::ValidateRandFunction);
  set({toEXTRACTYEAR, toEXTRACTMONTH, toEXTRACTWEEK, toEXTRACTDAY, toEXTRACTDAYOFWEEK,
       toEXTRACTDAYOFYEAR, toEXTRACTHOUR, toEXTRACTMINUTE, toEXTRACTSECOND, toEXTRACTMSECOND},
      &V::ValidateExtractFunction);
  set({toIIF}, &V::ValidateIfFunction);
  set({toIFNULL}, &V::ValidateIfNullFunction);
  set({toNULLIF}, &V::ValidateNullIfFunction);
  set({toCOALESCE}, &V::ValidateCoalesceFunction);
  set({toEXISTS}, &V::ValidateExistsFunction);
  set({toABORTED, toLOADINGUPDATES}, &V::ValidateTruthFunction);
  set({toINTRANS}, &V::ValidateInTransFunction);
  set({toBOF, toEOF, toROWCOUNT, toSENSITIVE, toCOLCOUNT}, &V::ValidateCursorFunction);
  set({toCOLNAME}, &V::ValidateColumnNameFunction);
  set({toROWSAFFECTED, toSTMTRESULT}, &V::ValidateStatementFunction);
  set({toCARDINALITY}, &V::ValidateCardinalityFunction);
  set({toUDF}, &V::ValidateUDF);
}

void TZQBExprValidater::ValidateFunction(TZQBExprToken* Token) {
  const int32_t op = Token->TokenOperator;
  // The range test protects the table index. An operator outside the range is left as it is, just
  // like one whose slot is null.
  if (op >= ZQB_FIRST_FUNCTION && op <= ZQB_LAST_FUNCTION) {
    const THandler handler = FFunctionsTable[op - ZQB_FIRST_FUNCTION];
    if (handler != nullptr) (this->*handler)(Token);
  }
  // Reported after the handler, so that FExpr sees the token with its result type in place. It is
  // also reported for functions without a handler and for handlers that returned early because an
  // argument was missing.
  FExpr->FunctionFound(Token);
}

// Validates whatever stands in each slot and skips empty ones. It checks no types: the handlers
// call it first, then give dynamic parameters their type, then check the type classes, and type
// the result last.
void TZQBExprValidater::ValidateArguments(TZQBExprToken* Token) {
  for (int32_t i = 0; i < Token->NumArguments(); ++i)
    if (Token->Argument(i) != nullptr) ValidateOperand(Token->Argument(i));
}

// ---- Aggregates ----------------------------------------------------------------------------

void TZQBExprValidater::ValidateSumFunction(TZQBExprToken* Token) {
  TZQBExprToken* a = ZQBArg(Token, 0);
  if (a == nullptr) return;
  ValidateOperand(a);
  // The running sum of an AVG (marked hidden) also adds up dates and times.
  CheckTypeSet(a, Token->Hidden ? zqbtypes::NumericDateTimeOrInterval()
                                : zqbtypes::NumericOrInterval());
  // The sum of a small integer type gets the next wider one, since a few rows can exceed the
  // argument's own range: two SMALLINT values of 20000 add up to 40000, above 32767. Any other
  // type, BIGINT included, is kept as it is.
  if (a->DataType() == ZQB_DT_SMALLINT) {
    Token->SetDataType(ZQB_DT_INTEGER);
  } else if (a->DataType() == ZQB_DT_INTEGER) {
    Token->SetDataType(ZQB_DT_BIGINT);
  } else {
    Token->AssignType(a);
  }
}

void TZQBExprValidater::ValidateSumSquareFunction(TZQBExprToken* Token) {
  TZQBExprToken* a = ZQBArg(Token, 0);
  if (a == nullptr) return;
  ValidateOperand(a);
  // The sum of squares is a number: a text argument could never be summed.
  CheckTypeSet(a, zqbtypes::NumericOrInterval());
  // The result does not follow the argument as in SUM. The square of 50000 is already 2500000000,
  // which no INTEGER holds.
  Token->SetDataType(ZQB_DT_FLOAT);
}

void TZQBExprValidater::ValidateMinMaxFunction(TZQBExprToken* Token) {
  TZQBExprToken* a = ZQBArg(Token, 0);
  if (a == nullptr) return;
  ValidateOperand(a);
  CheckNoBlob(a);
  // The result is one of the argument's own values, so it takes over the argument's type
  // unchanged. No type class is demanded; only a BLOB is refused.
  Token->AssignType(a);
}

void TZQBExprValidater::ValidateAvgFunction(TZQBExprToken* Token) {
  TZQBExprToken* a = ZQBArg(Token, 0);
  if (a == nullptr) return;
  ValidateOperand(a);
  // Dates and times are accepted here but not by a plain SUM. The hidden running sum that belongs
  // to an AVG has to accept the same set, so the two must be changed together.
  CheckTypeSet(a, zqbtypes::NumericDateTimeOrInterval());
  Token->AssignType(a);
}

void TZQBExprValidater::ValidateStdDevFunction(TZQBExprToken* Token) {
  TZQBExprToken* a = ZQBArg(Token, 0);
  if (a == nullptr) return;
  ValidateOperand(a);
  // Unlike AVG, dates and times are refused, and the result is FLOAT whatever the argument is.
  CheckTypeSet(a, zqbtypes::NumericOrInterval());
  Token->SetDataType(ZQB_DT_FLOAT);
}

void TZQBExprValidater::ValidateCountFunction(TZQBExprToken* Token) {
  // The argument may be missing, and its type is not checked because the result is a count of
  // INTEGER type in either case.
  if (TZQBExprToken* a = ZQBArg(Token, 0)) ValidateOperand(a);
  Token->SetDataType(ZQB_DT_INTEGER);
}

void TZQBExprValidater::ValidateListFunction(TZQBExprToken* Token) {
  TZQBExprToken* a = ZQBArg(Token, 0);
  if (a == nullptr) return;
  ValidateOperand(a);
  // The separator is optional. It must be text when given, but has no influence on the result,
  // which is a CLOB with the collation of the listed argument.
  TZQBExprToken* separator = ZQBArg(Token, 1);
  if (separator != nullptr) ValidateOperand(separator);
  CheckText(a);
  if (separator != nullptr) CheckText(separator);
  Token->SetDataType(ZQB_DT_BLOB);
  Token->SetSubType(ZQB_ST_CLOB);
  Token->Collation = a->Collation;
}

// ---- CASE and CAST ----------------------------------------------------------------------------

void TZQBExprValidater::ValidateCaseFunction(TZQBExprToken* Token) {
  // Argument 0 holds the conditions and argument 1 the results. These two lists have handlers of
  // their own in the functions table, ValidateCaseOptions and ValidateCaseResults.
  TZQBExprToken* options = ZQBArg(Token, 0);
  TZQBExprToken* results = ZQBArg(Token, 1);
  if (options == nullptr || results == nullptr) return;
  ValidateOperand(options);
  ValidateOperand(results);
  // This must follow the validation of the results, because that is when ValidateCaseResults
  // infers the common type copied here.
  Token->AssignType(results);
  if (FTransformBooleans) TransformBoolean(Token);
}

void TZQBExprValidater::ValidateCaseOptions(TZQBExprToken* Token) {
  for (int32_t i = 0; i < Token->NumArguments(); ++i) {
    TZQBExprToken* condition = Token->Argument(i);
    if (condition == nullptr) continue;
    ValidateOperand(condition);
    // The slot is read again after validation, so that the steps below work on the token that
    // stands in it now.
    condition = Token->Argument(i);
    // A parameter used as a condition has no type of its own yet. It must become BOOLEAN before
    // the type check on the next line looks at it.
    if (IsDynamicParameter(condition)) TypeDynamicParameter(condition, ZQB_DT_BOOLEAN);
    CheckTypeSet(condition, zqbtypes::BooleanOrInteger());
  }
}

void TZQBExprValidater::ValidateCaseResults(TZQBExprToken* Token) {
  ValidateArguments(Token);
  // Inference starts at argument 0, because each argument of this list is a result. IIF starts at
  // 1 to leave out its condition.
  InferResultType(0, Token);
}

void TZQBExprValidater::ValidateCastFunction(TZQBExprToken* Token) {
  // Argument 0 is the value and argument 1 the target type. Arguments 2 to 5 are optional
  // conversion settings, which must be constant texts or hold constant texts as their own
  // arguments.
  TZQBExprToken* value = ZQBArg(Token, 0);
  TZQBExprToken* target = ZQBArg(Token, 1);
  if (value == nullptr || target == nullptr) return;
  ValidateOperand(value);
  ValidateDataTypeToken(target);
  Token->AssignType(target);
  // The token already carries the target type from the line above, so it stands for the target in
  // this check. A NULL constant or a dynamic parameter brings no source type to compare, and the
  // check is skipped for them.
  if (!value->NullConstant() && !IsDynamicParameter(value)) CheckCastTypes(value, Token);
  CheckConstantText(ZQBArg(Token, 2));
  if (TZQBExprToken* time = ZQBArg(Token, 3)) {
    CheckConstantText(time);
    CheckConstantText(ZQBArg(time, 0));
    CheckConstantText(ZQBArg(time, 1));
  }
  if (TZQBExprToken* decimal = ZQBArg(Token, 4)) {
    CheckConstantText(decimal);
    if (decimal->TokenConstant.empty())
      InvalidExpressionError(decimal, u"the decimal character cannot be empty");
  }
  // This token only groups two texts: its own constant is not checked, just those of its two
  // arguments.
  if (TZQBExprToken* booleans = ZQBArg(Token, 5)) {
    CheckConstantText(ZQBArg(booleans, 0));
    CheckConstantText(ZQBArg(booleans, 1));
  }
}

// ---- Text functions ---------------------------------------------------------------------------

void TZQBExprValidater::ValidateUpperLowerFunction(TZQBExprToken* Token) {
  TZQBExprToken* a = ZQBArg(Token, 0);
  if (a == nullptr) return;
  ValidateOperand(a);
  // The parameter must be typed before CheckText, which would otherwise judge an argument without
  // a type, and before AssignType, which copies that type to the result.
  TypeDynamicParameter(a, ZQB_DT_CHAR);
  CheckText(a);
  Token->AssignType(a);
}

// LEFT, RIGHT and REPEAT: a text and an integer count, a result of the
// text's character type. False when an argument is missing.
bool TZQBExprValidater::ValidateTextAndCount(TZQBExprToken* Token, TZQBExprToken*& Text,
                                             TZQBExprToken*& Count) {
  // Both outputs are written even when the method returns false, and either may then be null.
  // Callers may use them only after a true result.
  Text = ZQBArg(Token, 0);
  Count = ZQBArg(Token, 1);
  if (Text == nullptr || Count == nullptr) return false;
  ValidateArguments(Token);
  TypeDynamicParameter(Text, ZQB_DT_CHAR);
  TypeDynamicParameter(Count, ZQB_DT_INTEGER);
  CheckText(Text);
  CheckInteger(Count);
  Token->AssignType(Text);
  // AdjustCharType works on the type just assigned, so it has to come second. The callers set a
  // length after this method returns, which makes theirs the one that stands.
  Token->AdjustCharType();
  return true;
}

void TZQBExprValidater::ValidateLeftRightFunction(TZQBExprToken* Token) {
  TZQBExprToken* text = nullptr;
  TZQBExprToken* count = nullptr;
  if (!ValidateTextAndCount(Token, text, count)) return;
  // A constant count fixes the length of the result: LEFT with a count of 10 gives 10, whatever
  // the length of the text. With any other count the length stays as ValidateTextAndCount left it.
  if (IsConstant(count)) Token->SetLength(ConstantLength(count));
}

void TZQBExprValidater::ValidateRepeatFunction(TZQBExprToken* Token) {
  TZQBExprToken* text = nullptr;
  TZQBExprToken* count = nullptr;
  if (!ValidateTextAndCount(Token, text, count)) return;
  if (IsConstant(count)) {
    // Multiplied in 64 bits because the product of two int32_t values can overflow: a text of
    // length 10 repeated 3 times gives 30, while 100000 times 50000 is 5000000000 and is capped at
    // INT32_MAX below.
    const int64_t length = int64_t{text->Length()} * ConstantLength(count);
    Token->SetLength(static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX)));
  }
}

void TZQBExprValidater::ValidateSubstringFunction(TZQBExprToken* Token) {
  TZQBExprToken* text = ZQBArg(Token, 0);
  TZQBExprToken* start = ZQBArg(Token, 1);
  if (text == nullptr || start == nullptr) return;
  TZQBExprToken* length = ZQBArg(Token, 2);
  ValidateArguments(Token);
  TypeDynamicParameter(text, ZQB_DT_CHAR);
  TypeDynamicParameter(start, ZQB_DT_INTEGER);
  TypeDynamicParameter(length, ZQB_DT_INTEGER);
  CheckText(text);
  CheckInteger(start);
  if (length != nullptr) CheckInteger(length);
  Token->AssignType(text);
  Token->AdjustCharType();
  // Without a length argument, or with one that is not a constant, the result keeps the length it
  // got with the type of the text. The start position does not enter into it.
  if (IsConstant(length)) Token->SetLength(ConstantLength(length));
}

void TZQBExprValidater::ValidateConcatFunction(TZQBExprToken* Token) {
  TZQBExprToken* a = ZQBArg(Token, 0);
  TZQBExprToken* b = ZQBArg(Token, 1);
  if (a == nullptr || b == nullptr) return;
  ValidateArguments(Token);
  TypeDynamicParameter(a, ZQB_DT_CHAR);
  TypeDynamicParameter(b, ZQB_DT_CHAR);
  CheckText(a);
  CheckText(b);
  // Concatenation is typed by the same rules as the + operator, from the types and sub types of
  // both sides. The collation below is worked out from the left side alone.
  Token->SetDataType(BinaryResultType(toADD, a->DataType(), a->SubType(), b->DataType(), b->SubType()));
  Token->SetSubType(
      BinaryResultSubType(toADD, a->DataType(), a->SubType(), b->DataType(), b->SubType()));
  Token->Collation = BinaryResultCollation(toADD, a->DataType(), a->SubType(), a->Collation);
  // Added in 64 bits and then capped: lengths 20 and 30 give 50, while INT32_MAX plus 10 stays at
  // INT32_MAX instead of wrapping to a negative length.
  const int64_t sum = int64_t{a->Length()} + b->Length();
  Token->SetLength(static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX)));
}

void TZQBExprValidater::ValidateTrimFunction(TZQBExprToken* Token) {
  // The characters to remove come first and the text second. The result takes its type from the
  // text, so swapping the two would type it by the wrong argument.
  TZQBExprToken* characters = ZQBArg(Token, 0);
  TZQBExprToken* text = ZQBArg(Token, 1);
  if (characters == nullptr || text == nullptr) return;
  ValidateArguments(Token);
  TypeDynamicParameter(characters, ZQB_DT_CHAR);
  TypeDynamicParameter(text, ZQB_DT_CHAR);
  CheckText(characters);
  CheckText(text);
  Token->AssignType(text);
  Token->AdjustCharType();
}

void TZQBExprValidater::ValidateReplaceFunction(TZQBExprToken* Token) {
  // The text to change is the last argument, and it alone gives the result its type. The first two
  // only have to be text.
  TZQBExprToken* text = ZQBArg(Token, 2);
  if (ZQBArg(Token, 0) == nullptr || ZQBArg(Token, 1) == nullptr || text == nullptr) return;
  ValidateArguments(Token);
  for (int32_t i = 0; i < 3; ++i) TypeDynamicParameter(Token->Argument(i), ZQB_DT_CHAR);
  for (int32_t i = 0; i < 3; ++i) CheckText(Token->Argument(i));
  Token->AssignType(text);
  Token->AdjustCharType();
}

// POS, OCCURS and LASTIDENTITY: two texts, an integer result.
void TZQBExprValidater::ValidatePosFunction(TZQBExprToken* Token) {
  if (ZQBArg(Token, 0) == nullptr || ZQBArg(Token, 1) == nullptr) return;
  ValidateArguments(Token);
  for (int32_t i = 0; i < 2; ++i) TypeDynamicParameter(Token->Argument(i), ZQB_DT_CHAR);
  for (int32_t i = 0; i < 2; ++i) CheckText(Token->Argument(i));
  Token->SetDataType(ZQB_DT_INTEGER);
}

void TZQBExprValidater::ValidateLengthFunction(TZQBExprToken* Token) {
  TZQBExprToken* a = ZQBArg(Token, 0);
  if (a == nullptr) return;
  ValidateOperand(a);
  TypeDynamicParameter(a, ZQB_DT_CHAR);
  // LOBs are accepted here as well as text, while the other text functions rely on CheckText.
  CheckTypeSet(a, zqbtypes::TextOrLob());
  Token->SetDataType(ZQB_DT_INTEGER);
}

void TZQBExprValidater::ValidateQuotedStrFunction(TZQBExprToken* Token) {
  TZQBExprToken* text = ZQBArg(Token, 0);
  if (text == nullptr) return;
  TZQBExprToken* quote = ZQBArg(Token, 1);
  ValidateArguments(Token);
  TypeDynamicParameter(text, ZQB_DT_CHAR);
  CheckText(text);
  if (quote != nullptr) {
    // A parameter has no value yet, so the constant and single character tests below are skipped
    // for it. The answer is taken before the parameter is given its type and is used for both
    // tests.
    const bool parameter = IsDynamicParameter(quote);
    TypeDynamicParameter(quote, ZQB_DT_CHAR);
    if (!parameter) CheckTokenKind(quote, {ttCONST});
    CheckText(quote);
    // An empty constant is refused as well as one that is too long, since its length of 0 is not 1
    // either.
    if (!parameter && StringLength(quote->TokenConstant) != 1)
      InvalidExpressionError(quote, u"only a single character allowed");
  }
  Token->AssignType(text);
  Token->AdjustCharType();
}

// ---- Numeric functions --------------------------------------------------------------------------

void TZQBExprValidater::ValidateAbsFunction(TZQBExprToken* Token) {
  TZQBExprToken* a = ZQBArg(Token, 0);
  if (a == nullptr) return;
  ValidateOperand(a);
  // A parameter becomes FLOAT, and so does the result, because ABS returns the type of its
  // argument. An interval stays an interval.
  TypeDynamicParameter(a, ZQB_DT_FLOAT);
  CheckTypeSet(a, zqbtypes::NumericOrInterval());
  Token->AssignType(a);
}

void TZQBExprValidater::ValidateRoundFunction(TZQBExprToken* Token) {
  TZQBExprToken* a = ZQBArg(Token, 0);
  if (a == nullptr) return;
  TZQBExprToken* places = ZQBArg(Token, 1);
  ValidateArguments(Token);
  TypeDynamicParameter(a, ZQB_DT_FLOAT);
  TypeDynamicParameter(places, ZQB_DT_INTEGER);
  CheckNumeric(a);
  if (places != nullptr) CheckInteger(places);
  // Rounding does not change the type: a FLOAT rounded to 0 places is still a FLOAT.
  Token->AssignType(a);
}

// One numeric argument (a dynamic parameter is a FLOAT), a result of
// ResultType.
void TZQBExprValidater::ValidateOneNumberFunction(TZQBExprToken* Token, int32_t ResultType) {
  TZQBExprToken* a = ZQBArg(Token, 0);
  if (a == nullptr) return;
  ValidateOperand(a);
  TypeDynamicParameter(a, ZQB_DT_FLOAT);
  CheckNumeric(a);
  Token->SetDataType(ResultType);
}

void TZQBExprValidater::ValidateFloatFunction(TZQBExprToken* Token) {
  ValidateOneNumberFunction(Token, ZQB_DT_FLOAT);
}

void TZQBExprValidater::ValidateIntegerFunction(TZQBExprToken* Token) {
  // The result is INTEGER even when the argument is a FLOAT, unlike ROUND and TRUNCATE, which keep
  // the argument's type.
  ValidateOneNumberFunction(Token, ZQB_DT_INTEGER);
}

void TZQBExprValidater::ValidateTwoFloatFunction(TZQBExprToken* Token) {
  if (ZQBArg(Token, 0) == nullptr || ZQBArg(Token, 1) == nullptr) return;
  ValidateArguments(Token);
  for (int32_t i = 0; i < 2; ++i) TypeDynamicParameter(Token->Argument(i), ZQB_DT_FLOAT);
  for (int32_t i = 0; i < 2; ++i) CheckNumeric(Token->Argument(i));
  Token->SetDataType(ZQB_DT_FLOAT);
}

void TZQBExprValidater::ValidatePiFunction(TZQBExprToken* Token) { Token->SetDataType(ZQB_DT_FLOAT); }

void TZQBExprValidater::ValidateRandFunction(TZQBExprToken* Token) {
  // RAND has two forms. Without exactly one argument it is a FLOAT; with one, it takes over the
  // type of that integer argument, so a SMALLINT argument gives a SMALLINT result.
  if (Token->NumArguments() != 1 || Token->Argument(0) == nullptr) {
    Token->SetDataType(ZQB_DT_FLOAT);
    return;
  }
  TZQBExprToken* a = Token->Argument(0);
  ValidateOperand(a);
  TypeDynamicParameter(a, ZQB_DT_INTEGER);
  CheckInteger(a);
  Token->AssignType(a);
}

void TZQBExprValidater::ValidateExtractFunction(TZQBExprToken* Token) {
  TZQBExprToken* a = ZQBArg(Token, 0);
  if (a == nullptr) return;
  ValidateOperand(a);
  // TIMESTAMP is in each of the type sets built below, so a parameter typed this way passes the
  // check whichever field is extracted.
  TypeDynamicParameter(a, ZQB_DT_TIMESTAMP);
  TZQBTypeSet set;
  // A day-time sub type is treated as a mask of fields. The loop adds each valid sub type that
  // contains the wanted field, so an interval with both day and hour bits is accepted when
  // extracting either of them.
  auto dayTimeWith = [&set](int32_t Field) {
    for (int32_t s = 1; s < 256; ++s)
      if (IsValidDayTimeSubType(s) && (s & Field) != 0) set.Add(ZQB_DT_DAYTIME_INTERVAL, {s});
  };
  switch (Token->TokenOperator) {
    case toEXTRACTYEAR:
      // A year can be taken only from an interval that holds one, so the sub type with months
      // alone is left out. The MONTH case leaves out years alone in the same way.
      set = TZQBTypeSet{ZQB_DT_DATE, ZQB_DT_TIMESTAMP}.Add(ZQB_DT_YEARMONTH_INTERVAL,
                                                           {ZQB_ST_YEAR, ZQB_ST_YEAR_TO_MONTH});
      break;
    case toEXTRACTMONTH:
      set = TZQBTypeSet{ZQB_DT_DATE, ZQB_DT_TIMESTAMP}.Add(ZQB_DT_YEARMONTH_INTERVAL,
                                                           {ZQB_ST_MONTH, ZQB_ST_YEAR_TO_MONTH});
      break;
    case toEXTRACTWEEK:
    case toEXTRACTDAYOFWEEK:
    case toEXTRACTDAYOFYEAR:
      // These fields need a calendar date, so no interval type is added.
      set = TZQBTypeSet{ZQB_DT_DATE, ZQB_DT_TIMESTAMP};
      break;
    case toEXTRACTDAY:
      set = TZQBTypeSet{ZQB_DT_DATE, ZQB_DT_TIMESTAMP};
      dayTimeWith(ZQB_ST_DAY);
      break;
    case toEXTRACTHOUR:
      // From the hour down TIME replaces DATE in the set, because a DATE has no time of day.
      set = TZQBTypeSet{ZQB_DT_TIME, ZQB_DT_TIMESTAMP};
      dayTimeWith(ZQB_ST_HOUR);
      break;
    case toEXTRACTMINUTE:
      set = TZQBTypeSet{ZQB_DT_TIME, ZQB_DT_TIMESTAMP};
      dayTimeWith(ZQB_ST_MINUTE);
      break;
    case toEXTRACTSECOND:
      set = TZQBTypeSet{ZQB_DT_TIME, ZQB_DT_TIMESTAMP};
      dayTimeWith(ZQB_ST_SECOND);
      break;
    // Among the operators registered for this handler, only toEXTRACTMSECOND gets here. A new
    // field needs a case of its own, or it would be checked as milliseconds.
    default:
      set = TZQBTypeSet{ZQB_DT_TIME, ZQB_DT_TIMESTAMP};
      dayTimeWith(ZQB_ST_MSECOND);
      break;
  }
  CheckTypeSet(a, set);
  Token->SetDataType(ZQB_DT_INTEGER);
}

// ---- Conditional functions ------------------------------------------------------------------------

void TZQBExprValidater::ValidateIfFunction(TZQBExprToken* Token) {
  // With fewer than three arguments the token keeps the type the parser gave it, and nothing is
  // validated.
  if (Token->NumArguments() < 3) return;
  ValidateArguments(Token);
  TZQBExprToken* condition = Token->Argument(0);
  if (condition == nullptr) return;
  TypeDynamicParameter(condition, ZQB_DT_BOOLEAN);
  CheckTypeSet(condition, zqbtypes::BooleanOrInteger());
  // Only the arguments from 1 on are possible results; the condition must not influence the result
  // type.
  InferResultType(1, Token);
  if (FTransformBooleans) TransformBoolean(Token);
}

void TZQBExprValidater::ValidateIfNullFunction(TZQBExprToken* Token) {
  if (Token->NumArguments() < 3) return;
  ValidateArguments(Token);
  // Argument 0 takes no part in the result type, as in IIF. Unlike there, it is not required to be
  // a truth value either.
  InferResultType(1, Token);
  if (FTransformBooleans) TransformBoolean(Token);
}

void TZQBExprValidater::ValidateNullIfFunction(TZQBExprToken* Token) {
  TZQBExprToken* a = ZQBArg(Token, 0);
  TZQBExprToken* b = ZQBArg(Token, 1);
  if (a == nullptr || b == nullptr) return;
  ValidateExpression(a);
  ValidateExpression(b);
  // Both slots are read again after validation, so that the checks below see the tokens that are
  // now in place.
  a = ZQBArg(Token, 0);
  b = ZQBArg(Token, 1);
  CheckNoRowValue(a);
  CheckNoArrayRef(a);
  CheckNoArrayRef(b);
  InferResultType(0, Token);
}

void TZQBExprValidater::ValidateCoalesceFunction(TZQBExprToken* Token) {
  if (Token->NumArguments() == 1)
    InvalidExpressionError(Token, u"the COALESCE function must contain more than one argument");
  // With no arguments there is nothing to infer a type from, so the token stays as the parser left
  // it.
  if (Token->NumArguments() == 0) return;
  ValidateArguments(Token);
  InferResultType(0, Token);
  if (FTransformBooleans) TransformBoolean(Token);
}

void TZQBExprValidater::ValidateExistsFunction(TZQBExprToken* Token) {
  TZQBExprToken* a = ZQBArg(Token, 0);
  if (a == nullptr) return;
  ValidateOperand(a);
  // The slot is read again after validation, and what stands there now must be a query.
  CheckTokenKind(ZQBArg(Token, 0), {ttQUERY});
  Token->SetDataType(ZQB_DT_BOOLEAN);
  if (FTransformBooleans) TransformBoolean(Token);
}

void TZQBExprValidater::ValidateTruthFunction(TZQBExprToken* Token) {
  // The arguments are not looked at, and the result type is the parser's. The only work left is
  // the boolean transformation when that is switched on.
  if (FTransformBooleans) TransformBoolean(Token);
}

void TZQBExprValidater::ValidateInTransFunction(TZQBExprToken* Token) {
  // The argument is optional. When there is exactly one it must be text, and the result type stays
  // as the parser set it in both cases.
  if (Token->NumArguments() != 1 || Token->Argument(0) == nullptr) return;
  ValidateOperand(Token->Argument(0));
  CheckText(Token->Argument(0));
}

// ---- Cursor and statement functions -------------------------------------------------------------------

void TZQBExprValidater::ValidateCursorFunction(TZQBExprToken* Token) {
  TZQBExprToken* cursor = ZQBArg(Token, 0);
  if (cursor == nullptr) return;
  ValidateExpression(cursor);
  // The kind is checked after validation, and the argument must then be a reference to a cursor.
  // The result type is not touched, as the functions sharing this handler keep the one from the
  // parser.
  CheckTokenKind(cursor, {ttCURSORREF});
}

void TZQBExprValidater::ValidateColumnNameFunction(TZQBExprToken* Token) {
  // The cursor argument follows the same rules as in the other cursor functions. The column number
  // is checked even when the cursor is missing.
  ValidateCursorFunction(Token);
  if (TZQBExprToken* number = ZQBArg(Token, 1)) {
    ValidateOperand(number);
    CheckInteger(number);
  }
}

void TZQBExprValidater::ValidateStatementFunction(TZQBExprToken* Token) {
  TZQBExprToken* statement = ZQBArg(Token, 0);
  if (statement == nullptr) return;
  ValidateExpression(statement);
  CheckTokenKind(statement, {ttSTATEMENTREF});
}

void TZQBExprValidater::ValidateCardinalityFunction(TZQBExprToken* Token) {
  TZQBExprToken* array = ZQBArg(Token, 0);
  if (array == nullptr) return;
  ValidateExpression(array);
  // Only an array reference will do; an ordinary value is refused whatever its type.
  CheckTokenKind(array, {ttARRAYREF});
  Token->SetDataType(ZQB_DT_INTEGER);
}

// ---- User-defined functions ------------------------------------------------------------------------

void TZQBExprValidater::ValidateUDF(TZQBExprToken* Token) {
  TZQBExprToken* routine = Token->FindRoutineToken();
  // A call made inside the routine of the same name, compared without regard to case, is
  // recursive. It is described by the routine's own tokens, without opening the database.
  const bool recursive = routine != nullptr && EqualsIgnoreCase(routine->Name, Token->Name);
  const TZQBExprToken* declared = nullptr;
  if (recursive) {
    // The return type is the first argument of the routine's argument 2. If the routine has none,
    // the token keeps the type from the parser.
    if (const TZQBExprToken* type = ZQBArg(ZQBArg(routine, 2), 0)) Token->AssignType(type);
    Token->Position = 0;
    declared = ZQBArg(routine, 0);
  } else {
    // The database must be open before the function's name is looked up in it on the next line.
    FExpr->OpenTokenDatabase(Token);
    ResolveColumnName(Token, ttFUNCREF, false);
  }
  ValidateArguments(Token);
  for (int32_t j = 0; j < Token->NumArguments(); ++j) {
    TZQBExprToken* argument = Token->Argument(j);
    if (argument == nullptr) continue;
    // Owns the parameter description for one pass of the loop. The raw pointer below only borrows
    // it, so this must stay declared outside the else block to live until CheckAssignable is done.
    TZQBTokenPtr described;
    TZQBExprToken* parameter = nullptr;
    if (recursive) {
      parameter = ZQBArg(declared, j);
    } else {
      described = FExpr->GetFunctionParam(Token->Name, j);
      parameter = described.get();
    }
    // Catches surplus arguments: when two parameters are declared, the third argument, at j = 2,
    // finds no description and is reported.
    if (parameter == nullptr) InvalidExpressionError(argument, u"invalid number of parameters specified");
    CheckAssignable(argument, parameter);
  }
  if (FTransformBooleans) TransformBoolean(Token);
}
