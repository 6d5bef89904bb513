// Database and table operations: every statement at its argument positions
// (BACKUP, RESTORE, COMPARE, MIGRATE, PUBLISH, UNPUBLISH, SAVE and LOAD
// UPDATES, COPY FILE, EMPTY, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT), the
// ONLY rule of BACKUP and RESTORE, the file format and encoding of IMPORT
// and EXPORT, and the syntax errors with their positions.
#include <gtest/gtest.h>

#include "tests/engine/sql/stmttesthelpers.h"

namespace {

// One accepted statement and the tree it must print. Expected is a std::string rather than a
// literal because many cases build it at run time from Text(), Int() and the constants below.
struct TTreeCase {
  const char* Text;
  std::string Expected;  // the printed tree
};

// Parses each case through StatementEntry() and compares the whole printed tree as one string. An
// argument that lands in the wrong slot therefore fails just like a missing one, since the nil
// entries count as well. The default empty Options reject qualified table names; the cases that
// need d.Default.t pass the qualifier flags explicitly.
void CheckTrees(const std::vector<TTreeCase>& Cases, TZQBParseOptions Options = {}) {
  for (const TTreeCase& c : Cases) {
    // Puts the statement text into every failure reported inside this iteration. The EXPECT checks
    // let the loop go on, so without the trace a failure in a long table could not be matched to
    // its case.
    SCOPED_TRACE(c.Text);
    TParseOutcome out = ParseWith(c.Text, Options, StatementEntry());
    EXPECT_TRUE(out.Ok) << out.Message;
    EXPECT_EQ(out.Tree, c.Expected);
  }
}

// One rejected statement with its exact message and position. The error code is not part of a case
// because CheckErrors expects the same one for all of them.
struct TErrorCase {
  const char* Text;
  const char* Message;
  // Lines and columns count from 1. An unexpected token is reported at its first character: in
  // "BACKUP d" the d is column 8. When the text ends too early ("Missing ..."), the column is that
  // of the last character, not one past it: "EMPTY TABLE t IGNORE" is 20 characters long and
  // reports column 20.
  int32_t Line;
  int32_t Column;
};

// Counterpart of CheckTrees for statements that must fail. Message, line and column are checked
// separately, so a parser change that keeps the wording but moves the position still shows up.
void CheckErrors(const std::vector<TErrorCase>& Cases, TZQBParseOptions Options = {}) {
  for (const TErrorCase& c : Cases) {
    SCOPED_TRACE(c.Text);
    TParseOutcome out = ParseWith(c.Text, Options, StatementEntry());
    // If the statement is accepted by mistake, the printed tree shows how the parser understood
    // it.
    EXPECT_FALSE(out.Ok) << out.Tree;
    EXPECT_EQ(out.Code, 700);
    EXPECT_EQ(out.Message, c.Message);
    EXPECT_EQ(out.Line, c.Line);
    EXPECT_EQ(out.Column, c.Column);
  }
}

// Printed form of a string constant: Text("yyyy") gives CONST{'yyyy' dt=1 len=4}. The length is
// the byte count of S, which equals the character count for the ASCII values used here. S is
// inserted as it stands, while the printer doubles a quote inside the value, so a value containing
// ' has to be written out by hand, as the QUOTE CHAR '''' case does.
std::string Text(const char* S) {
  return std::string("CONST{'") + S + "' dt=1 len=" + std::to_string(std::string(S).size()) + "}";
}
// Integer constants print without a length. A minus sign belongs to the value, so MAX ROWS -5 is
// expected as Int("-5") and not as a negation node.
std::string Int(const char* S) { return std::string("CONST{'") + S + "' dt=6}"; }
// The two TRUE constants are not interchangeable: the flags of BACKUP and RESTORE print no dt, the
// one of OPTIMIZE does, and the comparison is by exact text.
const std::string kTrue = "CONST{'TRUE'}";         // BACKUP, RESTORE
const std::string kBoolTrue = "CONST{'TRUE' dt=4}";  // OPTIMIZE
// A clause node with no children and TokenID 0, which prints no id. Several statements use it as a
// flag for a clause that was given, with nil for one that was not.
const std::string kMarker = "CLAUSE";

}  // namespace

