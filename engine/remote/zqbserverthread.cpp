// The connection thread: the request loop of one client connection, the
// dispatch by code, the call-backs to the client and the request handlers of
// the session, server, database, store and server-procedure requests (see
// README.md, Connections and Dispatch).
#include <algorithm>
#include <bit>
#include <cstring>
#include <chrono>
#include <thread>
#include <utility>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbprivileges.h"
#include "engine/catalog/zqbstores.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqbstring.h"
#include "engine/remote/zqbremoteproto.h"
#include "engine/remote/zqbserver.h"
#include "engine/local/database/zqbstoremgr.h"
#include "engine/services/zqbcompress.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbfunc.h"
#include "engine/services/zqbprocmgr.h"
#include "engine/services/zqbscriptmgr.h"
#include "engine/services/zqbstmtmgr.h"
#include "engine/services/zqbstoremgr.h"
#include "engine/values/zqbdatetime.h"
#include "engine/values/zqbparams.h"
#include "platform/zqbplenv.h"
#include "platform/zqbpltext.h"

namespace {

// Largest store-file chunk one read request is served at once.
constexpr int32_t kMaxReadChunk = 16 * 1024 * 1024;

bool ServedBeforeLogin(int32_t Code) {
  switch (Code) {
    case ZQB_REQ_LOGIN:
    case ZQB_REQ_LOGOUT:
    case ZQB_REQ_ROW_LOCKING:
    case ZQB_REQ_SERVER_NAME:
    case ZQB_REQ_SERVER_DESCRIPTION:
    case ZQB_REQ_SERVER_DATETIME:
    case ZQB_REQ_SERVER_UTC_DATETIME:
      return true;
    default:
      return false;
  }
}

// The codes the dispatch has a handler for (ZQB_REQ_CONNECT, ZQB_REQ_RECONNECT
// and ZQB_REQ_PING are served before it). Every other code is answered
// 1103, whether the session logged in or not.
bool HasRequestHandler(int32_t Code) {
  switch (Code) {
    case ZQB_REQ_LOGIN:
    case ZQB_REQ_LOGOUT:
    case ZQB_REQ_ROW_LOCKING:
    case ZQB_REQ_OPEN_DATABASE:
    case ZQB_REQ_CLOSE_DATABASE:
    case ZQB_REQ_OPEN_STORE:
    case ZQB_REQ_CLOSE_STORE:
    case ZQB_REQ_START_TRANSACTION:
    case ZQB_REQ_COMMIT:
    case ZQB_REQ_ROLLBACK:
    case ZQB_REQ_OPEN_TABLE:
    case ZQB_REQ_SERVER_NAME:
    case ZQB_REQ_SERVER_DESCRIPTION:
    case ZQB_REQ_SERVER_DATETIME:
    case ZQB_REQ_SERVER_UTC_DATETIME:
    case ZQB_REQ_SERVER_PROCEDURE:
      return true;
    case ZQB_REQ_REFRESH_CURSOR:
    case ZQB_REQ_FLUSH_CURSOR:
    case ZQB_REQ_EMPTY_CURSOR:
    case ZQB_REQ_FREE_CURSOR:
    case ZQB_REQ_READ_BLOB:
    case ZQB_REQ_SET_ACTIVE_INDEX:
    case ZQB_REQ_LOAD_FROM_STREAM:
    case ZQB_REQ_SAVE_TO_STREAM:
    case ZQB_REQ_APPLY_CACHED_UPDATES:
    case ZQB_REQ_IMPORT_FROM_FILE:
    case ZQB_REQ_EXPORT_TO_FILE:
      return true;
    default:
      break;
  }
  return (Code >= ZQB_REQ_FIRST_ROW && Code <= ZQB_REQ_DEACTIVATE_FILTER) ||
         (Code >= ZQB_REQ_LOCK_ROW && Code <= ZQB_REQ_CANCEL_ROW) ||
         (Code >= ZQB_REQ_PREPARE_STATEMENT && Code <= ZQB_REQ_FREE_CACHED_STATEMENTS) ||
         (Code >= ZQB_REQ_PREPARE_PROCEDURE && Code <= ZQB_REQ_FREE_CACHED_PROCEDURES) ||
         (Code >= ZQB_REQ_PREPARE_SCRIPT && Code <= ZQB_REQ_GET_SCRIPT_VARIABLE_DATA) ||
         (Code >= ZQB_REQ_LIST_FILES && Code <= ZQB_REQ_DELETE_FILE);
}

bool ServedInCallback(int32_t Code) {
  // The debugger's requests reach a script paused in a 9004 call-back
  // (HandleScript refuses the controls there).
  return Code == ZQB_REQ_SERVER_NAME || Code == ZQB_REQ_SERVER_DESCRIPTION || Code == ZQB_REQ_SERVER_DATETIME ||
         Code == ZQB_REQ_SERVER_UTC_DATETIME || Code == ZQB_REQ_SERVER_PROCEDURE ||
         (Code >= ZQB_REQ_GET_SCRIPT_CURSOR && Code <= ZQB_REQ_GET_SCRIPT_VARIABLE_DATA);
}

// What the trace of a request shows besides its code: the handle it acts on,
// or the name or text it carries (a statement's or script's PASSWORD
// operands masked). Read from the body without moving its position; a body
// that does not hold it shows nothing.
std::u16string RequestTraceInfo(int32_t Code, TZQBMemoryStream& S, int64_t ClientVersion) {
  const int64_t at = S.Position();
  std::u16string info;
  try {
    std::u16string text;
    switch (Code) {
      case ZQB_REQ_OPEN_DATABASE:
        S.ReadString(info);
        break;
      case ZQB_REQ_OPEN_STORE:
      case ZQB_REQ_FREE_CACHED_STATEMENTS:
      case ZQB_REQ_FREE_CACHED_PROCEDURES:
      case ZQB_REQ_SERVER_PROCEDURE:
        S.ReadString(text);
        info = u"Name: " + text;
        break;
      case ZQB_REQ_OPEN_TABLE:
        S.ReadInteger();
        S.ReadString(text);
        S.ReadString(text);
        info = u"Name: " + text;
        break;
      case ZQB_REQ_PREPARE_STATEMENT:
      case ZQB_REQ_PREPARE_PROCEDURE:
      case ZQB_REQ_PREPARE_SCRIPT:
        S.ReadInteger();
        S.ReadString(text);
        if (Code == ZQB_REQ_PREPARE_STATEMENT)
          info = u"SQL: " + MaskedTraceText(text, false);
        else if (Code == ZQB_REQ_PREPARE_SCRIPT)
          info = u"Script: " + MaskedTraceText(text, true);
        else
          info = u"Name: " + text;
        break;
      case ZQB_REQ_START_TRANSACTION: {
        info = u"Handle: " + IntToString(S.ReadInteger());
        const int32_t count = S.ReadInteger();
        if (count < 0 || count > (S.Size() - S.Position()) / 4) break;
        std::u16string tables;
        for (int32_t i = 0; i < count; ++i) {
          S.ReadString(text);
          tables += u"\r\n" + text;
        }
        const int32_t timeout = ClientVersion >= ZQB_VERSION_2_03 ? S.ReadInteger() : -1;
        info += u"\r\nTimeout: " + IntToString(timeout) + u"\r\nTables: " + tables;
        break;
      }
      case ZQB_REQ_CONNECT:
      case ZQB_REQ_RECONNECT:
      case ZQB_REQ_LOGIN:
      case ZQB_REQ_LOGOUT:
      case ZQB_REQ_ROW_LOCKING:
      case ZQB_REQ_PING:
      case ZQB_REQ_SERVER_NAME:
      case ZQB_REQ_SERVER_DESCRIPTION:
      case ZQB_REQ_SERVER_DATETIME:
      case ZQB_REQ_SERVER_UTC_DATETIME:
        break;
      default:
        // Every other request begins with the handle it acts on.
        if (S.Size() - S.Position() >= 4) info = u"Handle: " + IntToString(S.ReadInteger());
        break;
    }
  } catch (const std::exception&) {
    info.clear();
  }
  S.SetPosition(at);
  return info;
}

// A length-prefixed text whose count lies in 0..Max; false (nothing read)
// otherwise.
bool ReadBoundedString(TZQBMemoryStream& S, std::u16string& Value, int32_t Max) {
  const int64_t at = S.Position();
  const int32_t count = S.ReadInteger();
  if (count < 0 || count > Max) return false;
  S.SetPosition(at);
  S.ReadString(Value);
  return true;
}

}  // namespace

