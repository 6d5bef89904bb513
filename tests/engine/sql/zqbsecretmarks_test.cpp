// The parser's marks of PASSWORD operands: every operand form the grammar
// takes (character code, string, number, name, parenthesized expression) is
// marked, a statement refused inside its operand ('?', ':name', a broken
// expression) marks the rest of its text, and the error message names the
// kind of token instead of its text. RedactText with the marks leaves no
// secret in the text that is logged (the logged-statement and log tests use
// the same marks).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/zqbredact.h"
#include "engine/sql/zqbparser.h"
#include "tests/engine/sql/sqltesthelpers.h"

namespace {

struct TMarks {
  bool Ok = false;
  std::u16string Message;
  std::vector<TZQBTextRange> Ranges;
};

TMarks ParseMarks(const std::u16string& Text) {
  TZQBExprParser parser;
  TTestExpr expr(&parser);
  expr.SetExpression(Text);
  TMarks out;
  try {
    parser.Initialize(&expr);
    TZQBTokenPtr tree = parser.ParseStatement({});
    out.Ok = true;
  } catch (const EZQBException& e) {
    EXPECT_EQ(e.ErrorCode(), 700);
    out.Message = expr.LastMessage;
  }
  out.Ranges = parser.SecretRanges();
  return out;
}

}  // namespace

TEST(SecretMarks, EveryOperandFormIsMarkedAndRedacted) {
  struct Case {
    const char16_t* SQL;
    bool Ok;
    std::vector<TZQBTextRange> Marks;
    const char16_t* Secret;
    const char16_t* Logged;
    const char16_t* Message;  // of a refused statement
  };
  const Case cases[] = {
      {u"CREATE USER u PASSWORD #115", true, {{24, 4}}, u"#115",
       u"CREATE USER u PASSWORD '<Password>'", u""},
      {u"ALTER USER \"Bob\" PASSWORD 'hunter2' DESCRIPTION 'x'", true, {{27, 9}}, u"hunter2",
       u"ALTER USER \"Bob\" PASSWORD '<Password>' DESCRIPTION 'x'", u""},
      {u"CREATE USER u PASSWORD 12345", true, {{24, 5}}, u"12345",
       u"CREATE USER u PASSWORD '<Password>'", u""},
      {u"CREATE USER u PASSWORD NewPassword", true, {{24, 11}}, u"NewPassword",
       u"CREATE USER u PASSWORD '<Password>'", u""},
      {u"CREATE STORE s AS REMOTE ADDRESS 'h' PORT 1 USER x PASSWORD 'p1' STORE y "
       u"ENCRYPTED WITH PASSWORD ('p' || '2')",
       true, {{61, 4}, {98, 12}}, u"p1",
       u"CREATE STORE s AS REMOTE ADDRESS 'h' PORT 1 USER x PASSWORD '<Password>' STORE y "
       u"ENCRYPTED WITH PASSWORD '<Password>'",
       u""},
      // Refused after a PASSWORD clause: everything from its operand on is
      // marked, the later clause's operand with it, and the token the error
      // met is named by its kind.
      {u"CREATE STORE s AS REMOTE HOST 'h' SERVICE 'z' USER x PASSWORD 'p1' STORE y "
       u"SIGNATURE ) ENCRYPTION PASSWORD X'0A1B'",
       false, {{63, 52}}, u"0A1B",
       u"CREATE STORE s AS REMOTE HOST 'h' SERVICE 'z' USER x PASSWORD '<Password>'",
       u"Expected expression but instead found symbol"},
      // Refused inside the operand: the message names the token's kind and
      // the rest of the text is marked.
      {u"CREATE USER u PASSWORD ? DESCRIPTION 'secret'", false, {{24, 22}}, u"secret",
       u"CREATE USER u PASSWORD '<Password>'",
       u"Invalid expression symbol found, dynamic parameter references not allowed"},
      {u"CREATE USER u PASSWORD :secret DESCRIPTION 'd'", false, {{24, 23}}, u"secret",
       u"CREATE USER u PASSWORD '<Password>'", u"Expected expression but instead found symbol"},
      {u"CREATE USER u PASSWORD ('top' 'secret')", false, {{24, 16}}, u"secret",
       u"CREATE USER u PASSWORD '<Password>'", u"Expected ) but instead found string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.SQL));
    const TMarks m = ParseMarks(c.SQL);
    EXPECT_EQ(m.Ok, c.Ok) << U8(m.Message);
    EXPECT_EQ(m.Message, c.Message);
    ASSERT_EQ(m.Ranges.size(), c.Marks.size());
    for (size_t i = 0; i < m.Ranges.size(); ++i) {
      EXPECT_EQ(m.Ranges[i].Pos, c.Marks[i].Pos);
      EXPECT_EQ(m.Ranges[i].Length, c.Marks[i].Length);
    }
    const std::u16string logged = RedactText(c.SQL, m.Ranges);
    EXPECT_EQ(logged, c.Logged);
    EXPECT_EQ(logged.find(c.Secret), std::u16string::npos);
    EXPECT_EQ(m.Message.find(c.Secret), std::u16string::npos);
  }
}

// A tree too deep inside a PASSWORD operand is refused without quoting it.
TEST(SecretMarks, DepthErrorInsideAnOperandNamesTheKind) {
  std::u16string chain = u"'s0'";
  for (int32_t i = 1; i < ZQB_MAX_NESTING_DEPTH; ++i) chain += u" || 's" + U16(std::to_string(i)) + u"'";
  const std::u16string sql = u"CREATE USER u PASSWORD (" + chain + u")";
  const TMarks m = ParseMarks(sql);
  EXPECT_FALSE(m.Ok);
  // The first node below the limit is the chain's first string.
  EXPECT_EQ(m.Message, u"Invalid expression string found, expression nested too deeply");
  ASSERT_FALSE(m.Ranges.empty());
  EXPECT_EQ(RedactText(sql, m.Ranges), u"CREATE USER u PASSWORD '<Password>'");
}
