// Database and table operations: BACKUP, RESTORE, COMPARE, MIGRATE, PUBLISH,
// UNPUBLISH, SAVE UPDATES, LOAD UPDATES, COPY FILE, EMPTY, REPAIR, VERIFY and
// OPTIMIZE TABLE, IMPORT and EXPORT TABLE. Each routine is entered with the
// statement's first keyword as the current token and returns one
// data-definition token: ttDYNSTATEMENT, the statement's operator, TokenID 0
// (IMPORT and EXPORT: the file format), the parts at fixed argument
// positions (an absent optional part is nil and keeps its position):
//
//   BACKUP      0 database; 1 backup name; 2 store; 3 TABLES list; 4 DESCRIPTION;
//               5 COMPRESSION; 6 TRUE for INCLUDE CATALOG; 7 TRUE for ONLY;
//               8 TRUE for EXCLUDE PUBLISHED UPDATES
//   RESTORE     0 database; 1 backup name; 2 store; 3 TABLES list; 4 TRUE for
//               INCLUDE CATALOG; 5 TRUE for ONLY; 6 TRUE for RESET PUBLISHED TABLES
//   COMPARE     0 first database; 1 second database; 2 STATEMENT TERM CHAR operand
//   MIGRATE     0 migrator; 1 settings clause (each a clause, left the parameter
//               name, right the operand); 2 marker for WITH DATA; 3 start table
//   PUBLISH     0 database; 1 TABLES list; 2 clause, TokenID 0 BY COLUMN, 1 BY ROW
//   UNPUBLISH   0 database; 1 TABLES list
//   SAVE UPDATES  0 database; 1 updates name; 2 store; 3 TABLES list;
//               4 DESCRIPTION; 5 COMPRESSION; 6 marker for IF NOT EMPTY
//   LOAD UPDATES  0 database; 1 updates name; 2 store; 3 TABLES list; 4 marker
//               MERGE DUPLICATE INSERTS; 5 IGNORE MISSING UPDATES; 6 INSERT
//               MISSING UPDATES; 7 DISABLE TRIGGERS
//   COPY FILE   0 source file; 1 source store; 2 target file; 3 target store
//   EMPTY       0 table; 1 marker for IGNORE CONSTRAINTS
//   REPAIR      0 table; 1 marker for STRUCTURE ONLY; 2 marker for STATISTICS
//   VERIFY      0 table; 1 marker for STRUCTURE ONLY
//   OPTIMIZE    0 table; 1 index name; 2 TRUE (Boolean) for NO BACKUP FILES
//   IMPORT/EXPORT  TokenID 0 delimited, 1 XML; 0 table; 1 file; 2 store;
//               3 column clause; 4 encoding clause (TokenID -1 AUTO, 0 ANSI,
//               1 UNICODE); 5 DELIMITER CHAR; 6 QUOTE CHAR; 7..10 the format
//               clauses (ParseFormatClauses); 11 marker for USE HEADERS
//               (IMPORT) or INCLUDE HEADERS (EXPORT); 12 MAX ROWS value
//
// A marker is an empty ttCLAUSE; a TRUE constant of BACKUP and RESTORE has
// no data type. TABLES list entries take no qualifier and carry the
// statement's database name. File, store, backup and updates names are
// only read here: that they name a plain file inside the store is checked
// when the statement runs. Every routine holds what it builds in a
// TZQBTokenPtr or inside the statement token, so an error frees it.
#include <initializer_list>
#include <string>

#include "engine/sql/zqbparseclauses.h"
#include "engine/sql/zqbparser.h"

