// Query grammar: ParseQuery and the clause routines it is made of (select
// column, table name, correlation name, FROM item, joins, set operations,
// GROUP BY and ORDER BY items, RANGE, collation reference).
//
// A query token's arguments are positional and always number at least 12:
//   0 clause (left empty)          6 FROM clause: every FROM item in text order
//   1 clause: set operator          7 WHERE clause (one argument) or nil
//   2 select list (toALL/DISTINCT)  8 GROUP BY clause or nil
//   3, 4 nil (INSERT / UPDATE)      9 HAVING condition itself or nil
//   5 INTO clause or nil           10 next query of a set-operation chain or nil
//                                  11 ORDER BY clause or nil
//   12.. only when present, in this order: RANGE, NOJOINOPTIMIZE,
//        JOINOPTIMIZECOSTS, JOININDEXTHRESHHOLD clauses (found by operator).
// A FROM item has three arguments: 0 the derived table's query or nil, 1 an
// empty clause for later stages, 2 its join list (join tokens whose
// TargetToken is the item they bring in; argument 0 the ON condition).
// Every routine holds what it builds in a TZQBTokenPtr (or inside the tree
// of one), so a syntax error frees it. See engine/sql/README.md.
#include <string>
#include <vector>

#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbparseclauses.h"
#include "engine/sql/zqbparser.h"

namespace {

// Query argument positions.
constexpr int32_t kSetOperationArg = 1;
constexpr int32_t kFixedArgCount = 12;

// Keyword lists are kept as strings so that testing a token against them
// allocates nothing.
bool TokenIsOneOf(const TZQBExprParser& P, const std::vector<std::u16string>& Keywords) {
  if (P.Token() != ZQB_TOKEN_NAME) return false;
  for (const std::u16string& k : Keywords)
    if (P.TokenIsKeyword(k)) return true;
  return false;
}

bool IsSetOperatorKeyword(const TZQBExprParser& P) {
  static const std::vector<std::u16string> words = {u"UNION", u"INTERSECT", u"EXCEPT"};
  return TokenIsOneOf(P, words);
}

bool IsWildcard(const TZQBExprToken* Token) {
  return Token != nullptr && Token->TokenType == ttCOLUMNREF && Token->Name == u"*";
}

// Identifiers that end a select column instead of naming it.
bool IsSelectColumnStopWord(const TZQBExprParser& P) {
  static const std::vector<std::u16string> words = {u"INTO", u"FROM", u"UNION", u"INTERSECT",
                                                    u"EXCEPT"};
  return TokenIsOneOf(P, words);
}

// Identifiers that follow a FROM item instead of naming it.
bool IsCorrelationStopWord(const TZQBExprParser& P) {
  static const std::vector<std::u16string> words = {u"SET",
                                                    u"LEFT",
                                                    u"RIGHT",
                                                    u"INNER",
                                                    u"JOIN",
                                                    u"ON",
                                                    u"WHERE",
                                                    u"ORDER",
                                                    u"GROUP",
                                                    u"HAVING",
                                                    u"RANGE",
                                                    u"NOJOINOPTIMIZE",
                                                    u"JOINOPTIMIZECOSTS",
                                                    u"JOININDEXTHRESHHOLD",
                                                    u"UNION",
                                                    u"INTERSECT",
                                                    u"EXCEPT",
                                                    u"DESCRIPTION",
                                                    u"VERSION",
                                                    u"ATTRIBUTES",
                                                    u"WITH",
                                                    u"WITHOUT"};
  return TokenIsOneOf(P, words);
}

// A new node stamped at the current token, appended to Parent's arguments.
TZQBExprToken* AddNode(TZQBExprParser& P, TZQBExprToken* Parent, TZQBTokenType Type,
                       TZQBTokenOperator Operator) {
  TZQBTokenPtr node = P.CreateToken(Type, Operator);
  TZQBExprToken* result = node.get();
  Parent->AddArgument(node.release());
  return result;
}

// The empty condition clause and the join list every FROM item carries;
// returns the join list.
TZQBExprToken* AddFromItemClauses(TZQBExprParser& P, TZQBExprToken* Item) {
  AddClause(P, Item, toNONE);
  return AddClause(P, Item, toNONE);
}

}  // namespace

// ---- Clause readers shared with the other grammar units (zqbparseclauses.h) ---

