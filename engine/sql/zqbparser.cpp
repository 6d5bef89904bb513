// Parser core: tokenizer, token tests, syntax errors, source-text capture,
// secret clauses, keyword tables and dispatch tables. Lexical rules are in
// engine/sql/README.md (Tokens); the grammar lives in zqbparse*.cpp.
#include "engine/sql/zqbparser.h"

#include <algorithm>
#include <typeinfo>

#include "engine/foundation/zqbcharset.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbexpr.h"

// ---- Keyword tables (sorted as CompareIgnoreCase orders them) ----------------

const std::array<TZQBKeyword, ZQB_FUNCTION_KEYWORD_COUNT> ZQBFunctionKeywords = {{
    {u"ABORTED", toABORTED},       {u"ABS", toABS},
    {u"ACOS", toACOS},             {u"ALLTRIM", toTRIMBOTH},
    {u"ASIN", toASIN},             {u"ATAN", toATAN},
    {u"ATAN2", toATAN2},           {u"AVG", toAVG},
    {u"BITCLEAR", toNONE},         {u"BITSET", toNONE},
    {u"BITTEST", toNONE},          {u"BOF", toBOF},
    {u"CARDINALITY", toCARDINALITY}, {u"CASE", toICASE},
    {u"CAST", toCAST},             {u"CEIL", toCEILING},
    {u"CEILING", toCEILING},       {u"CHARACTER_LENGTH", toLENGTH},
    {u"CHAR_LENGTH", toLENGTH},    {u"COALESCE", toCOALESCE},
    {u"COLUMNCOUNT", toCOLCOUNT},  {u"COLUMNNAME", toCOLNAME},
    {u"CONCAT", toCONCAT},         {u"COS", toCOS},
    {u"COT", toCOT},               {u"COUNT", toCOUNT},
    {u"CURRENT_COMPUTER", toCURCOMPUTER}, {u"CURRENT_DATABASE", toCURDATABASE},
    {u"CURRENT_DATE", toCURDATE},  {u"CURRENT_GUID", toCURGUID},
    {u"CURRENT_SESSIONID", toCURSESSIONID}, {u"CURRENT_TIME", toCURTIME},
    {u"CURRENT_TIMESTAMP", toCURTIMESTAMP}, {u"CURRENT_USER", toCURUSER},
    {u"CURRENT_VERSION", toCURVERSION}, {u"DEGREES", toDEGREES},
    {u"EOF", toEOF},               {u"ERRORCODE", toERRORCODE},
    {u"ERRORMSG", toERRORMSG},     {u"EXISTS", toEXISTS},
    {u"EXP", toEXP},               {u"EXTRACT", toEXTRACT},
    {u"FLOOR", toFLOOR},           {u"IF", toIIF},
    {u"IFNULL", toIFNULL},         {u"INTRANSACTION", toINTRANS},
    {u"LASTIDENTITY", toLASTIDENTITY}, {u"LCASE", toLOWER},
    {u"LEFT", toLEFT},             {u"LENGTH", toLENGTH},
    {u"LIST", toLIST},             {u"LN", toLOG},
    {u"LOADINGUPDATES", toLOADINGUPDATES}, {u"LOG", toLOG},
    {u"LOG10", toLOG10},           {u"LOWER", toLOWER},
    {u"LTRIM", toTRIMLEADING},     {u"MAX", toMAX},
    {u"MIN", toMIN},               {u"NULLIF", toNULLIF},
    {u"OCCURS", toOCCURS},         {u"OPERATION", toOPERATION},
    {u"PI", toPI},                 {u"POS", toPOS},
    {u"POSITION", toPOS},          {u"POWER", toPOWER},
    {u"QUOTEDSTR", toQUOTEDSTR},   {u"RADIANS", toRADIANS},
    {u"RAND", toRAND},             {u"REPEAT", toREPEATSTR},
    {u"REPLACE", toREPLACE},       {u"RIGHT", toRIGHT},
    {u"ROUND", toROUND},           {u"ROWCOUNT", toROWCOUNT},
    {u"ROWSAFFECTED", toROWSAFFECTED}, {u"RTRIM", toTRIMTRAILING},
    {u"RUNSUM", toRUNSUM},         {u"SENSITIVE", toSENSITIVE},
    {u"SIGN", toSIGN},             {u"SIN", toSIN},
    {u"SQRT", toSQRT},             {u"STDDEV", toSTDDEV},
    {u"STMTRESULT", toSTMTRESULT}, {u"SUBSTR", toSUBSTRING},
    {u"SUBSTRING", toSUBSTRING},   {u"SUM", toSUM},
    {u"TAN", toTAN},               {u"TRIM", toTRIM},
    {u"TRUNC", toTRUNCATE},        {u"TRUNCATE", toTRUNCATE},
    {u"UCASE", toUPPER},           {u"UPPER", toUPPER},
}};

// The order must stay the one CompareIgnoreCase gives, because FindKeyword can fall back to a
// binary search. TABLE shares toSELECT with SELECT, so a statement starting with either word is
// dispatched to ParseSelectStatement.
const std::array<TZQBKeyword, ZQB_STATEMENT_KEYWORD_COUNT> ZQBStatementKeywords = {{
    {u"ALTER", toALTER},         {u"BACKUP", toBACKUPDB},
    {u"COMPARE", toCOMPAREDB},   {u"COPY", toCOPYFILE},
    {u"CREATE", toCREATE},       {u"DELETE", toDELETE},
    {u"DISABLE", toDISABLE},     {u"DISCONNECT", toDISCONNECTSESSION},
    {u"DROP", toDROP},           {u"EMPTY", toEMPTYTABLE},
    {u"ENABLE", toENABLE},       {u"EXPORT", toEXPORTTABLE},
    {u"GRANT", toGRANT},         {u"IMPORT", toIMPORTTABLE},
    {u"INSERT", toINSERT},       {u"LOAD", toLOADDBUPDATES},
    {u"MIGRATE", toMIGRATEDB},   {u"OPTIMIZE", toOPTIMIZETABLE},
    {u"PUBLISH", toPUBLISH},     {u"REMOVE", toREMOVESESSION},
    {u"RENAME", toRENAME},       {u"REPAIR", toREPAIRTABLE},
    {u"RESET", toRESET},         {u"RESTORE", toRESTOREDB},
    {u"REVOKE", toREVOKE},       {u"SAVE", toSAVEDBUPDATES},
    {u"SELECT", toSELECT},       {u"SET", toSETDYN},
    {u"TABLE", toSELECT},        {u"UNPUBLISH", toUNPUBLISH},
    {u"UPDATE", toUPDATE},       {u"VERIFY", toVERIFYTABLE},
}};

// Some words stand here and in the other tables with another operator: SET is toSET here but
// toSETDYN among the statements, and IF is toIF here but toIIF among the functions. Which meaning
// a word gets therefore depends on which Find...Keyword method the caller uses.
const std::array<TZQBKeyword, ZQB_CONTROL_KEYWORD_COUNT> ZQBControlKeywords = {{
    {u"ABORT", toABORT},         {u"CALL", toCALL},
    {u"CASE", toCASE},           {u"CLOSE", toCLOSE},
    {u"COMMIT", toCOMMIT},       {u"DECLARE", toDECLARE},
    {u"DELETE", toDELETECURSOR}, {u"EXECUTE", toEXECUTE},
    {u"FETCH", toFETCH},         {u"IF", toIF},
    {u"INSERT", toINSERTCURSOR}, {u"ITERATE", toITERATE},
    {u"LEAVE", toLEAVE},         {u"LOG", toLOGEVENT},
    {u"LOOP", toLOOP},           {u"OPEN", toOPEN},
    {u"PREPARE", toPREPARE},     {u"RAISE", toRAISE},
    {u"REFRESH", toREFRESH},     {u"REPEAT", toREPEAT},
    {u"RETRY", toRETRY},         {u"ROLLBACK", toROLLBACK},
    {u"SET", toSET},             {u"START", toSTARTTRANS},
    {u"UNPREPARE", toUNPREPARE}, {u"UPDATE", toUPDATECURSOR},
    {u"USE", toUSEDB},           {u"WHILE", toWHILE},
}};

