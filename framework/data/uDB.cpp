// The application's database object: creation, connect, log-on, disconnect,
// and the framework query (see uDB.h and README.md).
#include "framework/data/uDB.h"
#include "framework/data/uThreads.h"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/components/zqbcomperror.h"
#include "framework/data/uDBTester.h"
#include "framework/data/uDBText.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uStatementRun.h"
#include "framework/data/uSysRegSettings.h"
#include "framework/data/uSystemDB.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbinifiles.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbprotect.h"
#include "platform/core/zqbsysutils.h"

// RunSQL and RefreshData refuse to work while this is false. Connect sets it once the database is
// open, and Disconnect clears it before anything else.
bool DBConnected = false;

using kvtext::Replaced;
using kvtext::ReplacedNoCase;
using kvtext::UpperText;

namespace {

// The object is owned by the Application, so it may be deleted without ReleaseDBObject. Its
// destructor therefore clears this pointer itself.
TkvDBObject* gDBObject = nullptr;

std::u16string AppTitle() { return Application()->Title(); }

std::u16string IntText(int64_t V) { return ZQBFromUtf8(std::to_string(V)); }

}  // namespace

// ---- Quoting and splitting ------------------------------------------------------------------

std::u16string QuoteLiteral(const std::u16string& Text) { return Replaced(Text, u"'", u"''"); }
// As with QuoteLiteral, only the inner text is made and the caller writes the outer quotes: a"b
// becomes a""b.
std::u16string QuoteIdent(const std::u16string& Name) { return Replaced(Name, u"\"", u"\"\""); }

std::vector<std::u16string> SplitMultipartSQL(const std::u16string& Text) {
  std::vector<std::u16string> parts = kvtext::CutScriptAtSeparators(Text);
  // A script that ends in a separator leaves an empty last piece, which is dropped. Only that one
  // goes; empty pieces further up stay in the result.
  if (!parts.empty() && parts.back().empty()) parts.pop_back();
  return parts;
}

// ---- TkvSession, TkvUlmServerEngine --------------------------------------------------------

TkvSession::TkvSession(TComponent* AOwner) : TZQBSession(AOwner) {
  SetRemoteTimeout(7200);
  SetKeepTablesOpen(false);
  // Progress steps often enough for a run's window to stay alive.
  SetProgressTimeInterval(kRunProgressInterval);
  AfterDisconnect = [](TObject*) {};
}

TkvUlmServerEngine::TkvUlmServerEngine(TComponent* AOwner) : TZQBEngine(AOwner) {
  // The engine takes its settings only while it is stopped, so one that is already running keeps
  // the server name and path it has.
  if (!Active()) {
    SetServerName(SystemSettings()->UlmexDatabaseSettings().ServerName);
    SetConfigPath(u"");
  }
}

TkvUlmServerEngine::TkvUlmServerEngine(TComponent* AOwner, const std::u16string& aServerName) : TZQBEngine(AOwner) {
  if (!Active()) {
    SetServerName(aServerName);
    SetConfigPath(u"");
  }
}

const std::u16string& TkvUlmServerEngine::EngineVersion() {
  // The text is put together on the first call and kept, which lets the method return a reference
  // to it.
  if (FEngineVersion.empty())
    FEngineVersion = Format(u"%s (%s)", {ProgramFileVersionText(), std::u16string(kProgramPlatformText)});
  return FEngineVersion;
}

std::u16string TkvUlmServerEngine::IniString() const {
  std::u16string s = u"[Server Properties]";
  s += u"\rCharacter Set=" + IntText(int32_t(CharacterSet()));
  s += u"\rCatalog File Folder=" + ConfigPath();
  s += u"\rTemp Tables Path=" + TempTablesPath();
  s += u"\rAddress=" + ServerAddress();
  s += u"\rPort=" + IntText(ServerPort());
  s += u"\rSession Timeout=" + IntText(ServerSessionTimeout());
  s += u"\rMax Dead Sessions=" + IntText(ServerMaxDeadSessions());
  s += u"\rDead Session Interval=" + IntText(ServerDeadSessionInterval());
  s += u"\rDead Session Expiration=" + IntText(ServerDeadSessionExpiration());
  s += u"\rJob Category=" + ServerJobCategory();
  // The Boolean is written as a whole number, -1 for true and 0 for false.
  s += std::u16string(u"\rRun Jobs=") + (ServerRunJobs() ? u"-1" : u"0");
  s += u"\rThread Cache Size=" + IntText(ServerThreadCacheSize());
  return s;
}

// ---- The singleton --------------------------------------------------------------------------

TkvDBObject* DBObject() {
  if (gDBObject == nullptr) gDBObject = new TkvDBObject(Application());
  return gDBObject;
}

void ReleaseDBObject() {
  // The self tests go before the object. The pointer is cleared before the delete, so nothing
  // reaches a half-destroyed object through it; with no object the delete does nothing.
  ReleaseDBTester();
  TkvDBObject* object = gDBObject;
  gDBObject = nullptr;
  delete object;
}

namespace {
int32_t gUDBUseCount = 0;
}  // namespace

void uDBUnitStart() {
  // Starts and stops are counted in pairs: after two starts the first stop changes nothing and the
  // second one disconnects. Only the first start writes the trace.
  if (gUDBUseCount++ == 0) TraceMessage(u"uDB Initialization");
}

void uDBUnitStop() {
  // A stop without a start is ignored, so the count never falls below zero.
  if (gUDBUseCount == 0 || --gUDBUseCount > 0) return;
  if (DBConnected && gDBObject != nullptr) gDBObject->Disconnect();
  TraceMessage(u"uDB Finalization");
}

int32_t uDBUnitUseCount() { return gUDBUseCount; }

// Every caller shares this one query, and a new RefreshData on it closes the result before. Copy
// what you need before calling anything that may use it too. GetExecQ throws when the database is
// not connected.
TkvQuery* DBExecQ() { return DBObject()->GetExecQ(); }

std::u16string RunSQL(const std::u16string& aSQLString) {
  // A missing connection is reported in the returned text and not thrown, so callers who care must
  // look at the result.
  if (!DBConnected) return u"Not connected to database, unable to run query";
  // Searching backwards from position 0 tests the start of the text only. "SCRIPT ..." goes to
  // ExecScript; a text with a blank or other characters before the word, or with it in lower case,
  // goes to ExecData.
  if ((u" " + aSQLString).rfind(u" SCRIPT", 0) == 0) return DBObject()->ExecScript(aSQLString);
  return DBObject()->ExecData(aSQLString);
}

