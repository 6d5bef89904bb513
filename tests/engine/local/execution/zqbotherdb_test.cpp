// Statements of "db" that name a table of another database of the session
// ("d2"."x"): the name binds in d2's catalogue, the rows come from d2, d2 is
// opened only while the statement needs it, and the user's rights on d2 and
// its tables decide as they do for the tables of the user's own database.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbdatabases.h"
#include "engine/catalog/zqbprivileges.h"
#include "engine/catalog/zqbusers.h"
#include "engine/local/session/zqblocalsession.h"
#include "tests/engine/local/execution/zqbstmtworld.h"

namespace {

using zqbstmttest::ErrorCodeOf;
using zqbstmttest::U16;
using zqbstmttest::U8;

class OtherDatabase : public zqbstmttest::TStatementWorld {
 protected:
  void SetUp() override {
    TStatementWorld::SetUp();
    TZQBDatabaseContainer* database = Session().BeginCreateDatabase(u"d2");
    database->SetPath(u"d2");
    Session().EndCreateDatabase(database);
    Other = static_cast<TZQBLocalDatabaseManager*>(Session().OpenDatabase(u"d2", ltShared));
    zqbsessiondbtest::CreateTable(*Other,
                                  "CREATE TABLE \"x\" (\"i\" INTEGER, \"s\" VARCHAR(10), PRIMARY "
                                  "KEY (\"i\"))");
    RunIn(*Other, "INSERT INTO \"x\" VALUES (1, 'one'), (2, 'two'), (3, 'three')");
    CreateTable("CREATE TABLE \"t\" (\"i\" INTEGER, PRIMARY KEY (\"i\"))");
    Run("INSERT INTO \"t\" VALUES (2), (3), (4)");
    Uses = Other->UseCount();
  }
  void TearDown() override {
    TZQBDatabaseManager* closing = Other;
    Other = nullptr;
    if (closing != nullptr) Session().CloseDatabase(closing);
    TStatementWorld::TearDown();
  }
  static void RunIn(TZQBLocalDatabaseManager& Database, const std::string& Text) {
    TZQBLocalStatementManager statement(&Database);
    statement.Prepare(U16(Text));
    std::unique_ptr<TZQBCursor> result(statement.Execute());
  }

  TZQBLocalDatabaseManager* Other = nullptr;
  int32_t Uses = 0;
};

TEST_F(OtherDatabase, RowsComeFromTheNamedDatabaseWhichIsHeldOnlyByTheStatement) {
  const int32_t ownUses = Db().UseCount();
  {
    auto statement = Prepare(
        "SELECT \"t\".\"i\", \"s\" FROM \"t\" INNER JOIN \"d2\".\"x\" ON \"x\".\"i\" = \"t\".\"i\" "
        "ORDER BY \"t\".\"i\"");
    // The prepared statement holds the other database as it holds its own;
    // the catalogue read that bound the names ended with the preparation.
    EXPECT_EQ(Other->UseCount() - Uses, Db().UseCount() - ownUses);
    std::unique_ptr<TZQBCursor> result(statement->Execute());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(CursorColumn(*result, u"s"), (std::vector<std::string>{"two", "three"}));
  }
  EXPECT_EQ(Other->UseCount(), Uses);
  // A name the other database does not have is refused at its token; what
  // was opened for the statement is given back.
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { Prepare("SELECT * FROM \"t\", \"d2\".\"nothere\""); }, &message), 700);
  EXPECT_NE(message.find(u"nothere"), std::u16string::npos) << U8(message);
  EXPECT_EQ(Other->UseCount(), Uses);
  EXPECT_EQ(ErrorCodeOf([&] { Prepare("SELECT \"nocolumn\" FROM \"d2\".\"x\""); }), 700);
  EXPECT_EQ(Other->UseCount(), Uses);
  // A row written there is in that database's table, not in this one's.
  EXPECT_EQ(Run("INSERT INTO \"d2\".\"x\" VALUES (9, 'nine')"), 1);
  EXPECT_EQ(Other->UseCount(), Uses);
  EXPECT_EQ(zqbsessiondbtest::QueryRows(*Other, u"SELECT \"i\" FROM \"x\" WHERE \"i\" = 9"),
            (std::vector<std::string>{"9"}));
  EXPECT_EQ(Column(u"t", u"i"), (std::vector<std::string>{"2", "3", "4"}));
}

TEST_F(OtherDatabase, TheUsersRightsDecideAsForItsOwnTables) {
  TZQBUser* user = Session().BeginCreateUser(u"u");
  user->SetPassword(u"pw");
  Session().EndCreateUser(user);
  zqbsessiondbtest::TSessionDb as(*Engine, u"U");
  as.Session->Logout();
  as.Session->Login(u"u", u"pw");
  auto refused = [&](const std::string& Text, std::u16string* Message = nullptr) {
    return ErrorCodeOf(
        [&] {
          TZQBLocalStatementManager statement(as.Database);
          statement.Prepare(U16(Text));
          std::unique_ptr<TZQBCursor> result(statement.Execute());
        },
        Message);
  };
  EXPECT_EQ(refused("SELECT * FROM \"d2\".\"x\""), 0);
  // Without the right to read a table, the table of the other database is
  // refused with the code the user's own table gets.
  Db().RevokePrivilege(u"Public", u"t", otTable, ZQBPrivilegeAll);
  Other->RevokePrivilege(u"Public", u"x", otTable, ZQBPrivilegeAll);
  const int32_t own = refused("SELECT * FROM \"t\"");
  EXPECT_NE(own, 0);
  EXPECT_EQ(refused("SELECT * FROM \"d2\".\"x\""), own);
  EXPECT_EQ(refused("INSERT INTO \"d2\".\"x\" VALUES (5, 'five')"), own);
  // A database the user may not see does not exist for the user (a session
  // that read the configuration after the change).
  Session().RevokePrivilege(u"Public", u"d2", otDatabase, ZQBPrivilegeAll);
  zqbsessiondbtest::TSessionDb late(*Engine, u"L");
  late.Session->Logout();
  late.Session->Login(u"u", u"pw");
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf(
                [&] {
                  TZQBLocalStatementManager statement(late.Database);
                  statement.Prepare(u"SELECT * FROM \"d2\".\"x\"");
                },
                &message),
            401);
  EXPECT_EQ(message, u"The database d2 does not exist");
  EXPECT_EQ(Other->UseCount(), Uses);
}

}  // namespace
