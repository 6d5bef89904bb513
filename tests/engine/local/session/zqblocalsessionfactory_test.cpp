// The session over the real local database manager: one manager per database
// whose opens are counted, tables created through the database manager,
// cursors the session makes (the local cursors), rows written through one
// and read back in this session, after a restart and in another process;
// the services the database reaches through the session (user, checks,
// evaluator contexts, log), and what is not built yet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "engine/services/zqblogmgr.h"
#include "tests/engine/local/session/zqbsessiondbworld.h"

namespace {

using namespace zqbsessiondbtest;

class SessionFactory : public TSessionDbWorld {
 protected:
  void CreatePeople() {
    CreateTable("CREATE TABLE \"People\" (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
  }
  void AddPeople(TZQBCursor* Cursor, const std::vector<std::pair<int32_t, std::u16string>>& Rows) {
    for (const auto& [id, name] : Rows) {
      TCursorRow row(Cursor);
      Cursor->InitializeRow(row.get());
      row[u"ID"]->SetAsInteger(id);
      row[u"Name"]->SetAsString(name);
      ASSERT_TRUE(Cursor->Insert(row.get()));
    }
  }
  // "1 Ann, 2 Bob" in the cursor's order.
  static std::string ReadPeople(TZQBCursor* Cursor) {
    std::string out;
    TCursorRow row(Cursor);
    for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) {
      Cursor->GetCurrentRow(row.get(), false);
      if (!out.empty()) out += ", ";
      out += std::to_string(row[u"ID"]->AsInteger()) + " " + U8(row[u"Name"]->AsString());
    }
    return out;
  }
  static std::string ReadPeople(TZQBLocalDatabaseManager& Db) {
    TZQBCursor* cursor = Db.OpenTable(u"", u"People", true, false);
    std::string out = ReadPeople(cursor);
    zqbsessiondbtest::CloseCursor(Db, cursor);
    return out;
  }
};

TEST_F(SessionFactory, OpeningADatabaseTwiceGivesOneManagerThatTheLastCloseCloses) {
  // The fixture holds one open.
  TZQBDatabaseManager* first = Session().OpenDatabase(u"db", ltShared);
  EXPECT_EQ(first, &Db());
  EXPECT_NE(dynamic_cast<TZQBLocalDatabaseManager*>(first), nullptr);
  EXPECT_EQ(Db().UseCount(), 2);
  Session().CloseDatabase(first);
  EXPECT_EQ(first, nullptr);
  EXPECT_TRUE(Db().Opened());
  EXPECT_EQ(Db().UseCount(), 1);
  TZQBDatabaseManager* held = &Db();
  Session().CloseDatabase(held);
  EXPECT_FALSE(Db().Opened());
  // The closed manager stays in the registry and serves the next open.
  TZQBDatabaseManager* again = Session().OpenDatabase(u"db", ltShared);
  EXPECT_EQ(again, &Db());
  EXPECT_TRUE(Db().Opened());
  // The database's folder and catalogue are on disk, in the configuration's
  // folder.
  EXPECT_EQ(U8(Db().GetDatabasePath()), Path("db"));
  EXPECT_TRUE(std::filesystem::exists(Path("db/ZQBDatabase.ZQBCat")));
}

TEST_F(SessionFactory, RowsWrittenThroughASessionCursorAreReadHereAfterARestartAndInAnotherProcess) {
  CreatePeople();
  TZQBCursor* cursor = Db().OpenTable(u"", u"People", false, false);
  ASSERT_NE(cursor, nullptr);
  // The session made a local cursor, registered with the database.
  EXPECT_NE(dynamic_cast<TZQBLocalCursor*>(cursor), nullptr);
  EXPECT_TRUE(Db().Cursors().ObjectExists(cursor->Handle()));
  AddPeople(cursor, {{3, u"Cy"}, {1, u"Ann"}, {2, u"Bob"}});
  // The open cursor is in primary-key order.
  EXPECT_EQ(ReadPeople(cursor), "1 Ann, 2 Bob, 3 Cy");
  CloseCursor(cursor);
  EXPECT_EQ(ReadPeople(Db()), "1 Ann, 2 Bob, 3 Cy");

  // Another process, with its own engine and session on the folder, reads
  // the rows from the files.
  const std::string folder = Path("");
  EXPECT_EQ(RunChild([folder] {
              std::unique_ptr<TZQBEngineManager> engine;
              std::unique_ptr<TSessionDb> other = OpenWorld(engine, folder, u"Other");
              return ReadPeople(*other->Database) == "1 Ann, 2 Bob, 3 Cy" ? 0 : 1;
            }),
            0);

  // A restart of this session: the configuration keeps the database, its
  // catalogue the table and its files the rows.
  Reopen();
  EXPECT_EQ(ReadPeople(Db()), "1 Ann, 2 Bob, 3 Cy");
}

TEST_F(SessionFactory, TheDatabaseReachesTheSessionsUserChecksContextsAndLog) {
  TZQBLocalDatabaseSession& services = *Db().SessionManager();
  EXPECT_EQ(&services, &Session().LocalServices());
  EXPECT_EQ(services.CurrentUser(), Session().CurrentUser());
  EXPECT_EQ(U8(services.GetEffectiveUserName()), "Administrator");
  EXPECT_FALSE(services.IsSystemUser());
  EXPECT_TRUE(services.IsAdministrator(Session().CurrentUser()));
  EXPECT_EQ(services.SessionHandle(), Session().Handle());
  EXPECT_EQ(&services.CompressionManager(), Session().CompressionManager());
  EXPECT_EQ(&services.Evaluator(), static_cast<TZQBExprEvaluator*>(Session().Evaluator()));

  // Internal work as System, and back.
  services.PushCurrentUser();
  services.SetCurrentUser(services.SystemUser());
  EXPECT_TRUE(services.IsSystemUser());
  EXPECT_EQ(U8(Session().GetCurrentUserName()), "Administrator");
  EXPECT_EQ(U8(services.GetCurrentUserName()), "Administrator");
  services.PopCurrentUser();
  EXPECT_EQ(U8(services.SessionDescription()), "test session");
  // Another database of the session: the session's manager, one more use.
  TZQBLocalDatabaseManager* other = services.OpenDatabase(u"db", ltShared);
  EXPECT_EQ(other, &Db());
  EXPECT_EQ(Db().UseCount(), 2);
  other->Close(false);
  EXPECT_EQ(zqbsessiontest::ErrorCodeOf([&] { services.OpenDatabase(u"nodb", ltShared); }), 401);
  EXPECT_FALSE(services.IsSystemUser());

  // Contexts go to the session's evaluator, nested.
  EXPECT_EQ(services.CurrentContext(), nullptr);
  TZQBEvaluatorContext outer;
  services.PushContext(outer);
  TZQBEvaluatorContext* pushed = services.CurrentContext();
  ASSERT_NE(pushed, nullptr);
  EXPECT_EQ(Session().Evaluator()->Context(), pushed);
  services.PushContext(outer);
  EXPECT_NE(services.CurrentContext(), pushed);
  services.PopContext();
  EXPECT_EQ(services.CurrentContext(), pushed);
  services.PopContext();
  EXPECT_EQ(services.CurrentContext(), nullptr);

  // The database's privilege checks are the session's: a user without
  // rights on the database gets 503.
  TZQBUser* user = Session().BeginCreateUser(u"u");
  Session().EndCreateUser(user);
  services.PushCurrentUser();
  services.SetCurrentUser(user);
  std::u16string message;
  EXPECT_EQ(zqbsessiontest::ErrorCodeOf(
                [&] { services.RequireDatabasePrivilege(Db().Database(), 4, u"CREATE TABLE t"); },
                &message),
            503);
  EXPECT_EQ(U8(message),
            "The current user does not have the proper privileges to perform this operation "
            "(CREATE TABLE t)");
  EXPECT_EQ(zqbsessiontest::ErrorCodeOf([&] { services.RequireAdministrator(u"X"); }), 502);
  services.PopCurrentUser();

  // A failed open of a table is logged in the configuration's log under
  // "Open Table" with the logged-in user's name.
  EXPECT_NE(zqbsessiontest::ErrorCodeOf([&] { Db().OpenTable(u"", u"missing", true, false); }), 0);
  TZQBLogManager& log = *Session().LogManager();
  TZQBLogEvent event(&log);
  int32_t function = 0;
  std::u16string userName;
  log.BeginRead();
  for (bool more = log.First(event); more; more = log.Next(event)) {
    function = event.FunctionCode;
    userName = event.UserName;
  }
  log.EndRead();
  EXPECT_EQ(function, ZQBOpenTableFunctionCode);
  EXPECT_EQ(U8(userName), "Administrator");
}

TEST_F(SessionFactory, SecretsOfAStatementAreMarkedAndABadStatementIs700) {
  const std::vector<TZQBTextRange> ranges =
      Session().LocalServices().GetSecretRanges(u"ALTER USER \"Bob\" PASSWORD 'hunter2'");
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].Pos, 27);
  // A text that does not parse still marks its operand.
  EXPECT_FALSE(Session().LocalServices().GetSecretRanges(u"CREATE USER u PASSWORD ?").empty());
  // A statement that does not prepare is 700, logged without its secret.
  std::u16string message;
  EXPECT_EQ(zqbsessiontest::ErrorCodeOf(
                [&] { Db().PrepareStatement(u"SELEC 1 FROM x WHERE PASSWORD 'hunter2'"); },
                &message),
            700);
}

