// The world of the application data layer's tests: a configuration folder
// made by a local engine of this process (Administrator's password, the
// application database "app" with the framework tables, the system database
// "SystemDB" with ConfigurationSettings, the stores "BackUp" and "files"), a
// scripted dialog service that answers every question from a script and
// fails the test on an unexpected one, and a loopback HTTP capture server
// for the error report. Every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/catalog/zqbusers.h"
#include "engine/components/zqbcompengine.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uSystemDB.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbprotect.h"
#include "tests/engine/remote/zqbremoteworld.h"
#include "tests/support/zqbtemplatefolder.h"

namespace kvtest {

using zqbremotetest::U16;
using zqbremotetest::U8;

inline constexpr char16_t kAdmin[] = u"admin secret";

inline void Run(TZQBDatabaseManager* Db, const std::u16string& SQL) {
  TZQBStatementManager* s = Db->PrepareStatement(SQL);
  try {
    std::unique_ptr<TZQBCursor>(s->Execute());
  } catch (...) {
    Db->FreeStatementManager(s);
    throw;
  }
  Db->FreeStatementManager(s);
}

// Builds the configuration of PrepareAppConfiguration in Folder.
inline void BuildAppConfiguration(const std::string& Folder, int32_t CharacterSet) {
  std::filesystem::create_directories(Folder);
  TZQBEngineManager engine;
  engine.Settings().SetConfigPath(U16(Folder));
  engine.Settings().SetCharacterSet(CharacterSet);
  engine.Open();
  {
    TZQBLocalSessionManager session(&engine, false, true);
    session.SetManagerFactory(nullptr);
    session.Settings().SetAdministratorPassword(kAdmin);
    session.Open(u"host:1", u"setup", u"setup");
    session.Login(u"Administrator", kAdmin);
    for (const char16_t* name : {u"app", u"SystemDB"}) {
      TZQBDatabaseContainer* d = session.BeginCreateDatabase(name);
      d->SetPath(name);
      session.EndCreateDatabase(d);
    }
    for (const char16_t* name : {u"BackUp", u"files"}) {
      TZQBStore* store = session.BeginCreateStore(name);
      store->SetPath(name);
      session.EndCreateStore(store);
    }
    const std::u16string id = u"ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1)";
    TZQBDatabaseManager* app = session.OpenDatabase(u"app", ltShared);
    for (const std::u16string& sql : std::vector<std::u16string>{
             u"CREATE TABLE People (" + id +
                 u", FullName VARCHAR(60), Password VARCHAR(40), SecurityLevelID INTEGER, PRIMARY KEY (ID))",
             u"CREATE TABLE EditHistory (" + id +
                 u", LinkID INTEGER, AuthorID INTEGER, StatusID INTEGER, LinkTable VARCHAR(60), ChangeType "
                 u"VARCHAR(60), PRIMARY KEY (ID))",
             u"CREATE TABLE BusinessObjects (" + id +
                 u", Name VARCHAR(60), Settings CLOB, AcceptsLinks BOOLEAN, PRIMARY KEY (ID))",
             u"CREATE TABLE Resources (" + id + u", Name VARCHAR(60), ObjectProperties CLOB, PRIMARY KEY (ID))",
             u"CREATE TABLE Types (" + id + u", Name VARCHAR(60), PRIMARY KEY (ID))",
             u"CREATE TABLE Status (" + id + u", Name VARCHAR(60), PRIMARY KEY (ID))",
             u"CREATE TABLE Organisations (" + id + u", Name VARCHAR(60), PRIMARY KEY (ID))",
             u"CREATE TABLE HelpItems (" + id + u", CodeClassName VARCHAR(60), PRIMARY KEY (ID))",
             u"CREATE TABLE Items (N INTEGER, Name VARCHAR(40), PRIMARY KEY (N))",
             u"CREATE TABLE UIDs (N INTEGER, PRIMARY KEY (N))",
             u"CREATE PROCEDURE UID (OUT ID INTEGER) BEGIN DECLARE c CURSOR FOR s; PREPARE s FROM 'SELECT MAX(N) "
             u"FROM UIDs'; OPEN c; FETCH FIRST FROM c INTO ID; CLOSE c; SET ID = ID + 1; EXECUTE IMMEDIATE 'INSERT "
             u"INTO UIDs (N) VALUES (' + CAST(ID AS VARCHAR(12)) + ')'; END",
             u"INSERT INTO UIDs (N) VALUES (100)",
             u"CREATE PROCEDURE Twice (IN X INTEGER, OUT Result INTEGER, OUT UserMessage VARCHAR(40)) BEGIN SET "
             u"Result = X * 2; SET UserMessage = 'doubled'; END",
             u"INSERT INTO People (FullName, Password, SecurityLevelID) VALUES ('Ada Smith', 'ada pw', 3)",
             u"INSERT INTO People (FullName, Password, SecurityLevelID) VALUES ('Bob O''Neil', 'bob pw', 1)",
             u"INSERT INTO Items (N, Name) VALUES (0, 'zero')",
             u"INSERT INTO Types (Name) VALUES ('Phone')",
             u"INSERT INTO Status (Name) VALUES ('Open')"})
      Run(app, sql);
    session.CloseDatabase(app);
    TZQBDatabaseManager* sys = session.OpenDatabase(u"SystemDB", ltShared);
    Run(sys, u"CREATE TABLE ConfigurationSettings (" + id +
                 u", SectionName VARCHAR(60), ElementName VARCHAR(60), Value CLOB, StaffID INTEGER, DateEdited "
                 u"TIMESTAMP, PRIMARY KEY (ID))");
    Run(sys, u"CREATE TABLE ApplicationActivities (" + id +
                 u", AuthorID INTEGER, LinkTable VARCHAR(60), Name VARCHAR(60), ApplicationActivitiesTypeID INTEGER, "
                 u"RecordID INTEGER, IconIndex INTEGER, EditCount INTEGER, DateEdited TIMESTAMP, PRIMARY KEY (ID))");
    // The identifiers handed out so far: the smallest is the next one free.
    Run(sys, u"CREATE TABLE UIDGenerator (UID INTEGER)");
    Run(sys, u"INSERT INTO UIDGenerator (UID) VALUES (1000)");
    session.CloseDatabase(sys);
    session.Close();
  }
  engine.Close();
}

// The configuration of Folder with the databases, tables and stores above,
// in CharacterSet (0 ANSI, 1 Unicode): a copy of the one this process built
// first for that character set.
inline void PrepareAppConfiguration(const std::string& Folder, int32_t CharacterSet = csUnicode) {
  SetUserPasswordHashIterations(1);
  zqbtest::TTemplateFolders::Instance().CopyInto("app configuration " + std::to_string(CharacterSet), Folder,
                                                 [CharacterSet](const std::string& Template) {
                                                   BuildAppConfiguration(Template, CharacterSet);
                                                   return true;
                                                 });
}

// Answers every dialog from a script; an unexpected question or input
// fails the test with its text and answers the default.
class TScriptedDialogs : public TkvDialogService {
 public:
  struct TLogOn {
    std::u16string FullName;
    std::u16string Password;
  };
  std::deque<std::pair<std::u16string, bool>> Questions;  // text part -> answer
  std::deque<TLogOn> LogOns;
  std::deque<TkvDatabasePick> Picks;  // the answer's fields (Apply set)
  std::vector<std::u16string> TimedMessages, Messages, AskedQuestions, Exceptions;
  std::vector<std::u16string> MacroAnswers;
  bool ProcedureAnswer = true;
  TkvDatabasePick LastPickShown;

