// Procedural language: every statement's token and argument positions, the
// option checks, the CASE operand copies, cursor pairs and the bare-name
// conversion of old routine text.
#include <gtest/gtest.h>

#include "tests/engine/sql/stmttesthelpers.h"

namespace zqbparseproc_test {

namespace {

// Pins the parser of procedural statements by whole-string comparison: a row pairs a statement
// with its parse options and expects either the printed tree or an error message, so a moved
// argument, a changed id or a lost nil fails the row. CheckControls sends the rows through
// ParseWith with the entry from ControlEntry. Where a printout cannot show the point, as with
// copied operands or token positions, a test builds a TStatementParse and walks its Tree instead.
struct TCase {
  const char* Text;
  TZQBParseOptions Options;
  std::string Expected;  // the printed tree, or "!" followed by the message
};

// The trace names the statement in a failure message, which matters because the rows of a table
// share one call line. A failure inside ExpectParseOutcome, even a fatal one, returns only from
// that helper, so the later rows still run unless gtest is set to throw.
void CheckControls(const std::vector<TCase>& Cases) {
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Text);
    ExpectParseOutcome(ParseWith(c.Text, c.Options, ControlEntry()), c.Expected);
  }
}

// DECLARE is refused without this option, as the row with empty options shows. Adding an option
// with + gives a wider set and leaves this constant as it is.
const TZQBParseOptions kDeclare{poAllowDeclarations};
const std::string kA = "COLUMNREF{n=a}[nil, nil]";
const std::string kB = "COLUMNREF{n=b}[nil, nil]";
// Integer constants print dt=6 and no len, the same dt that the declaration rows print for
// INTEGER. String constants print dt=1 and their length.
const std::string kOne = "CONST{'1' dt=6}";
// The statement list of "SET b = N;".
std::string SetB(const char* N) {
  // SetB("2") expects the statement in the second of the block's four arguments, with an empty
  // clause before it and two nils after it. N is pasted in as a constant with dt=6, so only
  // integer literals fit.
  return "BLOCK[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.SET[CLAUSE(" + kB + ", CONST{'" + N +
         "' dt=6})]], nil, nil]";
}
// Must stay below kA and kOne: namespace-scope objects of one source file are initialized in the
// order of their definitions, and this one reads both strings while it is built.
const std::string kSetAList = "BLOCK[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.SET[CLAUSE(" + kA + ", " +
                              kOne + ")]], nil, nil]";

}  // namespace