bool ZQBRequestCountFits(const TZQBMemoryStream& S, int32_t Max, int32_t MinBytes, int32_t Offset) {
  const int64_t at = int64_t(S.Position()) + Offset;
  const int64_t left = int64_t(S.Size()) - at - 4;
  if (at < 0 || left < 0 || S.Memory() == nullptr) return false;
  int32_t count = 0;
  std::memcpy(&count, S.Memory() + at, 4);
  if constexpr (std::endian::native == std::endian::big) count = int32_t(__builtin_bswap32(uint32_t(count)));
  return count >= 0 && count <= Max && int64_t(count) * std::max(MinBytes, 1) <= left;
}

void ZQBCheckRequestCount(const TZQBMemoryStream& S, int32_t Max, int32_t MinBytes, int32_t Offset) {
  if (!ZQBRequestCountFits(S, Max, MinBytes, Offset)) ZQBRaiseInvalidRequest();
}

// ---- Comms hooks ----------------------------------------------------------------------------------

void TZQBServerCommsManager::DoReceiveTimeout(bool& StayConnected) {
  // A connection that stays silent for the server's Timeout is dropped.
  if (FThread != nullptr) StayConnected = false;
}

bool TZQBServerCommsManager::DoReserveMemory(TZQBCommsRequest& Request, int64_t Bytes) {
  if (FThread == nullptr) return true;
  TZQBServerEngineManager& server = FThread->EngineManager();
  const int64_t own = std::min(Request.ReservedMemory(), FHeldMemory);
  if (own <= 0 && Bytes <= ZQB_SMALL_REQUEST_BYTES) {
    // A small frame is granted at once, whatever this connection holds:
    // nothing to give back, nothing to wait for.
    server.AcquireRequestMemory(Bytes, false, {}, {});
    FHeldMemory += Bytes;
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(server.Timeout, 1));
  TZQBServerThread* thread = FThread;
  auto stop = [thread] {
    return thread->Terminated() || thread->ClientSocketWrapper() == nullptr ||
           !thread->ClientSocketWrapper()->Connected();
  };
  // A frame of a call-back's answer, while this connection's request holds
  // memory, never waits: that request waits for it.
  if (FHeldMemory - own > 0) {
    if (!server.AcquireRequestMemory(Bytes, false, deadline, stop)) return false;
    FHeldMemory += Bytes;
    return true;
  }
  // The request's own frame goes back while it waits for the rest, so that
  // no two waiting requests hold what the other waits for.
  if (own > 0) {
    server.ReleaseRequestMemory(own);
    FHeldMemory -= own;
    Request.AddReservedMemory(-own);
  }
  if (thread->FHeldSession != nullptr) {
    // A wait for memory never holds a session's lock: the lock a free kept
    // for this request goes back first, and the request takes it anew.
    if (server.AcquireRequestMemory(own + Bytes, false, deadline, stop)) {
      FHeldMemory += own + Bytes;
      Request.AddReservedMemory(own);
      return true;
    }
    thread->ReleaseHeldSession();
  }
  if (!server.AcquireRequestMemory(own + Bytes, true, deadline, stop)) return false;
  FHeldMemory += own + Bytes;
  Request.AddReservedMemory(own);
  return true;
}

void TZQBServerCommsManager::DoReleaseMemory(int64_t Bytes) {
  Bytes = std::min(Bytes, FHeldMemory);
  FHeldMemory -= Bytes;
  if (FThread != nullptr) FThread->EngineManager().ReleaseRequestMemory(Bytes);
}

void TZQBServerCommsManager::DoMemoryRefused() {
  if (FThread != nullptr)
    FThread->EngineManager().LogServerEvent(1, 0, ZQB_ERR_SERVER_BUSY,
                                            FormatMessageText(u"A request from the address %s was refused: %s",
                                                              {FThread->ClientAddress(),
                                                               std::u16string(ZQB_TEXT_SERVER_BUSY)}));
  throw EZQBException(ZQB_ERR_SERVER_BUSY, ZQB_TEXT_SERVER_BUSY);
}

void TZQBServerCommsManager::DoCommsError(const std::u16string& ErrorMessage) {
  throw EZQBException(ZQB_ERR_CLIENT_LOST, FormatMessageText(ZQB_TEXT_CLIENT_LOST, {ErrorMessage}));
}

void TZQBServerCommsManager::DoTrace(TZQBCommsTrace& Trace) {
  if (FThread != nullptr) FThread->EngineManager().DoServerEngineManagerTraceEvent(*FThread, Trace);
}

// ---- Thread ----------------------------------------------------------------------------------------

TZQBServerThread::TZQBServerThread(TZQBServerSocketWrapper* ASocketWrapper, TZQBServerEngineManager* Owner)
    : TZQBServerClientThread(ASocketWrapper),
      FEngineManager(Owner),
      FCompressionManager(std::make_unique<TZQBCompressionManager>()),
      FCommsManager(std::make_unique<TZQBServerCommsManager>(&Owner->Settings(), FCompressionManager.get())),
      FServerProcedure(std::make_unique<TZQBServerEngineManagerProcedure>()) {
  FCommsManager->SetTimeout(Owner->Timeout);
  FCommsManager->SetAdaptiveCompression(true);
}

TZQBServerThread::~TZQBServerThread() = default;

void TZQBServerThread::ReleaseSessionHandle(int32_t Handle) {
  int32_t expected = Handle;
  FSessionHandle.compare_exchange_strong(expected, 0);
}

void TZQBServerThread::SessionLoggedIn() {
  FLoggedIn = true;
  FEngineManager->LeavePending(*this);
  FCommsManager->SetMaxFrameSize(FEngineManager->MaxFrameSize);
  FCommsManager->SetTimeout(FEngineManager->Timeout);
}

void TZQBServerThread::CloseConnection() {
  // Another thread (a disconnect of this session) only shuts the socket,
  // which wakes this thread; the comms manager is this thread's own.
  if (TZQBServerClientSocketWrapper* socket = ClientSocketWrapper())
    ZQBQuietly([&] {
      if (socket->Connected()) socket->Disconnect();
    });
  if (TZQBEnvironment::GetThreadID() == ThreadID()) FCommsManager->Close();
}

