// CREATE statements: ParseCreate reads the object kind and builds one
// data-definition token (ttDYNSTATEMENT, toCREATE, TokenID the kind code)
// whose arguments hold the definition by position; the detail parsers are
// shared with ALTER. Kind codes: 1 database, 3 function, 4 index, 5 job,
// 6 store, 7 migrator, 8 procedure, 9 role, 10 table, 11 text filter,
// 12 text index, 13 trigger, 14 user, 15 view, 16 word generator, 17 module
// (18 to 25 belong to RESET, ENABLE, DISABLE and SET).
//
// Stored routine text (TokenConstant of the statement token, catalogue data
// read back by the routine headers):
//   function   FUNCTION "name" <blank> source from the token after the name
//   procedure  PROCEDURE "name" <blank> source from the token after the name
//   job        JOB "name" CR LF source of the body (from BEGIN)
//   trigger    TRIGGER "name" CR LF source of the body (from BEGIN)
// The source runs up to, not including, the first character of the token
// after the routine, exactly as written. A double quote inside the name is
// doubled, so that the text reads back (names without one are unchanged).
//
// The operands of PASSWORD clauses (USER 1; STORE 7 and 11) are parsed
// between BeginSecret and EndSecret, so that errors do not quote them and
// the owner can redact them from logged text (see README, Secret clauses).
#include <array>
#include <string>

#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbparseclauses.h"
#include "engine/sql/zqbparser.h"
#include "engine/values/zqbdatatype.h"

namespace {

// The operand of a PASSWORD clause.
TZQBTokenPtr ParseSecretOperand(TZQBExprParser& P) {
  P.BeginSecret();
  TZQBTokenPtr operand = ParseOperand(P);
  P.EndSecret();
  return operand;
}

// The head of a stored routine text: keyword, blank, quoted name.
std::u16string StoredHead(const char16_t* Keyword, const std::u16string& Name) {
  return std::u16string(Keyword) + u" \"" + DoubleChar(u'"', Name) + u"\"";
}

constexpr const char16_t* kKindList =
    u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, TEMPORARY, VIEW, "
    u"INDEX, TEXT INDEX, TRIGGER, FUNCTION, PROCEDURE, STORE";

}  // namespace

// ---- Kind selection ------------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseCreate(TZQBParseOptions O) {
  NextToken();  // CREATE
  using TDefinition = void (TZQBExprParser::*)(TZQBExprToken*, TZQBParseOptions);
  struct TKind {
    const char16_t* Keyword;
    const char16_t* Second;  // the keyword that must follow, or nullptr
    int32_t Code;
    TDefinition Definition;
  };
  static const TKind kinds[] = {
      {u"DATABASE", nullptr, 1, &TZQBExprParser::ParseDatabaseDefinition},
      {u"USER", nullptr, 14, &TZQBExprParser::ParseUserDefinition},
      {u"ROLE", nullptr, 9, &TZQBExprParser::ParseRoleDefinition},
      {u"JOB", nullptr, 5, &TZQBExprParser::ParseJobDefinition},
      {u"MODULE", nullptr, 17, &TZQBExprParser::ParseModuleDefinition},
      {u"WORD", u"GENERATOR", 16, &TZQBExprParser::ParseWordGeneratorDefinition},
      {u"MIGRATOR", nullptr, 7, &TZQBExprParser::ParseMigratorDefinition},
      {u"VIEW", nullptr, 15, &TZQBExprParser::ParseViewDefinition},
      {u"INDEX", nullptr, 4, &TZQBExprParser::ParseIndexDefinition},
      {u"TRIGGER", nullptr, 13, &TZQBExprParser::ParseTriggerDefinition},
      {u"FUNCTION", nullptr, 3, &TZQBExprParser::ParseFunctionDefinition},
      {u"PROCEDURE", nullptr, 8, &TZQBExprParser::ParseProcedureDefinition},
      {u"STORE", nullptr, 6, &TZQBExprParser::ParseStoreDefinition},
  };
  const TKind* kind = nullptr;
  if (TokenIsKeyword(u"TEMPORARY") || TokenIsKeyword(u"TABLE")) {
    // CREATE [TEMPORARY] TABLE is read by the table definition grammar.
    return ParseCreateTable(O);
  } else if (TokenIsKeyword(u"TEXT")) {
    NextToken();
    static const TKind textIndex = {u"INDEX", nullptr, 12,
                                    &TZQBExprParser::ParseTextIndexDefinition};
    static const TKind textFilter = {u"FILTER", nullptr, 11,
                                     &TZQBExprParser::ParseTextFilterDefinition};
    if (TokenIsKeyword(u"INDEX"))
      kind = &textIndex;
    else if (TokenIsKeyword(u"FILTER"))
      kind = &textFilter;
    else
      ExpectedError(u"INDEX, FILTER");
  } else {
    for (const TKind& k : kinds) {
      if (TokenIsKeyword(k.Keyword)) {
        kind = &k;
        break;
      }
    }
    if (kind == nullptr) ExpectedError(kKindList);
  }
  NextToken();
  if (kind->Second != nullptr) ExpectKeyword(kind->Second);
  TZQBTokenPtr token = CreateToken(ttDYNSTATEMENT, toCREATE);
  token->TokenID = kind->Code;
  (this->*(kind->Definition))(token.get(), O);
  return token;
}