std::u16string RunSQLFmt(const std::u16string& aSQLString, std::initializer_list<Variant> Args) {
  return RunSQL(Format(aSQLString, Args));
}

// ---- TkvDBObject: creation ------------------------------------------------------------------

TkvDBObject::TkvDBObject(TComponent* AOwner) : TComponent(AOwner) {
  FTablesList.SetSorted(true);
  // The handler captures this object, which is why the destructor takes it off the Application
  // again.
  Application()->OnException = [this](TObject* Sender, const Exception& E) { HandleDatabaseException(Sender, E); };
}

TkvDBObject::~TkvDBObject() {
  // A worker still running reports first (its caller waits for it).
  delete FThreadCaller;
  FThreadCaller = nullptr;
  if (DBConnected) Disconnect();
  DBConnected = false;
  Application()->OnException = nullptr;
  if (gDBObject == this) gDBObject = nullptr;
  // The owned components go with the inherited destructor, the last first:
  // the queries before the database, the session and the engine.
  for (TComponent* c : {static_cast<TComponent*>(FEHQ), static_cast<TComponent*>(FExecQ),
                        static_cast<TComponent*>(FLocalQ), static_cast<TComponent*>(FScript),
                        static_cast<TComponent*>(FStoredProc)})
    delete c;
  // After a full Disconnect these pointers are null and the deletes do nothing. When Disconnect
  // returned early because the object is being destroyed, the components are freed here, each user
  // before what it uses.
  delete DB;
  delete Sess;
  delete FEngine;
}

// Once the application is terminating this answers false even if the database is still open, so
// the getters below hand out nothing more.
bool TkvDBObject::Connected() { return DB != nullptr && !Application()->Terminated() && DB->Connected(); }

void TkvDBObject::SetConnected(bool Value) {
  if (DB != nullptr) DB->SetConnected(Value);
}

std::u16string TkvDBObject::DatabaseName() const { return DB != nullptr ? DB->DatabaseName() : u""; }
std::u16string TkvDBObject::SessionName() const { return DB != nullptr ? DB->SessionName() : u""; }
std::u16string TkvDBObject::ConfigFolder() const { return Sess != nullptr ? Sess->LocalConfigPath() : u""; }

TZQBCharacterSet TkvDBObject::CharacterSet() {
  // A negative value means that no set is known yet, and 0 is taken as the first one to try.
  // Connect later stores the set that worked.
  if (FCharacterSetInt < 0) FCharacterSetInt = 0;
  return TZQBCharacterSet(FCharacterSetInt);
}

TkvQuery* TkvDBObject::GetExecQ() {
  // The query is made on first use and kept until Disconnect deletes it. The test comes first
  // because the query's constructor copies the database and session names from a live connection.
  if (!Connected()) throw Exception(u"Cannot access \"Execution Query\" Object as the database is not connected");
  if (FExecQ == nullptr) FExecQ = new TkvQuery(this);
  return FExecQ;
}

TZQBScript* TkvDBObject::GetScript() {
  if (!Connected()) throw Exception(u"Database is not yet connected, cannot access SQL Script object.");
  if (FScript == nullptr) {
    FScript = new TZQBScript(this);
    // The names are set only when the object is made. That is enough because Disconnect deletes
    // it, and the next connection gets a new one.
    FScript->SetSessionName(SessionName());
    FScript->SetDatabaseName(DatabaseName());
  }
  return FScript;
}

TZQBStoredProc* TkvDBObject::GetStoredProc() {
  if (!Connected()) throw Exception(u"Database is not yet connected, cannot access Stored Procedure Object.");
  if (FStoredProc == nullptr) {
    FStoredProc = new TZQBStoredProc(this);
    FStoredProc->SetDatabaseName(DatabaseName());
    FStoredProc->SetSessionName(SessionName());
  }
  return FStoredProc;
}

int32_t TkvDBObject::GetSecurityLevel() {
  if (!Connected()) {
    ShowMessage(u"Database is not yet connected, cannot access Security Level");
    return 0;
  }
  // Level 0 brings up the log-on form. A failed log-on leaves the database connected here, unlike
  // LogOn, and the level returned is then 0.
  if (FSecurityLevel == 0) LogOnAndCheck(false);
  return FSecurityLevel;
}

// ---- Connect ----------------------------------------------------------------------------------

namespace {

// A refusal that the other character set may mend: a configuration file
// whose header (or the password digest in it) was written in the other
// set, or a server that closed the connection without answering a request
// signed in the other set. Any other refusal is final.
bool IsCharacterSetRefusal(const Exception& E) {
  const auto* z = dynamic_cast<const EZQBError*>(&E);
  // Errors that do not come from the engine are never taken for a character set refusal. For the
  // two codes below the message text must match as well.
  if (z == nullptr) return false;
  if (z->ErrorCode() == 100) return z->ErrorMsg().find(u"character set") != std::u16string::npos;
  if (z->ErrorCode() == 1100)
    return z->ErrorMsg().find(u"The stream signature was not received") != std::u16string::npos;
  return false;
}

TZQBCharacterSet OtherCharacterSet(TZQBCharacterSet Value) { return Value == csUnicode ? csAnsi : csUnicode; }

int32_t ErrorCodeOf(const Exception& E) {
  const auto* z = dynamic_cast<const EZQBError*>(&E);
  // 9999 stands for any error that carries no engine code; CreateLocalDatabase records the same
  // number for its refusals.
  return z != nullptr ? z->ErrorCode() : 9999;
}

constexpr char16_t kBothCharacterSetsTried[] = u"\rThe connection was tried in both character sets, ANSI and Unicode.";

}  // namespace

bool TkvDBObject::ConfigurationExists(const std::u16string& aConfigPath) {
  if (aConfigPath.empty()) return false;
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::path(ZQBToUtf8(aConfigPath)) / "ZQBConfig.ZQBCfg";
  // This overload reports failure through ec instead of throwing, so a path that cannot be read
  // counts as having no configuration.
  return std::filesystem::is_regular_file(file, ec);
}