  void ShowTimedMessage(const std::u16string& Text, int32_t) override { TimedMessages.push_back(Text); }
  void ShowMessage(const std::u16string& Text) override { Messages.push_back(Text); }
  bool SimpleCheck(const std::u16string& Text, bool NoFirst) override {
    AskedQuestions.push_back(Text);
    if (Questions.empty() || Text.find(Questions.front().first) == std::u16string::npos) {
      ADD_FAILURE() << "unexpected question: " << U8(Text);
      return !NoFirst;
    }
    const bool answer = Questions.front().second;
    Questions.pop_front();
    return answer;
  }
  bool InputQuery(const std::u16string&, const std::u16string&, std::u16string&) override { return false; }
  // The next list choice: the preselected item unless a test sets one.
  int32_t NextListChoice = -2;
  int32_t SelectItemFromList(const std::vector<std::u16string>&, int32_t DefaultItem, const std::u16string&) override {
    const int32_t choice = NextListChoice == -2 ? DefaultItem : NextListChoice;
    NextListChoice = -2;
    return choice;
  }
  // The log-on window: the person of that name with that password, checked
  // against the People table as the window does.
  TkvLogOnResult ShowLogOnForm() override {
    TkvLogOnResult r;
    if (LogOns.empty()) {
      ADD_FAILURE() << "unexpected log-on window";
      return r;
    }
    const TLogOn answer = LogOns.front();
    LogOns.pop_front();
    TkvQuery* q = DBExecQ();
    q->CloseUnprepare();
    q->SQL()->SetText(u"SELECT ID, Password, SecurityLevelID FROM People WHERE FullName = :N");
    q->ParamByName(u"N")->SetValue(Variant(answer.FullName));
    q->Open();
    if (!q->IsEmpty() && q->Fields(1)->AsString() == answer.Password) {
      r.PasswordOK = true;
      r.AuthorID = q->Fields(0)->AsInteger();
      r.SecurityLevel = q->Fields(2)->AsInteger();
    }
    q->CloseUnprepare();
    return r;
  }
  void ShowDatabasePicker(TkvDatabasePick& Pick) override {
    LastPickShown = Pick;
    if (Picks.empty()) {
      ADD_FAILURE() << "unexpected database picker";
      return;
    }
    Pick = Picks.front();
    Picks.pop_front();
  }
  std::u16string ExpandWhereMacros(const std::u16string& SQL, std::vector<std::u16string>& Names,
                                   std::vector<std::u16string>& Values) override {
    Names.push_back(u"[STR Name]");
    Values.push_back(MacroAnswers.empty() ? u"" : MacroAnswers.front());
    std::u16string s = SQL;
    const size_t at = s.find(u"[STR Name]");
    if (at != std::u16string::npos) s.replace(at, 10, MacroAnswers.empty() ? u"" : MacroAnswers.front());
    return s;
  }
  bool ShowProcedureParams(TZQBStoredProc* Proc, const std::u16string&, const std::u16string&) override {
    if (ProcedureAnswer && Proc->Params()->FindParam(u"X") != nullptr) Proc->ParamByName(u"X")->SetValue(Variant(21));
    return ProcedureAnswer;
  }
  void ShowException(const std::u16string& Message) override { Exceptions.push_back(Message); }

