// Built-in function arguments: the argument parsers the primary hands a
// function name to (through FFunctionsTable, filled here), one routine per
// family of syntaxes. Each is entered with the function name as the current
// token, finds its operator by the name (FindFunctionKeyword), consumes the
// name and returns a ttFUNCREF token of that operator whose data type (and
// for a few subtype or scale) is preset by the operator.
//
// Arguments are parsed with the options the primary passed in, less
// poAllowAllColumns, unless a family says otherwise. A keyword separator may
// always be written as a comma. TokenID of an aggregate is 1 for DISTINCT
// (LIST: 1 DISTINCT, 2 ORDERED, 3 both). A CASE token has two arguments, the
// conditions (toCASEOPTION) and the results (toCASERESULT), one per WHEN plus
// the last pair: the TRUE constant (toDEFAULT) and the ELSE value or NULL.
// TRIM and EXTRACT tokens never keep toTRIM or toEXTRACT.
#include "engine/sql/zqbparser.h"
#include "engine/values/zqbdatatype.h"

namespace {

TZQBParseOptions ArgOptions(TZQBParseOptions O) { return O - poAllowAllColumns; }

// The data type a function token starts with; 0 where none is preset.
int32_t PresetDataType(TZQBTokenOperator Op) {
  // clang-format off
  switch (Op) {
    case toABORTED: case toBOF: case toEOF: case toEXISTS: case toINTRANS:
    case toLOADINGUPDATES: case toSENSITIVE: case toSTMTRESULT:
      return ZQB_DT_BOOLEAN;
    case toCOLCOUNT: case toCURSESSIONID: case toERRORCODE: case toEXTRACT: case toEXTRACTDAY:
    case toEXTRACTDAYOFWEEK: case toEXTRACTDAYOFYEAR: case toEXTRACTHOUR: case toEXTRACTMINUTE:
    case toEXTRACTMONTH: case toEXTRACTMSECOND: case toEXTRACTSECOND: case toEXTRACTWEEK:
    case toEXTRACTYEAR: case toLASTIDENTITY: case toLENGTH: case toOCCURS: case toPOS:
    case toROWCOUNT: case toROWSAFFECTED: case toSIGN:
      return ZQB_DT_INTEGER;
    case toCEILING: case toFLOOR:
      return ZQB_DT_BIGINT;
    case toACOS: case toASIN: case toATAN: case toATAN2: case toCOS: case toCOT: case toDEGREES:
    case toEXP: case toLOG: case toLOG10: case toPI: case toPOWER: case toRADIANS: case toRAND:
    case toSIN: case toSQRT: case toTAN:
      return ZQB_DT_FLOAT;
    case toCOLNAME: case toCONCAT: case toCURCOMPUTER: case toCURDATABASE: case toCURGUID:
    case toCURUSER: case toERRORMSG: case toLEFT: case toLOWER: case toOPERATION:
    case toQUOTEDSTR: case toREPEATSTR: case toREPLACE: case toRIGHT: case toSUBSTRING:
    case toTRIM: case toTRIMBOTH: case toTRIMLEADING: case toTRIMTRAILING: case toUPPER:
      return ZQB_DT_CHAR;
    case toCURVERSION: return ZQB_DT_DECIMAL;
    case toCURDATE: return ZQB_DT_DATE;
    case toCURTIME: return ZQB_DT_TIME;
    case toCURTIMESTAMP: return ZQB_DT_TIMESTAMP;
    default: return ZQB_DT_NONE;
  }
  // clang-format on
}

// The function token of the current name with its preset type; the name is
// consumed.
TZQBTokenPtr StartFunction(TZQBExprParser& P, TZQBTokenOperator Op) {
  TZQBTokenPtr token = P.CreateToken(ttFUNCREF, Op);
  token->SetDataType(PresetDataType(Op));
  if (Op == toCURGUID) token->SetSubType(ZQB_ST_GUID);
  if (Op == toCURVERSION) token->SetScale(2);
  P.NextToken();
  return token;
}

// A separator between two arguments: the keyword (when there is one) or a
// comma; neither is an error naming "keyword or ,".
void ExpectSeparator(TZQBExprParser& P, const char16_t* Keyword) {
  if (Keyword != nullptr && P.AcceptKeyword(Keyword)) return;
  if (Keyword == nullptr) {
    P.ExpectChar(u',');
    return;
  }
  if (!P.AcceptChar(u',')) P.ExpectedError(std::u16string(Keyword) + u" or ,");
}

bool AcceptSeparator(TZQBExprParser& P, const char16_t* Keyword) {
  return P.AcceptKeyword(Keyword) || P.AcceptChar(u',');
}

}  // namespace

