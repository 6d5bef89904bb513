// The application database object on a real local database: connecting from
// "DatabaseSettings.ini" and from the registry, logging a person on against
// the People table, the outcome texts of the SQL services, the framework
// query, the catalogue lookups and logs, backup and delimited files, and the
// error report against a loopback capture server.
#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "framework/data/uDB.h"
#include "framework/data/uDBText.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uSysRegSettings.h"
#include "platform/core/zqbinifiles.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbprotect.h"
#include "tests/framework/data/ukvdataworld.h"

namespace uDB_test {

namespace {

using namespace kvtest;

// Adds nothing to its base; deriving gives the tests here a suite name of their own while the
// scripted world they run in stays with TDataWorldTest.
class TDBObjectTest : public TDataWorldTest {};

// Runs the text on the shared execution query and answers the first column of the first row, or
// "(none)" when there is no row. A caller that feeds the result to std::stoi gets an exception for
// "(none)", so it must be sure of a row.
std::u16string FirstValue(const std::u16string& SQL) {
  TkvQuery* q = DBExecQ();
  q->RefreshData(SQL);
  // Copied into a string before the query is closed, since the field belongs to the open row.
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
  EXPECT_EQ(db->IPAddress(), u"127.0.0.1") << "a local connect leaves the remote address as it was";
  // The names come back double-quoted, in column order and separated by a comma and a blank, ready
  // to paste into a column list.
  EXPECT_EQ(db->TableFieldNamesList(u"People"), u"\"ID\", \"FullName\", \"Password\", \"SecurityLevelID\"");
  EXPECT_TRUE(db->FieldExists(u"People", u"SecurityLevelID")) << "the last column";
  EXPECT_FALSE(db->FieldExists(u"People", u"fullname")) << "exact names only";

  // The answer has to be queued before LogOn runs, because the scripted dialog replies from this
  // list instead of waiting for a user.
  Dialogs.LogOns.push_back({u"Ada Smith", u"ada pw"});
  EXPECT_TRUE(db->LogOn());
  // The ID is read back by name rather than written as a number, so the checks below don't depend
  // on the order in which the people were inserted.
  const int32_t ada = std::stoi(U8(FirstValue(u"SELECT ID FROM People WHERE FullName = 'Ada Smith'")));
  EXPECT_EQ(db->AuthorID(), ada);
  EXPECT_EQ(db->GetSecurityLevel(), 3);
  EXPECT_EQ(db->AuthorName(), u"Ada Smith");
  EXPECT_FALSE(db->LogOn()) << "somebody is logged on already";
  // Two LogOn calls were made, yet there is one row: the refused second call writes no history.
  EXPECT_EQ(FirstValue(u"SELECT COUNT(*) FROM EditHistory"), u"1");
  const std::u16string change = FirstValue(u"SELECT ChangeType FROM EditHistory");
  // ChangeType holds at most 37 characters. "Log On " takes 7 of them, so up to 30 characters of
  // the version text survive; the history test below shows the same cut with 50 letters.
  EXPECT_EQ(change, (u"Log On " + ProgramFileVersionText()).substr(0, 37));
  // Three columns are joined into one value because FirstValue hands back just the first column.
  // With an ID of 1 the expected text would be "People:1:3".
  EXPECT_EQ(FirstValue(u"SELECT LinkTable || ':' || CAST(LinkID AS VARCHAR(9)) || ':' || CAST(StatusID AS "
                       u"VARCHAR(9)) FROM EditHistory"),
            u"People:" + U16(std::to_string(ada)) + u":3");

  db->Disconnect();
  EXPECT_FALSE(DBConnected);
  EXPECT_FALSE(db->Connected());
  // Disconnecting also forgets who was logged on, so the next connection starts without an author.
  EXPECT_EQ(db->AuthorID(), 0);
  // RunSQL reports a missing connection in its return text and raises nothing, so callers have to
  // look at the text.
  EXPECT_EQ(RunSQL(u"SELECT 1"), u"Not connected to database, unable to run query");
}

// A failed logon costs the whole connection, not just the logon: DBConnected was true after
// ConnectLocal and must be false afterwards.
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
  // These are the arguments of the working reconnect in the backup test except for the password,
  // so the password is what gets the connect refused.
  db->Connect(u"", u"app", u"app", u"not the password", U16(Path("config")), 12010, u"Administrator", u"");
  EXPECT_FALSE(DBConnected);
  // Fatal on purpose: front() on an empty list below would be undefined behaviour.
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_NE(Dialogs.Messages.front().find(u"First stage Database Connection Error: \rSession Connection Failed LINE: uDB3044"),
            std::u16string::npos);
  EXPECT_EQ(Dialogs.Messages.size(), 1u) << "the refusal is shown once";
}

// Without a connection the members fall into two groups: the object accessors raise, while
// GetSecurityLevel, RunSQL, TableExists and AuthorName return a neutral value or a text. Callers
// depend on which group a member is in.
TEST_F(TDBObjectTest, AccessorsWhileNotConnectedGiveTheirFixedTexts) {
  TkvDBObject* db = DBObject();
  // Runs one step and gives back the text of what it raised. A step that raises nothing yields a
  // marker text, so the comparison fails with something readable; exceptions not derived from
  // Exception pass through to the test framework.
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
  // Answers 0, the level of nobody, and shows its complaint in a message box instead of raising.
  EXPECT_EQ(db->GetSecurityLevel(), 0);
  EXPECT_EQ(Dialogs.Messages.back(), u"Database is not yet connected, cannot access Security Level");
  // The blank at the end belongs to the text, as the comparison is exact.
  EXPECT_EQ(message([&] { SystemIniFile(); }),
            u"Ini-file storage system created, but the database is not connected. Called by: TApplication ");
  EXPECT_EQ(RunSQL(u"SELECT 1"), u"Not connected to database, unable to run query");
  // The true asks for a freshly loaded table list; with no connection the answer is still a plain
  // false.
  EXPECT_FALSE(db->TableExists(u"People", true));
  EXPECT_EQ(db->AuthorName(), u"");
}

// Follows the password through a whole round: clear in the file, clear in the picker, protected
// when the settings are saved, and clear again once unprotected.
TEST_F(TDBObjectTest, PickerConnectsFromDatabaseSettingsAndKeepsThePasswordProtected) {
  const std::string ini = Path("user") + "/DatabaseSettings.ini";
  {
    // The inner block closes the stream, so the text is on disk before PickDatabase reads the
    // file.
    std::ofstream out(ini, std::ios::binary);
    // The section name is empty, which is why the read further down passes an empty section too.
    // No port is given here.
    out << "[]\r\nDatabaseName=app\r\nConfigFolder=" << Path("config") << "\r\nLoginPassword=admin secret\r\n";
  }
  TkvDBObject* db = DBObject();
  db->ConnectPauseMs = 0;
  db->SetCharacterSet(csUnicode);
  // The port is left unset in the answer as well, yet the saved file must contain one.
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
  // The file had no port line, so 12010 is the value used when none is stored.
  EXPECT_EQ(Dialogs.LastPickShown.Port, 12010);
  EXPECT_TRUE(Dialogs.LastPickShown.CloseButtonEnabled);
  EXPECT_TRUE(DBConnected);
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Done");
  std::ifstream in(ini, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The search covers the whole file, so a clear copy left under another key or in an old line
  // would be found too.
  EXPECT_EQ(text.find("admin secret"), std::string::npos) << text;
  EXPECT_NE(text.find("LoginPassword=ZQBP1:"), std::string::npos) << text;
  EXPECT_NE(text.find("RemotePort=12010"), std::string::npos) << text;
  // The mask 0777 removes the file type bits and leaves the permissions. 0600 means read and write
  // for the owner alone; the stream above created the file with the process defaults, so the save
  // has to set this itself.
  struct stat st {};
  ASSERT_EQ(stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Read back through the ini class and unprotected, the stored text must give the original
  // password; a prefix alone would not show that it can still be used.
  TIniFile back(ini);
  std::u16string clear;
  ASSERT_TRUE(UnprotectText(back.ReadString(u"", u"LoginPassword", u""), clear));
  EXPECT_EQ(clear, kAdmin);
}

TEST_F(TDBObjectTest, AnUnwritableDatabaseSettingsFileIsReportedAndTheConnectionKept) {
  // A regular file stands where a folder is needed, so nothing below it can be created. Unlike a
  // read-only folder, this also fails for a user with full rights.
  WriteText("afile", "a file where the folder should be");
  TkvDBObject* db = DBObject();
  db->ConnectPauseMs = 0;
  db->SetCharacterSet(csUnicode);
  // Must be set before PickDatabase, which saves the accepted settings to this path.
  db->ProfileFile = Path("afile") + "/DatabaseSettings.ini";
  TkvDatabasePick answer;
  answer.DatabaseName = u"app";
  answer.ConfigFolder = U16(Path("config"));
  answer.DBPassword = kAdmin;
  answer.Apply = true;
  Dialogs.Picks.push_back(answer);
  db->PickDatabase();
  // Connecting and saving are independent: the settings are lost with a message, but the session
  // the user asked for stays open.
  EXPECT_TRUE(DBConnected);
  EXPECT_EQ(Dialogs.Messages.back(),
            u"Unable to write to ini, due to Operating system limitations, your settings will not be saved, sorry");
}

TEST_F(TDBObjectTest, ConnectsFromTheRegistrySettingsOfTheTitle) {
  {
    // The writing store lives in its own block and is gone before Connect opens the same key.
    TRegistryStore reg;
    // Opened with true because the key may not exist yet; the check at the end passes false, so it
    // would fail rather than make an empty key.
    ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Ulmex\\Tool", true));
    reg.WriteString(u"DatabaseName", u"app");
    reg.WriteString(u"DatabasePath", U16(Path("config")));
    reg.WriteString(u"RemoteIP", u"");
    reg.WriteInteger(u"Port", 12010);
    // In the older scrambled form: read, then stored protected.
    reg.WriteString(u"DBP", TkvSysRegSettings::EncryptStr(kAdmin, 4));
  }
  TkvDBObject* db = DBObject();
  db->ConnectPauseMs = 0;
  db->SetCharacterSet(csUnicode);
  // The title given here is the last part of the registry key written above, which is how the
  // settings are found.
  db->Connect(u"Tool");
  EXPECT_TRUE(DBConnected);
  // The key names no user, so the login name is one that Connect supplies itself.
  EXPECT_EQ(db->Session()->LoginUser(), u"Administrator");
  TRegistryStore reg;
  ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Ulmex\\Tool", false));
  // The value was written in the scrambled form, so finding it protected shows that Connect
  // replaced it after reading.
  EXPECT_TRUE(IsProtectedText(reg.ReadString(u"DBP")));
}

TEST_F(TDBObjectTest, NoRegistrySettingsAsksWhetherToSetThemAndStillConnects) {
  // The false is the scripted answer, a No to the offer to enter settings.
  Dialogs.Questions.push_back({u"Unable to find Registry settings for App \"Nothing\", do you want to set these now?", false});
  TkvDBObject* db = DBObject();
  db->ConnectPauseMs = 0;
  db->SetCharacterSet(csUnicode);
  db->Connect(u"Nothing");
  // Counts the questions asked so far; the same count is checked after the second connect to show
  // that no further question came up.
  EXPECT_EQ(Dialogs.AskedQuestions.size(), 1u);
  // Declined: the connect is still tried, with nothing to connect to.
  EXPECT_FALSE(DBConnected);
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(RunSQL(u"SELECT 1"), u"Not connected to database, unable to run query");
  // The refused attempt leaves the object able to connect: the settings
  // made, the same title connects without asking and its queries run.
  {
    // Creates the key that was missing before. Nothing else changes between the two connects, so
    // the difference in outcome comes from these settings.
    TRegistryStore reg;
    ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Ulmex\\Nothing", true));
    reg.WriteString(u"DatabaseName", u"app");
    reg.WriteString(u"DatabasePath", U16(Path("config")));
    reg.WriteString(u"RemoteIP", u"");
    reg.WriteInteger(u"Port", 12010);
    reg.WriteString(u"DBP", TkvSysRegSettings::StoredFormOf(kAdmin));
  }
  db->Connect(u"Nothing");
  EXPECT_EQ(Dialogs.AskedQuestions.size(), 1u) << "asked again although the settings are there";
  // The message list may be empty here, and back() on an empty list is undefined, so the failure
  // text tests for that first.
  ASSERT_TRUE(DBConnected) << (Dialogs.Messages.empty() ? std::string() : U8(Dialogs.Messages.back()));
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(db->DatabaseName(), u"app");
  EXPECT_EQ(FirstValue(u"SELECT FullName FROM People WHERE FullName = 'Ada Smith'"), u"Ada Smith");
}

TEST_F(TDBObjectTest, RemoteTimeoutsAskFromTheTenth) {
  TkvDBObject* db = ConnectLocal();
  // Starts false, so the first call shows that the handler itself sets the flag to true.
  bool stay = false;
  for (int i = 1; i <= 9; ++i) {
    // The handler is called directly, nine times, instead of waiting for a slow server. No
    // question is queued for these calls, and each must keep the connection.
    db->Session()->OnRemoteTimeout(db->Session(), stay);
    EXPECT_TRUE(stay);
  }
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Sorry the database process is taking longer than expected");
  Dialogs.Questions.push_back({u"Database process is very slow. Stay Connected?", false});
  // The tenth call puts the choice to the user, and the scripted No must come back through the
  // same flag as false.
  db->Session()->OnRemoteTimeout(db->Session(), stay);
  EXPECT_FALSE(stay);
}

TEST_F(TDBObjectTest, EngineTextsAreTheirFixedForms) {
  TkvDBObject* db = ConnectLocal();
  EXPECT_EQ(db->Engine()->EngineVersion(), ProgramFileVersionText() + u" (64bit-Exe)");
  const std::u16string ini = db->Engine()->IniString();
  // rfind with position 0 matches at the start only, so this is a prefix test; the file uses it
  // that way throughout. What follows is a path that differs from run to run.
  EXPECT_EQ(ini.rfind(u"[Server Properties]\rCharacter Set=1\rCatalog File Folder=", 0), 0u) << U8(ini);
  EXPECT_NE(ini.find(u"\rSession Timeout=3000\r"), std::u16string::npos);
  EXPECT_NE(ini.find(u"\rDead Session Expiration=60\r"), std::u16string::npos);
  EXPECT_NE(ini.find(u"\rRun Jobs=-1\rThread Cache Size="), std::u16string::npos);
  // Lines are separated by a carriage return, not ended by one, so the last line has none.
  EXPECT_NE(ini.back(), u'\r');
}

// ---- SQL execution services -----------------------------------------------------------------

TEST_F(TDBObjectTest, OutcomeTextsOfTheSQLServices) {
  // One connection serves all the cases, so the rows left by one case are there for the next.
  TkvDBObject* db = ConnectLocal();
  struct TCase {
    std::u16string SQL;
    std::u16string Outcome;  // exact, or the prefix when Prefix
    bool Prefix;
    bool Single = false;  // through ExecData alone
  };
  // The order matters because the cases share the Items table, which starts with one row. Rows 1,
  // 2 and 3 are added, then 3 and 2 are deleted, so 1 + 3 - 2 leaves the 2 rows counted below. The
  // update matches no row and its text therefore has no count. The "!" inside 'th!ree' must not
  // split the statement.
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
    // Single cases go straight to ExecData and get the bare outcome; the others pass through the
    // multipart entry, which puts a line before it saying how the text was run.
    const std::u16string outcome = c.Single ? db->ExecData(c.SQL) : db->ExecuteMultipartSQLStatementOrScript(c.SQL);
    if (c.Prefix)
      EXPECT_EQ(outcome.rfind(c.Outcome, 0), 0u) << U8(c.SQL) << " -> " << U8(outcome);
    else
      EXPECT_EQ(outcome, c.Outcome) << U8(c.SQL);
  }
  EXPECT_EQ(FirstValue(u"SELECT COUNT(*) FROM Items"), u"2");
  // RunSQL: only "SCRIPT" in capitals at the very start goes to ExecScript.
  EXPECT_EQ(RunSQL(u"INSERT INTO Items (N, Name) VALUES (5, 'five')"), u"SQL Executed OK, 1 rows affected.");
  // In small letters the text is taken for an ordinary statement, and the engine's refusal comes
  // back as the outcome.
  EXPECT_EQ(RunSQL(u"script begin end").rfind(u"\"ExecData\" SQL execution raised an error: ", 0), 0u);
  EXPECT_EQ(RunSQL(u"SCRIPT BEGIN END"), u"Script executed ok");
  // The %d is filled from the list before the text runs, so this deletes row 5 again and reports
  // one row.
  EXPECT_EQ(RunSQLFmt(u"DELETE FROM Items WHERE N = %d", {5}), u"SQL Executed OK, 1 rows affected.");
  ASSERT_FALSE(Dialogs.Messages.empty()) << "the failing script shows its box";
  // The first box is the script's although an INSERT into a missing table failed earlier: ExecData
  // puts its errors in the returned text and shows no box.
  EXPECT_EQ(Dialogs.Messages.front().rfind(u"Exec Script caused error: ", 0), 0u);
}

TEST_F(TDBObjectTest, MultipartSplitLeavesQuotedSeparatorsAndDropsOnlyACRAfterEach) {
  // The "!" in 'x!y' and the one in "q!" are inside quotes and stay. The two outside split the
  // text, and the carriage return after the first is dropped, so the second part begins with B.
  // The last part needs no closing separator.
  const std::vector<std::u16string> parts = SplitMultipartSQL(u"A 'x!y'!\rB \"q!\"!C");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], u"A 'x!y'");
  EXPECT_EQ(parts[1], u"B \"q!\"");
  EXPECT_EQ(parts[2], u"C");
  EXPECT_TRUE(SplitMultipartSQL(u"").empty());
  // The character after a separator is dropped only when it is a carriage return; here the B has
  // to survive.
  EXPECT_EQ(SplitMultipartSQL(u"A!BC"), (std::vector<std::u16string>{u"A", u"BC"}));
  // The "!" in the line comment does not split, so both lines form one part. The closing separator
  // with its carriage return adds no empty part at the end.
  EXPECT_EQ(SplitMultipartSQL(u"A -- c!\rB!\r"), (std::vector<std::u16string>{u"A -- c!\rB"}));
}

