// The evaluator's dispatch, value lifecycle, operators and predicates, over
// parsed expressions typed by the validater's stand-in (evaltesthelpers.h).
#include <gtest/gtest.h>

#include "tests/engine/sql/evaltesthelpers.h"

namespace {

struct TCase {
  const char* Text;
  const char* Expected;  // value text, "NULL" or "!<error code>"
};

// GoogleTest constructs a new fixture object for each test, so a test starts from a freshly filled
// row and cannot see changes made by another.
class EvalOperators : public ::testing::Test {
 protected:
  void SetUp() override { FillStandardRow(Row); }
  // A new evaluator and a new tree are made on each call, so no value kept on a token carries over
  // from one case to the next. Reuse of values is tested separately under EvalLifecycle.
  std::string Run(const char* Text) {
    TTestEvaluator evaluator(&Row);
    TZQBTokenPtr tree = ParseTyped(Text, &Row);
    return Outcome(evaluator, tree.get());
  }
  // A wrong result is reported with its text and the loop goes on. An exception from parsing is
  // not caught here and ends the test, unlike in RunText of zqbevalfuncs_test.cpp.
  void RunTable(const std::vector<TCase>& Cases) {
    for (const TCase& c : Cases) EXPECT_EQ(Run(c.Text), c.Expected) << c.Text;
  }
  TTestRow Row;
};

// Division by zero gives NULL, not an error, for / and MOD alike. MOD takes the sign of the left
// operand: -7 MOD 2 is -1, but 7 MOD -2 is 1. The last case goes just past the 64-bit range: -B is
// -9223372036854775807, so subtracting 1 would still fit and subtracting 2 does not. The sum
// 2147483647 + 1 raises instead of widening to 64 bits.
TEST_F(EvalOperators, Arithmetic) {
  RunTable({
      {"1 + 2", "3"},
      {"I - 10", "-3"},
      {"I * 6", "42"},
      {"7 / 2", "3.5"},
      {"I / 2", "3.5"},
      {"7 MOD 2", "1"},
      {"-7 MOD 2", "-1"},
      {"7 MOD -2", "1"},
      {"5 / 0", "NULL"},
      {"5 MOD 0", "NULL"},
      {"2.5 / 0", "NULL"},
      {"D15 / DZ", "NULL"},
      {"N + 1", "NULL"},
      {"1 - N", "NULL"},
      {"N MOD 2", "NULL"},
      {"-I", "-7"},
      {"-N", "NULL"},
      {"SI + 1", "32768"},
      {"F * 2", "5"},
      {"F + 1", "3.5"},
      {"B - 1", "9223372036854775806"},
      {"B MOD 10", "7"},
      // 32-bit and 64-bit overflow raise the range error instead of wrapping.
      {"2147483647 + 1", "!1011"},
      {"B + 1", "!1011"},
      {"B * 2", "!1011"},
      {"-B - 2", "!1011"},
  });
}

// Decimal results keep four places, as 3.3333 shows. The quotient 19.53125 lies exactly between
// 19.5312 and 19.5313, and the even last digit wins; rounding halves up would give 19.5313. ROUND
// follows another rule, tested in zqbevalfuncs_test.cpp.
TEST_F(EvalOperators, DecimalArithmetic) {
  RunTable({
      {"D15 * 3", "4.5"},
      {"3 * D15", "4.5"},
      {"D15 + 1", "2.5"},
      {"1 - D15", "-0.5"},
      {"D1000 / 3", "3.3333"},
      {"D15 * DB", "0.75"},
      // Exact products of Decimals round to nearest with ties to even.
      {"DA * DB", "0"},
      {"DC * DB", "0.0002"},
      // Integer by Decimal: exact quotient, ties to even (19.53125).
      {"1 / DE", "19.5312"},
      {"D15 / D15", "1"},
      {"F + D15", "4"},
      {"D15 * F", "3.75"},
      {"D15 / F", "0.6"},
      {"-DN", "1.25"},
  });
}

// A NULL operand makes the whole concatenation NULL. With text on the left, + turns a number into
// text and appends it, so 'abc' + 1 is abc1. Byte strings are joined too, and their result is
// shown as hex digits.
TEST_F(EvalOperators, TextAndBytes) {
  RunTable({
      {"'abc' + 'de'", "abcde"},
      {"S || 'x'", "abcx"},
      {"'abc' + NULL", "NULL"},
      {"'abc' + 1", "abc1"},
      {"X'0102' + X'03'", "010203"},
  });
}

// Adding months holds the day to the end of the target month: 31 January plus one month is 29
// February in 2024 and 28 February in 2023. Differences in MONTH compare calendar months and
// ignore the day: from 2023-01-15 to 2024-03-01 is 12 + 2 = 14, although the fourteenth month is
// not complete. Dividing an interval drops the fraction, so 7 days / 2 is 3. A DATE plus hours
// becomes a timestamp.
TEST_F(EvalOperators, DateTimeAndIntervals) {
  RunTable({
      {"DATE '2024-01-31' + INTERVAL '1' MONTH", "2024-02-29"},
      {"DATE '2023-01-31' + INTERVAL '1' MONTH", "2023-02-28"},
      {"INTERVAL '13' MONTH + DATE '2024-01-31'", "2025-02-28"},
      {"DATE '2024-03-31' - INTERVAL '1' MONTH", "2024-02-29"},
      {"DATE '2024-01-31' + INTERVAL '36' HOUR", "2024-02-01 12:00"},
      {"TIMESTAMP '2024-01-31 10:00:00' + INTERVAL '1' DAY", "2024-02-01 10:00"},
      {"TIMESTAMP '2024-01-31 10:00:00' - INTERVAL '1' YEAR", "2023-01-31 10:00"},
      {"TIME '10:00:00' + INTERVAL '90' MINUTE", "11:30"},
      {"TIME '10:00:00' - INTERVAL '1' HOUR", "09:00"},
      {"(DATE '2024-03-01' - DATE '2024-02-01') DAY", "29"},
      {"(DATE '2024-03-01' - DATE '2023-01-15') MONTH", "14"},
      {"(TIMESTAMP '2024-01-02 06:00:00' - TIMESTAMP '2024-01-01 00:00:00') HOUR", "30"},
      {"(TIME '12:00:00' - TIME '10:30:00') MINUTE", "90"},
      {"INTERVAL '5' MONTH * 3", "15"},
      {"INTERVAL '7' DAY / 2", "3"},
      {"INTERVAL '7' DAY / 0", "NULL"},
      {"INTERVAL '7' MONTH MOD INTERVAL '2' MONTH", "1"},
      {"INTERVAL '2' MONTH + INTERVAL '3' MONTH", "5"},
      {"-INTERVAL '3' DAY", "-3"},
      {"DATE '2024-01-31' + NULL", "NULL"},
      // A pair that no rule covers raises instead of keeping an old result.
      {"TIME '10:00:00' + INTERVAL '1' MONTH", "!1011"},
  });
}

// A NULL left side does not settle the result, so the right side still has to be evaluated: NB AND
// FALSE is FALSE, not NULL. The last case is the control for the two before it: it shows that the
// right side does raise once it is reached.
TEST_F(EvalOperators, LogicIsThreeValuedAndLazy) {
  RunTable({
      {"NB AND FALSE", "FALSE"},
      {"NB AND TRUE", "NULL"},
      {"TRUE AND NB", "NULL"},
      {"TRUE AND TRUE", "TRUE"},
      {"NB OR TRUE", "TRUE"},
      {"NB OR FALSE", "NULL"},
      {"FALSE OR NB", "NULL"},
      {"FALSE OR FALSE", "FALSE"},
      {"NOT NB", "NULL"},
      {"NOT (1 = 2)", "TRUE"},
      // The right side would raise (64-bit overflow) but is not evaluated.
      {"FALSE AND (B + 1 = 0)", "FALSE"},
      {"TRUE OR (B + 1 = 0)", "TRUE"},
      {"TRUE AND (B + 1 = 0)", "!1011"},
  });
}

// A NULL on either side gives NULL, even for N = N, and one NULL pair is enough to make a row
// comparison NULL when the other pair is equal. NaN departs from IEEE comparison, where both NaN
// cases would be false: here it equals itself and is greater than 1.0, which gives it a fixed
// place in an ordering.
TEST_F(EvalOperators, Comparisons) {
  RunTable({
      {"I = 7", "TRUE"},
      {"I <> 7", "FALSE"},
      {"I < 8", "TRUE"},
      {"I <= 7", "TRUE"},
      {"I > 7", "FALSE"},
      {"I >= 8", "FALSE"},
      {"N = N", "NULL"},
      {"I = N", "NULL"},
      {"'abc' < 'abd'", "TRUE"},
      {"S = 'abc'", "TRUE"},
      {"DATE '2024-01-31' > DATE '2023-12-31'", "TRUE"},
      {"TIME '10:00:00' < TIME '09:00:00'", "FALSE"},
      {"D15 > 1", "TRUE"},
      {"F = 2.5", "TRUE"},
      {"NAN = NAN", "TRUE"},
      {"NAN > 1.0", "TRUE"},
      {"TRUE > FALSE", "TRUE"},
      {"X'01' < X'02'", "TRUE"},
      {"(1, N) = (1, N)", "NULL"},
  });
}

// NULL elements are passed over, so 5 IN (1, NULL) is FALSE where standard SQL gives NULL. NOT IN
// over nothing but NULLs is FALSE, yet one other element that does not match makes it TRUE. Both
// ways of searching must agree on this, which is why the rules appear once with constants and once
// with columns. Elements are not rounded to meet the left side: D15 equals 1.5 and matches neither
// 1 nor 2.
TEST_F(EvalOperators, InAndNotInNullRules) {
  RunTable({
      {"5 IN (1, NULL)", "FALSE"},
      {"5 IN (1, 5)", "TRUE"},
      {"NULL IN (1)", "NULL"},
      {"N IN (1, 2)", "NULL"},
      {"5 NOT IN (NULL, NULL)", "FALSE"},
      {"5 NOT IN (1, NULL)", "TRUE"},
      {"5 NOT IN (5, NULL)", "FALSE"},
      {"N NOT IN (1)", "NULL"},
      // Lists with column references take the walk, not the sorted list.
      {"I IN (1, N)", "FALSE"},
      {"I IN (N, 7)", "TRUE"},
      {"I NOT IN (N, 8)", "TRUE"},
      {"I NOT IN (N, N)", "FALSE"},
      {"S IN ('x', 'abc', 'b')", "TRUE"},
      {"D15 IN (1, 2)", "FALSE"},
      {"D15 IN (2, 3)", "FALSE"},
      {"D15 IN (1.5, 3)", "TRUE"},
      {"F IN (3, 2)", "FALSE"},
      {"I IN (7.0, 1.5)", "TRUE"},
      {"DATE '2024-01-31' IN (DATE '2024-01-30', DATE '2024-01-31')", "TRUE"},
  });
}

// For rows, IS NOT NULL is not the negation of IS NULL: IS NULL needs all elements NULL and IS NOT
// NULL needs none, so (1, NULL) is FALSE for both. In LIKE, _ takes exactly one character and %
// may take none, so 'a_c%' matches 'abc' but not 'ac'. A NULL bound makes these BETWEEN cases
// NULL.
TEST_F(EvalOperators, BetweenLikeAndNullPredicates) {
  RunTable({
      {"5 BETWEEN 1 AND 10", "TRUE"},
      {"5 BETWEEN 6 AND 10", "FALSE"},
      {"5 NOT BETWEEN 1 AND 10", "FALSE"},
      {"0 NOT BETWEEN 1 AND 10", "TRUE"},
      {"N BETWEEN 1 AND 10", "NULL"},
      {"5 BETWEEN NULL AND 10", "NULL"},
      {"5 NOT BETWEEN 1 AND N", "NULL"},
      {"'abcdef' LIKE 'a_c%'", "TRUE"},
      {"'abc' LIKE 'a_c%'", "TRUE"},
      {"'ac' LIKE 'a_c%'", "FALSE"},
      {"'100%' LIKE '100!%' ESCAPE '!'", "TRUE"},
      {"'1000' LIKE '100!%' ESCAPE '!'", "FALSE"},
      {"'1000' LIKE '100%' ESCAPE ''", "TRUE"},
      {"'ab' NOT LIKE 'a%'", "FALSE"},
      {"N LIKE 'a%'", "NULL"},
      {"'a' LIKE NULL", "NULL"},
      {"'' LIKE ''", "TRUE"},
      {"'a' LIKE ''", "FALSE"},
      {"'' NOT LIKE ''", "FALSE"},
      {"N LIKE ''", "NULL"},
      {"N IS NULL", "TRUE"},
      {"I IS NULL", "FALSE"},
      {"N IS NOT NULL", "FALSE"},
      {"(1, NULL) IS NULL", "FALSE"},
      {"(1, NULL) IS NOT NULL", "FALSE"},
      {"(NULL, NULL) IS NULL", "TRUE"},
      {"(1, 2) IS NOT NULL", "TRUE"},
      // CONTAINS goes to the session's text search (the double here).
      {"S CONTAINS 'bc'", "TRUE"},
      {"S DOES NOT CONTAIN 'bc'", "FALSE"},
      {"S CONTAINS ANY 'xa'", "FALSE"},
      {"S DOES NOT CONTAIN ANY 'ax'", "FALSE"},
      {"N CONTAINS 'a'", "NULL"},
      {"N DOES NOT CONTAIN 'a'", "NULL"},
  });
}

// A remainder keeps the sign of its left operand for 64-bit values too: 9223372036854775807 ends
// in 807, so -B MOD 1000 is -807. A timestamp difference with no unit prints as days and time of
// day, while a date difference prints as days alone. Text takes + with a number but not -, so
// 'abc' - 1 raises.
TEST_F(EvalOperators, MoreTypePairs) {
  RunTable({
      {"B MOD 2", "1"},
      {"-B MOD 1000", "-807"},
      {"I MOD B", "7"},
      {"INTERVAL '90' MINUTE MOD INTERVAL '60' MINUTE", "30"},
      {"INTERVAL '5' MONTH MOD INTERVAL '0' MONTH", "NULL"},
      {"INTERVAL '3' HOUR * 4", "12"},
      {"INTERVAL '9' MONTH / 2", "4"},
      {"(TIMESTAMP '2024-03-15 08:00:00' - DATE '2024-01-31') MONTH", "2"},
      {"(TIMESTAMP '2024-03-15 08:00:00' - TIMESTAMP '2023-12-01 00:00:00') MONTH", "3"},
      {"DATE '2024-03-01' - DATE '2024-02-01'", "29"},
      {"DATE '2024-03-01' - INTERVAL '12' HOUR", "2024-02-29 12:00"},
      {"TIMESTAMP '2024-01-02 00:00:00' - TIMESTAMP '2024-01-01 00:00:00'", "1 0:00:00.000"},
      {"-D15", "-1.5"},
      {"-F", "-2.5"},
      {"-SI", "-32767"},
      {"SI * SI", "1073676289"},
      {"D15 - F", "-1"},
      {"F - D15", "1"},
      {"B / 2", "4.61168601842739E18"},
      {"F / 2", "1.25"},
      {"D15 / 2", "0.75"},
      {"'abc' - 1", "!1011"},
  });
}

// ---- Dispatch and value lifecycle ---------------------------------------------

TEST(EvalLifecycle, SameTreeOverTwoRowsReusesItsValues) {
  TTestRow row;
  // The returned pointer lets the test change the column between evaluations, which stands for
  // moving to another row.
  TZQBContainedValue* a = row.Add("A", ZQB_DT_INTEGER, "2");
  TTestEvaluator evaluator(&row);
  TZQBTokenPtr tree = ParseTyped("A * 10 + 1", &row);
  EXPECT_EQ(Outcome(evaluator, tree.get()), "21");
  // Both marks are taken after the first evaluation, which is the one that creates the values. The
  // second must add none and must leave the same object on the root token.
  const int32_t created = evaluator.CreatedValues;
  const TZQBValue* result = tree->Value.get();
  a->SetAsInteger(5);
  // 5 * 10 + 1 = 51: the value objects are reused, but their contents are computed again.
  EXPECT_EQ(Outcome(evaluator, tree.get()), "51");
  EXPECT_EQ(evaluator.CreatedValues, created);
  EXPECT_EQ(tree->Value.get(), result);
}

TEST(EvalLifecycle, ResetFreesTheValuesAndTheInListIsRebuilt) {
  TTestRow row;
  TTestEvaluator evaluator(&row);
  TZQBTokenPtr tree = ParseTyped("3 IN (5, 3, NULL, 1)", &row);
  EXPECT_EQ(Outcome(evaluator, tree.get()), "TRUE");
  auto* list = dynamic_cast<TZQBInContainedValue*>(tree->Value.get());
  // The next line reads through this pointer, so the test has to stop if the value is of another
  // class.
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->NumValues(), 3);  // NULL left out
  evaluator.Reset(tree.get());
  EXPECT_EQ(tree->Value, nullptr);
  // Argument 0 is the searched value and the elements start at 1, so this is the element 5. Reset
  // thus clears the arguments as well as the root.
  EXPECT_EQ(tree->Argument(1)->Value, nullptr);
  // A changed constant after Reset shows the list was built anew.
  tree->Argument(2)->TokenConstant = u"4";
  // The elements are now 5, 4, NULL and 1, so 3 is no longer found.
  EXPECT_EQ(Outcome(evaluator, tree.get()), "FALSE");
  // Reset dropped the value this pointer came from, so it has to be fetched again before use.
  list = dynamic_cast<TZQBInContainedValue*>(tree->Value.get());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->NumValues(), 3);
  // Without Reset the kept list is searched again.
  tree->Argument(2)->TokenConstant = u"3";
  // The constants contain 3 again, but the kept list was built from 5, 4 and 1. Code that changes
  // a constant element must call Reset, or the old list goes on answering.
  EXPECT_EQ(Outcome(evaluator, tree.get()), "FALSE");
}