void TZQBServerThread::SendFrame(TZQBCommsRequest& Request, bool MayHold) {
  // At most this many frames, of at most this size, wait for the next one.
  constexpr int32_t kMaxHeldFrames = 64;
  constexpr int32_t kMaxHeldFrameSize = 4096;
  TZQBCommsMemoryStream& frame = Request.WriteStream();
  // The next request may already be in, received ahead with this one (a
  // deferred free and the request behind it come in one send).
  const bool hold = MayHold && FHeldCount < kMaxHeldFrames && frame.Size() <= kMaxHeldFrameSize &&
                    (FCommsManager->ReceivedAhead() || ClientSocketWrapper()->WaitForData(0));
  if (!hold && FHeldCount == 0) return FCommsManager->Send(Request);
  if (!FHeldFrames) FHeldFrames = std::make_unique<TZQBMemoryStream>(1);
  // A frame larger than a held one goes out by itself after the held ones:
  // copied behind them it would cost a buffer of its size (past the
  // allocator's mapping threshold a fresh mapping and its page faults) and
  // a copy, for every reply, where a second send costs one system call.
  const bool alone = !hold && frame.Size() > kMaxHeldFrameSize;
  if (!alone) {
    FHeldFrames->Write(frame.Memory(), frame.Size());
    ++FHeldCount;
    if (hold) return;
  }
  FHeldCount = 0;
  // The held bytes end at the stream's position: its size stays where the
  // largest batch left it, so that a batch writes into memory the last one
  // left instead of growing a fresh buffer for every reply.
  TZQBMemoryStream& all = *FHeldFrames;
  const int32_t size = all.Position();
  {
    // Emptied on every way out; a batch of many frames gives its memory back.
    struct TEmpty {
      TZQBMemoryStream& All;
      ~TEmpty() {
        if (All.Capacity() > ZQB_FRAME_READ_AHEAD_SIZE)
          All.Truncate();
        else
          All.Position(0);
      }
    } empty{all};
    all.Position(0);
    TZQBServerClientSocketWrapper& socket = *ClientSocketWrapper();
    while (socket.Connected() && all.Position() < size)
      if (socket.SendStream(all, size - all.Position()) <= 0) break;
    if (all.Position() != size) throw EZQBPlainException(u"Error sending data");
  }
  if (alone) FCommsManager->Send(Request);
}

void TZQBServerThread::Setup() {
  FCommsManager->SetThread(this);
  FCommsManager->SetInitializingConnection(true);
  FCommsManager->SetEncrypted(false);
  FCommsManager->SetMaxFrameSize(ZQB_PRE_LOGIN_MAX_FRAME_SIZE);
  FCommsManager->Open(ClientSocketWrapper());
  FSessionHandle = 0;
  FCloseAfterSend = false;
  FHeldCount = 0;
  if (FHeldFrames) FHeldFrames->Truncate();
  FReplyDelay = 0;
  // A connection must log in within the login time-out (at most the
  // server's time-out): the frames it sends meanwhile (pings included) do
  // not keep it.
  FLoggedIn = false;
  FLoginDeadline = std::chrono::steady_clock::now() +
                   std::chrono::seconds(std::max(std::min(FEngineManager->LoginTimeout, FEngineManager->Timeout), 1));
  FCommsManager->SetTimeout(FEngineManager->Timeout);
  FLoginNonce.clear();
  FLoginUser.clear();
  FClientAddress = ClientSocketWrapper()->RemoteAddress();
  // Connections that have not logged in have caps of their own; past them
  // the oldest one gives way.
  if (!FEngineManager->AdmitPendingConnection(*this, FClientAddress))
    throw EZQBException(ZQB_ERR_SERVER_BUSY, ZQB_TEXT_SERVER_BUSY);
  FClientVersion = 0;
  FClientBuild = 0;
  FCapabilities = 0;
  FClientType.clear();
  FClientUniqueID.clear();
  FClientProcessName.clear();
  FClientName.clear();
  FClientDescription.clear();
  FClientThreadID = 0;
  FClientEncrypted = false;
}

void TZQBServerThread::ReleaseHeldSession() {
  if (TZQBServerUserSessionManager* session = std::exchange(FHeldSession, nullptr)) session->Unlock();
}

void TZQBServerThread::Reset() {
  ReleaseHeldSession();
  FEngineManager->LeavePending(*this);
  FCommsManager->SetInitializingConnection(false);
  FCloseAfterSend = false;
  const int32_t handle = FSessionHandle.load();
  // Only a session still attached to this connection is disconnected: one
  // that moved to a newer connection stays with it.
  if (handle != 0) FEngineManager->DisconnectServerSession(handle, this);
  FSessionHandle = 0;
  if (FLoginCheckHeld) EndLoginCheck();
  FCommsManager->Close();
  FCommsManager->SetThread(nullptr);
  // An idle thread keeps no buffers of the connection it served.
  while (FCommsManager->RequestStack().Pop()) {
  }
  FHeldFrames.reset();
  FHeldCount = 0;
  FEngineManager->ConnectionClosed();
}

void TZQBServerThread::ServeClient() {
  if (Terminated() || ClientSocketWrapper() == nullptr || !ClientSocketWrapper()->Connected()) return;
  try {
    Setup();
  } catch (...) {
    ZQBQuietly([&] { CloseConnection(); });
    ZQBQuietly([&] { Reset(); });
    return;
  }
  while (!Terminated() && ClientSocketWrapper()->Connected()) {
    std::unique_ptr<TZQBCommsRequest> request;
    try {
      bool stayConnected = true;
      if (!FLoggedIn) {
        // The receive waits at most until the login deadline.
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(FLoginDeadline -
                                                                           std::chrono::steady_clock::now());
        if (left.count() < 0 || (left.count() == 0 && std::chrono::steady_clock::now() >= FLoginDeadline)) {
          ReleaseHeldSession();
          CloseConnection();
          continue;
        }
        FCommsManager->SetTimeout(std::max<int32_t>(1, int32_t(left.count())));
      }
      FCommsManager->Receive(request, stayConnected);
      if (stayConnected && request && ClientSocketWrapper()->Connected()) {
        ProcessReceive(request);
      } else {
        ReleaseHeldSession();
        CloseConnection();
      }
    } catch (...) {
      ReleaseHeldSession();
      ZQBQuietly([&] { CloseConnection(); });
    }
    if (request) FCommsManager->PutRequest(std::move(request));
  }
  ZQBQuietly([&] { Reset(); });
}

bool TZQBServerThread::StartReadingRequest(TZQBCommsRequest& Request) {
  try {
    Request.StartReading();
    return true;
  } catch (const std::exception& E) {
    // A body that does not decode leaves the byte stream untrustworthy; a
    // body refused for want of memory was read whole, and the connection
    // goes on.
    WriteErrorReply(Request, E);
    const auto* engineError = dynamic_cast<const EZQBException*>(&E);
    if (engineError == nullptr || engineError->ErrorCode() != ZQB_ERR_SERVER_BUSY) FCloseAfterSend = true;
    return false;
  }
}

void TZQBServerThread::ProcessReceive(std::unique_ptr<TZQBCommsRequest>& Request) {
  FTraceReplyInfo.clear();
  StartReadingRequest(*Request);
  if (Request->State() == TZQBCommsManagerState::cmReading)
    HandleReceive(*Request, false);
  else
    ReleaseHeldSession();
  if (Terminated() || !ClientSocketWrapper()->Connected()) {
    ReleaseHeldSession();
    return;
  }
  // A ping, a logout and an answered call-back leave nothing to send.
  if (Request->State() == TZQBCommsManagerState::cmWriting) {
    if (FReplyDelay > 0) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(FReplyDelay);
      while (!Terminated() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      FReplyDelay = 0;
    }
    Request->FinishWriting();
    SendFrame(*Request, Request->ReadStream().Code() == ZQB_REQ_FREE_CURSOR && !FCloseAfterSend);
    if (FEngineManager->Tracing)
      FCommsManager->TraceReply(*Request, Request->ElapsedTime(), FTraceReplyInfo);
  }
  // A free's session stays locked for the request behind it only while that
  // request is wholly in: its receive then cannot wait, and a disconnect of
  // the session from another connection never waits on a receive.
  if (FHeldSession != nullptr && (FCloseAfterSend || FHeldCount == 0 || !FCommsManager->FrameReceivedAhead()))
    ReleaseHeldSession();
  if (FCloseAfterSend) CloseConnection();
  FCommsManager->SetInitializingConnection(false);
}

