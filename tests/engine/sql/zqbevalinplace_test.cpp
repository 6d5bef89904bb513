// The evaluator's hot path: column values bound in place to the slots of a
// row buffer are read from the slots and give what the accessors of plain
// references give; LIKE over in-place text and with a literal prefix gives
// what the general matcher gives.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqbpattern.h"
#include "tests/engine/sql/evaltesthelpers.h"
#include "tests/engine/values/zqbtestcolumns.h"

namespace {

class TBoundEvaluator : public TZQBExprEvaluator {
 public:
  explicit TBoundEvaluator(zqbtest::TTestRowValues* Row) : TZQBExprEvaluator(1), FRow(Row) {}
  void CreateTokenValue(TZQBExprToken* Token) override {
    if (Token->Value != nullptr) return;
    if (Token->TokenType == ttCOLUMNREF) {
      for (int32_t i = 0; i < FRow->Count(); ++i) {
        auto* value = static_cast<TZQBRowValue*>(FRow->Items(i));
        if (value->Column()->Name() == Token->Name) {
          Token->Value = std::make_unique<zqbtest::TBoundColumnValue>(value, &FRow->FBuffer);
          EXPECT_NE(Token->Value->InPlaceSlot(0), nullptr);
          return;
        }
      }
      throw EZQBPlainException(u"no such test column");
    }
    TZQBExprEvaluator::CreateTokenValue(Token);
  }

 private:
  zqbtest::TTestRowValues* FRow;
};

struct TColumnDef {
  const char* Name;
  int32_t DataType;
  int32_t SubType;
  int32_t Length;
  const char* Text;  // nullptr: NULL
};

const std::vector<TColumnDef> kColumns = {
    {"A", ZQB_DT_INTEGER, 0, 0, "40"},
    {"B", ZQB_DT_INTEGER, 0, 0, "30"},
    {"S", ZQB_DT_SMALLINT, 0, 0, "7"},
    {"G", ZQB_DT_BIGINT, 0, 0, "5000000000"},
    {"C", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 12, "xyz"},
    {"F", ZQB_DT_CHAR, ZQB_ST_FIXED, 5, "ab"},
    {"L", ZQB_DT_BOOLEAN, 0, 0, "TRUE"},
    {"N", ZQB_DT_INTEGER, 0, 0, nullptr},
    {"NC", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 12, nullptr},
    {"P", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 12, "x%"},
};

struct TCase {
  const char* Text;
  const char* Expected;  // value text, "NULL" or "!<error code>"
};

const std::vector<TCase> kCases = {
    {"A * 2 + B > 100", "TRUE"},
    {"A * 2 + B", "110"},
    {"A - B * 2", "-20"},
    {"G + A", "5000000040"},
    {"G * 2", "10000000000"},
    {"S * A", "280"},
    {"2147483647 + A", "!1011"},
    {"B - A", "-10"},
    {"A * 100000 * 100000", "!1011"},
    {"-2147483647 - A", "!1011"},
    {"N * 2", "NULL"},
    {"A - N", "NULL"},
    {"B > N", "NULL"},
    {"C LIKE 'X%'", "FALSE"},
    {"C LIKE 'xy_%'", "TRUE"},
    {"C LIKE 'xyz%%'", "TRUE"},
    {"F LIKE 'ab %'", "TRUE"},
    {"F LIKE 'ab'", "FALSE"},
    {"A < B", "FALSE"},
    {"A >= 40", "TRUE"},
    {"A <> 40", "FALSE"},
    {"A = 40", "TRUE"},
    {"A <= 39", "FALSE"},
    {"S < 8", "TRUE"},
    {"G > 4999999999", "TRUE"},
    {"S = A", "FALSE"},
    {"N > 1", "NULL"},
    {"N + 1", "NULL"},
    {"N = N", "NULL"},
    {"C LIKE 'x%'", "TRUE"},
    {"C LIKE 'xyz%'", "TRUE"},
    {"C LIKE 'xyzw%'", "FALSE"},
    {"C LIKE 'y%'", "FALSE"},
    {"C LIKE '%z'", "TRUE"},
    {"C LIKE 'x_z'", "TRUE"},
    {"C LIKE 'xyz'", "TRUE"},
    {"C LIKE '%'", "TRUE"},
    {"C LIKE 'x%%'", "TRUE"},
    {"C NOT LIKE 'x%'", "FALSE"},
    {"NC LIKE 'x%'", "NULL"},
    {"F LIKE 'ab%'", "TRUE"},
    {"F LIKE 'ab   '", "TRUE"},
    {"L AND A > 1", "TRUE"},
    {"NOT L", "FALSE"},
    {"A > 1 AND C LIKE 'x%'", "TRUE"},
    {"N > 1 AND C LIKE 'x%'", "NULL"},
    {"N > 1 AND C LIKE 'q%'", "FALSE"},
    {"N > 1 OR A > 1", "TRUE"},
    {"N > 1 OR A < 1", "NULL"},
    {"A < 1 OR C LIKE 'q%'", "FALSE"},
    {"NOT (A > 1)", "FALSE"},
    {"CASE WHEN A < 10 THEN 1 WHEN A < 50 THEN 2 ELSE 0 END", "2"},
    {"CASE WHEN N < 10 THEN 1 ELSE 3 END", "3"},
    {"CASE WHEN A > 100 THEN 1 END", "NULL"},
    {"CASE WHEN A > 1 THEN N ELSE 1 END", "NULL"},
    {"CASE WHEN A > 1 THEN B END", "30"},
};

// The same row twice: as contained values (references that are not bound)
// and as a row buffer of the given character set (references bound to its
// slots).
class EvalInPlace : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    FColumns = std::make_unique<zqbtest::TTestColumns>(GetParam());
    for (const TColumnDef& c : kColumns)
      FColumns->Add(U16(c.Name), c.DataType, c.SubType, c.Length);
    FColumns->Layout();
    FRowValues = std::make_unique<zqbtest::TTestRowValues>(GetParam(), *FColumns);
    for (size_t i = 0; i < kColumns.size(); ++i) {
      const TColumnDef& c = kColumns[i];
      TZQBContainedValue* contained = FRow.Add(c.Name, c.DataType, c.Text, c.SubType);
      if (c.SubType == ZQB_ST_FIXED) {  // held at the column's length, as the slot is
        contained->SetLength(c.Length);
        contained->SetAsString(U16(c.Text));
      }
      TZQBValue* value = FRowValues->Items(static_cast<int32_t>(i));
      if (c.Text == nullptr)
        value->SetNull(true);
      else
        value->SetAsString(U16(c.Text));
    }
  }
  TTestRow FRow;
  std::unique_ptr<zqbtest::TTestColumns> FColumns;
  std::unique_ptr<zqbtest::TTestRowValues> FRowValues;
};

