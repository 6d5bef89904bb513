// One-shot statements on tables that close after every statement: a closed
// table keeps its file managers, navigators and work rows for the next open,
// and whatever another session or another process does to the table in
// between (rows written, the table altered, dropped, made again, renamed,
// given a new index, its files replaced or removed, the database closed
// meanwhile) is what the next statement of this session finds.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/files/zqbjournal.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "tests/engine/local/execution/zqbkillpoint.h"
#include "tests/engine/local/execution/zqbstmtworld.h"
#include "tests/support/zqbforkedchild.h"

namespace {

using zqbstmttest::ErrorCodeOf;
using zqbstmttest::U16;
using zqbstmttest::U8;
using Strings = std::vector<std::string>;

class OneShotReopen : public zqbstmttest::TStatementWorld {
 protected:
  void SetUp() override {
    zqbstmttest::TStatementWorld::SetUp();
    Session().SetKeepTablesOpen(false);
  }

  // Whether the last close of Table kept its parts (the way under test).
  bool Parked(const std::u16string& Table) {
    TZQBBaseTable* table = Db().Catalog()->FindTable(nullptr, Table, nullptr, true, false);
    if (table == nullptr || table->ManagerHandle() == 0) return false;
    auto* manager = static_cast<TZQBTableManager*>(Db().TableManagers()->Get(table, false));
    return manager != nullptr && !manager->Opened() && manager->HasParkedParts();
  }

  TZQBTableManager* ParkedManager(const std::u16string& Table) {
    if (!Parked(Table)) return nullptr;
    TZQBBaseTable* table = Db().Catalog()->FindTable(nullptr, Table, nullptr, true, false);
    return static_cast<TZQBTableManager*>(Db().TableManagers()->Get(table, false));
  }

  // Texts run one by one in another session of this process (Process false)
  // or in a forked process with an engine of its own; 0 when all ran.
  int32_t Elsewhere(bool Process, const std::vector<std::string>& Texts) {
    auto runAll = [&Texts](TZQBLocalDatabaseManager* Database) {
      for (const std::string& text : Texts) {
        TZQBLocalStatementManager statement(Database);
        statement.Prepare(U16(text));
        delete statement.Execute();
      }
    };
    if (!Process) {
      zqbsessiondbtest::TSessionDb other(*Engine, u"Other");
      other.Session->SetKeepTablesOpen(false);
      try {
        runAll(other.Database);
      } catch (const EZQBException& E) {
        ADD_FAILURE() << U8(E.ErrorMsg());
        return E.ErrorCode();
      }
      return 0;
    }
    const std::string folder = Path("");
    zqbtest::TForkedChild child([&]() -> int {
      std::unique_ptr<TZQBEngineManager> engine;
      std::unique_ptr<zqbsessiondbtest::TSessionDb> world = OpenWorld(engine, folder, u"Other");
      try {
        runAll(world->Database);
      } catch (const EZQBException&) {
        return 2;
      }
      return 0;
    });
    return child.Wait();
  }

  // A forked writer running Text killed in its commit's writes in place:
  // the next holder of the journal finishes the commit.
  void KillWriterInItsCommit(const std::string& Text) {
    const std::string folder = Path("");
    zqbtest::TForkedChild child;
    ASSERT_TRUE(child.Start([&] {
      child.CloseInheritedFiles();
      std::unique_ptr<TZQBEngineManager> engine;
      std::unique_ptr<zqbsessiondbtest::TSessionDb> world = OpenWorld(engine, folder, u"Killed");
      zqbkilltest::GChild = &child;
      zqbkilltest::GPoint = "journal:in-place";
      zqbkilltest::GOccurrence = 1;
      zqbkilltest::GSeen = 0;
      SetJournalSyncPointHook(zqbkilltest::StopAt);
      TZQBLocalStatementManager statement(world->Database);
      statement.Prepare(U16(Text));
      delete statement.Execute();
      child.Report('D');
      return 0;
    }));
    const char answer = child.Answer();
    ASSERT_TRUE(answer == 'S' || answer == 'D') << "child answered " << int(answer);
    if (answer == 'S') child.Kill();
    child.Wait();
  }

  // Whether VERIFY TABLE Table finds no error.
  void ExpectVerified(const std::string& Table) {
    std::string lines;
    Session().SetOnLogMessage([&](const std::u16string& Line) { lines += U8(Line) + "\n"; });
    auto verify = Prepare("VERIFY TABLE \"" + Table + "\"");
    std::unique_ptr<TZQBCursor>(verify->Execute());
    Session().SetOnLogMessage(nullptr);
    // The statement's result: whether errors were found.
    EXPECT_FALSE(verify->GetStmtResult()) << lines;
    EXPECT_EQ(lines.find("error"), std::string::npos) << lines;
  }

  // The files of Table in the database folder.
  std::vector<std::filesystem::path> TableFiles(const std::string& Table) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(Path("db")))
      if (entry.path().stem() == Table && entry.is_regular_file()) files.push_back(entry.path());
    return files;
  }
};

