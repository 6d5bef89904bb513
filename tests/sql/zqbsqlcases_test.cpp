// The SQL case corpus (tests/sql/*.sqlcase, see README.md): the file format,
// every case through a local session (its statements, the CREATE TABLE of its
// "table" lines included, prepared and executed by the database manager), and
// the cases marked "sqlite" on SQLite with the same tables and statements, so
// that the expected rows are those of both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifdef ZQB_HAVE_SQLITE
#include <sqlite3.h>
#endif

#include "engine/local/execution/zqbstmtmgrs.h"
#include "engine/services/zqbscriptmgr.h"
#include "engine/values/zqbparams.h"
#include "tests/engine/local/session/zqbsessiondbworld.h"
#include "tests/sql/zqbsqlcase.h"
#include "tests/support/zqbreadfile.h"

namespace {

using namespace zqbsqlcase;
using zqbsessiondbtest::TSessionDb;

// ---- The corpus ------------------------------------------------------------------

std::vector<std::filesystem::path> CaseFiles() {
  // The directory iterator gives entries in no defined order, so the list is sorted to keep the
  // order of cases the same from run to run.
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(ZQB_SQLCASES_DIR))
    if (entry.path().extension() == ".sqlcase") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadFile(const std::filesystem::path& Path) {
  return zqbtest::ReadFileText(Path);
}

// Every case of every file; a file that does not parse gives no cases here
// (SqlCaseFormat.EveryCorpusFileParses names it).
const std::vector<TCase>& Corpus() {
  // Parsed once, on the first call. The SQLite cases are copied from this list and the engine
  // suite takes it whole, so both sides start from the same parse.
  static const std::vector<TCase> cases = [] {
    std::vector<TCase> all;
    for (const auto& file : CaseFiles()) {
      try {
        // The parser throws before the loop has a case to push, so a bad file adds none of its
        // cases and the other files keep theirs.
        for (TCase& c : ParseSqlCases(file.filename().string(), ReadFile(file)))
          all.push_back(std::move(c));
      } catch (const TCaseError&) {
      }
    }
    return all;
  }();
  return cases;
}

std::vector<TCase> SqliteCases() {
  std::vector<TCase> cases;
  for (const TCase& c : Corpus())
    if (c.CheckedBySqlite) cases.push_back(c);
  return cases;
}

// Builds a test name such as "joins_left_join" from the file "joins.sqlcase" and the case "left
// join". GoogleTest wants names of letters, digits and underscores that are unique in the suite,
// so two cases of one file may not differ in punctuation alone: "a-b" and "a b" would both end in
// "a_b".
std::string TestName(const testing::TestParamInfo<TCase>& Info) {
  std::string name = Info.param.File.substr(0, Info.param.File.find('.')) + "_" + Info.param.Name;
  // The cast matters because std::isalnum is undefined for a negative char, which a byte outside
  // ASCII can be.
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// Gives a trace like "f.sqlcase:17 (first)", so that a failure points at the statement in the
// corpus file and not at the loop that runs it.
std::string Where(const TCase& Case, const TStep& Step) {
  return Case.File + ":" + std::to_string(Step.Line) + " (" + Case.Name + ")";
}

// ---- The file format -------------------------------------------------------------

TEST(SqlCaseFormat, ACaseReadsItsStepsAndExpectations) {
  const std::vector<TCase> cases = ParseSqlCases("f.sqlcase", R"(# a comment
case first
sqlite
table CREATE TABLE "t" (ID INTEGER,
  Name VARCHAR(20))
sql INSERT INTO "t" VALUES (1, 'a')
count 1
sql SELECT ID, Name
  FROM "t"
rows any order
1 | a
2|NULL
end
restart
sql SELEC
error 700
sql SELECT ID FROM "t" WHERE ID > 5
rows
end

case second
waiting the grouped aggregates
sql DELETE FROM "t"
)");
  ASSERT_EQ(cases.size(), 2u);
  const TCase& c = cases[0];
  EXPECT_EQ(c.Name, "first");
  EXPECT_TRUE(c.CheckedBySqlite);
  EXPECT_FALSE(cases[1].CheckedBySqlite);
  EXPECT_TRUE(c.Waiting.empty());
  EXPECT_EQ(cases[1].Waiting, "the grouped aggregates");
  // The table, the three good or bad selects, the insert and the restart make six steps. The
  // count, rows and error lines are no steps of their own: they attach to the statement before
  // them.
  ASSERT_EQ(c.Steps.size(), 6u);
  EXPECT_EQ(c.Steps[0].Kind, TStepKind::Table);
  // Continuation lines are joined with a newline and lose their indentation.
  EXPECT_EQ(c.Steps[0].Text, "CREATE TABLE \"t\" (ID INTEGER,\nName VARCHAR(20))");
  EXPECT_TRUE(c.Steps[1].ExpectCount && c.Steps[1].Count == 1);
  EXPECT_EQ(c.Steps[2].Text, "SELECT ID, Name\nFROM \"t\"");
  EXPECT_TRUE(c.Steps[2].ExpectRows && c.Steps[2].AnyOrder);
  // Cells are trimmed, so "2|NULL" and "2 | NULL" in a file mean the same row.
  EXPECT_EQ(RowsText(c.Steps[2].Rows), "1 | a\n2 | NULL\n");
  EXPECT_EQ(c.Steps[3].Kind, TStepKind::Restart);
  EXPECT_TRUE(c.Steps[4].ExpectError && c.Steps[4].ErrorCode == 700);
  // "rows" followed at once by "end" expects an empty result, which is different from a statement
  // that has no expectation about rows.
  EXPECT_TRUE(c.Steps[5].ExpectRows && c.Steps[5].Rows.empty() && !c.Steps[5].AnyOrder);
  EXPECT_EQ(c.Steps[5].Line, 17);
  // Rows compare in order, or sorted for "any order".
  EXPECT_TRUE(SameRows(c.Steps[2], {{"2", "NULL"}, {"1", "a"}}));
  // The same two rows in reverse order match above through "any order"; with the flag cleared on a
  // copy they must not.
  TStep ordered = c.Steps[2];
  ordered.AnyOrder = false;
  EXPECT_FALSE(SameRows(ordered, {{"2", "NULL"}, {"1", "a"}}));
}

TEST(SqlCaseFormat, AMistakeInAFileIsAnErrorWithItsLine) {
  // Each text holds one mistake, and the whole message is compared, line number included. For rows
  // without their "end" the line is the last one read (4), not that of the "rows" line (3).
  struct TBad {
    const char* Text;
    const char* Message;
  };
  const TBad bad[] = {
      {"sql SELECT 1\n", "f:1: a step before the first \"case\" line"},
      {"case a\ncount 1\n", "f:2: \"count\" without a statement before it"},
      {"case a\nsql X\ncount 1\nerror 700\n", "f:4: a second expectation of one statement"},
      {"case a\nsql X\ncount one\n", "f:3: not a number: \"one\""},
      {"case a\nsql X\nrows\n1\n", "f:4: rows without their \"end\""},
      {"case a\nsql X\nrow 1\n", "f:3: not a line of a case: \"row 1\""},
      {"case a\n", "f:1: the case \"a\" has no step"},
      {"case a\nsql X\ncase a\n", "f:3: a second case named \"a\""},
      {"case a\nrestart\n  more\n", "f:3: a continuation line without a table or statement"},
      {"case\n", "f:1: a case without a name"},
      {"case a\nwaiting\nsql X\n", "f:2: \"waiting\" without its reason"},
      {"case a\nsql X\nmessage boom\n", "f:3: \"message\" without an \"error\" line before it"},
      {"case a\nsql X\nout n = 1\n", "f:3: \"out\" without a script before it"},
      {"case a\nsql SCRIPT BEGIN END\nout n\n", "f:3: \"out\" needs name = value"},
      {"case a\nsql SCRIPT BEGIN END\nerror 1\nout n = 1\n", "f:4: \"out\" without a script before it"},
  };
  for (const TBad& b : bad) {
    SCOPED_TRACE(b.Text);
    try {
      ParseSqlCases("f", b.Text);
      // Reached when the parser throws nothing; without it an accepted mistake would pass
      // unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const TCaseError& e) {
      EXPECT_STREQ(e.what(), b.Message);
    }
  }
}

TEST(SqlCaseFormat, AScriptTakesItsOutValuesAndAnErrorItsMessage) {
  const std::vector<TCase> cases = ParseSqlCases("f.sqlcase", R"(case s
sql SCRIPT (OUT n INTEGER, OUT m VARCHAR(10))
  BEGIN SET n = 1; END
out n = 1
out m = NULL
sql script BEGIN RAISE ERROR CODE 10001 MESSAGE 'boom'; END
error 10001
message boom
sql SCRIPTS
)");
  ASSERT_EQ(cases.size(), 1u);
  const std::vector<TStep>& steps = cases[0].Steps;
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_TRUE(IsScript(steps[0].Text));
  // The OUT values stay in file order and as text, NULL as the word; the engine test compares them
  // in this form.
  EXPECT_EQ(steps[0].Outs, (std::vector<std::pair<std::string, std::string>>{{"n", "1"}, {"m", "NULL"}}));
  EXPECT_TRUE(IsScript(steps[1].Text));
  EXPECT_TRUE(steps[1].ExpectMessage);
  EXPECT_EQ(steps[1].Message, "boom");
  // The keyword counts in either case, as "script" above shows, but must be a whole word:
  // "SCRIPTS" is an ordinary statement.
  EXPECT_FALSE(IsScript(steps[2].Text));
}

TEST(SqlCaseFormat, EveryCorpusFileParsesAndHasCases) {
  const auto files = CaseFiles();
  // With a wrong folder or an empty one the loop below would check nothing and pass.
  ASSERT_FALSE(files.empty()) << "no .sqlcase file in " << ZQB_SQLCASES_DIR;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    try {
      EXPECT_FALSE(ParseSqlCases(file.filename().string(), ReadFile(file)).empty());
    } catch (const TCaseError& e) {
      ADD_FAILURE() << e.what();
    }
  }
  // If no case were marked "sqlite", the SQLite suite would have no tests and the comparison would
  // vanish silently.
  EXPECT_FALSE(SqliteCases().empty());
}

// ---- SQLite ------------------------------------------------------------------------

class SqlCasesSqlite : public TScratchFolderTest, public testing::WithParamInterface<TCase> {
 protected:
  SqlCasesSqlite() : TScratchFolderTest("zqbsqlite") {}
};

#ifdef ZQB_HAVE_SQLITE

// Owns one connection to a database file. Copying is deleted because two owners would close the
// same handle. Run finalizes its statement before it returns, which sqlite3_close needs in order
// to really close.
class TSqlite {
 public:
  explicit TSqlite(const std::string& File) : FFile(File) { Open(); }
  ~TSqlite() { sqlite3_close(FDb); }
  TSqlite(const TSqlite&) = delete;
  TSqlite& operator=(const TSqlite&) = delete;
  // Closes and reopens the same file: committed data is still there, while an open transaction or
  // temporary table is gone.
  void Restart() {
    sqlite3_close(FDb);
    Open();
  }
  // Runs one statement; false with Error set when it fails.
  bool Run(const std::string& Text, std::vector<std::vector<std::string>>& Rows, int64_t& Changes,
           std::string& Error) {
    Rows.clear();
    sqlite3_stmt* statement = nullptr;
    // Compiles the first statement of the text; no tail pointer is asked for, so whatever follows
    // it is not run. On failure the statement stays null and there is nothing to finalize.
    if (sqlite3_prepare_v2(FDb, Text.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      Error = sqlite3_errmsg(FDb);
      return false;
    }
    int status = SQLITE_ROW;
    // The guard ends a query that never stops giving rows. The status is then still SQLITE_ROW, so
    // the run counts as failed and not as a short result.
    for (int guard = 0; guard < 1000000 && (status = sqlite3_step(statement)) == SQLITE_ROW;
         ++guard) {
      std::vector<std::string> row;
      // Cells are read as text to compare with the corpus, so the integer 1 becomes "1". The type
      // is asked first, since sqlite3_column_text returns a null pointer for NULL, from which no
      // string may be built.
      for (int i = 0; i < sqlite3_column_count(statement); ++i)
        row.push_back(sqlite3_column_type(statement, i) == SQLITE_NULL
                          ? "NULL"
                          : reinterpret_cast<const char*>(sqlite3_column_text(statement, i)));
      Rows.push_back(row);
    }
    const bool ok = status == SQLITE_DONE;
    // The message is taken before the statement is finalized, while it still belongs to the failed
    // step.
    if (!ok) Error = sqlite3_errmsg(FDb);
    sqlite3_finalize(statement);
    // SQLite keeps the count of the last INSERT, UPDATE or DELETE, so after a SELECT this is still
    // the number of an earlier statement. It means something for a step that changes rows.
    Changes = sqlite3_changes(FDb);
    return ok;
  }

 private:
  void Open() {
    if (sqlite3_open(FFile.c_str(), &FDb) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
  }
  std::string FFile;
  sqlite3* FDb = nullptr;
};

// Plays the steps of one case in order on one database, each building on the tables and rows left
// by those before.
TEST_P(SqlCasesSqlite, GivesTheExpectedRows) {
  const TCase& c = GetParam();
  // A real file rather than an in-memory database, whose content would be lost at a restart step.
  TSqlite db(Path("case.db"));
  for (const TStep& step : c.Steps) {
    SCOPED_TRACE(Where(c, step));
    if (step.Kind == TStepKind::Restart) {
      db.Restart();
      continue;
    }
    std::vector<std::vector<std::string>> rows;
    int64_t changes = 0;
    std::string error;
    const bool ok = db.Run(step.Text, rows, changes, error);
    // The expected code and message are the engine's, so SQLite has only to refuse the statement.
    if (step.ExpectError) {
      EXPECT_FALSE(ok) << "SQLite accepted it";
      continue;
    }
    // Stops the case here, because later steps rely on what this one should have done.
    ASSERT_TRUE(ok) << error;
    if (step.ExpectCount) {
      EXPECT_EQ(changes, step.Count);
    }
    if (step.ExpectRows) {
      EXPECT_TRUE(SameRows(step, rows)) << "expected:\n"
                                        << RowsText(step.Rows) << "SQLite gave:\n"
                                        << RowsText(rows);
    }
  }
}

#else

// The same test in a build without SQLite, so that the cases show up as skipped with the reason
// instead of disappearing from the report.
TEST_P(SqlCasesSqlite, GivesTheExpectedRows) {
  GTEST_SKIP() << "built without SQLite (libsqlite3-dev was not found)";
}

#endif

INSTANTIATE_TEST_SUITE_P(Cases, SqlCasesSqlite, testing::ValuesIn(SqliteCases()), TestName);

// ---- The local engine ----------------------------------------------------------------

// A case marked "waiting" skips on the engine side with its reason, unless
// ZQB_SQLCASES_ENGINE=1 runs it anyway.
bool RunWaitingCases() {
  const char* forced = std::getenv("ZQB_SQLCASES_ENGINE");
  // Exactly "1" counts; an unset variable or another value such as "true" leaves the waiting cases
  // skipped.
  return forced != nullptr && std::string(forced) == "1";
}

class SqlCasesEngine : public TScratchFolderTest, public testing::WithParamInterface<TCase> {
 protected:
  SqlCasesEngine() : TScratchFolderTest("zqbsqlcases") {}
  // The session world was built on the engine, so it goes first, and both are gone before the base
  // class does its own cleanup.
  void TearDown() override {
    World.reset();
    Engine.reset();
    TScratchFolderTest::TearDown();
  }
  std::unique_ptr<TZQBEngineManager> Engine;
  std::unique_ptr<TSessionDb> World;
};

// Walks the cursor from its first row and turns it into text cells, the form SameRows compares.
// The caller keeps the cursor; the row buffer belongs to this function and is refilled for each
// row. The guard bounds the walk at 1,000,000 rows.
std::vector<std::vector<std::string>> ResultRows(TZQBCursor* Cursor) {
  std::vector<std::vector<std::string>> rows;
  std::unique_ptr<TZQBCursorRow> row(Cursor->CreateRow(true));
  TZQBCursorColumns* columns = Cursor->CursorColumns();
  Cursor->First();
  for (int32_t guard = 0; !Cursor->EoF() && guard < 1000000; ++guard) {
    Cursor->GetCurrentRow(row.get(), false);
    std::vector<std::string> cells;
    for (int32_t i = 0; i < columns->Count(); ++i) {
      // Cells follow the order of the cursor's columns, while the row stores its values by source
      // column position, so each column is looked up through that position.
      TZQBValue* value =
          row->Values()->Items(columns->GetCursorColumn(i)->SourceColumn()->Position());
      cells.push_back(value->Null() ? "NULL" : zqbsessiondbtest::U8(value->AsString()));
    }
    rows.push_back(cells);
    Cursor->Next();
  }
  return rows;
}

// The test module's path in place of $ROUTINES_MODULE (external routines).
std::string WithModulePaths(std::string Text) {
#ifdef ZQB_TEST_MODULE_ROUTINES
  const std::string marker = "$ROUTINES_MODULE";
  for (size_t at = Text.find(marker); at != std::string::npos; at = Text.find(marker, at))
    Text.replace(at, marker.size(), ZQB_TEST_MODULE_ROUTINES);
#endif
  // In a build without the routines module the text comes back unchanged, marker included.
  return Text;
}

// Runs one case on the engine: each statement is prepared, executed, read out and freed before its
// expectations are checked. Exceptions become a code and a message, so that an expected error is
// compared like any other result.
TEST_P(SqlCasesEngine, GivesTheExpectedRows) {
  const TCase& c = GetParam();
  if (!c.Waiting.empty() && !RunWaitingCases())
    GTEST_SKIP() << "waiting: " << c.Waiting << " (ZQB_SQLCASES_ENGINE=1 runs it anyway)";
  Engine = zqbsessiontest::OpenEngine(Path(""));
  World = std::make_unique<TSessionDb>(*Engine);
  for (const TStep& step : c.Steps) {
    SCOPED_TRACE(Where(c, step));
    // Taken anew for each step, since a restart replaces the world and a reference kept from
    // before it would dangle.
    TZQBLocalDatabaseManager& db = *World->Database;
    if (step.Kind == TStepKind::Restart) {
      // The old world must be gone before the new one is made; assigning directly would build the
      // second while the first still had the database open. The engine itself lives on through the
      // restart.
      World.reset();
      World = std::make_unique<TSessionDb>(*Engine);
      continue;
    }
    // A "table" step is a CREATE TABLE like any other statement: the
    // database is built in SQL alone.
    TZQBStatementManager* statement = nullptr;
    // Both managers are declared outside the try block so that they can be freed after an
    // exception too; at most one is set in a step.
    TZQBScriptManager* script = nullptr;
    int32_t code = 0;
    std::string message;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::pair<std::string, std::string>> outs;
    int64_t count = 0;
    const std::u16string text = zqbsessiondbtest::U16(WithModulePaths(step.Text));
    try {
      if (IsScript(step.Text)) {
        // A script runs through its own manager; its OUT parameters are
        // read by name afterwards.
        script = db.PrepareScript(text);
        std::unique_ptr<TZQBCursor> result(script->Execute());
        // A null result means no cursor, and the rows stay empty.
        if (result) rows = ResultRows(result.get());
        TZQBParamValues* params = script->ParamValues();
        for (const auto& [name, expected] : step.Outs) {
          // Stays in place when no parameter has the name, so the comparison below fails with a
          // text such as "(no parameter m)".
          std::string actual = "(no parameter " + name + ")";
          for (int32_t i = 0; i < params->Count(); ++i) {
            TZQBParamValue* param = params->Params(i);
            if (zqbsessiondbtest::U8(param->Name()) != name) continue;
            actual = param->Null() ? "NULL" : zqbsessiondbtest::U8(param->AsString());
          }
          outs.emplace_back(name, actual);
        }
      } else {
        statement = db.PrepareStatement(text);
        std::unique_ptr<TZQBCursor> result(statement->Execute());
        if (result) rows = ResultRows(result.get());
        // Set for plain statements; after a script the count stays 0.
        count = statement->GetAffectedRowCount();
      }
    } catch (const EZQBException& e) {
      code = e.ErrorCode();
      message = zqbsessiondbtest::U8(e.ErrorMsg());
    } catch (const std::exception& e) {
      // Marks an exception that is not the engine's own, so that it does not pass for success,
      // which is 0.
      code = -1;
      message = e.what();
    }
    // By now the cursor has been destroyed with the try block, ahead of the manager it came from.
    // This comes before the checks, since a failed ASSERT or the continue below would leave the
    // manager unfreed.
    if (statement != nullptr) db.FreeStatementManager(statement);
    if (script != nullptr) db.FreeScriptManager(script);
    if (step.ExpectError) {
      // Unlike on SQLite the exact code must match; a statement that wrongly succeeds leaves 0 and
      // fails here.
      EXPECT_EQ(code, step.ErrorCode) << message;
      if (step.ExpectMessage) {
        EXPECT_EQ(message, step.Message);
      }
      continue;
    }
    ASSERT_EQ(code, 0) << message;
    // Both lists are empty for a step without "out" lines. Otherwise they have the same names in
    // the same order, so a difference is one of values.
    EXPECT_EQ(outs, step.Outs);
    if (step.ExpectCount) {
      EXPECT_EQ(count, step.Count);
    }
    if (step.ExpectRows) {
      EXPECT_TRUE(SameRows(step, rows)) << "expected:\n"
                                        << RowsText(step.Rows) << "the engine gave:\n"
                                        << RowsText(rows);
    }
  }
}

// Takes the whole corpus, waiting cases included: they are skipped when run, so the report still
// lists them with their reasons.
INSTANTIATE_TEST_SUITE_P(Cases, SqlCasesEngine, testing::ValuesIn(Corpus()), TestName);

}  // namespace
