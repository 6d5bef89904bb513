// The SQL scanner (statements, words, tokens, parameter conversion) and the
// statement classifier.
#include "engine/foundation/zqbsqlscan.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/zqbpltext.h"

namespace zqbsqlscan_test {

namespace {

using ST = TZQBSQLStatementType;

// Failure messages are written as UTF-8 because the SQL texts here are UTF-16.
std::string U8(std::u16string_view S) { return zqbpl::Utf16ToUtf8(std::u16string(S)); }

// The classifier's result is compared as a plain byte, since two of its kinds are constants
// outside the enumeration.
uint8_t Ord(ST Kind) { return static_cast<uint8_t>(Kind); }

// An enumerator added or removed in the middle would shift all those after it, so values are
// pinned at points along the whole range. The script and call constants follow directly after 107
// and would collide with enumerators appended there.
TEST(ZQBSQLScan, StatementTypeOrdinalsAreFixed) {
  EXPECT_EQ(Ord(ST::stUnknown), 0);
  EXPECT_EQ(Ord(ST::stCreateDatabase), 5);
  EXPECT_EQ(Ord(ST::stCreateTextIndex), 18);
  EXPECT_EQ(Ord(ST::stDropDatabase), 21);
  EXPECT_EQ(Ord(ST::stAlterDatabase), 36);
  EXPECT_EQ(Ord(ST::stRenameDatabase), 51);
  EXPECT_EQ(Ord(ST::stGrant), 66);
  EXPECT_EQ(Ord(ST::stDeleteFile), 89);
  EXPECT_EQ(Ord(ST::stEnableTiggers), 95);
  EXPECT_EQ(Ord(ST::stDisableStatementLogging), 105);
  EXPECT_EQ(Ord(ST::stSetProcedureCache), 107);
  EXPECT_EQ(SQLStatementTypeScript, 108);
  EXPECT_EQ(SQLStatementTypeCall, 109);
}

struct TypeCase {
  const char16_t* sql;
  uint8_t kind;
};

// The kind comes from the leading words, in any letter case, after blanks, comments, an opening
// parenthesis or a quoted literal. Reading stops once the kind is known, so "CREATE TABLE
// !!garbage" is still a create table. Some kinds need more words: "CREATE TEXT" is unknown until
// INDEX or FILTER follows, and DELETE turns into a file deletion only before FILE.
TEST(ZQBSQLScan, GetSQLStatementType) {
  const TypeCase cases[] = {
      {u"ENABLE TRIGGERS ON t", 95},
      {u"select * from t", Ord(ST::stSelect)},
      {u"  /* x */ -- y\r\nINSERT INTO t", Ord(ST::stInsert)},
      {u"(SELECT 1)", Ord(ST::stSelect)},
      {u"'quoted' update t", Ord(ST::stUpdate)},
      {u"DELETE FROM t", Ord(ST::stDelete)},
      {u"DELETE", Ord(ST::stDelete)},
      {u"DELETE FILE x", Ord(ST::stDeleteFile)},
      {u"CREATE DATABASE d", Ord(ST::stCreateDatabase)},
      {u"create module m", Ord(ST::stCreateModule)},
      {u"CREATE TEXT INDEX", Ord(ST::stCreateTextIndex)},
      {u"CREATE TEXT FILTER f", Ord(ST::stCreateTextFilter)},
      {u"CREATE TEXT", Ord(ST::stUnknown)},
      {u"CREATE TEXT TABLE", Ord(ST::stUnknown)},
      {u"CREATE WORD GENERATOR g", Ord(ST::stCreateWordGenerator)},
      {u"CREATE MIGRATOR m", Ord(ST::stCreateMigrator)},
      {u"create temporary table t", Ord(ST::stCreateTable)},
      {u"CREATE TABLE !!garbage", Ord(ST::stCreateTable)},
      {u"CREATE PROCEDURE p", Ord(ST::stCreateProcedure)},
      {u"CREATE SOMETHING", Ord(ST::stUnknown)},
      {u"DROP DATABASE d", Ord(ST::stDropDatabase)},
      {u"DROP TEXT FILTER f", Ord(ST::stDropTextFilter)},
      {u"DROP WORD GENERATOR g", Ord(ST::stDropWordGenerator)},
      {u"DROP PROCEDURE p", Ord(ST::stDropProcedure)},
      {u"DROP FILE x", Ord(ST::stUnknown)},
      {u"ALTER TABLE t", Ord(ST::stAlterTable)},
      {u"ALTER MIGRATOR m", Ord(ST::stAlterMigrator)},
      {u"RENAME JOB a TO b", Ord(ST::stRenameJob)},
      {u"RENAME FUNCTION f TO g", Ord(ST::stRenameFunction)},
      {u"RENAME FILE a TO b", Ord(ST::stRenameFile)},
      {u"GRANT ALL ON t TO u", Ord(ST::stGrant)},
      {u"REVOKE ALL ON t FROM u", Ord(ST::stRevoke)},
      {u"REPAIR TABLE t", Ord(ST::stRepairTable)},
      {u"VERIFY TABLE t", Ord(ST::stVerifyTable)},
      {u"OPTIMIZE TABLE t", Ord(ST::stOptimizeTable)},
      {u"EMPTY TABLE t", Ord(ST::stEmptyTable)},
      {u"EXPORT TABLE t", Ord(ST::stExportTable)},
      {u"IMPORT TABLE t", Ord(ST::stImportTable)},
      {u"IMPORT DATABASE t", Ord(ST::stUnknown)},
      {u"SET MIGRATOR", Ord(ST::stSetMigrator)},
      {u"SET BACKUPS STORE s", Ord(ST::stSetBackupsStore)},
      {u"SET UPDATES STORE s", Ord(ST::stSetUpdatesStore)},
      {u"SET FILES STORE s", Ord(ST::stSetFilesStore)},
      {u"SET INFORMATION COLLATE x", Ord(ST::stSetInformationCollate)},
      {u"SET STATEMENT CACHE 10", Ord(ST::stSetStatementCache)},
      {u"SET PROCEDURE CACHE 10", Ord(ST::stSetProcedureCache)},
      {u"SET x = 1", Ord(ST::stUnknown)},
      {u"BACKUP DATABASE d", Ord(ST::stBackupDatabase)},
      {u"RESTORE DATABASE d", Ord(ST::stRestoreDatabase)},
      {u"SAVE UPDATES", Ord(ST::stSaveDatabaseUpdates)},
      {u"LOAD UPDATES", Ord(ST::stLoadDatabaseUpdates)},
      {u"PUBLISH DATABASE d", Ord(ST::stPublishDatabase)},
      {u"UNPUBLISH DATABASE d", Ord(ST::stUnpublishDatabase)},
      {u"MIGRATE DATABASE d", Ord(ST::stMigrateDatabase)},
      {u"COMPARE DATABASE d", Ord(ST::stCompareDatabase)},
      {u"DISCONNECT SERVER SESSION 5", Ord(ST::stDisconnectServerSession)},
      {u"REMOVE SERVER SESSION 5", Ord(ST::stRemoveServerSession)},
      {u"DISCONNECT SERVER", Ord(ST::stUnknown)},
      {u"REMOVE SESSION 5", Ord(ST::stUnknown)},
      {u"COPY FILE a", Ord(ST::stCopyFile)},
      {u"ENABLE JOB j", Ord(ST::stEnableJob)},
      {u"ENABLE JOBS", Ord(ST::stEnableJobs)},
      {u"ENABLE TRIGGER t", Ord(ST::stEnableTrigger)},
      {u"ENABLE TRIGGERS", Ord(ST::stEnableTiggers)},
      {u"ENABLE DEFAULTS", Ord(ST::stEnableDefaults)},
      {u"ENABLE GENERATED", Ord(ST::stEnableGenerated)},
      {u"ENABLE STATEMENT LOGGING", Ord(ST::stUnknown)},
      {u"DISABLE JOB j", Ord(ST::stDisableJob)},
      {u"DISABLE JOBS", Ord(ST::stDisableJobs)},
      {u"DISABLE TRIGGER t", Ord(ST::stDisableTrigger)},
      {u"DISABLE TRIGGERS", Ord(ST::stDisableTriggers)},
      {u"DISABLE DEFAULTS", Ord(ST::stDisableDefaults)},
      {u"DISABLE GENERATED", Ord(ST::stDisableGenerated)},
      {u"DISABLE STATEMENT LOGGING", Ord(ST::stUnknown)},
      {u"SCRIPT BEGIN END", SQLStatementTypeScript},
      {u"CALL p()", SQLStatementTypeCall},
      {u"EXECUTE x", Ord(ST::stUnknown)},
      {u"", Ord(ST::stUnknown)},
      {u"-- only a comment", Ord(ST::stUnknown)},
  };
  for (const TypeCase& c : cases) EXPECT_EQ(GetSQLStatementType(c.sql), c.kind) << U8(c.sql);
}

// One record per call of the parameter callback, in the order of the calls, which is the order of
// the markers in the converted text.
struct ParamCall {
  std::u16string name;
  int32_t type;
  void* params;
};

// Parameter conversion as the query component runs it: the whole text, every
// flag off, separator ';'.
std::u16string ConvertParams(std::u16string_view SQL, std::vector<ParamCall>& Calls,
                             void* Params) {
  // Positions count from 1, not 0. The scanner takes this one by reference and moves it forward.
  int32_t position = 1;
  return ScanSQL(
      SQL, position,
      [&Calls](const std::u16string& Name, int32_t Type, void* P) {
        Calls.push_back({Name, Type, P});
      },
      Params, false, u';', false, false, false);
}

TEST(ZQBSQLScan, ParameterConversion) {
  // Only the address matters: it shows that the scanner hands the caller's pointer on to the
  // callback unchanged.
  int marker = 0;
  std::vector<ParamCall> calls;
  // In "::x" the first colon has no name after it and is copied; the second starts the parameter,
  // giving ":?".
  EXPECT_EQ(ConvertParams(u"where a = :p1 and c = ::x", calls, &marker),
            u"where a = ? and c = :?");
  // The size is asserted, not just expected, because the lines below index into the vector.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, u"p1");
  EXPECT_EQ(calls[1].name, u"x");
  EXPECT_EQ(calls[0].type, SQLScanParamTypeInput);
  EXPECT_EQ(calls[0].params, &marker);
}

struct ConvertCase {
  const char16_t* sql;
  const char16_t* result;
  std::vector<std::u16string> names;
};

// Text in quotes or comments is copied untouched, so a colon there starts no parameter. A quoted
// name is reported without its quotes, and one left open runs to the end of the text. A colon
// before a space or an empty quoted name stays as written. A separator does not end the scan here:
// "a=:p;b=:q" is converted in full.
TEST(ZQBSQLScan, ParameterConversionCases) {
  const ConvertCase cases[] = {
      {u"a = :\"my name\" + 1", u"a = ? + 1", {u"my name"}},
      {u"x = ':p' and y = \":q\"", u"x = ':p' and y = \":q\"", {}},
      {u"x = : y", u"x = : y", {}},
      {u"x = 1 -- :c\r\n/* :d */ ; y = :e", u"x = 1 -- :c\r\n/* :d */ ; y = ?", {u"e"}},
      {u"{d '2024-01-01'}", u"{d '2024-01-01'}", {}},
      {u"a=:p;b=:q", u"a=?;b=?", {u"p", u"q"}},
      {u"x = :\"open", u"x = ?", {u"open"}},
      {u"x = :\"\"", u"x = :\"\"", {}},
      {u"'unterminated :p", u"'unterminated :p", {}},
  };
  for (const ConvertCase& c : cases) {
    std::vector<ParamCall> calls;
    EXPECT_EQ(ConvertParams(c.sql, calls, nullptr), c.result) << U8(c.sql);
    std::vector<std::u16string> names;
    for (const ParamCall& call : calls) names.push_back(call.name);
    EXPECT_EQ(names, c.names) << U8(c.sql);
  }
}

TEST(ZQBSQLScan, ConversionWithoutOnParamStillWritesMarkers) {
  int32_t position = 1;
  EXPECT_EQ(ScanSQL(u"a = :p", position, nullptr, nullptr, false, u';', false, false, false),
            u"a = ?");
  // The text has 6 characters, so a finished scan leaves the position at 7, one past the end.
  EXPECT_EQ(position, 7);
}

std::vector<std::u16string> SplitStatements(std::u16string_view SQL) {
  std::vector<std::u16string> result;
  int32_t position = 1;
  // The position passes the text's length when nothing is left. Each call must move it forward, or
  // this loop would not end. An empty text gives no statements at all.
  while (position <= static_cast<int32_t>(SQL.size()))
    result.push_back(GetNextSQLStatement(SQL, position, u';'));
  return result;
}

// The separator is consumed but not returned. In "a; b" it is character 2, so the first call
// leaves the position at 3 and the second starts with the space, which is kept.
TEST(ZQBSQLScan, GetNextSQLStatementStopsAfterSeparator) {
  int32_t position = 1;
  EXPECT_EQ(GetNextSQLStatement(u"a; b", position, u';'), u"a");
  EXPECT_EQ(position, 3);
  EXPECT_EQ(GetNextSQLStatement(u"a; b", position, u';'), u" b");
  EXPECT_EQ(position, 5);
}

struct SplitCase {
  const char16_t* sql;
  std::vector<std::u16string> statements;
};

// A separator inside quotes or a comment does not split, and a doubled quote does not end its
// literal. An unterminated comment takes the rest of the text. A final separator adds no empty
// statement, so "a;" gives one, but ";;" gives two empty ones.
TEST(ZQBSQLScan, StatementSplitting) {
  const SplitCase cases[] = {
      {u"x 'a;b'; y", {u"x 'a;b'", u" y"}},
      {u"x \"a;b\"; y", {u"x \"a;b\"", u" y"}},
      {u"x 'it''s;'; y", {u"x 'it''s;'", u" y"}},
      {u"a -- c;d\r\n; b", {u"a -- c;d\r\n", u" b"}},
      {u"a /* c;d */; b", {u"a /* c;d */", u" b"}},
      {u"a /* unterminated; b", {u"a /* unterminated; b"}},
      {u"a;", {u"a"}},
      {u";;", {u"", u""}},
      // Parameters stay as written inside statements, quotes included.
      {u"x = :p; y = :\"my name\"", {u"x = :p", u" y = :\"my name\""}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(SplitStatements(c.sql), c.statements) << U8(c.sql);
}

// Scripts are split first and converted afterwards, so the split has to keep the quotes around a
// parameter name. Without them the second scan would end the name at the space and find only "my".
TEST(ZQBSQLScan, SplitStatementConvertsLikeTheWholeText) {
  const std::u16string script = u"select :\"my name\" from t; select 1";
  int32_t position = 1;
  const std::u16string first = GetNextSQLStatement(script, position, u';');
  std::vector<ParamCall> calls;
  EXPECT_EQ(ConvertParams(first, calls, nullptr), u"select ? from t");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, u"my name");
}

struct WordCase {
  const char16_t* sql;
  std::vector<std::u16string> items;
};

// Words are runs of letters, digits and underscores; punctuation, literals, quoted names and
// comments are skipped. When only such text remains, the last call returns an empty word: in
// "(abc_1, d)" the closing parenthesis is still left after "d". A parameter becomes a marker that
// joins the next word, so ":p y" gives "?y".
TEST(ZQBSQLScan, Words) {
  const WordCase cases[] = {
      {u"  (abc_1, d)", {u"abc_1", u"d", u""}},
      {u"/* a */ b -- c\r\nd 'e f' \"g\" h;i", {u"b", u"d", u"h", u"i"}},
      {u"x :p y", {u"x", u"?y"}},
      {u"\r\n", {u""}},
  };
  for (const WordCase& c : cases) {
    std::vector<std::u16string> words;
    const std::u16string_view sql(c.sql);
    int32_t position = 1;
    while (position <= static_cast<int32_t>(sql.size()))
      words.push_back(GetNextSQLWord(sql, position));
    EXPECT_EQ(words, c.items) << U8(c.sql);
  }
}

// Unlike words, tokens keep literals and quoted names with their quotes, and a symbol is a token
// of its own: "a=b(1)" gives six. Line breaks inside a quoted name are dropped. Separators and
// comments give no token, but a comment at the end leaves one last empty result.
TEST(ZQBSQLScan, Tokens) {
  const WordCase cases[] = {
      {u" 'it''s' x", {u"'it''s'", u"x"}},
      {u"a=b(1)", {u"a", u"=", u"b", u"(", u"1", u")"}},
      {u"\"q\r\nr\" /* c */ -- d", {u"\"qr\"", u""}},
      {u"a ; b", {u"a", u"b"}},
  };
  for (const WordCase& c : cases) {
    std::vector<std::u16string> tokens;
    const std::u16string_view sql(c.sql);
    int32_t position = 1;
    while (position <= static_cast<int32_t>(sql.size()))
      tokens.push_back(GetNextSQLToken(sql, position));
    EXPECT_EQ(tokens, c.items) << U8(c.sql);
  }
}

TEST(ZQBSQLScan, PositionOutsideTheText) {
  // A position past the end gives an empty word and is left where it was, so a loop that tests it
  // against the length still ends.
  int32_t position = 10;
  EXPECT_EQ(GetNextSQLWord(u"abc", position), u"");
  EXPECT_EQ(position, 10);
  // A position below 1 is taken as the start of the text: the word is read whole and the position
  // ends at 4.
  position = 0;
  EXPECT_EQ(GetNextSQLWord(u"abc", position), u"abc");
  EXPECT_EQ(position, 4);
}

// The braces go and the keyword is replaced or removed, while the rest is copied with its blanks.
// So "{fn UCASE(x)}" keeps the space after "fn", and "{d" turns into "DATE " before the clause's
// own space. The words call and interval stay as they are, and parameters inside the braces are
// still converted.
TEST(ZQBSQLScan, ConvertEscapes) {
  const ConvertCase cases[] = {
      // The keyword's replacement ends in a space; the clause's own space stays.
      {u"{d '2024-01-01'}", u"DATE  '2024-01-01'", {}},
      {u"{ts '2024-01-01 10:00'}", u"TIMESTAMP  '2024-01-01 10:00'", {}},
      {u"{ t '10:00' }", u" TIME  '10:00' ", {}},
      {u"{fn UCASE(x)}", u" UCASE(x)", {}},
      {u"a {oj b LEFT JOIN c}", u"a  b LEFT JOIN c", {}},
      {u"{call p(1, :x)}", u"call p(1, ?)", {u"x"}},
      {u"{interval 1}", u"interval 1", {}},
  };
  for (const ConvertCase& c : cases) {
    std::vector<std::u16string> names;
    int32_t position = 1;
    // The flag after the separator is what turns escape conversion on. ConvertParams passes false
    // there, and the same date clause then comes back with its braces.
    const std::u16string result = ScanSQL(
        c.sql, position,
        [&names](const std::u16string& Name, int32_t, void*) { names.push_back(Name); }, nullptr,
        false, u';', true, false, false);
    EXPECT_EQ(result, c.result) << U8(c.sql);
    EXPECT_EQ(names, c.names) << U8(c.sql);
  }
}

}  // namespace

}  // namespace zqbsqlscan_test
