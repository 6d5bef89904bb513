// The remote session: an engine session whose every operation is one
// numbered request to a database server over one TCP connection, and the
// database and store managers it hands out, which own nothing but the handle
// of their counterpart on the server. See README.md (Client) for the request
// cycle, reconnection and the rule of what is sent again after a lost reply.
//
// Threading: one request is in flight per session, under the session lock of
// the engine's registry (LockWaitTimeout ms); the lock is given back while an
// application handler of a server call-back runs. Pings run on the ping
// timer's thread and wait at most 1 ms for the lock.
//
// States:  created --Open [Initialize, connect exchange]--> connected
//          connected --Login--> logged in (pinging) --Logout--> closed socket
//          connected --send/receive failure--> disconnected --next call or
//            the retry [Reconnect]--> connected (same server session)
//          any --Close--> created
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/services/zqbcommsmgr.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbenginemgr.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbstoremgr.h"

class TZQBCachedUpdatesManager;
class TZQBClientSocket;
class TZQBCompressionManager;
class TZQBParamValues;
// Requests of RemoteCallDeferred that wait at most for the next call.
inline constexpr int32_t ZQB_MAX_DEFERRED_REQUESTS = 64;
// The most memory a remote session keeps for its cursors' next row block.
inline constexpr int32_t ZQB_KEPT_ROW_BLOCK_BYTES = 8 * 1024 * 1024;
// The most result layouts whose column lists a remote session keeps.
inline constexpr size_t ZQB_KEPT_LAYOUT_COLUMNS = 16;

class TZQBBookmarkColumns;
class TZQBColumns;
class TZQBContainedBookmarkValues;
class TZQBCursorColumns;
class TZQBCursorRow;
class TZQBCursorIndexes;
class TZQBExprBuilder;
class TZQBExprParser;
class TZQBExprValidater;
class TZQBRemoteExprEvaluator;
class TZQBRemoteSessionManager;

// What a freed result cursor of a kept layout leaves for the next one: its
// column list (with the computed columns compiled), its cursor columns and
// its indexes, all read from the one description the layout's ID names,
// and what it made for its active index ActiveIndex: the bookmark columns
// copied from it, the row and bookmark it synchronizes the server cursor
// with. What it holds names the freed cursor until the next cursor takes
// it.
struct TZQBRemoteLayout {
  TZQBRemoteLayout();
  ~TZQBRemoteLayout();
  TZQBRemoteLayout(const TZQBRemoteLayout&) = delete;
  TZQBRemoteLayout& operator=(const TZQBRemoteLayout&) = delete;
  std::unique_ptr<TZQBColumns> Columns;
  std::unique_ptr<TZQBCursorColumns> CursorColumns;
  std::unique_ptr<TZQBCursorIndexes> Indexes;
  std::unique_ptr<TZQBBookmarkColumns> BookmarkColumns;
  std::u16string ActiveIndexName;
  bool BookmarkRowID = false;
  std::unique_ptr<TZQBCursorRow> SynchronizeRow;
  std::unique_ptr<TZQBContainedBookmarkValues> SynchronizeBookmarkValues;
  int32_t ActiveIndex = -1;
};
class TZQBThreadTimer;

// The settings of one remote session: a copy of the engine's that refuses
// changes only while its session is open.
class TZQBRemoteSessionEngineManagerSettings : public TZQBEngineManagerSettings {
 public:
  explicit TZQBRemoteSessionEngineManagerSettings(TZQBRemoteSessionManager* ASessionManager)
      : FSessionManager(ASessionManager) {}
  void CheckNotOpen(const std::u16string& Operation) override;
  TZQBRemoteSessionManager* SessionManager() const { return FSessionManager; }

 private:
  TZQBRemoteSessionManager* FSessionManager;
};

// The framing of the client end: its hooks go to the session.
class TZQBRemoteCommsManager : public TZQBCommsManager {
 public:
  TZQBRemoteCommsManager(TZQBRemoteSessionManager* ASessionManager, TZQBEngineManagerSettings* Settings,
                         TZQBCompressionManager* Compression)
      : TZQBCommsManager(Settings, Compression), FSessionManager(ASessionManager) {}
  TZQBRemoteSessionManager* SessionManager() const { return FSessionManager; }