// Works in three stages: set up the engine, connect the session, open the database. Failures do
// not leave the method: they are shown and kept in FLastConnectErrorCode and FLastConnectError.
// The components of a refused connect stay in place, and the Disconnect at the start of the next
// one clears them.
void TkvDBObject::Connect(const std::u16string& aIPAddress, const std::u16string& aDBName,
                          const std::u16string& aSessionName, const std::u16string& aPassword,
                          const std::u16string& aConfigPath, int32_t aPort, const std::u16string& aUserName,
                          const std::u16string& aSignature) {
  // Whatever an earlier connect left, connected or refused, goes first: the
  // engine takes its settings only while it is stopped.
  if (DBConnected || FEngine != nullptr || Sess != nullptr || DB != nullptr) Disconnect();
  FLastConnectErrorCode = 0;
  FLastConnectError.clear();
  FEngine = new TkvUlmServerEngine(this);
  DB = new TZQBDatabase(this);
  Sess = new TkvSession(this);
  Sess->OnRemoteTimeout = [this](TObject*, bool& StayConnected) { HandleSessionRemoteTimeout(StayConnected); };
  Sess->SetSQLStmtCacheSize(250);
  Sess->SetFuncProcCacheSize(250);
  FTimeoutErrors = 0;
  // An empty address means a local database, opened from aConfigPath; otherwise the address and
  // the port are used.
  const bool local = aIPAddress.empty();
  // Every connect sets the signature: the built-in one unless one is given.
  const std::u16string signature = aSignature.empty() ? TZQBEngine::DefaultSignature() : aSignature;
  // A configuration this connect makes is made in Unicode, the engine's own
  // set, its Administrator with the password connected with.
  const bool newConfiguration = local && !ConfigurationExists(aConfigPath);
  try {
    if (FEngine->Active()) FEngine->Close();
    FEngine->SetSignature(signature);
    // In every other case the password is set to empty, so one left in the engine by an earlier
    // use does not stay there.
    FEngine->SetAdministratorPassword(newConfiguration && SameText(aUserName, u"Administrator") ? aPassword : u"");
    FEngine->SetConfigPath(aConfigPath);
    FEngine->SetName(u"ZQBEngine");
    FEngine->SetServerSessionTimeout(3000);
    FEngine->SetServerDeadSessionExpiration(60);
  } catch (const Exception& e) {
    FLastConnectErrorCode = ErrorCodeOf(e);
    FLastConnectError = e.Message();
    ShowMessage(Format(u"\"%s\" First stage Database Connection Error: \r%s\r%s",
                       {AppTitle(), std::u16string(u"Session Connection Failed LINE: uDB3044"), e.Message()}));
    return;
  }
  // An existing configuration or a server is tried first in the set that worked last, or in the
  // default when none has yet.
  TZQBCharacterSet characterSet = newConfiguration ? csUnicode : CharacterSet();
  DB->SetDatabaseName(aDBName);
  DB->SetDatabase(aDBName);
  if (!local) {
    ShowTimedMessage(Format(u"\"%s\":\rConnecting to REMOTE database %s \rIP Address: %s Port: %d",
                            {AppTitle(), aDBName, aIPAddress, aPort}));
    Sess->SetSessionType(stRemote);
    Sess->SetRemoteAddress(aIPAddress);
    Sess->SetRemotePort(aPort);
    Sess->SetRemotePing(true);
    Sess->SetRemotePingInterval(20);
    FEngine->SetServerAddress(aIPAddress);
  } else {
    ShowTimedMessage(Format(u"\"%s\":\rConnecting to LOCAL database %s \rPath: %s ", {AppTitle(), aDBName, aConfigPath}));
    Sess->SetSessionType(stLocal);
  }
  // At most two passes. Pass 0 connects, switches the set once and continues, or gives up; pass 1
  // can only connect or give up, because switching needs attempt to be 0.
  for (int32_t attempt = 0;; ++attempt) {
    try {
      // The engine and the session must speak the same set, so both are given it again on each
      // pass.
      FEngine->SetCharacterSet(characterSet);
      Sess->SetCharacterSet(characterSet);
      Sess->SetLocalConfigPath(aConfigPath);
      Sess->SetLoginUser(aUserName);
      Sess->SetRemoteSignature(signature);
      Sess->SetLocalSignature(signature);
      Sess->SetSessionName(aSessionName);
      Sess->SetLoginPassword(aPassword);
      Sess->SetConnected(true);
      ShowTimedMessage(u"Connected");
      TraceMessage(Format(u"\"%s\" Completed Session Connect", {ClassName()}));
      break;
    } catch (const Exception& e) {
      // Refused for its character set: the configuration or the server
      // holds the other one, tried once, the engine stopped to take it.
      if (attempt == 0 && IsCharacterSetRefusal(e)) {
        TraceMessage(u"Session refused in one character set, trying the other: " + e.Message());
        try {
          if (Sess->Connected()) Sess->SetConnected(false);
          if (FEngine->Active()) FEngine->Close();
        } catch (const Exception& stop) {
          TraceMessage(u"Stopping the engine: " + stop.Message());
        }
        characterSet = OtherCharacterSet(characterSet);
        continue;
      }
      FLastConnectErrorCode = ErrorCodeOf(e);
      FLastConnectError = e.Message();
      std::u16string detail = e.Message();
      // Such a refusal gets this far only on the second pass, since the first would have switched,
      // so both sets have really been tried.
      if (IsCharacterSetRefusal(e)) {
        detail += kBothCharacterSetsTried;
        if (!local) detail += u" The server may hold another signature than the session's.";
      }
      ShowMessage(Format(u"\"%s\" First stage Database Connection Error: \r%s\r%s",
                         {AppTitle(), std::u16string(u"Session Connection Failed LINE: uDB3044"), detail}));
      // Without a session the database cannot connect: the refusal is shown once.
      return;
    }
  }
  // The set the configuration or the server holds is tried first next time,
  // and the workers' sessions speak it too.
  FCharacterSetInt = int32_t(characterSet);
  // The database finds its session by name, so the name is passed on once the session is
  // connected.
  DB->SetSessionName(Sess->SessionName());
  try {
    if (ConnectPauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ConnectPauseMs));
    TraceMessage(u"Directly before DB.Connect");
    DB->SetConnected(true);
    TraceMessage(u"Directly after DB.Connect");
    // The flag has to be set before CreateQueryComponents, whose RefreshData would otherwise
    // return without running its statement.
    DBConnected = DB->Connected();
    CreateQueryComponents();
  } catch (const Exception& e) {
    FLastConnectErrorCode = ErrorCodeOf(e);
    FLastConnectError = e.Message();
    ShowMessage(Format(u"\"%s\" First stage Database Connection Error: \r%s\r%s",
                       {AppTitle(), std::u16string(u"DB-Singleton Connection Failed LINE: uDB3405"), e.Message()}));
  }
}

