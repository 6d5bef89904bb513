// The database as a whole, through a real session: COMPARE DATABASE and its
// SchemaDifference rows, MIGRATE through the table migrator test module,
// DROP and RENAME DATABASE (refused while another session uses the
// database), grants and revokes on catalogue objects, and the trace of what
// is open in a database.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbmigrators.h"
#include "engine/catalog/zqbmodules.h"
#include "engine/catalog/zqbprivileges.h"
#include "engine/catalog/zqbusers.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "engine/local/session/zqbconfigmgr.h"
#include "tests/engine/local/session/zqbsessiondbworld.h"

namespace {

using namespace zqbsessiondbtest;
using zqbsessiontest::ErrorCodeOf;

// The rows of a query, each "a|b|c" (NULL for a null).
std::vector<std::string> Query(TZQBLocalDatabaseManager& Db, const std::u16string& Text) {
  return zqbsessiondbtest::QueryRows(Db, Text);
}

// Fixture for tests that need more databases than the one Db() gives. Each entry of Opened stands
// for one open and is closed once, so a database opened twice must be in the list twice. A test
// that opens a database by itself adds the manager to Opened to have it closed the same way.
class DatabaseOperations : public TSessionDbWorld {
 protected:
  // A second database of the configuration, folder Name, opened (the
  // fixture closes it).
  TZQBLocalDatabaseManager& OpenOther(const std::u16string& Name = u"other") {
    // Only the first call for a name creates the database; a later call opens it once more and
    // adds a second entry to Opened.
    if (Session().Config()->Databases()->FindByName(Name, false) == nullptr) {
      TZQBDatabaseContainer* database = Session().BeginCreateDatabase(Name);
      database->SetPath(Name);
      Session().EndCreateDatabase(database);
    }
    auto* manager = static_cast<TZQBLocalDatabaseManager*>(Session().OpenDatabase(Name, ltShared));
    Opened.push_back(manager);
    return *manager;
  }
  void CloseOthers() {
    for (TZQBLocalDatabaseManager* manager : Opened) {
      // The close gets a local pointer of the base type, so the entries of Opened stay untouched
      // while the loop runs over them.
      TZQBDatabaseManager* held = manager;
      Session().CloseDatabase(held);
    }
    // Emptying the list lets tests call CloseOthers in the middle and TearDown call it again
    // without closing a database twice.
    Opened.clear();
  }
  void TearDown() override {
    // The other databases are closed through the session, so this has to happen before the base
    // class takes its turn.
    CloseOthers();
    TSessionDbWorld::TearDown();
  }
  // A migrator "m" over the module library at Path.
  void CreateMigrator(const std::u16string& ModulePath, const std::u16string& Name = u"m") {
    // The module takes its name from the migrator, so several migrators can stand side by side:
    // "m" uses "m_module" and "o" uses "o_module". The module is finished before the migrator
    // refers to it.
    TZQBModule* module = Session().BeginCreateModule(Name + u"_module");
    module->SetPath(ModulePath);
    Session().EndCreateModule(module);
    TZQBMigrator* migrator = Session().BeginCreateMigrator(Name);
    migrator->SetModule(module);
    Session().EndCreateMigrator(migrator);
  }
  // Each row reads Name|Type|AlterSQL, which is why the tests compare beginnings such as
  // "T1|Table|" and look for the terminator at the very end of a row.
  std::vector<std::string> Differences() {
    return Query(Db(), u"SELECT \"Name\", \"Type\", \"AlterSQL\" FROM \"Information\".\"SchemaDifference\"");
  }