TEST(ParseDbOpsTest, BackupAndRestore) {
  // BACKUPDB has nine slots: database, backup, store, tables, description, compression, include
  // catalog, catalog only, exclude published updates. RESTOREDB has seven: the first four are the
  // same, then include catalog, catalog only and reset published tables. INCLUDE CATALOG ONLY sets
  // two flags, the catalog one and the ONLY one. Tables from a TABLES list take the statement's
  // database (db=d) although the text does not name it, and a double-quoted name such as "t 2"
  // prints without its quotes.
  CheckTrees({
      {"BACKUP DATABASE d AS b TO STORE s",
       "DYNSTATEMENT.BACKUPDB[DATABASE{n=d}, BACKUP{n=b}, STORE{n=s}, nil, nil, nil, nil, nil, "
       "nil]"},
      {"BACKUP DATABASE d AS b TO STORE s TABLES t1, \"t 2\" DESCRIPTION 'x' COMPRESSION 6 "
       "INCLUDE CATALOG EXCLUDE PUBLISHED UPDATES",
       "DYNSTATEMENT.BACKUPDB[DATABASE{n=d}, BACKUP{n=b}, STORE{n=s}, CLAUSE[TABLE{n=t1 db=d}, "
       "TABLE{n=t 2 db=d}], " + Text("x") + ", " + Int("6") + ", " + kTrue + ", nil, " + kTrue +
           "]"},
      {"BACKUP DATABASE d AS b TO STORE s INCLUDE CATALOG ONLY EXCLUDE PUBLISHED UPDATES",
       "DYNSTATEMENT.BACKUPDB[DATABASE{n=d}, BACKUP{n=b}, STORE{n=s}, nil, nil, nil, " + kTrue +
           ", " + kTrue + ", " + kTrue + "]"},
      {"BACKUP DATABASE d AS b TO STORE s TABLES t INCLUDE CATALOG",
       "DYNSTATEMENT.BACKUPDB[DATABASE{n=d}, BACKUP{n=b}, STORE{n=s}, CLAUSE[TABLE{n=t db=d}], "
       "nil, nil, " + kTrue + ", nil, nil]"},
      {"RESTORE DATABASE d FROM b IN STORE s",
       "DYNSTATEMENT.RESTOREDB[DATABASE{n=d}, BACKUP{n=b}, STORE{n=s}, nil, nil, nil, nil]"},
      {"RESTORE DATABASE d FROM b IN STORE s INCLUDE CATALOG ONLY RESET PUBLISHED TABLES",
       "DYNSTATEMENT.RESTOREDB[DATABASE{n=d}, BACKUP{n=b}, STORE{n=s}, nil, " + kTrue + ", " +
           kTrue + ", " + kTrue + "]"},
      {"RESTORE DATABASE d FROM b IN STORE s TABLES t INCLUDE CATALOG RESET PUBLISHED TABLES",
       "DYNSTATEMENT.RESTOREDB[DATABASE{n=d}, BACKUP{n=b}, STORE{n=s}, CLAUSE[TABLE{n=t db=d}], " +
           kTrue + ", nil, " + kTrue + "]"},
  });
  // The ONLY rule is reported at the ONLY token itself, column 60 for BACKUP and 63 for RESTORE,
  // not at the TABLES clause it conflicts with. A qualified table name is reported at the dot: in
  // "TABLES x.t" the x is column 42 and the error is at 43. Single quotes make a string, so 'b' is
  // refused where a name is required.
  CheckErrors({
      {"BACKUP DATABASE d AS b TO STORE s TABLES t INCLUDE CATALOG ONLY",
       "Invalid expression ONLY found, the ONLY clause can only be specified when the TABLES "
       "clause is not specified",
       1, 60},
      {"RESTORE DATABASE d FROM b IN STORE s TABLES t INCLUDE CATALOG ONLY",
       "Invalid expression ONLY found, the ONLY clause can only be specified when the TABLES "
       "clause is not specified",
       1, 63},
      // RESET PUBLISHED TABLES is read only after INCLUDE CATALOG.
      {"RESTORE DATABASE d FROM b IN STORE s RESET PUBLISHED TABLES",
       "Expected end of expression but instead found RESET", 1, 38},
      // ONLY is consumed once.
      {"BACKUP DATABASE d AS b TO STORE s INCLUDE CATALOG ONLY ONLY",
       "Expected end of expression but instead found ONLY", 1, 56},
      {"BACKUP d", "Expected DATABASE but instead found d", 1, 8},
      {"BACKUP DATABASE d TO STORE s", "Expected AS but instead found TO", 1, 19},
      {"BACKUP DATABASE d AS b TO s", "Expected STORE but instead found s", 1, 27},
      {"BACKUP DATABASE d AS 'b' TO STORE s", "Expected backup name but instead found 'b'", 1, 22},
      {"BACKUP DATABASE d AS b TO STORE s INCLUDE ONLY",
       "Expected CATALOG but instead found ONLY", 1, 43},
      {"BACKUP DATABASE d AS b TO STORE s EXCLUDE UPDATES",
       "Expected PUBLISHED but instead found UPDATES", 1, 43},
      {"BACKUP DATABASE d AS b TO STORE s EXCLUDE PUBLISHED", "Missing UPDATES", 1, 51},
      {"BACKUP DATABASE d AS b TO STORE s TABLES x.t",
       "Invalid expression . found, schema qualifier not allowed", 1, 43},
      {"RESTORE DATABASE d AS b", "Expected FROM but instead found AS", 1, 20},
      {"RESTORE DATABASE d FROM b STORE s", "Expected IN but instead found STORE", 1, 27},
      {"RESTORE DATABASE d FROM b IN STORE s INCLUDE CATALOG RESET TABLES",
       "Expected PUBLISHED but instead found TABLES", 1, 60},
      {"RESTORE DATABASE d FROM b IN STORE s INCLUDE CATALOG RESET PUBLISHED", "Missing TABLES",
       1, 68},
  });
}

