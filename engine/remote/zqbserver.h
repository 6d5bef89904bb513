// The database server: the server engine manager (listener, client address
// lists, encrypted-only mode, the session registry's connect, reconnect,
// disconnect and removal, the dead-session sweep, the server log and the four
// hooks an engine component plugs into), the server sessions that outlive a
// lost connection, and the connection thread that reads one framed request at
// a time and dispatches it by code. See README.md (Server) for the states of
// a connection and a session, the lock order and the rules of access.
//
// Threading: one pooled connection thread per client connection; every
// client request runs under its server session's lock (30 s wait, error
// 506); the sweep runs on the dead-session timer's thread and takes each
// session's lock for at most 1 s; log writes are serialised by the manager.
// Hooks are called on the thread that raises them, with no lock of the
// manager held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/foundation/zqbstrlist.h"
#include "engine/foundation/zqbthread.h"
#include "engine/remote/zqbmixedsession.h"
#include "engine/remote/zqbremoteproto.h"
#include "engine/services/zqbcommsmgr.h"
#include "engine/services/zqbenginemgr.h"
#include "engine/services/zqbserversocket.h"

class TZQBCompressionManager;
class TZQBCursor;
class TZQBDatabaseManager;
class TZQBLocalCursor;
class TZQBProcedureManager;
class TZQBScriptManager;
class TZQBStatementManager;
class TZQBParamValues;
class TZQBServerEngineManager;
class TZQBServerThread;
class TZQBServerUserSessionManager;
class TZQBServerSystemSessionManager;
class TZQBThreadTimer;

// What one row block of a reply may hold: at most MaxRows entries of at most
// MaxBlockBytes together, and no more entries than keep the reply within
// MaxReplyBytes (at least one entry, whatever its size). MarkCut: the client
// reads the block's trailing Boolean
// (ZQB_CAP_BLOCK_CONTINUES); a client without it is refused (1103) a
// forward block cut short while rows remain, since it would take the short
// block for the end of a result.
struct TZQBRowBlockBound {
  int32_t MaxRows = INT32_MAX;
  int64_t MaxBlockBytes = INT64_MAX;
  int64_t MaxReplyBytes = INT64_MAX;
  bool MarkCut = false;
};

// The bytes of the entries of one row block by default (MaxBlockBytes): a
// reply is built whole before it is sent, so this is what one reply's rows
// cost the server, whatever the rows asked for.
inline constexpr int32_t ZQB_DEFAULT_MAX_BLOCK_BYTES = 4 * 1024 * 1024;

// Milliseconds of a run between two looks at whether its client closed its
// end (TZQBServerThread::RunMayGoOn).
inline constexpr int32_t ZQB_PEER_CHECK_INTERVAL_MS = 20;

enum TZQBServerSessionManagerEventType : int32_t {
  meOpen = 0,
  meConnect = 1,
  meLogin = 2,
  meLogout = 3,
  meDisconnect = 4,
  meClose = 5
};

class TZQBServerSessionManager;

// The context of one server-procedure call; each connection thread owns one.
class TZQBServerEngineManagerProcedure : public TZQBBaseObject {
 public:
  TZQBServerEngineManagerProcedure() = default;
  ~TZQBServerEngineManagerProcedure() override;
  TZQBServerEngineManagerProcedure(const TZQBServerEngineManagerProcedure&) = delete;
  TZQBServerEngineManagerProcedure& operator=(const TZQBServerEngineManagerProcedure&) = delete;

  void Initialize(const std::u16string& NameOfProcedure, TZQBServerThread* Thread, int32_t CharacterSet);
  // Call-backs 9001 to 9003 to the calling client; nothing without a thread.
  void SendProgress(int32_t PercentDone, bool& Continue);
  void SendStatusMessage(const std::u16string& StatusMsg);
  void SendLogMessage(const std::u16string& LogMsg);

  const std::u16string& Name() const { return FName; }
  TZQBParamValues& ParamValues() const { return *FParamValues; }
  TZQBServerThread* Thread() const { return FThread; }
  // The calling client's server session (its lock is held during the call).
  TZQBServerUserSessionManager* Session() const;

 private:
  std::u16string FName;
  TZQBServerThread* FThread = nullptr;
  std::unique_ptr<TZQBParamValues> FParamValues;
};

using TZQBSessionManagerEvent =
    std::function<void(TZQBServerSessionManagerEventType EventType, TZQBServerSessionManager& Session)>;
using TZQBSessionManagerLoginEvent =
    std::function<void(const std::u16string& UserName, const std::u16string& UserPassword,
                       const std::u16string& Address, const std::u16string& ProcessName, int32_t ThreadID,
                       int64_t ReleaseNumber, int32_t BuildNumber, bool& AllowLogin)>;
using TZQBServerEngineManagerProcedureEvent = std::function<void(TZQBServerEngineManagerProcedure& Procedure)>;
using TZQBServerEngineManagerTraceEvent = std::function<void(TZQBServerThread& Client, const TZQBCommsTrace& Trace)>;
// Every server event as it is written to the engine log.
using TZQBServerLogEvent = std::function<void(int32_t EventCategory, int32_t EventFunctionCode,
                                              int32_t EventErrorCode, const std::u16string& EventDescription)>;

// ---- Server sessions -----------------------------------------------------------------------

class TZQBServerSessionManager : public TZQBMixedSessionManager {
 public:
  TZQBServerSessionManager(TZQBEngineManager* EngineManagerToUse, bool AcquireLock, bool CreateConfigInformation);
  int64_t Created() const { return FCreated; }
  TZQBBaseObject* UserObject() const { return FUserObject; }
  void SetUserObject(TZQBBaseObject* Value) { FUserObject = Value; }
  TZQBServerEngineManager& ServerEngineManager() const;
  std::unique_ptr<TZQBCachedUpdatesManager> CreateCachedUpdatesManager() override;
  bool InDatabaseServer() const override { return true; }

