// Data types, format clauses, object names and definition clauses: the
// printed trees of each reader and its syntax errors with their positions.
#include <gtest/gtest.h>

#include "engine/sql/zqbparser.h"
#include "tests/engine/sql/clausetesthelpers.h"

namespace {

// An empty option set. A reader given it must refuse each construct that needs an option:
// ParseParam rejects OUT and INOUT with it, and ParseTableName rejects the dot in "x.t".
const TZQBParseOptions kNone{};

// ParseDataType fills in a token that the caller has made instead of returning one, so the lambda
// creates the DATATYPE token, lends its raw pointer and returns the owner, which gives
// ParseWithRoutine a tree to print.
TParseOutcome ParseType(TZQBExprParser& P, const std::string& Text, bool LengthRequired) {
  return ParseWithRoutine(P, Text, [&](TZQBExprParser& Parser) {
    TZQBTokenPtr token = Parser.CreateToken(ttDATATYPE, toNONE);
    Parser.ParseDataType(token.get(), kNone, LengthRequired);
    return token;
  });
}

// Shared by two tables, and Flag means something else in each: in kTypeTrees it is LengthRequired,
// in kParamTrees it chooses between kOut and kNone.
struct TTreeCase {
  const char* Text;
  bool Flag;  // the case's own switch (length required, options ...)
  const char* Tree;
};

// Line and Column count from 1. When the wrong token was found they give its start; when the text
// ran out they give the last character read, so "VARCHAR" with its missing parenthesis reports
// column 7 and "CHAR(10" also column 7. Empty text reports 1, 1.
struct TErrorCase {
  const char* Text;
  bool Flag;
  const char* Message;
  int32_t Line;
  int32_t Column;
};

// The argument is turned into a string and joined to its neighbour literals by the compiler, so
// INT(10) becomes CONST{'10' dt=6}. The 6 is the same data type number that the INT and INTEGER
// rows print.
#define INT(v) "CONST{'" #v "' dt=6}"

// ---- Data types -----------------------------------------------------------------

const TTreeCase kTypeTrees[] = {
    {"CHAR", false, "DATATYPE{'CHAR' dt=1 st=130}[" INT(1) ", nil]"},
    {"CHAR", true, "DATATYPE{'CHAR' dt=1 st=130}[" INT(1) ", nil]"},
    {"char(10) COLLATE ANSI_CI", true,
     "DATATYPE{'char' dt=1 st=130 paren}[" INT(10) ", COLLATIONREF{n=ANSI_CI}]"},
    {"CHAR VARYING(3)", true, "DATATYPE{'CHAR' dt=1 paren}[" INT(3) ", nil]"},
    {"CHARACTER", false, "DATATYPE{'CHARACTER' dt=1 st=130}[" INT(1) ", nil]"},
    {"Character Varying", false, "DATATYPE{'Character' dt=1}[nil, nil]"},
    {"VARCHAR", false, "DATATYPE{'VARCHAR' dt=1}[nil, nil]"},
    {"VARCHAR(20) COLLATE \"DEU\"", true,
     "DATATYPE{'VARCHAR' dt=1 paren}[" INT(20) ", COLLATIONREF{n=DEU}]"},
    {"CHARACTER LARGE OBJECT", true, "DATATYPE{'CHARACTER' dt=3 st=150}[nil, nil]"},
    {"CLOB COLLATE UNI_CI", true, "DATATYPE{'CLOB' dt=3 st=150}[nil, COLLATIONREF{n=UNI_CI}]"},
    {"BLOB", true, "DATATYPE{'BLOB' dt=3}"},
    {"BINARY LARGE OBJECT", true, "DATATYPE{'BINARY' dt=3}"},
    {"GUID", true, "DATATYPE{'GUID' dt=1 st=140 len=38}[nil, nil]"},
    {"GUID COLLATE ANSI", true, "DATATYPE{'GUID' dt=1 st=140 len=38}[nil, COLLATIONREF{n=ANSI}]"},
    {"BYTE", true, "DATATYPE{'BYTE' dt=2 st=130}[" INT(1) "]"},
    {"BYTE(16)", true, "DATATYPE{'BYTE' dt=2 st=130 paren}[" INT(16) "]"},
    {"BYTE VARYING", false, "DATATYPE{'BYTE' dt=2}[nil]"},
    {"VARBYTE(8)", true, "DATATYPE{'VARBYTE' dt=2 paren}[" INT(8) "]"},
    {"DECIMAL", true, "DATATYPE{'DECIMAL' dt=9}[nil, nil]"},
    {"DECIMAL(10)", true, "DATATYPE{'DECIMAL' dt=9 paren}[" INT(10) "]"},
    {"NUMERIC(10, 2)", true, "DATATYPE{'NUMERIC' dt=9 paren}[" INT(10) ", " INT(2) "]"},
    {"FLOAT", true, "DATATYPE{'FLOAT' dt=8}"},
    {"FLOAT(15,3)", true, "DATATYPE{'FLOAT' dt=8 paren}[" INT(15) ", " INT(3) "]"},
    {"DOUBLE PRECISION", true, "DATATYPE{'DOUBLE' dt=8}"},
    {"BOOLEAN", true, "DATATYPE{'BOOLEAN' dt=4}"},
    {"bool", true, "DATATYPE{'bool' dt=4}"},
    {"SMALLINT", true, "DATATYPE{'SMALLINT' dt=5}"},
    {"INT", true, "DATATYPE{'INT' dt=6}"},
    {"INTEGER", true, "DATATYPE{'INTEGER' dt=6}"},
    {"BIGINT", true, "DATATYPE{'BIGINT' dt=7}"},
    {"DATE", true, "DATATYPE{'DATE' dt=10}"},
    {"TIME", true, "DATATYPE{'TIME' dt=11}"},
    {"TIMESTAMP", true, "DATATYPE{'TIMESTAMP' dt=12}"},
    {"INTERVAL YEAR", true, "DATATYPE{'INTERVAL' dt=13 st=4}"},
    {"INTERVAL YEAR TO MONTH", true, "DATATYPE{'INTERVAL' dt=13 st=6}"},
    {"INTERVAL MONTH", true, "DATATYPE{'INTERVAL' dt=13 st=2}"},
    {"INTERVAL DAY", true, "DATATYPE{'INTERVAL' dt=14 st=128}"},
    {"INTERVAL DAY TO HOUR", true, "DATATYPE{'INTERVAL' dt=14 st=192}"},
    {"INTERVAL DAY TO MINUTE", true, "DATATYPE{'INTERVAL' dt=14 st=224}"},
    {"INTERVAL DAY TO SECOND", true, "DATATYPE{'INTERVAL' dt=14 st=240}"},
    {"INTERVAL DAY TO MSECOND", true, "DATATYPE{'INTERVAL' dt=14 st=248}"},
    {"INTERVAL HOUR", true, "DATATYPE{'INTERVAL' dt=14 st=64}"},
    {"INTERVAL HOUR TO MINUTE", true, "DATATYPE{'INTERVAL' dt=14 st=96}"},
    {"INTERVAL HOUR TO SECOND", true, "DATATYPE{'INTERVAL' dt=14 st=112}"},
    {"INTERVAL HOUR TO MSECOND", true, "DATATYPE{'INTERVAL' dt=14 st=120}"},
    {"INTERVAL MINUTE", true, "DATATYPE{'INTERVAL' dt=14 st=32}"},
    {"INTERVAL MINUTE TO SECOND", true, "DATATYPE{'INTERVAL' dt=14 st=48}"},
    {"INTERVAL MINUTE TO MSECOND", true, "DATATYPE{'INTERVAL' dt=14 st=56}"},
    {"INTERVAL SECOND", true, "DATATYPE{'INTERVAL' dt=14 st=16}"},
    {"INTERVAL SECOND TO MSECOND", true, "DATATYPE{'INTERVAL' dt=14 st=24}"},
    {"INTERVAL MSECOND", true, "DATATYPE{'INTERVAL' dt=14 st=8}"},
};

// The argument lists differ by type and by what was written. CHAR without a length gets the
// constant 1, VARCHAR without one gets nil, and "paren" shows that a length was written. DECIMAL
// prints two nil arguments but DECIMAL(10) just one argument, so code that looks for the scale has
// to check the count as well as nil.
class DataTypeTrees : public ::testing::TestWithParam<TTreeCase> {};

// The st value of an interval is a sum of one bit for each field it spans: YEAR 4, MONTH 2, DAY
// 128, HOUR 64, MINUTE 32, SECOND 16, MSECOND 8. DAY TO MINUTE is thus 128 + 64 + 32 = 224, and
// YEAR TO MONTH is 4 + 2 = 6. Year-month intervals carry dt=13, day-time intervals dt=14.
TEST_P(DataTypeTrees, PrintsExpectedTree) {
  TZQBExprParser parser;
  const TTreeCase& c = GetParam();
  TParseOutcome r = ParseType(parser, c.Text, c.Flag);
  // Stops the case here when the text was refused, so that the failure shows the parser's message
  // and not a useless difference between trees.
  ASSERT_TRUE(r.Ok) << c.Text << ": " << r.Message;
  EXPECT_EQ(r.Tree, c.Tree) << c.Text;
}
INSTANTIATE_TEST_SUITE_P(Table, DataTypeTrees, ::testing::ValuesIn(kTypeTrees));

// The field after TO must be finer than the one before it and of the same interval family, so
// SECOND can go on to MSECOND but not back to MINUTE, and YEAR can reach MONTH but not DAY. The
// message lists the fields still possible at that point. "Missing" is used when the text ends too
// early, "Expected ... but instead found" when another token stands there.
const TErrorCase kTypeErrors[] = {
    {"INTERVAL SECOND TO MINUTE", false, "Expected MSECOND but instead found MINUTE", 1, 20},
    {"INTERVAL YEAR TO DAY", false, "Expected MONTH but instead found DAY", 1, 18},
    {"INTERVAL DAY TO DAY", false, "Expected HOUR, MINUTE, SECOND, MSECOND but instead found DAY",
     1, 17},
    {"INTERVAL HOUR TO DAY", false, "Expected MINUTE, SECOND, MSECOND but instead found DAY", 1,
     18},
    {"INTERVAL MINUTE TO HOUR", false, "Expected SECOND, MSECOND but instead found HOUR", 1, 20},
    {"INTERVAL WEEK", false,
     "Expected YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND but instead found WEEK", 1, 10},
    {"VARCHAR", true, "Missing (", 1, 7},
    {"VARCHAR x", true, "Expected ( but instead found x", 1, 9},
    {"BYTE VARYING", true, "Missing (", 1, 12},
    {"CHAR(?)", false, "Invalid expression ? found, dynamic parameter references not allowed", 1,
     6},
    {"CHAR(10", false, "Missing )", 1, 7},
    {"DECIMAL(10 2)", false, "Expected , but instead found 2", 1, 12},
    {"DOUBLE", false, "Missing PRECISION", 1, 6},
    {"CHARACTER LARGE x", false, "Expected OBJECT but instead found x", 1, 17},
    {"BINARY OBJECT", false, "Expected LARGE but instead found OBJECT", 1, 8},
    {"CHAR COLLATE 'x'", false, "Expected collation name but instead found 'x'", 1, 14},
    {"TEXT", false, "Expected data type but instead found TEXT", 1, 1},
    {"\"INTEGER\"", false, "Expected data type but instead found \"INTEGER\"", 1, 1},
    {"", false, "Missing data type", 1, 1},
};

class DataTypeErrors : public ::testing::TestWithParam<TErrorCase> {};

// Flag is true in the two VARCHAR rows and in the BYTE VARYING row, where the error is the absent
// length itself. The other rows pass false, so their errors do not depend on that rule.
TEST_P(DataTypeErrors, ReportsSyntaxError) {
  TZQBExprParser parser;
  const TErrorCase& c = GetParam();
  TParseOutcome r = ParseType(parser, c.Text, c.Flag);
  ExpectSyntaxError(r, c.Text, c.Message, c.Line, c.Column);
}
INSTANTIATE_TEST_SUITE_P(Table, DataTypeErrors, ::testing::ValuesIn(kTypeErrors));

// ---- Format clauses -----------------------------------------------------------------

TParseOutcome ParseFormats(TZQBExprParser& P, const std::string& Text) {
  // ParseFormatClauses also fills a token made by its caller, here a plain CLAUSE whose four
  // arguments become the date, time, decimal and boolean slots.
  return ParseWithRoutine(P, Text, [](TZQBExprParser& Parser) {
    TZQBTokenPtr token = Parser.CreateToken(ttCLAUSE, toNONE);
    Parser.ParseFormatClauses(token.get());
    return token;
  });
}

// The order in the text is the order of the slots. The AM and PM literals become children of the
// time format constant, while the two boolean literals sit in a nested CLAUSE, TRUE first. The len
// values count characters without the quotes, 10 for yyyy-mm-dd.
TEST(FormatClauses, AllFourInOrder) {
  TZQBExprParser parser;
  TParseOutcome r = ParseFormats(parser,
                                 "DATE FORMAT 'yyyy-mm-dd' TIME FORMAT 'hh:mm' AM LITERAL 'a' "
                                 "PM LITERAL 'p' DECIMAL CHAR ',' BOOLEAN TRUE LITERAL 'Y' FALSE "
                                 "LITERAL 'N'");
  ASSERT_TRUE(r.Ok) << r.Message;
  EXPECT_EQ(r.Tree,
            "CLAUSE[CONST{'yyyy-mm-dd' dt=1 len=10}, "
            "CONST{'hh:mm' dt=1 len=5}[CONST{'a' dt=1 len=1}, CONST{'p' dt=1 len=1}], "
            "CONST{',' dt=1 len=1}, "
            "CLAUSE[CONST{'Y' dt=1 len=1}, CONST{'N' dt=1 len=1}]]");
}

// An absent clause keeps its slot as nil, so a later clause stays at its fixed index: the time
// format is argument 1 whether or not a date format came before it.
TEST(FormatClauses, AbsentClausesAreNil) {
  TZQBExprParser parser;
  TParseOutcome none = ParseFormats(parser, "");
  ASSERT_TRUE(none.Ok) << none.Message;
  EXPECT_EQ(none.Tree, "CLAUSE[nil, nil, nil, nil]");
  // AM and PM may be left out together. The time constant still gets two nil children, which lets
  // a caller read both slots without looking at the count.
  TParseOutcome time = ParseFormats(parser, "TIME FORMAT 'hh'");
  ASSERT_TRUE(time.Ok) << time.Message;
  EXPECT_EQ(time.Tree, "CLAUSE[nil, CONST{'hh' dt=1 len=2}[nil, nil], nil, nil]");
}

TEST(FormatClauses, ErrorsAndOrder) {
  // One parser runs through a series of refused texts here, so a failed parse must leave no state
  // behind that changes the result of the next.
  TZQBExprParser parser;
  // A clause out of order is left for the caller.
  TParseOutcome late = ParseFormats(parser, "TIME FORMAT 'hh' DATE FORMAT 'x'");
  // The format reader stops in front of DATE without an error, since its turn for that clause is
  // over. The message comes from the check that the text has been used up.
  EXPECT_EQ(late.Message, "Expected end of statement but instead found DATE");
  EXPECT_EQ(ParseFormats(parser, "DATE 'x'").Message, "Expected FORMAT but instead found 'x'");
  EXPECT_EQ(ParseFormats(parser, "TIME FORMAT 'h' AM 'a'").Message,
            "Expected LITERAL but instead found 'a'");
  // AM and PM come as a pair: once the AM literal has been read, PM is required. TRUE and FALSE of
  // the boolean clause are tied together in the same way.
  EXPECT_EQ(ParseFormats(parser, "TIME FORMAT 'h' AM LITERAL 'a' LITERAL 'p'").Message,
            "Expected PM but instead found LITERAL");
  EXPECT_EQ(ParseFormats(parser, "DECIMAL ','").Message, "Expected CHAR but instead found ','");
  EXPECT_EQ(ParseFormats(parser, "BOOLEAN FALSE").Message, "Expected TRUE but instead found FALSE");
  EXPECT_EQ(ParseFormats(parser, "BOOLEAN TRUE LITERAL 'Y' LITERAL 'N'").Message,
            "Expected FALSE but instead found LITERAL");
  // The format must be known when the statement is parsed, so a dynamic parameter is refused in
  // its place.
  EXPECT_EQ(ParseFormats(parser, "DATE FORMAT ?").Message,
            "Invalid expression ? found, dynamic parameter references not allowed");
}

// ---- Object names ---------------------------------------------------------------------

struct TNameReader {
  // A member function pointer, so that one test body can drive the whole table. A reader fits here
  // if it takes no arguments and returns an owned token.
  TZQBTokenPtr (TZQBExprParser::*Read)();
  // The token type as the tree printer writes it, in front of the braces.
  const char* Kind;
  // The wording the reader puts into its errors. It need not match Kind: ParseAuthorizationName
  // builds an AUTHORIZATION token but asks for a "user or role name".
  const char* Expected;
};

// ParseTableName has no row here because it takes options and a default database and so does not
// fit the pointer type; kTableNames covers it.
const TNameReader kNameReaders[] = {
    {&TZQBExprParser::ParseBackupName, "BACKUP", "backup name"},
    {&TZQBExprParser::ParseDatabaseName, "DATABASE", "database name"},
    {&TZQBExprParser::ParseUpdatesName, "UPDATES", "updates name"},
    {&TZQBExprParser::ParseTextFilterName, "TEXTFILTER", "text filter name"},
    {&TZQBExprParser::ParseWordGeneratorName, "WORDGEN", "word generator name"},
    {&TZQBExprParser::ParseMigratorName, "MIGRATOR", "migrator name"},
    {&TZQBExprParser::ParseModuleName, "MODULE", "module name"},
    {&TZQBExprParser::ParseJobName, "JOB", "job name"},
    {&TZQBExprParser::ParseStoreName, "STORE", "store name"},
    {&TZQBExprParser::ParseFileName, "FILE", "file name"},
    {&TZQBExprParser::ParseUserName, "USER", "user name"},
    {&TZQBExprParser::ParseRoleName, "ROLE", "role name"},
    {&TZQBExprParser::ParseAuthorizationName, "AUTHORIZATION", "user or role name"},
    {&TZQBExprParser::ParseColumnName, "COLUMN", "column name"},
    {&TZQBExprParser::ParseConstraintName, "CONSTRAINT", "constraint name"},
    {&TZQBExprParser::ParseViewName, "VIEW", "view name"},
    {&TZQBExprParser::ParseProcedureName, "PROCEDURE", "procedure name"},
    {&TZQBExprParser::ParseFunctionName, "FUNCTION", "function name"},
    {&TZQBExprParser::ParseIndexName, "INDEX", "index name"},
    {&TZQBExprParser::ParseTriggerName, "TRIGGER", "trigger name"},
    {&TZQBExprParser::ParseCursorName, "CURSORREF", "cursor name"},
    {&TZQBExprParser::ParseParamName, "PARAM", "parameter name"},
};

class NameReaders : public ::testing::TestWithParam<TNameReader> {};

TEST_P(NameReaders, ReadsNamesAndRejectsOtherTokens) {
  TZQBExprParser parser;
  const TNameReader& c = GetParam();
  // The inner parentheses are required, because a call binds tighter than the .* operator.
  auto read = [&](TZQBExprParser& P) { return (P.*c.Read)(); };
  const std::string kind = c.Kind;
  // Reserved words are names too; quotes are removed and doubled quotes undone.
  EXPECT_EQ(ParseWithRoutine(parser, "Select", read).Tree, kind + "{n=Select}");
  // The parser sees "a""b c" in double quotes. The outer pair is dropped and the doubled quote in
  // the middle becomes one, which leaves a"b c with its blank.
  EXPECT_EQ(ParseWithRoutine(parser, "\"a\"\"b c\"", read).Tree, kind + "{n=a\"b c}");
  TParseOutcome s = ParseWithRoutine(parser, "  'x'", read);
  EXPECT_EQ(s.Message, std::string("Expected ") + c.Expected + " but instead found 'x'");
  // Two blanks come before the string, so the column is 3: errors point at the offending token and
  // not at the place where reading began.
  EXPECT_EQ(s.Column, 3);
  EXPECT_EQ(ParseWithRoutine(parser, "", read).Message, std::string("Missing ") + c.Expected);
}
INSTANTIATE_TEST_SUITE_P(Table, NameReaders, ::testing::ValuesIn(kNameReaders));

// Text is read with the given Options and with db0 as the default database, which shows up as
// db=db0 wherever the name itself gives no database.
struct TTableNameCase {
  const char* Text;
  TZQBParseOptions Options;
  const char* Tree;  // or the message when it starts with "!"
};

// Both options are needed for a name of three parts. The first dot is checked against the schema
// option and the second against the database option, which is why "d.s.t" with the schema option
// alone fails with the database message.
const TZQBParseOptions kQualified{poAllowSchemaQualifier, poAllowDatabaseQualifier};

// A single qualifier is taken as the database, so "x.t" gives db=x and no schema. The exceptions
// are information and DEFAULT, which are read as schemas and leave the database at db0. With three
// parts the order is database, schema, table, with no such choice to make.
const TTableNameCase kTableNames[] = {
    {"t", kNone, "TABLE{n=t db=db0}"},
    {"x.t", kQualified, "TABLE{n=t db=x}"},
    {"information.t", kQualified, "TABLE{n=t s=information db=db0}"},
    {"DEFAULT.t", kQualified, "TABLE{n=t s=DEFAULT db=db0}"},
    {"d.s.t", kQualified, "TABLE{n=t s=s db=d}"},
    {"\"SELECT\".\"a b\"", kQualified, "TABLE{n=a b db=SELECT}"},
    {"x.t", kNone, "!Invalid expression . found, schema qualifier not allowed"},
    {"d.s.t", TZQBParseOptions{poAllowSchemaQualifier},
     "!Invalid expression . found, database qualifier not allowed"},
    {"x.", kQualified, "!Missing table name"},
    {"x. 1", kQualified, "!Expected table name but instead found 1"},
    {"'t'", kQualified, "!Expected table name but instead found 't'"},
};

class TableNames : public ::testing::TestWithParam<TTableNameCase> {};

TEST_P(TableNames, ReadsQualifiedNames) {
  TZQBExprParser parser;
  const TTableNameCase& c = GetParam();
  TParseOutcome r = ParseWithRoutine(
      parser, c.Text, [&](TZQBExprParser& P) { return P.ParseTableName(c.Options, u"db0"); });
  // The leading mark tells the two kinds of row apart, and adding 1 skips it before the message is
  // compared.
  if (c.Tree[0] == '!')
    EXPECT_EQ(r.Message, c.Tree + 1) << c.Text;
  else
    EXPECT_EQ(r.Tree, c.Tree) << c.Text << ": " << r.Message;
}
INSTANTIATE_TEST_SUITE_P(Table, TableNames, ::testing::ValuesIn(kTableNames));

TEST(Privileges, ElevenKeywordsAsWritten) {
  TZQBExprParser parser;
  auto read = [](TZQBExprParser& P) { return P.ParsePrivilege(); };
  // The mixed spellings matter: "maintain" and "Restore" are matched without regard to case, yet
  // the token keeps the name as the text wrote it.
  for (const char* word : {"SELECT", "INSERT", "UPDATE", "DELETE", "CREATE", "ALTER", "DROP",
                           "maintain", "BACKUP", "Restore", "EXECUTE"})
    EXPECT_EQ(ParseWithRoutine(parser, word, read).Tree, std::string("PRIVILEGE{n=") + word + "}");
  // The message lists the keywords in one fixed order and in capitals, so a new privilege changes
  // this text as well as the list above.
  EXPECT_EQ(ParseWithRoutine(parser, "READ", read).Message,
            "Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, MAINTAIN, BACKUP, "
            "RESTORE, EXECUTE but instead found READ");
  // A quoted identifier is never a keyword.
  EXPECT_FALSE(ParseWithRoutine(parser, "\"SELECT\"", read).Ok);
}

// ---- Routine parameters and results ----------------------------------------------------

const TZQBParseOptions kOut{poAllowOutParameters};

// The mode becomes the token's operator and is printed after the dot. A bare name and IN give the
// same INPUT token, so the tree does not show whether IN was written.
const TTreeCase kParamTrees[] = {
    {"x", false, "PARAM.INPUT{n=x}"},
    {"IN x", false, "PARAM.INPUT{n=x}"},
    {"OUT x", true, "PARAM.OUTPUT{n=x}"},
    {"inout \"x y\"", true, "PARAM.INPUTOUTPUT{n=x y}"},
};

// The instantiated tests run under the name Table/Params, so the plain TEST below that also uses
// the name Params forms a separate suite.
class Params : public ::testing::TestWithParam<TTreeCase> {};

TEST_P(Params, ReadsModeAndName) {
  TZQBExprParser parser;
  const TTreeCase& c = GetParam();
  TParseOutcome r = ParseWithRoutine(
      parser, c.Text, [&](TZQBExprParser& P) { return P.ParseParam(c.Flag ? kOut : kNone); });
  EXPECT_EQ(r.Tree, c.Tree) << c.Text << ": " << r.Message;
}
INSTANTIATE_TEST_SUITE_P(Table, Params, ::testing::ValuesIn(kParamTrees));

TEST(Params, OutputParametersNeedTheirOption) {
  TZQBExprParser parser;
  // Without poAllowOutParameters the mode word itself is refused, before the name is read, so the
  // error names OUT or INOUT and gives its position. IN needs no option and fails just on a bad
  // name.
  auto read = [](TZQBExprParser& P) { return P.ParseParam(kNone); };
  TParseOutcome out = ParseWithRoutine(parser, "  OUT x", read);
  EXPECT_EQ(out.Message, "Invalid expression OUT found, output parameters not allowed");
  EXPECT_EQ(out.Column, 3);
  EXPECT_EQ(ParseWithRoutine(parser, "INOUT x", read).Message,
            "Invalid expression INOUT found, output parameters not allowed");
  EXPECT_EQ(ParseWithRoutine(parser, "IN 'x'", read).Message,
            "Expected parameter name but instead found 'x'");
}

TEST(ParamLists, ParametersWithTypesAndDescriptions) {
  TZQBExprParser parser;
  // Builds a reader bound to one option set. The inner lambda must copy O, because the parameter
  // is gone by the time ParseWithRoutine calls the reader.
  auto list = [](TZQBParseOptions O) {
    return [O](TZQBExprParser& P) { return P.ParseParamList(O); };
  };
  TParseOutcome r =
      ParseWithRoutine(parser, "(a INT, OUT b VARCHAR(10) DESCRIPTION 'd', c CHAR)", list(kOut));
  ASSERT_TRUE(r.Ok) << r.Message;
  // Every parameter has two arguments, its data type and its description, with nil for a
  // description left out. The nil inside the VARCHAR type is a different slot, the collation.
  EXPECT_EQ(r.Tree,
            "CLAUSE[PARAM.INPUT{n=a}[DATATYPE{'INT' dt=6}, nil], "
            "PARAM.OUTPUT{n=b}[DATATYPE{'VARCHAR' dt=1 paren}[" INT(10) ", nil], "
            "CONST{'d' dt=1 len=1}], "
            "PARAM.INPUT{n=c}[DATATYPE{'CHAR' dt=1 st=130}[" INT(1) ", nil], nil]]");
  // A length is never required here.
  EXPECT_EQ(ParseWithRoutine(parser, "(v VARCHAR)", list(kNone)).Tree,
            "CLAUSE[PARAM.INPUT{n=v}[DATATYPE{'VARCHAR' dt=1}[nil, nil], nil]]");
  // Empty parentheses and no parentheses give the same clause without arguments, so a caller
  // cannot tell from the tree which was written.
  EXPECT_EQ(ParseWithRoutine(parser, "()", list(kNone)).Tree, "CLAUSE");
  EXPECT_EQ(ParseWithRoutine(parser, "", list(kNone)).Tree, "CLAUSE");
  // With poNoParameters nothing is read.
  EXPECT_EQ(ParseWithRoutine(parser, "(a INT)", list(TZQBParseOptions{poNoParameters})).Message,
            "Expected end of statement but instead found (");
  EXPECT_EQ(ParseWithRoutine(parser, "(a INT b INT)", list(kNone)).Message,
            "Expected ) but instead found b");
  // The type is mandatory after the name, and the description must be a constant, so a dynamic
  // parameter is refused there.
  EXPECT_EQ(ParseWithRoutine(parser, "(a)", list(kNone)).Message,
            "Expected data type but instead found )");
  EXPECT_EQ(ParseWithRoutine(parser, "(a INT DESCRIPTION ?)", list(kNone)).Message,
            "Invalid expression ? found, dynamic parameter references not allowed");
}

// The return type is wrapped as a list of one parameter with the fixed name Result, the same outer
// shape that ParseParamList gives. Unlike a listed parameter it has one argument, the type, and no
// description slot.
TEST(RoutineResult, ResultParameterWithType) {
  TZQBExprParser parser;
  auto result = [](TZQBExprParser& P) { return P.ParseRoutineResult(kNone); };
  EXPECT_EQ(
      ParseWithRoutine(parser, "DECIMAL(10,2)", result).Tree,
      "CLAUSE[PARAM.RESULT{n=Result}[DATATYPE{'DECIMAL' dt=9 paren}[" INT(10) ", " INT(2) "]]]");
  EXPECT_EQ(ParseWithRoutine(parser, "x", result).Message,
            "Expected data type but instead found x");
}

// ---- Trigger condition -------------------------------------------------------------------

TEST(WhenCondition, CapturesTheConditionText) {
  TZQBExprParser parser;
  auto when = [](TZQBExprParser& P) { return P.ParseWhenCondition(kNone); };
  // The clause carries the condition twice: as text and as a parsed tree. The text starts after
  // WHEN and its blank and runs to the end of the input, with the comment and the trailing blank
  // kept as written.
  EXPECT_EQ(ParseWithRoutine(parser, "WHEN a > 1 /* c */ ", when).Tree,
            "CLAUSE{'a > 1 /* c */ '}[BINARY.GT{dt=4}(COLUMNREF{n=a}[nil, nil], " INT(1) ")]");
  // Without WHEN the result is nil and not an empty clause, so a caller must test for it. Once
  // WHEN is there, an expression has to follow.
  EXPECT_EQ(ParseWithRoutine(parser, "", when).Tree, "nil");
  EXPECT_EQ(ParseWithRoutine(parser, "WHEN", when).Message, "Missing expression");
}

// ---- Job schedules --------------------------------------------------------------------------

#define DAY(d) "CONST{'" #d "'}"

// The list has seven fixed slots with Monday first, and a day's place in the text does not matter.
// "Mon, Wed" fills slots 0 and 2 and leaves the other five nil.
TEST(DayLists, SlotsByDay) {
  TZQBExprParser parser;
  auto days = [](TZQBExprParser& P) { return P.ParseDayList(); };
  EXPECT_EQ(ParseWithRoutine(parser, "Mon, Wed", days).Tree,
            "CLAUSE[" DAY(Mon) ", nil, " DAY(Wed) ", nil, nil, nil, nil]");
  // Matched without regard to case, stored as the list writes them.
  EXPECT_EQ(ParseWithRoutine(parser, "sun,SAT,tue", days).Tree,
            "CLAUSE[nil, " DAY(Tue) ", nil, nil, nil, " DAY(Sat) ", " DAY(Sun) "]");
  // A filled slot is how a repeated day shows. The error points at the second Mon, which starts at
  // column 6, after "Mon, ".
  TParseOutcome twice = ParseWithRoutine(parser, "Mon, Mon", days);
  EXPECT_EQ(twice.Message, "Invalid expression Mon found, duplicate day specified");
  EXPECT_EQ(twice.Column, 6);
  // After a comma another day is required. The text has ended here, so the quoted token is empty,
  // which explains the two blanks in the message.
  EXPECT_EQ(ParseWithRoutine(parser, "Mon,", days).Message,
            "Invalid expression  found, at least one day must be specified");
  // Names must match as whole words: Monday is refused although it begins with Mon.
  EXPECT_EQ(ParseWithRoutine(parser, "Monday", days).Message,
            "Invalid expression Monday found, at least one day must be specified");
  EXPECT_EQ(ParseWithRoutine(parser, "Mon Tue", days).Message,
            "Expected end of statement but instead found Tue");
}

TEST(DayLists, SingleDayNumbers) {
  TZQBExprParser parser;
  // ParseDay gives a number where ParseDayList gives names: Monday is 1 and Sunday is 7, stored as
  // an integer constant (dt=6). The list entries carry no data type.
  auto day = [](TZQBExprParser& P) { return P.ParseDay(); };
  const char* names[] = {"Mon", "tue", "WED", "Thu", "Fri", "Sat", "sun"};
  for (int32_t i = 0; i < 7; ++i)
    EXPECT_EQ(ParseWithRoutine(parser, names[i], day).Tree,
              "CONST{'" + std::to_string(i + 1) + "' dt=6}");
  EXPECT_EQ(ParseWithRoutine(parser, "x", day).Message,
            "Invalid expression x found, a day must be specified");
}

// Works like the day list but with twelve slots, January first. "dec, Jan, jun" fills slots 11, 0
// and 5. The DAY macro is used again here, since it just prints a constant without a data type.
TEST(MonthLists, SlotsByMonth) {
  TZQBExprParser parser;
  auto months = [](TZQBExprParser& P) { return P.ParseMonthList(); };
  EXPECT_EQ(ParseWithRoutine(parser, "dec, Jan, jun", months).Tree,
            "CLAUSE[" DAY(Jan) ", nil, nil, nil, nil, " DAY(Jun) ", nil, nil, nil, nil, nil, " DAY(
                Dec) "]");
  // The duplicate is found without regard to case, but the message quotes JAN as the text spells
  // it.
  EXPECT_EQ(ParseWithRoutine(parser, "Jan, Feb, JAN", months).Message,
            "Invalid expression JAN found, duplicate month specified");
  EXPECT_EQ(ParseWithRoutine(parser, "Mon", months).Message,
            "Invalid expression Mon found, at least one month must be specified");
}

// ---- Procedure reference -----------------------------------------------------------------

TEST(ProcedureRefs, NameAndArguments) {
  TZQBExprParser parser;
  auto call = [](TZQBExprParser& P) {
    // The wildcard option is passed on purpose: the last check below shows that "p(*)" is refused
    // even so, which means the argument reader must not let this option through.
    return P.ParseProcedureRef(TZQBParseOptions{poAllowAllColumns});
  };
  EXPECT_EQ(ParseWithRoutine(parser, "p", call).Tree, "PROCREF{n=p}");
  EXPECT_EQ(ParseWithRoutine(parser, "p()", call).Tree, "PROCREF{n=p}");
  // "a = 2" is parsed as an ordinary comparison with a boolean result (dt=4), not as an argument
  // passed by name.
  EXPECT_EQ(ParseWithRoutine(parser, "p(1, a = 2)", call).Tree,
            "PROCREF{n=p}[" INT(1) ", BINARY.EQ{dt=4}(COLUMNREF{n=a}[nil, nil], " INT(2) ")]");
  // A quoted name is stored without its quotes.
  EXPECT_EQ(ParseWithRoutine(parser, "\"my p\"(1)", call).Tree, "PROCREF{n=my p}[" INT(1) "]");
  EXPECT_EQ(ParseWithRoutine(parser, "p(1", call).Message, "Missing )");
  // Arguments take no wildcard.
  EXPECT_EQ(ParseWithRoutine(parser, "p(*)", call).Message,
            "Invalid expression * found, columns wildcard (*) not allowed");
}

}  // namespace
