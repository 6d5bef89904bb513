// IPv4 TCP stream sockets at the operating system's edge: the only unit that
// includes the BSD socket headers. Every call reports failure as the system's
// error number (errno), 0 meaning success; the environment's ErrorMessage
// gives its text.
//
// TPlSocket holds one descriptor and makes closing safe while other threads
// use it: every call registers as a user of the descriptor for its duration,
// and Close shuts a socket in use down (so a thread blocked in accept, recv,
// send or a wait wakes), waits until no call uses the descriptor any more and
// only then closes it, so a descriptor number is never closed under a running
// call nor reused by one. WakeBlocked shuts down a socket that is in use
// without closing it, for an owner that must first get past a lock held by
// the blocked thread.
// Sends never raise SIGPIPE.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zqbpl {

// "No socket".
constexpr intptr_t PL_INVALID_SOCKET = -1;
// The IPv4 address family (AF_INET).
constexpr uint16_t PL_AF_INET = 2;

// An IPv4 socket address; Port and Address in network byte order.
struct TPlSocketAddress {
  uint16_t Family = PL_AF_INET;
  uint16_t Port = 0;
  uint32_t Address = 0;
};

// The system's error number of a connect that got no answer in time.
int SocketTimeoutErrorCode();
// The system's error number for an address that is not available.
int SocketAddressNotAvailableErrorCode();
// The error number of a call on a socket that is closed or being closed.
int SocketClosedErrorCode();

uint16_t HostToNetShort(uint16_t Value);
uint16_t NetToHostShort(uint16_t Value);

// Dotted IPv4 text ("127.0.0.1", also the short forms "127.1") to an address
// in network byte order; text that is no address gives 255.255.255.255.
uint32_t ParseDottedAddress(const std::string& Text);
// The dotted text of an address in network byte order.
std::string DottedAddress(uint32_t Address);
// The first IPv4 address Name resolves to (network byte order); 0 when it
// does not resolve.
uint32_t LookupHostAddress(const std::string& Name);
// The port of the named TCP service in host byte order; 0 when unknown.
int LookupServicePort(const std::string& Name);
// The host name of an address by reverse lookup; empty when it has none.
std::string LookupAddressName(uint32_t Address);
// The machine's host name (at most 256 bytes); empty when it cannot be read.
std::string LocalHostName();

class TPlSocket {
 public:
  TPlSocket();
  // Takes ownership of an open descriptor (an accepted connection).
  explicit TPlSocket(intptr_t Adopted);
  ~TPlSocket();
  TPlSocket(const TPlSocket&) = delete;
  TPlSocket& operator=(const TPlSocket&) = delete;

  // The descriptor, PL_INVALID_SOCKET when there is none.
  intptr_t Handle() const;
  bool IsOpen() const;

  // A new blocking TCP stream socket (close-on-exec). EISCONN when one is held.
  int CreateStream();
  int SetBlocking(bool Blocking);
  int SetNoDelay();
  // Starts a connect on a non-blocking socket: 0 when it is connected or in
  // progress, else the error that ended it at once.
  int StartConnect(const TPlSocketAddress& Addr);
  // Failed: Error holds the socket's pending error (or the wait's);
  // QueryFailed: reading the pending error failed with Error.
  enum class TConnectWait { Connected, TimedOut, Failed, QueryFailed };
  // Waits up to TimeoutMs (negative counts as 0) for a started connect.
  TConnectWait WaitConnected(int TimeoutMs, int& Error);
  // Binds with SO_REUSEADDR, so that a restarted server gets its port back
  // while connections of the previous one linger in TIME_WAIT.
  int Bind(const TPlSocketAddress& Addr);
  int Listen(int Backlog);
  // One blocking accept (retried when interrupted by a signal); the new
  // descriptor, or PL_INVALID_SOCKET with Error set.
  intptr_t Accept(int& Error);
  // One send (no SIGPIPE) / one receive of at most Count bytes; Done = bytes
  // moved (0 from Receive: the peer closed).
  int Send(const void* Buffer, int Count, int& Done);
  int Receive(void* Buffer, int Count, int& Done);
  // One receive of at most Count bytes that waits at most TimeoutMs (0 or
  // less: only what is there already): TimedOut with Done 0 and result 0 when
  // nothing came in time. One system call when data comes in time (the wait
  // is the receive's own time-out, set again only when TimeoutMs changes).
  // Close and WakeBlocked wake it like a plain receive (Done 0).
  int ReceiveWithin(void* Buffer, int Count, int TimeoutMs, int& Done, bool& TimedOut);
  // Waits up to TimeoutMs for the socket to become readable (or closed).
  bool WaitReadable(int TimeoutMs);
  // True when the peer ended the connection (or it failed), without waiting
  // and without taking any data that waits to be read.
  bool PeerClosed();
  int LocalName(TPlSocketAddress& Addr);
  int PeerName(TPlSocketAddress& Addr);

  // Shuts the socket down now when a call uses it, and shuts it down at the
  // start of every blocking call until EndWake.
  void WakeBlocked();
  void EndWake();
  // Shuts down when a call uses the descriptor, waits until none does, closes
  // it. 0 or the error of close; 0 when there is no socket.
  int Close();

 private:
  struct TState;
  std::unique_ptr<TState> FState;
};

}  // namespace zqbpl