  std::vector<TZQBLocalDatabaseManager*> Opened;
};

// ---- COMPARE DATABASE ------------------------------------------------------------------------

TEST_F(DatabaseOperations, ComparingListsNewAlteredAndDroppedObjectsWithTheirSQL) {
  // The two schemas differ in three tables: T1 gains a column and a unique constraint, gets a
  // longer Name and loses its index, New exists only in "other", and Gone only in "db". Same has
  // equal columns in both but other rows.
  Db().ExecuteSQL(u"CREATE TABLE \"Same\" (\"ID\" INTEGER, PRIMARY KEY (\"ID\"))");
  Db().ExecuteSQL(
      u"CREATE TABLE \"T1\" (\"ID\" INTEGER, \"Name\" VARCHAR(20), PRIMARY KEY (\"ID\"))");
  Db().ExecuteSQL(u"CREATE INDEX \"ByName\" ON \"T1\" (\"Name\")");
  Db().ExecuteSQL(u"CREATE TABLE \"Gone\" (\"ID\" INTEGER)");
  Db().ExecuteSQL(u"INSERT INTO \"Same\" (\"ID\") VALUES (1), (2)");
  TZQBLocalDatabaseManager& other = OpenOther();
  other.ExecuteSQL(u"CREATE TABLE \"Same\" (\"ID\" INTEGER, PRIMARY KEY (\"ID\"))");
  other.ExecuteSQL(
      u"CREATE TABLE \"T1\" (\"ID\" INTEGER, \"Name\" VARCHAR(30), \"Extra\" INTEGER, "
      u"PRIMARY KEY (\"ID\"), UNIQUE (\"Extra\"))");
  other.ExecuteSQL(u"CREATE TABLE \"New\" (\"ID\" INTEGER)");
  other.ExecuteSQL(u"INSERT INTO \"Same\" (\"ID\") VALUES (7)");
  CloseOthers();

  // The first name is the database to be changed and the second the one it should become like:
  // Extra, found only in "other", comes out as ADD COLUMN, and Gone, found only in "db", as DROP
  // TABLE.
  EXPECT_TRUE(Session().CompareDatabase(u"db", u"other", u';'));
  const std::vector<std::string> rows = Differences();
  // An assertion that ends the test, since the lines below index rows 0 to 2.
  ASSERT_EQ(rows.size(), 3u) << ::testing::PrintToString(rows);
  // The target's order first (new and altered), then the dropped ones.
  EXPECT_EQ(rows[0].rfind("T1|Table|ALTER TABLE \"T1\"", 0), 0u) << rows[0];
  EXPECT_NE(rows[0].find("ADD COLUMN \"Extra\" INTEGER"), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find("ALTER COLUMN \"Name\""), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find("VARCHAR(30)"), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find("UNIQUE"), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find("DROP INDEX \"ByName\""), std::string::npos) << rows[0];
  // The terminator passed to the compare closes the ALTER text of T1. The single DROP TABLE of the
  // last row, compared in full below, carries none.
  EXPECT_EQ(rows[0].back(), ';');
  EXPECT_EQ(rows[1].rfind("New|Table|CREATE TABLE \"New\"", 0), 0u) << rows[1];
  EXPECT_EQ(rows[2], "Gone|Table|DROP TABLE \"Gone\"");
  // Rows are not part of a schema: "Same" differs only in them.
  for (const std::string& row : rows) EXPECT_EQ(row.find("Same|"), std::string::npos);
}

TEST_F(DatabaseOperations, ADatabaseComparedWithItselfHasNoDifference) {
  Db().ExecuteSQL(
      u"CREATE TABLE \"T1\" (\"ID\" INTEGER, \"Name\" VARCHAR(20), PRIMARY KEY (\"ID\"))");
  Db().ExecuteSQL(u"CREATE INDEX \"ByName\" ON \"T1\" (\"Name\")");
  // The same name on both sides means the database is read as source and as target while the
  // fixture itself has it open.
  EXPECT_TRUE(Session().CompareDatabase(u"db", u"db", u'!'));
  EXPECT_TRUE(Differences().empty());
  // The use counts are as before: the fixture's open only.
  EXPECT_EQ(Db().UseCount(), 1);
}

TEST_F(DatabaseOperations, CompareDatabaseRunsAsSqlWithItsDefaultTerminator) {
  // A table altered in two ways: its ALTER text ends with the terminator.
  Db().ExecuteSQL(u"CREATE TABLE \"T\" (\"ID\" INTEGER)");
  OpenOther().ExecuteSQL(u"CREATE TABLE \"T\" (\"ID\" INTEGER, \"A\" INTEGER)");
  CloseOthers();
  Db().ExecuteSQL(u"COMPARE DATABASE \"db\" TO \"other\"");
  const std::vector<std::string> rows = Differences();
  ASSERT_EQ(rows.size(), 1u);
  // No terminator was named in the statement, so '!' is the default. The next compare names '#',
  // and its rows replace these: row 0 of the new result ends with '#'.
  EXPECT_EQ(rows[0].back(), '!') << rows[0];
  Db().ExecuteSQL(u"COMPARE DATABASE \"db\" TO \"other\" STATEMENT TERM CHAR '#'");
  EXPECT_EQ(Differences()[0].back(), '#');
  // Unknown databases and system databases are refused.
  EXPECT_EQ(ErrorCodeOf([&] { Db().ExecuteSQL(u"COMPARE DATABASE \"db\" TO \"nowhere\""); }), 401);
  // An unknown name gives 401 on either side of the compare, while Configuration is a known name
  // and is turned down with a code of its own, 200.
  EXPECT_EQ(ErrorCodeOf([&] { Session().CompareDatabase(u"nowhere", u"db", u'!'); }), 401);
  EXPECT_EQ(ErrorCodeOf([&] { Session().CompareDatabase(u"db", u"Configuration", u'!'); }), 200);
}

// ---- MIGRATE ---------------------------------------------------------------------------------

class DatabaseMigration : public DatabaseOperations {
 protected:
  // The base fixture comes first because the migrator is created through its session. Each test of
  // this class therefore starts with a migrator "m" and tests that need another kind add it under
  // a different name.
  void SetUp() override {
    DatabaseOperations::SetUp();
    CreateMigrator(U16(ZQB_TEST_MODULE_TABLEMIGRATOR));
  }
  // Sorted by name, so the expected lists do not depend on the order in which a migration makes
  // the tables.
  std::vector<std::string> Tables() {
    return Query(Db(), u"SELECT \"Name\" FROM \"Information\".\"Tables\" ORDER BY \"Name\"");
  }
  // The USING clause of a prepared MIGRATE statement, handed to the
  // database's Migrate as the statement's handler would.
  void MigrateUsing(const std::u16string& Using, bool MigrateData) {
    // The statement is only prepared, never run; it serves to parse the USING text. The clause
    // handed to Migrate is a pointer into the statement's tokens, so the statement must stay alive
    // until Migrate has returned. Whether rows come over is decided by MigrateData, not by the
    // text.
    TZQBStatementManager* statement =
        Db().PrepareStatement(u"MIGRATE DATABASE FROM \"m\" USING " + Using);
    try {
      auto* local = static_cast<TZQBLocalStatementManager*>(statement);
      TZQBExprToken* root = local->Statement()->Tokens();
      Db().Migrate(u"m", root->Argument(1), MigrateData, u"");
    } catch (...) {
      // Some tests expect the migration to throw, so the statement is released on this path too
      // before the error goes on to ErrorCodeOf.
      Db().FreeStatementManager(statement);
      throw;
    }
    Db().FreeStatementManager(statement);
  }
};

TEST_F(DatabaseMigration, AMigrationBringsTablesRowsIndexesAndViewsOver) {
  // A null clause leaves the module's parameters at their defaults, and the empty last argument
  // starts at the first table, so the whole source comes over.
  Db().Migrate(u"m", nullptr, true, u"");
  EXPECT_EQ(Tables(), (std::vector<std::string>{"Items", "Notes"}));
  // The rows keep the source's values: Qty, left out, stays NULL although
  // the column has a default.
  EXPECT_EQ(Query(Db(), u"SELECT \"ID\", \"Name\", \"Qty\" FROM \"Items\" ORDER BY \"ID\""),
            (std::vector<std::string>{"1|item 1|NULL", "2|item 2|NULL", "3|item 3|NULL"}));
  // Notes claims two rows and answers an empty text for the second.
  EXPECT_EQ(Query(Db(), u"SELECT \"ID\", \"Text\" FROM \"Notes\""),
            (std::vector<std::string>{"1|note"}));
  EXPECT_EQ(Query(Db(), u"SELECT \"Name\" FROM \"Information\".\"Indexes\" WHERE \"TableName\" = "
                        u"'Items' AND \"Name\" = 'ByName'"),
            (std::vector<std::string>{"ByName"}));
  // Counting through the view shows that it can be run against the migrated table, not merely that
  // its name is in the catalogue.
  EXPECT_EQ(Query(Db(), u"SELECT COUNT(*) FROM \"ItemNames\""), (std::vector<std::string>{"3"}));
  // The table's defaults are on again afterwards.
  Db().ExecuteSQL(u"INSERT INTO \"Items\" (\"ID\", \"Name\") VALUES (9, 'new')");
  // The default of Qty is 5. The migrated rows above show NULL in the same column, so the default
  // was off for them and works again for this insert.
  EXPECT_EQ(Query(Db(), u"SELECT \"Qty\" FROM \"Items\" WHERE \"ID\" = 9"),
            (std::vector<std::string>{"5"}));
}

TEST_F(DatabaseMigration, AMigrationByObjectsRunsItsPassesAndPreparedInserts) {
  CreateMigrator(U16(ZQB_TEST_MODULE_OBJECTMIGRATOR), u"o");
  Db().Migrate(u"o", nullptr, true, u"");
  EXPECT_EQ(Tables(), (std::vector<std::string>{"Items", "Notes"}));
  // The rows of the prepared inserts; the final pass added Extra.
  EXPECT_EQ(Query(Db(), u"SELECT \"ID\", \"Name\", \"Qty\", \"Extra\" FROM \"Items\" ORDER BY \"ID\""),
            (std::vector<std::string>{"1|item 1|NULL|NULL", "2|item 2|NULL|NULL",
                                      "3|item 3|NULL|NULL"}));
  EXPECT_EQ(Query(Db(), u"SELECT \"ID\", \"Text\" FROM \"Notes\" ORDER BY \"ID\""),
            (std::vector<std::string>{"1|note 1", "2|note 2"}));
  EXPECT_EQ(Query(Db(), u"SELECT COUNT(*) FROM \"ItemNames\""), (std::vector<std::string>{"3"}));
  // Without data: the objects, the index and the final pass, no rows.
  for (const char16_t* drop : {u"DROP VIEW \"ItemNames\"", u"DROP TABLE \"Notes\"",
                               u"DROP TABLE \"Items\""})
    Db().ExecuteSQL(drop);
  // The migration makes the same names again, which is why the loop above first clears the view
  // and both tables away.
  Db().Migrate(u"o", nullptr, false, u"");
  EXPECT_EQ(Query(Db(), u"SELECT COUNT(*) FROM \"Items\""), (std::vector<std::string>{"0"}));
  EXPECT_EQ(Query(Db(), u"SELECT \"Name\" FROM \"Information\".\"Indexes\" WHERE \"TableName\" = "
                        u"'Items' AND \"Name\" = 'ByName'"),
            (std::vector<std::string>{"ByName"}));
  // The query names Extra, so it can only run if the final pass added that column; the count is 0
  // because there are no rows.
  EXPECT_EQ(Query(Db(), u"SELECT COUNT(\"Extra\") FROM \"Items\""), (std::vector<std::string>{"0"}));
}

TEST_F(DatabaseMigration, ParametersOfTheUsingClauseReachTheModule) {
  // Without the parameter the module delivers three rows, so five rows in Items can only come from
  // the clause.
  MigrateUsing(u"\"Rows\" = 5", true);
  EXPECT_EQ(Query(Db(), u"SELECT COUNT(*) FROM \"Items\""), (std::vector<std::string>{"5"}));
  // A parameter the module does not have is 401, before anything is made.
  EXPECT_EQ(ErrorCodeOf([&] { MigrateUsing(u"\"Nope\" = 1", true); }), 401);
}

TEST_F(DatabaseMigration, TheMigrateStatementWithoutDataMakesTheObjectsOnly) {
  // The whole path in SQL this time: the statement's own WITH NO DATA has to reach the migration,
  // as MigrateData does in the direct calls.
  Db().ExecuteSQL(u"MIGRATE DATABASE FROM \"m\" WITH NO DATA");
  EXPECT_EQ(Tables(), (std::vector<std::string>{"Items", "Notes"}));
  EXPECT_EQ(Query(Db(), u"SELECT COUNT(*) FROM \"Items\""), (std::vector<std::string>{"0"}));
}

TEST_F(DatabaseMigration, TheMigrateStatementRunsTheMigrationInSql) {
  // Four rows differ from the default of three, so the count proves that both the USING value and
  // WITH DATA were taken from the statement.
  Db().ExecuteSQL(u"MIGRATE DATABASE FROM \"m\" USING \"Rows\" = 4 WITH DATA");
  EXPECT_EQ(Tables(), (std::vector<std::string>{"Items", "Notes"}));
  EXPECT_EQ(Query(Db(), u"SELECT COUNT(*) FROM \"Items\""), (std::vector<std::string>{"4"}));
  // An unknown migrator is 401.
  EXPECT_EQ(ErrorCodeOf([&] { Db().ExecuteSQL(u"MIGRATE DATABASE FROM \"nobody\""); }), 401);
}

TEST_F(DatabaseMigration, WithoutDataOrFromAStartTableOnlyPartOfTheSourceComesOver) {
  // Start is the table the migration begins with, empty for all of them. Tables and Views are what
  // must exist afterwards, and a null Items means that its rows are not counted.
  struct TCase {
    const char* Name;
    bool Data;
    std::u16string Start;
    std::vector<std::string> Tables;
    std::vector<std::string> Views;
    const char* Items;
  };
  // The second case spells the start table in lower case and still finds Notes. The third names a
  // table the source does not have: nothing is made, not even the view, and no error is raised.
  const TCase cases[] = {
      {"no data", false, u"", {"Items", "Notes"}, {"ItemNames"}, "0"},
      {"from Notes", true, u"notes", {"Notes"}, {"ItemNames"}, nullptr},
      {"no such start table", true, u"Nope", {}, {}, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Starting at Notes leaves Items out, yet the view ItemNames still comes over. This table,
    // made by hand, gives the view an Items with ID and Name to select from.
    if (c.Start == u"notes") Db().ExecuteSQL(u"CREATE TABLE \"Items\" (\"ID\" INTEGER, \"Name\" VARCHAR(20))");
    Db().Migrate(u"m", nullptr, c.Data, c.Start);
    std::vector<std::string> tables = Tables();
    // Removing the first entry relies on the sorting in Tables(): Items comes before Notes.
    if (c.Start == u"notes") tables.erase(tables.begin());  // the Items made above
    EXPECT_EQ(tables, c.Tables);
    EXPECT_EQ(Query(Db(), u"SELECT \"Name\" FROM \"Information\".\"Views\""), c.Views);
    // In the case without a matching start table Items does not exist, and counting its rows would
    // fail.
    if (c.Items != nullptr) {
      EXPECT_EQ(Query(Db(), u"SELECT COUNT(*) FROM \"Items\""),
                (std::vector<std::string>{c.Items}));
    }
    // Everything made goes again for the next case.
    for (const std::string& view : Query(Db(), u"SELECT \"Name\" FROM \"Information\".\"Views\""))
      Db().ExecuteSQL(u"DROP VIEW \"" + U16(view) + u"\"");
    // The views are gone by now, so no view is left over a table that is dropped here. Tables()
    // has returned a finished list, so the drops do not disturb the loop.
    for (const std::string& table : Tables()) Db().ExecuteSQL(u"DROP TABLE \"" + U16(table) + u"\"");
  }
}

TEST_F(DatabaseMigration, BadMigratorsAndBadModuleTextsAreRefused) {
  // Creating a migrator over a module of the wrong kind succeeds; the refusal comes later, when
  // Migrate loads the module.
  CreateMigrator(U16(ZQB_TEST_MODULE_WRONGKIND), u"wrong");
  CreateMigrator(U16(ZQB_TEST_MODULE_TEXTFILTER), u"filter");
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { Db().Migrate(u"nobody", nullptr, true, u""); }, &message), 401);
  // A module that is not a migrator is refused when it loads.
  EXPECT_EQ(ErrorCodeOf([&] { Db().Migrate(u"wrong", nullptr, true, u""); }), 202);
  EXPECT_EQ(ErrorCodeOf([&] { Db().Migrate(u"filter", nullptr, true, u""); }), 202);
  // A text of another kind than its step (a DROP TABLE for a table) is 202
  // before it runs; a text of two statements never runs as a script.
  Db().ExecuteSQL(u"CREATE TABLE \"Keep\" (\"ID\" INTEGER)");
  // The Mode parameter makes the module hand out an unfit text: with 1 a DROP TABLE where the
  // table's CREATE TABLE belongs, with 2 two statements in one text.
  EXPECT_EQ(ErrorCodeOf([&] { MigrateUsing(u"\"Mode\" = 1", true); }, &message), 202);
  EXPECT_NE(U8(message).find("not a CREATE TABLE statement"), std::string::npos) << U8(message);
  EXPECT_NE(ErrorCodeOf([&] { MigrateUsing(u"\"Mode\" = 2", true); }), 0);
  // Keep being the only table shows both things at once: nothing dropped it, and neither attempt
  // left a table of its own behind.
  EXPECT_EQ(Tables(), (std::vector<std::string>{"Keep"}));
  // A read-only database or one in a transaction migrates nothing.
  Db().StartTransaction({}, -1);
  // The message names the refused action in brackets, so a caller can tell which migration the 404
  // belongs to.
  EXPECT_EQ(ErrorCodeOf([&] { Db().Migrate(u"m", nullptr, true, u""); }, &message), 404);
  EXPECT_NE(U8(message).find("(MIGRATE FROM m)"), std::string::npos) << U8(message);
  // Ends the transaction, which was opened only to provoke the refusal, before the fixture closes
  // the database.
  Db().Rollback();
}

