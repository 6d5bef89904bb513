// Statement entry and routine headers: statement and control dispatch, the
// block structure (declarations, statements, RETURN, FINALLY / EXCEPTION,
// labels) and the five routine headers.
#include <gtest/gtest.h>

#include "tests/engine/sql/stmttesthelpers.h"

namespace zqbparsestmt_test {

namespace {

const TZQBParseOptions kQueries{poAllowQueries};
// With this option, text after the routine's END is an error. Without it the parse simply stops
// there.
const TZQBParseOptions kRoutine{poCheckEndRoutine};

// The error messages must match this text exactly, including the order. TABLE is missing from it
// although it is accepted as a statement.
const std::string kStatementList =
    "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, RESTORE, "
    "COMPARE, SET BACKUPS, MIGRATE, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, "
    "REMOVE, PUBLISH, UNPUBLISH, SAVE, LOAD, SET UPDATES, COPY FILE, RENAME FILE, DELETE FILE";
// FOR, RETURN and RAISE are not listed. RAISE appears only in the longer list below, which is used
// where exception handling is allowed.
const std::string kControlList =
    "BEGIN, DECLARE, SET, LOG, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, "
    "START, COMMIT, ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, "
    "DELETE";
const std::string kControlListWithRaise =
    "BEGIN, DECLARE, RAISE, SET, LOG, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, "
    "START, COMMIT, ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, "
    "DELETE";

// Children of a QUERY are told apart by position, so absent parts print as nil instead of being
// left out. The constant's dt=6 is the number that DATATYPE prints for INTEGER.
const std::string kSelectOne =
    "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN{'1'}[CONST{'1' dt=6}]], nil, nil, nil, nil, "
    "nil, nil, nil, nil, nil]";

// Options belong to the single case, so one table can show the same text accepted under one set
// and refused under another.
struct TCase {
  const char* Text;
  TZQBParseOptions Options;
  std::string Expected;  // the printed tree, or "!" followed by the message
};

void CheckCases(const std::vector<TCase>& Cases, const TEntryPoint& Entry) {
  for (const TCase& c : Cases) {
    // The trace lives for one pass of the loop and adds the statement text to a failure reported
    // inside ExpectParseOutcome, which would otherwise not tell the cases apart.
    SCOPED_TRACE(c.Text);
    ExpectParseOutcome(ParseWith(c.Text, c.Options, Entry), c.Expected);
  }
}

}  // namespace

TEST(ParseStatementTest, DispatchAndEnd) {
  // The terminator may be missing unless poRequireLineTerm is set, and exactly one statement is
  // allowed: in "SELECT 1; SELECT 2" the second SELECT is refused even though a semicolon precedes
  // it. At the end of the text there is no token to name, so the message changes from "Expected
  // ... but instead found" to "Missing".
  CheckCases(
      {
          {"SELECT 1", kQueries, kSelectOne},
          {"SELECT 1;", kQueries, kSelectOne},
          {"SELECT 1;", kQueries + poRequireLineTerm, kSelectOne},
          {"SELECT 1", kQueries + poRequireLineTerm, "!Missing ;"},
          {"SELECT 1; SELECT 2", kQueries,
           "!Expected end of expression but instead found SELECT"},
          {"SELECT 1 2", kQueries, "!Expected end of expression but instead found 2"},
          {"FOO x", kQueries, "!Expected " + kStatementList + " but instead found FOO"},
          {"", kQueries, "!Missing " + kStatementList},
          // Only a plain identifier is a statement keyword.
          {"\"SELECT\" 1", kQueries,
           "!Expected " + kStatementList + " but instead found \"SELECT\""},
      },
      StatementEntry());
}

TEST(ParseStatementTest, TableIsAQuery) {
  TParseOutcome table = ParseWith("TABLE t;", kQueries + poRequireLineTerm, StatementEntry());
  ASSERT_TRUE(table.Ok) << table.Message;
  // TABLE t gives the tree of a query for all columns of t: the column reference is named * and
  // the table fills the seventh child, which is nil in kSelectOne.
  EXPECT_EQ(table.Tree,
            "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN[COLUMNREF{n=*}[nil, nil]]], nil, nil, "
            "nil, CLAUSE[TABLEREF{n=t}[nil, CLAUSE, CLAUSE]], nil, nil, nil, nil, nil]");
}

TEST(ParseStatementTest, OtherLineTerminator) {
  TZQBExprParser parser;
  TTestExpr expr(&parser);
  // The terminator comes from the expression and not from the parser. With "!" set, it satisfies
  // poRequireLineTerm just as ";" does elsewhere, and it leaves no trace in the tree.
  expr.SetLineTerm(u'!');
  expr.SetExpression(u"SELECT 1!");
  parser.Initialize(&expr);
  EXPECT_EQ(parser.GetLineTerm(), u'!');
  TZQBTokenPtr tree = parser.ParseStatement(kQueries + poRequireLineTerm);
  EXPECT_EQ(PrintTokenTreeUtf8(tree.get()), kSelectOne);
}

TEST(ParseControlTest, UnknownKeyword) {
  // The option changes the message as well as the grammar, since RAISE is offered only where it
  // would be accepted. In the last case the control entry stops after the first terminator and
  // leaves SET b = 2 unread, whereas the statement entry refuses any text after its statement.
  CheckCases(
      {
          {"FOR x", {}, "!Expected " + kControlList + " but instead found FOR"},
          {"FOR x", {poAllowExceptionHandling},
           "!Expected " + kControlListWithRaise + " but instead found FOR"},
          {"", {}, "!Missing " + kControlList},
          {"\"SET\" a = 1", {}, "!Expected " + kControlList + " but instead found \"SET\""},
          {"SET a = 1", {poRequireLineTerm}, "!Missing ;"},
          {"SET a = 1; SET b = 2", {poRequireLineTerm},
           "CONTROL.SET[CLAUSE(COLUMNREF{n=a}[nil, nil], CONST{'1' dt=6})]"},
      },
      ControlEntry());
}

TEST(ParseBlockTest, ProcedureBodies) {
  // This is the printed form of SET a = 1, inserted wherever a body below contains that statement.
  const std::string setA = "CONTROL.SET[CLAUSE(COLUMNREF{n=a}[nil, nil], CONST{'1' dt=6})]";
  // The four children of a block are its declarations, its statements, RETURN, and the FINALLY or
  // EXCEPTION part. The last two share one place, and id=1 marks EXCEPTION. Declarations must come
  // before the first statement, and each statement needs its semicolon, also a nested END.
  // Permission for RAISE passes from an EXCEPTION part into a BEGIN block nested in it. Elsewhere
  // RAISE gets a message of its own and not the keyword list.
  CheckCases(
      {
          {"PROCEDURE p BEGIN DECLARE a INTEGER; SET a = 1; END", kRoutine,
           "PROCEDURE{n=p}[CLAUSE, nil, nil, nil, nil, BLOCK.NAMED[BLOCKCLAUSE[CONTROL.DECLARE["
           "CLAUSE[VARIABLE{n=a}], DATATYPE{'INTEGER' dt=6}, nil, nil]], BLOCKCLAUSE[" +
               setA + "], nil, nil]]"},
          {"PROCEDURE p BEGIN SET a = 1; DECLARE b INTEGER; END", kRoutine,
           "!Invalid expression DECLARE found, declarations not allowed"},
          {"PROCEDURE p BEGIN SET a = 1; RETURN a; END", kRoutine,
           "!Invalid expression RETURN found, RETURN statement not allowed"},
          {"PROCEDURE p BEGIN END x", kRoutine,
           "!Expected end of expression but instead found x"},
          // Without the end check the routine stops after END.
          {"PROCEDURE p BEGIN END x", {},
           "PROCEDURE{n=p}[CLAUSE, nil, nil, nil, nil, BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE, nil, "
           "nil]]"},
          {"PROCEDURE p BEGIN BEGIN END END", kRoutine, "!Expected ; but instead found END"},
          {"PROCEDURE p BEGIN BEGIN END; END", kRoutine,
           "PROCEDURE{n=p}[CLAUSE, nil, nil, nil, nil, BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE["
           "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE, nil, nil]], nil, nil]]"},
          {"PROCEDURE p BEGIN SET a = 1;", kRoutine, "!Missing END"},
          {"PROCEDURE p BEGIN SET a = 1 END", kRoutine, "!Expected ; but instead found END"},
          {"PROCEDURE p BEGIN FOR x; END", kRoutine,
           "!Expected " + kControlList + " but instead found FOR"},
          // FINALLY or EXCEPTION, not both.
          {"PROCEDURE p BEGIN SET a = 1; FINALLY SET a = 1; END", kRoutine,
           "PROCEDURE{n=p}[CLAUSE, nil, nil, nil, nil, BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE[" +
               setA + "], nil, BLOCKCLAUSE[" + setA + "]]]"},
          {"PROCEDURE p BEGIN SET a = 1; FINALLY SET b = 2; EXCEPTION SET c = 3; END", kRoutine,
           "!Expected END but instead found EXCEPTION"},
          // The bare RAISE only where exception handling is allowed.
          {"PROCEDURE p BEGIN SET a = 1; EXCEPTION RAISE; END", kRoutine,
           "PROCEDURE{n=p}[CLAUSE, nil, nil, nil, nil, BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE[" +
               setA + "], nil, BLOCKCLAUSE{id=1}[CONTROL.RAISE[nil, nil]]]]"},
          {"PROCEDURE p BEGIN EXCEPTION BEGIN RAISE; END; END", kRoutine,
           "PROCEDURE{n=p}[CLAUSE, nil, nil, nil, nil, BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE, nil, "
           "BLOCKCLAUSE{id=1}[BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.RAISE[nil, nil]], nil, "
           "nil]]]]"},
          {"PROCEDURE p BEGIN RAISE; END", kRoutine,
           "!Invalid expression RAISE found, exception handling statements and functions not "
           "allowed"},
          {"PROCEDURE p BEGIN RAISE; END", kRoutine + poAllowExceptionHandling,
           "PROCEDURE{n=p}[CLAUSE, nil, nil, nil, nil, BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE["
           "CONTROL.RAISE[nil, nil]], nil, nil]]"},
      },
      RoutineEntry(&TZQBExprParser::ParseProcedureRoutine));
}

TEST(ParseBlockTest, ReturnInFunctions) {
  // A routine has six children: the parameters come first, the result is third, an external module
  // fifth and the body sixth. The text ends after the fifth, ready for a body. The EXTERNAL case
  // cuts the last 5 characters, "nil, ", and puts MODULE in that place with nil for the body.
  const std::string head =
      "FUNCTION{n=f}[CLAUSE, nil, CLAUSE[PARAM.RESULT{n=Result}[DATATYPE{'INTEGER' dt=6}]], nil, "
      "nil, ";
  // RETURN does not join the statement list but fills the third child of its block. The list
  // inside an IF is an unnamed BLOCK and may hold a RETURN, while a BEGIN block nested there
  // prints as BLOCK.NAMED and may not, even within a function. After EXTERNAL NAME m the word
  // "trailing" is ignored although kRoutine asks for the end check.
  CheckCases(
      {
          {"FUNCTION f RETURNS INTEGER BEGIN SET a = 1; RETURN a; END", kRoutine,
           head +
               "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.SET[CLAUSE(COLUMNREF{n=a}[nil, nil], "
               "CONST{'1' dt=6})]], CONTROL.RETURN[COLUMNREF{n=a}[nil, nil]], nil]]"},
          // The IF's own statement list accepts RETURN, also as its first statement.
          {"FUNCTION f RETURNS INTEGER BEGIN IF a = 1 THEN RETURN 2; END IF; RETURN a; END",
           kRoutine,
           head +
               "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.IF[CLAUSE.IFOPTION[BINARY.EQ{dt=4}("
               "COLUMNREF{n=a}[nil, nil], CONST{'1' dt=6})], CLAUSE.IFRESULT[BLOCK[BLOCKCLAUSE, "
               "BLOCKCLAUSE, CONTROL.RETURN[CONST{'2' dt=6}], nil]]]], CONTROL.RETURN[COLUMNREF{n=a}"
               "[nil, nil]], nil]]"},
          // A nested BEGIN block inside the IF does not.
          {"FUNCTION f RETURNS INTEGER BEGIN IF a = 1 THEN BEGIN RETURN 2; END; END IF; RETURN a; "
           "END",
           kRoutine, "!Invalid expression RETURN found, RETURN statement not allowed"},
          {"FUNCTION f RETURNS INTEGER BEGIN RETURN 1 END", kRoutine,
           "!Expected ; but instead found END"},
          // EXTERNAL NAME ends the text without an end check.
          {"FUNCTION f() RETURNS INTEGER EXTERNAL NAME m trailing", kRoutine,
           head.substr(0, head.size() - 5) + "MODULE{n=m}, nil]"},
          {"FUNCTION f() RETURNS INTEGER EXTERNAL m", kRoutine, "!Expected NAME but instead found m"},
          {"FUNCTION f() BEGIN END", kRoutine, "!Expected RETURNS but instead found BEGIN"},
          {"FUNCTION f() RETURNS INTEGER SET", kRoutine, "!Expected BEGIN but instead found SET"},
          {"PROCEDURE p BEGIN END", kRoutine, "!Expected FUNCTION but instead found PROCEDURE"},
          {"FUNCTION 'f' RETURNS INTEGER BEGIN END", kRoutine,
           "!Expected function name but instead found 'f'"},
      },
      RoutineEntry(&TZQBExprParser::ParseFunctionRoutine));
}

TEST(ParseBlockTest, Labels) {
  // A label becomes the n= of the statement it precedes, and LEAVE carries the label it names, or
  // none. A plain identifier that is no keyword is taken for a label, so "l1 SET" reports the
  // missing colon and not an unknown statement. FOR does not go that way: without a label it gets
  // the keyword list at once.
  CheckCases(
      {
          {"PROCEDURE p BEGIN l1: LOOP LEAVE l1; END LOOP l1; END", kRoutine,
           "PROCEDURE{n=p}[CLAUSE, nil, nil, nil, nil, BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE["
           "CONTROL.LOOP{n=l1}[BLOCK[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.LEAVE{n=l1}], nil, nil]]], "
           "nil, nil]]"},
          // A labelled BEGIN block is named by its label.
          {"PROCEDURE p BEGIN outer: BEGIN END; END", kRoutine,
           "PROCEDURE{n=p}[CLAUSE, nil, nil, nil, nil, BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE["
           "BLOCK.NAMED{n=outer}[BLOCKCLAUSE, BLOCKCLAUSE, nil, nil]], nil, nil]]"},
          {"PROCEDURE p BEGIN l1: SET a = 1; END", kRoutine,
           "!Expected BEGIN, LOOP, REPEAT, WHILE, FOR but instead found SET"},
          {"PROCEDURE p BEGIN l1 SET a = 1; END", kRoutine, "!Expected : but instead found SET"},
          {"PROCEDURE p BEGIN 'x': LOOP END LOOP; END", kRoutine,
           "!Expected label name but instead found 'x'"},
          // A quoted identifier is never a keyword, so it can be a label.
          {"PROCEDURE p BEGIN \"BEGIN\": LOOP LEAVE; END LOOP; END", kRoutine,
           "PROCEDURE{n=p}[CLAUSE, nil, nil, nil, nil, BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE["
           "CONTROL.LOOP{n=BEGIN}[BLOCK[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.LEAVE], nil, nil]]], nil, "
           "nil]]"},
          // FOR passes the label check but is no statement.
          {"PROCEDURE p BEGIN l: FOR x; END", kRoutine,
           "!Expected " + kControlList + " but instead found FOR"},
      },
      RoutineEntry(&TZQBExprParser::ParseProcedureRoutine));
}

TEST(ParseRoutineTest, HeadersOfEveryKind) {
  // An empty body still prints its two BLOCKCLAUSE children, because the declaration and statement
  // lists exist even without entries, while RETURN and the handler part are nil.
  const std::string emptyBody = "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE, nil, nil]";
  // Unlike TCase this also holds the member function to call, since the five kinds of routine have
  // separate entry points.
  struct TRoutineCase {
    TZQBTokenPtr (TZQBExprParser::*Routine)(TZQBParseOptions);
    const char* Text;
    TZQBParseOptions Options;
    std::string Expected;
  };
  // Each routine checks its own leading keyword, so the text must begin with the matching word. A
  // script has no name, which is why x is refused where BEGIN is due. An empty CLAUSE stands for
  // the parameters when there are none. A trigger fills the second child, nil for the other kinds,
  // with two row variables, the second marked id=1. Quoted names print without their quotes.
  const TRoutineCase cases[] = {
      {&TZQBExprParser::ParseScriptRoutine, "SCRIPT BEGIN END", kRoutine,
       "SCRIPT[CLAUSE, nil, nil, nil, nil, " + emptyBody + "]"},
      {&TZQBExprParser::ParseScriptRoutine, "SCRIPT (IN a INTEGER, OUT b INTEGER) BEGIN END",
       kRoutine,
       "SCRIPT[CLAUSE[PARAM.INPUT{n=a}[DATATYPE{'INTEGER' dt=6}, nil], PARAM.OUTPUT{n=b}["
       "DATATYPE{'INTEGER' dt=6}, nil]], nil, nil, nil, nil, " +
           emptyBody + "]"},
      {&TZQBExprParser::ParseScriptRoutine, "SCRIPT x BEGIN END", kRoutine,
       "!Expected BEGIN but instead found x"},
      {&TZQBExprParser::ParseScriptRoutine, "BEGIN END", kRoutine,
       "!Expected SCRIPT but instead found BEGIN"},
      {&TZQBExprParser::ParseProcedureRoutine,
       "PROCEDURE p(IN a INTEGER, OUT b VARCHAR(10)) EXTERNAL NAME m", kRoutine,
       "PROCEDURE{n=p}[CLAUSE[PARAM.INPUT{n=a}[DATATYPE{'INTEGER' dt=6}, nil], PARAM.OUTPUT{n=b}["
       "DATATYPE{'VARCHAR' dt=1 paren}[CONST{'10' dt=6}, nil], nil]], nil, nil, nil, MODULE{n=m}, "
       "nil]"},
      {&TZQBExprParser::ParseJobRoutine, "JOB \"j\"\r\nBEGIN END", kRoutine + poNoParameters,
       "JOB{n=j}[CLAUSE, nil, nil, nil, nil, " + emptyBody + "]"},
      // A job reads no parameter list even when one is written.
      {&TZQBExprParser::ParseJobRoutine, "JOB j (a INTEGER) BEGIN END", kRoutine,
       "!Expected BEGIN but instead found ("},
      {&TZQBExprParser::ParseJobRoutine, "TRIGGER j BEGIN END", kRoutine,
       "!Expected JOB but instead found TRIGGER"},
      {&TZQBExprParser::ParseTriggerRoutine, "TRIGGER \"t\"\r\nBEGIN END", kRoutine,
       "TRIGGER{n=t}[CLAUSE, CLAUSE[ROWVARIABLE, ROWVARIABLE{id=1}], nil, nil, nil, " + emptyBody +
           "]"},
      {&TZQBExprParser::ParseTriggerRoutine, "TRIGGER 't' BEGIN END", kRoutine,
       "!Expected trigger name but instead found 't'"},
  };
  // The entry point differs from row to row, so each row is passed on as a list with a single
  // case.
  for (const TRoutineCase& c : cases) CheckCases({{c.Text, c.Options, c.Expected}},
                                                 RoutineEntry(c.Routine));
}

TEST(ParseRoutineTest, ControlTokensTakeTheLineOfTheirKeyword) {
  // The final argument adds the places to the printed tree as "@line:column:". Other tests leave
  // it out, so their expected trees do not depend on the layout of the text.
  TParseOutcome out = ParseWith(
      "PROCEDURE p\nBEGIN\n  SET a =\n    1;\n  IF a = 1\n  THEN\n    SET b = 2;\n  END IF;\nEND",
      kRoutine, RoutineEntry(&TZQBExprParser::ParseProcedureRoutine), true);
  // A failed parse ends the test here and shows its message, instead of five searches failing in a
  // tree that was never built.
  ASSERT_TRUE(out.Ok) << out.Message;
  // SET at 3:3 keeps line 3 although its value is on line 4; IF at 5:3; the
  // SET inside the IF at 7:5; the block at its BEGIN (2:1).
  EXPECT_NE(out.Tree.find("BLOCK.NAMED{@2:1:"), std::string::npos) << out.Tree;
  // The search text stops after the second colon, so the number printed behind the column is not
  // fixed by this test.
  EXPECT_NE(out.Tree.find("CONTROL.SET{@3:3:"), std::string::npos) << out.Tree;
  EXPECT_NE(out.Tree.find("CONTROL.IF{@5:3:"), std::string::npos) << out.Tree;
  EXPECT_NE(out.Tree.find("CONTROL.SET{@7:5:"), std::string::npos) << out.Tree;
  EXPECT_NE(out.Tree.find("CONST{'1' dt=6 @4:5:"), std::string::npos) << out.Tree;
}

TEST(ParseRoutineTest, ReturnTakesItsOwnLine) {
  TParseOutcome out = ParseWith("FUNCTION f RETURNS INTEGER\nBEGIN\n  SET a = 1;\n  RETURN\n a;\nEND",
                                kRoutine, RoutineEntry(&TZQBExprParser::ParseFunctionRoutine),
                                true);
  ASSERT_TRUE(out.Ok) << out.Message;
  EXPECT_NE(out.Tree.find("CONTROL.RETURN{@4:3:"), std::string::npos) << out.Tree;
}

TEST(ParseRoutineTest, ErrorsReportLineAndColumn) {
  TParseOutcome out = ParseWith("PROCEDURE p\nBEGIN\n  SET a = 1;\n  RETURN a;\nEND", kRoutine,
                                RoutineEntry(&TZQBExprParser::ParseProcedureRoutine));
  // The place is meaningful only for a failed parse, so an unexpected success stops the test
  // before line and column are compared.
  ASSERT_FALSE(out.Ok);
  EXPECT_EQ(out.Line, 4);
  EXPECT_EQ(out.Column, 3);
}

}  // namespace zqbparsestmt_test
