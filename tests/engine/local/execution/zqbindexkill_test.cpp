// CREATE, ALTER and DROP INDEX killed at each step of their index file
// change: a child process runs the statement and is killed with SIGKILL at a
// named point (the index file's backup copy made, the tree's pages written
// but not yet its header, the index file changed, the catalogue written, the
// other files given the new checksum); the next session opens the table with
// every row, the catalogue and the index file agree (the index is there and
// finds its rows, or it is not there), verification finds nothing, and the
// table takes changes and index changes again.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/local/files/zqbjournal.h"
#include "tests/engine/local/execution/zqbkillpoint.h"
#include "tests/engine/local/execution/zqbstmtworld.h"
#include "tests/support/zqbforkedchild.h"

namespace zqbindexkill_test {

namespace {

using Strings = std::vector<std::string>;
using zqbstmttest::U16;
using zqbstmttest::U8;

using namespace zqbkilltest;

struct TKillCase {
  const char* Statement;
  const char* Point;
  int Occurrence;
  // The index the statement creates or drops, and the column it is on.
  const char16_t* Index;
  const char* Column;
};

constexpr int32_t kRows = 3000;

class IndexKill : public zqbstmttest::TStatementWorld,
                  public ::testing::WithParamInterface<TKillCase> {
 protected:
  void SetUp() override {
#ifdef NDEBUG
    GTEST_SKIP() << "the named points these rounds stop at are compiled out of a release build";
#endif
    zqbstmttest::TStatementWorld::SetUp();
  }
  TZQBBaseTable* Table() {
    TZQBCatalog* catalog = Db().Catalog();
    return catalog->FindTable(catalog->DefaultSchema(), u"t", nullptr, false, true);
  }
  bool HasIndex(const std::u16string& Name) {
    return Table()->Indexes()->FindByName(Name, false) != nullptr;
  }
  // The ids of the rows whose Column holds Value, through a query that an
  // index on the column serves.
  Strings Ids(const std::string& Column, const std::string& Value) {
    return Query("SELECT \"id\" FROM \"t\" WHERE \"" + Column + "\" = " + Value, u"id");
  }
};

TEST_P(IndexKill, TheNextSessionFindsTheIndexOrNotAndEveryRow) {
  const TKillCase& c = GetParam();
  CreateTable(
      "CREATE TABLE \"t\" (\"id\" INTEGER, \"n\" INTEGER, \"tag\" VARCHAR(10), PRIMARY KEY "
      "(\"id\"))");
  Run("CREATE INDEX \"ByTag\" ON \"t\" (\"tag\")");
  for (int32_t i = 1; i <= kRows; i += 100) {
    std::string values;
    for (int32_t k = i; k < i + 100; ++k)
      values += (k > i ? ", (" : "(") + std::to_string(k) + ", " + std::to_string(k * 10) +
                ", 'tag" + std::to_string(k % 7) + "')";
    Run("INSERT INTO \"t\" VALUES " + values);
  }
  const bool before = HasIndex(c.Index);
  // The child alone has the database open while it changes the index.
  World.reset();
  const std::string folder = Path("");
  const std::string statement = c.Statement;
  zqbtest::TForkedChild child;
  ASSERT_TRUE(child.Start([&] {
    child.CloseInheritedFiles();
    std::unique_ptr<TZQBEngineManager> engine;
    std::unique_ptr<zqbsessiondbtest::TSessionDb> world = OpenWorld(engine, folder, u"Index");
    GChild = &child;
    GPoint = c.Point;
    GOccurrence = c.Occurrence;
    GSeen = 0;
    SetJournalSyncPointHook(StopAt);
    TZQBLocalStatementManager change(world->Database);
    change.Prepare(U16(statement));
    delete change.Execute();
    child.Report('D');
    return 0;
  }));
  const char answer = child.Answer();
  ASSERT_TRUE(answer == 'S' || answer == 'D') << "child answered " << int(answer);
  EXPECT_EQ(answer, 'S') << "the statement never passed " << c.Point;
  if (answer == 'S') child.Kill();
  child.Wait();

  SCOPED_TRACE(Listing(folder + "db"));
  World = std::make_unique<zqbsessiondbtest::TSessionDb>(*Engine);
  // Every row, under either definition.
  const Strings ids = Column(u"t", u"id");
  ASSERT_EQ(ids.size(), size_t(kRows));
  const bool after = HasIndex(c.Index);
  // Killed before the catalogue was written: the old index set; at or after
  // it: the new one.
  const bool catalogued = std::string(c.Point) == "index:catalogued" ||
                          std::string(c.Point) == "index:checksummed";
  EXPECT_EQ(after, catalogued ? !before : before);
  // The index file holds what the catalogue says: queries over both indexed
  // columns find their rows, and verification finds nothing.
  EXPECT_EQ(Ids("n", "1230"), (Strings{"123"}));
  EXPECT_EQ(Ids("tag", "'tag3'").size(), size_t((kRows + 3) / 7));
  EXPECT_FALSE(Db().VerifyTable(u"t", false));
  // The table takes changes and index changes again.
  Run("INSERT INTO \"t\" VALUES (" + std::to_string(kRows + 1) + ", 7, 'tag0')");
  if (after)
    Run("DROP INDEX \"" + U8(c.Index) + "\" FROM \"t\"");
  else
    Run("CREATE INDEX \"" + U8(c.Index) + "\" ON \"t\" (\"" + c.Column + "\")");
  EXPECT_EQ(HasIndex(c.Index), !after);
  EXPECT_EQ(Ids("n", "7"), (Strings{std::to_string(kRows + 1)}));
  EXPECT_FALSE(Db().VerifyTable(u"t", false));
}

constexpr const char* kCreate = "CREATE INDEX \"ByN\" ON \"t\" (\"n\")";
constexpr const char* kDrop = "DROP INDEX \"ByTag\" FROM \"t\"";

INSTANTIATE_TEST_SUITE_P(
    Points, IndexKill,
    ::testing::Values(TKillCase{kCreate, "index:backed-up", 1, u"ByN", "n"},
                      TKillCase{kCreate, "index:pages-written", 1, u"ByN", "n"},
                      TKillCase{kCreate, "index:built", 1, u"ByN", "n"},
                      TKillCase{kCreate, "index:catalogued", 1, u"ByN", "n"},
                      TKillCase{kCreate, "index:checksummed", 1, u"ByN", "n"},
                      TKillCase{kDrop, "index:backed-up", 1, u"ByTag", "tag"},
                      TKillCase{kDrop, "index:built", 1, u"ByTag", "tag"},
                      TKillCase{kDrop, "index:catalogued", 1, u"ByTag", "tag"},
                      TKillCase{kDrop, "index:checksummed", 1, u"ByTag", "tag"}),
    [](const ::testing::TestParamInfo<TKillCase>& Info) {
      std::string name = std::string(Info.param.Statement == kCreate ? "Create_" : "Drop_") +
                         (Info.param.Point + 6);
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

}  // namespace

}  // namespace zqbindexkill_test
