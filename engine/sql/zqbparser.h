// TZQBExprParser: the engine's recursive-descent SQL parser. This header
// holds the parser core (tokenizer, token tests, the three syntax-error forms,
// source-text capture, keyword tables and dispatch tables) and declares the
// grammar, whose routines live in one .cpp per area (zqbparseexpr.cpp for
// expressions, further zqbparse*.cpp files for queries and statements).
//
// Contract of every Parse… routine: it starts at the current token, leaves
// the first token it did not consume as the current one, returns a tree
// owned by the caller, and frees what it built when an error passes (its
// partial trees are held in TZQBTokenPtr). The only error that leaves the
// parser is engine error 700, raised through the compiled expression's
// ExpressionError. One parser serves one text at a time and is used by one
// thread at a time (its owner's session lock). See engine/sql/README.md.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/zqbcommon.h"
#include "engine/foundation/zqbredact.h"
#include "engine/foundation/zqbtype.h"
#include "engine/sql/zqbtoken.h"

class TZQBCompiledExpr;

// Token kinds: the value of the current token after NextToken. Any other
// value is a single character token whose kind is the character's code
// (codes 0 to 32 are white space and never form tokens; kind 2 is unused).
constexpr char16_t ZQB_TOKEN_END = 0;
constexpr char16_t ZQB_TOKEN_NAME = 1;
constexpr char16_t ZQB_TOKEN_STRING = 3;
constexpr char16_t ZQB_TOKEN_QUOTED_NAME = 4;
constexpr char16_t ZQB_TOKEN_CHAR_CODE = 5;
constexpr char16_t ZQB_TOKEN_INTEGER = 6;
constexpr char16_t ZQB_TOKEN_NUMBER = 7;
constexpr char16_t ZQB_TOKEN_BINARY = 8;

// Sizes of the keyword tables and of the dispatch tables (one entry per
// operator of the range).
constexpr int32_t ZQB_FUNCTION_KEYWORD_COUNT = 92;
constexpr int32_t ZQB_STATEMENT_KEYWORD_COUNT = 32;
constexpr int32_t ZQB_CONTROL_KEYWORD_COUNT = 28;
constexpr int32_t ZQB_FUNCTION_ROUTINE_COUNT = ZQB_LAST_FUNCTION - ZQB_FIRST_FUNCTION + 1;     // 94
constexpr int32_t ZQB_STATEMENT_ROUTINE_COUNT = ZQB_LAST_STATEMENT - ZQB_FIRST_STATEMENT + 1;  // 37
constexpr int32_t ZQB_CONTROL_ROUTINE_COUNT = ZQB_LAST_CONTROL - ZQB_FIRST_CONTROL + 1;        // 35

// The one depth limit of parsed SQL (see README, Tree depth): the grammar
// nests at most this many primaries, queries, blocks and control statements
// inside each other, and a parsed tree is at most this many nodes deep (an
// operator chain counts one level per operator). Deeper text is the syntax
// error "nested too deeply", so that every recursive walk of a tree (copy,
// comparison, validation, text building, evaluation, optimization) stays
// well within a thread's stack.
constexpr int32_t ZQB_MAX_NESTING_DEPTH = 256;

// One entry of a sorted keyword table.
struct TZQBKeyword {
  const char16_t* Name;
  TZQBTokenOperator Operator;
};
// The tables, sorted as CompareIgnoreCase orders them.
extern const std::array<TZQBKeyword, ZQB_FUNCTION_KEYWORD_COUNT> ZQBFunctionKeywords;
extern const std::array<TZQBKeyword, ZQB_STATEMENT_KEYWORD_COUNT> ZQBStatementKeywords;
extern const std::array<TZQBKeyword, ZQB_CONTROL_KEYWORD_COUNT> ZQBControlKeywords;

class TZQBExprParser : public TZQBBaseObject {
 public:
  // A dispatch entry: entered with its keyword as the current token.
  using TZQBParseRoutine = TZQBTokenPtr (TZQBExprParser::*)(TZQBParseOptions);

