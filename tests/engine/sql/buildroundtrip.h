// The builder's round-trip property, without a test framework so that the
// grammar tests and the parser's fuzz target share it: a tree is built back
// to text, the text parsed again through the same entry, and the two trees
// must be equal (SameTokenTree) and build to the same text again.
//
//   expression (ParseExpr)        BuildExpr       -> ParseExpr
//   query (ParseQuery)            BuildExpr       -> ParseQuery
//   statement (ParseStatement)    BuildStatement  -> ParseStatement, for a
//                                 query or INSERT, UPDATE, DELETE
//   any other tree (statements, procedural statements, routines): every
//   data-changing statement and every expression inside, as above.
#pragma once

#include <string>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbbuilder.h"
#include "engine/sql/zqbexpr.h"
#include "engine/sql/zqbparser.h"
#include "engine/values/zqbdatatype.h"
#include "platform/zqbpltext.h"

enum class TBuildEntry { Expr, Query, Statement };

// The options the parts of a statement are parsed again with: everything an
// expression or a query may contain.
inline constexpr TZQBParseOptions kBuildExprOptions{
    poAllowQueries,         poAllowParameters,        poAllowAggregates,
    poAllowContains,        poAllowRowValues,         poAllowTableQualifier,
    poAllowSchemaQualifier, poAllowDatabaseQualifier, poAllowExceptionHandling,
    poAllowAllColumns};
inline constexpr TZQBParseOptions kBuildStatementOptions{
    poAllowQueries,         poAllowSchemaQualifier,   poAllowDatabaseQualifier,
    poAllowTableQualifier,  poAllowParameters,        poAllowInto,
    poAllowDatabaseUse,     poAllowDeclarations,      poAllowExceptionHandling,
    poAllowRetry,           poAllowCursorReturn};

// The expression a text is parsed in (its hooks keep their base answers).
class TBuildBackExpr : public TZQBCompiledExpr {};

inline std::u16string BuildBack(const TZQBExprToken* Tree, TBuildEntry Entry) {
  TZQBExprBuilder builder;
  if (Entry == TBuildEntry::Statement)
    builder.BuildStatement(Tree);
  else
    builder.BuildExpr(Tree);
  return builder.ExpressionLiteral();
}

// Parses Text through Entry; nil after a syntax error, whose message is
// stored in Error.
inline TZQBTokenPtr ParseBack(const std::u16string& Text, TBuildEntry Entry,
                              TZQBParseOptions Options, std::string& Error) {
  TZQBExprParser parser;
  TBuildBackExpr expr;
  expr.SetExpression(Text);
  try {
    parser.Initialize(&expr);
    switch (Entry) {
      case TBuildEntry::Expr: return parser.ParseExpr(Options);
      case TBuildEntry::Query: {
        TZQBTokenPtr tree = parser.ParseQuery(Options);
        if (parser.Token() != ZQB_TOKEN_END) parser.ExpectedError(u"end of expression");
        return tree;
      }
      case TBuildEntry::Statement: return parser.ParseStatement(Options);
    }
  } catch (const EZQBException& e) {
    Error = zqbpl::Utf16ToUtf8(e.Message());
  }
  return nullptr;
}

// Empty when Tree builds back to an equal tree; else what went wrong.
inline std::string CheckBuildsBack(const TZQBExprToken* Tree, TBuildEntry Entry,
                                   TZQBParseOptions Options) {
  const std::u16string text = BuildBack(Tree, Entry);
  std::string error;
  TZQBTokenPtr again = ParseBack(text, Entry, Options, error);
  const std::string shown = zqbpl::Utf16ToUtf8(text);
  if (again == nullptr) return shown + ": " + error;
  if (!SameTokenTree(Tree, again.get())) return shown + ": reads back to another tree";
  if (BuildBack(again.get(), Entry) != text) return shown + ": builds again to another text";
  return std::string();
}

inline bool IsDataChangeToken(const TZQBExprToken* Token) {
  return Token->TokenType == ttDYNSTATEMENT &&
         (Token->TokenOperator == toINSERT || Token->TokenOperator == toUPDATE ||
          Token->TokenOperator == toDELETE);
}

// A node the expression grammar makes. Constants without a type that are no
// NULL are clause data (day names and the like), not expressions.
inline bool IsExpressionToken(const TZQBExprToken* Token) {
  switch (Token->TokenType) {
    case ttBINARY:
    case ttUNARY:
    case ttEXTBINARY:
    case ttCOLUMNREF:
    case ttDYNPARAMREF:
    case ttQUERY:
    case ttROWVALUE:
      return true;
    case ttFUNCREF:
      return Token->TokenOperator != toCASEOPTION && Token->TokenOperator != toCASERESULT;
    case ttCONST:
      // A constant with arguments carries a clause (a TIME FORMAT's AM and
      // PM literals), which only its statement writes.
      if (Token->NumArguments() > 0) return false;
      return Token->DataType() != ZQB_DT_NONE || EqualsIgnoreCase(Token->TokenConstant, u"NULL");
    default:
      return false;
  }
}

// What CheckPartsBuildBack met.
struct TBuildBackWalk {
  int32_t Expressions = 0;
  int32_t DataChanges = 0;
  std::string Failure;  // the first failure, empty when none
};

// Checks every data-changing statement and every outermost expression of
// Tree (any tree) as CheckBuildsBack does; Visit, when given, sees every
// other node on the way.
template <typename TVisit>
void CheckPartsBuildBack(const TZQBExprToken* Tree, TBuildBackWalk& Walk, TVisit&& Visit) {
  if (Tree == nullptr || !Walk.Failure.empty()) return;
  Visit(Tree);
  if (IsDataChangeToken(Tree)) {
    ++Walk.DataChanges;
    Walk.Failure = CheckBuildsBack(Tree, TBuildEntry::Statement, kBuildStatementOptions);
    return;
  }
  if (IsExpressionToken(Tree)) {
    ++Walk.Expressions;
    // A query as a statement (it may have INTO) unless it is parenthesized.
    if (Tree->TokenType == ttQUERY && !Tree->Parentheses)
      Walk.Failure = CheckBuildsBack(Tree, TBuildEntry::Statement, kBuildStatementOptions);
    else
      Walk.Failure = CheckBuildsBack(Tree, TBuildEntry::Expr, kBuildExprOptions);
    return;
  }
  CheckPartsBuildBack(Tree->LeftToken(), Walk, Visit);
  CheckPartsBuildBack(Tree->RightToken(), Walk, Visit);
  for (int32_t i = 0; i < Tree->NumArguments(); ++i)
    CheckPartsBuildBack(Tree->Argument(i), Walk, Visit);
}

inline void CheckPartsBuildBack(const TZQBExprToken* Tree, TBuildBackWalk& Walk) {
  CheckPartsBuildBack(Tree, Walk, [](const TZQBExprToken*) {});
}
