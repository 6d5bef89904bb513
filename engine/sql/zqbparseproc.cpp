// Procedural language: the statements of scripts, procedures, functions,
// jobs and triggers, reached through ParseControl by their first keyword.
// Each routine is entered with its keyword as the current token and returns
// one ttCONTROL token stamped at that keyword (the control line, the
// keyword's column); the line terminator after it is ParseControl's.
// Arguments by position (a pair is a ttCLAUSE with a left and a right token):
//   DECLARE        0 names clause; variables: 1 data type, 2 array size or
//                  nil, 3 DEFAULT or nil; a cursor name holds 0 WITH RETURN
//                  marker or nil, 1 statement name
//   RAISE          0 code, 1 message (nil, nil for a bare re-raise)
//   SET            one pair per assignment; SET ... CACHE/LOG MESSAGE/
//                  PROGRESS/STATUS MESSAGE: 0 the value
//   LOGEVENT       0 message (TokenID 0 information, 1 warning, 2 error)
//   IF / CASE      0 conditions (toIFOPTION / toCASEOPTION), 1 bodies
//                  (toIFRESULT / toCASERESULT); ELSE pairs nil with its body
//   LOOP 0 body; REPEAT 0 body, 1 condition; WHILE 0 condition, 1 body
//   CALL 0 procedure reference; USEDB 0 database or nil
//   STARTTRANS     0 tables clause or nil, 1 time-out or nil
//   COMMIT         0 NO FLUSH marker or nil
//   EXECUTE[IMMEDIATE] 0 statement reference / text, 1 USING clause
//   PREPARE 0 statement reference, 1 text; UNPREPARE 0 statement reference
//   OPEN 0 cursor, 1 USING clause; CLOSE, REFRESH, DELETECURSOR 0 cursor
//   FETCH          0 direction clause (TokenID 0 none, 1 NEXT, 2 PRIOR,
//                  3 FIRST, 4 LAST, 5 ABSOLUTE, 6 RELATIVE), 1 cursor,
//                  2 pairs (column, INTO target) or nil
//   INSERTCURSOR / UPDATECURSOR 0 cursor, 1 pairs (column, value)
#include <string>
#include <string_view>

#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbparseclauses.h"
#include "engine/sql/zqbparser.h"
#include "engine/values/zqbdatatype.h"

namespace {

// With poConvertDynamic, a bare column or function reference becomes the
// text constant of its name (routine text of versions before 2.04).
TZQBTokenPtr ConvertDynamic(TZQBTokenPtr Token, TZQBParseOptions O, bool ClearDatabaseName) {
  if (!O.Contains(poConvertDynamic)) return Token;
  if (Token->TokenType != ttCOLUMNREF && Token->TokenType != ttFUNCREF) return Token;
  Token->TokenType = ttCONST;
  Token->TokenConstant = Token->Name;
  Token->Name.clear();
  Token->SetDataType(ZQB_DT_CHAR);
  if (ClearDatabaseName) Token->DatabaseName.clear();
  return Token;
}

// The body of IF, CASE, LOOP, REPEAT and WHILE: an optional label and a
// statement list; the label labels the list's first statement. A body that
// is empty or begins with RETURN has no label.
TZQBTokenPtr ParseBody(TZQBExprParser& P, TZQBParseOptions O) {
  std::u16string label;
  if (!TokenIsAnyKeyword(P, {u"END", u"FINALLY", u"EXCEPTION", u"ELSEIF", u"ELSE", u"WHEN",
                             u"UNTIL", u"RETURN"}))
    label = P.ParseLabel();
  return P.ParseBlock(O, label);
}

// After END LOOP, END REPEAT and END WHILE: the label again, unless the
// statement ends here.
void ParseEndLabel(TZQBExprParser& P, const std::u16string& Label) {
  if (P.TokenIsChar(P.GetLineTerm()) || P.Token() == ZQB_TOKEN_END) return;
  if (P.Token() == ZQB_TOKEN_NAME && EqualsIgnoreCase(P.GetTokenValue(), Label)) {
    P.NextToken();
    return;
  }
  P.ExpectedError(Label);
}

// USING full-expression {, full-expression}, appended to Parent as one
// clause (empty without USING).
void ParseUsing(TZQBExprParser& P, TZQBExprToken* Parent, TZQBParseOptions O) {
  TZQBExprToken* clause = AddClause(P, Parent);
  if (!P.AcceptKeyword(u"USING")) return;
  do {
    clause->AddArgument(P.ParseOrExpr(O + poAllowTableQualifier).release());
  } while (P.AcceptChar(u','));
}

// The pair at Index of Pairs, appended when there is none yet.
TZQBExprToken* PairAt(TZQBExprParser& P, TZQBExprToken* Pairs, int32_t Index) {
  if (Index < Pairs->NumArguments()) return Pairs->Argument(Index);
  return AddClause(P, Pairs);
}

// "(" value-expression {, value-expression} ")": one pair per column, its
// left token the column.
void ParseCursorColumns(TZQBExprParser& P, TZQBExprToken* Pairs, TZQBParseOptions O) {
  P.ExpectChar(u'(');
  do {
    TZQBExprToken* pair = AddClause(P, Pairs);
    pair->SetLeftToken(ConvertDynamic(P.ParseAddExpr(O), O, false).release());
  } while (P.AcceptChar(u','));
  P.ExpectChar(u')');
}

}  // namespace

