// Table definitions: CREATE [TEMPORARY] TABLE and ALTER TABLE, with the
// clause readers they are built from (table attributes, column options,
// constraints). Both statements give one data-definition token
// (ttDYNSTATEMENT, toCREATE or toALTER, TokenID 10) whose arguments are:
//   0      the table name (no schema qualifier; TokenID 1 for TEMPORARY)
//   1      CREATE: AS clause (0 query, 1 empty clause for WITH DATA or nil)
//   2      CREATE: FROM clause (0 table list or nil, 1 updates, 2 store)
//   3      clause of toADD items (CREATE) or of toADD / toALTER / toRENAME /
//          toDROP changes (ALTER); may be empty
//   4..17  table attributes, each nil when absent:
//          4 DESCRIPTION, 5 VERSION, 6 READONLY TRUE / READWRITE FALSE,
//          7 ENCRYPTED TRUE / UNENCRYPTED FALSE, 8 INDEX PAGE SIZE,
//          9 BLOB BLOCK SIZE, 10 PUBLISH BLOCK SIZE, 11 PUBLISH COMPRESSION,
//          12 MAX ROW, 13 MAX INDEX, 14 MAX BLOB, 15 MAX PUBLISH BUFFER SIZE,
//          16 ATTRIBUTES, 17 NO BACKUP FILES TRUE
// Column token (ttCOLUMN, the name):
//   0 data type, 1 COMPRESSION clause, 2 GENERATED / COMPUTED / DEFAULT
//   clause, 3 NOT NULL clause, 4 clause of inline constraints, 5 description;
//   ALTER TABLE adds 6 (AT operand / MOVE TO position) and 7 (RESTART WITH).
// Constraint token (ttCONSTRAINT, Name, toPRIMARYKEY / toUNIQUE /
// toFOREIGNKEY / toCHECK):
//   0 own column list or CHECK condition, 1 referenced table, 2 referenced
//   column list, 3 update action, 4 delete action, 5 ERROR CODE clause,
//   6 description (table-level constraints only).
// Every value read by these clauses is a primary with no options. Every
// routine keeps what it builds inside a TZQBTokenPtr or a token it already
// owns, so a syntax error frees it.
#include <string>
#include <string_view>

#include "engine/sql/zqbparseclauses.h"
#include "engine/sql/zqbparser.h"
#include "engine/values/zqbdatatype.h"

namespace {

// ParseCreateTable and ParseAlterTable both store this in TokenID, so the two statements carry the
// same table code and differ only in toCREATE or toALTER.
constexpr int32_t kTableKindCode = 10;

// Arguments are found by position, so an absent clause still has to take its slot. Leaving out one
// nil shifts every later argument of the token down by one.
void AddNils(TZQBExprToken* Token, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) Token->AddArgument(nullptr);
}

// REFERENCES is not in this list because the short foreign key form belongs to a column
// definition; a table-level foreign key has to begin with FOREIGN KEY or a CONSTRAINT name.
bool IsConstraintStart(const TZQBExprParser& P) {
  return TokenIsAnyKeyword(P, {u"CONSTRAINT", u"PRIMARY", u"UNIQUE", u"FOREIGN", u"CHECK"});
}

// The tokens that end the inline constraints of a column definition.
bool EndsColumnDefinition(const TZQBExprParser& P, bool Alter) {
  // A comma starts the next item or change, and the line terminator ends the statement. Without
  // these stops the loop in ParseColumnDefinition would hand them to ParseConstraint, which would
  // raise an error.
  if (P.Token() == ZQB_TOKEN_END || P.TokenIsChar(u',') || P.TokenIsChar(P.GetLineTerm()))
    return true;
  // What may follow a column differs by statement. In CREATE the closing parenthesis ends it; in
  // ALTER it may be the AT position or NO, the start of the NO BACKUP FILES attribute.
  if (Alter ? TokenIsAnyKeyword(P, {u"AT", u"NO"}) : P.TokenIsChar(u')')) return true;
  // DESCRIPTION may still belong to the column, while the other words begin table attributes. A
  // new table attribute that can follow a column in ALTER TABLE needs its first keyword here, or
  // it would be taken for a constraint.
  return TokenIsAnyKeyword(
      P, {u"DESCRIPTION", u"VERSION", u"READONLY", u"READWRITE", u"ENCRYPTED", u"UNENCRYPTED",
          u"INDEX", u"BLOB", u"PUBLISH", u"MAX", u"ATTRIBUTES"});
}