// Each change made elsewhere between two statements of this session, in
// another session and in another process: the next statement here works on
// the table as it was left.
TEST_F(OneShotReopen, ChangesMadeElsewhereBetweenTwoStatementsAreSeen) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    struct TCase {
      const char* Name;
      std::vector<std::string> Elsewhere;
      // Checks this session's next statements (the table is "t").
      std::function<void()> Check;
    };
    auto ids = [&] { return Query("SELECT \"id\" FROM \"t\" ORDER BY \"id\"", u"id"); };
    const std::vector<TCase> cases = {
        {"rows written",
         {"INSERT INTO \"t\" VALUES (7, 'g')", "DELETE FROM \"t\" WHERE \"id\" = 1",
          "UPDATE \"t\" SET \"s\" = 'x' WHERE \"id\" = 2"},
         [&] {
           EXPECT_EQ(ids(), (Strings{"2", "7"}));
           EXPECT_EQ(Query("SELECT \"s\" FROM \"t\" WHERE \"id\" = 2", u"s"), Strings{"x"});
           // The other one's key is there for the key check.
           EXPECT_EQ(ErrorCodeOf([&] { Run("INSERT INTO \"t\" VALUES (7, 'h')"); }), 1004);
           EXPECT_EQ(Run("INSERT INTO \"t\" VALUES (1, 'a')"), 1);
           EXPECT_EQ(ids(), (Strings{"1", "2", "7"}));
         }},
        {"altered",
         {"ALTER TABLE \"t\" ADD COLUMN \"z\" INTEGER", "UPDATE \"t\" SET \"z\" = \"id\" * 10"},
         [&] {
           EXPECT_EQ(Query("SELECT \"z\" FROM \"t\" ORDER BY \"id\"", u"z"), (Strings{"10", "20"}));
           EXPECT_EQ(Run("INSERT INTO \"t\" VALUES (3, 'c', 30)"), 1);
           EXPECT_EQ(Query("SELECT \"z\" FROM \"t\" ORDER BY \"id\"", u"z"),
                     (Strings{"10", "20", "30"}));
         }},
        {"dropped",
         {"DROP TABLE \"t\""},
         [&] {
           // 700: the statement names no table of the database.
           EXPECT_EQ(ErrorCodeOf([&] { ids(); }), 700);
           EXPECT_EQ(ErrorCodeOf([&] { Run("INSERT INTO \"t\" VALUES (3, 'c')"); }), 700);
         }},
        {"dropped and made again",
         {"DROP TABLE \"t\"",
          "CREATE TABLE \"t\" (\"id\" INTEGER, \"w\" INTEGER, \"s\" VARCHAR(40), PRIMARY KEY "
          "(\"id\"))",
          "INSERT INTO \"t\" VALUES (5, 50, 'e')"},
         [&] {
           EXPECT_EQ(ids(), Strings{"5"});
           EXPECT_EQ(Query("SELECT \"w\" FROM \"t\"", u"w"), Strings{"50"});
           EXPECT_EQ(Run("INSERT INTO \"t\" VALUES (1, 10, 'a')"), 1);
           EXPECT_EQ(ids(), (Strings{"1", "5"}));
         }},
        {"dropped and made again alike",
         {"DROP TABLE \"t\"",
          "CREATE TABLE \"t\" (\"id\" INTEGER, \"s\" VARCHAR(20), PRIMARY KEY (\"id\"))",
          "INSERT INTO \"t\" VALUES (9, 'i')"},
         [&] {
           EXPECT_EQ(ids(), Strings{"9"});
           EXPECT_EQ(Run("INSERT INTO \"t\" VALUES (1, 'a')"), 1);
           EXPECT_EQ(ids(), (Strings{"1", "9"}));
         }},
        {"renamed",
         {"RENAME TABLE \"t\" TO \"u\""},
         [&] {
           EXPECT_EQ(ErrorCodeOf([&] { ids(); }), 700);
           EXPECT_EQ(Query("SELECT \"id\" FROM \"u\" ORDER BY \"id\"", u"id"),
                     (Strings{"1", "2"}));
         }},
        {"renamed and another made under its name",
         {"RENAME TABLE \"t\" TO \"u\"",
          "CREATE TABLE \"t\" (\"id\" INTEGER, \"s\" VARCHAR(20), PRIMARY KEY (\"id\"))",
          "INSERT INTO \"t\" VALUES (4, 'd')"},
         [&] {
           EXPECT_EQ(ids(), Strings{"4"});
           EXPECT_EQ(Query("SELECT \"id\" FROM \"u\" ORDER BY \"id\"", u"id"),
                     (Strings{"1", "2"}));
         }},
        {"given an index",
         {"CREATE INDEX \"bys\" ON \"t\" (\"s\")", "INSERT INTO \"t\" VALUES (0, 'z')"},
         [&] {
           EXPECT_EQ(Run("INSERT INTO \"t\" VALUES (3, 'c')"), 1);
           EXPECT_EQ(Query("SELECT \"id\" FROM \"t\" WHERE \"s\" = 'c'", u"id"), Strings{"3"});
           EXPECT_EQ(Query("SELECT \"s\" FROM \"t\" ORDER BY \"s\"", u"s"),
                     (Strings{"a", "b", "c", "z"}));
           EXPECT_EQ(ErrorCodeOf([&] { Run("INSERT INTO \"t\" VALUES (0, 'y')"); }), 1004);
         }},
    };
    for (const bool process : {false, true}) {
      for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + (process ? ", another process" : ", another session"));
        for (const char* table : {"t", "u"})
          if (ErrorCodeOf([&] { Query(std::string("SELECT * FROM \"") + table + "\"", u"id"); }) ==
              0)
            Run(std::string("DROP TABLE \"") + table + "\"");
        CreateTable("CREATE TABLE \"t\" (\"id\" INTEGER, \"s\" VARCHAR(20), PRIMARY KEY (\"id\"))");
        Run("INSERT INTO \"t\" VALUES (1, 'a'), (2, 'b')");
        ASSERT_EQ(ids(), (Strings{"1", "2"}));
        // The way under test: the closed table kept its parts.
        ASSERT_TRUE(Parked(u"t"));
        ASSERT_EQ(Elsewhere(process, c.Elsewhere), 0);
        c.Check();
      }
    }
  });
}