// The three texts are FALSE on the full strings and TRUE on the first three characters: abcdef and
// abcxyz differ only after abc, and abcdef lies above the range from abc to abc until it is cut to
// abc.
TEST(EvalLifecycle, ComparisonsUseThePartialLength) {
  TTestRow row;
  row.Add("C", ZQB_DT_CHAR, "abcxyz");
  TTestEvaluator evaluator(&row);
  // (The sorted list of an IN over constants is searched without it.)
  for (const char* text :
       {"'abcdef' = 'abcxyz'", "'abcdef' IN ('x', C)", "'abcdef' BETWEEN 'abc' AND 'abc'"}) {
    TZQBTokenPtr tree = ParseTyped(text, &row);
    EXPECT_EQ(Outcome(evaluator, tree.get()), "FALSE") << text;
    evaluator.Reset(tree.get());
    // The length belongs to the operator token at the root; the operands are left as they are.
    tree->PartialLength = 3;
    EXPECT_EQ(Outcome(evaluator, tree.get()), "TRUE") << text;
  }
}

TEST(EvalLifecycle, InWithAColumnElementUsesAPlainValue) {
  TTestRow row;
  row.Add("A", ZQB_DT_INTEGER, "1");
  TTestEvaluator evaluator(&row);
  TZQBTokenPtr tree = ParseTyped("1 IN (A, 2)", &row);
  EXPECT_EQ(Outcome(evaluator, tree.get()), "TRUE");
  // A list kept from one row would be wrong for the next once A changes, so the tree holds no list
  // value when an element is a column.
  EXPECT_EQ(dynamic_cast<TZQBInContainedValue*>(tree->Value.get()), nullptr);
}

