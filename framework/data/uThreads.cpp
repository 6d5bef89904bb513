// The framework's worker threads (see uThreads.h).
#include "framework/data/uThreads.h"

#include <mutex>
#include <vector>

#include "engine/components/zqbcompdatabase.h"
#include "engine/components/zqbcompengine.h"
#include "engine/components/zqbcompquery.h"
#include "engine/components/zqbcompsession.h"
#include "framework/data/uDB.h"
#include "framework/data/uDBText.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uSysRegSettings.h"
#include "framework/data/uSystemDB.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbsysutils.h"

namespace {

// Runs the two background jobs of the framework, the database update and the PDF of a report, and
// the caller that starts them. The caller fills a worker's Source and inputs before Start; the
// worker then builds its own engine, session, database and query, does its job and gathers its
// text in MessageLog. An Exception raised by the job itself is caught and written to that log,
// while one raised during connecting leaves Execute and becomes the thread's fatal exception. The
// termination handler reports both and clears the caller's field, which lets the next worker
// start. The PDF renderer is shared by all threads and guarded by a mutex.
std::u16string NowText() {
  const double now = LocalNow();
  return kvtext::ShortDateText(now) + u" " + kvtext::ShortTimeText(now);
}

// Without a dialog service the message goes to the trace, so the termination handlers can call
// this in a program that has no user interface.
void ShowErrorBox(const std::u16string& Message) {
  if (DialogService() != nullptr)
    DialogService()->ShowException(Message);
  else
    TraceMessage(Message);
}

// The engine component's settings of a worker. The process has one engine
// instance: while it runs (the main connection uses it) its settings stay
// as they are, and only the component's name is the worker's.
void SetWorkerEngine(TZQBEngine* Engine, const TkvWorkerSource& Source) {
  Engine->SetName(u"ThreadZQBEngine");
  if (Engine->Active()) return;
  Engine->SetServerSessionTimeout(3000);
  Engine->SetServerDeadSessionExpiration(60);
  Engine->SetCharacterSet(Source.CharacterSet);
  Engine->SetConfigPath(Source.ConfigPath);
}

// Engine, database and session of a worker, set as the settings table says;
// the session is connected, then the database.
void MakeWorkerComponents(const TkvWorkerSource& Source, TZQBEngine*& Engine, TZQBDatabase*& DB, TZQBSession*& Sess,
                          const std::function<void(TZQBSession*)>& BeforeDatabase) {
  // The pointers are references to the worker's own fields. If a later step throws, whatever has
  // been made is already stored there, and the worker's destructor frees it.
  Engine = new TkvUlmServerEngine(nullptr, Source.ServerName);
  DB = new TZQBDatabase(nullptr);
  Sess = new TkvSession(nullptr);
  SetWorkerEngine(Engine, Source);
  DB->SetDatabaseName(Source.DatabaseName);
  DB->SetDatabase(Source.DatabaseName);
  Sess->SetCharacterSet(Source.CharacterSet);
  Sess->SetSessionType(stRemote);
  Sess->SetRemoteAddress(Source.RemoteAddress);
  Sess->SetRemotePort(Source.RemotePort);
  Sess->SetRemotePing(true);
  Sess->SetRemotePingInterval(20);
  // Follows the rule of SetWorkerEngine: an engine that already runs keeps the address it has.
  if (!Engine->Active()) Engine->SetServerAddress(Source.RemoteAddress);
  Sess->SetLocalConfigPath(Source.ConfigPath);
  Sess->SetLoginUser(Source.LoginUser);
  Sess->SetLoginPassword(Source.Password);
  Sess->SetSessionName(u"ThreadSession");
  Sess->SetConnected(true);
  // The hook runs between the two connects, so the time-out settings of the update worker are in
  // place before the database is opened through the session.
  if (BeforeDatabase) BeforeDatabase(Sess);
  // The database finds its session by name, so the name must be set before the database connects.
  DB->SetSessionName(Sess->SessionName());
  DB->SetConnected(true);
}

// The query is tied to the worker's database and session by their names, not by pointers. It has
// no owner; the worker keeps it in Q and FreeWorkerComponents deletes it.
TZQBQuery* MakeWorkerQuery(TZQBDatabase* DB) {
  TZQBQuery* q = new TZQBQuery(nullptr);
  q->SetDatabaseName(DB->DatabaseName());
  q->SetSessionName(DB->SessionName());
  return q;
}

// Takes things down in the reverse order of their use: the query is closed while its database is
// still connected, and the database before its session. Null pointers are accepted, because a
// worker may have ended before it made anything, and each pointer is null again afterwards.
void FreeWorkerComponents(TZQBQuery*& Q, TZQBDatabase*& DB, TZQBSession*& Sess, TZQBEngine*& Engine) {
  try {
    if (Q != nullptr) {
      Q->Close();
      Q->UnPrepare();
    }
    if (DB != nullptr) DB->SetConnected(false);
    if (Sess != nullptr) Sess->SetConnected(false);
  } catch (const Exception& e) {
    // The callers are destructors, which must not let an exception out, or the program would be
    // terminated. The error is only traced, and the deletes below still run.
    TraceMessage(u"Worker clean-up: " + e.Message());
  }
  delete Q;
  Q = nullptr;
  delete DB;
  DB = nullptr;
  delete Sess;
  Sess = nullptr;
  delete Engine;
  Engine = nullptr;
}

// Guards the function returned by Renderer(); hold it for each access. As a local static it is
// made on first use, so it does not depend on the order in which globals are initialised.
std::mutex& RendererMutex() {
  static std::mutex m;
  return m;
}
TkvPDFReportRenderer& Renderer() {
  static TkvPDFReportRenderer r;
  return r;
}

}  // namespace

