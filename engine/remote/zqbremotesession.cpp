// The remote session and its database and store managers (see README.md,
// Client).
#include "engine/remote/zqbremotesession.h"

#include <exception>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbthread.h"
#include "engine/local/session/zqbcachedupdatesmgr.h"
#include "engine/remote/zqbremotecursor.h"
#include "engine/remote/zqbremoteproto.h"
#include "engine/remote/zqbremoteproc.h"
#include "engine/remote/zqbremotescript.h"
#include "engine/remote/zqbremotestmt.h"
#include "engine/services/zqbcompress.h"
#include "engine/services/zqbsocket.h"
#include "engine/sql/zqbbuilder.h"
#include "engine/sql/zqbparser.h"
#include "engine/sql/zqbvalidate.h"
#include "engine/values/zqbparams.h"
#include "platform/zqbpltext.h"

namespace {

// Gives the session lock back on every path.
class TSessionLockGuard {
 public:
  // If Lock throws, the object was never constructed and its destructor does not run, so a lock
  // that was not obtained is not given back.
  TSessionLockGuard(TZQBRemoteSessionManager& Session, uint32_t Wait) : FSession(Session) {
    FSession.Lock(Wait);
  }
  ~TSessionLockGuard() { FSession.Unlock(); }
  TSessionLockGuard(const TSessionLockGuard&) = delete;
  TSessionLockGuard& operator=(const TSessionLockGuard&) = delete;

 private:
  TZQBRemoteSessionManager& FSession;
};

// A pooled request that goes back to its pool on every path.
class TPooledRequest {
 public:
  // The request is borrowed for the lifetime of this object. The comms manager must outlive it,
  // because the destructor hands the request back to that manager.
  explicit TPooledRequest(TZQBCommsManager& Comms) : FComms(Comms), FRequest(Comms.GetNewRequest()) {}
  ~TPooledRequest() { FComms.PutRequest(std::move(FRequest)); }
  TPooledRequest(const TPooledRequest&) = delete;
  TPooledRequest& operator=(const TPooledRequest&) = delete;
  TZQBCommsRequest& operator*() { return *FRequest; }
  TZQBCommsRequest* operator->() { return FRequest.get(); }

 private:
  TZQBCommsManager& FComms;
  std::unique_ptr<TZQBCommsRequest> FRequest;
};

// A timeout has the same error code as any other lost connection, so the message text tells them
// apart. SendAndReceive depends on this to avoid reconnecting after a timeout; a raised timeout
// must therefore keep ZQB_TEXT_TIMED_OUT in its message.
bool IsTimeOut(const EZQBException& E) {
  return E.ErrorCode() == ZQB_ERR_CONNECTION_LOST &&
         E.ErrorMsg().find(ZQB_TEXT_TIMED_OUT) != std::u16string::npos;
}

}  // namespace

// ---- Settings and comms hooks -------------------------------------------------------------

void TZQBRemoteSessionEngineManagerSettings::CheckNotOpen(const std::u16string& Operation) {
  // Settings that belong to no session, or to one not opened yet, may still change.
  if (FSessionManager != nullptr && FSessionManager->Opened()) RaiseEngineOpenError(Operation);
}

void TZQBRemoteCommsManager::DoReceiveTimeout(bool& StayConnected) {
  // While ConnectSession is exchanging the first frames, a timeout ends the attempt without asking
  // the application's timeout handler.
  if (InitializingConnection()) {
    StayConnected = false;
    return;
  }
  FSessionManager->DoTimeout(StayConnected);
}

void TZQBRemoteCommsManager::DoSendProgress(int32_t NumBytes, int32_t PercentDone) {
  FSessionManager->DoSendProgress(NumBytes, PercentDone);
}

void TZQBRemoteCommsManager::DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) {
  FSessionManager->DoReceiveProgress(NumBytes, PercentDone);
}

void TZQBRemoteCommsManager::DoCommsError(const std::u16string& ErrorMessage) {
  // Both raise methods throw, so the second is reached only on an established connection. The
  // difference matters to SendAndReceive, which treats a failed connect unlike a lost connection.
  if (InitializingConnection()) FSessionManager->RaiseConnectError(ErrorMessage);
  FSessionManager->RaiseConnectionLostError(ErrorMessage, false);
}

void TZQBRemoteCommsManager::DoTrace(TZQBCommsTrace& Trace) { FSessionManager->DoTrace(Trace); }

// ---- Session ------------------------------------------------------------------------------

TZQBRemoteSessionManager::TZQBRemoteSessionManager(TZQBEngineManager* EngineManagerToUse, bool AcquireLock)
    : TZQBEngineSessionManager(EngineManagerToUse, AcquireLock),
      FSettings(std::make_unique<TZQBRemoteSessionEngineManagerSettings>(this)) {
  // The settings are taken over before the parameter values are built, because those need the
  // character set.
  FSettings->Assign(&EngineManagerToUse->Settings());
  FParamValues = std::make_unique<TZQBParamValues>(FSettings->CharacterSet());
  FCapabilities = ZQB_CAPABILITIES;
}

TZQBRemoteSessionManager::~TZQBRemoteSessionManager() {
  // A destructor must not throw. Close returns at once when the session was closed before, so
  // closing explicitly and then destroying is fine.
  ZQBQuietly([&] { Close(); });
}

void TZQBRemoteSessionManager::SetTimeout(int32_t Value) {
  FTimeout = Value;
  // Without a connection the value is only remembered; Initialize hands it to the comms manager it
  // creates.
  if (FConnected && FCommsManager) FCommsManager->SetTimeout(Value);
}

void TZQBRemoteSessionManager::SetEncrypted(bool Value) {
  // Ignored while connected: the server was told the setting in the connect fields, and both ends
  // have to agree on it for the whole connection.
  if (!FConnected) FEncrypted = Value;
}

void TZQBRemoteSessionManager::SetCompression(int32_t Value) {
  FCompression = Value;
  if (FConnected && FCommsManager) FCommsManager->SetCompression(Value);
}

void TZQBRemoteSessionManager::SetPing(bool Value) {
  if (Value == FPing) return;
  // StartPinging checks FPing, so the flag has to be set before the start. The timer is stopped
  // before the flag goes off.
  if (!Value) StopPinging();
  FPing = Value;
  if (Value) StartPinging();
}

void TZQBRemoteSessionManager::SetPingInterval(int32_t Value) {
  if (Value == FPingInterval) return;
  // The timer is given its interval in StartPinging, hence the stop and start. StartPinging does
  // nothing unless the session is logged in and pings are wanted.
  StopPinging();
  FPingInterval = Value;
  StartPinging();
}

std::u16string TZQBRemoteSessionManager::ServerName() const {
  // The host name wins over the address. The result also names the server in the connection error
  // texts.
  if (!FHost.empty()) return FHost;
  return FAddress;
}

void TZQBRemoteSessionManager::Initialize() {
  if (FInitialized) return;
  FThreadID = TZQBEnvironment::GetThreadID();
  // The session lock is waited for a little longer than the request timeout: with FTimeout at
  // 30000 the wait is 30500.
  FLockWaitTimeout = uint32_t(FTimeout) + 500;
  try {
    // The comms manager is given a plain pointer to the compression manager, which therefore has
    // to exist first. FInitialized is set last, so a failure on the way leaves the session
    // uninitialized.
    FSocket = std::make_unique<TZQBClientSocket>();
    FCompressionManager = std::make_unique<TZQBCompressionManager>();
    FCommsManager = std::make_unique<TZQBRemoteCommsManager>(this, FSettings.get(), FCompressionManager.get());
    FCommsManager->SetEncrypted(FEncrypted);
    FCommsManager->SetCompression(FCompression);
    FCommsManager->SetTimeout(FTimeout);
    FPingTimer = std::make_unique<TZQBThreadTimer>();
    FInitialized = true;
  } catch (...) {
    Uninitialize();
    throw;
  }
}

void TZQBRemoteSessionManager::Uninitialize() {
  // The reverse of the order in Initialize. The timer goes first because its handler uses the
  // comms manager, and the comms manager goes before the compression manager it points to. Members
  // that were never created are simply null.
  FPingTimer.reset();
  FCommsManager.reset();
  FCompressionManager.reset();
  FSocket.reset();
  FInitialized = false;
}