 private:
  int64_t FCreated;
  TZQBBaseObject* FUserObject = nullptr;
};

class TZQBServerUserSessionManager : public TZQBServerSessionManager {
 public:
  TZQBServerUserSessionManager(TZQBEngineManager* EngineManagerToUse, bool AcquireLock, bool CreateConfigInformation);
  // A session freed while still open (the server stopped under it, or in the
  // middle of its logout) is closed here, so that meClose is still the last
  // event it raises and nothing an application hung on it outlives it.
  ~TZQBServerUserSessionManager() override;

  void Open(const std::u16string& SessionProcessName, const std::u16string& SessionName,
            const std::u16string& SessionDescription) override;
  void Close() override;
  void Login(const std::u16string& UserName, const std::u16string& Password) override;
  void Logout() override;
  int32_t GetThreadID() override { return FClientThreadID; }
  bool IsUserSession() override { return true; }
  bool ServerSessionState(TServerSessionState& State) const override;
  // DISCONNECT and REMOVE SERVER SESSION: not the caller's own session
  // (1108); another user's only for an administrator (502); 1107 when the
  // session is not there.
  void DisconnectSession(int32_t SessionID) override;
  void RemoveSession(int32_t SessionID) override;
  [[noreturn]] void RaiseSessionNotFoundError(int32_t SessionID);
  [[noreturn]] void RaiseCurrentSessionError(int32_t SessionID);

  // Attaches the session to a connection thread; a thread it was attached
  // to before lets go of it. Called with the session locked.
  void Connect(TZQBServerThread* ConnectThread);
  // Detaches the session and closes its connection.
  void Disconnect();

  // The databases and stores the client opened (request 33, 38), counted
  // by handle: a client reaches only those, never the managers the session
  // keeps for itself.
  void ClientOpened(bool Store, int32_t Handle) { ++(Store ? FClientStores : FClientDatabases)[Handle]; }
  void ClientClosed(bool Store, int32_t Handle);
  bool ClientHolds(bool Store, int32_t Handle) const;
  // The database the client opened under Handle, while it is open; nullptr
  // otherwise.
  TZQBDatabaseManager* ClientDatabase(int32_t Handle);
  // The cursors, statements, procedures and scripts of the client (TObject
  // one of TZQBCursor, TZQBStatementManager, TZQBProcedureManager,
  // TZQBScriptManager), each kind under handles of its own: a handle reaches
  // its object only while the database it came from is open to the client
  // and that database's list of the kind still holds it, so a freed object
  // is never reached.
  template <typename TObject>
  int32_t AddClientObject(int32_t DatabaseHandle, TObject* Object);
  template <typename TObject>
  TObject* FindClientObject(int32_t Handle);
  // A client's cursors are local ones: they come in through AddClientCursor
  // alone (AddClientObject takes no cursor), so the cursor found by its
  // handle needs no cast.
  int32_t AddClientCursor(int32_t DatabaseHandle, TZQBLocalCursor* Cursor);
  TZQBLocalCursor* FindClientCursor(int32_t Handle);
  // Frees the object through its database (no longer reachable by the
  // handle); nothing when the handle reaches none.
  template <typename TObject>
  void FreeClientObject(int32_t Handle);
  // The database handle a found object came from (0: none).
  template <typename TObject>
  int32_t ClientObjectDatabase(int32_t Handle) const;
  // A cursor handle the client still holds whose cursor went without it (a
  // stored result freed with its statement, or its database closed): its
  // requests are answered with the closed-cursor error until the client
  // frees it (ForgetGoneClientCursor). Empty name: no such handle.
  std::u16string GoneClientCursorName(int32_t Handle) const;
  void ForgetGoneClientCursor(int32_t Handle) { FGoneClientCursors.erase(Handle); }

  // What the server keeps of the last insensitive result of the client's
  // statement Handle (see HandleStatement): the cursor description written
  // for it and the serial of the layout it was written from
  // (TZQBLocalCursor::LayoutSerial), so that the next result whose cursor
  // took that layout over gets the same bytes; and the bytes of its rows
  // (row count times row size), which go when the statement runs again or
  // is freed.
  struct TClientResult {
    uint64_t LayoutSerial = 0;
    std::vector<uint8_t> Description;
    int64_t RowBytes = 0;
  };
  TClientResult& ClientResult(int32_t Handle) { return FClientResults[Handle]; }
  int64_t ClientResultRowBytes(int32_t Handle) const {
    auto at = FClientResults.find(Handle);
    return at != FClientResults.end() ? at->second.RowBytes : 0;
  }
  // The record of Handle, which is gone; its result's RowBytes (0: none).
  int64_t ForgetClientResult(int32_t Handle);

  // The result cursor last handed to the client for a script of its own,
  // so that the same cursor is never handed out twice (nil: none).
  TZQBCursor* ClientScriptResult(int32_t Handle) const {
    auto at = FClientScriptResults.find(Handle);
    return at == FClientScriptResults.end() ? nullptr : at->second;
  }
  void SetClientScriptResult(int32_t Handle, TZQBCursor* Cursor) { FClientScriptResults[Handle] = Cursor; }
  // A debugged script of the client waits at a pause for a control.
  bool DebugAtStop() const { return FDebugAtStop.load(); }
  void SetDebugAtStop(bool Value) { FDebugAtStop.store(Value); }

  bool Connected() const { return FThread.load() != nullptr; }
  TZQBServerThread* Thread() const { return FThread.load(); }
  int64_t LastConnected() const { return FLastConnected.load(); }
  const std::u16string& Address() const { return FAddress; }
  int64_t Version() const { return FVersion; }
  int32_t Build() const { return FBuild; }
  bool Encrypted() const { return FEncrypted; }