// ---- The data-update worker -------------------------------------------------------------------

TkvDataUpdateThread::~TkvDataUpdateThread() { FreeWorkerComponents(Q, DB, Sess, FEngine); }

void TkvDataUpdateThread::Execute() {
  TraceMessage(u"In Update Thread about to Execute");
  if (AuthorID == 0) AuthorID = 1000;
  NameThreadForDebugging(u"Run Data-Updates");
  MessageLog += u"<p class=\"Trying\">Data Update Thread Created, </p>";
  TraceMessage(u"In Thread, about to connect");
  // With settings missing, this only logs the reason and returns with DB still null. RunUpdates
  // then throws, and the catch below adds that message to the log.
  ConnectDatabase();
  TraceMessage(u"In Thread, connection made");
  MessageLog += u"<p class=\"Success\">Data-Connection Created. </p>";
  MessageLog += u"\r";
  try {
    MessageLog += u"<p>Remote Store verified, starting updates " + NowText() + u"</p>" + u"\r";
    TraceMessage(u"In Thread, starting update process");
    // The outcome is put in front of the text gathered so far, so the reader of the log sees it
    // first; errors are appended instead. False means that nothing was run, which is not treated
    // as an error.
    if (RunUpdates())
      MessageLog = u"<p class=\"SectionEnd\">Update process completed " + NowText() + u"</p>" + u"\r" + MessageLog;
    else
      MessageLog = u"<p class=\"SectionEnd\">Update process skipped, the server is not on this machine " + NowText() +
                   u"</p>" + u"\r" + MessageLog;
    TraceMessage(u"In Thread, completed update process");
  } catch (const Exception& e) {
    MessageLog += u"<p class=\"MajorError\">Error during update process " + NowText() + u"\r";
    MessageLog += u"<br>" + e.Message() + u"</p>" + u"\r";
  }
}

