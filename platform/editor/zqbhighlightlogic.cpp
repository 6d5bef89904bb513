// The line scanners of the syntax editor's highlighters (see
// zqbhighlightlogic.h).
#include "platform/editor/zqbhighlightlogic.h"

namespace {

// This also sizes the stack buffer in TWordTable::Find, so the length test there has to stay ahead
// of the copy.
constexpr int32_t kMaxWord = 128;  // longer words are never in a table

bool IsSpace(char16_t C) { return C == u' ' || C == u'\t' || C == u'\r' || C == u'\n' || C == 0xA0; }
bool IsDigit(char16_t C) { return C >= u'0' && C <= u'9'; }
bool IsHexDigit(char16_t C) { return IsDigit(C) || (C >= u'a' && C <= u'f') || (C >= u'A' && C <= u'F'); }
// From 0xC0 upwards every code unit counts as a letter except the multiplication and division
// signs (0xD7, 0xF7). Surrogate halves fall in that range too, so a character outside the BMP
// doesn't split a word.
bool IsWordStart(char16_t C) {
  return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || C == u'_' || (C >= 0xC0 && C != 0xD7 && C != 0xF7);
}
bool IsWordChar(char16_t C) { return IsWordStart(C) || IsDigit(C) || C == u'$'; }
char16_t Upper(char16_t C) { return C >= u'a' && C <= u'z' ? char16_t(C - 32) : C; }

// Takes an end index but stores a length: (2, 5) becomes Start 2, Length 3. Empty ranges are
// dropped, so callers may push without checking, as for an empty line inside a comment or a tag
// without a name.
void Push(std::vector<TToken>& Tokens, int32_t Start, int32_t End, TTokenKind Kind) {
  if (End > Start) Tokens.push_back({Start, End - Start, Kind});
}

// The end of a number starting at I (digits, a fraction, an exponent).
int32_t NumberEnd(const char16_t* S, int32_t N, int32_t I) {
  while (I < N && IsDigit(S[I])) ++I;
  // The digits on either side of the point may be missing: "1." is taken whole, and ".5" works
  // because the first loop then consumes nothing.
  if (I < N && S[I] == u'.') {
    ++I;
    while (I < N && IsDigit(S[I])) ++I;
  }
  if (I < N && (S[I] == u'e' || S[I] == u'E')) {
    int32_t j = I + 1;
    if (j < N && (S[j] == u'+' || S[j] == u'-')) ++j;
    if (j < N && IsDigit(S[j])) {
      I = j;
      while (I < N && IsDigit(S[I])) ++I;
    }
  }
  return I;
}

// The index just after the first Close (two characters) at or after I, or
// -1 when the line ends first.
int32_t FindPair(const char16_t* S, int32_t N, int32_t I, char16_t A, char16_t B) {
  for (; I + 1 < N; ++I)
    if (S[I] == A && S[I + 1] == B) return I + 2;
  return -1;
}

// Like FindPair for one character: the result lies just after C, so a token ending there includes
// its closer.
int32_t FindChar(const char16_t* S, int32_t N, int32_t I, char16_t C) {
  for (; I < N; ++I)
    if (S[I] == C) return I + 1;
  return -1;
}

// The end of a quoted text whose body starts at I, a doubled quote standing
// for one; -1 when the line ends inside it.
int32_t QuotedEnd(const char16_t* S, int32_t N, int32_t I, char16_t Q) {
  while (I < N) {
    if (S[I] == Q) {
      if (I + 1 < N && S[I + 1] == Q) {
        I += 2;
        continue;
      }
      return I + 1;
    }
    ++I;
  }
  return -1;
}

// Returns the index just after the first match of Text at or after I, or -1. A rest of line
// shorter than Text never enters the loop.
int32_t FindText(const char16_t* S, int32_t N, int32_t I, std::u16string_view Text) {
  const int32_t m = int32_t(Text.size());
  for (; I + m <= N; ++I)
    if (std::u16string_view(S + I, size_t(m)) == Text) return I + m;
  return -1;
}

constexpr const char16_t* kSqlKeywords[] = {
    u"ABSOLUTE", u"ACTION", u"ADD", u"ALL", u"ALTER", u"AND", u"ANY", u"AS", u"ASC", u"AT", u"AUTHORIZATION",
    u"BEGIN", u"BETWEEN", u"BY", u"CASCADE", u"CASE", u"CHECK", u"CLOSE", u"COLLATE", u"COLUMN", u"COMMIT",
    u"COMPUTED", u"CONNECT", u"CONSTRAINT", u"CREATE", u"CROSS", u"CURSOR", u"DECLARE", u"DEFAULT", u"DELETE",
    u"DESC", u"DISTINCT", u"DO", u"DROP", u"ELSE", u"ELSEIF", u"END", u"ERROR", u"ESCAPE", u"EXCEPT", u"EXCEPTION",
    u"EXECUTE", u"EXISTS", u"EXPORT", u"FALSE", u"FETCH", u"FIRST", u"FOR", u"FOREIGN", u"FROM", u"FULL",
    u"FUNCTION", u"GENERATED", u"GRANT", u"GROUP", u"HAVING", u"IF", u"IMMEDIATE", u"IMPORT", u"IN", u"INDEX",
    u"INNER", u"INSERT", u"INTERSECT", u"INTERVAL", u"INTO", u"IS", u"JOIN", u"KEY", u"LAST", u"LEAVE", u"LEFT",
    u"LIKE", u"LOOP", u"MESSAGE", u"NEXT", u"NOT", u"NULL", u"OF", u"ON", u"OPEN", u"OR", u"ORDER", u"OUT",
    u"OUTER", u"PREPARE", u"PRIMARY", u"PRIOR", u"PROCEDURE", u"RAISE", u"RANGE", u"REFERENCES", u"RENAME",
    u"REPEAT", u"RETURN", u"REVOKE", u"RIGHT", u"ROLLBACK", u"SELECT", u"SET", u"START", u"STORE", u"TABLE",
    u"THEN", u"TO", u"TOP", u"TRANSACTION", u"TRIGGER", u"TRUE", u"UNION", u"UNIQUE", u"UNTIL", u"UPDATE",
    u"USING", u"VALUES", u"VIEW", u"WHEN", u"WHERE", u"WHILE", u"WITH", u"WORK", u"ALWAYS", u"CODE",
};
// Words are looked up singly, so a type of two words such as DOUBLE PRECISION needs both entries
// and yields two tokens.
constexpr const char16_t* kSqlDataTypes[] = {
    u"BIGINT", u"BINARY", u"BLOB", u"BOOLEAN", u"BYTE", u"CHAR", u"CHARACTER", u"CLOB", u"DATE", u"DECIMAL",
    u"DOUBLE", u"FLOAT", u"GUID", u"INT", u"INTEGER", u"MONEY", u"NCHAR", u"NCLOB", u"NUMERIC", u"NVARCHAR",
    u"PRECISION", u"REAL", u"SMALLINT", u"TIME", u"TIMESTAMP", u"VARBINARY", u"VARBYTE", u"VARCHAR", u"VARYING",
};
// Matched by name alone; the scanner doesn't look for a parenthesis after the word.
constexpr const char16_t* kSqlFunctions[] = {
    u"ABS", u"AVG", u"CAST", u"COALESCE", u"CONCAT", u"COUNT", u"CURRENT_DATE", u"CURRENT_TIME",
    u"CURRENT_TIMESTAMP", u"EXTRACT", u"IFNULL", u"LENGTH", u"LIST", u"LOWER", u"LTRIM", u"MAX", u"MIN", u"MOD",
    u"NULLIF", u"POSITION", u"REPLACE", u"ROUND", u"RTRIM", u"SUBSTRING", u"SUM", u"TRIM", u"TRUNC", u"UID",
    u"UPPER",
};
constexpr const char16_t* kPascalKeywords[] = {
    u"AND", u"ARRAY", u"AS", u"BEGIN", u"CASE", u"CLASS", u"CONST", u"DIV", u"DO", u"DOWNTO", u"ELSE", u"END",
    u"EXCEPT", u"EXIT", u"FALSE", u"FINALLY", u"FOR", u"FUNCTION", u"IF", u"IN", u"IS", u"MOD", u"NIL", u"NOT",
    u"OF", u"OR", u"PROCEDURE", u"PROGRAM", u"RECORD", u"REPEAT", u"SHL", u"SHR", u"STRING", u"THEN", u"TO",
    u"TRUE", u"TRY", u"TYPE", u"UNIT", u"UNTIL", u"USES", u"VAR", u"WHILE", u"WITH", u"XOR",
};

}  // namespace