void TZQBRemoteSessionManager::Open(const std::u16string& SessionProcessName,
                                    const std::u16string& SessionName,
                                    const std::u16string& SessionDescription) {
  // The base class opens first, since the connect fields include the session's process name, name
  // and description.
  TZQBSessionManager::Open(SessionProcessName, SessionName, SessionDescription);
  try {
    Initialize();
    OpenConnection();
  } catch (...) {
    // Undoes the steps in reverse, whichever of them failed: the connection, the base session,
    // then the comms objects. Closing is quiet so that the first error is the one the caller sees.
    ZQBQuietly([&] { CloseConnection(); });
    TZQBSessionManager::Close();
    Uninitialize();
    throw;
  }
}

void TZQBRemoteSessionManager::Close() {
  // A session that is neither open nor initialized has nothing to close, which makes repeated
  // calls harmless.
  if (!Opened() && !FInitialized) return;
  StopPinging();
  // The databases and stores still open go first, while this session is
  // whole: their statements, procedures, scripts and cursors send their
  // frees through it (a failure of those is ignored).
  for (TZQBHandleObjects* list : {&DatabaseManagers(), &StoreManagers()}) {
    int32_t handle = 0;
    TZQBHandleObject* object = nullptr;
    TZQBHandleObject* previous = nullptr;
    // Closing takes an object off the list, so the search starts again from handle 0 each time.
    // With databases A and B, the first round closes A, the second finds and closes B, and the
    // third finds nothing. Meeting the same object twice running means it could not be removed,
    // and the loop stops instead of spinning.
    while (list->NextObject(handle, object) && object != previous) {
      previous = object;
      // The list an object was found in decides its type, as both lists hold the common base type.
      if (list == &DatabaseManagers()) {
        auto* database = static_cast<TZQBDatabaseManager*>(object);
        // The call sets its argument to null, but that is the local pointer. The loop keeps the
        // old address in previous for comparison only.
        ZQBQuietly([&] { CloseDatabase(database); });
      } else {
        auto* store = static_cast<TZQBStoreManager*>(object);
        ZQBQuietly([&] { CloseStore(store); });
      }
      handle = 0;
    }
  }
  // Every cursor gave its cache back with its database.
  ZQBQuietly([&] { FCachedUpdatesManager.reset(); });
  TZQBSessionManager::Close();
  // The connection is closed before Uninitialize, because Disconnect works on the comms manager
  // and the socket that Uninitialize destroys.
  ZQBQuietly([&] { CloseConnection(); });
  FLoggedIn = false;
  Uninitialize();
  // Locals are destroyed in reverse order, so the guard declared last unlocks first and the kept
  // block and layouts are freed outside the lock.
  std::unique_ptr<TZQBMemoryStream> block;
  std::vector<std::pair<int64_t, std::unique_ptr<TZQBRemoteLayout>>> layouts;
  std::lock_guard<std::mutex> guard(FRowBlockLock);
  block = std::move(FKeptRowBlock);
  layouts.swap(FKeptLayouts);
}

TZQBRemoteLayout::TZQBRemoteLayout() = default;
TZQBRemoteLayout::~TZQBRemoteLayout() = default;

std::unique_ptr<TZQBRemoteLayout> TZQBRemoteSessionManager::TakeLayout(int64_t ID) {
  // A layout found is moved out and its entry erased, so one layout is never in use by two takers.
  // The caller gets ownership, or null if the ID is not kept, and may give it back with
  // KeepLayout.
  std::lock_guard<std::mutex> guard(FRowBlockLock);
  for (auto it = FKeptLayouts.begin(); it != FKeptLayouts.end(); ++it) {
    if (it->first != ID) continue;
    std::unique_ptr<TZQBRemoteLayout> layout = std::move(it->second);
    FKeptLayouts.erase(it);
    return layout;
  }
  return nullptr;
}

void TZQBRemoteSessionManager::KeepLayout(int64_t ID, std::unique_ptr<TZQBRemoteLayout> Layout) {
  // An ID of 0 names no layout that could be found again, and a layout lacking one of its three
  // parts is of no use to a later taker. Such a layout is freed instead of kept.
  if (ID == 0 || !Layout || !Layout->Columns || !Layout->CursorColumns || !Layout->Indexes) return;
  // What is dropped is freed once the lock is given back.
  std::unique_ptr<TZQBRemoteLayout> dropped;
  std::lock_guard<std::mutex> guard(FRowBlockLock);
  for (const auto& kept : FKeptLayouts)
    if (kept.first == ID) {
      // One layout per ID is enough. The one already kept stays and the new one goes.
      dropped = std::move(Layout);
      return;
    }
  // New entries go to the back, so the front one has been kept longest and makes room when the
  // limit is reached.
  if (FKeptLayouts.size() >= ZQB_KEPT_LAYOUT_COLUMNS) {
    dropped = std::move(FKeptLayouts.front().second);
    FKeptLayouts.erase(FKeptLayouts.begin());
  }
  FKeptLayouts.emplace_back(ID, std::move(Layout));
}

std::unique_ptr<TZQBMemoryStream> TZQBRemoteSessionManager::TakeRowBlockStream(int32_t CharacterSet,
                                                                                int32_t Size) {
  std::unique_ptr<TZQBMemoryStream> stream;
  // An empty block takes nothing: sizing a stream to 0 gives its memory up.
  if (Size > 0) {
    std::lock_guard<std::mutex> guard(FRowBlockLock);
    // A kept block with another character set is left where it is for a later call, and a new
    // stream is made for this one.
    if (FKeptRowBlock && FKeptRowBlock->CharacterSet() == CharacterSet) stream = std::move(FKeptRowBlock);
  }
  if (!stream) stream = std::make_unique<TZQBMemoryStream>(CharacterSet);
  // A reused stream may still stand where its last reader stopped.
  stream->Position(0);
  // The caller must fill the whole block: a reused stream can hold the bytes of an earlier one,
  // and nothing here clears them.
  if (Size > 0) stream->SetSizeUnzeroed(Size);
  return stream;
}

void TZQBRemoteSessionManager::KeepRowBlockStream(std::unique_ptr<TZQBMemoryStream> Stream) {
  // Kept are only streams that own their memory, have some, and stay within the limit, so that one
  // huge block does not occupy memory for the rest of the session.
  if (!Stream || !Stream->OwnsMemory() || Stream->Capacity() == 0 || Stream->Capacity() > ZQB_KEPT_ROW_BLOCK_BYTES)
    return;
  std::unique_ptr<TZQBMemoryStream> dropped;
  std::lock_guard<std::mutex> guard(FRowBlockLock);
  // Of two streams the larger one is kept, as it serves more sizes without growing. If 64 KB are
  // kept and 16 KB come back, the 16 KB are freed; at equal size the kept one stays.
  if (FKeptRowBlock && FKeptRowBlock->Capacity() >= Stream->Capacity()) return;
  // The smaller stream is freed once the lock is given back.
  dropped = std::move(FKeptRowBlock);
  FKeptRowBlock = std::move(Stream);
}

TZQBRemoteExprEvaluator& TZQBRemoteSessionManager::Evaluator() {
  // Built at first use, with the character set valid at that moment, and then shared by later
  // callers.
  if (!FEvaluator) FEvaluator = std::make_unique<TZQBRemoteExprEvaluator>(GetCharacterSet());
  return *FEvaluator;
}

void TZQBRemoteSessionManager::CompileComputedColumns(TZQBColumns& Columns) {
  // The parser, validater and builder are made together on the first call and reused for later
  // column sets, so testing one of them is enough.
  if (!FExprParser) {
    FExprParser = std::make_unique<TZQBExprParser>();
    FExprValidater = std::make_unique<TZQBExprValidater>();
    FExprBuilder = std::make_unique<TZQBExprBuilder>();
  }
  // The columns get plain pointers to objects this session owns, so they must not compile anything
  // after the session is gone.
  Columns.SetParser(FExprParser.get());
  Columns.SetValidater(FExprValidater.get());
  Columns.SetBuilder(FExprBuilder.get());
  // Columns without a compute expression are passed over, as are those compiled already, so the
  // call may be repeated on the same columns.
  for (int32_t i = 0; i < Columns.Count(); ++i)
    if (TZQBComputedColumnExpr* expr = Columns.GetColumn(i)->ComputeExpr();
        expr != nullptr && !expr->Compiled())
      expr->Compile();
}