 private:
  std::atomic<TZQBServerThread*> FThread{nullptr};
  std::atomic<int64_t> FLastConnected;
  std::u16string FAddress;
  int64_t FVersion = 0;
  int32_t FBuild = 0;
  bool FEncrypted = false;
  int32_t FClientThreadID = 0;
  std::map<int32_t, int32_t> FClientDatabases;
  std::map<int32_t, int32_t> FClientStores;
  struct TClientObject {
    int32_t DatabaseHandle;
    int32_t ObjectHandle;
    TZQBHandleObject* Object;
    // A cursor's name (for the error of its requests once it is gone).
    std::u16string Name;
  };
  using TClientObjects = std::map<int32_t, TClientObject>;
  // One table and one handle counter per kind of client object, in the
  // order of the kinds above.
  static constexpr int32_t kClientKinds = 4;
  TClientObjects FClientObjects[kClientKinds];
  int32_t FNextClientHandles[kClientKinds] = {1, 1, 1, 1};
  std::map<int32_t, TZQBCursor*> FClientScriptResults;
  static constexpr size_t kMaxGoneClientCursors = 4096;
  std::map<int32_t, std::u16string> FGoneClientCursors;
  std::map<int32_t, TClientResult> FClientResults;
  std::atomic<bool> FDebugAtStop{false};
};

// The log and job sessions of the manager: the System user, no events.
class TZQBServerSystemSessionManager : public TZQBServerSessionManager {
 public:
  using TZQBServerSessionManager::TZQBServerSessionManager;
  bool IsUserSession() override { return false; }
  void LoginSystemUser();
  void LogoutSystemUser();
  // A job run's user, by name and without a password; meLogin and
  // meLogout. 500 when no user of that name exists.
  void LoginJobUser(const std::u16string& UserName);
  void LogoutJobUser();
};

// The session of one job run (meOpen and meClose).
class TZQBServerJobSessionManager : public TZQBServerSystemSessionManager {
 public:
  using TZQBServerSystemSessionManager::TZQBServerSystemSessionManager;
  void Open(const std::u16string& SessionProcessName, const std::u16string& SessionName,
            const std::u16string& SessionDescription) override;
  void Close() override;
};

// ---- Job scheduler (zqbserverjobs.cpp) ----------------------------------------------------------

// The monitor: one pass at start with IsStartup, then a pass whenever a
// job is due, a job run ended or a switch was used, waiting on the
// manager's condition in between (see README, Jobs).
class TZQBServerJobMonitorThread : public TZQBThread {
 public:
  explicit TZQBServerJobMonitorThread(TZQBServerEngineManager* Owner);
  ~TZQBServerJobMonitorThread() override;
  // Terminates the thread and wakes it; the manager then waits for it.
  void Stop();

 protected:
  void Execute() override;

 private:
  TZQBServerEngineManager* FOwner;
};

// One run of one job, in a job session of its own logged in as the job's
// run user; its end is reported to the monitor.
class TZQBServerJobThread : public TZQBThread {
 public:
  TZQBServerJobThread(TZQBServerEngineManager* Owner, const std::u16string& AJobName,
                      const std::u16string& AJobDescription, const std::u16string& AJobUserName);
  ~TZQBServerJobThread() override;

  const std::u16string& JobName() const { return FJobName; }
  const std::u16string& JobDescription() const { return FJobDescription; }
  const std::u16string& JobUserName() const { return FJobUserName; }
  // Asks a running body to stop at its next progress check (server stop).
  void CancelRun();
  // Set by ExecuteJob while the run's session exists.
  void SetRunSession(TZQBServerJobSessionManager* Session);

 protected:
  void Execute() override;

 private:
  TZQBServerEngineManager* FOwner;
  const std::u16string FJobName;
  const std::u16string FJobDescription;
  const std::u16string FJobUserName;
  std::mutex FRunSessionLock;
  TZQBServerJobSessionManager* FRunSession = nullptr;  // guarded by FRunSessionLock
};

// ---- Connection thread -----------------------------------------------------------------------

class TZQBServerCommsManager : public TZQBCommsManager {
 public:
  using TZQBCommsManager::TZQBCommsManager;
  void SetThread(TZQBServerThread* Value) { FThread = Value; }

 protected:
  void DoReceiveTimeout(bool& StayConnected) override;
  void DoSendProgress(int32_t, int32_t) override {}
  void DoReceiveProgress(int32_t, int32_t) override {}
  void DoCommsError(const std::u16string& ErrorMessage) override;
  void DoTrace(TZQBCommsTrace& Trace) override;
  // Frames take their memory from the server's MaxRequestMemory, in turn
  // (see TZQBServerEngineManager::AcquireRequestMemory); a refusal is 507.
  bool DoReserveMemory(TZQBCommsRequest& Request, int64_t Bytes) override;
  void DoReleaseMemory(int64_t Bytes) override;
  [[noreturn]] void DoMemoryRefused() override;
  bool BoundsRequestMemory() const override { return FThread != nullptr; }

 private:
  TZQBServerThread* FThread = nullptr;
  // What this connection's requests hold of the server's request memory.
  int64_t FHeldMemory = 0;
};

class TZQBServerThread : public TZQBServerClientThread {
 public:
  TZQBServerThread(TZQBServerSocketWrapper* ASocketWrapper, TZQBServerEngineManager* Owner);
  ~TZQBServerThread() override;

  // Closes the client socket (errors ignored) and the comms manager.
  void CloseConnection();

