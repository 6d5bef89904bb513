// The Configuration database's server tables read through the server: its
// sessions, their locks and their buffer statistics, for administrators
// only; SessionStatistics stays empty in the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/remote/zqbremoteworld.h"

namespace zqbserverstatetablestest {
namespace {

using namespace zqbremotetest;

// Runs SQL against the server's Configuration database from a logged-in client and compares the
// rows with what the test's own sessions are doing at that moment. A test starts a server, opens
// two sessions and then goes through Rows, which opens the database, runs one query and closes
// what it opened before it returns. Results are compared as sorted lines of text. The second
// session supplies the contrast: a user who is not an administrator in one test, the holder of an
// open table in the other.
class ServerStateTables : public TRemoteTest {
 protected:
  // The server's output is printed before the base class's TearDown runs; Server is checked first
  // because a test can fail before it has started one.
  void TearDown() override {
    if (HasFailure() && Server) std::fprintf(stderr, "server:\n%s\n", Server->Lines().c_str());
    TRemoteTest::TearDown();
  }
  // Every row of Query in the Configuration database, its columns joined by "|".
  static std::vector<std::string> Rows(TZQBRemoteSessionManager& Session, const std::u16string& Query) {
    TZQBDatabaseManager* db = Session.OpenDatabase(u"Configuration", ltShared);
    std::vector<std::string> rows;
    TZQBStatementManager* statement = db->PrepareStatement(Query);
    {
      // The inner block destroys the row and the cursor before the statement that produced them is
      // freed.
      std::unique_ptr<TZQBCursor> cursor(statement->Execute());
      std::unique_ptr<TZQBCursorRow> row(cursor->CreateRow(true));
      // The limit of 1000 rows ends the loop even when the cursor does not report its end.
      for (cursor->First(); !cursor->EoF() && rows.size() < 1000; cursor->Next()) {
        cursor->GetCurrentRow(row.get(), false);
        std::string text;
        for (int32_t c = 0; c < cursor->CursorColumns()->Count(); ++c) {
          // The row's values are looked up by the position of the source column, not by the cursor
          // column's index c.
          TZQBValue* value =
              row->Values()->Items(cursor->CursorColumns()->GetCursorColumn(c)->SourceColumn()->Position());
          if (c > 0) text += "|";
          text += value->Null() ? "NULL" : U8(value->AsString());
        }
        rows.push_back(text);
      }
    }
    db->FreeStatementManager(statement);
    Session.CloseDatabase(db);
    // The queries have no ORDER BY, so sorting makes the comparison independent of the server's
    // row order. The sort is by character code: "Administrator" comes before "alice".
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(ServerStateTables, ServerSessionsListsEveryClientSessionForAnAdministratorOnly) {
  StartTestServer();
  TZQBRemoteSessionManager& admin = LoggedIn();
  TZQBRemoteSessionManager& other = NewSession();
  other.Login(u"alice", u"alice pw");

  const std::vector<std::string> sessions =
      Rows(admin, u"SELECT \"Name\", \"Description\", \"Connected\", \"Encrypted\", \"IPAddress\", \"User\", "
                  u"\"Process\" FROM \"ServerSessions\"");
  // Both sessions live in this test process, so the same process text is expected in both rows.
  const std::string process = "testhost:" + std::to_string(getpid());
  EXPECT_EQ(sessions, (std::vector<std::string>{
                          "client|test client|TRUE|FALSE|127.0.0.1|Administrator|" + process,
                          "client|test client|TRUE|FALSE|127.0.0.1|alice|" + process,
                      }));
  // Each row's ID is the session's own, and its times are set.
  EXPECT_EQ(Rows(admin, u"SELECT COUNT(*) FROM \"ServerSessions\" WHERE \"ID\" > 0 AND \"Created\" IS NOT NULL "
                        u"AND \"LastConnected\" >= \"Created\""),
            std::vector<std::string>{"2"});
  // A user without administrator rights gets an empty table, not an error.
  EXPECT_EQ(Rows(other, u"SELECT COUNT(*) FROM \"ServerSessions\""), std::vector<std::string>{"0"});

  // A session that goes is no longer listed (the server ends it after the
  // client's close arrives: waited for, at most 20 s).
  other.Logout();
  other.Close();
  std::vector<std::string> users;
  for (int i = 0; i < 400; ++i) {
    users = Rows(admin, u"SELECT \"User\" FROM \"ServerSessions\"");
    if (users == std::vector<std::string>{"Administrator"}) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The loop leaves its last result in users, so a failure here prints which sessions were still
  // listed.
  EXPECT_EQ(users, std::vector<std::string>{"Administrator"});
}

TEST_F(ServerStateTables, LocksAndStatisticsAreTheServerSessionsAndSessionStatisticsStaysEmpty) {
  StartTestServer();
  TZQBRemoteSessionManager& admin = LoggedIn();
  TZQBRemoteSessionManager& holder = LoggedIn();
  TZQBDatabaseManager* db = holder.OpenDatabase(u"db", ltShared);
  {
    // The open table is what puts locks and buffer statistics for t into the holder's session; the
    // block closes it before the database is closed.
    TOpenTable table(db, db->OpenTable(u"", u"t", false, false));
    const std::vector<std::string> locks =
        Rows(admin, u"SELECT \"DatabaseName\", \"ObjectName\", \"ObjectType\", \"LockType\", \"Number\" "
                    u"FROM \"ServerSessionLocks\" WHERE \"ObjectName\" = 't'");
    EXPECT_FALSE(locks.empty());
    // A search with rfind from position 0 can match at the start alone, so this is a prefix test.
    for (const std::string& lock : locks) EXPECT_EQ(lock.rfind("db|t|", 0), 0u) << lock;
    EXPECT_NE(Rows(admin, u"SELECT COUNT(*) FROM \"ServerSessionStatistics\" WHERE \"TableName\" = 't'"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(Rows(admin, u"SELECT COUNT(*) FROM \"SessionStatistics\""), std::vector<std::string>{"0"});
    // Empty even for the session that has a table open and so has statistics in the server.
    EXPECT_EQ(Rows(holder, u"SELECT COUNT(*) FROM \"SessionStatistics\""), std::vector<std::string>{"0"});
  }
  holder.CloseDatabase(db);
  EXPECT_EQ(Rows(admin, u"SELECT COUNT(*) FROM \"ServerSessionLocks\" WHERE \"ObjectName\" = 't'"),
            std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace zqbserverstatetablestest
