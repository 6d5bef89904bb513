// Sockets (see zqbsocket.h for the states and the threading contract).
// Error numbers and texts are the system's (errno); a connect that gets no
// answer in time reports the system's time-out number.
#include "engine/services/zqbsocket.h"

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbsync.h"
#include "platform/zqbpltext.h"

namespace {

// Carries a blocking TCP connection through its life, from opening or listening, through transfers
// between the socket and a memory stream, to closing. The wrapper drives the platform socket and
// announces state changes through a handler; the client object on top routes those events to its
// own handlers and derives its opened flag from them. Opening from the client runs through the
// wrapper's address filling and connect, and a failure there ends in the same disconnect as a
// normal close. Transfers need a connected wrapper, and a failed one normally disconnects before
// it raises.
constexpr char16_t kSocketErrorTemplate[] = u"Socket error: %s (%s), on API '%s'";

// Enters the section for the scope.
class TSectionLock {
 public:
  // Taking the section in the constructor means that an exception thrown mid-operation still
  // releases it. The section is re-entrant, so nested use on one thread, such as Open calling
  // Connect, does not deadlock.
  explicit TSectionLock(TZQBSocketWrapper& Wrapper) : FWrapper(Wrapper) { FWrapper.Lock(); }
  ~TSectionLock() { FWrapper.Unlock(); }
  TSectionLock(const TSectionLock&) = delete;
  TSectionLock& operator=(const TSectionLock&) = delete;

 private:
  TZQBSocketWrapper& FWrapper;
};

}  // namespace

// --- TZQBSocketWrapper -----------------------------------------------------

TZQBSocketWrapper::TZQBSocketWrapper(intptr_t ASocket)
    : FSocketSection(std::make_unique<TZQBCriticalSection>()),
      FSocket(std::make_unique<zqbpl::TPlSocket>(ASocket)) {
  // The address stays zeroed even for an adopted socket, because only FillAddress writes a target
  // into it.
  ResetAddress();
  // An adopted socket counts as connected at once, and no seConnect event is sent for it.
  FConnected = ASocket != ZQB_INVALID_SOCKET;
}

TZQBSocketWrapper::~TZQBSocketWrapper() {
  // Cleared before the disconnect below, so the owner's socket event handler is not called for an
  // object that is being destroyed.
  FOnSocketEvent = nullptr;
  if (FConnected && FSocket->IsOpen()) {
    try {
      TZQBSocketWrapper::Disconnect();
    } catch (...) {
      // A failing close while dying has nobody to report to.
    }
  }
  // FSocket's destructor closes a socket that is still open.
}

void TZQBSocketWrapper::Lock() { FSocketSection->Enter(); }
void TZQBSocketWrapper::Unlock() { FSocketSection->Leave(); }

intptr_t TZQBSocketWrapper::SocketHandle() const { return FSocket->Handle(); }

// Returns a copy taken under the section, so address and port belong to the same open or reset.
TZQBSocketAddress TZQBSocketWrapper::Addr() {
  TSectionLock lock(*this);
  return FAddr;
}

void TZQBSocketWrapper::ResetAddress() {
  FAddr = TZQBSocketAddress{};
  FAddr.Family = zqbpl::PL_AF_INET;
}

// The code is stored before the throw, so LastErrorCode can be read after catching. With code 111,
// system text "Connection refused" and Api "connect", the message reads "Socket error: Connection
// refused (111), on API 'connect'".
void TZQBSocketWrapper::RaiseSocketError(int32_t ErrorCode, const char16_t* Api) {
  FLastErrorCode = ErrorCode;
  throw EZQBSocketException(FormatMessageText(
      kSocketErrorTemplate, {TZQBEnvironment::ErrorMessage(ErrorCode), IntToString(ErrorCode), Api}));
}

// A refusal by the system is not raised; it only leaves NoDelaySet false, and the connection goes
// ahead.
void TZQBSocketWrapper::SetNoDelay() { FNoDelaySet = FSocket->SetNoDelay() == 0; }

uint32_t TZQBSocketWrapper::LookupName(const std::u16string& Name) {
  return zqbpl::LookupHostAddress(zqbpl::Utf16ToUtf8(Name));
}

int32_t TZQBSocketWrapper::LookupService(const std::u16string& Service) {
  return zqbpl::LookupServicePort(zqbpl::Utf16ToUtf8(Service));
}

