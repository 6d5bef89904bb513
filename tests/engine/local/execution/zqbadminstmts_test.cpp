// The administrative statements and the ENABLE, DISABLE, RESET and SET
// statements run as SQL through local statement managers in a logged-in
// session: the operations they call, the success events they write (read
// back from the configuration's log), the failures they log under their
// function codes, and the checks a user who is not an administrator meets.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcatalogtriggers.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbdatabases.h"
#include "engine/catalog/zqbjobs.h"
#include "engine/catalog/zqbprivileges.h"
#include "engine/catalog/zqbstores.h"
#include "engine/catalog/zqbusers.h"
#include "engine/services/zqblogmgr.h"
#include "tests/engine/local/execution/zqbstmtworld.h"

namespace {

using zqbstmttest::ErrorCodeOf;
using zqbstmttest::SkipWhenNotBuilt;
using zqbstmttest::U16;
using zqbstmttest::U8;

// A copy of the fields the tests compare. It is taken while the log is being read, because the
// reader fills one event object again for each record.
struct TEvent {
  int32_t Category;
  int32_t FunctionCode;
  std::u16string FunctionName;
  std::u16string Description;
};

// Each test starts with a store "s" and a table "t" holding ids 1 to 3. The helpers measure a
// statement by reading the log before and after it, so a check sees what that statement wrote and
// not what SetUp or earlier statements wrote.
class AdminStatements : public zqbstmttest::TStatementWorld {
 protected:
  // The base SetUp has to run first, since the store and the table are made through the session it
  // prepares. Several tests count on exactly three rows: one more insert must give 4.
  void SetUp() override {
    TStatementWorld::SetUp();
    TZQBStore* store = Session().BeginCreateStore(u"s");
    // The files written to the store are later looked for under Path("s/..."), so this path and
    // those checks have to change together.
    store->SetPath(u"s");
    Session().EndCreateStore(store);
    CreateTable("CREATE TABLE \"t\" (\"id\" INTEGER, \"name\" VARCHAR(20), PRIMARY KEY (\"id\"))");
    Run("INSERT INTO \"t\" VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  }
  // Returns the error code Text raised, or 0 when it ran. The exception ends here, so code after
  // the call still runs; Message receives the error's text when a caller asks for it.
  int32_t Refused(const std::string& Text, std::u16string* Message = nullptr) {
    return ErrorCodeOf([&] { Run(Text); }, Message);
  }
  // Reads the whole log from its first event to its last, in log order. EventsOf depends on that
  // order to tell new events from old ones.
  std::vector<TEvent> Log() {
    std::vector<TEvent> events;
    TZQBLogManager& log = *Session().LogManager();
    // One event object serves the whole loop: First and Next refill it, so its values are copied
    // into the vector before the next step overwrites them.
    TZQBLogEvent event(&log);
    log.BeginRead();
    for (bool more = log.First(event); more; more = log.Next(event))
      events.push_back({event.Category, event.FunctionCode, event.FunctionName(), event.Description});
    log.EndRead();
    return events;
  }
  // The events logged while Body ran.
  std::vector<TEvent> EventsOf(const std::function<void()>& Body) {
    // The number of events already logged serves as the mark. With 10 events before Body and 12
    // after, the first 10 are erased and the last two returned. This needs a log that only grows
    // while Body runs. An exception from Body leaves before the second read, so a Body that
    // expects a failure must catch it itself, as Refused does.
    const size_t since = Log().size();
    Body();
    std::vector<TEvent> events = Log();
    events.erase(events.begin(), events.begin() + std::ptrdiff_t(since));
    return events;
  }
  // The Information events of FunctionCode among Events.
  static std::vector<std::string> Infos(const std::vector<TEvent>& Events, int32_t FunctionCode) {
    // The category is tested along with the code because a failed statement logs an error under
    // the same function code. An empty result therefore means no success was logged, not that
    // nothing was logged.
    std::vector<std::string> texts;
    for (const TEvent& e : Events)
      if (e.Category == lcInformation && e.FunctionCode == FunctionCode)
        texts.push_back(U8(e.Description));
    return texts;
  }
  // Whether Text fails and its failure is logged as an error of FunctionCode.
  bool RefusedAndLogged(const std::string& Text, int32_t FunctionCode) {
    // Set from inside the lambda, because EventsOf hands back the events and not the result of its
    // Body. Refused swallows the exception, which lets EventsOf go on to its second read.
    bool refused = false;
    const std::vector<TEvent> events = EventsOf([&] { refused = Refused(Text) != 0; });
    // Both halves are needed: an error that reached the caller without a log entry fails the
    // check, and so does a logged error that was not raised. Other events may stand beside the
    // matching one.
    return refused && std::any_of(events.begin(), events.end(), [&](const TEvent& e) {
             return e.Category == lcError && e.FunctionCode == FunctionCode;
           });
  }
  // Runs Text in the session's Configuration database.
  void RunInConfiguration(const std::string& Text) {
    auto* config = static_cast<TZQBLocalDatabaseManager*>(Session().ConfigDatabaseManager());
    // A statement manager on the Configuration database, independent of World->Database. That is
    // why this helper still works inside WithDatabaseClosed.
    TZQBLocalStatementManager statement(config);
    statement.Prepare(U16(Text));
    // Declared after the statement, so the cursor is destroyed before the statement that produced
    // it.
    std::unique_ptr<TZQBCursor> result(statement.Execute());
  }
  // The rows of a query in the Configuration database: the values of
  // Columns joined by "|", "NULL" for a null.
  std::vector<std::string> QueryConfiguration(const std::string& Text,
                                              const std::vector<std::u16string>& Columns) {
    auto* config = static_cast<TZQBLocalDatabaseManager*>(Session().ConfigDatabaseManager());
    TZQBLocalStatementManager statement(config);
    statement.Prepare(U16(Text));
    std::unique_ptr<TZQBCursor> result(statement.Execute());
    std::vector<std::string> rows;
    // One row buffer bound to the cursor. GetCurrentRow fills it again at each step, so the values
    // are turned into text before the loop moves on.
    zqbsessiondbtest::TCursorRow row(result.get());
    for (result->First(); !result->IsEOF(); result->Next()) {
      result->GetCurrentRow(row.get(), false);
      std::string line;
      for (const std::u16string& column : Columns) {
        TZQBValue* value = row[column];
        // Compares addresses, not names, to find the first column, so a name listed twice would
        // still get its separator. Three columns give a line such as "Daily|FALSE|NULL".
        if (&column != &Columns.front()) line += "|";
        // The null test comes before the conversion to text. In the result a null and the string
        // 'NULL' look the same.
        line += value->GetNull() ? "NULL" : U8(value->AsString());
      }
      rows.push_back(line);
    }
    return rows;
  }
  // Closes "db" for this session and opens it again after Body.
  void WithDatabaseClosed(const std::function<void()>& Body) {
    // Body must not work through World->Database, which is null while it runs; statements go
    // through the Configuration database instead. Whether Body returns or throws, the database is
    // opened again and the new manager stored.
    TZQBDatabaseManager* manager = World->Database;
    Session().CloseDatabase(manager);
    World->Database = nullptr;
    try {
      Body();
    } catch (...) {
      // Opened again before the exception travels on, so that whatever runs after the failure
      // finds the database open as it was before the call.
      World->Database = static_cast<TZQBLocalDatabaseManager*>(Session().OpenDatabase(u"db", ltShared));
      throw;
    }
    World->Database = static_cast<TZQBLocalDatabaseManager*>(Session().OpenDatabase(u"db", ltShared));
  }
  // Looks the trigger up afresh on each call, so a check after ENABLE or DISABLE does not rest on
  // a pointer taken before the statement. The result can be null for an unknown name, but the
  // table "t" has to exist.
  TZQBTrigger* Trigger(const std::u16string& Name) {
    TZQBBaseTable* table = Db().Catalog()->FindTable(nullptr, u"t", nullptr, true, false);
    return static_cast<TZQBTrigger*>(table->Triggers()->FindByName(Name, false));
  }
};

// ---- BACKUP and RESTORE ---------------------------------------------------------------------

TEST_F(AdminStatements, ABackupLogsWhatItDidAndRestoresThroughSql) {
  // Written without optional clauses, so the event below shows the defaults: all tables, an empty
  // description, compression 6, no catalog, and published updates not excluded.
  const auto events = EventsOf([&] { Run("BACKUP DATABASE \"db\" AS \"b1\" TO STORE \"s\""); });
  const auto backups = Infos(events, 51);
  // An ASSERT rather than an EXPECT, because the next check reads element 0.
  ASSERT_EQ(backups.size(), 1u);
  // The two spaces after "Description:" are correct: one follows the label and the other separates
  // the empty description from the next label.
  EXPECT_EQ(backups[0],
            "Database: db Backup Name: b1 Destination: s Tables: All Tables Description:  "
            "Compression: 6 Catalog Included: No Published Updates Excluded: No");
  for (const TEvent& e : events)
    if (e.FunctionCode == 51) {
      EXPECT_EQ(e.FunctionName, u"Backup Database");
    }
  EXPECT_TRUE(std::filesystem::exists(Path("s/b1.ZQBBkp")));
  // The same event as the Configuration database's LogEvents table shows it.
  const std::vector<std::string> logged = QueryConfiguration(
      "SELECT \"Function\", \"Description\" FROM \"LogEvents\" WHERE \"Category\" = "
      "'Information' AND \"Function\" = 'Backup Database'",
      {u"Function", u"Description"});
  ASSERT_EQ(logged.size(), 1u);
  // The table must show the same description as the log manager, so the expected line is built
  // from the event read above instead of being spelled out again.
  EXPECT_EQ(logged[0], "Backup Database|" + backups[0]);

  // Row 4 is added after the backup was taken. Its absence at the end is what proves that the
  // restore replaced the table's contents.
  Run("INSERT INTO \"t\" VALUES (4, 'd')");
  EXPECT_EQ(Column(u"t", u"id").size(), 4u);
  // A restore needs the database to itself: it runs from the Configuration
  // database while this session has "db" closed.
  WithDatabaseClosed([&] {
    const auto restored = EventsOf(
        [&] { RunInConfiguration("RESTORE DATABASE \"db\" FROM \"b1\" IN STORE \"s\""); });
    EXPECT_EQ(Infos(restored, 53),
              std::vector<std::string>{"Database: db Backup Name: b1 Destination: s Tables: All "
                                       "Tables Catalog Included: No Published Tables Reset: No"});
  });
  // Read through the database manager that WithDatabaseClosed opened again, so this sees the
  // restored rows 1 to 3.
  EXPECT_EQ(Column(u"t", u"id"), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(AdminStatements, TheBackupEventNamesEveryClauseWritten) {
  // A second table is needed so that the TABLES clause can name two and the event has to join them
  // as "t, u".
  CreateTable("CREATE TABLE \"u\" (\"id\" INTEGER, PRIMARY KEY (\"id\"))");
  const auto events = EventsOf([&] {
    Run("BACKUP DATABASE \"db\" AS \"b2\" TO STORE \"s\" TABLES \"t\", \"u\" DESCRIPTION 'nightly' "
        "COMPRESSION 3 INCLUDE CATALOG EXCLUDE PUBLISHED UPDATES");
  });
  // Each clause carries a value other than its default, so a field that ignored its clause would
  // show up here: 3 instead of 6, and Yes twice instead of No.
  EXPECT_EQ(Infos(events, 51),
            std::vector<std::string>{"Database: db Backup Name: b2 Destination: s Tables: t, u "
                                     "Description: nightly Compression: 3 Catalog Included: Yes "
                                     "Published Updates Excluded: Yes"});
}

TEST_F(AdminStatements, ACancelledBackupLogsNoSuccessAndLeavesNoFile) {
  // Adds ids 10 to 59, which makes 53 rows with the three from SetUp and gives the backup some
  // work to be stopped in.
  std::string rows = "INSERT INTO \"t\" VALUES (10, 'row')";
  for (int32_t i = 11; i < 60; ++i) rows += ", (" + std::to_string(i) + ", 'row')";
  Run(rows);
  // Every progress check asks to stop.
  Session().SetProgressInterval(0);
  Session().SetOnProgress([](int32_t, bool& Continue) { Continue = false; });
  Session().SetOnAbortCheck([](bool& Continue) { Continue = false; });
  // Run is not wrapped in Refused: a cancelled backup returns without raising an error. If it
  // threw, the exception would leave EventsOf and fail the test.
  const auto events = EventsOf([&] { Run("BACKUP DATABASE \"db\" AS \"b3\" TO STORE \"s\""); });
  // The handlers are removed before anything else runs, since they would ask later statements in
  // this session to stop as well.
  Session().SetOnProgress(nullptr);
  Session().SetOnAbortCheck(nullptr);
  EXPECT_TRUE(Infos(events, 51).empty());
  EXPECT_FALSE(std::filesystem::exists(Path("s/b3.ZQBBkp")));
}

TEST_F(AdminStatements, ABackupNameOutsideTheStoreIsTheStoresErrorLoggedAsBackup) {
  // The statement runs twice, because RefusedAndLogged tells whether an error was raised and
  // logged but not which code it had. The second run checks the code, 1306, which DELETE FILE also
  // gives for the name "..".
  EXPECT_TRUE(RefusedAndLogged("BACKUP DATABASE \"db\" AS \"../x\" TO STORE \"s\"", 51));
  EXPECT_EQ(Refused("BACKUP DATABASE \"db\" AS \"../x\" TO STORE \"s\""), 1306);
}

// ---- Publishing and update files --------------------------------------------------------------

TEST_F(AdminStatements, PublishingAndUpdateFilesLogTheirEvents) {
  // Runs Text once and returns the descriptions of its success events. Comparing with a vector of
  // one string also checks that exactly one such event was written.
  auto logged = [&](const std::string& Text, int32_t Code) {
    return Infos(EventsOf([&] { Run(Text); }), Code);
  };
  EXPECT_EQ(logged("PUBLISH DATABASE \"db\"", 55),
            std::vector<std::string>{"Database: db Tables: All Tables"});
  // Inserted after PUBLISH and before SAVE UPDATES, so that there is a change to save. With the
  // steps in another order the update file would not have this row to carry.
  Run("INSERT INTO \"t\" VALUES (7, 'g')");
  EXPECT_EQ(logged("SAVE UPDATES FOR DATABASE \"db\" AS \"u1\" TO STORE \"s\" DESCRIPTION 'day'", 57),
            std::vector<std::string>{
                "Database: db Updates Name: u1 Destination: s Tables: All Tables Description: "
                "day Compression: 6"});
  EXPECT_TRUE(std::filesystem::exists(Path("s/u1.ZQBUpd")));
  // The statement took the saved changes out of the change logs: there is
  // nothing left to save.
  Run("SAVE UPDATES FOR DATABASE \"db\" AS \"u2\" TO STORE \"s\" IF NOT EMPTY");
  // IF NOT EMPTY is what keeps the file from being written, so its absence shows that the first
  // save emptied the change logs.
  EXPECT_FALSE(std::filesystem::exists(Path("s/u2.ZQBUpd")));
  // The update file holds the insert of row 7, which the table already has. MERGE DUPLICATE
  // INSERTS lets the load go through in spite of that key.
  EXPECT_EQ(logged("LOAD UPDATES FOR DATABASE \"db\" FROM \"u1\" IN STORE \"s\" TABLES \"t\" MERGE "
                   "DUPLICATE INSERTS",
                   59),
            std::vector<std::string>{"Database: db Updates Name: u1 Destination: s Tables: t"});
  // Three rows from SetUp and row 7, which the load did not add a second time.
  EXPECT_EQ(Column(u"t", u"id").size(), 4u);
  EXPECT_EQ(logged("UNPUBLISH DATABASE \"db\" TABLES \"t\"", 56),
            std::vector<std::string>{"Database: db Tables: t"});
}

// ---- Table maintenance ----------------------------------------------------------------------------

TEST_F(AdminStatements, VerifyRepairOptimizeAndEmptyTableRunInSql) {
  // Prepared by hand instead of through Run, because the outcome is asked of the statement object
  // after Execute.
  auto verify = Prepare("VERIFY TABLE \"t\"");
  // The temporary pointer frees a returned cursor at the end of this line; the statement stays
  // alive for GetStmtResult.
  std::unique_ptr<TZQBCursor>(verify->Execute());
  const bool verified = verify->GetStmtResult();
  auto repair = Prepare("REPAIR TABLE \"t\" STRUCTURE ONLY");
  std::unique_ptr<TZQBCursor>(repair->Execute());
  // The test does not fix what VERIFY reports for this table. It demands that a structure-only
  // repair reports the same.
  EXPECT_EQ(repair->GetStmtResult(), verified);
  // STATISTICS is accepted; a warning says it changed nothing.
  const auto events = EventsOf([&] { Run("REPAIR TABLE \"t\" STATISTICS"); });
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const TEvent& e) {
    return e.Category == lcWarning && e.FunctionCode == 124 &&
           U8(e.Description).find("STATISTICS") != std::string::npos;
  }));
  // Must leave all rows in place, and so it runs before EMPTY TABLE removes them.
  Run("OPTIMIZE TABLE \"t\" NO BACKUP FILES");
  EXPECT_EQ(Column(u"t", u"id"), (std::vector<std::string>{"1", "2", "3"}));
  Run("EMPTY TABLE \"t\"");
  EXPECT_TRUE(Column(u"t", u"id").empty());
  EXPECT_TRUE(RefusedAndLogged("VERIFY TABLE \"nope\"", 119));
  EXPECT_TRUE(RefusedAndLogged("OPTIMIZE TABLE \"nope\"", 125));
}

// ---- Files in stores ------------------------------------------------------------------------------

TEST_F(AdminStatements, StoreFilesAreCopiedRenamedAndDeletedByPlainName) {
  // The backup supplies a real file to work on. The steps then build on each other: b1 is copied
  // to b2, b2 becomes b3, and b3 is deleted, which leaves b1 for the refused cases.
  Run("BACKUP DATABASE \"db\" AS \"b1\" TO STORE \"s\"");
  Run("COPY FILE \"b1.ZQBBkp\" IN STORE \"s\" TO \"b2.ZQBBkp\"");
  EXPECT_TRUE(std::filesystem::exists(Path("s/b2.ZQBBkp")));
  Run("RENAME FILE \"b2.ZQBBkp\" IN STORE \"s\" TO \"b3.ZQBBkp\"");
  EXPECT_FALSE(std::filesystem::exists(Path("s/b2.ZQBBkp")));
  EXPECT_TRUE(std::filesystem::exists(Path("s/b3.ZQBBkp")));
  Run("DELETE FILE \"b3.ZQBBkp\" FROM STORE \"s\"");
  EXPECT_FALSE(std::filesystem::exists(Path("s/b3.ZQBBkp")));
  // The three refused names try different ways out of the store: a path through the parent
  // directory, an absolute path and the parent directory itself. Each is logged under its own
  // statement's code.
  EXPECT_TRUE(RefusedAndLogged("COPY FILE \"b1.ZQBBkp\" IN STORE \"s\" TO \"../b1.ZQBBkp\"", 410));
  EXPECT_TRUE(RefusedAndLogged("RENAME FILE \"b1.ZQBBkp\" IN STORE \"s\" TO \"/tmp/x\"", 411));
  EXPECT_TRUE(RefusedAndLogged("DELETE FILE \"..\" FROM STORE \"s\"", 412));
  EXPECT_EQ(Refused("DELETE FILE \"..\" FROM STORE \"s\""), 1306);
  // The refused copy and rename both had b1 as their source, so it must still be there under its
  // old name.
  EXPECT_TRUE(std::filesystem::exists(Path("s/b1.ZQBBkp")));
}

// ---- GRANT and REVOKE -----------------------------------------------------------------------------

TEST_F(AdminStatements, GrantsOnADatabaseAreMadePrivilegeByPrivilegeAndRevokedAgain) {
  Run("CREATE USER \"u1\" PASSWORD 'p1'");
  Run("CREATE USER \"u2\" PASSWORD 'p2'");
  // Lists the privileges in the order they are stored, as "Select u1". Those held by others than
  // u1 and u2 are left out, so the expected lists do not depend on what else the database grants.
  auto grants = [&] {
    std::vector<std::string> made;
    auto* database = static_cast<TZQBDatabaseContainer*>(
        Session().Config()->Databases()->FindByName(u"db", true));
    TZQBPrivileges* privileges = database->Privileges();
    for (int32_t i = 0; i < privileges->Count(); ++i) {
      auto* privilege = static_cast<TZQBPrivilege*>(privileges->Object(i));
      if (privilege->GrantedToName() == u"u1" || privilege->GrantedToName() == u"u2")
        made.push_back(U8(GetPrivilegeName(privilege->Number()) + u" " + privilege->GrantedToName()));
    }
    return made;
  };
  Run("GRANT SELECT, INSERT ON DATABASE \"db\" TO \"u1\", \"u2\"");
  // The order matters: the first privilege goes to both users before the second is granted, which
  // gives Select u1, Select u2, Insert u1, Insert u2.
  EXPECT_EQ(grants(), (std::vector<std::string>{"Select u1", "Select u2", "Insert u1", "Insert u2"}));
  Run("REVOKE SELECT, INSERT ON DATABASE \"db\" FROM \"u1\", \"u2\"");
  EXPECT_TRUE(grants().empty());
  EXPECT_TRUE(RefusedAndLogged("GRANT SELECT ON DATABASE \"db\" TO \"nobody\"", 80));
  EXPECT_TRUE(RefusedAndLogged("GRANT SELECT ON DATABASE \"nope\" TO \"u1\"", 80));
  EXPECT_TRUE(RefusedAndLogged("REVOKE SELECT ON DATABASE \"nope\" FROM \"u1\"", 81));
}

TEST_F(AdminStatements, GrantsOnATableAreKeptInTheCatalogueAndRevokedAgain) {
  Run("CREATE USER \"u1\" PASSWORD 'p1'");
  Run("CREATE USER \"u2\" PASSWORD 'p2'");
  auto grants = [&] {
    std::vector<std::string> made;
    // Privileges on a table are read from the database's own catalog, whereas those on a database
    // are read from the configuration.
    auto* table = static_cast<TZQBPrivilegedConfigObject*>(
        Db().Catalog()->DefaultSchema()->Tables()->FindByName(u"t", true));
    TZQBPrivileges* privileges = table->Privileges();
    for (int32_t i = 0; i < privileges->Count(); ++i) {
      auto* privilege = static_cast<TZQBPrivilege*>(privileges->Object(i));
      if (privilege->GrantedToName() == u"u1" || privilege->GrantedToName() == u"u2")
        made.push_back(U8(GetPrivilegeName(privilege->Number()) + u" " + privilege->GrantedToName()));
    }
    return made;
  };
  Run("GRANT SELECT, UPDATE ON TABLE \"t\" TO \"u1\", \"u2\"");
  EXPECT_EQ(grants(), (std::vector<std::string>{"Select u1", "Select u2", "Update u1", "Update u2"}));
  Run("REVOKE UPDATE ON TABLE \"t\" FROM \"u2\"");
  // Revoking one privilege from one user must touch that single entry. Select stays with u2 and
  // Update stays with u1.
  EXPECT_EQ(grants(), (std::vector<std::string>{"Select u1", "Select u2", "Update u1"}));
  // u2 lost UPDATE two steps earlier, so this also covers revoking a privilege that is no longer
  // held, which is not an error.
  Run("REVOKE SELECT, UPDATE ON TABLE \"t\" FROM \"u1\", \"u2\"");
  EXPECT_TRUE(grants().empty());
  EXPECT_TRUE(RefusedAndLogged("GRANT SELECT ON TABLE \"nope\" TO \"u1\"", 80));
  EXPECT_TRUE(RefusedAndLogged("GRANT SELECT ON TABLE \"t\" TO \"nobody\"", 80));
  EXPECT_TRUE(RefusedAndLogged("REVOKE SELECT ON VIEW \"nope\" FROM \"u1\"", 81));
}

TEST_F(AdminStatements, RolesAreGrantedToEachUserAndRevokedAgain) {
  Run("CREATE USER \"u1\" PASSWORD 'p1'");
  Run("CREATE USER \"u2\" PASSWORD 'p2'");
  Run("CREATE ROLE \"r\"");
  // Looks up both objects on each call, so the answer reflects the configuration as it is after
  // the latest GRANT or REVOKE.
  auto granted = [&](const std::u16string& User) {
    auto* user = static_cast<TZQBUser*>(Session().Config()->Users()->FindByName(User, true));
    auto* role = static_cast<TZQBRole*>(Session().Config()->Roles()->FindByName(u"r", true));
    return user->HasBeenGrantedRole(role);
  };
  Run("GRANT \"r\" TO \"u1\", \"u2\"");
  EXPECT_TRUE(granted(u"u1"));
  EXPECT_TRUE(granted(u"u2"));
  Run("REVOKE \"r\" FROM \"u1\"");
  EXPECT_FALSE(granted(u"u1"));
  EXPECT_TRUE(granted(u"u2"));
  // Role grants fail under codes 82 and 83, apart from the 80 and 81 used for privileges on
  // objects.
  EXPECT_TRUE(RefusedAndLogged("GRANT \"nope\" TO \"u1\"", 82));
  EXPECT_TRUE(RefusedAndLogged("REVOKE \"r\" FROM \"nobody\"", 83));
}

// ---- Triggers -------------------------------------------------------------------------------------

TEST_F(AdminStatements, ADisabledTriggerStaysListedAndIsSkipped) {
  // The body is empty, so this test needs nothing from running a trigger's statements; the firing
  // itself is tested separately below.
  Run("CREATE TRIGGER \"tr\" AFTER INSERT ON \"t\" BEGIN END");
  Run("DISABLE TRIGGER \"tr\" ON \"t\"");
  ASSERT_NE(Trigger(u"tr"), nullptr);
  EXPECT_FALSE(Trigger(u"tr")->Enabled());
  // The table manager still lists the trigger; the insert passes it by.
  TZQBBaseTable* table = Db().Catalog()->FindTable(nullptr, u"t", nullptr, false, true);
  auto* manager = static_cast<TZQBTableManager*>(Db().TableManagers()->Open(table, ltShared));
  EXPECT_TRUE(manager->HasTriggers(ZQBTriggerAfter, toInsertRow));
  // The manager was opened by hand for the check above, so it is closed by hand before the insert.
  manager->Close(false, true, true);
  Run("INSERT INTO \"t\" VALUES (5, 'e')");
  EXPECT_EQ(Column(u"t", u"id").size(), 4u);
  Run("ENABLE TRIGGER \"tr\" ON \"t\"");
  EXPECT_TRUE(Trigger(u"tr")->Enabled());
  // The plural form names no trigger but must reach "tr" all the same, so the same flag is checked
  // again.
  Run("DISABLE TRIGGERS ON \"t\"");
  EXPECT_FALSE(Trigger(u"tr")->Enabled());
  Run("ENABLE TRIGGERS ON \"t\"");
  EXPECT_TRUE(Trigger(u"tr")->Enabled());
}

TEST_F(AdminStatements, AnUnknownTriggerIsAnErrorLoggedAsEnableTrigger) {
  // Refused is called inside the body so that the error is caught there and the events can still
  // be read. This check goes by the function's name, while the ones below go by code.
  const auto events = EventsOf([&] { EXPECT_NE(Refused("ENABLE TRIGGER \"nope\" ON \"t\""), 0); });
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const TEvent& e) {
    return e.Category == lcError && e.FunctionName == u"Enable Trigger";
  }));
  // The singular and plural forms share a code: 155 for enabling and 156 for disabling.
  EXPECT_TRUE(RefusedAndLogged("DISABLE TRIGGER \"nope\" ON \"t\"", 156));
  EXPECT_TRUE(RefusedAndLogged("ENABLE TRIGGERS ON \"nope\"", 155));
}