bool TkvDBObject::CreateLocalDatabase(const std::u16string& aConfigPath, const std::u16string& aDBName,
                                      const std::u16string& aAdminPassword, const std::u16string& aSignature) {
  // Records and shows the reason and returns false, so that each check can end the method in one
  // statement.
  auto refuse = [&](const std::u16string& Why) {
    FLastConnectErrorCode = 9999;
    FLastConnectError = Why;
    ShowMessage(Format(u"\"%s\" The new database \"%s\" was not made in \"%s\":\r%s",
                       {AppTitle(), aDBName, aConfigPath, Why}));
    return false;
  };
  if (aConfigPath.empty()) return refuse(u"No folder is given for it.");
  if (aAdminPassword.empty()) return refuse(u"The Administrator's password may not be empty.");
  // The name also serves as the PATH of the new database, so "a/b", ".." and "C:x" are refused:
  // they would lead to some other place than a folder of that name.
  if (aDBName.empty() || aDBName == u"." || aDBName == u".." || aDBName.find_first_of(u"/\\:") != std::u16string::npos)
    return refuse(Format(u"\"%s\" is no plain folder name.", {aDBName}));
  if (ConfigurationExists(aConfigPath)) return refuse(u"The folder holds a database configuration already.");
  // The checks above come first, so a refused name, password or folder leaves the present
  // connection open. From here on it is gone, even if a later step fails.
  if (DBConnected || FEngine != nullptr || Sess != nullptr || DB != nullptr) Disconnect();
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(ZQBToUtf8(aConfigPath)), ec);
  if (ec) return refuse(u"The folder cannot be made: " + ZQBFromUtf8(ec.message()));
  // Components of the process's one engine, stopped again at the end; the
  // Administrator's password goes to this configuration only.
  TZQBEngine engine(nullptr);
  // Called on success and on failure alike, so the password does not stay in the engine. Its own
  // errors are only traced, which keeps the first error as the one reported.
  auto settle = [&engine] {
    try {
      if (engine.Active()) engine.Close();
      engine.SetAdministratorPassword(u"");
    } catch (const Exception& e) {
      TraceMessage(u"Stopping the engine: " + e.Message());
    }
  };
  try {
    if (engine.Active()) engine.Close();
    engine.SetConfigPath(aConfigPath);
    engine.SetCharacterSet(csUnicode);
    engine.SetSignature(aSignature.empty() ? TZQBEngine::DefaultSignature() : aSignature);
    engine.SetAdministratorPassword(aAdminPassword);
    {
      // The inner block ends the session's life before settle closes the engine under it, also
      // when a step in it throws.
      TZQBSession session(nullptr);
      session.SetSessionName(u"kvNewDatabase");
      session.SetSessionType(stLocal);
      session.SetCharacterSet(csUnicode);
      session.SetLocalConfigPath(aConfigPath);
      if (!aSignature.empty()) session.SetLocalSignature(aSignature);
      session.SetLoginUser(u"Administrator");
      session.SetLoginPassword(aAdminPassword);
      session.Open();
      // The same name is written under two quoting rules: double quotes are doubled for the
      // identifier and apostrophes for the path's literal.
      session.Execute(u"CREATE DATABASE \"" + QuoteIdent(aDBName) + u"\" PATH '" + QuoteLiteral(aDBName) + u"'",
                      nullptr, nullptr);
      session.Close();
    }
  } catch (const Exception& e) {
    settle();
    return refuse(e.Message());
  }
  settle();
  // The next connect then starts with the set this configuration was made in and needs no second
  // pass.
  FCharacterSetInt = int32_t(csUnicode);
  TraceMessage(Format(u"New database \"%s\" made in \"%s\"", {aDBName, aConfigPath}));
  return true;
}

void TkvDBObject::CreateQueryComponents() {
  delete FLocalQ;
  FLocalQ = new TkvQuery(this);
  FTablesFieldsList.clear();
  TkvQuery* q = GetExecQ();
  // Gives one row per table, with its column names quoted and joined: the columns ID and Name come
  // back as "ID", "Name" in one text.
  q->RefreshData(
      u" SELECT TableName, REPLACE(',', ', ', LIST('\"' + Name + '\"'))  FROM Information.TableColumns    GROUP BY "
      u"TableName ");
  if (q->Active()) {
    for (q->First(); !q->Eof(); q->Next()) {
      const std::u16string table = q->Fields(0)->AsString();
      bool present = false;
      // Table names that differ only in case count as one, and the first row found is kept.
      for (const auto& p : FTablesFieldsList) present = present || SameText(p.first, table);
      if (!present) FTablesFieldsList.emplace_back(table, q->Fields(1)->AsString());
    }
  }
  q->CloseUnprepare();
  TraceMessage(Format(u"\"%s\" Completed \"CreateQueryComponents\"", {ClassName()}));
}

void TkvDBObject::Connect(const std::u16string& aApplicationTitle) {
  TraceMessage(u"Create Registry Reg object, and load basic settings. ");
  const std::u16string title = aApplicationTitle.empty() ? AppTitle() : aApplicationTitle;
  TkvSysRegSettings reg(nullptr, title, RegistryFile);
  // Asked only when the name or the password is missing. After a no, the connect below still runs
  // with the settings as they are.
  if (reg.DatabaseName.empty() || reg.DatabasePassword.empty()) {
    if (SimpleCheck(Format(u"Unable to find Registry settings for App \"%s\", do you want to set these now?", {title}),
                    false))
      reg.ConfirmSettings();
  }
  TraceMessage(u"Reg create done, connecting to DB. ");
  // The database's name is also used as the session's name.
  Connect(reg.RemoteIP, reg.DatabaseName, reg.DatabaseName, reg.DatabasePassword, reg.DatabasePath(), reg.Port,
          reg.LoginUser, reg.Signature);
  TraceMessage(u"Connecting to DB done.");
}