TZQBCachedUpdatesManager* TZQBRemoteSessionManager::CachedUpdatesManager() {
  if (!FCachedUpdatesManager) {
    // Stored in the member only after Open succeeded. If Open throws, the member stays null and
    // the next call tries again.
    auto manager = std::make_unique<TZQBCachedUpdatesManager>(EngineManager(), this);
    manager->Open();
    FCachedUpdatesManager = std::move(manager);
  }
  return FCachedUpdatesManager.get();
}

void TZQBRemoteSessionManager::OpenConnection() { ConnectSession(false); }

void TZQBRemoteSessionManager::CloseConnection() { Disconnect(); }

void TZQBRemoteSessionManager::Disconnect() {
  if (!FConnected) return;
  // Cleared before anything is closed: if closing raises a connection error, that path calls
  // Disconnect again and has to return at once.
  FConnected = false;
  // The replies still owed belonged to this connection and will not arrive on the next one.
  FUnreadReplies = 0;
  if (FCommsManager) FCommsManager->Close();
  if (FSocket) ZQBQuietly([&] { FSocket->Close(); });
}

void TZQBRemoteSessionManager::WriteConnectFields(TZQBMemoryStream& S, bool Reconnecting) {
  // The server reads these fields by position, so their order and types are fixed. Both forms
  // start alike; a reconnect leaves out the description and the session options and identifies the
  // existing server session instead.
  S.WriteCurrency(EngineManager()->Version());
  S.WriteInteger(EngineManager()->BuildNumber());
  S.WriteString(ZQB_PRODUCT_TYPE);
  S.WriteBoolean(FEncrypted);
  S.WriteString(ProcessName());
  S.WriteString(Name());
  if (!Reconnecting) S.WriteString(Description());
  S.WriteInteger(int32_t(FThreadID));
  if (Reconnecting) {
    // The handle and the unique ID are those the server gave at the first connect. ConnectSession
    // keeps them for a reconnect and clears them for a new session.
    S.WriteInteger(FServerHandle);
    S.WriteString(FServerUniqueID);
    // Repeats what was announced at the first connect, not FCapabilities, which need not be the
    // same any more.
    if (FAnnouncedCapabilities != 0) S.WriteInteger(FAnnouncedCapabilities);
    return;
  }
  S.WriteBoolean(KeepTablesOpen());
  S.WriteByte(uint8_t(RowLockProtocol()));
  S.WriteInteger(RowLockRetries());
  S.WriteInteger(RowLockWait());
  S.WriteBoolean(DetectRowChanges());
  S.WriteBoolean(FlushWrites());
  S.WriteTZQBLongWord(ProgressInterval());
  S.WriteInteger(ODBCVersion());
  S.WriteBoolean(false);
  S.WriteInteger(StatementCacheSize());
  S.WriteInteger(ProcedureCacheSize());
  // Remembered for later reconnects. The server's own set counts as empty until its reply has been
  // read.
  FAnnouncedCapabilities = FCapabilities;
  FServerCapabilities = 0;
  // The capability field comes last and is left out when there is nothing to announce, so the
  // frame then ends with the cache sizes.
  if (FAnnouncedCapabilities != 0) S.WriteInteger(FAnnouncedCapabilities);
}

void TZQBRemoteSessionManager::ConnectSession(bool Reconnecting) {
  if (FConnected) return;
  // Only a new session resets its identity and hands the address settings to the socket. A
  // reconnect goes to the same place with the same identity.
  if (!Reconnecting) {
    FReconnectStopAsking = false;
    FServerHandle = 0;
    FServerUniqueID.clear();
    FSocket->SetPort(FPort);
    FSocket->SetHost(FHost);
    FSocket->SetAddress(FAddress);
    FSocket->SetService(FService);
    // The socket gets the value times 1000, so a setting of 15 is passed as 15000.
    FSocket->SetConnectTimeout(FConnectionTimeout * 1000);
  }
  try {
    // Engine exceptions pass unchanged and other failures are turned into the connect error, whose
    // code SendAndReceive looks for after a failed reconnect.
    FSocket->Open(true);
  } catch (const EZQBException&) {
    throw;
  } catch (const EZQBBaseException& E) {
    RaiseConnectError(E.Message());
  } catch (const std::exception& E) {
    RaiseConnectError(zqbpl::Utf8ToUtf16(E.what()));
  }
  // Clears the flag on every way out. Left set, it would make later comms errors look like failed
  // connects and keep timeouts from reaching the application.
  struct TInitializing {
    TZQBCommsManager& Comms;
    ~TInitializing() { Comms.SetInitializingConnection(false); }
  } initializing{*FCommsManager};
  try {
    // A new connection owes no replies. A leftover count would make ReceiveReply take the connect
    // reply for an old one.
    FUnreadReplies = 0;
    FCommsManager->Open(&FSocket->SocketWrapper());
    FCommsManager->SetInitializingConnection(true);
    FCommsManager->SetEncrypted(FEncrypted);
    // Set before the first exchange because Disconnect does nothing while it is false. A failure
    // below could not close the connection otherwise.
    FConnected = true;
    TPooledRequest request(*FCommsManager);
    request->StartWriting(Reconnecting ? ZQB_REQ_RECONNECT : ZQB_REQ_CONNECT);
    WriteConnectFields(request->WriteStream(), Reconnecting);
    request->FinishWriting();
    // Sent directly and not with SendWithDeferred: the connect request has to be the first frame
    // on the new connection, and queued frames wait for the next ordinary request.
    SendRequest(*request, {});
    if (!ReceiveReply(*request)) RaiseConnectionLostError(ZQB_TEXT_TIMED_OUT, false);
    CheckReply(*request);
    TZQBMemoryStream& R = request->ReadStream();
    // A reconnect reply does not repeat the engine's version and identity; the values of the first
    // connect remain valid.
    if (!Reconnecting) {
      FServerEngineVersion = R.ReadCurrency();
      FServerEngineBuild = R.ReadInteger();
      R.ReadString(FServerEngineType);
      FServerHandle = R.ReadInteger();
      // Servers before 2.16 send no unique ID, and the string stays empty.
      if (FServerEngineVersion >= ZQB_VERSION_2_16) R.ReadString(FServerUniqueID);
    }
    // The field is optional at the end of the reply, so the 4 bytes of an integer must really be
    // there. Without them FServerCapabilities keeps its value.
    if (FAnnouncedCapabilities != 0 && R.Available() >= 4) FServerCapabilities = R.ReadInteger();
    // The nonce belongs to one connection. The old one is dropped even when this server sends
    // none, so that Login does not use it again.
    FLoginNonce.clear();
    if (UsesCapability(ZQB_CAP_LOGIN_NONCE) && R.Available() >= ZQB_LOGIN_NONCE_SIZE) {
      FLoginNonce.resize(size_t(ZQB_LOGIN_NONCE_SIZE));
      R.Read(FLoginNonce.data(), ZQB_LOGIN_NONCE_SIZE);
    }
  } catch (...) {
    Disconnect();
    throw;
  }
}

void TZQBRemoteSessionManager::Reconnect() {
  // Once the application has asked not to be asked again, further calls fail here at once. A new
  // ConnectSession without reconnecting resets this.
  if (FReconnectStopAsking) RaiseConnectionLostError(ZQB_TEXT_RECONNECT_CANCELLED, true);
  bool proceed = true;
  bool handled = false;
  // The handler may change both flags. Without a handler, proceed stays true and the reconnect is
  // simply tried.
  if (!FPinging) handled = DoReconnect(proceed, FReconnectStopAsking);
  // A ping does not ask anyone, so proceed is still true for it. If the application handled the
  // question and declined, the error is raised with FReconnectStopAsking as the handler left it;
  // if it agreed, the flag is cleared.
  if (FPinging || handled) {
    if (!proceed) RaiseConnectionLostError(ZQB_TEXT_RECONNECT_CANCELLED, false);
    FReconnectStopAsking = false;
  }
  ConnectSession(true);
}

void TZQBRemoteSessionManager::CheckConnected() {
  if (!FConnected) Reconnect();
}