// The files of a closed table replaced (a copy of earlier files put back, as
// a restore or another process does) or removed between two statements:
// the next statement reads what the files hold now, and a missing file is
// answered as a first open answers it.
TEST_F(OneShotReopen, FilesReplacedOrRemovedBetweenTwoStatements) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateTable("CREATE TABLE \"t\" (\"id\" INTEGER, \"s\" VARCHAR(20), PRIMARY KEY (\"id\"))");
    Run("INSERT INTO \"t\" VALUES (1, 'a'), (2, 'b')");
    auto ids = [&] { return Query("SELECT \"id\" FROM \"t\" ORDER BY \"id\"", u"id"); };
    ASSERT_EQ(ids(), (Strings{"1", "2"}));
    const std::vector<std::filesystem::path> files = TableFiles("t");
    ASSERT_GE(files.size(), 2u);
    const std::filesystem::path saved = Path("saved");
    std::filesystem::create_directories(saved);
    for (const auto& file : files) std::filesystem::copy_file(file, saved / file.filename());

    for (const bool process : {false, true}) {
      SCOPED_TRACE(process ? "put back by another process" : "put back by this one");
      EXPECT_EQ(Run("INSERT INTO \"t\" VALUES (3, 'c'), (4, 'd')"), 2);
      ASSERT_EQ(ids(), (Strings{"1", "2", "3", "4"}));
      ASSERT_TRUE(Parked(u"t"));
      auto putBack = [&] {
        for (const auto& file : files)
          std::filesystem::copy_file(saved / file.filename(), file,
                                     std::filesystem::copy_options::overwrite_existing);
      };
      if (process) {
        zqbtest::TForkedChild child([&]() -> int {
          putBack();
          return 0;
        });
        ASSERT_EQ(child.Wait(), 0);
      } else {
        putBack();
      }
      EXPECT_EQ(ids(), (Strings{"1", "2"}));
      // The key 3 is free again; the key 2 is not.
      EXPECT_EQ(ErrorCodeOf([&] { Run("INSERT INTO \"t\" VALUES (2, 'x')"); }), 1004);
      EXPECT_EQ(Run("INSERT INTO \"t\" VALUES (3, 'c')"), 1);
      EXPECT_EQ(ids(), (Strings{"1", "2", "3"}));
      Run("DELETE FROM \"t\" WHERE \"id\" = 3");
    }

    // One file of the set removed: the error a first open raises (a new
    // session's), not new empty files.
    ASSERT_TRUE(Parked(u"t"));
    std::filesystem::path index;
    for (const auto& file : files)
      if (file.extension() != files.front().extension()) index = file;
    ASSERT_FALSE(index.empty());
    std::filesystem::rename(index, Path("aside"));
    std::u16string message;
    const int32_t code = ErrorCodeOf([&] { ids(); }, &message);
    EXPECT_NE(code, 0);
    EXPECT_NE(message.find(U16(index.filename().string())), std::u16string::npos) << U8(message);
    {
      zqbsessiondbtest::TSessionDb other(*Engine, u"Other");
      other.Session->SetKeepTablesOpen(false);
      std::u16string first;
      EXPECT_EQ(ErrorCodeOf(
                    [&] {
                      TZQBLocalStatementManager statement(other.Database);
                      statement.Prepare(u"SELECT \"id\" FROM \"t\"");
                      delete statement.Execute();
                    },
                    &first),
                code);
      EXPECT_EQ(first, message);
    }
    EXPECT_FALSE(std::filesystem::exists(index));
    // Put back, the table reads as before.
    std::filesystem::rename(Path("aside"), index);
    EXPECT_EQ(ids(), (Strings{"1", "2"}));
    ASSERT_TRUE(Parked(u"t"));

    // Every file removed: the table's files are made again, empty, as at a
    // first open of a table without files.
    for (const auto& file : files) std::filesystem::remove(file);
    EXPECT_EQ(ids(), Strings{});
    EXPECT_EQ(Run("INSERT INTO \"t\" VALUES (8, 'h')"), 1);
    EXPECT_EQ(ids(), Strings{"8"});
  });
}

// Two sessions of this process take turns on one table, each statement on
// its own: each sees the other's rows at its next statement, and both keep
// their closed table's parts between statements.
TEST_F(OneShotReopen, TwoSessionsTakingTurnsSeeEachOthersRows) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateTable("CREATE TABLE \"t\" (\"id\" INTEGER, \"s\" VARCHAR(20), PRIMARY KEY (\"id\"))");
    zqbsessiondbtest::TSessionDb other(*Engine, u"Other");
    other.Session->SetKeepTablesOpen(false);
    auto otherRun = [&](const std::string& Text) {
      TZQBLocalStatementManager statement(other.Database);
      statement.Prepare(U16(Text));
      delete statement.Execute();
      return statement.AffectedRowCount();
    };
    auto otherCount = [&] {
      TZQBLocalStatementManager statement(other.Database);
      statement.Prepare(u"SELECT COUNT(*) AS \"k\" FROM \"t\"");
      std::unique_ptr<TZQBCursor> result(statement.Execute());
      return CursorColumn(*result, u"k");
    };
    for (int32_t i = 1; i <= 20; ++i) {
      SCOPED_TRACE(i);
      if (i % 2 == 1) {
        ASSERT_EQ(Run("INSERT INTO \"t\" VALUES (" + std::to_string(i) + ", 'a')"), 1);
        EXPECT_EQ(otherCount(), Strings{std::to_string(i)});
      } else {
        ASSERT_EQ(otherRun("INSERT INTO \"t\" VALUES (" + std::to_string(i) + ", 'b')"), 1);
        EXPECT_EQ(Query("SELECT COUNT(*) AS \"k\" FROM \"t\"", u"k"),
                  Strings{std::to_string(i)});
      }
      EXPECT_TRUE(Parked(u"t"));
    }
    EXPECT_EQ(otherRun("DELETE FROM \"t\" WHERE \"id\" > 10"), 10);
    EXPECT_EQ(Query("SELECT MAX(\"id\") AS \"m\" FROM \"t\"", u"m"), Strings{"10"});
  });
}

// The database closed while its tables are closed with their parts kept,
// another process writing meanwhile, and opened again: the tables read as
// the other process left them, key checks included.
TEST_F(OneShotReopen, TheDatabaseClosedAndOpenedAgainBetweenStatements) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    Run("CREATE TABLE \"c\" (\"id\" INTEGER, \"s\" VARCHAR(10), PRIMARY KEY (\"id\"))");
    Run("INSERT INTO \"c\" VALUES (1, 'a')");
    Run("INSERT INTO \"c\" VALUES (2, 'b')");
    ASSERT_TRUE(Parked(u"c"));
    const int32_t uses = Db().UseCount();
    ASSERT_GT(uses, 0);
    for (int32_t i = 0; i < uses; ++i) Db().Close(false);
    ASSERT_FALSE(Db().Opened());
    EXPECT_EQ(Elsewhere(true, {"INSERT INTO \"c\" VALUES (3, 'c')",
                               "DELETE FROM \"c\" WHERE \"id\" = 1"}),
              0);
    for (int32_t i = 0; i < uses; ++i) Db().Open(ltShared);
    auto ids = [&] { return Query("SELECT \"id\" FROM \"c\" ORDER BY \"id\"", u"id"); };
    EXPECT_EQ(ids(), (Strings{"2", "3"}));
    EXPECT_EQ(ErrorCodeOf([&] { Run("INSERT INTO \"c\" VALUES (3, 'x')"); }), 1004);
    EXPECT_EQ(Run("INSERT INTO \"c\" VALUES (1, 'z')"), 1);
    EXPECT_EQ(ids(), (Strings{"1", "2", "3"}));
    EXPECT_TRUE(Parked(u"c"));
  });
}