TEST(ParseDbOpsTest, CompareMigratePublish) {
  // The USING slot of MIGRATEDB is never nil: without parameters it is an empty CLAUSE, otherwise
  // it holds one CLAUSE(PARAM, value) per pair. WITH NO DATA gives the same tree as leaving the
  // clause out; WITH DATA alone sets the marker. For PUBLISH the last slot has three states: nil
  // without BY, CLAUSE (id 0) for BY COLUMN and CLAUSE{id=1} for BY ROW.
  CheckTrees({
      {"COMPARE DATABASE a TO b", "DYNSTATEMENT.COMPAREDB[DATABASE{n=a}, DATABASE{n=b}, nil]"},
      {"COMPARE DATABASE a TO b STATEMENT TERM CHAR ';'",
       "DYNSTATEMENT.COMPAREDB[DATABASE{n=a}, DATABASE{n=b}, " + Text(";") + "]"},
      {"MIGRATE DATABASE FROM m", "DYNSTATEMENT.MIGRATEDB[MIGRATOR{n=m}, CLAUSE, nil, nil]"},
      {"MIGRATE DATABASE FROM m USING p1 = 'a', p2 = 2 WITH DATA START AT TABLE t",
       "DYNSTATEMENT.MIGRATEDB[MIGRATOR{n=m}, CLAUSE[CLAUSE(PARAM{n=p1}, " + Text("a") +
           "), CLAUSE(PARAM{n=p2}, " + Int("2") + ")], " + kMarker + ", TABLE{n=t}]"},
      {"MIGRATE DATABASE FROM m WITH NO DATA",
       "DYNSTATEMENT.MIGRATEDB[MIGRATOR{n=m}, CLAUSE, nil, nil]"},
      {"PUBLISH DATABASE d", "DYNSTATEMENT.PUBLISH[DATABASE{n=d}, nil, nil]"},
      {"PUBLISH DATABASE d TABLES a, b BY COLUMN",
       "DYNSTATEMENT.PUBLISH[DATABASE{n=d}, CLAUSE[TABLE{n=a db=d}, TABLE{n=b db=d}], CLAUSE]"},
      {"PUBLISH DATABASE d BY ROW", "DYNSTATEMENT.PUBLISH[DATABASE{n=d}, nil, CLAUSE{id=1}]"},
      {"UNPUBLISH DATABASE d", "DYNSTATEMENT.UNPUBLISH[DATABASE{n=d}, nil]"},
      {"UNPUBLISH DATABASE d TABLES t",
       "DYNSTATEMENT.UNPUBLISH[DATABASE{n=d}, CLAUSE[TABLE{n=t db=d}]]"},
  });
  // Where several keywords are possible, the message lists them, as in "Expected COLUMN, ROW". In
  // WITH x it names DATA alone, although NO is accepted there too.
  CheckErrors({
      {"COMPARE DATABASE a b", "Expected TO but instead found b", 1, 20},
      {"COMPARE DATABASE a TO b STATEMENT CHAR ';'", "Expected TERM but instead found CHAR", 1,
       35},
      {"COMPARE DATABASE a TO b STATEMENT TERM ';'", "Expected CHAR but instead found ';'", 1, 40},
      {"MIGRATE DATABASE m", "Expected FROM but instead found m", 1, 18},
      {"MIGRATE DATABASE FROM m USING p 'a'", "Expected = but instead found 'a'", 1, 33},
      {"MIGRATE DATABASE FROM m WITH x", "Expected DATA but instead found x", 1, 30},
      {"MIGRATE DATABASE FROM m WITH NO", "Missing DATA", 1, 31},
      {"MIGRATE DATABASE FROM m START TABLE t", "Expected AT but instead found TABLE", 1, 31},
      {"MIGRATE DATABASE FROM m START AT t", "Expected TABLE but instead found t", 1, 34},
      {"MIGRATE DATABASE FROM m START AT TABLE s.t",
       "Invalid expression . found, schema qualifier not allowed", 1, 41},
      {"PUBLISH DATABASE d BY x", "Expected COLUMN, ROW but instead found x", 1, 23},
      {"PUBLISH d", "Expected DATABASE but instead found d", 1, 9},
      {"UNPUBLISH DATABASE d TABLES", "Missing table name", 1, 27},
  });
}

