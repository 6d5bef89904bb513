// The depth limit of parsed SQL: a text that nests or chains deeper than
// ZQB_MAX_NESTING_DEPTH is refused with error 700 at the construct that
// passes the limit, and a tree at the limit goes through every recursive
// walk (copy, comparison, memory size, first token, the walkers, the
// condition rewrites, the optimizer and the evaluator) on the default stack.
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/zqboptimizer.h"
#include "engine/sql/zqbparser.h"
#include "engine/sql/zqbtoken.h"
#include "engine/sql/zqbtreeops.h"
#include "tests/engine/sql/evaltesthelpers.h"
#include "tests/engine/sql/sqltesthelpers.h"

namespace {

constexpr int32_t kLimit = ZQB_MAX_NESTING_DEPTH;

// Levels of Tree: the root is level 1.
int32_t Depth(const TZQBExprToken* Tree) {
  int32_t depth = 0;
  while (FindTokenDeeperThan(Tree, depth) != nullptr) ++depth;
  return depth;
}

// "A = 0 OR" LF "A = 1 OR" LF ... "A = <Terms-1>": term i on line i + 1.
std::u16string OrChain(int32_t Terms) {
  std::string text;
  text.reserve(static_cast<size_t>(Terms) * 16);
  for (int32_t i = 0; i < Terms; ++i) {
    if (i > 0) text += " OR\n";
    text += "A = " + std::to_string(i);
  }
  return U16(text);
}

std::u16string Nested(int32_t Count, const std::string& Open, const std::string& Inner,
                      const std::string& Close) {
  std::string text;
  for (int32_t i = 0; i < Count; ++i) text += Open;
  text += Inner;
  for (int32_t i = 0; i < Count; ++i) text += Close;
  return U16(text);
}

// The outcome of one ParseStatement.
TParseOutcome ParseStatementText(const std::u16string& Text, TZQBParseOptions Options = {}) {
  TZQBExprParser parser;
  TTestExpr expr(&parser, Options);
  expr.SetExpression(Text);
  TParseOutcome out;
  try {
    parser.Initialize(&expr);
    TZQBTokenPtr tree = parser.ParseStatement(Options);
    out.Ok = true;
  } catch (const EZQBException& e) {
    out.Code = e.ErrorCode();
    out.Message = U8(expr.LastMessage);
    out.Line = e.ErrorLine();
    out.Column = e.ErrorColumn();
  }
  return out;
}

// Runs the token operations that recurse over a whole tree.
void WalkEverything(TZQBExprToken* Tree) {
  TZQBTokenPtr copy = CopyTokenTreePtr(Tree);
  EXPECT_TRUE(SameTokenTree(Tree, copy.get()));
  EXPECT_EQ(copy->GetMemorySize(), Tree->GetMemorySize());
  EXPECT_GT(Tree->GetMemorySize(), kLimit * static_cast<int32_t>(sizeof(TZQBExprToken)));
  EXPECT_NE(Tree->GetFirstToken(), nullptr);
  EXPECT_TRUE(Tree->ContainsColumnRef());
  EXPECT_FALSE(Tree->ContainsQuery());
  EXPECT_FALSE(Tree->ContainsAggregate());
  EXPECT_NE(Tree->NextColumnRef(nullptr), nullptr);
  EXPECT_FALSE(ContainsInputParamRef(Tree));
  SwapComparisons(copy.get());
  SwapComparisons(copy.get());
  EXPECT_TRUE(SameTokenTree(Tree, copy.get()));
  TZQBExprToken* negated = RemoveNots(copy.release(), true);
  FreeTokenTree(negated);
}

}  // namespace