void TZQBServerThread::HandleReceive(TZQBCommsRequest& Request, bool Callback) {
  const int32_t code = Request.ReadStream().Code();
  if (FEngineManager->Tracing && code != ZQB_REQ_LOGIN)
    FCommsManager->TraceRequest(Request,
                                RequestTraceInfo(code, Request.ReadStream(), FClientVersion));
  if (!Callback && (code == ZQB_REQ_CONNECT || code == ZQB_REQ_RECONNECT || code == ZQB_REQ_PING))
    ReleaseHeldSession();
  if (code == ZQB_REQ_CONNECT || code == ZQB_REQ_RECONNECT) {
    if (Callback || FSessionHandle.load() != 0) {
      // A connection serves one session: a second connect is refused.
      WriteInvalidRequest(Request);
      return;
    }
    if (code == ZQB_REQ_CONNECT)
      HandleConnect(Request);
    else
      HandleReconnect(Request);
    return;
  }
  if (code == ZQB_REQ_PING) return;
  TZQBServerUserSessionManager* session = nullptr;
  if (!Callback && FHeldSession != nullptr) {
    // Still locked since the free received with this request.
    session = std::exchange(FHeldSession, nullptr);
  } else {
    try {
      session = FEngineManager->AcquireServerSession(FSessionHandle.load(), !Callback);
    } catch (const std::exception& E) {
      WriteErrorReply(Request, E);
      return;
    }
  }
  // A session that moved to a newer connection while this request waited
  // for its lock is no longer this connection's.
  if (session != nullptr && session->Thread() != this) {
    if (!Callback) session->Unlock();
    session = nullptr;
  }
  if (session == nullptr) {
    WriteInvalidRequest(Request);
    return;
  }
  bool freed = false;
  try {
    freed = Dispatch(Request, *session, Callback);
  } catch (const std::exception& E) {
    WriteErrorReply(Request, E);
  }
  if (Callback || freed) return;
  // A free's reply waits for the next request, which usually came with it:
  // the lock is kept for it when ProcessReceive finds it wholly in. Not
  // while tracing: the traces go to the host's handler, which runs with no
  // session lock of this thread held.
  if (code == ZQB_REQ_FREE_CURSOR && FReplyDelay == 0 && !FEngineManager->Tracing)
    FHeldSession = session;
  else
    session->Unlock();
}

void TZQBServerThread::ReadClientIdentity(TZQBMemoryStream& S, bool Reconnecting) {
  FClientVersion = S.ReadCurrency();
  FClientBuild = S.ReadInteger();
  S.ReadString(FClientType);
  FClientEncrypted = S.ReadBoolean();
  S.ReadString(FClientProcessName);
  S.ReadString(FClientName);
  if (!Reconnecting) S.ReadString(FClientDescription);
  FClientThreadID = S.ReadInteger();
}

bool TZQBServerThread::ReadClientCapabilities(TZQBMemoryStream& S) {
  FCapabilities = 0;
  if (FClientVersion < ZQB_VERSION_2_28 || S.Available() < 4) return false;
  FCapabilities = S.ReadInteger() & FEngineManager->Capabilities;
  return true;
}

void TZQBServerThread::HandleConnect(TZQBCommsRequest& Request) {
  TZQBMemoryStream& S = Request.ReadStream();
  try {
    ReadClientIdentity(S, false);
    FClientUniqueID.clear();
    FCommsManager->SetEncrypted(FClientEncrypted);
    if (FEngineManager->EncryptedOnly && !FClientEncrypted) {
      FEngineManager->LogServerEvent(2, ZQB_REQ_CONNECT, ZQB_ERR_ENCRYPTION_REQUIRED, ZQB_TEXT_ENCRYPTION_REQUIRED);
      WriteErrorReply(Request, ZQB_ERR_ENCRYPTION_REQUIRED, ZQB_TEXT_ENCRYPTION_REQUIRED, true);
      FCloseAfterSend = true;
      return;
    }
    if (!FEngineManager->CheckAddress(FClientAddress)) {
      const std::u16string text = FormatMessageText(ZQB_TEXT_ADDRESS_BLOCKED, {FClientAddress});
      FEngineManager->LogServerEvent(2, ZQB_REQ_CONNECT, ZQB_ERR_ADDRESS_BLOCKED, text);
      WriteErrorReply(Request, ZQB_ERR_ADDRESS_BLOCKED, text, true);
      FCloseAfterSend = true;
      return;
    }
    TZQBServerUserSessionManager* session = FEngineManager->ConnectServerSession(Request, *this);
    const bool announced = ReadClientCapabilities(S);
    FClientUniqueID = session->UniqueID();
    Request.StartWriting(0);
    TZQBMemoryStream& R = Request.WriteStream();
    R.WriteCurrency(FEngineManager->Version());
    R.WriteInteger(FEngineManager->BuildNumber());
    R.WriteString(ZQB_PRODUCT_TYPE);
    R.WriteInteger(session->Handle());
    if (FClientVersion >= ZQB_VERSION_2_16) R.WriteString(FClientUniqueID);
    if (announced && FEngineManager->Capabilities != 0) R.WriteInteger(FEngineManager->Capabilities);
    WriteLoginNonce(R);
    FTraceReplyInfo = u"Handle: " + IntToString(session->Handle());
    session->Unlock();
    // Its client logs in next: it gives way to others that never got so far.
    FEngineManager->SetPendingConnected(*this);
  } catch (const std::exception& E) {
    FEngineManager->HandleServerException(E, ZQB_REQ_CONNECT);
    WriteErrorReply(Request, E);
    FCloseAfterSend = true;
  }
}

void TZQBServerThread::HandleReconnect(TZQBCommsRequest& Request) {
  TZQBMemoryStream& S = Request.ReadStream();
  try {
    ReadClientIdentity(S, true);
    const int32_t handle = S.ReadInteger();
    FClientUniqueID.clear();
    if (FClientVersion >= ZQB_VERSION_2_16) S.ReadString(FClientUniqueID);
    const bool announced = ReadClientCapabilities(S);
    FCommsManager->SetEncrypted(FClientEncrypted);
    FCloseAfterSend = true;
    if (FEngineManager->EncryptedOnly && !FClientEncrypted) {
      FEngineManager->LogServerEvent(2, ZQB_REQ_RECONNECT, ZQB_ERR_ENCRYPTION_REQUIRED, ZQB_TEXT_ENCRYPTION_REQUIRED);
      WriteErrorReply(Request, ZQB_ERR_ENCRYPTION_REQUIRED, ZQB_TEXT_ENCRYPTION_REQUIRED, true);
      return;
    }
    if (!FEngineManager->CheckAddress(FClientAddress)) {
      const std::u16string text = FormatMessageText(ZQB_TEXT_ADDRESS_BLOCKED, {FClientAddress});
      FEngineManager->LogServerEvent(2, ZQB_REQ_RECONNECT, ZQB_ERR_ADDRESS_BLOCKED, text);
      WriteErrorReply(Request, ZQB_ERR_ADDRESS_BLOCKED, text, true);
      return;
    }
    if (!FClientProcessName.empty() && FClientThreadID != 0 &&
        FEngineManager->ReconnectServerSession(*this, handle)) {
      FCloseAfterSend = false;
      FEngineManager->SetPendingConnected(*this);
      Request.StartWriting(0);
      // A client of the login value learns this connection's, in case its
      // session was not logged in yet.
      if (announced && (FCapabilities & ZQB_CAP_LOGIN_NONCE) != 0) {
        Request.WriteStream().WriteInteger(FEngineManager->Capabilities);
        WriteLoginNonce(Request.WriteStream());
      }
      return;
    }
    FEngineManager->LogServerEvent(
        2, ZQB_REQ_RECONNECT, ZQB_ERR_SESSION_GONE,
        FormatMessageText(ZQB_TEXT_SESSION_GONE_LOG, {IntToString(handle), FClientName, FClientProcessName}));
    // Guessing at sessions is slowed like guessing at passwords.
    FReplyDelay = FEngineManager->LoginFailed(TZQBServerEngineManager::LoginKey(FClientAddress, {}));
    WriteErrorReply(Request, ZQB_ERR_SESSION_GONE, FormatMessageText(ZQB_TEXT_SESSION_GONE, {IntToString(handle)}),
                    true);
  } catch (const std::exception& E) {
    FEngineManager->HandleServerException(E, ZQB_REQ_RECONNECT);
    WriteErrorReply(Request, E);
    FCloseAfterSend = true;
  }
}

