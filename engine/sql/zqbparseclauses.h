// Clause readers shared by the grammar units: the table-reference readers
// of queries and data-changing statements (defined in zqbparsequery.cpp)
// and the small readers the statement units build their positional tokens
// from (inline here, or defined in zqbparseclauses.cpp). Each starts at the
// current token and leaves the first token it did not consume as the
// current one. Each Add... routine appends exactly one argument, nil when
// its clause is absent, so that the positions after it hold.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/sql/zqbparser.h"

// No parse options: operands, data-type lengths and format clauses allow
// no parameters and no sub-queries.
inline constexpr TZQBParseOptions kNoOptions{};

// ---- Names ----------------------------------------------------------------

// A table name with its optional schema and database qualifiers, as a FROM
// item, an INSERT target or an UPDATE/DELETE target reads it.
TZQBTokenPtr ParseTableRefName(TZQBExprParser& P, TZQBParseOptions Options);
// The optional (Required: mandatory) correlation name of a FROM item or of an
// UPDATE/DELETE target: after AS any name, else a name that is no keyword
// following such an item.
void ParseCorrelationName(TZQBExprParser& P, TZQBExprToken* Item, bool Required);
// A name (identifier or quoted identifier) as a token of Type, Name without
// quotes; any other token is the syntax error that expects Expected.
TZQBTokenPtr ParseNameToken(TZQBExprParser& P, TZQBTokenType Type, const char16_t* Expected);
// A collation reference: kind ttCOLLATIONREF, the name as written.
TZQBTokenPtr ParseCollationRef(TZQBExprParser& P);
// The table name of a statement about a table: no schema qualifier.
inline TZQBTokenPtr ParseStatementTableName(TZQBExprParser& P, TZQBParseOptions O) {
  return P.ParseTableName(O - poAllowSchemaQualifier, std::u16string());
}

// ---- Keywords ---------------------------------------------------------------

// True when the current token is an identifier equal to one of Words.
bool TokenIsAnyKeyword(const TZQBExprParser& P, std::initializer_list<std::u16string_view> Words);

// ---- Operands ---------------------------------------------------------------

// An operand: the primary level with no options.
inline TZQBTokenPtr ParseOperand(TZQBExprParser& P) { return P.ParsePrimary(kNoOptions); }
// Keywords... operand, or nil when the first keyword is absent; once it is
// read, each further keyword is required.
TZQBTokenPtr ParseOptionalOperand(TZQBExprParser& P,
                                  std::initializer_list<const char16_t*> Keywords);
inline TZQBTokenPtr ParseOptionalOperand(TZQBExprParser& P, const char16_t* Keyword) {
  return ParseOptionalOperand(P, std::initializer_list<const char16_t*>{Keyword});
}
// ParseOptionalOperand appended to Token.
inline void AddOptionalOperand(TZQBExprParser& P, TZQBExprToken* Token,
                               std::initializer_list<const char16_t*> Keywords) {
  Token->AddArgument(ParseOptionalOperand(P, Keywords).release());
}
inline void AddOptionalOperand(TZQBExprParser& P, TZQBExprToken* Token, const char16_t* Keyword) {
  Token->AddArgument(ParseOptionalOperand(P, Keyword).release());
}

// ---- Markers and Boolean choices ------------------------------------------------

// An empty clause stamped at the first of Keywords when they are present
// (each after the first required), else nil.
TZQBTokenPtr ParseMarker(TZQBExprParser& P, std::initializer_list<const char16_t*> Keywords);
// ParseMarker appended to Token.
inline void AddMarker(TZQBExprParser& P, TZQBExprToken* Token,
                      std::initializer_list<const char16_t*> Keywords) {
  Token->AddArgument(ParseMarker(P, Keywords).release());
}
// A Boolean constant (data type Boolean) stamped at the current token.
TZQBTokenPtr CreateBooleanConstant(TZQBExprParser& P, bool Value);
// TrueWord Words... gives TRUE, FalseWord Words... FALSE, neither nil; the
// constant is stamped at TrueWord or FalseWord.
TZQBTokenPtr ParseBooleanChoice(TZQBExprParser& P, const char16_t* TrueWord,
                                const char16_t* FalseWord,
                                std::initializer_list<const char16_t*> Words = {});

// ---- Argument lists ----------------------------------------------------------------

// A new ttCLAUSE stamped at the current token, appended to Parent; returns it.
inline TZQBExprToken* AddClause(TZQBExprParser& P, TZQBExprToken* Parent,
                                TZQBTokenOperator Operator = toNONE) {
  TZQBTokenPtr clause = P.CreateToken(ttCLAUSE, Operator);
  TZQBExprToken* result = clause.get();
  Parent->AddArgument(clause.release());
  return result;
}
// Appends nil arguments to Token up to Count.
inline void PadArguments(TZQBExprToken* Token, int32_t Count) {
  while (Token->NumArguments() < Count) Token->AddArgument(nullptr);
}
