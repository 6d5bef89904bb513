// The definition statements of indexes, text indexes, views, triggers and
// routines, and of the configuration objects (databases, users, roles,
// jobs, stores, modules, text filters, word generators, migrators), run as
// SQL through local statement managers in a logged-in session.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogroutines.h"
#include "engine/catalog/zqbcatalogtriggers.h"
#include "engine/catalog/zqbcatalogviews.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbjobs.h"
#include "engine/catalog/zqbmodules.h"
#include "engine/catalog/zqbstores.h"
#include "engine/catalog/zqbtextfilters.h"
#include "engine/catalog/zqbusers.h"
#include "engine/services/zqblogmgr.h"
#include "tests/engine/local/execution/zqbstmtworld.h"
#include "tests/support/zqbreadfile.h"

namespace {

using zqbstmttest::ErrorCodeOf;
using zqbstmttest::PlanLines;
using zqbstmttest::SkipWhenNotBuilt;
using zqbstmttest::U16;
using zqbstmttest::U8;

// Runs definition statements as SQL and then reads the resulting objects straight from the catalog
// or the session's configuration, so a check sees what was stored and not what a query reports.
// The lookup helpers fetch an object by name on each call, and tests look an object up again after
// a statement that changes it. For refused statements there are two more witnesses: a snapshot of
// the files taken before and compared after, and the event log, read from the position it had
// before the statement. Both depend on the snapshot or log size being taken after the set-up
// statements and before the refused one.
class DDLObjects : public zqbstmttest::TStatementWorld {
 protected:
  TZQBBaseTable* Table(const std::u16string& Name) {
    return Db().Catalog()->FindTable(nullptr, Name, nullptr, true, false);
  }
  // The table must exist, because its pointer is used without a check. A missing index comes back
  // as nullptr, which the tests use to prove that a DROP, a RENAME or a refused CREATE left none
  // under that name.
  TZQBIndex* Index(const std::u16string& TableName, const std::u16string& Name) {
    return static_cast<TZQBIndex*>(Table(TableName)->Indexes()->FindByName(Name, false));
  }
  // Looks only in the default schema. A missing view gives nullptr, so a test that goes on to use
  // the view has to know it exists.
  TZQBView* View(const std::u16string& Name) {
    return static_cast<TZQBView*>(
        Db().Catalog()->DefaultSchema()->Views()->FindByName(Name, false));
  }
  // The engine error of a statement (0 when it succeeds), its message in Message.
  int32_t Refused(const std::string& Text, std::u16string* Message = nullptr) {
    return ErrorCodeOf([&] { Run(Text); }, Message);
  }
  // Every file of the scratch folder but the log and lock files, with its bytes.
  std::map<std::string, std::string> Files() {
    // Keyed by full path with the whole content as value, so comparing two snapshots with ==
    // notices a file that was added, removed or changed by a single byte.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Path(""))) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().string();
      // A refused statement still writes its failure to the log, so a snapshot holding the log
      // would differ even when nothing else was touched.
      if (name.ends_with(".ZQBLog") || name.ends_with(".ZQBLck")) continue;
      files[name] = zqbtest::ReadFileText(name);
    }
    return files;
  }
  struct TEvent {
    int32_t Category;
    int32_t FunctionCode;
    int32_t ErrorCode;
    std::u16string Description;
  };
  // Copies the whole log, in the order First and Next return it, into plain structs. One event
  // object is filled again for each entry, so the fields have to be copied out before the next
  // step.
  std::vector<TEvent> Log() {
    std::vector<TEvent> events;
    TZQBLogManager& log = *Session().LogManager();
    TZQBLogEvent event(&log);
    // The walk with First and Next stays between BeginRead and EndRead; the copies are used only
    // after the read has ended.
    log.BeginRead();
    for (bool more = log.First(event); more; more = log.Next(event))
      events.push_back({event.Category, event.FunctionCode, event.ErrorCode, event.Description});
    log.EndRead();
    return events;
  }
  // The function codes of the events logged since the log held Since events.
  std::vector<int32_t> CodesSince(size_t Since) {
    // Since is a count taken earlier and serves as the index of the first new event: with 3 events
    // before and 5 now, the codes of events[3] and events[4] are returned. With no new events the
    // list is empty.
    std::vector<int32_t> codes;
    const std::vector<TEvent> events = Log();
    for (size_t i = Since; i < events.size(); ++i) codes.push_back(events[i].FunctionCode);
    return codes;
  }
  // Whether the statement's failure was logged with Code.
  bool RefusedAndLogged(const std::string& Text, int32_t Code) {
    // The size is read before the statement runs; taken later, the statement's own events would be
    // counted as old and never looked at.
    const size_t since = Log().size();
    // A statement that succeeds gives false, whatever it logged, so a true result means both
    // refused and logged.
    if (Refused(Text) == 0) return false;
    const std::vector<int32_t> codes = CodesSince(since);
    // The code may belong to any of the new events, not just the first or the last, so other
    // events logged along with the failure do no harm.
    return std::find(codes.begin(), codes.end(), Code) != codes.end();
  }
  // Joins the descriptions only, one to a line; the tests search this text for passwords that must
  // not appear in it.
  std::string LogText() {
    std::string text;
    for (const TEvent& e : Log()) text += U8(e.Description) + "\n";
    return text;
  }
};