TZQBTokenPtr ParseTableRefName(TZQBExprParser& P, TZQBParseOptions Options) {
  if (!P.TokenIsName()) P.ExpectedError(u"table name");
  TZQBTokenPtr token = P.CreateToken(ttTABLEREF, toNONE);
  token->Name = P.GetTokenValue();
  P.NextToken();
  if (!P.TokenIsChar(u'.')) return token;
  if (!Options.Contains(poAllowSchemaQualifier)) P.InvalidError(u"schema qualifier not allowed");
  token->SourceName = token->Name;
  P.NextToken();
  if (!P.TokenIsName()) P.ExpectedError(u"table name");
  token->Name = P.GetTokenValue();
  P.NextToken();
  if (P.TokenIsChar(u'.')) {
    if (!Options.Contains(poAllowDatabaseQualifier))
      P.InvalidError(u"database qualifier not allowed");
    token->DatabaseName = token->SourceName;
    token->SourceName = token->Name;
    P.NextToken();
    if (!P.TokenIsName()) P.ExpectedError(u"table name");
    token->Name = P.GetTokenValue();
    P.NextToken();
    return token;
  }
  // Two parts: the first is a schema only when it names one of the two
  // schemas; otherwise it is a database.
  if (!EqualsIgnoreCase(token->SourceName, u"Information") &&
      !EqualsIgnoreCase(token->SourceName, u"Default")) {
    token->DatabaseName = token->SourceName;
    token->SourceName.clear();
  }
  return token;
}

void ParseCorrelationName(TZQBExprParser& P, TZQBExprToken* Item, bool Required) {
  if (P.AcceptKeyword(u"AS")) {
    if (!P.TokenIsName()) P.ExpectedError(u"table or query correlation name");
    Item->CorrelationName = P.GetTokenValue();
    P.NextToken();
    return;
  }
  if (P.TokenIsName() && !IsCorrelationStopWord(P)) {
    Item->CorrelationName = P.GetTokenValue();
    P.NextToken();
    return;
  }
  if (Required) P.ExpectedError(u"table or query correlation name");
}

