// Parser core: tokens of the lexical rules, look-ahead, keyword tables and
// dispatch tables, source-text capture, secret clauses and the error forms.
#include "engine/sql/zqbparser.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "engine/foundation/zqbstring.h"
#include "tests/engine/sql/sqltesthelpers.h"
#include "tests/support/zqbraises.h"

namespace {

// Every token of Text as "kind|value|line|col", separated by blanks.
std::string Tokens(const std::u16string& Text) {
  TZQBExprParser parser;
  TTestExpr expr;
  expr.SetExpression(Text);
  // Initialize reads the first token itself, so the loop prints before it calls NextToken. For an
  // empty text the parser already stands at END and the result is "".
  parser.Initialize(&expr);
  std::string out;
  while (parser.Token() != ZQB_TOKEN_END) {
    if (!out.empty()) out += ' ';
    // The kind is printed as a number. Single characters have no kind of their own but appear as
    // their UTF-16 code, so "+" prints as 43.
    out += std::to_string(parser.Token()) + "|" + U8(parser.GetTokenValue()) + "|" +
           std::to_string(parser.TokenLine()) + "|" + std::to_string(parser.GetColumn());
    parser.NextToken();
  }
  return out;
}

// Text is UTF-8 and goes through U16 before parsing. Tokens is the complete expected output of the
// function above, so a missing or an extra token fails the case too.
struct TTokenCase {
  const char* Text;
  const char* Tokens;
};

// Parameterized cases register under the instantiation prefix, as Table/Tokenizer. The plain
// TEST(Tokenizer, ...) cases further down form a separate suite on ::testing::Test and do not use
// this class.
class Tokenizer : public ::testing::TestWithParam<TTokenCase> {};

TEST_P(Tokenizer, ReadsTokens) {
  EXPECT_EQ(Tokens(U16(GetParam().Text)), GetParam().Tokens) << GetParam().Text;
}

// In the rows, 1 is a plain identifier, 3 a string, 4 a quoted identifier, 5 a "#" with its
// digits, 6 an integer, 7 a number with a point or exponent, and 8 a hex string, whose column is
// that of its quote and not of the X. Columns restart at 1 after CR, LF or CRLF, and CRLF counts
// as one break. "1..2" stays one number while ".5.6" splits in two. Literals such as "\x9f" "e"
// are split because a hex escape would otherwise swallow the following e.
const TTokenCase kTokenCases[] = {
    {"", ""},
    {"  \t ", ""},
    {"a --x\r\nb", "1|a|1|1 1|b|2|1"},
    {"a\rb\nc\r\nd", "1|a|1|1 1|b|2|1 1|c|3|1 1|d|4|1"},
    {"'it''s'", "3|it's|1|1"},
    {"'a\nb' c", "3|a\nb|1|1 1|c|2|4"},
    {"''''", "3|'|1|1"},
    {"\"a\"\"b\"", "4|a\"b|1|1"},
    {"\"a''b\" 'x\"y'", "4|a'b|1|1 3|x\"y|1|8"},
    {"'' \"\" \"id\" 'n1%'", "3||1|1 4||1|4 4|id|1|7 3|n1%|1|12"},
    {"X'0A1B'", "8|0A1B|1|2"},
    {"x'a\nb' c", "8|a\nb|1|2 1|c|2|4"},
    {"Xavier", "1|Xavier|1|1"},
    {"X '0A'", "1|X|1|1 3|0A|1|3"},
    {"10.5e-3 .5 5. 1..2", "7|10.5e-3|1|1 7|.5|1|9 7|5.|1|12 7|1..2|1|15"},
    {"12 12e 1E+5 1+2", "6|12|1|1 7|12e|1|4 7|1E+5|1|8 6|1|1|13 43|+|1|14 6|2|1|15"},
    {".5.6 .e", "7|.5|1|1 7|.6|1|3 46|.|1|6 1|e|1|7"},
    {"#13 # #1a", "5|#13|1|1 5|#|1|5 5|#1|1|7 1|a|1|9"},
    {"abc$", "1|abc|1|1 36|$|1|4"},
    {"Gr\xc3\xb6\xc3\x9f" "e \xe4\xb8\xad", "1|Gr\xc3\xb6\xc3\x9f" "e|1|1 20013|\xe4\xb8\xad|1|7"},
    {"_a1 (?,)", "1|_a1|1|1 40|(|1|5 63|?|1|6 44|,|1|7 41|)|1|8"},
    {"a/*x\n*/b /**/c", "1|a|1|1 1|b|2|3 1|c|2|9"},
    {"a/*/b*/c", "1|a|1|1 1|c|1|8"},
    {"- -", "45|-|1|1 45|-|1|3"},
    {"a-- only a comment", "1|a|1|1"},
    {"'a\r\nb' c", "3|a\r\nb|1|1 1|c|2|4"},
    {"'a\rb'c", "3|a\rb|1|1 1|c|2|3"},
    {"\"\"\"\"x", "4|\"|1|1 1|x|1|5"},
    {"a  b\t c", "1|a|1|1 1|b|1|4 1|c|1|7"},
    {" -1 /2 --", "45|-|1|2 6|1|1|3 47|/|1|5 6|2|1|6"},
};

// Each row becomes a test numbered from 0 by its place in the table, so a row inserted in the
// middle renumbers the tests after it.
INSTANTIATE_TEST_SUITE_P(Table, Tokenizer, ::testing::ValuesIn(kTokenCases));

// No expression is set before Initialize. Position, line and column count from 1, and the column
// stays 1 here although the last line has length 0.
TEST(Tokenizer, EmptyTextLeavesEndAtPositionOne) {
  TZQBExprParser parser;
  TTestExpr expr;
  parser.Initialize(&expr);
  EXPECT_EQ(parser.Token(), ZQB_TOKEN_END);
  EXPECT_EQ(parser.TokenPos(), 1);
  EXPECT_EQ(parser.Line(), 1);
  EXPECT_EQ(parser.GetColumn(), 1);
}

TEST(Tokenizer, ColumnAtTheEndIsTheLengthOfTheLastLine) {
  TZQBExprParser parser;
  TTestExpr expr;
  expr.SetExpression(u"ab\ncde  ");
  parser.Initialize(&expr);
  // Two steps lead from "ab" over "cde" to END. The last line "cde  " has 5 units including its
  // trailing blanks, so the column is 5, not 6.
  parser.NextToken();
  parser.NextToken();
  EXPECT_EQ(parser.Token(), ZQB_TOKEN_END);
  EXPECT_EQ(parser.Line(), 2);
  EXPECT_EQ(parser.GetColumn(), 5);
  // After a final line break the last line is empty. The line number still moves on to 2, and the
  // column is held at 1 instead of dropping to 0. The same parser is used again, so Initialize
  // must also reset the line count.
  expr.SetExpression(u"ab\n");
  parser.Initialize(&expr);
  parser.NextToken();
  EXPECT_EQ(parser.Line(), 2);
  EXPECT_EQ(parser.GetColumn(), 1);
}

TEST(Tokenizer, LookAheadLeavesEverythingAsItWas) {
  TZQBExprParser parser;
  TTestExpr expr;
  expr.SetExpression(u"a\n  (\nb");
  parser.Initialize(&expr);
  parser.NextToken();  // "(" on line 2
  const int32_t pos = parser.TokenPos();
  EXPECT_TRUE(parser.NextTokenIsKeyword(u"B"));
  EXPECT_FALSE(parser.NextTokenIsChar(u'('));
  EXPECT_TRUE(parser.TokenIsChar(u'('));
  EXPECT_EQ(parser.TokenPos(), pos);
  EXPECT_EQ(parser.Line(), 2);
  EXPECT_EQ(parser.GetColumn(), 3);
  EXPECT_EQ(parser.GetTokenText(), u"(");
  // Reading on for real must find the same "b" that the look-ahead saw, which shows that no text
  // was skipped by it.
  parser.NextToken();
  EXPECT_EQ(parser.Line(), 3);
  EXPECT_EQ(parser.GetTokenText(), u"b");
}

TEST(Tokenizer, LookAheadRestoresStateWhenTheTokenizerRaises) {
  TZQBExprParser parser;
  TTestExpr expr;
  expr.SetExpression(u"a 'open");
  parser.Initialize(&expr);
  // The string is never closed, so the tokenizer raises while it reads ahead. The state has to be
  // restored on the way out of the exception too, or the parser would be left between "a" and the
  // broken string.
  EXPECT_THROW(parser.NextTokenIsChar(u'('), EZQBException);
  EXPECT_EQ(parser.GetTokenText(), u"a");
  EXPECT_EQ(parser.GetColumn(), 1);
}

// The look-ahead for a character gives what reading the next token would
// give, also across line breaks and comments and at the end of the text.
TEST(Tokenizer, LookAheadForACharacterMatchesReadingTheNextToken) {
  // The rows pick places where the first character misleads: "--" opens a comment and so gives no
  // "-", ".5" is a number and no ".", "#1" is one token, and a "(" inside double quotes belongs to
  // an identifier. In "a /(" the slash starts no comment, so the next token is "/" itself.
  struct {
    const char16_t* Text;
    char16_t C;
    bool Expected;
  } cases[] = {
      {u"a (", u'(', true},         {u"a\r\n\t(", u'(', true},   {u"a /* x */ (", u'(', true},
      {u"a -- x\n(", u'(', true},   {u"a", u'(', false},          {u"a   ", u'(', false},
      {u"a ((", u'(', true},        {u"a )", u'(', false},        {u"a b(", u'(', false},
      {u"a 1", u'(', false},        {u"a -(", u'(', false},       {u"a /(", u'(', false},
      {u"a \"(\"", u'(', false},   {u"a x'00'", u'(', false},    {u"a .5", u'.', false},
      {u"a .", u'.', true},         {u"a #1", u'#', false},       {u"a ,", u',', true},
      {u"a\n;", u';', true},        {u"a -", u'-', true},         {u"a --", u'-', false},
  };
  for (const auto& c : cases) {
    TZQBExprParser parser;
    TTestExpr expr;
    expr.SetExpression(c.Text);
    parser.Initialize(&expr);
    // The general look-ahead: read the token, then go back.
    parser.SaveState();
    parser.NextToken();
    const bool read = parser.TokenIsChar(c.C);
    parser.RestoreState();
    EXPECT_EQ(read, c.Expected) << U8(c.Text);
    // This call starts from the state that RestoreState left, so the checks after it cover both
    // ways of looking ahead.
    EXPECT_EQ(parser.NextTokenIsChar(c.C), c.Expected) << U8(c.Text);
    EXPECT_EQ(parser.GetTokenText(), u"a") << U8(c.Text);
    EXPECT_EQ(parser.Line(), 1) << U8(c.Text);
    EXPECT_EQ(parser.GetColumn(), 1) << U8(c.Text);
  }
}

// Keyword tests compare as EqualsIgnoreCase does: the engine's case table
// (Latin-1 letters too) and trailing spaces ignored.
TEST(Tokenizer, KeywordTestsAgreeWithEqualsIgnoreCase) {
  const char16_t* const names[] = {u"select", u"SELECTS", u"\u00e4b", u"A_1", u"x"};
  // The keywords vary in case, trailing blanks, a leading blank, length and an umlaut. No results
  // are listed, since EqualsIgnoreCase supplies the expected value for each pair.
  const char16_t* const keywords[] = {u"SELECT", u"Select ", u"SELECTS", u"\u00c4B",
                                      u"AB",     u"a_1",     u"X  ",     u"",
                                      u" x",     u"SELEC"};
  for (const char16_t* name : names) {
    TZQBExprParser parser;
    TTestExpr expr;
    expr.SetExpression(name);
    parser.Initialize(&expr);
    // Keyword tests answer false for any token that is not a plain identifier, so the comparison
    // below means something only once the whole text was read as a name.
    ASSERT_EQ(parser.Token(), ZQB_TOKEN_NAME) << U8(name);
    for (const char16_t* keyword : keywords)
      EXPECT_EQ(parser.TokenIsKeyword(keyword), EqualsIgnoreCase(name, keyword))
          << U8(name) << " / " << U8(keyword);
  }
  TZQBExprParser parser;
  TTestExpr expr;
  expr.SetExpression(u"\u00e4b");
  parser.Initialize(&expr);
  // On a match AcceptKeyword also steps past the token. It was the only one, so the parser then
  // stands at END.
  EXPECT_TRUE(parser.AcceptKeyword(u"\u00c4B"));
  EXPECT_EQ(parser.Token(), ZQB_TOKEN_END);
}

TEST(Tokenizer, KeywordsAreIdentifiersOnly) {
  TZQBExprParser parser;
  TTestExpr expr;
  expr.SetExpression(u"select \"SELECT\" 'select'");
  parser.Initialize(&expr);
  EXPECT_TRUE(parser.TokenIsKeyword(u"SELECT"));
  EXPECT_TRUE(parser.TokenIsKeyword(u"Select  "));
  EXPECT_TRUE(parser.TokenIsName());
  parser.NextToken();
  // TokenIsName accepts plain and quoted identifiers alike, while TokenIsKeyword refuses the
  // quoted one. That is how a reserved word can serve as a name.
  EXPECT_TRUE(parser.TokenIsName());
  EXPECT_FALSE(parser.TokenIsKeyword(u"SELECT"));
  parser.NextToken();
  EXPECT_TRUE(parser.TokenIsString());
  EXPECT_FALSE(parser.TokenIsKeyword(u"SELECT"));
  // A refused AcceptKeyword must not move on, so the string is still the current token afterwards.
  EXPECT_FALSE(parser.AcceptKeyword(u"SELECT"));
  EXPECT_TRUE(parser.TokenIsString());
}

TEST(KeywordTables, AreSortedByCompareIgnoreCase) {
  auto check = [](const TZQBKeyword* table, size_t count) {
    // The comparison is strict, so two names that differ only in case or trailing blanks fail as
    // well. The loop starts at 1 because each entry is compared with the one before it.
    for (size_t i = 1; i < count; ++i)
      EXPECT_LT(CompareIgnoreCase(table[i - 1].Name, table[i].Name), 0)
          << U8(table[i - 1].Name) << " / " << U8(table[i].Name);
  };
  check(ZQBFunctionKeywords.data(), ZQBFunctionKeywords.size());
  check(ZQBStatementKeywords.data(), ZQBStatementKeywords.size());
  check(ZQBControlKeywords.data(), ZQBControlKeywords.size());
  // The sizes are fixed here on purpose: adding or removing a keyword means changing these counts
  // too.
  EXPECT_EQ(ZQBFunctionKeywords.size(), 92u);
  EXPECT_EQ(ZQBStatementKeywords.size(), 32u);
  EXPECT_EQ(ZQBControlKeywords.size(), 28u);
}

TEST(KeywordTables, LookUpTheCurrentTokensValue) {
  TZQBExprParser parser;
  TTestExpr expr;
  // One word may stand in several tables with different operators: "set" is toSETDYN as a
  // statement and toSET as a control keyword. Different words may also share an operator, as CEIL
  // and CEILING do. The look-up goes by the token's value and not its kind, so the quoted "abs" is
  // found although TokenIsKeyword would refuse it.
  struct {
    const char16_t* Text;
    TZQBTokenOperator Function, Statement, Control;
  } cases[] = {
      {u"ceiling", toCEILING, toNONE, toNONE},
      {u"Ceiling", toCEILING, toNONE, toNONE},
      {u"CEIL", toCEILING, toNONE, toNONE},
      {u"BITSET", toNONE, toNONE, toNONE},
      {u"ABORTED", toABORTED, toNONE, toNONE},
      {u"UPPER", toUPPER, toNONE, toNONE},
      {u"char_length", toLENGTH, toNONE, toNONE},
      {u"\"abs\"", toABS, toNONE, toNONE},
      {u"table", toNONE, toSELECT, toNONE},
      {u"Disconnect", toNONE, toDISCONNECTSESSION, toNONE},
      {u"set", toNONE, toSETDYN, toSET},
      {u"delete", toNONE, toDELETE, toDELETECURSOR},
      {u"log", toLOG, toNONE, toLOGEVENT},
      {u"case", toICASE, toNONE, toCASE},
      {u"if", toIIF, toNONE, toIF},
      {u"repeat", toREPEATSTR, toNONE, toREPEAT},
      {u"WHILE", toNONE, toNONE, toWHILE},
      {u"ABORT", toNONE, toNONE, toABORT},
      {u"ALTER", toNONE, toALTER, toNONE},
      {u"VERIFY", toNONE, toVERIFYTABLE, toNONE},
      {u"ZZZ", toNONE, toNONE, toNONE},
  };
  for (const auto& c : cases) {
    expr.SetExpression(c.Text);
    parser.Initialize(&expr);
    EXPECT_EQ(parser.FindFunctionKeyword(), c.Function) << U8(c.Text);
    EXPECT_EQ(parser.FindStatementKeyword(), c.Statement) << U8(c.Text);
    EXPECT_EQ(parser.FindControlKeyword(), c.Control) << U8(c.Text);
  }
}

// The look-up finds what a search of the table by EqualsIgnoreCase finds:
// every name as written, in other cases, with a unit more or less, quoted
// with trailing blanks, and names whose first unit only folds to a letter.
TEST(KeywordTables, FindWhatEqualsIgnoreCaseFinds) {
  // Find is a pointer to the member function that searches this table, so one loop can test all
  // three.
  struct TTable {
    const TZQBKeyword* Entries;
    size_t Count;
    TZQBTokenOperator (TZQBExprParser::*Find)() const;
  } const tables[] = {
      {ZQBFunctionKeywords.data(), ZQBFunctionKeywords.size(),
       &TZQBExprParser::FindFunctionKeyword},
      {ZQBStatementKeywords.data(), ZQBStatementKeywords.size(),
       &TZQBExprParser::FindStatementKeyword},
      {ZQBControlKeywords.data(), ZQBControlKeywords.size(), &TZQBExprParser::FindControlKeyword},
  };
  std::vector<std::u16string> values = {u"\"\"", u"\" \"", u"\"\u017fet\"", u"\"\u0131f\"",
                                        u"\"\u00e9xp\"", u"_", u"\"S E T\""};
  // Names of all three tables go into one list, so each look-up is also tried with words that
  // belong only to another table.
  for (const TTable& table : tables)
    for (size_t i = 0; i < table.Count; ++i) {
      const std::u16string name = table.Entries[i].Name;
      std::u16string lower = name;
      for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
      // For SET this adds SET, set, SETX, SE, "set  " in quotes and " SET" in quotes. Trailing
      // blanks must not prevent a match, but a leading blank must.
      values.insert(values.end(), {name, lower, name + u"X", name.substr(0, name.size() - 1),
                                   u"\"" + lower + u"  \"", u"\" " + name + u"\""});
    }
  TZQBExprParser parser;
  TTestExpr expr;
  for (const TTable& table : tables)
    for (const std::u16string& text : values) {
      expr.SetExpression(text);
      parser.Initialize(&expr);
      const std::u16string value = parser.GetTokenValue();
      TZQBTokenOperator expected = toNONE;
      // A plain linear search serves as the reference. It needs no break, because the strict order
      // tested above leaves at most one matching entry.
      for (size_t i = 0; i < table.Count; ++i)
        if (EqualsIgnoreCase(table.Entries[i].Name, value)) expected = table.Entries[i].Operator;
      // The inner parentheses are required, since a call binds tighter than the ->* and .*
      // operators.
      EXPECT_EQ((parser.*table.Find)(), expected) << U8(text);
    }
}

TEST(DispatchTables, LeadFromKeywordsToRoutines) {
  TZQBExprParser parser;
  // Each operator in these two tables must have a routine, because calling through a null member
  // pointer is undefined behaviour.
  for (const TZQBKeyword& k : ZQBStatementKeywords)
    EXPECT_NE(parser.StatementRoutine(k.Operator), nullptr) << U8(k.Name);
  for (const TZQBKeyword& k : ZQBControlKeywords)
    EXPECT_NE(parser.ControlRoutine(k.Operator), nullptr) << U8(k.Name);
  EXPECT_EQ(parser.StatementRoutine(toSELECT), &TZQBExprParser::ParseSelectStatement);
  EXPECT_EQ(parser.ControlRoutine(toLOGEVENT), &TZQBExprParser::ParseLog);
  // These operators have no routine in the table. With the loops above this also means that no
  // keyword entry carries one of them.
  for (TZQBTokenOperator op : {toDELETEFILE, toGRANTPRIVILEGES, toGRANTROLES, toRENAMEFILE,
                               toREVOKEPRIVILEGES, toREVOKEROLES})
    EXPECT_EQ(parser.StatementRoutine(op), nullptr);
  for (TZQBTokenOperator op : {toEXECUTEIMMEDIATE, toFOR, toRETURN, toSETCACHE, toSETLOGMSG,
                               toSETPROGRESS, toSETSTATUSMSG})
    EXPECT_EQ(parser.ControlRoutine(op), nullptr);
  // Operators outside a table's range have no entry there.
  EXPECT_EQ(parser.StatementRoutine(toWHILE), nullptr);
  EXPECT_EQ(parser.ControlRoutine(toALTER), nullptr);
  EXPECT_EQ(parser.FunctionRoutine(toADD), nullptr);
}

TEST(SourceCapture, RunsFromTheFirstTokenToBeforeTheNextAndNests) {
  TZQBExprParser parser;
  TTestExpr expr;
  expr.SetExpression(u"f(x /*c*/, y) z");
  parser.Initialize(&expr);
  parser.BeginLiteral();  // at f
  parser.NextToken();
  parser.NextToken();     // x
  parser.BeginLiteral();
  parser.NextToken();     // ,
  // The inner capture runs from x at position 3 to just before the comma at 10, so the comment
  // between them belongs to it. EndLiteral closes the capture opened last, and the outer one goes
  // on.
  EXPECT_EQ(parser.EndLiteral(), u"x /*c*/");
  parser.NextToken();
  parser.NextToken();
  parser.NextToken();     // z
  // The outer capture covers positions 1 to 14, up to z at 15, and therefore keeps the blank
  // before z.
  EXPECT_EQ(parser.EndLiteral(), u"f(x /*c*/, y) ");
  // Deeper than the initial room of 16 entries.
  for (int i = 0; i < 40; ++i) parser.BeginLiteral();
  // No token is read between the begin and end calls, so each capture is empty.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(parser.EndLiteral(), u"");
}

TEST(CreateToken, StampsTheCurrentTokenOrTheControlLine) {
  TZQBExprParser parser;
  TTestExpr expr;
  expr.SetExpression(u"IF\n  x");
  parser.Initialize(&expr);
  parser.MarkControlLine();
  parser.NextToken();
  TZQBTokenPtr control = parser.CreateToken(ttCONTROL, toIF);
  TZQBTokenPtr plain = parser.CreateToken(ttCOLUMNREF, toNONE);
  EXPECT_EQ(control->Line, 1);
  EXPECT_EQ(plain->Line, 2);
  EXPECT_EQ(plain->Col, 3);
  EXPECT_EQ(plain->ExprPos, 6);
  EXPECT_EQ(control->TokenOperator, toIF);
}

TEST(SyntaxErrors, StopTheParseEvenWhenTheOwnerDoesNotRaise) {
  // The override swallows the error, so the exception caught below can only come from the parser
  // itself. Without it, parsing would run on after a syntax error.
  class TQuietExpr : public TZQBCompiledExpr {
   public:
    void ExpressionError(const std::u16string&, int32_t, int32_t) override {}
  };
  TZQBExprParser parser;
  TQuietExpr expr;
  expr.SetExpression(u"a b");
  parser.Initialize(&expr);
  parser.NextToken();
  const std::optional<EZQBException> e = zqbtest::RaisedError([&] { parser.ExpectedError(u"x"); });
  ASSERT_TRUE(e) << "no error raised";
  EXPECT_EQ(e->ErrorCode(), 700);
  EXPECT_EQ(e->ErrorMsg(), u"Expected x but instead found b");
  EXPECT_EQ(e->ErrorColumn(), 3);
}

TEST(SyntaxErrors, AppendListItemJoinsWithComma) {
  std::u16string list;
  // The first item goes into an empty list without a separator, so no comma leads the result.
  TZQBExprParser::AppendListItem(list, u"TABLE");
  TZQBExprParser::AppendListItem(list, u"VIEW");
  EXPECT_EQ(list, u"TABLE, VIEW");
}

// The operand of a PASSWORD clause: errors inside it name the token's kind,
// and its range is recorded so that the statement text can be redacted.
TEST(SecretClauses, ErrorsNameTheKindAndRangesRedactTheText) {
  TZQBExprParser parser;
  TTestExpr expr;
  expr.SetExpression(u"USER u PASSWORD 'Geheim1' /* c */ x");
  parser.Initialize(&expr);
  parser.NextToken();
  parser.NextToken();
  parser.ExpectKeyword(u"PASSWORD");
  // PASSWORD has been consumed and the string is the current token, so the secret begins at
  // position 17, the opening quote.
  parser.BeginSecret();
  EXPECT_TRUE(parser.InSecret());
  EXPECT_THROW(parser.ExpectedError(u"name"), EZQBException);
  EXPECT_EQ(expr.LastMessage, u"Expected name but instead found string");
  EXPECT_THROW(parser.InvalidError(u"no"), EZQBException);
  EXPECT_EQ(expr.LastMessage, u"Invalid expression string found, no");
  EXPECT_THROW(parser.ExpectedCharError(u'('), EZQBException);
  EXPECT_EQ(expr.LastMessage, u"Expected ( but instead found string");
  // The operand has to be read past before EndSecret, which then ends the range after the closing
  // quote, before the comment and x.
  parser.NextToken();
  parser.EndSecret();
  EXPECT_FALSE(parser.InSecret());
  // An error inside the clause marks the rest of the text (where the
  // operand would end is unknown); the finished clause marks the operand.
  ASSERT_EQ(parser.SecretRanges().size(), 4u);
  // The text has 35 units, so the range of an error runs from 17 to the end with length 19. The
  // three errors above add one each and EndSecret adds the fourth, which covers just the 9 units
  // of 'Geheim1' with its quotes.
  EXPECT_EQ(parser.SecretRanges()[0].Pos, 17);
  EXPECT_EQ(parser.SecretRanges()[0].Length, 19);
  EXPECT_EQ(parser.SecretRanges()[3].Pos, 17);
  EXPECT_EQ(parser.SecretRanges()[3].Length, 9);
  // All four ranges start at 17 and overlap, yet they give a single replacement. The longest one
  // decides, so the comment and x disappear too.
  EXPECT_EQ(RedactText(expr.Expression(), parser.SecretRanges()), u"USER u PASSWORD '<Password>'");
  // After the clause a token is named by its kind too: the rest of a
  // refused statement may still be part of a mistyped password.
  EXPECT_THROW(parser.ExpectedError(u"end"), EZQBException);
  EXPECT_EQ(expr.LastMessage, u"Expected end but instead found name");
  // Initialize forgets the ranges.
  parser.Initialize(&expr);
  EXPECT_TRUE(parser.SecretRanges().empty());
}

// Trees may be freed by another thread than the one that parsed them, also
// after that thread has ended; a tree parsed into reused node memory is the
// same as the first one.
TEST(ParsedTrees, MayBeFreedByAnotherThread) {
  const std::u16string text = u"SELECT a, b + 1 FROM t WHERE c = 2 AND d IN (1, 2)";
  const TZQBParseOptions options{poAllowQueries};
  // Parser and expression are destroyed when the lambda returns, so the tree has to live on
  // without them.
  auto parse = [&] {
    TZQBExprParser parser;
    TTestExpr expr;
    expr.SetExpression(text);
    parser.Initialize(&expr);
    return parser.ParseStatement(options);
  };
  const std::string expected = PrintTokenTreeUtf8(parse().get());
  std::vector<TZQBTokenPtr> trees;
  // The vector is shared without a lock. That holds because the main thread joins before it
  // touches the vector again, and the same goes for the second thread.
  std::thread maker([&] {
    for (int i = 0; i < 200; ++i) trees.push_back(parse());
    trees.resize(100);  // half freed on the parsing thread
  });
  maker.join();
  trees.clear();  // the rest here, after their thread has ended
  for (int i = 0; i < 200; ++i) trees.push_back(parse());
  std::thread freer([&] { trees.clear(); });
  freer.join();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(PrintTokenTreeUtf8(parse().get()), expected);
}

TEST(SecretClauses, RedactTextClipsAndOrdersRanges) {
  const std::u16string text = u"a 'x' b 'y'";
  // Positions count from 1, so {9, 3} is 'y' and {3, 3} is 'x'. They are given in reverse, but the
  // result follows the order of the text.
  EXPECT_EQ(RedactText(text, {{9, 3}, {3, 3}}, u"?"), u"a ? b ?");
  // The second range lies inside the first and must not add another mark.
  EXPECT_EQ(RedactText(text, {{3, 3}, {4, 1}}, u"?"), u"a ? b 'y'");
  // Only positions 10 and 11 exist, so the length of 50 is cut at the end of the text.
  EXPECT_EQ(RedactText(text, {{10, 50}}, u"?"), u"a 'x' b '?");
  EXPECT_EQ(RedactText(text, {}, u"?"), text);
}

}  // namespace