// ---- Indexes --------------------------------------------------------------------------------

TEST_F(DDLObjects, ADescendingIndexIsStoredSoAndTheNextQueryUsesIt) {
  SkipWhenNotBuilt([&] {
    CreateCities();
    Run("CREATE INDEX \"ByCity\" ON \"c\" (\"city\" DESC) DESCRIPTION 'cities'");
    TZQBIndex* index = Index(u"c", u"ByCity");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->IndexType(), ZQBIndexPlain);
    EXPECT_EQ(index->Description(), u"cities");
    ASSERT_EQ(index->IndexColumns()->Count(), 1);
    EXPECT_TRUE(index->IndexColumns()->GetIndexColumn(0)->Descending());
    auto statement = Prepare("SELECT \"id\" FROM \"c\" WHERE \"city\" = 'Paris'");
    // The plan has to be asked for before Execute, since ExecutionPlan is read from the same
    // statement afterwards.
    statement->SetWantExecutionPlan(true);
    std::unique_ptr<TZQBCursor> result(statement->Execute());
    EXPECT_EQ(CursorColumn(*result, u"id").size(), 2u);
    const std::string plan = U8(statement->ExecutionPlan());
    // The right rows alone would not show that the index was used, as a full scan finds the same
    // two; the plan naming c.ByCity does.
    EXPECT_NE(plan.find("Index scan (c.ByCity)"), std::string::npos) << plan;
  });
}

TEST_F(DDLObjects, AscendingOrNoOrderIsAscendingAndAlterIndexRebuildsTheColumns) {
  CreateCities();
  Run("CREATE INDEX \"I\" ON \"c\" (\"city\" ASC, \"n\")");
  TZQBIndex* index = Index(u"c", u"I");
  ASSERT_EQ(index->IndexColumns()->Count(), 2);
  EXPECT_FALSE(index->IndexColumns()->GetIndexColumn(0)->Descending());
  EXPECT_FALSE(index->IndexColumns()->GetIndexColumn(1)->Descending());
  Run("ALTER INDEX \"I\" ON \"c\" (\"n\" DESCENDING)");
  // The index is looked up again instead of trusting the pointer from before the ALTER. Its count
  // goes from 2 to 1: the column list of ALTER INDEX replaces the old one and is not added to it.
  index = Index(u"c", u"I");
  ASSERT_EQ(index->IndexColumns()->Count(), 1);
  EXPECT_TRUE(index->IndexColumns()->GetIndexColumn(0)->Descending());
  EXPECT_EQ(index->IndexColumns()->GetIndexColumn(0)->GetSourceColumn()->Name(), u"n");
}

TEST_F(DDLObjects, ACollateClauseGivesTheIndexColumnItsOwnCollation) {
  CreateCities();
  Run("CREATE INDEX \"ci\" ON \"c\" (\"city\" COLLATE UNI_CI)");
  TZQBIndexColumn* column = Index(u"c", u"ci")->IndexColumns()->GetIndexColumn(0);
  EXPECT_FALSE(column->DefaultCollation());
  // The table column's collation is the yardstick: the index column must differ from it, and
  // DefaultCollation must be false as well, so the COLLATE clause reached the index without being
  // taken for the column's own.
  EXPECT_NE(column->Collation(), Table(u"c")->Columns()->FindColumn(u"city", true)->Collation());
  // A refused ALTER INDEX leaves the index as it was.
  EXPECT_EQ(Refused("ALTER INDEX \"ci\" ON \"c\" (\"nope\")"), 401);
  // Fetched anew so that the checks read the catalog as it stands after the refusal, where the
  // index must still cover city with its own collation.
  column = Index(u"c", u"ci")->IndexColumns()->GetIndexColumn(0);
  EXPECT_EQ(column->GetSourceColumn()->Name(), u"city");
  EXPECT_FALSE(column->DefaultCollation());
}