bool TZQBServerThread::Dispatch(TZQBCommsRequest& Request, TZQBServerUserSessionManager& Session, bool Callback) {
  const int32_t code = Request.ReadStream().Code();
  TZQBMemoryStream& S = Request.ReadStream();
  if (!HasRequestHandler(code) || (Callback && !ServedInCallback(code))) {
    WriteInvalidRequest(Request);
    return false;
  }
  // Nothing but the session level is served before the session logged in.
  if (!Session.LoggedIn() && !ServedBeforeLogin(code)) Session.RaiseNotLoggedInError(GetFunctionCodeName(code));
  auto findDatabase = [&](int32_t Handle) { return Session.ClientDatabase(Handle); };
  auto findStore = [&](int32_t Handle) -> TZQBStoreManager* {
    if (!Session.ClientHolds(true, Handle)) return nullptr;
    auto* store = static_cast<TZQBStoreManager*>(Session.StoreManagers().FindObject(Handle));
    return store != nullptr && store->Opened() ? store : nullptr;
  };
  switch (code) {
    case ZQB_REQ_LOGIN: {
      // A connection in its login is not dropped to make room for others.
      struct TInLogin {
        TZQBServerEngineManager& Server;
        TZQBServerThread& Thread;
        ~TInLogin() { Server.SetPendingInLogin(Thread, false); }
      } inLogin{*FEngineManager, *this};
      FEngineManager->SetPendingInLogin(*this, true);
      HandleLogin(Request, Session);
      return false;
    }
    case ZQB_REQ_LOGOUT:
      Session.Logout();
      Session.Disconnect();
      ZQBQuietly([&] { Session.Close(); });
      Session.SetReleaseLockOnFree(true);
      delete &Session;
      return true;
    case ZQB_REQ_ROW_LOCKING: {
      const uint8_t protocol = S.ReadByte();
      const int32_t retries = S.ReadInteger();
      const int32_t wait = S.ReadInteger();
      const bool detect = S.ReadBoolean();
      Session.SetRowLockProtocol(protocol == 1 ? rpOptimistic : rpPessimistic);
      Session.SetRowLockRetries(retries);
      Session.SetRowLockWait(wait);
      Session.SetDetectRowChanges(detect);
      Request.StartWriting(0);
      return false;
    }
    case ZQB_REQ_OPEN_DATABASE:
    case ZQB_REQ_OPEN_STORE: {
      std::u16string name;
      S.ReadString(name);
      // A database or store is opened shared or exclusively. Any other lock
      // would be held for as long as it stays open: a read lock keeps every
      // other session's commits waiting, a transaction lock their
      // transactions.
      const uint8_t lock = S.ReadByte();
      if (lock != ltShared && lock != ltExclusive) {
        WriteInvalidRequest(Request);
        return false;
      }
      int32_t handle = 0;
      if (code == ZQB_REQ_OPEN_DATABASE)
        handle = Session.OpenDatabase(name, TZQBLockType(lock))->Handle();
      else
        handle = Session.OpenStore(name, TZQBLockType(lock), false)->Handle();
      Session.ClientOpened(code == ZQB_REQ_OPEN_STORE, handle);
      FTraceReplyInfo = u"Handle: " + IntToString(handle);
      Request.StartWriting(0);
      Request.WriteStream().WriteInteger(handle);
      return false;
    }
    case ZQB_REQ_CLOSE_DATABASE: {
      const int32_t handle = S.ReadInteger();
      TZQBDatabaseManager* db = findDatabase(handle);
      if (db == nullptr) {
        WriteInvalidRequest(Request);
        return false;
      }
      Session.ClientClosed(false, handle);
      Session.CloseDatabase(db);
      Request.StartWriting(0);
      return false;
    }
    case ZQB_REQ_CLOSE_STORE: {
      const int32_t handle = S.ReadInteger();
      TZQBStoreManager* store = findStore(handle);
      if (store == nullptr) {
        WriteInvalidRequest(Request);
        return false;
      }
      Session.ClientClosed(true, handle);
      Session.CloseStore(store);
      Request.StartWriting(0);
      return false;
    }
    case ZQB_REQ_START_TRANSACTION:
    case ZQB_REQ_COMMIT:
    case ZQB_REQ_ROLLBACK: {
      TZQBDatabaseManager* db = findDatabase(S.ReadInteger());
      if (db == nullptr) {
        WriteInvalidRequest(Request);
        return false;
      }
      if (code == ZQB_REQ_START_TRANSACTION) {
        // Each name takes at least its four-byte count, and a transaction
        // names at most every table a database can hold.
        if (!ZQBRequestCountFits(S, ZQBMaxLockSlots, 4)) {
          WriteInvalidRequest(Request);
          return false;
        }
        const int32_t count = S.ReadInteger();
        TZQBStringsArray names(static_cast<size_t>(count));
        for (auto& name : names) S.ReadString(name);
        const int32_t timeout = FClientVersion >= ZQB_VERSION_2_03 ? S.ReadInteger() : -1;
        db->StartTransaction(names, timeout);
      } else if (code == ZQB_REQ_COMMIT) {
        db->Commit(true, false);
      } else {
        db->Rollback();
      }
      Request.StartWriting(0);
      return false;
    }
    case ZQB_REQ_FREE_CACHED_STATEMENTS:
    case ZQB_REQ_FREE_CACHED_PROCEDURES: {
      std::u16string name;
      S.ReadString(name);
      if (code == ZQB_REQ_FREE_CACHED_STATEMENTS)
        Session.FreeCachedStatementManagers(name);
      else
        Session.FreeCachedProcedureManagers(name);
      Request.StartWriting(0);
      return false;
    }
    case ZQB_REQ_SERVER_NAME:
      Request.StartWriting(0);
      Request.WriteStream().WriteString(FEngineManager->Name);
      return false;
    case ZQB_REQ_SERVER_DESCRIPTION:
      Request.StartWriting(0);
      Request.WriteStream().WriteString(FEngineManager->Description);
      return false;
    case ZQB_REQ_SERVER_DATETIME:
    case ZQB_REQ_SERVER_UTC_DATETIME:
      Request.StartWriting(0);
      Request.WriteStream().WriteDouble(
          TimeStampValueToDateTime(CurrentTimeStamp(code == ZQB_REQ_SERVER_UTC_DATETIME)));
      return false;
    case ZQB_REQ_SERVER_PROCEDURE:
      HandleServerProcedure(Request);
      return false;
    case ZQB_REQ_OPEN_TABLE: {
      const int32_t handle = S.ReadInteger();
      TZQBDatabaseManager* db = findDatabase(handle);
      if (db == nullptr) {
        WriteInvalidRequest(Request);
        return false;
      }
      HandleOpenTable(Request, Session, db, handle);
      return false;
    }
    default:
      if (code >= ZQB_REQ_PREPARE_STATEMENT && code <= ZQB_REQ_FREE_STATEMENT) {
        HandleStatement(code, Request, Session);
        return false;
      }
      if (code >= ZQB_REQ_PREPARE_PROCEDURE && code <= ZQB_REQ_FREE_PROCEDURE) {
        HandleProcedure(code, Request, Session);
        return false;
      }
      if (code >= ZQB_REQ_PREPARE_SCRIPT && code <= ZQB_REQ_GET_SCRIPT_VARIABLE_DATA) {
        HandleScript(code, Request, Session, Callback);
        return false;
      }
      if (code >= ZQB_REQ_REFRESH_CURSOR && code <= ZQB_REQ_EXPORT_TO_FILE) {
        HandleCursor(code, Request, Session);
        return false;
      }
      if (code >= ZQB_REQ_LIST_FILES && code <= ZQB_REQ_DELETE_FILE) {
        HandleStoreFile(code, Request, Session);
        return false;
      }
      WriteInvalidRequest(Request);
      return false;
  }
}

