// Statement entry and routine headers: ParseStatement (dispatch by the first
// keyword of a SQL statement), ParseControl (dispatch by the first keyword of
// a procedural statement), the block structure of the procedural language
// (ParseBlock: BEGIN ... END with declarations, statements, RETURN, FINALLY
// or EXCEPTION) and the five routine headers that read stored routine text.
//
// Block tokens (ttBLOCK, toNAMED for BEGIN ... END, toNONE for the statement
// list of IF, CASE, LOOP, REPEAT and WHILE), arguments by position:
//   0 declarations clause (ttBLOCKCLAUSE; DECLARE statements, named blocks only)
//   1 statements clause   (ttBLOCKCLAUSE; ttCONTROL tokens and nested blocks)
//   2 RETURN statement    (ttCONTROL/toRETURN, argument 0 the value) or nil
//   3 FINALLY clause (ttBLOCKCLAUSE, TokenID 0), EXCEPTION clause (TokenID 1)
//     or nil
// Routine tokens (ttFUNCTION, ttPROCEDURE, ttSCRIPT, ttJOB, ttTRIGGER) have
// six arguments: 0 parameter list, 1 row variables (triggers), 2 RETURNS
// clause (functions), 3 nil, 4 EXTERNAL module name, 5 body.
// Every routine holds what it builds in a TZQBTokenPtr, so an error frees it.
#include <string>
#include <string_view>

#include "engine/sql/zqbexpr.h"
#include "engine/sql/zqbparseclauses.h"
#include "engine/sql/zqbparser.h"

namespace {

// Words that end the statements of a named block, and of a statement list.
bool EndsNamedBlockStatements(const TZQBExprParser& P) {
  return TokenIsAnyKeyword(P, {u"END", u"FINALLY", u"EXCEPTION", u"RETURN"});
}

bool EndsListStatements(const TZQBExprParser& P) {
  return TokenIsAnyKeyword(P, {u"END", u"FINALLY", u"EXCEPTION", u"ELSEIF", u"ELSE", u"WHEN",
                               u"UNTIL", u"RETURN"});
}

bool EndsExceptionStatements(const TZQBExprParser& P) {
  return TokenIsAnyKeyword(P, {u"END", u"EXCEPTION", u"ELSEIF", u"ELSE", u"WHEN", u"UNTIL",
                               u"RETURN"});
}

// Keywords that begin a statement, so that no label stands in front of it.
bool IsStatementKeyword(const TZQBExprParser& P) {
  return TokenIsAnyKeyword(
      P, {u"BEGIN", u"END",    u"DECLARE", u"RAISE",   u"RETRY",     u"SET",    u"LOG",
          u"ABORT", u"IF",     u"ELSE",    u"CASE",    u"ITERATE",   u"LEAVE",  u"LOOP",
          u"REPEAT", u"WHILE", u"FOR",     u"USE",     u"START",     u"ROLLBACK", u"COMMIT",
          u"OPEN",  u"CLOSE",  u"REFRESH", u"FETCH",   u"CALL",      u"PREPARE", u"EXECUTE",
          u"UNPREPARE", u"INSERT", u"UPDATE", u"DELETE"});
}

constexpr const char16_t* kStatementList =
    u"SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, RESTORE, "
    u"COMPARE, SET BACKUPS, MIGRATE, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, "
    u"REMOVE, PUBLISH, UNPUBLISH, SAVE, LOAD, SET UPDATES, COPY FILE, RENAME FILE, DELETE FILE";
constexpr const char16_t* kControlListWithRaise =
    u"BEGIN, DECLARE, RAISE, SET, LOG, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, "
    u"START, COMMIT, ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, "
    u"DELETE";
constexpr const char16_t* kControlList =
    u"BEGIN, DECLARE, SET, LOG, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, "
    u"START, COMMIT, ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, "
    u"DELETE";

// The statements of one section of a block, appended to Clause until Ends
// says the section is over. FirstLabel (read ahead by the statement that
// owns a statement list) labels the first statement.
template <typename TEnds>
void ParseStatements(TZQBExprParser& P, TZQBExprToken* Clause, TZQBParseOptions Options,
                     std::u16string FirstLabel, TEnds Ends) {
  bool first = true;
  // The end of the text also ends a section: the block then reports the
  // missing END instead of a missing label.
  while (P.Token() != ZQB_TOKEN_END && !Ends(P)) {
    std::u16string label;
    if (first && !FirstLabel.empty())
      label = FirstLabel;
    else
      label = P.ParseLabel();
    first = false;
    if (P.TokenIsKeyword(u"BEGIN"))
      Clause->AddArgument(P.ParseBlock(Options + poRequireNamedBlock, label).release());
    else
      Clause->AddArgument(P.ParseControl(Options, label).release());
  }
}

}  // namespace