TEST_F(AdminStatements, ADisabledTriggerDoesNotFireAndFiresAgainWhenEnabled) {
  SkipWhenNotBuilt([&] {
    CreateTable("CREATE TABLE \"log\" (\"id\" INTEGER, \"name\" VARCHAR(10))");
    // Quotes are doubled inside the EXECUTE IMMEDIATE literal, so ''tr'' reaches the inner INSERT
    // as 'tr'. That text is what the check at the end looks for.
    Run("CREATE TRIGGER \"tr\" AFTER INSERT ON \"t\" BEGIN EXECUTE IMMEDIATE 'INSERT INTO \"log\" "
        "VALUES (1, ''tr'')'; END");
    Run("DISABLE TRIGGER \"tr\" ON \"t\"");
    Run("INSERT INTO \"t\" VALUES (5, 'e')");
    EXPECT_TRUE(Column(u"log", u"name").empty());
    Run("ENABLE TRIGGER \"tr\" ON \"t\"");
    Run("INSERT INTO \"t\" VALUES (6, 'f')");
    // Exactly one entry, from row 6. The insert of row 5 was not kept back to fire once the
    // trigger was enabled.
    EXPECT_EQ(Column(u"log", u"name"), std::vector<std::string>{"tr"});
  });
}

TEST_F(AdminStatements, DefaultsAndGeneratedColumnsAreSwitchedPerTable) {
  // Fetches the table again for each check instead of holding a pointer across the statements that
  // change its flags.
  auto table = [&] { return Db().Catalog()->FindTable(nullptr, u"t", nullptr, true, false); };
  Run("DISABLE DEFAULTS ON \"t\"");
  EXPECT_FALSE(table()->DefaultsEnabled());
  Run("ENABLE DEFAULTS ON \"t\"");
  EXPECT_TRUE(table()->DefaultsEnabled());
  Run("DISABLE GENERATED ON \"t\"");
  EXPECT_FALSE(table()->GeneratedEnabled());
  Run("ENABLE GENERATED ON \"t\"");
  EXPECT_TRUE(table()->GeneratedEnabled());
  EXPECT_TRUE(RefusedAndLogged("ENABLE DEFAULTS ON \"nope\"", 270));
  EXPECT_TRUE(RefusedAndLogged("DISABLE DEFAULTS ON \"nope\"", 271));
  EXPECT_TRUE(RefusedAndLogged("ENABLE GENERATED ON \"nope\"", 272));
  EXPECT_TRUE(RefusedAndLogged("DISABLE GENERATED ON \"nope\"", 273));
}