// ---- Configuration objects -------------------------------------------------------------

void TZQBExprParser::ParseDatabaseDefinition(TZQBExprToken* Token, TZQBParseOptions) {
  Token->AddArgument(ParseDatabaseName().release());  // 0
  if (AcceptKeyword(u"PATH")) {
    Token->AddArgument(ParseOperand(*this).release());  // 1
  } else {
    ExpectKeyword(u"IN");
    ExpectKeyword(u"MEMORY");
    Token->AddArgument(nullptr);
  }
  Token->AddArgument(
      ParseBooleanChoice(*this, u"ENCRYPTED", u"UNENCRYPTED", {u"CATALOG"}).release());  // 2
  AddOptionalOperand(*this, Token, u"DESCRIPTION");                                      // 3
  AddOptionalOperand(*this, Token, u"ATTRIBUTES");                                       // 4
}

void TZQBExprParser::ParseUserDefinition(TZQBExprToken* Token, TZQBParseOptions) {
  Token->AddArgument(ParseUserName().release());  // 0
  ExpectKeyword(u"PASSWORD");
  Token->AddArgument(ParseSecretOperand(*this).release());  // 1
  AddOptionalOperand(*this, Token, u"DESCRIPTION");         // 2
  AddOptionalOperand(*this, Token, u"ATTRIBUTES");          // 3
}

void TZQBExprParser::ParseRoleDefinition(TZQBExprToken* Token, TZQBParseOptions) {
  Token->AddArgument(ParseRoleName().release());     // 0
  AddOptionalOperand(*this, Token, u"DESCRIPTION");  // 1
  AddOptionalOperand(*this, Token, u"ATTRIBUTES");   // 2
}

void TZQBExprParser::ParseModuleDefinition(TZQBExprToken* Token, TZQBParseOptions) {
  Token->AddArgument(ParseModuleName().release());  // 0
  ExpectKeyword(u"PATH");
  Token->AddArgument(ParseOperand(*this).release());  // 1
  AddOptionalOperand(*this, Token, u"DESCRIPTION");   // 2
}

void TZQBExprParser::ParseTextFilterDefinition(TZQBExprToken* Token, TZQBParseOptions) {
  Token->AddArgument(ParseTextFilterName().release());  // 0
  ExpectKeyword(u"TYPE");
  Token->AddArgument(ParseOperand(*this).release());  // 1
  ExpectKeyword(u"MODULE");
  Token->AddArgument(ParseModuleName().release());   // 2
  AddOptionalOperand(*this, Token, u"DESCRIPTION");  // 3
}

void TZQBExprParser::ParseWordGeneratorDefinition(TZQBExprToken* Token, TZQBParseOptions) {
  Token->AddArgument(ParseWordGeneratorName().release());  // 0
  ExpectKeyword(u"MODULE");
  Token->AddArgument(ParseModuleName().release());   // 1
  AddOptionalOperand(*this, Token, u"DESCRIPTION");  // 2
}

void TZQBExprParser::ParseMigratorDefinition(TZQBExprToken* Token, TZQBParseOptions) {
  Token->AddArgument(ParseMigratorName().release());  // 0
  ExpectKeyword(u"MODULE");
  Token->AddArgument(ParseModuleName().release());   // 1
  AddOptionalOperand(*this, Token, u"DESCRIPTION");  // 2
}