// ---- Construction and set-up --------------------------------------------------

TZQBExprParser::TZQBExprParser() {
  // Each lookup table runs parallel to its keyword table: FindKeyword finds a position in the
  // names and returns the operator at the same position here.
  for (int32_t i = 0; i < ZQB_FUNCTION_KEYWORD_COUNT; ++i)
    FFunctionsLookupTable[i] = ZQBFunctionKeywords[i].Operator;
  for (int32_t i = 0; i < ZQB_STATEMENT_KEYWORD_COUNT; ++i)
    FStatementsLookupTable[i] = ZQBStatementKeywords[i].Operator;
  for (int32_t i = 0; i < ZQB_CONTROL_KEYWORD_COUNT; ++i)
    FControlsLookupTable[i] = ZQBControlKeywords[i].Operator;

  FillFunctionsTable();

  // Slots are numbered from the first statement operator, so Op must lie between
  // ZQB_FIRST_STATEMENT and ZQB_LAST_STATEMENT. StatementRoutine checks that range when it reads;
  // this lambda writes without a check.
  auto statement = [this](TZQBTokenOperator Op, TZQBParseRoutine Routine) {
    FStatementsTable[Op - ZQB_FIRST_STATEMENT] = Routine;
  };
  statement(toALTER, &TZQBExprParser::ParseAlter);
  statement(toBACKUPDB, &TZQBExprParser::ParseBackup);
  statement(toCOMPAREDB, &TZQBExprParser::ParseCompare);
  statement(toCOPYFILE, &TZQBExprParser::ParseCopyFile);
  statement(toCREATE, &TZQBExprParser::ParseCreate);
  statement(toDELETE, &TZQBExprParser::ParseDelete);
  statement(toDISABLE, &TZQBExprParser::ParseDisable);
  statement(toDISCONNECTSESSION, &TZQBExprParser::ParseDisconnectSession);
  statement(toDROP, &TZQBExprParser::ParseDrop);
  statement(toEMPTYTABLE, &TZQBExprParser::ParseEmptyTable);
  statement(toENABLE, &TZQBExprParser::ParseEnable);
  statement(toEXPORTTABLE, &TZQBExprParser::ParseExportTable);
  statement(toGRANT, &TZQBExprParser::ParseGrant);
  statement(toIMPORTTABLE, &TZQBExprParser::ParseImportTable);
  statement(toINSERT, &TZQBExprParser::ParseInsert);
  statement(toLOADDBUPDATES, &TZQBExprParser::ParseLoadUpdates);
  statement(toMIGRATEDB, &TZQBExprParser::ParseMigrate);
  statement(toOPTIMIZETABLE, &TZQBExprParser::ParseOptimizeTable);
  statement(toPUBLISH, &TZQBExprParser::ParsePublish);
  statement(toREMOVESESSION, &TZQBExprParser::ParseRemoveSession);
  statement(toRENAME, &TZQBExprParser::ParseRename);
  statement(toREPAIRTABLE, &TZQBExprParser::ParseRepairTable);
  statement(toRESET, &TZQBExprParser::ParseReset);
  statement(toRESTOREDB, &TZQBExprParser::ParseRestore);
  statement(toREVOKE, &TZQBExprParser::ParseRevoke);
  statement(toSAVEDBUPDATES, &TZQBExprParser::ParseSaveUpdates);
  statement(toSELECT, &TZQBExprParser::ParseSelectStatement);
  statement(toSETDYN, &TZQBExprParser::ParseSetDynamic);
  statement(toUNPUBLISH, &TZQBExprParser::ParseUnpublish);
  statement(toUPDATE, &TZQBExprParser::ParseUpdate);
  statement(toVERIFYTABLE, &TZQBExprParser::ParseVerifyTable);

  // Same scheme as for statements, counted from ZQB_FIRST_CONTROL; a new control operator needs a
  // keyword entry above and a routine here.
  auto control = [this](TZQBTokenOperator Op, TZQBParseRoutine Routine) {
    FControlsTable[Op - ZQB_FIRST_CONTROL] = Routine;
  };
  control(toABORT, &TZQBExprParser::ParseAbort);
  control(toCALL, &TZQBExprParser::ParseCall);
  control(toCASE, &TZQBExprParser::ParseCase);
  control(toCLOSE, &TZQBExprParser::ParseClose);
  control(toCOMMIT, &TZQBExprParser::ParseCommit);
  control(toDECLARE, &TZQBExprParser::ParseDeclare);
  control(toDELETECURSOR, &TZQBExprParser::ParseDeleteCursor);
  control(toEXECUTE, &TZQBExprParser::ParseExecute);
  control(toFETCH, &TZQBExprParser::ParseFetch);
  control(toIF, &TZQBExprParser::ParseIf);
  control(toINSERTCURSOR, &TZQBExprParser::ParseInsertCursor);
  control(toITERATE, &TZQBExprParser::ParseIterate);
  control(toLEAVE, &TZQBExprParser::ParseLeave);
  control(toLOGEVENT, &TZQBExprParser::ParseLog);
  control(toLOOP, &TZQBExprParser::ParseLoop);
  control(toOPEN, &TZQBExprParser::ParseOpen);
  control(toPREPARE, &TZQBExprParser::ParsePrepare);
  control(toRAISE, &TZQBExprParser::ParseRaise);
  control(toREFRESH, &TZQBExprParser::ParseRefresh);
  control(toREPEAT, &TZQBExprParser::ParseRepeat);
  control(toRETRY, &TZQBExprParser::ParseRetry);
  control(toROLLBACK, &TZQBExprParser::ParseRollback);
  control(toSET, &TZQBExprParser::ParseSet);
  control(toSTARTTRANS, &TZQBExprParser::ParseStartTransaction);
  control(toUNPREPARE, &TZQBExprParser::ParseUnprepare);
  control(toUPDATECURSOR, &TZQBExprParser::ParseUpdateCursor);
  control(toUSEDB, &TZQBExprParser::ParseUse);
  control(toWHILE, &TZQBExprParser::ParseWhile);
}

TZQBExprParser::~TZQBExprParser() = default;

// Resets the state for a new text and reads its first token, so grammar routines start with a
// current token. A null ExprToParse is parsed as an empty text. The first token may already raise
// a syntax error, which is why FExpr is set before anything is read.
void TZQBExprParser::Initialize(TZQBCompiledExpr* ExprToParse) {
  FExpr = ExprToParse;
  FText = ExprToParse != nullptr ? ExprToParse->Expression() : std::u16string();
  FTextLength = static_cast<int32_t>(FText.size());
  FToken = ZQB_TOKEN_END;
  // Positions, lines and columns all count from 1; the character at position p is FText[p - 1].
  FPos = FTokenPos = FTokenLinePos = FTokenLine = FLine = FLinePos = 1;
  FLastTokenEnd = 1;
  // Sixteen open captures fit before BeginLiteral has to enlarge the stack.
  FLiteralStack.assign(16, 0);
  FLiteralStackIndex = 0;
  FNestingDepth = 0;
  FSecretDepth = 0;
  FSecretStart = 0;
  // Ranges left from an earlier text would make FoundText hide tokens of this one.
  FSecretRanges.clear();
  // Must come last: it reads FText and moves the positions set above.
  NextToken();
}