TEST_F(DDLObjects, DropAndRenameIndexServeTextIndexesAndNoBackupFilesKeepsNoCopy) {
  CreateCities();
  Run("CREATE TEXT INDEX \"T\" ON \"c\" (\"city\") INDEXED WORD LENGTH 20");
  TZQBIndex* text = Index(u"c", u"T");
  ASSERT_NE(text, nullptr);
  // Text indexes sit in the same list as plain ones and are told apart by IndexType, which is why
  // the plain RENAME INDEX and DROP INDEX below can work on this one.
  EXPECT_EQ(text->IndexType(), ZQBIndexText);
  EXPECT_EQ(text->TextWordLength(), 20);
  EXPECT_EQ(text->IndexColumns()->Count(), 1);
  Run("ALTER TEXT INDEX \"T\" ON \"c\" (\"city\") DESCRIPTION 'words'");
  EXPECT_EQ(Index(u"c", u"T")->Description(), u"words");
  Run("RENAME INDEX \"T\" ON \"c\" TO \"T2\"");
  EXPECT_EQ(Index(u"c", u"T"), nullptr);
  ASSERT_NE(Index(u"c", u"T2"), nullptr);
  // Clears any copy the statements above may have left, so that a file found after the DROP could
  // only come from the DROP itself. Removing a file that does not exist is not an error here.
  std::filesystem::remove(Path("db/c.ZQBIdx.Old"));
  Run("DROP INDEX \"T2\" FROM \"c\" NO BACKUP FILES");
  EXPECT_EQ(Index(u"c", u"T2"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(Path("db/c.ZQBIdx.Old")));
}

TEST_F(DDLObjects, FailingTextIndexStatementsLogTheIndexCodes) {
  CreateCities();
  // Creating and altering a text index are expected under different function codes, 140 here and
  // 141 for the ALTER below.
  EXPECT_TRUE(RefusedAndLogged("CREATE TEXT INDEX \"T\" ON \"c\" (\"nope\")", 140));
  EXPECT_EQ(Index(u"c", u"T"), nullptr);
  Run("CREATE TEXT INDEX \"T\" ON \"c\" (\"city\")");
  EXPECT_TRUE(RefusedAndLogged(
      "ALTER TEXT INDEX \"T\" ON \"c\" (\"city\") FILTER TYPE COLUMN \"nope\"", 141));
  // The refused ALTER named a filter type column that does not exist; the index must still have
  // none set.
  EXPECT_EQ(Index(u"c", u"T")->TextFilterTypeColumnID(), 0);
}

// ---- Views ----------------------------------------------------------------------------------

TEST_F(DDLObjects, AlterViewWithTheSameTextKeepsTheColumnsAndAnyChangeRebuildsThem) {
  CreateCities();
  Run("CREATE VIEW \"v\" AS SELECT \"id\", \"city\" FROM \"c\"");
  TZQBView* view = View(u"v");
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->Updateable());
  // The column IDs serve as a mark of identity: equal lists mean the columns were kept, different
  // ones that they were built again. The view is looked up on each call, so the list is that of
  // the current definition.
  auto ids = [&] {
    std::vector<int32_t> list;
    TZQBColumns* columns = View(u"v")->Columns();
    for (int32_t i = 0; i < columns->Count(); ++i) list.push_back(columns->GetColumn(i)->ID());
    return list;
  };
  const std::vector<int32_t> built = ids();
  Run("ALTER VIEW \"v\" AS SELECT \"id\", \"city\" FROM \"c\" DESCRIPTION 'x'");
  view = View(u"v");
  EXPECT_EQ(view->Description(), u"x");
  // The description lies outside the query text, so changing it alone leaves the columns and their
  // IDs as they were.
  EXPECT_EQ(ids(), built);
  // Only the letter case differs: the columns are built again.
  Run("ALTER VIEW \"v\" AS select \"id\", \"city\" FROM \"c\"");
  view = View(u"v");
  EXPECT_EQ(view->Definition()->Expression(), u"select \"id\", \"city\" FROM \"c\"");
  EXPECT_NE(ids(), built);
  EXPECT_EQ(view->Description(), u"x") << "an unwritten clause keeps its value";
  Run("ALTER VIEW \"v\" AS SELECT DISTINCT \"city\" FROM \"c\"");
  view = View(u"v");
  EXPECT_FALSE(view->Updateable());
  // The new query selects only city, so the id column of the earlier definition must be gone along
  // with the view's being updateable.
  EXPECT_EQ(view->Columns()->FindColumn(u"id", false), nullptr);
  Run("RENAME VIEW \"v\" TO \"w\"");
  EXPECT_NE(View(u"w"), nullptr);
  Run("DROP VIEW \"w\"");
  EXPECT_EQ(View(u"w"), nullptr);
}

// ---- Triggers -------------------------------------------------------------------------------