// ---- Statement and control dispatch -------------------------------------------

char16_t TZQBExprParser::GetLineTerm() const {
  return FExpr != nullptr ? FExpr->LineTerm() : u';';
}

TZQBTokenPtr TZQBExprParser::ParseStatement(TZQBParseOptions ParseOptions) {
  const TZQBTokenOperator op = FToken == ZQB_TOKEN_NAME ? FindStatementKeyword() : toNONE;
  const TZQBParseRoutine routine = StatementRoutine(op);
  if (routine == nullptr) ExpectedError(kStatementList);
  const uint64_t madeBefore = ZQBNodesMadeByThread();
  TZQBTokenPtr tree = (this->*routine)(ParseOptions);
  if (ParseOptions.Contains(poRequireLineTerm))
    ExpectChar(GetLineTerm());
  else
    AcceptChar(GetLineTerm());
  if (FToken != ZQB_TOKEN_END) ExpectedError(u"end of expression");
  CheckNewTreeDepth(tree.get(), madeBefore);
  return tree;
}

TZQBTokenPtr TZQBExprParser::ParseControl(TZQBParseOptions ParseOptions,
                                          const std::u16string& LabelName) {
  const TNestingLevel level(*this);
  MarkControlLine();
  const TZQBTokenOperator op = FToken == ZQB_TOKEN_NAME ? FindControlKeyword() : toNONE;
  const TZQBParseRoutine routine = ControlRoutine(op);
  if (routine == nullptr)
    ExpectedError(ParseOptions.Contains(poAllowExceptionHandling) ? kControlListWithRaise
                                                                   : kControlList);
  FControlLabel = LabelName;
  TZQBTokenPtr tree = (this->*routine)(ParseOptions);
  if (ParseOptions.Contains(poRequireLineTerm)) ExpectChar(GetLineTerm());
  return tree;
}

// ---- Labels and names -------------------------------------------------------------

std::u16string TZQBExprParser::ParseLabel() {
  if (IsStatementKeyword(*this)) return std::u16string();
  if (!TokenIsName()) ExpectedError(u"label name");
  std::u16string label = GetTokenValue();
  NextToken();
  ExpectChar(u':');
  if (!TokenIsAnyKeyword(*this, {u"BEGIN", u"LOOP", u"REPEAT", u"WHILE", u"FOR"}))
    ExpectedError(u"BEGIN, LOOP, REPEAT, WHILE, FOR");
  return label;
}

TZQBTokenPtr TZQBExprParser::ParseVariableName() {
  return ParseNameToken(*this, ttVARIABLE, u"variable name");
}

TZQBTokenPtr TZQBExprParser::ParseStatementName() {
  return ParseNameToken(*this, ttSTATEMENT, u"statement name");
}

TZQBTokenPtr TZQBExprParser::ParseStatementReference() {
  return ParseNameToken(*this, ttSTATEMENTREF, u"statement name");
}

