// CREATE TABLE and ALTER TABLE: the statement token's positions (table
// body, changes, table attributes 4 to 17), column definitions (0 to 7),
// constraints (0 to 6), LIKE options, and the syntax errors of the clause
// readers. Statements are entered through the table entry routines, the way
// CREATE and ALTER hand them over.
#include <gtest/gtest.h>

#include "tests/engine/sql/stmttesthelpers.h"

namespace zqbparsetable_test {

namespace {

// CREATE or ALTER, then the table statement, an optional terminator and the
// end of the text.
TEntryPoint TableEntry() {
  // CREATE is tried first because AcceptKeyword can decline it; a text with neither word then
  // fails at ExpectKeyword, which asks for ALTER. The keyword has to be consumed here, since the
  // table routines begin at the word after it, such as TEMPORARY or TABLE.
  return [](TZQBExprParser& P, TZQBParseOptions O) {
    TZQBTokenPtr tree;
    if (P.AcceptKeyword(u"CREATE")) {
      tree = P.ParseCreateTable(O);
    } else {
      P.ExpectKeyword(u"ALTER");
      tree = P.ParseAlterTable(O);
    }
    P.AcceptChar(u';');
    // The clause readers stop quietly at a word they do not take, so this check is what turns
    // leftover text into an error. CREATE TABLE t (a INTEGER) VERSION 1 DESCRIPTION 'd' ends its
    // attributes after VERSION 1 and is reported here, at DESCRIPTION.
    if (P.Token() != ZQB_TOKEN_END) P.ExpectedError(u"end of expression");
    return tree;
  };
}

using TCase = TStatementCase;

// Each case pairs a statement with its expected result: the printed tree, or, after a leading
// exclamation mark, the error message. The messages have two forms: "Missing X" where the text
// ends too early and "Expected X but instead found Y" where another token stands in the way.
void CheckCases(const std::vector<TCase>& Cases, TZQBParseOptions Options = {}) {
  CheckStatementCases(Cases, TableEntry(), Options);
}

// The printed argument Index of the tree (or of one of its descendants).
std::string Arg(const TZQBExprToken* Token, int32_t Index) {
  // An empty argument position prints as "nil", so a test can compare an absent part as text
  // without a null check of its own. Token itself is dereferenced and must not be null.
  return PrintTokenTreeUtf8(Token->Argument(Index));
}

// Builds the printed form of a run of empty positions: Nils(3) gives "nil, nil, nil". There is no
// separator at either end, so callers add the commas and brackets around it, and Nils(0) is an
// empty string.
std::string Nils(int32_t Count) {
  std::string s;
  for (int32_t i = 0; i < Count; ++i) s += i == 0 ? "nil" : ", nil";
  return s;
}

// Integer constants print without a length, unlike strings, and carry dt=6, the same type number
// as the INTEGER datatype in kInteger.
std::string Int(const char* S) { return std::string("CONST{'") + S + "' dt=6}"; }
// The length is worked out from S, so Str("d") gives len=1. It counts bytes, which matches the
// number of characters for plain ASCII text such as these tests use.
std::string Str(const char* S) {
  return std::string("CONST{'") + S + "' dt=1 len=" + std::to_string(std::string(S).size()) + "}";
}
const std::string kTrue = "CONST{'TRUE' dt=4}";
const std::string kFalse = "CONST{'FALSE' dt=4}";
const std::string kInteger = "DATATYPE{'INTEGER' dt=6}";
// Fourteen empty positions stand for attributes 4 to 17. They follow the four leading arguments, 0
// to 3, which makes 18 in a whole statement. A new table attribute would change this count and the
// literal 14, 13 and 18 used further down.
const std::string kNoAttributes = Nils(14);

// The parsed statement, or a failed expectation.
struct TParsed {
  // Owns the parsed tree. Tree() and Item() hand out plain pointers into it, which stay good only
  // while this object lives, so the tests keep it in a local variable for the length of the block.
  TStatementParse Parse;
  explicit TParsed(const char* Text, TZQBParseOptions Options = {})
      : Parse(U16(Text), Options, TableEntry()) {
    // EXPECT is used because the ASSERT macros return from the enclosing function with a
    // value-less return, which a constructor does not allow. A failed parse is therefore recorded
    // and the test body goes on, possibly with no tree.
    EXPECT_TRUE(Parse.Outcome.Ok) << Text << ": " << Parse.Outcome.Message;
  }
  const TZQBExprToken* Tree() const { return Parse.Tree.get(); }
  // Argument 0 of the first item / change clause.
  const TZQBExprToken* Item(int32_t Index = 0) const {
    // Steps from the statement to the change list at argument 3, then to the ADD, ALTER or similar
    // clause at Index, then to the column or constraint inside it. CREATE TABLE wraps its items in
    // ADD clauses too, so the same path serves both statements. The tree must exist and Index must
    // be within the list.
    return Tree()->Argument(3)->Argument(Index)->Argument(0);
  }
};

}  // namespace

// ---- Statement shape ------------------------------------------------------------------

TEST(ParseTableTest, CreateTableStatementShape) {
  // The arguments before the attributes are the table, the AS clause, the FROM clause and the item
  // list. TEMPORARY shows up only as id=1 on the table token. In the VARCHAR case the complaint is
  // about the closing parenthesis, because that type requires a length; the inline PRIMARY KEY
  // before it has already been read without trouble.
  CheckCases({
      {"CREATE TABLE t (a INTEGER)",
       "DYNSTATEMENT.CREATE{id=10}[TABLE{n=t}, nil, nil, CLAUSE[CLAUSE.ADD[COLUMN{n=a}[" +
           kInteger + ", nil, nil, nil, nil, nil]]], " + kNoAttributes + "]"},
      {"CREATE TEMPORARY TABLE t (a INTEGER);",
       "DYNSTATEMENT.CREATE{id=10}[TABLE{n=t id=1}, nil, nil, CLAUSE[CLAUSE.ADD[COLUMN{n=a}[" +
           kInteger + ", nil, nil, nil, nil, nil]]], " + kNoAttributes + "]"},
      {"CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR)", "!Expected ( but instead found )"},
      {"CREATE TABLE d.t (a INTEGER)", "!Invalid expression . found, schema qualifier not allowed"},
      {"CREATE TEMPORARY t (a INTEGER)", "!Expected TABLE but instead found t"},
      {"CREATE TABLE t", "!Missing ("},
      {"CREATE TABLE t (a INTEGER", "!Missing )"},
      {"CREATE TABLE t ()", "!Expected column name but instead found )"},
      {"CREATE TABLE t (a INTEGER) x", "!Expected end of expression but instead found x"},
  });
}

// Covers the two bodies that replace the item list: AS with a query fills argument 1, and FROM
// fills argument 2.
TEST(ParseTableTest, CreateTableAsQueryAndFrom) {
  {
    TParsed p("CREATE TABLE t AS (SELECT a FROM u) WITH NO DATA");
    const TZQBExprToken* as = p.Tree()->Argument(1);
    ASSERT_NE(as, nullptr);
    // The AS clause has two parts, the query and a marker for WITH DATA. The size is asserted
    // first because the lines below read both positions.
    ASSERT_EQ(as->NumArguments(), 2);
    EXPECT_EQ(as->Argument(0)->TokenType, ttQUERY);
    // The parentheses around the query leave no node of their own in the tree; they survive as a
    // flag on the query token.
    EXPECT_TRUE(as->Argument(0)->Parentheses);
    // NO DATA leaves the marker empty, while WITH DATA, in the next block, puts an empty CLAUSE
    // there. The difference between nil and a childless CLAUSE is the whole information.
    EXPECT_EQ(Arg(as, 1), "nil");
    EXPECT_EQ(Arg(p.Tree(), 2), "nil");
    // Without an item list, argument 3 is still an empty CLAUSE and not nil, so code that walks
    // the items needs no null check.
    EXPECT_EQ(Arg(p.Tree(), 3), "CLAUSE");
    EXPECT_EQ(p.Tree()->NumArguments(), 18);
  }
  {
    TParsed p("CREATE TABLE t AS SELECT a FROM u WITH DATA DESCRIPTION 'd'");
    const TZQBExprToken* as = p.Tree()->Argument(1);
    EXPECT_FALSE(as->Argument(0)->Parentheses);
    EXPECT_EQ(Arg(as, 1), "CLAUSE");
    // Table attributes may follow the query's WITH DATA, and land in the same positions as after
    // an item list.
    EXPECT_EQ(Arg(p.Tree(), 4), Str("d"));
  }
  // The FROM clause has three positions: published tables, updates name and store name. PUBLISHED
  // UPDATES fills the first or none, and UPDATES ... IN STORE fills the other two, so three nils
  // mean published updates with no table list. The WITH part of an AS query is mandatory, and an
  // opened parenthesis must be closed before it: AS (SELECT a FROM u WITH DATA fails at WITH.
  CheckCases({
      {"CREATE TABLE t FROM PUBLISHED UPDATES",
       "DYNSTATEMENT.CREATE{id=10}[TABLE{n=t}, nil, CLAUSE[nil, nil, nil], CLAUSE, " +
           kNoAttributes + "]"},
      {"CREATE TABLE t FROM PUBLISHED UPDATES TABLES a, b",
       "DYNSTATEMENT.CREATE{id=10}[TABLE{n=t}, nil, CLAUSE[CLAUSE[TABLE{n=a}, TABLE{n=b}], nil, "
       "nil], CLAUSE, " +
           kNoAttributes + "]"},
      {"CREATE TABLE t FROM UPDATES up IN STORE s",
       "DYNSTATEMENT.CREATE{id=10}[TABLE{n=t}, nil, CLAUSE[nil, UPDATES{n=up}, STORE{n=s}], "
       "CLAUSE, " +
           kNoAttributes + "]"},
      {"CREATE TABLE t FROM PUBLISHED UPDATES TABLES s.a",
       "!Invalid expression . found, schema qualifier not allowed"},
      {"CREATE TABLE t FROM UPDATES up STORE s", "!Expected IN but instead found STORE"},
      {"CREATE TABLE t FROM x", "!Expected end of expression but instead found x"},
      {"CREATE TABLE t AS SELECT a FROM u", "!Missing WITH"},
      {"CREATE TABLE t AS SELECT a FROM u WITH x", "!Expected DATA but instead found x"},
      {"CREATE TABLE t AS (SELECT a FROM u WITH DATA", "!Expected ) but instead found WITH"},
  });
  // The query may not be ordered.
  TParseOutcome ordered =
      ParseWith("CREATE TABLE t AS SELECT a FROM u ORDER BY a WITH DATA", {}, TableEntry());
  // This case is outside the table of cases because it compares the error code instead of the
  // message text.
  EXPECT_FALSE(ordered.Ok);
  EXPECT_EQ(ordered.Code, 700);
}

// ---- Table attributes ---------------------------------------------------------------

TEST(ParseTableTest, TableAttributesAtTheirPositions) {
  // The four MAX sizes are written as PUBLISH, BLOB, ROW, INDEX, which is not the order of their
  // positions. Each is given its own position as its value (ROW 12, INDEX 13, BLOB 14, PUBLISH
  // 15), so a size stored by order of appearance would show up at once.
  TParsed p(
      "CREATE TABLE t (a INTEGER) DESCRIPTION 'd' VERSION 2 READONLY ENCRYPTED INDEX PAGE SIZE "
      "1024 BLOB BLOCK SIZE 512 PUBLISH BLOCK SIZE 256 PUBLISH COMPRESSION 6 MAX PUBLISH BUFFER "
      "SIZE 15 MAX BLOB BUFFER SIZE 14 MAX ROW BUFFER SIZE 12 MAX INDEX BUFFER SIZE 13 ATTRIBUTES "
      "'x' NO BACKUP FILES");
  // Guards the loop below, which reads up to argument 17.
  ASSERT_EQ(p.Tree()->NumArguments(), 18);
  // Entry i belongs to argument 4 + i. For example, entry 8 is the row buffer size at argument 12,
  // although it is the third MAX clause in the text.
  const std::string expected[] = {Str("d"),   Int("2"),   kTrue,    kTrue,     Int("1024"),
                                  Int("512"), Int("256"), Int("6"), Int("12"), Int("13"),
                                  Int("14"),  Int("15"),  Str("x"), kTrue};
  for (int32_t i = 0; i < 14; ++i) EXPECT_EQ(Arg(p.Tree(), 4 + i), expected[i]) << 4 + i;
}

// Checks that a clause that is left out leaves its own position empty and does not shift the later
// ones.
TEST(ParseTableTest, TableAttributeChoicesAndGaps) {
  struct TAttr {
    const char* Clauses;
    std::vector<std::pair<int32_t, std::string>> Set;  // the non-nil positions
  };
  // READWRITE and UNENCRYPTED store FALSE, which is distinct from nil for a choice that was not
  // written. PUBLISH COMPRESSION on its own shows that the word PUBLISH, shared with the block
  // size clause, does not commit the reader to BLOCK.
  const TAttr cases[] = {
      {"", {}},
      {"READWRITE UNENCRYPTED", {{6, kFalse}, {7, kFalse}}},
      {"NO BACKUP FILES", {{17, kTrue}}},
      {"PUBLISH COMPRESSION 6", {{11, Int("6")}}},
      {"PUBLISH BLOCK SIZE 8", {{10, Int("8")}}},
      {"MAX INDEX BUFFER SIZE 8 MAX ROW BUFFER SIZE 16", {{12, Int("16")}, {13, Int("8")}}},
      {"VERSION 1 ATTRIBUTES 'a'", {{5, Int("1")}, {16, Str("a")}}},
  };
  for (const TAttr& c : cases) {
    const std::string text = std::string("CREATE TABLE t (a INTEGER) ") + c.Clauses;
    SCOPED_TRACE(text);
    TParsed p(text.c_str());
    // The failed parse has already been recorded in the constructor, so this case is skipped and
    // the remaining ones still run.
    if (p.Tree() == nullptr) continue;
    // Unlike the continue above, a failure here leaves the whole test function, and later cases do
    // not run.
    ASSERT_EQ(p.Tree()->NumArguments(), 18);
    // Walks every attribute position, the empty ones included. A value in the wrong place fails
    // twice: once where it is missing and once where nil was wanted. For VERSION 1 ATTRIBUTES 'a',
    // positions 5 and 16 hold values and the other twelve must be nil.
    for (int32_t pos = 4; pos <= 17; ++pos) {
      std::string want = "nil";
      for (const auto& s : c.Set)
        if (s.first == pos) want = s.second;
      EXPECT_EQ(Arg(p.Tree(), pos), want) << pos;
    }
  }
  // ALTER TABLE carries the same positions.
  TParsed alter("ALTER TABLE t DESCRIPTION 'd'");
  // With no changes, argument 3 is an empty CLAUSE. The description takes position 4, and the
  // thirteen nils cover 5 to 17.
  EXPECT_EQ(PrintTokenTreeUtf8(alter.Tree()),
            "DYNSTATEMENT.ALTER{id=10}[TABLE{n=t}, nil, nil, CLAUSE, " + Str("d") + ", " +
                Nils(13) + "]");
}

// Most attributes have a fixed order, and only the MAX sizes may be mixed among themselves.
TEST(ParseTableTest, TableAttributeErrors) {
  // Each MAX size is taken once. After a repeat or an unknown word the message names just the
  // first size still open, in the order ROW, INDEX, BLOB, PUBLISH: a second INDEX gives "Expected
  // ROW", and once ROW is read the same mistake gives "Expected INDEX". When the four are used up,
  // a fifth MAX is not read, and the end check reports it. PUBLISH BLOCK SIZE after PUBLISH
  // COMPRESSION is left over in the same way, as the block size comes first.
  CheckCases({
      {"CREATE TABLE t (a INTEGER) MAX INDEX BUFFER SIZE 8 MAX INDEX BUFFER SIZE 8",
       "!Expected ROW but instead found INDEX"},
      {"CREATE TABLE t (a INTEGER) MAX ROW BUFFER SIZE 1 MAX x",
       "!Expected INDEX but instead found x"},
      {"CREATE TABLE t (a INTEGER) MAX ROW BUFFER SIZE 1 MAX INDEX BUFFER SIZE 2 MAX BLOB BUFFER "
       "SIZE 3 MAX PUBLISH BUFFER SIZE 4 MAX ROW BUFFER SIZE 5",
       "!Expected end of expression but instead found MAX"},
      {"CREATE TABLE t (a INTEGER) PUBLISH COMPRESSION 6 PUBLISH BLOCK SIZE 8",
       "!Expected end of expression but instead found PUBLISH"},
      {"CREATE TABLE t (a INTEGER) PUBLISH x", "!Expected BLOCK, COMPRESSION but instead found x"},
      {"CREATE TABLE t (a INTEGER) INDEX SIZE 8", "!Expected PAGE but instead found SIZE"},
      {"CREATE TABLE t (a INTEGER) BLOB BLOCK 8", "!Expected SIZE but instead found 8"},
      {"CREATE TABLE t (a INTEGER) MAX ROW SIZE 8", "!Expected BUFFER but instead found SIZE"},
      {"CREATE TABLE t (a INTEGER) NO BACKUP", "!Missing FILES"},
      // Written out of order: left for the statement, which fails at it.
      {"CREATE TABLE t (a INTEGER) VERSION 1 DESCRIPTION 'd'",
       "!Expected end of expression but instead found DESCRIPTION"},
  });
}

// ---- Column definitions ---------------------------------------------------------------

TEST(ParseTableTest, ColumnOptions) {
  const std::string col = "CLAUSE[CLAUSE.ADD[COLUMN{n=a}[";
  // Wraps one printed column, passed complete with its COLUMN{...}[...] text, in the statement
  // that a single-column CREATE TABLE produces.
  auto table = [&](const std::string& Column) {
    return "DYNSTATEMENT.CREATE{id=10}[TABLE{n=t}, nil, nil, CLAUSE[CLAUSE.ADD[" + Column + "]], " +
           kNoAttributes + "]";
  };
  // A column has six positions: type, compression, value clause, NOT NULL, constraints,
  // description. DEFAULT, IDENTITY, GENERATED and COMPUTED share position 2. The expression
  // clauses keep their source text up to the next token, so '1 + 2 ' before NOT has a trailing
  // space and X'00FF' before the parenthesis has none; the printer doubles the quotes. NOT NULL is
  // a CLAUSE of error code and message, both nil when not given. IDENTITY without parentheses has
  // two nils, but with START WITH alone it has a single argument, so its size must be checked
  // before the increment is read.
  CheckCases({
      {"CREATE TABLE t (a INTEGER COMPRESSION 6 DEFAULT 1 + 2 NOT NULL DESCRIPTION 'd')",
       table("COLUMN{n=a}[" + kInteger + ", CLAUSE[" + Int("6") +
             "], CLAUSE.DEFAULT{'1 + 2 '}[BINARY.ADD{dt=6}(" + Int("1") + ", " + Int("2") +
             ")], CLAUSE[nil, nil], nil, " + Str("d") + "]")},
      {"CREATE TABLE t (a VARBYTE(2) DEFAULT X'00FF')",
       table("COLUMN{n=a}[DATATYPE{'VARBYTE' dt=2 paren}[" + Int("2") +
             "], nil, CLAUSE.DEFAULT{'X''00FF'''}[CONST{'00FF' dt=2 len=2}], nil, nil, nil]")},
      {"CREATE TABLE t (a INTEGER NOT NULL ERROR CODE 10 MESSAGE 'm')",
       table("COLUMN{n=a}[" + kInteger + ", nil, nil, CLAUSE[" + Int("10") + ", " + Str("m") +
             "], nil, nil]")},
      {"CREATE TABLE t (a INTEGER GENERATED ALWAYS AS IDENTITY)",
       table("COLUMN{n=a}[" + kInteger + ", nil, CLAUSE.IDENTITY[nil, nil], nil, nil, nil]")},
      {"CREATE TABLE t (a INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1))",
       table("COLUMN{n=a}[" + kInteger + ", nil, CLAUSE.IDENTITY[" + Int("1") +
             "], nil, nil, nil]")},
      {"CREATE TABLE t (a INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 1, INCREMENT BY 2))",
       table("COLUMN{n=a}[" + kInteger + ", nil, CLAUSE.DEFAULTIDENTITY[" + Int("1") + ", " +
             Int("2") + "], nil, nil, nil]")},
      {"CREATE TABLE t (a INTEGER GENERATED ALWAYS AS b * 2 NOT NULL)",
       table("COLUMN{n=a}[" + kInteger +
             ", nil, CLAUSE.GENERATED{'b * 2 '}[BINARY.MUL(COLUMNREF{n=b}" + "[nil, nil], " +
             Int("2") + ")], CLAUSE[nil, nil], nil, nil]")},
      {"CREATE TABLE t (a INTEGER COMPUTED ALWAYS AS b + c NOT NULL)",
       table("COLUMN{n=a}[" + kInteger +
             ", nil, CLAUSE.COMPUTED{'b + c '}[BINARY.ADD(COLUMNREF{n=b}" +
             "[nil, nil], COLUMNREF{n=c}[nil, nil])], CLAUSE[nil, nil], nil, nil]")},
  });
}

// Each text breaks one option at a different word, which pins down the keyword list the reader
// offers at that point.
TEST(ParseTableTest, ColumnOptionErrors) {
  // In the identity options START WITH comes first and a comma must separate it from INCREMENT BY.
  // COMPUTED takes only ALWAYS, and its expression may not call a user-defined function. ERROR
  // CODE cannot stand without MESSAGE, and a string found in place of a keyword is quoted in the
  // error, as in 'm'.
  CheckCases({
      {"CREATE TABLE t (a INTEGER GENERATED x)", "!Expected ALWAYS, BY but instead found x"},
      {"CREATE TABLE t (a INTEGER GENERATED BY IDENTITY)",
       "!Expected DEFAULT but instead found IDENTITY"},
      {"CREATE TABLE t (a INTEGER GENERATED ALWAYS IDENTITY)",
       "!Expected AS but instead found IDENTITY"},
      {"CREATE TABLE t (a INTEGER GENERATED ALWAYS AS IDENTITY (1))",
       "!Expected START but instead found 1"},
      {"CREATE TABLE t (a INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1 INCREMENT BY 2))",
       "!Expected , but instead found INCREMENT"},
      {"CREATE TABLE t (a INTEGER COMPUTED AS b)", "!Expected ALWAYS but instead found AS"},
      {"CREATE TABLE t (a INTEGER COMPUTED ALWAYS AS f(b))",
       "!Invalid expression f found, user-defined function references not allowed"},
      {"CREATE TABLE t (a INTEGER NOT 1)", "!Expected NULL but instead found 1"},
      {"CREATE TABLE t (a INTEGER NOT NULL ERROR 1)", "!Expected CODE but instead found 1"},
      {"CREATE TABLE t (a INTEGER NOT NULL ERROR CODE 1 'm')",
       "!Expected MESSAGE but instead found 'm'"},
  });
}

// ---- Constraints ------------------------------------------------------------------------

TEST(ParseTableTest, InlineConstraints) {
  {
    TParsed p("CREATE TABLE t (a INTEGER, b INTEGER PRIMARY KEY, c INTEGER)");
    ASSERT_NE(p.Tree(), nullptr);
    // A column without constraints has nil at position 4, not an empty list.
    EXPECT_EQ(Arg(p.Item(0), 4), "nil");
    // Position 4 is a list, since a column may carry several constraints. The inline constraint
    // has six arguments, one fewer than the table-level form, and its column list is nil because
    // the column itself is meant.
    EXPECT_EQ(Arg(p.Item(1), 4), "CLAUSE[CONSTRAINT.PRIMARYKEY[" + Nils(6) + "]]");
  }
  {
    // Three constraints follow each other without commas. The name k belongs to UNIQUE alone, so
    // the foreign key and the check stay unnamed. ON UPDATE SET NULL fills argument 3 of the
    // foreign key, whereas ON DELETE NO ACTION leaves argument 4 nil, the same as writing no rule.
    TParsed p(
        "CREATE TABLE t (a INTEGER CONSTRAINT k UNIQUE ERROR CODE 5 MESSAGE 'm' REFERENCES u (b) "
        "ON UPDATE SET NULL ON DELETE NO ACTION CHECK (a > 0) DESCRIPTION 'd')");
    ASSERT_NE(p.Tree(), nullptr);
    const TZQBExprToken* column = p.Item(0);
    ASSERT_EQ(column->NumArguments(), 6);
    EXPECT_EQ(Arg(column, 4),
              "CLAUSE[CONSTRAINT.UNIQUE{n=k}[" + Nils(5) + ", CLAUSE[" + Int("5") + ", " +
                  Str("m") + "]], CONSTRAINT.FOREIGNKEY[nil, TABLE{n=u}, CLAUSE[COLUMN{n=b}], " +
                  "CLAUSE.SETNULL, nil, nil], CONSTRAINT.CHECK{'(a > 0) '}[BINARY.GT{dt=4 paren}(" +
                  "COLUMNREF{n=a}[nil, nil], " + Int("0") + "), nil, nil, nil, nil, nil]]");
    // Inside a column, a trailing DESCRIPTION belongs to the column and not to the constraint
    // before it. That is why inline constraints have no description position.
    EXPECT_EQ(Arg(column, 5), Str("d"));
  }
  // After an inline PRIMARY KEY the column reader looks for a further constraint, so a column list
  // is reported with the list of constraint keywords. REFERENCES differs: there the list of the
  // other table's columns is required.
  CheckCases({
      // A column-level constraint reads no column list.
      {"CREATE TABLE t (a INTEGER PRIMARY KEY (a))",
       "!Expected PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK but instead found ("},
      {"CREATE TABLE t (a INTEGER CONSTRAINT 'k' UNIQUE)",
       "!Expected constraint name but instead found 'k'"},
      {"CREATE TABLE t (a INTEGER REFERENCES u)", "!Expected ( but instead found )"},
  });
}

TEST(ParseTableTest, TableConstraints) {
  // A table-level constraint has seven arguments: own columns, referenced table, referenced
  // columns, update rule, delete rule, error clause and description. A primary key leaves 1 to 4
  // empty, hence the four nils in the middle.
  const std::string pk = "CONSTRAINT.PRIMARYKEY{n=pk}[CLAUSE[COLUMN{n=a}, COLUMN{n=b}], " +
                         Nils(4) + ", CLAUSE[" + Int("1") + ", " + Str("m") + "], " + Str("d") +
                         "]";
  {
    TParsed p(
        "CREATE TABLE t (a INTEGER, CONSTRAINT pk PRIMARY KEY (a, b) ERROR CODE 1 MESSAGE 'm' "
        "DESCRIPTION 'd', UNIQUE (b), FOREIGN KEY (a) REFERENCES u (b) ON DELETE CASCADE, "
        "FOREIGN KEY (a) REFERENCES u (b) ON UPDATE RESTRICT ON DELETE SET DEFAULT, CHECK (a > "
        "0))");
    ASSERT_NE(p.Tree(), nullptr);
    // Item 0 is the column a, so the constraints start at index 1. Columns and constraints share
    // one list in the order written.
    EXPECT_EQ(PrintTokenTreeUtf8(p.Item(1)), pk);
    EXPECT_EQ(PrintTokenTreeUtf8(p.Item(2)),
              "CONSTRAINT.UNIQUE[CLAUSE[COLUMN{n=b}], " + Nils(6) + "]");
    // With only ON DELETE given, the update rule stays nil and CASCADE goes to argument 4, so the
    // two rules cannot be mistaken for each other.
    EXPECT_EQ(PrintTokenTreeUtf8(p.Item(3)),
              "CONSTRAINT.FOREIGNKEY[CLAUSE[COLUMN{n=a}], TABLE{n=u}, CLAUSE[COLUMN{n=b}], nil, "
              "CLAUSE.CASCADE, nil, nil]");
    EXPECT_EQ(PrintTokenTreeUtf8(p.Item(4)),
              "CONSTRAINT.FOREIGNKEY[CLAUSE[COLUMN{n=a}], TABLE{n=u}, CLAUSE[COLUMN{n=b}], "
              "CLAUSE.RESTRICT, CLAUSE.SETDEFAULT, nil, nil]");
    EXPECT_EQ(p.Item(5)->TokenOperator, toCHECK);
    // The check keeps its source text, outer parentheses included. No space follows it here
    // because the parenthesis that closes the item list comes directly after; the inline check
    // above, followed by DESCRIPTION, is stored as '(a > 0) '.
    EXPECT_EQ(U8(p.Item(5)->TokenConstant), "(a > 0)");
    EXPECT_EQ(p.Item(5)->NumArguments(), 7);
  }
  // The word lists shrink as rules are read: the first ON may be followed by UPDATE or DELETE, but
  // after an update rule only DELETE is left. Once a delete rule is read, a further ON is not
  // taken, and the item list complains that it wanted a closing parenthesis.
  CheckCases({
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY)", "!Expected ( but instead found )"},
      {"CREATE TABLE t (a INTEGER, PRIMARY (a))", "!Expected KEY but instead found ("},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) u (b))",
       "!Expected REFERENCES but instead found u"},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES s.u (b))",
       "!Invalid expression . found, schema qualifier not allowed"},
      // The update rule must come first.
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES u (b) ON DELETE CASCADE ON UPDATE "
       "RESTRICT)",
       "!Expected ) but instead found ON"},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES u (b) ON x)",
       "!Expected UPDATE, DELETE but instead found x"},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES u (b) ON UPDATE CASCADE ON x)",
       "!Expected DELETE but instead found x"},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES u (b) ON UPDATE SET x)",
       "!Expected NULL, DEFAULT but instead found x"},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES u (b) ON UPDATE x)",
       "!Expected CASCADE, SET, RESTRICT, NO but instead found x"},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES u (b) ON UPDATE NO x)",
       "!Expected ACTION but instead found x"},
      {"CREATE TABLE t (a INTEGER, CONSTRAINT c x)",
       "!Expected PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK but instead found x"},
  });
}