// Positions: 0 name; 1 local path; 2 address; 3 host; 4 port; 5 service;
// 6 user; 7 password; 8 remote store name; 9 signature; 10 ENCRYPTED marker;
// 11 encryption password; 12 compression; 13 time-out; 14 ping;
// 15 description; 16 attributes.
void TZQBExprParser::ParseStoreDefinition(TZQBExprToken* Token, TZQBParseOptions) {
  std::array<TZQBTokenPtr, 17> parts;
  parts[0] = ParseStoreName();
  ExpectKeyword(u"AS");
  if (AcceptKeyword(u"LOCAL")) {
    ExpectKeyword(u"PATH");
    parts[1] = ParseOperand(*this);
  } else if (AcceptKeyword(u"REMOTE")) {
    if (AcceptKeyword(u"ADDRESS"))
      parts[2] = ParseOperand(*this);
    else if (AcceptKeyword(u"HOST"))
      parts[3] = ParseOperand(*this);
    else
      ExpectedError(u"ADDRESS, HOST");
    if (AcceptKeyword(u"PORT"))
      parts[4] = ParseOperand(*this);
    else if (AcceptKeyword(u"SERVICE"))
      parts[5] = ParseOperand(*this);
    else
      ExpectedError(u"PORT, SERVICE");
    ExpectKeyword(u"USER");
    parts[6] = ParseUserName();
    ExpectKeyword(u"PASSWORD");
    parts[7] = ParseSecretOperand(*this);
    ExpectKeyword(u"STORE");
    parts[8] = ParseStoreName();
    parts[9] = ParseOptionalOperand(*this, u"SIGNATURE");
    bool withPassword = false;
    if (TokenIsKeyword(u"ENCRYPTED")) {
      parts[10] = CreateToken(ttCLAUSE, toNONE);
      NextToken();
      if (AcceptKeyword(u"WITH")) {
        ExpectKeyword(u"PASSWORD");
        parts[11] = ParseSecretOperand(*this);
        withPassword = true;
      }
    }
    if (!withPassword && AcceptKeyword(u"ENCRYPTION")) {
      ExpectKeyword(u"PASSWORD");
      parts[11] = ParseSecretOperand(*this);
    }
    parts[12] = ParseOptionalOperand(*this, u"COMPRESSION");
    parts[13] = ParseOptionalOperand(*this, u"TIMEOUT");
    parts[14] = ParseOptionalOperand(*this, u"PING");
  } else {
    ExpectedError(u"LOCAL, REMOTE");
  }
  parts[15] = ParseOptionalOperand(*this, u"DESCRIPTION");
  parts[16] = ParseOptionalOperand(*this, u"ATTRIBUTES");
  for (TZQBTokenPtr& part : parts) Token->AddArgument(part.release());
}

// ---- Jobs ---------------------------------------------------------------------------------

namespace {

// The schedule of a job: Schedule gets the code, Details positions 5 to 9
// of the statement (count, days, day number, ordinal, months).
void ParseJobSchedule(TZQBExprParser& P, TZQBExprToken* Schedule,
                      std::array<TZQBTokenPtr, 5>& Details) {
  auto optionalDays = [&P]() -> TZQBTokenPtr {
    if (!P.AcceptKeyword(u"ON")) return nullptr;
    return P.ParseDayList();
  };
  if (P.AcceptKeyword(u"ONCE")) {
    Schedule->TokenID = 0;
  } else if (P.AcceptKeyword(u"DAILY")) {
    Schedule->TokenID = 1;
    Details[1] = optionalDays();
  } else if (P.AcceptKeyword(u"WEEKLY")) {
    Schedule->TokenID = 2;
    P.ExpectKeyword(u"ON");
    Details[1] = P.ParseDayList();
  } else if (P.AcceptKeyword(u"MONTHLY")) {
    Schedule->TokenID = 3;
    P.ExpectKeyword(u"ON");
    if (P.AcceptKeyword(u"DAY")) {
      Details[2] = ParseOperand(P);
    } else {
      static const char16_t* const ordinals[] = {u"FIRST", u"SECOND", u"THIRD", u"FOURTH",
                                                 u"LAST"};
      TZQBTokenPtr ordinal = P.CreateToken(ttCONST, toNONE);
      ordinal->SetDataType(ZQB_DT_INTEGER);
      for (int32_t i = 0; i < 5; ++i) {
        if (!P.AcceptKeyword(ordinals[i])) continue;
        ordinal->TokenConstant = std::u16string(1, static_cast<char16_t>(u'1' + i));
        break;
      }
      ordinal->AddArgument(P.ParseDay().release());
      Details[3] = std::move(ordinal);
    }
    P.ExpectKeyword(u"OF");
    Details[4] = P.ParseMonthList();
  } else if (P.AcceptKeyword(u"EVERY")) {
    Details[0] = ParseOperand(P);
    if (P.AcceptKeyword(u"DAYS")) {
      Schedule->TokenID = 4;
    } else if (P.AcceptKeyword(u"WEEKS")) {
      Schedule->TokenID = 5;
      P.ExpectKeyword(u"ON");
      Details[1] = P.ParseDayList();
    } else if (P.AcceptKeyword(u"HOURS")) {
      Schedule->TokenID = 7;
      Details[1] = optionalDays();
    } else if (P.AcceptKeyword(u"MINUTES")) {
      Schedule->TokenID = 8;
      Details[1] = optionalDays();
    } else {
      P.ExpectedError(u"DAYS, WEEKS");
    }
  } else if (P.AcceptKeyword(u"HOURLY")) {
    Schedule->TokenID = 6;
    Details[1] = optionalDays();
  } else if (P.AcceptKeyword(u"AT")) {
    Schedule->TokenID = 9;
    P.ExpectKeyword(u"SERVER");
    P.ExpectKeyword(u"START");
  } else {
    P.ExpectedError(u"ONCE, HOURLY, DAILY, WEEKLY, MONTHLY, EVERY, AT SERVER START");
  }
}

}  // namespace

