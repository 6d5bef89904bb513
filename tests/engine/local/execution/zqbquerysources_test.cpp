// Query sources and plans: the plan text of a fixed set of queries line by
// line (banner, note, source tables, result set, filtering, joins and the
// optimiser's verdict, closing lines), join re-ordering and NOJOINOPTIMIZE
// giving the same rows, over the execution world (zqbexecworld.h).
//
// Expected plans are lists of line patterns: a plain text is the line
// itself, "<line>" any one line, "<lines>" any lines (none included), and a
// text starting with "~" a regular expression for the whole line. Filter
// annotations and the rebuilt SQL belong to the optimiser and the builder and
// are matched loosely; every line this unit writes is matched exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/foundation/zqbconv.h"
#include "engine/local/execution/zqbquerymgr.h"
#include "tests/engine/local/execution/zqbexecworld.h"

namespace zqbexectest {
namespace {

const std::string kRule80(80, '=');
const std::string kSecsLine = "~\\d+ row\\(s\\) returned in [0-9.]+ secs";

std::vector<std::string> PlanLines(const std::u16string& Plan) {
  std::vector<std::string> lines;
  const std::string text = U8(Plan);
  size_t start = 0;
  while (true) {
    const size_t at = text.find("\r\n", start);
    lines.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 2;
  }
  return lines;
}

bool LineMatches(const std::string& Pattern, const std::string& Line) {
  if (Pattern == "<line>") return true;
  if (!Pattern.empty() && Pattern[0] == '~') return std::regex_match(Line, std::regex(Pattern.substr(1)));
  return Pattern == Line;
}

bool PlanMatches(const std::vector<std::string>& Patterns, size_t P,
                 const std::vector<std::string>& Lines, size_t L) {
  if (P == Patterns.size()) return L == Lines.size();
  if (Patterns[P] == "<lines>") {
    for (size_t skip = L; skip <= Lines.size(); ++skip)
      if (PlanMatches(Patterns, P + 1, Lines, skip)) return true;
    return false;
  }
  return L < Lines.size() && LineMatches(Patterns[P], Lines[L]) &&
         PlanMatches(Patterns, P + 1, Lines, L + 1);
}

// Runs the whole plan through the patterns; on a mismatch the plan is shown.
void ExpectPlan(const std::u16string& Plan, const std::vector<std::string>& Patterns) {
  const std::vector<std::string> lines = PlanLines(Plan);
  EXPECT_TRUE(PlanMatches(Patterns, 0, lines, 0)) << "plan:\n" << U8(Plan);
}

// The banner: rule, title, blank, the note (wrapped), rule, blank, the SQL
// (any lines) and its blank.
std::vector<std::string> Banner() {
  return {kRule80, "SQL Query (Executed by ZorbricDB 2.36 Build 1)", "", "<lines>", kRule80, "",
          "<lines>", ""};
}

std::vector<std::string> Concat(std::vector<std::vector<std::string>> Parts) {
  std::vector<std::string> all;
  for (auto& part : Parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class TQuerySourcesTest : public TExecWorld {
 protected:
  // big: 6 rows whose cid points at c, with an index on cid.
  void CreateBig() {
    TZQBBaseTable* table = Db().BeginCreateTable(u"big");
    try {
      table->CreateSystemColumns();
      zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"id", ZQB_DT_INTEGER, 0);
      zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"cid", ZQB_DT_INTEGER, 0);
      zqbcatalogtest::TSchemaCatalog::AddIndex(table, u"PK", ZQBIndexPrimaryKey, {{u"id", false}});
      zqbcatalogtest::TSchemaCatalog::AddIndex(table, u"ByCid", ZQBIndexPlain, {{u"cid", false}});
      table->CheckForPrimaryKeyConstraint();
      Db().EndCreateTable(table);
    } catch (...) {
      Db().CancelCreateTable(table);
      throw;
    }
    const char16_t* cids[] = {u"1", u"1", u"2", u"3", u"3", u"3"};
    for (int32_t i = 0; i < 6; ++i) Insert(u"big", {IntToString(i + 1), cids[i]});
  }

  struct TResult {
    std::vector<std::string> Rows;
    std::u16string Plan;
    bool Completed = false;
  };

  // Prepares and executes Text with a plan, the result live or not; a part
  // of the execution road that is not built yet skips the test.
  TResult Run(const std::u16string& Text, bool Live) {
    TResult result;
    try {
      TCompiledStatement statement(Db(), Text);
      TZQBQueryManager manager(&Session.LocalEvaluator, statement.Tokens());
      manager.SetWantLiveResult(Live);
      manager.SetWantExecutionPlan(true);
      manager.Prepare();
      std::unique_ptr<TZQBCursor> cursor;
      bool foundChanges = false;
      result.Completed = manager.Execute(true, u"Query", false, true, cursor, foundChanges, true);
      if (cursor != nullptr) result.Rows = zqbexectest::Rows(cursor.get());
      result.Plan = manager.GetPlan();
      cursor.reset();
    } catch (const std::logic_error& E) {
      if (std::string(E.what()).rfind("not built", 0) == 0) {
        Skipped = E.what();
        return result;
      }
      throw;
    }
    return result;
  }

  std::string Skipped;
};

#define SKIP_WHEN_NOT_BUILT() \
  if (!Skipped.empty()) GTEST_SKIP() << Skipped

TEST_F(TQuerySourcesTest, LiveSingleTablePlanIsSensitiveAndNamesItsIndex) {
  InsertCustomers();
  const TResult r = Run(u"SELECT \"id\" FROM \"c\"", true);
  SKIP_WHEN_NOT_BUILT();
  EXPECT_EQ(r.Rows, (std::vector<std::string>{"1", "2", "3"}));
  ExpectPlan(r.Plan, Concat({Banner(),
                             {"Source Tables", std::string(13, '-'), "", "c: 3 rows", "",
                              "Result Set", std::string(10, '-'), "", "The result set was sensitive",
                              "The result set consisted of zero or more rows",
                              // The world's primary keys are named PK.
                              "The result set was ordered using the index PK", "",
                              kRule80, "~3 row\\(s\\) returned in [0-9.]+ secs", kRule80, ""}}));
}

TEST_F(TQuerySourcesTest, NoteKeepsItsTwoBlanksAcrossWrapping) {
  InsertCustomers();
  const TResult r = Run(u"SELECT \"id\" FROM \"c\"", false);
  SKIP_WHEN_NOT_BUILT();
  std::string flat = U8(r.Plan);
  // A wrapped line ends at the blank it was broken at, or the break stands
  // for that blank.
  for (size_t at; (at = flat.find(" \r\n")) != std::string::npos;) flat.erase(at + 1, 2);
  for (size_t at; (at = flat.find("\r\n")) != std::string::npos;) flat.replace(at, 2, " ");
  EXPECT_NE(flat.find("Note: The SQL  shown here is generated by ZorbricDB and may not be exactly "
                      "the same as the SQL that was originally entered.  However, none of the "
                      "differences alter the execution results in any way."),
            std::string::npos)
      << U8(r.Plan);
  for (const std::string& line : PlanLines(r.Plan)) EXPECT_LE(line.size(), 80u) << line;
}

TEST_F(TQuerySourcesTest, InsensitiveResultWithWhereHasOneFilterSectionAndNoJoins) {
  InsertCustomers();
  const TResult r = Run(u"SELECT \"name\" FROM \"c\" \"x\" WHERE \"city\" = 'Paris'", false);
  SKIP_WHEN_NOT_BUILT();
  EXPECT_EQ(r.Rows, (std::vector<std::string>{"Anna", "Cleo"}));
  ExpectPlan(r.Plan,
             Concat({Banner(),
                     {"Source Tables", std::string(13, '-'), "", "c (x): 3 rows", "", "Result Set",
                      std::string(10, '-'), "", "The result set was insensitive and read-only",
                      "The result set consisted of zero or more rows", "", "Filtering",
                      std::string(9, '-'), "",
                      "The following filter condition was applied to the c (x) table:", "",
                      "<lines>", "", kRule80, kSecsLine, kRule80, ""}}));
}

TEST_F(TQuerySourcesTest, SingleRowResultSaysOneRow) {
  InsertCustomers();
  const TResult r = Run(u"SELECT COUNT(*) FROM \"c\"", true);
  SKIP_WHEN_NOT_BUILT();
  EXPECT_EQ(r.Rows, (std::vector<std::string>{"3"}));
  ExpectPlan(r.Plan, Concat({Banner(),
                             {"Source Tables", std::string(13, '-'), "", "c: 3 rows", "",
                              "Result Set", std::string(10, '-'), "",
                              "The result set was insensitive and read-only",
                              "The result set consisted of one row", "", kRule80,
                              "~1 row\\(s\\) returned in [0-9.]+ secs", kRule80, ""}}));
}

// The big table declared first is the driver; the optimiser makes the small
// table drive, joining big through its index on cid.
std::vector<std::string> JoinPlanPrefix() {
  return {"Source Tables", std::string(13, '-'), "", "big: 6 rows", "c: 3 rows", "", "Result Set",
          std::string(10, '-'), "", "The result set was insensitive and read-only",
          "The result set consisted of zero or more rows", "", "Joins", std::string(5, '-'), "",
          "The driver table was the big table", "",
          "The big table was joined to the c table with the inner join expression:", "", "<line>",
          ""};
}

const char16_t kJoin[] =
    u"SELECT \"big\".\"id\", \"c\".\"name\" FROM \"big\" INNER JOIN \"c\" ON \"big\".\"cid\" = "
    u"\"c\".\"id\" ORDER BY 1";

TEST_F(TQuerySourcesTest, OptimizerMakesTheSmallTableDriveTheJoin) {
  InsertCustomers();
  CreateBig();
  const TResult r = Run(kJoin, false);
  SKIP_WHEN_NOT_BUILT();
  EXPECT_EQ(r.Rows, (std::vector<std::string>{"1,Anna", "2,Anna", "3,Bert", "4,Cleo", "5,Cleo",
                                              "6,Cleo"}));
  ExpectPlan(r.Plan,
             Concat({Banner(), JoinPlanPrefix(),
                     {"The optimizer attempted to re-order the joins to a more optimal order", "",
                      "The optimizer successfully re-ordered the joins into this more optimal "
                      "order:",
                      "", "The driver table was the c table", "",
                      "The c table was joined to the big table with the inner join expression:",
                      "", "<line>", "",
                      "The following join condition was applied to the big table:", "",
                      "<lines>", "",
                      "The big table's rows were found by a key search of the index big.ByCid",
                      "", kRule80, kSecsLine, kRule80, ""}}));
}

TEST_F(TQuerySourcesTest, NoJoinOptimizeKeepsTheDeclaredOrderAndTheRows) {
  InsertCustomers();
  CreateBig();
  const TResult optimised = Run(kJoin, false);
  SKIP_WHEN_NOT_BUILT();
  const TResult r = Run(std::u16string(kJoin) + u" NOJOINOPTIMIZE", false);
  SKIP_WHEN_NOT_BUILT();
  EXPECT_EQ(r.Rows, optimised.Rows);
  ExpectPlan(r.Plan,
             Concat({Banner(), JoinPlanPrefix(),
                     {"The NOJOINOPTIMIZE clause was used and the optimizer left the joins in their",
                      "declared order", "", "The following join condition was applied to the c table:", "",
                      "<lines>", "", "~The c table's rows were found by a key search of the index c\\..*",
                      "", kRule80, kSecsLine, kRule80, ""}}));
}

// A join condition other than an equality on an indexed key of the joined
// table is a filter of its rows for each joined row: no key search.
TEST_F(TQuerySourcesTest, OnlyAnIndexedEqualityJoinsByAKeySearch) {
  InsertCustomers();
  CreateBig();
  const TResult r = Run(u"SELECT \"big\".\"id\", \"c\".\"name\" FROM \"big\" INNER JOIN \"c\" ON "
                        u"\"c\".\"id\" >= \"big\".\"cid\" ORDER BY 1, 2 NOJOINOPTIMIZE",
                        false);
  SKIP_WHEN_NOT_BUILT();
  EXPECT_EQ(r.Rows.size(), 11u);
  EXPECT_EQ(U8(r.Plan).find("key search"), std::string::npos) << U8(r.Plan);
}

TEST_F(TQuerySourcesTest, OuterJoinIsNeverReordered) {
  InsertCustomers();
  CreateBig();
  const TResult r = Run(u"SELECT \"c\".\"id\", \"big\".\"id\" FROM \"big\" LEFT OUTER JOIN \"c\" "
                        u"ON \"big\".\"cid\" = \"c\".\"id\" ORDER BY 2",
                        false);
  SKIP_WHEN_NOT_BUILT();
  EXPECT_EQ(r.Rows.size(), 6u);
  ExpectPlan(r.Plan,
             Concat({Banner(),
                     {"<lines>", "The driver table was the big table", "",
                      "The big table was joined to the c table with the left outer join "
                      "expression:",
                      "", "<line>", "",
                      "The optimizer attempted to re-order the joins to a more optimal order", "",
                      "The joins were already in the most optimal order", "", "<lines>", kRule80,
                      kSecsLine, kRule80, ""}}));
}


TEST_F(TQuerySourcesTest, SetOperationWritesTheInputPlanInsideTheMergedBlock) {
  InsertCustomers();
  Insert(u"d", {u"7", u"1"});
  const TResult r = Run(u"SELECT \"id\" FROM \"c\" UNION SELECT \"id\" FROM \"d\"", false);
  SKIP_WHEN_NOT_BUILT();
  EXPECT_EQ(r.Rows, (std::vector<std::string>{"1", "2", "3", "7"}));
  const std::string rule80dash(80, '-');
  ExpectPlan(r.Plan,
             Concat({Banner(),
                     {"Source Tables", std::string(13, '-'), "", "c: 3 rows", "", "Result Set",
                      std::string(10, '-'), "", "The result set was insensitive and read-only",
                      "The result set consisted of zero or more rows", "", rule80dash,
                      "Merged Query Plan", rule80dash, "", "<lines>", "Source Tables",
                      std::string(13, '-'), "", "d: 1 rows", "", "Result Set",
                      std::string(10, '-'), "", "The result set was insensitive and read-only",
                      "The result set consisted of zero or more rows", "", rule80dash, kRule80,
                      "~4 row\\(s\\) returned in [0-9.]+ secs", kRule80, ""}}));
  // The input query has no banner and no closing lines of its own.
  const std::vector<std::string> lines = PlanLines(r.Plan);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "SQL Query (Executed by ZorbricDB 2.36 Build 1)"),
            1);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("row(s) returned") != std::string::npos; }),
            1);
}