void TZQBRemoteSessionManager::SendWithDeferred(TZQBCommsRequest& Request, const std::u16string& TraceInfo) {
  // With nothing queued this is an ordinary send.
  if (FDeferredRequests == 0) return SendRequest(Request, TraceInfo);
  // The frames are final (compressed and enciphered one by one): the
  // request's goes after them, and the whole goes out as one piece.
  TZQBCommsMemoryStream& frame = Request.WriteStream();
  TZQBMemoryStream all(1);
  // Room for everything is made at once. 100 queued bytes and a frame of 40 need 140.
  all.SetCapacity(int32_t(FDeferredFrames.size()) + frame.Size());
  all.Write(FDeferredFrames.data(), int32_t(FDeferredFrames.size()));
  all.Write(frame.Memory(), frame.Size());
  all.Position(0);
  TZQBSocketWrapper& socket = FSocket->SocketWrapper();
  // One send may take only part of the data, so the rest is offered again until all is out. The
  // loop relies on SendStream moving the position: after 90 of 140 bytes the next round offers 50.
  // A result of 0 or less ends it, and the check below reports the failure.
  while (socket.Connected() && all.Position() < all.Size())
    if (socket.SendStream(all, all.Size() - all.Position()) <= 0) break;
  if (all.Position() != all.Size() || !socket.Connected())
    RaiseConnectionLostError(u"The socket is not connected", false);
  // The deferred replies come first, in the order sent.
  FUnreadReplies += FDeferredRequests;
  FDeferredRequests = 0;
  FDeferredFrames.clear();
  // Only the request itself is traced, because RemoteCallDeferred traced each queued one when it
  // was added.
  if (FTracing) FCommsManager->TraceRequest(Request, TraceInfo);
}

void TZQBRemoteSessionManager::SendRequest(TZQBCommsRequest& Request, const std::u16string& TraceInfo) {
  FCommsManager->Send(Request);
  // A socket closed under us sends nothing and reports nothing.
  if (!FSocket->SocketWrapper().Connected()) RaiseConnectionLostError(u"The socket is not connected", false);
  if (FTracing) FCommsManager->TraceRequest(Request, TraceInfo);
}

bool TZQBRemoteSessionManager::ReceiveReply(TZQBCommsRequest& Request) {
  // Reads frames until one is the real reply to the caller's request. Replies owed to earlier
  // requests are read and dropped, call-backs are answered, and wait frames are passed over. False
  // means that the wait timed out and nobody wanted to go on.
  std::unique_ptr<TZQBCommsRequest> holder;
  // Receive works on an owned request; the caller's object is lent for the
  // call and taken back below.
  for (;;) {
    // The replies of unanswered requests come first, in the order sent.
    if (FUnreadReplies > 0) {
      // Counted down before the nested call, which would otherwise never end. With 2 owed, this
      // call leaves 1, the nested one leaves 0, and the innermost reads the first reply. The
      // nested call then reads the second, and this one goes on to its own.
      --FUnreadReplies;
      TPooledRequest unread(*FCommsManager);
      if (!ReceiveReply(*unread)) return false;
      continue;
    }
    bool stayConnected = true;
    // The caller still owns the request. Both the normal and the failing path must release the
    // pointer, or it would be deleted here and again by its owner.
    std::unique_ptr<TZQBCommsRequest> lent(&Request);
    try {
      FCommsManager->Receive(lent, stayConnected);
    } catch (...) {
      (void)lent.release();
      throw;
    }
    (void)lent.release();
    if (!stayConnected) return false;
    TZQBCommsMemoryStream& stream = Request.ReadStream();
    // A frame shorter than its header, or one whose size does not match its aligned size, cannot
    // be read as a reply. It is treated like a broken connection.
    if (!FSocket->SocketWrapper().Connected() || stream.Size() < ZQB_FRAME_HEADER_SIZE ||
        stream.Size() != stream.AlignedSize())
      RaiseConnectionLostError(u"The socket is not connected", false);
    Request.StartReading();
    if (FTracing) FCommsManager->TraceReply(Request, Request.ElapsedTime(), {});
    const int32_t code = Request.ReadStream().Code();
    // Call-back codes form one range, both ends included. The server waits for the answer and goes
    // on with the original request, so the loop keeps reading.
    if (code >= ZQB_CB_LOGIN && code <= ZQB_CB_DEBUG_COMPLETION) {
      AnswerCallback(Request);
      continue;
    }
    // A wait frame needs no answer. Receiving again starts a new wait for the reply.
    if (code == ZQB_CB_WAIT) continue;
    return true;
  }
}

void TZQBRemoteSessionManager::AnswerCallback(TZQBCommsRequest& Request) {
  TZQBMemoryStream& in = Request.ReadStream();
  const int32_t code = Request.ReadStream().Code();
  // The answer gets a request of its own, since the caller's is still needed for the final reply
  // and, after a lost connection, for sending again.
  TPooledRequest answer(*FCommsManager);
  // The application's handler runs without the session lock.
  auto unlocked = [&](const std::function<void()>& Handler) {
    Unlock();
    try {
      Handler();
    } catch (...) {
      // The lock must be held again before the exception travels on, because the lock guard of the
      // running call will give it back.
      Lock(FLockWaitTimeout);
      throw;
    }
    Lock(FLockWaitTimeout);
  };
  if (code == ZQB_CB_LOGIN) {
    std::u16string user;
    std::u16string password;
    in.ReadString(user);
    in.ReadString(password);
    bool proceed = in.ReadBoolean();
    bool handled = false;
    // Credentials are handed over only while this session is logging in.
    if (FLoginInFlight) {
      unlocked([&] { handled = DoLogin(user, password, proceed); });
      // The handler may have changed the name, and the one it leaves is what is sent to the
      // server.
      FCurrentUserName = user;
    } else {
      // A login question at another time is refused with empty credentials.
      proceed = false;
      user.clear();
      password.clear();
    }
    answer->StartWriting(ZQB_CB_LOGIN_ANSWER);
    TZQBMemoryStream& out = answer->WriteStream();
    // The answer's order is fixed: handled, user, password, proceed.
    out.WriteBoolean(handled);
    out.WriteString(user);
    out.WriteString(password);
    out.WriteBoolean(proceed);
  } else {
    // Only a progress handler can turn this into false; the other call-backs are just
    // acknowledged.
    bool result = true;
    if (code == ZQB_CB_PROGRESS) {
      const int32_t percent = in.ReadInteger();
      // During a ping the application is not bothered, and the answer stays true.
      if (!FPinging) unlocked([&] { result = DoProgress(percent); });
    } else if (code == ZQB_CB_STATUS || code == ZQB_CB_LOG) {
      std::u16string text;
      in.ReadString(text);
      unlocked([&] {
        if (code == ZQB_CB_STATUS)
          DoStatusMessage(text);
        else
          DoLogMessage(text);
      });
    } else if (code == ZQB_CB_DEBUG_NOTIFICATION) {
      const int32_t line = in.ReadInteger();
      const int32_t errorCode = in.ReadInteger();
      // The message and position follow only after a code other than 0, so they must not be read
      // otherwise.
      if (errorCode != 0) {
        std::u16string message;
        in.ReadString(message);
        const int32_t errorLine = in.ReadInteger();
        const int32_t errorColumn = in.ReadInteger();
        // The exception object lives on this stack frame, so the handler must not keep the pointer
        // after returning.
        EZQBException error(errorCode, message, errorLine, errorColumn);
        unlocked([&] { DebugNotification(line, &error, false); });
      } else {
        unlocked([&] { DebugNotification(line, nullptr, false); });
      }
    } else if (code == ZQB_CB_DEBUG_COMPLETION) {
      const bool stopped = in.ReadBoolean();
      unlocked([&] { DebugCompletion(stopped); });
    }
    answer->StartWriting(ZQB_CB_ANSWER);
    answer->WriteStream().WriteBoolean(result);
  }
  answer->FinishWriting();
  SendRequest(*answer, {});
}