 protected:
  void DoReceiveTimeout(bool& StayConnected) override;
  void DoSendProgress(int32_t NumBytes, int32_t PercentDone) override;
  void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) override;
  void DoCommsError(const std::u16string& ErrorMessage) override;
  void DoTrace(TZQBCommsTrace& Trace) override;

 private:
  TZQBRemoteSessionManager* FSessionManager;
};

using TZQBTimeoutEvent = std::function<void(bool& StayConnected)>;
using TZQBTransferProgressEvent = std::function<void(int32_t NumBytes, int32_t PercentDone)>;
using TZQBCommsTraceEvent = std::function<void(const TZQBCommsTrace& Trace)>;
using TZQBReconnectEvent = std::function<void(bool& Handled, bool& Continue, bool& StopAsking)>;

class TZQBRemoteSessionManager : public TZQBEngineSessionManager {
 public:
  TZQBRemoteSessionManager(TZQBEngineManager* EngineManagerToUse, bool AcquireLock);
  ~TZQBRemoteSessionManager() override;

  // ---- Session operations --------------------------------------------------------
  void Open(const std::u16string& SessionProcessName, const std::u16string& SessionName,
            const std::u16string& SessionDescription) override;
  void Close() override;
  void Login(const std::u16string& UserName, const std::u16string& Password) override;
  void Logout() override;
  TZQBDatabaseManager* OpenDatabase(const std::u16string& DatabaseName,
                                    TZQBLockType DatabaseLockType) override;
  void CloseDatabase(TZQBDatabaseManager*& DatabaseManagerToClose) override;
  TZQBStoreManager* OpenStore(const std::u16string& StoreName, TZQBLockType StoreLockType,
                              bool LocalOnly) override;
  void CloseStore(TZQBStoreManager*& StoreManagerToClose) override;
  void FreeCachedStatementManagers(const std::u16string& DatabaseName) override;
  void FreeCachedProcedureManagers(const std::u16string& DatabaseName) override;
  void SetRowLockingParameters() override;
  int32_t GetCharacterSet() override;
  std::u16string GetCurrentUserName() override;
  uint32_t GetTickCount() override;
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) override;
  std::u16string GetCollationName(int32_t ID) override;

  // ---- Server operations ----------------------------------------------------------------
  std::u16string GetRemoteServerName();
  std::u16string GetRemoteServerDescription();
  double GetRemoteDateTime();
  double GetRemoteUTCDateTime();
  // Request 10000 with ParamValues as input, its output parameters back.
  void CallServerProcedure(const std::u16string& NameOfProcedure);

  // ---- Events (virtual hooks) -------------------------------------------------------------
  virtual void DoTimeout(bool& StayConnected);
  virtual void DoSendProgress(int32_t NumBytes, int32_t PercentDone);
  virtual void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone);
  virtual void DoTrace(const TZQBCommsTrace& Trace);
  virtual bool DoReconnect(bool& Continue, bool& StopAsking);
  [[noreturn]] virtual void RaiseConnectError(const std::u16string& Message);
  [[noreturn]] virtual void RaiseConnectionLostError(const std::u16string& Message, bool Abort);

  // ---- The request cycle used by the session's databases and stores ----------------------
  // Lock, CheckConnected (unless SkipCheck), write the request, send and wait
  // with one reconnection, CheckReply, read the reply, Unlock.
  void RemoteCall(int32_t Code, const std::u16string& TraceInfo,
                  const std::function<void(TZQBMemoryStream&)>& Write,
                  const std::function<void(TZQBMemoryStream&)>& Read, bool SkipCheck = false);
  // Sends a request whose reply nobody waits for (the free of a cursor, whose
  // errors are ignored): its reply is read and dropped before the reply of the
  // next request, so that the free costs no round trip of its own. Without a
  // connection it is a RemoteCall.
  void RemoteCallUnanswered(int32_t Code, const std::u16string& TraceInfo,
                            const std::function<void(TZQBMemoryStream&)>& Write);
  // As RemoteCallUnanswered, but the request waits in the session and goes
  // out in one send with the next request that waits for its reply: for the
  // free of a result that only its own cursor reads (nobody else waits for
  // what the free lets go of). A reconnection keeps it for the new
  // connection; Logout drops it with everything else of the session. Past
  // ZQB_MAX_DEFERRED_REQUESTS waiting, they are sent at once.
  void RemoteCallDeferred(int32_t Code, const std::u16string& TraceInfo,
                          const std::function<void(TZQBMemoryStream&)>& Write);
  // Closes the comms manager and the socket when connected.
  void Disconnect();

  // ---- Properties -------------------------------------------------------------------------
  const std::u16string& Host() const { return FHost; }
  void SetHost(const std::u16string& Value) { FHost = Value; }
  const std::u16string& Address() const { return FAddress; }
  void SetAddress(const std::u16string& Value) { FAddress = Value; }
  int32_t Port() const { return FPort; }
  void SetPort(int32_t Value) { FPort = Value; }
  const std::u16string& Service() const { return FService; }
  void SetService(const std::u16string& Value) { FService = Value; }
  int32_t ConnectionTimeout() const { return FConnectionTimeout; }
  void SetConnectionTimeout(int32_t Value) { FConnectionTimeout = Value; }
  int32_t Timeout() const { return FTimeout; }
  void SetTimeout(int32_t Value);
  bool Encrypted() const { return FEncrypted; }
  // Ignored while connected.
  void SetEncrypted(bool Value);
  int32_t Compression() const { return FCompression; }
  void SetCompression(int32_t Value);
  bool Ping() const { return FPing; }
  void SetPing(bool Value);
  int32_t PingInterval() const { return FPingInterval; }
  void SetPingInterval(int32_t Value);
  bool Tracing() const { return FTracing; }
  void SetTracing(bool Value) { FTracing = Value; }
  uint32_t LockWaitTimeout() const { return FLockWaitTimeout; }
  bool Connected() const { return FConnected.load(); }
  bool LoggedIn() const { return FLoggedIn; }
  bool Pinging() const { return FPinging.load(); }
  std::u16string ServerName() const;
  int64_t ServerEngineVersion() const { return FServerEngineVersion; }
  int32_t ServerEngineBuild() const { return FServerEngineBuild; }
  const std::u16string& ServerEngineType() const { return FServerEngineType; }
  int32_t ServerHandle() const { return FServerHandle; }
  const std::u16string& ServerUniqueID() const { return FServerUniqueID; }
  // What this client announces at its next connect (ZQB_CAP_*; 0 announces
  // nothing, as a client without capabilities connects), and whether both
  // ends announced Capability on the current connection.
  int32_t Capabilities() const { return FCapabilities; }
  void SetCapabilities(int32_t Value) { FCapabilities = Value; }
  bool UsesCapability(int32_t Capability) const {
    return (FAnnouncedCapabilities & FServerCapabilities & Capability) != 0;
  }
  TZQBRemoteSessionEngineManagerSettings& Settings() const { return *FSettings; }
  TZQBParamValues& ParamValues() const { return *FParamValues; }
  // The client socket while initialized (tests reach the connection).
  TZQBClientSocket* Socket() const { return FSocket.get(); }
  // The session's cached-updates manager: the local copies its remote
  // cursors cache updates in. Made and opened at the first use; a lost
  // connection keeps it (and every cache), Close frees it after the
  // databases, whose cursors give their caches back first.
  TZQBCachedUpdatesManager* CachedUpdatesManager();
  // The evaluator of the computed columns of the session's remote cursors
  // (made at the first use, in the session's character set).
  TZQBRemoteExprEvaluator& Evaluator();
  // Compiles the expressions of the computed columns of a remote cursor's
  // columns with the session's parser, validater and builder (which the
  // list keeps using); a failure raises the expression's error.
  void CompileComputedColumns(TZQBColumns& Columns);

  // The memory of the row blocks of the session's cursors. A block of a
  // few hundred KiB lies above the allocator's mapping threshold: made anew
  // for every reply it would be mapped, faulted in page by page and
  // unmapped each time. A cursor gives the stream of a block it is done
  // with back, and the next block of any of the session's cursors is read
  // into it. TakeRowBlockStream hands out a stream of the character set
  // whose size is Size and whose bytes are not cleared (the caller fills
  // all of them); KeepRowBlockStream keeps the larger of what it holds and
  // Stream, up to ZQB_KEPT_ROW_BLOCK_BYTES of memory.
  std::unique_ptr<TZQBMemoryStream> TakeRowBlockStream(int32_t CharacterSet, int32_t Size);
  void KeepRowBlockStream(std::unique_ptr<TZQBMemoryStream> Stream);
  // The lists of result layouts (the description IDs the server named for
  // keeping, ZQB_CAP_KNOWN_DESCRIPTION) that the session's result cursors
  // are done with: the next result of such a layout takes them instead of
  // reading and compiling them again. At most ZQB_KEPT_LAYOUT_COLUMNS
  // layouts, one set each; a set no cursor takes goes with the session's
  // Close. KeepLayout takes only a whole set.
  std::unique_ptr<TZQBRemoteLayout> TakeLayout(int64_t ID);
  void KeepLayout(int64_t ID, std::unique_ptr<TZQBRemoteLayout> Layout);

  void SetOnTimeout(TZQBTimeoutEvent Value) { FOnTimeout = std::move(Value); }
  void SetOnSendProgress(TZQBTransferProgressEvent Value) { FOnSendProgress = std::move(Value); }
  void SetOnReceiveProgress(TZQBTransferProgressEvent Value) { FOnReceiveProgress = std::move(Value); }
  void SetOnTrace(TZQBCommsTraceEvent Value) { FOnTrace = std::move(Value); }
  void SetOnReconnect(TZQBReconnectEvent Value) { FOnReconnect = std::move(Value); }

 private:
  friend class TZQBRemoteCommsManager;

  void Initialize();
  void Uninitialize();
  void OpenConnection();
  void CloseConnection();
  // The connect exchange (request 2), or the reconnect one (5).
  void ConnectSession(bool Reconnecting);
  void Reconnect();
  void CheckConnected();
  void SendRequest(TZQBCommsRequest& Request, const std::u16string& TraceInfo);
  // SendRequest with the deferred frames in front, all in one send.
  void SendWithDeferred(TZQBCommsRequest& Request, const std::u16string& TraceInfo);
  bool ReceiveReply(TZQBCommsRequest& Request);
  void SendAndReceive(TZQBCommsRequest& Request, const std::u16string& TraceInfo);
  void CheckReply(TZQBCommsRequest& Request);
  // Answers one call-back that arrived on Request.
  void AnswerCallback(TZQBCommsRequest& Request);
  void StartPinging();
  void StopPinging();
  void PingServer();
  void WriteConnectFields(TZQBMemoryStream& Stream, bool Reconnecting);

  // Settings.
  std::u16string FHost;
  std::u16string FAddress = u"127.0.0.1";
  int32_t FPort = 12010;
  std::u16string FService;
  int32_t FConnectionTimeout = 15;
  int32_t FTimeout = 180;
  bool FEncrypted = false;
  int32_t FCompression = 0;
  bool FPing = true;
  int32_t FPingInterval = 30;
  bool FTracing = false;
  uint32_t FLockWaitTimeout = 680;
  std::unique_ptr<TZQBRemoteSessionEngineManagerSettings> FSettings;
  std::unique_ptr<TZQBParamValues> FParamValues;
  // State, under the session lock (Connected and Pinging are also read by the
  // ping thread).
  std::atomic<bool> FConnected{false};
  bool FLoggedIn = false;
  std::atomic<bool> FPinging{false};
  bool FInitialized = false;
  bool FReconnectStopAsking = false;
  // The request in flight is the login (request 3): only then is a login
  // call-back answered through OnLogin.
  bool FLoginInFlight = false;
  // Replies of RemoteCallUnanswered still to be read on this connection.
  int32_t FUnreadReplies = 0;
  // Frames of RemoteCallDeferred not sent yet, one after the other, and
  // their count.
  std::vector<uint8_t> FDeferredFrames;
  int32_t FDeferredRequests = 0;
  std::u16string FCurrentUserName;
  int64_t FServerEngineVersion = 0;
  int32_t FServerEngineBuild = 0;
  std::u16string FServerEngineType;
  int32_t FServerHandle = 0;
  std::u16string FServerUniqueID;
  int32_t FCapabilities = 0;  // ZQB_CAPABILITIES from the constructor
  // Announced by this client at the connect, and by the server in its reply.
  int32_t FAnnouncedCapabilities = 0;
  int32_t FServerCapabilities = 0;
  // The login value of the current connection (ZQB_CAP_LOGIN_NONCE).
  std::string FLoginNonce;
  uint32_t FThreadID = 0;
  // Working objects, made by Initialize.
  std::unique_ptr<TZQBClientSocket> FSocket;
  std::unique_ptr<TZQBCompressionManager> FCompressionManager;
  std::unique_ptr<TZQBRemoteCommsManager> FCommsManager;
  std::unique_ptr<TZQBThreadTimer> FPingTimer;
  std::unique_ptr<TZQBCachedUpdatesManager> FCachedUpdatesManager;
  std::unique_ptr<TZQBRemoteExprEvaluator> FEvaluator;
  std::unique_ptr<TZQBExprParser> FExprParser;
  std::unique_ptr<TZQBExprValidater> FExprValidater;
  std::unique_ptr<TZQBExprBuilder> FExprBuilder;
  // The kept row block memory (TakeRowBlockStream) and layouts
  // (TakeLayout): their own lock, since a cursor may be freed outside
  // the session lock.
  std::mutex FRowBlockLock;
  std::unique_ptr<TZQBMemoryStream> FKeptRowBlock;
  std::vector<std::pair<int64_t, std::unique_ptr<TZQBRemoteLayout>>> FKeptLayouts;
  TZQBTimeoutEvent FOnTimeout;
  TZQBTransferProgressEvent FOnSendProgress;
  TZQBTransferProgressEvent FOnReceiveProgress;
  TZQBCommsTraceEvent FOnTrace;
  TZQBReconnectEvent FOnReconnect;
};