void TkvDBObject::PickDatabase() {
  TIniFile ini(ProfileFile.empty() ? ProfileFileName("DatabaseSettings.ini") : ProfileFile, true);
  TkvDatabasePick pick;
  std::u16string loginUser = ini.ReadString(u"", u"LoginUser", u"Administrator");
  // The default above covers a missing entry; this one covers an entry that is there but empty.
  if (loginUser.empty()) loginUser = u"Administrator";
  // An open connection fills the form from its live values, the ini file only when there is none.
  // A name exists only while DB does, and Connect and Disconnect make and free Sess together with
  // it, so Sess can be used here.
  if (!DatabaseName().empty()) {
    pick.DatabaseName = DatabaseName();
    pick.ConfigFolder = ConfigFolder();
    pick.DBPassword = Sess->LoginPassword();
    pick.Port = Sess->RemotePort();
    pick.RemoteIP = Sess->RemoteAddress();
  } else {
    pick.DatabaseName = ini.ReadString(u"", u"DatabaseName", u"");
    pick.ConfigFolder = ini.ReadString(u"", u"ConfigFolder", u"");
    const std::u16string stored = ini.ReadString(u"", u"LoginPassword", u"");
    if (!UnprotectText(stored, pick.DBPassword)) {
      // A protected text that cannot be opened gives an empty password, so that its coded form is
      // not tried as one. Any other text is taken as a password in the clear.
      pick.DBPassword = IsProtectedText(stored) ? u"" : stored;
      if (!pick.DBPassword.empty()) {
        // A password found in the clear is rewritten protected at once.
        ini.WriteString(u"", u"LoginPassword", ProtectText(pick.DBPassword));
        // A file that cannot be written does not stop the pick: the password just read is used all
        // the same.
        try {
          ini.UpdateFile();
        } catch (const Exception&) {
        }
      }
    }
    pick.Port = ini.ReadInteger(u"", u"RemotePort", 12010);
    pick.RemoteIP = ini.ReadString(u"", u"RemoteAddress", u"");
  }
  pick.CloseButtonEnabled = !pick.DatabaseName.empty();
  if (DialogService() != nullptr) DialogService()->ShowDatabasePicker(pick);
  // Without Apply the present connection stays as it was.
  if (!pick.Apply) return;
  if (DB != nullptr && Sess != nullptr && Sess->Connected()) Disconnect();
  Connect(pick.RemoteIP, pick.DatabaseName, pick.DatabaseName, pick.DBPassword, pick.ConfigFolder, pick.Port,
          loginUser, SystemSettings()->UlmexDatabaseSettings().Signature);
  ShowTimedMessage(u"Done");
  try {
    ini.WriteString(u"", u"DatabaseName", pick.DatabaseName);
    ini.WriteString(u"", u"ConfigFolder", pick.ConfigFolder);
    ini.WriteString(u"", u"LoginPassword", ProtectText(pick.DBPassword));
    ini.WriteInteger(u"", u"RemotePort", pick.Port);
    ini.WriteString(u"", u"RemoteAddress", pick.RemoteIP);
    ini.UpdateFile();
  } catch (const Exception&) {
    ShowMessage(u"Unable to write to ini, due to Operating system limitations, your settings will not be saved, sorry");
  }
}

std::u16string TkvDBObject::ConnectionDetails() {
  if (Sess != nullptr && Sess->SessionType() == stRemote)
    return Format(u"IP: %s Port: %d DBName: %s", {Sess->RemoteAddress(), Sess->RemotePort(), DatabaseName()});
  return ConfigFolder();
}

std::u16string TkvDBObject::IPAddress() { return Sess != nullptr ? Sess->RemoteAddress() : u""; }

void TkvDBObject::Disconnect() {
  // Cleared first, so that a window or store released below that still calls RunSQL or RefreshData
  // is turned away instead of using a closing connection.
  DBConnected = false;
  const bool destroying = HasState(csDestroying);
  // The single windows of the connection go first (they hold its queries).
  RunDisconnectReleases();
  // Without a connected session there are no queries or database to close, and only the engine may
  // need stopping. Otherwise the closing runs from the top down: queries, datasets, database,
  // session, engine.
  if (Sess == nullptr || !Sess->Connected()) {
    if (destroying || Sess == nullptr) return;
    // A refused connect may have started the engine: it stops, so that
    // the next connect can set it up.
    try {
      if (FEngine != nullptr && FEngine->Active()) FEngine->Close();
    } catch (const Exception& e) {
      TraceMessage(u"Disconnect: " + e.Message());
    }
  } else {
    // The queries are closed while the session still works, because CloseUnprepare flushes an
    // active query's buffers.
    for (TkvQuery* q : {FLocalQ, FExecQ, FEHQ})
      if (q != nullptr) q->CloseUnprepare();
    try {
      DB->CloseDataSets();
      // Datasets still registered with the database may outlive this connection, so they are made
      // to forget the session's name.
      for (int32_t i = 0; i < DB->DataSetCount(); ++i)
        if (auto* d = dynamic_cast<TZQBDBDataSet*>(DB->DataSets(i))) d->SetSessionName(u"");
      DB->SetConnected(false);
      DB->SetSessionName(u"");
      DB->SetDatabase(u"");
      DB->SetDatabaseName(u"");
    } catch (const Exception& e) {
      TraceMessage(u"Disconnect: " + e.Message());
    }
    // The log-on belongs to the connection. If the author's ID stayed, LogOnAndCheck would return
    // at once and never ask the next user.
    FAuthorID = 0;
    FSecurityLevel = 0;
    FSecurityValid = false;
    FAuthorEmailAddress.clear();
    FAuthorName.clear();
    // A try of its own, so that an error in closing the database does not keep the session and the
    // engine from being stopped.
    try {
      Sess->SetConnected(false);
      Sess->DropConnections();
      Sess->SetSessionName(u"");
      FEngine->Close();
    } catch (const Exception& e) {
      TraceMessage(u"Disconnect: " + e.Message());
    }
    // During destruction the destructor deletes the components itself.
    if (destroying) return;
  }
  // The owned components go; the self tests and the settings stores of the
  // closed database too.
  ReleaseDBTester();
  ReleaseSystemStores();
  for (TComponent** c : {reinterpret_cast<TComponent**>(&FLocalQ), reinterpret_cast<TComponent**>(&FEHQ),
                         reinterpret_cast<TComponent**>(&FExecQ), reinterpret_cast<TComponent**>(&FScript),
                         reinterpret_cast<TComponent**>(&FStoredProc), reinterpret_cast<TComponent**>(&DB),
                         reinterpret_cast<TComponent**>(&Sess), reinterpret_cast<TComponent**>(&FEngine)}) {
    // The pointer is cleared before the delete, so code that runs during it finds null and not a
    // dying object. The order matters: the queries go first, then the database, the session and
    // the engine.
    TComponent* doomed = *c;
    *c = nullptr;
    delete doomed;
  }
  FTablesList.Clear();
  FTablesFieldsList.clear();
}

void TkvDBObject::HandleSessionRemoteTimeout(bool& StayConnected) {
  ++FTimeoutErrors;
  // The first nine timeouts of a connection keep it without a question; from the tenth on the user
  // is asked each time. Connect sets the count back to zero.
  if (FTimeoutErrors < 10) {
    ShowTimedMessage(u"Sorry the database process is taking longer than expected");
    StayConnected = true;
  } else {
    StayConnected = SimpleCheck(u"Database process is very slow. Stay Connected?", false);
  }
}

bool TkvDBObject::LogOn() { return LogOnAndCheck(true); }