TEST_F(DDLObjects, TriggersKeepTheirStoredOrderWithAtCountingFromOne) {
  CreateCities();
  Run("CREATE TRIGGER \"a\" AFTER INSERT ON \"c\" BEGIN END");
  Run("CREATE TRIGGER \"b\" AFTER INSERT ON \"c\" BEGIN END");
  Run("CREATE TRIGGER \"first\" AFTER INSERT ON \"c\" AT 1 BEGIN END");
  // Lists the triggers in the order the catalog holds them, reading the table again on each call
  // so that every ALTER, RENAME and DROP shows.
  auto names = [&] {
    std::vector<std::string> list;
    TZQBTriggers* triggers = Table(u"c")->Triggers();
    for (int32_t i = 0; i < triggers->Count(); ++i) list.push_back(U8(triggers->Object(i)->Name()));
    return list;
  };
  // Without AT a new trigger goes to the end, giving a, b; AT 1 then puts the third one in front
  // of both.
  EXPECT_EQ(names(), (std::vector<std::string>{"first", "a", "b"}));
  Run("ALTER TRIGGER \"first\" AFTER INSERT ON \"c\" AT 3 WHEN (NEWROW.\"n\" > 0) BEGIN END");
  // From first, a, b the trigger moves to place 3 of 3, so a and b each move up by one. The place
  // is the one it has after the move.
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "first"}));
  auto* moved = static_cast<TZQBTrigger*>(Table(u"c")->Triggers()->FindByName(u"first", true));
  // The condition is kept with the parentheses it was written in.
  EXPECT_EQ(moved->ConditionExpr()->Expression(), u"(NEWROW.\"n\" > 0)");
  // Without AT the place stays; without WHEN the condition goes.
  Run("ALTER TRIGGER \"first\" BEFORE UPDATE OF \"city\" ON \"c\" BEGIN END DESCRIPTION 'd'");
  // The trigger changes from AFTER INSERT to BEFORE UPDATE and still keeps third place: one list
  // holds the table's triggers whatever their time and action.
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "first"}));
  moved = static_cast<TZQBTrigger*>(Table(u"c")->Triggers()->FindByName(u"first", true));
  EXPECT_EQ(moved->ConditionExpr()->Expression(), u"");
  EXPECT_EQ(moved->ActionTime(), ZQBTriggerBefore);
  EXPECT_EQ(moved->ActionType(), 2);
  EXPECT_EQ(moved->TriggerColumns()->Count(), 1);
  EXPECT_EQ(moved->Description(), u"d");
  Run("RENAME TRIGGER \"first\" ON \"c\" TO \"last\"");
  // A rename keeps the place too; the trigger is not taken out and added at the end.
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "last"}));
  Run("DROP TRIGGER \"a\" FROM \"c\"");
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "last"}));
}

TEST_F(DDLObjects, TriggersFireInTheirStoredOrder) {
  SkipWhenNotBuilt([&] {
    CreateCities();
    CreateTable("CREATE TABLE \"log\" (\"id\" INTEGER, \"name\" VARCHAR(10))");
    Run("CREATE TRIGGER \"a\" AFTER INSERT ON \"c\" BEGIN EXECUTE IMMEDIATE 'INSERT INTO \"log\" VALUES (1, ''a'')'; END");
    Run("CREATE TRIGGER \"b\" AFTER INSERT ON \"c\" BEGIN EXECUTE IMMEDIATE 'INSERT INTO \"log\" VALUES (2, ''b'')'; END");
    Run("CREATE TRIGGER \"z\" AFTER INSERT ON \"c\" AT 1 BEGIN EXECUTE IMMEDIATE 'INSERT INTO \"log\" VALUES (3, ''z'')'; END");
    Run("INSERT INTO \"c\" VALUES (9, 'Bern', 0)");
    // The order of the rows is the evidence, not their ids: ids follow the order of creation, so
    // z, created last with id 3 but placed AT 1, has to come first.
    EXPECT_EQ(Column(u"log", u"name"), (std::vector<std::string>{"z", "a", "b"}));
  });
}

TEST_F(DDLObjects, ATriggerOverAMissingColumnLeavesNoTrigger) {
  CreateCities();
  // Taken after the table is made, so the only difference that could show is one the refused
  // CREATE TRIGGER leaves behind.
  const auto before = Files();
  EXPECT_TRUE(
      RefusedAndLogged("CREATE TRIGGER \"t\" AFTER UPDATE OF \"nope\" ON \"c\" AT 1 BEGIN END", 150));
  EXPECT_EQ(Table(u"c")->Triggers()->Count(), 0);
  EXPECT_EQ(Files(), before);
}

// ---- Functions and procedures ------------------------------------------------------------------

TEST_F(DDLObjects, FunctionsAndProceduresKeepTheirTextParametersAndProperties) {
  Run("CREATE FUNCTION \"f\" (IN \"x\" INTEGER) RETURNS INTEGER BEGIN RETURN x; END "
      "DESCRIPTION 'double' VERSION 2.5");
  auto* function = static_cast<TZQBRoutine*>(
      Db().Catalog()->DefaultSchema()->Functions()->FindByName(u"f", true));
  // Called with position 0, rfind can match only at the very start, so a result of 0 means "begins
  // with". The stored text starts at FUNCTION, without the CREATE before it.
  EXPECT_EQ(U8(function->Definition()->Expression()).rfind("FUNCTION \"f\" (IN", 0), 0u);
  EXPECT_EQ(function->Description(), u"double");
  // The version is held as a whole number of ten-thousandths: 2.5 becomes 25000.
  EXPECT_EQ(function->UserVersion(), 25000);
  Run("CREATE PROCEDURE \"p\" (OUT \"y\" INTEGER) BEGIN SET y = 1; END");
  Run("RENAME PROCEDURE \"p\" TO \"q\"");
  Run("ALTER PROCEDURE \"q\" (OUT \"y\" INTEGER, IN \"z\" INTEGER) BEGIN SET y = z; END");
  auto* procedure = static_cast<TZQBRoutine*>(
      Db().Catalog()->DefaultSchema()->Procedures()->FindByName(u"q", true));
  // The procedure was made as p, renamed and then altered, so the stored text must carry the new
  // name q.
  EXPECT_EQ(U8(procedure->Definition()->Expression()).rfind("PROCEDURE \"q\" (OUT", 0), 0u);
  Run("DROP PROCEDURE \"q\"");
  Run("DROP FUNCTION \"f\"");
  EXPECT_EQ(Db().Catalog()->DefaultSchema()->Procedures()->Count(), 0);
  EXPECT_EQ(Db().Catalog()->DefaultSchema()->Functions()->Count(), 0);
}