TEST_F(TDBObjectTest, PreparePartsAndProceduresAndUID) {
  TkvDBObject* db = ConnectLocal();
  // The number in the question is the count of parts after splitting, here 2.
  Dialogs.Questions.push_back({u"Prepare 2 statements", true});
  const std::u16string report = db->TestPrepareMultipartSQLStatement(u"SELECT * FROM Items!\rSELECT * FROM Nope!");
  // Parts are numbered from 0, and each gets its own line, so a failing part shows up beside one
  // that prepared well.
  EXPECT_EQ(report.rfind(u"Testing multipart SQL Statement\rPart 0, prepared OK.\rPart 1, RAISED ERROR.\rZorbricDB "
                         u"Error #",
                         0),
            0u)
      << U8(report);
  Dialogs.Questions.push_back({u"Prepare 1 statements", false});
  // Declining the question gives an empty report, which callers can tell from a real one.
  EXPECT_EQ(db->TestPrepareMultipartSQLStatement(u"SELECT 1!"), u"");

  // A procedure with both output texts answers both, name, line, value, line.
  Dialogs.ProcedureAnswer = true;
  const std::u16string outcome = db->ExecuteProcByName(u"Twice", u"", false, u"");
  // Whatever precedes the first "RESULT" is cut off before comparing. If the word were missing,
  // substr would throw because find returns npos.
  EXPECT_EQ(outcome.substr(outcome.find(u"RESULT")), u"RESULT\r42\rUSERMESSAGE\rdoubled\r") << U8(outcome);
  EXPECT_EQ(Dialogs.Messages.back().rfind(u"Procedure \"Twice\" Completed: ", 0), 0u);
  Dialogs.ProcedureAnswer = false;
  // Cancelling the parameter dialog gives an empty outcome and a timed message, so an empty text
  // means that the procedure was not run.
  EXPECT_EQ(db->ExecuteProcByName(u"Twice", u"", false, u""), u"");
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Procedure cancelled");
  Dialogs.Questions.push_back({u"Execute Procedure: \"Twice\"?", false});
  // With true as the third argument the user is asked first; the calls above pass false. A No ends
  // in the same empty text as a cancel.
  EXPECT_EQ(db->ExecuteProcByName(u"Twice", u"", true, u""), u"");

  // The starting number is left open; what counts is that two calls in a row differ by exactly
  // one.
  const int32_t first = db->UID();
  EXPECT_EQ(db->UID(), first + 1);
}