namespace {

// The TRUE constant of BACKUP and RESTORE (no data type), stamped at the
// current token.
TZQBTokenPtr CreateTrue(TZQBExprParser& P) {
  TZQBTokenPtr constant = P.CreateToken(ttCONST, toNONE);
  constant->TokenConstant = u"TRUE";
  return constant;
}

// Keyword Words... as TRUE, else nil.
void AddTrue(TZQBExprParser& P, TZQBExprToken* Token, const char16_t* Keyword,
             std::initializer_list<const char16_t*> Words) {
  if (!P.TokenIsKeyword(Keyword)) {
    Token->AddArgument(nullptr);
    return;
  }
  TZQBTokenPtr constant = CreateTrue(P);
  P.NextToken();
  for (const char16_t* w : Words) P.ExpectKeyword(w);
  Token->AddArgument(constant.release());
}

// [TABLES table {, table}]: a clause of table names without qualifiers, each
// in the statement's database (argument 0 of Token); nil without TABLES.
void AddTablesList(TZQBExprParser& P, TZQBExprToken* Token) {
  if (!P.AcceptKeyword(u"TABLES")) {
    Token->AddArgument(nullptr);
    return;
  }
  const std::u16string database = Token->Argument(0)->Name;
  TZQBTokenPtr list = P.CreateToken(ttCLAUSE, toNONE);
  do {
    list->AddArgument(P.ParseTableName(kNoOptions, database).release());
  } while (P.AcceptChar(u','));
  Token->AddArgument(list.release());
}

// INCLUDE CATALOG [ONLY] of BACKUP and RESTORE: TRUE, TRUE or nil at two
// positions; ONLY is refused after a TABLES list. True when INCLUDE CATALOG
// was read.
bool AddIncludeCatalog(TZQBExprParser& P, TZQBExprToken* Token, bool HasTables) {
  if (!P.TokenIsKeyword(u"INCLUDE")) {
    Token->AddArgument(nullptr);
    Token->AddArgument(nullptr);
    return false;
  }
  TZQBTokenPtr include = CreateTrue(P);
  P.NextToken();
  P.ExpectKeyword(u"CATALOG");
  Token->AddArgument(include.release());
  if (P.TokenIsKeyword(u"ONLY")) {
    if (HasTables)
      P.InvalidError(u"the ONLY clause can only be specified when the TABLES clause is not "
                     u"specified");
    TZQBTokenPtr only = CreateTrue(P);
    P.NextToken();
    Token->AddArgument(only.release());
  } else {
    Token->AddArgument(nullptr);
  }
  return true;
}

// The statement token, created at the current token.
TZQBTokenPtr CreateStatement(TZQBExprParser& P, TZQBTokenOperator Operator) {
  return P.CreateToken(ttDYNSTATEMENT, Operator);
}

// FIRST TABLE table ...: consumes both keywords and creates the statement.
TZQBTokenPtr BeginTableOperation(TZQBExprParser& P, TZQBParseOptions O,
                                 TZQBTokenOperator Operator) {
  P.NextToken();  // the statement's keyword
  P.ExpectKeyword(u"TABLE");
  TZQBTokenPtr statement = CreateStatement(P, Operator);
  statement->AddArgument(ParseStatementTableName(P, O).release());  // 0
  return statement;
}

// IMPORT and EXPORT after their first keyword: TABLE table FROM|TO file IN
// STORE store and the clauses; HeadersWord is USE or INCLUDE.
TZQBTokenPtr ParseTransfer(TZQBExprParser& P, TZQBParseOptions O, TZQBTokenOperator Operator,
                           const char16_t* FileWord, const char16_t* HeadersWord) {
  P.NextToken();  // IMPORT / EXPORT
  P.ExpectKeyword(u"TABLE");
  TZQBTokenPtr statement = CreateStatement(P, Operator);
  TZQBExprToken* s = statement.get();
  s->AddArgument(P.ParseTableName(O, std::u16string()).release());  // 0
  P.ExpectKeyword(FileWord);
  s->AddArgument(P.ParseFileName().release());  // 1
  P.ExpectKeyword(u"IN");
  P.ExpectKeyword(u"STORE");
  s->AddArgument(P.ParseStoreName().release());  // 2

  // 3: ( column {, column} )
  if (P.AcceptChar(u'(')) {
    TZQBTokenPtr columns = P.CreateToken(ttCLAUSE, toNONE);
    do {
      columns->AddArgument(P.ParseColumnName().release());
    } while (P.AcceptChar(u','));
    P.ExpectChar(u')');
    s->AddArgument(columns.release());
  } else {
    s->AddArgument(nullptr);
  }

  // TokenID: FORMAT DELIMITED (0, also without FORMAT) or XML (1).
  if (P.AcceptKeyword(u"FORMAT")) {
    if (P.AcceptKeyword(u"DELIMITED"))
      s->TokenID = 0;
    else if (P.AcceptKeyword(u"XML"))
      s->TokenID = 1;
    else
      P.ExpectedError(u"DELIMITED, XML");
  }
  const bool delimited = s->TokenID == 0;

  // 4: the encoding clause, -1 AUTO (also without ENCODING), 0 ANSI, 1 UNICODE.
  TZQBTokenPtr encoding = P.CreateToken(ttCLAUSE, toNONE);
  encoding->TokenID = -1;
  if (P.AcceptKeyword(u"ENCODING")) {
    if (P.AcceptKeyword(u"AUTO"))
      encoding->TokenID = -1;
    else if (P.AcceptKeyword(u"ANSI"))
      encoding->TokenID = 0;
    else if (P.AcceptKeyword(u"UNICODE"))
      encoding->TokenID = 1;
    else
      P.ExpectedError(u"AUTO, ANSI, UNICODE");
  }
  s->AddArgument(encoding.release());

  // 5: DELIMITER CHAR, read only for the delimited format.
  if (delimited)
    AddOptionalOperand(P, s, {u"DELIMITER", u"CHAR"});
  else
    s->AddArgument(nullptr);
  AddOptionalOperand(P, s, {u"QUOTE", u"CHAR"});  // 6
  P.ParseFormatClauses(s);                        // 7..10
  AddMarker(P, s, {HeadersWord, u"HEADERS"});     // 11
  // 12: MAX ROWS value, an operand with an optional sign.
  if (P.AcceptKeyword(u"MAX")) {
    P.ExpectKeyword(u"ROWS");
    s->AddArgument(P.ParseUnaryExpr(kNoOptions).release());
  } else {
    s->AddArgument(nullptr);
  }
  return statement;
}

}  // namespace

