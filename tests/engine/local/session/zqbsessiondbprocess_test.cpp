// A database made and filled by one process and read by another: the first
// creates the database (its folder did not exist), a table with a primary key
// and a secondary index, inserts 10,000 rows and exits; the second reads them
// in key order and over a range of the secondary index.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/catalog/zqbcursorrow.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "tests/engine/local/session/zqbsessiondbworld.h"

namespace {

using namespace zqbsessiondbtest;

constexpr int32_t kRows = 10000;

// The name of row ID: "N" and the ID written backwards in five digits, so
// that name order differs from key order.
std::u16string NameOf(int32_t ID) {
  std::string digits = std::to_string(100000 + ID).substr(1);
  return U16("N" + std::string(digits.rbegin(), digits.rend()));
}

class DatabaseAcrossProcesses : public TSessionDbWorld {};

TEST_F(DatabaseAcrossProcesses, RowsInsertedByOneProcessAreReadByKeyAndRangeInAnother) {
  // The writer makes the configuration's database "big", whose folder does
  // not exist yet.
  const std::string folder = Path("");
  ASSERT_FALSE(std::filesystem::exists(Path("big")));
  // The writer's 10,000 inserts take seconds under the sanitizers and much
  // longer on a loaded machine: it gets a wait of its own.
  zqbtest::TForkedChild writer([folder] {
              std::unique_ptr<TZQBEngineManager> engine;
              std::unique_ptr<TSessionDb> world = OpenWorld(engine, folder, u"Writer");
              TZQBLocalSessionManager& session = *world->Session;
              TZQBDatabaseContainer* entry = session.BeginCreateDatabase(u"big");
              entry->SetPath(u"big");
              session.EndCreateDatabase(entry);
              auto* db =
                  static_cast<TZQBLocalDatabaseManager*>(session.OpenDatabase(u"big", ltShared));
              zqbsessiondbtest::CreateTable(*db,
                          "CREATE TABLE \"Items\" (ID INTEGER, Name VARCHAR(20), "
                          "PRIMARY KEY (ID), CONSTRAINT ByName UNIQUE (Name))");
              auto* cursor =
                  static_cast<TZQBLocalCursor*>(db->OpenTable(u"", u"Items", false, false));
              TCursorRow row(cursor);
              cursor->BeginUpdate();
              // Inserted in an order that is neither key nor name order.
              for (int32_t i = 0; i < kRows; ++i) {
                const int32_t id = (i * 7919) % kRows + 1;
                cursor->InitializeRow(row.get());
                row[u"ID"]->SetAsInteger(id);
                row[u"Name"]->SetAsString(NameOf(id));
                if (!cursor->Insert(row.get())) return 2;
              }
              cursor->EndUpdate();
              TZQBCursor* plain = cursor;
              zqbsessiondbtest::CloseCursor(*db, plain);
              TZQBDatabaseManager* manager = db;
              session.CloseDatabase(manager);
              return 0;
            });
  ASSERT_EQ(writer.Wait(300000), 0);
  EXPECT_TRUE(std::filesystem::exists(Path("big/ZQBDatabase.ZQBCat")));
  EXPECT_TRUE(std::filesystem::exists(Path("big/ZQBDatabase.ZQBLck")));

  // This process reads with a session of its own, opened after the writer
  // made the database.
  Reopen();
  auto* db = static_cast<TZQBLocalDatabaseManager*>(Session().OpenDatabase(u"big", ltShared));
  TZQBCursor* cursor = db->OpenTable(u"", u"Items", true, false);
  TCursorRow row(cursor);
  int32_t expected = 1;
  for (cursor->First(); !cursor->EoF(); cursor->Next()) {
    cursor->GetCurrentRow(row.get(), false);
    ASSERT_EQ(row[u"ID"]->AsInteger(), expected);
    ASSERT_EQ(row[u"Name"]->AsString(), NameOf(expected));
    ++expected;
  }
  EXPECT_EQ(expected - 1, kRows);

  // The range from "N1" to "N2" over the name index, both ends included:
  // the names starting "N1" (the IDs whose last digit is 1), in name order.
  cursor->SetActiveIndexName(u"ByName");
  auto start = std::make_unique<TZQBContainedCursorKeyValues>(cursor);
  start->SetCount(1);
  start->Items(0)->SetAsString(u"N1");
  auto end = std::make_unique<TZQBContainedCursorKeyValues>(cursor);
  end->SetCount(1);
  end->Items(0)->SetAsString(u"N2");
  cursor->SetRange(start.get(), end.get());
  int32_t inRange = 0;
  for (int32_t id = 1; id <= kRows; ++id) {
    const std::u16string name = NameOf(id);
    inRange += name >= u"N1" && name <= u"N2";
  }
  std::u16string previous;
  int32_t walked = 0;
  for (cursor->First(); !cursor->EoF(); cursor->Next()) {
    cursor->GetCurrentRow(row.get(), false);
    const std::u16string name = row[u"Name"]->AsString();
    ASSERT_TRUE(name >= u"N1" && name <= u"N2") << U8(name);
    ASSERT_LT(previous, name);
    previous = name;
    ++walked;
  }
  EXPECT_EQ(inRange, kRows / 10);
  EXPECT_EQ(walked, inRange);
  EXPECT_EQ(cursor->RowCount(), inRange);
  zqbsessiondbtest::CloseCursor(*db, cursor);
  TZQBDatabaseManager* manager = db;
  Session().CloseDatabase(manager);
}

// Another process drops a table whose manager this process keeps in its
// pool (the table was opened and closed here): the next use of the database
// reloads the catalogue, whose dropped table goes, and with it its manager;
// the other table still reads, and a table made anew under the dropped one's
// name opens empty.
TEST_F(DatabaseAcrossProcesses, ATableDroppedByAnotherProcessLeavesNoManagerBehind) {
  CreateTable("CREATE TABLE \"Kept\" (ID INTEGER, PRIMARY KEY (ID))");
  CreateTable("CREATE TABLE \"Gone\" (ID INTEGER, PRIMARY KEY (ID))");
  for (const char16_t* name : {u"Kept", u"Gone"}) {
    TZQBCursor* cursor = Db().OpenTable(u"", name, false, false);
    TCursorRow row(cursor);
    cursor->InitializeRow(row.get());
    row[u"ID"]->SetAsInteger(7);
    ASSERT_TRUE(cursor->Insert(row.get()));
    CloseCursor(cursor);
  }
  const std::string folder = Path("");
  zqbtest::TForkedChild dropper([folder] {
    std::unique_ptr<TZQBEngineManager> engine;
    std::unique_ptr<TSessionDb> world = OpenWorld(engine, folder, u"Dropper");
    world->Database->DropTable(u"Gone");
    zqbsessiondbtest::CreateTable(
        *world->Database, "CREATE TABLE \"Gone\" (ID INTEGER, Name VARCHAR(10), PRIMARY KEY (ID))");
    return 0;
  });
  ASSERT_EQ(dropper.Wait(), 0);
  TZQBCursor* kept = Db().OpenTable(u"", u"Kept", true, false);
  EXPECT_EQ(kept->RowCount(), 1);
  CloseCursor(kept);
  TZQBCursor* again = Db().OpenTable(u"", u"Gone", true, false);
  EXPECT_EQ(again->RowCount(), 0);
  EXPECT_NE(again->Columns()->FindColumn(u"Name", false), nullptr);
  CloseCursor(again);
}

}  // namespace