void TZQBRemoteSessionManager::SendAndReceive(TZQBCommsRequest& Request, const std::u16string& TraceInfo) {
  // One reconnect per call at most. A second loss goes to the caller instead of starting another
  // round.
  bool reconnected = false;
  for (;;) {
    // Starts as false in each round, so that it tells whether this particular attempt reached the
    // server.
    bool sent = false;
    try {
      // Unread replies that are already here (or a connection that ended
      // while idle) are taken before the request goes out: a connection
      // found broken then is one this request never reached.
      bool drained = false;
      // A wait of 0 only looks whether data is there. Replies that have not come yet are left for
      // ReceiveReply and do not delay the send.
      while (FUnreadReplies > 0 && FSocket->SocketWrapper().WaitForData(0)) {
        --FUnreadReplies;
        TPooledRequest unread(*FCommsManager);
        if (!ReceiveReply(*unread)) RaiseConnectionLostError(u"The socket is not connected", false);
        drained = true;
      }
      // The last of them may have come just before the connection ended:
      // with every reply read, anything more on the socket is that end (the
      // server sends nothing unasked).
      if (drained && FUnreadReplies == 0 && FSocket->SocketWrapper().WaitForData(0))
        RaiseConnectionLostError(u"The socket is not connected", false);
      SendWithDeferred(Request, TraceInfo);
      sent = true;
      if (ReceiveReply(Request)) return;
    } catch (const EZQBException& E) {
      // A timeout is passed on at once, as is any failure after the one reconnect.
      if (reconnected || IsTimeOut(E)) throw;
      reconnected = true;
      // Kept because a failing Reconnect brings an exception of its own, while the caller may need
      // the original one.
      const std::exception_ptr lost = std::current_exception();
      try {
        Reconnect();
      } catch (const EZQBException& Failed) {
        // No server to reconnect to: what the call meets is the lost
        // connection (its request may have run), not a connect that failed.
        if (Failed.ErrorCode() == ZQB_ERR_CONNECT) std::rethrow_exception(lost);
        throw;
      }
      // A request that reached the server may have run there; only one that
      // changes nothing goes out a second time.
      const int32_t code = Request.WriteStream().Code();
      // If the connection broke before the send was complete, any request goes out again. If it
      // broke afterwards, only a repeatable one does; for the others the caller gets an error
      // saying that it was not sent again, though the session itself is connected once more.
      if (sent && !IsRepeatableRequest(code))
        throw EZQBException(ZQB_ERR_CONNECTION_LOST,
                            FormatMessageText(ZQB_TEXT_CONNECTION_LOST, {ServerName(), ZQB_TEXT_NOT_RESENT}));
      continue;
    }
    // Reached when ReceiveReply returned false. It stands outside the try block, so this error
    // goes straight to the caller and starts no reconnect.
    RaiseConnectionLostError(ZQB_TEXT_TIMED_OUT, false);
  }
}

void TZQBRemoteSessionManager::CheckReply(TZQBCommsRequest& Request) {
  TZQBMemoryStream& R = Request.ReadStream();
  const int32_t code = Request.ReadStream().Code();
  // The code in the frame header is 0 for success; any other value is the error code.
  if (code == 0) return;
  std::u16string message;
  int32_t line = 0;
  int32_t column = 0;
  // For a failed login on an encrypted session the text is made here, and nothing is read from the
  // reply's body.
  if (code == ZQB_ERR_LOGIN && FEncrypted) {
    message = FormatMessageText(u"Login failed (%s)", {std::u16string(ZQB_TEXT_LOGIN_INCORRECT)});
  } else {
    R.ReadString(message);
    // Older servers send no position, so line and column stay 0.
    if (FServerEngineVersion >= ZQB_VERSION_1_09) {
      line = R.ReadInteger();
      column = R.ReadInteger();
    }
  }
  throw EZQBException(code, message, line, column);
}

void TZQBRemoteSessionManager::RemoteCall(int32_t Code, const std::u16string& TraceInfo,
                                          const std::function<void(TZQBMemoryStream&)>& Write,
                                          const std::function<void(TZQBMemoryStream&)>& Read,
                                          bool SkipCheck) {
  // Without Initialize there is no comms manager to take a request from.
  if (!FInitialized) throw EZQBException(ZQB_ERR_CONNECTION_LOST,
                                         FormatMessageText(ZQB_TEXT_CONNECTION_LOST,
                                                           {ServerName(), u"The session is not open"}));
  // Held from building the request until its reply is read, so requests of other threads cannot
  // come between. It is free only while AnswerCallback runs a handler of the application.
  TSessionLockGuard guard(*this, FLockWaitTimeout);
  if (!SkipCheck) CheckConnected();
  TPooledRequest request(*FCommsManager);
  request->StartWriting(Code);
  // Runs once, even if SendAndReceive has to send the frame twice. Side effects in the callback,
  // such as moving a source stream, therefore happen only once.
  if (Write) Write(request->WriteStream());
  request->FinishWriting();
  SendAndReceive(*request, TraceInfo);
  CheckReply(*request);
  // Runs only after a success, still under the lock, and must not keep the stream, which goes back
  // to the pool with its request.
  if (Read) Read(request->ReadStream());
}

void TZQBRemoteSessionManager::RemoteCallUnanswered(int32_t Code, const std::u16string& TraceInfo,
                                                    const std::function<void(TZQBMemoryStream&)>& Write) {
  // Does nothing without an initialized session, where RemoteCall would throw.
  if (!FInitialized) return;
  {
    TSessionLockGuard guard(*this, FLockWaitTimeout);
    if (FConnected) {
      TPooledRequest request(*FCommsManager);
      request->StartWriting(Code);
      if (Write) Write(request->WriteStream());
      request->FinishWriting();
      SendRequest(*request, TraceInfo);
      // ReceiveReply or SendAndReceive will later read and drop this reply. An error in it is
      // therefore never reported.
      ++FUnreadReplies;
      return;
    }
  }
  // Without a connection the call becomes an ordinary one that reconnects and waits for its
  // answer. The block above has given its lock back by then.
  RemoteCall(Code, TraceInfo, Write, nullptr);
}

void TZQBRemoteSessionManager::RemoteCallDeferred(int32_t Code, const std::u16string& TraceInfo,
                                                  const std::function<void(TZQBMemoryStream&)>& Write) {
  if (!FInitialized) return;
  {
    TSessionLockGuard guard(*this, FLockWaitTimeout);
    // Queueing needs no connection, as nothing is sent yet. When the queue is full, the request
    // goes out on its own and the queue stays as it is.
    if (FDeferredRequests < ZQB_MAX_DEFERRED_REQUESTS) {
      TPooledRequest request(*FCommsManager);
      request->StartWriting(Code);
      if (Write) Write(request->WriteStream());
      request->FinishWriting();
      TZQBCommsMemoryStream& frame = request->WriteStream();
      // The finished frame is copied, because the request returns to the pool at the end of this
      // block. SendWithDeferred puts the frames in front of the next request.
      FDeferredFrames.insert(FDeferredFrames.end(), frame.Memory(), frame.Memory() + frame.Size());
      ++FDeferredRequests;
      if (FTracing) FCommsManager->TraceRequest(*request, TraceInfo);
      return;
    }
  }
  RemoteCallUnanswered(Code, TraceInfo, Write);
}

void TZQBRemoteSessionManager::Login(const std::u16string& UserName, const std::u16string& Password) {
  // Set before the call because a login call-back during it may replace the name with the one the
  // handler supplies.
  FCurrentUserName = UserName;
  // Clears the flag however the login ends, so that a login question from the server afterwards
  // gets no credentials.
  struct TInFlight {
    bool& Flag;
    ~TInFlight() { Flag = false; }
  } inFlight{FLoginInFlight};
  FLoginInFlight = true;
  // The last argument skips the connection check, so the login does not begin by reconnecting.
  RemoteCall(
      ZQB_REQ_LOGIN, {},
      [&](TZQBMemoryStream& S) {
        // Binds the frame to this connection (a replay elsewhere fails).
        if (!FLoginNonce.empty()) S.Write(FLoginNonce.data(), int32_t(FLoginNonce.size()));
        S.WriteString(UserName);
        S.WriteString(Password);
      },
      nullptr, true);
  // Not reached when the login failed. StartPinging needs the flag, so it comes second.
  FLoggedIn = true;
  StartPinging();
}