  TZQBExprParser();
  ~TZQBExprParser() override;
  TZQBExprParser(const TZQBExprParser&) = delete;
  TZQBExprParser& operator=(const TZQBExprParser&) = delete;

  // ---- Set-up --------------------------------------------------------------
  // Binds the text of ExprToParse, resets the position, the line, the
  // literal stack and the secret ranges, and reads the first token.
  void Initialize(TZQBCompiledExpr* ExprToParse);
  TZQBCompiledExpr* Expr() const { return FExpr; }
  int32_t Line() const { return FLine; }
  int32_t Column() const { return GetColumn(); }

  // ---- Tokenizer and current token ----------------------------------------
  virtual char16_t NextToken();
  char16_t Token() const { return FToken; }
  int32_t TokenPos() const { return FTokenPos; }
  int32_t TokenLine() const { return FTokenLine; }
  std::u16string GetTokenText() const;
  std::u16string GetTokenValue() const;
  int32_t GetColumn() const;
  bool TokenIsName() const;
  bool TokenIsString() const;
  // The current token is a string or number constant that a ',' or a ')'
  // follows (white space between them, no comment): the whole expression,
  // which every operator level would pass through as it is.
  bool LiteralEndsExpression() const;
  bool TokenIsChar(char16_t C) const { return FToken == C; }
  // Keywords compare as EqualsIgnoreCase compares them; a name of another
  // length is told apart here, without a call.
  bool TokenIsKeyword(std::u16string_view Keyword) const {
    if (FToken != ZQB_TOKEN_NAME) return false;
    if (static_cast<size_t>(FPos - FTokenPos) != Keyword.size() &&
        (Keyword.empty() || Keyword.back() != u' '))
      return false;
    return TokenTextIsKeyword(Keyword);
  }
  bool NextTokenIsChar(char16_t C);
  bool NextTokenIsKeyword(std::u16string_view Keyword);
  void SaveState();
  void RestoreState();
  bool AcceptChar(char16_t C) {
    if (FToken != C) return false;
    NextToken();
    return true;
  }
  bool AcceptKeyword(std::u16string_view Keyword) {
    if (!TokenIsKeyword(Keyword)) return false;
    NextToken();
    return true;
  }
  void CheckChar(char16_t C);
  void CheckKeyword(std::u16string_view Keyword);
  void ExpectChar(char16_t C);
  void ExpectKeyword(std::u16string_view Keyword);
  void MarkControlLine();
  // A new node of the kind and operator stamped with the current token's
  // line (FControlLine for ttCONTROL), column and position.
  TZQBTokenPtr CreateToken(TZQBTokenType TokenType, TZQBTokenOperator TokenOperator);

  // ---- Source-text capture (nests) -----------------------------------------
  void BeginLiteral();
  // The text from the capture's first token up to, not including, the
  // current token.
  std::u16string EndLiteral();

  // ---- Secret clauses --------------------------------------------------------
  // Between BeginSecret and EndSecret (called by the grammar around the
  // operand of a PASSWORD clause, entered with the operand as the current
  // token) syntax errors name the kind of the token they found instead of
  // its text, and EndSecret records the operand's text range, so that the
  // owner can redact the statement text (RedactText) before it is logged.
  // A refused statement's ranges also cover the operands it did not finish
  // or reach (each up to the end of the text); they stay until the next
  // Initialize.
  void BeginSecret();
  void EndSecret();
  bool InSecret() const { return FSecretDepth > 0; }
  const std::vector<TZQBTextRange>& SecretRanges() const { return FSecretRanges; }

  // ---- Depth (ZQB_MAX_NESTING_DEPTH) --------------------------------------------
  // One level of the grammar's recursion (a primary, a query, a block, a
  // control statement), held while the level is parsed; the level past the
  // limit is the syntax error "nested too deeply" at the current token.
  class TNestingLevel {
   public:
    explicit TNestingLevel(TZQBExprParser& Parser);
    ~TNestingLevel() { --FParser.FNestingDepth; }
    TNestingLevel(const TNestingLevel&) = delete;
    TNestingLevel& operator=(const TNestingLevel&) = delete;

