// Configuration, privilege and session statements: ENABLE, DISABLE, SET (the
// statement, not the procedural SET), RESET, DISCONNECT, REMOVE, GRANT and
// REVOKE. Each builds a data-definition token (ttDYNSTATEMENT, the
// statement's operator, TokenID the object kind code where the statement has
// variants) with its parts at fixed argument positions.
//
// ENABLE / DISABLE (toENABLE / toDISABLE):
//   TRIGGER name ON table    13  0 trigger, 1 nil, 2 table (as in CREATE TRIGGER)
//   TRIGGERS ON table        13  0 nil, 1 nil, 2 table
//   JOB name                  5  0 job
//   JOBS                      5  0 nil
//   DEFAULTS ON table        19  0 table
//   GENERATED ON table       20  0 table
//   STATEMENT LOGGING        25  ENABLE: 0 MINIMUM EXECUTION operand or nil,
//                                1 MAXIMUM LOGGED operand or nil; DISABLE: none
// SET (toSETDYN): BACKUPS STORE TO store 21, FILES STORE TO store 22,
//   UPDATES STORE TO store 23 (0 store); INFORMATION COLLATE TO [collation]
//   24 (0 collation or nil); MIGRATOR TO migrator 7 (0 migrator).
// RESET (toRESET): [SERVER] SESSION STATISTICS operand 18 (0 operand);
//   JOB name 5 (0 job).
// DISCONNECT SERVER SESSION operand (toDISCONNECTSESSION), REMOVE SERVER
//   SESSION operand (toREMOVESESSION): 0 operand.
// GRANT / REVOKE:
//   roles       toGRANTROLES / toREVOKEROLES: 0 clause of roles, 1 clause of users
//   privileges  toGRANTPRIVILEGES / toREVOKEPRIVILEGES: 0 clause of privileges
//               (ALL PRIVILEGES: one privilege named ALL), 1 the object (its
//               token kind tells the object kind), 2 clause of grantees
//   The statement grants privileges when the token after GRANT (REVOKE) is
//   an unquoted privilege keyword or ALL; a role named like one must be
//   quoted. toGRANT and toREVOKE never appear in a tree.
// Table names never carry a schema qualifier here.
#include <string>

#include "engine/sql/zqbparseclauses.h"
#include "engine/sql/zqbparser.h"

