// The aggregate steps one source row at a time into a result row's cell
// (NULLs, DISTINCT, the checked sums of each result type, squares near the
// Integer limits, LIST's four forms and its separator) and the context
// functions that need no database (exception, abort, operation state and
// CURRENT_VERSION, CARDINALITY of a declared array).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/zqbenv.h"
#include "engine/local/evaluator/zqbtokenvalues.h"
#include "tests/engine/local/evaluator/zqbevaluatortest.h"
#include "tests/engine/values/zqbtestcolumns.h"

using namespace zqbevaltest;

namespace {

// One aggregate over a hand-made argument: the aggregate is select column 0
// of a result row whose item 0 is the row identifier and item 1 the cell.
class TAggregateStep {
 public:
  // Wires up a row, a select column, the aggregate and its constant argument by hand, so no parser
  // or database takes part. TokenID carries the variant of the aggregate: 1 makes COUNT and SUM
  // distinct, and LIST takes 0 to 3.
  TAggregateStep(TZQBTokenOperator Operator, int32_t ResultType, int32_t ArgumentType,
                 int32_t TokenID = 0, int32_t CellLength = 0) {
    FColumns.Add(u"__RowID", ZQB_DT_INTEGER);
    FColumns.Add(u"cell", ResultType, 0, CellLength);
    FColumns.Layout();
    FRow = std::make_unique<zqbtest::TTestRowValues>(1, FColumns);
    if (FRow->Count() == 0) FRow->CreateValues();
    // The cell starts as NULL, which is what MAX, MIN, SUM and LIST must still show after a group
    // of nothing but NULLs.
    FRow->Items(1)->SetNull(true);
    FCell.TokenType = ttSELECTCOLUMN;
    FCell.Position = 0;
    FAggregate = new TZQBExprToken();
    FAggregate->TokenType = ttFUNCREF;
    FAggregate->TokenOperator = Operator;
    FAggregate->TokenID = TokenID;
    FAggregate->SetDataType(ResultType);
    FCell.AddArgument(FAggregate);
    FArgument = new TZQBExprToken();
    FArgument->TokenType = ttCONST;
    FArgument->SetDataType(ArgumentType);
    // The argument's value is made here rather than by the evaluator, so the step helpers can
    // overwrite the same container before every evaluation.
    FArgument->Value = std::make_unique<TZQBContainedValue>(1);
    FArgument->Value->SetDataType(ArgumentType);
    FAggregate->AddArgument(FArgument);
    // The row must be in the context before the push, because PushContext puts a copy in force and
    // a later change to FContext would not reach it.
    FContext.ResultRowValues = FRow.get();
    FPrevious = Evaluator.PushContext(&FContext);
  }
  // The context is taken back first, while the row it points to still exists. The aggregate's
  // subtree is on the heap and freed by hand, whereas FCell is a member, so it just drops its
  // argument slot, which would otherwise keep a pointer to the freed token.
  ~TAggregateStep() {
    Evaluator.PopContext(FPrevious);
    Evaluator.Reset(&FCell);
    FreeTokenTree(FAggregate);
    FCell.SetNumArguments(0);
  }
  TAggregateStep(const TAggregateStep&) = delete;
  TAggregateStep& operator=(const TAggregateStep&) = delete;

  // COUNT(*): the argument is the star.
  void MakeStar() {
    // The token stops being a constant but keeps the value container from the constructor, which
    // no step fills. The count must therefore grow by the row and not by looking at a value.
    FArgument->TokenType = ttCOLUMNREF;
    FArgument->Name = u"*";
  }
  // A second argument: LIST's separator.
  void AddSeparator(const std::u16string& Text) {
    // The separator becomes argument 1 of the aggregate and belongs to its tree from then on, so
    // the destructor frees it with the rest.
    auto* separator = new TZQBExprToken();
    separator->TokenType = ttCONST;
    separator->SetDataType(ZQB_DT_CHAR);
    separator->Value = std::make_unique<TZQBContainedValue>(1);
    separator->Value->SetDataType(ZQB_DT_CHAR);
    separator->Value->SetAsString(Text);
    FAggregate->AddArgument(separator);
  }