// ---- Declarations -------------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseDeclare(TZQBParseOptions O) {
  if (!O.Contains(poAllowDeclarations)) InvalidError(u"declarations not allowed");
  TZQBTokenPtr token = CreateToken(ttCONTROL, toDECLARE);
  NextToken();
  TZQBExprToken* names = AddClause(*this, token.get());
  TZQBExprToken* first = ParseVariableName().release();
  names->AddArgument(first);

  if (TokenIsAnyKeyword(*this, {u"CURSOR", u"SENSITIVE", u"INSENSITIVE", u"ASENSITIVE"})) {
    int32_t sensitivity = 1;
    if (AcceptKeyword(u"SENSITIVE"))
      sensitivity = 1;
    else if (AcceptKeyword(u"INSENSITIVE"))
      sensitivity = 2;
    else if (AcceptKeyword(u"ASENSITIVE"))
      sensitivity = 0;
    ExpectKeyword(u"CURSOR");
    first->TokenType = ttCURSOR;
    first->TokenID = sensitivity;
    if (TokenIsKeyword(u"WITH")) {
      if (!O.Contains(poAllowCursorReturn)) InvalidError(u"result cursor declarations not allowed");
      TZQBTokenPtr marker = CreateToken(ttSTATEMENT, toNONE);
      NextToken();
      ExpectKeyword(u"RETURN");
      first->AddArgument(marker.release());
    } else {
      if (AcceptKeyword(u"WITHOUT")) ExpectKeyword(u"RETURN");
      first->AddArgument(nullptr);
    }
    ExpectKeyword(u"FOR");
    first->AddArgument(ParseStatementName().release());
    return token;
  }

  while (AcceptChar(u',')) names->AddArgument(ParseVariableName().release());
  if (AcceptKeyword(u"STATEMENT")) {
    for (int32_t i = 0; i < names->NumArguments(); ++i) names->Argument(i)->TokenType = ttSTATEMENT;
    return token;
  }

  TZQBTokenPtr dataType = CreateToken(ttDATATYPE, toNONE);
  ParseDataType(dataType.get(), O, false);
  token->AddArgument(dataType.release());  // 1
  if (AcceptKeyword(u"ARRAY")) {
    for (int32_t i = 0; i < names->NumArguments(); ++i) names->Argument(i)->TokenType = ttARRAY;
    ExpectChar(u'[');
    token->AddArgument(ParsePrimary(kNoOptions).release());  // 2
    ExpectChar(u']');
  } else {
    token->AddArgument(nullptr);
  }
  if (AcceptKeyword(u"DEFAULT"))
    token->AddArgument(ParseOrExpr(O).release());  // 3
  else
    token->AddArgument(nullptr);
  return token;
}