TEST(ParseDbOpsTest, UpdatesAndCopyFile) {
  // After the tables, SAVEDBUPDATES holds description, compression and the IF NOT EMPTY marker.
  // LOADDBUPDATES holds four markers there: merge duplicate inserts, ignore missing updates,
  // insert missing updates, disable triggers. IGNORE and INSERT have separate slots, so one of the
  // two stays nil. In COPYFILE the last slot is the target store, nil when the statement names
  // none; the quoted "g.dat" keeps its dot as part of the name.
  CheckTrees({
      {"SAVE UPDATES FOR DATABASE d AS u TO STORE s",
       "DYNSTATEMENT.SAVEDBUPDATES[DATABASE{n=d}, UPDATES{n=u}, STORE{n=s}, nil, nil, nil, nil]"},
      {"SAVE UPDATES FOR DATABASE d AS u TO STORE s TABLES t DESCRIPTION 'x' COMPRESSION 9 IF "
       "NOT EMPTY",
       "DYNSTATEMENT.SAVEDBUPDATES[DATABASE{n=d}, UPDATES{n=u}, STORE{n=s}, CLAUSE[TABLE{n=t "
       "db=d}], " + Text("x") + ", " + Int("9") + ", " + kMarker + "]"},
      {"LOAD UPDATES FOR DATABASE d FROM u IN STORE s",
       "DYNSTATEMENT.LOADDBUPDATES[DATABASE{n=d}, UPDATES{n=u}, STORE{n=s}, nil, nil, nil, nil, "
       "nil]"},
      {"LOAD UPDATES FOR DATABASE d FROM u IN STORE s TABLES t MERGE DUPLICATE INSERTS IGNORE "
       "MISSING UPDATES DISABLE TRIGGERS",
       "DYNSTATEMENT.LOADDBUPDATES[DATABASE{n=d}, UPDATES{n=u}, STORE{n=s}, CLAUSE[TABLE{n=t "
       "db=d}], CLAUSE, CLAUSE, nil, CLAUSE]"},
      {"LOAD UPDATES FOR DATABASE d FROM u IN STORE s INSERT MISSING UPDATES",
       "DYNSTATEMENT.LOADDBUPDATES[DATABASE{n=d}, UPDATES{n=u}, STORE{n=s}, nil, nil, nil, "
       "CLAUSE, nil]"},
      {"COPY FILE f IN STORE a TO g",
       "DYNSTATEMENT.COPYFILE[FILE{n=f}, STORE{n=a}, FILE{n=g}, nil]"},
      {"COPY FILE f IN STORE a TO \"g.dat\" IN STORE b",
       "DYNSTATEMENT.COPYFILE[FILE{n=f}, STORE{n=a}, FILE{n=g.dat}, STORE{n=b}]"},
  });
  // Once the first word of an optional clause is read, the rest of it is mandatory: IF must go on
  // with NOT EMPTY, MERGE with DUPLICATE INSERTS, DISABLE with TRIGGERS.
  CheckErrors({
      {"SAVE d", "Expected UPDATES but instead found d", 1, 6},
      {"SAVE UPDATES DATABASE d", "Expected FOR but instead found DATABASE", 1, 14},
      {"SAVE UPDATES FOR DATABASE d AS u TO STORE s IF EMPTY",
       "Expected NOT but instead found EMPTY", 1, 48},
      {"SAVE UPDATES FOR DATABASE d AS u TO STORE s IF NOT", "Missing EMPTY", 1, 50},
      {"SAVE UPDATES FOR DATABASE d AS 'u' TO STORE s",
       "Expected updates name but instead found 'u'", 1, 32},
      {"LOAD UPDATES FOR DATABASE d FROM u IN STORE s MERGE INSERTS",
       "Expected DUPLICATE but instead found INSERTS", 1, 53},
      {"LOAD UPDATES FOR DATABASE d FROM u IN STORE s MERGE DUPLICATE", "Missing INSERTS", 1, 61},
      {"LOAD UPDATES FOR DATABASE d FROM u IN STORE s IGNORE UPDATES",
       "Expected MISSING but instead found UPDATES", 1, 54},
      {"LOAD UPDATES FOR DATABASE d FROM u IN STORE s DISABLE", "Missing TRIGGERS", 1, 53},
      // IGNORE and INSERT MISSING UPDATES exclude each other.
      {"LOAD UPDATES FOR DATABASE d FROM u IN STORE s IGNORE MISSING UPDATES INSERT MISSING "
       "UPDATES",
       "Expected end of expression but instead found INSERT", 1, 70},
      {"COPY f", "Expected FILE but instead found f", 1, 6},
      {"COPY FILE f TO g", "Expected IN but instead found TO", 1, 13},
      {"COPY FILE f IN STORE a g", "Expected TO but instead found g", 1, 24},
      {"COPY FILE f IN STORE a TO g IN b", "Expected STORE but instead found b", 1, 32},
      {"COPY FILE 'f' IN STORE a TO g", "Expected file name but instead found 'f'", 1, 11},
  });
}