bool TkvDBObject::LogOnAndCheck(bool Disconnecting) {
  if (FAuthorID > 0) return false;
  TkvLogOnResult result;
  if (DialogService() != nullptr) result = DialogService()->ShowLogOnForm();
  if (result.PasswordOK) {
    FAuthorID = result.AuthorID;
    FSecurityValid = result.PasswordOK;
    FSecurityLevel = result.SecurityLevel;
    const std::u16string version = ProgramFileVersionText();
    // A database without an EditHistory table still lets the user log on; only the entry is left
    // out.
    if (TableExists(u"EditHistory", false)) LogEditHistory(u"People", u"Log On " + version, FSecurityLevel, FAuthorID);
  }
  // LogOn passes true and loses the connection on failure, while GetSecurityLevel passes false and
  // keeps it.
  if (!FSecurityValid && Disconnecting) {
    ShowMessage(u"Could not log on, terminating.");
    Disconnect();
  } else if (!FSecurityValid) {
    ShowMessage(u"Could not log on.");
  }
  return FSecurityValid;
}

void TkvDBObject::LogOffButKeepDB() {
  ShowTimedMessage(u"Closing all data-connections, please don't switch off your computer ...");
  // Open edits are posted first, while the connection and the author's ID are still there to post
  // them with.
  if (BusinessObjectHooks() != nullptr) BusinessObjectHooks()->CheckPostEverything();
  FAuthorID = 0;
  FSecurityLevel = 0;
  FSecurityValid = false;
  ShowTimedMessage(u"Logging off ...");
  if (DB != nullptr) {
    // Only the links are closed. The components and their names remain, and LogOff goes on to
    // clear the names.
    DB->SetConnected(false);
    if (DB->Session() != nullptr) DB->Session()->SetConnected(false);
  }
}

void TkvDBObject::LogOff() {
  LogOffButKeepDB();
  if (DB != nullptr) {
    DB->SetSessionName(u"");
    DB->SetDatabaseName(u"");
    if (DB->Session() != nullptr) DB->Session()->SetLocalConfigPath(u"");
  }
}

// ---- The framework query ----------------------------------------------------------------------

TkvQuery::TkvQuery(TComponent* AOwner) : TZQBQuery(AOwner) {
  // The pointer is read directly, because DBObject() would create the object just for making a
  // query. A query made before the connect gets no database or session name.
  if (gDBObject != nullptr && gDBObject->Connected()) {
    SetDatabaseName(gDBObject->DatabaseName());
    SetSessionName(gDBObject->SessionName());
  }
  SetRequestSensitive(false);
}

TkvQuery::~TkvQuery() {
  TraceMessage(Format(u"TkvQ Destroy Instance: \"%s\" Class: \"%s\"", {Name(), ClassName()}));
}

TkvSensitiveQuery::TkvSensitiveQuery(TComponent* AOwner) : TkvQuery(AOwner) { SetRequestSensitive(true); }

void TkvQuery::CloseUnprepare() {
  // Flushing makes sense only for an open result. Close and UnPrepare follow in any case, so that
  // a new statement starts from a clean query.
  if (Active()) FlushBuffers();
  Close();
  UnPrepare();
}

void TkvQuery::RefreshData(const std::u16string& aSQLStr, std::initializer_list<Variant> Args) {
  RefreshData(Format(aSQLStr, Args));
}

void TkvQuery::RefreshData(const std::u16string& aSQLStr) {
  // The old result goes even when nothing new is run, so after an early return below DataPresent
  // is false and stale rows are not read.
  CloseUnprepare();
  if (ApplicationExiting) {
    TraceMessage(Format(u"ExecQ.RefreshData called after App Exit.\r%s", {aSQLStr}));
    return;
  }
  if (aSQLStr.empty() || !DBConnected) return;
  // The column list is kept from one call of GetFieldsList to the next; left as it was,
  // FieldExists would answer for the previous statement.
  SetFieldsList(u"");
  ReplaceParamsSQLStr = ReplaceParams(aSQLStr);
  // The search form closed without a search: nothing runs, nothing failed.
  if (ReplaceParamsSQLStr.empty()) return;
  // A filter set on the last result would hide rows of the new one.
  if (Filtered()) {
    SetFilter(u"");
    SetFiltered(false);
  }
  SQL()->SetText(ReplaceParamsSQLStr);
  try {
    DBObject()->SaveToStatementLog(u"<b>TkvQuery</b><br>" + Replaced(ReplaceParamsSQLStr, u"\r", u"<br>") +
                                   u"<br>");
    // A long statement keeps the window alive and can be cancelled (within
    // another run it runs as part of that one).
    TkvStatementRun run(u"Running SQL Statement");
    // The run has to watch the query before Open, since the progress to be shown and the
    // cancelling happen during it.
    run.Watch(this);
    Open();
    if (run.Cancelled()) {
      // What the stopped statement made so far is no result.
      Close();
      AddSQLErrorToMessageLog(ReplaceParamsSQLStr, run.CancelText(), true, true);
    }
  } catch (const Exception& e) {
    // The errors end here and are not passed on, so callers tell success by Active or DataPresent.
    // A busy session is only shown, a lost connection offers to exit, and anything else is logged
    // and also sent on.
    const std::u16string& m = e.Message();
    if (m.find(u"Error #506") != std::u16string::npos) {
      ShowTimedMessage(
          u"Cannot lock the database session: The database is busy, please wait and retry in a minute. \rIf you are "
          u"in the middle of a slow process please wait");
    } else if (m.find(u"Error #1100") != std::u16string::npos || m.find(u"Error #1101") != std::u16string::npos ||
               m.find(u"EZQBSocketException") != std::u16string::npos) {
      AddSQLErrorToMessageLog(u"CONNECTION EXCEPTION ... ", m, true, true);
      if (SimpleCheck(u"Connection to database seems to have been lost, Exit Now?", false)) Application()->Terminate();
    } else {
      AddSQLErrorToMessageLog(ReplaceParamsSQLStr, m, true, true);
      DBObject()->LogExceptionToCloud(e);
    }
    // The failure has been reported by now, and a second error from closing would add nothing.
    try {
      Close();
    } catch (const Exception&) {
    }
  }
}

void TkvQuery::RefreshDataRemovingBO(const std::u16string& aSQLStr, const std::u16string& aTableName, int32_t aID) {
  RefreshData(ReplaceBOText(aSQLStr, aID, aTableName));
}

