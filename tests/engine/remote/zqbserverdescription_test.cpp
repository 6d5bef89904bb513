// The column description the server sends with every opened table and
// result: written straight from the cursor's lists, it is byte for byte what
// a copy of the lists with the table's members made plain writes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/foundation/zqbstream.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/remote/zqbserver.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbstmtmgr.h"
#include "tests/engine/remote/zqbremoteworld.h"

namespace zqbremotetest {
namespace {

// The description through copies of the lists, members made plain.
std::vector<uint8_t> DescriptionThroughCopies(TZQBCursor& Cursor) {
  // Both helpers open their stream with the cursor's own character set, so any difference between
  // the two byte vectors comes from the writer called.
  TZQBMemoryStream S(Cursor.CharacterSet());
  ZQBWriteServerCursorDescriptionCopies(S, Cursor);
  // The bytes are copied out because the stream, and its memory, end with this function.
  return std::vector<uint8_t>(S.Memory(), S.Memory() + S.Size());
}

// Kept the same as DescriptionThroughCopies except for the writer, which here takes the cursor's
// lists directly.
std::vector<uint8_t> DescriptionAsSent(TZQBCursor& Cursor) {
  TZQBMemoryStream S(Cursor.CharacterSet());
  ZQBWriteServerCursorDescription(S, Cursor);
  return std::vector<uint8_t>(S.Memory(), S.Memory() + S.Size());
}

class ServerDescription : public TScratchFolderTest {
 public:
  ServerDescription() : TScratchFolderTest("zqbdescription") {}
};

// Runs in one process with a local session and no server: it builds a table, then compares the two
// writers over statement results and over tables opened directly.
TEST_F(ServerDescription, IsWhatCopiesOfTheListsWrite) {
  const std::string folder = Path("config");
  PrepareConfiguration(folder);
  TZQBEngineManager engine;
  engine.Settings().SetConfigPath(U16(folder));
  engine.Open();
  {
    TZQBLocalSessionManager session(&engine, false, true);
    session.SetManagerFactory(nullptr);
    session.Open(u"host:1", u"description", u"description");
    session.Login(u"Administrator", kAdminPassword);
    TZQBDatabaseManager* db = session.OpenDatabase(u"db", ltShared);
    // Statement managers are collected here and freed together at the end, after the cursors they
    // returned are gone.
    std::vector<TZQBStatementManager*> statements;
    auto prepare = [&](const std::u16string& Text, bool Live) {
      statements.push_back(db->PrepareStatement(Text));
      statements.back()->SetWantLiveResult(Live);
      return statements.back();
    };
    // The table mixes a default, NOT NULL, a generated column, a CLOB, a primary key, a unique
    // constraint and a descending index, so the description has more than plain columns to carry.
    // The temporary unique_ptr deletes whatever Execute returns, null included.
    for (const char16_t* text :
         {u"CREATE TABLE \"w\" (ID INTEGER, NAME VARCHAR(20) DEFAULT 'none' NOT NULL, "
          u"PRICE NUMERIC(10,2), TWICE NUMERIC(12,2) GENERATED ALWAYS AS (PRICE * 2), "
          u"NOTE CLOB, MADE TIMESTAMP, PRIMARY KEY (ID), UNIQUE (NAME))",
          u"CREATE INDEX \"ByPrice\" ON \"w\" (PRICE DESC)",
          u"INSERT INTO \"w\" (ID, NAME, PRICE) VALUES (1, 'a', 1.5), (2, 'b', 2.25)"})
      std::unique_ptr<TZQBCursor>(prepare(text, false)->Execute());
    struct TCase {
      const char16_t* Sql;
      bool Live;
    };
    // Besides plain columns these cover a computed column (PRICE * 3), an aggregate and, in the
    // fourth case only, a request for a live result.
    const TCase cases[] = {
        {u"SELECT ID FROM \"t\"", false},
        {u"SELECT * FROM \"w\" WHERE ID = 1", false},
        {u"SELECT NAME, PRICE * 3 AS P FROM \"w\" ORDER BY PRICE", false},
        {u"SELECT * FROM \"w\"", true},
        {u"SELECT COUNT(*) AS N FROM \"w\"", false},
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(U8(c.Sql));
      std::unique_ptr<TZQBCursor> result(prepare(c.Sql, c.Live)->Execute());
      ASSERT_NE(result, nullptr);
      // Read before either writer runs, so that a change made by one of them shows below.
      const int64_t version = result->Columns()->CatalogVersion();
      const std::vector<uint8_t> sent = DescriptionAsSent(*result);
      // Two empty vectors would compare equal and prove nothing.
      EXPECT_FALSE(sent.empty());
      EXPECT_EQ(sent, DescriptionThroughCopies(*result));
      // Writing it leaves the cursor's lists as they were.
      EXPECT_EQ(result->Columns()->CatalogVersion(), version);
      EXPECT_EQ(DescriptionAsSent(*result), sent);
    }
    for (const char16_t* table : {u"t", u"w"}) {
      SCOPED_TRACE(U8(table));
      std::unique_ptr<TZQBCursor> cursor(db->OpenTable(u"", table, true, false));
      ASSERT_NE(cursor, nullptr);
      EXPECT_EQ(DescriptionAsSent(*cursor), DescriptionThroughCopies(*cursor));
      // Taken off the database's list while the unique_ptr still owns it, so the list keeps no
      // pointer to a deleted cursor.
      db->Cursors().RemoveObject(cursor.get(), false);
    }
    // Teardown runs from the inside out: statements, database, session, then the engine once the
    // session object is destroyed.
    for (TZQBStatementManager* s : statements) db->FreeStatementManager(s);
    session.CloseDatabase(db);
    session.Close();
  }
  engine.Close();
}

}  // namespace
}  // namespace zqbremotetest
