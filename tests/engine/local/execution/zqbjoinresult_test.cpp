// The live join result: a plain join's result cursor reads the joined rows
// from the source tables (moves, counts, positions, the plan), turns into an
// ordinary result cursor for everything else and when its statement runs
// again, and sees the session's own changes and another process's commits
// at its next move.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcursor.h"
#include "engine/local/execution/zqbjoinresult.h"
#include "engine/local/execution/zqbquerymgr.h"
#include "engine/services/zqbenginemgr.h"
#include "tests/engine/local/execution/zqbstmtworld.h"
#include "tests/support/zqbforkedchild.h"

namespace {

using zqbstmttest::U16;
using zqbstmttest::U8;

constexpr const char* kJoin =
    "SELECT \"o\".\"ID\", \"c\".\"Name\", \"o\".\"Amount\" FROM \"o\" INNER JOIN \"c\" ON "
    "\"c\".\"CNo\" = \"o\".\"CID\"";

class LiveJoins : public zqbstmttest::TStatementWorld {
 protected:
  void CreateOrders() {
    CreateTable("CREATE TABLE \"c\" (\"CNo\" INTEGER, \"Name\" VARCHAR(20), PRIMARY KEY (\"CNo\"))");
    CreateTable(
        "CREATE TABLE \"o\" (\"ID\" INTEGER, \"CID\" INTEGER, \"Amount\" INTEGER, PRIMARY KEY "
        "(\"ID\"))");
    Run("INSERT INTO \"c\" VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cy')");
    Run("INSERT INTO \"o\" VALUES (14, 2, 40), (11, 1, 10), (13, 3, 30), (12, 2, 20), (15, 9, 50)");
  }
  // The current row as "ID Name Amount".
  static std::string Current(TZQBCursor& Cursor) {
    zqbsessiondbtest::TCursorRow row(&Cursor);
    Cursor.GetCurrentRow(row.get(), false);
    std::string text;
    for (const char16_t* name : {u"ID", u"Name", u"Amount"}) {
      TZQBValue* value = row[name];
      if (!text.empty()) text += " ";
      text += value->GetNull() ? "NULL" : U8(value->AsString());
    }
    return text;
  }
  // Every row from the first on.
  static std::vector<std::string> All(TZQBCursor& Cursor) {
    std::vector<std::string> rows;
    for (Cursor.First(); !Cursor.IsEOF(); Cursor.Next()) rows.push_back(Current(Cursor));
    return rows;
  }
  static bool IsLive(TZQBCursor* Cursor) {
    auto* live = dynamic_cast<TZQBLiveJoinCursor*>(Cursor);
    return live != nullptr && live->Live();
  }
  // Starts another process that opens the database in Folder, runs each
  // statement in one transaction (each must change its count of rows),
  // reports 'i', commits when told 'c' and reports 'd'.
  struct TChange {
    const char16_t* Sql;
    int32_t Rows;
  };
  static bool StartWriter(zqbtest::TForkedChild& Writer, const std::string& Folder,
                          std::vector<TChange> Changes) {
    return Writer.Start([&Writer, Folder, Changes]() -> int {
      Writer.CloseInheritedFiles();
      std::unique_ptr<TZQBEngineManager> engine;
      std::unique_ptr<zqbsessiondbtest::TSessionDb> world = OpenWorld(engine, Folder, u"Writer");
      world->Database->StartTransaction({}, 1000);
      int status = 2;
      for (const TChange& change : Changes) {
        TZQBLocalStatementManager statement(world->Database);
        statement.Prepare(change.Sql);
        delete statement.Execute();
        if (statement.AffectedRowCount() != change.Rows) return status;
        ++status;
      }
      Writer.Report('i');
      if (Writer.Listen() != 'c') return status;
      world->Database->Commit(false, false);
      Writer.Report('d');
      return 0;
    });
  }
};

const std::vector<std::string> kRows = {"11 Ann 10", "12 Bob 20", "13 Cy 30", "14 Bob 40"};

TEST_F(LiveJoins, MovesCountsPositionsAndThePlan) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateOrders();
    auto statement = Prepare(kJoin);
    statement->SetWantExecutionPlan(true);
    std::unique_ptr<TZQBCursor> result(statement->Execute());
    ASSERT_NE(result, nullptr);
    ASSERT_TRUE(IsLive(result.get()));
    EXPECT_EQ(statement->AffectedRowCount(), 4);
    EXPECT_NE(U8(statement->ExecutionPlan()).find("The joined rows were not stored"),
              std::string::npos)
        << U8(statement->ExecutionPlan());
    EXPECT_EQ(result->RowCount(), 4);
    EXPECT_EQ(All(*result), kRows);