TEST_P(EvalInPlace, BoundAndUnboundColumnsGiveTheSameResults) {
  TTestEvaluator plain(&FRow);
  TBoundEvaluator bound(FRowValues.get());
  for (const TCase& c : kCases) {
    TZQBTokenPtr a = ParseTyped(c.Text, &FRow);
    TZQBTokenPtr b = ParseTyped(c.Text, &FRow);
    EXPECT_EQ(Outcome(plain, a.get()), c.Expected) << c.Text;
    EXPECT_EQ(Outcome(bound, b.get()), c.Expected) << c.Text;
    // Evaluated again over the same values: the kept values give it again.
    EXPECT_EQ(Outcome(bound, b.get()), c.Expected) << c.Text;
  }
}

TEST_P(EvalInPlace, BoundColumnsReadTheSlotsOfEachRow) {
  TBoundEvaluator bound(FRowValues.get());
  TZQBTokenPtr filter = ParseTyped("A * 2 + B > 100 AND C LIKE 'x%'", &FRow);
  TZQBTokenPtr sum = ParseTyped("A * 2 + B", &FRow);
  EXPECT_EQ(Outcome(bound, filter.get()), "TRUE");
  EXPECT_EQ(Outcome(bound, sum.get()), "110");
  FRowValues->Items(0)->SetAsInteger(10);  // A
  EXPECT_EQ(Outcome(bound, filter.get()), "FALSE");
  EXPECT_EQ(Outcome(bound, sum.get()), "50");
  FRowValues->Items(0)->SetAsInteger(45);
  FRowValues->Items(4)->SetAsString(u"yx");  // C
  EXPECT_EQ(Outcome(bound, filter.get()), "FALSE");
  FRowValues->Items(4)->SetAsString(u"x");
  EXPECT_EQ(Outcome(bound, filter.get()), "TRUE");
  FRowValues->Items(1)->SetNull(true);  // B
  EXPECT_EQ(Outcome(bound, filter.get()), "NULL");
  EXPECT_EQ(Outcome(bound, sum.get()), "NULL");
  FRowValues->Items(4)->SetAsString(u"q");
  EXPECT_EQ(Outcome(bound, filter.get()), "FALSE");
}

