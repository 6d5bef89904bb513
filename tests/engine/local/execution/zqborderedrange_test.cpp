// A query ordered by an indexed column and cut by RANGE, live and
// insensitive: the rows at the range's positions of the ordered rows (ties,
// NULLs first ascending and last descending, a WHERE that leaves rows out, a
// range past the end), and the cursor's moves after the walk (past the last
// row, back from it, again from the first) stay inside the range.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/engine/local/execution/zqbstmtworld.h"

namespace {

using zqbstmttest::U16;
using zqbstmttest::U8;

class OrderedRange : public zqbstmttest::TStatementWorld {
 protected:
  static constexpr int32_t kRows = 3000;

  // b of row I: NULL for every 17th row, else one of 200 values (ties).
  static std::optional<int32_t> BOf(int32_t I) {
    if (I % 17 == 0) return std::nullopt;
    return (I * 37) % 200;
  }
  static std::string Text(const std::optional<int32_t>& B) {
    return B ? std::to_string(*B) : "NULL";
  }

  void SetUp() override {
    TStatementWorld::SetUp();
    CreateTable(
        "CREATE TABLE \"r\" (\"id\" INTEGER, \"b\" INTEGER, PRIMARY KEY (\"id\"))");
    Run("CREATE INDEX \"rb\" ON \"r\" (\"b\")");
    std::string values;
    for (int32_t i = 1; i <= kRows; ++i) {
      if (!values.empty()) values += ", ";
      values += "(" + std::to_string(i) + ", " + Text(BOf(i)) + ")";
      if (i % 500 == 0) {
        Run("INSERT INTO \"r\" VALUES " + values);
        values.clear();
      }
    }
  }

  // The b values of the rows whose id passes Keep, in the order asked for
  // (NULLs first ascending, last descending), positions From to To (from 1).
  static std::vector<std::string> Expected(bool Descending, int32_t From, int32_t To,
                                           int32_t MinId = 1) {
    std::vector<std::optional<int32_t>> all;
    for (int32_t i = MinId; i <= kRows; ++i) all.push_back(BOf(i));
    std::sort(all.begin(), all.end());  // nullopt first
    if (Descending) std::reverse(all.begin(), all.end());
    std::vector<std::string> out;
    for (int32_t p = From; p <= To && p <= int32_t(all.size()); ++p)
      out.push_back(Text(all[size_t(p - 1)]));
    return out;
  }

  struct TRead {
    std::vector<std::string> B;
    std::vector<int32_t> Ids;
  };

  // Reads the cursor from First to EOF; every id's b is that row's own.
  static TRead ReadAll(TZQBCursor& Cursor) {
    TRead read;
    zqbsessiondbtest::TCursorRow row(&Cursor);
    for (Cursor.First(); !Cursor.IsEOF(); Cursor.Next()) {
      Cursor.GetCurrentRow(row.get(), false);
      const int32_t id = row[u"id"]->AsInteger();
      const std::string b = row[u"b"]->GetNull() ? "NULL" : std::to_string(row[u"b"]->AsInteger());
      EXPECT_EQ(b, Text(BOf(id))) << "row " << id;
      read.Ids.push_back(id);
      read.B.push_back(b);
    }
    return read;
  }

