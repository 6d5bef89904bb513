// The Configuration database's tables read by SELECT through a session: an
// administrator and an ordinary user reading every one of the 29 tables,
// when the tables are filled again, and what none of them ever shows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/catalog/zqbprivileges.h"
#include "engine/services/zqblogmgr.h"
#include "tests/engine/local/session/zqbsessiondbworld.h"

namespace {

using namespace zqbsessiondbtest;

constexpr char16_t kUserPassword[] = u"UserSecret1";

// Every row of a query as text cells ("NULL" for a null) joined by "|".
std::vector<std::string> Query(TZQBDatabaseManager* Database, const std::string& Text) {
  auto& db = *static_cast<TZQBLocalDatabaseManager*>(Database);
  std::vector<std::string> rows;
  TZQBStatementManager* statement = db.PrepareStatement(U16(Text));
  try {
    std::unique_ptr<TZQBCursor> result(statement->Execute());
    if (result) {
      std::unique_ptr<TZQBCursorRow> row(result->CreateRow(true));
      TZQBCursorColumns* columns = result->CursorColumns();
      result->First();
      for (int32_t guard = 0; !result->EoF() && guard < 100000; ++guard) {
        result->GetCurrentRow(row.get(), false);
        std::string line;
        for (int32_t i = 0; i < columns->Count(); ++i) {
          TZQBValue* value =
              row->Values()->Items(columns->GetCursorColumn(i)->SourceColumn()->Position());
          if (i > 0) line += "|";
          line += value->Null() ? "NULL" : U8(value->AsString());
        }
        rows.push_back(line);
        result->Next();
      }
    }
  } catch (...) {
    db.FreeStatementManager(statement);
    throw;
  }
  db.FreeStatementManager(statement);
  return rows;
}

// A statement that gives no rows, run in Database.
void Exec(TZQBDatabaseManager* Database, const std::string& Text) { Query(Database, Text); }

std::string Joined(const std::vector<std::string>& Rows) {
  std::string out;
  for (const std::string& r : Rows) out += r + "\n";
  return out;
}

class ConfigTables : public TSessionDbWorld {
 protected:
  void SetUp() override {
    TSessionDbWorld::SetUp();
    TZQBDatabaseManager* db = &Db();
    Exec(db, "CREATE USER \"u\" PASSWORD 'UserSecret1' DESCRIPTION 'ordinary'");
    Exec(db, "CREATE ROLE \"r\" DESCRIPTION 'readers'");
    Exec(db, "CREATE STORE \"s\" AS LOCAL PATH '" + Path("store_s") + "'");
    Exec(db, "CREATE STORE \"hidden\" AS LOCAL PATH '" + Path("store_h") + "'");
    Exec(db, "CREATE STORE \"rem\" AS REMOTE ADDRESS '127.0.0.1' PORT 12010 USER \"x\" PASSWORD "
            "'RemoteSecret2' STORE \"y\"");
    Exec(db, "CREATE DATABASE \"other\" PATH 'other'");
    Exec(db, "CREATE JOB \"j\" RUN AS \"Administrator\" FROM DATE '2025-01-01' TO DATE "
            "'2030-12-31' ONCE BETWEEN TIME '00:00:00' AND TIME '23:59:59' BEGIN END");
    Session().GrantRole(u"u", u"r");
    Session().GrantPrivilege(u"u", u"db", otDatabase, ZQBPrivilegeSelect);
    Session().GrantPrivilege(u"r", u"s", otStore, ZQBPrivilegeSelect);
    // What Public may see by default, "other" and "hidden" are kept from.
    Session().RevokePrivilege(u"Public", u"other", otDatabase, ZQBPrivilegeSelect);
    Session().RevokePrivilege(u"Public", u"hidden", otStore, ZQBPrivilegeSelect);
    // An open table of "db": its row and index buffers are the session's
    // statistics.
    CreateTable("CREATE TABLE \"t\" (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
    Cursor = Db().OpenTable(u"", u"t", false, false);
    // 1008 is always written as a warning.
    Session().LogEvent(lcError, 1, 1008, u"warning probe");
    Session().LogEvent(lcError, 1, 500, u"error probe");
  }
  void TearDown() override {
    CloseCursor(Cursor);
    if (User) {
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
    if (!User) {
      User = std::make_unique<TZQBLocalSessionManager>(Engine.get(), false, true);
      User->SetManagerFactory(nullptr);
      User->Open(u"host:2", u"U", u"user session");
      User->Login(u"u", kUserPassword);
    }
    return *User;
  }
  TZQBDatabaseManager* Config(bool Administrator) {
    return Administrator ? Session().ConfigDatabaseManager()
                         : UserSession().ConfigDatabaseManager();
  }

  std::unique_ptr<TZQBLocalSessionManager> User;
  TZQBCursor* Cursor = nullptr;
};


const char* const kTables[] = {
    "DataTypes",         "Collations",        "Modules",           "TextFilters",
    "WordGenerators",    "Migrators",         "MigratorParams",    "MigratorTables",
    "MigratorViews",     "MigratorFunctions", "MigratorProcedures", "FileIOStatistics",
    "SessionStatistics", "LogEvents",         "LoggedStatements",  "Backups",
    "ServerSessions",    "ServerSessionLocks", "ServerSessionStatistics", "Updates",
    "Users",             "Roles",             "UserRoles",         "Databases",
    "DatabasePrivileges", "Jobs",             "Stores",            "Files",
    "StorePrivileges"};

struct TReadCase {
  bool Administrator;
  const char* Table;  // every case's query reads this table
  const char* Sql;
  std::vector<std::string> Rows;
};

// Every Configuration table, read by an administrator (A) and by "u" (U).
const TReadCase kReadCases[] = {
    {true, "DataTypes", "SELECT COUNT(*) FROM \"DataTypes\"", {"34"}},
    {false, "DataTypes", "SELECT \"BinarySize\" FROM \"DataTypes\" WHERE \"Name\" = 'BigInt'", {"8"}},
    {true, "Collations", "SELECT \"Description\" FROM \"Collations\" WHERE \"Name\" = 'UNI'",
     {"Unicode (Binary)"}},
    {false, "Collations", "SELECT \"Description\" FROM \"Collations\" WHERE \"Name\" = 'UNI'",
     {"Unicode (Binary)"}},
    {true, "Modules", "SELECT COUNT(*) FROM \"Modules\"", {"0"}},
    {false, "TextFilters", "SELECT COUNT(*) FROM \"TextFilters\"", {"0"}},
    {true, "WordGenerators", "SELECT \"Name\", \"ModuleName\" FROM \"WordGenerators\"",
     {"Default|NULL"}},
    {true, "Migrators", "SELECT COUNT(*) FROM \"Migrators\"", {"0"}},
    // Without SET MIGRATOR the five migrator tables are empty.
    {true, "MigratorParams", "SELECT COUNT(*) FROM \"MigratorParams\"", {"0"}},
    {true, "MigratorTables", "SELECT COUNT(*) FROM \"MigratorTables\"", {"0"}},
    {true, "MigratorViews", "SELECT COUNT(*) FROM \"MigratorViews\"", {"0"}},
    {true, "MigratorFunctions", "SELECT COUNT(*) FROM \"MigratorFunctions\"", {"0"}},
    {true, "MigratorProcedures", "SELECT COUNT(*) FROM \"MigratorProcedures\"", {"0"}},
    {true, "FileIOStatistics",
     "SELECT COUNT(*) FROM \"FileIOStatistics\" WHERE \"FileName\" LIKE '%ZQBConfig.ZQBCfg'", {"1"}},
    {false, "FileIOStatistics", "SELECT COUNT(*) FROM \"FileIOStatistics\"", {"0"}},
    // An unpublished table without BLOB columns: its row and index files.
    {true, "SessionStatistics",
     "SELECT \"DatabaseName\", \"TableName\", \"BufferMgr\" FROM \"SessionStatistics\"",
     {"db|t|Row", "db|t|Index Page"}},
    {false, "SessionStatistics", "SELECT COUNT(*) FROM \"SessionStatistics\"", {"0"}},
    // A warning (1008 always is one) shows no error code; an error does.
    {true, "LogEvents",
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
    {true, "Users", "SELECT \"Name\", \"Password\" FROM \"Users\"",
     {"System|NULL", "Administrator|NULL", "u|NULL"}},
    {false, "Users", "SELECT \"Name\", \"Password\", \"Description\" FROM \"Users\"",
     {"u|NULL|ordinary"}},
    {true, "Roles", "SELECT \"Name\" FROM \"Roles\"", {"Administrators", "Public", "r"}},
    {false, "Roles", "SELECT \"Name\" FROM \"Roles\"", {"Public", "r"}},
    {true, "UserRoles", "SELECT \"Name\", \"GrantedTo\", \"GrantedBy\" FROM \"UserRoles\"",
     {"Administrators|Administrator|System", "Public|u|Administrator", "r|u|Administrator"}},
    {false, "UserRoles", "SELECT \"Name\", \"GrantedTo\" FROM \"UserRoles\"",
     {"Public|u", "r|u"}},
    // Never the Configuration database nor the cursor cache.
    {true, "Databases", "SELECT \"Name\", \"Path\" FROM \"Databases\"", {"db|db", "other|other"}},
    {false, "Databases", "SELECT \"Name\", \"Path\" FROM \"Databases\"", {"db|NULL"}},
    {true, "DatabasePrivileges",
     "SELECT \"GrantedTo\" FROM \"DatabasePrivileges\" WHERE \"Name\" = 'db' AND \"Privilege\" = "
     "'Select'",
     {"System", "Administrators", "Administrator", "Public", "u"}},
    {false, "DatabasePrivileges",
     "SELECT \"Name\", \"Privilege\", \"GrantedTo\" FROM \"DatabasePrivileges\"",
     {"db|Select|Public", "db|Select|u"}},
    // Not a server: no job is enabled, none has a next run.
    {true, "Jobs", "SELECT \"Name\", \"Type\", \"Enabled\", \"NextRun\" FROM \"Jobs\"",
     {"j|Once|FALSE|NULL"}},
    {false, "Jobs", "SELECT COUNT(*) FROM \"Jobs\"", {"0"}},
    // Never __Temp_Files; "u" sees what Public or its role may read.
    {true, "Stores", "SELECT \"Name\", \"Type\", \"Password\" FROM \"Stores\"",
     {"s|Local|NULL", "hidden|Local|NULL", "rem|Remote|NULL"}},
    {false, "Stores", "SELECT \"Name\", \"Path\", \"Address\" FROM \"Stores\"",
     {"s|NULL|NULL", "rem|NULL|NULL"}},
    // The privileges of __Temp_Files are listed.
    {true, "StorePrivileges",
     "SELECT COUNT(*) FROM \"StorePrivileges\" WHERE \"Name\" = '__Temp_Files'", {"4"}},
    {false, "StorePrivileges", "SELECT \"Name\", \"GrantedTo\" FROM \"StorePrivileges\"",
     {"s|Public", "s|r", "rem|Public"}},
};

TEST_F(ConfigTables, EveryTableShowsAnAdministratorAndAUserWhatEachMaySee) {
  // Every table has a case.
  for (const char* table : kTables) {
    bool found = false;
    for (const TReadCase& c : kReadCases) found = found || std::string(c.Table) == table;
    EXPECT_TRUE(found) << table;
  }
  for (const TReadCase& c : kReadCases) {
    SCOPED_TRACE(std::string(c.Administrator ? "administrator: " : "user: ") + c.Sql);
    EXPECT_EQ(Joined(Query(Config(c.Administrator), c.Sql)), Joined(c.Rows));
  }
}

TEST_F(ConfigTables, EveryTableReadsWhole) {
  for (bool administrator : {true, false})
    for (const char* table : kTables)
      EXPECT_NO_THROW(Query(Config(administrator), std::string("SELECT * FROM \"") + table + "\""))
          << table;
}

}  // namespace