// ---- Database operations -------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseBackup(TZQBParseOptions) {
  NextToken();  // BACKUP
  ExpectKeyword(u"DATABASE");
  TZQBTokenPtr statement = CreateStatement(*this, toBACKUPDB);
  TZQBExprToken* s = statement.get();
  s->AddArgument(ParseDatabaseName().release());  // 0
  ExpectKeyword(u"AS");
  s->AddArgument(ParseBackupName().release());  // 1
  ExpectKeyword(u"TO");
  ExpectKeyword(u"STORE");
  s->AddArgument(ParseStoreName().release());  // 2
  AddTablesList(*this, s);                     // 3
  const bool hasTables = s->Argument(3) != nullptr;
  AddOptionalOperand(*this, s, u"DESCRIPTION");  // 4
  AddOptionalOperand(*this, s, u"COMPRESSION");  // 5
  AddIncludeCatalog(*this, s, hasTables);        // 6, 7
  AddTrue(*this, s, u"EXCLUDE", {u"PUBLISHED", u"UPDATES"});  // 8
  return statement;
}

TZQBTokenPtr TZQBExprParser::ParseRestore(TZQBParseOptions) {
  NextToken();  // RESTORE
  ExpectKeyword(u"DATABASE");
  TZQBTokenPtr statement = CreateStatement(*this, toRESTOREDB);
  TZQBExprToken* s = statement.get();
  s->AddArgument(ParseDatabaseName().release());  // 0
  ExpectKeyword(u"FROM");
  s->AddArgument(ParseBackupName().release());  // 1
  ExpectKeyword(u"IN");
  ExpectKeyword(u"STORE");
  s->AddArgument(ParseStoreName().release());  // 2
  AddTablesList(*this, s);                     // 3
  const bool hasTables = s->Argument(3) != nullptr;
  // 4, 5; RESET PUBLISHED TABLES (6) only after INCLUDE CATALOG.
  if (AddIncludeCatalog(*this, s, hasTables))
    AddTrue(*this, s, u"RESET", {u"PUBLISHED", u"TABLES"});
  else
    s->AddArgument(nullptr);
  return statement;
}

TZQBTokenPtr TZQBExprParser::ParseCompare(TZQBParseOptions) {
  NextToken();  // COMPARE
  ExpectKeyword(u"DATABASE");
  TZQBTokenPtr statement = CreateStatement(*this, toCOMPAREDB);
  TZQBExprToken* s = statement.get();
  s->AddArgument(ParseDatabaseName().release());  // 0
  ExpectKeyword(u"TO");
  s->AddArgument(ParseDatabaseName().release());                 // 1
  AddOptionalOperand(*this, s, {u"STATEMENT", u"TERM", u"CHAR"});  // 2
  return statement;
}