// ---- Refused statements leave nothing behind ---------------------------------------------------

TEST_F(DDLObjects, RefusedSchemaStatementsLeaveNoObjectAndTheFilesAsTheyWere) {
  CreateCities();
  Run("CREATE VIEW \"v\" AS SELECT \"id\" FROM \"c\"");
  const auto before = Files();
  // Each statement fails for a reason of its own: a missing column, table, module or object, or a
  // name already taken. A statement added here must be one that is refused on this set-up.
  const char* statements[] = {
      "CREATE INDEX \"bad\" ON \"c\" (\"nope\")",
      "CREATE INDEX \"bad\" ON \"nope\" (\"city\")",
      "CREATE VIEW \"bad\" AS SELECT \"nope\" FROM \"c\"",
      "CREATE VIEW \"v\" AS SELECT \"id\" FROM \"c\"",
      "ALTER VIEW \"v\" AS SELECT \"nope\" FROM \"c\"",
      "CREATE TRIGGER \"bad\" AFTER INSERT ON \"nope\" BEGIN END",
      "CREATE FUNCTION \"bad\" () RETURNS INTEGER EXTERNAL NAME \"nope\"",
      "DROP INDEX \"nope\" FROM \"c\"",
      "RENAME VIEW \"nope\" TO \"x\"",
  };
  for (const char* text : statements) {
    EXPECT_NE(Refused(text), 0) << text;
    // Every round is compared with the same first snapshot, so anything one statement leaves
    // behind is reported for the later ones too; the first text reported is the one to look at.
    EXPECT_EQ(Files(), before) << text;
  }
  EXPECT_EQ(Index(u"c", u"bad"), nullptr);
  EXPECT_EQ(View(u"bad"), nullptr);
  // The refused CREATE VIEW used this very text, so it could not be told apart here; what this
  // guards against is the refused ALTER VIEW having replaced the definition.
  EXPECT_EQ(View(u"v")->Definition()->Expression(), u"SELECT \"id\" FROM \"c\"");
  EXPECT_EQ(Db().Catalog()->DefaultSchema()->Functions()->Count(), 0);
}

// ---- Configuration objects ---------------------------------------------------------------------

