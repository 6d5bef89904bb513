// EXPORT TABLE and IMPORT TABLE as SQL statements through a real session:
// the file that lands in the store's folder byte for byte, every clause of
// the grammar, the status messages, a failed or stopped export that keeps
// the earlier file of its name, and the refusals: a file name that leaves
// the store (1306), a read-only table (403 before a row is read), a system
// table (200), a bad pattern (1400), the store privileges of a user who is
// no administrator (503).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbprivileges.h"
#include "engine/catalog/zqbstores.h"
#include "engine/catalog/zqbusers.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "tests/engine/local/execution/zqbstmtworld.h"

namespace zqbimpexp_test {

namespace {

using namespace zqbstmttest;
using zqbsessiondbtest::U16;
using zqbsessiondbtest::U8;

std::string Unicode(const std::u16string& Text) {
  std::string out("\xFF\xFE", 2);
  for (char16_t c : Text) {
    out.push_back(char(c & 0xFF));
    out.push_back(char(c >> 8));
  }
  return out;
}

class SqlImportExport : public TStatementWorld {
 protected:
  void SetUp() override {
    TStatementWorld::SetUp();
    TZQBStore* store = Session().BeginCreateStore(u"s");
    store->SetPath(u"s");
    Session().EndCreateStore(store);
    CreateTable("CREATE TABLE \"t\" (\"i\" INTEGER, \"s\" VARCHAR(20), PRIMARY KEY (\"i\"))");
    CreateTable("CREATE TABLE \"t2\" (\"i\" INTEGER, \"s\" VARCHAR(20))");
    Run("INSERT INTO \"t\" VALUES (1, 'x,\"y\"'), (2, NULL), (3, '')");
    Session().SetOnStatusMessage([this](const std::u16string& Text) { Messages.push_back(U8(Text)); });
  }
  std::string File(const std::string& Name) { return ReadText("s/" + Name); }
  void WriteFile(const std::string& Name, const std::string& Text) {
    std::filesystem::create_directories(Path("s"));
    WriteText("s/" + Name, Text);
  }
  bool Exists(const std::string& Name) { return std::filesystem::exists(Path("s/" + Name)); }
  std::vector<std::string> Rows(const std::u16string& Table) {
    std::vector<std::string> i = Column(Table, u"i");
    std::vector<std::string> s = Column(Table, u"s");
    std::vector<std::string> rows;
    for (size_t n = 0; n < i.size(); ++n) rows.push_back(i[n] + "|" + s[n]);
    return rows;
  }
  std::vector<std::string> Messages;
};

TEST_F(SqlImportExport, AUnicodeExportWithHeadersComesBackThroughUseHeaders) {
  ASSERT_EQ(Session().CharacterSet(), 1);
  Run("EXPORT TABLE \"t\" TO \"t.csv\" IN STORE \"s\" INCLUDE HEADERS");
  EXPECT_EQ(File("t.csv"), Unicode(u"\"i\",\"s\"\r\n1,\"x,\"\"y\"\"\"\r\n2,\r\n3,\"\"\r\n"));
  EXPECT_FALSE(Exists("t.csv.Tmp"));
  EXPECT_EQ(Messages, (std::vector<std::string>{"Exporting the table t...",
                                                "The table t was exported successfully"}));
  Messages.clear();
  Run("IMPORT TABLE \"t2\" FROM \"t.csv\" IN STORE \"s\" USE HEADERS");
  EXPECT_EQ(Rows(u"t2"), (std::vector<std::string>{"1|x,\"y\"", "2|NULL", "3|"}));
  EXPECT_EQ(Messages, (std::vector<std::string>{"Importing the table t2...",
                                                "The table t2 was imported successfully"}));
}

TEST_F(SqlImportExport, EveryClauseOfTheGrammarReachesTheTransfer) {
  CreateTable(
      "CREATE TABLE \"ty\" (\"i\" INTEGER, \"b\" BOOLEAN, \"d\" DECIMAL(10,2), \"dt\" DATE, "
      "\"tm\" TIME)");
  Run("INSERT INTO \"ty\" VALUES (1, TRUE, 2.5, DATE '2024-03-01', TIME '14:30:00')");
  const std::string clauses =
      " (\"i\", \"b\", \"d\", \"dt\", \"tm\") FORMAT DELIMITED ENCODING ANSI DELIMITER CHAR '|' "
      "QUOTE CHAR '#' DATE FORMAT 'dd.mm.yyyy' TIME FORMAT 'hh:mm n' AM LITERAL 'a' PM LITERAL 'p' "
      "DECIMAL CHAR ',' BOOLEAN TRUE LITERAL 'J' FALSE LITERAL 'N'";
  Run("EXPORT TABLE \"ty\" TO \"ty.txt\" IN STORE \"s\"" + clauses + " INCLUDE HEADERS MAX ROWS 5");
  EXPECT_EQ(File("ty.txt"), "#i#|#b#|#d#|#dt#|#tm#\r\n1|J|2,5|01.03.2024|02:30 p\r\n");
  Run("DELETE FROM \"ty\"");
  Run("IMPORT TABLE \"ty\" FROM \"ty.txt\" IN STORE \"s\"" + clauses + " USE HEADERS MAX ROWS -1");
  EXPECT_EQ(Query("SELECT \"b\", \"d\", \"dt\", \"tm\" FROM \"ty\"", u"d"),
            (std::vector<std::string>{"2.5"}));
  EXPECT_EQ(Query("SELECT \"tm\" FROM \"ty\"", u"tm"), (std::vector<std::string>{"14:30"}));
  // XML with and without the columns section, and MAX ROWS.
  Run("EXPORT TABLE \"t\" TO \"t.xml\" IN STORE \"s\" FORMAT XML ENCODING ANSI MAX ROWS 1");
  EXPECT_EQ(File("t.xml"), "<table>\r\n<row>\r\n<i>1</i>\r\n<s>\"x,&quot;y&quot;\"</s>\r\n"
                           "</row>\r\n</table>\r\n");
  Run("EXPORT TABLE \"t\" TO \"t.xml\" IN STORE \"s\" FORMAT XML INCLUDE HEADERS");
  Run("IMPORT TABLE \"t2\" FROM \"t.xml\" IN STORE \"s\" FORMAT XML ENCODING AUTO USE HEADERS MAX "
      "ROWS 2");
  EXPECT_EQ(Rows(u"t2"), (std::vector<std::string>{"1|x,\"y\"", "2|NULL"}));
}

TEST_F(SqlImportExport, AFailedOrStoppedExportKeepsTheEarlierFile) {
  Run("EXPORT TABLE \"t\" TO \"t.csv\" IN STORE \"s\" ENCODING ANSI");
  const std::string earlier = File("t.csv");
  ASSERT_EQ(earlier, "1,\"x,\"\"y\"\"\"\r\n2,\r\n3,\"\"\r\n");
  Messages.clear();
  // A bad date pattern is 1400; the file of the name stays as it was.
  EXPECT_EQ(ErrorCodeOf([&] {
              Run("EXPORT TABLE \"t\" TO \"t.csv\" IN STORE \"s\" DATE FORMAT 'yyyy-qq-dd'");
            }),
            1400);
  EXPECT_EQ(File("t.csv"), earlier);
  EXPECT_FALSE(Exists("t.csv.Tmp"));
  EXPECT_EQ(Messages.back(), "The export of the table t did not complete");
  // A stop through the progress handler cancels the file as well.
  Session().SetProgressInterval(0);
  Session().SetOnProgress([](int32_t, bool& Continue) { Continue = false; });
  Run("EXPORT TABLE \"t\" TO \"t.csv\" IN STORE \"s\" ENCODING UNICODE");
  Session().SetOnProgress({});
  EXPECT_EQ(File("t.csv"), earlier);
  EXPECT_FALSE(Exists("t.csv.Tmp"));
  EXPECT_EQ(Messages.back(), "The export of the table t did not complete");
  // A stopped import is no error either: it reports that it did not
  // complete and keeps what it read.
  Session().SetOnProgress([](int32_t, bool& Continue) { Continue = false; });
  Run("IMPORT TABLE \"t2\" FROM \"t.csv\" IN STORE \"s\"");
  Session().SetOnProgress({});
  EXPECT_EQ(Messages.back(), "The import of the table t2 did not complete");
  EXPECT_LE(Rows(u"t2").size(), 3u);
  Run("DELETE FROM \"t2\"");
  // The same pattern on import is 1400 before a row is read.
  EXPECT_EQ(ErrorCodeOf([&] {
              Run("IMPORT TABLE \"t2\" FROM \"t.csv\" IN STORE \"s\" TIME FORMAT 'hh:mm:ss.zz'");
            }),
            1400);
  EXPECT_TRUE(Rows(u"t2").empty());
}

TEST_F(SqlImportExport, FileNamesThatLeaveTheStoreAreRefused) {
  for (const std::string bad : {"../x.csv", "a/b.csv", "a\\b.csv", "c:x.csv", "..", "."}) {
    SCOPED_TRACE(bad);
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { Run("EXPORT TABLE \"t\" TO \"" + bad + "\" IN STORE \"s\""); },
                          &message),
              1306);
    EXPECT_EQ(message.rfind(u"Error with the store s (", 0), 0u) << U8(message);
    EXPECT_EQ(ErrorCodeOf([&] { Run("IMPORT TABLE \"t2\" FROM \"" + bad + "\" IN STORE \"s\""); }),
              1306);
  }
  EXPECT_FALSE(std::filesystem::exists(Path("x.csv")));
}