TEST(EvalLifecycle, ConstantsNullAndTyped) {
  // No row is passed, so only texts and tokens without column references can be evaluated here.
  TTestEvaluator evaluator(nullptr);
  for (int32_t type : {ZQB_DT_INTEGER, ZQB_DT_DATE, ZQB_DT_FLOAT, ZQB_DT_BOOLEAN}) {
    TZQBTokenPtr null(new TZQBExprToken());
    null->TokenType = ttCONST;
    // The keyword is in lower case here and must still be read as NULL, whatever type the token
    // carries.
    null->TokenConstant = u"null";
    null->SetDataType(type);
    EXPECT_EQ(Outcome(evaluator, null.get()), "NULL") << type;
  }
  TZQBTokenPtr twelve(new TZQBExprToken());
  twelve->TokenType = ttCONST;
  twelve->TokenConstant = u"12";
  twelve->SetDataType(ZQB_DT_INTEGER);
  evaluator.Evaluate(twelve.get());
  EXPECT_EQ(twelve->Value->AsInteger(), 12);
  // The token holds its constant as text; the number and the type of the value come from the
  // token's data type.
  EXPECT_EQ(twelve->Value->DataType(), ZQB_DT_INTEGER);
  evaluator.Evaluate(nullptr);  // nothing to do
}

