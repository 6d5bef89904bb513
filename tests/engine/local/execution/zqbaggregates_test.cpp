// Aggregates and context functions through a real session: a prepared query
// executed again starts the value sets of its DISTINCT aggregates anew,
// STDDEV and AVG near the Integer limits, the checked SmallInt sum over a
// join, and the functions that report the session's user, session handle,
// database, transactions and identity values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/foundation/zqberror.h"
#include "engine/local/execution/zqbquerymgr.h"
#include "engine/local/session/zqblocalsession.h"
#include "tests/engine/local/execution/zqbexecworld.h"

namespace zqbexectest {
namespace {

class TAggregatesTest : public TExecSessionWorld {
 protected:
  // The rows of one statement (prepared and freed here).
  std::vector<std::string> Query(const std::u16string& Text) {
    TZQBStatementManager* statement = Db().PrepareStatement(Text);
    std::vector<std::string> rows;
    try {
      std::unique_ptr<TZQBCursor> cursor(statement->Execute());
      if (cursor != nullptr) rows = Rows(cursor.get());
    } catch (...) {
      Db().FreeStatementManager(statement);
      throw;
    }
    Db().FreeStatementManager(statement);
    return rows;
  }
  void Run(const std::u16string& Text) { static_cast<void>(Query(Text)); }
  int32_t ErrorOf(const std::u16string& Text) {
    try {
      Run(Text);
    } catch (const EZQBException& E) {
      return E.ErrorCode();
    }
    return 0;
  }

