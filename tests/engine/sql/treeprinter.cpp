// Test-only printer of token trees: one line per tree, in the form
//   KIND[.OP][{attributes}][(left, right)][[arguments]]
// with the kind and operator without their tt / to prefixes. Attributes are
// shown only when set: 'constant' (always for CONST), n=Name, s=SourceName,
// db=DatabaseName, dt, st, len, sc, id, paren, and @line:col:pos when
// positions are asked for. A nil operand or argument prints as nil.
#include "tests/engine/sql/treeprinter.h"

#include "engine/sql/zqbtoken.h"
#include "platform/zqbpltext.h"

namespace {

// Turns a token tree into one string by recursion: Print appends a node's kind, operator, set
// attributes, operands and arguments to a shared output string, calling itself for each child.
// PrintTokenTree supplies the empty string, and PrintTokenTreeUtf8 converts the finished text.
// Both name tables are indexed directly by the enumeration value, so their entries must stand in
// the same order as the members of TZQBTokenType and TZQBTokenOperator. A member added in the
// middle of an enumeration needs its name at the same place here, or the names after it shift.
const char16_t* const TypeNames[] = {
    u"NONE", u"ARRAY", u"ARRAYREF", u"ARRAYELEMENTREF", u"AUTHORIZATION", u"BACKUP", u"BINARY",
    u"BLOCK", u"BLOCKCLAUSE", u"CLAUSE", u"COLLATION", u"COLLATIONREF", u"COLUMN", u"COLUMNREF",
    u"CONST", u"CONSTRAINT", u"CONTROL", u"CURSOR", u"CURSORREF", u"DATABASE", u"DATATYPE",
    u"DYNPARAM", u"DYNPARAMREF", u"DYNSTATEMENT", u"EXTBINARY", u"FILE", u"FUNCREF", u"FUNCTION",
    u"INDEX", u"JOB", u"JOIN", u"LINKEDCOLUMNREF", u"MIGRATOR", u"MODULE", u"PARAM", u"PARAMREF",
    u"PRIVILEGE", u"PROCEDURE", u"PROCREF", u"QUERY", u"ROLE", u"ROWCOLUMNREF", u"ROWVALUE",
    u"ROWVARIABLE", u"SCRIPT", u"SELECTCOLUMN", u"SELECTCOLUMNREF", u"STATEMENT", u"STATEMENTREF",
    u"STORE", u"TABLE", u"TABLEREF", u"TEXTFILTER", u"TRIGGER", u"UNARY", u"UPDATES", u"USER",
    u"VARIABLE", u"VARIABLEREF", u"VIEW", u"WORDGEN",
};

// Position equals operator value. Print skips toNONE, yet its entry has to stay: it keeps the
// following names in step, and TokenOperatorName can return it.
const char16_t* const OperatorNames[] = {
    u"NONE", u"ADD", u"AND", u"DIV", u"EQ", u"GE", u"GT", u"LE", u"LT", u"MOD", u"MUL", u"NE",
    u"NEGATE", u"NOT", u"OR", u"SUB", u"SUBINTERVAL", u"ABORTED", u"ABS", u"ACOS", u"ASIN",
    u"ATAN", u"ATAN2", u"AVG", u"BOF", u"CARDINALITY", u"CASEOPTION", u"CASERESULT", u"CAST",
    u"CEILING", u"COALESCE", u"COLCOUNT", u"COLNAME", u"CONCAT", u"COS", u"COT", u"COUNT",
    u"CURCOMPUTER", u"CURDATABASE", u"CURDATE", u"CURGUID", u"CURSESSIONID", u"CURTIME",
    u"CURTIMESTAMP", u"CURUSER", u"CURVERSION", u"DEGREES", u"EOF", u"ERRORCODE", u"ERRORMSG",
    u"EXISTS", u"EXP", u"EXTRACT", u"EXTRACTDAY", u"EXTRACTDAYOFWEEK", u"EXTRACTDAYOFYEAR",
    u"EXTRACTHOUR", u"EXTRACTMINUTE", u"EXTRACTMONTH", u"EXTRACTMSECOND", u"EXTRACTSECOND",
    u"EXTRACTWEEK", u"EXTRACTYEAR", u"FLOOR", u"ICASE", u"IFNULL", u"IIF", u"INTRANS",
    u"LASTIDENTITY", u"LEFT", u"LENGTH", u"LIST", u"LOADINGUPDATES", u"LOG", u"LOG10", u"LOWER",
    u"MAX", u"MIN", u"NULLIF", u"OCCURS", u"OPERATION", u"PI", u"POS", u"POWER", u"QUOTEDSTR",
    u"RADIANS", u"RAND", u"REPEATSTR", u"REPLACE", u"RIGHT", u"ROUND", u"ROWCOUNT",
    u"ROWSAFFECTED", u"RUNSUM", u"SENSITIVE", u"SIGN", u"SIN", u"SQRT", u"STDDEV", u"STMTRESULT",
    u"SUBSTRING", u"SUM", u"SUMSQUARE", u"TAN", u"TRIM", u"TRIMBOTH", u"TRIMLEADING",
    u"TRIMTRAILING", u"TRUNCATE", u"UDF", u"UPPER", u"BETWEEN", u"CONTAINS", u"CONTAINSANY",
    u"IN", u"ISNOTNULL", u"ISNULL", u"LIKE", u"NOTBETWEEN", u"NOTCONTAINS", u"NOTCONTAINSANY",
    u"NOTIN", u"NOTLIKE", u"ALL", u"ASC", u"COLLATE", u"CORRELATED", u"CROSSJOIN", u"DERIVED",
    u"DESC", u"DISTINCT", u"EXCEPT", u"EXCEPTALL", u"INNERJOIN", u"INTERSECT", u"INTERSECTALL",
    u"JOININDEXTHRESHHOLD", u"JOINOPTIMIZECOSTS", u"LEFTOUTERJOIN", u"NOJOINOPTIMIZE", u"RANGE",
    u"RIGHTOUTERJOIN", u"UNION", u"UNIONALL", u"UNCORRELATED", u"AFTER", u"BEFORE", u"CASCADE",
    u"CHECK", u"COMPUTED", u"DEFAULT", u"DEFAULTIDENTITY", u"DROPDEFAULT", u"ERROR",
    u"FOREIGNKEY", u"GENERATED", u"IDENTITY", u"IFOPTION", u"IFRESULT", u"INPUT", u"INPUTOUTPUT",
    u"INSTEADOF", u"MOVECOLUMN", u"NAMED", u"NOBACKUPFILES", u"OUTPUT", u"PRIMARYKEY",
    u"RESTARTIDENTITY", u"RESTRICT", u"RESULT", u"SETDESC", u"SETDEFAULT", u"SETNULL", u"UNIQUE",
    u"ABORT", u"CALL", u"CASE", u"CLOSE", u"COMMIT", u"DECLARE", u"DELETECURSOR", u"EXECUTE",
    u"EXECUTEIMMEDIATE", u"FETCH", u"FOR", u"IF", u"INSERTCURSOR", u"ITERATE", u"LEAVE",
    u"LOGEVENT", u"LOOP", u"OPEN", u"PREPARE", u"RAISE", u"REFRESH", u"REPEAT", u"RETRY",
    u"RETURN", u"ROLLBACK", u"SET", u"SETCACHE", u"SETLOGMSG", u"SETPROGRESS", u"SETSTATUSMSG",
    u"STARTTRANS", u"UNPREPARE", u"UPDATECURSOR", u"USEDB", u"WHILE", u"ALTER", u"BACKUPDB",
    u"COMPAREDB", u"COPYFILE", u"CREATE", u"DELETE", u"DELETEFILE", u"DISABLE",
    u"DISCONNECTSESSION", u"DROP", u"EMPTYTABLE", u"ENABLE", u"EXPORTTABLE", u"GRANT",
    u"GRANTPRIVILEGES", u"GRANTROLES", u"IMPORTTABLE", u"INSERT", u"LOADDBUPDATES", u"MIGRATEDB",
    u"OPTIMIZETABLE", u"PUBLISH", u"REMOVESESSION", u"RENAME", u"RENAMEFILE", u"REPAIRTABLE",
    u"RESET", u"RESTOREDB", u"REVOKE", u"REVOKEPRIVILEGES", u"REVOKEROLES", u"SAVEDBUPDATES",
    u"SELECT", u"SETDYN", u"UNPUBLISH", u"UPDATE", u"VERIFYTABLE",
};

// Appends and never clears, so the caller decides where the text starts. A ttBINARY node with
// toADD over two plain column references a and b gives BINARY.ADD(COLUMNREF{n=a}, COLUMNREF{n=b}).
void Print(const TZQBExprToken* Token, bool WithPositions, std::u16string& Out) {
  // A missing child gets a word of its own, so a node with a right operand alone prints (nil, x)
  // and not something that looks like a left operand.
  if (Token == nullptr) {
    Out += u"nil";
    return;
  }
  Out += TypeNames[Token->TokenType];
  if (Token->TokenOperator != toNONE) {
    Out += u'.';
    Out += OperatorNames[Token->TokenOperator];
  }
  // Collected apart from Out because the braces are written only if at least one attribute turns
  // out to be set.
  std::u16string attrs;
  auto add = [&](const std::u16string& A) {
    if (!attrs.empty()) attrs += u' ';
    attrs += A;
  };
  // Digits and the minus sign are ASCII, so widening char by char gives valid UTF-16. The int64_t
  // parameter takes each of the integer fields printed below.
  auto num = [](int64_t V) {
    std::string s = std::to_string(V);
    return std::u16string(s.begin(), s.end());
  };
  // A constant shows its text even when that is empty, as CONST{''}. Other kinds show it only when
  // there is some.
  if (Token->TokenType == ttCONST || !Token->TokenConstant.empty()) {
    std::u16string q = u"'";
    for (char16_t c : Token->TokenConstant) {
      q += c;
      // An inner quote is doubled so that the end of the text stays clear: O'Brien prints as
      // 'O''Brien'.
      if (c == u'\'') q += c;
    }
    add(q + u"'");
  }
  if (!Token->Name.empty()) add(u"n=" + Token->Name);
  if (!Token->SourceName.empty()) add(u"s=" + Token->SourceName);
  if (!Token->DatabaseName.empty()) add(u"db=" + Token->DatabaseName);
  if (Token->DataType() != 0) add(u"dt=" + num(Token->DataType()));
  if (Token->SubType() != 0) add(u"st=" + num(Token->SubType()));
  if (Token->Length() != 0) add(u"len=" + num(Token->Length()));
  if (Token->Scale() != 0) add(u"sc=" + num(Token->Scale()));
  if (Token->TokenID != 0) add(u"id=" + num(Token->TokenID));
  if (Token->Parentheses) add(u"paren");
  // Positions depend on the spacing of the source text, so trees parsed from differently spaced
  // texts can compare equal only with this off.
  if (WithPositions)
    add(u"@" + num(Token->Line) + u":" + num(Token->Col) + u":" + num(Token->ExprPos));
  if (!attrs.empty()) Out += u"{" + attrs + u"}";
  if (Token->LeftToken() != nullptr || Token->RightToken() != nullptr) {
    Out += u'(';
    Print(Token->LeftToken(), WithPositions, Out);
    // A unary node with just its left operand prints (x). For other kinds a missing right operand
    // is spelled out, (x, nil), so a lost operand shows up in a comparison.
    if (Token->TokenType != ttUNARY || Token->RightToken() != nullptr) {
      Out += u", ";
      Print(Token->RightToken(), WithPositions, Out);
    }
    Out += u')';
  }
  if (Token->NumArguments() > 0) {
    Out += u'[';
    // Null arguments inside the count print as nil too, which keeps the position of each later
    // argument readable.
    for (int32_t i = 0; i < Token->NumArguments(); ++i) {
      if (i > 0) Out += u", ";
      Print(Token->Argument(i), WithPositions, Out);
    }
    Out += u']';
  }
}

}  // namespace

std::u16string PrintTokenTree(const TZQBExprToken* Token, bool WithPositions) {
  std::u16string out;
  Print(Token, WithPositions, out);
  return out;
}

// Converting once at the end means Print never has to handle half a surrogate pair.
std::string PrintTokenTreeUtf8(const TZQBExprToken* Token, bool WithPositions) {
  return zqbpl::Utf16ToUtf8(PrintTokenTree(Token, WithPositions));
}

// The pointer leads into a static table, so the caller neither frees it nor has to copy it.
const char16_t* TokenTypeName(TZQBTokenType Type) { return TypeNames[Type]; }
const char16_t* TokenOperatorName(TZQBTokenOperator Operator) { return OperatorNames[Operator]; }
