// Prepared UPDATE and DELETE statements of one row by its key, executed
// again after another process's commits split, emptied and merged the
// leaves of the keys they change: each changes exactly its own row, and the
// table stays whole (VERIFY).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/local/execution/zqbstmtmgrs.h"
#include "tests/engine/local/execution/zqbstmtworld.h"
#include "tests/support/zqbforkedchild.h"

namespace {

using zqbstmttest::U8;

using Strings = std::vector<std::string>;

class PointChanges : public zqbstmttest::TStatementWorld {
 protected:
  // Runs Texts in a process and a session of its own, each committed on
  // its own; 0 when each changed as many rows as it says.
  int RunInOtherProcess(const std::vector<std::pair<std::u16string, int32_t>>& Texts) {
    const std::string folder = Path("");
    zqbtest::TForkedChild child([&] {
      std::unique_ptr<TZQBEngineManager> engine;
      std::unique_ptr<zqbsessiondbtest::TSessionDb> world = OpenWorld(engine, folder, u"Other");
      for (const auto& [text, rows] : Texts) {
        TZQBLocalStatementManager statement(world->Database);
        statement.Prepare(text);
        delete statement.Execute();
        if (statement.AffectedRowCount() != rows) return 2;
      }
      return 0;
    });
    return child.Wait();
  }
  static std::u16string InsertRange(int32_t First, int32_t Last, int32_t Step) {
    std::string text = "INSERT INTO \"t\" VALUES ";
    for (int32_t id = First; id <= Last; id += Step)
      text += (id == First ? "(" : ", (") + std::to_string(id) + ", 0)";
    return zqbstmttest::U16(text);
  }
  // VERIFY TABLE "t" logged no error; the lines it logged otherwise.
  bool VerifiedClean() {
    std::vector<std::string> lines;
    Session().SetOnLogMessage([&](const std::u16string& Line) { lines.push_back(U8(Line)); });
    auto verify = Prepare("VERIFY TABLE \"t\"");
    std::unique_ptr<TZQBCursor>(verify->Execute());
    Session().SetOnLogMessage(nullptr);
    bool clean = !lines.empty();
    for (const std::string& line : lines) clean = clean && line.find("error") == std::string::npos;
    if (!clean)
      for (const std::string& line : lines) ADD_FAILURE() << line;
    return clean;
  }
};

TEST_F(PointChanges, OneRowChangesByKeyFollowAnotherProcesssSplitsAndMerges) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateTable("CREATE TABLE \"t\" (\"id\" INTEGER, \"v\" INTEGER, PRIMARY KEY (\"id\"))");
    // Even keys 2..6000: leaves of a few hundred keys each.
    ASSERT_EQ(Run(U8(InsertRange(2, 6000, 2))), 3000);
    auto update = Prepare("UPDATE \"t\" SET \"v\" = \"v\" + 1 WHERE \"id\" = ?");
    auto remove = Prepare("DELETE FROM \"t\" WHERE \"id\" = ?");
    auto run = [&](TZQBLocalStatementManager& Statement, int32_t Id) {
      SetParams(Statement, {Id});
      return Run(Statement);
    };
    // Each round: the other process's commits, then this session's
    // changes of keys in the leaves they touched (their paths noted by the
    // executions before).
    struct TRound {
      const char* Name;
      std::vector<std::pair<std::u16string, int32_t>> Other;
      std::vector<int32_t> Updated;
      std::vector<int32_t> Deleted;
      std::vector<int32_t> Missing;  // changed by neither statement
    };
    const TRound rounds[] = {
        {"warm", {}, {1000, 1002}, {1004}, {1001}},
        // The odd keys of 1001..1799 split the leaves around them.
        {"splits",
         {{InsertRange(1001, 1799, 2), 400}},
         {1000, 1001, 1799, 1800},
         {1002, 1003, 1797},
         {1004, 1801}},
        // 3000..4998 gone: leaves emptied and merged; their neighbours'
        // keys at both edges.
        {"merges",
         {{u"DELETE FROM \"t\" WHERE \"id\" BETWEEN 3000 AND 4998", 1000}},
         {2998, 5000},
         {2996, 5002},
         {3000, 4998}},
        // The leaf of a key emptied of every other key, and the first and
        // last keys of the table.
        {"edges",
         {{u"DELETE FROM \"t\" WHERE \"id\" BETWEEN 5004 AND 5998", 498},
          {u"DELETE FROM \"t\" WHERE \"id\" BETWEEN 2 AND 98", 49}},
         {6000, 100},
         {5000, 102},
         {98, 5998}},
    };
    int32_t expectedRows = 3000;
    for (const TRound& round : rounds) {
      SCOPED_TRACE(round.Name);
      ASSERT_EQ(RunInOtherProcess(round.Other), 0);
      for (const auto& other : round.Other)
        expectedRows += other.first.rfind(u"INSERT", 0) == 0 ? other.second : -other.second;
      for (int32_t id : round.Updated) EXPECT_EQ(run(*update, id), 1) << id;
      for (int32_t id : round.Deleted) EXPECT_EQ(run(*remove, id), 1) << id;
      expectedRows -= int32_t(round.Deleted.size());
      for (int32_t id : round.Deleted) EXPECT_EQ(run(*update, id), 0) << id;
      for (int32_t id : round.Missing) EXPECT_EQ(run(*remove, id), 0) << id;
      EXPECT_EQ(Query("SELECT COUNT(*) AS \"k\" FROM \"t\"", u"k"),
                Strings{std::to_string(expectedRows)});
      EXPECT_TRUE(VerifiedClean());
    }
    // Every update landed on its own row: the sum of v counts them.
    EXPECT_EQ(Query("SELECT SUM(\"v\") AS \"s\" FROM \"t\"", u"s"), Strings{"8"});
    EXPECT_EQ(Query("SELECT \"v\" FROM \"t\" WHERE \"id\" = 1000", u"v"), Strings{"2"});
    EXPECT_EQ(Query("SELECT \"v\" FROM \"t\" WHERE \"id\" = 1001", u"v"), Strings{"1"});
  });
}

}  // namespace