// ---- Tokenizer ----------------------------------------------------------------

namespace {

// The character classes of the tokenizer for codes 0 to 255, read once from
// the engine's classes; codes above 255 ask the engine's classes directly.
enum : uint8_t {
  // Each class is one bit, so a character can belong to several classes and one mask can test more
  // than one: IsNameChar uses 2 | 4 = 6.
  kWhitespace = 1,
  kIdentifierStart = 2,
  kDigit = 4,
  kLineBreak = 8,
  kSign = 16,
  kExponent = 32,
};

struct TZQBTokenCharClasses {
  std::array<uint8_t, 256> Flags{};
  TZQBTokenCharClasses() {
    for (int32_t i = 0; i < 256; ++i) {
      const char16_t c = static_cast<char16_t>(i);
      Flags[i] = static_cast<uint8_t>(
          (IsWhitespaceChar(c) ? kWhitespace : 0) |
          (IsIdentifierStartChar(c) ? kIdentifierStart : 0) | (IsDigitChar(c) ? kDigit : 0) |
          (IsLineBreakChar(c) ? kLineBreak : 0) | (IsSignChar(c) ? kSign : 0) |
          (IsExponentChar(c) ? kExponent : 0));
    }
  }
};

// Made on first use, so that a parser used while the program starts finds
// it ready.
inline const uint8_t* TokenCharFlags() {
  // A function-local static is built once, on the first call, even when several threads arrive
  // together; after that the table is only read.
  static const TZQBTokenCharClasses classes;
  return classes.Flags.data();
}

// The tests below take the table from TokenCharFlags, fetched once per
// token.
inline bool InClass(const uint8_t* F, char16_t C, uint8_t Class, bool (*Slow)(char16_t)) {
  // The table has 256 entries, so the bound must be tested before F is indexed; higher codes go to
  // the engine's own test function.
  return C < 256 ? (F[C] & Class) != 0 : Slow(C);
}
inline bool IsWhite(const uint8_t* F, char16_t C) {
  return InClass(F, C, kWhitespace, IsWhitespaceChar);
}
inline bool IsNameStart(const uint8_t* F, char16_t C) {
  return InClass(F, C, kIdentifierStart, IsIdentifierStartChar);
}
inline bool IsDigit(const uint8_t* F, char16_t C) { return InClass(F, C, kDigit, IsDigitChar); }
inline bool IsNameChar(const uint8_t* F, char16_t C) {
  // One look-up covers both classes here. Above 255 the engine's identifier test is asked
  // directly, as InClass takes just one class function.
  return C < 256 ? (F[C] & (kIdentifierStart | kDigit)) != 0 : IsIdentifierChar(C);
}
inline bool IsLineBreak(const uint8_t* F, char16_t C) {
  return InClass(F, C, kLineBreak, IsLineBreakChar);
}
inline bool IsSign(const uint8_t* F, char16_t C) { return InClass(F, C, kSign, IsSignChar); }
inline bool IsExponent(const uint8_t* F, char16_t C) {
  return InClass(F, C, kExponent, IsExponentChar);
}

// Keyword comparison as EqualsIgnoreCase does it (the engine's case table,
// trailing spaces ignored), for the hot keyword tests.
inline bool SameKeyword(const char16_t* Text, size_t TextLength, std::u16string_view Keyword) {
  while (TextLength > 0 && Text[TextLength - 1] == u' ') --TextLength;
  // The keyword loses its trailing blanks as the text did, so "SET " and "SET" are both compared
  // at length 3.
  size_t k = Keyword.size();
  while (k > 0 && Keyword[k - 1] == u' ') --k;
  if (TextLength != k) return false;
  for (size_t i = 0; i < k; ++i) {
    const char16_t a = Text[i];
    const char16_t b = Keyword[i];
    // Units that are already equal skip the case table; only differing ones, such as e and E, are
    // folded.
    if (a != b && UpperCaseTable[a] != UpperCaseTable[b]) return false;
  }
  return true;
}

// Tells whether C forms a token by itself whatever follows it. The excluded characters can start
// something longer: quotes a string or name, # a character code, a point a number, and - or / a
// comment. Zero is excluded because CharAt returns it outside the text.
inline bool IsSingleCharToken(const uint8_t* F, char16_t C) {
  return C != 0 && !IsWhite(F, C) && !IsNameStart(F, C) && !IsDigit(F, C) && C != u'\'' &&
         C != u'"' && C != u'#' && C != u'.' && C != u'-' && C != u'/';
}

}  // namespace

// Pos counts from 1. Outside the text the result is 0, so looking one character ahead needs no
// bounds check; but a 0 inside the text looks the same, so code that must tell the two apart also
// compares the position with FTextLength.
char16_t TZQBExprParser::CharAt(int32_t Pos) const {
  return Pos >= 1 && Pos <= FTextLength ? FText[Pos - 1] : char16_t{0};
}

bool TZQBExprParser::AtEnd() const { return FPos > FTextLength; }

// Steps over one character, or over one line break as a whole, and keeps FLine and FLinePos in
// step. With CR at position 5 and LF at 6, FPos becomes 7, FLine rises by one and FLinePos becomes
// 7; counting the two separately would give two lines.
void TZQBExprParser::AdvanceChar() {
  const char16_t c = CharAt(FPos);
  if (c == u'\n') {
    ++FPos;
  } else if (c == u'\r') {
    FPos += CharAt(FPos + 1) == u'\n' && FPos + 1 <= FTextLength ? 2 : 1;
  } else {
    ++FPos;
    return;
  }
  ++FLine;
  FLinePos = FPos;
}

// Besides opening a token, this is called before an error is raised, so that the reported column
// is where the closing character was expected and not where the token began.
void TZQBExprParser::MarkTokenStart() {
  FTokenPos = FPos;
  FTokenLinePos = FLinePos;
  FTokenLine = FLine;
}

// Alternates between white space and comments until neither is found, since each may follow the
// other. Leaves FPos on the first character of a token or just past the end of the text.
void TZQBExprParser::SkipWhitespaceAndComments() {
  const uint8_t* const f = TokenCharFlags();
  while (true) {
    while (FPos <= FTextLength) {
      const char16_t w = FText[FPos - 1];
      if (!IsWhite(f, w)) break;
      // Only CR and LF change the line count, so other white space is passed without calling
      // AdvanceChar.
      if (w == u'\n' || w == u'\r')
        AdvanceChar();
      else
        ++FPos;
    }
    if (AtEnd()) return;
    const char16_t c = CharAt(FPos);
    const char16_t next = FPos + 1 <= FTextLength ? CharAt(FPos + 1) : char16_t{0};
    if (c == u'-' && next == u'-') {
      // The loop stops in front of the line break and leaves it to the next round, where
      // AdvanceChar counts the line.
      FPos += 2;
      while (!AtEnd() && !IsLineBreak(f, CharAt(FPos))) ++FPos;
      continue;
    }
    if (c == u'/' && next == u'*') {
      FPos += 2;
      bool closed = false;
      while (!AtEnd()) {
        if (CharAt(FPos) == u'*') {
          if (FPos == FTextLength) break;  // a '*' that is the last character
          if (CharAt(FPos + 1) == u'/') {
            FPos += 2;
            closed = true;
            break;
          }
        }
        // AdvanceChar rather than a plain increment, because a comment may span lines and each one
        // must be counted.
        AdvanceChar();
      }
      if (!closed) {
        // Unterminated: reported at the end of the text.
        FPos = FTextLength + 1;
        // With the token start past the end of the text, ExpectedCharError words this as a missing
        // character instead of naming a found token.
        MarkTokenStart();
        ExpectedCharError(u'/');
      }
      continue;
    }
    return;
  }
}