TZQBTokenPtr TZQBExprParser::ParseMigrate(TZQBParseOptions O) {
  NextToken();  // MIGRATE
  ExpectKeyword(u"DATABASE");
  TZQBTokenPtr statement = CreateStatement(*this, toMIGRATEDB);
  TZQBExprToken* s = statement.get();
  ExpectKeyword(u"FROM");
  s->AddArgument(ParseMigratorName().release());  // 0

  // 1: USING parameter = operand {, parameter = operand}
  TZQBTokenPtr settings = CreateToken(ttCLAUSE, toNONE);
  if (AcceptKeyword(u"USING")) {
    do {
      TZQBTokenPtr setting = CreateToken(ttCLAUSE, toNONE);
      setting->SetLeftToken(ParseParamName().release());
      ExpectChar(u'=');
      setting->SetRightToken(ParseOperand(*this).release());
      settings->AddArgument(setting.release());
    } while (AcceptChar(u','));
  }
  s->AddArgument(settings.release());

  // 2: WITH DATA gives a marker, WITH NO DATA (like no WITH) nil.
  if (TokenIsKeyword(u"WITH")) {
    TZQBTokenPtr marker = CreateToken(ttCLAUSE, toNONE);
    NextToken();
    if (AcceptKeyword(u"NO")) {
      ExpectKeyword(u"DATA");
      s->AddArgument(nullptr);
    } else {
      ExpectKeyword(u"DATA");
      s->AddArgument(marker.release());
    }
  } else {
    s->AddArgument(nullptr);
  }

  // 3: START AT TABLE table
  if (AcceptKeyword(u"START")) {
    ExpectKeyword(u"AT");
    ExpectKeyword(u"TABLE");
    s->AddArgument(ParseStatementTableName(*this, O).release());
  } else {
    s->AddArgument(nullptr);
  }
  return statement;
}

TZQBTokenPtr TZQBExprParser::ParsePublish(TZQBParseOptions) {
  NextToken();  // PUBLISH
  TZQBTokenPtr statement = CreateStatement(*this, toPUBLISH);
  TZQBExprToken* s = statement.get();
  ExpectKeyword(u"DATABASE");
  s->AddArgument(ParseDatabaseName().release());  // 0
  AddTablesList(*this, s);                        // 1
  // 2: BY COLUMN (0) or BY ROW (1)
  if (AcceptKeyword(u"BY")) {
    TZQBTokenPtr by = CreateToken(ttCLAUSE, toNONE);
    if (AcceptKeyword(u"COLUMN"))
      by->TokenID = 0;
    else if (AcceptKeyword(u"ROW"))
      by->TokenID = 1;
    else
      ExpectedError(u"COLUMN, ROW");
    s->AddArgument(by.release());
  } else {
    s->AddArgument(nullptr);
  }
  return statement;
}

TZQBTokenPtr TZQBExprParser::ParseUnpublish(TZQBParseOptions) {
  NextToken();  // UNPUBLISH
  TZQBTokenPtr statement = CreateStatement(*this, toUNPUBLISH);
  TZQBExprToken* s = statement.get();
  ExpectKeyword(u"DATABASE");
  s->AddArgument(ParseDatabaseName().release());  // 0
  AddTablesList(*this, s);                        // 1
  return statement;
}

TZQBTokenPtr TZQBExprParser::ParseSaveUpdates(TZQBParseOptions) {
  NextToken();  // SAVE
  ExpectKeyword(u"UPDATES");
  TZQBTokenPtr statement = CreateStatement(*this, toSAVEDBUPDATES);
  TZQBExprToken* s = statement.get();
  ExpectKeyword(u"FOR");
  ExpectKeyword(u"DATABASE");
  s->AddArgument(ParseDatabaseName().release());  // 0
  ExpectKeyword(u"AS");
  s->AddArgument(ParseUpdatesName().release());  // 1
  ExpectKeyword(u"TO");
  ExpectKeyword(u"STORE");
  s->AddArgument(ParseStoreName().release());    // 2
  AddTablesList(*this, s);                       // 3
  AddOptionalOperand(*this, s, u"DESCRIPTION");  // 4
  AddOptionalOperand(*this, s, u"COMPRESSION");  // 5
  AddMarker(*this, s, {u"IF", u"NOT", u"EMPTY"});  // 6
  return statement;
}