TEST_F(DatabaseMigration, AStopFromTheProgressKeepsWhatWasMadeAndIsReportedNotCompleted) {
  std::vector<std::string> messages;
  // The handler writes into a local vector by reference, so it has to be taken off the session
  // before the test ends.
  Session().SetOnStatusMessage([&](const std::u16string& Text) { messages.push_back(U8(Text)); });
  Session().SetProgressInterval(0);
  // The first row of Items asks, and the answer stops the migration.
  Session().SetOnProgress([](int32_t, bool& Continue) { Continue = false; });
  // A stop is not an error: Migrate returns normally, and the last status message is what tells
  // the caller that the work is incomplete.
  EXPECT_NO_THROW(Db().Migrate(u"m", nullptr, true, u""));
  // Left in place, this handler would answer the second migration below with a stop as well.
  Session().SetOnProgress(nullptr);
  Session().SetOnStatusMessage(nullptr);
  // The row that raised the question is already stored when the answer takes effect: Items keeps
  // ID 1 of its three rows, and Notes is never begun.
  EXPECT_EQ(Tables(), (std::vector<std::string>{"Items"}));
  EXPECT_EQ(Query(Db(), u"SELECT \"ID\" FROM \"Items\""), (std::vector<std::string>{"1"}));
  // Neither the index nor the view of a stopped migration is made.
  EXPECT_TRUE(Query(Db(), u"SELECT \"Name\" FROM \"Information\".\"Views\"").empty());
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "Migrating the database db...");
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Migrating the table Items..."),
            messages.end());
  EXPECT_EQ(messages.back(), "The migrate of the database db did not complete");
  // Run again from the table on, it completes.
  messages.clear();
  Session().SetOnStatusMessage([&](const std::u16string& Text) { messages.push_back(U8(Text)); });
  // The table left by the stopped run has to go, because the new run starts with Items and creates
  // it again.
  Db().ExecuteSQL(u"DROP TABLE \"Items\"");
  // The start table itself is included: Items is made once more and receives all three rows.
  Db().Migrate(u"m", nullptr, true, u"Items");
  Session().SetOnStatusMessage(nullptr);
  EXPECT_EQ(messages.back(), "The database db was migrated successfully");
  EXPECT_EQ(Query(Db(), u"SELECT COUNT(*) FROM \"Items\""), (std::vector<std::string>{"3"}));
}