// Running them is the SQL case corpus's (tests/sql).
TEST_F(SessionFactory, StatementsArePreparedByTheLocalStatementManagerOverTheSessionsTables) {
  CreatePeople();
  TZQBStatementManager* query = Db().PrepareStatement(u"SELECT ID, Name FROM \"People\"");
  EXPECT_NE(dynamic_cast<TZQBLocalStatementManager*>(query), nullptr);
  EXPECT_TRUE(Db().StatementManagers().ObjectExists(query->Handle()));
  // A reset of the database's prepared objects reaches the statement.
  Db().ResetManagers();
  Db().FreeStatementManager(query);
  EXPECT_EQ(query, nullptr);
  // A table the catalogue does not have fails the validation.
  EXPECT_EQ(zqbsessiontest::ErrorCodeOf(
                [&] { Db().PrepareStatement(u"SELECT ID FROM \"Nobody\""); }),
            700);
}

TEST_F(SessionFactory, DroppingADatabaseDeletesItsTablesCatalogueLockFileAndEmptyFolder) {
  CreatePeople();
  TZQBCursor* cursor = Db().OpenTable(u"", u"People", false, false);
  AddPeople(cursor, {{1, u"Ann"}});
  CloseCursor(cursor);
  ASSERT_TRUE(std::filesystem::exists(Path("db/People.ZQBTbl")));
  TZQBDatabaseManager* held = &Db();
  Session().CloseDatabase(held);
  World->Database = nullptr;
  Session().DropDatabase(u"db", false);
  // The backup copy of the catalogue stays, as a drop's safety net; nothing
  // else of the database does.
  std::vector<std::string> left;
  if (std::filesystem::exists(Path("db")))
    for (const auto& entry : std::filesystem::directory_iterator(Path("db")))
      left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, (std::vector<std::string>{"ZQBDatabase.ZQBCat.Old"}));
}

}  // namespace