// Positions 0 to 5 of a column definition, appended to Column.
void ParseColumnDefinition(TZQBExprParser& P, TZQBExprToken* Column, TZQBParseOptions O,
                           bool Alter) {
  // The type token is handed to Column while still empty and filled through the raw pointer, so
  // Column already owns it if ParseDataType raises an error.
  TZQBTokenPtr dataType = P.CreateToken(ttDATATYPE, toNONE);
  TZQBExprToken* type = dataType.get();
  Column->AddArgument(dataType.release());  // 0
  // The last argument makes a length compulsory for variable-length types: VARCHAR(20) passes and
  // VARCHAR alone is an error, while plain CHAR gets the default length "1".
  P.ParseDataType(type, O, true);
  Column->AddArgument(P.ParseColumnCompression().release());  // 1
  // The three forms share slot 2, so a column has at most one of them. ParseColumnDefault(true)
  // returns nil when DEFAULT is not there either, which fills the slot for a plain column.
  if (P.TokenIsKeyword(u"GENERATED"))                         // 2
    Column->AddArgument(P.ParseGenerated().release());
  else if (P.TokenIsKeyword(u"COMPUTED"))
    Column->AddArgument(P.ParseComputed().release());
  else
    Column->AddArgument(P.ParseColumnDefault(true).release());
  Column->AddArgument(P.ParseNotNull().release());  // 3
  // Slot 4 is nil when no constraint follows, so a clause found there holds at least one
  // constraint.
  if (EndsColumnDefinition(P, Alter)) {             // 4
    Column->AddArgument(nullptr);
  } else {
    TZQBExprToken* constraints = AddClause(P, Column);
    do {
      // An inline constraint applies to its own column, so its column list is forbidden. Dropping
      // poColumnsRequired also opens the short REFERENCES form in ParseConstraintBody.
      TZQBTokenPtr constraint = P.ParseConstraint(O - poColumnsRequired + poColumnsNotAllowed);
      // ParseConstraint leaves exactly five arguments, 0 to 4, which is why the ERROR CODE clause
      // lands in slot 5 here.
      constraint->AddArgument(P.ParseErrorCodeMessage().release());  // 5
      constraints->AddArgument(constraint.release());
    } while (!EndsColumnDefinition(P, Alter));
  }
  // A DESCRIPTION at this point goes to the column, even in ALTER TABLE where a table DESCRIPTION
  // could follow too. The table's own one is read only after the last change.
  Column->AddArgument(P.ParseColumnDescription().release());  // 5
}

// A table-level constraint with its ERROR CODE clause and description.
TZQBTokenPtr ParseTableConstraint(TZQBExprParser& P, TZQBParseOptions O) {
  // Here no column is implied, so PRIMARY KEY, UNIQUE and FOREIGN KEY must name their columns in
  // parentheses.
  TZQBTokenPtr constraint = P.ParseConstraint(O + poColumnsRequired);
  constraint->AddArgument(P.ParseErrorCodeMessage().release());       // 5
  constraint->AddArgument(P.ParseConstraintDescription().release());  // 6
  return constraint;
}

// LIKE table [INCLUDING option | EXCLUDING option ...]: the table token
// with one argument per option (an empty clause when included).
TZQBTokenPtr ParseLikeTable(TZQBExprParser& P, TZQBParseOptions O) {
  static const char16_t* const kOptions[] = {u"IDENTITY",    u"DEFAULTS", u"GENERATED",
                                             u"CONSTRAINTS", u"INDEXES",  u"TRIGGERS"};
  constexpr int32_t kCount = 6;
  P.NextToken();  // LIKE
  TZQBTokenPtr table = P.ParseTableName(O, std::u16string());
  // Six nil slots are made first so that options can be written in any order and each still lands
  // at the index of its name in kOptions.
  AddNils(table.get(), kCount);
  auto anyNil = [&] {
    for (int32_t i = 0; i < kCount; ++i)
      if (table->Argument(i) == nullptr) return true;
    return false;
  };
  // Once all six options are included the loop stops without reading further, so another INCLUDING
  // stays as the current token for the caller.
  while (anyNil() && (P.TokenIsKeyword(u"INCLUDING") || P.TokenIsKeyword(u"EXCLUDING"))) {
    const bool including = P.TokenIsKeyword(u"INCLUDING");
    P.NextToken();
    int32_t found = -1;
    for (int32_t i = 0; i < kCount && found < 0; ++i)
      if (P.TokenIsKeyword(kOptions[i])) found = i;
    // An unknown word and a second INCLUDING of the same option share one error. After INCLUDING
    // IDENTITY, a repeated INCLUDING IDENTITY reports the five options that are still nil.
    if (found < 0 || (including && table->Argument(found) != nullptr)) {
      std::u16string expected;
      for (int32_t i = 0; i < kCount; ++i)
        if (table->Argument(i) == nullptr) TZQBExprParser::AppendListItem(expected, kOptions[i]);
      P.ExpectedError(expected);
    }
    // ExpectedError does not return, so found is a valid index from 0 to 5 here. EXCLUDING sets
    // nothing, and an option that was never mentioned is nil as well.
    if (including) table->SetArgument(found, P.CreateToken(ttCLAUSE, toNONE).release());
    P.NextToken();
  }
  return table;
}