  // The windows of the framework's tools: what they were shown.
  std::vector<std::u16string> SQLWindows, DataViewers, LinkLists;
  std::u16string SQLEditor;
  bool HasSQLEditor = true;
  bool ExportConfirmed = true;
  TkvBusObjExportOptions ExportOptions;
  void ShowSQLWindow(const std::u16string& Text) override { SQLWindows.push_back(Text); }
  void ShowDataViewer(const std::u16string& Caption, const std::u16string& SQL) override {
    DataViewers.push_back(Caption + u"|" + SQL);
  }
  void ShowLinkTableList(const std::u16string& Kind, const std::u16string& Table) override {
    LinkLists.push_back(Kind + u" " + Table);
  }
  bool AddToSQLEditor(const std::u16string& Text) override {
    if (!HasSQLEditor) return false;
    SQLEditor = SQLEditor.empty() ? Text : SQLEditor + u"\r" + Text;
    return true;
  }
  bool ShowBusObjExportOptions(TkvBusObjExportOptions& Options) override {
    Options = ExportOptions;
    return ExportConfirmed;
  }
};

// A fixture with its own configuration folder, user folder and dialogs; the
// database object is released after every test.
class TDataWorldTest : public TScratchFolderTest {
 protected:
  TDataWorldTest() : TScratchFolderTest("kvdata") {}
  void SetUp() override {
    TScratchFolderTest::SetUp();
    std::filesystem::create_directories(Path("user"));
    setenv("ULMEX_CONFIG_DIR", Path("user").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", Path("user").c_str(), 1);
    SetProtectionKeyFile({});
    ApplicationExiting = false;
    DBConnected = false;
    ZQBComponentsInitialize();
    SetDialogService(&Dialogs);
    SetMessageLog(&Log);
    MakeConfiguration();
  }
  // Makes the configuration folder Path("config") the test runs on.
  virtual void MakeConfiguration() { PrepareAppConfiguration(Path("config"), WorldCharacterSet); }
  void TearDown() override {
    ReleaseDBObject();
    ReleaseSystemStores();
    ReleaseSystemSettings();
    SetDialogService(nullptr);
    SetMessageLog(nullptr);
    ZQBComponentsFinalize();
    ApplicationExiting = false;
    EXPECT_TRUE(Dialogs.Questions.empty()) << "questions not asked: " << Dialogs.Questions.size();
    TScratchFolderTest::TearDown();
  }

  // The database object connected to the local "app".
  TkvDBObject* ConnectLocal() {
    TkvDBObject* db = DBObject();
    db->ConnectPauseMs = 0;
    db->SetCharacterSet(WorldCharacterSet);
    db->Connect(u"", u"app", u"app", kAdmin, U16(Path("config")), 12010, u"Administrator", u"");
    EXPECT_TRUE(DBConnected) << (Dialogs.Messages.empty() ? std::string() : U8(Dialogs.Messages.back()));
    return db;
  }

  TScriptedDialogs Dialogs;
  TkvMessageLog Log;
  // The configuration's character set (a fixture sets it in its
  // constructor): Unicode, the engine's default; the data layer connects in
  // ANSI unless told otherwise, as a program on it does.
  TZQBCharacterSet WorldCharacterSet = csUnicode;
};

// One HTTP server on 127.0.0.1 that records each request and answers with
// Status, or never answers (Stall), or refuses (no listener after Close).
class TCaptureServer {
 public:
  explicit TCaptureServer(int Status = 200, bool Stall = false) : FStatus(Status), FStall(Stall) {
    FListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &n);
    FPort = ntohs(a.sin_port);
    listen(FListen, 8);
    FThread = std::thread([this] { Run(); });
  }
  ~TCaptureServer() {
    FStop = true;
    FThread.join();
    close(FListen);
  }
  int Port() const { return FPort; }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> guard(FLock);
    return FRequests;
  }

 private:
  void Run() {
    while (!FStop) {
      pollfd p{FListen, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int c = accept(FListen, nullptr, nullptr);
      if (c < 0) continue;
      std::string request;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (std::chrono::steady_clock::now() < deadline && !FStop) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 20) <= 0) {
          if (Complete(request)) break;
          continue;
        }
        char buffer[4096];
        const ssize_t got = recv(c, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, size_t(got));
        if (Complete(request)) break;
      }
      {
        std::lock_guard<std::mutex> guard(FLock);
        FRequests.push_back(request);
      }
      if (FStall) {
        while (!FStop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      } else {
        const std::string reply = "HTTP/1.1 " + std::to_string(FStatus) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      close(c);
    }
  }
  static bool Complete(const std::string& R) {
    const size_t end = R.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const size_t cl = R.find("Content-Length: ");
    if (cl == std::string::npos || cl > end) return true;
    return R.size() >= end + 4 + size_t(std::stoul(R.substr(cl + 16)));
  }

  int FListen = -1;
  int FPort = 0;
  int FStatus;
  bool FStall;
  std::atomic<bool> FStop{false};
  std::thread FThread;
  std::mutex FLock;
  std::vector<std::string> FRequests;
};

}  // namespace kvtest
