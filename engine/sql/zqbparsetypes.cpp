// Data types, object names and definition clauses: ParseDataType and
// ParseFormatClauses, the object-name readers, table names, privileges,
// routine parameters and results, trigger conditions, job day and month
// lists and procedure references.
//
// A data-type token (ttDATATYPE) gets its type code and subtype through the
// token's setters (DataType first, then SubType), and its arguments as written:
//   character types, GUID   0 length (primary), default length "1" or nil;
//                           1 collation reference or nil
//   CLOB                    0 nil; 1 collation reference or nil
//   BYTE, VARBYTE           0 length, default length "1" or nil
//   DECIMAL, NUMERIC        (p[, s]): 0 precision, 1 scale if given; else nil, nil
//   FLOAT                   (p[, s]): as DECIMAL; else no arguments
//   every other type        no arguments
// The default length is added only for fixed-length character and byte types.
// Day and month lists are clauses of 7 and 12 slots; a slot holds nil or a
// constant with the day ("Mon" .. "Sun") or month ("Jan" .. "Dec") text,
// which jobs store. Every routine holds what it builds in a TZQBTokenPtr (or
// inside a caller's token), so a syntax error frees it.
#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbparseclauses.h"
#include "engine/sql/zqbparser.h"
#include "engine/values/zqbdatatype.h"