// ---- Blocks -------------------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseBlock(TZQBParseOptions Flags, const std::u16string& LabelName) {
  const TNestingLevel level(*this);
  const bool named = Flags.Contains(poRequireNamedBlock);
  if (named) CheckKeyword(u"BEGIN");
  TZQBTokenPtr block = CreateToken(ttBLOCK, named ? toNAMED : toNONE);
  if (named) {
    block->Name = LabelName;
    NextToken();
  }

  TZQBTokenPtr declarations = CreateToken(ttBLOCKCLAUSE, toNONE);
  TZQBExprToken* declarationList = declarations.get();
  block->AddArgument(declarations.release());
  if (named) {
    while (TokenIsKeyword(u"DECLARE"))
      declarationList->AddArgument(
          ParseControl(Flags + poAllowDeclarations + poRequireLineTerm, std::u16string())
              .release());
  }

  TZQBParseOptions options = Flags + poRequireLineTerm - poAllowDeclarations - poRequireNamedBlock;
  if (!named) options = options - poRequireReturn;
  TZQBTokenPtr statements = CreateToken(ttBLOCKCLAUSE, toNONE);
  TZQBExprToken* statementList = statements.get();
  block->AddArgument(statements.release());
  if (named)
    ParseStatements(*this, statementList, options, std::u16string(), EndsNamedBlockStatements);
  else
    ParseStatements(*this, statementList, options, LabelName, EndsListStatements);

  MarkControlLine();
  if (TokenIsKeyword(u"RETURN")) {
    if (!Flags.Contains(poRequireReturn)) InvalidError(u"RETURN statement not allowed");
    TZQBTokenPtr ret = CreateToken(ttCONTROL, toRETURN);
    NextToken();
    ret->AddArgument(ParseOrExpr(Flags).release());
    ExpectChar(GetLineTerm());
    block->AddArgument(ret.release());
  } else {
    block->AddArgument(nullptr);
  }

  if (TokenIsKeyword(u"FINALLY")) {
    NextToken();
    TZQBTokenPtr clause = CreateToken(ttBLOCKCLAUSE, toNONE);
    TZQBExprToken* finallyList = clause.get();
    block->AddArgument(clause.release());
    ParseStatements(*this, finallyList, options, std::u16string(), EndsListStatements);
  } else if (TokenIsKeyword(u"EXCEPTION")) {
    NextToken();
    TZQBTokenPtr clause = CreateToken(ttBLOCKCLAUSE, toNONE);
    clause->TokenID = 1;
    TZQBExprToken* exceptionList = clause.get();
    block->AddArgument(clause.release());
    ParseStatements(*this, exceptionList, options + poAllowExceptionHandling, std::u16string(),
                    EndsExceptionStatements);
  } else {
    block->AddArgument(nullptr);
  }

  if (named) {
    ExpectKeyword(u"END");
    if (Flags.Contains(poRequireLineTerm))
      ExpectChar(GetLineTerm());
    else if (Flags.Contains(poCheckEndRoutine) && FToken != ZQB_TOKEN_END)
      ExpectedError(u"end of expression");
  }
  return block;
}

TZQBTokenPtr TZQBExprParser::ParseRoutineBody(TZQBParseOptions ParseOptions) {
  return ParseBlock(ParseOptions + poRequireNamedBlock, std::u16string());
}

// ---- Routine headers ------------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseFunctionHeading(TZQBParseOptions ParseOptions,
                                                  TZQBParseOptions BodyOptions,
                                                  std::u16string* Source) {
  TZQBTokenPtr routine = ParseFunctionName();
  if (Source != nullptr) BeginLiteral();
  routine->AddArgument(ParseParamList(ParseOptions + poAllowOutParameters).release());  // 0
  routine->AddArgument(nullptr);                                                         // 1
  ExpectKeyword(u"RETURNS");
  routine->AddArgument(ParseRoutineResult(ParseOptions).release());  // 2
  routine->AddArgument(nullptr);                                     // 3
  if (AcceptKeyword(u"EXTERNAL")) {
    ExpectKeyword(u"NAME");
    routine->AddArgument(ParseModuleName().release());  // 4
    routine->AddArgument(nullptr);                      // 5
  } else {
    routine->AddArgument(nullptr);                                                  // 4
    routine->AddArgument(ParseRoutineBody(BodyOptions + poRequireReturn).release());  // 5
  }
  if (Source != nullptr) *Source = EndLiteral();
  return routine;
}