// ---- Exceptions ----------------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseRaise(TZQBParseOptions O) {
  if (!O.Contains(poAllowExceptionHandling) && !NextTokenIsKeyword(u"ERROR"))
    InvalidError(u"exception handling statements and functions not allowed");
  TZQBTokenPtr token = CreateToken(ttCONTROL, toRAISE);
  NextToken();
  if (AcceptKeyword(u"ERROR")) {
    ExpectKeyword(u"CODE");
    token->AddArgument(ParseAddExpr(O).release());
    ExpectKeyword(u"MESSAGE");
    token->AddArgument(ParseAddExpr(O).release());
  } else {
    token->AddArgument(nullptr);
    token->AddArgument(nullptr);
  }
  return token;
}

TZQBTokenPtr TZQBExprParser::ParseRetry(TZQBParseOptions O) {
  if (!O.Contains(poAllowRetry))
    InvalidError(u"exception handling statements and functions not allowed");
  TZQBTokenPtr token = CreateToken(ttCONTROL, toRETRY);
  NextToken();
  return token;
}

TZQBTokenPtr TZQBExprParser::ParseAbort(TZQBParseOptions) {
  TZQBTokenPtr token = CreateToken(ttCONTROL, toABORT);
  NextToken();
  return token;
}

// ---- Assignment and messages -------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseSet(TZQBParseOptions O) {
  TZQBTokenPtr token = CreateToken(ttCONTROL, toSET);
  NextToken();
  auto cache = [&](int32_t Id) {
    token->TokenOperator = toSETCACHE;
    token->TokenID = Id;
    NextToken();
    ExpectKeyword(u"CACHE");
    ExpectKeyword(u"TO");
    token->AddArgument(ParsePrimary(kNoOptions).release());
  };
  auto message = [&](TZQBTokenOperator Operator, bool MessageWord) {
    token->TokenOperator = Operator;
    NextToken();
    if (MessageWord) ExpectKeyword(u"MESSAGE");
    ExpectKeyword(u"TO");
    token->AddArgument(ParseCompareExpr(O).release());
  };
  if (TokenIsKeyword(u"STATEMENT")) {
    cache(2);
  } else if (TokenIsKeyword(u"PROCEDURE")) {
    cache(8);
  } else if (TokenIsKeyword(u"LOG")) {
    message(toSETLOGMSG, true);
  } else if (TokenIsKeyword(u"PROGRESS")) {
    message(toSETPROGRESS, false);
  } else if (TokenIsKeyword(u"STATUS")) {
    message(toSETSTATUSMSG, true);
  } else {
    do {
      TZQBExprToken* pair = AddClause(*this, token.get());
      pair->SetLeftToken(ParsePrimary(TZQBParseOptions{poAllowTableQualifier}).release());
      ExpectChar(u'=');
      pair->SetRightToken(ParseOrExpr(O).release());
    } while (AcceptChar(u','));
  }
  return token;
}

TZQBTokenPtr TZQBExprParser::ParseLog(TZQBParseOptions O) {
  TZQBTokenPtr token = CreateToken(ttCONTROL, toLOGEVENT);
  NextToken();
  static const char16_t* const levels[] = {u"INFORMATION", u"WARNING", u"ERROR"};
  for (int32_t level = 0; level < 3; ++level) {
    if (!AcceptKeyword(levels[level])) continue;
    ExpectKeyword(u"EVENT");
    token->TokenID = level;
    break;
  }
  token->AddArgument(ParseCompareExpr(O).release());
  return token;
}