TLineScanner::~TLineScanner() = default;

void TWordTable::Add(std::u16string_view Word, TTokenKind Kind) {
  if (Word.empty() || Word.size() > size_t(kMaxWord)) return;
  // The map's keys are views into these strings. Holding each string through a pointer keeps its
  // characters in place when FStore grows; short strings stored directly in the vector would move
  // with it and leave the views dangling.
  auto key = std::make_unique<std::u16string>(Word);
  for (char16_t& c : *key) c = Upper(c);
  // The first kind given to a word stays; adding it again, in whatever case, changes nothing.
  if (FWords.count(*key) != 0) return;
  FWords.emplace(std::u16string_view(*key), Kind);
  FStore.push_back(std::move(key));
}

void TWordTable::Clear() {
  // The views go before the strings they point into.
  FWords.clear();
  FStore.clear();
}

// Kind is written only on success, which lets callers chain several Find calls with the same
// variable.
bool TWordTable::Find(const char16_t* Word, int32_t Length, TTokenKind& Kind) const {
  if (Length <= 0 || Length > kMaxWord || FWords.empty()) return false;
  char16_t buffer[kMaxWord];
  for (int32_t i = 0; i < Length; ++i) buffer[i] = Upper(Word[i]);
  const auto it = FWords.find(std::u16string_view(buffer, size_t(Length)));
  if (it == FWords.end()) return false;
  Kind = it->second;
  return true;
}