TEST_F(SqlImportExport, ReadOnlyAndSystemTablesTakeNoRows) {
  WriteFile("rows.csv", "7,seven\r\n");
  Db().Catalog()->FindTable(nullptr, u"t2", nullptr, false, true)->SetReadOnly(true);
  Messages.clear();
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { Run("IMPORT TABLE \"t2\" FROM \"rows.csv\" IN STORE \"s\""); },
                        &message),
            403);
  EXPECT_NE(message.find(u"(IMPORT TABLE t2)"), std::u16string::npos) << U8(message);
  EXPECT_TRUE(Messages.empty());
  // A read-only table still exports.
  Run("EXPORT TABLE \"t2\" TO \"ro.csv\" IN STORE \"s\"");
  EXPECT_TRUE(Exists("ro.csv"));
  Db().Catalog()->FindTable(nullptr, u"t2", nullptr, false, true)->SetReadOnly(false);
  // A system table: refused for every user but System.
  EXPECT_EQ(ErrorCodeOf([&] {
              Run("IMPORT TABLE \"Information\".\"Tables\" FROM \"rows.csv\" IN STORE \"s\"");
            }),
            200);
  // A missing file is the store's error; nothing changes.
  EXPECT_NE(ErrorCodeOf([&] { Run("IMPORT TABLE \"t2\" FROM \"none.csv\" IN STORE \"s\""); }),
            0);
  EXPECT_TRUE(Rows(u"t2").empty());
}