   private:
    TZQBExprParser& FParser;
  };
  // Refuses a tree deeper than the limit: the syntax error "nested too
  // deeply" at the token of its first node below the limit (parents first,
  // left operands first). The entry points that parse a whole text call it.
  void CheckTreeDepth(const TZQBExprToken* Tree);
  // CheckTreeDepth of a tree whose nodes were all made after the thread had
  // made MadeBefore (ZQBNodesMadeByThread): no walk when too few were made
  // since for any path to reach the limit.
  void CheckNewTreeDepth(const TZQBExprToken* Tree, uint64_t MadeBefore);
  // One more operator of a chain that Count operators already make: a chain
  // of as many operators as the limit is deeper than the limit, whatever its
  // operands (the syntax error at the operator, the current token).
  void CountChainOperator(int32_t& Count);

  // ---- Keyword look-up (the current token's value) -------------------------
  TZQBTokenOperator FindFunctionKeyword() const;
  TZQBTokenOperator FindStatementKeyword() const;
  TZQBTokenOperator FindControlKeyword() const;
  // The dispatch entry of an operator of the range, or nullptr.
  TZQBParseRoutine FunctionRoutine(TZQBTokenOperator Operator) const;
  TZQBParseRoutine StatementRoutine(TZQBTokenOperator Operator) const;
  TZQBParseRoutine ControlRoutine(TZQBTokenOperator Operator) const;

  // ---- Syntax errors (engine error 700; none returns) -----------------------
  [[noreturn]] void ExpectedCharError(char16_t C);
  [[noreturn]] void ExpectedError(const std::u16string& Text);
  [[noreturn]] void InvalidError(const std::u16string& Reason);
  [[noreturn]] void RaiseSyntaxError(const std::u16string& Message, int32_t Line, int32_t Column);
  static void AppendListItem(std::u16string& Text, const std::u16string& Item);

  // ---- Expression grammar (zqbparseexpr.cpp) --------------------------------
  // A full expression that must reach the end of the text.
  TZQBTokenPtr ParseExpr(TZQBParseOptions ParseOptions);
  TZQBTokenPtr ParseOrExpr(TZQBParseOptions O);
  TZQBTokenPtr ParseAndExpr(TZQBParseOptions O);
  TZQBTokenPtr ParseNotExpr(TZQBParseOptions O);
  TZQBTokenPtr ParseCompareExpr(TZQBParseOptions O);
  TZQBTokenPtr ParseAddExpr(TZQBParseOptions O);
  TZQBTokenPtr ParseMulExpr(TZQBParseOptions O);
  TZQBTokenPtr ParseUnaryExpr(TZQBParseOptions O);
  TZQBTokenPtr ParsePrimary(TZQBParseOptions O);
  // The parts of ParseCompareExpr and ParsePrimary, each in a frame of its
  // own (see README, Tree depth): the comparison or predicate over Left, a
  // constant word (nil for another name), a name's primary, a parenthesized
  // expression or row value, any other primary.
  [[gnu::noinline]] TZQBTokenPtr ParseComparison(TZQBTokenPtr Left, TZQBParseOptions O);
  [[gnu::noinline]] TZQBTokenPtr ParsePredicate(TZQBTokenPtr Left, TZQBParseOptions O);
  [[gnu::noinline]] TZQBTokenPtr ParseNameConstant();
  [[gnu::noinline]] TZQBTokenPtr ParseNamePrimary(TZQBParseOptions O);
  [[gnu::noinline]] TZQBTokenPtr ParseParenthesized(TZQBParseOptions O);
  [[gnu::noinline]] TZQBTokenPtr ParseLiteral(TZQBParseOptions O);
  // "columns wildcard (*) not allowed" when Token is a column reference "*".
  void CheckNotWildcard(const TZQBExprToken* Token);
  // Reads an optional interval unit; false (nothing consumed) when none.
  bool ParseIntervalUnit(int32_t& DataType, int32_t& SubType);
  // The user-defined function call or column reference of a bare name, and
  // the column reference of a (quoted) name.
  TZQBTokenPtr ParseUDFOrColumnRef(TZQBParseOptions O);
  TZQBTokenPtr ParseColumnRef(TZQBParseOptions O);

