// Sockets: the engine's client/server traffic over IPv4 TCP stream sockets.
// TZQBSocketWrapper wraps one socket: connect with a time-out, listen and
// accept, send and receive straight from and into a memory stream's buffer,
// wait for data, address and name questions, and one handler each for socket
// events and errors. TZQBClientSocket is the property-and-event object over a
// client wrapper that a remote session owns.
//
// States of a wrapper:
//
//   closed (SocketHandle -1) --Open [connect succeeded]--> connected
//   closed --Listen [bind and listen succeeded]--> listening (Connected true)
//   connected | listening --Disconnect / Close / failed send or receive--> closed
//   a failed Open or Listen closes the socket it created.
//
// Threading: every operation that touches the socket runs under the wrapper's
// critical section (SocketSection), except the receives, WaitForData and
// AcceptConnection, which block without it so that Disconnect (and any other
// operation) from another thread can always get in; one thread receives at a
// time. Disconnect first wakes a thread blocked in the socket (accept, recv,
// send, a wait) by shutting the socket down, then takes the section and closes;
// the descriptor is closed only after every call using it has returned.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/foundation/zqbcommon.h"
#include "engine/foundation/zqberror.h"
#include "platform/zqbplsocket.h"

class TZQBCriticalSection;
class TZQBMemoryStream;
class TZQBSocketWrapper;

enum class TZQBSocketEvent { seConnecting, seConnect, seDisconnect, seListen, seAccept };

// Sending reports eeSend and receiving eeReceive; the others are for handlers.
enum class TZQBSocketError { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept };

using TZQBSocketEventEvent = std::function<void(TZQBBaseObject* Sender, TZQBSocketWrapper* SocketWrapper,
                                                TZQBSocketEvent SocketEvent)>;
// A handler that sets ErrorCode to 0 suppresses the exception.
using TZQBSocketErrorEvent = std::function<void(TZQBBaseObject* Sender, TZQBSocketWrapper* SocketWrapper,
                                                TZQBSocketError Error, int32_t& ErrorCode)>;
using TZQBSocketNotifyEvent = std::function<void(TZQBBaseObject* Sender, TZQBSocketWrapper* Socket)>;

// Socket failures: a plain exception with a fixed English text, never the
// engine exception. API failures read
// "Socket error: <system text> (<error number>), on API '<call>'".
class EZQBSocketException : public EZQBPlainException {
 public:
  explicit EZQBSocketException(const std::u16string& Msg) : EZQBPlainException(Msg) {}
};

// IPv4 socket address: family AF_INET, port and address in network byte order.
using TZQBSocketAddress = zqbpl::TPlSocketAddress;

constexpr intptr_t ZQB_INVALID_SOCKET = zqbpl::PL_INVALID_SOCKET;
// Backlog of a listening socket: connections the kernel completes while the
// accept thread is busy (the system's own limit, somaxconn, still applies),
// so that a burst of clients is queued rather than dropped and retried.
constexpr int32_t ZQB_SOCKET_LISTEN_BACKLOG = 4096;

class TZQBSocketWrapper : public TZQBHandleObject {
 public:
  // Takes ownership of ASocket (ZQB_INVALID_SOCKET: none); Connected is true
  // exactly when a socket is given.
  explicit TZQBSocketWrapper(intptr_t ASocket = ZQB_INVALID_SOCKET);
  // No events while dying; disconnects a connected socket.
  ~TZQBSocketWrapper() override;

  // Client connect to the address rule's address ("No socket address
  // specified" when Name and Address are empty), waiting up to Timeout ms.
  void Open(const std::u16string& Name, const std::u16string& Address, const std::u16string& Service,
            uint16_t Port, int32_t Timeout, bool NoDelay);
  // One blocking accept: the new socket, or ZQB_INVALID_SOCKET on failure.
  virtual intptr_t AcceptConnection();
  virtual void Connect(int32_t Timeout, bool NoDelay);
  virtual void Disconnect();
  virtual void DoSocketEvent(TZQBSocketWrapper* Wrapper, TZQBSocketEvent Event);
  virtual void DoErrorEvent(TZQBSocketWrapper* Wrapper, TZQBSocketError Error, int32_t& ErrorCode);
  // Listens on the address rule's address (empty: any local address).
  virtual void Listen(const std::u16string& Name, const std::u16string& Address,
                      const std::u16string& Service, uint16_t Port, bool NoDelay);
  void Close() { Disconnect(); }