  static std::string Current(TZQBCursor& Cursor) {
    zqbsessiondbtest::TCursorRow row(&Cursor);
    Cursor.GetCurrentRow(row.get(), false);
    return row[u"b"]->GetNull() ? "NULL" : std::to_string(row[u"b"]->AsInteger());
  }
};

TEST_F(OrderedRange, TheRangeHoldsTheOrderedRowsAtItsPositionsLiveAndInsensitive) {
  struct TCase {
    const char* Sql;
    bool Descending;
    int32_t From;
    int32_t To;
    int32_t MinId;
  };
  const std::vector<TCase> cases = {
      {"SELECT \"id\", \"b\" FROM \"r\" ORDER BY \"b\" RANGE 1 TO 100", false, 1, 100, 1},
      // Across the NULLs and into the first values, ties cut in the middle.
      {"SELECT \"id\", \"b\" FROM \"r\" ORDER BY \"b\" RANGE 170 TO 260", false, 170, 260, 1},
      {"SELECT \"id\", \"b\" FROM \"r\" ORDER BY \"b\" DESC RANGE 1 TO 100", true, 1, 100, 1},
      {"SELECT \"id\", \"b\" FROM \"r\" ORDER BY \"b\" DESC RANGE 2900 TO 3000", true, 2900, 3000,
       1},
      {"SELECT \"id\", \"b\" FROM \"r\" WHERE \"id\" >= 1000 ORDER BY \"b\" RANGE 1 TO 150", false,
       1, 150, 1000},
      {"SELECT \"id\", \"b\" FROM \"r\" ORDER BY \"b\" RANGE 2950 TO 3100", false, 2950, 3100, 1},
      {"SELECT \"id\", \"b\" FROM \"r\" ORDER BY \"b\" RANGE 3001 TO 3100", false, 3001, 3100, 1},
  };
  for (const bool live : {true, false}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Sql) + (live ? " live" : " insensitive"));
      auto statement = Prepare(c.Sql);
      statement->SetWantLiveResult(live);
      std::unique_ptr<TZQBCursor> cursor(statement->Execute());
      ASSERT_NE(cursor, nullptr);
      const std::vector<std::string> expected = Expected(c.Descending, c.From, c.To, c.MinId);
      const TRead read = ReadAll(*cursor);
      EXPECT_EQ(read.B, expected);
      std::vector<int32_t> ids = read.Ids;
      std::sort(ids.begin(), ids.end());
      EXPECT_TRUE(std::adjacent_find(ids.begin(), ids.end()) == ids.end()) << "a row twice";
      EXPECT_EQ(cursor->GetRowCount(), int32_t(expected.size()));
      if (expected.empty()) {
        cursor->First();
        EXPECT_TRUE(cursor->IsEOF());
        continue;
      }
      // Past the end it stays at the end; back from the last row; again
      // from the first.
      cursor->Next();
      EXPECT_TRUE(cursor->IsEOF());
      cursor->Last();
      EXPECT_EQ(Current(*cursor), expected.back());
      if (expected.size() > 1) {
        cursor->Prior();
        EXPECT_EQ(Current(*cursor), expected[expected.size() - 2]);
      }
      EXPECT_EQ(ReadAll(*cursor).Ids, read.Ids);
    }
  }
}

TEST_F(OrderedRange, ARunAgainTakesTheTablesChangesAndALargerRange) {
  auto statement = Prepare("SELECT \"id\", \"b\" FROM \"r\" ORDER BY \"b\" RANGE 1 TO ?");
  statement->SetWantLiveResult(true);
  SetParams(*statement, {50});
  {
    std::unique_ptr<TZQBCursor> cursor(statement->Execute());
    EXPECT_EQ(ReadAll(*cursor).B, Expected(false, 1, 50));
  }
  // The NULLs go: the range starts at the lowest values.
  Run("DELETE FROM \"r\" WHERE \"b\" IS NULL");
  SetParams(*statement, {400});
  {
    std::unique_ptr<TZQBCursor> cursor(statement->Execute());
    std::vector<std::string> expected = Expected(false, 177, 576);  // 176 NULLs before
    EXPECT_EQ(ReadAll(*cursor).B, expected);
  }
  // Three more rows of the lowest value (b of row I is (I * 37) % 200: 0
  // for every 200th row, so 15 rows had it), and a smaller range: the runs
  // that walk the index with what the last run left behind take every row
  // of the lowest value and the first of the next.
  Run("INSERT INTO \"r\" (\"id\", \"b\") VALUES (3200, 0), (3600, 0), (3800, 0)");
  SetParams(*statement, {19});
  std::vector<int32_t> zeros;
  for (int32_t id = 200; id <= 3800; id += 200)
    if (id <= kRows || id == 3200 || id == 3600 || id == 3800) zeros.push_back(id);
  ASSERT_EQ(zeros.size(), 18u);
  for (int32_t run = 0; run < 3; ++run) {
    std::unique_ptr<TZQBCursor> cursor(statement->Execute());
    std::vector<std::string> expected(18, "0");
    expected.push_back(Expected(false, 192, 192).at(0));  // 176 NULLs, 15 zeros before
    const TRead read = ReadAll(*cursor);
    EXPECT_EQ(read.B, expected);
    ASSERT_EQ(read.Ids.size(), 19u);
    // Ties come in the order of their rows, which may reuse deleted ones.
    std::vector<int32_t> first(read.Ids.begin(), read.Ids.begin() + 18);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, zeros);
  }
}