// Since the first Add of a word wins, the loading order decides the kind of a word listed in more
// than one table.
TSqlScanner::TSqlScanner() {
  for (const char16_t* w : kSqlKeywords) FWords.Add(w, TTokenKind::Keyword);
  for (const char16_t* w : kSqlDataTypes) FWords.Add(w, TTokenKind::DataType);
  for (const char16_t* w : kSqlFunctions) FWords.Add(w, TTokenKind::Function);
}

void TSqlScanner::SetTableNames(const std::vector<std::u16string>& Names) {
  // The list is kept as the caller spelled it, for TableNames(); the table beside it holds
  // upper-case keys without duplicates.
  FTableList = Names;
  FTables.Clear();
  for (const std::u16string& n : Names) FTables.Add(n, TTokenKind::TableName);
}

void TSqlScanner::SetFunctionNames(const std::vector<std::u16string>& Names) {
  FFunctionList = Names;
  FFunctions.Clear();
  for (const std::u16string& n : Names) FFunctions.Add(n, TTokenKind::Function);
}

// First finishes whatever the previous line left open, then walks the line with one branch per
// kind of token start. Each branch moves i past what it has read, and one that reaches the end
// unclosed returns the state the next line must be given.
TScanState TSqlScanner::Scan(const char16_t* S, int32_t N, TScanState State, std::vector<TToken>& Tokens) const {
  int32_t i = 0;
  // A quoted name is a table name when the caller named it.
  auto quotedKind = [&](int32_t Start, int32_t End) {
    TTokenKind kind;
    // The quotes are cut off before the lookup: for "ab" at 0 to 4 the name starts at 1 with
    // length 2. An empty "" stays an Identifier.
    return End - Start > 2 && FTables.Find(S + Start + 1, End - Start - 2, kind) ? TTokenKind::TableName
                                                                                  : TTokenKind::Identifier;
  };
  if (State == ssBlockComment) {
    const int32_t e = FindPair(S, N, 0, u'*', u'/');
    Push(Tokens, 0, e < 0 ? N : e, TTokenKind::Comment);
    if (e < 0) return ssBlockComment;
    i = e;
  } else if (State == ssString || State == ssQuoted) {
    // The opening quote was on an earlier line, so the body starts at 0. The rest of a quoted name
    // is always an Identifier, because only its tail is here to look up.
    const char16_t q = State == ssString ? u'\'' : u'"';
    const int32_t e = QuotedEnd(S, N, 0, q);
    Push(Tokens, 0, e < 0 ? N : e, State == ssString ? TTokenKind::String : TTokenKind::Identifier);
    if (e < 0) return State;
    i = e;
  }
  while (i < N) {
    const char16_t c = S[i];
    if (IsSpace(c)) {
      ++i;
    } else if (c == u'-' && i + 1 < N && S[i + 1] == u'-') {
      Push(Tokens, i, N, TTokenKind::Comment);
      return 0;
    } else if (c == u'/' && i + 1 < N && S[i + 1] == u'*') {
      const int32_t e = FindPair(S, N, i + 2, u'*', u'/');
      Push(Tokens, i, e < 0 ? N : e, TTokenKind::Comment);
      if (e < 0) return ssBlockComment;
      i = e;
    } else if (c == u'\'') {
      const int32_t e = QuotedEnd(S, N, i + 1, u'\'');
      Push(Tokens, i, e < 0 ? N : e, TTokenKind::String);
      if (e < 0) return ssString;
      i = e;
    } else if (c == u'"') {
      const int32_t e = QuotedEnd(S, N, i + 1, u'"');
      if (e < 0) {
        Push(Tokens, i, N, TTokenKind::Identifier);
        return ssQuoted;
      }
      Push(Tokens, i, e, quotedKind(i, e));
      i = e;
    } else if (IsDigit(c) || (c == u'.' && i + 1 < N && IsDigit(S[i + 1]))) {
      const int32_t e = NumberEnd(S, N, i);
      Push(Tokens, i, e, TTokenKind::Number);
      i = e;
    } else if ((c == u':' || c == u'@') && i + 1 < N && IsWordStart(S[i + 1])) {
      int32_t e = i + 1;
      while (e < N && IsWordChar(S[e])) ++e;
      Push(Tokens, i, e, TTokenKind::Variable);
      i = e;
    } else if (IsWordStart(c)) {
      int32_t e = i + 1;
      while (e < N && IsWordChar(S[e])) ++e;
      TTokenKind kind;
      // The order sets precedence: built-in words beat the caller's functions, which beat table
      // names, so a table named ORDER shows as one only when quoted. Unknown words get no token
      // but are still skipped whole, so the digits in "a1" aren't taken for a number.
      if (FWords.Find(S + i, e - i, kind) || FFunctions.Find(S + i, e - i, kind) || FTables.Find(S + i, e - i, kind))
        Push(Tokens, i, e, kind);
      i = e;
    } else {
      ++i;
    }
  }
  return 0;
}