TEST(ParseDbOpsTest, TableOperations) {
  // These tables print without db, unlike those in a TABLES list, because the statements name no
  // database. REPAIR keeps STRUCTURE ONLY and STATISTICS in separate slots, so STATISTICS alone
  // leaves nil before its marker.
  CheckTrees({
      {"EMPTY TABLE t", "DYNSTATEMENT.EMPTYTABLE[TABLE{n=t}, nil]"},
      {"EMPTY TABLE t IGNORE CONSTRAINTS", "DYNSTATEMENT.EMPTYTABLE[TABLE{n=t}, CLAUSE]"},
      {"REPAIR TABLE t", "DYNSTATEMENT.REPAIRTABLE[TABLE{n=t}, nil, nil]"},
      {"REPAIR TABLE t STRUCTURE ONLY STATISTICS",
       "DYNSTATEMENT.REPAIRTABLE[TABLE{n=t}, CLAUSE, CLAUSE]"},
      {"REPAIR TABLE t STATISTICS", "DYNSTATEMENT.REPAIRTABLE[TABLE{n=t}, nil, CLAUSE]"},
      {"VERIFY TABLE t", "DYNSTATEMENT.VERIFYTABLE[TABLE{n=t}, nil]"},
      {"VERIFY TABLE t STRUCTURE ONLY", "DYNSTATEMENT.VERIFYTABLE[TABLE{n=t}, CLAUSE]"},
      {"OPTIMIZE TABLE t", "DYNSTATEMENT.OPTIMIZETABLE[TABLE{n=t}, nil, nil]"},
      {"OPTIMIZE TABLE t USING i NO BACKUP FILES",
       "DYNSTATEMENT.OPTIMIZETABLE[TABLE{n=t}, INDEX{n=i}, " + kBoolTrue + "]"},
  });
  // The single table never takes a schema qualifier, even when the
  // statement's options allow one.
  CheckErrors(
      {
          {"EMPTY TABLE Default.t", "Invalid expression . found, schema qualifier not allowed", 1,
           20},
      },
      TZQBParseOptions{poAllowSchemaQualifier, poAllowDatabaseQualifier});
  // VERIFY shares STRUCTURE ONLY with REPAIR but has no STATISTICS clause, so there the word
  // counts as leftover text after a complete statement.
  CheckErrors({
      {"EMPTY t", "Expected TABLE but instead found t", 1, 7},
      {"REPAIR TABLE d.t", "Invalid expression . found, schema qualifier not allowed", 1, 15},
      {"EMPTY TABLE t IGNORE", "Missing CONSTRAINTS", 1, 20},
      {"REPAIR TABLE t STRUCTURE", "Missing ONLY", 1, 24},
      {"VERIFY TABLE t STRUCTURE STATISTICS", "Expected ONLY but instead found STATISTICS", 1,
       26},
      {"VERIFY TABLE t STATISTICS", "Expected end of expression but instead found STATISTICS", 1,
       16},
      {"OPTIMIZE TABLE t NO FILES", "Expected BACKUP but instead found FILES", 1, 21},
      {"OPTIMIZE TABLE t NO BACKUP", "Missing FILES", 1, 26},
      {"OPTIMIZE TABLE t USING 'i'", "Expected index name but instead found 'i'", 1, 24},
      {"OPTIMIZE TABLE", "Missing table name", 1, 14},
  });
}