template <typename TManager>
void TZQBServerThread::HandlePrepare(TZQBCommsRequest& Request, TZQBServerUserSessionManager& Session,
                                     TManager* (TZQBDatabaseManager::*Prepare)(const std::u16string&)) {
  TZQBMemoryStream& S = Request.ReadStream();
  const int32_t dbHandle = S.ReadInteger();
  std::u16string text;
  S.ReadString(text);
  TZQBDatabaseManager* db = Session.ClientDatabase(dbHandle);
  if (db == nullptr) {
    WriteInvalidRequest(Request);
    return;
  }
  TManager* manager = (db->*Prepare)(text);
  const int32_t handle = Session.AddClientObject<TManager>(dbHandle, manager);
  Request.StartWriting(0);
  FTraceReplyInfo = u"Handle: " + IntToString(handle);
  Request.WriteStream().WriteInteger(handle);
  manager->ParamValues()->Save(Request.WriteStream());
}

template void TZQBServerThread::HandlePrepare<TZQBStatementManager>(
    TZQBCommsRequest&, TZQBServerUserSessionManager&,
    TZQBStatementManager* (TZQBDatabaseManager::*)(const std::u16string&));
template void TZQBServerThread::HandlePrepare<TZQBProcedureManager>(
    TZQBCommsRequest&, TZQBServerUserSessionManager&,
    TZQBProcedureManager* (TZQBDatabaseManager::*)(const std::u16string&));
template void TZQBServerThread::HandlePrepare<TZQBScriptManager>(
    TZQBCommsRequest&, TZQBServerUserSessionManager&, TZQBScriptManager* (TZQBDatabaseManager::*)(const std::u16string&));

void TZQBServerThread::WriteLoginNonce(TZQBMemoryStream& R) {
  FLoginNonce.clear();
  if ((FCapabilities & ZQB_CAP_LOGIN_NONCE) == 0) return;
  FLoginNonce.resize(size_t(ZQB_LOGIN_NONCE_SIZE));
  zqbpl::RandomBytes(FLoginNonce.data(), FLoginNonce.size());
  R.Write(FLoginNonce.data(), ZQB_LOGIN_NONCE_SIZE);
}

void TZQBServerThread::BeginLoginCheck(TZQBServerUserSessionManager& Session, const std::u16string& User) {
  if (FLoginCheckHeld) EndLoginCheck();
  FLoginUser = User;
  // The delay of this user's failures from this address comes before the
  // password is checked, so that guesses sent side by side wait too.
  const std::u16string key = TZQBServerEngineManager::LoginKey(FClientAddress, User);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(FEngineManager->Timeout, 1));
  for (uint32_t wait = FEngineManager->LoginWait(key); wait > 0; wait = FEngineManager->LoginWait(key)) {
    if (Terminated() || !ClientSocketWrapper()->Connected()) Session.RaiseLoginError(ZQB_TEXT_LOGIN_BUSY);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(wait, 50)));
  }
  FLoginCheckHeld = FEngineManager->BeginLoginCheck(
      deadline, [this] { return Terminated() || !ClientSocketWrapper()->Connected(); });
  ++FLoginChecks;
  FLoginFailurePending = FLoginCheckHeld;
  if (!FLoginCheckHeld) {
    FEngineManager->LogServerEvent(1, ZQB_REQ_LOGIN, ZQB_ERR_LOGIN,
                                   FormatMessageText(u"Login refused from the address %s: %s",
                                                     {FClientAddress, std::u16string(ZQB_TEXT_LOGIN_BUSY)}));
    Session.RaiseLoginError(ZQB_TEXT_LOGIN_BUSY);
  }
}

void TZQBServerThread::CountLoginFailure(const std::u16string& User) {
  FLoginFailurePending = false;
  FReplyDelay =
      std::max(FReplyDelay, FEngineManager->LoginFailed(TZQBServerEngineManager::LoginKey(FClientAddress, User)));
}

void TZQBServerThread::EndLoginCheck() {
  if (!FLoginCheckHeld) return;
  FLoginCheckHeld = false;
  FEngineManager->EndLoginCheck();
}

void TZQBServerThread::HandleLogin(TZQBCommsRequest& Request, TZQBServerUserSessionManager& Session) {
  TZQBMemoryStream& S = Request.ReadStream();
  // The login value of this connection comes first; a frame made for
  // another connection carries another one.
  bool fresh = true;
  if (!FLoginNonce.empty()) {
    const uint8_t* nonce = S.ReadPointer(ZQB_LOGIN_NONCE_SIZE);
    uint8_t differs = nonce == nullptr ? 1 : 0;
    if (nonce != nullptr) {
      for (int32_t i = 0; i < ZQB_LOGIN_NONCE_SIZE; ++i) differs |= uint8_t(nonce[i] ^ uint8_t(FLoginNonce[size_t(i)]));
      S.Position(S.Position() + ZQB_LOGIN_NONCE_SIZE);
    }
    fresh = differs == 0;
  }
  std::u16string user;
  std::u16string password;
  bool allowed = ReadBoundedString(S, user, ZQB_MAX_LOGIN_TEXT) && ReadBoundedString(S, password, ZQB_MAX_LOGIN_TEXT);
  struct TCheckEnd {
    TZQBServerThread& Thread;
    ~TCheckEnd() { Thread.EndLoginCheck(); }
  } checkEnd{*this};
  try {
    if (!fresh) Session.RaiseLoginError(ZQB_TEXT_LOGIN_INCORRECT);
    if (allowed)
      FEngineManager->DoSessionManagerLoginEvent(user, password, FClientAddress, FClientProcessName, FClientThreadID,
                                                 FClientVersion, FClientBuild, allowed);
    if (!allowed) Session.RaiseLoginError(ZQB_TEXT_LOGIN_NOT_ALLOWED);
    Session.SetOnLogin([this](bool& Handled, std::u16string& UserName, std::u16string& Password, bool& Continue) {
      LoginCallback(Handled, UserName, Password, Continue);
    });
    FLoginUser.clear();
    FLoginChecks = 0;
    FLoginFailurePending = false;
    if (!user.empty() && !password.empty()) BeginLoginCheck(Session, user);
    Session.Login(user, password);
  } catch (const EZQBException& E) {
    // Each failed check counts once (a failure the engine asked again
    // after was counted then).
    if (E.ErrorCode() == ZQB_ERR_LOGIN && E.ErrorMsg().find(ZQB_TEXT_LOGIN_BUSY) == std::u16string::npos) {
      if (FLoginFailurePending || FLoginChecks == 0) CountLoginFailure(FLoginUser.empty() ? user : FLoginUser);
      // Logged here, once the engine's login let go of the configuration.
      FEngineManager->LogServerEvent(1, ZQB_REQ_LOGIN, ZQB_ERR_LOGIN,
                                     FormatMessageText(u"Login failed from the address %s", {FClientAddress}));
    }
    throw;
  }
  EndLoginCheck();
  FEngineManager->LoginSucceeded(TZQBServerEngineManager::LoginKey(FClientAddress, Session.CurrentUserName()));
  SessionLoggedIn();
  Request.StartWriting(0);
}

