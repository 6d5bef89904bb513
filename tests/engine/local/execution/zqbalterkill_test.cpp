// ALTER TABLE killed at each step of its file exchange: a child process runs
// the statement and is killed with SIGKILL at a named point (the old file
// renamed to its backup copy, the rebuilt one renamed to the table's name,
// the catalogue written, the headers given the new checksum); the next
// session opens the table with every row, under the old definition or the
// new one, and can change it again.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/local/files/zqbjournal.h"
#include "tests/engine/local/execution/zqbkillpoint.h"
#include "tests/engine/local/execution/zqbstmtworld.h"
#include "tests/support/zqbforkedchild.h"

namespace zqbalterkill_test {

namespace {

using Strings = std::vector<std::string>;
using zqbstmttest::U16;
using zqbstmttest::U8;

using namespace zqbkilltest;

struct TKillCase {
  const char* Statement;
  const char* Point;
  int Occurrence;
};

class AlterKill : public zqbstmttest::TStatementWorld,
                  public ::testing::WithParamInterface<TKillCase> {
 protected:
  std::vector<std::string> ColumnNames(const std::u16string& Name) {
    TZQBCatalog* catalog = Db().Catalog();
    TZQBBaseTable* table = catalog->FindTable(catalog->DefaultSchema(), Name, nullptr, false, true);
    std::vector<std::string> names;
    TZQBColumns* columns = table->Columns();
    for (int32_t i = 0; i < columns->Count(); ++i)
      if (!columns->GetColumn(i)->SystemObject()) names.push_back(U8(columns->GetColumn(i)->Name()));
    return names;
  }
};

TEST_P(AlterKill, TheNextSessionFindsTheOldTableOrTheNewOne) {
  const TKillCase& c = GetParam();
  CreateTable("CREATE TABLE \"t\" (\"id\" INTEGER, \"n\" INTEGER, PRIMARY KEY (\"id\"))");
  Run("INSERT INTO \"t\" VALUES (1, 10), (2, 20), (3, 30), (4, 40), (5, 50)");
  const Strings before = ColumnNames(u"t");
  // The child alone has the database open while it alters the table.
  World.reset();
  const std::string folder = Path("");
  const std::string statement = c.Statement;
  zqbtest::TForkedChild child;
  ASSERT_TRUE(child.Start([&] {
    child.CloseInheritedFiles();
    std::unique_ptr<TZQBEngineManager> engine;
    std::unique_ptr<zqbsessiondbtest::TSessionDb> world = OpenWorld(engine, folder, u"Alter");
    GChild = &child;
    GPoint = c.Point;
    GOccurrence = c.Occurrence;
    GSeen = 0;
    SetJournalSyncPointHook(StopAt);
    TZQBLocalStatementManager alter(world->Database);
    alter.Prepare(U16(statement));
    delete alter.Execute();
    child.Report('D');
    return 0;
  }));
  const char answer = child.Answer();
  ASSERT_TRUE(answer == 'S' || answer == 'D') << "child answered " << int(answer);
  if (answer == 'S') child.Kill();
  child.Wait();

  SCOPED_TRACE(Listing(folder + "db"));
  World = std::make_unique<zqbsessiondbtest::TSessionDb>(*Engine);
  EXPECT_EQ(Column(u"t", u"id"), (Strings{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(Column(u"t", u"n"), (Strings{"10", "20", "30", "40", "50"}));
  Strings added = before;
  added.push_back("x");
  const Strings after = ColumnNames(u"t");
  EXPECT_TRUE(after == before || after == added) << after.size() << " columns";
  // The table takes changes again, a second alteration included.
  Run("INSERT INTO \"t\" (\"id\", \"n\") VALUES (6, 60)");
  Run("ALTER TABLE \"t\" ADD COLUMN \"late\" INTEGER");
  EXPECT_EQ(Column(u"t", u"id"), (Strings{"1", "2", "3", "4", "5", "6"}));
}

// Adding a column rebuilds every file; a unique key only the index file, so
// that the rows file keeps the previous checksum until the last step.
constexpr const char* kAddColumn = "ALTER TABLE \"t\" ADD COLUMN \"x\" INTEGER";
constexpr const char* kAddKey = "ALTER TABLE \"t\" ADD UNIQUE (\"n\")";

INSTANTIATE_TEST_SUITE_P(
    Points, AlterKill,
    ::testing::Values(TKillCase{kAddColumn, "alter:backed-up", 1},
                      TKillCase{kAddColumn, "alter:renamed", 1},
                      TKillCase{kAddColumn, "alter:backed-up", 2},
                      TKillCase{kAddColumn, "alter:renamed", 2},
                      TKillCase{kAddColumn, "alter:catalogued", 1},
                      TKillCase{kAddColumn, "alter:checksummed", 1},
                      TKillCase{kAddKey, "alter:backed-up", 1},
                      TKillCase{kAddKey, "alter:renamed", 1},
                      TKillCase{kAddKey, "alter:catalogued", 1},
                      TKillCase{kAddKey, "alter:checksummed", 1}));

}  // namespace

}  // namespace zqbalterkill_test
