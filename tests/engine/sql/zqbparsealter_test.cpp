// ALTER, DROP and RENAME: every object kind at its argument positions, the
// ALTER forms that restate CREATE's definition (same tree as CREATE), the
// kind lists and required keywords, and the marking of ALTER's PASSWORD
// operands.
#include <gtest/gtest.h>

#include "tests/engine/sql/stmttesthelpers.h"

namespace zqbparsealter_test {

namespace {

using TCase = TStatementCase;

// Rows hold a statement and its printed tree, or "!" and the message. The tests of DROP and RENAME
// use this helper as well, so a change here reaches all three statement families.
void CheckStatements(const std::vector<TCase>& Cases, TZQBParseOptions Options = {}) {
  CheckStatementCases(Cases, StatementEntry(), Options);
}

// Builds the printed form of a string literal and derives the length from the text: Text("x")
// gives CONST{'x' dt=1 len=1}. The size is counted in bytes, which equals the number of characters
// for the plain ASCII operands used here.
std::string Text(const char* S) {
  return std::string("CONST{'") + S + "' dt=1 len=" + std::to_string(std::string(S).size()) + "}";
}
// A flag phrase such as NO BACKUP FILES prints as this constant in its position, while an omitted
// phrase prints nil.
const std::string kTrue = "CONST{'TRUE' dt=4}";

// The kind list that ALTER, DROP and RENAME quote in their errors; RENAME appends ", FILE".
// MIGRATOR is accepted by all three although it is not listed. The text is matched exactly, so a
// new kind or another order must be entered here as the parser prints it.
constexpr const char* kAlterKinds =
    "DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, "
    "TRIGGER, FUNCTION, PROCEDURE, STORE";

}  // namespace

// ALTER of these kinds restates the CREATE definition: the tree is CREATE's
// with the operator ALTER, stored routine texts included.
TEST(ParseAlterTest, RestatedDefinitionsMatchCreate) {
  // Each text starts at the kind keyword, so that the same definition can be put after either
  // verb.
  const char* const definitions[] = {
      "DATABASE d PATH 'p' ENCRYPTED CATALOG DESCRIPTION 'x' ATTRIBUTES 'a'",
      "DATABASE d IN MEMORY",
      "USER u PASSWORD 'pw' DESCRIPTION 'd' ATTRIBUTES 'a'",
      "ROLE r DESCRIPTION 'd'",
      "JOB j RUN AS u FROM 1 TO 2 EVERY 3 HOURS BETWEEN 3 AND 4 CATEGORY 'c' BEGIN SET a = 1; "
      "END DESCRIPTION 'd'",
      "MODULE m PATH '/lib/m.so' DESCRIPTION 'd'",
      "TEXT INDEX i ON t (a COLLATE ANSI) INDEXED WORD LENGTH 30 FILTER TYPE COLUMN f WORD "
      "GENERATOR w NO BACKUP FILES",
      "VIEW v AS SELECT a FROM t WITH CHECK OPTION VERSION 2",
      "INDEX i ON t (a, b DESC) DESCRIPTION 'd' NO BACKUP FILES",
      "TRIGGER tr AFTER UPDATE OF a ON t WHEN a > 1 BEGIN SET a = 1; END DESCRIPTION 'd'",
      "FUNCTION f(a INTEGER) RETURNS INTEGER BEGIN RETURN a; END VERSION 2",
      "PROCEDURE p EXTERNAL NAME m",
      "STORE s AS LOCAL PATH 'p'",
      "STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD 'pw' STORE r ENCRYPTED WITH PASSWORD "
      "'e' TIMEOUT 5",
  };
  // One option set serves both verbs, so a difference between the two trees can come only from the
  // verb.
  const TZQBParseOptions options{poAllowQueries};
  for (const char* definition : definitions) {
    SCOPED_TRACE(definition);
    // The expected tree is parsed afresh from CREATE and not written out, so this test follows
    // changes in the definitions and checks only that ALTER agrees.
    TParseOutcome created = ParseWith(std::string("CREATE ") + definition, options, StatementEntry());
    TParseOutcome altered = ParseWith(std::string("ALTER ") + definition, options, StatementEntry());
    // Both outcomes are required before any comparison; otherwise a definition refused by both
    // verbs could not be told from a match.
    ASSERT_TRUE(created.Ok) << created.Message;
    ASSERT_TRUE(altered.Ok) << altered.Message;
    std::string expected = created.Tree;
    const std::string head = "DYNSTATEMENT.CREATE";
    // Searching backwards from position 0 makes this a prefix test. It must hold before the
    // replacement below, which cuts off that many leading characters whatever they are.
    ASSERT_EQ(expected.rfind(head, 0), 0u);
    // Only the head changes: DYNSTATEMENT.CREATE{id=1}[...] becomes DYNSTATEMENT.ALTER{id=1}[...].
    // The kind code, any stored text and all arguments must then match character for character.
    expected.replace(0, head.size(), "DYNSTATEMENT.ALTER");
    EXPECT_EQ(altered.Tree, expected);
  }
}

// For these kinds ALTER takes a description at most, yet the tree keeps the positions of CREATE. A
// text filter thus has nil for its type and its module, and the description stays fourth.
TEST(ParseAlterTest, DescriptionOnlyKindsAndErrors) {
  // The kinds accepted depend on the verb. TEXT may be followed by INDEX or FILTER here, while
  // DROP and RENAME take only FILTER after it; TEMPORARY belongs to CREATE and FILE to RENAME, so
  // ALTER refuses both.
  CheckStatements({
      {"ALTER TEXT FILTER f DESCRIPTION 'x'",
       "DYNSTATEMENT.ALTER{id=11}[TEXTFILTER{n=f}, nil, nil, " + Text("x") + "]"},
      {"ALTER TEXT FILTER f", "DYNSTATEMENT.ALTER{id=11}[TEXTFILTER{n=f}, nil, nil, nil]"},
      {"ALTER WORD GENERATOR w DESCRIPTION 'x'",
       "DYNSTATEMENT.ALTER{id=16}[WORDGEN{n=w}, nil, " + Text("x") + "]"},
      {"ALTER MIGRATOR g", "DYNSTATEMENT.ALTER{id=7}[MIGRATOR{n=g}, nil, nil]"},
      {"ALTER MIGRATOR g DESCRIPTION 'x'",
       "DYNSTATEMENT.ALTER{id=7}[MIGRATOR{n=g}, nil, " + Text("x") + "]"},
      // The type and the module cannot change.
      {"ALTER TEXT FILTER f TYPE 'html'", "!Expected end of expression but instead found TYPE"},
      {"ALTER MIGRATOR g MODULE m", "!Expected end of expression but instead found MODULE"},
      // ALTER restates the whole definition.
      {"ALTER USER u DESCRIPTION 'd'", "!Expected PASSWORD but instead found DESCRIPTION"},
      {"ALTER MODULE m DESCRIPTION 'd'", "!Expected PATH but instead found DESCRIPTION"},
      {"ALTER TEXT x", "!Expected INDEX, FILTER but instead found x"},
      {"ALTER WORD x", "!Expected GENERATOR but instead found x"},
      {"ALTER TEMPORARY TABLE t",
       std::string("!Expected ") + kAlterKinds + " but instead found TEMPORARY"},
      {"ALTER x", std::string("!Expected ") + kAlterKinds + " but instead found x"},
      {"ALTER", std::string("!Missing ") + kAlterKinds},
      {"ALTER FILE f", std::string("!Expected ") + kAlterKinds + " but instead found FILE"},
      // ALTER TABLE goes to the table grammar.
      {"ALTER TABLE s.t", "!Invalid expression . found, schema qualifier not allowed"},
  });
}

// Parses each statement, then blanks the ranges that the parser marked as secret and compares the
// whole remaining text. That catches a range that is too wide as well as one that is too narrow.
TEST(ParseAlterTest, PasswordOperandsAreMarkedAndRedacted) {
  struct TSecretCase {
    const char* Text;
    // The placeholder takes the place of the operand together with its quotes; the text around it
    // must survive unchanged.
    const char* Redacted;
  };
  // The second statement holds two passwords, so the parser must keep more than one range and the
  // replacement of the first must not shift the second.
  const TSecretCase cases[] = {
      {"ALTER USER u PASSWORD 'new secret' DESCRIPTION 'd'",
       "ALTER USER u PASSWORD '<Password>' DESCRIPTION 'd'"},
      {"ALTER STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD 'p1' STORE r ENCRYPTION PASSWORD "
       "'p2'",
       "ALTER STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD '<Password>' STORE r ENCRYPTION "
       "PASSWORD '<Password>'"},
  };
  for (const TSecretCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // The parse object is kept because the ranges are read from its parser after the parse has
    // finished.
    TStatementParse parse(U16(c.Text), {}, StatementEntry());
    ASSERT_TRUE(parse.Outcome.Ok) << parse.Outcome.Message;
    // The ranges refer to the UTF-16 text that was parsed, so the same conversion of the statement
    // is redacted and only the result is turned back into UTF-8.
    EXPECT_EQ(U8(RedactText(U16(c.Text), parse.Parser.SecretRanges())), c.Redacted);
  }
  // An error inside the operand names the kind of token, not its text.
  CheckStatements({
      {"ALTER USER u PASSWORD (secret word)", "!Expected ) but instead found name"},
  });
}

// Most kinds need only the name. DATABASE and STORE have a second position for KEEP CONTENTS,
// which is an empty CLAUSE when the phrase is present and nil when it is not.
TEST(ParseDropTest, EveryKind) {
  // INDEX and TRIGGER keep the positions they have in CREATE. An index tree has eight arguments
  // with the backup flag last, so five nils stand between the table and the flag; a trigger has
  // nil between its name and its table. Quotes around a name are removed, so "my table" prints as
  // n=my table.
  CheckStatements({
      {"DROP DATABASE d", "DYNSTATEMENT.DROP{id=1}[DATABASE{n=d}, nil]"},
      {"DROP DATABASE d KEEP CONTENTS", "DYNSTATEMENT.DROP{id=1}[DATABASE{n=d}, CLAUSE]"},
      {"DROP USER u", "DYNSTATEMENT.DROP{id=14}[USER{n=u}]"},
      {"DROP ROLE r", "DYNSTATEMENT.DROP{id=9}[ROLE{n=r}]"},
      {"DROP JOB j", "DYNSTATEMENT.DROP{id=5}[JOB{n=j}]"},
      {"DROP MODULE m", "DYNSTATEMENT.DROP{id=17}[MODULE{n=m}]"},
      {"DROP TEXT FILTER f", "DYNSTATEMENT.DROP{id=11}[TEXTFILTER{n=f}]"},
      {"DROP WORD GENERATOR w", "DYNSTATEMENT.DROP{id=16}[WORDGEN{n=w}]"},
      {"DROP MIGRATOR g", "DYNSTATEMENT.DROP{id=7}[MIGRATOR{n=g}]"},
      {"DROP TABLE t", "DYNSTATEMENT.DROP{id=10}[TABLE{n=t}]"},
      {"DROP TABLE \"my table\";", "DYNSTATEMENT.DROP{id=10}[TABLE{n=my table}]"},
      {"DROP VIEW v", "DYNSTATEMENT.DROP{id=15}[VIEW{n=v}]"},
      {"DROP INDEX i FROM t",
       "DYNSTATEMENT.DROP{id=4}[INDEX{n=i}, TABLE{n=t}, nil, nil, nil, nil, nil, nil]"},
      {"DROP INDEX i FROM t NO BACKUP FILES",
       "DYNSTATEMENT.DROP{id=4}[INDEX{n=i}, TABLE{n=t}, nil, nil, nil, nil, nil, " + kTrue + "]"},
      {"DROP TRIGGER tr FROM t", "DYNSTATEMENT.DROP{id=13}[TRIGGER{n=tr}, nil, TABLE{n=t}]"},
      {"DROP FUNCTION f", "DYNSTATEMENT.DROP{id=3}[FUNCTION{n=f}]"},
      {"DROP PROCEDURE p", "DYNSTATEMENT.DROP{id=8}[PROCEDURE{n=p}]"},
      {"DROP STORE s", "DYNSTATEMENT.DROP{id=6}[STORE{n=s}, nil]"},
      {"DROP STORE s KEEP CONTENTS", "DYNSTATEMENT.DROP{id=6}[STORE{n=s}, CLAUSE]"},
  });
}

// Indexes and triggers are dropped FROM a table, where CREATE and RENAME say ON. Optional phrases
// become binding with their first word: after KEEP only CONTENTS will do, and after NO only
// BACKUP.
TEST(ParseDropTest, Errors) {
  CheckStatements({
      // A text index is dropped by DROP INDEX.
      {"DROP TEXT INDEX i", "!Expected FILTER but instead found INDEX"},
      {"DROP WORD w", "!Expected GENERATOR but instead found w"},
      {"DROP DATABASE d KEEP", "!Missing CONTENTS"},
      {"DROP STORE s KEEP x", "!Expected CONTENTS but instead found x"},
      {"DROP INDEX i ON t", "!Expected FROM but instead found ON"},
      {"DROP INDEX i FROM s.t", "!Invalid expression . found, schema qualifier not allowed"},
      {"DROP TRIGGER tr", "!Missing FROM"},
      {"DROP TABLE s.t", "!Invalid expression . found, schema qualifier not allowed"},
      {"DROP INDEX i FROM t NO FILES", "!Expected BACKUP but instead found FILES"},
      {"DROP USER 'u'", "!Expected user name but instead found 'u'"},
      {"DROP DATABASE d CASCADE", "!Expected end of expression but instead found CASCADE"},
      {"DROP FILE f", std::string("!Expected ") + kAlterKinds + " but instead found FILE"},
      {"DROP x", std::string("!Expected ") + kAlterKinds + " but instead found x"},
  });
}

// The new name is the last argument and has the same node type as the old one. For most kinds that
// is the second position; an index puts its table between the names, and a trigger puts nil and
// its table there.
TEST(ParseRenameTest, EveryKind) {
  CheckStatements({
      {"RENAME DATABASE a TO b", "DYNSTATEMENT.RENAME{id=1}[DATABASE{n=a}, DATABASE{n=b}]"},
      {"RENAME USER a TO b", "DYNSTATEMENT.RENAME{id=14}[USER{n=a}, USER{n=b}]"},
      {"RENAME ROLE a TO b", "DYNSTATEMENT.RENAME{id=9}[ROLE{n=a}, ROLE{n=b}]"},
      {"RENAME JOB a TO b", "DYNSTATEMENT.RENAME{id=5}[JOB{n=a}, JOB{n=b}]"},
      {"RENAME MODULE a TO b", "DYNSTATEMENT.RENAME{id=17}[MODULE{n=a}, MODULE{n=b}]"},
      {"RENAME TEXT FILTER a TO b",
       "DYNSTATEMENT.RENAME{id=11}[TEXTFILTER{n=a}, TEXTFILTER{n=b}]"},
      {"RENAME WORD GENERATOR a TO b", "DYNSTATEMENT.RENAME{id=16}[WORDGEN{n=a}, WORDGEN{n=b}]"},
      {"RENAME MIGRATOR a TO b", "DYNSTATEMENT.RENAME{id=7}[MIGRATOR{n=a}, MIGRATOR{n=b}]"},
      {"RENAME TABLE a TO \"b c\"", "DYNSTATEMENT.RENAME{id=10}[TABLE{n=a}, TABLE{n=b c}]"},
      {"RENAME VIEW a TO b", "DYNSTATEMENT.RENAME{id=15}[VIEW{n=a}, VIEW{n=b}]"},
      {"RENAME INDEX a ON t TO b", "DYNSTATEMENT.RENAME{id=4}[INDEX{n=a}, TABLE{n=t}, INDEX{n=b}]"},
      {"RENAME TRIGGER a ON t TO b",
       "DYNSTATEMENT.RENAME{id=13}[TRIGGER{n=a}, nil, TABLE{n=t}, TRIGGER{n=b}]"},
      {"RENAME FUNCTION a TO b", "DYNSTATEMENT.RENAME{id=3}[FUNCTION{n=a}, FUNCTION{n=b}]"},
      {"RENAME PROCEDURE a TO b", "DYNSTATEMENT.RENAME{id=8}[PROCEDURE{n=a}, PROCEDURE{n=b}]"},
      {"RENAME STORE a TO b", "DYNSTATEMENT.RENAME{id=6}[STORE{n=a}, STORE{n=b}]"},
      // A file operation in a store: its own operator and no kind code.
      {"RENAME FILE a IN STORE s TO b",
       "DYNSTATEMENT.RENAMEFILE[FILE{n=a}, STORE{n=s}, FILE{n=b}]"},
  });
}

// Neither name may be qualified, so s.a before TO and s.b after it fail with the same message. The
// table clause is required for INDEX and TRIGGER, which is why "RENAME INDEX a TO b" stops at TO
// and asks for ON.
TEST(ParseRenameTest, Errors) {
  CheckStatements({
      {"RENAME TABLE a TO s.b", "!Invalid expression . found, schema qualifier not allowed"},
      {"RENAME TABLE s.a TO b", "!Invalid expression . found, schema qualifier not allowed"},
      {"RENAME USER a b", "!Expected TO but instead found b"},
      {"RENAME USER a TO", "!Missing user name"},
      {"RENAME INDEX a TO b", "!Expected ON but instead found TO"},
      {"RENAME TRIGGER a ON t b", "!Expected TO but instead found b"},
      {"RENAME TEXT INDEX a TO b", "!Expected FILTER but instead found INDEX"},
      {"RENAME WORD a TO b", "!Expected GENERATOR but instead found a"},
      {"RENAME FILE a STORE s TO b", "!Expected IN but instead found STORE"},
      {"RENAME FILE a IN s TO b", "!Expected STORE but instead found s"},
      {"RENAME FILE 'a' IN STORE s TO b", "!Expected file name but instead found 'a'"},
      {"RENAME x a TO b",
       std::string("!Expected ") + kAlterKinds + ", FILE but instead found x"},
  });
}

// Checks the node fields directly, since the printed tree shows a missing kind code only by the
// absence of an id.
TEST(ParseRenameTest, RenameFileCarriesNoKindCode) {
  TStatementParse parse(u"RENAME FILE a IN STORE s TO b", {}, StatementEntry());
  ASSERT_TRUE(parse.Outcome.Ok) << parse.Outcome.Message;
  EXPECT_EQ(parse.Tree->TokenType, ttDYNSTATEMENT);
  EXPECT_EQ(parse.Tree->TokenOperator, toRENAMEFILE);
  EXPECT_EQ(parse.Tree->TokenID, 0);
  // The three arguments are the old file name, the store and the new file name.
  EXPECT_EQ(parse.Tree->NumArguments(), 3);
}

// The statement token is stamped at the token after the kind keywords.
TEST(ParseDropTest, StatementTokenStandsAfterTheKindKeywords) {
  // The last argument asks for positions in the printed tree. In "DROP TEXT FILTER f" the name f
  // is the 18th character counted from one, which gives the 18s in @1:18:18; a token stamped at
  // DROP would show 1 instead.
  TParseOutcome out = ParseWith("DROP TEXT FILTER f", {}, StatementEntry(), true);
  ASSERT_TRUE(out.Ok) << out.Message;
  // Compares the beginning of the tree only, so the arguments and their own positions are left out
  // of this check.
  EXPECT_EQ(out.Tree.rfind("DYNSTATEMENT.DROP{id=11 @1:18:18}", 0), 0u) << out.Tree;
}

}  // namespace zqbparsealter_test
