// The server engine manager and the server sessions (see README.md, Server).
#include "engine/remote/zqbserver.h"

#include "engine/catalog/zqbcursor.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbprocmgr.h"
#include "engine/services/zqbscriptmgr.h"
#include "engine/services/zqbstmtmgr.h"

#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <type_traits>
#include <typeinfo>
#include <unordered_map>

#include "engine/catalog/zqbconfig.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqbpattern.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbthread.h"
#include "engine/local/session/zqbcachedupdatesmgr.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/session/zqbconfigmgr.h"
#include "engine/remote/zqbremoteproto.h"
#include "engine/services/zqbcompress.h"
#include "engine/services/zqblogmgr.h"
#include "engine/values/zqbdatetime.h"
#include "engine/values/zqbparams.h"
#include "platform/zqbpltext.h"

namespace {

// Milliseconds to wait for another user's hold on a session. The dead session sweep uses the
// shorter kSweepWait, so that one busy session does not hold up the rest of its pass.
constexpr uint32_t kSessionWait = 30000;
constexpr uint32_t kSweepWait = 1000;
// Milliseconds. It caps the doubling in LoginFailed, and twice this value is the age at which a
// failure record may be dropped.
constexpr uint32_t kMaxLoginDelay = 30000;
// Log categories.
constexpr int32_t kInformation = 0;
constexpr int32_t kWarning = 1;
constexpr int32_t kError = 2;


std::u16string ProcessText() {
  return TZQBEnvironment::GetComputerName() + u":" + IntToString(int32_t(TZQBEnvironment::GetProcessID()));
}

// Frees a session whose lock the caller holds: the registry lets the lock go.
void FreeLockedSession(TZQBServerUserSessionManager* Session) {
  Session->SetReleaseLockOnFree(true);
  delete Session;
}

// Looking from position 0 makes rfind test just the prefix. An empty address, a host name or an
// IPv6 address does not count as loopback here, which makes StartServer ask for a password of the
// installation's own.
bool IsLoopbackAddress(const std::u16string& Address) { return Address.rfind(u"127.", 0) == 0; }

}  // namespace

// ---- Sessions --------------------------------------------------------------------------------

TZQBServerSessionManager::TZQBServerSessionManager(TZQBEngineManager* EngineManagerToUse, bool AcquireLock,
                                                   bool CreateConfigInformation)
    : TZQBMixedSessionManager(EngineManagerToUse, AcquireLock, CreateConfigInformation),
      FCreated(CurrentTimeStamp(false)) {
  Settings().SetAdministratorPassword(ServerEngineManager().AdministratorPassword);
}

TZQBServerEngineManager& TZQBServerSessionManager::ServerEngineManager() const {
  // The cast is unchecked: sessions of this class must be created with a TZQBServerEngineManager
  // as their engine manager.
  return *static_cast<TZQBServerEngineManager*>(EngineManager());
}

std::unique_ptr<TZQBCachedUpdatesManager> TZQBServerSessionManager::CreateCachedUpdatesManager() { return nullptr; }

TZQBServerUserSessionManager::TZQBServerUserSessionManager(TZQBEngineManager* EngineManagerToUse, bool AcquireLock,
                                                           bool CreateConfigInformation)
    : TZQBServerSessionManager(EngineManagerToUse, AcquireLock, CreateConfigInformation),
      FLastConnected(CurrentTimeStamp(false)) {}

// Closed here because a base class destructor can no longer reach this class's Close, which keeps
// the session count and sends the close event. For a session that is not open, Close returns at
// once.
TZQBServerUserSessionManager::~TZQBServerUserSessionManager() { ZQBQuietly([&] { Close(); }); }

bool TZQBServerUserSessionManager::ServerSessionState(TServerSessionState& State) const {
  State.Created = Created();
  State.LastConnected = LastConnected();
  State.Connected = Connected();
  State.Encrypted = Encrypted();
  State.Address = Address();
  return true;
}

void TZQBServerUserSessionManager::Open(const std::u16string& SessionProcessName, const std::u16string& SessionName,
                                        const std::u16string& SessionDescription) {
  // Without this test a second Open would count the session twice, while Close takes it off once.
  if (Opened()) return;
  TZQBServerSessionManager::Open(SessionProcessName, SessionName, SessionDescription);
  // These steps follow the base Open because it may throw: a session that failed to open is
  // neither counted nor announced.
  ServerEngineManager().LogAppendsTo(*this);
  ++ServerEngineManager().FSessionCount;
  ServerEngineManager().DoSessionManagerEvent(meOpen, *this);
}

void TZQBServerUserSessionManager::Close() {
  if (!Opened()) return;
  // The count goes down before the base Close, so it is right also when that throws. The close
  // event is sent on both paths; on the failing one it is quiet, so that a handler's error does
  // not hide the first.
  --ServerEngineManager().FSessionCount;
  try {
    TZQBServerSessionManager::Close();
  } catch (...) {
    ZQBQuietly([&] { ServerEngineManager().DoSessionManagerEvent(meClose, *this); });
    throw;
  }
  ServerEngineManager().DoSessionManagerEvent(meClose, *this);
}

void TZQBServerUserSessionManager::Login(const std::u16string& UserName, const std::u16string& Password) {
  TZQBServerSessionManager::Login(UserName, Password);
  ServerEngineManager().DoSessionManagerEvent(meLogin, *this);
}

void TZQBServerUserSessionManager::Logout() {
  if (!LoggedIn()) return;
  TZQBServerSessionManager::Logout();
  ServerEngineManager().DoSessionManagerEvent(meLogout, *this);
}

void TZQBServerUserSessionManager::ClientClosed(bool Store, int32_t Handle) {
  auto& opened = Store ? FClientStores : FClientDatabases;
  auto at = opened.find(Handle);
  // The tables count how often the client opened each handle. A handle opened twice goes from 2 to
  // 1 on the first close and stays held; the second close brings 0 and removes it. Closing a
  // handle that is not held does nothing.
  if (at != opened.end() && --at->second <= 0) opened.erase(at);
}

bool TZQBServerUserSessionManager::ClientHolds(bool Store, int32_t Handle) const {
  const auto& opened = Store ? FClientStores : FClientDatabases;
  return opened.count(Handle) != 0;
}

TZQBDatabaseManager* TZQBServerUserSessionManager::ClientDatabase(int32_t Handle) {
  // The handle must be one this client opened itself, even if the session's list has a database
  // under it. The lookup that follows then covers a database closed in the meantime, for which the
  // result is null.
  if (!ClientHolds(false, Handle)) return nullptr;
  auto* db = static_cast<TZQBDatabaseManager*>(DatabaseManagers().FindObject(Handle));
  return db != nullptr && db->Opened() ? db : nullptr;
}