    result->First();
    EXPECT_TRUE(result->BoF());
    EXPECT_FALSE(result->EoF());
    EXPECT_EQ(result->RowNumber(), 1);
    result->Prior();
    EXPECT_TRUE(result->BoF());
    EXPECT_EQ(Current(*result), kRows[0]);
    result->Last();
    EXPECT_TRUE(result->EoF());
    EXPECT_EQ(result->RowNumber(), 4);
    EXPECT_EQ(Current(*result), kRows[3]);
    result->Prior();
    EXPECT_EQ(Current(*result), kRows[2]);
    result->Next();
    result->Next();
    EXPECT_TRUE(result->EoF());
    EXPECT_EQ(Current(*result), kRows[3]);
    result->SetToSequenceNumber(2);
    EXPECT_EQ(result->RowNumber(), 2);
    EXPECT_EQ(Current(*result), kRows[1]);
    ASSERT_TRUE(IsLive(result.get()));

    // A search is the stored result's: the cursor stays on its row and
    // reads on from there.
    auto columns = result->GetColumnsForNames(u"Name");
    TZQBContainedCursorColumnValues values(result->CharacterSet(), columns.get());
    values.Items(0)->SetAsString(u"Cy");
    EXPECT_TRUE(result->Locate(columns.get(), &values, 0, false));
    EXPECT_FALSE(IsLive(result.get()));
    EXPECT_EQ(Current(*result), kRows[2]);
    result->Prior();
    EXPECT_EQ(Current(*result), kRows[1]);
    EXPECT_EQ(result->RowCount(), 4);
    EXPECT_EQ(All(*result), kRows);
  });
}

TEST_F(LiveJoins, AHeldCursorReadsTheStoredRowsWhenItsStatementRunsAgain) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateOrders();
    auto statement = Prepare(kJoin);
    std::unique_ptr<TZQBCursor> held(statement->Execute());
    ASSERT_TRUE(IsLive(held.get()));
    held->SetToSequenceNumber(3);
    std::unique_ptr<TZQBCursor> next(statement->Execute());
    EXPECT_FALSE(IsLive(held.get()));
    EXPECT_EQ(Current(*held), kRows[2]);
    EXPECT_EQ(All(*held), kRows);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(All(*next), kRows);
    next.reset();
    statement.reset();
    // The statement is gone: the held cursor never reaches its sources.
    EXPECT_FALSE(IsLive(held.get()));
  });
}

TEST_F(LiveJoins, TheSessionsOwnChangesShowAtTheNextMove) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateOrders();
    auto statement = Prepare(kJoin);
    std::unique_ptr<TZQBCursor> result(statement->Execute());
    ASSERT_TRUE(IsLive(result.get()));
    result->SetToSequenceNumber(2);
    Db().StartTransaction({}, 1000);
    Run("UPDATE \"c\" SET \"Name\" = 'Bea' WHERE \"CNo\" = 2");
    Run("INSERT INTO \"o\" VALUES (10, 3, 5)");
    result->Next();
    // The cursor kept its combination (12 Bob) and moved on from it.
    EXPECT_EQ(Current(*result), "13 Cy 30");
    EXPECT_EQ(result->RowCount(), 5);
    EXPECT_EQ(All(*result),
              (std::vector<std::string>{"10 Cy 5", "11 Ann 10", "12 Bea 20", "13 Cy 30",
                                        "14 Bea 40"}));
    Db().Rollback();
    EXPECT_EQ(All(*result), kRows);
    EXPECT_TRUE(IsLive(result.get()));
  });
}

TEST_F(LiveJoins, AnotherProcesssCommitShowsAtTheNextMove) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateOrders();
    auto statement = Prepare(kJoin);
    std::unique_ptr<TZQBCursor> result(statement->Execute());
    ASSERT_TRUE(IsLive(result.get()));
    result->First();
    EXPECT_EQ(Current(*result), kRows[0]);

    const std::string folder = Path("");
    zqbtest::TForkedChild writer;
    ASSERT_TRUE(StartWriter(writer, folder,
                            {{u"INSERT INTO \"o\" VALUES (16, 1, 60), (17, 9, 70)", 2},
                             {u"DELETE FROM \"o\" WHERE \"ID\" = 12", 1}}));
    ASSERT_EQ(writer.Answer(), 'i');
    // Not committed: nothing changes.
    result->Next();
    EXPECT_EQ(Current(*result), kRows[1]);
    EXPECT_EQ(result->RowCount(), 4);
    ASSERT_TRUE(writer.Tell('c'));
    ASSERT_EQ(writer.Answer(), 'd');
    ASSERT_EQ(writer.Wait(), 0);
    // The cursor's combination (12) went: it stays on its sequence number.
    result->Next();
    EXPECT_EQ(Current(*result), "14 Bob 40");
    EXPECT_EQ(result->RowCount(), 4);
    EXPECT_EQ(All(*result),
              (std::vector<std::string>{"11 Ann 10", "13 Cy 30", "14 Bob 40", "16 Ann 60"}));
    EXPECT_TRUE(IsLive(result.get()));
  });
}

