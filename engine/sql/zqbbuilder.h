// TZQBExprBuilder: writes a token tree of parsed SQL back as SQL text of the
// engine's dialect: stored SQL of catalogue objects, the SQL quoted by
// validation messages, and the query text of execution plans with the
// optimizer's decision after each condition (plan annotations).
//
// Contract: without plan annotations and parameter values, the text of an
// expression, a query or an INSERT, UPDATE or DELETE statement reads back
// through the parser into an equal tree (SameTokenTree). Other statements
// and procedural statements have no text form here (BuildStatement appends
// nothing for them); the expressions inside them do.
//
// One builder per session; a caller sets the options, calls one build
// operation, reads ExpressionLiteral and empties the builder with ClearExpr.
// The build operations only append. Not thread-safe: its session's thread
// uses it. See engine/sql/README.md, Builder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/zqbcommon.h"
#include "engine/sql/zqbparser.h"
#include "engine/sql/zqbtoken.h"

class TZQBExprBuilder : public TZQBBaseObject {
 public:
  TZQBExprBuilder();
  ~TZQBExprBuilder() override;
  TZQBExprBuilder(const TZQBExprBuilder&) = delete;
  TZQBExprBuilder& operator=(const TZQBExprBuilder&) = delete;

  // ---- Options -------------------------------------------------------------
  // The current value of a dynamic parameter instead of "?".
  bool IncludeParameterValues() const { return FIncludeParameterValues; }
  void SetIncludeParameterValues(bool Value) { FIncludeParameterValues = Value; }
  // The optimizer's annotation after each optimized condition.
  bool IncludePlan() const { return FIncludePlan; }
  void SetIncludePlan(bool Value) { FIncludePlan = Value; }
  // Annotations with row counts, key counts and estimated costs.
  bool IncludePlanCosts() const { return FIncludePlanCosts; }
  void SetIncludePlanCosts(bool Value) { FIncludePlanCosts = Value; }
  // Indentation after a line separator: negative none, N >= 0 gives N + 1
  // units of three blanks.
  int32_t IndentationLevel() const { return FIndentationLevel; }
  void SetIndentationLevel(int32_t Value) { FIndentationLevel = Value; }
  // The separator is CR LF (true) or one blank (false).
  bool IncludeLineBreaks() const { return FIncludeLineBreaks; }
  void SetIncludeLineBreaks(bool Value) { FIncludeLineBreaks = Value; }
  // The text ranges of PASSWORD clause operands in the text the tree was
  // parsed from (the parser's SecretRanges): a constant that starts inside
  // one is written as '<Password>'.
  const std::vector<TZQBTextRange>& SecretRanges() const { return FSecretRanges; }
  void SetSecretRanges(const std::vector<TZQBTextRange>& Value) { FSecretRanges = Value; }

  // ---- Building --------------------------------------------------------------
  // Any token subtree; nothing for nil.
  void BuildExpr(const TZQBExprToken* Token);
  // A query with its set-operation chain.
  void BuildQuery(const TZQBExprToken* Token, bool NoLineBreaks);
  // INSERT, UPDATE and DELETE statements: Token is the statement token whose
  // argument 0 holds the statement's parts. Each text begins with a separator.
  void BuildInsert(const TZQBExprToken* Token);
  void BuildUpdate(const TZQBExprToken* Token);
  void BuildDelete(const TZQBExprToken* Token);
  // Nothing for nil; a token that is no statement goes to BuildExpr; INSERT,
  // UPDATE and DELETE to their builders; any other statement appends nothing.
  void BuildStatement(const TZQBExprToken* Token);

  void ClearExpr() { FStringBuilder.clear(); }
  const std::u16string& ExpressionLiteral() const { return FStringBuilder; }

  // ---- The words of the dialect (empty where an operator has none) -----------
  // "+", "AND", … of ttBINARY and ttUNARY operators.
  static const char16_t* OperatorText(TZQBTokenOperator Operator);
  // "BETWEEN", "DOES NOT CONTAIN ANY", … of the predicates.
  static const char16_t* PredicateText(TZQBTokenOperator Operator);
  // The keyword of a built-in function; empty for toCASEOPTION, toCASERESULT,
  // toEXTRACT, toTRIM and toUDF.
  static const char16_t* FunctionKeyword(TZQBTokenOperator Operator);

 private:
  void Append(const char16_t* Text) { FStringBuilder += Text; }
  void Append(const std::u16string& Text) { FStringBuilder += Text; }
  void AppendSeparator();
  // The name writer: the text a token contributes by itself.
  void BuildName(const TZQBExprToken* Token);
  // A name as an identifier the parser reads bare, or quoted.
  void AppendBareName(const std::u16string& Name);
  void AppendQualifiedName(const TZQBExprToken* Token);
  void AppendCollateClause(const TZQBExprToken* Token);
  // Token in parentheses when it binds more loosely than MinLevel (a
  // rewritten tree may hold such an operand without them).
  void BuildOperand(const TZQBExprToken* Token, int32_t MinLevel);
  // BuildExpr, in parentheses also when Parentheses is true.
  void BuildExprIn(const TZQBExprToken* Token, bool Parentheses);
  void BuildLiteral(const std::u16string& Text, int32_t DataType, int32_t SubType);
  void BuildConstant(const TZQBExprToken* Token);
  void BuildDynamicParameter(const TZQBExprToken* Token);
  void BuildBinary(const TZQBExprToken* Token, bool Parenthesized);
  void BuildPredicate(const TZQBExprToken* Token, bool Parenthesized);
  void BuildFunction(const TZQBExprToken* Token, bool Parenthesized);
  void BuildCastType(const TZQBExprToken* TypeToken);
  void BuildCastFormats(const TZQBExprToken* Token);
  void BuildCase(const TZQBExprToken* Token);
  void BuildFromClause(const TZQBExprToken* From);
  // WHERE over the single-table conditions of the FROM items, then the
  // conditions of the WHERE clause; nothing when there are none.
  void BuildWhereClause(const TZQBExprToken* From, const TZQBExprToken* Where);
  void BuildByItems(const TZQBExprToken* List);
  void BuildExtraClause(const TZQBExprToken* Clause);
  // Two separators and the annotation, when the token carries one.
  void BuildPlanAnnotation(const TZQBExprToken* Token);
  void BuildHint(const TZQBExprToken* Token);
  bool IsSecretConstant(const TZQBExprToken* Token) const;

  std::u16string FStringBuilder;
  bool FIncludeParameterValues = false;
  bool FIncludePlan = false;
  bool FIncludePlanCosts = false;
  int32_t FIndentationLevel = -1;
  bool FIncludeLineBreaks = false;
  std::vector<TZQBTextRange> FSecretRanges;
};