void TZQBExprParser::FillFunctionsTable() {
  auto set = [this](std::initializer_list<TZQBTokenOperator> Ops, TZQBParseRoutine Routine) {
    for (TZQBTokenOperator op : Ops) FFunctionsTable[op - ZQB_FIRST_FUNCTION] = Routine;
  };
  set({toSUM, toAVG, toSTDDEV, toRUNSUM, toMIN, toMAX, toCOUNT, toLIST},
      &TZQBExprParser::ParseAggregateFunction);
  set({toABS,  toACOS,   toASIN,    toATAN,  toCOS,         toCOT,   toDEGREES, toEXP,
       toLOG,  toLOG10,  toRADIANS, toSIN,   toSQRT,        toTAN,   toCEILING, toFLOOR,
       toSIGN, toLENGTH, toLOWER,   toUPPER, toCARDINALITY, toEXISTS},
      &TZQBExprParser::ParseOneArgumentFunction);
  set({toLEFT, toRIGHT, toREPEATSTR, toCONCAT, toPOS, toOCCURS, toPOWER, toATAN2, toLASTIDENTITY,
       toNULLIF},
      &TZQBExprParser::ParseTwoArgumentFunction);
  set({toROUND, toTRUNCATE, toQUOTEDSTR}, &TZQBExprParser::ParseOptionalArgumentFunction);
  set({toSUBSTRING, toREPLACE, toIIF, toIFNULL}, &TZQBExprParser::ParseThreeArgumentFunction);
  set({toABORTED, toLOADINGUPDATES, toOPERATION, toPI, toCURCOMPUTER, toCURDATABASE, toCURUSER,
       toCURGUID, toCURSESSIONID, toCURVERSION, toERRORCODE, toERRORMSG, toCURDATE, toCURTIME,
       toCURTIMESTAMP, toINTRANS, toRAND},
      &TZQBExprParser::ParseNoArgumentFunction);
  set({toBOF, toEOF, toROWCOUNT, toSENSITIVE, toCOLCOUNT, toCOLNAME, toROWSAFFECTED, toSTMTRESULT},
      &TZQBExprParser::ParseCursorFunction);
  set({toCAST}, &TZQBExprParser::ParseCastFunction);
  set({toEXTRACT}, &TZQBExprParser::ParseExtractFunction);
  set({toTRIM}, &TZQBExprParser::ParseTrimFunction);
  set({toTRIMBOTH, toTRIMLEADING, toTRIMTRAILING}, &TZQBExprParser::ParseTrimSpacesFunction);
  set({toICASE}, &TZQBExprParser::ParseCaseFunction);
  set({toCOALESCE}, &TZQBExprParser::ParseCoalesceFunction);
}

// SUM, AVG, STDDEV, RUNSUM, MIN, MAX, COUNT, LIST: "(" [DISTINCT] value ")";
// LIST also [ORDERED] and an optional separator after USING or ",".
TZQBTokenPtr TZQBExprParser::ParseAggregateFunction(TZQBParseOptions O) {
  if (!O.Contains(poAllowAggregates)) InvalidError(u"aggregate functions not allowed");
  const TZQBTokenOperator op = FindFunctionKeyword();
  TZQBTokenPtr f = StartFunction(*this, op);
  ExpectChar(u'(');
  const bool distinctAllowed = op != toMIN && op != toMAX;
  const bool distinct = distinctAllowed && AcceptKeyword(u"DISTINCT");
  if (distinct) f->TokenID = 1;
  if (op == toLIST && AcceptKeyword(u"ORDERED")) f->TokenID += 2;
  TZQBParseOptions valueOptions = ArgOptions(O);
  if (op == toCOUNT) valueOptions = distinct ? O : O + poAllowAllColumns;
  f->AddArgument(ParseAddExpr(valueOptions).release());
  if (op == toLIST && AcceptSeparator(*this, u"USING"))
    f->AddArgument(ParseAddExpr(ArgOptions(O)).release());
  ExpectChar(u')');
  return f;
}

