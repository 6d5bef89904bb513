// IPv4 TCP stream sockets over the BSD socket interface (see zqbplsocket.h).
// Waits use poll, never select: descriptors of a busy server pass FD_SETSIZE.
#include "platform/zqbplsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>


static_assert(AF_INET == zqbpl::PL_AF_INET, "PL_AF_INET must be the system's AF_INET");

namespace zqbpl {

int SocketTimeoutErrorCode() { return ETIMEDOUT; }
int SocketAddressNotAvailableErrorCode() { return EADDRNOTAVAIL; }
int SocketClosedErrorCode() { return EBADF; }

uint16_t HostToNetShort(uint16_t Value) { return htons(Value); }
uint16_t NetToHostShort(uint16_t Value) { return ntohs(Value); }

uint32_t ParseDottedAddress(const std::string& Text) { return inet_addr(Text.c_str()); }

std::string DottedAddress(uint32_t Address) {
  in_addr addr{};
  addr.s_addr = Address;
  char buffer[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &addr, buffer, sizeof buffer) == nullptr) return std::string();
  return buffer;
}

uint32_t LookupHostAddress(const std::string& Name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(Name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return 0;
  uint32_t result = 0;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr &&
        entry->ai_addrlen >= sizeof(sockaddr_in)) {
      result = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
      break;
    }
  }
  freeaddrinfo(found);
  return result;
}

int LookupServicePort(const std::string& Name) {
  // getservbyname_r: the plain form shares one static result among threads.
  servent entry{};
  servent* found = nullptr;
  char buffer[1024];
  if (getservbyname_r(Name.c_str(), "tcp", &entry, buffer, sizeof buffer, &found) != 0 ||
      found == nullptr) {
    return 0;
  }
  return ntohs(static_cast<uint16_t>(found->s_port));
}

std::string LookupAddressName(uint32_t Address) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = Address;
  char host[NI_MAXHOST] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, host, sizeof host, nullptr,
                  0, NI_NAMEREQD) != 0) {
    return std::string();
  }
  return host;
}

std::string LocalHostName() {
  char buffer[257] = {};
  if (gethostname(buffer, 256) != 0) return std::string();
  buffer[256] = '\0';
  return buffer;
}

// --- TPlSocket -------------------------------------------------------------

struct TPlSocket::TState {
  // Guards the fields below; never held across a system call that blocks.
  std::mutex Mutex;
  std::condition_variable Idle;  // signalled when Users falls to 0
  int Handle = -1;
  int Users = 0;         // calls that use Handle right now
  int WakeRequests = 0;  // open WakeBlocked calls
  bool Closing = false;  // Close waits for the users to leave
  // The receive time-out set on Handle (SO_RCVTIMEO), 0 = none. Changed by
  // ReceiveWithin only; receives are made by one thread at a time.
  std::atomic<int> ReceiveTimeoutMs{0};
};

namespace {

// One registered use of the descriptor for the duration of a call. A socket
// being closed counts as no socket. (A template so that it can take the
// socket's private state.)
template <typename TStateType>
class TUse {
 public:
  TUse(TStateType& State, bool Blocking) : FState(State) {
    std::lock_guard<std::mutex> guard(FState.Mutex);
    if (FState.Handle < 0 || FState.Closing) return;
    FHandle = FState.Handle;
    if (Blocking && FState.WakeRequests > 0) shutdown(FHandle, SHUT_RDWR);
    ++FState.Users;
  }
  ~TUse() {
    if (FHandle < 0) return;
    std::lock_guard<std::mutex> guard(FState.Mutex);
    if (--FState.Users == 0) FState.Idle.notify_all();
  }
  TUse(const TUse&) = delete;
  TUse& operator=(const TUse&) = delete;
  int Handle() const { return FHandle; }

 private:
  TStateType& FState;
  int FHandle = -1;
};

sockaddr_in ToSockAddr(const TPlSocketAddress& Addr) {
  sockaddr_in result{};
  result.sin_family = Addr.Family;
  result.sin_port = Addr.Port;
  result.sin_addr.s_addr = Addr.Address;
  return result;
}

// Milliseconds left of a wait that started at Start; never negative.
int RemainingMs(std::chrono::steady_clock::time_point Start, int TimeoutMs) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - Start)
                           .count();
  return elapsed >= TimeoutMs ? 0 : static_cast<int>(TimeoutMs - elapsed);
}