TZQBTokenPtr TZQBExprParser::ParseLoadUpdates(TZQBParseOptions) {
  NextToken();  // LOAD
  ExpectKeyword(u"UPDATES");
  TZQBTokenPtr statement = CreateStatement(*this, toLOADDBUPDATES);
  TZQBExprToken* s = statement.get();
  ExpectKeyword(u"FOR");
  ExpectKeyword(u"DATABASE");
  s->AddArgument(ParseDatabaseName().release());  // 0
  ExpectKeyword(u"FROM");
  s->AddArgument(ParseUpdatesName().release());  // 1
  ExpectKeyword(u"IN");
  ExpectKeyword(u"STORE");
  s->AddArgument(ParseStoreName().release());                     // 2
  AddTablesList(*this, s);                                        // 3
  AddMarker(*this, s, {u"MERGE", u"DUPLICATE", u"INSERTS"});      // 4
  // 5 IGNORE MISSING UPDATES, 6 INSERT MISSING UPDATES: at most one.
  if (TokenIsKeyword(u"INSERT")) {
    s->AddArgument(nullptr);
    AddMarker(*this, s, {u"INSERT", u"MISSING", u"UPDATES"});
  } else {
    AddMarker(*this, s, {u"IGNORE", u"MISSING", u"UPDATES"});
    s->AddArgument(nullptr);
  }
  AddMarker(*this, s, {u"DISABLE", u"TRIGGERS"});  // 7
  return statement;
}

TZQBTokenPtr TZQBExprParser::ParseCopyFile(TZQBParseOptions) {
  NextToken();  // COPY
  ExpectKeyword(u"FILE");
  TZQBTokenPtr statement = CreateStatement(*this, toCOPYFILE);
  TZQBExprToken* s = statement.get();
  s->AddArgument(ParseFileName().release());  // 0
  ExpectKeyword(u"IN");
  ExpectKeyword(u"STORE");
  s->AddArgument(ParseStoreName().release());  // 1
  ExpectKeyword(u"TO");
  s->AddArgument(ParseFileName().release());  // 2
  // 3: the target store, nil for the source store.
  if (AcceptKeyword(u"IN")) {
    ExpectKeyword(u"STORE");
    s->AddArgument(ParseStoreName().release());
  } else {
    s->AddArgument(nullptr);
  }
  return statement;
}

// ---- Table operations -------------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseEmptyTable(TZQBParseOptions O) {
  TZQBTokenPtr statement = BeginTableOperation(*this, O, toEMPTYTABLE);
  AddMarker(*this, statement.get(), {u"IGNORE", u"CONSTRAINTS"});  // 1
  return statement;
}

TZQBTokenPtr TZQBExprParser::ParseRepairTable(TZQBParseOptions O) {
  TZQBTokenPtr statement = BeginTableOperation(*this, O, toREPAIRTABLE);
  AddMarker(*this, statement.get(), {u"STRUCTURE", u"ONLY"});  // 1
  AddMarker(*this, statement.get(), {u"STATISTICS"});          // 2
  return statement;
}

TZQBTokenPtr TZQBExprParser::ParseVerifyTable(TZQBParseOptions O) {
  TZQBTokenPtr statement = BeginTableOperation(*this, O, toVERIFYTABLE);
  AddMarker(*this, statement.get(), {u"STRUCTURE", u"ONLY"});  // 1
  return statement;
}

TZQBTokenPtr TZQBExprParser::ParseOptimizeTable(TZQBParseOptions O) {
  TZQBTokenPtr statement = BeginTableOperation(*this, O, toOPTIMIZETABLE);
  TZQBExprToken* s = statement.get();
  // 1: USING index-name
  if (AcceptKeyword(u"USING"))
    s->AddArgument(ParseIndexName().release());
  else
    s->AddArgument(nullptr);
  ParseNoBackupFiles(s);  // 2: TRUE (Boolean) or nil
  return statement;
}

// ---- Import and export ------------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseImportTable(TZQBParseOptions O) {
  return ParseTransfer(*this, O, toIMPORTTABLE, u"FROM", u"USE");
}

TZQBTokenPtr TZQBExprParser::ParseExportTable(TZQBParseOptions O) {
  return ParseTransfer(*this, O, toEXPORTTABLE, u"TO", u"INCLUDE");
}