// The system database's identifier table bounds the highest identifiers the
// application's tables may hold; both are read across the two databases.
TEST_F(TDBObjectTest, CurrentUIDAndMaxIDReadTheSystemDatabasesGenerator) {
  TkvDBObject* db = ConnectLocal();
  EXPECT_EQ(db->CurrentUID(), 999);
  EXPECT_EQ(db->MaxID(u"People"), std::stoi(U8(FirstValue(u"SELECT MAX(ID) FROM People"))));
  db->ExecData(u"CREATE TABLE Numbered (ID INTEGER, PRIMARY KEY (ID))");
  // The maximum over no rows is NULL in SQL, and MaxID turns that into 0.
  EXPECT_EQ(db->MaxID(u"Numbered"), 0) << "no rows";
  // The values lie on both sides of the bound: 5000 must be ignored, while 1000 still counts
  // although CurrentUID read 999 above.
  db->ExecData(u"INSERT INTO Numbered (ID) VALUES (10), (1000), (5000)");
  EXPECT_EQ(db->MaxID(u"Numbered"), 1000) << "an ID above the generator's is not counted";
}

// The replacement lets a text with placeholders be tried without asking anyone, so each value has
// to fit the place where it stands.
TEST_F(TDBObjectTest, ParameterMacrosBecomeFixedTestValues) {
  TkvDBObject* db = ConnectLocal();
  struct TCase {
    std::u16string In, Out;
  };
  // The same %s becomes different values depending on the text before it: after "ID =" a number,
  // after another name a quoted date, and after IN a list of three numbers or two words. Inside
  // quotes no second pair is added. An index such as "%1:s" doesn't matter, some words come back
  // in capitals, and a "[" without its "]" leaves the text as it was.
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
  // The dates are not compared, just the shape: no bracket may remain, and the first value must
  // open with a quote. The two blanks before it are the one in the text and one that the
  // replacement brings along.
  const std::u16string dated = db->ReplaceParamsInSQLStr(u"WHERE D BETWEEN [MinDate] AND [MaxDate]");
  EXPECT_EQ(dated.find(u'['), std::u16string::npos) << U8(dated);
  EXPECT_EQ(dated.rfind(u"WHERE D BETWEEN  '", 0), 0u) << U8(dated);
}