  // A function token over constant texts, evaluated in the context in force.
  std::string Evaluate(TZQBTokenOperator Operator, int32_t DataType,
                       const std::vector<std::u16string>& Arguments = {}) {
    TZQBExprToken token;
    token.TokenType = ttFUNCREF;
    token.TokenOperator = Operator;
    token.SetDataType(DataType);
    for (const std::u16string& text : Arguments) {
      auto* argument = new TZQBExprToken();
      argument->TokenType = ttCONST;
      argument->SetDataType(ZQB_DT_CHAR);
      argument->Value = std::make_unique<TZQBContainedValue>(1);
      argument->Value->SetDataType(ZQB_DT_CHAR);
      argument->Value->SetAsString(text);
      token.AddArgument(argument);
    }
    std::string text;
    try {
      Evaluator().Evaluate(&token);
      text = token.Value->Null() ? "NULL" : U8(token.Value->AsString());
    } catch (...) {
      Free(token);
      throw;
    }
    Free(token);
    return text;
  }
  void Free(TZQBExprToken& Token) {
    Evaluator().Reset(&Token);
    for (int32_t i = 0; i < Token.NumArguments(); ++i) {
      TZQBExprToken* argument = Token.Argument(i);
      FreeTokenTree(argument);
    }
    Token.SetNumArguments(0);
  }
};

// The value sets of DISTINCT aggregates belong to one execution: run again
// over changed rows, a group whose first value is NULL does not find the
// values an earlier execution left under the same result row.
TEST_F(TAggregatesTest, ExecutedAgainADistinctAggregateStartsItsGroupsAnew) {
  Insert(u"d", {u"1", u"5"});
  TZQBStatementManager* statement =
      Db().PrepareStatement(u"SELECT COUNT(DISTINCT \"a\"), SUM(DISTINCT \"a\") FROM \"d\"");
  try {
    std::unique_ptr<TZQBCursor> first(statement->Execute());
    EXPECT_EQ(Rows(first.get()), std::vector<std::string>({"1,5"}));
    first.reset();
    Run(u"DELETE FROM \"d\"");
    Insert(u"d", {u"2", u""});
    Insert(u"d", {u"3", u"5"});
    Insert(u"d", {u"4", u"7"});
    std::unique_ptr<TZQBCursor> second(statement->Execute());
    EXPECT_EQ(Rows(second.get()), std::vector<std::string>({"2,12"}));
  } catch (...) {
    Db().FreeStatementManager(statement);
    throw;
  }
  Db().FreeStatementManager(statement);
}

TEST_F(TAggregatesTest, StdDevAndAvgNearTheIntegerLimits) {
  Insert(u"d", {u"1", u"2147483647"});
  Insert(u"d", {u"2", u"-2147483648"});
  Insert(u"d", {u"3", u""});
  const std::vector<std::string> rows = Query(u"SELECT STDDEV(\"a\"), AVG(\"a\"), COUNT(\"a\") FROM \"d\"");
  ASSERT_EQ(rows.size(), 1u);
  const std::string& row = rows[0];
  const double deviation = std::strtod(row.c_str(), nullptr);
  // Sample deviation of the two values: (max - min) / sqrt(2).
  const double expected = (2147483647.0 + 2147483648.0) / std::sqrt(2.0);
  EXPECT_NEAR(deviation / expected, 1.0, 1e-9) << row;
  // The average of integers is an integer: -1 / 2.
  EXPECT_EQ(row.substr(row.find(',')), ",0,2");
  // One value: no deviation.
  EXPECT_EQ(Query(u"SELECT STDDEV(\"a\") FROM \"d\" WHERE \"id\" = 1"),
            std::vector<std::string>({"0"}));
}

// SUM of SmallInt values is an Integer; a total beyond it is refused, never
// wrapped (257 x 257 combinations of 32767 leave the Integer range).
TEST_F(TAggregatesTest, SmallIntSumBeyondTheIntegerRangeIsRefused) {
  CreateTable("CREATE TABLE \"m\" (\"id\" INTEGER, \"s\" SMALLINT, PRIMARY KEY (\"id\"))");
  for (int i = 1; i <= 257; ++i) Insert(u"m", {zqbpl::Utf8ToUtf16(std::to_string(i)), u"32767"});
  EXPECT_EQ(Query(u"SELECT SUM(\"s\") FROM \"m\""), std::vector<std::string>({"8421119"}));
  EXPECT_EQ(ErrorOf(u"SELECT SUM(\"x\".\"s\") FROM \"m\" \"x\", \"m\" \"y\""), 1011);
}

TEST_F(TAggregatesTest, SessionFunctionsNameTheLoggedInUserAndTheSession) {
  InsertCustomers();
  EXPECT_EQ(Query(u"SELECT CURRENT_USER, CURRENT_DATABASE FROM \"c\" WHERE \"id\" = 1"),
            std::vector<std::string>({"Administrator,db"}));
  EXPECT_EQ(Evaluate(toCURSESSIONID, ZQB_DT_INTEGER), std::to_string(Db().SessionHandle()));
  // Work done as the System user still shows the logged-in user.
  Db().PushCurrentUser();
  Db().SetCurrentUser(Db().SystemUser());
  std::string asSystem;
  try {
    asSystem = Evaluate(toCURUSER, ZQB_DT_CHAR);
  } catch (...) {
    Db().PopCurrentUser();
    throw;
  }
  Db().PopCurrentUser();
  EXPECT_EQ(asSystem, "Administrator");
}

TEST_F(TAggregatesTest, InTransactionOfTheDatabaseAndOfOneTable) {
  EXPECT_EQ(Evaluate(toINTRANS, ZQB_DT_BOOLEAN), "FALSE");
  EXPECT_EQ(Evaluate(toINTRANS, ZQB_DT_BOOLEAN, {u"c"}), "FALSE");
  Db().StartTransaction({u"c"}, 1000);
  std::string database, c, d;
  try {
    database = Evaluate(toINTRANS, ZQB_DT_BOOLEAN);
    c = Evaluate(toINTRANS, ZQB_DT_BOOLEAN, {u"c"});
    d = Evaluate(toINTRANS, ZQB_DT_BOOLEAN, {u"d"});
  } catch (...) {
    Db().Rollback();
    throw;
  }
  Db().Rollback();
  EXPECT_EQ(database, "TRUE");
  EXPECT_EQ(c, "TRUE");
  EXPECT_EQ(d, "FALSE");
  // A table that does not exist is the catalogue's error.
  EXPECT_THROW(Evaluate(toINTRANS, ZQB_DT_BOOLEAN, {u"nothere"}), EZQBException);
}

TEST_F(TAggregatesTest, LastIdentityIsTheColumnsLastGeneratedValue) {
  // k: id INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 10, INCREMENT BY 1), x INTEGER.
  TZQBBaseTable* table = Db().BeginCreateTable(u"k");
  try {
    table->CreateSystemColumns();
    TZQBColumn* id = zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"id", ZQB_DT_INTEGER, 0);
    id->SetIdentity(true);
    id->SetSeedValue(10);
    id->SetIncrementValue(1);
    zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"x", ZQB_DT_INTEGER, 0);
    Db().EndCreateTable(table);
  } catch (...) {
    Db().CancelCreateTable(table);
    throw;
  }
  Run(u"INSERT INTO \"k\" (\"x\") VALUES (1)");
  Run(u"INSERT INTO \"k\" (\"x\") VALUES (2)");
  EXPECT_EQ(Query(u"SELECT MAX(\"id\") FROM \"k\""), std::vector<std::string>({"12"}));
  EXPECT_EQ(Evaluate(toLASTIDENTITY, ZQB_DT_INTEGER, {u"k", u"id"}), "12");
  EXPECT_THROW(Evaluate(toLASTIDENTITY, ZQB_DT_INTEGER, {u"k", u"nothere"}), EZQBException);
  EXPECT_THROW(Evaluate(toLASTIDENTITY, ZQB_DT_INTEGER, {u"nothere", u"id"}), EZQBException);
}