namespace {

// What differs between the kinds of client objects: their place among the
// session's tables, the list of their database that holds them, and how
// that database frees one.
template <typename TObject>
struct TClientKind;

template <>
struct TClientKind<TZQBCursor> {
  // The index selects the kind's place in FClientObjects and its counter in FNextClientHandles, so
  // it must differ between the specializations and fit both arrays.
  static constexpr int32_t Index = 0;
  static TZQBHandleObjects& List(TZQBDatabaseManager& Db) { return Db.Cursors(); }
  static void Free(TZQBDatabaseManager& Db, TZQBCursor* Cursor) {
    // Taken off the list before it is deleted, so that the list does not hold a pointer to a freed
    // cursor. The other kinds leave both steps to their database manager.
    Db.Cursors().RemoveObject(Cursor, false);
    delete Cursor;
  }
};

template <>
struct TClientKind<TZQBStatementManager> {
  static constexpr int32_t Index = 1;
  static TZQBHandleObjects& List(TZQBDatabaseManager& Db) { return Db.StatementManagers(); }
  static void Free(TZQBDatabaseManager& Db, TZQBStatementManager* Statement) { Db.FreeStatementManager(Statement); }
};

template <>
struct TClientKind<TZQBProcedureManager> {
  static constexpr int32_t Index = 2;
  static TZQBHandleObjects& List(TZQBDatabaseManager& Db) { return Db.ProcedureManagers(); }
  static void Free(TZQBDatabaseManager& Db, TZQBProcedureManager* Procedure) { Db.FreeProcedureManager(Procedure); }
};

template <>
struct TClientKind<TZQBScriptManager> {
  static constexpr int32_t Index = 3;
  static TZQBHandleObjects& List(TZQBDatabaseManager& Db) { return Db.ScriptManagers(); }
  static void Free(TZQBDatabaseManager& Db, TZQBScriptManager* Script) { Db.FreeScriptManager(Script); }
};

}  // namespace

// Gives the object a number from the kind's own counter and records the engine's handle and
// pointer beside it. The counter only rises, so a freed client handle is not handed out for
// another object, and FindClientObject can check the engine side at each use.
template <typename TObject>
int32_t TZQBServerUserSessionManager::AddClientObject(int32_t DatabaseHandle, TObject* Object) {
  static_assert(!std::is_same_v<TObject, TZQBCursor>, "a client's cursor comes in through AddClientCursor");
  constexpr int32_t kind = TClientKind<TObject>::Index;
  const int32_t handle = FNextClientHandles[kind]++;
  TClientObject entry{DatabaseHandle, Object->Handle(), Object, {}};
  if constexpr (std::is_same_v<TObject, TZQBCursor>) entry.Name = Object->Name();
  FClientObjects[kind][handle] = std::move(entry);
  return handle;
}

// Finds the object and confirms that it still exists. The stored pointer may be stale, so it is
// only compared with what the database's list returns for the engine handle, and not followed
// before they agree. A stale entry is dropped on the way and the result is null.
template <typename TObject>
TObject* TZQBServerUserSessionManager::FindClientObject(int32_t Handle) {
  TClientObjects& objects = FClientObjects[TClientKind<TObject>::Index];
  auto at = objects.find(Handle);
  if (at == objects.end()) return nullptr;
  const TClientObject& entry = at->second;
  TZQBDatabaseManager* db = ClientDatabase(entry.DatabaseHandle);
  if (db == nullptr || TClientKind<TObject>::List(*db).FindObject(entry.ObjectHandle) != entry.Object) {
    // The database was closed, and its cursors and statements with it; or
    // the cursor of a stored result went with its statement.
    if constexpr (std::is_same_v<TObject, TZQBCursor>) {
      // Bounded: a client that never frees such handles makes the oldest
      // ones unknown handles again, not the server's memory grow.
      if (FGoneClientCursors.size() >= kMaxGoneClientCursors) FGoneClientCursors.erase(FGoneClientCursors.begin());
      FGoneClientCursors[Handle] = entry.Name.empty() ? u"Cursor" : entry.Name;
    }
    // The erase comes last: entry refers into this map, and its name was still needed above.
    objects.erase(at);
    return nullptr;
  }
  return static_cast<TObject*>(entry.Object);
}

std::u16string TZQBServerUserSessionManager::GoneClientCursorName(int32_t Handle) const {
  auto at = FGoneClientCursors.find(Handle);
  return at != FGoneClientCursors.end() ? at->second : std::u16string();
}

template <typename TObject>
void TZQBServerUserSessionManager::FreeClientObject(int32_t Handle) {
  TObject* object = FindClientObject<TObject>(Handle);
  if (object == nullptr) return;
  TClientObjects& objects = FClientObjects[TClientKind<TObject>::Index];
  // A copy, not a reference: the entry is erased on the next line while its database handle is
  // still needed. Erasing before the free also means that the client's handle is gone even if
  // freeing the object throws.
  const TClientObject entry = objects[Handle];
  objects.erase(Handle);
  if constexpr (std::is_same_v<TObject, TZQBScriptManager>) FClientScriptResults.erase(Handle);
  // Not tested for null, because FindClientObject has just found this database open through the
  // same handle.
  auto* db = static_cast<TZQBDatabaseManager*>(DatabaseManagers().FindObject(entry.DatabaseHandle));
  TClientKind<TObject>::Free(*db, object);
}

// Gives the database handle recorded for the object, or 0 for an unknown handle. It does not check
// that the database is still open or that the object still exists; FindClientObject does that.
template <typename TObject>
int32_t TZQBServerUserSessionManager::ClientObjectDatabase(int32_t Handle) const {
  const TClientObjects& objects = FClientObjects[TClientKind<TObject>::Index];
  auto at = objects.find(Handle);
  return at == objects.end() ? 0 : at->second.DatabaseHandle;
}

int32_t TZQBServerUserSessionManager::AddClientCursor(int32_t DatabaseHandle, TZQBLocalCursor* Cursor) {
  constexpr int32_t kind = TClientKind<TZQBCursor>::Index;
  const int32_t handle = FNextClientHandles[kind]++;
  // Converted to the base type before it is stored, since FindClientObject compares and casts the
  // entry as a TZQBCursor.
  TZQBCursor* cursor = Cursor;
  FClientObjects[kind][handle] = TClientObject{DatabaseHandle, cursor->Handle(), cursor, cursor->Name()};
  return handle;
}

TZQBLocalCursor* TZQBServerUserSessionManager::FindClientCursor(int32_t Handle) {
  // The downcast holds because AddClientCursor, the one way in for cursors, accepts nothing but a
  // TZQBLocalCursor.
  return static_cast<TZQBLocalCursor*>(FindClientObject<TZQBCursor>(Handle));
}

// The member templates are defined in this source file, so other sources can link only to the
// kinds instantiated here. A new kind needs a TClientKind specialization and a line below.
#define ZQB_CLIENT_OBJECT_KIND(TObject)                                                              \
  template TObject* TZQBServerUserSessionManager::FindClientObject<TObject>(int32_t);                \
  template void TZQBServerUserSessionManager::FreeClientObject<TObject>(int32_t);                    \
  template int32_t TZQBServerUserSessionManager::ClientObjectDatabase<TObject>(int32_t) const;
#define ZQB_CLIENT_OBJECT_KIND_ADDED(TObject) \
  ZQB_CLIENT_OBJECT_KIND(TObject)             \
  template int32_t TZQBServerUserSessionManager::AddClientObject<TObject>(int32_t, TObject*);
// The cursor kind goes without AddClientObject, whose static_assert would stop the build.
ZQB_CLIENT_OBJECT_KIND(TZQBCursor)
ZQB_CLIENT_OBJECT_KIND_ADDED(TZQBStatementManager)
ZQB_CLIENT_OBJECT_KIND_ADDED(TZQBProcedureManager)
ZQB_CLIENT_OBJECT_KIND_ADDED(TZQBScriptManager)
#undef ZQB_CLIENT_OBJECT_KIND_ADDED
#undef ZQB_CLIENT_OBJECT_KIND