// ---- The framework query --------------------------------------------------------------------

TEST_F(TDBObjectTest, RefreshDataOfAFailingTextRaisesNothingAndLogsOneError) {
  ConnectLocal();
  TkvQuery q(nullptr);
  // Callers of RefreshData can't rely on an exception for a bad statement; they have to look at
  // Active or DataPresent.
  EXPECT_NO_THROW(q.RefreshData(u"SELECT * FROM NoSuchTable"));
  EXPECT_FALSE(q.Active());
  // One failure: its error, its statement and "SQL Script Error".
  EXPECT_EQ(Log.EntryCount(), 3);
  EXPECT_NE(Log.LogText().find(u"<p class=\"Error\">ZorbricDB Error #"), std::u16string::npos) << U8(Log.LogText());
  EXPECT_NE(Log.LogText().find(u"SELECT * FROM NoSuchTable"), std::u16string::npos);
  // A bad format raises to the caller before anything opens.
  EXPECT_THROW(q.RefreshData(u"SELECT %d FROM Items", {Variant(u"word")}), EConvertError);
  // Empty texts and a closed database open nothing and say nothing.
  q.RefreshData(u"");
  // The log count after this is still 3, so neither the rejected format nor the empty text left an
  // entry.
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(Log.EntryCount(), 3);
}

TEST_F(TDBObjectTest, QueryRowsAsTextAndCSV) {
  TkvDBObject* db = ConnectLocal();
  db->ExecData(u"INSERT INTO Items (N, Name) VALUES (7, 'Smith')");
  db->ExecData(u"INSERT INTO Items (N, Name) VALUES (8, 'say \"hi\", twice')");
  TkvQuery q(nullptr);
  // N is renamed to ID because IDsAsCommaList is tried on the same rows further down.
  q.RefreshData(u"SELECT N AS ID, Name FROM Items WHERE N = 7");
  ASSERT_TRUE(q.DataPresent());
  // With true each value is preceded by its column name. The separator stands between values but
  // not after the last, and every row ends in a carriage return and line feed.
  EXPECT_EQ(q.DataToString(true, u';'), u"ID: 7;Name: Smith\r\n");
  EXPECT_EQ(q.DataToString(false, u','), u"7,Smith\r\n");
  EXPECT_EQ(q.GetFieldsList(), u"ID, Name");
  EXPECT_TRUE(q.FieldExists(u"name"));
  EXPECT_FALSE(q.FieldExists(u"Nam"));
  EXPECT_EQ(q.IDsAsCommaList(), u"7");
  // N > 1 leaves out the row that Items starts with, and the ORDER BY fixes the line order, which
  // the comparison of the whole file needs.
  q.RefreshData(u"SELECT N AS ID, Name FROM Items WHERE N > 1 ORDER BY N");
  const std::string file = Path("rows.csv");
  ASSERT_TRUE(q.SaveToCSVFile(U16(file), true));
  // Every value quoted; an inner double quote doubled, so the file reads back.
  EXPECT_EQ(ReadText("rows.csv"), "\"ID\",\"Name\"\r\n\"7\",\"Smith\"\r\n\"8\",\"say \"\"hi\"\", twice\"\r\n");
  // The same file name is used again: the second save must replace the content, as appended rows
  // would break the comparison.
  ASSERT_TRUE(q.SaveToCSVFile(U16(file), false));
  EXPECT_EQ(ReadText("rows.csv"), "\"7\",\"Smith\"\r\n\"8\",\"say \"\"hi\"\", twice\"\r\n");
  q.RefreshData(u"SELECT N AS ID FROM Items WHERE N < 0");
  // Without rows the names are left out too, so the text is empty rather than a heading alone.
  EXPECT_EQ(q.DataToString(true, u';'), u"");
  EXPECT_EQ(q.IDsAsCommaList(), u"");
}