TEST(ParseDbOpsTest, ImportAndExport) {
  // The three leading slots shared by the cases with an unqualified table. The case with
  // d.Default.t spells them out, since its TABLE node also prints s and db.
  const std::string head = "TABLE{n=t}, FILE{n=f}, STORE{n=s}";
  // The slots after the encoding, in order: delimiter, quote, date format, time format, decimal
  // character, boolean literals, headers, maximum rows. For example, TIME FORMAT, INCLUDE HEADERS
  // and MAX ROWS 10 fill the fourth, seventh and eighth and leave the other five nil.
  const std::string nils8 = "nil, nil, nil, nil, nil, nil, nil, nil";
  // The file format has no slot of its own: it is the id of the statement node, so FORMAT XML
  // prints EXPORTTABLE{id=1}. The encoding is the id of the clause after the column list: AUTO -1,
  // ANSI 0 (not printed), UNICODE 1. The AM and PM literals are children of the time format
  // constant, which prints [nil, nil] when they are left out.
  CheckTrees({
      // Without FORMAT and ENCODING: delimited (TokenID 0), AUTO (-1).
      {"IMPORT TABLE t FROM f IN STORE s",
       "DYNSTATEMENT.IMPORTTABLE[" + head + ", nil, CLAUSE{id=-1}, " + nils8 + "]"},
      {"EXPORT TABLE t TO f IN STORE s",
       "DYNSTATEMENT.EXPORTTABLE[" + head + ", nil, CLAUSE{id=-1}, " + nils8 + "]"},
      {"IMPORT TABLE t FROM f IN STORE s FORMAT DELIMITED ENCODING ANSI",
       "DYNSTATEMENT.IMPORTTABLE[" + head + ", nil, CLAUSE, " + nils8 + "]"},
      {"IMPORT TABLE t FROM f IN STORE s FORMAT XML ENCODING UNICODE",
       "DYNSTATEMENT.IMPORTTABLE{id=1}[" + head + ", nil, CLAUSE{id=1}, " + nils8 + "]"},
      {"EXPORT TABLE t TO f IN STORE s FORMAT XML ENCODING AUTO",
       "DYNSTATEMENT.EXPORTTABLE{id=1}[" + head + ", nil, CLAUSE{id=-1}, " + nils8 + "]"},
      {"EXPORT TABLE t TO f IN STORE s ENCODING ANSI",
       "DYNSTATEMENT.EXPORTTABLE[" + head + ", nil, CLAUSE, " + nils8 + "]"},
      // Every clause, in order.
      {"IMPORT TABLE t FROM f IN STORE s (a, b) FORMAT DELIMITED ENCODING UNICODE DELIMITER "
       "CHAR ',' QUOTE CHAR '\"' DATE FORMAT 'yyyy' TIME FORMAT 'hh' AM LITERAL 'a' PM LITERAL "
       "'p' DECIMAL CHAR '.' BOOLEAN TRUE LITERAL 'y' FALSE LITERAL 'n' USE HEADERS MAX ROWS -5",
       "DYNSTATEMENT.IMPORTTABLE[" + head + ", CLAUSE[COLUMN{n=a}, COLUMN{n=b}], CLAUSE{id=1}, " +
           Text(",") + ", " + Text("\"") + ", " + Text("yyyy") + ", CONST{'hh' dt=1 len=2}[" +
           Text("a") + ", " + Text("p") + "], " + Text(".") + ", CLAUSE[" + Text("y") + ", " +
           Text("n") + "], CLAUSE, " + Int("-5") + "]"},
      {"EXPORT TABLE t TO f IN STORE s TIME FORMAT 'hh' INCLUDE HEADERS MAX ROWS 10",
       "DYNSTATEMENT.EXPORTTABLE[" + head +
           ", nil, CLAUSE{id=-1}, nil, nil, nil, CONST{'hh' dt=1 len=2}[nil, nil], nil, nil, "
           "CLAUSE, " + Int("10") + "]"},
      // XML reads no delimiter, but still the quote character.
      {"EXPORT TABLE t TO f IN STORE s FORMAT XML QUOTE CHAR ''''",
       "DYNSTATEMENT.EXPORTTABLE{id=1}[" + head + ", nil, CLAUSE{id=-1}, nil, CONST{'''' dt=1 "
       "len=1}, nil, nil, nil, nil, nil, nil]"},
  });
  // IMPORT and EXPORT keep the statement's qualifier options.
  CheckTrees({{"IMPORT TABLE d.Default.t FROM f IN STORE s",
               "DYNSTATEMENT.IMPORTTABLE[TABLE{n=t s=Default db=d}, FILE{n=f}, STORE{n=s}, nil, "
               "CLAUSE{id=-1}, " + nils8 + "]"}},
             TZQBParseOptions{poAllowSchemaQualifier, poAllowDatabaseQualifier});
  CheckErrors({
      {"IMPORT TABLE t FROM f IN STORE s FORMAT XML DELIMITER CHAR ','",
       "Expected end of expression but instead found DELIMITER", 1, 45},
      {"EXPORT TABLE t TO f IN STORE s USE HEADERS",
       "Expected end of expression but instead found USE", 1, 32},
      {"IMPORT TABLE t FROM f IN STORE s INCLUDE HEADERS",
       "Expected end of expression but instead found INCLUDE", 1, 34},
      {"IMPORT TABLE t FROM f IN STORE s FORMAT CSV", "Expected DELIMITED, XML but instead found CSV",
       1, 41},
      {"IMPORT TABLE t FROM f IN STORE s ENCODING UTF8",
       "Expected AUTO, ANSI, UNICODE but instead found UTF8", 1, 43},
      {"IMPORT TABLE t FROM f IN STORE s (a b)", "Expected ) but instead found b", 1, 37},
      {"IMPORT TABLE t FROM f IN STORE s USE", "Missing HEADERS", 1, 36},
      {"IMPORT TABLE t FROM f IN STORE s MAX 5", "Expected ROWS but instead found 5", 1, 38},
      {"IMPORT TABLE t FROM f IN STORE s DELIMITER ','", "Expected CHAR but instead found ','", 1,
       44},
      {"IMPORT TABLE t FROM f IN STORE s TIME FORMAT 'h' AM LITERAL 'a' LITERAL 'p'",
       "Expected PM but instead found LITERAL", 1, 65},
      {"IMPORT TABLE t FROM f IN STORE s BOOLEAN TRUE LITERAL 'y' LITERAL 'n'",
       "Expected FALSE but instead found LITERAL", 1, 59},
      {"IMPORT TABLE t TO f IN STORE s", "Expected FROM but instead found TO", 1, 16},
      {"EXPORT TABLE t FROM f IN STORE s", "Expected TO but instead found FROM", 1, 16},
      {"IMPORT t", "Expected TABLE but instead found t", 1, 8},
      {"IMPORT TABLE t FROM f IN STORE s\n(a,\n 'b')", "Expected column name but instead found 'b'",
       3, 2},
  });
}