// ---- Jobs -------------------------------------------------------------------------------------------

constexpr const char* kCreateJob =
    "CREATE JOB \"j\" RUN AS \"Administrator\" FROM DATE '2025-01-01' TO DATE '2030-12-31' DAILY "
    "BETWEEN TIME '00:00:00' AND TIME '23:59:59' BEGIN END";

TEST_F(AdminStatements, AJobOfALocalEngineIsDailyNotEnabledAndHasNoNextRun) {
  Run(kCreateJob);
  auto* job = static_cast<TZQBJob*>(Session().Config()->Jobs()->FindByName(u"j", true));
  EXPECT_EQ(GetJobRunTypeName(job->RunType()), u"Daily");
  EXPECT_EQ(QueryConfiguration(
                "SELECT \"Type\", \"Enabled\", \"NextRun\" FROM \"Jobs\" WHERE \"Name\" = 'j'",
                {u"Type", u"Enabled", u"NextRun"}),
            (std::vector<std::string>{"Daily|FALSE|NULL"}));
  // Only a database server's engine enables jobs; NextRun is shown only for
  // a job the engine reports enabled.
  EXPECT_FALSE(Engine->JobEnabled(u"j"));
  // ENABLE JOB changes nothing in a local engine.
  Run("ENABLE JOB \"j\"");
  EXPECT_FALSE(Engine->JobEnabled(u"j"));
  Run("DISABLE JOBS");
  // The job's own flag is still true although the Jobs table showed FALSE above. The table goes by
  // what the engine reports, not by this flag.
  EXPECT_TRUE(job->Enabled());
  EXPECT_TRUE(RefusedAndLogged("RESET JOB \"nope\"", 98));
}