  // One send of Count bytes from the stream's memory at its position / one
  // receive of at most Count bytes into it (the stream must have the room).
  // The position advances by the bytes moved, which are returned; 0 when not
  // connected, and from a receive when the peer closed. A failure disconnects
  // and raises unless OnErrorEvent cleared the code (then 0).
  int32_t SendStream(TZQBMemoryStream& Stream, int32_t Count);
  int32_t ReceiveStream(TZQBMemoryStream& Stream, int32_t Count);
  // ReceiveStream waiting at most Timeout ms (0: only what is there):
  // TimedOut and 0 when nothing came in time. Takes no lock.
  int32_t ReceiveStreamWithin(TZQBMemoryStream& Stream, int32_t Count, int32_t Timeout, bool& TimedOut);
  // True when the socket became readable within Timeout ms. Takes no lock.
  bool WaitForData(int32_t Timeout);
  // True when the peer ended the connection (or it is not connected); reads
  // nothing. Takes no lock.
  bool PeerClosed();

  // The first IPv4 address (network byte order) Name resolves to, 0 (0.0.0.0)
  // when it does not resolve.
  static uint32_t LookupName(const std::u16string& Name);
  // The port of the named TCP service in host order, 0 when unknown.
  static int32_t LookupService(const std::u16string& Service);

  std::u16string LocalHost();
  std::u16string LocalAddress();
  int32_t LocalPort();
  std::u16string RemoteHost();
  std::u16string RemoteAddress();
  int32_t RemotePort();

  // The wrapper's critical section (re-entrant).
  void Lock();
  void Unlock();

  intptr_t SocketHandle() const;
  bool Connected() const { return FConnected.load(); }
  TZQBSocketAddress Addr();
  int32_t LastErrorCode() const { return FLastErrorCode.load(); }
  bool NoDelaySet() const { return FNoDelaySet.load(); }

  const TZQBSocketEventEvent& OnSocketEvent() const { return FOnSocketEvent; }
  void SetOnSocketEvent(TZQBSocketEventEvent Value) { FOnSocketEvent = std::move(Value); }
  const TZQBSocketErrorEvent& OnErrorEvent() const { return FOnErrorEvent; }
  void SetOnErrorEvent(TZQBSocketErrorEvent Value) { FOnErrorEvent = std::move(Value); }

 protected:
  // Records ErrorCode as LastErrorCode and raises the API failure.
  [[noreturn]] void RaiseSocketError(int32_t ErrorCode, const char16_t* Api);
  // Sets TCP_NODELAY on the socket; NoDelaySet tells whether it took.
  void SetNoDelay();
  zqbpl::TPlSocket& Socket() { return *FSocket; }

 private:
  // The address rule: Name looked up, else Address as dotted IPv4, else (when
  // not RequireAddress) any local address; Service's port, else Port.
  void FillAddress(const std::u16string& Name, const std::u16string& Address,
                   const std::u16string& Service, uint16_t Port, bool RequireAddress);
  void ResetAddress();
  // Send or receive failure: handler, disconnect, raise unless cleared.
  int32_t TransferFailed(int32_t ErrorCode, TZQBSocketError Error, const char16_t* Api);

  // Set at construction.
  std::unique_ptr<TZQBCriticalSection> FSocketSection;
  std::unique_ptr<zqbpl::TPlSocket> FSocket;
  // Guarded by FSocketSection (Connected, LastErrorCode and NoDelaySet are
  // also read without it).
  std::atomic<bool> FConnected{false};
  TZQBSocketAddress FAddr;
  std::atomic<int32_t> FLastErrorCode{0};
  std::atomic<bool> FNoDelaySet{false};
  // Set by the owner before the wrapper is used.
  TZQBSocketEventEvent FOnSocketEvent;
  TZQBSocketErrorEvent FOnErrorEvent;
};