// A closed table's files keep their clean cached buffers: the next open
// takes them only while nothing can have changed the files since the close.
// A commit of another session or process, a rollback here, an alteration,
// the table made again, the database closed and a writer killed in its
// commit between two statements: the next statement reads the table as it
// is, and the table verifies clean.
TEST_F(OneShotReopen, KeptCachesServeOnlyUnchangedFiles) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    constexpr int32_t kRows = 60;
    auto value = [](int32_t Id) { return "v" + std::to_string(Id) + std::string(150, 'p'); };
    auto fill = [&] {
      for (int32_t i = 1; i <= kRows; ++i)
        Run("INSERT INTO \"t\" VALUES (" + std::to_string(i) + ", '" + value(i) + "')");
    };
    auto make = [&] {
      if (ErrorCodeOf([&] { Query("SELECT * FROM \"t\"", u"id"); }) == 0)
        Run("DROP TABLE \"t\"");
      CreateTable("CREATE TABLE \"t\" (\"id\" INTEGER, \"s\" VARCHAR(200), PRIMARY KEY (\"id\"))");
      fill();
    };
    // Row 30's value; every other row as written.
    auto expectTable = [&](const std::string& Thirty) {
      Strings expected;
      for (int32_t i = 1; i <= kRows; ++i) expected.push_back(i == 30 ? Thirty : value(i));
      EXPECT_EQ(Query("SELECT \"s\" FROM \"t\" ORDER BY \"id\"", u"s"), expected);
      EXPECT_EQ(Query("SELECT \"s\" FROM \"t\" WHERE \"id\" = 30", u"s"), Strings{Thirty});
      ExpectVerified("t");
    };
    auto update = [](const std::string& To) {
      return "UPDATE \"t\" SET \"s\" = '" + To + "' WHERE \"id\" = 30";
    };
    auto killedWriter = [&](const std::string& To) { KillWriterInItsCommit(update(To)); };
    struct TCase {
      const char* Name;
      std::function<void()> Between;
      std::string Thirty;  // row 30's value after
    };
    const std::vector<TCase> cases = {
        {"nothing", [] {}, value(30)},
        {"another session commits",
         [&] { ASSERT_EQ(Elsewhere(false, {update("s")}), 0); }, "s"},
        {"another process commits",
         [&] { ASSERT_EQ(Elsewhere(true, {update("p")}), 0); }, "p"},
        {"rolled back here",
         [&] {
           Db().StartTransaction({u"t"}, 1000);
           Run(update("r"));
           EXPECT_EQ(Query("SELECT \"s\" FROM \"t\" WHERE \"id\" = 30", u"s"), Strings{"r"});
           Db().Rollback();
         },
         value(30)},
        {"altered by another process",
         [&] {
           ASSERT_EQ(Elsewhere(true, {"ALTER TABLE \"t\" ADD COLUMN \"z\" INTEGER", update("a")}),
                     0);
         },
         "a"},
        {"dropped and made again alike by another process",
         [&] {
           std::vector<std::string> texts = {
               "DROP TABLE \"t\"",
               "CREATE TABLE \"t\" (\"id\" INTEGER, \"s\" VARCHAR(200), PRIMARY KEY (\"id\"))"};
           for (int32_t i = 1; i <= kRows; ++i)
             texts.push_back("INSERT INTO \"t\" VALUES (" + std::to_string(i) + ", '" +
                             (i == 30 ? std::string("m") : value(i)) + "')");
           ASSERT_EQ(Elsewhere(true, texts), 0);
         },
         "m"},
        {"the database closed while another process commits",
         [&] {
           const int32_t uses = Db().UseCount();
           for (int32_t i = 0; i < uses; ++i) Db().Close(false);
           ASSERT_FALSE(Db().Opened());
           EXPECT_EQ(Elsewhere(true, {update("c")}), 0);
           for (int32_t i = 0; i < uses; ++i) Db().Open(ltShared);
         },
         "c"},
        {"another writer killed in its commit", [&] { killedWriter("k"); }, "k"},
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name);
      make();
      expectTable(value(30));
      // The way under test: the close kept the files' buffers, and the next
      // statement on the unchanged files read none of them again.
      TZQBTableManager* manager = ParkedManager(u"t");
      ASSERT_NE(manager, nullptr);
      EXPECT_GT(manager->ParkedBufferCount(), 0);
      EXPECT_EQ(Query("SELECT COUNT(*) AS \"k\" FROM \"t\" WHERE \"s\" <> ''", u"k"),
                Strings{std::to_string(kRows)});
      manager = ParkedManager(u"t");
      ASSERT_NE(manager, nullptr);
      EXPECT_EQ(manager->ParkedReads(), 0);
      c.Between();
      expectTable(c.Thirty);
      // Again on what the last statement left (kept or read anew).
      expectTable(c.Thirty);
      EXPECT_EQ(Run(update("w")), 1);
      expectTable("w");
    }
  });
}