// Positions: 0 job token (0 empty parameter clause, 1..4 nil, 5 body);
// 1 run user; 2 FROM; 3 TO; 4 schedule clause (TokenID the schedule code);
// 5..9 schedule details; 10 BETWEEN; 11 AND; 12 category; 13 description;
// 14 version; 15 attributes.
void TZQBExprParser::ParseJobDefinition(TZQBExprToken* Token, TZQBParseOptions O) {
  TZQBTokenPtr job = ParseJobName();
  job->AddArgument(CreateToken(ttCLAUSE, toNONE).release());
  PadArguments(job.get(), 5);
  TZQBExprToken* jobToken = job.get();
  Token->AddArgument(job.release());  // 0
  ExpectKeyword(u"RUN");
  ExpectKeyword(u"AS");
  Token->AddArgument(ParseUserName().release());  // 1
  ExpectKeyword(u"FROM");
  Token->AddArgument(ParseOperand(*this).release());  // 2
  ExpectKeyword(u"TO");
  Token->AddArgument(ParseOperand(*this).release());  // 3
  TZQBExprToken* schedule = AddClause(*this, Token);   // 4
  std::array<TZQBTokenPtr, 5> details;
  ParseJobSchedule(*this, schedule, details);
  for (TZQBTokenPtr& detail : details) Token->AddArgument(detail.release());  // 5..9
  ExpectKeyword(u"BETWEEN");
  Token->AddArgument(ParseOperand(*this).release());  // 10
  ExpectKeyword(u"AND");
  Token->AddArgument(ParseOperand(*this).release());  // 11
  AddOptionalOperand(*this, Token, u"CATEGORY");       // 12
  BeginLiteral();
  jobToken->AddArgument(ParseRoutineBody(O - poRequireLineTerm + poAllowDatabaseUse).release());
  Token->TokenConstant = StoredHead(u"JOB", jobToken->Name) + u"\r\n" + EndLiteral();
  AddOptionalOperand(*this, Token, u"DESCRIPTION");  // 13
  AddOptionalOperand(*this, Token, u"VERSION");      // 14
  AddOptionalOperand(*this, Token, u"ATTRIBUTES");   // 15
}

// ---- Triggers --------------------------------------------------------------------------------

int32_t TZQBExprParser::ParseTriggerEvent() {
  static const struct {
    const char16_t* Keyword;
    int32_t Event;
  } events[] = {{u"ALL", 4}, {u"INSERT", 1}, {u"UPDATE", 2}, {u"DELETE", 3}};
  for (const auto& e : events)
    if (AcceptKeyword(e.Keyword)) return e.Event;
  if (AcceptKeyword(u"LOAD")) {
    ExpectKeyword(u"UPDATE");
    return 5;
  }
  ExpectedError(u"ALL, INSERT, UPDATE, DELETE, LOAD UPDATE");
}