// The chain of 200,000 terms (about 3.9 MB of text) stops at the operator
// that makes the tree deeper than the limit: the chain's left operand is
// then limit + 1 levels down, whatever the operands are.
TEST(TreeDepth, LongOperatorChainIsRefusedAtTheOperatorPastTheLimit) {
  TZQBExprParser parser;
  const std::u16string text = OrChain(200000);
  EXPECT_GT(text.size(), 2500000u);
  TParseOutcome r = ParseText(parser, text);
  ASSERT_FALSE(r.Ok);
  EXPECT_EQ(r.Code, 700);
  EXPECT_EQ(r.Message, "Invalid expression OR found, expression nested too deeply");
  // The limit-th OR ends line kLimit: "a = <kLimit-1> OR".
  EXPECT_EQ(r.Line, kLimit);
  EXPECT_EQ(r.Column, static_cast<int32_t>(("a = " + std::to_string(kLimit - 1) + " ").size()) + 1);

  // The other chain levels count the same way.
  for (const char* op : {" AND ", " + ", " * ", " || "}) {
    std::u16string chain = u"a";
    for (int32_t i = 0; i < 100000; ++i) chain += U16(op) + u"a";
    TParseOutcome c = ParseText(parser, chain);
    EXPECT_EQ(c.Code, 700) << op;
    EXPECT_NE(c.Message.find("nested too deeply"), std::string::npos) << op << c.Message;
    EXPECT_EQ(c.Column, 1 + (kLimit - 1) * static_cast<int32_t>(std::string(op).size() + 1) + 2)
        << op;
  }
}

// Short chains inside each other are deep only together: the whole tree is
// measured, and the error names the first node below the limit on the way
// down from the root.
TEST(TreeDepth, NestedChainsAreMeasuredAsOneTree) {
  // (a + a ... + a) + a ... + a: each chain is shorter than the limit, but
  // the outer chain's left operand is the inner chain, so the leftmost a is
  // Outer + Inner + 1 levels down.
  const int32_t outer = 100, inner = 200;
  auto text = [](int32_t Inner, int32_t Outer) {
    std::u16string t = u"(a";
    for (int32_t i = 0; i < Inner; ++i) t += u" + a";
    t += u")";
    for (int32_t i = 0; i < Outer; ++i) t += u" + a";
    return t;
  };
  TZQBExprParser parser;
  TParseOutcome r = ParseText(parser, text(inner, outer));
  ASSERT_FALSE(r.Ok);
  EXPECT_EQ(r.Code, 700);
  EXPECT_EQ(r.Message, "Invalid expression a found, expression nested too deeply");
  // Levels 1 .. outer are the outer additions; level kLimit + 1 is the inner
  // addition j = inner + outer - kLimit from the left, stamped at the a
  // after its "+": column 2 + 4 j.
  EXPECT_EQ(r.Column, 2 + 4 * (inner + outer - kLimit));

  // One level less fits.
  TTestExpr expr(&parser);
  expr.SetExpression(text(inner, kLimit - inner - 1));
  expr.Compile();
  EXPECT_EQ(Depth(expr.Tokens()), kLimit);
}

// Every kind of nesting counts against the same limit and is refused with
// error 700, not a stack overflow; one level less parses.
TEST(TreeDepth, EveryKindOfNestingHasTheOneLimit) {
  const TZQBParseOptions query{poAllowQueries};
  struct Case {
    const char* What;
    std::string Open, Inner, Close;
    TZQBParseOptions Options;
    std::string Prefix, Suffix;
  };
  const Case cases[] = {
      {"parentheses", "(", "1", ")", {}, "", ""},
      {"function arguments", "ABS(", "1", ")", {}, "", ""},
      {"user-defined functions", "f(", "1", ")", {}, "", ""},
      {"CASE", "CASE WHEN a THEN ", "1", " END", {}, "", ""},
      {"NOT after a sign", "-NOT ", "a", "", {}, "", ""},
      {"sub-queries", "EXISTS(SELECT 1 FROM t WHERE ", "a", ")", query, "", ""},
      {"derived tables", "(SELECT 1 FROM ", "t", ") x", query, "EXISTS(SELECT 1 FROM ", ")"},
  };
  TZQBExprParser parser;
  for (const Case& c : cases) {
    const std::u16string text =
        U16(c.Prefix) + Nested(20000, c.Open, c.Inner, c.Close) + U16(c.Suffix);
    TParseOutcome deep = ParseText(parser, text, c.Options);
    EXPECT_EQ(deep.Code, 700) << c.What;
    EXPECT_NE(deep.Message.find("nested too deeply"), std::string::npos) << c.What << deep.Message;
  }
  EXPECT_TRUE(ParseText(parser, Nested(kLimit - 1, "(", "1", ")")).Ok);
  EXPECT_TRUE(ParseText(parser, Nested(kLimit - 1, "ABS(", "1", ")")).Ok);

  // Statements: set operations, derived tables of a SELECT, procedural
  // blocks and control statements.
  std::string unions = "SELECT 1 FROM t";
  for (int32_t i = 0; i < 20000; ++i) unions += " UNION SELECT 1 FROM t";
  const std::u16string statements[] = {
      U16(unions),
      u"SELECT * FROM " + Nested(20000, "(SELECT * FROM ", "t", ") x"),
  };
  for (const std::u16string& s : statements) {
    TParseOutcome r = ParseStatementText(s, query);
    EXPECT_EQ(r.Code, 700) << U8(s.substr(0, 40));
    EXPECT_NE(r.Message.find("nested too deeply"), std::string::npos) << r.Message;
  }
  const std::u16string blocks[] = {
      Nested(20000, "IF a THEN ", "SET x = 1;", " END IF;"),
      Nested(20000, "BEGIN ", "SET x = 1;", " END"),
      Nested(20000, "WHILE a DO ", "SET x = 1;", " END WHILE;"),
  };
  for (const std::u16string& body : blocks) {
    TZQBExprParser p;
    TTestExpr expr(&p);
    expr.SetExpression(u"SCRIPT () BEGIN " + body + u" END");
    p.Initialize(&expr);
    try {
      p.ParseScriptRoutine({});
      ADD_FAILURE() << "parsed " << U8(body.substr(0, 40));
    } catch (const EZQBException& e) {
      EXPECT_EQ(e.ErrorCode(), 700);
      EXPECT_NE(expr.LastMessage.find(u"nested too deeply"), std::u16string::npos)
          << U8(expr.LastMessage);
    }
  }
}