namespace {

// The texts days and months are stored with, in slot order.
const char16_t* const kDayNames[] = {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
const char16_t* const kMonthNames[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                       u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
constexpr int32_t kDayCount = 7;
constexpr int32_t kMonthCount = 12;

// The length argument of a character or byte type (not of a large object).
void ReadLength(TZQBExprParser& P, TZQBExprToken* DataType, bool LengthRequired) {
  if (P.AcceptChar(u'(')) {
    DataType->Parentheses = true;
    DataType->AddArgument(P.ParsePrimary(kNoOptions).release());
    P.ExpectChar(u')');
  } else if (DataType->SubType() == ZQB_ST_FIXED) {
    TZQBTokenPtr length = P.CreateToken(ttCONST, toNONE);
    length->TokenConstant = u"1";
    length->SetDataType(ZQB_DT_INTEGER);
    DataType->AddArgument(length.release());
  } else if (LengthRequired) {
    P.ExpectedError(u"(");
  } else {
    DataType->AddArgument(nullptr);
  }
}

// The optional COLLATE argument.
void ReadCollation(TZQBExprParser& P, TZQBExprToken* DataType) {
  if (P.AcceptKeyword(u"COLLATE"))
    DataType->AddArgument(ParseCollationRef(P).release());
  else
    DataType->AddArgument(nullptr);
}

// "(" precision [, scale] ")" of DECIMAL, NUMERIC and FLOAT; false when no
// parenthesis follows.
bool ReadPrecision(TZQBExprParser& P, TZQBExprToken* DataType) {
  if (!P.AcceptChar(u'(')) return false;
  DataType->Parentheses = true;
  DataType->AddArgument(P.ParsePrimary(kNoOptions).release());
  if (!P.TokenIsChar(u')')) {
    P.ExpectChar(u',');
    DataType->AddArgument(P.ParsePrimary(kNoOptions).release());
  }
  P.ExpectChar(u')');
  return true;
}

void SetType(TZQBExprToken* Token, int32_t DataType, int32_t SubType = 0) {
  Token->SetDataType(DataType);
  Token->SetSubType(SubType);
}

// A list clause of Count slots (days or months): every name at most once,
// at least one name after the list's start and after each comma.
TZQBTokenPtr ReadNameList(TZQBExprParser& P, const char16_t* const* Names, int32_t Count,
                          const char16_t* Duplicate, const char16_t* Missing) {
  TZQBTokenPtr list = P.CreateToken(ttCLAUSE, toNONE);
  list->SetNumArguments(Count);
  do {
    int32_t slot = 0;
    while (slot < Count && !P.TokenIsKeyword(Names[slot])) ++slot;
    if (slot == Count) P.InvalidError(Missing);
    if (list->Argument(slot) != nullptr) P.InvalidError(Duplicate);
    TZQBTokenPtr item = P.CreateToken(ttCONST, toNONE);
    item->TokenConstant = Names[slot];
    list->SetArgument(slot, item.release());
    P.NextToken();
  } while (P.AcceptChar(u','));
  return list;
}

}  // namespace

// ---- Data types ------------------------------------------------------------------

void TZQBExprParser::ParseDataType(TZQBExprToken* DataTypeToken, TZQBParseOptions,
                                   bool LengthRequired) {
  TZQBExprToken* t = DataTypeToken;
  t->TokenConstant = GetTokenText();

  if (AcceptKeyword(u"BOOLEAN") || AcceptKeyword(u"BOOL")) {
    SetType(t, ZQB_DT_BOOLEAN);
  } else if (AcceptKeyword(u"SMALLINT")) {
    SetType(t, ZQB_DT_SMALLINT);
  } else if (AcceptKeyword(u"INTEGER") || AcceptKeyword(u"INT")) {
    SetType(t, ZQB_DT_INTEGER);
  } else if (AcceptKeyword(u"BIGINT")) {
    SetType(t, ZQB_DT_BIGINT);
  } else if (AcceptKeyword(u"DECIMAL") || AcceptKeyword(u"NUMERIC")) {
    SetType(t, ZQB_DT_DECIMAL);
    if (!ReadPrecision(*this, t)) {
      t->AddArgument(nullptr);
      t->AddArgument(nullptr);
    }
  } else if (AcceptKeyword(u"FLOAT")) {
    SetType(t, ZQB_DT_FLOAT);
    ReadPrecision(*this, t);
  } else if (AcceptKeyword(u"DOUBLE")) {
    ExpectKeyword(u"PRECISION");
    SetType(t, ZQB_DT_FLOAT);
  } else if (TokenIsKeyword(u"CHARACTER") || TokenIsKeyword(u"CHAR") ||
             TokenIsKeyword(u"VARCHAR")) {
    if (AcceptKeyword(u"CHARACTER")) {
      if (AcceptKeyword(u"VARYING")) {
        SetType(t, ZQB_DT_CHAR, ZQB_ST_VARIABLE);
      } else if (AcceptKeyword(u"LARGE")) {
        ExpectKeyword(u"OBJECT");
        SetType(t, ZQB_DT_BLOB, ZQB_ST_CLOB);
      } else {
        SetType(t, ZQB_DT_CHAR, ZQB_ST_FIXED);
      }
    } else if (AcceptKeyword(u"CHAR")) {
      SetType(t, ZQB_DT_CHAR, AcceptKeyword(u"VARYING") ? ZQB_ST_VARIABLE : ZQB_ST_FIXED);
    } else {
      NextToken();  // VARCHAR
      SetType(t, ZQB_DT_CHAR, ZQB_ST_VARIABLE);
    }
    if (t->DataType() == ZQB_DT_BLOB)
      t->AddArgument(nullptr);
    else
      ReadLength(*this, t, LengthRequired);
    ReadCollation(*this, t);
  } else if (AcceptKeyword(u"GUID")) {
    SetType(t, ZQB_DT_CHAR, ZQB_ST_GUID);
    t->AddArgument(nullptr);
    ReadCollation(*this, t);
  } else if (AcceptKeyword(u"BYTE")) {
    SetType(t, ZQB_DT_BYTES, AcceptKeyword(u"VARYING") ? ZQB_ST_VARIABLE : ZQB_ST_FIXED);
    ReadLength(*this, t, LengthRequired);
  } else if (AcceptKeyword(u"VARBYTE")) {
    SetType(t, ZQB_DT_BYTES, ZQB_ST_VARIABLE);
    ReadLength(*this, t, LengthRequired);
  } else if (AcceptKeyword(u"BINARY")) {
    ExpectKeyword(u"LARGE");
    ExpectKeyword(u"OBJECT");
    SetType(t, ZQB_DT_BLOB);
  } else if (AcceptKeyword(u"BLOB")) {
    SetType(t, ZQB_DT_BLOB);
  } else if (AcceptKeyword(u"CLOB")) {
    SetType(t, ZQB_DT_BLOB, ZQB_ST_CLOB);
    t->AddArgument(nullptr);
    ReadCollation(*this, t);
  } else if (AcceptKeyword(u"DATE")) {
    SetType(t, ZQB_DT_DATE);
  } else if (AcceptKeyword(u"TIME")) {
    SetType(t, ZQB_DT_TIME);
  } else if (AcceptKeyword(u"TIMESTAMP")) {
    SetType(t, ZQB_DT_TIMESTAMP);
  } else if (AcceptKeyword(u"INTERVAL")) {
    int32_t dataType = 0;
    int32_t subType = 0;
    if (!ParseIntervalUnit(dataType, subType))
      ExpectedError(u"YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND");
    SetType(t, dataType, subType);
  } else {
    ExpectedError(u"data type");
  }
}

void TZQBExprParser::ParseFormatClauses(TZQBExprToken* Token) {
  // 0: DATE FORMAT f
  AddOptionalOperand(*this, Token, {u"DATE", u"FORMAT"});
  // 1: TIME FORMAT f [AM LITERAL a PM LITERAL p]; a and p are f's arguments.
  if (AcceptKeyword(u"TIME")) {
    ExpectKeyword(u"FORMAT");
    TZQBTokenPtr format = ParsePrimary(kNoOptions);
    if (AcceptKeyword(u"AM")) {
      ExpectKeyword(u"LITERAL");
      format->AddArgument(ParsePrimary(kNoOptions).release());
      ExpectKeyword(u"PM");
      ExpectKeyword(u"LITERAL");
      format->AddArgument(ParsePrimary(kNoOptions).release());
    } else {
      format->AddArgument(nullptr);
      format->AddArgument(nullptr);
    }
    Token->AddArgument(format.release());
  } else {
    Token->AddArgument(nullptr);
  }
  // 2: DECIMAL CHAR c
  AddOptionalOperand(*this, Token, {u"DECIMAL", u"CHAR"});
  // 3: BOOLEAN TRUE LITERAL t FALSE LITERAL f, as a clause [t, f]
  if (AcceptKeyword(u"BOOLEAN")) {
    TZQBTokenPtr literals = CreateToken(ttCLAUSE, toNONE);
    ExpectKeyword(u"TRUE");
    ExpectKeyword(u"LITERAL");
    literals->AddArgument(ParsePrimary(kNoOptions).release());
    ExpectKeyword(u"FALSE");
    ExpectKeyword(u"LITERAL");
    literals->AddArgument(ParsePrimary(kNoOptions).release());
    Token->AddArgument(literals.release());
  } else {
    Token->AddArgument(nullptr);
  }
}

// ---- Object names ---------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseBackupName() {
  return ParseNameToken(*this, ttBACKUP, u"backup name");
}
TZQBTokenPtr TZQBExprParser::ParseDatabaseName() {
  return ParseNameToken(*this, ttDATABASE, u"database name");
}
TZQBTokenPtr TZQBExprParser::ParseUpdatesName() {
  return ParseNameToken(*this, ttUPDATES, u"updates name");
}
TZQBTokenPtr TZQBExprParser::ParseTextFilterName() {
  return ParseNameToken(*this, ttTEXTFILTER, u"text filter name");
}
TZQBTokenPtr TZQBExprParser::ParseWordGeneratorName() {
  return ParseNameToken(*this, ttWORDGEN, u"word generator name");
}
TZQBTokenPtr TZQBExprParser::ParseMigratorName() {
  return ParseNameToken(*this, ttMIGRATOR, u"migrator name");
}
TZQBTokenPtr TZQBExprParser::ParseModuleName() {
  return ParseNameToken(*this, ttMODULE, u"module name");
}
TZQBTokenPtr TZQBExprParser::ParseJobName() { return ParseNameToken(*this, ttJOB, u"job name"); }
TZQBTokenPtr TZQBExprParser::ParseStoreName() {
  return ParseNameToken(*this, ttSTORE, u"store name");
}
TZQBTokenPtr TZQBExprParser::ParseFileName() { return ParseNameToken(*this, ttFILE, u"file name"); }
TZQBTokenPtr TZQBExprParser::ParseUserName() { return ParseNameToken(*this, ttUSER, u"user name"); }
TZQBTokenPtr TZQBExprParser::ParseRoleName() { return ParseNameToken(*this, ttROLE, u"role name"); }
TZQBTokenPtr TZQBExprParser::ParseAuthorizationName() {
  return ParseNameToken(*this, ttAUTHORIZATION, u"user or role name");
}
TZQBTokenPtr TZQBExprParser::ParseColumnName() {
  return ParseNameToken(*this, ttCOLUMN, u"column name");
}
TZQBTokenPtr TZQBExprParser::ParseConstraintName() {
  return ParseNameToken(*this, ttCONSTRAINT, u"constraint name");
}
TZQBTokenPtr TZQBExprParser::ParseViewName() { return ParseNameToken(*this, ttVIEW, u"view name"); }
TZQBTokenPtr TZQBExprParser::ParseProcedureName() {
  return ParseNameToken(*this, ttPROCEDURE, u"procedure name");
}
TZQBTokenPtr TZQBExprParser::ParseFunctionName() {
  return ParseNameToken(*this, ttFUNCTION, u"function name");
}
TZQBTokenPtr TZQBExprParser::ParseIndexName() {
  return ParseNameToken(*this, ttINDEX, u"index name");
}
TZQBTokenPtr TZQBExprParser::ParseTriggerName() {
  return ParseNameToken(*this, ttTRIGGER, u"trigger name");
}
TZQBTokenPtr TZQBExprParser::ParseCursorName() {
  return ParseNameToken(*this, ttCURSORREF, u"cursor name");
}
TZQBTokenPtr TZQBExprParser::ParseParamName() {
  return ParseNameToken(*this, ttPARAM, u"parameter name");
}

TZQBTokenPtr TZQBExprParser::ParseTableName(TZQBParseOptions O,
                                            const std::u16string& DefaultDatabaseName) {
  if (!TokenIsName()) ExpectedError(u"table name");
  TZQBTokenPtr token = CreateToken(ttTABLE, toNONE);
  token->DatabaseName = DefaultDatabaseName;
  token->Name = GetTokenValue();
  NextToken();
  if (!TokenIsChar(u'.')) return token;
  if (!O.Contains(poAllowSchemaQualifier)) InvalidError(u"schema qualifier not allowed");
  token->SourceName = token->Name;
  NextToken();
  if (!TokenIsName()) ExpectedError(u"table name");
  token->Name = GetTokenValue();
  NextToken();
  if (TokenIsChar(u'.')) {
    if (!O.Contains(poAllowDatabaseQualifier)) InvalidError(u"database qualifier not allowed");
    token->DatabaseName = token->SourceName;
    token->SourceName = token->Name;
    NextToken();
    if (!TokenIsName()) ExpectedError(u"table name");
    token->Name = GetTokenValue();
    NextToken();
    return token;
  }
  // Two parts: the first is a schema only when it names one of the two
  // schemas; otherwise it is a database and replaces the default.
  if (!EqualsIgnoreCase(token->SourceName, u"Information") &&
      !EqualsIgnoreCase(token->SourceName, u"Default")) {
    token->DatabaseName = token->SourceName;
    token->SourceName.clear();
  }
  return token;
}

TZQBTokenPtr TZQBExprParser::ParsePrivilege() {
  static const char16_t* const privileges[] = {u"SELECT", u"INSERT",  u"UPDATE", u"DELETE",
                                               u"CREATE", u"ALTER",   u"DROP",   u"MAINTAIN",
                                               u"BACKUP", u"RESTORE", u"EXECUTE"};
  for (const char16_t* privilege : privileges) {
    if (!TokenIsKeyword(privilege)) continue;
    TZQBTokenPtr token = CreateToken(ttPRIVILEGE, toNONE);
    token->Name = GetTokenText();
    NextToken();
    return token;
  }
  ExpectedError(
      u"SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, MAINTAIN, BACKUP, RESTORE, "
      u"EXECUTE");
}

// ---- Routine parameters and results ------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseParam(TZQBParseOptions O) {
  TZQBTokenPtr param = CreateToken(ttPARAM, toINPUT);
  if (AcceptKeyword(u"IN")) {
    param->TokenOperator = toINPUT;
  } else if (TokenIsKeyword(u"OUT") || TokenIsKeyword(u"INOUT")) {
    if (!O.Contains(poAllowOutParameters)) InvalidError(u"output parameters not allowed");
    param->TokenOperator = TokenIsKeyword(u"OUT") ? toOUTPUT : toINPUTOUTPUT;
    NextToken();
  }
  if (!TokenIsName()) ExpectedError(u"parameter name");
  param->Name = GetTokenValue();
  NextToken();
  return param;
}