TEST(EvalLifecycle, DerivedOverrideIsReachedThroughTheFunctionTable) {
  TTestEvaluator evaluator(nullptr);
  TZQBTokenPtr count = ParseTyped("COUNT(1)", nullptr);
  ASSERT_EQ(count->TokenOperator, toCOUNT);
  EXPECT_EQ(Outcome(evaluator, count.get()), "1");
  // The same token is evaluated twice and the count goes on from 1 to 2, so the state outlives a
  // single evaluation.
  EXPECT_EQ(Outcome(evaluator, count.get()), "2");
  EXPECT_EQ(evaluator.CountCalls, 2);
  // The base has no aggregate state: its COUNT leaves the value NULL.
  TZQBExprEvaluator base(1);
  // Built by hand, because the test is about what the base evaluator does with the code and needs
  // no parsing.
  TZQBTokenPtr other = Fn(toCOUNT, ZQB_DT_INTEGER, {P("1")});
  EXPECT_EQ(Outcome(base, other.get()), "NULL");
  // Both classes find the same handler in the table, yet their results differ. The override is
  // therefore reached through a virtual call and needs no table entry of its own.
  EXPECT_EQ(base.OperatorHandler(toCOUNT), evaluator.OperatorHandler(toCOUNT));
}

// A code with no handler must throw when it is evaluated. Leaving the value NULL would make the
// mistake look like an ordinary SQL result.
TEST(EvalLifecycle, CodesWithoutAHandlerAreRejected) {
  TZQBExprEvaluator evaluator(1);
  for (TZQBTokenOperator op : {toCASEOPTION, toCASERESULT, toEXTRACT, toTRIM}) {
    EXPECT_EQ(evaluator.OperatorHandler(op), nullptr);
    TZQBTokenPtr token = Fn(op, ZQB_DT_INTEGER, {P("1")});
    EXPECT_THROW(evaluator.Evaluate(token.get()), EZQBPlainException);
  }
  // These lookups guard against a table that returns null for everything, which would pass the
  // loop above.
  EXPECT_NE(evaluator.OperatorHandler(toADD), nullptr);
  EXPECT_NE(evaluator.OperatorHandler(toNOTLIKE), nullptr);
  EXPECT_NE(evaluator.OperatorHandler(toUPPER), nullptr);
}

TEST(EvalLifecycle, InitializeWalksChildrenFirst) {
  // Overriding InitializeToken records the order of the walk without changing the walk itself,
  // which belongs to Initialize.
  struct TRecorder : TZQBExprEvaluator {
    TRecorder() : TZQBExprEvaluator(1) {}
    std::vector<std::u16string> Seen;
    void InitializeToken(TZQBExprToken* Token) override {
      Seen.push_back(Token->TokenType == ttCONST ? Token->TokenConstant : u"op");
    }
  } recorder;
  TZQBTokenPtr tree = ParseTyped("1 + 2 * 3", nullptr);
  recorder.Initialize(tree.get());
  // Multiplication binds tighter, so the tree is 1 + (2 * 3). The walk gives 1, then 2 and 3, then
  // the multiplication, and the addition last. A parent can therefore count on its arguments being
  // initialized already.
  EXPECT_EQ(recorder.Seen, (std::vector<std::u16string>{u"1", u"2", u"3", u"op", u"op"}));
}

}  // namespace