void TZQBSocketWrapper::FillAddress(const std::u16string& Name, const std::u16string& Address,
                                    const std::u16string& Service, uint16_t Port,
                                    bool RequireAddress) {
  FAddr.Family = zqbpl::PL_AF_INET;
  // Name wins over Address. A name that does not resolve yields 0 and does not fall back to
  // Address.
  if (!Name.empty()) {
    FAddr.Address = LookupName(Name);
  } else if (!Address.empty()) {
    FAddr.Address = zqbpl::ParseDottedAddress(zqbpl::Utf16ToUtf8(Address));
  } else if (RequireAddress) {
    throw EZQBSocketException(u"No socket address specified");
  } else {
    FAddr.Address = 0;  // any local address
  }
  // A non-empty Service replaces Port altogether, even when the lookup gives 0 for an unknown
  // service.
  const int32_t port = Service.empty() ? Port : LookupService(Service);
  // The port is stored in network order: 8080 is 0x1F90, so its bytes lie in memory as 1F 90.
  FAddr.Port = zqbpl::HostToNetShort(static_cast<uint16_t>(port));
}

void TZQBSocketWrapper::Open(const std::u16string& Name, const std::u16string& Address,
                             const std::u16string& Service, uint16_t Port, int32_t Timeout,
                             bool NoDelay) {
  TSectionLock lock(*this);
  if (FConnected) throw EZQBSocketException(u"Socket already open");
  // Creation stands outside the try block because, if it fails, there is no new socket to close.
  if (FSocket->CreateStream() != 0) throw EZQBSocketException(u"Cannot create new socket");
  try {
    FillAddress(Name, Address, Service, Port, true);
    // A name that does not resolve gives 0.0.0.0, which this system would
    // take for the local machine: refuse it as the address it is not.
    if (FAddr.Address == 0) RaiseSocketError(zqbpl::SocketAddressNotAvailableErrorCode(), u"connect");
    Connect(Timeout, NoDelay);
  } catch (...) {
    // FConnected is still false if connecting failed, yet Disconnect closes the socket because it
    // tests IsOpen. The original exception is then passed on.
    Disconnect();
    throw;
  }
}

// Expects a created socket and a filled FAddr, which Open provides. It does not close the socket
// on failure; it raises and leaves the cleanup to Open's catch block.
void TZQBSocketWrapper::Connect(int32_t Timeout, bool NoDelay) {
  TSectionLock lock(*this);
  DoSocketEvent(this, TZQBSocketEvent::seConnecting);
  // Non-blocking mode lets StartConnect return without waiting for the peer, so that WaitConnected
  // can apply the time-out. Blocking mode is restored before the wait because later sends and
  // receives rely on it.
  int error = FSocket->SetBlocking(false);
  if (error != 0) RaiseSocketError(error, u"connect");
  if (NoDelay) SetNoDelay();
  error = FSocket->StartConnect(FAddr);
  if (error != 0) RaiseSocketError(error, u"connect");
  error = FSocket->SetBlocking(true);
  if (error != 0) RaiseSocketError(error, u"connect");
  switch (FSocket->WaitConnected(Timeout, error)) {
    case zqbpl::TPlSocket::TConnectWait::Connected:
      break;
    case zqbpl::TPlSocket::TConnectWait::TimedOut:
      // No break is needed after this or the following raises, since RaiseSocketError never
      // returns.
      RaiseSocketError(zqbpl::SocketTimeoutErrorCode(), u"connect");
    case zqbpl::TPlSocket::TConnectWait::QueryFailed:
      RaiseSocketError(error, u"getsockopt");
    case zqbpl::TPlSocket::TConnectWait::Failed:
      RaiseSocketError(error, u"connect");
  }
  // Set before the event, so a seConnect handler already sees Connected as true. The handler runs
  // with the section held.
  FConnected = true;
  DoSocketEvent(this, TZQBSocketEvent::seConnect);
}