namespace {

TZQBTokenPtr ParseQueryImpl(TZQBExprParser& P, TZQBParseOptions ParseOptions);


void ParseSelectColumn(TZQBExprParser& P, TZQBExprToken* Column, TZQBParseOptions Options) {
  const TZQBParseOptions exprOptions =
      Options - poAllowParameters + poAllowAggregates + poAllowAllColumns + poAllowQueryParameters;
  P.BeginLiteral();
  Column->AddArgument(P.ParseOrExpr(exprOptions).release());
  Column->TokenConstant = P.EndLiteral();
  if (P.AcceptKeyword(u"AS")) {
    if (IsWildcard(Column->Argument(0))) P.InvalidError(u"columns wildcard (*) not allowed");
    if (!P.TokenIsName()) P.ExpectedError(u"column correlation name");
    Column->CorrelationName = P.GetTokenValue();
    P.NextToken();
  } else if (P.TokenIsName() && !IsSelectColumnStopWord(P)) {
    // A wildcard takes no name, with AS or without.
    if (IsWildcard(Column->Argument(0))) P.InvalidError(u"columns wildcard (*) not allowed");
    Column->CorrelationName = P.GetTokenValue();
    P.NextToken();
  }
}


TZQBTokenPtr ParseTableReference(TZQBExprParser& P, TZQBParseOptions Options) {
  if (!P.AcceptChar(u'(')) {
    TZQBTokenPtr item = ParseTableRefName(P, Options);
    item->AddArgument(nullptr);
    ParseCorrelationName(P, item.get(), false);
    return item;
  }
  if (!P.TokenIsKeyword(u"SELECT")) P.ExpectedError(u"SELECT");
  if (!Options.Contains(poAllowQueries)) P.InvalidError(u"query expression not allowed");
  TZQBTokenPtr item = P.CreateToken(ttTABLEREF, toDERIVED);
  P.BeginLiteral();
  item->AddArgument(ParseQueryImpl(P, Options - poAllowInto - poNoOrderBy).release());
  item->TokenConstant = P.EndLiteral();
  item->Parentheses = true;
  P.ExpectChar(u')');
  ParseCorrelationName(P, item.get(), true);
  item->Name = item->CorrelationName;
  return item;
}

TZQBTokenPtr ParseJoinCondition(TZQBExprParser& P, TZQBParseOptions Options) {
  return P.ParseOrExpr(Options + poAllowRowValues);
}

TZQBTokenPtr ParseWhereCondition(TZQBExprParser& P, TZQBParseOptions Options) {
  return P.ParseOrExpr(Options + poAllowRowValues + poAllowContains);
}

TZQBTokenPtr ParseHavingCondition(TZQBExprParser& P, TZQBParseOptions Options) {
  return P.ParseOrExpr(Options + poAllowRowValues + poAllowAggregates);
}

// GROUP BY and ORDER BY items take neither parameters nor aggregates,
// whatever the query's options are.
constexpr TZQBParseOptions kByItemOptions{poAllowQueries, poAllowTableQualifier, poNoCollationRef};

TZQBTokenPtr ParseGroupByItem(TZQBExprParser& P) {
  TZQBTokenPtr item = P.CreateToken(ttSELECTCOLUMNREF, toNONE);
  item->AddArgument(P.ParseOrExpr(kByItemOptions).release());
  P.ParseCollateAndDirection(item.get(), TZQBParseOptions{});
  return item;
}

TZQBTokenPtr ParseOrderByItem(TZQBExprParser& P) {
  TZQBTokenPtr item = P.CreateToken(ttSELECTCOLUMNREF, toNONE);
  item->AddArgument(P.ParseOrExpr(kByItemOptions).release());
  P.ParseCollateAndDirection(item.get(), TZQBParseOptions{poAllowDirection});
  return item;
}

TZQBTokenPtr ParseSetOperationQuery(TZQBExprParser& P, TZQBParseOptions Options,
                                    TZQBTokenOperator SetOperator) {
  const bool parenthesized = P.AcceptChar(u'(');
  P.BeginLiteral();
  TZQBTokenPtr query = ParseQueryImpl(P, Options - poAllowInto);
  query->TokenConstant = P.EndLiteral();
  if (parenthesized) {
    query->Parentheses = true;
    P.ExpectChar(u')');
  }
  query->Argument(kSetOperationArg)->TokenOperator = SetOperator;
  return query;
}

TZQBTokenPtr ParseSetOperation(TZQBExprParser& P, TZQBParseOptions Options) {
  TZQBTokenOperator op;
  if (P.AcceptKeyword(u"UNION"))
    op = P.AcceptKeyword(u"ALL") ? toUNIONALL : toUNION;
  else if (P.AcceptKeyword(u"EXCEPT"))
    op = P.AcceptKeyword(u"ALL") ? toEXCEPTALL : toEXCEPT;
  else if (P.AcceptKeyword(u"INTERSECT"))
    op = P.AcceptKeyword(u"ALL") ? toINTERSECTALL : toINTERSECT;
  else
    return nullptr;
  return ParseSetOperationQuery(P, Options, op);
}

TZQBTokenPtr ParseRange(TZQBExprParser& P, TZQBParseOptions Options) {
  TZQBTokenPtr range = P.CreateToken(ttCLAUSE, toRANGE);
  range->AddArgument(P.ParsePrimary(Options).release());
  if (P.AcceptKeyword(u"TO"))
    range->AddArgument(P.ParsePrimary(Options).release());
  else
    range->AddArgument(nullptr);
  return range;
}

// TABLE table-reference: the positions of SELECT * FROM table-reference.
void ParseTableQuery(TZQBExprParser& P, TZQBExprToken* Query, TZQBParseOptions O) {
  AddClause(P, Query, toNONE);
  AddClause(P, Query, toNONE);
  TZQBExprToken* list = AddClause(P, Query, toALL);
  TZQBExprToken* column = AddNode(P, list, ttSELECTCOLUMN, toNONE);
  TZQBTokenPtr wildcard = P.CreateToken(ttCOLUMNREF, toNONE);
  wildcard->Name = u"*";
  wildcard->SetNumArguments(2);
  column->AddArgument(wildcard.release());
  for (int32_t i = 3; i <= 5; ++i) Query->AddArgument(nullptr);
  TZQBExprToken* from = AddClause(P, Query, toNONE);
  TZQBTokenPtr item = ParseTableReference(P, O);
  TZQBExprToken* itemRef = item.get();
  from->AddArgument(item.release());
  AddFromItemClauses(P, itemRef);
  for (int32_t i = 7; i < kFixedArgCount; ++i) Query->AddArgument(nullptr);
}

// FROM clause: comma-separated items, each followed by its chain of joins.
// A comma item is cross-joined from the previous comma item; a join of a
// chain A JOIN B ... JOIN C goes into the join list of the item before it.
void ParseFromClause(TZQBExprParser& P, TZQBExprToken* From, TZQBParseOptions O) {
  TZQBExprToken* previousItem = nullptr;
  do {
    TZQBTokenPtr itemPtr = ParseTableReference(P, O);
    TZQBExprToken* item = itemPtr.get();
    From->AddArgument(itemPtr.release());
    TZQBExprToken* joinList = AddFromItemClauses(P, item);
    if (previousItem != nullptr) {
      TZQBExprToken* previousJoins = previousItem->Argument(2);
      TZQBExprToken* cross = AddNode(P, previousJoins, ttJOIN, toCROSSJOIN);
      cross->TargetToken = item;
    }
    previousItem = item;
    while (true) {
      TZQBTokenOperator joinOperator;
      if (P.AcceptKeyword(u"JOIN")) {
        joinOperator = toINNERJOIN;
      } else if (P.AcceptKeyword(u"INNER")) {
        P.ExpectKeyword(u"JOIN");
        joinOperator = toINNERJOIN;
      } else if (P.AcceptKeyword(u"LEFT")) {
        P.AcceptKeyword(u"OUTER");
        P.ExpectKeyword(u"JOIN");
        joinOperator = toLEFTOUTERJOIN;
      } else if (P.AcceptKeyword(u"RIGHT")) {
        P.AcceptKeyword(u"OUTER");
        P.ExpectKeyword(u"JOIN");
        joinOperator = toRIGHTOUTERJOIN;
      } else if (P.TokenIsKeyword(u"FULL")) {
        P.InvalidError(u"FULL OUTER JOINs not supported");
      } else {
        break;
      }
      TZQBExprToken* join = AddNode(P, joinList, ttJOIN, joinOperator);
      TZQBTokenPtr joinedPtr = ParseTableReference(P, O);
      TZQBExprToken* joined = joinedPtr.get();
      From->AddArgument(joinedPtr.release());
      TZQBExprToken* joinedList = AddFromItemClauses(P, joined);
      join->TargetToken = joined;
      joinList = joinedList;
      P.ExpectKeyword(u"ON");
      join->AddArgument(ParseJoinCondition(P, O).release());
    }
  } while (P.AcceptChar(u','));
}

TZQBTokenPtr ParseQueryImpl(TZQBExprParser& P, TZQBParseOptions ParseOptions) {
  // Queries nest in each other through derived tables and set operations.
  const TZQBExprParser::TNestingLevel level(P);
  TZQBParseOptions O = ParseOptions - poAllowAggregates;
  if (!P.AcceptKeyword(u"SELECT")) {
    if (!P.AcceptKeyword(u"TABLE")) P.ExpectedError(u"SELECT, TABLE");
    TZQBTokenPtr query = P.CreateToken(ttQUERY, toNONE);
    ParseTableQuery(P, query.get(), O);
    return query;
  }
  TZQBTokenPtr queryPtr = P.CreateToken(ttQUERY, toNONE);
  TZQBExprToken* query = queryPtr.get();
  AddClause(P, query, toNONE);
  AddClause(P, query, toNONE);

  TZQBExprToken* list = nullptr;
  if (P.AcceptKeyword(u"DISTINCT")) {
    list = AddClause(P, query, toDISTINCT);
  } else {
    list = AddClause(P, query, toALL);
    P.AcceptKeyword(u"ALL");
  }
  do {
    TZQBExprToken* column = AddNode(P, list, ttSELECTCOLUMN, toNONE);
    ParseSelectColumn(P, column, O);
    if (IsWildcard(column->Argument(0))) column->TokenConstant = u"*";
  } while (P.AcceptChar(u','));
  query->AddArgument(nullptr);  // 3
  query->AddArgument(nullptr);  // 4

  if (P.TokenIsKeyword(u"INTO")) {
    if (!ParseOptions.Contains(poAllowInto)) P.InvalidError(u"INTO clause not allowed");
    P.NextToken();
    TZQBExprToken* into = AddClause(P, query, toNONE);
    do {
      into->AddArgument(P.ParsePrimary(TZQBParseOptions{poAllowParameters}).release());
    } while (P.AcceptChar(u','));
  } else {
    query->AddArgument(nullptr);  // 5
  }

  if (!P.TokenIsKeyword(u"FROM")) {
    for (int32_t i = 6; i <= 9; ++i) query->AddArgument(nullptr);
    if (IsSetOperatorKeyword(P)) O = O + poNoOrderBy;
    query->AddArgument(ParseSetOperation(P, O).release());  // 10
    query->AddArgument(nullptr);                            // 11
    return queryPtr;
  }

  TZQBExprToken* from = AddClause(P, query, toNONE);  // 6
  P.NextToken();
  ParseFromClause(P, from, O);

  if (P.AcceptKeyword(u"WHERE")) {  // 7
    TZQBExprToken* where = AddClause(P, query, toNONE);
    where->AddArgument(ParseWhereCondition(P, O).release());
  } else {
    query->AddArgument(nullptr);
  }

  if (P.AcceptKeyword(u"GROUP")) {  // 8
    P.ExpectKeyword(u"BY");
    TZQBExprToken* group = AddClause(P, query, toNONE);
    do {
      group->AddArgument(ParseGroupByItem(P).release());
    } while (P.AcceptChar(u','));
  } else {
    query->AddArgument(nullptr);
  }

  if (P.AcceptKeyword(u"HAVING"))  // 9
    query->AddArgument(ParseHavingCondition(P, O).release());
  else
    query->AddArgument(nullptr);

  // The queries after a set operator never take ORDER BY; the ORDER BY that
  // follows a chain belongs to its first query.
  if (IsSetOperatorKeyword(P)) O = O + poNoOrderBy;
  query->AddArgument(ParseSetOperation(P, O).release());  // 10
  if (!ParseOptions.Contains(poNoOrderBy)) O = O - poNoOrderBy;
  if (!O.Contains(poNoOrderBy) && P.TokenIsKeyword(u"ORDER")) {  // 11
    P.NextToken();
    P.ExpectKeyword(u"BY");
    TZQBExprToken* order = AddClause(P, query, toNONE);
    do {
      order->AddArgument(ParseOrderByItem(P).release());
    } while (P.AcceptChar(u','));
  } else {
    query->AddArgument(nullptr);
  }

  // 12..: the optional clauses, in this order.
  if (P.TokenIsKeyword(u"RANGE")) {
    if (O.Contains(poNoRange)) P.InvalidError(u"RANGE clause not allowed");
    P.NextToken();
    query->AddArgument(ParseRange(P, O + poAllowParameters).release());
  }
  if (P.TokenIsKeyword(u"NOJOINOPTIMIZE")) {
    AddClause(P, query, toNOJOINOPTIMIZE);
    P.NextToken();
  }
  if (P.TokenIsKeyword(u"JOINOPTIMIZECOSTS")) {
    AddClause(P, query, toJOINOPTIMIZECOSTS);
    P.NextToken();
  }
  if (P.TokenIsKeyword(u"JOININDEXTHRESHHOLD")) {
    TZQBExprToken* threshold = AddClause(P, query, toJOININDEXTHRESHHOLD);
    P.NextToken();
    threshold->AddArgument(P.ParsePrimary(O).release());
  }
  return queryPtr;
}

}  // namespace

// ---- Entry points declared by the parser ------------------------------------------

TZQBTokenPtr TZQBExprParser::ParseQuery(TZQBParseOptions O) { return ParseQueryImpl(*this, O); }

void TZQBExprParser::ParseCollateAndDirection(TZQBExprToken* Token, TZQBParseOptions O) {
  if (!O.Contains(poNoCollationRef) && TokenIsKeyword(u"COLLATE")) {
    TZQBExprToken* collate = AddClause(*this, Token, toCOLLATE);
    NextToken();
    collate->AddArgument(ParseCollationRef(*this).release());
  } else {
    Token->AddArgument(nullptr);
  }
  if (!O.Contains(poAllowDirection)) return;
  if (TokenIsKeyword(u"ASC") || TokenIsKeyword(u"ASCENDING")) {
    AddClause(*this, Token, toASC);
    NextToken();
  } else if (TokenIsKeyword(u"DESC") || TokenIsKeyword(u"DESCENDING")) {
    AddClause(*this, Token, toDESC);
    NextToken();
  } else {
    Token->AddArgument(nullptr);
  }
}