void TZQBServerUserSessionManager::RaiseSessionNotFoundError(int32_t SessionID) {
  throw EZQBException(ZQB_ERR_SESSION_GONE, FormatMessageText(ZQB_TEXT_SESSION_GONE, {IntToString(SessionID)}));
}

void TZQBServerUserSessionManager::RaiseCurrentSessionError(int32_t SessionID) {
  throw EZQBException(ZQB_ERR_CURRENT_SESSION, FormatMessageText(ZQB_TEXT_CURRENT_SESSION, {IntToString(SessionID)}));
}

void TZQBServerUserSessionManager::DisconnectSession(int32_t SessionID) {
  const std::u16string text = FormatMessageText(u"DISCONNECT SESSION %s", {IntToString(SessionID)});
  // A session's own ID is refused first: the call would otherwise cut the connection that waits
  // for its answer.
  if (SessionID == Handle()) RaiseCurrentSessionError(SessionID);
  CheckLoggedIn(text);
  const bool admin = IsAdministrator();
  const std::u16string me = GetCurrentUserName();
  bool refused = false;
  const bool found = ServerEngineManager().DisconnectServerSession(
      SessionID, nullptr,
      [&](TZQBServerUserSessionManager& Target) { return admin || Target.GetCurrentUserName() == me; }, &refused);
  // Tested before found, because a refusal also makes DisconnectServerSession return false; in the
  // other order the user would be told that the session does not exist.
  if (refused) RaiseAdministratorPrivilegesError(text);
  if (!found) RaiseSessionNotFoundError(SessionID);
}

// Goes further than DisconnectSession: the target is logged out, closed and freed, so its client
// cannot reconnect to it. The rule is the same, administrators for any session and other users for
// sessions under their own name.
void TZQBServerUserSessionManager::RemoveSession(int32_t SessionID) {
  const std::u16string text = FormatMessageText(u"REMOVE SESSION %s", {IntToString(SessionID)});
  if (SessionID == Handle()) RaiseCurrentSessionError(SessionID);
  CheckLoggedIn(text);
  const bool admin = IsAdministrator();
  const std::u16string me = GetCurrentUserName();
  bool refused = false;
  const bool found = ServerEngineManager().RemoveServerSession(
      SessionID, [&](TZQBServerUserSessionManager& Target) { return admin || Target.GetCurrentUserName() == me; },
      &refused);
  if (refused) RaiseAdministratorPrivilegesError(text);
  if (!found) RaiseSessionNotFoundError(SessionID);
}

// Binds the session to a connection, taking it over from an earlier one if need be. The connected
// count rises only for a session that had no connection; a takeover leaves it as it is. Callers in
// the engine manager hold the session's lock.
void TZQBServerUserSessionManager::Connect(TZQBServerThread* ConnectThread) {
  TZQBServerThread* old = FThread.load();
  if (old == ConnectThread) return;
  // The connection the session leaves no longer names it, so that its end
  // does not disconnect the session from the new one.
  if (old != nullptr) old->ReleaseSessionHandle(Handle());
  else ++ServerEngineManager().FConnectedCount;
  ConnectThread->SetSessionHandle(Handle());
  FAddress = ConnectThread->ClientAddress();
  FVersion = ConnectThread->ClientVersion();
  FBuild = ConnectThread->ClientBuild();
  FClientThreadID = ConnectThread->ClientThreadID();
  FEncrypted = ConnectThread->ClientEncrypted();
  FLastConnected = CurrentTimeStamp(false);
  // Set before the steps below that may throw. ConnectServerSession answers a failure with
  // Disconnect, which does nothing unless FThread is set and so could not take back the count.
  FThread = ConnectThread;
  RestoreEvents();
  {
    // One appender of this process at a time waits here, not at the log's
    // lock in the lock file.
    std::lock_guard<std::mutex> guard(ServerEngineManager().FLogSection);
    LogEvent(kInformation, ZQB_REQ_CONNECT, 0, {});
  }
  ServerEngineManager().DoSessionManagerEvent(meConnect, *this);
}

void TZQBServerUserSessionManager::Disconnect() {
  TZQBServerThread* thread = FThread.load();
  if (thread == nullptr) return;
  // Logged quietly, so that a log failure does not keep the connection from being closed and the
  // count from going down.
  ZQBQuietly([&] {
    std::lock_guard<std::mutex> guard(ServerEngineManager().FLogSection);
    LogEvent(kInformation, ZQB_REQ_DISCONNECT, 0, {});
  });
  SaveEvents();
  thread->CloseConnection();
  // The idle time that CheckDeadSessions measures starts here, not at the time the client
  // connected.
  FLastConnected = CurrentTimeStamp(false);
  // The thread gives up the handle so that the end of its connection does not try to disconnect
  // this session once more.
  thread->ReleaseSessionHandle(Handle());
  FEncrypted = false;
  FThread = nullptr;
  --ServerEngineManager().FConnectedCount;
  ServerEngineManager().DoSessionManagerEvent(meDisconnect, *this);
}

void TZQBServerSystemSessionManager::LoginSystemUser() {
  // The system user is taken straight from the configuration, without a name or password. The read
  // section spans the lookup and must be ended on both paths, or it would stay open after an
  // error.
  ConfigManager()->BeginRead();
  try {
    SetCurrentUser(Config()->SystemUser());
  } catch (...) {
    ConfigManager()->EndRead();
    throw;
  }
  ConfigManager()->EndRead();
}

void TZQBServerSystemSessionManager::LogoutSystemUser() { SetCurrentUser(nullptr); }

// ---- Server procedure context -----------------------------------------------------------------

TZQBServerEngineManagerProcedure::~TZQBServerEngineManagerProcedure() = default;

void TZQBServerEngineManagerProcedure::Initialize(const std::u16string& NameOfProcedure, TZQBServerThread* Thread,
                                                  int32_t CharacterSet) {
  FName = NameOfProcedure;
  FThread = Thread;
  // The context can be used again: the parameter set is created on the first call and emptied on
  // later ones, so values of one procedure do not reach the next.
  if (!FParamValues)
    FParamValues = std::make_unique<TZQBParamValues>(CharacterSet);
  else
    FParamValues->RemoveAll();
}

void TZQBServerEngineManagerProcedure::SendProgress(int32_t PercentDone, bool& Continue) {
  // Without a thread there is no client to ask, and Continue keeps the value the caller gave it.
  if (FThread != nullptr) FThread->ProgressCallback(PercentDone, Continue);
}

void TZQBServerEngineManagerProcedure::SendStatusMessage(const std::u16string& StatusMsg) {
  if (FThread != nullptr) FThread->StatusMessageCallback(StatusMsg);
}

void TZQBServerEngineManagerProcedure::SendLogMessage(const std::u16string& LogMsg) {
  if (FThread != nullptr) FThread->LogMessageCallback(LogMsg);
}

TZQBServerUserSessionManager* TZQBServerEngineManagerProcedure::Session() const {
  if (FThread == nullptr) return nullptr;
  // Looked up by handle at each call instead of being kept. The session's lock is not taken, so
  // the caller has nothing to unlock; the result is null when the connection has no session.
  return FThread->EngineManager().AcquireServerSession(FThread->SessionHandle(), false);
}

// ---- Engine manager ---------------------------------------------------------------------------

