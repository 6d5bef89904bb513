// The Configuration database's tables read by SELECT through a session: an
// administrator and an ordinary user reading every one of the 29 tables,
// when the tables are filled again, and what none of them ever shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/catalog/zqbprivileges.h"
#include "engine/local/database/zqbcachedmgrs.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbloggedstmts.h"
#include "engine/services/zqblogmgr.h"
#include "tests/engine/local/session/zqbsessiondbworld.h"

namespace {

using namespace zqbsessiondbtest;

// Reads the Configuration database by SELECT from sessions with different rights and compares the
// rows as lines of text. The fixture first creates objects of several kinds and decides by grants
// and revokes which of them the ordinary user "u" may see. Query turns rows into cells joined by
// "|", Joined makes one text of them, and Config picks the administrator's session or that of "u".
// The later tests change settings, locks or counters through statements or the session and read
// the tables or the session's own lists again.
constexpr char16_t kUserPassword[] = u"UserSecret1";

// Every row of a query as text cells ("NULL" for a null) joined by "|".
std::vector<std::string> Query(TZQBDatabaseManager* Database, const std::string& Text) {
  // The cast is unchecked, so Database has to be a local database manager.
  return zqbsessiondbtest::QueryRows(*static_cast<TZQBLocalDatabaseManager*>(Database), U16(Text));
}

// A statement that gives no rows, run in Database.
void Exec(TZQBDatabaseManager* Database, const std::string& Text) { Query(Database, Text); }

// The configuration's log events, oldest first.
struct TEvent {
  int32_t FunctionCode;
  int32_t ErrorCode;
  std::u16string Description;
};
std::vector<TEvent> LogEvents(TZQBLocalSessionManager& Session) {
  std::vector<TEvent> events;
  TZQBLogManager& log = *Session.LogManager();
  // One event object is filled again by First and Next, so its fields are copied out before the
  // next step.
  TZQBLogEvent event(&log);
  log.BeginRead();
  for (bool more = log.First(event); more; more = log.Next(event))
    events.push_back({event.FunctionCode, event.ErrorCode, event.Description});
  log.EndRead();
  return events;
}

// Ends every row with a line break, so no rows (an empty text) and one row with an empty cell (a
// lone line break) stay different.
std::string Joined(const std::vector<std::string>& Rows) {
  std::string out;
  for (const std::string& r : Rows) out += r + "\n";
  return out;
}

// The grants and revokes made here decide the expected rows of most cases below. A change to them
// shifts expectations in several tests.
class ConfigTables : public TSessionDbWorld {
 protected:
  void SetUp() override {
    TSessionDbWorld::SetUp();
    TZQBDatabaseManager* db = &Db();
    // The password has to match kUserPassword, with which UserSession logs in.
    Exec(db, "CREATE USER \"u\" PASSWORD 'UserSecret1' DESCRIPTION 'ordinary'");
    Exec(db, "CREATE ROLE \"r\" DESCRIPTION 'readers'");
    Exec(db, "CREATE STORE \"s\" AS LOCAL PATH '" + Path("store_s") + "'");
    Exec(db, "CREATE STORE \"hidden\" AS LOCAL PATH '" + Path("store_h") + "'");
    Exec(db,
         "CREATE STORE \"rem\" AS REMOTE ADDRESS '127.0.0.1' PORT 12010 USER \"x\" PASSWORD "
         "'RemoteSecret2' STORE \"y\"");
    Exec(db, "CREATE DATABASE \"other\" PATH 'other'");
    Exec(db,
         "CREATE JOB \"j\" RUN AS \"Administrator\" FROM DATE '2025-01-01' TO DATE "
         "'2030-12-31' ONCE BETWEEN TIME '00:00:00' AND TIME '23:59:59' BEGIN END");
    // "u" gets Select on "db" directly and on store "s" through role "r", so the cases cover both
    // ways to a right.
    Session().GrantRole(u"u", u"r");
    Session().GrantPrivilege(u"u", u"db", otDatabase, ZQBPrivilegeSelect);
    Session().GrantPrivilege(u"r", u"s", otStore, ZQBPrivilegeSelect);
    // What Public may see by default, "other" and "hidden" are kept from.
    Session().RevokePrivilege(u"Public", u"other", otDatabase, ZQBPrivilegeSelect);
    // Store "rem" keeps what Public has by default. That is why "u" is shown "rem" but not
    // "hidden".
    Session().RevokePrivilege(u"Public", u"hidden", otStore, ZQBPrivilegeSelect);
    // An open table of "db": its row and index buffers are the session's
    // statistics.
    CreateTable("CREATE TABLE \"t\" (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
    // Stays open during the test, because the statistics list the buffers of open tables.
    Cursor = Db().OpenTable(u"", u"t", false, false);
    // 1008 is always written as a warning.
    Session().LogEvent(lcError, 1, 1008, u"warning probe");
    // Logged with the same category as the probe above, but it stays an error. The LogEvents case
    // expects the two in this order.
    Session().LogEvent(lcError, 1, 500, u"error probe");
  }
  void TearDown() override {
    CloseCursor(Cursor);
    if (User) {
      // An exception leaving TearDown would skip the rest of it, so a failing Close is swallowed;
      // the session is still destroyed and the base class still cleans up.
      try {
        User->Close();
      } catch (...) {
      }
      User.reset();
    }
    TSessionDbWorld::TearDown();
  }
  // A second session of the engine, logged in as "u".
  TZQBLocalSessionManager& UserSession() {
    // Created on first use and then kept for the whole test, including any other login a test has
    // given it since.
    if (!User) {
      User = std::make_unique<TZQBLocalSessionManager>(Engine.get(), false, true);
      User->SetManagerFactory(nullptr);
      User->Open(u"host:2", u"U", u"user session");
      User->Login(u"u", kUserPassword);
    }
    return *User;
  }
  // Asking for the user's database starts that session if there is none yet.
  TZQBDatabaseManager* Config(bool Administrator) {
    return Administrator ? Session().ConfigDatabaseManager()
                         : UserSession().ConfigDatabaseManager();
  }

  std::unique_ptr<TZQBLocalSessionManager> User;
  // Tests may close it and open another, but it must be an open cursor at the end, when TearDown
  // closes it.
  TZQBCursor* Cursor = nullptr;
};

// Used twice: to demand a read case for each table and to search each table for passwords. A name
// added here without a case in kReadCases fails the first of these tests.
const char* const kTables[] = {"DataTypes",
                               "Collations",
                               "Modules",
                               "TextFilters",
                               "WordGenerators",
                               "Migrators",
                               "MigratorParams",
                               "MigratorTables",
                               "MigratorViews",
                               "MigratorFunctions",
                               "MigratorProcedures",
                               "FileIOStatistics",
                               "SessionStatistics",
                               "LogEvents",
                               "LoggedStatements",
                               "Backups",
                               "ServerSessions",
                               "ServerSessionLocks",
                               "ServerSessionStatistics",
                               "Updates",
                               "Users",
                               "Roles",
                               "UserRoles",
                               "Databases",
                               "DatabasePrivileges",
                               "Jobs",
                               "Stores",
                               "Files",
                               "StorePrivileges"};

// One query with its expected rows. The queries of kReadCases carry no ORDER BY, so the order in
// which a table is filled is part of what they check.
struct TReadCase {
  bool Administrator;
  const char* Table;  // every case's query reads this table
  const char* Sql;
  std::vector<std::string> Rows;
};

// Every Configuration table, read by an administrator (A) and by "u" (U).
const TReadCase kReadCases[] = {
    {true, "DataTypes", "SELECT COUNT(*) FROM \"DataTypes\"", {"34"}},
    {false,
     "DataTypes",
     "SELECT \"BinarySize\" FROM \"DataTypes\" WHERE \"Name\" = 'BigInt'",
     {"8"}},
    {true,
     "Collations",
     "SELECT \"Description\" FROM \"Collations\" WHERE \"Name\" = 'UNI'",
     {"Unicode (Binary)"}},
    {false,
     "Collations",
     "SELECT \"Description\" FROM \"Collations\" WHERE \"Name\" = 'UNI'",
     {"Unicode (Binary)"}},
    {true, "Modules", "SELECT COUNT(*) FROM \"Modules\"", {"0"}},
    {false, "TextFilters", "SELECT COUNT(*) FROM \"TextFilters\"", {"0"}},
    {true,
     "WordGenerators",
     "SELECT \"Name\", \"ModuleName\" FROM \"WordGenerators\"",
     {"Default|NULL"}},
    {true, "Migrators", "SELECT COUNT(*) FROM \"Migrators\"", {"0"}},
    // Without SET MIGRATOR the five migrator tables are empty.
    {true, "MigratorParams", "SELECT COUNT(*) FROM \"MigratorParams\"", {"0"}},
    {true, "MigratorTables", "SELECT COUNT(*) FROM \"MigratorTables\"", {"0"}},
    {true, "MigratorViews", "SELECT COUNT(*) FROM \"MigratorViews\"", {"0"}},
    {true, "MigratorFunctions", "SELECT COUNT(*) FROM \"MigratorFunctions\"", {"0"}},
    {true, "MigratorProcedures", "SELECT COUNT(*) FROM \"MigratorProcedures\"", {"0"}},
    {true,
     "FileIOStatistics",
     "SELECT COUNT(*) FROM \"FileIOStatistics\" WHERE \"FileName\" LIKE '%ZQBConfig.ZQBCfg'",
     {"1"}},
    {false, "FileIOStatistics", "SELECT COUNT(*) FROM \"FileIOStatistics\"", {"0"}},
    // An unpublished table without BLOB columns: its row and index files.
    {true,
     "SessionStatistics",
     "SELECT \"DatabaseName\", \"TableName\", \"BufferMgr\" FROM \"SessionStatistics\"",
     {"db|t|Row", "db|t|Index Page"}},
    {false, "SessionStatistics", "SELECT COUNT(*) FROM \"SessionStatistics\"", {"0"}},
    // A warning (1008 always is one) shows no error code; an error does.
    {true,
     "LogEvents",
     "SELECT \"Category\", \"ErrorCode\", \"User\" FROM \"LogEvents\" WHERE \"Description\" LIKE "
     "'% probe'",
     {"Warning|NULL|Administrator", "Error|500|Administrator"}},
    {false, "LogEvents", "SELECT COUNT(*) FROM \"LogEvents\"", {"0"}},
    {true, "LoggedStatements", "SELECT COUNT(*) FROM \"LoggedStatements\"", {"0"}},
    {false, "LoggedStatements", "SELECT COUNT(*) FROM \"LoggedStatements\"", {"0"}},
    // No default stores are set.
    {true, "Backups", "SELECT COUNT(*) FROM \"Backups\"", {"0"}},
    {true, "Updates", "SELECT COUNT(*) FROM \"Updates\"", {"0"}},
    {true, "Files", "SELECT COUNT(*) FROM \"Files\"", {"0"}},
    // A local engine has no server sessions.
    {true, "ServerSessions", "SELECT COUNT(*) FROM \"ServerSessions\"", {"0"}},
    {true, "ServerSessionLocks", "SELECT COUNT(*) FROM \"ServerSessionLocks\"", {"0"}},
    {true, "ServerSessionStatistics", "SELECT COUNT(*) FROM \"ServerSessionStatistics\"", {"0"}},
    {true,
     "Users",
     "SELECT \"Name\", \"Password\" FROM \"Users\"",
     {"System|NULL", "Administrator|NULL", "u|NULL"}},
    {false,
     "Users",
     "SELECT \"Name\", \"Password\", \"Description\" FROM \"Users\"",
     {"u|NULL|ordinary"}},
    {true, "Roles", "SELECT \"Name\" FROM \"Roles\"", {"Administrators", "Public", "r"}},
    {false, "Roles", "SELECT \"Name\" FROM \"Roles\"", {"Public", "r"}},
    {true,
     "UserRoles",
     "SELECT \"Name\", \"GrantedTo\", \"GrantedBy\" FROM \"UserRoles\"",
     {"Administrators|Administrator|System", "Public|u|Administrator", "r|u|Administrator"}},
    {false, "UserRoles", "SELECT \"Name\", \"GrantedTo\" FROM \"UserRoles\"", {"Public|u", "r|u"}},
    // Never the Configuration database nor the cursor cache.
    {true, "Databases", "SELECT \"Name\", \"Path\" FROM \"Databases\"", {"db|db", "other|other"}},
    {false, "Databases", "SELECT \"Name\", \"Path\" FROM \"Databases\"", {"db|NULL"}},
    {true,
     "DatabasePrivileges",
     "SELECT \"GrantedTo\" FROM \"DatabasePrivileges\" WHERE \"Name\" = 'db' AND \"Privilege\" = "
     "'Select'",
     {"System", "Administrators", "Administrator", "Public", "u"}},
    {false,
     "DatabasePrivileges",
     "SELECT \"Name\", \"Privilege\", \"GrantedTo\" FROM \"DatabasePrivileges\"",
     {"db|Select|Public", "db|Select|u"}},
    // Not a server: no job is enabled, none has a next run.
    {true,
     "Jobs",
     "SELECT \"Name\", \"Type\", \"Enabled\", \"NextRun\" FROM \"Jobs\"",
     {"j|Once|FALSE|NULL"}},
    {false, "Jobs", "SELECT COUNT(*) FROM \"Jobs\"", {"0"}},
    // Never __Temp_Files; "u" sees what Public or its role may read.
    {true,
     "Stores",
     "SELECT \"Name\", \"Type\", \"Password\" FROM \"Stores\"",
     {"s|Local|NULL", "hidden|Local|NULL", "rem|Remote|NULL"}},
    {false,
     "Stores",
     "SELECT \"Name\", \"Path\", \"Address\" FROM \"Stores\"",
     {"s|NULL|NULL", "rem|NULL|NULL"}},
    // The privileges of __Temp_Files are listed.
    {true,
     "StorePrivileges",
     "SELECT COUNT(*) FROM \"StorePrivileges\" WHERE \"Name\" = '__Temp_Files'",
     {"4"}},
    {false,
     "StorePrivileges",
     "SELECT \"Name\", \"GrantedTo\" FROM \"StorePrivileges\"",
     {"s|Public", "s|r", "rem|Public"}},
};

// First makes sure that no table was left without a case, then runs the cases one after another in
// the same two sessions.
TEST_F(ConfigTables, EveryTableShowsAnAdministratorAndAUserWhatEachMaySee) {
  // Every table has a case.
  for (const char* table : kTables) {
    bool found = false;
    // Compares whole names, so a case for "ServerSessions" does not count for
    // "ServerSessionLocks".
    for (const TReadCase& c : kReadCases) found = found || std::string(c.Table) == table;
    EXPECT_TRUE(found) << table;
  }
  for (const TReadCase& c : kReadCases) {
    SCOPED_TRACE(std::string(c.Administrator ? "administrator: " : "user: ") + c.Sql);
    EXPECT_EQ(Joined(Query(Config(c.Administrator), c.Sql)), Joined(c.Rows));
  }
}

// ---- When a table is filled again --------------------------------------------------------------

TEST_F(ConfigTables, ATableIsFilledAgainForAnotherUserAfterAChangeOfTheFileOrWhenAlwaysLoaded) {
  TZQBDatabaseManager* config = Config(true);
  // The pattern leaves out System and Administrator: only "u" and later "u2" match.
  const std::string users =
      "SELECT \"Name\", \"Description\" FROM \"Users\" WHERE \"Name\" LIKE 'u%'";
  EXPECT_EQ(Joined(Query(config, users)), "u|ordinary\n");

  // A change only in memory leaves the configuration file as it was: Users
  // is not filled again, while Jobs (always loaded) is.
  auto* user = Session().Config()->Users()->FindByName(u"u", true);
  auto* job = Session().Config()->Jobs()->FindByName(u"j", true);
  // Changes the objects directly, without a statement that would save the configuration.
  user->SetDescription(u"in memory");
  job->SetDescription(u"in memory");
  // Still the old text, which shows that the rows of the first fill were used again.
  EXPECT_EQ(Joined(Query(config, users)), "u|ordinary\n");
  EXPECT_EQ(Joined(Query(config, "SELECT \"Description\" FROM \"Jobs\"")), "in memory\n");
  // Put back before the configuration is changed for real, so the rows expected below do not
  // depend on these edits.
  user->SetDescription(u"ordinary");
  job->SetDescription(std::u16string());

  // A change of this session, and one of another session, reach the table.
  Exec(&Db(), "CREATE USER \"u2\" PASSWORD 'pw2'");
  // "u2" was created without a description, hence the NULL.
  EXPECT_EQ(Joined(Query(config, users)), "u|ordinary\nu2|NULL\n");
  {
    // Another session saves a change. The first session runs no statement of its own for it and
    // must notice it at the next read.
    TSessionDb other(*Engine, u"Other");
    Exec(other.Database, "ALTER USER \"u2\" PASSWORD 'pw2' DESCRIPTION 'from elsewhere'");
  }
  EXPECT_EQ(Joined(Query(config, users)), "u|ordinary\nu2|from elsewhere\n");

  // Filled for "u", then for the administrator in the same session.
  TZQBLocalSessionManager& session = UserSession();
  // "u" sees only itself, although "u2" matches the pattern too.
  EXPECT_EQ(Joined(Query(session.ConfigDatabaseManager(), users)), "u|ordinary\n");
  // The same session changes its user. Rows filled for "u" must not be served to the
  // administrator, who would then miss "u2".
  session.Logout();
  session.Login(u"Administrator", kAdminPassword);
  EXPECT_EQ(Joined(Query(session.ConfigDatabaseManager(), users)),
            "u|ordinary\nu2|from elsewhere\n");
}

TEST_F(ConfigTables, TheStoreTablesListTheDefaultStoresFiles) {
  // The setup only named this folder as the path of store "s"; it has to exist before a file can
  // be put in it.
  std::filesystem::create_directories(Path("store_s"));
  { std::ofstream(Path("store_s/a.txt")) << "12345"; }
  Session().SetFilesStore(u"s");
  // The size is the five bytes just written.
  EXPECT_EQ(Joined(Query(Config(true), "SELECT \"Name\", \"Size\" FROM \"Files\"")), "a.txt|5\n");
  Session().SetFilesStore(u"");
  // With the store taken away the list is empty again, so the rows follow the session's current
  // setting and not the last fill.
  EXPECT_EQ(Joined(Query(Config(true), "SELECT COUNT(*) FROM \"Files\"")), "0\n");
}

// ---- Nothing secret
// ------------------------------------------------------------------------------

TEST_F(ConfigTables, NoPasswordAppearsInAnyTableEventOrLoggedStatement) {
  // A minimum of 0 logs every statement, so the ones with passwords below are sure to reach the
  // list that is searched.
  Exec(&Db(), "ENABLE STATEMENT LOGGING MINIMUM EXECUTION 0");
  Exec(&Db(), "CREATE USER \"w\" PASSWORD 'ThirdSecret3'");
  Exec(&Db(), "ALTER USER \"w\" PASSWORD 'FourthSecret4'");
  Exec(&Db(),
       "CREATE STORE \"rem2\" AS REMOTE ADDRESS '127.0.0.1' PORT 12011 USER \"x\" "
       "PASSWORD 'FifthSecret5' STORE \"y\"");
  // "w" exists already, so this fails. It brings a password into a failing statement, whose traces
  // in the log are searched as well.
  EXPECT_THROW(Exec(&Db(), "CREATE USER \"w\" PASSWORD 'ThirdSecret3'"), EZQBException);

  // A session that shows passwords shows that one is set, never which.
  auto shown = std::make_unique<TZQBLocalSessionManager>(Engine.get(), false, true);
  shown->SetManagerFactory(nullptr);
  // Set before the session opens.
  shown->Settings().SetShowPasswords(true);
  shown->Open(u"host:3", u"Shown", u"");
  shown->Login(u"Administrator", kAdminPassword);
  EXPECT_EQ(
      Joined(Query(shown->ConfigDatabaseManager(),
                   "SELECT \"Name\", \"Password\" FROM \"Stores\" WHERE \"Type\" = 'Remote'")),
      "rem|<Password>\nrem2|<Password>\n");
  // The setting reveals a mark only for stores; a user's password stays NULL even here.
  EXPECT_EQ(Joined(Query(shown->ConfigDatabaseManager(),
                         "SELECT \"Password\" FROM \"Users\" WHERE \"Name\" = 'w'")),
            "NULL\n");

  // The passwords used in the setup and in this test, each distinct, so a hit names the statement
  // it came from.
  const char* const secrets[] = {"UserSecret1", "RemoteSecret2", "ThirdSecret3", "FourthSecret4",
                                 "FifthSecret5"};
  // Collects all 29 tables as read by three sessions: the administrator, the administrator with
  // passwords shown, and "u". That makes 87 results in one text.
  std::string everything;
  for (TZQBLocalSessionManager* session : {&Session(), shown.get(), &UserSession()})
    for (const char* table : kTables)
      everything += Joined(
          Query(session->ConfigDatabaseManager(), std::string("SELECT * FROM \"") + table + "\""));
  // The events are also taken straight from the log, so a password that only the table hides would
  // still be found.
  for (const auto& event : LogEvents(Session())) everything += U8(event.Description) + "\n";
  // A search for a part of the text finds a password anywhere, also inside a longer message or
  // statement.
  for (const char* secret : secrets)
    EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
  // The statements were logged, their operands masked.
  EXPECT_NE(everything.find("CREATE USER \"w\" PASSWORD '<Password>'"), std::string::npos);
  shown->Close();
}

// ---- Statement logging
// ---------------------------------------------------------------------------

TEST_F(ConfigTables, OnlyAnAdministratorSwitchesStatementLogging) {
  // Tells two refusals apart: 502 for a user without the right, and 500 for a session in which
  // nobody has logged in.
  std::u16string message;
  EXPECT_EQ(zqbsessiontest::ErrorCodeOf(
                [&] { Exec(UserSession().ConfigDatabaseManager(), "ENABLE STATEMENT LOGGING"); },
                &message),
            502);
  // The message ends with the statement that was refused.
  EXPECT_TRUE(message.ends_with(u"(ENABLE STATEMENT LOGGING)")) << U8(message);
  EXPECT_EQ(zqbsessiontest::ErrorCodeOf(
                [&] { Exec(UserSession().ConfigDatabaseManager(), "DISABLE STATEMENT LOGGING"); }),
            502);
  // Neither refused statement has touched the engine's setting.
  EXPECT_FALSE(Engine->Settings().StatementLogging());
  // Both failures are in the log under their function codes.
  int32_t logged = 0;
  // Counts one event for enabling (510) and one for disabling (511), hence the 2 below.
  for (const auto& event : LogEvents(Session()))
    if (event.ErrorCode == 502 && (event.FunctionCode == 510 || event.FunctionCode == 511))
      ++logged;
  EXPECT_EQ(logged, 2);

  // Opened but never logged in. The methods are called directly, since the check belongs to the
  // session and not only to the statements.
  TZQBLocalSessionManager nobody(Engine.get(), false, true);
  nobody.SetManagerFactory(nullptr);
  nobody.Open(u"host:4", u"Nobody", u"");
  EXPECT_EQ(zqbsessiontest::ErrorCodeOf([&] { nobody.EnableStatementLogging(-1, -1); }), 500);
  EXPECT_EQ(zqbsessiontest::ErrorCodeOf([&] { nobody.DisableStatementLogging(); }), 500);
  nobody.Close();
}

TEST_F(ConfigTables, StatementLoggingTakesSecondsKeepsWhatIsNotWrittenAndFillsLoggedStatements) {
  TZQBEngineManagerSettings& settings = Engine->Settings();
  // Read before any step, because the first statement names no maximum and must leave this value
  // as it is.
  const int32_t defaultMaximum = settings.MaxLoggedStatements();
  // What the settings hold after the statement, with the minimum in milliseconds.
  struct TStep {
    const char* Sql;
    uint32_t Minimum;
    int32_t Maximum;
  };
  // The steps build on each other: a part the statement leaves out keeps the value of the step
  // before. So 3 remains the maximum in the third step although it is not named there.
  const TStep steps[] = {
      {"ENABLE STATEMENT LOGGING MINIMUM EXECUTION 5", 5000, defaultMaximum},
      {"ENABLE STATEMENT LOGGING MAXIMUM LOGGED 3", 5000, 3},
      {"ENABLE STATEMENT LOGGING", 5000, 3},
      // An explicit 0 is a minimum of its own: every statement is logged.
      {"ENABLE STATEMENT LOGGING MINIMUM EXECUTION 0 MAXIMUM LOGGED 50", 0, 50},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Sql);
    Exec(&Db(), step.Sql);
    EXPECT_TRUE(settings.StatementLogging());
    // The statement counts in seconds and the setting in milliseconds: 5 becomes 5000.
    EXPECT_EQ(settings.MinStatementExecutionTime(), step.Minimum);
    EXPECT_EQ(settings.MaxLoggedStatements(), step.Maximum);
  }
  // Changes two rows, which the list has to report as its rows affected.
  Exec(&Db(), "INSERT INTO \"t\" (ID, Name) VALUES (1, 'a'), (2, 'b')");