namespace {

TZQBTokenPtr ParseOnTable(TZQBExprParser& P, TZQBParseOptions O) {
  P.ExpectKeyword(u"ON");
  return ParseStatementTableName(P, O);
}

// ENABLE and DISABLE after their keyword.
TZQBTokenPtr ParseEnableOrDisable(TZQBExprParser& P, TZQBTokenOperator Operator,
                                  TZQBParseOptions O) {
  P.NextToken();  // ENABLE / DISABLE
  enum TForm { fTrigger, fTriggers, fJob, fJobs, fDefaults, fGenerated, fStatement };
  static const struct {
    const char16_t* Keyword;
    TForm Form;
    int32_t Code;
  } forms[] = {{u"TRIGGER", fTrigger, 13},  {u"TRIGGERS", fTriggers, 13},
               {u"JOB", fJob, 5},           {u"JOBS", fJobs, 5},
               {u"DEFAULTS", fDefaults, 19}, {u"GENERATED", fGenerated, 20},
               {u"STATEMENT", fStatement, 25}};
  for (const auto& f : forms) {
    if (!P.AcceptKeyword(f.Keyword)) continue;
    TZQBTokenPtr token = P.CreateToken(ttDYNSTATEMENT, Operator);
    token->TokenID = f.Code;
    TZQBExprToken* t = token.get();
    switch (f.Form) {
      case fTrigger:
        t->AddArgument(P.ParseTriggerName().release());  // 0
        t->AddArgument(nullptr);                          // 1
        t->AddArgument(ParseOnTable(P, O).release());     // 2
        break;
      case fTriggers:
        t->AddArgument(nullptr);                       // 0
        t->AddArgument(nullptr);                       // 1
        t->AddArgument(ParseOnTable(P, O).release());  // 2
        break;
      case fJob:
        t->AddArgument(P.ParseJobName().release());  // 0
        break;
      case fJobs:
        t->AddArgument(nullptr);  // 0
        break;
      case fDefaults:
      case fGenerated:
        t->AddArgument(ParseOnTable(P, O).release());  // 0
        break;
      case fStatement:
        P.ExpectKeyword(u"LOGGING");
        if (Operator == toENABLE) {
          AddOptionalOperand(P, t, {u"MINIMUM", u"EXECUTION"});  // 0
          AddOptionalOperand(P, t, {u"MAXIMUM", u"LOGGED"});     // 1
        }
        break;
    }
    return token;
  }
  P.ExpectedError(u"TRIGGER, TRIGGERS, JOB, JOBS, DEFAULTS, GENERATED, STATEMENT");
}

// DISCONNECT / REMOVE SERVER SESSION operand.
TZQBTokenPtr ParseServerSession(TZQBExprParser& P, TZQBTokenOperator Operator) {
  P.NextToken();  // DISCONNECT / REMOVE
  P.ExpectKeyword(u"SERVER");
  P.ExpectKeyword(u"SESSION");
  TZQBTokenPtr token = P.CreateToken(ttDYNSTATEMENT, Operator);
  token->AddArgument(ParseOperand(P).release());  // 0
  return token;
}

bool TokenIsPrivilegeKeyword(const TZQBExprParser& P) {
  static const char16_t* const words[] = {u"ALL",      u"SELECT", u"INSERT",  u"UPDATE",
                                          u"DELETE",   u"CREATE", u"ALTER",   u"DROP",
                                          u"MAINTAIN", u"BACKUP", u"RESTORE", u"EXECUTE"};
  for (const char16_t* w : words)
    if (P.TokenIsKeyword(w)) return true;
  return false;
}

// Appends a clause of names read by Reader, separated by commas.
void AddNameList(TZQBExprParser& P, TZQBExprToken* Token, TZQBTokenPtr (TZQBExprParser::*Reader)()) {
  TZQBTokenPtr clause = P.CreateToken(ttCLAUSE, toNONE);
  do {
    clause->AddArgument((P.*Reader)().release());
  } while (P.AcceptChar(u','));
  Token->AddArgument(clause.release());
}

// The object of a privilege grant, after ON.
TZQBTokenPtr ParsePrivilegeObject(TZQBExprParser& P, TZQBParseOptions O) {
  if (P.AcceptKeyword(u"DATABASE")) return P.ParseDatabaseName();
  if (P.AcceptKeyword(u"STORE")) return P.ParseStoreName();
  if (P.AcceptKeyword(u"TABLE")) return ParseStatementTableName(P, O);
  if (P.AcceptKeyword(u"VIEW")) return P.ParseViewName();
  if (P.AcceptKeyword(u"PROCEDURE")) return P.ParseProcedureName();
  if (P.AcceptKeyword(u"FUNCTION")) return P.ParseFunctionName();
  P.ExpectedError(u"DATABASE, STORE, TABLE, VIEW, PROCEDURE, FUNCTION");
}

// GRANT and REVOKE after their keyword; Grant chooses TO or FROM.
TZQBTokenPtr ParseGrantOrRevoke(TZQBExprParser& P, bool Grant, TZQBParseOptions O) {
  P.NextToken();  // GRANT / REVOKE
  const char16_t* const direction = Grant ? u"TO" : u"FROM";
  if (!TokenIsPrivilegeKeyword(P)) {
    TZQBTokenPtr token = P.CreateToken(ttDYNSTATEMENT, Grant ? toGRANTROLES : toREVOKEROLES);
    AddNameList(P, token.get(), &TZQBExprParser::ParseRoleName);  // 0
    P.ExpectKeyword(direction);
    AddNameList(P, token.get(), &TZQBExprParser::ParseUserName);  // 1
    return token;
  }
  TZQBTokenPtr token =
      P.CreateToken(ttDYNSTATEMENT, Grant ? toGRANTPRIVILEGES : toREVOKEPRIVILEGES);
  TZQBTokenPtr privileges = P.CreateToken(ttCLAUSE, toNONE);
  if (P.TokenIsKeyword(u"ALL")) {
    TZQBTokenPtr all = P.CreateToken(ttPRIVILEGE, toNONE);
    all->Name = u"ALL";
    P.NextToken();
    P.ExpectKeyword(u"PRIVILEGES");
    privileges->AddArgument(all.release());
  } else {
    do {
      privileges->AddArgument(P.ParsePrivilege().release());
    } while (P.AcceptChar(u','));
  }
  token->AddArgument(privileges.release());  // 0
  P.ExpectKeyword(u"ON");
  token->AddArgument(ParsePrivilegeObject(P, O).release());  // 1
  P.ExpectKeyword(direction);
  AddNameList(P, token.get(), &TZQBExprParser::ParseAuthorizationName);  // 2
  return token;
}

}  // namespace