// A condition on an inner-joined table whose index the threshold refuses
// (JOININDEXTHRESHHOLD 10: at most a tenth of the rows) is tested on the
// joined rows instead; without the clause it filters its table.
TEST_F(TQuerySourcesTest, ConditionRefusedByTheThresholdIsTestedAfterTheJoin) {
  InsertCustomers();
  CreateBig();
  const std::u16string text =
      u"SELECT \"big\".\"id\" FROM \"c\" INNER JOIN \"big\" ON \"big\".\"cid\" = \"c\".\"id\" "
      u"WHERE \"big\".\"cid\" = 3";
  const TResult moved = Run(text + u" JOININDEXTHRESHHOLD 10", false);
  SKIP_WHEN_NOT_BUILT();
  const TResult kept = Run(text, false);
  SKIP_WHEN_NOT_BUILT();
  EXPECT_EQ(moved.Rows, (std::vector<std::string>{"4", "5", "6"}));
  EXPECT_EQ(kept.Rows, moved.Rows);
  ExpectPlan(moved.Plan,
             {"<lines>", "Filtering", std::string(9, '-'), "",
              "The following filter condition was applied to the result set rows as they were",
              "generated:", "", "\"big\".\"cid\" = 3", "", "Joins", "<lines>"});
  ExpectPlan(kept.Plan, {"<lines>", "Filtering", std::string(9, '-'), "",
                         "The following filter condition was applied to the big table:", "",
                         "<lines>", "Joins", "<lines>"});
}