  // The list's entries as the table shows them, in seconds.
  TZQBLoggedStatements& list = Engine->LoggedStatements();
  struct TEntry {
    std::string Sql;
    uint32_t Milliseconds;
    int32_t Rows;
  };
  std::vector<TEntry> expected;
  // Copied before the SELECT below. With a minimum of 0 that SELECT is logged as well, and a later
  // copy could hold an entry its own result lacks.
  list.BeginRead();
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TZQBLoggedStatement& s = list.Statements(i);
    expected.push_back({U8(s.SQL()), s.ExecutionTime(), s.RowsAffected()});
  }
  list.EndRead();
  const std::vector<std::string> rows =
      Query(Config(true),
            "SELECT \"RowsAffected\", \"ExecutionTime\", \"DatabaseName\", \"SQL\" FROM "
            "\"LoggedStatements\"");
  ASSERT_EQ(rows.size(), expected.size());
  bool insert = false;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]);
    // Cuts at the first three separators only. The SQL text comes last, so a "|" inside it would
    // not be split.
    const size_t a = rows[i].find('|');
    const size_t b = rows[i].find('|', a + 1);
    const size_t c = rows[i].find('|', b + 1);
    EXPECT_EQ(rows[i].substr(0, a), std::to_string(expected[i].Rows));
    // The table gives seconds, the list milliseconds: 0.012 in the cell has to match 12.
    EXPECT_NEAR(std::stod(rows[i].substr(a + 1, b - a - 1)) * 1000.0,
                double(expected[i].Milliseconds), 1e-6);
    EXPECT_EQ(rows[i].substr(b + 1, c - b - 1), "db");
    EXPECT_EQ(rows[i].substr(c + 1), expected[i].Sql);
    // Looks for the INSERT among all entries, as the ENABLE statements are logged too and its
    // place is not fixed.
    insert =
        insert || (expected[i].Sql == "INSERT INTO \"t\" (ID, Name) VALUES (1, 'a'), (2, 'b')" &&
                   expected[i].Rows == 2);
  }
  EXPECT_TRUE(insert) << Joined(rows);

  // Off: the settings stay, nothing more is logged.
  Exec(&Db(), "DISABLE STATEMENT LOGGING");
  EXPECT_FALSE(settings.StatementLogging());
  // Switching off changes the switch alone; minimum and maximum wait for the next start.
  EXPECT_EQ(settings.MinStatementExecutionTime(), 0u);
  EXPECT_EQ(settings.MaxLoggedStatements(), 50);
  list.BeginRead();
  // The count is taken before the INSERT and compared after it, both inside a read of the list.
  const int32_t before = list.Count();
  list.EndRead();
  Exec(&Db(), "INSERT INTO \"t\" (ID, Name) VALUES (3, 'c')");
  list.BeginRead();
  EXPECT_EQ(list.Count(), before);
  list.EndRead();
  // Through the session: -1 keeps each setting.
  Session().EnableStatementLogging(-1, -1);
  EXPECT_TRUE(settings.StatementLogging());
  // Here -1 means "keep", while 0 would be a minimum of its own. The two must not be confused.
  EXPECT_EQ(settings.MinStatementExecutionTime(), 0u);
  EXPECT_EQ(settings.MaxLoggedStatements(), 50);
}