// Reads the next token, chosen by its first character, and leaves FPos just behind it. An
// unterminated string, quoted name, binary literal or comment raises a syntax error; FToken then
// still holds the previous token's kind, because it is set only once a token is complete.
char16_t TZQBExprParser::NextToken() {
  // FPos still stands right behind the previous token here. It is kept before blanks are skipped
  // so that EndSecret can end its range there, without the white space that follows.
  FLastTokenEnd = FPos;
  if (AtEnd()) {
    MarkTokenStart();
    FToken = ZQB_TOKEN_END;
    return FToken;
  }
  const uint8_t* const f = TokenCharFlags();
  // Most tokens follow one blank or none: a token that starts no comment
  // there is read without the general skip.
  {
    // Looks past at most one blank. When nothing follows, w is set to a blank, which sends the
    // case to the general skip. No line count is needed on the short way, since a blank is not a
    // line break.
    int32_t pos = FPos;
    if (FText[pos - 1] == u' ') ++pos;
    const char16_t w = pos <= FTextLength ? FText[pos - 1] : u' ';
    if (!IsWhite(f, w) && w != u'-' && w != u'/')
      FPos = pos;
    else
      SkipWhitespaceAndComments();
  }
  // Tested again because only blanks or comments may have been left, which the check at the top
  // cannot see.
  if (AtEnd()) {
    MarkTokenStart();
    FToken = ZQB_TOKEN_END;
    return FToken;
  }
  MarkTokenStart();
  const char16_t c = CharAt(FPos);

  if (IsNameStart(f, c)) {
    // The apostrophe must follow the X directly: X'0A' is one binary literal, while X '0A' is a
    // name and then a string.
    if ((c == u'X' || c == u'x') && CharAt(FPos + 1) == u'\'' && FPos + 1 <= FTextLength) {
      AdvanceChar();
      MarkTokenStart();  // the token's text starts at the apostrophe
      AdvanceChar();
      // The first apostrophe ends the literal; there is no doubling as in strings, and the
      // characters between are not checked here.
      while (true) {
        if (AtEnd()) {
          MarkTokenStart();
          ExpectedCharError(u'\'');
        }
        if (CharAt(FPos) == u'\'') break;
        AdvanceChar();
      }
      ++FPos;
      FToken = ZQB_TOKEN_BINARY;
      return FToken;
    }
    // Digits may follow the first character, though they cannot start a name.
    const char16_t* text = FText.data();
    int32_t pos = FPos;
    while (pos <= FTextLength && IsNameChar(f, text[pos - 1])) ++pos;
    FPos = pos;
    FToken = ZQB_TOKEN_NAME;
    return FToken;
  }

  // Digits are optional here, so a lone # is a character code token too. "#1#2" gives two tokens,
  // because the second # is no digit and stops the first.
  if (c == u'#') {
    ++FPos;
    while (!AtEnd() && IsDigit(f, CharAt(FPos))) ++FPos;
    FToken = ZQB_TOKEN_CHAR_CODE;
    return FToken;
  }

  if (c == u'\'') {
    // The position is kept in a local while the text is read; the line
    // count moves at each line break as AdvanceChar moves it.
    const char16_t* const text = FText.data();
    const int32_t length = FTextLength;
    int32_t pos = FPos;
    // Each round passes the character at pos, starting with the opening apostrophe, and then tests
    // the one after it. For 'a''b' at positions 1 to 6, the apostrophe at 3 is followed by another
    // at 4, so the loop goes on and passes that one as an ordinary character; the one at 6 has
    // nothing behind it, and FPos becomes 7. The empty string '' ends in the first round.
    while (true) {
      const char16_t a = text[pos - 1];  // pos <= length here
      if (a == u'\n') {
        ++pos;
        ++FLine;
        FLinePos = pos;
      } else if (a == u'\r') {
        // pos counts from 1, so text[pos] is the character after the CR; the length test must come
        // first. CR LF is passed as a single line break.
        pos += pos + 1 <= length && text[pos] == u'\n' ? 2 : 1;
        ++FLine;
        FLinePos = pos;
      } else {
        ++pos;
      }
      // The text ended inside the string. The line count has followed the breaks in it, so the
      // error names the last line and not the one where the string opened.
      if (pos > length) {
        FPos = pos;
        MarkTokenStart();
        ExpectedCharError(u'\'');
      }
      if (text[pos - 1] == u'\'') {
        ++pos;
        if (pos > length || text[pos - 1] != u'\'') break;
        // A doubled apostrophe: the loop continues with the second one.
      }
    }
    FPos = pos;
    FToken = ZQB_TOKEN_STRING;
    return FToken;
  }

  // Unlike a string, a quoted name may not cross a line break. A doubled quote is passed as a pair
  // and stays in the token text; GetTokenValue reduces it later. Two quotes with nothing between
  // give an empty name token.
  if (c == u'"') {
    const char16_t* const text = FText.data();
    const int32_t length = FTextLength;
    int32_t pos = FPos + 1;
    while (true) {
      const char16_t q = pos <= length ? text[pos - 1] : char16_t{0};
      if (q == u'"') {
        ++pos;
        if (pos > length || text[pos - 1] != u'"') break;
        ++pos;
        continue;
      }
      // The position is tested as well as the class, because q is 0 past the end, which the line
      // break test does not stand for.
      if (pos > length || IsLineBreak(f, q)) {
        FPos = pos;
        MarkTokenStart();
        ExpectedCharError(u'"');
      }
      ++pos;
    }
    FPos = pos;
    FToken = ZQB_TOKEN_QUOTED_NAME;
    return FToken;
  }

  // Takes everything that may continue a number, without checking that the whole is well formed:
  // "1..2" is one token. A sign is taken only right after an exponent character, so 1.5E-3 is one
  // token but 1-3 stops after the 1. At least one character must already have been read, since
  // FPos - 1 is looked at.
  auto numberTail = [this, f](bool AllowPoint) {
    while (!AtEnd()) {
      const char16_t d = CharAt(FPos);
      if (IsDigit(f, d) || (AllowPoint && d == u'.') || IsExponent(f, d) ||
          (IsSign(f, d) && IsExponent(f, CharAt(FPos - 1)))) {
        ++FPos;
      } else {
        break;
      }
    }
  };

  if (IsDigit(f, c)) {
    while (!AtEnd() && IsDigit(f, CharAt(FPos))) ++FPos;
    FToken = ZQB_TOKEN_INTEGER;
    // Whatever numberTail adds makes the token a general number: "12" stays an integer, while
    // "12.5" and also "12." do not.
    const int32_t end = FPos;
    numberTail(true);
    if (FPos != end) FToken = ZQB_TOKEN_NUMBER;
    return FToken;
  }

  // A point starts a number only when a digit follows; otherwise it becomes a token of its own, as
  // the qualifiers read by ParseTableRefName need. The tail then takes no second point, so ".5.2"
  // is read as .5 and .2.
  if (c == u'.' && IsDigit(f, CharAt(FPos + 1)) && FPos + 1 <= FTextLength) {
    ++FPos;
    numberTail(false);
    FToken = ZQB_TOKEN_NUMBER;
    return FToken;
  }

  // For any other character the token code is the character itself.
  ++FPos;
  FToken = c;
  return FToken;
}