void TZQBSocketWrapper::Listen(const std::u16string& Name, const std::u16string& Address,
                               const std::u16string& Service, uint16_t Port, bool NoDelay) {
  TSectionLock lock(*this);
  if (FConnected) throw EZQBSocketException(u"Cannot listen on an open socket");
  if (FSocket->CreateStream() != 0) throw EZQBSocketException(u"Cannot create new socket");
  try {
    FillAddress(Name, Address, Service, Port, false);
    int error = FSocket->Bind(FAddr);
    if (error != 0) RaiseSocketError(error, u"bind");
    error = FSocket->SetBlocking(true);
    if (error != 0) RaiseSocketError(error, u"listen");
    if (NoDelay) SetNoDelay();
    // Sent before the system call that starts listening, so Connected is still false in the
    // handler. If that call fails, the Disconnect below sends seDisconnect, which takes back an
    // owner's opened state.
    DoSocketEvent(this, TZQBSocketEvent::seListen);
    error = FSocket->Listen(ZQB_SOCKET_LISTEN_BACKLOG);
    if (error != 0) RaiseSocketError(error, u"listen");
    FConnected = true;
  } catch (...) {
    Disconnect();
    throw;
  }
}

// On success the caller receives the new handle and must see to its closing. No seAccept event is
// sent here, and LastErrorCode changes only on failure.
intptr_t TZQBSocketWrapper::AcceptConnection() {
  // Blocks without the section: Disconnect from another thread wakes it.
  int error = 0;
  const intptr_t accepted = FSocket->Accept(error);
  if (accepted == ZQB_INVALID_SOCKET) FLastErrorCode = error;
  return accepted;
}

void TZQBSocketWrapper::Disconnect() {
  // Wake a thread blocked in the socket while holding the section, so that
  // the section can be had; the wake-up ends once we hold it.
  FSocket->WakeBlocked();
  TSectionLock lock(*this);
  // Comes before the IsOpen test so that the wake-up is ended on the early return too.
  FSocket->EndWake();
  // Makes a repeated Disconnect harmless: with the socket already closed, no second seDisconnect
  // is sent.
  if (!FSocket->IsOpen()) return;
  // The handler runs while the descriptor is still open, so it can still ask for the local
  // address, for example.
  DoSocketEvent(this, TZQBSocketEvent::seDisconnect);
  const int error = FSocket->Close();
  ResetAddress();
  // The state is reset before a close error is raised, so the wrapper reads as disconnected even
  // when Close reports a failure.
  FConnected = false;
  if (error != 0) RaiseSocketError(error, u"closesocket");
}

void TZQBSocketWrapper::DoSocketEvent(TZQBSocketWrapper* Wrapper, TZQBSocketEvent Event) {
  if (FOnSocketEvent) FOnSocketEvent(this, Wrapper, Event);
}

void TZQBSocketWrapper::DoErrorEvent(TZQBSocketWrapper* Wrapper, TZQBSocketError Error,
                                     int32_t& ErrorCode) {
  if (FOnErrorEvent) FOnErrorEvent(this, Wrapper, Error, ErrorCode);
}

// The handler may change the local copy of the code. If it sets 104 to 0, the socket is still
// disconnected and 0 is returned, while LastErrorCode keeps 104. If it sets another non-zero code,
// that one is raised and recorded instead.
int32_t TZQBSocketWrapper::TransferFailed(int32_t ErrorCode, TZQBSocketError Error,
                                          const char16_t* Api) {
  FLastErrorCode = ErrorCode;
  int32_t code = ErrorCode;
  DoErrorEvent(this, Error, code);
  Disconnect();
  if (code != 0) RaiseSocketError(code, Api);
  return 0;
}

// Holds the section during the send, so sends from several threads do not overlap. Fewer than
// Count bytes may go out; the caller must compare the result with Count and send the rest from the
// advanced position.
int32_t TZQBSocketWrapper::SendStream(TZQBMemoryStream& Stream, int32_t Count) {
  TSectionLock lock(*this);
  if (!FConnected) return 0;
  int done = 0;
  const int error = FSocket->Send(Stream.Memory() + Stream.Position(), Count, done);
  if (error != 0) return TransferFailed(error, TZQBSocketError::eeSend, u"send");
  Stream.Position(static_cast<int32_t>(Stream.Position() + done));
  return done;
}

int32_t TZQBSocketWrapper::ReceiveStream(TZQBMemoryStream& Stream, int32_t Count) {
  bool timedOut = false;
  return ReceiveStreamWithin(Stream, Count, -1, timedOut);
}