TZQBServerEngineManager::TZQBServerEngineManager()
    : FServerSocket(std::make_unique<TZQBServerSocket>()), FDeadSessionTimer(std::make_unique<TZQBThreadTimer>()) {}

TZQBServerEngineManager::~TZQBServerEngineManager() {
  ZQBQuietly([&] { Close(); });
  // Repeated after Close in case that failed early: destroying a std::thread that is still
  // joinable ends the process. If the flusher was already joined, this does no harm.
  StopLogFlusher();
  FDeadSessionTimer.reset();
  FServerSocket.reset();
}

int32_t TZQBServerEngineManager::SessionCount() { return FSessionCount.load(); }
int32_t TZQBServerEngineManager::ConnectedSessionCount() { return FConnectedCount.load(); }

void TZQBServerEngineManager::DoOpen() {
  TZQBEngineManager::DoOpen();
  // The log session comes first: StartServer reports through it, and StartLogFlusher does nothing
  // while it is missing.
  FLogSession = std::make_unique<TZQBServerSystemSessionManager>(this, false, false);
  FLogSession->Open(ProcessText(), u"LogManager", u"Log Manager Session");
  FLogSession->LoginSystemUser();
  LogAppendsTo(*FLogSession);
  StartLogFlusher();
  try {
    StartJobScheduler();
    StartServer();
  } catch (...) {
    // Quiet, so that the error which stopped the start is the one the caller gets. The flusher
    // must be joined before the exception leaves.
    ZQBQuietly([&] { StopJobScheduler(); });
    StopLogFlusher();
    throw;
  }
  FDeadSessionTimer->SetOnTimer([this](TZQBBaseObject*) {
    CheckDeadSessions();
    // The memory that closed connections and large results freed goes back
    // to the system instead of staying with the allocator's per-thread
    // arenas.
    if (FMemoryToGiveBack.exchange(0) > 0) {
#if defined(__GLIBC__)
      // The counter was set to 0 by the exchange, so any number of closed connections and large
      // freed results since the last tick leads to one trim.
      malloc_trim(0);
#endif
    }
  });
  // The setting is in seconds and the timer takes milliseconds: 30 becomes 30000, and 0 or less
  // becomes 1000, so the sweep runs at most once a second.
  FDeadSessionTimer->SetInterval(uint32_t(std::max(1, DeadSessionInterval)) * 1000);
  FDeadSessionTimer->SetEnabled(true);
}

void TZQBServerEngineManager::DoClose() {
  // The timer stops first, so that no new sweep starts on sessions that are being closed.
  FDeadSessionTimer->SetEnabled(false);
  // An error from StopServer is kept until the scheduler, the flusher, the log session and the
  // base class have been closed, and is thrown after that.
  std::exception_ptr failure;
  try {
    StopServer();
  } catch (...) {
    failure = std::current_exception();
  }
  ZQBQuietly([&] { StopJobScheduler(); });
  // What the sessions logged until now is flushed; what they log from here
  // on, each flushes itself.
  StopLogFlusher();
  if (FLogSession) {
    ZQBQuietly([&] { FLogSession->LogoutSystemUser(); });
    ZQBQuietly([&] { FLogSession->Close(); });
    // LogServerEvent tests and uses FLogSession under this lock, so the session cannot vanish in
    // the middle of a log call. The flusher uses it without the lock, which is why StopLogFlusher
    // had to come before.
    std::lock_guard<std::mutex> guard(FLogSection);
    FLogSession.reset();
  }
  TZQBEngineManager::DoClose();
  if (failure) std::rethrow_exception(failure);
}

// Redirects the flush of the session's log to the flusher thread, so that a request does not wait
// for it. When no flusher runs, as during closing, the log flushes itself at once.
void TZQBServerEngineManager::LogAppendsTo(TZQBLocalSessionManager& Session) {
  TZQBLogManager* log = Session.LogManager();
  if (log == nullptr) return;
  log->DeferFlush = [this, log] {
    if (!QueueLogFlush()) log->Flush();
  };
}

bool TZQBServerEngineManager::QueueLogFlush() {
  std::lock_guard<std::mutex> guard(FLogFlushSection);
  if (!FLogFlusherRunning) return false;
  // Set under the lock that the flusher's wait condition is tested under, so the request cannot
  // slip in between its test and its sleep and be lost.
  FLogUnflushed = true;
  FLogFlushWake.notify_one();
  return true;
}

void TZQBServerEngineManager::StartLogFlusher() {
  std::lock_guard<std::mutex> guard(FLogFlushSection);
  if (FLogFlusherRunning || !FLogSession) return;
  FLogFlusherStop = false;
  // Set here and not by the new thread, so that flushes asked for before it first runs are already
  // queued.
  FLogFlusherRunning = true;
  // Assigning to a std::thread that is still joinable ends the process, so an earlier flusher must
  // have been joined by StopLogFlusher.
  FLogFlusher = std::thread([this] { RunLogFlusher(); });
}

void TZQBServerEngineManager::StopLogFlusher() {
  {
    std::lock_guard<std::mutex> guard(FLogFlushSection);
    FLogFlusherStop = true;
    FLogFlushWake.notify_one();
  }
  // Joined outside the lock, because the flusher needs that lock to see the stop flag and to
  // finish.
  if (FLogFlusher.joinable()) FLogFlusher.join();
}

void TZQBServerEngineManager::RunLogFlusher() {
  std::unique_lock<std::mutex> lock(FLogFlushSection);
  for (;;) {
    FLogFlushWake.wait(lock, [this] { return FLogUnflushed || FLogFlusherStop; });
    // A stop does not end the loop while a flush is still owed: with both flags set it flushes
    // first, comes round again and leaves here.
    if (!FLogUnflushed) break;
    // One flush covers every append made before it starts; appends made
    // while it runs ask for the next one.
    FLogUnflushed = false;
    // Released during the flush, so that sessions can queue further requests without waiting for
    // it.
    lock.unlock();
    ZQBQuietly([&] { FLogSession->LogManager()->Flush(); });
    lock.lock();
  }
  // The lock has been held since FLogUnflushed was found false. A request therefore came earlier
  // and has been flushed, or comes later, gets false from QueueLogFlush and leads to a flush by
  // the session itself.
  FLogFlusherRunning = false;
}