// Moves while nothing changes are answered by the journal's marks the last
// change check went by: every writer's change of either table still shows at
// the next move (the session's own, in a transaction or not, another
// session's, another process's), and a commit to a table outside the join
// changes nothing.
TEST_F(LiveJoins, EveryWritersChangeShowsAtTheNextMoveAfterQuietMoves) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateOrders();
    CreateTable("CREATE TABLE \"x\" (\"n\" INTEGER)");
    auto statement = Prepare(kJoin);
    enum class TWriter { Own, OwnTransaction, OtherSession, OtherProcess };
    struct TCase {
      const char* Name;
      TWriter Writer;
      const char16_t* Sql;
      const char* Third;  // the third row afterwards
    };
    const TCase cases[] = {
        {"own statement, joined table", TWriter::Own,
         u"UPDATE \"c\" SET \"Name\" = 'Cyd' WHERE \"CNo\" = 3", "13 Cyd 30"},
        {"own statement, outer table", TWriter::Own,
         u"UPDATE \"o\" SET \"Amount\" = 31 WHERE \"ID\" = 13", "13 Cyd 31"},
        {"own transaction, not committed", TWriter::OwnTransaction,
         u"UPDATE \"c\" SET \"Name\" = 'Cyx' WHERE \"CNo\" = 3", "13 Cyx 31"},
        {"another session, joined table", TWriter::OtherSession,
         u"UPDATE \"c\" SET \"Name\" = 'Cyr' WHERE \"CNo\" = 3", "13 Cyr 31"},
        {"another session, outer table", TWriter::OtherSession,
         u"UPDATE \"o\" SET \"Amount\" = 32 WHERE \"ID\" = 13", "13 Cyr 32"},
        {"another session, a table outside the join", TWriter::OtherSession,
         u"INSERT INTO \"x\" VALUES (1)", "13 Cyr 32"},
        {"another process, joined table", TWriter::OtherProcess,
         u"UPDATE \"c\" SET \"Name\" = 'Cy' WHERE \"CNo\" = 3", "13 Cy 32"},
        {"another process, outer table", TWriter::OtherProcess,
         u"UPDATE \"o\" SET \"Amount\" = 30 WHERE \"ID\" = 13", "13 Cy 30"},
        {"another process, a table outside the join", TWriter::OtherProcess,
         u"INSERT INTO \"x\" VALUES (2)", "13 Cy 30"},
    };
    const std::string folder = Path("");
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name);
      std::unique_ptr<TZQBCursor> result(statement->Execute());
      ASSERT_TRUE(IsLive(result.get()));
      result->First();
      result->Next();
      result->Next();
      result->Prior();
      ASSERT_EQ(result->RowNumber(), 2);
      const std::string before = Current(*result);
      switch (c.Writer) {
        case TWriter::Own:
          Run(U8(c.Sql));
          break;
        case TWriter::OwnTransaction:
          Db().StartTransaction({}, 1000);
          Run(U8(c.Sql));
          break;
        case TWriter::OtherSession: {
          zqbsessiondbtest::TSessionDb other(*Engine, u"Other");
          TZQBLocalStatementManager change(other.Database);
          change.Prepare(c.Sql);
          delete change.Execute();
          ASSERT_EQ(change.AffectedRowCount(), 1);
          break;
        }
        case TWriter::OtherProcess: {
          zqbtest::TForkedChild writer;
          ASSERT_TRUE(StartWriter(writer, folder, {{c.Sql, 1}}));
          ASSERT_EQ(writer.Answer(), 'i');
          ASSERT_TRUE(writer.Tell('c'));
          ASSERT_EQ(writer.Answer(), 'd');
          ASSERT_EQ(writer.Wait(), 0);
          break;
        }
      }
      // The row the cursor stands on reads as before until the move.
      result->Next();
      EXPECT_EQ(Current(*result), c.Third);
      EXPECT_EQ(result->RowNumber(), 3);
      result->Prior();
      EXPECT_EQ(Current(*result), before);
      EXPECT_TRUE(IsLive(result.get()));
      if (c.Writer == TWriter::OwnTransaction) {
        Db().Rollback();
        result->Next();
        EXPECT_EQ(Current(*result), "13 Cyd 31");
      }
    }
  });
}

