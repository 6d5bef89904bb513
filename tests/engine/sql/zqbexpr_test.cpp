// Compiled expressions: the compile state machine and its hooks, error 700,
// comparison, the stream form of the text and renaming of references.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/zqbstream.h"
#include "engine/sql/zqbexpr.h"
#include "tests/engine/sql/sqltesthelpers.h"

namespace {

TEST(CompiledExpr, StartsNotCompiledWithSemicolonTerminator) {
  TTestExpr expr;
  EXPECT_EQ(expr.LineTerm(), u';');
  EXPECT_FALSE(expr.Compiled());
  EXPECT_EQ(expr.Tokens(), nullptr);
  EXPECT_EQ(expr.TypeName(), u"expression");
  EXPECT_TRUE(expr.OwnsTokens());
}

// The text is compared exactly when it is set: giving `a + 1` twice counts as one change, but `A +
// 1` counts as another, although Compare treats the two texts as equal.
TEST(CompiledExpr, SettingTextCallsExpressionChangedOnlyOnChange) {
  TTestExpr expr;
  expr.SetExpression(u"a + 1");
  expr.SetExpression(u"a + 1");
  EXPECT_EQ(expr.ChangedCalls, 1);
  expr.SetExpression(u"A + 1");
  EXPECT_EQ(expr.ChangedCalls, 2);
  EXPECT_EQ(expr.ExpressionLength(), 5);
}

TEST(CompiledExpr, CompileParsesOnceAndDecompileReleasesEveryNode) {
  TZQBExprParser parser;
  TTestExpr expr(&parser);
  expr.SetExpression(u"a + b");
  expr.Compile();
  expr.Compile();
  EXPECT_EQ(expr.ParseCalls, 1);
  EXPECT_EQ(expr.AfterCompileCalls, 1);
  ASSERT_TRUE(expr.Compiled());
  const TZQBExprToken* root = expr.Tokens();
  const TZQBExprToken* left = root->LeftToken();
  expr.Decompile();
  EXPECT_FALSE(expr.Compiled());
  EXPECT_EQ(expr.Tokens(), nullptr);
  EXPECT_EQ(expr.AfterDecompileCalls, 1);
  // Children before parents: a (and its nil arguments), b, then the sum.
  ASSERT_EQ(expr.Released.size(), 3u);
  EXPECT_EQ(expr.Released.front(), left);
  EXPECT_EQ(expr.Released.back(), root);
  expr.Decompile();
  EXPECT_EQ(expr.AfterDecompileCalls, 1);
  // A new text decompiles.
  expr.Compile();
  expr.SetExpression(u"a");
  EXPECT_FALSE(expr.Compiled());
}

// The release walk hands every node to ReleaseToken children first (left,
// right, arguments in order, then the node), in trees shallow and deep: a
// chain of operators deeper than the walk's recursion, with branches at
// every level, gives the same order as a plain recursive walk.
TEST(CompiledExpr, ReleaseVisitsChildrenBeforeParentsAtEveryDepth) {
  // Each case joins Terms copies of Term with OR, so 3 copies of `f(a, b + c, -d)` give two OR
  // operators, each with function arguments, a sum and a negation below it. The branches check the
  // order beside the chain as well as along it.
  struct TCase {
    int32_t Terms;
    const char16_t* Term;
  };
  const TCase cases[] = {{1, u"a"}, {3, u"f(a, b + c, -d)"}, {64, u"(b + c * d)"},
                         {65, u"a"}, {150, u"g(a, (b - c) * d)"}, {200, u"-(a + b)"}};
  for (const TCase& c : cases) {
    std::u16string text = c.Term;
    for (int32_t i = 1; i < c.Terms; ++i) text += std::u16string(u" OR ") + c.Term;
    TZQBExprParser parser;
    TTestExpr expr(&parser);
    expr.SetExpression(text);
    expr.Compile();
    ASSERT_TRUE(expr.Compiled()) << c.Terms;
    std::vector<const TZQBExprToken*> expected;
    std::function<void(const TZQBExprToken*)> walk = [&](const TZQBExprToken* Token) {
      if (Token == nullptr) return;
      walk(Token->LeftToken());
      walk(Token->RightToken());
      for (int32_t i = 0; i < Token->NumArguments(); ++i) walk(Token->Argument(i));
      expected.push_back(Token);
    };
    walk(expr.Tokens());
    expr.Decompile();
    // The sizes must agree before the loop below indexes both vectors; ASSERT ends the test here
    // if they differ.
    ASSERT_EQ(expr.Released.size(), expected.size()) << c.Terms;
    for (size_t i = 0; i < expected.size(); ++i)
      ASSERT_EQ(expr.Released[i], expected[i]) << c.Terms << " terms, node " << i;
  }
}

// A tree that parses but fails validation is dropped before the exception leaves Compile, so a
// caller that catches it finds an expression that is not compiled, and the after-compile hook has
// not run.
TEST(CompiledExpr, FailedValidationLeavesNoTree) {
  TZQBExprParser parser;
  TTestExpr expr(&parser);
  expr.FailValidation = true;
  expr.SetExpression(u"a");
  EXPECT_THROW(expr.Compile(), EZQBException);
  EXPECT_FALSE(expr.Compiled());
  EXPECT_EQ(expr.Tokens(), nullptr);
  EXPECT_EQ(expr.AfterCompileCalls, 0);
}

// Being compiled is a state of its own and does not follow from having a tree. Code that uses
// Tokens() after a successful Compile still has to allow for null.
TEST(CompiledExpr, ParseGivingNoTreeStillCountsAsCompiled) {
  TTestExpr expr;  // no parser: Parse gives nil
  expr.SetExpression(u"anything");
  expr.Compile();
  EXPECT_TRUE(expr.Compiled());
  EXPECT_EQ(expr.Tokens(), nullptr);
}

TEST(CompiledExpr, ErrorTextAndPositionHonourTheStartPosition) {
  struct {
    int32_t StartLine, StartColumn, Line, Column;
  } cases[] = {{0, 0, 3, 7}, {10, 0, 10, 7}, {0, 4, 3, 4}, {10, 4, 10, 4}};
  for (const auto& c : cases) {
    TTestExpr expr;
    expr.TypeNameText = u"filter expression";
    expr.SetStartLine(c.StartLine);
    expr.SetStartColumn(c.StartColumn);
    try {
      expr.ExpressionError(u"Missing )", 3, 7);
      // Reached only if ExpressionError returned without throwing.
      FAIL();
    } catch (const EZQBException& e) {
      EXPECT_EQ(e.ErrorCode(), 700);
      EXPECT_EQ(e.ErrorLine(), c.Line);
      EXPECT_EQ(e.ErrorColumn(), c.Column);
      EXPECT_EQ(U8(e.ErrorMsg()), "An error was found in the filter expression at line " +
                                      std::to_string(c.Line) + " and column " +
                                      std::to_string(c.Column) + " (Missing ))");
      EXPECT_NE(U8(e.Message()).find("700"), std::string::npos);
    }
  }
}

TEST(CompiledExpr, CompareIgnoresCaseTrailingSpacesAndLineBreaks) {
  TTestExpr a, b;
  a.SetExpression(u"a + 1");
  // Only the end of the text is forgiving. Two spaces inside `a  + 1` make it a different text,
  // while spaces and line breaks after the last character do not count.
  struct {
    const char16_t* Text;
    bool Same;
  } cases[] = {{u"A + 1", true},       {u"a + 1   ", true}, {u"a + 1\r\n\r\n", true},
               {u"a + 1 \r\n", true},  {u"a  + 1", false},  {u"a + 2", false}};
  for (const auto& c : cases) {
    b.SetExpression(c.Text);
    EXPECT_EQ(a.Compare(&b), c.Same) << U8(c.Text);
  }
}

TEST(CompiledExpr, SaveAndLoadTheText) {
  TZQBMemoryStream stream(1);
  TTestExpr empty;
  empty.Save(stream);
  // An empty text takes 4 bytes, so the record of `x + 1` begins at offset 4. The two Position
  // calls below depend on that layout.
  EXPECT_EQ(stream.Size(), 4);
  TZQBExprParser parser;
  TTestExpr expr(&parser);
  expr.SetExpression(u"x + 1");
  expr.Save(stream);
  expr.Compile();
  stream.Position(4);
  expr.Load(stream);  // the same text: stays compiled
  EXPECT_TRUE(expr.Compiled());
  stream.Position(0);
  expr.Load(stream);  // the empty text: decompiled
  EXPECT_FALSE(expr.Compiled());
  EXPECT_EQ(expr.Expression(), u"");
}

// SetTokens takes its text from the TokenConstant of the node's parent and does not print the
// tree: the sum here has no operands at all, yet the expression reads `1 + 2`. The clause keeps
// its own node, because the expression holds a copy.
TEST(CompiledExpr, SetTokensTakesTheTreeAndTheParentsText) {
  TZQBTokenPtr clause(new TZQBExprToken());
  clause->TokenConstant = u"1 + 2";
  TZQBExprToken* sum = CreateBooleanBinaryToken(toADD, nullptr, nullptr);
  clause->AddArgument(sum);
  TTestExpr expr;
  expr.SetTokens(sum);
  EXPECT_TRUE(expr.Compiled());
  EXPECT_EQ(expr.Expression(), u"1 + 2");
  EXPECT_NE(expr.Tokens(), sum);  // a copy
  EXPECT_TRUE(SameTokenTree(expr.Tokens(), sum));
  TTestExpr other;
  other.Assign(&expr, true);
  EXPECT_TRUE(other.Compiled());
  // The qualified call runs the comparison of TZQBExpr itself, even where a derived class
  // overrides it.
  EXPECT_TRUE(other.TZQBExpr::Compare(&expr));
  TTestExpr plain;
  // The second argument of Assign decides whether the tree comes along. With false only the text
  // is taken, and the expression has to be compiled again.
  plain.Assign(&expr, false);
  EXPECT_FALSE(plain.Compiled());
  EXPECT_EQ(plain.Expression(), u"1 + 2");
  expr.SetTokens(nullptr);
  EXPECT_FALSE(expr.Compiled());
  EXPECT_EQ(expr.Expression(), u"");
  EXPECT_GT(other.MemorySize(), static_cast<int32_t>(sizeof(TZQBCompiledExpr)));
}

TEST(CompiledExpr, SetTokensAcceptsANodeOfItsOwnTree) {
  TZQBExprParser parser;
  TTestExpr expr(&parser);
  expr.SetExpression(u"a + b");
  expr.Compile();
  // The node passed in belongs to the tree being replaced. SetTokens therefore has to copy it
  // before releasing the old tree, or it would read freed nodes.
  expr.SetTokens(expr.Tokens()->LeftToken());
  EXPECT_EQ(PrintTokenTreeUtf8(expr.Tokens()), "COLUMNREF{n=a}[nil, nil]");
  EXPECT_EQ(expr.Expression(), u"");  // the sum held no text
}

TEST(CompiledExpr, HookDefaults) {
  TTestExpr expr;
  TZQBExprToken token;
  // Both fields are filled first, so that the checks below show the default hook clearing them and
  // not just their initial values.
  token.OptimizeType = 2;
  token.OptimizeName = u"idx";
  expr.OptimizeCondition(&token);
  EXPECT_EQ(token.OptimizeType, 0);
  EXPECT_EQ(token.OptimizeName, u"");
  token.TokenOperator = toADD;
  expr.ResolveRowColumn(&token);
  EXPECT_EQ(token.TokenOperator, toNONE);
  EXPECT_EQ(expr.GetFunctionParam(u"f", 0), nullptr);
  EXPECT_FALSE(expr.TableHasColumn(&token, &token));
  EXPECT_EQ(expr.GetDefaultTableName(&token), u"");
  EXPECT_EQ(expr.Plan(), u"");
}

struct TRenameCase {
  const char* Text;
  TZQBParseOptions Options;
  const char* OldName;
  const char* NewName;
  const char* Renamed;  // nullptr: refused
};

class RenameSymbols : public ::testing::TestWithParam<TRenameCase> {};

// RenameSymbols is called without a Compile before it and leaves the expression compiled, with
// text and tree changed together. Parsing the new text afresh shows that the two still agree.
TEST_P(RenameSymbols, RewritesTextAndTreeOrRefuses) {
  const TRenameCase& c = GetParam();
  TZQBExprParser parser;
  TTestExpr expr(&parser, c.Options);
  expr.QualifierAllowed = true;
  expr.SetExpression(U16(c.Text));
  if (c.Renamed == nullptr) {
    EXPECT_THROW(expr.RenameSymbols(ttCOLUMNREF, U16(c.OldName), U16(c.NewName)), EZQBException);
    EXPECT_EQ(U8(expr.Expression()), c.Text);  // nothing changed
    return;
  }
  expr.RenameSymbols(ttCOLUMNREF, U16(c.OldName), U16(c.NewName));
  EXPECT_EQ(U8(expr.Expression()), c.Renamed);
  EXPECT_EQ(expr.ExpressionLength(), static_cast<int32_t>(expr.Expression().size()));
  EXPECT_TRUE(expr.Compiled());
  // The renamed tree is the tree of the renamed text.
  TTestExpr reparsed(&parser, c.Options);
  // The second expression needs the same options and qualifier setting, or its tree could differ
  // for reasons other than the renaming.
  reparsed.QualifierAllowed = true;
  reparsed.SetExpression(expr.Expression());
  reparsed.Compile();
  EXPECT_TRUE(SameTokenTree(expr.Tokens(), reparsed.Tokens()));
}

const TZQBParseOptions kQ{poAllowTableQualifier};

// Names match without regard to case, so `C` finds `c`. A reference written in quotes keeps them,
// a new name with a space gains them, and a quote inside a name is doubled: `a"b` is written as
// `"a""b"`. Spacing around a qualifier's dot stays as it was.
const TRenameCase kRenameCases[] = {
    {"a + \"c\"", {}, "c", "cc", "a + \"cc\""},
    {"c + c * 2", {}, "C", "total", "total + total * 2"},
    {"t.c = 1 AND t . c > 0", kQ, "c", "d", "t.d = 1 AND t . d > 0"},
    {"\"Default\".\"T\" > 1", kQ, "T", "Clients", "\"Default\".\"Clients\" > 1"},
    {"t.c", {}, "c", "d", "t.d"},  // the qualifier was accepted and dropped
    {"c + 1", {}, "c", "new name", "\"new name\" + 1"},
    {"\"c\" + 1", {}, "c", "a\"b", "\"a\"\"b\" + 1"},
    {"x + 1", {}, "c", "d", "x + 1"},  // nothing to rename
};

INSTANTIATE_TEST_SUITE_P(Table, RenameSymbols, ::testing::ValuesIn(kRenameCases));

TEST(RenameSymbolsChecks, RefusesAReferenceTheTextDoesNotSpell) {
  // A tree whose column reference points at the wrong place of the text.
  TZQBTokenPtr holder(new TZQBExprToken());
  holder->TokenConstant = u"x + c";
  TZQBExprToken* ref = new TZQBExprToken();
  ref->TokenType = ttCOLUMNREF;
  ref->Name = u"c";
  // ExprPos counts characters from 1, so this points at `x`, while `c` is the fifth character of
  // `x + c`. RenameSymbols compares the text at that place with the old name before it writes
  // anything, which is why the refusal leaves both the text and the node's name unchanged.
  ref->ExprPos = 1;
  holder->AddArgument(ref);
  TTestExpr expr;
  expr.SetTokens(ref);
  EXPECT_THROW(expr.RenameSymbols(ttCOLUMNREF, u"c", u"d"), EZQBException);
  EXPECT_EQ(expr.Expression(), u"x + c");
  EXPECT_EQ(expr.Tokens()->Name, u"c");
  expr.Tokens()->ExprPos = 5;
  expr.RenameSymbols(ttCOLUMNREF, u"c", u"d");
  EXPECT_EQ(expr.Expression(), u"x + d");
  EXPECT_EQ(expr.Tokens()->Name, u"d");
}

}  // namespace