void TkvDataUpdateThread::ConnectDatabase() {
  TimeoutErrors = 0;
  // Both checks come before any component is made, so an early return leaves all four component
  // pointers null.
  if (Source.DatabaseName.empty() || Source.Password.empty()) {
    MessageLog += u"<p class=\"Error\">ERROR:<br> Unable to find system database settings.</p>" + std::u16string(u"\r");
    return;
  }
  if (Source.RemoteAddress.empty()) {
    MessageLog += u"<p class=\"Error\">ERROR:<br> System is not connected to a remote database server, updates cannot "
                  u"be run.</p>" +
                  std::u16string(u"\r");
    return;
  }
  TraceMessage(u"Connecting DataUpdateThread");
  MakeWorkerComponents(Source, FEngine, DB, Sess, [this](TZQBSession* S) {
    S->SetRemoteTimeout(120);
    // The session reports time-outs through this callback while a remote call is waiting;
    // SessRemoteTimeout decides whether the wait goes on.
    S->OnRemoteTimeout = [this](TObject*, bool& StayConnected) { SessRemoteTimeout(StayConnected); };
  });
  TraceMessage(u"In Thread, add DB Objects set up");
  Q = MakeWorkerQuery(DB);
  if (!DB->Connected())
    MessageLog += u"<p class=\"Error\">ERROR: System thread failed to connect to the database session.</p>" +
                  std::u16string(u"\r");
}

bool TkvDataUpdateThread::RunUpdates() {
  TraceMessage(u"In Threaded UpdatesExecute");
  if (DB == nullptr || Sess == nullptr || !DB->Connected()) throw Exception(u"No database connection to run the updates on");
  if (Sess->RemoteAddress() != u"127.0.0.1") return false;
  TraceMessage(u"In Threaded UpdatesExecute about to Run");
  // The author goes into the script as quoted text: an AuthorID of 7 gives CALL
  // Updates_Execute('7').
  DB->ExecuteScript(Format(u"SCRIPT BEGIN CALL Updates_Execute('%d'); END ", {AuthorID}), nullptr, nullptr);
  TraceMessage(u"In Threaded UpdatesExecute out of Run");
  return true;
}

void TkvDataUpdateThread::SessRemoteTimeout(bool& StayConnected) {
  StayConnected = true;
  ++TimeoutErrors;
  // Time-outs 1 to 30 simply keep the connection. Number 31 asks the user, and the count then
  // returns to 0, so a user who stays connected is asked again after 31 more.
  if (TimeoutErrors > 30) {
    bool answer = true;
    // Synchronize returns only after the main thread has run the lambda, so capturing the local
    // answer by reference is valid. The worker stands still until the user replies.
    TThread::Synchronize([&answer] { answer = SimpleCheck(u"Process is taking longer than expected, stay connected?", false); });
    StayConnected = answer;
    TimeoutErrors = 0;
  }
}

// ---- The PDF worker ---------------------------------------------------------------------------

TkvGeneratePDFThread::~TkvGeneratePDFThread() { FreeWorkerComponents(Q, DB, Sess, FEngine); }

void TkvGeneratePDFThread::Execute() {
  NameThreadForDebugging(u"Generate PDF");
  // A report needs all three inputs. Leaving here still ends the thread normally, so the
  // termination handler shows this text and frees the caller's field.
  if (PDFFileName.empty() || SQLStr.empty() || ReportFR3FileName.empty()) {
    MessageLog += u"Resources to link to report are missing, exiting ... ";
    return;
  }
  MessageLog += u"<br>PDF Generation Thread Created, ";
  TraceMessage(u"In PDF Thread, about to connect");
  ConnectDatabase();
  TraceMessage(u"In Thread, connection made");
  MessageLog += u" connected to database. <br>";
  MessageLog += u"\r";
  MessageLog += u"Creating reporting components, ";
  TraceMessage(u"In PDF Thread, creating reporting components");
  TraceMessage(u"In Thread, reporting components created");
  MessageLog += u" completed ... <br>";
  MessageLog += u"\r";
  try {
    if (RunReport())
      MessageLog = u"<br>PDF Generated. " + NowText() + u"\r" + MessageLog;
    else
      MessageLog = u"<br>No PDF produced. " + NowText() + u"\r" + MessageLog;
    TraceMessage(u"In Thread, completed PDF Generation process");
  } catch (const Exception& e) {
    MessageLog += u"<br><b>Error during PDF Generation process " + NowText() + u"\r";
    MessageLog += u"<br>" + e.Message() + u"</b>" + u"\r";
  }
}