// A chain as deep as the limit goes through every recursive walk, the
// optimizer and the evaluator on the default stack.
TEST(TreeDepth, ChainAtTheLimitRunsThroughEveryWalk) {
  // Terms "a = i" are two levels deep: kLimit - 2 operators make kLimit levels.
  const std::u16string text = OrChain(kLimit - 1);
  TZQBExprParser parser;
  TTestExpr expr(&parser, {poAllowContains, poAllowRowValues});
  expr.SetExpression(text);
  expr.Compile();
  ASSERT_EQ(Depth(expr.Tokens()), kLimit);
  WalkEverything(expr.Tokens());
  EXPECT_EQ(expr.Tokens()->GetFirstToken()->Line, 1);

  Normalize(expr, true, false);
  Optimize(expr);
  EXPECT_EQ(expr.Tokens()->OptimizeType, 0);

  TTestRow row;
  row.Add("A", ZQB_DT_INTEGER, std::to_string(kLimit - 2).c_str());
  TZQBTokenPtr typed = ParseTyped(U8(text), &row);
  TTestEvaluator evaluator(&row);
  EXPECT_EQ(Outcome(evaluator, typed.get()), "TRUE");
  row.Find(u"A")->SetAsInteger(-1);
  EXPECT_EQ(Outcome(evaluator, typed.get()), "FALSE");
}

// Nesting at the limit of the kinds that recurse most per level.
TEST(TreeDepth, NestingAtTheLimitRunsThroughEveryWalk) {
  TTestRow row;
  row.Add("A", ZQB_DT_INTEGER, "-3");
  // Column names are read as written: the texts use A.
  const std::string texts[] = {
      // kLimit - 1 calls around a column: kLimit levels and kLimit primaries.
      U8(Nested(kLimit - 1, "ABS(", "A", ")")),
      // Additions nested to the right, each in parentheses.
      U8(Nested(kLimit - 1, "(1 + ", "A", ")")),
      U8(Nested((kLimit - 1) / 2, "CASE WHEN A < 0 THEN ", "A", " END")),
  };
  for (const std::string& text : texts) {
    TZQBTokenPtr tree = ParseTyped(text, &row);
    ASSERT_NE(tree, nullptr);
    EXPECT_LE(Depth(tree.get()), kLimit) << text.substr(0, 30);
    WalkEverything(tree.get());
    TTestEvaluator evaluator(&row);
    EXPECT_NE(Outcome(evaluator, tree.get()).substr(0, 1), "!") << text.substr(0, 30);
  }
}