TEST_F(TDBObjectTest, BusinessObjectTextsAndPromptMacros) {
  ConnectLocal();
  TkvQuery q(nullptr);
  // The name in the macro matches regardless of case, "people" against "People", and the blank
  // after the bracket is kept.
  EXPECT_EQ(q.ReplaceBOText(u"SELECT * FROM People WHERE ID = [BO people] ", 42, u"People"),
            u"SELECT * FROM People WHERE ID = 42 ");
  // An ID of 0 means that there is no record to insert, so the placeholder stays for the caller to
  // see.
  EXPECT_EQ(q.ReplaceBOText(u"WHERE ID = %d", 0, u"People"), u"WHERE ID = %d");
  // An empty object name fits every [BO ...] macro, and %d takes the same ID, so all three places
  // become 5.
  EXPECT_EQ(q.ReplaceBOText(u"A = [BO People] AND B = [BO Organisations] AND C = %d", 5, u""),
            u"A = 5 AND B = 5 AND C = 5");
  // A macro that is never closed is no macro, and the text comes back unchanged.
  EXPECT_EQ(q.ReplaceBOText(u"A = [BO People", 5, u""), u"A = [BO People");
  // A text with "[" but no "]" opens unchanged without the prompt form.
  q.LatestParamsNames.Add(u"kept");
  // The name "kept" was added as a marker: it would be gone if this text had taken the way through
  // the prompt form, which starts its own list of parameters.
  q.RefreshData(u"SELECT '[' AS B FROM Items WHERE N = 0");
  EXPECT_TRUE(q.DataPresent());
  EXPECT_EQ(q.LatestParamsNames.Count(), 1);
  // The prompt form answers the macros.
  Dialogs.MacroAnswers = {u"zero"};
  q.RefreshData(u"SELECT N FROM Items WHERE Name = '[STR Name]'");
  ASSERT_TRUE(q.DataPresent());
  EXPECT_EQ(q.Fields(0)->AsInteger(), 0);
  // The description pairs each macro as written with the answer given, and has a blank after each
  // pair.
  EXPECT_EQ(q.ParamsDescription(), u"[STR Name] = \"zero\" ");
  // While self tests run, the macros take the fixed test values.
  DBObject()->TestingUnderway = true;
  // [NUM Count] becomes 1 during self tests, so the condition reads N = 1 - 1 and finds the row
  // with N = 0.
  q.RefreshData(u"SELECT N FROM Items WHERE N = [NUM Count] - 1");
  // Switched back before the checks because the database object is shared, and a flag left on
  // would change how later queries treat their macros.
  DBObject()->TestingUnderway = false;
  EXPECT_TRUE(q.DataPresent());
  // The names from the prompted query above must not linger once a text has run without the
  // prompt.
  EXPECT_EQ(q.LatestParamsNames.Count(), 0);
}

TEST_F(TDBObjectTest, TestSQLOnlyPreparesWhatChangesData) {
  struct TCase {
    std::u16string SQL;
    bool PrepareOnly;
  };
  // A changing keyword counts anywhere in the text, in any case and with a carriage return after
  // it, but only as a whole word: UpdatesLog is a table name and must not stop a SELECT from
  // running. The second row hides a DROP behind a harmless first statement.
  const std::vector<TCase> cases = {
      {u"SELECT * FROM Items", false},
      {u"update Items SET N = 1", true},
      {u"SELECT 1 FROM Items;\rDROP TABLE Items", true},
      {u"UPDATE\rItems SET N = 2", true},
      {u"EMPTY TABLE Items", true},
      {u"SELECT * FROM UpdatesLog", false},
      {u"CALL Twice(1)", true},
      {u"SCRIPT BEGIN END", true},
      {u"BACKUP DATABASE app AS x TO STORE BackUp", true},
  };
  for (const TCase& c : cases) EXPECT_EQ(TkvQuery::IsPrepareOnlySQL(c.SQL), c.PrepareOnly) << U8(c.SQL);
  TkvDBObject* db = ConnectLocal();
  TkvQuery q(nullptr);
  // True means that the statement prepared without error, not that it ran; the row count two lines
  // down proves the difference.
  EXPECT_TRUE(q.TestSQL(u"DELETE FROM Items", false));
  EXPECT_EQ(db->ExecData(u"DELETE FROM Items WHERE N = -1"), u"SQL Executed OK");
  EXPECT_EQ(FirstValue(u"SELECT COUNT(*) FROM Items"), u"1") << "the tested DELETE never ran";
  EXPECT_TRUE(q.TestSQL(u"SELECT * FROM Items", false));
  // The table does not exist, so the failure is reported through the result and not raised.
  EXPECT_FALSE(q.TestSQL(u"SELECT * FROM Nope", false));
  EXPECT_TRUE(q.TestFrameworkSQL(1, u"x", u"Items", u"View", u""));
}

// ---- Catalogue lookups and logs ---------------------------------------------------------------

TEST_F(TDBObjectTest, LookupsQuoteNamesAndValues) {
  TkvDBObject* db = ConnectLocal();
  // Table names are compared without regard to case, unlike the field names in the first test.
  EXPECT_TRUE(db->TableExists(u"people", false));
  EXPECT_FALSE(db->TableExists(u"Later", false));
  // Created after the first lookup loaded the list, so with false the new table is not seen until
  // a call with true reloads it. Code that creates a table has to ask with true.
  db->ExecData(u"CREATE TABLE Later (ID INTEGER, PRIMARY KEY (ID))");
  EXPECT_FALSE(db->TableExists(u"Later", false)) << "the list was loaded before";
  EXPECT_TRUE(db->TableExists(u"Later", true));
  // The type is found although the name is given in small letters.
  EXPECT_EQ(db->FindTypeIDByName(u"phone"), std::stoi(U8(FirstValue(u"SELECT ID FROM Types"))));
  // A name with an apostrophe is a value, never part of the statement.
  EXPECT_EQ(db->FindStatusIDByName(u"x') OR ('1'='1"), 0);
  EXPECT_NE(Dialogs.TimedMessages.back().find(u"Request for StatusID with the Name \"x') OR ('1'='1\" failed"),
            std::u16string::npos);
  // The double quote in the name must stay part of one identifier. Taken as its end, the rest
  // would turn the text into a valid query on Items that finds a row.
  EXPECT_FALSE(db->RecordExists(u"Items\" WHERE 1=1 --", 0));
  EXPECT_TRUE(db->RecordExists(u"People", std::stoi(U8(FirstValue(u"SELECT MIN(ID) FROM People")))));
  db->SetSystemCompanyName(u"O'Brien & \"Sons\"");
  const int32_t company = db->SystemCompanyID();
  EXPECT_GT(company, 0);
  // The first name set stays: a second call changes neither the name nor the ID, so setting the
  // name is not a way to rename the company.
  db->SetSystemCompanyName(u"Other");
  EXPECT_EQ(db->SystemCompanyName(), u"O'Brien & \"Sons\"");
  EXPECT_EQ(db->SystemCompanyID(), company);
  EXPECT_EQ(db->MinOrgID(), company);
  EXPECT_EQ(db->BOsAcceptingLinksList(), u"") << "no Links table";
}