void TZQBServerThread::HandleServerProcedure(TZQBCommsRequest& Request) {
  TZQBMemoryStream& S = Request.ReadStream();
  std::u16string name;
  S.ReadString(name);
  FServerProcedure->Initialize(name, this, FEngineManager->Settings().CharacterSet());
  ZQBCheckRequestCount(S, ZQB_MAX_REQUEST_VALUES, 1);
  FServerProcedure->ParamValues().Load(S);
  FEngineManager->DoServerEngineManagerProcedureEvent(*FServerProcedure);
  Request.StartWriting(0);
  FServerProcedure->ParamValues().SaveOutputParams(Request.WriteStream());
}

void TZQBServerThread::HandleStoreFile(int32_t Code, TZQBCommsRequest& Request, TZQBServerUserSessionManager& Session) {
  TZQBMemoryStream& S = Request.ReadStream();
  const int32_t handle = S.ReadInteger();
  auto* store = Session.ClientHolds(true, handle)
                    ? static_cast<TZQBStoreManager*>(Session.StoreManagers().FindObject(handle))
                    : nullptr;
  if (store == nullptr || !store->Opened()) {
    WriteInvalidRequest(Request);
    return;
  }
  // The rights the statements of the same acts need (COPY FILE reads its
  // source with Select and writes its target with Create, RENAME FILE
  // needs Alter, DELETE FILE Drop): a backup or update file is a file of
  // its store like any other.
  TZQBStore* object = nullptr;
  if (auto* local = dynamic_cast<TZQBLocalStoreManager*>(store))
    object = local->Store();
  else if (auto* mixed = dynamic_cast<TZQBMixedStoreManager*>(store))
    object = mixed->Store();
  auto require = [&](int32_t Privilege, const std::u16string& Template, std::initializer_list<std::u16string> Names) {
    if (object == nullptr) ZQBRaiseInvalidRequest();
    TZQBStringsArray args(Names);
    Session.RequirePrivilege(object, Privilege, FormatMessageText(Template, args));
  };
  std::u16string name;
  std::u16string other;
  switch (Code) {
    case ZQB_REQ_LIST_FILES:
      S.ReadString(name);
      require(ZQBPrivilegeSelect, u"LIST FILES %s", {name});
      store->RefreshFiles(name);
      Request.StartWriting(0);
      store->FilesList().Save(Request.WriteStream());
      return;
    case ZQB_REQ_BEGIN_READ_FILE: {
      S.ReadString(name);
      require(ZQBPrivilegeSelect, u"READ FILE %s", {name});
      const int64_t size = store->BeginReadFile(name);
      Request.StartWriting(0);
      Request.WriteStream().WriteLargeInt(size);
      return;
    }
    case ZQB_REQ_READ_FILE: {
      const int32_t asked = S.ReadInteger();
      if (asked < 0) {
        WriteInvalidRequest(Request);
        return;
      }
      const int32_t count = std::min(asked, std::min(kMaxReadChunk, FEngineManager->MaxFrameSize - 64));
      Request.StartWriting(0);
      TZQBMemoryStream& R = Request.WriteStream();
      const int64_t at = R.Position();
      R.WriteInteger(0);
      const int32_t read = store->ReadFile(R, count);
      const int64_t end = R.Position();
      R.SetPosition(at);
      R.WriteInteger(read);
      R.SetPosition(end);
      return;
    }
    case ZQB_REQ_CANCEL_READ_FILE:
      store->CancelReadFile();
      break;
    case ZQB_REQ_END_READ_FILE:
      store->EndReadFile();
      break;
    case ZQB_REQ_BEGIN_WRITE_FILE:
      S.ReadString(name);
      require(ZQBPrivilegeCreate, u"WRITE FILE %s", {name});
      store->BeginWriteFile(name);
      break;
    case ZQB_REQ_WRITE_FILE: {
      const int32_t count = S.ReadInteger();
      if (count < 0 || count > S.Size() - S.Position()) {
        WriteInvalidRequest(Request);
        return;
      }
      const int32_t written = store->WriteFile(S, count);
      Request.StartWriting(0);
      Request.WriteStream().WriteInteger(written);
      return;
    }
    case ZQB_REQ_CANCEL_WRITE_FILE:
      store->CancelWriteFile();
      break;
    case ZQB_REQ_END_WRITE_FILE:
      store->EndWriteFile();
      break;
    case ZQB_REQ_COPY_FILE:
    case ZQB_REQ_RENAME_FILE:
      S.ReadString(name);
      S.ReadString(other);
      if (Code == ZQB_REQ_COPY_FILE) {
        require(ZQBPrivilegeSelect, u"COPY FILE %s TO %s", {name, other});
        require(ZQBPrivilegeCreate, u"COPY FILE %s TO %s", {name, other});
        store->CopyFile(name, other);
      } else {
        require(ZQBPrivilegeAlter, u"RENAME FILE %s TO %s", {name, other});
        store->RenameFile(name, other);
      }
      break;
    case ZQB_REQ_DELETE_FILE:
      S.ReadString(name);
      require(ZQBPrivilegeDrop, u"DELETE FILE %s", {name});
      store->DeleteFile(name);
      break;
    default:
      WriteInvalidRequest(Request);
      return;
  }
  Request.StartWriting(0);
}

void TZQBServerThread::WriteErrorReply(TZQBCommsRequest& Request, const std::exception& E) {
  if (const auto* engineError = dynamic_cast<const EZQBException*>(&E)) {
    Request.StartWriting(engineError->ErrorCode());
    AddTraceReplyMessage(engineError->ErrorMsg());
    WriteErrorBody(Request.WriteStream(), FClientVersion, engineError->ErrorMsg(), engineError->ErrorLine(),
                   engineError->ErrorColumn(), true);
    return;
  }
  const auto* base = dynamic_cast<const EZQBBaseException*>(&E);
  WriteErrorReply(Request, ZQB_ERR_NON_ENGINE, base != nullptr ? base->Message() : zqbpl::Utf8ToUtf16(E.what()),
                  true);
}

void TZQBServerThread::WriteErrorReply(TZQBCommsRequest& Request, int32_t Code, const std::u16string& Message,
                                       bool WithPosition) {
  Request.StartWriting(Code);
  AddTraceReplyMessage(Message);
  WriteErrorBody(Request.WriteStream(), FClientVersion, Message, 0, 0, WithPosition);
}

void TZQBServerThread::AddTraceReplyMessage(const std::u16string& Message) {
  if (!FEngineManager->Tracing) return;
  if (!FTraceReplyInfo.empty()) FTraceReplyInfo += u"\r\n\r\n";
  FTraceReplyInfo += u"Message: " + Message;
}

void TZQBServerThread::WriteInvalidRequest(TZQBCommsRequest& Request) {
  WriteErrorReply(Request, ZQB_ERR_INVALID_REQUEST, ZQB_TEXT_INVALID_REQUEST, false);
}