// ---- Locks and statistics
// ------------------------------------------------------------------------

TEST_F(ConfigTables, LockTypesHaveTheirTexts) {
  // Covers the numbers just outside the range too: 0 and 7 have no text and give an empty one, not
  // an error.
  const std::pair<int32_t, const char16_t*> cases[] = {
      {0, u""},      {1, u"Shared"},      {2, u"Exclusive"}, {3, u"Read"},
      {4, u"Write"}, {5, u"Transaction"}, {6, u"Row"},       {7, u""}};
  for (const auto& [type, text] : cases) EXPECT_EQ(ZQBLockTypeText(type), text) << type;
}

TEST_F(ConfigTables, ASessionWithOnlyItsConfigurationDatabaseListsNoLocksAndNoStatistics) {
  TZQBLocalSessionManager& session = UserSession();
  // Makes the session use its Configuration database, so the zeros below mean that this database
  // is left out of both lists.
  Query(session.ConfigDatabaseManager(), "SELECT COUNT(*) FROM \"Users\"");
  session.GetLocks();
  session.GetStatistics();
  EXPECT_EQ(session.NumLocks(), 0);
  EXPECT_EQ(session.NumStatistics(), 0);
  session.FreeLocks();
  session.FreeStatistics();
}

// Locks all 300 rows of "t" inside a transaction, then checks order, contents and storage of the
// list.
TEST_F(ConfigTables, ATransactionLockedTableListsItsLocksThenItsRowLocksAndTheListingGrowsBy256) {
  CreateTable("CREATE TABLE \"t2\" (ID INTEGER, PRIMARY KEY (ID))");
  std::string values;
  // Builds the rows as "(1, 'n'), (2, 'n')" and so on up to 300, enough for the locks to pass the
  // first 256 places.
  for (int32_t id = 1; id <= 300; ++id)
    values += (id > 1 ? ", (" : "(") + std::to_string(id) + ", 'n')";
  Exec(&Db(), "INSERT INTO \"t\" (ID, Name) VALUES " + values);
  // A cursor opened after the rows went in.
  CloseCursor(Cursor);
  Cursor = Db().OpenTable(u"", u"t", false, false);
  Db().StartTransaction({u"t"}, 1000);
  {
    TCursorRow row(Cursor);
    Cursor->First();
    // The guard ends the loop should the cursor never reach its end; 300 rows stay well below it.
    for (int32_t guard = 0; !Cursor->EoF() && guard < 1000; ++guard) {
      // A row locked inside the transaction stays locked until its end.
      Cursor->GetCurrentRow(row.get(), false);
      Cursor->LockRow(row.get(), 0, 0);
      Cursor->Next();
    }
  }
  Session().GetLocks();
  std::vector<std::string> tableLocks;
  int32_t rowLocks = 0;
  for (int32_t i = 0; i < Session().NumLocks(); ++i) {
    const TZQBLock& lock = Session().Locks(i);
    EXPECT_EQ(lock.FDatabaseName, u"db");
    // Skips the lock on the database itself, whose object has another name.
    if (lock.FObjectName != u"t") continue;
    EXPECT_EQ(lock.FObjectType, u"Table");
    // Row locks carry the number of a row and are above 0; locks on the whole table have 0.
    if (lock.FLockType == ZQBRowLockType) {
      ++rowLocks;
      EXPECT_GT(lock.FNumber, 0);
    } else {
      // Only before the row locks.
      EXPECT_EQ(rowLocks, 0);
      EXPECT_EQ(lock.FNumber, 0);
      tableLocks.push_back(U8(ZQBLockTypeText(lock.FLockType)));
    }
  }
  // Shared comes from the open table, Transaction from the transaction started on it.
  EXPECT_EQ(Joined(tableLocks), "Shared\nTransaction\n");
  EXPECT_GE(rowLocks, 300);
  // More than 300 entries do not fit 256 places, so the array has grown a second time: 2 * 256 =
  // 512.
  EXPECT_EQ(Session().LocksCapacity(), 512);
  // The database itself, opened shared, comes first.
  ASSERT_GT(Session().NumLocks(), 0);
  EXPECT_EQ(Session().Locks(0).FObjectType, u"Database");
  EXPECT_EQ(Session().Locks(0).FLockType, 1);
  // Empties the list, which is a matter of the count; the capacity is checked separately below.
  Session().FreeLocks();
  EXPECT_EQ(Session().NumLocks(), 0);
  // The array is kept for the next listing.
  EXPECT_EQ(Session().LocksCapacity(), 512);
  // Ends the transaction and with it the row locks, before TearDown closes the cursor.
  Db().Rollback();
}