TEST_F(AdminStatements, AResetForgetsTheLastRunAndFailsOnARunningJob) {
  Run(kCreateJob);
  auto* job = static_cast<TZQBJob*>(Session().Config()->Jobs()->FindByName(u"j", true));
  // A start and a stop are what give the job a last run, so the RESET that follows has something
  // to clear.
  Session().StartJob(u"j");
  Session().StopJob(u"j", true, 10);
  EXPECT_NE(job->LastRun(), 0);
  Run("RESET JOB \"j\"");
  EXPECT_EQ(job->LastRun(), 0);
  Session().StartJob(u"j");
  // The job was started again and not stopped, so the reset is refused with 300. After the stop
  // below the same statement has to run without an error.
  EXPECT_EQ(Refused("RESET JOB \"j\""), 300);
  Session().StopJob(u"j", false, 10);
  Run("RESET JOB \"j\"");
}

// A session that records which Configuration tables it was told to build
// again.
class TTableRecordingSession : public TZQBLocalSessionManager {
 public:
  using TZQBLocalSessionManager::TZQBLocalSessionManager;
  // Names are appended in the order of the calls and repeats are kept, so a test can tell one call
  // from two. Tests clear the list before the statement they look at.
  std::vector<std::u16string> Changed;

 private:
  // Records the name and does not call the base class, so the list shows what the statements asked
  // for without the base class's handling of it.
  void ConfigurationTableChanged(const std::u16string& TableName) override {
    Changed.push_back(TableName);
  }
};