// ---- Flow of control ---------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseIf(TZQBParseOptions O) {
  TZQBTokenPtr token = CreateToken(ttCONTROL, toIF);
  NextToken();
  TZQBExprToken* conditions = AddClause(*this, token.get(), toIFOPTION);
  TZQBExprToken* results = AddClause(*this, token.get(), toIFRESULT);
  do {
    conditions->AddArgument(ParseOrExpr(O).release());
    ExpectKeyword(u"THEN");
    results->AddArgument(ParseBody(*this, O).release());
  } while (AcceptKeyword(u"ELSEIF"));
  if (AcceptKeyword(u"ELSE")) {
    conditions->AddArgument(nullptr);
    results->AddArgument(ParseBody(*this, O).release());
  }
  ExpectKeyword(u"END");
  ExpectKeyword(u"IF");
  return token;
}

TZQBTokenPtr TZQBExprParser::ParseCase(TZQBParseOptions O) {
  TZQBTokenPtr token = CreateToken(ttCONTROL, toCASE);
  NextToken();
  TZQBTokenPtr operand;  // freed when the statement is done, also on error
  if (!TokenIsKeyword(u"WHEN")) operand = ParseOrExpr(O);
  TZQBExprToken* conditions = AddClause(*this, token.get(), toCASEOPTION);
  TZQBExprToken* results = AddClause(*this, token.get(), toCASERESULT);
  ExpectKeyword(u"WHEN");
  do {
    if (operand) {
      TZQBTokenPtr equal = CreateToken(ttBINARY, toEQ);
      equal->SetDataType(ZQB_DT_BOOLEAN);
      equal->SetLeftToken(CopyTokenTree(operand.get()));
      equal->SetRightToken(ParseOrExpr(O).release());
      conditions->AddArgument(equal.release());
    } else {
      conditions->AddArgument(ParseOrExpr(O).release());
    }
    ExpectKeyword(u"THEN");
    results->AddArgument(ParseBody(*this, O).release());
  } while (AcceptKeyword(u"WHEN"));
  if (AcceptKeyword(u"ELSE")) {
    conditions->AddArgument(nullptr);
    results->AddArgument(ParseBody(*this, O).release());
  }
  ExpectKeyword(u"END");
  ExpectKeyword(u"CASE");
  return token;
}

TZQBTokenPtr TZQBExprParser::ParseLoop(TZQBParseOptions O) {
  const std::u16string label = FControlLabel;
  TZQBTokenPtr token = CreateToken(ttCONTROL, toLOOP);
  token->Name = label;
  NextToken();
  token->AddArgument(ParseBody(*this, O).release());
  ExpectKeyword(u"END");
  ExpectKeyword(u"LOOP");
  ParseEndLabel(*this, label);
  return token;
}

TZQBTokenPtr TZQBExprParser::ParseRepeat(TZQBParseOptions O) {
  const std::u16string label = FControlLabel;
  TZQBTokenPtr token = CreateToken(ttCONTROL, toREPEAT);
  token->Name = label;
  NextToken();
  token->AddArgument(ParseBody(*this, O).release());
  ExpectKeyword(u"UNTIL");
  token->AddArgument(ParseOrExpr(O).release());
  ExpectKeyword(u"END");
  ExpectKeyword(u"REPEAT");
  ParseEndLabel(*this, label);
  return token;
}

TZQBTokenPtr TZQBExprParser::ParseWhile(TZQBParseOptions O) {
  const std::u16string label = FControlLabel;
  TZQBTokenPtr token = CreateToken(ttCONTROL, toWHILE);
  token->Name = label;
  NextToken();
  token->AddArgument(ParseOrExpr(O).release());
  ExpectKeyword(u"DO");
  token->AddArgument(ParseBody(*this, O).release());
  ExpectKeyword(u"END");
  ExpectKeyword(u"WHILE");
  ParseEndLabel(*this, label);
  return token;
}

namespace {

TZQBTokenPtr ParseJump(TZQBExprParser& P, TZQBTokenOperator Operator) {
  TZQBTokenPtr token = P.CreateToken(ttCONTROL, Operator);
  P.NextToken();
  if (P.TokenIsName()) {
    token->Name = P.GetTokenValue();
    P.NextToken();
  }
  return token;
}

}  // namespace

