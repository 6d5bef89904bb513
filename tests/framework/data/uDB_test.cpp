// The application database object on a real local database: connecting from
// "DatabaseSettings.ini" and from the registry, logging a person on against
// the People table, the outcome texts of the SQL services, the framework
// query, the catalogue lookups and logs, backup and delimited files, and the
// error report against a loopback capture server.
#include <sys/stat.h>

#include <fstream>

#include "framework/data/uDB.h"
#include "platform/core/zqbinifiles.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbprotect.h"
#include "tests/framework/data/ukvdataworld.h"

namespace {

using namespace kvtest;

class TDBObjectTest : public TDataWorldTest {};

std::u16string FirstValue(const std::u16string& SQL) {
  TkvQuery* q = DBExecQ();
  q->RefreshData(SQL);
  const std::u16string v = q->DataPresent() ? q->Fields(0)->AsString() : u"(none)";
  q->CloseUnprepare();
  return v;
}

// ---- Connect, log on, disconnect ------------------------------------------------------------

TEST_F(TDBObjectTest, ConnectsLocallyLogsOnAndDisconnects) {
  TkvDBObject* db = ConnectLocal();
  ASSERT_TRUE(DBConnected);
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(db->DatabaseName(), u"app");
  EXPECT_EQ(db->ConnectionDetails(), U16(Path("config")));
  EXPECT_EQ(db->TableFieldNamesList(u"People"), u"\"ID\", \"FullName\", \"Password\", \"SecurityLevelID\"");
  EXPECT_TRUE(db->FieldExists(u"People", u"SecurityLevelID")) << "the last column";
  EXPECT_FALSE(db->FieldExists(u"People", u"fullname")) << "exact names only";

  Dialogs.LogOns.push_back({u"Ada Smith", u"ada pw"});
  EXPECT_TRUE(db->LogOn());
  const int32_t ada = std::stoi(U8(FirstValue(u"SELECT ID FROM People WHERE FullName = 'Ada Smith'")));
  EXPECT_EQ(db->AuthorID(), ada);
  EXPECT_EQ(db->GetSecurityLevel(), 3);
  EXPECT_EQ(db->AuthorName(), u"Ada Smith");
  EXPECT_FALSE(db->LogOn()) << "somebody is logged on already";
  EXPECT_EQ(FirstValue(u"SELECT COUNT(*) FROM EditHistory"), u"1");
  const std::u16string change = FirstValue(u"SELECT ChangeType FROM EditHistory");
  EXPECT_EQ(change, (u"Log On " + ProgramFileVersionText()).substr(0, 37));
  EXPECT_EQ(FirstValue(u"SELECT LinkTable || ':' || CAST(LinkID AS VARCHAR(9)) || ':' || CAST(StatusID AS "
                       u"VARCHAR(9)) FROM EditHistory"),
            u"People:" + U16(std::to_string(ada)) + u":3");

  db->Disconnect();
  EXPECT_FALSE(DBConnected);
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(db->AuthorID(), 0);
  EXPECT_EQ(RunSQL(u"SELECT 1"), u"Not connected to database, unable to run query");
}

TEST_F(TDBObjectTest, AWrongPasswordDisconnectsWithItsMessage) {
  TkvDBObject* db = ConnectLocal();
  Dialogs.LogOns.push_back({u"Ada Smith", u"wrong"});
  EXPECT_FALSE(db->LogOn());
  EXPECT_EQ(Dialogs.Messages.back(), u"Could not log on, terminating.");
  EXPECT_FALSE(DBConnected);
}

TEST_F(TDBObjectTest, AFailedSessionConnectIsShownAndLeavesItDisconnected) {
  TkvDBObject* db = DBObject();
  db->ConnectPauseMs = 0;
  db->SetCharacterSet(csUnicode);
  db->Connect(u"", u"app", u"app", u"not the password", U16(Path("config")), 12010, u"Administrator", u"");
  EXPECT_FALSE(DBConnected);
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_NE(Dialogs.Messages.front().find(u"First stage Database Connection Error: \rSession Connection Failed LINE: uDB3044"),
            std::u16string::npos);
}

TEST_F(TDBObjectTest, AccessorsWhileNotConnectedGiveTheirFixedTexts) {
  TkvDBObject* db = DBObject();
  auto message = [](auto Step) {
    try {
      Step();
    } catch (const Exception& e) {
      return e.Message();
    }
    return std::u16string(u"(nothing raised)");
  };
  EXPECT_EQ(message([&] { db->GetExecQ(); }),
            u"Cannot access \"Execution Query\" Object as the database is not connected");
  EXPECT_EQ(message([&] { db->GetScript(); }), u"Database is not yet connected, cannot access SQL Script object.");
  EXPECT_EQ(message([&] { db->GetStoredProc(); }),
            u"Database is not yet connected, cannot access Stored Procedure Object.");
  EXPECT_EQ(db->GetSecurityLevel(), 0);
  EXPECT_EQ(Dialogs.Messages.back(), u"Database is not yet connected, cannot access Security Level");
  EXPECT_EQ(message([&] { SystemIniFile(); }),
            u"Ini-file storage system created, but the database is not connected. Called by: TApplication ");
  EXPECT_EQ(RunSQL(u"SELECT 1"), u"Not connected to database, unable to run query");
  EXPECT_FALSE(db->TableExists(u"People", true));
  EXPECT_EQ(db->AuthorName(), u"");
}

TEST_F(TDBObjectTest, PickerConnectsFromDatabaseSettingsAndKeepsThePasswordProtected) {
  const std::string ini = Path("user") + "/DatabaseSettings.ini";
  {
    std::ofstream out(ini, std::ios::binary);
    out << "[]\r\nDatabaseName=app\r\nConfigFolder=" << Path("config") << "\r\nLoginPassword=admin secret\r\n";
  }
  TkvDBObject* db = DBObject();
  db->ConnectPauseMs = 0;
  db->SetCharacterSet(csUnicode);
  TkvDatabasePick answer;
  answer.DatabaseName = u"app";
  answer.ConfigFolder = U16(Path("config"));
  answer.DBPassword = kAdmin;
  answer.Apply = true;
  Dialogs.Picks.push_back(answer);
  db->PickDatabase();
  // The picker saw the file's values, the clear password among them.
  EXPECT_EQ(Dialogs.LastPickShown.DatabaseName, u"app");
  EXPECT_EQ(Dialogs.LastPickShown.DBPassword, kAdmin);
  EXPECT_EQ(Dialogs.LastPickShown.Port, 12010);
  EXPECT_TRUE(Dialogs.LastPickShown.CloseButtonEnabled);
  EXPECT_TRUE(DBConnected);
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Done");
  std::ifstream in(ini, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("admin secret"), std::string::npos) << text;
  EXPECT_NE(text.find("LoginPassword=ZQBP1:"), std::string::npos) << text;
  EXPECT_NE(text.find("RemotePort=12010"), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  TIniFile back(ini);
  std::u16string clear;
  ASSERT_TRUE(UnprotectText(back.ReadString(u"", u"LoginPassword", u""), clear));
  EXPECT_EQ(clear, kAdmin);
}

TEST_F(TDBObjectTest, AnUnwritableDatabaseSettingsFileIsReportedAndTheConnectionKept) {
  WriteText("afile", "a file where the folder should be");
  TkvDBObject* db = DBObject();
  db->ConnectPauseMs = 0;
  db->SetCharacterSet(csUnicode);
  db->ProfileFile = Path("afile") + "/DatabaseSettings.ini";
  TkvDatabasePick answer;
  answer.DatabaseName = u"app";
  answer.ConfigFolder = U16(Path("config"));
  answer.DBPassword = kAdmin;
  answer.Apply = true;
  Dialogs.Picks.push_back(answer);
  db->PickDatabase();
  EXPECT_TRUE(DBConnected);
  EXPECT_EQ(Dialogs.Messages.back(),
            u"Unable to write to ini, due to Operating system limitations, your settings will not be saved, sorry");
}

TEST_F(TDBObjectTest, ConnectsFromTheRegistrySettingsOfTheTitle) {
  {
    TRegistryStore reg;
    ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Ulmex\\Tool", true));
    reg.WriteString(u"DatabaseName", u"app");
    reg.WriteString(u"DatabasePath", U16(Path("config")));
    reg.WriteString(u"RemoteIP", u"");
    reg.WriteInteger(u"Port", 12010);
    reg.WriteString(u"DBP", kAdmin);  // in the clear: read, then stored protected
  }
  TkvDBObject* db = DBObject();
  db->ConnectPauseMs = 0;
  db->SetCharacterSet(csUnicode);
  db->Connect(u"Tool");
  EXPECT_TRUE(DBConnected);
  EXPECT_EQ(db->Session()->LoginUser(), u"Administrator");
  TRegistryStore reg;
  ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Ulmex\\Tool", false));
  EXPECT_TRUE(IsProtectedText(reg.ReadString(u"DBP")));
}

TEST_F(TDBObjectTest, NoRegistrySettingsAsksWhetherToSetThemAndStillConnects) {
  Dialogs.Questions.push_back({u"Unable to find Registry settings for App \"Nothing\", do you want to set these now?", false});
  TkvDBObject* db = DBObject();
  db->ConnectPauseMs = 0;
  db->Connect(u"Nothing");
  EXPECT_FALSE(DBConnected);
}

TEST_F(TDBObjectTest, RemoteTimeoutsAskFromTheTenth) {
  TkvDBObject* db = ConnectLocal();
  bool stay = false;
  for (int i = 1; i <= 9; ++i) {
    db->Session()->OnRemoteTimeout(db->Session(), stay);
    EXPECT_TRUE(stay);
  }
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Sorry the database process is taking longer than expected");
  Dialogs.Questions.push_back({u"Database process is very slow. Stay Connected?", false});
  db->Session()->OnRemoteTimeout(db->Session(), stay);
  EXPECT_FALSE(stay);
}

TEST_F(TDBObjectTest, EngineTextsAreTheirFixedForms) {
  TkvDBObject* db = ConnectLocal();
  EXPECT_EQ(db->Engine()->EngineVersion(), ProgramFileVersionText() + u" (64bit-Exe)");
  const std::u16string ini = db->Engine()->IniString();
  EXPECT_EQ(ini.rfind(u"[Server Properties]\rCharacter Set=1\rCatalog File Folder=", 0), 0u) << U8(ini);
  EXPECT_NE(ini.find(u"\rSession Timeout=3000\r"), std::u16string::npos);
  EXPECT_NE(ini.find(u"\rDead Session Expiration=60\r"), std::u16string::npos);
  EXPECT_NE(ini.find(u"\rRun Jobs=-1\rThread Cache Size="), std::u16string::npos);
  EXPECT_NE(ini.back(), u'\r');
}

// ---- SQL execution services -----------------------------------------------------------------

TEST_F(TDBObjectTest, OutcomeTextsOfTheSQLServices) {
  TkvDBObject* db = ConnectLocal();
  struct TCase {
    std::u16string SQL;
    std::u16string Outcome;  // exact, or the prefix when Prefix
    bool Prefix;
    bool Single = false;  // through ExecData alone
  };
  const std::vector<TCase> cases = {
      {u"INSERT INTO Items (N, Name) VALUES (1, 'one')", u"SQL Executed OK, 1 rows affected.", false, true},
      {u"UPDATE Items SET Name = 'none' WHERE N = 99", u"SQL Executed OK", false, true},
      {u"INSERT INTO NoSuchTable VALUES (1)", u"\"ExecData\" SQL execution raised an error: ZorbricDB Error #", true,
       true},
      {u"INSERT INTO Items (N, Name) VALUES (2, 'two')!\rINSERT INTO Items (N, Name) VALUES (3, 'th!ree')!",
       u"Running multipart SQL Statement.\r SQL Executed OK, 1 rows affected.\r SQL Executed OK, 1 rows affected.",
       false},
      {u"DELETE FROM Items WHERE N = 3", u"Running simple SQL Statement.\r SQL Executed OK, 1 rows affected.", false},
      {u"SCRIPT BEGIN EXECUTE IMMEDIATE 'DELETE FROM Items WHERE N = 2'; END", u"Running Script.\r Script executed ok",
       false},
      {u"SCRIPT BEGIN RAISE ERROR CODE 10005 MESSAGE 'bad'; END", u"Running Script.\r Script generated error: ", true},
  };
  for (const TCase& c : cases) {
    const std::u16string outcome = c.Single ? db->ExecData(c.SQL) : db->ExecuteMultipartSQLStatementOrScript(c.SQL);
    if (c.Prefix)
      EXPECT_EQ(outcome.rfind(c.Outcome, 0), 0u) << U8(c.SQL) << " -> " << U8(outcome);
    else
      EXPECT_EQ(outcome, c.Outcome) << U8(c.SQL);
  }
  EXPECT_EQ(FirstValue(u"SELECT COUNT(*) FROM Items"), u"2");
  // RunSQL: only "SCRIPT" in capitals at the very start goes to ExecScript.
  EXPECT_EQ(RunSQL(u"INSERT INTO Items (N, Name) VALUES (5, 'five')"), u"SQL Executed OK, 1 rows affected.");
  EXPECT_EQ(RunSQL(u"script begin end").rfind(u"\"ExecData\" SQL execution raised an error: ", 0), 0u);
  EXPECT_EQ(RunSQL(u"SCRIPT BEGIN END"), u"Script executed ok");
  EXPECT_EQ(RunSQLFmt(u"DELETE FROM Items WHERE N = %d", {5}), u"SQL Executed OK, 1 rows affected.");
  ASSERT_FALSE(Dialogs.Messages.empty()) << "the failing script shows its box";
  EXPECT_EQ(Dialogs.Messages.front().rfind(u"Exec Script caused error: ", 0), 0u);
}

TEST_F(TDBObjectTest, MultipartSplitLeavesQuotedSeparatorsAndDropsTheCharacterAfterEach) {
  const std::vector<std::u16string> parts = SplitMultipartSQL(u"A 'x!y'!\rB \"q!\"!C");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], u"A 'x!y'");
  EXPECT_EQ(parts[1], u"B \"q!\"");
  EXPECT_TRUE(SplitMultipartSQL(u"").empty());
  EXPECT_EQ(SplitMultipartSQL(u"A!BC"), (std::vector<std::u16string>{u"A", u"C"}));
}