TEST_F(DDLObjects, ARemoteStoreTakesItsDefaultsAndItsPasswordIsShownNowhere) {
  Run("CREATE STORE \"r\" AS REMOTE ADDRESS '127.0.0.1' PORT 12010 USER \"u\" PASSWORD "
      "'SecretP4ss' STORE \"x\" PING 5");
  auto* store = static_cast<TZQBStore*>(Session().Config()->Stores()->FindByName(u"r", true));
  EXPECT_EQ(store->StoreType(), ZQBStoreTypeRemote);
  EXPECT_EQ(store->Address(), u"127.0.0.1");
  EXPECT_EQ(store->Port(), 12010);
  EXPECT_EQ(store->UserName(), u"u");
  EXPECT_EQ(store->RemoteStore(), u"x");
  // Neither COMPRESSION nor TIMEOUT was written, so 6 and 180 are the defaults.
  EXPECT_EQ(store->Compression(), 6);
  EXPECT_EQ(store->Timeout(), 180);
  EXPECT_TRUE(store->Ping());
  // The interval written was 5 and 10 is stored: a value this small is raised, not refused and not
  // kept.
  EXPECT_EQ(store->PingInterval(), 10);
  EXPECT_FALSE(store->Encrypted());
  const std::string sql = U8(store->GetCreateSQL(false, false, false));
  EXPECT_EQ(sql.find("SecretP4ss"), std::string::npos) << sql;
  // The password clause is still in the generated statement, with a placeholder where the password
  // would be. Checking for it shows the text was masked and not merely left out.
  EXPECT_NE(sql.find("<Password>"), std::string::npos) << sql;
  // A failing statement about the store does not quote the password either.
  EXPECT_NE(Refused("CREATE STORE \"r\" AS REMOTE ADDRESS '127.0.0.1' PORT 12010 USER \"u\" "
                    "PASSWORD 'SecretP4ss' STORE \"x\""),
            0);
  // The store r exists already, so the CREATE above fails and its failure is logged; the whole log
  // is searched, including the events of the first, successful CREATE.
  EXPECT_EQ(LogText().find("SecretP4ss"), std::string::npos) << LogText();
  std::u16string message;
  EXPECT_NE(Refused("ALTER STORE \"r\" AS REMOTE ADDRESS '127.0.0.1' PORT 'no' USER \"u\" "
                    "PASSWORD 'SecretP4ss' STORE \"x\"",
                    &message),
            0);
  // Here the port is a string where a number belongs, and the error message handed to the caller
  // must not repeat the password from the statement.
  EXPECT_EQ(U8(message).find("SecretP4ss"), std::string::npos) << U8(message);

  // Without PING: no pings, every 30 seconds; an ALTER restates every clause.
  Run("ALTER STORE \"r\" AS REMOTE HOST 'h' SERVICE 'svc' USER \"u\" PASSWORD 'q' STORE \"x\" "
      "COMPRESSION 2 TIMEOUT 9");
  store = static_cast<TZQBStore*>(Session().Config()->Stores()->FindByName(u"r", true));
  EXPECT_EQ(store->HostName(), u"h");
  // The ALTER gave HOST and SERVICE in place of ADDRESS and PORT. The old address and port are
  // emptied, so the two ways of naming the server do not mix.
  EXPECT_EQ(store->Address(), u"");
  EXPECT_EQ(store->Service(), u"svc");
  EXPECT_EQ(store->Port(), 0);
  EXPECT_FALSE(store->Ping());
  EXPECT_EQ(store->PingInterval(), 30);
  EXPECT_EQ(store->Compression(), 2);
  EXPECT_EQ(store->Timeout(), 9);
  // To a local store: the remote settings stay, the type changes.
  Run("ALTER STORE \"r\" AS LOCAL PATH 'rs'");
  store = static_cast<TZQBStore*>(Session().Config()->Stores()->FindByName(u"r", true));
  EXPECT_EQ(store->StoreType(), ZQBStoreTypeLocal);
  EXPECT_EQ(store->HostName(), u"h");
  Run("RENAME STORE \"r\" TO \"s\"");
  Run("DROP STORE \"s\" KEEP CONTENTS");
  EXPECT_EQ(Session().Config()->Stores()->FindByName(u"s", false), nullptr);
}

TEST_F(DDLObjects, TheStoresRowShowsTheDefaultsAndNoPassword) {
  Run("CREATE STORE \"r\" AS REMOTE ADDRESS '127.0.0.1' PORT 12010 USER \"u\" PASSWORD "
      "'SecretP4ss' STORE \"x\" PING 5");
  SkipWhenNotBuilt([&] {
    // The rows are read through a second database manager, opened on the Configuration database in
    // the same session. It has to be closed again on the ways out below.
    auto* config = static_cast<TZQBLocalDatabaseManager*>(
        Session().OpenDatabase(u"Configuration", ltShared));
    auto statement = std::make_unique<TZQBLocalStatementManager>(config);
    const std::u16string text =
        u"SELECT \"Compression\", \"Timeout\", \"Ping\", \"PingInterval\", \"Password\", "
        u"\"CreateSQL\" FROM \"Stores\" WHERE \"Name\" = 'r'";
    std::u16string message;
    // The error is caught here instead of being left to end the test, so that the database can be
    // closed first; GTEST_SKIP and FAIL both return from the lambda at once.
    if (ErrorCodeOf([&] { statement->Prepare(text); }, &message) != 0) {
      TZQBDatabaseManager* manager = config;
      Session().CloseDatabase(manager);
      // Only the missing Stores table is a reason to skip. Any other error from Prepare is a real
      // failure and is reported with its message.
      if (U8(message).find("Stores does not exist") != std::string::npos)
        GTEST_SKIP() << "the Configuration database has no Stores table yet";
      FAIL() << U8(message);
    }
    std::unique_ptr<TZQBCursor> result(statement->Execute());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(CursorColumn(*result, u"Compression"), (std::vector<std::string>{"6"}));
    EXPECT_EQ(CursorColumn(*result, u"Timeout"), (std::vector<std::string>{"180"}));
    EXPECT_EQ(CursorColumn(*result, u"Ping"), (std::vector<std::string>{"TRUE"}));
    EXPECT_EQ(CursorColumn(*result, u"PingInterval"), (std::vector<std::string>{"10"}));
    // A null value comes back from CursorColumn as the text NULL, so this says the column holds no
    // password at all, not even a masked one.
    EXPECT_EQ(CursorColumn(*result, u"Password"), (std::vector<std::string>{"NULL"}));
    const std::vector<std::string> sqlText = CursorColumn(*result, u"CreateSQL");
    // Stops here unless there is exactly one row, because the next line reads the first element.
    ASSERT_EQ(sqlText.size(), 1u);
    EXPECT_EQ(sqlText[0].find("SecretP4ss"), std::string::npos) << sqlText[0];
    // Released in the reverse order of their making: the cursor came from the statement, and the
    // statement works on the database that is closed last.
    result.reset();
    statement.reset();
    TZQBDatabaseManager* manager = config;
    Session().CloseDatabase(manager);
  });
}