// A database on the server: every operation is one request through the session.
class TZQBRemoteDatabaseManager : public TZQBDatabaseManager {
 public:
  TZQBRemoteDatabaseManager(TZQBRemoteSessionManager* SessionManagerToUse, int32_t ServerHandleToUse)
      : FSessionManager(SessionManagerToUse), FServerHandle(ServerHandleToUse) {}
  ~TZQBRemoteDatabaseManager() override;

  // Tables travel by the cursor requests; statements, procedures and
  // scripts by the statement, procedure and script requests. The objects
  // handed out are freed by the Free operations (their destructors free the
  // server's counterpart).
  TZQBCursor* OpenTable(const std::u16string& SchemaName, const std::u16string& TableName,
                        bool OpenReadOnly, bool OpenExclusive) override;
  TZQBStatementManager* PrepareStatement(const std::u16string& StatementToPrepare) override;
  TZQBProcedureManager* PrepareProcedure(const std::u16string& ProcedureToPrepare) override;
  TZQBScriptManager* PrepareScript(const std::u16string& ScriptToPrepare) override;
  void FreeStatementManager(TZQBStatementManager*& StatementManager) override;
  void FreeProcedureManager(TZQBProcedureManager*& ProcedureManager) override;
  void FreeScriptManager(TZQBScriptManager*& ScriptManager) override;
  void StartTransaction(const TZQBStringsArray& TableNames, int32_t LockTimeout) override;
  void Commit(bool Flush, bool KeepLocks) override;
  void Rollback() override;