void TkvGeneratePDFThread::ConnectDatabase() {
  if (Source.DatabaseName.empty() || Source.Password.empty()) {
    MessageLog += u"<br><b>ERROR:</b> Unable to find registry settings." + std::u16string(u"\r");
    return;
  }
  if (Source.RemoteAddress.empty()) {
    MessageLog += u"<br><b>ERROR:</b> System is not connected to a remote database server, updates cannot be run." +
                  std::u16string(u"\r");
    return;
  }
  // No hook is passed, so this session keeps its default time-out behaviour, unlike that of the
  // update worker.
  MakeWorkerComponents(Source, FEngine, DB, Sess, nullptr);
  TraceMessage(u"In Thread, add DB Objects set up");
  Q = MakeWorkerQuery(DB);
  if (!DB->Connected())
    MessageLog += u"<br>ERROR: System thread failed to connect to the database session." + std::u16string(u"\r");
}

bool TkvGeneratePDFThread::RunReport() {
  // Q is null when ConnectDatabase returned early; the exception ends up in MessageLog through the
  // catch in Execute.
  if (Q == nullptr) throw Exception(u"No database connection to run the report on");
  Q->Close();
  Q->UnPrepare();
  Q->SQL()->SetText(SQLStr);
  Q->Open();
  if (!Q->Active() || Q->IsEmpty()) {
    MessageLog += u"No records returned to create PDF file with<br>";
    return false;
  }
  int32_t rows = 0;
  // The rows are counted by walking them, for the trace only. The walk leaves the query at its
  // end, so First below must bring it back before the renderer reads the data.
  for (Q->First(); !Q->Eof(); Q->Next()) ++rows;
  Q->First();
  // The first two columns serve the trace as samples; the count is checked because a report may
  // select a single column.
  const std::u16string first = Q->FieldCount() > 0 ? Q->Fields(0)->AsString() : u"";
  const std::u16string second = Q->FieldCount() > 1 ? Q->Fields(1)->AsString() : u"";
  TraceMessage(Format(u"PDF Generation Query Active %d records, First: %s %s. PDF FileName: %s",
                      {rows, first, second, PDFFileName}));
  RenderPDFReport(ReportFR3FileName, Q, PDFFileName);
  return true;
}

void SetPDFReportRenderer(TkvPDFReportRenderer aRenderer) {
  std::lock_guard<std::mutex> lock(RendererMutex());
  Renderer() = std::move(aRenderer);
}

void RenderPDFReport(const std::u16string& aFR3FileName, TDataSet* aData, const std::u16string& aPDFFileName) {
  TkvPDFReportRenderer render;
  {
    std::lock_guard<std::mutex> lock(RendererMutex());
    // The function is copied under the lock and called after it is released, so a long report does
    // not hold up SetPDFReportRenderer or PDFReportRendererInstalled.
    render = Renderer();
  }
  // Calling an empty std::function would throw std::bad_function_call, which the worker's catch of
  // Exception does not take; this gives a readable message in the log instead.
  if (!render) throw Exception(u"No report engine has been installed to write the PDF file");
  render(aFR3FileName, aData, aPDFFileName);
}

bool PDFReportRendererInstalled() {
  std::lock_guard<std::mutex> lock(RendererMutex());
  return bool(Renderer());
}

// ---- The caller -------------------------------------------------------------------------------