// The constraint change after ADD, ALTER, RENAME or DROP of ALTER TABLE.
void ParseConstraintChange(TZQBExprParser& P, TZQBExprToken* Change, TZQBParseOptions O) {
  if (Change->TokenOperator == toADD) {
    // The CONSTRAINT keyword is left for ParseConstraint because a new constraint may be unnamed:
    // both ADD PRIMARY KEY (id) and ADD CONSTRAINT pk PRIMARY KEY (id) arrive here.
    Change->AddArgument(ParseTableConstraint(P, O).release());
    return;
  }
  // An existing constraint can only be addressed by name. The caller also comes here for PRIMARY,
  // UNIQUE, FOREIGN and CHECK, so DROP PRIMARY KEY fails at this line.
  P.ExpectKeyword(u"CONSTRAINT");
  TZQBTokenPtr name = P.ParseConstraintName();
  TZQBExprToken* constraint = name.get();
  Change->AddArgument(name.release());
  switch (Change->TokenOperator) {
    case toALTER:
      if (P.AcceptKeyword(u"AS")) {
        // The name has already been read into this token, so only the body is parsed. It appends
        // arguments 0 to 4 and sets the operator to the constraint kind.
        P.ParseConstraintBody(constraint, O + poColumnsRequired);
        constraint->AddArgument(P.ParseErrorCodeMessage().release());       // 5
        constraint->AddArgument(P.ParseConstraintDescription().release());  // 6
      } else if (P.AcceptKeyword(u"DESCRIPTION")) {
        constraint->TokenOperator = toSETDESC;
        AddNils(constraint, 5);
        constraint->AddArgument(ParseOperand(P).release());  // 5
      } else {
        P.ExpectedError(u"AS, DESCRIPTION");
      }
      break;
    case toRENAME:
      P.ExpectKeyword(u"TO");
      // For a rename the new name is argument 0 and the only argument; the token itself carries
      // the old name.
      constraint->AddArgument(P.ParseConstraintName().release());
      break;
    default:  // toDROP: the name alone
      break;
  }
}

// The column change after ADD, ALTER, RENAME or DROP [COLUMN] of ALTER TABLE.
void ParseColumnChange(TZQBExprParser& P, TZQBExprToken* Change, TZQBParseOptions O) {
  // COLUMN is optional, so ADD COLUMN c INTEGER and ADD c INTEGER build the same tokens.
  P.AcceptKeyword(u"COLUMN");
  TZQBTokenPtr name = P.ParseColumnName();
  TZQBExprToken* column = name.get();
  Change->AddArgument(name.release());
  switch (Change->TokenOperator) {
    case toADD:
      ParseColumnDefinition(P, column, O, true);
      // The definition has filled slots 0 to 5, so the optional AT operand falls into 6. Slot 7
      // serves only RESTART WITH and stays nil for a new column.
      column->AddArgument(ParseOptionalOperand(P, u"AT").release());  // 6
      column->AddArgument(nullptr);                                   // 7
      break;
    case toALTER:
      // AS replaces the whole definition and leaves the column's operator unchanged. The other
      // forms change one property and mark it by setting the operator.
      if (P.AcceptKeyword(u"AS")) {
        ParseColumnDefinition(P, column, O, true);
        AddNils(column, 2);
        break;
      }
      // Each single-property form below pads to eight arguments in all. MOVE TO, for example, has
      // 2 nils here, 4 more, the position in slot 6 and a last nil in slot 7.
      AddNils(column, 2);  // 0, 1
      if (P.AcceptKeyword(u"MOVE")) {
        P.ExpectKeyword(u"TO");
        column->TokenOperator = toMOVECOLUMN;
        AddNils(column, 4);                              // 2 to 5
        column->AddArgument(ParseOperand(P).release());  // 6
        column->AddArgument(nullptr);                    // 7
      } else if (P.AcceptKeyword(u"SET")) {
        column->TokenOperator = toSETDEFAULT;
        column->AddArgument(P.ParseColumnDefault(false).release());  // 2
        AddNils(column, 5);                                          // 3 to 7
      } else if (P.AcceptKeyword(u"DROP")) {
        P.ExpectKeyword(u"DEFAULT");
        column->TokenOperator = toDROPDEFAULT;
        AddNils(column, 6);  // 2 to 7
      } else if (P.AcceptKeyword(u"DESCRIPTION")) {
        column->TokenOperator = toSETDESC;
        AddNils(column, 3);                              // 2 to 4
        column->AddArgument(ParseOperand(P).release());  // 5
        AddNils(column, 2);                              // 6, 7
      } else if (P.AcceptKeyword(u"RESTART")) {
        P.ExpectKeyword(u"WITH");
        column->TokenOperator = toRESTARTIDENTITY;
        AddNils(column, 5);                              // 2 to 6
        column->AddArgument(ParseOperand(P).release());  // 7
      } else {
        P.ExpectedError(u"SET, DROP, MOVE, DESCRIPTION, RESTART");
      }
      break;
    case toRENAME:
      P.ExpectKeyword(u"TO");
      // As with constraints, the new name is argument 0 of the token that holds the old name.
      column->AddArgument(P.ParseColumnName().release());
      break;
    default:  // toDROP: the column alone
      break;
  }
}