// poll on one descriptor, continued after signals until TimeoutMs has passed.
// Returns poll's result; revents holds the events on a positive result.
int PollOne(int Handle, short Events, int TimeoutMs, short& Revents) {
  if (TimeoutMs < 0) TimeoutMs = 0;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    pollfd entry{};
    entry.fd = Handle;
    entry.events = Events;
    const int result = poll(&entry, 1, RemainingMs(start, TimeoutMs));
    if (result < 0 && errno == EINTR) continue;
    Revents = entry.revents;
    return result;
  }
}

}  // namespace

#define ZQBPL_USE(Blocking)        \
  TUse use(*FState, Blocking);     \
  const int fd = use.Handle();     \
  if (fd < 0) return EBADF

TPlSocket::TPlSocket() : FState(std::make_unique<TState>()) {}

TPlSocket::TPlSocket(intptr_t Adopted) : TPlSocket() {
  if (Adopted >= 0) FState->Handle = static_cast<int>(Adopted);
}

TPlSocket::~TPlSocket() { Close(); }

intptr_t TPlSocket::Handle() const {
  std::lock_guard<std::mutex> guard(FState->Mutex);
  return FState->Handle < 0 ? PL_INVALID_SOCKET : FState->Handle;
}

bool TPlSocket::IsOpen() const { return Handle() != PL_INVALID_SOCKET; }

int TPlSocket::CreateStream() {
  std::lock_guard<std::mutex> guard(FState->Mutex);
  if (FState->Handle >= 0) return EISCONN;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return errno;
  FState->Handle = fd;
  FState->ReceiveTimeoutMs = 0;
  return 0;
}

int TPlSocket::SetBlocking(bool Blocking) {
  ZQBPL_USE(false);
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  const int wanted = Blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (wanted != flags && fcntl(fd, F_SETFL, wanted) < 0) return errno;
  return 0;
}

int TPlSocket::SetNoDelay() {
  ZQBPL_USE(false);
  const int on = 1;
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0) return errno;
  return 0;
}

int TPlSocket::StartConnect(const TPlSocketAddress& Addr) {
  ZQBPL_USE(false);
  const sockaddr_in addr = ToSockAddr(Addr);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return 0;
  // EINTR: the connect goes on in the background, like EINPROGRESS.
  if (errno == EINPROGRESS || errno == EINTR) return 0;
  return errno;
}

TPlSocket::TConnectWait TPlSocket::WaitConnected(int TimeoutMs, int& Error) {
  Error = 0;
  TUse use(*FState, true);
  const int fd = use.Handle();
  if (fd < 0) {
    Error = EBADF;
    return TConnectWait::Failed;
  }
  short revents = 0;
  const int result = PollOne(fd, POLLOUT, TimeoutMs, revents);
  if (result < 0) {
    Error = errno;
    return TConnectWait::Failed;
  }
  if (result == 0) return TConnectWait::TimedOut;
  int pending = 0;
  socklen_t length = sizeof pending;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) < 0) {
    Error = errno;
    return TConnectWait::QueryFailed;
  }
  if (pending != 0) {
    Error = pending;
    return TConnectWait::Failed;
  }
  if ((revents & POLLOUT) == 0) {
    // Hung up without a pending error (shut down while connecting).
    Error = ENOTCONN;
    return TConnectWait::Failed;
  }
  return TConnectWait::Connected;
}

int TPlSocket::Bind(const TPlSocketAddress& Addr) {
  ZQBPL_USE(false);
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) return errno;
  const sockaddr_in addr = ToSockAddr(Addr);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0) return errno;
  return 0;
}

int TPlSocket::Listen(int Backlog) {
  ZQBPL_USE(false);
  if (listen(fd, Backlog) < 0) return errno;
  return 0;
}

intptr_t TPlSocket::Accept(int& Error) {
  Error = 0;
  TUse use(*FState, true);
  const int fd = use.Handle();
  if (fd < 0) {
    Error = EBADF;
    return PL_INVALID_SOCKET;
  }
  for (;;) {
    const int accepted = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted >= 0) return accepted;
    if (errno == EINTR) continue;
    Error = errno;
    return PL_INVALID_SOCKET;
  }
}

int TPlSocket::Send(const void* Buffer, int Count, int& Done) {
  Done = 0;
  ZQBPL_USE(true);
  if (Count < 0) Count = 0;
  for (;;) {
    const ssize_t sent = send(fd, Buffer, static_cast<size_t>(Count), MSG_NOSIGNAL);
    if (sent >= 0) {
      Done = static_cast<int>(sent);
      return 0;
    }
    if (errno == EINTR) continue;
    return errno;
  }
}

