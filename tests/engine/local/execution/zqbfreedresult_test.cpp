// A result cursor held after its statement was freed. A result stored in a
// result table (ORDER BY, GROUP BY, DISTINCT) goes with its statement: every
// move and read of the cursor is refused with the closed-cursor error 1000
// and freeing the cursor still works. A live result (over the table itself)
// reads on.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/foundation/zqberror.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "tests/engine/local/execution/zqbstmtworld.h"

namespace {

using zqbstmttest::ErrorCodeOf;
using zqbstmttest::U8;

using Strings = std::vector<std::string>;

class FreedResultCursors : public zqbstmttest::TStatementWorld {};

struct TKind {
  const char* Name;
  const char* Sql;
  // The result goes with the statement.
  bool Closed;
  // The ids in the result's order (a live result, read after the free).
  Strings Ids;
};

struct TOperation {
  const char* Name;
  std::function<void(TZQBCursor&, TZQBMappedCursorColumns*, TZQBValues*)> Run;
};

TEST_F(FreedResultCursors, EveryReadAndMoveOfAGoneResultIsRefused) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    const TKind kinds[] = {
        {"ordered", "SELECT \"id\", \"city\" FROM \"c\" ORDER BY \"city\", \"id\"", true, {}},
        {"grouped", "SELECT MIN(\"id\") AS \"id\", \"city\" FROM \"c\" GROUP BY \"city\"", true, {}},
        {"distinct", "SELECT DISTINCT \"id\", \"city\" FROM \"c\"", true, {}},
        {"join",
         "SELECT \"a\".\"id\", \"b\".\"city\" FROM \"c\" \"a\" INNER JOIN \"c\" \"b\" ON "
         "\"a\".\"id\" = \"b\".\"id\" ORDER BY \"a\".\"id\"",
         true,
         {}},
        {"live", "SELECT \"id\", \"city\" FROM \"c\" WHERE \"id\" > 1", false, {"2", "3", "4"}},
    };
    const TOperation operations[] = {
        {"First", [](TZQBCursor& C, auto*, auto*) { C.First(); }},
        {"Next", [](TZQBCursor& C, auto*, auto*) { C.Next(); }},
        {"Prior", [](TZQBCursor& C, auto*, auto*) { C.Prior(); }},
        {"Last", [](TZQBCursor& C, auto*, auto*) { C.Last(); }},
        {"Locate",
         [](TZQBCursor& C, TZQBMappedCursorColumns* Columns, TZQBValues* Values) {
           C.Locate(Columns, Values, 0, false);
         }},
        {"field read",
         [](TZQBCursor& C, auto*, auto*) {
           zqbsessiondbtest::TCursorRow row(&C);
           C.GetCurrentRow(row.get(), false);
         }},
        {"RecordCount", [](TZQBCursor& C, auto*, auto*) { C.RowCount(); }},
        {"Refresh", [](TZQBCursor& C, auto*, auto*) { C.Refresh(); }},
    };
    for (const TKind& kind : kinds) {
      for (const TOperation& operation : operations) {
        SCOPED_TRACE(std::string(kind.Name) + " " + operation.Name);
        auto statement = Prepare(kind.Sql);
        std::unique_ptr<TZQBCursor> cursor(statement->Execute());
        ASSERT_NE(cursor, nullptr);
        cursor->First();
        cursor->Next();
        auto columns = cursor->GetColumnsForNames(u"id");
        TZQBContainedCursorColumnValues values(cursor->CharacterSet(), columns.get());
        values.Items(0)->SetAsInteger(3);
        statement.reset();
        std::u16string message;
        const int32_t code =
            ErrorCodeOf([&] { operation.Run(*cursor, columns.get(), &values); }, &message);
        if (kind.Closed) {
          EXPECT_EQ(code, 1000);
          EXPECT_NE(U8(message).find("closed cursor"), std::string::npos) << U8(message);
          // Refused again, not half-done the first time.
          EXPECT_EQ(ErrorCodeOf([&] { cursor->First(); }), 1000);
        } else {
          EXPECT_EQ(code, 0) << U8(message);
          EXPECT_EQ(CursorColumn(*cursor, u"id"), kind.Ids);
        }
        columns.reset();
        cursor.reset();
      }
    }
    // The table is still whole and free for exclusive use.
    EXPECT_EQ(Column(u"c", u"id"), (Strings{"1", "2", "3", "4"}));
    Run("ALTER TABLE \"c\" ADD COLUMN \"zip\" INTEGER");
  });
}

// A reset statement keeps its stored result until it runs again: the old
// cursor reads on until the next execution replaces the result, then it is
// refused, while the new cursor reads the new result until the statement
// is freed.
TEST_F(FreedResultCursors, NextExecutionClosesTheCursorOfTheResultItReplaces) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateCities();
    auto statement = Prepare("SELECT \"id\", \"city\" FROM \"c\" ORDER BY \"city\", \"id\"");
    std::unique_ptr<TZQBCursor> old(statement->Execute());
    EXPECT_EQ(CursorColumn(*old, u"id"), (Strings{"4", "1", "3", "2"}));
    statement->ResetStatement();
    EXPECT_EQ(CursorColumn(*old, u"id"), (Strings{"4", "1", "3", "2"}));
    Run("UPDATE \"c\" SET \"city\" = 'Athens' WHERE \"id\" = 2");
    std::unique_ptr<TZQBCursor> again(statement->Execute());
    EXPECT_EQ(CursorColumn(*again, u"id"), (Strings{"2", "4", "1", "3"}));
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { old->Last(); }, &message), 1000);
    EXPECT_EQ(U8(message),
              "An error occurred with the cursor Query (An attempt was made to access a closed "
              "cursor)");
    // A closed cursor stands on no row.
    EXPECT_TRUE(old->IsBOF());
    EXPECT_TRUE(old->IsEOF());
    EXPECT_EQ(old->GetRowNumber(), 0);
    old.reset();
    EXPECT_EQ(CursorColumn(*again, u"id"), (Strings{"2", "4", "1", "3"}));
    statement.reset();
    EXPECT_EQ(ErrorCodeOf([&] { again->First(); }), 1000);
    EXPECT_EQ(ErrorCodeOf([&] { again->GetTotalRowCount(); }), 1000);
  });
}

}  // namespace