TEST_F(TDBObjectTest, PreparePartsAndProceduresAndUID) {
  TkvDBObject* db = ConnectLocal();
  Dialogs.Questions.push_back({u"Prepare 2 statements", true});
  const std::u16string report = db->TestPrepareMultipartSQLStatement(u"SELECT * FROM Items!\rSELECT * FROM Nope!");
  EXPECT_EQ(report.rfind(u"Testing multipart SQL Statement\rPart 0, prepared OK.\rPart 1, RAISED ERROR.\rZorbricDB "
                         u"Error #",
                         0),
            0u)
      << U8(report);
  Dialogs.Questions.push_back({u"Prepare 1 statements", false});
  EXPECT_EQ(db->TestPrepareMultipartSQLStatement(u"SELECT 1!"), u"");

  // A procedure with both output texts answers both, name, line, value, line.
  Dialogs.ProcedureAnswer = true;
  const std::u16string outcome = db->ExecuteProcByName(u"Twice", u"", false, u"");
  EXPECT_EQ(outcome.substr(outcome.find(u"RESULT")), u"RESULT\r42\rUSERMESSAGE\rdoubled\r") << U8(outcome);
  EXPECT_EQ(Dialogs.Messages.back().rfind(u"Procedure \"Twice\" Completed: ", 0), 0u);
  Dialogs.ProcedureAnswer = false;
  EXPECT_EQ(db->ExecuteProcByName(u"Twice", u"", false, u""), u"");
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Procedure cancelled");
  Dialogs.Questions.push_back({u"Execute Procedure: \"Twice\"?", false});
  EXPECT_EQ(db->ExecuteProcByName(u"Twice", u"", true, u""), u"");

  const int32_t first = db->UID();
  EXPECT_EQ(db->UID(), first + 1);
}