// A comma join whose WHERE equates the two tables is an inner join on that
// equality: the same rows as the written join, no post-join filter, and the
// plan says where the join's expression came from.
TEST_F(TQuerySourcesTest, WhereEqualityOfACommaJoinDrivesTheJoin) {
  InsertCustomers();
  CreateBig();
  const TResult written = Run(kJoin, false);
  SKIP_WHEN_NOT_BUILT();
  const TResult r = Run(
      u"SELECT \"big\".\"id\", \"c\".\"name\" FROM \"big\", \"c\" WHERE \"big\".\"cid\" = "
      u"\"c\".\"id\" ORDER BY 1",
      false);
  SKIP_WHEN_NOT_BUILT();
  EXPECT_EQ(r.Rows, written.Rows);
  ExpectPlan(r.Plan,
             Concat({Banner(),
                     {"Source Tables", std::string(13, '-'), "", "big: 6 rows", "c: 3 rows", "",
                      "Result Set", std::string(10, '-'), "",
                      "The result set was insensitive and read-only",
                      "The result set consisted of zero or more rows", "", "Joins",
                      std::string(5, '-'), "", "The driver table was the big table", "",
                      "<lines>", kRule80, kSecsLine, kRule80, ""}}));
  // The join's lines, the wrapping taken out.
  std::string plan = U8(r.Plan);
  for (size_t at = plan.find("\r\n"); at != std::string::npos; at = plan.find("\r\n", at))
    plan.replace(at, 2, " ");
  EXPECT_NE(plan.find("The big table was joined to the c table with the inner join expression "
                      "that the WHERE clause gave:"),
            std::string::npos)
      << plan;
  EXPECT_NE(plan.find("The following join condition was applied to the "),
            std::string::npos)
      << plan;
  EXPECT_EQ(U8(r.Plan).find("as they were generated"), std::string::npos) << U8(r.Plan);
}