TEST_F(AdminStatements, JobSwitchesMarkTheJobsTableForRebuilding) {
  Run(kCreateJob);
  TTableRecordingSession session(Engine.get(), false, true);
  session.SetManagerFactory(nullptr);
  session.Open(u"host:3", u"R", u"recording session");
  // Logged in as the administrator, because the job switches fail with 502 for other users.
  session.Login(u"Administrator", zqbsessiondbtest::kAdminPassword);
  auto* config = static_cast<TZQBLocalDatabaseManager*>(session.ConfigDatabaseManager());
  for (const char* text : {"ENABLE JOB \"j\"", "DISABLE JOB \"j\"", "ENABLE JOBS", "DISABLE JOBS"}) {
    session.Changed.clear();
    TZQBLocalStatementManager statement(config);
    statement.Prepare(U16(text));
    std::unique_ptr<TZQBCursor> result(statement.Execute());
    // Exactly one call for each statement, including the plural forms; other tables may be marked
    // as well.
    EXPECT_EQ(std::count(session.Changed.begin(), session.Changed.end(), u"Jobs"), 1) << text;
  }
  // A local engine switches no job: its own copy stays enabled.
  auto* job = static_cast<TZQBJob*>(session.Config()->Jobs()->FindByName(u"j", true));
  EXPECT_TRUE(job->Enabled());
  // An unknown store or migrator changes no setting and marks no table.
  auto run = [&](const char* Text) {
    // Returns 0 when the statement ran. It uses the recording session's database manager, whereas
    // Refused would go through the fixture's session and leave Changed empty.
    return ErrorCodeOf([&] {
      TZQBLocalStatementManager statement(config);
      statement.Prepare(U16(Text));
      std::unique_ptr<TZQBCursor> result(statement.Execute());
    });
  };
  session.Changed.clear();
  EXPECT_EQ(run("SET BACKUPS STORE TO \"nope\""), 401);
  EXPECT_EQ(run("SET UPDATES STORE TO \"nope\""), 401);
  EXPECT_EQ(run("SET FILES STORE TO \"nope\""), 401);
  EXPECT_EQ(run("SET MIGRATOR TO \"nope\""), 401);
  // (The failures' events mark the table LogEvents.)
  auto settingTables = [&] {
    std::vector<std::u16string> tables;
    for (const std::u16string& name : session.Changed)
      if (name != u"LogEvents") tables.push_back(name);
    return tables;
  };
  EXPECT_TRUE(settingTables().empty());
  EXPECT_TRUE(session.BackupsStore().empty());
  EXPECT_EQ(run("SET BACKUPS STORE TO \"s\""), 0);
  // The list was not cleared after the failures, so this also confirms that none of them had
  // marked a settings table.
  EXPECT_EQ(settingTables(), std::vector<std::u16string>{u"Backups"});
  session.Close();
}