// "(" value ")": additive; CARDINALITY a comparison; EXISTS a primary.
TZQBTokenPtr TZQBExprParser::ParseOneArgumentFunction(TZQBParseOptions O) {
  const TZQBTokenOperator op = FindFunctionKeyword();
  TZQBTokenPtr f = StartFunction(*this, op);
  ExpectChar(u'(');
  if (op == toCARDINALITY)
    f->AddArgument(ParseCompareExpr(ArgOptions(O)).release());
  else if (op == toEXISTS)
    f->AddArgument(ParsePrimary(ArgOptions(O)).release());
  else
    f->AddArgument(ParseAddExpr(ArgOptions(O)).release());
  ExpectChar(u')');
  return f;
}

// "(" a sep b ")", both additive (NULLIF: full expressions).
TZQBTokenPtr TZQBExprParser::ParseTwoArgumentFunction(TZQBParseOptions O) {
  const TZQBTokenOperator op = FindFunctionKeyword();
  const char16_t* separator = nullptr;  // comma only
  switch (op) {
    case toLEFT:
    case toRIGHT:
    case toREPEATSTR:
      separator = u"FOR";
      break;
    case toCONCAT:
      separator = u"WITH";
      break;
    case toPOS:
    case toOCCURS:
      separator = u"IN";
      break;
    case toPOWER:
      separator = u"TO";
      break;
    default:
      break;
  }
  TZQBTokenPtr f = StartFunction(*this, op);
  ExpectChar(u'(');
  const TZQBParseOptions a = ArgOptions(O);
  f->AddArgument((op == toNULLIF ? ParseOrExpr(a) : ParseAddExpr(a)).release());
  ExpectSeparator(*this, separator);
  f->AddArgument((op == toNULLIF ? ParseOrExpr(a) : ParseAddExpr(a)).release());
  ExpectChar(u')');
  return f;
}

// ROUND, TRUNCATE: "(" value [TO | , primary] ")"; QUOTEDSTR: "(" value
// [USING | , additive] ")".
TZQBTokenPtr TZQBExprParser::ParseOptionalArgumentFunction(TZQBParseOptions O) {
  const TZQBTokenOperator op = FindFunctionKeyword();
  TZQBTokenPtr f = StartFunction(*this, op);
  ExpectChar(u'(');
  const TZQBParseOptions a = ArgOptions(O);
  f->AddArgument(ParseAddExpr(a).release());
  if (op == toQUOTEDSTR) {
    if (AcceptSeparator(*this, u"USING")) f->AddArgument(ParseAddExpr(a).release());
  } else if (AcceptSeparator(*this, u"TO")) {
    f->AddArgument(ParsePrimary(a).release());
  }
  ExpectChar(u')');
  return f;
}

// SUBSTRING(value FROM start [FOR length]), REPLACE(search WITH replacement
// IN value), IF(condition THEN a ELSE b), IFNULL(value THEN a ELSE b).
TZQBTokenPtr TZQBExprParser::ParseThreeArgumentFunction(TZQBParseOptions O) {
  const TZQBTokenOperator op = FindFunctionKeyword();
  TZQBTokenPtr f = StartFunction(*this, op);
  ExpectChar(u'(');
  const TZQBParseOptions a = ArgOptions(O);
  switch (op) {
    case toSUBSTRING:
      f->AddArgument(ParseAddExpr(a).release());
      ExpectSeparator(*this, u"FROM");
      f->AddArgument(ParseAddExpr(a).release());
      if (AcceptSeparator(*this, u"FOR")) f->AddArgument(ParseAddExpr(a).release());
      break;
    case toREPLACE:
      f->AddArgument(ParseAddExpr(a).release());
      ExpectSeparator(*this, u"WITH");
      f->AddArgument(ParseAddExpr(a).release());
      ExpectSeparator(*this, u"IN");
      f->AddArgument(ParseAddExpr(a).release());
      break;
    default: {
      // IF takes its options exactly as passed in, IFNULL less the wildcard.
      const TZQBParseOptions e = op == toIIF ? O : a;
      f->AddArgument(ParseOrExpr(e).release());
      ExpectSeparator(*this, u"THEN");
      f->AddArgument(ParseOrExpr(e).release());
      ExpectSeparator(*this, u"ELSE");
      f->AddArgument(ParseOrExpr(e).release());
      break;
    }
  }
  ExpectChar(u')');
  return f;
}