  // Call-backs to the client while a request is in flight.
  void LoginCallback(bool& Handled, std::u16string& UserName, std::u16string& Password, bool& Continue);
  void ProgressCallback(int32_t PercentDone, bool& Continue);
  // The progress handler of a run whose client wants no progress messages,
  // and the abort check of every run: whether the run may go on, with no
  // call-back.
  void SilentProgress(int32_t PercentDone, bool& Continue);
  void AbortCheckCallback(bool& Continue);
  void StatusMessageCallback(const std::u16string& Message);
  void LogMessageCallback(const std::u16string& Message);
  // The debugger's call-backs, on the script's debug thread while this
  // thread waits for the debug event: 9004 at a pause (nested requests are
  // served until the answer) and 9005 at the end (WantDebug: whether the
  // client asked for them); both then signal the debug event.
  void DebugNotificationCallback(int32_t Line, const std::exception* Exception, bool PauseOnException);
  void DebugCompletionCallback(bool Stopped, bool WantDebug);
  // The inherited terminate, then the debug event, so that a request
  // waiting for a script ends.
  void Terminate() override;

  TZQBServerEngineManager& EngineManager() const { return *FEngineManager; }
  TZQBServerCommsManager& CommsManager() const { return *FCommsManager; }
  int32_t SessionHandle() const { return FSessionHandle.load(); }
  void SetSessionHandle(int32_t Value) { FSessionHandle.store(Value); }
  // Clears the handle only while it still names Handle.
  void ReleaseSessionHandle(int32_t Handle);
  // The connection's session is logged in (a login, or a reconnect to a
  // logged-in session): the frame bound and the time-out of a logged-in
  // connection apply.
  void SessionLoggedIn();
  int64_t ClientVersion() const { return FClientVersion; }
  int32_t ClientBuild() const { return FClientBuild; }
  // What both ends of this connection announced (ZQB_CAP_*).
  int32_t Capabilities() const { return FCapabilities; }
  // The bound of the row blocks of this connection's replies: the server's
  // MaxBlockRows and MaxBlockBytes, and its frame bound.
  TZQBRowBlockBound RowBlockBound() const;
  const std::u16string& ClientType() const { return FClientType; }
  bool ClientEncrypted() const { return FClientEncrypted; }
  const std::u16string& ClientAddress() const { return FClientAddress; }
  const std::u16string& ClientUniqueID() const { return FClientUniqueID; }
  const std::u16string& ClientProcessName() const { return FClientProcessName; }
  const std::u16string& ClientName() const { return FClientName; }
  const std::u16string& ClientDescription() const { return FClientDescription; }
  int32_t ClientThreadID() const { return FClientThreadID; }

 protected:
  void ServeClient() override;

 private:
  friend class TZQBServerCommsManager;

  void Setup();
  void Reset();
  void ProcessReceive(std::unique_ptr<TZQBCommsRequest>& Request);
  // Decodes a received request's body; a body that does not decode gets the
  // error as its reply (false), and the connection is to close after it
  // unless the body was only refused for want of memory.
  bool StartReadingRequest(TZQBCommsRequest& Request);
  void HandleReceive(TZQBCommsRequest& Request, bool Callback);
  // Waits for the answer to a call-back, serving nested requests meanwhile.
  bool CallbackReceive(std::unique_ptr<TZQBCommsRequest>& Request);
  // Sends one call-back and waits for its answer (nullptr when none came).
  std::unique_ptr<TZQBCommsRequest> Callback(int32_t Code, const std::function<void(TZQBMemoryStream&)>& Write);
  void HandleConnect(TZQBCommsRequest& Request);
  void HandleReconnect(TZQBCommsRequest& Request);
  // One request in the client's session; true when the session was freed.
  bool Dispatch(TZQBCommsRequest& Request, TZQBServerUserSessionManager& Session, bool Callback);
  void HandleLogin(TZQBCommsRequest& Request, TZQBServerUserSessionManager& Session);
  // Serves the delay of User's failed logins from this address, then waits
  // for a password check's turn; raises 501 when refused.
  void BeginLoginCheck(TZQBServerUserSessionManager& Session, const std::u16string& User);
  void EndLoginCheck();
  // A failed login of User: its reply is held back, and the next check of
  // the user from this address waits.
  void CountLoginFailure(const std::u16string& User);
  // A fresh random value for the login, written to a reply when both ends
  // announced ZQB_CAP_LOGIN_NONCE.
  void WriteLoginNonce(TZQBMemoryStream& R);
  void HandleServerProcedure(TZQBCommsRequest& Request);
  void HandleStoreFile(int32_t Code, TZQBCommsRequest& Request, TZQBServerUserSessionManager& Session);
  // The prepare requests of statements, procedures and scripts (250, 260,
  // 360): a database handle and the text or name; Prepare makes the manager
  // in that database when the client opened it (else 1103), and the reply
  // is the client's new handle of it and its parameters.
  template <typename TManager>
  void HandlePrepare(TZQBCommsRequest& Request, TZQBServerUserSessionManager& Session,
                     TManager* (TZQBDatabaseManager::*Prepare)(const std::u16string&));
  // Open Table (123) and the cursor requests (180-246), zqbservercursor.cpp.
  void HandleOpenTable(TZQBCommsRequest& Request, TZQBServerUserSessionManager& Session, TZQBDatabaseManager* Database,
                       int32_t DatabaseHandle);
  void HandleCursor(int32_t Code, TZQBCommsRequest& Request, TZQBServerUserSessionManager& Session);
  // Prepare, execute and free statements (250-252), zqbserverstmt.cpp.
  void HandleStatement(int32_t Code, TZQBCommsRequest& Request, TZQBServerUserSessionManager& Session);
  // Prepare, execute and free procedures (260-262), zqbserverproc.cpp.
  void HandleProcedure(int32_t Code, TZQBCommsRequest& Request, TZQBServerUserSessionManager& Session);
  // Scripts and their debugger (360-374), zqbserverscript.cpp. In a
  // call-back only the debugger's reads, breakpoints and 364 are served.
  void HandleScript(int32_t Code, TZQBCommsRequest& Request, TZQBServerUserSessionManager& Session, bool Callback);
  // The call-backs of an execution that the client asked for (9001-9003),
  // the silent progress handler otherwise and the abort check always;
  // ClearCallbacks removes every handler of the session.
  void InstallCallbacks(TZQBServerUserSessionManager& Session, bool Progress, bool Status, bool Log);
  static void ClearCallbacks(TZQBServerUserSessionManager& Session);
  // Hands an execution's result cursor to the client under a handle of the
  // session (Handle 0 for none); false when the cursor is not one the
  // server can serve (it is freed then).
  bool AdoptResultCursor(TZQBServerUserSessionManager& Session, int32_t DatabaseHandle,
                         std::unique_ptr<TZQBCursor> Cursor, TZQBLocalCursor*& Local, int32_t& Handle);
  // The result-cursor part of a reply.
  void WriteResultCursor(TZQBMemoryStream& W, TZQBLocalCursor* Local, int32_t Handle);
  // The debugger's event: the script stopped again or ended, or the
  // connection went away. Reset before a control is given, waited for after.
  void ResetDebugEvent();
  void SignalDebugEvent(bool ConnectionLost);
  // False when the connection went away or the thread is ending.
  bool WaitForDebugEvent();
  void WriteErrorReply(TZQBCommsRequest& Request, const std::exception& E);
  void WriteErrorReply(TZQBCommsRequest& Request, int32_t Code, const std::u16string& Message, bool WithPosition);
  void WriteInvalidRequest(TZQBCommsRequest& Request);
  // Adds "Message: " and the message to the reply trace's text (tracing on).
  void AddTraceReplyMessage(const std::u16string& Message);
  // Sends a finished frame. The reply of a request the client does not wait
  // for (MayHold: a cursor's free) is held while the client's next request
  // is already arriving, and goes out in one send with the next frame.
  void SendFrame(TZQBCommsRequest& Request, bool MayHold);
  void ReadClientIdentity(TZQBMemoryStream& S, bool Reconnecting);
  // The client's capabilities at the end of a connect or reconnect request;
  // whether it announced any.
  bool ReadClientCapabilities(TZQBMemoryStream& S);