  // ---- Query grammar -------------------------------------------------------
  TZQBTokenPtr ParseQuery(TZQBParseOptions O);
  // Appends the COLLATE argument and, with poAllowDirection, the direction
  // argument to Token.
  void ParseCollateAndDirection(TZQBExprToken* Token, TZQBParseOptions O);

  // ---- Statements (dispatch by the statement keyword table) ----------------
  TZQBTokenPtr ParseAlter(TZQBParseOptions O);
  TZQBTokenPtr ParseBackup(TZQBParseOptions O);
  TZQBTokenPtr ParseCompare(TZQBParseOptions O);
  TZQBTokenPtr ParseCopyFile(TZQBParseOptions O);
  TZQBTokenPtr ParseCreate(TZQBParseOptions O);
  TZQBTokenPtr ParseDelete(TZQBParseOptions O);
  TZQBTokenPtr ParseDisable(TZQBParseOptions O);
  TZQBTokenPtr ParseDisconnectSession(TZQBParseOptions O);
  TZQBTokenPtr ParseDrop(TZQBParseOptions O);
  TZQBTokenPtr ParseEmptyTable(TZQBParseOptions O);
  TZQBTokenPtr ParseEnable(TZQBParseOptions O);
  TZQBTokenPtr ParseExportTable(TZQBParseOptions O);
  TZQBTokenPtr ParseGrant(TZQBParseOptions O);
  TZQBTokenPtr ParseImportTable(TZQBParseOptions O);
  TZQBTokenPtr ParseInsert(TZQBParseOptions O);
  TZQBTokenPtr ParseLoadUpdates(TZQBParseOptions O);
  TZQBTokenPtr ParseMigrate(TZQBParseOptions O);
  TZQBTokenPtr ParseOptimizeTable(TZQBParseOptions O);
  TZQBTokenPtr ParsePublish(TZQBParseOptions O);
  TZQBTokenPtr ParseRemoveSession(TZQBParseOptions O);
  TZQBTokenPtr ParseRename(TZQBParseOptions O);
  TZQBTokenPtr ParseRepairTable(TZQBParseOptions O);
  TZQBTokenPtr ParseReset(TZQBParseOptions O);
  TZQBTokenPtr ParseRestore(TZQBParseOptions O);
  TZQBTokenPtr ParseRevoke(TZQBParseOptions O);
  TZQBTokenPtr ParseSaveUpdates(TZQBParseOptions O);
  TZQBTokenPtr ParseSelectStatement(TZQBParseOptions O);
  TZQBTokenPtr ParseSetDynamic(TZQBParseOptions O);
  TZQBTokenPtr ParseUnpublish(TZQBParseOptions O);
  TZQBTokenPtr ParseUpdate(TZQBParseOptions O);
  TZQBTokenPtr ParseVerifyTable(TZQBParseOptions O);