// ---- LIKE -------------------------------------------------------------------------------

TEST(ParseTableTest, LikeOptions) {
  // LIKE puts a TABLE token in place of a column, with six positions in the order IDENTITY,
  // DEFAULTS, GENERATED, CONSTRAINTS, INDEXES, TRIGGERS. An included option is an empty CLAUSE, so
  // IDENTITY and INDEXES fill 0 and 4. An excluded option is nil, just like one not mentioned. An
  // option that has been included drops out of the accepted words, which is why a second IDENTITY
  // is refused with the five others listed.
  CheckCases({
      {"CREATE TABLE t (LIKE u INCLUDING IDENTITY INCLUDING INDEXES)",
       "DYNSTATEMENT.CREATE{id=10}[TABLE{n=t}, nil, nil, CLAUSE[CLAUSE.ADD[TABLE{n=u}[CLAUSE, nil, "
       "nil, nil, CLAUSE, nil]]], " +
           kNoAttributes + "]"},
      {"CREATE TABLE t (LIKE u EXCLUDING DEFAULTS, a INTEGER)",
       "DYNSTATEMENT.CREATE{id=10}[TABLE{n=t}, nil, nil, CLAUSE[CLAUSE.ADD[TABLE{n=u}[" + Nils(6) +
           "]], CLAUSE.ADD[COLUMN{n=a}[" + kInteger + ", nil, nil, nil, nil, nil]]], " +
           kNoAttributes + "]"},
      {"CREATE TABLE t (LIKE u INCLUDING IDENTITY INCLUDING IDENTITY)",
       "!Expected DEFAULTS, GENERATED, CONSTRAINTS, INDEXES, TRIGGERS but instead found IDENTITY"},
      {"CREATE TABLE t (LIKE u EXCLUDING x)",
       "!Expected IDENTITY, DEFAULTS, GENERATED, CONSTRAINTS, INDEXES, TRIGGERS but instead found "
       "x"},
      // With every option included, a further INCLUDING is not read.
      {"CREATE TABLE t (LIKE u INCLUDING IDENTITY INCLUDING DEFAULTS INCLUDING GENERATED INCLUDING "
       "CONSTRAINTS INCLUDING INDEXES INCLUDING TRIGGERS INCLUDING IDENTITY)",
       "!Expected ) but instead found INCLUDING"},
  });
}