// Functions without arguments, optionally followed by "()"; CURRENT_DATE,
// CURRENT_TIME and CURRENT_TIMESTAMP accept (UTC), INTRANSACTION one
// argument in parentheses (never an empty pair), RAND an optional argument,
// possibly after RANGE.
TZQBTokenPtr TZQBExprParser::ParseNoArgumentFunction(TZQBParseOptions O) {
  const TZQBTokenOperator op = FindFunctionKeyword();
  if ((op == toERRORCODE || op == toERRORMSG) && !O.Contains(poAllowExceptionHandling))
    InvalidError(u"exception handling statements and functions not allowed");
  TZQBTokenPtr f = StartFunction(*this, op);
  if (!AcceptChar(u'(')) return f;
  const TZQBParseOptions a = ArgOptions(O);
  switch (op) {
    case toCURDATE:
    case toCURTIME:
    case toCURTIMESTAMP:
      if (TokenIsKeyword(u"UTC")) {
        TZQBTokenPtr utc = CreateToken(ttCONST, toNONE);
        utc->TokenConstant = u"UTC";
        f->AddArgument(utc.release());
        NextToken();
      }
      break;
    case toINTRANS:
      f->AddArgument(ParseAddExpr(a).release());
      break;
    case toRAND:
      if (!TokenIsChar(u')')) {
        AcceptKeyword(u"RANGE");
        f->AddArgument(ParseAddExpr(a).release());
      }
      break;
    default:
      break;
  }
  ExpectChar(u')');
  return f;
}

// BOF, EOF, ROWCOUNT, SENSITIVE, COLUMNCOUNT: "(" cursor ")"; COLUMNNAME:
// "(" cursor "," number ")"; ROWSAFFECTED, STMTRESULT: "(" statement ")".
TZQBTokenPtr TZQBExprParser::ParseCursorFunction(TZQBParseOptions O) {
  const TZQBTokenOperator op = FindFunctionKeyword();
  TZQBTokenPtr f = StartFunction(*this, op);
  ExpectChar(u'(');
  if (op == toROWSAFFECTED || op == toSTMTRESULT) {
    f->AddArgument(ParseStatementReference().release());
  } else {
    f->AddArgument(ParseCursorName().release());
    if (op == toCOLNAME) {
      ExpectChar(u',');
      f->AddArgument(ParseAddExpr(ArgOptions(O)).release());
    }
  }
  ExpectChar(u')');
  return f;
}

// CAST(value AS | , data type [format clauses]): arguments value, the data
// type token and the four format arguments.
TZQBTokenPtr TZQBExprParser::ParseCastFunction(TZQBParseOptions O) {
  TZQBTokenPtr f = StartFunction(*this, toCAST);
  ExpectChar(u'(');
  f->AddArgument(ParseOrExpr(ArgOptions(O)).release());
  ExpectSeparator(*this, u"AS");
  TZQBExprToken* dataType = CreateToken(ttDATATYPE, toNONE).release();
  f->AddArgument(dataType);
  ParseDataType(dataType, O, false);
  ParseFormatClauses(f.get());
  ExpectChar(u')');
  return f;
}

// EXTRACT(part FROM | , value): the part chooses the operator.
TZQBTokenPtr TZQBExprParser::ParseExtractFunction(TZQBParseOptions O) {
  struct TPart {
    const char16_t* Keyword;
    TZQBTokenOperator Operator;
  };
  static const TPart parts[] = {
      {u"YEAR", toEXTRACTYEAR},           {u"MONTH", toEXTRACTMONTH},
      {u"WEEK", toEXTRACTWEEK},           {u"DAY", toEXTRACTDAY},
      {u"DAYOFWEEK", toEXTRACTDAYOFWEEK}, {u"DAYOFYEAR", toEXTRACTDAYOFYEAR},
      {u"HOUR", toEXTRACTHOUR},           {u"MINUTE", toEXTRACTMINUTE},
      {u"SECOND", toEXTRACTSECOND},       {u"MSECOND", toEXTRACTMSECOND}};
  TZQBTokenPtr f = StartFunction(*this, toEXTRACT);
  ExpectChar(u'(');
  const TPart* part = nullptr;
  for (const TPart& p : parts)
    if (TokenIsKeyword(p.Keyword)) part = &p;
  if (part == nullptr)
    ExpectedError(u"YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, MSECOND");
  f->TokenOperator = part->Operator;
  NextToken();
  ExpectSeparator(*this, u"FROM");
  f->AddArgument(ParseAddExpr(ArgOptions(O)).release());
  ExpectChar(u')');
  return f;
}