// The clamps keep substr within bounds when the token lies at or past the end, where the result is
// empty. For a binary literal the leading X is not included, because FTokenPos is on the
// apostrophe.
std::u16string TZQBExprParser::GetTokenText() const {
  const int32_t start = std::min(FTokenPos, FTextLength + 1);
  const int32_t count = std::max(0, std::min(FPos, FTextLength + 1) - start);
  return FText.substr(start - 1, count);
}

// Gives the token's meaning rather than its spelling: the outer quotes are removed and doubled
// quotes reduced to one. The first two cases are shortcuts that need no undoubling; the rest goes
// through the general steps at the end.
std::u16string TZQBExprParser::GetTokenValue() const {
  // An identifier holds identifier characters only: nothing to undouble.
  if (FToken == ZQB_TOKEN_NAME) return GetTokenText();
  if (FToken == ZQB_TOKEN_STRING || FToken == ZQB_TOKEN_QUOTED_NAME) {
    // Most strings and quoted names hold no quote of either kind: their
    // value is the text between the quotes as it stands.
    const int32_t start = std::min(FTokenPos, FTextLength + 1);
    const int32_t count = std::max(0, std::min(FPos, FTextLength + 1) - start);
    if (count >= 2) {
      // start counts from 1, so data() + start is already the character behind the opening quote.
      // For 'abc' at position 1, start is 1 and count 5, which gives the three characters from
      // index 1.
      const std::u16string_view inner(FText.data() + start, size_t(count - 2));
      if (inner.find_first_of(u"'\"") == std::u16string_view::npos) return std::u16string(inner);
    }
  }
  std::u16string text = GetTokenText();
  // A binary literal loses its apostrophes here as well; its X was left out by GetTokenText.
  if (FToken == ZQB_TOKEN_STRING || FToken == ZQB_TOKEN_QUOTED_NAME || FToken == ZQB_TOKEN_BINARY)
    text = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::u16string();
  // In a string only the apostrophe is doubled, so 'it''s' becomes it's and double quotes inside
  // are kept. Quoted names and the remaining kinds have both quote characters reduced.
  if (FToken == ZQB_TOKEN_STRING) return UndoubleChar(u'\'', text);
  return UndoubleChar(u'"', UndoubleChar(u'\'', text));
}

// Column of the current token, from 1. At the end of the text it is the column of the last
// character on that line: 3 for "abc". If the text ends with a line break, the last line is empty
// and the result is 1.
int32_t TZQBExprParser::GetColumn() const {
  if (FTokenPos <= FTextLength) return FTokenPos - FTokenLinePos + 1;
  if (FTokenLinePos > FTextLength) return 1;
  return FTextLength - FTokenLinePos + 1;
}

// True when the current token is a number or string literal and the next character after white
// space is a comma or closing parenthesis. It reads ahead without moving the tokenizer. False does
// not prove that the expression goes on: a comment before the comma or the end of the text also
// gives false.
bool TZQBExprParser::LiteralEndsExpression() const {
  if (FToken != ZQB_TOKEN_INTEGER && FToken != ZQB_TOKEN_NUMBER && FToken != ZQB_TOKEN_STRING)
    return false;
  const uint8_t* const f = TokenCharFlags();
  int32_t pos = FPos;
  while (pos <= FTextLength && IsWhite(f, FText[pos - 1])) ++pos;
  if (pos > FTextLength) return false;
  const char16_t c = FText[pos - 1];
  return c == u',' || c == u')';
}

// Quoted names count too. The stop word tests of the query grammar look at unquoted names only, so
// a quoted "FROM" can still serve as a correlation name.
bool TZQBExprParser::TokenIsName() const {
  return FToken == ZQB_TOKEN_NAME || FToken == ZQB_TOKEN_QUOTED_NAME;
}

bool TZQBExprParser::TokenIsString() const { return FToken == ZQB_TOKEN_STRING; }

// Compares the text in place, without allocating. Valid only while the current token is an
// unquoted name, because quotes are not removed.
bool TZQBExprParser::TokenTextIsKeyword(std::u16string_view Keyword) const {
  // An identifier's value is its text (it holds no quotes).
  return SameKeyword(FText.data() + (FTokenPos - 1), static_cast<size_t>(FPos - FTokenPos),
                     Keyword);
}

// Reads one token ahead, runs Test on it and puts the tokenizer back. There is only one saved
// state, so Test must not peek itself: an inner call would overwrite the state that this one
// restores.
template <typename TTest>
bool TZQBExprParser::PeekNextToken(TTest Test) {
  SaveState();
  bool result = false;
  try {
    NextToken();
    result = Test();
  } catch (...) {
    // The next token can be malformed and raise an error; the state is put back before the
    // exception goes on.
    RestoreState();
    throw;
  }
  RestoreState();
  return result;
}

bool TZQBExprParser::NextTokenIsChar(char16_t C) {
  // Fast path: a character that always stands alone as a token (no name,
  // number, string, comment or other token starts with it, so reading it
  // never fails) after plain white space is the next token by itself. A
  // class with its own NextToken takes the general path.
  const uint8_t* const f = TokenCharFlags();
  // The typeid test compares the object's actual class, so an object of a derived class fails it
  // and takes the path through NextToken.
  if (IsSingleCharToken(f, C) && typeid(*this) == typeid(TZQBExprParser)) {
    int32_t pos = FPos;
    while (pos <= FTextLength && IsWhite(f, FText[pos - 1])) ++pos;
    // C cannot be 0 here, so at the end of the text the answer is no.
    if (pos > FTextLength) return false;
    const char16_t c = FText[pos - 1];
    // If c could start something longer, such as a slash opening a comment in front of C, only the
    // tokenizer can tell, and the general path below decides.
    if (IsSingleCharToken(f, c)) return c == C;
  }
  return PeekNextToken([&] { return TokenIsChar(C); });
}

bool TZQBExprParser::NextTokenIsKeyword(std::u16string_view Keyword) {
  return PeekNextToken([&] { return TokenIsKeyword(Keyword); });
}

// Covers every field that reading a token changes, and RestoreState must list the same ones. A
// second call overwrites the first, as there is just one set of fields. Literal capture, nesting
// and secret state are left out because a successful NextToken does not touch them.
void TZQBExprParser::SaveState() {
  FSaveToken = FToken;
  FSavePos = FPos;
  FSaveTokenPos = FTokenPos;
  FSaveTokenLinePos = FTokenLinePos;
  FSaveTokenLine = FTokenLine;
  FSaveLine = FLine;
  FSaveLinePos = FLinePos;
  FSaveLastTokenEnd = FLastTokenEnd;
}

void TZQBExprParser::RestoreState() {
  FToken = FSaveToken;
  FPos = FSavePos;
  FTokenPos = FSaveTokenPos;
  FTokenLinePos = FSaveTokenLinePos;
  FTokenLine = FSaveTokenLine;
  FLine = FSaveLine;
  FLinePos = FSaveLinePos;
  FLastTokenEnd = FSaveLastTokenEnd;
}

// The Check methods raise an error or leave the token current; the Expect methods below also read
// past it. Use a Check when the token is still needed, for example to stamp a node.
void TZQBExprParser::CheckChar(char16_t C) {
  if (!TokenIsChar(C)) ExpectedCharError(C);
}

void TZQBExprParser::CheckKeyword(std::u16string_view Keyword) {
  if (!TokenIsKeyword(Keyword)) ExpectedError(std::u16string(Keyword));
}

void TZQBExprParser::ExpectChar(char16_t C) {
  CheckChar(C);
  NextToken();
}

void TZQBExprParser::ExpectKeyword(std::u16string_view Keyword) {
  CheckKeyword(Keyword);
  NextToken();
}