void TZQBRemoteSessionManager::Logout() {
  if (!FLoggedIn) return;
  // Stopped before the lock is taken, so no new ping is started in the middle of the logout.
  StopPinging();
  try {
    TSessionLockGuard guard(*this, FLockWaitTimeout);
    // The session's end frees what the deferred requests would.
    FDeferredFrames.clear();
    FDeferredRequests = 0;
    CheckConnected();
    TPooledRequest request(*FCommsManager);
    // One retry at most. If the first send fails, the session reconnects and tries again, and
    // after a second failure it disconnects without having told the server. A reconnect that fails
    // ends in the outer handler, which drops the error.
    for (int32_t attempt = 0; attempt < 2; ++attempt) {
      try {
        request->StartWriting(ZQB_REQ_LOGOUT);
        request->FinishWriting();
        SendRequest(*request, {});
        FLoggedIn = false;
        break;
      } catch (const EZQBException&) {
        if (attempt > 0) break;
        Reconnect();
      }
    }
    Disconnect();
  } catch (...) {
  }
}

TZQBDatabaseManager* TZQBRemoteSessionManager::OpenDatabase(const std::u16string& DatabaseName,
                                                            TZQBLockType DatabaseLockType) {
  int32_t handle = 0;
  RemoteCall(
      ZQB_REQ_OPEN_DATABASE, DatabaseName,
      [&](TZQBMemoryStream& S) {
        S.WriteString(DatabaseName);
        S.WriteByte(uint8_t(DatabaseLockType));
      },
      [&](TZQBMemoryStream& R) { handle = R.ReadInteger(); });
  // The smart pointer owns the manager until it is in the list, so a failing Open frees it. After
  // that the list knows it, and CloseDatabase is what deletes it.
  auto manager = std::make_unique<TZQBRemoteDatabaseManager>(this, handle);
  manager->Open(DatabaseLockType);
  TZQBRemoteDatabaseManager* result = manager.get();
  DatabaseManagers().AddObject(manager.release(), false);
  return result;
}

void TZQBRemoteSessionManager::CloseDatabase(TZQBDatabaseManager*& DatabaseManagerToClose) {
  if (DatabaseManagerToClose == nullptr) return;
  auto* manager = static_cast<TZQBRemoteDatabaseManager*>(DatabaseManagerToClose);
  // The caller's pointer is cleared first and is null even if a later step fails.
  DatabaseManagerToClose = nullptr;
  // The manager closes before the server's handle is freed, so that requests sent on the way still
  // refer to an open database.
  ZQBQuietly([&] { manager->Close(false); });
  const int32_t handle = manager->ServerHandle();
  ZQBQuietly([&] {
    RemoteCall(ZQB_REQ_CLOSE_DATABASE, IntToString(handle), [&](TZQBMemoryStream& S) { S.WriteInteger(handle); },
               nullptr);
  });
  // Taken off the list before it is deleted, or the list would hold a dangling pointer. This
  // happens whether or not the server could be told, and Close relies on it to get to the end of
  // its loop.
  DatabaseManagers().RemoveObject(manager, false);
  delete manager;
}

TZQBStoreManager* TZQBRemoteSessionManager::OpenStore(const std::u16string& StoreName, TZQBLockType StoreLockType,
                                                      bool /*LocalOnly*/) {
  int32_t handle = 0;
  RemoteCall(
      ZQB_REQ_OPEN_STORE, StoreName,
      [&](TZQBMemoryStream& S) {
        S.WriteString(StoreName);
        S.WriteByte(uint8_t(StoreLockType));
      },
      [&](TZQBMemoryStream& R) { handle = R.ReadInteger(); });
  // Same ownership as in OpenDatabase: freed on failure, otherwise listed until CloseStore deletes
  // it.
  auto manager = std::make_unique<TZQBRemoteStoreManager>(this, handle);
  manager->Open(StoreLockType);
  TZQBRemoteStoreManager* result = manager.get();
  StoreManagers().AddObject(manager.release(), false);
  return result;
}

void TZQBRemoteSessionManager::CloseStore(TZQBStoreManager*& StoreManagerToClose) {
  if (StoreManagerToClose == nullptr) return;
  auto* manager = static_cast<TZQBRemoteStoreManager*>(StoreManagerToClose);
  StoreManagerToClose = nullptr;
  // The order matters as in CloseDatabase: close the manager, free the server's handle, leave the
  // list, delete.
  ZQBQuietly([&] { manager->Close(false); });
  const int32_t handle = manager->ServerHandle();
  ZQBQuietly([&] {
    RemoteCall(ZQB_REQ_CLOSE_STORE, IntToString(handle), [&](TZQBMemoryStream& S) { S.WriteInteger(handle); },
               nullptr);
  });
  StoreManagers().RemoveObject(manager, false);
  delete manager;
}

void TZQBRemoteSessionManager::FreeCachedStatementManagers(const std::u16string& DatabaseName) {
  RemoteCall(ZQB_REQ_FREE_CACHED_STATEMENTS, DatabaseName,
             [&](TZQBMemoryStream& S) { S.WriteString(DatabaseName); }, nullptr);
}

void TZQBRemoteSessionManager::FreeCachedProcedureManagers(const std::u16string& DatabaseName) {
  RemoteCall(ZQB_REQ_FREE_CACHED_PROCEDURES, DatabaseName,
             [&](TZQBMemoryStream& S) { S.WriteString(DatabaseName); }, nullptr);
}

void TZQBRemoteSessionManager::SetRowLockingParameters() {
  // Nothing to send yet; a new connection carries the same settings in its connect fields.
  if (!FConnected) return;
  RemoteCall(ZQB_REQ_ROW_LOCKING, {},
             [&](TZQBMemoryStream& S) {
               S.WriteByte(uint8_t(RowLockProtocol()));
               S.WriteInteger(RowLockRetries());
               S.WriteInteger(RowLockWait());
               S.WriteBoolean(DetectRowChanges());
             },
             nullptr);
}

int32_t TZQBRemoteSessionManager::GetCharacterSet() { return FSettings->CharacterSet(); }

std::u16string TZQBRemoteSessionManager::GetCurrentUserName() {
  // FCurrentUserName is already set while a login is running, so it is shown only once the server
  // has accepted it.
  return FLoggedIn ? FCurrentUserName : std::u16string();
}

uint32_t TZQBRemoteSessionManager::GetTickCount() { return TZQBEnvironment::GetTickCount(); }

uint32_t TZQBRemoteSessionManager::CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) {
  // Unsigned subtraction stays right when the counter wraps once between the two readings: from
  // 4294967290 to 10 gives 16.
  return EndTicks - BeginTicks;
}

std::u16string TZQBRemoteSessionManager::GetCollationName(int32_t ID) {
  // Without an environment there are no collations to look up, and the name is empty.
  if (Environment == nullptr) return {};
  return Environment->GetCollationName(uint32_t(ID), FSettings->CharacterSet());
}

std::u16string TZQBRemoteSessionManager::GetRemoteServerName() {
  std::u16string result;
  RemoteCall(ZQB_REQ_SERVER_NAME, {}, nullptr, [&](TZQBMemoryStream& R) { R.ReadString(result); });
  return result;
}

std::u16string TZQBRemoteSessionManager::GetRemoteServerDescription() {
  std::u16string result;
  RemoteCall(ZQB_REQ_SERVER_DESCRIPTION, {}, nullptr, [&](TZQBMemoryStream& R) { R.ReadString(result); });
  return result;
}

double TZQBRemoteSessionManager::GetRemoteDateTime() {
  double result = 0;
  RemoteCall(ZQB_REQ_SERVER_DATETIME, {}, nullptr, [&](TZQBMemoryStream& R) { result = R.ReadDouble(); });
  return result;
}

double TZQBRemoteSessionManager::GetRemoteUTCDateTime() {
  double result = 0;
  RemoteCall(ZQB_REQ_SERVER_UTC_DATETIME, {}, nullptr, [&](TZQBMemoryStream& R) { result = R.ReadDouble(); });
  return result;
}

void TZQBRemoteSessionManager::CallServerProcedure(const std::u16string& NameOfProcedure) {
  RemoteCall(
      ZQB_REQ_SERVER_PROCEDURE, NameOfProcedure,
      [&](TZQBMemoryStream& S) {
        S.WriteString(NameOfProcedure);
        // The same values serve both directions: they are saved as input and receive the output
        // parameters from the reply. If the call fails, the output is not loaded and they stay as
        // they were.
        FParamValues->Save(S);
      },
      [&](TZQBMemoryStream& R) { FParamValues->LoadOutputParams(R); });
}