// Positions: 0 trigger token (operator the type, TokenID the event; 0 empty
// parameter clause, 1 row variables, 2..4 nil, 5 body); 1 OF column list or
// nil; 2 table; 3 AT operand or nil; 4 WHEN clause or nil; 5 description.
void TZQBExprParser::ParseTriggerDefinition(TZQBExprToken* Token, TZQBParseOptions O) {
  TZQBTokenPtr trigger = ParseTriggerName();
  if (AcceptKeyword(u"BEFORE")) {
    trigger->TokenOperator = toBEFORE;
  } else if (AcceptKeyword(u"AFTER")) {
    trigger->TokenOperator = toAFTER;
  } else if (AcceptKeyword(u"ERROR")) {
    trigger->TokenOperator = toERROR;
  } else if (AcceptKeyword(u"INSTEAD")) {
    ExpectKeyword(u"OF");
    trigger->TokenOperator = toINSTEADOF;
  } else {
    ExpectedError(u"BEFORE, AFTER, ERROR, INSTEAD OF");
  }
  const bool errorTrigger = trigger->TokenOperator == toERROR;
  trigger->TokenID = ParseTriggerEvent();
  trigger->AddArgument(CreateToken(ttCLAUSE, toNONE).release());  // 0
  TZQBExprToken* rows = AddClause(*this, trigger.get());           // 1
  for (int32_t id = 0; id <= 1; ++id) {
    TZQBTokenPtr row = CreateToken(ttROWVARIABLE, toNONE);
    row->TokenID = id;
    rows->AddArgument(row.release());
  }
  PadArguments(trigger.get(), 5);
  TZQBExprToken* triggerToken = trigger.get();
  Token->AddArgument(trigger.release());  // 0

  if (!errorTrigger && (triggerToken->TokenID == 2 || triggerToken->TokenID == 4) &&
      AcceptKeyword(u"OF")) {
    TZQBExprToken* columns = AddClause(*this, Token);  // 1
    do {
      columns->AddArgument(ParseColumnName().release());
    } while (AcceptChar(u','));
  } else {
    Token->AddArgument(nullptr);
  }
  ExpectKeyword(u"ON");
  Token->AddArgument(ParseStatementTableName(*this, O).release());   // 2
  AddOptionalOperand(*this, Token, u"AT");                           // 3
  const TZQBParseOptions conditionOptions = errorTrigger ? O + poAllowExceptionHandling : O;
  Token->AddArgument(ParseWhenCondition(conditionOptions).release());  // 4
  TZQBParseOptions bodyOptions = O - poRequireLineTerm;
  if (errorTrigger) bodyOptions = bodyOptions + poAllowExceptionHandling + poAllowRetry;
  BeginLiteral();
  triggerToken->AddArgument(ParseRoutineBody(bodyOptions).release());
  Token->TokenConstant = StoredHead(u"TRIGGER", triggerToken->Name) + u"\r\n" + EndLiteral();
  AddOptionalOperand(*this, Token, u"DESCRIPTION");  // 5
}

// ---- Indexes and views ---------------------------------------------------------------------

// Positions: 0 name; 1 table; 2 index columns (each 0 nil, 1 COLLATE clause
// or nil, 2 direction clause or nil); 3 description; 4..6 nil; 7 NO BACKUP
// FILES or nil.
void TZQBExprParser::ParseIndexDefinition(TZQBExprToken* Token, TZQBParseOptions O) {
  Token->AddArgument(ParseIndexName().release());  // 0
  ExpectKeyword(u"ON");
  Token->AddArgument(ParseStatementTableName(*this, O).release());  // 1
  ExpectChar(u'(');
  TZQBExprToken* columns = AddClause(*this, Token);  // 2
  do {
    TZQBTokenPtr column = ParseColumnName();
    column->AddArgument(nullptr);
    ParseCollateAndDirection(column.get(), TZQBParseOptions{poAllowDirection});
    columns->AddArgument(column.release());
  } while (AcceptChar(u','));
  ExpectChar(u')');
  AddOptionalOperand(*this, Token, u"DESCRIPTION");  // 3
  PadArguments(Token, 7);                            // 4..6
  ParseNoBackupFiles(Token);                         // 7
}