// Remembers the line the tokenizer has reached; CreateToken gives it to the ttCONTROL tokens made
// afterwards, instead of the line of their current token.
void TZQBExprParser::MarkControlLine() { FControlLine = FLine; }

// The node takes its position from the current token, so it must be made before NextToken moves
// on, as ParseTableRefName does. CheckTreeDepth later uses ExprPos, Line and Col to return to this
// place.
TZQBTokenPtr TZQBExprParser::CreateToken(TZQBTokenType TokenType, TZQBTokenOperator TokenOperator) {
  TZQBTokenPtr token(new TZQBExprToken());
  token->TokenType = TokenType;
  token->TokenOperator = TokenOperator;
  token->Line = TokenType == ttCONTROL ? FControlLine : FTokenLine;
  token->Col = GetColumn();
  token->ExprPos = FTokenPos;
  return token;
}

// ---- Source-text capture --------------------------------------------------------

void TZQBExprParser::BeginLiteral() {
  // Grows in steps of 16: with index 16 and 16 entries, 17 is rounded up to 32.
  if (FLiteralStackIndex >= static_cast<int32_t>(FLiteralStack.size()))
    FLiteralStack.resize(RoundUpToMultiple(FLiteralStackIndex + 1, 16), 0);
  // The start of the enclosing capture is saved, so captures can nest, as when a select column
  // contains a derived table with a capture of its own. Each BeginLiteral therefore needs its
  // EndLiteral.
  FLiteralStack[FLiteralStackIndex++] = FLiteralTokenPos;
  FLiteralTokenPos = FTokenPos;
}

// Returns the source from the capture's first token up to the start of the current one, so white
// space and comments before the current token are included. For "a + b FROM" with FROM current,
// the start is 1 and the end 7, which gives "a + b " with its trailing blank.
std::u16string TZQBExprParser::EndLiteral() {
  const int32_t start = std::clamp(FLiteralTokenPos, 1, FTextLength + 1);
  const int32_t end = std::clamp(FTokenPos, start, FTextLength + 1);
  std::u16string text = FText.substr(start - 1, end - start);
  // Brings back the start of the enclosing capture, or 0 when there is none; a 0 is later clamped
  // to 1.
  FLiteralTokenPos = FLiteralStackIndex > 0 ? FLiteralStack[--FLiteralStackIndex] : 0;
  return text;
}

void TZQBExprParser::MarkSecretToEnd(int32_t From) {
  while (From <= FTextLength && CharAt(From) <= u' ') ++From;
  // The range covers the last character too: with a text of 20 characters and From at 15, the
  // length is 6. If only blanks were left, nothing is recorded.
  if (From <= FTextLength) FSecretRanges.push_back({From, FTextLength + 1 - From});
}

// Runs when an error stops the parse, to hide operands that BeginSecret and EndSecret did not
// fully cover. It handles three cases in turn: the error is inside an operand, it comes after one
// was recorded, or no operand had been reached and the whole text is scanned for the keyword.
void TZQBExprParser::MarkUnparsedSecrets() {
  // Inside an operand: where it ends is unknown.
  if (FSecretDepth > 0) {
    MarkSecretToEnd(std::max(FSecretStart, 1));
    return;
  }
  // A refused statement whose PASSWORD clause began: what follows the first
  // operand may be the rest of a mistyped password (an apostrophe inside it,
  // a second literal), so all of it is hidden.
  if (!FSecretRanges.empty()) {
    // Takes the smallest start instead of relying on the order of the ranges. The single range put
    // in their place runs to the end of the text, so it covers all of them.
    int32_t first = FSecretRanges.front().Pos;
    for (const TZQBTextRange& r : FSecretRanges) first = std::min(first, r.Pos);
    FSecretRanges.clear();
    MarkSecretToEnd(first);
    return;
  }
  auto marked = [this](int32_t Pos) {
    for (const TZQBTextRange& r : FSecretRanges)
      if (Pos >= r.Pos && Pos < r.Pos + r.Length) return true;
    return false;
  };
  // The keywords the parse did not reach: the tokens are read again from
  // the start, and the tokenizer is put back where the error found it.
  struct TState {
    // This is a separate copy because the fields of SaveState may be in use: when the error arose
    // inside PeekNextToken, that method still has to restore from them.
    char16_t Token;
    int32_t Pos, TokenPos, TokenLinePos, TokenLine, Line, LinePos, LastTokenEnd;
  } const state{FToken, FPos, FTokenPos, FTokenLinePos, FTokenLine, FLine, FLinePos, FLastTokenEnd};
  // While this is set, RaiseSyntaxError throws at once. Without it, a malformed token in the scan
  // would call this method again from within itself.
  FMarkingUnparsedSecrets = true;
  FPos = FLine = FLinePos = 1;
  int32_t operandFrom = 0;  // just after a PASSWORD keyword, else 0
  try {
    // In "PASSWORD x", operandFrom becomes 9 after the keyword, and the next token starts at 10,
    // so the text from 10 on is marked. One mark is enough since it runs to the end of the text,
    // and a keyword with no token after it marks nothing.
    while (NextToken() != ZQB_TOKEN_END) {
      if (operandFrom > 0 && !marked(TokenStart())) {
        MarkSecretToEnd(TokenStart());
        break;
      }
      operandFrom = TokenIsKeyword(u"PASSWORD") ? FPos : 0;
    }
  } catch (const EZQBException&) {
    // An unterminated string, name or comment right after the keyword.
    if (operandFrom > 0 && !marked(operandFrom)) MarkSecretToEnd(operandFrom);
  }
  // Reached after a scan error too, since the handler swallows it; the error reported is the one
  // that stopped the parse.
  FMarkingUnparsedSecrets = false;
  FToken = state.Token;
  FPos = state.Pos;
  FTokenPos = state.TokenPos;
  FTokenLinePos = state.TokenLinePos;
  FTokenLine = state.TokenLine;
  FLine = state.Line;
  FLinePos = state.LinePos;
  FLastTokenEnd = state.LastTokenEnd;
}

// ---- Depth ------------------------------------------------------------------------

namespace {
constexpr const char16_t* kTooDeep = u"expression nested too deeply";
}  // namespace

// Counts one level of recursion for as long as the object lives. Routines that can call
// themselves, such as ParseQueryImpl, create one first, so deeply nested text ends in a syntax
// error before it can exhaust the call stack. A depth equal to the limit is still allowed.
TZQBExprParser::TNestingLevel::TNestingLevel(TZQBExprParser& Parser) : FParser(Parser) {
  if (++FParser.FNestingDepth > ZQB_MAX_NESTING_DEPTH) {
    --FParser.FNestingDepth;  // the destructor of a throwing constructor never runs
    FParser.InvalidError(kTooDeep);
  }
}

// Count belongs to the caller and should start at 0 for each chain. Because the test is >=, a
// chain may have at most one operator fewer than the nesting limit.
void TZQBExprParser::CountChainOperator(int32_t& Count) {
  if (++Count >= ZQB_MAX_NESTING_DEPTH) InvalidError(kTooDeep);
}

// A tree cannot be deeper than the number of its nodes, so the walk is skipped when no more nodes
// than the limit were made. MadeBefore must be the value of ZQBNodesMadeByThread from before the
// tree's first node was created on this thread; a later value could let a tree that is too deep
// pass.
void TZQBExprParser::CheckNewTreeDepth(const TZQBExprToken* Tree, uint64_t MadeBefore) {
  if (ZQBNodesMadeByThread() - MadeBefore <= uint64_t(ZQB_MAX_NESTING_DEPTH)) return;
  CheckTreeDepth(Tree);
}