void TZQBServerEngineManager::StartServer() {
  if (FServerSocket->Opened()) return;
  try {
    // The built-in comms password is public: traffic beyond this machine
    // must be keyed with a password of the installation's own.
    if (!IsLoopbackAddress(Address) && Settings().UsesDefaultCommsEncryptionPassword())
      throw EZQBPlainException(u"the comms encryption password is the built-in one; set one of the installation's "
                               u"own to listen beyond the loopback address");
    FServerSocket->SetAddress(Address);
    FServerSocket->SetPort(Port);
    FServerSocket->SetThreadCacheSize(ThreadCacheSize);
    // Beyond MaxConnections a connection gets the server's error at once.
    FServerSocket->SetMaxNumThreads(std::max(MaxConnections, 1));
    {
      // The answer for a full server is built once, as finished bytes, so that turning a
      // connection away needs no server thread of its own to compose it.
      TZQBCompressionManager compression;
      TZQBServerCommsManager comms(&Settings(), &compression);
      comms.SetInitializingConnection(true);
      std::unique_ptr<TZQBCommsRequest> refusal = comms.GetNewRequest();
      refusal->StartWriting(ZQB_ERR_MAX_CONNECTIONS);
      WriteErrorBody(refusal->WriteStream(), Version(),
                     FormatMessageText(ZQB_TEXT_MAX_CONNECTIONS, {IntToString(std::max(MaxConnections, 1))}), 0, 0,
                     true);
      refusal->FinishWriting();
      const TZQBCommsMemoryStream& frame = refusal->WriteStream();
      // Copied with its explicit size, since the frame is binary and may contain zero bytes, and
      // since the request that owns the memory is given back right after.
      FServerSocket->SocketWrapper().SetRefusalReply(
          std::string(reinterpret_cast<const char*>(frame.Memory()), size_t(frame.Size())));
      comms.PutRequest(std::move(refusal));
    }
    FServerSocket->SetOnGetThread([this](TZQBBaseObject*, std::unique_ptr<TZQBServerClientThread>& Thread) {
      Thread = TZQBThread::Create<TZQBServerThread>(&FServerSocket->SocketWrapper(), this);
    });
    FServerSocket->Open(true);
  } catch (const std::exception& E) {
    // The library's own exceptions bring their text as UTF-16; that of others is converted from
    // UTF-8. Whatever the cause, the caller gets the one start error, with the cause inside its
    // text.
    const auto* base = dynamic_cast<const EZQBBaseException*>(&E);
    const std::u16string text = FormatMessageText(
        u"The %s %s cannot be started (%s)",
        {std::u16string(u"ZorbricDB"), std::u16string(u"server"),
         base != nullptr ? base->Message() : zqbpl::Utf8ToUtf16(E.what())});
    LogServerEvent(kError, ZQB_REQ_SERVER_START, ZQB_ERR_SERVER_START, text);
    throw EZQBException(ZQB_ERR_SERVER_START, text);
  }
  // Set once the socket is open, so UpTime stays at -1 after a failed start.
  FStartTime = CurrentTimeStamp(false);
  LogServerEvent(kInformation, ZQB_REQ_SERVER_START, 0, {});
  if (Address.empty() && !EncryptedOnly && AuthorizedAddresses.IndexOf(u"*") >= 0)
    LogServerEvent(kWarning, ZQB_REQ_SERVER_START, 0,
                   u"The server listens on every interface, admits every address and accepts unencrypted clients");
}

void TZQBServerEngineManager::StopServer() {
  if (!FServerSocket->Opened()) return;
  try {
    FServerSocket->Close();
  } catch (const std::exception& E) {
    const auto* base = dynamic_cast<const EZQBBaseException*>(&E);
    const std::u16string text = FormatMessageText(
        u"The %s %s cannot be stopped (%s)",
        {std::u16string(u"ZorbricDB"), std::u16string(u"server"),
         base != nullptr ? base->Message() : zqbpl::Utf8ToUtf16(E.what())});
    LogServerEvent(kError, ZQB_REQ_SERVER_STOP, ZQB_ERR_SERVER_START, text);
    throw EZQBException(ZQB_ERR_SERVER_START, text);
  }
  // Marks the server as stopped for UpTime. When closing the socket fails, the throw above leaves
  // the start time as it was.
  FStartTime = -1;
  LogServerEvent(kInformation, ZQB_REQ_SERVER_STOP, 0, {});
}

int64_t TZQBServerEngineManager::UpTime() const {
  // Read once into a local: StopServer may store -1 from another thread between the test and the
  // subtraction. The result is in whole seconds, so 95500 milliseconds give 95.
  const int64_t start = FStartTime.load();
  if (start < 0) return -1;
  return (CurrentTimeStamp(false) - start) / 1000;
}

// An address must match a pattern of the authorized list and none of the blocked list. With an
// empty authorized list nobody is admitted, and an address that matches both lists is refused.
bool TZQBServerEngineManager::CheckAddress(const std::u16string& RemoteAddress) {
  bool authorized = false;
  for (int32_t i = 0; i < AuthorizedAddresses.Count() && !authorized; ++i)
    authorized = MatchWildcard(RemoteAddress, AuthorizedAddresses.Strings()[size_t(i)], 0, false);
  if (!authorized) return false;
  for (int32_t i = 0; i < BlockedAddresses.Count(); ++i)
    if (MatchWildcard(RemoteAddress, BlockedAddresses.Strings()[size_t(i)], 0, false)) return false;
  return true;
}

void TZQBServerEngineManager::LogServerEvent(int32_t EventCategory, int32_t EventFunctionCode,
                                             int32_t EventErrorCode, const std::u16string& EventDescription) {
  {
    std::lock_guard<std::mutex> guard(FLogSection);
    // Logging is quiet throughout, because it is also called while another error is being handled.
    // Before DoOpen has made the log session and after DoClose has dropped it, only the handler
    // below is told.
    if (FLogSession) ZQBQuietly([&] { FLogSession->LogEvent(EventCategory, EventFunctionCode, EventErrorCode, EventDescription); });
  }
  // Called after FLogSection is released: a slow handler does not hold up other loggers, and one
  // that logs an event itself does not block on a mutex its own thread holds.
  if (OnServerLogEvent) ZQBQuietly([&] { OnServerLogEvent(EventCategory, EventFunctionCode, EventErrorCode, EventDescription); });
}

void TZQBServerEngineManager::HandleServerException(const std::exception& E, int32_t FunctionCode) {
  // Tested first because this is the type that brings an error code of its own; the other two
  // branches are logged under ZQB_ERR_NON_ENGINE.
  if (const auto* engineError = dynamic_cast<const EZQBException*>(&E))
    LogServerEvent(kError, FunctionCode, engineError->ErrorCode(), engineError->ErrorMsg());
  else if (const auto* base = dynamic_cast<const EZQBBaseException*>(&E))
    LogServerEvent(kError, FunctionCode, ZQB_ERR_NON_ENGINE, base->Message());
  else
    LogServerEvent(kError, FunctionCode, ZQB_ERR_NON_ENGINE, zqbpl::Utf8ToUtf16(E.what()));
}

void TZQBServerEngineManager::DoSessionManagerEvent(TZQBServerSessionManagerEventType EventType,
                                                    TZQBServerSessionManager& Session) {
  // A handler's exception goes on to the caller, so a session method whose work must not fail at
  // this point wraps the call itself, as Close does.
  if (OnSessionManagerEvent) OnSessionManagerEvent(EventType, Session);
}

void TZQBServerEngineManager::DoSessionManagerLoginEvent(const std::u16string& UserName,
                                                         const std::u16string& UserPassword,
                                                         const std::u16string& ClientAddress,
                                                         const std::u16string& ProcessName, int32_t ThreadID,
                                                         int64_t ReleaseNumber, int32_t BuildNumber, bool& AllowLogin) {
  // With no handler set, AllowLogin keeps the caller's value, so that value is the default answer.
  if (OnSessionManagerLoginEvent)
    OnSessionManagerLoginEvent(UserName, UserPassword, ClientAddress, ProcessName, ThreadID, ReleaseNumber,
                               BuildNumber, AllowLogin);
}

void TZQBServerEngineManager::DoServerEngineManagerProcedureEvent(TZQBServerEngineManagerProcedure& ServerProcedure) {
  if (OnServerEngineManagerProcedureEvent) OnServerEngineManagerProcedureEvent(ServerProcedure);
}