  TZQBServerEngineManager* FEngineManager;
  std::unique_ptr<TZQBCompressionManager> FCompressionManager;
  std::unique_ptr<TZQBServerCommsManager> FCommsManager;
  std::unique_ptr<TZQBServerEngineManagerProcedure> FServerProcedure;
  std::atomic<int32_t> FSessionHandle{0};
  bool FCloseAfterSend = false;
  // The session whose lock the running handler holds and gives back at each
  // progress step and abort check (Prepare Statement and the executions),
  // so that a disconnect, removal or reconnect of it can cancel the run;
  // nil otherwise. Set by TProgressSessionScope.
  TZQBServerUserSessionManager* FProgressSession = nullptr;
  friend class TProgressSessionScope;
  // Around a progress step: the progress session marked as in a progress
  // update and unlocked / locked again (no time limit) and the mark cleared.
  void BeginCallback();
  void EndCallback();
  // The run goes on while its progress was not cancelled, the thread runs
  // and the client is still connected. Whether the client closed its end is
  // looked at (a system call) at most every ZQB_PEER_CHECK_INTERVAL_MS of a
  // run, the first time that long after the run started: a short run asks
  // the socket nothing, and a long one stops within that time of the
  // client's going.
  bool RunMayGoOn();
  std::chrono::steady_clock::time_point FPeerCheckDue{};
  // Set when RunMayGoOn stopped the run of the progress session (cleared by
  // TProgressSessionScope): the run's partial result is no answer.
  bool FRunCancelled = false;
  // What the trace of the reply shows: the new handle, the error's message.
  std::u16string FTraceReplyInfo;
  // Frames held by SendFrame, in the order of their requests; dropped with
  // the connection.
  std::unique_ptr<TZQBMemoryStream> FHeldFrames;
  int32_t FHeldCount = 0;
  // The session a free left locked for the request that came in with it
  // (see ProcessReceive); taken by that request's HandleReceive, given back
  // on every other way.
  TZQBServerUserSessionManager* FHeldSession = nullptr;
  void ReleaseHeldSession();
  // Milliseconds to hold the reply of a failed login back.
  uint32_t FReplyDelay = 0;
  // Until its session logged in, a connection lives until this time, be it
  // silent or not.
  std::chrono::steady_clock::time_point FLoginDeadline;
  bool FLoggedIn = false;
  // The random value of the connect or reconnect reply that the login of
  // this connection must carry (ZQB_CAP_LOGIN_NONCE; empty without it).
  std::string FLoginNonce;
  // The login's password check in turn (BeginLoginCheck), and the user it
  // checks.
  bool FLoginCheckHeld = false;
  std::u16string FLoginUser;
  // Checks begun by the login in flight, and whether the last one's failure
  // is still to be counted.
  int32_t FLoginChecks = 0;
  bool FLoginFailurePending = false;
  int64_t FClientVersion = 0;
  int32_t FClientBuild = 0;
  int32_t FCapabilities = 0;
  std::u16string FClientType;
  std::u16string FClientAddress;
  std::u16string FClientUniqueID;
  std::u16string FClientProcessName;
  std::u16string FClientName;
  std::u16string FClientDescription;
  int32_t FClientThreadID = 0;
  bool FClientEncrypted = false;
  std::mutex FDebugLock;
  std::condition_variable FDebugCondition;
  bool FDebugSignalled = false;     // guarded by FDebugLock
  bool FDebugConnectionLost = false;  // guarded by FDebugLock
};

