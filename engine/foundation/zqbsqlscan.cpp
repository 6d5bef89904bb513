// The SQL text scanner and the statement classifier (see zqbsqlscan.h). One
// scan is one pass over the text with no backtracking; the output builder is
// sized to the text's length at the start.
#include "engine/foundation/zqbsqlscan.h"

#include <initializer_list>
#include <iterator>
#include <utility>

#include "engine/foundation/zqbcharset.h"
#include "engine/foundation/zqbstring.h"

namespace {

// Walks SQL text once from a given position and returns what the chosen mode asks for: the text
// with parameters and escapes converted, one statement, the next word or the next token. ScanSQL
// builds a scanner for one call, runs its loop and hands the end position back, so a caller steps
// through a text by passing the same Position again. GetNextSQLWord, GetNextSQLToken and
// GetNextSQLStatement are ScanSQL with fixed settings. The classifier sits on top of them: it maps
// the leading words to a statement kind and parses no further.
constexpr char16_t kCR = 13;
constexpr char16_t kLF = 10;

bool IsLineBreak(char16_t Ch) { return Ch == kCR || Ch == kLF; }

// The state of one ScanSQL call. FIndex is the 0-based index of the next
// character; the caller's 1-based Position is FIndex + 1.
class TZQBSQLScanner {
 public:
  // The scanner keeps a view of the SQL and a reference to OnParam, so both must outlive it;
  // ScanSQL ensures this by using it as a local.
  TZQBSQLScanner(std::u16string_view SQL, int32_t Position, const TZQBSQLParamEvent& OnParam,
                 void* Params, bool StatementMode, char16_t Separator, bool ConvertEscapes,
                 bool WordMode, bool TokenMode)
      : FSQL(SQL),
        FOnParam(OnParam),
        FParams(Params),
        FStatementMode(StatementMode),
        FSeparator(Separator),
        FConvertEscapes(ConvertEscapes),
        FWordMode(WordMode),
        FTokenMode(TokenMode),
        FPlain(!WordMode && !TokenMode) {
    // A Position below 1 means the start. One beyond the end is kept, and Scan then returns an
    // empty string.
    FIndex = Position < 1 ? 0 : static_cast<size_t>(Position) - 1;
    FOutput.reserve(FSQL.size());
  }
  TZQBSQLScanner(const TZQBSQLScanner&) = delete;
  TZQBSQLScanner& operator=(const TZQBSQLScanner&) = delete;

  // To be run once per scanner, since it gives the output buffer away; Position() afterwards tells
  // where the scan stopped.
  std::u16string Scan();
  int32_t Position() const { return static_cast<int32_t>(FIndex) + 1; }

 private:
  bool AtEnd() const { return FIndex >= FSQL.size(); }
  // Valid only while AtEnd() is false; there is no range check here.
  char16_t Current() const { return FSQL[FIndex]; }
  // Returns 0 past the end, so the two-character tests for comments and doubled quotes simply fail
  // on the last character.
  char16_t Next() const { return FIndex + 1 < FSQL.size() ? FSQL[FIndex + 1] : char16_t(0); }

  void CopyChar(bool Write);
  void WriteText(std::u16string_view Text);
  void SkipBlanksAndComments();
  void ScanQuotedString();
  void ScanParameter();
  void ScanEscapeStart();