// ---- Call-backs --------------------------------------------------------------------------------------

std::unique_ptr<TZQBCommsRequest> TZQBServerThread::Callback(int32_t Code,
                                                             const std::function<void(TZQBMemoryStream&)>& Write) {
  std::unique_ptr<TZQBCommsRequest> request = FCommsManager->GetNewRequest();
  try {
    if (Terminated() || !ClientSocketWrapper()->Connected()) {
      FCommsManager->PutRequest(std::move(request));
      return nullptr;
    }
    request->StartWriting(Code);
    if (Write) Write(request->WriteStream());
    request->FinishWriting();
    SendFrame(*request, false);
    if (CallbackReceive(request)) return request;
  } catch (...) {
    ZQBQuietly([&] { CloseConnection(); });
  }
  if (request) FCommsManager->PutRequest(std::move(request));
  return nullptr;
}

bool TZQBServerThread::CallbackReceive(std::unique_ptr<TZQBCommsRequest>& Request) {
  try {
    while (!Terminated() && ClientSocketWrapper()->Connected()) {
      bool stayConnected = true;
      FCommsManager->Receive(Request, stayConnected);
      if (!stayConnected || !Request || !ClientSocketWrapper()->Connected()) {
        CloseConnection();
        return false;
      }
      // A request that comes while the call-back waits and does not decode
      // is answered with its error, as in the main loop.
      if (!StartReadingRequest(*Request)) {
        Request->FinishWriting();
        SendFrame(*Request, false);
        if (FCloseAfterSend) {
          CloseConnection();
          return false;
        }
        continue;
      }
      const int32_t code = Request->ReadStream().Code();
      if (code == ZQB_CB_LOGIN_ANSWER || code == ZQB_CB_ANSWER) return true;
      // A nested request's error belongs to its own reply, not to the trace
      // of the request that made the call-back.
      const std::u16string traceReplyInfo = FTraceReplyInfo;
      HandleReceive(*Request, true);
      FTraceReplyInfo = traceReplyInfo;
      if (Request->State() == TZQBCommsManagerState::cmWriting) {
        Request->FinishWriting();
        SendFrame(*Request, false);
      }
    }
  } catch (...) {
    ZQBQuietly([&] { CloseConnection(); });
  }
  return false;
}

void TZQBServerThread::LoginCallback(bool& Handled, std::u16string& UserName, std::u16string& Password,
                                     bool& Continue) {
  Handled = false;
  // The engine asks again after a failed check: that failure counts, and
  // no check's turn is held while the client answers.
  if (FLoginCheckHeld) {
    CountLoginFailure(FLoginUser);
    EndLoginCheck();
  }
  try {
    std::unique_ptr<TZQBCommsRequest> answer = Callback(ZQB_CB_LOGIN, [&](TZQBMemoryStream& S) {
      S.WriteString(UserName);
      S.WriteString(Password);
      S.WriteBoolean(Continue);
    });
    if (!answer) return;
    TZQBMemoryStream& R = answer->ReadStream();
    Handled = R.ReadBoolean();
    std::u16string user;
    std::u16string password;
    const bool bounded = ReadBoundedString(R, user, ZQB_MAX_LOGIN_TEXT) &&
                         ReadBoundedString(R, password, ZQB_MAX_LOGIN_TEXT);
    Continue = R.ReadBoolean();
    if (!bounded) Handled = false;
    UserName = user;
    Password = password;
    FCommsManager->PutRequest(std::move(answer));
  } catch (...) {
    Continue = false;
  }
  if (!Handled || !Continue) return;
  TZQBServerUserSessionManager* session = FEngineManager->AcquireServerSession(FSessionHandle.load(), false);
  try {
    if (session != nullptr) BeginLoginCheck(*session, UserName);
  } catch (...) {
    // Refused: the engine's login ends without another check.
    Handled = false;
  }
}

void TZQBServerThread::ProgressCallback(int32_t PercentDone, bool& Continue) {
  Continue = false;
  BeginCallback();
  struct TEnd {
    TZQBServerThread& Thread;
    ~TEnd() { Thread.EndCallback(); }
  } end{*this};
  // The client is asked only while the run may go on at all.
  if (!RunMayGoOn()) return;
  std::unique_ptr<TZQBCommsRequest> answer =
      Callback(ZQB_CB_PROGRESS, [&](TZQBMemoryStream& S) { S.WriteInteger(PercentDone); });
  if (!answer) return;
  Continue = answer->ReadStream().ReadBoolean();
  FCommsManager->PutRequest(std::move(answer));
}

TProgressSessionScope::TProgressSessionScope(TZQBServerThread& Thread,
                                             TZQBServerUserSessionManager& Session)
    : FThread(Thread), FSaved(Thread.FProgressSession) {
  Session.EndProgressUpdate();
  Thread.FProgressSession = &Session;
  Thread.FRunCancelled = false;
  Thread.FPeerCheckDue =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ZQB_PEER_CHECK_INTERVAL_MS);
}

void TProgressSessionScope::CheckNotCancelled() const {
  if (FThread.FRunCancelled)
    throw EZQBException(ZQB_ERR_CLIENT_LOST,
                        FormatMessageText(ZQB_TEXT_CLIENT_LOST, {u"The run was cancelled"}));
}

TProgressSessionScope::~TProgressSessionScope() { FThread.FProgressSession = FSaved; }

void TZQBServerThread::BeginCallback() {
  if (FProgressSession == nullptr) return;
  FProgressSession->BeginProgressUpdate();
  FProgressSession->Unlock();
}

void TZQBServerThread::EndCallback() {
  if (FProgressSession == nullptr) return;
  FProgressSession->Lock(ZQBInfiniteWait);
  FProgressSession->EndProgressUpdate();
}

bool TZQBServerThread::RunMayGoOn() {
  TZQBServerClientSocketWrapper* socket = ClientSocketWrapper();
  // A client that went away has closed its end: nothing is read here, since
  // it sends nothing while it waits for the reply. The socket is asked only
  // once the interval since the last look has passed.
  const auto now = std::chrono::steady_clock::now();
  const bool look = now >= FPeerCheckDue;
  if (look) FPeerCheckDue = now + std::chrono::milliseconds(ZQB_PEER_CHECK_INTERVAL_MS);
  const bool goOn = !(FProgressSession != nullptr && FProgressSession->ProgressAborted()) &&
                    !Terminated() && socket != nullptr && socket->Connected() &&
                    !(look && socket->PeerClosed());
  if (!goOn && FProgressSession != nullptr) FRunCancelled = true;
  return goOn;
}

void TZQBServerThread::SilentProgress(int32_t, bool& Continue) {
  BeginCallback();
  Continue = RunMayGoOn();
  EndCallback();
}

void TZQBServerThread::AbortCheckCallback(bool& Continue) {
  BeginCallback();
  Continue = RunMayGoOn();
  EndCallback();
}

void TZQBServerThread::StatusMessageCallback(const std::u16string& Message) {
  ZQBQuietly([&] {
    std::unique_ptr<TZQBCommsRequest> answer =
        Callback(ZQB_CB_STATUS, [&](TZQBMemoryStream& S) { S.WriteString(Message); });
    if (answer) FCommsManager->PutRequest(std::move(answer));
  });
}

void TZQBServerThread::LogMessageCallback(const std::u16string& Message) {
  ZQBQuietly([&] {
    std::unique_ptr<TZQBCommsRequest> answer =
        Callback(ZQB_CB_LOG, [&](TZQBMemoryStream& S) { S.WriteString(Message); });
    if (answer) FCommsManager->PutRequest(std::move(answer));
  });
}