TEST_F(TDBObjectTest, EditHistoryAndActivitiesAndTheStatementLog) {
  TkvDBObject* db = ConnectLocal();
  // Sets the author directly, without a logon, so that no logon row gets into the counts below.
  db->SetAuthorID(1);
  // Of the three calls only this one is recorded: the second has 0 as its last argument and the
  // third has no table name. Its 50 letters are cut to the 37 that the column holds.
  db->LogEditHistory(u"Items", std::u16string(50, u'x'), 4, 9);
  db->LogEditHistory(u"Items", u"none", 4, 0);
  db->LogEditHistory(u"", u"none", 4, 9);
  EXPECT_EQ(FirstValue(u"SELECT COUNT(*) FROM EditHistory"), u"1");
  EXPECT_EQ(FirstValue(u"SELECT ChangeType FROM EditHistory"), std::u16string(37, u'x'));

  db->LogApplicationActivities = true;
  db->LogActivity(aatReports, u"Sales O'Neil.fr3", u"Items", 3, 2);
  // The same report again, in other letter case and without its extension; both calls must end up
  // in one row whose EditCount of 7 is summed over them.
  db->LogActivity(aatReports, u"SALES o'neil", u"ITEMS", 4, 5);
  {
    // The activities are kept in the system database, so FirstValue can't reach them; this query
    // is pointed there while using the session already open.
    TZQBQuery q(nullptr);
    q.SetDatabaseName(SystemDatabase()->DatabaseName());
    q.SetSessionName(db->SessionName());
    q.SQL()->SetText(u"SELECT Name || ':' || CAST(EditCount AS VARCHAR(9)) || ':' || CAST(IconIndex AS VARCHAR(9)) "
                     u"FROM ApplicationActivities");
    q.Open();
    ASSERT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(q.Fields(0)->AsString(), u"Sales O'Neil:7:29");
  }

  // Before logging starts this call has to be harmless: nothing is stored and the log object does
  // not exist yet.
  db->SaveToStatementLog(u"before start");
  EXPECT_EQ(db->StatementLog(), nullptr);
  db->StartStatementLogging();
  TkvQuery q(nullptr);
  q.RefreshData(u"SELECT N FROM Items");
  db->SaveToStatementLog(u"CREATE USER \"u\" PASSWORD 'very secret'");
  ASSERT_EQ(db->StatementLog()->Count(), 2);
  // An entry carries its running number, the class that ran the statement and the text. What
  // follows the final blank is not compared.
  EXPECT_EQ(db->StatementLog()->Strings(0).rfind(u"<hr><b>1. </b><b>TkvQuery</b><br>SELECT N FROM Items<br>. ", 0), 0u);
  // The password must already be gone in the stored entry, since the same entries are written to a
  // file below.
  EXPECT_EQ(db->StatementLog()->Strings(1).find(u"very secret"), std::u16string::npos);
  EXPECT_NE(db->StatementLog()->Strings(1).find(u"PASSWORD '***'"), std::u16string::npos);
  Dialogs.Questions.push_back({u"Test-log file saved successfully. Clear Test-log now?", true});
  const std::u16string saved = db->SaveStatementLogToFile(FDir);
  EXPECT_TRUE(std::filesystem::exists(U8(saved)));
  // The Yes to the clearing question empties the log, but only after it was saved.
  EXPECT_EQ(db->StatementLog()->Count(), 0);
  Dialogs.Questions.push_back({u"Save Results before stopping?", false});
  db->StopStatementLogging();
  EXPECT_FALSE(db->StatementLogging);
}

// A plain TEST without the fixture, because masking works on the text alone and needs no database.
TEST(SecretMasking, PasswordSignatureAndEncryptionLiteralsAreMasked) {
  // Whatever the literal's length, three stars replace it, so the log doesn't even tell how long
  // the password was. Everything outside the literal, with its case, blanks and line breaks, must
  // come through unchanged.
  struct TCase {
    const char16_t* Text;
    const char16_t* Logged;
  } cases[] = {
      {u"CREATE USER \"a\" PASSWORD 'it''s'", u"CREATE USER \"a\" PASSWORD '***'"},
      {u"STORE x ENCRYPTION PASSWORD 'k' PING 5", u"STORE x ENCRYPTION PASSWORD '***' PING 5"},
      {u"SELECT Password FROM People", u"SELECT Password FROM People"},
      // The three literal kinds of a remote store in one statement, any case.
      {u"CREATE STORE \"R\" AS REMOTE ADDRESS '10.0.0.1' PORT 12010 USER \"u\" password 'p w' STORE \"S\" "
       u"Signature 'si''g' ENCRYPTION PASSWORD 'e''''k'",
       u"CREATE STORE \"R\" AS REMOTE ADDRESS '10.0.0.1' PORT 12010 USER \"u\" password '***' STORE \"S\" "
       u"Signature '***' ENCRYPTION PASSWORD '***'"},
      {u"ALTER STORE s ENCRYPTED WITH PASSWORD 'x' TIMEOUT 5", u"ALTER STORE s ENCRYPTED WITH PASSWORD '***' TIMEOUT 5"},
      // Line breaks and comments between keyword and literal.
      {u"CREATE USER u PASSWORD\r\n  /* the first */ -- one\r\n'abc' DESCRIPTION 'd'",
       u"CREATE USER u PASSWORD\r\n  /* the first */ -- one\r\n'***' DESCRIPTION 'd'"},
      // A literal never closed: the rest of the text.
      {u"CREATE USER u PASSWORD 'abc DESCRIPTION x", u"CREATE USER u PASSWORD '***'"},
      // Only whole keywords in code count.
      {u"SELECT 'PASSWORD' 'x', \"SIGNATURE\" 'y', MyPassword 'z' -- PASSWORD 'w'",
       u"SELECT 'PASSWORD' 'x', \"SIGNATURE\" 'y', MyPassword 'z' -- PASSWORD 'w'"},
      {u"UPDATE T SET Passwords = 'a', SIGNATURES = 'b'", u"UPDATE T SET Passwords = 'a', SIGNATURES = 'b'"},
      // An operand that is no literal stays; an empty literal is masked.
      {u"CREATE USER u PASSWORD :Secret", u"CREATE USER u PASSWORD :Secret"},
      {u"CREATE USER u PASSWORD ''", u"CREATE USER u PASSWORD '***'"},
      {u"", u""},
  };
  // Both sides are converted to UTF-8 so that a failure prints readable text.
  for (const TCase& c : cases) EXPECT_EQ(U8(kvtext::MaskSQLSecrets(c.Text)), U8(c.Logged)) << U8(c.Text);
}