// ---- DROP and RENAME DATABASE ----------------------------------------------------------------

TEST_F(DatabaseOperations, DroppingADatabaseDeletesItsFilesAndItCannotBeOpenedAgain) {
  TZQBLocalDatabaseManager& other = OpenOther();
  other.ExecuteSQL(u"CREATE TABLE \"T\" (\"ID\" INTEGER, \"Note\" CLOB, PRIMARY KEY (\"ID\"))");
  other.ExecuteSQL(u"INSERT INTO \"T\" (\"ID\", \"Note\") VALUES (1, 'a')");
  other.ExecuteSQL(u"CREATE VIEW \"V\" AS SELECT \"ID\" FROM \"T\"");
  CloseOthers();
  // Proves that the table's file was there, so that its absence after the drop means something.
  ASSERT_TRUE(std::filesystem::exists(Path("other/T.ZQBTbl")));
  Db().ExecuteSQL(u"DROP DATABASE \"other\"");
  std::vector<std::string> left;
  // A directory iterator throws on a folder that does not exist. With this check a missing folder
  // gives an empty list, and the comparison below reports it as an ordinary failure.
  if (std::filesystem::exists(Path("other")))
    for (const auto& entry : std::filesystem::directory_iterator(Path("other")))
      left.push_back(entry.path().filename().string());
  // The catalogue's backup copy stays as the drop's safety net.
  EXPECT_EQ(left, (std::vector<std::string>{"ZQBDatabase.ZQBCat.Old"}));
  EXPECT_EQ(ErrorCodeOf([&] { Session().OpenDatabase(u"other", ltShared); }), 401);
  // KEEP CONTENTS leaves every file in place.
  TZQBLocalDatabaseManager& kept = OpenOther(u"kept");
  kept.ExecuteSQL(u"CREATE TABLE \"T\" (\"ID\" INTEGER)");
  kept.ExecuteSQL(u"INSERT INTO \"T\" (\"ID\") VALUES (1)");
  CloseOthers();
  // The second argument keeps the contents: the database leaves the configuration while its table
  // file and catalogue stay on disk.
  Session().DropDatabase(u"kept", true);
  EXPECT_TRUE(std::filesystem::exists(Path("kept/T.ZQBTbl")));
  EXPECT_TRUE(std::filesystem::exists(Path("kept/ZQBDatabase.ZQBCat")));
}