  // ---- Control statements (dispatch by the control keyword table) ----------
  TZQBTokenPtr ParseAbort(TZQBParseOptions O);
  TZQBTokenPtr ParseCall(TZQBParseOptions O);
  TZQBTokenPtr ParseCase(TZQBParseOptions O);
  TZQBTokenPtr ParseClose(TZQBParseOptions O);
  TZQBTokenPtr ParseCommit(TZQBParseOptions O);
  TZQBTokenPtr ParseDeclare(TZQBParseOptions O);
  TZQBTokenPtr ParseDeleteCursor(TZQBParseOptions O);
  TZQBTokenPtr ParseExecute(TZQBParseOptions O);
  TZQBTokenPtr ParseFetch(TZQBParseOptions O);
  TZQBTokenPtr ParseIf(TZQBParseOptions O);
  TZQBTokenPtr ParseInsertCursor(TZQBParseOptions O);
  TZQBTokenPtr ParseIterate(TZQBParseOptions O);
  TZQBTokenPtr ParseLeave(TZQBParseOptions O);
  TZQBTokenPtr ParseLog(TZQBParseOptions O);
  TZQBTokenPtr ParseLoop(TZQBParseOptions O);
  TZQBTokenPtr ParseOpen(TZQBParseOptions O);
  TZQBTokenPtr ParsePrepare(TZQBParseOptions O);
  TZQBTokenPtr ParseRaise(TZQBParseOptions O);
  TZQBTokenPtr ParseRefresh(TZQBParseOptions O);
  TZQBTokenPtr ParseRepeat(TZQBParseOptions O);
  TZQBTokenPtr ParseRetry(TZQBParseOptions O);
  TZQBTokenPtr ParseRollback(TZQBParseOptions O);
  TZQBTokenPtr ParseSet(TZQBParseOptions O);
  TZQBTokenPtr ParseStartTransaction(TZQBParseOptions O);
  TZQBTokenPtr ParseUnprepare(TZQBParseOptions O);
  TZQBTokenPtr ParseUpdateCursor(TZQBParseOptions O);
  TZQBTokenPtr ParseUse(TZQBParseOptions O);
  TZQBTokenPtr ParseWhile(TZQBParseOptions O);

 private:
  // Fills FFunctionsTable with the argument parsers of the built-in
  // functions (defined with them).
  void FillFunctionsTable();
  // The error of a grammar routine that is not part of this build yet.
  [[noreturn]] void NotYetParsed(const std::u16string& What);

  // Tokenizer internals.
  // Reads the next token, answers Test() about it and goes back to the
  // current one (also when reading raises).
  template <typename TTest>
  bool PeekNextToken(TTest Test);
  // The current token (a name) equals Keyword, trailing spaces ignored.
  bool TokenTextIsKeyword(std::u16string_view Keyword) const;
  char16_t CharAt(int32_t Pos) const;  // 0 beyond the text
  bool AtEnd() const;
  void AdvanceChar();
  void MarkTokenStart();
  void SkipWhitespaceAndComments();
  // The found text of an error: the token's text, or its kind inside a
  // secret clause.
  std::u16string FoundText() const;
  // On a syntax error: marks the PASSWORD operands the parse did not finish
  // or did not reach, each from its first token to the end of the text (the
  // text of a refused statement may still be logged).
  void MarkUnparsedSecrets();
  void MarkSecretToEnd(int32_t From);
  // Where the current token's text begins (a binary literal: at its X).
  int32_t TokenStart() const;
  TZQBTokenOperator FindKeyword(const TZQBKeyword* Table, int32_t Count,
                                const TZQBTokenOperator* Lookup) const;

  // ---- Set at construction ---------------------------------------------------
  std::array<TZQBTokenOperator, ZQB_FUNCTION_KEYWORD_COUNT> FFunctionsLookupTable{};
  std::array<TZQBParseRoutine, ZQB_FUNCTION_ROUTINE_COUNT> FFunctionsTable{};
  std::array<TZQBTokenOperator, ZQB_STATEMENT_KEYWORD_COUNT> FStatementsLookupTable{};
  std::array<TZQBParseRoutine, ZQB_STATEMENT_ROUTINE_COUNT> FStatementsTable{};
  std::array<TZQBTokenOperator, ZQB_CONTROL_KEYWORD_COUNT> FControlsLookupTable{};
  std::array<TZQBParseRoutine, ZQB_CONTROL_ROUTINE_COUNT> FControlsTable{};