TkvThreadCaller::TkvThreadCaller(TComponent* AOwner) : TComponent(AOwner) {
  FDB = dynamic_cast<TkvDBObject*>(AOwner);
}

TkvThreadCaller::~TkvThreadCaller() {
  // The termination handlers capture this object, so it must outlive them. They run on the main
  // thread, the one waiting here, so the loop keeps processing messages; a plain blocking wait
  // would keep them from ever clearing the two fields.
  while (UpdateThread != nullptr || GeneratePDFThread != nullptr) {
    if (Application()->ProcessMessages() == 0) std::this_thread::yield();
  }
}

TkvDBObject* TkvThreadCaller::Source() const { return FDB != nullptr ? FDB : DBObject(); }

void TkvThreadCaller::ExecuteDataUpdates() {
  TraceMessage(u"In ThreadCaller to Updates-Execute");
  if (UpdateThread != nullptr) return;
  TkvDBObject* db = Source();
  const double now = LocalNow();
  AddToMessageLog(u"SectionStart",
                  Format(u"Starting data update with server: %s %s",
                         {kvtext::ShortDateText(now), kvtext::ShortTimeText(now)}),
                  u"", u"", true, true);
  // The inline run blocks the caller until UpdatesExecute returns. No worker is made, so
  // UpdateThreadTerminate is not involved.
  if (!Threaded) {
    TraceMessage(u"In ThreadCaller to Updates-Execute but running non-threaded 32bit version");
    db->UpdatesExecute();
    return;
  }
  TraceMessage(u"In ThreadCaller to Updates-Execute about to Create Update Thread");
  auto* thread = new TkvDataUpdateThread;
  UpdateThread = thread;
  thread->OnTerminate = [this](TThread* Sender) { UpdateThreadTerminate(Sender); };
  thread->AuthorID = db->AuthorID();
  thread->Source.DatabaseName = db->DatabaseName();
  // Without a session the password and address stay empty, and the worker's ConnectDatabase logs
  // the missing settings instead of connecting.
  if (TkvSession* sess = db->Session()) {
    thread->Source.ConfigPath = sess->LocalConfigPath();
    thread->Source.RemoteAddress = sess->RemoteAddress();
    thread->Source.RemotePort = sess->RemotePort();
    thread->Source.Password = sess->LoginPassword();
    thread->Source.CharacterSet = sess->CharacterSet();
    // An empty user keeps the default of TkvWorkerSource.
    if (!sess->LoginUser().empty()) thread->Source.LoginUser = sess->LoginUser();
  }
  thread->Source.ServerName = SystemSettings()->UlmexDatabaseSettings().ServerName;
  // The thread object deletes itself once its termination handler has run, so nothing may use the
  // pointer after that. All fields and OnTerminate must be set before Start, as the worker reads
  // them without a lock.
  thread->FreeOnTerminate = true;
  db->SetUpdateInProgress(true);
  TraceMessage(u"In ThreadCaller to Updates-Execute about to call the procedure");
  thread->Start();
}

void TkvThreadCaller::UpdateThreadTerminate(TThread* Sender) {
  auto* thread = static_cast<TkvDataUpdateThread*>(Sender);
  const double now = LocalNow();
  AddToMessageLog(u"SectionEnd",
                  Format(u"UPDATES COMPLETE: %s %s: Hover over to see full details",
                         {kvtext::ShortDateText(now), kvtext::ShortTimeText(now)}),
                  u"", thread->MessageLog, true, true);
  // Set when an exception escaped Execute, for instance from connecting. Errors of the update
  // itself were caught there and are already part of MessageLog.
  if (thread->HasFatalException()) {
    AddToMessageLog(u"MajorError", u"Update caused an error: Hover over this message to see the full details.", u"",
                    thread->FatalExceptionMessage(), true, true);
    ShowErrorBox(thread->FatalExceptionMessage());
  }
  Source()->SetUpdateInProgress(false);
  // Cleared last: while the error box is open the field is still set, so ExecuteDataUpdates
  // ignores a new request.
  UpdateThread = nullptr;
}