void TZQBServerEngineManager::DoServerEngineManagerTraceEvent(TZQBServerThread& Client, const TZQBCommsTrace& Trace) {
  if (OnServerEngineManagerTraceEvent) OnServerEngineManagerTraceEvent(Client, Trace);
}

// ---- Session registry ------------------------------------------------------------------------------

TZQBServerUserSessionManager* TZQBServerEngineManager::ConnectServerSession(TZQBCommsRequest& Request,
                                                                          TZQBServerThread& SessionThread) {
  // The session is created with its lock taken and is returned that way, so the caller has to
  // unlock it. On failure it is freed here together with its lock.
  auto* session = new TZQBServerUserSessionManager(this, true, true);
  try {
    TZQBMemoryStream& S = Request.ReadStream();
    const int64_t version = SessionThread.ClientVersion();
    session->SetKeepTablesOpen(S.ReadBoolean());
    session->SetRowLockProtocol(S.ReadByte() == 1 ? rpOptimistic : rpPessimistic);
    session->SetRowLockRetries(S.ReadInteger());
    session->SetRowLockWait(S.ReadInteger());
    session->SetDetectRowChanges(S.ReadBoolean());
    session->SetFlushWrites(S.ReadBoolean());
    session->SetProgressInterval(S.ReadLongWord());
    if (version >= ZQB_VERSION_2_01) session->SetODBCVersion(S.ReadInteger());
    // The value is not used, but it must be read: the cache sizes that follow would otherwise
    // start at the wrong byte.
    if (version >= ZQB_VERSION_2_03) (void)S.ReadBoolean();
    if (version >= ZQB_VERSION_2_28) {
      session->SetStatementCacheSize(S.ReadInteger());
      session->SetProcedureCacheSize(S.ReadInteger());
    }
    session->Open(SessionThread.ClientProcessName(), SessionThread.ClientName(), SessionThread.ClientDescription());
    session->Connect(&SessionThread);
  } catch (...) {
    // Also right when the failure came before Connect, since Disconnect returns at once for a
    // session without a thread.
    ZQBQuietly([&] { session->Disconnect(); });
    FreeLockedSession(session);
    throw;
  }
  return session;
}

// Gives null for handle 0, for an unknown handle and for a session that is not a client's. With
// AcquireLock the session comes back locked and the caller must unlock it.
TZQBServerUserSessionManager* TZQBServerEngineManager::AcquireServerSession(int32_t Handle, bool AcquireLock) {
  if (Handle == 0) return nullptr;
  TZQBEngineSessionManager* found = nullptr;
  if (!FindSessionManager(Handle, found, AcquireLock, kSessionWait, false, {}, {}, {}, 0)) return nullptr;
  // The sessions found are nearly always user sessions, of that very class.
  auto* session = typeid(*found) == typeid(TZQBServerUserSessionManager)
                      ? static_cast<TZQBServerUserSessionManager*>(found)
                      : dynamic_cast<TZQBServerUserSessionManager*>(found);
  // The caller gets null and could not unlock a session of another class, so it is done here.
  if (session == nullptr && AcquireLock) found->Unlock();
  return session;
}

bool TZQBServerEngineManager::ReconnectServerSession(TZQBServerThread& SessionThread, int32_t Handle) {
  // Only the session's own random ID reconnects to it.
  if (Handle == 0 || SessionThread.ClientUniqueID().empty()) return false;
  TZQBEngineSessionManager* found = nullptr;
  if (!FindSessionManager(Handle, found, true, kSessionWait, true, SessionThread.ClientUniqueID(), {}, {}, 0))
    return false;
  auto* session = dynamic_cast<TZQBServerUserSessionManager*>(found);
  // The session found is checked again under its lock. With ReconnectFromSameAddress, the right ID
  // coming from another address is refused too.
  if (session == nullptr || session->UniqueID() != SessionThread.ClientUniqueID() ||
      (ReconnectFromSameAddress && session->Address() != SessionThread.ClientAddress())) {
    found->Unlock();
    return false;
  }
  try {
    session->Connect(&SessionThread);
    // A session keeps its login while it is disconnected, so the new connection's thread has to be
    // told that its user is already logged in.
    if (session->LoggedIn()) SessionThread.SessionLoggedIn();
  } catch (...) {
    session->Unlock();
    throw;
  }
  session->Unlock();
  return true;
}

bool TZQBServerEngineManager::DisconnectServerSession(int32_t Handle, TZQBServerThread* OnlyFromThread,
                                                      const TZQBSessionCheck& Allowed, bool* Refused) {
  if (Handle == 0) return false;
  bool result = false;
  try {
    TZQBEngineSessionManager* found = nullptr;
    if (!FindSessionManager(Handle, found, true, kSessionWait, true, {}, {}, {}, 0)) return false;
    auto* session = dynamic_cast<TZQBServerUserSessionManager*>(found);
    // OnlyFromThread serves the end of a connection: if the session has moved to a newer
    // connection in the meantime, it is left alone.
    if (session == nullptr || (OnlyFromThread != nullptr && session->Thread() != OnlyFromThread)) {
      found->Unlock();
      return false;
    }
    if (Allowed && !Allowed(*session)) {
      if (Refused != nullptr) *Refused = true;
      session->Unlock();
      return false;
    }
    // From here the result says that the session was found and allowed. A later failure is logged
    // by the outer handler and does not turn it back to false.
    result = true;
    try {
      session->Disconnect();
      // A session without a login holds nothing worth coming back to and is freed. A logged-in one
      // stays registered, so that ReconnectServerSession can find it until the sweep removes it.
      // The return is needed because the session, and its lock with it, is gone.
      if (!session->LoggedIn()) {
        ZQBQuietly([&] { session->Close(); });
        FreeLockedSession(session);
        return result;
      }
    } catch (...) {
      session->Unlock();
      throw;
    }
    session->Unlock();
  } catch (const std::exception& E) {
    HandleServerException(E, ZQB_REQ_DISCONNECT);
  }
  return result;
}

bool TZQBServerEngineManager::RemoveServerSession(int32_t Handle, const TZQBSessionCheck& Allowed, bool* Refused) {
  if (Handle == 0) return false;
  bool result = false;
  try {
    TZQBEngineSessionManager* found = nullptr;
    if (!FindSessionManager(Handle, found, true, kSessionWait, true, {}, {}, {}, 0)) return false;
    auto* session = dynamic_cast<TZQBServerUserSessionManager*>(found);
    if (session == nullptr) {
      found->Unlock();
      return false;
    }
    if (Allowed && !Allowed(*session)) {
      if (Refused != nullptr) *Refused = true;
      session->Unlock();
      return false;
    }
    result = true;
    try {
      session->Logout();
      session->Disconnect();
      session->Close();
    } catch (const std::exception& E) {
      // A failure of one step skips the rest of them, but the session is still freed below, and
      // its destructor closes it if it is open.
      HandleServerException(E, ZQB_REQ_REMOVE);
    }
    FreeLockedSession(session);
  } catch (const std::exception& E) {
    HandleServerException(E, ZQB_REQ_REMOVE);
  }
  return result;
}