TEST_F(TDBObjectTest, TheMessageLogNeverHoldsASecretLiteral) {
  // The log is shared by the whole process; entries from earlier tests would disturb the searches
  // below.
  MessageLog()->Clear();
  // The doubled apostrophe is the point of this text: masking that stopped at the first one would
  // leave "Secret" behind. The error text in the next call repeats the literal, because an engine
  // may quote the statement back.
  const std::u16string sql = u"CREATE USER \"u\" PASSWORD 'Top''Secret' SIGNATURE 'sigsecret'";
  AddSQLErrorToMessageLog(sql, u"failed near PASSWORD 'Top''Secret'", true, true);
  AddToMessageLog(u"", u"Tested OK", u"", sql, true, true);
  AddTextToMessageLog(u"ran: " + sql, true, true);
  const std::u16string log = MessageLog()->LogText();
  EXPECT_EQ(log.find(u"Secret"), std::u16string::npos) << U8(log);
  EXPECT_EQ(log.find(u"sigsecret"), std::u16string::npos) << U8(log);
  // The log holds the masked statement both with its apostrophes escaped for HTML and as plain
  // text, so both forms are looked for.
  EXPECT_NE(log.find(u"PASSWORD &#39;***&#39;"), std::u16string::npos) << U8(log);
  EXPECT_NE(log.find(u"PASSWORD '***' SIGNATURE '***'"), std::u16string::npos) << U8(log);
  MessageLog()->Clear();
}

// ---- Backup and delimited files ---------------------------------------------------------------

TEST_F(TDBObjectTest, BackupOfBothDatabasesAndARestore) {
  TkvDBObject* db = ConnectLocal();
  Dialogs.Questions.push_back({u"Backup database now? May take some time!", true});
  db->BackupDatabase();
  ASSERT_TRUE(Dialogs.Messages.empty()) << U8(Dialogs.Messages.front());
  // Rounding LocalNow down drops the time of day and leaves the date, which is part of the
  // backup's name.
  const std::u16string name = u"app-BU-" + db->Engine()->DateToSQLStr(std::floor(LocalNow()));
  // One call writes two files, the second being the system database under the same name with
  // "-SysDB" added.
  EXPECT_TRUE(std::filesystem::exists(Path("config/BackUp/" + U8(name) + ".ZQBBkp")));
  EXPECT_TRUE(std::filesystem::exists(Path("config/BackUp/" + U8(name) + "-SysDB.ZQBBkp")));
  EXPECT_NE(Log.LogText().find(u"DATABASE BACKUP COMPLETE"), std::u16string::npos);
  // Declined: no statement runs.
  Dialogs.Questions.push_back({u"Backup database now?", false});
  db->BackupDatabase();
  // The backup restores into the application database, which nobody holds
  // open then.
  db->ExecData(u"DELETE FROM People");
  EXPECT_EQ(FirstValue(u"SELECT COUNT(*) FROM People"), u"0");
  // Connecting to the system database releases the application database, which the restore needs
  // for itself.
  db->Connect(u"", u"SystemDB", u"sys", kAdmin, U16(Path("config")), 12010, u"Administrator", u"");
  ASSERT_TRUE(DBConnected);
  // INCLUDE CATALOG brings the table definitions back along with the rows.
  db->Session()->Execute(u"RESTORE DATABASE \"app\" FROM \"" + name + u"\" IN STORE \"BackUp\" INCLUDE CATALOG", nullptr,
                         nullptr);
  db->Connect(u"", u"app", u"app", kAdmin, U16(Path("config")), 12010, u"Administrator", u"");
  EXPECT_EQ(FirstValue(u"SELECT COUNT(*) FROM People"), u"2");
}

TEST_F(TDBObjectTest, DelimitedImportAndExportThroughAStore) {
  TkvDBObject* db = ConnectLocal();
  // The name contains an apostrophe, a comma and a double quote, so it comes back whole only if
  // both the SQL and the file quote it properly.
  db->ExecData(u"INSERT INTO Items (N, Name) VALUES (1, 'O''Neil, \"B\"')");
  const std::u16string exported =
      db->ExportToTableToCSV(u"Items", u"items.csv", u"files", u"N, Name", u"yyyy-mm-dd", true);
  EXPECT_EQ(exported, u"Export Table started \rSQL Executed OK\rProcess Complete") << U8(exported);
  // Same columns as Items but empty, so the row found later can only have come from the file.
  db->ExecData(u"CREATE TABLE Copy (N INTEGER, Name VARCHAR(40), PRIMARY KEY (N))");
  const std::u16string imported =
      db->ImportToTableFromCSV(u"Copy", u"items.csv", u"files", u"ignored", u"yyyy-mm-dd", true);
  EXPECT_EQ(imported, u"Import Table started \rSQL Executed OK\rProcess Complete") << U8(imported);
  EXPECT_EQ(FirstValue(u"SELECT Name FROM Copy WHERE N = 1"), u"O'Neil, \"B\"");
  // A file name that climbs out of the store's folder is refused. The error is part of the
  // returned report, after its first line, and nothing is raised.
  const std::u16string bad = db->ImportToTableFromCSV(u"Copy", u"../items.csv", u"files", u"N, Name", u"yyyy-mm-dd", false);
  EXPECT_NE(bad.find(u"\r\"ExecData\" SQL execution raised an error: ZorbricDB Error #"), std::u16string::npos)
      << U8(bad);
}

// ---- The error report ---------------------------------------------------------------------------

