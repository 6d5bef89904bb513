// A row file keeps the row buffers its cache trims after a statement that
// read and changed many rows, and makes new row buffers of them. These tests
// check that a buffer made again holds nothing of the row it was: appended
// rows with NULL columns read NULL, rows read after a rollback are the rows
// as they were, and everything still holds after the database is opened
// again.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/local/execution/zqbstmtmgrs.h"
#include "engine/values/zqbparams.h"
#include "tests/engine/local/session/zqbsessiondbworld.h"

namespace {

using namespace zqbsessiondbtest;

class SpareRows : public TSessionDbWorld {
 protected:
  std::unique_ptr<TZQBLocalStatementManager> Prepare(const std::u16string& Text) {
    auto statement = std::make_unique<TZQBLocalStatementManager>(&Db());
    statement->Prepare(Text);
    return statement;
  }
  static int32_t Run(TZQBLocalStatementManager& Statement) {
    std::unique_ptr<TZQBCursor> result(Statement.Execute());
    return Statement.AffectedRowCount();
  }
  std::string One(const std::u16string& Text) {
    const std::vector<std::string> rows = QueryRows(Db(), Text);
    return rows.size() == 1 ? rows[0] : "rows: " + std::to_string(rows.size());
  }
  // Rows Low .. High as id, id, "text of row <id>".
  void InsertRows(int32_t Low, int32_t High) {
    auto insert = Prepare(u"INSERT INTO \"t\" (\"id\", \"b\", \"c\") VALUES (?, ?, ?)");
    Db().StartTransaction({}, 1000);
    for (int32_t id = Low; id <= High; ++id) {
      insert->ParamValues()->Params(0)->SetAsInteger(id);
      insert->ParamValues()->Params(1)->SetAsInteger(id);
      std::u16string text = u"text of row ";
      for (char digit : std::to_string(id)) text += char16_t(digit);
      insert->ParamValues()->Params(2)->SetAsString(text);
      ASSERT_EQ(Run(*insert), 1);
    }
    Db().Commit(false, false);
  }
  // Rows Low .. High with only the key set: the other columns are NULL.
  void InsertBareRows(int32_t Low, int32_t High) {
    auto insert = Prepare(u"INSERT INTO \"t\" (\"id\") VALUES (?)");
    for (int32_t id = Low; id <= High; ++id) {
      insert->ParamValues()->Params(0)->SetAsInteger(id);
      ASSERT_EQ(Run(*insert), 1);
    }
  }
  void CheckAll(const std::string& Stage) {
    SCOPED_TRACE(Stage);
    // 1 .. 4000 with b = id + 1 for 1 .. 3000 (the update), the bare rows
    // 5001 .. 5600 with b and c NULL.
    EXPECT_EQ(One(u"SELECT COUNT(*), COUNT(\"b\"), COUNT(\"c\") FROM \"t\""), "4600|4000|4000");
    EXPECT_EQ(One(u"SELECT SUM(\"b\") FROM \"t\" WHERE \"id\" <= 4000"), std::to_string(4000LL * 4001 / 2 + 3000));
    EXPECT_EQ(One(u"SELECT COUNT(*) FROM \"t\" WHERE \"id\" > 5000 AND \"b\" IS NULL AND \"c\" IS NULL"), "600");
    EXPECT_EQ(One(u"SELECT COUNT(*) FROM \"t\" WHERE \"id\" <= 4000 AND \"c\" = 'text of row ' || CAST(\"id\" AS VARCHAR(10))"), "4000");
    EXPECT_EQ(One(u"SELECT \"b\", \"c\" FROM \"t\" WHERE \"id\" = 5317"), "NULL|NULL");
    EXPECT_EQ(One(u"SELECT \"b\" FROM \"t\" WHERE \"id\" = 1700"), "1701");
  }
};

TEST_F(SpareRows, RowsMadeOfTrimmedOnesHoldNothingOfTheirLastRow) {
  Db().ExecuteSQL(u"CREATE TABLE \"t\" (\"id\" INTEGER, \"b\" INTEGER, \"c\" VARCHAR(40), PRIMARY KEY (\"id\"))");
  InsertRows(1, 4000);
  // Thousands of rows read and changed, then trimmed from the cache.
  // The prepared statement keeps the table open (and its kept rows) until
  // the end of the scope.
  {
    auto update = Prepare(u"UPDATE \"t\" SET \"b\" = \"b\" + 1 WHERE \"id\" BETWEEN ? AND ?");
    update->ParamValues()->Params(0)->SetAsInteger(1);
    update->ParamValues()->Params(1)->SetAsInteger(3000);
    ASSERT_EQ(Run(*update), 3000);

    // A transaction that deletes and changes thousands of rows, rolled back:
    // its images and the rows read after it are made of kept buffers.
    for (int32_t round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      Db().StartTransaction({}, 1000);
      Db().ExecuteSQL(u"DELETE FROM \"t\" WHERE \"id\" BETWEEN 1001 AND 2500");
      Db().ExecuteSQL(u"UPDATE \"t\" SET \"b\" = NULL, \"c\" = 'changed' WHERE \"id\" > 2500");
      EXPECT_EQ(One(u"SELECT COUNT(*), COUNT(\"b\") FROM \"t\""), "2500|1000");
      Db().Rollback();
      EXPECT_EQ(One(u"SELECT COUNT(*), COUNT(\"b\"), COUNT(\"c\") FROM \"t\""), "4000|4000|4000");
    }

    // A statement that fails half-way (a duplicate key) leaves nothing of it.
    Db().ExecuteSQL(u"UPDATE \"t\" SET \"c\" = 'again' WHERE \"id\" BETWEEN 1 AND 3000");
    EXPECT_ANY_THROW(Db().ExecuteSQL(u"UPDATE \"t\" SET \"id\" = \"id\" + 1 WHERE \"id\" BETWEEN 3500 AND 4000"));
    Db().ExecuteSQL(u"UPDATE \"t\" SET \"c\" = 'text of row ' || CAST(\"id\" AS VARCHAR(10)) WHERE \"id\" BETWEEN 1 AND 3000");

    // Appended rows with NULL columns, made of kept buffers: they read NULL.
    Db().StartTransaction({}, 1000);
    InsertBareRows(5001, 5600);
    Db().Commit(false, false);
    CheckAll("after the inserts");
  }
  Reopen();
  CheckAll("after opening again");
}

}  // namespace