// The operator of the change the current token begins, or toNONE.
TZQBTokenOperator ChangeOperator(const TZQBExprParser& P) {
  // The keyword is only tested and not consumed, so ParseTableAlterations can call this once to
  // see whether changes exist and again to read the first one.
  if (P.TokenIsKeyword(u"ADD")) return toADD;
  if (P.TokenIsKeyword(u"ALTER")) return toALTER;
  if (P.TokenIsKeyword(u"RENAME")) return toRENAME;
  if (P.TokenIsKeyword(u"DROP")) return toDROP;
  return toNONE;
}

}  // namespace

// ---- Statements ------------------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseCreateTable(TZQBParseOptions O) {
  // TEMPORARY comes before TABLE but is recorded on the name token, which does not exist yet, so
  // the answer is kept until the name has been read.
  const bool temporary = AcceptKeyword(u"TEMPORARY");
  ExpectKeyword(u"TABLE");
  TZQBTokenPtr token = CreateToken(ttDYNSTATEMENT, toCREATE);
  token->TokenID = kTableKindCode;
  TZQBTokenPtr name = ParseStatementTableName(*this, O);
  if (temporary) name->TokenID = 1;
  token->AddArgument(name.release());  // 0
  // The order of these two calls sets the argument positions: the definition appends 1 to 3 and
  // the attributes 4 to 17, both by appending to what is already there.
  ParseTableDefinition(token.get(), O);
  ParseTableAttributes(token.get());
  return token;
}

// Builds the same argument layout as ParseCreateTable. Slots 1 and 2 stay nil, and slot 3 holds
// changes instead of column and constraint items.
TZQBTokenPtr TZQBExprParser::ParseAlterTable(TZQBParseOptions O) {
  ExpectKeyword(u"TABLE");
  TZQBTokenPtr token = CreateToken(ttDYNSTATEMENT, toALTER);
  token->TokenID = kTableKindCode;
  token->AddArgument(ParseStatementTableName(*this, O).release());
  ParseTableAlterations(token.get(), O);
  ParseTableAttributes(token.get());
  return token;
}

