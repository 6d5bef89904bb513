// ALTER, DROP and RENAME: ParseAlter, ParseDrop and ParseRename read the
// object kind and build one data-definition token (ttDYNSTATEMENT, toALTER,
// toDROP or toRENAME, TokenID the kind code of CREATE, see
// zqbparsecreate.cpp). They keep CREATE's argument positions wherever the
// same information is present, so that an executor finds an object's name
// and its table at the same position in every statement about that kind.
// The statement token is created when the kind keyword(s) have been read.
//
// ALTER restates the whole definition through CREATE's detail parsers
// (ALTER TABLE has its own grammar, zqbparsetable.cpp), except:
//   MODULE          0 name, 1 PATH operand, 2 description
//   TEXT FILTER     0 name, 1 nil, 2 nil, 3 description
//   WORD GENERATOR  0 name, 1 nil, 2 description
//   MIGRATOR        0 name, 1 nil, 2 description
// The PASSWORD operands of ALTER USER and ALTER STORE are secret clauses
// (CREATE's detail parsers mark them; see README, Secret clauses).
//
// DROP positions:
//   DATABASE, STORE   0 name, 1 empty clause for KEEP CONTENTS or nil
//   TABLE             0 table
//   INDEX             0 name, 1 table, 2..6 nil, 7 TRUE for NO BACKUP FILES or nil
//   TRIGGER           0 name, 1 nil, 2 table (as in CREATE TRIGGER)
//   any other kind    0 name
// There is no DROP TEXT INDEX: a text index is dropped by DROP INDEX.
//
// RENAME positions:
//   INDEX    0 old name, 1 table, 2 new name
//   TRIGGER  0 old name, 1 nil, 2 table, 3 new name
//   FILE     toRENAMEFILE, TokenID 0: 0 old file name, 1 store, 2 new file name
//   others   0 old name, 1 new name (tables: both ttTABLE)
// Table names never carry a schema qualifier here.
#include <string>

#include "engine/sql/zqbparseclauses.h"
#include "engine/sql/zqbparser.h"