// A session going over more tables than its database keeps parts for: the
// most recently closed ones keep theirs, the oldest give them up, and every
// table opens and reads as before either way.
TEST_F(OneShotReopen, OnlyTheMostRecentlyClosedTablesKeepTheirParts) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    const int32_t count = int32_t(TZQBSchemaObjectManagerOwner::ParkedLimit) + 8;
    auto name = [](int32_t I) { return "t" + std::to_string(I); };
    for (int32_t i = 0; i < count; ++i) {
      CreateTable("CREATE TABLE \"" + name(i) + "\" (\"id\" INTEGER, PRIMARY KEY (\"id\"))");
      ASSERT_EQ(Run("INSERT INTO \"" + name(i) + "\" VALUES (" + std::to_string(i) + ")"), 1);
    }
    for (int32_t i = 0; i < count; ++i)
      ASSERT_EQ(Query("SELECT \"id\" FROM \"" + name(i) + "\"", u"id"),
                Strings{std::to_string(i)});
    EXPECT_EQ(Db().ParkedCount(), TZQBSchemaObjectManagerOwner::ParkedLimit);
    EXPECT_FALSE(Parked(U16(name(0))));
    EXPECT_FALSE(Parked(U16(name(7))));
    EXPECT_TRUE(Parked(U16(name(8))));
    EXPECT_TRUE(Parked(U16(name(count - 1))));
    // The first table again: read as before, and kept again (the oldest of
    // the others gives its parts up).
    EXPECT_EQ(Run("INSERT INTO \"t0\" VALUES (100)"), 1);
    EXPECT_EQ(Query("SELECT \"id\" FROM \"t0\" ORDER BY \"id\"", u"id"),
              (Strings{"0", "100"}));
    EXPECT_TRUE(Parked(u"t0"));
    EXPECT_FALSE(Parked(U16(name(8))));
    EXPECT_EQ(Db().ParkedCount(), TZQBSchemaObjectManagerOwner::ParkedLimit);
    // A dropped table's manager leaves the list.
    Run("DROP TABLE \"t0\"");
    EXPECT_EQ(Db().ParkedCount(), TZQBSchemaObjectManagerOwner::ParkedLimit - 1);
  });
}

// A table kept open between this session's statements (KeepTablesOpen), idle
// while something happens in between: another session's or process's
// commits, a rollback here, another writer killed in its commit, the table
// altered or dropped and made again here. The next statement's open leaves
// the reading of changed files to its refresh: every next statement reads
// the table as it is, by key and in full, and VERIFY finds no error.
TEST_F(OneShotReopen, AnIdleKeptOpenTableIsReadAsItIsAfterWhatHappenedMeanwhile) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    Session().SetKeepTablesOpen(true);
    constexpr int32_t kRows = 40;
    auto value = [](int32_t Id) { return "v" + std::to_string(Id) + std::string(100, 'q'); };
    auto rows = [&](const std::string& Thirty) {
      std::vector<std::string> texts;
      for (int32_t i = 1; i <= kRows; ++i)
        texts.push_back("INSERT INTO \"t\" VALUES (" + std::to_string(i) + ", '" +
                        (i == 30 ? Thirty : value(i)) + "')");
      return texts;
    };
    const std::string create =
        "CREATE TABLE \"t\" (\"id\" INTEGER, \"s\" VARCHAR(200), PRIMARY KEY (\"id\"))";
    auto make = [&] {
      if (ErrorCodeOf([&] { Query("SELECT * FROM \"t\"", u"id"); }) == 0)
        Run("DROP TABLE \"t\"");
      CreateTable(create);
      for (const std::string& text : rows(value(30))) Run(text);
    };
    auto expectTable = [&](const std::string& Thirty) {
      Strings expected;
      for (int32_t i = 1; i <= kRows; ++i) expected.push_back(i == 30 ? Thirty : value(i));
      EXPECT_EQ(Query("SELECT \"s\" FROM \"t\" ORDER BY \"id\"", u"s"), expected);
      EXPECT_EQ(Query("SELECT \"s\" FROM \"t\" WHERE \"id\" = 30", u"s"), Strings{Thirty});
      ExpectVerified("t");
    };
    // The way under test: the table's manager open and idle between statements.
    auto idle = [&] {
      TZQBBaseTable* table = Db().Catalog()->FindTable(nullptr, u"t", nullptr, true, false);
      TZQBSchemaObjectManager* manager =
          table != nullptr ? Db().TableManagers()->Find(table) : nullptr;
      return manager != nullptr && manager->Opened() && manager->UseCount() == 0;
    };
    auto update = [](const std::string& To) {
      return "UPDATE \"t\" SET \"s\" = '" + To + "' WHERE \"id\" = 30";
    };
    struct TCase {
      const char* Name;
      std::function<void()> Between;
      std::string Thirty;  // row 30's value after
    };
    const std::vector<TCase> cases = {
        {"nothing", [] {}, value(30)},
        {"another session commits", [&] { ASSERT_EQ(Elsewhere(false, {update("s")}), 0); }, "s"},
        {"another process commits rows added, removed and changed",
         [&] {
           ASSERT_EQ(Elsewhere(true, {"INSERT INTO \"t\" VALUES (100, 'x')", update("p"),
                                      "DELETE FROM \"t\" WHERE \"id\" = 100"}),
                     0);
         },
         "p"},
        {"rolled back here",
         [&] {
           Db().StartTransaction({u"t"}, 1000);
           Run(update("r"));
           EXPECT_EQ(Query("SELECT \"s\" FROM \"t\" WHERE \"id\" = 30", u"s"), Strings{"r"});
           Db().Rollback();
         },
         value(30)},
        {"another writer killed in its commit", [&] { KillWriterInItsCommit(update("k")); }, "k"},
        {"altered here",
         [&] {
           Run("ALTER TABLE \"t\" ADD COLUMN \"z\" INTEGER");
           Run(update("a"));
         },
         "a"},
        {"dropped and made again here",
         [&] {
           Run("DROP TABLE \"t\"");
           CreateTable(create);
           for (const std::string& text : rows("m")) Run(text);
         },
         "m"},
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name);
      make();
      expectTable(value(30));
      ASSERT_TRUE(idle());
      c.Between();
      expectTable(c.Thirty);
      expectTable(c.Thirty);
      EXPECT_EQ(Run(update("w")), 1);
      expectTable("w");
      // Changed by another process again, right after this session's own write.
      ASSERT_EQ(Elsewhere(true, {update("e")}), 0);
      expectTable("e");
    }
  });
}