void TZQBServerEngineManager::CheckDeadSessions() {
  int32_t count = 0;
  for (int32_t handle = 1; handle <= ZQBMaxSessionManagers; ++handle) {
    // The try block is inside the loop, so that trouble with one session does not end the sweep
    // for those after it.
    try {
      // Asked first, without the lock, to pass over unused handles cheaply.
      if (!SessionManagerExists(handle)) continue;
      TZQBEngineSessionManager* found = nullptr;
      if (!FindSessionManager(handle, found, true, kSweepWait, false, {}, {}, {}, 0)) continue;
      auto* session = dynamic_cast<TZQBServerUserSessionManager*>(found);
      if (session == nullptr || !found->IsUserSession() || session->Connected()) {
        found->Unlock();
        continue;
      }
      ++count;
      const int64_t idle = (CurrentTimeStamp(false) - session->LastConnected()) / 1000;
      // Two limits apply, the number of disconnected sessions and their idle seconds. With
      // MaxDeadSessions 2 and DeadSessionExpiration 300, the third disconnected session in handle
      // order goes however short its idle time, and the first goes once it has been idle for 301
      // seconds. An expiration of 0 turns the time limit off.
      const bool dead = count > MaxDeadSessions || (DeadSessionExpiration > 0 && idle > DeadSessionExpiration);
      if (!dead) {
        found->Unlock();
        continue;
      }
      try {
        session->Logout();
        session->Close();
      } catch (const std::exception& E) {
        HandleServerException(E, ZQB_REQ_REMOVE);
      }
      FreeLockedSession(session);
    } catch (const EZQBException& E) {
      // A session busy for more than a second is left for the next sweep.
      if (E.ErrorCode() != ZQB_ERR_SESSION_LOCK) HandleServerException(E, ZQB_REQ_DEAD_SESSIONS);
    } catch (const std::exception& E) {
      HandleServerException(E, ZQB_REQ_DEAD_SESSIONS);
    }
  }
}

std::u16string TZQBServerEngineManager::LoginKey(const std::u16string& Address, const std::u16string& UserName) {
  // User names compare without case and trailing blanks, as the engine's do.
  return Address + u'\n' + TableUpperCase(TrimTrailingChar(UserName, u' '));
}

// Records a failed login and returns the delay in milliseconds, which doubles with each failure.
// With LoginFailureDelay 500 the results are 500, 1000, 2000, 4000, 8000, 16000 and then 30000
// each time. A setting of 0 stays 0, because doubling it changes nothing.
uint32_t TZQBServerEngineManager::LoginFailed(const std::u16string& Key) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> guard(FLoginFailuresSection);
  // Records whose delay passed long ago are forgotten once there are many
  // (a guesser of user names cannot grow the table without bound).
  constexpr size_t kMaxRecords = 65536;
  if (FLoginFailures.size() >= kMaxRecords) {
    for (auto it = FLoginFailures.begin(); it != FLoginFailures.end();)
      it = now - it->second.NotBefore > std::chrono::milliseconds(2 * kMaxLoginDelay) ? FLoginFailures.erase(it)
                                                                                       : std::next(it);
    // If the clean-up freed nothing, one record gives way, so that the table holds at most
    // kMaxRecords after the new one is added.
    if (FLoginFailures.size() >= kMaxRecords) FLoginFailures.erase(FLoginFailures.begin());
  }
  TLoginFailure& record = FLoginFailures[Key];
  const uint32_t delay = std::min<uint32_t>(record.NextDelay == 0 ? LoginFailureDelay : record.NextDelay,
                                            kMaxLoginDelay);
  record.NextDelay = std::min<uint32_t>(kMaxLoginDelay, delay * 2);
  record.NotBefore = now + std::chrono::milliseconds(delay);
  return delay;
}

void TZQBServerEngineManager::LoginSucceeded(const std::u16string& Key) {
  std::lock_guard<std::mutex> guard(FLoginFailuresSection);
  // With the record gone, the next failure under this key starts again from LoginFailureDelay.
  FLoginFailures.erase(Key);
}

uint32_t TZQBServerEngineManager::LoginWait(const std::u16string& Key) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> guard(FLoginFailuresSection);
  const auto found = FLoginFailures.find(Key);
  if (found == FLoginFailures.end() || found->second.NotBefore <= now) return 0;
  // The cast drops fractions, so 1 is added: with 0.4 milliseconds left the result is 1, not the 0
  // that would mean there is no wait.
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(found->second.NotBefore - now).count()) + 1;
}

// Lets logins through in order of arrival, at most MaxConcurrentLogins at a time. After true the
// caller must call EndLoginCheck; false means the queue was full, the deadline passed or Stop
// asked to give up.
bool TZQBServerEngineManager::BeginLoginCheck(std::chrono::steady_clock::time_point Deadline,
                                              const std::function<bool()>& Stop) {
  std::unique_lock<std::mutex> lock(FLoginTurnsLock);
  // A full queue refuses, except when nobody waits and a turn is free. With MaxWaitingLogins 0 a
  // login is thus admitted if it can start at once, and refused if it would have to wait.
  if (int32_t(FLoginQueue.size()) >= std::max(MaxWaitingLogins, 0) &&
      !(FLoginQueue.empty() && FLoginRunning < std::max(MaxConcurrentLogins, 1)))
    return false;
  const uint64_t ticket = ++FLoginNextTicket;
  FLoginQueue.push_back(ticket);
  for (;;) {
    if (FLoginQueue.front() == ticket && FLoginRunning < std::max(MaxConcurrentLogins, 1)) {
      FLoginQueue.pop_front();
      ++FLoginRunning;
      // The next in line may have a turn too.
      FLoginTurnsWake.notify_all();
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= Deadline || (Stop && Stop())) break;
    // Nothing signals a change of Stop, so the wait lasts 100 milliseconds at most before it is
    // asked again.
    FLoginTurnsWake.wait_until(lock, std::min(Deadline, now + std::chrono::milliseconds(100)));
  }
  // The ticket must go, wherever it stands: left behind, it would reach the front and block
  // everyone after it. The others are woken because the front may have changed.
  FLoginQueue.erase(std::find(FLoginQueue.begin(), FLoginQueue.end(), ticket));
  FLoginTurnsWake.notify_all();
  return false;
}

void TZQBServerEngineManager::EndLoginCheck() {
  std::lock_guard<std::mutex> guard(FLoginTurnsLock);
  if (FLoginRunning > 0) --FLoginRunning;
  FLoginTurnsWake.notify_all();
}

void TZQBServerEngineManager::ConnectionClosed() { FMemoryToGiveBack.fetch_add(1); }