// Resumes the construct left open by the previous line, then looks for "<" and "&" in the text. A
// tag is handed to scanTag, and a nonzero state from it means the line ended inside the tag.
TScanState TMarkupScanner::Scan(const char16_t* S, int32_t N, TScanState State, std::vector<TToken>& Tokens) const {
  int32_t i = 0;
  // Inside a tag: names, attributes, "=" and quoted values up to ">".
  auto scanTag = [&](int32_t From, TScanState& Out) -> int32_t {
    // Returns the index after the tag's end with Out at 0, or N with Out set to the state to carry
    // on. After the name in <a b="c"> it pushes b, =, "c" and > as Attribute, Symbol, String and
    // Symbol.
    int32_t j = From;
    while (j < N) {
      const char16_t c = S[j];
      if (c == u'>' || (c == u'/' && j + 1 < N && S[j + 1] == u'>') || (c == u'?' && j + 1 < N && S[j + 1] == u'>')) {
        const int32_t e = c == u'>' ? j + 1 : j + 2;
        Push(Tokens, j, e, TTokenKind::Symbol);
        Out = 0;
        return e;
      }
      if (c == u'"' || c == u'\'') {
        // Only the same quote character closes the value, so "it's" is one string. The two states
        // record which one is awaited when the line ends.
        const int32_t e = FindChar(S, N, j + 1, c);
        Push(Tokens, j, e < 0 ? N : e, TTokenKind::String);
        if (e < 0) {
          Out = c == u'"' ? msTagString2 : msTagString1;
          return N;
        }
        j = e;
      } else if (c == u'=') {
        Push(Tokens, j, j + 1, TTokenKind::Symbol);
        ++j;
      } else if (IsSpace(c)) {
        ++j;
      } else {
        // A slash ends the run only before ">", so an unquoted value such as a/b stays in one
        // token, coloured as an Attribute.
        int32_t e = j;
        while (e < N && !IsSpace(S[e]) && S[e] != u'=' && S[e] != u'>' && S[e] != u'"' && S[e] != u'\'' &&
               !(S[e] == u'/' && e + 1 < N && S[e + 1] == u'>'))
          ++e;
        // The characters that stop the loop above are all handled by earlier branches, so e is
        // already past j; this step keeps the scan moving should the two sets ever differ.
        if (e == j) ++e;
        Push(Tokens, j, e, TTokenKind::Attribute);
        j = e;
      }
    }
    Out = msTag;
    return N;
  };
  TScanState out = 0;
  switch (State) {
    case msComment: {
      const int32_t e = FindText(S, N, 0, u"-->");
      Push(Tokens, 0, e < 0 ? N : e, TTokenKind::Comment);
      if (e < 0) return msComment;
      i = e;
      break;
    }
    case msCData: {
      const int32_t e = FindText(S, N, 0, u"]]>");
      Push(Tokens, 0, e < 0 ? N : e, TTokenKind::String);
      if (e < 0) return msCData;
      i = e;
      break;
    }
    case msTagString1:
    case msTagString2: {
      const int32_t e = FindChar(S, N, 0, State == msTagString1 ? u'\'' : u'"');
      Push(Tokens, 0, e < 0 ? N : e, TTokenKind::String);
      if (e < 0) return State;
      // Closing the quote still leaves the scan inside the tag, so the remaining attributes are
      // read before going back to text.
      i = scanTag(e, out);
      if (out != 0) return out;
      break;
    }
    case msTag:
      i = scanTag(0, out);
      if (out != 0) return out;
      break;
    default:
      break;
  }
  while (i < N) {
    const char16_t c = S[i];
    if (c == u'<') {
      // FindText searches onward from i, so comparing with i + 4 accepts only a match that begins
      // right here. This test and the CDATA one must precede the general tag code, which would
      // take "<!" as a tag opener.
      if (FindText(S, N, i, u"<!--") == i + 4) {
        const int32_t e = FindText(S, N, i + 4, u"-->");
        Push(Tokens, i, e < 0 ? N : e, TTokenKind::Comment);
        if (e < 0) return msComment;
        i = e;
        continue;
      }
      if (FXml && FindText(S, N, i, u"<![CDATA[") == i + 9) {
        const int32_t e = FindText(S, N, i + 9, u"]]>");
        Push(Tokens, i, e < 0 ? N : e, TTokenKind::String);
        if (e < 0) return msCData;
        i = e;
        continue;
      }
      int32_t e = i + 1;
      if (e < N && (S[e] == u'/' || S[e] == u'?' || S[e] == u'!')) ++e;
      Push(Tokens, i, e, TTokenKind::Symbol);
      int32_t nameEnd = e;
      // In <br/> the name stops at the slash, giving "<", "br" and then "/>" from scanTag.
      while (nameEnd < N && !IsSpace(S[nameEnd]) && S[nameEnd] != u'>' && S[nameEnd] != u'/' && S[nameEnd] != u'?')
        ++nameEnd;
      Push(Tokens, e, nameEnd, TTokenKind::Identifier);
      i = scanTag(nameEnd, out);
      if (out != 0) return out;
    } else if (c == u'&') {
      int32_t e = i + 1;
      while (e < N && e - i < 12 && (IsWordChar(S[e]) || S[e] == u'#')) ++e;
      // At most 11 characters may stand between "&" and ";", and at least one must. "&amp;" stops
      // at e = 4 and becomes a token of 5; otherwise only the "&" is passed over as plain text.
      if (e < N && S[e] == u';' && e > i + 1) {
        Push(Tokens, i, e + 1, TTokenKind::Entity);
        i = e + 1;
      } else {
        ++i;
      }
    } else {
      ++i;
    }
  }
  return 0;
}