// A live ranged result read move by move while writers change rows it holds
// (a text beside the ordering key): the session's own statement, also on
// the row the cursor stands on, its transaction and the rollback, another
// session's commit and another process's commit each show at the next move,
// over an ascending and a descending index with ties, and in between the
// quiet moves (the journal's marks answer them) read the rows as they were.
TEST_F(OrderedRange, EveryWritersChangeOfAHeldRowShowsAtTheNextMoveOfALiveRange) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateTable(
        "CREATE TABLE \"w\" (\"id\" INTEGER, \"k\" INTEGER, \"t\" VARCHAR(10), "
        "PRIMARY KEY (\"id\"))");
    Run("CREATE INDEX \"wk\" ON \"w\" (\"k\")");
    Run("CREATE INDEX \"wkd\" ON \"w\" (\"k\" DESC)");
    std::string values;
    for (int32_t i = 1; i <= 300; ++i) {
      if (!values.empty()) values += ", ";
      values += "(" + std::to_string(i) + ", " + std::to_string(i % 40) + ", 't" +
                std::to_string(i) + "')";
    }
    Run("INSERT INTO \"w\" VALUES " + values);
    auto text = [](TZQBCursor& Cursor) {
      zqbsessiondbtest::TCursorRow row(&Cursor);
      Cursor.GetCurrentRow(row.get(), false);
      return std::make_pair(row[u"id"]->AsInteger(), U8(row[u"t"]->AsString()));
    };
    enum class TWriter { Own, OwnOnCurrent, OwnTransaction, OtherSession, OtherProcess };
    const std::string folder = Path("");
    int32_t version = 0;
    for (const char* order : {"", " DESC"}) {
      auto statement =
          Prepare(std::string("SELECT \"id\", \"k\", \"t\" FROM \"w\" ORDER BY \"k\"") + order +
                  " RANGE 5 TO 60");
      statement->SetWantLiveResult(true);
      for (const TWriter writer : {TWriter::Own, TWriter::OwnOnCurrent, TWriter::OwnTransaction,
                                   TWriter::OtherSession, TWriter::OtherProcess}) {
        SCOPED_TRACE(std::string(order) + " writer " + std::to_string(int(writer)));
        std::unique_ptr<TZQBCursor> result(statement->Execute());
        ASSERT_NE(result, nullptr);
        std::vector<std::pair<int32_t, std::string>> rows;
        for (result->First(); !result->IsEOF(); result->Next()) rows.push_back(text(*result));
        ASSERT_EQ(rows.size(), 56u);
        result->First();
        for (int32_t i = 0; i < 9; ++i) result->Next();
        ASSERT_EQ(text(*result), rows[9]);
        // Quiet moves: the same rows.
        result->Next();
        result->Prior();
        EXPECT_EQ(text(*result), rows[9]);
        const size_t target = writer == TWriter::OwnOnCurrent ? 9 : 12;
        const std::string changed = "v" + std::to_string(++version);
        const std::u16string sql = U16("UPDATE \"w\" SET \"t\" = '" + changed +
                                       "' WHERE \"id\" = " + std::to_string(rows[target].first));
        switch (writer) {
          case TWriter::Own:
          case TWriter::OwnOnCurrent:
            Run(U8(sql));
            break;
          case TWriter::OwnTransaction:
            Db().StartTransaction({}, 1000);
            Run(U8(sql));
            break;
          case TWriter::OtherSession: {
            zqbsessiondbtest::TSessionDb other(*Engine, u"Other");
            TZQBLocalStatementManager change(other.Database);
            change.Prepare(sql);
            delete change.Execute();
            ASSERT_EQ(change.AffectedRowCount(), 1);
            break;
          }
          case TWriter::OtherProcess: {
            zqbtest::TForkedChild child;
            ASSERT_TRUE(zqbstmttest::StartOneRowWriter(child, folder, sql));
            ASSERT_EQ(child.Answer(), 'R');
            ASSERT_TRUE(child.Tell('w'));
            ASSERT_EQ(child.Answer(), 'd');
            ASSERT_EQ(child.Wait(), 0);
            break;
          }
        }
        // The next moves read the changed row; the others are as they were.
        std::vector<std::pair<int32_t, std::string>> expected = rows;
        expected[target].second = changed;
        if (writer == TWriter::OwnOnCurrent) {
          result->Next();
          result->Prior();
          EXPECT_EQ(text(*result), expected[9]);
        }
        for (size_t p = 10; p < 16; ++p) {
          result->Next();
          EXPECT_EQ(text(*result), expected[p]) << p;
        }
        std::vector<std::pair<int32_t, std::string>> again;
        for (result->First(); !result->IsEOF(); result->Next()) again.push_back(text(*result));
        EXPECT_EQ(again, expected);
        if (writer == TWriter::OwnTransaction) {
          Db().Rollback();
          result->First();
          for (size_t p = 0; p <= target; ++p) {
            EXPECT_EQ(text(*result), rows[p]) << p;
            result->Next();
          }
        }
      }
    }
  });
}

}  // namespace
