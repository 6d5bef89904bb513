// The small clause readers of zqbparseclauses.h that are not inline: names,
// keyword tests, optional operands, markers and Boolean choices. Each holds
// what it builds in a TZQBTokenPtr until it returns, so an error frees it.
#include "engine/sql/zqbparseclauses.h"

#include <cassert>

#include "engine/values/zqbdatatype.h"

// ---- Names ----------------------------------------------------------------

TZQBTokenPtr ParseNameToken(TZQBExprParser& P, TZQBTokenType Type, const char16_t* Expected) {
  if (!P.TokenIsName()) P.ExpectedError(Expected);
  // The token is created and the name copied while the name is still current; advancing first
  // would stamp and name it after the following token.
  TZQBTokenPtr token = P.CreateToken(Type, toNONE);
  token->Name = P.GetTokenValue();
  P.NextToken();
  return token;
}

// A missing name is an error here, so ParseSetDynamic tests TokenIsName first where the collation
// may be left out.
TZQBTokenPtr ParseCollationRef(TZQBExprParser& P) {
  return ParseNameToken(P, ttCOLLATIONREF, u"collation name");
}

// ---- Keywords ---------------------------------------------------------------

bool TokenIsAnyKeyword(const TZQBExprParser& P, std::initializer_list<std::u16string_view> Words) {
  // Nothing is consumed on either result, so the caller still has to read the keyword.
  if (P.Token() != ZQB_TOKEN_NAME) return false;
  for (std::u16string_view w : Words)
    if (P.TokenIsKeyword(w)) return true;
  return false;
}

// ---- Operands ---------------------------------------------------------------

TZQBTokenPtr ParseOptionalOperand(TZQBExprParser& P,
                                  std::initializer_list<const char16_t*> Keywords) {
  assert(Keywords.size() > 0);
  const char16_t* const* keyword = Keywords.begin();
  // Only the first keyword decides: without MINIMUM nothing is consumed and the caller can go on
  // to MAXIMUM, but MINIMUM without EXECUTION is an error, not nil.
  if (!P.AcceptKeyword(*keyword)) return nullptr;
  for (++keyword; keyword != Keywords.end(); ++keyword) P.ExpectKeyword(*keyword);
  return ParseOperand(P);
}

// ---- Markers and Boolean choices ------------------------------------------------

TZQBTokenPtr ParseMarker(TZQBExprParser& P, std::initializer_list<const char16_t*> Keywords) {
  assert(Keywords.size() > 0);
  const char16_t* const* keyword = Keywords.begin();
  // Tested without being consumed, because the marker must be created while this keyword is still
  // the current token.
  if (!P.TokenIsKeyword(*keyword)) return nullptr;
  TZQBTokenPtr marker = P.CreateToken(ttCLAUSE, toNONE);
  P.NextToken();
  for (++keyword; keyword != Keywords.end(); ++keyword) P.ExpectKeyword(*keyword);
  return marker;
}

// Does not advance; callers step past the keyword afterwards.
TZQBTokenPtr CreateBooleanConstant(TZQBExprParser& P, bool Value) {
  TZQBTokenPtr constant = P.CreateToken(ttCONST, toNONE);
  constant->SetDataType(ZQB_DT_BOOLEAN);
  constant->TokenConstant = Value ? u"TRUE" : u"FALSE";
  return constant;
}

TZQBTokenPtr ParseBooleanChoice(TZQBExprParser& P, const char16_t* TrueWord,
                                const char16_t* FalseWord,
                                std::initializer_list<const char16_t*> Words) {
  // For WITH or WITHOUT CHECK OPTION, WITHOUT leaves value false but passes the next test and
  // yields FALSE, so an absent clause (nil) stays distinct from an explicit FALSE.
  const bool value = P.TokenIsKeyword(TrueWord);
  if (!value && !P.TokenIsKeyword(FalseWord)) return nullptr;
  TZQBTokenPtr constant = CreateBooleanConstant(P, value);
  P.NextToken();
  for (const char16_t* w : Words) P.ExpectKeyword(w);
  return constant;
}