// This session's own one-shot write, then something before its next
// statement: nothing, another session's or another process's commit, a
// write here that fails and is rolled back, another session writing the
// same table in turns, the table altered or dropped and made again by
// another process (tables closed only). With the tables closed after each
// statement and kept open: every next statement reads the table as it is, key checks
// included, and VERIFY finds no error; a further write here and another
// process's commit right after it are seen as well.
TEST_F(OneShotReopen, WhatComesRightAfterThisSessionsOwnWriteIsSeen) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    const std::string create =
        "CREATE TABLE \"t\" (\"id\" INTEGER, \"s\" VARCHAR(20), PRIMARY KEY (\"id\"))";
    auto rows = [&] { return Query("SELECT \"id\", \"s\" FROM \"t\" ORDER BY \"id\"", u"s"); };
    auto ids = [&] { return Query("SELECT \"id\" FROM \"t\" ORDER BY \"id\"", u"id"); };
    auto set = [](int32_t Id, const std::string& To) {
      return "UPDATE \"t\" SET \"s\" = '" + To + "' WHERE \"id\" = " + std::to_string(Id);
    };
    struct TCase {
      const char* Name;
      std::function<void()> Between;
      Strings S;  // the "s" values by id after
      Strings Ids;
      // Another process's ALTER or DROP: a table kept open here is held by
      // this session, and that is refused (the way of the closed tables only).
      bool Closed = false;
    };
    const std::vector<TCase> cases = {
        {"nothing", [] {}, {"a", "own", "c"}, {"1", "2", "3"}},
        {"another session commits",
         [&] {
           ASSERT_EQ(Elsewhere(false, {set(3, "o"), "INSERT INTO \"t\" VALUES (9, 'i')"}), 0);
         },
         {"a", "own", "o", "i"},
         {"1", "2", "3", "9"}},
        {"another process commits",
         [&] {
           ASSERT_EQ(Elsewhere(true, {set(3, "p"), "DELETE FROM \"t\" WHERE \"id\" = 1",
                                      "INSERT INTO \"t\" VALUES (8, 'h')"}),
                     0);
         },
         {"own", "p", "h"},
         {"2", "3", "8"}},
        {"a write here fails and is rolled back, then another process commits",
         [&] {
           EXPECT_EQ(ErrorCodeOf([&] { Run("INSERT INTO \"t\" VALUES (1, 'x')"); }), 1004);
           EXPECT_EQ(ErrorCodeOf([&] { Run("UPDATE \"t\" SET \"id\" = 1 WHERE \"id\" = 3"); }),
                     1004);
           ASSERT_EQ(Elsewhere(true, {set(1, "q")}), 0);
         },
         {"q", "own", "c"},
         {"1", "2", "3"}},
        {"another session writes the same table in turns",
         [&] {
           for (int32_t i = 10; i < 16; ++i) {
             const std::string insert =
                 "INSERT INTO \"t\" VALUES (" + std::to_string(i) + ", 'n')";
             if (i % 2 == 0) {
               ASSERT_EQ(Elsewhere(false, {insert, set(3, "t" + std::to_string(i))}), 0);
             } else {
               ASSERT_EQ(Run(insert), 1);
               ASSERT_EQ(Run(set(2, "t" + std::to_string(i))), 1);
             }
           }
         },
         {"a", "t15", "t14", "n", "n", "n", "n", "n", "n"},
         {"1", "2", "3", "10", "11", "12", "13", "14", "15"}},
        {"another process alters the table",
         [&] {
           ASSERT_EQ(Elsewhere(true, {"ALTER TABLE \"t\" ADD COLUMN \"z\" INTEGER",
                                      "UPDATE \"t\" SET \"z\" = \"id\"", set(1, "z")}),
                     0);
         },
         {"z", "own", "c"},
         {"1", "2", "3"},
         true},
        {"another process drops the table and makes it again",
         [&] {
           ASSERT_EQ(Elsewhere(true, {"DROP TABLE \"t\"", create,
                                      "INSERT INTO \"t\" VALUES (5, 'e')"}),
                     0);
         },
         {"e"},
         {"5"},
         true},
    };
    for (const bool keepOpen : {false, true}) {
      Session().SetKeepTablesOpen(keepOpen);
      for (const TCase& c : cases) {
        if (keepOpen && c.Closed) continue;
        SCOPED_TRACE(std::string(c.Name) + (keepOpen ? ", kept open" : ", closed"));
        if (ErrorCodeOf([&] { ids(); }) == 0) Run("DROP TABLE \"t\"");
        CreateTable(create);
        Run("INSERT INTO \"t\" VALUES (1, 'a'), (2, 'b'), (3, 'c')");
        ASSERT_EQ(ids(), (Strings{"1", "2", "3"}));
        // The write under test, then what comes before the next statement.
        ASSERT_EQ(Run(set(2, "own")), 1);
        c.Between();
        EXPECT_EQ(rows(), c.S);
        EXPECT_EQ(ids(), c.Ids);
        // The key check sees every row, whoever wrote it.
        const std::string taken =
            "INSERT INTO \"t\" (\"id\", \"s\") VALUES (" + c.Ids.back() + ", 'k')";
        EXPECT_EQ(ErrorCodeOf([&] { Run(taken); }), 1004);
        ExpectVerified("t");
        EXPECT_EQ(Run("INSERT INTO \"t\" (\"id\", \"s\") VALUES (100, 'w')"), 1);
        ASSERT_EQ(Elsewhere(true, {set(100, "e")}), 0);
        EXPECT_EQ(Query("SELECT \"s\" FROM \"t\" WHERE \"id\" = 100", u"s"), Strings{"e"});
        EXPECT_EQ(Run(set(100, "f")), 1);
        ASSERT_EQ(Elsewhere(false, {"DELETE FROM \"t\" WHERE \"id\" = 100"}), 0);
        EXPECT_EQ(ids(), c.Ids);
        ExpectVerified("t");
      }
    }
  });
}

}  // namespace