  // ---- The text being parsed and the tokenizer state --------------------------
  TZQBCompiledExpr* FExpr = nullptr;  // reference
  std::u16string FText;  // FExpr's Expression as Initialize found it
  int32_t FTextLength = 0;
  char16_t FToken = 0;
  int32_t FPos = 1;
  int32_t FTokenPos = 1;
  int32_t FTokenLinePos = 1;
  int32_t FTokenLine = 1;
  int32_t FLiteralTokenPos = 0;
  int32_t FControlLine = 0;
  int32_t FLine = 1;
  int32_t FLinePos = 1;
  char16_t FSaveToken = 0;
  int32_t FSavePos = 1;
  int32_t FSaveTokenPos = 1;
  int32_t FSaveTokenLinePos = 1;
  int32_t FSaveTokenLine = 1;
  int32_t FSaveLine = 1;
  int32_t FSaveLinePos = 1;
  // Position after the last character of the token before the current one
  // (where a secret operand ends), saved with the look-ahead state.
  int32_t FLastTokenEnd = 1;
  int32_t FSaveLastTokenEnd = 1;
  TZQBIntegers FLiteralStack;
  int32_t FLiteralStackIndex = 0;
  int32_t FNestingDepth = 0;  // levels held by TNestingLevel
  int32_t FSecretDepth = 0;
  int32_t FSecretStart = 0;
  std::vector<TZQBTextRange> FSecretRanges;
  bool FMarkingUnparsedSecrets = false;

  // ==== Statement entry, procedural language and CREATE =====================
  // (zqbparsestmt.cpp, zqbparseproc.cpp, zqbparsecreate.cpp)
 public:
  // One SQL statement that fills the whole text.
  TZQBTokenPtr ParseStatement(TZQBParseOptions ParseOptions);
  // One procedural statement; LabelName (the label read ahead of it, or
  // empty) names LOOP, REPEAT and WHILE statements.
  TZQBTokenPtr ParseControl(TZQBParseOptions ParseOptions, const std::u16string& LabelName);
  // The stored text of a routine.
  TZQBTokenPtr ParseFunctionRoutine(TZQBParseOptions ParseOptions);
  TZQBTokenPtr ParseProcedureRoutine(TZQBParseOptions ParseOptions);
  TZQBTokenPtr ParseScriptRoutine(TZQBParseOptions ParseOptions);
  TZQBTokenPtr ParseJobRoutine(TZQBParseOptions ParseOptions);
  TZQBTokenPtr ParseTriggerRoutine(TZQBParseOptions ParseOptions);

  // A named block (with poRequireNamedBlock) or a statement list.
  TZQBTokenPtr ParseBlock(TZQBParseOptions Flags, const std::u16string& LabelName);
  // ParseBlock with poRequireNamedBlock added and no label.
  TZQBTokenPtr ParseRoutineBody(TZQBParseOptions ParseOptions);
  // The optional label ahead of a statement (empty when none).
  std::u16string ParseLabel();
  TZQBTokenPtr ParseVariableName();
  TZQBTokenPtr ParseStatementName();
  TZQBTokenPtr ParseStatementReference();
  // The line terminator of the text being parsed.
  char16_t GetLineTerm() const;

  // Routine tokens after their keyword, shared by the routine headers and
  // CREATE. With Source, the text from the first token after the name (for
  // jobs and triggers: from the body) up to the token after the routine is
  // stored there. BodyOptions are the options of the body.
  TZQBTokenPtr ParseFunctionHeading(TZQBParseOptions ParseOptions, TZQBParseOptions BodyOptions,
                                    std::u16string* Source);
  TZQBTokenPtr ParseProcedureHeading(TZQBParseOptions ParseOptions,
                                     TZQBParseOptions BodyOptions, std::u16string* Source);

