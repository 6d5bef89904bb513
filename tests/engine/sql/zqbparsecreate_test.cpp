// CREATE statements: every object kind at its argument positions, the job
// schedules and trigger events, the stored routine texts and their re-parse
// through the routine headers, and the marking of PASSWORD operands.
#include <gtest/gtest.h>

#include "tests/engine/sql/stmttesthelpers.h"

namespace zqbparsecreate_test {

namespace {

using TCase = TStatementCase;

// Every row is parsed as a whole statement from the statement entry point. Expected text that
// starts with "!" is an error message, and other text is the printed tree. The options default to
// an empty set; the view rows need more and pass their own.
void CheckCreates(const std::vector<TCase>& Cases, TZQBParseOptions Options = {}) {
  CheckStatementCases(Cases, StatementEntry(), Options);
}

// The length is computed from the operand, so Text("pw") gives CONST{'pw' dt=1 len=2}. It counts
// bytes, which fits the ASCII operands of this file.
std::string Text(const char* S) { return std::string("CONST{'") + S + "' dt=1 len=" +
                                         std::to_string(std::string(S).size()) + "}"; }
std::string Int(const char* S) { return std::string("CONST{'") + S + "' dt=6}"; }
const std::string kTrue = "CONST{'TRUE' dt=4}";
// An explicit negative phrase, such as UNENCRYPTED CATALOG or WITHOUT CHECK OPTION, prints this
// constant. It is distinct from nil, which means that the statement did not mention the matter.
const std::string kFalse = "CONST{'FALSE' dt=4}";
// The tree of BEGIN END. The first clause takes declarations, the second the statements, and the
// third position a closing RETURN, as the cursor, SET and function cases below show. Both clauses
// exist even when they are empty.
const std::string kEmptyBody = "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE, nil, nil]";
// The tree of BEGIN SET a = 1; END, with the assignment in the second clause and the target before
// the value.
const std::string kSetBody =
    "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.SET[CLAUSE(COLUMNREF{n=a}[nil, nil], "
    "CONST{'1' dt=6})]], nil, nil]";

}  // namespace

// Each kind has a fixed number of positions, and a clause that is left out leaves nil in its
// place. CREATE ROLE r therefore still prints two nils, for the description and the attributes.
TEST(ParseCreateTest, ConfigurationObjects) {
  // A database is given either a PATH or IN MEMORY. With neither, the parser has already passed
  // over PATH and reports "Missing IN"; with IN MEMORY the path position is nil. ENCRYPTED needs
  // CATALOG after it, and both filters and word generators need their MODULE.
  CheckCreates({
      {"CREATE DATABASE d PATH 'p' ENCRYPTED CATALOG DESCRIPTION 'x' ATTRIBUTES 'a'",
       "DYNSTATEMENT.CREATE{id=1}[DATABASE{n=d}, " + Text("p") + ", " + kTrue + ", " + Text("x") +
           ", " + Text("a") + "]"},
      {"CREATE DATABASE d IN MEMORY UNENCRYPTED CATALOG",
       "DYNSTATEMENT.CREATE{id=1}[DATABASE{n=d}, nil, " + kFalse + ", nil, nil]"},
      {"CREATE DATABASE d", "!Missing IN"},
      {"CREATE DATABASE d IN x", "!Expected MEMORY but instead found x"},
      {"CREATE DATABASE d PATH 'p' ENCRYPTED", "!Missing CATALOG"},
      {"CREATE DATABASE 'd' PATH 'p'", "!Expected database name but instead found 'd'"},
      {"CREATE USER u PASSWORD 'pw' DESCRIPTION 'd' ATTRIBUTES 'a'",
       "DYNSTATEMENT.CREATE{id=14}[USER{n=u}, " + Text("pw") + ", " + Text("d") + ", " + Text("a") +
           "]"},
      {"CREATE USER u 'pw'", "!Expected PASSWORD but instead found 'pw'"},
      {"CREATE ROLE r DESCRIPTION 'd'", "DYNSTATEMENT.CREATE{id=9}[ROLE{n=r}, " + Text("d") + ", nil]"},
      {"CREATE ROLE r", "DYNSTATEMENT.CREATE{id=9}[ROLE{n=r}, nil, nil]"},
      {"CREATE MODULE m PATH '/lib/m.so' DESCRIPTION 'd'",
       "DYNSTATEMENT.CREATE{id=17}[MODULE{n=m}, " + Text("/lib/m.so") + ", " + Text("d") + "]"},
      {"CREATE MODULE m '/lib/m.so'", "!Expected PATH but instead found '/lib/m.so'"},
      {"CREATE TEXT FILTER f TYPE 'html' MODULE m DESCRIPTION 'd'",
       "DYNSTATEMENT.CREATE{id=11}[TEXTFILTER{n=f}, " + Text("html") + ", MODULE{n=m}, " +
           Text("d") + "]"},
      {"CREATE TEXT FILTER f MODULE m", "!Expected TYPE but instead found MODULE"},
      {"CREATE TEXT x", "!Expected INDEX, FILTER but instead found x"},
      {"CREATE WORD GENERATOR w MODULE m",
       "DYNSTATEMENT.CREATE{id=16}[WORDGEN{n=w}, MODULE{n=m}, nil]"},
      {"CREATE WORD x", "!Expected GENERATOR but instead found x"},
      {"CREATE WORD GENERATOR w", "!Missing MODULE"},
      // Accepted although the kind list of the error does not name it.
      {"CREATE MIGRATOR g MODULE m DESCRIPTION 'd'",
       "DYNSTATEMENT.CREATE{id=7}[MIGRATOR{n=g}, MODULE{n=m}, " + Text("d") + "]"},
      {"CREATE x",
       "!Expected DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, "
       "TEMPORARY, VIEW, INDEX, TEXT INDEX, TRIGGER, FUNCTION, PROCEDURE, STORE but instead found "
       "x"},
  });
}

// A store has 17 positions whichever form is used: the name, the local path, thirteen remote
// settings, the description and the attributes. A local store therefore shows thirteen nils
// between its path and its description.
TEST(ParseCreateTest, Stores) {
  // Two positions describe encryption: the eleventh is the ENCRYPTED mark, the twelfth a password.
  // ENCRYPTED alone sets the mark, ENCRYPTED WITH PASSWORD sets both, and ENCRYPTION PASSWORD sets
  // only the password. Errors raised after a PASSWORD operand name the kind of token, so the stray
  // r is reported as "name", while errors before it quote the token.
  CheckCreates({
      {"CREATE STORE s AS LOCAL PATH 'p' DESCRIPTION 'd' ATTRIBUTES 'a'",
       "DYNSTATEMENT.CREATE{id=6}[STORE{n=s}, " + Text("p") +
           ", nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, " + Text("d") + ", " +
           Text("a") + "]"},
      {"CREATE STORE s AS REMOTE ADDRESS '1.2.3.4' PORT 12010 USER u PASSWORD 'pw' STORE r "
       "SIGNATURE 'sig' ENCRYPTED WITH PASSWORD 'e' COMPRESSION 6 TIMEOUT 10 PING 5 DESCRIPTION "
       "'d'",
       "DYNSTATEMENT.CREATE{id=6}[STORE{n=s}, nil, " + Text("1.2.3.4") + ", nil, " + Int("12010") +
           ", nil, USER{n=u}, " + Text("pw") + ", STORE{n=r}, " + Text("sig") + ", CLAUSE, " +
           Text("e") + ", " + Int("6") + ", " + Int("10") + ", " + Int("5") + ", " + Text("d") +
           ", nil]"},
      {"CREATE STORE s AS REMOTE HOST 'h' SERVICE 'svc' USER u PASSWORD 'pw' STORE r ENCRYPTION "
       "PASSWORD 'e2'",
       "DYNSTATEMENT.CREATE{id=6}[STORE{n=s}, nil, nil, " + Text("h") + ", nil, " + Text("svc") +
           ", USER{n=u}, " + Text("pw") + ", STORE{n=r}, nil, nil, " + Text("e2") +
           ", nil, nil, nil, nil, nil]"},
      {"CREATE STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD 'pw' STORE r ENCRYPTED",
       "DYNSTATEMENT.CREATE{id=6}[STORE{n=s}, nil, nil, " + Text("h") + ", " + Int("1") +
           ", nil, USER{n=u}, " + Text("pw") + ", STORE{n=r}, nil, CLAUSE, nil, nil, nil, nil, nil, "
           "nil]"},
      // ENCRYPTION PASSWORD is not read after ENCRYPTED WITH PASSWORD.
      {"CREATE STORE s AS REMOTE HOST 'h' SERVICE 'svc' USER u PASSWORD 'pw' STORE r ENCRYPTED "
       "WITH PASSWORD 'e' ENCRYPTION PASSWORD 'x'",
       "!Expected end of expression but instead found name"},
      {"CREATE STORE s AS x", "!Expected LOCAL, REMOTE but instead found x"},
      {"CREATE STORE s AS REMOTE x", "!Expected ADDRESS, HOST but instead found x"},
      {"CREATE STORE s AS REMOTE HOST 'h' x", "!Expected PORT, SERVICE but instead found x"},
      {"CREATE STORE s AS REMOTE HOST 'h' PORT 1 PASSWORD 'pw'",
       "!Expected USER but instead found PASSWORD"},
      {"CREATE STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD 'pw' r",
       "!Expected STORE but instead found name"},
      {"CREATE STORE s LOCAL PATH 'p'", "!Expected AS but instead found LOCAL"},
  });
}

// Covers both index forms, which have separate kind codes, 4 and 12, and views. The two indexes
// share their eight argument positions only in part, the name, table, columns, description and
// backup flag, while positions five to seven hold the word length, filter column and word
// generator of a text index.
TEST(ParseCreateTest, IndexesAndViews) {
  const TZQBParseOptions queries{poAllowQueries};
  // The tree of SELECT a FROM t, shared by the accepted views. The column text is 'a ' with its
  // blank, because it runs up to the next token.
  const std::string query =
      "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN{'a '}[COLUMNREF{n=a}[nil, nil]]], nil, nil, "
      "nil, CLAUSE[TABLEREF{n=t}[nil, CLAUSE, CLAUSE]], nil, nil, nil, nil, nil]";
  // An index column has three arguments, the last for its direction; a text index column has two,
  // as it takes no direction. A view keeps its query text up to the next clause, so two blanks
  // before WITH are both stored and a query at the end of the statement has none. Parameters are
  // allowed by the options of this call, so the refusal of "a = ?" comes from the view itself.
  CheckCreates(
      {
          {"CREATE INDEX i ON t (a, b COLLATE ANSI DESC) DESCRIPTION 'd' NO BACKUP FILES",
           "DYNSTATEMENT.CREATE{id=4}[INDEX{n=i}, TABLE{n=t}, CLAUSE[COLUMN{n=a}[nil, nil, nil], "
           "COLUMN{n=b}[nil, CLAUSE.COLLATE[COLLATIONREF{n=ANSI}], CLAUSE.DESC]], " +
               Text("d") + ", nil, nil, nil, " + kTrue + "]"},
          {"CREATE INDEX i ON t (a ASCENDING)",
           "DYNSTATEMENT.CREATE{id=4}[INDEX{n=i}, TABLE{n=t}, CLAUSE[COLUMN{n=a}[nil, nil, "
           "CLAUSE.ASC]], nil, nil, nil, nil, nil]"},
          {"CREATE INDEX i ON s.t (a)", "!Invalid expression . found, schema qualifier not allowed"},
          {"CREATE INDEX i ON t a", "!Expected ( but instead found a"},
          {"CREATE INDEX i ON t (a) NO FILES", "!Expected BACKUP but instead found FILES"},
          {"CREATE INDEX i t (a)", "!Expected ON but instead found t"},
          {"CREATE TEXT INDEX i ON t (a COLLATE ANSI) DESCRIPTION 'd' INDEXED WORD LENGTH 30 "
           "FILTER TYPE COLUMN ft WORD GENERATOR w NO BACKUP FILES",
           "DYNSTATEMENT.CREATE{id=12}[INDEX{n=i}, TABLE{n=t}, CLAUSE[COLUMN{n=a}[nil, "
           "CLAUSE.COLLATE[COLLATIONREF{n=ANSI}]]], " +
               Text("d") + ", " + Int("30") + ", COLUMN{n=ft}, WORDGEN{n=w}, " + kTrue + "]"},
          {"CREATE TEXT INDEX i ON t (a)",
           "DYNSTATEMENT.CREATE{id=12}[INDEX{n=i}, TABLE{n=t}, CLAUSE[COLUMN{n=a}[nil, nil]], nil, "
           "nil, nil, nil, nil]"},
          // One column only, and no direction.
          {"CREATE TEXT INDEX i ON t (a, b)", "!Expected ) but instead found ,"},
          {"CREATE TEXT INDEX i ON t (a DESC)", "!Expected ) but instead found DESC"},
          {"CREATE TEXT INDEX i ON t (a) INDEXED LENGTH 3", "!Expected WORD but instead found LENGTH"},
          {"CREATE TEXT INDEX i ON t (a) FILTER COLUMN c", "!Expected TYPE but instead found COLUMN"},
          {"CREATE VIEW v AS SELECT a FROM t  WITH CHECK OPTION DESCRIPTION 'd' VERSION 2 "
           "ATTRIBUTES 'x'",
           "DYNSTATEMENT.CREATE{'SELECT a FROM t  ' id=15}[VIEW{n=v}, " + query + ", " + kTrue +
               ", " + Text("d") + ", " + Int("2") + ", " + Text("x") + "]"},
          {"CREATE VIEW v AS SELECT a FROM t WITHOUT CHECK OPTION",
           "DYNSTATEMENT.CREATE{'SELECT a FROM t ' id=15}[VIEW{n=v}, " + query + ", " + kFalse +
               ", nil, nil, nil]"},
          {"CREATE VIEW v AS SELECT a FROM t",
           "DYNSTATEMENT.CREATE{'SELECT a FROM t' id=15}[VIEW{n=v}, " + query +
               ", nil, nil, nil, nil]"},
          {"CREATE VIEW v AS SELECT a FROM t WITH OPTION", "!Expected CHECK but instead found OPTION"},
          {"CREATE VIEW v SELECT a FROM t", "!Expected AS but instead found SELECT"},
          // The view's query takes no parameters.
          {"CREATE VIEW v AS SELECT a FROM t WHERE a = ?",
           "!Invalid expression ? found, dynamic parameter references not allowed"},
      },
      queries + poAllowParameters);
}

// The statement node carries the routine text as its constant, and its first argument carries the
// parsed routine. A routine has six positions: parameters, an unused nil here, the result, another
// nil, the external module and the body.
TEST(ParseCreateTest, FunctionsAndProcedures) {
  // The stored text is rebuilt at its head and copied after it: f(a INTEGER) becomes FUNCTION "f"
  // (a INTEGER), with the name quoted and one blank added. The copy ends where the next clause
  // starts, so a blank before DESCRIPTION is kept, but the description, version and attributes are
  // not part of it. VERSION 1.5 gives dt=8 where a whole number gives dt=6, so the position
  // accepts both.
  CheckCreates({
      {"CREATE FUNCTION f(a INTEGER) RETURNS INTEGER BEGIN RETURN a; END DESCRIPTION 'd' VERSION "
       "1.5 ATTRIBUTES 'x'",
       "DYNSTATEMENT.CREATE{'FUNCTION \"f\" (a INTEGER) RETURNS INTEGER BEGIN RETURN a; END ' "
       "id=3}[FUNCTION{n=f}[CLAUSE[PARAM.INPUT{n=a}[DATATYPE{'INTEGER' dt=6}, nil]], nil, "
       "CLAUSE[PARAM.RESULT{n=Result}[DATATYPE{'INTEGER' dt=6}]], nil, nil, BLOCK.NAMED["
       "BLOCKCLAUSE, BLOCKCLAUSE, CONTROL.RETURN[COLUMNREF{n=a}[nil, nil]], nil]], " +
           Text("d") + ", CONST{'1.5' dt=8}, " + Text("x") + "]"},
      // No parameter list gives an empty clause; EXTERNAL NAME gives a nil body.
      {"CREATE FUNCTION f RETURNS INTEGER EXTERNAL NAME m",
       "DYNSTATEMENT.CREATE{'FUNCTION \"f\" RETURNS INTEGER EXTERNAL NAME m' id=3}[FUNCTION{n=f}["
       "CLAUSE, nil, CLAUSE[PARAM.RESULT{n=Result}[DATATYPE{'INTEGER' dt=6}]], nil, MODULE{n=m}, "
       "nil], nil, nil, nil]"},
      {"CREATE FUNCTION f RETURNS INTEGER BEGIN END DESCRIPTION",
       "!Missing expression"},
      {"CREATE FUNCTION f(OUT a INTEGER) RETURNS INTEGER EXTERNAL NAME m",
       "DYNSTATEMENT.CREATE{'FUNCTION \"f\" (OUT a INTEGER) RETURNS INTEGER EXTERNAL NAME m' "
       "id=3}[FUNCTION{n=f}[CLAUSE[PARAM.OUTPUT{n=a}[DATATYPE{'INTEGER' dt=6}, nil]], nil, "
       "CLAUSE[PARAM.RESULT{n=Result}[DATATYPE{'INTEGER' dt=6}]], nil, MODULE{n=m}, nil], nil, "
       "nil, nil]"},
      {"CREATE FUNCTION f BEGIN END", "!Expected RETURNS but instead found BEGIN"},
      {"CREATE PROCEDURE p(IN a INTEGER, OUT b INTEGER) BEGIN SET b = a; END",
       "DYNSTATEMENT.CREATE{'PROCEDURE \"p\" (IN a INTEGER, OUT b INTEGER) BEGIN SET b = a; END' "
       "id=8}[PROCEDURE{n=p}[CLAUSE[PARAM.INPUT{n=a}[DATATYPE{'INTEGER' dt=6}, nil], "
       "PARAM.OUTPUT{n=b}[DATATYPE{'INTEGER' dt=6}, nil]], nil, nil, nil, nil, BLOCK.NAMED["
       "BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.SET[CLAUSE(COLUMNREF{n=b}[nil, nil], COLUMNREF{n=a}[nil, "
       "nil])]], nil, nil]], nil, nil, nil]"},
      {"CREATE PROCEDURE p EXTERNAL NAME m DESCRIPTION 'd'",
       "DYNSTATEMENT.CREATE{'PROCEDURE \"p\" EXTERNAL NAME m ' id=8}[PROCEDURE{n=p}[CLAUSE, nil, "
       "nil, nil, MODULE{n=m}, nil], " +
           Text("d") + ", nil, nil]"},
      // Procedures may declare result cursors.
      {"CREATE PROCEDURE p BEGIN DECLARE c CURSOR WITH RETURN FOR s; END",
       "DYNSTATEMENT.CREATE{'PROCEDURE \"p\" BEGIN DECLARE c CURSOR WITH RETURN FOR s; END' id=8}["
       "PROCEDURE{n=p}[CLAUSE, nil, nil, nil, nil, BLOCK.NAMED[BLOCKCLAUSE[CONTROL.DECLARE[CLAUSE["
       "CURSOR{n=c id=1}[STATEMENT, STATEMENT{n=s}]]]], BLOCKCLAUSE, nil, nil]], nil, nil, nil]"},
      {"CREATE PROCEDURE p BEGIN RETURN 1; END",
       "!Invalid expression RETURN found, RETURN statement not allowed"},
  });
}

// Varies only the schedule and holds the rest of the job constant. The full tree is put together
// as head, the six schedule positions and tail.
TEST(ParseCreateTest, JobSchedules) {
  // Positions 0 to 3: the job with its empty body, the user and the FROM and TO values. The line
  // break in the stored text is a carriage return and a line feed, written by the parser, since
  // the statement itself has only blanks.
  const std::string head =
      "DYNSTATEMENT.CREATE{'JOB \"j\"\r\nBEGIN END' id=5}[JOB{n=j}[CLAUSE, nil, nil, nil, nil, " +
      kEmptyBody + "], USER{n=u}, " + Int("1") + ", " + Int("2") + ", ";
  // Positions 10 to 15: the two BETWEEN values, then nil for category, description, version and
  // attributes.
  const std::string tail = ", " + Int("3") + ", " + Int("4") + ", nil, nil, nil, nil]";
  // Wraps a schedule in a complete statement. Its numbers 1 to 4 reappear in head and tail, so
  // both sides must be changed together.
  auto job = [](const char* Schedule) {
    return std::string("CREATE JOB j RUN AS u FROM 1 TO 2 ") + Schedule +
           " BETWEEN 3 AND 4 BEGIN END";
  };
  struct TSchedule {
    // The words between the TO value and BETWEEN.
    const char* Schedule;
    std::string Expected;  // positions 4 to 9, or "!" and the message
  };
  // Weekdays are seven fixed slots that begin with Monday, and a chosen day fills its own slot.
  // "Mon, Wed" thus fills slots 0 and 2 and leaves the rest nil.
  const std::string mon = "CLAUSE[CONST{'Mon'}, nil, nil, nil, nil, nil, nil]";
  // Months work the same way with twelve slots, so Feb is the second one.
  const std::string feb = "CLAUSE[nil, CONST{'Feb'}, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil]";
  // The six positions are the schedule type, the interval, the weekdays, the day of the month, the
  // weekday within the month and the months. ONCE shows no id, and the other types are numbered 1
  // to 9. For LAST Sun the outer constant 5 is the ordinal and its child 7 is the weekday; FIRST
  // Mon gives 1 and 1. Weekdays are optional after DAILY, HOURLY, HOURS and MINUTES but required
  // after WEEKS.
  const TSchedule schedules[] = {
      {"ONCE", "CLAUSE, nil, nil, nil, nil, nil"},
      {"DAILY", "CLAUSE{id=1}, nil, nil, nil, nil, nil"},
      {"DAILY ON Mon, Wed",
       "CLAUSE{id=1}, nil, CLAUSE[CONST{'Mon'}, nil, CONST{'Wed'}, nil, nil, nil, nil], nil, nil, "
       "nil"},
      {"WEEKLY ON Mon", "CLAUSE{id=2}, nil, " + mon + ", nil, nil, nil"},
      {"MONTHLY ON DAY 15 OF Jan, Dec",
       "CLAUSE{id=3}, nil, nil, " + Int("15") +
           ", nil, CLAUSE[CONST{'Jan'}, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, "
           "CONST{'Dec'}]"},
      {"MONTHLY ON LAST Sun OF Feb", "CLAUSE{id=3}, nil, nil, nil, CONST{'5' dt=6}[" + Int("7") +
                                         "], " + feb},
      {"MONTHLY ON FIRST Mon OF Feb",
       "CLAUSE{id=3}, nil, nil, nil, CONST{'1' dt=6}[" + Int("1") + "], " + feb},
      {"MONTHLY ON SECOND Tue OF Feb",
       "CLAUSE{id=3}, nil, nil, nil, CONST{'2' dt=6}[" + Int("2") + "], " + feb},
      {"MONTHLY ON THIRD Wed OF Feb",
       "CLAUSE{id=3}, nil, nil, nil, CONST{'3' dt=6}[" + Int("3") + "], " + feb},
      {"MONTHLY ON FOURTH Thu OF Feb",
       "CLAUSE{id=3}, nil, nil, nil, CONST{'4' dt=6}[" + Int("4") + "], " + feb},
      {"MONTHLY ON Tue OF Feb", "CLAUSE{id=3}, nil, nil, nil, CONST{'' dt=6}[" + Int("2") + "], " + feb},
      {"EVERY 3 DAYS", "CLAUSE{id=4}, " + Int("3") + ", nil, nil, nil, nil"},
      {"EVERY 2 WEEKS ON Mon", "CLAUSE{id=5}, " + Int("2") + ", " + mon + ", nil, nil, nil"},
      {"HOURLY", "CLAUSE{id=6}, nil, nil, nil, nil, nil"},
      {"HOURLY ON Mon", "CLAUSE{id=6}, nil, " + mon + ", nil, nil, nil"},
      {"EVERY 4 HOURS", "CLAUSE{id=7}, " + Int("4") + ", nil, nil, nil, nil"},
      {"EVERY 4 HOURS ON Mon", "CLAUSE{id=7}, " + Int("4") + ", " + mon + ", nil, nil, nil"},
      {"EVERY 30 MINUTES", "CLAUSE{id=8}, " + Int("30") + ", nil, nil, nil, nil"},
      {"EVERY 30 MINUTES ON Mon", "CLAUSE{id=8}, " + Int("30") + ", " + mon + ", nil, nil, nil"},
      {"AT SERVER START", "CLAUSE{id=9}, nil, nil, nil, nil, nil"},
      {"EVERY 2 MONTHS", "!Expected DAYS, WEEKS but instead found MONTHS"},
      {"EVERY 2 WEEKS", "!Expected ON but instead found BETWEEN"},
      {"WEEKLY Mon", "!Expected ON but instead found Mon"},
      {"MONTHLY ON DAY 1 Jan", "!Expected OF but instead found Jan"},
      {"AT START", "!Expected SERVER but instead found START"},
      {"SOMETIMES",
       "!Expected ONCE, HOURLY, DAILY, WEEKLY, MONTHLY, EVERY, AT SERVER START but instead found "
       "SOMETIMES"},
  };
  for (const TSchedule& s : schedules) {
    // An error row goes through as it is, because its message is the whole expectation. Any other
    // row is completed: "DAILY" becomes head, then CLAUSE{id=1} with five nils, then tail. The
    // statement text is filled in below.
    std::vector<TCase> one = {{"", s.Expected[0] == '!' ? s.Expected : head + s.Expected + tail}};
    // Held in a named variable so that the pointer taken from it stays valid until CheckCreates
    // returns.
    const std::string text = job(s.Schedule);
    one[0].Text = text.c_str();
    CheckCreates(one);
  }
}

// Fills the positions that the schedule test leaves nil. CATEGORY is written before BEGIN, while
// DESCRIPTION, VERSION and ATTRIBUTES follow END, yet the four stand side by side as the last
// arguments.
TEST(ParseCreateTest, JobsInFull) {
  // The stored text has only the job name and the body. User, dates, schedule and times live in
  // the arguments alone, so they cannot be recovered from the text. Typed literals keep their
  // type: DATE gives dt=10 and TIME gives dt=11.
  CheckCreates({
      {"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2030-01-01' ONCE BETWEEN TIME "
       "'00:00' AND TIME '23:59' CATEGORY 'c' BEGIN SET a = 1; END DESCRIPTION 'd' VERSION 1 "
       "ATTRIBUTES 'x'",
       "DYNSTATEMENT.CREATE{'JOB \"j\"\r\nBEGIN SET a = 1; END ' id=5}[JOB{n=j}[CLAUSE, nil, nil, "
       "nil, nil, " + kSetBody + "], USER{n=u}, CONST{'2020-01-01' dt=10}, CONST{'2030-01-01' "
       "dt=10}, CLAUSE, nil, nil, nil, nil, nil, CONST{'00:00' dt=11}, CONST{'23:59' dt=11}, " +
           Text("c") + ", " + Text("d") + ", " + Int("1") + ", " + Text("x") + "]"},
      // A job body may use databases.
      {"CREATE JOB j RUN AS u FROM 1 TO 2 ONCE BETWEEN 3 AND 4 BEGIN USE db; END",
       "DYNSTATEMENT.CREATE{'JOB \"j\"\r\nBEGIN USE db; END' id=5}[JOB{n=j}[CLAUSE, nil, nil, nil, "
       "nil, BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.USEDB[DATABASE{n=db}]], nil, nil]], "
       "USER{n=u}, " + Int("1") + ", " + Int("2") + ", CLAUSE, nil, nil, nil, nil, nil, " + Int("3") +
           ", " + Int("4") + ", nil, nil, nil, nil]"},
      {"CREATE JOB j AS u", "!Expected RUN but instead found AS"},
      {"CREATE JOB j RUN AS u FROM 1 TO 2 ONCE BETWEEN 3 4", "!Expected AND but instead found 4"},
      {"CREATE JOB j RUN AS u FROM 1 TO 2 ONCE BETWEEN 3 AND 4 SET", "!Expected BEGIN but instead found SET"},
  });
}

// The trigger node tells when it runs by its operator and on what by its id: INSERT is 1, UPDATE
// 2, DELETE 3, ALL 4 and LOAD UPDATE 5.
TEST(ParseCreateTest, Triggers) {
  // The first five of the six routine positions, the same for every trigger: an empty parameter
  // clause, the two row variables and three nils. The body follows as the sixth.
  const std::string rows = "CLAUSE, CLAUSE[ROWVARIABLE, ROWVARIABLE{id=1}], nil, nil, nil, ";
  // The arguments after the trigger are the OF columns, the table, the AT position, the WHEN
  // condition and the description. An OF list is accepted after UPDATE and ALL in the BEFORE and
  // AFTER rows, but refused after INSERT and in an ERROR trigger. The condition keeps its own
  // text, 'a > 1 ', up to BEGIN; it is not part of the stored routine text.
  CheckCreates({
      {"CREATE TRIGGER t BEFORE INSERT ON tab BEGIN SET a = 1; END DESCRIPTION 'd'",
       "DYNSTATEMENT.CREATE{'TRIGGER \"t\"\r\nBEGIN SET a = 1; END ' id=13}[TRIGGER.BEFORE{n=t "
       "id=1}[" + rows + kSetBody + "], nil, TABLE{n=tab}, nil, nil, " + Text("d") + "]"},
      {"CREATE TRIGGER t AFTER UPDATE OF a, b ON tab AT 2 WHEN a > 1 BEGIN END",
       "DYNSTATEMENT.CREATE{'TRIGGER \"t\"\r\nBEGIN END' id=13}[TRIGGER.AFTER{n=t id=2}[" + rows +
           kEmptyBody + "], CLAUSE[COLUMN{n=a}, COLUMN{n=b}], TABLE{n=tab}, " + Int("2") +
           ", CLAUSE{'a > 1 '}[BINARY.GT{dt=4}(COLUMNREF{n=a}[nil, nil], " + Int("1") +
           ")], nil]"},
      {"CREATE TRIGGER t BEFORE ALL OF a ON tab BEGIN END",
       "DYNSTATEMENT.CREATE{'TRIGGER \"t\"\r\nBEGIN END' id=13}[TRIGGER.BEFORE{n=t id=4}[" + rows +
           kEmptyBody + "], CLAUSE[COLUMN{n=a}], TABLE{n=tab}, nil, nil, nil]"},
      {"CREATE TRIGGER t AFTER INSERT OF a ON tab BEGIN END", "!Expected ON but instead found OF"},
      {"CREATE TRIGGER t ERROR UPDATE OF a ON tab BEGIN END", "!Expected ON but instead found OF"},
      {"CREATE TRIGGER t INSTEAD OF DELETE ON tab BEGIN END",
       "DYNSTATEMENT.CREATE{'TRIGGER \"t\"\r\nBEGIN END' id=13}[TRIGGER.INSTEADOF{n=t id=3}[" +
           rows + kEmptyBody + "], nil, TABLE{n=tab}, nil, nil, nil]"},
      {"CREATE TRIGGER t INSTEAD DELETE ON tab BEGIN END", "!Expected OF but instead found DELETE"},
      // An error trigger may retry and re-raise.
      {"CREATE TRIGGER t ERROR ALL ON tab BEGIN RETRY; RAISE; END",
       "DYNSTATEMENT.CREATE{'TRIGGER \"t\"\r\nBEGIN RETRY; RAISE; END' id=13}[TRIGGER.ERROR{n=t "
       "id=4}[" + rows + "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.RETRY, CONTROL.RAISE[nil, "
       "nil]], nil, nil]], nil, TABLE{n=tab}, nil, nil, nil]"},
      {"CREATE TRIGGER t AFTER ALL ON tab BEGIN RETRY; END",
       "!Invalid expression RETRY found, exception handling statements and functions not allowed"},
      {"CREATE TRIGGER t AFTER LOAD UPDATE ON tab BEGIN END",
       "DYNSTATEMENT.CREATE{'TRIGGER \"t\"\r\nBEGIN END' id=13}[TRIGGER.AFTER{n=t id=5}[" + rows +
           kEmptyBody + "], nil, TABLE{n=tab}, nil, nil, nil]"},
      {"CREATE TRIGGER t AFTER LOAD x ON tab BEGIN END", "!Expected UPDATE but instead found x"},
      {"CREATE TRIGGER t AFTER x ON tab BEGIN END",
       "!Expected ALL, INSERT, UPDATE, DELETE, LOAD UPDATE but instead found x"},
      {"CREATE TRIGGER t x INSERT ON tab BEGIN END",
       "!Expected BEFORE, AFTER, ERROR, INSTEAD OF but instead found x"},
      {"CREATE TRIGGER t AFTER INSERT ON s.tab BEGIN END",
       "!Invalid expression . found, schema qualifier not allowed"},
  });
}

// The same condition is tried in two triggers that differ only in ERROR and AFTER, so the type of
// the trigger must be known before its WHEN clause is parsed.
TEST(ParseCreateTest, ErrorTriggerConditionsMayAskForTheError) {
  TParseOutcome ok = ParseWith("CREATE TRIGGER t ERROR ALL ON tab WHEN ERRORCODE() = 1 BEGIN END",
                               {}, StatementEntry());
  ASSERT_TRUE(ok.Ok) << ok.Message;
  // Searches for the condition only: its source text on the clause and the comparison below it.
  // The rest of the tree is covered by the trigger cases.
  EXPECT_NE(ok.Tree.find("CLAUSE{'ERRORCODE() = 1 '}[BINARY.EQ"), std::string::npos) << ok.Tree;
  TParseOutcome refused = ParseWith(
      "CREATE TRIGGER t AFTER ALL ON tab WHEN ERRORCODE() = 1 BEGIN END", {}, StatementEntry());
  EXPECT_FALSE(refused.Ok);
  // The same code as the syntax error in the table test below, so it shows a refusal by the parser
  // but not the reason.
  EXPECT_EQ(refused.Code, 700);
}

// A statement that must end with the line terminator: the routine body
// itself does not take it, so the stored text ends at END.
TEST(ParseCreateTest, RoutineBodyLeavesTheTerminatorToTheStatement) {
  // With this option the statement needs a semicolon after END. The body has one of its own after
  // the SET, and the two must not be confused.
  TStatementParse parse(u"CREATE PROCEDURE p BEGIN SET a = 1; END;",
                        {poRequireLineTerm}, StatementEntry());
  ASSERT_TRUE(parse.Outcome.Ok) << parse.Outcome.Message;
  EXPECT_EQ(U8(parse.Tree->TokenConstant), "PROCEDURE \"p\" BEGIN SET a = 1; END");
  // A complete body does not satisfy the option; without the final semicolon the statement is
  // refused even though END has been read.
  TParseOutcome missing =
      ParseWith("CREATE PROCEDURE p BEGIN END", {poRequireLineTerm}, StatementEntry());
  EXPECT_EQ(missing.Message, "Missing ;");
}

// Checks only that CREATE TABLE reaches its own grammar and that the error of that grammar comes
// back unchanged. The tree is not compared here.
TEST(ParseCreateTest, TablesGoToTheTableGrammar) {
  TParseOutcome out = ParseWith("CREATE TABLE t (a INTEGER)", {}, StatementEntry());
  EXPECT_TRUE(out.Ok) << out.Message;
  // VARCHAR needs a length in parentheses, so the parser asks for "(" and meets the ")" that
  // closes the column list.
  TParseOutcome bad = ParseWith("CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR)", {}, StatementEntry());
  EXPECT_EQ(bad.Code, 700);
  EXPECT_EQ(bad.Message, "Expected ( but instead found )");
}

// The text a CREATE stores, read back by the routine header of its kind,
// gives the same routine tree.
TEST(ParseCreateTest, StoredRoutineTextsParseBack) {
  // One CREATE statement with all that is needed to read its stored text back.
  struct TRoundTrip {
    const char* Create;
    // The parser method that reads the routine header of this kind, passed as a member pointer so
    // that one loop can serve all kinds.
    TZQBTokenPtr (TZQBExprParser::*Routine)(TZQBParseOptions);
    // The options must admit what the CREATE statement admits in a body of this kind; with fewer,
    // the stored text could be refused when read back.
    TZQBParseOptions Options;
    const char* Stored;
  };
  // The part of the options common to all kinds. Procedures add cursor returns, jobs add database
  // use, and both jobs and triggers exclude parameters.
  const TZQBParseOptions routine{poCheckEndRoutine};
  // The rows show what the stored text keeps. A comment inside a body survives with its line
  // breaks, but the one between the function name and RETURNS is lost, because copying starts at
  // the first token after the name. Jobs and triggers keep only the name and the body.
  const TRoundTrip cases[] = {
      {"CREATE FUNCTION f(a INTEGER) RETURNS INTEGER BEGIN RETURN a; END",
       &TZQBExprParser::ParseFunctionRoutine, routine,
       "FUNCTION \"f\" (a INTEGER) RETURNS INTEGER BEGIN RETURN a; END"},
      {"CREATE FUNCTION \"my \"\"f\"\"\"\n  -- no list\n  RETURNS VARCHAR(3) EXTERNAL NAME m "
       "DESCRIPTION 'x'",
       &TZQBExprParser::ParseFunctionRoutine, routine,
       // A quote inside the name is doubled so that the text reads back.
       "FUNCTION \"my \"\"f\"\"\" RETURNS VARCHAR(3) EXTERNAL NAME m "},
      {"CREATE PROCEDURE p(IN a INTEGER, OUT b INTEGER)\nBEGIN\n  /* body */ SET b = a;\nEND\n"
       "VERSION 2",
       &TZQBExprParser::ParseProcedureRoutine, routine + poAllowCursorReturn,
       "PROCEDURE \"p\" (IN a INTEGER, OUT b INTEGER)\nBEGIN\n  /* body */ SET b = a;\nEND\n"},
      {"CREATE JOB j RUN AS u FROM 1 TO 2 ONCE BETWEEN 3 AND 4 BEGIN USE db; SET a = 1; END",
       &TZQBExprParser::ParseJobRoutine, routine + poNoParameters + poAllowDatabaseUse,
       "JOB \"j\"\r\nBEGIN USE db; SET a = 1; END"},
      {"CREATE TRIGGER t AFTER UPDATE ON tab WHEN a = 1 BEGIN IF a THEN SET b = 1; END IF; END "
       "DESCRIPTION 'd'",
       &TZQBExprParser::ParseTriggerRoutine, routine + poNoParameters,
       "TRIGGER \"t\"\r\nBEGIN IF a THEN SET b = 1; END IF; END "},
  };
  for (const TRoundTrip& c : cases) {
    SCOPED_TRACE(c.Create);
    TStatementParse create(U16(c.Create), {}, StatementEntry());
    ASSERT_TRUE(create.Outcome.Ok) << create.Outcome.Message;
    // Checks the text itself first. A matching tree alone would not reveal a change in blanks,
    // comments or quoting.
    EXPECT_EQ(U8(create.Tree->TokenConstant), c.Stored);
    // Reads the text that the parser produced and not the expected string, so the round trip uses
    // the real output.
    TStatementParse back(create.Tree->TokenConstant, c.Options, RoutineEntry(c.Routine));
    ASSERT_TRUE(back.Outcome.Ok) << back.Outcome.Message;
    // Points into the tree held by create, which must stay alive until the comparison is done.
    TZQBExprToken* original = create.Tree->Argument(0);
    // A trigger's type and event come from its catalogue entry, not its text.
    back.Tree->TokenOperator = original->TokenOperator;
    // Copied for every kind and not just for triggers, so the comparison below says nothing about
    // the operator and id of the root. Everything beneath the root is still compared.
    back.Tree->TokenID = original->TokenID;
    // On failure both trees are printed, the one from CREATE first and the one from the stored
    // text second.
    EXPECT_TRUE(SameTokenTree(original, back.Tree.get()))
        << PrintTokenTreeUtf8(original) << "\n" << back.Outcome.Tree;
  }
}

// Covers the places where CREATE takes a password: a user, the login of a remote store, and the
// two spellings of store encryption.
TEST(ParseCreateTest, PasswordOperandsAreMarkedAndRedacted) {
  struct TSecretCase {
    const char* Text;
    const char* Redacted;
  };
  // The last statement writes its first password as ('p1'). The parentheses belong to the operand,
  // so they vanish together with the literal and a single placeholder remains.
  const TSecretCase cases[] = {
      {"CREATE USER u PASSWORD 'top secret' DESCRIPTION 'd'",
       "CREATE USER u PASSWORD '<Password>' DESCRIPTION 'd'"},
      {"CREATE STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD 'p1' STORE r ENCRYPTED WITH "
       "PASSWORD 'p2' TIMEOUT 5",
       "CREATE STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD '<Password>' STORE r ENCRYPTED "
       "WITH PASSWORD '<Password>' TIMEOUT 5"},
      {"CREATE STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD ('p1') STORE r ENCRYPTION "
       "PASSWORD 'p3'",
       "CREATE STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD '<Password>' STORE r ENCRYPTION "
       "PASSWORD '<Password>'"},
  };
  for (const TSecretCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // Kept as an object, since the marked ranges are asked of its parser once the statement has
    // been accepted.
    TStatementParse parse(U16(c.Text), {}, StatementEntry());
    ASSERT_TRUE(parse.Outcome.Ok) << parse.Outcome.Message;
    // Compares the complete statement, so words next to a password, such as TIMEOUT 5, must come
    // through untouched.
    EXPECT_EQ(U8(RedactText(U16(c.Text), parse.Parser.SecretRanges())), c.Redacted);
  }
}

// Inside a password operand the message gives the kind of token: the comma is reported as a symbol
// and the y in (x y) as a name. The expected part of the message is still spelled out.
TEST(ParseCreateTest, ErrorsInsidePasswordOperandsDoNotQuoteThem) {
  CheckCreates({
      {"CREATE USER u PASSWORD ,", "!Expected expression but instead found symbol"},
      {"CREATE STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD (x y) STORE r",
       "!Expected ) but instead found name"},
  });
}

// Once a PASSWORD clause has begun, nothing after it in a refused statement
// is quoted: not in the error, not in the text a log keeps.
TEST(ParseCreateTest, ARefusedStatementHidesEverythingAfterAPasswordClause) {
  // Hides the TCase of the enclosing namespace within this test, because a row here needs the
  // message and the redacted text side by side.
  struct TCase {
    const char* Text;
    // Only a part of the message has to match, so this is searched for and not compared whole.
    const char* Message;
    const char* Redacted;
  };
  // In the first row the literal ends at its second quote, so the password is 'My' and Secret is
  // read as a name after a finished clause. The third row shows that even a valid DESCRIPTION is
  // hidden when the error comes later: the range extends to the end of the text, and only one
  // placeholder is left.
  const TCase cases[] = {
      {"CREATE USER u PASSWORD 'My'Secret-PW-21'", "Expected end of expression but instead found name",
       "CREATE USER u PASSWORD '<Password>'"},
      {"CREATE USER u PASSWORD 'abc' 'Second-Part-PW-22'",
       "Expected end of expression but instead found string", "CREATE USER u PASSWORD '<Password>'"},
      {"CREATE USER u PASSWORD 'abc' DESCRIPTION 'd' Oops-PW-23",
       "Expected end of expression but instead found name", "CREATE USER u PASSWORD '<Password>'"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TStatementParse parse(U16(c.Text), {}, StatementEntry());
    // These statements must be refused; for an accepted one the range covers just the operand, as
    // the redaction test above expects.
    ASSERT_FALSE(parse.Outcome.Ok);
    EXPECT_NE(parse.Outcome.Message.find(c.Message), std::string::npos) << parse.Outcome.Message;
    // "PW-2" is common to the markers PW-21, PW-22 and PW-23, so one search detects a leak from
    // any row. A new row needs a marker that contains it.
    EXPECT_EQ(parse.Outcome.Message.find("PW-2"), std::string::npos) << parse.Outcome.Message;
    // The ranges are read after a failed parse, so the parser must have recorded them even though
    // it gave no usable result.
    EXPECT_EQ(U8(RedactText(U16(c.Text), parse.Parser.SecretRanges())), c.Redacted);
  }
}

}  // namespace zqbparsecreate_test