std::u16string TkvQuery::ReplaceParams(const std::u16string& aStr) {
  // Without both brackets there can be no marker, and the text goes back unchanged without opening
  // a form.
  if (aStr.find(u'[') == std::u16string::npos || aStr.find(u']') == std::u16string::npos) return aStr;
  // During a test run no form may wait for the user, so the markers are filled by the database
  // object. The kept names and values are emptied, so that ParamsDescription does not show those
  // of an earlier search.
  if (DBObject()->TestingUnderway) {
    LatestParamsNames.Clear();
    LatestParamsValues.Clear();
    return DBObject()->ReplaceParamsInSQLStr(aStr);
  }
  std::vector<std::u16string> names, values;
  std::u16string result = aStr;
  if (DialogService() != nullptr) result = DialogService()->ExpandWhereMacros(aStr, names, values);
  LatestParamsNames.Clear();
  LatestParamsValues.Clear();
  for (const auto& n : names) LatestParamsNames.Add(n);
  for (const auto& v : values) LatestParamsValues.Add(v);
  return result;
}

std::u16string TkvQuery::ReplaceBOText(const std::u16string& aSQLStr, int32_t aID, const std::u16string& aTableName) {
  // Without a positive ID neither the format placeholder nor the markers are filled.
  if (aID <= 0) return aSQLStr;
  std::u16string text = Format(aSQLStr, {aID});
  const std::u16string id = IntText(aID);
  // With a table name only that table's markers are replaced, in any case of letters. Without one
  // the loop below replaces each "[BO ...]", whatever name it holds.
  if (!aTableName.empty()) return ReplacedNoCase(text, u"[BO " + aTableName + u"]", id);
  // The search goes on behind the inserted number. For ID 42, "[BO People]" loses its 11
  // characters to "42", and the next search starts 2 characters further on.
  for (size_t at = text.find(u"[BO "); at != std::u16string::npos; at = text.find(u"[BO ", at + id.size())) {
    const size_t close = text.find(u']', at);
    if (close == std::u16string::npos) break;  // an unclosed marker stays
    text.replace(at, close - at + 1, id);
  }
  return text;
}

std::u16string TkvQuery::GetFieldsList() {
  // The list is built once per statement; RefreshData empties it.
  if (FFieldsList.empty()) {
    for (int32_t i = 0; i < FieldCount(); ++i) {
      if (i > 0) FFieldsList += u", ";
      FFieldsList += Fields(i)->FieldName();
    }
  }
  return FFieldsList;
}

bool TkvQuery::FieldExists(const std::u16string& aFieldName) {
  const std::u16string n = UpperText(aFieldName);
  // The added blank and comma let whole names be matched: with ID and StatusID the text is "  ID,
  // STATUSID,", where " ID," is found but " STATUS," is not. The second search is for names that
  // stand in double quotes.
  const std::u16string l = u"  " + UpperText(GetFieldsList()) + u",";
  return l.find(u" " + n + u",") != std::u16string::npos || l.find(u"\"" + n + u"\",") != std::u16string::npos;
}

bool TkvQuery::DataPresent() { return Active() && !IsEmpty(); }

namespace {

// Walks every row of a query from the first, the current row and the
// controls restored afterwards.
template <typename TVisit>
void WalkRows(TDataSet& Q, TVisit&& Visit) {
  if (!Q.Active()) return;
  const TBookmark mark = Q.GetBookmark();
  // Attached controls would otherwise follow every row. The catch below turns them on again before
  // passing the error up, so they are never left disabled.
  Q.DisableControls();
  try {
    for (Q.First(); !Q.Eof(); Q.Next()) Visit();
  } catch (...) {
    Q.EnableControls();
    throw;
  }
  // An empty bookmark means there was no row to return to. If the row cannot be found any more,
  // the query stays where the walk ended.
  if (!mark.empty()) {
    try {
      Q.GotoBookmark(mark);
    } catch (const Exception&) {
    }
  }
  Q.EnableControls();
}

}  // namespace

void TkvQuery::DataToStringList(TStringList& aStringList, bool aWithFieldNames, bool aWithQuotes) {
  // Each item brings its own comma, and the last one is taken off the finished line. With quotes,
  // a"b becomes "a""b", as CSV readers expect.
  auto item = [&](const std::u16string& text) {
    return aWithQuotes ? u"\"" + Replaced(text, u"\"", u"\"\"") + u"\"," : text + u",";
  };
  if (aWithFieldNames) {
    std::u16string line;
    for (int32_t i = 0; i < FieldCount(); ++i) line += item(Fields(i)->FieldName());
    // pop_back on an empty string is undefined, and a query without fields leaves the line empty.
    if (!line.empty()) line.pop_back();
    aStringList.Add(line);
  }
  WalkRows(*this, [&] {
    std::u16string line;
    for (int32_t i = 0; i < FieldCount(); ++i) line += item(Fields(i)->AsString());
    if (!line.empty()) line.pop_back();
    aStringList.Add(line);
  });
}