// CONTAINS and CONTAINS ANY match the words the column's text index takes
// from the text: whole words, a word ending in "*" as a prefix, other
// wildcard words as patterns; no text index or no search word is False.
TEST_F(TAggregatesTest, ContainsSearchesTheWordsOfTheColumnsTextIndex) {
  TZQBBaseTable* table = Db().BeginCreateTable(u"w");
  try {
    table->CreateSystemColumns();
    zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"id", ZQB_DT_INTEGER, 0);
    zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"body", ZQB_DT_CHAR, 100);
    zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"plain", ZQB_DT_CHAR, 100);
    zqbcatalogtest::TSchemaCatalog::AddIndex(table, u"PK", ZQBIndexPrimaryKey, {{u"id", false}});
    zqbcatalogtest::TSchemaCatalog::AddIndex(table, u"Words", ZQBIndexText, {{u"body", false}});
    table->CheckForPrimaryKeyConstraint();
    Db().EndCreateTable(table);
  } catch (...) {
    Db().CancelCreateTable(table);
    throw;
  }
  TZQBEvaluatorContext context = *Evaluator().Context();
  context.CurrentTable = table;
  TZQBEvaluatorContext* previous = Evaluator().PushContext(&context);
  auto text = [](const std::u16string& Value) {
    auto* token = new TZQBExprToken();
    token->TokenType = ttCONST;
    token->SetDataType(ZQB_DT_CHAR);
    token->Value = std::make_unique<TZQBContainedValue>(1);
    token->Value->SetDataType(ZQB_DT_CHAR);
    token->Value->SetAsString(Value);
    return TZQBTokenPtr(token);
  };
  struct TCase {
    const char16_t* Column;
    const char16_t* Search;
    bool Contains;
    bool ContainsAny;
  };
  const TCase cases[] = {
      {u"body", u"quick fox", true, true},   {u"body", u"quick cat", false, true},
      {u"body", u"qu*", true, true},         {u"body", u"br*wn", true, true},
      {u"body", u"cat dog", false, false},   {u"body", u"", false, false},
      {u"plain", u"quick", false, false},
  };
  try {
    for (const TCase& c : cases) {
      SCOPED_TRACE(U8(std::u16string(c.Column) + u" / " + c.Search));
      TZQBTokenPtr column = text(u"The quick brown fox");
      column->TokenType = ttCOLUMNREF;
      column->Name = c.Column;
      TZQBTokenPtr search = text(c.Search);
      TZQBTokenPtr result = text(u"");
      result->SetDataType(ZQB_DT_BOOLEAN);
      result->Value->SetDataType(ZQB_DT_BOOLEAN);
      Evaluator().EvaluateContains(column.get(), search.get(), result.get());
      EXPECT_EQ(result->Value->AsBoolean(), c.Contains);
      Evaluator().EvaluateContainsAny(column.get(), search.get(), result.get());
      EXPECT_EQ(result->Value->AsBoolean(), c.ContainsAny);
    }
  } catch (...) {
    Evaluator().PopContext(previous);
    throw;
  }
  Evaluator().PopContext(previous);
}

}  // namespace
}  // namespace zqbexectest