  TZQBValue* Argument() { return FArgument->Value.get(); }
  // Tests read the result here and also write to it, which puts a running sum next to a limit
  // without stepping through many rows.
  TZQBValue* Cell() { return FRow->Items(1); }
  // Each evaluation of the aggregate token folds the argument's current value into the cell.
  // Evaluating twice without changing the argument counts the same value for two rows.
  void Step() { Evaluator.Evaluate(FAggregate); }
  void StepNull() {
    Argument()->SetNull(true);
    Step();
  }
  void StepInteger(int64_t Value) {
    // The 64-bit setter serves SmallInt, Integer and BigInt arguments alike; setting a value also
    // ends the NULL state a StepNull left behind.
    Argument()->SetAsLargeInt(Value);
    Step();
  }
  void StepText(const std::u16string& Value) {
    Argument()->SetAsString(Value);
    Step();
  }
  std::string CellText() { return TextOf(Cell()); }

  // Declared before the other members and so destroyed after them; this is why the destructor's
  // body has to pop the context and reset the values itself.
  TZQBLocalExprEvaluator Evaluator{1};

 private:
  zqbtest::TTestColumns FColumns{1};
  std::unique_ptr<zqbtest::TTestRowValues> FRow;
  TZQBExprToken FCell;
  TZQBExprToken* FAggregate;
  TZQBExprToken* FArgument;
  TZQBEvaluatorContext FContext;
  TZQBEvaluatorContext* FPrevious = nullptr;
};

// The error code a step raises; nullopt when it raises none.
template <typename TStep>
std::optional<int32_t> ErrorOf(TStep Step) {
  // Exceptions of other types pass through and fail the test. An empty optional never equals a
  // number, so comparing the answer with 1011 also fails when nothing was raised.
  try {
    Step();
  } catch (const EZQBException& E) {
    return E.ErrorCode();
  }
  return std::nullopt;
}

TEST(AggregateStepsTest, CountCountsNonNullValuesAndAGroupOfNullsIsZero) {
  TAggregateStep count(toCOUNT, ZQB_DT_INTEGER, ZQB_DT_INTEGER);
  // The NULL comes first to show that COUNT turns the NULL cell into 0 at once, unlike the other
  // aggregates.
  count.StepNull();
  EXPECT_EQ(count.CellText(), "0");
  count.StepInteger(4);
  count.StepNull();
  count.StepInteger(4);
  EXPECT_EQ(count.CellText(), "2");

  // The values 4, 5, 4, 4, 6 hold three different numbers, and the closing NULL is not counted as
  // a fourth.
  TAggregateStep distinct(toCOUNT, ZQB_DT_INTEGER, ZQB_DT_INTEGER, 1);
  for (int64_t v : {4, 5, 4, 4, 6}) distinct.StepInteger(v);
  distinct.StepNull();
  EXPECT_EQ(distinct.CellText(), "3");

  TAggregateStep star(toCOUNT, ZQB_DT_INTEGER, ZQB_DT_INTEGER);
  star.MakeStar();
  for (int i = 0; i < 3; ++i) star.Step();
  EXPECT_EQ(star.CellText(), "3");
}

TEST(AggregateStepsTest, MaxMinAndSumIgnoreNullsAndStayNullWithoutValues) {
  struct TCase {
    TZQBTokenOperator Operator;
    int32_t TokenID;
    std::vector<std::optional<int64_t>> Values;
    std::string Expected;
  };
  // The sums work out as 3 + 9 - 2 = 10 and, with TokenID 1 for DISTINCT, 3 + 9 = 12, the repeated
  // 3s being added once.
  const TCase cases[] = {
      {toMAX, 0, {std::nullopt, std::nullopt}, "NULL"},
      {toMIN, 0, {std::nullopt}, "NULL"},
      {toSUM, 0, {std::nullopt, std::nullopt}, "NULL"},
      {toMAX, 0, {3, std::nullopt, 9, -2}, "9"},
      {toMIN, 0, {3, std::nullopt, 9, -2}, "-2"},
      {toSUM, 0, {3, std::nullopt, 9, -2}, "10"},
      {toSUM, 1, {3, 3, std::nullopt, 9, 3}, "12"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Expected);
    // SUM over Integer values gets a BigInt cell, while MAX and MIN keep the type of their
    // argument.
    TAggregateStep step(c.Operator, c.Operator == toSUM ? ZQB_DT_BIGINT : ZQB_DT_INTEGER,
                        ZQB_DT_INTEGER, c.TokenID);
    for (const std::optional<int64_t>& v : c.Values) {
      if (v)
        step.StepInteger(*v);
      else
        step.StepNull();
    }
    EXPECT_EQ(step.CellText(), c.Expected);
  }
}

TEST(AggregateStepsTest, MaxAndMinOfTextsCompareCaseSensitively) {
  TAggregateStep max(toMAX, ZQB_DT_CHAR, ZQB_DT_CHAR, 0, 10);
  TAggregateStep min(toMIN, ZQB_DT_CHAR, ZQB_DT_CHAR, 0, 10);
  // By character code B (66) comes before a (97) and b (98), so the minimum is B. A comparison
  // that ignores case would have given a.
  for (const char16_t* s : {u"b", u"B", u"a"}) {
    max.StepText(s);
    min.StepText(s);
  }
  EXPECT_EQ(max.CellText(), "b");
  EXPECT_EQ(min.CellText(), "B");
}

// A sum that leaves its result type is 1011 (range) and the cell keeps the
// last sum; it never wraps.
TEST(AggregateStepsTest, SumsAreCheckedInTheirResultType) {
  // SUM of SmallInt values is an Integer.
  TAggregateStep integer(toSUM, ZQB_DT_INTEGER, ZQB_DT_SMALLINT);
  // The preset 2147483642 plus 5 lands exactly on the largest Integer, which must still be
  // accepted; the next 1 is the first sum out of range.
  integer.Cell()->SetAsInteger(INT32_MAX - 5);
  integer.StepInteger(5);
  EXPECT_EQ(integer.CellText(), "2147483647");
  EXPECT_EQ(ErrorOf([&] { integer.StepInteger(1); }), 1011);
  EXPECT_EQ(integer.CellText(), "2147483647");
  // The same at the lower end: -2147483647 - 1 is the smallest Integer and passes, and one less is
  // refused.
  integer.Cell()->SetAsInteger(INT32_MIN + 1);
  integer.StepInteger(-1);
  EXPECT_EQ(ErrorOf([&] { integer.StepInteger(-1); }), 1011);

  TAggregateStep big(toSUM, ZQB_DT_BIGINT, ZQB_DT_INTEGER);
  big.Cell()->SetAsLargeInt(INT64_MAX - 1);
  big.StepInteger(1);
  EXPECT_EQ(ErrorOf([&] { big.StepInteger(1); }), 1011);
  EXPECT_EQ(big.CellText(), "9223372036854775807");

  TAggregateStep decimal(toSUM, ZQB_DT_DECIMAL, ZQB_DT_DECIMAL);
  // Currency values are integers scaled by 10000, so two steps of 2 give 40000, which is 4.
  decimal.Argument()->SetAsCurrency(20000);  // 2
  decimal.Step();
  decimal.Step();
  EXPECT_EQ(decimal.Cell()->AsCurrency(), 40000);
  // Scaled, the cell holds 9 * 10^18 and the argument 10^18. Each fits 64 bits, but their sum of
  // 10^19 is beyond the limit of about 9.22 * 10^18, so the check has to cover the scaled values.
  // The int64_t braces keep the products out of 32-bit arithmetic.
  decimal.Cell()->SetAsCurrency(int64_t{900000000000000} * 10000);
  decimal.Argument()->SetAsCurrency(int64_t{100000000000000} * 10000);
  EXPECT_EQ(ErrorOf([&] { decimal.Step(); }), 1011);

  TAggregateStep months(toSUM, ZQB_DT_YEARMONTH_INTERVAL, ZQB_DT_YEARMONTH_INTERVAL);
  months.Argument()->SetAsYearMonthInterval(14);
  months.Step();
  months.Step();
  EXPECT_EQ(months.Cell()->AsYearMonthInterval(), 28);

  TAggregateStep floats(toSUM, ZQB_DT_FLOAT, ZQB_DT_FLOAT);
  // 0.25 and 1.5 are exact in binary, so the sum carries no rounding of its own.
  floats.Argument()->SetAsDouble(0.25);
  floats.Step();
  floats.Argument()->SetAsDouble(1.5);
  floats.Step();
  EXPECT_DOUBLE_EQ(floats.Cell()->AsDouble(), 1.75);
}

TEST(AggregateStepsTest, SquaresNearTheIntegerLimitsDoNotOverflow) {
  TAggregateStep squares(toSUMSQUARE, ZQB_DT_FLOAT, ZQB_DT_INTEGER);
  // The square of 2147483647 is about 4.6 * 10^18, far outside 32 bits, so multiplying in the
  // argument's own type would overflow. The expected value is worked out in doubles for the same
  // reason.
  squares.StepInteger(INT32_MAX);
  squares.StepInteger(INT32_MIN);
  squares.StepNull();
  const double max = double(INT32_MAX), min = double(INT32_MIN);
  EXPECT_DOUBLE_EQ(squares.Cell()->AsDouble(), max * max + min * min);

  TAggregateStep decimal(toSUMSQUARE, ZQB_DT_FLOAT, ZQB_DT_DECIMAL);
  // The scale must be gone before squaring: 3 * 3 is 9, while the raw 30000 squared would be
  // 900000000.
  decimal.Argument()->SetAsCurrency(30000);  // 3
  decimal.Step();
  EXPECT_DOUBLE_EQ(decimal.Cell()->AsDouble(), 9.0);
}

TEST(AggregateStepsTest, ListInItsFourFormsAndWithASeparator) {
  struct TCase {
    int32_t Form;
    const char16_t* Separator;
    std::string Expected;
  };
  // With the input b, a, a the forms read: 0 keeps the order of arrival, 1 drops repeats, 2 sorts,
  // 3 does both. A null Separator means no second argument and gives the comma; an empty text is a
  // real separator and joins the values directly.
  const TCase cases[] = {
      {0, nullptr, "b,a,a"}, {1, nullptr, "b,a"},   {2, nullptr, "a,a,b"},
      {3, nullptr, "a,b"},   {0, u" | ", "b | a | a"}, {3, u"", "ab"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Expected);
    TAggregateStep list(toLIST, ZQB_DT_CHAR, ZQB_DT_CHAR, c.Form, 100);
    if (c.Separator != nullptr) list.AddSeparator(c.Separator);
    // NULLs before and after the texts must leave no trace: the leading one keeps the cell NULL
    // and the trailing one adds no separator.
    list.StepNull();
    EXPECT_EQ(list.CellText(), "NULL");
    for (const char16_t* s : {u"b", u"a", u"a"}) list.StepText(s);
    list.StepNull();
    EXPECT_EQ(list.CellText(), c.Expected);
  }
}

// The token of a function without arguments, evaluated in Context.
std::string Evaluated(TZQBTokenOperator Operator, int32_t DataType,
                      TZQBEvaluatorContext* Context) {
  // A new evaluator and token for each call leave Context as the only state shared between calls.
  // The push copies it, so a test can change its context and call again to see the change.
  TZQBLocalExprEvaluator evaluator(1);
  TZQBEvaluatorContext* previous = nullptr;
  if (Context != nullptr) previous = evaluator.PushContext(Context);
  TZQBExprToken token;
  token.TokenType = ttFUNCREF;
  token.TokenOperator = Operator;
  token.SetDataType(DataType);
  // The scale keeps the two decimals that CURRENT_VERSION is compared with.
  if (DataType == ZQB_DT_DECIMAL) token.SetScale(2);
  std::string text;
  try {
    evaluator.Evaluate(&token);
    text = TextOf(token.Value.get());
  } catch (...) {
    // The context is popped on the failing path too, before the evaluator goes away, and the
    // exception then reaches the caller unchanged.
    if (Context != nullptr) evaluator.PopContext(previous);
    throw;
  }
  if (Context != nullptr) evaluator.PopContext(previous);
  return text;
}

TEST(ContextFunctionsTest, ErrorFunctionsReadTheCaughtException) {
  TZQBEvaluatorContext context;
  // Outside an exception handler the code is 0 and the message an empty text, not NULL.
  EXPECT_EQ(Evaluated(toERRORCODE, ZQB_DT_INTEGER, &context), "0");
  EXPECT_EQ(Evaluated(toERRORMSG, ZQB_DT_CHAR, &context), "");
  const EZQBException boom(10001, u"boom");
  context.CurException = &boom;
  EXPECT_EQ(Evaluated(toERRORCODE, ZQB_DT_INTEGER, &context), "10001");
  // The bare message, without the "ZorbricDB Error #" prefix.
  EXPECT_EQ(Evaluated(toERRORMSG, ZQB_DT_CHAR, &context), "boom");
}

TEST(ContextFunctionsTest, StateFunctionsReadTheContext) {
  TZQBEvaluatorContext context;
  EXPECT_EQ(Evaluated(toABORTED, ZQB_DT_BOOLEAN, &context), "FALSE");
  EXPECT_EQ(Evaluated(toLOADINGUPDATES, ZQB_DT_BOOLEAN, &context), "FALSE");
  context.Aborted = true;
  context.LoadingUpdates = true;
  EXPECT_EQ(Evaluated(toABORTED, ZQB_DT_BOOLEAN, &context), "TRUE");
  EXPECT_EQ(Evaluated(toLOADINGUPDATES, ZQB_DT_BOOLEAN, &context), "TRUE");
  const std::pair<TZQBTableOperation, std::string> operations[] = {
      {toInsertRow, "Insert"}, {toUpdateRow, "Update"}, {toDeleteRow, "Delete"}};
  for (const auto& [operation, text] : operations) {
    context.OperationType = operation;
    EXPECT_EQ(Evaluated(toOPERATION, ZQB_DT_CHAR, &context), text);
  }
  // Without a context nothing was aborted.
  EXPECT_EQ(Evaluated(toABORTED, ZQB_DT_BOOLEAN, nullptr), "FALSE");
}

TEST(ContextFunctionsTest, CurrentVersionAndComputer) {
  EXPECT_EQ(Evaluated(toCURVERSION, ZQB_DT_DECIMAL, nullptr), "2.36");
  EXPECT_EQ(Evaluated(toCURCOMPUTER, ZQB_DT_CHAR, nullptr),
            U8(TZQBEnvironment::ComputerName()));
  // The database functions need a current database.
  TZQBEvaluatorContext context;
  // This context is pushed without a database manager, so being in a context is not enough for
  // CURRENT_DATABASE.
  EXPECT_THROW(Evaluated(toCURDATABASE, ZQB_DT_CHAR, &context), EZQBBaseException);
}

TEST(ContextFunctionsTest, CardinalityOfADeclaredArray) {
  TScriptExpr expr;
  expr.SetExpression(
      u"SCRIPT (OUT n INTEGER) BEGIN DECLARE a INTEGER ARRAY [3]; SET a[2] = 5; "
      u"SET n = CARDINALITY(a); END");
  ASSERT_NO_THROW(expr.Compile()) << U8(expr.LastMessage);
  TZQBLocalExprEvaluator evaluator(1);
  // Running the SETs first stores 5 in element 2 and then asks for the cardinality. The expected 2
  // is neither the declared size of 3 nor the number of elements assigned, which is 1.
  RunSets(evaluator, expr.Tokens());
  TZQBExprToken* n = FindNamed(expr.Tokens(), ttPARAM, u"n");
  // CreateTokenValue keeps a value that is already there, so this cannot lose the result and
  // ensures there is a value to read.
  evaluator.CreateTokenValue(n);
  EXPECT_EQ(TextOf(n->Value.get()), "2");
  evaluator.Reset(expr.Tokens());
}

}  // namespace