TEST_F(LiveJoins, ABookmarkOfAKeptRowFindsItAmongEqualKeysOnceStored) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateOrders();
    // Ordered by the first table's key: customer 2 has orders 14 and 12.
    auto statement = Prepare(
        "SELECT \"c\".\"CNo\", \"o\".\"ID\" FROM \"c\" INNER JOIN \"o\" ON \"o\".\"CID\" = "
        "\"c\".\"CNo\" WHERE \"o\".\"Amount\" > ?");
    // With a parameter every execution takes the rows again (a stored
    // result is not kept for the next one).
    SetParams(*statement, {0});
    std::unique_ptr<TZQBCursor> result(statement->Execute());
    ASSERT_TRUE(IsLive(result.get()));
    auto text = [&] {
      std::unique_ptr<TZQBCursorRow> row(result->CreateRow(true));
      result->GetCurrentRow(row.get(), false);
      return U8(row->Values()->Items(1)->AsString()) + " " + U8(row->Values()->Items(2)->AsString());
    };
    std::vector<std::string> rows;
    for (result->First(); !result->EoF(); result->Next()) rows.push_back(text());
    EXPECT_EQ(rows, (std::vector<std::string>{"1 11", "2 14", "2 12", "3 13"}));
    for (int32_t mark = 1; mark <= 4; ++mark) {
      result.reset();
      result.reset(statement->Execute());
      ASSERT_TRUE(IsLive(result.get()));
      result->SetToSequenceNumber(mark);
      std::unique_ptr<TZQBCursorRow> row(result->CreateRow(true));
      row->ResetBookmarkValues();
      result->GetCurrentRow(row.get(), false);
      auto bookmark = std::make_unique<TZQBContainedBookmarkValues>(
          static_cast<TZQBLocalCursor*>(result.get()));
      bookmark->Assign(row->BookmarkValues());
      result->Last();
      EXPECT_TRUE(result->SetToBookmark(bookmark.get())) << mark;
      EXPECT_FALSE(IsLive(result.get()));
      EXPECT_EQ(text(), rows[size_t(mark - 1)]) << mark;
      EXPECT_EQ(result->RowNumber(), mark);
    }
  });
}

// The inner table's rows found for a key (and the row read for it) are kept
// for the statement's next execution only while the table stays as it was:
// the session's own change, its rollback and another process's commit each
// make the next execution search again.
TEST_F(LiveJoins, AnExecutionAfterAChangeOfTheSearchedTableSearchesItsKeysAgain) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateOrders();
    auto statement = Prepare(kJoin);
    auto run = [&] {
      std::unique_ptr<TZQBCursor> result(statement->Execute());
      EXPECT_TRUE(IsLive(result.get()));
      return All(*result);
    };
    EXPECT_EQ(run(), kRows);
    EXPECT_EQ(run(), kRows);

    Db().StartTransaction({}, 1000);
    Run("UPDATE \"c\" SET \"CNo\" = 9 WHERE \"CNo\" = 1");
    EXPECT_EQ(run(), (std::vector<std::string>{"12 Bob 20", "13 Cy 30", "14 Bob 40", "15 Ann 50"}));
    Db().Rollback();
    EXPECT_EQ(run(), kRows);
    // A joined row's value changed in place (its key kept), then rolled back.
    Db().StartTransaction({}, 1000);
    Run("UPDATE \"c\" SET \"Name\" = 'Al' WHERE \"CNo\" = 1");
    EXPECT_EQ(run(), (std::vector<std::string>{"11 Al 10", "12 Bob 20", "13 Cy 30", "14 Bob 40"}));
    Db().Rollback();
    EXPECT_EQ(run(), kRows);

    const std::string folder = Path("");
    zqbtest::TForkedChild writer;
    ASSERT_TRUE(StartWriter(writer, folder,
                            {{u"INSERT INTO \"c\" VALUES (9, 'Di')", 1},
                             {u"DELETE FROM \"c\" WHERE \"CNo\" = 3", 1},
                             {u"UPDATE \"c\" SET \"Name\" = 'Bea' WHERE \"CNo\" = 2", 1}}));
    ASSERT_EQ(writer.Answer(), 'i');
    // Not committed: the kept rows still hold.
    EXPECT_EQ(run(), kRows);
    ASSERT_TRUE(writer.Tell('c'));
    ASSERT_EQ(writer.Answer(), 'd');
    ASSERT_EQ(writer.Wait(), 0);
    EXPECT_EQ(run(), (std::vector<std::string>{"11 Ann 10", "12 Bea 20", "14 Bea 40", "15 Di 50"}));
    EXPECT_EQ(run(), (std::vector<std::string>{"11 Ann 10", "12 Bea 20", "14 Bea 40", "15 Di 50"}));
  });
}

}  // namespace