// ---- ENABLE, DISABLE ----------------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseEnable(TZQBParseOptions O) {
  return ParseEnableOrDisable(*this, toENABLE, O);
}

TZQBTokenPtr TZQBExprParser::ParseDisable(TZQBParseOptions O) {
  return ParseEnableOrDisable(*this, toDISABLE, O);
}

// ---- SET, RESET ----------------------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseSetDynamic(TZQBParseOptions) {
  NextToken();  // SET
  static const struct {
    const char16_t* Keyword;
    int32_t Code;
  } stores[] = {{u"BACKUPS", 21}, {u"FILES", 22}, {u"UPDATES", 23}};
  for (const auto& s : stores) {
    if (!AcceptKeyword(s.Keyword)) continue;
    TZQBTokenPtr token = CreateToken(ttDYNSTATEMENT, toSETDYN);
    token->TokenID = s.Code;
    ExpectKeyword(u"STORE");
    ExpectKeyword(u"TO");
    token->AddArgument(ParseStoreName().release());  // 0
    return token;
  }
  if (AcceptKeyword(u"INFORMATION")) {
    TZQBTokenPtr token = CreateToken(ttDYNSTATEMENT, toSETDYN);
    token->TokenID = 24;
    ExpectKeyword(u"COLLATE");
    ExpectKeyword(u"TO");
    // Without a name the Information schema returns to the default collation.
    token->AddArgument(TokenIsName() ? ParseCollationRef(*this).release() : nullptr);  // 0
    return token;
  }
  if (AcceptKeyword(u"MIGRATOR")) {
    TZQBTokenPtr token = CreateToken(ttDYNSTATEMENT, toSETDYN);
    token->TokenID = 7;
    ExpectKeyword(u"TO");
    token->AddArgument(ParseMigratorName().release());  // 0
    return token;
  }
  ExpectedError(u"BACKUPS, FILES, UPDATES, INFORMATION, MIGRATOR");
}

TZQBTokenPtr TZQBExprParser::ParseReset(TZQBParseOptions) {
  NextToken();  // RESET
  if (TokenIsKeyword(u"SERVER") || TokenIsKeyword(u"SESSION")) {
    AcceptKeyword(u"SERVER");
    ExpectKeyword(u"SESSION");
    ExpectKeyword(u"STATISTICS");
    TZQBTokenPtr token = CreateToken(ttDYNSTATEMENT, toRESET);
    token->TokenID = 18;
    token->AddArgument(ParseOperand(*this).release());  // 0
    return token;
  }
  if (AcceptKeyword(u"JOB")) {
    TZQBTokenPtr token = CreateToken(ttDYNSTATEMENT, toRESET);
    token->TokenID = 5;
    token->AddArgument(ParseJobName().release());  // 0
    return token;
  }
  ExpectedError(u"SERVER SESSION STATISTICS, JOB");
}

// ---- Server sessions ----------------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseDisconnectSession(TZQBParseOptions) {
  return ParseServerSession(*this, toDISCONNECTSESSION);
}

TZQBTokenPtr TZQBExprParser::ParseRemoveSession(TZQBParseOptions) {
  return ParseServerSession(*this, toREMOVESESSION);
}

// ---- GRANT, REVOKE -------------------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseGrant(TZQBParseOptions O) {
  return ParseGrantOrRevoke(*this, true, O);
}

TZQBTokenPtr TZQBExprParser::ParseRevoke(TZQBParseOptions O) {
  return ParseGrantOrRevoke(*this, false, O);
}