// A LIKE keeps its prepared constant pattern between evaluations and makes
// it again when its pattern or escape argument changes: each case is
// evaluated twice over several subjects, changed, and evaluated twice
// again; every result is the general matcher's.
struct TLikeChange {
  const char* Text;
  const char* Pattern;  // in effect before the change (nullptr: NULL)
  const char* Escape;   // "" for none
  // The change, on the LIKE node of the tree.
  void (*Change)(TZQBExprToken* Like, TZQBExprEvaluator& Evaluator, zqbtest::TTestRowValues& Row);
  const char* PatternAfter;
  const char* EscapeAfter;
};

// Frees argument Index of Like and puts a new constant of Text in its place
// (the new node and its value may take the freed addresses).
void ReplaceArgument(TZQBExprToken* Like, int32_t Index, const char* Text) {
  delete Like->Argument(Index);
  Like->SetArgument(Index, nullptr);
  TTestRow none;
  Like->SetArgument(Index, P(Text, &none));
}

const std::vector<TLikeChange> kLikeChanges = {
    {"C LIKE 'x%'", "x%", "",
     [](TZQBExprToken* Like, TZQBExprEvaluator&, zqbtest::TTestRowValues&) {
       ReplaceArgument(Like, 1, "'y%'");
     },
     "y%", ""},
    {"C LIKE 'x%'", "x%", "",
     [](TZQBExprToken* Like, TZQBExprEvaluator& Evaluator, zqbtest::TTestRowValues&) {
       Evaluator.ResetToken(Like->Argument(1));  // remade from the same text
     },
     "x%", ""},
    {"C LIKE 'x%'", "x%", "",
     [](TZQBExprToken* Like, TZQBExprEvaluator& Evaluator, zqbtest::TTestRowValues&) {
       Like->Argument(1)->TokenConstant = u"xy%";
       Evaluator.ResetToken(Like->Argument(1));  // remade from another text
     },
     "xy%", ""},
    {"C LIKE 'x%'", "x%", "",
     [](TZQBExprToken* Like, TZQBExprEvaluator&, zqbtest::TTestRowValues&) {
       Like->Argument(1)->Value->SetAsString(u"%a");  // the value rewritten in place
     },
     "%a", ""},
    {"C LIKE 'x!%%' ESCAPE '!'", "x!%%", "!",
     [](TZQBExprToken* Like, TZQBExprEvaluator&, zqbtest::TTestRowValues&) {
       ReplaceArgument(Like, 2, "'#'");
     },
     "x!%%", "#"},
    {"C NOT LIKE 'x%'", "x%", "",
     [](TZQBExprToken* Like, TZQBExprEvaluator&, zqbtest::TTestRowValues&) {
       ReplaceArgument(Like, 1, "'xy%'");
     },
     "xy%", ""},
    {"C LIKE NULL", nullptr, "",
     [](TZQBExprToken* Like, TZQBExprEvaluator&, zqbtest::TTestRowValues&) {
       ReplaceArgument(Like, 1, "'x%'");
     },
     "x%", ""},
    {"C LIKE P", "x%", "",
     [](TZQBExprToken*, TZQBExprEvaluator&, zqbtest::TTestRowValues& Row) {
       Row.Items(9)->SetAsString(u"y%");  // P
     },
     "y%", ""},
};

TEST_P(EvalInPlace, LikeRemakesItsConstantPatternWhenItsArgumentsChange) {
  const std::vector<const char*> subjects = {"xyz", "yab", "x!a", "x%a", "xa", "", nullptr};
  for (const TLikeChange& c : kLikeChanges) {
    SetUp();
    TBoundEvaluator bound(FRowValues.get());
    TZQBTokenPtr tree = ParseTyped(c.Text, &FRow);
    ASSERT_EQ(tree->TokenType, ttEXTBINARY) << c.Text;
    const bool negated = tree->TokenOperator == toNOTLIKE;
    auto check = [&](const char* Pattern, const char* Escape, const char* Step) {
      for (const char* subject : subjects) {
        if (subject == nullptr)
          FRowValues->Items(4)->SetNull(true);
        else
          FRowValues->Items(4)->SetAsString(U16(subject));
        std::string expected = "NULL";
        if (subject != nullptr && Pattern != nullptr) {
          const bool match = MatchLikePattern(0, U16(subject), U16(Pattern),
                                              *Escape != 0 ? U16(Escape)[0] : 0, u'_', u'%');
          expected = match != negated ? "TRUE" : "FALSE";
        }
        for (int32_t pass = 0; pass < 2; ++pass)
          EXPECT_EQ(Outcome(bound, tree.get()), expected)
              << c.Text << " " << Step << " subject " << (subject ? subject : "NULL");
      }
    };
    check(c.Pattern, c.Escape, "before");
    c.Change(tree.get(), bound, *FRowValues);
    check(c.PatternAfter, c.EscapeAfter, "after");
  }
}