// The SQL text of a plan is built from the rewritten joins; for a right
// outer join after an inner join (the right join's table now drives) it is
// still a statement that reads back.
TEST_F(TQuerySourcesTest, PlanTextOfARightJoinAfterAnInnerJoinReadsBack) {
  InsertCustomers();
  CreateBig();
  const TResult r = Run(u"SELECT \"c\".\"id\", \"big\".\"id\", \"d\".\"id\" FROM \"c\" INNER JOIN "
                        u"\"big\" ON \"big\".\"cid\" = \"c\".\"id\" RIGHT OUTER JOIN \"c\" \"d\" "
                        u"ON \"d\".\"id\" = \"big\".\"id\"",
                        false);
  SKIP_WHEN_NOT_BUILT();
  EXPECT_EQ(r.Rows.size(), 3u);
  const std::vector<std::string> lines = PlanLines(r.Plan);
  // The SQL stands after the banner's second rule and its blank line.
  auto rule = std::find(lines.begin(), lines.end(), kRule80);
  ASSERT_NE(rule, lines.end());
  rule = std::find(rule + 1, lines.end(), kRule80);
  ASSERT_NE(rule, lines.end());
  std::string sql;
  for (auto line = rule + 2; line != lines.end() && !line->empty(); ++line) sql += *line + " ";
  EXPECT_EQ(sql.find("FROM INNER"), std::string::npos) << sql;
  EXPECT_NE(sql.find("AS \"d\" LEFT OUTER JOIN"), std::string::npos) << sql;
  const TResult again = Run(zqbpl::Utf8ToUtf16(sql), false);
  SKIP_WHEN_NOT_BUILT();
  EXPECT_TRUE(again.Completed) << sql;
}

}  // namespace
}  // namespace zqbexectest