// While it lives, Session is Thread's progress session: a run's progress
// steps and abort checks give its lock back for a moment, and a cancel left
// from an earlier request is dropped first.
class TProgressSessionScope {
 public:
  TProgressSessionScope(TZQBServerThread& Thread, TZQBServerUserSessionManager& Session);
  ~TProgressSessionScope();
  // 1102 when the run was stopped by a cancel or a client that went away:
  // what it made so far is not its result.
  void CheckNotCancelled() const;
  TProgressSessionScope(const TProgressSessionScope&) = delete;
  TProgressSessionScope& operator=(const TProgressSessionScope&) = delete;

 private:
  TZQBServerThread& FThread;
  TZQBServerUserSessionManager* FSaved;
};

// ---- Server engine manager ---------------------------------------------------------------------

// The description (columns, cursor columns, indexes) and the state of a
// cursor handed to a client, as Open Table and the executions write them.
void ZQBWriteServerCursorDescription(TZQBMemoryStream& S, TZQBCursor& Cursor);
// The same description written through copies of the cursor's lists (the
// form for lists of another catalogue version or character set); without
// WithCursorColumns the cursor columns are left out, as clients before 2.03
// read the description.
void ZQBWriteServerCursorDescriptionCopies(TZQBMemoryStream& S, TZQBCursor& Cursor,
                                           bool WithCursorColumns = true);
void ZQBWriteServerCursorStatus(TZQBMemoryStream& S, TZQBCursor& Cursor);
// What First Row (210) asking for RowsToRead rows answers: the cursor moved
// to its first row, its state and the row block.
void ZQBWriteServerCursorFirstBlock(TZQBMemoryStream& S, TZQBLocalCursor& Cursor, int32_t RowsToRead,
                                   const TZQBRowBlockBound& Bound);

// Every count a request carries is checked before anything is made for it:
// the Integer Offset bytes after the stream's position must lie in 0..Max
// and leave at least MinBytes of the request for each item (the position
// stays). Max bounds what the items cost in memory, which may be many times
// their bytes on the wire (a name's four-byte count becomes a string).
bool ZQBRequestCountFits(const TZQBMemoryStream& S, int32_t Max, int32_t MinBytes, int32_t Offset = 0);
// Raises 1103 unless ZQBRequestCountFits holds.
void ZQBCheckRequestCount(const TZQBMemoryStream& S, int32_t Max, int32_t MinBytes, int32_t Offset = 0);
// Most items of a list of values, columns or parameters in a request.
inline constexpr int32_t ZQB_MAX_REQUEST_VALUES = 4096;
// A freed result of at least these row bytes has its memory given back to
// the system (TZQBServerEngineManager::ResultFreed).
inline constexpr int64_t ZQB_TRIM_AFTER_RESULT_BYTES = 4 * 1024 * 1024;
// A request of at most these bytes never waits for the request memory.
inline constexpr int64_t ZQB_SMALL_REQUEST_BYTES = 64 * 1024;

class TZQBServerEngineManager : public TZQBEngineManager {
 public:
  TZQBServerEngineManager();
  ~TZQBServerEngineManager() override;

  void DoOpen() override;
  void DoClose() override;

  virtual void DoSessionManagerEvent(TZQBServerSessionManagerEventType EventType, TZQBServerSessionManager& Session);
  virtual void DoSessionManagerLoginEvent(const std::u16string& UserName, const std::u16string& UserPassword,
                                          const std::u16string& Address, const std::u16string& ProcessName,
                                          int32_t ThreadID, int64_t ReleaseNumber, int32_t BuildNumber,
                                          bool& AllowLogin);
  virtual void DoServerEngineManagerProcedureEvent(TZQBServerEngineManagerProcedure& ServerProcedure);
  void DoServerEngineManagerTraceEvent(TZQBServerThread& Client, const TZQBCommsTrace& Trace);

  // -1 while not listening, else whole seconds since the start.
  int64_t UpTime() const;
  // Authorized patterns first (none matching: refused), then blocked ones.
  bool CheckAddress(const std::u16string& RemoteAddress);
  void LogServerEvent(int32_t EventCategory, int32_t EventFunctionCode, int32_t EventErrorCode,
                      const std::u16string& EventDescription);
  void HandleServerException(const std::exception& E, int32_t FunctionCode);

  // The registry of client sessions (see README, Sessions).
  TZQBServerUserSessionManager* ConnectServerSession(TZQBCommsRequest& Request, TZQBServerThread& SessionThread);
  TZQBServerUserSessionManager* AcquireServerSession(int32_t Handle, bool AcquireLock);
  bool ReconnectServerSession(TZQBServerThread& SessionThread, int32_t Handle);
  // Allowed (when given) decides under the session's lock whether the
  // caller may act on it; a refusal sets Refused and changes nothing.
  using TZQBSessionCheck = std::function<bool(TZQBServerUserSessionManager&)>;
  bool DisconnectServerSession(int32_t Handle, TZQBServerThread* OnlyFromThread = nullptr,
                               const TZQBSessionCheck& Allowed = nullptr, bool* Refused = nullptr);
  bool RemoveServerSession(int32_t Handle, const TZQBSessionCheck& Allowed = nullptr, bool* Refused = nullptr);
  // One sweep over the disconnected client sessions.
  void CheckDeadSessions();