std::u16string TkvThreadCaller::PrepareReportSQL(const std::u16string& aSQLStr, int32_t aID) {
  std::u16string result = aSQLStr;
  if (aID <= 0) return result;
  // The spaces keep the number apart from the SQL words around it.
  const std::u16string id = u" " + ZQBFromUtf8(std::to_string(aID)) + u" ";
  for (const char16_t* marker : {u"[EO ", u"[BO "}) {
    size_t from = 0;
    for (size_t at = result.find(marker, from); at != std::u16string::npos; at = result.find(marker, from)) {
      const size_t close = result.find(u']', at);
      if (close == std::u16string::npos) break;  // no end: left as it is
      // With ID 42, "WHERE ID = [EO x]" has its marker at 11 and its bracket at 16, so 6
      // characters are replaced by " 42 ". The search goes on at 15, behind the inserted text.
      result.replace(at, close - at + 1, id);
      from = at + id.size();
    }
  }
  for (const char16_t* placeholder : {u"%d", u"%0:d", u"%1:d", u"%2:d"}) {
    if (result.find(placeholder) != std::u16string::npos) {
      // One Format call fills the placeholders of the whole text, hence the break; three copies of
      // the ID serve the indexes 0 to 2. SQL with none of the four placeholders does not pass
      // through Format, so the percent sign of a LIKE 'A%' stays as written.
      result = Format(result, {aID, aID, aID});
      break;
    }
  }
  return result;
}

void TkvThreadCaller::GeneratePDF(const std::u16string& aReportFR3FileName, const std::u16string& aPDFFileName,
                                  const std::u16string& aSQLStr, int32_t aID) {
  // A request made while a report is running is dropped, not queued.
  if (GeneratePDFThread != nullptr) return;
  auto* thread = new TkvGeneratePDFThread;
  GeneratePDFThread = thread;
  thread->OnTerminate = [this](TThread* Sender) { GeneratePDFThreadTerminate(Sender); };
  // The macros are resolved here, so the worker receives SQL that is ready to open.
  thread->SQLStr = PrepareReportSQL(aSQLStr, aID);
  thread->PDFFileName = aPDFFileName;
  thread->ReportFR3FileName = aReportFR3FileName;
  TkvSysRegSettings reg(nullptr, Application()->Title(), RegistryFile);
  thread->Source.DatabaseName = reg.DatabaseName;
  thread->Source.Password = reg.DatabasePassword;
  thread->Source.RemoteAddress = reg.RemoteIP;
  thread->Source.RemotePort = reg.Port;
  thread->Source.ConfigPath = reg.DatabasePath();
  if (!reg.LoginUser.empty()) thread->Source.LoginUser = reg.LoginUser;
  thread->Source.ServerName = SystemSettings()->UlmexDatabaseSettings().ServerName;
  thread->FreeOnTerminate = true;
  thread->Start();
}

void TkvThreadCaller::GeneratePDFThreadTerminate(TThread* Sender) {
  auto* thread = static_cast<TkvGeneratePDFThread*>(Sender);
  const double now = LocalNow();
  AddToMessageLog(u"SectionEnd",
                  Format(u"PDF Generation completed: %s %s: Hover over this message to see the full details.",
                         {kvtext::ShortDateText(now), kvtext::ShortTimeText(now)}),
                  u"", thread->MessageLog, true, true);
  if (thread->HasFatalException()) {
    AddToMessageLog(u"MajorError", u"PDF Generation caused an error: Hover over this message to see the full details.",
                    u"", thread->FatalExceptionMessage(), true, true);
    ShowErrorBox(thread->FatalExceptionMessage());
  }
  // Also ends the wait in the destructor, so it comes after the last use of this object and of the
  // thread's texts.
  GeneratePDFThread = nullptr;
}