// Sensitivity shows only in the id on CURSOR: 1 for SENSITIVE or no keyword, 2 for INSENSITIVE,
// none for ASENSITIVE. WITH RETURN puts an empty STATEMENT token where the other cursors have nil,
// and the named statement stays second.
TEST(ParseProcTest, Declarations) {
  // A variable declaration keeps the order names, type, array size, default. "DECLARE a, b INTEGER
  // ARRAY [10] DEFAULT 5" fills all four once for both names, while the VARCHAR row has nil for
  // the array size so that 'x' stays at index 3.
  CheckControls({
      {"DECLARE c CURSOR FOR s", kDeclare,
       "CONTROL.DECLARE[CLAUSE[CURSOR{n=c id=1}[nil, STATEMENT{n=s}]]]"},
      {"DECLARE c SENSITIVE CURSOR FOR s", kDeclare,
       "CONTROL.DECLARE[CLAUSE[CURSOR{n=c id=1}[nil, STATEMENT{n=s}]]]"},
      {"DECLARE c INSENSITIVE CURSOR WITHOUT RETURN FOR s", kDeclare,
       "CONTROL.DECLARE[CLAUSE[CURSOR{n=c id=2}[nil, STATEMENT{n=s}]]]"},
      {"DECLARE c ASENSITIVE CURSOR FOR s", kDeclare,
       "CONTROL.DECLARE[CLAUSE[CURSOR{n=c}[nil, STATEMENT{n=s}]]]"},
      {"DECLARE c CURSOR WITH RETURN FOR s", kDeclare + poAllowCursorReturn,
       "CONTROL.DECLARE[CLAUSE[CURSOR{n=c id=1}[STATEMENT, STATEMENT{n=s}]]]"},
      {"DECLARE c CURSOR WITH RETURN FOR s", kDeclare,
       "!Invalid expression WITH found, result cursor declarations not allowed"},
      {"DECLARE c INSENSITIVE FOR s", kDeclare, "!Expected CURSOR but instead found FOR"},
      {"DECLARE c CURSOR WITH s", kDeclare + poAllowCursorReturn,
       "!Expected RETURN but instead found s"},
      {"DECLARE c CURSOR s", kDeclare, "!Expected FOR but instead found s"},
      // Only the token after the first name tells a cursor declaration.
      {"DECLARE a, b CURSOR FOR s", kDeclare, "!Expected data type but instead found CURSOR"},
      {"DECLARE s1, \"s 2\" STATEMENT", kDeclare,
       "CONTROL.DECLARE[CLAUSE[STATEMENT{n=s1}, STATEMENT{n=s 2}]]"},
      {"DECLARE a, b INTEGER ARRAY [10] DEFAULT 5", kDeclare,
       "CONTROL.DECLARE[CLAUSE[ARRAY{n=a}, ARRAY{n=b}], DATATYPE{'INTEGER' dt=6}, CONST{'10' "
       "dt=6}, CONST{'5' dt=6}]"},
      {"DECLARE a INTEGER ARRAY 10", kDeclare, "!Expected [ but instead found 10"},
      {"DECLARE a VARCHAR(20) DEFAULT 'x'", kDeclare,
       "CONTROL.DECLARE[CLAUSE[VARIABLE{n=a}], DATATYPE{'VARCHAR' dt=1 paren}[CONST{'20' dt=6}, "
       "nil], nil, CONST{'x' dt=1 len=1}]"},
      {"DECLARE a INTEGER", {}, "!Invalid expression DECLARE found, declarations not allowed"},
      {"DECLARE 'a' INTEGER", kDeclare, "!Expected variable name but instead found 'a'"},
  });
}

// Bare RAISE and RETRY hang on two separate options, while RAISE ERROR with a code and a message
// needs neither. A permitted bare RAISE still carries two nils, so the code and message positions
// exist in both forms.
TEST(ParseProcTest, ExceptionsAndAbort) {
  CheckControls({
      {"RAISE ERROR CODE 1 + 2 MESSAGE 'm'", {},
       "CONTROL.RAISE[BINARY.ADD{dt=6}(CONST{'1' dt=6}, CONST{'2' dt=6}), CONST{'m' dt=1 len=1}]"},
      {"RAISE ERROR MESSAGE 'm'", {}, "!Expected CODE but instead found MESSAGE"},
      {"RAISE ERROR CODE 1 'm'", {}, "!Expected MESSAGE but instead found 'm'"},
      {"RAISE", {},
       "!Invalid expression RAISE found, exception handling statements and functions not allowed"},
      {"RAISE", {poAllowExceptionHandling}, "CONTROL.RAISE[nil, nil]"},
      {"RETRY", {},
       "!Invalid expression RETRY found, exception handling statements and functions not allowed"},
      {"RETRY", {poAllowRetry}, "CONTROL.RETRY"},
      {"ABORT", {}, "CONTROL.ABORT"},
  });
}