TZQBTokenPtr TZQBExprParser::ParseProcedureHeading(TZQBParseOptions ParseOptions,
                                                   TZQBParseOptions BodyOptions,
                                                   std::u16string* Source) {
  TZQBTokenPtr routine = ParseProcedureName();
  if (Source != nullptr) BeginLiteral();
  routine->AddArgument(ParseParamList(ParseOptions + poAllowOutParameters).release());  // 0
  PadArguments(routine.get(), 4);                                                        // 1..3
  if (AcceptKeyword(u"EXTERNAL")) {
    ExpectKeyword(u"NAME");
    routine->AddArgument(ParseModuleName().release());  // 4
    routine->AddArgument(nullptr);                      // 5
  } else {
    routine->AddArgument(nullptr);                                 // 4
    routine->AddArgument(ParseRoutineBody(BodyOptions).release());  // 5
  }
  if (Source != nullptr) *Source = EndLiteral();
  return routine;
}

TZQBTokenPtr TZQBExprParser::ParseFunctionRoutine(TZQBParseOptions ParseOptions) {
  ExpectKeyword(u"FUNCTION");
  TZQBTokenPtr routine = ParseFunctionHeading(ParseOptions, ParseOptions, nullptr);
  CheckTreeDepth(routine.get());
  return routine;
}

TZQBTokenPtr TZQBExprParser::ParseProcedureRoutine(TZQBParseOptions ParseOptions) {
  ExpectKeyword(u"PROCEDURE");
  TZQBTokenPtr routine = ParseProcedureHeading(ParseOptions, ParseOptions, nullptr);
  CheckTreeDepth(routine.get());
  return routine;
}

TZQBTokenPtr TZQBExprParser::ParseScriptRoutine(TZQBParseOptions ParseOptions) {
  ExpectKeyword(u"SCRIPT");
  TZQBTokenPtr routine = CreateToken(ttSCRIPT, toNONE);
  routine->AddArgument(ParseParamList(ParseOptions + poAllowOutParameters).release());  // 0
  PadArguments(routine.get(), 5);                                                        // 1..4
  routine->AddArgument(ParseRoutineBody(ParseOptions).release());                        // 5
  CheckTreeDepth(routine.get());
  return routine;
}

TZQBTokenPtr TZQBExprParser::ParseJobRoutine(TZQBParseOptions ParseOptions) {
  ExpectKeyword(u"JOB");
  TZQBTokenPtr routine = ParseJobName();
  routine->AddArgument(CreateToken(ttCLAUSE, toNONE).release());   // 0
  PadArguments(routine.get(), 5);                                  // 1..4
  routine->AddArgument(ParseRoutineBody(ParseOptions).release());  // 5
  CheckTreeDepth(routine.get());
  return routine;
}

TZQBTokenPtr TZQBExprParser::ParseTriggerRoutine(TZQBParseOptions ParseOptions) {
  ExpectKeyword(u"TRIGGER");
  TZQBTokenPtr routine = ParseTriggerName();
  routine->AddArgument(CreateToken(ttCLAUSE, toNONE).release());  // 0
  TZQBTokenPtr rows = CreateToken(ttCLAUSE, toNONE);               // 1
  for (int32_t id = 0; id <= 1; ++id) {
    TZQBTokenPtr row = CreateToken(ttROWVARIABLE, toNONE);
    row->TokenID = id;  // 0 the row before the change (OldRow), 1 after (NewRow)
    rows->AddArgument(row.release());
  }
  routine->AddArgument(rows.release());
  PadArguments(routine.get(), 5);                                  // 2..4
  routine->AddArgument(ParseRoutineBody(ParseOptions).release());  // 5
  CheckTreeDepth(routine.get());
  return routine;
}