  // CREATE definitions: each appends the definition to Token (shared with ALTER).
  void ParseDatabaseDefinition(TZQBExprToken* Token, TZQBParseOptions ParseOptions);
  void ParseUserDefinition(TZQBExprToken* Token, TZQBParseOptions ParseOptions);
  void ParseRoleDefinition(TZQBExprToken* Token, TZQBParseOptions ParseOptions);
  void ParseModuleDefinition(TZQBExprToken* Token, TZQBParseOptions ParseOptions);
  void ParseTextFilterDefinition(TZQBExprToken* Token, TZQBParseOptions ParseOptions);
  void ParseWordGeneratorDefinition(TZQBExprToken* Token, TZQBParseOptions ParseOptions);
  void ParseMigratorDefinition(TZQBExprToken* Token, TZQBParseOptions ParseOptions);
  void ParseJobDefinition(TZQBExprToken* Token, TZQBParseOptions ParseOptions);
  void ParseTriggerDefinition(TZQBExprToken* Token, TZQBParseOptions ParseOptions);
  // ALL 4, INSERT 1, UPDATE 2, DELETE 3, LOAD UPDATE 5.
  int32_t ParseTriggerEvent();
  void ParseIndexDefinition(TZQBExprToken* Token, TZQBParseOptions ParseOptions);
  void ParseTextIndexDefinition(TZQBExprToken* Token, TZQBParseOptions ParseOptions);
  void ParseViewDefinition(TZQBExprToken* Token, TZQBParseOptions ParseOptions);
  void ParseFunctionDefinition(TZQBExprToken* Token, TZQBParseOptions ParseOptions);
  void ParseProcedureDefinition(TZQBExprToken* Token, TZQBParseOptions ParseOptions);
  void ParseStoreDefinition(TZQBExprToken* Token, TZQBParseOptions ParseOptions);
  // Appends TRUE for NO BACKUP FILES, else nil.
  void ParseNoBackupFiles(TZQBExprToken* Token);

 private:
  // The label ParseControl was given, read by LOOP, REPEAT and WHILE (the
  // control dispatch routines take only the options).
  std::u16string FControlLabel;
  // ==== End of statement entry, procedural language and CREATE ==============

  // ==== Added for the data-type, definition-clause, function-argument and
  // ==== DML grammar (zqbparsetypes.cpp, zqbparsefuncs.cpp, zqbparsedml.cpp)
 public:
  // Data types and format clauses (zqbparsetypes.cpp). ParseDataType fills
  // the ttDATATYPE token the caller created and owns; ParseFormatClauses
  // appends the four format arguments to Token.
  void ParseDataType(TZQBExprToken* DataTypeToken, TZQBParseOptions O, bool LengthRequired);
  void ParseFormatClauses(TZQBExprToken* Token);
  // Object names: a name (identifier or quoted identifier) as a token of the
  // reader's kind with Name = the name without quotes.
  TZQBTokenPtr ParseBackupName();
  TZQBTokenPtr ParseDatabaseName();
  TZQBTokenPtr ParseUpdatesName();
  TZQBTokenPtr ParseTextFilterName();
  TZQBTokenPtr ParseWordGeneratorName();
  TZQBTokenPtr ParseMigratorName();
  TZQBTokenPtr ParseModuleName();
  TZQBTokenPtr ParseJobName();
  TZQBTokenPtr ParseStoreName();
  TZQBTokenPtr ParseFileName();
  TZQBTokenPtr ParseUserName();
  TZQBTokenPtr ParseRoleName();
  TZQBTokenPtr ParseAuthorizationName();
  TZQBTokenPtr ParseColumnName();
  TZQBTokenPtr ParseConstraintName();
  TZQBTokenPtr ParseViewName();
  TZQBTokenPtr ParseProcedureName();
  TZQBTokenPtr ParseFunctionName();
  TZQBTokenPtr ParseIndexName();
  TZQBTokenPtr ParseTriggerName();
  TZQBTokenPtr ParseCursorName();
  TZQBTokenPtr ParseParamName();
  // A ttTABLE name whose DatabaseName starts as DefaultDatabaseName.
  TZQBTokenPtr ParseTableName(TZQBParseOptions O, const std::u16string& DefaultDatabaseName);
  TZQBTokenPtr ParsePrivilege();
  TZQBTokenPtr ParseParam(TZQBParseOptions O);
  TZQBTokenPtr ParseParamList(TZQBParseOptions O);
  TZQBTokenPtr ParseRoutineResult(TZQBParseOptions O);
  // The WHEN condition clause of a trigger, or nullptr without WHEN.
  TZQBTokenPtr ParseWhenCondition(TZQBParseOptions O);
  TZQBTokenPtr ParseDayList();
  TZQBTokenPtr ParseDay();
  TZQBTokenPtr ParseMonthList();
  TZQBTokenPtr ParseProcedureRef(TZQBParseOptions O);
  // Built-in function argument parsers (zqbparsefuncs.cpp), one per family
  // of syntaxes; FFunctionsTable maps each function operator to one of them.
  TZQBTokenPtr ParseAggregateFunction(TZQBParseOptions O);
  TZQBTokenPtr ParseOneArgumentFunction(TZQBParseOptions O);
  TZQBTokenPtr ParseTwoArgumentFunction(TZQBParseOptions O);
  TZQBTokenPtr ParseOptionalArgumentFunction(TZQBParseOptions O);
  TZQBTokenPtr ParseThreeArgumentFunction(TZQBParseOptions O);
  TZQBTokenPtr ParseNoArgumentFunction(TZQBParseOptions O);
  TZQBTokenPtr ParseCursorFunction(TZQBParseOptions O);
  TZQBTokenPtr ParseCastFunction(TZQBParseOptions O);
  TZQBTokenPtr ParseExtractFunction(TZQBParseOptions O);
  TZQBTokenPtr ParseTrimFunction(TZQBParseOptions O);
  TZQBTokenPtr ParseTrimSpacesFunction(TZQBParseOptions O);
  TZQBTokenPtr ParseCaseFunction(TZQBParseOptions O);
  TZQBTokenPtr ParseCoalesceFunction(TZQBParseOptions O);
  // ==== End of the added block