// A table's defaults, CHECK constraints and triggers added, taken away or
// brought by a table made again between two statements of this session
// (elsewhere or here; kept open, the table is held by this session and only
// this session changes it): the next statement's rows get what the table
// defines now, and lose what it no longer defines.
TEST_F(OneShotReopen, DefaultsChecksAndTriggersChangedBetweenTwoStatementsApply) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    const std::string plain =
        "CREATE TABLE \"t\" (\"id\" INTEGER, \"s\" VARCHAR(20), PRIMARY KEY (\"id\"))";
    const std::string defined =
        "CREATE TABLE \"t\" (\"id\" INTEGER, \"s\" VARCHAR(20) DEFAULT 'dflt', PRIMARY KEY "
        "(\"id\"), CHECK (\"id\" > 0))";
    const std::string fill =
        "CREATE TRIGGER \"fill\" BEFORE INSERT ON \"t\" BEGIN SET NEWROW.\"s\" = 'filled'; END";
    auto s = [&](int32_t Id) {
      return Query("SELECT \"s\" FROM \"t\" WHERE \"id\" = " + std::to_string(Id), u"s");
    };
    auto ids = [&] { return Query("SELECT \"id\" FROM \"t\" ORDER BY \"id\"", u"id"); };
    struct TCase {
      const char* Name;
      std::vector<std::string> Changes;
      // Runs the changes where the case runs them (Apply), then checks.
      std::function<void(const std::function<void(const std::vector<std::string>&)>& Apply)> Check;
    };
    const std::vector<TCase> cases = {
        {"a column with a default added",
         {"ALTER TABLE \"t\" ADD COLUMN \"d\" INTEGER DEFAULT 9"},
         [&](const auto&) {
           EXPECT_EQ(Run("INSERT INTO \"t\" (\"id\", \"s\") VALUES (3, 'c')"), 1);
           // The rows there get the default too.
           EXPECT_EQ(Query("SELECT \"d\" FROM \"t\" ORDER BY \"id\"", u"d"),
                     (Strings{"9", "9", "9"}));
           EXPECT_EQ(Run("INSERT INTO \"t\" (\"id\", \"s\", \"d\") VALUES (4, 'd', 1)"), 1);
           EXPECT_EQ(Query("SELECT \"d\" FROM \"t\" ORDER BY \"id\"", u"d"),
                     (Strings{"9", "9", "9", "1"}));
         }},
        {"a generated column added",
         {"ALTER TABLE \"t\" ADD COLUMN \"g\" INTEGER GENERATED ALWAYS AS (\"id\" * 2)"},
         [&](const auto&) {
           EXPECT_EQ(Run("INSERT INTO \"t\" (\"id\", \"s\") VALUES (3, 'c')"), 1);
           EXPECT_EQ(Run("UPDATE \"t\" SET \"id\" = 5 WHERE \"id\" = 1"), 1);
           EXPECT_EQ(Query("SELECT \"g\" FROM \"t\" ORDER BY \"id\"", u"g"),
                     (Strings{"4", "6", "10"}));
         }},
        {"an index made, then dropped",
         {"CREATE INDEX \"byS\" ON \"t\" (\"s\")"},
         [&](const auto& Apply) {
           EXPECT_EQ(Run("INSERT INTO \"t\" VALUES (3, 'a')"), 1);
           EXPECT_EQ(Query("SELECT \"id\" FROM \"t\" WHERE \"s\" = 'a' ORDER BY \"id\"", u"id"),
                     (Strings{"1", "3"}));
           ExpectVerified("t");
           Apply({"DROP INDEX \"byS\" FROM \"t\""});
           EXPECT_EQ(Run("UPDATE \"t\" SET \"s\" = 'b' WHERE \"id\" = 3"), 1);
           EXPECT_EQ(Query("SELECT \"id\" FROM \"t\" WHERE \"s\" = 'b' ORDER BY \"id\"", u"id"),
                     (Strings{"2", "3"}));
         }},
        {"a check added",
         {"ALTER TABLE \"t\" ADD CONSTRAINT \"small\" CHECK (\"id\" < 100)"},
         [&](const auto&) {
           EXPECT_EQ(ErrorCodeOf([&] { Run("INSERT INTO \"t\" VALUES (200, 'x')"); }), 1004);
           EXPECT_EQ(ErrorCodeOf([&] { Run("UPDATE \"t\" SET \"id\" = 300 WHERE \"id\" = 1"); }),
                     1004);
           EXPECT_EQ(Run("INSERT INTO \"t\" VALUES (50, 'y')"), 1);
           EXPECT_EQ(ids(), (Strings{"1", "2", "50"}));
         }},
        {"a check added and dropped",
         {"ALTER TABLE \"t\" ADD CONSTRAINT \"small\" CHECK (\"id\" < 100)",
          "ALTER TABLE \"t\" DROP CONSTRAINT \"small\""},
         [&](const auto&) {
           EXPECT_EQ(Run("INSERT INTO \"t\" VALUES (200, 'x')"), 1);
           EXPECT_EQ(ids(), (Strings{"1", "2", "200"}));
         }},
        {"a trigger made",
         {fill},
         [&](const auto&) {
           EXPECT_EQ(Run("INSERT INTO \"t\" (\"id\") VALUES (4)"), 1);
           EXPECT_EQ(s(4), Strings{"filled"});
           EXPECT_EQ(s(1), Strings{"a"});
         }},
        {"an update trigger made",
         {"CREATE TRIGGER \"upd\" BEFORE UPDATE ON \"t\" BEGIN SET NEWROW.\"s\" = 'changed'; END"},
         [&](const auto&) {
           EXPECT_EQ(Run("UPDATE \"t\" SET \"s\" = 'x' WHERE \"id\" = 2"), 1);
           EXPECT_EQ(s(2), Strings{"changed"});
           EXPECT_EQ(s(1), Strings{"a"});
         }},
        {"a delete trigger made, then altered",
         {"CREATE TRIGGER \"keep\" BEFORE DELETE ON \"t\" BEGIN IF OLDROW.\"id\" = 2 THEN RAISE "
          "ERROR CODE 10003 MESSAGE 'kept'; END IF; END"},
         [&](const auto& Apply) {
           EXPECT_EQ(ErrorCodeOf([&] { Run("DELETE FROM \"t\" WHERE \"id\" = 2"); }), 10003);
           EXPECT_EQ(Run("DELETE FROM \"t\" WHERE \"id\" = 1"), 1);
           Apply({"ALTER TRIGGER \"keep\" BEFORE DELETE ON \"t\" BEGIN IF OLDROW.\"id\" = 3 "
                  "THEN RAISE ERROR CODE 10003 MESSAGE 'kept'; END IF; END"});
           EXPECT_EQ(Run("INSERT INTO \"t\" VALUES (3, 'c')"), 1);
           EXPECT_EQ(ErrorCodeOf([&] { Run("DELETE FROM \"t\" WHERE \"id\" = 3"); }), 10003);
           EXPECT_EQ(Run("DELETE FROM \"t\" WHERE \"id\" = 2"), 1);
           EXPECT_EQ(ids(), Strings{"3"});
         }},
        {"a trigger made and dropped",
         {fill, "DROP TRIGGER \"fill\" FROM \"t\""},
         [&](const auto&) {
           EXPECT_EQ(Run("INSERT INTO \"t\" (\"id\") VALUES (4)"), 1);
           EXPECT_EQ(s(4), Strings{"NULL"});
         }},
        {"made again with a default and a check, then plain again",
         {"DROP TABLE \"t\"", defined},
         [&](const auto& Apply) {
           EXPECT_EQ(Run("INSERT INTO \"t\" (\"id\") VALUES (5)"), 1);
           EXPECT_EQ(s(5), Strings{"dflt"});
           EXPECT_EQ(ErrorCodeOf([&] { Run("INSERT INTO \"t\" VALUES (-1, 'n')"); }), 1004);
           Apply({"DROP TABLE \"t\"", plain});
           EXPECT_EQ(Run("INSERT INTO \"t\" (\"id\") VALUES (-1)"), 1);
           EXPECT_EQ(s(-1), Strings{"NULL"});
           EXPECT_EQ(ids(), Strings{"-1"});
         }},
    };
    // Where the changes run: 0 another session, 1 another process, 2 here
    // (tables closed after each statement); 3 here, tables kept open.
    for (const int32_t where : {0, 1, 2, 3}) {
      Session().SetKeepTablesOpen(where == 3);
      auto apply = [&](const std::vector<std::string>& Texts) {
        if (where >= 2) {
          for (const std::string& text : Texts) Run(text);
          return;
        }
        ASSERT_EQ(Elsewhere(where == 1, Texts), 0);
      };
      for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + ", where " + std::to_string(where));
        if (ErrorCodeOf([&] { Query("SELECT * FROM \"t\"", u"id"); }) == 0)
          Run("DROP TABLE \"t\"");
        CreateTable(plain);
        Run("INSERT INTO \"t\" VALUES (1, 'a'), (2, 'b')");
        ASSERT_EQ(ids(), (Strings{"1", "2"}));
        apply(c.Changes);
        c.Check(apply);
        ExpectVerified("t");
      }
    }
    Session().SetKeepTablesOpen(false);
  });
}