  // Failed logins of a user from an address (Key: LoginKey) hold their
  // replies back, LoginFailureDelay after the first, doubling to 30 s, and
  // the next check of that user's password from that address waits as long
  // (LoginWait); only that user's successful login from there starts again.
  static std::u16string LoginKey(const std::u16string& Address, const std::u16string& UserName);
  uint32_t LoginFailed(const std::u16string& Key);
  void LoginSucceeded(const std::u16string& Key);
  // Milliseconds until a password check for Key may run.
  uint32_t LoginWait(const std::u16string& Key);
  // The password checks in turn: at most MaxConcurrentLogins run at once,
  // at most MaxWaitingLogins wait for their turn, each until Deadline or
  // until Stop answers true. False: refused (too many waiting, or out of
  // time); true: the caller ends its check with EndLoginCheck.
  bool BeginLoginCheck(std::chrono::steady_clock::time_point Deadline, const std::function<bool()>& Stop);
  void EndLoginCheck();
  // Closed connections give their memory back (called when a connection
  // thread finished with a connection), and so do results of at least
  // ZQB_TRIM_AFTER_RESULT_BYTES once freed (RowBytes: the freed result's):
  // the allocator returns its free memory to the system at the next tick
  // of the dead-session timer, at most once per tick.
  void ConnectionClosed();
  void ResultFreed(int64_t RowBytes);
  // The memory of requests in flight, across connections: at most
  // MaxRequestMemory bytes are held at once. A request of at most
  // ZQB_SMALL_REQUEST_BYTES is granted at once; a larger one waits in order
  // of arrival until it fits (a request larger than the whole bound until
  // nothing else is held), until Deadline or until Stop answers true
  // (false: refused). MayWait false (a connection that already holds
  // memory, inside a call-back) never waits, so that no two requests wait
  // for each other.
  // Connections that have not logged in (see README, Limits): at most
  // MaxPendingConnections of them, and MaxPendingPerAddress from one
  // address. A connection past a cap takes the place of another that is not
  // in its login request (of its own address for the per-address cap): one
  // that has not finished its connect exchange before one that waits to log
  // in, then one of the address that holds the most of them, then the
  // oldest. When all are in a login it is refused (false). A connection
  // leaves the list when its session logs in and when it ends; one that logs
  // in is never dropped for these caps.
  bool AdmitPendingConnection(TZQBServerThread& Thread, const std::u16string& Address);
  void LeavePending(TZQBServerThread& Thread);
  void SetPendingInLogin(TZQBServerThread& Thread, bool InLogin);
  // The connection finished its connect (or reconnect) exchange: it waits
  // for its client's login.
  void SetPendingConnected(TZQBServerThread& Thread);
  int32_t PendingConnectionCount();
  bool AcquireRequestMemory(int64_t Bytes, bool MayWait, std::chrono::steady_clock::time_point Deadline,
                            const std::function<bool()>& Stop);
  void ReleaseRequestMemory(int64_t Bytes);
  int64_t RequestMemoryHeld();
  // Memory freed since the last tick waits to go back.
  bool MemoryToGiveBack() const { return FMemoryToGiveBack.load() > 0; }

  // ---- Job scheduler (zqbserverjobs.cpp) --------------------------------------------------------
  // One pass: the due jobs (of JobRunCategory) are started on threads of
  // their own; a failure of the pass is logged with 308.
  void CheckJobsToRun(bool IsStartup);
  // The job-state operations in the job session; failures are logged with
  // 94 and swallowed (StartJob then answers False and the job is not run).
  void GetJobDetails(const std::u16string& JobName, std::u16string& JobDescription, std::u16string& JobUserName);
  bool StartJob(const std::u16string& JobName);
  void StopJob(const std::u16string& JobName, bool JobSuccess);
  // One run in a job session of its own as UserName; False when it failed
  // (logged with 94).
  bool ExecuteJob(const std::u16string& JobName, const std::u16string& JobDescription, const std::u16string& UserName,
                  TZQBServerJobThread* Thread = nullptr);
  // A job thread ended its run: recorded and the thread freed.
  void JobThreadDone(TZQBServerJobThread* JobThread, bool JobSuccess);
  // Job switches in the job session; their failures reach the caller.
  void EnableJob(const std::u16string& JobName) override;
  void EnableJobs() override;
  void DisableJob(const std::u16string& JobName) override;
  void DisableJobs() override;
  bool JobEnabled(const std::u16string& JobName) override;

  // ---- Settings ------------------------------------------------------------------------------
  std::u16string Name = u"ZQBSrvr";
  std::u16string Description = u"ZorbricDB Server";
  std::u16string Address;
  int32_t Port = 12010;
  int32_t ThreadCacheSize = 10;
  int32_t Timeout = 180;
  int32_t DeadSessionInterval = 30;
  int32_t DeadSessionExpiration = 300;
  int32_t MaxDeadSessions = 64;
  TZQBStringsList AuthorizedAddresses;
  TZQBStringsList BlockedAddresses;
  std::atomic<bool> EncryptedOnly{false};
  bool Tracing = false;
  // A reconnect must come from the address of the session's last connection.
  bool ReconnectFromSameAddress = true;
  // Largest frame accepted once a connection's session logged in.
  int32_t MaxFrameSize = ZQB_DEFAULT_MAX_FRAME_SIZE;
  // The first delay of a failed login's reply, in milliseconds.
  uint32_t LoginFailureDelay = 1000;
  // Connections served at once; the accept thread refuses more with 504.
  int32_t MaxConnections = 1024;
  // Connections that have not logged in: at most this many at once, this
  // many from one address, and this many seconds each to log in (at most
  // Timeout).
  int32_t MaxPendingConnections = 64;
  int32_t MaxPendingPerAddress = 16;
  int32_t LoginTimeout = 10;
  // Most rows one row block of a reply holds, and most bytes of its entries
  // (besides the frame bound; at least one row).
  int32_t MaxBlockRows = 65536;
  int32_t MaxBlockBytes = ZQB_DEFAULT_MAX_BLOCK_BYTES;
  // Bytes held by requests in flight across connections (frames and their
  // inflated bodies); a request past what is left waits in turn, at most
  // Timeout seconds, then gets 507.
  int64_t MaxRequestMemory = int64_t(256) * 1024 * 1024;
  // Password checks of logins that run at once, and logins that may wait
  // for their turn (in order of arrival, at most Timeout seconds); more are
  // refused with 501.
  int32_t MaxConcurrentLogins = 2;
  int32_t MaxWaitingLogins = 64;
  // The password a new configuration's Administrator gets (never logged).
  std::u16string AdministratorPassword;
  // Held with the settings; jobs run whenever the server runs.
  bool RunJobs = false;
  // The run category of the jobs this server runs; empty: every category.
  std::u16string JobRunCategory;
  // Failed runs in a row a job may have before it is disabled.
  int32_t JobRunRetries = 10;
  // What this server announces to clients (ZQB_CAP_*); 0 announces nothing,
  // as a server without capabilities answers.
  int32_t Capabilities = ZQB_CAPABILITIES;

