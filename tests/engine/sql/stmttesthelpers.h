// Test helpers of the statement grammar: parse a text with one of the
// parser's entry points (ParseStatement, ParseControl, a routine header) and
// give the printed tree or the syntax error, as ParseText does for
// expressions.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/engine/sql/sqltesthelpers.h"

using TEntryPoint = std::function<TZQBTokenPtr(TZQBExprParser&, TZQBParseOptions)>;

inline TEntryPoint StatementEntry() {
  return [](TZQBExprParser& P, TZQBParseOptions O) { return P.ParseStatement(O); };
}
inline TEntryPoint ControlEntry() {
  return [](TZQBExprParser& P, TZQBParseOptions O) { return P.ParseControl(O, u""); };
}
inline TEntryPoint RoutineEntry(TZQBTokenPtr (TZQBExprParser::*Routine)(TZQBParseOptions)) {
  return [Routine](TZQBExprParser& P, TZQBParseOptions O) { return (P.*Routine)(O); };
}

// Parses Text and keeps the tree (Tree is empty after an error).
struct TStatementParse {
  TZQBExprParser Parser;
  TTestExpr Expr{&Parser};
  TZQBTokenPtr Tree;
  TParseOutcome Outcome;

  TStatementParse(const std::u16string& Text, TZQBParseOptions Options, const TEntryPoint& Entry,
                  bool WithPositions = false) {
    Expr.SetExpression(Text);
    try {
      Parser.Initialize(&Expr);
      Tree = Entry(Parser, Options);
      Outcome.Ok = true;
      Outcome.Tree = PrintTokenTreeUtf8(Tree.get(), WithPositions);
    } catch (const EZQBException& e) {
      Outcome.Code = e.ErrorCode();
      Outcome.Message = U8(Expr.LastMessage);
      Outcome.Line = e.ErrorLine();
      Outcome.Column = e.ErrorColumn();
    }
  }
};

inline TParseOutcome ParseWith(const std::string& Text, TZQBParseOptions Options,
                               const TEntryPoint& Entry, bool WithPositions = false) {
  TStatementParse parse(U16(Text), Options, Entry, WithPositions);
  return parse.Outcome;
}

// Expected: the printed tree Out must show, or "!" followed by the message of
// the syntax error (700) it must be.
inline void ExpectParseOutcome(const TParseOutcome& Out, const std::string& Expected) {
  if (Expected.rfind("!", 0) == 0) {
    EXPECT_FALSE(Out.Ok) << Out.Tree;
    EXPECT_EQ(Out.Code, 700);
    EXPECT_EQ(Out.Message, Expected.substr(1));
  } else {
    EXPECT_TRUE(Out.Ok) << Out.Message;
    EXPECT_EQ(Out.Tree, Expected);
  }
}

struct TStatementCase {
  const char* Text;
  std::string Expected;  // the printed tree, or "!" followed by the message
};

// Parses every case through Entry under Options.
inline void CheckStatementCases(const std::vector<TStatementCase>& Cases, const TEntryPoint& Entry,
                                TZQBParseOptions Options = {}) {
  for (const TStatementCase& c : Cases) {
    SCOPED_TRACE(c.Text);
    ExpectParseOutcome(ParseWith(c.Text, Options, Entry), c.Expected);
  }
}