TEST_F(DatabaseOperations, RenamingADatabaseKeepsItsRows) {
  TZQBLocalDatabaseManager& other = OpenOther();
  other.ExecuteSQL(u"CREATE TABLE \"T\" (\"ID\" INTEGER, PRIMARY KEY (\"ID\"))");
  other.ExecuteSQL(u"INSERT INTO \"T\" (\"ID\") VALUES (1), (2)");
  CloseOthers();
  Db().ExecuteSQL(u"RENAME DATABASE \"other\" TO \"renamed\"");
  EXPECT_EQ(ErrorCodeOf([&] { Session().OpenDatabase(u"other", ltShared); }), 401);
  Reopen();
  // Opened directly and not through OpenOther, which would create a missing "renamed" and so hide
  // a rename that did not happen. The manager is added to Opened so that the fixture closes it.
  auto* renamed =
      static_cast<TZQBLocalDatabaseManager*>(Session().OpenDatabase(u"renamed", ltShared));
  Opened.push_back(renamed);
  EXPECT_EQ(renamed->Database()->Name(), u"renamed");
  EXPECT_EQ(Query(*renamed, u"SELECT COUNT(*) FROM \"T\""), (std::vector<std::string>{"2"}));
}

TEST_F(DatabaseOperations, AnInMemoryDatabaseIsNotRenamedAwayFromItsRows) {
  Db().ExecuteSQL(u"CREATE DATABASE \"mem\" IN MEMORY");
  auto* mem = static_cast<TZQBLocalDatabaseManager*>(Session().OpenDatabase(u"mem", ltShared));
  Opened.push_back(mem);
  mem->ExecuteSQL(u"CREATE TABLE \"T\" (\"ID\" INTEGER)");
  mem->ExecuteSQL(u"INSERT INTO \"T\" (\"ID\") VALUES (1), (2)");
  // Closed before the rename, so the refusal cannot be blamed on the database being in use. The
  // rows have to outlive this close, as the count at the end shows.
  CloseOthers();
  // Its files live in memory under its name: a new name would find none,
  // so the rename is refused and the database keeps its name and rows.
  EXPECT_NE(ErrorCodeOf([&] { Db().ExecuteSQL(u"RENAME DATABASE \"mem\" TO \"mem2\""); }), 0);
  // The false asks for a null result when the name is missing, so the check needs no error
  // handling.
  EXPECT_EQ(Session().Config()->Databases()->FindByName(u"mem2", false), nullptr);
  mem = static_cast<TZQBLocalDatabaseManager*>(Session().OpenDatabase(u"mem", ltShared));
  Opened.push_back(mem);
  EXPECT_EQ(Query(*mem, u"SELECT COUNT(*) FROM \"T\""), (std::vector<std::string>{"2"}));
}