// Returns quietly if the tree is within the limit. Otherwise it moves the tokenizer to the
// offending node and raises the error, so the parse cannot go on from there.
void TZQBExprParser::CheckTreeDepth(const TZQBExprToken* Tree) {
  const TZQBExprToken* deep = FindTokenDeeperThan(Tree, ZQB_MAX_NESTING_DEPTH);
  if (deep == nullptr) return;
  // The error names the node's own token: the tokenizer is put back there.
  // Nodes made without a position take their parent's.
  while (deep->ExprPos < 1 && deep->UpperToken != nullptr) deep = deep->UpperToken;
  // If no ancestor has a position either, the error is reported at the current token.
  if (deep->ExprPos >= 1) {
    FPos = std::min(deep->ExprPos, FTextLength + 1);
    FLine = std::max(deep->Line, 1);
    // Reverses the calculation of GetColumn: a token at position 25 in column 5 belongs to a line
    // that starts at 25 - 5 + 1 = 21.
    FLinePos = std::max(FPos - std::max(deep->Col, 1) + 1, 1);
    // The depth belongs to the place the parse had reached, not to the node; the loop below sets
    // it again if the node lies in a recorded range.
    FSecretDepth = 0;
    // Reads the node's token again, because InvalidError puts the current token into its message.
    NextToken();
    // A node inside a PASSWORD operand is named by its kind, as every error
    // there is.
    for (const TZQBTextRange& r : FSecretRanges)
      if (FTokenPos >= r.Pos && FTokenPos < r.Pos + r.Length) {
        // With a depth of 1, MarkUnparsedSecrets takes its first case and hides everything from
        // the start of this operand.
        FSecretDepth = 1;
        FSecretStart = r.Pos;
      }
  }
  InvalidError(kTooDeep);
}

// ---- Secret clauses ---------------------------------------------------------------

int32_t TZQBExprParser::TokenStart() const {
  // A binary literal's token begins at its apostrophe; the X belongs to it.
  return FToken == ZQB_TOKEN_BINARY && FTokenPos > 1 ? FTokenPos - 1 : FTokenPos;
}

// Call it while the operand's first token is current. Calls may nest; only the outermost sets the
// start, so an inner operand cannot shorten the range.
void TZQBExprParser::BeginSecret() {
  if (FSecretDepth++ == 0) FSecretStart = TokenStart();
}

// Closes one level; the range is recorded when the outermost one closes. A call without a matching
// BeginSecret does nothing.
void TZQBExprParser::EndSecret() {
  if (FSecretDepth == 0) return;
  if (--FSecretDepth > 0) return;
  // By now the token after the operand is current, so the range ends where the last operand token
  // ended. An operand at positions 10 to 14 has an end of 15 and gives the range {10, 5}.
  const int32_t end = std::min(FLastTokenEnd, FTextLength + 1);
  // If no token was read since BeginSecret, there is nothing to record.
  if (end > FSecretStart) FSecretRanges.push_back({FSecretStart, end - FSecretStart});
}

std::u16string TZQBExprParser::FoundText() const {
  // After the start of a PASSWORD operand a token is named by its kind.
  bool secret = InSecret();
  for (const TZQBTextRange& r : FSecretRanges)
    if (r.Pos <= FTokenPos) secret = true;
  // Error messages are composed before RaiseSyntaxError marks unreached operands, so a token in
  // front of the first recorded operand is still quoted as written.
  if (!secret) return GetTokenText();
  switch (FToken) {
    case ZQB_TOKEN_NAME:
    case ZQB_TOKEN_QUOTED_NAME:
      return u"name";
    case ZQB_TOKEN_STRING:
      return u"string";
    case ZQB_TOKEN_CHAR_CODE:
      return u"character constant";
    case ZQB_TOKEN_INTEGER:
    case ZQB_TOKEN_NUMBER:
      return u"number";
    case ZQB_TOKEN_BINARY:
      return u"binary constant";
    default:
      return u"symbol";
  }
}

// ---- Keyword look-up ----------------------------------------------------------------

namespace {

// The entries of one keyword table by the folded first unit of their names,
// so that a name is compared only with the few entries that can match it.
// Matching is SameKeyword, the equality of CompareIgnoreCase: the entry
// found is the one the table's binary search finds. A table whose names
// the index cannot hold (empty, a first unit that folds above 127, two
// names that match each other) is searched as before.
class TKeywordIndex {
 public:
  // Sorts the entry numbers by first letter: count them, turn the counts into start offsets, then
  // place each entry. Every early return leaves Usable false, and KeywordIndexOf then offers no
  // index for the table.
  TKeywordIndex(const TZQBKeyword* ATable, int32_t Count) : Table(ATable) {
    std::array<uint8_t, 128> counts{};
    for (int32_t i = 0; i < Count; ++i) {
      std::u16string_view name(Table[i].Name);
      while (!name.empty() && name.back() == u' ') name.remove_suffix(1);
      // Lengths are stored in one byte, hence the limit of 255, and the first unit must fold below
      // 128 to have a slot.
      if (name.empty() || name.size() > 255 || UpperCaseTable[name[0]] >= 128) return;
      FLength[i] = uint8_t(name.size());
      ++counts[UpperCaseTable[name[0]]];
    }
    // Running sums: among the control keywords, A has one entry, B none and C four, so the entries
    // for C begin at 1 and those for D at 5.
    for (int32_t u = 0; u < 128; ++u) FStart[u + 1] = uint8_t(FStart[u] + counts[u]);
    // A second set of offsets advances while entries are placed; FStart must keep the beginnings
    // for Find.
    std::array<uint8_t, 128> next{};
    for (int32_t u = 0; u < 128; ++u) next[u] = FStart[u];
    for (int32_t i = 0; i < Count; ++i) FOrder[next[UpperCaseTable[Table[i].Name[0]]]++] = uint8_t(i);
    // Two names of one first unit that match each other: the binary search
    // decides between them.
    for (int32_t u = 0; u < 128; ++u)
      for (int32_t a = FStart[u]; a < FStart[u + 1]; ++a)
        for (int32_t b = a + 1; b < FStart[u + 1]; ++b)
          if (SameKeyword(Table[FOrder[a]].Name, FLength[FOrder[a]], Table[FOrder[b]].Name)) return;
    Usable = true;
  }

  // The entry Value matches, or -1.
  int32_t Find(std::u16string_view Value) const {
    // Ignores trailing blanks, as the stored lengths do, so that equal lengths are required for a
    // match. Call Find only when Usable is true.
    size_t length = Value.size();
    while (length > 0 && Value[length - 1] == u' ') --length;
    if (length == 0 || length > 255) return -1;
    const char16_t first = UpperCaseTable[Value[0]];
    if (first >= 128) return -1;
    for (int32_t k = FStart[first]; k < FStart[first + 1]; ++k) {
      const int32_t entry = FOrder[k];
      // Comparing lengths first rules out most candidates cheaply and also keeps name[i] within
      // the entry's name.
      if (FLength[entry] != length) continue;
      const char16_t* const name = Table[entry].Name;
      size_t i = 1;  // the first units match: they fold alike
      while (i < length &&
             (Value[i] == name[i] || UpperCaseTable[Value[i]] == UpperCaseTable[name[i]]))
        ++i;
      if (i == length) return entry;
    }
    return -1;
  }

  // Public so that KeywordIndexOf can recognise the table by its address.
  const TZQBKeyword* const Table;
  // Set as the constructor's last step, after all its checks have passed.
  bool Usable = false;