namespace {

// The object kinds of ALTER, DROP and RENAME, in the order they are tried.
enum class TKind {
  Database, User, Role, Job, Module, TextIndex, TextFilter, WordGenerator, Migrator, Table,
  View, Index, Trigger, Function, Procedure, Store, File
};

int32_t KindCode(TKind Kind) {
  switch (Kind) {
    case TKind::Database: return 1;
    case TKind::User: return 14;
    case TKind::Role: return 9;
    case TKind::Job: return 5;
    case TKind::Module: return 17;
    case TKind::TextIndex: return 12;
    case TKind::TextFilter: return 11;
    case TKind::WordGenerator: return 16;
    case TKind::Migrator: return 7;
    case TKind::Table: return 10;
    case TKind::View: return 15;
    case TKind::Index: return 4;
    case TKind::Trigger: return 13;
    case TKind::Function: return 3;
    case TKind::Procedure: return 8;
    case TKind::Store: return 6;
    case TKind::File: return 0;
  }
  return 0;
}

// The name reader of a kind (not for tables and files' stores).
using TNameReader = TZQBTokenPtr (TZQBExprParser::*)();

TNameReader NameReader(TKind Kind) {
  switch (Kind) {
    case TKind::Database: return &TZQBExprParser::ParseDatabaseName;
    case TKind::User: return &TZQBExprParser::ParseUserName;
    case TKind::Role: return &TZQBExprParser::ParseRoleName;
    case TKind::Job: return &TZQBExprParser::ParseJobName;
    case TKind::Module: return &TZQBExprParser::ParseModuleName;
    case TKind::TextFilter: return &TZQBExprParser::ParseTextFilterName;
    case TKind::WordGenerator: return &TZQBExprParser::ParseWordGeneratorName;
    case TKind::Migrator: return &TZQBExprParser::ParseMigratorName;
    case TKind::View: return &TZQBExprParser::ParseViewName;
    case TKind::TextIndex:
    case TKind::Index: return &TZQBExprParser::ParseIndexName;
    case TKind::Trigger: return &TZQBExprParser::ParseTriggerName;
    case TKind::Function: return &TZQBExprParser::ParseFunctionName;
    case TKind::Procedure: return &TZQBExprParser::ParseProcedureName;
    case TKind::Store: return &TZQBExprParser::ParseStoreName;
    case TKind::File: return &TZQBExprParser::ParseFileName;
    case TKind::Table: break;
  }
  return nullptr;
}

TZQBTokenPtr ParseKindName(TZQBExprParser& P, TKind Kind) { return (P.*NameReader(Kind))(); }

constexpr const char16_t* kKindList =
    u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, "
    u"TRIGGER, FUNCTION, PROCEDURE, STORE";
constexpr const char16_t* kRenameKindList =
    u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, "
    u"TRIGGER, FUNCTION, PROCEDURE, STORE, FILE";

// Reads the kind keyword(s) at the current token. TextIndexAllowed: TEXT
// may be followed by INDEX (ALTER); otherwise FILTER is required after TEXT.
// FileAllowed: FILE is a kind (RENAME). The kind keywords are consumed.
TKind ReadKind(TZQBExprParser& P, bool TextIndexAllowed, bool FileAllowed) {
  static const struct {
    const char16_t* Keyword;
    TKind Kind;
  } kinds[] = {
      {u"DATABASE", TKind::Database}, {u"USER", TKind::User},
      {u"ROLE", TKind::Role},         {u"JOB", TKind::Job},
      {u"MODULE", TKind::Module},     {u"MIGRATOR", TKind::Migrator},
      {u"TABLE", TKind::Table},       {u"VIEW", TKind::View},
      {u"INDEX", TKind::Index},       {u"TRIGGER", TKind::Trigger},
      {u"FUNCTION", TKind::Function}, {u"PROCEDURE", TKind::Procedure},
      {u"STORE", TKind::Store},
  };
  if (P.AcceptKeyword(u"TEXT")) {
    if (TextIndexAllowed) {
      if (P.AcceptKeyword(u"INDEX")) return TKind::TextIndex;
      if (P.AcceptKeyword(u"FILTER")) return TKind::TextFilter;
      P.ExpectedError(u"INDEX, FILTER");
    }
    P.ExpectKeyword(u"FILTER");
    return TKind::TextFilter;
  }
  if (P.AcceptKeyword(u"WORD")) {
    P.ExpectKeyword(u"GENERATOR");
    return TKind::WordGenerator;
  }
  for (const auto& k : kinds) {
    if (P.AcceptKeyword(k.Keyword)) return k.Kind;
  }
  if (FileAllowed && P.AcceptKeyword(u"FILE")) return TKind::File;
  P.ExpectedError(FileAllowed ? kRenameKindList : kKindList);
}

TZQBTokenPtr CreateStatement(TZQBExprParser& P, TZQBTokenOperator Operator, TKind Kind) {
  TZQBTokenPtr token = P.CreateToken(ttDYNSTATEMENT, Operator);
  token->TokenID = KindCode(Kind);
  return token;
}

}  // namespace

// ---- ALTER ------------------------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseAlter(TZQBParseOptions O) {
  NextToken();  // ALTER
  // ALTER TABLE is read as a whole by the table definition grammar.
  if (TokenIsKeyword(u"TABLE")) return ParseAlterTable(O);
  const TKind kind = ReadKind(*this, true, false);
  TZQBTokenPtr token = CreateStatement(*this, toALTER, kind);
  TZQBExprToken* t = token.get();
  switch (kind) {
    case TKind::Database: ParseDatabaseDefinition(t, O); break;
    case TKind::User: ParseUserDefinition(t, O); break;
    case TKind::Role: ParseRoleDefinition(t, O); break;
    case TKind::Job: ParseJobDefinition(t, O); break;
    case TKind::Module: ParseModuleDefinition(t, O); break;
    case TKind::TextIndex: ParseTextIndexDefinition(t, O); break;
    case TKind::View: ParseViewDefinition(t, O); break;
    case TKind::Index: ParseIndexDefinition(t, O); break;
    case TKind::Trigger: ParseTriggerDefinition(t, O); break;
    case TKind::Function: ParseFunctionDefinition(t, O); break;
    case TKind::Procedure: ParseProcedureDefinition(t, O); break;
    case TKind::Store: ParseStoreDefinition(t, O); break;
    case TKind::TextFilter:
    case TKind::WordGenerator:
    case TKind::Migrator: {
      // Only the description can change; type and module stay nil.
      t->AddArgument(ParseKindName(*this, kind).release());
      PadArguments(t, kind == TKind::TextFilter ? 3 : 2);
      AddOptionalOperand(*this, t, u"DESCRIPTION");
      break;
    }
    case TKind::Table:  // read above
    case TKind::File:   // not an ALTER kind
      break;
  }
  return token;
}