TEST_F(DDLObjects, RefusedConfigurationStatementsLeaveNoObjectAndTheFilesAsTheyWere) {
  Run("CREATE JOB \"j\" RUN AS \"Administrator\" FROM DATE '2025-01-01' TO DATE '2030-12-31' "
      "ONCE BETWEEN TIME '00:00:00' AND TIME '23:59:59' BEGIN END");
  Run("CREATE USER \"bob\" PASSWORD 'pw'");
  // Job j and user bob are part of the snapshot; the list needs them, for a name already taken and
  // for an ALTER that is refused on an object that exists.
  const auto before = Files();
  const char* statements[] = {
      "CREATE USER \"bob\" PASSWORD 'pw'",
      "CREATE DATABASE \"db\" PATH 'other'",
      "DROP ROLE \"Public\"",
      "CREATE JOB \"k\" RUN AS \"nobody\" FROM DATE '2025-01-01' TO DATE '2030-12-31' ONCE "
      "BETWEEN TIME '00:00:00' AND TIME '23:59:59' BEGIN END",
      "ALTER JOB \"j\" RUN AS \"nobody\" FROM DATE '2025-01-01' TO DATE '2030-12-31' ONCE "
      "BETWEEN TIME '00:00:00' AND TIME '23:59:59' BEGIN END",
      "CREATE WORD GENERATOR \"w\" MODULE \"nomodule\"",
      "CREATE MIGRATOR \"g\" MODULE \"nomodule\"",
      "ALTER ROLE \"noone\" DESCRIPTION 'x'",
      "RENAME USER \"noone\" TO \"someone\"",
      "DROP STORE \"nostore\"",
  };
  for (const char* text : statements) {
    EXPECT_NE(Refused(text), 0) << text;
    EXPECT_EQ(Files(), before) << text;
  }
  EXPECT_EQ(Session().Config()->Jobs()->FindByName(u"k", false), nullptr);
  // The refused ALTER JOB named the user nobody; the job must still run as the user it was created
  // with.
  EXPECT_EQ(static_cast<TZQBJob*>(Session().Config()->Jobs()->FindByName(u"j", true))->RunUserName(),
            u"Administrator");
  EXPECT_EQ(Session().Config()->WordGenerators()->FindByName(u"w", false), nullptr);
  // The configuration is not left in an update: the next change goes through.
  Run("CREATE ROLE \"after\"");
}

TEST_F(DDLObjects, AMissingModuleFileIsRefusedAndLeavesNoModule) {
  const auto before = Files();
  std::u16string message;
  // Used as an index below: events[since] is the first event this CREATE MODULE logs.
  const size_t since = Log().size();
  EXPECT_EQ(Refused("CREATE MODULE \"m\" PATH 'missing.so'", &message), 202);
  EXPECT_EQ(U8(message), "An error occurred with the module m (The module missing.so does not exist)");
  EXPECT_EQ(Session().Config()->Modules()->FindByName(u"m", false), nullptr);
  EXPECT_EQ(Files(), before);
  const std::vector<TEvent> events = Log();
  // Without a new event, events[since] would read past the end, so the test has to stop here.
  ASSERT_GT(events.size(), since);
  EXPECT_EQ(events[since].FunctionCode, 20);
  EXPECT_EQ(events[since].ErrorCode, 202);
  // A text filter over a module that does not exist is refused as well.
  EXPECT_NE(Refused("CREATE TEXT FILTER \"f\" TYPE 'txt' MODULE \"m\""), 0);
  EXPECT_EQ(Session().Config()->TextFilters()->FindByName(u"f", false), nullptr);
  // Still the snapshot from the start, so it covers both the refused module and the refused text
  // filter.
  EXPECT_EQ(Files(), before);
}

