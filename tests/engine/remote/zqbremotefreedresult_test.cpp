// A client frees a statement over a server and then moves or reads the
// result cursor it still holds: the stored result went with the statement,
// so the server answers with the closed-cursor error, never reaches the
// freed result, and the session goes on working; freeing the cursor
// afterwards works. (The row count the client already has.)
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/services/zqbstmtmgr.h"
#include "tests/engine/remote/zqbremoteworld.h"

namespace {

using namespace zqbremotetest;

class RemoteFreedResult : public TRemoteTest {
 protected:
  void SetUp() override {
    TRemoteTest::SetUp();
    StartTestServer({});
    Session = &LoggedIn();
    Db = Session->OpenDatabase(u"db", ltShared);
    Run(u"CREATE TABLE \"w\" (ID INTEGER, NAME VARCHAR(20), PRIMARY KEY (ID))");
    std::u16string values;
    for (int i = 1; i <= 40; ++i)
      values += (i > 1 ? u", (" : u"(") + IntToString(i) + u", 'n" + IntToString(100 - i) + u"')";
    Run(u"INSERT INTO \"w\" (ID, NAME) VALUES " + values);
  }
  void Run(const std::u16string& Sql) {
    TZQBStatementManager* s = Db->PrepareStatement(Sql);
    std::unique_ptr<TZQBCursor>(s->Execute());
    Db->FreeStatementManager(s);
  }
  // The code of the engine error Body raises, 0 when none.
  static int32_t ErrorCodeOf(const std::function<void()>& Body, std::u16string& Message) {
    try {
      Body();
    } catch (const EZQBException& E) {
      Message = E.ErrorMsg();
      return E.ErrorCode();
    }
    return 0;
  }
  TZQBRemoteSessionManager* Session = nullptr;
  TZQBDatabaseManager* Db = nullptr;
};

TEST_F(RemoteFreedResult, MovesAndReadsAfterTheStatementWasFreedAreRefused) {
  struct TOperation {
    const char* Name;
    std::function<void(TZQBCursor&)> Run;
  };
  const TOperation operations[] = {
      {"First", [](TZQBCursor& C) { C.First(); }},
      {"Next", [](TZQBCursor& C) { for (int i = 0; i < 40; ++i) C.Next(); }},
      {"Last", [](TZQBCursor& C) { C.Last(); }},
      {"Refresh", [](TZQBCursor& C) { C.Refresh(); }},
      {"field read",
       [](TZQBCursor& C) {
         std::unique_ptr<TZQBCursorRow> row(C.CreateRow(true));
         C.Last();
         C.GetCurrentRow(row.get(), false);
       }},
  };
  const char16_t* kinds[] = {
      u"SELECT ID, NAME FROM \"w\" ORDER BY NAME",
      u"SELECT NAME, COUNT(*) AS N FROM \"w\" GROUP BY NAME",
  };
  for (const char16_t* sql : kinds) {
    for (const TOperation& operation : operations) {
      SCOPED_TRACE(U8(sql) + " " + operation.Name);
      TZQBStatementManager* statement = Db->PrepareStatement(sql);
      statement->SetWantLiveResult(false);
      statement->SetResultRowsToRead(2);
      std::unique_ptr<TZQBCursor> cursor(statement->Execute());
      ASSERT_NE(cursor, nullptr);
      cursor->First();
      Db->FreeStatementManager(statement);
      std::u16string message;
      EXPECT_EQ(ErrorCodeOf([&] { operation.Run(*cursor); }, message), 1000);
      EXPECT_EQ(U8(message),
                "An error occurred with the cursor Query (An attempt was made to access a closed "
                "cursor)");
      // Refused again, then freed.
      EXPECT_EQ(ErrorCodeOf([&] { cursor->Last(); }, message), 1000);
      cursor.reset();
      // The server and the session are whole.
      Run(u"UPDATE \"w\" SET NAME = NAME WHERE ID = 1");
    }
  }
}

}  // namespace