TZQBTokenPtr TZQBExprParser::ParseParamList(TZQBParseOptions O) {
  TZQBTokenPtr list = CreateToken(ttCLAUSE, toNONE);
  if (O.Contains(poNoParameters)) return list;
  if (!AcceptChar(u'(')) return list;
  if (!TokenIsChar(u')')) {
    do {
      TZQBExprToken* param = ParseParam(O).release();
      list->AddArgument(param);
      TZQBExprToken* dataType = CreateToken(ttDATATYPE, toNONE).release();
      param->AddArgument(dataType);
      ParseDataType(dataType, O, false);
      AddOptionalOperand(*this, param, u"DESCRIPTION");
    } while (AcceptChar(u','));
  }
  ExpectChar(u')');
  return list;
}

TZQBTokenPtr TZQBExprParser::ParseRoutineResult(TZQBParseOptions O) {
  TZQBTokenPtr clause = CreateToken(ttCLAUSE, toNONE);
  TZQBExprToken* result = CreateToken(ttPARAM, toRESULT).release();
  result->Name = u"Result";
  clause->AddArgument(result);
  TZQBExprToken* dataType = CreateToken(ttDATATYPE, toNONE).release();
  result->AddArgument(dataType);
  ParseDataType(dataType, O, false);
  return clause;
}