// The word after SET picks the statement before anything else is read: "SET PROCEDURE TO 5" asks
// for CACHE and does not try a variable called PROCEDURE. In an assignment the first = assigns,
// but after SET LOG MESSAGE TO a whole expression follows, so 'x' = 'y' is a comparison there.
TEST(ParseProcTest, AssignmentAndMessages) {
  // Plain LOG and LOG INFORMATION EVENT give the same tree without an id; WARNING prints id=1 and
  // ERROR id=2. Once a level is named, EVENT must follow it.
  CheckControls({
      {"SET STATEMENT CACHE TO 10", {}, "CONTROL.SETCACHE{id=2}[CONST{'10' dt=6}]"},
      {"SET PROCEDURE CACHE TO 5", {}, "CONTROL.SETCACHE{id=8}[CONST{'5' dt=6}]"},
      {"SET STATEMENT CACHE 5", {}, "!Expected TO but instead found 5"},
      {"SET PROCEDURE TO 5", {}, "!Expected CACHE but instead found TO"},
      {"SET LOG MESSAGE TO 'x' = 'y'", {},
       "CONTROL.SETLOGMSG[BINARY.EQ{dt=4}(CONST{'x' dt=1 len=1}, CONST{'y' dt=1 len=1})]"},
      {"SET PROGRESS TO 50", {}, "CONTROL.SETPROGRESS[CONST{'50' dt=6}]"},
      {"SET STATUS MESSAGE TO 'busy'", {}, "CONTROL.SETSTATUSMSG[CONST{'busy' dt=1 len=4}]"},
      {"SET STATUS TO 'busy'", {}, "!Expected MESSAGE but instead found TO"},
      {"SET a = 1, t.b = a + 2", {},
       "CONTROL.SET[CLAUSE(" + kA + ", " + kOne + "), CLAUSE(COLUMNREF{n=b s=t}[nil, nil], "
       "BINARY.ADD(" + kA + ", CONST{'2' dt=6}))]"},
      {"SET a 1", {}, "!Expected = but instead found 1"},
      {"LOG 'x'", {}, "CONTROL.LOGEVENT[CONST{'x' dt=1 len=1}]"},
      {"LOG INFORMATION EVENT 'x'", {}, "CONTROL.LOGEVENT[CONST{'x' dt=1 len=1}]"},
      {"LOG WARNING EVENT 'x'", {}, "CONTROL.LOGEVENT{id=1}[CONST{'x' dt=1 len=1}]"},
      {"LOG ERROR EVENT 'x'", {}, "CONTROL.LOGEVENT{id=2}[CONST{'x' dt=1 len=1}]"},
      {"LOG WARNING 'x'", {}, "!Expected EVENT but instead found 'x'"},
  });
}