bool TkvQuery::SaveToCSVFile(const std::u16string& aFullFileName, bool aWithColumnHeaders) {
  TStringList list;
  DataToStringList(list, aWithColumnHeaders, true);
  std::string bytes;
  for (int32_t i = 0; i < list.Count(); ++i) bytes += ZQBToUtf8(list.Strings(i)) + "\r\n";
  const std::string name = ZQBToUtf8(aFullFileName);
  {
    // Binary mode keeps the line ends as written, where text mode on Windows would add a second
    // carriage return. The block closes the stream, and so writes it out, before the file is
    // opened again below.
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  return std::ifstream(name).good();
}

std::u16string TkvQuery::DataToString(bool aWithFieldNames, char16_t aSeparator) {
  std::u16string out;
  // With names and the separator ";" a row reads "ID: 1;Name: A"; the separator after the last
  // field is removed before the line end is added.
  WalkRows(*this, [&] {
    std::u16string line;
    for (int32_t i = 0; i < FieldCount(); ++i) {
      if (aWithFieldNames) line += Fields(i)->FieldName() + u": ";
      line += Fields(i)->AsString() + aSeparator;
    }
    if (!line.empty()) line.pop_back();
    out += line + u"\r\n";
  });
  return out;
}

std::u16string TkvQuery::IDsAsCommaList() {
  // The field object follows the current row, so it is looked up once before the walk.
  TField* id = FieldByName(u"ID");
  std::u16string out;
  WalkRows(*this, [&] {
    if (!out.empty()) out += u", ";
    out += id->AsString();
  });
  return out;
}

std::u16string TkvQuery::ParamsDescription() const {
  std::u16string out;
  for (int32_t i = 0; i < LatestParamsNames.Count(); ++i) {
    const std::u16string name = LatestParamsNames.Strings(i);
    const std::u16string value = i < LatestParamsValues.Count() ? LatestParamsValues.Strings(i) : u"";
    const std::u16string e = name + u" = \"" + value + u"\"";
    // A name and value pair that is already listed is left out: From = "1" given twice appears
    // once. The values may be fewer than the names, and the missing ones count as empty.
    if ((u" " + out).find(e) != std::u16string::npos) continue;
    out += name + u" ";
    if (!value.empty()) out += u"= \"" + value + u"\" ";
  }
  return out;
}

std::u16string TkvQuery::ShowPlan(const std::u16string& aSQLStr) {
  ShowTimedMessage(u"Running query to return optimization plan, may take some time");
  Close();
  // The plan has to be requested before the statement is opened. It is switched off again at the
  // end, so later statements on this query do not gather plans.
  SetRequestPlan(true);
  RefreshData(DBObject()->ReplaceParamsInSQLStr(aSQLStr));
  std::u16string result = Plan()->Text();
  if (result.empty()) result = u" - plan has not returned any details due to optimization, sorry - ";
  AddSQLErrorToMessageLog(result, u"", true, true);
  Close();
  UnPrepare();
  SetRequestPlan(false);
  return result;
}

bool TkvQuery::IsPrepareOnlySQL(const std::u16string& aStr) {
  // The blanks at both ends, with line ends and tabs turned into blanks, make the search below one
  // for whole words: "UPDATE x" matches at the start, while "LastUpdate" does not. Words inside a
  // literal match too, so SELECT 'please load it' is only prepared.
  std::u16string t = u" " + UpperText(aStr) + u" ";
  for (auto& c : t)
    if (c == u'\r' || c == u'\n' || c == u'\t') c = u' ';
  static const char16_t* const kWords[] = {
      u"UPDATE", u"INSERT", u"DELETE", u"ALTER", u"CREATE", u"RENAME", u"GRANT", u"REVOKE", u"DISABLE", u"ENABLE",
      u"SET", u"COPY FILE",
      // Beyond the keywords above, every other statement that changes data,
      // schema, files or sessions is only prepared too.
      u"DROP", u"EMPTY", u"EXECUTE", u"CALL", u"BACKUP", u"RESTORE", u"REPAIR", u"OPTIMIZE", u"IMPORT", u"EXPORT",
      u"PUBLISH", u"UNPUBLISH", u"SAVE", u"LOAD", u"DISCONNECT", u"REMOVE", u"START", u"COMMIT", u"ROLLBACK"};
  for (const char16_t* w : kWords)
    if (t.find(u" " + std::u16string(w) + u" ") != std::u16string::npos) return true;
  size_t first = 0;
  while (first < aStr.size() && (aStr[first] == u' ' || aStr[first] == u'\r' || aStr[first] == u'\n')) ++first;
  // The search above needs a blank after the word, so "SCRIPT(" would slip through it. Here the
  // first six characters after leading blanks and line ends decide.
  return UpperText(aStr.substr(first, 6)) == u"SCRIPT";
}

bool TkvQuery::TestSQL(const std::u16string& aStr, bool aShowSQLWhenReportingOutcome) {
  try {
    // A statement that would change something is only prepared: the engine then checks it without
    // carrying it out.
    if (IsPrepareOnlySQL(aStr)) {
      SQL()->SetText(DBObject()->ReplaceParamsInSQLStr(aStr));
      const double t0 = LocalNow();
      Prepare();
      const double t1 = LocalNow();
      ShowTimedMessage(u"EXEC SQL DDL Statement, CANNOT SAFELY EXECUT Prepared OK.", 1000);
      if (aShowSQLWhenReportingOutcome) AddSQLErrorToMessageLog(aStr, u"", true, true);
      AddToMessageLog(u"Success",
                      u"EXEC SQL DDL Statement, cannot safely execute. Prepared OK. " + SQLDurationIntervalMessage(t0, t1, true),
                      u"", u"", true, true);
      return true;
    }
    Close();
    UnPrepare();
    if ((u" " + aStr).find(u"SELECT") == std::u16string::npos) {
      ShowTimedMessage(u"SQL Keyword \"SELECT\" not found, cannot run framework test, check whether SQL is badly formed.");
      if (aShowSQLWhenReportingOutcome) {
        const double t = LocalNow();
        AddSQLErrorToMessageLog(aStr, u"SQL Keyword \"SELECT\" not found." + SQLDurationIntervalMessage(t, t, true), true,
                                true);
      }
      return true;
    }
    SQL()->SetText(DBObject()->ReplaceParamsInSQLStr(aStr));
    const double t0 = LocalNow();
    Prepare();
    Open();
    // Taken before the Close below, after which Active would be false.
    const bool result = Active();
    const double t1 = LocalNow();
    if (result) {
      ShowTimedMessage(u"Tested OK.", 1000);
      AddToMessageLog(u"Success", u"Tested OK: " + SQLDurationIntervalMessage(t0, t1, true), u"", u"", true, true);
      if (aShowSQLWhenReportingOutcome) AddSQLErrorToMessageLog(aStr, u"", true, true);
    }
    Close();
    UnPrepare();
    return result;
  } catch (const Exception& e) {
    ShowTimedMessage(u"ERROR ... ", 1000);
    AddSQLErrorToMessageLog(aStr, e.Message(), true, true);
    // Closing may fail too after an error; the first error is already logged, and the test still
    // returns false.
    try {
      Close();
      UnPrepare();
    } catch (const Exception&) {
    }
    return false;
  }
}

bool TkvQuery::TestFrameworkSQL(int32_t aSendingID, const std::u16string& aName, const std::u16string& aTableName,
                                const std::u16string& aScriptType, const std::u16string& aSQLStatement) {
  // Lets the windows repaint between the tests of a long series. Other handlers can run during
  // this call.
  Application()->ProcessMessages();
  if (aSQLStatement.empty()) return true;
  const bool ok = TestSQL(aSQLStatement, false);
  std::u16string link;
  // Only a table known as a business object gets a link, such as "BusinessObjects,12" for the
  // record with ID 12; otherwise the log entry has none.
  if (BusinessObjectHooks() != nullptr && BusinessObjectHooks()->Exists(aTableName))
    link = Format(u"%s,%d", {aTableName, aSendingID});
  if (ok) {
    AddToMessageLog(u"", Format(u"%s Tested OK. \"%s\"", {aScriptType, aName}), link, aSQLStatement, true, true);
    return true;
  }
  AddToMessageLog(u"Error", Format(u"Error in %s: \"%s\"", {aScriptType, aName}), link, aSQLStatement, true, true);
  return false;
}