// A statement read through ParseStatement ends at the text's end (or at an
// optional line terminator), and the partial tree of a failing statement is
// freed (the sanitizer build checks that nothing leaks).
TEST(ParseDbOpsTest, StatementEntry) {
  // The terminator leaves no trace: the tree is the same as for the text without the semicolon.
  CheckTrees({{"VERIFY TABLE t;", "DYNSTATEMENT.VERIFYTABLE[TABLE{n=t}, nil]"}});
  // The second statement fails at its last word, after the names, two tables, the description and
  // the compression have been read, which leaves a large partial tree to be freed.
  CheckErrors({
      {"VERIFY TABLE t x", "Expected end of expression but instead found x", 1, 16},
      {"BACKUP DATABASE d AS b TO STORE s TABLES a, b DESCRIPTION 'x' COMPRESSION 1 INCLUDE "
       "CATALOG ONLY",
       "Invalid expression ONLY found, the ONLY clause can only be specified when the TABLES "
       "clause is not specified",
       1, 93},
  });
}

// Positions of the statement token: after the second keyword, except for
// PUBLISH and UNPUBLISH (at DATABASE).
TEST(ParseDbOpsTest, TokenPositions) {
  struct TPosCase {
    const char* Text;
    int32_t Col;
  };
  // For "SAVE UPDATES FOR ..." the expected column is 14, where FOR starts, and for "OPTIMIZE
  // TABLE t" it is 16, the table name. "PUBLISH DATABASE d" gives 9, the DATABASE keyword, since
  // only one word comes before it.
  const TPosCase cases[] = {
      {"BACKUP DATABASE d AS b TO STORE s", 17}, {"SAVE UPDATES FOR DATABASE d AS u TO STORE s", 14},
      {"COPY FILE f IN STORE a TO g", 11},      {"OPTIMIZE TABLE t", 16},
      {"PUBLISH DATABASE d", 9},                {"UNPUBLISH DATABASE d", 11},
      {"MIGRATE DATABASE FROM m", 18},
  };
  for (const TPosCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // Uses TStatementParse directly because the check needs the root node itself; the printed
    // trees compared in the other tests contain no positions.
    TStatementParse parse(U16(c.Text), {}, StatementEntry());
    // ASSERT rather than EXPECT, because the next lines dereference parse.Tree. A failure here
    // ends the whole test, so the remaining cases are not run.
    ASSERT_TRUE(parse.Outcome.Ok) << parse.Outcome.Message;
    EXPECT_EQ(parse.Tree->Line, 1);
    EXPECT_EQ(parse.Tree->Col, c.Col);
  }
}