  // Set at construction.
  const std::u16string_view FSQL;
  const TZQBSQLParamEvent& FOnParam;
  void* const FParams;
  const bool FStatementMode;
  const char16_t FSeparator;
  const bool FConvertEscapes;
  const bool FWordMode;
  const bool FTokenMode;
  // True when neither word nor token mode is on. Blanks, comments and line breaks reach the output
  // only then.
  const bool FPlain;
  // Scan state.
  size_t FIndex = 0;
  std::u16string FOutput;
};

// Moves past one character, writing it when Write says so. CR and LF are
// written in plain mode only, and a CR LF pair is one step.
void TZQBSQLScanner::CopyChar(bool Write) {
  const char16_t c = Current();
  if (IsLineBreak(c)) {
    // Write is ignored for line breaks, so a quoted string that spans lines comes out of token
    // mode without them.
    if (FPlain) FOutput.push_back(c);
    ++FIndex;
    if (c == kCR && !AtEnd() && Current() == kLF) {
      if (FPlain) FOutput.push_back(kLF);
      ++FIndex;
    }
    return;
  }
  if (Write) FOutput.push_back(c);
  ++FIndex;
}

// Text written in every mode; line breaks only in plain mode.
void TZQBSQLScanner::WriteText(std::u16string_view Text) {
  for (char16_t c : Text)
    if (FPlain || !IsLineBreak(c)) FOutput.push_back(c);
}

// Consumes blanks and comments in every mode and copies them in plain mode. Because the main loop
// calls this first, a quote, ':' or separator inside a comment has no effect.
void TZQBSQLScanner::SkipBlanksAndComments() {
  while (!AtEnd()) {
    const char16_t c = Current();
    if (IsWhitespaceChar(c)) {
      CopyChar(FPlain);
    } else if (c == u'-' && Next() == u'-') {
      while (!AtEnd() && !IsLineBreak(Current())) CopyChar(FPlain);
    } else if (c == u'/' && Next() == u'*') {
      CopyChar(FPlain);
      CopyChar(FPlain);
      while (!AtEnd()) {
        if (Current() == u'*' && Next() == u'/') {
          CopyChar(FPlain);
          CopyChar(FPlain);
          break;
        }
        CopyChar(FPlain);
      }
    } else {
      break;
    }
  }
}

// From the opening quote to the next same quote that is not doubled; an
// unterminated string runs to the end of the text.
void TZQBSQLScanner::ScanQuotedString() {
  // Word mode steps over strings without output, so a keyword inside quotes is not mistaken for a
  // word.
  const bool write = FPlain || FTokenMode;
  const char16_t quote = Current();
  CopyChar(write);
  while (!AtEnd()) {
    if (Current() == quote) {
      // A doubled quote is copied as two and the string goes on: 'it''s' stays one string with
      // both quotes in the output.
      if (Next() == quote) {
        CopyChar(write);
        CopyChar(write);
        continue;
      }
      CopyChar(write);
      break;
    }
    CopyChar(write);
  }
}

// ':' followed by a name in double quotes or by a run of identifier
// characters. Outside StatementMode a named parameter becomes one '?';
// otherwise the text stays exactly as written (a quoted name keeps its
// quotes, so a statement split from a script still converts the same way).
void TZQBSQLScanner::ScanParameter() {
  // Remembered so that the exact source text can be written back when nothing is converted.
  const size_t start = FIndex;
  ++FIndex;  // the ':'
  std::u16string name;
  if (!AtEnd() && Current() == u'"') {
    ++FIndex;
    const size_t nameStart = FIndex;
    while (!AtEnd() && Current() != u'"') ++FIndex;
    name.assign(FSQL.substr(nameStart, FIndex - nameStart));
    // A quoted name without a closing quote runs to the end of the text.
    if (!AtEnd()) ++FIndex;  // the closing quote
  } else {
    const size_t nameStart = FIndex;
    while (!AtEnd() && IsIdentifierChar(Current())) ++FIndex;
    name.assign(FSQL.substr(nameStart, FIndex - nameStart));
  }
  // A ':' with no name after it, as in ":=", is plain text. Otherwise the callback runs once per
  // occurrence, in text order, so a name used twice is reported twice and leaves two '?' marks.
  if (!FStatementMode && !name.empty()) {
    if (FOnParam) FOnParam(name, SQLScanParamTypeInput, FParams);
    FOutput.push_back(u'?');
  } else {
    WriteText(FSQL.substr(start, FIndex - start));
  }
}

// '{' of an escape clause: the brace is dropped, blanks and comments after it
// are skipped, and a known clause keyword is replaced. The rest of the clause
// is scanned as usual; its '}' is dropped by the main loop.
void TZQBSQLScanner::ScanEscapeStart() {
  struct TEscapeKeyword {
    std::u16string_view Keyword;
    std::u16string_view Replacement;
    bool KeepKeyword;
  };
  // The blank at the end of a replacement keeps it apart from a literal that follows directly. "{t
  // '10:30:00'}" becomes "TIME  '10:30:00'" with two blanks, one from the table and one from the
  // source. CALL is copied in the spelling of the source.
  static constexpr TEscapeKeyword kKeywords[] = {
      {u"escape", u"", false}, {u"call", u"", true}, {u"ts", u"TIMESTAMP ", false},
      {u"fn", u"", false},     {u"oj", u"", false},  {u"d", u"DATE ", false},
      {u"t", u"TIME ", false},
  };
  ++FIndex;
  SkipBlanksAndComments();
  for (const TEscapeKeyword& k : kKeywords) {
    const size_t n = k.Keyword.size();
    // Keeps substr from comparing a shortened word near the end; FIndex is at most the text size
    // here, so the subtraction cannot wrap.
    if (FSQL.size() - FIndex < n) continue;
    const std::u16string_view word = FSQL.substr(FIndex, n);
    if (!EqualsIgnoreCase(word, k.Keyword)) continue;
    // The keyword must be a whole word. This keeps "t" from matching the start of "ts", so the
    // order of the table does not matter.
    if (FIndex + n < FSQL.size() && IsIdentifierChar(FSQL[FIndex + n])) continue;
    FOutput.append(k.KeepKeyword ? word : k.Replacement);
    FIndex += n;
    // If no keyword fits, the loop ends with nothing consumed, and the main loop scans the word as
    // ordinary text.
    return;
  }
}

std::u16string TZQBSQLScanner::Scan() {
  // Every branch moves FIndex forward by at least one, which is what ends the loop.
  while (!AtEnd()) {
    SkipBlanksAndComments();
    if (AtEnd()) break;
    const char16_t c = Current();
    if (c == u'"' || c == u'\'') {
      ScanQuotedString();
      // In token mode a whole string, quotes included, is one token; word mode carries on to the
      // next word.
      if (FTokenMode) break;
    } else if (c == u':') {
      ScanParameter();
    } else if (FConvertEscapes && c == u'{') {
      ScanEscapeStart();
    } else if (FConvertEscapes && c == u'}') {
      ++FIndex;
    } else if (c == FSeparator) {
      if (FStatementMode) {
        ++FIndex;
        break;
      }
      // Outside statement mode the separator does not stop the scan. Word and token mode drop it
      // and go on, so the tokens of "a;b" are "a" and "b".
      CopyChar(FPlain);
    } else if (!IsIdentifierChar(c)) {
      // In token mode one symbol is one token, so "<=" is returned as "<" and then "=". Word mode
      // drops symbols and continues.
      CopyChar(FPlain || FTokenMode);
      if (FTokenMode) break;
    } else {
      // Identifier characters are written in every mode. Word and token mode stop right after the
      // run, so the next call starts behind it.
      while (!AtEnd() && IsIdentifierChar(Current())) {
        FOutput.push_back(Current());
        ++FIndex;
      }
      if (FWordMode || FTokenMode) break;
    }
  }
  // FOutput is a member, so without std::move the return would copy it.
  return std::move(FOutput);
}

// ---- Classifier -----------------------------------------------------------

using ST = TZQBSQLStatementType;

struct TKeywordKind {
  std::u16string_view Word;
  uint8_t Kind;
};

constexpr uint8_t Ord(ST Kind) { return static_cast<uint8_t>(Kind); }

// Reads the next word and answers the kind of the first entry it equals.
uint8_t MatchNextWord(std::u16string_view SQL, int32_t& Position,
                      std::initializer_list<TKeywordKind> Table) {
  // The word is consumed even if no entry fits. At the end of the text it is empty, which gives
  // stUnknown.
  const std::u16string word = GetNextSQLWord(SQL, Position);
  for (const TKeywordKind& entry : Table)
    if (EqualsIgnoreCase(word, entry.Word)) return entry.Kind;
  return Ord(ST::stUnknown);
}

// The fifteen object words of DROP, ALTER and RENAME, in ordinal order from
// the kind of DATABASE on.
uint8_t MatchObjectWord(std::u16string_view SQL, int32_t& Position, ST First, bool AllowFile) {
  // The array order is part of the result: kind is First plus the index, so TABLE, at index 9,
  // gives First + 9. The enum must list its DROP, ALTER and RENAME kinds in this same order, and a
  // new word needs a matching place in all three groups.
  static constexpr std::u16string_view kObjects[] = {
      u"DATABASE", u"USER",     u"ROLE",  u"JOB",   u"STORE",   u"MODULE",   u"TEXT",     u"WORD",
      u"MIGRATOR", u"TABLE",    u"VIEW",  u"INDEX", u"TRIGGER", u"FUNCTION", u"PROCEDURE"};
  const std::u16string word = GetNextSQLWord(SQL, Position);
  for (size_t i = 0; i < std::size(kObjects); ++i)
    if (EqualsIgnoreCase(word, kObjects[i])) return static_cast<uint8_t>(Ord(First) + i);
  // FILE lies outside the ordinal run and is accepted for RENAME alone.
  if (AllowFile && EqualsIgnoreCase(word, u"FILE")) return Ord(ST::stRenameFile);
  return Ord(ST::stUnknown);
}

uint8_t MatchCreate(std::u16string_view SQL, int32_t& Position) {
  const std::u16string word = GetNextSQLWord(SQL, Position);
  // TEXT needs a second word to tell an index from a filter. The entries below are decided by the
  // first word, so TEMPORARY counts as a table without TABLE being read.
  if (EqualsIgnoreCase(word, u"TEXT"))
    return MatchNextWord(SQL, Position,
                         {{u"INDEX", Ord(ST::stCreateTextIndex)},
                          {u"FILTER", Ord(ST::stCreateTextFilter)}});
  static constexpr TKeywordKind kCreate[] = {
      {u"DATABASE", Ord(ST::stCreateDatabase)},  {u"USER", Ord(ST::stCreateUser)},
      {u"ROLE", Ord(ST::stCreateRole)},          {u"JOB", Ord(ST::stCreateJob)},
      {u"STORE", Ord(ST::stCreateStore)},        {u"MODULE", Ord(ST::stCreateModule)},
      {u"WORD", Ord(ST::stCreateWordGenerator)}, {u"MIGRATOR", Ord(ST::stCreateMigrator)},
      {u"TABLE", Ord(ST::stCreateTable)},        {u"TEMPORARY", Ord(ST::stCreateTable)},
      {u"VIEW", Ord(ST::stCreateView)},          {u"INDEX", Ord(ST::stCreateIndex)},
      {u"TRIGGER", Ord(ST::stCreateTrigger)},    {u"FUNCTION", Ord(ST::stCreateFunction)},
      {u"PROCEDURE", Ord(ST::stCreateProcedure)}};
  for (const TKeywordKind& entry : kCreate)
    if (EqualsIgnoreCase(word, entry.Word)) return entry.Kind;
  return Ord(ST::stUnknown);
}

}  // namespace