  // ==== Table definitions: CREATE TABLE, ALTER TABLE and their clauses
  // ==== (zqbparsetable.cpp)
 public:
  // Entered after CREATE with TEMPORARY or TABLE as the current token, and
  // after ALTER with TABLE as the current token; each returns the whole
  // statement token (ttDYNSTATEMENT, kind code 10).
  TZQBTokenPtr ParseCreateTable(TZQBParseOptions O);
  TZQBTokenPtr ParseAlterTable(TZQBParseOptions O);
  // Positions 1 to 3 of CREATE TABLE and of ALTER TABLE.
  void ParseTableDefinition(TZQBExprToken* Token, TZQBParseOptions O);
  void ParseTableAlterations(TZQBExprToken* Token, TZQBParseOptions O);
  // Appends positions 4 to 17 to a table statement token.
  void ParseTableAttributes(TZQBExprToken* Token);
  // Column clauses; each gives nil when its clause is absent.
  TZQBTokenPtr ParseColumnCompression();
  TZQBTokenPtr ParseColumnDefault(bool KeywordRequired);
  // Entered with GENERATED / COMPUTED as the current token.
  TZQBTokenPtr ParseGenerated();
  TZQBTokenPtr ParseComputed();
  TZQBTokenPtr ParseNotNull();
  TZQBTokenPtr ParseColumnDescription();
  TZQBTokenPtr ParseErrorCodeMessage();
  TZQBTokenPtr ParseConstraintDescription();
  // Constraints: the ttCONSTRAINT token with its five body arguments.
  TZQBTokenPtr ParseConstraint(TZQBParseOptions O);
  void ParseConstraintBody(TZQBExprToken* Constraint, TZQBParseOptions O);
  TZQBTokenPtr ParseConstraintColumns(TZQBParseOptions O);
  // Appends the update action and the delete action (each nil when absent).
  void ParseReferentialActions(TZQBExprToken* Constraint);
  // Appends one action (nil for NO ACTION).
  void ParseReferentialAction(TZQBExprToken* Constraint);
  // ==== End of the table definition block
};