// ---- ALTER TABLE ------------------------------------------------------------------------

TEST(ParseTableTest, AlterTableColumnChanges) {
  // For statements without table attributes. The NO BACKUP FILES case spells out its whole tree,
  // because it needs TRUE at position 17 after thirteen nils.
  auto alter = [](const std::string& Changes) {
    return "DYNSTATEMENT.ALTER{id=10}[TABLE{n=t}, nil, nil, CLAUSE[" + Changes + "], " + Nils(14) +
           "]";
  };
  // Columns in ALTER TABLE have eight positions: the six of CREATE TABLE, then the place given by
  // AT or MOVE TO, then the restart value. The operator on the COLUMN token tells the kind of
  // change, and for DROP DEFAULT it is the only sign, since the eight positions are nil. The word
  // COLUMN is optional. RENAME instead nests the new name as the single child of the old one. A
  // comma commits the parser to another change, so DROP c, at the end of the text is an error.
  CheckCases({
      {"ALTER TABLE t ADD COLUMN c INTEGER AT 1",
       alter("CLAUSE.ADD[COLUMN{n=c}[" + kInteger + ", nil, nil, nil, nil, nil, " + Int("1") +
             ", nil]]")},
      {"ALTER TABLE t ADD c INTEGER PRIMARY KEY NO BACKUP FILES",
       "DYNSTATEMENT.ALTER{id=10}[TABLE{n=t}, nil, nil, CLAUSE[CLAUSE.ADD[COLUMN{n=c}[" + kInteger +
           ", nil, nil, nil, CLAUSE[CONSTRAINT.PRIMARYKEY[" + Nils(6) + "]], nil, nil, nil]]], " +
           Nils(13) + ", " + kTrue + "]"},
      {"ALTER TABLE t ALTER COLUMN c AS INTEGER NOT NULL",
       alter("CLAUSE.ALTER[COLUMN{n=c}[" + kInteger +
             ", nil, nil, CLAUSE[nil, nil], nil, nil, nil, "
             "nil]]")},
      {"ALTER TABLE t ALTER COLUMN c MOVE TO 2",
       alter("CLAUSE.ALTER[COLUMN.MOVECOLUMN{n=c}[" + Nils(6) + ", " + Int("2") + ", nil]]")},
      {"ALTER TABLE t ALTER c SET 5",
       alter("CLAUSE.ALTER[COLUMN.SETDEFAULT{n=c}[nil, nil, CLAUSE.DEFAULT{'5'}[" + Int("5") +
             "], " + Nils(5) + "]]")},
      {"ALTER TABLE t ALTER c DROP DEFAULT",
       alter("CLAUSE.ALTER[COLUMN.DROPDEFAULT{n=c}[" + Nils(8) + "]]")},
      {"ALTER TABLE t ALTER c DESCRIPTION 'd'",
       alter("CLAUSE.ALTER[COLUMN.SETDESC{n=c}[" + Nils(5) + ", " + Str("d") + ", nil, nil]]")},
      {"ALTER TABLE t ALTER c RESTART WITH 100",
       alter("CLAUSE.ALTER[COLUMN.RESTARTIDENTITY{n=c}[" + Nils(7) + ", " + Int("100") + "]]")},
      {"ALTER TABLE t RENAME COLUMN c TO d", alter("CLAUSE.RENAME[COLUMN{n=c}[COLUMN{n=d}]]")},
      {"ALTER TABLE t DROP c, DROP d", alter("CLAUSE.DROP[COLUMN{n=c}], CLAUSE.DROP[COLUMN{n=d}]")},
      {"ALTER TABLE t",
       "DYNSTATEMENT.ALTER{id=10}[TABLE{n=t}, nil, nil, CLAUSE, " + Nils(14) + "]"},
      {"ALTER TABLE t ALTER c x",
       "!Expected SET, DROP, MOVE, DESCRIPTION, RESTART but instead found x"},
      {"ALTER TABLE t ALTER c DROP x", "!Expected DEFAULT but instead found x"},
      {"ALTER TABLE t ALTER c MOVE 2", "!Expected TO but instead found 2"},
      {"ALTER TABLE t ALTER c RESTART 2", "!Expected WITH but instead found 2"},
      {"ALTER TABLE t RENAME c d", "!Expected TO but instead found d"},
      {"ALTER TABLE t DROP c,", "!Missing ADD, ALTER, RENAME, DROP"},
      {"ALTER TABLE t DROP c, x", "!Expected ADD, ALTER, RENAME, DROP but instead found x"},
      {"ALTER TABLE t ADD c VARCHAR", "!Missing ("},
      {"ALTER TABLE t ADD c INTEGER)",
       "!Expected PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK but instead found )"},
      {"ALTER TABLE d.t DROP c", "!Invalid expression . found, schema qualifier not allowed"},
  });
}