void TZQBExprParser::ParseTableDefinition(TZQBExprToken* Token, TZQBParseOptions O) {
  // Called with only the name present, so first is 1. The AS and FROM slots start as nil and are
  // replaced below, while the items clause goes to slot 3 at once and stays empty for AS and FROM.
  const int32_t first = Token->NumArguments();  // position 1
  AddNils(Token, 2);
  TZQBExprToken* items = AddClause(*this, Token);

  if (TokenIsKeyword(u"AS")) {
    TZQBTokenPtr clause = CreateToken(ttCLAUSE, toNONE);
    TZQBExprToken* as = clause.get();
    // The clause goes into the statement token before its query is parsed, so the token owns it if
    // the query raises an error.
    Token->SetArgument(first, clause.release());
    NextToken();
    const bool parenthesized = AcceptChar(u'(');
    // ORDER BY, a row range and INTO are switched off for the defining query, whatever the
    // caller's options allow.
    TZQBTokenPtr query = ParseQuery(O + poNoOrderBy + poNoRange - poAllowInto);
    // The opening parenthesis is consumed here and not by ParseQuery, so the flag has to be set by
    // hand to keep the written form.
    if (parenthesized) query->Parentheses = true;
    as->AddArgument(query.release());
    if (parenthesized) ExpectChar(u')');
    // The WITH part is compulsory. WITH NO DATA stores nil as argument 1 and WITH DATA an empty
    // clause, so readers test for nil and not for content.
    ExpectKeyword(u"WITH");
    if (AcceptKeyword(u"NO")) {
      ExpectKeyword(u"DATA");
      as->AddArgument(nullptr);
    } else {
      TZQBTokenPtr withData = CreateToken(ttCLAUSE, toNONE);
      ExpectKeyword(u"DATA");
      as->AddArgument(withData.release());
    }
    return;
  }

  if (TokenIsKeyword(u"FROM")) {
    TZQBTokenPtr clause = CreateToken(ttCLAUSE, toNONE);
    TZQBExprToken* from = clause.get();
    // FROM uses slot 2, one after the AS clause.
    Token->SetArgument(first + 1, clause.release());
    NextToken();
    if (AcceptKeyword(u"PUBLISHED")) {
      ExpectKeyword(u"UPDATES");
      // The table list is optional: without TABLES its slot is nil, and with it at least one table
      // is read. The names take no qualifier because no options are passed.
      if (TokenIsKeyword(u"TABLES")) {
        TZQBExprToken* tables = AddClause(*this, from);
        NextToken();
        do {
          tables->AddArgument(ParseTableName(kNoOptions, std::u16string()).release());
        } while (AcceptChar(u','));
      } else {
        from->AddArgument(nullptr);
      }
      // Both FROM forms give three arguments. PUBLISHED UPDATES fills only 0, while UPDATES u IN
      // STORE s gives nil, u and s.
      AddNils(from, 2);
    } else if (AcceptKeyword(u"UPDATES")) {
      from->AddArgument(nullptr);
      from->AddArgument(ParseUpdatesName().release());
      ExpectKeyword(u"IN");
      ExpectKeyword(u"STORE");
      from->AddArgument(ParseStoreName().release());
    }
    // FROM followed by anything else leaves the clause empty; the statement
    // then fails at that token.
    return;
  }

  ExpectChar(u'(');
  do {
    // Every entry gets a toADD clause of its own, the same shape as an ADD change in ALTER TABLE,
    // with a table, constraint or column token as its single argument.
    TZQBExprToken* item = AddClause(*this, items, toADD);
    if (TokenIsKeyword(u"LIKE")) {
      item->AddArgument(ParseLikeTable(*this, O).release());
    } else if (IsConstraintStart(*this)) {
      item->AddArgument(ParseTableConstraint(*this, O).release());
    } else {
      // Anything that is neither LIKE nor a constraint start is taken as a column, so a misspelt
      // constraint keyword is read as a column name and the error shows up later.
      TZQBTokenPtr name = ParseColumnName();
      TZQBExprToken* column = name.get();
      item->AddArgument(name.release());
      ParseColumnDefinition(*this, column, O, false);
    }
  } while (AcceptChar(u','));
  ExpectChar(u')');
}

void TZQBExprParser::ParseTableAlterations(TZQBExprToken* Token, TZQBParseOptions O) {
  AddNils(Token, 2);
  TZQBExprToken* changes = AddClause(*this, Token);
  // Changes are optional: ALTER TABLE t VERSION 2 leaves the clause in slot 3 empty and goes
  // straight on to the attributes.
  if (ChangeOperator(*this) == toNONE) return;
  do {
    const TZQBTokenOperator op = ChangeOperator(*this);
    // After a comma the operator must be repeated. ADD a INTEGER, DROP b is accepted, while ADD a
    // INTEGER, b INTEGER fails at b.
    if (op == toNONE) ExpectedError(u"ADD, ALTER, RENAME, DROP");
    TZQBExprToken* change = AddClause(*this, changes, op);
    // Moves past the operator, so that the test below sees the word after it.
    NextToken();
    if (IsConstraintStart(*this))
      ParseConstraintChange(*this, change, O);
    else
      ParseColumnChange(*this, change, O);
  } while (AcceptChar(u','));
}

// ---- Table attributes ----------------------------------------------------------------