TZQBTokenPtr TZQBExprParser::ParseIterate(TZQBParseOptions) { return ParseJump(*this, toITERATE); }

TZQBTokenPtr TZQBExprParser::ParseLeave(TZQBParseOptions) { return ParseJump(*this, toLEAVE); }

// ---- Routines and databases ------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseCall(TZQBParseOptions O) {
  TZQBTokenPtr token = CreateToken(ttCONTROL, toCALL);
  NextToken();
  token->AddArgument(ParseProcedureRef(O - poAllowAllColumns).release());
  return token;
}

TZQBTokenPtr TZQBExprParser::ParseUse(TZQBParseOptions O) {
  if (!O.Contains(poAllowDatabaseUse)) InvalidError(u"database operations not allowed");
  TZQBTokenPtr token = CreateToken(ttCONTROL, toUSEDB);
  NextToken();
  if (TokenIsChar(GetLineTerm()))
    token->AddArgument(nullptr);
  else
    token->AddArgument(ParseDatabaseName().release());
  return token;
}

// ---- Transactions ----------------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseStartTransaction(TZQBParseOptions O) {
  TZQBTokenPtr token = CreateToken(ttCONTROL, toSTARTTRANS);
  NextToken();
  ExpectKeyword(u"TRANSACTION");
  if (AcceptKeyword(u"ON")) {
    ExpectKeyword(u"TABLES");
    TZQBExprToken* tables = AddClause(*this, token.get());
    do {
      tables->AddArgument(ConvertDynamic(ParseAddExpr(O), O, true).release());
    } while (AcceptChar(u','));
  } else {
    token->AddArgument(nullptr);
  }
  AddOptionalOperand(*this, token.get(), u"TIMEOUT");
  return token;
}

TZQBTokenPtr TZQBExprParser::ParseCommit(TZQBParseOptions) {
  TZQBTokenPtr token = CreateToken(ttCONTROL, toCOMMIT);
  NextToken();
  AcceptKeyword(u"WORK");
  AddMarker(*this, token.get(), {u"NO", u"FLUSH"});
  return token;
}

TZQBTokenPtr TZQBExprParser::ParseRollback(TZQBParseOptions) {
  TZQBTokenPtr token = CreateToken(ttCONTROL, toROLLBACK);
  NextToken();
  AcceptKeyword(u"WORK");
  return token;
}

// ---- Dynamic statements ------------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseExecute(TZQBParseOptions O) {
  TZQBTokenPtr token = CreateToken(ttCONTROL, toEXECUTE);
  NextToken();
  if (AcceptKeyword(u"IMMEDIATE")) {
    token->TokenOperator = toEXECUTEIMMEDIATE;
    token->AddArgument(ParseAddExpr(TZQBParseOptions{poAllowTableQualifier}).release());
  } else {
    token->AddArgument(ParseStatementReference().release());
  }
  ParseUsing(*this, token.get(), O);
  return token;
}

TZQBTokenPtr TZQBExprParser::ParsePrepare(TZQBParseOptions) {
  TZQBTokenPtr token = CreateToken(ttCONTROL, toPREPARE);
  NextToken();
  token->AddArgument(ParseStatementReference().release());
  ExpectKeyword(u"FROM");
  token->AddArgument(ParseAddExpr(TZQBParseOptions{poAllowTableQualifier}).release());
  return token;
}

TZQBTokenPtr TZQBExprParser::ParseUnprepare(TZQBParseOptions) {
  TZQBTokenPtr token = CreateToken(ttCONTROL, toUNPREPARE);
  NextToken();
  token->AddArgument(ParseStatementReference().release());
  return token;
}