TEST_F(TDBObjectTest, AnOrdinaryErrorPostsOneReportWithTheFiveFieldsInOrder) {
  TCaptureServer capture;
  TkvDBObject* db = ConnectLocal();
  db->SetAuthorID(1);
  // The capture server picks its own port, so the address is put together at run time.
  db->ErrorReportEndpoint = u"http://127.0.0.1:" + U16(std::to_string(capture.Port()));
  Application()->SetTitle(u"Ulm Tool");
  // Switched off: nothing goes out.
  db->HandleDatabaseException(nullptr, Exception(u"first"));
  // Reports are off unless switched on, so the first error must not leave the machine.
  EXPECT_TRUE(capture.Requests().empty());
  db->SendErrorReports = true;
  // The quoted part may contain user data. The report carries '?' in its place, seen encoded below
  // as %27%3F%27, while the dialog still shows the full message.
  db->HandleDatabaseException(nullptr, Exception(u"Bad value 'secret text' in x"));
  const auto requests = capture.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& r = requests[0];
  EXPECT_EQ(r.rfind("POST /ErrorLog/ HTTP/1.1\r\n", 0), 0u) << r;
  EXPECT_NE(r.find("Content-Type: application/x-www-form-urlencoded"), std::string::npos);
  // The body begins after the blank line that ends the headers; 4 is the length of those two line
  // ends.
  const std::string body = r.substr(r.find("\r\n\r\n") + 4);
  const std::string version = U8(db->Engine()->EngineVersion());
  std::string code;
  // Encodes the version the way a form does, as far as this text needs it: a blank becomes "+",
  // the brackets become %28 and %29, and the rest stays.
  for (char c : version) code += c == ' ' ? std::string("+") : c == '(' ? std::string("%28") : c == ')' ? std::string("%29") : std::string(1, c);
  // The whole body is compared, so a field added, renamed or moved fails here.
  EXPECT_EQ(body, "App=Ulm+Tool&SentBy=%3A+&SubKey=EXE&CustomerCode=" + code + "&Message=Bad+value+%27%3F%27+in+x");
  EXPECT_EQ(Dialogs.Exceptions.back(), u"Bad value 'secret text' in x");
  // A failing framework query is reported the same way, once.
  TkvQuery q(nullptr);
  q.RefreshData(u"SELECT * FROM NoSuchTable");
  ASSERT_EQ(capture.Requests().size(), 2u);
  // %23 is the encoded "#", so the engine's error number reaches the report.
  EXPECT_NE(capture.Requests()[1].find("&Message=ZorbricDB+Error+%23700"), std::string::npos) << capture.Requests()[1];
  // A lost connection sends nothing.
  Dialogs.Questions.push_back({u"Database Connection Lost. \rExit Application now?", false});
  db->HandleDatabaseException(nullptr, Exception(u"x ZorbricDB Error #1101 The connection to the server is lost"));
  // Still two: with the connection lost, the error is logged and the user asked, but no report
  // goes out.
  EXPECT_EQ(capture.Requests().size(), 2u);
  EXPECT_TRUE(DBConnected) << "answering No leaves the flag";
  EXPECT_NE(Log.LogText().find(u"<p class=\"MajorError\">SERVER SESSION HAS BEEN LOST OR REMOVED. Cannot retrieve "
                               u"data.<br> RESTART REQUIRED <br>x ZorbricDB Error #1101"),
            std::u16string::npos);
  // The title belongs to the application object, which outlives this test, so it is emptied again.
  Application()->SetTitle(u"");
}

TEST_F(TDBObjectTest, AFailureWhileReportingIsLoggedOnceAndNotReported) {
  // The report reads the author's name from People; without that table the
  // query fails while the report is being made, and that failure must not
  // be reported in turn (it was reported without end before).
  TCaptureServer capture;
  TkvDBObject* db = ConnectLocal();
  db->SetAuthorID(1);
  db->ExecData(u"DROP TABLE People");
  db->ErrorReportEndpoint = u"http://127.0.0.1:" + U16(std::to_string(capture.Port()));
  db->SendErrorReports = true;
  // Earlier trace lines would spoil the exact count of "not sent" lines further down.
  ClearTraceLines();
  db->HandleDatabaseException(nullptr, Exception(u"first"));
  auto requests = capture.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The name can't be read, so a fixed text takes its place and the report goes out all the same.
  EXPECT_NE(requests[0].find("SentBy=No+User+Logged+On%3A+&"), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("&Message=first"), std::string::npos) << requests[0];
  // Counts how often a part occurs, moving on by one character after each hit.
  auto count = [](const std::u16string& Text, const std::u16string& Part) {
    size_t n = 0;
    for (size_t at = Text.find(Part); at != std::u16string::npos; at = Text.find(Part, at + 1)) ++n;
    return n;
  };
  // The failed name query is logged once, which shows that it was neither repeated nor reported in
  // turn.
  EXPECT_EQ(count(Log.LogText(), u"FROM People WHERE ID = 1"), 1u) << U8(Log.LogText());
  size_t notSent = 0;
  for (const std::u16string& line : TraceLines())
    notSent += line.find(u"Error report not sent for an error raised while reporting one") == 0 ? 1 : 0;
  EXPECT_EQ(notSent, 1u);
  // The next report finds the name kept and runs no query.
  db->HandleDatabaseException(nullptr, Exception(u"second"));
  // Fetched again, since the list taken earlier does not grow with new requests.
  requests = capture.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].find("&Message=second"), std::string::npos) << requests[1];
  EXPECT_EQ(count(Log.LogText(), u"FROM People WHERE ID = 1"), 1u);
  // The user sees the two errors passed in; the failure inside the reporting stays out of the
  // dialogs.
  EXPECT_EQ(Dialogs.Exceptions, (std::vector<std::u16string>{u"first", u"second"}));
}

TEST_F(TDBObjectTest, AFailingEndpointCostsAtMostItsTimeoutsAndSaysNothing) {
  TkvDBObject* db = ConnectLocal();
  db->SendErrorReports = true;
  // The two limits add up to 1.3 seconds, so the bound of 3 seconds below leaves room for a slow
  // machine and still catches a call that waits without limit.
  db->ErrorReportConnectTimeoutMs = 500;
  db->ErrorReportRequestTimeoutMs = 800;
  {
    TCaptureServer answers500(500);
    db->ErrorReportEndpoint = u"http://127.0.0.1:" + U16(std::to_string(answers500.Port()));
    db->LogExceptionToCloud(Exception(u"e"));
    // An error status from the server is not a reason to send the report again.
    EXPECT_EQ(answers500.Requests().size(), 1u);
  }
  {
    // This server takes the request but holds back its answer, so the request timeout has to end
    // the call.
    TCaptureServer stalls(200, true);
    db->ErrorReportEndpoint = u"http://127.0.0.1:" + U16(std::to_string(stalls.Port()));
    const auto t0 = std::chrono::steady_clock::now();
    db->LogExceptionToCloud(Exception(u"e"));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  }
  // Nothing listens on a port just found free, so here the connect itself fails.
  db->ErrorReportEndpoint = u"http://127.0.0.1:" + U16(std::to_string(zqbremotetest::FreePort()));
  const auto t0 = std::chrono::steady_clock::now();
  db->LogExceptionToCloud(Exception(u"e"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  // Covers all three failures at once: none of them may put a box in front of the user.
  EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(TDBObjectTest, AnsweringYesToTheLostConnectionEndsTheApplication) {
  // The application object's terminated flag cannot be taken back, so the
  // answer runs in a child process.
  const int rc = RunChild([] {
    // The child gets dialogs of its own, installed before the error is handled so that the
    // question finds its Yes.
    TScriptedDialogs dialogs;
    SetDialogService(&dialogs);
    dialogs.Questions.push_back({u"Database Connection Lost.", true});
    // Set by hand because the child never connects; otherwise the check that the flag was cleared
    // would prove nothing.
    DBConnected = true;
    // A second form of lost connection: recognised by the socket exception's name in the message,
    // without an engine error number.
    DBObject()->HandleDatabaseException(nullptr, Exception(u"EZQBSocketException : broken"));
    const bool ok = !DBConnected && ApplicationExiting && Application()->Terminated();
    // Taken out before the local dialogs object goes out of scope, so the service never points to
    // a destroyed one.
    SetDialogService(nullptr);
    // The exit code is all that the parent learns, so the three conditions are folded into 0 or 1.
    return ok ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace

}  // namespace uDB_test