// An Integer comparison keeps a plan of its operand nodes between
// evaluations; it follows every change to those nodes and leaves NULLs and
// overflows to the operators' own rules. Each case changes the tree of
// "A * 2 + B > 100" (or the row) after two evaluations and must then give
// what a fresh tree of the changed text gives through plain references.
struct TPlanChange {
  const char* Name;
  void (*Change)(TZQBExprToken* Compare, TZQBExprEvaluator& Evaluator, zqbtest::TTestRowValues& Row,
                 TTestRow& Plain);
  const char* Changed;  // the text the changed tree stands for
};

// The nodes of "A * 2 + B > 100".
TZQBExprToken* AddNode(TZQBExprToken* Compare) { return Compare->LeftToken(); }
TZQBExprToken* MulNode(TZQBExprToken* Compare) { return Compare->LeftToken()->LeftToken(); }

// Frees the right operand of Node and puts a new node of Text there.
void ReplaceRight(TZQBExprToken* Node, const char* Text) {
  TZQBExprToken* old = Node->RightToken();
  Node->SetRightToken(nullptr);
  delete old;
  TTestRow none;
  Node->SetRightToken(P(Text, &none));
}

const std::vector<TPlanChange> kPlanChanges = {
    {"constant replaced",
     [](TZQBExprToken* Compare, TZQBExprEvaluator&, zqbtest::TTestRowValues&, TTestRow&) {
       ReplaceRight(MulNode(Compare), "1");
     },
     "A * 1 + B > 100"},
    {"operator changed in place",
     [](TZQBExprToken* Compare, TZQBExprEvaluator&, zqbtest::TTestRowValues&, TTestRow&) {
       MulNode(Compare)->TokenOperator = toSUB;
     },
     "A - 2 + B > 100"},
    {"comparison changed in place",
     [](TZQBExprToken* Compare, TZQBExprEvaluator&, zqbtest::TTestRowValues&, TTestRow&) {
       Compare->TokenOperator = toLE;
     },
     "A * 2 + B <= 100"},
    {"comparison operand replaced",
     [](TZQBExprToken* Compare, TZQBExprEvaluator&, zqbtest::TTestRowValues&, TTestRow&) {
       ReplaceRight(Compare, "120");
     },
     "A * 2 + B > 120"},
    {"operator node's value reset",
     [](TZQBExprToken* Compare, TZQBExprEvaluator& Evaluator, zqbtest::TTestRowValues&, TTestRow&) {
       Evaluator.ResetTokens(AddNode(Compare));
     },
     "A * 2 + B > 100"},
    {"operand NULL",
     [](TZQBExprToken*, TZQBExprEvaluator&, zqbtest::TTestRowValues& Row, TTestRow& Plain) {
       Row.Items(1)->SetNull(true);  // B
       Plain.Find(u"B")->SetNull(true);
     },
     "A * 2 + B > 100"},
    {"overflow",
     [](TZQBExprToken*, TZQBExprEvaluator&, zqbtest::TTestRowValues& Row, TTestRow& Plain) {
       Row.Items(0)->SetAsInteger(2000000000);  // A
       Plain.Find(u"A")->SetAsInteger(2000000000);
     },
     "A * 2 + B > 100"},
};

