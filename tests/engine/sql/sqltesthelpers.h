// Test doubles of the SQL front end: a compiled expression that parses its
// text with a given parser and options and records what its hooks saw, and
// helpers that parse a text and give the printed tree or the syntax error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/zqberror.h"
#include "engine/sql/zqbexpr.h"
#include "engine/sql/zqbparser.h"
#include "platform/zqbpltext.h"
#include "tests/engine/sql/treeprinter.h"

inline std::u16string U16(const std::string& S) { return zqbpl::Utf8ToUtf16(S); }
inline std::string U8(const std::u16string& S) { return zqbpl::Utf16ToUtf8(S); }

class TTestExpr : public TZQBCompiledExpr {
 public:
  explicit TTestExpr(TZQBExprParser* Parser = nullptr, TZQBParseOptions Options = {})
      : FParser(Parser), FOptions(Options) {}
  ~TTestExpr() override { Clear(); }

  TZQBParseOptions Options() const { return FOptions; }
  void SetOptions(TZQBParseOptions Value) { FOptions = Value; }

  // What the hooks saw.
  int32_t ParseCalls = 0;
  int32_t ChangedCalls = 0;
  int32_t AfterCompileCalls = 0;
  int32_t AfterDecompileCalls = 0;
  std::vector<const TZQBExprToken*> Released;
  std::u16string LastMessage;  // the parser's message, before the template
  int32_t LastLine = 0;
  int32_t LastColumn = 0;
  // Answers.
  std::u16string TypeNameText = u"expression";
  bool QualifierAllowed = false;
  bool FailValidation = false;

  std::u16string GetTypeName() const override { return TypeNameText; }
  TZQBTokenPtr Parse() override {
    ++ParseCalls;
    if (FParser == nullptr) return nullptr;
    FParser->Initialize(this);
    return FParser->ParseExpr(FOptions);
  }
  void ValidateTokens() override {
    if (FailValidation) ExpressionError(u"validation failed", 1, 1);
  }
  void ExpressionError(const std::u16string& Message, int32_t Line, int32_t Column) override {
    LastMessage = Message;
    LastLine = Line;
    LastColumn = Column;
    TZQBCompiledExpr::ExpressionError(Message, Line, Column);
  }
  void ExpressionChanged() override {
    ++ChangedCalls;
    TZQBCompiledExpr::ExpressionChanged();
  }
  void AfterCompile() override { ++AfterCompileCalls; }
  void AfterDecompile() override { ++AfterDecompileCalls; }
  void ReleaseToken(TZQBExprToken* Token) override { Released.push_back(Token); }
  bool TableQualifierAllowed() override { return QualifierAllowed; }

 private:
  TZQBExprParser* FParser;
  TZQBParseOptions FOptions;
};

// The outcome of one ParseExpr: the printed tree, or the error.
struct TParseOutcome {
  bool Ok = false;
  std::string Tree;
  int32_t Code = 0;
  std::string Message;  // the parser's message
  int32_t Line = 0;
  int32_t Column = 0;
};

inline TParseOutcome ParseText(TZQBExprParser& Parser, const std::u16string& Text,
                               TZQBParseOptions Options = {}, bool WithPositions = false) {
  TTestExpr expr(&Parser, Options);
  expr.SetExpression(Text);
  TParseOutcome out;
  try {
    Parser.Initialize(&expr);
    TZQBTokenPtr tree = Parser.ParseExpr(Options);
    out.Ok = true;
    out.Tree = PrintTokenTreeUtf8(tree.get(), WithPositions);
  } catch (const EZQBException& e) {
    out.Code = e.ErrorCode();
    out.Message = U8(expr.LastMessage);
    out.Line = e.ErrorLine();
    out.Column = e.ErrorColumn();
  }
  return out;
}

// The dynamic parameter references of a tree in the order a left-first walk
// (left, right, then the arguments) meets them.
inline void CollectDynamicParameters(TZQBExprToken* Token, std::vector<TZQBExprToken*>& Found) {
  if (Token == nullptr) return;
  if (Token->TokenType == ttDYNPARAMREF) Found.push_back(Token);
  CollectDynamicParameters(Token->LeftToken(), Found);
  CollectDynamicParameters(Token->RightToken(), Found);
  for (int32_t i = 0; i < Token->NumArguments(); ++i)
    CollectDynamicParameters(Token->Argument(i), Found);
}

inline std::vector<TZQBExprToken*> DynamicParameters(TZQBExprToken* Tree) {
  std::vector<TZQBExprToken*> found;
  CollectDynamicParameters(Tree, found);
  return found;
}
