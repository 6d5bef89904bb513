// A live result walked in the order of an index whose rows are stored in
// another order: the walk reads ahead only along runs of consecutive rows, so
// the rows it read stay in the table's cache and a prepared statement that
// reads the same first rows again reads nothing from the row file.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbvirtualtablemgr.h"
#include "tests/engine/local/execution/zqbstmtworld.h"

namespace {

using zqbstmttest::U8;

class IndexWalkCache : public zqbstmttest::TStatementWorld {
 protected:
  static constexpr int32_t kWalkRows = 2000;

  // w holds ids 1 .. kWalkRows, its long text t ordered otherwise than the
  // ids, with an index on t. The ids in the order of t.
  std::vector<std::string> CreateScattered() {
    CreateTable(
        "CREATE TABLE \"w\" (\"id\" INTEGER, \"t\" VARCHAR(80), PRIMARY KEY (\"id\"))");
    Run("CREATE INDEX \"wt\" ON \"w\" (\"t\")");
    std::vector<std::pair<std::string, int32_t>> byText;
    std::string values;
    for (int32_t i = 1; i <= kWalkRows; ++i) {
      const std::string text =
          std::to_string(10000 + (i * 7919) % kWalkRows) + std::string(60, 'x');
      byText.emplace_back(text, i);
      if (i > 1) values += ", ";
      values += "(" + std::to_string(i) + ", '" + text + "')";
    }
    Run("INSERT INTO \"w\" VALUES " + values);
    std::sort(byText.begin(), byText.end());
    std::vector<std::string> ids;
    for (const auto& entry : byText) ids.push_back(std::to_string(entry.second));
    return ids;
  }

  // The ids of the first Count rows of the cursor.
  static std::vector<std::string> FirstIds(TZQBCursor& Cursor, size_t Count) {
    std::vector<std::string> ids;
    zqbsessiondbtest::TCursorRow row(&Cursor);
    for (Cursor.First(); ids.size() < Count && !Cursor.IsEOF(); Cursor.Next()) {
      Cursor.GetCurrentRow(row.get(), false);
      ids.push_back(U8(row[u"id"]->AsString()));
    }
    return ids;
  }
};

TEST_F(IndexWalkCache, TheFirstRowsOfAScatteredIndexStayCachedAcrossExecutions) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    const std::vector<std::string> ids = CreateScattered();
    const std::vector<std::string> first(ids.begin(), ids.begin() + 100);
    auto statement = Prepare("SELECT \"id\", \"t\" FROM \"w\" ORDER BY \"t\"");
    std::unique_ptr<TZQBCursor> result(statement->Execute());
    ASSERT_NE(result, nullptr);
    ASSERT_TRUE(statement->GetLiveResult());
    EXPECT_EQ(FirstIds(*result, first.size()), first);
    auto* cursor = dynamic_cast<TZQBLocalCursor*>(result.get());
    ASSERT_NE(cursor, nullptr);
    TZQBRowsetManager* rows = cursor->TableManager()->RowsetManager();
    ASSERT_NE(rows, nullptr);
    const int64_t reads = rows->Reads();
    result.reset();
    for (int pass = 0; pass < 3; ++pass) {
      result.reset(statement->Execute());
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(FirstIds(*result, first.size()), first);
      result.reset();
    }
    EXPECT_EQ(rows->Reads(), reads) << "the walk read rows it had read before";
  });
}

}  // namespace