// ---- Checks for users who are not administrators ------------------------------------------------------

TEST_F(AdminStatements, JobSwitchesAndServerSessionsNeedAnAdministrator) {
  Run(kCreateJob);
  Run("CREATE USER \"bob\" PASSWORD 'pw'");
  // A second session on the same engine, logged in as a user who was granted nothing. The
  // fixture's own session stays logged in and is the one that reads the log.
  TZQBLocalSessionManager bob(Engine.get(), false, true);
  bob.SetManagerFactory(nullptr);
  bob.Open(u"host:2", u"B", u"bob's session");
  bob.Login(u"bob", u"pw");
  auto* config = static_cast<TZQBLocalDatabaseManager*>(bob.ConfigDatabaseManager());
  // The function code each failure is logged with (0: the statement has no
  // failure guard of its own).
  struct TCase {
    const char* Text;
    // The text expected in parentheses at the end of the message. It can differ from the
    // statement: DISCONNECT SERVER SESSION 7 is reported as "(DISCONNECT SESSION 7)".
    const char* Operation;
    int32_t FunctionCode;
  } cases[] = {
      {"RESET JOB \"j\"", "RESET JOB j", 98},
      {"ENABLE JOB \"j\"", "ENABLE JOB j", 96},
      {"DISABLE JOB \"j\"", "DISABLE JOB j", 97},
      {"ENABLE JOBS", "ENABLE JOBS", 96},
      {"DISABLE JOBS", "DISABLE JOBS", 97},
      {"DISCONNECT SERVER SESSION 7", "DISCONNECT SESSION 7", 0},
      {"REMOVE SERVER SESSION 7", "REMOVE SESSION 7", 0},
  };
  for (const TCase& c : cases) {
    std::u16string message;
    int32_t code = 0;
    const auto events = EventsOf([&] {
      // The code and the message leave the lambda by reference, because EventsOf returns the
      // events alone. One run of the statement thus serves all the checks below.
      code = ErrorCodeOf(
          [&] {
            TZQBLocalStatementManager statement(config);
            statement.Prepare(U16(c.Text));
            std::unique_ptr<TZQBCursor> result(statement.Execute());
          },
          &message);
    });
    EXPECT_EQ(code, 502) << c.Text;
    // The two session statements have code 0 in the table, so for them the error and its message
    // are checked but no log entry is demanded.
    if (c.FunctionCode != 0) {
      EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const TEvent& e) {
        return e.Category == lcError && e.FunctionCode == c.FunctionCode;
      })) << c.Text;
    }
    const std::string expected = std::string("(") + c.Operation + ")";
    EXPECT_TRUE(U8(message).ends_with(expected)) << U8(message);
  }
  // An administrator's disconnect of a session that a local engine does not
  // have does nothing.
  Run("DISCONNECT SERVER SESSION 7");
  Run("REMOVE SERVER SESSION 7");
  bob.Close();
}