// On return Position is just past the last character consumed. At the end of the text it is the
// length plus 1, which is how a caller can tell that nothing is left.
std::u16string ScanSQL(std::u16string_view SQL, int32_t& Position,
                       const TZQBSQLParamEvent& OnParam, void* Params, bool StatementMode,
                       char16_t Separator, bool ConvertEscapes, bool WordMode, bool TokenMode) {
  TZQBSQLScanner scanner(SQL, Position, OnParam, Params, StatementMode, Separator,
                         ConvertEscapes, WordMode, TokenMode);
  std::u16string result = scanner.Scan();
  Position = scanner.Position();
  return result;
}

// Skips blanks, comments, strings and symbols up to the next run of identifier characters. A ';'
// does not stop it.
std::u16string GetNextSQLWord(std::u16string_view SQL, int32_t& Position) {
  return ScanSQL(SQL, Position, nullptr, nullptr, false, u';', false, true, false);
}

std::u16string GetNextSQLToken(std::u16string_view SQL, int32_t& Position) {
  return ScanSQL(SQL, Position, nullptr, nullptr, false, u';', false, false, true);
}

// Keeps blanks, comments and parameters as written and drops the separator. "a;;b" gives "a", an
// empty string and "b", so a loop must end on Position and not on an empty result.
std::u16string GetNextSQLStatement(std::u16string_view SQL, int32_t& Position,
                                   char16_t Separator) {
  return ScanSQL(SQL, Position, nullptr, nullptr, true, Separator, false, false, false);
}