// Reserves memory for a request against a common bound; each true result must be matched by
// ReleaseRequestMemory with the same number of bytes. Small requests are counted but neither wait
// nor get refused, so the total can go past the bound.
bool TZQBServerEngineManager::AcquireRequestMemory(int64_t Bytes, bool MayWait,
                                                   std::chrono::steady_clock::time_point Deadline,
                                                   const std::function<bool()>& Stop) {
  if (Bytes <= 0) return true;
  if (Bytes <= ZQB_SMALL_REQUEST_BYTES) {
    FRequestMemoryHeld.fetch_add(Bytes, std::memory_order_relaxed);
    return true;
  }
  std::unique_lock<std::mutex> lock(FRequestMemoryLock);
  const int64_t bound = std::max<int64_t>(MaxRequestMemory, ZQB_SMALL_REQUEST_BYTES);
  auto fits = [&] {
    const int64_t held = FRequestMemoryHeld.load(std::memory_order_seq_cst);
    // A request larger than the whole bound is admitted when nothing else is held, since it could
    // not run at all otherwise. With a bound of 100 million and 70 million held, 30 million fit
    // and one byte more does not.
    return held == 0 || held + Bytes <= bound;
  };
  auto take = [&] { FRequestMemoryHeld.fetch_add(Bytes, std::memory_order_relaxed); };
  // A request that may not wait looks at the bytes alone. One that may wait goes straight through
  // only when the queue is empty, so that it does not overtake those already waiting.
  if ((!MayWait && fits()) || (FRequestMemoryQueue.empty() && fits())) {
    take();
    return true;
  }
  if (!MayWait) return false;
  const uint64_t ticket = ++FRequestMemoryNextTicket;
  FRequestMemoryQueue.push_back(ticket);
  // Counted before the first look at the bytes held: a release that comes
  // after that look sees the count and wakes this wait.
  FRequestMemoryWaiting.fetch_add(1, std::memory_order_seq_cst);
  for (;;) {
    // Only the front of the queue may take memory, which keeps a large request from being passed
    // over for ever by smaller ones behind it.
    if (FRequestMemoryQueue.front() == ticket && fits()) {
      FRequestMemoryQueue.pop_front();
      FRequestMemoryWaiting.fetch_sub(1, std::memory_order_relaxed);
      take();
      FRequestMemoryWake.notify_all();
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= Deadline || (Stop && Stop())) break;
    FRequestMemoryWake.wait_until(lock, std::min(Deadline, now + std::chrono::milliseconds(100)));
  }
  FRequestMemoryQueue.erase(std::find(FRequestMemoryQueue.begin(), FRequestMemoryQueue.end(), ticket));
  FRequestMemoryWaiting.fetch_sub(1, std::memory_order_relaxed);
  FRequestMemoryWake.notify_all();
  return false;
}

void TZQBServerEngineManager::ReleaseRequestMemory(int64_t Bytes) {
  if (Bytes <= 0) return;
  int64_t held = FRequestMemoryHeld.load(std::memory_order_relaxed);
  // A loop instead of a plain subtraction, so that the total stops at 0. When another thread
  // changed the value, the exchange fails, loads the new one into held and the result is worked
  // out again.
  while (!FRequestMemoryHeld.compare_exchange_weak(held, std::max<int64_t>(held - Bytes, 0),
                                                   std::memory_order_seq_cst,
                                                   std::memory_order_relaxed)) {
  }
  // Spares the lock when nobody waits. The order of this load after the exchange matters: together
  // with the waiter's count-then-look it ensures that one side sees the other.
  if (FRequestMemoryWaiting.load(std::memory_order_seq_cst) == 0) return;
  // Under the lock: a waiter is either before its look at the bytes held
  // (and sees the release) or asleep.
  std::lock_guard<std::mutex> guard(FRequestMemoryLock);
  FRequestMemoryWake.notify_all();
}

bool TZQBServerEngineManager::AdmitPendingConnection(TZQBServerThread& Thread, const std::u16string& Address) {
  std::lock_guard<std::mutex> guard(FPendingLock);
  auto countOf = [&](const std::u16string& Of) {
    int32_t count = 0;
    for (const auto& pending : FPending) count += pending.Address == Of;
    return count;
  };
  // The connection that gives way: never one in its login request; one that
  // has not finished its connect exchange (a flood's sockets that send
  // nothing) before one whose client is about to log in; then one of the
  // address that holds the most (the flood's, not a lone client's); then
  // the oldest.
  auto evict = [&](bool SameAddress) {
    std::unordered_map<std::u16string, int32_t> counts;
    if (!SameAddress)
      for (const auto& pending : FPending) ++counts[pending.Address];
    auto victim = FPending.end();
    int32_t victimCount = 0;
    for (auto at = FPending.begin(); at != FPending.end(); ++at) {
      // With SameAddress the candidates are limited to the caller's address. Their count is then
      // taken as 0, so among equals the oldest is chosen.
      if (at->InLogin || (SameAddress && at->Address != Address)) continue;
      if (victim != FPending.end() && at->Connected && !victim->Connected) continue;
      const int32_t count = SameAddress ? 0 : counts[at->Address];
      // The list is in order of arrival and the comparison is strict, so a tie keeps the older
      // entry. For unconnected entries of addresses B, A, A, the victim is first B with 1, then
      // the first A with 2; the second A does not replace it.
      if (victim == FPending.end() || (!at->Connected && victim->Connected) || count > victimCount) {
        victim = at;
        victimCount = count;
      }
    }
    if (victim == FPending.end()) return false;
    TZQBServerThread* thread = victim->Thread;
    // Erased here and not left to the victim's thread, so that there is room at once. Its own
    // LeavePending then finds nothing and does no harm.
    FPending.erase(victim);
    // Only its socket is shut here; its own thread ends the connection.
    ZQBQuietly([&] { thread->CloseConnection(); });
    return true;
  };
  // The address's own limit comes first, so an address that is over it loses one of its own
  // connections and not another client's. If every candidate is in its login request, the new
  // connection is refused.
  if (countOf(Address) >= std::max(MaxPendingPerAddress, 1) && !evict(true)) return false;
  if (int32_t(FPending.size()) >= std::max(MaxPendingConnections, 1) && !evict(false)) return false;
  // The entry holds a bare pointer, so a thread must call LeavePending before it is destroyed.
  FPending.push_back({&Thread, Address, false, false});
  return true;
}

void TZQBServerEngineManager::LeavePending(TZQBServerThread& Thread) {
  std::lock_guard<std::mutex> guard(FPendingLock);
  for (auto at = FPending.begin(); at != FPending.end(); ++at)
    if (at->Thread == &Thread) {
      FPending.erase(at);
      return;
    }
}

// While the flag is set, AdmitPendingConnection does not choose this connection to give way. For a
// thread no longer on the list nothing happens.
void TZQBServerEngineManager::SetPendingInLogin(TZQBServerThread& Thread, bool InLogin) {
  std::lock_guard<std::mutex> guard(FPendingLock);
  for (auto& pending : FPending)
    if (pending.Thread == &Thread) pending.InLogin = InLogin;
}

void TZQBServerEngineManager::SetPendingConnected(TZQBServerThread& Thread) {
  std::lock_guard<std::mutex> guard(FPendingLock);
  for (auto& pending : FPending)
    if (pending.Thread == &Thread) pending.Connected = true;
}

int32_t TZQBServerEngineManager::PendingConnectionCount() {
  std::lock_guard<std::mutex> guard(FPendingLock);
  return int32_t(FPending.size());
}

int64_t TZQBServerEngineManager::RequestMemoryHeld() {
  return FRequestMemoryHeld.load(std::memory_order_acquire);
}

void TZQBServerEngineManager::ResultFreed(int64_t RowBytes) {
  // Small results do not count, as a trim for them would cost more than it returns. The dead
  // session timer does the trimming.
  if (RowBytes >= ZQB_TRIM_AFTER_RESULT_BYTES) FMemoryToGiveBack.fetch_add(1);
}

int64_t TZQBServerUserSessionManager::ForgetClientResult(int32_t Handle) {
  auto at = FClientResults.find(Handle);
  if (at == FClientResults.end()) return 0;
  // Read before the erase destroys the record. An unknown handle gives 0, so forgetting a result
  // twice reports its bytes once.
  const int64_t bytes = at->second.RowBytes;
  FClientResults.erase(at);
  return bytes;
}