// Positions: 0 name; 1 table; 2 the one column (0 nil, 1 COLLATE clause or
// nil); 3 description; 4 indexed word length; 5 filter type column; 6 word
// generator; 7 NO BACKUP FILES or nil.
void TZQBExprParser::ParseTextIndexDefinition(TZQBExprToken* Token, TZQBParseOptions O) {
  Token->AddArgument(ParseIndexName().release());  // 0
  ExpectKeyword(u"ON");
  Token->AddArgument(ParseStatementTableName(*this, O).release());  // 1
  ExpectChar(u'(');
  TZQBExprToken* columns = AddClause(*this, Token);  // 2
  TZQBTokenPtr column = ParseColumnName();
  column->AddArgument(nullptr);
  ParseCollateAndDirection(column.get(), kNoOptions);
  columns->AddArgument(column.release());
  ExpectChar(u')');
  AddOptionalOperand(*this, Token, u"DESCRIPTION");                    // 3
  AddOptionalOperand(*this, Token, {u"INDEXED", u"WORD", u"LENGTH"});  // 4
  if (AcceptKeyword(u"FILTER")) {  // 5
    ExpectKeyword(u"TYPE");
    ExpectKeyword(u"COLUMN");
    Token->AddArgument(ParseColumnName().release());
  } else {
    Token->AddArgument(nullptr);
  }
  if (AcceptKeyword(u"WORD")) {  // 6
    ExpectKeyword(u"GENERATOR");
    Token->AddArgument(ParseWordGeneratorName().release());
  } else {
    Token->AddArgument(nullptr);
  }
  ParseNoBackupFiles(Token);  // 7
}

void TZQBExprParser::ParseNoBackupFiles(TZQBExprToken* Token) {
  if (!TokenIsKeyword(u"NO")) {
    Token->AddArgument(nullptr);
    return;
  }
  TZQBTokenPtr constant = CreateBooleanConstant(*this, true);
  NextToken();
  ExpectKeyword(u"BACKUP");
  ExpectKeyword(u"FILES");
  Token->AddArgument(constant.release());
}

// Positions: 0 name; 1 query; 2 CHECK OPTION choice or nil; 3 description;
// 4 version; 5 attributes. TokenConstant: the query's source text.
void TZQBExprParser::ParseViewDefinition(TZQBExprToken* Token, TZQBParseOptions O) {
  Token->AddArgument(ParseViewName().release());  // 0
  ExpectKeyword(u"AS");
  BeginLiteral();
  Token->AddArgument(ParseQuery(O - poAllowParameters - poAllowDatabaseQualifier).release());  // 1
  Token->TokenConstant = EndLiteral();
  Token->AddArgument(
      ParseBooleanChoice(*this, u"WITH", u"WITHOUT", {u"CHECK", u"OPTION"}).release());  // 2
  AddOptionalOperand(*this, Token, u"DESCRIPTION");                                     // 3
  AddOptionalOperand(*this, Token, u"VERSION");                                         // 4
  AddOptionalOperand(*this, Token, u"ATTRIBUTES");                                      // 5
}

// ---- Functions and procedures ----------------------------------------------------------------

// Positions: 0 the routine token (as the routine headers build it);
// 1 description; 2 version; 3 attributes.
void TZQBExprParser::ParseFunctionDefinition(TZQBExprToken* Token, TZQBParseOptions O) {
  std::u16string source;
  TZQBTokenPtr routine = ParseFunctionHeading(O, O - poRequireLineTerm, &source);
  Token->TokenConstant = StoredHead(u"FUNCTION", routine->Name) + u" " + source;
  Token->AddArgument(routine.release());             // 0
  AddOptionalOperand(*this, Token, u"DESCRIPTION");  // 1
  AddOptionalOperand(*this, Token, u"VERSION");      // 2
  AddOptionalOperand(*this, Token, u"ATTRIBUTES");   // 3
}

void TZQBExprParser::ParseProcedureDefinition(TZQBExprToken* Token, TZQBParseOptions O) {
  std::u16string source;
  TZQBTokenPtr routine =
      ParseProcedureHeading(O, O - poRequireLineTerm + poAllowCursorReturn, &source);
  Token->TokenConstant = StoredHead(u"PROCEDURE", routine->Name) + u" " + source;
  Token->AddArgument(routine.release());             // 0
  AddOptionalOperand(*this, Token, u"DESCRIPTION");  // 1
  AddOptionalOperand(*this, Token, u"VERSION");      // 2
  AddOptionalOperand(*this, Token, u"ATTRIBUTES");   // 3
}