  TZQBRemoteSessionManager* SessionManager() const { return FSessionManager; }
  int32_t ServerHandle() const { return FServerHandle; }

 private:
  TZQBRemoteSessionManager* FSessionManager;
  int32_t FServerHandle;
};

// A store on the server.
class TZQBRemoteStoreManager : public TZQBStoreManager {
 public:
  TZQBRemoteStoreManager(TZQBRemoteSessionManager* SessionManagerToUse, int32_t ServerHandleToUse)
      : FSessionManager(SessionManagerToUse), FServerHandle(ServerHandleToUse) {}

  void RefreshFiles(const std::u16string& FilesToList) override;
  int64_t BeginReadFile(const std::u16string& FileToRead) override;
  int32_t ReadFile(TZQBMemoryStream& DestStream, int32_t BytesToRead) override;
  void CancelReadFile() override;
  void EndReadFile() override;
  void BeginWriteFile(const std::u16string& FileToWrite) override;
  int32_t WriteFile(TZQBMemoryStream& SourceStream, int32_t BytesToWrite) override;
  void CancelWriteFile() override;
  void EndWriteFile() override;
  void CopyFile(const std::u16string& FileToCopy, const std::u16string& NewFileName) override;
  void RenameFile(const std::u16string& FileToRename, const std::u16string& NewFileName) override;
  void DeleteFile(const std::u16string& FileToDelete) override;

  TZQBRemoteSessionManager* SessionManager() const { return FSessionManager; }
  int32_t ServerHandle() const { return FServerHandle; }

 private:
  void Simple(int32_t Code);
  TZQBRemoteSessionManager* FSessionManager;
  int32_t FServerHandle;
};