  // ---- Hooks --------------------------------------------------------------------------------
  TZQBSessionManagerEvent OnSessionManagerEvent;
  TZQBSessionManagerLoginEvent OnSessionManagerLoginEvent;
  TZQBServerEngineManagerProcedureEvent OnServerEngineManagerProcedureEvent;
  TZQBServerEngineManagerTraceEvent OnServerEngineManagerTraceEvent;
  TZQBServerLogEvent OnServerLogEvent;

  TZQBServerSocket& ServerSocket() const { return *FServerSocket; }
  int32_t SessionCount();
  int32_t ConnectedSessionCount();

 private:
  void StartServer();
  void StopServer();
  void ForEachUserSession(const std::function<void(TZQBServerUserSessionManager&)>& Visit);
  // The group flush of the log (see README, Server events): every append of
  // this process leaves its flush to one flusher thread, which flushes once
  // for all the appends made until it came round. Queue answers false once
  // the flusher stopped: the appender then flushes itself.
  void LogAppendsTo(TZQBLocalSessionManager& Session);
  bool QueueLogFlush();
  void StartLogFlusher();
  void StopLogFlusher();
  void RunLogFlusher();

  friend class TZQBServerJobMonitorThread;
  friend class TZQBServerJobThread;
  void StartJobScheduler();
  void StopJobScheduler();
  // Runs Work under the job session's lock (no time limit).
  template <typename TWork>
  void InJobSession(TWork&& Work);
  // The monitor's wait: until the earliest next run of a schedulable job
  // (at most to the next minute, when every due test may change), a job's
  // end, a switch, or the stop.
  void WaitForJobs(const TZQBServerJobMonitorThread& Monitor);
  void WakeJobMonitor();
  // A job thread's report of its run's end (on the job thread).
  void JobRunEnded(TZQBServerJobThread* JobThread, bool JobSuccess);

  std::unique_ptr<TZQBServerSystemSessionManager> FJobSession;
  std::unique_ptr<TZQBThreadList> FJobThreads;
  std::unique_ptr<TZQBServerJobMonitorThread> FJobMonitor;
  std::mutex FJobWaitLock;
  std::condition_variable FJobWait;
  bool FJobsChanged = false;                                    // guarded by FJobWaitLock
  std::vector<std::pair<TZQBServerJobThread*, bool>> FEndedRuns;  // guarded by FJobWaitLock

  std::unique_ptr<TZQBServerSocket> FServerSocket;
  std::unique_ptr<TZQBThreadTimer> FDeadSessionTimer;
  std::mutex FLogSection;
  std::unique_ptr<TZQBServerSystemSessionManager> FLogSession;
  // Guarded by FLogFlushSection: an append is not flushed yet; the flusher
  // runs; it was asked to stop.
  std::mutex FLogFlushSection;
  std::condition_variable FLogFlushWake;
  bool FLogUnflushed = false;
  bool FLogFlusherRunning = false;
  bool FLogFlusherStop = false;
  std::thread FLogFlusher;
  std::atomic<int64_t> FStartTime{-1};
  struct TLoginFailure {
    uint32_t NextDelay = 0;
    std::chrono::steady_clock::time_point NotBefore;
  };
  std::mutex FLoginFailuresSection;
  std::map<std::u16string, TLoginFailure> FLoginFailures;
  // The password checks' turns (guarded by FLoginTurnsLock): the tickets
  // waiting, in order, and the checks running.
  std::mutex FLoginTurnsLock;
  std::condition_variable FLoginTurnsWake;
  std::deque<uint64_t> FLoginQueue;
  uint64_t FLoginNextTicket = 0;
  int32_t FLoginRunning = 0;
  std::atomic<int32_t> FMemoryToGiveBack{0};
  struct TPendingConnection {
    TZQBServerThread* Thread;
    std::u16string Address;
    bool InLogin;
    bool Connected;
  };
  std::mutex FPendingLock;
  std::deque<TPendingConnection> FPending;  // guarded by FPendingLock, oldest first
  // The request memory: the bytes held (changed without the lock: a small
  // request never waits, and a release wakes the lock's waiters only when
  // there are any), the tickets waiting in order and their number (guarded
  // by FRequestMemoryLock, the number also read without it).
  std::mutex FRequestMemoryLock;
  std::condition_variable FRequestMemoryWake;
  std::atomic<int64_t> FRequestMemoryHeld{0};
  std::deque<uint64_t> FRequestMemoryQueue;
  std::atomic<int32_t> FRequestMemoryWaiting{0};
  uint64_t FRequestMemoryNextTicket = 0;
  friend class TZQBServerUserSessionManager;
  std::atomic<int32_t> FSessionCount{0};
  std::atomic<int32_t> FConnectedCount{0};
};