// ---- DROP -------------------------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseDrop(TZQBParseOptions O) {
  NextToken();  // DROP
  const TKind kind = ReadKind(*this, false, false);
  TZQBTokenPtr token = CreateStatement(*this, toDROP, kind);
  TZQBExprToken* t = token.get();
  switch (kind) {
    case TKind::Database:
    case TKind::Store:
      t->AddArgument(ParseKindName(*this, kind).release());  // 0
      AddMarker(*this, t, {u"KEEP", u"CONTENTS"});           // 1
      break;
    case TKind::Table:
      t->AddArgument(ParseStatementTableName(*this, O).release());  // 0
      break;
    case TKind::Index:
      t->AddArgument(ParseIndexName().release());  // 0
      ExpectKeyword(u"FROM");
      t->AddArgument(ParseStatementTableName(*this, O).release());  // 1
      PadArguments(t, 7);                                           // 2..6
      ParseNoBackupFiles(t);                                        // 7
      break;
    case TKind::Trigger:
      t->AddArgument(ParseTriggerName().release());  // 0
      ExpectKeyword(u"FROM");
      t->AddArgument(nullptr);                                      // 1
      t->AddArgument(ParseStatementTableName(*this, O).release());  // 2
      break;
    default:
      t->AddArgument(ParseKindName(*this, kind).release());  // 0
      break;
  }
  return token;
}

// ---- RENAME -----------------------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseRename(TZQBParseOptions O) {
  NextToken();  // RENAME
  const TKind kind = ReadKind(*this, false, true);
  TZQBTokenPtr token = CreateStatement(*this, kind == TKind::File ? toRENAMEFILE : toRENAME, kind);
  TZQBExprToken* t = token.get();
  switch (kind) {
    case TKind::Table:
      t->AddArgument(ParseStatementTableName(*this, O).release());  // 0
      ExpectKeyword(u"TO");
      t->AddArgument(ParseStatementTableName(*this, O).release());  // 1
      break;
    case TKind::Index:
      t->AddArgument(ParseIndexName().release());  // 0
      ExpectKeyword(u"ON");
      t->AddArgument(ParseStatementTableName(*this, O).release());  // 1
      ExpectKeyword(u"TO");
      t->AddArgument(ParseIndexName().release());  // 2
      break;
    case TKind::Trigger:
      t->AddArgument(ParseTriggerName().release());  // 0
      ExpectKeyword(u"ON");
      t->AddArgument(nullptr);                                      // 1
      t->AddArgument(ParseStatementTableName(*this, O).release());  // 2
      ExpectKeyword(u"TO");
      t->AddArgument(ParseTriggerName().release());  // 3
      break;
    case TKind::File:
      t->AddArgument(ParseFileName().release());  // 0
      ExpectKeyword(u"IN");
      ExpectKeyword(u"STORE");
      t->AddArgument(ParseStoreName().release());  // 1
      ExpectKeyword(u"TO");
      t->AddArgument(ParseFileName().release());  // 2
      break;
    default:
      t->AddArgument(ParseKindName(*this, kind).release());  // 0
      ExpectKeyword(u"TO");
      t->AddArgument(ParseKindName(*this, kind).release());  // 1
      break;
  }
  return token;
}