void TZQBExprParser::ParseTableAttributes(TZQBExprToken* Token) {
  // The calls fix the written order as well as the slots. With VERSION written before DESCRIPTION,
  // the DESCRIPTION is no longer looked for and remains unread when this routine ends.
  AddOptionalOperand(*this, Token, u"DESCRIPTION");                                       // 4
  AddOptionalOperand(*this, Token, u"VERSION");                                           // 5
  // These two slots have three states: TRUE for the first keyword, FALSE for the second, nil when
  // neither is written.
  Token->AddArgument(ParseBooleanChoice(*this, u"READONLY", u"READWRITE").release());     // 6
  Token->AddArgument(ParseBooleanChoice(*this, u"ENCRYPTED", u"UNENCRYPTED").release());  // 7
  AddOptionalOperand(*this, Token, {u"INDEX", u"PAGE", u"SIZE"});                         // 8
  AddOptionalOperand(*this, Token, {u"BLOB", u"BLOCK", u"SIZE"});                         // 9
  if (AcceptKeyword(u"PUBLISH")) {  // 10, 11
    if (AcceptKeyword(u"BLOCK")) {
      ExpectKeyword(u"SIZE");
      Token->AddArgument(ParseOperand(*this).release());
      // The second PUBLISH is consumed only when COMPRESSION follows it, so any other use of the
      // word is left in place. BLOCK SIZE must come first; after COMPRESSION no further PUBLISH is
      // read.
      if (TokenIsKeyword(u"PUBLISH") && NextTokenIsKeyword(u"COMPRESSION")) {
        NextToken();
        NextToken();
        Token->AddArgument(ParseOperand(*this).release());
      } else {
        Token->AddArgument(nullptr);
      }
    } else if (AcceptKeyword(u"COMPRESSION")) {
      Token->AddArgument(nullptr);
      Token->AddArgument(ParseOperand(*this).release());
    } else {
      ExpectedError(u"BLOCK, COMPRESSION");
    }
  } else {
    AddNils(Token, 2);
  }

  // 12 to 15: MAX ... BUFFER SIZE in any order, each at most once.
  static const char16_t* const kBuffers[] = {u"ROW", u"INDEX", u"BLOB", u"PUBLISH"};
  constexpr int32_t kBufferCount = 4;
  // With the name, the three definition slots and eight attributes present, base is 12. ROW,
  // INDEX, BLOB and PUBLISH therefore map to 12, 13, 14 and 15 in whatever order they are written.
  const int32_t base = Token->NumArguments();
  AddNils(Token, kBufferCount);
  auto firstNil = [&] {
    for (int32_t i = 0; i < kBufferCount; ++i)
      if (Token->Argument(base + i) == nullptr) return i;
    return -1;
  };
  // The nil test comes first so that MAX is not consumed once all four slots are filled. It also
  // guarantees that firstNil() is a valid index in the error below.
  while (firstNil() >= 0 && AcceptKeyword(u"MAX")) {
    int32_t slot = -1;
    for (int32_t i = 0; i < kBufferCount && slot < 0; ++i)
      if (TokenIsKeyword(kBuffers[i]) && Token->Argument(base + i) == nullptr) slot = i;
    // Covers an unknown word and a repeated one. If MAX BLOB BUFFER SIZE is given twice and ROW
    // was not given, the second one reports that ROW was expected.
    if (slot < 0) ExpectedError(kBuffers[firstNil()]);
    NextToken();
    ExpectKeyword(u"BUFFER");
    ExpectKeyword(u"SIZE");
    Token->SetArgument(base + slot, ParseOperand(*this).release());
  }

  AddOptionalOperand(*this, Token, u"ATTRIBUTES");                           // 16
  ParseNoBackupFiles(Token);                                                 // 17
}

// ---- Column clauses ------------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseColumnCompression() {
  // A nil result means the clause is absent and nothing was read; a present clause has the level
  // as its one argument.
  if (!TokenIsKeyword(u"COMPRESSION")) return nullptr;
  TZQBTokenPtr clause = CreateToken(ttCLAUSE, toNONE);
  NextToken();
  clause->AddArgument(ParseOperand(*this).release());
  return clause;
}

TZQBTokenPtr TZQBExprParser::ParseColumnDefault(bool KeywordRequired) {
  // With KeywordRequired the clause is optional, and nil tells ParseColumnDefinition that the
  // column has no default.
  if (KeywordRequired && !TokenIsKeyword(u"DEFAULT")) return nullptr;
  TZQBTokenPtr clause = CreateToken(ttCLAUSE, toDEFAULT);
  if (KeywordRequired) NextToken();
  // BeginLiteral and EndLiteral enclose just the expression, so the clause carries both its source
  // text in TokenConstant and its parsed tree as argument 0. Calling BeginLiteral before the
  // keyword is passed would put DEFAULT into the text.
  BeginLiteral();
  TZQBTokenPtr expression = ParseAddExpr(kNoOptions);
  std::u16string text = EndLiteral();
  // A bytes literal's text starts at its apostrophe: the X keeps it a
  // bytes literal when the text is parsed again.
  if (expression->DataType() == ZQB_DT_BYTES) text = u"X" + text;
  clause->TokenConstant = text;
  clause->AddArgument(expression.release());
  return clause;
}

namespace {

// The optional "( START WITH s [, INCREMENT BY i] )" of an identity column.
void ParseIdentityOptions(TZQBExprParser& P, TZQBExprToken* Clause) {
  if (!P.AcceptChar(u'(')) {
    // Two nils mean that no options were written. With START WITH alone the clause has one
    // argument, so check the count before reading the increment.
    AddNils(Clause, 2);
    return;
  }
  P.ExpectKeyword(u"START");
  P.ExpectKeyword(u"WITH");
  Clause->AddArgument(ParseOperand(P).release());
  if (!P.TokenIsChar(u')')) {
    P.ExpectChar(u',');
    P.ExpectKeyword(u"INCREMENT");
    P.ExpectKeyword(u"BY");
    Clause->AddArgument(ParseOperand(P).release());
  }
  P.ExpectChar(u')');
}

}  // namespace