TEST_F(TDBObjectTest, ParameterMacrosBecomeFixedTestValues) {
  TkvDBObject* db = ConnectLocal();
  struct TCase {
    std::u16string In, Out;
  };
  const std::vector<TCase> cases = {
      {u"WHERE ID = %s", u"WHERE ID = 1 "},
      {u"WHERE Name = %s", u"WHERE Name = '2014-01-01' "},
      {u"WHERE ID IN (%s)", u"WHERE ID IN (1, 2, 3) "},
      {u"WHERE Kind IN (%s)", u"WHERE Kind IN ('test', 'something') "},
      {u"SELECT '%s' AS Date", u"SELECT '2014-01-01' AS DATE"},
      {u"WHERE D > Timestamp '%1:s'", u"WHERE D > TIMESTAMP '2014-01-01 00:00' "},
      {u"WHERE N = [NUM Count] AND S = '[STR Name]'", u"WHERE N = 1 AND S = '2001-01-01'"},
      {u"WHERE A = [BO People] AND U = [CurrentUser]", u"WHERE A =  1  AND U =  1 "},
      {u"WHERE S = '[LUSTR Kind]'", u"WHERE S = 'test'"},
      {u"WHERE N = [NUM Count", u"WHERE N = [NUM Count"},
      {u"LIMIT %d, %0:d, %2:f", u"LIMIT 1, 1, 1"},
  };
  for (const TCase& c : cases) EXPECT_EQ(db->ReplaceParamsInSQLStr(c.In), c.Out) << U8(c.In);
  const std::u16string dated = db->ReplaceParamsInSQLStr(u"WHERE D BETWEEN [MinDate] AND [MaxDate]");
  EXPECT_EQ(dated.find(u'['), std::u16string::npos) << U8(dated);
  EXPECT_EQ(dated.rfind(u"WHERE D BETWEEN  '", 0), 0u) << U8(dated);
}

}  // namespace