// ADD accepts a constraint with or without a name, while ALTER, RENAME and DROP find it by name
// and therefore need the word CONSTRAINT.
TEST(ParseTableTest, AlterTableConstraintChanges) {
  auto alter = [](const std::string& Changes) {
    return "DYNSTATEMENT.ALTER{id=10}[TABLE{n=t}, nil, nil, CLAUSE[" + Changes + "], " + Nils(14) +
           "]";
  };
  // ADD and ALTER ... AS build the seven-argument table-level constraint, with the error clause at
  // 5 and the description at 6. A change of the description alone builds a SETDESC token of six
  // arguments with the text at 5, so the operator must be looked at before the description is
  // read. A bare REFERENCES is refused at this level, where a foreign key starts with FOREIGN KEY;
  // the message has the same word list as for a column.
  CheckCases({
      {"ALTER TABLE t ADD CONSTRAINT k UNIQUE (a) DESCRIPTION 'd'",
       alter("CLAUSE.ADD[CONSTRAINT.UNIQUE{n=k}[CLAUSE[COLUMN{n=a}], " + Nils(5) + ", " + Str("d") +
             "]]")},
      {"ALTER TABLE t ADD PRIMARY KEY (a)",
       alter("CLAUSE.ADD[CONSTRAINT.PRIMARYKEY[CLAUSE[COLUMN{n=a}], " + Nils(6) + "]]")},
      {"ALTER TABLE t ALTER CONSTRAINT k AS CHECK (a > 1) ERROR CODE 1 MESSAGE 'm'",
       alter("CLAUSE.ALTER[CONSTRAINT.CHECK{'(a > 1) ' n=k}[BINARY.GT{dt=4 paren}(COLUMNREF{n=a}"
             "[nil, nil], " +
             Int("1") + "), " + Nils(4) + ", CLAUSE[" + Int("1") + ", " + Str("m") + "], nil]]")},
      {"ALTER TABLE t ALTER CONSTRAINT k DESCRIPTION 'd'",
       alter("CLAUSE.ALTER[CONSTRAINT.SETDESC{n=k}[" + Nils(5) + ", " + Str("d") + "]]")},
      {"ALTER TABLE t RENAME CONSTRAINT k TO j",
       alter("CLAUSE.RENAME[CONSTRAINT{n=k}[CONSTRAINT{n=j}]]")},
      {"ALTER TABLE t DROP CONSTRAINT k, DROP c",
       alter("CLAUSE.DROP[CONSTRAINT{n=k}], CLAUSE.DROP[COLUMN{n=c}]")},
      {"ALTER TABLE t ALTER PRIMARY KEY (a)", "!Expected CONSTRAINT but instead found PRIMARY"},
      {"ALTER TABLE t DROP UNIQUE (a)", "!Expected CONSTRAINT but instead found UNIQUE"},
      {"ALTER TABLE t ADD PRIMARY KEY", "!Missing ("},
      {"ALTER TABLE t ALTER CONSTRAINT k AS PRIMARY KEY", "!Missing ("},
      {"ALTER TABLE t ALTER CONSTRAINT k x", "!Expected AS, DESCRIPTION but instead found x"},
      {"ALTER TABLE t ADD CONSTRAINT k REFERENCES u (b)",
       "!Expected PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK but instead found REFERENCES"},
  });
}

// ALTER hands ALTER TABLE over to the table grammar.
TEST(ParseTableTest, AlterTableThroughStatementEntry) {
  // Uses the general statement entry instead of TableEntry, so that the dispatch on ALTER and the
  // closing semicolon are covered as well.
  TParseOutcome out = ParseWith("ALTER TABLE t DROP c;", {}, StatementEntry());
  EXPECT_TRUE(out.Ok) << out.Message;
  // The tree has to be the same as the one the table entry gives for DROP c, which shows that the
  // dispatch adds no wrapper around it.
  EXPECT_EQ(out.Tree,
            "DYNSTATEMENT.ALTER{id=10}[TABLE{n=t}, nil, nil, CLAUSE[CLAUSE.DROP[COLUMN{n=c}]], " +
                Nils(14) + "]");
}

}  // namespace zqbparsetable_test