 private:
  // One more entry than there are first units, so that FStart[first + 1] exists for 127 as well.
  std::array<uint8_t, 129> FStart{};
  std::array<uint8_t, 256> FOrder{};
  std::array<uint8_t, 256> FLength{};  // each name's length without trailing blanks
};
// Entry numbers and offsets are stored in single bytes, which hold no more than 255.
static_assert(ZQB_FUNCTION_KEYWORD_COUNT <= 255 && ZQB_STATEMENT_KEYWORD_COUNT <= 255 &&
              ZQB_CONTROL_KEYWORD_COUNT <= 255);

// The three indexes are built on the first call and then shared by all parsers. Any other table,
// or a different count, gives nullptr, and FindKeyword uses its binary search.
const TKeywordIndex* KeywordIndexOf(const TZQBKeyword* Table, int32_t Count) {
  static const TKeywordIndex functions(ZQBFunctionKeywords.data(), ZQB_FUNCTION_KEYWORD_COUNT);
  static const TKeywordIndex statements(ZQBStatementKeywords.data(), ZQB_STATEMENT_KEYWORD_COUNT);
  static const TKeywordIndex controls(ZQBControlKeywords.data(), ZQB_CONTROL_KEYWORD_COUNT);
  const TKeywordIndex* index = nullptr;
  if (Table == functions.Table && Count == ZQB_FUNCTION_KEYWORD_COUNT)
    index = &functions;
  else if (Table == statements.Table && Count == ZQB_STATEMENT_KEYWORD_COUNT)
    index = &statements;
  else if (Table == controls.Table && Count == ZQB_CONTROL_KEYWORD_COUNT)
    index = &controls;
  return index != nullptr && index->Usable ? index : nullptr;
}

}  // namespace

// Returns the operator for the current token's value, or toNONE. A few function keywords, such as
// BITSET, have toNONE as their entry, so that result does not prove the name is absent from the
// table.
TZQBTokenOperator TZQBExprParser::FindKeyword(const TZQBKeyword* Table, int32_t Count,
                                              const TZQBTokenOperator* Lookup) const {
  // Holds the characters that value refers to when the token had to be unquoted, so it must live
  // as long as the view.
  std::u16string owned;
  std::u16string_view value;
  if (FToken == ZQB_TOKEN_NAME) {
    // An unquoted name is viewed directly in the source text. Other tokens are compared by their
    // value without quotes, so a quoted "SUM" matches as well; the caller decides which kinds of
    // token may be keywords.
    value = std::u16string_view(FText).substr(FTokenPos - 1, FPos - FTokenPos);
  } else {
    owned = GetTokenValue();
    value = owned;
  }
  if (const TKeywordIndex* index = KeywordIndexOf(Table, Count)) {
    const int32_t found = index->Find(value);
    return found >= 0 ? Lookup[found] : toNONE;
  }
  // Correct only while the names are in CompareIgnoreCase order; an entry out of place could be
  // missed.
  int32_t low = 0;
  int32_t high = Count - 1;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    const int32_t c = CompareIgnoreCase(Table[middle].Name, value);
    if (c < 0)
      low = middle + 1;
    else if (c > 0)
      high = middle - 1;
    else
      return Lookup[middle];
  }
  return toNONE;
}

TZQBTokenOperator TZQBExprParser::FindFunctionKeyword() const {
  return FindKeyword(ZQBFunctionKeywords.data(), ZQB_FUNCTION_KEYWORD_COUNT,
                     FFunctionsLookupTable.data());
}

TZQBTokenOperator TZQBExprParser::FindStatementKeyword() const {
  return FindKeyword(ZQBStatementKeywords.data(), ZQB_STATEMENT_KEYWORD_COUNT,
                     FStatementsLookupTable.data());
}

TZQBTokenOperator TZQBExprParser::FindControlKeyword() const {
  return FindKeyword(ZQBControlKeywords.data(), ZQB_CONTROL_KEYWORD_COUNT,
                     FControlsLookupTable.data());
}

// Gives nullptr for an operator outside the function range instead of reading beyond the table.
// Callers can pass the result of FindFunctionKeyword directly but must test for null before
// calling the routine.
TZQBExprParser::TZQBParseRoutine TZQBExprParser::FunctionRoutine(TZQBTokenOperator Op) const {
  if (Op < ZQB_FIRST_FUNCTION || Op > ZQB_LAST_FUNCTION) return nullptr;
  return FFunctionsTable[Op - ZQB_FIRST_FUNCTION];
}

TZQBExprParser::TZQBParseRoutine TZQBExprParser::StatementRoutine(TZQBTokenOperator Op) const {
  if (Op < ZQB_FIRST_STATEMENT || Op > ZQB_LAST_STATEMENT) return nullptr;
  return FStatementsTable[Op - ZQB_FIRST_STATEMENT];
}

TZQBExprParser::TZQBParseRoutine TZQBExprParser::ControlRoutine(TZQBTokenOperator Op) const {
  if (Op < ZQB_FIRST_CONTROL || Op > ZQB_LAST_CONTROL) return nullptr;
  return FControlsTable[Op - ZQB_FIRST_CONTROL];
}

// ---- Syntax errors --------------------------------------------------------------------

void TZQBExprParser::ExpectedCharError(char16_t C) {
  // At the end of the text or of a line there is no token to name, so the message says only what
  // is missing. Like the other error methods it does not return.
  const std::u16string expected(1, C);
  if (FTokenPos > FTextLength || IsLineBreakChar(CharAt(FTokenPos)))
    RaiseSyntaxError(FormatMessageText(u"Missing %s", {expected}), FLine, GetColumn());
  RaiseSyntaxError(FormatMessageText(u"Expected %s but instead found %s", {expected, FoundText()}),
                   FLine, GetColumn());
}

void TZQBExprParser::ExpectedError(const std::u16string& Text) {
  // Only the end of the text counts as missing here; a line break is not considered, unlike in
  // ExpectedCharError.
  if (FTokenPos > FTextLength)
    RaiseSyntaxError(FormatMessageText(u"Missing %s", {Text}), FLine, GetColumn());
  RaiseSyntaxError(FormatMessageText(u"Expected %s but instead found %s", {Text, FoundText()}),
                   FLine, GetColumn());
}

void TZQBExprParser::InvalidError(const std::u16string& Reason) {
  // The reason follows the token that was found: the join grammar's refusal reads "Invalid
  // expression FULL found, FULL OUTER JOINs not supported".
  RaiseSyntaxError(FormatMessageText(u"Invalid expression %s found, %s", {FoundText(), Reason}),
                   FLine, GetColumn());
}

void TZQBExprParser::RaiseSyntaxError(const std::u16string& Message, int32_t Line, int32_t Column) {
  // A failure of the tokenizer while the operands the parse did not reach
  // are being marked.
  if (FMarkingUnparsedSecrets) throw EZQBException(ZQB_EXPRESSION_ERROR, Message, Line, Column);
  // Must run before the owner hears of the error, so that the secret ranges are complete by the
  // time ExpressionError is called.
  MarkUnparsedSecrets();
  if (FExpr != nullptr) FExpr->ExpressionError(Message, Line, Column);
  // An owner whose ExpressionError returned: the parse must still stop.
  throw EZQBException(ZQB_EXPRESSION_ERROR, Message, Line, Column);
}

// The separator goes in front of every item except the first: adding a and then b gives "a, b". An
// empty first item leaves Text empty, so the next one gets no separator either.
void TZQBExprParser::AppendListItem(std::u16string& Text, const std::u16string& Item) {
  if (Text.empty())
    Text = Item;
  else
    Text += u", " + Item;
}

void TZQBExprParser::NotYetParsed(const std::u16string& What) {
  InvalidError(What + u" not supported");
}