TEST_P(EvalInPlace, IntegerComparisonFollowsChangesToItsNodes) {
  for (const TPlanChange& c : kPlanChanges) {
    SCOPED_TRACE(c.Name);
    SetUp();
    TBoundEvaluator bound(FRowValues.get());
    TTestEvaluator plain(&FRow);
    TZQBTokenPtr tree = ParseTyped("A * 2 + B > 100", &FRow);
    ASSERT_EQ(tree->TokenOperator, toGT);
    for (int32_t pass = 0; pass < 2; ++pass) EXPECT_EQ(Outcome(bound, tree.get()), "TRUE");
    EXPECT_EQ(Outcome(bound, AddNode(tree.get())), "110");
    c.Change(tree.get(), bound, *FRowValues, FRow);
    TZQBTokenPtr fresh = ParseTyped(c.Changed, &FRow);
    const std::string expected = Outcome(plain, fresh.get());
    for (int32_t pass = 0; pass < 2; ++pass) EXPECT_EQ(Outcome(bound, tree.get()), expected);
    const std::string expectedSum = Outcome(plain, AddNode(fresh.get()));
    EXPECT_EQ(Outcome(bound, AddNode(tree.get())), expectedSum);
  }
}

// A comparison of two columns keeps its plan over rows whose operands come
// and go NULL: each tree is evaluated twice a row, the rows in turn, and must
// give what the plain references of the same values give, also where its
// truth (NULL as unknown) decides an AND, an OR, a NOT or a CASE.
TEST_P(EvalInPlace, ColumnComparisonOverRowsWithNulls) {
  const std::vector<const char*> trees = {
      "A = B",
      "A < B",
      "B >= A",
      "A <> 40",
      "NOT (A >= B)",
      "A > B OR A < B",
      "A = B AND B = A",
      "A = B OR A = 40",
      "A <> B AND A = 40",
      "CASE WHEN A = B THEN 1 WHEN A <> B THEN 2 ELSE 3 END",
  };
  struct TRowCase {
    const char* A;  // nullptr: NULL
    const char* B;
  };
  const std::vector<TRowCase> rows = {{"40", "30"}, {nullptr, "30"}, {"40", nullptr},
                                      {"30", "30"}, {nullptr, nullptr}, {"-5", "7"},
                                      {"7", nullptr}, {"40", "40"}};
  auto set = [](TZQBValue* Value, const char* Text) {
    if (Text == nullptr)
      Value->SetNull(true);
    else
      Value->SetAsString(U16(Text));
  };
  for (const char* text : trees) {
    SetUp();
    TBoundEvaluator bound(FRowValues.get());
    TZQBTokenPtr tree = ParseTyped(text, &FRow);
    for (const TRowCase& row : rows) {
      set(FRowValues->Items(0), row.A);
      set(FRowValues->Items(1), row.B);
      set(FRow.Find(u"A"), row.A);
      set(FRow.Find(u"B"), row.B);
      TTestEvaluator plain(&FRow);
      TZQBTokenPtr fresh = ParseTyped(text, &FRow);
      const std::string expected = Outcome(plain, fresh.get());
      for (int32_t pass = 0; pass < 2; ++pass)
        EXPECT_EQ(Outcome(bound, tree.get()), expected)
            << text << " A " << (row.A ? row.A : "NULL") << " B " << (row.B ? row.B : "NULL");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CharacterSets, EvalInPlace, ::testing::Values(0, 1));

// LIKE through the evaluator against the general matcher, over patterns with
// and without a literal prefix and escape characters.
TEST(EvalLikeMatcher, AgreesWithTheGeneralMatcher) {
  const std::vector<std::string> texts = {"", "x", "xy", "xyz", "ax", "x%y", "%", "xx", "a b "};
  const std::vector<std::string> patterns = {"x%",   "xy%", "xyz%", "x%%", "%",    "%%",
                                             "x",    "x_",  "_%",   "x!%", "x!%%", "x%y",
                                             "a b%", "a%",  "%%x",  "x%!", "!%%",  "xyzw%"};
  const std::vector<std::string> escapes = {"", "!", "%", "x"};
  TTestRow row;
  TTestEvaluator evaluator(&row);
  for (const std::string& e : escapes)
    for (const std::string& p : patterns)
      for (const std::string& t : texts) {
        std::string text = "'" + t + "' LIKE '" + p + "'";
        if (!e.empty()) text += " ESCAPE '" + e + "'";
        TZQBTokenPtr tree = ParseTyped(text, &row);
        const bool expected =
            MatchLikePattern(0, U16(t), U16(p), e.empty() ? 0 : U16(e)[0], u'_', u'%');
        EXPECT_EQ(Outcome(evaluator, tree.get()), expected ? "TRUE" : "FALSE") << text;
      }
}

}  // namespace