TEST_F(ConfigTables, InsideATransactionOneRowObjectEditsEachRowTheCursorMovesTo) {
  Exec(&Db(), "INSERT INTO \"t\" (ID, Name) VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  // Reopened so that the cursor is one opened after the rows went in.
  CloseCursor(Cursor);
  Cursor = Db().OpenTable(u"", u"t", false, false);
  Db().StartTransaction({u"t"}, 1000);
  {
    // Each edit locks the row the cursor stands on, not the one the object
    // held from the edit before.
    TCursorRow row(Cursor);
    Cursor->First();
    for (int32_t guard = 0; !Cursor->EoF() && guard < 10; ++guard) {
      // True reads the row for a change, which inside the transaction locks it.
      Cursor->GetCurrentRow(row.get(), true);
      row[u"Name"]->SetAsString(row[u"Name"]->AsString() + u"x");
      ASSERT_TRUE(Cursor->Update(row.get()));
      Cursor->Next();
    }
  }
  Db().Commit(false, false);
  // Each name has exactly one "x" more, so each row was changed once. An object stuck on its first
  // row would have left "b" and "c" as they were.
  EXPECT_EQ(Joined(Query(&Db(), "SELECT ID, Name FROM \"t\" ORDER BY ID")), "1|ax\n2|bx\n3|cx\n");
}

// Produces a known pattern of reads and follows its counters through the table, the session's list
// and two resets.
TEST_F(ConfigTables, BufferStatisticsShowHitsMissesAndTheirRatioAndResetClearsOnlyOwnCounters) {
  Exec(&Db(), "INSERT INTO \"t\" (ID, Name) VALUES (1, 'a')");
  TZQBTableManager* manager = Db().GetTableManager(static_cast<TZQBBaseTable*>(
      Db().Catalog()->DefaultSchema()->Tables()->FindByName(u"t", true)));
  TZQBRowsetManager* rows = manager->GetRowsetManager();
  ASSERT_NE(rows, nullptr);
  // One read from the file, then two from the cache.
  rows->ClearCache(false);
  Session().ClearStatistics();
  for (int i = 0; i < 3; ++i) {
    bool changed = false;
    TZQBTableFileBuffer* buffer = rows->RetrieveBuffer(1, false, 0, 0, changed);
    ASSERT_NE(buffer, nullptr);
    // Each retrieved buffer is given back before the next round asks for it again.
    rows->ReleaseBuffer(buffer);
  }
  const std::string query =
      "SELECT \"SessionID\", \"SessionName\", \"Hits\", \"Misses\", \"HitRatio\" FROM "
      "\"SessionStatistics\" WHERE \"BufferMgr\" = 'Row'";
  // Starts the expected row with the session's handle, which differs from run to run, and its name
  // "S".
  const std::string session = std::to_string(Session().Handle()) + "|S|";
  // Three reads, one from the file and two from the cache: 2 / 3, rounded to 0.67.
  EXPECT_EQ(Joined(Query(Config(true), query)), session + "2|1|0.67\n");
  Session().GetStatistics();
  // One entry for the rows and one for the index pages; the table has no BLOB columns that would
  // add a third.
  ASSERT_EQ(Session().NumStatistics(), 2);
  EXPECT_EQ(Session().Statistics(0).FBufferManagerName, u"Row");
  // The ratio is kept as a whole number of ten-thousandths and after rounding to two places: 0.67
  // gives 6700, not 6667.
  EXPECT_EQ(Session().Statistics(0).FHitRatio, 6700);
  // The most the cache can hold: the size of one buffer times the number allowed.
  EXPECT_EQ(Session().Statistics(0).FMaxBufferSize, rows->BufferSize() * rows->MaxBufferCount());
  EXPECT_EQ(Session().Statistics(1).FBufferManagerName, u"Index Page");
  Session().FreeStatistics();

  // Another session's ID changes nothing and says so; the own ID clears.
  Exec(&Db(), "RESET SESSION STATISTICS " + std::to_string(Session().Handle() + 1000));
  EXPECT_EQ(Joined(Query(Config(true), query)), session + "2|1|0.67\n");
  bool warned = false;
  // The statement does not fail for an unknown ID, so the only sign of it is an event that starts
  // with the statement's text.
  for (const auto& event : LogEvents(Session()))
    warned =
        warned || event.Description.starts_with(u"RESET SESSION STATISTICS " +
                                                U16(std::to_string(Session().Handle() + 1000)));
  EXPECT_TRUE(warned);
  Exec(&Db(), "RESET SERVER SESSION STATISTICS " + std::to_string(Session().Handle()));
  // No reads at all give a ratio of 0, where a plain division would have been 0 / 0.
  EXPECT_EQ(Joined(Query(Config(true), query)), session + "0|0|0\n");
}

// ---- Cached statements and procedures -----------------------------------------------------------

TEST_F(ConfigTables, FreeingTheCachesNeedsALoginAndAVisibleDatabase) {
  // ErrorCodeOf gives 0 when nothing was raised.
  EXPECT_EQ(zqbsessiontest::ErrorCodeOf([&] { Session().FreeCachedStatementManagers(u"db"); }), 0);
  EXPECT_EQ(zqbsessiontest::ErrorCodeOf([&] { Session().FreeCachedProcedureManagers(u""); }), 0);
  // A name that does not exist gives 401. The database "other", hidden from "u", gives the same
  // code below, so the answer does not reveal that it exists.
  EXPECT_EQ(zqbsessiontest::ErrorCodeOf([&] { Session().FreeCachedStatementManagers(u"nope"); }),
            401);
  // "other" is not visible to "u".
  EXPECT_EQ(
      zqbsessiontest::ErrorCodeOf([&] { UserSession().FreeCachedProcedureManagers(u"other"); }),
      401);
  TZQBLocalSessionManager nobody(Engine.get(), false, true);
  nobody.SetManagerFactory(nullptr);
  nobody.Open(u"host:4", u"Nobody", u"");
  EXPECT_EQ(zqbsessiontest::ErrorCodeOf([&] { nobody.FreeCachedStatementManagers(u""); }), 500);
  nobody.Close();
  // The database still prepares and runs statements.
  EXPECT_EQ(Joined(Query(&Db(), "SELECT COUNT(*) FROM \"t\"")), "0\n");

  // A session whose databases cache prepared statements: an empty name
  // clears the cache of every open database.
  TZQBLocalSessionManager& user = UserSession();
  // Set before the database is opened, so that its manager comes with a statement cache.
  user.SetStatementCacheSize(8);
  auto* database = static_cast<TZQBLocalDatabaseManager*>(user.OpenDatabase(u"db", ltShared));
  ASSERT_NE(database->CachedStatementManagers(), nullptr);
  Query(database, "SELECT COUNT(*) FROM \"t\"");
  // The finished query has left its prepared statement behind, so there is something to free.
  EXPECT_EQ(database->CachedStatementManagers()->Count(), 1);
  user.FreeCachedStatementManagers(u"");
  EXPECT_EQ(database->CachedStatementManagers()->Count(), 0);
  // Fills the cache again, as otherwise the call with the name would have nothing to clear.
  Query(database, "SELECT COUNT(*) FROM \"t\"");
  user.FreeCachedStatementManagers(u"db");
  EXPECT_EQ(database->CachedStatementManagers()->Count(), 0);
  TZQBDatabaseManager* manager = database;
  user.CloseDatabase(manager);
}

// ---- Modules and the chosen migrator ---------------------------------------------------------

TEST_F(ConfigTables, TheMigratorTablesShowTheChosenMigratorsModuleAndModulesShowTheLibrary) {
  // The path is a macro holding the location of a migrator library made for the tests, so this
  // test loads real code.
  Exec(&Db(), std::string("CREATE MODULE \"mig\" PATH '") + ZQB_TEST_MODULE_MIGRATOR + "'");
  // Names the module, which therefore has to be created first.
  Exec(&Db(), "CREATE MIGRATOR \"g\" MODULE \"mig\" DESCRIPTION 'foreign'");
  EXPECT_EQ(Joined(Query(Config(true),
                         "SELECT \"Name\", \"ModuleName\", \"Description\" FROM "
                         "\"Migrators\"")),
            "g|mig|foreign\n");
  EXPECT_EQ(Joined(Query(Config(true),
                         "SELECT \"Name\", \"Type\", \"CharacterSet\", \"FilePath\" "
                         "FROM \"Modules\"")),
            std::string("mig|Migrator|Unicode|") + ZQB_TEST_MODULE_MIGRATOR + "\n");
  // Another user sees the module without its path.
  EXPECT_EQ(Joined(Query(Config(false), "SELECT \"Name\", \"FilePath\" FROM \"Modules\"")),
            "mig|NULL\n");

  // From here on the five migrator tables, empty in the cases above, show what the module reports.
  Session().SetMigrator(u"g");
  const TReadCase cases[] = {
      {true,
       "MigratorParams",
       "SELECT \"Name\", \"Mode\", \"Length\", \"DefaultValue\", \"OrdinalPos\" FROM "
       "\"MigratorParams\"",
       {"Source|In|40|demo|NULL"}},
      {true, "MigratorTables", "SELECT \"Name\" FROM \"MigratorTables\"", {"Customers", "Orders"}},
      {true, "MigratorViews", "SELECT \"Name\" FROM \"MigratorViews\"", {"Cust,View"}},
      {true, "MigratorFunctions", "SELECT \"Name\" FROM \"MigratorFunctions\"", {"F1"}},
      {true, "MigratorProcedures", "SELECT \"Name\" FROM \"MigratorProcedures\"", {"P1"}},
  };
  // The view's name "Cust,View" contains a comma. It has to arrive as one row, so the module's
  // names must not be split at commas.
  for (const TReadCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Joined(Query(Config(true), c.Sql)), Joined(c.Rows));
  }

  // A chosen migrator that is gone: the error reaches the statement, and
  // the table is filled once there is a migrator again.
  Exec(&Db(), "DROP MIGRATOR \"g\"");
  // The session still names "g" although it is dropped. The failure must not leave the table
  // marked as filled, or the next read would show stale rows.
  EXPECT_EQ(zqbsessiontest::ErrorCodeOf(
                [&] { Query(Config(true), "SELECT COUNT(*) FROM \"MigratorTables\""); }),
            401);
  // With no migrator chosen the read works again and finds nothing.
  Session().SetMigrator(u"");
  EXPECT_EQ(Joined(Query(Config(true), "SELECT COUNT(*) FROM \"MigratorTables\"")), "0\n");
}