// ---- Events -------------------------------------------------------------------------------

void TZQBRemoteSessionManager::DoTimeout(bool& StayConnected) {
  // Without a handler a timeout ends the wait. A handler can set the flag to true to go on
  // waiting.
  StayConnected = false;
  if (FOnTimeout) FOnTimeout(StayConnected);
}

void TZQBRemoteSessionManager::DoSendProgress(int32_t NumBytes, int32_t PercentDone) {
  // Pings run in the background, so their traffic is not shown to the application.
  if (!FPinging && FOnSendProgress) FOnSendProgress(NumBytes, PercentDone);
}

void TZQBRemoteSessionManager::DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) {
  if (!FPinging && FOnReceiveProgress) FOnReceiveProgress(NumBytes, PercentDone);
}

void TZQBRemoteSessionManager::DoTrace(const TZQBCommsTrace& Trace) {
  if (FOnTrace) FOnTrace(Trace);
}

bool TZQBRemoteSessionManager::DoReconnect(bool& Continue, bool& StopAsking) {
  bool handled = false;
  // Without a handler the result is false and both flags keep the values Reconnect passed in.
  if (FOnReconnect) FOnReconnect(handled, Continue, StopAsking);
  return handled;
}

void TZQBRemoteSessionManager::RaiseConnectError(const std::u16string& Message) {
  throw EZQBException(ZQB_ERR_CONNECT, FormatMessageText(ZQB_TEXT_CONNECT, {ServerName(), Message}));
}

void TZQBRemoteSessionManager::RaiseConnectionLostError(const std::u16string& Message, bool Abort) {
  const std::u16string text = FormatMessageText(ZQB_TEXT_CONNECTION_LOST, {ServerName(), Message});
  // The abort form throws another exception type and leaves the connection state alone. The
  // ordinary form disconnects first, so that the next CheckConnected knows it has to reconnect.
  if (Abort) throw EZQBAbortException(text);
  Disconnect();
  throw EZQBException(ZQB_ERR_CONNECTION_LOST, text);
}

// ---- Pings -----------------------------------------------------------------------------------

void TZQBRemoteSessionManager::StartPinging() {
  // Callers need not check anything: without a login, with pings switched off or before
  // Initialize, this does nothing.
  if (!FLoggedIn || !FPing || !FPingTimer) return;
  FPingTimer->SetOnTimer([this](TZQBBaseObject*) { PingServer(); });
  // The timer gets the value times 1000, so an interval of 60 is set as 60000.
  FPingTimer->SetInterval(uint32_t(FPingInterval) * 1000);
  FPingTimer->SetEnabled(true);
}

void TZQBRemoteSessionManager::StopPinging() {
  if (FPingTimer) FPingTimer->SetEnabled(false);
}

void TZQBRemoteSessionManager::PingServer() {
  // If the lock is not free almost at once, another call is using the session, and this ping is
  // left out instead of waiting.
  if (!TryLock(1)) return;
  try {
    // While this is set, Reconnect does not ask the application and progress is not reported. It
    // is changed only with the session lock held.
    FPinging = true;
    CheckConnected();
    TPooledRequest request(*FCommsManager);
    request->StartWriting(ZQB_REQ_PING);
    request->FinishWriting();
    // A failure is dropped here, as the timer has no caller to report it to. The next ordinary
    // call meets the broken connection and deals with it.
    SendRequest(*request, {});
  } catch (...) {
  }
  FPinging = false;
  Unlock();
}

// ---- Remote database ---------------------------------------------------------------------------

TZQBRemoteDatabaseManager::~TZQBRemoteDatabaseManager() {
  // A destructor must not throw. After CloseDatabase the manager has been closed once already, and
  // this covers the other ways it can be destroyed.
  ZQBQuietly([&] { Close(true); });
}

TZQBCursor* TZQBRemoteDatabaseManager::OpenTable(const std::u16string& SchemaName, const std::u16string& TableName,
                                                 bool OpenReadOnly, bool OpenExclusive) {
  // Owns the cursor while the reply is read, so an error in LoadDescription does not leak it. The
  // caller takes it over at the end.
  std::unique_ptr<TZQBRemoteCursor> cursor;
  FSessionManager->RemoteCall(
      ZQB_REQ_OPEN_TABLE, u"Name: " + TableName,
      [&](TZQBMemoryStream& S) {
        S.WriteInteger(FServerHandle);
        S.WriteString(SchemaName);
        S.WriteString(TableName);
        S.WriteBoolean(OpenReadOnly);
        S.WriteBoolean(OpenExclusive);
      },
      [&](TZQBMemoryStream& S) {
        const int32_t handle = S.ReadInteger();
        // Servers from 1.06 on report whether the table was really opened read-only, which may
        // differ from the request. For older ones the requested mode is assumed, as the reply has
        // no such field.
        const bool readOnly = FSessionManager->ServerEngineVersion() >= ZQB_VERSION_1_06 ? S.ReadBoolean()
                                                                                          : OpenReadOnly;
        cursor = std::make_unique<TZQBRemoteCursor>(this, handle, TableName, readOnly, OpenExclusive);
        // Takes the rest of the reply, so the handle and the flag must have been read before.
        cursor->LoadDescription(S);
      });
  return cursor.release();
}
TZQBStatementManager* TZQBRemoteDatabaseManager::PrepareStatement(const std::u16string& StatementToPrepare) {
  std::unique_ptr<TZQBRemoteStatementManager> statement;
  // The trace text is built only while tracing, which saves masking each statement for nothing.
  FSessionManager->RemoteCall(
      ZQB_REQ_PREPARE_STATEMENT,
      FSessionManager->Tracing() ? MaskedTraceText(StatementToPrepare, false) : std::u16string(),
      [&](TZQBMemoryStream& S) {
        S.WriteInteger(FServerHandle);
        S.WriteString(StatementToPrepare);
      },
      [&](TZQBMemoryStream& S) {
        // The handle has to be read first, because the statement's parameter values follow it in
        // the reply.
        statement = std::make_unique<TZQBRemoteStatementManager>(this, S.ReadInteger());
        statement->ParamValues()->Load(S);
      });
  return statement.release();
}
TZQBProcedureManager* TZQBRemoteDatabaseManager::PrepareProcedure(const std::u16string& ProcedureToPrepare) {
  std::unique_ptr<TZQBRemoteProcedureManager> procedure;
  FSessionManager->RemoteCall(
      ZQB_REQ_PREPARE_PROCEDURE, u"Name: " + ProcedureToPrepare,
      [&](TZQBMemoryStream& S) {
        S.WriteInteger(FServerHandle);
        S.WriteString(ProcedureToPrepare);
      },
      [&](TZQBMemoryStream& S) {
        procedure = std::make_unique<TZQBRemoteProcedureManager>(this, S.ReadInteger());
        procedure->ParamValues()->Load(S);
      });
  return procedure.release();
}

TZQBScriptManager* TZQBRemoteDatabaseManager::PrepareScript(const std::u16string& ScriptToPrepare) {
  // Declared outside the callback: if loading the parameters fails, the script is destroyed only
  // after RemoteCall has given the lock back. Its destructor then leaves the database's list and
  // frees the handle on the server with a request of its own.
  std::unique_ptr<TZQBRemoteScriptManager> script;
  FSessionManager->RemoteCall(
      ZQB_REQ_PREPARE_SCRIPT,
      FSessionManager->Tracing() ? u"Script: " + MaskedTraceText(ScriptToPrepare, true)
                                 : std::u16string(),
      [&](TZQBMemoryStream& S) {
        S.WriteInteger(FServerHandle);
        S.WriteString(ScriptToPrepare);
      },
      [&](TZQBMemoryStream& S) {
        script = std::make_unique<TZQBRemoteScriptManager>(this, S.ReadInteger());
        script->ParamValues()->Load(S);
      });
  return script.release();
}

