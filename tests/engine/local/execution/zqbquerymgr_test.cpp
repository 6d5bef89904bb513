// Query manager: execution modes (with the queries whose rows depend on more
// than their tables), result kinds, the live result over its table with its
// cursor columns and cursor references, the result table (its layout flags,
// buffer limits, manager and reuse), the decision to rebuild, the scalar
// sub-query check and the clean-up. Real database, tables and statements.
#include <gtest/gtest.h>

#include "engine/catalog/zqbcatalogresult.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/local/execution/zqbquerymgr.h"
#include "engine/sql/zqbtreeops.h"
#include "tests/engine/local/execution/zqbexecworld.h"

namespace {

using namespace zqbexectest;
using zqbcatalogtest::U16;

// The query manager with the result's state visible to the tests.
class TTestQueryManager : public TZQBQueryManager {
 public:
  using TZQBQueryManager::TZQBQueryManager;
  // Tests that call PrepareResult without Execute have no rows made for them. This call, followed
  // by StoreUpdateCounter, puts the manager in the state a finished build leaves, so a later
  // PrepareResult(false) can find the result standing while the sources are unchanged.
  void MarkResultCreated() {
    FResultCreated = true;
    // The end of the range is noted together with the flag, so the manager takes the result as
    // built up to the range it has now, for example 10 under RANGE 1 TO 10.
    FLastMaxRows = FEndRange;
  }
};

// Tests here mostly step through the manager by hand: compile a statement, give one query token of
// its tree to a manager, then Prepare and PrepareResult. The statement is declared before the
// manager, so it is destroyed after it and the token the manager points to outlives the manager.
class QueryManager : public TExecWorld {
 protected:
  // The first query found in the tree, parents first (the statement's own
  // query when Depth is 0, else the Depth-th query below it).
  static TZQBExprToken* FindQuery(TZQBExprToken* Token, int32_t& Depth) {
    // Depth is a reference shared by the whole walk, so queries are counted in the order they are
    // visited (token, left, right, arguments) and not by how deeply they are nested.
    if (Token == nullptr) return nullptr;
    // The test of the token type comes first, so the counter goes down for query tokens alone.
    // With Depth 1 the outer query is met at 1, fails the comparison and leaves 0; the next query
    // met is returned.
    if (Token->TokenType == ttQUERY && Depth-- == 0) return Token;
    if (TZQBExprToken* t = FindQuery(Token->LeftToken(), Depth)) return t;
    if (TZQBExprToken* t = FindQuery(Token->RightToken(), Depth)) return t;
    for (int32_t i = 0; i < Token->NumArguments(); ++i)
      if (TZQBExprToken* t = FindQuery(Token->Argument(i), Depth)) return t;
    return nullptr;
  }
  // Depth is taken by value here, which gives FindQuery a counter of its own to use up on each
  // call. The result is nullptr when the tree has fewer queries than asked for.
  static TZQBExprToken* Query(TCompiledStatement& Statement, int32_t Depth = 0) {
    return FindQuery(Statement.Tokens(), Depth);
  }
  // Result tables are made as temporary tables of the default schema, so this count shows whether
  // a query made one and whether it went away with its manager.
  int32_t TemporaryTableCount() {
    return Db().Catalog()->DefaultSchema()->TemporaryTables()->Count();
  }
};

TEST_F(QueryManager, ExecutionModesFollowFromClauseParametersAndSubQueries) {
  // An empty Mode means that none of the three flags is set. The rows show the pattern: a
  // parameter gives "cursor" in the statement's own query and "once" in an IN sub-query or a UNION
  // part, while a query without a table, or one that refers to the outer row, is "always" with or
  // without a parameter.
  const struct {
    const char* Text;
    int32_t Depth;  // 0: the statement's query, 1: its first sub-query
    const char* Mode;
  } cases[] = {
      {"SELECT \"id\" FROM \"c\"", 0, ""},
      {"SELECT 1", 0, "always"},
      {"SELECT \"id\" FROM \"c\" WHERE \"id\" = ?", 0, "cursor"},
      {"SELECT \"id\" FROM \"c\" WHERE \"id\" IN (SELECT \"id\" FROM \"d\")", 1, ""},
      {"SELECT \"id\" FROM \"c\" WHERE \"id\" IN (SELECT \"id\" FROM \"d\" WHERE \"a\" = ?)", 1,
       "once"},
      {"SELECT \"id\" FROM \"c\" WHERE EXISTS (SELECT \"id\" FROM \"d\" WHERE \"d\".\"id\" = "
       "\"c\".\"id\")",
       1, "always"},
      {"SELECT \"id\" FROM \"c\" WHERE EXISTS (SELECT \"id\" FROM \"d\" WHERE \"d\".\"id\" = "
       "\"c\".\"id\" AND \"a\" = ?)",
       1, "always"},
      {"SELECT \"id\" FROM \"c\" UNION SELECT \"id\" FROM \"d\" WHERE \"a\" = ?", 1, "once"},
      // Rows that depend on more than the tables are made again every time.
      {"SELECT \"id\", CURRENT_TIMESTAMP FROM \"c\"", 0, "always"},
      {"SELECT \"id\" FROM \"c\" WHERE CURRENT_DATE IS NOT NULL", 0, "always"},
      {"SELECT \"id\", RAND() FROM \"c\"", 0, "always"},
      {"SELECT \"id\", CURRENT_USER FROM \"c\"", 0, "always"},
      {"SELECT \"id\", CURRENT_GUID FROM \"c\"", 0, "always"},
      {"SELECT \"id\" FROM \"c\" WHERE \"id\" IN (SELECT \"id\" FROM \"d\" WHERE \"a\" < "
       "RAND())",
       0, "always"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TCompiledStatement statement(Db(), U16(c.Text));
    TZQBExprToken* query = Query(statement, c.Depth);
    ASSERT_NE(query, nullptr);
    // Prepare is not called: the mode, the wish for a live result and the range are already
    // settled when the manager is constructed. None of the cases has a RANGE clause, and 1 to -1
    // is what such a query reports.
    TZQBQueryManager manager(&Session.LocalEvaluator, query);
    // The flags are asked in order of strength, and the first one set names the mode. A query that
    // had both the "always" and the "once" flag would be reported as "always".
    std::string mode = manager.AlwaysExecute()         ? "always"
                       : manager.AlwaysExecuteOnce()   ? "once"
                       : manager.AlwaysExecuteCursor() ? "cursor"
                                                       : "";
    EXPECT_EQ(mode, c.Mode);
    EXPECT_TRUE(manager.WantLiveResult());
    EXPECT_EQ(manager.StartRange(), 1);
    EXPECT_EQ(manager.EndRange(), -1);
  }
}

TEST_F(QueryManager, ASingleTableQueryIsLiveOverItsTable) {
  InsertCustomers();
  TCompiledStatement statement(Db(), u"SELECT \"name\" AS \"who\", \"id\" FROM \"c\"");
  TTestQueryManager manager(&Session.LocalEvaluator, Query(statement));
  manager.Prepare();
  // Taken after Prepare and before PrepareResult, so the one use found further down belongs to the
  // result and not to the preparation.
  const int32_t uses = Db().UseCount();
  EXPECT_TRUE(manager.PrepareResult(true));
  EXPECT_TRUE(manager.LiveResult());
  EXPECT_FALSE(manager.SingleRowResult());
  // For a live result the table manager is one over c itself. No result table is made, which is
  // why ResultTable stays null and the count of temporary tables stays 0.
  ASSERT_NE(manager.ResultTableManager(), nullptr);
  EXPECT_EQ(manager.ResultTableManager()->VirtualTable()->Name(), u"c");
  EXPECT_EQ(manager.ResultTable(), nullptr);
  EXPECT_EQ(Db().UseCount(), uses + 1);
  EXPECT_EQ(TemporaryTableCount(), 0);

  // Its cursor shows the select list over the table's rows, registered with
  // the manager, and the columns name where they come from.
  std::unique_ptr<TZQBCursor> cursor = manager.CreateResultCursor(u"Result", false, true);
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(manager.NumResultCursorReferences(), 1);
  EXPECT_EQ(static_cast<TZQBLocalCursor*>(cursor.get())->QueryManager(), &manager);
  EXPECT_EQ(ColumnNames(cursor.get()), "who,id");
  EXPECT_EQ(Rows(cursor.get()), (std::vector<std::string>{"Anna,1", "Bert,2", "Cleo,3"}));
  // The column is looked up by its name in the table, although the select list shows it as "who";
  // its origin still leads back to c.name.
  EXPECT_EQ(U8(cursor->Columns()->FindColumn(u"name", true)->Origin()), "c.name");
  EXPECT_FALSE(cursor->ReadOnly());
  cursor.reset();
  EXPECT_EQ(manager.NumResultCursorReferences(), 0);

  // With nothing changed the result stands; a row written to the table is a
  // change.
  manager.StoreUpdateCounter();
  EXPECT_FALSE(manager.PrepareResult(false));
  Insert(u"c", {u"4", u"Dora", u"Rome"});
  EXPECT_TRUE(manager.PrepareResult(false));
  // The call before reported the change and also took note of the new counter, so the same
  // question asked again finds nothing, without a StoreUpdateCounter in between.
  EXPECT_FALSE(manager.PrepareResult(false));
}

TEST_F(QueryManager, ExpressionsGroupingAndJoinsGetAResultTable) {
  // Kinds starts with "live" or "table", followed by the flags that are set, in the order of the
  // add calls below. COUNT(*) without GROUP BY thus reads "table single function", and a UNION
  // without ALL is both distinct and merged.
  const struct {
    const char* Text;
    const char* Kinds;
  } cases[] = {
      {"SELECT \"id\" FROM \"c\"", "live"},
      {"SELECT \"id\" FROM \"c\" WHERE \"city\" = 'Paris'", "live"},
      {"SELECT \"id\" + 1 AS \"n\" FROM \"c\"", "table"},
      {"SELECT \"city\", COUNT(*) FROM \"c\" GROUP BY \"city\"", "table grouped"},
      {"SELECT \"id\" FROM \"c\" ORDER BY \"name\"", "table ordered"},
      {"SELECT DISTINCT \"city\" FROM \"c\"", "table distinct"},
      {"SELECT COUNT(*) FROM \"c\"", "table single function"},
      {"SELECT \"c\".\"id\", \"a\" FROM \"c\" INNER JOIN \"d\" ON \"c\".\"id\" = \"d\".\"id\"",
       "table"},
      {"SELECT \"id\" FROM \"c\" UNION SELECT \"id\" FROM \"d\"", "table distinct merged"},
      {"SELECT 1", "table notable"},
      {"SELECT \"id\" FROM \"c\" RANGE 2 TO 5", "live ranged 2-5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TCompiledStatement statement(Db(), U16(c.Text));
    TTestQueryManager manager(&Session.LocalEvaluator, Query(statement));
    manager.Prepare();
    // The first PrepareResult after Prepare has no earlier result to keep and must answer true.
    // The flags are read after it, once the kind of the result has been decided.
    ASSERT_TRUE(manager.PrepareResult(false));
    std::string kinds = manager.LiveResult() ? "live" : "table";
    // The order of these calls is part of the expected strings; a flag moved or added here changes
    // the text compared for each case that has it set.
    auto add = [&](bool On, const char* Name) {
      if (On) kinds += std::string(" ") + Name;
    };
    add(manager.GroupedResult(), "grouped");
    add(manager.OrderedResult(), "ordered");
    add(manager.DistinctResult(), "distinct");
    add(manager.SingleRowResult(), "single");
    add(manager.FunctionResult(), "function");
    add(manager.MergedResult(), "merged");
    add(manager.NoTableResult(), "notable");
    // The bounds are added for a ranged result alone, so "live ranged 2-5" checks two things at
    // once: the bounds were read from the clause, and a RANGE by itself does not cost the query
    // its live result.
    if (manager.RangedResult())
      kinds += " ranged " + std::to_string(manager.StartRange()) + "-" +
               std::to_string(manager.EndRange());
    EXPECT_EQ(kinds, c.Kinds);
  }
}

TEST_F(QueryManager, AResultTableIsATemporaryResultSetKeptUntilItsSourcesChange) {
  InsertCustomers();
  TCompiledStatement statement(Db(), u"SELECT \"id\", \"name\" FROM \"c\" ORDER BY \"name\"");
  // Held by pointer so that the manager can be destroyed in the middle of the test, with the
  // temporary table and the database's use count checked afterwards.
  auto manager = std::make_unique<TTestQueryManager>(&Session.LocalEvaluator, Query(statement));
  manager->Prepare();
  const int32_t uses = Db().UseCount();
  EXPECT_TRUE(manager->PrepareResult(false));
  EXPECT_FALSE(manager->LiveResult());
  TZQBBaseTable* table = manager->ResultTable();
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(table->ResultSet());
  EXPECT_TRUE(table->Temporary());
  // The limits are 1 MiB (1024 * 1024) for rows and 2 MiB each for indexes and blobs.
  EXPECT_EQ(table->MaxRowBufferSize(), 1048576);
  EXPECT_EQ(table->MaxIndexBufferSize(), 2097152);
  EXPECT_EQ(table->MaxBlobBufferSize(), 2097152);
  EXPECT_EQ(TemporaryTableCount(), 1);
  EXPECT_EQ(Db().UseCount(), uses + 1);
  // The layout: the system column, then the select columns; ordered by
  // "__OrderBy".
  EXPECT_EQ(U8(table->Columns()->GetColumn(1)->Name()), "id");
  EXPECT_EQ(U8(table->Columns()->GetColumn(2)->Name()), "name");
  EXPECT_EQ(U8(table->Indexes()->GetIndex(manager->ResultIndex())->Name()), "__OrderBy");
  // The cast proves the kind of table manager: one that knows its query manager. It needs that
  // link to answer questions about changes from the sources of the query instead of from the
  // result table's own rows.
  auto* result = dynamic_cast<TZQBQueryResultTableManager*>(manager->ResultTableManager());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->QueryManager(), manager.get());

  // The referenced table is c; its counter is the result's.
  ASSERT_EQ(manager->NumReferencedTableManagers(), 1);
  EXPECT_EQ(manager->ReferencedTableManager(0)->Table()->Name(), u"c");
  // The result has no count of changes of its own to offer. It passes on that of its sources, so a
  // write to c shows at once as a change of the result.
  EXPECT_EQ(result->GetUpdateCounter(), manager->GetSourceUpdateCounter());

  // Not built yet: a cursor asks for it. Built and unchanged: it stands,
  // also for a cursor. A source row written: it is emptied and made again.
  EXPECT_TRUE(manager->PrepareResult(true));
  // Each PrepareResult(true) in this test is followed by such a Close, since no cursor is created
  // here that would give the table manager back.
  manager->ResultTableManager()->Close(false, true, true);
  manager->MarkResultCreated();
  manager->StoreUpdateCounter();
  EXPECT_FALSE(manager->PrepareResult(false));
  EXPECT_FALSE(manager->PrepareResult(true));
  manager->ResultTableManager()->Close(false, true, true);
  // When the result stands, the plan of the execution that built it stands too; the manager marks
  // it as copied instead of writing a new one.
  EXPECT_TRUE(manager->ExecutionPlanCopied());
  Insert(u"c", {u"4", u"Dora", u"Rome"});
  EXPECT_TRUE(manager->PrepareResult(false));
  // PrepareResult makes the table ready and clears the flag; filling it is the work of Execute,
  // which this test does not call.
  EXPECT_FALSE(manager->ResultCreated());

  // Freed with its manager: the temporary table goes, the database is
  // released.
  manager.reset();
  EXPECT_EQ(TemporaryTableCount(), 0);
  EXPECT_EQ(Db().UseCount(), uses);
}

TEST_F(QueryManager, AResultTableFollowsItsSourcesAndIsRebuiltWhenACursorRefreshesIt) {
  InsertCustomers();
  TCompiledStatement statement(Db(), u"SELECT \"id\" FROM \"c\" ORDER BY \"name\" DESC");
  TZQBQueryManager manager(&Session.LocalEvaluator, statement.Tokens());
  manager.Prepare();
  std::unique_ptr<TZQBCursor> cursor;
  bool found = false;
  // Unlike the tests above, this one needs a result that was really filled, because the refresh
  // below runs the query again under a cursor that is already open.
  ASSERT_TRUE(manager.Execute(true, u"Result", false, true, cursor, found, true));
  EXPECT_EQ(Session.ProgressStarts, 1);
  EXPECT_EQ(Session.ProgressEnds, 1);
  auto* result = dynamic_cast<TZQBQueryResultTableManager*>(manager.ResultTableManager());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetUpdateCounter(), manager.UpdateCounter());
  // Without a manual refresh, or with the sources as they were, nothing is
  // found; a source change makes the manual refresh run the query again.
  EXPECT_FALSE(result->CheckForChanges(false));
  EXPECT_FALSE(result->CheckForChanges(true));
  Insert(u"c", {u"4", u"Dora", u"Rome"});
  // The two counters part here: the result's follows the sources and moves with the insert, while
  // the manager's stays at the last build. Their difference is what a manual refresh acts on.
  EXPECT_NE(result->GetUpdateCounter(), manager.UpdateCounter());
  // Without the manual refresh the answer is false even though the sources have changed, so an
  // open cursor keeps its rows until its owner asks for new ones.
  EXPECT_FALSE(result->CheckForChanges(false));
  EXPECT_TRUE(result->CheckForChanges(true));
  EXPECT_EQ(result->GetUpdateCounter(), manager.UpdateCounter());
  // The cursor opened before the refresh reads the rebuilt rows. By name descending they are Dora,
  // Cleo, Bert, Anna, hence 4, 3, 2, 1.
  EXPECT_EQ(Rows(cursor.get()), (std::vector<std::string>{"4", "3", "2", "1"}));
  // The refresh ran without a cursor and without progress.
  EXPECT_EQ(Session.ProgressStarts, 1);
}

TEST_F(QueryManager, AFailingExecutionEndsItsProgressAndTimingAndKeepsNoCursor) {
  InsertCustomers();
  TCompiledStatement statement(Db(), u"SELECT CAST(\"name\" AS INTEGER) AS \"x\" FROM \"c\"");
  TZQBQueryManager manager(&Session.LocalEvaluator, statement.Tokens());
  manager.Prepare();
  // No name can be cast to an integer, so each execution fails. The second round shows that the
  // first left nothing behind: progress starts and ends stay in pairs, and the use count is back
  // at 0 each time.
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<TZQBCursor> cursor;
    bool found = false;
    EXPECT_NE(Raised([&] { manager.Execute(true, u"Result", false, true, cursor, found, true); })
                  .Code,
              0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(Session.ProgressStarts, i + 1);
    EXPECT_EQ(Session.ProgressEnds, i + 1);
    EXPECT_EQ(manager.Progress()->UseCount(), 0);
    EXPECT_FALSE(manager.CreatingResult());
    // Only executions that succeed are counted, so the count is still 0 after the second attempt.
    EXPECT_EQ(manager.ExecutionCount(), 0);
  }
}

TEST_F(QueryManager, ACursorTheDatabaseHoldsIsFreedWithTheManager) {
  InsertCustomers();
  TCompiledStatement statement(Db(), u"SELECT \"id\" FROM \"c\"");
  auto manager = std::make_unique<TZQBQueryManager>(&Session.LocalEvaluator, statement.Tokens());
  manager->Prepare();
  std::unique_ptr<TZQBCursor> cursor;
  bool found = false;
  ASSERT_TRUE(manager->Execute(true, u"Result", false, true, cursor, found, false));
  // Handed to the database, as a statement hands out its result cursor.
  TZQBCursor* registered = cursor.release();
  // The unique_ptr has let go, so from here the database's list holds the cursor. The manager
  // still has its reference to it and uses that to free the cursor when it goes itself.
  Db().Cursors().AddObject(registered, false);
  // The handle is read while the cursor is alive. After the manager is reset the pointer may no
  // longer be used, so the check below asks the database by number.
  const int32_t handle = registered->Handle();
  EXPECT_EQ(manager->NumResultCursorReferences(), 1);
  manager.reset();
  EXPECT_FALSE(Db().Cursors().ObjectExists(handle));
}

TEST_F(QueryManager, QueriesOverTheClockAreMadeAgainAtEveryExecution) {
  InsertCustomers();
  TCompiledStatement statement(Db(), u"SELECT \"id\", CURRENT_TIMESTAMP AS \"t\" FROM \"c\"");
  TTestQueryManager manager(&Session.LocalEvaluator, Query(statement));
  manager.Prepare();
  EXPECT_TRUE(manager.PrepareResult(false));
  manager.MarkResultCreated();
  manager.StoreUpdateCounter();
  for (int i = 0; i < 3; ++i) {
    // No table is written between the rounds and the counter was stored, which would let another
    // query's result stand. Here each call answers true and clears the created flag, so the flag
    // has to be set again for the next round.
    EXPECT_TRUE(manager.PrepareResult(false));
    EXPECT_FALSE(manager.ResultCreated());
    manager.MarkResultCreated();
  }
}

TEST_F(QueryManager, AGrowingRangeContinuesAPlainResult) {
  // Adding 0 leaves the values alone but makes the column an expression, and that gives the query
  // a result table instead of a live result over c.
  TCompiledStatement statement(Db(), u"SELECT \"id\" + 0 AS \"n\" FROM \"c\" RANGE 1 TO 10");
  TTestQueryManager manager(&Session.LocalEvaluator, Query(statement));
  manager.Prepare();
  EXPECT_TRUE(manager.PrepareResult(false));
  EXPECT_TRUE(manager.RangedResult());
  EXPECT_EQ(manager.EndRange(), 10);
  manager.MarkResultCreated();
  manager.StoreUpdateCounter();
  // The end noted by MarkResultCreated is 10, the same as the end of the range, and c was not
  // written. The result therefore stands as it is, and there are no further rows to continue with.
  EXPECT_FALSE(manager.PrepareResult(false));
  EXPECT_FALSE(manager.ContinuingResult());
}

TEST_F(QueryManager, AScalarSubQueryGivingTwoRowsIsAnError) {
  Insert(u"d", {u"1", u"10"});
  Insert(u"d", {u"2", u"20"});
  // A cursor over d (the database frees it when it closes).
  TZQBCursor* rows = Db().OpenQueryTable(u"", u"d", true);
  // Two rows are the smallest number that breaks the rule. The same cursor is passed to each check
  // below, so the outcome depends on where the query stands in its statement and not on its rows.
  ASSERT_EQ(rows->GetRowCount(), 2);
  const struct {
    const char* Text;
    // A sub-query used as a select column or as an operand of = must give a single value. IN, NOT
    // IN and EXISTS accept any number of rows.
    bool Error;
  } cases[] = {
      {"SELECT (SELECT \"a\" FROM \"d\") FROM \"c\"", true},
      {"SELECT \"id\" FROM \"c\" WHERE \"id\" = (SELECT \"a\" FROM \"d\")", true},
      {"SELECT \"id\" FROM \"c\" WHERE \"id\" IN (SELECT \"a\" FROM \"d\")", false},
      {"SELECT \"id\" FROM \"c\" WHERE \"id\" NOT IN (SELECT \"a\" FROM \"d\")", false},
      {"SELECT \"id\" FROM \"c\" WHERE EXISTS (SELECT \"a\" FROM \"d\")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TCompiledStatement statement(Db(), U16(c.Text));
    // The sub-query's manager is neither prepared nor executed: CheckScalarQuery needs just the
    // token, from which it sees what surrounds the query, and the cursor whose rows it counts.
    TZQBQueryManager sub(&Session.LocalEvaluator, Query(statement, 1));
    TRaised raised = Raised([&] { sub.CheckScalarQuery(rows); });
    if (!c.Error) {
      EXPECT_EQ(raised.Code, 0) << raised.Message;
      continue;
    }
    EXPECT_EQ(raised.Code, 1011);
    // The message quotes the SQL generated from the tokens, not the text as typed, which is why
    // ALL and the alias "a" appear although the statement has neither.
    EXPECT_EQ(raised.Message,
              "An error occurred with the query (SELECT ALL \"a\" AS \"a\" FROM \"d\") (A scalar "
              "query can only return a single value)");
  }
  // The statement's own query may give any number of rows.
  TCompiledStatement statement(Db(), u"SELECT \"a\" FROM \"d\"");
  TZQBQueryManager top(&Session.LocalEvaluator, Query(statement));
  EXPECT_EQ(Raised([&] { top.CheckScalarQuery(rows); }).Code, 0);
}

}  // namespace

// ---- Executions ------------------------------------------------------------------------

namespace {

using namespace zqbexectest;
using zqbcatalogtest::U16;

// Tests here run whole executions through Execute. Their expected rows rest on the three
// customers: 1 Anna in Paris, 2 Bert in Lyon and 3 Cleo in Paris.
class QueryExecution : public TExecSessionWorld {
 protected:
  void SetUp() override {
    TExecSessionWorld::SetUp();
    InsertCustomers();
  }
  // Runs the manager as a statement does; the cursor is the caller's.
  bool Run(TZQBQueryManager& Manager, std::unique_ptr<TZQBCursor>& Cursor, bool& FoundChanges) {
    // The return value and FoundChanges say different things. An execution that finds its result
    // table unchanged still returns true and hands out a cursor, with FoundChanges false;
    // FoundChanges is true when the result was built or its sources had changed.
    return Manager.Execute(true, u"Result", false, true, Cursor, FoundChanges, true);
  }
  static bool Contains(const std::u16string& Plan, const char* Text) {
    return U8(Plan).find(Text) != std::string::npos;
  }
};

TEST_F(QueryExecution, ASingleTableQueryIsLiveAndItsPlanSaysSo) {
  TCompiledStatement statement(Db(), u"SELECT \"id\", \"name\" FROM \"c\"");
  TZQBQueryManager manager(&Evaluator(), statement.Tokens());
  // The plan is asked for before Prepare, an order kept by each test here that reads one.
  manager.SetWantExecutionPlan(true);
  manager.Prepare();
  std::unique_ptr<TZQBCursor> cursor;
  bool found = false;
  EXPECT_TRUE(Run(manager, cursor, found));
  EXPECT_TRUE(found);
  EXPECT_TRUE(manager.LiveResult());
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(Rows(cursor.get()), (std::vector<std::string>{"1,Anna", "2,Bert", "3,Cleo"}));
  EXPECT_EQ(manager.AffectedRowCount(), 3);
  EXPECT_EQ(manager.ExecutionCount(), 1);
  const std::u16string plan = manager.GetPlan();
  EXPECT_TRUE(Contains(plan, "The result set was sensitive")) << U8(plan);
  EXPECT_TRUE(Contains(plan, "SQL Query (Executed by ZorbricDB 2.36 Build 1)")) << U8(plan);
  EXPECT_TRUE(Contains(plan, "3 row(s) returned in")) << U8(plan);
  // The word "insensitive" contains "sensitive", so the check above looks for the phrase with
  // "was" in front of it, and this one makes sure that the other kind is not mentioned.
  EXPECT_FALSE(Contains(plan, "insensitive")) << U8(plan);
  // Line by line (CR LF between lines), the time left out.
  const std::string rule(80, '=');
  // The empty last entry stands for what follows the final CR LF: the plan ends with a line break,
  // and the split below gives an empty piece after it. The two spaces after "SQL" in the note
  // belong to the expected text.
  const std::vector<std::string> lines = {
      rule,
      "SQL Query (Executed by ZorbricDB 2.36 Build 1)",
      "",
      "Note: The SQL  shown here is generated by ZorbricDB and may not be exactly the",
      "same as the SQL that was originally entered.  However, none of the differences",
      "alter the execution results in any way.",
      rule,
      "",
      "SELECT ALL",
      "\"id\" AS \"id\",",
      "\"name\" AS \"name\"",
      "FROM \"c\"",
      "",
      "Source Tables",
      "-------------",
      "",
      "c: 3 rows",
      "",
      "Result Set",
      "----------",
      "",
      "The result set was sensitive",
      "The result set consisted of zero or more rows",
      "The result set was ordered using the index PK",
      "",
      rule,
      "3 row(s) returned in ",
      rule,
      ""};
  std::vector<std::string> got;
  std::string text = U8(plan);
  // Cuts the text at each CR LF and steps over both characters. When no more is found, the rest of
  // the text becomes the last piece, and the loop ends.
  for (size_t at = 0;;) {
    const size_t end = text.find("\r\n", at);
    got.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  // This has to stop the test on a difference, because the loop below reads got by the index of
  // lines.
  ASSERT_EQ(got.size(), lines.size()) << text;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The time taken differs from run to run, so this line is checked by its start and by its last
    // five characters, " secs".
    if (lines[i] == "3 row(s) returned in ") {
      EXPECT_EQ(got[i].rfind(lines[i], 0), 0u) << got[i];
      EXPECT_EQ(got[i].substr(got[i].size() - 5), " secs") << got[i];
    } else {
      EXPECT_EQ(got[i], lines[i]) << i;
    }
    // The text was split at CR LF, so a line feed without its carriage return would still be
    // inside a piece and is found here.
    EXPECT_EQ(got[i].find('\n'), std::string::npos);
  }

  // Changes through the live cursor are changes of the table: a row written
  // to the table is seen by the next execution.
  cursor.reset();
  Insert(u"c", {u"5", u"Emil", u"Paris"});
  EXPECT_TRUE(Run(manager, cursor, found));
  EXPECT_TRUE(found);
  EXPECT_EQ(Rows(cursor.get()),
            (std::vector<std::string>{"1,Anna", "2,Bert", "3,Cleo", "5,Emil"}));
}

TEST_F(QueryExecution, AnUnchangedResultTableIsNotBuiltAgain) {
  TCompiledStatement statement(
      Db(), u"SELECT \"id\" FROM \"c\" ORDER BY \"name\" DESC");
  TZQBQueryManager manager(&Evaluator(), statement.Tokens());
  manager.SetWantExecutionPlan(true);
  manager.Prepare();
  std::unique_ptr<TZQBCursor> cursor;
  bool found = false;
  ASSERT_TRUE(Run(manager, cursor, found));
  EXPECT_FALSE(manager.LiveResult());
  EXPECT_TRUE(found);
  EXPECT_EQ(Rows(cursor.get()), (std::vector<std::string>{"3", "2", "1"}));
  EXPECT_TRUE(cursor->ReadOnly());
  const std::u16string plan = manager.GetPlan();
  EXPECT_TRUE(Contains(plan, "The result set was insensitive and read-only")) << U8(plan);
  // Remembered so that the next execution can be shown to use the same table object and not one
  // made again with equal rows.
  TZQBBaseTable* table = manager.ResultTable();

  // Again with no table changed: the same rows from the same result table,
  // not rebuilt, the plan as the first execution wrote it.
  cursor.reset();
  ASSERT_TRUE(Run(manager, cursor, found));
  EXPECT_FALSE(found);
  EXPECT_EQ(manager.ResultTable(), table);
  EXPECT_EQ(Rows(cursor.get()), (std::vector<std::string>{"3", "2", "1"}));
  // The plan contains the time the execution took, so equal texts mean that the first plan was
  // kept; a new one would have had a time of its own.
  EXPECT_EQ(manager.GetPlan(), plan);
  // The row count is still reported although no row was made in this execution.
  EXPECT_EQ(manager.AffectedRowCount(), 3);

  // A source row changed: rebuilt.
  cursor.reset();
  Insert(u"c", {u"7", u"Zoe", u"Paris"});
  ASSERT_TRUE(Run(manager, cursor, found));
  EXPECT_TRUE(found);
  EXPECT_EQ(Rows(cursor.get()), (std::vector<std::string>{"7", "3", "2", "1"}));
  // The cursor on the result sees a source change as a change of its own.
  Insert(u"c", {u"8", u"Yves", u"Paris"});
  EXPECT_NE(manager.ResultTableManager()->GetUpdateCounter(), manager.UpdateCounter());
}

TEST_F(QueryExecution, AQueryOverTheClockIsBuiltAtEveryExecution) {
  TCompiledStatement statement(Db(),
                               u"SELECT \"id\", CURRENT_TIMESTAMP AS \"t\" FROM \"c\" ORDER BY \"id\"");
  TZQBQueryManager manager(&Evaluator(), statement.Tokens());
  manager.Prepare();
  std::unique_ptr<TZQBCursor> cursor;
  bool found = false;
  // Nothing is written to c between the rounds, so the clock in the select list is the reason
  // found is true each time. The same kind of query without it keeps its result table, as the test
  // above shows.
  for (int i = 0; i < 3; ++i) {
    cursor.reset();
    ASSERT_TRUE(Run(manager, cursor, found));
    EXPECT_TRUE(found) << i;
    EXPECT_EQ(manager.AffectedRowCount(), 3);
  }
}

TEST_F(QueryExecution, APreparedQueryTakesNewParameterValuesAtEachExecution) {
  TCompiledStatement statement(Db(), u"SELECT \"id\" FROM \"c\" WHERE \"id\" = ?");
  TZQBQueryManager manager(&Evaluator(), statement.Tokens());
  manager.Prepare();
  ASSERT_TRUE(manager.HasParams());
  // The first question mark is the first argument of the query's parameter list. Its token is
  // evaluated once before a value is set in it, an order that each test setting parameters on the
  // tokens follows.
  TZQBExprToken* param = statement.Tokens()->Argument(ZQBQueryParamsArg)->Argument(0);
  Evaluator().Evaluate(param);
  // The values go up, down and past the last customer, so a result left over from an earlier value
  // would show. 9 has no row and must give an empty result with a count of 0.
  for (int32_t id : {1, 3, 2, 9}) {
    SCOPED_TRACE(id);
    param->Value->SetAsInteger(id);
    std::unique_ptr<TZQBCursor> cursor;
    bool found = false;
    ASSERT_TRUE(Run(manager, cursor, found));
    const std::vector<std::string> expected =
        id <= 3 ? std::vector<std::string>{std::to_string(id)} : std::vector<std::string>{};
    EXPECT_EQ(Rows(cursor.get()), expected);
    EXPECT_EQ(manager.AffectedRowCount(), int32_t(expected.size()));
  }
  // The execution that found no row counts like the others.
  EXPECT_EQ(manager.ExecutionCount(), 4);
}

TEST_F(QueryExecution, AFilteredQueryIsLiveOrKeptByItsKind) {
  // Live: the WHERE condition is the live cursor's filter.
  TCompiledStatement live(Db(), u"SELECT \"id\", \"name\" FROM \"c\" WHERE \"city\" = 'Paris'");
  TZQBQueryManager liveManager(&Evaluator(), live.Tokens());
  liveManager.SetWantExecutionPlan(true);
  liveManager.Prepare();
  std::unique_ptr<TZQBCursor> cursor;
  bool found = false;
  ASSERT_TRUE(Run(liveManager, cursor, found));
  EXPECT_TRUE(liveManager.LiveResult());
  EXPECT_EQ(Rows(cursor.get()), (std::vector<std::string>{"1,Anna", "3,Cleo"}));
  // The count is that of the rows that pass the filter, 2 of the 3 in c, although the live cursor
  // is opened over the whole table.
  EXPECT_EQ(liveManager.AffectedRowCount(), 2);
  EXPECT_TRUE(Contains(liveManager.GetPlan(), "The result set was sensitive"));
  EXPECT_TRUE(Contains(liveManager.GetPlan(), "Filtering"));
  cursor.reset();

  // Materialised: kept while c is unchanged, rebuilt after a change.
  TCompiledStatement kept(
      Db(), u"SELECT \"id\" FROM \"c\" WHERE \"city\" = 'Paris' ORDER BY \"name\" DESC");
  TZQBQueryManager keptManager(&Evaluator(), kept.Tokens());
  keptManager.SetWantExecutionPlan(true);
  keptManager.Prepare();
  ASSERT_TRUE(Run(keptManager, cursor, found));
  EXPECT_TRUE(found);
  EXPECT_EQ(Rows(cursor.get()), (std::vector<std::string>{"3", "1"}));
  const std::u16string plan = keptManager.GetPlan();
  cursor.reset();
  ASSERT_TRUE(Run(keptManager, cursor, found));
  EXPECT_FALSE(found);
  EXPECT_EQ(keptManager.GetPlan(), plan);
  EXPECT_EQ(Rows(cursor.get()), (std::vector<std::string>{"3", "1"}));
  cursor.reset();
  Insert(u"c", {u"6", u"Finn", u"Paris"});
  ASSERT_TRUE(Run(keptManager, cursor, found));
  // The new row matches the condition, and by name descending Finn comes before Cleo and Anna, so
  // 6 leads.
  EXPECT_TRUE(found);
  EXPECT_EQ(Rows(cursor.get()), (std::vector<std::string>{"6", "3", "1"}));
}

TEST_F(QueryExecution, SelectIntoFillsItsTargetsAndReturnsNoCursor) {
  TCompiledStatement statement(Db(), u"SELECT \"name\", \"city\" INTO ?, ? FROM \"c\"");
  TZQBExprToken* query = statement.Tokens();
  TZQBQueryManager manager(&Evaluator(), query);
  manager.Prepare();
  std::unique_ptr<TZQBCursor> cursor;
  bool found = false;
  ASSERT_TRUE(Run(manager, cursor, found));
  // Execute succeeds without a cursor: the values go to the targets of the INTO clause, so a
  // caller has to expect null here.
  EXPECT_EQ(cursor, nullptr);
  TZQBExprToken* into = query->Argument(ZQBQueryIntoArg);
  ASSERT_EQ(into->NumArguments(), 2);
  // c has three rows and the targets hold the values of the first one; further rows are no error.
  EXPECT_EQ(U8(into->Argument(0)->Value->AsString()), "Anna");
  EXPECT_EQ(U8(into->Argument(1)->Value->AsString()), "Paris");
}

TEST_F(QueryExecution, FreeingTheManagerLetsGoOfTheCursorsStillOnItsResult) {
  TCompiledStatement statement(Db(), u"SELECT \"id\" FROM \"c\" ORDER BY \"name\"");
  auto manager = std::make_unique<TZQBQueryManager>(&Evaluator(), statement.Tokens());
  manager->Prepare();
  std::unique_ptr<TZQBCursor> cursor;
  bool found = false;
  ASSERT_TRUE(Run(*manager, cursor, found));
  EXPECT_EQ(manager->NumResultCursorReferences(), 1);
  EXPECT_EQ(Db().Catalog()->DefaultSchema()->TemporaryTables()->Count(), 1);
  // The cursor the caller holds is let go of, never freed by the manager.
  cursor.reset();
  // The freed cursor took itself off the manager's list, so the manager that goes next has no
  // pointer to a cursor that is gone.
  EXPECT_EQ(manager->NumResultCursorReferences(), 0);
  manager.reset();
  EXPECT_EQ(Db().Catalog()->DefaultSchema()->TemporaryTables()->Count(), 0);

  // A cursor that outlives its manager gave its result table back when the
  // manager went, and is freed safely afterwards.
  manager = std::make_unique<TZQBQueryManager>(&Evaluator(), statement.Tokens());
  manager->Prepare();
  ASSERT_TRUE(Run(*manager, cursor, found));
  EXPECT_EQ(Rows(cursor.get()).size(), 3u);
  manager.reset();
  // The manager cleared the cursor's link to it on its way out. A cursor takes itself off its
  // manager's list when freed, so a link left in place would lead the reset below to an object
  // that no longer exists.
  EXPECT_EQ(static_cast<TZQBLocalCursor*>(cursor.get())->QueryManager(), nullptr);
  EXPECT_EQ(Db().Catalog()->DefaultSchema()->TemporaryTables()->Count(), 0);
  cursor.reset();
}

TEST_F(QueryExecution, AFreedResultCursorLendsItsLayoutToTheNextCursorOfTheSameResult) {
  CreateTable("CREATE TABLE \"n\" (\"id\" INTEGER, \"v\" VARCHAR(10), PRIMARY KEY (\"id\"))");
  Insert(u"n", {u"1", u"12"});
  Insert(u"n", {u"2", u"6"});
  Insert(u"n", {u"3", u"none"});
  // A computed column: the rows go into a result table (not live); the row
  // of "none" makes the execution fail.
  TCompiledStatement statement(
      Db(), u"SELECT \"id\", CAST(\"v\" AS INTEGER) * 2 AS \"q\" FROM \"n\" WHERE \"id\" = ?");
  TZQBQueryManager manager(&Evaluator(), statement.Tokens());
  manager.Prepare();
  TZQBExprToken* param = statement.Tokens()->Argument(ZQBQueryParamsArg)->Argument(0);
  Evaluator().Evaluate(param);
  // The cursor lives until the lambda returns, after its rows were read into the result, so each
  // call frees its cursor before the next one starts. That is what lets the layout pass from call
  // to call; the serial tells whether it did.
  auto run = [&](int32_t Id, uint64_t& Serial) {
    param->Value->SetAsInteger(Id);
    std::unique_ptr<TZQBCursor> cursor;
    bool found = false;
    EXPECT_TRUE(Run(manager, cursor, found));
    EXPECT_FALSE(manager.LiveResult());
    auto* local = dynamic_cast<TZQBLocalCursor*>(cursor.get());
    EXPECT_NE(local, nullptr);
    // 0 stands for a cursor of the wrong kind. The check that the first serial is not 0 keeps such
    // zeros from passing as equal layouts.
    Serial = local != nullptr ? local->LayoutSerial() : 0;
    EXPECT_EQ(ColumnNames(cursor.get()), "id,q");
    return Rows(cursor.get());
  };
  uint64_t first = 0;
  uint64_t serial = 0;
  EXPECT_EQ(run(1, first), std::vector<std::string>{"1,24"});
  EXPECT_NE(first, 0u);
  // Each freed cursor's layout serves the next one: new rows, an empty
  // result, and a row added to the source table in between.
  EXPECT_EQ(run(2, serial), std::vector<std::string>{"2,12"});
  EXPECT_EQ(serial, first);
  EXPECT_EQ(run(4, serial), std::vector<std::string>{});
  EXPECT_EQ(serial, first);
  Insert(u"n", {u"4", u"5"});
  // The same parameter found no row before. The new source row has '5', so the computed column is
  // 5 * 2 = 10.
  EXPECT_EQ(run(4, serial), std::vector<std::string>{"4,10"});
  EXPECT_EQ(serial, first);
  // A failing execution hands out no cursor; the next one reads its rows.
  param->Value->SetAsInteger(3);
  std::unique_ptr<TZQBCursor> failed;
  bool found = false;
  // Row 3 holds 'none', which cannot be cast, so the failure comes while the result table is being
  // filled and before a cursor is handed out. The run after it still gets the first layout.
  EXPECT_THROW(Run(manager, failed, found), EZQBException);
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(run(2, serial), std::vector<std::string>{"2,12"});
  EXPECT_EQ(serial, first);
  // Two cursors at once: the second makes a layout of its own; once both
  // are freed the next cursor takes one of them.
  param->Value->SetAsInteger(1);
  std::unique_ptr<TZQBCursor> held;
  ASSERT_TRUE(Run(manager, held, found));
  EXPECT_EQ(ColumnNames(held.get()), "id,q");
  std::unique_ptr<TZQBCursor> second;
  ASSERT_TRUE(Run(manager, second, found));
  // Both serials are read while both cursors are alive, when neither can have taken over the
  // layout of the other.
  const uint64_t heldSerial = static_cast<TZQBLocalCursor*>(held.get())->LayoutSerial();
  const uint64_t secondSerial = static_cast<TZQBLocalCursor*>(second.get())->LayoutSerial();
  EXPECT_NE(heldSerial, secondSerial);
  EXPECT_EQ(Rows(second.get()), std::vector<std::string>{"1,24"});
  held.reset();
  second.reset();
  EXPECT_EQ(run(2, serial), std::vector<std::string>{"2,12"});
  // Which of the two layouts is kept is left open, so that a change in the order of freeing does
  // not break the test.
  EXPECT_TRUE(serial == heldSerial || serial == secondSerial);
}

TEST_F(QueryExecution, AResultTableMadeAgainGivesItsCursorsANewLayout) {
  // Each manager has a result table of its own: no layout goes from one to
  // the other, even for the same query.
  TCompiledStatement statement(Db(), u"SELECT \"id\", \"id\" * 2 AS \"twice\" FROM \"c\"");
  uint64_t serials[2] = {0, 0};
  // The serials are numbers and outlive both managers. Comparing addresses would prove nothing,
  // since the second result table could be placed where the first one was.
  for (uint64_t& serial : serials) {
    TZQBQueryManager manager(&Evaluator(), statement.Tokens());
    manager.Prepare();
    std::unique_ptr<TZQBCursor> cursor;
    bool found = false;
    ASSERT_TRUE(Run(manager, cursor, found));
    serial = static_cast<TZQBLocalCursor*>(cursor.get())->LayoutSerial();
    EXPECT_EQ(Rows(cursor.get()), (std::vector<std::string>{"1,2", "2,4", "3,6"}));
    // The cursor is freed before ResetExecution, so its layout has gone back to this manager by
    // then; a layout carried over to the next manager would show as an equal serial.
    cursor.reset();
    manager.ResetExecution();
  }
  EXPECT_NE(serials[0], serials[1]);
}

}  // namespace