TZQBTokenPtr TZQBExprParser::ParseGenerated() {
  TZQBTokenPtr clause = CreateToken(ttCLAUSE, toNONE);
  // The caller has already tested for GENERATED, so it is skipped unchecked. Calling this at
  // another token would silently drop that token.
  NextToken();  // GENERATED
  if (AcceptKeyword(u"ALWAYS")) {
    ExpectKeyword(u"AS");
    if (AcceptKeyword(u"IDENTITY")) {
      clause->TokenOperator = toIDENTITY;
      ParseIdentityOptions(*this, clause.get());
    } else {
      clause->TokenOperator = toGENERATED;
      // NOT NULL may directly follow the expression and is read next by ParseNotNull, the case
      // poCheckForNotNull is passed for.
      BeginLiteral();
      clause->AddArgument(ParseOrExpr({poCheckForNotNull}).release());
      clause->TokenConstant = EndLiteral();
    }
  } else if (AcceptKeyword(u"BY")) {
    ExpectKeyword(u"DEFAULT");
    ExpectKeyword(u"AS");
    ExpectKeyword(u"IDENTITY");
    // BY DEFAULT exists only for identity columns; a separate operator keeps it apart from ALWAYS
    // AS IDENTITY, with the same options behind it.
    clause->TokenOperator = toDEFAULTIDENTITY;
    ParseIdentityOptions(*this, clause.get());
  } else {
    ExpectedError(u"ALWAYS, BY");
  }
  return clause;
}

TZQBTokenPtr TZQBExprParser::ParseComputed() {
  TZQBTokenPtr clause = CreateToken(ttCLAUSE, toCOMPUTED);
  NextToken();  // COMPUTED
  ExpectKeyword(u"ALWAYS");
  ExpectKeyword(u"AS");
  BeginLiteral();
  // Same scheme as a generated expression, text and tree together, but poNoUDFs is added as a
  // further restriction.
  clause->AddArgument(ParseOrExpr({poCheckForNotNull, poNoUDFs}).release());
  clause->TokenConstant = EndLiteral();
  return clause;
}

TZQBTokenPtr TZQBExprParser::ParseNotNull() {
  if (!TokenIsKeyword(u"NOT")) return nullptr;
  TZQBTokenPtr clause = CreateToken(ttCLAUSE, toNONE);
  NextToken();
  ExpectKeyword(u"NULL");
  if (AcceptKeyword(u"ERROR")) {
    ExpectKeyword(u"CODE");
    clause->AddArgument(ParseOperand(*this).release());
    ExpectKeyword(u"MESSAGE");
    clause->AddArgument(ParseOperand(*this).release());
  } else {
    // A plain NOT NULL still returns a clause, with two nils for code and message. Only a nil
    // clause means that the column accepts nulls.
    AddNils(clause.get(), 2);
  }
  return clause;
}

TZQBTokenPtr TZQBExprParser::ParseColumnDescription() {
  return ParseOptionalOperand(*this, u"DESCRIPTION");
}

TZQBTokenPtr TZQBExprParser::ParseConstraintDescription() {
  return ParseOptionalOperand(*this, u"DESCRIPTION");
}

TZQBTokenPtr TZQBExprParser::ParseErrorCodeMessage() {
  // Unlike the ERROR part of NOT NULL, this is a clause of its own and is nil when absent. CODE
  // and MESSAGE come as a pair, so neither can be given alone.
  if (!TokenIsKeyword(u"ERROR")) return nullptr;
  TZQBTokenPtr clause = CreateToken(ttCLAUSE, toNONE);
  NextToken();
  ExpectKeyword(u"CODE");
  clause->AddArgument(ParseOperand(*this).release());
  ExpectKeyword(u"MESSAGE");
  clause->AddArgument(ParseOperand(*this).release());
  return clause;
}

// ---- Constraints -----------------------------------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseConstraint(TZQBParseOptions O) {
  TZQBTokenPtr constraint = CreateToken(ttCONSTRAINT, toNONE);
  // The name is optional and stays unset on the token when CONSTRAINT is not written.
  if (AcceptKeyword(u"CONSTRAINT")) {
    if (!TokenIsName()) ExpectedError(u"constraint name");
    constraint->Name = GetTokenValue();
    NextToken();
  }
  ParseConstraintBody(constraint.get(), O);
  return constraint;
}