class TZQBClientSocketWrapper : public TZQBSocketWrapper {
 public:
  using TZQBSocketWrapper::TZQBSocketWrapper;
};

// Property-and-event object over a socket wrapper. Settings change only while
// closed; Opened follows the wrapper's connect and disconnect events.
class TZQBCustomSocket : public TZQBBaseObject {
 public:
  // Default connect time-out in milliseconds.
  static constexpr int32_t DefaultConnectTimeout = 15000;

  TZQBCustomSocket() = default;
  TZQBCustomSocket(const TZQBCustomSocket&) = delete;
  TZQBCustomSocket& operator=(const TZQBCustomSocket&) = delete;

  void Open(bool NoDelay = false) { InternalSetOpened(true, NoDelay); }
  void Close() { InternalSetOpened(false, false); }

  bool Opened() const { return FOpened; }
  void SetOpened(bool Value);
  int32_t Port() const { return FPort; }
  void SetPort(int32_t Value);
  const std::u16string& Address() const { return FAddress; }
  void SetAddress(const std::u16string& Value);
  const std::u16string& Host() const { return FHost; }
  void SetHost(const std::u16string& Value);
  const std::u16string& Service() const { return FService; }
  void SetService(const std::u16string& Value);
  int32_t ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int32_t Value);

  void SetOnConnect(TZQBSocketNotifyEvent Value) { FOnConnect = std::move(Value); }
  void SetOnConnecting(TZQBSocketNotifyEvent Value) { FOnConnecting = std::move(Value); }
  void SetOnDisconnect(TZQBSocketNotifyEvent Value) { FOnDisconnect = std::move(Value); }
  void SetOnListen(TZQBSocketNotifyEvent Value) { FOnListen = std::move(Value); }
  void SetOnAccept(TZQBSocketNotifyEvent Value) { FOnAccept = std::move(Value); }
  void SetOnError(TZQBSocketErrorEvent Value) { FOnError = std::move(Value); }

 protected:
  virtual void InternalSetOpened(bool Value, bool NoDelay) = 0;
  virtual void DoSocketEvent(TZQBBaseObject* Sender, TZQBSocketWrapper* Wrapper, TZQBSocketEvent Event);
  virtual void DoSocketError(TZQBBaseObject* Sender, TZQBSocketWrapper* Wrapper, TZQBSocketError Error,
                             int32_t& ErrorCode);
  // Routes Wrapper's socket events to DoSocketEvent and errors to DoSocketError.
  void RouteWrapperEvents(TZQBSocketWrapper& Wrapper);
  // "Cannot perform this operation when the socket is open" while opened.
  void CheckClosed() const;

 private:
  bool FOpened = false;
  int32_t FPort = 0;
  std::u16string FAddress;
  std::u16string FHost;
  std::u16string FService;
  int32_t FConnectTimeout = DefaultConnectTimeout;
  TZQBSocketNotifyEvent FOnConnect;
  TZQBSocketNotifyEvent FOnConnecting;
  TZQBSocketNotifyEvent FOnDisconnect;
  TZQBSocketNotifyEvent FOnListen;
  TZQBSocketNotifyEvent FOnAccept;
  TZQBSocketErrorEvent FOnError;
};

class TZQBClientSocket : public TZQBCustomSocket {
 public:
  TZQBClientSocket();
  // Frees the wrapper, which disconnects.
  ~TZQBClientSocket() override;

  TZQBClientSocketWrapper& SocketWrapper() { return *FSocketWrapper; }

 protected:
  void InternalSetOpened(bool Value, bool NoDelay) override;

 private:
  std::unique_ptr<TZQBClientSocketWrapper> FSocketWrapper;
};