TEST_F(DDLObjects, UsersRolesAndDatabasesAreMadeChangedRenamedAndDropped) {
  Run("CREATE USER \"bob\" PASSWORD 'pw1' DESCRIPTION 'Bob'");
  auto* bob = static_cast<TZQBUser*>(Session().Config()->Users()->FindByName(u"bob", true));
  EXPECT_EQ(bob->Description(), u"Bob");
  Run("ALTER USER \"bob\" PASSWORD 'pw2' ATTRIBUTES 'a=1'");
  bob = static_cast<TZQBUser*>(Session().Config()->Users()->FindByName(u"bob", true));
  EXPECT_EQ(bob->Attributes(), u"a=1");
  // The statement that set this password has succeeded, so this covers the log of a successful
  // change, where the store test above also covers failures.
  EXPECT_EQ(LogText().find("pw2"), std::string::npos);
  Run("RENAME USER \"bob\" TO \"robert\"");
  Run("DROP USER \"robert\"");
  EXPECT_EQ(Session().Config()->Users()->FindByName(u"robert", false), nullptr);

  Run("CREATE ROLE \"readers\" DESCRIPTION 'r'");
  Run("ALTER ROLE \"readers\" DESCRIPTION 'rr'");
  EXPECT_EQ(Session().Config()->Roles()->FindByName(u"readers", true)->Description(), u"rr");
  Run("DROP ROLE \"readers\"");

  Run("CREATE DATABASE \"mem\" IN MEMORY DESCRIPTION 'scratch'");
  auto* mem =
      static_cast<TZQBDatabaseContainer*>(Session().Config()->Databases()->FindByName(u"mem", true));
  EXPECT_TRUE(mem->InMemory());
  // A database in memory has no folder, so its path is empty. The ALTER with PATH below turns it
  // into one on disk, and both the flag and the path have to follow.
  EXPECT_EQ(mem->Path(), u"");
  Run("ALTER DATABASE \"mem\" PATH 'memdisk' DESCRIPTION 'moved'");
  mem = static_cast<TZQBDatabaseContainer*>(Session().Config()->Databases()->FindByName(u"mem", true));
  EXPECT_FALSE(mem->InMemory());
  EXPECT_EQ(mem->Path(), u"memdisk");
  EXPECT_EQ(mem->Description(), u"moved");
  Run("RENAME DATABASE \"mem\" TO \"mem2\"");
  Run("DROP DATABASE \"mem2\" KEEP CONTENTS");
  EXPECT_EQ(Session().Config()->Databases()->FindByName(u"mem2", false), nullptr);
}

TEST_F(DDLObjects, JobSchedulesAreRestatedWhole) {
  Run("CREATE JOB \"j\" RUN AS \"Administrator\" FROM DATE '2025-01-01' TO DATE '2030-12-31' "
      "DAILY ON Mon, Fri BETWEEN TIME '00:00:00' AND TIME '23:59:59' BEGIN END");
  // Looks the job up on every call, so each check reads the schedule as the latest ALTER left it.
  auto job = [&] { return static_cast<TZQBJob*>(Session().Config()->Jobs()->FindByName(u"j", true)); };
  EXPECT_EQ(job()->RunType(), 1);
  // Days count from Monday as 1, so Mon and Fri are days 1 and 5; all seven are checked so that a
  // day set by mistake shows as well.
  for (int32_t day = 1; day <= 7; ++day) EXPECT_EQ(job()->GetDays(day), day == 1 || day == 5) << day;
  // The stored definition goes from the name straight to BEGIN: the schedule is kept in the job's
  // own fields and not in this text.
  EXPECT_EQ(U8(job()->Definition()->Expression()).rfind("JOB \"j\"\r\nBEGIN", 0), 0u);
  Run("ALTER JOB \"j\" RUN AS \"Administrator\" FROM DATE '2025-01-01' TO DATE '2030-12-31' "
      "MONTHLY ON LAST Fri OF Dec BETWEEN TIME '00:00:00' AND TIME '23:59:59' BEGIN END");
  EXPECT_EQ(job()->RunType(), 3);
  // LAST is stored as 5 in DayOfMonth, while the 5 in DayOfWeek on the next line is Friday. The
  // two are equal by chance, so swapping them would not show in this test.
  EXPECT_EQ(job()->DayOfMonth(), 5);
  EXPECT_EQ(job()->DayOfWeek(), 5);
  EXPECT_EQ(job()->DayNumber(), 0);
  for (int32_t month = 1; month <= 12; ++month) EXPECT_EQ(job()->GetMonths(month), month == 12);
  Run("ALTER JOB \"j\" RUN AS \"Administrator\" FROM DATE '2025-01-01' TO DATE '2030-12-31' "
      "EVERY 2 HOURS BETWEEN TIME '00:00:00' AND TIME '23:59:59' BEGIN END");
  EXPECT_EQ(job()->Interval(), 2);
  // EVERY was given no list of days, and that means every day: all seven are set, though the
  // monthly schedule before it named only Friday.
  for (int32_t day = 1; day <= 7; ++day) EXPECT_TRUE(job()->GetDays(day));
  Run("ALTER JOB \"j\" RUN AS \"Administrator\" FROM DATE '2025-01-01' TO DATE '2030-12-31' "
      "ONCE BETWEEN TIME '00:00:00' AND TIME '23:59:59' BEGIN END");
  EXPECT_EQ(job()->Interval(), 0);
  // ONCE uses neither an interval nor days, so the 2 and the seven days of the schedule before
  // must be cleared and not carried over.
  for (int32_t day = 1; day <= 7; ++day) EXPECT_FALSE(job()->GetDays(day));
  EXPECT_NE(Refused("ALTER JOB \"j\" RUN AS \"nobody\" FROM DATE '2025-01-01' TO DATE "
                    "'2030-12-31' ONCE BETWEEN TIME '00:00:00' AND TIME '23:59:59' BEGIN END"),
            0);
  Run("RENAME JOB \"j\" TO \"k\"");
  Run("DROP JOB \"k\"");
  EXPECT_EQ(Session().Config()->Jobs()->FindByName(u"k", false), nullptr);
}

}  // namespace