// Queries whose results are alive together (sub-queries, result cursors
// held, a statement freed before its cursor) in more than one thread, freed
// in any order: each result keeps its own rows, also when results of
// another layout are made and freed in between.
TEST_F(OneShotReopen, ResultTablesMadeAndFreedInAnyOrderKeepTheirOwnRows) {
  zqbstmttest::SkipWhenNotBuilt([&] {
    CreateTable(
        "CREATE TABLE \"r\" (\"id\" INTEGER, \"v\" INTEGER, \"s\" VARCHAR(10), PRIMARY KEY "
        "(\"id\"))");
    Run("INSERT INTO \"r\" VALUES (1, 3, 'a'), (2, 1, 'b'), (3, 2, 'c'), (4, 3, 'd')");
    const std::vector<std::pair<std::string, Strings>> queries = {
        {"SELECT \"id\" FROM \"r\" WHERE \"v\" = (SELECT MAX(\"v\") FROM \"r\") ORDER BY \"id\"",
         {"1", "4"}},
        {"SELECT \"id\" FROM \"r\" WHERE \"id\" IN (SELECT \"id\" FROM \"r\" WHERE \"v\" < 3) "
         "ORDER BY \"v\" DESC, \"id\"",
         {"3", "2"}},
        {"SELECT \"s\" AS \"id\" FROM \"r\" ORDER BY \"s\" DESC", {"d", "c", "b", "a"}},
        {"SELECT COUNT(*) AS \"id\" FROM \"r\" WHERE \"v\" > 1", {"3"}},
        {"SELECT \"v\" AS \"id\" FROM \"r\" GROUP BY \"v\" ORDER BY \"v\"", {"1", "2", "3"}},
    };
    // Statements and their result cursors held, freed in the order Order.
    auto round = [&](const std::vector<size_t>& Order) {
      std::vector<std::unique_ptr<TZQBLocalStatementManager>> statements;
      std::vector<std::unique_ptr<TZQBCursor>> cursors;
      for (const auto& [text, rows] : queries) {
        statements.push_back(Prepare(text));
        cursors.emplace_back(statements.back()->Execute());
      }
      for (size_t i = 0; i < queries.size(); ++i) {
        ASSERT_NE(cursors[i], nullptr);
        EXPECT_EQ(CursorColumn(*cursors[i], u"id"), queries[i].second) << queries[i].first;
      }
      for (size_t i : Order) {
        // Every other one's statement goes before its cursor (which gives
        // its result table back then, and is freed safely afterwards).
        if (i % 2 == 0) statements[i].reset();
        cursors[i].reset();
        statements[i].reset();
        // Another result made and freed while the others are still out.
        EXPECT_EQ(Query(queries[(i + 1) % queries.size()].first, u"id"),
                  queries[(i + 1) % queries.size()].second);
      }
    };
    round({0, 1, 2, 3, 4});
    round({4, 3, 2, 1, 0});
    round({2, 0, 4, 1, 3});
    // The same in another thread, which ends with its results freed.
    std::thread other([&] { round({1, 3, 0, 4, 2}); });
    other.join();
    round({3, 1, 4, 0, 2});
  });
}