TEST_F(DatabaseOperations, ADatabaseInUseByAnotherSessionIsNeitherDroppedNorRenamed) {
  // Two calls mean two opens of the same database and two entries in Opened; CloseOthers gives
  // both back, so that afterwards only the second session holds it.
  OpenOther().ExecuteSQL(u"CREATE TABLE \"T\" (\"ID\" INTEGER)");
  OpenOther().ExecuteSQL(u"INSERT INTO \"T\" (\"ID\") VALUES (1)");
  CloseOthers();
  // Another session of the same configuration holds "other" open.
  TSessionDb second(*Engine, u"Second");
  // This open alone keeps the database in use during both cases, and it is given back by hand
  // because the fixture's list does not know it.
  TZQBDatabaseManager* held = second.Session->OpenDatabase(u"other", ltShared);
  struct TCase {
    const char* Name;
    std::function<void()> Action;
  };
  const TCase cases[] = {
      {"drop", [&] { Session().DropDatabase(u"other", false); }},
      {"rename", [&] { Session().RenameDatabase(u"other", u"elsewhere"); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Both actions fail with 300, and the checks after it run for each: the table file is still
    // there, the old name is still known and the new one was not entered.
    EXPECT_EQ(ErrorCodeOf(c.Action), 300);
    EXPECT_TRUE(std::filesystem::exists(Path("other/T.ZQBTbl")));
    EXPECT_NE(Session().Config()->Databases()->FindByName(u"other", false), nullptr);
    EXPECT_EQ(Session().Config()->Databases()->FindByName(u"elsewhere", false), nullptr);
  }
  // The holder can still read its row, so the refused drop and rename did not disturb the session
  // that was using the database.
  EXPECT_EQ(Query(static_cast<TZQBLocalDatabaseManager&>(*held), u"SELECT COUNT(*) FROM \"T\""),
            (std::vector<std::string>{"1"}));
  second.Session->CloseDatabase(held);
  // Once the other session let go, both go through.
  Session().RenameDatabase(u"other", u"elsewhere");
  Session().DropDatabase(u"elsewhere", false);
  EXPECT_FALSE(std::filesystem::exists(Path("other/T.ZQBTbl")));
}

// ---- GRANT and REVOKE on catalogue objects ---------------------------------------------------

class DatabasePrivileges : public DatabaseOperations {
 protected:
  // Adds the user bob, whose password a later test needs for its login, and a table and a view,
  // one object for each kind of grant tested here.
  void SetUp() override {
    DatabaseOperations::SetUp();
    TZQBUser* user = Session().BeginCreateUser(u"bob");
    user->SetPassword(u"bob secret");
    Session().EndCreateUser(user);
    Db().ExecuteSQL(u"CREATE TABLE \"T\" (\"ID\" INTEGER)");
    Db().ExecuteSQL(u"CREATE VIEW \"V\" AS SELECT \"ID\" FROM \"T\"");
  }
  TZQBAuthorization* Bob() {
    return static_cast<TZQBAuthorization*>(Session().Config()->Users()->FindByName(u"bob", true));
  }
  // Looks the object up afresh on each call, so after Reopen() the answer comes from the catalogue
  // as it was loaded again. A type other than otTable is looked up among the views. The cast on
  // the tables gives both branches of the choice a common type.
  TZQBPrivilegedCatalogObject* Object(TZQBPrivilegedCatalogObjectType Type,
                                      const std::u16string& Name) {
    TZQBSchema* schema = Db().Catalog()->DefaultSchema();
    TZQBPrivilegedCatalogObjects* list = Type == otTable ? static_cast<TZQBPrivilegedCatalogObjects*>(
                                                               schema->Tables())
                                                         : schema->ViewList();
    return static_cast<TZQBPrivilegedCatalogObject*>(list->FindByName(Name, true));
  }
  // Asks for an entry of bob himself on the object; a null result means that he has not been
  // granted this privilege.
  bool Holds(TZQBPrivilegedCatalogObjectType Type, const std::u16string& Name, int32_t Privilege) {
    return Object(Type, Name)->FindPrivilege(Bob(), Privilege) != nullptr;
  }
};

TEST_F(DatabasePrivileges, GrantsAndRevokesReachTheCatalogueFile) {
  Db().GrantPrivilege(u"bob", u"T", otTable, ZQBPrivilegeSelect);
  EXPECT_TRUE(Holds(otTable, u"T", ZQBPrivilegeSelect));
  EXPECT_FALSE(Holds(otTable, u"T", ZQBPrivilegeInsert));
  Db().GrantPrivilege(u"bob", u"V", otView, ZQBPrivilegeAll);
  // The grants are checked only after the database has been opened again, so they must have been
  // written to the catalogue file and not just set in memory.
  Reopen();
  EXPECT_TRUE(Holds(otTable, u"T", ZQBPrivilegeSelect));
  // All: every privilege of the object's kind.
  for (int32_t p : {ZQBPrivilegeSelect, ZQBPrivilegeInsert, ZQBPrivilegeUpdate, ZQBPrivilegeDelete})
    EXPECT_TRUE(Holds(otView, u"V", p)) << p;
  Db().RevokePrivilege(u"bob", u"V", otView, ZQBPrivilegeAll);
  // Runs over each number below ZQBPrivilegeAll and not only the four checked above, so a leftover
  // of any other number would show too.
  for (int32_t p = 0; p < ZQBPrivilegeAll; ++p) EXPECT_FALSE(Holds(otView, u"V", p)) << p;
  Db().RevokePrivilege(u"bob", u"T", otTable, ZQBPrivilegeSelect);
  Reopen();
  EXPECT_FALSE(Holds(otTable, u"T", ZQBPrivilegeSelect));
}

TEST_F(DatabasePrivileges, AGrantReportsItsStartAndEndAndARefusedOneChangesNothing) {
  std::vector<std::string> messages;
  Session().SetOnStatusMessage([&](const std::u16string& Text) { messages.push_back(U8(Text)); });
  Db().GrantPrivilege(u"bob", u"T", otTable, ZQBPrivilegeInsert);
  // One message before the grant and one after it; the assertion guards the two indexes below.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].find("Granting"), std::string::npos) << messages[0];
  EXPECT_NE(messages[1].find("granted successfully"), std::string::npos) << messages[1];
  // A read-only database takes no grant (403 with the grant's own text).
  messages.clear();
  // Sets the flag straight on the open database object. It is switched back as soon as the refusal
  // has been caught, so the rest of the test works on a writable database.
  Db().Database()->SetReadOnly(true);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { Db().RevokePrivilege(u"bob", u"T", otTable, ZQBPrivilegeInsert); },
                        &message),
            403);
  Db().Database()->SetReadOnly(false);
  EXPECT_NE(U8(message).find("(REVOKE Insert ON T FROM bob)"), std::string::npos) << U8(message);
  // The list was emptied before the attempt, so no message at all means that the refusal came
  // before the start was reported.
  EXPECT_TRUE(messages.empty());
  Session().SetOnStatusMessage(nullptr);
  EXPECT_TRUE(Holds(otTable, u"T", ZQBPrivilegeInsert));
}