void TZQBRemoteDatabaseManager::FreeStatementManager(TZQBStatementManager*& M) {
  delete M;
  M = nullptr;
}
void TZQBRemoteDatabaseManager::FreeProcedureManager(TZQBProcedureManager*& M) {
  delete M;
  M = nullptr;
}
void TZQBRemoteDatabaseManager::FreeScriptManager(TZQBScriptManager*& M) {
  // Deleting is all that is needed, as the destructor sends the free request. A null pointer is
  // allowed, and the caller's pointer is null afterwards.
  delete M;
  M = nullptr;
}

void TZQBRemoteDatabaseManager::StartTransaction(const TZQBStringsArray& TableNames, int32_t LockTimeout) {
  FSessionManager->RemoteCall(
      ZQB_REQ_START_TRANSACTION, IntToString(FServerHandle),
      [&](TZQBMemoryStream& S) {
        S.WriteInteger(FServerHandle);
        // The count goes before the names so that the server knows where they end. An empty array
        // is sent as 0 with no names.
        S.WriteInteger(int32_t(TableNames.size()));
        for (const auto& name : TableNames) S.WriteString(name);
        // Servers before 2.03 do not get the lock timeout, and the argument then has no effect.
        if (FSessionManager->ServerEngineVersion() >= ZQB_VERSION_2_03) S.WriteInteger(LockTimeout);
      },
      nullptr);
}

void TZQBRemoteDatabaseManager::Commit(bool Flush, bool KeepLocks) {
  FSessionManager->RemoteCall(
      ZQB_REQ_COMMIT, IntToString(FServerHandle),
      [&](TZQBMemoryStream& S) {
        S.WriteInteger(FServerHandle);
        S.WriteBoolean(Flush);
        S.WriteBoolean(KeepLocks);
      },
      nullptr);
}

void TZQBRemoteDatabaseManager::Rollback() {
  FSessionManager->RemoteCall(ZQB_REQ_ROLLBACK, IntToString(FServerHandle),
                              [&](TZQBMemoryStream& S) { S.WriteInteger(FServerHandle); }, nullptr);
}

// ---- Remote store --------------------------------------------------------------------------------

void TZQBRemoteStoreManager::Simple(int32_t Code) {
  // For requests that need the handle alone and return nothing but success or an error.
  FSessionManager->RemoteCall(Code, IntToString(FServerHandle),
                              [&](TZQBMemoryStream& S) { S.WriteInteger(FServerHandle); }, nullptr);
}

void TZQBRemoteStoreManager::RefreshFiles(const std::u16string& FilesToList) {
  // Emptied first, so after a failed request the list is empty and not out of date.
  FilesList().Clear();
  FSessionManager->RemoteCall(
      ZQB_REQ_LIST_FILES, IntToString(FServerHandle),
      [&](TZQBMemoryStream& S) {
        S.WriteInteger(FServerHandle);
        S.WriteString(FilesToList);
      },
      [&](TZQBMemoryStream& R) { FilesList().Load(R); });
}

int64_t TZQBRemoteStoreManager::BeginReadFile(const std::u16string& FileToRead) {
  int64_t size = 0;
  FSessionManager->RemoteCall(
      ZQB_REQ_BEGIN_READ_FILE, IntToString(FServerHandle),
      [&](TZQBMemoryStream& S) {
        // The file is named only here. ReadFile, CancelReadFile and EndReadFile send just the
        // store's handle, so the server keeps track of the file being read, and they refer to the
        // one begun last.
        S.WriteInteger(FServerHandle);
        S.WriteString(FileToRead);
      },
      [&](TZQBMemoryStream& R) { size = R.ReadLargeInt(); });
  return size;
}

int32_t TZQBRemoteStoreManager::ReadFile(TZQBMemoryStream& DestStream, int32_t BytesToRead) {
  int32_t count = 0;
  FSessionManager->RemoteCall(
      ZQB_REQ_READ_FILE, IntToString(FServerHandle),
      [&](TZQBMemoryStream& S) {
        S.WriteInteger(FServerHandle);
        S.WriteInteger(BytesToRead);
      },
      [&](TZQBMemoryStream& R) {
        count = R.ReadInteger();
        const int64_t left = R.Size() - R.Position();
        // The count comes from the server and is checked before it is used as a length: it must
        // not be negative, exceed the request or exceed what the reply holds. Asked for 4096, a
        // count of 5000 is refused even if the bytes are there.
        if (count < 0 || count > BytesToRead || count > left)
          throw EZQBPlainException(u"The stream size received is invalid");
        // The count may be smaller than the request, down to 0 with nothing written, so callers
        // must go by the returned value.
        if (count > 0) DestStream.Write(R.ReadPointer(count), count);
      });
  return count;
}

void TZQBRemoteStoreManager::CancelReadFile() { Simple(ZQB_REQ_CANCEL_READ_FILE); }
void TZQBRemoteStoreManager::EndReadFile() { Simple(ZQB_REQ_END_READ_FILE); }

void TZQBRemoteStoreManager::BeginWriteFile(const std::u16string& FileToWrite) {
  FSessionManager->RemoteCall(
      ZQB_REQ_BEGIN_WRITE_FILE, IntToString(FServerHandle),
      [&](TZQBMemoryStream& S) {
        // As with reading, the name is given once, and WriteFile, CancelWriteFile and EndWriteFile
        // refer to the file through the store's handle.
        S.WriteInteger(FServerHandle);
        S.WriteString(FileToWrite);
      },
      nullptr);
}

int32_t TZQBRemoteStoreManager::WriteFile(TZQBMemoryStream& SourceStream, int32_t BytesToWrite) {
  int32_t written = 0;
  FSessionManager->RemoteCall(
      ZQB_REQ_WRITE_FILE, IntToString(FServerHandle),
      [&](TZQBMemoryStream& S) {
        S.WriteInteger(FServerHandle);
        const int64_t left = SourceStream.Size() - SourceStream.Position();
        // Limits the amount to what the source still holds and never goes below 0. With 4096 asked
        // and 1000 left it is 1000; a negative request or a position past the end gives 0, and
        // only the count is sent.
        const int32_t n = int32_t(std::max<int64_t>(0, std::min<int64_t>(BytesToWrite, left)));
        S.WriteInteger(n);
        if (n > 0) {
          S.Write(SourceStream.ReadPointer(n), n);
          // Moves on by the bytes put into the request, so the next call continues after them. A
          // failed request does not move the position back.
          SourceStream.SetPosition(SourceStream.Position() + n);
        }
      },
      [&](TZQBMemoryStream& R) { written = R.ReadInteger(); });
  // This is the number the server reports, not the number sent, so a caller that needs the whole
  // block written must compare.
  return written;
}

void TZQBRemoteStoreManager::CancelWriteFile() { Simple(ZQB_REQ_CANCEL_WRITE_FILE); }
void TZQBRemoteStoreManager::EndWriteFile() { Simple(ZQB_REQ_END_WRITE_FILE); }

void TZQBRemoteStoreManager::CopyFile(const std::u16string& FileToCopy, const std::u16string& NewFileName) {
  // Only the two names travel. The content is not passed through the client as it is with ReadFile
  // and WriteFile.
  FSessionManager->RemoteCall(
      ZQB_REQ_COPY_FILE, IntToString(FServerHandle),
      [&](TZQBMemoryStream& S) {
        S.WriteInteger(FServerHandle);
        S.WriteString(FileToCopy);
        S.WriteString(NewFileName);
      },
      nullptr);
}

void TZQBRemoteStoreManager::RenameFile(const std::u16string& FileToRename, const std::u16string& NewFileName) {
  FSessionManager->RemoteCall(
      ZQB_REQ_RENAME_FILE, IntToString(FServerHandle),
      [&](TZQBMemoryStream& S) {
        S.WriteInteger(FServerHandle);
        // The present name comes first and the new one second, the same order as in CopyFile.
        S.WriteString(FileToRename);
        S.WriteString(NewFileName);
      },
      nullptr);
}

void TZQBRemoteStoreManager::DeleteFile(const std::u16string& FileToDelete) {
  FSessionManager->RemoteCall(
      ZQB_REQ_DELETE_FILE, IntToString(FServerHandle),
      [&](TZQBMemoryStream& S) {
        S.WriteInteger(FServerHandle);
        S.WriteString(FileToDelete);
      },
      nullptr);
}