uint8_t GetSQLStatementType(std::u16string_view SQL) {
  int32_t position = 1;
  const std::u16string first = GetNextSQLWord(SQL, position);
  auto is = [&first](std::u16string_view Keyword) { return EqualsIgnoreCase(first, Keyword); };

  if (is(u"SELECT")) return Ord(ST::stSelect);
  if (is(u"INSERT")) return Ord(ST::stInsert);
  if (is(u"UPDATE")) return Ord(ST::stUpdate);
  if (is(u"DELETE")) {
    const std::u16string word = GetNextSQLWord(SQL, position);
    // Any second word other than FILE, or none, still means an ordinary DELETE.
    return EqualsIgnoreCase(word, u"FILE") ? Ord(ST::stDeleteFile) : Ord(ST::stDelete);
  }
  if (is(u"CREATE")) return MatchCreate(SQL, position);
  if (is(u"DROP")) return MatchObjectWord(SQL, position, ST::stDropDatabase, false);
  if (is(u"ALTER")) return MatchObjectWord(SQL, position, ST::stAlterDatabase, false);
  if (is(u"RENAME")) return MatchObjectWord(SQL, position, ST::stRenameDatabase, true);
  if (is(u"GRANT")) return Ord(ST::stGrant);
  if (is(u"REVOKE")) return Ord(ST::stRevoke);

  static constexpr TKeywordKind kTableVerbs[] = {
      {u"REPAIR", Ord(ST::stRepairTable)},     {u"VERIFY", Ord(ST::stVerifyTable)},
      {u"OPTIMIZE", Ord(ST::stOptimizeTable)}, {u"EMPTY", Ord(ST::stEmptyTable)},
      {u"EXPORT", Ord(ST::stExportTable)},     {u"IMPORT", Ord(ST::stImportTable)}};
  // These verbs count only with TABLE as the next word; otherwise the result is stUnknown.
  for (const TKeywordKind& verb : kTableVerbs)
    if (is(verb.Word)) return MatchNextWord(SQL, position, {{u"TABLE", verb.Kind}});

  if (is(u"SET"))
    return MatchNextWord(SQL, position,
                         {{u"MIGRATOR", Ord(ST::stSetMigrator)},
                          {u"BACKUPS", Ord(ST::stSetBackupsStore)},
                          {u"UPDATES", Ord(ST::stSetUpdatesStore)},
                          {u"FILES", Ord(ST::stSetFilesStore)},
                          {u"INFORMATION", Ord(ST::stSetInformationCollate)},
                          {u"STATEMENT", Ord(ST::stSetStatementCache)},
                          {u"PROCEDURE", Ord(ST::stSetProcedureCache)}});
  if (is(u"BACKUP"))
    return MatchNextWord(SQL, position, {{u"DATABASE", Ord(ST::stBackupDatabase)}});
  if (is(u"RESTORE"))
    return MatchNextWord(SQL, position, {{u"DATABASE", Ord(ST::stRestoreDatabase)}});
  if (is(u"SAVE"))
    return MatchNextWord(SQL, position, {{u"UPDATES", Ord(ST::stSaveDatabaseUpdates)}});
  if (is(u"LOAD"))
    return MatchNextWord(SQL, position, {{u"UPDATES", Ord(ST::stLoadDatabaseUpdates)}});
  if (is(u"PUBLISH")) return Ord(ST::stPublishDatabase);
  if (is(u"UNPUBLISH")) return Ord(ST::stUnpublishDatabase);
  if (is(u"MIGRATE"))
    return MatchNextWord(SQL, position, {{u"DATABASE", Ord(ST::stMigrateDatabase)}});
  if (is(u"COMPARE"))
    return MatchNextWord(SQL, position, {{u"DATABASE", Ord(ST::stCompareDatabase)}});
  if (is(u"DISCONNECT") || is(u"REMOVE")) {
    // Both words are checked against the same kind, which doubles as the sign of a match: without
    // SERVER the first call returns stUnknown, and without SESSION the second one does.
    const uint8_t kind =
        is(u"DISCONNECT") ? Ord(ST::stDisconnectServerSession) : Ord(ST::stRemoveServerSession);
    if (MatchNextWord(SQL, position, {{u"SERVER", kind}}) != kind) return Ord(ST::stUnknown);
    return MatchNextWord(SQL, position, {{u"SESSION", kind}});
  }
  if (is(u"COPY")) return MatchNextWord(SQL, position, {{u"FILE", Ord(ST::stCopyFile)}});
  if (is(u"ENABLE"))
    return MatchNextWord(SQL, position,
                         {{u"JOB", Ord(ST::stEnableJob)},
                          {u"JOBS", Ord(ST::stEnableJobs)},
                          {u"TRIGGER", Ord(ST::stEnableTrigger)},
                          {u"TRIGGERS", Ord(ST::stEnableTiggers)},
                          {u"DEFAULTS", Ord(ST::stEnableDefaults)},
                          {u"GENERATED", Ord(ST::stEnableGenerated)}});
  if (is(u"DISABLE"))
    return MatchNextWord(SQL, position,
                         {{u"JOB", Ord(ST::stDisableJob)},
                          {u"JOBS", Ord(ST::stDisableJobs)},
                          {u"TRIGGER", Ord(ST::stDisableTrigger)},
                          {u"TRIGGERS", Ord(ST::stDisableTriggers)},
                          {u"DEFAULTS", Ord(ST::stDisableDefaults)},
                          {u"GENERATED", Ord(ST::stDisableGenerated)}});
  if (is(u"SCRIPT")) return SQLStatementTypeScript;
  if (is(u"CALL")) return SQLStatementTypeCall;
  // Empty text and unlisted first words end here, as no keyword equals them.
  return Ord(ST::stUnknown);
}