// IF and CASE keep two parallel lists in which the condition at index i belongs to the block at
// index i. In the first row the conditions are a = 1, a = 2, a = 3 and nil, paired with SetB("1")
// to SetB("4"). The nil stands for ELSE and appears only when an ELSE was written.
TEST(ParseProcTest, FlowOfControl) {
  // An empty branch still yields a block with an empty statement clause, never a nil result. Loops
  // keep the order of the text: WHILE has its condition first, REPEAT has it after the body. A
  // message starts with "Missing" when the text ends too early and with "Expected" when another
  // token stands in the way.
  CheckControls({
      {"IF a = 1 THEN SET b = 1; ELSEIF a = 2 THEN SET b = 2; ELSEIF a = 3 THEN SET b = 3; "
       "ELSE SET b = 4; END IF",
       {},
       "CONTROL.IF[CLAUSE.IFOPTION[BINARY.EQ{dt=4}(" + kA + ", " + kOne + "), BINARY.EQ{dt=4}(" +
           kA + ", CONST{'2' dt=6}), BINARY.EQ{dt=4}(" + kA + ", CONST{'3' dt=6}), nil], "
           "CLAUSE.IFRESULT[" + SetB("1") + ", " + SetB("2") + ", " + SetB("3") + ", " + SetB("4") +
           "]]"},
      {"IF a THEN END IF", {},
       "CONTROL.IF[CLAUSE.IFOPTION[" + kA + "], CLAUSE.IFRESULT[BLOCK[BLOCKCLAUSE, BLOCKCLAUSE, "
       "nil, nil]]]"},
      {"IF a SET b = 1; END IF", {}, "!Expected THEN but instead found SET"},
      {"IF a THEN SET b = 1; END", {}, "!Missing IF"},
      {"IF a THEN SET b = 1;", {}, "!Missing END"},
      {"CASE WHEN a = 1 THEN SET b = 1; ELSE SET b = 2; END CASE", {},
       "CONTROL.CASE[CLAUSE.CASEOPTION[BINARY.EQ{dt=4}(" + kA + ", " + kOne + "), nil], "
       "CLAUSE.CASERESULT[" + SetB("1") + ", " + SetB("2") + "]]"},
      {"CASE a THEN", {}, "!Expected WHEN but instead found THEN"},
      {"CASE a WHEN 1 THEN SET b = 1; END", {}, "!Missing CASE"},
      {"LOOP SET a = 1; END LOOP", {}, "CONTROL.LOOP[" + kSetAList + "]"},
      {"LOOP SET a = 1; END", {}, "!Missing LOOP"},
      {"REPEAT SET a = 1; UNTIL a > 1 END REPEAT", {},
       "CONTROL.REPEAT[" + kSetAList + ", BINARY.GT{dt=4}(" + kA + ", " + kOne + ")]"},
      {"REPEAT SET a = 1; END REPEAT", {}, "!Expected UNTIL but instead found END"},
      {"WHILE a < 1 DO SET a = 1; END WHILE", {},
       "CONTROL.WHILE[BINARY.LT{dt=4}(" + kA + ", " + kOne + "), " + kSetAList + "]"},
      {"WHILE a < 1 SET a = 1; END WHILE", {}, "!Expected DO but instead found SET"},
      {"WHILE a < 1 DO SET a = 1; END REPEAT", {}, "!Expected WHILE but instead found REPEAT"},
      // The label after END must repeat the statement's label.
      {"WHILE a < 1 DO SET a = 1; END WHILE x", {}, "!Expected  but instead found x"},
      {"ITERATE", {}, "CONTROL.ITERATE"},
      {"ITERATE lab", {}, "CONTROL.ITERATE{n=lab}"},
      {"LEAVE \"Lab\"", {}, "CONTROL.LEAVE{n=Lab}"},
  });
}

TEST(ParseProcTest, LabelsOfLoops) {
  const TZQBParseOptions term{poRequireLineTerm};
  // Shared by the rows that close the loop with l2, with L2 or with no label, so the closing label
  // is optional and matched without regard to case. The label becomes the name of the LOOP token
  // and adds no argument.
  const std::string loop =
      "CONTROL.LOOP{n=l2}[BLOCK[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.LEAVE{n=l2}], nil, nil]]";
  // Stands after the loop in one row and before it in the next, so the two rows also pin the order
  // of statements within a branch.
  const std::string setC = "CONTROL.SET[CLAUSE(COLUMNREF{n=c}[nil, nil], " + kOne + ")]";
  CheckControls({
      // A label in front of the first statement of a branch labels it, like
      // a label in front of a later statement.
      {"IF a THEN l2: LOOP LEAVE l2; END LOOP l2; SET c = 1; END IF;", term,
       "CONTROL.IF[CLAUSE.IFOPTION[" + kA + "], CLAUSE.IFRESULT[BLOCK[BLOCKCLAUSE, BLOCKCLAUSE[" +
           loop + ", " + setC + "], nil, nil]]]"},
      {"IF a THEN SET c = 1; l2: LOOP LEAVE l2; END LOOP l2; END IF;", term,
       "CONTROL.IF[CLAUSE.IFOPTION[" + kA + "], CLAUSE.IFRESULT[BLOCK[BLOCKCLAUSE, BLOCKCLAUSE[" +
           setC + ", " + loop + "], nil, nil]]]"},
      {"IF a THEN l2: LOOP LEAVE l2; END LOOP; END IF;", term,
       "CONTROL.IF[CLAUSE.IFOPTION[" + kA + "], CLAUSE.IFRESULT[BLOCK[BLOCKCLAUSE, BLOCKCLAUSE[" +
           loop + "], nil, nil]]]"},
      {"IF a THEN l2: LOOP LEAVE l2; END LOOP L2; END IF;", term,
       "CONTROL.IF[CLAUSE.IFOPTION[" + kA + "], CLAUSE.IFRESULT[BLOCK[BLOCKCLAUSE, BLOCKCLAUSE[" +
           loop + "], nil, nil]]]"},
      {"IF a THEN l2: LOOP LEAVE l2; END LOOP l3; END IF;", term,
       "!Expected l2 but instead found l3"},
      {"IF a THEN l2: REPEAT LEAVE l2; UNTIL b END REPEAT l2; END IF;", term,
       "CONTROL.IF[CLAUSE.IFOPTION[" + kA + "], CLAUSE.IFRESULT[BLOCK[BLOCKCLAUSE, BLOCKCLAUSE["
       "CONTROL.REPEAT{n=l2}[BLOCK[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.LEAVE{n=l2}], nil, nil], " +
           kB + "]], nil, nil]]]"},
  });
}

