// Test helper of the clause and statement readers: runs one parse routine over a text,
// requires the routine to reach the end of the text, and gives the printed
// tree or the syntax error (message, line, column).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "tests/engine/sql/sqltesthelpers.h"

// Routine is called as Routine(Parser) after Initialize and returns the tree.
template <typename TRoutine>
TParseOutcome ParseWithRoutine(TZQBExprParser& Parser, const std::string& Text, TRoutine Routine,
                               bool QualifierAllowed = false) {
  TTestExpr expr(&Parser);
  expr.QualifierAllowed = QualifierAllowed;
  expr.SetExpression(U16(Text));
  TParseOutcome out;
  try {
    Parser.Initialize(&expr);
    TZQBTokenPtr tree = Routine(Parser);
    if (Parser.Token() != ZQB_TOKEN_END) Parser.ExpectedError(u"end of statement");
    out.Ok = true;
    out.Tree = PrintTokenTreeUtf8(tree.get());
  } catch (const EZQBException& e) {
    out.Code = e.ErrorCode();
    out.Message = U8(expr.LastMessage);
    out.Line = e.ErrorLine();
    out.Column = e.ErrorColumn();
  }
  return out;
}

// A text that must give a syntax error, with the options it is parsed under.
struct TSyntaxErrorCase {
  const char* Text;
  TZQBParseOptions Options;
  const char* Message;
  int32_t Line;
  int32_t Column;
};

// Requires R, the outcome of parsing Text, to be error 700 with Message at
// Line and Column.
inline void ExpectSyntaxError(const TParseOutcome& R, const std::string& Text,
                              const std::string& Message, int32_t Line, int32_t Column) {
  ASSERT_FALSE(R.Ok) << Text << " parsed as " << R.Tree;
  EXPECT_EQ(R.Code, 700) << Text;
  EXPECT_EQ(R.Message, Message) << Text;
  EXPECT_EQ(R.Line, Line) << Text;
  EXPECT_EQ(R.Column, Column) << Text;
}

// How MutatedText edits a text: 1 to MaxEdits edits, each an insertion of
// one of Pieces, an erasure of 1 to MaxErase characters, (with
// ReplaceChars) one character replaced by a printable one, or a cut.
struct TTextMutation {
  const char* const* Pieces;
  size_t PieceCount;
  int32_t MaxEdits;
  uint32_t MaxErase;
  bool ReplaceChars;
};

// Text after a few random edits drawn from Rng.
inline std::string MutatedText(std::string Text, std::mt19937& Rng, const TTextMutation& M) {
  const int32_t edits = 1 + static_cast<int32_t>(Rng() % static_cast<uint32_t>(M.MaxEdits));
  for (int32_t e = 0; e < edits; ++e) {
    const size_t at = Text.empty() ? 0 : Rng() % (Text.size() + 1);
    const uint32_t kind = Rng() % (M.ReplaceChars ? 4u : 3u);
    if (kind == 0) {
      Text.insert(at, M.Pieces[Rng() % M.PieceCount]);
    } else if (kind == 1) {
      if (at < Text.size()) Text.erase(at, 1 + Rng() % M.MaxErase);
    } else if (kind == 2 && M.ReplaceChars) {
      if (at < Text.size()) Text[at] = static_cast<char>(32 + Rng() % 95);
    } else {
      Text.resize(at);
    }
  }
  return Text;
}
