// Validater, statements and procedural code: INSERT, UPDATE and DELETE
// against their target table, the constant options of the other statements,
// CREATE and ALTER of each object kind, routines, declarations, assignments,
// labels, CALL and USE with what Unlock releases afterwards.
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/zqbvalidate.h"
#include "tests/engine/sql/zqbvalidatedouble.h"

using namespace zqbvalidatetest;

namespace {

// A text that must validate, or "!" and the inner message of its error.
struct TStatementCase {
  // Also serves as the trace text, so a failure inside the loop names the statement that caused
  // it.
  const char* Sql;
  // Must not be null, since RunCases reads its first character. The empty string reads as its
  // terminating zero and so takes the success branch. The text after the mark is compared whole,
  // including the double space in messages whose quoted expression is empty.
  const char* Expected;
};

// Compiles each text on its own validater, so good and bad texts can share one table: declarations
// and counts of one case cannot reach the next. The checks are EXPECT rather than ASSERT, which
// lets the loop go on after a mismatch and report the other failing cases in the same run.
void RunCases(TValidateDouble::TMode Mode, const TStatementCase* Cases, size_t Count) {
  for (size_t i = 0; i < Count; ++i) {
    const TStatementCase& c = Cases[i];
    // The trace lasts until the end of this pass of the loop, so it also labels the counter checks
    // at the bottom.
    SCOPED_TRACE(c.Sql);
    // A new object for each case gives it its own open, close and USE counters, so the balance
    // checks below speak about this text alone.
    TValidateDouble expr(nullptr, Mode);
    // Both options are added for all cases alike, on top of what the double already has. The
    // tables hold texts that exercise them: USE db2, and cursors declared WITH RETURN.
    expr.Options = expr.Options + poAllowDatabaseUse + poAllowCursorReturn;
    const TOutcome out = Compile(expr, c.Sql);
    // The first character picks the branch. With "!The column q does not exist" the compile has to
    // fail with exactly the words after the mark.
    if (c.Expected[0] == '!') {
      EXPECT_FALSE(out.Ok);
      // Adding 1 moves the pointer past the mark, so the comparison covers the full message and
      // any change of wording, quoting or letter case shows up here.
      EXPECT_EQ(out.Message, c.Expected + 1);
    } else {
      EXPECT_TRUE(out.Ok) << out.Text;
      // Only a successful compile is unlocked. After an error nothing more is called, so the
      // balance checks below also demand that a failing Compile has itself ended whatever it had
      // opened.
      if (out.Ok) expr.Unlock();
    }
    // Compares the counters with each other and not with fixed numbers, as the texts differ in how
    // much they open; a text that opens nothing passes with 0 and 0.
    EXPECT_EQ(expr.Opens, expr.Closes);
    EXPECT_EQ(expr.UseBegins, expr.UseEnds);
  }
}

// Many cases sit in pairs around a rule. Error code 10000 is accepted and 9999 refused. Table u
// takes the three values (1, 2, 'x'), so (1, 2) fails, and SELECT k, y fails for the single target
// column a. In a procedure SET b = a passes with b as OUT, while SET a = b fails with a as IN. An
// INSERT into tmp passes, yet a view that selects from tmp is told that the table does not exist.
// DROP TABLE nosuch passes, so validation does not look for the table to drop.
const TStatementCase kStatements[] = {
    // INSERT, UPDATE, DELETE
    {"INSERT INTO u VALUES (1, 2, 'x')", ""},
    {"INSERT INTO u VALUES (1, 2)", "!Invalid expression (1, 2) found, the number of INSERT values does not match the number of columns"},
    {"INSERT INTO t (a, c) VALUES (1)", "!Invalid expression (1) found, the number of INSERT values does not match the number of columns"},
    {"INSERT INTO t (a) VALUES ('x')",
     "!Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Day, "
     "Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead "
     "found 'x'"},
    {"INSERT INTO t (a, c) SELECT k, y FROM u", ""},
    {"INSERT INTO t (a) SELECT k, y FROM u", "!Invalid expression  found, the number of INSERT values does not match the number of columns"},
    {"INSERT INTO tmp (a) VALUES (1)", ""},
    {"UPDATE t SET a = 1, c = 'x' WHERE b", ""},
    {"UPDATE t SET a = 1 WHERE a", ""},
    {"UPDATE t SET a = 1 WHERE 1", "!Expected Boolean expression but instead found 1"},
    {"UPDATE t SET a = 'x'",
     "!Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Day, "
     "Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead "
     "found 'x'"},
    {"UPDATE t SET q = 1", "!The column q does not exist"},
    {"DELETE FROM t WHERE a > 1 AND NOT b", ""},
    {"DELETE FROM t WHERE c", "!Expected Boolean expression but instead found \"c\""},
    // CREATE and ALTER
    {"CREATE DATABASE d PATH 'p' ENCRYPTED CATALOG DESCRIPTION 'x' ATTRIBUTES 'a'", ""},
    {"CREATE TABLE nt (a INTEGER COMPRESSION 6 DEFAULT 1 + 2 NOT NULL DESCRIPTION 'd')", ""},
    {"CREATE TABLE nt (a INTEGER NOT NULL ERROR CODE 10000 MESSAGE 'm')", ""},
    {"CREATE TABLE nt (a INTEGER NOT NULL ERROR CODE 9999 MESSAGE 'm')",
     "!Invalid expression 9999 found, an invalid error code was specified, the error code must "
     "be greater than or equal to 10000"},
    {"CREATE TABLE nt (a INTEGER NOT NULL ERROR CODE 10000 MESSAGE 5)",
     "!Expected Char, GUID, VarChar, or CLOB expression but instead found 5"},
    {"CREATE TABLE nt (a INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 2))", ""},
    {"CREATE TABLE nt (a VARCHAR(0))", "!Invalid expression 0 found, an invalid length was specified"},
    {"CREATE TABLE nt (a INTEGER, CONSTRAINT k UNIQUE (a) ERROR CODE 12 MESSAGE 'm')",
     "!Invalid expression 12 found, an invalid error code was specified, the error code must be "
     "greater than or equal to 10000"},
    {"CREATE TABLE nt (a INTEGER) DESCRIPTION 'd' VERSION 1.5 INDEX PAGE SIZE 4096", ""},
    {"CREATE TABLE nt (a INTEGER) DESCRIPTION 7", "!Expected Char, GUID, VarChar, or CLOB expression but instead found 7"},
    {"CREATE TABLE nt AS SELECT a, c FROM t WITH DATA", ""},
    {"ALTER TABLE t ALTER COLUMN c MOVE TO 2", ""},
    {"ALTER TABLE t ALTER c RESTART WITH 'x'", "!Expected SmallInt, Integer, or BigInt expression but instead found 'x'"},
    {"ALTER TABLE t ALTER CONSTRAINT k DESCRIPTION 'd'", ""},
    {"ALTER TABLE t ADD COLUMN q INTEGER AT 1", ""},
    {"CREATE VIEW vw AS SELECT a FROM t", ""},
    {"CREATE VIEW vw AS SELECT a FROM tmp", "!The table tmp does not exist"},
    {"CREATE INDEX i ON t (a, c DESC) DESCRIPTION 'd'", ""},
    {"CREATE ROLE r DESCRIPTION 'd'", ""},
    {"CREATE USER joe PASSWORD 'pw' DESCRIPTION 'd'", ""},
    {"CREATE STORE s AS LOCAL PATH 'p' DESCRIPTION 'd' ATTRIBUTES 'a'", ""},
    {"CREATE STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD 'pw' STORE r ENCRYPTED", ""},
    {"CREATE MODULE m PATH '/lib/m.so' DESCRIPTION 'd'", ""},
    {"CREATE MIGRATOR g MODULE m DESCRIPTION 'd'", ""},
    {"CREATE FUNCTION f(a INTEGER) RETURNS INTEGER BEGIN RETURN a; END DESCRIPTION 'd'", ""},
    {"CREATE FUNCTION f(a INTEGER) RETURNS INTEGER BEGIN RETURN 'x'; END",
     "!Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Day, "
     "Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead "
     "found 'x'"},
    {"CREATE FUNCTION f(a INTEGER) RETURNS INTEGER BEGIN IF a = 1 THEN RETURN 'x'; END IF; RETURN a; END", ""},
    {"CREATE FUNCTION f(a INTEGER) RETURNS INTEGER BEGIN RETURN f(1, 2); END",
     "!Invalid expression 2 found, invalid number of parameters specified"},
    {"CREATE PROCEDURE p(IN a INTEGER, OUT b INTEGER) BEGIN SET b = a; END", ""},
    {"CREATE PROCEDURE p(IN a INTEGER, OUT b INTEGER) BEGIN SET a = b; END",
     "!Invalid expression a found, a value cannot be assigned to an INPUT parameter"},
    {"CREATE PROCEDURE p(IN a INTEGER, IN A INTEGER) BEGIN END",
     "!Invalid expression A found, duplicate variable declaration A found"},
    {"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2030-01-01' ONCE BETWEEN TIME "
     "'01:00' AND TIME '02:00' BEGIN END",
     ""},
    {"CREATE JOB j RUN AS u FROM TIME '10:00' TO DATE '2030-01-01' ONCE BETWEEN TIME '01:00' AND "
     "TIME '02:00' BEGIN END",
     "!Expected Date expression but instead found TIME '10:00'"},
    // the constant options of the other statements
    {"BACKUP DATABASE d AS b TO STORE s TABLES a, b DESCRIPTION 'x' COMPRESSION 1", ""},
    {"BACKUP DATABASE d AS b TO STORE s DESCRIPTION 'x' COMPRESSION 'y'", "!Expected SmallInt, Integer, or BigInt expression but instead found 'y'"},
    {"COMPARE DATABASE a TO b STATEMENT TERM CHAR ';'", ""},
    {"COMPARE DATABASE a TO b STATEMENT TERM CHAR ''", "!Invalid expression '' found, the statement termination character cannot be empty"},
    {"DROP TABLE nosuch", ""},
    // triggers: row columns are writable only in BEFORE and ERROR triggers
    {"CREATE TRIGGER tr BEFORE INSERT ON t BEGIN SET NewRow.a = 1; END", ""},
    {"CREATE TRIGGER tr AFTER UPDATE ON t BEGIN SET NewRow.a = 1; END",
     "!Invalid expression \"NewRow\".\"a\" found, a value cannot be assigned to this column reference"},
    {"CREATE TRIGGER tr BEFORE UPDATE ON t BEGIN SET OldRow.a = 1; END",
     "!Invalid expression \"OldRow\".\"a\" found, a value cannot be assigned to this column reference"},
    {"CREATE TRIGGER tr BEFORE INSERT ON t BEGIN SET NewRow.q = 1; END",
     "!Invalid expression \"NewRow\".\"q\" found, the column reference must be prefaced with a row identifier"},
    {"CREATE TRIGGER tr BEFORE INSERT ON t WHEN (NewRow.a > 1) BEGIN SET NewRow.c = 'x'; END", ""},
    {"CREATE TRIGGER tr BEFORE INSERT ON t WHEN (NewRow.c) BEGIN END",
     "!Expected Boolean, SmallInt, Integer, or BigInt expression but instead found (\"NewRow\".\"c\")"},
};

// The count comes from the array itself, so a new case needs only its line in the table.
TEST(ValidateStmtTest, Statements) { RunCases(TValidateDouble::mStatement, kStatements, std::size(kStatements)); }

// Names are compared without regard to case: in DECLARE a, A the second one is the duplicate, and
// the message quotes it as written. An array fits when its declared size is not above that of the
// target: 5 elements into 10 pass, 10 into 5 fail. A plain LEAVE is allowed in a block that does
// not loop, while ITERATE is refused there. A statement name belongs to one cursor, so a second
// cursor FOR s1 fails although its own name is new. AddOne takes two arguments, and with three the
// message quotes the first surplus one, 3.
const TStatementCase kScripts[] = {
    {"SCRIPT BEGIN DECLARE a, A INTEGER; END", "!Invalid expression A found, duplicate variable declaration A found"},
    {"SCRIPT (IN x INTEGER) BEGIN DECLARE x INTEGER; END", "!Invalid expression x found, duplicate variable declaration x found"},
    {"SCRIPT (IN x INTEGER) BEGIN SET x = 1; END", "!Invalid expression x found, a value cannot be assigned to an INPUT parameter"},
    {"SCRIPT (OUT x INTEGER, INOUT y INTEGER) BEGIN SET x = 1; SET y = x; END", ""},
    {"SCRIPT BEGIN DECLARE a INTEGER ARRAY [5]; DECLARE b INTEGER ARRAY [10]; SET a = b; END",
     "!Invalid expression b found, maximum array cardinality exceeded"},
    {"SCRIPT BEGIN DECLARE a INTEGER ARRAY [10]; DECLARE b INTEGER ARRAY [5]; SET a = b; END", ""},
    {"SCRIPT BEGIN DECLARE a INTEGER ARRAY [10]; DECLARE x INTEGER; SET a = x; END",
     "!Invalid expression a found, invalid array assignment"},
    {"SCRIPT BEGIN DECLARE x INTEGER; SET x = 'a'; END",
     "!Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Day, "
     "Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead "
     "found 'a'"},
    {"SCRIPT BEGIN DECLARE x VARCHAR(10) DEFAULT 1; END", "!Expected NULL, Char, GUID, or VarChar expression but instead found 1"},
    {"SCRIPT BEGIN ITERATE; END", "!Invalid expression  found, ITERATE not allowed in non-looping statement block"},
    {"SCRIPT BEGIN LEAVE; END", ""},
    {"SCRIPT BEGIN LEAVE lbl; END", "!Invalid expression  found, the referenced label does not exist"},
    {"SCRIPT BEGIN l: LOOP ITERATE l; END LOOP; END", ""},
    {"SCRIPT BEGIN WHILE TRUE DO LEAVE; END WHILE; END", ""},
    {"SCRIPT BEGIN DECLARE c CURSOR WITH RETURN FOR s1; DECLARE d CURSOR WITH RETURN FOR s2; END",
     "!Invalid expression d found, duplicate result cursor declaration d found"},
    {"SCRIPT BEGIN DECLARE c CURSOR FOR s1; DECLARE c CURSOR FOR s2; END",
     "!Invalid expression c found, duplicate cursor declaration c found"},
    {"SCRIPT BEGIN DECLARE c CURSOR FOR s1; DECLARE d CURSOR FOR s1; END",
     "!Invalid expression s1 found, duplicate statement declaration s1 found"},
    {"SCRIPT BEGIN DECLARE c CURSOR FOR s; OPEN c; CLOSE c; END", ""},
    {"SCRIPT BEGIN OPEN c; END", "!Invalid expression c found, the referenced cursor does not exist"},
    {"SCRIPT BEGIN DECLARE r INTEGER; CALL AddOne(1, r); END", ""},
    {"SCRIPT BEGIN CALL AddOne(1, 2, 3); END", "!Invalid expression 3 found, invalid number of parameters specified"},
    {"SCRIPT BEGIN CALL Nope(1); END", "!The procedure Nope does not exist"},
    {"SCRIPT BEGIN USE db2; END", ""},
    {"SCRIPT BEGIN RAISE ERROR CODE 5 MESSAGE 'x'; END", ""},
    {"SCRIPT BEGIN RAISE ERROR CODE 'x' MESSAGE 'y'; END", "!Expected SmallInt, Integer, or BigInt expression but instead found 'x'"},
    {"SCRIPT BEGIN IF 'x' THEN LEAVE; END IF; END", "!Expected Boolean, SmallInt, Integer, or BigInt expression but instead found 'x'"},
    {"SCRIPT BEGIN DECLARE x INTEGER; SET x = y; END", "!Expected array variable name, array variable element name, or variable name expression but instead found \"y\""},
};

// These texts all start with SCRIPT and are compiled in script mode; their parameters and local
// variables share one set of names, as the two cases with x show.
TEST(ValidateStmtTest, ProceduralCode) { RunCases(TValidateDouble::mScript, kScripts, std::size(kScripts)); }

// Follows a single script through Compile and Unlock with fixed counts at both stages. RunCases
// only shows that the counters agree in the end; this test shows that the USE stays in force
// between the two calls.
TEST(ValidateStmtTest, UnlockEndsUseAndCalls) {
  TValidateDouble expr(nullptr, TValidateDouble::mScript);
  // Only the USE option is added, since the script declares no cursor.
  expr.Options = expr.Options + poAllowDatabaseUse;
  // ASSERT stops the test here on failure, because the counts below have no meaning for a script
  // that did not compile. The call to Twice is nested in the arguments of AddOne, so the script
  // reaches two routines in one CALL.
  ASSERT_TRUE(Compile(expr, "SCRIPT BEGIN DECLARE r INTEGER; USE db2; CALL AddOne(Twice(1), r); END").Ok);
  EXPECT_EQ(expr.UseBegins, 1);
  // The use begun by the compile must still be open at this point; ending it is left to Unlock.
  EXPECT_EQ(expr.UseEnds, 0);
  // Two opens stand against one procedure found: the text names two routines, Twice and AddOne,
  // and only AddOne is the target of a CALL.
  EXPECT_EQ(expr.Opens, 2);
  EXPECT_EQ(expr.ProceduresFound, 1);
  expr.Unlock();
  EXPECT_EQ(expr.UseEnds, 1);
  // Both opens counted above have to be matched, the one for the nested call included.
  EXPECT_EQ(expr.Closes, 2);
}

}  // namespace