TEST_F(DatabasePrivileges, GrantsOfNonAdministratorsAndOfUnknownNamesAreRefused) {
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { Db().GrantPrivilege(u"nobody", u"T", otTable, 0); }), 401);
  EXPECT_EQ(ErrorCodeOf([&] { Db().GrantPrivilege(u"bob", u"Nope", otTable, 0); }), 401);
  // T exists, but as a table. Asked for as a view it is not found, so the type decides which list
  // is searched.
  EXPECT_EQ(ErrorCodeOf([&] { Db().RevokePrivilege(u"bob", u"T", otView, 0); }), 401);
  // bob, logged in elsewhere, is no administrator.
  auto session = std::make_unique<TZQBLocalSessionManager>(Engine.get(), false, true);
  session->SetManagerFactory(nullptr);
  session->Open(u"host:1", u"Bob", u"");
  // Uses the password given in SetUp. Login and opening the database both succeed for bob, so the
  // 502 below comes from the grant itself.
  session->Login(u"bob", u"bob secret");
  auto* db = static_cast<TZQBLocalDatabaseManager*>(session->OpenDatabase(u"db", ltShared));
  EXPECT_EQ(ErrorCodeOf([&] { db->GrantPrivilege(u"bob", u"T", otTable, ZQBPrivilegeSelect); },
                        &message),
            502);
  const std::string grant = U8(message);
  // The text "(GRANT Select ON T TO bob)" is 26 characters long, so this compares the tail and
  // proves that the message ends with it.
  EXPECT_EQ(grant.substr(grant.size() - 26), "(GRANT Select ON T TO bob)") << grant;
  EXPECT_EQ(ErrorCodeOf([&] { db->RevokePrivilege(u"bob", u"T", otTable, ZQBPrivilegeAll); },
                        &message),
            502);
  EXPECT_NE(U8(message).find("(REVOKE All ON T FROM bob)"), std::string::npos) << U8(message);
  TZQBDatabaseManager* held = db;
  session->CloseDatabase(held);
  session->Close();
  // Seen from the administrator's side, the refused attempts left no privilege on T behind.
  EXPECT_FALSE(Holds(otTable, u"T", ZQBPrivilegeSelect));
}