TEST_F(ConfigTables, SessionStatisticsListTheOpenTablesOfEveryLocalSessionOfTheEngine) {
  TZQBLocalSessionManager& other = UserSession();
  auto* database = static_cast<TZQBLocalDatabaseManager*>(other.OpenDatabase(u"db", ltShared));
  // Opens the same table in the second session, so "t" has to appear once for each session.
  TZQBCursor* cursor = database->OpenTable(u"", u"t", true, false);
  const std::string query =
      "SELECT \"SessionID\", \"SessionName\", \"TableName\", \"BufferMgr\" FROM "
      "\"SessionStatistics\"";
  const std::string mine = std::to_string(Session().Handle()) + "|S|t|";
  const std::string theirs = std::to_string(other.Handle()) + "|U|t|";
  // Two lines for each session, rows before index pages.
  std::vector<std::string> expected = {mine + "Row", mine + "Index Page", theirs + "Row",
                                       theirs + "Index Page"};
  // Sessions come in the order of their handles. If "u" has the lower one, turning the list by two
  // puts its pair first.
  if (other.Handle() < Session().Handle())
    std::rotate(expected.begin(), expected.begin() + 2, expected.end());
  EXPECT_EQ(Joined(Query(Config(true), query)), Joined(expected));
  // The other session is free again after the visit.
  EXPECT_TRUE(other.TryLock(0));
  other.Unlock();
  // The cursor goes before the database it was opened in, and both before the last read.
  zqbsessiondbtest::CloseCursor(*database, cursor);
  TZQBDatabaseManager* manager = database;
  other.CloseDatabase(manager);
  // Filled again at every read: the closed table is gone.
  EXPECT_EQ(Joined(Query(Config(true), query)), mine + "Row\n" + mine + "Index Page\n");
}

}  // namespace