// A result of 0 can mean not connected, closed by the peer, timed out, or a failure whose code the
// handler cleared; TimedOut singles out the time-out.
int32_t TZQBSocketWrapper::ReceiveStreamWithin(TZQBMemoryStream& Stream, int32_t Count, int32_t Timeout,
                                               bool& TimedOut) {
  // Blocks without the section: the platform socket keeps the descriptor
  // alive under the call, and Disconnect from another thread wakes it.
  TimedOut = false;
  if (!FConnected) return 0;
  int done = 0;
  // This raw pointer is used throughout a blocking call, so the stream's buffer must not be
  // reallocated meanwhile.
  auto* into = Stream.Memory() + Stream.Position();
  const int error = Timeout < 0 ? FSocket->Receive(into, Count, done)
                                : FSocket->ReceiveWithin(into, Count, Timeout, done, TimedOut);
  if (error != 0) {
    // Closed by another thread between the test above and the receive (the
    // platform socket answers EBADF for a socket that is gone or closing).
    if (error == zqbpl::SocketClosedErrorCode() || !FConnected) return 0;
    return TransferFailed(error, TZQBSocketError::eeReceive, u"recv");
  }
  // With position 10, Count 100 and 40 bytes received, the position becomes 50 and 40 is returned.
  Stream.Position(static_cast<int32_t>(Stream.Position() + done));
  return done;
}

bool TZQBSocketWrapper::WaitForData(int32_t Timeout) { return FSocket->WaitReadable(Timeout); }

bool TZQBSocketWrapper::PeerClosed() { return !Connected() || FSocket->PeerClosed(); }

std::u16string TZQBSocketWrapper::LocalHost() {
  TSectionLock lock(*this);
  if (!FSocket->IsOpen()) return std::u16string();
  return zqbpl::Utf8ToUtf16(zqbpl::LocalHostName());
}

std::u16string TZQBSocketWrapper::LocalAddress() {
  TSectionLock lock(*this);
  TZQBSocketAddress addr;
  // Tests IsOpen rather than FConnected, so a socket that is created but not yet connected can
  // answer too. A failed query gives an empty string, not an exception.
  if (!FSocket->IsOpen() || FSocket->LocalName(addr) != 0) return std::u16string();
  return zqbpl::Utf8ToUtf16(zqbpl::DottedAddress(addr.Address));
}

int32_t TZQBSocketWrapper::LocalPort() {
  TSectionLock lock(*this);
  TZQBSocketAddress addr;
  // Here -1 marks a closed socket or failed query, whereas RemotePort returns 0 when not connected
  // and raises on a failed query.
  if (!FSocket->IsOpen() || FSocket->LocalName(addr) != 0) return -1;
  return zqbpl::NetToHostShort(addr.Port);
}

std::u16string TZQBSocketWrapper::RemoteHost() {
  TSectionLock lock(*this);
  if (!FConnected) return std::u16string();
  TZQBSocketAddress addr;
  const int error = FSocket->PeerName(addr);
  // Raises without disconnecting, unlike a failed transfer.
  if (error != 0) RaiseSocketError(error, u"getpeername");
  return zqbpl::Utf8ToUtf16(zqbpl::LookupAddressName(addr.Address));
}

std::u16string TZQBSocketWrapper::RemoteAddress() {
  TSectionLock lock(*this);
  if (!FConnected) return std::u16string();
  TZQBSocketAddress addr;
  const int error = FSocket->PeerName(addr);
  if (error != 0) RaiseSocketError(error, u"getpeername");
  return zqbpl::Utf8ToUtf16(zqbpl::DottedAddress(addr.Address));
}

int32_t TZQBSocketWrapper::RemotePort() {
  TSectionLock lock(*this);
  if (!FConnected) return 0;
  TZQBSocketAddress addr;
  const int error = FSocket->PeerName(addr);
  if (error != 0) RaiseSocketError(error, u"getpeername");
  return zqbpl::NetToHostShort(addr.Port);
}

// --- TZQBCustomSocket ------------------------------------------------------

void TZQBCustomSocket::CheckClosed() const {
  if (FOpened) throw EZQBSocketException(u"Cannot perform this operation when the socket is open");
}

void TZQBCustomSocket::SetOpened(bool Value) {
  // FOpened is not assigned here; it changes when the wrapper's event reaches DoSocketEvent.
  if (Value != FOpened) InternalSetOpened(Value, false);
}