// ---- Cursors --------------------------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseOpen(TZQBParseOptions O) {
  TZQBTokenPtr token = CreateToken(ttCONTROL, toOPEN);
  NextToken();
  token->AddArgument(ParseCursorName().release());
  ParseUsing(*this, token.get(), O);
  return token;
}

TZQBTokenPtr TZQBExprParser::ParseClose(TZQBParseOptions) {
  TZQBTokenPtr token = CreateToken(ttCONTROL, toCLOSE);
  NextToken();
  token->AddArgument(ParseCursorName().release());
  return token;
}

TZQBTokenPtr TZQBExprParser::ParseRefresh(TZQBParseOptions) {
  TZQBTokenPtr token = CreateToken(ttCONTROL, toREFRESH);
  NextToken();
  token->AddArgument(ParseCursorName().release());
  return token;
}

TZQBTokenPtr TZQBExprParser::ParseFetch(TZQBParseOptions O) {
  TZQBTokenPtr token = CreateToken(ttCONTROL, toFETCH);
  NextToken();
  TZQBExprToken* direction = AddClause(*this, token.get());
  static const char16_t* const words[] = {u"NEXT", u"PRIOR", u"FIRST", u"LAST", u"ABSOLUTE",
                                          u"RELATIVE"};
  for (int32_t i = 0; i < 6; ++i) {
    if (!AcceptKeyword(words[i])) continue;
    direction->TokenID = i + 1;
    if (direction->TokenID >= 5) direction->AddArgument(ParsePrimary(kNoOptions).release());
    break;
  }
  ExpectKeyword(u"FROM");
  token->AddArgument(ParseCursorName().release());
  if (!TokenIsChar(u'(') && !TokenIsKeyword(u"INTO")) {
    token->AddArgument(nullptr);
    return token;
  }
  TZQBExprToken* pairs = AddClause(*this, token.get());
  if (TokenIsChar(u'(')) ParseCursorColumns(*this, pairs, O);
  ExpectKeyword(u"INTO");
  int32_t index = 0;
  do {
    TZQBExprToken* pair = PairAt(*this, pairs, index++);
    pair->SetRightToken(ParsePrimary(O).release());
  } while (AcceptChar(u','));
  return token;
}

TZQBTokenPtr TZQBExprParser::ParseInsertCursor(TZQBParseOptions O) {
  TZQBTokenPtr token = CreateToken(ttCONTROL, toINSERTCURSOR);
  NextToken();
  ExpectKeyword(u"INTO");
  token->AddArgument(ParseCursorName().release());
  TZQBExprToken* pairs = AddClause(*this, token.get());
  if (TokenIsChar(u'(')) ParseCursorColumns(*this, pairs, O);
  ExpectKeyword(u"VALUES");
  ExpectChar(u'(');
  int32_t index = 0;
  do {
    TZQBExprToken* pair = PairAt(*this, pairs, index++);
    pair->SetRightToken(ParseOrExpr(O).release());
  } while (AcceptChar(u','));
  ExpectChar(u')');
  return token;
}

TZQBTokenPtr TZQBExprParser::ParseUpdateCursor(TZQBParseOptions O) {
  TZQBTokenPtr token = CreateToken(ttCONTROL, toUPDATECURSOR);
  NextToken();
  token->AddArgument(ParseCursorName().release());
  ExpectKeyword(u"SET");
  TZQBExprToken* pairs = AddClause(*this, token.get());
  do {
    TZQBExprToken* pair = AddClause(*this, pairs);
    pair->SetLeftToken(ConvertDynamic(ParseAddExpr(O), O, false).release());
    ExpectChar(u'=');
    pair->SetRightToken(ParseOrExpr(O).release());
  } while (AcceptChar(u','));
  return token;
}

TZQBTokenPtr TZQBExprParser::ParseDeleteCursor(TZQBParseOptions) {
  TZQBTokenPtr token = CreateToken(ttCONTROL, toDELETECURSOR);
  NextToken();
  ExpectKeyword(u"FROM");
  token->AddArgument(ParseCursorName().release());
  return token;
}