// ---- Trace data ------------------------------------------------------------------------------

TEST_F(DatabaseOperations, TheTraceListsWhatIsOpenInTheDatabase) {
  TZQBLocalDatabaseManager& other = OpenOther();
  // With nothing open the trace still has its two headings, with no entries beneath them.
  EXPECT_EQ(other.GetTraceData(), u"Database Objects\r\n\r\nTemporary Views/Tables");
  other.ExecuteSQL(u"CREATE TABLE \"T\" (\"ID\" INTEGER)");
  other.ExecuteSQL(u"CREATE TEMPORARY TABLE \"Tmp\" (\"ID\" INTEGER)");
  // Prepared and not run: the statement appears in the trace as long as it is held, and the
  // password is not changed.
  TZQBStatementManager* statement =
      other.PrepareStatement(u"ALTER USER \"Administrator\" PASSWORD 'hunter2'");
  TZQBCursor* cursor = other.OpenTable(u"", u"T", true, false);
  const std::u16string trace = other.GetTraceData();
  // The literal 'hunter2' must come out as '<Password>'. The open statement is listed before the
  // cursor, and the temporary table follows under its own heading; the plain table T shows up only
  // through its cursor.
  EXPECT_EQ(trace,
            u"Database Objects\r\n\r\nStatement: ALTER USER \"Administrator\" PASSWORD "
            u"'<Password>'\r\n\r\nCursor: T\r\n\r\nTemporary Views/Tables\r\n\r\nTable: Tmp");
  // The cursor belongs to "other", so it is closed with the function that takes the database.
  // Cursor and statement both go before TearDown closes that database.
  zqbsessiondbtest::CloseCursor(other, cursor);
  other.FreeStatementManager(statement);
}

// ---- Configuration files ---------------------------------------------------------------------

TEST_F(DatabaseOperations, ConfigurationFilesLieInsideAPathWithoutATrailingSeparator) {
  // Strips each slash at the end, for example "/tmp/x/" becomes "/tmp/x". The test for an empty
  // string comes first because back() must not be called on one.
  std::string folder = Path("");
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  Session().Config()->SetPath(U16(folder));
  // Four full names from four places: one from the free function and three from the managers for
  // locks, configuration and log. Each has to put the separator in by itself.
  for (const std::u16string& name :
       {ZQBConfigFileName(Session(), u"ZQBConfig.ZQBLck"), Session().LockManager()->FullFileName(),
        Session().ConfigManager()->FullFileName(), Session().LogManager()->FullFileName()}) {
    // Without a separator the folder "/tmp/x" and the file would run together as
    // "/tmp/xZQBConfig.ZQBLck", whose parent is "/tmp" and not the folder, so the comparison would
    // fail.
    const std::filesystem::path path(U8(name));
    EXPECT_EQ(path.parent_path().string(), folder) << U8(name);
  }
}

}  // namespace