// Uses the structure and not the printout, because a single operand shared by three conditions
// would print exactly like three copies.
TEST(ParseProcTest, CaseOperandIsCopiedIntoEveryCondition) {
  TStatementParse parse(
      u"CASE a + 1 WHEN 1 THEN SET b = 1; WHEN 2 THEN SET b = 2; WHEN 3 THEN SET b = 3; END CASE",
      {}, ControlEntry());
  // Fatal, since the code below follows pointers into the tree. The count checks are fatal for the
  // same reason: they guard the indexing in the loop.
  ASSERT_TRUE(parse.Outcome.Ok) << parse.Outcome.Message;
  const TZQBExprToken* conditions = parse.Tree->Argument(0);
  ASSERT_EQ(conditions->TokenOperator, toCASEOPTION);
  // There is no ELSE, so the list ends after the three WHEN conditions without a closing nil.
  ASSERT_EQ(conditions->NumArguments(), 3);
  ASSERT_EQ(parse.Tree->Argument(1)->NumArguments(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    const TZQBExprToken* equal = conditions->Argument(i);
    EXPECT_EQ(equal->TokenType, ttBINARY);
    EXPECT_EQ(equal->TokenOperator, toEQ);
    EXPECT_EQ(PrintTokenTreeUtf8(equal->LeftToken()), "BINARY.ADD(" + kA + ", " + kOne + ")");
    // A token holds one UpperToken, so an operand shared by the conditions could point back to
    // only one of them and this check would fail for the others.
    EXPECT_EQ(equal->LeftToken()->UpperToken, equal);
    // The WHEN values are 1, 2 and 3, so the expected digit is '1' plus the index: for i = 2 it is
    // '3'.
    EXPECT_EQ(equal->RightToken()->TokenConstant, std::u16string(1, char16_t(u'1' + i)));
    // Compares the operand with those of the earlier conditions. For i = 1 that is index 0, for i
    // = 2 indexes 0 and 1, which covers all three pairs.
    for (int32_t j = 0; j < i; ++j)
      EXPECT_NE(equal->LeftToken(), conditions->Argument(j)->LeftToken());
  }
}

// An optional part that is left out keeps its place as nil: START TRANSACTION alone prints nil for
// both the table list and the timeout. NO FLUSH has no value of its own, so an empty CLAUSE in
// place of nil marks it.
TEST(ParseProcTest, RoutinesDatabasesAndTransactions) {
  // CALL p and CALL p() must give the same tree. CALL p(*) fails even though the caller allows all
  // columns, so that option does not reach the arguments. WORK leaves no trace in the tree after
  // COMMIT or ROLLBACK.
  CheckControls({
      {"CALL p", {}, "CONTROL.CALL[PROCREF{n=p}]"},
      {"CALL p()", {}, "CONTROL.CALL[PROCREF{n=p}]"},
      {"CALL \"p\"(1, a + 1)", {},
       "CONTROL.CALL[PROCREF{n=p}[" + kOne + ", BINARY.ADD(" + kA + ", " + kOne + ")]]"},
      {"CALL p(*)", {poAllowAllColumns},
       "!Invalid expression * found, columns wildcard (*) not allowed"},
      {"USE db", {poAllowDatabaseUse}, "CONTROL.USEDB[DATABASE{n=db}]"},
      {"USE;", {poAllowDatabaseUse}, "CONTROL.USEDB[nil]"},
      {"USE db", {}, "!Invalid expression USE found, database operations not allowed"},
      {"START TRANSACTION", {}, "CONTROL.STARTTRANS[nil, nil]"},
      {"START TRANSACTION ON TABLES Customers, 'Orders' TIMEOUT 100", {},
       "CONTROL.STARTTRANS[CLAUSE[COLUMNREF{n=Customers}[nil, nil], CONST{'Orders' dt=1 len=6}], "
       "CONST{'100' dt=6}]"},
      {"START ON TABLES a", {}, "!Expected TRANSACTION but instead found ON"},
      {"START TRANSACTION ON a", {}, "!Expected TABLES but instead found a"},
      {"COMMIT", {}, "CONTROL.COMMIT[nil]"},
      {"COMMIT WORK NO FLUSH", {}, "CONTROL.COMMIT[CLAUSE]"},
      {"COMMIT NO x", {}, "!Expected FLUSH but instead found x"},
      {"ROLLBACK", {}, "CONTROL.ROLLBACK"},
      {"ROLLBACK WORK", {}, "CONTROL.ROLLBACK"},
  });
}

TEST(ParseProcTest, DynamicStatements) {
  // The operator || prints as BINARY.ADD like +, and dt=1 marks the result as text. EXECUTE
  // IMMEDIATE and PREPARE must build this same subtree.
  const std::string text = "BINARY.ADD{dt=1}(CONST{'select ' dt=1 len=7}, COLUMNREF{n=x s=t}[nil, nil])";
  // Without USING the value list is an empty CLAUSE and not nil, so index 1 of EXECUTE can be
  // walked either way. The cursor rows expect the same of OPEN.
  CheckControls({
      {"EXECUTE s", {}, "CONTROL.EXECUTE[STATEMENTREF{n=s}, CLAUSE]"},
      {"EXECUTE s USING a, t.b", {},
       "CONTROL.EXECUTE[STATEMENTREF{n=s}, CLAUSE[" + kA + ", COLUMNREF{n=b s=t}[nil, nil]]]"},
      {"EXECUTE 's'", {}, "!Expected statement name but instead found 's'"},
      // The text of EXECUTE IMMEDIATE takes only the table qualifier; the
      // USING values take the caller's options as well.
      {"EXECUTE IMMEDIATE 'select ' || t.x USING ?", {poAllowParameters},
       "CONTROL.EXECUTEIMMEDIATE[" + text + ", CLAUSE[DYNPARAMREF]]"},
      {"EXECUTE IMMEDIATE ?", {poAllowParameters},
       "!Invalid expression ? found, dynamic parameter references not allowed"},
      {"PREPARE s FROM 'select ' || t.x", {},
       "CONTROL.PREPARE[STATEMENTREF{n=s}, " + text + "]"},
      {"PREPARE s 'x'", {}, "!Expected FROM but instead found 'x'"},
      {"UNPREPARE s", {}, "CONTROL.UNPREPARE[STATEMENTREF{n=s}]"},
  });
}

// FETCH keeps its direction at index 0 even when none is written; then the clause has no id. NEXT
// to RELATIVE print ids 1 to 6, and only ABSOLUTE and RELATIVE carry an argument, the row number
// expression.
TEST(ParseProcTest, Cursors) {
  const std::string c = "CURSORREF{n=c}";
  const std::string x = "COLUMNREF{n=x}[nil, nil]";
  // Columns and values are paired by position up to the longer list, with nil for the missing
  // side. (x, y, z) INTO a, b ends in the pair z and nil; (x) INTO a, b ends in nil and b. Unequal
  // lengths are therefore no syntax error here.
  CheckControls({
      {"OPEN c", {}, "CONTROL.OPEN[" + c + ", CLAUSE]"},
      {"OPEN c USING 1, 2", {}, "CONTROL.OPEN[" + c + ", CLAUSE[" + kOne + ", CONST{'2' dt=6}]]"},
      {"OPEN 'c'", {}, "!Expected cursor name but instead found 'c'"},
      {"CLOSE c", {}, "CONTROL.CLOSE[" + c + "]"},
      {"REFRESH c", {}, "CONTROL.REFRESH[" + c + "]"},
      {"FETCH FROM c", {}, "CONTROL.FETCH[CLAUSE, " + c + ", nil]"},
      {"FETCH NEXT FROM c INTO a, b", {},
       "CONTROL.FETCH[CLAUSE{id=1}, " + c + ", CLAUSE[CLAUSE(nil, " + kA + "), CLAUSE(nil, " + kB +
           ")]]"},
      {"FETCH PRIOR FROM c", {}, "CONTROL.FETCH[CLAUSE{id=2}, " + c + ", nil]"},
      {"FETCH FIRST FROM c", {}, "CONTROL.FETCH[CLAUSE{id=3}, " + c + ", nil]"},
      {"FETCH LAST FROM c", {}, "CONTROL.FETCH[CLAUSE{id=4}, " + c + ", nil]"},
      {"FETCH ABSOLUTE 5 FROM c (x, y, z) INTO a, b", {},
       "CONTROL.FETCH[CLAUSE{id=5}[CONST{'5' dt=6}], " + c + ", CLAUSE[CLAUSE(" + x + ", " + kA +
           "), CLAUSE(COLUMNREF{n=y}[nil, nil], " + kB + "), CLAUSE(COLUMNREF{n=z}[nil, nil], nil)]]"},
      {"FETCH RELATIVE 2 FROM c (x) INTO a, b", {},
       "CONTROL.FETCH[CLAUSE{id=6}[CONST{'2' dt=6}], " + c + ", CLAUSE[CLAUSE(" + x + ", " + kA +
           "), CLAUSE(nil, " + kB + ")]]"},
      {"FETCH PRIOR FROM c (x)", {}, "!Missing INTO"},
      {"FETCH NEXT c", {}, "!Expected FROM but instead found c"},
      {"INSERT INTO c (x, y) VALUES (1, 2, 3)", {},
       "CONTROL.INSERTCURSOR[" + c + ", CLAUSE[CLAUSE(" + x + ", " + kOne +
           "), CLAUSE(COLUMNREF{n=y}[nil, nil], CONST{'2' dt=6}), CLAUSE(nil, CONST{'3' dt=6})]]"},
      {"INSERT INTO c (x, y) VALUES (1)", {},
       "CONTROL.INSERTCURSOR[" + c + ", CLAUSE[CLAUSE(" + x + ", " + kOne +
           "), CLAUSE(COLUMNREF{n=y}[nil, nil], nil)]]"},
      {"INSERT INTO c VALUES (1)", {},
       "CONTROL.INSERTCURSOR[" + c + ", CLAUSE[CLAUSE(nil, " + kOne + ")]]"},
      {"INSERT c VALUES (1)", {}, "!Expected INTO but instead found c"},
      {"INSERT INTO c (x)", {}, "!Missing VALUES"},
      {"UPDATE c SET x = 1, y = x + 1", {},
       "CONTROL.UPDATECURSOR[" + c + ", CLAUSE[CLAUSE(" + x + ", " + kOne +
           "), CLAUSE(COLUMNREF{n=y}[nil, nil], BINARY.ADD(" + x + ", " + kOne + "))]]"},
      {"UPDATE c x = 1", {}, "!Expected SET but instead found x"},
      {"DELETE FROM c", {}, "CONTROL.DELETECURSOR[" + c + "]"},
      {"DELETE c", {}, "!Expected FROM but instead found c"},
  });
}

// The converted name prints as CONST with two nils behind it, the arguments of a column reference,
// and without a len. That sets it apart from a literal 'x', which prints len=1 and no arguments.
TEST(ParseProcTest, BareNamesBecomeTextConstantsInOldRoutines) {
  const TZQBParseOptions convert{poConvertDynamic};
  // Only the table and column lists are converted. INTO targets and assigned values such as a stay
  // column references, and so does the y inside f(y), because the conversion does not go down into
  // an item's arguments.
  CheckControls({
      {"START TRANSACTION ON TABLES Customers", convert,
       "CONTROL.STARTTRANS[CLAUSE[CONST{'Customers' dt=1}[nil, nil]], nil]"},
      {"START TRANSACTION ON TABLES Customers", {},
       "CONTROL.STARTTRANS[CLAUSE[COLUMNREF{n=Customers}[nil, nil]], nil]"},
      // Other expressions stay as they are.
      {"START TRANSACTION ON TABLES 'A' || 'B'", convert,
       "CONTROL.STARTTRANS[CLAUSE[BINARY.ADD{dt=1}(CONST{'A' dt=1 len=1}, CONST{'B' dt=1 "
       "len=1})], nil]"},
      {"FETCH FIRST FROM c (x, f(y)) INTO a", convert,
       "CONTROL.FETCH[CLAUSE{id=3}, CURSORREF{n=c}, CLAUSE[CLAUSE(CONST{'x' dt=1}[nil, nil], " + kA +
           "), CLAUSE(CONST.UDF{'f' dt=1}[COLUMNREF{n=y}[nil, nil]], nil)]]"},
      {"INSERT INTO c (x) VALUES (a)", convert,
       "CONTROL.INSERTCURSOR[CURSORREF{n=c}, CLAUSE[CLAUSE(CONST{'x' dt=1}[nil, nil], " + kA +
           ")]]"},
      {"UPDATE c SET x = a", convert,
       "CONTROL.UPDATECURSOR[CURSORREF{n=c}, CLAUSE[CLAUSE(CONST{'x' dt=1}[nil, nil], " + kA +
           ")]]"},
  });
}

TEST(ParseProcTest, StatementTokensStandAtTheirKeyword) {
  // Every statement token takes the control line and the column of its
  // keyword, whatever follows on later lines.
  const char* texts[] = {
      "  ABORT",        "  CALL\np",         "  CASE\nWHEN a THEN END CASE",
      "  CLOSE\nc",     "  COMMIT\nWORK",    "  DELETE\nFROM c",
      "  EXECUTE\ns",   "  FETCH\nFROM c",   "  IF\na THEN END IF",
      "  INSERT\nINTO c VALUES (1)",         "  ITERATE\nx",
      "  LEAVE\nx",     "  LOG\n'x'",        "  LOOP\nEND LOOP",
      "  OPEN\nc",      "  PREPARE\ns FROM 'x'", "  RAISE\nERROR CODE 1 MESSAGE 'm'",
      "  REFRESH\nc",   "  REPEAT\nUNTIL a END REPEAT", "  RETRY",
      "  ROLLBACK\nWORK", "  SET\na = 1",    "  START\nTRANSACTION",
      "  UNPREPARE\ns", "  UPDATE\nc SET x = 1", "  USE\ndb",
      "  WHILE\na DO END WHILE", "  DECLARE\na INTEGER",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // The options are the ones that RETRY, USE and DECLARE need; the other statements parse
    // without them.
    TStatementParse parse(U16(text), {poAllowRetry, poAllowDatabaseUse, poAllowDeclarations},
                          ControlEntry());
    ASSERT_TRUE(parse.Outcome.Ok) << parse.Outcome.Message;
    EXPECT_EQ(parse.Tree->TokenType, ttCONTROL);
    EXPECT_EQ(parse.Tree->Line, 1);
    EXPECT_EQ(parse.Tree->Col, 3);
    // ExprPos counts from the start of the whole text and Col from the start of the line. Both are
    // 3 because two blanks precede the keyword on the first line.
    EXPECT_EQ(parse.Tree->ExprPos, 3);
  }
}

}  // namespace zqbparseproc_test