// ---- Trigger condition --------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseWhenCondition(TZQBParseOptions O) {
  if (!AcceptKeyword(u"WHEN")) return nullptr;
  TZQBTokenPtr clause = CreateToken(ttCLAUSE, toNONE);
  BeginLiteral();
  clause->AddArgument(ParseOrExpr(O).release());
  clause->TokenConstant = EndLiteral();
  return clause;
}

// ---- Job schedules --------------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseDayList() {
  return ReadNameList(*this, kDayNames, kDayCount, u"duplicate day specified",
                      u"at least one day must be specified");
}

TZQBTokenPtr TZQBExprParser::ParseDay() {
  TZQBTokenPtr day = CreateToken(ttCONST, toNONE);
  day->SetDataType(ZQB_DT_INTEGER);
  for (int32_t i = 0; i < kDayCount; ++i) {
    if (!TokenIsKeyword(kDayNames[i])) continue;
    day->TokenConstant = std::u16string(1, static_cast<char16_t>(u'1' + i));
    NextToken();
    return day;
  }
  InvalidError(u"a day must be specified");
}

TZQBTokenPtr TZQBExprParser::ParseMonthList() {
  return ReadNameList(*this, kMonthNames, kMonthCount, u"duplicate month specified",
                      u"at least one month must be specified");
}

// ---- Procedure reference --------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseProcedureRef(TZQBParseOptions O) {
  TZQBTokenPtr ref = CreateToken(ttPROCREF, toNONE);
  // A quoted name is stored without its quotes, like every other object name.
  ref->Name = TokenIsName() ? GetTokenValue() : GetTokenText();
  NextToken();
  if (AcceptChar(u'(') && !AcceptChar(u')')) {
    do {
      ref->AddArgument(ParseOrExpr(O - poAllowAllColumns).release());
    } while (AcceptChar(u','));
    ExpectChar(u')');
  }
  return ref;
}