// TRIM(LEADING | TRAILING | BOTH character FROM | , value).
TZQBTokenPtr TZQBExprParser::ParseTrimFunction(TZQBParseOptions O) {
  TZQBTokenPtr f = StartFunction(*this, toTRIM);
  ExpectChar(u'(');
  if (AcceptKeyword(u"LEADING"))
    f->TokenOperator = toTRIMLEADING;
  else if (AcceptKeyword(u"TRAILING"))
    f->TokenOperator = toTRIMTRAILING;
  else if (AcceptKeyword(u"BOTH"))
    f->TokenOperator = toTRIMBOTH;
  else
    ExpectedError(u"LEADING, TRAILING, BOTH");
  const TZQBParseOptions a = ArgOptions(O);
  f->AddArgument(ParsePrimary(a).release());
  ExpectSeparator(*this, u"FROM");
  f->AddArgument(ParseAddExpr(a).release());
  ExpectChar(u')');
  return f;
}

// ALLTRIM, LTRIM, RTRIM "(" value ")": the TRIM token with a space as the
// character to remove.
TZQBTokenPtr TZQBExprParser::ParseTrimSpacesFunction(TZQBParseOptions O) {
  TZQBTokenPtr f = StartFunction(*this, FindFunctionKeyword());
  TZQBTokenPtr space = CreateToken(ttCONST, toNONE);
  space->TokenConstant = u" ";
  space->SetDataType(ZQB_DT_CHAR);
  space->SetLength(1);
  f->AddArgument(space.release());
  ExpectChar(u'(');
  f->AddArgument(ParseAddExpr(ArgOptions(O)).release());
  ExpectChar(u')');
  return f;
}

// CASE [operand] WHEN c THEN r ... [ELSE e] END. With an operand each
// condition is operand-copy = c; the operand itself is not kept.
TZQBTokenPtr TZQBExprParser::ParseCaseFunction(TZQBParseOptions O) {
  const TZQBParseOptions a = ArgOptions(O);
  TZQBTokenPtr f = StartFunction(*this, toICASE);
  TZQBExprToken* conditions = CreateToken(ttFUNCREF, toCASEOPTION).release();
  f->AddArgument(conditions);
  TZQBExprToken* results = CreateToken(ttFUNCREF, toCASERESULT).release();
  f->AddArgument(results);
  TZQBTokenPtr operand;
  if (!TokenIsKeyword(u"WHEN")) operand = ParseOrExpr(a);
  ExpectKeyword(u"WHEN");
  do {
    if (operand) {
      TZQBTokenPtr eq = CreateToken(ttBINARY, toEQ);
      eq->SetDataType(ZQB_DT_BOOLEAN);
      eq->SetLeftToken(CopyTokenTree(operand.get()));
      eq->SetRightToken(ParseOrExpr(a).release());
      conditions->AddArgument(eq.release());
    } else {
      conditions->AddArgument(ParseOrExpr(a).release());
    }
    ExpectKeyword(u"THEN");
    results->AddArgument(ParseOrExpr(a).release());
  } while (AcceptKeyword(u"WHEN"));
  TZQBTokenPtr otherwise = CreateToken(ttCONST, toDEFAULT);
  otherwise->SetDataType(ZQB_DT_BOOLEAN);
  otherwise->TokenConstant = u"TRUE";
  conditions->AddArgument(otherwise.release());
  if (AcceptKeyword(u"ELSE")) {
    results->AddArgument(ParseOrExpr(a).release());
  } else {
    TZQBTokenPtr null = CreateToken(ttCONST, toNONE);
    null->TokenConstant = u"NULL";
    results->AddArgument(null.release());
  }
  ExpectKeyword(u"END");
  return f;
}

// COALESCE(a [, b ...]).
TZQBTokenPtr TZQBExprParser::ParseCoalesceFunction(TZQBParseOptions O) {
  TZQBTokenPtr f = StartFunction(*this, toCOALESCE);
  ExpectChar(u'(');
  do {
    f->AddArgument(ParseOrExpr(ArgOptions(O)).release());
  } while (AcceptChar(u','));
  ExpectChar(u')');
  return f;
}