// Whatever the kind, the body appends exactly five arguments. Callers add the ERROR CODE clause
// straight after it, so a new kind must keep that count.
void TZQBExprParser::ParseConstraintBody(TZQBExprToken* Constraint, TZQBParseOptions O) {
  // Positions 1 to 4 of a foreign key, after REFERENCES.
  auto references = [&] {
    Constraint->AddArgument(ParseStatementTableName(*this, O).release());  // 1
    // The options are turned round for the referenced side: its column list is compulsory even for
    // an inline constraint. If poColumnsNotAllowed were kept, the list would be skipped and its
    // parenthesis left unread.
    Constraint->AddArgument(
        ParseConstraintColumns(O + poColumnsRequired - poColumnsNotAllowed).release());  // 2
    ParseReferentialActions(Constraint);                                                 // 3, 4
  };
  if (AcceptKeyword(u"PRIMARY")) {
    ExpectKeyword(u"KEY");
    Constraint->TokenOperator = toPRIMARYKEY;
    Constraint->AddArgument(ParseConstraintColumns(O).release());
    AddNils(Constraint, 4);
  } else if (AcceptKeyword(u"UNIQUE")) {
    Constraint->TokenOperator = toUNIQUE;
    Constraint->AddArgument(ParseConstraintColumns(O).release());
    AddNils(Constraint, 4);
  } else if (AcceptKeyword(u"FOREIGN")) {
    ExpectKeyword(u"KEY");
    Constraint->TokenOperator = toFOREIGNKEY;
    Constraint->AddArgument(ParseConstraintColumns(O).release());
    ExpectKeyword(u"REFERENCES");
    references();
  } else if (!O.Contains(poColumnsRequired) && AcceptKeyword(u"REFERENCES")) {
    Constraint->TokenOperator = toFOREIGNKEY;
    Constraint->AddArgument(nullptr);
    references();
  } else if (AcceptKeyword(u"CHECK")) {
    Constraint->TokenOperator = toCHECK;
    // The condition is kept as source text as well as a tree, as for generated columns; the text
    // starts after the CHECK keyword.
    BeginLiteral();
    Constraint->AddArgument(ParseOrExpr(kNoOptions).release());
    Constraint->TokenConstant = EndLiteral();
    AddNils(Constraint, 4);
  } else {
    ExpectedError(u"PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK");
  }
}

TZQBTokenPtr TZQBExprParser::ParseConstraintColumns(TZQBParseOptions O) {
  // This test comes before the others, so poColumnsNotAllowed wins if both options are set. With
  // neither option the list is optional and only an opening parenthesis starts it.
  if (O.Contains(poColumnsNotAllowed)) return nullptr;
  if (!O.Contains(poColumnsRequired) && !TokenIsChar(u'(')) return nullptr;
  TZQBTokenPtr list = CreateToken(ttCLAUSE, toNONE);
  ExpectChar(u'(');
  do {
    list->AddArgument(ParseColumnName().release());
  } while (AcceptChar(u','));
  ExpectChar(u')');
  return list;
}

void TZQBExprParser::ParseReferentialActions(TZQBExprToken* Constraint) {
  // Every path adds two arguments, update action then delete action. ON DELETE CASCADE alone gives
  // nil and a toCASCADE clause.
  if (!AcceptKeyword(u"ON")) {
    AddNils(Constraint, 2);
    return;
  }
  if (AcceptKeyword(u"UPDATE")) {
    ParseReferentialAction(Constraint);
    // The pair is accepted only with UPDATE first. After ON DELETE no second ON is looked for, so
    // the reverse order leaves it unread.
    if (AcceptKeyword(u"ON")) {
      ExpectKeyword(u"DELETE");
      ParseReferentialAction(Constraint);
    } else {
      Constraint->AddArgument(nullptr);
    }
  } else if (AcceptKeyword(u"DELETE")) {
    Constraint->AddArgument(nullptr);
    ParseReferentialAction(Constraint);
  } else {
    ExpectedError(u"UPDATE, DELETE");
  }
}

void TZQBExprParser::ParseReferentialAction(TZQBExprToken* Constraint) {
  if (TokenIsKeyword(u"CASCADE")) {
    // Exactly one argument is added per call; the action is carried by the operator of an empty
    // clause.
    AddClause(*this, Constraint, toCASCADE);
    NextToken();
  } else if (AcceptKeyword(u"SET")) {
    if (TokenIsKeyword(u"NULL"))
      AddClause(*this, Constraint, toSETNULL);
    else if (TokenIsKeyword(u"DEFAULT"))
      AddClause(*this, Constraint, toSETDEFAULT);
    else
      ExpectedError(u"NULL, DEFAULT");
    // Skips NULL or DEFAULT, which were only tested above so that one step serves both.
    NextToken();
  } else if (TokenIsKeyword(u"RESTRICT")) {
    AddClause(*this, Constraint, toRESTRICT);
    NextToken();
  } else if (AcceptKeyword(u"NO")) {
    ExpectKeyword(u"ACTION");
    // NO ACTION is stored as nil, the same as an action that was not written, so the two cannot be
    // told apart afterwards.
    Constraint->AddArgument(nullptr);
  } else {
    ExpectedError(u"CASCADE, SET, RESTRICT, NO");
  }
}