void TZQBCustomSocket::SetPort(int32_t Value) {
  // Unlike the text setters, this refuses even an unchanged value while open.
  CheckClosed();
  FPort = Value;
}

void TZQBCustomSocket::SetAddress(const std::u16string& Value) {
  // Setting the same text is allowed while open. The comparison ignores case, so a change of case
  // alone keeps the old spelling.
  if (EqualsIgnoreCase(Value, FAddress)) return;
  CheckClosed();
  FAddress = Value;
}

void TZQBCustomSocket::SetHost(const std::u16string& Value) {
  if (EqualsIgnoreCase(Value, FHost)) return;
  CheckClosed();
  FHost = Value;
}

void TZQBCustomSocket::SetService(const std::u16string& Value) {
  if (EqualsIgnoreCase(Value, FService)) return;
  CheckClosed();
  FService = Value;
}

void TZQBCustomSocket::SetConnectTimeout(int32_t Value) {
  CheckClosed();
  FConnectTimeout = Value;
}

void TZQBCustomSocket::RouteWrapperEvents(TZQBSocketWrapper& Wrapper) {
  // Both handlers capture this object, so the wrapper must not send events after it is gone.
  Wrapper.SetOnSocketEvent(
      [this](TZQBBaseObject* Sender, TZQBSocketWrapper* SocketWrapper, TZQBSocketEvent SocketEvent) {
        DoSocketEvent(Sender, SocketWrapper, SocketEvent);
      });
  Wrapper.SetOnErrorEvent([this](TZQBBaseObject* Sender, TZQBSocketWrapper* SocketWrapper,
                                 TZQBSocketError Error, int32_t& ErrorCode) {
    DoSocketError(Sender, SocketWrapper, Error, ErrorCode);
  });
}

void TZQBCustomSocket::DoSocketEvent(TZQBBaseObject* /*Sender*/, TZQBSocketWrapper* Wrapper,
                                     TZQBSocketEvent Event) {
  switch (Event) {
    case TZQBSocketEvent::seConnecting:
      if (FOnConnecting) FOnConnecting(this, Wrapper);
      break;
    case TZQBSocketEvent::seConnect:
      // Updated before the user's handler runs, so the handler sees the new Opened value; the
      // other cases that change it follow the same order.
      FOpened = true;
      if (FOnConnect) FOnConnect(this, Wrapper);
      break;
    case TZQBSocketEvent::seDisconnect:
      FOpened = false;
      if (FOnDisconnect) FOnDisconnect(this, Wrapper);
      break;
    case TZQBSocketEvent::seListen:
      FOpened = true;
      if (FOnListen) FOnListen(this, Wrapper);
      break;
    case TZQBSocketEvent::seAccept:
      if (FOnAccept) FOnAccept(this, Wrapper);
      break;
  }
}

void TZQBCustomSocket::DoSocketError(TZQBBaseObject* /*Sender*/, TZQBSocketWrapper* Wrapper,
                                     TZQBSocketError Error, int32_t& ErrorCode) {
  if (FOnError) FOnError(this, Wrapper, Error, ErrorCode);
}

// --- TZQBClientSocket ------------------------------------------------------

TZQBClientSocket::TZQBClientSocket() : FSocketWrapper(std::make_unique<TZQBClientSocketWrapper>()) {
  RouteWrapperEvents(*FSocketWrapper);
}

// The wrapper goes while the base object's handlers still exist. Its destructor drops the socket
// event handler first, so OnDisconnect is not called.
TZQBClientSocket::~TZQBClientSocket() { FSocketWrapper.reset(); }

void TZQBClientSocket::InternalSetOpened(bool Value, bool NoDelay) {
  // Asks the wrapper for the real connection state instead of relying on FOpened.
  if (FSocketWrapper->Connected() == Value) return;
  if (FSocketWrapper->Connected()) {
    FSocketWrapper->Disconnect();
  } else {
    // Port must lie within 0 to 65535, as the cast keeps only the low 16 bits. On success
    // seConnect has already set FOpened when Open returns.
    FSocketWrapper->Open(Host(), Address(), Service(), static_cast<uint16_t>(Port()),
                         ConnectTimeout(), NoDelay);
  }
}
