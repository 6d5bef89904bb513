// SELECT, INSERT, UPDATE and DELETE statements, and DELETE FILE. The
// data-changing statements are ttDYNSTATEMENT tokens (toINSERT, toUPDATE,
// toDELETE) whose only argument is a query token laid out as a query's
// (see zqbparsequery.cpp), so later stages resolve names as in a query:
//
//   pos  INSERT                      UPDATE                  DELETE
//   0    empty clause                empty clause            empty clause
//   1    empty clause                empty clause            empty clause
//   2    column list (column refs)   SET targets (primaries) nil
//   3    VALUES rows (row values)    SET values, one each    nil
//   4    source query or nil         nil                     nil
//   5    nil                         nil                     nil
//   6    FROM clause: the target table (a FROM item with nil, an empty
//        clause and an empty join list); UPDATE and DELETE may name a
//        correlation, INSERT never does
//   7    (absent: 7 arguments)       WHERE clause or nil     WHERE clause or nil
//
// DELETE FILE (toDELETEFILE): argument 0 the file name (ttFILE), 1 the store
// name (ttSTORE). INSERT and UPDATE tokens are stamped at their keyword, a
// DELETE token at the first token after FROM, DELETE FILE after FILE.
#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbparseclauses.h"
#include "engine/sql/zqbparser.h"

namespace {

constexpr int32_t kSourceQueryArg = 4;

// Adds the FROM clause (the next position of Query) holding Target, with
// Target's three FROM-item arguments.
void AddTargetTable(TZQBExprParser& P, TZQBExprToken* Query, TZQBTokenPtr Target) {
  TZQBExprToken* from = AddClause(P, Query);
  TZQBExprToken* target = Target.release();
  from->AddArgument(target);
  target->AddArgument(nullptr);
  AddClause(P, target);
  AddClause(P, target);
}

// Position 7 of UPDATE and DELETE.
void AddWhereClause(TZQBExprParser& P, TZQBExprToken* Query, TZQBParseOptions O) {
  if (P.AcceptKeyword(u"WHERE")) {
    TZQBExprToken* where = AddClause(P, Query);
    where->AddArgument(P.ParseOrExpr(O + poAllowRowValues + poAllowContains).release());
  } else {
    Query->AddArgument(nullptr);
  }
}

}  // namespace

TZQBTokenPtr TZQBExprParser::ParseSelectStatement(TZQBParseOptions O) {
  if (!O.Contains(poAllowQueries)) InvalidError(u"query expression not allowed");
  return ParseQuery(O);
}

TZQBTokenPtr TZQBExprParser::ParseInsert(TZQBParseOptions O) {
  TZQBTokenPtr statement = CreateToken(ttDYNSTATEMENT, toINSERT);
  NextToken();
  ExpectKeyword(u"INTO");
  TZQBExprToken* query = CreateToken(ttQUERY, toNONE).release();
  statement->AddArgument(query);
  AddClause(*this, query);
  AddClause(*this, query);
  TZQBExprToken* columns = AddClause(*this, query);
  TZQBExprToken* values = AddClause(*this, query);
  query->AddArgument(nullptr);  // 4: the source query
  query->AddArgument(nullptr);  // 5
  AddTargetTable(*this, query, ParseTableRefName(*this, O));

  // An opening parenthesis directly after the table always starts a column
  // list.
  if (AcceptChar(u'(')) {
    do {
      columns->AddArgument(ParseColumnRef(TZQBParseOptions{poAllowTableQualifier}).release());
    } while (AcceptChar(u','));
    ExpectChar(u')');
  }

  if (AcceptKeyword(u"VALUES")) {
    const TZQBParseOptions rowOptions = O + poAllowParameters + poAllowRowValues + poForceRowValues;
    do {
      values->AddArgument(ParsePrimary(rowOptions).release());
    } while (AcceptChar(u','));
  } else if (AcceptChar(u'(')) {
    query->SetArgument(kSourceQueryArg, ParseQuery(O - poAllowInto).release());
    query->Argument(kSourceQueryArg)->Parentheses = true;
    ExpectChar(u')');
  } else if (TokenIsKeyword(u"SELECT")) {
    query->SetArgument(kSourceQueryArg, ParseQuery(O - poAllowInto).release());
  } else {
    ExpectedError(u"VALUES, SELECT");
  }
  return statement;
}

TZQBTokenPtr TZQBExprParser::ParseUpdate(TZQBParseOptions O) {
  TZQBTokenPtr statement = CreateToken(ttDYNSTATEMENT, toUPDATE);
  NextToken();
  TZQBExprToken* query = CreateToken(ttQUERY, toNONE).release();
  statement->AddArgument(query);
  AddClause(*this, query);
  AddClause(*this, query);
  TZQBExprToken* targets = AddClause(*this, query);
  TZQBExprToken* values = AddClause(*this, query);
  query->AddArgument(nullptr);  // 4
  query->AddArgument(nullptr);  // 5
  TZQBTokenPtr target = ParseTableRefName(*this, O);
  ParseCorrelationName(*this, target.get(), false);
  AddTargetTable(*this, query, std::move(target));

  ExpectKeyword(u"SET");
  const TZQBParseOptions targetOptions{poAllowRowValues, poAllowTableQualifier};
  const TZQBParseOptions valueOptions = O + poAllowRowValues + poAllowParameters;
  do {
    targets->AddArgument(ParsePrimary(targetOptions).release());
    ExpectChar(u'=');
    values->AddArgument(ParseOrExpr(valueOptions).release());
  } while (AcceptChar(u','));

  AddWhereClause(*this, query, O);
  return statement;
}

TZQBTokenPtr TZQBExprParser::ParseDelete(TZQBParseOptions O) {
  NextToken();
  if (AcceptKeyword(u"FROM")) {
    TZQBTokenPtr statement = CreateToken(ttDYNSTATEMENT, toDELETE);
    TZQBExprToken* query = CreateToken(ttQUERY, toNONE).release();
    statement->AddArgument(query);
    AddClause(*this, query);
    AddClause(*this, query);
    for (int32_t i = 2; i <= 5; ++i) query->AddArgument(nullptr);
    TZQBTokenPtr target = ParseTableRefName(*this, O);
    ParseCorrelationName(*this, target.get(), false);
    AddTargetTable(*this, query, std::move(target));
    AddWhereClause(*this, query, O);
    return statement;
  }
  if (AcceptKeyword(u"FILE")) {
    TZQBTokenPtr statement = CreateToken(ttDYNSTATEMENT, toDELETEFILE);
    statement->AddArgument(ParseFileName().release());
    ExpectKeyword(u"FROM");
    ExpectKeyword(u"STORE");
    statement->AddArgument(ParseStoreName().release());
    return statement;
  }
  ExpectedError(u"FROM, FILE");
}
