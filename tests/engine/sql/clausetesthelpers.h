// Test helper of the clause and statement readers: runs one parse routine over a text,
// requires the routine to reach the end of the text, and gives the printed
// tree or the syntax error (message, line, column).
#pragma once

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