TPascalScanner::TPascalScanner() {
  for (const char16_t* w : kPascalKeywords) FWords.Add(w, TTokenKind::Keyword);
}

// Works like the SQL scanner, but only the two block comments carry over to the next line.
TScanState TPascalScanner::Scan(const char16_t* S, int32_t N, TScanState State, std::vector<TToken>& Tokens) const {
  int32_t i = 0;
  if (State == psBraceComment || State == psParenComment) {
    // Each comment style waits for its own closer, so "*)" inside a brace comment doesn't end it.
    const int32_t e = State == psBraceComment ? FindChar(S, N, 0, u'}') : FindPair(S, N, 0, u'*', u')');
    Push(Tokens, 0, e < 0 ? N : e, TTokenKind::Comment);
    if (e < 0) return State;
    i = e;
  }
  while (i < N) {
    const char16_t c = S[i];
    if (IsSpace(c)) {
      ++i;
    } else if (c == u'/' && i + 1 < N && S[i + 1] == u'/') {
      Push(Tokens, i, N, TTokenKind::Comment);
      return 0;
    } else if (c == u'{') {
      const int32_t e = FindChar(S, N, i + 1, u'}');
      Push(Tokens, i, e < 0 ? N : e, TTokenKind::Comment);
      if (e < 0) return psBraceComment;
      i = e;
    } else if (c == u'(' && i + 1 < N && S[i + 1] == u'*') {
      const int32_t e = FindPair(S, N, i + 2, u'*', u')');
      Push(Tokens, i, e < 0 ? N : e, TTokenKind::Comment);
      if (e < 0) return psParenComment;
      i = e;
    } else if (c == u'\'') {
      // A Pascal string ends with its line.
      const int32_t e = QuotedEnd(S, N, i + 1, u'\'');
      Push(Tokens, i, e < 0 ? N : e, TTokenKind::String);
      // An unclosed string takes the rest of the line, and the loop then ends with state 0.
      i = e < 0 ? N : e;
    } else if (IsDigit(c)) {
      const int32_t e = NumberEnd(S, N, i);
      Push(Tokens, i, e, TTokenKind::Number);
      // A "$" without a hexadecimal digit after it is plain text; "$FF" is one Number of length 3.
      i = e;
    } else if (c == u'$' && i + 1 < N && IsHexDigit(S[i + 1])) {
      int32_t e = i + 1;
      while (e < N && IsHexDigit(S[e])) ++e;
      Push(Tokens, i, e, TTokenKind::Number);
      i = e;
    } else if (IsWordStart(c)) {
      // IsWordChar isn't used here because it accepts "$": in "a$FF" the word must end at 1 so
      // that the hexadecimal number is seen.
      int32_t e = i + 1;
      while (e < N && (IsWordStart(S[e]) || IsDigit(S[e]))) ++e;
      TTokenKind kind;
      // Words that aren't keywords get no token, but i still passes them whole, so "begin1"
      // doesn't show "begin" as a keyword.
      if (FWords.Find(S + i, e - i, kind)) Push(Tokens, i, e, kind);
      i = e;
    } else {
      ++i;
    }
  }
  return 0;
}