TEST_F(SqlImportExport, StorePrivilegesDecideForOtherUsers) {
  TZQBUser* user = Session().BeginCreateUser(u"u");
  user->SetPassword(u"pw");
  Session().EndCreateUser(user);
  WriteFile("rows.csv", "7,seven\r\n");
  zqbsessiondbtest::TSessionDb other(*Engine, u"U");
  other.Session->Logout();
  other.Session->Login(u"u", u"pw");
  auto run = [&](const std::string& Text) {
    TZQBLocalStatementManager statement(other.Database);
    statement.Prepare(U16(Text));
    std::unique_ptr<TZQBCursor> result(statement.Execute());
  };
  // Public may read the tables and the store, write the tables, but create
  // nothing in the store.
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { run("EXPORT TABLE \"t\" TO \"u.csv\" IN STORE \"s\""); }, &message),
            503);
  EXPECT_EQ(message, u"The current user does not have the proper privileges to perform this "
                     u"operation (EXPORT TABLE t)");
  EXPECT_FALSE(Exists("u.csv"));
  run("IMPORT TABLE \"t2\" FROM \"rows.csv\" IN STORE \"s\"");
  EXPECT_EQ(Rows(u"t2"), (std::vector<std::string>{"7|seven"}));
  Session().GrantPrivilege(u"u", u"s", otStore, ZQBPrivilegeCreate);
  run("EXPORT TABLE \"t\" TO \"u.csv\" IN STORE \"s\"");
  EXPECT_TRUE(Exists("u.csv"));
  // A store the user sees (Execute) without Select: nothing is read from it.
  Session().RevokePrivilege(u"Public", u"s", otStore, ZQBPrivilegeSelect);
  Session().GrantPrivilege(u"u", u"s", otStore, ZQBPrivilegeExecute);
  EXPECT_EQ(ErrorCodeOf([&] { run("IMPORT TABLE \"t2\" FROM \"rows.csv\" IN STORE \"s\""); }), 503);
  EXPECT_EQ(Rows(u"t2").size(), 1u);
}

}  // namespace

namespace {

TEST_F(SqlImportExport, ATableOfAnotherDatabaseIsOpenedOnlyForTheStatement) {
  TZQBDatabaseContainer* database = Session().BeginCreateDatabase(u"d2");
  database->SetPath(u"d2");
  Session().EndCreateDatabase(database);
  auto* other = static_cast<TZQBLocalDatabaseManager*>(Session().OpenDatabase(u"d2", ltShared));
  zqbsessiondbtest::CreateTable(*other, "CREATE TABLE \"x\" (\"i\" INTEGER, \"s\" VARCHAR(20))");
  const int32_t uses = other->UseCount();
  Run("EXPORT TABLE \"t\" TO \"t.csv\" IN STORE \"s\" ENCODING ANSI");
  Run("IMPORT TABLE \"d2\".\"x\" FROM \"t.csv\" IN STORE \"s\"");
  EXPECT_EQ(other->UseCount(), uses);
  // A failure inside the statement gives the other database back as well.
  EXPECT_EQ(ErrorCodeOf([&] { Run("IMPORT TABLE \"d2\".\"x\" FROM \"t.csv\" IN STORE \"none\""); }),
            401);
  EXPECT_EQ(other->UseCount(), uses);
  Run("EXPORT TABLE \"d2\".\"x\" TO \"x.csv\" IN STORE \"s\" ENCODING ANSI");
  EXPECT_EQ(File("x.csv"), File("t.csv"));
  EXPECT_EQ(other->UseCount(), uses);
  TZQBDatabaseManager* manager = other;
  Session().CloseDatabase(manager);
}

}  // namespace

}  // namespace zqbimpexp_test