// ---- SET of the session's stores and migrator ------------------------------------------------------

TEST_F(AdminStatements, SetNamesAStoreOrMigratorThatExistsOrChangesNothing) {
  // All three are given a valid store first, so that the refused statements below have a value
  // they could wrongly overwrite.
  Run("SET BACKUPS STORE TO \"s\"");
  Run("SET FILES STORE TO \"s\"");
  Run("SET UPDATES STORE TO \"s\"");
  EXPECT_EQ(Session().BackupsStore(), u"s");
  EXPECT_EQ(Session().FilesStore(), u"s");
  EXPECT_EQ(Session().UpdatesStore(), u"s");
  EXPECT_EQ(Refused("SET BACKUPS STORE TO \"nope\""), 401);
  EXPECT_TRUE(RefusedAndLogged("SET FILES STORE TO \"nope\"", 400));
  EXPECT_TRUE(RefusedAndLogged("SET UPDATES STORE TO \"nope\"", 58));
  // Read again after the failures: each setting must still be "s", neither emptied nor changed to
  // the unknown name.
  EXPECT_EQ(Session().BackupsStore(), u"s");
  EXPECT_EQ(Session().FilesStore(), u"s");
  EXPECT_EQ(Session().UpdatesStore(), u"s");
  EXPECT_EQ(Refused("SET MIGRATOR TO \"nope\""), 401);
  EXPECT_TRUE(RefusedAndLogged("SET MIGRATOR TO \"nope\"", 50));
  // No migrator was ever set in this test, so "unchanged" here means empty, unlike the three
  // stores above.
  EXPECT_TRUE(Session().Migrator().empty());
  EXPECT_TRUE(RefusedAndLogged("SET INFORMATION COLLATE TO \"NOPE\"", 10));
}

}  // namespace