namespace {

// recv continued after signals: 0 with Done, or the error. A receive time-out
// (EAGAIN) is TimedOut when ReportTimeOut, else the receive waits on.
int ReceiveOnce(int Fd, void* Buffer, int Count, int Flags, bool ReportTimeOut, int& Done, bool& TimedOut) {
  for (;;) {
    const ssize_t received = recv(Fd, Buffer, static_cast<size_t>(Count), Flags);
    if (received >= 0) {
      Done = static_cast<int>(received);
      return 0;
    }
    // Interrupted by a signal: the wait starts again (signals are rare here;
    // the time-out bounds a silent peer, not the call's exact length).
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!ReportTimeOut) continue;
      TimedOut = true;
      return 0;
    }
    return errno;
  }
}

}  // namespace

int TPlSocket::Receive(void* Buffer, int Count, int& Done) {
  Done = 0;
  ZQBPL_USE(true);
  if (Count < 0) Count = 0;
  // A receive time-out left by ReceiveWithin: this receive waits on through
  // it. Without one a non-blocking socket reports EAGAIN as it is.
  bool timedOut = false;
  const bool timeoutSet = FState->ReceiveTimeoutMs.load() > 0;
  const int error = ReceiveOnce(fd, Buffer, Count, 0, !timeoutSet, Done, timedOut);
  if (timedOut) return EAGAIN;
  return error;
}

int TPlSocket::ReceiveWithin(void* Buffer, int Count, int TimeoutMs, int& Done, bool& TimedOut) {
  Done = 0;
  TimedOut = false;
  ZQBPL_USE(true);
  if (Count < 0) Count = 0;
  int flags = 0;
  if (TimeoutMs <= 0) {
    flags = MSG_DONTWAIT;
  } else if (FState->ReceiveTimeoutMs.load() != TimeoutMs) {
    timeval limit{};
    limit.tv_sec = TimeoutMs / 1000;
    limit.tv_usec = static_cast<suseconds_t>(TimeoutMs % 1000) * 1000;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) < 0) return errno;
    FState->ReceiveTimeoutMs = TimeoutMs;
  }
  return ReceiveOnce(fd, Buffer, Count, flags, true, Done, TimedOut);
}

bool TPlSocket::PeerClosed() {
  TUse use(*FState, false);
  const int fd = use.Handle();
  if (fd < 0) return true;
  char byte = 0;
  for (;;) {
    const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return false;
    if (n == 0) return true;
    if (errno == EINTR) continue;
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

bool TPlSocket::WaitReadable(int TimeoutMs) {
  TUse use(*FState, true);
  const int fd = use.Handle();
  if (fd < 0) return false;
  short revents = 0;
  return PollOne(fd, POLLIN, TimeoutMs, revents) > 0;
}

int TPlSocket::LocalName(TPlSocketAddress& Addr) {
  ZQBPL_USE(false);
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) < 0) return errno;
  Addr.Family = addr.sin_family;
  Addr.Port = addr.sin_port;
  Addr.Address = addr.sin_addr.s_addr;
  return 0;
}

int TPlSocket::PeerName(TPlSocketAddress& Addr) {
  ZQBPL_USE(false);
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &length) < 0) return errno;
  Addr.Family = addr.sin_family;
  Addr.Port = addr.sin_port;
  Addr.Address = addr.sin_addr.s_addr;
  return 0;
}

#undef ZQBPL_USE

void TPlSocket::WakeBlocked() {
  std::lock_guard<std::mutex> guard(FState->Mutex);
  ++FState->WakeRequests;
  if (FState->Handle >= 0 && FState->Users > 0) shutdown(FState->Handle, SHUT_RDWR);
}

void TPlSocket::EndWake() {
  std::lock_guard<std::mutex> guard(FState->Mutex);
  if (FState->WakeRequests > 0) --FState->WakeRequests;
}

int TPlSocket::Close() {
  std::unique_lock<std::mutex> guard(FState->Mutex);
  if (FState->Handle < 0 || FState->Closing) return 0;
  const int fd = FState->Handle;
  FState->Closing = true;
  // Calls of other threads still use it: shutting down wakes their accept,
  // recv, send or poll (on a socket that never connected it fails harmlessly).
  // Without users the plain close keeps its own effect on the peer (a reset
  // when unread data is left).
  if (FState->Users > 0) shutdown(fd, SHUT_RDWR);
  FState->Idle.wait(guard, [this] { return FState->Users == 0; });
  FState->Handle = -1;
  FState->ReceiveTimeoutMs = 0;
  FState->Closing = false;
  // The descriptor is gone after close whatever it reports; never retried.
  if (close(fd) < 0) return errno;
  return 0;
}

}  // namespace zqbpl
